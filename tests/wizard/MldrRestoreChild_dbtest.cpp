// The restore child of the wizard (the program meldrun-restore, run as the wizard runs
// it) and the embedded engine's machine-wide lock table, in a lock directory of the
// test's own (FIREBIRD_LOCK): a child asked to end (SIGTERM, as the wizard ends it and as
// a closing session ends its process group) shuts its engine down and ends with the
// signal's exit code, and a database opens right after; a child that restored and
// ended many times leaves nothing that holds the next open up. The open runs in isql-fb
// under a short time limit, so a lock left held fails the test rather than hanging it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/firebird.h"
#include "support/process.h"
#include "sync/BkpResUtils.h"
#include "platform/codepage.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

class MldrRestoreChildDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("pelvar-restorechild");
    // A backup whose restore takes a moment: a table of some thousands of rows.
    db_ = FbTestDb::Create(FbTestDb::Mode::Embedded).release();
    db_->RunSql(
        "create table T (ID integer not null primary key, TEXT varchar(200));\n"
        "set term ^;\n"
        "execute block as declare i integer = 0; begin\n"
        "  while (i < 60000) do begin\n"
        "    insert into T values (:i, lpad('', 180, 'x') || :i); i = i + 1; end\n"
        "end^\n"
        "set term ;^\n"
        "commit;\n");
    const CommandResult b = RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                                        db_->Path(), dir_->File("big.fbk")});
    ASSERT_EQ(b.exit_code, 0) << b.output;
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override { fs::create_directories(Lock()); }
  void TearDown() override { fs::remove_all(Lock()); }

  std::string Lock() const { return dir_->File("lock"); }

  // A child restoring backup into database with the test's lock directory; its
  // standard output is read by the caller, its standard error goes to err.
  pid_t Start(const std::string& database, const std::string& backup, int& out, const std::string& err) {
    int pipe_out[2];
    if (::pipe(pipe_out) != 0) return -1;
    const std::string helper = AnsiToUtf8(TRestoreProcess::HelperPath());
    const std::string lock = "FIREBIRD_LOCK=" + Lock();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_out[1], 1);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(e, 2);
      ::close(pipe_out[0]);
      ::putenv(const_cast<char*>(lock.c_str()));
      ::execl(helper.c_str(), helper.c_str(), database.c_str(), backup.c_str(), "4096", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_out[1]);
    out = pipe_out[0];
    return pid;
  }

  // Opens a database in isql-fb with the test's lock directory, under a time limit.
  CommandResult OpenQuickly(const std::string& database) {
    return RunCommand({"env", "FIREBIRD_LOCK=" + Lock(), "timeout", "30", "isql-fb", "-q", "-user", kSysdbaUser,
                       "-password", kSysdbaPassword, database},
                      "select 'OPEN' || 'ED' from RDB$DATABASE;\n");
  }

  static TempDir* dir_;
  static FbTestDb* db_;
};

TempDir* MldrRestoreChildDb::dir_ = nullptr;
FbTestDb* MldrRestoreChildDb::db_ = nullptr;

// SIGTERM while the child restores: it ends with 128 + SIGTERM, not by a fault of the
// engine's own handling; then a database opens at once.
TEST_F(MldrRestoreChildDb, EndedBySigtermItShutsItsEngineDownAndADatabaseOpensRightAfter) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string database = dir_->File("ended" + std::to_string(round) + ".fdb");
    const std::string err = dir_->File("ended.err");
    int out = -1;
    const pid_t pid = Start(database, dir_->File("big.fbk"), out, err);
    ASSERT_GT(pid, 0);
    // Under way: the restore has written its first lines.
    std::string lines;
    char buffer[4096];
    while (std::count(lines.begin(), lines.end(), '\n') < 3) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      lines.append(buffer, static_cast<size_t>(n));
    }
    ::kill(pid, SIGTERM);
    // Its output is read to the end so that it never waits on a full pipe.
    while (::read(out, buffer, sizeof buffer) > 0) {
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string said = ReadFile(err);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << said;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << said;
    const CommandResult r = OpenQuickly(db_->Path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("OPENED"), std::string::npos) << r.output;
    fs::remove(database);
  }
}

