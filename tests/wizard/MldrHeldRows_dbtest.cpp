// Rows the wizard holds keep who they are across rounds, through the whole wizard in the
// in-process engine on the small practice of tools/practice, the stations' media made
// and read with the real peers (Python's zipfile, unzip, gbak). A row held because its
// code cannot be told apart (main and the station renamed it, a station's swap of two
// codes, a chain where one row takes another's old code) is carried into the station's
// delivery under main's key; the next round, with nothing changed, holds it again and
// lists it (never a new row beside main's, never merged into another row), and once main
// takes the advised correction it plays into that same main row. Also a station that
// skips a round, and three stations that edit, rename and delete the same rows in one
// round. After each round no natural key stands twice in main or a delivery, and no
// row's data stand under another row's key.
// The life of a practice of three stations over five rounds that holds rows is in
// MldrHeldRows_lifetest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "held_rows_fixture.h"
#include "life_fixture.h"
#include "random_rounds.h"
#include "rounds_fixture.h"
#include "support/dbcache.h"

namespace pelvar::test {
namespace {

enum class Held { BothRenamed, Swap, Chain };

struct HeldCase {
  const char* label;
  CodedTable t;
  Held kind;
  // The rows of the case: the (skip + 1)th and (skip + 2)th rows TwoRows would give.
  int skip;
};

// The kinds of held row, played side by side in one practice on rows of their own (each
// with codes and names of its own), so that the rounds they share hold every kind at once.
TEST_F(MldrHeldRowsDb, EveryKindIsHeldAgainUntilMainTakesTheCorrectionThenPlaysIntoMainsRow) {
  const HeldCase cases[] = {{"PartnerBothRenamed", kPartners, Held::BothRenamed, 0},
                            {"PatientBothRenamed", kPatients, Held::BothRenamed, 0},
                            {"PartnerSwap", kPartners, Held::Swap, 2},
                            {"PartnerChain", kPartners, Held::Chain, 4}};
  constexpr size_t kCases = std::size(cases);
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string st = Unpack(1, "held_pc1.fdb");
  struct State {
    Pair p;
    std::string rows;
    // What the station holds after its work, and what main holds of the two rows.
    std::string station_code[2];
    std::string edited[2];
    bool second = false;  // the station changes the second row (where it renames it)
    std::string main_code0;
  };
  State state[kCases];
  std::string station_script;
  for (size_t i = 0; i < kCases; ++i) {
    const HeldCase& c = cases[i];
    const CodedTable& t = c.t;
    State& s = state[i];
    s.p = TwoRows(st, t, c.skip);
    s.rows = Count(Main(), t);
    s.station_code[0] = s.p.code[0];
    s.station_code[1] = s.p.code[1];
    const std::string n = std::to_string(i + 1);
    s.edited[0] = "HS jméno " + n + "-1";
    s.edited[1] = "HS jméno " + n + "-2";
    switch (c.kind) {
      case Held::BothRenamed:
        Exec(Main(), Set(t, s.p.key[0], std::string(t.code) + " = 'HM-" + n + "'"));
        s.station_code[0] = "HS-" + n;
        break;
      case Held::Swap:
        s.station_code[0] = s.p.code[1];
        s.station_code[1] = s.p.code[0];
        break;
      case Held::Chain:
        // Main renames the first; the station renames it otherwise and gives its old code
        // to the second.
        Exec(Main(), Set(t, s.p.key[0], std::string(t.code) + " = 'HM-" + n + "'"));
        s.station_code[0] = "HS-" + n;
        s.station_code[1] = s.p.code[0];
        break;
    }
    s.second = c.kind != Held::BothRenamed;
    station_script += Set(t, s.p.key[0], std::string(t.code) + " = " + Quote(s.station_code[0]) + ", " + t.name +
                                             " = " + Quote(s.edited[0]) + ", ST = 'U'");
    if (s.second)
      station_script += Set(t, s.p.key[1], std::string(t.code) + " = " + Quote(s.station_code[1]) + ", " + t.name +
                                               " = " + Quote(s.edited[1]) + ", ST = 'U'");
    s.main_code0 = Value(Main(), t, t.code, s.p.key[0]);
  }
  Exec(st, station_script);
  Pack(st, 1);
  // The rows held, as main has them: its own code and content under each key.
  const auto expect_held = [&](const char* round_name) {
    SCOPED_TRACE(round_name);
    const std::string delivered = ExpectNothingTwice(1);
    const std::string log = Log(1);
    for (size_t i = 0; i < kCases; ++i) {
      const HeldCase& c = cases[i];
      const CodedTable& t = c.t;
      const State& s = state[i];
      SCOPED_TRACE(c.label);
      EXPECT_EQ(Count(Main(), t), s.rows);
      EXPECT_EQ(Value(Main(), t, t.code, s.p.key[0]), s.main_code0);
      EXPECT_EQ(Value(Main(), t, t.name, s.p.key[0]), s.p.name[0]);
      EXPECT_EQ(Count(Main(), t, std::string(t.code) + " = " + Quote(s.station_code[0]) + " and " + t.key + " <> " +
                                      s.p.key[0] + " and " + t.name + " = " + Quote(s.edited[0])),
                "0");
      if (c.kind == Held::Chain) {
        // The second row's rename and edit, which nothing held, arrived.
        EXPECT_EQ(Value(Main(), t, t.code, s.p.key[1]), s.p.code[0]);
        EXPECT_EQ(Value(Main(), t, t.name, s.p.key[1]), s.edited[1]);
      } else {
        EXPECT_EQ(Value(Main(), t, t.code, s.p.key[1]), s.p.code[1]);
        EXPECT_EQ(Value(Main(), t, t.name, s.p.key[1]), s.p.name[1]);
      }
      // The delivery carries the held row as the station has it, under main's key.
      EXPECT_EQ(Value(delivered, t, std::string(t.code) + " || '|' || " + t.name + " || '|' || ST", s.p.key[0]),
                s.station_code[0] + "|" + s.edited[0] + "|U");
      EXPECT_NE(log.find(std::string("Přeskočeno        : ") + t.table + ", "), std::string::npos) << log;
      EXPECT_NE(log.find("'" + s.station_code[0] + "'"), std::string::npos) << log;
    }
  };
  {
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    expect_held("the round of the renames");
  }
  {
    // Nothing changed anywhere: held again, and listed again.
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    expect_held("the round after, nothing changed");
  }
  // The advised correction: main takes the station's codes.
  std::string correction;
  for (size_t i = 0; i < kCases; ++i) {
    const CodedTable& t = cases[i].t;
    const State& s = state[i];
    correction += Set(t, s.p.key[0], std::string(t.code) + " = " + Quote(s.station_code[0]));
    if (cases[i].kind == Held::Swap)
      correction += Set(t, s.p.key[1], std::string(t.code) + " = " + Quote(s.station_code[1]));
  }
  Exec(Main(), correction);
  {
    SCOPED_TRACE("the round after main's correction");
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roComplete) << Log(1);
    const std::string delivered = ExpectNothingTwice(1);
    for (size_t i = 0; i < kCases; ++i) {
      const CodedTable& t = cases[i].t;
      const State& s = state[i];
      SCOPED_TRACE(cases[i].label);
      EXPECT_EQ(Count(Main(), t), s.rows);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(Value(Main(), t, t.code, s.p.key[k]), s.station_code[k]) << k;
        EXPECT_EQ(Value(Main(), t, t.name, s.p.key[k]), k == 0 || s.second ? s.edited[k] : s.p.name[k]) << k;
      }
      EXPECT_EQ(Count(delivered, t, "ST is not null"), "0");
    }
  }
}

