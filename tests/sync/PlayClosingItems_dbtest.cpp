// The stock-closing items of a station played into a working copy of main, against
// Firebird 3 on practice databases from tools/practice (a station with no change marks,
// and a few rows added to both sides). Proved: a closing item names its store and its
// price list by main's key for their code, also when they are new at the station and got
// other keys in main (by the row's code, or the code of the station's row of its key), and
// the same data played again finds the closing items main has.
#include <memory>

#include "play_integrity.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace {

class PlayClosingItemsDb : public PlayUnmarkedStationDb {
 protected:
  PlayClosingItemsDb() : PlayUnmarkedStationDb("pelvar-closing") {}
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
