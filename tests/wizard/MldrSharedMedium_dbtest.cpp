// Stations whose files share one folder of one medium, through the whole wizard run
// (preparation, Start per station, finishing) on a practice of tools/practice in the
// in-process engine, the stations' data made by gbak and Python's zipfile: one file
// entered for two stations, and two stations' files of one name with other extensions
// (an archive and a backup). Each station's file as it was handed in stays on the medium
// byte for byte beside the results (which unzip and gbak read), none replaced by another
// station's kept file or by a result.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "support/practice.h"
#include "support/process.h"
#include "finish_fixture.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

class MldrSharedMediumDb : public WizardEnv {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    practice_ = new TempDir("pelvar-shared-medium");
    const CommandResult r = GeneratePractice({"--seed", "play", "--size", "small", "--main",
                                              practice_->File("main.fdb"), "--station",
                                              practice_->File("st1.fdb"), "--station",
                                              practice_->File("st2.fdb")});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (int i = 1; i <= 2; ++i) {
      const std::string n = std::to_string(i);
      const std::string backup = practice_->File("st" + n + ".fbk");
      CommandResult b = RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                                    practice_->File("st" + n + ".fdb"), backup});
      ASSERT_EQ(b.exit_code, 0) << b.output;
    }
    const CommandResult z = RunCommand({"python3", "-c",
                                        "import sys, zipfile\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                        "    z.writestr('Identifikace.txt', 'PC1\\r\\n')\n"
                                        "    z.write(sys.argv[2], 'Pelvar.cb0')\n",
                                        practice_->File("stanice1.zip"), practice_->File("st1.fbk")});
    ASSERT_EQ(z.exit_code, 0) << z.output;
  }
  static void TearDownTestSuite() {
    delete practice_;
    practice_ = nullptr;
  }
  void SetUp() override {
    WizardEnv::SetUp();
    fs::current_path(dir_.Path());
    for (const char* d : {"data", "medium", "zaloha"}) fs::create_directories(dir_.File(d));
    fs::copy_file(practice_->File("main.fdb"), dir_.File("data/main.fdb"));
    WriteFile(dir_.File("Meldrun.ini"), "[DATABAZE]\r\nPath=" + dir_.File("data") +
                                            "\r\nDBFileName=main.fdb\r\nBkpPath=" + dir_.File("zaloha") + "\r\n");
  }
  void TearDown() override {
    fs::current_path(before_);
    WizardEnv::TearDown();
  }

  // The whole run of the stations of grid, as the administrator makes it.
  void RunWizard(const std::string& grid) {
    auto w = std::make_unique<FinishWizard>(AnsiString(dir_.Path() + "/"));
    w->MakeDataModule();
    w->Show();
    w->FillStationGrid(grid);
    w->CB_VerifyZaloha.Checked = false;
    DialogLog dialogs;
    w->TimerTimer();
    w->Btn_NextClick();
    ASSERT_EQ(w->PageIndex(), 1);
    w->TimerTimer();
    w->Btn_NextClick();
    ASSERT_EQ(w->PageIndex(), 2);
    for (int station = 0; station < w->StationFiles().Count(); ++station) {
      w->Btn_StartClick();
      ASSERT_EQ(w->PageIndex(), 3) << ::testing::PrintToString(dialogs.texts);
      w->Btn_NextClick();
    }
    ASSERT_EQ(w->PageIndex(), 4);
    w->Btn_FinallyClick();
    ASSERT_EQ(w->PageIndex(), 5) << ::testing::PrintToString(dialogs.texts);
  }

  // The medium's files by name, with their content.
  std::map<std::string, std::string> Medium() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_.File("medium")))
      files[e.path().filename().string()] = ReadFile(e.path().string());
    return files;
  }
  static bool Holds(const std::map<std::string, std::string>& files, const std::string& content) {
    for (const auto& [name, bytes] : files)
      if (bytes == content) return true;
    return false;
  }

  static TempDir* practice_;
  const fs::path before_ = fs::current_path();
};

TempDir* MldrSharedMediumDb::practice_ = nullptr;

TEST_F(MldrSharedMediumDb, EveryStationFileHandedInIsKept) {
  struct Case {
    const char* what;
    const char* pc2_file;  // PC1's file is medium/stanice.zip
  };
  for (const Case& c : {Case{"one file entered for two stations", "stanice.zip"},
                        Case{"two files of one name", "stanice.fbk"}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.File("medium"));
    fs::create_directories(dir_.File("medium"));
    fs::copy_file(practice_->File("stanice1.zip"), dir_.File("medium/stanice.zip"));
    const bool two_files = std::string(c.pc2_file) != "stanice.zip";
    if (two_files) fs::copy_file(practice_->File("st2.fbk"), dir_.File("medium/stanice.fbk"));
    const std::map<std::string, std::string> handed_in = Medium();
    RunWizard("PC1|" + dir_.File("medium/stanice.zip") + ";PC2|" + dir_.File(std::string("medium/") + c.pc2_file));
    const std::map<std::string, std::string> after = Medium();
    for (const auto& [name, bytes] : handed_in) EXPECT_TRUE(Holds(after, bytes)) << name << " is lost";
    // The first station's file takes the plain ".old" name.
    ASSERT_TRUE(after.count("stanice.old"));
    EXPECT_TRUE(after.at("stanice.old") == handed_in.at("stanice.zip")) << "stanice.old is no longer PC1's file";
    // The results where the stations' files were.
    EXPECT_EQ(RunCommand({"unzip", "-tq", dir_.File("medium/stanice.zip")}).exit_code, 0);
    if (two_files) {
      const CommandResult r = RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                                          dir_.File("medium/stanice.fbk"), dir_.File("pc2.fdb")});
      EXPECT_EQ(r.exit_code, 0) << r.output;
      fs::remove(dir_.File("pc2.fdb"));
    }
    fs::remove_all(dir_.File("MAINDATA"));
    fs::remove(dir_.File("data/main.fdb"));
    fs::copy_file(practice_->File("main.fdb"), dir_.File("data/main.fdb"));
  }
}

}  // namespace
}  // namespace pelvar::test
