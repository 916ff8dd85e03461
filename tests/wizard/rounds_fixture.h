// The whole wizard's rounds over the small practice of tools/practice, shared by the
// round tests: a wizard whose engines record what they saw, the stations' media packed
// and unpacked with the real peers (Python's zipfile, unzip, gbak), and the checks of a
// delivered database.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sysutils.h"
#include "support/dbcache.h"
#include "support/practice.h"
#include "sync/DlgPrava.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "sync/Qor_Lookup.h"
#include "wizard/MldrMain.h"
#include "../sync/play_integrity.h"
#include "../sync/play_integrity_details.h"
#include "../sync/play_natural_keys.h"
#include "../sync/play_practice.h"
#include "wizard_env.h"

namespace pelvar::test {
// Each test file that includes it gets its own copy.
namespace {

namespace fs = std::filesystem;

// What one engine saw and counted.
struct EngineRun {
  int32_t station = 0;
  int32_t saved = 0, changed = 0, skipped = 0, init_errors = 0, convert_errors = 0, save_errors = 0;
  std::set<int32_t> played;
  std::string log;  // its Import.txt, UTF-8
};

class RecordingMeldrun : public TMeldrun {
 public:
  explicit RecordingMeldrun(std::vector<EngineRun>& runs) : runs_(runs) { ReferenceDate = PracticeToday(); }
  void Execute() override {
    TMeldrun::Execute();
    EngineRun r;
    r.station = FrmMldrMain()->StationIndex();
    r.saved = GetSavedCount();
    r.changed = GetChangedCount();
    r.skipped = GetSkippedCount();
    r.init_errors = GetInitErrorCount();
    r.convert_errors = GetConvertErrorCount();
    r.save_errors = GetSaveErrorCount();
    r.played.insert(PlayedSteps().begin(), PlayedSteps().end());
    r.log = AnsiToUtf8(ReadFile("Import.txt"));
    runs_.push_back(std::move(r));
  }

 private:
  std::vector<EngineRun>& runs_;
};

class RoundWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  ~RoundWizard() override { BeforeDestruction(); }
  std::vector<EngineRun> runs;

