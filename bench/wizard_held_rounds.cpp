// Rows held over three rounds of the whole wizard, headless, on a generated practice of
// two stations (arg 0 the small practice of tools/practice, 1 the large one: about
// 100,000 changed rows per station; bench/wizard_practice.h). Four rounds, each timed by
// phase (preparation, each station's play-in, finishing) with the main thread's CPU:
// 1. The stations' changed rows as generated.
// 2. Rows held: main renames partner P0, patient A0 and document D0 and moves visit V0's
//    time; PC1 renames P0 and A0 otherwise and moves V0 otherwise; PC2 swaps the codes of
//    P1 and P2 and renumbers D0 otherwise.
// 3. They wait: main edits P0's street, A0's breed, P2's phone and V0's text; PC2 edits
//    P0's e-mail and A0's name; PC1 edits P1's phone.
// 4. Main takes the stations' codes and time and edits D0's constant symbol: the held rows
//    play.
// Each station's edits are made in its delivery of the round before (restored with gbak
// from its medium, packed again with gbak and Python's zipfile), main's in main between
// the rounds with its journal on. After every round a ledger of every edit holds, as the
// wizard's round tests check it: the edit stands in main, or a later edit of the same cell
// replaced it, or a station's log names the row and the column it replaced ("Přepsáno"),
// or the row is held: its station's log lists it and its delivery carries the edit back,
// marked, under main's key. After round 4 nothing of it is held and no delivery carries
// one of the rows marked. A round that does not reach the last page, or a ledger that
// fails, ends the benchmark with what failed on stderr and the working directory kept.
// The message boxes are answered with their default buttons and listed per round. The
// benchmark's time is the wizard's rounds together (wall); the work between them (the
// stations' edits, their media packed and unpacked, the ledger's queries) is left out.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/wizard_practice.h"
#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/dialogs.h"
#include "sync/Meldrun.h"
#include "wizard/MldrMain.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The working directory of the run under way, kept when the run fails.
fs::path work_dir;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "HELD ROUNDS FAILED: %s\n(the working directory is kept: %s)\n", what.c_str(),
               work_dir.c_str());
  std::fflush(stderr);
  std::abort();
}

// isql-fb's output of a script on db (no connection character set: values as stored); a
// failed statement fails the run.
std::string Isql(const fs::path& db, const std::string& script) {
  const fs::path file = work_dir / "script.sql";
  bench::WriteText(file, script);
  const std::string command = "isql-fb -q -bail -user SYSDBA -password masterkey " + db.string() + " -i " +
                              file.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) Fail("cannot start " + command);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0 || out.find("Statement failed") != std::string::npos)
    Fail("isql-fb on " + db.string() + ":\n" + script + "\n" + out);
  return out;
}

void Exec(const fs::path& db, const std::string& script) { Isql(db, script + "\ncommit;\n"); }

// The values of column V of a select, row by row, as isql-fb lists them.
std::vector<std::string> Qn(const fs::path& db, const std::string& sql) {
  std::istringstream lines(Isql(db, "set list on;\n" + sql + ";\n"));
  std::vector<std::string> values;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != 'V' || (line.size() > 1 && line[1] != ' ')) continue;
    const size_t from = line.find_first_not_of(' ', 1);
    const size_t to = line.find_last_not_of(' ');
    values.push_back(from == std::string::npos ? std::string() : line.substr(from, to - from + 1));
  }
  return values;
}

// The single value, or "<n rows>" when there is not exactly one row.
std::string Q1(const fs::path& db, const std::string& sql) {
  const std::vector<std::string> values = Qn(db, sql);
  return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " rows>";
}

std::string SetRow(const std::string& table, const std::string& key_column, const std::string& key,
                   const std::string& assignments) {
  return "update " + table + " set " + assignments + " where " + key_column + " = " + key + ";\n";
}

const char* const kJournalOnMain = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";

// The day the practice was generated for, at the time of day it is.
void HoldPracticeDay() {
  SetNowSource([] {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&t, &local);
    return EncodeDate(2026, 6, 15) + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
  });
}

class HeldRoundsWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  ~HeldRoundsWizard() override { BeforeDestruction(); }

 protected:
  std::unique_ptr<TMeldrun> NewEngine() override {
    auto e = std::make_unique<TMeldrun>();
    e->ReferenceDate = EncodeDate(2026, 6, 15);  // the day the practice was generated for
    return e;
  }
};

