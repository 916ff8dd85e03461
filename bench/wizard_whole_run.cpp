// The whole wizard run as an administrator makes it, headless: two station archives on
// their media (a zip of "Identifikace.txt" and the backup "Pelvar.cb0", made with gbak and
// Python's zipfile), the main database where "Meldrun.ini" names it, the settings and the
// table groups of the demo practice (scripts/demo.sh: commit every 900 rows, one work-flow
// cycle, every group but the stock closings, automatic equipment changes, the backup
// verified, the station data kept), every message box answered with its default button.
// The figure it leads with is the floor of the work: the client-library calls of each
// station's play-in (its Start) and of finishing's copy-backs (the main thread's steps
// "Kopie původní tabulky" and "Přenos neodehraných záznamů" of each station, with the
// statements they run aside on threads of their own) are recorded as they are made
// (bench/client_call_replay.h), then, after the run, replayed one by one by a plain loop
// on the library's own entry points against copies of the databases as each phase found
// them (a database the wizard holds attached is copied under the engine's backup lock);
// the replay's end state must equal the wizard's (every table's rows and a checksum of
// their values, the generators; a difference fails the benchmark). Printed per phase: the
// wizard's main-thread CPU and wall, the replay's, wizard/replay, and the calls by kind;
// beneath them the main thread's user and system seconds, page faults and context
// switches in the wizard and in the replay, to tell the kernel's part from the work's.
// PELVAR_BENCH_CALLS=<file> writes, per phase, the calls by kind, per statement text its
// prepares, executes and fetches, and digests of the sequence, for two builds to compare;
// PELVAR_BENCH_RECORD=0 runs without the recorder (its cost is the difference).
// Timed: preparation (both Next presses of the first two pages), the play-in of each
// station (its Start), finishing and delivery (Finally). Each station's steps are printed
// with their times, the memory-table steps also by phase (filling, resolution, import).
// Finishing is printed by phase (the step its page shows and the backup, restore or zip
// window over it) and, while the stations' results are made side by side, by station
// (the time each spends in each state its line on the page shows). PELVAR_FINISH_THREADS
// sets how many pieces of finishing run at once (1: one after the other). In the same run the changed rows of both stations go through a raw
// prepared INSERT loop into another copy of main (bench/raw_insert_loop.h), written without
// forced writes as the play-in's working database is, once with a commit every 900 rows
// and once with a commit after each row: rows/s of the play-in (the changed rows the raw
// loop copies over the time of both Starts) against those. peak_rss_MB is the process's
// peak resident size during the wizard run. The load average is printed beside the times,
// and the main thread's CPU seconds beside each phase's: the difference is what it waited.
//
// BM_WizardWindowRun is the same run as the user has it (in a process of its own, this
// program started again for it, when a headless run came before it in this one): the
// program itself (MeldrunMain, as `meldrun` runs it) with its Qt window on an X server,
// its real progress windows and message boxes, and a simulated user as `meldrun_demo` has
// one: it presses Next when a page is valid, ticks "Automaticky pokračovat s daty dalších
// počítačů", presses Start once and answers every message box with its default button
// (looking every 100 ms); the wizard's automatic continuation plays every station and
// finishes. Timed from the program's loop running with its window up (the program's start
// before it is printed apart): preparation (to the play-in page), each station (from the end of the
// phase before to its results page: the automatic Next and Start included), finishing
// (to the last page); the steps and phases as the window shows them. While finishing
// runs, the window is asked to close every 2.5 s (PELVAR_BENCH_CLOSE_EVERY_MS sets the
// period; 0: never) from outside its loop (a request queued for the window, as the window
// manager's close is): the time until the wizard takes it up (its question comes then;
// the simulated user answers No) is printed per request, with the longest; a request
// taken up only after its step ended is counted apart; every time finishing held the
// window's loop over half a second is printed with what the page showed before and after
// it. PELVAR_BENCH_CLOSE_ALL=1 asks and watches so during every step (preparation's and
// the play-in's too) and prints the requests per phase the window showed when asked,
// with the longest's detail (the play-in's action, the progress window's caption). With
// PELVAR_BENCH_HOLD_STACKS=1 also where the main thread was during each such hold (its
// stack, sampled every 0.3 s of the hold by a signal, the functions of this program
// named). The widgets the window painted are counted per phase. The Qt platform is PELVAR_BENCH_QPA (default xcb); for xcb without DISPLAY the
// benchmark starts Xvfb itself. Both runs see the day the practice was generated for as today (the play-in's
// reference date, the journal days finishing copies). The program's loop runs once per
// process: one window run per process (--benchmark_filter=Run/1/ runs the large practice
// headless, then through the window, and prints the ratio of the two whole runs).
//
// Under callgrind (--instr-atstart=no --separate-threads=yes) both runs write a dump per
// phase, named after it: "preparation", "station 1 play-in", "station 2 play-in" (the
// Start) and "finishing" (Finally), the window run also what its loop does between them
// ("after preparation", ...); the main thread's file of each (thread 1) compares the
// window's instructions with the headless run's. Run them in processes of their own, the
// headless one with PELVAR_BENCH_RECORD=0 and the window with PELVAR_BENCH_CLOSE_EVERY_MS=0
// (each question a close request brings is work the headless run has not). Work paced by
// the clock (painting, the loop's events) is done as often per second under valgrind as
// outside it, so many times more often per row: the window's difference there is an upper
// bound, made of that paced work; the paints counted outside valgrind tell how often it runs.
//
// Arg 0 is the small practice of tools/practice, 1 the large one (about 100,000 changed
// rows per station), both with two stations at the current schema; each is generated once (as they are: no index added) into
// PELVAR_BENCH_DIR (default: a directory under /tmp) and kept; every run works on copies.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>
#include <QTimer>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <deque>
#include <cctype>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/client_call_replay.h"
#include "bench/raw_insert_loop.h"
#include "bench/wizard_practice.h"
#include "dbclient/ClientLibraryName.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/dialogs.h"
#include "sync/DmMeld.h"
#include "sync/Pracuji.h"
#include "sync/Meldrun.h"
#include "tools/demo/wizard_user.h"
#include "wizard/MldrMain.h"
#include "wizard/MldrMainView.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;
namespace calls = bench::calls;
using bench::kSizes;
using bench::Practice;
using bench::PrepareWork;
using bench::Run;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The calling thread's CPU seconds so far: beside a phase's wall time it tells the
// seconds the main thread worked from those it waited (for a lock, another thread or the
// machine's other work).
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The peak resident size is measured per run: reset before it, read after it.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakRssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// The day the practice was generated for, at the time of day it is: both runs see the
// same dates (the journal copied into the stations' results is that of the last days).
void HoldPracticeDay() {
  SetNowSource([] {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&t, &local);
    return EncodeDate(2026, 6, 15) + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
  });
}

// The whole run of each practice size, headless, for the window's run to compare with.
std::map<int, double> headless_whole;
// The headless run's phases (wall, then the main thread's CPU): preparation, stations 1 and 2,
// finishing; the window run prints its own against them.
std::map<int, std::array<double, 8>> headless_phases;

// Seconds per label, in the order first met; each label is told as it starts, with the
// minutes since the run began, so that a long run shows where it is.
struct Times {
  void Start(const std::string& label) {
    Stop();
    current = label;
    since = Clock::now();
    std::fprintf(stderr, "[%6.1f min] %s\n", std::chrono::duration<double>(since - run_start).count() / 60,
                 label.c_str());
  }
  void Stop() {
    if (current.empty()) return;
    if (!seconds.count(current)) order.push_back(current);
    seconds[current] += Seconds(since);
    current.clear();
  }
  void Print(const char* title) const {
    std::fprintf(stderr, "%s\n", title);
    for (const std::string& label : order) std::fprintf(stderr, "  %9.2f s  %s\n", seconds.at(label), label.c_str());
  }
  std::map<std::string, double> seconds;
  std::vector<std::string> order;
  std::string current;
  Clock::time_point since;
  static inline Clock::time_point run_start = Clock::now();
};

// The engine with its steps timed; the form binds OnStep before Execute.
class TimedMeldrun : public TMeldrun {
 public:
  explicit TimedMeldrun(Times& steps) : steps_(steps) {}
  void Execute() override {
    auto inner = OnStep;
    OnStep = [this, inner](int32_t i, int32_t n, const AnsiString& caption) {
      step_ = AnsiToUtf8(caption);
      steps_.Start(step_);
      if (inner) inner(i, n, caption);
    };
    TMeldrun::Execute();
    steps_.Stop();
  }
  const std::string& Step() const { return step_; }

