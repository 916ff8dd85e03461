// Seeded random rounds of main and its stations (three unless told otherwise) over the
// small practice: each round every station and main (as another program would, its
// journal on) make random edits of the rows they share and of rows of their own, and an
// oracle checks what must hold after the round in main and in every delivery:
// - every station change arrived once, into its own row (a new row into a row main did
//   not have), or is listed in the station's log: held (and listed again every round it
//   is still held), overwritten by a station played later, or a delete the play-in does
//   not carry;
// - every edit of main's survives, in main and in every delivery that does not carry the
//   station's version of the row, or a station's log names the value it replaced;
// - no natural key or person twice, no reference without its row, no row moved to
//   another parent that neither side gave it;
// - the exit status is 0 or 3 (a row a step refuses by its rules is only logged).
// Each finding is a line "round N: what broke" (RandomRounds::Run returns them).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "held_rows_fixture.h"
#include "life_fixture.h"
#include "support/direct_query.h"

namespace pelvar::test {
// Each test file that includes it gets its own copy.
namespace {

// A table kind the rounds edit: its key, its code (none: ""), the text columns
// either side edits, the parent reference a row keeps, and whether its rows may
// be deleted (no row refers to them).
struct RandomTable {
  const char* table;
  const char* key;
  const char* code;
  std::vector<const char*> texts;
  const char* parent_column;  // "" when none
  const char* parent_table;
  // References main re-points or clears (a column, and the value set: "null" or
  // a select of another key).
  std::vector<std::pair<const char*, const char*>> main_refs;
  const char* date;  // a date column either side corrects ("" when none)
  const char* time;  // a time column ("" when none)
  bool deletable;
};

const std::vector<RandomTable>& RandomTables() {
  static const std::vector<RandomTable> tables = {
      {"PARTNER",
       "ID_PARTNER",
       "PARTNER",
       {"PARTNER_NAZEV", "TELEFON", "OBEC"},
       "",
       "",
       {{"ID_PRACOVISTE", "null"}, {"ID_PRACOVISTE", "(select min(ID_PRACOVISTE) from PRACOVISTE)"}},
       "DATUM_REGISTRACE",
       "",
       false},
      {"PACIENT",
       "ID_PACIENT",
       "PACIENT",
       {"JMENO", "PLEMENO"},
       "ID_PARTNER",
       "PARTNER",
       {{"ID_DRUH", "null"}, {"ID_PRACOVISTE", "null"}},
       "DATUM_NAROZENI",
       "",
       false},
      {"PARTNER_KONTAKT", "ID_PARTNER_KONTAKT", "", {"PARTNER_KONTAKT"}, "ID_PARTNER", "PARTNER", {}, "", "", true},
      {"DOKLAD",
       "ID_DOKLAD",
       "",
       {"DODATEK", "VARIABILNI_SYMBOL"},
       "ID_PARTNER",
       "PARTNER",
       {{"ID_VLASTNI_ZASTUPCE", "null"}},
       "DATUM_DOKLADU",
       "",
       false},
      {"DENNI_ZAZNAM",
       "ID_DENNI_ZAZNAM",
       "",
       {"DIAGNOZA_POPIS", "HODNOCENI"},
       "ID_PRIPAD",
       "PRIPAD",
       {{"ID_ORG_JEDNOTKA", "null"}},
       "DATUM",
       "CAS",
       false},
      {"PRIPAD", "ID_PRIPAD", "PRIPAD", {"POPIS"}, "ID_PACIENT", "PACIENT", {}, "", "", false},
      {"DIAGNOZA", "ID_DIAGNOZA", "DIAGNOZA", {"DIAGNOZA_NAZEV"}, "", "", {}, "", "", false},
      {"SKLAD", "ID_SKLAD", "SKLAD", {"SKLAD_NAZEV"}, "", "", {}, "", "", false},
      {"CENIK", "ID_CENIK", "CENIK", {"CENIK_NAZEV"}, "", "", {}, "", "", false},
  };
  return tables;
}

class RandomRounds {
 public:
  // The settings of a run: the seed, the rounds after the first (which hands
  // every station the practice), and the edits of main and of each station a
  // round (at most).
  struct Settings {
    uint32_t seed = 1;
    int rounds = 2;
    int stations = 3;
    // Only edits clear of the faults known and being mended (the check CI runs).
    bool avoid_known = false;
    int main_edits = 6;
    int station_edits = 5;
  };
  // How a round of the wizard ended.
  struct Played {
    bool finished = false;
    int outcome = -1;  // the program's exit status
  };
  // The fixture's operations the rounds use.
  struct Ops {
    std::function<std::string()> main;
    std::function<Played()> play;                                // plays a round of the stations
    std::function<std::string(int, const std::string&)> unpack;  // station n's delivery, restored as the name given
    std::function<void(const std::string&, int)> pack;
    std::function<std::string(int)> log;                               // station n's log of the last round
    std::function<void(const std::string&, const std::string&)> note;  // a script run, by name (for a look later)
  };

