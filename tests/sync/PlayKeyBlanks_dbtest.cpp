// Codes that differ only in blanks around them are one code, as the copy writes them
// (without surrounding blanks) and as Firebird 3 compares them (trailing blanks do not
// count): against a working copy of main and a station of the practice of tools/practice,
// with the rows that show it added by SQL. A station's code with blanks around it finds
// main's row of that code (merged or skipped, never a second row); two station rows of one
// code in one step are one row; a new partner whose code has blanks arrives once, and its
// patient finds it; a code main keeps with trailing blanks is found by the station's.
#include <string>
#include <vector>

#include "play_integrity.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace {

class PlayKeyBlanksDb : public PlayUnmarkedStationDb {
 protected:
  PlayKeyBlanksDb() : PlayUnmarkedStationDb("pelvar-keyblanks") {}
};

TEST_F(PlayKeyBlanksDb, CodesThatDifferOnlyInSurroundingBlanksAreOneCode) {
  Exec(Main(),
       "insert into PSC (ID_PSC, PSC, PSC_NAZEV) values (990001, '11111', 'Hlavní');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (990001, 'PMAIN', 'Hlavní');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (990002, 'PTAIL  ', 'Hlavní');\n");
  Exec(Station(),
       "insert into PSC (ID_PSC, PSC, PSC_NAZEV, ST) values (880001, '11111 ', 'Stanice', 'I');\n"
       "insert into PSC (ID_PSC, PSC, PSC_NAZEV, ST) values (880002, '33333', 'Stanice', 'I');\n"
       "insert into PSC (ID_PSC, PSC, PSC_NAZEV, ST) values (880003, ' 33333 ', 'Stanice', 'I');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (880001, 'PMAIN ', 'Stanice', 'I');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (880002, ' PNEW ', 'Nový', 'I');\n"
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (880003, 'PTAIL', 'Stanice', 'I');\n"
       "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO, ST) values (880001, 880002, 'ANEW', 'Rex', 'I');\n"
       "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO, ST) values (880002, 880001, 'ANEW2 ', 'Max', "
       "'I');\n");
  form_.Auto = true;
  Play();
  EXPECT_EQ(Qn(Main(), "select ID_PSC || ' ' || PSC_NAZEV as V from PSC where trim(PSC) = '11111'"),
            std::vector<std::string>{"990001 Hlavní"}) << Log();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PSC where trim(PSC) = '33333'"), "1");
  // The station's edits reach main's partners; no second partner of either code.
  EXPECT_EQ(Qn(Main(), "select ID_PARTNER || ' ' || PARTNER_NAZEV as V from PARTNER where trim(PARTNER) = 'PMAIN'"),
            std::vector<std::string>{"990001 Stanice"});
  EXPECT_EQ(Qn(Main(), "select ID_PARTNER || ' ' || PARTNER_NAZEV as V from PARTNER where trim(PARTNER) = 'PTAIL'"),
            std::vector<std::string>{"990002 Stanice"});
  // The new partner once, with its patient; the other patient under main's partner.
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where trim(PARTNER) = 'PNEW'"), "1");
  EXPECT_EQ(Q1(Main(), "select P.PARTNER as V from PACIENT A join PARTNER P on P.ID_PARTNER = A.ID_PARTNER where "
                       "A.PACIENT = 'ANEW'"),
            "PNEW");
  EXPECT_EQ(Q1(Main(), "select ID_PARTNER as V from PACIENT where PACIENT = 'ANEW2'"), "990001");
  EXPECT_EQ(Q1(Station(), "select count(*) as V from PACIENT where ST is not null"), "0") << Log();
}

