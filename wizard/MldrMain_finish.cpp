// Page 4 of the wizard: finishing and delivery. Each station's own local tables are
// copied back into the harmonised working database and the result is backed up for
// that station; the results go back to the stations' media; the harmonised backup
// replaces the main database; the backups rotate and the work files move to the
// archive directory.
//
// Nothing outside the working directory changes until every station's result exists:
// the media are written only after all copy-backs succeeded, and then only beside the
// stations' files; the main database is replaced only after every result was written
// and the harmonised backup was shown to restore; the results take the places of the
// stations' files only after that. The replacement of the main database is one rename,
// so the practice is either as it was (main database and stations' files) or has the
// harmonised main database with every result written. A failure before the rename
// removes the results written and says what to do; a record in the working directory
// lets the next start do the same, or place the results, after the process ended
// midway.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "dbadapters/REZDataset.h"
#include "platform/sharedfiles.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/oslayer.h"
#include "platform/streams.h"
#include "platform/sysutils.h"
#include "sync/BkpResUtils.h"
#include "sync/DmMeld.h"
#include "wizard/FinishAside.h"
#include "wizard/FinishJob.h"
#include "wizard/FileDialogs.h"
#include "wizard/MldrMain.h"
#include "wizard/MldrReasons.h"
#include "wizard/SharedRecord.h"
#include "wizard/ShellUtils.h"