  RandomRounds(const Settings& s, Ops ops) : s_(s), ops_(std::move(ops)), rng_(s.seed) {}

  // Plays the rounds; the findings, each "round N: ...".
  std::vector<std::string> Run() {
    {
      if (!ops_.play().finished) return {"round 0: not finished"};
    }
    Baseline();
    for (round_ = 1; round_ <= s_.rounds; ++round_) {
      OneRound();
      if (::testing::Test::HasFatalFailure()) break;
    }
    return findings_;
  }

 private:
  // A change of a station: a value it wrote (a marker no other row holds) in a
  // row it was given (key) or a new row (key empty), with the reference that
  // row must keep.
  struct StationChange {
    int station, round;
    const RandomTable* t;
    std::string column, marker, key;
    std::string ref_column, ref_key,
        ref_marker;  // the parent: a key of main, or the marker of a new parent
    const RandomTable* ref_table = nullptr;
    bool given() const { return !key.empty(); }
  };
  // An edit of main: column of row key now holds value (read as Cell reads it).
  struct MainEdit {
    const RandomTable* t;
    std::string key, column, value;
  };

  uint32_t Next(uint32_t n) { return n == 0 ? 0 : rng_() % n; }
  bool Chance(uint32_t percent) { return Next(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Next(static_cast<uint32_t>(v.size()))];
  }

  void Fail(const std::string& what) { findings_.push_back("round " + std::to_string(round_) + ": " + what); }

  // A cell as the checks compare it: NULL, '' and blanks are one empty value.
  static std::string Cell(const std::string& db, const RandomTable& t, const std::string& column,
                          const std::string& key) {
    const std::vector<std::string> v =
        Qn(db, std::string("select coalesce(nullif(trim(cast(") + column +
                   " as varchar(200))), ''), '<empty>') as V from " + t.table + " where " + t.key + " = " + key);
    return v.empty() ? "<no row>" : v[0];
  }
  static std::vector<std::string> KeysWith(const std::string& db, const RandomTable& t, const std::string& column,
                                           const std::string& value) {
    return Qn(db, std::string("select ") + t.key + " as V from " + t.table + " where " + column + " = '" + value + "'");
  }
  static bool HasRow(const std::string& db, const RandomTable& t, const std::string& key) {
    return Q1(db, std::string("select count(*) as V from ") + t.table + " where " + t.key + " = " + key) == "1";
  }

  // What is wrong already after the first round (the generated practice's own
  // data) is no finding of the rounds.
  void Baseline() {
    const KeptAttachments kept;
    const std::string main = ops_.main();
    for (const std::string& d : NaturalKeysHeldTwice(main)) base_.insert(d);
    for (const std::string& d : PersonsHeldTwice(main)) base_.insert(d);
    for (const std::string& d : DanglingCarriedRefs(main, false)) base_.insert(d);
  }

