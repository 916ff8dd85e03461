// One run of the wizard at a time on a practice: the run holds a lock file in the
// working directory for as long as its process lives. The lock is the kernel's (a lock
// on the open file, not the file's existence), so a run that was killed holds nothing
// and the next start goes ahead. The file names the run that holds it: its process,
// the user and the machine, and when it started. The file is the practice's: made for
// its group (read and write for the owner and the group, nothing for other users), and
// a lock held by a process of this computer that is no user of the practice (neither
// root, nor this user, nor of the practice's group) is not honoured: its file is
// replaced by a new one where the folder allows it, and passed by otherwise. (A
// practice whose group is root's tells nobody apart: every holder is honoured.)
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/types.h"

struct stat;

namespace pelvar {

// Whether the entry `entry` under `path` (of a folder others may write into) was put there
// by a user outside the practice of `group`: its owner is neither root nor this user, it
// is not of the practice's group (which only its members can give, unless the folder gives
// its group to every entry made in it: set-group and writable by anybody), and its owner
// is no member of it. (A practice whose group is root's tells nobody apart: false.)
bool PutThereByOutsider(const std::string& path, const struct stat& entry, gid_t group);

class TRunLock {
 public:
  TRunLock() = default;
  ~TRunLock();
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

  // Takes the lock of the file (made when missing, for `group`, the practice's group;
  // -1: the group of the file's folder). False when another run holds it; Holder()
  // then says which. Raises when the file cannot be made or opened, or is no regular
  // file of its folder (a link, say), naming the file and what to do; such an entry a
  // user outside the practice put there, or a file of theirs this user may not open, is
  // not honoured, as a lock such a user holds: removed where the folder allows it, passed
  // by otherwise.
  bool Acquire(const AnsiString& file, gid_t group = static_cast<gid_t>(-1));
  // Gives the lock up and removes the file (nothing when not held).
  void Release();
  // Held, or passed by (Passed()) as one nobody of the practice holds.
  bool Held() const { return fd_ >= 0 || passed_; }
  // A lock an outsider holds that could not be replaced: it keeps no run of the practice
  // apart from another, so the run goes on only where another lock holds. Holder() then
  // names the process and its user as the kernel lists them (empty when not seen).
  bool Passed() const { return passed_; }
  // The file of the lock held or passed ("" when neither).
  const AnsiString& File() const { return file_; }
  // The last Acquire raised because the file is no regular file of its folder.
  bool NotALock() const { return not_a_lock_; }
  // Who holds the lock, as the holder wrote it: "Process", "User", "Host" and "Started"
  // (empty values when it did not say).
  struct THolder {
    AnsiString Process, User, Host, Started;
  };
  const THolder& Holder() const { return holder_; }

 private:
  int fd_ = -1;
  bool passed_ = false;
  bool not_a_lock_ = false;
  AnsiString file_;
  THolder holder_;
};

}  // namespace pelvar