// A contact, a deposit and its use whose texts end in blanks arrive once; the station's
// later edits of them find those rows (the deposits take the edits) instead of adding
// them again.
TEST_F(PlayKeyBlanksDb, RowsKeyedByTextsWithTrailingBlanksArriveOnceAndTakeTheirEdits) {
  Exec(Station(),
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (880001, 'PNEW ', 'Nový', 'I');\n"
       "insert into PARTNER_KONTAKT (ID_PARTNER_KONTAKT, ID_PARTNER, PARTNER_KONTAKT, TYP_KONTAKTU, ST) values (880001, "
       "880001, 'novy@vet.cz ', 'mail', 'I');\n"
       "insert into PARTNER_ZALOHA (ID_PARTNER_ZALOHA, ID_PARTNER, CASTKA, DATUM, DOKLAD, POZNAMKA, ST) values (880001, "
       "880001, 500, '2026-05-04', 'Z1 ', 'první', 'I');\n"
       "insert into PARTNER_ZALOHA_CERPANI (ID_PARTNER_ZALOHA_CERPANI, ID_PARTNER_ZALOHA, DOKLAD, CASTKA, DATUM, ST) "
       "values (880001, 880001, 'F1 ', 200, '2026-05-05', 'I');\n");
  form_.Auto = true;
  Play();
  Exec(Station(),
       "update PARTNER_KONTAKT set TYP_KONTAKTU = 'e-mail', ST = 'U' where ID_PARTNER_KONTAKT = 880001;\n"
       "update PARTNER_ZALOHA set POZNAMKA = 'opraveno', ST = 'U' where ID_PARTNER_ZALOHA = 880001;\n"
       "update PARTNER_ZALOHA_CERPANI set CASTKA = 250, ST = 'U' where ID_PARTNER_ZALOHA_CERPANI = 880001;\n");
  Play();
  // A contact found is not played again (nor its edit): it stays one row.
  EXPECT_EQ(Qn(Main(), "select K.TYP_KONTAKTU as V from PARTNER_KONTAKT K join PARTNER P on P.ID_PARTNER = "
                       "K.ID_PARTNER where P.PARTNER = 'PNEW'"),
            std::vector<std::string>{"mail"}) << Log();
  EXPECT_EQ(Qn(Main(), "select Z.POZNAMKA as V from PARTNER_ZALOHA Z join PARTNER P on P.ID_PARTNER = Z.ID_PARTNER "
                       "where P.PARTNER = 'PNEW'"),
            std::vector<std::string>{"opraveno"});
  EXPECT_EQ(Qn(Main(), "select C.CASTKA as V from PARTNER_ZALOHA_CERPANI C join PARTNER_ZALOHA Z on "
                       "Z.ID_PARTNER_ZALOHA = C.ID_PARTNER_ZALOHA join PARTNER P on P.ID_PARTNER = Z.ID_PARTNER where "
                       "P.PARTNER = 'PNEW'"),
            std::vector<std::string>{"250.00"});
}

// Main's access right and user whose name and abbreviation have a blank before them
// (another writer's): the station's edit of each, naming it without the blank, reaches
// main's row (the look-up found it; the row read for the merge is the same row), no
// second row and no refusal.
TEST_F(PlayKeyBlanksDb, MainsOrganisationRowsWithABlankBeforeTheirKeyTakeTheStationsEdit) {
  struct Case {
    const char* main;
    const char* station;
    const char* edited;  // main's row as the station's edit leaves it
    const char* count;   // rows of the key without blanks
  };
  const Case cases[] = {
      {"insert into PRISTUPOVA_PRAVA (ID_PRISTUPOVA_PRAVA, NAZEV, POZNAMKA) values (990001, ' Práva LB', 'Hlavní');",
       "insert into PRISTUPOVA_PRAVA (ID_PRISTUPOVA_PRAVA, NAZEV, POZNAMKA, ST) values (880001, 'Práva LB', 'Stanice', "
       "'U');",
       "select POZNAMKA as V from PRISTUPOVA_PRAVA where ID_PRISTUPOVA_PRAVA = 990001",
       "select count(*) as V from PRISTUPOVA_PRAVA where trim(NAZEV) = 'Práva LB'"},
      {"insert into UZIVATEL_NEW (ID_UZIVATEL, ZKRATKA, JMENO) values (990001, ' LBU', 'Hlavní');",
       "insert into UZIVATEL_NEW (ID_UZIVATEL, ZKRATKA, JMENO, ST) values (880001, 'LBU', 'Stanice', 'U');",
       "select JMENO as V from UZIVATEL_NEW where ID_UZIVATEL = 990001",
       "select count(*) as V from UZIVATEL_NEW where trim(ZKRATKA) = 'LBU'"},
  };
  for (const Case& c : cases) {
    Exec(Main(), c.main);
    Exec(Station(), c.station);
  }
  form_.Auto = true;
  Play();
  for (const Case& c : cases) {
    EXPECT_EQ(Q1(Main(), c.edited), "Stanice") << c.station << Log();
    EXPECT_EQ(Q1(Main(), c.count), "1") << c.station;
  }
}

