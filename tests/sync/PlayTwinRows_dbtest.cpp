// Rows of one natural key that main holds twice, against Firebird 3 on practice databases
// from tools/practice: two items of one variant on one document made the same day with no
// time, two daily records of one patient on one day with no time (the memory tables), two
// reports of one patient on one day under one heading, two coprology results of one
// patient on one day (the copy engine). The station edits one of each, and the play writes
// the edit over that row, not over its twin, which keeps what it held.
#include <string>

#include "play_integrity.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace {

class PlayTwinRowsDb : public PlayUnmarkedStationDb {
 protected:
  PlayTwinRowsDb() : PlayUnmarkedStationDb("pelvar-twinrows") {}
};

TEST_F(PlayTwinRowsDb, AStationsEditOfATwinGoesToThatRow) {
  const std::string doc = Q1(Main(), "select min(ID_DOKLAD) as V from DOKLAD where DOKLAD > '' and TYP_DOKLADU = 'PD'");
  const std::string variant = Q1(Main(), "select min(VARIANTA) as V from VARIANTA where VARIANTA > ''");
  const std::string patient = Q1(Main(), "select min(ID_PACIENT) as V from PACIENT where PACIENT > '' and ID_PACIENT > 0");
  ASSERT_EQ(Q1(Station(), "select count(*) as V from DOKLAD where ID_DOKLAD = " + doc), "1");
  ASSERT_EQ(Q1(Station(), "select count(*) as V from PACIENT where ID_PACIENT = " + patient), "1");
  // Both databases hold the twins under the same keys, as a delivery left them.
  const std::string twins =
      "insert into DOKLAD_POLOZKA_PD (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, TEXT, ZALOZENI_ZAZNAMU, MNOZSTVI) values "
      "(880101, " + doc + ", '" + variant + "', 'prvni', '2026-06-10', 1);\n"
      "insert into DOKLAD_POLOZKA_PD (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, TEXT, ZALOZENI_ZAZNAMU, MNOZSTVI) values "
      "(880102, " + doc + ", '" + variant + "', 'druha', '2026-06-10', 2);\n"
      "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_DOKLAD, DATUM, DEKURS) values (880101, " + patient +
      ", -1, '2026-06-10', 'rano');\n"
      "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_DOKLAD, DATUM, DEKURS) values (880102, " + patient +
      ", -1, '2026-06-10', 'vecer');\n";
  Exec(Main(), twins);
  Exec(Station(), twins +
                      "update DOKLAD_POLOZKA_PD set MNOZSTVI = 5, ST = 'U' where ID_DOKLAD_POLOZKA = 880102;\n"
                      "update DENNI_ZAZNAM set DEKURS = 'vecer znovu', ST = 'U' where ID_DENNI_ZAZNAM = 880102;\n");
  Play();
  EXPECT_EQ(Q1(Main(), "select cast(list(ID_DOKLAD_POLOZKA || ':' || cast(TEXT as varchar(20)) || ':' || "
                       "cast(MNOZSTVI as integer), ',') as varchar(200)) as V from (select * from DOKLAD_POLOZKA_PD "
                       "where ID_DOKLAD_POLOZKA in (880101, 880102) order by ID_DOKLAD_POLOZKA)"),
            "880101:prvni:1,880102:druha:5")
      << AnsiToUtf8(dm_.ErrorList().Text());
  EXPECT_EQ(Q1(Main(), "select cast(list(ID_DENNI_ZAZNAM || ':' || cast(DEKURS as varchar(20)), ',') as "
                       "varchar(200)) as V from (select * from DENNI_ZAZNAM where ID_DENNI_ZAZNAM in (880101, 880102) "
                       "order by ID_DENNI_ZAZNAM)"),
            "880101:rano,880102:vecer znovu")
      << AnsiToUtf8(dm_.ErrorList().Text());
}

TEST_F(PlayTwinRowsDb, AStationsEditOfATwinReportOrResultGoesToThatRow) {
  const std::string patient = Q1(Main(), "select min(ID_PACIENT) as V from PACIENT where PACIENT > '' and ID_PACIENT > 0");
  ASSERT_EQ(Q1(Station(), "select count(*) as V from PACIENT where ID_PACIENT = " + patient), "1");
  const std::string twins =
      "insert into ZPRAVA (ID_ZPRAVA, ID_PACIENT, DATUM, HLAVICKA, TEXT) values (880101, " + patient +
      ", '2026-06-10', 'Zprava', 'prvni');\n"
      "insert into ZPRAVA (ID_ZPRAVA, ID_PACIENT, DATUM, HLAVICKA, TEXT) values (880102, " + patient +
      ", '2026-06-10', 'Zprava', 'druha');\n"
      "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU) values (880101, " + patient +
      ", 'prvni', '2026-06-10');\n"
      "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU) values (880102, " + patient +
      ", 'druha', '2026-06-10');\n";
  Exec(Main(), twins);
  // The lower key of each: the one the copy engine passed over for the highest.
  Exec(Station(), twins + "update ZPRAVA set TEXT = 'prvni znovu', ST = 'U' where ID_ZPRAVA = 880101;\n"
                          "update KOPROLOGIE set VYSLEDEK = 'prvni znovu', ST = 'U' where ID_KOPROLOGIE = 880101;\n");
  Play();
  EXPECT_EQ(Q1(Main(), "select cast(list(ID_ZPRAVA || ':' || cast(TEXT as varchar(20)), ',') as varchar(200)) as V "
                       "from (select * from ZPRAVA where ID_ZPRAVA in (880101, 880102) order by ID_ZPRAVA)"),
            "880101:prvni znovu,880102:druha")
      << Log();
  EXPECT_EQ(Q1(Main(), "select cast(list(ID_KOPROLOGIE || ':' || VYSLEDEK, ',') as varchar(200)) as V from (select "
                       "* from KOPROLOGIE where ID_KOPROLOGIE in (880101, 880102) order by ID_KOPROLOGIE)"),
            "880101:prvni znovu,880102:druha")
      << Log();
}

}  // namespace
}  // namespace pelvar::test
