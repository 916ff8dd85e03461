// A look-up list over a table of many thousand rows in Firebird 3 (the practice schema):
// the rows it keeps of its result fill several blocks, and every key, the first and last
// of each block included, gives its own row's values; a key held twice gives its first row,
// and a list handed the rows finds the same values.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "platform/sysutils.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Qor_Lookup.h"
#include "main_form_double.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 10000;

class QorLookupRowsDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    schema_ = PracticeSchemaDb("lookup-rows.fdb").release();
  }
  static void TearDownTestSuite() {
    delete schema_;
    schema_ = nullptr;
  }
  void SetUp() override {
    fs::copy_file(schema_->Path(), dir_.File("main.fdb"));
    dm_.OpenDst(dir_.File("main.fdb"), AdministratorUser, AdministratorPassword);
    // Partner i has the code "P<i>" and the name "N<i>"; partners kRows + 1 and + 2
    // share the code of partner 2731.
    dm_.ExecDst(Format(
        "execute block as declare i integer = 1; begin "
        "while (i <= %d) do begin "
        "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (:i, 'P' || :i, 'N' || :i); "
        "i = i + 1; end "
        "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (%d, 'P2731', 'second'); "
        "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (%d, 'P2731', 'third'); "
        "end",
        {kRows, kRows + 1, kRows + 2}));
  }

  static FbTestDb* schema_;
  TempDir dir_{"pelvar-lookup-rows"};
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
};

FbTestDb* QorLookupRowsDb::schema_ = nullptr;

TEST_F(QorLookupRowsDb, EveryKeyGivesItsOwnRowAcrossTheBlocks) {
  const AnsiString sql = "select PARTNER, ID_PARTNER, PARTNER_NAZEV from PARTNER order by ID_PARTNER";
  TQorLookupList lookup(dm_.Dst());
  lookup.SetQuery("PARTNER", sql);
  // Read from the last key to the first, then the first again: no row depends on the
  // order of the look-ups.
  for (int i = kRows; i >= 1; --i) {
    const AnsiString code = "P" + std::to_string(i);
    ASSERT_TRUE(lookup.Find(code)) << i;
    ASSERT_EQ(lookup.GetValue(0).AsString(), code) << i;
    ASSERT_EQ(lookup.GetValue(1).AsInteger(), i) << i;
    ASSERT_EQ(lookup.GetValue(2).AsString(), "N" + std::to_string(i)) << i;
  }
  ASSERT_TRUE(lookup.Find("P1"));
  EXPECT_EQ(lookup.GetValue(2).AsString(), "N1");
  EXPECT_FALSE(lookup.Find("P0"));
  EXPECT_FALSE(lookup.Find("P" + std::to_string(kRows + 1)));
  // The code held three times gives its first row.
  ASSERT_TRUE(lookup.Find("P2731"));
  EXPECT_EQ(lookup.GetValue(1).AsInteger(), 2731);
  EXPECT_EQ(lookup.GetValue(2).AsString(), "N2731");

  // Another list handed the rows finds the same values without reading.
  TQorLookupList other(dm_.Dst());
  other.SetQuery("PARTNER", sql);
  other.UseRows(lookup.Rows());
  for (int i : {1, 2730, 2731, 2732, 5460, 5461, 5462, 8191, 8192, kRows}) {
    ASSERT_TRUE(other.Find("P" + std::to_string(i))) << i;
    EXPECT_EQ(other.GetValue(1).AsInteger(), i) << i;
    EXPECT_EQ(other.GetValue(2).AsString(), "N" + std::to_string(i)) << i;
  }
  EXPECT_FALSE(other.Query()->Active());
  other.Close();
  lookup.Close();
}

}  // namespace
}  // namespace pelvar::test
