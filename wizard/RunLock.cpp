#include "wizard/RunLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/accesslists.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
    if (text.size() > 4096) break;
  }
  return text;
}

AnsiString ValueOf(const std::string& text, const char* name) {
  const std::string key = std::string(name) + "=";
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size(), key) == 0) return Utf8ToAnsi(line.substr(key.size()));
    from = end + 1;
  }
  return AnsiString();
}

std::string UserName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  if (const char* user = std::getenv("USER")) return user;
  return std::to_string(::geteuid());
}

std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::string();
  return host;
}

// A process of this computer that holds a lock on the file (dev, ino), as the kernel
// lists them: its id and its real user and groups. False when none is seen (held from
// another computer, or by a process hidden from this one).
struct TLockHolder {
  long Pid = 0;
  uid_t Uid = 0;
  std::vector<gid_t> Groups;
  // The process was seen to hold the file open (its open files could be read): the
  // kernel lists the process that took a lock, which may have ended since (another
  // process keeping the open file) and its number gone to an unrelated process.
  bool Verified = false;
};

// Whether the process has the file (dev, ino) open: 1 yes, 0 no (or the process is gone),
// -1 when its open files cannot be read (another user's process).
int HoldsOpen(long pid, dev_t dev, ino_t ino) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return errno == ENOENT ? 0 : -1;
  int found = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::stat((fds + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      found = 1;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool FindHolder(dev_t dev, ino_t ino, TLockHolder& holder) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:123456 0 EOF" (a blocked waiter's has "->").
    if (line.find("->") != std::string::npos) continue;
    std::istringstream in(line);
    std::string number, kind, advice, access, where;
    long pid = 0;
    if (!(in >> number >> kind >> advice >> access >> pid >> where) || pid <= 0) continue;
    unsigned major_dev = 0, minor_dev = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_dev, &minor_dev, &inode) != 3) continue;
    if (makedev(major_dev, minor_dev) != dev || inode != static_cast<unsigned long long>(ino)) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string field;
    bool known = false;
    holder = TLockHolder{};
    holder.Pid = pid;
    while (std::getline(status, field)) {
      std::istringstream values(field.substr(field.find(':') + 1));
      if (field.rfind("Uid:", 0) == 0) {
        known = static_cast<bool>(values >> holder.Uid);
      } else if (field.rfind("Gid:", 0) == 0 || field.rfind("Groups:", 0) == 0) {
        for (gid_t g = 0; values >> g;) holder.Groups.push_back(g);
      }
    }
    if (!known) continue;
    const int holds = HoldsOpen(pid, dev, ino);
    if (holds == 0) continue;  // gone, or its number now another process's
    holder.Verified = holds == 1;
    return true;
  }
  return false;
}

// Whether `now` is the entry `was`: the same device and inode and, since the number a
// removed entry frees goes to the next one made there, the same kind and owner.
bool SameEntry(const struct stat& now, const struct stat& was) {
  return now.st_dev == was.st_dev && now.st_ino == was.st_ino && (now.st_mode & S_IFMT) == (was.st_mode & S_IFMT) &&
         now.st_uid == was.st_uid;
}

// Removes the entry under `path` only while it is the entry `was` (SameEntry):
// it is first renamed to a name of its own in the same folder (which no run looks for),
// then what was renamed is checked and removed. An entry put under the name in between
// (a lock another run has just made) is put back under its name, never removed. 0 when
// the entry was removed (or is gone already); 1 when another entry stood there (nothing
// removed: the name is to be looked at again); -1 with errno when the entry cannot be
// renamed or removed (a folder that lets only an entry's owner remove it, a folder that
// is not empty).
int RemoveIfStill(const std::string& path, const struct stat& was) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const auto done = [dir](int result, int error) {
    ::close(dir);
    errno = error;
    return result;
  };
  // Another entry under the name now (a lock another run holds) is not renamed away even
  // for a moment: while the name stood empty a third run would make its lock there.
  struct stat before {};
  if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return done(errno == ENOENT ? 0 : -1, errno);
  if (!SameEntry(before, was)) return done(1, 0);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string aside;
  int moved = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    aside = ".pelvar-zamek-";
    for (int i = 0; i < 12; ++i) aside += kLetters[device() % (sizeof kLetters - 1)];
    moved = ::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE);
    if (moved == 0 || errno != EEXIST) break;
  }
  if (moved != 0) {
    const int error = errno;
    if (error == ENOENT) return done(0, 0);
    if (error != EINVAL) return done(-1, error);
    // A file system that cannot rename so: removed by its name while it is that entry.
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return done(errno == ENOENT ? 0 : -1, errno);
    if (!SameEntry(now, was)) return done(1, 0);
    if (::unlinkat(dir, name.c_str(), S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
      return done(0, 0);
    return done(-1, errno);
  }
  struct stat renamed {};
  int error = 0;
  if (::fstatat(dir, aside.c_str(), &renamed, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(renamed, was)) {
    if (::unlinkat(dir, aside.c_str(), S_ISDIR(renamed.st_mode) ? AT_REMOVEDIR : 0) == 0) return done(0, 0);
    error = errno;
  }
  // Back under its name, only while the name is free: a new entry made under it meanwhile
  // (a lock a third run has just made and holds) is never replaced. The entry then stays
  // under the private name, as a run killed at this moment leaves it, for the next start
  // in the folder to judge (it removes nothing a run holds).
  [[maybe_unused]] const int put_back = ::renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
  return error != 0 ? done(-1, error) : done(1, 0);
}

// Whether `name` is one RemoveIfStill gives an entry for a moment: ".pelvar-zamek-" and
// twelve of its letters.
bool IsAsideName(const char* name) {
  static const char kPrefix[] = ".pelvar-zamek-";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* letters = name + sizeof kPrefix - 1;
  if (std::strlen(letters) != 12) return false;
  for (const char* c = letters; *c != 0; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))) return false;
  return true;
}

