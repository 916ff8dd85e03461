// The documents of a station played through the memory tables into a working copy of
// main, against Firebird 3 on practice databases from tools/practice (a station with no
// change marks, and a few rows added to both sides). Proved: a station document of the
// same number and type as one refused, or refused by main when written, before it in
// the same play is written as the new document it is, never as an update of a row that
// was not written (which changed nothing, cleared its mark and lost it).
#include <memory>
#include <string>
#include <vector>

#include "play_integrity.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace {

class PlayMemoryDocumentsDb : public PlayUnmarkedStationDb {
 protected:
  PlayMemoryDocumentsDb() : PlayUnmarkedStationDb("pelvar-memdocs") {}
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

// A store code main keeps with a tab after it (another writer's), named by a station's
// new document without it: the document finds the store, as the look-up lists and the
// copy treat the blanks and control characters around a key text.
TEST_F(PlayMemoryDocumentsDb, AStoreCodeWithAControlCharacterAroundItIsFoundByTheDocument) {
  Exec(Main(), "insert into SKLAD (ID_SKLAD, SKLAD, SKLAD_NAZEV) values (990001, 'SK-T' || ascii_char(9), 'Tab');");
  Exec(Station(),
       "insert into SKLAD (ID_SKLAD, SKLAD, SKLAD_NAZEV) values (880001, 'SK-T', 'Tab');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, SKLAD, ID_SKLAD, CENA, ST) values "
       "(880001, 'DTAB1', 'FA', 1110, 'SK-T', 880001, 5, 'I');\n");
  form_.Auto = true;
  Play();
  EXPECT_EQ(Q1(Main(), "select ID_SKLAD as V from DOKLAD where DOKLAD = 'DTAB1'"), "990001") << Log();
  EXPECT_EQ(Q1(Station(), "select count(*) as V from DOKLAD where ST is not null and ID_DOKLAD = 880001"), "0")
      << Log();
}

// A request main keeps under a patient code and a request number with a blank before
// them (another writer's): a station's new daily record that names the request finds it
// by the texts without the blanks around them, as every key look-up compares.
TEST_F(PlayMemoryDocumentsDb, ARequestWithABlankBeforeItsKeyTextsIsFoundByTheDailyRecord) {
  Exec(Main(),
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (990001, 'PZAD', 'Hlavní');\n"
       "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO) values (990001, 990001, ' PZ1', 'Rex');\n"
       "insert into ZADANKA (ID_ZADANKA, ID_PACIENT, ZADANKA) values (990001, 990001, ' Z1');\n");
  Exec(Station(),
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (880001, 'PZAD', 'Hlavní');\n"
       "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO) values (880001, 880001, 'PZ1', 'Rex');\n"
       "insert into ZADANKA (ID_ZADANKA, ID_PACIENT, ZADANKA) values (880001, 880001, 'Z1');\n"
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_ZADANKA, DATUM, CAS, ST) values (880001, 880001, "
       "880001, current_date, '10:20:30', 'I');\n");
  form_.Auto = true;
  Play();
  EXPECT_EQ(Qn(Main(), "select ID_ZADANKA as V from DENNI_ZAZNAM where ID_PACIENT = 990001"),
            std::vector<std::string>{"990001"}) << Log();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from ZADANKA where trim(ZADANKA) = 'Z1'"), "1");
}

}  // namespace
}  // namespace pelvar::test