namespace pelvar {

namespace {

// Empty when every name still holds the file its mark was taken of; otherwise a sentence
// naming the first that does not (another user of a folder others may write into put
// something else there while the zip kit was to read it).
AnsiString ReplacedWhileZipped(const std::vector<std::pair<AnsiString, TFileMark>>& files) {
  for (const auto& [file, mark] : files)
    if (!SameFileMark(MarkOfFile(file), mark))
      return Format(CZ("Soubor %s byl během zipování nahrazen jiným souborem (do jeho adresáře může zapisovat i jiný "
                       "uživatel počítače); archiv stanice proto nevznikl. Spusťte sehrávání znovu."),
                    {file});
  return AnsiString();
}

// The same before the kit reads them: the identification as written, the backup renamed
// to the entry's name the file it was (`backup`, its change time changed by the rename).
AnsiString ReplacedBeforeZipped(const AnsiString& ident_file, const TFileMark& ident, const AnsiString& cb0,
                                const TFileMark& backup, const TFileMark& cb0_now) {
  const AnsiString replaced = ReplacedWhileZipped({{ident_file, ident}});
  if (!replaced.empty()) return replaced;
  if (backup.Known && cb0_now.Known && backup.Dev == cb0_now.Dev && backup.Ino == cb0_now.Ino) return AnsiString();
  return ReplacedWhileZipped({{cb0, TFileMark()}});
}

namespace fs = std::filesystem;

// The record of the results written beside the stations' files, in the working
// directory.
const char* const kDeliveryRecord = "Dokonceni.txt";

constexpr const char* kStationTables[13] = {
    "RADA",     "RADA_POLOZKA", "RADA_PORADOVE_CISLO", "FRONTA",      "OBJ_PACIENTA",
    "ORD_DOBA", "VERZE",        "NASTAVENI",           "ZURNAL",      "TYP_ZADANKY",
    "TEPLOTA",  "TEPLOTA_MISTO", "RADA_OJ"};

// Columns of the station's own tables that name a played row, whose key the play-in or
// the carrying of the rows the station keeps may have changed: the station table that
// holds the old key and its new one (key + "_NEW", or the station's key mappings).
struct TOrgRemap {
  const char* column;
  const char* table;
  const char* key;
};
constexpr TOrgRemap kOrgRemaps[] = {
    {"ID_ZARIZENI", "ZARIZENI", "ID_ZARIZENI"},
    {"ID_ODDELENI", "ODDELENI", "ID_ODDELENI"},
    {"ID_PRACOVISTE", "PRACOVISTE", "ID_PRACOVISTE"},
    {"ID_ZALOZIL", "UZIVATEL_NEW", "ID_UZIVATEL"},
    {"ID_MODIFIKOVAL", "UZIVATEL_NEW", "ID_UZIVATEL"},
    {"ID_PACIENT", "PACIENT", "ID_PACIENT"},
};

constexpr int32_t kOrgRemapCount = static_cast<int32_t>(std::size(kOrgRemaps));
static_assert(kOrgRemapCount <= 8, "the remaps' look-ups are kept in an array of 8");

// The index of the column's remap in kOrgRemaps, -1 for none.
int32_t OrgRemapIndex(const AnsiString& column) {
  const AnsiString upper = AnsiUpperCase(column);
  for (int32_t i = 0; i < kOrgRemapCount; ++i)
    if (upper == kOrgRemaps[i].column) return i;
  return -1;
}

// Remaps of the same table and key share what they look up: the index of the first.
int32_t OrgRemapGroup(int32_t remap) {
  for (int32_t i = 0; i < remap; ++i)
    if (std::strcmp(kOrgRemaps[i].table, kOrgRemaps[remap].table) == 0 &&
        std::strcmp(kOrgRemaps[i].key, kOrgRemaps[remap].key) == 0)
      return i;
  return remap;
}

// A step of finishing that failed; the message says what happened.
class EFinishStep : public Exception {
 public:
  using Exception::Exception;
};

AnsiString MessageOf(const std::exception& e) {
  const auto* ex = dynamic_cast<const Exception*>(&e);
  return ex ? ex->Message() : AnsiString(e.what());
}

// The database key the adapters add to a select list; no column of the table.
bool IsDbKey(const TField* f) {
  return f->DataType() == ftBytes &&
         (AnsiSameText(f->FieldName(), "DB_KEY") || AnsiSameText(f->FieldName(), "RDB$DB_KEY"));
}

// Every file finishing copies is a work file of its own folder: never read through a link
// another user put under its name.
// With `made`, only while the source is the very file it marks; with `anew`, the target
// is made anew (CopyIntoOwnFile).
bool CopyFileContents(const AnsiString& from, const AnsiString& to, AnsiString& reason,
                      const TFileMark* made = nullptr, bool anew = false) {
  return CopyIntoOwnFile(from, to, reason, false, made, anew);
}

// Until a job of finishing ends, the main thread processes the window's events (a close
// request among them) and does nothing else.
void AnswerWhileItWorks(TFinishJob& job) {
  using namespace std::chrono_literals;
  while (!job.Done()) {
    Application()->ProcessMessages();
    if (!job.Done()) std::this_thread::sleep_for(10ms);
  }
}

// CopyFileContents on a thread of its own while the main thread processes the window's
// events: a working database or a backup takes seconds to copy, and the window answers
// meanwhile (a close request among them).
bool CopyWholeFile(const AnsiString& from, const AnsiString& to, AnsiString& reason, const TFileMark* made = nullptr,
                   bool anew = false) {
  AnsiString why;
  TFinishJob job([&from, &to, &why, made, anew](TFinishJob&) { return CopyFileContents(from, to, why, made, anew); });
  AnswerWhileItWorks(job);
  const bool ok = job.Outcome();
  if (!ok) reason = why;
  return ok;
}

// Runs one statement and commits it on a thread of its own, in an attachment of its own
// to `place`, while the main thread processes the window's events and makes no database
// call: a statement that works for seconds (a large table emptied) leaves the window
// answering. The statement's failure is raised here.
void ExecuteAside(const TAttachmentPlace& place, const AnsiString& sql) {
  RunAside([&place, &sql] {
    TComponent owner(nullptr);
    TIB_Connection* connection = AttachAside(owner, place);
    auto* transaction = new TIB_Transaction(&owner);
    transaction->SetIB_Connection(connection);
    transaction->SetIsolation(tiCommitted);
    transaction->StartTransaction();
    try {
      auto* statement = new TIB_DSQL(&owner);
      statement->SetIB_Connection(connection);
      statement->SetIB_Transaction(transaction);
      statement->SQL()->SetText(sql);
      statement->ExecSQL();
      transaction->Commit();
    } catch (...) {
      try {
        if (transaction->GetStarted()) transaction->Rollback();
      } catch (...) {
      }
      throw;
    }
    connection->Close();
  });
}

// Detaches connection from a database this process may have no other attachment to:
// the last detach makes the engine write the database's pages out and close it, seconds
// for a large working database. An attachment of a thread of its own to the database is
// made first and detached last, while the window answers; once this returns the file is
// whole on the disk, as after the last detach. When that attachment cannot be made, the
// connection is detached as it is.
void DetachAside(TIB_Connection* connection) {
  if (!connection->Connected()) return;
  const TAttachmentPlace place = PlaceOf(connection);
  std::atomic<bool> release{false};
  TFinishJob job([&place, &release](TFinishJob& self) {
    TComponent owner(nullptr);
    TIB_Connection* last = AttachAside(owner, place);
    self.Count.store(1, std::memory_order_release);
    using namespace std::chrono_literals;
    while (!release.load(std::memory_order_acquire)) std::this_thread::sleep_for(2ms);
    last->Close();
    return true;
  });
  struct Release {
    std::atomic<bool>& release;
    TFinishJob& job;
    ~Release() {
      release.store(true, std::memory_order_release);
      AnswerWhileItWorks(job);
    }
  } released{release, job};
  using namespace std::chrono_literals;
  while (job.Count.load(std::memory_order_acquire) == 0 && !job.Done()) {
    Application()->ProcessMessages();
    std::this_thread::sleep_for(2ms);
  }
  connection->SetConnected(false);
}

void CommitQuietly(TIB_Transaction* t) {
  try {
    if (IsTransactionStarted(t)) t->Commit();
  } catch (...) {
  }
}

void RollbackQuietly(TIB_Transaction* t) {
  try {
    if (IsTransactionStarted(t)) t->Rollback();
  } catch (...) {
  }
}

}  // namespace

TAttachmentPlace PlaceOf(TIB_Connection* connection) {
  TAttachmentPlace place;
  place.path = connection->Path();
  place.server = connection->Server();
  place.charset = connection->CharSet();
  place.protocol = connection->Protocol();
  place.customize = connection->OnCustomizeDPB;
  return place;
}

TIB_Connection* AttachAside(TComponent& owner, const TAttachmentPlace& place) {
  auto* connection = new TIB_Connection(&owner);
  connection->SetProtocol(place.protocol);
  connection->SetServer(place.server);
  connection->SetPath(place.path);
  connection->SetUsername(AdministratorUser);
  connection->SetPassword(AdministratorPassword);
  connection->SetCharSet(place.charset);
  connection->SetSQLDialect(3);
  connection->SetLoginPrompt(false);
  connection->OnCustomizeDPB = place.customize;
  connection->Open();
  return connection;
}

void RunAside(const std::function<void()>& work) {
  TFinishJob job([&work](TFinishJob&) {
    work();
    return true;
  });
  AnswerWhileItWorks(job);
  job.Outcome();
}

// --- Small pieces ----------------------------------------------------------------------

AnsiString TFrmMldrMain::StationTableName(int32_t number) {
  if (number < 1 || number > 13) return AnsiString();
  return kStationTables[number - 1];
}

void TFrmMldrMain::CB_KopieZurnalClick() {
  CB_VerifyZaloha.Enabled = CB_KopieZurnal.Checked;
  ME_DnyZurnal.Enabled = CB_KopieZurnal.Checked;
  Changed();
}

void TFrmMldrMain::AddPreparedStation(const AnsiString& file, const AnsiString& source,
                                      const AnsiString& ident) {
  station_files_->Add(file);
  station_sources_->Add(source);
  station_idents_->Add(ident);
  if (!station_rows_.empty()) station_rows_.push_back(station_files_->Count());
  journal_marks_.push_back(0);
  left_out_.resize(static_cast<size_t>(station_files_->Count()), false);
}

void TFrmMldrMain::SetJournalMark(int32_t index, int32_t mark) {
  if (index < 0 || static_cast<size_t>(index) >= journal_marks_.size())
    throw EListError(Format(CZ("Stanice %d není v seznamu stanic."), {index}));
  journal_marks_[static_cast<size_t>(index)] = mark;
}

namespace {

// The station file's name in lower case with its first ".gbk" made ".gdb" (or its
// first ".fbk" made ".fdb").
AnsiString RestoredName(const AnsiString& station_file) {
  AnsiString name = AnsiLowerCase(ExtractFileName(station_file));
  size_t at = name.find(".gbk");
  if (at != AnsiString::npos) {
    name.replace(at, 4, ".gdb");
  } else if ((at = name.find(".fbk")) != AnsiString::npos) {
    name.replace(at, 4, ".fdb");
  } else {
    // A backup under another name is restored beside itself, never over it.
    name += ".fdb";
  }
  return name;
}

// The working directory's and the archive's descriptors of one move into the archive,
// closed when the move is over.
struct TFolderPair {
  int work = -1, archive = -1;
  TFolderPair() = default;
  TFolderPair(const TFolderPair&) = delete;
  TFolderPair& operator=(const TFolderPair&) = delete;
  ~TFolderPair() {
    if (work >= 0) ::close(work);
    if (archive >= 0) ::close(archive);
  }
};

}  // namespace

AnsiString TFrmMldrMain::RestoredStationName(int32_t index) const {
  // Every station has a database of its own until finishing has copied its tables back:
  // the backups of two stations often have the same name on their media ("Pelvar.fbk"
  // on each station's stick), and a later station's restore must not replace an earlier
  // one's database. A name an earlier station has taken gets "_1", "_2", ... before its
  // extension.
  std::vector<AnsiString> taken;
  AnsiString name;
  for (int32_t j = 0; j <= index && j < station_files_->Count(); ++j) {
    name = RestoredName(station_files_->Strings(j));
    const size_t dot = name.rfind('.');
    const AnsiString stem = dot == AnsiString::npos ? name : name.substr(0, dot);
    const AnsiString ext = dot == AnsiString::npos ? AnsiString() : name.substr(dot);
    for (int32_t n = 1; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
      name = stem + "_" + IntToStr(n) + ext;
    taken.push_back(name);
  }
  return name;
}

void TFrmMldrMain::FinishProgress(int32_t step, int32_t steps, const AnsiString& text) {
  L_Dokonceni = text + " (" + IntToStr(step) + " z " + IntToStr(steps) + ")";
  if (ProgressBarDokonceni.Max != steps) ProgressBarDokonceni.Max = steps;
  ProgressBarDokonceni.Position = step;
  Changed();
  // Shown at once, and the window answers between the steps.
  Application()->ProcessMessages();
}

bool TFrmMldrMain::RenameWithRetries(const AnsiString& source, const AnsiString& target,
                                     int32_t seconds) {
  using namespace std::chrono_literals;
  const auto elapsed = [](uint32_t from) { return static_cast<int64_t>((GetTickCount() - from) / 1000); };
  bool result = false;
  uint32_t start = GetTickCount();
  int64_t counted = 0;
  while (FileExists(target) && counted < seconds) {
    Application()->ProcessMessages();
    result = DeleteFile(target);
    if (!result) std::this_thread::sleep_for(50ms);
    counted = elapsed(start);
  }
  // Time ran out deleting the target: one rename attempt is left.
  if (counted >= seconds) counted = seconds - 1;
  bool attempted = false;
  while (FileExists(source) && counted <= seconds) {
    Application()->ProcessMessages();
    result = RenameFile(source, target);
    if (result) break;
    if (!attempted) {
      attempted = true;
      start = GetTickCount();
    }
    std::this_thread::sleep_for(50ms);
    counted = elapsed(start);
  }
  return result;
}

// --- Finish -------------------------------------------------------------------------------

bool TFrmMldrMain::FinishAll() {
  TDMMeldrun* dm = MakeDataModule();
  // Every station played has taken its restore; one left over has nobody to take it.
  dm->DiscardRestoresAhead();
  // From the harmonised backup on, the working database is only copied back into and
  // backed up; the copy-backs do not wait for the rows they deleted to be collected.
  dm->SetDstLeavesGarbage(true);
  struct CollectAgain {
    TDMMeldrun* dm;
    ~CollectAgain() { dm->SetDstLeavesGarbage(false); }
  } collect_again{dm};
  const int32_t count = station_files_->Count();
  station_index_ = 0;
  deliveries_.clear();
  rotation_plan_.clear();
  int32_t finishing = 0;
  for (int32_t i = 0; i < count; ++i)
    if (!StationLeftOut(i)) ++finishing;
  // Side by side only with the working databases as files of this process's engine: a
  // station's result is then a copy of the working database that nothing else opens.
  finish_parallel_ = FinishThreads() > 1 && finishing > 1 && dm->ConnectProtocol() == cpLocal &&
                     dm->ServerPrefixFor('L').empty();
  finish_jobs_.clear();
  finish_jobs_.resize(static_cast<size_t>(count));
  trim_jobs_.clear();
  kept_tables_station_ = -1;
  job_states_.assign(static_cast<size_t>(count), AnsiString());
  job_sources_.assign(static_cast<size_t>(count), AnsiString());
  L_DokonceniStanice.clear();
  job_failure_raised_ = false;
  job_failure_station_ = -1;
  station_results_.assign(static_cast<size_t>(count), AnsiString());
  rows_not_delivered_.assign(static_cast<size_t>(count), 0);
  journal_marks_.resize(static_cast<size_t>(count), 0);
  AnsiString stage = CZ("zálohování sehrané databáze");
  const auto connect_dst = [dm] {
    if (!dm->Dst()->Connected()) dm->Dst()->SetConnected(true);
  };
  try {
    stage = CZ("kontrole volného místa pro hlavní databázi");
    CheckRoomForMainDatabase();
    ShareWorkDirWithServer();
    if (finish_parallel_) StartStationTrims();
    stage = CZ("zálohování sehrané databáze");
    connect_dst();
    if (trigger_state_ == 0) trigger_state_ = SetWorkingJournalTriggers(1);
    ShowJournalState();
    // The harmonised data carry a mark of this finishing: a later start tells from the
    // main database's content whether it holds them.
    DropGivenData();
    harmonised_mark_ = NewHarmonisedMark();
    moving_to_archive_ = backups_rotated_ = false;
    dm->WriteHarmonisedMark(harmonised_mark_ + "\r\n" + NextRoundLedger());
    KeepDeliveredKeys();
    if (finish_parallel_) {
      // Backed up from a copy of the working database as it is now, on a job, while the
      // stations' tables are copied back into the working database.
      StartHarmonisedBackup();
    } else {
      if (!BackupHarmonisedDatabase()) {
        MessageDlg(CZ("Nepodařilo se provést zálohu hlavní sehrané databáze."), mtError, {mbOK});
        return false;
      }
      VerifyHarmonisedBackup();
    }
    connect_dst();
    if (trigger_state_ == 1) trigger_state_ = SetWorkingJournalTriggers(0);
    ShowJournalState();

    const AnsiString work_database = IncludeTrailingPathDelimiter(settings_.WorkDir()) + kMainWorkingDatabase;
    // Stage 1: each station's result, in the working directory only.
    for (int32_t i = 0; i < count; ++i) {
      // A station that was not played keeps its file: its changes wait for the next run.
      if (StationLeftOut(i)) continue;
      station_index_ = i;
      const AnsiString ident = station_idents_->Strings(i);
      stage = Format(CZ("kopírování původních tabulek stanice \"%s\""), {ident});
      Animate2Active = true;
      L_DokonceniIdent = CZ("Identifikace stanice: ") + ident;
      Changed();
      ResetOrgRemaps();
      dm->OpenSrc(IncludeTrailingPathDelimiter(settings_.WorkDir()) + RestoredStationName(i),
                  AdministratorUser, AdministratorPassword);
      if (!EndStationTrim(i)) dm->TrimStationJournal(journal_marks_[static_cast<size_t>(i)], journal_days_);
      const bool copied = CopyStationTables();
      if (!copied) {
        dm->Src()->SetConnected(false);
        throw EFinishStep(Format(CZ("Tabulku %s sehrané databáze nelze vyprázdnit: %s"),
                                 {failed_table_, failed_reason_}));
      }
      // Per table, the lowest key the rows carried to the station took in its result.
      std::map<AnsiString, int32_t> carried_from;
      // The rows the station keeps marked go into a copy of the working database made
      // for its result alone: the next station's result, and main, never hold them.
      if (StationKeepsRows()) {
        stage = Format(CZ("přenosu neodehraných záznamů stanice \"%s\""), {ident});
        CommitQuietly(dm->REZTransactionDst());
        DetachAside(dm->Dst());
        const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
        keep_database_ = UniqueFileName(work + "Vysledek.fdb");
        if (dm->ConnectProtocol() != cpLocal) {
          // The working database is the server's own file: the server makes the copy.
          const AnsiString backup = UniqueFileName(work + "Vysledek.fbk");
          TFileMark made;
          dm->BackupDatabase(work + kMainWorkingDatabase, backup, 1, CZ("Kopie pracovní databáze..."), 'L',
                             ClientLeft(), ClientTop(), &made);
          dm->RestoreDatabase(keep_database_, backup, 2, CZ("Kopie pracovní databáze..."), 'L', ClientLeft(),
                              ClientTop(), &made);
          DeleteFile(backup);
        } else {
          AnsiString reason;
          if (!CopyWholeFile(work + kMainWorkingDatabase, keep_database_, reason)) {
            DeleteFile(keep_database_);
            keep_database_.clear();
            throw EFinishStep(
                Format(CZ("Pracovní databázi se nepodařilo zkopírovat: %s"), {ReasonForAdministrator(reason)}));
          }
        }
        dm->OpenDst(keep_database_, AdministratorUser, AdministratorPassword);
        const auto mapped = [dm, i] {
          const auto& lists = dm->StationMappings();
          return static_cast<size_t>(i) < lists.size() && lists[static_cast<size_t>(i)]
                     ? lists[static_cast<size_t>(i)]->Count()
                     : 0;
        };
        const int32_t mapped_before = mapped();
        // The rows carried under keys the result's generator gave them: also those whose
        // key is the one they had (carried so by an earlier result, under a key main has
        // not handed out since), which no key mapping records.
        carried_from = CarryKeptRows();
        for (int32_t m = mapped_before; m < mapped(); ++m) {
          // "TABLE|station key|key in the result"
          AnsiString entry = dm->StationMappings()[static_cast<size_t>(i)]->Strings(m);
          const AnsiString table = AnsiUpperCase(Trim(TDMMeldrun::CutToken(entry, '|')));
          TDMMeldrun::CutToken(entry, '|');
          int32_t key = 0;
          if (!TryStrToInt(Trim(entry), key)) continue;
          const auto [at, added] = carried_from.emplace(table, key);
          if (!added && key < at->second) at->second = key;
        }
        if (mapped() != mapped_before) {
          // Rows carried under keys of the result's own: the station's own tables, copied
          // before, are copied again to name them by those keys.
          ResetOrgRemaps();
          stage = Format(CZ("kopírování původních tabulek stanice \"%s\""), {ident});
          if (!CopyStationTables()) {
            dm->Src()->SetConnected(false);
            throw EFinishStep(Format(CZ("Tabulku %s sehrané databáze nelze vyprázdnit: %s"),
                                     {failed_table_, failed_reason_}));
          }
        }
      }
      KeepHeldRows(i);
      DetachAside(dm->Src());
      ReleaseStationTrim(i);
      if (copy_journal_) dm->RemapJournal();
      if (trigger_state_ == 0) trigger_state_ = SetWorkingJournalTriggers(1);
      ShowJournalState();
      // Where the journal the station is given ends: its next play-in tells by it what
      // the station did since.
      MarkDeliveredJournal(carried_from);
      stage = Format(CZ("zálohování výsledné databáze stanice \"%s\""), {ident});
      const bool kept = !keep_database_.empty();
      BackupStationResult(i, keep_database_);
      if (kept) {
        // Back to the working database, its journal switch as the result's. (A job
        // backing the copy up took it over and removes it itself.)
        if (!keep_database_.empty()) DeleteFile(keep_database_);
        keep_database_.clear();
        dm->OpenDst(work_database, AdministratorUser, AdministratorPassword);
        SetWorkingJournalTriggers(trigger_state_);
      }
    }
    // Every result made, the harmonised backup shown to restore; the first failure of
    // those made side by side ends finishing here, before any medium is written.
    RaiseJobFailures(stage);

    // Stage 2: the results go to the stations' media, beside the stations' files.
    if (finish_parallel_ && !settings_.RequestForDestination()) {
      DeliverStationsTogether(stage);
    } else {
      for (int32_t i = 0; i < count; ++i) {
        if (StationLeftOut(i)) continue;
        station_index_ = i;
        stage = Format(CZ("ukládání výsledku stanice \"%s\" na médium"), {station_idents_->Strings(i)});
        L_DokonceniIdent = CZ("Identifikace stanice: ") + station_idents_->Strings(i);
        if (!DeliverStation(i)) throw EFinishStep(CZ("Výsledek stanice nebyl uložen."));
      }
    }
    station_index_ = count;

    // Stage 3: the main database.
    stage = CZ("obnově hlavní databáze");
    L_DokonceniIdent = CZ("Identifikace stanice: Hlavní databáze");
    WriteRegString("Wizard", "LastOK", DateToStr(Date()));
    WriteRegInteger("Wizard", "Level", 10);
    FinishProgress(0, 1, CZ("Obnova hlavní databáze"));
    if (!RestoreMainDatabase()) throw EFinishStep(CZ("Obnova hlavní databáze neproběhla."));
  } catch (const EAbort&) {
    AbandonFinishJobs();
    DropFinishConnections();
    UndoDeliveries();
    Animate2Active = false;
    Changed();
    throw;
  } catch (const std::exception&) {
    // A failure of a step that ran side by side and would have come first when the steps
    // run one after the other is the one reported.
    std::exception_ptr failure = std::current_exception();
    if (!job_failure_raised_) {
      AnsiString job_stage = stage;
      try {
        RaiseJobFailures(job_stage);
      } catch (const std::exception&) {
        failure = std::current_exception();
        stage = job_stage;
      }
    }
    if (job_failure_raised_) {
      // The lists of rows that can never arrive that the copy-backs after the failed
      // step wrote meanwhile would not exist one step after the other.
      for (int32_t k = job_failure_station_ + 1; k < count; ++k) {
        const AnsiString list = ExtractFileName(LeftOutRowsPath(k));
        const auto at = std::find(never_arrive_lists_.begin(), never_arrive_lists_.end(), list);
        if (at == never_arrive_lists_.end()) continue;
        DeleteFile(LeftOutRowsPath(k));
        never_arrive_lists_.erase(at);
      }
    }
    AbandonFinishJobs();
    AnsiString reason;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      // A step's own message is Czech already, with its reason in it.
      reason = dynamic_cast<const EFinishStep*>(&e) != nullptr ? MessageOf(e) : ReasonForAdministrator(e);
    }
    DropFinishConnections();
    UndoDeliveries();
    Animate2Active = false;
    Changed();
    MessageDlg(Format(CZ("Dokončení sehrávání bylo přerušeno při %s:"), {stage}) + "\r" + reason +
                   "\r\r" +
                   CZ("Hlavní databáze ani soubory stanic nebyly změněny. Odstraňte příčinu chyby a "
                      "spusťte sehrávání znovu se stejnými soubory stanic."),
               mtError, {mbOK});
    return false;
  }
  // Stage 4: the main database holds the harmonised data: the keys the stations were
  // given describe them now; the results take the places of the stations' files.
  PlaceDeliveredKeys();
  {
    TStringList left;
    PlaceDeliveries(left);
    if (left.Count() > 0) {
      MessageDlg(CZ("Hlavní databáze obsahuje sehraná data. Výsledky těchto stanic se nepodařilo "
                    "uložit na místo jejich souborů:") +
                     "\r" + left.Text() + CZ("Přejmenujte je ručně."),
                 mtWarning, {mbOK});
    }
  }
  // The work files are the main database's: the placing of the results named the stations.
  L_DokonceniIdent = CZ("Identifikace stanice: Hlavní databáze");
  FinishProgress(1, 1, CZ("Přesouvání pracovních souborů"));
  EndFinishing();
  Animate2Active = false;
  Changed();
  return true;
}

namespace {

// Megabytes with one decimal, as the administrator reads them.
AnsiString Megabytes(uint64_t bytes, bool round_up) {
  const uint64_t tenths = (bytes + (round_up ? 104857 : 0)) / 104858;
  return IntToStr(static_cast<int32_t>(tenths / 10)) + "," + IntToStr(static_cast<int32_t>(tenths % 10));
}

}  // namespace

void TFrmMldrMain::CheckRoomForMainDatabase() {
  TDMMeldrun* dm = MakeDataModule();
  // A main server of its own machine restores with its own disk.
  if (!MainServerHere()) return;
  std::error_code ec;
  const auto needed = fs::file_size(
      SysFileName(IncludeTrailingPathDelimiter(settings_.WorkDir()) + kMainWorkingDatabase), ec);
  if (ec) return;
  const AnsiString dir = ExcludeTrailingPathDelimiter(settings_.DataPath());
  const fs::space_info space = fs::space(SysFileName(dir), ec);
  if (ec) return;
  // The harmonised database is restored beside the main database before it replaces it.
  if (space.available >= needed) return;
  throw EFinishStep(Format(CZ("Na disku s hlavní databází %s je volných %s MB, obnova sehrané databáze "
                              "potřebuje asi %s MB. Uvolněte na něm místo."),
                           {dir, Megabytes(space.available, false), Megabytes(needed, true)}));
}

void TFrmMldrMain::DropFinishConnections() {
  TDMMeldrun* dm = DataModule();
  if (!dm) return;
  try {
    dm->IBTableOrigSave()->Cancel();
  } catch (...) {
  }
  try {
    dm->IBTableOrigSave()->Close();
    dm->IBQuerySrc()->Close();
    dm->IBQueryDst()->Close();
  } catch (...) {
  }
  RollbackQuietly(dm->REZTransactionDst());
  try {
    if (dm->Src()->Connected()) dm->Src()->SetConnected(false);
  } catch (...) {
  }
  if (!keep_database_.empty()) {
    // A station's result with its kept rows, half made: gone, the working database back.
    try {
      dm->Dst()->SetConnected(false);
    } catch (...) {
    }
    DeleteFile(keep_database_);
    keep_database_.clear();
    try {
      dm->OpenDst(IncludeTrailingPathDelimiter(settings_.WorkDir()) + kMainWorkingDatabase, AdministratorUser,
                  AdministratorPassword);
    } catch (...) {
    }
  }
  try {
    dm->HideProgressBar();
    dm->HideProgress();
  } catch (...) {
  }
}

void TFrmMldrMain::UndoDeliveries() {
  for (auto it = deliveries_.rbegin(); it != deliveries_.rend(); ++it) {
    const TDelivery& d = *it;
    // A result that cannot be removed now (its medium turned read-only) stays recorded
    // as a work file: the next start removes it, so that nothing half-made stays there.
    if (!d.Written.empty() && FileExists(d.Written) && !DeleteFile(d.Written) && FileExists(d.Written))
      RecordLeftover(d.Written);
  }
  deliveries_.clear();
  moving_to_archive_ = backups_rotated_ = false;
  // The delivered-keys file keeps describing the last delivery the stations did get.
  DropDeliveredKeysAside();
  DropDeliveryRecord();
}

AnsiString TFrmMldrMain::DeliveryRecordPath() const {
  return IncludeTrailingPathDelimiter(settings_.WorkDir()) + kDeliveryRecord;
}

AnsiString TFrmMldrMain::HarmonisedBackupPath() const {
  return IncludeTrailingPathDelimiter(settings_.WorkDir()) + settings_.BkpFileName();
}

AnsiString TFrmMldrMain::NewHarmonisedMark() const {
  std::random_device random;
  const uint64_t token = (static_cast<uint64_t>(random()) << 32) ^ random();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(token));
  // Plain ASCII: the database keeps its description in its own character set.
  return "Pelvar harmonised " + FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()) + " " + hex;
}

