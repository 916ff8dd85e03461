// What a station hands in that is not the data it was given last, and rows main and a
// station both touched, through the whole wizard in the in-process engine on the small
// practice of tools/practice, the stations' media made and read with the real peers
// (Python's zipfile, unzip, gbak):
// - a station's result handed in under another station (media swapped) is refused and the
//   box names whose result it is;
// - a station whose last delivery is gone hands in its backup from before the round
//   (refused): the advice names a file that exists and holds the data it was given, and
//   the last page does not tell it to hand in the same file again;
// - a row the station was given and changed that main deleted meanwhile is named in the
//   station's log and on the last page;
// - a journal restarted below the delivery's mark (the station's database made anew)
//   counts as one without the mark: the deletes it recorded are named;
// - a station's change of the date or time of a row it was given (a visit, a document
//   item, a vaccination, a laboratory result, a trip) plays into main's row of its key,
//   never as a second row; one main changed too since is held, named and carried back
//   under main's key;
// - a row held for its code that finally plays keeps what main changed in it while it was
//   held, and where the station changed the same column the log names main's value;
// - after an upgrade, the rows an older version held and carried under keys of the
//   delivery's own (a delivery without this version's marks, a delivered-keys file
//   without held lines) are held and listed, never matched by code, also in the round
//   after; checked after every round: no code twice, no row's data under another key,
//   no reference without its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "rounds_fixture.h"

