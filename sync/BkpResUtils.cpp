#include "sync/BkpResUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

AnsiString UserLineOr(const AnsiString& line) {
  return Trim(line).empty() ? AnsiString("user_name=sysdba") : line;
}

AnsiString PasswordLineOr(const AnsiString& line) {
  return line.empty() ? AnsiString("password=") + AdministratorPassword : line;
}

// Server and protocol in the order the service expects: a name given while the
// protocol is Local switches it to TCP, so the protocol comes second.
void SetServer(TIBCustomService& service, const AnsiString& server_name, TProtocol protocol) {
  const AnsiString name = Trim(server_name).empty() ? AnsiString("localhost") : server_name;
  service.SetServerName(name);
  service.SetProtocol(protocol);
}

// Detaches the service; a failure of that detach is dropped while another failure is
// on its way.
template <typename Service>
void DeactivateQuietly(Service& service) {
  try {
    if (service.Active()) service.SetActive(false);
  } catch (...) {
  }
}

template <typename Service>
void Deactivate(Service& service) {
  if (service.Active()) service.SetActive(false);
}

// While one lives, the process's standard input is the null device. The in-process
// engine's restore asks for the name of the next backup volume there when a backup file
// ends early, and waits for an answer: a program started from a terminal hung until
// someone pressed return in it (and took that as the same file again). With nothing to
// read it fails at once, as the incomplete backup it is. Restores on several threads
// share one replacement; the last to end gives the input back.
class TNoStandardInput {
 public:
  explicit TNoStandardInput(bool needed) : needed_(needed) {
    if (!needed_) return;
    std::lock_guard<std::mutex> lock(Mutex());
    if (Users()++ > 0) return;
    Saved() = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::close(null);
    }
  }
  ~TNoStandardInput() {
    if (!needed_) return;
    std::lock_guard<std::mutex> lock(Mutex());
    if (--Users() > 0) return;
    if (Saved() >= 0) {
      ::dup2(Saved(), STDIN_FILENO);
      ::close(Saved());
      Saved() = -1;
    } else {
      ::close(STDIN_FILENO);
    }
    clearerr(stdin);
  }
  TNoStandardInput(const TNoStandardInput&) = delete;
  TNoStandardInput& operator=(const TNoStandardInput&) = delete;

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static int& Users() {
    static int n = 0;
    return n;
  }
  static int& Saved() {
    static int fd = -1;
    return fd;
  }
  bool needed_;
};

// Whether the service's work runs in this process: a restore through the local services
// manager (the other services and the restore in a child process do not read it).
bool RestoresInProcess(const TIBRestoreService& service) { return service.Protocol() == TProtocol::Local; }
template <typename Service>
bool RestoresInProcess(const Service&) {
  return false;
}

// Runs body; the service is detached afterwards in every case.
template <typename Service, typename Body>
bool RunLoop(Service& service, Body body) {
  const TNoStandardInput no_input(RestoresInProcess(service));
  try {
    body();
  } catch (...) {
    DeactivateQuietly(service);
    throw;
  }
  Deactivate(service);
  return true;
}

template <typename Service>
bool ModeChunks(Service& service) {
  return RunLoop(service, [&] {
    service.ServiceStart();
    while (!service.Eof()) {
      service.GetNextChunk();
      Application()->ProcessMessages();
    }
  });
}

template <typename Service>
bool ModeCount(Service& service, TPracujiStatusBar& status_bar,
               const char* pattern) {
  const AnsiString fmt = CZ(pattern);
  return RunLoop(service, [&] {
    service.ServiceStart();
    int32_t n = 0;
    while (!service.Eof()) {
      service.GetNextLine();
      ++n;
      if (n % 10 == 0) {
        status_bar.SetSimpleText(Format(fmt, {n}));
        status_bar.Refresh();
        Application()->ProcessMessages();
      }
    }
  });
}

template <typename Service>
bool ModeMemo(Service& service, TPracujiMemo& memo) {
  memo.Clear();
  return RunLoop(service, [&] {
    service.ServiceStart();
    // Every line is listed; the list is shown and messages are processed on a person's
    // clock, and once more at the end.
    TPace pace;
    while (!service.Eof()) {
      memo.Append(service.GetNextLine());
      if (pace.Due()) {
        memo.Refresh();
        Application()->ProcessMessages();
      }
    }
    memo.Refresh();
  });
}

