// Ending a transaction with real buffered datasets on the embedded engine: what each
// commit action does to a dataset of the transaction at commit and rollback, posting and
// cancelling pending edits, the retaining forms, datasets of a disconnecting connection,
// and the cached updates of a master and its detail applied by the transaction against a
// foreign key. The rows are checked through a second attachment.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "connection_calls.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "platform/application.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

class EndingDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = FbTestDb::Create(FbTestDb::Mode::Embedded, "ending.fdb").release();
    db_->RunSql(
        "create table T (ID integer not null primary key, NAME varchar(20));\n"
        "create table ORDERS (ID integer not null primary key, NAME varchar(20));\n"
        "create table ITEMS (ID integer not null primary key,\n"
        "  ORDER_ID integer not null references ORDERS (ID), TXT varchar(20));\n"
        "commit;\n"
        "set term ^;\n"
        "execute block as declare i integer = 1; begin\n"
        "  while (i <= 300) do begin insert into T values (:i, 'R' || :i); i = i + 1; end\n"
        "end^\n"
        "set term ;^\n"
        "commit;\n");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    InstallClientLibraryNameProvider();
    session_ = new TIB_Session(&form_);
    conn_ = Connect();
    tr_ = new TIB_Transaction(&form_);
    tr_->SetIB_Connection(conn_);
  }
  void TearDown() override {
    if (tr_->GetStarted()) tr_->Rollback();
    while (form_.ComponentCount() > 0) delete form_.Components(form_.ComponentCount() - 1);
    ClientLibraryNameHook = nullptr;
  }
  TIB_Connection* Connect() {
    auto* c = new TIB_Connection(&form_);
    c->SetDatabaseName(CZ(db_->ConnectString()));
    c->SetUsername(kSysdbaUser);
    c->SetPassword(kSysdbaPassword);
    c->SetCharSet("WIN1250");
    c->SetSQLDialect(3);
    c->Open();
    return c;
  }
  TIB_BDataset* NewDataset(TIB_CommitAction Action) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText("select ID, NAME from T order by ID");
    TIB_StringList links;
    links.SetText("T.ID");
    d->SetKeyLinks(&links);
    d->SetCommitAction(Action);
    d->SetRequestLive(true);
    return d;
  }
  // The value through a separate attachment and transaction (committed data only).
  std::string Outside(const std::string& sql) {
    TIB_Connection* c = Connect();
    TIB_Transaction tr(nullptr);
    tr.SetIB_Session(session_);
    tr.SetIB_Connection(c);
    TIB_DSQL probe(nullptr);
    probe.SetIB_Session(session_);
    probe.SetIB_Connection(c);
    probe.SetIB_Transaction(&tr);
    probe.SQL()->SetText(CZ(sql));
    probe.Execute();
    std::string v = probe.Active() ? std::string(AnsiToUtf8(probe.Fields()->GetColumn(0)->GetAsString()))
                                   : std::string("<none>");
    probe.SetIB_Transaction(nullptr);
    tr.Rollback();
    delete c;
    return v;
  }

  static FbTestDb* db_;
  TComponent form_{nullptr};
  TIB_Session* session_ = nullptr;
  TIB_Connection* conn_ = nullptr;
  TIB_Transaction* tr_ = nullptr;
};

FbTestDb* EndingDb::db_ = nullptr;

TEST_F(EndingDb, CommitActionsAtCommitAndRollback) {
  struct Case {
    TIB_CommitAction action;
    bool commit;
    bool active_after;  // the dataset is still open on rows after the ending
    bool all_fetched;   // and holds every row
  };
  const Case cases[] = {
      {caClose, true, false, false},      {caClose, false, false, false},
      {caFetchAll, true, true, true},     {caFetchAll, false, true, true},
      {caRefresh, true, true, false},     {caRefreshKeys, true, true, false},
      {caInvalidateCursor, true, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.action) + (k.commit ? " commit" : " rollback"));
    TIB_BDataset* d = NewDataset(k.action);
    tr_->StartTransaction();
    d->Open();
    ASSERT_TRUE(d->Active());
    EXPECT_FALSE(d->GetEofFetched());
    if (k.commit) tr_->Commit(); else tr_->Rollback();
    EXPECT_EQ(d->Active(), k.active_after);
    if (k.all_fetched) {
      EXPECT_EQ(d->BufferRowCount(), 300);
    }
    if (k.active_after) {
      d->First();
      EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 1);
    }
    delete d;
    if (tr_->GetStarted()) tr_->Rollback();
  }
}

