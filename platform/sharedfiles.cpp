#include "platform/sharedfiles.h"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/accesslists.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

std::string FolderOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Gives the open file its owner, group and mode.
void ApplyTo(int fd, uid_t uid, gid_t gid, mode_t mode) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return;
  // The superuser gives the file to the folder's (or the replaced file's) owner; anyone
  // else to the group when it is one of the user's.
  if (now.st_uid != uid || now.st_gid != gid) {
    if (::geteuid() != 0 || ::fchown(fd, uid, gid) != 0) {
      if (now.st_gid != gid) {
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), gid);
      }
    }
  }
  // A change of owner clears the set-id bits: the mode goes last.
  ::fchmod(fd, mode & 07777);
}

// The same for the file under a name, never through a symbolic link: a link put in the
// file's place meanwhile gives nothing away.
void Apply(const std::string& made, uid_t uid, gid_t gid, mode_t mode) {
  const int fd = ::open(made.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ApplyTo(fd, uid, gid, mode);
  ::close(fd);
}

// The mode a file or folder made in `folder` takes from it: a folder its bits whole; a
// file the read and write bits of the folder's owner and group, never any of the
// others' (a file made executable keeps that for the owner and group).
mode_t ModeFromFolder(const struct stat& folder, const struct stat& made) {
  if (S_ISDIR(made.st_mode)) return folder.st_mode & 07777;
  return (folder.st_mode & 0660) | (made.st_mode & 0110 & (folder.st_mode & 0770));
}

// Opens the folder of `path` for the *at() calls and gives the file's name in it.
int OpenFolderOf(const std::string& path, std::string& name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  name = slash == std::string::npos ? p : p.substr(slash + 1);
  const std::string folder = FolderOf(p);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A link under the folder's name fails as no folder (ENOTDIR; ELOOP on older kernels).
  if (dir < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    const int error = errno;
    struct stat link {};
    if (::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      errno = error;
    } else if (FolderLinkTrusted(Utf8ToAnsi(folder))) {
      dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
      errno = ELOOP;
    }
  }
  return dir;
}

// The group a file made in `folder` is given: the folder's; in a folder open to all
// that has none of its own (root's, as earlier versions left the working directory),
// the group of the folder it lies in (the program folder's, the practice's).
gid_t GroupFor(const std::string& folder_path, const struct stat& folder) {
  if (folder.st_gid != 0 || (folder.st_mode & 0777) != 0777) return folder.st_gid;
  struct stat above {};
  if (::stat(FolderOf(folder_path).c_str(), &above) == 0) return above.st_gid;
  return folder.st_gid;
}

int CopyContents(int in, int out, off_t size);

void ShareFdLikeFolder(int fd, const std::string& file) {
  struct stat folder {}, now {};
  const std::string dir = FolderOf(file);
  if (::stat(dir.c_str(), &folder) != 0 || ::fstat(fd, &now) != 0) return;
  ApplyTo(fd, folder.st_uid, GroupFor(dir, folder), ModeFromFolder(folder, now));
}

}  // namespace

std::string CanonicalPath(const AnsiString& path) {
  std::string p = SysFileName(path);
  if (p.empty()) return std::string();
  if (p[0] != '/') {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) return std::string();
    p = cwd + "/" + p;
  }
  // The names of a path, empty ones (of "//" and the root) left out.
  const auto names = [](const std::string& path) {
    std::vector<std::string> found;
    for (size_t from = 0; from <= path.size();) {
      size_t slash = path.find('/', from);
      if (slash == std::string::npos) slash = path.size();
      if (slash > from) found.push_back(path.substr(from, slash - from));
      from = slash + 1;
    }
    return found;
  };
  const std::vector<std::string> parts = names(p);
  // The deepest folder that stands is resolved by the system (a link followed, ".." taken
  // from where the link leads); below it nothing stands, so no link either.
  size_t known = parts.size();
  std::string base;
  for (;; --known) {
    std::string prefix;
    for (size_t i = 0; i < known; ++i) prefix += "/" + parts[i];
    if (prefix.empty()) prefix = "/";
    char* real = ::realpath(prefix.c_str(), nullptr);
    if (real != nullptr) {
      base = real;
      std::free(real);
      break;
    }
    // Only what is not there is taken by name: a folder this user may not search, a loop
    // of links, a file on the way name nothing that can be told (no name).
    if (errno != ENOENT || known == 0) return std::string();
  }
  // Nor is a link that leads nowhere, which its owner may point anywhere later.
  struct stat first {};
  if (known < parts.size() && ::lstat((base + (base == "/" ? "" : "/") + parts[known]).c_str(), &first) == 0)
    return std::string();
  std::vector<std::string> out = names(base);
  for (size_t i = known; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(parts[i]);
  }
  std::string result;
  for (const std::string& part : out) result += "/" + part;
  return result.empty() ? std::string("/") : result;
}