// A station whose row is held skips the next round (another station plays it); the round
// after, it brings its delivery of two rounds ago: the held row is held again and listed,
// never played as a new row beside main's. Main swapped the codes of two partners in the
// round it skipped: its edit of a patient of one of them, and its new patient of it, stay
// with that partner (the rows the skipped round gave the other stations are not what this
// station was given).
TEST_F(MldrHeldRowsDb, AHeldRowOfAStationThatSkippedARoundIsHeldAgain) {
  const CodedTable& t = kPartners;
  PackPractice("st.fdb", 1);
  PackPractice("st.fdb", 2);
  ASSERT_TRUE(PlayRound(2).finished);
  const std::string st = Unpack(1, "skip_pc1.fdb");
  const Pair p = TwoRows(st, t);
  // Two more partners with codes of their own, the first with a patient of a code of its own.
  const Pair swapped = TwoRows(st, t, 2);
  const std::string owned = Q1(st, "select min(ID_PACIENT) as V from PACIENT x where ID_PARTNER = " +
                                       swapped.key[0] + " and ST is null and PACIENT > '' and (select count(*) from "
                                       "PACIENT y where y.PACIENT = x.PACIENT) = 1");
  ASSERT_FALSE(owned.empty() || owned == "<null>");
  const std::string rows = Count(Main(), t);
  Exec(Main(), Set(t, p.key[0], "PARTNER = 'HM-1'"));
  Exec(st, Set(t, p.key[0], "PARTNER = 'HS-1', PARTNER_NAZEV = 'HS jméno 1', ST = 'U'"));
  Pack(st, 1);
  {
    const Round round = PlayRound(2);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
  }
  Exec(Main(), Set(t, swapped.key[0], "PARTNER = 'SW-TMP'") + Set(t, swapped.key[1], "PARTNER = " +
                                                                                          Quote(swapped.code[0])) +
                   Set(t, swapped.key[0], "PARTNER = " + Quote(swapped.code[1])));
  {
    // PC1 skips: PC2 alone plays, from the place of the first station in the table.
    SCOPED_TRACE("PC2 alone");
    const std::string aside = dir_.File("stations/pc1_aside.zip");
    fs::copy_file(Medium(1), aside, fs::copy_options::overwrite_existing);
    fs::copy_file(Medium(2), Medium(1), fs::copy_options::overwrite_existing);
    names_[1] = "PC2";
    const Round round = PlayRound(1);
    names_.clear();
    ASSERT_TRUE(round.finished);
    fs::copy_file(Medium(1), Medium(2), fs::copy_options::overwrite_existing);
    fs::copy_file(aside, Medium(1), fs::copy_options::overwrite_existing);
  }
  {
    const std::string back = Unpack(1, "skip_back.fdb");
    Exec(back, "update PACIENT set JMENO = 'SW-upraven', ST = 'U' where ID_PACIENT = " + owned +
                   ";\ninsert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, "
                   "1), 'SW-NEW', 'Nový', " + swapped.key[0] + ", 'I');\n");
    Pack(back, 1);
  }
  SCOPED_TRACE("PC1 back with the delivery of two rounds ago");
  const Round round = PlayRound(2);
  ASSERT_TRUE(round.finished);
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
  EXPECT_EQ(Count(Main(), t), rows);
  EXPECT_EQ(Value(Main(), t, "PARTNER || '|' || PARTNER_NAZEV", p.key[0]), "HM-1|" + p.name[0]);
  EXPECT_EQ(Count(Main(), t, "PARTNER = 'HS-1'"), "0");
  const std::string delivered = ExpectNothingTwice(1);
  ExpectNothingTwice(2);
  EXPECT_EQ(Value(delivered, t, "PARTNER || '|' || PARTNER_NAZEV || '|' || ST", p.key[0]), "HS-1|HS jméno 1|U");
  const std::string log = Log(1);
  EXPECT_NE(log.find("Přeskočeno        : PARTNER, "), std::string::npos) << log;
  EXPECT_NE(log.find("'HS-1'"), std::string::npos) << log;
  // With the partner it names by the code it was given, whatever main calls it now; never
  // with the partner main gave that code to since.
  EXPECT_EQ(Q1(Main(), "select ID_PARTNER || '|' || JMENO as V from PACIENT where ID_PACIENT = " + owned),
            swapped.key[0] + "|SW-upraven")
      << log;
  EXPECT_EQ(Q1(Main(), "select cast(list(ID_PARTNER) as varchar(100)) as V from PACIENT where PACIENT = 'SW-NEW'"),
            swapped.key[0])
      << log;
}

