// The life of the real practice (tools/practice --real: times to the tenth of a
// millisecond, codes with blanks around them, Czech letters) through the whole wizard:
// three stations, five rounds, across an upgrade (the deliveries of round 1 rewritten as
// the previous version left them), with renames in main and at the stations, a rename
// both made (held, listed, and played once main takes the station's code, keeping what
// main changed in the row while it was held), a swap held the same way, a station that
// skips a round and comes back with older data, two stations editing one row in one round,
// visits and a document item whose date or time a station moves (played into main's row),
// and deletes named in the station's log. After every round:
// - no natural key and no person twice in main or a delivery (persons: none new);
// - every tracked row's code and name under its own key, and the integrity sweep: every
//   reference resolves, no main row changed that no station changed;
// - no reference without its row, in main and in the deliveries;
// - no edit lost without a word: every edit of the life (main's between rounds, each
//   station's) stands in main, or a later edit of that cell replaced it, or the log of
//   the station whose edit was overwritten names the row ("Přepsáno"), or the row is held:
//   its station's log names it ("Přeskočeno") and its delivery carries the edit back,
//   marked, under main's key;
// - every row a station changed is in main or named in its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "life_fixture.h"
#include "rounds_fixture.h"

namespace pelvar::test {
namespace {

// One edit of the life: the cell, its value as the editor left it (as a listing reads
// it), who made it ("main", "PC<n>") and the round that plays it.
struct LedgerEdit {
  std::string table, key_column, key, column, value, who;
  int round = 0;
};

class MldrPracticeLifeDb : public LifeRoundsDb {
 protected:
  // The cells of db named by the edits `which` (edit -> value; a missing row is missing).
  std::map<size_t, std::string> Cells(const std::string& db, const std::vector<size_t>& which,
                                      bool with_mark = false) const {
    std::vector<std::pair<std::string, std::string>> selects;
    for (size_t i : which) {
      const LedgerEdit& e = ledger_[i];
      selects.push_back({"E", "select 'E' as T, '" + std::to_string(i) + "' as K, " +
                                  (with_mark ? "coalesce(ST, '-') || '|' || " : std::string()) + "coalesce(cast(" +
                                  e.column + " as varchar(400)), '<null>') as V from " + e.table + " where " +
                                  e.key_column + " = " + e.key});
    }
    std::map<size_t, std::string> out;
    const auto rows = KeyedValues(db, selects);
    if (const auto e = rows.find("E"); e != rows.end())
      for (const auto& [k, v] : e->second) out[std::stoul(k)] = v;
    return out;
  }
  // Records the edits `who` made in db of the columns of a row, played in round `round`.
  void Record(const std::string& db, const std::string& who, int round, const std::string& table,
              const std::string& key_column, const std::string& key, const std::vector<std::string>& columns) {
    std::vector<size_t> added;
    for (const std::string& c : columns) {
      added.push_back(ledger_.size());
      ledger_.push_back({table, key_column, key, c, "", who, round});
    }
    const auto values = Cells(db, added);
    for (size_t i : added) {
      const auto v = values.find(i);
      ASSERT_NE(v, values.end()) << table << " " << key_column << " = " << key << " not in " << db;
      ledger_[i].value = v->second;
    }
  }
  // Whether a log line of the table names the row of key: "<label>: TABLE, v1 | v2 | ..."
  // with the key among its values.
  static bool Names(const std::string& log, const std::string& label, const std::string& table,
                    const std::string& key) {
    std::istringstream lines(log);
    const std::string head = ": " + table + ", ";
    for (std::string line; std::getline(lines, line);) {
      const size_t from = line.find(label);
      if (from == std::string::npos) continue;
      const size_t at = line.find(head, from);
      if (at == std::string::npos) continue;
      if (("| " + line.substr(at + head.size()) + " |").find("| " + key + " | ") != std::string::npos) return true;
    }
    return false;
  }
  // Station n's delivery of the round, as CheckedRound unpacked it.
  std::string Delivered(int n) const { return dir_.File("stations/check_pc" + std::to_string(n) + ".fdb"); }
  std::string Log(int n) const {
    return AnsiToUtf8(ReadFile(Work("ARCHIV/Import_" + std::to_string(n) + "_PC" + std::to_string(n) + ".txt")));
  }
  // No edit of the ledger lost without a word after round `round`, in which the stations
  // `played` played (see the top of the file).
  void ExpectNoEditLostUnnamed(int round, const std::set<int>& played) {
    std::vector<size_t> open;
    for (size_t i = 0; i < ledger_.size(); ++i)
      if (ledger_[i].round <= round && settled_.count(i) == 0) open.push_back(i);
    const auto in_main = Cells(Main(), open);
    std::map<int, std::string> logs;
    std::map<int, std::map<size_t, std::string>> delivered;
    for (int n : played) logs[n] = Log(n);
    const auto overwritten = [](const std::string& log, const LedgerEdit& e) {
      return log.find("Přepsáno          : " + e.table + ", klíč " + e.key + ":") != std::string::npos;
    };
    for (size_t i : open) {
      const LedgerEdit& e = ledger_[i];
      const auto m = in_main.find(i);
      const std::string now = m == in_main.end() ? "(no row)" : m->second;
      if (now == e.value) {
        held_.erase(i);
        continue;
      }
      bool replaced = false;
      for (size_t j = i + 1; j < ledger_.size() && !replaced; ++j)
        replaced = ledger_[j].round <= round && ledger_[j].table == e.table && ledger_[j].key == e.key &&
                   ledger_[j].column == e.column;
      if (replaced) {
        settled_.insert(i);
        continue;
      }
      const int n = e.who == "main" ? 0 : std::stoi(e.who.substr(2));
      bool named = false;
      for (const auto& [s, log] : logs) named = named || ((n == 0 || n == s) && overwritten(log, e));
      if (named) {
        settled_.insert(i);
        continue;
      }
      if (n != 0 && played.count(n) == 0 && held_.count(i)) continue;  // held, its station away
      if (n != 0 && played.count(n) && Names(logs[n], "Přeskočeno", e.table, e.key)) {
        // Held: the delivery carries the edit back, marked, under main's key.
        if (!delivered.count(n)) {
          std::vector<size_t> of_station;
          for (size_t k : open)
            if (ledger_[k].who == e.who) of_station.push_back(k);
          delivered[n] = Cells(Delivered(n), of_station, true);
        }
        const auto d = delivered[n].find(i);
        const std::string carried = d == delivered[n].end() ? "(no row)" : d->second;
        if (carried.size() > 2 && carried.substr(0, 2) != "-|" && carried.substr(carried.find('|') + 1) == e.value) {
          held_[i] = round;
          continue;
        }
        ADD_FAILURE() << "round " << round << ": " << e.who << "'s edit of " << e.table << "." << e.column << " ("
                      << e.key_column << " = " << e.key << ") to [" << e.value << "], played in round " << e.round
                      << ", is held and named, but its delivery carries [" << carried << "]";
        continue;
      }
      ADD_FAILURE() << "round " << round << ": " << e.who << "'s edit of " << e.table << "." << e.column << " ("
                    << e.key_column << " = " << e.key << ") to [" << e.value << "], played in round " << e.round
                    << ", is lost without a word: main holds [" << now << "]";
    }
  }
  // The checks of a round beside CheckedRound's: the outcome (-1: any but a fault), the
  // tracked rows, every reference of main resolving, the stations' logs naming what they
  // must, and no edit lost unnamed.
  void ExpectRound(const Round& round, int outcome, const std::set<int>& played,
                   const std::map<int, std::vector<std::string>>& named) {
    const KeptAttachments kept;  // main and each delivery are read many times
    if (outcome >= 0) {
      EXPECT_EQ(round.outcome, outcome);
    }
    EXPECT_NE(round.outcome, TFrmMldrMain::roFault);
    ExpectTrackedRows(Main(), want_);
    for (const std::string& d : DanglingCarriedRefs(Main(), false)) ADD_FAILURE() << "main: " << d;
    // A delivery holds no person twice that main does not (main none new since the round).
    const std::vector<std::string> in_main = PersonsHeldTwice(Main());
    for (int n : played)
      for (const std::string& d : PersonsHeldTwice(Delivered(n)))
        if (std::find(in_main.begin(), in_main.end(), d) == in_main.end())
          ADD_FAILURE() << "delivery " << n << ": " << d;
    for (const auto& [n, texts] : named) {
      const std::string log = Log(n);
      for (const std::string& t : texts)
        EXPECT_NE(log.find(t), std::string::npos) << "PC" << n << ": " << t << "\n" << log;
    }
    ExpectNoEditLostUnnamed(++round_, played);
  }

