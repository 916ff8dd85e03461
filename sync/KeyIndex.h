// An index of key texts for the look-ups the play-in makes per row: one probe per
// look-up into one array of slots (open addressing over the texts' hashes), the texts one
// after another in one buffer. A table's worth of keys is a few allocations, and a probe
// touches a slot and its text instead of a bucket, a node and a separate string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelvar {

class TKeyIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // The value added with key; npos when the index lacks it.
  size_t Find(std::string_view key) const {
    if (slots_.empty()) return npos;
    const uint64_t hash = Hash(key);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const TSlot& s = slots_[at];
      if (s.value == npos) return npos;
      if (s.hash == hash && Text(s) == key) return s.value;
    }
  }

  // The value of key, added with value when the index lacks it (the first value of a key
  // stays).
  size_t FindOrAdd(std::string_view key, size_t value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t hash = Hash(key);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      TSlot& s = slots_[at];
      if (s.value == npos) {
        s.hash = hash;
        s.value = value;
        s.offset = texts_.size();
        s.length = key.size();
        texts_.append(key);
        ++count_;
        return value;
      }
      if (s.hash == hash && Text(s) == key) return s.value;
    }
  }
  // Adds key with value; false (and nothing changes) when the index has key already.
  bool Add(std::string_view key, size_t value) {
    const size_t before = count_;
    FindOrAdd(key, value);
    return count_ != before;
  }

  size_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  void Clear() {
    slots_.clear();
    texts_.clear();
    count_ = 0;
    mask_ = 0;
  }
  // Room for n keys without growing.
  void Reserve(size_t n) {
    while (n * 2 > slots_.size()) Grow();
  }
  // Frees what the growth left unused once the keys are all in.
  void ShrinkToFit() { texts_.shrink_to_fit(); }

 private:
  struct TSlot {
    uint64_t hash = 0;
    size_t value = npos;  // npos: a free slot
    size_t offset = 0;    // of the text in texts_
    size_t length = 0;
  };

  static uint64_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::string_view Text(const TSlot& s) const { return std::string_view(texts_).substr(s.offset, s.length); }

  void Grow() {
    std::vector<TSlot> old = std::move(slots_);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    slots_.assign(size, TSlot());
    mask_ = size - 1;
    for (const TSlot& s : old) {
      if (s.value == npos) continue;
      size_t at = s.hash & mask_;
      while (slots_[at].value != npos) at = (at + 1) & mask_;
      slots_[at] = s;
    }
  }

  std::vector<TSlot> slots_;
  std::string texts_;
  size_t count_ = 0;
  size_t mask_ = 0;
};

}  // namespace pelvar
