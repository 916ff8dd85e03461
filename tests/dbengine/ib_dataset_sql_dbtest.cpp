// What a dataset adds to its SQL, prepared on real Firebird 3 (embedded): key links
// defined from the schema (primary key, RDB$DB_KEY, aliases) and the key-field row, the
// ORDER BY of the ordering items with NULLS and PLAN, the WHERE criteria lists with their
// groups, master-link conditions, FOR UPDATE of a live dataset, section edits, and the
// generated DML that leaves COMPUTED BY columns out and never posts a failed generator
// read, and the server's column defaults for new rows. One small database serves the
// suite.
#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_updatesql.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

// Each test builds cursors on one connection and transaction, sets properties or handlers,
// prepares, and compares the text sent to the server, the lists derived from it, or the rows read.
// The database is made once, so its tables and generator are shared by the tests below. A
// generator is not rolled back with a transaction: the insert test expects 101 as the first value
// of G_K, so another test drawing from it could break that number. Datasets are handed to form_ as
// their owner and are not deleted here.
class DatasetSqlDb : public EngineDbTest {
 protected:
  // Runs once, before the first test of the suite. The rows are chosen for the expectations below:
  // names sort as Adam, Bára, Cyril, only row 2 has a null CITY, and the single order (10, 1, 5)
  // matches the master-link parameters 1 and 5. The terminator is switched around the procedure
  // because its body contains semicolons.
  static void SetUpTestSuite() {
    MakeDatabase("test.fdb",
        "create table K (ID integer not null primary key, NAME varchar(20), CITY varchar(20),\n"
        "  TWICE computed by (ID * 2));\n"
        "create index IX_KNAME on K (NAME);\n"
        "create table K2 (A integer not null, B integer not null, NOTE varchar(10),\n"
        "  primary key (A, B));\n"
        "create table N (X integer, Y varchar(5));\n"
        "create table ORDERS (ID integer not null primary key, CUST_ID integer, SHOP_ID integer);\n"
        "create table D (ID integer not null primary key, V varchar(10) default 'x',\n"
        "  F double precision default 1.5, TS timestamp default current_timestamp,\n"
        "  W varchar(5) default NULL, R varchar(5) default 'r' not null);\n"
        "create generator G_K;\n"
        "set generator G_K to 100;\n"
        "commit;\n"
        "set term ^ ;\n"
        "create procedure PD (B varchar(10), A integer = 5) returns (R integer) as\n"
        "begin R = A; end^\n"
        "set term ; ^\n"
        "commit;\n"
        "insert into K (ID, NAME, CITY) values (1, 'Adam', 'Brno');\n"
        "insert into K (ID, NAME, CITY) values (2, 'Bára', null);\n"
        "insert into K (ID, NAME, CITY) values (3, 'Cyril', 'Aš');\n"
        "insert into ORDERS values (10, 1, 5);\n"
        "commit;\n");
  }
  void SetUp() override {
    Connect(db_->ConnectString());
  }

  // With auto_keys false the dataset defines no key links by itself, so a test can see the key row
  // without links, or with just the ones it sets. The result comes back unprepared, leaving room
  // for properties that shape the prepared SQL.
  TIB_Cursor* NewDataset(const std::string& sql, bool auto_keys = true) {
    auto* d = new TIB_Cursor(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SetKeyLinksAutoDefine(auto_keys);
    d->SQL()->SetText(CZ(sql));
    return d;
  }
  // Trimming removes the line break that ends a list's text, but the breaks between lines stay. A
  // list of two entries therefore compares as "K2.A\r\nK2.B".
  static std::string Text(TStrings* l) { return AnsiToUtf8(Trim(l->Text())); }
  static std::string Server(TIB_Statement* s) { return AnsiToUtf8(s->ServerSQL()); }

};


template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return AnsiToUtf8(e.what());
  }
  return "<none>";
}

