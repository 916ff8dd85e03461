// Data sources and the key and master data links against real Firebird 3 (embedded):
// what a detail does with its cached rows when its master's row goes, circles of master
// links, and whether a source lets a control start a change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbclient/IB_Utils.h"
#include "dbclient/IB_Constants.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_keymasterlinks.h"
#include "platform/application.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

class KeyMasterLinksDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("keymasterlinks.fdb",
        "create table M (ID integer not null primary key, NAME varchar(20));\n"
        "create table D (ID integer not null primary key, M_ID integer not null, TXT varchar(20));\n"
        "create table C (ID integer not null primary key, NAME varchar(20), UP computed by (upper(NAME)),\n"
        "  NOTE varchar(10) default 'dflt');\n"
        "commit;\n"
        "insert into M values (1, 'm1');\n"
        "insert into M values (2, 'm2');\n"
        "insert into D values (11, 1, 'a');\n"
        "insert into D values (12, 1, 'b');\n"
        "insert into D values (21, 2, 'c');\n"
        "commit;\n");
  }

  void SetUp() override {
    EngineDbTest::SetUp();
    master_ = NewDataset("select ID, NAME from M order by ID");
    source_ = new TIB_DataSource(&form_);
    source_->SetDataset(master_);
    detail_ = NewDataset("select ID, M_ID, TXT from D order by ID");
    TIB_StringList links;
    links.SetText("D.M_ID=M.ID");
    detail_->SetMasterLinks(&links);
    detail_->SetMasterSource(source_);
  }

  TIB_BDataset* NewDataset(const std::string& sql) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(CZ(sql));
    d->SetRequestLive(true);
    return d;
  }

  std::string Read(const std::string& sql) {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(conn_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText(CZ(sql));
    probe.Execute();
    std::string v = probe.Active() ? std::string(AnsiToUtf8(probe.Fields()->GetColumn(0)->GetAsString()))
                                   : std::string("<none>");
    probe.SetIB_Transaction(nullptr);
    return v;
  }

  static std::string ErrorOf(const std::function<void()>& Action) {
    try {
      Action();
    } catch (const Exception& e) {
      return AnsiToUtf8(e.Message());
    }
    return "<no error>";
  }

  TIB_BDataset* master_ = nullptr;
  TIB_BDataset* detail_ = nullptr;
  TIB_DataSource* source_ = nullptr;
};


// A master row that exists only in the master's cache goes when its cached insert is
// reverted: the detail rows cached for it must go with it, or they would be sent later
// under a master that never reaches the server.
TEST_F(KeyMasterLinksDb, RevertingACachedMasterInsertRevertsTheDetailsCachedRowsForIt) {
  master_->SetCachedUpdates(true);
  detail_->SetCachedUpdates(true);
  master_->Open();
  detail_->Open();
  // A change of master 1's own detail rows stays.
  detail_->First();
  detail_->Edit();
  detail_->FieldByName("TXT")->SetAsString("kept");
  detail_->Post();

  master_->Append();
  master_->FieldByName("ID")->SetAsInteger(30);
  master_->FieldByName("NAME")->SetAsString("m30");
  master_->Post();
  detail_->Append();
  EXPECT_EQ(detail_->FieldByName("M_ID")->GetAsInteger(), 30);
  detail_->FieldByName("ID")->SetAsInteger(301);
  detail_->Post();
  detail_->Append();
  detail_->FieldByName("ID")->SetAsInteger(302);
  detail_->Post();
  ASSERT_EQ(detail_->NodeList()->InsertedCount(), 2);

  master_->RevertRecord();
  EXPECT_FALSE(master_->UpdatesPending());
  EXPECT_EQ(detail_->NodeList()->InsertedCount(), 0);
  EXPECT_EQ(detail_->NodeList()->ModifiedCount(), 1);
  detail_->ApplyUpdates();
  EXPECT_EQ(Read("select count(*) from D where M_ID = 30"), "0");
  EXPECT_EQ(Read("select TXT from D where ID = 11"), "kept");
}

