#include "platform/sharedfiles.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/accesslists.h"
#include "platform/exceptions.h"
#include "support/process.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

// Every spelling of a folder or file, standing or not yet, against its plain name; and
// the names that only look alike.
TEST(SharedFilesPaths, EverySpellingOfOneFolderIsTheSameFolderAndNoOtherIs) {
  TempDir dir;
  const std::string root = dir.Path();
  fs::create_directories(root + "/MAINDATA/ARCHIV");
  fs::create_directories(root + "/elsewhere/sub");
  fs::create_directory_symlink(root + "/MAINDATA", root + "/program-link");
  fs::create_directory_symlink(root + "/elsewhere/sub", root + "/deep-link");
  WriteFile(root + "/MAINDATA/Pelvar.gbk", "x");
  fs::create_hard_link(root + "/MAINDATA/Pelvar.gbk", root + "/MAINDATA/second-name.gbk");
  fs::create_directory_symlink(root + "/loop2", root + "/loop");
  fs::create_directory_symlink(root + "/loop", root + "/loop2");
  fs::create_directory_symlink(root + "/nowhere/deeper", root + "/dangling");
  const std::string cwd = fs::current_path().string();
  ASSERT_EQ(::chdir(root.c_str()), 0);
  struct TCase {
    std::string a, b;
    bool same;
  };
  const std::string m = root + "/MAINDATA";
  const TCase cases[] = {
      // The archive that stands.
      {m + "/ARCHIV", m + "/ARCHIV", true},
      {m + "/ARCHIV", m + "/ARCHIV/", true},
      {m + "/ARCHIV", m + "//ARCHIV", true},
      {m + "/ARCHIV", m + "/./ARCHIV", true},
      {m + "/ARCHIV", m + "/../MAINDATA/ARCHIV", true},
      {m + "/ARCHIV", "./MAINDATA/ARCHIV", true},
      {m + "/ARCHIV", "MAINDATA//ARCHIV/", true},
      {m + "/ARCHIV", root + "/program-link/ARCHIV", true},
      {m + "/ARCHIV", m + "/archiv", false},
      {m + "/ARCHIV", root + "/maindata/ARCHIV", false},
      {m + "/ARCHIV", m, false},
      {m + "/ARCHIV", root + "/elsewhere", false},
      // The same, not made yet.
      {m + "/NEW", m + "/NEW/", true},
      {m + "/NEW", m + "//NEW", true},
      {m + "/NEW", "./MAINDATA/./NEW", true},
      {m + "/NEW", m + "/NEW/../NEW", true},
      {m + "/NEW/deeper", m + "/NEW/x/../deeper", true},
      {m + "/NEW", root + "/program-link/NEW", true},
      {m + "/NEW", m + "/new", false},
      {m + "/NEW", m + "/ARCHIV/../NEW2", false},
      // ".." after a link goes where the link leads, as the system takes it.
      {root + "/elsewhere/x", root + "/deep-link/../x", true},
      {root + "/x", root + "/deep-link/../x", false},
      {root + "/elsewhere", root + "/deep-link/..", true},
      // A file under its names (a second name of the same file is the same file).
      {m + "/Pelvar.gbk", "MAINDATA/./Pelvar.gbk", true},
      {m + "/Pelvar.gbk", root + "/program-link/Pelvar.gbk", true},
      {m + "/Pelvar.gbk", m + "/second-name.gbk", true},
      {m + "/Pelvar.gbk", m + "/pelvar.gbk", false},
      // What the system cannot resolve is the same as nothing, not even as itself: a loop
      // of links, a file on the way, a link that leads nowhere (which its owner may point
      // anywhere), with ".." after each.
      {root + "/loop/x", root + "/loop/x", false},
      {root + "/loop/../x", root + "/x", false},
      {m + "/Pelvar.gbk/x", m + "/Pelvar.gbk/x", false},
      {m + "/Pelvar.gbk/../ARCHIV", m + "/ARCHIV", false},
      {root + "/dangling/x", root + "/dangling/x", false},
      {root + "/dangling/../x", root + "/x", false},
      // Nothing names nothing.
      {"", "", false},
      {m, "", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SamePath(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SamePath(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
  EXPECT_EQ(CanonicalPath("MAINDATA//NEW/./x/..//"), fs::canonical(root).string() + "/MAINDATA/NEW");
  EXPECT_EQ(CanonicalPath(""), "");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

// While a step works, somebody who may write the folder the step folder lies in renames
// the step folder away and puts a link to a folder of theirs, or a folder of their own,
// under its name, with their file under the step file's name: that file never takes the
// target's place. Left alone, the step's own file does.
TEST(SharedFilesSteps, OnlyTheStepsOwnFolderGivesTheFileThatTakesTheTargetsPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t other = 65534;
  enum class Done { Nothing, LinkToTheirFolder, TheirFolder, OnlyRenamed };
  for (const Done done : {Done::Nothing, Done::LinkToTheirFolder, Done::TheirFolder, Done::OnlyRenamed}) {
    SCOPED_TRACE(static_cast<int>(done));
    TempDir dir;
    const std::string target = dir.File("Pelvar.gbk");
    WriteFile(target, "earlier backup");
    fs::create_directories(dir.File("theirs"));
    bool placed = false;
    {
      TStepTarget step(AnsiString(target), static_cast<uid_t>(-1));
      ASSERT_FALSE(step.Folder().empty());
      const std::string folder = step.Folder(), written = step.Written();
      WriteFile(written, "the step's backup");
      const std::string planted_name = fs::path(written).filename().string();
      if (done != Done::Nothing) fs::rename(folder, dir.File("renamed-away"));
      if (done == Done::LinkToTheirFolder) {
        WriteFile(dir.File("theirs/" + planted_name), "their file");
        fs::create_directory_symlink(dir.File("theirs"), folder);
        ASSERT_EQ(::lchown(folder.c_str(), other, other), 0);
      } else if (done == Done::TheirFolder) {
        fs::create_directory(folder);
        WriteFile(folder + "/" + planted_name, "their file");
        ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
        ASSERT_EQ(::chown((folder + "/" + planted_name).c_str(), other, other), 0);
      }
      try {
        step.Place();
        placed = true;
      } catch (const EInOutError&) {
      }
    }
    EXPECT_EQ(placed, done == Done::Nothing);
    EXPECT_EQ(test::ReadFile(target), done == Done::Nothing ? "the step's backup" : "earlier backup");
  }
}

// A step folder is removed through a descriptor of this user's own folder: another user
// who renamed it away and put a link to a folder of theirs, or a folder of their own,
// under its name keeps every file there (named as the step's files are). The step's own
// folder goes with whatever the step left in it, a folder in it too.
TEST(SharedFilesSteps, OnlyTheStepsOwnFolderIsEmptiedAndRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t other = 65534;
  enum class Under { TheStepsOwn, LinkToTheirFolder, TheirFolder };
  for (const Under under : {Under::TheStepsOwn, Under::LinkToTheirFolder, Under::TheirFolder}) {
    SCOPED_TRACE(static_cast<int>(under));
    TempDir dir;
    const AnsiString folder = MakeStepFolder(AnsiString(dir.Path()), static_cast<uid_t>(-1));
    ASSERT_FALSE(folder.empty());
    const std::string step = folder, file = fs::path(StepFileIn(folder, "Main.fdb")).filename().string();
    WriteFile(step + "/" + file, "the step's file");
    fs::create_directories(step + "/sub");
    WriteFile(step + "/sub/" + file, "the step's file");
    const std::string theirs = dir.File("theirs");
    if (under != Under::TheStepsOwn) {
      fs::rename(step, dir.File("renamed-away"));
      fs::create_directories(theirs + "/sub");
      WriteFile(theirs + "/" + file, "their file");
      WriteFile(theirs + "/sub/" + file, "their file");
      for (const std::string& f : {theirs, theirs + "/sub", theirs + "/" + file, theirs + "/sub/" + file})
        ASSERT_EQ(::chown(f.c_str(), other, other), 0);
      if (under == Under::LinkToTheirFolder) {
        fs::create_directory_symlink(theirs, step);
        ASSERT_EQ(::lchown(step.c_str(), other, other), 0);
      } else {
        fs::rename(theirs, step);
      }
    }
    RemoveStepFolder(folder);
    if (under == Under::TheStepsOwn) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(step)));
      continue;
    }
    const std::string where = under == Under::TheirFolder ? step : theirs;
    for (const std::string& f : {where + "/" + file, where + "/sub/" + file}) {
      ASSERT_TRUE(fs::exists(f)) << f;
      EXPECT_EQ(test::ReadFile(f), "their file");
    }
  }
}

// Runs `body` in a child as `uid` of `group` alone; its exit status.
template <typename Body>
int AsUserInChild(uid_t uid, gid_t group, const Body& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    const gid_t groups[] = {group};
    if (::setgroups(1, groups) != 0 || ::setgid(group) != 0 || ::setuid(uid) != 0) std::_Exit(90);
    std::_Exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// In `dir`: the working directory "work" of the practice's group in `mode`, which the
// server's user may write (as the wizard shares it with that user for the server mode),
// and "theirs", a folder of the practice's other user open to all.
void MakeWorkAndTheirFolder(const TempDir& dir, mode_t mode, gid_t practice, uid_t other, uid_t server) {
  const std::string work = dir.File("work"), theirs = dir.File("theirs");
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  fs::create_directories(work);
  ASSERT_EQ(::chown(work.c_str(), 0, practice), 0);
  ASSERT_EQ(::chmod(work.c_str(), mode), 0);
  ASSERT_TRUE(WriteAccessList(work, kAccessListName,
                              {{kAclOwner, 7, kAclNoId},
                               {kAclNamedUser, 7, server},
                               {kAclOwningGroup, 7, kAclNoId},
                               {kAclMask, 7, kAclNoId},
                               {kAclOther, static_cast<uint16_t>(mode & 7), kAclNoId}}));
  ASSERT_EQ(::chmod(work.c_str(), mode), 0);
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), other, practice), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
}

// While the database server writes a step's file, another user of the practice may rename
// the step folder away (a working directory without the sticky bit lets the group rename
// any entry) and put a folder of theirs open to all, or a link to one, under its name:
// the server's file then never lands there, whatever it was to be named. Nor may that
// user put or rename anything inside the step's own folder. Left alone, the server
// writes the step's file and it takes the target's place. In the working directory of
// each mode the wizard meets (set-group, readable by others too, the older open one with
// the sticky bit, both bits).
TEST(SharedFilesSteps, NothingTheServerWritesForAStepLandsInAFolderAnotherUserPutUnderItsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr gid_t kPractice = 4362;
  constexpr uid_t kOther = 4363, kServer = 4364;
  enum class Done { Nothing, TheirFolder, LinkToTheirFolder };
  for (const mode_t mode : {02770u, 02775u, 01777u, 03777u}) {
    for (const Done done : {Done::Nothing, Done::TheirFolder, Done::LinkToTheirFolder}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(static_cast<int>(done)));
      TempDir dir;
      const std::string work = dir.File("work"), theirs = dir.File("theirs");
      ASSERT_NO_FATAL_FAILURE(MakeWorkAndTheirFolder(dir, mode, kPractice, kOther, kServer));
      const std::string target = work + "/Pelvar.gbk";
      WriteFile(target, "earlier backup");
      TStepTarget step(AnsiString(target), kServer);
      ASSERT_FALSE(step.Folder().empty());
      const std::string folder = step.Folder(), written = step.Written();
      // Nothing of the practice's other user inside the step's folder.
      EXPECT_NE(AsUserInChild(kOther, kPractice, [&] {
                  const int made = ::open((folder + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                  return made >= 0 ? 0 : 1;
                }),
                0);
      bool swapped = false;
      if (done != Done::Nothing) {
        swapped = AsUserInChild(kOther, kPractice, [&] {
                    if (::rename(folder.c_str(), (work + "/away").c_str()) != 0) return 1;
                    if (done == Done::TheirFolder) return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0 ? 0 : 2;
                    return ::symlink(theirs.c_str(), folder.c_str()) == 0 ? 0 : 3;
                  }) == 0;
        // A folder with the sticky bit lets nobody rename another user's entry.
        EXPECT_EQ(swapped, (mode & S_ISVTX) == 0);
      }
      const int wrote = AsUserInChild(kServer, kServer, [&] {
        const int made = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
        if (made < 0) return 1;
        const bool all = ::write(made, "the server's backup", 19) == 19;
        ::close(made);
        return all ? 0 : 2;
      });
      EXPECT_EQ(wrote == 0, !swapped) << "the server's write went " << (wrote == 0 ? "somewhere" : "nowhere");
      for (const std::string& place : {theirs, swapped && done == Done::TheirFolder ? folder : theirs})
        for (const auto& e : fs::recursive_directory_iterator(place))
          ADD_FAILURE() << "the server's file landed in another user's folder: " << e.path();
      bool placed = false;
      try {
        step.Place();
        placed = true;
      } catch (const EInOutError&) {
      }
      EXPECT_EQ(placed, !swapped);
      EXPECT_EQ(test::ReadFile(target), swapped ? "earlier backup" : "the server's backup");
      if (swapped) {
        fs::remove_all(folder);
        fs::rename(work + "/away", folder);
      }
    }
  }
}

// The same user may rename the step folder away and put a folder of theirs open to all, or
// a link to one, under its name even before the step's file is named in it (right after
// the folder is made): the name given then leads nowhere the server can write, and
// nothing of the server's lands in that user's folder.
TEST(SharedFilesSteps, AFolderPutUnderAStepFoldersNameBeforeItsFileIsNamedGetsNothingEither) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr gid_t kPractice = 4362;
  constexpr uid_t kOther = 4363, kServer = 4364;
  for (const mode_t mode : {02770u, 02775u}) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (link ? " link to their folder" : " their folder"));
      TempDir dir;
      const std::string work = dir.File("work"), theirs = dir.File("theirs");
      ASSERT_NO_FATAL_FAILURE(MakeWorkAndTheirFolder(dir, mode, kPractice, kOther, kServer));
      const std::string target = work + "/Main.fdb";
      const std::string folder = MakeStepFolder(AnsiString(work), kServer);
      ASSERT_FALSE(folder.empty());
      ASSERT_EQ(AsUserInChild(kOther, kPractice, [&] {
                  if (::rename(folder.c_str(), (work + "/away").c_str()) != 0) return 1;
                  if (!link) return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0 ? 0 : 2;
                  return ::symlink(theirs.c_str(), folder.c_str()) == 0 ? 0 : 3;
                }),
                0);
      const std::string written = StepFileIn(AnsiString(folder), AnsiString(target));
      const int wrote = AsUserInChild(kServer, kServer, [&] {
        const int made = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
        if (made < 0) return 1;
        ::close(made);
        return 0;
      });
      EXPECT_NE(wrote, 0) << "the server wrote " << written;
      for (const std::string& place : {theirs, link ? theirs : folder})
        for (const auto& e : fs::recursive_directory_iterator(place))
          ADD_FAILURE() << "the server's file landed in another user's folder: " << e.path();
      EXPECT_FALSE(PlaceStepFile(AnsiString(written), AnsiString(target), nullptr));
      EXPECT_FALSE(fs::exists(target));
      fs::remove_all(folder);
      fs::remove_all(work + "/away");
    }
  }
}

}  // namespace
}  // namespace pelvar
