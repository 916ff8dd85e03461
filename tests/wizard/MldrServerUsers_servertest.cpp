// Every OS user of a practice runs the wizard in server mode ("MyProtocol" and
// "ServerProtocol" TCP/IP, the Firebird server on localhost, which runs as its own user
// and makes the working databases as its own files): two users of the practice's group,
// neither in the server's group, with umask 027, run it one after the other in a
// working directory an administrator made (shared as earlier versions shared it: every
// user may create files, only a file's owner removes or renames it; or shared with the
// practice's group and the server's user, as the wizard shares one it makes), after the
// other's run was killed while it played and while it finished, and after the other's
// finished run. Each run they finish ends with status 0 and the main database (read through the
// server) whole, holding the station's row, and leaves none of the working databases the
// server made as its own files in the working directory that neither user owns (a killed
// run's go at the next start of anyone); the station's medium gets a new archive.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "support/firebird.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "sync/Pracuji.h"
#include "wizard/MldrMain.h"
#include "wizard/WorkDirSharing.h"
#include "../sync/play_practice.h"
#include "rename_kill.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// The practice's group and its two users (numbers only: the wizard says the number then).
constexpr unsigned kPracticeGroup = 4342;
constexpr unsigned kUserA = 4343;
constexpr unsigned kUserB = 4344;
// A user of this computer outside the practice (not of its group).
constexpr unsigned kOutsider = 4345;

constexpr const char* kChildVariable = "PELVAR_SERVER_USERS_CHILD";

class UserWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  ~UserWizard() override { BeforeDestruction(); }

 protected:
  std::unique_ptr<TMeldrun> NewEngine() override {
    auto engine = TFrmMldrMain::NewEngine();
    engine->ReferenceDate = PracticeToday();
    return engine;
  }
};

[[noreturn]] void KillThisProcess() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

// Kills the process once the play-in plays ("play"), once finishing copies the first
// station's tables back ("finish"), once it is to replace the main database, every
// result written ("restoring") or once it places the results ("placing", right after the
// main database was replaced).
class KillAt : public TMldrMainView {
 public:
  explicit KillAt(std::string when) : when_(std::move(when)) {}
  // What else happens as the form changes (another user's step at a moment of the run).
  std::function<void(const TFrmMldrMain&)> also;
  void Update(const TFrmMldrMain& form) override {
    if (also) also(form);
    if (when_ == "play" && form.PageIndex() == 2 && form.Animate1Active && !form.L_Action.empty()) KillThisProcess();
    const std::string step = AnsiToUtf8(form.L_Dokonceni);
    if (when_ == "finish" && form.PageIndex() == 4 && step.rfind("Kopie původní tabulky", 0) == 0)
      KillThisProcess();
    if (when_ == "restoring" && form.PageIndex() == 4 && step.rfind("Obnova hlavní databáze", 0) == 0)
      KillThisProcess();
    if (when_ == "placing" && form.PageIndex() == 4 && step.rfind("Ukládání výsledků na média", 0) == 0)
      KillThisProcess();
  }

 private:
  std::string when_;
};

// Kills the process while the work files move to the archive ("archive": the backups
// rotated before), told by the progress window.
class KillInArchiveMove : public TPracujiView {
 public:
  void Update(const TPracujiForm& form) override {
    if (form.Kind() == TPracujiForm::TKind::Plain &&
        AnsiToUtf8(form.LabelInfo().Caption()) == "Přesouvání do archivu" &&
        static_cast<const TfrmPracuji&>(form).ProgressBarPracuji().Position() >= 1)
      KillThisProcess();
  }
};

// The child: "<program folder>|<medium>|<kill: none, play or finish>". The wizard of the
// folder as the administrator drives it: the station, every table group, Next, Next,
// Start, Next, Finally, every box answered with its default button (printed). Ends with
// the run's outcome.
void RunUserChild(const std::string& order) {
  const size_t bar1 = order.find('|');
  const size_t bar2 = order.find('|', bar1 + 1);
  const std::string dir = order.substr(0, bar1);
  const std::string medium = order.substr(bar1 + 1, bar2 - bar1 - 1);
  const std::string kill = order.substr(bar2 + 1);
  InstallClientLibraryNameProvider();
  SetDialogResponder([](const TDialogRequest& r) {
    std::fprintf(stdout, "dialog: %s\n", AnsiToUtf8(r.Text).c_str());
    std::fflush(stdout);
    return r.DefaultResult != mrNone ? r.DefaultResult : int(mrOk);
  });
  if (kill == "archive") {
    SetPracujiViewFactory(
        [](const TPracujiForm&) -> std::unique_ptr<TPracujiView> { return std::make_unique<KillInArchiveMove>(); });
  }
  // "rotation": midway through the backups' rotation, when the generations from the
  // second on have moved up one place.
  if (kill == "rotation" && !KillAtRename(dir + "/zaloha/Pelvar.cb2", "/Pelvar.cb1")) std::_Exit(5);
  auto w = std::make_unique<UserWizard>(AnsiString(dir + "/"));
  w->MakeDataModule();
  w->Show();
  // "swap": once both files of the station's archive are written and before the zip kit
  // reads them, another user of the practice puts links to B's private file under their
  // names.
  if (kill == "swap") {
    w->ZipKit()->OnConfirmSave = [dir](TObject*, bool& confirm) {
      confirm = true;
      for (const std::string& name : {dir + "/Identifikace.txt", dir + "/MAINDATA/Pelvar.cb0"}) {
        ::unlink(name.c_str());
        if (::symlink((dir + "/victims/Data/tajne.txt").c_str(), name.c_str()) != 0) std::_Exit(6);
      }
    };
  }
  // "replace-<backup>": another user of the practice renames the entry they made as
  // planted/entry (a link to another backup, or a backup of their own) over a backup the
  // run made, once a restore of it is about to start: the unpacked station backup
  // ("station"), the main database's backup in preparation ("main"), the harmonised
  // backup as finishing turns to the main database ("harmonised"); or over the harmonised
  // backup once the work files are to move, before the rotation copies it ("rotation").
  KillAt view(kill);
  if (kill == "replace-rotation") {
    const std::string target = dir + "/MAINDATA/Pelvar.gbk";
    auto done = std::make_shared<bool>(false);
    view.also = [=](const TFrmMldrMain& form) {
      if (*done || form.PageIndex() != 4 ||
          AnsiToUtf8(form.L_Dokonceni).rfind("Přesouvání pracovních souborů", 0) != 0)
        return;
      *done = true;
      if (::rename((dir + "/planted/entry").c_str(), target.c_str()) != 0) std::_Exit(7);
      std::fprintf(stdout, "replaced: %s\n", target.c_str());
      std::fflush(stdout);
    };
  } else if (kill.rfind("replace-", 0) == 0) {
    TDMMeldrun* dm = w->MakeDataModule();
    const std::string which = kill.substr(8);
    const std::string target = dir + (which == "station" ? "/MAINDATA/stanice1.fbk" : "/MAINDATA/Pelvar.gbk");
    const std::function<void(const AnsiString&)> before = dm->OnRestoreWorkFile;
    const TFrmMldrMain* form = w.get();
    auto done = std::make_shared<bool>(false);
    dm->OnRestoreWorkFile = [=](const AnsiString& file) {
      if (before) before(file);
      struct stat st {};
      if (*done || ::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
      const bool now = which == "station" ||
                       (which == "main" && form->PageIndex() == 0) ||
                       (which == "harmonised" && form->PageIndex() == 4 &&
                        AnsiToUtf8(form->L_Dokonceni).rfind("Obnova hlavní databáze", 0) == 0);
      if (!now) return;
      *done = true;
      if (::rename((dir + "/planted/entry").c_str(), target.c_str()) != 0) std::_Exit(7);
      std::fprintf(stdout, "replaced: %s\n", target.c_str());
      std::fflush(stdout);
    };
  }
  w->SetView(&view);
  // "start": only the start (the locks and the leftovers), the outcome so far.
  if (kill == "start") {
    std::fprintf(stdout, "page: %d\n", w->PageIndex());
    std::fflush(stdout);
    std::_Exit(w->RunOutcome());
  }
  w->FillStationGrid("PC1|" + medium);
  w->CB_VerifyZaloha.Checked = false;
  w->TimerTimer();
  w->Btn_NextClick();
  if (w->PageIndex() == 1) {
    w->TimerTimer();
    w->Btn_NextClick();
  }
  if (w->PageIndex() == 2) w->Btn_StartClick();
  if (w->PageIndex() == 3) w->Btn_NextClick();
  if (w->PageIndex() == 4) w->Btn_FinallyClick();
  w->SetView(nullptr);
  std::fprintf(stdout, "page: %d\n", w->PageIndex());
  std::fflush(stdout);
  const int outcome = w->RunOutcome();
  w.reset();
  std::_Exit(outcome);
}

[[maybe_unused]] ::testing::Environment* const kUserChild = RegisterChildRun(kChildVariable, RunUserChild, 9);

// The working directory's files, one a line: name, owner, mode, size.
std::string Listing(const std::string& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    out += e.path().filename().string() + " " + std::to_string(st.st_uid) + " " + mode + " " +
           std::to_string(st.st_size) + "\n";
  }
  return out;
}