// A detail row needs its master's row: while the master shows no row, or its row is
// being deleted, the detail refuses a new row instead of starting one whose link column
// has no master value to take.
TEST_F(KeyMasterLinksDb, ADetailTakesNewRowsOnlyWhileItsMasterHoldsARow) {
  master_->SQL()->SetText("select ID, NAME from M where ID > 100 order by ID");
  master_->Open();
  detail_->Open();
  EXPECT_FALSE(detail_->GetCanInsert());
  EXPECT_EQ(ErrorOf([&] { detail_->Insert(); }), "Nemohu vložit nový řádek");
  EXPECT_EQ(ErrorOf([&] { detail_->Append(); }), "Nemohu vložit nový řádek");
  EXPECT_EQ(detail_->State(), dstBrowse);

  master_->Close();
  master_->SQL()->SetText("select ID, NAME from M order by ID");
  master_->SetAutoPostDelete(false);
  master_->Open();
  EXPECT_TRUE(detail_->GetCanInsert());
  master_->Delete();
  ASSERT_EQ(master_->State(), dstDelete);
  EXPECT_FALSE(detail_->GetCanInsert());
  master_->Cancel();
  detail_->Insert();
  EXPECT_EQ(detail_->FieldByName("M_ID")->GetAsInteger(), 1);
  detail_->Cancel();
}