void TFrmMldrMain::DropDeliveryRecord() {
  // Another user's record in the shared working directory is emptied where it cannot
  // be removed: the next start finds none.
  DropSharedRecord(DeliveryRecordPath());
}

void TFrmMldrMain::SaveDeliveryRecord() {
  TStringList record;
  record.Add("Main=" + IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName());
  record.Add("Mark=" + harmonised_mark_);
  // The harmonised backup the run made, as its file (device and inode): a run that takes
  // this finishing over copies among the generations only that file.
  if (const TFileMark* made = MadeBackup(HarmonisedBackupPath()); made != nullptr && made->Known)
    record.Add("Backup=" + AnsiString(std::to_string(static_cast<unsigned long long>(made->Dev)) + ":" +
                                      std::to_string(static_cast<unsigned long long>(made->Ino))));
  if (moving_to_archive_) record.Add("Stage=Archiv");
  if (backups_rotated_) record.Add("Rotated=1");
  if (!delivered_keys_aside_.empty()) record.Add("Keys=" + delivered_keys_aside_);
  if (!rotation_plan_.empty()) {
    AnsiString plan;
    for (size_t n = 0; n < rotation_plan_.size(); ++n)
      plan += (n == 0 ? "" : ",") + AnsiString(std::to_string(rotation_plan_[n]));
    record.Add("Rotation=" + plan);
  }
  for (size_t i = 0; i < deliveries_.size(); ++i) {
    const TDelivery& d = deliveries_[i];
    const AnsiString n = IntToStr(static_cast<int32_t>(i + 1));
    record.Add("Ident" + n + "=" + d.Ident);
    record.Add("Medium" + n + "=" + d.Medium);
    record.Add("Old" + n + "=" + d.Old);
    record.Add("Written" + n + "=" + d.Written);
    record.Add("Target" + n + "=" + d.Target);
  }
  // Written whole beside itself and renamed (or, over a record another user's ended run
  // left, written in place with the whole copy beside it): an ended process leaves the
  // record before or after, never half of it.
  const AnsiString file = DeliveryRecordPath();
  try {
    SaveSharedRecord(record.Text(), file);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    throw EFinishStep(Format(CZ("Záznam dokončení %s nelze uložit:"), {file}) + " " +
                      ReasonForAdministrator(e));
  }
}

void TFrmMldrMain::UpdateDeliveryRecord() {
  if (!SharedRecordKept(DeliveryRecordPath())) return;
  try {
    SaveDeliveryRecord();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // The record is a help for the next start; finishing goes on without it.
  }
}

void TFrmMldrMain::PlaceDeliveries(TStrings& left_behind) {
  const int32_t count = static_cast<int32_t>(deliveries_.size());
  for (int32_t i = 0; i < count; ++i) {
    const TDelivery& d = deliveries_[static_cast<size_t>(i)];
    L_DokonceniIdent = CZ("Identifikace stanice: ") + d.Ident;
    FinishProgress(i + 1, count, CZ("Ukládání výsledků na média"));
    if (d.Written.empty() || !FileExists(d.Written)) continue;
    if (!d.Old.empty() && FileExists(d.Medium)) {
      RenameWithRetries(d.Medium, d.Old, 10);
      if (FileExists(d.Medium) || !FileExists(d.Old)) {
        left_behind.Add(d.Ident + ": " + d.Written + " -> " + d.Target);
        continue;
      }
    }
    AnsiString target = d.Target;
    if (FileExists(target)) {
      const AnsiString unique = UniqueFileName(target);
      MessageDlg(Format(CZ("Původní soubor s názvem: %s nebyl ani přejmenován, ani odstraněn.\rSehraná "
                           "záloha bude proto uložena v souboru: %s"),
                        {target, unique}),
                 mtInformation, {mbOK});
      target = unique;
    }
    if (!RenameFile(d.Written, target)) left_behind.Add(d.Ident + ": " + d.Written + " -> " + target);
  }
}

void TFrmMldrMain::RecoverInterruptedFinishing() {
  const AnsiString file = DeliveryRecordPath();
  // An emptied record (another user's run dropped it) is none.
  TStringList record;
  record.SetText(LoadSharedRecord(file));
  if (record.Count() == 0) return;
  deliveries_.clear();
  moving_to_archive_ = record.Values("Stage") == "Archiv";
  backups_rotated_ = record.Values("Rotated") == "1";
  rotation_plan_.clear();
  {
    // The generations a rotation ended midway had found (see RotateBackups).
    std::vector<uint64_t> plan;
    const std::string text = record.Values("Rotation");
    for (size_t from = 0; !text.empty() && from <= text.size();) {
      const size_t comma = std::min(text.find(',', from), text.size());
      try {
        plan.push_back(std::stoull(text.substr(from, comma - from)));
      } catch (const std::exception&) {
        plan.clear();
        break;
      }
      from = comma + 1;
    }
    if (plan.size() == 5) rotation_plan_ = plan;
  }
  harmonised_mark_ = record.Values("Mark");
  {
    // The harmonised backup the ended run made, where its record tells it: only that file
    // goes among the generations. (A record without it, of an earlier version, leaves the
    // file under the name unknown: copied as before.)
    const std::string mark = record.Values("Backup");
    const size_t colon = mark.find(':');
    unsigned long long dev = 0, ino = 0;
    if (colon != std::string::npos &&
        std::sscanf(mark.c_str(), "%llu:%llu", &dev, &ino) == 2 && ino != 0) {
      TFileMark made;
      made.Known = true;
      made.Dev = static_cast<dev_t>(dev);
      made.Ino = static_cast<ino_t>(ino);
      made_backups_[HarmonisedBackupPath()] = made;
    }
  }
  {
    // Only a file of the working directory is the keys written aside, and it is used under
    // the working directory's own name: the record is the group's to write, and a spelling
    // through another folder ("missing/..", a link) could be re-pointed before the file is
    // read and deleted.
    const AnsiString keys = record.Values("Keys");
    const AnsiString name = ExtractFileName(keys);
    delivered_keys_aside_ = !name.empty() && name != "." && name != ".." &&
                                    SamePath(ExtractFileDir(keys), settings_.WorkDir())
                                ? IncludeTrailingPathDelimiter(settings_.WorkDir()) + name
                                : AnsiString();
  }
  // Any user of the practice may write the record. A delivery it names is taken only as
  // the wizard makes one: the result a file of a kind delivered beside its target, the
  // station's file kept under ".old" beside itself; and only in folders where the user who
  // wrote the record could rename and remove those files anyway (a folder the practice's
  // group or everybody may write, without the sticky bit), unless nobody but this user
  // could have written the record. Any other names files of nobody's delivery: they are
  // neither removed nor renamed.
  bool record_private = true;
  for (const AnsiString& written : {file, SharedRecordCopy(file)}) {
    struct stat st {};
    if (::lstat(SysFileName(written).c_str(), &st) == 0 && (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0))
      record_private = false;
  }
  const auto folder_open_to_writer = [this, record_private](const AnsiString& path) {
    struct stat dir {};
    if (ExtractFileName(path).empty() || ::stat(SysFileName(ExtractFileDir(path)).c_str(), &dir) != 0 ||
        !S_ISDIR(dir.st_mode))
      return false;
    return record_private || ((dir.st_mode & S_ISVTX) == 0 && ((dir.st_mode & S_IWOTH) != 0 ||
                                                               ((dir.st_mode & S_IWGRP) != 0 && dir.st_gid == PracticeGroup())));
  };
  const auto result_kind = [](const AnsiString& path) {
    const AnsiString ext = AnsiLowerCase(ExtractFileExt(path));
    return ext == ".zip" || ext == ".gbk" || ext == ".fbk";
  };
  const auto wizards = [&](const TDelivery& d) {
    if (!d.Written.empty() && (!result_kind(d.Written) || !folder_open_to_writer(d.Written) ||
                               !result_kind(d.Target) || !SamePath(ExtractFileDir(d.Written), ExtractFileDir(d.Target))))
      return false;
    return d.Old.empty() || (AnsiSameText(ExtractFileExt(d.Old), ".old") && folder_open_to_writer(d.Old) &&
                             SamePath(ExtractFileDir(d.Old), ExtractFileDir(d.Medium)));
  };
  for (int32_t n = 1; !record.Values("Medium" + IntToStr(n)).empty(); ++n) {
    const AnsiString i = IntToStr(n);
    const TDelivery d{record.Values("Ident" + i), record.Values("Medium" + i), record.Values("Old" + i),
                      record.Values("Written" + i), record.Values("Target" + i)};
    if (wizards(d)) deliveries_.push_back(d);
  }
  // Whether the main database holds the harmonised data is told by its content: the mark
  // finishing wrote into them. The file itself tells nothing (an administrator may have
  // put a copy in its place).
  const AnsiString main = IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName();
  const AnsiString recorded = record.Values("Mark");
  AnsiString now;
  AnsiString unreadable;
  try {
    // The mark is the description's first line; the practice's identity follows it.
    now = MakeDataModule()->ReadDatabaseMark(main, 'M');
    const size_t end = now.find_first_of("\r\n");
    if (end != AnsiString::npos) now.erase(end);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    unreadable = ReasonForAdministrator(e);
  }
  const AnsiString title = CZ("Předchozí dokončení sehrávání nebylo dokončeno.");
  if (recorded.empty() || !unreadable.empty()) {
    // No evidence either way: nothing is changed; the record stays for a later start.
    TStringList written;
    for (const TDelivery& d : deliveries_)
      if (!d.Written.empty() && FileExists(d.Written)) written.Add(d.Ident + ": " + d.Written + " -> " + d.Target);
    deliveries_.clear();
    delivered_keys_aside_.clear();  // stays, with the record, for a later start
    recovery_unclear_ = true;
    AnsiString text = title + "\r" +
                      Format(CZ("Nelze zjistit, zda hlavní databáze %s obsahuje sehraná data."), {main});
    if (!unreadable.empty()) text += "\r" + unreadable;
    text += "\r" + CZ("Průvodce nic nezměnil. Výsledky stanic zůstaly vedle jejich souborů:") + "\r" +
            written.Text() +
            CZ("Obsahuje-li hlavní databáze sehraná data, přejmenujte je na místo souborů stanic; jinak je "
               "smažte a spusťte sehrávání znovu se stejnými soubory stanic.");
    MessageDlg(text, mtWarning, {mbOK});
    return;
  }
  if (now != recorded) {
    // The main database holds other data than the harmonised: the stations keep their
    // files.
    UndoDeliveries();
    MessageDlg(title + "\r" +
                   CZ("Hlavní databáze ani soubory stanic nebyly změněny. Spusťte sehrávání znovu se "
                      "stejnými soubory stanic."),
               mtWarning, {mbOK});
    return;
  }
  // The main database holds the harmonised data: finishing ends as it would have. The
  // record is taken over first: one this user could neither replace nor empty would
  // bring every later start here again, rotating the backups once more each time.
  try {
    SaveDeliveryRecord();
  } catch (const EFinishStep& e) {
    deliveries_.clear();
    delivered_keys_aside_.clear();  // stays, with the record, for a later start
    recovery_unclear_ = true;
    MessageDlg(title + "\r" + e.Message() + "\r" +
                   Format(CZ("Hlavní databáze již obsahuje sehraná data, ale průvodce nemůže převzít záznam "
                             "přerušeného dokončení, a proto nic nezměnil. Požádejte správce počítače nebo "
                             "uživatele, který sehrávání spustil, aby vám dal právo do souboru %s zapisovat "
                             "(nebo jej spustil sám), a spusťte průvodce znovu."),
                          {file}),
               mtWarning, {mbOK});
    return;
  }
  // The keys the stations were given, where finishing ended before it put them in place.
  PlaceDeliveredKeys();
  if (moving_to_archive_) {
    // Ended while its work files went to the archive: everything else was done.
    const bool rotated_before = backups_rotated_;
    TStringList left;
    PlaceDeliveries(left);
    EndFinishing();
    AnsiString text =
        title + "\r" +
        (rotated_before
             ? CZ("Přerušené sehrávání již uložilo sehraná data do hlavní databáze, výsledky stanic na místo "
                  "jejich souborů (původní soubory mají příponu \".old\") a sehranou zálohu mezi zálohy hlavní "
                  "databáze.")
             : CZ("Přerušené sehrávání již uložilo sehraná data do hlavní databáze a výsledky stanic na místo "
                  "jejich souborů (původní soubory mají příponu \".old\")."));
    text += "\r" + (rotated_before ? Format(CZ("Nyní byly zbývající pracovní soubory přesunuty do archivu %s."),
                                            {settings_.ReadArchiveDir()})
                                   : Format(CZ("Nyní byla sehraná záloha zařazena mezi zálohy hlavní databáze a "
                                               "zbývající pracovní soubory přesunuty do archivu %s."),
                                            {settings_.ReadArchiveDir()}));
    if (left.Count() > 0) {
      text += "\r" + CZ("Výsledky těchto stanic se nepodařilo uložit na místo jejich souborů:") + "\r" +
              left.Text() + CZ("Přejmenujte je ručně.");
    }
    MessageDlg(text, mtInformation, {mbOK});
    return;
  }
  TStringList left;
  PlaceDeliveries(left);
  EndFinishing();
  AnsiString text = title + "\r" +
                    CZ("Hlavní databáze již obsahuje sehraná data; výsledky stanic byly nyní uloženy na "
                       "místo jejich souborů (původní soubory mají příponu \".old\").");
  if (left.Count() > 0) {
    text += "\r" + CZ("Výsledky těchto stanic se nepodařilo uložit na místo jejich souborů:") + "\r" +
            left.Text() + CZ("Přejmenujte je ručně.");
  }
  MessageDlg(text, mtWarning, {mbOK});
}

bool TFrmMldrMain::BackupHarmonisedDatabase() {
  TDMMeldrun* dm = MakeDataModule();
  CommitQuietly(dm->REZTransactionDst());
  DetachAside(dm->Dst());
  const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
  return BackupHandedOut(work + kMainWorkingDatabase, work + settings_.BkpFileName(),
                         CZ("Zaloha sehrané databáze..."));
}

