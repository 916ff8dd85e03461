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

#include "platform/types.h"

namespace pelvar {

// The owner, group and permission bits (07777) of `model` for `made`.
void TakeAttributesOf(const AnsiString& made, const struct stat& model);

// A new file `made` in its folder: the folder's owner and group, and the folder's read
// and write permissions (a folder 0775 gives 0664, a shared 01777 one 0666).
void ShareLikeFolder(const AnsiString& made);

// `made` takes the place of `replaced` (stat'ed by `ReadAttributes` before it went):
// its attributes when there was such a file, otherwise those its folder gives.
struct TFileAttributes {
  bool Known = false;
  struct stat Stat {};
};
TFileAttributes ReadAttributes(const AnsiString& file);
void ShareLikeReplaced(const AnsiString& made, const TFileAttributes& replaced);

// Makes the folder with its missing parents, each with the owner, group and permissions
// (the set-group and sticky bits included) of the folder it is made in. False when the
// folder is not there afterwards.
bool MakeSharedFolder(const AnsiString& dir);

// Opens `out` on `file` (binary, with `mode`: truncated or appended): an existing file is
// written in place, a file the open makes is shared like its folder. False when the file
// cannot be opened.
bool OpenShared(std::ofstream& out, const AnsiString& file, std::ios::openmode mode);

// Writes `text` (its lines as TStrings::SaveToFile writes them) into `file`: an existing
// file is written in place (its owner, group and permissions stay; the folder need not
// let this user replace it), a new one is made and shared like its folder. Raises
// EInOutError with a Czech sentence naming the file, the system's reason in parentheses.
void SaveSharedText(const AnsiString& text, const AnsiString& file);

}  // namespace pelvar
