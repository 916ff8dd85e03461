// The pieces of finishing that need no database: the journal options the Finish button
// reads, the station database names, the step display, the rename with retries against a
// target that cannot be removed, the backup rotation (none, five and a gap of earlier
// generations, a missing backup directory) and the move to the archive directory (the
// default and a configured one; a file that cannot be copied stays where it is), and
// what the next start says of a finishing that ended midway when no main database tells
// whether it was replaced.
#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/application.h"
#include "platform/accesslists.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/dialogs.h"
#include "platform/oslayer.h"
#include "support/process.h"
#include "sync/DmMeld.h"
#include "platform/sharedfiles.h"
#include "wizard/RunLock.h"
#include "wizard/WorkDirSharing.h"
#include "wizard_double.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

class FinishStationsWizard : public TestWizard {
 public:
  using TestWizard::TestWizard;
  using TFrmMldrMain::AddPreparedStation;
};

class MldrFinishTest : public WizardEnv {
 protected:
  void SetUp() override {
    WizardEnv::SetUp();
    fs::create_directories(dir_.File("zaloha"));
    fs::create_directories(dir_.File("MAINDATA"));
    Ini("");
  }
  void TearDown() override {
    SetTickCountSource({});
    if (!other_disk_.empty()) fs::remove_all(other_disk_);
    WizardEnv::TearDown();
  }
  // A folder on another file system than the working directory's (a memory disk), where
  // the archive's files are copied, not renamed; empty when there is none.
  std::string OtherDisk() {
    if (!other_disk_.empty()) return other_disk_;
    struct stat shm {}, work {};
    std::string folder = "/dev/shm/pelvar-archive-XXXXXX";
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.Path().c_str(), &work) != 0 || shm.st_dev == work.st_dev ||
        ::mkdtemp(folder.data()) == nullptr)
      return std::string();
    ::chmod(folder.c_str(), 0777);
    return other_disk_ = folder;
  }
  std::string other_disk_;
  void Ini(const std::string& extra) {
    WriteFile(dir_.File("Meldrun.ini"),
              "[DATABAZE]\r\nBkpPath=" + dir_.File("zaloha") + "\r\nBkpFileName=Pelvar.gbk\r\n" + extra);
  }
  std::unique_ptr<FinishStationsWizard> Make() {
    auto w = std::make_unique<FinishStationsWizard>(AnsiString(dir_.Path() + "/"));
    w->MakeDataModule();
    w->Show();
    return w;
  }
  std::string Work(const std::string& name) const { return dir_.File("MAINDATA/" + name); }
  std::unique_ptr<TScriptedResponder> dialogs_ =
      std::make_unique<TScriptedResponder>([](const std::string& m) { ADD_FAILURE() << m; });
};

TEST_F(MldrFinishTest, FinishReadsTheJournalOptions) {
  struct Case {
    bool copy, recent;
    const char* days;
    int32_t expected;
  } cases[] = {{true, true, " 45", 45}, {true, true, "x", 30}, {true, false, "45", 999}, {false, false, "", 999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    auto w = Make();
    w->SetPageIndex(4);
    w->CB_KopieZurnal.Checked = c.copy;
    w->CB_VerifyZaloha.Checked = c.recent;
    w->ME_DnyZurnal.Text = c.days;
    bool copy = !c.copy;
    int32_t days = -1;
    w->finish = [&] {
      copy = w->CopyJournal();
      days = w->JournalDays();
      return false;
    };
    w->Btn_FinallyClick();
    EXPECT_EQ(copy, c.copy);
    EXPECT_EQ(days, c.expected);
    EXPECT_FALSE(w->Btn_Finally.Enabled);
    EXPECT_EQ(w->PageIndex(), 4);
  }
}

TEST_F(MldrFinishTest, JournalCopyEnablesItsOptions) {
  auto w = Make();
  EXPECT_TRUE(w->ME_DnyZurnal.Enabled);
  EXPECT_EQ(w->ME_DnyZurnal.Text, "30");
  w->ClickCheckBox(w->CB_KopieZurnal);
  EXPECT_FALSE(w->CB_VerifyZaloha.Enabled);
  EXPECT_FALSE(w->ME_DnyZurnal.Enabled);
  w->ClickCheckBox(w->CB_KopieZurnal);
  EXPECT_TRUE(w->CB_VerifyZaloha.Enabled);
  EXPECT_TRUE(w->ME_DnyZurnal.Enabled);
}

TEST_F(MldrFinishTest, StationTablesAndRestoredNames) {
  auto w = Make();
  EXPECT_EQ(TFrmMldrMain::StationTableName(1), "RADA");
  EXPECT_EQ(TFrmMldrMain::StationTableName(9), "ZURNAL");
  EXPECT_EQ(TFrmMldrMain::StationTableName(13), "RADA_OJ");
  EXPECT_EQ(TFrmMldrMain::StationTableName(14), "");
  const std::pair<const char*, const char*> names[] = {
      {"/media/C/Data/STANICE.FBK", "stanice.fdb"},
      {"/m/x.gbk.bak", "x.gdb.bak"},
      {"/m/a.fbk.gbk", "a.fbk.gdb"},
      {"/m/zaloha.bak", "zaloha.bak.fdb"},
  };
  for (const auto& [file, restored] : names) w->AddPreparedStation(file, file, "PC");
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(w->RestoredStationName(i), names[i].second);
}

TEST_F(MldrFinishTest, StepDisplay) {
  auto w = Make();
  w->FinishProgress(3, 13, CZ("Kopie původní tabulky : RADA do sehrané databáze."));
  EXPECT_EQ(w->L_Dokonceni, CZ("Kopie původní tabulky : RADA do sehrané databáze. (3 z 13)"));
  EXPECT_EQ(w->ProgressBarDokonceni.Max, 13);
  EXPECT_EQ(w->ProgressBarDokonceni.Position, 3);
}

// The target is a directory with a file in it: deleting it fails for the whole time,
// and the one rename left fails as well; a plain target is replaced.
TEST_F(MldrFinishTest, RenameWithRetriesGivesUpOnATargetThatStays) {
  auto w = Make();
  uint32_t ticks = 0;
  int calls = 0;
  SetTickCountSource([&] {
    ++calls;
    return ticks += 1000;
  });
  WriteFile(dir_.File("a.zip"), "a");
  fs::create_directories(dir_.File("a.old"));
  WriteFile(dir_.File("a.old/x"), "x");
  EXPECT_FALSE(w->RenameWithRetries(dir_.File("a.zip"), dir_.File("a.old"), 10));
  EXPECT_EQ(ReadFile(dir_.File("a.zip")), "a");
  EXPECT_LT(calls, 40);
  fs::remove_all(dir_.File("a.old"));
  WriteFile(dir_.File("a.old"), "older");
  EXPECT_TRUE(w->RenameWithRetries(dir_.File("a.zip"), dir_.File("a.old"), 10));
  EXPECT_FALSE(fs::exists(dir_.File("a.zip")));
  EXPECT_EQ(ReadFile(dir_.File("a.old")), "a");
}

TEST_F(MldrFinishTest, RotationKeepsFiveGenerations) {
  struct Case {
    const char* what;
    std::vector<int> earlier;
    std::vector<std::pair<int, std::string>> after;
  } cases[] = {
      {"none", {}, {{0, "new"}}},
      {"five", {0, 1, 2, 3, 4}, {{0, "new"}, {1, "g0"}, {2, "g1"}, {3, "g2"}, {4, "g3"}}},
      // A missing generation is not filled by deleting the one above it.
      {"gap", {0, 2}, {{0, "new"}, {1, "g0"}, {3, "g2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.File("zaloha"));
    fs::create_directories(dir_.File("zaloha"));
    for (int g : c.earlier) WriteFile(dir_.File("zaloha/Pelvar.cb" + std::to_string(g)), "g" + std::to_string(g));
    WriteFile(Work("Pelvar.gbk"), "new");
    auto w = Make();
    w->RotateBackups();
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_.File("zaloha")))
      files[e.path().filename().string()] = ReadFile(e.path().string());
    std::map<std::string, std::string> expected;
    for (const auto& [g, content] : c.after) expected["Pelvar.cb" + std::to_string(g)] = content;
    EXPECT_EQ(files, expected);
    EXPECT_EQ(ReadFile(Work("Pelvar.gbk")), "new");
  }
}

TEST_F(MldrFinishTest, RotationIntoAMissingDirectoryOnlyInforms) {
  Ini("");
  fs::remove_all(dir_.File("zaloha"));
  WriteFile(Work("Pelvar.gbk"), "new");
  auto w = Make();
  // The directory, the reason and where the backup stays for the next run.
  dialogs_->Expect(mtInformation,
                   CZ("Nepodařilo se zkopírovat sehranou zálohu mezi ostatní zálohy!\rAdresář záloh: " +
                      dir_.File("zaloha") +
                      "\rSoubor nebo jeho adresář neexistuje, případně médium není připojeno. (" +
                      dir_.File("zaloha/Pelvar.gbk") +
                      ": No such file or directory)\r\rHlavní databáze obsahuje sehraná data. Sehraná záloha "
                      "zůstává v souboru " +
                      Work("ARCHIV/Pelvar-nezarazena-" + AnsiToUtf8(FormatDateTime("yyyy-mm-dd", Now())) + ".gbk") +
                      ". Zkontrolujte, že adresář záloh existuje a lze do něj zapisovat (hodnota BkpPath v sekci "
                      "[DATABAZE] souboru Meldrun.ini); příští sehrávání pak tuto zálohu samo zařadí mezi ostatní "
                      "zálohy, před svou vlastní. Soubor ponechte na jeho místě a do adresáře záloh jej "
                      "nekopírujte."),
                   mrOk);
  w->RotateBackups();
  EXPECT_EQ(dialogs_->Pending(), 0u);
  EXPECT_FALSE(fs::exists(Work("Pelvar.gbk")));
}

// Runs one after another whose backup folder is away at the rotation (removed, as a
// medium not mounted, or renamed) and back at a later run, or still away: each run's
// harmonised backup that did not get there waits in the archive under a name of its
// own, which no later run's move to the archive replaces; the first run that finds the
// folder puts them among the generations before its own, in the order they were made;
// one that is among the generations already (a run ended after it put it there, or an
// administrator copied it) only leaves the archive. No generation but the oldest is lost.
TEST_F(MldrFinishTest, BackupsKeptWhileTheBackupFolderIsAwayArePlacedInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> runs;  // the backup folder at each run: "there", "missing", "renamed", "file"
    const char* placed_already;     // an archived backup that is this generation's copy
    std::vector<std::string> generations;
    size_t waiting;
    const char* left_in_archive = nullptr;  // a file of that name in the archive before the first run
    // A backup a user outside the practice put in an archive open to all (an earlier
    // version's): nobody's, never placed.
    bool outsiders = false;
  } cases[] = {
      {"missing, then back", {"missing", "there"}, nullptr, {"r2", "r1", "g0", "g1", "g2"}, 0},
      {"renamed, then back", {"renamed", "there"}, nullptr, {"r2", "r1", "g0", "g1", "g2"}, 0},
      {"two runs away in a row, then back",
       {"missing", "renamed", "there"},
       nullptr,
       {"r3", "r2", "r1", "g0", "g1"},
       0},
      {"still away at the next run", {"missing", "missing"}, nullptr, {"g0", "g1", "g2", "g3", "g4"}, 2},
      {"a plain file in its place two runs, then back",
       {"file", "file", "there"},
       nullptr,
       {"r3", "r2", "r1", "g0", "g1"},
       0},
      {"one among the generations already", {"there"}, "g1", {"r1", "g0", "g1", "g2", "g3"}, 0},
      {"a copy into an archive on another disk ended midway",
       {"there"},
       nullptr,
       {"r1", "g0", "g1", "g2", "g3"},
       1,
       "Pelvar-nezarazena-2020-01-01.gbk.PART"},
      {"an outsider's backup in an archive open to all", {"there"}, nullptr, {"r1", "g0", "g1", "g2", "g3"}, 1,
       nullptr, true},
  };
  const std::string archive = Work("ARCHIV");
  const auto waiting = [&archive] {
    std::vector<std::string> names;
    if (fs::exists(archive))
      for (const auto& e : fs::directory_iterator(archive))
        if (e.path().filename().string().rfind("Pelvar-nezarazena-", 0) == 0) names.push_back(e.path().string());
    return names;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* d : {"zaloha", "MAINDATA", "zaloha-jinde", "odpojeno"}) fs::remove_all(dir_.File(d));
    fs::create_directories(dir_.File("zaloha"));
    fs::create_directories(Work(""));
    for (int n = 0; n <= 4; ++n) WriteFile(dir_.File("zaloha/Pelvar.cb" + std::to_string(n)), "g" + std::to_string(n));
    if (c.placed_already) {
      fs::create_directories(archive);
      WriteFile(archive + "/Pelvar-nezarazena-2020-01-01.gbk", c.placed_already);
    }
    if (c.left_in_archive) {
      fs::create_directories(archive);
      WriteFile(archive + "/" + c.left_in_archive, "a part");
    }
    if (c.outsiders) {
      if (::geteuid() != 0) continue;  // files of another user are made by root
      // The practice's group (4342) on the working directory; the outsider (4345) is in none.
      ASSERT_EQ(::chown(Work("").c_str(), static_cast<uid_t>(-1), 4342), 0);
      fs::create_directories(archive);
      ASSERT_EQ(::chmod(archive.c_str(), 01777), 0);
      const std::string planted = archive + "/Pelvar-nezarazena-2019-01-01.gbk";
      WriteFile(planted, "outsider's");
      ASSERT_EQ(::chown(planted.c_str(), 4345, 4345), 0);
    }
    for (size_t r = 0; r < c.runs.size(); ++r) {
      const std::string& folder = c.runs[r];
      // The folder as the run finds it.
      if (fs::is_regular_file(dir_.File("zaloha"))) fs::remove(dir_.File("zaloha"));
      for (const char* away : {"zaloha-jinde", "odpojeno"})
        if (fs::exists(dir_.File(away))) fs::rename(dir_.File(away), dir_.File("zaloha"));
      if (folder != "there") fs::rename(dir_.File("zaloha"), dir_.File(folder == "renamed" ? "zaloha-jinde" : "odpojeno"));
      WriteFile(Work("Pelvar.gbk"), "r" + std::to_string(r + 1));
      std::vector<std::string> said;
      TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
        said.push_back(AnsiToUtf8(q.Text));
        return int(mrOk);
      });
      {
        auto w = Make();
        // (A file in the folder's place when the run starts refuses the start: here it
        // comes while the run works.)
        if (folder == "file") WriteFile(dir_.File("zaloha"), "not a folder");
        w->MoveToArchive();
      }
      SetDialogResponder(previous);
      if (folder == "there") {
        EXPECT_EQ(said, std::vector<std::string>{}) << r;
        continue;
      }
      ASSERT_EQ(said.size(), 1u) << r;
      EXPECT_NE(said[0].find("Sehraná záloha zůstává v souboru " + archive + "/Pelvar-nezarazena-"), std::string::npos)
          << said[0];
      EXPECT_EQ(said[0].find("zkopírujte"), std::string::npos) << said[0];
      EXPECT_EQ(said[0].find("Na zařazení čekají také") != std::string::npos, r > 0) << said[0];
      // The cause as it is: a file where the folder should be is no missing folder.
      if (folder == "file") {
        EXPECT_NE(said[0].find("Na místě adresáře " + dir_.File("zaloha") + " je soubor, který není adresářem"),
                  std::string::npos)
            << said[0];
        EXPECT_EQ(said[0].find("neexistuje, případně"), std::string::npos) << said[0];
      }
    }
    if (fs::is_regular_file(dir_.File("zaloha"))) fs::remove(dir_.File("zaloha"));
    for (const char* away : {"zaloha-jinde", "odpojeno"})
      if (fs::exists(dir_.File(away))) fs::rename(dir_.File(away), dir_.File("zaloha"));
    std::vector<std::string> generations;
    for (int n = 0; n <= 4; ++n) {
      const std::string g = dir_.File("zaloha/Pelvar.cb" + std::to_string(n));
      generations.push_back(fs::exists(g) ? ReadFile(g) : "(none)");
    }
    EXPECT_EQ(generations, c.generations);
    EXPECT_EQ(waiting().size(), c.waiting);
    EXPECT_FALSE(fs::exists(dir_.File("zaloha/Pelvar.gbk")));
    EXPECT_FALSE(fs::exists(dir_.File("zaloha/Pelvar.gbk.part")));
  }
}

