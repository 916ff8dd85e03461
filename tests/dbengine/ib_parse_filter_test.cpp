// Filter texts to SQL lines: tokens, operators, value conversions by column type and
// filter options, IN/BETWEEN/LIKE/STARTING forms, pass-through and syntax errors; and
// single column-equals-value conditions.
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/IB_Components_columns.h"
#include "dbengine/IB_Parse_filter.h"
#include "platform/classes.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

namespace pelvar {
namespace ib_parse_filter_test {

// Pins the exact lines FilterToSQL writes, the helpers that cut a filter into tokens and
// operators, and the conditions ColumnEqualsSQL builds, all without a database. FilterStatement
// stands in for a prepared statement: its hand-made column descriptions decide how a value is
// converted, and its filter and options are what FilterToSQL reads. Lines sets both and returns
// the result as a vector that can be compared whole. A filter that is not blank comes out wrapped
// in "(" and ")", with one line for each condition, connective or parenthesis.
XSQLVAR MakeVar(int16_t type, int16_t len, const char* alias, const char* rel, int16_t scale = 0) {
  XSQLVAR v{};
  v.sqltype = type;
  v.sqllen = len;
  v.sqlscale = scale;
  auto put = [](char* buf, int16_t& n, const char* s) {
    n = static_cast<int16_t>(std::strlen(s));
    std::memcpy(buf, s, static_cast<size_t>(n));
  };
  put(v.aliasname, v.aliasname_length, alias);
  put(v.relname, v.relname_length, rel);
  put(v.sqlname, v.sqlname_length, alias);
  return v;
}

// A statement with a text, an integer, a scaled numeric, a timestamp and a text column
// carrying a NOCASE attribute; it is its own filter source.
class FilterStatement : public TIB_RowOwner, public TIB_FilterSource {
 public:
  FilterStatement() : TIB_RowOwner(nullptr), fields(this, rtFields) {
    // ORDER DATE holds a blank on purpose, so a filter can reach it only in brackets. The order
    // here is the column order, since SysDescribeRow copies by index.
    vars = {MakeVar(SQL_VARYING + 1, 20, "NAME", "PEOPLE"), MakeVar(SQL_LONG + 1, 4, "AGE", "PEOPLE"),
            MakeVar(SQL_INT64 + 1, 8, "AMOUNT", "PEOPLE", -2),
            MakeVar(SQL_TIMESTAMP + 1, 8, "ORDER DATE", "PEOPLE"),
            MakeVar(SQL_VARYING + 1, 20, "CITY", "PEOPLE")};
    fields.SetColumnCount(static_cast<int16_t>(vars.size()));
    // The columns read as null from here on; ByColumnKind relies on that for its IS NULL
    // condition.
    fields.ClearRow(rsLoaded);
  }
  ~FilterStatement() override { fields.ClearColumns(); }
  void SysDescribeRow(TIB_Row* row) override {
    for (size_t i = 0; i < vars.size(); ++i) *row->Var(static_cast<int32_t>(i)) = vars[i];
  }
  // Answers for NOCASE on CITY alone and leaves value untouched otherwise. That gives the two
  // case-insensitive forms to compare: CITY is replaced by CITY_UPPER, while NAME has to be
  // wrapped in UPPER( ).
  bool GetColumnAttribute(const TIB_Column* column, const AnsiString& keyword, AnsiString& value) const override {
    if (keyword == "NOCASE" && column->GetFieldName() == "CITY") {
      value = "CITY_UPPER";
      return true;
    }
    return false;
  }
  AnsiString GetFilter() const override { return filter; }
  TFilterOptions GetFilterOptions() const override { return options; }
  TIB_Column* FindField(const AnsiString& name) override {
    TIB_Column* c = nullptr;
    return fields.FindColumn(name, c) ? c : nullptr;
  }

