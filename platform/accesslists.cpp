/*
 * Converts access lists between the packed little-endian bytes of an extended attribute and a
 * vector of entries. Reading gives an empty vector for a missing, unreadable or malformed
 * attribute alike, so callers cannot tell these apart.
 */
#include "platform/accesslists.h"

#include <endian.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace pelvar {

namespace {

constexpr uint32_t kListVersion = 2;

} // namespace

std::vector<TAccessListEntry> ReadAccessList(const std::string &path,
                                             const char *name) {
  std::vector<TAccessListEntry> entries;
  // Room for 32 entries, 4 + 8 * 32 = 260 bytes; only a longer list fails with ERANGE and costs a
  // size query and a second read.
  std::vector<unsigned char> raw(4 + 8 * 32);
  ssize_t size = ::getxattr(path.c_str(), name, raw.data(), raw.size());
  if (size < 0 && errno == ERANGE) {
    size = ::getxattr(path.c_str(), name, nullptr, 0);
    if (size <= 0)
      return entries;
    raw.resize(static_cast<size_t>(size));
    size = ::getxattr(path.c_str(), name, raw.data(), raw.size());
  }
  // Failed reads end here as well, with size -1. 28 bytes pass as three entries, 30 are rejected.
  if (size < 4 || (size - 4) % 8 != 0)
    return entries;
  uint32_t version = 0;
  std::memcpy(&version, raw.data(), 4);
  if (le32toh(version) != kListVersion)
    return entries;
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

bool WriteAccessList(const std::string &path, const char *name,
                     const std::vector<TAccessListEntry> &entries) {
  // Entries go out in the order given, so the caller must have them sorted. An empty vector still
  // writes the 4-byte version word.
  std::vector<unsigned char> raw(4 + 8 * entries.size());
  const uint32_t version = htole32(kListVersion);
  std::memcpy(raw.data(), &version, 4);
  size_t at = 4;
  for (const TAccessListEntry &e : entries) {
    const uint16_t tag = htole16(e.Tag), rights = htole16(e.Rights);
    const uint32_t id = htole32(e.Id);
    std::memcpy(raw.data() + at, &tag, 2);
    std::memcpy(raw.data() + at + 2, &rights, 2);
    std::memcpy(raw.data() + at + 4, &id, 4);
    at += 8;
  }
  return ::setxattr(path.c_str(), name, raw.data(), raw.size(), 0) == 0;
}

} // namespace pelvar
