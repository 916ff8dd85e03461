// The clause places and compiled searches the SQL toolkit keeps between calls: asked in any
// order over many texts (more than are kept, texts of equal length that differ in one
// character, the same text edited), every answer equals the one a fresh search gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/IB_Components_statement.h"
#include "dbengine/IB_Parse.h"

namespace pelvar {
namespace {

// Equal lengths on purpose: WHERE and ORDER BY swap places between the first two texts.
const char* const kTexts[] = {
    "SELECT A FROM T WHERE X = 1 ORDER BY A",
    "SELECT A FROM T ORDER BY A WHERE X = 1",
    "SELECT B FROM U WHERE Y = 2 FOR UPDATE",
    "select c from v where 'WHERE' = c",
    "SELECT D FROM W /* WHERE */ ORDER BY D",
    "SELECT E FROM X UNION SELECT F FROM Y WHERE F > 0",
    "UPDATE T SET A = 1 WHERE B = 2",
    "SELECT G FROM Z WHERE G IN (SELECT H FROM Q ORDER BY H) ORDER BY G DESC",
    "SELECT H FROM Z GROUP BY H HAVING COUNT(*) > 1 PLAN (Z NATURAL)",
};

// Every clause of a text with its places.
std::vector<AnsiString> Clauses(const AnsiString& sql) {
  using Getter = AnsiString (*)(const AnsiString&, int32_t*, int32_t*);
  std::vector<AnsiString> r;
  for (Getter g : {&GetSelectClause, &GetFromClause, &GetWhereClause, &GetGroupByClause,
                   &GetHavingClause, &GetUnionClause, &GetPlanClause, &GetOrderByClause,
                   &GetForUpdateClause}) {
    int32_t s = 0, e = 0;
    const AnsiString text = g(sql, &s, &e);
    r.push_back(text + "|" + std::to_string(s) + "|" + std::to_string(e));
  }
  int32_t s = 0, e = 0;
  FindSelectClause(sql, s, e, false);
  r.push_back("any select|" + std::to_string(s) + "|" + std::to_string(e));
  return r;
}

TEST(IBParseKept, ClausesOfManyTextsInAnyOrder) {
  // The first answers come from searches of texts not seen before; asked again forward,
  // backward and interleaved, over more texts than are kept, the answers stay the same.
  const int n = static_cast<int>(std::size(kTexts));
  std::vector<std::vector<AnsiString>> first;
  for (const char* t : kTexts) first.push_back(Clauses(t));
  EXPECT_EQ(first[0][2], "WHERE X = 1|17|29");
  EXPECT_EQ(first[0][7], "ORDER BY A|29|39");
  EXPECT_EQ(first[4][2], "|0|39");
  EXPECT_EQ(first[6][0], "|0|0");
  EXPECT_EQ(first[6][9], "any select|0|31");
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(Clauses(kTexts[i]), first[i]) << kTexts[i];
    for (int i = n - 1; i >= 0; --i) EXPECT_EQ(Clauses(kTexts[i]), first[i]) << kTexts[i];
    for (int i = 0; i < n; ++i) {
      const int j = (i * 5 + round) % n;
      EXPECT_EQ(Clauses(kTexts[i]), first[i]) << kTexts[i];
      EXPECT_EQ(Clauses(kTexts[j]), first[j]) << kTexts[j];
    }
  }
}

TEST(IBParseKept, ForUpdateAndUnionAfterTheOtherClauses) {
  // The WHERE search asks for the union clause itself; asked afterwards it agrees.
  const AnsiString u = "SELECT E FROM X UNION SELECT F FROM Y WHERE F > 0";
  EXPECT_EQ(GetWhereClause(u), "");
  EXPECT_EQ(GetUnionClause(u), "UNION SELECT F FROM Y WHERE F > 0");
  const AnsiString f = "SELECT B FROM U WHERE Y = 2 FOR UPDATE";
  int32_t s = 0, e = 0;
  FindForUpdateClause(f, s, e);
  EXPECT_EQ(s, 29);
  EXPECT_EQ(GetWhereClause(f), "WHERE Y = 2");
}

TEST(IBParseKept, AnEditedTextIsSearchedAgain) {
  AnsiString sql = "SELECT A FROM T WHERE X = 1";
  EXPECT_EQ(GetWhereClause(sql), "WHERE X = 1");
  SetWhereClause(sql, "WHERE X = 2 AND Y = 3");
  EXPECT_EQ(GetWhereClause(sql), "WHERE X = 2 AND Y = 3");
  SetOrderByClause(sql, "ORDER BY A DESC");
  EXPECT_EQ(GetOrderByClause(sql), "ORDER BY A DESC");
  EXPECT_EQ(GetWhereClause(sql), "WHERE X = 2 AND Y = 3");
  // One character changed in place, the length kept.
  sql[sql.find('2')] = '9';
  EXPECT_EQ(GetWhereClause(sql), "WHERE X = 9 AND Y = 3");
  sql[sql.find("WHERE")] = 'X';
  EXPECT_EQ(GetWhereClause(sql), "");
}

TEST(IBParseKept, ClauseFindersAgreeWithTheKeywordSearch) {
  // The finders skip a text that holds neither their keyword nor a stop character; the
  // plain keyword search walks every text and must give the same places.
  const std::vector<AnsiString> order_terms = {"ROWS", "FOR-", "-UPDATE", ";", ""};
  const std::vector<AnsiString> update_terms = {"WITH", "LOCK", ";", ""};
  const std::vector<AnsiString> group_terms = {"HAVING", "UNION", "PLAN", "ORDER-", "-BY",
                                               "ROWS", "FOR-", "-UPDATE", ";", ""};
  const char* const texts[] = {
      "SELECT A FROM T",
      "SELECT A FROM T;",
      "SELECT A FROM T WHERE B = ';'",
      "SELECT A FROM T -- order by A",
      "SELECT A FROM T ORDER BY A",
      "select a from t order by a for update with lock",
      "SELECT A FROM T GROUP BY A HAVING COUNT(*) > 1",
      "SELECT FORMAT, ORDERED, GROUPED FROM T",
      "",
      "   ",
  };
  struct Finder {
    void (*find)(const AnsiString&, int32_t&, int32_t&);
    const char* keyword;
    const std::vector<AnsiString>* terms;
  } finders[] = {{&FindOrderByClause, "ORDER BY", &order_terms},
                 {&FindForUpdateClause, "FOR UPDATE", &update_terms},
                 {&FindGroupByClause, "GROUP BY", &group_terms}};
  for (int round = 0; round < 2; ++round) {
    for (const char* t : texts) {
      for (const Finder& f : finders) {
        int32_t s = 0, e = 0;
        f.find(t, s, e);
        int32_t rs = 0, re = 0;
        AnsiString found;
        FindSQLKeyword(t, f.keyword, 0, *f.terms, rs, re, found);
        EXPECT_EQ(s, rs) << f.keyword << " in \"" << t << "\"";
        EXPECT_EQ(e, re) << f.keyword << " in \"" << t << "\"";
      }
    }
  }
}

TEST(IBParseKept, SearchesWithTheirOwnTermsStayApart) {
  // Searches that differ only in their terminators or in the flags that shape them, more
  // of them than are kept compiled, asked over and over.
  struct Case {
    const char* kw;
    uint8_t flags;
    std::vector<AnsiString> terms;
  } cases[] = {
      {"SELECT", 0, {"FROM", ""}},           {"SELECT", 0, {"WHERE", ""}},
      {"SELECT", kSqlKeyInParens, {"FROM", ""}}, {"FROM", 0, {"WHERE", ""}},
      {"FROM", kSqlKeyInParens, {"WHERE", ""}},  {"FROM", 0, {"X", ""}},
      {"FROM", 0, {"'2'", ""}},             {"WHERE", 0, {"=", ""}},
      {"WHERE", 0, {";", ""}},              {"F", 0, {"%A-", "-FROM", ""}},
  };
  const AnsiString sql = "SELECT F(A FROM '2') FROM T WHERE X = 1; SELECT 2";
  auto run = [&](const Case& c) {
    int32_t s = 1, e = 0;
    AnsiString found;
    const bool ok = FindSQLKeyword(sql, c.kw, c.flags, c.terms, s, e, found);
    return std::to_string(ok) + "|" + std::to_string(s) + "|" + std::to_string(e) + "|" + found;
  };
  std::vector<std::string> first;
  for (const Case& c : cases) first.push_back(run(c));
  EXPECT_NE(first[0], first[2]);  // FROM inside the parentheses counts only when asked
  EXPECT_NE(first[3], first[4]);
  EXPECT_NE(first[0], first[1]);
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const size_t j = (i * 7 + static_cast<size_t>(round)) % std::size(cases);
      EXPECT_EQ(run(cases[j]), first[j]) << j;
    }
  }
}