  std::vector<LedgerEdit> ledger_;
  std::set<size_t> settled_;     // edits a later edit replaced, or named as overwritten
  std::map<size_t, int> held_;   // edits held and named: the round they were last found so
  TrackedRows want_;
  int round_ = 0;
};

std::string Set(const char* table, const char* key_column, const std::string& key, const std::string& assignments) {
  return std::string("update ") + table + " set " + assignments + " where " + key_column + " = " + key + ";\n";
}
std::string SetPartner(const std::string& key, const std::string& assignments) {
  return Set("PARTNER", "ID_PARTNER", key, assignments);
}
std::string SetPatient(const std::string& key, const std::string& assignments) {
  return Set("PACIENT", "ID_PACIENT", key, assignments);
}
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The rounds (P0..P7 partners, A0/A1 patients main and the stations share; cN, nN their
// codes and names after round 1):
// 1. PC1..PC3 from the practice's station data; PC2 and PC3 add a coprology result. Then
//    the upgrade: the three deliveries rewritten as the previous version left them.
// 2. Main renames P0 and P3, swaps the codes of A0 and A1 and edits P5's name; PC1 edits
//    P0 (arrives in main's row under main's code) and swaps the codes of P1 and P2
//    (held); PC2 renames P3 otherwise (held) and deletes a partner's contact main gave
//    it (named); PC3 renames P4 (arrives) and edits A0 (arrives in main's row under
//    main's code). (A delete of a row the station added in an earlier round is not named
//    in this round: a delivery of the previous version does not mark where its journal
//    ends.)
// 3. PC3 skips; main edits the street of the held P3; PC1 adds partner L3-NEW and moves
//    a visit it was given to another time; PC2 deletes its result of round 1 (named): its
//    held row is held again.
// 4. Main takes the advised codes (the swap, LS-3): the held rows play into their rows, P3
//    keeps main's street; PC3 comes back with the data of round 2, renames P6 (held: an
//    earlier round's data) and deletes its result of round 1 (named); PC1 and PC2 edit
//    P7 (PC2's row wins, PC1's log names it); PC2 moves another visit's date and time.
// 5. Main takes LS-6: PC3's held row plays; PC1 deletes L3-NEW (named); PC2 edits A1;
//    PC3 moves a document item's time.
TEST_F(MldrPracticeLifeDb, ARealPracticeOfThreeStationsLivesFiveRoundsAcrossAnUpgrade) {
  PlayPractice::CopyTo("main.fdb", Main(), true);
  fs::create_directories(dir_.File("media3"));
  const std::string& journal_on = kJournalOn;
  const auto station = [this](int n, const std::string& round) {
    return dir_.File("stations/" + round + "_pc" + std::to_string(n) + ".fdb");
  };
  {
    SCOPED_TRACE("round 1");
    std::vector<std::string> st;
    for (int n = 1; n <= 3; ++n) {
      st.push_back(station(n, "r1"));
      if (n == 1) {
        PlayPractice::CopyTo("st.fdb", st.back(), true);
        PackPractice("st.fdb", 1, true);  // the practice's station data as they are
        continue;
      }
      const std::string script = journal_on + StationCoprology(n);
      MadeOnce("station " + std::to_string(n) + "|" + PlayPractice::Source(true) + "|st.fdb|" + script,
               {st.back(), Medium(n)}, [&] {
                 PlayPractice::CopyTo("st.fdb", st.back(), true);
                 Exec(st.back(), script);
                 Pack(st.back(), n);
               });
    }
    auto sweep = Sweep(st);
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    ExpectRound(round, -1, {1, 2, 3}, {});
  }
  // The upgrade: the stations hand in what the previous version delivered.
  std::string st[3];
  for (int n = 1; n <= 3; ++n) {
    st[n - 1] = Unpack(n, "r2_pc" + std::to_string(n) + ".fdb");
    AsOlderVersionLeftIt(st[n - 1]);
  }
  // The tracked rows and those the stations move or delete, read from the stations' data
  // and main before anything changes.
  std::optional<KeptAttachments> reading(std::in_place);
  const std::vector<std::string> P = SharedCodedRows(st[0], "PARTNER", "ID_PARTNER", "PARTNER", 8);
  const std::vector<std::string> A = SharedCodedRows(st[0], "PACIENT", "ID_PACIENT", "PACIENT", 2);
  ASSERT_EQ(P.size(), 8u);
  ASSERT_EQ(A.size(), 2u);
  std::string c[8], nm[8], a[2], an[2];
  for (size_t i = 0; i < 8; ++i) {
    c[i] = Q1(Main(), "select PARTNER as V from PARTNER where ID_PARTNER = " + P[i]);
    nm[i] = Q1(Main(), "select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + P[i]);
    want_.partners[P[i]] = c[i] + "|" + nm[i];
  }
  for (size_t i = 0; i < 2; ++i) {
    a[i] = Q1(Main(), "select PACIENT as V from PACIENT where ID_PACIENT = " + A[i]);
    an[i] = Q1(Main(), "select JMENO as V from PACIENT where ID_PACIENT = " + A[i]);
    want_.patients[A[i]] = a[i] + "|" + an[i];
  }
  std::string in_partners;
  for (const std::string& k : P) in_partners += (in_partners.empty() ? "" : ",") + k;
  // Visits and a document item of patients and partners no round renames, that the
  // stations move.
  const std::vector<std::string> visits =
      Qn(st[0], "select ID_DENNI_ZAZNAM as V from DENNI_ZAZNAM where ST is null and ID_DENNI_ZAZNAM > 0 and "
                "ID_PACIENT > 0 and ID_PACIENT not in (" + A[0] + "," + A[1] + ") and CAS is not null order by "
                "ID_DENNI_ZAZNAM rows 2");
  ASSERT_EQ(visits.size(), 2u);
  const std::string item =
      Q1(st[0], "select min(P.ID_DOKLAD_POLOZKA) as V from DOKLAD_POLOZKA_FA P join DOKLAD D on D.ID_DOKLAD = "
                "P.ID_DOKLAD where P.ST is null and D.ST is null and P.CAS is not null and D.DOKLAD > '' and "
                "D.ID_PARTNER not in (" + in_partners + ") and (select count(*) from DOKLAD X where X.DOKLAD = "
                "D.DOKLAD) = 1");
  ASSERT_FALSE(item.empty());
  ASSERT_EQ(item.find('<'), std::string::npos) << item;
  const std::string item_document =
      Q1(st[0], "select ID_DOKLAD as V from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = " + item);
  const std::string kopro2 = Q1(st[1], "select ID_KOPROLOGIE as V from KOPROLOGIE where VYSLEDEK = 'L1 PC2'");
  const std::string kopro3 = Q1(st[2], "select ID_KOPROLOGIE as V from KOPROLOGIE where VYSLEDEK = 'L1 PC3'");
  ASSERT_EQ(kopro2.find('<'), std::string::npos) << kopro2;
  // A contact of a partner no round touches, that main gave PC2.
  const std::string contact =
      Q1(st[1], "select min(ID_PARTNER_KONTAKT) as V from PARTNER_KONTAKT where ST is null and ID_PARTNER not in (" +
                    in_partners + ")");
  ASSERT_FALSE(contact.empty());
  ASSERT_EQ(contact.find('<'), std::string::npos) << contact;
  ASSERT_EQ(kopro3.find('<'), std::string::npos) << kopro3;
  reading.reset();
  const std::string deleted = "Smazáno na stanici : ";
  const std::string held = "Přeskočeno        : PARTNER, ";
  const std::vector<std::string> code_and_name = {"PARTNER", "PARTNER_NAZEV"};
  {
    SCOPED_TRACE("round 2, the first after the upgrade");
    const std::string renames = SetPartner(P[0], "PARTNER = 'LM-0'") + SetPartner(P[3], "PARTNER = 'LM-3'") +
                                SetPatient(A[0], "PACIENT = 'LM-TMP'") + SetPatient(A[1], "PACIENT = " + Quote(a[0])) +
                                SetPatient(A[0], "PACIENT = " + Quote(a[1]));
    Exec(Main(), renames + SetPartner(P[5], "PARTNER_NAZEV = 'L2 hlavní Řehoř'"));
    Record(Main(), "main", 2, "PARTNER", "ID_PARTNER", P[0], {"PARTNER"});
    Record(Main(), "main", 2, "PARTNER", "ID_PARTNER", P[3], {"PARTNER"});
    Record(Main(), "main", 2, "PARTNER", "ID_PARTNER", P[5], {"PARTNER_NAZEV"});
    for (const std::string& k : A) Record(Main(), "main", 2, "PACIENT", "ID_PACIENT", k, {"PACIENT"});
    Exec(st[0], journal_on + SetPartner(P[0], "PARTNER_NAZEV = 'L2 PC1 Šťastný', ST = 'U'") +
                    SetPartner(P[1], "PARTNER = 'LS-TMP'") +
                    SetPartner(P[2], "PARTNER = " + Quote(c[1]) + ", PARTNER_NAZEV = 'L2 PC1 b', ST = 'U'") +
                    SetPartner(P[1], "PARTNER = " + Quote(c[2]) + ", PARTNER_NAZEV = 'L2 PC1 a', ST = 'U'"));
    Record(st[0], "PC1", 2, "PARTNER", "ID_PARTNER", P[0], {"PARTNER_NAZEV"});
    for (int i : {1, 2}) Record(st[0], "PC1", 2, "PARTNER", "ID_PARTNER", P[i], code_and_name);
    Exec(st[1], journal_on + SetPartner(P[3], "PARTNER = 'LS-3', PARTNER_NAZEV = 'L2 PC2 Žluťoučký', ST = 'U'") +
                    "delete from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact + ";\n");
    Record(st[1], "PC2", 2, "PARTNER", "ID_PARTNER", P[3], code_and_name);
    Exec(st[2], journal_on + SetPartner(P[4], "PARTNER = 'LS-4', PARTNER_NAZEV = 'L2 PC3', ST = 'U'") +
                    SetPatient(A[0], "JMENO = 'L2 PC3 Čert', ST = 'U'"));
    Record(st[2], "PC3", 2, "PARTNER", "ID_PARTNER", P[4], code_and_name);
    Record(st[2], "PC3", 2, "PACIENT", "ID_PACIENT", A[0], {"JMENO"});
    std::vector<std::string> views;
    for (int n = 1; n <= 3; ++n) {
      Pack(st[n - 1], n);
      // The station's data as the round plays them: under main's codes (the sweep finds
      // rows by their values).
      views.push_back(station(n, "r2_view"));
      fs::copy_file(st[n - 1], views.back(), fs::copy_options::overwrite_existing);
      Exec(views.back(), renames);
    }
    want_.partners[P[0]] = "LM-0|L2 PC1 Šťastný";
    want_.partners[P[3]] = "LM-3|" + nm[3];
    want_.partners[P[4]] = "LS-4|L2 PC3";
    want_.partners[P[5]] = c[5] + "|L2 hlavní Řehoř";
    want_.patients[A[0]] = a[1] + "|L2 PC3 Čert";
    want_.patients[A[1]] = a[0] + "|" + an[1];
    auto sweep = Sweep(views);
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    ExpectRound(round, TFrmMldrMain::roIncomplete, {1, 2, 3},
                {{1, {held, "'" + c[2] + "'"}},
                 {2, {held, "'LS-3'", deleted + "PARTNER_KONTAKT, ID_PARTNER_KONTAKT = " + contact + ","}}});
    EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact), "1");
  }
  std::string added;
  {
    SCOPED_TRACE("round 3, PC3 skips");
    Exec(Main(), SetPartner(P[3], "ULICE = 'L3 Hlavní 3'"));
    Record(Main(), "main", 3, "PARTNER", "ID_PARTNER", P[3], {"ULICE"});
    const std::string pc1 = Unpack(1, "r3_pc1.fdb"), pc2 = Unpack(2, "r3_pc2.fdb");
    Exec(pc2, journal_on + "delete from KOPROLOGIE where ID_KOPROLOGIE = " + kopro2 + ";\n");
    Pack(pc2, 2);
    Exec(pc1, journal_on + "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (gen_id(GEN_PARTNER, "
                           "1), 'L3-NEW', 'L3 PC1 Ďábel', 'I');\n" +
                  Set("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", visits[0], "CAS = '22:57:16.1234', ST = 'U'"));
    Record(pc1, "PC1", 3, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", visits[0], {"CAS", "DATUM"});
    Pack(pc1, 1);
    // PC2's held row as main has it beside the station's edits, for the sweep.
    const std::string view2 = station(2, "r3_view");
    fs::copy_file(pc2, view2, fs::copy_options::overwrite_existing);
    Exec(view2, SetPartner(P[3], "ULICE = 'L3 Hlavní 3'"));
    auto sweep = Sweep({pc1, view2});
    const std::string visits_before = Q1(Main(), "select count(*) as V from DENNI_ZAZNAM");
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    ExpectRound(round, TFrmMldrMain::roIncomplete, {1, 2},
                {{1, {held, "'" + c[2] + "'"}},
                 {2, {held, "'LS-3'", deleted + "KOPROLOGIE, ID_KOPROLOGIE = " + kopro2 + ","}}});
    added = Q1(Main(), "select ID_PARTNER as V from PARTNER where PARTNER = 'L3-NEW'");
    EXPECT_EQ(Q1(Main(), "select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + added), "L3 PC1 Ďábel");
    // The moved visit played into main's row: no visit beside it.
    EXPECT_EQ(Q1(Main(), "select count(*) as V from DENNI_ZAZNAM"), visits_before);
  }
  {
    SCOPED_TRACE("round 4, PC3 back with the data of round 2");
    Exec(Main(), SetPartner(P[1], "PARTNER = 'LM-TMP'") + SetPartner(P[2], "PARTNER = " + Quote(c[1])) +
                     SetPartner(P[1], "PARTNER = " + Quote(c[2])) + SetPartner(P[3], "PARTNER = 'LS-3'"));
    for (int i : {1, 2, 3}) Record(Main(), "main", 4, "PARTNER", "ID_PARTNER", P[i], {"PARTNER"});
    const std::string pc1 = Unpack(1, "r4_pc1.fdb"), pc2 = Unpack(2, "r4_pc2.fdb"), pc3 = Unpack(3, "r4_pc3.fdb");
    Exec(pc1, journal_on + SetPartner(P[7], "PARTNER_NAZEV = 'L4 PC1 Kůň', ST = 'U'"));
    Record(pc1, "PC1", 4, "PARTNER", "ID_PARTNER", P[7], {"PARTNER_NAZEV"});
    Exec(pc2, journal_on + SetPartner(P[7], "ULICE = 'L4 Ulice PC2', ST = 'U'") +
                  Set("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", visits[1],
                      "DATUM = '2026-06-20', CAS = '07:05:03.0042', ST = 'U'"));
    Record(pc2, "PC2", 4, "PARTNER", "ID_PARTNER", P[7], {"ULICE"});
    Record(pc2, "PC2", 4, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", visits[1], {"DATUM", "CAS"});
    Exec(pc3, journal_on + SetPartner(P[6], "PARTNER = 'LS-6', PARTNER_NAZEV = 'L4 PC3 Úl', ST = 'U'") +
                  "delete from KOPROLOGIE where ID_KOPROLOGIE = " + kopro3 + ";\n");
    Record(pc3, "PC3", 4, "PARTNER", "ID_PARTNER", P[6], code_and_name);
    Pack(pc1, 1);
    Pack(pc2, 2);
    Pack(pc3, 3);
    // PC2's held row as it plays: main's street stays.
    const std::string view2 = station(2, "r4_view");
    fs::copy_file(pc2, view2, fs::copy_options::overwrite_existing);
    Exec(view2, SetPartner(P[3], "ULICE = 'L3 Hlavní 3'"));
    want_.partners[P[1]] = c[2] + "|L2 PC1 a";
    want_.partners[P[2]] = c[1] + "|L2 PC1 b";
    want_.partners[P[3]] = "LS-3|L2 PC2 Žluťoučký";
    // PC1's name and PC2's street, each station's own column.
    want_.partners[P[7]] = c[7] + "|L4 PC1 Kůň";
    auto sweep = Sweep({pc1, view2, pc3});
    const std::string visits_before = Q1(Main(), "select count(*) as V from DENNI_ZAZNAM");
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    ExpectRound(round, TFrmMldrMain::roIncomplete, {1, 2, 3},
                {{1, {"Přepsáno          : PARTNER, klíč " + P[7] + ": záznam změnila i stanice \"PC2\" sehraná po "
                      "ní"}},
                 {3, {held, "'LS-6'", deleted + "KOPROLOGIE, ID_KOPROLOGIE = " + kopro3 + ","}}});
    EXPECT_EQ(Q1(Main(), "select ULICE as V from PARTNER where ID_PARTNER = " + P[3]), "L3 Hlavní 3");
    EXPECT_EQ(Q1(Main(), "select count(*) as V from DENNI_ZAZNAM"), visits_before);
  }
  {
    SCOPED_TRACE("round 5");
    Exec(Main(), SetPartner(P[6], "PARTNER = 'LS-6'"));
    Record(Main(), "main", 5, "PARTNER", "ID_PARTNER", P[6], {"PARTNER"});
    const std::string pc1 = Unpack(1, "r5_pc1.fdb"), pc2 = Unpack(2, "r5_pc2.fdb"), pc3 = Unpack(3, "r5_pc3.fdb");
    Exec(pc1, journal_on + "delete from PARTNER where ID_PARTNER = " + added + ";\n");
    Exec(pc2, journal_on + SetPatient(A[1], "JMENO = 'L5 PC2 Líska', ST = 'U'"));
    Record(pc2, "PC2", 5, "PACIENT", "ID_PACIENT", A[1], {"JMENO"});
    Exec(pc3, journal_on + Set("DOKLAD_POLOZKA_FA", "ID_DOKLAD_POLOZKA", item, "CAS = '06:01:02.0301', ST = 'U'") +
                  Set("DOKLAD", "ID_DOKLAD", item_document, "ST = 'U'"));
    Record(pc3, "PC3", 5, "DOKLAD_POLOZKA_FA", "ID_DOKLAD_POLOZKA", item, {"CAS"});
    for (int n = 1; n <= 3; ++n) Pack(n == 1 ? pc1 : n == 2 ? pc2 : pc3, n);
    want_.partners[P[6]] = "LS-6|L4 PC3 Úl";
    want_.patients[A[1]] = a[0] + "|L5 PC2 Líska";
    const std::string items =
        Q1(Main(), "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + item_document);
    auto sweep = Sweep({pc1, pc2, pc3});
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    ExpectRound(round, -1, {1, 2, 3}, {{1, {deleted + "PARTNER, ID_PARTNER = " + added + ","}}});
    EXPECT_EQ(Q1(Main(), "select PARTNER as V from PARTNER where ID_PARTNER = " + added), "L3-NEW");
    EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + item_document), items);
  }
}

}  // namespace
}  // namespace pelvar::test