// Restores that run to their end, one after another, then an open.
TEST_F(MldrRestoreChildDb, RestoredManyTimesItLeavesNothingThatHoldsTheNextOpen) {
  const std::string small = dir_->File("small.fbk");
  if (!fs::exists(small)) {
    auto tiny = FbTestDb::Create(FbTestDb::Mode::Embedded);
    tiny->RunSql("create table S (ID integer);\ninsert into S values (1);\ncommit;\n");
    const CommandResult b =
        RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword, tiny->Path(), small});
    ASSERT_EQ(b.exit_code, 0) << b.output;
  }
  const std::string database = dir_->File("again.fdb");
  for (int i = 0; i < 8; ++i) {
    int out = -1;
    const pid_t pid = Start(database, small, out, dir_->File("again.err"));
    ASSERT_GT(pid, 0);
    char buffer[4096];
    while (::read(out, buffer, sizeof buffer) > 0) {
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_->File("again.err"));
  }
  const CommandResult r = OpenQuickly(database);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("OPENED"), std::string::npos) << r.output;
}

// A restore run to its end: the child ends at once after it, without the engine's own
// shutdown, and the database it leaves is whole: every row there, and the engine's
// full validation finds nothing.
TEST_F(MldrRestoreChildDb, ARestoreThatEndsAtOnceLeavesAWholeDatabase) {
  const std::string database = dir_->File("whole.fdb");
  int out = -1;
  const pid_t pid = Start(database, dir_->File("big.fbk"), out, dir_->File("whole.err"));
  ASSERT_GT(pid, 0);
  char buffer[4096];
  while (::read(out, buffer, sizeof buffer) > 0) {
  }
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_->File("whole.err"));
  const CommandResult v = RunCommand({"env", "FIREBIRD_LOCK=" + Lock(), "gfix", "-v", "-full", "-user", kSysdbaUser,
                                      "-password", kSysdbaPassword, database});
  EXPECT_EQ(v.exit_code, 0) << v.output;
  EXPECT_EQ(v.output, "") << v.output;
  const CommandResult q = RunCommand({"env", "FIREBIRD_LOCK=" + Lock(), "isql-fb", "-q", "-user", kSysdbaUser,
                                      "-password", kSysdbaPassword, database},
                                     "set list on;\nselect count(*) as N from T where TEXT = lpad('', 180, 'x') || ID;\n");
  EXPECT_NE(q.output.find("60000"), std::string::npos) << q.output;
  fs::remove(database);
}

// The wizard reads the child's verbose output line by line: every line comes, in order,
// also when the output is long and the child has ended before the first line is read
// (the whole output waiting at once: some hundred kilobytes of a schema of many tables).
TEST_F(MldrRestoreChildDb, ALongOutputIsGivenOutLineByLineAsTheChildWroteIt) {
  const std::unique_ptr<FbTestDb> many = FbTestDb::Create(FbTestDb::Mode::Embedded, "many.fdb");
  std::string ddl;
  for (int i = 0; i < 400; ++i)
    ddl += "create table MANY_" + std::to_string(i) + " (ID integer not null primary key, NAME varchar(40), "
           "CODE varchar(10) unique);\n";
  many->RunSql(ddl + "commit;\n");
  const std::string backup = dir_->File("many.fbk");
  const CommandResult b =
      RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword, many->Path(), backup});
  ASSERT_EQ(b.exit_code, 0) << b.output;

  // What the child writes, read straight from it.
  int out = -1;
  const auto begun = std::chrono::steady_clock::now();
  const std::string restored = dir_->File("many.fdb");
  const pid_t pid = Start(restored, backup, out, dir_->File("many.err"));
  ASSERT_GT(pid, 0);
  std::string raw;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<size_t>(n));
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_->File("many.err"));
  const auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_GT(raw.size(), 100000u);
  std::vector<std::string> expected;
  for (size_t from = 0; from < raw.size();) {
    const size_t nl = raw.find('\n', from);
    expected.push_back(raw.substr(from, (nl == std::string::npos ? raw.size() : nl) - from));
    from = nl == std::string::npos ? raw.size() : nl + 1;
  }

  // The same restore as the wizard runs it, started ahead and read once it has had time
  // to end (if it has not, the lines come as it writes them, which must hold as well).
  fs::remove(restored);
  TRestoreProcess restore(Utf8ToAnsi(restored), Utf8ToAnsi(backup), 4096);
  restore.StartAhead();
  std::this_thread::sleep_for(took);
  restore.ServiceStart();
  std::vector<std::string> lines;
  while (!restore.Eof()) lines.push_back(restore.GetNextLine());
  // The output's end: an empty line, and the empty line that tells it has ended.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  while (!expected.empty() && expected.back().empty()) expected.pop_back();
  for (size_t i = 0; i < std::min(lines.size(), expected.size()); ++i)
    ASSERT_EQ(lines[i], expected[i]) << "line " << i + 1;
  EXPECT_EQ(lines.size(), expected.size());
}