  // The rows of t main has (the first ones by key: a small pool, so that main
  // and the stations meet in the same rows), of which station db holds each
  // unmarked.
  std::vector<std::string> Pool(const std::string& main, const std::string& db, const RandomTable& t) {
    std::vector<std::string> keys;
    if (std::string(t.table) == "PRIPAD") {
      // Every patient has its default case first: half the pool default cases, half the
      // cases a user named.
      for (const char* kind : {"=", "<>"})
        for (const std::string& k : Qn(main, std::string("select ID_PRIPAD as V from PRIPAD where ID_PRIPAD > 0 and "
                                                         "AKTIVNI ") + kind + " 'O' order by ID_PRIPAD rows 5"))
          keys.push_back(k);
    } else {
      keys = Qn(main, std::string("select ") + t.key + " as V from " + t.table + " where " + t.key + " > 0 order by " +
                          t.key + " rows 10");
    }
    if (db.empty()) return keys;
    const std::vector<std::string> unmarked =
        Qn(db, std::string("select ") + t.key + " as V from " + t.table + " where ST is null and " + t.key + " > 0");
    const std::set<std::string> at(unmarked.begin(), unmarked.end());
    std::vector<std::string> out;
    for (const std::string& k : keys)
      if (at.count(k) != 0) out.push_back(k);
    return out;
  }

  // Whether a case is a patient's default case "Nezařazené návštěvy" (kept open for its
  // unsorted visits, whatever its name now).
  static bool DefaultCase(const std::string& db, const std::string& key) {
    return Q1(db, "select count(*) as V from PRIPAD where AKTIVNI = 'O' and ID_PRIPAD = " + key) == "1";
  }

  std::string Marker(const std::string& who, int i) {
    return "R" + std::to_string(round_) + who + "E" + std::to_string(i);
  }

  static std::string Update(const RandomTable& t, const std::string& key, const std::string& set) {
    return std::string("update ") + t.table + " set " + set + " where " + t.key + " = " + key + ";\n";
  }

  // Main's edits of the round, as another program makes them (its journal on).
  std::string MainEdits(const std::string& main) {
    const KeptAttachments kept;
    std::string script = kJournalOn;
    const auto& tables = RandomTables();
    const int n = 1 + static_cast<int>(Next(static_cast<uint32_t>(s_.main_edits)));
    for (int i = 0; i < n; ++i) {
      const RandomTable& t = Pick(tables);
      const std::vector<std::string> pool = Pool(main, "", t);
      if (pool.empty()) continue;
      const std::string key = Pick(pool);
      if (main_deleted_.count({t.table, key}) != 0 || main_deleted_ever_.count({t.table, key}) != 0) continue;
      if (!main_rows_.insert({t.table, key}).second) continue;  // one edit a row: none overwrites another
      const std::string m = Marker("M", i);
      const uint32_t op = Next(7);
      // Clear of the known faults: no renamed or emptied codes, no references.
      if (s_.avoid_known && (op == 2 || op == 3 || op == 4)) continue;
      switch (op) {
        case 0:
        case 1: {
          const std::string column = Pick(t.texts);
          script += Update(t, key, column + " = '" + m + "'");
          main_edits_.push_back({&t, key, column, m});
          break;
        }
        case 2:
          if (*t.code == 0) break;
          script += Update(t, key, std::string(t.code) + " = '" + m + "'");
          main_edits_.push_back({&t, key, t.code, m});
          break;
        case 3:
          if (*t.code == 0 || std::string(t.table) == "PRIPAD") break;
          script += Update(t, key, std::string(t.code) + " = " + Pick(std::vector<std::string>{"null", "''", "' '"}));
          main_edits_.push_back({&t, key, t.code, "<empty>"});
          break;
        case 4: {
          if (t.main_refs.empty()) break;
          const auto& [column, value] = Pick(t.main_refs);
          script += Update(t, key, std::string(column) + " = " + value);
          // Read back once written: what main holds is what must stay.
          pending_main_reads_.push_back({&t, key, column, ""});
          break;
        }
        case 5:
          if (*t.date != 0) {
            script += Update(t, key,
                             std::string(t.date) + " = coalesce(" + t.date + ", date '2026-01-01') - " +
                                 std::to_string(1 + Next(20)));
            pending_main_reads_.push_back({&t, key, t.date, ""});
          }
          if (*t.time != 0) {
            script += Update(t, key,
                             std::string(t.time) + " = coalesce(" + t.time + ", time '08:00') + " +
                                 std::to_string(60 * (1 + Next(50))));
            pending_main_reads_.push_back({&t, key, t.time, ""});
          }
          if (std::string(t.table) == "PACIENT" && Chance(50) && !s_.avoid_known) {
            // Re-pointed to another owner.
            const std::vector<std::string> partners = Pool(main, "", RandomTables()[0]);
            script += Update(t, key, "ID_PARTNER = " + Pick(partners));
            pending_main_reads_.push_back({&t, key, "ID_PARTNER", ""});
          }
          break;
        case 6:
          if (!t.deletable) break;
          script += std::string("delete from ") + t.table + " where " + t.key + " = " + key + ";\n";
          main_deleted_.insert({t.table, key});
          break;
      }
    }
    return script;
  }