// Three stations in one round edit, rename and delete the same rows: each station's change
// of a column arrives; a column two of them changed has the value of the later played,
// which names the earlier one's value, and the earlier station's log names the row; a
// rename two stations made otherwise is held at the later one, under main's key in its
// delivery; a deleted contact comes back and is named; nothing twice.
TEST_F(MldrHeldRowsDb, ThreeStationsEditRenameAndDeleteTheSameRowsInOneRound) {
  const CodedTable& t = kPartners;
  fs::create_directories(dir_.File("media3"));
  for (int n = 1; n <= 3; ++n) PackPractice("st.fdb", n);
  ASSERT_TRUE(PlayRound(3).finished);
  std::string st[3];
  for (int n = 1; n <= 3; ++n) st[n - 1] = Unpack(n, "three_pc" + std::to_string(n) + ".fdb");
  const std::string contact = Q1(st[2], "select min(K.ID_PARTNER_KONTAKT) as V from PARTNER_KONTAKT K join PARTNER P on "
                                        "P.ID_PARTNER = K.ID_PARTNER where K.ST is null and P.PARTNER > '' and (select "
                                        "count(*) from PARTNER X where X.PARTNER = P.PARTNER) = 1");
  ASSERT_FALSE(contact.empty());
  const std::string k1 = Q1(st[2], "select ID_PARTNER as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact);
  const std::string k2 = Q1(st[2], "select min(ID_PARTNER) as V from PARTNER x where ID_PARTNER > 0 and ID_PARTNER <> " +
                                       k1 + " and PARTNER > '' and (select count(*) from PARTNER y where y.PARTNER = "
                                       "x.PARTNER) = 1");
  // A price list PC1 renames (its code alone) and PC3 then gives no code and a name.
  const std::string list = Q1(st[0], "select min(ID_CENIK) as V from CENIK x where ST is null and CENIK > '' and "
                                     "(select count(*) from CENIK y where y.CENIK = x.CENIK) = 1");
  ASSERT_FALSE(list.empty());
  // A document (the memory-table import) PC1 renumbers (its number alone, played before
  // the steps); PC2 and then PC3 change its variable symbol.
  const std::string doc = Q1(st[0], "select min(ID_DOKLAD) as V from DOKLAD x where ST is null and ID_DOKLAD > 0 and "
                                    "DOKLAD > '' and (select count(*) from DOKLAD y where y.DOKLAD = x.DOKLAD) = 1");
  ASSERT_FALSE(doc.empty());
  const std::string number = Q1(st[0], "select DOKLAD as V from DOKLAD where ID_DOKLAD = " + doc);
  const std::string docs = Q1(Main(), "select count(*) as V from DOKLAD");
  Exec(st[0], "update DOKLAD set DOKLAD = 'T1-D', ST = 'U' where ID_DOKLAD = " + doc + ";");
  Exec(st[1], "update DOKLAD set VARIABILNI_SYMBOL = 'T2-V', ST = 'U' where ID_DOKLAD = " + doc + ";");
  Exec(st[2], "update DOKLAD set VARIABILNI_SYMBOL = 'T3-V', ST = 'U' where ID_DOKLAD = " + doc + ";");
  const std::string rows = Count(Main(), t);
  Exec(st[0], Set(t, k1, "PARTNER = 'T1-X', PARTNER_NAZEV = 'T1 jméno', ST = 'U'") +
                  Set(t, k2, "PARTNER_NAZEV = 'T1 jméno 2', ST = 'U'") +
                  "update CENIK set CENIK = 'T1-C', ST = 'U' where ID_CENIK = " + list + ";\n");
  Exec(st[2], "update CENIK set CENIK = null, CENIK_NAZEV = 'T3 ceník', ST = 'U' where ID_CENIK = " + list + ";");
  Exec(st[1], Set(t, k1, "PARTNER_NAZEV = 'T2 jméno', ST = 'U'") + Set(t, k2, "PARTNER = 'T2-Y', ST = 'U'"));
  Exec(st[2], "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\ndelete from PARTNER_KONTAKT where "
              "ID_PARTNER_KONTAKT = " + contact + ";\n" + Set(t, k2, "PARTNER = 'T3-Z', ST = 'U'"));
  // Each station adds a variant without a code (NULL, '', blanks), likely under one key
  // (the stations' generators stand alike), with a stock attribute of it: each attribute
  // hangs on its own station's variant, none on another station's.
  const char* const uncoded[] = {"null", "''", "'  '"};
  for (int n = 1; n <= 3; ++n)
    Exec(st[n - 1], "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, "
                    "ID_MERNA_JEDNOTKA_VY, ST) select gen_id(GEN_VARIANTA, 1), " + std::string(uncoded[n - 1]) +
                        ", 'T" + std::to_string(n) + " bez kódu', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY, 'I' from "
                        "VARIANTA where ID_VARIANTA = (select min(ID_VARIANTA) from VARIANTA where ID_VARIANTA > 0);\n"
                        "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI, ST) select "
                        "gen_id(GEN_VARIANTA_SKLAD, 1), gen_id(GEN_VARIANTA, 0), ID_SKLAD, SKLAD, 'T" +
                        std::to_string(n) + "-U', 'I' from SKLAD where ID_SKLAD = (select min(ID_SKLAD) from SKLAD "
                        "where ID_SKLAD > 0);\n");
  // PC1 and PC2 add the same item (variant, day and time) to another document they were
  // given: it arrives once, with the content of the station played last.
  const std::string invoice = Q1(st[0], "select min(ID_DOKLAD) as V from DOKLAD x where ST is null and ID_DOKLAD > 0 and "
                                        "ID_DOKLAD <> " + doc + " and TYP_DOKLADU = 'FA' and DOKLAD > '' and (select "
                                        "count(*) from DOKLAD y where y.DOKLAD = x.DOKLAD) = 1");
  ASSERT_FALSE(invoice.empty());
  for (int n = 1; n <= 2; ++n)
    Exec(st[n - 1], "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
                    "ZALOZENI_ZAZNAMU, CAS, ST) select gen_id(GEN_DOKLAD_POLOZKA, 1), " + invoice + ", VARIANTA, "
                    "ID_VARIANTA, 'T" + std::to_string(n) + "-I', '2026-05-02', '10:05:00', 'I' from VARIANTA where "
                    "ID_VARIANTA = (select min(ID_VARIANTA) from VARIANTA where ID_VARIANTA > 0 and VARIANTA > '');\n");
  for (int n = 1; n <= 3; ++n) Pack(st[n - 1], n);
  const std::string name2 = Value(Main(), t, "PARTNER_NAZEV", k2);
  const Round round = PlayRound(3);
  ASSERT_TRUE(round.finished);
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
  EXPECT_EQ(Count(Main(), t), rows);
  // PC1's rename arrived, PC2's name (played later) replaced PC1's; PC2's rename of the
  // second row arrived beside PC1's name; PC3's other rename is held.
  EXPECT_EQ(Value(Main(), t, "PARTNER || '|' || PARTNER_NAZEV", k1), "T1-X|T2 jméno");
  EXPECT_EQ(Value(Main(), t, "PARTNER || '|' || PARTNER_NAZEV", k2), "T2-Y|T1 jméno 2");
  EXPECT_NE(name2, "T1 jméno 2");
  EXPECT_EQ(Count(Main(), t, "PARTNER = 'T3-Z'"), "0");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact), "1");
  const std::string first = Log(1);
  EXPECT_NE(first.find("Přepsáno          : PARTNER, klíč " + k1 + ": záznam změnila i stanice \"PC2\" sehraná po ní"),
            std::string::npos)
      << first;
  const std::string second = Log(2);
  EXPECT_NE(second.find("PARTNER_NAZEV='T1 jméno'"), std::string::npos) << second;
  // The price list: PC3's, played later, replaced PC1's code (a rename played before the
  // steps), named in both logs.
  EXPECT_EQ(Q1(Main(), "select coalesce(CENIK, '<null>') || '|' || CENIK_NAZEV as V from CENIK where ID_CENIK = " + list),
            "<null>|T3 ceník");
  EXPECT_NE(first.find("Přepsáno          : CENIK, klíč " + list + ": záznam změnila i stanice \"PC3\" sehraná po ní"),
            std::string::npos)
      << first;
  const std::string third = Log(3);
  EXPECT_NE(third.find("CENIK='T1-C'"), std::string::npos) << third;
  EXPECT_NE(third.find("Smazáno na stanici : PARTNER_KONTAKT, ID_PARTNER_KONTAKT = " + contact + ","),
            std::string::npos)
      << third;
  EXPECT_NE(third.find("'T3-Z'"), std::string::npos) << third;
  // The document: PC1's number and PC3's symbol, one row; PC1's log names PC2's later
  // change of it, PC2's names PC3's, and PC3's log names PC2's symbol it replaced.
  EXPECT_EQ(Q1(Main(), "select DOKLAD || '|' || VARIABILNI_SYMBOL as V from DOKLAD where ID_DOKLAD = " + doc),
            "T1-D|T3-V");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD"), docs);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD where DOKLAD = '" + number + "'"), "0");
  EXPECT_NE(first.find("Přepsáno          : DOKLAD, klíč " + doc + ": záznam změnila i stanice \"PC2\" sehraná po ní"),
            std::string::npos)
      << first;
  EXPECT_NE(second.find("Přepsáno          : DOKLAD, klíč " + doc + ": záznam změnila i stanice \"PC3\" sehraná po ní"),
            std::string::npos)
      << second;
  EXPECT_NE(third.find("VARIABILNI_SYMBOL='T2-V'"), std::string::npos) << third;
  EXPECT_EQ(third.find("DOKLAD='" + number + "'"), std::string::npos) << third;
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(Q1(Main(), "select cast(list(V.VARIANTA_NAZEV) as varchar(200)) as V from VARIANTA_SKLAD S join VARIANTA V on "
                         "V.ID_VARIANTA = S.ID_VARIANTA where S.UMISTENI = 'T" + std::to_string(n) + "-U'"),
              "T" + std::to_string(n) + " bez kódu");
  EXPECT_EQ(Q1(Main(), "select cast(list(VYROBNI_CISLO) as varchar(200)) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " +
                           invoice + " and CAS = '10:05:00'"),
            "T2-I");
  for (int n = 1; n <= 2; ++n) ExpectNothingTwice(n);
  const std::string delivered = ExpectNothingTwice(3);
  EXPECT_EQ(Value(delivered, t, "PARTNER || '|' || ST", k2), "T3-Z|U");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact), "1");
}