template <typename Service>
bool ModeBar(Service& service, TPracujiProgressBar& bar, int32_t total,
             int32_t divisor) {
  bar.SetPosition(0);
  const int32_t every = total / divisor;
  bool ok = false;
  try {
    ok = RunLoop(service, [&] {
      service.ServiceStart();
      int32_t n = 0;
      // The bar steps as the lines come; it is repainted and messages are processed on
      // a person's clock.
      TPace pace;
      while (!service.Eof()) {
        service.GetNextLine();
        ++n;
        if (n >= every) {
          bar.StepIt();
          if (pace.Due()) {
            bar.Repaint();
            Application()->ProcessMessages();
          }
          n = 0;
        }
      }
    });
  } catch (...) {
    bar.SetPosition(0);
    throw;
  }
  bar.SetPosition(0);
  return ok;
}

template <typename Service>
bool ModeQuiet(Service& service, std::atomic<int32_t>* lines) {
  return RunLoop(service, [&] {
    service.ServiceStart();
    while (!service.Eof()) {
      service.GetNextLine();
      if (lines != nullptr) lines->fetch_add(1, std::memory_order_relaxed);
    }
  });
}

// Shows a control for the duration of a loop.
template <typename Control, typename Loop>
bool WithVisible(Control& control, Loop loop) {
  control.SetVisible(true);
  control.Refresh();
  try {
    const bool ok = loop();
    control.SetVisible(false);
    return ok;
  } catch (...) {
    control.SetVisible(false);
    throw;
  }
}

}  // namespace

bool RunBackup(TIBBackupService& service, const TBackUpDatabaseSetings& settings) {
  try {
    service.BackupFile()->Clear();
    service.Params()->Clear();
    SetServer(service, settings.ServerName, settings.Protocol);
    service.SetDatabaseName(settings.DatabaseName);
    service.BackupFile()->Add(settings.BackupFile);
    service.SetLoginPrompt(settings.LoginPrompt);
    service.Params()->Add(settings.UserLine.empty() ? AnsiString("user_name=sysdba") : settings.UserLine);
    service.Params()->Add(PasswordLineOr(settings.PasswordLine));
    service.SetVerbose(settings.Verbose);
    service.SetOptions(settings.Options);
    service.SetActive(settings.Active);
  } catch (...) {
    DeactivateQuietly(service);
    throw;
  }
  return true;
}

bool RunRestore(TIBRestoreService& service, const TRestoreDatabaseSettings& settings) {
  try {
    service.DatabaseName()->Clear();
    service.BackupFile()->Clear();
    service.Params()->Clear();
    SetServer(service, settings.ServerName, settings.Protocol);
    service.DatabaseName()->Add(settings.DatabaseName);
    service.BackupFile()->Add(settings.BackupFile);
    service.SetLoginPrompt(settings.LoginPrompt);
    service.Params()->Add(UserLineOr(settings.UserLine));
    service.Params()->Add(PasswordLineOr(settings.PasswordLine));
    service.SetOptions(settings.Options);
    service.SetPageSize(settings.PageSize == 0 ? 4096 : settings.PageSize);
    service.SetPageBuffers(settings.PageBuffers);
    service.SetVerbose(settings.Verbose);
    service.SetActive(settings.Active);
  } catch (...) {
    DeactivateQuietly(service);
    throw;
  }
  return true;
}

bool BackupMode0(TIBBackupService& service) { return ModeChunks(service); }
bool BackupQuiet(TIBBackupService& service, std::atomic<int32_t>* lines) { return ModeQuiet(service, lines); }
bool RestoreQuiet(TIBRestoreService& service, std::atomic<int32_t>* lines) { return ModeQuiet(service, lines); }

bool BackupMode1(TIBBackupService& service, TPracujiStatusBar& status_bar) {
  return WithVisible(status_bar,
                     [&] { return ModeCount(service, status_bar, "Zazálohováno: %d objektů"); });
}

bool BackupMode2(TIBBackupService& service, TPracujiMemo& memo) { return ModeMemo(service, memo); }

bool BackupMode3(TIBBackupService& service, TPracujiProgressBar& bar, int32_t total) {
  return WithVisible(bar, [&] { return ModeBar(service, bar, total, 800000); });
}

bool RestoreMode0(TIBRestoreService& service) { return ModeChunks(service); }

