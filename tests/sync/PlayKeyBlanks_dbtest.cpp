// Codes that differ only in blanks around them are one code, as the copy writes them
// (without surrounding blanks) and as Firebird 3 compares them (trailing blanks do not
// count): against a working copy of main and a station of the practice of tools/practice,
// with the rows that show it added by SQL. A station's code with blanks around it finds
// main's row of that code (merged or skipped, never a second row); two station rows of one
// code in one step are one row; a new partner whose code has blanks arrives once, and its
// patient finds it; a code main keeps with trailing blanks is found by the station's.
#include <optional>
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

// An empty natural key (NULL, '' or blanks) identifies no row, in every table with a
// natural key: main holds rows of each kind whose key is empty in every spelling, the
// station brings new rows of each kind whose key is empty in every spelling, and none of
// them lands on main's rows; each comes in under a new key or is refused and named, by its
// table's rule. (The access right would have made main's right an administrator's, the
// user taken main's user's name and password.)
TEST_F(PlayKeyBlanksDb, AnEmptyNaturalKeyIdentifiesNoRowInAnyTable) {
  struct Kind {
    const char* table;
    const char* key_field;
    const char* key;     // the key column (a second one set alike: ", ZKRATKA" of LABHODN)
    const char* marker;  // a text column each row writes its own marker into
    const char* extra_columns;
    const char* main_extra;     // values of extra_columns in main's rows
    const char* station_extra;  // and in the station's
    bool arrives;               // a new row comes in (else it is refused, named, kept marked)
    bool main_null = true;      // main keeps a row whose key is NULL (patients: the step deletes it)
  };
  const std::vector<Kind> kinds = {
      {"UZIVATEL_NEW", "ID_UZIVATEL", "ZKRATKA", "JMENO", ", HESLO", ", 'hlavni-heslo'", ", 'stanice'", true},
      {"PRISTUPOVA_PRAVA", "ID_PRISTUPOVA_PRAVA", "NAZEV", "POZNAMKA", ", ADMINISTRATOR", ", 'N'", ", 'A'", true},
      {"DIAGNOZA", "ID_DIAGNOZA", "DIAGNOZA", "DIAGNOZA_NAZEV", "", "", "", false},
      {"OZNACENI_ZAZNAMU", "ID_OZNACENI_ZAZNAMU", "OZNACENI_ZAZNAMU_NAZEV", nullptr, "", "", "", true},
      {"LABHODN", "ID_LABHODN", "HODNOCENI", "POPIS", ", ZKRATKA", "", "", false},
      {"PSC", "ID_PSC", "PSC", "PSC_NAZEV", "", "", "", true},
      {"PARTNER", "ID_PARTNER", "PARTNER", "PARTNER_NAZEV", "", "", "", false},
      {"PACIENT", "ID_PACIENT", "PACIENT", "JMENO", ", ID_PARTNER", ", 1", ", 1", false, false},
      {"CENIK", "ID_CENIK", "CENIK", "CENIK_NAZEV", "", "", "", true},
      {"BANKA", "ID_BANKA", "BANKA", "BANKA_NAZEV", "", "", "", true},
      {"HODNOCENI", "ID_HODNOCENI", "HODNOCENI", "POPIS", "", "", "", true},
      {"MERNA_JEDNOTKA", "ID_MERNA_JEDNOTKA", "MERNA_JEDNOTKA", "MERNA_JEDNOTKA_NAZEV", "", "", "", true},
      {"SKLAD", "ID_SKLAD", "SKLAD", "SKLAD_NAZEV", "", "", "", true},
      {"KATASTR", "ID_KATASTR", "KATASTR", "KATASTR_NAZEV", "", "", "", true},
      {"VARIANTA", "ID_VARIANTA", "VARIANTA", "VARIANTA_NAZEV", "", "", "", true},
      {"FARMA", "ID_FARMA", "FARMA", "FARMA_NAZEV", ", ID_PARTNER", ", 1", ", 1", true},
      {"PARTNER_BANKA", "ID_PARTNER_BANKA", "PARTNER_BANKA", "BANKA", ", ID_PARTNER", ", 1", ", 1", true},
      {"SABLONA_VYKONU", "ID_SABLONA_VYKONU", "SABLONA_VYKONU_NAZEV", "POZNAMKA", "", "", "", true},
      {"PRODEJKA", "ID_PRODEJKA", "PRODEJKA", "VLASTNI_ZASTUPCE", "", "", "", true},
  };
  const std::vector<std::string> spellings = {"null", "''", "'   '"};
  // The marker of a row: text "<side>-<n>", or for the marks (no text column but the key)
  // their colour 9900 + n (main) or 8800 + n (station).
  const auto marker_value = [](const Kind& k, bool main, size_t n) {
    return k.marker != nullptr ? "'" + std::string(main ? "hl-" : "st-") + std::to_string(n) + "'"
                               : std::to_string((main ? 9900 : 8800) + n);
  };
  const auto marker_column = [](const Kind& k) { return std::string(k.marker != nullptr ? k.marker : "BARVA"); };
  const auto insert = [&](const Kind& k, bool main, size_t n, const std::string& key) {
    const bool labhodn = std::string(k.table) == "LABHODN";
    return std::string("insert into ") + k.table + " (" + k.key_field + ", " + k.key + ", " + marker_column(k) +
           k.extra_columns + (main ? "" : ", ST") + ") values (" + std::to_string((main ? 990001 : 880001) + n) + ", " +
           key + ", " + marker_value(k, main, n) + (labhodn ? ", " + key : std::string(main ? k.main_extra : k.station_extra)) +
           (main ? "" : ", 'I'") + ");\n";
  };
  std::string main_rows, station_rows;
  for (const Kind& k : kinds)
    for (size_t n = 0; n < spellings.size(); ++n) {
      if (n > 0 || k.main_null) main_rows += insert(k, true, n, spellings[n]);
      station_rows += insert(k, false, n, spellings[n]);
    }
  Exec(Main(), main_rows);
  Exec(Station(), station_rows);
  form_.Auto = true;
  Play();
  const std::string log = Log();
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.table);
    const std::string mine = std::string(" from ") + k.table + " where " + k.key_field + " between 990001 and 990003";
    // Main's rows as they were: their keys, markers and other values.
    for (size_t n = k.main_null ? 0 : 1; n < spellings.size(); ++n) {
      const std::string row = std::string(" from ") + k.table + " where " + k.key_field + " = " + std::to_string(990001 + n);
      EXPECT_EQ(Q1(Main(), "select coalesce('[' || " + std::string(k.key) + " || ']', '<null>') || '|' || " +
                               marker_column(k) + " as V" + row),
                (n == 0 ? std::string("<null>") : n == 1 ? std::string("[]") : std::string("[   ]")) + "|" +
                    (k.marker != nullptr ? "hl-" + std::to_string(n) : std::to_string(9900 + n)))
          << log;
    }
    if (std::string(k.table) == "UZIVATEL_NEW")
      EXPECT_EQ(Q1(Main(), "select count(*) as V" + mine + " and HESLO = 'hlavni-heslo'"), "3");
    if (std::string(k.table) == "PRISTUPOVA_PRAVA")
      EXPECT_EQ(Q1(Main(), "select count(*) as V" + mine + " and ADMINISTRATOR = 'N'"), "3");
    // The station's rows: each new under a key of its own, or refused and kept marked.
    for (size_t n = 0; n < spellings.size(); ++n) {
      SCOPED_TRACE(spellings[n]);
      const std::string arrived = Q1(Main(), "select count(*) as V from " + std::string(k.table) + " where " +
                                                 marker_column(k) + " = " + marker_value(k, false, n) + " and " +
                                                 k.key_field + " not between 990001 and 990003");
      const std::string kept = Q1(Station(), "select count(*) as V from " + std::string(k.table) + " where " +
                                                 k.key_field + " = " + std::to_string(880001 + n) + " and ST is not null");
      // (Users and marks keep their change marks at the station whatever arrives.)
      EXPECT_EQ(k.arrives ? arrived : arrived + "|" + kept, k.arrives ? "1" : "0|1") << log;
    }
  }
}

