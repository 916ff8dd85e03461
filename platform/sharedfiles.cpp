#include "platform/sharedfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

void Apply(const std::string& made, uid_t uid, gid_t gid, mode_t mode) {
  struct stat now {};
  if (::lstat(made.c_str(), &now) != 0 || S_ISLNK(now.st_mode)) return;
  // The superuser gives the file to the folder's (or the replaced file's) owner; anyone
  // else to the group when it is one of the user's.
  if (now.st_uid != uid || now.st_gid != gid) {
    if (::geteuid() != 0 || ::lchown(made.c_str(), uid, gid) != 0) {
      if (now.st_gid != gid) {
        [[maybe_unused]] const int ignored = ::lchown(made.c_str(), static_cast<uid_t>(-1), gid);
      }
    }
  }
  // A change of owner clears the set-id bits: the mode goes last.
  ::chmod(made.c_str(), mode & 07777);
}

}  // namespace

void TakeAttributesOf(const AnsiString& made, const struct stat& model) {
  Apply(SysFileName(made), model.st_uid, model.st_gid, model.st_mode);
}

void ShareLikeFolder(const AnsiString& made) {
  const std::string file = SysFileName(made);
  struct stat folder {};
  if (::stat(FolderOf(file).c_str(), &folder) != 0) return;
  struct stat now {};
  if (::lstat(file.c_str(), &now) != 0) return;
  // A folder's read and write bits; a folder's execute bits are its search right, which
  // a file does not get (an executable made keeps its own).
  mode_t mode = folder.st_mode & 0666;
  if (S_ISDIR(now.st_mode)) {
    mode = folder.st_mode & 07777;
  } else {
    mode |= now.st_mode & 0111 & (folder.st_mode & 0777);
  }
  Apply(file, folder.st_uid, folder.st_gid, mode);
}

TFileAttributes ReadAttributes(const AnsiString& file) {
  TFileAttributes a;
  a.Known = ::stat(SysFileName(file).c_str(), &a.Stat) == 0 && S_ISREG(a.Stat.st_mode);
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

bool OpenShared(std::ofstream& out, const AnsiString& file, std::ios::openmode mode) {
  const std::string path = SysFileName(file);
  struct stat before {};
  const bool existed = ::stat(path.c_str(), &before) == 0;
  out.open(path, std::ios::binary | std::ios::out | mode);
  if (!out) return false;
  if (!existed) ShareLikeFolder(file);
  return true;
}

void SaveSharedText(const AnsiString& text, const AnsiString& file) {
  const std::string path = SysFileName(file);
  const auto failed = [&file](int error) {
    return EInOutError(Format(CZ("Soubor %s nelze zapsat (%s)."), {file, Utf8ToAnsi(std::strerror(error))}));
  };
  bool made = false;
  // Opened without O_CREAT when it is there: a file of another user in a shared sticky
  // folder is refused an open that could create it where the kernel protects such files.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  }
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
  if (::close(fd) != 0 && error == 0) error = errno;
  if (made) ShareLikeFolder(file);
  if (error != 0) throw failed(error);
}

}  // namespace pelvar
