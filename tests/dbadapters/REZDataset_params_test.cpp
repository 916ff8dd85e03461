// The adapter's parameter collection follows the SQL text: names in order, repeated and
// range names, values kept across changes, output parameters of executed statements.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbadapters/REZDataset.h"
#include "dbadapters/REZDataset_params.h"
#include "dbclient/IB_Header.h"
#include "dbengine/IB_Components_columns.h"

namespace pelvar::test {
namespace {

std::string Describe(const TParams& p) {
  std::string s;
  for (int32_t i = 0; i < p.Count(); ++i) {
    if (!s.empty()) s += ",";
    s += p.Items(i)->Name() + ":" + std::to_string(p.Items(i)->ParamType());
  }
  return s;
}

bool Merge(TParams& p, const std::string& sql, int32_t count, bool outputs = false,
           const std::vector<AnsiString>& fields = {}) {
  return REZMergeParams(p, REZParseParamNames(sql), count, outputs, fields);
}

TEST(REZParams, FollowTheSqlTextKeepingTheirValues) {
  TParams p;
  Merge(p, "select * from PARTNER where ID_PARTNER = :ID and ST = :ST", 2);
  EXPECT_EQ(Describe(p), "ID:1,ST:1");
  p.ParamByName("ST")->SetAsString("U");
  p.ParamByName("ID")->SetAsInteger(7);
  Merge(p, "select * from PARTNER where ST = :ST", 1);
  EXPECT_EQ(Describe(p), "ST:1");
  EXPECT_EQ(p.ParamByName("ST")->AsString(), "U");
  // Order follows the text; kept values move with their names.
  Merge(p, "select * from PARTNER where PARTNER = :P and ST = :ST", 2);
  EXPECT_EQ(Describe(p), "P:1,ST:1");
  Merge(p, "select * from PARTNER where ST = :ST and PARTNER = :P", 2);
  EXPECT_EQ(Describe(p), "ST:1,P:1");
  EXPECT_EQ(p.ParamByName("ST")->AsString(), "U");
  // Nothing named: nothing left.
  Merge(p, "select * from PARTNER", 0);
  EXPECT_EQ(p.Count(), 0);
}

TEST(REZParams, RepeatedRangeAndLinkNames) {
  TParams p;
  // The statement binds repeated names to one column: one parameter.
  Merge(p, "select * from T where A = :X or B = :X or C = :Y", 2);
  EXPECT_EQ(Describe(p), "X:1,Y:1");
  // Where the statement keeps one column per marker, the repeats stay.
  Merge(p, "select * from T where A = :X or B = :X", 2);
  EXPECT_EQ(Describe(p), "X:1,X:1");
  Merge(p, "select * from T where A >= :RBEG_A and A <= :REND_A and B = :OLNK_B and C = :C", 4);
  EXPECT_EQ(Describe(p), "C:1");
}

TEST(REZParams, ExecutedStatementsGetOutputParameters) {
  TParams p;
  EXPECT_TRUE(Merge(p, "execute procedure P(:A, :B)", 2, true, {"B", "R"}));
  EXPECT_EQ(Describe(p), "A:1,B:3,R:2");
  // Without outputs the next time, the output stays at the end, the in-out turns input.
  EXPECT_FALSE(Merge(p, "select * from T where A = :A and B = :B", 2));
  EXPECT_EQ(Describe(p), "A:1,B:1,R:2");
}

// A row of one engine column at a time over a hand-made describe.
class OneColumn : public TIB_RowOwner {
 public:
  OneColumn() : TIB_RowOwner(nullptr), row(this, rtFields) {}
  ~OneColumn() override { row.ClearColumns(); }
  TIB_Column* Make(int16_t type, int16_t len) {
    pending_ = XSQLVAR{};
    pending_.sqltype = static_cast<int16_t>(type | 1);
    pending_.sqllen = len;
    std::memcpy(pending_.sqlname, "C", 1);
    std::memcpy(pending_.aliasname, "C", 1);
    pending_.sqlname_length = pending_.aliasname_length = 1;
    row.SetColumnCount(1);
    return row.GetColumn(0);
  }
  void SysDescribeRow(TIB_Row* r) override { *r->Var(0) = pending_; }
  AnsiString ConnectionCharSet() const override { return charset; }
  TIB_Row row;
  AnsiString charset;