// On the parent side the same rule: a row naming its parent by an empty code (NULL, '' or
// blanks) names no parent, in the copy and in the memory import alike. The station's new
// patients and partners without a code are refused; their visits, results, examinations,
// cases, files, vaccinations, lab results, images, transfers and their animals, requests,
// reports, contacts, deposits, receivables, documents and document items wait with them.
// Its new variants without a code arrive under keys of their own, and their stock
// attributes, prices, supplier codes and document items under those. None lands on main's
// patient, partner or variant whose code is empty too,
// nor on main's row of that parent whose natural key has the same other parts (its day,
// name, serial number, document or store). Items of a service template without a name and
// of a closing without a number wait too, never dropped as main's item of its own nameless
// template or numberless closing.
TEST_F(PlayKeyBlanksDb, ARowNamingItsParentByAnEmptyCodeNamesNoParent) {
  const std::string owner = Q1(Main(), "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0");
  Exec(Main(), "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO) values (990001, " + owner +
                   ", '', 'Hlavní');\n"
                   "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (990001, '   ', 'Hlavní');\n"
                   "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV) values (990001, ' ', 'Hlavní');\n"
                   "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV) values (990001, '  ');\n"
                   "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, ZALOZENI_ZAZNAMU) values "
                   "(970001, ' ', 'UZ', 1040, '2026-06-10');\n");
  // Rows of the practice both sides hold: a document, a store and a price list.
  const std::string document = "(select min(ID_DOKLAD) from DOKLAD where ID_DOKLAD between 1 and 879999)";
  const std::string store = "(select min(ID_SKLAD) from SKLAD where ID_SKLAD between 1 and 879999)";
  const std::string list = "(select min(ID_CENIK) from CENIK where ID_CENIK between 1 and 879999)";
  const std::string supplier = "(select min(ID_PARTNER) from PARTNER where ID_PARTNER between 1 and 879999 and "
                               "PARTNER > '')";
  struct Child {
    const char* table;   // the child's table (key ID_ + table)
    const char* parent;  // the parent's table (the reference ID_ + parent)
    std::string insert;  // its columns besides the key and the reference, and their values ('%': the marker,
                         // '#': the parent's code, '^': a time of each side's own)
    char marker = 't';   // the marker: a text of the table's name ('t'), a short text ('s') or a number ('n')
    int parent_shift = 0;  // the parent's key below the row's own (0: the same key)
  };
  const std::vector<Child> children = {
      {"DENNI_ZAZNAM", "PACIENT", "ID_DOKLAD, DATUM, DIAGNOZA_POPIS|-1, '2026-06-10', '%'"},
      {"KOPROLOGIE", "PACIENT", "ID_DOKLAD_POLOZKA, ZALOZENI_ZAZNAMU, VYSLEDEK|-1, '2026-06-10', '%'"},
      {"VYSETRENI_NA_VZTEKLINU", "PACIENT", "ZALOZENI_ZAZNAMU, POZNAMKA|'2026-06-10', '%'"},
      {"VYSETRENI_HISTOLOGIE", "PACIENT", "ZALOZENI_ZAZNAMU, MATERIAL|'2026-06-10', '%'"},
      {"PRIPAD", "PACIENT", "PRIPAD, AKTIVNI, POPIS|'Kulhání', 'N', '%'"},
      {"SOUBOR", "PACIENT", "POPIS, DATUM, NAZEV_SOUBORU|'Rtg', '2026-06-10', '%'"},
      {"VAKCINACE_ODCERVENI", "PACIENT", "ID_DOKLAD_POLOZKA, VARIANTA, DATUM, VARIANTA_NAZEV|-1, 'VX', '2026-06-10', '%'"},
      {"LABVH", "PACIENT", "NAZEV, DATUM, CAS, LABORATOR|'Krev', '2026-06-10', '10:00', '%'"},
      {"OBRAZOVA_DOKUMENTACE", "PACIENT", "NAZEV, TYP_SOUBORU, ZALOZENI_ZAZNAMU, POPIS|'Rtg', 'jpg', '2026-06-10', '%'"},
      {"ZADANKA", "PACIENT", "ZADANKA, PRIPAD|'Z1', '%'"},
      {"ZPRAVA", "PACIENT", "DATUM, HLAVICKA, TEXT|'2026-06-10', 'Kontrola', '%'"},
      {"PREMISTENI_ZVIRETE", "PARTNER", "PORADOVE_CISLO, DATUM, MISTO_URCENI|'7', '2026-06-10', '%'"},
      {"PREMISTENI_ZVIRETE_ZVI", "PREMISTENI_ZVIRETE", "IDENTIFIKACNI_CISLO, DRUH|'CZ1', '%'"},
      {"PARTNER_KONTAKT", "PARTNER", "PARTNER_KONTAKT, TYP_KONTAKTU|'kontakt@vet.cz', '%'", 's'},
      {"PARTNER_ZALOHA", "PARTNER", "CASTKA, DATUM, POZNAMKA|100, '2026-06-10', '%'"},
      {"POHLEDAVKA", "PARTNER", "ID_DOKLAD, POHLEDAVKA, CASTKA|" + document + ", 'R1', %", 'n'},
      {"DOKLAD", "PARTNER", "DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ZALOZENI_ZAZNAMU|'%', 'FA', 1110, #, "
                            "'2026-06-10'"},
      {"VARIANTA_SKLAD", "VARIANTA",
       "ID_SKLAD, SKLAD, UMISTENI|" + store + ", (select SKLAD from SKLAD where ID_SKLAD = " + store + "), '%'"},
      {"VARIANTA_CENIK", "VARIANTA",
       "ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA|-1, '', " + list + ", (select CENIK from CENIK where ID_CENIK = " +
           list + "), %",
       'n'},
      {"VARIANTA_PARTNER", "VARIANTA",
       "ID_PARTNER, PARTNER, OBJEDNACI_KOD, PORADI, CENA|" + supplier + ", (select PARTNER from PARTNER where "
       "ID_PARTNER = " + supplier + "), 'OK1', 1, %",
       'n'},
      // An item of the practice's document naming its variant by the code (the memory import).
      {"DOKLAD_POLOZKA_FA", "VARIANTA", "ID_DOKLAD, VARIANTA, ZALOZENI_ZAZNAMU, CAS, CENA|" + document +
                                            ", #, '2026-06-10', ^, %",
       'n'},
      // An item of a service template, named by the template's name and the practice's variant.
      {"SABLONA_VYKONU_POLOZKA", "SABLONA_VYKONU",
       "SABLONA_VYKONU_NAZEV, ID_VARIANTA, VARIANTA, MNOZSTVI|#, 1, (select VARIANTA from VARIANTA where ID_VARIANTA = "
       "1), %",
       'n'},
      // An item of a closing, named by the closing's number, the store, variant, batch and expiry.
      {"DOKLAD_POLOZKA_UZ", "DOKLAD",
       "ID_SKLAD, VARIANTA, VYROBNI_CISLO, DATUM_EXPIRACE, CENA|" + store + ", 'VX', 'SN1', '2027-01-01', %", 'n',
       20000},
      // An item of the practice's document, hung on the daily record of a patient without a
      // code (main's at another time, so that it is another item).
      {"DOKLAD_POLOZKA_UM", "DENNI_ZAZNAM",
       "ID_DOKLAD, TYP_POHYBU, ZALOZENI_ZAZNAMU, CAS, VARIANTA_NAZEV|" + document + ", 'V', '2026-06-10', ^, '%'"},
  };
  const std::vector<std::string> spellings = {"null", "''", "'  '"};
  // The marker of a child row of main's (n: none) or the station's n-th row, and as an SQL literal.
  const auto marker_text = [](const Child& c, std::optional<size_t> n) {
    if (c.marker == 'n') return std::to_string(n ? 8801 + *n : 9900);
    if (c.marker == 's') return n ? "ST-" + std::to_string(*n) : std::string("HL");
    return n ? std::string("ST-") + c.table + "-" + std::to_string(*n) : std::string("HL-") + c.table;
  };
  const auto marker = [&](const Child& c, std::optional<size_t> n) {
    return c.marker == 'n' ? marker_text(c, n) : "'" + marker_text(c, n) + "'";
  };
  const auto row = [&](const Child& c, std::optional<size_t> n) {
    std::string columns(c.insert), values = columns.substr(columns.find('|') + 1);
    columns.resize(columns.find('|'));
    values.replace(values.find('%'), 1, marker_text(c, n));
    if (const size_t code = values.find('#'); code != std::string::npos) values.replace(code, 1, n ? spellings[*n] : "'   '");
    if (const size_t time = values.find('^'); time != std::string::npos) values.replace(time, 1, n ? "'12:00'" : "'11:00'");
    const std::string key = n ? std::to_string(880001 + *n) : "990001";
    const std::string parent = std::to_string(std::stoi(key) - c.parent_shift);
    return std::string("insert into ") + c.table + " (ID_" + (std::string(c.table).rfind("DOKLAD_POLOZKA_", 0) == 0 ? "DOKLAD_POLOZKA" : c.table) +
           ", ID_" + c.parent + ", " + columns + (n ? ", ST" : "") + ") values (" + key + ", " + parent + ", " + values +
           (n ? ", 'I'" : "") + ");\n";
  };
  std::string mains;
  for (const Child& c : children) mains += row(c, std::nullopt);
  Exec(Main(), mains);
  std::string station;
  for (size_t n = 0; n < spellings.size(); ++n) {
    const std::string key = std::to_string(880001 + n);
    station += "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO, ST) values (" + key + ", " + owner + ", " +
               spellings[n] + ", 'Stanice', 'I');\n"
               "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (" + key + ", " + spellings[n] +
               ", 'Stanice', 'I');\n"
               "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ST) values (" + key + ", " + spellings[n] +
               ", 'Stanice-" + std::to_string(n) + "', 'I');\n"
               "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV, ST) values (" + key + ", " +
               spellings[n] + ", 'I');\n"
               "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, ZALOZENI_ZAZNAMU, ST) values (" +
               std::to_string(860001 + n) + ", " + spellings[n] + ", 'UZ', 1040, '2026-06-10', 'I');\n";
    for (const Child& c : children) station += row(c, n);
  }
  Exec(Station(), station);
  form_.Auto = true;
  Play();
  const std::string log = Log();
  const auto key_column = [](const Child& c) {
    return std::string("ID_") + (std::string(c.table).rfind("DOKLAD_POLOZKA_", 0) == 0 ? "DOKLAD_POLOZKA" : c.table);
  };
  const auto marker_column = [](const Child& c) {
    if (c.table == std::string("DOKLAD")) return std::string("DOKLAD");
    const std::string columns = c.insert.substr(0, c.insert.find('|'));
    return columns.substr(columns.rfind(", ") + 2);
  };
  for (const Child& c : children)
    for (size_t n = 0; n < spellings.size(); ++n) {
      SCOPED_TRACE(std::string(c.table) + " of a parent coded " + spellings[n]);
      if (c.parent == std::string("VARIANTA")) {
        // A variant without a code comes in under a new key: its rows come in under it,
        // once, never under main's variant of an empty code.
        EXPECT_EQ(Q1(Main(), std::string("select cast(list(V.VARIANTA_NAZEV) as varchar(200)) as V from ") + c.table +
                                 " x join VARIANTA V on V.ID_VARIANTA = x.ID_VARIANTA where x." + marker_column(c) +
                                 " = " + marker(c, n)),
                  "Stanice-" + std::to_string(n))
            << log;
        // (The play-in leaves the marks of supplier codes as they are.)
        if (c.table != std::string("VARIANTA_PARTNER"))
          EXPECT_EQ(Q1(Station(), std::string("select count(*) as V from ") + c.table + " where " + key_column(c) +
                                      " = " + std::to_string(880001 + n) + " and ST is not null"),
                    "0")
              << log;
        continue;
      }
      // Not on main's parent of an empty code, nor anywhere else in main: it waits at the
      // station with its parent.
      EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + c.table + " where " + marker_column(c) + " = " +
                               marker(c, n)),
                "0")
          << log;
      EXPECT_EQ(Q1(Station(), std::string("select count(*) as V from ") + c.table + " where " + key_column(c) + " = " +
                                  std::to_string(880001 + n) + " and ST is not null"),
                "1")
          << log;
    }
  // Main's rows under its parents of an empty code: only its own, as it wrote them.
  for (const Child& c : children) {
    SCOPED_TRACE(c.table);
    const std::string mine = marker_text(c, std::nullopt);
    const std::string shown = c.marker == 'n' ? "cast(" + marker_column(c) + " as integer)" : marker_column(c);
    EXPECT_EQ(Q1(Main(), "select cast(list(" + key_column(c) + " || '|' || " + shown +
                             ") as varchar(200)) as V from " + c.table + " where ID_" + c.parent + " = " +
                             std::to_string(990001 - c.parent_shift)),
              "990001|" + mine)
        << log;
  }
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

