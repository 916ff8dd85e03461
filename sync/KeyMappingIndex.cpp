#include "sync/KeyMappingIndex.h"

#include <charconv>

#include "platform/sysutils.h"

namespace pelvar {

namespace {

// The number text written as a key is written (no sign but a minus, no leading zero):
// only such an OLD is ever looked up.
bool KeyText(std::string_view text, int32_t& key) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, key);
  if (error != std::errc() || at != end) return false;
  const size_t digits = text.front() == '-' ? 1 : 0;
  return text[digits] != '0' || text == "0";
}

}  // namespace

bool TKeyMappingIndex::Find(const std::vector<std::unique_ptr<TStringList>>& lists, int32_t station,
                            std::string_view table, int32_t old_key, int32_t& mapped) {
  if (station < 0 || static_cast<size_t>(station) >= lists.size() || !lists[static_cast<size_t>(station)]) return false;
  // A table's name ends at the line's first bar: one holding a bar names no table.
  if (table.find('|') != std::string_view::npos) return false;
  const TStringList& list = *lists[static_cast<size_t>(station)];
  if (&list != list_ || list.Count() < lines_) {
    Clear();
    list_ = &list;
  }
  auto asked = tables_.find(table);
  if (asked == tables_.end()) {
    // A table not looked up before: its lines among those read already.
    asked = tables_.emplace(AnsiString(table), TKeys()).first;
    for (int32_t i = 0; i < lines_; ++i) {
      const std::string_view line = list.StringRef(i);
      if (line.size() > table.size() && line[table.size()] == '|' && line.starts_with(table))
        Index(line, table.size(), asked->second);
    }
  }
  // The lines added since: those of the tables looked up.
  for (; lines_ < list.Count(); ++lines_) {
    const std::string_view line = list.StringRef(lines_);
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    const auto keys = tables_.find(line.substr(0, bar));
    if (keys != tables_.end()) Index(line, bar, keys->second);
  }
  const auto it = asked->second.find(old_key);
  if (it == asked->second.end()) return false;
  mapped = it->second;
  return true;
}

void TKeyMappingIndex::Clear() {
  tables_.clear();
  list_ = nullptr;
  lines_ = 0;
}

void TKeyMappingIndex::Index(std::string_view line, size_t bar, TKeys& keys) const {
  const size_t second = line.find('|', bar + 1);
  if (second == std::string_view::npos) return;
  int32_t old_key = 0, new_key = 0;
  if (!TryStrToInt(line.substr(second + 1), new_key) || !KeyText(line.substr(bar + 1, second - bar - 1), old_key))
    return;
  if (winner_ == TWinner::Last) {
    keys.insert_or_assign(old_key, new_key);
  } else {
    keys.emplace(old_key, new_key);
  }
}

}  // namespace pelvar
