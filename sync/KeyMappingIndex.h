// The key a station's key mappings give a row. The mappings are lines "TABLE|OLD|NEW" of
// the station's list (the play-in and the carrying of kept rows add them); a line whose
// NEW is a number maps the row OLD of TABLE. The lines are indexed as the list grows:
// each look-up first reads the lines added since the one before. Only the lines of the
// tables looked up are kept (a list holds a line for every row the play-in added, the
// look-ups ask for a few tables): the first look-up of a table reads the lines read
// before once more for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/classes.h"

namespace pelvar {

class TKeyMappingIndex {
 public:
  // Which of several lines of the same table and old key gives the key.
  enum class TWinner { First, Last };

  explicit TKeyMappingIndex(TWinner winner) : winner_(winner) {}

  // The key the mappings of station (its list in lists; none: no key) give the row old_key
  // of table; false when none does.
  bool Find(const std::vector<std::unique_ptr<TStringList>>& lists, int32_t station, std::string_view table,
            int32_t old_key, int32_t& mapped);
  // Forgets what was indexed (the next look-up reads the list from its first line).
  void Clear();

 private:
  using TKeys = std::unordered_map<int32_t, int32_t>;
  // Indexes the line of a table looked up into keys.
  void Index(std::string_view line, size_t bar, TKeys& keys) const;

  struct THash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  TWinner winner_;
  const TStringList* list_ = nullptr;
  int32_t lines_ = 0;
  // The tables looked up, by old key: the new key (of the first lines_ lines).
  std::unordered_map<AnsiString, TKeys, THash, std::equal_to<>> tables_;
};

}  // namespace pelvar
