// A restore of a cut-off backup (made by the module, its second half lost as on a medium pulled
// out too early) through the data module's restore in the in-process engine, against
// Firebird 3: it fails at once with the module's Czech message and leaves the database
// it was to replace as it was, and it never reads the program's standard input, where
// the engine's restore asks for the name of a next backup volume and waits for it (a
// wizard started from a terminal hung until someone pressed return there).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "support/practice.h"
#include "support/process.h"
#include "sync/DmMeld.h"
#include "main_form_double.h"
#include "play_practice.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// The process's standard input replaced by a pipe that holds one line (a person's return
// key), given back at the end.
class TypedAhead {
 public:
  TypedAhead() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    EXPECT_EQ(::write(fds_[1], "\n", 1), 1);
    ::close(fds_[1]);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds_[0], STDIN_FILENO);
  }
  ~TypedAhead() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
    clearerr(stdin);
  }
  // Whether the line is still there, unread.
  bool Unread() const {
    pollfd p{fds_[0], POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char c = 0;
    return ::read(fds_[0], &c, 1) == 1 && c == '\n';
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(TruncatedBackupDb, ARestoreOfACutBackupFailsAtOnceAndReadsNoInput) {
  InstallClientLibraryNameProvider();
  TempDir dir("pelvar-cutbackup");
  const std::string source = dir.File("main.fdb");
  PlayPractice::CopyTo("main.fdb", source);
  MainFormDouble form;
  TRecordingPracujiView view;
  TDMMeldrun dm(nullptr, form);
  const std::string backup = dir.File("Pelvar.fbk");
  ASSERT_TRUE(dm.BackupDatabase(source, backup, 0, CZ("Záloha"), 'L', 0, 0));
  fs::resize_file(backup, fs::file_size(backup) / 2);
  const std::string target = dir.File("station.fdb");
  PlayPractice::CopyTo("main.fdb", target);
  const std::string rows = QueryOne(target, "select count(*) as V from DOKLAD;");
  AnsiString message;
  bool unread = false;
  {
    const TypedAhead input;
    try {
      dm.RestoreDatabase(target, backup, 2, CZ("Přípravná fáze: Rozbalování..."), 'L', 0, 0);
      ADD_FAILURE() << "a cut backup was restored";
    } catch (const Exception& e) {
      message = e.Message();
    }
    unread = input.Unread();
  }
  EXPECT_TRUE(unread) << "the restore read the program's input";
  EXPECT_NE(message.find(CZ("záloha je neúplná nebo poškozená")), AnsiString::npos) << AnsiToUtf8(message);
  EXPECT_EQ(QueryOne(target, "select count(*) as V from DOKLAD;"), rows);
  EXPECT_FALSE(view.Updates().back().Visible);
}

}  // namespace
}  // namespace pelvar::test