TEST(IBParseKept, QuotedPatternsWithBlanks) {
  // A quoted keyword is looked for inside literals; blanks around its quotes do not count.
  const AnsiString sql = "SELECT A FROM T WHERE B = 'X'";
  for (const char* kw : {"'X'", " 'X' "}) {
    int32_t s = 1, e = 0;
    AnsiString found;
    EXPECT_TRUE(FindSQLKeyword(sql, kw, kSqlKeyInParens, {""}, s, e, found)) << kw;
    EXPECT_EQ(s, 27) << kw;
  }
  EXPECT_TRUE(IsQuoted("  'a'  ", '\''));
  EXPECT_TRUE(IsQuoted(" \"a\"", ' '));
  EXPECT_FALSE(IsQuoted(" ' ", '\''));
  EXPECT_FALSE(IsQuoted("'a\"", ' '));
}

TEST(IBParseKept, ParameterParsesByTheirOwnInputs) {
  // The same text parsed with other settings, other texts of the same length, and the
  // outputs asked for or not: every answer as the first parse with those inputs gave it.
  const AnsiString texts[] = {"SELECT A, :P1 FROM T /* :C */ WHERE B = :P2 -- :D",
                              "SELECT A, :Q1 FROM T /* :C */ WHERE B = :Q2 -- :D",
                              "SELECT A, ?   FROM T /* :C */ WHERE B = ?   -- :D"};
  struct Inputs {
    char param_char;
    bool keep_comments;
    bool params_last;
    bool names;
    bool items;
  } inputs[] = {{':', true, false, true, true},  {':', false, false, true, false},
                {':', true, true, true, true},   {'\0', true, false, true, true},
                {':', true, false, false, false}, {'?', false, false, true, true}};
  auto run = [](const AnsiString& sql, const Inputs& in) {
    std::vector<AnsiString> names, items;
    AnsiString server;
    int32_t comment_chars = -1;
    const int32_t r = ParseSQLParams(sql, in.names ? &names : nullptr, in.items ? &items : nullptr,
                                     server, in.param_char, in.keep_comments, comment_chars,
                                     in.params_last);
    AnsiString all = std::to_string(r) + "|" + server + "|" + std::to_string(comment_chars);
    for (const AnsiString& n : names) all += "|n:" + n;
    for (const AnsiString& i : items) all += "|i:" + i;
    return all;
  };
  std::vector<AnsiString> first;
  for (const AnsiString& t : texts)
    for (const Inputs& in : inputs) first.push_back(run(t, in));
  EXPECT_NE(first[0], first[1]);  // comments kept or not
  EXPECT_NE(first[0], first[3]);  // colon names or not
  EXPECT_NE(first[0], first[6]);  // another text of the same length
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < first.size(); ++k) {
      const size_t j = (k * 7 + static_cast<size_t>(round)) % first.size();
      for (int again = 0; again < 2; ++again) {  // the second one is answered from the kept parse
        EXPECT_EQ(run(texts[j / std::size(inputs)], inputs[j % std::size(inputs)]), first[j]) << j;
      }
    }
  }
}