  // Station n's edits of the round on its database db.
  std::string StationEdits(int n, const std::string& main, const std::string& db) {
    const KeptAttachments kept;
    std::string script = kJournalOn;
    const auto& tables = RandomTables();
    const RandomTable& partners = tables[0];
    const int count = 1 + static_cast<int>(Next(static_cast<uint32_t>(s_.station_edits)));
    const std::string who = "S" + std::to_string(n);
    for (int i = 0; i < count; ++i) {
      const std::string m = Marker(who, i);
      if (Chance(25)) {
        // New rows: a partner (with a contact and a patient of its own), a row
        // of a code list, or a contact of a partner it was given; codes new,
        // empty or blank.
        std::string code = Pick(std::vector<std::string>{"'" + m + "'", "'" + m + "'", "null", "''", "' '"});
        if (s_.avoid_known) code = "'" + m + "'";
        switch (Next(3)) {
          case 0: {
            script +=
                "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, "
                "ST) values (gen_id(GEN_PARTNER, 1), " +
                code + ", '" + m + "', 'I');\n";
            changes_.push_back({n, round_, &partners, "PARTNER_NAZEV", m, ""});
            if (Chance(60)) {
              const std::string c = m + "K";
              script +=
                  "insert into PARTNER_KONTAKT (ID_PARTNER_KONTAKT, "
                  "ID_PARTNER, PARTNER_KONTAKT, TYP_KONTAKTU, ST) "
                  "values (gen_id(GEN_PARTNER_KONTAKT, 1), "
                  "gen_id(GEN_PARTNER, 0), '" +
                  c + "', 'tel', 'I');\n";
              changes_.push_back({n, round_, &tables[2], "PARTNER_KONTAKT", c, "", "ID_PARTNER", "", m, &partners});
            }
            if (Chance(60)) {
              const std::string a = m + "P";
              script +=
                  "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, "
                  "ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), '" +
                  a + "', '" + a + "', gen_id(GEN_PARTNER, 0), 'I');\n";
              changes_.push_back({n, round_, &tables[1], "JMENO", a, "", "ID_PARTNER", "", m, &partners});
            }
            break;
          }
          case 1: {
            const RandomTable& t = tables[6 + Next(3)];
            script += std::string("insert into ") + t.table + " (" + t.key + ", " + t.code + ", " + t.texts[0] +
                      ", ST) values (gen_id(GEN_" + t.table + ", 1), " + code + ", '" + m + "', 'I');\n";
            changes_.push_back({n, round_, &t, t.texts[0], m, ""});
            break;
          }
          case 2: {
            const std::vector<std::string> pool = Pool(main, db, partners);
            if (pool.empty()) break;
            const std::string parent = Pick(pool);
            script +=
                "insert into PARTNER_KONTAKT (ID_PARTNER_KONTAKT, "
                "ID_PARTNER, PARTNER_KONTAKT, TYP_KONTAKTU, ST) "
                "values (gen_id(GEN_PARTNER_KONTAKT, 1), " +
                parent + ", '" + m + "', 'tel', 'I');\n";
            changes_.push_back({n, round_, &tables[2], "PARTNER_KONTAKT", m, "", "ID_PARTNER", parent, "", &partners});
            break;
          }
        }
        continue;
      }
      const RandomTable& t = Pick(tables);
      const std::vector<std::string> pool = Pool(main, db, t);
      if (pool.empty()) continue;
      const std::string key = Pick(pool);
      if (!touched_[n].insert({t.table, key}).second) continue;  // one edit a row: the script's order is no matter
      StationChange c{n, round_, &t, Pick(t.texts), m, key};
      std::string set = c.column + " = '" + m + "'";
      const uint32_t op = Next(6);
      // Clear of the known faults: no edits of contacts or of default cases, no emptied
      // codes, no renamed code-list rows.
      const std::string table = t.table;
      if (s_.avoid_known && ((table == "PARTNER_KONTAKT" && op != 4) || (table == "PRIPAD" && DefaultCase(db, key)) ||
                             op == 1 || (op == 0 && table != "PARTNER" && table != "PACIENT")))
        continue;
      switch (op) {
        case 0:  // a rename
          if (*t.code != 0) {
            c.column = t.code;
            set = std::string(t.code) + " = '" + m + "'";
          }
          break;
        case 1:  // an emptied or blank code
          if (*t.code != 0 && std::string(t.table) != "PRIPAD")
            set += std::string(", ") + t.code + " = " + Pick(std::vector<std::string>{"null", "''", "' '"});
          break;
        case 2:  // a date or time corrected
          if (*t.date != 0) set += std::string(", ") + t.date + " = coalesce(" + t.date + ", date '2026-01-01') + 1";
          if (*t.time != 0) set += std::string(", ") + t.time + " = coalesce(" + t.time + ", time '08:00') + 600";
          break;
        case 3:  // re-pointed to another parent it was given
          if (std::string(t.table) == "PACIENT" || std::string(t.table) == "PARTNER_KONTAKT") {
            const std::vector<std::string> parents = Pool(main, db, partners);
            if (!parents.empty()) {
              c.ref_column = t.parent_column;
              c.ref_key = Pick(parents);
              c.ref_table = &partners;
              set += std::string(", ") + t.parent_column + " = " + c.ref_key;
            }
          }
          break;
        case 4:  // a delete
          if (t.deletable) {
            script += std::string("delete from ") + t.table + " where " + t.key + " = " + key + ";\n";
            deletes_.push_back({n, round_, &t, "", "", key});
            continue;
          }
          break;
        default:
          break;
      }
      script += Update(t, key, set + ", ST = 'U'");
      changes_.push_back(c);
    }
    return script;
  }

