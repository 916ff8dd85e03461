// Finishing killed with SIGKILL. A child process (this test program run again, told by
// the environment to finish a prepared practice) kills itself at one of three points,
// found through the progress the wizard shows: between the deliveries of two stations,
// while the harmonised database is put in place of the main database (restored there, or
// side by side the backup's checked restore copied there), and after the
// main database was replaced while the results take the places of the stations' files.
// Before the main database is replaced, the main database's content and every station's
// file (byte for byte) are as before finishing; the next start of the wizard removes the results
// left beside the stations' files and says so; finishing run again from the start
// succeeds. After it, the next start places the remaining results and ends finishing:
// the harmonised main database and every station with its result. The work files a
// killed finishing left (the backup zipped under the entry's name, a half restore) are
// in the record of work files, so the next start removes them and names them. A start
// that finishes an interrupted finishing and is itself ended (SIGTERM) while it moves the
// work files to the archive leaves the start after it to complete the move and to say
// what the interrupted runs had done and what it did.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Pracuji.h"
#include "wizard/MldrMain.h"
#include "finish_fixture.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace mldrfinishkill_dbtest {

namespace fs = std::filesystem;

// Set for the child: "<point>|<practice directory>|<journal mark 1>|<journal mark 2>".
constexpr const char* kChildVariable = "PELVAR_FINISH_KILL";

enum KillPoint {
  kBetweenStations = 1,
  kReplacingMain = 2,
  kPlacingResults = 3,
  kStartMovingToArchive = 4,
  kZippingSecond = 5
};

const char* const kOriginalPc1 = "original archive of PC1";
const char* const kOriginalPc2 = "original backup of PC2";

[[noreturn]] void KillThisProcess() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

// Kills the process when the form shows the given finishing step.
class KillAtStep : public TMldrMainView {
 public:
  explicit KillAtStep(std::string step) : step_(std::move(step)) {}
  void Update(const TFrmMldrMain& form) override {
    if (!step_.empty() && AnsiToUtf8(form.L_Dokonceni) == step_) KillThisProcess();
  }

 private:
  std::string step_;
};

// Kills the process while the second station's result is zipped beside the first's
// (finishing side by side, both stations delivered as archives).
class KillWhileSecondZipped : public TMldrMainView {
 public:
  void Update(const TFrmMldrMain& form) override {
    if (AnsiToUtf8(form.L_DokonceniStanice).find("PC2: Zipování") != std::string::npos) KillThisProcess();
  }
};

// Kills the process halfway through putting the harmonised database in place of the main
// database, told by the progress window: the restore's lines (the main database restored
// from the harmonised backup) or its bar (the backup's checked restore copied beside the
// main database).
class KillDuringMainRestore : public TPracujiView {
 public:
  void Update(const TPracujiForm& form) override {
    if (MainRestoreHalfway(form)) KillThisProcess();
  }
};

// Ends the process with SIGTERM once the move of the work files to the archive has moved
// a few of them.
class TermDuringArchiveMove : public TPracujiView {
 public:
  void Update(const TPracujiForm& form) override {
    if (form.Kind() != TPracujiForm::TKind::Plain ||
        AnsiToUtf8(form.LabelInfo().Caption()) != "Přesouvání do archivu")
      return;
    const auto& window = static_cast<const TfrmPracuji&>(form);
    if (window.ProgressBarPracuji().Position() >= 3) {
      ::kill(::getpid(), SIGTERM);
      for (;;) ::pause();
    }
  }
};