// The archive is a link in the place of the folder while the backup folder is away: one
// of root's (an administrator's archive on another disk) keeps the backup where it points
// and the next run places it; another user's (who may write the working directory) gets
// nothing, nor does an archive named as a folder below it, and what waits where it points
// is not taken as a backup kept by this program.
TEST_F(MldrFinishTest, ABackupKeptWhileTheBackupFolderIsAwayNeverGoesThroughAnotherUsersArchiveLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
  struct Case {
    const char* what;
    uid_t owner;
    bool kept_there;
    std::vector<std::string> generations;
    const char* below = "";  // the archive named as a folder below the link
  } cases[] = {
      {"root's link", 0, true, {"r2", "r1", "g0", "g1", "g2"}},
      {"another user's link", 4345, false, {"r2", "g0", "g1", "g2", "g3"}},
      {"another user's link on the way", 4345, false, {"r2", "g0", "g1", "g2", "g3"}, "/sub"},
  };
  const std::string archive = Work("ARCHIV"), elsewhere = dir_.File("jinde");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ini(*c.below != 0 ? "[ARCHIV]\r\nArchDir=" + archive + c.below + "\r\n" : "");
    for (const char* d : {"zaloha", "MAINDATA", "jinde", "odpojeno"}) fs::remove_all(dir_.File(d));
    fs::create_directories(dir_.File("zaloha"));
    fs::create_directories(Work(""));
    fs::create_directories(elsewhere + c.below);
    for (int n = 0; n <= 4; ++n) WriteFile(dir_.File("zaloha/Pelvar.cb" + std::to_string(n)), "g" + std::to_string(n));
    // Not one of this program's: the other user's own file where the link points.
    if (!c.kept_there) WriteFile(elsewhere + c.below + "/Pelvar-nezarazena-2020-01-01.gbk", "planted");
    for (const char* folder : {"missing", "there"}) {
      if (fs::exists(dir_.File("odpojeno"))) fs::rename(dir_.File("odpojeno"), dir_.File("zaloha"));
      if (std::string(folder) == "missing") fs::rename(dir_.File("zaloha"), dir_.File("odpojeno"));
      // An earlier run's backup not placed stays in the working directory: this run's replaces it.
      WriteFile(Work("Pelvar.gbk"), std::string(folder) == "missing" ? "r1" : "r2");
      std::vector<std::string> said;
      TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
        said.push_back(AnsiToUtf8(q.Text));
        return int(mrOk);
      });
      {
        // (Another user's link in the archive's place when the run starts refuses the
        // start: here it comes while the run works.)
        if (fs::is_symlink(archive)) fs::remove(archive);
        auto w = Make();
        if (fs::is_directory(fs::symlink_status(archive))) fs::remove_all(archive);
        fs::create_directory_symlink(elsewhere, archive);
        ASSERT_EQ(::lchown(archive.c_str(), c.owner, c.owner), 0);
        w->MoveToArchive();
      }
      SetDialogResponder(previous);
      if (std::string(folder) == "missing") {
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said[0].find("Sehraná záloha zůstává v souboru " + archive + "/Pelvar-nezarazena-") !=
                      std::string::npos,
                  c.kept_there)
            << said[0];
        // Otherwise the advice names the file where it stays.
        if (!c.kept_there)
          EXPECT_NE(said[0].find("zkopírujte do něj sehranou zálohu " + Work("Pelvar.gbk")), std::string::npos)
              << said[0];
      }
    }
    std::vector<std::string> generations;
    for (int n = 0; n <= 4; ++n) generations.push_back(ReadFile(dir_.File("zaloha/Pelvar.cb" + std::to_string(n))));
    EXPECT_EQ(generations, c.generations);
    std::vector<std::string> there;
    for (const auto& e : fs::directory_iterator(elsewhere + c.below)) there.push_back(e.path().filename().string());
    EXPECT_EQ(there, c.kept_there ? std::vector<std::string>{"Pelvar.gbk"}
                                  : std::vector<std::string>{"Pelvar-nezarazena-2020-01-01.gbk"});
    fs::remove(archive);
  }
}

// Without "ArchDir", and with a blank one (which would otherwise name the root of the
// file system), the archive is ARCHIV in the working directory.
TEST_F(MldrFinishTest, WorkFilesMoveToTheArchive) {
  const struct {
    std::string ini;
    std::string archive;
  } cases[] = {{"", Work("ARCHIV")},
               {"[ARCHIV]\r\nArchDir=  \r\n", Work("ARCHIV")},
               {"[ARCHIV]\r\nArchDir=" + dir_.File("jinde/Archiv") + "\r\n", dir_.File("jinde/Archiv")},
               {"[ARCHIV]\r\nArchDir=" + OtherDisk() + "/Archiv\r\n", OtherDisk() + "/Archiv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    if (c.archive == "/Archiv") continue;  // no other disk here
    const std::string& archive = c.archive;
    Ini(c.ini);
    WriteFile(Work("Pelvar.gbk"), "backup");
    WriteFile(Work("Main.fdb"), "db");
    fs::create_directories(Work("sub"));
    auto w = Make();
    w->MoveToArchive();
    EXPECT_EQ(ReadFile(archive + "/Pelvar.gbk"), "backup");
    EXPECT_EQ(ReadFile(archive + "/Main.fdb"), "db");
    EXPECT_FALSE(fs::exists(Work("Pelvar.gbk")));
    EXPECT_FALSE(fs::exists(Work("Main.fdb")));
    EXPECT_TRUE(fs::is_directory(Work("sub")));
    EXPECT_EQ(ReadFile(dir_.File("zaloha/Pelvar.cb0")), "backup");
    EXPECT_FALSE(w->DataModule()->ProgressWindow()->Visible());
  }
}

// The program's own archive and a station backup unpacked into the working directory are
// opened to the server however the settings spell their folder; a folder that only looks
// like the archive (another case) is not the program's and is left as it is.
TEST_F(MldrFinishTest, TheWorkingDirectoryAndItsArchiveAreKnownUnderEverySpelling) {
  const passwd* server = ::getpwnam("firebird");
  if (server == nullptr || ::geteuid() != 0) GTEST_SKIP() << "needs the server's user and root";
  const uid_t server_uid = server->pw_uid;
  fs::create_directory_symlink(dir_.Path(), dir_.File("program-link"));
  const std::string m = dir_.File("MAINDATA");
  const struct {
    std::string arch_dir;  // as typed in the settings
    bool shared;         // the archive
    bool backup_shared;  // ARCHIV/../stanice.fbk, the working directory's own
  } cases[] = {
      {m + "/ARCHIV", true, true},
      {m + "/ARCHIV/", true, true},
      {m + "//ARCHIV", true, true},
      {m + "/./ARCHIV", true, true},
      {m + "/../MAINDATA/ARCHIV", true, true},
      {dir_.File("program-link/MAINDATA/ARCHIV"), true, true},
      {m + "/archiv", false, true},
      {dir_.File("maindata/ARCHIV"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arch_dir);
    Ini("[WORKSTATION]\r\nMyProtocol=TCP/IP\r\n[ARCHIV]\r\nArchDir=" + c.arch_dir + "\r\n");
    for (const char* name : {"ARCHIV", "archiv"}) {
      fs::remove_all(Work(name));
      fs::create_directories(Work(name));
      ::chmod(Work(name).c_str(), 0700);
    }
    // The station's backup the run unpacked under a strict umask, named by its medium's folder.
    WriteFile(Work("stanice.fbk"), "backup");
    ::chmod(Work("stanice.fbk").c_str(), 0600);
    auto w = Make();
    w->ShareWorkDirWithServer(AnsiString(c.arch_dir + "/../stanice.fbk"));
    EXPECT_EQ(FolderSharedWith(Work("ARCHIV"), server_uid), c.shared);
    EXPECT_FALSE(FolderSharedWith(Work("archiv"), server_uid));
    struct stat st {};
    ASSERT_EQ(::stat(Work("stanice.fbk").c_str(), &st), 0);
    // The backup of a folder that is the working directory under another name is the
    // server's to read.
    EXPECT_EQ((st.st_mode & S_IRGRP) != 0, c.backup_shared) << std::oct << st.st_mode;
  }
  // An archive configured elsewhere (this user's folder) is not the program's own because
  // another user put a link to it under ARCHIV in the working directory; root's link is
  // the administrator's word that it is.
  const std::string own = dir_.File("own-archive");
  fs::create_directories(own);
  ::chmod(own.c_str(), 0700);
  Ini("[WORKSTATION]\r\nMyProtocol=TCP/IP\r\n[ARCHIV]\r\nArchDir=" + own + "\r\n");
  for (const uid_t owner : {uid_t{65534}, uid_t{0}}) {
    SCOPED_TRACE(owner == 0 ? "root's link" : "another user's link");
    fs::remove_all(Work("ARCHIV"));
    fs::create_directory_symlink(own, Work("ARCHIV"));
    ASSERT_EQ(::lchown(Work("ARCHIV").c_str(), owner, owner), 0);
    auto w = Make();
    w->ShareWorkDirWithServer(AnsiString());
    EXPECT_EQ(FolderSharedWith(own, server_uid), owner == 0);
    fs::remove(Work("ARCHIV"));
  }
}

// Another user's link in the archive's place is never gone through, however the archive
// folder is spelled: as the link, through it, or through it and back. Root's link is.
TEST_F(MldrFinishTest, AnotherUsersLinkOnTheArchivesWayIsRefusedUnderEverySpelling) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string elsewhere = dir_.File("elsewhere");
  const struct {
    std::string arch_dir;  // below the working directory, where ARCHIV is the link
    std::string lands;     // where the files land through the link (below "elsewhere")
  } spellings[] = {{"ARCHIV", ""},       {"ARCHIV/", ""},         {"ARCHIV/.", ""},   {"ARCHIV/./", ""},
                   {"ARCHIV/sub", "/sub"}, {"ARCHIV//sub", "/sub"}, {"ARCHIV/./sub", "/sub"},
                   {"ARCHIV/sub/..", ""},  {"ARCHIV/sub/../sub", "/sub"}};
  for (const uid_t owner : {uid_t{65534}, uid_t{0}}) {
    for (const auto& c : spellings) {
      SCOPED_TRACE(c.arch_dir + (owner == 0 ? " (root's link)" : " (another user's link)"));
      fs::remove_all(elsewhere);
      fs::create_directories(elsewhere + "/sub");
      fs::remove_all(Work("ARCHIV"));
      Ini("[ARCHIV]\r\nArchDir=" + Work(c.arch_dir) + "\r\n");
      WriteFile(Work("Main.fdb"), "db");
      std::vector<std::string> said;
      const TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
        said.push_back(AnsiToUtf8(q.Text));
        return int(mrOk);
      });
      {
        auto w = Make();
        // (At the start it would refuse the run: here it comes while the run works.)
        fs::create_directory_symlink(elsewhere, Work("ARCHIV"));
        ASSERT_EQ(::lchown(Work("ARCHIV").c_str(), owner, owner), 0);
        w->MoveToArchive();
      }
      SetDialogResponder(previous);
      const bool moved = owner == 0;
      EXPECT_EQ(fs::exists(elsewhere + c.lands + "/Main.fdb"), moved);
      EXPECT_EQ(fs::exists(Work("Main.fdb")), !moved);
      std::string boxes;
      for (const std::string& text : said) boxes += text + "\n";
      EXPECT_EQ(boxes.find("je symbolický odkaz, který nevytvořil") != std::string::npos, !moved) << boxes;
      fs::remove(Work("ARCHIV"));
      fs::remove(Work("Main.fdb"));
    }
  }
}

