// The first two pages of the wizard: the station grid, the table groups, and the
// preparation that Next runs on the first page.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "archive/abconst.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/sharedfiles.h"
#include "platform/streams.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "wizard/FileDialogs.h"
#include "wizard/MldrMain.h"
#include "wizard/MldrReasons.h"
#include "wizard/ShellUtils.h"
#include "wizard/WorkDirSharing.h"

namespace pelvar {

namespace {

constexpr int32_t kGridRowStep = 21;  // default row height 20 and the grid line

AnsiString WorkFile(const TMldrSettings& settings, const AnsiString& name) {
  return IncludeTrailingPathDelimiter(settings.WorkDir()) + name;
}

AnsiString OwnerName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) return Utf8ToAnsi(pw->pw_name);
  return IntToStr(static_cast<int32_t>(uid));
}

AnsiString GroupName(gid_t gid) {
  if (const group* gr = ::getgrgid(gid); gr != nullptr && gr->gr_name != nullptr) return Utf8ToAnsi(gr->gr_name);
  return IntToStr(static_cast<int32_t>(gid));
}

AnsiString ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return AnsiString(text);
}

// The OS user the database server of this computer runs as: the owner of its running
// process, else the user the server is installed for; false when neither is known.
bool ServerUser(uid_t& uid, gid_t& gid, AnsiString& name) {
  if (!DatabaseServerUser(uid, gid, name)) return false;
  name = OwnerName(uid);
  return true;
}

}  // namespace

// --- The station grid ------------------------------------------------------------------------

void TFrmMldrMain::FillStationGrid(const AnsiString& saved_text) {
  if (SG_DataPaths.empty()) SG_DataPaths.push_back({});
  SG_DataPaths[0] = {CZ("Identifikace stanice"), CZ("Cesta k datům")};
  AnsiString saved = saved_text;
  if (saved.find('|') == AnsiString::npos) saved = CZ("Počítač") + " 2|" + saved;
  for (int32_t i = 1;; ++i) {
    const AnsiString part = GetToken(saved, ";", i);
    if (part.empty()) break;
    if (static_cast<int32_t>(SG_DataPaths.size()) <= i) SG_DataPaths.push_back({});
    SG_DataPaths[i][0] = GetToken(part, "|", 1);
    SG_DataPaths[i][1] = GetToken(part, "|", 2);
  }
  Changed();
}

AnsiString TFrmMldrMain::StationGridText() const {
  AnsiString text;
  for (size_t row = 1; row < SG_DataPaths.size(); ++row) {
    const auto& r = SG_DataPaths[row];
    if (r[0].empty() || r[1].empty()) continue;
    if (!text.empty()) text += ";";
    text += r[0] + "|" + r[1];
  }
  return text;
}

void TFrmMldrMain::SetCell(int32_t col, int32_t row, const AnsiString& text) {
  if (col < 0 || col > 1 || row < 1 || row >= static_cast<int32_t>(SG_DataPaths.size())) return;
  SG_DataPaths[row][col] = text;
}

bool TFrmMldrMain::SG_DataPathsKeyDown(uint16_t key, bool shift) {
  const int32_t last = static_cast<int32_t>(SG_DataPaths.size()) - 1;
  if (key == VK_DOWN && GridRow == last && last >= 1 && !SG_DataPaths[last][0].empty() &&
      !SG_DataPaths[last][1].empty()) {
    SG_DataPaths.push_back({CZ("Počítač ") + IntToStr(static_cast<int32_t>(SG_DataPaths.size()) + 1),
                            AnsiString()});
    GridRow = last + 1;  // the key moves into the new row
    Changed();
    return true;
  }
  if (key == VK_DOWN && shift) {
    BtnFolderClick();
    return true;
  }
  // The only station row stays: without a row the grid takes no station any more (Down
  // adds a row only below a filled one) and the empty page would let Next run a
  // preparation with nothing to prepare.
  if (key == VK_UP && last >= 2 && SG_DataPaths[last][1].empty()) {
    SG_DataPaths.pop_back();
    GridRow = std::min<int32_t>(GridRow, static_cast<int32_t>(SG_DataPaths.size()) - 1);
    if (GridRow < 1) GridRow = 1;
    Changed();
  }
  return false;
}

void TFrmMldrMain::SG_DataPathsSelectCell(int32_t col, int32_t row, bool& can_select) {
  can_select = true;
  GridCol = col;
  GridRow = row;
  const int32_t top = GridRowTop ? GridRowTop(row) : row >= GridTopRow ? (row - GridTopRow + 1) * kGridRowStep : 0;
  BtnFolderTop = top == 0 ? 300 : top == 323 ? 342 : 279 + top;
  Changed();
}

void TFrmMldrMain::SG_DataPathsEnter() {
  BtnFolderVisible = true;
  Changed();
}

void TFrmMldrMain::SG_DataPathsExit(bool focus_to_button) {
  if (!focus_to_button) BtnFolderVisible = false;
  Changed();
}

