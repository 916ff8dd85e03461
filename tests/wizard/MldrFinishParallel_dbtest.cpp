// Finishing side by side against finishing one step after the other, on the same played
// practice: the stations' results (PC1's archive, PC2's backup, restored and dumped),
// the main database and what stays in the working directory and its archive are the
// same. A station result whose backup cannot be written (a directory in its place) at
// both stations, and a harmonised backup that cannot be written: the run side by side
// reports the same failure as the one after the other (the first station's, the
// harmonised backup's), and leaves the main database and the media as that one does.
// Side by side, the harmonised backup is restored once: its check restore on a job is
// copied into the main database's place (the window over it shows a bar, no restore's
// lines), and the main database is the one a restore of its own would make.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "support/practice.h"
#include "wizard/MldrMain.h"
#include "finish_fixture.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// Notes whether the form ever showed the stations' states side by side; `shown` (when
// given) sees every state the form shows.
class StatesSeen : public TMldrMainView {
 public:
  bool seen = false;
  std::function<void(const TFrmMldrMain&)> shown;
  void Update(const TFrmMldrMain& form) override {
    if (!form.L_DokonceniStanice.empty()) seen = true;
    if (shown) shown(form);
  }
};

// Notes how the harmonised database took the main database's place: the kinds of the
// progress windows that showed "Rozbalení sehrané databáze...".
class MainWindowSeen : public TPracujiView {
 public:
  explicit MainWindowSeen(std::vector<TPracujiForm::TKind>& kinds) : kinds_(kinds) {}
  void Update(const TPracujiForm& form) override {
    if (!form.Visible() || AnsiToUtf8(form.LabelInfo().Caption()) != "Rozbalení sehrané databáze...") return;
    if (std::find(kinds_.begin(), kinds_.end(), form.Kind()) == kinds_.end()) kinds_.push_back(form.Kind());
  }

 private:
  std::vector<TPracujiForm::TKind>& kinds_;
};

class MldrFinishParallelDb : public WizardEnv {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    practice_ = MakeFinishPractice("pelvar-finishpar", marks_).release();
  }
  static void TearDownTestSuite() {
    delete practice_;
    practice_ = nullptr;
  }

  struct TRun {
    std::string root;
    std::vector<std::string> dialogs;
    int page = 0;
    bool side_by_side = false;
    std::vector<TPracujiForm::TKind> main_windows;
  };

  // A fresh copy of the played practice under name, finished with threads pieces at
  // once; prepare may change it before. The stations' journal marks are below_mark under
  // their highest journal ids: the rows above them are trimmed.
  TRun Finish(const std::string& name, int threads, const std::function<void(const std::string&)>& prepare = {},
              int below_mark = 0, const std::function<void(const TFrmMldrMain&)>& shown = {}) {
    TRun run;
    run.root = dir_.File(name);
    const auto at = [&run](const std::string& f) { return run.root + "/" + f; };
    LayOutPlayedPractice(run.root, *practice_);
    WriteFile(at("zaloha/Pelvar.cb0"), "earlier backup");
    if (prepare) prepare(run.root);
    DialogLog dialogs;
    std::vector<TPracujiForm::TKind>& kinds = run.main_windows;
    const TPracujiViewFactory previous = SetPracujiViewFactory(
        [&kinds](const TPracujiForm&) -> std::unique_ptr<TPracujiView> { return std::make_unique<MainWindowSeen>(kinds); });
    {
      auto w = PlayedWizard(run.root, marks_[0] - below_mark, marks_[1] - below_mark);
      w->SetFinishThreads(threads);
      StatesSeen view;
      view.shown = shown;
      w->SetView(&view);
      w->Btn_FinallyClick();
      w->SetView(nullptr);
      run.page = w->PageIndex();
      run.side_by_side = view.seen;
    }
    SetPracujiViewFactory(previous);
    // The run's own directory is named as one place.
    for (std::string text : dialogs.texts) {
      for (size_t at; (at = text.find(run.root)) != std::string::npos;) text.replace(at, run.root.size(), "<root>");
      run.dialogs.push_back(text);
    }
    return run;
  }

  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The content of a backup, restored by gbak.
  std::string BackupDump(const std::string& backup, const std::string& name) {
    const std::string db = dir_.File(name);
    const CommandResult r =
        RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword, backup, db});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return PracticeDump(db);
  }
  std::string ZipEntry(const std::string& zip, const std::string& entry, const std::string& into) {
    fs::create_directories(into);
    const CommandResult r = RunCommand({"unzip", "-q", "-o", zip, entry, "-d", into});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return into + "/" + entry;
  }

  static TempDir* practice_;
  static int marks_[2];
};