TEST_F(EndingDb, PendingEditsArePostedByCommitAndCancelledByRollback) {
  struct Case {
    bool commit;
    bool retaining;
    const char* stored;
  };
  const Case cases[] = {
      {true, false, "X"}, {true, true, "X"}, {false, false, "R5"}, {false, true, "R5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.commit ? "commit" : "rollback") + (k.retaining ? " retaining" : ""));
    TIB_BDataset* d = NewDataset(caClose);
    tr_->StartTransaction();
    d->Open();
    d->MoveBy(4);
    ASSERT_EQ(d->FieldByName("ID")->GetAsInteger(), 5);
    d->Edit();
    d->FieldByName("NAME")->SetAsString("X");
    if (k.commit) {
      if (k.retaining) tr_->CommitRetaining(); else tr_->Commit();
    } else {
      if (k.retaining) tr_->RollbackRetaining(); else tr_->Rollback();
    }
    EXPECT_FALSE(d->GetIsEditing());
    if (tr_->GetStarted()) tr_->Commit();
    EXPECT_EQ(Outside("select NAME from T where ID = 5"), k.stored);
    delete d;
    TIB_DSQL undo(nullptr);
    undo.SetIB_Session(session_);
    undo.SetIB_Connection(conn_);
    undo.SetIB_Transaction(tr_);
    undo.SQL()->SetText("update T set NAME = 'R5' where ID = 5");
    undo.Execute();
    undo.SetIB_Transaction(nullptr);
    tr_->Commit();
  }
}

TEST_F(EndingDb, DisconnectClosesDatasetsWhateverTheirCommitAction) {
  TIB_BDataset* d = NewDataset(caFetchAll);
  d->Open();
  ASSERT_TRUE(d->Active());
  conn_->Close();
  EXPECT_FALSE(d->Active());
  EXPECT_FALSE(tr_->GetStarted());
}


// New master rows and their new detail rows, cached in two linked datasets, are applied
// by the transaction in the order the foreign key allows: the master's new rows first,
// also a row still being inserted.
TEST_F(EndingDb, AppliedCachedUpdatesSendANewMasterBeforeItsDetails) {
  auto cached = [&](const char* sql, const char* key) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(sql);
    TIB_StringList links;
    links.SetText(key);
    d->SetKeyLinks(&links);
    d->SetRequestLive(true);
    d->SetCachedUpdates(true);
    return d;
  };
  TIB_BDataset* orders = cached("select ID, NAME from ORDERS order by ID", "ORDERS.ID");
  auto* source = new TIB_DataSource(&form_);
  source->SetDataset(orders);
  TIB_BDataset* items = cached("select ID, ORDER_ID, TXT from ITEMS order by ID", "ITEMS.ID");
  TIB_StringList master_links;
  master_links.SetText("ITEMS.ORDER_ID=ORDERS.ID");
  items->SetMasterLinks(&master_links);
  items->SetMasterSource(source);
  orders->Open();
  items->Open();
  for (int32_t order : {7, 8}) {
    orders->Append();
    orders->FieldByName("ID")->SetAsInteger(order);
    orders->FieldByName("NAME")->SetAsString("order " + std::to_string(order));
    orders->Post();
    for (int32_t item : {1, 2}) {
      items->Append();
      items->FieldByName("ID")->SetAsInteger(order * 10 + item);
      items->FieldByName("TXT")->SetAsString("item");
      items->Post();
    }
  }
  ASSERT_EQ(items->NodeList()->InsertedCount(), 4);
  tr_->ApplyUpdates({});
  EXPECT_FALSE(orders->GetUpdatesPending());
  EXPECT_FALSE(items->GetUpdatesPending());
  EXPECT_EQ(Outside("select count(*) from ORDERS where ID in (7, 8)"), "2");
  EXPECT_EQ(Outside("select list(ID || ':' || ORDER_ID) from (select ID, ORDER_ID from ITEMS order by ID)"),
            "71:7,72:7,81:8,82:8");
  // A lone new order still being inserted goes first too (its apply posts it).
  orders->Open();
  items->Open();
  orders->Append();
  orders->FieldByName("ID")->SetAsInteger(9);
  items->Append();
  items->FieldByName("ID")->SetAsInteger(91);
  items->Post();
  ASSERT_EQ(orders->State(), dstInsert);
  tr_->ApplyUpdates({});
  EXPECT_EQ(Outside("select ORDER_ID from ITEMS where ID = 91"), "9");
  // The rows go again: this test leaves the suite's database as it found it.
  TIB_DSQL cleanup(nullptr);
  cleanup.SetIB_Connection(conn_);
  cleanup.SetIB_Transaction(tr_);
  cleanup.SQL()->SetText("execute block as begin delete from ITEMS; delete from ORDERS; end");
  cleanup.Execute();
  cleanup.SetIB_Transaction(nullptr);
  tr_->Commit();
  EXPECT_EQ(Outside("select count(*) from ORDERS"), "0");
}

}  // namespace
}  // namespace pelvar::test
