// The daily records' detail tables, requests, coprology, vaccinations, trips and sales
// receipts against Firebird 3 on practice databases from tools/practice: a station played
// into a working copy of main, rows added to both sides. Proved: a row whose station daily
// record or owner's-account item did not arrive is refused and stays marked, never laid on
// main's row that happens to have the station's key; rows older than the 700 days the
// steps look back find their main rows (a changed trip or receipt is merged, not added a
// second time; a new detail of an old daily record arrives).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "main_form_double.h"
#include "play_integrity.h"
#include "play_pair_fixture.h"
#include "play_practice.h"

namespace pelvar::test {
namespace playdailyrecords_dbtest {

namespace fs = std::filesystem;

void Exec(const std::string& db, const std::string& script) {
  const CommandResult r = RunIsql(script + "\ncommit;\n", db);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(r.output.find("Statement failed"), std::string::npos) << r.output;
}

class PlayDailyRecordsDb : public PlayPairTest<> {
 protected:
  PlayDailyRecordsDb() : PlayPairTest("pelvar-dailyrecs") {}
  void SetUp() override { Copy(); }

  // One run of one cycle with every group on.
  std::unique_ptr<TMeldrun> Play() {
    Connect();
    auto m = std::make_unique<TMeldrun>();
    m->ReferenceDate = PracticeToday();
    m->OrgStruktura = m->Zaklad = m->ExPartner = m->ExPacient = m->Karty = m->Doklady = m->Ciselniky = true;
    m->Execute();
    return m;
  }
  static std::string Log() {
    std::ifstream in("Import.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(PlayDailyRecordsDb, ADetailWhoseDailyRecordDidNotArriveIsRefusedNotLaidOnMainsRecordOfThatKey) {
  // Main has a daily record 990500 of its own. The station has a new daily record under
  // the same key that cannot arrive (its document is nowhere in main), with details.
  Exec(Main(),
       "insert into PACIENT (ID_PACIENT, PACIENT) values (990001, 'TPAC1');\n"
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, DATUM) values (990500, 990001, '2026-05-01');");
  Exec(Station(),
       "insert into PACIENT (ID_PACIENT, PACIENT) values (880001, 'TPAC1');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU) values (880002, 'DNIKDE', 'PD');\n"
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_DOKLAD, DATUM, CAS, ST) values (990500, 880001, "
       "880002, '2026-06-01', '10:00:00', 'I');\n"
       "insert into DENNI_ZAZNAM_OFTALMO (ID_DENNI_ZAZNAM, ID_PACIENT, NALEZ_OD, ST) values (990500, 880001, "
       "'stanice', 'I');\n"
       "insert into DENNI_ZAZNAM_HODNOTA (ID_DENNI_ZAZNAM_HODNOTA, ID_DENNI_ZAZNAM, CAS, ST) values (880001, 990500, "
       "'10:05:00', 'I');\n"
       "insert into DENNI_ZAZNAM_RECEPT (ID_DENNI_ZAZNAM_RECEPT, ID_DENNI_ZAZNAM, PORADOVE_CISLO, ST) values (880001, "
       "990500, 1, 'I');\n"
       "insert into DZS_ZUB (ID_DENNI_ZAZNAM, ID_ZUB, NALEZ, ST) values (990500, 11, 'kaz', 'I');\n"
       // A request of that daily record.
       "insert into ZADANKA (ID_ZADANKA, ID_PACIENT, ZADANKA, ID_DENNI_ZAZNAM, ST) values (880001, 880001, 'Z9', "
       "990500, 'I');\n"
       // An item of a document that arrives, on that daily record.
       "update DOKLAD_POLOZKA_UM set ID_DENNI_ZAZNAM = 990500 where ID_DOKLAD_POLOZKA = 64;");
  form_.Auto = true;
  auto m = Play();
  m.reset();
  Disconnect();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = 990500 and DATUM = '2026-05-01'"),
            "1");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = 990500 and ID_ZADANKA is null"),
            "1");
  // The log says why.
  EXPECT_NE(Log().find(CZ("denní záznam 990500 stanice nebyl do hlavní databáze přenesen")), std::string::npos);
  for (const char* t : {"DENNI_ZAZNAM_OFTALMO", "DENNI_ZAZNAM_HODNOTA", "DENNI_ZAZNAM_RECEPT", "DZS_ZUB",
                        "DOKLAD_POLOZKA_UM", "ZADANKA"})
    EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + t + " where ID_DENNI_ZAZNAM = 990500"), "0")
        << t << "\n" << Log();
  for (const char* t : {"DENNI_ZAZNAM", "DENNI_ZAZNAM_OFTALMO", "DENNI_ZAZNAM_HODNOTA", "DENNI_ZAZNAM_RECEPT",
                        "DZS_ZUB", "DOKLAD_POLOZKA_UM", "ZADANKA"})
    EXPECT_EQ(Q1(Station(), std::string("select count(*) as V from ") + t + " where ID_DENNI_ZAZNAM = 990500 and ST is not null"), "1") << t;
}