// One round's times: wall and the main thread's CPU of preparation, the stations'
// play-ins and finishing.
struct RoundTimes {
  double wall[4] = {0, 0, 0, 0}, cpu[4] = {0, 0, 0, 0};
  int outcome = -1;
  std::vector<std::string> dialogs;
  double Whole() const { return wall[0] + wall[1] + wall[2] + wall[3]; }
};

// A round of the wizard over the two stations on their media, as an administrator makes
// it: both Next presses, Start for each station, Finally; every box answered with its
// default button.
RoundTimes PlayRound(int round) {
  RoundTimes t;
  const TDialogResponder previous = SetDialogResponder([&t](const TDialogRequest& r) {
    t.dialogs.push_back(AnsiToUtf8(r.Text));
    return r.DefaultResult != mrNone ? r.DefaultResult : mrOk;
  });
  bool finished = false;
  std::string stopped;
  {
    HeldRoundsWizard wizard(AnsiString(work_dir.string() + "/"));
    wizard.MakeDataModule();
    wizard.Show();
    auto since = Clock::now();
    double cpu = ThreadCpuSeconds();
    for (int page = 0; page < 2; ++page) {
      wizard.TimerTimer();
      wizard.Btn_NextClick();
    }
    t.wall[0] = Seconds(since);
    t.cpu[0] = ThreadCpuSeconds() - cpu;
    for (int s = 0; s < 2; ++s) {
      if (wizard.PageIndex() != 2) {
        stopped = "station " + std::to_string(s + 1) + " was not offered (page " +
                  std::to_string(wizard.PageIndex()) + ")";
        break;
      }
      since = Clock::now();
      cpu = ThreadCpuSeconds();
      wizard.Btn_StartClick();
      t.wall[1 + s] = Seconds(since);
      t.cpu[1 + s] = ThreadCpuSeconds() - cpu;
      if (wizard.PageIndex() != 3) {
        stopped = "station " + std::to_string(s + 1) + "'s play-in ended on page " + std::to_string(wizard.PageIndex());
        break;
      }
      wizard.Btn_NextClick();
    }
    if (stopped.empty() && wizard.PageIndex() == 4) {
      since = Clock::now();
      cpu = ThreadCpuSeconds();
      wizard.Btn_FinallyClick();
      t.wall[3] = Seconds(since);
      t.cpu[3] = ThreadCpuSeconds() - cpu;
      finished = wizard.PageIndex() == 5;
      if (!finished) stopped = "finishing ended on page " + std::to_string(wizard.PageIndex());
    }
    t.outcome = wizard.RunOutcome();
  }
  SetDialogResponder(previous);
  for (const std::string& d : t.dialogs) std::fprintf(stderr, "round %d dialog: %s\n", round, d.c_str());
  if (!finished) Fail("round " + std::to_string(round) + " did not reach the last page: " + stopped);
  return t;
}

fs::path Medium(int n) {
  return work_dir / ("media/pc" + std::to_string(n)) / ("stanice" + std::to_string(n) + ".zip");
}

// Station n's database from its medium (its delivery of the last round), restored as
// stations/<name>.
fs::path Unpack(int n, const std::string& name) {
  const fs::path out = work_dir / "stations/unzip";
  fs::remove_all(out);
  fs::create_directories(out);
  bench::Run("unzip -q " + Medium(n).string() + " Pelvar.cb0 -d " + out.string());
  const fs::path db = work_dir / "stations" / name;
  fs::remove(db);
  bench::Run("gbak -c -user SYSDBA -password masterkey " + (out / "Pelvar.cb0").string() + " " + db.string());
  return db;
}

void Pack(const fs::path& db, int n) { bench::PackStation(db, "PC" + std::to_string(n), Medium(n)); }

fs::path Main() { return work_dir / "Data/Pelvar.fdb"; }

// Every edit made to a cell (main's between the rounds, each station's) and the round that
// plays it; after every round each stands in main, was replaced by a later edit of the
// same cell, is named replaced in a station's log, or is held.
class Ledger {
 public:
  struct Edit {
    std::string table, key_column, key, column, value, who;
    int round = 0;
  };