// The expected links show the choice made: the primary key when all its columns are selected,
// otherwise the row's RDB$DB_KEY, as for N, which has no key. The links carry the alias when the
// table has one, and for K2 they follow the key's order A, B although the statement selects B
// first.
TEST_F(DatasetSqlDb, KeyLinksAreDefinedFromTheSchema) {
  struct Case {
    const char* sql;
    const char* links;
  } cases[] = {
      {"select ID, NAME from K", "K.ID"},
      {"select * from K", "K.ID"},
      {"select * from N", "N.RDB$DB_KEY"},
      {"select NAME from K", "K.RDB$DB_KEY"},  // the key column is not selected
      {"select A.ID, A.NAME from K A", "A.ID"},
      {"select B, A, NOTE from K2", "K2.A\r\nK2.B"},
  };
  for (const Case& c : cases) {
    TIB_Cursor* d = NewDataset(c.sql);
    d->Prepare();
    EXPECT_EQ(Text(d->KeyLinks()), c.links) << c.sql;
    EXPECT_TRUE(d->KeyLinksAutoDefined()) << c.sql;
    // Links the dataset worked out itself do not count as stored, which keeps them apart from
    // links set by the user.
    EXPECT_FALSE(d->IsKeyLinksStored()) << c.sql;
    EXPECT_EQ(d->KeyFields()->ColumnCount(), d->KeyLinks()->Count()) << c.sql;
    d->Unprepare();
    EXPECT_EQ(d->KeyLinks()->Count(), 0) << "dropped with the preparation: " << c.sql;
  }
  // The key row's column is the key field's.
  TIB_Cursor* keyed = NewDataset("select NAME, ID from K");
  keyed->Prepare();
  ASSERT_EQ(keyed->KeyFields()->ColumnCount(), 1);
  // ID is the second selected column but the first of the key row: positions in the key row follow
  // the key links, not the select list.
  EXPECT_EQ(keyed->KeyFields()->GetColumn(0)->GetFieldName(), "ID");
  EXPECT_EQ(keyed->GetKeyFields(), keyed->KeyFields());
}

TEST_F(DatasetSqlDb, KeyRowWithoutKeyLinksAndWithBadOnes) {
  // Without links the key row is not empty: it holds a single integer column for a row number, so
  // it still has one column to work with.
  TIB_Cursor* plain = NewDataset("select ID, NAME from K", false);
  plain->Prepare();
  ASSERT_EQ(plain->KeyFields()->ColumnCount(), 1);
  TIB_Column* c = plain->KeyFields()->GetColumn(0);
  EXPECT_EQ(c->GetAliasName(), "KEYROWNUM");
  // The lowest bit of a Firebird type code only marks the column as nullable; masking it lets both
  // forms of SQL_LONG pass.
  EXPECT_EQ(c->GetSQLType() & ~1, SQL_LONG);

  TIB_Cursor* bad = NewDataset("select ID, NAME from K", false);
  TStringList links;
  links.Add("K.NOPE");
  bad->SetKeyLinks(&links);
  EXPECT_EQ(ErrorOf([&] { bad->Prepare(); }), "Chybný údaj KeyLinks: K.NOPE");
  EXPECT_FALSE(bad->Prepared());
}

TEST_F(DatasetSqlDb, OrderingItemsLinksNullsAndPlan) {
  TIB_Cursor* d = NewDataset("select ID, NAME, CITY from K");
  TStringList items, links;
  // An item is a name, then the ascending and the descending clause parted by a semicolon. The
  // sign of the item number picks the clause: -1 is the first item descending, 2 the second
  // ascending.
  items.Add("BYNAME=ORDER BY NAME;ORDER BY NAME DESC");
  items.Add("BYCITY=ORDER BY CITY NULLS FIRST, ID;ORDER BY CITY DESC NULLS LAST, ID DESC");
  d->SetOrderingItems(&items);
  // A link ties a column to an item number, either in the long form with ITEM= and a plan for the
  // ascending direction, or as a bare number as for CITY.
  links.Add("NAME=ITEM=1;PLANASC=(K ORDER IX_KNAME)");
  links.Add("CITY=2");
  d->SetOrderingLinks(&links);
  int changed = 0;
  d->OnOrderingChanged = [&](TIB_Dataset*) { ++changed; };

  d->SetOrderingItemNo(-1);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(AnsiToUtf8(d->OrderingLink()), "NAME");
  d->Open();
  EXPECT_NE(Server(d).find("ORDER BY NAME DESC"), std::string::npos) << Server(d);
  // The keys come from the clause in use, -1 giving "NAME DESC", and the first row is then Cyril.
  EXPECT_EQ(Text(d->OrderingKeys()), "NAME=DESC");
  EXPECT_EQ(d->Fields()->GetColumn(1)->GetAsString(), "Cyril");

  // Ascending with the link's own PLAN.
  d->SetOrderingItemNo(1);
  EXPECT_NE(Server(d).find("PLAN (K ORDER IX_KNAME)"), std::string::npos) << Server(d);
  // There is no Open after the change of item: the open dataset already stands on the first row of
  // the new order.
  EXPECT_EQ(d->Fields()->GetColumn(1)->GetAsString(), "Adam");

  // NULLS and several items; the written SQL is left as it was.
  d->SetOrderingLink("CITY");
  EXPECT_EQ(d->OrderingItemNo(), 2);
  // The clause is rebuilt rather than copied: ASC is spelled out though the item leaves it away,
  // and the second column goes on a line of its own.
  EXPECT_NE(Server(d).find("ORDER BY CITY ASC NULLS FIRST\r\n       , ID ASC"), std::string::npos)
      << Server(d);
  EXPECT_EQ(d->Fields()->GetColumn(0)->GetAsInteger(), 2) << "the null city first";
  d->SetOrderingItemNo(-2);
  EXPECT_NE(Server(d).find("ORDER BY CITY DESC NULLS LAST"), std::string::npos) << Server(d);
  // The ordering keys keep column and direction; the NULLS part appears only in the server's SQL.
  EXPECT_EQ(Text(d->OrderingKeys()), "CITY=DESC\r\nID=DESC");
  EXPECT_EQ(Trim(d->SQL()->Text()), "select ID, NAME, CITY from K");

  // An ORDER BY written in the statement is read the same way with no ordering items set, and
  // reaches the server in upper case.
  TIB_Cursor* written = NewDataset("select ID, NAME from K order by NAME desc nulls last");
  written->Prepare();
  EXPECT_EQ(Text(written->OrderingKeys()), "NAME=DESC");
  EXPECT_NE(Server(written).find("ORDER BY NAME DESC NULLS LAST"), std::string::npos);
}