// The archive folder checked and made, then (while the files move, as the window serves
// its events) renamed aside by another user who may write the working directory and a
// link of theirs put under its name: every file lands in the folder that was checked,
// none where the link points.
TEST_F(MldrFinishTest, AnArchiveSwappedForALinkWhileFilesMoveTakesNothingThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string elsewhere = dir_.File("elsewhere");
  // The archive in the working directory (the files renamed) and on another disk (copied).
  for (const std::string& base : {Work(""), OtherDisk() + "/"}) {
    if (base == "/") continue;  // no other disk here
    const auto at = [&base](const std::string& name) { return base + name; };
    for (const std::string arch_dir : {"ARCHIV", "ARCHIV/", "ARCHIV/sub"}) {
      SCOPED_TRACE(base + arch_dir);
      const std::string lands = arch_dir == "ARCHIV/sub" ? "/sub" : "";
      fs::remove_all(elsewhere);
      fs::create_directories(elsewhere + "/sub");
      ::chmod(elsewhere.c_str(), 0777);
      ::chmod((elsewhere + "/sub").c_str(), 0777);
      fs::remove_all(at("ARCHIV"));
      fs::remove_all(at("ARCHIV.aside"));
      Ini("[ARCHIV]\r\nArchDir=" + at(arch_dir) + "\r\n");
      WriteFile(Work("Main.fdb"), "db");
      WriteFile(Work("Pelvar.gbk"), "backup");
      std::vector<std::string> said;
      const TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
        said.push_back(AnsiToUtf8(q.Text));
        return int(mrOk);
      });
      {
        auto w = Make();
        bool swapped = false;
        TTimer timer;
        timer.SetInterval(1);
        timer.SetOnTimer([&](TObject*) {
          // Once the run has made the archive folder.
          if (swapped || !fs::is_directory(fs::symlink_status(at("ARCHIV" + lands)))) return;
          swapped = true;
          fs::rename(at("ARCHIV"), at("ARCHIV.aside"));
          fs::create_directory_symlink(elsewhere, at("ARCHIV"));
          ::lchown(at("ARCHIV").c_str(), 65534, 65534);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w->MoveToArchive();
        timer.SetEnabled(false);
        EXPECT_TRUE(swapped);
      }
      SetDialogResponder(previous);
      for (const char* name : {"Main.fdb", "Pelvar.gbk"}) {
        EXPECT_FALSE(fs::exists(elsewhere + lands + "/" + name)) << name;
        EXPECT_TRUE(fs::exists(at("ARCHIV.aside" + lands + "/" + name))) << name;
        EXPECT_FALSE(fs::exists(Work(name))) << name;
      }
      EXPECT_EQ(said, std::vector<std::string>{});
      fs::remove(at("ARCHIV"));
    }
  }
}

// Whatever stands under a file's name in the archive, in the working directory's own
// archive (the files renamed) and in one on another disk (copied): the file arrives whole
// as a new file of the archive, the only name of it, and leaves the working directory;
// nothing is written into or through what stood there (another name of some other file,
// a link to a file outside), and a second name of the work file itself that somebody put
// in the archive is no reason to leave the work file behind. A link another user put in
// the working directory is neither read nor followed: renamed as it is, or left, named
// in the box.
TEST_F(MldrFinishTest, EveryFileArrivesInTheArchiveAsANewFileWhateverStoodUnderItsName) {
  enum class Stood { Nothing, AnotherFilesSecondName, LinkToAFileOutside, TheWorkFilesSecondName };
  const struct {
    const char* name;
    Stood stood;
  } rows[] = {{"Main.fdb", Stood::Nothing},
              {"Pelvar.gbk", Stood::AnotherFilesSecondName},
              {"Kontrola.fdb", Stood::LinkToAFileOutside},
              {"Sehrana.fdb", Stood::TheWorkFilesSecondName}};
  for (const std::string& archive : {Work("ARCHIV"), OtherDisk() + "/Archiv"}) {
    if (archive == "/Archiv") continue;  // no other disk here
    SCOPED_TRACE(archive);
    const std::string outside = fs::path(archive).parent_path().string() + "/outside";
    fs::remove_all(archive);
    fs::remove_all(outside);
    fs::create_directories(archive);
    fs::create_directories(outside);
    Ini("[ARCHIV]\r\nArchDir=" + archive + "\r\n");
    for (const auto& row : rows) {
      WriteFile(Work(row.name), std::string("work ") + row.name);
      const std::string there = archive + "/" + row.name;
      const std::string kept = outside + "/" + row.name;
      if (row.stood == Stood::AnotherFilesSecondName) {
        WriteFile(kept, "kept");
        fs::create_hard_link(kept, there);
      } else if (row.stood == Stood::LinkToAFileOutside) {
        WriteFile(kept, "kept");
        fs::create_symlink(kept, there);
      } else if (row.stood == Stood::TheWorkFilesSecondName) {
        if (archive == Work("ARCHIV")) fs::create_hard_link(Work(row.name), there);  // one disk only
      }
    }
    // Another user's link in the working directory to a file of this user's outside.
    WriteFile(outside + "/private", "private");
    fs::create_symlink(outside + "/private", Work("Link.fdb"));
    ASSERT_EQ(::lchown(Work("Link.fdb").c_str(), 65534, 65534), 0);
    std::vector<std::string> said;
    const TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
      said.push_back(AnsiToUtf8(q.Text));
      return int(mrOk);
    });
    Make()->MoveToArchive();
    SetDialogResponder(previous);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string there = archive + "/" + row.name;
      struct stat st {};
      ASSERT_EQ(::lstat(there.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(ReadFile(there), std::string("work ") + row.name);
      EXPECT_FALSE(fs::exists(fs::symlink_status(Work(row.name))));
      if (row.stood == Stood::AnotherFilesSecondName || row.stood == Stood::LinkToAFileOutside)
        EXPECT_EQ(ReadFile(outside + "/" + row.name), "kept");
    }
    EXPECT_EQ(ReadFile(outside + "/private"), "private");
    // Renamed, the link is moved as it is (nothing read through it); copied, it stays.
    const bool renamed = archive == Work("ARCHIV");
    EXPECT_EQ(fs::is_symlink(Work("Link.fdb")), !renamed);
    EXPECT_EQ(fs::is_symlink(archive + "/Link.fdb"), renamed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(archive + "/Link.fdb")) && !fs::is_symlink(archive + "/Link.fdb"));
    ASSERT_EQ(said.size(), renamed ? 0u : 1u);
    if (!renamed) EXPECT_NE(said[0].find("Link.fdb"), std::string::npos) << said[0];
    for (const auto& e : fs::directory_iterator(archive))
      EXPECT_NE(e.path().filename().string().rfind(".pelvar-", 0), 0u) << e.path() << " is left";
    fs::remove(Work("Link.fdb"));
    fs::remove(archive + "/Link.fdb");
  }
}

// A run killed while it copies a file into the archive on another disk leaves the copy's
// part file (a name nobody foresees) there; the next start removes it, and only it: a
// part file a live copy holds, a link or a second name under such a name, and names
// the copy does not give stay. The work file, never removed before its copy was whole,
// then arrives whole.
TEST_F(MldrFinishTest, ACopyIntoTheArchiveKilledMidwayLeavesNoPartFileAfterTheNextStart) {
  if (OtherDisk().empty()) GTEST_SKIP() << "no other disk here";
  const std::string archive = OtherDisk() + "/Archiv";
  fs::create_directories(archive);
  Ini("[ARCHIV]\r\nArchDir=" + archive + "\r\n");
  const std::string contents(1 << 20, 'm');
  WriteFile(Work("Main.fdb"), contents);
  const auto parts = [&archive] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(archive))
      if (e.path().filename().string().rfind(".pelvar-kopie-", 0) == 0) found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  {
    auto w = Make();
    // Killed by the system midway through the copy: the file may grow to 64 KiB only.
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit no_core{0, 0}, size{64 << 10, 64 << 10};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::setrlimit(RLIMIT_FSIZE, &size);
      SetDialogResponder([](const TDialogRequest&) { return int(mrOk); });
      w->MoveToArchive();
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  }
  ASSERT_EQ(parts().size(), 1u);
  const std::string left = parts()[0];
  EXPECT_EQ(ReadFile(Work("Main.fdb")), contents);
  fs::create_directories(dir_.File("elsewhere"));
  WriteFile(dir_.File("elsewhere/kept"), "kept");
  enum class Part { Left, Held, File, Link, SecondName };
  const struct {
    std::string name;
    bool removed;
    Part kind;
  } rows[] = {
      {left, true, Part::Left},
      {archive + "/.pelvar-kopie-livecopy0001", false, Part::Held},
      {archive + "/.pelvar-kopie-abc", false, Part::File},
      {archive + "/.pelvar-kopie-ABCDEFGHIJKL", false, Part::File},
      {archive + "/.pelvar-kopie-abcdefghijklm", false, Part::File},
      {archive + "/.pelvar-kopie-linktooutsid", false, Part::Link},
      {archive + "/.pelvar-kopie-secondname01", false, Part::SecondName},
  };
  int held = -1;
  for (const auto& row : rows) {
    switch (row.kind) {
      case Part::Left: break;
      case Part::Held:
        held = ::open(row.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        break;
      case Part::File: WriteFile(row.name, "x"); break;
      case Part::Link: fs::create_symlink(dir_.File("elsewhere/kept"), row.name); break;
      case Part::SecondName:
        WriteFile(archive + "/kept", "kept");
        fs::create_hard_link(archive + "/kept", row.name);
        break;
    }
  }
  std::vector<std::string> said;
  const TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
    said.push_back(AnsiToUtf8(q.Text));
    return int(mrOk);
  });
  {
    auto w = Make();
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(fs::exists(fs::symlink_status(row.name)), !row.removed);
    }
    EXPECT_EQ(ReadFile(dir_.File("elsewhere/kept")), "kept");
    EXPECT_EQ(ReadFile(archive + "/kept"), "kept");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(left), std::string::npos) << said[0];
    w->MoveToArchive();
  }
  SetDialogResponder(previous);
  ::close(held);
  EXPECT_EQ(ReadFile(archive + "/Main.fdb"), contents);
  EXPECT_FALSE(fs::exists(Work("Main.fdb")));
}