TempDir* MldrFinishParallelDb::practice_ = nullptr;
int MldrFinishParallelDb::marks_[2] = {0, 0};

TEST_F(MldrFinishParallelDb, SideBySideMakesWhatOneAfterTheOtherMakes) {
  // The last three journal rows of each station are trimmed (on a job, side by side).
  const int below_mark = 3;
  const TRun one = Finish("one", 1, {}, below_mark);
  const TRun two = Finish("two", 4, {}, below_mark);
  EXPECT_FALSE(one.side_by_side);
  EXPECT_TRUE(two.side_by_side) << "the stations were not finished side by side";
  for (const TRun* run : {&one, &two}) {
    EXPECT_EQ(run->dialogs, std::vector<std::string>{});
    EXPECT_EQ(run->page, 5);
  }
  const auto at = [](const TRun& run, const std::string& f) { return run.root + "/" + f; };

  // PC1: the archive's entries and the backup in it.
  for (const TRun* run : {&one, &two}) {
    const CommandResult r = RunCommand({"unzip", "-Z1", at(*run, "media1/Stanice.zip")});
    EXPECT_EQ(r.output, "Identifikace.txt\nPelvar.cb0\n");
    EXPECT_EQ(ReadFile(ZipEntry(at(*run, "media1/Stanice.zip"), "Identifikace.txt", at(*run, "x"))), "PC1\r\n");
  }
  const std::string pc1_one =
      BackupDump(ZipEntry(at(one, "media1/Stanice.zip"), "Pelvar.cb0", at(one, "x")), "pc1_one.fdb");
  const std::string pc1_two =
      BackupDump(ZipEntry(at(two, "media1/Stanice.zip"), "Pelvar.cb0", at(two, "x")), "pc1_two.fdb");
  EXPECT_EQ(pc1_one, pc1_two) << PracticeDumpDiff(pc1_one, pc1_two);
  EXPECT_NE(pc1_one.find("sehraná"), std::string::npos);
  EXPECT_EQ(QueryOne(dir_.File("pc1_two.fdb"), "select max(ID_ZURNAL) as V from ZURNAL;"),
            std::to_string(marks_[0] - below_mark));

  // PC2: the backup copied to its medium.
  const std::string pc2_one = BackupDump(at(one, "media2/Pelvar.gbk"), "pc2_one.fdb");
  const std::string pc2_two = BackupDump(at(two, "media2/Pelvar.gbk"), "pc2_two.fdb");
  EXPECT_EQ(pc2_one, pc2_two) << PracticeDumpDiff(pc2_one, pc2_two);
  EXPECT_NE(pc1_one, pc2_one) << "each station has its own tables";

  // The main database, and what stays behind. Side by side it is the check restore,
  // put in place with a bar; one after the other a restore of its own, line by line.
  EXPECT_EQ(one.main_windows, std::vector<TPracujiForm::TKind>{TPracujiForm::TKind::Memo});
  EXPECT_EQ(two.main_windows, std::vector<TPracujiForm::TKind>{TPracujiForm::TKind::Plain});
  const std::string main_one = PracticeDump(at(one, "data/main.fdb"));
  const std::string main_two = PracticeDump(at(two, "data/main.fdb"));
  EXPECT_EQ(main_one, main_two) << PracticeDumpDiff(main_one, main_two);
  const char* const kHeader =
      "select MON$PAGE_SIZE || ' ' || MON$FORCED_WRITES || ' ' || MON$SQL_DIALECT || ' ' || MON$READ_ONLY || ' ' || "
      "MON$SWEEP_INTERVAL || ' ' || MON$PAGE_BUFFERS as V from MON$DATABASE;";
  EXPECT_EQ(QueryOne(at(one, "data/main.fdb"), kHeader), QueryOne(at(two, "data/main.fdb"), kHeader));
  for (const char* dir : {"MAINDATA", "MAINDATA/ARCHIV", "media1", "media2", "zaloha", "data"})
    EXPECT_EQ(Names(at(one, dir)), Names(at(two, dir))) << dir;
}

