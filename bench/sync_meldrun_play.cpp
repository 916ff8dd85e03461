// The play-in of two stations into a working copy of main (every option on, one cycle,
// as the wizard runs it) for the small and the large practice of tools/practice, against
// a raw client loop that inserts the same changed rows into the same tables of another
// copy of main through one prepared INSERT per table (keys from the tables' generators,
// no merging, no look-ups) in the same run, once with a commit every 900 rows and once with
// a commit after every row as the play-in's posts have. Rates are changed station rows per
// second; the play-in also prints its slowest steps to the error output;
// peak_rss_MB is the process's peak resident size after the run (the small practice runs
// first). With PELVAR_BENCH_CALLS set, the play-in also counts its client-library calls
// by entry point and prints them per changed row, and each step's calls beside its time.
// With PELVAR_BENCH_CALLS=sql it also times the prepares, executes, fetches, commits and
// transaction starts and prints them by statement text (a commit by the statement its
// transaction ran last), and each step's seconds inside them: what a step spends beyond
// them is the application's own. The practices are made once in PELVAR_BENCH_DIR
// (default: a directory under /tmp), without forced writes, with indexes on the code and
// reference columns (the practice schema has none), and kept for later runs; every run
// plays fresh copies.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/raw_insert_loop.h"
#include "dbclient/ClientLibraryName.h"
#include "dbclient/IB_Components.h"
#include "dbclient/IB_Session.h"
#include "dbclient/IB_Utils.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;

class AutoMainForm : public TMainFormLink {
 public:
  AnsiString ReadIniString(const AnsiString&, const AnsiString&, const AnsiString& def) override { return def; }
  int32_t StationIndex() const override { return station; }
  bool AutoContinue() const override { return true; }
  bool JournalRecentOnly() const override { return false; }
  int32_t ProgressMax() const override { return 0; }
  void SetProgressMax(int32_t) override {}
  void SetProgressPosition(int32_t) override {}
  void SetCountText(const AnsiString&) override {}
  void RepaintProgress() override {}
  int32_t station = 0;
};

// Client-library calls by entry point, counted while the play-in runs (PELVAR_BENCH_CALLS).
struct CallCounts {
  static constexpr int kEntries = IB_MandatoryEntryPointCount + IB_OptionalEntryPointCount;
  static inline int64_t counts[kEntries] = {};
  static inline void* originals[kEntries] = {};
  static inline const char* names[kEntries] = {};
};

template <class F, int I>
struct Counted {
  static F Wrap(F original) { return original; }  // variadic entries stay uncounted
};
template <class R, class... A, int I>
struct Counted<R (*)(A...), I> {
  static R Call(A... a) {
    ++CallCounts::counts[I];
    return reinterpret_cast<R (*)(A...)>(CallCounts::originals[I])(a...);
  }
  static R (*Wrap(R (*original)(A...)))(A...) {
    CallCounts::originals[I] = reinterpret_cast<void*>(original);
    return original == nullptr ? nullptr : &Call;
  }
};

void CountClientCalls() {
  int i = 0;
#define PELVAR_BENCH_COUNT(name, result, params)                                           \
  {                                                                                        \
    constexpr int index = __COUNTER__;                                                     \
    (void)i;                                                                               \
    CallCounts::names[index - kFirstCounter - 1] = #name;                                  \
    ClientCallTable.name = Counted<T##name, index - kFirstCounter - 1>::Wrap(ClientCallTable.name); \
  }
  constexpr int kFirstCounter = __COUNTER__;
  PELVAR_IB_MANDATORY_ENTRY_POINTS(PELVAR_BENCH_COUNT)
  PELVAR_IB_OPTIONAL_ENTRY_POINTS(PELVAR_BENCH_COUNT)
#undef PELVAR_BENCH_COUNT
}