void TFrmMldrMain::BtnFolderClick() {
  if (GridRow < 1 || GridRow >= static_cast<int32_t>(SG_DataPaths.size())) return;
  TOpenDialog dialog;
  dialog.Filter = CZ(
      "Komprimované soubory (*.zip)|*.zip|Záloha InterBase (*.gbk)|*.gbk|Záloha FireBird "
      "(*.fbk)|*.fbk|Všechny soubory (*.*)|*.*");
  dialog.DefaultExt = "zip";
  dialog.FileName = SG_DataPaths[GridRow][1];
  if (dialog.Execute()) SG_DataPaths[GridRow][1] = dialog.FileName;
  Changed();
}

// --- Table groups ------------------------------------------------------------------------------

void TFrmMldrMain::UpdateUzaverky() { CB_Uzaverky.Enabled = CB_Doklady.Checked && CB_Doklady.Enabled; }

void TFrmMldrMain::CB_ZakladClick() {
  if (!CB_Zaklad.Checked) {
    CB_ExPartner.Checked = CB_ExPacient.Checked = CB_Karty.Checked = false;
    CB_Doklady.Checked = CB_Uzaverky.Checked = false;
  }
  CB_ExPartner.Enabled = CB_ExPacient.Enabled = CB_Karty.Enabled = CB_Zaklad.Checked;
  CB_Doklady.Enabled = CB_Zaklad.Checked && CB_Karty.Checked;
  UpdateUzaverky();
  Changed();
}

void TFrmMldrMain::CB_KartyClick() {
  if (!CB_Karty.Checked) CB_Doklady.Checked = false;
  CB_Doklady.Enabled = CB_Karty.Checked;
  UpdateUzaverky();
  Changed();
}

void TFrmMldrMain::CB_DokladyClick() {
  CB_Uzaverky.Enabled = CB_Doklady.Checked;
  Changed();
}

void TFrmMldrMain::ClickCheckBox(TCheckBoxModel& box) {
  if (!box.Enabled || StepRunning()) return;
  box.Checked = !box.Checked;
  if (&box == &CB_Zaklad) {
    CB_ZakladClick();
  } else if (&box == &CB_Karty) {
    CB_KartyClick();
  } else if (&box == &CB_Doklady) {
    CB_DokladyClick();
  } else if (&box == &CB_KopieZurnal) {
    CB_KopieZurnalClick();
  } else {
    Changed();
  }
}

// --- Preparation ----------------------------------------------------------------------------

AnsiString TFrmMldrMain::UniqueFileName(const AnsiString& path, bool unclaimed) const {
  // Preparation writes the working database and the main backup into the working
  // directory after the station archives are unpacked there: their names are taken.
  const AnsiString work_dir = ExcludeTrailingPathDelimiter(settings_.WorkDir());
  const auto taken = [&](const AnsiString& candidate) {
    // Whatever stands under the name, a link (one to nothing included) or a pipe too:
    // a new file is never made through or beside another user's entry.
    struct stat entry {};
    if (FileExists(candidate) || DirectoryExists(candidate) || ::lstat(SysFileName(candidate).c_str(), &entry) == 0)
      return true;
    if (unclaimed)
      for (const TDelivery& d : deliveries_)
        if (SamePath(d.Written, candidate)) return true;
    if (!SamePath(ExtractFileDir(candidate), work_dir)) return false;
    const AnsiString name = ExtractFileName(candidate);
    return AnsiSameText(name, kMainWorkingDatabase) || AnsiSameText(name, settings_.BkpFileName());
  };
  if (!taken(path)) return path;
  const AnsiString dir = ExtractFilePath(path);
  const AnsiString file = ExtractFileName(path);
  const size_t first_dot = file.find('.');
  const size_t last_dot = file.rfind('.');
  AnsiString base = first_dot == AnsiString::npos ? file : file.substr(0, first_dot);
  const AnsiString ext = last_dot == AnsiString::npos ? AnsiString() : file.substr(last_dot);
  AnsiString candidate = path;
  while (taken(candidate)) {
    const size_t us = base.rfind('_');
    int32_t n = 0;
    if (us != AnsiString::npos && TryStrToInt(base.substr(us + 1), n) && n >= 0 &&
        n < INT32_MAX) {
      candidate = dir + base.substr(0, us + 1) + IntToStr(n + 1) + ext;
    } else {
      candidate = dir + base + "_1" + ext;
    }
    const AnsiString name = ExtractFileName(candidate);
    base = name.substr(0, name.find('.'));
  }
  return candidate;
}

void TFrmMldrMain::ShowJournalState() {
  LaZurnalTrigSwich = trigger_state_ != 0 ? CZ("Žurnál je aktivní") : CZ("Žurnál je neaktivní");
  Changed();
}

