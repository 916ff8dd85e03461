#include "wizard/WorkDirSharing.h"

#include "platform/accesslists.h"

#include <endian.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pelvar {

namespace {

constexpr const char* kAccessList = kAccessListName;
constexpr const char* kDefaultList = kDefaultListName;
constexpr uint16_t kOwner = kAclOwner;
constexpr uint16_t kNamedUser = kAclNamedUser;
constexpr uint16_t kOwningGroup = kAclOwningGroup;
constexpr uint16_t kNamedGroup = kAclNamedGroup;
constexpr uint16_t kMask = kAclMask;
constexpr uint16_t kOther = kAclOther;
constexpr uint32_t kNoId = kAclNoId;
constexpr int kAll = 7;

using TEntry = TAccessListEntry;

std::vector<TEntry> ReadList(const std::string& path, const char* name) { return ReadAccessList(path, name); }

bool WriteList(const std::string& path, const char* name, const std::vector<TEntry>& entries) {
  return WriteAccessList(path, name, entries);
}

bool InGroup(gid_t group, gid_t gid, const std::string& user) {
  if (group == gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(user.c_str(), gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(user.c_str(), gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count && i < static_cast<int>(groups.size()); ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

// The rights an entry of the list gives: the named user's, or -1 when the list has no
// entry of that tag and id.
int Rights(const std::vector<TEntry>& list, uint16_t tag, uint32_t id = kNoId) {
  for (const TEntry& e : list)
    if (e.Tag == tag && (id == kNoId || e.Id == id)) return e.Rights & kAll;
  return -1;
}

// A list of the folder shared with `uid`: the owner, the server's user, the group all
// rights; other users `other`.
std::vector<TEntry> SharedList(uid_t owner, uid_t uid, int other) {
  std::vector<TEntry> list;
  list.push_back({kOwner, kAll, kNoId});
  if (uid != 0 && uid != owner) list.push_back({kNamedUser, kAll, static_cast<uint32_t>(uid)});
  list.push_back({kOwningGroup, kAll, kNoId});
  list.push_back({kMask, kAll, kNoId});
  list.push_back({kOther, static_cast<uint16_t>(other & kAll), kNoId});
  return list;
}

}  // namespace

bool UserMayAccess(const std::string& path, const struct stat& st, uid_t uid, gid_t gid, const std::string& user,
                   int want) {
  want &= kAll;
  if (uid == 0) return true;
  const auto grants = [want](int rights) { return rights >= 0 && (rights & want) == want; };
  const std::vector<TEntry> list = ReadList(path, kAccessList);
  if (st.st_uid == uid) return grants(static_cast<int>((st.st_mode >> 6) & kAll));
  if (list.empty()) {
    if (InGroup(st.st_gid, gid, user)) return grants(static_cast<int>((st.st_mode >> 3) & kAll));
    return grants(static_cast<int>(st.st_mode & kAll));
  }
  const int mask = Rights(list, kMask) >= 0 ? Rights(list, kMask) : kAll;
  if (const int named = Rights(list, kNamedUser, static_cast<uint32_t>(uid)); named >= 0) return grants(named & mask);
  // Of the groups the user belongs to, any one that grants it does; belonging to one
  // and none granting it, other users' rights do not count.
  bool member = false;
  for (const TEntry& e : list) {
    const bool group_entry = e.Tag == kOwningGroup || e.Tag == kNamedGroup;
    if (!group_entry || !InGroup(e.Tag == kOwningGroup ? st.st_gid : static_cast<gid_t>(e.Id), gid, user)) continue;
    member = true;
    if (grants(e.Rights & mask)) return true;
  }
  if (member) return false;
  return grants(Rights(list, kOther));
}

bool FolderSharedWith(const std::string& dir, uid_t uid) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & S_ISVTX) || !(st.st_mode & S_ISGID) || (st.st_mode & S_IRWXG) != S_IRWXG) return false;
  if (uid == 0 || uid == st.st_uid) return true;
  for (const char* name : {kAccessList, kDefaultList}) {
    const std::vector<TEntry> list = ReadList(dir, name);
    const int mask = Rights(list, kMask);
    if (mask != kAll || Rights(list, kNamedUser, static_cast<uint32_t>(uid)) != kAll ||
        Rights(list, kOwningGroup) != kAll)
      return false;
  }
  return true;
}

bool ShareFolderWith(const std::string& dir, uid_t uid) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Other users may still look into the folder as they could; write into it, never.
  const int other = static_cast<int>(st.st_mode & (S_IROTH | S_IXOTH));
  const mode_t mode = (st.st_mode & 07777 & ~(S_ISVTX | S_IRWXG | S_IRWXO)) | S_ISGID | S_IRWXU | S_IRWXG |
                      static_cast<mode_t>(other);
  if (uid == 0 || uid == st.st_uid) return ::chmod(dir.c_str(), mode) == 0;
  // What is made in the folder: the group and the server read and write it, others nothing.
  if (!WriteList(dir, kDefaultList, SharedList(st.st_uid, uid, 0))) return false;
  if (!WriteList(dir, kAccessList, SharedList(st.st_uid, uid, other))) {
    ::removexattr(dir.c_str(), kDefaultList);
    return false;
  }
  // The mode last: writing the access list may drop the set-group bit.
  return ::chmod(dir.c_str(), mode) == 0;
}

}  // namespace pelvar
