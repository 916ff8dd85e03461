// The checked rounds of a practice's life, shared by the life tests: the integrity sweep
// over the stations' data as a round plays them, and a round of the whole wizard with the
// checks that hold after every round (see CheckedRound).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rounds_fixture.h"
#include "support/dbcache.h"
#include "support/direct_query.h"

namespace pelvar::test {
// Each test file that includes it gets its own copy.
namespace {

// The first `count` rows of a coded table (partners, patients) that the station database
// db was given and has not changed, each under a code no other row holds: their keys.
[[maybe_unused]] std::vector<std::string> SharedCodedRows(const std::string& db, const std::string& table,
                                                          const std::string& key, const std::string& code, int count) {
  return Qn(db, "select " + key + " as V from " + table + " x where " + key + " > 0 and " + code + " > '' and ST is "
                "null and (select count(*) from " + table + " y where y." + code + " = x." + code + ") = 1 order by " +
                key + " rows " + std::to_string(count));
}

// The databases restored from the stations' media, by the media's bytes: a medium read
// again unchanged (a delivery restored by the round's checks and again as the next round's
// station data) gives a copy of what its first restore made instead of another unzip and
// restore with the same result. Every medium's first restore is the peers' own.
class RestoredMedia {
 public:
  explicit RestoredMedia(std::string dir) : dir_(std::move(dir)) {}
  // target as restored from medium: a copy of an earlier restore of the same bytes, or
  // what restore() returns (kept when it reported no failure).
  std::string Get(const std::string& medium, const std::string& target, const std::function<std::string()>& restore) {
    namespace fs = std::filesystem;
    for (const auto& [kept_medium, kept_db] : kept_)
      if (dbcache::SameContents(medium, kept_medium)) {
        EndKeptAttachments();  // target may be one of them
        fs::remove(target);
        fs::copy_file(kept_db, target);
        return target;
      }
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int parts = result->total_part_count();
    const std::string db = restore();
    if (result->total_part_count() != parts || !fs::exists(db)) return db;
    fs::create_directories(dir_);
    const std::string stem = dir_ + "/" + std::to_string(kept_.size());
    fs::copy_file(medium, stem + ".zip", fs::copy_options::overwrite_existing);
    fs::copy_file(db, stem + ".fdb", fs::copy_options::overwrite_existing);
    kept_.emplace_back(stem + ".zip", stem + ".fdb");
    return db;
  }