TEST(IBParseKept, StatementTextFollowsEveryEdit) {
  // The SQL list keeps its joined text; every way of editing the lines shows at once, in
  // the text and in the clauses read from it.
  TIB_SQLStrings sql(nullptr);
  sql.Add("SELECT A");
  sql.Add("FROM T");
  EXPECT_EQ(sql.Text(), "SELECT A\r\nFROM T\r\n");
  EXPECT_EQ(sql.GetSection(ssWhere), "");
  sql.Add("WHERE X = 1");
  EXPECT_EQ(sql.Text(), "SELECT A\r\nFROM T\r\nWHERE X = 1\r\n");
  EXPECT_EQ(sql.GetSection(ssWhere), "WHERE X = 1");
  sql.Put(2, "WHERE X = 2");
  EXPECT_EQ(sql.TextRef(), "SELECT A\r\nFROM T\r\nWHERE X = 2\r\n");
  EXPECT_EQ(sql.GetSection(ssWhere), "WHERE X = 2");
  sql.Insert(1, ", B");
  EXPECT_EQ(sql.Text(), "SELECT A\r\n, B\r\nFROM T\r\nWHERE X = 2\r\n");
  EXPECT_EQ(sql.GetSection(ssSelect), "SELECT A\r\n, B");
  sql.Delete(3);
  EXPECT_EQ(sql.Text(), "SELECT A\r\n, B\r\nFROM T\r\n");
  EXPECT_EQ(sql.GetSection(ssWhere), "");
  sql.SetText("SELECT C FROM U ORDER BY C");
  EXPECT_EQ(sql.Text(), "SELECT C FROM U ORDER BY C\r\n");
  EXPECT_EQ(sql.GetSection(ssOrderBy), "ORDER BY C");
  sql.BeginUpdate();
  sql.Clear();
  sql.Add("SELECT D FROM V");
  EXPECT_EQ(sql.Text(), "SELECT D FROM V\r\n");
  sql.EndUpdate();
  EXPECT_EQ(sql.GetSection(ssFrom), "FROM V");
  sql.Clear();
  EXPECT_EQ(sql.Text(), "");
}

}  // namespace
}  // namespace pelvar