// Removes what a run killed inside RemoveIfStill left under its private name in the
// folder: the entry it had judged and was about to remove, or another run's lock it had
// taken away for that moment and was about to put back. Another run may be in that moment
// right now, so only what is provably no lock of a living run goes: an entry that is no
// regular file (no run locks anything else), an empty folder, a regular file nobody holds
// (a lock's run holds its file from the moment it judged it its lock; one it has just made
// and not yet locked, renamed away so, is made anew by its run, which finds its name empty).
// A file held, one this user may not open, a folder with entries, and whatever the folder
// does not let this user remove stay. Each entry goes only while the name still holds it.
void SweepAsides(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const int listing = ::dup(dir);
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(entries))
    if (IsAsideName(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(entries);
  for (const std::string& name : names) {
    struct stat seen {};
    if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int held = -1;
    if (S_ISREG(seen.st_mode)) {
      held = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat opened {};
      if (held < 0) continue;
      if (::fstat(held, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
          ::flock(held, LOCK_EX | LOCK_NB) != 0) {
        ::close(held);
        continue;
      }
    }
    // Held (by this process) until its name is gone: no run takes it for its lock meanwhile.
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == seen.st_dev &&
        now.st_ino == seen.st_ino) {
      [[maybe_unused]] const int ignored = ::unlinkat(dir, name.c_str(), S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0);
    }
    if (held >= 0) ::close(held);
  }
  ::close(dir);
}

std::string NameOfUser(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return std::to_string(uid);
}

}  // namespace

bool PutThereByOutsider(const std::string& path, const struct stat& st, gid_t group) {
  if (group == 0 || group == static_cast<gid_t>(-1)) return false;
  if (st.st_uid == 0 || st.st_uid == ::geteuid()) return false;
  const passwd* pw = ::getpwuid(st.st_uid);
  // The owner's groups, as the system knows them (none for a user it does not know).
  std::vector<gid_t> groups;
  bool groups_known = true;
  if (pw != nullptr && pw->pw_name != nullptr) {
    int count = 64;
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<size_t>(count));
      if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
        count = 0;
        groups_known = false;
      }
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
  }
  if (st.st_gid == group) {
    // The group tells only where the folder did not give it: a folder of the set-group
    // bit gives its group to the entry of anybody it lets write into it: to everybody's
    // where it is open to all, to that of a user (or of a group's member) its access
    // list lets write (the database server's user, in the working directory shared with
    // it).
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat in {};
    if (::stat(folder.c_str(), &in) != 0 || !S_ISDIR(in.st_mode) || (in.st_mode & S_ISGID) == 0 ||
        in.st_gid != group)
      return false;
    bool gives = (in.st_mode & S_IWOTH) != 0;
    if (!gives) {
      const std::vector<TAccessListEntry> list = ReadAccessList(folder, kAccessListName);
      int mask = 7;
      for (const TAccessListEntry& e : list)
        if (e.Tag == kAclMask) mask = e.Rights;
      for (const TAccessListEntry& e : list) {
        if ((e.Rights & mask & 2) == 0) continue;
        if ((e.Tag == kAclNamedUser && e.Id == st.st_uid) ||
            (e.Tag == kAclNamedGroup && e.Id != group &&
             std::find(groups.begin(), groups.end(), static_cast<gid_t>(e.Id)) != groups.end()))
          gives = true;
      }
    }
    if (!gives) return false;
  }
  if (pw == nullptr || pw->pw_name == nullptr) return true;
  // Whose groups cannot be told is taken for the practice's, as ever.
  return groups_known && pw->pw_gid != group && std::find(groups.begin(), groups.end(), group) == groups.end();
}