namespace pelvar::test {
namespace {

class MldrRoundMixupsDb : public MldrRoundsDb {
 protected:
  std::string Log(int n) const {
    return AnsiToUtf8(ReadFile(Work("ARCHIV/Import_" + std::to_string(n) + "_PC" + std::to_string(n) + ".txt")));
  }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  // A text file of the run, "" when it was not written.
  static std::string Text(const std::string& path) { return fs::exists(path) ? AnsiToUtf8(ReadFile(path)) : ""; }
};

TEST_F(MldrRoundMixupsDb, SwappedMediaAndAGoneDeliveryAreRefusedWithAWayBackAndMainsDeletesTheStationEditedAreNamed) {
  fs::create_directories(dir_.File("media3"));
  for (int n = 1; n <= 3; ++n) PackPractice("st.fdb", n);
  ASSERT_TRUE(PlayRound(3).finished);
  // Station 1 lost its delivery (its backup from before the round restored over it) and
  // hands that backup in again; station 2 hands in the result made for station 3 (the
  // media swapped), with an edit of its own; station 3 edits a contact main deletes.
  const std::string third = Unpack(3, "third.fdb");
  const std::string swapped = Unpack(3, "swapped.fdb");
  const std::string partner = Q1(swapped, "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0");
  Exec(swapped, "update PARTNER set PARTNER_NAZEV = 'Zaměněné médium', ST = 'U' where ID_PARTNER = " + partner + ";");
  Pack(swapped, 2);
  PackPractice("st.fdb", 1);
  const std::string contact = Q1(third, "select min(ID_PARTNER_KONTAKT) as V from PARTNER_KONTAKT where ST is null");
  ASSERT_FALSE(contact.empty());
  Exec(third, "update PARTNER_KONTAKT set PARTNER_KONTAKT = 'Změněný smazaný', ST = 'U' where ID_PARTNER_KONTAKT = " +
                  contact + ";");
  Pack(third, 3);
  Exec(Main(), "delete from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact + ";");

  const Round round = PlayRound(3);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(round.refused, (std::set<int>{0, 1})) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where PARTNER_NAZEV = 'Zaměněné médium'"), "0");

  // The swapped result: the box and the refusal file say whose result it is.
  const std::string refusal2 = Text(Work("ARCHIV/Odmitnuto_2_PC2.txt"));
  EXPECT_TRUE(Has(refusal2, "stanici \"PC3\"")) << refusal2;
  bool told = false;
  for (const std::string& d : round.dialogs) told = told || (Has(d, "\"PC2\"") && Has(d, "stanici \"PC3\""));
  EXPECT_TRUE(told) << ::testing::PrintToString(round.dialogs);

  // The gone delivery: the advice names the copy the wizard kept, which is the data the
  // station was given (its result, made for it).
  const std::string kept = Work("ARCHIV/Dodano_PC1.zip");
  const std::string refusal1 = Text(Work("ARCHIV/Odmitnuto_1_PC1.txt"));
  EXPECT_TRUE(Has(refusal1, kept)) << refusal1;
  EXPECT_FALSE(Has(refusal1, "na jejím médiu")) << refusal1;
  // The last page: each refused station with what to do; none is told to hand in its
  // file again.
  EXPECT_TRUE(Has(round.left_out, kept)) << round.left_out;
  EXPECT_FALSE(Has(round.left_out, "z jejich dosavadních souborů")) << round.left_out;
  // Main's delete the station did not know of: named in its log and on the last page.
  const std::string log = Log(3);
  EXPECT_TRUE(Has(log, "Obnoveno           : PARTNER_KONTAKT, ID_PARTNER_KONTAKT = " + contact + ",")) << log;
  EXPECT_TRUE(Has(log, "Změněný smazaný")) << log;
  EXPECT_TRUE(Has(round.not_arrived, "stanice \"PC3\", počet záznamů 1")) << round.not_arrived;
  ASSERT_TRUE(fs::exists(kept));
  const std::string restored = dir_.File("stations/kept_pc1.fdb");
  CommandResult r = RunCommand({"unzip", "-q", kept, "Pelvar.cb0", "-d", dir_.File("stations/kept")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                  dir_.File("stations/kept/Pelvar.cb0"), restored});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Made for PC1 (its identification's bytes in hex), of round 1.
  EXPECT_EQ(Q1(restored, "select count(*) as V from RDB$DATABASE where RDB$DESCRIPTION containing 'Pro=504331' and "
                         "RDB$DESCRIPTION containing 'Kolo=1'"),
            "1");
}

TEST_F(MldrRoundMixupsDb, AJournalRestartedBelowTheDeliverysMarkCountsAsOneWithoutIt) {
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string st = Unpack(1, "restarted.fdb");
  const std::string kopro = Q1(st, "select min(ID_KOPROLOGIE) as V from KOPROLOGIE where ST is null");
  ASSERT_FALSE(kopro.empty());
  // The station's database made anew: its journal empty, its generator started again.
  Exec(st, "delete from ZURNAL;\nset generator GEN_ZURNAL to 0;\ncommit;\n"
           "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n"
           "delete from KOPROLOGIE where ID_KOPROLOGIE = " + kopro + ";");
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from KOPROLOGIE where ID_KOPROLOGIE = " + kopro), "1");
  const std::string log = Log(1);
  EXPECT_TRUE(Has(log, "Smazáno na stanici : KOPROLOGIE, ID_KOPROLOGIE = " + kopro + ",")) << log;
}

// A column of a natural key that the station changes in a row main gave it.
struct KeyEdit {
  const char* table;
  const char* key;
  const char* column;
  const char* value;
};
constexpr KeyEdit kKeyEdits[] = {
    {"DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", "CAS", "'23:58:17'"},
    {"DOKLAD_POLOZKA_FA", "ID_DOKLAD_POLOZKA", "CAS", "'23:58:17'"},
    {"VAKCINACE_ODCERVENI", "ID_VAKCINACE_ODCERVENI", "DATUM", "'2019-02-27'"},
    {"LABVH", "ID_LABVH", "CAS", "'23:58:17'"},
    {"CESTA", "ID_CESTA", "DATUM", "'2019-02-27'"},
};

TEST_F(MldrRoundMixupsDb, AStationsChangeOfTheDateOrTimeOfAGivenRowPlaysIntoMainsRow) {
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string st = Unpack(1, "given.fdb");
  std::map<std::string, std::string> rows, edited, both, alone;
  std::string station_script = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";
  std::string main_script = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";
  for (const KeyEdit& e : kKeyEdits) {
    const std::string t = e.table;
    rows[t] = Q1(Main(), "select count(*) as V from " + t);
    edited[t] = Q1(st, "select min(" + std::string(e.key) + ") as V from " + t + " where ST is null and " + e.key + " > 0");
    ASSERT_FALSE(edited[t].empty()) << t;
    station_script += "update " + t + " set " + e.column + " = " + e.value + ", ST = 'U' where " + e.key + " = " +
                      edited[t] + ";\n";
    if (t != "DENNI_ZAZNAM" && t != "VAKCINACE_ODCERVENI" && t != "DOKLAD_POLOZKA_FA") continue;
    // A second row main changes too: which natural key holds cannot be told.
    both[t] = Q1(st, "select max(" + std::string(e.key) + ") as V from " + t + " where ST is null");
    ASSERT_NE(both[t], edited[t]) << t;
    station_script += "update " + t + " set " + e.column + " = " + e.value + ", ST = 'U' where " + e.key + " = " +
                      both[t] + ";\n";
    main_script += "update " + t + " set " + e.column + " = " +
                   (std::string(e.column) == "CAS" ? "'07:01:02'" : "'2018-03-05'") + " where " + e.key + " = " +
                   both[t] + ";\n";
    if (t != "DENNI_ZAZNAM" && t != "DOKLAD_POLOZKA_FA") continue;
    // A third row whose other column alone main changes: the station's key plays beside it.
    alone[t] = Q1(st, "select min(" + std::string(e.key) + ") as V from " + t + " where ST is null and " + e.key +
                          " > " + edited[t] + " and " + e.key + " < " + both[t]);
    ASSERT_FALSE(alone[t].empty() || alone[t] == "<null>") << t;
    station_script += "update " + t + " set " + e.column + " = '22:57:16', ST = 'U' where " + e.key + " = " +
                      alone[t] + ";\n";
    main_script += "update " + t + " set " + (t == "DENNI_ZAZNAM" ? "DIAGNOZA_POPIS" : "VYROBNI_CISLO") +
                   " = 'HL-jen' where " + e.key + " = " + alone[t] + ";\n";
  }
  Exec(st, station_script);
  Exec(Main(), main_script);
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  const std::string log = Log(1);
  for (const KeyEdit& e : kKeyEdits) {
    const std::string t = e.table;
    SCOPED_TRACE(t);
    // No second row: the edit is in main's row of its key.
    EXPECT_EQ(Q1(Main(), "select count(*) as V from " + t), rows[t]) << log;
    EXPECT_EQ(Q1(Main(), "select count(*) as V from " + t + " where " + e.key + " = " + edited[t] + " and " + e.column +
                             " = " + e.value),
              "1")
        << log;
    if (alone.count(t) != 0)
      EXPECT_EQ(Q1(Main(), "select cast(" + std::string(e.column) + " as varchar(20)) || '|' || " +
                               (t == "DENNI_ZAZNAM" ? "DIAGNOZA_POPIS" : "VYROBNI_CISLO") + " as V from " + t +
                               " where " + e.key + " = " + alone[t]),
                "22:57:16.0000|HL-jen")
          << log;
    if (both.count(t) == 0) continue;
    // Main's version stays; the station's is named and goes back to it under main's key.
    EXPECT_EQ(Q1(Main(), "select count(*) as V from " + t + " where " + e.key + " = " + both[t] + " and " + e.column +
                             " = " + e.value),
              "0");
  }
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
  size_t named = 0;
  for (size_t at = log.find("hlavní databáze tento záznam od posledního sehrání změnila také"); at != std::string::npos;
       at = log.find("hlavní databáze tento záznam od posledního sehrání změnila také", at + 1))
    ++named;
  EXPECT_EQ(named, 3u) << log;
  const std::string delivered = Unpack(1, "given_back.fdb");
  for (const auto& [t, key] : both) {
    const KeyEdit& e = *std::find_if(std::begin(kKeyEdits), std::end(kKeyEdits),
                                     [&t = t](const KeyEdit& k) { return t == k.table; });
    EXPECT_EQ(Q1(delivered, "select count(*) as V from " + t + " where " + e.key + " = " + key + " and ST = 'U' and " +
                                e.column + " = " + e.value),
              "1")
        << t;
  }
  for (const std::string& d : NaturalKeysHeldTwice(Main())) ADD_FAILURE() << "main: " << d;
}

// The day, serial number or time of an examination, an animal transfer or a trias value
// main gave its stations, changed on either side, through three rounds of two stations.
// Each table takes ten rows of its own (copies main makes before the first round, each
// of its own natural key, all of one parent):
//   0 PC1 changes the key;            1 main changes it, PC1 edits another column;
//   2 both change it the same way;    3 both change it differently (PC1 edits another
//     column too): held, listed and carried back; in the next round held again where main
//     still differs, played where main took PC1's value (and renamed its parent);
//   4 PC1 changes the key and another column;  5 PC1 empties the key (NULL, '' for a text)
//     and edits another column;       6 main empties it (NULL, blanks), PC1 edits another
//     column;                         7 PC2 changes the key;
//   8 PC1 and PC2 change it differently in one round;
//   9 main edits another column alone, PC1 changes the key alone: PC1's key arrives
//     beside main's edit.
// Every change arrives once into its own row or is held with its reason; main's own
// change stays or is named; no row is doubled.
struct DatedKeyRow {
  const char* table;
  const char* key;     // the key column
  const char* column;  // the natural key's changed column
  char kind;           // 'd' a day, 't' a time, 's' a text
  const char* edit;    // another column the station edits
};
constexpr DatedKeyRow kDatedKeyRows[] = {
    {"VYSETRENI_NA_VZTEKLINU", "ID_VYSETRENI_NA_VZTEKLINU", "ZALOZENI_ZAZNAMU", 'd', "POZNAMKA"},
    {"VYSETRENI_NOVOTVARU_MZ", "ID_VYSETRENI_NOVOTVARU_MZ", "ZALOZENI_ZAZNAMU", 'd', "POZNAMKA"},
    {"VYSETRENI_HISTOLOGIE", "ID_VYSETRENI_HISTOLOGIE", "ZALOZENI_ZAZNAMU", 'd', "MATERIAL"},
    {"REVERS", "ID_REVERS", "ZALOZENI_ZAZNAMU", 'd', "TEXT"},
    {"MEZINARODNI_OSVEDCENI", "ID_MEZINARODNI_OSVEDCENI", "ZALOZENI_ZAZNAMU", 'd', "ZEME"},
    {"PREMISTENI_ZVIRETE", "ID_PREMISTENI_ZVIRETE", "DATUM", 'd', "MISTO_URCENI"},
    {"PREMISTENI_ZVIRETE", "ID_PREMISTENI_ZVIRETE", "PORADOVE_CISLO", 's', "MISTO_URCENI"},
    {"DENNI_ZAZNAM_HODNOTA", "ID_DENNI_ZAZNAM_HODNOTA", "CAS", 't', "PULS"},
};

TEST_F(MldrRoundMixupsDb, AStationsChangeOfTheDaySerialNumberOrTimeOfAnExaminationTransferOrTriasValueArrivesOnceOrIsHeld) {
  constexpr int kCases = 10;
  // A value of a side ('s' PC1, 'm' main, 'q' PC2, 'b' the copies main makes) for row i.
  const auto value = [](char kind, char side, int i) {
    const int at = (side == 'b' ? 0 : side == 's' ? 20 : side == 'm' ? 40 : 60) + i;
    if (kind == 'd') return "dateadd(" + std::to_string(at) + " day to date '2025-03-01')";
    if (kind == 't') return "dateadd(" + std::to_string(at) + " minute to time '08:00:17')";
    return "'" + std::string(1, static_cast<char>(std::toupper(side))) + std::to_string(i) + "'";
  };
  const auto is = [&](const DatedKeyRow& e, const std::string& v) {
    return v == "null" ? std::string(e.column) + " is null" : std::string(e.column) + " = " + v;
  };
  const auto edited = [](const DatedKeyRow& e, int i) {
    return std::string("coalesce(cast(") + e.edit + " as varchar(100)), '') = '" + std::to_string(100 + i) + "'";
  };
  const auto set = [](const DatedKeyRow& e, const std::string& what, const std::string& key) {
    return std::string("update ") + e.table + " set " + what + " where " + e.key + " = " + key + ";\n";
  };
  const auto edit = [](const DatedKeyRow& e, int i) {
    return std::string(e.edit) + " = '" + std::to_string(100 + i) + "'";
  };
  // Main's copies: nine rows of each table, made by another program before the first round.
  std::map<size_t, std::vector<std::string>> keys;
  std::string copies = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";
  for (size_t n = 0; n < std::size(kDatedKeyRows); ++n) {
    const DatedKeyRow& e = kDatedKeyRows[n];
    const std::string from = Q1(Main(), std::string("select min(") + e.key + ") as V from " + e.table + " where " + e.key + " > 0");
    ASSERT_FALSE(from.empty()) << e.table;
    std::string columns;
    for (const std::string& c : Qn(Main(), std::string("select trim(RDB$FIELD_NAME) as V from RDB$RELATION_FIELDS where "
                                                       "RDB$RELATION_NAME = '") + e.table + "' and RDB$FIELD_NAME not in ('" +
                                               e.key + "', '" + e.column + "', 'ST', 'PORADOVE_CISLO')"))
      columns += ", " + c;
    for (int i = 0; i < kCases; ++i) {
      const std::string key = Q1(Main(), std::string("select gen_id(GEN_") + e.table + ", 1) as V from RDB$DATABASE");
      keys[n].push_back(key);
      const std::string serial = "'K" + std::to_string(n) + "-" + std::to_string(i) + "'";
      const bool transfer = std::string(e.table) == "PREMISTENI_ZVIRETE";
      // (Each table's own values 9 apart, as they were before the tenth case came.)
      const std::string own = e.kind == 's' ? serial : value(e.kind, 'b', static_cast<int>(n) * 9 + i);
      copies += std::string("insert into ") + e.table + " (" + e.key + ", " + e.column +
                (transfer && e.kind != 's' ? ", PORADOVE_CISLO" : "") + columns + ") select " + key + ", " + own +
                (transfer && e.kind != 's' ? ", " + serial : "") + columns + " from " + e.table + " where " + e.key +
                " = " + from + ";\n";
    }
  }
  Exec(Main(), copies);
  fs::create_directories(dir_.File("media2"));
  PackPractice("st.fdb", 1);
  PackPractice("st.fdb", 2);
  ASSERT_TRUE(PlayRound(2).finished);
  const std::string pc1 = Unpack(1, "dated_pc1.fdb"), pc2 = Unpack(2, "dated_pc2.fdb");
  std::map<std::string, std::string> rows;
  std::string s1 = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n", s2 = s1, m = s1;
  for (size_t n = 0; n < std::size(kDatedKeyRows); ++n) {
    const DatedKeyRow& e = kDatedKeyRows[n];
    const std::vector<std::string>& k = keys[n];
    ASSERT_EQ(Q1(pc1, std::string("select count(*) as V from ") + e.table + " where ST is null and " + e.key + " in (" +
                          k[0] + ", " + k[8] + ")"),
              "2")
        << e.table;
    rows[e.table] = Q1(Main(), std::string("select count(*) as V from ") + e.table);
    const auto c = [&](const std::string& v) { return std::string(e.column) + " = " + v; };
    const std::string mark = ", ST = 'U'";
    s1 += set(e, c(value(e.kind, 's', 0)) + mark, k[0]);
    m += set(e, c(value(e.kind, 'm', 1)), k[1]);
    s1 += set(e, edit(e, 1) + mark, k[1]);
    s1 += set(e, c(value(e.kind, 's', 2)) + mark, k[2]);
    m += set(e, c(value(e.kind, 's', 2)), k[2]);
    m += set(e, c(value(e.kind, 'm', 3)), k[3]);
    s1 += set(e, c(value(e.kind, 's', 3)) + ", " + edit(e, 3) + mark, k[3]);
    s1 += set(e, c(value(e.kind, 's', 4)) + ", " + edit(e, 4) + mark, k[4]);
    s1 += set(e, c(e.kind == 's' ? "''" : "null") + ", " + edit(e, 5) + mark, k[5]);
    m += set(e, c(e.kind == 's' ? "'   '" : "null"), k[6]);
    s1 += set(e, edit(e, 6) + mark, k[6]);
    s2 += set(e, c(value(e.kind, 'q', 7)) + mark, k[7]);
    s1 += set(e, c(value(e.kind, 's', 8)) + mark, k[8]);
    s2 += set(e, c(value(e.kind, 'q', 8)) + mark, k[8]);
    // Main edits another column of the row alone, PC1 its key alone.
    m += set(e, edit(e, 9), k[9]);
    s1 += set(e, c(value(e.kind, 's', 9)) + mark, k[9]);
  }
  Exec(pc1, s1);
  Exec(pc2, s2);
  Exec(Main(), m);
  Pack(pc1, 1);
  Pack(pc2, 2);
  const Round round = PlayRound(2);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
  const std::string log1 = Log(1), log2 = Log(2);
  const std::string back1 = Unpack(1, "dated_back1.fdb"), back2 = Unpack(2, "dated_back2.fdb");
  const auto has = [](const std::string& db, const DatedKeyRow& e, const std::string& key, const std::string& condition) {
    return Q1(db, std::string("select count(*) as V from ") + e.table + " where " + e.key + " = " + key + " and " +
                      condition) == "1";
  };
  // A line of the log that refuses the row of key with the reason given.
  const auto refused = [](const std::string& log, const DatedKeyRow& e, const std::string& key,
                          const std::string& reason) {
    const std::string head = std::string("Přeskočeno        : ") + e.table + ", ";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      if ((Has(line, "| " + key + " |") || Has(line, ", " + key + " |")) && Has(line, reason)) return true;
    }
    return false;
  };
  const auto marked = [&](const std::string& db, const DatedKeyRow& e, const std::string& key) {
    return has(db, e, key, "ST is not null");
  };
  std::string again = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";
  for (size_t n = 0; n < std::size(kDatedKeyRows); ++n) {
    const DatedKeyRow& e = kDatedKeyRows[n];
    const std::vector<std::string>& k = keys[n];
    SCOPED_TRACE(std::string(e.table) + "." + e.column);
    EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + e.table), rows[e.table]) << log1 << log2;
    EXPECT_TRUE(has(Main(), e, k[0], is(e, value(e.kind, 's', 0)))) << log1;
    EXPECT_TRUE(has(Main(), e, k[1], is(e, value(e.kind, 'm', 1)) + " and " + edited(e, 1))) << log1;
    // Main's change of the key stays, so nothing of it is named as replaced.
    EXPECT_FALSE(Has(log1, std::string("Přepsáno          : ") + e.table + ", klíč " + k[1] + ":")) << log1;
    EXPECT_TRUE(has(Main(), e, k[2], is(e, value(e.kind, 's', 2)))) << log1;
    EXPECT_FALSE(marked(back1, e, k[2])) << log1;
    // Held: main's row as main has it, PC1's back to it marked, named in its log.
    EXPECT_TRUE(has(Main(), e, k[3], is(e, value(e.kind, 'm', 3)) + " and not " + edited(e, 3))) << log1;
    EXPECT_TRUE(has(back1, e, k[3], is(e, value(e.kind, 's', 3)) + " and ST = 'U' and " + edited(e, 3))) << log1;
    EXPECT_TRUE(refused(log1, e, k[3], "databáze tento záznam od posledního sehrání změnila také")) << log1;
    EXPECT_TRUE(has(Main(), e, k[4], is(e, value(e.kind, 's', 4)) + " and " + edited(e, 4))) << log1;
    EXPECT_TRUE(has(Main(), e, k[5], is(e, e.kind == 's' ? "''" : "null") + " and " + edited(e, 5))) << log1;
    EXPECT_TRUE(has(Main(), e, k[6], is(e, e.kind == 's' ? "'   '" : "null") + " and " + edited(e, 6))) << log1;
    EXPECT_TRUE(has(Main(), e, k[7], is(e, value(e.kind, 'q', 7)))) << log2;
    // Both stations of the round: PC1's arrived; PC2's is held with its reason, or
    // replaced PC1's and both logs name it.
    if (has(Main(), e, k[8], is(e, value(e.kind, 's', 8)))) {
      EXPECT_TRUE(marked(back2, e, k[8]) && refused(log2, e, k[8], "změnila také")) << log2;
    } else {
      EXPECT_TRUE(has(Main(), e, k[8], is(e, value(e.kind, 'q', 8)))) << log2;
      EXPECT_TRUE(Has(log1, std::string("Přepsáno          : ") + e.table + ", klíč " + k[8] + ":")) << log1;
    }
    // Main kept the key as given: PC1's key arrives beside main's edit of the other column.
    EXPECT_TRUE(has(Main(), e, k[9], is(e, value(e.kind, 's', 9)) + " and " + edited(e, 9))) << log1;
    for (int i : {0, 1, 4, 5, 6, 9}) EXPECT_FALSE(marked(back1, e, k[i])) << i << log1;
    EXPECT_FALSE(marked(back2, e, k[7])) << log2;
    // Main takes PC1's value of the held row in every other table, and renames the row's
    // patient or partner: the two sides agree on the key now, whatever main calls the parent.
    if (n % 2 == 0) {
      again += set(e, std::string(e.column) + " = " + value(e.kind, 's', 3), k[3]);
      const std::string parent = std::string(e.table) == "PREMISTENI_ZVIRETE" ? "PARTNER" : "PACIENT";
      if (std::string(e.table) != "DENNI_ZAZNAM_HODNOTA")
        again += "update " + parent + " set " + parent + " = 'RN-' || ID_" + parent + " where ID_" + parent +
                 " = (select ID_" + parent + " from " + e.table + " where " + e.key + " = " + k[3] + ");\n";
    }
  }
  Exec(Main(), again);
  Pack(back1, 1);
  Pack(back2, 2);
  const Round next = PlayRound(2);
  ASSERT_TRUE(next.finished) << ::testing::PrintToString(next.dialogs);
  const std::string log3 = Log(1);
  const std::string last1 = Unpack(1, "dated_last1.fdb");
  for (size_t n = 0; n < std::size(kDatedKeyRows); ++n) {
    const DatedKeyRow& e = kDatedKeyRows[n];
    const std::string& k3 = keys[n][3];
    SCOPED_TRACE(std::string(e.table) + "." + e.column);
    EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + e.table), rows[e.table]) << log3;
    if (n % 2 == 0) {
      EXPECT_TRUE(has(Main(), e, k3, is(e, value(e.kind, 's', 3)) + " and " + edited(e, 3))) << log3;
      EXPECT_FALSE(marked(last1, e, k3)) << log3;
    } else {
      EXPECT_TRUE(has(Main(), e, k3, is(e, value(e.kind, 'm', 3)) + " and not " + edited(e, 3))) << log3;
      EXPECT_TRUE(has(last1, e, k3, is(e, value(e.kind, 's', 3)) + " and ST = 'U'")) << log3;
      EXPECT_TRUE(refused(log3, e, k3, "držen už při minulém sehrávání")) << log3;
    }
  }
}

