#include "wizard/WorkDirSharing.h"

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

// The file system's access lists as its extended attributes hold them: a version word,
// then entries of a tag, the rights (read 4, write 2, search 1) and a user or group id,
// all little-endian, sorted by tag and id.
constexpr const char* kAccessList = "system.posix_acl_access";
constexpr const char* kDefaultList = "system.posix_acl_default";
constexpr uint32_t kListVersion = 2;
constexpr uint16_t kOwner = 0x01;
constexpr uint16_t kNamedUser = 0x02;
constexpr uint16_t kOwningGroup = 0x04;
constexpr uint16_t kNamedGroup = 0x08;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr int kAll = 7;

struct TEntry {
  uint16_t Tag = 0;
  uint16_t Rights = 0;
  uint32_t Id = kNoId;
};

// The list of the attribute; empty when the file has none (or it cannot be read).
std::vector<TEntry> ReadList(const std::string& path, const char* name) {
  std::vector<TEntry> entries;
  std::vector<unsigned char> raw(4 + 8 * 32);
  ssize_t size = ::getxattr(path.c_str(), name, raw.data(), raw.size());
  if (size < 0 && errno == ERANGE) {
    size = ::getxattr(path.c_str(), name, nullptr, 0);
    if (size <= 0) return entries;
    raw.resize(static_cast<size_t>(size));
    size = ::getxattr(path.c_str(), name, raw.data(), raw.size());
  }
  if (size < 4 || (size - 4) % 8 != 0) return entries;
  uint32_t version = 0;
  std::memcpy(&version, raw.data(), 4);
  if (le32toh(version) != kListVersion) return entries;
  for (size_t at = 4; at + 8 <= static_cast<size_t>(size); at += 8) {
    uint16_t tag = 0, rights = 0;
    uint32_t id = 0;
    std::memcpy(&tag, raw.data() + at, 2);
    std::memcpy(&rights, raw.data() + at + 2, 2);
    std::memcpy(&id, raw.data() + at + 4, 4);
    entries.push_back({le16toh(tag), le16toh(rights), le32toh(id)});
  }
  return entries;
}

bool WriteList(const std::string& path, const char* name, const std::vector<TEntry>& entries) {
  std::vector<unsigned char> raw(4 + 8 * entries.size());
  const uint32_t version = htole32(kListVersion);
  std::memcpy(raw.data(), &version, 4);
  size_t at = 4;
  for (const TEntry& e : entries) {
    const uint16_t tag = htole16(e.Tag), rights = htole16(e.Rights);
    const uint32_t id = htole32(e.Id);
    std::memcpy(raw.data() + at, &tag, 2);
    std::memcpy(raw.data() + at + 2, &rights, 2);
    std::memcpy(raw.data() + at + 4, &id, 4);
    at += 8;
  }
  return ::setxattr(path.c_str(), name, raw.data(), raw.size(), 0) == 0;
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
