// A station with no change marks (the practice set's "st_unmarked.fdb") and main, both
// copied into a test folder of their own, played into each other by one run of one cycle
// with every group on. A test adds its rows to either side with `Exec` first and reads
// the run's "Import.txt" with `Log`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "main_form_double.h"
#include "play_practice.h"

namespace pelvar::test {

// Runs an isql script on the database and commits it; a failed statement fails the test.
inline void Exec(const std::string& db, const std::string& script) {
  const CommandResult r = RunIsql(script + "\ncommit;\n", db);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(r.output.find("Statement failed"), std::string::npos) << r.output;
}

class PlayUnmarkedStationDb : public ::testing::Test {
 protected:
  explicit PlayUnmarkedStationDb(const char* dir_name) : dir_(dir_name) {}
  static void SetUpTestSuite() { InstallClientLibraryNameProvider(); }

  void SetUp() override {
    std::filesystem::current_path(dir_.Path());
    PlayPractice::CopyTo("main.fdb", Main());
    PlayPractice::CopyTo("st_unmarked.fdb", Station());
  }
  std::string Main() const { return dir_.File("main.fdb"); }
  std::string Station() const { return dir_.File("st.fdb"); }

  // One run of one cycle with every group on; both databases are closed afterwards.
  void Play() {
    dm_.OpenDst(Main(), AdministratorUser, AdministratorPassword);
    dm_.OpenSrc(Station(), AdministratorUser, AdministratorPassword);
    dm_.InitStationLists(1);
    dm_.CommitAfter = 900;
    dm_.CycleIndex = 0;
    dm_.IsLastCycle = true;
    dm_.LowestVersion = 200824;
    {
      TMeldrun m;
      m.ReferenceDate = PracticeToday();
      m.OrgStruktura = m.Zaklad = m.ExPartner = m.ExPacient = m.Karty = m.Doklady = m.Ciselniky = true;
      m.Execute();
    }
    dm_.CommitBoth();
    dm_.Src()->SetConnected(false);
    dm_.Dst()->SetConnected(false);
  }
  // The run's "Import.txt" in UTF-8.
  static std::string Log() {
    std::ifstream in("Import.txt", std::ios::binary);
    return AnsiToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
  }

  // Restores the working directory after the data module has written "Errors.txt" into
  // the test's own (it does so when destroyed).
  struct CwdGuard {
    const std::filesystem::path before = std::filesystem::current_path();
    ~CwdGuard() { std::filesystem::current_path(before); }
  };
  TempDir dir_;
  CwdGuard cwd_;
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
};

}  // namespace pelvar::test
