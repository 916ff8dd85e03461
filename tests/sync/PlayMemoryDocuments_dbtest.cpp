// The documents of a station played through the memory tables into a working copy of
// main, against Firebird 3 on practice databases from tools/practice (a station with no
// change marks, and a few rows added to both sides). Proved: a station document of the
// same number and type as one refused, or refused by main when written, before it in
// the same play is written as the new document it is, never as an update of a row that
// was not written (which changed nothing, cleared its mark and lost it).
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

class PlayMemoryDocumentsDb : public ::testing::Test {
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
  TempDir dir_{"pelvar-memdocs"};
  CwdGuard cwd_;
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
};

TEST_F(PlayMemoryDocumentsDb, ADocumentOfTheNumberOfARefusedOneIsWrittenNotLost) {
  // Two new documents of one number and type: the first names a partner main does not
  // know (refused, it stays marked), the second is sound. Likewise two more, the first of
  // which main refuses when it is written.
  Exec(Main(), "alter table DOKLAD add constraint TEST_CENA check (CENA is distinct from 13);");
  Exec(Station(),
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, CENA, ST) values "
       "(880001, 'DDUP1', 'FA', 1110, 'TNEZNAMY', 880009, 11, 'I');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, CENA, ST) values (880002, 'DDUP1', 'FA', "
       "1110, 22, 'I');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, CENA, ST) values (880003, 'DDUP2', 'FA', "
       "1110, 13, 'I');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, CENA, ST) values (880004, 'DDUP2', 'FA', "
       "1110, 23, 'I');\n");
  form_.Auto = true;
  Play();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD where DOKLAD = 'DDUP1' and TYP_DOKLADU = 'FA' and CENA = 22"),
            "1") << Log();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD where DOKLAD = 'DDUP1' and CENA = 11"), "0");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD where DOKLAD = 'DDUP2' and CENA = 23"), "1") << Log();
  for (const char* key : {"880001", "880003"})
    EXPECT_EQ(Q1(Station(), std::string("select ST as V from DOKLAD where ID_DOKLAD = ") + key), "I") << key;
  for (const char* key : {"880002", "880004"})
    EXPECT_EQ(Q1(Station(), std::string("select count(*) as V from DOKLAD where ST is not null and ID_DOKLAD = ") + key),
              "0") << key;
}

}  // namespace
}  // namespace pelvar::test
