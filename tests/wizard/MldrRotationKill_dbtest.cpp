// The rotation of the main database's backups stopped midway, on played practice
// databases in the in-process engine: a child process (this test program run again)
// finishes the practice and is killed by the kernel's system-call filter at the last
// rename of the rotation (or just after it), or finds one generation it may not move.
// Killed, the next start ends finishing: the backup folder then holds the harmonised
// backup as "Pelvar.cb0" (gbak restores it) and the four generations before it
// unchanged as "Pelvar.cb1" to "Pelvar.cb4"; only the oldest of the five is gone, and a
// rotation that had made its last move is told finished by what the folder holds.
// Stopped by a generation it may not move, the next run's rotation first puts the
// stranded harmonised backup in its place: every generation stays, with no hole. A
// backup folder that is away at the rotation (a medium not mounted, or renamed) leaves
// the harmonised backup in the archive under a name of its own; the first run that finds
// the folder back puts every such backup among the generations before its own, in the
// order they were made, and no generation is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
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

// Set for the child: "<practice directory>|<journal mark 1>|<journal mark 2>|<how>",
// how "kill" or "stop" (the third generation may not move up).
constexpr const char* kChildVariable = "PELVAR_ROTATION_KILL";

// The child: finishes the practice until the rotation kills it, or to its end with the
// rotation stopped. Exit 3: it was not killed (it printed its boxes); 5: the filter
// could not be set.
void RunChild(const std::string& order) {
  const size_t a = order.find('|');
  const size_t b = order.find('|', a + 1);
  const size_t c = order.find('|', b + 1);
  const std::string dir = order.substr(0, a);
  const bool stop = order.substr(c + 1) == "stop";
  InstallClientLibraryNameProvider();
  DialogLog dialogs;
  auto w = PlayedWizard(dir, std::stoi(order.substr(a + 1, b - a - 1)), std::stoi(order.substr(b + 1, c - b - 1)));
  // The rename that names the new generation: onto the newest generation's place from
  // the harmonised backup's copy in the backup folder. Stopped: "Pelvar.cb2" cannot move
  // up, as a file the user may not rename.
  const bool filtered = stop ? KillAtRename(dir + "/zaloha/Pelvar.cb3", "/Pelvar.cb2", EACCES)
                             : KillAtRename(dir + "/zaloha/Pelvar.cb0", "/Pelvar.gbk");
  if (!filtered) std::_Exit(5);
  w->Btn_FinallyClick();
  for (const std::string& t : dialogs.texts) std::fprintf(stderr, "dialog: %s\n", t.c_str());
  std::_Exit(3);
}

[[maybe_unused]] ::testing::Environment* const kRotationChild = RegisterChildRun(kChildVariable, RunChild, 4);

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

