// Which datasets a master reaches as its details, against real Firebird 3 (embedded): a new
// master row posts the details' pending rows and a master row deleted takes their new rows
// along, for exactly the datasets whose master source is on the master at that moment, as
// links are made, dropped, moved to another master or source, and details freed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_db_fixture.h"
#include "dbclient/IB_Constants.h"
#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "platform/application.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

class DetailReachDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("detailreach.fdb",
                 "create table M (ID integer not null primary key, NAME varchar(20));\n"
                 "create table N (ID integer not null primary key, NAME varchar(20));\n"
                 "create table D (ID integer not null primary key, M_ID integer, TXT varchar(20));\n"
                 "commit;\n"
                 "insert into M values (1, 'm1');\n"
                 "insert into N values (1, 'n1');\n"
                 "commit;\n");
  }

  void SetUp() override {
    EngineDbTest::SetUp();
    m_ = NewDataset("select ID, NAME from M order by ID");
    n_ = NewDataset("select ID, NAME from N order by ID");
    m_source_ = new TIB_DataSource(&form_);
    m_source_->SetDataset(m_);
    n_source_ = new TIB_DataSource(&form_);
    n_source_->SetDataset(n_);
    m_->Open();
    n_->Open();
  }

  TIB_BDataset* NewDataset(const std::string& sql) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(CZ(sql));
    d->SetRequestLive(true);
    return d;
  }

  // A detail of D (unlinked) holding a new row of its own.
  TIB_BDataset* PendingDetail(int32_t Id) {
    TIB_BDataset* d = NewDataset("select ID, M_ID, TXT from D order by ID");
    d->Open();
    StartRow(d, Id);
    return d;
  }
  static void StartRow(TIB_BDataset* D, int32_t Id) {
    D->Insert();
    D->FieldByName("ID")->SetAsInteger(Id);
    D->FieldByName("TXT")->SetAsString("d");
  }

  // A master's new row, left again: the details' pending rows are posted on the way in.
  static void MasterRowComesAndGoes(TIB_BDataset* Master) {
    Master->Insert();
    Master->Cancel();
  }

  TIB_BDataset* m_ = nullptr;
  TIB_BDataset* n_ = nullptr;
  TIB_DataSource* m_source_ = nullptr;
  TIB_DataSource* n_source_ = nullptr;
};

// A detail is reached while, and only while, its master source stands on the master:
// linked, unlinked, linked to another master's source, through a source moved to
// another dataset, and through a second source of the same master.
TEST_F(DetailReachDb, AMasterReachesExactlyTheDetailsLinkedToItNow) {
  TIB_BDataset* detail = PendingDetail(101);
  // Not linked: neither master touches its new row.
  MasterRowComesAndGoes(m_);
  MasterRowComesAndGoes(n_);
  EXPECT_EQ(detail->State(), dstInsert);

  // Linked to M: M's new row posts it, N's does not.
  detail->Cancel();
  detail->SetMasterSource(m_source_);
  StartRow(detail, 102);
  MasterRowComesAndGoes(n_);
  EXPECT_EQ(detail->State(), dstInsert);
  MasterRowComesAndGoes(m_);
  EXPECT_EQ(detail->State(), dstBrowse);

  // Moved to N's source: only N reaches it now.
  detail->SetMasterSource(n_source_);
  StartRow(detail, 103);
  MasterRowComesAndGoes(m_);
  EXPECT_EQ(detail->State(), dstInsert);
  MasterRowComesAndGoes(n_);
  EXPECT_EQ(detail->State(), dstBrowse);

  // N's source moved to M: the detail's master is M.
  n_source_->SetDataset(m_);
  StartRow(detail, 104);
  MasterRowComesAndGoes(n_);
  EXPECT_EQ(detail->State(), dstInsert);
  MasterRowComesAndGoes(m_);
  EXPECT_EQ(detail->State(), dstBrowse);

  // The source let go of its dataset: no master reaches the detail.
  n_source_->SetDataset(nullptr);
  detail->SetMasterSource(nullptr);
  StartRow(detail, 105);
  detail->SetMasterSource(n_source_);
  ASSERT_EQ(detail->State(), dstInsert);
  MasterRowComesAndGoes(m_);
  MasterRowComesAndGoes(n_);
  EXPECT_EQ(detail->State(), dstInsert);

  // Unlinked again.
  detail->Cancel();
  detail->SetMasterSource(m_source_);
  detail->SetMasterSource(nullptr);
  StartRow(detail, 106);
  MasterRowComesAndGoes(m_);
  EXPECT_EQ(detail->State(), dstInsert);
  detail->Cancel();

  tr_->Commit();
  TIB_BDataset* check = NewDataset("select count(*) from D where ID between 101 and 106");
  check->Open();
  EXPECT_EQ(check->Fields()->GetColumn(0)->GetAsInteger(), 3);  // 102, 103, 104
}

// Two details on two sources of one master, one of them freed while linked: the other
// still hears of the master's new row and of its deleted row, and the freed one is not
// reached any more.
TEST_F(DetailReachDb, AFreedDetailIsNotReachedAndItsSiblingStillIs) {
  auto* second_source = new TIB_DataSource(&form_);
  second_source->SetDataset(m_);
  TIB_BDataset* first = PendingDetail(201);
  first->SetMasterSource(m_source_);
  TIB_BDataset* second = PendingDetail(202);
  second->SetMasterSource(second_source);
  ASSERT_EQ(first->State(), dstInsert);
  ASSERT_EQ(second->State(), dstInsert);
  delete first;
  MasterRowComesAndGoes(m_);
  EXPECT_EQ(second->State(), dstBrowse);

  // A master row being deleted takes the detail's new row along.
  m_->SetAutoPostDelete(false);
  StartRow(second, 203);
  m_->Delete();
  EXPECT_EQ(second->State(), dstBrowse);
  m_->Cancel();
  delete second;
  MasterRowComesAndGoes(m_);  // no detail left to reach
  EXPECT_EQ(m_->State(), dstBrowse);
}

}  // namespace
}  // namespace pelvar::test