// With PELVAR_BENCH_CALLS=sql, the fetches, executes and prepares are also counted by
// statement text (the text a statement handle was prepared with), to say which statements
// the calls per row come from.
struct StatementCalls {
  struct Counts {
    int64_t prepares = 0, executes = 0, fetches = 0;
    double seconds = 0;  // inside the client library's calls
  };
  // Times a call of the client library into the counts of text.
  struct Timed {
    explicit Timed(Counts& c) : counts(c) {}
    ~Timed() {
      const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      counts.seconds += d;
      all_seconds += d;
    }
    Counts& counts;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };
  static inline std::map<isc_stmt_handle, std::string> texts;
  static inline std::map<std::string, Counts> by_text;
  static inline double all_seconds = 0;
  // The last statement each transaction executed, to tell what its commits end.
  static inline std::map<isc_tr_handle, std::string> last_on;
  static inline Tisc_dsql_prepare prepare = nullptr;
  static inline Tisc_dsql_execute execute = nullptr;
  static inline Tisc_dsql_execute2 execute2 = nullptr;
  static inline Tisc_dsql_fetch fetch = nullptr;
  static inline Tisc_dsql_execute_immediate immediate = nullptr;
  static inline Tisc_commit_retaining commit_retaining = nullptr;
  static inline Tisc_commit_transaction commit = nullptr;
  static inline Tisc_start_multiple start = nullptr;
  static std::string Text(isc_stmt_handle* h) {
    const auto it = h ? texts.find(*h) : texts.end();
    return it == texts.end() ? std::string("?") : it->second;
  }
  static ISC_STATUS Prepare(ISC_STATUS* s, isc_tr_handle* t, isc_stmt_handle* h, unsigned short l,
                            const ISC_SCHAR* sql, unsigned short d, XSQLDA* da) {
    std::string text = l == 0 ? std::string(sql) : std::string(sql, l);
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    texts[*h] = text;
    Counts& c = by_text[text];
    ++c.prepares;
    Timed timed(c);
    return prepare(s, t, h, l, sql, d, da);
  }
  static ISC_STATUS Execute(ISC_STATUS* s, isc_tr_handle* t, isc_stmt_handle* h, unsigned short d,
                            const XSQLDA* da) {
    Counts& c = by_text[Text(h)];
    ++c.executes;
    if (t) last_on[*t] = Text(h);
    Timed timed(c);
    return execute(s, t, h, d, da);
  }
  static ISC_STATUS Execute2(ISC_STATUS* s, isc_tr_handle* t, isc_stmt_handle* h, unsigned short d,
                             const XSQLDA* in, const XSQLDA* out) {
    Counts& c = by_text[Text(h)];
    ++c.executes;
    if (t) last_on[*t] = Text(h);
    Timed timed(c);
    return execute2(s, t, h, d, in, out);
  }
  static ISC_STATUS Fetch(ISC_STATUS* s, isc_stmt_handle* h, unsigned short d, const XSQLDA* da) {
    Counts& c = by_text[Text(h)];
    ++c.fetches;
    Timed timed(c);
    return fetch(s, h, d, da);
  }
  static ISC_STATUS Immediate(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* t, unsigned short l,
                              const ISC_SCHAR* sql, unsigned short d, const XSQLDA* da) {
    Counts& c = by_text[std::string("immediate: ") + (l == 0 ? std::string(sql) : std::string(sql, l))];
    ++c.executes;
    Timed timed(c);
    return immediate(s, db, t, l, sql, d, da);
  }
  static ISC_STATUS CommitRetaining(ISC_STATUS* s, isc_tr_handle* t) {
    Counts& c = by_text["(commit retaining) after " + (t && last_on.count(*t) ? last_on[*t] : std::string("nothing"))];
    ++c.executes;
    if (t) last_on.erase(*t);
    Timed timed(c);
    return commit_retaining(s, t);
  }
  static ISC_STATUS Commit(ISC_STATUS* s, isc_tr_handle* t) {
    Counts& c = by_text["(commit) after " + (t && last_on.count(*t) ? last_on[*t] : std::string("nothing"))];
    ++c.executes;
    if (t) last_on.erase(*t);
    Timed timed(c);
    return commit(s, t);
  }
  static ISC_STATUS Start(ISC_STATUS* s, isc_tr_handle* t, short n, void* teb) {
    Counts& c = by_text["(start transaction)"];
    ++c.executes;
    Timed timed(c);
    return start(s, t, n, teb);
  }
  static void Wrap() {
    prepare = std::exchange(ClientCallTable.isc_dsql_prepare, &Prepare);
    execute = std::exchange(ClientCallTable.isc_dsql_execute, &Execute);
    execute2 = std::exchange(ClientCallTable.isc_dsql_execute2, &Execute2);
    fetch = std::exchange(ClientCallTable.isc_dsql_fetch, &Fetch);
    immediate = std::exchange(ClientCallTable.isc_dsql_execute_immediate, &Immediate);
    commit_retaining = std::exchange(ClientCallTable.isc_commit_retaining, &CommitRetaining);
    commit = std::exchange(ClientCallTable.isc_commit_transaction, &Commit);
    start = std::exchange(ClientCallTable.isc_start_multiple, &Start);
  }
  static void Print(int64_t rows) {
    std::vector<std::pair<int64_t, std::string>> order;
    std::vector<std::pair<double, std::string>> by_time;
    double total = 0;
    for (const auto& [text, c] : by_text) {
      order.emplace_back(c.prepares + c.executes + c.fetches, text);
      by_time.emplace_back(c.seconds, text);
      total += c.seconds;
    }
    std::sort(order.rbegin(), order.rend());
    std::sort(by_time.rbegin(), by_time.rend());
    const double r = rows > 0 ? double(rows) : 1.0;
    auto line = [r](const std::string& text) {
      const Counts& c = by_text[text];
      std::fprintf(stderr, "  %7.2f s %6.3f %6.3f %6.3f %8lld x  %.200s\n", c.seconds, double(c.prepares) / r,
                   double(c.executes) / r, double(c.fetches) / r, static_cast<long long>(c.executes), text.c_str());
    };
    std::fprintf(stderr,
                 "statements by calls (seconds in them, prepares/executes/fetches per changed row, executes; %.2f s in "
                 "all):\n",
                 total);
    for (size_t i = 0; i < order.size() && i < 40; ++i) line(order[i].second);
    std::fprintf(stderr, "statements by seconds:\n");
    for (const auto& [seconds, text] : by_time) line(text);
  }
};

