// The names by which the adapters and the statement's property lists reach the columns
// of a prepared statement, against real Firebird 3 (embedded): unique dataset field
// names whatever the select list calls its columns, look-up by a quoted name, and the
// domain a column has in the database; a column asking for the focus reaches the link
// that shows it; the text handler sees every text a column gives, the null boolean's too.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

// A link as a control would be: it records the columns it is asked to focus.
class FocusLink : public TIB_DataLink {
 public:
  using TIB_DataLink::TIB_DataLink;
  void FocusColumn(TIB_Column* Column) override { focused.push_back(Column); }
  std::vector<TIB_Column*> focused;
};

class ColumnBaseDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("test.fdb",
        "create domain D_NAME as varchar(20);\n"
        "create table T (ID integer not null primary key, NAME D_NAME, \"Mixed\" integer,\n"
        "  CODE char(3), B boolean);\n"
        "commit;\n"
        "insert into T (ID, NAME) values (1, 'jedna');\n"
        "commit;\n");
  }
  void SetUp() override {
    Connect(db_->ConnectString(), false);
  }
  TIB_DSQL* Prepared(const std::string& sql) {
    auto* st = new TIB_DSQL(&form_);
    st->SetIB_Connection(conn_);
    st->SQL()->SetText(CZ(sql));
    st->Prepare();
    return st;
  }

};

TEST_F(ColumnBaseDb, DatasetFieldNamesStayUniqueBesideANumberedName) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  } cases[] = {
      {"select ID as NAME, ID as NAME, ID as NAME from T", {"NAME", "NAME_1", "NAME_2"}},
      // A column already called NAME_1: the repeated NAME takes the next free number.
      {"select ID as NAME, ID as NAME_1, ID as NAME from T", {"NAME", "NAME_1", "NAME_2"}},
      {"select ID as NAME, ID as NAME, ID as NAME_1 from T", {"NAME", "NAME_2", "NAME_1"}},
  };
  for (const Case& c : cases) {
    TIB_DSQL* st = Prepared(c.sql);
    std::vector<std::string> names;
    std::set<std::string> shorts;
    for (int32_t i = 0; i < st->FieldCount(); ++i) {
      names.push_back(st->Fields()->GetColumn(i)->GetBDEFieldName());
      shorts.insert(st->Fields()->GetColumn(i)->GetBDEShortName());
    }
    EXPECT_EQ(names, c.names) << c.sql;
    EXPECT_EQ(shorts.size(), names.size()) << c.sql;
  }
  // Short names are cut to ten characters and numbered apart the same way.
  TIB_DSQL* st = Prepared("select ID as ABCDEFGHIJK, ID as ABCDEFGH_1, ID as ABCDEFGHIJL from T");
  std::set<std::string> shorts;
  for (int32_t i = 0; i < st->FieldCount(); ++i) shorts.insert(st->Fields()->GetColumn(i)->GetBDEShortName());
  EXPECT_EQ(shorts.size(), 3u);
}

TEST_F(ColumnBaseDb, AQuotedNameFindsTheColumnItNames) {
  TIB_DSQL* st = Prepared("select ID, NAME, \"Mixed\" from T");
  TIB_Row* f = st->Fields();
  TIB_Column* c = nullptr;
  struct Case {
    const char* name;
    int32_t index;  // -1: not found
  } cases[] = {
      {"NAME", 1}, {"name", 1}, {"\"NAME\"", 1}, {"T.NAME", 1}, {"\"T\".\"NAME\"", 1},
      {"Mixed", 2}, {"\"Mixed\"", 2}, {"\"MIXED\"", -1}, {"\"name\"", -1}, {"\"\"", -1},
  };
  for (const Case& k : cases) {
    const bool found = f->FindColumn(k.name, c);
    EXPECT_EQ(found ? c->GetIndex() : -1, k.index) << k.name;
  }
  EXPECT_EQ(st->FieldByName("\"ID\""), f->GetColumn(0));
}

