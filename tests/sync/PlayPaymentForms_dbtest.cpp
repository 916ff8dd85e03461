// The payment forms of a station played into a working copy of main, against Firebird 3
// on practice databases from tools/practice (a station with no change marks, and a few
// rows added to both sides). Proved: a payment form is told from main's by its code and
// its name apart, so one whose code and name only read like main's once run together
// ("P/F" "aktura" and "P" "F/aktura") arrives, and one main has is still left out
// without a log line.
#include <memory>

#include "play_integrity.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace {

class PlayPaymentFormsDb : public PlayUnmarkedStationDb {
 protected:
  PlayPaymentFormsDb() : PlayUnmarkedStationDb("pelvar-payforms") {}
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