// The station database every station of the random rounds starts from.
constexpr const char* kRandomStationDb = "st.fdb";

// The folder of the random rounds' practice as its first round leaves it with `stations`
// stations. That round only hands every station the practice and depends on nothing a
// seed picks, so a build of the test program plays it once for each number of stations
// and later runs (the script's seeds, each in a process of its own) extract what it left
// over the test's folder. The folder's settings file names the folder itself and stays
// as the test wrote it; the stations' scratch folder is not kept.
bool FirstRandomRound(const TempDir& dir, const std::string& station_db, int stations,
                      const std::function<bool()>& play) {
  const auto dir_path = dir.Path();
  if (!dbcache::Dir()) return play();
  // The program itself is part of the key: a rebuilt wizard plays the round afresh.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const auto size = fs::file_size(self, ec);
  const auto stamp = fs::last_write_time(self, ec).time_since_epoch().count();
  const std::string key = dbcache::Key({"random rounds first round v1", PlayPractice::Source(), station_db,
                                        std::to_string(stations),
                                        self.string(), std::to_string(size), std::to_string(stamp)});
  dbcache::KeyLock lock(key);
  const std::string tar = dir.File("first_round.tar");
  if (dbcache::Has(key, ".tar")) {
    dbcache::CopyOut(dbcache::EntryPath(key, ".tar"), tar);
    const CommandResult r = RunCommand({"tar", "-xf", tar, "-C", dir_path});
    fs::remove(tar);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.exit_code == 0;
  }
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  const int parts = result->total_part_count();
  if (!play() || result->total_part_count() != parts) return false;
  const CommandResult r = RunCommand({"tar", "-cf", tar, "-C", dir_path, "--exclude=./stations", "--exclude=./Meldrun.ini",
                                      "--exclude=./first_round.tar", "--exclude=./*.lock", "."});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  if (r.exit_code == 0) dbcache::Store(tar, key, ".tar");
  fs::remove(tar);
  return true;
}

