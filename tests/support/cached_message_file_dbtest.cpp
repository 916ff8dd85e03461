// The test run preloads a library that serves reads of the engine's message file from
// memory (tests/support/cached_message_file.c). A process with it reads every file as
// the kernel gives it: the message file's bytes wherever it seeks, every other file (one
// that takes a number the message file had, one opened for writing) untouched; and the
// engine's tools say what they say without it, word for word.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/firebird.h"
#include "support/process.h"

namespace pelvar::test {
namespace {

const std::string kLibrary = PELVAR_CACHED_MESSAGE_FILE;

CommandResult WithLibrary(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"env", "LD_PRELOAD=" + kLibrary});
  return RunCommand(argv);
}

// Each line of the script's output is a case that failed; "done" ends a run that got
// through all of them.
constexpr const char* kFileCalls = R"(
import os, random, sys
folder = sys.argv[1]
data = bytes(random.Random(7).randrange(256) for _ in range(70000))
other = data[::-1]
for name, content in (('firebird.msg', data), ('other.bin', other)):
    with open(os.path.join(folder, name), 'wb') as f: f.write(content)
msg = os.path.join(folder, 'firebird.msg')
def check(what, got, want):
    if got != want: print(what, 'gave', repr(got)[:60], 'not', repr(want)[:60])
fd = os.open(msg, os.O_RDONLY)
check('the first read', os.read(fd, 16), data[:16])
check('a read after it', os.read(fd, 1024), data[16:1040])
rng = random.Random(3)
for i in range(2000):
    at = rng.randrange(len(data) + 100)
    n = rng.choice([16, 1024, 5000])
    check('lseek from the start', os.lseek(fd, at, os.SEEK_SET), at)
    check('a read at %d' % at, os.read(fd, n), data[at:at + n])
check('lseek from the end', os.lseek(fd, -10, os.SEEK_END), len(data) - 10)
check('the last ten bytes', os.read(fd, 100), data[-10:])
check('a read at the end', os.read(fd, 100), b'')
os.lseek(fd, 100, os.SEEK_SET)
check('lseek from here', os.lseek(fd, 50, os.SEEK_CUR), 150)
check('pread', os.pread(fd, 20, 60000), data[60000:60020])
check('a read after pread', os.read(fd, 4), data[150:154])
try:
    os.lseek(fd, -1, os.SEEK_SET)
    print('a seek before the start was taken')
except OSError as e:
    check('a seek before the start', e.errno, 22)
check('a read after the refused seek', os.read(fd, 4), data[154:158])
# Another file under the same number after close, after closerange and after dup2.
os.close(fd)
r, w = os.pipe()
fd = os.open(msg, os.O_RDONLY)
os.dup2(r, fd)
os.write(w, b'pipe')
check('a pipe put in its place by dup2', os.read(fd, 10), b'pipe')
os.close(fd)
fd = os.open(msg, os.O_RDONLY)
os.closerange(fd, fd + 1)
n = os.open(os.path.join(folder, 'other.bin'), os.O_RDONLY)
os.lseek(n, 1000, os.SEEK_SET)
check('another file under the number closerange freed', (n, os.read(n, 8)), (fd, other[1000:1008]))
os.close(n)
# Opened for writing: what is written is what is read.
fd = os.open(msg, os.O_RDWR)
os.lseek(fd, 5, os.SEEK_SET)
os.write(fd, b'written')
os.lseek(fd, 0, os.SEEK_SET)
check('a message file opened for writing', os.read(fd, 12), data[:5] + b'written')
os.close(fd)
# A child that closes every descriptor but the standard ones (in its parent's memory
# when made by vfork): the parent reads on from where it was.
import subprocess
fd = os.open(msg, os.O_RDONLY)
os.lseek(fd, 40000, os.SEEK_SET)
check('a read before the child', os.read(fd, 8), data[40000:40008])
subprocess.run(['true'], close_fds=True, check=True)
check('a read after the child', os.read(fd, 8), data[40008:40016])
os.close(fd)
# A forked child reads it as its parent does.
fd = os.open(msg, os.O_RDONLY)
pid = os.fork()
if pid == 0:
    os.lseek(fd, 30000, os.SEEK_SET)
    os._exit(0 if os.read(fd, 64) == data[30000:30064] else 1)
check('the forked child', os.waitpid(pid, 0)[1], 0)
print('done')
)";

TEST(CachedMessageFile, EveryFileReadsAsTheKernelGivesIt) {
  TempDir dir("pelvar-message-file");
  const CommandResult r = WithLibrary({"python3", "-c", kFileCalls, dir.Path()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "done\n");
}

// The engine's tools, which look their texts up in the message file: a verbose backup
// of a database and a failed one say the same with the library and without it.
TEST(CachedMessageFile, TheToolsSayWhatTheySayWithoutIt) {
  TempDir dir("pelvar-message-file");
  const std::string db = dir.File("t.fdb");
  CreateEmptyDatabase(db);
  const CommandResult made =
      RunIsql("create table T (ID integer primary key, NAME varchar(20));\n"
              "create index T_NAME on T (NAME);\ninsert into T values (1, 'a');\ncommit;\n",
              db);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const auto backup = [&](const std::string& source, bool with_library) {
    std::filesystem::remove(dir.File("t.fbk"));
    std::vector<std::string> argv = {"gbak", "-b", "-v", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                                     source, dir.File("t.fbk")};
    return with_library ? WithLibrary(argv) : RunCommand(argv);
  };
  struct TCase {
    const char* What;
    std::string Source;
    int Exit;
  };
  for (const TCase& c : {TCase{"a verbose backup", db, 0}, TCase{"a backup of no database", dir.File("none.fdb"), 1}}) {
    const CommandResult without = backup(c.Source, false);
    const CommandResult with = backup(c.Source, true);
    EXPECT_EQ(without.exit_code, c.Exit) << c.What << "\n" << without.output;
    EXPECT_EQ(with.exit_code, without.exit_code) << c.What;
    EXPECT_EQ(with.output, without.output) << c.What;
    EXPECT_NE(with.output.find("gbak:"), std::string::npos) << c.What << "\n" << with.output;
  }
}

}  // namespace
}  // namespace pelvar::test