TRunLock::~TRunLock() { Release(); }

bool TRunLock::Acquire(const AnsiString& file, gid_t group) {
  Release();
  const std::string path = SysFileName(file);
  SweepAsides(SysFileName(ExtractFileDir(file)));
  holder_ = THolder{};
  not_a_lock_ = false;
  const auto not_a_lock = [this, &file] {
    not_a_lock_ = true;
    return EInOutError(Format(CZ("Soubor %s není obyčejný soubor (je to odkaz na jiný soubor nebo jiný druh "
                                 "souboru) a průvodce jej jako zámek nepoužije. Co dělat: soubor odstraňte (nebo "
                                 "požádejte správce počítače, aby jej odstranil) a spusťte průvodce znovu."),
                              {file}));
  };
  if (group == static_cast<gid_t>(-1)) {
    struct stat folder {};
    if (::stat(SysFileName(ExtractFileDir(file)).c_str(), &folder) == 0) group = folder.st_gid;
  }
  // The file may be removed by the run that gives the lock up just after it was opened
  // here: a lock taken on a file no longer under that name counts for nothing, and the
  // name is opened again.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Never through a symbolic link, and opened without O_CREAT when it is there (a file
    // of another user in a sticky directory cannot be opened with O_CREAT where the
    // kernel protects such files). A file this user may not write (made so by another
    // user of the practice outside its group) is locked all the same: the lock needs
    // only an open file; the holder is then not written.
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      writable = false;
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } else if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
      if (fd < 0 && errno == EEXIST) continue;  // made by another run just now
      if (fd >= 0) {
        // The practice's group reads and writes it, whatever the umask; nobody else.
        if (group != static_cast<gid_t>(-1)) {
          [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), group);
        }
        ::fchmod(fd, 0660);
      }
    }
    // Something else under the lock's name (a link, a pipe, a folder, a second name) is
    // nobody's lock: no run opens its lock through a link or makes one of another kind.
    // Put there by a user of the practice (this one included), it is removed where the
    // folder allows it and the lock made anew, exclusively: that user could have removed
    // a lock file of the folder all the same. Where the folder does not allow it, and for
    // root's entry (an administrator's to settle), the start is refused, naming it. Put
    // there by a user outside the practice, it is not honoured, as a lock such a user
    // holds: removed where the folder allows it, passed by otherwise.
    const auto outsiders = [&path, group]() -> int {
      struct stat entry {};
      if (::lstat(path.c_str(), &entry) != 0) return errno == ENOENT ? 1 : 0;
      const bool outsider = PutThereByOutsider(path, entry, group);
      if (!outsider && entry.st_uid == 0) return 0;
      // Only the entry judged: another put under the name meanwhile is looked at again.
      if (RemoveIfStill(path, entry) >= 0) return 1;
      return outsider ? 2 : 0;
    };
    // An entry that is no lock: refused (thrown), or true when the name is to be tried
    // again (the outsider's entry removed), false when it is passed by.
    const auto settle_outsiders = [&]() -> bool {
      const int outsider = outsiders();
      if (outsider == 0) throw not_a_lock();
      if (outsider == 1) return true;
      struct stat entry {};
      if (::lstat(path.c_str(), &entry) == 0) holder_.User = Utf8ToAnsi(NameOfUser(entry.st_uid));
      passed_ = true;
      file_ = file;
      return false;
    };
    if (fd < 0 && (errno == ELOOP || errno == ENXIO || errno == EISDIR)) {
      if (settle_outsiders()) continue;
      return true;
    }
    // A file this user may neither read nor write: an outsider's (its own, closed to
    // everybody else) is nobody's lock of the practice, as any other entry of theirs; a
    // practice user's refuses the start below, naming the file. A pipe (or another entry
    // that is no file) closed so is no lock of anybody's, as one open to all.
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      const int error = errno;
      struct stat entry {};
      if (::lstat(path.c_str(), &entry) == 0 && (PutThereByOutsider(path, entry, group) || !S_ISREG(entry.st_mode))) {
        if (settle_outsiders()) continue;
        return true;
      }
      errno = error;
    }
    if (fd < 0) {
      throw EInOutError(Format(CZ("Soubor %s nelze otevřít: %s"), {file, Utf8ToAnsi(std::strerror(errno))}));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
      // A lock file with a second name that a run holds is never removed: refused, named
      // (unless a user outside the practice made it).
      const bool held = S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
      if (held && !PutThereByOutsider(path, opened, group)) throw not_a_lock();
      if (settle_outsiders()) continue;
      return true;
    }
    // (A practice without a group of its own, root's, tells nobody apart.)
    const bool practice_known = group != 0 && group != static_cast<gid_t>(-1);
    // A file only its owner, the practice's group and root may open: whoever holds it is
    // one of them. Any other (one an earlier version left open to all, one made by a user
    // outside the practice) ties its holder to nobody.
    const bool tied = !practice_known || ((opened.st_mode & 0006) == 0 && opened.st_gid == group);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error != EWOULDBLOCK) {
        ::close(fd);
        throw EInOutError(Format(CZ("Soubor %s nelze zamknout: %s"), {file, Utf8ToAnsi(std::strerror(error))}));
      }
      // Held by a process of this computer that is no user of the practice: not honoured;
      // nor, on a file anyone may open, a holder that is neither seen to hold it nor a
      // user of the practice (the process that took it gone, its number another's now).
      TLockHolder holder;
      const bool found = FindHolder(opened.st_dev, opened.st_ino, holder);
      const bool member = found && practice_known &&
                          std::find(holder.Groups.begin(), holder.Groups.end(), group) != holder.Groups.end();
      const bool outsider = found && practice_known && holder.Uid != 0 && holder.Uid != ::geteuid() && !member;
      if (outsider || (!tied && !(found && (holder.Verified || (holder.Uid != 0 && member))))) {
        ::close(fd);
        // Its file goes and a new one is made for the practice; where the folder lets
        // only the file's owner remove it, the lock is passed by.
        if (RemoveIfStill(path, opened) >= 0) continue;
        // Passed by: who holds it as the kernel tells (its own words are not trusted).
        if (found) {
          holder_.Process = IntToStr(static_cast<int32_t>(holder.Pid));
          holder_.User = Utf8ToAnsi(NameOfUser(holder.Uid));
        }
        passed_ = true;
        file_ = file;
        return true;
      }
      // The holder writes who it is just after it took the lock: a moment for that.
      std::string text = ReadAll(fd);
      for (int wait = 0; wait < 20 && text.find("Started=") == std::string::npos; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        text = ReadAll(fd);
      }
      ::close(fd);
      holder_ = THolder{ValueOf(text, "Process"), ValueOf(text, "User"), ValueOf(text, "Host"),
                        ValueOf(text, "Started")};
      // What the kernel tells of a holder of this computer that did not say who it is.
      if (holder.Pid > 0) {
        if (holder_.Process.empty()) holder_.Process = IntToStr(static_cast<int32_t>(holder.Pid));
        if (holder_.User.empty()) holder_.User = Utf8ToAnsi(NameOfUser(holder.Uid));
      }
      return false;
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    if (!tied) {
      // Held now, but a file anyone may open (an earlier version's, an outsider's): this
      // user's own is made the practice's; another's is replaced by a new one where the
      // folder allows it, so that nobody outside the practice holds the next run.
      if (opened.st_uid == ::geteuid() && ::fchown(fd, static_cast<uid_t>(-1), group) == 0 &&
          ::fchmod(fd, 0660) == 0) {
      } else if (RemoveIfStill(path, opened) >= 0) {
        ::close(fd);
        continue;
      }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const std::string text = "Process=" + std::to_string(::getpid()) + "\nUser=" + UserName() +
                             "\nHost=" + HostName() + "\nStarted=" +
                             AnsiToUtf8(FormatDateTime("dd.mm.yyyy hh:nn:ss", Now())) + "\n";
    if (writable && ::ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
    }
    fd_ = fd;
    file_ = file;
    return true;
  }
  throw EInOutError(Format(CZ("Soubor %s nelze zamknout."), {file}));
}

void TRunLock::Release() {
  if (passed_) {
    passed_ = false;
    file_.clear();
  }
  if (fd_ < 0) return;
  // Removed while still held: whoever opens the name afterwards makes a new file. Only
  // this lock's own file: another run's lock made under the name (after somebody renamed
  // this one away) stays.
  struct stat own {};
  if (::fstat(fd_, &own) == 0) RemoveIfStill(SysFileName(file_), own);
  ::close(fd_);
  fd_ = -1;
  file_.clear();
}

}  // namespace pelvar
