// The payment forms of a station played into a working copy of main, against Firebird 3
// on practice databases from tools/practice (a station with no change marks, and a few
// rows added to both sides). Proved: a payment form is told from main's by its code and
// its name apart, so one whose code and name only read like main's once run together
// ("P/F" "aktura" and "P" "F/aktura") arrives, and one main has is still left out
// without a log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "main_form_double.h"
#include "play_integrity.h"
#include "play_practice.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

void Exec(const std::string& db, const std::string& script) {
  const CommandResult r = RunIsql(script + "\ncommit;\n", db);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(r.output.find("Statement failed"), std::string::npos) << r.output;
}

class PlayPaymentFormsDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallClientLibraryNameProvider(); }

  void SetUp() override {
    fs::current_path(dir_.Path());
    PlayPractice::CopyTo("main.fdb", Main());
    PlayPractice::CopyTo("st_unmarked.fdb", Station());
  }
  std::string Main() const { return dir_.File("main.fdb"); }
  std::string Station() const { return dir_.File("st.fdb"); }

  // One run of one cycle with every group on.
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
  static std::string Log() {
    std::ifstream in("Import.txt", std::ios::binary);
    return AnsiToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
  }

  // Restores the working directory after the data module has written "Errors.txt" into
  // the test's own (it does so when destroyed).
  struct CwdGuard {
    const fs::path before = fs::current_path();
    ~CwdGuard() { fs::current_path(before); }
  };
  TempDir dir_{"pelvar-payforms"};
  CwdGuard cwd_;
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
};

TEST_F(PlayPaymentFormsDb, APaymentFormIsToldFromMainsByCodeAndNameApart) {
  Exec(Main(),
       "insert into FORMA_UHRADY (ID_FORMA_UHRADY, FORMA_UHRADY, FORMA_UHRADY_NAZEV) values (990001, 'P', 'F/aktura');\n"
       "insert into FORMA_UHRADY (ID_FORMA_UHRADY, FORMA_UHRADY, FORMA_UHRADY_NAZEV) values (990002, 'HOT', 'Hotově');\n");
  Exec(Station(),
       "insert into FORMA_UHRADY (ID_FORMA_UHRADY, FORMA_UHRADY, FORMA_UHRADY_NAZEV, ST) values (880001, 'P/F', "
       "'aktura', 'I');\n"
       "insert into FORMA_UHRADY (ID_FORMA_UHRADY, FORMA_UHRADY, FORMA_UHRADY_NAZEV, ST) values (880002, 'HOT', "
       "'Hotově', 'I');\n");
  form_.Auto = true;
  Play();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from FORMA_UHRADY where FORMA_UHRADY = 'P/F' and FORMA_UHRADY_NAZEV = "
                       "'aktura' and ID_FORMA_UHRADY <> 880001"),
            "1") << Log();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from FORMA_UHRADY where FORMA_UHRADY in ('P', 'HOT')"), "2");
  EXPECT_EQ(Log().find("FORMA_UHRADY"), std::string::npos) << Log();
}

}  // namespace
}  // namespace pelvar::test
