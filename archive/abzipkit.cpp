/*
 * Puts a component in front of the archive classes: assigning a file name releases the old
 * archive, finds the type from content or extension, builds the matching archive object and loads
 * it if the file exists. The component keeps its own copy of the settings because the archive
 * object changes with the file; setters also pass a value to the archive now open, and InitArchive
 * hands the stored values to a new one. Each derived InitArchive runs the inherited one first.
 * Archive events come back through lambdas to the Do methods, which set a default answer, drive
 * the meters and call the user's handler.
 */
#include "archive/abzipkit.h"

#include <sys/stat.h>

#include "archive/abcabtyp.h"
#include "archive/abexcept.h"
#include "archive/abgztyp.h"
#include "archive/abtartyp.h"
#include "archive/abunzprc.h"
#include "archive/abutils.h"
#include "archive/abzipprc.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

constexpr uint16_t kZipReadMode = fmOpenRead | fmShareDenyNone;         // $40
constexpr uint16_t kTarGzipOpenMode = fmOpenReadWrite | fmShareDenyNone;  // $42
// Handed to the archive constructors in place of an open mode when the file does not exist yet; no
// Load follows in that case.
constexpr uint16_t kCreateMode = 0xFFFF;

// -1 when the file does not exist, else its size.
int64_t FileSizeOf(const AnsiString& FileName) {
  struct stat st;
  // A directory or a device counts as missing as well, since only regular files have a size here.
  if (::stat(AbSysPath(AbDiskPath(FileName)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

uint8_t TestContent(const AnsiString& FileName, uint8_t Type) {
  // AbCabKindOf works from the file name, so it is asked before a stream is opened.
  if (Type == atCab) return static_cast<uint8_t>(AbCabKindOf(FileName));
  TFileStream stream(AbDiskPath(FileName), fmOpenRead | fmShareDenyNone);
  switch (Type) {
    case atZip: {
      const int32_t kind = AbZipKindOf(stream);
      if (kind != 0) return static_cast<uint8_t>(kind);
      // A file that starts with an entry is a zip even when its end is lost: the
      // load names the damage, where "unhandled type" would not.
      uint8_t head[4] = {0, 0, 0, 0};
      // AbZipKindOf has used the same stream, so the reading starts over at the first byte. A file
      // shorter than four bytes fails the count test and is unknown.
      stream.Seek(0, TSeekOrigin::soBeginning);
      const bool entry_first = stream.Read(head, 4) == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
      return entry_first ? atZip : atUnknown;
    }
    case atSelfExtZip:
      return static_cast<uint8_t>(AbSelfExtractingKindOf(stream));
    case atTar:
      return static_cast<uint8_t>(AbTarKindOf(stream));
    case atGzip:
    case atGzippedTar:
      return static_cast<uint8_t>(AbGzipKindOf(stream));
    default:
      return atUnknown;
  }
}

}  // namespace

uint8_t AbArchiveTypeOf(const AnsiString& FileName, uint8_t Given) {
  const int64_t size = FileSizeOf(FileName);
  // A type named by the caller stands unchecked while there is no file, and is tested against the
  // content once there is one. An empty file counts as existing here, unlike in the search by
  // extension below.
  if (Given != atUnknown) {
    if (size < 0) return Given;
    if (Given == atSpannedZip || Given > atCab) return atUnknown;
    return TestContent(FileName, Given);
  }
  const AnsiString ext = UpperCase(ExtractFileExt(AbDiskPath(FileName)));
  // The extension only chooses which test to run; the result comes from the content. A .zip
  // without zip content is therefore unknown rather than a zip.
  if (size > 0) {
    if (ext == ".EXE") return TestContent(FileName, atSelfExtZip);
    if (ext == ".ZIP") return TestContent(FileName, atZip);
    if (ext == ".TAR") return TestContent(FileName, atTar);
    // Both extensions take the same test, and what AbGzipKindOf reports decides between plain gzip
    // and a gzipped tar, whatever the name says.
    if (ext == ".GZ" || ext == ".TGZ") return TestContent(FileName, atGzip);
    if (ext == ".CAB") return TestContent(FileName, atCab);
    return atUnknown;
  }
  // For a missing or empty file the name is all there is to go by: "new.tgz" gives atGzippedTar.
  // An .exe has no entry here, so a new self-extracting file is not derived from its name.
  if (ext == ".ZIP") return atZip;
  if (ext == ".TAR") return atTar;
  if (ext == ".GZ") return atGzip;
  if (ext == ".TGZ") return atGzippedTar;
  if (ext == ".CAB") return atCab;
  return atUnknown;
}

// --- TAbBaseBrowser ---

TAbBaseBrowser::TAbBaseBrowser(TComponent* owner) : TAbBaseComponent(owner) {}

TAbBaseBrowser::~TAbBaseBrowser() {
  // The archive goes first because its event lambdas hold a pointer to this component and use the
  // meters.
  archive_.reset();
  SetMeter(item_meter_, nullptr);
  SetMeter(archive_meter_, nullptr);
}

void TAbBaseBrowser::CloseArchive() {
  // Assigning an empty name does the whole job: the old archive is saved and released and OnChange
  // fires. Without a name nothing happens, not even the event.
  if (!file_name_.empty()) SetFileName(AnsiString());
}

void TAbBaseBrowser::ReleaseArchive(bool Save) {
  // The archive goes in every case, so that a failed save cannot leave an archive
  // behind that every later open would try to save again.
  std::unique_ptr<TAbArchive> old = std::move(archive_);
  // archive_ is already null while this runs, though the events of the old archive still arrive. A
  // handler that calls AddFiles or Save on the component now gets EAbNoArchive.
  if (Save && old) old->Save();
}

void TAbBaseBrowser::SetBaseDirectory(const AnsiString& Value) {
  if (archive_) {
    archive_->SetBaseDirectory(Value);
    // The value is read back so that the component shows the directory as the archive holds it. If
    // the archive rejects it with an exception, the old value stays.
    base_directory_ = archive_->BaseDirectory();
  } else {
    base_directory_ = Value;
  }
}

void TAbBaseBrowser::SetLogFile(const AnsiString& Value) {
  log_file_ = Value;
  if (Designing()) return;
  if (archive_) archive_->SetLogFile(Value);
  // Naming a log file switches logging on and an empty name switches it off. SetLogging alone can
  // change the switch afterwards without touching the name.
  SetLogging(!Value.empty());
}

void TAbBaseBrowser::SetLogging(bool Value) {
  logging_ = Value;
  if (Designing()) return;
  if (archive_) archive_->SetLogging(Value);
}

void TAbBaseBrowser::SetSpanningThreshold(int32_t Value) {
  spanning_threshold_ = Value;
  if (archive_) archive_->SetSpanningThreshold(Value);
}

void TAbBaseBrowser::SetTempDirectory(const AnsiString& Value) {
  temp_directory_ = Value;
  if (archive_) archive_->SetTempDirectory(Value);
}

void TAbBaseBrowser::SetMeter(TAbMeterLink*& Slot, TAbMeterLink* Value) {
  if (Slot == Value) return;
  TAbMeterLink* old = Slot;
  // The slot changes before the test below, so that the test sees only remaining holders. With one
  // meter in both slots, clearing the first keeps the link and clearing the second removes it.
  Slot = Value;
  // The link stays while another slot still holds the meter.
  if (old != nullptr && old != item_meter_ && old != archive_meter_) old->RemoveFreeNotification(this);
  if (Value != nullptr) Value->FreeNotification(this);
}

void TAbBaseBrowser::SetItemProgressMeter(TAbMeterLink* Value) { SetMeter(item_meter_, Value); }
void TAbBaseBrowser::SetArchiveProgressMeter(TAbMeterLink* Value) { SetMeter(archive_meter_, Value); }

void TAbBaseBrowser::SetOnRequestImage(TAbRequestImageEvent Value) {
  on_request_image_ = std::move(Value);
  if (archive_) archive_->OnRequestImage = on_request_image_;
}

void TAbBaseBrowser::Loaded() {
  TAbBaseComponent::Loaded();
  DoChange();
}

void TAbBaseBrowser::Notification(TComponent* component, TOperation operation) {
  TAbBaseComponent::Notification(component, operation);
  if (operation != opRemove) return;
  // The meter is being destroyed by its owner; a pointer kept here would dangle at the next
  // progress event. Both slots are checked because one meter may sit in both.
  if (component == item_meter_) item_meter_ = nullptr;
  if (component == archive_meter_) archive_meter_ = nullptr;
}

void TAbBaseBrowser::ResetMeters() {
  if (archive_meter_ != nullptr) archive_meter_->Reset();
  if (item_meter_ != nullptr) item_meter_->Reset();
}

void TAbBaseBrowser::DoArchiveItemProgress(TAbArchiveItem* Item, uint8_t Progress, bool& Abort) {
  // Preset so that work goes on when no handler is assigned or the handler leaves the flag alone.
  Abort = false;
  if (item_meter_ != nullptr) item_meter_->DoProgress(Progress);
  if (OnArchiveItemProgress) OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbBaseBrowser::DoArchiveProgress(uint8_t Progress, bool& Abort) {
  Abort = false;
  if (archive_meter_ != nullptr) archive_meter_->DoProgress(Progress);
  if (OnArchiveProgress) OnArchiveProgress(this, Progress, Abort);
}

void TAbBaseBrowser::DoChange() {
  if (OnChange) OnChange(this);
}

void TAbBaseBrowser::DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm) {
  // Without a handler every item is processed. The item meter starts again here because a new item
  // is about to begin.
  Confirm = true;
  if (item_meter_ != nullptr) item_meter_->Reset();
  if (OnConfirmProcessItem) OnConfirmProcessItem(this, Item, ProcessType, Confirm);
}

void TAbBaseBrowser::DoLoad() {
  if (OnLoad) OnLoad(this);
}

void TAbBaseBrowser::DoProcessItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                          TAbErrorClass ErrorClass, int32_t ErrorCode) {
  // Counted whether or not a handler is assigned: ExtractToStream compares this count before and
  // after to learn whether its entry failed.
  ++failure_count_;
  if (OnProcessItemFailure) OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

// Needs archive_ to be set, and runs before Load so that the load already sees the settings and
// can report through the events.
void TAbBaseBrowser::InitArchive() {
  ResetMeters();
  TAbArchive& a = *archive_;
  a.SetSpanningThreshold(spanning_threshold_);
  a.SetLogFile(log_file_);
  a.SetLogging(logging_);
  a.SetTempDirectory(temp_directory_);
  // This is the component's own setter, which passes the directory on and takes back the archive's
  // form of it.
  SetBaseDirectory(base_directory_);
  // The lambdas capture this component, so the archive must not outlive it; archive_ owns the
  // object and keeps to that.
  a.OnArchiveProgress = [this](TObject*, uint8_t Progress, bool& Abort) { DoArchiveProgress(Progress, Abort); };
  a.OnArchiveItemProgress = [this](TObject*, TAbArchiveItem* Item, uint8_t Progress, bool& Abort) {
    DoArchiveItemProgress(Item, Progress, Abort);
  };
  a.OnConfirmProcessItem = [this](TObject*, TAbArchiveItem* Item, TAbProcessType Type, bool& Confirm) {
    DoConfirmProcessItem(Item, Type, Confirm);
  };
  a.OnLoad = [this](TObject*) { DoLoad(); };
  a.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* Item, TAbProcessType Type, TAbErrorClass Class,
                                  int32_t Code) { DoProcessItemFailure(Item, Type, Class, Code); };
  a.OnRequestImage = on_request_image_;
}

void TAbBaseBrowser::OpenExisting() {
  switch (archive_type_) {
    case atZip:
    case atSpannedZip:
    case atSelfExtZip:
      // The three zip types share one class and are opened for reading only, while tar and gzip
      // files are opened for reading and writing.
      archive_ = std::make_unique<TAbZipArchive>(file_name_, kZipReadMode);
      break;
    case atTar:
      archive_ = std::make_unique<TAbTarArchive>(file_name_, kTarGzipOpenMode);
      break;
    case atGzip:
    case atGzippedTar: {
      auto gzip = std::make_unique<TAbGzipArchive>(file_name_, kTarGzipOpenMode);
      // Must be known before Load, which runs at the end of this method.
      if (archive_type_ == atGzippedTar) gzip->SetHoldsTar(true);
      archive_ = std::move(gzip);
      break;
    }
    default:
      // Reached by types without a case above, cabinets and unknown content among them. archive_
      // has not been assigned at this point, so no half-built archive remains.
      throw EAbUnhandledType();
  }
  InitArchive();
  // An archive whose load fails stays held, invalid: operations raise EAbNoArchive.
  archive_->Load();
}

// --- TAbCustomZipBrowser ---

void TAbCustomZipBrowser::SetFileName(const AnsiString& Value) {
  // The name is stored before anything can fail, so it stays the new one even when opening raises
  // an exception. At design time storing it is all that happens.
  file_name_ = Value;
  if (Designing()) return;
  try {
    ReleaseArchive(true);
  } catch (const std::exception&) {
    // The browser only reads: a failed save of the previous archive is dropped.
  }
  // A name without a file is no error for the browser: it simply holds no archive, and GetItem
  // raises EAbNoArchive. An empty file does pass this test.
  if (!file_name_.empty() && FileSizeOf(file_name_) >= 0) {
    // With ForceType on, the type set earlier is used as it is and the content is not consulted.
    if (!ForceType()) SetArchiveType(AbArchiveTypeOf(file_name_, atUnknown));
    OpenExisting();
  }
  DoChange();
}

TAbArchiveItem* TAbCustomZipBrowser::GetItem(int32_t Index) const {
  if (!archive_) throw EAbNoArchive();
  return archive_->Items(Index);
}

// The browser does not change archives, so the comment is ignored; TAbCustomZipper replaces this
// with a version that stores it.
void TAbCustomZipBrowser::SetZipfileComment(const AnsiString&) {}

void TAbCustomZipBrowser::SetPassword(const AnsiString& Value) {
  // Kept even when no zip is open, so that a password given before the file name reaches the
  // archive through InitArchive.
  password_ = Value;
  if (auto* zip = ZipArchive()) zip->SetPassword(Value);
}

void TAbCustomZipBrowser::SetOnRequestLastDisk(TAbRequestDiskEvent Value) {
  on_request_last_disk_ = std::move(Value);
  if (auto* zip = ZipArchive()) zip->OnRequestLastDisk = on_request_last_disk_;
}

void TAbCustomZipBrowser::SetOnRequestNthDisk(TAbRequestNthDiskEvent Value) {
  on_request_nth_disk_ = std::move(Value);
  if (auto* zip = ZipArchive()) zip->OnRequestNthDisk = on_request_nth_disk_;
}

void TAbCustomZipBrowser::SetOnRequestBlankDisk(TAbRequestDiskEvent Value) {
  on_request_blank_disk_ = std::move(Value);
  if (auto* zip = ZipArchive()) zip->OnRequestBlankDisk = on_request_blank_disk_;
}

void TAbCustomZipBrowser::InitArchive() {
  TAbBaseBrowser::InitArchive();
  // Set before Load.
  if (auto* gzip = dynamic_cast<TAbGzipArchive*>(archive_.get())) gzip->SetAutoOpenTar(tar_auto_handle_);
  TAbZipArchive* zip = ZipArchive();
  if (zip == nullptr) return;
  // From here on only zip archives are concerned. The blank-disk request is not handed over here
  // but in TAbCustomZipper::InitArchive.
  zip->SetPassword(password_);
  zip->OnRequestLastDisk = on_request_last_disk_;
  zip->OnRequestNthDisk = on_request_nth_disk_;
}

// --- TAbCustomZipper ---

TAbCustomZipper::TAbCustomZipper(TComponent* owner) : TAbCustomZipBrowser(owner) {}

void TAbCustomZipper::SetFileName(const AnsiString& Value) {
  file_name_ = Value;
  if (Designing()) return;
  // Unlike in the browser, a failed save reaches the caller. The new file is then not opened:
  // file_name_ already has the new name, but there is no archive.
  ReleaseArchive(true);
  if (!file_name_.empty()) {
    if (FileSizeOf(file_name_) >= 0) {
      if (!ForceType()) SetArchiveType(AbArchiveTypeOf(file_name_, atUnknown));
      OpenExisting();
    } else {
      // The file is missing, so the type follows from the extension alone unless ForceType keeps
      // the one already set.
      if (!ForceType()) SetArchiveType(AbArchiveTypeOf(file_name_, atUnknown));
      switch (ArchiveType()) {
        case atZip:
          // A new archive has nothing to load: OpenExisting is bypassed and InitArchive is called
          // directly below.
          archive_ = std::make_unique<TAbZipArchive>(file_name_, kCreateMode);
          break;
        case atTar:
          archive_ = std::make_unique<TAbTarArchive>(file_name_, kCreateMode);
          break;
        case atGzip:
        case atGzippedTar: {
          auto gzip = std::make_unique<TAbGzipArchive>(file_name_, kCreateMode);
          if (ArchiveType() == atGzippedTar) gzip->SetHoldsTar(true);
          archive_ = std::move(gzip);
          break;
        }
        default:
          // Spanned and self-extracting zips can be opened but not created here, and end up in
          // this branch along with cabinets and unknown extensions.
          throw EAbUnhandledType();
      }
      InitArchive();
    }
  }
  DoChange();
}

void TAbCustomZipper::AddFiles(const AnsiString& FileMask, int32_t SearchAttr) {
  if (!archive_) throw EAbNoArchive();
  archive_->AddFiles(FileMask, SearchAttr);
  // Reached only when the call above returns normally; an exception leaves OnChange unfired.
  DoChange();
}

void TAbCustomZipper::Save() {
  if (!archive_) throw EAbNoArchive();
  archive_->Save();
  DoChange();
}

void TAbCustomZipper::SetZipfileComment(const AnsiString& Value) {
  TAbZipArchive* zip = ZipArchive();
  // Raised for an open tar or gzip archive too, since the comment exists only for zips.
  if (zip == nullptr) throw EAbNoArchive();
  zip->SetZipfileComment(Value);
}

void TAbCustomZipper::SetAutoSave(bool Value) {
  auto_save_ = Value;
  if (archive_) archive_->SetAutoSave(Value);
}

void TAbCustomZipper::SetCompressionMethodToUse(TAbZipSupportedMethod Value) {
  compression_method_ = Value;
  if (auto* zip = ZipArchive()) zip->SetCompressionMethodToUse(Value);
}

void TAbCustomZipper::SetDeflationOption(TAbZipDeflationOption Value) {
  deflation_option_ = Value;
  if (auto* zip = ZipArchive()) zip->SetDeflationOption(Value);
}

void TAbCustomZipper::SetDeflateThreads(int32_t Value) {
  // Negative counts are stored as 0, and the archive gets the corrected value rather than the one
  // passed in.
  deflate_threads_ = Value < 0 ? 0 : Value;
  if (auto* zip = ZipArchive()) zip->SetDeflateThreads(deflate_threads_);
}

void TAbCustomZipper::SetDOSMode(bool Value) {
  dos_mode_ = Value;
  if (archive_) archive_->SetDOSMode(Value);
}

void TAbCustomZipper::SetStoreOptions(TAbStoreOptions Value) {
  store_options_ = Value;
  if (archive_) archive_->SetStoreOptions(Value);
}

void TAbCustomZipper::SetArchiveSaveProgressMeter(TAbMeterLink* Value) {
  if (save_meter_ == Value) return;
  // The free notification is shared by the meter slots, so it is withdrawn only if neither the
  // item slot nor the archive slot holds the same meter.
  if (save_meter_ != nullptr && save_meter_ != ItemProgressMeter() && save_meter_ != ArchiveProgressMeter())
    save_meter_->RemoveFreeNotification(this);
  save_meter_ = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TAbCustomZipper::Notification(TComponent* component, TOperation operation) {
  TAbCustomZipBrowser::Notification(component, operation);
  // The inherited method clears its own two slots; this one must be cleared as well in case the
  // same meter was used for all three.
  if (operation == opRemove && component == save_meter_) save_meter_ = nullptr;
}

void TAbCustomZipper::ResetMeters() {
  TAbCustomZipBrowser::ResetMeters();
  if (save_meter_ != nullptr) save_meter_->Reset();
}

void TAbCustomZipper::DoConfirmSave(bool& Confirm) {
  // Without a handler the save goes ahead.
  Confirm = true;
  if (OnConfirmSave) OnConfirmSave(this, Confirm);
}

void TAbCustomZipper::DoSave() {
  if (OnSave) OnSave(this);
}

void TAbCustomZipper::DoArchiveSaveProgress(uint8_t Progress, bool& Abort) {
  Abort = false;
  if (save_meter_ != nullptr) save_meter_->DoProgress(Progress);
  if (OnArchiveSaveProgress) OnArchiveSaveProgress(this, Progress, Abort);
}

void TAbCustomZipper::InitArchive() {
  TAbCustomZipBrowser::InitArchive();
  // The format-neutral settings reach every archive, as their setters do: a tar
  // written through the kit strips paths like a zip.
  archive_->SetAutoSave(auto_save_);
  archive_->SetDOSMode(dos_mode_);
  archive_->SetStoreOptions(store_options_);
  TAbZipArchive* zip = ZipArchive();
  if (zip == nullptr) return;
  // The remaining settings and events are for zips only. Saving a tar or gzip archive therefore
  // does not drive the save meter or fire OnConfirmSave and OnSave through this wiring.
  zip->SetCompressionMethodToUse(compression_method_);
  zip->SetDeflationOption(deflation_option_);
  zip->SetDeflateThreads(deflate_threads_);
  zip->OnArchiveSaveProgress = [this](TObject*, uint8_t Progress, bool& Abort) {
    DoArchiveSaveProgress(Progress, Abort);
  };
  zip->OnConfirmSave = [this](TObject*, bool& Confirm) { DoConfirmSave(Confirm); };
  zip->OnSave = [this](TObject*) { DoSave(); };
  zip->OnRequestBlankDisk = OnRequestBlankDisk();
  // The zip archive gets its compression routines as function pointers. They are set here and not
  // in the browser, which does not add entries.
  zip->InsertHelper = AbZipFromFile;
  zip->InsertFromStreamHelper = AbZipFromStream;
}

// --- TAbCustomZipKit ---

bool TAbCustomZipKit::ExtractToStream(const AnsiString& Name, TStream& Stream) {
  if (!archive_) throw EAbNoArchive();
  archive_->CheckValid();
  // A name that is not in the archive gives false without an event or an exception.
  if (archive_->FindFile(Name) < 0) return false;
  // Entry failures may arrive as an OnProcessItemFailure event instead of an exception, so the
  // count is compared: 3 before and 4 after means that this extraction failed. The count runs on
  // between calls, hence the copy.
  const int32_t failures = failure_count_;
  archive_->ExtractToStream(Name, Stream);
  return failure_count_ == failures;
}

void TAbCustomZipKit::SetExtractOptions(TAbExtractOptions Value) {
  extract_options_ = Value;
  if (archive_) archive_->SetExtractOptions(Value);
}

void TAbCustomZipKit::SetPasswordRetries(uint8_t Value) {
  password_retries_ = Value;
  if (auto* zip = ZipArchive()) zip->SetPasswordRetries(Value);
}

void TAbCustomZipKit::DoConfirmOverwrite(AnsiString& Name, bool& Confirm) {
  // Without a handler existing files are overwritten. Name is passed by reference, so a handler
  // can also change it.
  Confirm = true;
  if (OnConfirmOverwrite) OnConfirmOverwrite(Name, Confirm);
}

void TAbCustomZipKit::DoNeedPassword(AnsiString& NewPassword) {
  if (OnNeedPassword) {
    OnNeedPassword(this, NewPassword);
    // Storing the answer keeps it for later entries and for the next archive, and passes it to the
    // zip now open. Without a handler the stored password stays as it was.
    SetPassword(NewPassword);
  }
}

void TAbCustomZipKit::InitArchive() {
  TAbCustomZipper::InitArchive();
  // Settings for extraction reach every archive type; the password handling and the helpers below
  // are for zips only.
  archive_->SetExtractOptions(extract_options_);
  archive_->OnConfirmOverwrite = [this](AnsiString& Name, bool& Confirm) { DoConfirmOverwrite(Name, Confirm); };
  TAbZipArchive* zip = ZipArchive();
  if (zip == nullptr) return;
  zip->SetPasswordRetries(password_retries_);
  zip->OnNeedPassword = [this](TObject*, AnsiString& NewPassword) {
    // The answer returns to the archive through NewPassword. An empty answer from an assigned
    // handler is passed back as it is and does not raise the exception below.
    DoNeedPassword(NewPassword);
    // Nobody to ask: the password the kit has (or none) does not open the entry.
    // That is the entry's failure, not an abort by the user.
    if (NewPassword.empty() && !OnNeedPassword) throw EAbZipInvalidPassword();
  };
  // The decompression routines are connected at this level only, so a plain zipper or browser does
  // not set them.
  zip->ExtractHelper = AbUnzipToFile;
  zip->ExtractToStreamHelper = AbUnzipToStream;
  zip->TestHelper = AbTestZipItem;
}

}  // namespace pelvar