 private:
  Times& steps_;
  std::string step_;
};

class BenchWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  ~BenchWizard() override { BeforeDestruction(); }
  Times* steps = nullptr;
  const TimedMeldrun* engine = nullptr;

 protected:
  std::unique_ptr<TMeldrun> NewEngine() override {
    auto e = std::make_unique<TimedMeldrun>(*steps);
    e->ReferenceDate = EncodeDate(2026, 6, 15);  // the day the practice was generated for
    engine = e.get();
    return e;
  }
};

// Finishing by phase: the step its page shows (the station's, when one is named) and
// the backup, restore or zip window open over it.
struct FinishPhases {
  Times times;
  bool on = false;
  std::string page, window;
  void Page(const TFrmMldrMain& form) {
    if (!on) return;
    std::string step = AnsiToUtf8(form.L_Dokonceni);
    for (const char* cut : {" (", " :"})
      if (const size_t at = step.find(cut); at != std::string::npos) step.resize(at);
    std::string ident = AnsiToUtf8(form.L_DokonceniIdent);
    if (const size_t at = ident.find(": "); at != std::string::npos) ident = ident.substr(at + 2);
    const std::string now = (ident.empty() ? "" : ident + ": ") + (step.empty() ? "start" : step);
    if (now == page) return;
    Record(step, now);
    page = now;
    Mark();
  }
  // The copy-backs' client calls are recorded from the step's first showing to the next
  // step; the recorder's work at either end (copies of the databases, their end state) is
  // left out of the times.
  std::string recording;  // the step being recorded
  std::map<std::string, int> recorded;
  fs::path copies;
  double hook_wall = 0, hook_cpu = 0;
  void Record(const std::string& step, const std::string& now) {
    calls::Recorder& r = calls::Recorder::Get();
    if (!r.installed || !pthread_equal(pthread_self(), r.main_thread)) return;
    const bool copy_back = step == "Kopie původní tabulky" || step == "Přenos neodehraných záznamů";
    if (recording.empty() && !copy_back) return;
    const double wall = calls::WallNow(), cpu = ThreadCpuSeconds();
    double inside = 0;
    if (!recording.empty() && r.On()) {
      inside = r.Phases().back()->hook_wall;
      hook_cpu += r.Phases().back()->hook_cpu;
      r.End();
    }
    recording.clear();
    if (copy_back) {
      const size_t colon = now.find(": ");
      std::string name = "copy-back " + (colon == std::string::npos ? std::string() : now.substr(0, colon + 2)) + step;
      if (const int n = ++recorded[name]; n > 1) name += " #" + std::to_string(n);
      recording = name;
    }
    if (copy_back) r.Begin(recording, copies);
    const double spent = calls::WallNow() - wall + inside;
    hook_wall += spent;
    hook_cpu += ThreadCpuSeconds() - cpu;
    times.since += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(spent));
  }
  void Window(const TPracujiForm& form) {
    if (!on) return;
    const std::string now = form.Visible() ? AnsiToUtf8(form.LabelInfo().Caption()) : std::string();
    if (now == window) return;
    window = now;
    Mark();
  }
  void Mark() { times.Start(window.empty() ? page : page + " / " + window); }
  // The stations' own states while their results are made side by side (one line each,
  // "PC1: Zálohování (120)"): the seconds of each station in each state.
  std::map<std::string, std::pair<std::string, Clock::time_point>> station_state;
  Times stations;
  void Stations(const TFrmMldrMain& form) {
    if (!on) return;
    std::map<std::string, std::string> now;
    const std::string text = AnsiToUtf8(form.L_DokonceniStanice);
    for (size_t from = 0; from < text.size();) {
      size_t end = text.find("\r\n", from);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(from, end - from);
      from = end + 2;
      if (const size_t at = line.find(" ("); at != std::string::npos) line.resize(at);
      const size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      now[line.substr(0, colon)] = line.substr(colon + 2);
    }
    const auto close = [this](const std::string& ident) {
      auto& [state, since] = station_state[ident];
      if (state.empty()) return;
      const std::string label = ident + ": " + state;
      if (!stations.seconds.count(label)) stations.order.push_back(label);
      stations.seconds[label] += Seconds(since);
      state.clear();
    };
    for (auto& [ident, entry] : station_state)
      if (!now.count(ident) || now[ident] != entry.first) close(ident);
    for (const auto& [ident, state] : now) {
      auto& entry = station_state[ident];
      if (entry.first == state) continue;
      entry = {state, Clock::now()};
    }
  }
  void StopStations() {
    for (auto& [ident, entry] : station_state) {
      if (entry.first.empty()) continue;
      const std::string label = ident + ": " + entry.first;
      if (!stations.seconds.count(label)) stations.order.push_back(label);
      stations.seconds[label] += Seconds(entry.second);
      entry.first.clear();
    }
  }
};
FinishPhases finish_phases;

// The preparation by the page and the progress window open over it.
struct PreparationPhases {
  Times times;
  bool on = false;
  int page = -1;
  std::string window;
  void Mark() { times.Start("page " + std::to_string(page) + (window.empty() ? "" : " / " + window)); }
  void Window(const TPracujiForm& form) {
    const std::string now = form.Visible() ? AnsiToUtf8(form.LabelInfo().Caption()) : std::string();
    if (!on || now == window) return;
    window = now;
    Mark();
  }
  void Page(int now) {
    if (!on || now == page) return;
    page = now;
    Mark();
  }
};
PreparationPhases preparation_phases;

// Under callgrind: the phase being instrumented, each written to a dump named after it
// when the next begins. Both runs dump their preparation, each station's play-in (its
// Start) and finishing (Finally) under the same names, so that the main thread's
// instructions of a phase compare directly between them (--separate-threads=yes); the
// window run also dumps what its loop does between them ("after preparation", ...).
struct CallgrindPhases {
  std::string at;  // empty: none
  void Enter(const std::string& phase) {
    if (phase == at) return;
    Leave();
    at = phase;
    CALLGRIND_START_INSTRUMENTATION;
  }
  void Leave() {
    if (at.empty()) return;
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(at.c_str());
    at.clear();
  }
};
CallgrindPhases callgrind_phases;

class PhaseWindow : public TPracujiView {
 public:
  void Update(const TPracujiForm& form) override {
    finish_phases.Window(form);
    preparation_phases.Window(form);
  }
};

// Splits a memory-table step by the phase its count label names ("Import záznamů (i/n)"
// counts as one phase).
class PhaseView : public TMldrMainView {
 public:
  BenchWizard* wizard = nullptr;
  void Update(const TFrmMldrMain& form) override {
    preparation_phases.Page(form.PageIndex());
    finish_phases.Page(form);
    finish_phases.Stations(form);
    if (wizard == nullptr || wizard->engine == nullptr || !form.StepRunning()) return;
    std::string phase = AnsiToUtf8(form.L_Count);
    const size_t cut = phase.find(" (");
    if (cut != std::string::npos) phase.resize(cut);
    if (phase.empty() || phase == last_) return;
    last_ = phase;
    if (phase == "Plnění paměťové tabulky" || phase == "Aktualizace hodnot tabulky" ||
        phase == "Aktualizace vazeb na předky" || phase == "Import nových záznamů" || phase == "Import záznamů")
      wizard->steps->Start(wizard->engine->Step() + " / " + phase);
  }

 private:
  std::string last_;
};

