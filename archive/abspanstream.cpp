/*
 * Reads and writes one run of bytes spread over a chain of volume files, with a single volume open
 * at a time. Write splits its data where SpaceLeft runs out and goes on through NextVolume, while
 * Read goes on through AdvanceReadVolume; both get the next name from OnRequestImage by way of
 * RequestImage. volume_ is null after ReleaseVolume or a failed change of volume, and then Read,
 * Write, Seek and Size return 0 and SetSize does nothing. bytes_written_ counts for the current
 * volume, total_written_ across volumes.
 */
#include "archive/abspanstream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "archive/abexcept.h"
#include "archive/abutils.h"
#include "platform/exceptions.h"

namespace pelvar {

namespace {

// A new volume, made under its name as fmCreate makes a file (locked, then emptied), but
// never through a symbolic link under the name, nor into a file that has other names (a
// hard link) or is no file (a pipe, a device): whoever else may write into the folder
// cannot make the archive land in another file. (An empty file made there for the archive
// is taken.)
std::unique_ptr<TFileStream> CreateVolume(const AnsiString& Name) {
  const AnsiString disk = AbDiskPath(Name);
  const auto refused = [&disk](int error) {
    return EFCreateError("Cannot create file \"" + disk + "\". " + AnsiString(std::strerror(error)));
  };
  // O_TRUNC is left out on purpose: the file must keep its contents until the checks below have
  // passed. O_NONBLOCK keeps the open itself from waiting on a pipe or device and is cleared again
  // further down.
  const int fd = ::open(SysFileName(disk).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0666);
  if (fd < 0) throw refused(errno);
  struct stat st {};
  // The error is kept in a variable because the close below may overwrite errno.
  int error = 0;
  // The order matters: type and link count are checked first, then the lock is taken, and the file
  // is emptied last, so a file that is refused or locked elsewhere keeps its data. LOCK_NB makes a
  // held lock fail at once instead of waiting.
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EEXIST;
  } else if (st.st_nlink != 1) {
    error = EMLINK;
  } else if (const int flags = ::fcntl(fd, F_GETFL); flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
                                                     ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    throw refused(error);
  }
  return std::make_unique<TFileStream>(fd, disk);
}

bool DiskFileExists(const AnsiString& Name) {
  struct stat st;
  // stat follows links, so a link to a regular file counts as existing; a directory does not.
  return !Name.empty() && ::stat(AbSysPath(Name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Name with its extension (after the last separator) replaced by Ext.
AnsiString ReplaceExtension(const AnsiString& Name, const AnsiString& Ext) {
  const size_t sep = Name.find_last_of("\\/:");
  const size_t dot = Name.rfind('.');
  // A dot before the last separator belongs to a folder: "C:\a.b\set" with ".z01" gives
  // "C:\a.b\set.z01", while "C:\d\set.zip" gives "C:\d\set.z01".
  if (dot == AnsiString::npos || (sep != AnsiString::npos && dot < sep)) return Name + Ext;
  return Name.substr(0, dot) + Ext;
}

}  // namespace

TAbSpanStream::TAbSpanStream(const AnsiString& FileName, int32_t Threshold, TAbMediaType MediaType,
                             uint16_t Mode)
    : media_type_(MediaType), threshold_(Threshold), image_name_(FileName), file_mode_(Mode) {
  if (AbPathKind(FileName) != 2) throw EAbException("Full Path Required");
  const bool creates = (Mode & 0xFF00) == fmCreate;
  span_mode_ = (creates || (Mode & fmOpenWrite) != 0) ? smWriting : smReading;
  // Reading skips the medium check, so bytes_avail_ keeps its initial -1 until a later volume is
  // requested.
  if (span_mode_ == smReading || MediaUsable(FileName))
    OpenVolume(FileName, Mode);
  else
    throw EAbException("Invalid Media");
}

TAbSpanStream::~TAbSpanStream() = default;

// Records the free space in bytes_avail_ as a side effect. With -1, the space being unknown, the
// name passes only when no regular file stands under it.
bool TAbSpanStream::MediaUsable(const AnsiString& Name) {
  bytes_avail_ = AbFreeSpaceOf(Name);
  if (bytes_avail_ < -1) bytes_avail_ = INT32_MAX;
  return bytes_avail_ != -1 || !DiskFileExists(Name);
}

void TAbSpanStream::OpenVolume(const AnsiString& Name, uint16_t Mode) {
  if ((Mode & 0xFF00) == fmCreate) {
    volume_ = CreateVolume(Name);
    return;
  }
  volume_ = std::make_unique<TFileStream>(AbDiskPath(Name), Mode);
}

void TAbSpanStream::ReleaseVolume() { volume_.reset(); }

// OnRequestImage must be set, which the callers check beforehand. Name goes in as the proposal and
// comes back as the handler leaves it. in_charge_ stays true from the first request on, even a
// cancelled one.
bool TAbSpanStream::RequestImage(int32_t Number, AnsiString& Name) {
  bool cancelled = false;
  OnRequestImage(this, Number, cancelled, Name);
  in_charge_ = true;
  cancelled_ = cancelled;
  return !cancelled;
}

int64_t TAbSpanStream::SpaceLeft() {
  const int32_t free = AbFreeSpaceOf(image_name_);
  // A medium whose free space cannot be determined sets no limit of its own.
  const int64_t medium = free == -1 ? INT32_MAX : free;
  // A local volume with a threshold is bound by the threshold alone; a removable one by the
  // smaller of threshold and medium. With threshold 1000, 400 bytes written and 500 free, the
  // results are 600 and 500.
  if (media_type_ == mtLocal) return threshold_ > 0 ? threshold_ - bytes_written_ : medium;
  const int64_t limit = threshold_ > 0 ? threshold_ - bytes_written_ : INT32_MAX;
  return std::min(limit, medium);
}

int64_t TAbSpanStream::Size() { return volume_ ? volume_->Size() : 0; }

bool TAbSpanStream::AdvanceReadVolume() {
  volume_.reset();
  ++span_number_;
  // The number was already raised: the first change asks for 1 on local media and 2 on removable
  // ones.
  const int32_t number = media_type_ == mtLocal ? span_number_ : span_number_ + 1;
  AnsiString name = image_name_;
  if (!RequestImage(number, name)) throw EAbUserAbort();
  if (!MediaUsable(name) || !DiskFileExists(name)) throw EAbFileNotFound();
  image_name_ = name;
  OpenVolume(name, file_mode_);
  return true;
}

int32_t TAbSpanStream::Read(void* Buffer, int32_t Count) {
  if (!volume_ || Count <= 0) return 0;
  if (ignore_spanning_) return volume_->Read(Buffer, Count);
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  // A read that reaches the end of a volume goes on in the next one, so that
  // records lying across two volumes read whole.
  while (done < Count) {
    done += volume_->Read(out + done, Count - done);
    // Without a handler the stream ends with this volume, and the short count is returned.
    if (done == Count || !OnRequestImage) break;
    if (volume_->Position() < volume_->Size()) break;  // a read error, not the end
    AdvanceReadVolume();
  }
  return done;
}

// Both counters advance by what was really written, so a short write does not use up threshold.
int32_t TAbSpanStream::WriteToVolume(const uint8_t* Buffer, int32_t Count) {
  const int32_t n = volume_->Write(Buffer, Count);
  bytes_written_ += n;
  total_written_ += n;
  return n;
}

int32_t TAbSpanStream::Write(const void* Buffer, int32_t Count) {
  if (span_mode_ == smReading || !volume_ || Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int32_t done = 0;
  if (media_type_ == mtLocal && threshold_ <= 0) {
    done = WriteToVolume(in, Count);
  } else {
    while (done < Count) {
      const int64_t left = SpaceLeft();
      // With threshold 100, 90 bytes written and ample medium, a Write of 25 puts 10 here and 15
      // on the next volume. An exact fit takes the branch below and fills the volume; the next one
      // is requested only when more data comes.
      if (Count - done < left) {
        done += WriteToVolume(in + done, Count - done);
        break;
      }
      if (left > 0) {
        // The cast cannot overflow, as left is at most Count - done here.
        const auto part = static_cast<int32_t>(left);
        const int32_t n = WriteToVolume(in + done, part);
        done += n;
        if (n < part) break;
      }
      if (done < Count) {
        NextVolume();
        if (SpaceLeft() <= 0) throw EAbException("Invalid Media");
      }
    }
  }
  if (OnArchiveProgress) {
    bool abort = false;
    const auto total = static_cast<int32_t>(std::min<int64_t>(total_written_, INT32_MAX));
    OnArchiveProgress(static_cast<uint8_t>(AbPercentOf(total, total_size_)), abort);
    // The bytes are already in the volume and counted at this point; only the returned count
    // becomes 0.
    if (abort) return 0;
  }
  return done;
}

int64_t TAbSpanStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!volume_) return 0;
  const int64_t pos = volume_->Position();
  // Writing only appends, so any seek just reports the position.
  if (span_mode_ == smWriting) return pos;
  const int64_t size = volume_->Size();
  int64_t target = pos;
  switch (static_cast<int>(Origin)) {
    case 0: target = Offset; break;
    case 1: target = pos + Offset; break;
    case 2: target = size + Offset; break;
    default: break;
  }
  // With spanning ignored, a target outside the volume is clamped to its ends instead of being
  // dropped.
  if (ignore_spanning_) return volume_->Seek(std::clamp<int64_t>(target, 0, size), TSeekOrigin::soBeginning);
  if (target >= 0 && target <= size) return volume_->Seek(target, TSeekOrigin::soBeginning);
  // The kit never seeks across volumes: a target outside the current one leaves
  // the position where it is.
  return pos;
}

void TAbSpanStream::SetSize(int64_t NewSize) {
  if (!volume_) return;
  if (NewSize <= 0) {
    volume_->SetSize(0);
    bytes_written_ = 0;
    return;
  }
  const int32_t free = AbFreeSpaceOf(image_name_);
  // Growth is capped at the current size plus the free space.
  const int64_t limit = free == -1 ? NewSize : std::min<int64_t>(NewSize, volume_->Size() + free);
  volume_->SetSize(limit);
  bytes_written_ = std::min(bytes_written_, limit);
}

void TAbSpanStream::NextVolume() {
  volume_.reset();
  AnsiString proposal;
  int32_t number = 0;
  if (media_type_ == mtLocal) {
    number = span_number_ + 1;
    // Span 0 proposes ".z01". Past 99 the proposal is empty and the handler has to supply the
    // whole name.
    if (number <= 99) {
      char ext[16];
      std::snprintf(ext, sizeof ext, ".z%02d", static_cast<int>(number));
      proposal = ReplaceExtension(image_name_, ext);
    }
  } else {
    number = span_number_ + 3;
    proposal = image_name_;
  }
  // Without anybody to name the next volume the archive cannot span.
  if (!OnRequestImage) throw EAbSpanningNotSupported();
  AnsiString name;
  while (true) {
    // Each round starts from the proposal again, so a name rejected for its medium is not carried
    // over.
    name = proposal;
    if (!RequestImage(number, name)) throw EAbUserAbort();
    if (AbPathKind(name) != 2) throw EAbException("Full Path Required");
    if (MediaUsable(name)) break;
  }
  image_name_ = name;
  ++span_number_;
  // The threshold applies to each volume anew; total_written_ runs on.
  bytes_written_ = 0;
  // file_mode_ may merely open for writing, which needs an existing file. The temporary stream is
  // destroyed at the end of this statement, before the file is opened again.
  CreateVolume(name);
  OpenVolume(name, file_mode_);
}

void TAbSpanStream::GotoNextVolume() {
  volume_.reset();
  if (span_mode_ == smWriting) {
    NextVolume();
    return;
  }
  if (!OnRequestImage) throw EAbSpanningNotSupported();
  AnsiString name = image_name_;
  // These are the numbers AdvanceReadVolume asks for, computed before span_number_ is raised
  // instead of after.
  const int32_t number = media_type_ == mtLocal ? span_number_ + 1 : span_number_ + 2;
  if (!RequestImage(number, name)) throw EAbUserAbort();
  if (!DiskFileExists(name)) throw EAbException("Cannot open spanned file: " + name);
  // Name and number change only once the file is found; a failure above leaves both as they were,
  // though the old volume is already closed.
  image_name_ = name;
  ++span_number_;
  OpenVolume(name, file_mode_);
}

}  // namespace pelvar