TEST_F(ColumnBaseDb, TheDomainComesFromTheDatabaseUnlessAnAttributeNamesOne) {
  conn_->SetFieldEntryTypes(TIB_ConnectionFieldEntryTypeSet{fetDomainName});
  conn_->FieldsDisplayFormat()->Add("D_NAME=dom");
  TIB_DSQL* st = Prepared("select NAME, ID, NAME || 'x' as E, RDB$DB_KEY from T");
  TIB_Column* name = st->FieldByName("NAME");
  EXPECT_EQ(name->GetDomainName(), "D_NAME");
  EXPECT_EQ(name->DisplayFormat, "dom");
  EXPECT_EQ(st->FieldByName("ID")->GetDomainName().rfind("RDB$", 0), 0u) << "a system domain";
  EXPECT_EQ(st->FieldByName("E")->GetDomainName(), "") << "an expression has none";
  EXPECT_EQ(st->FieldByName("DB_KEY")->GetDomainName(), "");

  // An attribute names the domain in place of the database's.
  TIB_DSQL* own = new TIB_DSQL(&form_);
  own->SetIB_Connection(conn_);
  own->ColumnAttributes()->Add("NAME=DOMAIN=OTHER");
  own->SQL()->SetText("select NAME from T");
  own->Prepare();
  EXPECT_EQ(own->FieldByName("NAME")->GetDomainName(), "OTHER");
  EXPECT_EQ(own->FieldByName("NAME")->DisplayFormat, "");
}

TEST_F(ColumnBaseDb, AColumnAsksItsDatasetsLinksForTheFocus) {
  auto* tr = new TIB_Transaction(&form_);
  tr->SetIB_Connection(conn_);
  auto* ds = new TIB_Cursor(&form_);
  ds->SetIB_Connection(conn_);
  ds->SetIB_Transaction(tr);
  ds->SQL()->SetText("select ID, NAME from T");
  auto* src = new TIB_DataSource(&form_);
  src->SetDataset(ds);
  auto* link = new FocusLink(&form_);
  link->SetDataSource(src);
  ds->Open();
  ds->FieldByName("NAME")->RequestFocus();
  EXPECT_EQ(link->focused, std::vector<TIB_Column*>{ds->FieldByName("NAME")});
  ds->Close();
  tr->Rollback();
}

TEST_F(ColumnBaseDb, TheTextHandlerSeesEveryTextIncludingTheNullBoolean) {
  TIB_DSQL* st = Prepared("select B, ID from T where ID = 1");
  std::vector<std::string> seen;
  for (int32_t i = 0; i < st->FieldCount(); ++i) {
    st->Fields()->GetColumn(i)->OnGetText = [&](TIB_Column* c, AnsiString& text) {
      seen.push_back(c->GetFieldName() + "=" + text);
      text = "<" + text + ">";
    };
  }
  st->Execute();
  ASSERT_TRUE(st->OutputRowPresent());
  EXPECT_EQ(st->FieldByName("B")->GetAsString(), "<UNKNOWN>");
  EXPECT_EQ(st->FieldByName("ID")->GetAsString(), "<1>");
  st->FieldByName("B")->SetAsBoolean(true);
  EXPECT_EQ(st->FieldByName("B")->GetAsString(), "<TRUE>");
  EXPECT_EQ(seen, (std::vector<std::string>{"B=UNKNOWN", "ID=1", "B=TRUE"}));
}

// A row's db-key handed to a parameter that is compared with RDB$DB_KEY: the server
// describes that parameter as eight octets without a name, so it is a text column; the
// key must reach it as its eight bytes, not as its sixteen hex digits (which do not fit).
TEST_F(ColumnBaseDb, ADbKeyAssignedToAParameterFindsItsRow) {
  auto* tr = new TIB_Transaction(&form_);
  tr->SetIB_Connection(conn_);
  TIB_DSQL* key = Prepared("select RDB$DB_KEY, ID from T where ID = 1");
  key->SetIB_Transaction(tr);
  key->Execute();
  ASSERT_TRUE(key->OutputRowPresent());
  TIB_Column* k = key->FieldByName("DB_KEY");
  ASSERT_EQ(k->ClassName(), "TIB_ColumnDB_KEY");
  TIB_DSQL* upd = Prepared("update T set NAME = 'nalezen' where RDB$DB_KEY = :K");
  upd->SetIB_Transaction(tr);
  TIB_Column* p = upd->ParamByName("K");
  p->Assign(k);
  EXPECT_FALSE(p->GetIsNull());
  upd->Execute();
  EXPECT_EQ(upd->GetRowsAffected(), 1);
  TIB_DSQL* name = Prepared("select NAME from T where ID = 1");
  name->SetIB_Transaction(tr);
  name->Execute();
  EXPECT_EQ(name->FieldByName("NAME")->GetAsString(), "nalezen");
  // The hex text of the key is still what the key column reads as.
  EXPECT_EQ(k->GetAsString().size(), 16u);
  tr->Rollback();
}

}  // namespace
}  // namespace pelvar::test