 protected:
  std::unique_ptr<TMeldrun> NewEngine() override { return std::make_unique<RecordingMeldrun>(runs); }
};

[[maybe_unused]] void Exec(const std::string& db, const std::string& script) {
  const CommandResult r = RunIsql(script + "\ncommit;\n", db);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(r.output.find("Statement failed"), std::string::npos) << r.output;
}

// The references of the marked rows of a delivered database (the rows the delivery
// carries for its station) that name no row of it: the play-in's references and the
// user columns, as "TABLE.COLUMN = value has no PARENT". marked_only false: of every row.
[[maybe_unused]] std::vector<std::string> DanglingCarriedRefs(const std::string& db, bool marked_only = true) {
  const PlaySchema schema = PlaySchema::Read(db);
  struct Ref {
    std::string table, column, parent, key;
  };
  std::vector<Ref> refs;
  for (const PlayRef& r : AllPlayRefs())
    if (schema.HasColumn(r.table, r.column) && (!marked_only || schema.HasColumn(r.table, "ST")) && schema.Has(r.parent))
      refs.push_back({r.table, r.column, r.parent, r.parent_key});
  for (const auto& [table, t] : schema.tables)
    for (const char* c : {"ID_ZALOZIL", "ID_MODIFIKOVAL", "ID_ORG_JEDNOTKA", "ID_ORG_JEDNOTKA_PRO",
                          "ID_ORG_JEDNOTKA_PROVEDL"})
      if (schema.HasColumn(table, c) && (!marked_only || schema.HasColumn(table, "ST")))
        refs.push_back({table, c, "UZIVATEL_NEW", "ID_UZIVATEL"});
  std::string script = "set list on;\n";
  for (size_t i = 0; i < refs.size(); ++i) {
    const Ref& r = refs[i];
    script += std::string(i % 50 == 0 ? "" : " union all ") + "select cast('" + r.table + "." + r.column + " = ' || c." +
              r.column + " || ' has no " + r.parent + "' as varchar(200)) as V from " + r.table + " c where " +
              (marked_only ? "c.ST is not null and " : "") + "c." + r.column + " is not null and c." + r.column + " > 0 and not exists (select 1 from " +
              r.parent + " p where p." + r.key + " = c." + r.column + ")";
    if (i % 50 == 49 || i + 1 == refs.size()) script += ";\n";
  }
  const CommandResult r = RunListScript(script, db);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return ListValues(r.output, "V");
}

// The organisation and user references of every row of db (marked or not) that name no
// row of it, as "TABLE.COLUMN = value has no PARENT".
[[maybe_unused]] std::vector<std::string> DanglingOrgAndUserRefs(const std::string& db) {
  const PlaySchema schema = PlaySchema::Read(db);
  static const std::pair<const char*, const char*> kColumns[] = {
      {"ID_ZARIZENI", "ZARIZENI"},       {"ID_ODDELENI", "ODDELENI"},          {"ID_PRACOVISTE", "PRACOVISTE"},
      {"ID_ZALOZIL", "UZIVATEL_NEW"},    {"ID_MODIFIKOVAL", "UZIVATEL_NEW"}};
  std::vector<std::string> selects;
  for (const auto& [table, t] : schema.tables)
    for (const auto& [column, parent] : kColumns) {
      if (table == parent || !schema.HasColumn(table, column)) continue;
      const std::string key = parent == std::string("UZIVATEL_NEW") ? "ID_UZIVATEL" : column;
      selects.push_back("select cast('" + table + "." + column + " = ' || c." + column + " || ' has no " + parent +
                        "' as varchar(200)) as V from " + table + " c where c." + column + " > 0 and not exists "
                        "(select 1 from " + parent + " p where p." + key + " = c." + column + ")");
    }
  std::string script = "set list on;\n";
  for (size_t i = 0; i < selects.size(); ++i)
    script += (i % 50 == 0 ? "" : " union all ") + selects[i] + (i % 50 == 49 || i + 1 == selects.size() ? ";\n" : "");
  const CommandResult r = RunListScript(script, db);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return ListValues(r.output, "V");
}

// The natural keys (codes, document numbers) that db holds on more than one row, as
// "TABLE key twice"; empty keys are no keys. Keys compare as every look-up of the play-in
// compares them: each part without the blanks and control characters around it (" X1"
// and "X1" are one code held twice).
[[maybe_unused]] std::vector<std::string> NaturalKeysHeldTwice(const std::string& db) {
  // Table, key, the character joining its parts, the column that must not be empty.
  static const std::tuple<const char*, const char*, char, const char*> kKeys[] = {
      {"PARTNER", "PARTNER", '\x1f', "PARTNER"},       {"PACIENT", "PACIENT", '\x1f', "PACIENT"},
      {"DOKLAD", "DOKLAD||'/'||TYP_DOKLADU", '/', "DOKLAD"}, {"VARIANTA", "VARIANTA", '\x1f', "VARIANTA"},
      {"CENIK", "CENIK", '\x1f', "CENIK"},             {"DIAGNOZA", "DIAGNOZA", '\x1f', "DIAGNOZA"},
      {"SKLAD", "SKLAD", '\x1f', "SKLAD"},             {"BANKA", "BANKA", '\x1f', "BANKA"},
      {"MERNA_JEDNOTKA", "MERNA_JEDNOTKA", '\x1f', "MERNA_JEDNOTKA"}};
  std::vector<std::string> twice;
  for (const auto& [table, key, joint, filled] : kKeys) {
    // Bracketed, so that the blanks around a key come through the listing.
    std::map<std::string, int> held;
    std::string scratch;
    for (const std::string& v : Query(db, std::string("select '[' || ") + key + " || ']' as V from " + table +
                                              " where trim(" + filled + ") > ''")) {
      if (v.size() < 2 || v.front() != '[' || v.back() != ']') continue;  // a key part NULL
      const std::string k(KeyPartsWithoutBlanks(std::string_view(v).substr(1, v.size() - 2), scratch, joint));
      if (!k.empty() && ++held[k] == 2) twice.push_back(std::string(table) + " " + k + " twice");
    }
  }
  return twice;
}

// The persons db holds on more than one row under different codes: partners by name,
// street and town, animals by owner, name, species and birth date (rows with any of
// those empty are no persons), as "PARTNER name|street|town twice".
[[maybe_unused]] std::vector<std::string> PersonsHeldTwice(const std::string& db) {
  const CommandResult r = RunListScript(
      "set list on;\n"
      "select cast('PARTNER ' || K || ' twice' as varchar(300)) as V from (select trim(PARTNER_NAZEV) || '|' || "
      "trim(ULICE) || '|' || trim(OBEC) as K from PARTNER where trim(PARTNER_NAZEV) > '' and trim(ULICE) > '' and "
      "trim(OBEC) > '') group by K having count(*) > 1 union all "
      "select cast('PACIENT ' || K || ' twice' as varchar(300)) as V from (select ID_PARTNER || '|' || trim(JMENO) || "
      "'|' || trim(DRUH) || '|' || DATUM_NAROZENI as K from PACIENT where ID_PARTNER > 0 and trim(JMENO) > '' and "
      "trim(DRUH) > '' and DATUM_NAROZENI is not null) group by K having count(*) > 1;\n",
      db);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return ListValues(r.output, "V");
}

class MldrRoundsDb : public WizardEnv {
 protected:
  static void SetUpTestSuite() { InstallClientLibraryNameProvider(); }