bool TFrmMldrMain::PrepareSources() {
  busy_ = true;
  WriteRegInteger("Wizard", "Level", 1);
  MessageDlg(CZ("Před zahájením sehrávání je nezbytně nutné ukončit práci\rna všech stanicích "
                "připojených k hlavní databázi. V opačném\rpřípadě hrozí nenávratná ztráta dat!"),
             mtInformation, {mbOK});
  // Prepared again (the user went back to the first page): the restores ahead of the
  // stations listed before go.
  MakeDataModule()->DiscardRestoresAhead();
  station_files_->Clear();
  made_backups_.clear();
  station_sources_->Clear();
  station_idents_->Clear();
  station_rows_.clear();
  left_out_.clear();
  left_out_why_.clear();
  dropped_stations_.clear();
  never_arrive_lists_.clear();
  carry_write_failed_ = false;
  // Shared before the stations are unpacked into it: what is made there takes its
  // sharing (the server reads the station backups without their being opened to all).
  ShareWorkDirWithServer();
  for (size_t row = 1; row < SG_DataPaths.size(); ++row) {
    // Paths keep their letter case: the file system tells names apart by it.
    const AnsiString path = SG_DataPaths[row][1];
    current_ident_ = SG_DataPaths[row][0];
    if (const int32_t medium = CheckStationMedium(path); medium != 0) {
      if (medium == 2) return false;
      continue;
    }
    if (SameText(ExtractFileExt(path), ".zip")) {
      const AnsiString name = ChangeFileExt(ExtractFileName(path), ".fbk");
      const AnsiString target = UniqueFileName(WorkFile(settings_, name));
      bool unpacked = false;
      AnsiString reason;
      zip_failure_text_.clear();
      ident_refused_ = false;
      try {
        unpacked = UnpackStationArchive(path, target);
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception& e) {
        reason = ReasonForAdministrator(e);
      }
      if (unpacked) {
        station_files_->Add(target);
        station_sources_->Add(path);
        station_idents_->Add(current_ident_);
        station_rows_.push_back(static_cast<int32_t>(row));
      } else if (ident_refused_) {
        MessageDlg(Format(CZ("Archiv \"%s\" stanice \"%s\" nebude sehrán a stanice nedostane sehraná "
                             "data."),
                          {path, current_ident_}),
                   mtInformation, {mbOK});
        NoteLeftOut(-1, current_ident_, path, CZ("identifikace archivu neodpovídá stanici."));
      } else {
        // A damaged archive: nothing of it is played. The others may go on without it;
        // its station keeps its file and its changes for the next run.
        if (reason.empty()) reason = zip_failure_text_;
        const int answer = MessageDlg(
            Format(CZ("Archiv \"%s\" stanice \"%s\" se nepodařilo rozbalit:"), {path, current_ident_}) + "\r" +
                reason + "\r\r" +
                CZ("Pokračovat v přípravě bez této stanice? Stanice nedostane sehraná data a její soubor "
                   "zůstane beze změny. Ne zastaví přípravu sehrávání."),
            mtError, {mbYes, mbNo}, 0, mbYes);
        if (answer != mrYes) return false;
        // Kept as the station handed it in, like a refused archive, with what to do.
        const AnsiString kept = KeepRefusedFile(
            static_cast<int32_t>(row), current_ident_, path, path,
            Format(CZ("Archiv \"%s\" stanice \"%s\" se nepodařilo rozbalit:"), {path, current_ident_}) + "\r" + reason,
            CZ("Co dělat: vytvořte na stanici nový archiv a předejte jej při příštím sehrávání; do té doby stanice "
               "pracuje se svými dosavadními daty."),
            false);
        NoteLeftOut(-1, current_ident_, path,
                    CZ("archiv se nepodařilo rozbalit: ") + reason + " " +
                        Format(CZ("Archiv je uschován; co dělat, popisuje soubor %s."), {kept}));
      }
    } else {
      station_files_->Add(path);
      station_sources_->Add(path);
      station_idents_->Add(current_ident_);
      station_rows_.push_back(static_cast<int32_t>(row));
    }
    Changed();
  }
  if (station_files_->Count() == 0) return false;
  prepare_stage_.clear();
  // The first station's backup restores beside the working database's preparation; a
  // preparation that does not end well leaves nothing of it.
  RestoreStationAhead(0);
  struct DiscardUnlessPrepared {
    TDMMeldrun* dm;
    bool prepared = false;
    ~DiscardUnlessPrepared() {
      if (!prepared) dm->DiscardRestoresAhead();
    }
  } ahead{MakeDataModule()};
  try {
    if (!PrepareWorkingDatabase()) return false;
    // A main database restored from a backup older than the last round stops here, before
    // anything is changed.
    if (!CheckMainRound()) return false;
    // The working copy's journal is off while stations play into it; a client error here
    // stops preparation like any other (never past the box, never ending the program).
    prepare_stage_ = Format(CZ("Žurnál pracovní kopie hlavní databáze %s se nepodařilo vypnout:"),
                            {WorkFile(settings_, kMainWorkingDatabase)});
    trigger_state_ = SetWorkingJournalTriggers(0);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    const AnsiString reason = ReasonForAdministrator(e);
    MessageDlg(prepare_stage_ + "\r" + reason + "\r\r" +
                   CZ("Příprava sehrávání byla zastavena. Hlavní databáze ani soubory stanic nebyly změněny. "
                      "Odstraňte příčinu chyby a spusťte průvodce znovu."),
               mtError, {mbOK});
    return false;
  }
  const int32_t count = station_files_->Count();
  journal_marks_.assign(static_cast<size_t>(count), 0);
  left_out_.assign(static_cast<size_t>(count), false);
  merged_by_.clear();
  MakeDataModule()->InitStationLists(count);
  // A new working database: the play-in starts with the first station, also when an
  // earlier preparation of this run had played some already.
  station_index_ = 0;
  ShowJournalState();
  busy_ = false;
  WriteRegInteger("Wizard", "Level", 2);
  ahead.prepared = true;
  return true;
}

