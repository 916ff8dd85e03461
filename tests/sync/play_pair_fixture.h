// The test fixture of the play-in tests on the practice set (play_practice.h): main and a
// station copied into a test folder of their own, which is the working folder while the
// test runs (the data module writes "Import.txt" there, and "Errors.txt" when it goes),
// and the play-in data module that opens them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "main_form_double.h"
#include "play_practice.h"

namespace pelvar::test {

template <class Base = ::testing::Test>
class PlayPairTest : public Base {
 protected:
  explicit PlayPairTest(const char* dir_name) : dir_(dir_name) {}
  static void SetUpTestSuite() { InstallClientLibraryNameProvider(); }
  void SetUp() override { std::filesystem::current_path(dir_.Path()); }

  std::string Main() const { return dir_.File("main.fdb"); }
  std::string Station() const { return dir_.File("st.fdb"); }

  // Copies main and a station of the practice set ("st.fdb", "st624.fdb",
  // "st_unmarked.fdb") into the folder; isql may read them until Connect.
  void Copy(const std::string& station = "st.fdb") {
    std::filesystem::current_path(dir_.Path());
    PlayPractice::CopyTo("main.fdb", Main());
    PlayPractice::CopyTo(station, Station());
  }
  // Opens both for a cycle of one station; cycle 0 plays the first-cycle steps as well, a
  // later cycle only the others.
  void Connect(int32_t version = 200824, int32_t cycle = 0, bool last = true) {
    dm_.OpenDst(Main(), AdministratorUser, AdministratorPassword);
    dm_.OpenSrc(Station(), AdministratorUser, AdministratorPassword);
    dm_.InitStationLists(1);
    dm_.CommitAfter = 900;
    dm_.CycleIndex = cycle;
    dm_.IsLastCycle = last;
    dm_.LowestVersion = version;
  }
  // Commits and lets the files go, so that isql reads them.
  void Disconnect() {
    dm_.CommitBoth();
    dm_.Src()->SetConnected(false);
    dm_.Dst()->SetConnected(false);
  }

  // Restores the working directory after the data module has written "Errors.txt" into
  // the test's own folder.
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