// A source may not be given a dataset whose master chain leads back to the source itself.
TEST_F(KeyMasterLinksDb, ASourceRefusesADatasetThatWouldBeItsOwnMaster) {
  const std::string circular = AnsiToUtf8(IB_Message(TIB_Msg::CircularReference));
  auto* of_master = new TIB_DataSource(&form_);
  master_->SetMasterSource(of_master);  // a source without a dataset yet
  struct Case {
    const char* what;
    TIB_Dataset* dataset;
  } cases[] = {
      {"the master itself", master_},
      {"its detail", detail_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error = "<no error>";
    try {
      of_master->SetDataset(c.dataset);
    } catch (const Exception& e) {
      error = AnsiToUtf8(e.Message());
    }
    EXPECT_EQ(error, circular);
    EXPECT_EQ(of_master->Dataset(), nullptr);
  }
  // A dataset outside the chain is taken.
  TIB_BDataset* other = NewDataset("select ID from M");
  of_master->SetDataset(other);
  EXPECT_EQ(of_master->Dataset(), other);
  master_->Open();
  detail_->Open();
  EXPECT_TRUE(detail_->Active());
}

// What a control asks before it starts a change: prepared, the dataset's rights, and then
// AutoEdit for a row, AutoInsert without one; a change under way may go on.
TEST_F(KeyMasterLinksDb, ASourceCanModifyAsTheDatasetAndItsAutoSettingsAllow) {
  TIB_BDataset* empty = NewDataset("select ID, NAME from M where ID < 0");
  TIB_BDataset* read_only = NewDataset("select ID, NAME from M");
  read_only->SetReadOnly(true);
  TIB_BDataset* prevents_all = NewDataset("select ID, NAME from M");
  prevents_all->SetPreventEditing(true);
  prevents_all->SetPreventInserting(true);
  prevents_all->SetPreventDeleting(true);
  auto* src = new TIB_DataSource(&form_);
  EXPECT_FALSE(src->GetCanModify()) << "without a dataset";
  src->SetDataset(master_);
  EXPECT_FALSE(src->GetCanModify()) << "not prepared";

  struct Case {
    const char* what;
    TIB_BDataset* dataset;
    bool auto_edit, auto_insert, edit_first, expected;
  } cases[] = {
      {"a row, AutoEdit", master_, true, false, false, true},
      {"a row, no AutoEdit", master_, false, true, false, false},
      {"editing, no AutoEdit", master_, false, false, true, true},
      {"no row, AutoInsert", empty, false, true, false, true},
      {"no row, no AutoInsert", empty, true, false, false, false},
      {"read-only", read_only, true, true, false, false},
      {"every change prevented", prevents_all, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.dataset->Open();
    if (c.edit_first) c.dataset->Edit();
    src->SetDataset(c.dataset);
    src->AutoEdit = c.auto_edit;
    src->AutoInsert = c.auto_insert;
    EXPECT_EQ(src->GetCanModify(), c.expected);
    if (c.edit_first) c.dataset->Cancel();
    src->SetDataset(nullptr);
  }
}

// After a post the buffer shows the row as the server has it where the server makes
// values itself: a computed column after an edit or insert, a column default after an
// insert through the generated statement that leaves the column out.
TEST_F(KeyMasterLinksDb, APostedRowShowsTheValuesTheServerMade) {
  TIB_BDataset* c = NewDataset("select ID, NAME, UP, NOTE from C order by ID");
  TIB_StringList key;
  key.SetText("C.ID");
  c->SetKeyLinks(&key);
  c->SetPreparedInserts(false);  // the INSERT names only the columns given a value
  c->Open();
  c->Insert();
  c->FieldByName("ID")->SetAsInteger(1);
  c->FieldByName("NAME")->SetAsString("alik");
  c->Post();
  EXPECT_EQ(AnsiToUtf8(c->FieldByName("UP")->GetAsString()), "ALIK");
  EXPECT_EQ(AnsiToUtf8(c->FieldByName("NOTE")->GetAsString()), "dflt");
  c->Edit();
  c->FieldByName("NAME")->SetAsString("rex");
  c->Post();
  EXPECT_EQ(AnsiToUtf8(c->FieldByName("UP")->GetAsString()), "REX");
  // The buffered row, read again from the buffer, holds the same.
  c->First();
  EXPECT_EQ(AnsiToUtf8(c->FieldByName("UP")->GetAsString()), "REX");
  EXPECT_EQ(AnsiToUtf8(c->FieldByName("NOTE")->GetAsString()), "dflt");
}

// A row whose deletion waits in the cache (shown because deleted rows are not hidden)
// cannot be edited: the edit would be sent for a row that is about to go.
TEST_F(KeyMasterLinksDb, ARowWithACachedDeletionCannotBeEdited) {
  master_->SetCachedUpdates(true);
  master_->Open();
  master_->NodeList()->SetHideDeleted(false);
  master_->Delete();
  master_->First();
  ASSERT_EQ(master_->GetUpdateStatus(), 3);
  EXPECT_FALSE(master_->GetCanEdit());
  EXPECT_EQ(ErrorOf([&] { master_->Edit(); }), AnsiToUtf8(IB_Message(TIB_Msg::CannotEditRow)));
  EXPECT_EQ(master_->State(), dstBrowse);
  master_->Next();
  EXPECT_TRUE(master_->GetCanEdit());
  master_->ApplyUpdates();
  EXPECT_EQ(Read("select count(*) from M where ID = 1"), "0");
}

// A master row that waits in the master's cache is still a new row: when its link value
// changes while it is edited, the detail's new row and the detail rows cached for it take
// the new value, so that they reach the server under the master they were made for.
TEST_F(KeyMasterLinksDb, AMasterOnACachedNewRowHandsAChangedLinkValueToTheDetail) {
  for (const bool cached_detail : {false, true}) {
    SCOPED_TRACE(cached_detail ? "the detail's cached row" : "the detail's new row");
    const int32_t id = cached_detail ? 50 : 40;
    master_->SetCachedUpdates(true);
    detail_->SetCachedUpdates(cached_detail);
    master_->Open();
    detail_->Open();
    master_->Append();
    master_->FieldByName("ID")->SetAsInteger(id);
    master_->FieldByName("NAME")->SetAsString("new");
    master_->Post();
    ASSERT_NE(master_->RowNodeFlags() & nfInserted, 0);
    detail_->Append();
    detail_->FieldByName("ID")->SetAsInteger(id * 10 + 1);
    ASSERT_EQ(detail_->FieldByName("M_ID")->GetAsInteger(), id);
    if (cached_detail) detail_->Post();

    master_->Edit();
    master_->FieldByName("ID")->SetAsInteger(id + 1);
    if (!cached_detail) {
      EXPECT_EQ(detail_->GetState(), dstInsert);
      EXPECT_EQ(detail_->FieldByName("M_ID")->GetAsInteger(), id + 1);
    }
    master_->Post();
    if (cached_detail) {
      master_->ApplyUpdates();
      detail_->ApplyUpdates();
    } else if (detail_->GetIsEditing()) {
      detail_->Post();
    }
    EXPECT_EQ(Read("select M_ID from D where ID = " + std::to_string(id * 10 + 1)), std::to_string(id + 1));
    master_->Close();
    detail_->Close();
  }
}

// While a detail collects search criteria, each move of its master re-announces the
// detail's row to its controls, so that they show the criteria for the master's row.
TEST_F(KeyMasterLinksDb, ASearchingDetailHearsOfEachMoveOfItsMaster) {
  auto* detail_source = new TIB_DataSource(&form_);
  detail_source->SetDataset(detail_);
  int changes = 0;
  detail_source->OnDataChange = [&](TIB_StatementLink*, TIB_Statement*, TIB_Column*) { ++changes; };
  master_->Open();
  detail_->BeginSearch();
  ASSERT_EQ(detail_->GetState(), dstSearch);
  changes = 0;
  master_->Next();
  EXPECT_EQ(master_->FieldByName("ID")->GetAsInteger(), 2);
  EXPECT_EQ(detail_->GetState(), dstSearch);
  EXPECT_GE(changes, 1);
}

// A dataset that takes over another dataset's SQL takes its master links too; one that
// serves an adapter (it has an owner for events) leaves master and key sources and master
// links to the adapter, and keeps the rest of the definition.
TEST_F(KeyMasterLinksDb, ADatasetServingAnAdapterTakesOverSQLWithoutMasterAndKeySources) {
  TComponent adapter(nullptr);
  auto* other = NewDataset("select ID, NAME from M");
  auto* other_source = new TIB_DataSource(&form_);
  other_source->SetDataset(other);
  TIB_StringList keys;
  keys.SetText("D.ID");
  detail_->SetKeyLinks(&keys);
  for (const bool serves_adapter : {false, true}) {
    SCOPED_TRACE(serves_adapter ? "serving an adapter" : "plain");
    auto* d = NewDataset("select ID from M");
    if (serves_adapter) d->SetOwnerForEvents(&adapter);
    d->SetMasterSource(source_);
    d->SetKeySource(other_source);
    d->SQL()->Assign(detail_->SQL());
    EXPECT_EQ(d->SQL()->Text(), detail_->SQL()->Text());
    EXPECT_EQ(d->KeyLinks()->Text(), detail_->KeyLinks()->Text());
    EXPECT_EQ(d->MasterLinks()->Count(), serves_adapter ? 0 : 1);
    EXPECT_EQ(d->MasterSource(), serves_adapter ? nullptr : source_);
    EXPECT_EQ(d->KeySource(), serves_adapter ? nullptr : other_source);
    d->SetMasterSource(nullptr);
    d->SetKeySource(nullptr);
  }
  // Prepared and opened, it reads its rows without a master.
  auto* d = NewDataset("select ID from M");
  d->SetOwnerForEvents(&adapter);
  d->SetMasterSource(source_);
  d->SQL()->Assign(detail_->SQL());
  master_->Open();
  d->Open();
  d->Last();
  EXPECT_EQ(std::to_string(d->RowNum()), Read("select count(*) from D")) << "every row of D";
}

}  // namespace
}  // namespace pelvar::test