  static std::string CellOf(const fs::path& db, const Edit& e, bool with_mark = false) {
    return Q1(db, "select " + std::string(with_mark ? "coalesce(ST, '-') || '|' || " : "") + "coalesce(cast(" +
                      e.column + " as varchar(400)), '<null>') as V from " + e.table + " where " + e.key_column +
                      " = " + e.key);
  }
  // The edits `who` made in db of the columns of a row, played in round `round`.
  void Record(const fs::path& db, const std::string& who, int round, const std::string& table,
              const std::string& key_column, const std::string& key, const std::vector<std::string>& columns) {
    for (const std::string& c : columns) {
      Edit e{table, key_column, key, c, "", who, round};
      e.value = CellOf(db, e);
      if (e.value.find("<null>") != std::string::npos || e.value.find(" rows>") != std::string::npos)
        Fail(who + "'s edit of " + table + "." + c + " (" + key_column + " = " + key + ") reads back as " + e.value);
      edits_.push_back(e);
    }
  }

  // The failures after round `round`, in which both stations played.
  std::vector<std::string> Check(int round) {
    std::vector<std::string> failures;
    std::map<int, std::string> logs;
    for (int n = 1; n <= 2; ++n) logs[n] = StationLog(n);
    std::map<int, fs::path> delivered;
    for (size_t i = 0; i < edits_.size(); ++i) {
      const Edit& e = edits_[i];
      if (e.round > round || settled_.count(i)) continue;
      const std::string now = CellOf(Main(), e);
      if (now == e.value) {
        held_.erase(i);
        continue;
      }
      bool replaced = false;
      for (size_t j = i + 1; j < edits_.size() && !replaced; ++j)
        replaced = edits_[j].round <= round && edits_[j].table == e.table && edits_[j].key == e.key &&
                   edits_[j].column == e.column;
      bool named = false;
      for (const auto& [n, log] : logs)
        named = named || NamesOverwritten(log, e, true) ||
                ("PC" + std::to_string(n) == e.who && NamesOverwritten(log, e, false));
      if (replaced || named) {
        settled_.insert(i);
        held_.erase(i);
        continue;
      }
      const std::string what = e.who + "'s edit of " + e.table + "." + e.column + " (" + e.key_column + " = " + e.key +
                               ") to [" + e.value + "] of round " + std::to_string(e.round);
      const int n = e.who == "main" ? 0 : std::stoi(e.who.substr(2));
      if (n != 0 && ListsHeld(logs[n], e)) {
        if (!delivered.count(n))
          delivered[n] = Unpack(n, "ledger_r" + std::to_string(round) + "_pc" + std::to_string(n) + ".fdb");
        const std::string carried = CellOf(delivered[n], e, true);
        const size_t bar = carried.find('|');
        if (carried.size() > 2 && carried.substr(0, 2) != "-|" && bar != std::string::npos &&
            carried.substr(bar + 1) == e.value) {
          held_.insert(i);
          continue;
        }
        failures.push_back(what + " is listed held, but the delivery carries [" + carried + "]");
        continue;
      }
      failures.push_back(what + " is lost without a word: main holds [" + now + "]");
    }
    return failures;
  }
  size_t Held() const { return held_.size(); }
  size_t Size() const { return edits_.size(); }

 private:
  static std::string StationLog(int n) {
    const std::string name = "Import_" + std::to_string(n) + "_PC" + std::to_string(n) + ".txt";
    std::ifstream in(work_dir / "MAINDATA/ARCHIV" / name, std::ios::binary);
    if (!in) Fail("station " + std::to_string(n) + "'s log " + name + " is not in MAINDATA/ARCHIV");
    std::stringstream text;
    text << in.rdbuf();
    return AnsiToUtf8(text.str());
  }
  // A line of log names the row: "Přepsáno" for the table and key, with the column where
  // asked.
  static bool NamesOverwritten(const std::string& log, const Edit& e, bool column) {
    std::istringstream lines(log);
    const std::string head = "Přepsáno          : " + e.table + ", klíč " + e.key + ":";
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(head, 0) == 0 && (!column || line.find(" " + e.column + "=") != std::string::npos ||
                                       line.find("(" + e.column + "=") != std::string::npos))
        return true;
    return false;
  }
  // A line of log lists the row held: a dump of the row that begins with its key.
  static bool ListsHeld(const std::string& log, const Edit& e) {
    std::istringstream lines(log);
    const std::string copied = ": " + e.table + ", " + e.key + " |";  // the copy engine's dump
    const std::string memory = e.key_column + ": " + e.key + " |";    // the memory-table import's
    for (std::string line; std::getline(lines, line);)
      if (line.find(copied) != std::string::npos || line.find(" " + memory) != std::string::npos ||
          line.rfind(memory, 0) == 0)
        return true;
    return false;
  }

  std::vector<Edit> edits_;
  std::set<size_t> settled_, held_;
};

