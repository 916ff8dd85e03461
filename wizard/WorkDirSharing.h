// The working directory in server mode, shared by the OS users of a practice and by the
// database server of this computer, which makes the working databases and their backups
// there as an OS user of its own: the directory belongs to the practice's group (the
// group of the folder it was made in), which may create, rename and remove every file
// in it, whoever made the file (no sticky bit); the set-group bit gives every file the
// practice's group; the server's user gets the same rights by a named entry of the
// directory's access list, and a default access list gives every file made there (by
// the server too) read and write for the group and the server, nothing for other users.
// Nobody outside the group and the server may write into the directory, so nobody else
// can replace a file under the wizard. The access lists are the file system's own (the
// "system.posix_acl_*" attributes), read and written here without a library.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace pelvar {

// Whether the OS user `uid` (primary group `gid`, `user` its name for its other groups)
// may do what `want` asks (R_OK, W_OK, X_OK combined) on the file or folder `path`
// (stat'ed as `st`): by its owner, group and other bits and, where it has one, by its
// access list (a named entry of the user, the mask, the groups). Root may do anything.
// The rights of the folders on the way to it are not judged.
bool UserMayAccess(const std::string& path, const struct stat& st, uid_t uid, gid_t gid, const std::string& user,
                   int want);

// Whether the folder is shared as above with the user `uid`: no sticky bit, the group
// may write (set-group bit on), and the access list and the default access list both
// give the user and the group read, write and search.
bool FolderSharedWith(const std::string& dir, uid_t uid);

// Shares a folder of this process's user as above with the user `uid` (root needs no
// entry of its own). Other users keep at most reading and searching the folder itself.
// False, the folder left as it was, when the file system keeps no access lists or
// refuses the change.
bool ShareFolderWith(const std::string& dir, uid_t uid);

}  // namespace pelvar
