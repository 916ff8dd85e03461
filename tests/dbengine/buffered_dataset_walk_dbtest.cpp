// The buffered dataset with cached updates against real Firebird 3 (embedded): a cached
// edit that is still open counts as work the transaction must apply, so that answering
// "save" to the transaction's question sends it to the server; a locate over rows read
// one at a time by key keeps working when the first such read prepares the buffer's
// statement anew; rows read by key follow a new server filter.
#include <gtest/gtest.h>

#include <string>

#include "engine_db_fixture.h"
#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_bdataset.h"
#include "platform/dialogs.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

class BufferedWalkDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("bufferedwalk.fdb",
        "create table T (ID integer not null primary key, NAME varchar(40), GRP integer);\n"
        "commit;\n"
        "insert into T values (1, 'Row 1', 1);\n"
        "insert into T values (2, 'Row 2', 2);\n"
        "insert into T values (3, 'Row 3', 1);\n"
        "insert into T values (4, 'Row 4', 2);\n"
        "commit;\n");
  }
  TIB_BDataset* NewCachedDataset() {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText("select ID, NAME from T order by ID");
    TIB_StringList links;
    links.SetText("T.ID");
    d->SetKeyLinks(&links);
    d->SetRequestLive(true);
    d->SetCachedUpdates(true);
    return d;
  }
  std::string Read(const std::string& sql) {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(conn_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText(CZ(sql));
    probe.Execute();
    std::string v = AnsiToUtf8(probe.Fields()->GetColumn(0)->GetAsString());
    probe.SetIB_Transaction(nullptr);
    return v;
  }
};

// The transaction hears of the open edit at once (not only at its post), and "Yes" to
// "Uložit změny?" applies it: a commit would only have posted it into the cache.
TEST_F(BufferedWalkDb, AnOpenCachedEditIsAppliedWhenTheTransactionIsToldToSave) {
  auto* d = NewCachedDataset();
  d->Open();
  EXPECT_EQ(tr_->CachedUpdatesPendingCount(), 0);
  d->Edit();
  EXPECT_EQ(tr_->CachedUpdatesPendingCount(), 1);
  d->FieldByName("NAME")->SetAsString("saved");

  TScriptedResponder dialogs([](const std::string& m) { ADD_FAILURE() << m; });
  dialogs.Expect(mtConfirmation, CZ("Uložit změny?"), mrYes);
  EXPECT_EQ(tr_->ConfirmClose(), 1);
  EXPECT_EQ(Read("select NAME from T where ID = 1"), "saved");
  EXPECT_FALSE(d->UpdatesPending());

  // A cancelled edit takes its count back.
  if (!d->Active()) d->Open();
  d->Edit();
  EXPECT_EQ(tr_->CachedUpdatesPendingCount(), 1);
  d->Cancel();
  EXPECT_EQ(tr_->CachedUpdatesPendingCount(), 0);
}

// Keys only, a cached edit pending and a refresh: the locate compares buffered rows by
// value, and reading the first of them by key prepares the buffer's statement again,
// which lays its row out anew; the compared columns are those of the new layout.
TEST_F(BufferedWalkDb, ALocateOverRowsReadByKeyAfterARefreshComparesTheRowsItReads) {
  auto* d = NewCachedDataset();
  d->SetFetchWholeRows(false);
  d->Open();
  ASSERT_TRUE(d->KeysOnly());
  d->SetRowNum(3);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("edited");
  d->Post();
  d->Refresh();
  EXPECT_TRUE(d->LocateRecord("NAME", Variant(CZ("Row 4")), 0, true, false));
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 4);
  EXPECT_TRUE(d->LocateRecord("ID", Variant(3), 0, true, false));
  EXPECT_EQ(AnsiToUtf8(d->FieldByName("NAME")->GetAsString()), "edited");
}

// Keys only: the rows of a new filter text, and of no filter, are read by key under the
// conditions the dataset has now, not under those it was first opened with.
TEST_F(BufferedWalkDb, RowsReadByKeyFollowANewServerFilter) {
  auto* d = NewCachedDataset();
  d->SetCachedUpdates(false);
  d->SetFetchWholeRows(false);
  d->SetFilter("GRP = 1");
  d->SetFiltered(true);
  d->Open();
  ASSERT_TRUE(d->KeysOnly());
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 1);
  d->SetFilter("GRP = 2");
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 2);
  d->Next();
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 4);
  d->SetFiltered(false);
  d->SetRowNum(3);
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 3);
  d->Last();
  EXPECT_EQ(d->BufferRowCount(), 4);
}

}  // namespace
}  // namespace pelvar::test