// Records the link event codes a statement sends.
class CodeLink : public TIB_StatementLink {
 public:
  using TIB_StatementLink::TIB_StatementLink;
  // The code is noted before the base class handles it, and then passed on so the link keeps
  // working as usual. It is stored as int, since a uint8_t would be printed as a character in a
  // failure message.
  void ProcessEvent(uint8_t Code, intptr_t Argument) override {
    codes.push_back(Code);
    TIB_StatementLink::ProcessEvent(Code, Argument);
  }
  std::vector<int> codes;
};

TEST_F(DatasetSqlDb, SearchingLinkChoosesItsOrderingAndParameter) {
  TIB_Cursor* d = NewDataset("select ID, NAME from K where NAME >= :SNAME");
  TStringList items, links, searching;
  items.Add("BYNAME=NAME;NAME DESC");
  links.Add("NAME=1");
  searching.Add("NAME=SNAME");
  d->SetOrderingItems(&items);
  d->SetOrderingLinks(&links);
  d->SetSearchingLinks(&searching);
  auto* link = new CodeLink(&form_);
  link->SetStatement(d);
  d->Prepare();
  // Drops the codes sent by attaching and preparing, so those found below come from the change of
  // the searching link. Their order and number are not checked.
  link->codes.clear();
  d->SetSearchingLink("NAME");
  EXPECT_EQ(AnsiToUtf8(d->SearchingLink()), "NAME");
  EXPECT_EQ(AnsiToUtf8(d->OrderingLink()), "NAME");
  // Choosing the searching link also moved the ordering: the column NAME has the ordering link
  // "NAME=1", hence item 1.
  EXPECT_EQ(d->OrderingItemNo(), 1);
  for (int code : {28, 29, 30}) {
    EXPECT_NE(std::find(link->codes.begin(), link->codes.end(), code), link->codes.end()) << code;
  }
  d->Prepare();
  ASSERT_NE(d->SearchingParam(), nullptr);
  d->SearchingParam()->SetAsString("B");
  d->Open();
  // NAME >= 'B' leaves out Adam, and the ascending order puts Bára before Cyril.
  EXPECT_EQ(d->Fields()->GetColumn(1)->GetAsString(), CZ("Bára"));
  d->Close();
  d->ClearSearchingLinkParams();
  EXPECT_EQ(d->SearchingParam()->GetAsString(), "");
  // A column without a searching link clears it.
  d->SetSearchingLink("ID");
  EXPECT_EQ(d->SearchingLink(), "");
}

