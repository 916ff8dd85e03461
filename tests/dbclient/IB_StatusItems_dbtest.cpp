// The status inspector's items over a live attachment, a started transaction and an open
// buffered dataset with its data source on the embedded engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connection_calls.h"
#include "dbclient/IB_StatusItems.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "platform/dateutils.h"

namespace pelvar::test {
namespace {

// Both tests build real components on an embedded database, register them with an inspector and
// compare the text lines it produces. The order matters: components are opened and added, Refresh
// runs, and FillDetails fills an item before its Details are read. Lines are matched whole through
// this helper, so a changed label, space or number format fails the test. A summary item, made
// without a component, is then checked for totals over everything that was added.
bool Has(TStringList* list, const std::string& line) {
  for (int32_t i = 0; i < list->Count(); ++i) {
    if (list->Strings(i) == line) return true;
  }
  return false;
}

TEST(StatusItemsEmbedded, LiveConnectionAndStartedTransaction) {
  auto fb = FbTestDb::Create(FbTestDb::Mode::Embedded);
  ConnectionRig rig(fb->ConnectString());
  rig.conn->SetName("Main");
  auto* tr = new TIB_Transaction(&rig.form);
  tr->SetIsolation(tiConcurrency);
  tr->SetIB_Connection(rig.conn);
  rig.conn->Open();
  TDateTime now = EncodeDate(2008, 5, 6);
  // The clock reads now by reference, so changing the variable moves the time on. It is installed
  // before the transaction starts, which fixes the start time.
  SetNowSource([&now] { return now; });
  ASSERT_TRUE(tr->EnsureStarted());
  // 1.5 days is one day and 12 hours, and 61 seconds add a minute and a second. The inspector
  // shows this as 1+12:1:1, without leading zeros.
  now += 1.5 + 61.0 / 86400;  // a day and a half, a minute and a second later

  TInterestingInspector inspector;
  inspector.AddComponent(rig.conn);
  inspector.AddComponent(tr);
  inspector.Refresh();
  TInterestingItem* conn_item = inspector.AddItem(rig.conn);
  conn_item->FillDetails();
  TStringList* c = conn_item->Details();
  EXPECT_TRUE(Has(c, "Connected=True")) << c->Text();
  EXPECT_TRUE(Has(c, "Protocol=Local")) << c->Text();
  EXPECT_TRUE(Has(c, "Page Size=8192")) << c->Text();
  // The connection has a single transaction, so its oldest active time equals the Time Active of
  // the transaction itself.
  EXPECT_TRUE(Has(c, "Transactions=1 (Active=1)  OAT=1+12:1:1")) << c->Text();

  TInterestingItem* tr_item = inspector.AddItem(tr);
  tr_item->FillDetails();
  TStringList* t = tr_item->Details();
  EXPECT_TRUE(Has(t, "Started=True")) << t->Text();
  EXPECT_TRUE(Has(t, "Isolation=Concurrency/Snapshot")) << t->Text();
  EXPECT_TRUE(Has(t, TransactionStateText(tr->State()))) << t->Text();
  EXPECT_TRUE(Has(t, "Time Active=1+12:1:1")) << t->Text();
  EXPECT_TRUE(Has(t, "Connections=1 (Active=1)")) << t->Text();

  // The null component makes this an item for totals, not for one object.
  TInterestingItem summary(&inspector, nullptr);
  summary.AddSummary(nullptr);
  EXPECT_TRUE(Has(summary.Details(), "Connections=1 (Active=1)")) << summary.Details()->Text();
  EXPECT_TRUE(Has(summary.Details(), "Transactions=1 (Active=1)  OAT=1+12:1:1"));

  tr->Rollback();
  // The installed function refers to the local variable now, so it must be removed before the test
  // returns.
  SetNowSource({});
  rig.conn->Close();
}

// The engine's own dataset and data source, as the inspector would meet them: a dataset
// counts as a dataset (with its state and buffered rows), its data source shows it and
// its links.
TEST(StatusItemsEmbedded, OpenDatasetAndItsDataSource) {
  auto fb = FbTestDb::Create(FbTestDb::Mode::Embedded);
  // The table is committed before the inserts because Firebird makes a new table usable only after
  // the commit.
  fb->RunSql("create table T (N integer);\ncommit;\n"
             "insert into T values (1);\ninsert into T values (2);\ninsert into T values (3);\n"
             "commit;\n");
  ConnectionRig rig(fb->ConnectString());
  rig.conn->SetName("Main");
  auto* tr = new TIB_Transaction(&rig.form);
  tr->SetIB_Connection(rig.conn);
  auto* ds = new TIB_BDataset(&rig.form);
  ds->SetName("Rows");
  ds->SetIB_Connection(rig.conn);
  ds->SetIB_Transaction(tr);
  ds->SQL()->SetText("select N from T");
  auto* src = new TIB_DataSource(&rig.form);
  src->SetName("RowsSource");
  src->SetDataset(ds);
  auto* link = new TIB_DataLink(&rig.form);
  link->SetDataSource(src);
  rig.conn->Open();
  ds->Open();
  // Moving to the last row makes the dataset fetch all three rows. The buffer counts expected
  // below depend on it, so the test stops if the count differs.
  ds->Last();
  ASSERT_EQ(ds->BufferRowCount(), 3);

  TInterestingInspector inspector;
  // The list type is spelled out because pointers to different classes give no common type to
  // deduce. The data link is not added; it is seen only through its data source's count.
  for (TComponent* c : std::initializer_list<TComponent*>{rig.conn, tr, ds, src}) {
    inspector.AddComponent(c);
  }
  inspector.Refresh();
  TInterestingItem* ds_item = inspector.AddItem(ds);
  ds_item->FillDetails();
  TStringList* d = ds_item->Details();
  EXPECT_TRUE(Has(d, "Active=True")) << d->Text();
  EXPECT_TRUE(Has(d, "Buffer=3")) << d->Text();
  EXPECT_TRUE(Has(d, "State=Browse")) << d->Text();
  EXPECT_TRUE(Has(d, "DataSources=1")) << d->Text();

  TInterestingItem* conn_item = inspector.AddItem(rig.conn);
  conn_item->FillDetails();
  TStringList* c = conn_item->Details();
  // The dataset's internal cursors stand on the connection too; only the dataset is open.
  const std::string datasets = c->Values("Datasets");
  // The total before the bracket is left open, and only the active count and the largest buffer
  // are fixed.
  EXPECT_NE(datasets.find(" (Active=1)  Max_Buffer=3"), std::string::npos) << c->Text();
  // The dataset and its internal cursors must not be counted as plain statements.
  EXPECT_TRUE(Has(c, "Statements=0 (Active=0)")) << c->Text();

  TInterestingItem* src_item = inspector.AddItem(src);
  src_item->FillDetails();
  TStringList* s = src_item->Details();
  EXPECT_TRUE(Has(s, "Dataset=Rows")) << s->Text();
  EXPECT_TRUE(Has(s, "Data Links=1")) << s->Text();

  TInterestingItem summary(&inspector, nullptr);
  summary.AddSummary(nullptr);
  // Here the total is exact: the summary counts the one dataset added to the inspector, without
  // its internal cursors.
  EXPECT_TRUE(Has(summary.Details(), "Datasets=1 (Active=1)  Max_Buffer=3"))
      << summary.Details()->Text();
  EXPECT_TRUE(Has(summary.Details(), "DataSources=1 (Data Links=1)"));

  // Closed from the inside out: dataset, transaction, then connection.
  ds->Close();
  tr->Commit();
  rig.conn->Close();
}

}  // namespace
}  // namespace pelvar::test
