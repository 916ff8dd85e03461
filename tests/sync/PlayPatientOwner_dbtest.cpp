// A station's change of a patient's owner reaches main, against a working copy of main
// and a station of the practice of tools/practice (the change made by SQL): main's patient
// then belongs to main's partner of the new owner's code, never to the station's key of
// it; an owner main does not know leaves main's owner as it is. Nothing else of main's
// patient changes but what the station changed.
#include <string>

#include "play_integrity.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace {

class PlayPatientOwnerDb : public PlayUnmarkedStationDb {
 protected:
  PlayPatientOwnerDb() : PlayUnmarkedStationDb("pelvar-owner") {}
};

TEST_F(PlayPatientOwnerDb, AnOwnerChangedAtTheStationReachesMain) {
  // Main knows the new owner under another key than the station does.
  Exec(Main(), "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (990001, 'PKUPEC', 'Kupec');\n");
  Exec(Station(),
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (880001, 'PKUPEC', 'Kupec');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (880002, 'PCIZI', 'Cizí');\n"
       "update PACIENT set ID_PARTNER = 880001, ST = 'U' where PACIENT = 'A000001';\n"
       "update PACIENT set ID_PARTNER = 880002, JMENO = 'Přejmenován', ST = 'U' where PACIENT = 'A000002';\n");
  const std::string owner2 = Q1(Main(), "select ID_PARTNER as V from PACIENT where PACIENT = 'A000002'");
  form_.Auto = true;
  Play();
  EXPECT_EQ(Q1(Main(), "select ID_PARTNER as V from PACIENT where PACIENT = 'A000001'"), "990001") << Log();
  // An owner main lacks: main's owner stays, the rest of the edit arrives.
  EXPECT_EQ(Q1(Main(), "select ID_PARTNER || ' ' || JMENO as V from PACIENT where PACIENT = 'A000002'"),
            owner2 + " Přejmenován");
}

}  // namespace
}  // namespace pelvar::test