// Replays each recorded phase on its copies, compares the end states and tells, per phase,
// the wizard's main-thread CPU and wall against the replay's; the copies are removed.
std::string ReplayFloor(calls::Recorder& recorder, benchmark::State& state, std::vector<std::string>& errors) {
  std::string out =
      "the floor: each phase's client calls replayed raw (the same calls in the same order, one thread) on copies "
      "of its databases as the phase found them\n"
      "  phase                                          wizard CPU   wall | replay CPU   wall | wizard/replay CPU  "
      "wall |     calls | end state\n";
  char line[512];
  double wizard_cpu = 0, replay_cpu = 0;
  // PELVAR_BENCH_RECORD_COST=1: each phase is replayed a second time, on copies as the
  // first had them, through the recorder's wrappers recording it: the difference of the
  // two replays' CPU is the recorder's cost in those calls, measured under the same load.
  const char* cost_env = std::getenv("PELVAR_BENCH_RECORD_COST");
  const bool cost = cost_env && std::string(cost_env) == "1";
  std::string cost_lines;
  double cost_total = 0;
  const size_t phases = recorder.Phases().size();
  for (size_t i = 0; i < phases; ++i) {
    calls::Phase& p = *recorder.Phases()[i];
    if (cost)
      for (const auto& [file, copy] : p.copies) fs::copy_file(copy, copy + ".first", fs::copy_options::overwrite_existing);
    calls::Replay(recorder, p, recorder.real);
    if (cost) {
      const calls::Phase first_results = [&p] {
        calls::Phase r;
        r.replay_wall = p.replay_wall;
        r.replay_cpu = p.replay_cpu;
        r.replay_main_cpu = p.replay_main_cpu;
        r.result_differences = p.result_differences;
        r.differences = p.differences;
        return r;
      }();
      for (const auto& [file, copy] : p.copies) fs::rename(copy + ".first", copy);
      recorder.Begin("the recorder's cost", fs::temp_directory_path(), false);
      calls::Replay(recorder, p, recorder.Wrapped());
      recorder.End(false);
      const uint64_t recorded = calls::CallCount(*recorder.Phases().back());
      recorder.DropLastPhase();
      const double extra = p.replay_cpu - first_results.replay_cpu;
      cost_total += extra;
      std::snprintf(line, sizeof line,
                    "  %-46s replay %.2f s CPU, through the recorder %.2f s: %+.2f s (%.1f %% of the wizard's "
                    "%.2f s), %llu calls recorded (the phase's %llu and the replay's setup)\n",
                    p.name.c_str(), first_results.replay_cpu, p.replay_cpu, extra,
                    p.wizard_cpu > 0 ? 100 * extra / p.wizard_cpu : 0, p.wizard_cpu,
                    static_cast<unsigned long long>(recorded), static_cast<unsigned long long>(calls::CallCount(p)));
      cost_lines += line;
      p.replay_wall = first_results.replay_wall;
      p.replay_cpu = first_results.replay_cpu;
      p.replay_main_cpu = first_results.replay_main_cpu;
      p.result_differences = first_results.result_differences;
      p.differences = first_results.differences;
    }
    size_t tables = 0;
    int64_t clock_values = 0;
    for (const auto& [file, sums] : p.wizard_state) {
      tables += sums.size();
      for (const auto& [table, sum] : sums) clock_values += sum.clock_values;
    }
    const bool equal = p.differences.empty() && p.result_differences == 0;
    std::snprintf(line, sizeof line, "  %-46s %8.2f s %6.2f | %7.2f s %6.2f | %12.2f  %5.2f | %9llu | %s\n",
                  p.name.c_str(), p.wizard_cpu, p.wizard_wall, p.replay_cpu, p.replay_wall,
                  p.replay_cpu > 0 ? p.wizard_cpu / p.replay_cpu : 0, p.replay_wall > 0 ? p.wizard_wall / p.replay_wall : 0,
                  static_cast<unsigned long long>(calls::CallCount(p)),
                  equal ? ("equal (" + std::to_string(p.wizard_state.size()) + " databases written, " +
                           std::to_string(tables) + " tables and generators)").c_str()
                        : "DIFFERENT");
    out += line;
    if (p.threads > 1) {
      std::snprintf(line, sizeof line,
                    "    %d threads recorded (statements run aside); the replay's CPU in the calls of the phase's "
                    "main thread: %.2f s, wizard/replay %.2f\n",
                    p.threads, p.replay_main_cpu, p.replay_main_cpu > 0 ? p.wizard_cpu / p.replay_main_cpu : 0);
      out += line;
    }
    out += "    calls: " + calls::KindLine(p) + "\n";
    out += "    main thread, wizard: " + p.wizard_usage.Line() + "\n";
    out += "    main thread, replay: " + p.replay_usage.Line() + "\n";
    if (clock_values)
      out += "    " + std::to_string(clock_values) +
             " values of the engine's clock (dates of the run's own day, as a trigger's CURRENT_TIMESTAMP writes "
             "them) compared as present, not by value\n";
    for (const std::string& d : p.differences) {
      out += "    DIFFERENCE: " + d + "\n";
    }
    if (!equal) {
      errors.push_back(p.name + ": the replay's end state or results differ from the wizard's");
      std::fprintf(stderr, "REPLAY DIFFERS in %s (%lld call results differ)\n", p.name.c_str(),
                   static_cast<long long>(p.result_differences));
    }
    wizard_cpu += p.wizard_cpu;
    replay_cpu += p.replay_cpu;
    std::string key = p.name;
    for (char& c : key)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    if (p.name.rfind("station", 0) == 0) state.counters[key.substr(0, 9) + "_vs_replay_cpu"] = p.replay_cpu > 0 ? p.wizard_cpu / p.replay_cpu : 0;
    for (const auto& [file, copy] : p.copies) fs::remove(copy);
  }
  if (cost) {
    out += "the recorder's cost (each phase replayed again through it):\n" + cost_lines;
    std::snprintf(line, sizeof line, "  all phases: %+.2f s CPU (%.1f %% of the wizard's)\n", cost_total,
                  wizard_cpu > 0 ? 100 * cost_total / wizard_cpu : 0);
    out += line;
  }
  state.counters["vs_replay_cpu"] = replay_cpu > 0 ? wizard_cpu / replay_cpu : 0;
  std::snprintf(line, sizeof line, "  all phases: wizard %.2f s CPU, replay %.2f s CPU, wizard/replay %.2f\n",
                wizard_cpu, replay_cpu, replay_cpu > 0 ? wizard_cpu / replay_cpu : 0);
  out += line;
  return out;
}