// A start after a killed run removes the files the leftover record lists only where each is
// a file the wizard makes, under the name the wizard gives it: the system tells names apart
// by case, so another user's file under the same name in other letters is no leftover. Any
// user of the practice may write the record: the restore's work names beside the main
// database are "<db>.restoring" and "<db>.restoring<number>" exactly, a step's folder is
// one only as this user's real folder of exactly the name a step gets (a file, a link or
// a longer name under it is nobody's step), and a zip folder is "Zip", "Zip<number>" or
// "Zip<number>_<number>", nothing else that starts so; in the backup folder the part of a
// backup copied in is "<backup>.part" exactly.
TEST_F(MldrFinishTest, OnlyTheWizardsOwnNamesAreLeftoversNotTheSameInOtherLetters) {
  fs::create_directories(dir_.File("data"));
  fs::create_directories(dir_.File("elsewhere"));
  WriteFile(dir_.File("elsewhere/kept.txt"), "kept");
  Ini("Path=" + dir_.File("data") + "\r\nDBFileName=Main.fdb\r\n");
  enum class Kind { File, Folder, OthersFolder, LinkToAFolder };
  const struct {
    std::string file;
    bool removed;
    Kind kind = Kind::File;
  } rows[] = {
      {dir_.File("Identifikace.txt"), true},           {dir_.File("identifikace.txt"), false},
      {dir_.File("IDENTIFIKACE.TXT"), false},          {Work("Zip2/Identifikace.txt"), true},
      {Work("Zip2/identifikace.txt"), false},          {Work("Zip2/Pelvar.cb0"), true},
      {Work("Zip2/pelvar.CB0"), false},                {dir_.File("data/Main.fdb.restoring"), true},
      {dir_.File("data/main.fdb.restoring"), false},   {dir_.File("data/MAIN.FDB.restoring1"), false},
      {dir_.File("data/Main.fdb.restoring1"), true},   {dir_.File("data/Main.fdb.restoring12"), true},
      {dir_.File("data/Main.fdb.restoringX"), false},  {dir_.File("data/Main.fdb.restoring.kopie"), false},
      {dir_.File("data/Main.fdb.restoring01"), false}, {dir_.File("data/Main.fdb.restoring-1"), false},
      {dir_.File("data/Main.fdb.restoring 1"), false}, {dir_.File("data/Main.fdb.restoring1x"), false},
      {dir_.File("data/.pelvar-krok-a1B2c3"), true, Kind::Folder},
      {dir_.File("data/.pelvar-krok-d4E5f6"), false},
      {dir_.File("data/.pelvar-krok-g7H8i9x"), false, Kind::Folder},
      {dir_.File("data/.pelvar-krok-j1K2"), false, Kind::Folder},
      {dir_.File("data/.pelvar-krok-"), false},
      {dir_.File("data/.pelvar-krok-m3N4o5"), false, Kind::OthersFolder},
      {dir_.File("data/.pelvar-krok-p6Q7r8"), false, Kind::LinkToAFolder},
      {dir_.File("zaloha/.pelvar-krok-s9T1u2"), false},
      {dir_.File("zaloha/.pelvar-krok-v3W4x5"), true, Kind::Folder},
      {dir_.File("zaloha/Pelvar.gbk.part"), true},     {dir_.File("zaloha/Pelvar.GBK.part"), false},
      {dir_.File("zaloha/Pelvar.gbk.part1"), false},   {dir_.File("zaloha/Pelvar.gbk"), false},
      {Work("Zip/Identifikace.txt"), true},            {Work("Zip3_1/Pelvar.cb0"), true},
      {Work("Zipped/Identifikace.txt"), false},        {Work("Zip_/Pelvar.cb0"), false},
      {Work("Zip2x/Pelvar.cb0"), false},               {Work("zip4/Pelvar.cb0"), false},
      {Work("ZIP5/Identifikace.txt"), false},          {Work("Zip 6/Identifikace.txt"), false},
      // Numbers as the wizard writes them: no leading zero, no more digits than it counts to.
      {Work("Zip_1/Pelvar.cb0"), true},                {Work("Zip12_10/Identifikace.txt"), true},
      {Work("Zip07/Pelvar.cb0"), false},               {Work("Zip0/Identifikace.txt"), false},
      {Work("Zip8_01/Pelvar.cb0"), false},             {Work("Zip_0/Identifikace.txt"), false},
      {Work("Zip123456789012/Pelvar.cb0"), false},     {Work("Zip9_123456789012/Pelvar.cb0"), false},
  };
  std::string record;
  // A file of another user's beside them keeps the zip folder.
  fs::create_directories(Work("Zip2"));
  WriteFile(Work("Zip2/other.txt"), "another user's");
  for (const auto& row : rows) {
    fs::create_directories(fs::path(row.file).parent_path());
    switch (row.kind) {
      case Kind::File: WriteFile(row.file, "x"); break;
      case Kind::Folder:
      case Kind::OthersFolder:
        fs::create_directories(row.file);
        WriteFile(row.file + "/Main.fbk", "x");
        if (row.kind == Kind::OthersFolder) {
          ASSERT_EQ(::chown(row.file.c_str(), 65534, 65534), 0);
          ASSERT_EQ(::chown((row.file + "/Main.fbk").c_str(), 65534, 65534), 0);
        }
        break;
      case Kind::LinkToAFolder: fs::create_directory_symlink(dir_.File("elsewhere"), row.file); break;
    }
    record += row.file + "\r\n";
  }
  WriteFile(Work("Rozpracovano.txt"), record);
  std::vector<std::string> said;
  const TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
    said.push_back(AnsiToUtf8(q.Text));
    return int(mrOk);
  });
  auto w = Make();
  w->RemoveLeftovers();
  SetDialogResponder(previous);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(fs::exists(fs::symlink_status(row.file)), !row.removed);
    if (!row.removed && (row.kind == Kind::Folder || row.kind == Kind::OthersFolder))
      EXPECT_TRUE(fs::exists(row.file + "/Main.fbk"));
  }
  EXPECT_TRUE(fs::exists(Work("Zip2/other.txt")));
  EXPECT_EQ(ReadFile(dir_.File("elsewhere/kept.txt")), "kept");
}

// One folder may be several of the practice's folders at once: the backups kept beside the
// main database or in the program's folder, the main database in the program's folder. A
// name the wizard gives in any of them is its leftover there (under every spelling of the
// folder), and only those names, exactly.
TEST_F(MldrFinishTest, ALeftoverIsKnownInAFolderThatIsSeveralOfThePracticesFolders) {
  const std::string exe = dir_.Path();
  const struct {
    const char* what;
    std::string data, backup;
    std::vector<std::pair<std::string, bool>> entries;  // name in `at`, removed
    std::string at;
  } rows[] = {
      {"backups beside the main database", dir_.File("data"), dir_.File("data") + "/",
       {{"Pelvar.gbk.part", true}, {"Main.fdb.restoring", true}, {"Main.fdb.restoring2", true},
        {"Pelvar.GBK.part", false}, {"Pelvar.gbk", false}, {"Main.fdb", false}, {"Identifikace.txt", false}},
       dir_.File("data")},
      {"backups beside the main database, named by another spelling", dir_.File("data"),
       dir_.File("data") + "/./../data//",
       {{"Pelvar.gbk.part", true}, {"Main.fdb.restoring1", true}, {"Pelvar.gbk.part1", false}},
       dir_.File("data")},
      {"backups in the program's folder", dir_.File("data"), exe,
       {{"Pelvar.gbk.part", true}, {"Identifikace.txt", true}, {"Main.fdb.restoring", false},
        {"pelvar.gbk.part", false}}, exe},
      {"the main database in the program's folder", exe, dir_.File("zaloha"),
       {{"Main.fdb.restoring", true}, {"Main.fdb.restoring10", true}, {"Identifikace.txt", true},
        {".pelvar-krok-a1B2c3", true}, {".pelvar-krok-a1B2c3d", false},
        {"Main.fdb.restoring01", false}, {"Pelvar.gbk.part", false}}, exe},
      {"all three in one", exe, exe,
       {{"Main.fdb.restoring", true}, {"Pelvar.gbk.part", true}, {"Identifikace.txt", true},
        {"Main.fdb", false}, {"Pelvar.gbk", false}}, exe},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::create_directories(dir_.File("data"));
    WriteFile(dir_.File("Meldrun.ini"), "[DATABAZE]\r\nPath=" + row.data + "\r\nDBFileName=Main.fdb\r\nBkpPath=" +
                                            row.backup + "\r\nBkpFileName=Pelvar.gbk\r\n");
    std::string record;
    for (const auto& [name, removed] : row.entries) {
      // A step's name stands for this user's step folder (with the restore's file in it).
      if (name.rfind(".pelvar-krok-", 0) == 0) {
        fs::create_directories(row.at + "/" + name);
        WriteFile(row.at + "/" + name + "/Main.fbk", "x");
      } else {
        WriteFile(row.at + "/" + name, "x");
      }
      record += row.at + "/" + name + "\r\n";
    }
    WriteFile(Work("Rozpracovano.txt"), record);
    const TDialogResponder previous = SetDialogResponder([](const TDialogRequest&) { return int(mrOk); });
    {
      auto w = Make();
      w->RemoveLeftovers();
    }
    SetDialogResponder(previous);
    for (const auto& [name, removed] : row.entries) {
      SCOPED_TRACE(name);
      EXPECT_EQ(fs::exists(fs::symlink_status(row.at + "/" + name)), !removed);
      fs::remove_all(row.at + "/" + name);
    }
    fs::remove(Work("Rozpracovano.txt"));
  }
}

// The archive directory cannot be made (a file holds its name): nothing is deleted that
// was not copied, and the message names what stayed and the file in the archive's place.
TEST_F(MldrFinishTest, FilesThatCannotBeArchivedStay) {
  Ini("[ARCHIV]\r\nArchDir=" + dir_.File("Archiv") + "\r\n");
  WriteFile(Work("Pelvar.gbk"), "backup");
  WriteFile(Work("Main.fdb"), "db");
  auto w = Make();
  // Put there after the start (which refuses a file in a folder's place).
  WriteFile(dir_.File("Archiv"), "a file, not a directory");
  dialogs_->Expect(mtInformation,
                   CZ("Tyto pracovní soubory se nepodařilo přesunout do archivu " + dir_.File("Archiv") +
                      " a zůstávají v pracovním adresáři " + dir_.File("MAINDATA") +
                      ":\rMain.fdb\r\nPelvar.gbk\r\n\rNa místě adresáře " + dir_.File("Archiv") +
                      " je soubor, který není adresářem; průvodce do něj nic nezapíše. Co dělat: soubor odstraňte "
                      "nebo přejmenujte (nebo požádejte správce počítače) a spusťte průvodce znovu."),
                   mrOk);
  w->MoveToArchive();
  EXPECT_EQ(dialogs_->Pending(), 0u);
  EXPECT_EQ(ReadFile(Work("Pelvar.gbk")), "backup");
  EXPECT_EQ(ReadFile(Work("Main.fdb")), "db");
  EXPECT_EQ(ReadFile(dir_.File("Archiv")), "a file, not a directory");
}

