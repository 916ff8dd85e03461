// Files and folders that several OS users of one computer work with in turn (the users of
// a practice run its programs after one another): what a program makes in such a folder
// takes the folder's owner, group and permissions, and a file made in the place of
// another takes that file's, so that the next user can read, write, replace and remove
// it as that user could before. The owner changes only for a program run as the
// superuser; the group only to one the user belongs to; whatever the system refuses is
// left as made (best effort: nothing here raises).
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/types.h"

namespace pelvar {

// The owner, group and permission bits (07777) of `model` for `made`.
void TakeAttributesOf(const AnsiString& made, const struct stat& model);

// A new file `made` in its folder: the folder's owner and group, and the folder's read
// and write permissions for its owner and group (a folder 0775 gives 0660, a shared 01777
// one 0660 too): a practice's data never gives other users any right, the others bits of
// a folder are for reaching the program. A folder made takes its folder's bits whole.
void ShareLikeFolder(const AnsiString& made);

// `made` takes the place of `replaced` (stat'ed by `ReadAttributes` before it went):
// its attributes when there was such a file, otherwise those its folder gives.
struct TFileAttributes {
  bool Known = false;
  struct stat Stat {};
};
TFileAttributes ReadAttributes(const AnsiString& file);
void ShareLikeReplaced(const AnsiString& made, const TFileAttributes& replaced);

// Whether a folder may be reached under this name: true unless the name is a symbolic
// link whose owner is neither root nor the owner of the folder it lies in (someone else
// who may write that folder put it there, and through it the folder would be theirs to
// choose).
bool FolderLinkTrusted(const AnsiString& dir);

// One name for a folder or file however it is spelled: absolute, with symbolic links,
// ".", ".." and repeated or trailing slashes resolved as the system resolves them. What
// does not stand yet is resolved up to its deepest existing folder and the rest taken by
// name. Case is kept: the system tells names apart by case. Empty for an empty name, and
// for one the system cannot resolve for another reason than that its rest is not there
// (a folder this user may not search, a loop of links, a file on the way, a link that
// leads nowhere).
std::string CanonicalPath(const AnsiString& path);

// Whether two names name the same folder or file: the same object of the file system
// (device and inode) when both stand, otherwise the same CanonicalPath. Never true for an
// empty name.
bool SamePath(const AnsiString& a, const AnsiString& b);

// Opens the folder `dir` itself for the *at() calls (files renamed into it), as files are
// written into it: a link under its last name only when FolderLinkTrusted (ELOOP
// otherwise). The descriptor holds that folder whatever is put under its name later;
// the caller closes it. -1 with errno when it cannot be opened.
int OpenSharedFolder(const AnsiString& dir);

// Makes the folder with its missing parents, each with the owner, group and permissions
// (the set-group and sticky bits included) of the folder it is made in. False when the
// folder is not there afterwards.
bool MakeSharedFolder(const AnsiString& dir);

// Makes the new folder `dir` for a run's work files: exclusively (false, errno set, when
// anything already stands under the name, a link included), with the owner and group a
// file made beside it takes (ShareLikeFolder) and its folder's read, write and search
// bits of the owner and group (the set-group bit kept, never the sticky bit, none of the
// others' bits): every user of the practice may empty and remove it, nobody else reach
// into it.
bool MakeWorkFolder(const AnsiString& dir);

// Opens `file` for writing (O_WRONLY or O_RDWR in `access`; O_APPEND may be added) so that
// nothing written lands outside its folder, whoever else may write into the folder: the
// name is opened without following a symbolic link, and only a regular file with no
// other name (no hard link) is written in place; whatever else stands under the name (a
// link, a pipe, a device, a folder, a file with other names) is removed and the file made
// anew, exclusively. The folder itself is reached through a symbolic link only when the
// link's owner is root or the owner of the folder it lies in (as the kernel follows links
// in shared folders). `made` tells whether this open made the file (with `mode`, before
// any umask). Nothing is truncated. -1 with errno when the file cannot be opened so.
// With `anew`, a regular file under the name is removed too (whoever's it is) and the file
// made anew, exclusively: only where the folder lets this user remove nothing of others
// is a regular file there written in place.
int OpenOwnFile(const AnsiString& file, int access, mode_t mode, bool& made, bool anew = false);

// Reads the small file `file` (a record) of a folder others may write into: never through
// a symbolic link and never waiting on a pipe; only a regular file with no other name
// is read. What else stands under the name (a link, a pipe, a device, a folder, a file
// with other names) is nobody's record: it is removed (a folder only when empty) and
// kOwnReadOther returned. `st` (when given) gets the attributes of the file read.
enum TOwnRead { kOwnReadNone, kOwnReadText, kOwnReadOther, kOwnReadFailed };
TOwnRead ReadOwnFile(const AnsiString& file, AnsiString& text, struct stat* st = nullptr);

// Opens `in` on `file` (binary) for reading a file a run wrote into a folder others may
// write into: only a regular file with no other name, never through a symbolic link,
// never waiting on a pipe. False (nothing opened) for anything else under the name.
bool OpenOwnRead(std::ifstream& in, const AnsiString& file);

// Opens `out` on `file` (binary, with `mode`: truncated or appended) as OpenOwnFile opens
// it: an existing regular file is written in place, a file the open makes is shared like
// its folder. False when the file cannot be opened. With `kept`, a descriptor of the
// file opened (for reading and writing) is left there for the caller to close: the file
// it wrote can be read back whatever stands under its name later.
// With `anew`, the file is made anew as OpenOwnFile makes it.
bool OpenShared(std::ofstream& out, const AnsiString& file, std::ios::openmode mode, int* kept = nullptr,
                bool anew = false);

// Writes `text` (its lines as TStrings::SaveToFile writes them) into `file`: an existing
// file is written in place (its owner, group and permissions stay; the folder need not
// let this user replace it), a new one is made and shared like its folder. Raises
// EInOutError with a Czech sentence naming the file, the system's reason in parentheses.
// `mark` (when given) gets the mark of the file written (MarkOfFile).
struct TFileMark;
void SaveSharedText(const AnsiString& text, const AnsiString& file, TFileMark* mark = nullptr);

// What ties a name to the file a run made under it, for a file written and then read
// again by name by a part that opens it itself (the zip kit): its device, inode and change
// time. A file renamed, linked, removed or put back changes its change time, and another
// file under the name has another inode: a name whose mark is the same before and after
// the read held that very file throughout. Known only for a regular file with one name
// (read without following a link).
struct TFileMark {
  bool Known = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  struct timespec Changed {};
};
TFileMark MarkOfFile(const AnsiString& file);
TFileMark MarkOfStat(const struct stat& st);
bool SameFileMark(const TFileMark& a, const TFileMark& b);
// Whether `file` (read without following a link) is still the very file `made` marks: the
// same device and inode, a regular file with one name. `now` gets the mark it has now. A
// file a run made that another part then reads by name itself (a backup the engine or the
// server restores) is read only while this holds before and the name's mark is `now`
// still after (SameFileMark): nothing else was put under the name meanwhile.
bool StillFileMade(const AnsiString& file, const TFileMark& made, TFileMark& now);

// Copies a file, overwriting the target as OpenOwnFile opens it (a regular file there is
// written in place, anything else under the name is replaced by a new file with the
// source's read and write bits for the owner and group); false with the reason when the
// copy is not there whole afterwards. The reason is the system's own for the write that
// fell short: a disk that filled up says so ("No space left on device"). Only a regular
// file is read (a pipe is never waited on); with `source_link_followed` false, never
// through a symbolic link under the source's name (a work file of a folder others write
// into, which a link put in its place would turn into someone else's file). With
// `source_made`, only the very file it marks (StillFileMade: device and inode, a regular
// file with one name) is read, through the descriptor opened: anything else under the
// source's name is not copied (false, nothing written, the reason a Czech sentence naming
// the file). With `anew`, the target is made anew as OpenOwnFile makes it (no file that
// stands under its name, whoever's it is, is written in place).
bool CopyIntoOwnFile(const AnsiString& from, const AnsiString& to, AnsiString& reason,
                     bool source_link_followed = true, const TFileMark* source_made = nullptr, bool anew = false);

// Renames the entry `from` of the folder open as `from_dir` to `to` in the folder open as
// `to_dir` (renameat: whatever stands under `to` is replaced, a link never followed).
// Where `to` named the same file already (a second name somebody who may write the
// folder gave it), the system's rename changes nothing and leaves both names: `from` is
// then removed, so that only `to` names the file, as after any rename. 0, or -1 with
// errno.
int RenameEntryAt(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Copies the regular file `from` of the folder open as `from_dir` (never through a
// symbolic link, never waiting on a pipe) into the folder open as `to_dir` under `to`,
// both folders reached only through their descriptors: the copy is written into a new
// file made exclusively under a name nobody can foresee, shared like that folder
// (ShareLikeFolder), and renamed over whatever stands under `to` once whole. False with
// the system's reason when the copy is not there whole (nothing is left of it then).
// `copied` gets the attributes of the file read.
bool CopyEntryAt(int from_dir, const std::string& from, int to_dir, const std::string& to, AnsiString& reason,
                 struct stat* copied = nullptr);

// Whether `name` is one CopyEntryAt gives a copy until it is whole (exactly).
bool IsCopyPartName(const std::string& name);
// Removes from the folder open as `dir` the part files of copies (CopyEntryAt) that no
// copy holds any more (a killed run's): regular files with no other name under exactly
// such a name, never through a link; a live copy's stays. The names removed.
std::vector<std::string> RemoveLeftoverCopies(int dir);

// Removes the entry `name` of the folder open as `dir` when it is still the file
// `was` (device and inode): what somebody put under the name meanwhile stays. `flags`
// as unlinkat takes them (AT_REMOVEDIR for an empty folder).
bool RemoveEntryIfSame(int dir, const std::string& name, const struct stat& was, int flags = 0);

// A folder of its own for one step of a run in the folder `dir` that others may write
// into (a backup or a restore that the database engine or server makes): a name nobody
// can foresee, entered and written only by this OS user and by `writer` (the OS user
// of a database server that writes there for the step, by a named entry of the
// folder's access list; this user's own uid or -1 for none); what the writer makes in
// it gives its owner, the writer and the group of `dir` read and write, other users
// nothing. Nobody else can put anything in the place of the step's file meanwhile.
// Empty (errno set) when it cannot be made so.
AnsiString MakeStepFolder(const AnsiString& dir, uid_t writer);
// Whether a name in a folder is one MakeStepFolder gives (exactly: no longer, shorter
// or otherwise lettered name).
bool IsStepFolderName(const AnsiString& name);
// The file the step makes in its folder, under a name that nobody can foresee either
// (`like`'s extension kept).
AnsiString StepFileIn(const AnsiString& step_folder, const AnsiString& like);
// Puts the file a step made (`made`, in its step folder) in the place of `target`:
// this user's own file takes the owner, group and read and write bits that the
// target's folder gives (ShareLikeFolder) or those of `replaced` when it is known;
// then it is renamed over whatever stands under the target's name (a link there is
// replaced, never followed). Only from this user's own real step folder: a link or
// another user's folder put under the step folder's name meanwhile gives nothing (false,
// errno ELOOP/ENOTDIR or EPERM). False with errno when it cannot be renamed. `placed`
// (when given) gets the mark of the file as it stands under the target's name just after
// (MarkOfStat; also of a file the writer made there, which is its own; not known when the
// step's file was not there or cannot be opened): whoever reads it by that name later
// tells by the mark that it is still the file the step made.
bool PlaceStepFile(const AnsiString& made, const AnsiString& target, const TFileAttributes* replaced = nullptr,
                   TFileMark* placed = nullptr);
// Removes a step folder and whatever is left in it (best effort), through a descriptor of
// the folder: only this user's own real folder under the name is emptied (a link or
// another user's folder put there keeps what is in it), and its name goes only while it
// is still that folder.
void RemoveStepFolder(const AnsiString& folder);

// A file that the database engine or server writes for a step of a run (a backup, a
// restored database): made in a step folder beside its target and put in the target's
// place by Place(). Where no step folder can be made (a folder this user may not write,
// one on another machine) the file is written in place, as `in_place` also asks.
class TStepTarget {
 public:
  TStepTarget(const AnsiString& target, uid_t writer, bool in_place = false);
  ~TStepTarget();
  TStepTarget(const TStepTarget&) = delete;
  TStepTarget& operator=(const TStepTarget&) = delete;
  // The name the engine or server is to write.
  const AnsiString& Written() const { return written_; }
  const AnsiString& Folder() const { return folder_; }
  // The written file takes the target's name (PlaceStepFile); raises EInOutError with
  // a Czech sentence naming the target when it cannot.
  void Place(const TFileAttributes* replaced = nullptr);
  // The mark of the file Place() put under the target's name (not known before, nor for
  // a file written in place).
  const TFileMark& Placed() const { return placed_; }

 private:
  AnsiString target_, written_, folder_;
  TFileMark placed_;
};

// The OS user the database server of this computer runs as: the owner of its running
// process, else the user the server is installed for ("firebird"); false when neither
// is known.
bool DatabaseServerUser(uid_t& uid, gid_t& gid, AnsiString& name);

}  // namespace pelvar