void BM_WizardWholeRun(benchmark::State& state) {
  InstallClientLibraryNameProvider();
  const int size = static_cast<int>(state.range(0));
  const fs::path practice = Practice(size);
  const fs::path work = practice.parent_path() / ("wizard-work-" + std::to_string(getpid()));
  double prepare = 0, play[2] = {0, 0}, finish = 0, raw_bulk = 0, raw_each = 0;
  double prepare_cpu = 0, play_cpu[2] = {0, 0}, finish_cpu = 0;  // the main thread's
  int64_t rows = 0, refused = 0;
  double rss_mb = 0;
  bool finished = false;
  std::string load_before, load_after;
  std::vector<std::string> dialogs;
  Times steps[2];
  // The play-in's and the copy-backs' client calls are recorded (PELVAR_BENCH_RECORD=0:
  // not), replayed raw after the run on copies of their inputs, and compared.
  const char* record_env = std::getenv("PELVAR_BENCH_RECORD");
  const bool record = !(record_env && std::string(record_env) == "0");
  calls::Recorder& recorder = calls::Recorder::Get();
  std::vector<std::string> floor_errors;
  std::string floor_table;
  double record_store_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PrepareWork(practice, work);
    fs::create_directories(work / "raw");
    const std::string w = work.string();
    finish_phases = FinishPhases{};
    finish_phases.copies = work / "replay";
    if (record && !recorder.installed) recorder.Install();
    const TDialogResponder previous = SetDialogResponder([&dialogs](const TDialogRequest& r) {
      dialogs.push_back(AnsiToUtf8(r.Text));
      return r.DefaultResult != mrNone ? r.DefaultResult : mrOk;
    });
    const TPracujiViewFactory previous_windows = SetPracujiViewFactory(
        [](const TPracujiForm&) -> std::unique_ptr<TPracujiView> { return std::make_unique<PhaseWindow>(); });
    HoldPracticeDay();
    load_before = LoadAverage();
    ResetPeakRss();
    Times::run_start = Clock::now();
    state.ResumeTiming();

    {
      callgrind_phases.Enter("preparation");
      BenchWizard wizard(AnsiString(w + "/"));
      PhaseView view;
      view.wizard = &wizard;
      wizard.SetView(&view);
      wizard.MakeDataModule();
      if (const char* threads = std::getenv("PELVAR_FINISH_THREADS")) wizard.SetFinishThreads(std::atoi(threads));
      wizard.Show();
      auto since = Clock::now();
      double cpu_since = ThreadCpuSeconds();
      preparation_phases.on = true;
      preparation_phases.Page(wizard.PageIndex());
      for (int page = 0; page < 2; ++page) {
        wizard.TimerTimer();
        wizard.Btn_NextClick();
      }
      preparation_phases.times.Stop();
      preparation_phases.on = false;
      prepare = Seconds(since);
      prepare_cpu = ThreadCpuSeconds() - cpu_since;
      callgrind_phases.Leave();
      for (int s = 0; s < 2 && wizard.PageIndex() == 2; ++s) {
        wizard.steps = &steps[s];
        if (record)
          recorder.Begin("station " + std::to_string(s + 1) + " play-in", work / "replay", true, size_t{160} << 20,
                         size_t{2} << 20);
        since = Clock::now();
        cpu_since = ThreadCpuSeconds();
        callgrind_phases.Enter("station " + std::to_string(s + 1) + " play-in");
        wizard.Btn_StartClick();
        callgrind_phases.Leave();
        play[s] = Seconds(since);
        play_cpu[s] = ThreadCpuSeconds() - cpu_since;
        if (record) recorder.End();
        wizard.engine = nullptr;
        if (wizard.PageIndex() != 3) break;
        wizard.Btn_NextClick();
      }
      if (wizard.PageIndex() == 4) {
        since = Clock::now();
        cpu_since = ThreadCpuSeconds();
        finish_phases.on = true;
        callgrind_phases.Enter("finishing");
        wizard.Btn_FinallyClick();
        callgrind_phases.Leave();
        finish_phases.Record("", "");
        finish_phases.times.Stop();
        finish_phases.StopStations();
        finish_phases.on = false;
        finish = Seconds(since) - finish_phases.hook_wall;
        finish_cpu = ThreadCpuSeconds() - cpu_since - finish_phases.hook_cpu;
        finished = wizard.PageIndex() == 5;
      }
      wizard.SetView(nullptr);
    }
    load_after = LoadAverage();
    rss_mb = PeakRssMb();

    state.PauseTiming();
    SetNowSource({});
    SetDialogResponder(previous);
    SetPracujiViewFactory(previous_windows);
    if (record) {
      if (!recorder.Intact()) floor_errors.push_back("the call table lost the recorder's entries during the run");
      recorder.Uninstall();
      record_store_mb = static_cast<double>(recorder.bytes.Bytes()) / (1 << 20);
      if (!recorder.copy_error.empty()) floor_errors.push_back("copies of the inputs: " + recorder.copy_error);
      if (const char* dump = std::getenv("PELVAR_BENCH_CALLS"); dump && *dump) {
        if (FILE* f = std::fopen(dump, "w")) {
          // PELVAR_BENCH_CALLS_EACH=<file>: every call too (large: gigabytes).
          const char* each_name = std::getenv("PELVAR_BENCH_CALLS_EACH");
          FILE* each = each_name && *each_name ? std::fopen(each_name, "w") : nullptr;
          calls::Dump(recorder, f, each);
          if (each) std::fclose(each);
          std::fclose(f);
        } else {
          floor_errors.push_back(std::string("cannot write ") + dump);
        }
      }
      floor_table = ReplayFloor(recorder, state, floor_errors);
      recorder.ClearPhases();
    }
    // The reference: the same changed rows, straight from the generated stations.
    for (int each = 0; each < 2; ++each) {
      for (const char* f : {"main.fdb", "st1.fdb", "st2.fdb"})
        fs::copy_file(practice / f, work / "raw" / f, fs::copy_options::overwrite_existing);
      // Written as the play-in writes its working database: without forced writes.
      Run("gfix -write async -user SYSDBA -password masterkey " + (work / "raw/main.fdb").string());
      refused = 0;
      const auto since = Clock::now();
      rows = bench::CopyRaw((work / "raw/main.fdb").string(),
                            {(work / "raw/st1.fdb").string(), (work / "raw/st2.fdb").string()}, refused, each != 0);
      (each ? raw_each : raw_bulk) = Seconds(since);
    }
    fs::current_path(practice.parent_path());
    fs::remove_all(work);
    state.ResumeTiming();
  }
  const double played = play[0] + play[1];
  headless_whole[size] = prepare + played + finish;
  if (record) {
    std::fprintf(stderr, "%s", floor_table.c_str());
    std::fprintf(stderr,
                 "the recorder kept %.0f MB of call data (within the peak RSS below, the room for each phase made "
                 "ready before it); its cost in the wizard's CPU is measured with PELVAR_BENCH_RECORD_COST=1 (each "
                 "phase replayed again through it) or against a run with PELVAR_BENCH_RECORD=0\n",
                 record_store_mb);
    std::fprintf(stderr,
                 "finishing's times leave out %.1f s (%.1f s CPU) the recorder held its main thread at the copy-backs' "
                 "ends (copies of their databases); the work beside it ran on meanwhile, so finishing as a whole is "
                 "measured by a run with PELVAR_BENCH_RECORD=0\n",
                 finish_phases.hook_wall, finish_phases.hook_cpu);
    for (const std::string& e : floor_errors) std::fprintf(stderr, "REPLAY FLOOR ERROR: %s\n", e.c_str());
  } else {
    std::fprintf(stderr, "client calls not recorded (PELVAR_BENCH_RECORD=0): no replay floor\n");
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["prepare_s"] = prepare;
  state.counters["station1_s"] = play[0];
  state.counters["station2_s"] = play[1];
  state.counters["finish_s"] = finish;
  state.counters["whole_s"] = prepare + played + finish;
  state.counters["rows_per_s"] = played > 0 ? static_cast<double>(rows) / played : 0;
  state.counters["raw_rows_per_s"] = raw_bulk > 0 ? static_cast<double>(rows) / raw_bulk : 0;
  state.counters["raw_each_commit_rows_per_s"] = raw_each > 0 ? static_cast<double>(rows) / raw_each : 0;
  state.counters["vs_raw"] = played > 0 && raw_bulk > 0 ? raw_bulk / played : 0;
  state.counters["vs_raw_each_commit"] = played > 0 && raw_each > 0 ? raw_each / played : 0;
  state.counters["peak_rss_MB"] = rss_mb;
  std::fprintf(stderr,
               "%s practice: preparation %.1f s, station 1 %.1f s, station 2 %.1f s, finishing %.1f s, whole run "
               "%.1f s%s; %lld changed rows; raw loop %.1f s (commit every 900), %.1f s (commit each row); peak "
               "RSS %.0f MB; load average %s before, %s after\n",
               kSizes[size], prepare, play[0], play[1], finish, prepare + played + finish,
               finished ? "" : " (NOT FINISHED)", static_cast<long long>(rows), raw_bulk, raw_each, rss_mb,
               load_before.c_str(), load_after.c_str());
  std::fprintf(stderr,
               "the main thread's CPU: preparation %.1f s, station 1 %.1f s, station 2 %.1f s, finishing %.1f s "
               "(the rest of each phase's time it waited)\n",
               prepare_cpu, play_cpu[0], play_cpu[1], finish_cpu);
  state.counters["finish_main_cpu_s"] = finish_cpu;
  headless_phases[size] = {prepare, play[0], play[1], finish, prepare_cpu, play_cpu[0], play_cpu[1], finish_cpu};
  preparation_phases.times.Print("preparation (the page, and the progress window over it):");
  steps[0].Print("station 1 steps:");
  steps[1].Print("station 2 steps:");
  finish_phases.times.Print("finishing and delivery (the main thread's steps):");
  if (!finish_phases.stations.order.empty())
    finish_phases.stations.Print("finishing side by side, each station's work on threads of its own:");
  for (const std::string& d : dialogs) std::fprintf(stderr, "dialog: %s\n", d.c_str());
  if (!finished) {
    state.SkipWithError("the wizard did not reach its last page");
  } else if (!floor_errors.empty()) {
    state.SkipWithError(("the replay floor: " + floor_errors.front()).c_str());
  }
}
BENCHMARK(BM_WizardWholeRun)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// --- The run through the window ---------------------------------------------------------

// An X server of the benchmark's own (Xvfb) when the Qt platform is xcb and none is named.
class XServer {
 public:
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Sets DISPLAY; false when Xvfb cannot be started.
  bool Start() {
    if (pid_ > 0) return true;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string display;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (pid_ < 0 || display.empty()) return false;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    std::fprintf(stderr, "Xvfb started on :%s\n", display.c_str());
    return true;
  }

 private:
  pid_t pid_ = -1;
};
XServer x_server;

// A close request as a window manager sends it: WM_DELETE_WINDOW to the window, through
// the X server, on a connection of the benchmark's own (the close button, Alt+F4).
class XCloser {
 public:
  ~XCloser() {
    if (c_) xcb_disconnect(c_);
  }
  bool Open(uint32_t window) {
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) return false;
    protocols_ = Atom("WM_PROTOCOLS");
    delete_ = Atom("WM_DELETE_WINDOW");
    window_ = window;
    return protocols_ != XCB_ATOM_NONE && delete_ != XCB_ATOM_NONE;
  }
  void Send() {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window_;
    ev.type = protocols_;
    ev.data.data32[0] = delete_;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
  }
  xcb_connection_t* c_ = nullptr;
  xcb_atom_t protocols_ = XCB_ATOM_NONE, delete_ = XCB_ATOM_NONE;
  uint32_t window_ = 0;
};