TEST_F(PlayDailyRecordsDb, ARowWhoseOwnersAccountItemDidNotArriveIsRefusedNotLinkedToMainsItemOfThatKey) {
  // Main has an owner's-account item 880070 of its own; the station a new item under the
  // same key on a document main does not have (so it cannot arrive), named by a
  // coprology and a vaccination.
  Exec(Main(),
       "insert into PACIENT (ID_PACIENT, PACIENT) values (990001, 'TPAC1');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU) values (990010, 'DHLAVNI', 'UM');\n"
       "insert into DOKLAD_POLOZKA_UM (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA) values (880070, 990010, 'X');");
  Exec(Station(),
       "insert into PACIENT (ID_PACIENT, PACIENT) values (880001, 'TPAC1');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU) values (880002, 'DNIKDE', 'UM');\n"
       "insert into DOKLAD_POLOZKA_UM (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ST) values (880070, 880002, 'X', 'I');\n"
       "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, ID_DOKLAD_POLOZKA, ST) values "
       "(880001, 880001, 'poz', '2026-06-02', 880070, 'I');\n"
       "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, VARIANTA, VARIANTA_NAZEV, DATUM, "
       "ID_DOKLAD_POLOZKA, ST) values (880001, 880001, 'NEZNAMA', 'Vakcína', '2026-06-02', 880070, 'I');");
  form_.Auto = true;
  auto m = Play();
  m.reset();
  Disconnect();
  for (const char* t : {"KOPROLOGIE", "VAKCINACE_ODCERVENI"}) {
    EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + t + " where ID_DOKLAD_POLOZKA = 880070"), "0")
        << t;
    EXPECT_EQ(Q1(Station(), std::string("select count(*) as V from ") + t + " where ID_DOKLAD_POLOZKA = 880070 and ST "
                            "is not null"), "1") << t;
  }
}

TEST_F(PlayDailyRecordsDb, OldRowsTheStationChangedOrAddedFindTheirMainRows) {
  // Rows of 2024 (before the 700 days the steps look back): a trip on an owner's-account
  // item of its day and a sales receipt, both changed by the station; and a daily record
  // the station left unchanged, given new details.
  Exec(Main(),
       "insert into PACIENT (ID_PACIENT, PACIENT) values (990001, 'TPAC1');\n"
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, DATUM) values (990600, 990001, '2024-01-10');");
  Exec(Station(),
       "insert into PACIENT (ID_PACIENT, PACIENT) values (880001, 'TPAC1');\n"
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, DATUM) values (990600, 880001, '2024-01-10');\n"
       "insert into DENNI_ZAZNAM_OFTALMO (ID_DENNI_ZAZNAM, ID_PACIENT, NALEZ_OD, ST) values (990600, 880001, "
       "'stanice', 'I');\n"
       "insert into DZS_ZUB (ID_DENNI_ZAZNAM, ID_ZUB, NALEZ, ST) values (990600, 21, 'kaz', 'I');");
  for (const auto& [db, k] : {std::pair{Main(), 990000}, std::pair{Station(), 880000}}) {
    const std::string K = std::to_string(k);
    Exec(db,
         "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV) values (" + K + "+1, 'TVAR1', 'Jízda');\n"
         "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU) values (" + K + "+10, 'UMSTARY', 'UM');\n"
         "insert into DOKLAD_POLOZKA_UM (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ZALOZENI_ZAZNAMU, CAS) values (" + K +
         "+70, " + K + "+10, 'TVAR1', '2024-02-01', '10:00:00');\n"
         "insert into CESTA (ID_CESTA, DATUM, HODINA_ODJEZDU, HODINA_PRIJEZDU, ID_VARIANTA, ID_DOKLAD_POLOZKA, KM, ST) "
         "values (" + K + "+1, '2024-02-01', '08:00:00', '09:00:00', " + K + "+1, " + K + "+70, " +
         (k == 990000 ? "10, null" : "12, 'U'") + ");\n"
         "insert into PRODEJKA (ID_PRODEJKA, PRODEJKA, VLASTNI_ZASTUPCE, ZALOZENI_ZAZNAMU, CENA, ID_PARTNER, ST) values (" +
         K + "+1, 'PRSTARA', 'X', '2024-03-01', " + (k == 990000 ? "1, -1, null" : "5, -1, 'U'") + ");");
  }
  form_.Auto = true;
  auto m = Play();
  m.reset();
  Disconnect();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from CESTA where DATUM = '2024-02-01'"), "1");
  EXPECT_EQ(Q1(Main(), "select cast(KM as integer)||'/'||ID_DOKLAD_POLOZKA as V from CESTA where ID_CESTA = 990001"),
            "12/990070");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PRODEJKA where PRODEJKA = 'PRSTARA'"), "1");
  EXPECT_EQ(Q1(Main(), "select cast(CENA as integer) as V from PRODEJKA where ID_PRODEJKA = 990001"), "5");
  EXPECT_EQ(Q1(Main(), "select NALEZ_OD||'/'||ID_PACIENT as V from DENNI_ZAZNAM_OFTALMO where ID_DENNI_ZAZNAM = 990600"),
            "stanice/990001");
  EXPECT_EQ(Q1(Main(), "select NALEZ as V from DZS_ZUB where ID_DENNI_ZAZNAM = 990600 and ID_ZUB = 21"), "kaz");
}

