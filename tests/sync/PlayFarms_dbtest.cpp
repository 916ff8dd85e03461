// A farm names its cadastral area by main's key of the area's code, against a working
// copy of main and a station of the practice of tools/practice (rows added by SQL): the
// station's key of an area is never written into main, where it may be another area or
// none; a farm (new, or main's moved at the station) in an area new at the station takes
// the area's main key once the areas (played after the farms) are played.
#include <string>

#include "play_integrity.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace {

class PlayFarmsDb : public PlayUnmarkedStationDb {
 protected:
  PlayFarmsDb() : PlayUnmarkedStationDb("pelvar-farms") {}
  // The code of the area of the farm in main.
  std::string AreaOf(const std::string& farm) {
    return Q1(Main(), "select coalesce(K.KATASTR, '<none>') as V from FARMA F left join KATASTR K on K.ID_KATASTR = "
                      "F.ID_KATASTR where F.FARMA = '" + farm + "'");
  }
};

TEST_F(PlayFarmsDb, AFarmNamesItsAreaByMainsKeyOfTheAreasCode) {
  Exec(Main(),
       "insert into KATASTR (ID_KATASTR, KATASTR, KATASTR_NAZEV) values (770001, 'KMAIN', 'Hlavní');\n"
       "insert into KATASTR (ID_KATASTR, KATASTR, KATASTR_NAZEV) values (770002, 'KOTHER', 'Jiné');\n"
       "insert into KATASTR (ID_KATASTR, KATASTR, KATASTR_NAZEV) values (770003, 'KBOTH', 'Obě');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (880002, 'PMAIN', 'Hlavní');\n"
       "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV, ID_KATASTR) values (880004, 880002, 'FMAIN', "
       "'Hlavní', 770003);\n"
       "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV, ID_KATASTR) values (880005, 880002, 'FMOVED', "
       "'Hlavní', 770003);\n");
  // The station's areas under keys of its own; main's farm as the station got it.
  Exec(Station(),
       "insert into KATASTR (ID_KATASTR, KATASTR, KATASTR_NAZEV, ST) values (770001, 'KNEW', 'Nové', 'I');\n"
       "insert into KATASTR (ID_KATASTR, KATASTR, KATASTR_NAZEV) values (770002, 'KBOTH', 'Obě');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (880001, 'PFARM', 'Farmář', 'I');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (880002, 'PMAIN', 'Hlavní');\n"
       "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV, ID_KATASTR, ST) values (880001, 880001, 'FNEW', "
       "'V novém', 770001, 'I');\n"
       "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV, ID_KATASTR, ST) values (880002, 880001, 'FBOTH', "
       "'Ve známém', 770002, 'I');\n"
       "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV, ID_KATASTR, ST) values (880003, 880001, 'FNONE', "
       "'Bez katastru', -1, 'I');\n"
       "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV, ID_KATASTR, ST) values (880004, 880002, 'FMAIN', "
       "'Opraveno', 770002, 'U');\n"
       "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV, ID_KATASTR, ST) values (880005, 880002, "
       "'FMOVED', 'Hlavní', 770001, 'U');\n");
  form_.Auto = true;
  Play();
  EXPECT_EQ(AreaOf("FNEW"), "KNEW") << Log();
  EXPECT_EQ(AreaOf("FBOTH"), "KBOTH");
  EXPECT_EQ(Q1(Main(), "select ID_KATASTR as V from FARMA where FARMA = 'FNONE'"), "-1");
  EXPECT_EQ(Q1(Main(), "select FARMA_NAZEV as V from FARMA where FARMA = 'FMAIN'"), "Opraveno");
  EXPECT_EQ(AreaOf("FMAIN"), "KBOTH");
  // Main's farm moved at the station into an area new there.
  EXPECT_EQ(AreaOf("FMOVED"), "KNEW");
  EXPECT_EQ(Q1(Station(), "select count(*) as V from FARMA where ST is not null"), "0") << Log();
}

}  // namespace
}  // namespace pelvar::test