class MldrServerUsers : public WizardEnv {
 protected:
  static void SetUpTestSuite() { InstallClientLibraryNameProvider(); }
  void SetUp() override {
    WizardEnv::SetUp();
    if (::geteuid() != 0 || !HaveProgram("setpriv"))
      GTEST_SKIP() << "runs the wizard as other OS users, which needs root and setpriv";
    // The program those users run: this test program, copied where they may run it.
    fs::create_directories(Dir("bin"));
    fs::copy_file(fs::read_symlink("/proc/self/exe"), Dir("bin/test_program"));
    Share(dir_.Path(), 02775);
    Share(Dir("bin"), 0755);
  }
  std::string Dir(const std::string& name) const { return dir_.File(name); }
  // The working databases in the working directory, which the server makes as its own
  // files there.
  std::vector<std::string> WorkingDatabases() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(Dir("MAINDATA"))) {
      const std::string ext = e.path().extension().string();
      if (e.is_symlink()) continue;  // another user's link, no database the server made
      if (ext == ".fdb" || ext == ".gdb" || ext == ".restoring") found.push_back(e.path().filename().string());
    }
    return found;
  }
  static void Share(const std::string& path, unsigned mode, unsigned uid = 0, unsigned gid = kPracticeGroup) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  // The wizard of the practice run by `uid` (its own group and the practice's, umask 027)
  // in the program folder; `kill` as the child takes it.
  // `limit` (seconds, 0 for none) ends a run that hangs with SIGTERM (status 124).
  CommandResult RunAs(unsigned uid, const std::string& kill, int limit = 0) {
    const std::string lock = OwnEngineLockDir(Dir("locks"));
    fs::permissions(lock.substr(14), static_cast<fs::perms>(0777));
    const std::string registry = Dir("reg-" + std::to_string(uid));
    const std::string test = std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                             "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> argv = {
        "setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
        "--groups=" + std::to_string(kPracticeGroup), "sh", "-c", "umask 027 && cd \"$0\" && exec \"$@\"",
        dir_.Path(), "env",
        std::string(kChildVariable) + "=" + dir_.Path() + "|" + Dir("media1/stanice1.zip") + "|" + kill,
        "PELVAR_REGISTRY=" + registry, lock, Dir("bin/test_program"), "--gtest_filter=" + test};
    if (limit > 0) argv.insert(argv.begin(), {"timeout", "-s", "TERM", std::to_string(limit)});
    return RunCommand(argv);
  }
  // The practice: the main database in a folder the server reaches, a station whose
  // archive (on a medium of the practice's group) brings a new diagnosis, the settings of
  // the server mode.
  void MakePractice(bool server_mode = true) {
    fs::create_directories(Dir("locks"));
    fs::permissions(Dir("locks"), static_cast<fs::perms>(0777));
    for (const char* d : {"data", "media1", "zaloha", "stations"}) fs::create_directories(Dir(d));
    // The main database where the server reads and writes it.
    const std::string main = Dir("data/main.fdb");
    PlayPractice::CopyTo("main.fdb", main);
    Share(Dir("data"), 0777);
    Share(main, 0666);
    through_server_ = "localhost:" + main;
    Share(Dir("zaloha"), 02770);
    Share(Dir("media1"), 02770);
    // The station's medium: a new diagnosis.
    const std::string station = Dir("stations/st.fdb");
    PlayPractice::CopyTo("st.fdb", station);
    const CommandResult q = RunIsql(
        "insert into DIAGNOZA (ID_DIAGNOZA, DIAGNOZA, DIAGNOZA_NAZEV, ST) values "
        "(gen_id(GEN_DIAGNOZA, 1), 'USR54', 'Od uživatelů praxe', 'I');\ncommit;\n",
        station);
    ASSERT_EQ(q.exit_code, 0) << q.output;
    const std::string backup = Dir("stations/st.fbk");
    CommandResult r = RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword, station, backup});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string medium = Dir("media1/stanice1.zip");
    r = RunCommand({"python3", "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                    "    z.writestr('Identifikace.txt', sys.argv[2] + '\\r\\n')\n"
                    "    z.write(sys.argv[3], 'Pelvar.cb0')\n",
                    medium, "PC1", backup});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Share(medium, 0660);
    WriteFile(Dir("Meldrun.ini"),
              "[DATABAZE]\r\nPath=" + Dir("data") + "\r\nDBFileName=main.fdb\r\nBkpPath=" + Dir("zaloha") + "\r\n" +
                  (server_mode ? "[WORKSTATION]\r\nMyProtocol=TCP/IP\r\n[SERVER]\r\nServerName=localhost\r\n"
                                 "ServerProtocol=TCP/IP\r\n"
                               : ""));
    Share(Dir("Meldrun.ini"), 0664);
  }
  std::string through_server_;
};

TEST_F(MldrServerUsers, EveryUserRunsAfterAnotherAfterAnAdministratorAndAfterAKill) {
  PELVAR_REQUIRE_SERVER();
  MakePractice();
  // The working directory as an administrator's run of an earlier version left it.
  fs::create_directories(Dir("MAINDATA"));
  Share(Dir("MAINDATA"), 01777, 0, 0);
  // A user outside the practice, who may make files there but no user of the practice may
  // rename or remove them, has put in entries that no run makes: links to user B's
  // private file and to a database of the server's own user, a pipe. Every run leaves
  // them: it copies nothing through them into its archive (where the practice reads
  // it), drops nothing through them, waits on no pipe.
  const passwd* server = ::getpwnam("firebird");
  if (server == nullptr) GTEST_SKIP() << "the server's own user (firebird) is not known";
  fs::create_directories(Dir("victims"));
  Share(Dir("victims"), 0755, 0, 0);
  WriteFile(Dir("victims/notes.txt"), "private");
  Share(Dir("victims/notes.txt"), 0600, kUserB, kUserB);
  fs::copy_file(Dir("data/main.fdb"), Dir("victims/server.fdb"));
  Share(Dir("victims/server.fdb"), 0600, server->pw_uid, server->pw_gid);
  const std::string server_db_before = ReadFile(Dir("victims/server.fdb"));
  fs::create_symlink(Dir("victims/notes.txt"), Dir("MAINDATA/Poznamky.txt"));
  fs::create_symlink(Dir("victims/server.fdb"), Dir("MAINDATA/Cizi.fdb"));
  ASSERT_EQ(::mkfifo(Dir("MAINDATA/Roura.txt").c_str(), 0666), 0);
  for (const char* planted : {"MAINDATA/Poznamky.txt", "MAINDATA/Cizi.fdb", "MAINDATA/Roura.txt"})
    ASSERT_EQ(::lchown(Dir(planted).c_str(), kOutsider, kOutsider), 0);
  const auto planted_untouched = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(ReadFile(Dir("victims/notes.txt")), "private");
    ASSERT_TRUE(fs::exists(Dir("victims/server.fdb")));
    EXPECT_TRUE(ReadFile(Dir("victims/server.fdb")) == server_db_before) << "the server's database changed";
    for (const auto& e : fs::recursive_directory_iterator(Dir("MAINDATA"))) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 7)
        EXPECT_NE(ReadFile(e.path().string()), "private") << e.path() << " holds B's private file";
    }
  };

  const std::string& through_server = through_server_;
  const auto main_whole = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(QueryOne(through_server, "select count(*) as V from RDB$DATABASE;"), "1");
    EXPECT_EQ(QueryOne(through_server, "select count(*) as V from DIAGNOZA where DIAGNOZA = 'USR54';"), "1");
  };
  const auto finished = [&](unsigned uid, const char* when) {
    SCOPED_TRACE(when);
    const CommandResult run = RunAs(uid, "none");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("page: 5"), std::string::npos) << run.output;
    main_whole(when);
    // The working databases the server made as its own files, a killed run's among them,
    // are gone: no run makes them again under new names.
    EXPECT_EQ(WorkingDatabases(), std::vector<std::string>{}) << Listing(Dir("MAINDATA"));
    planted_untouched(when);
    return run.output;
  };
  const auto killed = [&](unsigned uid, const char* kill) {
    const CommandResult run = RunAs(uid, kill);
    ASSERT_EQ(run.exit_code, 128 + SIGKILL) << kill << "\n" << run.output;
  };
  killed(kUserA, "play");
  finished(kUserB, "after the administrator made the folder and the other's run was killed in its play-in");
  killed(kUserA, "finish");
  // The other's files, which only their owner or the folder's may remove here: the box
  // that names them says how the folder is shared so that any user of the practice may.
  const std::string after_kill = finished(kUserB, "after the other's run was killed in finishing");
  EXPECT_NE(after_kill.find("spusťte sehrávání jednou jako uživatel root"), std::string::npos) << after_kill;
  EXPECT_NE(after_kill.find("chmod 2770 " + Dir("MAINDATA") + "; setfacl -m u:firebird:rwx"), std::string::npos)
      << after_kill;
  finished(kUserA, "after the other's finished run");
  EXPECT_TRUE(fs::exists(Dir("media1/stanice1.old")));
}