  void SetUp() override {
    WizardEnv::SetUp();
    fs::current_path(dir_.Path());
    for (const char* d : {"data", "media1", "media2", "zaloha", "stations"}) fs::create_directories(dir_.File(d));
    PlayPractice::CopyTo("main.fdb", Main());
    WriteFile(dir_.File("Meldrun.ini"), "[DATABAZE]\r\nPath=" + dir_.File("data") +
                                            "\r\nDBFileName=main.fdb\r\nBkpPath=" + dir_.File("zaloha") + "\r\n");
    // An access-rights conflict is the user's to decide: closed, main keeps its right.
    previous_rights_ = SetDialogPravaRunner([](TFrmDialogPrava&) {});
  }
  void TearDown() override {
    wizard_.reset();
    SetDialogPravaRunner(previous_rights_);
    fs::current_path(before_);
    WizardEnv::TearDown();
  }

  std::string Main() const { return dir_.File("data/main.fdb"); }
  std::string Work(const std::string& name) const { return dir_.File("MAINDATA/" + name); }
  std::string Medium(int n) const { return dir_.File("media" + std::to_string(n) + "/stanice" + std::to_string(n) + ".zip"); }
  // The station database as the last play-in left it (moved to the archive by finishing).
  std::string Played(int n) const { return Work("ARCHIV/stanice" + std::to_string(n) + ".fdb"); }

