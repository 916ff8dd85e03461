// Finishing killed with SIGKILL while it rotates the main database's backups, on played
// practice databases in the in-process engine: a child process (this test program run
// again) finishes the practice and is killed by the kernel's system-call filter at the
// last rename of the rotation, when every earlier generation has moved up one place and
// the new harmonised backup is not yet named "Pelvar.cb0". The next start ends
// finishing: the backup folder then holds the harmonised backup as "Pelvar.cb0" (gbak
// restores it) and the four generations before it unchanged as "Pelvar.cb1" to
// "Pelvar.cb4"; only the oldest of the five is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "support/practice.h"
#include "finish_fixture.h"
#include "rename_kill.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace mldrrotationkill_dbtest {

namespace fs = std::filesystem;

// Set for the child: "<practice directory>|<journal mark 1>|<journal mark 2>".
constexpr const char* kChildVariable = "PELVAR_ROTATION_KILL";

// The child: finishes the practice until the rotation kills it. Exit 3: it was not
// killed; 5: the filter could not be set.
void RunChild(const std::string& order) {
  const size_t a = order.find('|');
  const size_t b = order.find('|', a + 1);
  const std::string dir = order.substr(0, a);
  InstallClientLibraryNameProvider();
  DialogLog dialogs;
  auto w = PlayedWizard(dir, std::stoi(order.substr(a + 1, b - a - 1)), std::stoi(order.substr(b + 1)));
  // The rename that names the new generation: onto the newest generation's place from
  // the harmonised backup's copy in the backup folder.
  if (!KillAtRename(dir + "/zaloha/Pelvar.cb0", "/Pelvar.gbk")) std::_Exit(5);
  w->Btn_FinallyClick();
  for (const std::string& t : dialogs.texts) std::fprintf(stderr, "dialog: %s\n", t.c_str());
  std::_Exit(3);
}

class RotationChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* order = std::getenv(kChildVariable)) {
      try {
        RunChild(order);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
      }
      std::_Exit(4);
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kRotationChild =
    ::testing::AddGlobalTestEnvironment(new RotationChildEnvironment);

class MldrRotationKillDb : public WizardEnv {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    practice_ = MakeFinishPractice("pelvar-rotationkill", marks_).release();
  }
  static void TearDownTestSuite() {
    delete practice_;
    practice_ = nullptr;
  }
  std::string Backup(int n) const { return dir_.File("zaloha/Pelvar.cb" + std::to_string(n)); }
  std::string Content(int n) const { return fs::exists(Backup(n)) ? ReadFile(Backup(n)) : "(none)"; }
  static std::string Generation(int n) { return "backup generation " + std::to_string(n); }

  static TempDir* practice_;
  static int marks_[2];
};

TempDir* MldrRotationKillDb::practice_ = nullptr;
int MldrRotationKillDb::marks_[2] = {0, 0};

TEST_F(MldrRotationKillDb, KilledWhileTheBackupsRotateKeepsEveryGenerationButTheOldest) {
  LayOutPlayedPractice(dir_.Path(), *practice_);
  for (int n = 0; n <= 4; ++n) WriteFile(Backup(n), Generation(n));

  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string order = dir_.Path() + "|" + std::to_string(marks_[0]) + "|" + std::to_string(marks_[1]);
  const CommandResult r =
      RunCommand({"env", std::string(kChildVariable) + "=" + order, OwnEngineLockDir(dir_.Path()), exe,
                  std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << "the child was not killed in the rotation:\n" << r.output;
  // Killed with every earlier generation moved up and the new one not yet named.
  ASSERT_TRUE(fs::exists(dir_.File("zaloha/Pelvar.gbk")));
  ASSERT_FALSE(fs::exists(Backup(0)));
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(Content(n), Generation(n - 1)) << Backup(n);

  std::vector<std::string> said;
  {
    DialogLog dialogs;
    auto w = std::make_unique<FinishWizard>(AnsiString(dir_.Path() + "/"));
    w->Show();
    said = dialogs.texts;
  }
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
  EXPECT_NE(said[0].find("Nyní byla sehraná záloha zařazena mezi zálohy hlavní databáze"), std::string::npos)
      << said[0];
  EXPECT_FALSE(fs::exists(dir_.File("zaloha/Pelvar.gbk")));
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Content(n), Generation(n - 1)) << Backup(n);
  ASSERT_TRUE(fs::exists(Backup(0)));
  const std::string restored = dir_.File("cb0.fdb");
  const CommandResult g =
      RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword, Backup(0), restored});
  ASSERT_EQ(g.exit_code, 0) << g.output;
  EXPECT_EQ(QueryOne(restored, "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
}

}  // namespace mldrrotationkill_dbtest
}  // namespace pelvar::test