// Seeded random rounds of main and its stations (random_rounds.h): main's other program and the
// stations edit, rename, empty, re-point, correct, add and delete over every table kind,
// a station now and then goes back to its backup; after every round each station change
// arrived once into its own row or is listed, main's edits stay or are named, nothing
// stands twice or without its row, and the exit status says which. The seed and the
// rounds come from PELVAR_RANDOM_SEED, PELVAR_RANDOM_ROUNDS and PELVAR_RANDOM_STATIONS
// (scripts/random_rounds.sh runs many seeds; PELVAR_RANDOM_CLEAR keeps the edits clear of
// the faults known); without them, a short seed.
TEST_F(MldrHeldRowsDb, SeededRandomRoundsKeepEveryChangeOnceInItsOwnRowOrListed) {
  // Without a seed given: a short run of two stations whose edits stay clear of the
  // faults known.
  RandomRounds::Settings settings;
  settings.seed = 1;
  settings.rounds = 1;
  settings.stations = 2;
  settings.avoid_known = true;
  if (const char* v = std::getenv("PELVAR_RANDOM_SEED")) {
    settings.seed = static_cast<uint32_t>(std::stoul(v));
    settings.stations = 3;
    settings.rounds = 2;
    settings.avoid_known = std::getenv("PELVAR_RANDOM_CLEAR") != nullptr;
  }
  if (const char* v = std::getenv("PELVAR_RANDOM_ROUNDS")) settings.rounds = std::stoi(v);
  if (const char* v = std::getenv("PELVAR_RANDOM_STATIONS")) settings.stations = std::stoi(v);
  for (int n = 1; n <= settings.stations; ++n) {
    fs::create_directories(dir_.File("media" + std::to_string(n)));
    PackPractice(kRandomStationDb, n);
  }
  RandomRounds::Ops ops;
  ops.main = [this] { return Main(); };
  ops.unpack = [this](int n, const std::string& name) { return Unpack(n, name); };
  ops.pack = [this](const std::string& db, int n) { Pack(db, n); };
  ops.log = [this](int n) { return Log(n); };
  // PELVAR_RANDOM_KEEP: a folder that gets the scripts and, after each round, the practice
  // as the round left it.
  const char* keep = std::getenv("PELVAR_RANDOM_KEEP");
  int played = 0, rounds = 0;
  ops.note = [keep](const std::string& name, const std::string& text) {
    if (keep == nullptr) return;
    fs::create_directories(keep);
    WriteFile(std::string(keep) + "/" + name, text);
  };
  ops.play = [this, keep, &played, &rounds, stations = settings.stations] {
    Round r;
    if (rounds++ == 0) {
      r.finished = FirstRandomRound(dir_, kRandomStationDb, stations, [&] { return PlayRound(stations).finished; });
    } else {
      r = PlayRound(stations);
    }
    if (keep != nullptr) {
      fs::create_directories(keep);
      fs::copy(dir_.Path(), std::string(keep) + "/after_round" + std::to_string(played++),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    return RandomRounds::Played{r.finished, r.outcome};
  };
  const std::vector<std::string> findings = RandomRounds(settings, ops).Run();
  for (const std::string& f : findings) ADD_FAILURE() << "seed " << settings.seed << ", " << f;
}

}  // namespace
}  // namespace pelvar::test