// A record of results written, left by a finishing that ended midway, without a main
// database to tell whether it holds the harmonised data: the next start changes nothing
// (no station file, no result, the record stays) and says where the results and the
// main database are.
TEST_F(MldrFinishTest, InterruptedFinishingWithoutAMainDatabaseIsReported) {
  fs::create_directories(dir_.File("media"));
  WriteFile(dir_.File("media/a.zip"), "station");
  WriteFile(dir_.File("media/a.new.zip"), "result");
  WriteFile(Work("Dokonceni.txt"), "Main=" + dir_.File("data/none.fdb") + "\r\nMark=Pelvar harmonised x\r\nIdent1=PC1\r\nMedium1=" +
                                       dir_.File("media/a.zip") + "\r\nOld1=" + dir_.File("media/a.old") +
                                       "\r\nWritten1=" + dir_.File("media/a.new.zip") + "\r\nTarget1=" +
                                       dir_.File("media/a.zip") + "\r\n");
  dialogs_.reset();
  std::vector<std::string> texts;
  const TDialogResponder previous = SetDialogResponder([&](const TDialogRequest& r) {
    texts.push_back(AnsiToUtf8(r.Text));
    return mrOk;
  });
  auto w = Make();
  SetDialogResponder(previous);
  ASSERT_EQ(texts.size(), 1u);
  const std::string& text = texts[0];
  for (const std::string& part :
       {std::string("Předchozí dokončení sehrávání nebylo dokončeno.\rNelze zjistit, zda hlavní databáze "),
        std::string("obsahuje sehraná data."), std::string("No such file or directory"),
        "Průvodce nic nezměnil. Výsledky stanic zůstaly vedle jejich souborů:\rPC1: " + dir_.File("media/a.new.zip") +
            " -> " + dir_.File("media/a.zip") +
            "\r\nObsahuje-li hlavní databáze sehraná data, přejmenujte je na místo souborů stanic; "
            "jinak je smažte a spusťte sehrávání znovu se stejnými soubory stanic."})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin: " << text;
  EXPECT_EQ(ReadFile(dir_.File("media/a.zip")), "station");
  EXPECT_EQ(ReadFile(dir_.File("media/a.new.zip")), "result");
  EXPECT_FALSE(fs::exists(dir_.File("media/a.old")));
  EXPECT_TRUE(fs::exists(Work("Dokonceni.txt")));
}

// Sets `handler` for the signal a trapped system call raises and the system-call filter
// `filter` on this process (a child of the test: a filter stays for the process's life).
void InstallTrap(void (*handler)(int, siginfo_t*, void*), sock_filter* filter, size_t count) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGSYS, &action, nullptr);
  sock_fprog program{static_cast<unsigned short>(count), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    std::_Exit(90);
}

// Traps every rename of this process but those made on descriptor kRenameLetThrough
// (`handler` makes the trapped one through PassTrappedRename).
constexpr long kRenameLetThrough = 1000;
void TrapRenames(void (*handler)(int, siginfo_t*, void*)) {
  static sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRenameLetThrough, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  InstallTrap(handler, filter, sizeof filter / sizeof filter[0]);
}
// Makes the rename trapped in `regs` on descriptors the filter lets through and gives the
// call its result; true when the rename was made.
bool PassTrappedRename(greg_t* regs) {
  long result = -1;
  int error = EINVAL;
  if (::syscall(SYS_dup3, regs[REG_RDI], kRenameLetThrough, O_CLOEXEC) == kRenameLetThrough &&
      ::syscall(SYS_dup3, regs[REG_RDX], kRenameLetThrough + 1, O_CLOEXEC) == kRenameLetThrough + 1) {
    result = ::syscall(SYS_renameat2, kRenameLetThrough, regs[REG_RSI], kRenameLetThrough + 1, regs[REG_R10],
                       regs[REG_R8]);
    error = errno;
  }
  ::syscall(SYS_close, kRenameLetThrough);
  ::syscall(SYS_close, kRenameLetThrough + 1);
  regs[REG_RAX] = result == 0 ? 0 : -error;
  return result == 0;
}

// Another user of the practice swaps a zip folder for a link at the first file the start
// removes from it: the rest of the removal happens then (each removal made as a move
// into a trash folder, so that where it took the file from can be seen). A system-call
// filter traps every removal of a file of the process from the moment it is set.
namespace zip_swap {

// The folders swapped, each at the first removal of a file in it.
char g_folders[2][4096], g_link_to[4096], g_trash[4096];
bool g_swapped[2] = {false, false};
int g_removed = 0;

bool StartsWith(const char* text, const char* start) { return std::strncmp(text, start, std::strlen(start)) == 0; }

void OnTrappedRemoval(int, siginfo_t* info, void* context) {
  greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  long dir = AT_FDCWD;
  const char* name;
  char in[4096] = {};
  if (info->si_syscall == SYS_unlink) {
    name = reinterpret_cast<const char*>(regs[REG_RDI]);
  } else {
    dir = regs[REG_RDI];
    name = reinterpret_cast<const char*>(regs[REG_RSI]);
    char fd[64] = "/proc/self/fd/";
    size_t at = std::strlen(fd);
    char digits[24];
    int n = 0;
    for (long v = dir; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) fd[at++] = digits[--n];
    fd[at] = 0;
    if (dir >= 0) ::syscall(SYS_readlinkat, AT_FDCWD, fd, in, sizeof in - 1);
  }
  for (int i = 0; i < 2; ++i) {
    const char* folder = g_folders[i];
    const size_t length = std::strlen(folder);
    const bool of_it = dir == AT_FDCWD ? StartsWith(name, folder) && name[length] == '/' : std::strcmp(in, folder) == 0;
    if (g_swapped[i] || !of_it) continue;
    g_swapped[i] = true;
    char aside[4200];
    std::memcpy(aside, folder, length);
    std::memcpy(aside + length, ".aside", 7);
    ::syscall(SYS_renameat2, AT_FDCWD, folder, AT_FDCWD, aside, 0);
    ::syscall(SYS_symlinkat, g_link_to, AT_FDCWD, folder);
  }
  struct stat st {};
  if (::syscall(SYS_newfstatat, dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    regs[REG_RAX] = -errno;
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    regs[REG_RAX] = -EISDIR;
    return;
  }
  char to[4200];
  size_t at = std::strlen(g_trash);
  std::memcpy(to, g_trash, at);
  to[at++] = '/';
  for (int n = ++g_removed; n > 0; n /= 10) to[at++] = static_cast<char>('0' + n % 10);
  to[at] = 0;
  regs[REG_RAX] = ::syscall(SYS_renameat2, dir, name, AT_FDCWD, to, 0) == 0 ? 0 : -errno;
}

// From here on every unlink and unlinkat of a file (not of a folder) is trapped.
void Arm(const std::string& first, const std::string& second, const std::string& link_to, const std::string& trash) {
  std::snprintf(g_folders[0], sizeof g_folders[0], "%s", first.c_str());
  std::snprintf(g_folders[1], sizeof g_folders[1], "%s", second.c_str());
  std::snprintf(g_link_to, sizeof g_link_to, "%s", link_to.c_str());
  std::snprintf(g_trash, sizeof g_trash, "%s", trash.c_str());
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unlink, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unlinkat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  InstallTrap(OnTrappedRemoval, filter, sizeof filter / sizeof filter[0]);
}

}  // namespace zip_swap

// The folders a killed run left of its station archives ("Zip2", ...) go at the next start,
// and nothing of anything else: a link, a file or a pipe under such a name stays, a file
// of the folder that is a link or a second name of another file loses only that name, and
// a folder swapped for a link to another folder (holding files of the same names) while
// its files are removed keeps that other folder's files whole.
TEST_F(MldrFinishTest, AKilledRunsZipFoldersGoWithoutReachingThroughALink) {
  fs::create_directories(dir_.File("elsewhere"));
  WriteFile(dir_.File("elsewhere/Identifikace.txt"), "somebody's identification");
  WriteFile(dir_.File("elsewhere/Pelvar.cb0"), "somebody's backup");
  WriteFile(dir_.File("kept.txt"), "kept");
  fs::create_directories(dir_.File("trash"));
  auto w = Make();
  // In a working directory of the practice's (set-group, group-writable, also readable by
  // others), and in one shared the earlier way (open to all, sticky; with the set-group
  // bit too).
  for (const mode_t work_mode : {02770u, 02775u, 01777u, 03777u}) {
  SCOPED_TRACE(work_mode);
  ASSERT_EQ(::chmod(Work("").c_str(), work_mode), 0);
  enum class Kind { Folder, LinkToFolder, Dangling, File, Pipe, LinkInside, SecondNameInside, Swapped, SwappedListed };
  const struct {
    const char* name;
    Kind kind;
    bool removed;
  } rows[] = {
      {"Zip", Kind::Folder, true},          {"Zip2", Kind::Swapped, false},
      {"Zip3", Kind::LinkToFolder, false},  {"Zip4", Kind::Dangling, false},
      {"Zip5", Kind::File, false},          {"Zip6", Kind::Pipe, false},
      {"Zip7", Kind::LinkInside, true},     {"Zip8", Kind::SecondNameInside, true},
      // With another file in it, the folder stays; the record of the killed run lists its
      // two files.
      {"Zip9", Kind::SwappedListed, false},
  };
  for (const auto& row : rows) {
    const std::string path = Work(row.name);
    switch (row.kind) {
      case Kind::Folder:
      case Kind::Swapped:
      case Kind::SwappedListed:
        fs::create_directories(path);
        WriteFile(path + "/Identifikace.txt", "PC2");
        WriteFile(path + "/Pelvar.cb0", "station backup");
        if (row.kind == Kind::SwappedListed) {
          WriteFile(path + "/other.txt", "another user's");
          WriteFile(Work("Rozpracovano.txt"), path + "/Identifikace.txt\r\n" + path + "/Pelvar.cb0\r\n");
        }
        break;
      case Kind::LinkToFolder: fs::create_directory_symlink(dir_.File("elsewhere"), path); break;
      case Kind::Dangling: fs::create_symlink(dir_.File("nothing"), path); break;
      case Kind::File: WriteFile(path, "x"); break;
      case Kind::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0660), 0); break;
      case Kind::LinkInside:
        fs::create_directories(path);
        fs::create_symlink(dir_.File("kept.txt"), path + "/Identifikace.txt");
        break;
      case Kind::SecondNameInside:
        fs::create_directories(path);
        fs::create_hard_link(dir_.File("kept.txt"), path + "/Pelvar.cb0");
        break;
    }
  }
  const pid_t child = ::fork();
  if (child == 0) {
    SetDialogResponder([](const TDialogRequest&) { return int(mrOk); });
    zip_swap::Arm(Work("Zip2"), Work("Zip9"), dir_.File("elsewhere"), dir_.File("trash"));
    w->RemoveLeftovers();
    std::_Exit(zip_swap::g_swapped[0] && zip_swap::g_swapped[1] ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(Work(row.name))), !row.removed);
  }
  for (const auto& [file, contents] : {std::pair<std::string, std::string>{"elsewhere/Identifikace.txt",
                                                                          "somebody's identification"},
                                        {"elsewhere/Pelvar.cb0", "somebody's backup"},
                                        {"kept.txt", "kept"}}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(dir_.File(file)));
    EXPECT_EQ(ReadFile(dir_.File(file)), contents);
  }
  EXPECT_TRUE(fs::is_fifo(Work("Zip6")));
  for (const auto& row : rows) fs::remove_all(Work(row.name));
  fs::remove(Work("Rozpracovano.txt"));
  for (const char* aside : {"Zip2.aside", "Zip9.aside"}) fs::remove_all(Work(aside));
  for (const auto& e : fs::directory_iterator(dir_.File("trash"))) fs::remove_all(e.path());
  zip_swap::g_swapped[0] = zip_swap::g_swapped[1] = false;
  }
}

