// The journal remap of a station's delivery names a journal row's table as the database
// compares the name (trailing blanks do not count, leading ones and case do): a row
// written "PACIENT  " is remapped, or loses a key main may give to another record, like
// a row written "PACIENT". Against practice databases of tools/practice in the embedded
// engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "platform/sysutils.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "main_form_double.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

class JournalRemapTableNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    source_dir_ = new TempDir("pelvar-jrnames");
    // The practice of the data module's other service tests: generated once for both.
    const CommandResult r = GeneratePractice(
        {"--seed", "svc", "--size", "small", "--main", source_dir_->File("main.fdb"), "--station",
         source_dir_->File("st.fdb"), "--station", source_dir_->File("old.fdb"), "--station-version",
         "200824", "--station-version", "200701"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete source_dir_;
    source_dir_ = nullptr;
  }
  void SetUp() override {
    fs::copy_file(source_dir_->File("main.fdb"), dir_.File("main.fdb"));
    fs::copy_file(source_dir_->File("st.fdb"), dir_.File("st.fdb"));
    dm_.OpenDst(dir_.File("main.fdb"), AdministratorUser, AdministratorPassword);
    dm_.OpenSrc(dir_.File("st.fdb"), AdministratorUser, AdministratorPassword);
  }
  // The key journal row id holds in the working database; -1 for none.
  int32_t KeyOf(int32_t id) {
    const Variant v = dm_.SelectDst(Format("select ID_ZAZNAM from ZURNAL where ID_ZURNAL = %d", {id}));
    return v.IsNull() ? -1 : v.AsInteger();
  }

  static TempDir* source_dir_;
  TempDir dir_{"pelvar-jrnames"};
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
};

TempDir* JournalRemapTableNames::source_dir_ = nullptr;

TEST_F(JournalRemapTableNames, RowsAreNamedAsTheDatabaseComparesTheirTable) {
  // A patient the station added: its key in main may be another patient's.
  const int32_t added = dm_.SelectSrc("select min(ID_PACIENT) from PACIENT").AsInteger();
  ASSERT_TRUE(dm_.ExecSrc(Format("update PACIENT set ST = 'I' where ID_PACIENT = %d", {added})));
  ASSERT_TRUE(dm_.ExecSrc("delete from ZURNAL"));
  ASSERT_TRUE(dm_.ExecSrc(Format("insert into ZURNAL (ID_ZURNAL, TABULKA, ID_ZAZNAM) values (1, 'PACIENT  ', %d)",
                                 {added})));
  const int32_t remapped = added + 100000;  // a key the play-in mapped to 777777
  struct Row {
    int32_t id;
    const char* table;
    int32_t key;
    int32_t want;  // -1: no key
  };
  const Row rows[] = {
      {1, "PACIENT", remapped, 777777},   {2, "PACIENT  ", remapped, 777777}, {3, " PACIENT", remapped, remapped},
      {4, "pacient", remapped, remapped}, {5, "PACIENT", added, -1},          {6, "PACIENT  ", added, -1},
      {7, "PARTNER  ", remapped, remapped},
  };
  ASSERT_TRUE(dm_.ExecDst("delete from ZURNAL"));
  for (const Row& r : rows) {
    ASSERT_TRUE(dm_.ExecDst(Format("insert into ZURNAL (ID_ZURNAL, TABULKA, ID_ZAZNAM) values (%d, %s, %d)",
                                   {r.id, QuotedStr(r.table), r.key})));
  }
  // What the database itself takes for the table PACIENT.
  ASSERT_EQ(dm_.SelectDst("select count(*) from ZURNAL where TABULKA = 'PACIENT'").AsInteger(), 4);

  form_.Station = 0;
  dm_.InitStationLists(1);
  dm_.ReadStationJournalKeys();
  dm_.AddIdMapping("PACIENT", IntToStr(remapped), "777777");
  dm_.RemapJournal();
  for (const Row& r : rows) EXPECT_EQ(KeyOf(r.id), r.want) << "journal row " << r.id << " '" << r.table << "'";
}

}  // namespace
}  // namespace pelvar::test