void CheckLedger(Ledger& ledger, int round) {
  const std::vector<std::string> failures = ledger.Check(round);
  if (failures.empty()) return;
  std::string text = "the ledger after round " + std::to_string(round) + ":";
  for (const std::string& f : failures) text += "\n  " + f;
  Fail(text);
}

void BM_WizardHeldRounds(benchmark::State& state) {
  InstallClientLibraryNameProvider();
  const int size = static_cast<int>(state.range(0));
  const fs::path practice = bench::Practice(size);
  work_dir = practice.parent_path() / ("held-rounds-work-" + std::to_string(getpid()));
  std::vector<RoundTimes> rounds;
  size_t edits = 0;
  for (auto _ : state) {
    bench::PrepareWork(practice, work_dir);
    fs::create_directories(work_dir / "stations");
    HoldPracticeDay();
    rounds.clear();
    Ledger ledger;

    std::fprintf(stderr, "round 1: the stations' changed rows as generated\n");
    rounds.push_back(PlayRound(1));

    // The rows: three partners, a patient, a visit and a document that main and both
    // stations hold, unmarked in PC1's delivery, codes held once.
    fs::path st[2];
    for (int n = 1; n <= 2; ++n) st[n - 1] = Unpack(n, "r2_pc" + std::to_string(n) + ".fdb");
    const std::vector<std::string> P =
        Qn(st[0], "select ID_PARTNER as V from PARTNER x where ID_PARTNER > 0 and PARTNER > '' and ST is null and "
                  "(select count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1 order by ID_PARTNER rows 3");
    const std::vector<std::string> A =
        Qn(st[0], "select ID_PACIENT as V from PACIENT x where ID_PACIENT > 0 and PACIENT > '' and ST is null and "
                  "(select count(*) from PACIENT y where y.PACIENT = x.PACIENT) = 1 order by ID_PACIENT rows 1");
    const std::vector<std::string> V =
        Qn(st[0], "select ID_DENNI_ZAZNAM as V from DENNI_ZAZNAM where ST is null and ID_DENNI_ZAZNAM > 0 and "
                  "ID_PACIENT > 0 and CAS is not null order by ID_DENNI_ZAZNAM rows 1");
    const std::vector<std::string> D =
        Qn(st[0], "select ID_DOKLAD as V from DOKLAD x where ID_DOKLAD > 0 and DOKLAD > '' and ST is null and (select "
                  "count(*) from DOKLAD y where y.DOKLAD = x.DOKLAD) = 1 order by ID_DOKLAD rows 1");
    if (P.size() != 3 || A.size() != 1 || V.size() != 1 || D.size() != 1)
      Fail("PC1's delivery of round 1 lacks the rows to hold (partners " + std::to_string(P.size()) + ", patients " +
           std::to_string(A.size()) + ", visits " + std::to_string(V.size()) + ", documents " +
           std::to_string(D.size()) + ")");
    const auto code = [](const std::string& key) {
      return Q1(Main(), "select PARTNER as V from PARTNER where ID_PARTNER = " + key);
    };
    const std::string c1 = code(P[1]), c2 = code(P[2]);
    std::fprintf(stderr, "the held rows: partners %s %s %s, patient %s, visit %s, document %s\n", P[0].c_str(),
                 P[1].c_str(), P[2].c_str(), A[0].c_str(), V[0].c_str(), D[0].c_str());

    Exec(Main(), kJournalOnMain + SetRow("PARTNER", "ID_PARTNER", P[0], "PARTNER = 'UM-0'") +
                     SetRow("PACIENT", "ID_PACIENT", A[0], "PACIENT = 'UMA-0'") +
                     SetRow("DOKLAD", "ID_DOKLAD", D[0], "DOKLAD = 'UMD-0'") +
                     SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "CAS = '10:20:30.1234'"));
    ledger.Record(Main(), "main", 2, "PARTNER", "ID_PARTNER", P[0], {"PARTNER"});
    ledger.Record(Main(), "main", 2, "PACIENT", "ID_PACIENT", A[0], {"PACIENT"});
    ledger.Record(Main(), "main", 2, "DOKLAD", "ID_DOKLAD", D[0], {"DOKLAD"});
    ledger.Record(Main(), "main", 2, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], {"CAS"});
    Exec(st[0], SetRow("PARTNER", "ID_PARTNER", P[0], "PARTNER = 'US-0', PARTNER_NAZEV = 'U2 PC1 partner', ST = 'U'") +
                    SetRow("PACIENT", "ID_PACIENT", A[0], "PACIENT = 'USA-0', JMENO = 'U2 PC1 jmeno', ST = 'U'") +
                    SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "CAS = '09:08:07.0605', ST = 'U'"));
    ledger.Record(st[0], "PC1", 2, "PARTNER", "ID_PARTNER", P[0], {"PARTNER", "PARTNER_NAZEV"});
    ledger.Record(st[0], "PC1", 2, "PACIENT", "ID_PACIENT", A[0], {"PACIENT", "JMENO"});
    ledger.Record(st[0], "PC1", 2, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], {"CAS"});
    Exec(st[1], SetRow("PARTNER", "ID_PARTNER", P[1], "PARTNER = 'US-TMP'") +
                    SetRow("PARTNER", "ID_PARTNER", P[2], "PARTNER = '" + c1 + "', PARTNER_NAZEV = 'U2 PC2 b', ST = 'U'") +
                    SetRow("PARTNER", "ID_PARTNER", P[1], "PARTNER = '" + c2 + "', PARTNER_NAZEV = 'U2 PC2 a', ST = 'U'") +
                    SetRow("DOKLAD", "ID_DOKLAD", D[0], "DOKLAD = 'USD-0', VARIABILNI_SYMBOL = 'U2 PC2', ST = 'U'"));
    for (int i : {1, 2}) ledger.Record(st[1], "PC2", 2, "PARTNER", "ID_PARTNER", P[i], {"PARTNER", "PARTNER_NAZEV"});
    ledger.Record(st[1], "PC2", 2, "DOKLAD", "ID_DOKLAD", D[0], {"DOKLAD", "VARIABILNI_SYMBOL"});
    for (int n = 1; n <= 2; ++n) Pack(st[n - 1], n);
    std::fprintf(stderr, "round 2: rows held\n");
    rounds.push_back(PlayRound(2));
    CheckLedger(ledger, 2);
    if (ledger.Held() == 0) Fail("round 2 held none of the rows both sides changed");

    Exec(Main(), kJournalOnMain + SetRow("PARTNER", "ID_PARTNER", P[0], "ULICE = 'U3 hlavni ulice'") +
                     SetRow("PACIENT", "ID_PACIENT", A[0], "PLEMENO = 'U3 hlavni plemeno'") +
                     SetRow("PARTNER", "ID_PARTNER", P[2], "TELEFON = 'U3 hlavni tel'") +
                     SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "DIAGNOZA_POPIS = 'U3 hlavni popis'"));
    ledger.Record(Main(), "main", 3, "PARTNER", "ID_PARTNER", P[0], {"ULICE"});
    ledger.Record(Main(), "main", 3, "PACIENT", "ID_PACIENT", A[0], {"PLEMENO"});
    ledger.Record(Main(), "main", 3, "PARTNER", "ID_PARTNER", P[2], {"TELEFON"});
    ledger.Record(Main(), "main", 3, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], {"DIAGNOZA_POPIS"});
    const fs::path pc1 = Unpack(1, "r3_pc1.fdb"), pc2 = Unpack(2, "r3_pc2.fdb");
    Exec(pc1, SetRow("PARTNER", "ID_PARTNER", P[1], "TELEFON = 'U3 PC1 tel', ST = 'U'"));
    ledger.Record(pc1, "PC1", 3, "PARTNER", "ID_PARTNER", P[1], {"TELEFON"});
    Exec(pc2, SetRow("PARTNER", "ID_PARTNER", P[0], "EMAIL = 'U3 PC2 mail', ST = 'U'") +
                  SetRow("PACIENT", "ID_PACIENT", A[0], "JMENO = 'U3 PC2 jmeno', ST = 'U'"));
    ledger.Record(pc2, "PC2", 3, "PARTNER", "ID_PARTNER", P[0], {"EMAIL"});
    ledger.Record(pc2, "PC2", 3, "PACIENT", "ID_PACIENT", A[0], {"JMENO"});
    Pack(pc1, 1);
    Pack(pc2, 2);
    std::fprintf(stderr, "round 3: they wait while main and the other station edit them\n");
    rounds.push_back(PlayRound(3));
    // Main's corrected time of the held visit stays while the sides disagree.
    if (const std::string cas = Q1(Main(), "select CAS as V from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = " + V[0]);
        cas != "10:20:30.1234")
      Fail("round 3 changed main's time of the held visit " + V[0] + " to " + cas);
    CheckLedger(ledger, 3);

    Exec(Main(), kJournalOnMain + SetRow("PARTNER", "ID_PARTNER", P[0], "PARTNER = 'US-0'") +
                     SetRow("PACIENT", "ID_PACIENT", A[0], "PACIENT = 'USA-0'") +
                     SetRow("PARTNER", "ID_PARTNER", P[1], "PARTNER = 'UM-TMP'") +
                     SetRow("PARTNER", "ID_PARTNER", P[2], "PARTNER = '" + c1 + "'") +
                     SetRow("PARTNER", "ID_PARTNER", P[1], "PARTNER = '" + c2 + "'") +
                     SetRow("DOKLAD", "ID_DOKLAD", D[0], "DOKLAD = 'USD-0', KONSTANTNI_SYBOL = 'U4 hl ks'") +
                     SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "CAS = '09:08:07.0605'"));
    ledger.Record(Main(), "main", 4, "PARTNER", "ID_PARTNER", P[0], {"PARTNER"});
    ledger.Record(Main(), "main", 4, "PACIENT", "ID_PACIENT", A[0], {"PACIENT"});
    for (int i : {1, 2}) ledger.Record(Main(), "main", 4, "PARTNER", "ID_PARTNER", P[i], {"PARTNER"});
    ledger.Record(Main(), "main", 4, "DOKLAD", "ID_DOKLAD", D[0], {"DOKLAD", "KONSTANTNI_SYBOL"});
    ledger.Record(Main(), "main", 4, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], {"CAS"});
    std::fprintf(stderr, "round 4: main takes the stations' codes and time, the held rows play\n");
    rounds.push_back(PlayRound(4));
    CheckLedger(ledger, 4);
    if (ledger.Held() != 0) Fail("after round 4, " + std::to_string(ledger.Held()) + " edits are still held");
    // None of the rows comes back marked to its station.
    for (int n = 1; n <= 2; ++n) {
      const fs::path back = Unpack(n, "r4_back_pc" + std::to_string(n) + ".fdb");
      const std::string marked = Q1(
          back, "select count(*) as V from PARTNER where ST is not null and ID_PARTNER in (" + P[0] + ", " + P[1] +
                    ", " + P[2] + ")") + "/" +
          Q1(back, "select count(*) as V from PACIENT where ST is not null and ID_PACIENT = " + A[0]) + "/" +
          Q1(back, "select count(*) as V from DOKLAD where ST is not null and ID_DOKLAD = " + D[0]) + "/" +
          Q1(back, "select count(*) as V from DENNI_ZAZNAM where ST is not null and ID_DENNI_ZAZNAM = " + V[0]);
      if (marked != "0/0/0/0")
        Fail("PC" + std::to_string(n) + "'s delivery of round 4 carries held rows marked (partners/patient/" +
             "document/visit): " + marked);
    }
    edits = ledger.Size();
    SetNowSource({});
    fs::current_path(practice.parent_path());
    fs::remove_all(work_dir);
    double wall = 0;
    for (const RoundTimes& t : rounds) wall += t.Whole();
    state.SetIterationTime(wall);
  }
  std::fprintf(stderr, "%s practice, rows held over rounds 2 to 4, %zu edits in the ledger, every one accounted for\n",
               bench::kSizes[size], edits);
  std::fprintf(stderr,
               "round | preparation wall/CPU | station 1 wall/CPU | station 2 wall/CPU | finishing wall/CPU | whole "
               "wall | exit status\n");
  for (size_t r = 0; r < rounds.size(); ++r) {
    const RoundTimes& t = rounds[r];
    std::fprintf(stderr, "%5zu | %8.1f / %5.1f s | %8.1f / %5.1f s | %8.1f / %5.1f s | %8.1f / %5.1f s | %8.1f s | %d\n",
                 r + 1, t.wall[0], t.cpu[0], t.wall[1], t.cpu[1], t.wall[2], t.cpu[2], t.wall[3], t.cpu[3], t.Whole(),
                 t.outcome);
    state.counters["round" + std::to_string(r + 1) + "_s"] = t.Whole();
  }
}
BENCHMARK(BM_WizardHeldRounds)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace pelvar

BENCHMARK_MAIN();