bool TFrmMldrMain::BackupHandedOut(const AnsiString& database, const AnsiString& backup,
                                   const AnsiString& caption) {
  TDMMeldrun* dm = MakeDataModule();
  // The garbage is collected while the database is written without forced writes.
  if (handed_out_forced_writes_) dm->CollectGarbage(database);
  dm->SetWorkingForcedWrites(database, handed_out_forced_writes_);
  TFileMark made;
  const bool ok = dm->BackupDatabase(database, backup, 1, caption, 'L', ClientLeft(), ClientTop(), &made);
  if (ok) made_backups_[backup] = made;
  // The working database goes on being written (the next station's copy-back); a
  // station's own copy of it is deleted.
  const AnsiString work_database = IncludeTrailingPathDelimiter(settings_.WorkDir()) + kMainWorkingDatabase;
  if (handed_out_forced_writes_ && SamePath(database, work_database)) dm->SetWorkingForcedWrites(database, false);
  return ok;
}

void TFrmMldrMain::VerifyHarmonisedBackup() {
  TDMMeldrun* dm = MakeDataModule();
  const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
  const AnsiString check = UniqueFileName(work + "Kontrola.fdb");
  bool ok = false;
  try {
    ok = dm->RestoreDatabase(check, work + settings_.BkpFileName(), 2,
                             CZ("Kontrola zálohy sehrané databáze..."), 'L', ClientLeft(), ClientTop(),
                             MadeBackup(work + settings_.BkpFileName()));
  } catch (const std::exception& e) {
    DeleteFile(check);
    throw EFinishStep(Format(CZ("Zálohu sehrané databáze %s nelze obnovit: %s"),
                             {work + settings_.BkpFileName(), ReasonForAdministrator(e)}));
  }
  DeleteFile(check);
  if (!ok) {
    throw EFinishStep(
        Format(CZ("Zálohu sehrané databáze %s nelze obnovit."), {work + settings_.BkpFileName()}));
  }
}

// --- Copy-back ------------------------------------------------------------------------------

bool TFrmMldrMain::DeleteAllRows(const AnsiString& table) {
  TDMMeldrun* dm = MakeDataModule();
  TREZQuery* q = dm->IBQueryDst();
  TIB_Transaction* t = q->IB_Transaction();
  try {
    if (q->Active()) q->Close();
    // What the working database's transaction holds is committed, as the delete's commit
    // did; the delete itself (seconds for a large table) runs aside while the window
    // answers.
    if (IsTransactionStarted(t)) t->Commit();
    ExecuteAside(PlaceOf(dm->Dst()), Format("delete from %s", {table}));
    return true;
  } catch (const EAbort&) {
    RollbackQuietly(t);
    throw;
  } catch (const std::exception& e) {
    failed_reason_ = ReasonForAdministrator(e);
    RollbackQuietly(t);
    try {
      q->Close();
    } catch (...) {
    }
    return false;
  }
}

bool TFrmMldrMain::CopyStationTables() {
  TDMMeldrun* dm = MakeDataModule();
  if (!dm->Dst()->Connected()) dm->Dst()->SetConnected(true);
  failed_table_.clear();
  failed_reason_.clear();
  TREZTable* save = dm->IBTableOrigSave();
  TREZQuery* src = dm->IBQuerySrc();
  for (int32_t n = 1; n <= 13; ++n) {
    const AnsiString table = StationTableName(n);
    if (!DeleteAllRows(table)) {
      failed_table_ = table;
      return false;
    }
    const bool journal = table == "ZURNAL";
    if (journal && !copy_journal_) continue;
    save->Close();
    save->SetTableName(table);
    FinishProgress(n, 13, Format(CZ("Kopie původní tabulky : %s do sehrané databáze."), {table}));
    save->Open();
    if (src->Active()) src->Close();
    src->SQL()->SetText(Format("select * from %s", {table}));
    if (!IsTransactionStarted(src->IB_Transaction())) src->IB_Transaction()->StartTransaction();
    src->Prepare();
    src->Open();
    // The window system's events (a close request among them) are processed on a
    // person's clock while the rows are copied, as the play-in does; the application's
    // own messages per row.
    // Each column's counterpart and remap, found once for the table, not per row.
    struct TCopyColumn {
      TField* from;
      TField* to;
      int32_t remap;
    };
    std::vector<TCopyColumn> columns;
    if (!journal && table != "ORD_DOBA") {
      for (TField* f : src->FieldList()) {
        if (IsDbKey(f)) continue;
        TField* target = save->FindField(f->FieldName());
        if (target == nullptr || IsDbKey(target)) continue;
        columns.push_back({f, target, OrgRemapIndex(f->FieldName())});
      }
    }
    TPace pace;
    while (!src->Eof()) {
      if (pace.Due()) {
        Application()->ProcessMessages();
      } else {
        Application()->DispatchPending();
      }
      if (journal) {
        CopyJournalRow(src);
      } else if (table == "ORD_DOBA") {
        InsertOrdDobaRow(src);
      } else {
        save->Append();
        for (const TCopyColumn& c : columns) {
          if (c.from->IsNull()) {
            // No reference stays no reference: a null is not key 0.
            c.to->Clear();
          } else if (c.remap >= 0) {
            c.to->SetAsVariant(RemapOrgKeyAt(c.remap, c.from->AsInteger()));
          } else {
            c.to->SetAsVariant(c.from->AsVariant());
          }
        }
        save->Post();
      }
      src->Next();
    }
    src->Close();
    if (IsTransactionStarted(save->IB_Transaction())) save->IB_Transaction()->Commit();
    if (table != "VERZE" && table != "TYP_ZADANKY") {
      if (journal) {
        dm->SyncGenerator("ZURNAL", journal_marks_[static_cast<size_t>(station_index_)]);
      } else {
        dm->SyncGenerator(table, 0);
      }
    }
  }
  save->Close();
  return true;
}

void TFrmMldrMain::CopyJournalRow(TDataSet* query) {
  TREZTable* save = MakeDataModule()->IBTableOrigSave();
  if (!save->Active()) save->Open();
  save->Append();
  const int32_t n = std::min({11, query->FieldCount(), save->FieldCount()});
  for (int32_t i = 0; i < n; ++i) {
    TField* f = query->Fields(i);
    if (f->IsNull()) {
      save->Fields(i)->Clear();
    } else {
      save->Fields(i)->SetAsVariant(f->AsVariant());
    }
  }
  save->Post();
}

void TFrmMldrMain::InsertOrdDobaRow(TDataSet* query) {
  // The values travel as parameters: a text holding an apostrophe is stored as it is,
  // and nothing of the data becomes part of the statement. The column names are quoted
  // identifiers (the table has a column "DO").
  TDMMeldrun* dm = MakeDataModule();
  TREZQuery* q = dm->IBQueryDst();
  std::vector<TField*> fields;
  AnsiString columns;
  AnsiString values;
  for (TField* f : query->FieldList()) {
    if (IsDbKey(f)) continue;
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += AnsiQuotedStr(f->FieldName(), '"');
    values += ":P" + IntToStr(static_cast<int32_t>(fields.size()));
    fields.push_back(f);
  }
  const AnsiString sql = Format("insert into ORD_DOBA (%s) values (%s)", {columns, values});
  TIB_Transaction* t = q->IB_Transaction();
  if (!IsTransactionStarted(t)) t->StartTransaction();
  if (q->Active()) q->Close();
  if (q->SQL()->Text() != sql + "\r\n" && q->SQL()->Text() != sql) {
    q->SQL()->SetText(sql);
    q->Prepare();
  }
  for (size_t i = 0; i < fields.size(); ++i)
    q->ParamByName("P" + IntToStr(static_cast<int32_t>(i)))->AssignField(fields[i]);
  q->ExecSQL();
}

Variant TFrmMldrMain::RemapOrgKey(const AnsiString& column, int32_t old_key) {
  const int32_t remap = OrgRemapIndex(column);
  return remap < 0 ? Variant(old_key) : RemapOrgKeyAt(remap, old_key);
}

void TFrmMldrMain::ResetOrgRemaps() {
  remap_columns_.fill(-1);
  remap_keys_.clear();
  mapping_index_.Clear();
}

Variant TFrmMldrMain::RemapOrgKeyAt(int32_t remap, int32_t old_key) {
  const TOrgRemap& r = kOrgRemaps[remap];
  const int32_t group = OrgRemapGroup(remap);
  TDMMeldrun* dm = MakeDataModule();
  // A table the play-in did not play has no new keys nor key mappings: its keys stand.
  const AnsiString new_column = AnsiString(r.key) + "_NEW";
  int8_t& known = remap_columns_[static_cast<size_t>(group)];
  if (known < 0) {
    const Variant n = dm->SelectTmpSrc(
        Format("select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = %s and "
               "RDB$FIELD_NAME = %s",
               {QuotedStr(r.table), QuotedStr(new_column)}));
    known = !n.IsNull() && n.AsInteger() > 0 ? 1 : 0;
  }
  // A key is looked up once per station: the rows of a table share a few of them.
  const int64_t at = (static_cast<int64_t>(group) << 32) | static_cast<uint32_t>(old_key);
  auto looked_up = remap_keys_.find(at);
  if (looked_up == remap_keys_.end()) {
    Variant v = known != 0 ? dm->SelectTmpSrc(Format("select %s from %s where %s = %d",
                                                     {new_column, r.table, r.key, old_key}))
                           : Variant::MakeNull();
    if (v.IsNull() || v.IsEmpty()) {
      // The key mapping the play-in recorded for a table without a new-key column, or
      // the carrying of a row that did not arrive in main and went back to the station
      // under a key of the result's own.
      int32_t mapped = 0;
      if (mapping_index_.Find(dm->StationMappings(), station_index_, r.table, old_key, mapped)) v = Variant(mapped);
    }
    looked_up = remap_keys_.emplace(at, v.IsNull() || v.IsEmpty() ? Variant(old_key) : v).first;
  }
  return looked_up->second;
}

// --- Station results and delivery -------------------------------------------------------------

AnsiString TFrmMldrMain::BackupStationResult(int32_t index, const AnsiString& database) {
  TDMMeldrun* dm = MakeDataModule();
  FinishProgress(1, 2, CZ("Zálohování hotové databáze"));
  current_ident_ = station_idents_->Strings(index);
  const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
  // The station's own name in the working directory, unless that would overwrite the
  // harmonised backup, the working database, a station database still to be finished
  // or the result of another station.
  const auto taken = [&](const AnsiString& path) {
    const AnsiString name = ExtractFileName(path);
    if (AnsiSameText(name, kMainWorkingDatabase) || AnsiSameText(name, settings_.BkpFileName()) ||
        AnsiSameText(name, "Kontrola.fdb") || AnsiSameText(name, "Sehrana.fdb"))
      return true;
    for (int32_t j = 0; j < station_files_->Count(); ++j)
      if (name == RestoredStationName(j)) return true;
    for (int32_t j = 0; j < index; ++j)
      if (station_results_[static_cast<size_t>(j)] == path) return true;
    return false;
  };
  const AnsiString file = ExtractFileName(station_files_->Strings(index));
  AnsiString backup = work + file;
  const size_t dot = file.rfind('.');
  const AnsiString base = dot == AnsiString::npos ? file : file.substr(0, dot);
  const AnsiString ext = dot == AnsiString::npos ? AnsiString() : file.substr(dot);
  // A name of its own may replace the station's unpacked file; a made-up one is new.
  for (int32_t n = 0; taken(backup) || (n > 0 && FileExists(backup));)
    backup = work + base + "_" + IntToStr(++n) + ext;
  CommitQuietly(dm->REZTransactionDst());
  DetachAside(dm->Dst());
  if (finish_parallel_) {
    // Taken now: the next station's result is named with this one's in mind.
    station_results_[static_cast<size_t>(index)] = backup;
    StartStationBackup(index, database, backup);
    return backup;
  }
  if (!BackupHandedOut(database.empty() ? work + kMainWorkingDatabase : database, backup,
                       CZ("Konečná fáze: Zálohování..."))) {
    throw EFinishStep(Format(CZ("Zálohu %s se nepodařilo vytvořit."), {backup}));
  }
  station_results_[static_cast<size_t>(index)] = backup;
  return backup;
}

AnsiString TFrmMldrMain::KeptFileName(const AnsiString& medium) const {
  // Two stations' files of one name with other extensions in one folder, or one file
  // entered for two stations, would be kept under one name: the later would replace
  // the file the earlier kept there. Each keeps a name of its own ("_1", "_2", ...).
  const AnsiString plain = ChangeFileExt(medium, ".old");
  const auto kept_by_earlier = [this](const AnsiString& name) {
    for (const TDelivery& d : deliveries_)
      if (d.Old == name) return true;
    return false;
  };
  AnsiString name = plain;
  const AnsiString base = plain.substr(0, plain.size() - 4);
  for (int32_t n = 1; kept_by_earlier(name); ++n) name = base + "_" + IntToStr(n) + ".old";
  return name;
}

bool TFrmMldrMain::DeliverStation(int32_t index) {
  const AnsiString ident = station_idents_->Strings(index);
  current_ident_ = ident;
  const AnsiString backup = station_results_.at(static_cast<size_t>(index));
  const AnsiString medium = station_sources_->Strings(index);
  const AnsiString old = KeptFileName(medium);
  const bool has_medium = FileExists(medium);
  // The medium file is renamed once the main database holds the harmonised data; a
  // directory in the place of its ".old" would refuse that then, so it stops now.
  if (has_medium && DirectoryExists(old)) {
    throw EFinishStep(Format(CZ("Soubor stanice %s se nepodařilo přejmenovat na %s."), {medium, old}));
  }
  const AnsiString target = settings_.RequestForDestination() ? AskDestination(medium, ident) : medium;
  // Beside the target, with its extension (the archive's type goes by it).
  const AnsiString written = UniqueFileName(ChangeFileExt(target, ".new" + ExtractFileExt(target)), true);
  deliveries_.push_back(TDelivery{ident, medium, has_medium ? old : AnsiString(), written, target});
  SaveDeliveryRecord();
  AnsiString reason;
  bool ok;
  if (SameText(ExtractFileExt(target), ".zip")) {
    FinishProgress(2, 2, CZ("Zipování zpět na média"));
    last_written_.clear();
    zip_failure_text_.clear();
    ok = PackStationArchive(backup, written);
    if (!ok && !zip_failure_text_.empty()) reason = "\r" + zip_failure_text_;
    if (!last_written_.empty() && last_written_ != written) {
      deliveries_.back().Written = last_written_;
      SaveDeliveryRecord();
    }
  } else {
    FinishProgress(2, 2, CZ("Kopírování zpět na média"));
    ok = CopyWholeFile(backup, written, reason);
    if (!ok) reason = "\r" + ReasonForAdministrator(reason);
  }
  if (!ok) {
    throw EFinishStep(Format(CZ("Výsledek stanice se nepodařilo uložit do souboru %s."), {target}) +
                      reason);
  }
  return true;
}

AnsiString TFrmMldrMain::AskDestination(const AnsiString& path, const AnsiString& identification) {
  TOpenDialog dialog;
  try {
    dialog.Title = Format(CZ("Kam se má uložit sehraný soubor pro: %s"), {identification});
    dialog.Filter = CZ(
        "Komprimované soubory (*.zip)|*.zip|Záloha InterBase (*.gbk)|*.gbk|Záloha FireBird "
        "(*.fbk)|*.fbk|Všechny soubory (*.*)|*.*");
    dialog.DefaultExt = "zip";
    dialog.FileName = ExtractFileName(path);
    dialog.InitialDir = ExtractFileDir(path);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    MessageDlg(CZ("Nelze otevřít dialog pro uložení výsledného souboru!"), mtError, {mbOK});
  }
  if (dialog.Execute()) return dialog.FileName;
  return path;
}

