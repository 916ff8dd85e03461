// The adapter's per-row work against Firebird 3 on the practice schema: a statement run
// row after row binds every parameter to its own column however the parameter list, the
// text or another assigned list changes between the runs; text fields read CHAR and
// VARCHAR values (blanks, empty texts, Null) as they stand in the database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_practice.h"
#include "dbadapters/REZDataset.h"

namespace pelvar::test {
namespace {

class REZRowWorkDb : public ::testing::Test {
 protected:
  std::unique_ptr<AdapterDb> a = std::make_unique<AdapterDb>();

  TREZQuery* Query(const std::string& sql, bool param_check = true) {
    auto* q = new TREZQuery(&a->form);
    q->SetIB_Connection(a->db);
    q->SetIB_Transaction(a->tr);
    q->SetParamCheck(param_check);
    q->SQL()->SetText(CZ(sql));
    return q;
  }
  std::vector<std::string> Partners() {
    std::unique_ptr<TREZQuery> q(Query("select PARTNER, PARTNER_NAZEV from PARTNER order by ID_PARTNER"));
    std::vector<std::string> rows;
    for (q->Open(); !q->Eof(); q->Next())
      rows.push_back(q->Fields(0)->AsString() + "|" + q->Fields(1)->AsString());
    return rows;
  }
};

// One insert run row after row; between the runs its parameter list is rebuilt in
// another order, renamed, and the text changes to one with the markers the other way
// round: every run stores each value in its own column.
TEST_F(REZRowWorkDb, ARepeatedStatementBindsEachParameterToItsOwnColumn) {
  std::unique_ptr<TREZQuery> ins(
      Query("insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (:ID, :P, :N)"));
  for (int i = 1; i <= 3; ++i) {
    ins->ParamByName("ID")->SetAsInteger(i);
    ins->ParamByName("P")->SetAsString("P" + std::to_string(i));
    ins->ParamByName("N")->SetAsString("Name " + std::to_string(i));
    ins->ExecSQL();
  }
  // The same text again: the list and its values as they were, the values new.
  ins->ParamByName("N")->SetAsString("Name 4");
  ins->ParamByName("P")->SetAsString("P4");
  ins->ParamByName("ID")->SetAsInteger(4);
  ins->ExecSQL();
  // The markers the other way round in a new text.
  ins->SQL()->SetText("insert into PARTNER (PARTNER_NAZEV, PARTNER, ID_PARTNER) values (:N, :P, :ID)");
  for (int i = 5; i <= 6; ++i) {
    ins->ParamByName("ID")->SetAsInteger(i);
    ins->ParamByName("P")->SetAsString("P" + std::to_string(i));
    ins->ParamByName("N")->SetAsString("Name " + std::to_string(i));
    ins->ExecSQL();
  }
  EXPECT_EQ(Partners(), (std::vector<std::string>{"P1|Name 1", "P2|Name 2", "P3|Name 3", "P4|Name 4",
                                                  "P5|Name 5", "P6|Name 6"}));

  // Without the parameter check the caller's own list serves the markers: a list rebuilt
  // between runs under other names, or in another order, binds by the new names.
  std::unique_ptr<TREZQuery> own(Query("insert into PARTNER (ID_PARTNER, PARTNER) values (:A, :B)", false));
  own->Params().CreateParam(ftInteger, "A", ptInput)->SetAsInteger(7);
  own->Params().CreateParam(ftString, "B", ptInput)->SetAsString("P7");
  own->ExecSQL();
  own->Params().Clear();
  own->Params().CreateParam(ftString, "B", ptInput)->SetAsString("P8");
  own->Params().CreateParam(ftInteger, "A", ptInput)->SetAsInteger(8);
  own->ExecSQL();
  own->Params().Items(0)->SetAsString("P9");
  own->Params().Items(1)->SetAsInteger(9);
  own->ExecSQL();
  std::unique_ptr<TREZQuery> check(Query("select PARTNER, ID_PARTNER from PARTNER where ID_PARTNER >= 7 order by ID_PARTNER"));
  std::vector<std::string> got;
  for (check->Open(); !check->Eof(); check->Next()) got.push_back(check->Fields(0)->AsString() + "@" + check->Fields(1)->AsString());
  EXPECT_EQ(got, (std::vector<std::string>{"P7@7", "P8@8", "P9@9"}));

  // Another list assigned to the statement binds by its own names, and the statement's
  // list (assigned next) by its own again.
  std::unique_ptr<TREZQuery> sel(Query("select PARTNER from PARTNER where ID_PARTNER = :ID or PARTNER = :P"));
  sel->Prepare();
  TParams other;
  other.CreateParam(ftString, "P", ptInput)->SetAsString("P2");
  other.CreateParam(ftInteger, "ID", ptInput)->SetAsInteger(-1);
  sel->ParamByName("ID")->SetAsInteger(5);
  sel->ParamByName("P")->SetAsString("none");
  sel->AssignParams(other);
  sel->Open();
  ASSERT_FALSE(sel->Eof());
  EXPECT_EQ(sel->Fields(0)->AsString(), "P2");
  sel->Close();
  sel->ParamByName("ID")->SetAsInteger(5);
  sel->ParamByName("P")->SetAsString("none");
  sel->Open();
  ASSERT_FALSE(sel->Eof());
  EXPECT_EQ(sel->Fields(0)->AsString(), "P5");
}

// CHAR and VARCHAR values read through text fields: a CHAR loses its padding blanks, a
// VARCHAR keeps its trailing blanks, an empty text stays empty and Null stays Null.
TEST_F(REZRowWorkDb, TextFieldsReadTheStoredTexts) {
  struct Case {
    int id;
    bool c_null, v_null;
    std::string c, v;            // as written in the statement
    std::string c_read, v_read;  // as read
  };
  const std::vector<Case> cases = {
      {1, false, false, "ab", "ab  ", "ab", "ab  "},
      {2, false, false, "", "", "", ""},
      {3, true, true, "", "", "", ""},
      {4, false, false, "0123456789", " x", "0123456789", " x"},
      {5, false, false, "žluť", "kůň ", CZ("žluť"), CZ("kůň ")},
  };
  for (const Case& c : cases) {
    const std::string cv = c.c_null ? "null" : "'" + c.c + "'";
    const std::string vv = c.v_null ? "null" : "'" + c.v + "'";
    std::unique_ptr<TREZQuery> ins(Query("insert into ADAPTER_TYPES (ID, C10, V255) values (" +
                                         std::to_string(c.id) + ", " + cv + ", " + vv + ")"));
    ins->ExecSQL();
  }
  std::unique_ptr<TREZQuery> q(Query("select ID, C10, V255 from ADAPTER_TYPES order by ID"));
  q->Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Fields(1)->IsNull(), c.c_null);
    EXPECT_EQ(q->Fields(2)->IsNull(), c.v_null);
    EXPECT_EQ(q->Fields(1)->AsString(), c.c_read);
    EXPECT_EQ(q->Fields(2)->AsString(), c.v_read);
    EXPECT_EQ(VarToStr(q->Fields(2)->AsVariant()), c.v_read);
    EXPECT_EQ(VarIsNull(q->Fields(1)->AsVariant()), c.c_null);
    q->Next();
  }
}

}  // namespace
}  // namespace pelvar::test
