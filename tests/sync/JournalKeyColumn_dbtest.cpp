// The key column of a journal's table as the station database's primary keys name it
// (Firebird 3, the practice schema): asked row after row, table after table and in any
// letter case, each table gets its own column, and after the columns are read again (a
// table added since) the answers come from the new reading.
#include <gtest/gtest.h>

#include <filesystem>

#include "dbclient/ClientLibraryName.h"
#include "platform/sysutils.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "main_form_double.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

class JournalKeyColumnDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    schema_ = PracticeSchemaDb("journal-keys.fdb").release();
  }
  static void TearDownTestSuite() {
    delete schema_;
    schema_ = nullptr;
  }
  void SetUp() override {
    fs::copy_file(schema_->Path(), dir_.File("main.fdb"));
    fs::copy_file(schema_->Path(), dir_.File("st.fdb"));
    dm_.OpenDst(dir_.File("main.fdb"), AdministratorUser, AdministratorPassword);
    dm_.OpenSrc(dir_.File("st.fdb"), AdministratorUser, AdministratorPassword);
  }

  static FbTestDb* schema_;
  TempDir dir_{"pelvar-journal-keys"};
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
};

FbTestDb* JournalKeyColumnDb::schema_ = nullptr;

TEST_F(JournalKeyColumnDb, EachTableGetsItsOwnColumnBeforeAndAfterTheColumnsAreReadAgain) {
  struct Ask {
    const char* table;
    const char* column;
  };
  const Ask asks[] = {{"PACIENT", "ID_PACIENT"}, {"PACIENT", "ID_PACIENT"}, {"pacient", "ID_PACIENT"},
                      {"PARTNER", "ID_PARTNER"}, {"NENI", ""},              {"PACIENT", "ID_PACIENT"},
                      {"NENI", ""},              {"LAB_VAZBY", "ID_POLOZKA_ZADANKY"}};
  for (const Ask& a : asks) EXPECT_EQ(dm_.JournalKeyColumn(a.table), a.column) << a.table;

  // A table made since is known once the columns are read again; the earlier answers hold.
  ASSERT_TRUE(dm_.ExecSrc("create table NOVA (ID_NOVA integer not null primary key, ST char(1))"));
  dm_.CommitBoth();
  EXPECT_EQ(dm_.JournalKeyColumn("NOVA"), "") << "the columns read before it was made";
  form_.Station = 0;
  dm_.InitStationLists(1);
  dm_.ReadStationJournalKeys();
  EXPECT_EQ(dm_.JournalKeyColumn("NOVA"), "ID_NOVA");
  for (const Ask& a : asks) EXPECT_EQ(dm_.JournalKeyColumn(a.table), a.column) << a.table;
}

}  // namespace
}  // namespace pelvar::test