AnsiString TFrmMldrMain::MediumRefusal(const AnsiString& path) const {
  const AnsiString dir = ExcludeTrailingPathDelimiter(ExtractFileDir(path));
  if (!DirectoryExists(dir)) return Format(CZ("adresář %s není dostupný."), {dir});
  // A file made and removed again: what the delivery does there, without its data.
  const std::string probe = SysFileName(IncludeTrailingPathDelimiter(dir) + ".pelvar-zkouska-" +
                                        IntToStr(static_cast<int32_t>(::getpid())));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
      case EROFS:
        return Format(CZ("médium s adresářem %s je chráněno proti zápisu (připojeno jen pro čtení)."), {dir});
      case EACCES:
      case EPERM:
        return Format(CZ("do adresáře %s nemá průvodce právo zapisovat."), {dir});
      case ENOSPC:
      case EDQUOT:
        return Format(CZ("na médiu s adresářem %s není volné místo."), {dir});
      default:
        return Format(CZ("do adresáře %s nelze zapisovat (%s)."), {dir, Utf8ToAnsi(std::strerror(error))});
    }
  }
  ::close(fd);
  ::unlink(probe.c_str());
  // The result is about as large as the station's file, which stays beside it.
  struct stat file {};
  struct statvfs disk {};
  if (::stat(SysFileName(path).c_str(), &file) == 0 && ::statvfs(SysFileName(dir).c_str(), &disk) == 0) {
    const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (free < static_cast<uint64_t>(file.st_size)) {
      return Format(CZ("na médiu s adresářem %s je volných %s kB, výsledek stanice potřebuje asi %s kB."),
                    {dir, IntToStr(static_cast<int32_t>(free / 1024)),
                     IntToStr(static_cast<int32_t>((static_cast<uint64_t>(file.st_size) + 1023) / 1024))});
    }
  }
  return AnsiString();
}

int32_t TFrmMldrMain::CheckStationMedium(const AnsiString& path) {
  // A target chosen at delivery is the administrator's to choose then.
  if (settings_.RequestForDestination()) return 0;
  const AnsiString why = MediumRefusal(path);
  if (why.empty()) return 0;
  const AnsiString ident = current_ident_;
  const int answer = MessageDlg(
      Format(CZ("Na médium stanice \"%s\" nelze uložit její sehraná data (soubor %s):"), {ident, path}) + "\r" +
          why + "\r\r" +
          CZ("Pokračovat v přípravě bez této stanice? Stanice nedostane sehraná data a její soubor zůstane beze "
             "změny. Ne zastaví přípravu sehrávání: umožněte zápis na médium a spusťte průvodce znovu."),
      mtError, {mbYes, mbNo}, 0, mbYes);
  if (answer != mrYes) return 2;
  NoteLeftOut(-1, ident, path, CZ("na médium nelze uložit sehraná data: ") + why);
  return 1;
}

bool TFrmMldrMain::UnpackStationArchive(const AnsiString& archive, const AnsiString& target) {
  TDMMeldrun* dm = MakeDataModule();
  dm->ShowProgress(CZ("Rozzipování archivu.."), archive, ClientTop(), ClientLeft());
  try {
    const bool ok = UnzipStation(archive, target);
    dm->HideProgress();
    return ok;
  } catch (...) {
    dm->HideProgress();
    throw;
  }
}