void PrintClientCalls(int64_t rows) {
  std::vector<std::pair<int64_t, std::string>> order;
  int64_t total = 0;
  for (int i = 0; i < CallCounts::kEntries; ++i) {
    if (CallCounts::counts[i] == 0) continue;
    total += CallCounts::counts[i];
    order.emplace_back(CallCounts::counts[i], CallCounts::names[i]);
  }
  std::sort(order.rbegin(), order.rend());
  std::fprintf(stderr, "client calls per changed row: %.2f\n", rows > 0 ? double(total) / double(rows) : 0.0);
  for (const auto& [n, name] : order)
    std::fprintf(stderr, "  %10lld  %6.2f  %s\n", static_cast<long long>(n), rows > 0 ? double(n) / double(rows) : 0.0,
                 name.c_str());
}

const char* const kSizes[] = {"small", "large"};
const char* const kStations[] = {"st.fdb", "st624.fdb"};

struct Practices {
  Practices() {
    InstallClientLibraryNameProvider();
    EnsureClientAPI();
    const char* d = std::getenv("PELVAR_BENCH_DIR");
    dir = d ? fs::path(d) : fs::temp_directory_path() / "pelvar-bench-practice";
    for (const char* size : kSizes) {
      const fs::path at = dir / (std::string("play-") + size);
      fs::create_directories(at);
      fs::permissions(at, fs::perms::all);
      if (fs::exists(at / "done")) continue;
      const fs::path generator = fs::path(PELVAR_SOURCE_DIR) / "tools/practice/generate.py";
      const std::string cmd = "python3 " + generator.string() + " --quiet --seed 1 --size " + size +
                              " --today 2026-06-15 --main " + (at / "main.fdb").string() + " --station " +
                              (at / kStations[0]).string() + " --station-version 200824 --station " +
                              (at / kStations[1]).string() + " --station-version 200624";
      if (std::system(cmd.c_str()) != 0) std::abort();
      // Without forced writes, as the tests have them: the run measures the engine, not
      // the disk's flushes.
      for (const char* f : {"main.fdb", kStations[0], kStations[1]})
        if (std::system(("gfix -write async -user SYSDBA -password masterkey " + (at / f).string()).c_str()) != 0)
          std::abort();
      std::system(("touch " + (at / "done").string()).c_str());
    }
    for (const char* size : kSizes) {
      const fs::path at = dir / (std::string("play-") + size);
      if (fs::exists(at / "indexed")) continue;
      // The practice schema holds no indexes but the keys; a practice database has them on
      // its codes and references, and the play's look-ups by code rely on them.
      for (const char* f : {"main.fdb", kStations[0], kStations[1]}) {
        const std::string script = (at / "indexes.sql").string();
        std::FILE* out = std::fopen(script.c_str(), "w");
        std::fputs(
            "set term ^ ;\nexecute block as declare t varchar(63); declare c varchar(63); declare n integer = 0; "
            "begin for select trim(rf.RDB$RELATION_NAME), trim(rf.RDB$FIELD_NAME) from RDB$RELATION_FIELDS rf join "
            "RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME join RDB$FIELDS f on f.RDB$FIELD_NAME = "
            "rf.RDB$FIELD_SOURCE where r.RDB$SYSTEM_FLAG = 0 and r.RDB$VIEW_BLR is null and f.RDB$FIELD_TYPE <> 261 "
            "and (rf.RDB$FIELD_NAME = rf.RDB$RELATION_NAME or rf.RDB$FIELD_NAME starting with 'ID_') and not exists "
            "(select 1 from RDB$RELATION_CONSTRAINTS k join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = "
            "k.RDB$INDEX_NAME where k.RDB$RELATION_NAME = rf.RDB$RELATION_NAME and k.RDB$CONSTRAINT_TYPE = 'PRIMARY "
            "KEY' and s.RDB$FIELD_NAME = rf.RDB$FIELD_NAME and s.RDB$FIELD_POSITION = 0) into :t, :c do begin n = n "
            "+ 1; execute statement 'create index BX_' || n || ' on ' || t || ' (' || c || ')'; end end^\n"
            "set term ; ^\ncommit;\n",
            out);
        std::fclose(out);
        if (std::system(("isql-fb -q -user SYSDBA -password masterkey -i " + script + " " + (at / f).string()).c_str()) !=
            0)
          std::abort();
      }
      std::system(("touch " + (at / "indexed").string()).c_str());
    }
    work = dir / ("work-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::permissions(work, fs::perms::all);
    fs::current_path(work);  // Import.txt goes here
  }
  ~Practices() {
    fs::current_path(dir);
    fs::remove_all(work);
  }
  static Practices& Get() {
    static Practices p;
    return p;
  }
  // Fresh copies of a practice in the work directory.
  void Copy(int size) {
    const fs::path from = dir / (std::string("play-") + kSizes[size]);
    for (const char* f : {"main.fdb", kStations[0], kStations[1]})
      fs::copy_file(from / f, work / f, fs::copy_options::overwrite_existing);
  }
  std::string Work(const char* f) const { return (work / f).string(); }

  fs::path dir, work;
  AutoMainForm form;
  TDMMeldrun dm{nullptr, form};
};

void Report(benchmark::State& state, int64_t rows, double seconds) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] = static_cast<double>(rows) / seconds;
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int64_t CopyRaw(Practices& p, int64_t& refused, bool commit_each_row = false) {
  return bench::CopyRaw(p.Work("main.fdb"), {p.Work(kStations[0]), p.Work(kStations[1])}, refused, commit_each_row);
}