bool TFrmMldrMain::PackStationArchive(const AnsiString& backup_file, const AnsiString& zip_path) {
  TDMMeldrun* dm = MakeDataModule();
  dm->ShowProgress(CZ("Zipování souboru..."), backup_file, ClientTop(), ClientLeft());
  try {
    const bool ok = ZipStation(backup_file, zip_path);
    dm->HideProgress();
    return ok;
  } catch (...) {
    dm->HideProgress();
    throw;
  }
}

bool TFrmMldrMain::ZipStation(const AnsiString& backup_file, const AnsiString& zip_path) {
  TDMMeldrun* dm = MakeDataModule();
  const AnsiString ident_file = settings_.ExeDir() + "Identifikace.txt";
  // Both files the archive is made of are work files until the run's end: recorded
  // before they are written, so that a run killed meanwhile leaves the next start a
  // record of them.
  RecordLeftover(ident_file);
  TFileMark ident_mark;
  {
    TStringList ident;
    ident.Add(current_ident_);
    SaveSharedText(ident.Text(), ident_file, &ident_mark);
  }
  zip_failed_ = false;
  // This system has no drive letters and no CD-burning service (see ShellUtils.h):
  // every target is a file of the file system.
  const AnsiString archive = UniqueFileName(zip_path);
  first_item_progress_ = true;
  AnsiString cb0 = ExtractFilePath(backup_file) + "Pelvar.cb0";
  RecordLeftover(cb0);
  if (FileExists(cb0)) DeleteFile(cb0);
  // The entry another user's run left when it ended midway, in a working directory shared
  // the way the server mode shares it (only its owner removes it; it stays recorded for
  // that user's next start): this archive's entry is made in a folder of its own, which
  // goes when the archive is made.
  AnsiString staging;
  struct DropStaging {
    const AnsiString& dir;
    const AnsiString& entry;
    ~DropStaging() {
      if (dir.empty()) return;
      DeleteFile(entry);
      std::error_code ec;
      fs::remove(SysFileName(dir), ec);
    }
  } drop_staging{staging, cb0};
  if (FileExists(cb0)) {
    const AnsiString dir = UniqueFileName(ExtractFilePath(backup_file) + "Zip");
    // Made as the working directory's other work files are: the user of the practice
    // whose start follows a run ended meanwhile removes it (RemoveLeftovers).
    if (!MakeWorkFolder(dir)) {
      const AnsiString why = Utf8ToAnsi(std::strerror(errno));
      DeleteFile(ident_file);
      ForgetLeftover(ident_file);
      throw EFinishStep(Format(CZ("Adresář %s nelze vytvořit: %s"), {dir, why}));
    }
    staging = dir;
    cb0 = IncludeTrailingPathDelimiter(dir) + "Pelvar.cb0";
    RecordLeftover(cb0);
  }
  // A backup the database server made as its own file, in a working directory shared the
  // way the server mode shares it, is renamed only by its owner: this user zips a copy
  // of it (and the server replaces its own file at the next run).
  bool copied = false;
  const TFileMark backup_mark = MarkOfFile(backup_file);
  if (::rename(SysFileName(backup_file).c_str(), SysFileName(cb0).c_str()) != 0 &&
      (errno == EPERM || errno == EACCES) && !FileExists(cb0)) {
    AnsiString reason;
    copied = CopyWholeFile(backup_file, cb0, reason);
    if (!copied) {
      DeleteFile(cb0);
      DeleteFile(ident_file);
      ForgetLeftover(ident_file);
      throw EFinishStep(Format(CZ("Zálohu %s se nepodařilo zkopírovat do %s: %s"), {backup_file, cb0, reason}));
    }
  }
  if (!copied && FileExists(backup_file)) RenameWithRetries(backup_file, cb0, 10);
  if ((!copied && FileExists(backup_file)) || !FileExists(cb0)) {
    DeleteFile(ident_file);
    ForgetLeftover(ident_file);
    throw EFinishStep(Format(CZ("Zálohu %s se nepodařilo přejmenovat na %s."), {backup_file, cb0}));
  }
  const TFileMark cb0_mark = MarkOfFile(cb0);
  const AnsiString taken_over = ReplacedBeforeZipped(ident_file, ident_mark, cb0, copied ? cb0_mark : backup_mark, cb0_mark);
  if (!taken_over.empty()) {
    DeleteFile(ident_file);
    ForgetLeftover(ident_file);
    throw EFinishStep(taken_over);
  }
  bool created = false;
  try {
    // The backup is deflated in pieces on the cores finishing may take; the archive's
    // bytes are the same for any number of them.
    zip_kit_->SetDeflateThreads(std::max(1, FinishThreads()));
    zip_kit_->SetFileName(archive);
    created = true;
    // The practice's, as any file made in its folder (the umask may give others more).
    ShareLikeFolder(archive);
    last_written_ = archive;
    zip_entry_ = "Identifikace.txt";
    zip_kit_->AddFiles(ident_file, 63);
    zip_entry_ = "Pelvar.cb0";
    zip_kit_->AddFiles(cb0, 63);
    zip_kit_->CloseArchive();
    // The kit reads both files by name: the archive holds them only when the names held
    // this run's files throughout.
    const AnsiString replaced = ReplacedWhileZipped({{ident_file, ident_mark}, {cb0, cb0_mark}});
    if (!replaced.empty()) throw EFinishStep(replaced);
  } catch (...) {
    try {
      zip_kit_->CloseArchive();
    } catch (...) {
    }
    dm->HideProgressBar();
    DeleteFile(ident_file);
    ForgetLeftover(ident_file);
    if (created) DeleteFile(archive);
    throw;
  }
  dm->HideProgressBar();
  DeleteFile(ident_file);
  ForgetLeftover(ident_file);
  // An archive that lost an entry is no result.
  if (zip_failed_) DeleteFile(archive);
  return !zip_failed_;
}

// --- The main database and the work files -------------------------------------------------------