bool TFrmMldrMain::UnzipStation(const AnsiString& archive, const AnsiString& target) {
  TDMMeldrun* dm = MakeDataModule();
  Application()->ProcessMessages();
  unzip_done_ = false;
  ident_refused_ = false;
  zip_failed_ = false;
  bool created = false;
  bool result = false;
  try {
    if (!FileExists(archive)) throw EFOpenError(Format(CZ("Soubor %s neexistuje."), {archive}));
    zip_kit_->SetFileName(archive);
    dm->SetProgressText(CZ("Kontrola identifikace..."));
    first_item_progress_ = true;
    TMemoryStream ident_stream;
    zip_entry_ = "Identifikace.txt";
    // An archive without the identification has an empty one, which is accepted
    // without a question; a damaged identification entry refuses the archive.
    zip_kit_->ExtractToStream(zip_entry_, ident_stream);
    if (!zip_failed_) {
      const AnsiString archive_ident =
          Trim(std::string_view(reinterpret_cast<const char*>(ident_stream.Memory()),
                                static_cast<size_t>(ident_stream.Size())));
      if (CheckIdentification(archive_ident, current_ident_)) {
        dm->SetProgressText(CZ("Rozbaluji : ") + archive);
        first_item_progress_ = true;
        bool extracted;
        {
          RecordLeftover(target);
          // Never through a link or into another file's second name (OpenOwnFile).
          bool made = false;
          const int fd = OpenOwnFile(target, O_RDWR, 0600, made);
          if (fd < 0 || ::ftruncate(fd, 0) != 0) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            throw EFCreateError("Cannot create file \"" + target + "\". " + Utf8ToAnsi(std::strerror(error)));
          }
          TFileStream file(fd, target);
          if (made) ShareLikeFolder(target);
          created = true;
          zip_entry_ = "Pelvar.cb0";
          extracted = zip_kit_->ExtractToStream(zip_entry_, file);
          // The file written, whatever stands under its name by now.
          struct stat st {};
          made_backups_[target] = ::fstat(file.Handle(), &st) == 0 ? MarkOfStat(st) : TFileMark();
        }
        // The kit passes over a name the archive lacks: without its backup the archive
        // is no station's archive.
        if (!extracted && !zip_failed_) ZipItemFailure(nullptr, ptExtract, AbFileNotFound);
        if (extracted && !zip_failed_) {
          unzip_done_ = true;
          result = true;
        }
      } else {
        ident_refused_ = true;
      }
    }
  } catch (...) {
    zip_kit_->CloseArchive();
    dm->HideProgressBar();
    if (created && DeleteFile(target)) ForgetLeftover(target);
    throw;
  }
  zip_kit_->CloseArchive();
  dm->HideProgressBar();
  // An entry that failed leaves no partial backup behind to be restored later.
  if (!result && created && DeleteFile(target)) ForgetLeftover(target);
  return result;
}

void TFrmMldrMain::ZipItemProgress(uint8_t progress) {
  TDMMeldrun* dm = DataModule();
  if (!dm) return;
  if (first_item_progress_) {
    dm->ShowProgressBar(100);
    first_item_progress_ = false;
  } else {
    dm->SetProgressPosition(progress);
  }
}

void TFrmMldrMain::ZipItemFailure(TAbArchiveItem* item, TAbProcessType process, int32_t code) {
  zip_failed_ = true;
  // An entry missing from the archive comes without an item: name the one asked for.
  const AnsiString name = item ? (item->DiskFileName().empty() ? item->FileName() : item->DiskFileName())
                               : zip_entry_;
  // No box of its own: the question or the message that follows names the station and
  // says what to do, with this reason in it.
  if (process == ptAdd || process == ptExtract) zip_failure_text_ = ZipFailureReason(code, name);
}

bool TFrmMldrMain::CheckIdentification(const AnsiString& archive_ident, const AnsiString& typed_ident) {
  if (archive_ident.empty() || AnsiSameText(archive_ident, typed_ident)) return true;
  const int answer = MessageDlg(
      Format(CZ("Identifikace archivu: \"%s\" neodpovídá identifikaci vyplněné v úvodní tabulce: "
                "\"%s\"\r\n                          Přejete si přesto sehrát tento archiv?") +
                 "\r\n" +
                 CZ("Ne: stanice se při tomto sehrávání vynechá, nedostane sehraná data a její archiv zůstane "
                    "beze změny."),
             {archive_ident, typed_ident}),
      mtConfirmation, {mbYes, mbNo});
  return answer == mrYes;
}

