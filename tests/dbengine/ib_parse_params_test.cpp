// Parameter parsing into server SQL, select items, markers back to names, macros.
#include <gtest/gtest.h>

#include "dbengine/IB_Parse.h"
#include "platform/classes.h"
#include "platform/exceptions.h"

namespace pelvar {
namespace ib_parse_params_test {

using V = std::vector<AnsiString>;

// Follows a statement's parameters to the server text and back. ParseSQLParams replaces each one
// by a "?" followed by a comment that holds its name, and ParamMarkersToNames reads those comments
// to restore the names, so the comment format ties the two together. Along the way the parser also
// lists the select items and drops or keeps the other comments. Parse collects all of these
// outputs in one Parsed value. Macro expansion is tested on its own at the end. Blanks in the
// expected texts are part of the result.
struct Parsed {
  AnsiString server;
  V names;
  V items;
  int32_t comment_chars = 0;
  int32_t result = 0;
};

// A fresh Parsed each time, so nothing is left over from an earlier parse. The result tells how
// many select list parameters were moved to the end, which is 0 unless select_last is set.
Parsed Parse(const AnsiString& sql, char param_char = ':', bool keep = false, bool select_last = false) {
  Parsed p;
  p.result = ParseSQLParams(sql, &p.names, &p.items, p.server, param_char, keep, p.comment_chars, select_last);
  return p;
}

TEST(IBParseParams, NamedAndPositionalParameters) {
  // An unnamed parameter is named after its place among all parameters, counted from 0: B is
  // number 0, so the "?" becomes PRM_1. The marker brings its own blank at the end, hence the two
  // blanks before AND.
  Parsed p = Parse("SELECT A FROM T WHERE B = :B AND C = ?");
  EXPECT_EQ(p.server, "SELECT A FROM T WHERE B = ? /* B */  AND C = ? /* PRM_1 */ ");
  EXPECT_EQ(p.names, (V{"B", "PRM_1"}));
  EXPECT_EQ(p.result, 0);

  // The way back takes the marker's extra blank away again. The positional "?" does not return as
  // such but under its given name, :PRM_1.
  AnsiString back;
  ParamMarkersToNames(p.server, back, ':');
  EXPECT_EQ(back, "SELECT A FROM T WHERE B = :B AND C = :PRM_1");

  // Without a parameter character only "?" marks a parameter (and may carry a name).
  p = Parse("SELECT :A FROM T WHERE B = ?X", '\0');
  EXPECT_EQ(p.names, (V{"X"}));
  EXPECT_EQ(p.server, "SELECT :A FROM T WHERE B = ? /* X */ ");
}

// Colons in literals, quoted names, brackets and comments are skipped, and the search has to
// resume right after them, which is why these cases end in a real parameter. A quoted name keeps
// its quotes, both parts of "c"."D" included, and in ":A--c" the name stops where the comment
// starts.
TEST(IBParseParams, PlacesThatDoNotHoldParameters) {
  struct Case {
    const char* sql;
    V names;
  } cases[] = {
      {"SELECT ':X' FROM T WHERE A = :A", {"A"}},
      {"SELECT \":X\" FROM T WHERE A = :A", {"A"}},
      {"SELECT A /* :X */ FROM T -- :Y\nWHERE A = :A", {"A"}},
      {"SELECT A FROM T // :Y\r\nWHERE A=:A", {"A"}},
      {"SELECT [:X] FROM T WHERE A=:A", {"A"}},
      {"UPDATE T SET A=:A,B=:B WHERE C=:\"c\".\"D\"", {"A", "B", "\"c\".\"D\""}},
      {"SELECT A FROM T WHERE A=:A--c\n", {"A"}},
      {"SELECT A FROM T WHERE A=:A AND B IN (:B1,:B2)", {"A", "B1", "B2"}},
      {"SELECT A FROM T WHERE A=:\"My Name\"", {"\"My Name\""}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.sql);
    EXPECT_EQ(p.names, c.names) << c.sql;
  }
}

// In the header :X is a parameter, but after AS the same text refers to a variable of the block.
// Replacing it there would change the body, so it goes to the server as written.
TEST(IBParseParams, ExecuteBlockScansOnlyTheHeader) {
  const AnsiString sql =
      "EXECUTE BLOCK (X INT = :X) RETURNS (Y INT) AS\nBEGIN\n  Y = :X + 1;\n  SUSPEND;\nEND";
  Parsed p = Parse(sql);
  EXPECT_EQ(p.names, (V{"X"}));
  EXPECT_EQ(p.server,
            "EXECUTE BLOCK (X INT = ? /* X */ ) RETURNS (Y INT) AS\nBEGIN\n  Y = :X + 1;\n  SUSPEND;\nEND");
  EXPECT_TRUE(p.items.empty());
}

// N belongs to FIRST and keeps its place; P stands in the select list and moves behind B. The
// result 1 counts P alone.
TEST(IBParseParams, SelectParametersLast) {
  Parsed p = Parse("SELECT FIRST :N :P AS X, A FROM T WHERE B = :B", ':', false, true);
  EXPECT_EQ(p.names, (V{"N", "B", "P"}));
  EXPECT_EQ(p.result, 1);
  p = Parse("SELECT FIRST :N :P AS X, A FROM T WHERE B = :B", ':', false, false);
  EXPECT_EQ(p.names, (V{"N", "P", "B"}));
  EXPECT_EQ(p.result, 0);
}

TEST(IBParseParams, CommentsDroppedOrKept) {
  // A dropped comment between two words leaves a blank, otherwise A and B would merge into one
  // name. Where blanks are already there, none is added.
  Parsed p = Parse("SELECT A/*x*/B, A /*x*/ B FROM T");
  EXPECT_EQ(p.server, "SELECT A B, A  B FROM T");
  EXPECT_EQ(p.comment_chars, 0);

  p = Parse("SELECT A -- note */\nFROM T", ':', true);
  EXPECT_EQ(p.server, "SELECT A /* note * / */\nFROM T");
  EXPECT_EQ(p.comment_chars, 2 + 9 + 3);

  p = Parse("SELECT A /* c */ FROM T", ':', true);
  EXPECT_EQ(p.server, "SELECT A /* c */ FROM T");
  EXPECT_EQ(p.comment_chars, 7);

  // A line comment that ends the text is closed too, so the server text stays valid.
  p = Parse("SELECT A FROM T -- end", ':', true);
  EXPECT_EQ(p.server, "SELECT A FROM T /* end */");
}

// FIRST 10, DISTINCT and ALL are not part of the first item. A star anywhere in the list puts
// "<*>" in front as an extra entry, so the list is then one longer than the items written. Commas
// in quotes or parentheses do not split an item, and blanks around items are kept. The semicolon
// in the quoted alias and the digits in the call come back with a backslash. Other statements give
// an empty list.
TEST(IBParseParams, SelectItems) {
  struct Case {
    const char* sql;
    V items;
  } cases[] = {
      {"SELECT FIRST 10 DISTINCT A, B /* b */ , C FROM T", {"A", " B  ", " C "}},
      {"SELECT * FROM T", {"<*>", "* "}},
      {"SELECT FIRST 10 * FROM T", {"<*>", "* "}},
      {"SELECT T.*, 'a,b' AS X, \"c,d\", F(1, 2) FROM T", {"<*>", "T.*", " 'a,b' AS X", " \"c,d\"", " F(\\1, \\2) "}},
      {"SELECT A AS \"x;y\" FROM T", {"A AS \"x\\;y\" "}},
      {"SELECT A", {"A"}},
      {"SELECT ALL A, B FROM T WHERE C = 1", {"A", " B "}},
      {"UPDATE T SET A = 1", {}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.sql);
    EXPECT_EQ(p.items, c.items) << c.sql;
  }
}

TEST(IBParseParams, TStringsOverloadClearsAndFills) {
  TStringList names, items;
  // The lists are cleared before they are filled, so this entry must not show up in the count.
  names.Add("stale");
  AnsiString server;
  int32_t cc = 0;
  ParseSQLParams("SELECT A, B FROM T WHERE X=:X", &names, &items, nullptr, server, ':', false, cc, false);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Get(0), "X");
  EXPECT_EQ(items.Count(), 2);
  // Only the comment goes; the parameter keeps its name and the blank before the comment remains.
  MakeServerSQL("SELECT A FROM T WHERE X=:X /* c */", server);
  EXPECT_EQ(server, "SELECT A FROM T WHERE X=:X ");
}

// A "?" inside a literal is left alone, while the real one returns as PRM_0. After a quoted name
// one more blank remains than was written.
TEST(IBParseParams, MarkersBackToNames) {
  struct Case {
    const char* sql;
    const char* back;
  } cases[] = {
      {"UPDATE T SET A=:A, B = :B WHERE ID=:ID", "UPDATE T SET A=:A, B = :B WHERE ID=:ID"},
      {"SELECT '?' FROM T WHERE A=?", "SELECT '?' FROM T WHERE A=:PRM_0"},
      {"SELECT A FROM T WHERE A=:\"Q\".\"R\" AND B=1", "SELECT A FROM T WHERE A=:\"Q\".\"R\"  AND B=1"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.sql);
    AnsiString back;
    ParamMarkersToNames(p.server, back, ':');
    EXPECT_EQ(back, c.back) << c.sql;
  }
  // Filled beforehand to show that an empty input empties the output too.
  AnsiString back = "x";
  ParamMarkersToNames("", back, ':');
  EXPECT_EQ(back, "");
  // A "?" without a marker comment is no marker and stays.
  ParamMarkersToNames("SELECT A FROM T WHERE B = ? AND C = ?", back, ':');
  EXPECT_EQ(back, "SELECT A FROM T WHERE B = ? AND C = ?");
  // Block comments stay, // comments go.
  ParamMarkersToNames("A /* k */ B // x\nC", back, ':');
  EXPECT_EQ(back, "A /* k */ B \nC");
}

// A replacement is searched for macros in its turn: TAB gives <<INNER>>, which gives T. The last
// branch returns the name it was asked for behind a "?", which shows exactly what the callback
// received.
TEST(IBParseParams, MacroExpansion) {
  auto cb = [](const AnsiString& m, AnsiString& r) {
    if (m == "COLS") r = "A, B";
    else if (m == "TAB") r = "<<INNER>>";
    else if (m == "INNER") r = "T";
    else r = "?" + m;
  };
  AnsiString out;
  ExpandMacros("SELECT <<COLS>> FROM <<TAB>>", "<<", ">>", cb, out);
  EXPECT_EQ(out, "SELECT A, B FROM T");
  // One-character marks count doubled.
  ExpandMacros("SELECT <<COLS>> FROM <TAB>", "<", ">", cb, out);
  EXPECT_EQ(out, "SELECT A, B FROM <TAB>");
  // An opening mark that is never closed is ordinary text, and so is a macro inside a quoted name.
  ExpandMacros("SELECT <<COLS FROM T", "<<", ">>", cb, out);
  EXPECT_EQ(out, "SELECT <<COLS FROM T");
  ExpandMacros("SELECT \"<<COLS>>\", A<<B FROM T<<", "<<", ">>", cb, out);
  EXPECT_EQ(out, "SELECT \"<<COLS>>\", A<<B FROM T<<");
  // Quotes belong to the macro name and reach the callback unchanged.
  ExpandMacros("X <<\"a b\">>", "<<", ">>", cb, out);
  EXPECT_EQ(out, "X ?\"a b\"");
  // Without a callback the whole output is empty, the plain text X included.
  ExpandMacros("X <<A>>", "<<", ">>", nullptr, out);
  EXPECT_EQ(out, "");
}

TEST(IBParseParams, MacroThatNeverEndsRaises) {
  AnsiString out;
  auto self = [](const AnsiString&, AnsiString& r) { r = "x <<SELF>>"; };
  EXPECT_THROW(ExpandMacros("<<SELF>>", "<<", ">>", self, out), Exception);
  // A leads to B and B back to A, so comparing a macro only with the one directly above it would
  // not notice the circle.
  auto pair = [](const AnsiString& m, AnsiString& r) { r = m == "A" ? "<<B>>" : "<<A>>"; };
  EXPECT_THROW(ExpandMacros("<<A>>", "<<", ">>", pair, out), Exception);
  // A chain of ever new names stops at the depth limit.
  auto chain = [](const AnsiString& m, AnsiString& r) { r = "<<" + m + "X>>"; };
  try {
    ExpandMacros("<<M>>", "<<", ">>", chain, out);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("Macro expansion does not end"), AnsiString::npos);
  }
  // A macro used twice side by side is no recursion.
  auto twice = [](const AnsiString&, AnsiString& r) { r = "1"; };
  // The first A is finished before the second begins; only a name met again inside its own
  // expansion counts as a circle.
  ExpandMacros("<<A>>+<<A>>", "<<", ">>", twice, out);
  EXPECT_EQ(out, "1+1");
}

}  // namespace ib_parse_params_test
}  // namespace pelvar
