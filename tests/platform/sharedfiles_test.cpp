#include "platform/sharedfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace pelvar
