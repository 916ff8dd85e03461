// Every OS user of a practice runs the wizard in server mode ("MyProtocol" and
// "ServerProtocol" TCP/IP, the Firebird server on localhost, which runs as its own user
// and makes the working databases as its own files): two users of the practice's group,
// neither in the server's group, with umask 027, run it one after the other in the
// working directory an administrator made (shared as the server mode shares it: every
// user may create files, only a file's owner removes or renames it), after the other's
// run was killed while it played and while it finished, and after the other's finished
// run. Each run they finish ends with status 0 and the main database (read through the
// server) whole, holding the station's row; the station's medium gets a new archive.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "support/firebird.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "wizard/MldrMain.h"
#include "../sync/play_practice.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// The practice's group and its two users (numbers only: the wizard says the number then).
constexpr unsigned kPracticeGroup = 4342;
constexpr unsigned kUserA = 4343;
constexpr unsigned kUserB = 4344;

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

// Kills the process once the play-in plays ("play") or once finishing copies the first
// station's tables back ("finish").
class KillAt : public TMldrMainView {
 public:
  explicit KillAt(std::string when) : when_(std::move(when)) {}
  void Update(const TFrmMldrMain& form) override {
    if (when_ == "play" && form.PageIndex() == 2 && form.Animate1Active && !form.L_Action.empty()) KillThisProcess();
    if (when_ == "finish" && form.PageIndex() == 4 &&
        AnsiToUtf8(form.L_Dokonceni).rfind("Kopie původní tabulky", 0) == 0)
      KillThisProcess();
  }

 private:
  std::string when_;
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
  auto w = std::make_unique<UserWizard>(AnsiString(dir + "/"));
  w->MakeDataModule();
  w->Show();
  KillAt view(kill);
  w->SetView(&view);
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

class UserChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* order = std::getenv(kChildVariable)) {
      try {
        RunUserChild(order);
      } catch (const std::exception& e) {
        std::fprintf(stdout, "child failed: %s\n", e.what());
      }
      std::_Exit(9);
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kUserChild =
    ::testing::AddGlobalTestEnvironment(new UserChildEnvironment);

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
  static void Share(const std::string& path, unsigned mode, unsigned uid = 0, unsigned gid = kPracticeGroup) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  // The wizard of the practice run by `uid` (its own group and the practice's, umask 027)
  // in the program folder; `kill` as the child takes it.
  CommandResult RunAs(unsigned uid, const std::string& kill) {
    const std::string lock = OwnEngineLockDir(Dir("locks"));
    fs::permissions(lock.substr(14), static_cast<fs::perms>(0777));
    const std::string registry = Dir("reg-" + std::to_string(uid));
    const std::string test = std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                             "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return RunCommand({"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                       "--groups=" + std::to_string(kPracticeGroup), "sh", "-c",
                       "umask 027 && cd \"$0\" && exec \"$@\"", dir_.Path(), "env",
                       std::string(kChildVariable) + "=" + dir_.Path() + "|" + Dir("media1/stanice1.zip") + "|" + kill,
                       "PELVAR_REGISTRY=" + registry, lock, Dir("bin/test_program"), "--gtest_filter=" + test});
  }
  // The practice: the main database in a folder the server reaches, a station whose
  // archive (on a medium of the practice's group) brings a new diagnosis, the settings of
  // the server mode.
  void MakePractice() {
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
              "[DATABAZE]\r\nPath=" + Dir("data") + "\r\nDBFileName=main.fdb\r\nBkpPath=" + Dir("zaloha") +
                  "\r\n[WORKSTATION]\r\nMyProtocol=TCP/IP\r\n[SERVER]\r\nServerName=localhost\r\n"
                  "ServerProtocol=TCP/IP\r\n");
    Share(Dir("Meldrun.ini"), 0664);
  }
  std::string through_server_;
};

TEST_F(MldrServerUsers, EveryUserRunsAfterAnotherAfterAnAdministratorAndAfterAKill) {
  PELVAR_REQUIRE_SERVER();
  MakePractice();
  // The working directory as an administrator's run of the wizard leaves it.
  fs::create_directories(Dir("MAINDATA"));
  Share(Dir("MAINDATA"), 01777, 0, 0);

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
  };
  const auto killed = [&](unsigned uid, const char* kill) {
    const CommandResult run = RunAs(uid, kill);
    ASSERT_EQ(run.exit_code, 128 + SIGKILL) << kill << "\n" << run.output;
  };
  killed(kUserA, "play");
  finished(kUserB, "after the administrator made the folder and the other's run was killed in its play-in");
  killed(kUserA, "finish");
  finished(kUserB, "after the other's run was killed in finishing");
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

}  // namespace
}  // namespace pelvar::test

