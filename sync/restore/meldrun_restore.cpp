// The restore of a database backup in a process of its own: the in-process engine ends
// its whole process when it meets a failure it cannot recover from (a disk that fills up
// while the database is written is one), so the wizard restores the main database here
// and survives whatever happens to this process.
//
// Usage: meldrun-restore <database> <backup> <page size>
// The paths are UTF-8 file names. The restore replaces the database and runs verbose:
// every line of the engine's output goes to standard output as it comes. A failure is
// written to standard error (the engine's own text) and ends with exit code 1.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "dbclient/ClientLibraryName.h"
#include "dbclient/IBServices.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/oslayer.h"
#include "platform/sysutils.h"

// In the sanitizer build the engine's process-wide buffers, kept until the process ends,
// are not this program's leaks.
#if defined(PELVAR_ADDRESS_SANITIZER)
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

// The engine's own end: every attachment and service detached, its threads stopped and
// its locks (the machine-wide lock table among them) released. Only then may the
// process end without the engine's cooperation.
void ShutDownEngine() {
  using TFbShutdown = int (*)(unsigned int timeout_ms, int reason);
  const pelvar::HMODULE module = pelvar::LoadLibrary("fbclient.dll");
  if (module == nullptr) return;
  if (auto shutdown = reinterpret_cast<TFbShutdown>(pelvar::GetProcAddress(module, "fb_shutdown"))) {
    constexpr int kApplicationStopped = -3;
    shutdown(10000, kApplicationStopped);
  }
}

// Only one of the two ways out ends the process: the main thread's (the restore done or
// failed) or a stop signal's. Whichever comes second waits for the first to end it. A main
// thread that left main() while the engine shut down after a stop signal ran the process's
// exit handlers, which destroy the static data of the engine's modules (the character-set
// module among them) under the engine's threads that were still running: the process
// crashed, or ended with the failure that the shutdown caused the restore (exit code 1)
// instead of the signal's.
std::atomic<bool> ending{false};

bool TakeTheEnd() { return !ending.exchange(true); }

[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

// SIGTERM, SIGINT and SIGHUP wait in this thread (every other thread has them blocked):
// the engine is shut down first, then the process ends as the signal says. The engine's
// own handlers, run inside whatever thread the signal hit, could end the process while
// that thread holds the lock table.
void WaitForStopSignals(sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  if (!TakeTheEnd()) WaitForTheEnd();
  static const char kEnded[] = "the restore was ended\n";
  [[maybe_unused]] const auto n = std::fwrite(kEnded, 1, sizeof kEnded - 1, stderr);
  std::fflush(stderr);
  ShutDownEngine();
  std::_Exit(128 + sig);
}

// The main thread's end, without the process's exit handlers: the engine's threads may
// still be closing the database (see WaitForStopSignals for what the exit handlers do
// under them). A stop signal that came first ends the process itself.
[[noreturn]] void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (!TakeTheEnd()) WaitForTheEnd();
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelvar;
  if (argc != 4) {
    std::fprintf(stderr, "usage: meldrun-restore <database> <backup> <page size>\n");
    return 2;
  }
  {
    // Blocked before the engine makes any thread: its threads inherit the mask.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(WaitForStopSignals, set).detach();
  }
  InstallClientLibraryNameProvider();
  try {
    TIBRestoreService service(nullptr);
    service.SetServerName("localhost");
    service.SetProtocol(TProtocol::Local);
    service.DatabaseName()->Add(Utf8ToAnsi(argv[1]));
    service.BackupFile()->Add(Utf8ToAnsi(argv[2]));
    service.SetLoginPrompt(false);
    service.Params()->Add("user_name=sysdba");
    service.Params()->Add("password=masterkey");
    service.SetOptions(TRestoreOptions{TRestoreOption::Replace});
    service.SetPageSize(std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : 4096);
    service.SetVerbose(true);
    service.SetActive(true);
    service.ServiceStart();
    while (!service.Eof()) {
      const AnsiString line = service.GetNextLine();
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    service.SetActive(false);
    // The restore is complete and its attachment gone. The engine's threads may still
    // be closing the restored database; both the unloading of the client library at a
    // normal end of the process and the engine's own shutdown (which unloads its plug-in
    // modules) can pull the code from under them, and the process crashes after a good
    // restore (on one CPU every time). So the process ends here at once: the kernel ends
    // the threads, the database file holds everything the restore committed, and the
    // next attachment takes over the locks of a process that is gone (the wizard checks
    // that the restored database is online before it takes it).
    EndProcess(0);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  // A failure may leave the engine's threads at work too.
  EndProcess(1);
}