TEST_F(MldrRoundMixupsDb, AHeldRowThatFinallyPlaysKeepsMainsEditsMadeWhileItWasHeld) {
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string st = Unpack(1, "held.fdb");
  const std::string key = Q1(st, "select min(ID_PARTNER) as V from PARTNER x where ST is null and ID_PARTNER > 0 and "
                                 "PARTNER > '' and (select count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1");
  ASSERT_FALSE(key.empty());
  const std::string row = " where ID_PARTNER = " + key + ";\n";
  // Both rename the partner: held. The station also edits its name, e-mail and the
  // note on its second partner (a text of any length, with line breaks).
  const std::string key2 = Q1(st, "select min(ID_PARTNER) as V from PARTNER x where ST is null and ID_PARTNER > " + key +
                                      " and PARTNER > '' and (select count(*) from PARTNER y where y.PARTNER = "
                                      "x.PARTNER) = 1");
  ASSERT_FALSE(key2.empty());
  const std::string row2 = " where ID_PARTNER = " + key2 + ";\n";
  Exec(st, "update PARTNER set PARTNER = 'HS-6', PARTNER_NAZEV = 'Jméno ze stanice', EMAIL = 'stanice@vet.cz', "
           "ST = 'U'" + row);
  Exec(st, "update PARTNER set PARTNER = 'HS-7', POZNAMKA = 'Poznámka ze stanice' || ascii_char(13) || ascii_char(10) "
           "|| 'druhý řádek', ST = 'U'" + row2);
  Exec(Main(), "update PARTNER set PARTNER = 'HM-7'" + row2);
  Exec(Main(), "update PARTNER set PARTNER = 'HM-6'" + row);
  Pack(st, 1);
  const Round held = PlayRound(1);
  ASSERT_TRUE(held.finished);
  EXPECT_EQ(held.outcome, TFrmMldrMain::roIncomplete);
  // While it is held, main writes a phone, an e-mail and a note of its own, then takes
  // the advised correction; the station hands in the delivery it got.
  Exec(Main(), "update PARTNER set TELEFON = '777 111 222', EMAIL = 'hlavni@vet.cz', POZNAMKA = 'Poznámka hlavní', "
               "PARTNER = 'HS-6'" + row);
  Exec(Main(), "update PARTNER set POZNAMKA = 'Poznámka hlavní 2', PARTNER = 'HS-7'" + row2);
  const Round played = PlayRound(1);
  ASSERT_TRUE(played.finished);
  const auto value = [&](const char* column) {
    return Q1(Main(), std::string("select ") + column + " as V from PARTNER where ID_PARTNER = " + key);
  };
  EXPECT_EQ(value("PARTNER"), "HS-6");
  EXPECT_EQ(value("PARTNER_NAZEV"), "Jméno ze stanice");
  EXPECT_EQ(value("TELEFON"), "777 111 222");  // main's edit stays
  EXPECT_EQ(value("EMAIL"), "stanice@vet.cz");  // both changed it: the station's, named
  EXPECT_EQ(value("cast(POZNAMKA as varchar(200))"), "Poznámka hlavní");  // a text column main alone changed stays too
  // Where both changed the note, the station's wins, named.
  EXPECT_EQ(Q1(Main(), "select replace(replace(cast(POZNAMKA as varchar(200)), ascii_char(13), '|'), ascii_char(10), '|') as V from PARTNER "
                       "where ID_PARTNER = " + key2),
            "Poznámka ze stanice||druhý řádek");
  const std::string log = Log(1);
  EXPECT_TRUE(Has(log, "Přepsáno          : PARTNER, klíč " + key + ":")) << log;
  EXPECT_TRUE(Has(log, "EMAIL='hlavni@vet.cz'")) << log;
  EXPECT_FALSE(Has(log, "TELEFON='777 111 222'")) << log;
  EXPECT_FALSE(Has(log, "POZNAMKA='Poznámka hlavní'")) << log;
  EXPECT_TRUE(Has(log, "Přepsáno          : PARTNER, klíč " + key2 + ":")) << log;
  EXPECT_TRUE(Has(log, "POZNAMKA='Poznámka hlavní 2'")) << log;
}