 private:
  XSQLVAR pending_{};
};

// A parameter's value lands in its column with the same value and null flag as before,
// and the column is written (its validation runs) only when the value differs; a small
// integer is written every time.
TEST(REZParams, AValueIsWrittenToItsColumnOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    int16_t type, len;
    std::function<void(TIB_Column*)> start;  // nullptr: the column starts null
    std::function<void(TParam&)> value;
    const char* text;  // the column's text after; nullptr: null
    int writes;
    const char* charset = "";
  };
  auto text = [](const char* t) { return [t](TIB_Column* c) { c->SetAsString(t); }; };
  auto str = [](const char* t) { return [t](TParam& p) { p.SetAsString(t); }; };
  const Case cases[] = {
      {"same text", SQL_VARYING, 10, text("abc"), str("abc"), "abc", 0},
      {"text with the trailing blanks the column drops", SQL_VARYING, 10, text("abc"), str("abc  "), "abc", 1},
      {"other text", SQL_VARYING, 10, text("abc"), str("abd"), "abd", 1},
      {"same text in a CHAR", SQL_TEXT, 6, text("ab"), str("ab"), "ab", 0},
      {"empty text over empty", SQL_VARYING, 10, text(""), str(""), "", 0},
      {"text into a null column", SQL_VARYING, 10, nullptr, str("abc"), "abc", 1},
      {"null over text", SQL_VARYING, 10, text("abc"), [](TParam& p) { p.SetAsString("x"); p.Clear(); }, nullptr, 1},
      {"null over null", SQL_VARYING, 10, nullptr, [](TParam& p) { p.SetAsString("x"); p.Clear(); }, nullptr, 0},
      {"number as a text parameter", SQL_VARYING, 10, text("42"),
       [](TParam& p) { p.SetDataType(ftString); p.SetValue(Variant(42)); }, "42", 0},
      {"same UTF-8 letters", SQL_VARYING, 10, text("k\xf9\xf2"), str("k\xf9\xf2"), "k\xf9\xf2", 0, "UTF8"},
      {"other UTF-8 letters", SQL_VARYING, 10, text("k\xf9\xf2"), str("k\xf9n"), "k\xf9n", 1, "UTF8"},
      {"same integer", SQL_LONG, 4, [](TIB_Column* c) { c->SetAsInteger(7); },
       [](TParam& p) { p.SetAsInteger(7); }, "7", 0},
      {"other integer", SQL_LONG, 4, [](TIB_Column* c) { c->SetAsInteger(7); },
       [](TParam& p) { p.SetAsInteger(8); }, "8", 1},
      {"integer from a text value", SQL_LONG, 4, [](TIB_Column* c) { c->SetAsInteger(7); },
       [](TParam& p) { p.SetDataType(ftInteger); p.SetValue(Variant(AnsiString("7"))); }, "7", 0},
      {"same small integer", SQL_LONG, 4, [](TIB_Column* c) { c->SetAsInteger(7); },
       [](TParam& p) { p.SetAsSmallInt(7); }, "7", 1},
      {"same float", SQL_DOUBLE, 8, [](TIB_Column* c) { c->SetAsDouble(2.0); },
       [](TParam& p) { p.SetAsFloat(2.0); }, "2", 0},
      {"boolean into text", SQL_VARYING, 1, text("T"), [](TParam& p) { p.SetAsBoolean(true); }, "T", 0},
      {"boolean into text, changed", SQL_VARYING, 1, text("T"), [](TParam& p) { p.SetAsBoolean(false); }, "F", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneColumn st;
    st.charset = c.charset;
    TIB_Column* col = st.Make(c.type, c.len);
    if (c.start) c.start(col);
    else col->SetIsNull(true);
    int writes = 0;
    col->OnValidate = [&writes](TIB_Column*) { ++writes; };
    TParam p(nullptr, ptInput);
    c.value(p);
    REZAssignParamToColumn(&p, col);
    EXPECT_EQ(writes, c.writes);
    if (c.text == nullptr) {
      EXPECT_TRUE(col->GetIsNull());
    } else {
      EXPECT_FALSE(col->GetIsNull());
      EXPECT_EQ(col->GetAsString(), c.text);
    }
    EXPECT_EQ(col->Bound, p.Bound());
  }
}

TEST(REZTableOrdering, TheOrderingLineOfIndexFields) {
  struct Case {
    std::vector<AnsiString> fields;
    const char* line;
    bool first_desc;
  };
  const Case cases[] = {
      {{"ID_PARTNER"}, "TABLE ORDER=ID_PARTNER;ID_PARTNER DESC", false},
      {{"A", " B DESC"}, "TABLE ORDER=A, B DESC;A DESC, B", false},
      {{"A DESC", "B"}, "TABLE ORDER=A, B;A DESC, B DESC", true},
  };
  for (const Case& c : cases) {
    bool first_desc = false;
    EXPECT_EQ(REZOrderingItems(c.fields, first_desc), c.line);
    EXPECT_EQ(first_desc, c.first_desc) << c.line;
  }
}

}  // namespace
}  // namespace pelvar::test