// The child as the wizard starts it keeps its engine's locks and shared memory in a folder
// of its own: the engines of one lock folder wait on each other through mutexes in shared
// memory, and a child that ends at once after its restore (or is ended) while a thread of
// it holds one left the wizard's next restore waiting for ever. The child runs under a
// wrapper that notes the lock folder its engine was given and what the engine left there.
TEST_F(MldrRestoreChildDb, TheChildKeepsItsEngineLocksApartFromTheWizardsAndLeavesNoneBehind) {
  const std::string lock = Lock();
  const std::string noted = dir_->File("apart.lock"), listing = dir_->File("apart.list");
  const std::string wrapper = dir_->File("apart.sh");
  {
    std::ofstream w(wrapper);
    w << "#!/bin/sh\nprintf '%s' \"$FIREBIRD_LOCK\" > '" << noted << "'\n'"
      << AnsiToUtf8(TRestoreProcess::HelperPath()) << "' \"$@\"\nstatus=$?\nls \"$FIREBIRD_LOCK\" > '" << listing
      << "'\nexit $status\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr) ::setenv(name, value, 1); else ::unsetenv(name);
  };
  const char* had_lock = std::getenv("FIREBIRD_LOCK");
  const char* had_helper = std::getenv("PELVAR_RESTORE_HELPER");
  const std::string saved_lock = had_lock ? had_lock : "", saved_helper = had_helper ? had_helper : "";
  ::setenv("FIREBIRD_LOCK", lock.c_str(), 1);
  ::setenv("PELVAR_RESTORE_HELPER", wrapper.c_str(), 1);
  const std::string restored = dir_->File("apart.fdb");
  {
    TRestoreProcess restore(Utf8ToAnsi(restored), Utf8ToAnsi(dir_->File("big.fbk")), 4096);
    restore.ServiceStart();
    while (!restore.Eof()) restore.GetNextLine();
  }
  set("FIREBIRD_LOCK", had_lock ? saved_lock.c_str() : nullptr);
  set("PELVAR_RESTORE_HELPER", had_helper ? saved_helper.c_str() : nullptr);
  const std::string child_lock = ReadFile(noted);
  ASSERT_FALSE(child_lock.empty());
  EXPECT_NE(fs::weakly_canonical(child_lock), fs::weakly_canonical(lock)) << child_lock;
  // The child's engine kept its shared memory there, and the folder went with the child.
  EXPECT_NE(ReadFile(listing).find("fb_init"), std::string::npos) << ReadFile(listing);
  EXPECT_FALSE(fs::exists(child_lock)) << child_lock;
  const CommandResult r = OpenQuickly(restored);
  EXPECT_NE(r.output.find("OPENED"), std::string::npos) << r.output;
  fs::remove(restored);
}

}  // namespace
}  // namespace pelvar::test
