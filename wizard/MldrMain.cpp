#include "wizard/MldrMain.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/sharedfiles.h"
#include "platform/streams.h"
#include "platform/sysutils.h"
#include "sync/BkpResUtils.h"
#include "wizard/FinishJob.h"
#include "sync/DmMeld.h"
#include "wizard/MldrReasons.h"
#include "wizard/SharedRecord.h"

namespace pelvar {

namespace {

TFrmMldrMain*& Instance() {
  static TFrmMldrMain* instance = nullptr;
  return instance;
}

constexpr TColor kPanelColor = RGB(150, 215, 220);
constexpr TColor kLime = RGB(0, 255, 0);
constexpr TColor kGreen = RGB(0, 128, 0);
constexpr TColor kRed = RGB(255, 0, 0);
constexpr TColor kNavy = RGB(0, 0, 128);

}  // namespace

TFrmMldrMain* FrmMldrMain() { return Instance(); }

namespace {

// SIGTERM and SIGINT end the program at once, as a kill would: the step under way is
// abandoned where it stands (what it leaves is recorded for the next start) and a
// restore child goes with it. The database engine catches these signals for itself and
// shuts its attachments down, after which the program would run on with dead handles;
// this handler runs in its place (or first, when the engine chains it). Only calls that
// are safe in a signal handler.
void StopSignalHandler(int sig) {
  EndRestoreChildren();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void InstallStopSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = StopSignalHandler;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace

void AbandonRun() {
  EndRestoreChildren();
  std::fflush(nullptr);
  // A run cut off by the user: the status of a run closed before its end.
  ::_exit(TFrmMldrMain::roClosed);
}

TStepGuard::TStepGuard(TFrmMldrMain& form) : form_(form) {
  ++form_.step_running_;
  form_.Btn_Next.Enabled = false;
  form_.Btn_Prev.Enabled = false;
}

TStepGuard::~TStepGuard() {
  if (--form_.step_running_ == 0) form_.EndStep();
}

void TFrmMldrMain::EndStep() {
  // A step posted while another ran goes now, through the loop as it would have.
  if (deferred_step_ != 0) {
    PostMessage(Handle(), WM_AUTOSTEP, deferred_step_, 0);
    deferred_step_ = 0;
  }
  Changed();
}

TFrmMldrMain::TFrmMldrMain(const AnsiString& exe_dir) : TFormModel(nullptr), settings_(exe_dir) {
  SetName("FrmMldrMain");
  SetBorderStyle(bsSingle);
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 560, 420);
  Clock = [] { return Now(); };

  Btn_Storno = {CZ("Storno"), true, true};
  Btn_Prev = {CZ("<<&Předchozí"), true, false};
  Btn_Next = {CZ("&Další>>"), true, true};
  Btn_Start = {CZ("&Start"), false, true};
  Btn_Finally = {CZ("&Dokončit"), false, true};
  Btn_OK = {"OK", false, true};
  LE_Time = "00:00:00";
  LE_TimeLabel = CZ("Čas ");
  LaPriprava = {CZ("Příprava"), true};
  LaNastaveni = {CZ("Nastavení"), false};
  LaMeld = {CZ("Sehrání"), false};
  LaVysledky = {CZ("Výsledky"), false};
  LaDokonceni = {CZ("Dokončení"), false};
  Markers = {kLime, kRed, kRed, kRed, kRed, kNavy};

  CB_Zaklad = {CZ("&Základ"), true, true};
  CB_ExPartner = {CZ("Doplněk p&artnera"), false, true};
  CB_ExPacient = {CZ("D&oplněk pacienta"), false, true};
  CB_Karty = {CZ("Karty / &Skladové karty"), false, true};
  CB_Doklady = {CZ("Do&klady"), false, true};
  CB_Uzaverky = {CZ("Uzavřít skladové výdejky dle poslední skladové uzávěrky"), false, true};
  CB_Ciselniky = {CZ("Čís&elníky"), false, true};
  CB_OrgStruktura = {CZ("Organizační struktura"), true, true};
  CB_AutoChange = {CZ("&Změny provádět automaticky"), true, true};
  CB_AutoRun = {CZ("Automaticky pokračovat s daty dalších počítačů"), false, true};
  CB_PonechatData = {CZ("&Uschovat data ostatních počítačů"), true, true};
  CB_KopieZurnal = {CZ("Kopírovat"), true, true};
  CB_VerifyZaloha = {CZ("Pouze změny za posledních"), true, true};
  ME_DnyZurnal = {"30", true};
  L_Hotovo = CZ("Sehrávání dat bylo úspěšně dokončeno");
  L_Count = CZ("0 z 0");
  SG_DataPaths.push_back({CZ("Identifikace stanice"), CZ("Cesta k datům")});
  SG_DataPaths.push_back({AnsiString(), AnsiString()});

  OnShow = [this](TObject*) { FormShow(); };
  OnCloseQuery = [this](TObject*, bool& can_close) { FormCloseQuery(can_close); };

  // FormCreate
  settings_.ReadStartupSettings();
  station_files_ = std::make_unique<TStringList>();
  station_sources_ = std::make_unique<TStringList>();
  station_idents_ = std::make_unique<TStringList>();
  station_index_ = 0;
  busy_ = false;
  auto_continue_ = false;
  PnlLeftColor = kPanelColor;
  Shape1Color = kPanelColor;

  zip_kit_ = new TAbZipKit(this);
  zip_kit_->SetName("ZipKit");
  zip_kit_->SetDeflationOption(doMaximum);
  zip_kit_->SetStoreOptions(TAbStoreOptions{soStripDrive, soStripPath, soRemoveDots});
  zip_kit_->OnArchiveItemProgress = [this](TObject*, TAbArchiveItem*, uint8_t progress, bool&) {
    ZipItemProgress(progress);
  };
  zip_kit_->OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType process,
                                          TAbErrorClass, int32_t code) {
    ZipItemFailure(item, process, code);
  };

  timer_ = new TTimer(this);
  timer_->SetName("Timer");
  timer_->SetInterval(200);
  timer_->SetOnTimer([this](TObject*) { TimerTimer(); });

  FolderBrowser = new TdfsBrowseDirectoryDlg(this);
  FolderBrowser->SetName("FolderBrowser");
  FolderBrowser->SetOptions(TBrowseFlags{bfDirectoriesOnly});
  FolderBrowser->SetShowSelectionInStatus(true);

  form_manager_ = new TQorFormManager(this);
  form_manager_->SetName("FormManager");
  form_manager_->SetIniFileName(settings_.FormManagerKey());
  form_manager_->SetIniSection("Wizard");
  form_manager_->OnRestorePlacement = [this](TObject*) { FormManagerRestorePlacement(); };
  form_manager_->OnSavePlacement = [this](TObject*) { FormManagerSavePlacement(); };
  form_manager_->Loaded();

