// An index of key texts for the look-ups the play-in makes per row: one probe per
// look-up into one array of small slots (open addressing over the texts' hashes), the
// texts one after another in one buffer, each behind its length. A table's worth of keys
// is a few allocations, and a probe touches a slot and its text instead of a bucket, a
// node and a separate string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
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
      if (s.value == 0) return npos;
      if (s.hash == hash && Text(s) == key) return s.value - 1;
    }
  }

  // The value of key, added with value when the index lacks it (the first value of a key
  // stays).
  size_t FindOrAdd(std::string_view key, size_t value) {
    if ((count_ + 1) * 10 > slots_.size() * 7) Grow();
    const uint64_t hash = Hash(key);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      TSlot& s = slots_[at];
      if (s.value == 0) {
        if (value >= UINT32_MAX || texts_.size() + sizeof(uint32_t) + key.size() > UINT32_MAX)
          throw std::length_error("TKeyIndex: too many keys");
        s.hash = hash;
        s.value = static_cast<uint32_t>(value + 1);
        s.offset = static_cast<uint32_t>(texts_.size());
        const auto length = static_cast<uint32_t>(key.size());
        texts_.append(reinterpret_cast<const char*>(&length), sizeof(length));
        texts_.append(key);
        ++count_;
        return value;
      }
      if (s.hash == hash && Text(s) == key) return s.value - 1;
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
    while (n * 10 > slots_.size() * 7) Grow();
  }
  // Frees what the growth left unused once the keys are all in.
  void ShrinkToFit() { texts_.shrink_to_fit(); }

 private:
  struct TSlot {
    uint64_t hash = 0;
    uint32_t value = 0;   // the value + 1; 0: a free slot
    uint32_t offset = 0;  // of the text's length in texts_, the text behind it
  };

  static uint64_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::string_view Text(const TSlot& s) const {
    uint32_t length = 0;
    std::memcpy(&length, texts_.data() + s.offset, sizeof(length));
    return std::string_view(texts_.data() + s.offset + sizeof(length), length);
  }

  void Grow() {
    std::vector<TSlot> old = std::move(slots_);
    const size_t size = old.empty() ? 16 : old.size() * 2;
    slots_.assign(size, TSlot());
    mask_ = size - 1;
    for (const TSlot& s : old) {
      if (s.value == 0) continue;
      size_t at = s.hash & mask_;
      while (slots_[at].value != 0) at = (at + 1) & mask_;
      slots_[at] = s;
    }
  }

  std::vector<TSlot> slots_;
  std::string texts_;
  size_t count_ = 0;
  size_t mask_ = 0;
};

}  // namespace pelvar