bool TFrmMldrMain::BackupMainDatabase() {
  TDMMeldrun* dm = MakeDataModule();
  const bool local_server = MainServerHere();
  const AnsiString backup = local_server
                                ? WorkFile(settings_, settings_.BkpFileName())
                                : IncludeTrailingPathDelimiter(settings_.ShareDataDir()) +
                                      settings_.BkpFileName();
  AnsiString main = IncludeTrailingPathDelimiter(settings_.DataPath()) + settings_.DBFileName();
  if (!local_server && Trim(settings_.ShareDataDir()).empty()) {
    // The main server writes the main database's backup into the working directory and
    // restores the harmonised one from it by the path it knows the directory by.
    MessageDlg(Format(CZ("Příprava sehrávání byla zastavena: hlavní server je v souboru Meldrun.ini (sekce "
                         "[SERVER], hodnota ServerName) uveden jako \"%s\", ne jako \"localhost\", a v sekci "
                         "[WORKSTATION] chybí hodnota ShareDataDir: cesta k pracovnímu adresáři %s, jak ji vidí "
                         "hlavní server. Do něj server ukládá zálohu hlavní databáze."),
                      {dm->MainServerName(), settings_.WorkDir()}) +
                   "\r" +
                   CZ("Doplňte hodnotu ShareDataDir (nebo uveďte server jako localhost, běží-li na tomto počítači) "
                      "a spusťte průvodce znovu. Hlavní databáze ani soubory stanic nebyly změněny."),
               mtError, {mbOK});
    return false;
  }
  // The database server's own data folder, closed to this user: the server reaches the
  // main database there, so a run through it goes on. Opened in this process, the main
  // database must be reachable by this user.
  const bool folder_closed = local_server && MainFolderClosed();
  if (folder_closed && dm->MainServerProtocol() == TProtocol::Local) {
    const AnsiString dir = ExcludeTrailingPathDelimiter(settings_.DataPath());
    struct stat st {};
    ::stat(SysFileName(dir).c_str(), &st);
    MessageDlg(Format(CZ("Příprava sehrávání byla zastavena: do adresáře hlavní databáze %s nemá uživatel, pod "
                         "kterým průvodce běží, přístup (adresář patří uživateli %s a skupině %s, práva %s), "
                         "takže hlavní databázi %s nemůže otevřít. Hodnoty Path a DBFileName v souboru "
                         "Meldrun.ini jsou v pořádku."),
                      {dir, OwnerName(st.st_uid), GroupName(st.st_gid), ModeText(st.st_mode), main}) +
                   "\r" +
                   CZ("Co dělat: spusťte průvodce jako uživatel, který do adresáře smí (nebo požádejte správce "
                      "počítače o přístup do adresáře), nebo nastavte v souboru Meldrun.ini sehrávání přes "
                      "databázový server (v sekci [SERVER] ServerProtocol=TCP/IP, v sekci [WORKSTATION] "
                      "MyProtocol=TCP/IP). Hlavní databáze ani soubory stanic nebyly změněny."),
               mtError, {mbOK});
    return false;
  }
  if (local_server && !folder_closed && !FileExists(main)) {
    try {
      TOpenDialog dialog;
      dialog.Title = CZ("Nalezení hlavní databáze");
      dialog.Filter = CZ(
          "FireBird (*.fdb)|*.fdb|InterBase (*.gdb)|*.gdb|IB6 (*.ib)|*.ib|Všechny soubory (*.*)|*.*");
      dialog.DefaultExt = "gdb";
      if (DirectoryExists(settings_.DataPath())) dialog.InitialDir = settings_.DataPath();
      for (;;) {
        if (dialog.Execute()) main = dialog.FileName;
        if (FileExists(main)) {
          settings_.SetDataPath(ExcludeTrailingPathDelimiter(ExtractFileDir(main)));
          settings_.SetDBFileName(ExtractFileName(main));
          break;
        }
        // "Ne" is the default answer: Enter ends the search rather than repeating it.
        if (MessageBox(CZ("Soubor hlavní databáze nebyl nalezen!\rPokusíte se nalézt jej znovu?"),
                       Application()->Title(), MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2) != IDYES) {
          MessageDlg(Format(CZ("Příprava sehrávání byla zastavena: hlavní databáze %s nebyla nalezena."),
                            {main}) +
                         "\r" +
                         CZ("Je-li hlavní databáze jinde, opravte v souboru Meldrun.ini v sekci [DATABAZE] "
                            "hodnoty Path a DBFileName, nebo ji při příštím spuštění vyhledejte; pak spusťte "
                            "průvodce znovu."),
                     mtError, {mbOK});
          return false;
        }
      }
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // The search is a help only: the backup is attempted with what there is.
    }
    // The main database found elsewhere: its folder is what runs on the practice share.
    AnsiString refusal;
    if (TakePracticeLock(refusal) <= 0) {
      run_refused_ = true;
      MessageDlg(refusal + "\r" +
                     CZ("Příprava sehrávání byla zastavena; hlavní databáze ani soubory stanic nebyly změněny. "
                        "Ukončete tohoto průvodce a sehrávání spusťte znovu, až bude hlavní databáze volná."),
                 mtError, {mbOK});
      return false;
    }
  }
  prepare_stage_ = Format(CZ("Hlavní databázi %s se nepodařilo zazálohovat:"), {main});
  RecordLeftover(WorkFile(settings_, settings_.BkpFileName()));
  TFileMark made;
  const bool ok =
      dm->BackupDatabase(main, backup, 1, CZ("Záloha hlavní databáze..."), 'M', ClientLeft(), ClientTop(), &made);
  // The working copy is restored from it by the name it has in the working directory.
  if (ok && local_server) made_backups_[WorkFile(settings_, settings_.BkpFileName())] = made;
  return ok;
}

const TFileMark* TFrmMldrMain::MadeBackup(const AnsiString& file) const {
  const auto it = made_backups_.find(file);
  return it == made_backups_.end() ? nullptr : &it->second;
}

bool TFrmMldrMain::MainFolderClosed() const {
  const std::string path = SysFileName(ExcludeTrailingPathDelimiter(settings_.DataPath()));
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES;
}