  std::vector<XSQLVAR> vars;
  TIB_Row fields;
  AnsiString filter;
  TFilterOptions options;
};

// Both filter and options are overwritten on each call, so a case without options does not inherit
// those of the case before it.
std::vector<AnsiString> Lines(FilterStatement& st, const AnsiString& filter, TFilterOptions options = {}) {
  st.filter = filter;
  st.options = options;
  TStringList list;
  FilterToSQL(st, &list);
  std::vector<AnsiString> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

using L = std::vector<AnsiString>;

TEST(FilterToSQL, Translations) {
  FilterStatement st;
  // Taken from the column rather than written out, so the expected line does not depend on how a
  // full name is put together.
  const AnsiString full = st.fields.ColumnByName("NAME")->GetFullName();
  struct Case {
    AnsiString filter;
    TFilterOptions options;
    L lines;
  };
  // The column type decides the conversion: '1,5' against AMOUNT becomes the bare number 1.5, but
  // 'x,y' is no number and stays a quoted text. '1.2.2008' against the timestamp turns into
  // month/day/year, '02/01/2008'. A trailing star becomes STARTING unless foNoPartialCompare keeps
  // it as a plain character. ID is not a column of the statement and still passes through. After
  // ::sql:: nothing is checked, so even the open bracket survives and only the blanks at the end
  // are lost.
  const Case cases[] = {
      {"NAME = 'Smith' AND AGE > 30", {}, {"(", "NAME = 'Smith'", "AND", "AGE > 30", ")"}},
      {"NAME = \"Smith\"", {}, {"(", "NAME = 'Smith'", ")"}},
      {"NAME = 'Sm*'", {}, {"(", "NAME STARTING 'Sm'", ")"}},
      {"NAME = 'Sm*'", TFilterOptions{foNoPartialCompare}, {"(", "NAME = 'Sm*'", ")"}},
      {"NAME = 'x'", TFilterOptions{foCaseInsensitive}, {"(", "UPPER( " + full + " ) = UPPER( 'x' )", ")"}},
      {"CITY = 'x'", TFilterOptions{foCaseInsensitive}, {"(", "CITY_UPPER = UPPER( 'x' )", ")"}},
      {"NAME IS NULL or name is not null", {}, {"(", "NAME IS NULL", "OR", "name IS NOT NULL", ")"}},
      {"NAME NOT LIKE 'A%'", {}, {"(", "NAME NOT LIKE 'A%'", ")"}},
      {"NAME LIKE 'A!%%' ESCAPE '!'", {}, {"(", "NAME LIKE 'A!%%' ESCAPE '!'", ")"}},
      {"ID IN (1, 2, 3)", {}, {"(", "ID IN ( 1, 2, 3 )", ")"}},
      {"AGE BETWEEN 1 and 5", {}, {"(", "AGE BETWEEN 1 AND 5", ")"}},
      {"NAME STARTING WITH 'Jo'", {}, {"(", "NAME STARTING WITH 'Jo'", ")"}},
      {"((AGE >= 1) OR (AGE <> 2)) AND AGE != 3", {},
       {"(", "(", "(", "AGE >= 1", ")", "OR", "(", "AGE <> 2", ")", ")", "AND", "AGE != 3", ")"}},
      {"AGE == 4", {}, {"(", "AGE = 4", ")"}},
      {"AMOUNT > '1,5'", {}, {"(", "AMOUNT > 1.5", ")"}},
      {"AMOUNT > 'x,y'", {}, {"(", "AMOUNT > 'x,y'", ")"}},
      {"[ORDER DATE] >= '1.2.2008'", {}, {"(", "ORDER DATE >= '02/01/2008'", ")"}},
      {"[ORDER DATE] >= '1.2.2008 13:05:09'", {}, {"(", "ORDER DATE >= '02/01/2008 13:05:09'", ")"}},
      {"UPPER(NAME) = 'X'", {}, {"(", "UPPER(NAME) = 'X'", ")"}},
      {"UPPER (NAME) = \"X\"", {}, {"(", "UPPER (NAME) = 'X'", ")"}},
      {"  ::sql:: A.B = 1 OR [x ", {}, {"(", " A.B = 1 OR [x", ")"}},
      {"   ", {}, {}},
      {"NAME = \"it's\"", {}, {"(", "NAME = 'it''s'", ")"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(st, c.filter, c.options), c.lines) << c.filter;
  }
}

TEST(FilterToSQL, DateLiteralFollowsLocaleSeparator) {
  FilterStatement st;
  TFormatSettings& fs = FormatSettings();
  // The format settings are shared by the whole process, so a copy is kept to put back.
  const TFormatSettings saved = fs;
  fs.DateSeparator = '/';
  fs.ShortDateFormat = "m/d/yyyy";
  const L lines = Lines(st, "[ORDER DATE] >= '1/2/2008'");
  const L not_a_date = Lines(st, "[ORDER DATE] >= 'a/b'");
  // Restored before the first expectation, because the last check in this test needs the original
  // separator again and so do the tests that follow.
  fs = saved;
  EXPECT_EQ(lines, (L{"(", "ORDER DATE >= '01/02/2008'", ")"}));
  EXPECT_EQ(not_a_date, (L{"(", "ORDER DATE >= 'a/b'", ")"}));
  // Without the separator the value passes as written.
  EXPECT_EQ(Lines(st, "[ORDER DATE] >= '1/2/2008'"), (L{"(", "ORDER DATE >= '1/2/2008'", ")"}));
}

TEST(FilterToSQL, SyntaxErrors) {
  FilterStatement st;
  struct Case {
    AnsiString filter;
    AnsiString message;
  };
  // The part after the colon names the construct that failed, and plain tokens get the bare
  // message. In "NAME = 'x') OR (AGE > 0" the counts match, one of each, but the closing one comes
  // first; comparing totals would let it through, so the depth must not drop below zero on the
  // way.
  const Case cases[] = {
      {"NAME = 'Smith", "Invalid Filter syntax"},
      {"NAME = \"Smith", "Invalid Filter syntax"},
      {"ID IN 1", "Invalid Filter syntax: IN()"},
      {"ID IN (1, 2", "Invalid Filter syntax: IN()"},
      {"AGE BETWEEN 1 OR 5", "Invalid Filter syntax: BETWEEN"},
      {"[NAME = 1", "Invalid Filter syntax"},
      {"UPPER(NAME = 1", "Invalid Filter syntax"},
      // Parentheses must pair within the filter: it cannot step out of the "( )" it is
      // placed in and overrule the statement's own conditions.
      {")", "Invalid Filter syntax: ( )"},
      {"NAME = 'x') OR (AGE > 0", "Invalid Filter syntax: ( )"},
      {"(NAME = 'x'", "Invalid Filter syntax: ( )"},
      // A bracketed name may hold anything, but it cannot open a comment that swallows
      // the rest of the statement.
      {"[A/*B] = 1", "Invalid Filter syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    st.filter = c.filter;
    TStringList list;
    try {
      FilterToSQL(st, &list);
      // Records the failure without leaving the loop, so the remaining filters are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const EIB_Error& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(FilterToSQL, TokensAndOperators) {
  AnsiString text = "  [ORDER DATE]  >= 5";
  AnsiString token = "unchanged";
  // The token is cut from the front of text: the brackets are removed, and the blanks before and
  // after it are used up as well, so the operator can be read next.
  NextFilterToken(text, true, false, token);
  EXPECT_EQ(token, "ORDER DATE");
  EXPECT_EQ(text, ">= 5");
  AnsiString op;
  ExtractFilterOperator(text, op);
  EXPECT_EQ(op, ">=");
  EXPECT_EQ(text, "5");
  text = "   ";
  // A blank text leaves token as it was, so a caller that loops has to clear it beforehand to
  // notice the end.
  token = "unchanged";
  NextFilterToken(text, false, false, token);
  EXPECT_EQ(token, "unchanged");
  // The words inside the literal are not taken for an operator. op is emptied, so the ">=" from
  // above does not linger, and text stays whole.
  text = "LIKE 'IS NULL'";
  ExtractFilterOperator(text, op);
  EXPECT_EQ(op, "");
  EXPECT_EQ(text, "LIKE 'IS NULL'");
  // Positions count from 1 and 0 means none: the "<" in fourth place is reported, the one in fifth
  // place is not.
  EXPECT_EQ(CompareCharPos("ab <"), 4);
  EXPECT_EQ(CompareCharPos("abcd<"), 0);
  EXPECT_TRUE(HasCompareChar("a!b"));
  EXPECT_FALSE(HasCompareChar("abc"));
  // Each comma is replaced without asking whether the result is a number.
  EXPECT_EQ(FloatTextToSQL("1,5,7"), "1.5.7");
}

TEST(ColumnEqualsSQL, ByColumnKind) {
  FilterStatement st;
  TIB_Row& r = st.fields;
  AnsiString cond;
  // Without a column there is nothing to compare, and the condition comes back empty.
  ColumnEqualsSQL("X", nullptr, cond);
  EXPECT_EQ(cond, "");
  TIB_Column* name = r.ColumnByName("NAME");
  // An empty name falls back to the column's full name. This has to run before the first
  // SetAsString, while the column is still null.
  ColumnEqualsSQL("", name, cond);
  EXPECT_EQ(cond, name->GetFullName() + " IS NULL");
  name->SetAsString("O'Brien");
  ColumnEqualsSQL(" N ", name, cond);
  EXPECT_EQ(cond, "N = 'O''Brien'");
  // A value that already starts and ends with a quote is still treated as data: both quotes are
  // doubled and a new pair is put around them, giving three on each side.
  name->SetAsString("'x'");
  ColumnEqualsSQL("N", name, cond);
  EXPECT_EQ(cond, "N = '''x'''");
  r.ColumnByName("AGE")->SetAsInteger(42);
  ColumnEqualsSQL("AGE", r.ColumnByName("AGE"), cond);
  EXPECT_EQ(cond, "AGE = 42");
  // A date is a count of days and a time a fraction of one, so adding them gives a single moment.
  r.ColumnByName("ORDER DATE")->SetAsDateTime(EncodeDate(2008, 12, 24) + EncodeTime(7, 8, 9, 0));
  ColumnEqualsSQL("D", r.ColumnByName("ORDER DATE"), cond);
  EXPECT_EQ(cond, "D = '12/24/2008 07:08:09'");
  // At midnight the time is left out and only the date is written.
  EXPECT_EQ(DateTimeToSQLText(EncodeDate(2008, 1, 2)), "'01/02/2008'");
}

}  // namespace ib_parse_filter_test
}  // namespace pelvar