// The close events the window gets from the window system: each takes up the oldest request
// sent. During a step it goes on to the window (its question comes; the simulated user
// answers No); a close that comes when no step runs is eaten here (the run goes on) and
// counted apart.
class CloseWatch : public QObject {
 public:
  std::function<void(QCloseEvent*)> on_close;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Close && e->spontaneous() && on_close) {
      auto* close = static_cast<QCloseEvent*>(e);
      close->accept();
      on_close(close);
      if (!close->isAccepted()) return true;  // eaten
    }
    return QObject::eventFilter(watched, e);
  }
};

// Counts the paint events of every widget of the application: what the window paints per
// phase, the window's own work beside the headless run's.
class PaintCount : public QObject {
 public:
  std::function<void()> on_paint;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint && on_paint) on_paint();
    return QObject::eventFilter(watched, e);
  }
};

// Where the main thread is while it holds the window's loop: a signal makes it note its
// own stack; the frames of this program are named after the run (addr2line).
class HoldSampler {
 public:
  static void Handler(int) {
    depth_.store(backtrace(frames_, kFrames), std::memory_order_release);
    taken_.store(true, std::memory_order_release);
  }
  void Start(pthread_t main) {
    void* warm[2];
    backtrace(warm, 2);  // loads the unwinder before a signal needs it
    struct sigaction sa {};
    sa.sa_handler = &HoldSampler::Handler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGRTMIN + 3, &sa, nullptr);
    main_ = main;
    thread_ = std::thread([this] { Watch(); });
  }
  void Stop() {
    over_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // Called by the main thread's timer: the loop went round; `holding` while finishing works.
  void Tick(bool holding) {
    holding_.store(holding, std::memory_order_relaxed);
    tick_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
  }
  void Print() const {
    for (const auto& s : samples_) {
      std::fprintf(stderr, "held %.1f s, the main thread in:\n", s.first);
      for (const std::string& f : s.second) std::fprintf(stderr, "    %s\n", f.c_str());
    }
  }

 private:
  static constexpr int kFrames = 48;
  void Watch() {
    int64_t sampled_tick = 0;
    auto last_sample = Clock::now();
    while (!over_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int64_t tick = tick_.load(std::memory_order_acquire);
      if (!holding_.load() || tick == 0) continue;
      const auto since = Clock::now() - Clock::time_point(Clock::duration(tick));
      const double held = std::chrono::duration<double>(since).count();
      if (held < 0.3) continue;
      if (sampled_tick == tick && Clock::now() - last_sample < std::chrono::milliseconds(300)) continue;
      sampled_tick = tick;
      last_sample = Clock::now();
      taken_.store(false);
      pthread_kill(main_, SIGRTMIN + 3);
      for (int i = 0; i < 100 && !taken_.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!taken_.load(std::memory_order_acquire)) continue;
      samples_.emplace_back(held, Name(depth_.load(std::memory_order_acquire)));
    }
  }
  static std::vector<std::string> Name(int depth) {
    std::vector<std::string> out;
    std::string offsets;
    for (int i = 0; i < depth; ++i) {
      Dl_info info{};
      if (dladdr(frames_[i], &info) == 0 || info.dli_fname == nullptr) continue;
      const std::string file = info.dli_fname;
      const uintptr_t offset =
          reinterpret_cast<uintptr_t>(frames_[i]) - reinterpret_cast<uintptr_t>(info.dli_fbase) - (i ? 1 : 0);
      if (file.find("bench_wizard") == std::string::npos) {
        out.push_back(file.substr(file.rfind('/') + 1) + (info.dli_sname ? std::string(" ") + info.dli_sname : ""));
        continue;
      }
      char hex[32];
      std::snprintf(hex, sizeof hex, " 0x%lx", static_cast<unsigned long>(offset));
      offsets += hex;
      out.push_back("@");
    }
    if (offsets.empty()) return out;
    FILE* p = popen(("addr2line -f -C -s -e /proc/" + std::to_string(getpid()) + "/exe" + offsets + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char line[4096];
    for (std::string& f : out) {
      if (f != "@") continue;
      if (!std::fgets(line, sizeof line, p)) break;
      f = line;
      while (!f.empty() && f.back() == '\n') f.pop_back();
      if (f.size() > 160) f.resize(160);
      if (!std::fgets(line, sizeof line, p)) break;
    }
    pclose(p);
    return out;
  }
  static inline void* frames_[kFrames];
  static inline std::atomic<int> depth_{0};
  static inline std::atomic<bool> taken_{false};
  pthread_t main_{};
  std::thread thread_;
  std::atomic<bool> over_{false}, holding_{false};
  std::atomic<int64_t> tick_{0};
  std::vector<std::pair<double, std::vector<std::string>>> samples_;
};

// What a window run in a process of its own tells the benchmark's process: its phases'
// wall and main-thread CPU seconds and the rest of what the comparison prints, one
// "name value" a line in a file the parent names (PELVAR_BENCH_WINDOW_FIGURES).
constexpr const char* kWindowFiguresEnv = "PELVAR_BENCH_WINDOW_FIGURES";
struct WindowFigures {
  // preparation, stations 1 and 2, finishing: wall, then the main thread's CPU
  std::array<double, 8> phases{};
  double whole = 0, program_start = 0, program_start_cpu = 0, close_answer_max = 0, peak_rss_mb = 0;
  bool finished = false;

  void Write(const fs::path& to) const {
    std::ofstream out(to);
    for (size_t i = 0; i < phases.size(); ++i) out << "phase" << i << " " << phases[i] << "\n";
    out << "whole " << whole << "\nprogram_start " << program_start << "\nprogram_start_cpu " << program_start_cpu
        << "\nclose_answer_max " << close_answer_max << "\npeak_rss_mb " << peak_rss_mb << "\nfinished "
        << (finished ? 1 : 0) << "\n";
  }
  // False when the file is missing or incomplete (the child failed before its end).
  bool Read(const fs::path& from) {
    std::ifstream in(from);
    std::map<std::string, double> v;
    std::string name;
    double value = 0;
    while (in >> name >> value) v[name] = value;
    if (!v.count("finished")) return false;
    for (size_t i = 0; i < phases.size(); ++i) phases[i] = v["phase" + std::to_string(i)];
    whole = v["whole"];
    program_start = v["program_start"];
    program_start_cpu = v["program_start_cpu"];
    close_answer_max = v["close_answer_max"];
    peak_rss_mb = v["peak_rss_mb"];
    finished = v["finished"] != 0;
    return true;
  }
};
void RunWindowInProcessOfItsOwn(benchmark::State& state, int size);

// Passes every change on to the window and times what it shows: the phases of the run by
// its pages, each station's steps by the action its page shows (the memory-table steps
// also by the phase of their count label), finishing by the step its page shows and the
// progress window open over it.
class WindowRecorder : public TMldrMainView {
 public:
  TMldrMainView* window = nullptr;
  Times preparation, steps[2];
  double prepare = 0, play[2] = {0, 0}, finish = 0, whole = 0;
  // The main thread's CPU seconds of each phase (the program's loop runs on it).
  double prepare_cpu = 0, play_cpu[2] = {0, 0}, finish_cpu = 0;
  int stations_played = 0;
  bool finished = false;
  const TFrmMldrMain* form = nullptr;

  void Update(const TFrmMldrMain& f) override {
    if (window) window->Update(f);
    Observe(f);
  }
  // Also called by the simulated user's clock: the progress window changes without the form.
  void Observe(const TFrmMldrMain& f) {
    const int page = f.PageIndex();
    const auto now = Clock::now();
    if (page == 2 && !f.StepRunning() && phase_ == -1) {
      callgrind_phases.Enter("after preparation");
      preparation.Stop();
      before_.clear();
      prepare = Seconds(start);
      prepare_cpu = ThreadCpuSeconds() - start_cpu;
      cpu_since_ = ThreadCpuSeconds();
      phase_ = 0;
      since_ = now;
    }
    // Before the first step of a phase: the page and the progress window open over it.
    std::string window_caption;
    if (const TDMMeldrun* dm = f.DataModule()) {
      for (const TPracujiForm* w : {static_cast<const TPracujiForm*>(dm->ProgressWindow()),
                                    static_cast<const TPracujiForm*>(dm->MemoProgressWindow())})
        if (w && w->Visible()) window_caption = AnsiToUtf8(w->LabelInfo().Caption());
    }
    const std::string before = "page " + std::to_string(page) + (window_caption.empty() ? "" : " / " + window_caption);
    if (phase_ == -1 && before != before_) {
      before_ = before;
      preparation.Start(before);
    }
    if (phase_ >= 0 && phase_ < 2 && action_.empty() && before != before_) {
      before_ = before;
      steps[phase_].Start("before the first step: " + before);
    }
    if (phase_ >= 0 && phase_ < 2) {
      if (page == 2 && f.StepRunning()) callgrind_phases.Enter("station " + std::to_string(phase_ + 1) + " play-in");
      if (page == 2 && f.Animate1Active) {
        Times& t = steps[phase_];
        const std::string action = AnsiToUtf8(f.L_Action);
        if (!action.empty() && action != action_) {
          action_ = action;
          count_phase_.clear();
          t.Start(action);
        }
        std::string phase = AnsiToUtf8(f.L_Count);
        if (const size_t cut = phase.find(" ("); cut != std::string::npos) phase.resize(cut);
        if (!phase.empty() && phase != count_phase_ &&
            (phase == "Plnění paměťové tabulky" || phase == "Aktualizace hodnot tabulky" ||
             phase == "Aktualizace vazeb na předky" || phase == "Import nových záznamů" ||
             phase == "Import záznamů")) {
          count_phase_ = phase;
          t.Start(action_ + " / " + phase);
        }
      }
      if (page == 3 && last_page_ == 2) {
        callgrind_phases.Enter("after station " + std::to_string(phase_ + 1));
        steps[phase_].Stop();
        play[phase_] = std::chrono::duration<double>(now - since_).count();
        play_cpu[phase_] = ThreadCpuSeconds() - cpu_since_;
        cpu_since_ = ThreadCpuSeconds();
        ++stations_played;
        action_.clear();
        before_.clear();
        since_ = now;
        ++phase_;
      }
    }
    if (page == 4 && !finish_phases.on && !finished) {
      if (phase_ >= 0 && phase_ < 2) phase_ = 2;
      finish_phases.on = true;
    }
    if (finish_phases.on) {
      if (page == 4 && f.StepRunning()) callgrind_phases.Enter("finishing");
      finish_phases.Page(f);
      finish_phases.Stations(f);
      if (const TDMMeldrun* dm = f.DataModule(); dm && dm->ProgressWindow())
        finish_phases.Window(*dm->ProgressWindow());
    }
    if (page == 5 && !finished) {
      callgrind_phases.Enter("after finishing");
      finished = true;
      finish = std::chrono::duration<double>(now - since_).count();
      finish_cpu = ThreadCpuSeconds() - cpu_since_;
      whole = Seconds(start);
      finish_phases.times.Stop();
      finish_phases.StopStations();
      finish_phases.on = false;
    }
    last_page_ = page;
  }
  Clock::time_point start = Clock::now();
  double start_cpu = ThreadCpuSeconds();
  // The program's start: from MeldrunMain's call to its loop running with the window up
  // (the application, the form, the data module); the headless run has none of it.
  double program_start = 0, program_start_cpu = 0;
  // The widgets painted in each phase: preparation, stations 1 and 2, finishing.
  int64_t paints[4] = {0, 0, 0, 0};
  void Painted() { ++paints[std::clamp(phase_ + 1, 0, 3)]; }

 private:
  double cpu_since_ = 0;
  int phase_ = -1;  // -1 preparation, 0 and 1 the stations, 2 finishing
  int last_page_ = -1;
  Clock::time_point since_;
  std::string action_, count_phase_, before_;
};

void BM_WizardWindowRun(benchmark::State& state) {
  // After a headless run in this process the window runs in a process of its own, as the
  // user starts the program: a process that has made a whole run already works on a heap
  // full of the pieces that run left (a headless run made a second time in one process
  // took up to a quarter longer per station), and the window measured after it would pay
  // for them.
  if (headless_phases.count(static_cast<int>(state.range(0))) && std::getenv(kWindowFiguresEnv) == nullptr) {
    RunWindowInProcessOfItsOwn(state, static_cast<int>(state.range(0)));
    return;
  }
  // The program's loop ends for good when its window closes: one window run per process.
  static bool ran = false;
  if (ran) {
    state.SkipWithError("one window run per process: choose one with --benchmark_filter");
    return;
  }
  ran = true;
  InstallClientLibraryNameProvider();
  const int size = static_cast<int>(state.range(0));
  const char* qpa = std::getenv("PELVAR_BENCH_QPA");
  const std::string platform = qpa && *qpa ? qpa : "xcb";
  if (platform == "xcb" && std::getenv("DISPLAY") == nullptr && !x_server.Start()) {
    state.SkipWithError("no X server: DISPLAY is not set and Xvfb cannot be started");
    return;
  }
  ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  const fs::path practice = Practice(size);
  const fs::path work = practice.parent_path() / ("wizard-window-" + std::to_string(getpid()));
  std::string load_before, load_after;
  std::vector<std::string> dialogs;
  double rss_mb = 0;
  int rc = -1;
  std::unique_ptr<WindowRecorder> recorder;
  std::vector<double> close_answers, late_answers;
  // PELVAR_BENCH_CLOSE_ALL=1: close requests during every step, not only finishing's,
  // each with the phase the window showed when it was asked (taken up after, seconds).
  const char* close_all_env = std::getenv("PELVAR_BENCH_CLOSE_ALL");
  const bool close_all = close_all_env && std::string(close_all_env) == "1";
  // PELVAR_BENCH_CLOSE_EVERY_MS: how often a request is sent (default 2500 ms).
  const char* close_every_env = std::getenv("PELVAR_BENCH_CLOSE_EVERY_MS");
  // 0: none (under callgrind each question the requests bring is work the headless run has not).
  const int close_every_ms = close_every_env && std::atoi(close_every_env) >= 0 ? std::atoi(close_every_env) : 2500;
  std::map<std::string, std::vector<std::pair<double, std::string>>> close_by_phase;
  std::vector<std::string> close_phase_order;
  // Requests sent through the X server and not yet taken up, oldest first.
  struct XAsk {
    Clock::time_point at;
    std::string phase, detail;
    bool met_box = false;  // a message box was up while it waited
  };
  std::deque<XAsk> pending;
  // Requests given up: not taken up within three periods (one request waits at a time).
  std::vector<XAsk> lost;
  const bool through_x = platform == "xcb";
  // The times finishing held the window's loop.
  struct {
    bool on = false;
    Clock::time_point last;
    std::string shown;
    std::vector<std::string> times;
  } held;
  for (auto _ : state) {
    state.PauseTiming();
    PrepareWork(practice, work);
    const std::string w = work.string();
    HoldPracticeDay();
    recorder = std::make_unique<WindowRecorder>();
    close_answers.clear();
    late_answers.clear();
    close_by_phase.clear();
    close_phase_order.clear();
    pending.clear();
    lost.clear();
    held = {};
    finish_phases = FinishPhases{};
    load_before = LoadAverage();
    ResetPeakRss();
    Times::run_start = Clock::now();
    state.ResumeTiming();

    WindowRecorder& rec = *recorder;
    const auto program_since = Clock::now();
    const double program_since_cpu = ThreadCpuSeconds();
    demo::WizardUser person;
    // Close requests during finishing, from a thread of their own: the wizard's loop
    // takes each up when it processes the window's events.
    std::atomic<bool> finishing{false}, run_over{false}, modal_up{false};
    std::mutex answered_lock;
    // What the window shows as the loop last went round (its phase, and the detail).
    std::string shown_phase, shown_detail;
    std::thread closer;
    char name[] = "meldrun";
    char* args[] = {name, nullptr};
    int qt_argc = 1;
    const char* stacks = std::getenv("PELVAR_BENCH_HOLD_STACKS");
    std::unique_ptr<HoldSampler> sampler;
    if (stacks && *stacks == '1') {
      sampler = std::make_unique<HoldSampler>();
      sampler->Start(pthread_self());
    }
    callgrind_phases.Enter("preparation");
    rc = MeldrunMain(qt_argc, args, AnsiString(w + "/"), [&](TFrmMldrMain& form, TMldrMainQtView& view) {
      // Preparation is timed from here, as the headless run times it from its shown wizard.
      rec.start = Clock::now();
      rec.start_cpu = ThreadCpuSeconds();
      rec.program_start = std::chrono::duration<double>(rec.start - program_since).count();
      rec.program_start_cpu = rec.start_cpu - program_since_cpu;
      rec.window = &view;
      rec.form = &form;
      form.SetView(&rec);
      auto* user = new QTimer(view.Window());
      QObject::connect(user, &QTimer::timeout, [&form, &view, &rec, &person, &dialogs] {
        rec.Observe(form);
        if (demo::AnswerModalWindow(
                [&dialogs](const std::string& text) {
                  dialogs.push_back(text);
                  // Told at once too: a box that ends finishing early leaves the run waiting.
                  if (finish_phases.on) std::fprintf(stderr, "dialog during finishing: %s\n", text.c_str());
                },
                                    [&dialogs](const std::string& title) { dialogs.push_back("window: " + title); }))
          return;
        if (!form.StepRunning()) person.Act(form, view);
      });
      user->start(100);
      auto* paint_count = new PaintCount;
      paint_count->setParent(view.Window());
      paint_count->on_paint = [&rec] { rec.Painted(); };
      qApp->installEventFilter(paint_count);
      QWidget* main_window = view.Window();
      // On xcb each request goes through the X server as a window manager's does, and is
      // taken up when the window gets its close event; elsewhere (offscreen) it is queued
      // for the window as a call of its close().
      const uint32_t xid = through_x ? static_cast<uint32_t>(main_window->winId()) : 0;
      if (through_x) {
        auto* close_watch = new CloseWatch;
        close_watch->setParent(main_window);
        close_watch->on_close = [&answered_lock, &pending, &close_answers, &late_answers, &form, &rec, close_all,
                                 &close_by_phase, &close_phase_order](QCloseEvent* e) {
          XAsk ask;
          {
            const std::lock_guard<std::mutex> hold(answered_lock);
            if (pending.empty()) return;  // not the benchmark's: the window closes as it would
            ask = pending.front();
            pending.pop_front();
          }
          const double waited = Seconds(ask.at);
          const std::lock_guard<std::mutex> hold(answered_lock);
          if (!form.StepRunning() || rec.finished) {
            // Taken up only once its step had ended: counted apart, and eaten (the run goes on).
            late_answers.push_back(waited);
            if (close_all)
              std::fprintf(stderr, "close request asked during %s (%s) taken up after its step, %.3f s\n",
                           ask.phase.c_str(), ask.detail.c_str(), waited);
            e->ignore();
            return;
          }
          close_answers.push_back(waited);
          if (close_all) {
            if (!close_by_phase.count(ask.phase)) close_phase_order.push_back(ask.phase);
            close_by_phase[ask.phase].emplace_back(waited, ask.detail);
          }
        };
        main_window->installEventFilter(close_watch);
      }
      if (close_every_ms > 0) closer = std::thread([&finishing, &run_over, &answered_lock, &close_answers, &late_answers, &form, main_window,
                            close_all, close_every_ms, &shown_phase, &shown_detail, &close_by_phase,
                            &close_phase_order, &pending, &lost, &modal_up, xid] {
        XCloser x;
        const bool x_open = xid != 0 && x.Open(xid);
        if (xid != 0 && !x_open) std::fprintf(stderr, "no connection to the X server for close requests\n");
        while (!run_over.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(close_every_ms));
          // Not while a message box asks: the main window waits for its answer then.
          if (!finishing.load() || run_over.load() || modal_up.load()) continue;
          const auto asked = Clock::now();
          std::string phase, detail;
          {
            const std::lock_guard<std::mutex> hold(answered_lock);
            phase = shown_phase;
            detail = shown_detail;
            if (xid != 0) {
              // One request waits at a time, as a person waits for the question; one that
              // waited three periods is given up (the window system dropped it) and counted.
              if (!pending.empty() &&
                  asked - pending.front().at > std::chrono::milliseconds(3 * close_every_ms)) {
                lost.push_back(pending.front());
                pending.clear();
              }
              if (x_open && pending.empty()) {
                pending.push_back(XAsk{asked, phase, detail});
                x.Send();
              }
              continue;
            }
          }
          QMetaObject::invokeMethod(
              main_window,
              [&answered_lock, &close_answers, &late_answers, &form, &finishing, main_window, asked, close_all,
               &close_by_phase, &close_phase_order, phase, detail] {
                // A request sent while a step worked but taken up only once it ended is
                // counted apart (the window did not answer it during the step) and dropped.
                if (!finishing.load() || !form.StepRunning()) {
                  const std::lock_guard<std::mutex> hold(answered_lock);
                  late_answers.push_back(Seconds(asked));
                  if (close_all)
                    std::fprintf(stderr, "close request asked during %s (%s) taken up after its step, %.3f s\n",
                                 phase.c_str(), detail.c_str(), Seconds(asked));
                  return;
                }
                {
                  const std::lock_guard<std::mutex> hold(answered_lock);
                  close_answers.push_back(Seconds(asked));
                  if (close_all) {
                    if (!close_by_phase.count(phase)) close_phase_order.push_back(phase);
                    close_by_phase[phase].emplace_back(Seconds(asked), detail);
                  }
                }
                main_window->close();
              },
              Qt::QueuedConnection);
        }
      });
      auto* finish_watch = new QTimer(view.Window());
      QObject::connect(finish_watch, &QTimer::timeout,
                       [&form, &finishing, &rec, close_all, &answered_lock, &shown_phase, &shown_detail, &modal_up,
                        &pending] {
        modal_up.store(QApplication::activeModalWidget() != nullptr);
        if (modal_up.load()) {
          const std::lock_guard<std::mutex> hold(answered_lock);
          if (!pending.empty()) pending.front().met_box = true;
        }
        if (!close_all) {
          finishing.store(form.PageIndex() == 4 && form.StepRunning() && !rec.finished);
          return;
        }
        finishing.store(form.StepRunning() && !rec.finished);
        std::string caption;
        if (const TDMMeldrun* dm = form.DataModule()) {
          for (const TPracujiForm* w : {static_cast<const TPracujiForm*>(dm->ProgressWindow()),
                                        static_cast<const TPracujiForm*>(dm->MemoProgressWindow())})
            if (w && w->Visible()) caption = AnsiToUtf8(w->LabelInfo().Caption());
        }
        const int page = form.PageIndex();
        std::string phase, detail;
        if (page < 2) {
          phase = "preparation" + (caption.empty() ? std::string() : ": " + caption);
        } else if (page == 2) {
          phase = "play-in, " + AnsiToUtf8(form.Label11);
          detail = AnsiToUtf8(form.L_Action) + (caption.empty() ? std::string() : " / " + caption);
        } else {
          phase = "finishing: " + AnsiToUtf8(form.L_Dokonceni);
          detail = caption;
        }
        const std::lock_guard<std::mutex> hold(answered_lock);
        shown_phase = phase;
        shown_detail = detail;
      });
      finish_watch->start(50);
      // The phases are looked at more often than the user looks at the window.
      auto* watch = new QTimer(view.Window());
      QObject::connect(watch, &QTimer::timeout, [&form, &rec, &held, &sampler, close_all] {
        rec.Observe(form);
        // While finishing works (any step with PELVAR_BENCH_CLOSE_ALL=1): each time the loop
        // was held longer than half a second, with what the page and the progress windows
        // showed before and after it.
        const auto now = Clock::now();
        std::string shown = AnsiToUtf8(form.PageIndex() == 2 ? form.L_Action : form.L_Dokonceni);
        if (const TDMMeldrun* dm = form.DataModule()) {
          for (const TPracujiForm* w : {static_cast<const TPracujiForm*>(dm->ProgressWindow()),
                                        static_cast<const TPracujiForm*>(dm->MemoProgressWindow())})
            if (w && w->Visible()) shown += " / " + AnsiToUtf8(w->LabelInfo().Caption());
        }
        if (held.on && std::chrono::duration<double>(now - held.last).count() > 0.5)
          held.times.push_back(std::to_string(std::chrono::duration<double>(now - held.last).count()).substr(0, 5) +
                               " s after \"" + held.shown + "\", before \"" + shown + "\"");
        held.on = (close_all || form.PageIndex() == 4) && form.StepRunning();
        // Sampled in finishing only: with PELVAR_BENCH_CLOSE_ALL=1 the sampler's signals
        // during preparation, and at a station's start, left the wizard waiting on its page.
        if (sampler) sampler->Tick(held.on && form.PageIndex() == 4);
        held.last = now;
        held.shown = shown;
      });
      watch->start(20);
    });
    callgrind_phases.Leave();
    run_over.store(true);
    if (sampler) {
      sampler->Stop();
      sampler->Print();
    }
    finishing.store(false);
    if (closer.joinable()) closer.join();
    load_after = LoadAverage();
    rss_mb = PeakRssMb();

    state.PauseTiming();
    SetNowSource({});
    fs::current_path(practice.parent_path());
    fs::remove_all(work);
    state.ResumeTiming();
  }
  const WindowRecorder& rec = *recorder;
  state.counters["prepare_s"] = rec.prepare;
  state.counters["station1_s"] = rec.play[0];
  state.counters["station2_s"] = rec.play[1];
  state.counters["finish_s"] = rec.finish;
  state.counters["whole_s"] = rec.whole;
  state.counters["peak_rss_MB"] = rss_mb;
  std::fprintf(stderr,
               "%s practice through the window (%s): preparation %.1f s, station 1 %.1f s, station 2 %.1f s, "
               "finishing %.1f s (%.0f %%), whole run %.1f s%s; peak RSS %.0f MB; load average %s before, %s after\n",
               kSizes[size], platform.c_str(), rec.prepare, rec.play[0], rec.play[1], rec.finish,
               rec.whole > 0 ? 100 * rec.finish / rec.whole : 0, rec.whole, rec.finished ? "" : " (NOT FINISHED)",
               rss_mb, load_before.c_str(), load_after.c_str());
  std::fprintf(stderr,
               "the main thread's CPU through the window: preparation %.1f s, station 1 %.1f s, station 2 %.1f s, "
               "finishing %.1f s; the program's start before them %.1f s (%.1f s CPU)\n",
               rec.prepare_cpu, rec.play_cpu[0], rec.play_cpu[1], rec.finish_cpu, rec.program_start,
               rec.program_start_cpu);
  state.counters["station1_cpu_s"] = rec.play_cpu[0];
  state.counters["station2_cpu_s"] = rec.play_cpu[1];
  WindowFigures figures;
  figures.phases = {rec.prepare, rec.play[0], rec.play[1], rec.finish,
                    rec.prepare_cpu, rec.play_cpu[0], rec.play_cpu[1], rec.finish_cpu};
  figures.whole = rec.whole;
  figures.program_start = rec.program_start;
  figures.program_start_cpu = rec.program_start_cpu;
  figures.close_answer_max = close_answers.empty() ? 0 : *std::max_element(close_answers.begin(), close_answers.end());
  figures.peak_rss_mb = rss_mb;
  figures.finished = rc == 0 && rec.finished && rec.stations_played == 2;
  if (const char* to = std::getenv(kWindowFiguresEnv)) figures.Write(to);
  std::fprintf(stderr, "widgets painted: preparation %lld, station 1 %lld, station 2 %lld, finishing %lld\n",
               static_cast<long long>(rec.paints[0]), static_cast<long long>(rec.paints[1]),
               static_cast<long long>(rec.paints[2]), static_cast<long long>(rec.paints[3]));
  rec.preparation.Print("preparation (the page, and the progress window over it):");
  rec.steps[0].Print("station 1 steps (as the window shows them):");
  rec.steps[1].Print("station 2 steps (as the window shows them):");
  finish_phases.times.Print("finishing and delivery (as the window shows them):");
  if (!finish_phases.stations.order.empty())
    finish_phases.stations.Print("finishing side by side, each station's work on threads of its own:");
  if (!close_answers.empty()) {
    std::string each;
    for (const double a : close_answers) each += (each.empty() ? "" : ", ") + std::to_string(a).substr(0, 5);
    const double longest = *std::max_element(close_answers.begin(), close_answers.end());
    state.counters["finish_close_answer_max_s"] = longest;
    std::fprintf(stderr, "close requests during %s: %zu, taken up after (s): %s; longest %.3f s\n",
                 close_all ? "every step" : "finishing", close_answers.size(), each.c_str(), longest);
  }
  for (const std::string& phase : close_phase_order) {
    const auto& answers = close_by_phase[phase];
    std::string each;
    const std::pair<double, std::string>* longest = &answers.front();
    for (const auto& a : answers) {
      each += (each.empty() ? "" : ", ") + std::to_string(a.first).substr(0, 5);
      if (a.first > longest->first) longest = &a;
    }
    std::fprintf(stderr, "close requests during %s: %zu, taken up after (s): %s; longest %.3f s%s%s\n", phase.c_str(),
                 answers.size(), each.c_str(), longest->first, longest->second.empty() ? "" : " during ",
                 longest->second.c_str());
  }
  for (const std::string& h : held.times)
    std::fprintf(stderr, "%s held the window's loop %s\n", close_all ? "a step" : "finishing", h.c_str());
  if (!late_answers.empty()) {
    std::string each;
    for (const double a : late_answers) each += (each.empty() ? "" : ", ") + std::to_string(a).substr(0, 5);
    const double longest = *std::max_element(late_answers.begin(), late_answers.end());
    state.counters["finish_close_late_max_s"] = longest;
    std::fprintf(stderr, "close requests sent during finishing, taken up only after it: %zu, after (s): %s\n",
                 late_answers.size(), each.c_str());
  }
  for (const XAsk& a : pending) lost.push_back(a);
  if (!lost.empty()) {
    state.counters["close_never_taken_up"] = static_cast<double>(lost.size());
    std::fprintf(stderr, "close requests never taken up: %zu\n", lost.size());
    for (const XAsk& a : lost)
      std::fprintf(stderr, "    asked during %s%s%s%s\n", a.phase.c_str(), a.detail.empty() ? "" : " / ",
                   a.detail.c_str(), a.met_box ? " (while a message box asked: the window system drops it)" : "");
  }
  for (const std::string& d : dialogs) std::fprintf(stderr, "dialog: %s\n", d.c_str());
  if (rc != 0 || !rec.finished || rec.stations_played != 2) state.SkipWithError("the wizard did not reach its last page");
}
// Runs this benchmark's window run for the practice in a process of its own (this very
// program, its output going where this one's goes) and compares it with the headless run
// made here.
void RunWindowInProcessOfItsOwn(benchmark::State& state, int size) {
  const fs::path figures_file = fs::temp_directory_path() / ("wizard-window-figures-" + std::to_string(getpid()));
  fs::remove(figures_file);
  const std::string filter = "--benchmark_filter=WizardWindowRun/" + std::to_string(size) + "/";
  WindowFigures figures;
  bool read = false;
  int status = -1;
  // The child's environment: this one's, and where it writes its figures.
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, kWindowFiguresEnv, std::strlen(kWindowFiguresEnv)) != 0) env_texts.emplace_back(*e);
  env_texts.push_back(std::string(kWindowFiguresEnv) + "=" + figures_file.string());
  std::vector<char*> env;
  for (std::string& e : env_texts) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = "bench_wizard_whole_run";
  std::string filter_arg = filter;
  char* argv[] = {program.data(), filter_arg.data(), nullptr};
  for (auto _ : state) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = -1;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0 ||
        waitpid(child, &status, 0) != child)
      status = -1;
    read = figures.Read(figures_file);
  }
  fs::remove(figures_file);
  if (!read || status != 0) {
    state.SkipWithError("the window run's own process did not end well");
    return;
  }
  const auto& h = headless_phases[size];
  const auto& w = figures.phases;
  state.counters["prepare_s"] = w[0];
  state.counters["station1_s"] = w[1];
  state.counters["station2_s"] = w[2];
  state.counters["finish_s"] = w[3];
  state.counters["whole_s"] = figures.whole;
  state.counters["station1_cpu_s"] = w[5];
  state.counters["station2_cpu_s"] = w[6];
  state.counters["peak_rss_MB"] = figures.peak_rss_mb;
  if (figures.close_answer_max > 0) state.counters["finish_close_answer_max_s"] = figures.close_answer_max;
  const char* names[4] = {"preparation", "station 1 play-in", "station 2 play-in", "finishing"};
  std::fprintf(stderr,
               "window (in a process of its own, as the user starts it) / headless (in this one), the same "
               "benchmark run:\n  %-20s %8s %8s %6s | %8s %8s %6s\n",
               "phase", "headless", "window", "ratio", "CPU hl.", "CPU win.", "ratio");
  for (int i = 0; i < 4; ++i)
    std::fprintf(stderr, "  %-20s %7.1fs %7.1fs %6.2f | %7.1fs %7.1fs %6.2f\n", names[i], h[i], w[i],
                 h[i] > 0 ? w[i] / h[i] : 0, h[4 + i], w[4 + i], h[4 + i] > 0 ? w[4 + i] / h[4 + i] : 0);
  std::fprintf(stderr, "  (before the window's preparation, the program's start: %.1f s, %.1f s CPU)\n",
               figures.program_start, figures.program_start_cpu);
  if (headless_whole.count(size) && headless_whole[size] > 0) {
    state.counters["vs_headless"] = figures.whole / headless_whole[size];
    std::fprintf(stderr, "window / headless (the whole run, the same benchmark run): %.1f s / %.1f s = %.2f\n",
                 figures.whole, headless_whole[size], figures.whole / headless_whole[size]);
  }
  if (!figures.finished) state.SkipWithError("the wizard did not reach its last page");
}

BENCHMARK(BM_WizardWindowRun)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pelvar

BENCHMARK_MAIN();