void TFrmMldrMain::ShareWorkDirWithServer(const AnsiString& backup_file) {
  if (!MakeDataModule()->WorkingDatabasesOnServer()) return;
  struct stat st {};
  const AnsiString work_dir = ExcludeTrailingPathDelimiter(settings_.WorkDir());
  const std::string dir = SysFileName(work_dir);
  uid_t server_uid = 0;
  gid_t server_gid = 0;
  AnsiString server;
  const bool server_known = ServerUser(server_uid, server_gid, server);
  // Only this program's own directories, and only those this user made, are changed:
  // the working directory and the archive the program makes in it (which takes the
  // working directory's sharing when it is made; one made before is made like it). They
  // are shared with the practice's group and the server's user (WorkDirSharing.h):
  // every user of the practice may remove, rename or replace whatever a run left there,
  // the server's backups and databases included. Where the file system keeps no access
  // lists (or the server's user is not known) the working directory is opened to every
  // user the way a shared temporary directory is (sticky: only a file's owner removes it).
  const auto share = [&](const std::string& folder, bool or_sticky) {
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
    if (server_known && (FolderSharedWith(folder, server_uid) || ShareFolderWith(folder, server_uid))) return;
    if (or_sticky && (st.st_mode & 01777) != 01777) chmod(folder.c_str(), 01777);
  };
  share(dir, true);
  const AnsiString archive = ExcludeTrailingPathDelimiter(settings_.ReadArchiveDir());
  // The archive in the working directory, not a folder elsewhere that another user's link
  // under ARCHIV leads to.
  const AnsiString own_archive = IncludeTrailingPathDelimiter(work_dir) + "ARCHIV";
  if (FolderLinkTrusted(own_archive) && SamePath(archive, own_archive)) share(SysFileName(archive), false);
  // A station backup unpacked into the working directory under a strict umask: the
  // server restores it, so it must read it. Backups elsewhere are not this program's.
  if (backup_file.empty() || !SamePath(ExtractFileDir(backup_file), work_dir)) return;
  // Only this user's own file with one name (the one the run unpacked, where its mark is
  // known), through its descriptor: never a file another user of the practice put under
  // its name, nor one a link there leads to (one of this user's own private files).
  const TFileMark* made = MadeBackup(backup_file);
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } held{::open(SysFileName(backup_file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (held.fd < 0 || fstat(held.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != geteuid() || (made != nullptr && made->Known && (st.st_dev != made->Dev || st.st_ino != made->Ino)))
    return;
  const std::string file = "/proc/self/fd/" + std::to_string(held.fd);
  const auto server_reads = [&] {
    return server_known && fstat(held.fd, &st) == 0 &&
           UserMayAccess(file, st, server_uid, server_gid, AnsiToUtf8(server), R_OK);
  };
  if (server_reads()) return;
  // In the shared directory the group's bits are the mask of the server's entry.
  fchmod(held.fd, (st.st_mode & 07777) | S_IRUSR | S_IRGRP);
  if (server_reads()) return;
  if (fstat(held.fd, &st) == 0) fchmod(held.fd, (st.st_mode & 07777) | S_IRUSR | S_IRGRP | S_IROTH);
}

AnsiString TFrmMldrMain::SharingCommands(const AnsiString& dir, const AnsiString& server) {
  return Format("chmod 2770 %s; setfacl -m u:%s:rwx,d:u:%s:rwx,d:g::rwx,d:o::- %s", {dir, server, server, dir});
}

AnsiString TFrmMldrMain::OwnersOnlyWorkDirAdvice() const {
  const AnsiString dir = ExcludeTrailingPathDelimiter(settings_.WorkDir());
  struct stat st {};
  if (::stat(SysFileName(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX) ||
      st.st_uid == ::geteuid() || ::geteuid() == 0)
    return AnsiString();
  uid_t uid = 0;
  gid_t gid = 0;
  AnsiString server = "firebird";
  ServerUser(uid, gid, server);
  return Format(CZ("Pracovní adresář %s patří uživateli %s a soubor v něm smí odstranit nebo přesunout jen ten, "
                   "kdo jej vytvořil (tak adresář sdílely dřívější verze průvodce). Co dělat: spusťte sehrávání "
                   "jednou jako uživatel %s (průvodce pak adresář sdílí se skupinou uživatelů praxe a s "
                   "databázovým serverem a soubory ostatních odstraní), nebo požádejte správce počítače, aby "
                   "adresář takto sdílel sám (%s)."),
                {dir, OwnerName(st.st_uid), OwnerName(st.st_uid), SharingCommands(dir, server)});
}

bool TFrmMldrMain::WorkDirOpenToServer() {
  TDMMeldrun* dm = MakeDataModule();
  // The server of this computer writes the main database's backup and the working
  // databases into the working directory (ShareWorkDirWithServer opens a directory of
  // this user's own to it): one of another user's that the server may not write into
  // would stop preparation with the server's bare "cannot open backup file".
  if (!dm->WorkingDatabasesOnServer() || !MainServerHere()) return true;
  const AnsiString dir = ExcludeTrailingPathDelimiter(settings_.WorkDir());
  struct stat st {};
  if (::stat(SysFileName(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  uid_t uid = 0;
  gid_t gid = 0;
  AnsiString server;
  if (!ServerUser(uid, gid, server) || UserMayAccess(SysFileName(dir), st, uid, gid, AnsiToUtf8(server), W_OK | X_OK))
    return true;
  MessageDlg(Format(CZ("Příprava sehrávání byla zastavena: do pracovního adresáře %s nesmí zapisovat databázový "
                       "server (běží jako uživatel %s). Adresář patří uživateli %s a skupině %s, práva %s; "
                       "server do něj ukládá zálohu hlavní databáze a pracovní databáze."),
                    {dir, server, OwnerName(st.st_uid), GroupName(st.st_gid), ModeText(st.st_mode)}) +
                 "\r" +
                 Format(CZ("Co dělat: požádejte správce počítače, aby adresář sdílel se skupinou uživatelů praxe a "
                           "s databázovým serverem (%s), nebo adresář odstranil (průvodce si jej vytvoří sám), a "
                           "spusťte průvodce znovu. Hlavní databáze ani soubory stanic nebyly změněny."),
                        {SharingCommands(dir, server)}),
             mtError, {mbOK});
  return false;
}

bool TFrmMldrMain::MainFolderTakesResult() {
  TDMMeldrun* dm = MakeDataModule();
  // Restored by this process (the in-process engine): the harmonised database is made
  // beside the main database and renamed into its place at the end of the run, which
  // needs the right to write into its folder. Without it every station would be played
  // and only that last step would fail. Through a server the server's right counts.
  if (!MainServerHere() || !dm->ServerPrefixFor('M').empty()) return true;
  // A folder this user may not even enter has a box of its own (BackupMainDatabase).
  if (MainFolderClosed()) return true;
  const AnsiString dir = ExcludeTrailingPathDelimiter(settings_.DataPath());
  const std::string path = SysFileName(dir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  MessageDlg(Format(CZ("Příprava sehrávání byla zastavena: do adresáře hlavní databáze %s nesmí uživatel, pod "
                       "kterým průvodce běží (%s), zapisovat (adresář patří uživateli %s a skupině %s, práva %s). "
                       "Sehraná databáze se na konci sehrávání vytváří vedle hlavní databáze a nahrazuje ji; bez "
                       "práva zápisu by se po sehrání všech stanic hlavní databáze nezměnila."),
                    {dir, OwnerName(::geteuid()), OwnerName(st.st_uid), GroupName(st.st_gid), ModeText(st.st_mode)}) +
                 "\r" +
                 CZ("Co dělat: spusťte průvodce jako uživatel, který do adresáře smí zapisovat, nebo požádejte "
                    "správce počítače o právo zápisu do adresáře, a spusťte průvodce znovu. Hlavní databáze ani "
                    "soubory stanic nebyly změněny."),
             mtError, {mbOK});
  return false;
}

bool TFrmMldrMain::PrepareWorkingDatabase() {
  ShareWorkDirWithServer();
  if (!WorkDirOpenToServer()) return false;
  if (!MainFolderTakesResult()) return false;
  if (!BackupMainDatabase()) return false;
  TDMMeldrun* dm = MakeDataModule();
  const AnsiString working = WorkFile(settings_, kMainWorkingDatabase);
  prepare_stage_ = Format(CZ("Pracovní kopii hlavní databáze %s se nepodařilo vytvořit:"), {working});
  RecordLeftover(working);
  // Prepared again (the user went back to the first page): the working database of the
  // earlier preparation is replaced, so this program lets go of it first.
  if (dm->Dst()->Connected()) {
    try {
      dm->CommitBoth();
    } catch (...) {
    }
    dm->Dst()->SetConnected(false);
  }
  const bool restored =
      dm->RestoreDatabase(working, WorkFile(settings_, settings_.BkpFileName()), 2,
                          CZ("Rozbalení hlavní databáze..."), 'L', ClientLeft(), ClientTop(),
                          MadeBackup(WorkFile(settings_, settings_.BkpFileName())));
  if (!restored) return false;
  // The working copy carries the main database's write mode (a backup keeps it); it is
  // played and finished without forced writes and given that mode back for every backup
  // that leaves the wizard.
  handed_out_forced_writes_ = dm->WorkingForcedWrites(working);
  if (handed_out_forced_writes_) dm->SetWorkingForcedWrites(working, false);
  if (!dm->Dst()->Connected()) dm->OpenDst(working, AdministratorUser, AdministratorPassword);
  return CheckWorkingDatabaseVersion();
}

bool TFrmMldrMain::CheckWorkingDatabaseVersion() {
  return MakeDataModule()->CheckDatabaseVersion("Dst", ExpectedDatabaseVersion);
}

int32_t TFrmMldrMain::SetWorkingJournalTriggers(int32_t state) {
  return MakeDataModule()->SetJournalTriggers(state);
}

}  // namespace pelvar