int64_t MarkedRows(Practices& p) {
  int64_t refused = 0;
  // The copies are thrown away: the count is what is wanted.
  const int64_t rows = CopyRaw(p, refused);
  return rows;
}

int64_t AllClientCalls() {
  int64_t total = 0;
  for (int64_t n : CallCounts::counts) total += n;
  return total;
}

// Seconds per play step (the step's caption) over a run, kept to say where a run's time
// goes; with the calls counted, also the client calls of each step.
struct StepTimes {
  void Start(const AnsiString& caption) {
    Stop();
    current = caption;
    since = std::chrono::steady_clock::now();
    calls_since = AllClientCalls();
    client_since = StatementCalls::all_seconds;
  }
  void Stop() {
    if (!current.empty()) {
      seconds[current] += std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
      calls[current] += AllClientCalls() - calls_since;
      client[current] += StatementCalls::all_seconds - client_since;
    }
    current.clear();
  }
  void Print() const {
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [caption, s] : seconds) order.emplace_back(s, caption);
    std::sort(order.rbegin(), order.rend());
    for (size_t i = 0; i < order.size() && i < 30; ++i) {
      const int64_t n = calls.count(order[i].second) ? calls.at(order[i].second) : 0;
      const double in_client = client.count(order[i].second) ? client.at(order[i].second) : 0.0;
      std::fprintf(stderr, "  %8.2f s  %10lld calls  %6.2f s in them  %s\n", order[i].first, static_cast<long long>(n),
                   in_client, AnsiToUtf8(order[i].second).c_str());
    }
  }
  std::map<std::string, double> seconds;
  std::map<std::string, int64_t> calls;
  std::map<std::string, double> client;  // seconds inside the timed client calls (PELVAR_BENCH_CALLS=sql)
  int64_t calls_since = 0;
  double client_since = 0;
  std::string current;
  std::chrono::steady_clock::time_point since;
};