// The child: finishes the practice until it is killed. Exit 3: the point never came.
// kStartMovingToArchive: a start of the wizard, ended while it moves the work files.
void RunChild(const std::string& order) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t bar = order.find('|', from);
    parts.push_back(order.substr(from, bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (parts.size() != 4) std::_Exit(4);
  const int point = std::stoi(parts[0]);
  InstallClientLibraryNameProvider();
  DialogLog dialogs;
  // The progress windows get their views when the data module makes them.
  if (point == kReplacingMain) {
    SetPracujiViewFactory(
        [](const TPracujiForm&) -> std::unique_ptr<TPracujiView> { return std::make_unique<KillDuringMainRestore>(); });
  }
  if (point == kStartMovingToArchive) {
    SetPracujiViewFactory(
        [](const TPracujiForm&) -> std::unique_ptr<TPracujiView> { return std::make_unique<TermDuringArchiveMove>(); });
    auto w = std::make_unique<FinishWizard>(AnsiString(parts[1] + "/"));
    w->Show();
    for (const std::string& t : dialogs.texts) fprintf(stderr, "dialog: %s\n", t.c_str());
    std::_Exit(3);
  }
  if (point == kZippingSecond) {
    auto w = PlayedWizard(parts[1], std::stoi(parts[2]), std::stoi(parts[3]), "media2/Pelvar.zip");
    w->SetFinishThreads(2);
    KillWhileSecondZipped view;
    w->SetView(&view);
    w->Btn_FinallyClick();
    for (const std::string& t : dialogs.texts) fprintf(stderr, "dialog: %s\n", t.c_str());
    std::_Exit(3);
  }
  auto w = PlayedWizard(parts[1], std::stoi(parts[2]), std::stoi(parts[3]));
  KillAtStep view(point == kBetweenStations ? "Kopírování zpět na média (2 z 2)"
                  : point == kPlacingResults ? "Ukládání výsledků na média (2 z 2)"
                                             : "");
  w->SetView(&view);
  w->Btn_FinallyClick();
  for (const std::string& t : dialogs.texts) fprintf(stderr, "dialog: %s\n", t.c_str());
  std::_Exit(3);
}

// Runs the child before any test when the program is started as one.
[[maybe_unused]] ::testing::Environment* const kKillChild = RegisterChildRun(kChildVariable, RunChild, 4);

class MldrFinishKillDb : public WizardEnv {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    practice_ = MakeFinishPractice("pelvar-finishkill", marks_).release();
    // Every test's main database is a copy of the practice's: its content, read once.
    main_checksum_ = PracticeChecksum(practice_->File("main.fdb"));
  }
  static void TearDownTestSuite() {
    delete practice_;
    practice_ = nullptr;
    placing_made_ = false;
  }

  void SetUp() override {
    WizardEnv::SetUp();
    root_ = dir_.Path();
    LayOut();
    main_before_ = main_checksum_;
  }

  // The played practice in root_, as preparation and the play-in leave it.
  void LayOut() {
    for (const char* d : {"data", "media1", "media2", "zaloha", "MAINDATA"}) fs::create_directories(At(d));
    WriteFile(At("Meldrun.ini"), "[DATABAZE]\r\nPath=" + At("data") +
                                            "\r\nDBFileName=main.fdb\r\nBkpPath=" + At("zaloha") +
                                            "\r\n");
    fs::copy_file(practice_->File("main.fdb"), At("data/main.fdb"));
    PlayAgain();
    WriteFile(Work("Stanice.fbk"), "unpacked backup of PC1");
    WriteFile(At("media1/Stanice.zip"), kOriginalPc1);
    WriteFile(At("media2/Pelvar.gbk"), kOriginalPc2);
    WriteFile(At("zaloha/Pelvar.cb0"), "earlier backup");
  }

  // The practice as a finishing killed while the results take the places of the
  // stations' files leaves it, in a folder of the suite that the test then works in:
  // made by the first test that needs it, put back at the same place for every later one.
  void KilledWhilePlacingResults() {
    const std::vector<std::string> state = {"data", "media1", "media2", "zaloha", "MAINDATA", "Meldrun.ini",
                                            "registry.reg"};
    root_ = practice_->File("placing");
    ::setenv("PELVAR_REGISTRY", At("registry.reg").c_str(), 1);
    if (!placing_made_) {
      fs::remove_all(root_);
      fs::create_directories(root_);
      LayOut();
      KillAt(kPlacingResults);
      KeepState(root_, practice_->File("placing-killed"), state);
      placing_made_ = !::testing::Test::HasFatalFailure();
    } else {
      PutStateBack(root_, practice_->File("placing-killed"), state);
    }
  }

  std::string At(const std::string& name) const { return root_ + "/" + name; }
  std::string Work(const std::string& name) const { return At("MAINDATA/" + name); }
  std::string Main() const { return At("data/main.fdb"); }

  // The working databases as preparation and the play-in make them again; whatever else
  // finishing left in the working directory stays.
  void PlayAgain() {
    const auto copy = [](const std::string& from, const std::string& to) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    };
    copy(practice_->File("harm.fdb"), Work("Main.fdb"));
    copy(practice_->File("st1.fdb"), Work("stanice.fdb"));
    copy(practice_->File("st2.fdb"), Work("pelvar.gdb"));
  }

  // Runs finishing in a child process that kills itself at the point.
  void KillAt(KillPoint point, int signal = SIGKILL) {
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string order = std::to_string(point) + "|" + root_ + "|" + std::to_string(marks_[0]) +
                             "|" + std::to_string(marks_[1]);
    const CommandResult r = RunCommand({"env", std::string(kChildVariable) + "=" + order,
                                        OwnEngineLockDir(root_), exe,
                                        std::string("--gtest_filter=") + info->test_suite_name() + "." +
                                            info->name()});
    ASSERT_EQ(r.exit_code, 128 + signal) << "the child was not killed at the point:\n" << r.output;
  }

  // The main database and the stations' files as before finishing.
  void ExpectUntouched() {
    // Its content: the next start reads the main database to tell what it holds.
    EXPECT_EQ(PracticeChecksum(Main()), main_before_) << "the main database changed";
    EXPECT_TRUE(ReadFile(At("media1/Stanice.zip")) == kOriginalPc1) << "PC1's file changed";
    EXPECT_TRUE(ReadFile(At("media2/Pelvar.gbk")) == kOriginalPc2) << "PC2's file changed";
    EXPECT_FALSE(fs::exists(At("media1/Stanice.old")));
    EXPECT_FALSE(fs::exists(At("media2/Pelvar.old")));
  }
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static AnsiString Level() {
    return WizardRegText("Level");
  }
  // The next start of the wizard, with the messages it gives.
  std::vector<std::string> NextStart() {
    DialogLog dialogs;
    auto w = std::make_unique<FinishWizard>(AnsiString(root_ + "/"));
    w->Show();
    w.reset();
    return dialogs.texts;
  }
  // The work files a killed finishing left, with the checked restore of the harmonised
  // backup first when finishing ran side by side (it is made first, and kept until it
  // takes the main database's place).
  std::vector<std::string> WithCheckedRestore(std::vector<std::string> files) const {
    if (fs::exists(Work("Kontrola.fdb.restoring"))) files.insert(files.begin(), Work("Kontrola.fdb.restoring"));
    return files;
  }
  // Killed before the main database was replaced: the next start removes the results
  // written beside the stations' files; finishing run again from the start succeeds.
  // The work files finishing left (the zipped station's backup, the half restore beside
  // the main database) are removed too, and named.
  void ExpectTakenBackAndFinishedAgain(const std::vector<std::string>& leftovers) {
    std::vector<std::string> expected{
        "Předchozí dokončení sehrávání nebylo dokončeno.\rHlavní databáze ani soubory "
        "stanic nebyly změněny. Spusťte sehrávání znovu se stejnými soubory stanic."};
    if (!leftovers.empty()) {
      std::string removed;
      for (const std::string& f : leftovers) removed += f + "\r\n";
      expected.push_back("Průvodce odstranil soubory, které po sobě zanechalo předchozí nedokončené sehrávání:\r" +
                         removed);
    }
    EXPECT_EQ(NextStart(), expected);
    for (const std::string& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    ExpectUntouched();
    EXPECT_EQ(Names(At("media1")), std::vector<std::string>{"Stanice.zip"});
    EXPECT_EQ(Names(At("media2")), std::vector<std::string>{"Pelvar.gbk"});
    EXPECT_FALSE(fs::exists(Work("Dokonceni.txt")));
    EXPECT_EQ(NextStart(), std::vector<std::string>{}) << "the record is gone";

    PlayAgain();
    DialogLog dialogs;
    auto w = PlayedWizard(root_, marks_[0], marks_[1]);
    w->Btn_FinallyClick();
    EXPECT_EQ(dialogs.texts, std::vector<std::string>{});
    EXPECT_EQ(w->PageIndex(), 5);
    w.reset();
    ExpectFinished();
  }
  // The harmonised main database, every station's result in its place with its original
  // file as ".old", the backups rotated.
  void ExpectFinished() {
    EXPECT_EQ(QueryOne(Main(), "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
    EXPECT_EQ(Names(At("media1")), (std::vector<std::string>{"Stanice.old", "Stanice.zip"}));
    EXPECT_EQ(Names(At("media2")), (std::vector<std::string>{"Pelvar.gbk", "Pelvar.old"}));
    EXPECT_EQ(ReadFile(At("media1/Stanice.old")), kOriginalPc1);
    EXPECT_EQ(ReadFile(At("media2/Pelvar.old")), kOriginalPc2);
    const CommandResult r = RunCommand({"unzip", "-Z1", At("media1/Stanice.zip")});
    EXPECT_EQ(r.output, "Identifikace.txt\nPelvar.cb0\n");
    const std::string pc2 = At("pc2.fdb");
    fs::remove(pc2);
    const CommandResult b = RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                                        At("media2/Pelvar.gbk"), pc2});
    ASSERT_EQ(b.exit_code, 0) << b.output;
    EXPECT_EQ(QueryOne(pc2, "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
    EXPECT_EQ(ReadFile(At("zaloha/Pelvar.cb1")), "earlier backup");
    EXPECT_FALSE(fs::exists(Work("Dokonceni.txt")));
    EXPECT_EQ(Level(), "0");
  }

  static TempDir* practice_;
  static int marks_[2];
  static inline std::string main_checksum_;
  static inline bool placing_made_ = false;
  std::string root_;
  std::string main_before_;
};

TempDir* MldrFinishKillDb::practice_ = nullptr;
int MldrFinishKillDb::marks_[2] = {0, 0};

// The first station's archive is written beside its file, the second station's copy
// about to start.
TEST_F(MldrFinishKillDb, KilledBetweenTwoStationDeliveriesChangesNothing) {
  KillAt(kBetweenStations);
  ExpectUntouched();
  EXPECT_EQ(Names(At("media1")), (std::vector<std::string>{"Stanice.new.zip", "Stanice.zip"}));
  EXPECT_EQ(Names(At("media2")), std::vector<std::string>{"Pelvar.gbk"});
  EXPECT_TRUE(fs::exists(Work("Dokonceni.txt")));
  // The first station's backup, zipped under the entry's name, is a work file; so is the
  // checked restore of the harmonised backup, kept for the main database.
  ASSERT_TRUE(fs::exists(Work("Pelvar.cb0")));
  ExpectTakenBackAndFinishedAgain(WithCheckedRestore({Work("Pelvar.cb0")}));
}

// Side by side, both stations delivered as archives: killed while the second station's
// archive is made from its rebuilt backup, in a folder of its own ("Zip2"). The next
// start takes the run back and removes that folder with the backup in it, and names it;
// nothing of the run stays in the working directory for later runs to work beside.
TEST_F(MldrFinishKillDb, KilledWhileTheSecondResultIsZippedLeavesNoFolderBehind) {
  WriteFile(At("media2/Pelvar.zip"), kOriginalPc2);
  KillAt(kZippingSecond);
  ASSERT_TRUE(fs::exists(Work("Zip2/Pelvar.cb0"))) << ::testing::PrintToString(Names(At("MAINDATA")));
  const std::vector<std::string> said = NextStart();
  ASSERT_EQ(said.size(), 2u) << ::testing::PrintToString(said);
  EXPECT_NE(said[0].find("Hlavní databáze ani soubory stanic nebyly změněny."), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("Průvodce odstranil soubory, které po sobě zanechalo předchozí nedokončené sehrávání:"),
            std::string::npos)
      << said[1];
  EXPECT_NE(said[1].find(Work("Zip2") + "\r\n"), std::string::npos) << said[1];
  for (const auto& e : fs::directory_iterator(At("MAINDATA")))
    EXPECT_FALSE(e.is_directory()) << "left in the working directory: " << e.path();
  EXPECT_EQ(PracticeChecksum(Main()), main_before_) << "the main database changed";
  EXPECT_EQ(Names(At("media2")), (std::vector<std::string>{"Pelvar.gbk", "Pelvar.zip"}));
  EXPECT_TRUE(ReadFile(At("media2/Pelvar.zip")) == kOriginalPc2);
  EXPECT_EQ(Names(At("media1")), std::vector<std::string>{"Stanice.zip"});
  EXPECT_EQ(NextStart(), std::vector<std::string>{});
}

// Every result is written; the harmonised database is half way beside the main
// database (side by side: the checked restore half copied there).
TEST_F(MldrFinishKillDb, KilledWhileTheMainDatabaseIsReplacedChangesNothing) {
  KillAt(kReplacingMain);
  EXPECT_TRUE(fs::exists(At("data/main.fdb.restoring"))) << "the restore was not under way: " << ::testing::PrintToString(Names(At("data")));
  ExpectUntouched();
  EXPECT_EQ(Names(At("media1")), (std::vector<std::string>{"Stanice.new.zip", "Stanice.zip"}));
  EXPECT_EQ(Names(At("media2")), (std::vector<std::string>{"Pelvar.gbk", "Pelvar.new.gbk"}));
  EXPECT_EQ(Level(), "10");
  ExpectTakenBackAndFinishedAgain(WithCheckedRestore({Work("Pelvar.cb0"), At("data/main.fdb.restoring")}));
}

// The same with the main database named by an administrator's link to a file in another
// folder: the harmonised database was half way beside that file, where the next start
// finds it and removes it; finishing run again replaces that file, and the link stays.
TEST_F(MldrFinishKillDb, KilledWhileTheMainDatabaseNamedByALinkIsReplacedChangesNothing) {
  fs::create_directories(At("real"));
  fs::rename(Main(), At("real/main.fdb"));
  fs::create_symlink(At("real/main.fdb"), Main());
  KillAt(kReplacingMain);
  EXPECT_TRUE(fs::exists(At("real/main.fdb.restoring"))) << "the restore was not under way: " << ::testing::PrintToString(Names(At("real")));
  ExpectTakenBackAndFinishedAgain(WithCheckedRestore({Work("Pelvar.cb0"), At("real/main.fdb.restoring")}));
  EXPECT_TRUE(fs::is_symlink(Main()));
  EXPECT_EQ(Names(At("real")), std::vector<std::string>{"main.fdb"});
}

// The main database holds the harmonised data, the first station has its result, the
// second station's result lies beside its file: the next start places it and ends
// finishing.
TEST_F(MldrFinishKillDb, KilledWhileTheResultsArePlacedIsFinishedAtTheNextStart) {
  KilledWhilePlacingResults();
  EXPECT_EQ(QueryOne(Main(), "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
  EXPECT_EQ(Names(At("media1")), (std::vector<std::string>{"Stanice.old", "Stanice.zip"}));
  EXPECT_EQ(ReadFile(At("media1/Stanice.old")), kOriginalPc1);
  EXPECT_EQ(Names(At("media2")), (std::vector<std::string>{"Pelvar.gbk", "Pelvar.new.gbk"}));
  EXPECT_TRUE(ReadFile(At("media2/Pelvar.gbk")) == kOriginalPc2) << "PC2's file changed";
  EXPECT_EQ(Level(), "10");

  EXPECT_EQ(NextStart(),
            std::vector<std::string>{"Předchozí dokončení sehrávání nebylo dokončeno.\rHlavní databáze již "
                                     "obsahuje sehraná data; výsledky stanic byly nyní uloženy na místo jejich "
                                     "souborů (původní soubory mají příponu \".old\")."});
  ExpectFinished();
  for (const auto& e : fs::directory_iterator(At("MAINDATA")))
    EXPECT_TRUE(e.is_directory()) << "left in the working directory: " << e.path();
}

// A start that takes that finishing over copies among the backup generations only the
// harmonised backup the killed run made: where another user of the practice put something
// else under its name meanwhile (a file renamed over it, a second name of another file, a
// link to one), nothing of it goes there; the box names it, and the generations stay.
TEST_F(MldrFinishKillDb, ATakenOverFinishingCopiesAmongTheBackupsOnlyTheBackupTheKilledRunMade) {
  for (const std::string put : {"file", "second name", "link"}) {
    SCOPED_TRACE(put);
    KilledWhilePlacingResults();
    const std::string backup = Work("Pelvar.gbk");
    const std::string planted = At("planted.gbk");
    WriteFile(planted, "another user's file");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(backup)));
    if (put == "file") {
      fs::copy_file(planted, Work("planted.gbk"));
      fs::rename(Work("planted.gbk"), backup);
    } else if (put == "second name") {
      fs::remove(backup);
      fs::create_hard_link(planted, backup);
    } else {
      fs::remove(backup);
      fs::create_symlink(planted, backup);
    }
    const std::vector<std::string> said = NextStart();
    bool named = false;
    for (const std::string& text : said)
      named = named || text.find("Pod názvem " + backup + " už není záloha, kterou průvodce vytvořil") !=
                           std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(said);
    for (const auto& e : fs::directory_iterator(At("zaloha")))
      EXPECT_NE(ReadFile(e.path().string()), "another user's file") << e.path();
    EXPECT_EQ(ReadFile(At("zaloha/Pelvar.cb0")), "earlier backup");
    EXPECT_EQ(ReadFile(planted), "another user's file");
    EXPECT_EQ(QueryOne(Main(), "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
    fs::remove(planted);
  }
}

// The start after that is ended by SIGTERM while it moves the work files to the archive:
// the start after it finishes the move, rotates the backups no second time, and tells
// what the interrupted run had completed and what it did now.
TEST_F(MldrFinishKillDb, EndedWhileTheNextStartMovesTheWorkFilesItIsToldAndFinished) {
  KilledWhilePlacingResults();
  KillAt(kStartMovingToArchive, SIGTERM);
  EXPECT_EQ(QueryOne(Main(), "select POHLAVI as V from POHLAVI where ID_POHLAVI = 999001;"), "sehraná");
  ASSERT_TRUE(fs::exists(At("MAINDATA/ARCHIV"))) << "the move had not begun";

  const std::vector<std::string> said = NextStart();
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
  for (const std::string& part :
       {std::string("Předchozí dokončení sehrávání nebylo dokončeno."),
        std::string("Přerušené sehrávání již uložilo sehraná data do hlavní databáze, výsledky stanic na místo "
                    "jejich souborů (původní soubory mají příponu \".old\") a sehranou zálohu mezi zálohy "
                    "hlavní databáze."),
        std::string("Nyní byly zbývající pracovní soubory přesunuty do archivu " + Work("ARCHIV") + ".")})
    EXPECT_NE(said[0].find(part), std::string::npos) << part << "\n" << said[0];
  ExpectFinished();
  // Every work file is in the archive; only the run's lock stays behind.
  for (const std::string& name : Names(At("MAINDATA")))
    EXPECT_TRUE(name == "ARCHIV" || name == "Pruvodce.lck") << name;
  for (const char* name : {"Main.fdb", "stanice.fdb", "pelvar.gdb"}) EXPECT_TRUE(fs::exists(Work(std::string("ARCHIV/") + name))) << name;
  EXPECT_EQ(NextStart(), std::vector<std::string>{}) << "the record is gone";
}

}  // namespace mldrfinishkill_dbtest
}  // namespace pelvar::test