TEST_F(MldrFinishParallelDb, AFailedBackupIsReportedAsOneAfterTheOtherReportsIt) {
  struct Case {
    const char* name;
    const char* dir;
    std::function<void(const std::string&)> block;
    const char* stage;
    bool same_work_files;
  };
  const Case cases[] = {
      // Both stations' results find a directory where their backups go.
      {"station results", "results",
       [](const std::string& root) {
         fs::remove(root + "/MAINDATA/Stanice.fbk");
         fs::create_directories(root + "/MAINDATA/Stanice.fbk");
         fs::create_directories(root + "/MAINDATA/Pelvar_1.gbk");
       },
       "zálohování výsledné databáze stanice \"PC1\"", true},
      // The harmonised backup finds a directory in its place. Side by side it is made
      // while the stations' tables are copied back, so their results are in the working
      // directory when its failure is read; the media and the main database are as one
      // after the other leaves them.
      {"harmonised backup", "harmonised", [](const std::string& root) { fs::create_directories(root + "/MAINDATA/Pelvar.gbk"); },
       "zálohování sehrané databáze", false},
  };
  const std::string main_before = PracticeChecksum(practice_->File("main.fdb"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun one = Finish(std::string("one-") + c.dir, 1, c.block);
    const TRun two = Finish(std::string("two-") + c.dir, 4, c.block);
    ASSERT_EQ(one.dialogs.size(), 1u) << ::testing::PrintToString(one.dialogs);
    EXPECT_NE(one.dialogs[0].find(c.stage), std::string::npos) << one.dialogs[0];
    // The engine ends a failed service's status with a closing line of its own only when its
    // worker wrote that line before the failure was read, which depends on timing; the
    // failure itself (stage, station, file and cause) is the same.
    const auto without_closing_line = [](std::vector<std::string> dialogs) {
      const std::string closing = " / Exiting before completion due to errors";
      for (std::string& d : dialogs)
        for (size_t at = d.find(closing); at != std::string::npos; at = d.find(closing, at))
          d.erase(at, closing.size());
      return dialogs;
    };
    EXPECT_EQ(without_closing_line(two.dialogs), without_closing_line(one.dialogs));
    const auto at = [](const TRun& run, const std::string& f) { return run.root + "/" + f; };
    for (const TRun* run : {&one, &two}) {
      EXPECT_EQ(run->page, 4);
      EXPECT_EQ(ReadFile(at(*run, "media1/Stanice.zip")), "original archive of PC1");
      EXPECT_EQ(ReadFile(at(*run, "media2/Pelvar.gbk")), "original backup of PC2");
      EXPECT_EQ(Names(at(*run, "media1")), std::vector<std::string>{"Stanice.zip"});
      EXPECT_EQ(Names(at(*run, "media2")), std::vector<std::string>{"Pelvar.gbk"});
      EXPECT_EQ(PracticeChecksum(at(*run, "data/main.fdb")), main_before);
      EXPECT_EQ(Names(at(*run, "data")), std::vector<std::string>{"main.fdb"});
      // No copy of the working database, no check restore, no record of deliveries left.
      for (const std::string& name : Names(at(*run, "MAINDATA"))) {
        EXPECT_EQ(name.find("Vysledek"), std::string::npos) << name;
        EXPECT_EQ(name.find("Sehrana"), std::string::npos) << name;
        EXPECT_EQ(name.find("Kontrola"), std::string::npos) << name;
        EXPECT_NE(name, "Dokonceni.txt");
      }
    }
    if (c.same_work_files) {
      EXPECT_EQ(Names(at(one, "MAINDATA")), Names(at(two, "MAINDATA")));
    }
  }
}

// The stations' media are folders the practice shares (its group may write them, others
// nothing) and the run's umask lets others read what it makes: each station's result (a
// zip archive, a backup copied), made one after the other or side by side, is the
// practice's as any file made there (read and write for the folder's owner and group,
// nothing for others). Another user of the practice has put a link to a file not made
// yet under the name each result is first written to: no result goes through it (nothing
// is made where it points), and each still reaches its station's file.
TEST_F(MldrFinishParallelDb, StationResultsAreThePracticesAndNeverGoThroughALink) {
  struct TMedium {
    const char* Result;
    const char* FirstWritten;
  };
  const TMedium media[] = {{"media1/Stanice.zip", "media1/Stanice.new.zip"},
                           {"media2/Pelvar.gbk", "media2/Pelvar.new.gbk"}};
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const auto plant = [&media](const std::string& root) {
      fs::create_directories(root + "/outside");
      for (const TMedium& m : media) {
        ASSERT_EQ(::chmod(fs::path(root + "/" + m.Result).parent_path().c_str(), 02770), 0);
        fs::create_symlink(root + "/outside/" + fs::path(m.Result).filename().string(), root + "/" + m.FirstWritten);
      }
    };
    const mode_t umask_before = ::umask(022);
    const TRun run = Finish("results-" + std::to_string(threads), threads, plant);
    ::umask(umask_before);
    EXPECT_EQ(run.dialogs, std::vector<std::string>{});
    EXPECT_EQ(run.page, 5);
    for (const TMedium& m : media) {
      SCOPED_TRACE(m.Result);
      struct stat st {};
      ASSERT_EQ(::lstat((run.root + "/" + m.Result).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0660u);
      EXPECT_GT(st.st_size, 100000);
    }
    EXPECT_EQ(Names(run.root + "/outside"), std::vector<std::string>{}) << "written through a link";
  }
}

// The check restore waits in the working directory, which every user of the practice may
// write, until it takes the main database's place: another user renames it away just
// before and puts a link to a private file, or a database of their own, under its name.
// Neither takes the main database's place: finishing stops, saying so, the main database
// and the private file as they were. The check restore renamed away and back is still the
// file that was checked, and takes the place.
TEST_F(MldrFinishParallelDb, OnlyTheCheckedRestoreTakesTheMainDatabasesPlace) {
  enum class Put { Link, OtherDatabase, SameFileBack };
  const std::string main_before = PracticeChecksum(practice_->File("main.fdb"));
  for (const Put put : {Put::Link, Put::OtherDatabase, Put::SameFileBack}) {
    const std::string name = put == Put::Link ? "link" : put == Put::OtherDatabase ? "other" : "back";
    SCOPED_TRACE(name);
    const std::string root = dir_.File("swap-" + name);
    const std::string secret = "soukrome-poznamky-" + name;
    bool swapped = false;
    // Once finishing turns to the main database.
    const auto swap = [&](const TFrmMldrMain& form) {
      if (swapped || AnsiToUtf8(form.L_Dokonceni).rfind("Obnova hlavní databáze", 0) != 0) return;
      swapped = true;
      std::string checked;
      for (const auto& e : fs::directory_iterator(root + "/MAINDATA"))
        if (e.path().filename().string().rfind("Kontrola", 0) == 0) checked = e.path().string();
      ASSERT_FALSE(checked.empty()) << ::testing::PrintToString(Names(root + "/MAINDATA"));
      fs::rename(checked, root + "/aside.fdb");
      if (put == Put::Link) {
        WriteFile(root + "/private.txt", secret);
        fs::create_symlink(root + "/private.txt", checked);
      } else if (put == Put::OtherDatabase) {
        fs::copy_file(practice_->File("st1.fdb"), checked);
      } else {
        fs::rename(root + "/aside.fdb", checked);
      }
    };
    const TRun run = Finish("swap-" + name, 4, {}, 0, swap);
    EXPECT_TRUE(swapped);
    if (put == Put::SameFileBack) {
      EXPECT_EQ(run.dialogs, std::vector<std::string>{});
      EXPECT_EQ(run.page, 5);
      EXPECT_EQ(QueryOne(root + "/data/main.fdb", "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"), "1");
      continue;
    }
    EXPECT_EQ(run.page, 4);
    ASSERT_EQ(run.dialogs.size(), 1u) << ::testing::PrintToString(run.dialogs);
    EXPECT_NE(run.dialogs[0].find("byla po kontrole nahrazena jiným souborem"), std::string::npos) << run.dialogs[0];
    EXPECT_NE(run.dialogs[0].find("Hlavní databáze ani soubory stanic nebyly změněny."), std::string::npos)
        << run.dialogs[0];
    EXPECT_EQ(ReadFile(root + "/data/main.fdb").find(secret), std::string::npos) << "the private file became main";
    EXPECT_EQ(PracticeChecksum(root + "/data/main.fdb"), main_before);
    EXPECT_EQ(ReadFile(root + "/media1/Stanice.zip"), "original archive of PC1");
    if (put == Put::Link) EXPECT_EQ(ReadFile(root + "/private.txt"), secret);
  }
}

}  // namespace
}  // namespace pelvar::test