// A copy into the archive on another disk killed at any moment, even before its part
// file got its permissions, leaves nothing that another user of the practice's next start
// cannot remove: killed as it takes the kernel's lock on its part file (the first thing
// after the file is made), whatever the work file's own permissions; and so on a file
// system that cannot make an unnamed file (told so by the filter), killed at the first
// thing after its part file is made under its name (its lock, its owner or its mode).
TEST_F(MldrFinishTest, ACopyKilledAsItStartsLeavesNoPartFileAnotherUserCannotRemove) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user of the practice removes the part file: needs root";
  if (OtherDisk().empty()) GTEST_SKIP() << "no other disk here";
  constexpr gid_t kPractice = 4342;
  constexpr uid_t kOther = 4344;
  for (const bool unnamed : {true, false})
  for (const unsigned mode : {0600u, 0640u, 0660u}) {
    SCOPED_TRACE(std::to_string(mode) + (unnamed ? " unnamed first" : " named at once"));
    const std::string archive =
        OtherDisk() + "/Archiv" + std::to_string(mode) + (unnamed ? "" : "n");
    fs::create_directories(archive);
    ASSERT_EQ(::chown(archive.c_str(), 0, kPractice), 0);
    ASSERT_EQ(::chmod(archive.c_str(), 02770), 0);
    Ini("[ARCHIV]\r\nArchDir=" + archive + "\r\n");
    const std::string contents(1 << 16, 'm');
    WriteFile(Work("Main.fdb"), contents);
    ASSERT_EQ(::chmod(Work("Main.fdb").c_str(), mode), 0);
    {
      auto w = Make();
      const pid_t child = ::fork();
      if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        SetDialogResponder([](const TDialogRequest&) { return int(mrOk); });
        sock_filter unnamed_filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_filter named_filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 020000000, 0, 1),  // O_TMPFILE without O_DIRECTORY
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchown, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        };
        sock_filter* filter = unnamed ? unnamed_filter : named_filter;
        const size_t count = unnamed ? sizeof unnamed_filter / sizeof unnamed_filter[0]
                                     : sizeof named_filter / sizeof named_filter[0];
        sock_fprog program{static_cast<unsigned short>(count), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
          std::_Exit(90);
        w->MoveToArchive();
        std::_Exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
    }
    // (An unnamed one goes with its process.)
    if (!unnamed) ASSERT_FALSE(fs::is_empty(archive)) << "killed before its part file was made";
    // Another user of the practice starts: the part files no copy holds go.
    const pid_t other = ::fork();
    if (other == 0) {
      const gid_t groups[] = {kPractice};
      if (::setgroups(1, groups) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) std::_Exit(90);
      const int dir = OpenSharedFolder(AnsiString(archive));
      if (dir < 0) std::_Exit(91);
      RemoveLeftoverCopies(dir);
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& e : fs::directory_iterator(archive))
      ADD_FAILURE() << "left in the archive: " << e.path().filename().string();
    EXPECT_EQ(ReadFile(Work("Main.fdb")), contents);
  }
}

// The practice is held on this computer by one lock whatever name a program folder's
// settings give the main database: a second wizard whose settings reach the same file
// through a link to the file, a link to its folder or another spelling (its folder lock
// then being another file) is refused while the first runs; one of another database, or
// of a link that leads nowhere, is not.
TEST_F(MldrFinishTest, ASecondRunOfTheSameMainDatabaseUnderAnotherNameIsRefused) {
  for (const char* d : {"p1/MAINDATA", "p2/MAINDATA", "data1", "data2", "zaloha"}) fs::create_directories(dir_.File(d));
  WriteFile(dir_.File("data1/main.fdb"), "main");
  WriteFile(dir_.File("data2/other.fdb"), "another practice's");
  fs::create_symlink(dir_.File("data1/main.fdb"), dir_.File("data2/link.fdb"));
  fs::create_symlink("../data1/main.fdb", dir_.File("data2/relative.fdb"));
  fs::create_symlink(dir_.File("data1/gone.fdb"), dir_.File("data2/dangling.fdb"));
  fs::create_directory_symlink(dir_.File("data1"), dir_.File("data1link"));
  fs::create_directories(dir_.File("data2/sub"));
  fs::create_symlink(dir_.File("data1link/main.fdb"), dir_.File("data2/sub/chain.fdb"));
  // Second names of the file itself, in another folder and in the other program's own
  // working directory (beside a database of its own there).
  fs::create_hard_link(dir_.File("data1/main.fdb"), dir_.File("data2/hard.fdb"));
  fs::create_hard_link(dir_.File("data1/main.fdb"), dir_.File("p2/MAINDATA/hard.fdb"));
  fs::create_symlink(dir_.File("data1/main.fdb"), dir_.File("p2/MAINDATA/link.fdb"));
  WriteFile(dir_.File("p2/MAINDATA/own.fdb"), "the other program's own");
  const auto ini = [this](const std::string& program, const std::string& path, const std::string& file) {
    WriteFile(dir_.File(program + "/Meldrun.ini"), "[DATABAZE]\r\nPath=" + path + "\r\nDBFileName=" + file +
                                                      "\r\nBkpPath=" + dir_.File("zaloha") + "\r\n");
  };
  ini("p1", dir_.File("data1"), "main.fdb");
  const struct {
    std::string path, file;
    bool refused;
  } rows[] = {
      {dir_.File("data1"), "main.fdb", true},
      {dir_.File("data1") + "//", "main.fdb", true},
      {dir_.File("data2/../data1/."), "main.fdb", true},
      {dir_.File("data1link"), "main.fdb", true},
      {dir_.File("data2"), "link.fdb", true},
      {dir_.File("data2"), "relative.fdb", true},
      {dir_.File("data2/sub"), "chain.fdb", true},
      {dir_.File("data2"), "other.fdb", false},
      {dir_.File("data2"), "dangling.fdb", false},
      {dir_.File("data2"), "hard.fdb", true},
      {dir_.File("p2/MAINDATA"), "hard.fdb", true},
      {dir_.File("p2/MAINDATA"), "link.fdb", true},
      {dir_.File("p2/MAINDATA"), "own.fdb", false},
  };
  std::vector<std::string> said;
  const TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
    said.push_back(AnsiToUtf8(q.Text));
    return int(mrOk);
  });
  auto first = std::make_unique<FinishStationsWizard>(AnsiString(dir_.File("p1") + "/"));
  first->Show();
  ASSERT_EQ(said.size(), 0u) << said[0];
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path + " " + row.file);
    said.clear();
    ini("p2", row.path, row.file);
    auto second = std::make_unique<FinishStationsWizard>(AnsiString(dir_.File("p2") + "/"));
    second->Show();
    const bool refused = !said.empty() && said[0].rfind("Na této praxi již běží jiný průvodce", 0) == 0;
    EXPECT_EQ(refused, row.refused) << (said.empty() ? std::string("(no box)") : said[0]);
  }
  SetDialogResponder(previous);
}

// This computer named as the main server in another spelling (a port, an address, the
// host's own name, another case, blanks) is the same server as "localhost": two program
// folders on one main database meet at its locks whichever spelling each names, and a
// server of another computer keeps its runs to its own program folder.
TEST_F(MldrFinishTest, ThisComputerNamedAsTheMainServerInAnySpellingHoldsTheSecondRun) {
  for (const char* d : {"p1/MAINDATA", "p2/MAINDATA", "data", "zaloha"}) fs::create_directories(dir_.File(d));
  WriteFile(dir_.File("data/main.fdb"), "main");
  // Through the server unless a row's name ends in "|local": the local protocol, which
  // opens the main database's file on this computer whatever server is named.
  const auto ini = [this](const std::string& program, const std::string& server) {
    const size_t bar = server.find('|');
    WriteFile(dir_.File(program + "/Meldrun.ini"),
              "[DATABAZE]\r\nPath=" + dir_.File("data") + "\r\nDBFileName=main.fdb\r\nBkpPath=" +
                  dir_.File("zaloha") + "\r\n[SERVER]\r\nServerName=" + server.substr(0, bar) +
                  "\r\nServerProtocol=" + (bar == std::string::npos ? "TCP/IP" : server.substr(bar + 1)) + "\r\n");
  };
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string upper_host = host;
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string first, second;
    bool refused;
  } rows[] = {
      {"localhost", "localhost", true},
      {"localhost", "", true},
      {"localhost", "LOCALHOST", true},
      {"localhost", "  localhost  ", true},
      {"localhost", "localhost/3050", true},
      {"localhost", "localhost / 3050", true},
      {"localhost", "127.0.0.1", true},
      {"localhost", "127.0.0.1/3050", true},
      {"localhost", "127.0.0.2", true},
      {"localhost", "::1", true},
      {"localhost", "[::1]", true},
      {"localhost", "[::1]/3050", true},
      {"localhost", host, true},
      {"localhost", upper_host + "/3050", true},
      {"127.0.0.1/3050", "localhost", true},
      {"[::1]", "LOCALHOST/3050", true},
      {host, "127.0.0.1", true},
      {"localhost", "jinypocitac", false},
      {"localhost", "jinypocitac/3050", false},
      {"localhost", "localhostx", false},
      {"jinypocitac", "localhost", false},
      {"localhost", "jinypocitac|local", true},
      {"jinypocitac|local", "localhost", true},
  };
  std::vector<std::string> said;
  const TDialogResponder previous = SetDialogResponder([&said](const TDialogRequest& q) {
    said.push_back(AnsiToUtf8(q.Text));
    return int(mrOk);
  });
  for (const auto& row : rows) {
    SCOPED_TRACE("\"" + row.first + "\" then \"" + row.second + "\"");
    said.clear();
    ini("p1", row.first);
    ini("p2", row.second);
    auto first = std::make_unique<FinishStationsWizard>(AnsiString(dir_.File("p1") + "/"));
    first->Show();
    ASSERT_EQ(said.size(), 0u) << said[0];
    auto second = std::make_unique<FinishStationsWizard>(AnsiString(dir_.File("p2") + "/"));
    second->Show();
    const bool refused = !said.empty() && said[0].rfind("Na této praxi již běží jiný průvodce", 0) == 0;
    EXPECT_EQ(refused, row.refused) << (said.empty() ? std::string("(no box)") : said[0]);
  }
  SetDialogResponder(previous);
}

// The lock on this computer is what keeps a user who may not enter the main database's
// folder (a server's own) out while another runs: whoever of the two starts first, a
// practice user who cannot resolve a link there and root who can meet the same lock.
TEST_F(MldrFinishTest, AUserWhoMayNotEnterTheMainDatabasesFolderMeetsTheSameLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user of the practice starts: needs root";
  constexpr gid_t kPractice = 4342;
  constexpr uid_t kOther = 4344;
  for (const char* d : {"closed", "real", "zaloha"}) fs::create_directories(dir_.File(d));
  WriteFile(dir_.File("real/main.fdb"), "main");
  WriteFile(dir_.File("closed/own.fdb"), "main");
  fs::create_symlink(dir_.File("real/main.fdb"), dir_.File("closed/link.fdb"));
  ASSERT_EQ(::chmod(dir_.File("closed").c_str(), 0700), 0);
  for (const char* program : {"p1", "p2"}) {
    for (const std::string& d : {dir_.File(program), dir_.File(std::string(program) + "/MAINDATA")}) {
      fs::create_directories(d);
      ASSERT_EQ(::chown(d.c_str(), 0, kPractice), 0);
      ASSERT_EQ(::chmod(d.c_str(), 02770), 0);
    }
  }
  ASSERT_EQ(::chmod(dir_.File("zaloha").c_str(), 0777), 0);
  const auto ini = [this](const std::string& program, const std::string& file) {
    const std::string path = dir_.File(program + "/Meldrun.ini");
    WriteFile(path, "[DATABAZE]\r\nPath=" + dir_.File("closed") + "\r\nDBFileName=" + file +
                        "\r\nBkpPath=" + dir_.File("zaloha") + "\r\n");
    ::chmod(path.c_str(), 0666);
  };
  // A run as `uid` of the program folder `program`: 'r' refused, 'o' started; it ends
  // when `hold` is closed.
  const auto start = [](const std::string& program, uid_t uid, int told, int hold, int hold_end) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::close(hold_end);
    if (uid != 0) {
      const gid_t groups[] = {kPractice};
      if (::setgroups(1, groups) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) std::_Exit(90);
    }
    bool refused = false;
    SetDialogResponder([&refused](const TDialogRequest& q) {
      refused = refused || AnsiToUtf8(q.Text).rfind("Na této praxi již běží jiný průvodce", 0) == 0;
      return int(mrOk);
    });
    auto w = std::make_unique<FinishStationsWizard>(AnsiString(program + "/"));
    w->Show();
    const char said = refused ? 'r' : 'o';
    if (::write(told, &said, 1) != 1) std::_Exit(91);
    char end;
    while (hold >= 0 && ::read(hold, &end, 1) > 0) {
    }
    w.reset();
    std::_Exit(0);
  };
  const struct {
    const char* file;
    uid_t first, second;
  } rows[] = {
      {"link.fdb", 0, kOther},
      {"link.fdb", kOther, 0},
      {"own.fdb", 0, kOther},
      {"own.fdb", kOther, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " first " + std::to_string(row.first));
    ini("p1", row.file);
    ini("p2", row.file);
    int told[2], hold[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t first = start(dir_.File("p1"), row.first, told[1], hold[0], hold[1]);
    ::close(hold[0]);
    char said = 0;
    ASSERT_EQ(::read(told[0], &said, 1), 1);
    EXPECT_EQ(said, 'o') << "the first run was refused";
    const pid_t second = start(dir_.File("p2"), row.second, told[1], -1, hold[1]);
    ASSERT_EQ(::read(told[0], &said, 1), 1);
    EXPECT_EQ(said, 'r') << "the second run started beside the first";
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ::close(hold[1]);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(told[0]);
    ::close(told[1]);
  }
}