// The search set is one dataset for every step: its update statement for a table is made
// anew from the last one, and a value it held for a longer column of the same name (the
// findings of a soft-tissue record, 100 characters) must not stop the next table's row (a
// tooth's finding, 50): the tooth's row merged after a longer finding arrives.
TEST_F(PlayDailyRecordsDb, ARowMergedAfterALongerValueOfAColumnOfTheSameNameInAnotherTableArrives) {
  const std::string longer(60, 'n');
  // One daily record that main and the station share, with a soft-tissue record and a
  // tooth; the station changes both, and nothing else of these two tables.
  for (const auto& [db, patient] : {std::pair{Main(), 990001}, std::pair{Station(), 880001}}) {
    const std::string P = std::to_string(patient);
    Exec(db, "update DENNI_ZAZNAM_MEKKE_TKANE set ST = null;\nupdate DZS_ZUB set ST = null;\n"
             "insert into PACIENT (ID_PACIENT, PACIENT) values (" + P + ", 'TPAC7');\n"
             "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, DATUM) values (990700, " + P + ", '2026-06-01');\n"
             "insert into DENNI_ZAZNAM_MEKKE_TKANE (ID_DENNI_ZAZNAM, ID_PACIENT, NALEZ) values (990700, " + P +
             ", 'hlavni');\n"
             "insert into DZS_ZUB (ID_DENNI_ZAZNAM, ID_ZUB, NALEZ) values (990700, 11, 'hlavni');");
  }
  Exec(Station(), "update DENNI_ZAZNAM_MEKKE_TKANE set NALEZ = '" + longer + "', ST = 'U' where ID_DENNI_ZAZNAM = 990700;\n"
                  "update DZS_ZUB set NALEZ = 'zub stanice', ST = 'U' where ID_DENNI_ZAZNAM = 990700;");
  form_.Auto = true;
  auto m = Play();
  m.reset();
  Disconnect();
  // The log's lines of the two tables.
  std::string said;
  {
    std::istringstream lines(AnsiToUtf8(Log()));
    for (std::string line; std::getline(lines, line);)
      if (line.find("DZS_ZUB") != std::string::npos || line.find("MEKKE_TKANE") != std::string::npos) said += line + "\n";
  }
  EXPECT_EQ(Q1(Main(), "select NALEZ as V from DENNI_ZAZNAM_MEKKE_TKANE where ID_DENNI_ZAZNAM = 990700"), longer) << said;
  EXPECT_EQ(Q1(Main(), "select NALEZ as V from DZS_ZUB where ID_DENNI_ZAZNAM = 990700 and ID_ZUB = 11"), "zub stanice")
      << said;
  EXPECT_EQ(said.find("Chyba konverze"), std::string::npos) << said;
}

}  // namespace playdailyrecords_dbtest
}  // namespace pelvar::test