TEST_F(DatasetSqlDb, CriteriaListsAndMasterLinks) {
  TIB_Cursor* d = NewDataset("select ID, NAME from K where ID > 0");
  // The criteria are added while the SQL is being prepared. Brackets and OR are lines of their own
  // and act as glue, while plain conditions are joined with AND.
  d->OnPrepareSQL = [](TIB_Statement* s) {
    auto* ds = static_cast<TIB_Dataset*>(s);
    for (const char* line : {"(", "ID = 1", "OR", "ID = 3", ")"}) ds->WhereCriteria()->Add(line);
    ds->WhereCriteriaFirst()->Add("NAME IS NOT NULL");
  };
  d->Open();
  // The criteria of the first list go in front, the groups stay whole.
  EXPECT_NE(Server(d).find("NAME IS NOT NULL\r\n  AND ID > 0"), std::string::npos) << Server(d);
  EXPECT_NE(Server(d).find("AND (ID = 1 OR ID = 3)"), std::string::npos) << Server(d);
  EXPECT_NE(AnsiToUtf8(d->LinkCriteriaText()).find("(ID = 1 OR ID = 3)"), std::string::npos);
  EXPECT_EQ(AnsiToUtf8(d->LinkCriteriaText()).find("WHERE"), std::string::npos);
  int rows = 0;
  for (; !d->Eof(); d->Next()) ++rows;
  // All three rows pass ID > 0 and have a name; the group ID = 1 OR ID = 3 leaves two.
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(Trim(d->SQL()->Text()), "select ID, NAME from K where ID > 0");

  TIB_Cursor* broken = NewDataset("select ID from K");
  broken->OnPrepareSQL = [](TIB_Statement* s) {
    static_cast<TIB_Dataset*>(s)->WhereCriteria()->Add("(");
    static_cast<TIB_Dataset*>(s)->WhereCriteria()->Add("ID = 1");
  };
  // Only the start of the message is compared, as rfind with position 0 matches a prefix.
  EXPECT_EQ(ErrorOf([&] { broken->Prepare(); }).rfind("Chybná syntaxe: nesprávný počet závorek:", 0), 0u);

  // Master links put their conditions in front of the WHERE clause, the first line's
  // first, with parameters the master's values will fill.
  TIB_Cursor* detail = NewDataset("select ID from ORDERS where ID > 0");
  TStringList master;
  // The detail's column stands on the left, the master's on the right. The parameter name is built
  // from MLNK_, the detail column and the line's index from zero, so this line gives
  // MLNK_CUST_ID_0.
  master.Add("ORDERS.CUST_ID=K.ID");
  master.Add("ORDERS.SHOP_ID=SHOPS.ID");
  detail->SetMasterLinks(&master);
  detail->Prepare();
  const std::string server = Server(detail);
  // The server gets a question mark; the parameter's name survives only in the comment beside it.
  const size_t cust = server.find("ORDERS.CUST_ID=? /* MLNK_CUST_ID_0 */");
  const size_t shop = server.find("ORDERS.SHOP_ID=? /* MLNK_SHOP_ID_1 */");
  const size_t own = server.find("ID > 0");
  ASSERT_NE(cust, std::string::npos) << server;
  ASSERT_NE(shop, std::string::npos) << server;
  EXPECT_LT(cust, shop);
  EXPECT_LT(shop, own);
  // No master dataset is attached, so the test supplies the values itself.
  detail->ParamByName("MLNK_CUST_ID_0")->SetAsInteger(1);
  detail->ParamByName("MLNK_SHOP_ID_1")->SetAsInteger(5);
  detail->Open();
  ASSERT_FALSE(detail->Eof());
  EXPECT_EQ(detail->Fields()->GetColumn(0)->GetAsInteger(), 10);
}

TEST_F(DatasetSqlDb, ForUpdateAndSectionEdits) {
  TIB_Cursor* d = NewDataset("select ID, NAME from K");
  d->SetRequestLive(true);
  d->Prepare();
  EXPECT_NE(Server(d).find("FOR UPDATE"), std::string::npos) << Server(d);
  d->SetSearchedEdits(true);
  d->SetSearchedDeletes(true);
  // The SQL is built during preparation, so it is prepared anew to show the effect of the two
  // settings.
  d->Unprepare();
  d->Prepare();
  EXPECT_EQ(Server(d).find("FOR UPDATE"), std::string::npos) << "edits and deletes by key";

  // Editing a section writes the clause back without unpreparing.
  TIB_Cursor* s = NewDataset("select ID, NAME from K where ID = 1");
  s->Prepare();
  TIB_StringList* where = s->GetSQLSection(ssWhere);
  EXPECT_EQ(Text(where), "where ID = 1");
  where->SetText("WHERE ID = 2");
  EXPECT_TRUE(s->Prepared());
  EXPECT_NE(AnsiToUtf8(s->SQL()->Text()).find("WHERE ID = 2"), std::string::npos);
  // Row 2 proves that the edited clause is what gets executed, although the statement still
  // counted as prepared after the edit.
  s->Open();
  EXPECT_EQ(s->Fields()->GetColumn(0)->GetAsInteger(), 2);
}