// Main's bank account, department and workplace of device 1 whose texts have a blank
// before them (another writer's): the station's new row of the same texts is main's row
// (it takes the station's other values), never a second one.
TEST_F(PlayKeyBlanksDb, NewOrganisationRowsFindMainsRowWhoseTextsHaveABlankBeforeThem) {
  struct Case {
    const char* main;
    const char* station;
    const char* rows;  // main's rows of the texts without blanks, with the station's value
  };
  const Case cases[] = {
      {"insert into ZARIZENI_BANKA (ID_ZARIZENI_BANKA, ID_ZARIZENI, BANKA, UCET, NAZEV) values (990001, 1, ' 080', "
       "' 123-45', 'Hlavní');",
       "insert into ZARIZENI_BANKA (ID_ZARIZENI_BANKA, ID_ZARIZENI, BANKA, UCET, NAZEV, ST) values (880001, 1, '080', "
       "'123-45', 'Stanice', 'I');",
       "select ID_ZARIZENI_BANKA || ' ' || NAZEV as V from ZARIZENI_BANKA where trim(UCET) = '123-45'"},
      {"insert into ODDELENI (ID_ODDELENI, ID_ZARIZENI, NAZEV, POZNAMKA) values (990001, 1, ' Oddělení LB', "
       "'Hlavní');",
       "insert into ODDELENI (ID_ODDELENI, ID_ZARIZENI, NAZEV, POZNAMKA, ST) values (880001, 1, 'Oddělení LB', "
       "'Stanice', 'I');",
       "select ID_ODDELENI || ' ' || POZNAMKA as V from ODDELENI where trim(NAZEV) = 'Oddělení LB'"},
      {"insert into PRACOVISTE (ID_PRACOVISTE, ID_ZARIZENI, ID_ODDELENI, NAZEV, ZKRATKA) values (990001, 1, 990001, "
       "' Pracoviště LB', 'Hlavní');",
       "insert into PRACOVISTE (ID_PRACOVISTE, ID_ZARIZENI, ID_ODDELENI, NAZEV, ZKRATKA, ST) values (880001, 1, "
       "880001, 'Pracoviště LB', 'Stanice', 'I');",
       "select ID_PRACOVISTE || ' ' || ZKRATKA as V from PRACOVISTE where trim(NAZEV) = 'Pracoviště LB'"},
  };
  for (const Case& c : cases) {
    Exec(Main(), c.main);
    Exec(Station(), c.station);
  }
  form_.Auto = true;
  Play();
  for (const Case& c : cases)
    EXPECT_EQ(Qn(Main(), c.rows), std::vector<std::string>{"990001 Stanice"}) << c.station << Log();
}

// Keys of several texts joined by '/' compare part by part: main's image group whose
// name ends in a tab and laboratory evaluation whose second text has a blank before it
// (another writer's) are found by the station's rows that name them without them (no second group; the image joins main's
// group; the evaluation takes the station's edit).
TEST_F(PlayKeyBlanksDb, KeysJoinedBySlashCompareEachPartWithoutItsBlanks) {
  Exec(Main(),
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (990001, 'PIMG', 'Hlavní');\n"
       "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO) values (990001, 990001, 'AIMG', 'Rex');\n"
       "insert into SKUPINA_OBRAZOVE_DOKUMENTACE (ID_SKUPINA, NAZEV, TYP) values (990001, 'Skupina LB' || ascii_char(9), 1);\n"
       "insert into LABHODN (ID_LABHODN, ZKRATKA, HODNOCENI, POPIS) values (990001, 'LBH', ' dobré', 'Hlavní');\n");
  Exec(Station(),
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (880001, 'PIMG', 'Hlavní');\n"
       "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO) values (880001, 880001, 'AIMG', 'Rex');\n"
       "insert into SKUPINA_OBRAZOVE_DOKUMENTACE (ID_SKUPINA, NAZEV, TYP, ST) values (880001, 'Skupina LB', 1, 'I');\n"
       "insert into OBRAZOVA_DOKUMENTACE (ID_OBRAZOVA_DOKUMENTACE, ID_PACIENT, ID_SKUPINA, NAZEV, TYP_SOUBORU, "
       "ZALOZENI_ZAZNAMU, ST) values (880001, 880001, 880001, 'Snímek', 'JPG', current_date, 'I');\n"
       "insert into LABHODN (ID_LABHODN, ZKRATKA, HODNOCENI, POPIS, ST) values (880001, 'LBH', 'dobré', 'Stanice', "
       "'U');\n");
  form_.Auto = true;
  Play();
  EXPECT_EQ(Q1(Main(), "select count(*) as V from SKUPINA_OBRAZOVE_DOKUMENTACE where NAZEV starting with 'Skupina LB'"),
            "1") << Log();
  EXPECT_EQ(Qn(Main(), "select ID_SKUPINA as V from OBRAZOVA_DOKUMENTACE where ID_PACIENT = 990001"),
            std::vector<std::string>{"990001"}) << Log();
  EXPECT_EQ(Qn(Main(), "select ID_LABHODN || ' ' || POPIS as V from LABHODN where ZKRATKA = 'LBH'"),
            std::vector<std::string>{"990001 Stanice"}) << Log();
}

}  // namespace
}  // namespace pelvar::test
