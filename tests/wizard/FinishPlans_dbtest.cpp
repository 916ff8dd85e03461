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
  LayOutPlayedPractice(dir_.Path(), *practice);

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