bool RestoreMode1(TIBRestoreService& service, TPracujiStatusBar& status_bar) {
  return ModeCount(service, status_bar, "Rozbaleno: %d objektů");
}

bool RestoreMode2(TIBRestoreService& service, TPracujiMemo& memo) { return ModeMemo(service, memo); }

bool RestoreMode3(TIBRestoreService& service, TPracujiProgressBar& bar, int32_t total) {
  return ModeBar(service, bar, total, 650000);
}

// --- The restore in a child process -----------------------------------------------------


namespace {

// The restore children running now: a handler that ends the program at once ends them
// with it. Lock-free slots, so that the handler may read them.
constexpr int kRestoreChildSlots = 16;

std::atomic<int>* RestoreChildren() {
  static std::atomic<int> slots[kRestoreChildSlots];
  return slots;
}

void RememberRestoreChild(int pid) {
  for (int i = 0; i < kRestoreChildSlots; ++i) {
    int free = 0;
    if (RestoreChildren()[i].compare_exchange_strong(free, pid)) return;
  }
  // More children than slots: the extra one still ends with this process (its parent
  // death signal), only not through the handler.
}

void ForgetRestoreChild(int pid) {
  for (int i = 0; i < kRestoreChildSlots; ++i) {
    int expected = pid;
    if (RestoreChildren()[i].compare_exchange_strong(expected, 0)) return;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends what fd holds beyond offset (a file the child writes, read without moving the
// child's own position in it); true when there was something.
bool ReadNew(int fd, off_t& offset, std::string& into) {
  if (fd < 0) return false;
  bool got_any = false;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got_any;
    into.append(buffer, static_cast<size_t>(got));
    offset += got;
    got_any = true;
  }
}

// How long a child asked to end is given before it is killed: its engine's shut-down
// waits up to 10 s for its threads.
constexpr int kEndStepMs = 20;
constexpr int kEndSteps = 15000 / kEndStepMs;

void PauseEndStep() {
  timespec pause{0, kEndStepMs * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

// Ends one restore child and reaps it, as EndRestoreChildren does.
void EndRestoreChild(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < kEndSteps; ++i) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    PauseEndStep();
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void EndRestoreChildren() {
  int pids[kRestoreChildSlots];
  // All asked first: their engines shut down side by side.
  for (int i = 0; i < kRestoreChildSlots; ++i) {
    pids[i] = RestoreChildren()[i].exchange(0);
    if (pids[i] > 0) ::kill(pids[i], SIGTERM);
  }
  for (int pid : pids) EndRestoreChild(pid);
}

TRestoreProcess::TRestoreProcess(const AnsiString& database_file, const AnsiString& backup_file,
                                 int32_t page_size)
    : database_(database_file), backup_(backup_file), page_size_(page_size) {}

TRestoreProcess::~TRestoreProcess() {
  Kill();
  CloseFd(out_);
  CloseFd(err_);
}

AnsiString TRestoreProcess::HelperPath() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("PELVAR_RESTORE_HELPER"); env && *env) return Utf8ToAnsi(env);
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "meldrun-restore";
    if (fs::exists(beside, ec)) return Utf8ToAnsi(beside.string());
  }
#ifdef PELVAR_RESTORE_HELPER_BUILT
  return Utf8ToAnsi(PELVAR_RESTORE_HELPER_BUILT);
#else
  return "meldrun-restore";
#endif
}

void TRestoreProcess::ServiceStart() {
  if (started_ahead_) {
    // Started earlier and running on its own since: its output is read from here on.
    started_ahead_ = false;
    return;
  }
  Launch();
}

void TRestoreProcess::StartAhead() {
  Launch();
  started_ahead_ = true;
}

namespace {

// The engine's lock folder of a restore child that has ended, with what its engine left
// there; a failure to remove it costs only a few files in the temporary folder.
void RemoveLockDir(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

void TRestoreProcess::Launch() {
  if (pid_ > 0 || eof_) throw EIBClientError(CZ("Obnova databáze již byla spuštěna."));
  const std::string helper = SysFileName(HelperPath());
  const std::string database = SysFileName(database_);
  const std::string backup = SysFileName(backup_);
  const std::string page_size = std::to_string(page_size_);
  // The child writes its output into files in memory rather than pipes: it never waits
  // for a reader, so a restore started ahead runs to its end while nobody reads it.
  const int out = ::memfd_create("restore-output", MFD_CLOEXEC);
  const int err = out < 0 ? -1 : ::memfd_create("restore-errors", MFD_CLOEXEC);
  if (out < 0 || err < 0) {
    const int error = errno;
    if (out >= 0) ::close(out);
    throw EIBClientError(Format(CZ("Obnovu databáze %s nelze spustit: %s"),
                                {database_, AnsiString(std::strerror(error))}));
  }
  // The child's engine keeps its locks and its shared memory in a folder of its own, not
  // in this process's. The engines of one folder exchange notices through mutexes in
  // shared memory (a restore that creates a database asks every other engine of the
  // folder to drop its user mappings and waits for their answers); the child ends at once
  // after its restore, or is ended, and a thread of it that held such a mutex at that
  // moment left this process's next restore or attachment waiting for ever. Nothing is
  // lost by the separation: a database one engine has open is refused to the other by
  // the lock on the database file, whatever folder either keeps its locks in.
  const char* temp = std::getenv("TMPDIR");
  std::string lock_dir = std::string(temp != nullptr && *temp == '/' ? temp : "/tmp") + "/pelvar-restore-lock-XXXXXX";
  if (::mkdtemp(lock_dir.data()) == nullptr) {
    const int error = errno;
    ::close(out);
    ::close(err);
    throw EIBClientError(Format(CZ("Obnovu databáze %s nelze spustit: %s"),
                                {database_, AnsiString(std::strerror(error))}));
  }
  const std::string lock_variable = "FIREBIRD_LOCK=" + lock_dir;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "FIREBIRD_LOCK=", 14) != 0) envp.push_back(*e);
  envp.push_back(const_cast<char*>(lock_variable.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only calls that are safe between fork and exec.
    // Ended with this process: asked, so that its engine lets its locks go.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // Nothing else of this process goes with it: this process's engine keeps files open
    // (with their locks) that the child's engine must not find locked.
    ::close_range(3, ~0U, 0);
    const char* argv[] = {helper.c_str(), database.c_str(), backup.c_str(), page_size.c_str(), nullptr};
    ::execve(helper.c_str(), const_cast<char* const*>(argv), envp.data());
    static const char kNoHelper[] = "the restore program cannot be started\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kNoHelper, sizeof kNoHelper - 1);
    ::_exit(127);
  }
  const int fork_errno = errno;
  if (pid < 0) {
    ::close(out);
    ::close(err);
    RemoveLockDir(lock_dir);
    throw EIBClientError(Format(CZ("Obnovu databáze %s nelze spustit: %s"),
                                {database_, AnsiString(std::strerror(fork_errno))}));
  }
  pid_ = pid;
  status_ = 0;
  RememberRestoreChild(pid);
  end_ = std::make_unique<TChildEnd>();
  reaper_ = std::thread([end = end_.get(), pid, lock_dir] {
    // Waited for without collecting it first: the child is signalled only under the
    // mutex and only until it is collected, so its number is never another process's.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(end->Mutex);
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Collected by somebody else (the stop handler): gone without a status to read.
    end->Status = done == pid ? status : 0x7f00;
    // No process uses the child's lock folder any more.
    RemoveLockDir(lock_dir);
    end->Reaped = true;
    ForgetRestoreChild(pid);
  });
  out_ = out;
  err_ = err;
  out_read_ = err_read_ = 0;
  eof_ = false;
  pending_.clear();
  pending_from_ = 0;
  errors_.clear();
}

bool TRestoreProcess::Reap(bool wait) {
  if (!end_) return pid_ <= 0;
  if (wait && reaper_.joinable()) reaper_.join();
  std::lock_guard<std::mutex> lock(end_->Mutex);
  status_ = end_->Status;
  return end_->Reaped;
}

bool TRestoreProcess::Fill(int wait_ms) {
  if (out_ < 0) return false;
  // Asked before reading: once the child has ended, what is read after holds all it wrote.
  const bool ended = Reap(false);
  const bool got_out = ReadNew(out_, out_read_, pending_);
  const bool got_err = ReadNew(err_, err_read_, errors_);
  if (got_out || got_err) return true;
  if (ended) {
    CloseFd(out_);
    CloseFd(err_);
    return false;
  }
  const int ms = std::clamp(wait_ms, 0, 10);
  timespec pause{0, ms * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
  return true;
}

void TRestoreProcess::Finish() {
  Reap(true);
  const int status = status_;
  pid_ = -1;
  eof_ = true;
  // The engine's own text is a few lines at the end; a child that was ended may have
  // written more before it (a report of where it stopped), which stays out.
  std::string tail = errors_;
  size_t cut = tail.size();
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  cut = tail.size();
  for (int lines = 0; cut > 0 && lines < 6; ++lines) {
    const size_t nl = tail.rfind('\n', cut - 1);
    cut = nl == std::string::npos ? 0 : nl;
  }
  AnsiString text = Trim(AnsiString(tail.substr(cut)));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFSIGNALED(status)) {
    text = Format(CZ("Obnova databáze %s byla ukončena (signál %d)."), {database_, WTERMSIG(status)}) +
           (text.empty() ? AnsiString() : "\r" + text);
  } else if (text.empty()) {
    text = Format(CZ("Obnova databáze %s skončila chybou %d."), {database_, WEXITSTATUS(status)});
  }
  throw EIBInterBaseError(text);
}

void TRestoreProcess::TakePending(size_t to) {
  pending_from_ = to;
  if (pending_from_ == pending_.size()) {
    pending_.clear();
    pending_from_ = 0;
  } else if (pending_from_ >= 65536 && pending_from_ >= pending_.size() / 2) {
    // What was given out goes once it is most of the buffer: each byte moves at most once.
    pending_.erase(0, pending_from_);
    pending_from_ = 0;
  }
}

AnsiString TRestoreProcess::GetNextLine() {
  if (eof_) return AnsiString();
  if (pid_ <= 0) throw EIBClientError(CZ("Obnova databáze neběží."));
  for (;;) {
    const size_t at = pending_.find('\n', pending_from_);
    if (at != std::string::npos) {
      AnsiString line = pending_.substr(pending_from_, at - pending_from_);
      TakePending(at + 1);
      // The child passes on every line of its service, the empty line that ends the
      // service's output too (no other line is empty): the output ends with it, once the
      // child has ended (which it does at once; a failure is raised here). Whether the
      // child had ended by the time the line was read does not count: asked then, a child
      // still detaching from its service gave one empty line more.
      if (line.empty()) Finish();
      return line;
    }
    if (!Fill(100)) {
      if (!pending_.empty()) {
        AnsiString line = pending_.substr(pending_from_);
        TakePending(pending_.size());
        return line;
      }
      Finish();
      return AnsiString();
    }
    Application()->ProcessMessages();
  }
}

AnsiString TRestoreProcess::GetNextChunk() {
  if (eof_) return AnsiString();
  if (pid_ <= 0) throw EIBClientError(CZ("Obnova databáze neběží."));
  while (pending_.empty()) {
    if (!Fill(100)) {
      Finish();
      return AnsiString();
    }
    Application()->ProcessMessages();
  }
  AnsiString chunk = pending_.substr(pending_from_);
  TakePending(pending_.size());
  return chunk;
}

void TRestoreProcess::Kill() {
  if (pid_ > 0 && end_) {
    // Asked first (it shuts its engine down, which lets the engine's machine-wide locks
    // go), killed only when it has not ended within a while.
    const auto signal = [this](int sig) {
      std::lock_guard<std::mutex> lock(end_->Mutex);
      if (!end_->Reaped) ::kill(pid_, sig);
    };
    signal(SIGTERM);
    for (int i = 0; i < kEndSteps && !Reap(false); ++i) PauseEndStep();
    signal(SIGKILL);
  }
  if (reaper_.joinable()) reaper_.join();
  pid_ = -1;
}

void TRestoreProcess::SetActive(bool value) {
  if (value) return;
  // Ended before its output was read to the end: the child goes too.
  Kill();
  CloseFd(out_);
  CloseFd(err_);
}

bool RestoreMode0(TRestoreProcess& service) { return ModeChunks(service); }

bool RestoreMode1(TRestoreProcess& service, TPracujiStatusBar& status_bar) {
  return ModeCount(service, status_bar, "Rozbaleno: %d objektů");
}

bool RestoreMode2(TRestoreProcess& service, TPracujiMemo& memo) { return ModeMemo(service, memo); }

bool RestoreMode3(TRestoreProcess& service, TPracujiProgressBar& bar, int32_t total) {
  return ModeBar(service, bar, total, 650000);
}

}  // namespace pelvar
