// Document items that main refuses when they are written, played through the memory
// tables into a working copy of main, against Firebird 3 on practice databases from
// tools/practice: one whose value is longer than main's column (narrower in main than at
// the station), one that breaks a check of main's. Each failed record is one line of the
// error list (as "Errors.txt" and the station's log hold it) that names the table and says
// in Czech why main refused it, with the server's own words and none of the program's
// internals; main's rows are as they were and the station's rows stay marked.
#include <string>

#include "platform/codepage.h"
#include "play_integrity.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace memoryrefusals_dbtest {

class MemoryRefusalsDb : public PlayUnmarkedStationDb {
 protected:
  MemoryRefusalsDb() : PlayUnmarkedStationDb("pelvar-memrefusals") {}
};

struct RefusedItem {
  const char* station_change;  // the SET list of the station's update
  const char* marker;          // a value of the row that its line holds
  const char* reason;          // the start of the reason the line gives
};

const RefusedItem kRefused[] = {
    {"VYROBNI_CISLO = 'SARZE-0123456'", "SARZE-0123456",
     "DOKLAD_POLOZKA_PD: některá jeho hodnota je delší nebo větší, než hlavní databáze dovoluje (VYROBNI_CISLO"},
    {"CENA = 13.25, MNOZSTVI = 4321", "MNOZSTVI: 4321",
     "DOKLAD_POLOZKA_PD: hlavní databáze ho odmítla (Operation violates CHECK constraint TEST_CENA on view or table "
     "DOKLAD_POLOZKA_PD / At trigger"},
};

TEST_F(MemoryRefusalsDb, ARefusedRecordIsOneLineNamingItsTableAndTheReason) {
  const std::string first = Q1(Main(), "select min(ID_DOKLAD_POLOZKA) as V from DOKLAD_POLOZKA_PD");
  const std::string items[] = {first, Q1(Main(), "select min(ID_DOKLAD_POLOZKA) as V from DOKLAD_POLOZKA_PD where "
                                                 "ID_DOKLAD_POLOZKA > " + first)};
  Exec(Main(), "alter table DOKLAD_POLOZKA_PD drop VYROBNI_CISLO;\ncommit;\n"
               "alter table DOKLAD_POLOZKA_PD add VYROBNI_CISLO varchar(5);\n"
               "alter table DOKLAD_POLOZKA_PD add constraint TEST_CENA check (CENA is distinct from 13.25);");
  const std::string main_rows = "select cast(list(ID_DOKLAD_POLOZKA || ':' || coalesce(VYROBNI_CISLO, '-') || ':' || "
                                "coalesce(CENA, 0), ',') as varchar(200)) as V from DOKLAD_POLOZKA_PD where "
                                "ID_DOKLAD_POLOZKA in (" + items[0] + ", " + items[1] + ")";
  const std::string before = Q1(Main(), main_rows);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(Q1(Station(), "select count(*) as V from DOKLAD_POLOZKA_PD where ID_DOKLAD_POLOZKA = " + items[i]), "1");
    Exec(Station(), std::string("update DOKLAD_POLOZKA_PD set ") + kRefused[i].station_change +
                        ", ST = 'U' where ID_DOKLAD_POLOZKA = " + items[i] + ";");
  }
  Play();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(kRefused[i].marker);
    std::string listed;
    int32_t lines = 0;
    for (int32_t k = 0; k < dm_.ErrorList().Count(); ++k) {
      const std::string line = AnsiToUtf8(dm_.ErrorList().Strings(k));
      if (line.find(kRefused[i].marker) == std::string::npos) continue;
      listed = line;
      ++lines;
    }
    ASSERT_EQ(lines, 1) << AnsiToUtf8(dm_.ErrorList().Text());
    EXPECT_EQ(listed.find_first_of("\r\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.rfind(kRefused[i].reason, 0), 0u) << listed;
    for (const char* internal : {"ISC ERROR", "STATEMENT:", "TREZ"})
      EXPECT_EQ(listed.find(internal), std::string::npos) << internal << ": " << listed;
    EXPECT_NE(listed.find(") zdrojová data: ID_DOKLAD_POLOZKA: " + items[i] + " | "), std::string::npos) << listed;
    EXPECT_EQ(Q1(Station(), "select ST as V from DOKLAD_POLOZKA_PD where ID_DOKLAD_POLOZKA = " + items[i]), "U");
  }
  EXPECT_EQ(Q1(Main(), main_rows), before);
  dm_.ErrorList().Clear();  // written at the module's end, after the test's directory is gone
}

}  // namespace memoryrefusals_dbtest
}  // namespace pelvar::test
