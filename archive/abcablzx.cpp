#include "archive/abcablzx.h"

#include <algorithm>
#include <array>
#include <queue>

namespace pelvar {

namespace {

constexpr int32_t kNumChars = 256;
constexpr int32_t kLengthElements = 249;  // lengths 9..257 beyond the main symbol's 7
constexpr int32_t kPreTreeElements = 20;
constexpr int32_t kMinMatch = 2;
constexpr int32_t kMaxMatch = 257;
constexpr int32_t kMaxSlots = 51;
constexpr int32_t kTreeLimit = 16;    // the longest code of the main and length trees
constexpr int32_t kPreTreeLimit = 15;  // a pre-tree length is written in four bits
constexpr uint32_t kHistory = 65536;   // how far back the match finder reaches
constexpr int32_t kChainLimit = 256;
constexpr int32_t kLazyLimit = 48;

struct SlotTables {
  std::array<uint32_t, kMaxSlots> base{};
  std::array<uint8_t, kMaxSlots> extra{};
};

constexpr SlotTables MakeSlotTables() {
  SlotTables t;
  uint32_t base = 0;
  for (int32_t i = 0; i < kMaxSlots; ++i) {
    const int32_t e = i < 4 ? 0 : std::min(i / 2 - 1, 17);
    t.extra[static_cast<size_t>(i)] = static_cast<uint8_t>(e);
    t.base[static_cast<size_t>(i)] = base;
    base += 1u << e;
  }
  return t;
}

constexpr SlotTables kSlots = MakeSlotTables();

int32_t PositionSlots(int32_t window_bits) {
  switch (window_bits) {
    case 15: return 30;
    case 16: return 32;
    case 17: return 34;
    case 18: return 36;
    case 19: return 38;
    case 20: return 42;
    default: return 50;
  }
}

int32_t SlotOf(uint32_t formatted) {
  int32_t slot = 3;
  while (slot + 1 < kMaxSlots && kSlots.base[static_cast<size_t>(slot + 1)] <= formatted) ++slot;
  return slot;
}

// Bits written from the top of 16-bit little-endian words.
struct LzxBitWriter {
  std::string out;
  uint64_t acc = 0;
  int32_t n = 0;
  void Put(uint32_t value, int32_t bits) {
    if (bits == 0) return;
    acc = (acc << bits) | (value & ((uint64_t{1} << bits) - 1));
    n += bits;
    while (n >= 16) {
      n -= 16;
      const uint32_t w = static_cast<uint32_t>(acc >> n) & 0xFFFF;
      out += static_cast<char>(w & 0xFF);
      out += static_cast<char>(w >> 8);
    }
  }
  // Pads to the next 16-bit boundary (nothing when on one).
  void Align() {
    if (n > 0) Put(0, 16 - n);
  }
};

// Huffman code lengths of at most `limit` bits; at least two symbols must be used. When
// the tree grows too deep the weights are halved (kept above 0) and it is built again.
void HuffmanLengths(const uint32_t* freq, int32_t count, int32_t limit, uint8_t* lengths) {
  std::vector<uint64_t> weights(freq, freq + count);
  for (;;) {
    std::vector<int32_t> symbol_of;
    std::vector<int32_t> parent;
    using Item = std::pair<uint64_t, int32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (int32_t s = 0; s < count; ++s) {
      if (weights[static_cast<size_t>(s)] == 0) continue;
      heap.push({weights[static_cast<size_t>(s)], static_cast<int32_t>(symbol_of.size())});
      symbol_of.push_back(s);
      parent.push_back(-1);
    }
    const size_t leaves = symbol_of.size();
    while (heap.size() > 1) {
      const Item a = heap.top();
      heap.pop();
      const Item b = heap.top();
      heap.pop();
      const int32_t node = static_cast<int32_t>(parent.size());
      parent.push_back(-1);
      parent[static_cast<size_t>(a.second)] = node;
      parent[static_cast<size_t>(b.second)] = node;
      heap.push({a.first + b.first, node});
    }
    // A parent always comes after its children: depths from the root down.
    std::vector<int32_t> depth(parent.size(), 0);
    int32_t deepest = 0;
    for (size_t i = parent.size(); i-- > 0;) {
      if (parent[i] >= 0) depth[i] = depth[static_cast<size_t>(parent[i])] + 1;
      if (i < leaves) deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= limit) {
      std::fill(lengths, lengths + count, 0);
      for (size_t i = 0; i < leaves; ++i) lengths[symbol_of[i]] = static_cast<uint8_t>(depth[i]);
      return;
    }
    for (uint64_t& w : weights)
      if (w > 0) w = (w + 1) / 2;
  }
}

// Makes sure at least two symbols have a code (a tree of one symbol cannot be read).
void AtLeastTwo(std::vector<uint32_t>& freq) {
  int32_t used = 0;
  for (uint32_t f : freq) used += f > 0 ? 1 : 0;
  for (size_t s = 0; used < 2 && s < freq.size(); ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
}

// Canonical codes: shorter codes first, within a length in symbol order.
std::vector<uint32_t> CanonicalCodes(const uint8_t* lengths, int32_t count) {
  std::array<uint32_t, 18> per_length{};
  for (int32_t s = 0; s < count; ++s) ++per_length[lengths[s]];
  per_length[0] = 0;
  std::array<uint32_t, 18> next{};
  uint32_t code = 0;
  for (int32_t bits = 1; bits <= 17; ++bits) {
    code = (code + per_length[static_cast<size_t>(bits - 1)]) << 1;
    next[static_cast<size_t>(bits)] = code;
  }
  std::vector<uint32_t> codes(static_cast<size_t>(count), 0);
  for (int32_t s = 0; s < count; ++s)
    if (lengths[s] > 0) codes[static_cast<size_t>(s)] = next[lengths[s]]++;
  return codes;
}

// The lengths [first, last) of a tree, coded against the previous block's through a
// pre-tree of their own: runs of zeros by symbols 17 and 18, every other length by its
// difference modulo 17 from the previous one.
void WriteLengths(LzxBitWriter& bits, const uint8_t* lengths, const uint8_t* previous, int32_t first, int32_t last) {
  struct Code {
    uint8_t symbol;
    uint8_t extra;
  };
  std::vector<Code> codes;
  for (int32_t x = first; x < last;) {
    if (lengths[x] == 0) {
      int32_t run = 1;
      while (x + run < last && lengths[x + run] == 0) ++run;
      if (run >= 20) {
        run = std::min(run, 51);
        codes.push_back({18, static_cast<uint8_t>(run - 20)});
        x += run;
        continue;
      }
      if (run >= 4) {
        codes.push_back({17, static_cast<uint8_t>(run - 4)});
        x += run;
        continue;
      }
    }
    codes.push_back({static_cast<uint8_t>((previous[x] + 17 - lengths[x]) % 17), 0});
    ++x;
  }
  std::vector<uint32_t> freq(kPreTreeElements, 0);
  for (const Code& c : codes) ++freq[c.symbol];
  AtLeastTwo(freq);
  uint8_t pre_lengths[kPreTreeElements];
  HuffmanLengths(freq.data(), kPreTreeElements, kPreTreeLimit, pre_lengths);
  const std::vector<uint32_t> pre_codes = CanonicalCodes(pre_lengths, kPreTreeElements);
  for (uint8_t l : pre_lengths) bits.Put(l, 4);
  for (const Code& c : codes) {
    bits.Put(pre_codes[c.symbol], pre_lengths[c.symbol]);
    if (c.symbol == 17) bits.Put(c.extra, 4);
    if (c.symbol == 18) bits.Put(c.extra, 5);
  }
}

}  // namespace

TAbLzxEncoder::TAbLzxEncoder(TStream* Source, int32_t WindowBits)
    : window_(Source, true, true, kChainLimit, kHistory, 0, nullptr),
      main_elements_(kNumChars + PositionSlots(WindowBits) * 8),
      max_distance_((1u << WindowBits) - 3),
      main_lens_(static_cast<size_t>(kNumChars + PositionSlots(WindowBits) * 8), 0),
      length_lens_(kLengthElements, 0) {
  window_.LimitMatchLength(kMaxMatch);
}

void TAbLzxEncoder::Gather(std::vector<Token>& tokens, uint32_t& covered) {
  covered = 0;
  uint32_t pending_len = 0, pending_dist = 0;
  uint8_t pending_lit = 0;
  auto literal = [&](uint8_t b) {
    tokens.push_back({0, b});
    ++covered;
  };
  auto match = [&](uint32_t len, uint32_t dist) {
    tokens.push_back({len, dist});
    covered += len;
  };
  for (;;) {
    const int32_t ahead = window_.LookAheadCount();
    // The frame offset of the current position: a pending match starts one before it.
    const uint32_t at = covered + (pending_len > 0 ? 1 : 0);
    const int32_t room = static_cast<int32_t>(std::min<int64_t>(kFrameSize - at, ahead));
    if (room <= 0) break;
    if (room < 3) {
      // Too near the frame's end or the input's for a search: a match does not cross
      // the frame's end.
      if (pending_len > 0) {
        match(pending_len, pending_dist);
        window_.Advance(static_cast<int32_t>(pending_len - 1), static_cast<int32_t>(pending_len - 1));
        pending_len = 0;
      } else {
        literal(window_.TakeByte());
      }
      continue;
    }
    TAbDfMatch m;
    bool found = window_.SearchMatch(kMaxMatch, m, static_cast<int32_t>(pending_len));
    if (found) {
      m.maLen = std::min({m.maLen, kMaxMatch, room});
      // A short match far back costs more than its literals.
      found = static_cast<uint32_t>(m.maLen) > pending_len && static_cast<uint32_t>(m.maDist) <= max_distance_ &&
              !(m.maLen == 3 && m.maDist > 4096);
    }
    if (found) {
      if (pending_len > 0) literal(pending_lit);
      pending_len = static_cast<uint32_t>(m.maLen);
      pending_dist = static_cast<uint32_t>(m.maDist);
      pending_lit = m.maLit;
      window_.StepOne();
      if (pending_len >= static_cast<uint32_t>(kLazyLimit)) {
        match(pending_len, pending_dist);
        window_.Advance(static_cast<int32_t>(pending_len - 1), static_cast<int32_t>(pending_len - 1));
        pending_len = 0;
      }
    } else if (pending_len > 0) {
      match(pending_len, pending_dist);
      window_.Advance(static_cast<int32_t>(pending_len - 1), static_cast<int32_t>(pending_len - 2));
      pending_len = 0;
    } else {
      literal(m.maLit);
      window_.StepOne();
    }
  }
  if (pending_len > 0) {
    match(pending_len, pending_dist);
    window_.Advance(static_cast<int32_t>(pending_len - 1), static_cast<int32_t>(pending_len - 1));
  }
}

void TAbLzxEncoder::WriteUncompressed(const uint8_t* data, uint32_t n, std::string& out) const {
  LzxBitWriter bits;
  if (first_) bits.Put(0, 1);
  bits.Put(3, 3);
  bits.Put(n >> 8, 16);
  bits.Put(n & 0xFF, 8);
  // One to sixteen bits of padding, then the repeated offsets and the bytes.
  bits.Put(0, bits.n == 0 ? 16 : 16 - bits.n);
  out = std::move(bits.out);
  for (uint32_t r : r_)
    for (int i = 0; i < 4; ++i) out += static_cast<char>((r >> (8 * i)) & 0xFF);
  out.append(reinterpret_cast<const char*>(data), n);
  if (n & 1) out += '\0';
}

uint32_t TAbLzxEncoder::NextFrame(std::string& Frame) {
  Frame.clear();
  std::vector<Token> tokens;
  tokens.reserve(kFrameSize);
  uint32_t n = 0;
  Gather(tokens, n);
  if (n == 0) return 0;

  // The frame's bytes, replayed from its tokens: an uncompressed block needs them.
  const size_t start = history_.size();
  for (const Token& t : tokens) {
    if (t.len == 0) {
      history_.push_back(static_cast<uint8_t>(t.dist));
    } else {
      for (uint32_t i = 0; i < t.len; ++i) history_.push_back(history_[history_.size() - t.dist]);
    }
  }

  // Symbols, with the repeated offsets followed as the reader follows them.
  struct Coded {
    uint16_t main;
    int16_t length;  // -1: none
    uint8_t extra_bits;
    uint32_t extra;
  };
  std::vector<Coded> coded;
  coded.reserve(tokens.size());
  uint32_t r[3] = {r_[0], r_[1], r_[2]};
  std::vector<uint32_t> main_freq(static_cast<size_t>(main_elements_), 0);
  std::vector<uint32_t> length_freq(kLengthElements, 0);
  for (const Token& t : tokens) {
    if (t.len == 0) {
      coded.push_back({static_cast<uint16_t>(t.dist), -1, 0, 0});
      ++main_freq[t.dist];
      continue;
    }
    int32_t slot;
    uint32_t extra = 0;
    if (t.dist == r[0]) {
      slot = 0;
    } else if (t.dist == r[1]) {
      slot = 1;
      std::swap(r[0], r[1]);
    } else if (t.dist == r[2]) {
      slot = 2;
      std::swap(r[0], r[2]);
    } else {
      const uint32_t formatted = t.dist + 2;
      slot = SlotOf(formatted);
      extra = formatted - kSlots.base[static_cast<size_t>(slot)];
      r[2] = r[1];
      r[1] = r[0];
      r[0] = t.dist;
    }
    const uint32_t header = std::min<uint32_t>(t.len - kMinMatch, 7);
    Coded c{static_cast<uint16_t>(kNumChars + slot * 8 + static_cast<int32_t>(header)), -1,
            slot >= 3 ? kSlots.extra[static_cast<size_t>(slot)] : uint8_t{0}, extra};
    if (header == 7) {
      c.length = static_cast<int16_t>(t.len - kMinMatch - 7);
      ++length_freq[static_cast<size_t>(c.length)];
    }
    ++main_freq[c.main];
    coded.push_back(c);
  }

  AtLeastTwo(main_freq);
  AtLeastTwo(length_freq);
  std::vector<uint8_t> main_lens(static_cast<size_t>(main_elements_));
  std::vector<uint8_t> length_lens(kLengthElements);
  HuffmanLengths(main_freq.data(), main_elements_, kTreeLimit, main_lens.data());
  HuffmanLengths(length_freq.data(), kLengthElements, kTreeLimit, length_lens.data());
  const std::vector<uint32_t> main_codes = CanonicalCodes(main_lens.data(), main_elements_);
  const std::vector<uint32_t> length_codes = CanonicalCodes(length_lens.data(), kLengthElements);

  LzxBitWriter bits;
  if (first_) bits.Put(0, 1);  // no call translation
  bits.Put(1, 3);              // a verbatim block
  bits.Put(n >> 8, 16);
  bits.Put(n & 0xFF, 8);
  WriteLengths(bits, main_lens.data(), main_lens_.data(), 0, kNumChars);
  WriteLengths(bits, main_lens.data(), main_lens_.data(), kNumChars, main_elements_);
  WriteLengths(bits, length_lens.data(), length_lens_.data(), 0, kLengthElements);
  for (const Coded& c : coded) {
    bits.Put(main_codes[c.main], main_lens[c.main]);
    if (c.length >= 0) bits.Put(length_codes[static_cast<size_t>(c.length)], length_lens[static_cast<size_t>(c.length)]);
    bits.Put(c.extra, c.extra_bits);
  }
  bits.Align();

  // An uncompressed block: its header padded to a word boundary (four bytes), the
  // offsets, the bytes.
  const size_t uncompressed = 4u + 12u + n + (n & 1);
  if (bits.out.size() >= uncompressed) {
    WriteUncompressed(history_.data() + start, n, Frame);
  } else {
    Frame = std::move(bits.out);
    main_lens_ = std::move(main_lens);
    length_lens_ = std::move(length_lens);
    std::copy(r, r + 3, r_);
  }
  first_ = false;

  if (history_.size() > 2 * kHistory) history_.erase(history_.begin(), history_.end() - kHistory);
  return n;
}

}  // namespace pelvar
