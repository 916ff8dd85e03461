// The file system's access lists as its extended attributes hold them
// ("system.posix_acl_access", "system.posix_acl_default"): a version word, then
// entries of a tag, the rights (read 4, write 2, search 1) and a user or group
// id, little-endian, sorted by tag and id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelvar {

constexpr const char *kAccessListName = "system.posix_acl_access";
constexpr const char *kDefaultListName = "system.posix_acl_default";
constexpr uint16_t kAclOwner = 0x01;
constexpr uint16_t kAclNamedUser = 0x02;
constexpr uint16_t kAclOwningGroup = 0x04;
constexpr uint16_t kAclNamedGroup = 0x08;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;
constexpr uint32_t kAclNoId = 0xFFFFFFFFu;

struct TAccessListEntry {
  uint16_t Tag = 0;
  uint16_t Rights = 0;
  uint32_t Id = kAclNoId;
};

// The list of the attribute name of path; empty when it has none (or it cannot
// be read).
std::vector<TAccessListEntry> ReadAccessList(const std::string &path,
                                             const char *name);
// Sets the attribute name of path to the list; false when the file system
// refuses it.
bool WriteAccessList(const std::string &path, const char *name,
                     const std::vector<TAccessListEntry> &entries);

} // namespace pelvar
