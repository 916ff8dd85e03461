// The stock-closing items of a station played into a working copy of main, against
// Firebird 3 on practice databases from tools/practice (a station with no change marks,
// and a few rows added to both sides). Proved: a closing item names its store and its
// price list by main's key for their code, also when they are new at the station and got
// other keys in main (by the row's code, or the code of the station's row of its key), and
// the same data played again finds the closing items main has.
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

class PlayClosingItemsDb : public ::testing::Test {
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
  TempDir dir_{"pelvar-closing"};
  CwdGuard cwd_;
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
};

// The station made a store and a price list of its own and closed the store: main gives
// both keys of its own, the station's keys are ones main never had.
const char* const kNewStoreClosed =
    "insert into SKLAD (ID_SKLAD, SKLAD, SKLAD_NAZEV, ST) values (880005, 'TNOVY', 'Nový sklad', 'I');\n"
    "insert into CENIK (ID_CENIK, CENIK, ST) values (880012, 'TCENIK', 'I');\n"
    "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, SKLAD, ID_SKLAD, ST) values (880006, "
    "'UZTEST1', 'UZ', 1040, 'TNOVY', 880005, 'I');\n"
    // With the store's code, and without it (the code of the station's store of its key).
    "insert into DOKLAD_POLOZKA_UZ (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, "
    "VYROBNI_CISLO, MNOZSTVI, ST) values (880007, 880006, 'V000013', 880005, 'TNOVY', 880012, 'TCENIK', 'W1', 2, 'I');\n"
    "insert into DOKLAD_POLOZKA_UZ (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_SKLAD, ID_CENIK, VYROBNI_CISLO, "
    "MNOZSTVI, ST) values (880008, 880006, 'V000013', 880005, 880012, 'W2', 3, 'I');\n"
    // A store of the main database's key 1, kept as it is.
    "insert into DOKLAD_POLOZKA_UZ (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_SKLAD, SKLAD, VYROBNI_CISLO, MNOZSTVI, "
    "ST) values (880009, 880006, 'V000013', 1, 'S000001', 'W3', 4, 'I');\n";

TEST_F(PlayClosingItemsDb, AClosingItemNamesItsStoreAndPriceListByMainsKeysForTheirCodes) {
  Exec(Station(), kNewStoreClosed);
  form_.Auto = true;
  Play();

  const std::string store = Q1(Main(), "select ID_SKLAD as V from SKLAD where SKLAD = 'TNOVY'");
  ASSERT_NE(store, "");
  ASSERT_NE(store, "880005");
  const std::string list = Q1(Main(), "select ID_CENIK as V from CENIK where CENIK = 'TCENIK'");
  ASSERT_NE(list, "");
  ASSERT_NE(list, "880012");
  struct Case {
    const char* what;
    const char* sql;
    std::string expected;
  };
  const Case cases[] = {
      {"the closing document names the store by main's key",
       "select ID_SKLAD as V from DOKLAD where DOKLAD = 'UZTEST1'", store},
      {"an item with the store's code", "select ID_SKLAD as V from DOKLAD_POLOZKA_UZ where VYROBNI_CISLO = 'W1'", store},
      {"an item without the code", "select ID_SKLAD as V from DOKLAD_POLOZKA_UZ where VYROBNI_CISLO = 'W2'", store},
      {"the price list with its code", "select ID_CENIK as V from DOKLAD_POLOZKA_UZ where VYROBNI_CISLO = 'W1'", list},
      {"the price list without it", "select ID_CENIK as V from DOKLAD_POLOZKA_UZ where VYROBNI_CISLO = 'W2'", list},
      {"an item of a store main has under the same key",
       "select ID_SKLAD as V from DOKLAD_POLOZKA_UZ where VYROBNI_CISLO = 'W3'", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Q1(Main(), c.sql), c.expected) << c.what << "\n" << Log();

  // The same station data played again finds the closing items main has by their store.
  PlayPractice::CopyTo("st_unmarked.fdb", Station());
  Exec(Station(), kNewStoreClosed);
  Play();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD_POLOZKA_UZ where VYROBNI_CISLO in ('W1', 'W2', 'W3')"), "3")
      << Log();
}

}  // namespace
}  // namespace pelvar::test