TEST_F(DatasetSqlDb, SettingTheSQLFromAnotherDatasetCopiesItsDefinition) {
  TIB_Cursor* a = NewDataset("select ID, NAME from K", false);
  TStringList lines;
  lines.Add("K.ID");
  a->SetKeyLinks(&lines);
  // The list is reused for the next property, which works because the setter took a copy: K.ID is
  // still found in the end.
  lines.Clear();
  lines.Add("BYNAME=NAME;NAME DESC");
  a->SetOrderingItems(&lines);
  a->SetOrderingItemNo(-1);
  a->SetRequestLive(true);
  lines.Clear();
  lines.Add("update K set NAME = :NAME where ID = :OLD_ID");
  a->SetEditSQL(&lines);
  TIB_Cursor* b = NewDataset("select 1 from RDB$DATABASE", false);
  // Handing over another dataset's own SQL list brings along its key links, ordering, live request
  // and edit statement, not just the text.
  b->SetSQL(a->SQL());
  EXPECT_EQ(Text(b->KeyLinks()), "K.ID");
  EXPECT_EQ(b->OrderingItemNo(), -1);
  EXPECT_TRUE(b->RequestLive());
  EXPECT_EQ(Text(b->EditSQL()), "update K set NAME = :NAME where ID = :OLD_ID");
  b->Open();
  EXPECT_EQ(b->Fields()->GetColumn(1)->GetAsString(), "Cyril");
  b->Close();
  // Assigning nothing resets the copied definition together with the text.
  b->SQL()->Assign(nullptr);
  EXPECT_EQ(b->KeyLinks()->Count(), 0);
  EXPECT_EQ(b->OrderingItemNo(), 0);
  EXPECT_FALSE(b->RequestLive());
  EXPECT_EQ(b->EditSQL()->Count(), 0);
}

TEST_F(DatasetSqlDb, ProcedureParametersShowTheirDefaultClause) {
  auto* st = new TIB_DSQL(&form_);
  st->SetIB_Connection(conn_);
  st->SetIB_Transaction(tr_);
  st->SQL()->SetText("execute procedure PD :B, :A");
  st->Prepare();
  // The argument decides whether the default is left out: false gives "INTEGER = 5", true just
  // "INTEGER". B has no default, so only its type is shown.
  EXPECT_EQ(AnsiToUtf8(st->ParamByName("A")->GetSQLTypeSource(false)), "INTEGER = 5");
  EXPECT_EQ(AnsiToUtf8(st->ParamByName("B")->GetSQLTypeSource(false)), "VARCHAR( 10 )");
  EXPECT_EQ(AnsiToUtf8(st->ParamByName("A")->GetSQLTypeSource(true)), "INTEGER");
}

// The effective key relation is kept for every row posted; it still follows the SQL, the
// key relation and a macro handler.
TEST_F(DatasetSqlDb, EffectiveKeyRelationFollowsItsSettingsOnceAsked) {
  TIB_Cursor* d = NewDataset("select ID, NAME from K");
  d->Prepare();
  EXPECT_EQ(d->GetEffectiveKeyRelation(), "K");
  EXPECT_EQ(d->GetEffectiveKeyRelation(), "K");
  d->SQL()->SetText("select X, Y from N");
  d->Prepare();
  EXPECT_EQ(d->GetEffectiveKeyRelation(), "N");
  // An explicit key relation wins over the table of the statement, and takes effect without a new
  // Prepare.
  d->SetKeyRelation("K2");
  EXPECT_EQ(d->GetEffectiveKeyRelation(), "K2");
  int asked = 0;
  d->OnMacroSubstitute = [&](TComponent*, const AnsiString&, AnsiString& R) { ++asked, R = "D"; };
  d->SetKeyRelation("<<T>>");
  d->GetEffectiveKeyRelation();
  d->GetEffectiveKeyRelation();
  EXPECT_EQ(asked, 2);  // the handler's answer may change: it is asked every time
}