bool TFrmMldrMain::RestoreMainDatabase() {
  TDMMeldrun* dm = MakeDataModule();
  CommitQuietly(dm->REZTransactionDst());
  DetachAside(dm->Dst());
  if (!checked_main_.empty()) {
    // The harmonised backup was restored and checked on its job: that restore takes the
    // main database's place. It waited in the working directory, where every user of the
    // practice may rename and replace files: it is read only when the file under its name
    // is the one the check restore made (never through a link, nor another file put there),
    // and through the descriptor opened here, whatever stands under the name later.
    const AnsiString checked = checked_main_;
    const std::shared_ptr<TFileMark> mark = checked_main_mark_;
    struct Close {
      int fd;
      ~Close() {
        if (fd >= 0) ::close(fd);
      }
    } held{::open(SysFileName(checked).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat st {};
    if (held.fd < 0 || ::fstat(held.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != ::geteuid() || mark == nullptr || !mark->Known || st.st_dev != mark->Dev ||
        st.st_ino != mark->Ino) {
      throw EFinishStep(Format(CZ("Zkontrolovaná sehraná databáze %s byla po kontrole nahrazena jiným souborem "
                                  "(do pracovního adresáře smí zapisovat každý uživatel praxe). Hlavní databázi "
                                  "proto nenahradí."),
                               {checked}));
    }
    const bool ok = dm->PlaceRestoredDatabase("/proc/self/fd/" + IntToStr(held.fd),
                                              IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName(),
                                              CZ("Rozbalení sehrané databáze..."), ClientLeft(), ClientTop());
    DeleteFile(checked);
    checked_main_.clear();
    return ok;
  }
  const AnsiString backup =
      !MainServerHere()
          ? IncludeTrailingPathDelimiter(settings_.ShareDataDir()) + settings_.BkpFileName()
          : IncludeTrailingPathDelimiter(settings_.WorkDir()) + settings_.BkpFileName();
  // The main server of another machine reads the backup by its own path to the working
  // directory: its name there is not this machine's to check.
  return dm->RestoreDatabase(IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName(),
                             backup, 2, CZ("Rozbalení sehrané databáze..."), 'M', ClientLeft(),
                             ClientTop(), !MainServerHere() ? nullptr : MadeBackup(backup));
}

void TFrmMldrMain::RotateBackups() {
  const AnsiString dir = IncludeTrailingPathDelimiter(settings_.BkpPath());
  const AnsiString copy = dir + settings_.BkpFileName();
  const AnsiString base = dir + "Pelvar";
  AnsiString reason;
  const auto failed = [&reason](const AnsiString& what) {
    reason = what + ": " + Utf8ToAnsi(std::strerror(errno));
    return false;
  };
  const auto generation = [&base](int32_t n) { return base + "." + Format("cb%d", {n}); };
  // A generation is told by its file (the inode), not by its place: what each place held
  // when the rotation began is recorded before anything moves, so that a rotation ended
  // midway (the process killed between two moves) and run again by the next start moves
  // only what it had not moved yet, and drops no second generation.
  const auto file_id = [](const AnsiString& file) -> uint64_t {
    struct stat st {};
    return ::lstat(SysFileName(file).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
  };
  // Nothing is moved, removed or written in a backup folder that is not the folder itself.
  const AnsiString refused = FolderRefusal(settings_.BkpPath());
  if (!refused.empty()) {
    rotation_failed_ = true;
    ReportRotationFailure(refused, KeepStrandedInArchive());
    return;
  }
  const bool resumed = rotation_plan_.size() == 5;
  if (resumed) {
    // Ended after its last move (the copy already named as the newest generation): the
    // backup folder shows it, every generation in its new place and a new newest one.
    bool finished = !FileExists(copy) && file_id(generation(0)) != 0;
    for (int32_t n = 0; finished && n <= 4; ++n) {
      const uint64_t was = rotation_plan_[static_cast<size_t>(n)];
      if (was == 0) continue;
      if (file_id(generation(0)) == was || (n < 4 && file_id(generation(n + 1)) != was)) finished = false;
    }
    if (finished) {
      rotation_plan_.clear();
      rotation_failed_ = false;
      return;
    }
  } else if (copy != generation(0) && file_id(copy) != 0) {
    // A harmonised backup in the backup folder (a file: no pipe, no directory) with no
    // rotation of this run under way is an earlier run's, whose rotation stopped midway:
    // it takes its place first.
    if (!PlaceStrandedBackup(copy, reason)) {
      rotation_failed_ = true;
      ReportRotationFailure(reason, KeepStrandedInArchive());
      return;
    }
  }
  // Earlier runs' harmonised backups that waited in the archive while the backup folder
  // was away come next, older than this run's.
  if (!resumed && !PlaceArchivedBackups(reason)) {
    rotation_failed_ = true;
    ReportRotationFailure(reason, KeepStrandedInArchive());
    return;
  }
  // The new generation is what the newest one was to the practice's users (owner, group,
  // permissions; the folder's when there is none).
  const TFileAttributes newest = ReadAttributes(FileExists(base + ".cb0") ? base + ".cb0" : copy);
  if (!resumed) {
    rotation_plan_.clear();
    for (int32_t n = 0; n <= 4; ++n) rotation_plan_.push_back(file_id(generation(n)));
    // Recorded before the copy is made: a copy in the backup folder without a recorded
    // rotation is then always an earlier run's. Without the record a rotation ended
    // midway is not told from gaps.
    UpdateDeliveryRecord();
  }
  // Each generation moves only onto a place just made free: a failure stops the
  // rotation with every backup still there.
  // Only the backup this run made (any user of the practice may put another file under
  // its name in the working directory): where the run knows it (a run that took over
  // another's finishing does not), anything else under the name is named, not copied.
  // The copy is a file made anew: nothing standing in the backup folder is written into.
  const AnsiString harmonised = HarmonisedBackupPath();
  const TFileMark* made = MadeBackup(harmonised);
  bool ok = CopyWholeFile(harmonised, copy, reason, made, true);
  // Once copied, the backup stays in the backup folder, where the next run places it.
  const bool in_backup_folder = ok;
  if (ok) ShareLikeReplaced(copy, newest);
  TFileMark now;
  if (!ok && made != nullptr && !StillFileMade(harmonised, *made, now)) {
    // What stands under the name now is nobody's backup, kept for no later run either (it
    // goes to the archive with the work files, under its name). What of the copy got there
    // before it fell short (the name swapped while it ran) is no backup: a later run would
    // place it among the generations.
    DeleteFile(copy);
    rotation_plan_.clear();
    rotation_failed_ = true;
    MessageDlg(CZ("Nepodařilo se zkopírovat sehranou zálohu mezi ostatní zálohy!") + "\r" +
                   Format(CZ("Adresář záloh: %s"), {settings_.BkpPath()}) + "\r" +
                   Format(CZ("Pod názvem %s už není záloha, kterou průvodce vytvořil (do pracovního adresáře smí "
                             "zapisovat každý uživatel praxe); jiný soubor průvodce mezi zálohy nezkopíruje."),
                          {harmonised}) +
                   "\r\r" +
                   CZ("Hlavní databáze obsahuje sehraná data, jejich záloha však mezi ostatní zálohy zařazena nebyla. "
                      "Vytvoří ji příští sehrávání (nebo hlavní databázi zazálohujte hned)."),
               mtInformation, {mbOK});
    return;
  }
  if (!ok) {
    reason = copy + ": " + reason;
    // What of the copy got there is no backup (and takes the room of one).
    DeleteFile(copy);
  }
  for (int32_t n = 4; ok && n >= 1; --n) {
    const AnsiString to = generation(n);
    const AnsiString from = generation(n - 1);
    const uint64_t moving = rotation_plan_[static_cast<size_t>(n - 1)];
    // Nothing was there, it has moved already, or it is gone.
    if (moving == 0 || file_id(to) == moving || file_id(from) != moving) continue;
    if (FileExists(to) && !DeleteFile(to)) ok = failed(to);
    if (ok && !RenameFile(from, to)) ok = failed(from);
  }
  if (ok && copy != base + ".cb0" && !RenameFile(copy, base + ".cb0")) ok = failed(copy);
  rotation_plan_.clear();
  rotation_failed_ = !ok;
  if (ok) return;
  ReportRotationFailure(reason, in_backup_folder && FileExists(copy) ? copy : KeepStrandedInArchive());
}

namespace {

constexpr const char* kStrandedPrefix = "Pelvar-nezarazena-";
// A kept backup's copy under way (a run ended midway leaves it): no backup.
constexpr const char* kPartSuffix = ".part";

// Whether two files hold the same bytes.
bool SameContent(const AnsiString& a, const AnsiString& b) {
  std::error_code ec;
  const std::string x = SysFileName(a), y = SysFileName(b);
  const auto size = fs::file_size(x, ec);
  if (ec || fs::file_size(y, ec) != size || ec) return false;
  std::ifstream one(x, std::ios::binary), two(y, std::ios::binary);
  if (!one || !two) return false;
  std::vector<char> p(1 << 16), q(1 << 16);
  while (one && two) {
    one.read(p.data(), static_cast<std::streamsize>(p.size()));
    two.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (one.gcount() != two.gcount() || !std::equal(p.begin(), p.begin() + one.gcount(), q.begin())) return false;
  }
  return !one.bad() && !two.bad();
}

}  // namespace

std::vector<AnsiString> TFrmMldrMain::ArchivedStrandedBackups() const {
  struct TFound {
    struct timespec made;
    std::string name;
  };
  std::vector<TFound> found;
  // An archive that is another user's link in the place of the folder, or lies below one,
  // holds nothing this program kept there.
  if (!FolderRefusal(settings_.ReadArchiveDir()).empty()) return {};
  const std::string dir = SysFileName(ExcludeTrailingPathDelimiter(settings_.ReadArchiveDir()));
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    const std::string suffix = kPartSuffix;
    // (In an archive others may write into, as an earlier version made it under a
    // working directory open to all, a file a user outside the practice put there is
    // nobody's backup.)
    if (name.rfind(kStrandedPrefix, 0) != 0 ||
        (name.size() >= suffix.size() && AnsiSameText(Utf8ToAnsi(name.substr(name.size() - suffix.size())), suffix)) ||
        ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || PutThereByOutsider(it->path().string(), st, PracticeGroup()))
      continue;
    found.push_back(TFound{st.st_mtim, name});
  }
  // In the order they were made; the same day's in the order their names were made unique.
  std::sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) {
    if (a.made.tv_sec != b.made.tv_sec) return a.made.tv_sec < b.made.tv_sec;
    if (a.made.tv_nsec != b.made.tv_nsec) return a.made.tv_nsec < b.made.tv_nsec;
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  std::vector<AnsiString> files;
  for (const TFound& f : found) files.push_back(IncludeTrailingPathDelimiter(settings_.ReadArchiveDir()) + Utf8ToAnsi(f.name));
  return files;
}

bool TFrmMldrMain::PlaceArchivedBackups(AnsiString& reason) {
  const std::vector<AnsiString> waiting = ArchivedStrandedBackups();
  if (waiting.empty()) return true;
  const AnsiString dir = IncludeTrailingPathDelimiter(settings_.BkpPath());
  const AnsiString copy = dir + settings_.BkpFileName();
  const AnsiString base = dir + "Pelvar";
  const auto generation = [&base](int32_t n) { return base + "." + Format("cb%d", {n}); };
  const auto failed = [&reason](const AnsiString& what, int error) {
    reason = what + ": " + Utf8ToAnsi(std::strerror(error));
    return false;
  };
  // The cause as it stands: a file (or anything else) where the folder should be is no
  // missing folder.
  {
    const AnsiString folder = ExcludeTrailingPathDelimiter(settings_.BkpPath());
    struct stat st {};
    if (::stat(SysFileName(folder).c_str(), &st) != 0) return failed(folder, errno);
    if (!S_ISDIR(st.st_mode)) return failed(folder, ENOTDIR);
  }
  for (const AnsiString& stranded : waiting) {
    // Put there before by a run ended before it removed it from the archive.
    bool placed = false;
    for (int32_t n = 0; n <= 4 && !placed; ++n) placed = SameContent(stranded, generation(n));
    if (placed) {
      DeleteFile(stranded);
      continue;
    }
    if (FileExists(copy)) return failed(copy, EEXIST);
    // Copied whole under a name of its own, then named as a backup left in the backup
    // folder: a run ended midway leaves either the archive's file alone or both.
    const AnsiString part = copy + ".part";
    const TFileAttributes newest = ReadAttributes(generation(0));
    RecordLeftover(part);
    AnsiString why;
    if (!CopyWholeFile(stranded, part, why, nullptr, true)) {
      DeleteFile(part);
      ForgetLeftover(part);
      reason = part + ": " + why;
      return false;
    }
    ShareLikeReplaced(part, newest);
    if (!RenameFile(part, copy)) {
      const int error = errno;
      DeleteFile(part);
      ForgetLeftover(part);
      return failed(part, error);
    }
    ForgetLeftover(part);
    DeleteFile(stranded);
    if (!PlaceStrandedBackup(copy, reason)) return false;
  }
  return true;
}

AnsiString TFrmMldrMain::KeepStrandedInArchive() {
  const AnsiString backup = IncludeTrailingPathDelimiter(settings_.WorkDir()) + settings_.BkpFileName();
  if (!FileExists(backup)) return AnsiString();
  const AnsiString dir = settings_.ReadArchiveDir();
  // Never through a link another user put in the place of the archive or on its way: the
  // backup would go wherever it points (it stays in the working directory, named by the
  // box).
  if (!FolderRefusal(dir).empty() || !MakeSharedFolder(dir)) return AnsiString();
  // The backup goes from the working directory into the archive through the descriptors
  // of the two folders judged now: a link put under either name meanwhile takes nothing.
  TFolderPair folders;
  folders.archive = OpenSharedFolder(dir);
  folders.work = OpenSharedFolder(settings_.WorkDir());
  if (folders.archive < 0 || folders.work < 0) return AnsiString();
  const AnsiString kept = UniqueFileName(IncludeTrailingPathDelimiter(dir) + kStrandedPrefix +
                                         FormatDateTime("yyyy-mm-dd", Now()) + ExtractFileExt(settings_.BkpFileName()));
  const std::string from = SysFileName(ExtractFileName(backup)), to = SysFileName(ExtractFileName(kept));
  if (RenameEntryAt(folders.work, from, folders.archive, to) == 0) return kept;
  // To an archive on another disk: copied whole under a name of its own, which takes the
  // kept name once whole, so that a run ended midway leaves no part of it to be placed as
  // a generation.
  AnsiString why;
  if (CopyEntryAt(folders.work, from, folders.archive, to, why)) return kept;
  return AnsiString();
}

bool TFrmMldrMain::PlaceStrandedBackup(const AnsiString& stranded, AnsiString& reason) {
  const AnsiString base = IncludeTrailingPathDelimiter(settings_.BkpPath()) + "Pelvar";
  const auto generation = [&base](int32_t n) { return base + "." + Format("cb%d", {n}); };
  // The stopped rotation moved the generations above a place and left that place empty:
  // the lowest empty place. The generations below it move up one place each and the
  // stranded backup becomes the newest, as the stopped rotation would have ended. (Run
  // again after a kill midway, the same rule goes on where it was.) With every place
  // taken, it stopped before its first move: the rotation is made whole.
  int32_t hole = 0;
  while (hole <= 4 && FileExists(generation(hole))) ++hole;
  bool ok = true;
  AnsiString failed_at;
  if (hole > 4) {
    hole = 4;
    if (!DeleteFile(generation(4))) ok = false, failed_at = generation(4);
  }
  for (int32_t n = hole; ok && n >= 1; --n)
    if (!RenameFile(generation(n - 1), generation(n))) ok = false, failed_at = generation(n - 1);
  if (ok && !RenameFile(stranded, generation(0))) ok = false, failed_at = stranded;
  if (ok) return true;
  const AnsiString why = failed_at + ": " + Utf8ToAnsi(std::strerror(errno));
  // Kept under a dated name of its own beside the generations, never overwritten.
  struct stat st {};
  TDateTime when = Now();
  struct tm made {};
  if (::stat(SysFileName(stranded).c_str(), &st) == 0 && ::localtime_r(&st.st_mtime, &made) != nullptr)
    when = EncodeDate(static_cast<uint16_t>(made.tm_year + 1900), static_cast<uint16_t>(made.tm_mon + 1),
                      static_cast<uint16_t>(made.tm_mday));
  const AnsiString dated = UniqueFileName(IncludeTrailingPathDelimiter(settings_.BkpPath()) + "Pelvar-sehrana-" +
                                          FormatDateTime("yyyy-mm-dd", when) + ExtractFileExt(stranded));
  if (RenameFile(stranded, dated)) {
    MessageDlg(Format(CZ("Sehraná záloha předchozího sehrávání (%s) nebyla zařazena mezi ostatní zálohy a nepodařilo "
                         "se ji zařadit ani nyní."),
                      {stranded}) +
                   "\r" + ReasonForAdministrator(why) + "\r" +
                   Format(CZ("Záloha zůstává v adresáři záloh pod názvem %s."), {ExtractFileName(dated)}),
               mtInformation, {mbOK});
    return true;
  }
  reason = why;
  return false;
}

void TFrmMldrMain::ReportRotationFailure(const AnsiString& reason, const AnsiString& kept_at) {
  const AnsiString dir = IncludeTrailingPathDelimiter(settings_.BkpPath());
  const AnsiString base = dir + "Pelvar";
  AnsiString text = CZ("Nepodařilo se zkopírovat sehranou zálohu mezi ostatní zálohy!") + "\r" +
                    Format(CZ("Adresář záloh: %s"), {settings_.BkpPath()}) + "\r" + ReasonForAdministrator(reason) +
                    "\r\r";
  if (!kept_at.empty()) {
    // What the next run does with it: the advice asks for nothing else.
    text += Format(CZ("Hlavní databáze obsahuje sehraná data. Sehraná záloha zůstává v souboru %s. Zkontrolujte, že "
                      "adresář záloh existuje a lze do něj zapisovat (hodnota BkpPath v sekci [DATABAZE] souboru "
                      "Meldrun.ini); příští sehrávání pak tuto zálohu samo zařadí mezi ostatní zálohy, před svou "
                      "vlastní. Soubor ponechte na jeho místě a do adresáře záloh jej nekopírujte."),
                   {kept_at});
  } else {
    // Not kept under a name of its own: it goes to the archive with the other work
    // files, where the next run's would replace it. The name the advice gives it is one
    // that is free: a rotation stopped before it moved the newest generation leaves
    // "Pelvar.cb0" holding the previous newest backup, which a copy under that name would
    // overwrite.
    // (Nothing goes into an archive that is another user's link or lies below one: it
    // stays in the working directory.)
    const AnsiString kept =
        IncludeTrailingPathDelimiter(FolderRefusal(settings_.ReadArchiveDir()).empty() ? settings_.ReadArchiveDir()
                                                                                       : settings_.WorkDir()) +
        settings_.BkpFileName();
    AnsiString free_name = "Pelvar.cb0";
    AnsiString newest_kept;
    if (FileExists(base + ".cb0")) {
      const AnsiString dated = dir + "Pelvar-sehrana-" + FormatDateTime("yyyy-mm-dd", Now()) +
                               ExtractFileExt(settings_.BkpFileName());
      free_name = ExtractFileName(UniqueFileName(dated));
      newest_kept = " " + CZ("Soubor Pelvar.cb0 obsahuje předchozí nejnovější zálohu, nepřepisujte jej.");
    }
    text += Format(CZ("Hlavní databáze obsahuje sehraná data. Zkontrolujte, že adresář záloh existuje a lze do "
                      "něj zapisovat (hodnota BkpPath v sekci [DATABAZE] souboru Meldrun.ini), a zkopírujte do "
                      "něj sehranou zálohu %s pod názvem %s."),
                   {kept, free_name}) +
            newest_kept;
  }
  // Earlier runs' backups that still wait: placed before this one, in their order.
  TStringList waiting;
  for (const AnsiString& file : ArchivedStrandedBackups())
    if (!SamePath(file, kept_at)) waiting.Add(file);
  if (waiting.Count() > 0) {
    text += "\r" + CZ("Na zařazení čekají také sehrané zálohy předchozích sehrávání, které příští sehrávání zařadí "
                      "jako starší:") +
            "\r" + waiting.Text();
  }
  MessageDlg(text, mtInformation, {mbOK});
}

bool TFrmMldrMain::DropServerWorkingDatabase(const AnsiString& file) {
  TDMMeldrun* dm = MakeDataModule();
  if (!dm->WorkingDatabasesOnServer() || !FileExists(file)) return false;
  // Only a database file of the working directory, never the main database.
  if (!SamePath(ExtractFileDir(file), settings_.WorkDir())) return false;
  const AnsiString ext = AnsiLowerCase(ExtractFileExt(file));
  if (ext != ".fdb" && ext != ".gdb") return false;
  if (SamePath(file, IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName())) return false;
  struct stat st {};
  // This user's own file is removed as a file; the server's is the server's to drop: a
  // database file of the server's own user under this name, never a link (through which
  // the server would drop whatever it points to) nor a second name of another file.
  uid_t server = 0;
  gid_t server_group = 0;
  AnsiString server_name;
  if (::lstat(SysFileName(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid == ::geteuid() || !DatabaseServerUser(server, server_group, server_name) || st.st_uid != server)
    return false;
  try {
    TComponent owner(nullptr);
    auto* connection = new TIB_Connection(&owner);
    connection->SetDatabaseName(dm->ServerPrefixFor('L') + file);
    connection->SetUsername(AdministratorUser);
    connection->SetPassword(AdministratorPassword);
    connection->SetSQLDialect(3);
    connection->SetLoginPrompt(false);
    connection->Open();
    connection->DropDatabase();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // In use, or no database: it stays, and is named as a file that was not moved.
  }
  return !FileExists(file);
}

void TFrmMldrMain::EndFinishing() {
  moving_to_archive_ = true;
  try {
    SaveDeliveryRecord();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // Without the record a start after an ended move only cannot tell of it.
  }
  MoveToArchive();
  KeepLastDeliveries();
  WriteRegInteger("Wizard", "Level", 0);
  deliveries_.clear();
  DropDeliveryRecord();
  moving_to_archive_ = backups_rotated_ = false;
}

void TFrmMldrMain::MoveToArchive() {
  TDMMeldrun* dm = MakeDataModule();
  if (!backups_rotated_) {
    RotateBackups();
    // Rotated once: a move ended midway and completed later does not shift the
    // backups again.
    backups_rotated_ = true;
    UpdateDeliveryRecord();
  }
  // The run has come to its end: its work files are no leftovers.
  DropSharedRecord(LeftoverRecordPath());
  const AnsiString dir = settings_.ReadArchiveDir();
  // An archive that is a link someone else put in the place of the folder (another user
  // who may write the working directory) would take the work files wherever it points:
  // nothing is moved into it.
  const AnsiString archive_refused = FolderRefusal(dir);
  const bool archive_usable = archive_refused.empty();
  if (archive_usable) MakeSharedFolder(dir);
  // The files are renamed from the working directory into the archive folder through the
  // descriptors of the two folders judged now: whatever another user puts under either
  // name while the files move (a link in the place of the archive) takes none of them.
  TFolderPair folders;
  if (archive_usable) {
    folders.archive = OpenSharedFolder(dir);
    folders.work = OpenSharedFolder(settings_.WorkDir());
  }
  dm->ShowProgress(CZ("Přesouvání do archivu"), AnsiString(), ClientTop(), ClientLeft());
  std::vector<AnsiString> entries;
  std::error_code ec;
  for (fs::directory_iterator it(SysFileName(settings_.WorkDir()), ec), end; !ec && it != end;
       it.increment(ec))
    entries.push_back(Utf8ToAnsi(it->path().filename().string()));
  std::sort(entries.begin(), entries.end());
  TStringList not_moved;
  if (!entries.empty()) {
    dm->ShowProgressBar(static_cast<int32_t>(entries.size()));
    const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
    for (size_t i = 0; i < entries.size(); ++i) {
      dm->SetProgressText(entries[i]);
      dm->SetProgressPosition(static_cast<int32_t>(i));
      const AnsiString file = work + entries[i];
      // The run's lock stays with the run, the record of finishing until the move is done.
      // An emptied record (another user's, which this one may not remove) is no work file.
      if (!FileExists(file) || SamePath(file, RunLockPath()) || SamePath(file, DeliveryRecordPath()) ||
          SamePath(file, SharedRecordCopy(DeliveryRecordPath())) ||
          (SamePath(file, LeftoverRecordPath()) && !SharedRecordKept(file)))
        continue;
      if (!archive_usable) {
        not_moved.Add(entries[i]);
        continue;
      }
      // On the same file system the file is renamed into the archive: one step, no copy.
      const std::string entry_name = SysFileName(entries[i]);
      if (folders.work < 0 || folders.archive < 0) {
        not_moved.Add(entries[i]);
        continue;
      }
      if (RenameEntryAt(folders.work, entry_name, folders.archive, entry_name) == 0) continue;
      // What cannot be renamed (an archive on another disk) is copied through the same two
      // descriptors, only when it is a file of the folder: a link (another user's, whom the
      // folder lets keep it) is neither read nor followed, and the copy is a new file of
      // the archive that takes the name once whole. A file leaves the working directory
      // only once its copy is in the archive, and only when it is still the file copied.
      struct stat copied {};
      AnsiString why;
      TFinishJob job([&folders, &entry_name, &copied, &why](TFinishJob&) {
        return CopyEntryAt(folders.work, entry_name, folders.archive, entry_name, why, &copied);
      });
      AnswerWhileItWorks(job);
      if (job.Outcome() && RemoveEntryIfSame(folders.work, entry_name, copied)) continue;
      // A working database the server made, which only it removes in a working directory
      // that lets only a file's owner remove it: no run after this one makes it again
      // under a new name.
      if (DropServerWorkingDatabase(file)) continue;
      not_moved.Add(entries[i]);
    }
    dm->HideProgressBar();
  }
  dm->HideProgress();
  if (not_moved.Count() > 0) {
    MessageDlg(Format(CZ("Tyto pracovní soubory se nepodařilo přesunout do archivu %s a zůstávají v "
                         "pracovním adresáři %s:"),
                      {dir, settings_.WorkDir()}) +
                   "\r" + not_moved.Text() +
                   (archive_usable
                        ? OwnersOnlyWorkDirAdvice()
                        : "\r" + archive_refused),
               mtInformation, {mbOK});
  }
}

// --- Finishing side by side ------------------------------------------------------------------

namespace {

// Whether a restored database was brought online, on an attachment of its own: a restore
// whose backup ends early can end without an error, leaving the database shut down.
void CheckRestoredOnline(const AnsiString& database_file, const AnsiString& shown_name) {
  TComponent owner(nullptr);
  auto* connection = new TIB_Connection(&owner);
  connection->SetDatabaseName(database_file);
  connection->SetUsername(AdministratorUser);
  connection->SetPassword(AdministratorPassword);
  connection->SetSQLDialect(3);
  connection->SetLoginPrompt(false);
  connection->Open();
  auto* transaction = new TIB_Transaction(&owner);
  transaction->SetIB_Connection(connection);
  auto* cursor = new TIB_Cursor(&owner);
  cursor->SetIB_Connection(connection);
  cursor->SetIB_Transaction(transaction);
  cursor->SQL()->SetText("select MON$SHUTDOWN_MODE from MON$DATABASE");
  cursor->Open();
  cursor->First();
  const int32_t mode = cursor->Fields()->GetColumn(0)->GetAsInteger();
  cursor->Close();
  transaction->Commit();
  connection->Close();
  if (mode != 0) {
    throw EDatabaseError(Format(
        CZ("Obnova databáze %s nebyla dokončena: záloha je neúplná nebo poškozená."), {shown_name}));
  }
}

// A working database's own attachment through the in-process engine, as finishing side by
// side has them: a job's, on its own thread.
TIB_Connection* LocalAttachment(TComponent& owner, const AnsiString& database_file) {
  auto* connection = new TIB_Connection(&owner);
  connection->SetDatabaseName(database_file);
  connection->SetUsername(AdministratorUser);
  connection->SetPassword(AdministratorPassword);
  connection->SetSQLDialect(3);
  connection->SetLoginPrompt(false);
  return connection;
}

void SetForcedWritesOf(const AnsiString& database_file, bool on) {
  TComponent owner(nullptr);
  auto* connection = LocalAttachment(owner, database_file);
  connection->SetForcedWrites(on ? dpbTrue : dpbFalse);
  connection->Open();
  connection->Close();
}

// The service settings of the in-process engine, as the data module fills them for the
// local server.
TBackUpDatabaseSetings LocalBackup(const AnsiString& database, const AnsiString& backup) {
  TBackUpDatabaseSetings s;
  s.ServerName = "localhost";
  s.Protocol = TProtocol::Local;
  s.Active = true;
  s.Verbose = true;
  s.Options = TBackupOptions{TBackupOption::IgnoreLimbo};
  s.DatabaseName = database;
  s.BackupFile = backup;
  return s;
}

TRestoreDatabaseSettings LocalRestore(const AnsiString& database, const AnsiString& backup) {
  TRestoreDatabaseSettings s;
  s.ServerName = "localhost";
  s.Protocol = TProtocol::Local;
  s.Active = true;
  s.Verbose = true;
  s.Options = TRestoreOptions{TRestoreOption::Replace};
  s.DatabaseName = database;
  s.BackupFile = backup;
  return s;
}

// The file a restore is made in before it takes its name.
AnsiString RestoringFileFor(const AnsiString& target) {
  for (int i = 0;; ++i) {
    const AnsiString work = target + ".restoring" + (i ? IntToStr(i) : AnsiString());
    if (!FileExists(work)) return work;
  }
}

// On a job, the backup of a copy of the working database as BackupHandedOut makes one:
// the write mode set, the backup made quietly. The copy is the job's and goes when done:
// its old record versions are read past rather than collected (the backup holds the
// same rows either way), so the backup writes nothing, with forced writes or without.
bool BackUpCopyAsHandedOut(TBackUpDatabaseSetings settings, bool forced_writes, TFinishJob& job,
                           TFileMark* made = nullptr) {
  struct Remove {
    AnsiString file;
    ~Remove() { DeleteFile(file); }
  } remove{settings.DatabaseName};
  SetForcedWritesOf(settings.DatabaseName, forced_writes);
  settings.Options.Include(TBackupOption::NoGarbageCollect);
  // Made in a folder of its own, then put under its name (TStepTarget).
  TStepTarget step(settings.BackupFile, ::geteuid());
  settings.BackupFile = step.Written();
  TIBBackupService service(nullptr);
  RunBackup(service, settings);
  const bool ok = BackupQuiet(service, &job.Count);
  if (ok) step.Place();
  if (ok && made != nullptr) *made = step.Folder().empty() ? MarkOfFile(step.Written()) : step.Placed();
  return ok;
}

}  // namespace

int32_t TFrmMldrMain::FinishThreads() const {
  if (finish_threads_ > 0) return finish_threads_;
  int64_t cores = std::thread::hardware_concurrency();
  // The cores this process may run on, when it is bound to fewer.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    cores = std::min<int64_t>(cores > 0 ? cores : CPU_COUNT(&allowed), CPU_COUNT(&allowed));
  // One core is left to the main thread's copy-backs where there are cores to spare; on two
  // cores the main thread mostly waits for the jobs, so both take a job.
  if (cores >= 3) return static_cast<int32_t>(cores - 1);
  return cores == 2 ? 2 : 1;
}

void TFrmMldrMain::ShowStationStates() {
  AnsiString text;
  for (size_t i = 0; i < job_states_.size(); ++i) {
    if (job_states_[i].empty()) continue;
    AnsiString state = job_states_[i];
    const TFinishJob* job = finish_jobs_[i].get();
    // A station's backup counts the objects the backup has written.
    if (job != nullptr && !job->Done() && job_states_[i] == CZ("Zálohování"))
      state += Format(CZ(" (zazálohováno objektů: %d)"), {job->Count.load(std::memory_order_relaxed)});
    if (!text.empty()) text += "\r\n";
    text += station_idents_->Strings(static_cast<int32_t>(i)) + ": " + state;
  }
  if (text == L_DokonceniStanice) return;
  L_DokonceniStanice = text;
  Changed();
}

void TFrmMldrMain::WaitForJob(TFinishJob& job) {
  using namespace std::chrono_literals;
  while (!job.Done()) {
    Application()->ProcessMessages();
    ShowStationStates();
    std::this_thread::sleep_for(20ms);
  }
  ShowStationStates();
}

void TFrmMldrMain::WaitForJobPlace() {
  using namespace std::chrono_literals;
  const auto running = [this] {
    int32_t n = check_job_ && !check_job_->Done() ? 1 : 0;
    for (const auto& job : finish_jobs_)
      if (job && !job->Done()) ++n;
    return n;
  };
  while (running() >= FinishThreads()) {
    Application()->ProcessMessages();
    ShowStationStates();
    std::this_thread::sleep_for(20ms);
  }
}

bool TFrmMldrMain::MainRestoredByThisProcess() {
  TDMMeldrun* dm = MakeDataModule();
  // The restore RestoreMainDatabase would make: the working directory's backup, through
  // this process's engine (in a child process), with the check restore's settings.
  return MainServerHere() && dm->ServerPrefixFor('M').empty() &&
         DirectoryExists(ExcludeTrailingPathDelimiter(settings_.DataPath()));
}

TFrmMldrMain::TTrimJob::TTrimJob() = default;
TFrmMldrMain::TTrimJob::TTrimJob(TTrimJob&&) noexcept = default;
TFrmMldrMain::TTrimJob& TFrmMldrMain::TTrimJob::operator=(TTrimJob&& other) noexcept {
  if (this != &other) {
    End();
    Release = std::move(other.Release);
    Job = std::move(other.Job);
  }
  return *this;
}
TFrmMldrMain::TTrimJob::~TTrimJob() { End(); }

void TFrmMldrMain::TTrimJob::End() {
  if (Release) Release->store(true, std::memory_order_release);
  if (Job) Job->Join();
  Job.reset();
  Release.reset();
}

void TFrmMldrMain::StartStationTrims() {
  TDMMeldrun* dm = MakeDataModule();
  const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
  const int32_t count = station_files_->Count();
  trim_jobs_.clear();
  trim_jobs_.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (StationLeftOut(i)) continue;
    const AnsiString database = work + RestoredStationName(i);
    const std::vector<AnsiString> statements =
        dm->StationJournalTrim(journal_marks_[static_cast<size_t>(i)], journal_days_);
    auto release = std::make_shared<std::atomic<bool>>(false);
    TTrimJob& trim = trim_jobs_[static_cast<size_t>(i)];
    trim.Release = release;
    trim.Job =
        std::make_unique<TFinishJob>([database, statements, release](TFinishJob& job) {
          TComponent owner(nullptr);
          auto* connection = LocalAttachment(owner, database);
          connection->Open();
          auto* transaction = new TIB_Transaction(&owner);
          transaction->SetIB_Connection(connection);
          transaction->StartTransaction();
          try {
            for (const AnsiString& sql : statements) {
              auto* statement = new TIB_DSQL(&owner);
              statement->SetIB_Connection(connection);
              statement->SetIB_Transaction(transaction);
              statement->SQL()->SetText(sql);
              statement->ExecSQL();
            }
            // Committed and retained, as the data module's trim leaves its transaction
            // until the station database is closed: the deleted rows are no garbage
            // while it runs, so the copy-back's read does not collect them.
            transaction->CommitRetaining();
          } catch (...) {
            RollbackQuietly(transaction);
            throw;
          }
          job.Count.store(1, std::memory_order_release);
          using namespace std::chrono_literals;
          while (!release->load(std::memory_order_acquire)) std::this_thread::sleep_for(5ms);
          transaction->Commit();
          connection->Close();
          return true;
        });
  }
}

bool TFrmMldrMain::EndStationTrim(int32_t index) {
  const size_t i = static_cast<size_t>(index);
  if (i >= trim_jobs_.size() || !trim_jobs_[i].Job) return false;
  TFinishJob& job = *trim_jobs_[i].Job;
  using namespace std::chrono_literals;
  while (job.Count.load(std::memory_order_acquire) == 0 && !job.Done()) {
    Application()->ProcessMessages();
    std::this_thread::sleep_for(5ms);
  }
  if (job.Count.load(std::memory_order_acquire) != 0) return true;
  // Ended before its trim was committed (nothing of it stays): the station is trimmed as
  // one after the other trims it, which says what is wrong.
  trim_jobs_[i].End();
  return false;
}

void TFrmMldrMain::ReleaseStationTrim(int32_t index) {
  const size_t i = static_cast<size_t>(index);
  if (i >= trim_jobs_.size()) return;
  TTrimJob& trim = trim_jobs_[i];
  // The trim is committed; only the end of its transaction is left, and its detach: the
  // station database's last, which writes the database out while the window answers.
  if (trim.Job) {
    trim.Release->store(true, std::memory_order_release);
    AnswerWhileItWorks(*trim.Job);
  }
  trim.End();
}

void TFrmMldrMain::StartHarmonisedBackup() {
  TDMMeldrun* dm = MakeDataModule();
  CommitQuietly(dm->REZTransactionDst());
  DetachAside(dm->Dst());
  const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
  // A process ended midway leaves them behind: recorded first.
  const AnsiString copy = UniqueFileName(work + "Sehrana.fdb");
  RecordLeftover(copy);
  AnsiString reason;
  if (!CopyWholeFile(work + kMainWorkingDatabase, copy, reason)) {
    DeleteFile(copy);
    throw EFinishStep(
        Format(CZ("Pracovní databázi se nepodařilo zkopírovat: %s"), {ReasonForAdministrator(reason)}));
  }
  check_database_ = RestoringFileFor(UniqueFileName(work + "Kontrola.fdb"));
  RecordLeftover(check_database_);
  const TBackUpDatabaseSetings backup = LocalBackup(copy, work + settings_.BkpFileName());
  const TRestoreDatabaseSettings restore = LocalRestore(check_database_, work + settings_.BkpFileName());
  const bool forced_writes = handed_out_forced_writes_;
  auto placed = std::make_shared<TFileMark>();
  checked_main_mark_ = placed;
  auto made = std::make_shared<TFileMark>();
  harmonised_backup_made_ = made;
  // The backup as BackupHandedOut makes it, then the check that it restores: read by name,
  // so only while the name holds the backup just made (TDMMeldrun::RestoreDatabase).
  check_job_ = std::make_unique<TFinishJob>([backup, restore, forced_writes, placed, made](TFinishJob& job) {
    if (!BackUpCopyAsHandedOut(backup, forced_writes, job, made.get())) return false;
    job.Part = 1;
    job.Count.store(0, std::memory_order_relaxed);
    TFileMark before;
    if (!StillFileMade(restore.BackupFile, *made, before)) throw BackupReplaced(restore.BackupFile);
    TStepTarget step(restore.DatabaseName, ::geteuid());
    TRestoreDatabaseSettings into = restore;
    into.DatabaseName = step.Written();
    TIBRestoreService service(nullptr);
    RunRestore(service, into);
    const bool ok = RestoreQuiet(service, &job.Count);
    if (!SameFileMark(MarkOfFile(restore.BackupFile), before)) throw BackupReplaced(restore.BackupFile);
    if (ok) {
      step.Place();
      // (Written in place where no step folder could be made: the file as it stands.)
      *placed = step.Folder().empty() ? MarkOfFile(into.DatabaseName) : step.Placed();
    }
    return ok;
  });
}

void TFrmMldrMain::EndHarmonisedCheck() {
  const AnsiString backup = IncludeTrailingPathDelimiter(settings_.WorkDir()) + settings_.BkpFileName();
  const AnsiString check = check_database_;
  const auto drop = [&] {
    check_job_.reset();
    check_database_.clear();
    DeleteFile(check);
  };
  checked_main_.clear();
  bool ok = false;
  bool backing_up = false;
  try {
    ok = check_job_->Outcome();
    backing_up = check_job_->Part == 0;
    // Named as the database it becomes (the ".restoring" cut off).
    if (ok) CheckRestoredOnline(check, check.substr(0, check.rfind(".restoring")));
  } catch (const std::exception& e) {
    backing_up = check_job_->Part == 0;
    drop();
    // The backup's own failure goes on as it came, as one made on the main thread does.
    if (backing_up) throw;
    throw EFinishStep(Format(CZ("Zálohu sehrané databáze %s nelze obnovit: %s"),
                             {backup, ReasonForAdministrator(e)}));
  }
  // Restored by name by the main server otherwise: only while the name holds it.
  if (ok && harmonised_backup_made_ != nullptr) made_backups_[backup] = *harmonised_backup_made_;
  if (ok && MainRestoredByThisProcess()) {
    check_job_.reset();
    check_database_.clear();
    checked_main_ = check;
    return;
  }
  drop();
  if (!ok && backing_up) throw EFinishStep(CZ("Nepodařilo se provést zálohu hlavní sehrané databáze."));
  if (!ok) throw EFinishStep(Format(CZ("Zálohu sehrané databáze %s nelze obnovit."), {backup}));
}

void TFrmMldrMain::StartStationBackup(int32_t index, const AnsiString& database, const AnsiString& backup) {
  const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
  AnsiString source = database;
  if (source.empty()) {
    // The working database goes on to the next station's copy-back: the result is a
    // copy of it as it is now.
    source = UniqueFileName(work + "Vysledek.fdb");
    AnsiString reason;
    if (!CopyWholeFile(work + kMainWorkingDatabase, source, reason)) {
      DeleteFile(source);
      throw EFinishStep(
          Format(CZ("Pracovní databázi se nepodařilo zkopírovat: %s"), {ReasonForAdministrator(reason)}));
    }
  }
  try {
    WaitForJobPlace();
  } catch (...) {
    DeleteFile(source);
    if (source == keep_database_) keep_database_.clear();
    throw;
  }
  // The job owns the copy from now on and removes it when done.
  if (source == keep_database_) keep_database_.clear();
  job_sources_[static_cast<size_t>(index)] = source;
  job_states_[static_cast<size_t>(index)] = CZ("Zálohování");
  const TBackUpDatabaseSetings settings = LocalBackup(source, backup);
  const bool forced_writes = handed_out_forced_writes_;
  finish_jobs_[static_cast<size_t>(index)] = std::make_unique<TFinishJob>([settings, forced_writes](TFinishJob& job) {
    return BackUpCopyAsHandedOut(settings, forced_writes, job);
  });
  ShowStationStates();
}

void TFrmMldrMain::RaiseJobFailures(AnsiString& stage) {
  // Everything ended first: what follows may raise, and nothing may run on after it. The
  // window answers meanwhile (the check restore of the harmonised backup may take long).
  if (check_job_) WaitForJob(*check_job_);
  for (const auto& job : finish_jobs_)
    if (job) WaitForJob(*job);
  try {
    job_failure_station_ = -1;
    if (check_job_) {
      stage = CZ("zálohování sehrané databáze");
      EndHarmonisedCheck();
    }
    for (size_t i = 0; i < finish_jobs_.size(); ++i) {
      if (!finish_jobs_[i]) continue;
      job_failure_station_ = static_cast<int32_t>(i);
      stage = Format(CZ("zálohování výsledné databáze stanice \"%s\""),
                     {station_idents_->Strings(static_cast<int32_t>(i))});
      const AnsiString backup = station_results_[i];
      bool ok = false;
      try {
        ok = finish_jobs_[i]->Outcome();
      } catch (...) {
        station_results_[i].clear();
        throw;
      }
      finish_jobs_[i].reset();
      job_sources_[i].clear();
      job_states_[i] = CZ("Zálohováno");
      if (!ok) {
        station_results_[i].clear();
        throw EFinishStep(Format(CZ("Zálohu %s se nepodařilo vytvořit."), {backup}));
      }
    }
  } catch (...) {
    job_failure_raised_ = true;
    AbandonFinishJobs();
    throw;
  }
  ShowStationStates();
}

void TFrmMldrMain::AbandonFinishJobs() {
  trim_jobs_.clear();
  if (check_job_) {
    check_job_->Join();
    check_job_.reset();
  }
  if (!check_database_.empty()) {
    DeleteFile(check_database_);
    check_database_.clear();
  }
  if (!checked_main_.empty()) {
    DeleteFile(checked_main_);
    checked_main_.clear();
  }
  for (auto& job : finish_jobs_) {
    if (job) job->Join();
    job.reset();
  }
  // A job removes its copy itself; one that never started leaves none.
  for (AnsiString& source : job_sources_) {
    if (!source.empty() && FileExists(source)) DeleteFile(source);
    source.clear();
  }
  for (AnsiString& state : job_states_) state.clear();
  if (!L_DokonceniStanice.empty()) {
    L_DokonceniStanice.clear();
    Changed();
  }
}

int32_t TFrmMldrMain::DeliveryPreamble(int32_t index) {
  const AnsiString ident = station_idents_->Strings(index);
  const AnsiString medium = station_sources_->Strings(index);
  const AnsiString old = KeptFileName(medium);
  const bool has_medium = FileExists(medium);
  if (has_medium && DirectoryExists(old)) {
    throw EFinishStep(Format(CZ("Soubor stanice %s se nepodařilo přejmenovat na %s."), {medium, old}));
  }
  const AnsiString target = medium;
  const AnsiString written = UniqueFileName(ChangeFileExt(target, ".new" + ExtractFileExt(target)), true);
  deliveries_.push_back(TDelivery{ident, medium, has_medium ? old : AnsiString(), written, target});
  SaveDeliveryRecord();
  return static_cast<int32_t>(deliveries_.size()) - 1;
}

void TFrmMldrMain::DeliverStationsTogether(AnsiString& stage) {
  TDMMeldrun* dm = MakeDataModule();
  const int32_t count = station_files_->Count();
  const AnsiString work = IncludeTrailingPathDelimiter(settings_.WorkDir());
  // One station's archive: its entries are files of these names, so each archive made
  // beside another gets a directory of its own; the first takes the places the archive
  // of one station at a time takes.
  struct TArchive {
    int32_t station;
    int32_t delivery;
    bool zip;
    AnsiString ident_file, cb0, dir, archive, backup;
    TFileMark ident_mark, cb0_mark;
  };
  std::vector<TArchive> archives;
  // The archives' jobs; every job of stage 1 ended well before.
  std::vector<std::unique_ptr<TFinishJob>>& jobs = finish_jobs_;
  std::exception_ptr preamble_failure;
  AnsiString preamble_stage;
  const auto running = [&jobs] {
    int32_t n = 0;
    for (const auto& job : jobs)
      if (job && !job->Done()) ++n;
    return n;
  };
  const auto cleanup = [&] {
    for (auto& job : jobs) {
      if (job) job->Join();
      job.reset();
    }
    for (AnsiString& state : job_states_) state.clear();
    ShowStationStates();
    for (const TArchive& a : archives) {
      if (!a.zip) continue;
      DeleteFile(a.ident_file);
      ForgetLeftover(a.ident_file);
      if (!a.dir.empty()) {
        DeleteFile(a.cb0);
        ForgetLeftover(a.cb0);
        std::error_code ec;
        fs::remove(SysFileName(a.dir), ec);
      }
    }
  };
  // The cores finishing may take (the main thread waits meanwhile) shared by the
  // archives, each deflated in pieces on its share.
  int32_t zips = 0;
  for (int32_t i = 0; i < count; ++i)
    if (!StationLeftOut(i) && SameText(ExtractFileExt(station_sources_->Strings(i)), ".zip")) ++zips;
  const int32_t deflate_threads = std::max(1, (FinishThreads() + 1) / std::max(1, zips));
  try {
    bool first_zip = true;
    for (int32_t i = 0; i < count; ++i) {
      if (StationLeftOut(i)) continue;
      station_index_ = i;
      const AnsiString ident = station_idents_->Strings(i);
      try {
        stage = Format(CZ("ukládání výsledku stanice \"%s\" na médium"), {ident});
        current_ident_ = ident;
        TArchive a{i, DeliveryPreamble(i), false, {}, {}, {}, {}, station_results_.at(static_cast<size_t>(i))};
        a.zip = SameText(ExtractFileExt(deliveries_[static_cast<size_t>(a.delivery)].Target), ".zip");
        if (!a.zip) {
          archives.push_back(a);
          continue;
        }
        if (first_zip) {
          a.ident_file = settings_.ExeDir() + "Identifikace.txt";
          a.cb0 = ExtractFilePath(a.backup) + "Pelvar.cb0";
        } else {
          a.dir = UniqueFileName(work + "Zip" + IntToStr(i + 1));
          // As ZipStation makes its folder.
          if (!MakeWorkFolder(a.dir)) {
            const AnsiString why = Utf8ToAnsi(std::strerror(errno));
            throw EFinishStep(Format(CZ("Adresář %s nelze vytvořit: %s"), {a.dir, why}));
          }
          a.ident_file = IncludeTrailingPathDelimiter(a.dir) + "Identifikace.txt";
          a.cb0 = IncludeTrailingPathDelimiter(a.dir) + "Pelvar.cb0";
        }
        first_zip = false;
        archives.push_back(a);
        TArchive& z = archives.back();
        // As ZipStation makes them: recorded before they are written.
        RecordLeftover(z.ident_file);
        {
          TStringList text;
          text.Add(ident);
          SaveSharedText(text.Text(), z.ident_file, &z.ident_mark);
        }
        z.archive = UniqueFileName(deliveries_[static_cast<size_t>(z.delivery)].Written);
        RecordLeftover(z.cb0);
        if (FileExists(z.cb0)) DeleteFile(z.cb0);
        const TFileMark backup_mark = MarkOfFile(z.backup);
        RenameWithRetries(z.backup, z.cb0, 10);
        if (FileExists(z.backup) || !FileExists(z.cb0)) {
          throw EFinishStep(Format(CZ("Zálohu %s se nepodařilo přejmenovat na %s."), {z.backup, z.cb0}));
        }
        z.cb0_mark = MarkOfFile(z.cb0);
        const AnsiString taken_over = ReplacedBeforeZipped(z.ident_file, z.ident_mark, z.cb0, backup_mark, z.cb0_mark);
        if (!taken_over.empty()) throw EFinishStep(taken_over);
        using namespace std::chrono_literals;
        while (running() >= FinishThreads()) {
          Application()->ProcessMessages();
          ShowStationStates();
          std::this_thread::sleep_for(20ms);
        }
        job_states_[static_cast<size_t>(i)] = CZ("Zipování");
        const AnsiString ident_file = z.ident_file, cb0 = z.cb0, archive = z.archive;
        const TFileMark ident_mark = z.ident_mark, cb0_mark = z.cb0_mark;
        jobs[static_cast<size_t>(i)] = std::make_unique<TFinishJob>([ident_file, cb0, archive, ident_mark, cb0_mark,
                                                                     deflate_threads](TFinishJob& job) {
          AnsiString entry;
          TAbZipKit kit(nullptr);
          kit.SetDeflationOption(doMaximum);
          kit.SetDeflateThreads(deflate_threads);
          kit.SetStoreOptions(TAbStoreOptions{soStripDrive, soStripPath, soRemoveDots});
          kit.OnArchiveItemProgress = [&job](TObject*, TAbArchiveItem*, uint8_t progress, bool&) {
            job.Count.store(progress, std::memory_order_relaxed);
          };
          kit.OnProcessItemFailure = [&job, &entry](TObject*, TAbArchiveItem* item, TAbProcessType process,
                                                    TAbErrorClass, int32_t code) {
            job.ZipFailed = true;
            const AnsiString name =
                item ? (item->DiskFileName().empty() ? item->FileName() : item->DiskFileName()) : entry;
            if (process == ptAdd || process == ptExtract) job.FailureText = ZipFailureReason(code, name);
          };
          bool created = false;
          try {
            kit.SetFileName(archive);
            created = true;
            ShareLikeFolder(archive);
            entry = "Identifikace.txt";
            kit.AddFiles(ident_file, 63);
            entry = "Pelvar.cb0";
            kit.AddFiles(cb0, 63);
            kit.CloseArchive();
            // As ZipStation: only when the names held this run's files throughout.
            const AnsiString replaced = ReplacedWhileZipped({{ident_file, ident_mark}, {cb0, cb0_mark}});
            if (!replaced.empty()) {
              job.ZipFailed = true;
              job.FailureText = replaced;
            }
          } catch (...) {
            try {
              kit.CloseArchive();
            } catch (...) {
            }
            if (created) DeleteFile(archive);
            throw;
          }
          // An archive that lost an entry is no result.
          if (job.ZipFailed) DeleteFile(archive);
          return !job.ZipFailed;
        });
        ShowStationStates();
      } catch (...) {
        // Raised only once the stations before it came out well, as one after the other.
        preamble_failure = std::current_exception();
        preamble_stage = stage;
        break;
      }
    }

    // The outcomes in the stations' order; the copies are made here.
    for (const TArchive& a : archives) {
      station_index_ = a.station;
      const AnsiString ident = station_idents_->Strings(a.station);
      stage = Format(CZ("ukládání výsledku stanice \"%s\" na médium"), {ident});
      L_DokonceniIdent = CZ("Identifikace stanice: ") + ident;
      current_ident_ = ident;
      const AnsiString target = deliveries_[static_cast<size_t>(a.delivery)].Target;
      const AnsiString written = deliveries_[static_cast<size_t>(a.delivery)].Written;
      AnsiString reason;
      bool ok;
      if (a.zip) {
        FinishProgress(2, 2, CZ("Zipování zpět na média"));
        TFinishJob* job = jobs[static_cast<size_t>(a.station)].get();
        if (job == nullptr) break;  // the failure of its preamble follows
        dm->ShowProgress(CZ("Zipování souboru..."), a.backup, ClientTop(), ClientLeft());
        bool bar = false;
        int32_t shown = -1;
        using namespace std::chrono_literals;
        while (!job->Done()) {
          Application()->ProcessMessages();
          ShowStationStates();
          const int32_t now = job->Count.load(std::memory_order_relaxed);
          if (now != shown) {
            if (!bar) {
              dm->ShowProgressBar(100);
              bar = true;
            } else {
              dm->SetProgressPosition(now);
            }
            shown = now;
          }
          std::this_thread::sleep_for(20ms);
        }
        try {
          ok = job->Outcome();
        } catch (...) {
          dm->HideProgressBar();
          dm->HideProgress();
          throw;
        }
        dm->HideProgressBar();
        dm->HideProgress();
        job_states_[static_cast<size_t>(a.station)] = ok ? CZ("Hotovo") : AnsiString();
        ShowStationStates();
        DeleteFile(a.ident_file);
        ForgetLeftover(a.ident_file);
        if (!ok && !job->FailureText.empty()) reason = "\r" + job->FailureText;
        if (a.archive != written) {
          deliveries_[static_cast<size_t>(a.delivery)].Written = a.archive;
          SaveDeliveryRecord();
        }
      } else {
        FinishProgress(2, 2, CZ("Kopírování zpět na média"));
        ok = CopyWholeFile(a.backup, written, reason);
        if (!ok) reason = "\r" + ReasonForAdministrator(reason);
      }
      if (!ok) {
        throw EFinishStep(Format(CZ("Výsledek stanice se nepodařilo uložit do souboru %s."), {target}) +
                          reason);
      }
    }
    if (preamble_failure) {
      stage = preamble_stage;
      std::rethrow_exception(preamble_failure);
    }
    // The working directory as one archive after the other leaves it: the backup of the
    // last station zipped, under the entry's name.
    const TArchive* last = nullptr;
    for (const TArchive& a : archives)
      if (a.zip) last = &a;
    if (last != nullptr && !last->dir.empty()) {
      const AnsiString cb0 = work + "Pelvar.cb0";
      RecordLeftover(cb0);
      if (FileExists(cb0)) DeleteFile(cb0);
      RenameFile(last->cb0, cb0);
    }
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

}  // namespace pelvar