bool SamePath(const AnsiString& a, const AnsiString& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {}, sb {};
  if (::stat(SysFileName(a).c_str(), &sa) == 0 && ::stat(SysFileName(b).c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  const std::string ca = CanonicalPath(a);
  return !ca.empty() && ca == CanonicalPath(b);
}

bool FolderLinkTrusted(const AnsiString& dir) {
  std::string path = SysFileName(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat link {}, above {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  // Followed only when its owner is root or the owner of the folder it lies in, who could
  // have put anything there anyway (as the kernel follows links in shared folders).
  return ::stat(FolderOf(path).c_str(), &above) == 0 && (link.st_uid == 0 || link.st_uid == above.st_uid);
}

int OpenSharedFolder(const AnsiString& dir) {
  std::string path = SysFileName(dir);
  // "x/" and "x/." are the folder x: its own name is the one to judge.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() > 2 && path.compare(path.size() - 2, 2, "/.") == 0)
      path.resize(path.size() - 2);
    else
      break;
  }
  if (path.empty() || path == ".") path = "./.";
  std::string name;
  return OpenFolderOf(path + "/.", name);
}

void TakeAttributesOf(const AnsiString& made, const struct stat& model) {
  Apply(SysFileName(made), model.st_uid, model.st_gid, model.st_mode);
}

void ShareLikeFolder(const AnsiString& made) {
  const std::string file = SysFileName(made);
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ShareFdLikeFolder(fd, file);
  ::close(fd);
}

TFileAttributes ReadAttributes(const AnsiString& file) {
  TFileAttributes a;
  // A link under the name is nobody's attributes to take.
  a.Known = ::lstat(SysFileName(file).c_str(), &a.Stat) == 0 && S_ISREG(a.Stat.st_mode);
  return a;
}

void ShareLikeReplaced(const AnsiString& made, const TFileAttributes& replaced) {
  if (replaced.Known) {
    TakeAttributesOf(made, replaced.Stat);
  } else {
    ShareLikeFolder(made);
  }
}

bool MakeSharedFolder(const AnsiString& dir) {
  std::string path = SysFileName(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = FolderOf(path);
  if (parent != path && !MakeSharedFolder(Utf8ToAnsi(parent))) return false;
  if (::mkdir(path.c_str(), 0700) != 0) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  struct stat folder {};
  if (::stat(parent.c_str(), &folder) == 0) {
    Apply(path, folder.st_uid, folder.st_gid, folder.st_mode);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(path.c_str(), 0777 & ~mask);
  }
  return true;
}

bool MakeWorkFolder(const AnsiString& dir) {
  std::string path = SysFileName(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0) return false;
  const std::string parent = FolderOf(path);
  struct stat folder {};
  if (::stat(parent.c_str(), &folder) != 0) return true;
  Apply(path, folder.st_uid, GroupFor(parent, folder), (folder.st_mode & (S_ISGID | 0770)) | S_IRWXU);
  return true;
}

int OpenOwnFile(const AnsiString& file, int access, mode_t mode, bool& made, bool anew) {
  made = false;
  const std::string path = SysFileName(file);
  std::string name;
  const int dir = OpenFolderOf(path, name);
  if (dir < 0) return -1;
  int fd = -1;
  int error = EEXIST;
  // Whatever is removed may be put back by another user at once: a few rounds, then
  // the name is given up.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    fd = ::openat(dir, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool remove = false;
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && !anew) break;
      ::close(fd);
      fd = -1;
      remove = true;
    } else if (anew && (errno == EACCES || errno == EPERM)) {
      // A file this user may not open so (another user's, write-only) is removed too.
      remove = true;
    } else if (errno == ENOENT) {
      fd = ::openat(dir, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
      if (fd >= 0) {
        made = true;
        break;
      }
      error = errno;
      if (error != EEXIST) break;
    } else if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == ETXTBSY || errno == EWOULDBLOCK) {
      // A symbolic link, a pipe or socket, a folder: not a file of the folder to write.
      remove = true;
    } else {
      error = errno;
      break;
    }
    if (remove) {
      struct stat st {};
      const bool folder = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      if (::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
        // A folder that lets nobody but the owner remove: a file standing there is
        // written in place, as it would be without `anew`.
        if (anew && !folder && (errno == EACCES || errno == EPERM)) {
          anew = false;
          continue;
        }
        error = errno == ENOTEMPTY ? EEXIST : errno;
        break;
      }
    }
  }
  ::close(dir);
  if (fd < 0) {
    errno = error;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

TOwnRead ReadOwnFile(const AnsiString& file, AnsiString& text, struct stat* st) {
  text.clear();
  const std::string path = SysFileName(file);
  std::string name;
  const int dir = OpenFolderOf(path, name);
  if (dir < 0) return errno == ENOENT ? kOwnReadNone : kOwnReadFailed;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat now {};
  if (fd < 0 && errno == ENOENT) {
    ::close(dir);
    return kOwnReadNone;
  }
  if (fd >= 0 && ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_nlink == 1) {
    ::close(dir);
    if (st != nullptr) *st = now;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        text.clear();
        errno = error;
        return kOwnReadFailed;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return kOwnReadText;
  }
  const int error = errno;
  if (fd >= 0) ::close(fd);
  // A file this user may not open is still a file: left as it stands.
  if (fd < 0 && error != ELOOP && error != ENXIO && error != EISDIR && error != EWOULDBLOCK) {
    ::close(dir);
    errno = error;
    return kOwnReadFailed;
  }
  struct stat entry {};
  if (::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0)
    ::unlinkat(dir, name.c_str(), S_ISDIR(entry.st_mode) ? AT_REMOVEDIR : 0);
  ::close(dir);
  return kOwnReadOther;
}

bool OpenOwnRead(std::ifstream& in, const AnsiString& file) {
  const int fd = ::open(SysFileName(file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return false;
  }
  // The stream opens the file the descriptor holds, whatever stands under its name now.
  in.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary | std::ios::in);
  ::close(fd);
  return static_cast<bool>(in);
}

bool OpenShared(std::ofstream& out, const AnsiString& file, std::ios::openmode mode, int* kept, bool anew) {
  bool made = false;
  if (kept != nullptr) *kept = -1;
  const int fd = OpenOwnFile(file, (kept != nullptr ? O_RDWR : O_WRONLY) | ((mode & std::ios::app) ? O_APPEND : 0),
                             0600, made, anew);
  if (fd < 0) return false;
  // The stream opens the file the descriptor holds, whatever stands under its name now.
  out.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary | std::ios::out | mode);
  if (out && made) ShareFdLikeFolder(fd, SysFileName(file));
  if (out && kept != nullptr)
    *kept = fd;
  else
    ::close(fd);
  return static_cast<bool>(out);
}

TFileMark MarkOfStat(const struct stat& st) {
  TFileMark mark;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return mark;
  mark.Known = true;
  mark.Dev = st.st_dev;
  mark.Ino = st.st_ino;
  mark.Changed = st.st_ctim;
  return mark;
}

TFileMark MarkOfFile(const AnsiString& file) {
  struct stat st {};
  if (::lstat(SysFileName(file).c_str(), &st) != 0) return TFileMark();
  return MarkOfStat(st);
}

bool SameFileMark(const TFileMark& a, const TFileMark& b) {
  return a.Known && b.Known && a.Dev == b.Dev && a.Ino == b.Ino && a.Changed.tv_sec == b.Changed.tv_sec &&
         a.Changed.tv_nsec == b.Changed.tv_nsec;
}

bool StillFileMade(const AnsiString& file, const TFileMark& made, TFileMark& now) {
  now = MarkOfFile(file);
  return made.Known && now.Known && now.Dev == made.Dev && now.Ino == made.Ino;
}

void SaveSharedText(const AnsiString& text, const AnsiString& file, TFileMark* mark) {
  const std::string path = SysFileName(file);
  const auto failed = [&file](int error) {
    return EInOutError(Format(CZ("Soubor %s nelze zapsat (%s)."), {file, Utf8ToAnsi(std::strerror(error))}));
  };
  bool made = false;
  const int fd = OpenOwnFile(file, O_WRONLY, 0600, made);
  if (fd < 0) throw failed(errno);
  int error = 0;
  if (::ftruncate(fd, 0) != 0) error = errno;
  for (size_t at = 0; error == 0 && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    at += static_cast<size_t>(n);
  }
  if (made) ShareFdLikeFolder(fd, path);
  if (mark != nullptr) {
    struct stat st {};
    *mark = ::fstat(fd, &st) == 0 ? MarkOfStat(st) : TFileMark();
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw failed(error);
}

namespace {

constexpr const char* kStepPrefix = ".pelvar-krok-";
// The name a copy is written under until it is whole.
constexpr const char* kCopyPrefix = ".pelvar-kopie-";

// Letters nobody can foresee.
std::string RandomLetters(size_t count) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string text;
  for (size_t i = 0; i < count; ++i) text += kLetters[device() % (sizeof kLetters - 1)];
  return text;
}

}  // namespace

AnsiString MakeStepFolder(const AnsiString& dir, uid_t writer) {
  std::string pattern = SysFileName(dir);
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += std::string("/") + kStepPrefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return AnsiString();
  const std::string folder = name.data();
  const auto give_up = [&folder] {
    const int error = errno;
    ::rmdir(folder.c_str());
    errno = error;
    return AnsiString();
  };
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return give_up();
  // The practice's group for what is made in it (the group of the folder it is made in,
  // GroupFor), kept by the set-group bit: another user of the practice then replaces
  // what the server made there as it may any other file of the folder.
  mode_t setgid = st.st_mode & S_ISGID;
  struct stat parent {};
  const std::string parent_path = FolderOf(folder);
  if (::stat(parent_path.c_str(), &parent) == 0) {
    const gid_t group = GroupFor(parent_path, parent);
    if ((group == st.st_gid || ::chown(folder.c_str(), static_cast<uid_t>(-1), group) == 0)) setgid = S_ISGID;
  }
  if (writer == static_cast<uid_t>(-1) || writer == ::geteuid() || writer == 0) {
    if (::chmod(folder.c_str(), 0700 | setgid) != 0) return give_up();
    return Utf8ToAnsi(folder);
  }
  // The writer enters and writes the folder by a named entry; what it makes there is read
  // and written by the owner, the writer and the group, nobody else. The group is the
  // practice's only by the set-group bit (the writer's own group otherwise, which no
  // user of the practice is in): set before the lists, which keep it.
  if (::chmod(folder.c_str(), 0700 | setgid) != 0) return give_up();
  const uint32_t id = static_cast<uint32_t>(writer);
  const bool listed =
      WriteAccessList(folder, kDefaultListName,
                      {{kAclOwner, 7, kAclNoId},
                       {kAclNamedUser, 7, id},
                       {kAclOwningGroup, 7, kAclNoId},
                       {kAclMask, 7, kAclNoId},
                       {kAclOther, 0, kAclNoId}}) &&
      WriteAccessList(folder, kAccessListName,
                      {{kAclOwner, 7, kAclNoId},
                       {kAclNamedUser, 7, id},
                       {kAclOwningGroup, 0, kAclNoId},
                       {kAclMask, 7, kAclNoId},
                       {kAclOther, 0, kAclNoId}});
  if (listed) return Utf8ToAnsi(folder);
  // A file system without access lists: the writer may create and enter, as every other
  // user may, but nobody may list the folder, and the step's file has a name nobody can
  // foresee (StepFileIn).
  ::removexattr(folder.c_str(), kDefaultListName);
  if (::chmod(folder.c_str(), 0733 | setgid) != 0) return give_up();
  return Utf8ToAnsi(folder);
}

bool IsStepFolderName(const AnsiString& name) {
  // Exactly as mkdtemp makes it: the prefix and six letters or digits.
  const std::string file = SysFileName(name);
  const size_t slash = file.rfind('/');
  const std::string last = file.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t prefix = std::strlen(kStepPrefix);
  if (last.size() != prefix + 6 || last.compare(0, prefix, kStepPrefix) != 0) return false;
  return std::all_of(last.begin() + static_cast<std::ptrdiff_t>(prefix), last.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; });
}

AnsiString StepFileIn(const AnsiString& step_folder, const AnsiString& like) {
  // One folder deeper, in a folder of a name nobody can foresee that the step folder's
  // owner makes in it with the step folder's permissions (its access list inherited):
  // another user who may write the step folder's own folder can rename the step folder
  // away and put a folder of theirs under its name while the writer works, but cannot
  // make that inner folder there, so the writer's file cannot land in theirs (the write
  // fails). Where the inner folder cannot be made, the file goes in the step folder.
  AnsiString folder = step_folder;
  struct stat st {};
  const int step = ::open(SysFileName(step_folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (step < 0 || ::fstat(step, &st) != 0 || st.st_uid != ::geteuid()) {
    // No longer this user's own folder under the name (renamed away, and another user's
    // folder or a link put there, before the file was named): the name given leads into
    // a folder nobody made, so nothing is written there and nothing takes the target's
    // place.
    if (step >= 0) ::close(step);
    return IncludeTrailingPathDelimiter(step_folder) + AnsiString(RandomLetters(16).c_str()) + "/" +
           AnsiString(RandomLetters(16).c_str()) + ExtractFileExt(like);
  }
  const std::string inner = RandomLetters(16);
  if (::mkdirat(step, inner.c_str(), st.st_mode & 0777) == 0) {
    const int made = ::openat(step, inner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made >= 0 && ::fchmod(made, st.st_mode & 07777) == 0) {
      folder = IncludeTrailingPathDelimiter(step_folder) + AnsiString(inner.c_str());
    } else {
      ::unlinkat(step, inner.c_str(), AT_REMOVEDIR);
    }
    if (made >= 0) ::close(made);
  }
  ::close(step);
  // Under its own name where nobody else may write into the folder; where others may
  // (no access lists), under a name nobody can foresee.
  if ((st.st_mode & S_IWOTH) == 0)
    return IncludeTrailingPathDelimiter(folder) + ExtractFileName(like);
  return IncludeTrailingPathDelimiter(folder) + AnsiString(RandomLetters(16).c_str()) + ExtractFileExt(like);
}

bool PlaceStepFile(const AnsiString& made, const AnsiString& target, const TFileAttributes* replaced,
                   TFileMark* placed) {
  if (placed != nullptr) *placed = TFileMark();
  const std::string from = SysFileName(made);
  const std::string to = SysFileName(target);
  // The step folder lies in a folder others may write: while the step worked, one of them
  // could have renamed it away and put a link or a folder of their own under its name.
  // Only this user's own real folder under the name is taken (nobody else can make one),
  // and the file is taken from it through that folder's descriptor, never by the path.
  const size_t slash = from.rfind('/');
  const std::string step_path = slash == std::string::npos ? std::string(".") : from.substr(0, slash == 0 ? 1 : slash);
  const std::string made_name = slash == std::string::npos ? from : from.substr(slash + 1);
  const int step = ::open(step_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (step < 0) return false;
  struct stat step_stat {};
  if (::fstat(step, &step_stat) != 0 || step_stat.st_uid != ::geteuid()) {
    ::close(step);
    errno = EPERM;
    return false;
  }
  // Kept open through the rename: the mark is that of the very file renamed.
  const int fd = ::openat(step, made_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool own = false;
  if (fd >= 0) {
    struct stat now {};
    own = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_uid == ::geteuid();
    if (own) {
      if (replaced != nullptr && replaced->Known) {
        ApplyTo(fd, replaced->Stat.st_uid, replaced->Stat.st_gid, replaced->Stat.st_mode);
      } else {
        ShareFdLikeFolder(fd, to);
      }
      // The database server of this computer reads and writes it by name (a backup made
      // here that it restores), other users still nothing.
      uid_t server = 0;
      gid_t server_group = 0;
      AnsiString server_name;
      struct stat shared {};
      if (DatabaseServerUser(server, server_group, server_name) && server != ::geteuid() && server != 0 &&
          ::fstat(fd, &shared) == 0) {
        const auto bits = [&shared](int shift) { return static_cast<uint16_t>((shared.st_mode >> shift) & 7); };
        std::vector<TAccessListEntry> list = {{kAclOwner, bits(6), kAclNoId},
                                              {kAclNamedUser, 6, static_cast<uint32_t>(server)},
                                              {kAclOwningGroup, bits(3), kAclNoId},
                                              {kAclMask, static_cast<uint16_t>(bits(3) | 6), kAclNoId},
                                              {kAclOther, bits(0), kAclNoId}};
        WriteAccessList("/proc/self/fd/" + std::to_string(fd), kAccessListName, list);
      }
    }
  }
  std::string name;
  const int dir = OpenFolderOf(to, name);
  if (dir < 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::close(step);
    errno = error;
    return false;
  }
  const int renamed = ::renameat(step, made_name.c_str(), dir, name.c_str());
  const int error = errno;
  if (renamed == 0) ::fsync(dir);
  // Known when the file now under the target's name is the one opened.
  if (renamed == 0 && fd >= 0 && placed != nullptr) {
    struct stat now {}, named {};
    if (::fstat(fd, &now) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == named.st_dev && now.st_ino == named.st_ino)
      *placed = MarkOfStat(now);
  }
  if (fd >= 0) ::close(fd);
  ::close(dir);
  ::close(step);
  errno = error;
  return renamed == 0;
}

namespace {

// Removes everything in the folder open as `dir`, only through descriptors: a folder in
// it is opened without following a link and emptied the same way before it goes, so
// nothing renamed or linked meanwhile leads the removal anywhere else.
void EmptyFolderAt(int dir, int depth) {
  const int listed = ::dup(dir);
  if (listed < 0) return;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR || depth <= 0) continue;
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    struct stat was {};
    const bool known = ::fstat(sub, &was) == 0;
    EmptyFolderAt(sub, depth - 1);
    ::close(sub);
    struct stat now {};
    if (known && ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
        now.st_dev == was.st_dev && now.st_ino == was.st_ino)
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void RemoveStepFolder(const AnsiString& folder) {
  if (folder.empty() || !IsStepFolderName(folder)) return;
  std::string name;
  const int parent = OpenFolderOf(SysFileName(folder), name);
  if (parent < 0) return;
  // Only this user's own real step folder is emptied: a link or somebody else's folder
  // put under its name keeps what is in it.
  const int step = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat was {};
  if (step >= 0 && ::fstat(step, &was) == 0 && was.st_uid == ::geteuid()) {
    EmptyFolderAt(step, 8);
    // The name goes only while it is still that folder.
    struct stat now {};
    if (::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
        now.st_dev == was.st_dev && now.st_ino == was.st_ino)
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
  if (step >= 0) ::close(step);
  ::close(parent);
}

namespace {

// Opens the source of a copy (`name` in the folder `dir`, AT_FDCWD for a path) for
// reading, a regular file only, and gets its state; -1 with the reason (`error`)
// otherwise.
int OpenCopySource(int dir, const std::string& name, bool no_follow, struct stat& st, int& error) {
  const int in =
      ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
  if (in < 0) {
    error = errno;
    return -1;
  }
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(in);
    return -1;
  }
  return in;
}

}  // namespace

// Copies a file, overwriting the target; false with the reason when the copy is not
// there whole afterwards. The reason is the system's own for the write that fell short:
// a disk that filled up says so ("No space left on device"), not a faulty medium.
bool CopyIntoOwnFile(const AnsiString& from, const AnsiString& to, AnsiString& reason, bool source_link_followed,
                     const TFileMark* source_made, bool anew) {
  const std::string source = SysFileName(from);
  const std::string target = SysFileName(to);
  const auto failed = [&reason](int error) {
    reason = Utf8ToAnsi(std::strerror(error));
    return false;
  };
  struct stat st {};
  int open_error = 0;
  const int in = OpenCopySource(AT_FDCWD, source, !source_link_followed, st, open_error);
  if (in < 0) return failed(open_error);
  // Only the file the caller made: what another user put under its name since (any user
  // who may write its folder can) is read by nobody.
  if (source_made != nullptr) {
    const TFileMark opened = MarkOfStat(st);
    if (!source_made->Known || !opened.Known || opened.Dev != source_made->Dev || opened.Ino != source_made->Ino) {
      ::close(in);
      reason = Format(CZ("Pod názvem %s už není soubor, který se měl zkopírovat."), {from});
      return false;
    }
  }
  // Never written through a link or into another file's second name (OpenOwnFile).
  bool made = false;
  const int out = OpenOwnFile(to, O_WRONLY, (st.st_mode & 0660) | 0600, made, anew);
  if (out < 0 || ::ftruncate(out, 0) != 0) {
    const int error = errno;
    if (out >= 0) ::close(out);
    ::close(in);
    return failed(error);
  }
  // A new file is the folder's group's, as any other made there.
  if (made) ShareFdLikeFolder(out, target);
  int error = CopyContents(in, out, st.st_size);
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0) {
    struct stat written {};
    if (::lstat(target.c_str(), &written) != 0) {
      error = errno;
    } else if (written.st_size != st.st_size) {
      error = EIO;
    }
  }
  if (error != 0) return failed(error);
  return true;
}

namespace {

// Copies `size` bytes from `in` to `out` (both at their start); 0 or the system's error
// of the write that fell short.
int CopyContents(int in, int out, off_t size) {
  int error = 0;
  off_t done = 0;
  // The kernel copies where it can; a write that falls short is tried again, so that
  // the error of the write that cannot go on is the one reported.
  bool kernel_copy = true;
  std::vector<char> buffer;
  while (done < size && error == 0) {
    if (kernel_copy) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - done), 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0) break;  // the source became shorter
      if (errno == EINTR) continue;
      if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                        errno == EBADF || errno == EPERM)) {
        kernel_copy = false;
        buffer.resize(1 << 20);
        continue;
      }
      error = errno;
      break;
    }
    const ssize_t r = ::read(in, buffer.data(), buffer.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (r == 0) break;
    for (ssize_t at = 0; at < r && error == 0;) {
      const ssize_t w = ::write(out, buffer.data() + at, static_cast<size_t>(r - at));
      if (w > 0) {
        at += w;
      } else if (w < 0 && errno != EINTR) {
        error = errno;
      } else if (w == 0) {
        error = ENOSPC;
      }
    }
    if (error == 0) done += r;
  }
  if (error == 0 && done != size) error = EIO;
  return error;
}

}  // namespace

int RenameEntryAt(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  struct stat before {};
  const bool known = ::fstatat(from_dir, from.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return -1;
  // Two names of one file: the rename left both. (One name renamed onto itself is no
  // second name.)
  struct stat a {}, b {}, now {};
  const bool one_entry = from == to && ::fstat(from_dir, &a) == 0 && ::fstat(to_dir, &b) == 0 &&
                         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (!known || one_entry || ::fstatat(from_dir, from.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != before.st_dev || now.st_ino != before.st_ino)
    return 0;
  return ::unlinkat(from_dir, from.c_str(), 0) == 0 || errno == ENOENT ? 0 : -1;
}

bool RemoveEntryIfSame(int dir, const std::string& name, const struct stat& was, int flags) {
  struct stat now {};
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (now.st_dev != was.st_dev || now.st_ino != was.st_ino) return false;
  return ::unlinkat(dir, name.c_str(), flags) == 0;
}

bool CopyEntryAt(int from_dir, const std::string& from, int to_dir, const std::string& to, AnsiString& reason,
                 struct stat* copied) {
  const auto failed = [&reason](int error) {
    reason = Utf8ToAnsi(std::strerror(error));
    return false;
  };
  struct stat st {};
  int open_error = 0;
  const int in = OpenCopySource(from_dir, from, true, st, open_error);
  if (in < 0) return failed(open_error);
  if (copied != nullptr) *copied = st;
  // Shared as a file made in that folder is: its owner and group, its owner's and
  // group's read and write bits. Given before the file has a name where the file system
  // can make it unnamed, else at once after it is made: a copy killed at any moment leaves
  // no part file that only its owner may open (another user of the practice removes a
  // killed copy's part file at the next start, RemoveLeftoverCopies).
  const auto share = [to_dir](int fd) {
    struct stat folder {}, now {};
    if (::fstat(to_dir, &folder) != 0 || ::fstat(fd, &now) != 0) return;
    gid_t group = folder.st_gid;
    struct stat above {};
    if (folder.st_gid == 0 && (folder.st_mode & 0777) == 0777 && ::fstatat(to_dir, "..", &above, 0) == 0)
      group = above.st_gid;
    ApplyTo(fd, folder.st_uid, group, ModeFromFolder(folder, now));
  };
  const mode_t made_mode = (st.st_mode & 0660) | 0600;
  // A new file of this user's own, under a name nobody can foresee: nothing that stands
  // in the folder is written into or through. Held by the kernel's lock for as long as
  // the copy lives: a part file nobody holds is one a killed copy left.
  std::string part;
  int out = ::openat(to_dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, made_mode);
  if (out >= 0) {
    ::flock(out, LOCK_EX);
    share(out);
    const std::string self = "/proc/self/fd/" + std::to_string(out);
    bool named = false;
    for (int attempt = 0; attempt < 8 && !named; ++attempt) {
      part = std::string(kCopyPrefix) + RandomLetters(12);
      named = ::linkat(AT_FDCWD, self.c_str(), to_dir, part.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!named && errno != EEXIST) break;
    }
    if (!named) {
      ::close(out);
      out = -1;
    }
  }
  for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
    part = std::string(kCopyPrefix) + RandomLetters(12);
    out = ::openat(to_dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, made_mode);
    if (out < 0 && errno != EEXIST) break;
    if (out >= 0) {
      // Held first: a part file nobody holds is a killed copy's, whatever its permissions.
      ::flock(out, LOCK_EX);
      share(out);
    }
  }
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return failed(error);
  }
  int error = CopyContents(in, out, st.st_size);
  ::close(in);
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0) {
    struct stat written {};
    if (::fstatat(to_dir, part.c_str(), &written, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
    } else if (written.st_size != st.st_size) {
      error = EIO;
    }
  }
  if (error == 0 && RenameEntryAt(to_dir, part, to_dir, to) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(to_dir, part.c_str(), 0);
    return failed(error);
  }
  return true;
}

bool IsCopyPartName(const std::string& name) {
  const size_t prefix = std::strlen(kCopyPrefix);
  if (name.size() != prefix + 12 || name.compare(0, prefix, kCopyPrefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

namespace {

// Whether a process of this computer holds a lock on the file (dev, ino), as the kernel
// lists them.
bool LockedHere(dev_t dev, ino_t ino) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return true;
  bool locked = false;
  char line[256];
  while (!locked && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:123456 0 EOF" (a blocked waiter's has "->").
    unsigned major_dev = 0, minor_dev = 0;
    unsigned long long inode = 0;
    char where[64] = {};
    if (std::strstr(line, "->") == nullptr && std::sscanf(line, "%*s %*s %*s %*s %*s %63s", where) == 1) {
      if (std::sscanf(where, "%x:%x:%llu", &major_dev, &minor_dev, &inode) == 3)
        locked = makedev(major_dev, minor_dev) == dev && inode == static_cast<unsigned long long>(ino);
    }
  }
  std::fclose(locks);
  return locked;
}

}  // namespace

std::vector<std::string> RemoveLeftoverCopies(int dir) {
  std::vector<std::string> removed;
  const int listed = ::dup(dir);
  if (listed < 0) return removed;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    ::close(listed);
    return removed;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (IsCopyPartName(e->d_name)) names.push_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    // Only a regular file with no other name, never through a link, and only while no
    // copy holds it; the name goes only while it is still the file locked.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      // One this user may not open (a copy killed before its part file was shared, on a
      // file system that cannot make an unnamed file): it goes when no process of this
      // computer holds it.
      struct stat st {};
      if ((errno == EACCES || errno == EPERM) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && st.st_nlink == 1 && !LockedHere(st.st_dev, st.st_ino) &&
          RemoveEntryIfSame(dir, name, st))
        removed.push_back(name);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        RemoveEntryIfSame(dir, name, st))
      removed.push_back(name);
    ::close(fd);
  }
  return removed;
}

TStepTarget::TStepTarget(const AnsiString& target, uid_t writer, bool in_place) : target_(target), written_(target) {
  if (in_place) return;
  const std::string dir = FolderOf(SysFileName(target));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  folder_ = MakeStepFolder(Utf8ToAnsi(dir), writer);
  if (!folder_.empty()) written_ = StepFileIn(folder_, target);
}

TStepTarget::~TStepTarget() { RemoveStepFolder(folder_); }

void TStepTarget::Place(const TFileAttributes* replaced) {
  if (folder_.empty()) return;
  if (!PlaceStepFile(written_, target_, replaced, &placed_)) {
    throw EInOutError(Format(CZ("Soubor %s nelze uložit na jeho místo (%s)."),
                             {target_, Utf8ToAnsi(std::strerror(errno))}));
  }
  written_ = target_;
}

bool DatabaseServerUser(uid_t& uid, gid_t& gid, AnsiString& name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* f = std::fopen((it->path() / "comm").c_str(), "r");
    if (f == nullptr) continue;
    char comm[64] = {};
    const bool read = std::fgets(comm, sizeof comm, f) != nullptr;
    std::fclose(f);
    if (!read || std::strcmp(comm, "firebird\n") != 0) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    uid = st.st_uid;
    const passwd* pw = ::getpwuid(uid);
    gid = pw != nullptr ? pw->pw_gid : st.st_gid;
    name = pw != nullptr && pw->pw_name != nullptr ? Utf8ToAnsi(pw->pw_name) : IntToStr(static_cast<int32_t>(uid));
    return true;
  }
  if (const passwd* pw = ::getpwnam("firebird"); pw != nullptr) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    name = Utf8ToAnsi(pw->pw_name);
    return true;
  }
  return false;
}

}  // namespace pelvar
