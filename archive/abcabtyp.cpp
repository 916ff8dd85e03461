/*
 * Drives the cabinet library from the archive class: a compressor context builds new cabinets, and
 * a decompressor context lists, extracts and tests files. Both work through callbacks that meet in
 * shared members: the current item and its byte count feed the progress events, while extract_out_
 * and discard_ tell the write callback where unpacked bytes go. Listing, extraction and testing
 * are all one full FDICopy pass that differs only in how its notify function answers. Adding hands
 * a file to the compressor at once, but the cabinet is finished by the flush in SaveArchive or the
 * destructor.
 */
#include "archive/abcabtyp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "archive/abconst.h"
#include "archive/abexcept.h"
#include "archive/abutils.h"
#include "platform/codepage.h"
#include "platform/streams.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Marks a stored name as UTF-8. LoadArchive strips the bit from an item's attributes, since the
// name is already converted by then.
constexpr uint16_t kNameIsUtf = 0x80;

// The directory part (with its separator) and the name part of a path; both
// separators count.
void SplitCabPath(const AnsiString& Path, AnsiString& Dir, AnsiString& Name) {
  // The last separator of either kind decides: "a\b/c.txt" gives "a\b/" and "c.txt". Without a
  // separator the directory part is empty.
  const size_t sep = Path.find_last_of("\\/");
  if (sep == AnsiString::npos) {
    Dir.clear();
    Name = Path;
  } else {
    Dir = Path.substr(0, sep + 1);
    Name = Path.substr(sep + 1);
  }
}

AnsiString NamePart(const AnsiString& Path) {
  AnsiString dir, name;
  SplitCabPath(Path, dir, name);
  return name;
}

bool IsWriteMode(uint16_t Mode) {
  // The low two bits carry the access mode, so sharing flags do not disturb the last two tests.
  // 0xFFFF needs its own test, as its low bits are 3.
  return Mode == 0xFFFF || Mode == fmCreate || (Mode & 3) == fmOpenWrite || (Mode & 3) == fmOpenReadWrite;
}

}  // namespace

void AbBindCabinetLibrary() {
  if (!LoadCabinetLibrary()) throw EAbNoCabinetDll();
}

// --- TAbCabArchive ---

TAbCabArchive::TAbCabArchive(const AnsiString& FileName, uint16_t Mode)
    : TAbArchive(FileName, Mode, TAbNoArchiveStream{}) {
  // The library takes the cabinet's folder and name apart; the separator stays on the folder part,
  // so the two join without adding one.
  SplitCabPath(FileName, cab_path_, cab_name_);
  open_mode_ = IsWriteMode(Mode) ? 1 : 0;
  SetSpanningThreshold(0);
}

TAbCabArchive::~TAbCabArchive() {
  // Files added and not yet written go out now; a destructor cannot report a failure.
  if (fci_ != nullptr && unsaved_) FCIFlushCabinet(fci_, false);
  // The contexts go before the last progress event. That event may run a handler that throws, and
  // an exception leaving a destructor would end the program, hence the catch.
  ReleaseContexts();
  bool abort = false;
  try {
    DoArchiveProgress(0, abort);
  } catch (...) {
  }
}

// The handles are cleared as they are destroyed, so a second call does nothing and the next
// extraction sees a null fdi_ and makes a new decompressor.
void TAbCabArchive::ReleaseContexts() {
  if (fdi_ != nullptr) FDIDestroy(fdi_);
  fdi_ = nullptr;
  if (fci_ != nullptr) FCIDestroy(fci_);
  fci_ = nullptr;
}

uint16_t TAbCabArchive::LibraryCompression() const {
  switch (compression_type_) {
    case ctNone:
      return tcompTYPE_NONE;
    case ctMSZIP:
      return tcompTYPE_MSZIP;
    case ctLZX:
      return tcompLZX_18;
  }
  return tcompTYPE_MSZIP;
}

AnsiString TAbCabArchive::NameFromCabinet(const AnsiString& Raw, uint16_t Attributes) {
  return (Attributes & kNameIsUtf) != 0 ? Utf8ToAnsi(Raw) : AbOemToChar(Raw);
}