 private:
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> kept_;  // a medium's bytes, its restored database
};

// Files made once for every test process of the build (the cache of support/dbcache.h),
// as PackPractice makes the plain stations' media: make() writes each of files (closed,
// at the paths given), which are kept under the key of `what` when it reported no failure;
// later calls copy them to the paths given instead.
[[maybe_unused]] void MadeOnce(const std::string& what, const std::vector<std::string>& files,
                               const std::function<void()>& make) {
  if (!dbcache::Dir()) {
    make();
    return;
  }
  const std::string key = dbcache::Key({"made once v1", what});
  const auto suffix = [](size_t i) { return "." + std::to_string(i); };
  dbcache::KeyLock lock(key);
  bool kept = true;
  for (size_t i = 0; i < files.size(); ++i) kept = kept && dbcache::Has(key, suffix(i));
  if (kept) {
    for (size_t i = 0; i < files.size(); ++i) dbcache::CopyOut(dbcache::EntryPath(key, suffix(i)), files[i]);
    return;
  }
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  const int parts = result->total_part_count();
  make();
  if (result->total_part_count() != parts) return;
  for (size_t i = 0; i < files.size(); ++i) dbcache::Store(files[i], key, suffix(i));
}

// Station n's journal on, as the program keeps it (so that its deletes are recorded).
const std::string kJournalOn = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";

// A coprology result "L1 PC<n>" that station n adds (on a day of its own: one day's result
// of a patient is one row, whichever station adds it).
[[maybe_unused]] std::string StationCoprology(int n) {
  return "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, ID_DOKLAD_POLOZKA, ST) "
         "select gen_id(GEN_KOPROLOGIE, 1), min(ID_PACIENT), 'L1 PC" + std::to_string(n) + "', '2026-06-1" +
         std::to_string(n) + "', -1, 'I' from PACIENT where ID_PACIENT > 0;\n";
}

// The rows a life tracks, as main should hold them: key -> "code|name", of partners and
// of patients.
struct TrackedRows {
  std::map<std::string, std::string> partners, patients;
};

// The tracked rows as db holds them, beside what they should be: each row's code and name
// under its own key. The expected texts are read through a listing, which drops the
// blanks around them: db's are compared without them too (a code with a blank before it
// is that code for every look-up).
[[maybe_unused]] void ExpectTrackedRows(const std::string& db, const TrackedRows& want_rows) {
  std::string sql;
  for (const auto& [key, v] : want_rows.partners)
    sql += std::string(sql.empty() ? "" : " union all ") + "select 'P' || ID_PARTNER || '=' || trim(PARTNER) || '|' || "
           "trim(PARTNER_NAZEV) as V from PARTNER where ID_PARTNER = " + key;
  for (const auto& [key, v] : want_rows.patients)
    sql += std::string(sql.empty() ? "" : " union all ") + "select 'A' || ID_PACIENT || '=' || trim(PACIENT) || '|' || "
           "trim(JMENO) as V from PACIENT where ID_PACIENT = " + key;
  if (sql.empty()) return;
  std::vector<std::string> want;
  for (const auto& [key, v] : want_rows.partners) want.push_back("P" + key + "=" + v);
  for (const auto& [key, v] : want_rows.patients) want.push_back("A" + key + "=" + v);
  std::vector<std::string> got = Qn(db, sql);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

class LifeRoundsDb : public MldrRoundsDb {
 protected:
  // The tables whose kept rows the delivery carries: those whose marks the play-in
  // clears, and the departments, workplaces and users.
  static const std::set<std::string>& ClearedTables() {
    static const std::set<std::string> tables = [] {
      std::set<std::string> out = {"ODDELENI", "PRACOVISTE", "UZIVATEL_NEW"};
      for (const TPlayStepDef& step : TMeldrun::PlaySteps()) {
        const std::string list = step.ClearedMarks;
        for (size_t from = 0; from < list.size();) {
          size_t end = list.find(',', from);
          if (end == std::string::npos) end = list.size();
          std::string t = list.substr(from, end - from);
          t.erase(0, t.find_first_not_of(' '));
          t.erase(t.find_last_not_of(' ') + 1);
          if (!t.empty()) out.insert(t);
          from = end + 1;
        }
      }
      return out;
    }();
    return tables;
  }
  // Station n's database from its medium, restored as stations/<name> (see RestoredMedia).
  std::string Unpack(int n, const std::string& name) {
    return restored_.Get(Medium(n), dir_.File("stations/" + name), [&] { return MldrRoundsDb::Unpack(n, name); });
  }
  void SetUp() override {
    MldrRoundsDb::SetUp();
    // The user lets a station's changed access right overwrite main's.
    SetDialogPravaRunner([](TFrmDialogPrava& d) {
      d.RadioGroupRozhodniClick(0);
      d.BtnOKClick();
    });
  }
  // The integrity sweep over the stations' data (station n's at [n - 1]) as the round
  // will play it.
  std::unique_ptr<PlayIntegrity> Sweep(const std::vector<std::string>& stations) {
    const KeptAttachments kept;  // the snapshot reads each database more than once
    auto sweep = std::make_unique<PlayIntegrity>(Main(), stations, AllPlayedTables(),
                                                 AllPlayRefs());
    // Cases kept open for unsorted visits are every patient's own; the play passes them
    // over, and an active case played in makes the patient's other cases inactive.
    sweep->PassedOver["PRIPAD"] = "AKTIVNI = 'O'";
    sweep->Rewritten.insert("PRIPAD.AKTIVNI");
    // Laboratory evaluations are only merged, never added.
    sweep->PassedOver["LABHODN"] = "ST = 'I'";
    // The wizard closes the stock issues and closing items up to a station's closing.
    sweep->Rewritten.insert({"DOKLAD_POLOZKA_SK.UZAVERKA", "DOKLAD_POLOZKA_UZ.TYP_POHYBU"});
    // An image's record type in main is its group's type.
    sweep->Rewritten.insert("OBRAZOVA_DOKUMENTACE.TYP_ZAZNAMU");
    sweep->Snapshot();
    return sweep;
  }

  // A round with the checks that hold after every round: each station's marked rows are
  // in the working database right after the station played (with their values, under
  // whatever key main gave them), or main holds their natural key (the row was skipped
  // where its table only adds rows, or merged and then overwritten by a later row of the
  // same key, which the log shows), or they are named in the station's logs and still
  // marked in the station database the play-in worked on; any other marked row is lost. Then every reference of main resolves, no generator is below its table's
  // highest key, no main row that no station marked changed, no natural key is held
  // twice, no person is held twice that was not before the round, and main keeps no
  // change mark.
  // foreign: the number of another practice's station, which the round offers after the
  // stations of the sweep (0: none); it is asked about, refused with the question's default,
  // never played, and kept in the run's archive with the file that tells what to do.
  Round CheckedRound(PlayIntegrity& sweep, int foreign = 0) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    const int stations = static_cast<int>(sweep.Stations());
    std::vector<Rows> reported(static_cast<size_t>(stations)), unreported(static_cast<size_t>(stations));
    // Persons main held twice before the round (its other writers may have made them).
    const std::vector<std::string> persons_before = PersonsHeldTwice(Main());
    Round round = PlayRound(foreign != 0 ? foreign : stations, [&](int s, const std::string& logs) {
      sweep.SetMain(Work("Main.fdb"));
      const auto changed = sweep.CheckChangedRows(static_cast<size_t>(s), logs);
      sweep.SetMain(Main());
      reported[s] = changed.reported_rows;
      unreported[s] = changed.unreported_rows;
    });
    // The checks read main and each delivery many times; nothing else changes them now.
    const KeptAttachments kept;
    EXPECT_TRUE(round.finished);
    if (foreign != 0) {
      ExpectForeignRefused(round, foreign);
      // Its question is the only box it adds.
      const std::string asked = "Databáze stanice \"" + StationName(foreign) + "\" (soubor " + Medium(foreign) + ")";
      std::erase_if(round.dialogs, [&asked](const std::string& t) { return t.rfind(asked, 0) == 0; });
    } else {
      EXPECT_TRUE(round.refused.empty());
    }
    // Rows main refuses to save are the only failures, and what tells of them the only
    // boxes.
    if (save_errors_.empty()) ExpectNoErrorBox(round);
    for (const EngineRun& r : round.runs) {
      EXPECT_EQ(r.init_errors + r.convert_errors, 0) << "PC" << r.station + 1 << "\n" << r.log;
      const auto expected = save_errors_.find(r.station);
      EXPECT_EQ(r.save_errors, expected == save_errors_.end() ? 0 : expected->second)
          << "PC" << r.station + 1 << "\n" << r.log;
    }
    save_errors_.clear();
    if (!round.finished) return round;
    for (const std::string& p : sweep.Check()) ADD_FAILURE() << p;
    for (const std::string& d : DanglingOrgAndUserRefs(Main())) ADD_FAILURE() << "main: " << d;
    for (const std::string& d : NaturalKeysHeldTwice(Main())) ADD_FAILURE() << "main: " << d;
    for (const std::string& d : PersonsHeldTwice(Main()))
      if (std::find(persons_before.begin(), persons_before.end(), d) == persons_before.end())
        ADD_FAILURE() << "main, since this round: " << d;
    // The natural keys of the rows not found in main, and whether those the logs name
    // are still marked, in one isql run per station database; then main's natural keys
    // of those tables and its change marks in one run.
    std::vector<std::map<std::string, std::map<std::string, std::string>>> at_station(static_cast<size_t>(stations));
    std::set<std::string> tables;
    for (int s = 0; s < stations; ++s) {
      if (reported[s].empty() && unreported[s].empty()) continue;
      const PlaySchema st = PlaySchema::Read(Played(s + 1));
      Rows all = reported[s];
      all.insert(all.end(), unreported[s].begin(), unreported[s].end());
      auto selects = StationNaturalKeySelects(st, all);
      for (const auto& [table, key] : reported[s]) {
        tables.insert(table);
        selects.push_back({"M:" + table, "select 'M:" + table + "' as T, cast(" + st.tables.at(table).key +
                                             " as varchar(20)) as K, '-' as V from " + table + " where " +
                                             st.tables.at(table).key + " = " + key + " and ST is not null"});
      }
      for (const auto& [table, key] : unreported[s]) tables.insert(table);
      at_station[s] = KeyedValues(Played(s + 1), selects);
    }
    auto selects = MainNaturalKeySelects(tables);
    const PlaySchema& schema = sweep.Schema();
    for (const auto& [table, t] : schema.tables)
      if (schema.HasColumn(table, "ST"))
        selects.push_back({"ST:" + table, "select 'ST:" + table + "' as T, '-' as K, '-' as V from RDB$DATABASE where "
                                              "exists (select 1 from " + table + " where ST is not null)"});
    const auto in_main = KeyedValues(Main(), selects);
    for (const auto& [t, rows] : in_main)
      if (t.rfind("ST:", 0) == 0) ADD_FAILURE() << "main keeps change marks in " << t.substr(3);
    for (int s = 0; s < stations; ++s) {
      if (round.refused.count(s)) continue;
      // The station's log is kept with the run's results: every line its engines and
      // its error list wrote.
      const std::string ident = "PC" + std::to_string(s + 1);
      const std::string kept = AnsiToUtf8(ReadFile(Work("ARCHIV/Import_" + std::to_string(s + 1) + "_" + ident + ".txt")));
      std::istringstream lines(round.logs[s]);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && kept.find(line) == std::string::npos) {
          ADD_FAILURE() << ident << ": the kept log lacks " << line;
          break;
        }
      }
      // The delivery is whole, and holds every row the station keeps, unless the list
      // of rows that can never arrive names its table.
      const std::string delivered = Unpack(s + 1, "check_pc" + std::to_string(s + 1) + ".fdb");
      for (const std::string& d : DanglingCarriedRefs(delivered)) ADD_FAILURE() << ident << " delivery: " << d;
      for (const std::string& d : DanglingOrgAndUserRefs(delivered)) ADD_FAILURE() << ident << " delivery: " << d;
      for (const std::string& d : NaturalKeysHeldTwice(delivered)) ADD_FAILURE() << ident << " delivery: " << d;
      const std::string never = Work("ARCHIV/Nesehratelne_" + std::to_string(s + 1) + "_" + ident + ".txt");
      const std::string listed = fs::exists(never) ? AnsiToUtf8(ReadFile(never)) : std::string();
      // Rows kept in a table whose marks the play-in clears (the others are not carried):
      // the delivery holds as many marked rows there, or the list names the table.
      std::map<std::string, int> kept_rows;
      for (const auto& [table, key] : reported[s]) {
        if (NaturalKeyInMain(at_station[s], in_main, table, key) || !ClearedTables().count(table)) continue;
        const auto marked = at_station[s].find("M:" + table);
        if (marked != at_station[s].end() && marked->second.count(key)) ++kept_rows[table];
      }
      std::vector<std::pair<std::string, std::string>> counts;
      for (const auto& [table, n] : kept_rows)
        counts.push_back({table, "select '" + table + "' as T, '-' as K, cast(count(*) as varchar(20)) as V from " +
                                     table + " where ST is not null"});
      const auto in_delivery = KeyedValues(delivered, counts);
      for (const auto& [table, n] : kept_rows) {
        const auto c = in_delivery.find(table);
        const int delivered_rows = c == in_delivery.end() ? 0 : std::stoi(c->second.at("-"));
        if (delivered_rows < n && listed.find("Tabulka " + table + ",") == std::string::npos)
          ADD_FAILURE() << ident << ": " << n << " rows of " << table << " are kept, the delivery carries "
                        << delivered_rows << " and the list names none";
      }
    }
    for (int s = 0; s < stations; ++s) {
      if (round.refused.count(s)) continue;
      // A row that is merged without a log line is equal to main's row, so in main.
      for (const auto& [table, key] : unreported[s])
        if (MergedTables().count(table) != 0 || !NaturalKeyInMain(at_station[s], in_main, table, key))
          ADD_FAILURE() << "PC" << s + 1 << ": " << table << " row " << key
                        << " is lost: it is not in main, no log names it, and it is not one main holds by design";
      for (const auto& [table, key] : reported[s]) {
        if (NaturalKeyInMain(at_station[s], in_main, table, key)) continue;
        const auto marked = at_station[s].find("M:" + table);
        if (marked == at_station[s].end() || marked->second.count(key) == 0)
          ADD_FAILURE() << "PC" << s + 1 << ": " << table << " row " << key
                        << " is lost: neither it nor its natural key is in main, and though the logs name it, it is "
                           "no longer marked";
      }
    }
    return round;
  }
  RestoredMedia restored_{dir_.File("restored")};
  // Save errors expected of the next CheckedRound, by station (none: 0).
  std::map<int, int> save_errors_;
  // Station n, another practice's database, was asked about once in Czech, naming station
  // and file, refused by the question's default, never played; its archive is kept in
  // the run's archive with a file naming the station, the reason and what to do.
  void ExpectForeignRefused(const Round& round, int n) {
    const std::string ident = StationName(n);
    EXPECT_EQ(round.refused, std::set<int>{n - 1});
    for (const EngineRun& r : round.runs) EXPECT_NE(r.station, n - 1) << ident << " was played";
    const std::string question = "Databáze stanice \"" + ident + "\" (soubor " + Medium(n) +
                                 ") zřejmě nepochází z této praxe";
    int times = 0;
    for (const std::string& t : round.dialogs)
      times += t.rfind(question, 0) == 0 && t.find("Přejete si přesto") != std::string::npos;
    EXPECT_EQ(times, 1) << ::testing::PrintToString(round.dialogs);
    const std::string stem = Work("ARCHIV/Odmitnuto_" + std::to_string(n) + "_" + ident);
    const std::string copy = stem + "_stanice" + std::to_string(n) + ".zip";
    ASSERT_TRUE(fs::exists(copy)) << copy;
    EXPECT_TRUE(ReadFile(copy) == ReadFile(Medium(n))) << copy;
    ASSERT_TRUE(fs::exists(stem + ".txt")) << stem;
    const std::string text = AnsiToUtf8(ReadFile(stem + ".txt"));
    for (const std::string& said : {"Stanice \"" + ident + "\" (soubor " + Medium(n) + ") nebyla sehrána",
                                    std::string("zřejmě nepochází z této praxe"), "uschován v souboru " + copy})
      EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    if (round.finished) {
      EXPECT_EQ(round.done, "Sehrávání dat bylo dokončeno bez některých stanic.");
      EXPECT_EQ(round.outcome, TFrmMldrMain::roPartial);
    }
  }
  static void ExpectNothingWritten(const Round& round) {
    for (const EngineRun& r : round.runs) {
      EXPECT_EQ(r.saved, 0) << "PC" << r.station + 1 << "\n" << r.log;
      EXPECT_EQ(r.changed, 0) << "PC" << r.station + 1 << "\n" << r.log;
    }
  }
};

}  // namespace
}  // namespace pelvar::test