// Main (another writer, its journal on) edits two columns of a row it gave the station;
// the station edits one of them. Through every merge path (the copy engine's partners and
// patients, and its trips, played in the last of three work-flow cycles; the memory-table
// import's documents, visits and document items): the station's
// value arrives and its log names main's value it replaced ("Přepsáno"), while main's edit
// of the column the station did not touch stays, told by the row as the station was given
// it (the harmonised backup of the last round). Without that backup which side changed a
// column cannot be told: the station's row plays whole and every value of main's it
// replaces is named. A row main did not touch plays without a word.
TEST_F(MldrRoundMixupsDb, AGivenRowMainChangedSinceKeepsMainsOwnEditsAndNamesWhatTheStationReplaced) {
  WriteFile(dir_.File("Meldrun.ini"), ReadFile(dir_.File("Meldrun.ini")) + "[PROGRAM_FLOW]\r\nWorkFlowCycles=3\r\n");
  // Main gives the station three rows of each kind whose natural keys are empty ('',
  // blanks, NULL); the station edits the second and the third: each edit lands in its own
  // row, found by the key it was given under, never in another.
  struct Empty {
    const char* table;
    const char* key_field;
    const char* columns;  // the key column(s), then the marker
    const char* marker;
  };
  const std::vector<Empty> empties = {
      {"UZIVATEL_NEW", "ID_UZIVATEL", "ZKRATKA", "JMENO"},
      {"PRISTUPOVA_PRAVA", "ID_PRISTUPOVA_PRAVA", "NAZEV", "POZNAMKA"},
      {"DIAGNOZA", "ID_DIAGNOZA", "DIAGNOZA", "DIAGNOZA_NAZEV"},
      {"OZNACENI_ZAZNAMU", "ID_OZNACENI_ZAZNAMU", "OZNACENI_ZAZNAMU_NAZEV", "BARVA"},
      {"LABHODN", "ID_LABHODN", "ZKRATKA, HODNOCENI", "POPIS"},
      {"PSC", "ID_PSC", "PSC", "PSC_NAZEV"},
      {"PARTNER", "ID_PARTNER", "PARTNER", "PARTNER_NAZEV"},
  };
  const auto empty_marker = [](const Empty& e, const std::string& text, int number) {
    return std::string(e.marker) == "BARVA" ? std::to_string(number) : "'" + text + "'";
  };
  {
    std::string rows;
    for (const Empty& e : empties)
      for (int n = 1; n <= 3; ++n) {
        const std::string key = n == 1 ? "''" : n == 2 ? "'   '" : "null";
        const bool two = std::string(e.columns).find(',') != std::string::npos;
        rows += std::string("insert into ") + e.table + " (" + e.key_field + ", " + e.columns + ", " + e.marker +
                ") values (" + std::to_string(990000 + n) + ", " + key + (two ? ", " + key : "") + ", " +
                empty_marker(e, "hl-" + std::to_string(n), 9900 + n) + ");\n";
      }
    Exec(Main(), rows);
  }
  // A row main gave the station is found in main by the key it was given under, whatever
  // either side renamed it to since, in every table played by a natural key: the station
  // renames its code (R), edits a text column only (T) or both (B), moves the row to
  // another parent and renames it (P) or edits its text (V); main leaves it (U), renames
  // it too (M), deletes it (D), empties its code ('' E, blanks EB, null EN), or another
  // main row has the station's new code (C; for T: main renamed the row and gave its old
  // code to another row; DC: deleted and the new code another row's); or main gave the
  // row without a code ('' G, null GN, blanks GB; GM: and renames it since). Rows of keys 980000
  // up, one per case; the other rows of C and DC under 985000 up.
  struct Own {
    const char* table;
    const char* key_field;
    const char* code;       // the natural key's column
    const char* text;       // a text column the station edits (nullptr: the code is all)
    std::string extra;      // other columns of each row as main writes it ("" none)
    const char* scope;      // the parent the code names one row of ("" none)
    bool number = false;    // the code is an integer
  };
  const std::string owner_patient = Q1(
      Main(), "select max(ID_PACIENT) as V from PACIENT x where ID_PACIENT > 0 and ID_PACIENT < 990000 and PACIENT > "
              "'' and (select count(*) from PACIENT y where y.PACIENT = x.PACIENT) = 1 and (select count(*) from PRIPAD "
              "p where p.ID_PACIENT = x.ID_PACIENT and p.AKTIVNI = 'O') = 1");
  ASSERT_FALSE(owner_patient.empty());
  const std::string owner_partner =
      Q1(Main(), "select ID_PARTNER as V from PACIENT where ID_PACIENT = " + owner_patient);
  // The parents a station moves a row to.
  const std::string other_partner =
      Q1(Main(), "select min(ID_PARTNER) as V from PARTNER x where ID_PARTNER > 0 and ID_PARTNER < 990000 and "
                 "ID_PARTNER <> " + owner_partner + " and PARTNER > '' and (select count(*) from PARTNER y where "
                 "y.PARTNER = x.PARTNER) = 1");
  const std::string other_patient =
      Q1(Main(), "select min(ID_PACIENT) as V from PACIENT x where ID_PACIENT > 0 and ID_PACIENT < 990000 and "
                 "ID_PACIENT <> " + owner_patient + " and PACIENT > '' and (select count(*) from PACIENT y where "
                 "y.PACIENT = x.PACIENT) = 1");
  ASSERT_FALSE(other_partner.empty());
  ASSERT_FALSE(other_patient.empty());
  const std::string owner_visit =
      Q1(Main(), "select min(ID_DENNI_ZAZNAM) as V from DENNI_ZAZNAM where ID_DENNI_ZAZNAM > 0");
  const std::string a_template =
      Q1(Main(), "select min(ID_SABLONA_VYKONU) as V from SABLONA_VYKONU where SABLONA_VYKONU_NAZEV > ''");
  for (const std::string& k : {owner_visit, a_template}) ASSERT_TRUE(!k.empty() && k != "<null>") << k;
  const std::vector<Own> owns = {
      {"CENIK", "ID_CENIK", "CENIK", "CENIK_NAZEV", "", ""},
      {"PRISTUPOVA_PRAVA", "ID_PRISTUPOVA_PRAVA", "NAZEV", nullptr, "ADMINISTRATOR = 'N'", ""},
      {"UZIVATEL_NEW", "ID_UZIVATEL", "ZKRATKA", "JMENO", "", ""},
      {"BANKA", "ID_BANKA", "BANKA", "BANKA_NAZEV", "", ""},
      {"DIAGNOZA", "ID_DIAGNOZA", "DIAGNOZA", "DIAGNOZA_NAZEV", "", ""},
      {"FRAZE", "ID_FRAZE", "FRAZE", nullptr, "", ""},
      {"MERNA_JEDNOTKA", "ID_MERNA_JEDNOTKA", "MERNA_JEDNOTKA", "MERNA_JEDNOTKA_NAZEV", "", ""},
      {"PSC", "ID_PSC", "PSC", "PSC_NAZEV", "", ""},
      {"SKLAD", "ID_SKLAD", "SKLAD", "SKLAD_NAZEV", "", ""},
      {"POHLAVI", "ID_POHLAVI", "POHLAVI", nullptr, "", ""},
      {"TYP_USTAJENI", "ID_TYP_USTAJENI", "TYP_USTAJENI_NAZEV", nullptr, "", ""},
      {"PARTNER_KONTAKT", "ID_PARTNER_KONTAKT", "PARTNER_KONTAKT", "TYP_KONTAKTU", "ID_PARTNER = " + owner_partner,
       "ID_PARTNER"},
      {"PARTNER_BANKA", "ID_PARTNER_BANKA", "PARTNER_BANKA", nullptr, "ID_PARTNER = " + owner_partner, ""},
      {"FARMA", "ID_FARMA", "FARMA", "FARMA_NAZEV", "ID_PARTNER = " + owner_partner, ""},
      {"KATASTR", "ID_KATASTR", "KATASTR", "KATASTR_NAZEV", "", ""},
      {"VARIANTA", "ID_VARIANTA", "VARIANTA", "VARIANTA_NAZEV", "", ""},
      {"SABLONA_VYKONU", "ID_SABLONA_VYKONU", "SABLONA_VYKONU_NAZEV", "POZNAMKA", "", ""},
      {"PRIPAD", "ID_PRIPAD", "PRIPAD", "POPIS", "ID_PACIENT = " + owner_patient + ", AKTIVNI = 'N'", "ID_PACIENT"},
      {"ORD_CINNOST", "ID_ORD_CINNOST", "ORD_CINNOST_NAZEV", nullptr, "", ""},
      {"LABHODN", "ID_LABHODN", "ZKRATKA", "POPIS", "HODNOCENI = 'h'", ""},
      {"VYROBCE", "ID_VYROBCE", "VYROBCE", nullptr, "", ""},
      {"UMISTENI", "ID_UMISTENI", "UMISTENI", nullptr, "", ""},
      {"OZNACENI_ZAZNAMU", "ID_OZNACENI_ZAZNAMU", "OZNACENI_ZAZNAMU_NAZEV", nullptr, "", ""},
      {"HODNOCENI", "ID_HODNOCENI", "HODNOCENI", "POPIS", "", ""},
      {"TEXT", "ID_TEXT", "TEXT", nullptr, "ID_TYP_TEXTU = 1", "ID_TYP_TEXTU"},
      {"KATEGORIE_PACIENTA", "ID_KATEGORIE_PACIENTA", "KATEGORIE_PACIENTA", nullptr, "ID_PREDEK = -1", "ID_PREDEK"},
      {"RECEPTAR", "ID_RECEPTAR", "OBLAST", nullptr, "ID_PREDEK = -1, IS_RECEPT = 'N'", ""},
      {"RTG_PROJEKCE", "ID_RTG_PROJEKCE", "PROJEKCE", nullptr, "", ""},
      {"RTG_OBLAST", "ID_RTG_OBLAST", "OBLAST", nullptr, "", ""},
      {"CIL_CESTY", "ID_CIL_CESTY", "CIL_CESTY", nullptr, "VZDALENOST = 12", ""},
      {"DODATEK", "ID_DODATEK", "DODATEK", nullptr, "TABLE_NAME = 'PACIENT'", "TABLE_NAME"},
      {"FORMA_UHRADY", "ID_FORMA_UHRADY", "FORMA_UHRADY", nullptr, "FORMA_UHRADY_NAZEV = 'Platba Q'", ""},
      // An item repeats its template's name; its variant is the code.
      {"SABLONA_VYKONU_POLOZKA", "ID_SABLONA_VYKONU_POLOZKA", "VARIANTA", nullptr,
       "ID_SABLONA_VYKONU = " + a_template +
           ", SABLONA_VYKONU_NAZEV = (select SABLONA_VYKONU_NAZEV from SABLONA_VYKONU where ID_SABLONA_VYKONU = " +
           a_template + ")",
       "ID_SABLONA_VYKONU"},
      {"DENNI_ZAZNAM_RECEPT", "ID_DENNI_ZAZNAM_RECEPT", "PORADOVE_CISLO", "RECEPT", "ID_DENNI_ZAZNAM = " + owner_visit,
       "ID_DENNI_ZAZNAM", true},
  };
  struct OwnCase {
    char station;         // R, T, B, P, V
    const char* main;     // U, M, D, C, DC, E, EB, EN, G, GN, GM
  };
  const std::vector<OwnCase> own_cases = {
      {'T', "U"},  {'R', "U"},  {'B', "U"},  {'T', "M"},  {'R', "M"},  {'B', "M"},  {'T', "D"},
      {'R', "D"},  {'B', "D"},  {'T', "C"},  {'R', "C"},  {'B', "C"},  {'R', "DC"}, {'T', "E"},
      {'T', "EB"}, {'T', "EN"}, {'R', "E"},  {'B', "EN"}, {'R', "G"},  {'B', "GN"}, {'T', "GM"},
      {'R', "GM"}, {'P', "U"},  {'V', "U"},  {'V', "M"},  {'R', "GB"}};
  // The parent column of a table's rows ("" none) and the other parent a row moves to.
  const auto parent_of = [](const Own& o) {
    return o.extra.rfind("ID_PARTNER", 0) == 0 ? std::string("ID_PARTNER")
           : o.extra.rfind("ID_PACIENT", 0) == 0 ? std::string("ID_PACIENT")
                                                  : std::string();
  };
  const auto other_parent = [&](const Own& o) {
    return parent_of(o) == "ID_PARTNER" ? other_partner : other_patient;
  };
  const auto moves = [](const OwnCase& c) { return c.station == 'P' || c.station == 'V'; };
  const auto renames = [](const OwnCase& c) { return c.station == 'R' || c.station == 'B' || c.station == 'P'; };
  const auto edits_text = [](const OwnCase& c) { return c.station != 'R'; };
  // Case j of a table: its codes as given (X), as main renames it (M), as the station
  // renames it (S), and the other row's as it was given; short enough for every code column.
  // (An integer code: 7000 up, by case and which.)
  const auto own_code = [](const Own& o, size_t j, char which) {
    if (o.number) return std::to_string(7000 + 10 * j + std::string("XMSO").find(which));
    return std::string("Q") + char('a' + j) + which;
  };
  const auto own_codes = [](const Own& o) {
    return std::string(" ") + o.code + (o.number ? " between 7000 and 7999" : " starting with 'Q'");
  };
  // The code main gave the row, as SQL.
  const auto given_code = [&](const Own& o, size_t j, const OwnCase& c) {
    const std::string m = c.main;
    return m == "G" || m == "GM" ? std::string("''")
           : m == "GN"           ? std::string("null")
           : m == "GB"           ? std::string("'   '")
                                 : "'" + own_code(o, j, 'X') + "'";
  };
  const auto own_key = [](size_t j) { return std::to_string(980001 + j); };
  const auto other_key = [](size_t j) { return std::to_string(985001 + j); };
  const auto own_applies = [&](const Own& o, const OwnCase& c) {
    const std::string m = c.main;
    const bool emptied = m == "E" || m == "EB" || m == "EN";
    const bool given_empty = m == "G" || m == "GN" || m == "GB" || m == "GM";
    // An integer code is never empty.
    if (o.number && (emptied || given_empty)) return false;
    if (moves(c)) return !parent_of(o).empty();
    return o.text != nullptr || c.station == 'R';
  };
  const auto own_has_other = [](const OwnCase& c) { return std::string(c.main) == "C" || std::string(c.main) == "DC"; };
  {
    std::string rows;
    for (const Own& o : owns)
      for (size_t j = 0; j < own_cases.size(); ++j) {
        if (!own_applies(o, own_cases[j])) continue;
        const auto insert = [&](const std::string& key, const std::string& code) {
          std::string columns = std::string(o.key_field) + ", " + o.code, values = key + ", " + code;
          if (o.text != nullptr) {
            columns += std::string(", ") + o.text;
            values += ", 'hl0'";
          }
          for (std::string extra = o.extra; !extra.empty();) {
            const size_t comma = extra.find(", ");
            const std::string item = extra.substr(0, comma);
            columns += ", " + item.substr(0, item.find(" = "));
            values += ", " + item.substr(item.find(" = ") + 3);
            extra = comma == std::string::npos ? "" : extra.substr(comma + 2);
          }
          rows += std::string("insert into ") + o.table + " (" + columns + ") values (" + values + ");\n";
        };
        insert(own_key(j), given_code(o, j, own_cases[j]));
        if (own_has_other(own_cases[j])) insert(other_key(j), "'" + own_code(o, j, 'O') + "'");
      }
    Exec(Main(), rows);
  }
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  struct Case {
    const char* table;
    const char* key_field;
    const char* both;   // the column main and the station edit
    const char* alone;  // the column main alone edits
    std::string key;
  };
  std::vector<Case> cases = {
      {"PARTNER", "ID_PARTNER", "EMAIL", "TELEFON", ""},
      {"PACIENT", "ID_PACIENT", "JMENO", "PLEMENO", ""},
      {"DOKLAD", "ID_DOKLAD", "DODATEK", "VARIABILNI_SYMBOL", ""},
      {"DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", "DIAGNOZA_POPIS", "HODNOCENI", ""},
      {"DOKLAD_POLOZKA_FA", "ID_DOKLAD_POLOZKA", "VYROBNI_CISLO", "TEXT", ""},
      {"CESTA", "ID_CESTA", "ODKUD", "KAM", ""},
  };
  std::string st = Unpack(1, "given2.fdb");
  // Rows main gave the station, each found by a natural key no other row has.
  const std::map<std::string, std::string> unique = {
      {"PARTNER", "PARTNER > '' and (select count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1"},
      {"PACIENT", "PACIENT > '' and (select count(*) from PACIENT y where y.PACIENT = x.PACIENT) = 1"},
      {"DOKLAD", "DOKLAD > '' and (select count(*) from DOKLAD y where y.DOKLAD = x.DOKLAD and y.ID_TYP_DOKLADU = "
                 "x.ID_TYP_DOKLADU) = 1"},
      {"DENNI_ZAZNAM", "(select count(*) from DENNI_ZAZNAM y where y.ID_PACIENT = x.ID_PACIENT and y.DATUM = x.DATUM "
                       "and y.CAS = x.CAS) = 1"},
      {"DOKLAD_POLOZKA_FA", "(select count(*) from DOKLAD_POLOZKA_FA y where y.ID_DOKLAD = x.ID_DOKLAD and "
                            "y.ZALOZENI_ZAZNAMU = x.ZALOZENI_ZAZNAMU and y.CAS = x.CAS and y.VARIANTA = x.VARIANTA) = 1"},
      {"CESTA", "(select count(*) from CESTA y where y.DATUM = x.DATUM and y.HODINA_ODJEZDU = x.HODINA_ODJEZDU and "
                "y.HODINA_PRIJEZDU = x.HODINA_PRIJEZDU and y.ID_VARIANTA = x.ID_VARIANTA) = 1"},
  };
  for (Case& c : cases) {
    c.key = Q1(st, std::string("select min(") + c.key_field + ") as V from " + c.table + " x where ST is null and " +
                       c.key_field + " > 0 and " + unique.at(c.table));
    ASSERT_FALSE(c.key.empty()) << c.table;
  }
  const std::string untouched =
      Q1(st, "select max(ID_PARTNER) as V from PARTNER x where ST is null and ID_PARTNER > 0 and " + unique.at("PARTNER"));
  ASSERT_NE(untouched, cases[0].key);
  const auto cell = [this](const Case& c, const std::string& column) {
    return Q1(Main(), "select coalesce(cast(" + column + " as varchar(8000)), '<null>') as V from " + c.table +
                          " where " + c.key_field + " = " + c.key);
  };
  const auto edit = [](const Case& c, const std::string& set) {
    return std::string("update ") + c.table + " set " + set + " where " + c.key_field + " = " + c.key + ";\n";
  };
  const auto line_of = [](const std::string& log, const Case& c) {
    const std::string head = std::string("Přepsáno          : ") + c.table + ", klíč " + c.key + ":";
    const size_t at = log.find(head);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  };

  // References are columns like any other: main's edit of one (re-pointed, cleared) that
  // the station did not touch stays, in main and in the delivery; where the station
  // changed it too, the station's value plays and main's is named. A key read from a text
  // (the species) follows its text. Every kind of reference: the organisation and user
  // keys the copy remaps, a key read by a name, the parents' main keys the memory import
  // writes for documents, visits and items.
  struct Ref {
    size_t of;            // the case whose row it is in
    const char* column;
    const char* by_main;  // main's new value (SQL over the row)
    const char* by_station = nullptr;  // the station's, when it changes it too
  };
  const char* other_user = "case when coalesce(%c, 0) = 1 then 2 else 1 end";
  const std::vector<Ref> refs = {
      {0, "ID_PRACOVISTE", "case when coalesce(ID_PRACOVISTE, 0) = 3 then 8 else 3 end"},
      {0, "ID_ZALOZIL", "null"},
      {0, "ID_MODIFIKOVAL", other_user, "case when coalesce(ID_MODIFIKOVAL, 0) = 3 then 4 else 3 end"},
      {1, "ID_PRACOVISTE", "null"},
      {1, "ID_ZALOZIL", other_user},
      // The species changed as main's program changes it: the name and its key.
      {1, "DRUH", "(select KATEGORIE_PACIENTA from KATEGORIE_PACIENTA where ID_KATEGORIE_PACIENTA = case when "
                  "coalesce(ID_DRUH, 0) = 5 then 1 else 5 end)"},
      {1, "ID_DRUH", "case when coalesce(ID_DRUH, 0) = 5 then 1 else 5 end"},
      {2, "ID_VLASTNI_ZASTUPCE", "null"},
      {2, "ID_MODIFIKOVAL", other_user},
      {2, "ID_ZALOZIL", other_user, "case when coalesce(ID_ZALOZIL, 0) = 3 then 4 else 3 end"},
      {3, "ID_ORG_JEDNOTKA", "null"},
      {3, "ID_ZALOZIL", other_user},
      {4, "ID_ZALOZIL", other_user},
      {5, "ID_PRACOVISTE", "case when coalesce(ID_PRACOVISTE, 0) = 3 then 8 else 3 end"},
  };
  const auto set_of = [](const Ref& r, const char* value) {
    std::string v = value;
    for (size_t at; (at = v.find("%c")) != std::string::npos;) v.replace(at, 2, r.column);
    return std::string(r.column) + " = " + v;
  };
  const auto cell_in = [](const std::string& db, const Case& c, const std::string& column) {
    return Q1(db, "select coalesce(cast(" + column + " as varchar(8000)), '<null>') as V from " + c.table + " where " +
                      c.key_field + " = " + c.key);
  };

  {
    SCOPED_TRACE("the rows as given at hand");
    std::string station_edits, main_edits = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";
    for (const Case& c : cases) {
      station_edits += edit(c, std::string(c.both) + " = 'st-obe', ST = 'U'");
      main_edits += edit(c, std::string(c.both) + " = 'hl-obe', " + c.alone + " = 'hl-sama'");
    }
    for (const Ref& r : refs) {
      main_edits += edit(cases[r.of], set_of(r, r.by_main));
      if (r.by_station != nullptr) station_edits += edit(cases[r.of], set_of(r, r.by_station));
    }
    for (const Empty& e : empties)
      for (int n = 2; n <= 3; ++n)
        station_edits += std::string("update ") + e.table + " set " + e.marker + " = " +
                         empty_marker(e, "st-" + std::to_string(n), 8800 + n) + ", ST = 'U' where " + e.key_field +
                         " = " + std::to_string(990000 + n) + ";\n";
    for (const Own& o : owns)
      for (size_t j = 0; j < own_cases.size(); ++j) {
        const OwnCase& c = own_cases[j];
        if (!own_applies(o, c)) continue;
        const std::string where = std::string(" where ") + o.key_field + " = ";
        std::string set = "ST = 'U'";
        if (renames(c)) set += std::string(", ") + o.code + " = '" + own_code(o, j, 'S') + "'";
        if (edits_text(c) && o.text != nullptr) set += std::string(", ") + o.text + " = 'st" + std::to_string(j) + "'";
        if (moves(c)) set += ", " + parent_of(o) + " = " + other_parent(o);
        station_edits += std::string("update ") + o.table + " set " + set + where + own_key(j) + ";\n";
        const std::string m = c.main;
        const std::string rename_own = std::string("update ") + o.table + " set " + o.code + " = '" +
                                       own_code(o, j, 'M') + "'" + where + own_key(j) + ";\n";
        const std::string remove_own = std::string("delete from ") + o.table + where + own_key(j) + ";\n";
        // The other row takes the code the station renames its row to (T: the row's old one).
        const std::string other_takes = std::string("update ") + o.table + " set " + o.code + " = '" +
                                        own_code(o, j, c.station == 'T' ? 'X' : 'S') + "'" + where + other_key(j) + ";\n";
        if (m == "M" || m == "GM") main_edits += rename_own;
        if (m == "E" || m == "EB" || m == "EN")
          main_edits += std::string("update ") + o.table + " set " + o.code + " = " +
                        (m == "E" ? "''" : m == "EB" ? "'   '" : "null") + where + own_key(j) + ";\n";
        if (m == "D") main_edits += remove_own;
        if (m == "C") main_edits += (c.station == 'T' ? rename_own : "") + other_takes;
        if (m == "DC") main_edits += remove_own + other_takes;
      }
    // A station's edit of a patient's default case, which main gave it.
    const std::string default_case = Q1(
        st, "select ID_PRIPAD as V from PRIPAD where AKTIVNI = 'O' and ID_PACIENT = " + owner_patient);
    ASSERT_FALSE(default_case.empty());
    station_edits += "update PRIPAD set POPIS = 'st-vychozi', ST = 'U' where ID_PRIPAD = " + default_case + ";\n";
    Exec(st, station_edits + "update PARTNER set EMAIL = 'stanice@vet.cz', ST = 'U' where ID_PARTNER = " + untouched +
                 ";");
    Pack(st, 1);
    Exec(Main(), main_edits);
    // What each reference is to be after the round: main's, or the station's where it
    // changed it too.
    std::vector<std::string> expected, mains;
    for (const Ref& r : refs) {
      mains.push_back(cell(cases[r.of], r.column));
      expected.push_back(r.by_station != nullptr ? cell_in(st, cases[r.of], r.column) : mains.back());
    }
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
    const std::string log = Log(1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.table);
      EXPECT_EQ(cell(c, c.both), "st-obe") << log;
      EXPECT_EQ(cell(c, c.alone), "hl-sama") << log;
      const std::string line = line_of(log, c);
      EXPECT_TRUE(Has(line, std::string(c.both) + "='hl-obe'")) << log;
      EXPECT_FALSE(Has(line, std::string(c.alone) + "=")) << line;
    }
    for (const Empty& e : empties) {
      SCOPED_TRACE(e.table);
      EXPECT_EQ(Q1(Main(), std::string("select cast(list(") + e.key_field + " || ':' || " + e.marker +
                               ") as varchar(200)) as V from (select * from " + e.table + " where " + e.key_field +
                               " > 990000 or " + e.marker + " in (" + empty_marker(e, "st-2", 8802) + ", " +
                               empty_marker(e, "st-3", 8803) + ", " + empty_marker(e, "hl-1", 9901) + ", " +
                               empty_marker(e, "hl-2", 9902) + ", " + empty_marker(e, "hl-3", 9903) + ") order by " +
                               e.key_field + ")"),
                std::string(e.marker) == "BARVA" ? std::string("990001:9901,990002:8802,990003:8803")
                                                 : std::string("990001:hl-1,990002:st-2,990003:st-3"))
          << log;
    }
    const std::string delivered = Unpack(1, "given2_delivered.fdb");
    for (size_t i = 0; i < refs.size(); ++i) {
      const Ref& r = refs[i];
      const Case& c = cases[r.of];
      SCOPED_TRACE(std::string(c.table) + "." + r.column);
      EXPECT_EQ(cell(c, r.column), expected[i]) << log;
      EXPECT_EQ(cell_in(delivered, c, r.column), expected[i]);
      const std::string line = line_of(log, c);
      if (r.by_station != nullptr) {
        EXPECT_TRUE(Has(line, std::string(r.column) + "='" + mains[i] + "'")) << log;
      } else {
        EXPECT_FALSE(Has(line, std::string(" ") + r.column + "=")) << line;
      }
    }
    EXPECT_EQ(Q1(Main(), "select EMAIL as V from PARTNER where ID_PARTNER = " + untouched), "stanice@vet.cz");
    EXPECT_FALSE(Has(log, "Přepsáno          : PARTNER, klíč " + untouched + ":")) << log;
    EXPECT_EQ(Q1(Main(), "select POPIS as V from PRIPAD where ID_PRIPAD = " + default_case), "st-vychozi") << log;
    EXPECT_EQ(Q1(Main(), "select count(*) as V from PRIPAD where ID_PACIENT = " + owner_patient + " and AKTIVNI = 'O'"),
              "1");
    for (const Own& o : owns)
      for (size_t j = 0; j < own_cases.size(); ++j) {
        const OwnCase& c = own_cases[j];
        if (!own_applies(o, c)) continue;
        SCOPED_TRACE(std::string(o.table) + " " + c.station + " " + c.main);
        const std::string text = o.text == nullptr ? std::string("''") : std::string(o.text);
        // A row as code|text, "" when main has none under the key.
        const auto row = [&](const std::string& key) {
          return Q1(Main(), std::string("select trim(coalesce(") + o.code + ", '')) || '|' || coalesce(" + text +
                                ", '') as V from " + o.table + " where " + o.key_field + " = " + key);
        };
        const auto rows_of = [&](char which) {
          return Q1(Main(), std::string("select count(*) as V from ") + o.table + " where " + o.code + " = '" +
                                own_code(o, j, which) + "'");
        };
        const std::string st_text = o.text == nullptr || !edits_text(c) ? "" : "st" + std::to_string(j);
        const std::string hl_text = o.text == nullptr ? "" : "hl0";
        const std::string m = c.main;
        const bool main_renamed = m == "M" || m == "C" || m == "E" || m == "EB" || m == "EN" || m == "GM";
        const bool held = m == "DC" || (main_renamed && renames(c));
        const std::string held_line = "Přeskočeno        : " + std::string(o.table) + ", " + own_key(j) + " | ";
        // (A row main deleted may be refused by its step: named either way.)
        if (m != "D") EXPECT_EQ(Has(log, held_line), held) << log;
        if (moves(c)) {
          // Moved to the other parent, in its own row: once.
          EXPECT_EQ(row(own_key(j)), own_code(o, j, renames(c) ? 'S' : m == "M" ? 'M' : 'X') + "|" + st_text) << log;
          EXPECT_EQ(Q1(Main(), "select " + parent_of(o) + " as V from " + o.table + " where " + o.key_field + " = " +
                                   own_key(j)),
                    other_parent(o))
              << log;
          EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + o.table + " where " + o.code +
                                   " starting with '" + own_code(o, j, 'X').substr(0, 2) + "'"),
                    "1")
              << log;
        } else if (m == "U" || m == "G" || m == "GN" || m == "GB") {
          EXPECT_EQ(row(own_key(j)), own_code(o, j, c.station == 'T' ? 'X' : 'S') + "|" +
                                         (c.station == 'R' ? hl_text : st_text))
              << log;
          EXPECT_EQ(rows_of('S'), c.station == 'T' ? "0" : "1");
        } else if (m == "E" || m == "EB" || m == "EN") {
          // Main's empty code stays; the station's text arrives in the row, or it is held.
          EXPECT_EQ(row(own_key(j)), "|" + (held ? hl_text : st_text)) << log;
          EXPECT_EQ(rows_of('S'), "0");
          EXPECT_EQ(rows_of('X'), "0");
        } else if (m == "M" || m == "GM") {
          EXPECT_EQ(row(own_key(j)), own_code(o, j, 'M') + "|" + (held ? hl_text : st_text)) << log;
          EXPECT_EQ(rows_of('S'), "0");
        } else if (m == "D") {
          // It comes back under a new key, once, named; or not at all, named.
          const char code = c.station == 'T' ? 'X' : 'S';
          EXPECT_LE(std::stoi(rows_of(code)), 1);
          EXPECT_TRUE(Has(log, "Obnoveno           : " + std::string(o.table) + ", " + o.key_field + " = " +
                                   own_key(j) + ","))
              << log;
        } else if (m == "C") {
          EXPECT_EQ(row(own_key(j)), c.station == 'T' ? own_code(o, j, 'M') + "|" + st_text : own_code(o, j, 'X') + "|" + hl_text)
              << log;
          EXPECT_EQ(row(other_key(j)), own_code(o, j, c.station == 'T' ? 'X' : 'S') + "|" + hl_text) << log;
        } else {
          EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + o.table + " where " + o.key_field + " = " +
                                   own_key(j)),
                    "0");
          EXPECT_EQ(row(other_key(j)), own_code(o, j, 'S') + "|" + hl_text) << log;
          EXPECT_EQ(rows_of('S'), "1");
        }
      }
    // Nothing doubled, in main and in the delivery: each code of these rows once (within
    // its parent). (The station's row main deleted, whose new code another row of main's
    // has (DC), goes back to it held, as its own row, until it deletes it.)
    for (const std::string& db : {Main(), delivered})
      for (const Own& o : owns) {
        const std::string scope = *o.scope ? std::string(o.scope) + ", " : "";
        const std::string held_own =
            db == Main() ? "" : std::string(" and not (ST = 'U' and ") + o.code + " = '" + own_code(o, 12, 'S') + "')";
        EXPECT_EQ(Q1(db, "select count(*) as V from (select " + scope + o.code + " from " + o.table + " where " +
                             own_codes(o) + held_own + " group by " + scope + o.code +
                             " having count(*) > 1)"),
                  "0")
            << db << " " << o.table << " "
            << Q1(db, std::string("select cast(list(") + o.key_field + " || ':' || " + o.code + " || ':' || coalesce(ST, '-')) as varchar(2000)) as V from " + o.table + " where " + o.code + " starting with 'Q'");
      }
  }
  {
    SCOPED_TRACE("the rows as given not at hand (no harmonised backup)");
    st = Unpack(1, "given3.fdb");
    for (const auto& e : fs::directory_iterator(dir_.File("zaloha"))) fs::remove(e.path());
    std::string station_edits, main_edits = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";
    for (const Case& c : cases) {
      station_edits += edit(c, std::string(c.both) + " = 'st-obe3', ST = 'U'");
      main_edits += edit(c, std::string(c.both) + " = 'hl-obe3', " + c.alone + " = 'hl-sama3'");
    }
    Exec(st, station_edits);
    Pack(st, 1);
    Exec(Main(), main_edits);
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
    const std::string log = Log(1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.table);
      EXPECT_EQ(cell(c, c.both), "st-obe3") << log;
      // The station's row plays whole: main's edit it replaced is named with the other.
      EXPECT_EQ(cell(c, c.alone), "hl-sama") << log;
      const std::string line = line_of(log, c);
      EXPECT_TRUE(Has(line, std::string(c.both) + "='hl-obe3'")) << log;
      EXPECT_TRUE(Has(line, std::string(c.alone) + "='hl-sama3'")) << log;
    }
  }
}