void TAbCabArchive::SetSpanningThreshold(int32_t Value) {
  // Without this a negative value would turn into a huge limit in the unsigned cb: -1 would become
  // 4294967295.
  if (Value < 0) Value = 0;
  TAbArchive::SetSpanningThreshold(Value);
  fci_params_.cb = static_cast<uint32_t>(Value);
}

void TAbCabArchive::DoConfirmOverwrite(AnsiString& Name, bool& Confirm) {
  // With no handler set the answer stays true, and the existing file is overwritten.
  Confirm = true;
  if (OnConfirmOverwrite) OnConfirmOverwrite(Name, Confirm);
}

std::unique_ptr<TAbArchiveItem> TAbCabArchive::CreateItem(const AnsiString& FileName) {
  auto item = std::make_unique<TAbCabItem>();
  item->SetCompressedSize(0);
  // The disk name stays a path the file system understands; the stored name is
  // converted to the cabinet's code page only when it is handed to the library.
  item->SetDiskFileName(ExpandFileName(AbDiskPath(FileName)));
  item->SetFileName(FixName(FileName));
  return item;
}

void TAbCabArchive::Add(std::unique_ptr<TAbArchiveItem> Item) {
  if (!CreatedForWriting()) {
    // The item is still owned by this call, so it is destroyed on return; the failure event must
    // not keep the pointer.
    DoProcessItemFailure(Item.get(), ptAdd, ecCabError, 0);
    return;
  }
  CheckValid();
  // The cabinet holds the file under the file-name part of its stored name; the
  // item carries that name, so that two files of one name cannot both go in.
  Item->SetFileName(NamePart(Item->FileName()));
  // Adding "a/x.txt" and then "b/x.txt" raises here, because both have become "x.txt".
  if (FindFile(Item->FileName()) >= 0) throw EAbDuplicateName();
  bool confirm = true;
  DoConfirmProcessItem(Item.get(), ptAdd, confirm);
  if (!confirm) return;
  Item->SetAction(aaAdd);
  // The size comes from the file on disk (the stored name has lost its path).
  const AnsiString source = Item->DiskFileName();
  struct stat st;
  if (::stat(AbSysPath(source).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw EAbFileNotFound();
  // The item's size is a 32-bit signed number, so a larger file is recorded as INT32_MAX rather
  // than wrapping to a negative size.
  Item->SetUncompressedSize(static_cast<int32_t>(std::min<int64_t>(st.st_size, INT32_MAX)));
  if (fci_ == nullptr) CreateCompressor();
  // Set before the library is called, because fnStatus reports progress for the current item while
  // the file is being added.
  SetCurrentItem(Item.get());
  item_progress_ = 0;
  if (!FCIAddFile(fci_, source, AbCharToOem(Item->FileName()), false, LibraryCompression())) {
    // The throw destroys the item, so the current item must not go on pointing to it.
    SetCurrentItem(nullptr);
    throw EAbFCIAddFileError();
  }
  // Only a file the library has accepted enters the list, which takes over its ownership.
  ItemList().Add(std::move(Item));
  unsaved_ = true;
  SetIsDirty(true);
}

void TAbCabArchive::CreateCompressor() {
  // Starts from cleared parameters and fills them from the archive's settings, so thresholds set
  // before the first Add or the load take effect here.
  fci_params_ = CCAB{};
  fci_params_.cb = GetSpanningThreshold() > 0 ? static_cast<uint32_t>(GetSpanningThreshold()) : 0;
  fci_params_.cbFolderThresh = folder_threshold_ > 0 ? static_cast<uint32_t>(folder_threshold_) : 0;
  fci_params_.iCab = 1;
  fci_params_.iDisk = 0;
  fci_params_.szCab = cab_name_;
  fci_params_.szCabPath = cab_path_;

  FCICallbacks callbacks;
  callbacks.fnFilePlaced = [](CCAB&, const AnsiString&, int32_t, bool, void*) { return 0; };
  callbacks.fnGetOpenInfo = [this](const AnsiString& Name, uint16_t& Date, uint16_t& Time, uint16_t& Attribs,
                                   int32_t& Err, void*) {
    const int32_t attr = AbReadFileAttr(Name);
    const int32_t age = AbFileAge(Name);
    // Returning false with Err set makes a source that cannot be examined fail to open, instead of
    // being stored with a made-up date.
    if (attr < 0 || age == -1) {
      Err = 1;
      return false;
    }
    // The mask also keeps bit 0x80 clear, so the name, which Add converts to OEM, is never marked
    // as UTF-8.
    Attribs = static_cast<uint16_t>(attr & 0x27);
    // The age holds the date in its upper 16 bits and the time in its lower 16; ExtractItemAt
    // joins them again in the same order.
    Date = static_cast<uint16_t>(static_cast<uint32_t>(age) >> 16);
    Time = static_cast<uint16_t>(age & 0xFFFF);
    item_progress_ = 0;
    return true;
  };
  callbacks.fnStatus = [this](uint32_t Type, uint32_t, uint32_t Read, void*) -> int32_t {
    TAbArchiveItem* item = CurrentItem();
    if (Type != statusFile || item == nullptr) return 0;
    item_progress_ += Read;
    bool abort = false;
    // An empty file is done as soon as it is placed.
    const int32_t whole = item->UncompressedSize();
    // The test for a size of 0 also keeps it from being used as a divisor.
    const uint8_t percent =
        whole <= 0 ? 100 : static_cast<uint8_t>(AbPercentOf(static_cast<int32_t>(item_progress_), whole));
    DoArchiveItemProgress(item, percent, abort);
    // A result of -1 makes the library stop; SaveArchive recognises this by FCIERR_USER_ABORT.
    return abort ? -1 : 0;
  };
  callbacks.fnGetNextCabinet = [this](CCAB& Params, uint32_t, void*) {
    AnsiString name;
    bool abort = false;
    // Volumes are numbered one below iCab, which starts at 1: an iCab of 2 asks for volume 1. A
    // handler that sets abort ends the set.
    if (OnRequestImage)
      OnRequestImage(this, Params.iCab - 1, name, abort);
    else
      name = AbSpanVolumeName(ArchiveName(), Params.iCab - 1);
    if (abort) return false;
    // Only the name is taken; a folder in the handler's answer is dropped, as szCabPath already
    // says where the cabinets go.
    Params.szCab = NamePart(name);
    return true;
  };
  fci_ = FCICreate(&erf_, callbacks, &fci_params_, this);
  if (fci_ == nullptr) {
    ReleaseContexts();
    throw EAbFCICreateError();
  }
}

void TAbCabArchive::LoadArchive() {
  if (CreatedForWriting()) {
    CreateCompressor();
    return;
  }
  CreateDecompressor();
  const AnsiString file = AbDiskPath(ArchiveName());
  // Checked ahead of the format, so that an unreadable file raises EAbReadError and is not
  // reported as an invalid cabinet.
  if (::access(AbSysPath(file).c_str(), R_OK) != 0) {
    ReleaseContexts();
    throw EAbReadError();
  }
  if (!FDIIsCabinet(fdi_, file, &cab_info_)) {
    ReleaseContexts();
    throw EAbInvalidCabFile();
  }
  set_id_ = cab_info_.setID;
  current_cab_ = cab_info_.iCabinet;

  // Builds the item list. Answering 0 for a file tells the library to skip its data, so listing
  // unpacks nothing.
  auto notify = [this](FDINOTIFICATIONTYPE Type, FDINOTIFICATION& N) -> intptr_t {
    switch (Type) {
      case fdintCABINET_INFO:
        set_id_ = N.setID;
        current_cab_ = N.iCabinet;
        next_cabinet_ = N.psz1;
        next_disk_ = N.psz2;
        return 0;
      case fdintPARTIAL_FILE:
      case fdintCOPY_FILE: {
        // Partial: the file continues from a previous cabinet or into the next one.
        constexpr uint16_t kContinuedToNext = 0xFFFE;
        auto item = std::make_unique<TAbCabItem>();
        item->SetFileName(NameFromCabinet(N.psz1, N.attribs));
        item->SetUncompressedSize(N.cb);
        item->SetLastModFileDate(N.date);
        item->SetLastModFileTime(N.time);
        item->SetExternalFileAttributes(N.attribs & ~kNameIsUtf);
        item->SetIsEncrypted(false);
        item->SetPartialFile(Type == fdintPARTIAL_FILE || N.iFolder == kContinuedToNext);
        item->SetAction(aaNone);
        ItemList().Add(std::move(item));
        return 0;
      }
      default:
        return 0;
    }
  };
  if (!FDICopy(fdi_, cab_name_, cab_path_, 0, notify, this)) {
    ReleaseContexts();
    throw EAbFDICopyError();
  }
  bool abort = false;
  DoArchiveProgress(100, abort);
}

void TAbCabArchive::CreateDecompressor() {
  AbBindCabinetLibrary();
  fdi_ = FDICreate(
      [this](intptr_t, const void* Buffer, uint32_t Count) -> uint32_t {
        // The library treats a count below the requested one as a write error. Dropped bytes must
        // therefore be reported as written, while having no sink outside a test gives 0 and fails.
        if (extract_out_ == nullptr) return discard_ ? Count : 0;
        uint32_t done = 0;
        while (done < Count) {
          // Blocks of at most 2^30 bytes keep the count positive when cast to a signed 32-bit
          // number.
          const uint32_t chunk = std::min<uint32_t>(Count - done, 1u << 30);
          const int32_t wrote = extract_out_->Write(static_cast<const uint8_t*>(Buffer) + done,
                                                    static_cast<int32_t>(chunk));
          if (wrote <= 0) break;
          done += static_cast<uint32_t>(wrote);
        }
        return done;
      },
      -1, &erf_);
  if (fdi_ == nullptr) throw EAbFDICreateError();
}

void TAbCabArchive::ExtractItemAt(int32_t Index, const AnsiString& UseName) {
  TAbArchiveItem* item = Items(Index);
  SetCurrentItem(item);
  if (fdi_ == nullptr) CreateDecompressor();
  // The file goes to a work file beside the target, which takes its place only when
  // the whole file was written.
  AnsiString target;
  AnsiString work;
  // The work file is written, dated and given its attributes through the descriptor it
  // was made with (its name lies in a folder others may write).
  int work_fd = -1;
  // Closes the work file's descriptor on every way out, exceptions included.
  struct TCloses {
    int& fd;
    ~TCloses() {
      if (fd >= 0) ::close(fd);
    }
  } closes{work_fd};
  std::unique_ptr<TFileStream> out;
  bool closed = false;
  // The file is looked up by its converted name and not by its index, so the item must still carry
  // the name LoadArchive gave it.
  const AnsiString wanted = item->FileName();
  auto notify = [&](FDINOTIFICATIONTYPE Type, FDINOTIFICATION& N) -> intptr_t {
    if (Type == fdintCOPY_FILE || Type == fdintPARTIAL_FILE) {
      if (out || NameFromCabinet(N.psz1, N.attribs) != wanted) return 0;
      AnsiString name = UseName.empty() ? wanted : UseName;
      const TAbConfirmOverwriteEvent confirm = [this](AnsiString& Name, bool& Confirm) {
        DoConfirmOverwrite(Name, Confirm);
      };
      // A refusal skips the file and leaves the work name empty, which ends the extraction later
      // without a failure.
      if (!AbPrepareOutputPath(BaseDirectory(), name, ExtractOptions(), confirm)) return 0;
      target = name;
      const AnsiString disk = AbDiskPath(target);
      const size_t slash = disk.rfind('/');
      work_fd = AbOpenNewTempFile(slash == AnsiString::npos ? AnsiString(".") : disk.substr(0, slash), work);
      // The stream gets a duplicate, so work_fd stays open after the stream is gone, for the date,
      // the attributes and the final placing.
      const int write_fd = ::dup(work_fd);
      if (write_fd < 0) throw EFCreateError("Cannot create file \"" + work + "\"");
      out = std::make_unique<TFileStream>(write_fd, work);
      extract_out_ = out.get();
      return 1;
    }
    if (Type == fdintCLOSE_FILE_INFO) {
      extract_out_ = nullptr;
      out.reset();
      closed = true;
      return 1;
    }
    return 0;
  };
  bool ok = false;
  try {
    ok = FDICopy(fdi_, cab_name_, cab_path_, 0, notify, this);
  } catch (...) {
    // The write callback's pointer is cleared before the stream it points to is destroyed.
    extract_out_ = nullptr;
    out.reset();
    if (!work.empty()) ::unlink(AbSysPath(work).c_str());
    throw;
  }
  extract_out_ = nullptr;
  out.reset();
  // A copy that succeeds without the closing notice still counts as a failure, since the work file
  // may be incomplete.
  if (!ok || (!work.empty() && !closed)) {
    if (!work.empty()) ::unlink(AbSysPath(work).c_str());
    DoProcessItemFailure(item, ptExtract, ecCabError, 0);
    return;
  }
  if (work.empty()) return;  // not found, or the overwrite was refused
  const AnsiString disk = AbDiskPath(target);
  // The date and the attributes go on the work file before it takes the name: whatever
  // stood under the name (a link too) is replaced, never changed.
  AbFileSetDateFd(work_fd, (static_cast<int32_t>(item->LastModFileDate()) << 16) | item->LastModFileTime());
  AbWriteFileAttrFd(work_fd, static_cast<int32_t>(item->ExternalFileAttributes()));
  if (AbPlaceWorkFile(work_fd, work, disk) != 0) {
    ::unlink(AbSysPath(work).c_str());
    DoProcessItemFailure(item, ptExtract, ecCabError, 0);
    return;
  }
}

// Shared by extraction to a stream and by testing. Only the first file of the wanted name is
// taken; the sink and the discard flag are reset on both ways out, so that later calls do not
// inherit them.
bool TAbCabArchive::CopyItemTo(TAbArchiveItem* Item, TStream* Sink) {
  SetCurrentItem(Item);
  if (fdi_ == nullptr) CreateDecompressor();
  const AnsiString wanted = Item->FileName();
  bool taken = false, closed = false;
  auto notify = [&](FDINOTIFICATIONTYPE Type, FDINOTIFICATION& N) -> intptr_t {
    if (Type == fdintCOPY_FILE || Type == fdintPARTIAL_FILE) {
      if (taken || NameFromCabinet(N.psz1, N.attribs) != wanted) return 0;
      taken = true;
      return 1;
    }
    if (Type == fdintCLOSE_FILE_INFO) {
      closed = true;
      return 1;
    }
    return 0;
  };
  extract_out_ = Sink;
  discard_ = Sink == nullptr;
  bool ok = false;
  try {
    ok = FDICopy(fdi_, cab_name_, cab_path_, 0, notify, this);
  } catch (...) {
    extract_out_ = nullptr;
    discard_ = false;
    throw;
  }
  extract_out_ = nullptr;
  discard_ = false;
  // A pass that succeeds without meeting the name is a failure too, as is a file that was never
  // closed.
  return ok && taken && closed;
}

void TAbCabArchive::ExtractItemToStreamAt(int32_t Index, TStream& Stream) {
  if (!CopyItemTo(Items(Index), &Stream)) throw EAbFDICopyError();
}

void TAbCabArchive::TestItemAt(int32_t Index) {
  if (!CopyItemTo(Items(Index), nullptr)) throw EAbFDICopyError();
}

void TAbCabArchive::SaveArchive() {
  // An archive opened for reading has no compressor, so saving it does nothing.
  if (fci_ == nullptr) return;
  // A cabinet already written is written again only when files were added since.
  if (written_ && !unsaved_) return;
  if (!FCIFlushCabinet(fci_, false)) {
    if (erf_.erfOper == FCIERR_USER_ABORT) throw EAbUserAbort();
    throw EAbCabException(AbErrorText(AbFCIFlushCabinetError), AbFCIFlushCabinetError);
  }
  written_ = true;
  unsaved_ = false;
  for (int32_t i = 0; i < ItemCount(); ++i) Items(i)->SetAction(aaNone);
}

int32_t AbCabKindOf(const AnsiString& FileName) {
  try {
    TAbCabArchive cab(FileName, fmOpenRead | fmShareDenyNone);
    cab.Load();
  } catch (const EAbFDICreateError&) {
    return 0;
  }
  return AbCabTypeOf;
}

}  // namespace pelvar