  void OneRound() {
    main_edits_.clear();
    pending_main_reads_.clear();
    deletes_.clear();
    touched_.clear();
    main_rows_.clear();
    const std::string main = ops_.main();
    std::vector<std::string> db(static_cast<size_t>(s_.stations));
    for (int n = 1; n <= s_.stations; ++n) {
      db[n - 1] = Given(n, "random_r" + std::to_string(round_) + "_pc" + std::to_string(n) + ".fdb");
      if (Chance(15)) {
        // The station worked, then went back to its own backup (the delivery it
        // was given) and worked again: only what it did after the restore
        // counts.
        const size_t changes = changes_.size(), deletes = deletes_.size();
        const std::string before = StationEdits(n, main, db[n - 1]);
        ops_.note("r" + std::to_string(round_) + "_pc" + std::to_string(n) + "_before_restore.sql", before);
        Exec(db[n - 1], before);
        changes_.resize(changes);
        deletes_.resize(deletes);
        touched_[n].clear();
        db[n - 1] = Given(n, "random_r" + std::to_string(round_) + "_pc" + std::to_string(n) + "_back.fdb");
      }
    }
    // The stations work on what they were given (main's rows as they were
    // before its edits of this round), then main's other program edits.
    const size_t first_new = changes_.size();
    for (int n = 1; n <= s_.stations; ++n) {
      const std::string script = StationEdits(n, main, db[n - 1]);
      ops_.note("r" + std::to_string(round_) + "_pc" + std::to_string(n) + ".sql", script);
      Exec(db[n - 1], script);
      ops_.pack(db[n - 1], n);
    }
    const std::string main_script = MainEdits(main);
    ops_.note("r" + std::to_string(round_) + "_main.sql", main_script);
    Exec(main, main_script);
    std::map<std::pair<std::string, std::string>, std::string> parents_before;
    std::map<std::string, std::set<std::string>> keys_before;
    {
      const KeptAttachments kept;
      for (const MainEdit& e : pending_main_reads_)
        main_edits_.push_back({e.t, e.key, e.column, Cell(main, *e.t, e.column, e.key)});
      // The rows and the parents main has before the round.
      for (const RandomTable& t : RandomTables()) {
        const std::vector<std::string> k = Qn(main, std::string("select ") + t.key + " as V from " + t.table);
        keys_before[t.table].insert(k.begin(), k.end());
      }
      for (size_t i = first_new; i < changes_.size(); ++i) {
        const StationChange& c = changes_[i];
        if (c.given() && *c.t->parent_column != 0)
          parents_before[{c.t->table, c.key}] = Cell(main, *c.t, c.t->parent_column, c.key);
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
    const Played r = ops_.play();
    if (!r.finished) {
      Fail("the round did not finish");
      return;
    }
    std::vector<std::string> logs;
    for (int n = 1; n <= s_.stations; ++n) logs.push_back(ops_.log(n));
    CheckRound(r, main, logs, keys_before, parents_before);
  }

  // Station n's delivery as a database of its own named name: restored from its
  // medium once, copied after.
  std::string Given(int n, const std::string& name) {
    std::string& restored = delivered_[n];
    if (restored.empty()) {
      restored = ops_.unpack(n, "random_delivered_" + name);
    }
    EndKeptAttachments();
    const std::string db = (std::filesystem::path(restored).parent_path() / name).string();
    std::filesystem::copy_file(restored, db, std::filesystem::copy_options::overwrite_existing);
    return db;
  }

  // A line of log, other than a change that arrived, that holds every one of
  // words.
  static bool Listed(const std::string& log, const std::vector<std::string>& words, const char* head = nullptr) {
    size_t at = 0;
    while (at < log.size()) {
      const size_t end = std::min(log.find('\n', at), log.size());
      const std::string line = log.substr(at, end - at);
      at = end + 1;
      if (line.rfind("Změněno", 0) == 0) continue;
      if (head != nullptr && line.rfind(head, 0) != 0) continue;
      bool all = true;
      for (const std::string& w : words) all = all && line.find(w) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  static bool NamesRow(const std::string& log, const RandomTable& t, const std::string& key,
                       const char* head = nullptr) {
    return Listed(log, {std::string(t.table), "klíč " + key + ":"}, head) ||
           Listed(log, {std::string(t.table) + ",", std::string(t.key) + " = " + key + ","}, head);
  }

  void CheckRound(const Played& r, const std::string& main, const std::vector<std::string>& logs,
                  const std::map<std::string, std::set<std::string>>& keys_before,
                  const std::map<std::pair<std::string, std::string>, std::string>& parents_before) {
    // The deliveries, restored first (each restore ends the attachments kept).
    for (int n = 1; n <= s_.stations; ++n)
      delivered_[n] = ops_.unpack(n, "random_r" + std::to_string(round_) + "_delivered" + std::to_string(n) + ".fdb");
    const KeptAttachments kept;
    if (r.outcome != 0 && r.outcome != 3) Fail("exit status " + std::to_string(r.outcome));
    std::vector<StationChange> still;
    for (const StationChange& c : changes_) {
      const std::string what = std::string(c.t->table) + "." + c.column + " '" + c.marker + "' of PC" +
                               std::to_string(c.station) + " (round " + std::to_string(c.round) +
                               (c.given() ? ", row " + c.key : ", new row") + ")";
      const std::vector<std::string> at = KeysWith(main, *c.t, c.column, c.marker);
      const std::string& log = logs[c.station - 1];
      if (at.size() > 1) {
        Fail(what + " stands in " + std::to_string(at.size()) + " rows of main");
        continue;
      }
      if (at.size() == 1) {
        const std::string& row = at[0];
        const bool revived = c.given() && (main_deleted_.count({c.t->table, c.key}) != 0 ||
                                           main_deleted_ever_.count({c.t->table, c.key}) != 0);
        if (c.given() && row != c.key && !revived)
          Fail(what + " arrived in row " + row +
               (HasRow(main, *c.t, c.key) ? ", beside its own row, which keeps " + Cell(main, *c.t, c.column, c.key)
                                          : ""));
        if (!c.given() && keys_before.at(c.t->table).count(row) != 0)
          Fail(what + " arrived in main's existing row " + row + " (" +
               Cell(main, *c.t, c.t->code[0] ? c.t->code : c.column, row) + ")");
        if (c.given() && c.round == round_ && *c.t->parent_column != 0 && c.ref_column.empty()) {
          const auto before = parents_before.find({c.t->table, c.key});
          const std::string now = Cell(main, *c.t, c.t->parent_column, row);
          // A row main deleted before the round that the station's edit brings back as a
          // new row ("Obnoveno") had no parent in main to keep.
          const bool brought_back = revived && before != parents_before.end() && before->second == "<no row>";
          // Another station of the round re-pointed the row to the parent it now has.
          const bool repointed = std::any_of(changes_.begin(), changes_.end(), [&](const StationChange& d) {
            if (&d == &c || d.t != c.t || d.key != c.key || d.round != round_ || d.ref_column.empty()) return false;
            if (d.ref_marker.empty()) return d.ref_key == now;
            const std::vector<std::string> parent = KeysWith(main, *d.ref_table, "PARTNER_NAZEV", d.ref_marker);
            return parent.size() == 1 && parent[0] == now;
          });
          if (before != parents_before.end() && !brought_back && !repointed && now != before->second &&
              !NamesRow(log, *c.t, c.key, "Přepsáno"))
            Fail(what + ": its " + c.t->parent_column + " moved from " + before->second + " to " + now);
        }
        if (!c.ref_column.empty()) {
          const std::string now = Cell(main, *c.t, c.ref_column, row);
          std::string want = c.ref_key;
          if (!c.ref_marker.empty()) {
            const std::vector<std::string> parent = KeysWith(main, *c.ref_table, "PARTNER_NAZEV", c.ref_marker);
            want = parent.size() == 1 ? parent[0] : "<parent not in main>";
          }
          if (now != want && !(c.given() && NamesRow(log, *c.t, c.key, "Přepsáno")))
            Fail(what + ": its " + c.ref_column + " is " + now + ", not " + want);
        }
        continue;
      }
      // Not in main: overwritten by a station played later (named), or held and
      // listed.
      if (c.given() && c.round == round_ && NamesRow(log, *c.t, c.key, "Přepsáno")) continue;
      if (c.given() && c.round == round_ && main_deleted_.count({c.t->table, c.key}) != 0 && NamesRow(log, *c.t, c.key))
        continue;
      if (Listed(log, {c.marker}) || (c.given() && NamesRow(log, *c.t, c.key))) {
        // Held: its delivery carries it marked, and the next round must list it again;
        // a row refused for good is listed once and not delivered.
        if (Q1(delivered_[c.station], std::string("select count(*) as V from ") + c.t->table + " where ST is not null and " +
                                          c.column + " = '" + c.marker + "'") != "0")
          still.push_back(c);
        continue;
      }
      Fail(what + " is neither in main nor listed in its log");
    }
    changes_ = std::move(still);
    for (const StationChange& d : deletes_) {
      if (!HasRow(main, *d.t, d.key)) continue;  // main deleted it too
      if (!Listed(logs[d.station - 1],
                  {"Smazáno na stanici : " + std::string(d.t->table) + ", " + d.t->key + " = " + d.key + ","}))
        Fail(std::string("PC") + std::to_string(d.station) + "'s delete of " + d.t->table + " " + d.key +
             " is not named in its log");
    }
    // Main's edits stay, or a station's log names what replaced them.
    const auto named = [&](const RandomTable& t, const std::string& key) {
      for (int n = 0; n < s_.stations; ++n)
        if (NamesRow(logs[n], t, key, "Přepsáno")) return true;
      return false;
    };
    const auto touched = [&](const RandomTable& t, const std::string& key) {
      for (const auto& [n, rows] : touched_)
        if (rows.count({t.table, key}) != 0) return true;
      return false;
    };
    for (const MainEdit& e : main_edits_) {
      const std::string now = Cell(main, *e.t, e.column, e.key);
      if (now == e.value || named(*e.t, e.key)) continue;
      Fail(std::string("main's ") + e.t->table + "." + e.column + " of row " + e.key + " (" + e.value + ") is now " +
           now + (touched(*e.t, e.key) ? ", a station edited the row" : ", no station edited the row") + ", not named");
    }
    for (const auto& [table, key] : main_deleted_) {
      for (const RandomTable& t : RandomTables())
        if (table == t.table && HasRow(main, t, key) && !touched(t, key))
          Fail("main's delete of " + table + " " + key + " undone");
    }
    for (const auto& d : main_deleted_) main_deleted_ever_.insert(d);
    main_deleted_.clear();
    for (const std::string& d : NaturalKeysHeldTwice(main))
      if (base_.count(d) == 0) Fail("main: " + d);
    for (const std::string& d : PersonsHeldTwice(main))
      if (base_.count(d) == 0) Fail("main: " + d);
    for (const std::string& d : DanglingCarriedRefs(main, false))
      if (base_.count(d) == 0) Fail("main: " + d);
    // Every delivery: the same, and main's edits as main has them where it
    // carries main's row (unmarked).
    for (int n = 1; n <= s_.stations; ++n) {
      const std::string& delivered = delivered_[n];
      const std::string pc = "delivery " + std::to_string(n) + ": ";
      for (const std::string& d : NaturalKeysHeldTwice(delivered))
        if (base_.count(d) == 0) Fail(pc + d);
      for (const std::string& d : DanglingCarriedRefs(delivered))
        if (base_.count(d) == 0) Fail(pc + d);
      for (const MainEdit& e : main_edits_) {
        if (Q1(delivered, std::string("select count(*) as V from ") + e.t->table + " where ST is not null and " +
                              e.t->key + " = " + e.key) != "0")
          continue;
        const std::string in_main = Cell(main, *e.t, e.column, e.key), there = Cell(delivered, *e.t, e.column, e.key);
        if (there != in_main)
          Fail(pc + e.t->table + "." + e.column + " of row " + e.key + " is " + there + ", main has " + in_main);
      }
    }
  }

  Settings s_;
  Ops ops_;
  std::mt19937 rng_;
  int round_ = 0;
  std::vector<std::string> findings_;
  std::set<std::string> base_;
  std::map<int, std::string> delivered_;  // each station's last delivery, restored
  std::vector<StationChange> changes_, deletes_;
  std::vector<MainEdit> main_edits_, pending_main_reads_;
  std::set<std::pair<std::string, std::string>> main_deleted_, main_deleted_ever_, main_rows_;
  std::map<int, std::set<std::pair<std::string, std::string>>> touched_;
};

}  // namespace
}  // namespace pelvar::test