TEST_F(MldrRoundMixupsDb, RowsAnOlderVersionCarriedUnderItsOwnKeysAreHeldNeverMatchedByCode) {
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  // The delivery as the older version left it: no marks of the journal, the carried keys
  // or the station; the swap of two partners' codes it held carried under keys of the
  // delivery's own, beside main's rows.
  const std::string old = Unpack(1, "older.fdb");
  AsOlderVersionLeftIt(old);
  const std::string sql = "select ID_PARTNER as V from PARTNER x where ST is null and ID_PARTNER > 0 and PARTNER > '' "
                          "and (select count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1 order by ID_PARTNER rows ";
  const std::string kx = Q1(old, sql + "1 to 1"), ky = Q1(old, sql + "2 to 2");
  ASSERT_FALSE(kx.empty());
  ASSERT_FALSE(ky.empty());
  const auto main_value = [&](const std::string& column, const std::string& key) {
    return Q1(Main(), "select " + column + " as V from PARTNER where ID_PARTNER = " + key);
  };
  const std::string cx = main_value("PARTNER", kx), cy = main_value("PARTNER", ky);
  const std::string nx = main_value("PARTNER_NAZEV", kx), ny = main_value("PARTNER_NAZEV", ky);
  Exec(old, "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (gen_id(GEN_PARTNER, 1), '" + cy +
                "', 'Držený X', 'U');\ninsert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values "
                "(gen_id(GEN_PARTNER, 1), '" + cx + "', 'Držený Y', 'U');");
  const std::string k1 = Q1(old, "select ID_PARTNER as V from PARTNER where PARTNER_NAZEV = 'Držený X'");
  const std::string k2 = Q1(old, "select ID_PARTNER as V from PARTNER where PARTNER_NAZEV = 'Držený Y'");
  Pack(old, 1);
  // Main gives those keys to partners of its own meanwhile.
  Exec(Main(), "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (" + k1 + ", 'NOVY-1', 'Nový 1');\n"
               "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (" + k2 + ", 'NOVY-2', 'Nový 2');\n"
               "set generator GEN_PARTNER to " + k2 + ";");
  // The round after: the station, on the delivery of this version, also moves a visit it
  // was given to another time and writes a partner's phone.
  const std::string visits = Q1(Main(), "select count(*) as V from DENNI_ZAZNAM");
  std::string visit, kz;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n == 1 ? "the first round of this version" : "the round after");
    if (n == 2) {
      const std::string st = Unpack(1, "older_edits.fdb");
      visit = Q1(st, "select min(ID_DENNI_ZAZNAM) as V from DENNI_ZAZNAM where ST is null and ID_DENNI_ZAZNAM > 0");
      kz = Q1(st, sql + "3 to 3");
      ASSERT_FALSE(visit.empty());
      ASSERT_FALSE(kz.empty());
      Exec(st, "update DENNI_ZAZNAM set CAS = '23:58:17', ST = 'U' where ID_DENNI_ZAZNAM = " + visit + ";\n"
               "update PARTNER set TELEFON = '606 000 111', ST = 'U' where ID_PARTNER = " + kz + ";");
      Pack(st, 1);
    }
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    // Every row's data under its own key; none twice.
    EXPECT_EQ(main_value("PARTNER || '|' || PARTNER_NAZEV", kx), cx + "|" + nx);
    EXPECT_EQ(main_value("PARTNER || '|' || PARTNER_NAZEV", ky), cy + "|" + ny);
    EXPECT_EQ(main_value("PARTNER || '|' || PARTNER_NAZEV", k1), "NOVY-1|Nový 1");
    EXPECT_EQ(main_value("PARTNER || '|' || PARTNER_NAZEV", k2), "NOVY-2|Nový 2");
    EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where PARTNER_NAZEV starting with 'Držený'"), "0");
    for (const std::string& d : NaturalKeysHeldTwice(Main())) ADD_FAILURE() << "main: " << d;
    for (const std::string& d : DanglingOrgAndUserRefs(Main())) ADD_FAILURE() << "main: " << d;
    // Listed, and carried back marked.
    const std::string log = Log(1);
    for (const std::string& code : {cx, cy})
      EXPECT_TRUE(Has(log, "(kód partnera '" + code + "') je pod klíčem, který mu dalo minulé sehrávání")) << log;
    const std::string delivered = Unpack(1, "older_back_" + std::to_string(n) + ".fdb");
    EXPECT_EQ(Q1(delivered, "select count(*) as V from PARTNER where PARTNER_NAZEV starting with 'Držený' and ST = 'U'"),
              "2");
    for (const std::string& d : DanglingCarriedRefs(delivered)) ADD_FAILURE() << "delivery: " << d;
    EXPECT_EQ(Q1(delivered, "select PARTNER || '|' || PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + k1),
              "NOVY-1|Nový 1");
    if (n == 1) continue;
    // The station's other changes arrived, each in its own row.
    EXPECT_EQ(Q1(Main(), "select count(*) as V from DENNI_ZAZNAM"), visits);
    EXPECT_EQ(Q1(Main(), "select count(*) as V from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = " + visit +
                             " and CAS = '23:58:17'"),
              "1");
    EXPECT_EQ(main_value("TELEFON", kz), "606 000 111");
  }
}

}  // namespace
}  // namespace pelvar::test