// A run that ends removes its lock file only while the name holds it: where somebody
// renamed it away and another run took the practice's lock under the name meanwhile, that
// run's lock stays and keeps a third one out.
TEST_F(MldrFinishTest, AnEndingRunRemovesOnlyItsOwnLockFile) {
  fs::create_directories(dir_.File("data"));
  for (const std::string& lock : {Work("Pruvodce.lck"), dir_.File("data/Pruvodce.lck")}) {
    SCOPED_TRACE(lock);
    TRunLock first;
    ASSERT_TRUE(first.Acquire(AnsiString(lock)));
    fs::rename(lock, lock + ".away");
    TRunLock second;
    ASSERT_TRUE(second.Acquire(AnsiString(lock)));
    first.Release();
    EXPECT_TRUE(fs::exists(lock));
    TRunLock third;
    EXPECT_FALSE(third.Acquire(AnsiString(lock)));
    second.Release();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(third.Acquire(AnsiString(lock)));
    fs::remove(lock + ".away");
  }
}

// While that ending run looks at the name, another run's lock never leaves it: a third run
// starting at that very moment finds the lock standing and keeps out. A system-call filter
// traps every rename of the ending run; at the first one a third run tries to make its
// lock file under the name.
namespace lock_window {

char g_lock[4096];
bool g_third_got_in = false;

void OnTrappedRename(int, siginfo_t*, void* context) {
  PassTrappedRename(static_cast<ucontext_t*>(context)->uc_mcontext.gregs);
  const long made = ::syscall(SYS_openat, AT_FDCWD, g_lock, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (made >= 0) {
    g_third_got_in = true;
    ::syscall(SYS_close, made);
    ::syscall(SYS_unlinkat, AT_FDCWD, g_lock, 0);
  }
}

void Arm(const std::string& lock) {
  std::snprintf(g_lock, sizeof g_lock, "%s", lock.c_str());
  TrapRenames(OnTrappedRename);
}

}  // namespace lock_window

TEST_F(MldrFinishTest, AnEndingRunNeverLetsAThirdRunInBesideAnotherRunsLock) {
  fs::create_directories(dir_.File("data"));
  fs::create_directories(dir_.File("shared"));
  ASSERT_EQ(::chmod(dir_.File("shared").c_str(), 01777), 0);
  const struct {
    const char* where;
    std::string lock;
  } rows[] = {
      {"working directory", Work("Pruvodce.lck")},
      {"main database folder", dir_.File("data/Pruvodce.lck")},
      {"folder open to all", dir_.File("shared/pelvar-pruvodce-0123456789abcdef.lck")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    TRunLock first;
    ASSERT_TRUE(first.Acquire(AnsiString(row.lock)));
    fs::rename(row.lock, row.lock + ".away");
    TRunLock second;
    ASSERT_TRUE(second.Acquire(AnsiString(row.lock)));
    struct stat seconds {};
    ASSERT_EQ(::lstat(row.lock.c_str(), &seconds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      lock_window::Arm(row.lock);
      first.Release();
      std::_Exit(lock_window::g_third_got_in ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a third run made its lock beside the second's";
    struct stat now {};
    ASSERT_EQ(::lstat(row.lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, seconds.st_ino);
    TRunLock third;
    EXPECT_FALSE(third.Acquire(AnsiString(row.lock)));
    first.Release();
    second.Release();
    fs::remove(row.lock + ".away");
  }
}

// An ending run removes its lock by renaming it to a private name first. Another user of
// the practice may put another entry under the lock's name between the run's look at the
// name and that rename, and a third run may make its lock under the emptied name right
// after it: the entry put there is never removed, and the third run's lock is never
// replaced by it (each stays in the folder). A system-call filter traps every rename of
// the ending run; at the first one the swap is made, then the rename, then (in the rows
// that have it) the third run's lock.
namespace lock_swap {

char g_lock[4096], g_away[4096], g_swapped_in[4096];
bool g_third = false;
int g_renames = 0;

void OnTrappedRename(int, siginfo_t*, void* context) {
  greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  if (++g_renames == 1) {
    ::syscall(SYS_rename, g_lock, g_away);
    ::syscall(SYS_rename, g_swapped_in, g_lock);
  }
  PassTrappedRename(regs);
  if (g_renames == 1 && g_third) {
    const long made = ::syscall(SYS_openat, AT_FDCWD, g_lock, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (made >= 0) {
      ::syscall(SYS_write, made, "third", 5);
      ::syscall(SYS_close, made);
    }
  }
}

void Arm(const std::string& lock, const std::string& swapped_in, bool third) {
  std::snprintf(g_lock, sizeof g_lock, "%s", lock.c_str());
  std::snprintf(g_away, sizeof g_away, "%s.away", lock.c_str());
  std::snprintf(g_swapped_in, sizeof g_swapped_in, "%s", swapped_in.c_str());
  g_third = third;
  TrapRenames(OnTrappedRename);
}

}  // namespace lock_swap

TEST_F(MldrFinishTest, AnEntrySwappedUnderAnEndingRunsLockIsNeitherRemovedNorPutOverAThirdRunsLock) {
  enum Kind { kFile, kLink, kDanglingLink, kFolder, kPipe };
  const struct {
    Kind kind;
    bool third;
  } rows[] = {
      {kFile, false}, {kFile, true},  {kLink, false}, {kLink, true},   {kDanglingLink, false},
      {kDanglingLink, true}, {kFolder, false}, {kFolder, true}, {kPipe, false}, {kPipe, true},
  };
  WriteFile(dir_.File("target"), "kept");
  int row_number = 0;
  for (const auto& row : rows) {
    const std::string folder = dir_.File("swap" + std::to_string(row_number));
    SCOPED_TRACE("row " + std::to_string(row_number++));
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    const std::string lock = folder + "/Pruvodce.lck", swapped_in = folder + "/other";
    switch (row.kind) {
      case kFile: WriteFile(swapped_in, "another's"); break;
      case kLink: fs::create_symlink(dir_.File("target"), swapped_in); break;
      case kDanglingLink: fs::create_symlink(dir_.File("nothing"), swapped_in); break;
      case kFolder: fs::create_directories(swapped_in); break;
      case kPipe: ASSERT_EQ(::mkfifo(swapped_in.c_str(), 0660), 0); break;
    }
    struct stat swapped {};
    ASSERT_EQ(::lstat(swapped_in.c_str(), &swapped), 0);
    TRunLock first;
    ASSERT_TRUE(first.Acquire(AnsiString(lock)));
    const pid_t child = ::fork();
    if (child == 0) {
      lock_swap::Arm(lock, swapped_in, row.third);
      first.Release();
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The entry swapped in is still in the folder (under some name), and the run's own
    // lock stays where the other user put it.
    bool found = false;
    for (const auto& e : fs::directory_iterator(folder)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && st.st_ino == swapped.st_ino) found = true;
    }
    EXPECT_TRUE(found) << "the entry swapped in was removed";
    EXPECT_TRUE(fs::exists(lock + ".away"));
    struct stat now {};
    ASSERT_EQ(::lstat(lock.c_str(), &now), 0);
    if (row.third) {
      EXPECT_TRUE(S_ISREG(now.st_mode) && ReadFile(lock) == "third") << "the third run's lock was replaced";
    } else {
      EXPECT_EQ(now.st_ino, swapped.st_ino);
    }
    first.Release();
  }
}

// A run removes what it judged under a lock's name (here a practice user's link) only while
// the name holds that very entry. Between its look and its rename the link may go and a
// new file (a lock another run has just made) take the name and, as the file system
// hands freed numbers out again, the link's inode number: that file is not the entry
// judged, and stays. A system-call filter traps every rename of the starting run; at the
// first one the link is replaced so (tried until the number comes again). The start
// then meets that run's lock, held.
namespace lock_reused {

char g_lock[4096];
bool g_reused = false;
long g_link_ino = 0;

void OnTrappedRename(int, siginfo_t*, void* context) {
  greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  if (g_link_ino == 0) {
    struct stat link {};
    if (::syscall(SYS_newfstatat, AT_FDCWD, g_lock, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      g_link_ino = static_cast<long>(link.st_ino);
      ::syscall(SYS_unlink, g_lock);
      for (int attempt = 0; attempt < 200 && !g_reused; ++attempt) {
        const long made = ::syscall(SYS_openat, AT_FDCWD, g_lock, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (made < 0) break;
        struct stat st {};
        ::syscall(SYS_fstat, made, &st);
        if (static_cast<long>(st.st_ino) == g_link_ino) {
          // Held as its run holds it (the descriptor stays open).
          ::syscall(SYS_write, made, "third", 5);
          ::syscall(SYS_flock, made, LOCK_EX);
          g_reused = true;
        } else {
          ::syscall(SYS_unlink, g_lock);
          ::syscall(SYS_close, made);
        }
      }
    }
  }
  PassTrappedRename(regs);
}

}  // namespace lock_reused

TEST_F(MldrFinishTest, AnEntryJudgedUnderALocksNameIsNotTakenForANewFileOfItsInodeNumber) {
  const std::string folder = dir_.File("reused");
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  const std::string lock = folder + "/Pruvodce.lck";
  int tried = 0;
  for (; tried < 20; ++tried) {
    fs::remove(lock);
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    fs::create_symlink(dir_.File("nothing"), lock);
    // Another user's (of the practice: root's would refuse the start).
    if (::geteuid() == 0) ASSERT_EQ(::lchown(lock.c_str(), 4371, static_cast<gid_t>(-1)), 0);
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(told[0]);
      std::snprintf(lock_reused::g_lock, sizeof lock_reused::g_lock, "%s", lock.c_str());
      TrapRenames(lock_reused::OnTrappedRename);
      char said = 'n';
      try {
        TRunLock run;
        said = run.Acquire(AnsiString(lock)) ? 'y' : 'r';
      } catch (...) {
        said = 'x';
      }
      if (!lock_reused::g_reused) said = '-';
      [[maybe_unused]] const ssize_t n = ::write(told[1], &said, 1);
      std::_Exit(0);
    }
    ::close(told[1]);
    char said = 0;
    ASSERT_EQ(::read(told[0], &said, 1), 1);
    ::close(told[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (said == '-') continue;  // the number did not come again: once more
    // The new file stays in the folder (under the lock's name or its private one) whole.
    bool kept = false;
    for (const auto& e : fs::directory_iterator(folder))
      if (fs::is_regular_file(fs::symlink_status(e.path())) && ReadFile(e.path().string()) == "third") kept = true;
    EXPECT_TRUE(kept) << "the file made under the name was removed for the link judged";
    EXPECT_EQ(said, 'r') << "the start went on beside the other run's lock";
    break;
  }
  if (tried == 20) GTEST_SKIP() << "the file system gave no inode number again";
}


// A run killed while an entry it judged stands under its own private name (renamed away
// from a lock's name to be checked and removed) leaves that name behind; the next start in
// the folder removes it, but never another run's lock that stands there for a moment (held
// by its run, about to be put back), a folder with something in it, or a name the wizard
// does not make. A system-call filter traps every rename of the killed run: the one onto
// a private name is made and the process killed right after it.
namespace aside_kill {

void OnTrappedRename(int, siginfo_t*, void* context) {
  greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  const char* to = reinterpret_cast<const char*>(regs[REG_R10]);
  if (PassTrappedRename(regs) && std::strncmp(to, ".pelvar-zamek-", 14) == 0) ::syscall(SYS_kill, ::getpid(), SIGKILL);
}

void Arm() { TrapRenames(OnTrappedRename); }

std::vector<std::string> Asides(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".pelvar-zamek", 0) == 0) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace aside_kill

// What a row of a lock table works with: a folder of its own (root's, of the practice's
// group, of the row's mode), the lock's name in it, a file a link may lead to, and two
// pipes between the test and the process that acts first (`hold` keeps it until the test
// closes it, `told` says it is ready).
struct TLockRow {
  std::string folder, lock, target;
  int hold[2] = {-1, -1}, told[2] = {-1, -1};
  bool made = false;
  TLockRow(const TempDir& dir, const std::string& name, gid_t group, mode_t mode)
      : folder(dir.File(name)), lock(folder + "/Pruvodce.lck"), target(dir.File("target")) {
    fs::create_directories(folder);
    WriteFile(target, "kept");
    made = ::chown(folder.c_str(), 0, group) == 0 && ::chmod(folder.c_str(), mode) == 0 && ::pipe(hold) == 0 &&
           ::pipe(told) == 0;
  }
};

TEST_F(MldrFinishTest, APrivateNameAKilledRunLeftBesideALockGoesAtTheNextStartUnlessALockStandsThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "users of the practice start: needs root";
  constexpr gid_t kPractice = 4342;
  constexpr uid_t kOther = 4344, kSecond = 4345;
  const auto as = [](uid_t uid) {
    if (uid == 0) return;
    const gid_t groups[] = {kPractice};
    if (::setgroups(1, groups) != 0 || ::setgid(kPractice) != 0 || ::setuid(uid) != 0) std::_Exit(90);
  };
  enum Kind { kEndedLock, kLink, kDanglingLink, kPipe, kFolder, kSecondName, kHeldAside, kFullFolder, kOtherName };
  const struct {
    const char* folder;
    mode_t mode;
    Kind kind;
    uid_t killed, next;
    bool gone;
  } rows[] = {
      {"work", 02770, kEndedLock, kOther, kSecond, true},
      {"work", 02770, kLink, kOther, kSecond, true},
      {"work", 02770, kDanglingLink, kOther, kSecond, true},
      {"work", 02770, kPipe, kOther, kSecond, true},
      {"work", 02770, kFolder, kOther, kSecond, true},
      {"work", 02770, kSecondName, kOther, kSecond, true},
      {"work", 02770, kEndedLock, kOther, kOther, true},
      {"work", 02770, kEndedLock, kOther, 0, true},
      {"work", 02770, kHeldAside, kOther, kSecond, false},
      {"work", 02770, kFullFolder, kOther, kSecond, false},
      {"work", 02770, kOtherName, kOther, kSecond, false},
      {"work2775", 02775, kEndedLock, kOther, kSecond, true},
      {"work2775", 02775, kPipe, kOther, kSecond, true},
      {"work2775", 02775, kHeldAside, kOther, kSecond, false},
      {"open", 01777, kEndedLock, kOther, kOther, true},
      {"open", 01777, kLink, kOther, kOther, true},
      {"open", 01777, kPipe, kOther, kOther, true},
      {"open", 01777, kHeldAside, kOther, kOther, false},
      {"open", 01777, kEndedLock, kOther, kSecond, false},  // the folder lets only its owner remove it
      {"open", 01777, kOtherName, kOther, kOther, false},
      {"both", 03777, kEndedLock, kOther, kOther, true},
      {"both", 03777, kFolder, kOther, kOther, true},
      {"both", 03777, kHeldAside, kOther, kOther, false},
      {"both", 03777, kEndedLock, kOther, kSecond, false},
  };
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.folder) + " row " + std::to_string(row_number));
    TLockRow place(dir_, std::string(row.folder) + std::to_string(row_number++), kPractice, row.mode);
    ASSERT_TRUE(place.made);
    const std::string &folder = place.folder, &lock = place.lock, &target = place.target;
    int *hold = place.hold, *told = place.told;
    const pid_t killed = ::fork();
    if (killed == 0) {
      ::close(hold[1]);
      as(row.killed);
      switch (row.kind) {
        case kLink: ::symlink(target.c_str(), lock.c_str()); break;
        case kDanglingLink: ::symlink((folder + "/nowhere").c_str(), lock.c_str()); break;
        case kPipe: ::mkfifo(lock.c_str(), 0660); break;
        case kFolder: ::mkdir(lock.c_str(), 0770); break;
        case kSecondName:
          ::close(::open((folder + "/other").c_str(), O_WRONLY | O_CREAT, 0660));
          ::link((folder + "/other").c_str(), lock.c_str());
          break;
        case kFullFolder:
          ::mkdir((folder + "/.pelvar-zamek-full0full0ful").c_str(), 0770);
          ::close(::open((folder + "/.pelvar-zamek-full0full0ful/x").c_str(), O_WRONLY | O_CREAT, 0660));
          std::_Exit(0);
        case kOtherName:
          ::close(::open((folder + "/.pelvar-zamek-short").c_str(), O_WRONLY | O_CREAT, 0660));
          ::close(::open((folder + "/.pelvar-zamekabcdefghijkl").c_str(), O_WRONLY | O_CREAT, 0660));
          std::_Exit(0);
        default: break;
      }
      TRunLock run;
      if (row.kind == kHeldAside) {
        // Another run's lock, renamed away by a third run that is about to put it back.
        if (!run.Acquire(AnsiString(lock), kPractice)) std::_Exit(92);
        if (::rename(lock.c_str(), (folder + "/.pelvar-zamek-abcdefghijkl").c_str()) != 0) std::_Exit(93);
        char c = 'h';
        if (::write(told[1], &c, 1) != 1) std::_Exit(94);
        while (::read(hold[0], &c, 1) > 0) {
        }
        std::_Exit(0);
      }
      if (row.kind == kEndedLock) {
        if (!run.Acquire(AnsiString(lock), kPractice)) std::_Exit(92);
        aside_kill::Arm();
        run.Release();
      } else {
        aside_kill::Arm();
        run.Acquire(AnsiString(lock), kPractice);
      }
      std::_Exit(95);
    }
    ::close(hold[0]);
    ::close(told[1]);
    int status = 0;
    if (row.kind == kHeldAside) {
      char c = 0;
      ASSERT_EQ(::read(told[0], &c, 1), 1);
    } else {
      ASSERT_EQ(::waitpid(killed, &status, 0), killed);
      if (row.kind == kFullFolder || row.kind == kOtherName)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    const std::vector<std::string> left = aside_kill::Asides(folder);
    ASSERT_FALSE(left.empty());
    const pid_t next = ::fork();
    if (next == 0) {
      as(row.next);
      TRunLock run;
      std::_Exit(run.Acquire(AnsiString(lock), kPractice) && !run.Passed() ? 0 : 96);
    }
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (row.gone)
      EXPECT_TRUE(aside_kill::Asides(folder).empty()) << left[0];
    else
      EXPECT_EQ(aside_kill::Asides(folder), left);
    EXPECT_EQ(ReadFile(target), "kept");
    ::close(hold[1]);
    ::close(told[0]);
    if (row.kind == kHeldAside) ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  }
}


// What a user outside the practice plants under a lock's name in a folder that gives every
// entry made there its group (the set-group bit) and that anybody may write into is that
// user's, not the practice's, though it bears the practice's group: not honoured (passed by
// where the folder keeps it, removed where it lets it go), while the same entry of a user
// of the practice is judged as before. 'l': the lock taken, 'p': passed by, 'r': refused.
TEST_F(MldrFinishTest, AnOutsidersEntryUnderALocksNameIsTheirsWhateverGroupTheFolderGaveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "users of the practice and an outsider: needs root";
  // A user of the practice the system knows (a member of its group by its account): the
  // system's "daemon" and its group.
  const passwd* daemon = ::getpwnam("daemon");
  if (daemon == nullptr || daemon->pw_uid == 0 || daemon->pw_gid == 0) GTEST_SKIP() << "no daemon account";
  const gid_t kPractice = daemon->pw_gid;
  const uid_t kSecond = daemon->pw_uid;
  constexpr gid_t kOutsiders = 4346;
  constexpr uid_t kOther = 4344, kOutsider = 4346;
  const auto as = [kPractice](uid_t uid) {
    const gid_t groups[] = {uid == kOutsider ? kOutsiders : kPractice};
    if (::setgroups(1, groups) != 0 || ::setgid(groups[0]) != 0 || ::setuid(uid) != 0) std::_Exit(90);
  };
  enum Kind { kLink, kPipe, kClosedFile, kHeldFile };
  const struct {
    const char* folder;
    mode_t mode;
    Kind kind;
    uid_t planter;
    char expected;
    // The folder's access list lets the outsider write into it (as the working directory
    // shared with the database server's user).
    bool listed = false;
  } rows[] = {
      {"both", 03777, kLink, kOutsider, 'p'},
      {"both", 03777, kPipe, kOutsider, 'p'},
      {"both", 03777, kClosedFile, kOutsider, 'p'},
      {"both", 03777, kHeldFile, kOutsider, 'p'},
      {"both", 03777, kLink, kSecond, 'r'},
      {"both", 03777, kClosedFile, kSecond, 'r'},
      {"gives", 02777, kLink, kOutsider, 'l'},
      {"gives", 02777, kClosedFile, kOutsider, 'l'},
      {"gives", 02777, kHeldFile, kOutsider, 'l'},
      {"open", 01777, kLink, kOutsider, 'p'},
      {"open", 01777, kClosedFile, kOutsider, 'p'},
      {"open", 01777, kLink, kSecond, 'r'},
      {"listed", 02770, kClosedFile, kOutsider, 'l', true},
      {"listed", 02770, kHeldFile, kOutsider, 'l', true},
      {"listedsticky", 03770, kClosedFile, kOutsider, 'p', true},
      {"listedsticky", 03770, kLink, kOutsider, 'p', true},
      {"listedsticky", 03770, kLink, kSecond, 'r', true},
      {"listedsticky", 03770, kClosedFile, kSecond, 'r', true},
  };
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.folder) + " row " + std::to_string(row_number));
    TLockRow place(dir_, std::string(row.folder) + std::to_string(row_number++), kPractice, row.mode);
    ASSERT_TRUE(place.made);
    const std::string &folder = place.folder, &lock = place.lock, &target = place.target;
    int *hold = place.hold, *told = place.told;
    if (row.listed) {
      const std::vector<TAccessListEntry> list = {{kAclOwner, 7, kAclNoId},
                                                  {kAclNamedUser, 7, kOutsider},
                                                  {kAclOwningGroup, 7, kAclNoId},
                                                  {kAclMask, 7, kAclNoId},
                                                  {kAclOther, 0, kAclNoId}};
      ASSERT_TRUE(WriteAccessList(folder, kAccessListName, list));
      ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
    }
    const pid_t planter = ::fork();
    if (planter == 0) {
      ::close(hold[1]);
      as(row.planter);
      int fd = -1;
      switch (row.kind) {
        case kLink: ::symlink(target.c_str(), lock.c_str()); break;
        case kPipe: ::mkfifo(lock.c_str(), 0600); break;
        case kClosedFile: fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600); break;
        case kHeldFile:
          fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
          ::fchmod(fd, 0660);
          ::flock(fd, LOCK_EX);
          break;
      }
      char c = 'h';
      if (::write(told[1], &c, 1) != 1) std::_Exit(94);
      while (::read(hold[0], &c, 1) > 0) {
      }
      std::_Exit(0);
    }
    ::close(hold[0]);
    ::close(told[1]);
    char c = 0;
    ASSERT_EQ(::read(told[0], &c, 1), 1);
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t next = ::fork();
    if (next == 0) {
      as(kOther);
      char result = 'r';
      try {
        TRunLock run;
        if (run.Acquire(AnsiString(lock), kPractice)) result = run.Passed() ? 'p' : 'l';
        else result = 'h';
      } catch (const Exception&) {
      }
      std::_Exit(::write(said[1], &result, 1) == 1 ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char result = 0;
    ASSERT_EQ(::read(said[0], &result, 1), 1);
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(ReadFile(target), "kept");
    ::close(said[0]);
    ::close(said[1]);
    ::close(hold[1]);
    ::close(told[0]);
    ASSERT_EQ(::waitpid(planter, &status, 0), planter);
  }
}

}  // namespace
}  // namespace pelvar::test