  if (Instance() == nullptr) {
    Instance() = this;
    // What fails out of a step reaches the application's handler: its box says the cause
    // as every box of the wizard does, in Czech with what to do (the engine's, the zip
    // kit's and the system's words follow for support).
    previous_on_exception_ = Application()->OnException();
    Application()->SetOnException([](TObject*, const Exception& e) {
      Application()->ShowException(Exception(ReasonForAdministrator(e)));
    });
    handles_exceptions_ = true;
  }
  InstallStopSignalHandlers();
}

TFrmMldrMain::~TFrmMldrMain() {
  if (Instance() == this) Instance() = nullptr;
  if (handles_exceptions_) Application()->SetOnException(std::move(previous_on_exception_));
  BeforeDestruction();
}

TDMMeldrun* TFrmMldrMain::DataModule() const { return data_module_; }

TDMMeldrun* TFrmMldrMain::MakeDataModule() {
  if (!data_module_) {
    data_module_ = new TDMMeldrun(this, *this);
    // A restore beside its target leaves its work file there when the process ends
    // midway: the record lets the next start remove it.
    data_module_->OnRestoreWorkFile = [this](const AnsiString& file) { RecordLeftover(file); };
  }
  return data_module_;
}

AnsiString TFrmMldrMain::LeftoverRecordPath() const {
  return IncludeTrailingPathDelimiter(settings_.WorkDir()) + "Rozpracovano.txt";
}

void TFrmMldrMain::RecordLeftover(const AnsiString& file) {
  TStringList record;
  const AnsiString path = LeftoverRecordPath();
  try {
    AnsiString text;
    if (ReadOwnFile(path, text) == kOwnReadText) record.SetText(text);
    if (record.IndexOf(file) < 0) record.Add(file);
    SaveSharedText(record.Text(), path);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // Without the record the file is only not removed by a later start.
  }
}

void TFrmMldrMain::ForgetLeftover(const AnsiString& file) {
  const AnsiString path = LeftoverRecordPath();
  try {
    AnsiString text;
    if (ReadOwnFile(path, text) != kOwnReadText) return;
    TStringList record;
    record.SetText(text);
    const int32_t at = record.IndexOf(file);
    if (at < 0) return;
    record.Delete(at);
    if (record.Count() > 0) {
      SaveSharedText(record.Text(), path);
    } else if (!DeleteFile(path) && FileExists(path)) {
      // Another user's record in the shared working directory: emptied, it is none.
      SaveSharedText(AnsiString(), path);
    }
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // A record that cannot be changed only names a file that is no longer there.
  }
}

namespace {

// Whether a name of the working directory is one a station's archive folder is made under:
// "Zip", "Zip2", made unique as "Zip2_1" (exactly, letter case included; numbers as they are
// written, without leading zeros, at most ten digits).
bool IsZipFolderName(const std::string& name) {
  static const std::regex zip_folder("Zip([1-9][0-9]{0,9})?(_[1-9][0-9]{0,9})?");
  return std::regex_match(name, zip_folder);
}

// Whether `name` is one the restore of `database` works under beside it: "<database>.restoring"
// and "<database>.restoring1", "…2", … (exactly, letter case included).
bool IsRestoringName(const AnsiString& name, const AnsiString& database) {
  const AnsiString restoring = database + ".restoring";
  if (database.empty() || name.compare(0, restoring.size(), restoring) != 0) return false;
  const AnsiString number = name.substr(restoring.size());
  return number.empty() || (number[0] != '0' && number.size() < 10 &&
                            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// Whether the entry is a real folder (not a link to one).
bool IsRealFolder(const AnsiString& path) {
  struct stat st {};
  return ::lstat(SysFileName(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real path of a folder (links and "." and ".." resolved); empty when it is not there.
std::string RealFolder(const AnsiString& dir) {
  std::string path = SysFileName(ExcludeTrailingPathDelimiter(dir));
  if (path.empty()) return std::string();
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

}  // namespace

AnsiString TFrmMldrMain::RunsOwnLeftover(const AnsiString& file, bool record_private) const {
  const std::string path = SysFileName(file);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return AnsiString();
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return AnsiString();
  const std::string folder = RealFolder(Utf8ToAnsi(slash == 0 ? std::string("/") : path.substr(0, slash)));
  if (folder.empty()) return AnsiString();
  const AnsiString own = Utf8ToAnsi(folder + (folder == "/" ? "" : "/") + name);
  const AnsiString ansi_name = Utf8ToAnsi(name);
  const auto is = [&folder](const AnsiString& dir) {
    const std::string real = dir.empty() ? std::string() : RealFolder(dir);
    return !real.empty() && real == folder;
  };
  // A step's folder is one only as a real folder (a file or a link under such a name is
  // nobody's step).
  const bool step = IsStepFolderName(ansi_name) && IsRealFolder(own);
  const std::string work = RealFolder(settings_.WorkDir());
  if (!work.empty() && folder == work) {
    // The run's lock and records are no work files.
    for (const AnsiString& kept : {RunLockPath(), LeftoverRecordPath(), DeliveryRecordPath(),
                                   SharedRecordCopy(DeliveryRecordPath()), SharedRecordCopy(LeftoverRecordPath())})
      if (SameText(ansi_name, ExtractFileName(kept))) return AnsiString();
    return own;
  }
  // A zip folder of the working directory (one for each station's archive after the first).
  if (!work.empty() && folder.size() > work.size() + 1 && folder.compare(0, work.size() + 1, work + "/") == 0 &&
      folder.find('/', work.size() + 1) == std::string::npos && IsZipFolderName(folder.substr(work.size() + 1)))
    return (ansi_name == "Identifikace.txt" || ansi_name == "Pelvar.cb0") ? own : AnsiString();
  // The names the wizard gives, as it gives them: the system tells names apart by case, and
  // another user's "identifikace.txt" is no file of the wizard's. One folder may be several
  // of the practice's folders at once (the backups kept beside the main database, say): a
  // name is the wizard's when it is one the wizard gives in any of them.
  const bool exe_dir = is(settings_.ExeDir()), data_dir = is(settings_.DataPath()), bkp_dir = is(settings_.BkpPath());
  // The main database named by a link is restored beside the file the link leads to.
  const AnsiString main_named = IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName();
  const AnsiString main_file = FileTheLinkLeadsTo(main_named);
  const bool main_dir = main_file != main_named && is(ExtractFileDir(main_file));
  const bool steps_made =
      data_dir || main_dir || bkp_dir || is(settings_.ShareDataDir()) || is(settings_.ReadArchiveDir());
  if (exe_dir || steps_made) {
    const bool wizards =
        (exe_dir && ansi_name == "Identifikace.txt") || (steps_made && step) ||
        (data_dir && IsRestoringName(ansi_name, settings_.DBFileName())) ||
        (main_dir && IsRestoringName(ansi_name, ExtractFileName(main_file))) ||
        // In the backup folder also the part of a backup kept in the archive while copied in
        // (made whole under the backup's name plus ".part").
        (bkp_dir && !settings_.BkpFileName().empty() && ansi_name == settings_.BkpFileName() + ".part");
    return wizards ? own : AnsiString();
  }
  // A station's result on its medium: a file of the kinds delivered, never through a link.
  // Any user of the practice may write the record: a line it names outside the practice's
  // folders is honoured only where that user could remove the file anyway (a folder the
  // practice's group or everybody may write, without the sticky bit), or from a record
  // only this user could have written.
  const AnsiString ext = AnsiLowerCase(ExtractFileExt(ansi_name));
  struct stat st {}, dir {};
  if ((ext != ".zip" && ext != ".gbk" && ext != ".fbk") || ::lstat(SysFileName(own).c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || ::stat(folder.c_str(), &dir) != 0)
    return AnsiString();
  if (record_private) return own;
  const bool shared = (dir.st_mode & S_ISVTX) == 0 &&
                      ((dir.st_mode & S_IWOTH) != 0 || ((dir.st_mode & S_IWGRP) != 0 && dir.st_gid == PracticeGroup()));
  return shared ? own : AnsiString();
}

namespace {

// The names in the folder open as `dir` (through a descriptor of its own); false when
// the folder cannot be listed (errno set).
bool NamesIn(int dir, std::vector<std::string>& names) {
  const int listed = ::dup(dir);
  if (listed < 0) return false;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    const int error = errno;
    ::close(listed);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(d);
  errno = error;
  return error == 0;
}

}  // namespace

int TFrmMldrMain::RemoveFromZipFolder(const AnsiString& file) const {
  const std::string path = SysFileName(file);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return -1;
  const std::string folder = path.substr(0, slash);
  const size_t above = folder.rfind('/');
  if (above == std::string::npos) return -1;
  const std::string work = RealFolder(settings_.WorkDir());
  const std::string zip = folder.substr(above + 1);
  if (work.empty() || folder.substr(0, above) != work || !IsZipFolderName(zip)) return -1;
  const int dir = OpenSharedFolder(settings_.WorkDir());
  if (dir < 0) return 0;
  const int opened = ::openat(dir, zip.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  ::close(dir);
  if (opened < 0) {
    errno = error == ELOOP || error == ENOTDIR ? ENOENT : error;
    return 0;
  }
  const bool gone = ::unlinkat(opened, path.substr(slash + 1).c_str(), 0) == 0;
  error = errno;
  ::close(opened);
  errno = error;
  return gone ? 1 : 0;
}

void TFrmMldrMain::RemoveZipFolders(TStrings& removed, TStrings& kept) {
  // A station's archive is made of two files in a folder of its own ("Zip", "Zip2", made
  // unique as "Zip2_1"); a run ended while it zipped leaves the folder with the
  // station's rebuilt backup in it. Such a folder holds nothing else: one that does is
  // nobody's work files and stays as it is. Any user of the practice may rename entries
  // of the working directory meanwhile: each folder is opened without following a link
  // and emptied through its descriptor, and its name goes only while it is still that
  // folder, so nothing of a folder a link leads to is ever removed.
  const AnsiString work_dir = ExcludeTrailingPathDelimiter(settings_.WorkDir());
  const int work = OpenSharedFolder(work_dir);
  if (work < 0) return;
  std::vector<std::string> names;
  NamesIn(work, names);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!IsZipFolderName(name)) continue;
    const AnsiString shown = IncludeTrailingPathDelimiter(work_dir) + Utf8ToAnsi(name);
    const int folder = ::openat(work, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (folder < 0) {
      // A folder this user may not enter is another user's, named for that user to
      // remove; a link, a file or a pipe under such a name is nobody's zip folder.
      if (errno == EACCES) kept.Add(shown);
      continue;
    }
    struct stat opened {};
    std::vector<std::string> files;
    const bool listed = ::fstat(folder, &opened) == 0 && NamesIn(folder, files);
    if (!listed) {
      if (errno == EACCES) kept.Add(shown);
      ::close(folder);
      continue;
    }
    bool ours = true;
    for (const std::string& file : files) {
      struct stat st {};
      // (A folder under such a name, or a link to one, is no file of the archive.)
      if ((file != "Identifikace.txt" && file != "Pelvar.cb0") ||
          (::fstatat(folder, file.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)))
        ours = false;
    }
    if (!ours) {
      ::close(folder);
      continue;
    }
    for (const std::string& file : files) ::unlinkat(folder, file.c_str(), 0);
    ::close(folder);
    if (RemoveEntryIfSame(work, name, opened, AT_REMOVEDIR)) {
      removed.Add(shown);
    } else {
      kept.Add(shown);
    }
  }
  ::close(work);
}

bool TFrmMldrMain::RemoveLeftovers() {
  TStringList removed;
  TStringList kept;
  // The folders a killed run's backups and restores were made in (a step's own, named
  // so) go with what they hold. Another user's are closed to this one (nobody else may
  // put anything into a step's folder while it runs): they are named, for that user's
  // next start or an administrator to remove.
  {
    std::error_code ec;
    const std::filesystem::path work = SysFileName(ExcludeTrailingPathDelimiter(settings_.WorkDir()));
    for (std::filesystem::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
      const AnsiString name = Utf8ToAnsi(it->path().string());
      std::error_code kind;
      if (!IsStepFolderName(name) || !it->is_directory(kind) || it->is_symlink(kind)) continue;
      RemoveStepFolder(name);
      if (DirectoryExists(name)) kept.Add(name);
    }
  }
  RemoveZipFolders(removed, kept);
  // A copy into the archive on another disk that a killed run left midway: its part file
  // (no copy of a live run holds it) goes.
  {
    const AnsiString archive = settings_.ReadArchiveDir();
    const int dir = !archive.empty() && FolderRefusal(archive).empty() ? OpenSharedFolder(archive) : -1;
    if (dir >= 0) {
      for (const std::string& name : RemoveLeftoverCopies(dir))
        removed.Add(IncludeTrailingPathDelimiter(archive) + Utf8ToAnsi(name));
      ::close(dir);
    }
  }
  const AnsiString path = LeftoverRecordPath();
  TStringList record;
  // A record that cannot be read is left as it is; whatever else stands under its name
  // (a link, a pipe, a folder another user put there) is no record: it goes, named.
  bool unreadable = false;
  AnsiString text;
  struct stat record_stat {};
  switch (ReadOwnFile(path, text, &record_stat)) {
    case kOwnReadText: record.SetText(text); break;
    case kOwnReadOther: removed.Add(path); break;
    case kOwnReadFailed: unreadable = true; break;
    case kOwnReadNone: break;
  }
  const bool swept = removed.Count() > 0 || kept.Count() > 0;
  if (record.Count() == 0 && !swept) return true;
  // A record nobody but this user could have written also names what its runs left
  // elsewhere (a result on a medium only this user may write).
  const bool record_private = !unreadable && record.Count() > 0 && record_stat.st_uid == ::geteuid() &&
                              (record_stat.st_mode & 022) == 0;
  for (int32_t i = 0; i < record.Count(); ++i) {
    const AnsiString listed = record.Strings(i);
    // Only what the wizard makes, under its folder's real name: a line naming anything
    // else removes nothing.
    const AnsiString file = listed.empty() ? AnsiString() : RunsOwnLeftover(listed, record_private);
    if (file.empty()) continue;
    if (IsStepFolderName(file)) {
      if (!IsRealFolder(file)) continue;
      RemoveStepFolder(file);
      if (!DirectoryExists(file)) {
        removed.Add(listed);
      } else if (kept.IndexOf(file) < 0 && kept.IndexOf(listed) < 0) {
        kept.Add(listed);
      }
      continue;
    }
    // A file of a station archive's folder goes through that folder opened without
    // following a link from the working directory: a link put in the folder's place
    // meanwhile loses nothing.
    if (const int zip = RemoveFromZipFolder(file); zip >= 0) {
      if (zip == 1) {
        removed.Add(listed);
      } else if (errno != ENOENT && errno != EISDIR) {
        kept.Add(listed);
      }
      continue;
    }
    if (!FileExists(file)) continue;
    if (DeleteFile(file) || DropServerWorkingDatabase(file)) {
      removed.Add(listed);
    } else {
      kept.Add(listed);
    }
  }
  if (removed.Count() > 0) {
    MessageDlg(CZ("Průvodce odstranil soubory, které po sobě zanechalo předchozí nedokončené sehrávání:") + "\r" +
                   removed.Text(),
               mtInformation, {mbOK});
  }
  // What this user may not remove (another user's files in a folder that lets only their
  // owner remove them) stays recorded for a start that may.
  AnsiString failure;
  try {
    if (unreadable) {
      // Left as it is.
    } else if (kept.Count() > 0) {
      SaveSharedText(kept.Text(), path);
    } else if (FileExists(path) && !DeleteFile(path) && FileExists(path)) {
      SaveSharedText(AnsiString(), path);
    }
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    const auto* ex = dynamic_cast<const Exception*>(&e);
    failure = ex ? ex->Message() : AnsiString(e.what());
  }
  if (!failure.empty()) {
    run_refused_ = true;
    busy_ = true;
    Btn_Next.Enabled = false;
    Changed();
    MessageDlg(failure + "\r" +
                   Format(CZ("Do souboru %s si průvodce zapisuje, co po sobě zanechalo nedokončené sehrávání, a "
                             "bez něj nemůže pokračovat. Požádejte správce počítače, aby soubor odstranil nebo vám "
                             "dal právo do něj zapisovat (stejně jako do pracovního adresáře %s), a spusťte "
                             "průvodce znovu. Průvodce se nyní ukončí a nic nezmění."),
                          {path, settings_.WorkDir()}),
               mtError, {mbOK});
    SetModalResult(mrCancel);
    CloseRequested();
    return false;
  }
  if (kept.Count() > 0) {
    MessageDlg(CZ("Tyto soubory, které po sobě zanechalo předchozí nedokončené sehrávání, průvodce nemůže "
                  "odstranit (patří jinému uživateli):") +
                   "\r" + kept.Text() +
                   CZ("Požádejte správce počítače nebo uživatele, který sehrávání spustil, aby je odstranil; "
                      "sehrávání, které by je potřebovalo přepsat, se jinak zastaví.") +
                   (OwnersOnlyWorkDirAdvice().empty() ? AnsiString() : "\r" + OwnersOnlyWorkDirAdvice()),
               mtWarning, {mbOK});
  }
  return true;
}

void TFrmMldrMain::SetView(TMldrMainView* view) {
  view_ = view;
  Changed();
}

void TFrmMldrMain::Changed() {
  if (view_) view_->Update(*this);
}

AnsiString TFrmMldrMain::ReadIniString(const AnsiString& section, const AnsiString& ident,
                                       const AnsiString& def) {
  return settings_.ReadIniString(section, ident, def);
}

void TFrmMldrMain::WriteRegInteger(const AnsiString& section, const AnsiString& ident,
                                   int32_t value) {
  settings_.WriteRegInteger(section, ident, value);
}

void TFrmMldrMain::WriteRegString(const AnsiString& section, const AnsiString& ident,
                                  const AnsiString& value) {
  settings_.WriteRegString(section, ident, value);
}

// --- Show, close, the form manager's events ---------------------------------------------

void TFrmMldrMain::FormShow() {
  SetPageIndex(0);
  ProgressBar.Position = 0;
  FontSize = 8;
  pressed_marker_ = -1;
  Changed();
  // Nothing of the working directory is touched before the run holds the practice.
  if (!TakeRunLock()) return;
  recovery_unclear_ = false;
  {
    // Completing what an ended finishing left copies files while the window answers:
    // nothing of the pages may start meanwhile.
    TStepGuard guard(*this);
    RecoverInterruptedFinishing();
  }
  // What an interrupted run cannot be told from stays as it is.
  if (!recovery_unclear_) RemoveLeftovers();
}

AnsiString TFrmMldrMain::RunLockPath() const {
  return IncludeTrailingPathDelimiter(settings_.WorkDir()) + "Pruvodce.lck";
}

gid_t TFrmMldrMain::PracticeGroup() const {
  for (const AnsiString& dir : {settings_.WorkDir(), settings_.ExeDir()}) {
    struct stat st {};
    if (::stat(SysFileName(ExcludeTrailingPathDelimiter(dir)).c_str(), &st) == 0 && st.st_gid != 0) return st.st_gid;
  }
  return 0;
}

bool TFrmMldrMain::MainServerHere() const {
  // Every spelling of this computer (a port, an address, the host's own name, another
  // case) names the same server as "localhost": its runs meet at the same locks. The
  // local protocol opens the main database's file here whatever server is named.
  return TDMMeldrun::ServiceProtocolFromText(settings_.ReadIniString("SERVER", "ServerProtocol", "local")) ==
             TProtocol::Local ||
         NamesThisMachine(settings_.ReadIniString("SERVER", "ServerName", "localhost"));
}

AnsiString TFrmMldrMain::PracticeLockPath() const {
  // What every run on the practice shares is the main database. Its folder can hold the
  // lock when it is a folder of this computer (or one mounted here): with the main
  // server on another computer the wizard does not see that folder.
  if (!MainServerHere()) return AnsiString();
  const AnsiString dir = ExcludeTrailingPathDelimiter(settings_.DataPath());
  if (dir.empty() || !DirectoryExists(dir)) return AnsiString();
  // The working directory's own lock serves where the main database lies in it.
  struct stat data {}, work {};
  if (stat(SysFileName(dir).c_str(), &data) == 0 &&
      stat(SysFileName(ExcludeTrailingPathDelimiter(settings_.WorkDir())).c_str(), &work) == 0 &&
      data.st_dev == work.st_dev && data.st_ino == work.st_ino)
    return AnsiString();
  return IncludeTrailingPathDelimiter(dir) + "Pruvodce.lck";
}

namespace {

AnsiString WaitForTheOtherRun() {
  return CZ("Tento průvodce se nyní ukončí a nic nezmění. Počkejte, až druhý průvodce skončí, a teprve potom "
            "spusťte sehrávání znovu.");
}

}  // namespace

AnsiString TFrmMldrMain::RunElsewhereText(const TRunLock& lock) {
  const TRunLock::THolder& h = lock.Holder();
  const auto known = [](const AnsiString& v) { return v.empty() ? CZ("(neznámý)") : v; };
  return Format(CZ("Na této praxi již běží jiný průvodce sehráváním dat: spustil jej uživatel %s na počítači %s "
                   "%s (proces %s)."),
                {known(h.User), known(h.Host), known(h.Started), known(h.Process)}) +
         "\r" + CZ("Dva průvodci najednou by si navzájem odstranili pracovní soubory.");
}

namespace {

// The main database's file as its folder's real path and its configured name give it.
std::string DatabaseByFolder(const AnsiString& data_path, const AnsiString& file) {
  std::string database = SysFileName(ExcludeTrailingPathDelimiter(data_path));
  if (char* real = ::realpath(database.c_str(), nullptr)) {
    database = real;
    std::free(real);
  }
  return database + "/" + SysFileName(file);
}

// The lock file on this computer for the main database named `database`.
AnsiString MachineLockFor(const std::string& database) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : database) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "pelvar-pruvodce-%016llx.lck", static_cast<unsigned long long>(hash));
  // The system's place for lock files (every user writes there, nobody removes another's
  // file); the temporary directory where there is none.
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    struct stat st {};
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 01777) == 01777)
      return AnsiString(dir) + "/" + name;
  }
  return AnsiString("/tmp/") + name;
}

}  // namespace

AnsiString TFrmMldrMain::PracticeMachineLockPath() const {
  const AnsiString folder_lock = PracticeLockPath();
  if (folder_lock.empty()) return AnsiString();
  // Named after the main database's file as this computer resolves it (another program
  // folder may reach the folder, or the file itself, through a link or another spelling),
  // so that every run on the practice names the same file. A name that cannot be
  // resolved (a link to nothing, a folder this user may not enter) is taken with its
  // folder's real path.
  const AnsiString configured = IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName();
  std::string database = CanonicalPath(configured);
  if (database.empty()) database = DatabaseByFolder(settings_.DataPath(), settings_.DBFileName());
  return MachineLockFor(database);
}

AnsiString TFrmMldrMain::PracticeMachineFolderLockPath() const {
  const AnsiString resolved = PracticeMachineLockPath();
  if (resolved.empty()) return AnsiString();
  const AnsiString by_folder = MachineLockFor(DatabaseByFolder(settings_.DataPath(), settings_.DBFileName()));
  return by_folder == resolved ? AnsiString() : by_folder;
}

AnsiString TFrmMldrMain::PracticeFileLockPath() const {
  if (!MainServerHere()) return AnsiString();
  const std::string configured = SysFileName(IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName());
  struct stat st {};
  if (::stat(configured.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AnsiString();
  char name[96];
  std::snprintf(name, sizeof name, "soubor-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return MachineLockFor(name);
}

int32_t TFrmMldrMain::AcquirePracticeLock(TRunLock& lock, const AnsiString& path, AnsiString& text,
                                          AnsiString& failure) {
  try {
    if (lock.Acquire(path, PracticeGroup())) return 1;
    text = RunElsewhereText(lock);
    return 0;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    // Something else under the lock's name (a link, a pipe): nobody's lock, and not
    // passed by.
    if (lock.NotALock()) {
      text = ReasonForAdministrator(e);
      return -1;
    }
    failure = ReasonForAdministrator(e);
    return 2;
  }
}

int32_t TFrmMldrMain::TakeSecondLock(const AnsiString& path, std::unique_ptr<TRunLock>& held, AnsiString& text) {
  if (path.empty() || (held && held->File() == path && held->Held())) return 1;
  auto lock = std::make_unique<TRunLock>();
  // A practice user's entry that is no lock refuses the start here too: nothing else
  // keeps out a run reaching the file by another name.
  AnsiString failure;
  const int32_t taken = AcquirePracticeLock(*lock, path, text, failure);
  if (taken <= 0) return taken;
  // Nobody's lock under that name (taken == 2): the practice's other locks hold.
  if (taken == 2) {
    held.reset();
  } else {
    held = std::move(lock);
  }
  return 1;
}

namespace {

// Held for real: neither missing nor passed by.
bool Holds(const TRunLock* lock) { return lock != nullptr && lock->Held() && !lock->Passed(); }

// The refusal of a start whose only lock at hand is held by a process of no user of the
// practice and cannot be replaced: passing it would let a second run of the practice in
// beside this one. `alone` says what no other lock can do here.
AnsiString PassedLockText(const TRunLock& lock, const AnsiString& alone, const AnsiString& remedy) {
  const TRunLock::THolder& h = lock.Holder();
  const auto known = [](const AnsiString& v) { return v.empty() ? CZ("(neznámý)") : v; };
  return Format(CZ("Zámek průvodce %s drží proces %s uživatele %s, který nepatří k uživatelům praxe, a průvodce "
                   "jej nemůže odstranit."),
                {lock.File(), known(h.Process), known(h.User)}) +
         "\r" + alone + "\r" +
         CZ("Průvodce se nyní ukončí a nic nezmění. Požádejte správce počítače, aby ukončil proces, který zámek "
            "drží, a soubor zámku odstranil") +
         remedy + CZ(", a spusťte průvodce znovu.");
}

}  // namespace

int32_t TFrmMldrMain::TakePracticeLock(AnsiString& text) {
  // Whatever name the main database's file is reached by, its runs meet here.
  if (const int32_t by_file = TakeSecondLock(PracticeFileLockPath(), file_lock_, text); by_file <= 0) return by_file;
  const AnsiString path = PracticeLockPath();
  if (path.empty()) {
    // The working directory's lock is then the practice's only one by name.
    if (!run_lock_.Passed()) return 1;
    text = PassedLockText(run_lock_,
                          CZ("Jiný zámek, který by zabránil dvěma průvodcům pracovat v tomto pracovním adresáři "
                             "najednou, průvodce nemá."),
                          AnsiString());
    return -2;
  }
  if (practice_lock_file_ == path && (Holds(practice_lock_.get()) || Holds(machine_lock_.get()))) return 1;
  // On this computer first: every OS user can take that one.
  auto machine = std::make_unique<TRunLock>();
  AnsiString machine_failure;
  if (const int32_t taken = AcquirePracticeLock(*machine, PracticeMachineLockPath(), text, machine_failure);
      taken <= 0) {
    return taken;
  } else if (taken == 2) {
    machine.reset();
  }
  // A user who may not enter the main database's folder names the lock on this computer
  // by the folder and the file's configured name (a link to the database there is not
  // resolved for that user): where that is another name, its lock is taken too, so that
  // such a user's run and this one meet.
  std::unique_ptr<TRunLock> by_folder;
  if (const int32_t taken = TakeSecondLock(PracticeMachineFolderLockPath(), by_folder, text); taken <= 0)
    return taken;
  // Then in the main database's folder, which runs on other computers see too: where
  // this user may make or open the lock file there. A folder closed to this user (the
  // database server's own) leaves the lock on this computer alone.
  const std::string folder = SysFileName(ExtractFileDir(path));
  const bool usable = ::access(SysFileName(path).c_str(), R_OK) == 0 || ::access(folder.c_str(), W_OK | X_OK) == 0;
  auto lock = std::make_unique<TRunLock>();
  if (usable || !machine) {
    AnsiString failure;
    const int32_t taken = AcquirePracticeLock(*lock, path, text, failure);
    if (taken <= 0) return taken;
    if (taken == 2) {
      if (!machine) {
        text = Format(CZ("Adresář hlavní databáze %s nelze použít:"), {ExtractFileDir(path)}) + "\r" + failure;
        if (!machine_failure.empty()) text += "\r" + machine_failure;
        return -1;
      }
      lock.reset();
    }
  } else {
    lock.reset();
  }
  // A lock passed by keeps nobody out: one of the two must hold for real.
  if (!Holds(machine.get()) && !Holds(lock.get())) {
    const TRunLock& passed = machine && machine->Passed() ? *machine : *lock;
    const AnsiString why =
        lock == nullptr
            ? Format(CZ("adresář hlavní databáze %s mu není přístupný pro zápis."), {ExtractFileDir(path)})
        : &passed == lock.get()
            ? CZ("zámek na tomto počítači vzít nelze.")
            : Format(CZ("i zámek %s drží proces, který nepatří k uživatelům praxe."), {path});
    text = PassedLockText(passed,
                          CZ("Jiný zámek, který by zabránil dvěma průvodcům sehrávat do stejné hlavní databáze "
                             "najednou, průvodce vzít nemůže: ") +
                              why,
                          lock == nullptr ? CZ(" (nebo dal uživatelům praxe právo zapisovat do adresáře hlavní "
                                               "databáze)")
                                          : AnsiString());
    return -2;
  }
  practice_lock_ = std::move(lock);
  machine_lock_ = std::move(machine);
  machine_folder_lock_ = std::move(by_folder);
  practice_lock_file_ = path;
  return 1;
}

AnsiString TFrmMldrMain::WorkDirNotMade() const {
  const std::string dir = SysFileName(ExcludeTrailingPathDelimiter(settings_.WorkDir()));
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return AnsiString();
  // Made at the start where the program's folder allows it; asked again for the reason.
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::rmdir(dir.c_str());
    return AnsiString();
  }
  const int error = errno;
  if (error != EACCES && error != EPERM && error != EROFS) return AnsiString();
  const AnsiString parent = ExtractFileDir(ExcludeTrailingPathDelimiter(settings_.WorkDir()));
  const AnsiString why =
      error == EROFS
          ? Format(CZ("adresář %s je na disku chráněném proti zápisu (připojeném jen pro čtení)."), {parent})
          : Format(CZ("v adresáři %s nemá uživatel, pod kterým průvodce běží, právo vytvářet soubory ani "
                        "adresáře."),
                     {parent});
  return Format(CZ("Pracovní adresář %s neexistuje a průvodce jej nemůže vytvořit: "), {settings_.WorkDir()}) + why +
         "\r" +
         CZ("Průvodce se nyní ukončí a nic nezmění. Požádejte správce počítače, aby pracovní adresář vytvořil a "
            "dal uživatelům praxe právo do něj zapisovat (nebo jim dal právo zapisovat do adresáře programu), a "
            "spusťte průvodce znovu.");
}

AnsiString TFrmMldrMain::FolderRefusal(const AnsiString& dir) {
  const AnsiString name = ExcludeTrailingPathDelimiter(dir);
  if (name.empty()) return AnsiString();
  const auto link_refused = [](const AnsiString& link) {
    return Format(CZ("Adresář %s je symbolický odkaz, který nevytvořil správce počítače ani vlastník adresáře, "
                     "v němž leží; průvodce do něj nic nezapíše. Co dělat: odkaz odstraňte (nebo požádejte "
                     "správce počítače, aby jej odstranil) a spusťte průvodce znovu."),
                  {link});
  };
  // However the folder is spelled ("x/.", "x/sub", "x/./sub", "x/sub/.."), every link on
  // the way is taken as the folder's own name would be: the folders it passes through
  // lie in folders others may write as well. The walk goes along the real folders.
  std::string spelled = SysFileName(name);
  if (spelled[0] != '/') {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) return AnsiString();
    spelled = cwd + "/" + spelled;
  }
  std::vector<std::string> parts;
  for (size_t from = 0; from <= spelled.size();) {
    size_t slash = spelled.find('/', from);
    if (slash == std::string::npos) slash = spelled.size();
    if (slash > from && spelled.compare(from, slash - from, ".") != 0) parts.push_back(spelled.substr(from, slash - from));
    from = slash + 1;
  }
  if (parts.empty()) return AnsiString();
  std::string real = "/", shown;
  const auto join = [](const std::string& folder, const std::string& part) {
    return folder == "/" ? "/" + part : folder + "/" + part;
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    shown += "/" + parts[i];
    if (parts[i] == "..") {
      real = real == "/" ? real : real.substr(0, std::max<size_t>(real.rfind('/'), 1));
      continue;
    }
    const std::string next = join(real, parts[i]);
    struct stat step {};
    if (::lstat(next.c_str(), &step) != 0) return AnsiString();  // the rest is made as real folders
    if (S_ISDIR(step.st_mode)) {
      real = next;
      continue;
    }
    if (!S_ISLNK(step.st_mode)) return AnsiString();  // a file on the way: nothing can be written there
    if (!FolderLinkTrusted(Utf8ToAnsi(next))) return link_refused(Utf8ToAnsi(shown));
    char* resolved = ::realpath(next.c_str(), nullptr);
    if (resolved == nullptr) return AnsiString();
    real = resolved;
    std::free(resolved);
  }
  if (parts.back() == "..") return AnsiString();
  const std::string path = join(real, parts.back());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return AnsiString();
  if (S_ISLNK(st.st_mode)) {
    // Followed only when root or the folder's owner put it there, as the kernel follows
    // links in shared folders; a trusted link to nothing yet is made as the folder.
    struct stat target {};
    const bool trusted = FolderLinkTrusted(Utf8ToAnsi(path));
    if (trusted && (::stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode))) return AnsiString();
    if (!trusted) return link_refused(name);
  }
  return Format(CZ("Na místě adresáře %s je soubor, který není adresářem; průvodce do něj nic nezapíše. Co dělat: "
                   "soubor odstraňte nebo přejmenujte (nebo požádejte správce počítače) a spusťte průvodce znovu."),
                {name});
}

AnsiString TFrmMldrMain::RunFoldersRefusal() const {
  // The main database's folder is this computer's only with the server on it (as its lock).
  const bool data_here = MainServerHere();
  for (const AnsiString& dir : {settings_.WorkDir(), settings_.ReadArchiveDir(),
                                data_here ? settings_.DataPath() : AnsiString(), settings_.BkpPath()}) {
    const AnsiString refusal = FolderRefusal(dir);
    if (!refusal.empty()) return refusal;
  }
  return AnsiString();
}

bool TFrmMldrMain::TakeRunLock() {
  if (run_lock_.Held()) return true;
  AnsiString text = RunFoldersRefusal();
  if (!text.empty()) {
    text += "\r" + CZ("Průvodce se nyní ukončí a nic nezmění.");
  } else try {
    // The program's own folder first (two copies of the program there share their
    // working files), then the practice's main database, wherever the program lies.
    if (run_lock_.Acquire(RunLockPath(), PracticeGroup())) {
      const int32_t taken = TakePracticeLock(text);
      if (taken > 0) return true;
      run_lock_.Release();
      if (taken != -2)
        text += "\r" + (taken == 0 ? WaitForTheOtherRun()
                                  : CZ("Průvodce se nyní ukončí a nic nezmění. Zkontrolujte přístup k adresáři "
                                       "hlavní databáze a spusťte průvodce znovu."));
    } else {
      text = RunElsewhereText(run_lock_) + "\r" + WaitForTheOtherRun();
    }
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    const AnsiString not_made = WorkDirNotMade();
    text = !not_made.empty()
               ? not_made
               : Format(CZ("Pracovní adresář %s nelze použít:"), {settings_.WorkDir()}) + "\r" +
                     ReasonForAdministrator(e) + "\r" +
                     CZ("Průvodce se nyní ukončí a nic nezmění. Zkontrolujte přístup k pracovnímu adresáři a "
                        "spusťte průvodce znovu.");
  }
  run_refused_ = true;
  busy_ = true;
  Btn_Next.Enabled = false;
  Changed();
  MessageDlg(text, mtError, {mbOK});
  SetModalResult(mrCancel);
  CloseRequested();
  return false;
}

void TFrmMldrMain::FormCloseQuery(bool& can_close) {
  if (StepRunning()) can_close = false;
}

bool TFrmMldrMain::CloseRequested() {
  if (StepRunning()) {
    // Closing the window while a step works ends the program as a kill would: the
    // next start takes back or removes what the step left.
    const int answer = MessageDlg(
        CZ("Probíhající krok sehrávání bude přerušen a průvodce se ukončí. Hlavní databáze zůstane "
           "v pořádku; co přerušený krok zanechal, průvodce uklidí při příštím spuštění.\rUkončit "
           "průvodce?"),
        mtWarning, {mbYes, mbNo}, 0, mbNo);
    if (answer == mrYes) AbandonRun();
    return false;
  }
  if (!Close()) return false;
  timer_->SetEnabled(false);
  Changed();
  if (OnClosed) OnClosed(this);
  return true;
}

void TFrmMldrMain::FormManagerRestorePlacement() {
  const TMldrLastValues v = ReadLastValues(form_manager_->IniFileObject());
  FillStationGrid(v.Path);
  CB_Zaklad.Checked = v.CB_Zaklad;
  CB_ExPartner.Checked = v.CB_ExPartner;
  CB_ExPacient.Checked = v.CB_ExPacient;
  CB_Karty.Checked = v.CB_Karty;
  CB_Doklady.Checked = v.CB_Doklady;
  CB_Uzaverky.Checked = v.CB_Uzaverky;
  CB_Ciselniky.Checked = v.CB_Ciselniky;
  CB_OrgStruktura.Checked = v.CB_OrgStruktura;
  CB_AutoChange.Checked = v.CB_AutoChange;
  CB_VerifyZaloha.Checked = v.CB_VerifyZaloha;
  CB_PonechatData.Checked = v.CB_PonechatData;
  CB_ZakladClick();
  CB_KartyClick();
}

void TFrmMldrMain::FormManagerSavePlacement() {
  if (ModalResult() != mrOk) return;
  TMldrLastValues v;
  v.Path = StationGridText();
  v.CB_Zaklad = CB_Zaklad.Checked;
  v.CB_ExPartner = CB_ExPartner.Checked;
  v.CB_ExPacient = CB_ExPacient.Checked;
  v.CB_Karty = CB_Karty.Checked;
  v.CB_Doklady = CB_Doklady.Checked;
  v.CB_Uzaverky = CB_Uzaverky.Checked;
  v.CB_Ciselniky = CB_Ciselniky.Checked;
  v.CB_OrgStruktura = CB_OrgStruktura.Checked;
  v.CB_AutoChange = CB_AutoChange.Checked;
  v.CB_VerifyZaloha = CB_VerifyZaloha.Checked;
  v.CB_PonechatData = CB_PonechatData.Checked;
  WriteLastValues(form_manager_->IniFileObject(), v);
}

// --- Pages and buttons -------------------------------------------------------------------

void TFrmMldrMain::SetPageIndex(int32_t index) {
  if (index < 0 || index > 5 || index == page_index_) return;
  page_index_ = index;
  NotebookPageChanged();
}

void TFrmMldrMain::UsualButtonUpdate(bool touch_finally) {
  // The results page leads on by Next whichever way it was reached (back from finishing
  // too): without it only Storno would be left there.
  Btn_Next.Visible = page_index_ < 2 || page_index_ == 3;
  Btn_Start.Visible = page_index_ == 2;
  if (page_index_ == 2) Btn_Start.Enabled = true;
  if (touch_finally) Btn_Finally.Visible = page_index_ == 4;
  timer_->SetEnabled(false);
  timer_->SetInterval(page_index_ > 1 ? 1000 : 200);
  timer_->SetEnabled(true);
}

void TFrmMldrMain::Btn_NextClick() {
  if (!NextAllowed()) return;
  if (page_index_ == 2 && StationLeftOut(station_index_)) {
    SkipLeftOutStation();
    return;
  }
  if (page_index_ == 3 && station_index_ < station_files_->Count() - 1) {
    ++station_index_;
    SetPageIndex(2);
    UsualButtonUpdate(true);
    if (auto_continue_) PostMessage(Handle(), WM_AUTOSTEP, page_index_ == 4 ? 4 : 3, 0);
    Changed();
    return;
  }
  if (page_index_ == 0) {
    bool ok;
    {
      TStepGuard guard(*this);
      try {
        ok = PrepareSources();
      } catch (...) {
        fault_met_ = true;
        throw;
      }
    }
    if (!ok) {
      fault_met_ = true;
      Changed();
      return;
    }
  }
  SetPageIndex(page_index_ + 1);
  UsualButtonUpdate(true);
  LE_TimeLabel = page_index_ > 1 ? CZ("Čas sehrávání ") : CZ("Čas ");
  if (auto_continue_ && page_index_ == 4) PostMessage(Handle(), WM_AUTOSTEP, 4, 0);
  Changed();
}

void TFrmMldrMain::Btn_PrevClick() {
  // No going back from a station's results: the play-in page before them would play the
  // same station into the working database a second time.
  // Nor from the last page, where the button is gone.
  if (StepRunning() || run_spoiled_ || !Btn_Prev.Visible || page_index_ == 0 || page_index_ == 3) return;
  SetPageIndex(page_index_ - 1);
  UsualButtonUpdate(false);
  Btn_Next.Enabled = NextAllowed();
  Changed();
}

void TFrmMldrMain::Btn_StornoClick() {
  if (StepRunning()) {
    MessageDlg(CZ("Probíhající krok sehrávání nelze přerušit. Počkejte prosím, až skončí."), mtInformation,
               {mbOK});
    return;
  }
  if (page_index_ == 3 || page_index_ == 4) {
    const int answer = MessageDlg(
        CZ("Přerušením sehrávání dat v této fázi, Vám mohou nastat nepředvídatelné těžkosti s "
           "dalším chodem programu.\r\nChcete opravdu nyní sehrávání přerušit?"),
        mtWarning, {mbYes, mbNo});
    if (answer != mrYes) return;
  }
  SetModalResult(mrCancel);
  CloseRequested();
}

void TFrmMldrMain::Btn_OKClick() {
  if (StepRunning()) return;
  SetModalResult(mrOk);
  CloseRequested();
}

void TFrmMldrMain::Btn_StartClick() {
  if (StepRunning() || run_spoiled_ || run_refused_ || page_index_ != 2 || !Btn_Start.Enabled) return;
  bool ok;
  bool failed = false;
  bool working_side = false;
  AnsiString failure;
  {
    TStepGuard guard(*this);
    Btn_Prev.Enabled = false;
    Btn_Storno.Enabled = false;
    Btn_Start.Enabled = false;
    CB_AutoChange.Enabled = false;
    if (station_index_ == 0 && CB_AutoRun.Checked) auto_continue_ = true;
    CB_AutoRun.Enabled = false;
    MakeDataModule()->CommitAfter = settings_.CommitAfter();
    start_time_ = Clock();
    Changed();
    try {
      ok = RunStation(station_index_);
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      failure = ReasonForAdministrator(e);
      working_side = IsWorkingSideFailure(e);
      ok = false;
      failed = true;
    }
  }
  if (failed && !play_wrote_ && play_stage_ == 0 && station_index_ < station_idents_->Count() && !working_side) {
    // The station's backup could not be restored (a damaged archive): nothing of it was
    // played. It is kept like a refused archive and the run goes on without it. A
    // failure of this computer's side (a full disk, no right to the working files) is
    // no fault of the archive: it is reported as a failed play-in of the station.
    RefuseDamagedStation(station_index_, failure);
    failed = false;
    ok = false;
  }
  if (static_cast<size_t>(station_index_) >= left_out_.size())
    left_out_.resize(static_cast<size_t>(station_index_) + 1, false);
  // A station that was not played gets nothing at finishing; one whose play-in wrote
  // into the working database spoils the run.
  left_out_[static_cast<size_t>(station_index_)] = !ok;
  // The station's own file on its medium names it: the file the play-in worked on may be
  // a working copy that the run's end moves to the archive.
  if (station_index_ < station_idents_->Count() && station_index_ < station_sources_->Count()) {
    NoteLeftOut(station_index_, station_idents_->Strings(station_index_), station_sources_->Strings(station_index_),
                ok ? AnsiString()
                : failed ? CZ("sehrání selhalo: ") + failure
                : station_refused_
                    ? Format(CZ("archiv byl odmítnut; proč a co dělat, popisuje soubor %s."), {RefusalFile(station_index_)}) +
                          (refusal_advice_.empty() ? AnsiString() : " " + refusal_advice_)
                    : CZ("sehrání neproběhlo (nebylo potvrzeno nebo nebylo co sehrát)."));
  }
  if (failed) fault_met_ = true;
  if (failed && play_wrote_) run_spoiled_ = true;
  Btn_Start.Visible = false;
  Btn_Storno.Enabled = true;
  if (!ok) {
    Btn_Prev.Enabled = !run_spoiled_;
    Btn_Next.Visible = true;
    Btn_Next.Enabled = NextAllowed();
    Changed();
    if (failed) {
      ReportStationFailure(failure);
    } else if (station_refused_) {
      // Told why already; the run goes on with the other stations.
      if (auto_continue_ && NextAllowed()) PostMessage(Handle(), WM_AUTOSTEP, 2, 0);
    } else {
      MessageDlg(CZ("Při importu nastala závažná chyba."), mtCustom, {mbOK});
    }
    return;
  }
  Btn_Next.Visible = true;
  SetPageIndex(3);
  Btn_Next.Enabled = NextAllowed();
  if (auto_continue_) PostMessage(Handle(), WM_AUTOSTEP, 2, 0);
  Changed();
}

void TFrmMldrMain::NoteLeftOut(int32_t index, const AnsiString& ident, const AnsiString& file,
                               const AnsiString& why) {
  const AnsiString line = ident + " (" + file + "): " + why;
  if (index < 0) {
    dropped_stations_.push_back(line);
    return;
  }
  if (static_cast<size_t>(index) >= left_out_why_.size()) left_out_why_.resize(static_cast<size_t>(index) + 1);
  left_out_why_[static_cast<size_t>(index)] = why.empty() ? AnsiString() : line;
}

TFrmMldrMain::TRunOutcome TFrmMldrMain::RunOutcome() const {
  if (run_refused_) return roRefused;
  bool some_left_out = !dropped_stations_.empty();
  bool all_left_out = station_files_->Count() > 0 || !dropped_stations_.empty();
  for (int32_t i = 0; i < station_files_->Count(); ++i) {
    some_left_out = some_left_out || StationLeftOut(i);
    all_left_out = all_left_out && StationLeftOut(i);
  }
  if (page_index_ == 5) {
    if (some_left_out) return roPartial;
    bool incomplete = rotation_failed_ || !never_arrive_lists_.empty();
    for (int32_t i = 0; i < station_files_->Count() && static_cast<size_t>(i) < rows_not_arrived_.size(); ++i)
      incomplete = incomplete || rows_not_arrived_[static_cast<size_t>(i)] > 0;
    return incomplete ? roIncomplete : roComplete;
  }
  if (fault_met_ || run_spoiled_) return roFault;
  return all_left_out ? roPartial : roClosed;
}

void TFrmMldrMain::ShowRunOutcome() {
  std::vector<AnsiString> lines = dropped_stations_;
  for (size_t i = 0; i < left_out_why_.size(); ++i)
    if (StationLeftOut(static_cast<int32_t>(i)) && !left_out_why_[i].empty()) lines.push_back(left_out_why_[i]);
  L_Vynechane.clear();
  L_Nesehratelne.clear();
  L_Nedosle.clear();
  // The run's end moved the lists and logs to the archive, unless one could not be moved.
  const AnsiString archive = IncludeTrailingPathDelimiter(settings_.ReadArchiveDir());
  const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
  const auto kept_at = [&archive, &work](const AnsiString& name) {
    return (FileExists(archive + name) || !FileExists(work + name) ? archive : work) + name;
  };
  bool rows_not_arrived = false;
  // Rows that failed to save, and rows held because their codes cannot be told apart:
  // each told with its own cause.
  AnsiString failed_text, held_text;
  for (int32_t i = 0; i < station_files_->Count() && static_cast<size_t>(i) < rows_not_arrived_.size(); ++i) {
    const int32_t n = rows_not_arrived_[static_cast<size_t>(i)];
    if (n <= 0 || StationLeftOut(i)) continue;
    rows_not_arrived = true;
    int32_t held = 0;
    if (static_cast<size_t>(i) < held_rows_.size())
      for (const auto& [table, rows] : held_rows_[static_cast<size_t>(i)]) held += static_cast<int32_t>(rows.size());
    const int32_t failed = std::max<int32_t>(n - held, 0);
    const AnsiString log = kept_at(ExtractFileName(StationLogPath(i)));
    if (held > 0) {
      if (held_text.empty())
        held_text = CZ("Některé změněné záznamy stanic se nesehrály, protože je nelze s jistotou přiřadit k záznamu "
                       "hlavní databáze: kód (partnera, pacienta, číslo dokladu), datum nebo čas změnila hlavní "
                       "databáze i stanice, kód už má v hlavní databázi jiný záznam, nebo záznam stanici přenesl "
                       "minulé sehrávání pod klíčem, který nedala hlavní databáze. Zůstaly na stanicích označené a "
                       "jsou vypsány i s tím, co dělat, v protokolech sehrávání (řádky \"Přeskočeno\"):");
      held_text += "\n" + Format(CZ("stanice \"%s\", počet záznamů %d: %s"), {station_idents_->Strings(i), held, log});
    }
    const int32_t not_delivered =
        static_cast<size_t>(i) < rows_not_delivered_.size() ? rows_not_delivered_[static_cast<size_t>(i)] : 0;
    if (failed <= 0 && not_delivered <= 0) continue;
    if (failed_text.empty())
      failed_text = CZ("Některé změněné záznamy stanic do hlavní databáze nepřišly, protože se je nepodařilo uložit. "
                       "Zůstaly na stanicích označené, aby se sehrály při příštím sehrávání. Jsou vypsány i s důvodem "
                       "v protokolech sehrávání:");
    failed_text += "\n" + Format(CZ("stanice \"%s\", počet záznamů %d: %s"), {station_idents_->Strings(i), failed, log});
    if (not_delivered > 0) {
      // Those the station's result could not take are not marked at the station: they
      // are only in the station's former data.
      failed_text += "\n" + Format(CZ("  Záznamy stanice \"%s\", které se nepodařilo zapsat ani do jejích sehraných dat "
                                       "(počet %d), stanice zpět nedostala: zůstaly jen v jejích původních datech, v "
                                       "souboru %s, a jsou vypsány v souboru %s."),
                                    {station_idents_->Strings(i), not_delivered,
                                     ChangeFileExt(station_sources_->Strings(i), ".old"),
                                     kept_at(ExtractFileName(LeftOutRowsPath(i)))});
    }
  }
  if (!failed_text.empty())
    failed_text += "\n" + CZ("Odstraňte příčinu uvedenou v protokolu; záznamy se pak sehrají při příštím sehrávání.");
  if (!held_text.empty())
    held_text += "\n" + CZ("Až se kód v hlavní databázi a na stanici ve stejném záznamu shoduje, záznam se při příštím "
                            "sehrávání sehraje do záznamu hlavní databáze.");
  L_Nedosle = failed_text + (failed_text.empty() || held_text.empty() ? "" : "\n\n") + held_text;
  // Rows main deleted that a station changed: the play-in brought them back.
  AnsiString revived_text;
  for (int32_t i = 0; i < station_files_->Count() && static_cast<size_t>(i) < revived_by_station_.size(); ++i) {
    const int32_t n = revived_by_station_[static_cast<size_t>(i)];
    if (n <= 0 || StationLeftOut(i)) continue;
    if (revived_text.empty())
      revived_text = CZ("Stanice změnily záznamy, které hlavní databáze smazala; sehrávání je do hlavní databáze "
                        "vrátilo jako nové záznamy. Jsou vypsány v protokolech sehrávání (řádky \"Obnoveno\"); ty, "
                        "které v praxi zůstat nemají, smažte v hlavní databázi znovu:");
    revived_text += "\n" + Format(CZ("stanice \"%s\", počet záznamů %d: %s"),
                                  {station_idents_->Strings(i), n, kept_at(ExtractFileName(StationLogPath(i)))});
  }
  if (!revived_text.empty()) L_Nedosle += (L_Nedosle.empty() ? "" : "\n\n") + revived_text;
  if (!never_arrive_lists_.empty()) {
    L_Nesehratelne = carry_write_failed_
                         ? CZ("Některé změněné záznamy stanic do hlavní databáze nepřišly a stanice je v sehraných "
                              "datech nedostaly: odkazují na záznam, který hlavní databáze nemá, nebo se je "
                              "nepodařilo zapsat do sehraných dat stanice. Jsou vypsány i s důvodem v souborech:")
                         : CZ("Některé změněné záznamy stanic do hlavní databáze nepřišly a nikdy přijít nemohou, "
                              "protože odkazují na záznam, který hlavní databáze nemá. Stanice je v sehraných "
                              "datech nedostaly. Jsou vypsány i s důvodem v souborech:");
    for (const AnsiString& name : never_arrive_lists_) L_Nesehratelne += "\n" + kept_at(name);
    L_Nesehratelne += "\n" + CZ("Projděte je a záznamy, které mají v praxi zůstat, zadejte na stanici znovu "
                                 "(s platným odkazem).");
  }
  if (lines.empty()) {
    L_Hotovo = rotation_failed_ ? CZ("Sehrávání dat bylo dokončeno, ale sehraná záloha nebyla zařazena mezi "
                                     "zálohy hlavní databáze.")
               : !never_arrive_lists_.empty() ? CZ("Sehrávání dat bylo dokončeno, ale některé záznamy stanic "
                                                   "sehrát nelze.")
               : rows_not_arrived ? CZ("Sehrávání dat bylo dokončeno, ale některé záznamy stanic do hlavní "
                                       "databáze nepřišly.")
                                  : CZ("Sehrávání dat bylo úspěšně dokončeno");
    return;
  }
  L_Hotovo = rotation_failed_ ? CZ("Sehrávání dat bylo dokončeno bez některých stanic a sehraná záloha nebyla "
                                   "zařazena mezi zálohy hlavní databáze.")
                              : CZ("Sehrávání dat bylo dokončeno bez některých stanic.");
  L_Vynechane = CZ("Tyto stanice nebyly sehrány a nedostaly sehraná data; jejich soubory zůstaly beze změny:");
  for (const AnsiString& line : lines) L_Vynechane += "\n" + line;
  // A station whose line says what to do takes that; the others hand in their files again.
  bool plain = !dropped_stations_.empty();
  bool advised = false;
  for (size_t i = 0; i < left_out_why_.size(); ++i) {
    if (!StationLeftOut(static_cast<int32_t>(i)) || left_out_why_[i].empty()) continue;
    const bool own = left_out_why_[i].find(CZ("Co dělat: ")) != AnsiString::npos;
    advised = advised || own;
    plain = plain || !own;
  }
  if (plain && !advised)
    L_Vynechane += "\n" + CZ("Jejich změny sehrajte při příštím sehrávání z jejich dosavadních souborů.");
  else if (plain)
    L_Vynechane += "\n" + CZ("Změny stanic, u nichž není uvedeno jinak, sehrajte při příštím sehrávání z jejich "
                              "dosavadních souborů.");
}

void TFrmMldrMain::Btn_FinallyClick() {
  if (StepRunning() || run_spoiled_ || run_refused_ || page_index_ != 4 || !Btn_Finally.Enabled) return;
  bool ok;
  {
    TStepGuard guard(*this);
    Btn_Finally.Enabled = false;
    copy_journal_ = CB_KopieZurnal.Checked;
    if (CB_VerifyZaloha.Checked) {
      int32_t days = 30;
      journal_days_ = TryStrToInt(Trim(ME_DnyZurnal.Text), days) ? days : 30;
    } else {
      journal_days_ = 999;
    }
    Changed();
    try {
      ok = FinishAll();
    } catch (...) {
      FinishFailed();
      throw;
    }
  }
  if (!ok) FinishFailed();
  if (ok) {
    ShowRunOutcome();
    SetPageIndex(5);
    Btn_Next.Visible = Btn_Start.Visible = Btn_Finally.Visible = false;
    Btn_Storno.Visible = Btn_Prev.Visible = false;
    Btn_OK.Visible = true;
    WriteRegString("Wizard", "LastHarmonised", "");
  }
  timer_->SetEnabled(false);
  Changed();
}


void TFrmMldrMain::FinishFailed() {
  // A failed finishing ends the run (it is started again with the same station files):
  // finishing put the station number back to the first, so a way back to the results
  // would lead to a Start that plays a station the working database holds already.
  fault_met_ = true;
  run_spoiled_ = true;
  Btn_Prev.Enabled = false;
  Btn_Next.Enabled = false;
  Changed();
}

// --- Timer --------------------------------------------------------------------------------

bool TFrmMldrMain::PageValid() const { return page_valid_; }

bool TFrmMldrMain::PageInputComplete() const {
  if (page_index_ == 0) {
    for (size_t row = 1; row < SG_DataPaths.size(); ++row) {
      const AnsiString& ident = SG_DataPaths[row][0];
      const AnsiString& path = SG_DataPaths[row][1];
      if (ident.empty() || path.size() <= 2 || !FileExists(path)) return false;
    }
  } else if (page_index_ == 1) {
    return CB_Zaklad.Checked || CB_ExPartner.Checked || CB_ExPacient.Checked || CB_Karty.Checked ||
           CB_Doklady.Checked || CB_Ciselniky.Checked || CB_OrgStruktura.Checked;
  }
  return true;
}

bool TFrmMldrMain::NextAllowed() const {
  if (StepRunning() || busy_ || run_spoiled_ || run_refused_) return false;
  switch (page_index_) {
    case 0:
    case 1:
      return PageInputComplete();
    case 2: {
      // A station is played by Start; Next only passes one left out, to the next station
      // or, after the last, to finishing when some station was played. Back at a
      // declined station's play-in (through the page before), Start is its button again
      // and Next is hidden: hidden, it passes nothing.
      if (!Btn_Next.Visible || !StationLeftOut(station_index_)) return false;
      if (station_index_ < station_files_->Count() - 1) return true;
      for (int32_t i = 0; i < station_files_->Count(); ++i)
        if (!StationLeftOut(i)) return true;
      return false;
    }
    case 3:
      return true;
    default:
      return false;
  }
}

void TFrmMldrMain::TimerTimer() {
  page_valid_ = PageInputComplete();
  // While a step works nothing is enabled here: the step gives the buttons back.
  if (!StepRunning()) {
    Btn_Prev.Enabled = page_index_ > 0 && page_index_ != 3 && !run_spoiled_;
    Btn_Next.Enabled = NextAllowed();
  }
  LE_Time = FormatDateTime("hh:mm:ss", Clock() - start_time_);
  Changed();
}

// --- Left panel ------------------------------------------------------------------------------

void TFrmMldrMain::NotebookPageChanged() {
  // The step label of the page shown is bold, no other: going back a page (to the
  // next station's play-in) must not leave the results label bold beside it.
  TLabelModel* const steps[5] = {&LaPriprava, &LaNastaveni, &LaMeld, &LaVysledky, &LaDokonceni};
  for (int32_t i = 0; i < 5; ++i) steps[i]->Bold = i == page_index_;
  switch (page_index_) {
    case 0:
      Markers[0] = kLime;
      Markers[1] = Markers[2] = Markers[3] = kRed;
      break;
    case 1:
      Markers[0] = kGreen;
      Markers[1] = kLime;
      Markers[2] = Markers[3] = kRed;
      break;
    case 2: {
      Markers[0] = Markers[1] = kGreen;
      Markers[2] = kLime;
      Markers[3] = kRed;
      step_weight_total_ = (CB_Zaklad.Checked ? 21 : 0) + (CB_ExPartner.Checked ? 3 : 0) +
                           (CB_ExPacient.Checked ? 17 : 0) + (CB_Karty.Checked ? 6 : 0) +
                           (CB_Doklady.Checked ? 11 : 0) + (CB_Ciselniky.Checked ? 12 : 0) +
                           (CB_OrgStruktura.Checked ? 9 : 0);
      ProgressBar2.Position = 0;
      ProgressBar2.Max = step_weight_total_;
      CB_AutoChange.Enabled = true;
      const AnsiString ident = station_index_ >= 0 && station_index_ < station_idents_->Count()
                                   ? station_idents_->Strings(station_index_)
                                   : AnsiString();
      Label11 = Format(CZ("Start sehrávání dat pro '%s'"), {ident});
      Label10 = Format(CZ("Výsledek sehrání dat pro '%s'"), {ident});
      break;
    }
    case 3:
      Markers[0] = Markers[1] = Markers[2] = kRed;
      Markers[3] = kLime;
      break;
    case 4:
      Markers[0] = Markers[1] = Markers[2] = Markers[3] = kRed;
      Markers[4] = kLime;
      break;
    case 5:
      Markers[0] = Markers[1] = Markers[2] = Markers[3] = Markers[4] = kRed;
      Markers[5] = kLime;
      break;
  }
}

void TFrmMldrMain::PMouseDown(int32_t tag) {
  if (tag < 0 || tag > 4) return;  // P6 has no mouse handling
  pressed_marker_ = tag;
}

void TFrmMldrMain::PMouseUp(int32_t tag) {
  if (tag < 0 || tag > 4 || tag != pressed_marker_) return;
  if (StepRunning() || run_spoiled_ || Markers[tag] != kGreen) return;
  pressed_marker_ = -1;
  SetPageIndex(tag);
  NotebookPageChanged();
  UsualButtonUpdate(true);
  Changed();
}

// --- The private message ------------------------------------------------------------------

void TFrmMldrMain::WndProc(TMessage& message) {
  if (message.Msg != WM_AUTOSTEP) {
    TFormModel::WndProc(message);
    return;
  }
  if (StepRunning()) {
    // Pumped through by a running step: it goes once that step has ended.
    deferred_step_ = message.WParam;
    return;
  }
  switch (message.WParam) {
    case 2: Btn_NextClick(); break;
    case 3: Btn_StartClick(); break;
    case 4: Btn_FinallyClick(); break;
    default: break;
  }
}

}  // namespace pelvar
