// Backup and restore through the database server's services manager: the settings
// objects that configure a backup or restore service, and the run loops that start the
// service and read its output until the server has finished, showing the progress in
// one of four ways (caption only, a count in a status bar, every line in a memo, a
// progress bar). The loops pump the application's messages so the program stays alive.
//
// A failure of the service (attach, start, reading its output) is raised after the
// service has been detached.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include "dbclient/IBServices.h"
#include "platform/types.h"
#include "sync/Pracuji.h"

namespace pelvar {

// The administrator account every database open and every services call uses.
inline constexpr const char* AdministratorUser = "SYSDBA";
inline constexpr const char* AdministratorPassword = "masterkey";

struct TBackUpDatabaseSetings {
  // Blank gives "localhost".
  AnsiString ServerName = "localhost";
  TProtocol Protocol = TProtocol::Local;
  bool LoginPrompt = false;
  // The first parameter line; empty gives "user_name=sysdba".
  AnsiString UserLine;
  // The second parameter line; empty gives "password=" and the administrator password.
  AnsiString PasswordLine;
  // Attach to the services manager at once.
  bool Active = false;
  bool Verbose = false;
  TBackupOptions Options;
  AnsiString DatabaseName;
  AnsiString BackupFile;
};

struct TRestoreDatabaseSettings {
  AnsiString ServerName = "localhost";
  TProtocol Protocol = TProtocol::Local;
  bool LoginPrompt = false;
  // The database to create or replace.
  AnsiString DatabaseName;
  AnsiString BackupFile;
  // Blank (after trimming) gives "user_name=sysdba".
  AnsiString UserLine;
  AnsiString PasswordLine;
  TRestoreOptions Options;
  // 0 gives 4096.
  int32_t PageSize = 0;
  int32_t PageBuffers = 0;
  bool Active = false;
  bool Verbose = false;
};

// Configure the service from the settings and set its Active (which attaches when
// set). On a failure the service is detached and the failure raised; otherwise true.
bool RunBackup(TIBBackupService& service, const TBackUpDatabaseSetings& settings);
bool RunRestore(TIBRestoreService& service, const TRestoreDatabaseSettings& settings);

// The run loops: start the configured, attached service, read its output to the end
// and detach it (also on failure, which is raised). True when the output ended.
//   Mode 0: the output in blocks, messages pumped after every block.
//   Mode 1: by lines; every 10th line the status bar reads "Zazálohováno: %d objektů"
//           (backup) or "Rozbaleno: %d objektů" (restore) and messages are pumped. The
//           backup loop shows the status bar for its run and hides it afterwards.
//   Mode 2: by lines, each appended to the memo (cleared first); every 10th line the
//           memo is refreshed and messages are pumped.
//   Mode 3: by lines; the bar steps (and messages are pumped) every total / 800000
//           lines (restore: total / 650000), so on every line while total is below
//           that. The bar's position is 0 before and after; the backup loop shows the
//           bar for its run only.
bool BackupMode0(TIBBackupService& service);
bool BackupMode1(TIBBackupService& service, TPracujiStatusBar& status_bar);
bool BackupMode2(TIBBackupService& service, TPracujiMemo& memo);
bool BackupMode3(TIBBackupService& service, TPracujiProgressBar& bar, int32_t total);
bool RestoreMode0(TIBRestoreService& service);
bool RestoreMode1(TIBRestoreService& service, TPracujiStatusBar& status_bar);
bool RestoreMode2(TIBRestoreService& service, TPracujiMemo& memo);
bool RestoreMode3(TIBRestoreService& service, TPracujiProgressBar& bar, int32_t total);

// The run loops of a service run on a thread of its own: the verbose output read to
// the end by lines, counted into lines (when given), with no window and no message
// pumped (both belong to the main thread). Detached and raised like the others.
bool BackupQuiet(TIBBackupService& service, std::atomic<int32_t>* lines);
bool RestoreQuiet(TIBRestoreService& service, std::atomic<int32_t>* lines);

// A restore through the in-process engine run in a child process (the program
// "meldrun-restore"): the engine ends the process it runs in at some failures (a disk
// that fills up while the database is written), which must not take the wizard with it.
// It reads like the restore service: ServiceStart starts the child, GetNextLine gives
// the lines of its verbose output (pumping the application's messages while it waits),
// Eof is set with the empty line that ends the service's output, once the child
// has ended. A child that failed or was ended raises
// EIBInterBaseError with its own text once its output ended; SetActive(false) (and the
// destructor) end a child still running. The child ends with this process too.
// StartAhead starts the child before anybody reads it: it runs to its end on its own
// (its output is kept, not waited on), and the ServiceStart of the run loop that reads
// it later only goes on reading. The child dies with the thread that started it, so it
// is started on the main thread.
class TRestoreProcess {
 public:
  TRestoreProcess(const AnsiString& database_file, const AnsiString& backup_file, int32_t page_size);
  ~TRestoreProcess();
  TRestoreProcess(const TRestoreProcess&) = delete;
  TRestoreProcess& operator=(const TRestoreProcess&) = delete;

  void ServiceStart();
  void StartAhead();
  bool Eof() const { return eof_; }
  AnsiString GetNextLine();
  AnsiString GetNextChunk();
  bool Active() const { return pid_ > 0; }
  void SetActive(bool value);

  // The helper program: $PELVAR_RESTORE_HELPER, else "meldrun-restore" beside the
  // running program, else the one this build made.
  static AnsiString HelperPath();

 private:
  void Launch();
  // Reads what the child has written (waiting up to wait_ms for more); false at the end
  // of its output.
  bool Fill(int wait_ms);
  // Collects the child's exit status (waiting for it when asked); true once it has ended.
  bool Reap(bool wait);
  void Finish();
  // Gives out the pending output up to (not including) the offset to.
  void TakePending(size_t to);
  void Kill();

  // The child's end, collected by a thread of its own the moment it comes: an ended
  // child that nobody collects stays a process to the engine, which waits for it to let
  // go of its locks (and the next open of any database hangs).
  struct TChildEnd {
    std::mutex Mutex;
    bool Reaped = false;
    int Status = 0;
  };

  AnsiString database_;
  AnsiString backup_;
  int32_t page_size_;
  int pid_ = -1;
  std::unique_ptr<TChildEnd> end_;
  std::thread reaper_;
  int status_ = 0;
  bool started_ahead_ = false;
  int out_ = -1;
  int err_ = -1;
  off_t out_read_ = 0;
  off_t err_read_ = 0;
  bool eof_ = false;
  // The child's output not yet given out starts at pending_from_: lines are taken by
  // moving it, not by erasing the front of the buffer, which made reading a long output
  // quadratic.
  std::string pending_;
  size_t pending_from_ = 0;
  std::string errors_;
};

// Ends every restore child running now and reaps them: asked first (SIGTERM: each shuts
// its engine down, which releases the engine's machine-wide locks), killed only when one
// has not ended within a while. For a handler that ends the program at once; safe in a
// signal handler.
void EndRestoreChildren();

bool RestoreMode0(TRestoreProcess& service);
bool RestoreMode1(TRestoreProcess& service, TPracujiStatusBar& status_bar);
bool RestoreMode2(TRestoreProcess& service, TPracujiMemo& memo);
bool RestoreMode3(TRestoreProcess& service, TPracujiProgressBar& bar, int32_t total);

}  // namespace pelvar