  // The station database db as station n's medium carries it, under the station name
  // ident ("": PC<n>).
  void Pack(const std::string& db, int n, const std::string& ident = "") {
    const std::string backup = dir_.File("stations/pack.fbk");
    fs::remove(backup);
    CommandResult r = RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword, db, backup});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    fs::remove(Medium(n));
    r = RunCommand({"python3", "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                    "    z.writestr('Identifikace.txt', sys.argv[2] + '\\r\\n')\n"
                    "    z.write(sys.argv[3], 'Pelvar.cb0')\n",
                    Medium(n), ident.empty() ? "PC" + std::to_string(n) : ident, backup});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  // Station n's medium carrying the practice's station database ("st.fdb", "st624.fdb")
  // as tools/practice made it (of the real practice's set where real): packed once, for
  // every test process.
  void PackPractice(const std::string& name, int n, bool real = PlayPractice::RealByDefault()) {
    const std::string db = dir_.File("stations/practice_" + name);
    if (!dbcache::Dir()) {
      PlayPractice::CopyTo(name, db, real);
      Pack(db, n);
      return;
    }
    const std::string key = dbcache::Key({"station medium v1", PlayPractice::Source(real), name, std::to_string(n)});
    dbcache::KeyLock lock(key);
    if (!dbcache::Has(key, ".zip")) {
      PlayPractice::CopyTo(name, db, real);
      Pack(db, n);
      if (HasFatalFailure()) return;
      dbcache::Store(Medium(n), key, ".zip");
    }
    dbcache::CopyOut(dbcache::EntryPath(key, ".zip"), Medium(n));
  }
  // Station n's database from its medium, restored as stations/<name>.
  std::string Unpack(int n, const std::string& name) {
    const std::string out = dir_.File("stations/unzip");
    fs::remove_all(out);
    CommandResult r = RunCommand({"unzip", "-q", Medium(n), "Pelvar.cb0", "-d", out});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string db = dir_.File("stations/" + name);
    fs::remove(db);
    r = RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword, out + "/Pelvar.cb0", db});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return db;
  }

  // A delivery db rewritten as the previous version left it: its database comment
  // without this version's marks (the journal's and the carried keys' mark lines and
  // what follows them), its rows as they stand.
  static void AsOlderVersionLeftIt(const std::string& db) {
    Exec(db, "set term ^;\nexecute block as declare d varchar(8000); declare p integer; begin "
             "select cast(substring(RDB$DESCRIPTION from 1 for 8000) as varchar(8000)) from RDB$DATABASE into d; "
             "p = position('ZurnalHlavni=' in d); if (p = 0) then p = position('Pro=' in d); "
             "if (p > 0) then d = substring(d from 1 for p - 1); "
             "execute statement 'comment on database is ''' || replace(d, '''', '''''') || ''''; end^\nset term ;^");
  }

  struct Round {
    std::vector<EngineRun> runs;
    std::vector<std::string> dialogs;
    std::array<std::string, 8> logs;  // per station: Import.txt of its engines and the error list
    std::set<int> refused;  // stations whose databases the wizard would not play
    bool finished = false;
    std::string done, never_arrive;  // the last page: how the run ended, the lists of rows that cannot arrive
    std::string not_arrived;         // the last page: the rows that did not arrive and their logs
    std::string left_out;            // the last page: the stations left out, why and what to do
    int outcome = -1;                // the run's outcome, the program's exit status
  };
  // One round of the wizard over the stations on the media: preparation, Start for each
  // station, finishing. after_station runs after each station with its logs, the working
  // database let go.
  Round PlayRound(int stations, const std::function<void(int, const std::string&)>& after_station = {}) {
    Round round;
    std::vector<std::string> dialogs;
    const TDialogResponder previous = SetDialogResponder([&dialogs](const TDialogRequest& r) {
      dialogs.push_back(AnsiToUtf8(r.Text));
      return r.DefaultResult != mrNone ? r.DefaultResult : mrOk;
    });
    wizard_ = std::make_unique<RoundWizard>(AnsiString(dir_.Path() + "/"));
    RoundWizard& w = *wizard_;
    [&] {
      w.MakeDataModule();
      w.Show();
      std::string grid;
      for (int n = 1; n <= stations; ++n) grid += (n > 1 ? ";" : "") + StationName(n) + "|" + Medium(n);
      w.FillStationGrid(grid);
      for (TCheckBoxModel* box : {&w.CB_Zaklad, &w.CB_ExPartner, &w.CB_ExPacient, &w.CB_Karty, &w.CB_Doklady,
                                  &w.CB_Ciselniky, &w.CB_OrgStruktura})
        if (!box->Checked) w.ClickCheckBox(*box);
      w.CB_VerifyZaloha.Checked = false;
      w.TimerTimer();
      ASSERT_TRUE(w.Btn_Next.Enabled);
      w.Btn_NextClick();
      ASSERT_EQ(w.PageIndex(), 1);
      w.TimerTimer();
      w.Btn_NextClick();
      ASSERT_EQ(w.PageIndex(), 2);
      for (int s = 0; s < stations; ++s) {
        const size_t before = w.runs.size();
        try {
          w.Btn_StartClick();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "station " << s + 1 << ": " << AnsiToUtf8(e.what());
          return;
        }
        if (w.PageIndex() == 2 && w.StationLeftOut(s)) {
          // Told why; the run goes on without it.
          round.refused.insert(s);
          w.Btn_NextClick();
          continue;
        }
        ASSERT_EQ(w.PageIndex(), 3) << "station " << s + 1;
        for (size_t i = before; i < w.runs.size(); ++i) round.logs[s] += w.runs[i].log;
        TDMMeldrun* dm = w.DataModule();
        for (int32_t i = 0; i < dm->ErrorList().Count(); ++i) round.logs[s] += AnsiToUtf8(dm->ErrorList().Strings(i)) + "\n";
        dm->ErrorList().Clear();
        if (after_station) {
          dm->Dst()->SetConnected(false);
          after_station(s, round.logs[s]);
          dm->Dst()->SetConnected(true);
        }
        w.Btn_NextClick();
      }
      if (static_cast<int>(round.refused.size()) == stations) return;  // nothing to finish
      ASSERT_EQ(w.PageIndex(), 4);
      w.Btn_FinallyClick();
      ASSERT_EQ(w.PageIndex(), 5);
      round.finished = true;
    }();
    SetDialogResponder(previous);
    round.runs = w.runs;
    round.dialogs = dialogs;
    round.done = AnsiToUtf8(w.L_Hotovo);
    round.never_arrive = AnsiToUtf8(w.L_Nesehratelne);
    round.not_arrived = AnsiToUtf8(w.L_Nedosle);
    round.left_out = AnsiToUtf8(w.L_Vynechane);
    round.outcome = w.RunOutcome();
    wizard_.reset();
    return round;
  }

  // The version questions of older stations, and the equipment questions of the
  // play-in; no other box (no error box).
  static void ExpectNoErrorBox(const Round& round) {
    for (const std::string& t : round.dialogs) {
      const bool question = t.rfind("Verze Sehrávané databáze (", 0) == 0 || t.rfind("POZOR! Zařízení \"", 0) == 0 ||
                            t.rfind("Před zahájením sehrávání", 0) == 0;
      EXPECT_TRUE(question) << t;
    }
  }

  // The name station n goes under in the wizard's table: PC<n>, unless names_ has one.
  std::string StationName(int n) const {
    const auto named = names_.find(n);
    return named == names_.end() ? "PC" + std::to_string(n) : named->second;
  }

  const fs::path before_ = fs::current_path();
  std::map<int, std::string> names_;
  std::unique_ptr<RoundWizard> wizard_;
  TDialogPravaRunner previous_rights_;
};

}  // namespace
}  // namespace pelvar::test
