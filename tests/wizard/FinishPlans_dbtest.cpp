// Every statement finishing runs per row finds its rows through an index: the wizard
// finishes a generated practice whose two stations still hold their marked rows (so
// that their results carry the kept rows) with the journal copied, while the client
// library's statement calls are watched (tests/sync/plan_watch.h); no per-row statement
// may read NATURAL a table that the large practice fills.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "finish_fixture.h"
#include "sync/plan_watch.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

class FinishPlansDb : public WizardEnv {};

TEST_F(FinishPlansDb, NoPerRowStatementOfFinishingScansALargeTable) {
  InstallClientLibraryNameProvider();
  int marks[2] = {0, 0};
  const std::unique_ptr<TempDir> practice = MakeFinishPractice("pelvar-finish-plans", marks);
  for (const char* d : {"data", "media1", "media2", "zaloha", "MAINDATA"}) fs::create_directories(dir_.File(d));
  WriteFile(dir_.File("Meldrun.ini"), "[DATABAZE]\r\nPath=" + dir_.File("data") +
                                          "\r\nDBFileName=main.fdb\r\nBkpPath=" + dir_.File("zaloha") + "\r\n");
  WriteFile(dir_.File("media1/Stanice.zip"), "original archive of PC1");
  WriteFile(dir_.File("media2/Pelvar.gbk"), "original backup of PC2");
  fs::copy_file(practice->File("main.fdb"), dir_.File("data/main.fdb"));
  fs::copy_file(practice->File("harm.fdb"), dir_.File("MAINDATA/Main.fdb"));
  fs::copy_file(practice->File("st1.fdb"), dir_.File("MAINDATA/stanice.fdb"));
  fs::copy_file(practice->File("st2.fdb"), dir_.File("MAINDATA/pelvar.gdb"));
  WriteFile(dir_.File("MAINDATA/Stanice.fbk"), "unpacked backup of PC1");

  DialogLog dialogs;
  auto w = PlayedWizard(dir_.Path(), marks[0], marks[1]);
  ASSERT_TRUE(w->CB_KopieZurnal.Checked);
  plans::WatchScope watch;
  w->Btn_FinallyClick();
  watch.Stop();
  ASSERT_EQ(w->PageIndex(), 5) << ::testing::PrintToString(dialogs.texts);
  w.reset();

  // The run went through the per-row statements of the copy-back and the kept rows.
  EXPECT_GT(plans::ExpectNoPerRowScan(watch.Seen()), 3);
}

}  // namespace
}  // namespace pelvar::test