// The main database in the server's own data folder (its owner's, 0770, as a server keeps
// its databases), which the user may not enter: the run goes through the server and
// ends with status 0, the harmonised main database (restored by the server in its place)
// holding the station's row.
TEST_F(MldrServerUsers, TheMainDatabaseInTheServersClosedFolderIsHarmonised) {
  PELVAR_REQUIRE_SERVER();
  const passwd* server = ::getpwnam("firebird");
  if (server == nullptr) GTEST_SKIP() << "the server's own user (firebird) is not known";
  MakePractice();
  Share(Dir("data"), 0770, server->pw_uid, server->pw_gid);
  Share(Dir("data/main.fdb"), 0660, server->pw_uid, server->pw_gid);
  const CommandResult run = RunAs(kUserA, "none");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("page: 5"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("nebyla nalezena"), std::string::npos) << run.output;
  EXPECT_EQ(QueryOne(through_server_, "select count(*) as V from DIAGNOZA where DIAGNOZA = 'USR54';"), "1");
  struct stat st {};
  ASSERT_EQ(::stat(Dir("data/main.fdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, server->pw_uid);
}

// Server mode with the working directory an administrator made for the practice's group
// (root, the practice's group, 2775): the server's user, not of the group, may not write
// into it. Preparation stops before anything is backed up, with a box that names the
// folder, the server's user and what to do; nothing is changed.
TEST_F(MldrServerUsers, AWorkingDirectoryClosedToTheServerStopsPreparationSayingWhy) {
  PELVAR_REQUIRE_SERVER();
  const passwd* server = ::getpwnam("firebird");
  if (server == nullptr) GTEST_SKIP() << "the server's own user (firebird) is not known";
  MakePractice();
  fs::create_directories(Dir("MAINDATA"));
  Share(Dir("MAINDATA"), 02775);
  const CommandResult run = RunAs(kUserA, "none");
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("page: 0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("do pracovního adresáře " + Dir("MAINDATA") +
                            " nesmí zapisovat databázový server (běží jako uživatel firebird)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("chmod 2770 " + Dir("MAINDATA") + "; setfacl -m u:firebird:rwx,d:u:firebird:rwx"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Soubor zálohy nelze otevřít"), std::string::npos) << run.output;
  EXPECT_EQ(QueryOne(through_server_, "select count(*) as V from DIAGNOZA where DIAGNOZA = 'USR54';"), "0");
}

// In-process (no server in the settings), the main database's folder is one the user may
// enter but not write into (the main database itself writable): the harmonised database
// could not be put in its place at the end. Preparation stops, naming the folder, the
// user and what to do, before any station is played; the main database is unchanged.
TEST_F(MldrServerUsers, AMainFolderTheUserMayNotWriteStopsPreparation) {
  PELVAR_REQUIRE_SERVER();
  MakePractice(false);
  Share(Dir("data"), 0755, 0, 0);
  fs::create_directories(Dir("MAINDATA"));
  Share(Dir("MAINDATA"), 01777, 0, 0);
  const CommandResult run = RunAs(kUserA, "none");
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("page: 0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("do adresáře hlavní databáze " + Dir("data") + " nesmí uživatel, pod kterým průvodce běží (" +
                            std::to_string(kUserA) + "), zapisovat"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(QueryOne(Dir("data/main.fdb"), "select count(*) as V from DIAGNOZA where DIAGNOZA = 'USR54';"), "0");
}

// Whether the server's user may write into the working directory (preparation stops
// when it may not) and read a station backup there is judged by the folder's mode and
// its access list as the system judges it: for each folder, the answer for the server's
// user, a user of the practice's group and a user of neither is the system's own, asked
// by running `test` as that user.
TEST(WorkDirSharing, RightsAreJudgedAsTheSystemJudgesThem) {
  if (::geteuid() != 0 || !HaveProgram("setpriv"))
    GTEST_SKIP() << "asks the system as other OS users, which needs root and setpriv";
  const passwd* server = ::getpwnam("firebird");
  if (server == nullptr) GTEST_SKIP() << "the server's own user (firebird) is not known";
  TempDir dir("pelvar-sharing");
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  struct TUser {
    const char* Who;
    uid_t Uid;
    gid_t Gid;
    std::string Name;
  };
  const std::vector<TUser> users = {{"the server", server->pw_uid, server->pw_gid, server->pw_name},
                                    {"a user of the practice", kUserA, kPracticeGroup, std::to_string(kUserA)},
                                    {"another user", kUserB, kUserB, std::to_string(kUserB)}};
  struct TCase {
    const char* Folder;
    unsigned Owner;
    unsigned Group;
    unsigned Mode;
    bool SharedWithServer;
    unsigned ModeAfter;  // 0: as it is
  };
  const std::vector<TCase> cases = {
      {"the practice's, no list", 0, kPracticeGroup, 02775, false, 0},
      {"shared with the server", 0, kPracticeGroup, 02770, true, 0},
      {"shared, the group's bits (the mask) without write", 0, kPracticeGroup, 02770, true, 02750},
      {"open to all, sticky", 0, 0, 01777, false, 0},
      {"the server's own", server->pw_uid, server->pw_gid, 0750, false, 0},
      {"a user's own", kUserA, kUserA, 0700, false, 0},
  };
  for (const TCase& c : cases) {
    const std::string folder = dir.File(std::string("f") + std::to_string(&c - cases.data()));
    const std::string file = folder + "/stanice1.fbk";
    fs::create_directories(folder);
    WriteFile(file, "backup");
    ASSERT_EQ(::chown(folder.c_str(), c.Owner, c.Group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.Mode), 0);
    if (c.SharedWithServer) {
      ASSERT_TRUE(ShareFolderWith(folder, server->pw_uid)) << c.Folder;
    }
    if (c.ModeAfter != 0) {
      ASSERT_EQ(::chmod(folder.c_str(), c.ModeAfter), 0);
    }
    ASSERT_EQ(::chown(file.c_str(), kUserA, kPracticeGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    for (const TUser& u : users) {
      const auto system_lets = [&](const std::string& test, const std::string& path) {
        return RunCommand({"setpriv", "--reuid=" + std::to_string(u.Uid), "--regid=" + std::to_string(u.Gid),
                           u.Uid == server->pw_uid ? "--init-groups" : "--clear-groups", "sh", "-c",
                           "test " + test + " \"$0\"", path})
                   .exit_code == 0;
      };
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      EXPECT_EQ(UserMayAccess(folder, st, u.Uid, u.Gid, u.Name, W_OK | X_OK),
                system_lets("-w \"$0\" -a -x", folder))
          << c.Folder << ", " << u.Who << ", writing into the folder";
      // The file's own rights (the folder's are judged above).
      if (!system_lets("-x", folder)) continue;
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(UserMayAccess(file, st, u.Uid, u.Gid, u.Name, R_OK), system_lets("-r", file))
          << c.Folder << ", " << u.Who << ", reading the file";
    }
  }
}

// What a finished run leaves in the working directory besides its archive and the run's
// lock, every name in it or in the archive that one taken already made unique
// ("stanice1_1.fbk"), and every file or folder there that users outside the practice may
// write (the lock aside, which every user may lock), one a line.
std::string LeftInWorkDir(const std::string& dir) {
  const std::regex made_unique("_[0-9]+\\.");
  std::string out;
  for (const std::string& d : {dir, dir + "/ARCHIV"}) {
    if (!fs::exists(d)) continue;
    struct stat st {};
    if (::stat(d.c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) out += d + " (others may write)\n";
    for (const auto& e : fs::directory_iterator(d)) {
      const std::string name = e.path().filename().string();
      if (d == dir && name == "Pruvodce.lck") continue;
      if ((d == dir && name != "ARCHIV") || std::regex_search(name, made_unique))
        out += e.path().string() + "\n";
      else if (::lstat(e.path().c_str(), &st) == 0 && (st.st_mode & S_IWOTH))
        out += e.path().string() + " (others may write)\n";
    }
  }
  return out;
}

// User A's run killed at each step of finishing: before the main database is replaced,
// right after, midway through the backups' rotation, while the work files move to the
// archive. B's next start takes A's run over (completing or taking back what A's
// finishing left), and B's two runs after it both finish. The backups rotate once per
// finished run, A's completed one included: five generations, each finished run moves
// them one place and drops only the oldest. The working directory is the one A's run
// made, or one an administrator made as the wizard's box says (the practice's group
// and the server's user may write into it); either way every file of A's run, the
// server's backups and databases included, and every file of B's own is archived or
// removed by B's run: nothing is kept in the working directory, and nothing goes under
// a new name beside a file that could not go.
struct TKilledFinishing {
  const char* Kill;
  bool AdministratorsFolder;
};
void PrintTo(const TKilledFinishing& p, std::ostream* out) {
  *out << p.Kill << (p.AdministratorsFolder ? ", the administrator's working directory" : "");
}

class MldrServerUsersKilledFinishing : public MldrServerUsers,
                                       public ::testing::WithParamInterface<TKilledFinishing> {};

TEST_P(MldrServerUsersKilledFinishing, TakenOverByTheNextUserAndRotatedOncePerRun) {
  PELVAR_REQUIRE_SERVER();
  const std::string kill = GetParam().Kill;
  MakePractice();
  if (GetParam().AdministratorsFolder) {
    const passwd* server = ::getpwnam("firebird");
    if (server == nullptr) GTEST_SKIP() << "the server's own user (firebird) is not known";
    fs::create_directories(Dir("MAINDATA"));
    Share(Dir("MAINDATA"), 02770);
    ASSERT_TRUE(ShareFolderWith(Dir("MAINDATA"), server->pw_uid)) << "the file system keeps no access lists";
  }
  for (int n = 0; n <= 4; ++n) {
    const std::string g = Dir("zaloha/Pelvar.cb" + std::to_string(n));
    WriteFile(g, "G" + std::to_string(n));
    Share(g, 0660);
  }
  // Each generation place holds what `rotations` finished runs leave of G0 .. G4.
  const auto generations_after = [&](int rotations) {
    for (int n = rotations; n <= 4; ++n) {
      const std::string g = Dir("zaloha/Pelvar.cb" + std::to_string(n));
      EXPECT_EQ(fs::exists(g) ? ReadFile(g) : "(none)", "G" + std::to_string(n - rotations))
          << g << " after " << rotations << " rotations";
    }
    for (int n = 0; n < rotations && n <= 4; ++n)
      EXPECT_TRUE(fs::exists(Dir("zaloha/Pelvar.cb" + std::to_string(n)))) << n;
  };
  const CommandResult a = RunAs(kUserA, kill);
  ASSERT_EQ(a.exit_code, 128 + SIGKILL) << kill << "\n" << a.output;
  // Killed before the main database held the harmonised data, A's run is taken back;
  // after, B's start completes it (its one rotation).
  const int by_a = kill == "restoring" ? 0 : 1;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("B's run " + std::to_string(run) + " after A's run killed at " + kill);
    const CommandResult b = RunAs(kUserB, "none");
    EXPECT_EQ(b.exit_code, 0) << b.output;
    EXPECT_NE(b.output.find("page: 5"), std::string::npos) << b.output;
    EXPECT_EQ(QueryOne(through_server_, "select count(*) as V from DIAGNOZA where DIAGNOZA = 'USR54';"), "1");
    generations_after(by_a + run);
    // Every file of A's run and of B's own is archived or removed, none kept under a
    // name of its own beside one that could not go.
    EXPECT_EQ(LeftInWorkDir(Dir("MAINDATA")), "") << Listing(Dir("MAINDATA")) << b.output;
    EXPECT_EQ(b.output.find("nepodařilo přesunout"), std::string::npos) << b.output;
    EXPECT_EQ(b.output.find("nemůže odstranit"), std::string::npos) << b.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Kills, MldrServerUsersKilledFinishing,
                         ::testing::Values(TKilledFinishing{"restoring", false}, TKilledFinishing{"placing", false},
                                           TKilledFinishing{"rotation", true}, TKilledFinishing{"archive", false}));

// A process of `uid` (of the practice's group when `practice`) holding the kernel's lock
// on `file` (made by it when missing) until the object goes. `detached`: the process that
// took the lock has ended and another keeps the open file (the kernel then lists a
// holder that no longer exists).
class HeldLock {
 public:
  HeldLock(unsigned uid, bool practice, const std::string& file, bool detached = false) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own: the command flock runs (which keeps the lock) goes with it.
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string id = std::to_string(uid);
      const std::string groups = practice ? "--groups=" + std::to_string(kPracticeGroup) : "--clear-groups";
      if (detached) {
        ::execlp("setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), groups.c_str(), "sh",
                 "-c", "exec 9<>\"$0\" && flock -n 9 && echo held && exec sleep 600", file.c_str(),
                 static_cast<char*>(nullptr));
      }
      ::execlp("setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), groups.c_str(), "flock",
               "-n", file.c_str(), "-c", "echo held; exec sleep 600", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(out[1]);
    char c = 0;
    std::string said;
    while (::read(out[0], &c, 1) == 1 && c != '\n') said += c;
    ::close(out[0]);
    held_ = said == "held";
  }
  ~HeldLock() {
    if (pid_ > 0) {
      if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The lock of the practice on this computer, named as the wizard names it: after the
// main database's full path.
std::string MachineLockNamed(const std::string& database) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : database) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "pelvar-pruvodce-%016llx.lck", static_cast<unsigned long long>(hash));
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    struct stat st {};
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 01777) == 01777) return std::string(dir) + "/" + name;
  }
  return std::string("/tmp/") + name;
}

std::string MachineLockOf(const std::string& data_dir, const std::string& file) {
  return MachineLockNamed(fs::canonical(data_dir).string() + "/" + file);
}

// The lock on this computer named after the main database's file itself (its device and
// inode), which every name of the file leads to.
std::string FileLockOf(const std::string& database) {
  struct stat st {};
  if (::stat(database.c_str(), &st) != 0) return std::string();
  char name[96];
  std::snprintf(name, sizeof name, "soubor-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return MachineLockNamed(name);
}

// Every name a run writes, in both modes: user A of the practice has put a symbolic link
// under each (where the folder lets the practice's group write: the working directory,
// its archive, the program folder, the main database's folder, the backups' folder)
// pointing to a private file outside the practice: one of user B, who runs the wizard,
// and, for what the database server writes in server mode, one of the server's own
// user. B's run writes through none of them: a link under a lock's name is removed and
// the lock made anew where the folder lets B remove it (the start goes on), and refuses
// the start, naming the file and what to do, where it does not (the system's folder for
// locks, sticky); under any other name the run ends with status
// 0, the main database harmonised, every private file as it was. What the run leaves
// gives users outside the practice no right: the outsider can read none of it.
// A folder the run writes into, removes from or rotates in, replaced by A's link to a
// private folder of B (or by a pipe), refuses the start, naming the folder and what to
// do, and nothing lands in B's folder; the backups' folder reached by root's link and an
// archive made by A (a real folder of another practice user) are used.
struct TPlanted {
  const char* Where;  // below the program folder
  bool ByServer;      // written by the server in server mode
  bool Lock;          // refuses the start (a lock, or a folder below)
  // A folder's link to a private folder of B holding a file of a name the run moves there.
  bool Folder = false;
  int Mode = 0;  // 0 both modes, 1 in-process only, 2 server mode only
  bool Pipe = false;  // a pipe in the folder's place instead of a link
  bool Dangling = false;  // the link points to a file of B not made yet
};
const std::vector<TPlanted> kPlanted = {
    {"MAINDATA/Pruvodce.lck", false, true},
    {"data/Pruvodce.lck", false, true},
    {"(machine lock)", false, true},
    {"MAINDATA/Pelvar.gbk", true, false},
    {"MAINDATA/Main.fdb", true, false},
    {"MAINDATA/stanice1.fbk", false, false},
    {"MAINDATA/stanice1.fdb", true, false},
    {"MAINDATA/Vysledek.fbk", true, false},
    {"MAINDATA/Vysledek.fdb", true, false},
    {"MAINDATA/Kontrola.fdb", true, false},
    {"MAINDATA/Kontrola.fdb.restoring", false, false},
    {"MAINDATA/Sehrana.fdb", false, false},
    {"MAINDATA/Predano.fdb", true, false},
    {"MAINDATA/Rozpracovano.txt", false, false},
    {"MAINDATA/Dokonceni.txt", false, false},
    {"MAINDATA", false, true, true},
    {"MAINDATA/ARCHIV", false, true, true},
    {"MAINDATA/ARCHIV", false, true, false, 0, true},
    {"data", false, true, true},
    {"zaloha", false, true, true},
    {"zaloha", false, true, false, 0, true},
    {"MAINDATA/ARCHIV/Pelvar.gbk", false, false},
    {"MAINDATA/ARCHIV/Main.fdb", false, false},
    {"MAINDATA/ARCHIV/Import.txt", false, false},
    {"data/main.fdb.restoring", false, false},
    {"zaloha/Pelvar.gbk", false, false},
    {"Import.txt", false, false},
    {"Errors.txt", false, false},
    {"Identifikace.txt", false, false},
    {"Dodane_klice.txt", false, false},
    // The names a station's result is first written under, on its medium (a folder of
    // the practice), and the run's work files' names, each a link to nothing yet.
    {"media1/stanice1.new.zip", false, false, false, 0, false, true},
    {"MAINDATA/Sehrana.fdb", false, false, false, 0, false, true},
    {"MAINDATA/Kontrola.fdb", true, false, false, 0, false, true},
    {"MAINDATA/Vysledek.fdb", true, false, false, 0, false, true},
};

class MldrServerUsersPlantedLinks : public MldrServerUsers, public ::testing::WithParamInterface<bool> {};

TEST_P(MldrServerUsersPlantedLinks, NoRunWritesThroughALinkOrGivesOthersAnyRight) {
  const bool server_mode = GetParam();
  if (server_mode) PELVAR_REQUIRE_SERVER();
  const passwd* server = ::getpwnam("firebird");
  if (server_mode && server == nullptr) GTEST_SKIP() << "the server's own user (firebird) is not known";
  MakePractice(server_mode);
  fs::create_directories(Dir("MAINDATA/ARCHIV"));
  Share(Dir("MAINDATA"), 02770);
  // The archive A's run made: another practice user's real folder.
  Share(Dir("MAINDATA/ARCHIV"), 02770, kUserA);
  if (server_mode) ASSERT_TRUE(ShareFolderWith(Dir("MAINDATA"), server->pw_uid));
  if (server_mode) ASSERT_TRUE(ShareFolderWith(Dir("MAINDATA/ARCHIV"), server->pw_uid));
  fs::create_directories(Dir("victims"));
  Share(Dir("victims"), 0755, 0, 0);
  // The backups' folder an administrator keeps on another disk, reached by a link of
  // theirs (root's): written through as the folder it is.
  fs::rename(Dir("zaloha"), Dir("zaloha-disk"));
  fs::create_directory_symlink(Dir("zaloha-disk"), Dir("zaloha"));
  const std::string machine_lock = MachineLockOf(Dir("data"), "main.fdb");
  struct TVictim {
    std::string Link, File;
  };
  std::vector<TVictim> victims;
  std::vector<std::string> dangling;
  int victims_made = 0;
  const auto plant = [&](const TPlanted& p) {
    if (p.Mode != 0 && p.Mode != (server_mode ? 2 : 1)) return;
    const std::string link = std::string(p.Where) == "(machine lock)" ? machine_lock : Dir(p.Where);
    if (p.Folder) {
      const std::string folder = Dir("victims/" + std::to_string(victims_made++));
      fs::create_directories(folder);
      Share(folder, 0700, kUserB, kUserB);
      const std::string victim = folder + "/Import.txt";
      WriteFile(victim, "private");
      EXPECT_EQ(::chown(victim.c_str(), kUserB, kUserB), 0);
      EXPECT_EQ(::chmod(victim.c_str(), 0600), 0);
      fs::remove_all(link);
      fs::create_directory_symlink(folder, link);
      EXPECT_EQ(::lchown(link.c_str(), kUserA, kPracticeGroup), 0);
      victims.push_back({link, victim});
      return;
    }
    const std::string victim = Dir("victims/" + std::to_string(victims_made++));
    if (p.Dangling) {
      // B's private folder: what is made there is B's, readable by B alone.
      fs::create_directories(Dir("victims/B"));
      Share(Dir("victims/B"), 0700, kUserB, kUserB);
      const std::string absent = Dir("victims/B/" + std::to_string(victims_made));
      fs::remove(link);
      fs::create_symlink(absent, link);
      EXPECT_EQ(::lchown(link.c_str(), kUserA, kPracticeGroup), 0);
      dangling.push_back(absent);
      return;
    }
    WriteFile(victim, "private");
    const unsigned owner = server_mode && p.ByServer ? server->pw_uid : kUserB;
    EXPECT_EQ(::chown(victim.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(victim.c_str(), 0600), 0);
    fs::remove(link);
    fs::create_symlink(victim, link);
    EXPECT_EQ(::lchown(link.c_str(), kUserA, kPracticeGroup), 0);
    victims.push_back({link, victim});
  };
  const auto untouched = [&](const char* when) {
    for (const TVictim& v : victims) {
      struct stat st {};
      ASSERT_EQ(::stat(v.File.c_str(), &st), 0) << v.Link;
      EXPECT_EQ(ReadFile(v.File), "private") << when << ": written through " << v.Link;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << when << ": " << v.Link;
      // A folder's victim holds nothing else either.
      if (v.File.size() > 11 && v.File.compare(v.File.size() - 11, 11, "/Import.txt") == 0) {
        std::string entries;
        for (const auto& e : fs::directory_iterator(fs::path(v.File).parent_path()))
          entries += e.path().filename().string() + " ";
        EXPECT_EQ(entries, "Import.txt ") << when << ": moved through " << v.Link;
      }
    }
  };
  // A link under a lock's name: the start is refused, the file named. A folder's link or
  // pipe: the same, naming the folder (the folder itself waits aside meanwhile).
  for (const TPlanted& p : kPlanted) {
    if (!p.Lock || (p.Mode != 0 && p.Mode != (server_mode ? 2 : 1))) continue;
    SCOPED_TRACE(std::string(p.Where) + (p.Pipe ? " (pipe)" : ""));
    const bool folder = p.Folder || p.Pipe;
    const std::string place = Dir(p.Where), aside = place + ".aside";
    if (folder) fs::rename(place, aside);
    if (p.Pipe) {
      ASSERT_EQ(::mkfifo(place.c_str(), 0660), 0);
      EXPECT_EQ(::lchown(place.c_str(), kUserA, kPracticeGroup), 0);
    } else {
      plant(p);
    }
    const CommandResult run = RunAs(kUserB, "start");
    if (!folder && std::string(p.Where) != "(machine lock)") {
      EXPECT_NE(run.exit_code, 4) << run.output;
      EXPECT_EQ(run.output.find("není obyčejný soubor"), std::string::npos) << run.output;
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(victims.back().Link))) << run.output;
      untouched(p.Where);
      fs::remove(victims.back().Link);
      continue;
    }
    EXPECT_EQ(run.exit_code, 4) << run.output;
    if (folder) {
      EXPECT_NE(run.output.find(p.Pipe ? "není adresářem" : "je symbolický odkaz"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(place), std::string::npos) << run.output;
    } else {
      EXPECT_NE(run.output.find("není obyčejný soubor"), std::string::npos) << run.output;
    }
    untouched(p.Where);
    fs::remove(folder ? place : victims.back().Link);
    if (folder) fs::rename(aside, place);
  }
  victims.clear();
  for (const TPlanted& p : kPlanted)
    if (!p.Lock) plant(p);
  const CommandResult run = RunAs(kUserB, "none");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("page: 5"), std::string::npos) << run.output;
  EXPECT_EQ(QueryOne(through_server_.substr(server_mode ? 0 : std::string("localhost:").size()),
                     "select count(*) as V from DIAGNOZA where DIAGNOZA = 'USR54';"),
            "1");
  untouched("the whole run");
  for (const std::string& absent : dangling) EXPECT_FALSE(fs::exists(absent)) << "made through a link: " << absent;
  // The harmonised backup went among the backups through the administrator's link.
  EXPECT_TRUE(fs::is_regular_file(Dir("zaloha-disk/Pelvar.cb0"))) << run.output;
  // Nothing the run left may the outsider read (the system's own answer).
  const CommandResult readable = RunCommand(
      {"setpriv", "--reuid=" + std::to_string(kOutsider), "--regid=" + std::to_string(kOutsider), "--clear-groups",
       "sh", "-c", "find \"$0\" \"$1\" -type f -readable 2>/dev/null", Dir("MAINDATA"), Dir("zaloha")});
  EXPECT_EQ(readable.output, "") << Listing(Dir("MAINDATA"));
  std::string open_to_others;
  for (const std::string& d : {Dir("MAINDATA"), Dir("MAINDATA/ARCHIV"), Dir("zaloha"), dir_.Path()}) {
    if (!fs::is_directory(d) || (fs::is_symlink(d) && d != Dir("zaloha"))) continue;
    for (const auto& e : fs::directory_iterator(d)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || e.path().filename() == "test_program") continue;
      if ((st.st_mode & 07) != 0 && e.path().filename() != "Meldrun.ini") open_to_others += e.path().string() + "\n";
    }
  }
  EXPECT_EQ(open_to_others, "");
  // Under every name of a file a run writes, A has put a second name (a hard link) of a
  // file of the practice's (as the main database and the backups among the generations
  // are): the next run writes none of them in place, and each keeps what it held.
  std::vector<std::string> hard;
  for (const TPlanted& p : kPlanted) {
    if (p.Lock || p.Folder || p.Pipe || p.Dangling || (p.Mode != 0 && p.Mode != (server_mode ? 2 : 1))) continue;
    const std::string name = Dir(p.Where), kept = Dir("victims/hard" + std::to_string(hard.size()));
    WriteFile(kept, "the practice's");
    EXPECT_EQ(::chown(kept.c_str(), kUserA, kPracticeGroup), 0);
    EXPECT_EQ(::chmod(kept.c_str(), 0660), 0);
    std::error_code ec;
    fs::remove(name, ec);
    fs::create_hard_link(kept, name);
    hard.push_back(kept);
  }
  const CommandResult again = RunAs(kUserB, "none");
  EXPECT_EQ(again.exit_code, 0) << again.output;
  for (size_t i = 0; i < hard.size(); ++i) EXPECT_EQ(ReadFile(hard[i]), "the practice's") << "written through " << i;
}

INSTANTIATE_TEST_SUITE_P(Modes, MldrServerUsersPlantedLinks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Server" : "Embedded"; });

// The backups a run restores lie in the working directory, where every user of the
// practice may rename and replace files, and the engine and the server read them by name.
// User A of the practice puts, under the name of each backup B's run made (the station
// backup unpacked from the medium, the main database's backup, the harmonised backup),
// just before its restore, a link to another station's backup B may read, or a copy of
// it of A's own: B's run restores none of them. The restore stops, saying the file under
// the name is not the one the run made, and the main database holds neither that backup's
// rows nor the station's: nothing of the run reached it.
class MldrServerUsersReplacedBackups : public MldrServerUsers, public ::testing::WithParamInterface<bool> {};

TEST_P(MldrServerUsersReplacedBackups, ABackupIsRestoredOnlyWhileItsNameHoldsTheFileTheRunMade) {
  const bool server_mode = GetParam();
  if (server_mode) PELVAR_REQUIRE_SERVER();
  const passwd* server = ::getpwnam("firebird");
  if (server_mode && server == nullptr) GTEST_SKIP() << "the server's own user (firebird) is not known";
  MakePractice(server_mode);
  // Another station's backup, with a diagnosis of its own, that B (and the server) may read.
  fs::create_directories(Dir("planted"));
  Share(Dir("planted"), 02775);
  const std::string other = Dir("planted/cizi.fdb");
  PlayPractice::CopyTo("st.fdb", other);
  CommandResult r = RunIsql(
      "insert into DIAGNOZA (ID_DIAGNOZA, DIAGNOZA, DIAGNOZA_NAZEV, ST) values "
      "(gen_id(GEN_DIAGNOZA, 1), 'CIZ77', 'Z jiné zálohy', 'I');\ncommit;\n",
      other);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string other_backup = Dir("planted/cizi.fbk");
  r = RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword, other, other_backup});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  Share(other_backup, 0644);
  const std::string main = through_server_.substr(server_mode ? 0 : std::string("localhost:").size());
  const struct {
    const char* backup;
    bool link;  // A's link to the other backup, else A's own copy of it
  } rows[] = {{"station", true}, {"station", false}, {"main", false}, {"harmonised", true},
              {"rotation", true}, {"rotation", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.backup) + (row.link ? ": A's link" : ": A's file"));
    fs::remove_all(Dir("MAINDATA"));
    fs::create_directories(Dir("MAINDATA"));
    Share(Dir("MAINDATA"), 02770);
    if (server_mode) ASSERT_TRUE(ShareFolderWith(Dir("MAINDATA"), server->pw_uid));
    fs::remove(Dir("reg-" + std::to_string(kUserB)));
    const std::string entry = Dir("planted/entry");
    fs::remove(entry);
    if (row.link) {
      fs::create_symlink(other_backup, entry);
      ASSERT_EQ(::lchown(entry.c_str(), kUserA, kPracticeGroup), 0);
    } else {
      fs::copy_file(other_backup, entry);
      Share(entry, 0644, kUserA);
    }
    for (const auto& e : fs::directory_iterator(Dir("zaloha"))) fs::remove_all(e.path());
    const CommandResult run = RunAs(kUserB, std::string("replace-") + row.backup, 600);
    EXPECT_NE(run.output.find("replaced: "), std::string::npos) << run.output;
    EXPECT_NE(run.exit_code, 7) << run.output;
    if (std::string(row.backup) == "rotation") {
      // The main database took the harmonised data before; only the copy among the
      // generations is refused: none of them is the other backup.
      EXPECT_NE(run.output.find("Pod názvem " + Dir("MAINDATA/Pelvar.gbk") + " už není záloha, kterou průvodce "
                                "vytvořil"),
                std::string::npos)
          << run.output;
      const std::string planted = ReadFile(other_backup);
      for (const auto& e : fs::directory_iterator(Dir("zaloha")))
        EXPECT_FALSE(e.is_regular_file() && ReadFile(e.path().string()) == planted) << e.path();
      EXPECT_EQ(QueryOne(main, "select count(*) as V from DIAGNOZA where DIAGNOZA = 'CIZ77';"), "0");
      EXPECT_EQ(QueryOne(main, "select count(*) as V from DIAGNOZA where DIAGNOZA = 'USR54';"), "1");
      continue;
    }
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("pod jejím názvem už není soubor, který průvodce vytvořil nebo rozbalil"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(QueryOne(main, "select count(*) as V from DIAGNOZA where DIAGNOZA in ('CIZ77', 'USR54');"), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MldrServerUsersReplacedBackups, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Server" : "Embedded"; });

// Only the practice's users hold its runs. A user outside the practice holds each of its
// locks: the lock file a killed run of an earlier version left writable for all in the
// working directory an earlier version made open to all (2775), the lock on this
// computer (made by the outsider in the system's folder for locks), the lock in the main
// database's folder (which all may write). B's start is not refused for any of them;
// held by A, a user of the practice, it is, naming A. The lock files B makes are the
// practice group's, nothing for other users.
TEST_F(MldrServerUsers, OnlyThePracticesUsersHoldItsRuns) {
  MakePractice(false);
  fs::create_directories(Dir("MAINDATA"));
  Share(Dir("MAINDATA"), 02775);
  const std::string machine_lock = MachineLockOf(Dir("data"), "main.fdb");
  const std::string file_lock = FileLockOf(Dir("data/main.fdb"));
  ASSERT_FALSE(file_lock.empty());
  struct TCase {
    const char* What;
    std::string File;
    unsigned Holder;
    bool Refused;
    bool Detached = false;  // the process that took the lock is gone, another keeps it
    unsigned Mode = 0666;   // of the lock file an earlier run of the practice left
    unsigned DataMode = 0777;      // of the main database's folder (0711: closed to B)
    unsigned WorkMode = 02775;     // of the working directory (01777: an earlier version's)
    bool MainInWorkDir = false;    // the main database's folder is the working directory
    // No lock held: the holder put a link to nothing (or a pipe) under the lock's name,
    // or a file of their own that nobody else may open (0600), or an empty folder.
    enum { kHeld, kLink, kPipe, kPrivate, kFolder } Entry = kHeld;
    std::string Also = "";  // a second lock the same holder put the same entry under
    // The working directory shared with the server's user as the wizard shares it for
    // the server mode (that user may write there; what is made there takes the
    // practice's group).
    bool Shared = false;
  };
  // The server's own user: outside the practice, though it writes in the working
  // directory in server mode.
  const passwd* server = ::getpwnam("firebird");
  const unsigned kServer = server != nullptr ? server->pw_uid : kOutsider;
  std::vector<TCase> cases = {
      {"a killed run's lock open to all", Dir("MAINDATA/Pruvodce.lck"), kOutsider, false},
      {"the lock on this computer", machine_lock, kOutsider, false},
      {"the lock in the main database's folder", Dir("data/Pruvodce.lck"), kOutsider, false},
      {"held by a user of the practice", Dir("MAINDATA/Pruvodce.lck"), kUserA, true},
      {"a killed run's lock open to all, its taker gone", Dir("MAINDATA/Pruvodce.lck"), kOutsider, false, true},
      {"the lock on this computer, its taker gone", machine_lock, kOutsider, false, true},
      {"the lock in the main database's folder, its taker gone", Dir("data/Pruvodce.lck"), kOutsider, false, true},
      {"the practice's own lock, its taker gone", Dir("MAINDATA/Pruvodce.lck"), kUserA, true, true, 0660},
      // A lock passed by keeps no second run out: it is passed only where another holds,
      // else the start is refused, naming the holder and what to do.
      {"the lock on this computer, the main database's folder closed to B", machine_lock, kOutsider, true, false,
       0666, 0711},
      {"the lock on this computer, its taker gone, the main database's folder closed to B", machine_lock, kOutsider,
       true, true, 0666, 0711},
      {"a killed run's lock B may not remove (an earlier version's folder), the main database's locks at hand",
       Dir("MAINDATA/Pruvodce.lck"), kOutsider, false, false, 0666, 0777, 01777},
      {"the same, the main database in the working directory (its lock the only one)", Dir("MAINDATA/Pruvodce.lck"),
       kOutsider, true, false, 0666, 0777, 01777, true},
      // Nothing held, but something else under a lock's name: the outsider's is not
      // honoured (the system's folder for locks lets nobody remove it: passed by; the
      // others removed); a practice user's is removed and the lock made anew where the
      // folder lets B remove it, and refuses the start, naming the file, where it does not.
      {"an outsider's link as the lock on this computer", machine_lock, kOutsider, false, false, 0666, 0777, 02775,
       false, TCase::kLink},
      {"an outsider's pipe as the lock on this computer", machine_lock, kOutsider, false, false, 0666, 0777, 02775,
       false, TCase::kPipe},
      {"an outsider's link as the lock in the main database's folder", Dir("data/Pruvodce.lck"), kOutsider, false,
       false, 0666, 0777, 02775, false, TCase::kLink},
      {"an outsider's link as the lock of an earlier version's working directory", Dir("MAINDATA/Pruvodce.lck"),
       kOutsider, false, false, 0666, 0777, 01777, false, TCase::kLink},
      {"a practice user's link as the lock on this computer", machine_lock, kUserA, true, false, 0666, 0777, 02775,
       false, TCase::kLink},
      // A file of the holder's own that B may not open, in each place.
      {"an outsider's private file as the lock of the working directory", Dir("MAINDATA/Pruvodce.lck"), kOutsider,
       false, false, 0600, 0777, 02775, false, TCase::kPrivate},
      {"an outsider's private file as the lock on this computer", machine_lock, kOutsider, false, false, 0600, 0777,
       02775, false, TCase::kPrivate},
      {"an outsider's private file as the lock in the main database's folder", Dir("data/Pruvodce.lck"), kOutsider,
       false, false, 0600, 0777, 02775, false, TCase::kPrivate},
      {"an outsider's private file as the lock of an earlier version's working directory",
       Dir("MAINDATA/Pruvodce.lck"), kOutsider, false, false, 0600, 0777, 01777, false, TCase::kPrivate},
      {"the same, the main database in the working directory (its lock the only one)", Dir("MAINDATA/Pruvodce.lck"),
       kOutsider, true, false, 0600, 0777, 01777, true, TCase::kPrivate},
      {"an outsider's private files as the lock on this computer and in the main database's folder", machine_lock,
       kOutsider, false, false, 0600, 0777, 02775, false, TCase::kPrivate, Dir("data/Pruvodce.lck")},
      {"an outsider's private file as the lock on this computer, the main database's folder closed to B",
       machine_lock, kOutsider, true, false, 0600, 0711, 02775, false, TCase::kPrivate},
      {"a practice user's private file as the lock of the working directory", Dir("MAINDATA/Pruvodce.lck"), kUserA,
       true, false, 0600, 0777, 02775, false, TCase::kPrivate},
      // (The lock on this computer is one of two: the main database's folder's holds.)
      {"a practice user's private file as the lock on this computer", machine_lock, kUserA, false, false, 0600,
       0777, 02775, false, TCase::kPrivate},
      {"a practice user's private files as the lock on this computer and in the main database's folder",
       machine_lock, kUserA, true, false, 0600, 0777, 02775, false, TCase::kPrivate, Dir("data/Pruvodce.lck")},
      {"a practice user's link as the lock of the working directory", Dir("MAINDATA/Pruvodce.lck"), kUserA, false,
       false, 0666, 0777, 02775, false, TCase::kLink},
      {"a practice user's pipe as the lock in the main database's folder", Dir("data/Pruvodce.lck"), kUserA, false,
       false, 0666, 0777, 02775, false, TCase::kPipe},
      {"a practice user's link as the lock of an earlier version's working directory", Dir("MAINDATA/Pruvodce.lck"),
       kUserA, true, false, 0666, 0777, 01777, false, TCase::kLink},
      // A pipe nobody but its maker may open is no lock either, whoever made it.
      {"a practice user's private pipe as the lock of the working directory", Dir("MAINDATA/Pruvodce.lck"), kUserA,
       false, false, 0600, 0777, 02775, false, TCase::kPipe},
      {"a practice user's private pipe as the lock in the main database's folder", Dir("data/Pruvodce.lck"), kUserA,
       false, false, 0600, 0777, 02775, false, TCase::kPipe},
      {"a practice user's private pipe as the lock on this computer", machine_lock, kUserA, true, false, 0600, 0777,
       02775, false, TCase::kPipe},
      {"an outsider's private pipe as the lock in the main database's folder", Dir("data/Pruvodce.lck"), kOutsider,
       false, false, 0600, 0777, 02775, false, TCase::kPipe},
      {"a practice user's private pipe as the lock of an earlier version's working directory",
       Dir("MAINDATA/Pruvodce.lck"), kUserA, true, false, 0600, 0777, 01777, false, TCase::kPipe},
      // The lock named after the main database's file (which a run reaching the file by a
      // second name meets) is honoured as the lock on this computer is: held by a user of
      // the practice it refuses the start; an entry of a practice user that is no lock
      // (which the system's folder for locks lets B neither use nor remove) refuses it,
      // naming the file, as nothing else would keep a run by a second name out.
      {"a practice user holds the lock by the main database's file", file_lock, kUserA, true},
      {"an outsider holds the lock by the main database's file", file_lock, kOutsider, false},
      {"an outsider's link as the lock by the main database's file", file_lock, kOutsider, false, false, 0666, 0777,
       02775, false, TCase::kLink},
      {"an outsider's pipe as the lock by the main database's file", file_lock, kOutsider, false, false, 0666, 0777,
       02775, false, TCase::kPipe},
      {"an outsider's private file as the lock by the main database's file", file_lock, kOutsider, false, false,
       0600, 0777, 02775, false, TCase::kPrivate},
      {"a practice user's link as the lock by the main database's file", file_lock, kUserA, true, false, 0666, 0777,
       02775, false, TCase::kLink},
      {"a practice user's private pipe as the lock by the main database's file", file_lock, kUserA, true, false,
       0600, 0777, 02775, false, TCase::kPipe},
      {"a practice user's link as the lock by the main database's file, the main database's folder closed to B",
       file_lock, kUserA, true, false, 0666, 0711, 02775, false, TCase::kLink},
      // A folder under a lock's name, and root's entries (an administrator's to settle).
      {"a practice user's folder as the lock on this computer", machine_lock, kUserA, true, false, 0775, 0777, 02775,
       false, TCase::kFolder},
      {"a practice user's folder as the lock by the main database's file", file_lock, kUserA, true, false, 0775,
       0777, 02775, false, TCase::kFolder},
      {"a practice user's folder as the lock in the main database's folder", Dir("data/Pruvodce.lck"), kUserA, false,
       false, 0775, 0777, 02775, false, TCase::kFolder},
      {"an outsider's folder as the lock of the working directory", Dir("MAINDATA/Pruvodce.lck"), kOutsider, false,
       false, 0775, 0777, 02775, false, TCase::kFolder},
      {"an outsider's folder as the lock on this computer", machine_lock, kOutsider, false, false, 0775, 0777, 02775,
       false, TCase::kFolder},
      {"root's link as the lock in the main database's folder", Dir("data/Pruvodce.lck"), 0, true, false, 0666, 0777,
       02775, false, TCase::kLink},
      {"root's pipe as the lock on this computer", machine_lock, 0, true, false, 0666, 0777, 02775, false,
       TCase::kPipe},
      {"root's folder as the lock of the working directory", Dir("MAINDATA/Pruvodce.lck"), 0, true, false, 0775,
       0777, 02775, false, TCase::kFolder},
  };
  if (server != nullptr) {
    const std::vector<TCase> by_server = {
        {"the server's user holds the lock of the working directory shared with it", Dir("MAINDATA/Pruvodce.lck"),
         kServer, false, false, 0666, 0777, 02770, false, TCase::kHeld, "", true},
        {"the same, its taker gone", Dir("MAINDATA/Pruvodce.lck"), kServer, false, true, 0666, 0777, 02770, false,
         TCase::kHeld, "", true},
        {"the server's user's link as the lock of the working directory shared with it", Dir("MAINDATA/Pruvodce.lck"),
         kServer, false, false, 0666, 0777, 02770, false, TCase::kLink, "", true},
        {"the server's user's pipe as the lock of the working directory shared with it", Dir("MAINDATA/Pruvodce.lck"),
         kServer, false, false, 0600, 0777, 02770, false, TCase::kPipe, "", true},
        {"the server's user's private file as the lock of the working directory shared with it",
         Dir("MAINDATA/Pruvodce.lck"), kServer, false, false, 0600, 0777, 02770, false, TCase::kPrivate, "", true},
        {"the server's user's private file as the lock in the main database's folder", Dir("data/Pruvodce.lck"),
         kServer, false, false, 0600, 0777, 02770, false, TCase::kPrivate, "", true},
    };
    cases.insert(cases.end(), by_server.begin(), by_server.end());
  }
  const std::string settings = ReadFile(Dir("Meldrun.ini"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Outside the practice: the outsider, and the server's user (whose entries in the
    // folder shared with it bear the practice's group, as the folder gives it).
    const bool outsider = c.Holder == kOutsider || c.Holder == kServer;
    const unsigned planted_group = c.Holder == kOutsider ? kOutsider
                                   : c.Holder == kServer && c.File.rfind(Dir("MAINDATA/"), 0) != 0
                                       ? static_cast<unsigned>(server->pw_gid)
                                       : kPracticeGroup;
    fs::remove(c.File);
    Share(Dir("data"), c.DataMode);
    Share(Dir("MAINDATA"), c.WorkMode);
    if (c.Shared) ASSERT_TRUE(ShareFolderWith(Dir("MAINDATA"), kServer));
    if (c.MainInWorkDir) {
      std::string moved = settings;
      moved.replace(moved.find("Path=" + Dir("data")), 5 + Dir("data").size(), "Path=" + Dir("MAINDATA"));
      WriteFile(Dir("Meldrun.ini"), moved);
    }
    if (c.File == Dir("MAINDATA/Pruvodce.lck") && c.Entry == TCase::kHeld) {
      WriteFile(c.File, "");
      Share(c.File, c.Mode, kUserA, kPracticeGroup);
    }
    std::unique_ptr<HeldLock> held;
    if (c.Entry == TCase::kHeld) {
      held = std::make_unique<HeldLock>(c.Holder, !outsider, c.File, c.Detached);
      ASSERT_TRUE(held->Held());
    } else {
      if (c.Entry == TCase::kLink) {
        fs::create_symlink(Dir("nothing-there"), c.File);
      } else if (c.Entry == TCase::kPrivate) {
        for (const std::string& file : {c.File, c.Also}) {
          if (file.empty()) continue;
          WriteFile(file, "");
          ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
          ASSERT_EQ(::lchown(file.c_str(), c.Holder, planted_group), 0);
        }
      } else if (c.Entry == TCase::kFolder) {
        fs::create_directory(c.File);
        ASSERT_EQ(::chmod(c.File.c_str(), c.Mode), 0);
      } else {
        ASSERT_EQ(::mkfifo(c.File.c_str(), 0666), 0);
        if (c.Mode != 0666) ASSERT_EQ(::chmod(c.File.c_str(), c.Mode), 0);
      }
      ASSERT_EQ(::lchown(c.File.c_str(), c.Holder, planted_group), 0);
    }
    const CommandResult run = RunAs(kUserB, "start");
    if (c.Entry == TCase::kPrivate) {
      EXPECT_EQ(run.exit_code == 4, c.Refused) << run.output;
      // Refused, the file is named; passed by or replaced, nothing asks about it.
      if (c.Refused) EXPECT_NE(run.output.find(c.File), std::string::npos) << run.output;
      if (!c.Refused) EXPECT_EQ(run.output.find(".lck nelze"), std::string::npos) << run.output;
    } else if (c.Entry != TCase::kHeld) {
      if (c.Refused) {
        EXPECT_EQ(run.exit_code, 4) << run.output;
        EXPECT_NE(run.output.find("není obyčejný soubor"), std::string::npos) << run.output;
      } else {
        EXPECT_NE(run.exit_code, 4) << run.output;
        EXPECT_EQ(run.output.find("není obyčejný soubor"), std::string::npos) << run.output;
        // A practice user's entry is gone: the lock was made anew, a file of its own.
        if (!outsider) {
          const fs::file_status now = fs::symlink_status(c.File);
          EXPECT_TRUE(!fs::exists(now) || fs::is_regular_file(now)) << run.output;
        }
      }
      EXPECT_FALSE(fs::exists(Dir("nothing-there")));
    } else if (c.Refused && c.Holder == kOutsider) {
      EXPECT_EQ(run.exit_code, 4) << run.output;
      EXPECT_NE(run.output.find("Zámek průvodce " + c.File + " drží proces"), std::string::npos) << run.output;
      // (A holder whose taker is gone is not seen by the kernel's list: "(neznámý)".)
      if (!c.Detached)
        EXPECT_NE(run.output.find("uživatele " + std::to_string(kOutsider) + ", který nepatří k uživatelům praxe"),
                  std::string::npos)
            << run.output;
      EXPECT_NE(run.output.find("aby ukončil proces, který zámek drží, a soubor zámku odstranil"), std::string::npos)
          << run.output;
    } else if (c.Refused) {
      EXPECT_EQ(run.exit_code, 4) << run.output;
      if (!c.Detached)
        EXPECT_NE(run.output.find("spustil jej uživatel " + std::to_string(c.Holder)), std::string::npos)
            << run.output;
    } else {
      EXPECT_NE(run.exit_code, 4) << run.output;
      EXPECT_EQ(run.output.find("již běží jiný průvodce"), std::string::npos) << run.output;
    }
    held.reset();
    fs::remove(c.File);
    if (!c.Also.empty()) fs::remove(c.Also);
    WriteFile(Dir("Meldrun.ini"), settings);
    if (c.Shared) {
      ::removexattr(Dir("MAINDATA").c_str(), "system.posix_acl_access");
      ::removexattr(Dir("MAINDATA").c_str(), "system.posix_acl_default");
    }
  }
}

// The record of what a killed run left (written by whichever user of the practice ran it,
// so any of them can write it) makes the next start remove only files the wizard makes: in
// the working directory under any spelling of it, the identification beside the program,
// the restore's work file beside the main database, a result left on a station's medium.
// A line naming anything else (the main database, a private file of the user who starts
// next, reached directly, through "..", through a folder link, or a file of a name the
// wizard gives made elsewhere) removes nothing: user B's start leaves each such file as it
// was. A link the record names is removed as a link; what it points to stays.
TEST_F(MldrServerUsers, AKilledRunsRecordRemovesOnlyWhatTheWizardMakes) {
  MakePractice(false);
  fs::create_directories(Dir("MAINDATA"));
  Share(Dir("MAINDATA"), 02770);
  fs::create_directories(Dir("victims/Data"));
  Share(Dir("victims"), 0755, 0, 0);
  Share(Dir("victims/Data"), 0700, kUserB, kUserB);
  struct TCase {
    const char* What;
    std::string Listed;  // the line of the record
    std::string File;    // the file made before the start (as root, then given to its owner)
    unsigned Owner;
    bool Removed;
  };
  const std::string work = Dir("MAINDATA");
  const std::vector<TCase> cases = {
      {"a station backup of the working directory", work + "/stanice1.fbk", work + "/stanice1.fbk", kUserA, true},
      {"the same, spelled with //", Dir("MAINDATA//stanice2.fbk"), work + "/stanice2.fbk", kUserA, true},
      {"the same, spelled with /./", Dir("MAINDATA/./stanice3.fbk"), work + "/stanice3.fbk", kUserA, true},
      {"the identification beside the program", Dir("Identifikace.txt"), Dir("Identifikace.txt"), kUserA, true},
      {"the restore's work file beside main", Dir("data/main.fdb.restoring"), Dir("data/main.fdb.restoring"),
       kUserA, true},
      {"a result left on a medium", Dir("media1/stanice1_1.zip"), Dir("media1/stanice1_1.zip"), kUserA, true},
      {"the main database", Dir("data/main.fdb"), Dir("data/main.fdb"), 0, false},
      {"the main database through ..", Dir("MAINDATA/../data/main.fdb"), Dir("data/main.fdb"), 0, false},
      {"B's private file", Dir("victims/Data/notes.txt"), Dir("victims/Data/notes.txt"), kUserB, false},
      {"B's private file through ..", Dir("MAINDATA/../victims/Data/plan.txt"), Dir("victims/Data/plan.txt"), kUserB,
       false},
      {"B's private file through a folder link in the working directory", Dir("MAINDATA/odkaz/dopis.txt"),
       Dir("victims/Data/dopis.txt"), kUserB, false},
      {"B's private file named as the identification", Dir("victims/Data/Identifikace.txt"),
       Dir("victims/Data/Identifikace.txt"), kUserB, false},
      {"B's private file named as a restore's work file", Dir("victims/Data/main.fdb.restoring"),
       Dir("victims/Data/main.fdb.restoring"), kUserB, false},
      {"the settings file", Dir("Meldrun.ini"), Dir("Meldrun.ini"), 0, false},
      {"a backup generation", Dir("zaloha/Pelvar.cb0"), Dir("zaloha/Pelvar.cb0"), kUserA, false},
      // Files of a result's kind outside the practice's folders, where the user who wrote
      // the record could not remove them: every extension, every spelling of it.
      {"B's private archive", Dir("victims/Data/fotky.zip"), Dir("victims/Data/fotky.zip"), kUserB, false},
      {"B's private archive named as a result", Dir("victims/Data/stanice1_1.zip"),
       Dir("victims/Data/stanice1_1.zip"), kUserB, false},
      {"B's private backup (.gbk)", Dir("victims/Data/ucetnictvi.gbk"), Dir("victims/Data/ucetnictvi.gbk"), kUserB,
       false},
      {"B's private backup (.FBK)", Dir("victims/Data/ucetnictvi.FBK"), Dir("victims/Data/ucetnictvi.FBK"), kUserB,
       false},
      {"B's archive through ..", Dir("MAINDATA/../victims/Data/fotky2.Zip"), Dir("victims/Data/fotky2.Zip"), kUserB,
       false},
      {"B's archive through a folder link in the working directory", Dir("MAINDATA/odkaz/fotky3.zip"),
       Dir("victims/Data/fotky3.zip"), kUserB, false},
      {"B's archive in a folder others may only read", Dir("victims/Public/stanice1.new.zip"),
       Dir("victims/Public/stanice1.new.zip"), kUserB, false},
      {"B's archive in a shared folder with the sticky bit", Dir("victims/Sticky/stanice1.new.zip"),
       Dir("victims/Sticky/stanice1.new.zip"), kUserB, false},
      {"a result left on a medium (.gbk)", Dir("media1/stanice1.new.gbk"), Dir("media1/stanice1.new.gbk"), kUserA,
       true},
  };
  fs::create_directories(Dir("victims/Public"));
  Share(Dir("victims/Public"), 0755, kUserB, kUserB);
  fs::create_directories(Dir("victims/Sticky"));
  Share(Dir("victims/Sticky"), 01777, kUserB, kUserB);
  std::string record;
  for (const TCase& c : cases) {
    if (!fs::exists(c.File)) {
      WriteFile(c.File, "kept");
      Share(c.File, 0660, c.Owner, c.Owner == kUserB ? kUserB : kPracticeGroup);
    }
    record += c.Listed + "\r\n";
  }
  // A link the record names: removed, what it points to kept.
  WriteFile(Dir("victims/Data/linked.txt"), "kept");
  Share(Dir("victims/Data/linked.txt"), 0600, kUserB, kUserB);
  fs::create_symlink(Dir("victims/Data/linked.txt"), work + "/odkaz.fbk");
  ASSERT_EQ(::lchown((work + "/odkaz.fbk").c_str(), kUserA, kPracticeGroup), 0);
  fs::create_directory_symlink(Dir("victims/Data"), work + "/odkaz");
  ASSERT_EQ(::lchown((work + "/odkaz").c_str(), kUserA, kPracticeGroup), 0);
  record += work + "/odkaz.fbk\r\n";
  WriteFile(work + "/Rozpracovano.txt", record);
  Share(work + "/Rozpracovano.txt", 0660, kUserA, kPracticeGroup);
  const CommandResult run = RunAs(kUserB, "start");
  EXPECT_NE(run.exit_code, 4) << run.output;
  for (const TCase& c : cases) {
    EXPECT_EQ(!fs::exists(c.File), c.Removed) << c.What << ": " << c.Listed << "\n" << run.output;
    if (!c.Removed && fs::exists(c.File)) EXPECT_NE(ReadFile(c.File), "") << c.What;
  }
  EXPECT_FALSE(fs::is_symlink(work + "/odkaz.fbk")) << run.output;
  EXPECT_EQ(ReadFile(Dir("victims/Data/linked.txt")), "kept");

  // Whatever another user puts under a record's name (the killed run's record, the
  // finishing's record) is no record: never read through a link, never waited on as a
  // pipe, never taken for a record as a folder; it goes, and the start goes on.
  const std::string listed = work + "/stanice9.fbk";
  WriteFile(Dir("victims/Data/zaznam.txt"), listed + "\r\n");
  Share(Dir("victims/Data/zaznam.txt"), 0600, kUserB, kUserB);
  WriteFile(Dir("victims/Data/dokonceni.txt"), "Count=1\r\nMedium0=" + Dir("victims/Data/notes.txt") + "\r\nEnd=1\r\n");
  Share(Dir("victims/Data/dokonceni.txt"), 0600, kUserB, kUserB);
  enum TEntry { kLink, kPipe, kFolder };
  for (const char* record_name : {"Rozpracovano.txt", "Dokonceni.txt"}) {
    for (const TEntry entry : {kLink, kPipe, kFolder}) {
      const std::string name = work + "/" + record_name;
      SCOPED_TRACE(std::string(record_name) + (entry == kLink ? " as a link" : entry == kPipe ? " as a pipe" : " as a folder"));
      fs::remove_all(name);
      WriteFile(listed, "kept");
      Share(listed, 0660, kUserA, kPracticeGroup);
      if (entry == kLink) {
        fs::create_symlink(Dir(record_name[0] == 'R' ? "victims/Data/zaznam.txt" : "victims/Data/dokonceni.txt"),
                           name);
        ASSERT_EQ(::lchown(name.c_str(), kUserA, kPracticeGroup), 0);
      } else if (entry == kPipe) {
        ASSERT_EQ(::mkfifo(name.c_str(), 0660), 0);
        ASSERT_EQ(::chown(name.c_str(), kUserA, kPracticeGroup), 0);
      } else {
        fs::create_directory(name);
        Share(name, 02770, kUserA, kPracticeGroup);
      }
      const CommandResult again = RunAs(kUserB, "start", 120);
      EXPECT_NE(again.exit_code, 124) << "the start hung\n" << again.output;
      EXPECT_NE(again.exit_code, 4) << again.output;
      EXPECT_TRUE(fs::exists(listed) && ReadFile(listed) == "kept") << "removed: " << listed << "\n" << again.output;
      struct stat st {};
      EXPECT_TRUE(::lstat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) << again.output;
      EXPECT_EQ(ReadFile(Dir("victims/Data/zaznam.txt")), listed + "\r\n");
      EXPECT_EQ(ReadFile(Dir("victims/Data/notes.txt")), "kept");
      fs::remove_all(name);
    }
  }
}

// The zip kit reads the station archive's two files by name after the run wrote them:
// links another user of the practice puts under those names meanwhile (to a file of the
// user who runs) never bring that file into the archive delivered to the station's
// medium; the run says which file was replaced and the station gets no archive.
class MldrServerUsersZipSwap : public MldrServerUsers, public ::testing::WithParamInterface<bool> {};

TEST_P(MldrServerUsersZipSwap, AFileReplacedBeforeItIsZippedNeverReachesTheArchive) {
  const bool server_mode = GetParam();
  if (server_mode) PELVAR_REQUIRE_SERVER();
  const passwd* server = ::getpwnam("firebird");
  if (server_mode && server == nullptr) GTEST_SKIP() << "the server's own user (firebird) is not known";
  MakePractice(server_mode);
  fs::create_directories(Dir("MAINDATA"));
  Share(Dir("MAINDATA"), 02770);
  if (server_mode) ASSERT_TRUE(ShareFolderWith(Dir("MAINDATA"), server->pw_uid));
  fs::create_directories(Dir("victims/Data"));
  Share(Dir("victims"), 0755, 0, 0);
  Share(Dir("victims/Data"), 0700, kUserB, kUserB);
  const std::string secret = "B-tajne-poznamky-1234567890";
  WriteFile(Dir("victims/Data/tajne.txt"), secret);
  Share(Dir("victims/Data/tajne.txt"), 0600, kUserB, kUserB);
  const CommandResult run = RunAs(kUserB, "swap", 600);
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.exit_code, 6) << run.output;
  EXPECT_NE(run.output.find("během zipování nahrazen jiným souborem"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(Dir("victims/Data/tajne.txt")), secret);
  for (const auto& e : fs::recursive_directory_iterator(Dir("media1"))) {
    if (!e.is_regular_file()) continue;
    const CommandResult unzipped = RunCommand({"unzip", "-p", e.path().string()});
    EXPECT_EQ(unzipped.output.find(secret), std::string::npos) << e.path() << " holds B's private file";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MldrServerUsersZipSwap, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Server" : "Embedded"; });

}  // namespace
}  // namespace pelvar::test