void BM_PlayIn(benchmark::State& state) {
  Practices& p = Practices::Get();
  StepTimes steps;
  const int size = static_cast<int>(state.range(0));
  int64_t rows = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.Copy(size);
    rows = MarkedRows(p);
    p.Copy(size);
    const bool count_calls = std::getenv("PELVAR_BENCH_CALLS") != nullptr;
    if (count_calls) {
      std::fill(std::begin(CallCounts::counts), std::end(CallCounts::counts), 0);
      static const bool wrapped = (CountClientCalls(), true);
      (void)wrapped;
      if (std::string(std::getenv("PELVAR_BENCH_CALLS")) == "sql") {
        static const bool by_statement = (StatementCalls::Wrap(), true);
        (void)by_statement;
        StatementCalls::by_text.clear();
      }
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    p.dm.CommitAfter = 900;
    p.dm.LowestVersion = 999999;
    p.dm.OpenDst(p.Work("main.fdb"), AdministratorUser, AdministratorPassword);
    p.dm.SetJournalTriggers(0);
    p.dm.InitStationLists(2);
    for (int s = 0; s < 2; ++s) {
      p.form.station = s;
      p.dm.OpenSrc(p.Work(kStations[s]), AdministratorUser, AdministratorPassword);
      p.dm.CheckDatabaseVersion("Src", s == 0 ? 200824 : 200624);
      p.dm.CycleIndex = 0;
      p.dm.IsLastCycle = true;
      auto m = std::make_unique<TMeldrun>();
      m->ReferenceDate = EncodeDate(2026, 6, 15);  // the day the practice was generated for
      m->Zaklad = m->ExPartner = m->ExPacient = m->Karty = m->Doklady = m->Uzaverky = m->Ciselniky =
          m->OrgStruktura = m->AutoChange = true;
      m->OnStep = [&steps](int32_t, int32_t, const AnsiString& caption) { steps.Start(caption); };
      m->Execute();
      steps.Stop();
      m.reset();
      p.dm.CommitBoth();
      p.dm.Src()->SetConnected(false);
    }
    p.dm.CommitBoth();
    p.dm.Dst()->SetConnected(false);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (count_calls) PrintClientCalls(rows);
    if (count_calls && StatementCalls::prepare != nullptr) StatementCalls::Print(rows);
  }
  Report(state, rows, seconds);
  std::fprintf(stderr, "slowest play steps (%s practice):\n", kSizes[size]);
  steps.Print();
}
BENCHMARK(BM_PlayIn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RawInsertLoop(benchmark::State& state) {
  Practices& p = Practices::Get();
  const int size = static_cast<int>(state.range(0));
  const bool commit_each_row = state.range(1) != 0;
  int64_t rows = 0, refused = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.Copy(size);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    rows = CopyRaw(p, refused, commit_each_row);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, rows, seconds);
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_RawInsertLoop)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"size", "commit_each_row"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pelvar

BENCHMARK_MAIN();