TEST_F(DatasetSqlDb, GeneratedInsertAndUpdateLeaveComputedColumnsOut) {
  TIB_Cursor* d = NewDataset("select * from K for update");
  d->SetRequestLive(true);
  TStringList gen;
  gen.Add("ID=G_K");
  d->SetGeneratorLinks(&gen);
  d->Open();
  ASSERT_NE(d->FindField("TWICE"), nullptr);
  EXPECT_TRUE(d->FindField("TWICE")->GetComputed());
  EXPECT_FALSE(d->FindField("NAME")->GetComputed());
  d->Insert();
  // The generator stands at 100 and is stepped by one already in Insert, so the key is known
  // before Post.
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 101);
  d->FieldByName("NAME")->SetAsString(CZ("Nový"));
  d->Post();
  const AnsiString insert = d->UpdateSQL()->GetInsertStatement()->SQL()->Text();
  EXPECT_EQ(insert.find("TWICE"), AnsiString::npos) << AnsiToUtf8(insert);
  d->Edit();
  d->FieldByName("CITY")->SetAsString("Zlín");
  d->Post();
  EXPECT_EQ(AnsiToUtf8(d->UpdateSQL()->LastImmediateSQL()).find("TWICE"), std::string::npos);
  d->Close();

  // A generator that cannot be read stops the insert: nothing is posted with key -1.
  TIB_Cursor* bad = NewDataset("select ID, NAME from K for update");
  bad->SetRequestLive(true);
  gen.Clear();
  gen.Add("ID=NO_SUCH_GENERATOR");
  bad->SetGeneratorLinks(&gen);
  bad->Open();
  // The error must come from Insert itself and name the generator.
  EXPECT_NE(ErrorOf([&] { bad->Insert(); }).find("NO_SUCH_GENERATOR"), std::string::npos);
  TIB_Cursor* count = NewDataset("select count(*) from K where ID = -1", false);
  count->Open();
  EXPECT_EQ(count->Fields()->GetColumn(0)->GetAsInteger(), 0);
}

TEST_F(DatasetSqlDb, NewRowsTakeTheServersColumnDefaults) {
  TIB_Cursor* d = NewDataset("select ID, V, F, TS, W, R from D for update");
  d->SetRequestLive(true);
  d->SetGetServerDefaults(true);
  d->Open();
  EXPECT_TRUE(d->FieldByName("V")->GetHasServerDefault());
  EXPECT_FALSE(d->FieldByName("ID")->GetHasServerDefault());
  d->Insert();
  EXPECT_EQ(d->FieldByName("V")->GetAsString(), "x");
  // The default 1.5 reads back with a decimal comma, as the text follows the format settings in
  // force.
  EXPECT_EQ(d->FieldByName("F")->GetAsString(), "1,5");
  EXPECT_TRUE(d->FieldByName("W")->GetIsNull());
  // CURRENT_TIMESTAMP is a date word the column knows: the time now.
  EXPECT_FALSE(d->FieldByName("TS")->GetIsNull());
  d->FieldByName("ID")->SetAsInteger(1);
  d->Post();
  d->Close();
  TIB_Cursor* check = NewDataset("select V, TS from D where ID = 1", false);
  check->Open();
  EXPECT_EQ(check->Fields()->GetColumn(0)->GetAsString(), "x");
  EXPECT_FALSE(check->Fields()->GetColumn(1)->GetIsNull());

  // A required column with a server default may stay empty for an immediate insert.
  TIB_Cursor* plain = NewDataset("select ID, R from D for update");
  plain->SetRequestLive(true);
  // R is NOT NULL and left empty here. The server fills in 'r' only when the column is missing
  // from the INSERT; an explicit null would be refused.
  plain->SetPreparedInserts(false);
  plain->Open();
  plain->Insert();
  plain->FieldByName("ID")->SetAsInteger(2);
  plain->Post();
  plain->Close();
  TIB_Cursor* r = NewDataset("select R from D where ID = 2", false);
  r->Open();
  EXPECT_EQ(r->Fields()->GetColumn(0)->GetAsString(), "r");

  // For design the defaults go into DefaultValues.
  TIB_Cursor* design = NewDataset("select ID, V, W from D");
  design->Prepare();
  design->ApplyServerDefaults(true);
  // Entries are keyed by table and column. A string default loses its quotes, while a default of
  // NULL is kept as the word.
  EXPECT_EQ(design->DefaultValues()->Values("D.V"), "x");
  EXPECT_EQ(design->DefaultValues()->Values("D.W"), "NULL");
}

}  // namespace
}  // namespace pelvar::test