// Runs the child on the practice laid out in dir_.
CommandResult RunRotationChild(const std::string& dir, const char* how, const int marks[2]) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string order =
      dir + "|" + std::to_string(marks[0]) + "|" + std::to_string(marks[1]) + "|" + how;
  return RunCommand({"env", std::string(kChildVariable) + "=" + order, OwnEngineLockDir(dir), exe,
                     std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
}

// Killed before the last rename, or just after it (the harmonised backup already named
// "Pelvar.cb0", the run not yet on to its next step): the next start ends finishing
// with the same five generations either way, and says nothing of a failed rotation.
// Both start from the same killed finishing: it runs once, and what it left is put back
// for the second case (the backup generations as the same files: the rotation tells them
// by their inodes).
TEST_F(MldrRotationKillDb, KilledWhileTheBackupsRotateKeepsEveryGenerationButTheOldest) {
  const std::vector<std::string> state = {"zaloha", "MAINDATA", "data", "media1", "media2", "Meldrun.ini",
                                          "registry.reg"};
  const std::string killed = dir_.File("killed");
  for (const bool last_rename_made : {false, true}) {
    SCOPED_TRACE(last_rename_made ? "killed after the last rename" : "killed at the last rename");
    if (!last_rename_made) {
      LayOutPlayedPractice(dir_.Path(), *practice_);
      for (int n = 0; n <= 4; ++n) WriteFile(Backup(n), Generation(n));
      const CommandResult r = RunRotationChild(dir_.Path(), "kill", marks_);
      ASSERT_EQ(r.exit_code, 128 + SIGKILL) << "the child was not killed in the rotation:\n" << r.output;
      KeepState(dir_.Path(), killed, state, {"zaloha"});
    } else {
      PutStateBack(dir_.Path(), killed, state, {"zaloha"});
    }
    // Killed with every earlier generation moved up and the new one not yet named.
    ASSERT_TRUE(fs::exists(dir_.File("zaloha/Pelvar.gbk")));
    ASSERT_FALSE(fs::exists(Backup(0)));
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(Content(n), Generation(n - 1)) << Backup(n);
    if (last_rename_made) fs::rename(dir_.File("zaloha/Pelvar.gbk"), Backup(0));

    std::vector<std::string> said;
    {
      DialogLog dialogs;
      auto w = std::make_unique<FinishWizard>(AnsiString(dir_.Path() + "/"));
      w->Show();
      said = dialogs.texts;
    }
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0].find("Nepodařilo se zkopírovat"), std::string::npos) << said[0];
    if (!last_rename_made) {
      EXPECT_NE(said[0].find("Nyní byla sehraná záloha zařazena mezi zálohy hlavní databáze"), std::string::npos)
          << said[0];
    }
    EXPECT_FALSE(fs::exists(dir_.File("zaloha/Pelvar.gbk")));
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(Content(n), Generation(n - 1)) << Backup(n);
    ASSERT_TRUE(fs::exists(Backup(0)));
    const std::string restored = dir_.File("cb0.fdb");
    fs::remove(restored);
    const CommandResult g =
        RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword, Backup(0), restored});
    ASSERT_EQ(g.exit_code, 0) << g.output;
    EXPECT_EQ(QueryOne(restored, "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
  }
}

// A generation the user may not move stops the rotation ("Pelvar.cb2" here: "Pelvar.cb3"
// is the only place left empty, and the harmonised backup stays in the backup folder
// under its own name). The next run, finishing another practice into the same backup
// folder, first puts that backup where the stopped rotation would have: the folder then
// holds the next run's backup, the stranded one, and the three newest of the five
// generations before them, with no hole.
TEST_F(MldrRotationKillDb, ARotationStoppedMidwayIsEndedByTheNextRunWithoutAHole) {
  LayOutPlayedPractice(dir_.Path(), *practice_);
  for (int n = 0; n <= 4; ++n) WriteFile(Backup(n), Generation(n));
  const CommandResult r = RunRotationChild(dir_.Path(), "stop", marks_);
  ASSERT_EQ(r.exit_code, 3) << r.output;
  ASSERT_NE(r.output.find("Nepodařilo se zkopírovat sehranou zálohu mezi ostatní zálohy!"), std::string::npos)
      << r.output;
  const std::vector<std::string> stopped = {Content(0), Content(1), Content(2), Content(3), Content(4)};
  ASSERT_EQ(stopped, (std::vector<std::string>{Generation(0), Generation(1), Generation(2), "(none)", Generation(3)}));
  ASSERT_TRUE(fs::exists(dir_.File("zaloha/Pelvar.gbk")));
  const std::string stranded = ReadFile(dir_.File("zaloha/Pelvar.gbk"));

  // The next run: another program folder whose backups go to the same folder.
  TempDir next("pelvar-rotation-next");
  LayOutPlayedPractice(next.Path(), *practice_);
  WriteFile(next.File("Meldrun.ini"), "[DATABAZE]\r\nPath=" + next.File("data") +
                                          "\r\nDBFileName=main.fdb\r\nBkpPath=" + dir_.File("zaloha") + "\r\n");
  std::vector<std::string> said;
  {
    DialogLog dialogs;
    auto w = PlayedWizard(next.Path(), marks_[0], marks_[1]);
    w->Btn_FinallyClick();
    EXPECT_EQ(w->PageIndex(), 5);
    said = dialogs.texts;
  }
  for (const std::string& t : said) EXPECT_EQ(t.find("Nepodařilo se zkopírovat"), std::string::npos) << t;
  EXPECT_FALSE(fs::exists(dir_.File("zaloha/Pelvar.gbk")));
  EXPECT_EQ(Content(1), stranded);
  EXPECT_EQ(Content(2), Generation(0));
  EXPECT_EQ(Content(3), Generation(1));
  EXPECT_EQ(Content(4), Generation(2));
  // The newest is the next run's own harmonised backup.
  ASSERT_TRUE(fs::exists(Backup(0)));
  EXPECT_NE(Content(0), stranded);
  const std::string restored = dir_.File("cb0.fdb");
  const CommandResult g =
      RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword, Backup(0), restored});
  ASSERT_EQ(g.exit_code, 0) << g.output;
  EXPECT_EQ(QueryOne(restored, "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
}

// Two runs one after the other in one program folder: the first finds its backup folder
// renamed (a medium mounted under another name), the second has it back. The first keeps
// its harmonised backup in the archive under a name of its own, and its box says where
// and that the next run places it; the second puts that backup among the generations
// before its own (the next run's archive move does not replace it), and only the oldest
// generation goes. (Still away at the next run, two in a row, and one placed already:
// MldrFinishTest.BackupsKeptWhileTheBackupFolderIsAwayArePlacedInTheirOrder.)
TEST_F(MldrRotationKillDb, TheBackupOfARunWhoseBackupFolderWasAwayIsPlacedByTheNext) {
  LayOutPlayedPractice(dir_.Path(), *practice_);
  for (int n = 0; n <= 4; ++n) WriteFile(Backup(n), Generation(n));
  const std::string archive = dir_.File("MAINDATA/ARCHIV");
  const auto stranded = [&archive] {
    std::vector<std::string> names;
    if (fs::exists(archive))
      for (const auto& e : fs::directory_iterator(archive))
        if (e.path().filename().string().rfind("Pelvar-nezarazena-", 0) == 0) names.push_back(e.path().string());
    return names;
  };
  // One finishing of the played practice: its boxes.
  const auto run = [&] {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"harm.fdb", "MAINDATA/Main.fdb"}, {"st1.fdb", "MAINDATA/stanice.fdb"}, {"st2.fdb", "MAINDATA/pelvar.gdb"}})
      fs::copy_file(practice_->File(from), dir_.File(to), fs::copy_options::overwrite_existing);
    WriteFile(dir_.File("MAINDATA/Stanice.fbk"), "unpacked backup of PC1");
    DialogLog dialogs;
    auto w = PlayedWizard(dir_.Path(), marks_[0], marks_[1]);
    // One step after the other: the rotation is the same either way.
    w->SetFinishThreads(1);
    w->Btn_FinallyClick();
    EXPECT_EQ(w->PageIndex(), 5) << ::testing::PrintToString(dialogs.texts);
    w.reset();
    std::string box;
    for (const std::string& t : dialogs.texts)
      if (t.find("Nepodařilo se zkopírovat sehranou zálohu mezi ostatní zálohy!") != std::string::npos) box = t;
    return box;
  };
  const std::string away = dir_.File("zaloha-jinde");
  fs::rename(dir_.File("zaloha"), away);
  const std::string box = run();
  const std::vector<std::string> kept = stranded();
  ASSERT_EQ(kept.size(), 1u) << box;
  EXPECT_NE(box.find("Sehraná záloha zůstává v souboru " + kept[0] + "."), std::string::npos) << box;
  EXPECT_NE(box.find("příští sehrávání pak tuto zálohu samo zařadí mezi ostatní zálohy, před svou vlastní."),
            std::string::npos)
      << box;
  EXPECT_EQ(box.find("zkopírujte"), std::string::npos) << box;
  const std::string first = ReadFile(kept[0]);

  fs::rename(away, dir_.File("zaloha"));
  EXPECT_EQ(run(), "");
  EXPECT_EQ(stranded(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_.File("zaloha/Pelvar.gbk")));
  EXPECT_TRUE(Content(1) == first) << "the first run's backup is not the second newest generation";
  EXPECT_TRUE(Content(0) != first && Content(0) == ReadFile(archive + "/Pelvar.gbk")) << "the newest is not the second run's";
  for (int n = 2; n <= 4; ++n) EXPECT_EQ(Content(n), Generation(n - 2)) << Backup(n);
  // The first run's backup, as placed, is a harmonised backup gbak restores.
  const std::string restored = dir_.File("cb1.fdb");
  const CommandResult g =
      RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword, Backup(1), restored});
  ASSERT_EQ(g.exit_code, 0) << g.output;
  EXPECT_EQ(QueryOne(restored, "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
}

}  // namespace mldrrotationkill_dbtest
}  // namespace pelvar::test
