// The legacy methods of the zip format (shrink, reduce, implode), which no peer here
// writes: the entries are built in the test by small encoders. Shrunk and imploded
// entries are first accepted by unzip, so the fixtures are real; reduced ones (unzip
// cannot read them) are checked by their known content. Encrypted legacy entries
// take the password and its retries; damaged ones fail without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/abdfbase.h"
#include "archive/abdfcrys.h"
#include "archive/abunzprc.h"
#include "archive/abzipprc.h"
#include "support/process.h"

namespace pelvar {
namespace abunzprc_test {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

// --- Building zip files by hand ---

class BitWriter {
 public:
  // Value's low Count bits, least significant first.
  void Put(uint32_t Value, int Count) {
    // The loop hands over bit 0 first, so Put(6, 3) sends 0, 1, 1. Huffman-like codes that go out
    // highest bit first need PutCode instead.
    for (int i = 0; i < Count; ++i) Bit((Value >> i) & 1);
  }
  // Bits fill acc_ from bit 0 upward, and the eighth one moves the byte to out_. Between calls n_
  // therefore stays within 0 to 7.
  void Bit(uint32_t B) {
    acc_ |= (B & 1) << n_;
    if (++n_ == 8) {
      out_ += static_cast<char>(acc_);
      acc_ = 0;
      n_ = 0;
    }
  }
  // Pads a partly filled last byte with zero bits. out_ is kept, so a later Put would append after
  // that padding, on a byte boundary.
  std::string Finish() {
    if (n_ > 0) out_ += static_cast<char>(acc_);
    acc_ = 0;
    n_ = 0;
    return out_;
  }

 private:
  std::string out_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

// Appends the low 16 bits, low byte first, as zip headers store them; higher bits of v are
// dropped.
void U16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void U32(std::string& s, uint32_t v) {
  U16(s, v & 0xFFFF);
  U16(s, v >> 16);
}

// The running value starts as all ones and is complemented at the end, which gives the CRC-32 that
// zip headers hold.
uint32_t Crc(const std::string& s) {
  uint32_t c = 0xFFFFFFFF;
  AbCrc32Buffer(c, s.data(), static_cast<int64_t>(s.size()));
  return ~c;
}

// plain and packed are independent: the headers take CRC and full size from plain, the compressed
// size from packed. A test can thus pair correct headers with damaged data.
struct RawEntry {
  std::string name;
  uint16_t method;
  uint16_t flag;
  std::string plain;   // the content
  std::string packed;  // the stored data
};

// Writes each local header with its data straight into zip and gathers the matching central
// records in directory, which is appended once all the data is in place. The end record then gives
// the directory's size and offset.
std::string BuildZip(const std::vector<RawEntry>& Entries) {
  std::string zip, directory;
  for (const RawEntry& e : Entries) {
    // Taken before the local header is appended, because the central record must point at that
    // header's first byte.
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    // The 26 bytes that local and central headers have in common, from the version needed to the
    // length of the extra field. One lambda writes both, so the two copies cannot disagree.
    auto fixed = [&](std::string& s) {
      U16(s, 10);  // version needed 1.0
      U16(s, e.flag);
      U16(s, e.method);
      U16(s, 0x6000);  // 12:00:00
      U16(s, 0x5A21);  // 2025-01-01
      U32(s, Crc(e.plain));
      U32(s, static_cast<uint32_t>(e.packed.size()));
      U32(s, static_cast<uint32_t>(e.plain.size()));
      U16(s, static_cast<uint32_t>(e.name.size()));
      U16(s, 0);
    };
    U32(zip, 0x04034B50);
    fixed(zip);
    zip += e.name + e.packed;
    U32(directory, 0x02014B50);
    U16(directory, 20);
    fixed(directory);
    // Comment length, disk number and internal attributes, all zero; the external attributes that
    // follow carry the DOS archive bit.
    U16(directory, 0);
    U16(directory, 0);
    U16(directory, 0);
    U32(directory, 0x20);
    U32(directory, offset);
    directory += e.name;
  }
  const uint32_t dir_offset = static_cast<uint32_t>(zip.size());
  zip += directory;
  U32(zip, 0x06054B50);
  U16(zip, 0);
  U16(zip, 0);
  // The entry count goes in twice, for this disk and for the whole archive, which are the same in
  // a single-part zip.
  U16(zip, static_cast<uint32_t>(Entries.size()));
  U16(zip, static_cast<uint32_t>(Entries.size()));
  U32(zip, static_cast<uint32_t>(directory.size()));
  U32(zip, dir_offset);
  U16(zip, 0);
  return zip;
}

// Traditional encryption of packed data with the CRC-32 as check value.
std::string Encrypt(const std::string& Packed, const std::string& Plain, const AnsiString& Password) {
  TAbZipEncryptEngine engine;
  uint8_t header[12];
  // The header must be made before the data is encoded: the cipher's keys advance with every byte,
  // and a reader decrypts these 12 bytes first. The check value comes from the plain content, not
  // from the packed bytes.
  engine.CreateHeader(header, Password, Crc(Plain));
  std::string data = Packed;
  engine.EncodeBuffer(data.data(), static_cast<int32_t>(data.size()));
  // The entry's compressed size includes the 12 header bytes, as BuildZip measures the joined
  // string.
  return std::string(reinterpret_cast<char*>(header), 12) + data;
}

// --- Test data ---

std::string Words(size_t n, uint32_t seed) {
  // The byte 0x90 is 144, the marker Reduce has to escape, so it is in the list both single and
  // doubled.
  static const char* kWords[] = {"pes ",   "kočka ", "vakcína ", "ordinace ", "\x90",   "recept ",
                                 "\x90\x90", "faktura ", "léčba ", "kontrola\n", "a ", "e "};
  std::string s;
  uint32_t x = seed;
  while (s.size() < n) {
    // A fixed recurrence: the same seed gives the same text on every run, so a failure can be
    // repeated.
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 12];
    if ((x >> 8) % 7 == 0) s += static_cast<char>(x >> 24);
  }
  // The cut may fall inside a word or a multi-byte letter, which does no harm as the text is
  // compared as bytes.
  s.resize(n);
  return s;
}

// --- Shrink: LZW with 9- to 13-bit codes, control code 256 ---

// A partial clear comes once the table is nearly full, after a one-byte string
// (whose code a clear never frees); the table never runs full, as readers require.
std::string Shrink(const std::string& In, int* Clears = nullptr) {
  // 8192 is 2 to the 13th, so every code in the table fits the widest code size.
  constexpr int kTable = 8192;
  BitWriter w;
  // dict finds a string's code from its prefix code and last byte; prefix and suffix hold the
  // reverse, which a clear needs to erase the dict key. A prefix of -1 marks a free code.
  std::map<std::pair<int, uint8_t>, int> dict;
  std::vector<int> prefix(kTable, -1);
  std::vector<uint8_t> suffix(kTable);
  int code_size = 9;
  int free_code = 257;
  // A code too big for the current width is preceded by 256 and 1, both still in the old width,
  // for each bit gained. Code 600 at 9 bits goes out as 256, 1 in 9 bits and then 600 in 10. The
  // width never goes down again.
  auto emit = [&](int code) {
    while (code >= (1 << code_size)) {
      w.Put(256, code_size);
      w.Put(1, code_size);
      ++code_size;
    }
    w.Put(static_cast<uint32_t>(code), code_size);
  };
  auto add = [&](int p, uint8_t c) {
    // With the table full no string is added and coding goes on with the strings it has.
    if (free_code >= kTable) return;
    dict[{p, c}] = free_code;
    prefix[static_cast<size_t>(free_code)] = p;
    suffix[static_cast<size_t>(free_code)] = c;
    while (free_code < kTable && prefix[static_cast<size_t>(free_code)] != -1) ++free_code;
  };
  // Frees the codes that no other string uses as its prefix, as the reader will do on meeting 256
  // and 2. Both sides must free the same codes, or later codes would mean different strings.
  auto partial_clear = [&] {
    w.Put(256, code_size);
    w.Put(2, code_size);
    // The marks are complete before anything is freed, so a string whose only extension goes in
    // this pass stays until the next clear. Prefixes below 256 are single bytes, which are not
    // freed and need no mark.
    std::vector<bool> parent(kTable);
    for (int c = 257; c < kTable; ++c)
      if (prefix[static_cast<size_t>(c)] > 256) parent[static_cast<size_t>(prefix[static_cast<size_t>(c)])] = true;
    for (int c = 257; c < kTable; ++c) {
      if (prefix[static_cast<size_t>(c)] != -1 && !parent[static_cast<size_t>(c)]) {
        dict.erase({prefix[static_cast<size_t>(c)], suffix[static_cast<size_t>(c)]});
        prefix[static_cast<size_t>(c)] = -1;
      }
    }
    // The search for a free code restarts at the bottom, so the lowest holes are filled first.
    free_code = 257;
    while (free_code < kTable && prefix[static_cast<size_t>(free_code)] != -1) ++free_code;
  };
  // In must not be empty. cur is the code of the longest known string ending at the current byte.
  // For "aaaa" the codes sent are 97, 257, 97: 257 is added as "aa" after the first one and used
  // at once.
  int cur = static_cast<uint8_t>(In[0]);
  for (size_t i = 1; i < In.size(); ++i) {
    const auto c = static_cast<uint8_t>(In[i]);
    auto it = dict.find({cur, c});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    emit(cur);
    // The clear falls between sending cur and adding its extension, so the new string already
    // takes a freed code.
    if (free_code >= kTable - 600 && cur < 256) {
      partial_clear();
      if (Clears != nullptr) ++*Clears;
    }
    add(cur, c);
    cur = c;
  }
  // The loop sends a string only when the next byte breaks it, so the last one is still pending
  // here.
  emit(cur);
  return w.Finish();
}

// --- Reduce: follower sets and the run-length / back-reference expansion ---

std::string Reduce(const std::string& In, int Factor) {
  // The length field has 8 - Factor bits and the top Factor bits of that byte extend the distance.
  // Factor 1 gives mask 127 and distances up to 512, factor 4 gives mask 15 and up to 4096.
  const uint32_t mask = 0xFFu >> Factor;
  const size_t max_distance = ((0xFFu >> (8 - Factor)) << 8) + 256;
  // The byte stream of the expansion: literals (144 doubled as 144 0) and matches.
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < In.size();) {
    size_t best_len = 0, best_dist = 0;
    // Distances up to 64 are all tried, then only every 37th, to keep the search quick. A missed
    // match costs size, not correctness.
    for (size_t d = 1; d <= std::min(i, max_distance); d += (d < 64 ? 1 : 37)) {
      size_t l = 0;
      while (i + l < In.size() && l < mask + 255 + 3 && In[i + l] == In[i + l - d]) ++l;
      if (l > best_len) {
        best_len = l;
        best_dist = d;
      }
    }
    // From 4 bytes on, len is at least 1, so the byte after 144 cannot be 0, which would mean a
    // literal 144.
    if (best_len >= 4) {
      const uint32_t len = static_cast<uint32_t>(best_len - 3);
      const uint32_t dist = static_cast<uint32_t>(best_dist - 1);
      bytes.push_back(144);
      // For factor 2, a match of 100 bytes at distance 286 has len 97 and dist 285 and becomes
      // 144, 127, 34, 29. The full field of 63 announces the extra byte 97 - 63, which is sent
      // even when it is 0.
      bytes.push_back(static_cast<uint8_t>(((dist >> 8) << (8 - Factor)) | std::min(len, mask)));
      if (len >= mask) bytes.push_back(static_cast<uint8_t>(len - mask));
      bytes.push_back(static_cast<uint8_t>(dist & 0xFF));
      i += best_len;
    } else {
      const auto b = static_cast<uint8_t>(In[i++]);
      bytes.push_back(b);
      if (b == 144) bytes.push_back(0);
    }
  }
  // Follower sets: the most frequent successors, at most 32; some bytes get none.
  std::vector<std::vector<uint8_t>> sets(256);
  {
    std::vector<std::map<uint8_t, int>> freq(256);
    // Counting starts from a preceding byte of 0, the same start the coding loop below uses.
    uint8_t last = 0;
    for (uint8_t b : bytes) {
      ++freq[last][b];
      last = b;
    }
    for (int j = 0; j < 256; ++j) {
      // A byte without a set makes its successor go out as 8 plain bits, without a flag bit.
      if (j % 5 == 4) continue;
      std::vector<std::pair<int, uint8_t>> order;
      // The negated count sorts the most frequent first, with ties going to the lower byte value.
      for (auto [b, n] : freq[static_cast<size_t>(j)]) order.push_back({-n, b});
      std::sort(order.begin(), order.end());
      // The limit runs from 1 to 32 with j, so the sets differ in size and their indexes in width.
      for (size_t k = 0; k < order.size() && k < static_cast<size_t>(1 + j % 32); ++k)
        sets[static_cast<size_t>(j)].push_back(order[k].second);
    }
  }
  BitWriter w;
  // The format lists the sets from byte 255 down to 0, each as a 6-bit count followed by its
  // members.
  for (int j = 255; j >= 0; --j) {
    w.Put(static_cast<uint32_t>(sets[static_cast<size_t>(j)].size()), 6);
    for (uint8_t b : sets[static_cast<size_t>(j)]) w.Put(b, 8);
  }
  uint8_t last = 0;
  for (uint8_t b : bytes) {
    const auto& set = sets[last];
    if (set.empty()) {
      w.Put(b, 8);
    } else {
      const auto at = std::find(set.begin(), set.end(), b);
      if (at == set.end()) {
        w.Put(1, 1);
        w.Put(b, 8);
      } else {
        // The index takes the fewest bits that can number the set, but at least one: a set of 5
        // uses 3 bits, a set of 1 still uses 1. The flag bit before it is 0 for an index and 1 for
        // a plain byte.
        int bits = 0;
        while ((1u << bits) < set.size()) ++bits;
        w.Put(0, 1);
        w.Put(static_cast<uint32_t>(at - set.begin()), std::max(bits, 1));
      }
    }
    last = b;
  }
  return w.Finish();
}

// --- Implode: Shannon-Fano trees, sliding dictionary of 4 or 8 KB ---

struct SFTree {
  std::vector<int> length;      // by value
  std::vector<uint16_t> code;   // by value, most significant bit sent first
};

// Derives the codes from the lengths alone, as a reader does: from the longest length to the
// shortest, and within a length from the highest value down, counting up from 0 in the top bits of
// 16. Lengths 1, 2, 2 give the codes 1, 01 and 00. Lengths must lie between 1 and 16.
SFTree MakeTree(std::vector<int> Lengths) {
  SFTree t;
  t.length = Lengths;
  t.code.resize(Lengths.size());
  std::vector<int> order(Lengths.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The sort must be stable: equal lengths have to stay in value order, or the reader would give
  // their codes to other values.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Lengths[a] < Lengths[b]; });
  uint32_t code = 0, increment = 0;
  int last = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    // The step added here still belongs to the previous code's length; the step for a new length
    // is set only afterwards.
    code += increment;
    if (Lengths[static_cast<size_t>(*it)] != last) {
      last = Lengths[static_cast<size_t>(*it)];
      increment = 1u << (16 - last);
    }
    t.code[static_cast<size_t>(*it)] = static_cast<uint16_t>(code);
  }
  return t;
}

// Each byte holds a run: its count less 1 in the high four bits, the code length less 1 in the low
// four. LengthTree becomes 11 33 75 D7 F8 F8 38 in hex, preceded by 6, the number of these bytes
// less 1.
void PutTree(BitWriter& W, const SFTree& T) {
  std::vector<uint8_t> runs;
  for (size_t i = 0; i < T.length.size();) {
    size_t n = 1;
    while (i + n < T.length.size() && n < 16 && T.length[i + n] == T.length[i]) ++n;
    runs.push_back(static_cast<uint8_t>(((n - 1) << 4) | static_cast<size_t>(T.length[i] - 1)));
    i += n;
  }
  W.Put(static_cast<uint32_t>(runs.size() - 1), 8);
  for (uint8_t r : runs) W.Put(r, 8);
}

// Sends the code from its top bit down, the reverse of what Put does with a number.
void PutCode(BitWriter& W, const SFTree& T, size_t Value) {
  for (int i = 0; i < T.length[Value]; ++i) W.Bit((T.code[Value] >> (15 - i)) & 1);
}

// Complete trees: Kraft sums of exactly 1 (checked by a test below).
SFTree LiteralTree() {
  // 16 letters of 5 bits, then in value order 32 of 7, 48 of 9 and 160 of 10 bits.
  std::vector<int> l(256, 0);
  for (int v : {' ', 'a', 'e', 'o', 'i', 'n', 'r', 'c', 'k', 't', 's', 'l', 'p', 'd', 'v', 'z'})
    l[static_cast<size_t>(v)] = 5;
  int rest = 0;
  for (int v = 0; v < 256; ++v) {
    if (l[static_cast<size_t>(v)] != 0) continue;
    // rest counts the 240 values without a 5-bit code. The sum is 16/32 + 32/128 + 48/512 +
    // 160/1024 = 1.
    l[static_cast<size_t>(v)] = rest < 32 ? 7 : rest < 80 ? 9 : 10;
    ++rest;
  }
  return MakeTree(l);
}

// The value is the match length less the minimum; 63 says that an extra byte follows.
SFTree LengthTree() {
  // 2 of 2, 4 of 4, 8 of 6, 14 of 8 and 36 of 9 bits.
  std::vector<int> l(64);
  for (int v = 0; v < 64; ++v) l[static_cast<size_t>(v)] = v < 2 ? 2 : v < 6 ? 4 : v < 14 ? 6 : v < 28 ? 8 : 9;
  return MakeTree(l);
}

// The value is the upper six bits of the distance less 1; Implode sends the lower bits plain.
SFTree DistanceTree() {
  // 4 of 3, 8 of 5, 16 of 7, 28 of 8 and 8 of 9 bits.
  std::vector<int> l(64);
  for (int v = 0; v < 64; ++v) l[static_cast<size_t>(v)] = v < 4 ? 3 : v < 12 ? 5 : v < 28 ? 7 : v < 56 ? 8 : 9;
  return MakeTree(l);
}

std::string Implode(const std::string& In, bool EightK, bool LiteralTreeToo) {
  // 64 distance codes times 128 or 64 low values cover exactly the 8192 or 4096 bytes of the
  // window.
  const int low_bits = EightK ? 7 : 6;
  const size_t window = EightK ? 8192 : 4096;
  // The minimum depends on whether a literal tree is present, because the reader adds 3 or 2 to
  // the length accordingly.
  const size_t min_match = LiteralTreeToo ? 3 : 2;
  const SFTree lit = LiteralTree(), len = LengthTree(), dist = DistanceTree();
  BitWriter w;
  if (LiteralTreeToo) PutTree(w, lit);
  PutTree(w, len);
  PutTree(w, dist);
  for (size_t i = 0; i < In.size();) {
    size_t best_len = 0, best_dist = 0;
    for (size_t d = 1; d <= std::min(i, window); d += (d < 64 ? 1 : 29)) {
      size_t l = 0;
      while (i + l < In.size() && l < min_match + 63 + 255 && In[i + l] == In[i + l - d]) ++l;
      if (l > best_len) {
        best_len = l;
        best_dist = d;
      }
    }
    // A match of exactly the minimum length is sent as literals, so length value 0 does not occur
    // in the output.
    if (best_len >= min_match + 1) {
      w.Put(0, 1);
      // In the 8 KB form a distance of 934 gives d = 933: the low 7 bits are 37, sent first, and
      // the distance tree codes 7. With a minimum of 3, a length of 80 gives l = 77, sent as code
      // 63 and an extra byte of 14.
      const size_t d = best_dist - 1;
      w.Put(static_cast<uint32_t>(d & ((1u << low_bits) - 1)), low_bits);
      PutCode(w, dist, d >> low_bits);
      const size_t l = best_len - min_match;
      if (l < 63) {
        PutCode(w, len, l);
      } else {
        PutCode(w, len, 63);
        w.Put(static_cast<uint32_t>(l - 63), 8);
      }
      i += best_len;
    } else {
      // Here a 1 bit announces a literal and a 0 bit a match, the other way round from Reduce's
      // flag.
      w.Put(1, 1);
      const auto b = static_cast<uint8_t>(In[i++]);
      if (LiteralTreeToo)
        PutCode(w, lit, b);
      else
        w.Put(b, 8);
    }
  }
  return w.Finish();
}

// The helpers do the actual expanding and testing, so they are attached here before a test can ask
// for an entry.
std::unique_ptr<TAbZipArchive> OpenZip(const std::string& path) {
  auto zip = std::make_unique<TAbZipArchive>(path, fmOpenRead | fmShareDenyNone);
  zip->ExtractHelper = AbUnzipToFile;
  zip->ExtractToStreamHelper = AbUnzipToStream;
  zip->TestHelper = AbTestZipItem;
  zip->Load();
  return zip;
}

std::string Extract(TAbZipArchive& Zip, int32_t Index) {
  TMemoryStream out;
  Zip.ExtractItemToStreamAt(Index, out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

::testing::AssertionResult SameBytes(const std::string& Actual, const std::string& Expected) {
  // Reports sizes and a position instead of the contents, which may be over 100,000 bytes of
  // binary text. If one string is the start of the other, the position is the shorter one's
  // length.
  if (Actual == Expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < Actual.size() && at < Expected.size() && Actual[at] == Expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << Actual.size() << " and " << Expected.size()
                                       << ", first difference at " << at;
}

TEST(AbUnzPrc, TheEncodersTreesAreComplete) {
  for (const SFTree& t : {LiteralTree(), LengthTree(), DistanceTree()}) {
    double kraft = 0;
    // Each length l takes up a 1/2^l share of the code space. A sum above 1 would make codes
    // collide, one below 1 would leave bit patterns without a value.
    for (int l : t.length) kraft += 1.0 / (1 << l);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
}

TEST(AbUnzPrc, ShrunkAndImplodedEntriesThatUnzipAcceptsExpand) {
  TempDir dir("abunzprc");
  const std::string big = Words(120000, 1);
  const std::string small = Words(3000, 2);
  int clears = 0;
  // Method 1 is shrink and 6 is implode. For implode, flag bit 1 (value 2) means the 8 KB window
  // and bit 2 (value 4) a literal tree, so each flag must match the two arguments given to
  // Implode.
  std::vector<RawEntry> entries = {
      {"shrunk.txt", 1, 0, big, Shrink(big, &clears)},
      {"short.txt", 1, 0, small, Shrink(small)},
      {"imploded-8k-3.txt", 6, 6, big, Implode(big, true, true)},
      {"imploded-8k-2.txt", 6, 2, big, Implode(big, true, false)},
      {"imploded-4k-3.txt", 6, 4, big, Implode(big, false, true)},
      {"imploded-4k-2.txt", 6, 0, small, Implode(small, false, false)},
  };
  // The long text went through 13-bit codes and partial clears.
  EXPECT_GE(clears, 2);
  const std::string path = dir.File("legacy.zip");
  WriteFile(path, BuildZip(entries));
  // An independent reader judges the fixtures first; the assertion stops the test here, so a
  // mistake in the encoders is not taken for one in the kit.
  const auto t = RunCommand({"unzip", "-t", path});
  ASSERT_EQ(t.exit_code, 0) << t.output;

  auto zip = OpenZip(path);
  ASSERT_EQ(zip->ItemCount(), static_cast<int32_t>(entries.size()));
  for (int32_t i = 0; i < zip->ItemCount(); ++i) {
    SCOPED_TRACE(entries[static_cast<size_t>(i)].name);
    EXPECT_TRUE(SameBytes(Extract(*zip, i), entries[static_cast<size_t>(i)].plain));
    EXPECT_NO_THROW(zip->TestItemAt(i));
  }
  // To a file, with the item's date.
  zip->SetBaseDirectory(dir.Path());
  zip->ExtractItemAt(3, "out.txt");
  EXPECT_TRUE(SameBytes(ReadFile(dir.File("out.txt")), big));
  // The date is in the upper 16 bits and the time in the lower, the 0x5A21 and 0x6000 that
  // BuildZip writes.
  EXPECT_EQ(AbFileAge(dir.File("out.txt")), 0x5A216000);
}

TEST(AbUnzPrc, ReducedEntriesOfEveryFactorExpand) {
  TempDir dir("abunzprc");
  // Long enough for back-references beyond 8 KB of output, with 144 bytes in it.
  const std::string data = Words(40000, 3);
  // Without this byte in the text the escaped literal 144 would go untested.
  ASSERT_NE(data.find('\x90'), std::string::npos);
  std::vector<RawEntry> entries;
  // Factors 1 to 4 are the zip methods 2 to 5.
  for (int factor = 1; factor <= 4; ++factor)
    entries.push_back({"reduced" + std::to_string(factor) + ".txt", static_cast<uint16_t>(factor + 1), 0, data,
                       Reduce(data, factor)});
  for (const RawEntry& e : entries) EXPECT_LT(e.packed.size(), data.size()) << e.name;
  WriteFile(dir.File("r.zip"), BuildZip(entries));
  auto zip = OpenZip(dir.File("r.zip"));
  for (int32_t i = 0; i < zip->ItemCount(); ++i) {
    SCOPED_TRACE(entries[static_cast<size_t>(i)].name);
    EXPECT_TRUE(SameBytes(Extract(*zip, i), data));
    EXPECT_NO_THROW(zip->TestItemAt(i));
  }
}

TEST(AbUnzPrc, EncryptedLegacyEntriesTakeThePasswordAndItsRetries) {
  TempDir dir("abunzprc");
  const std::string data = Words(20000, 4);
  // Flag bit 0 marks an encrypted entry, so the imploded one has 7. The data is packed first and
  // encrypted after, and a reader undoes this in reverse.
  const std::vector<RawEntry> entries = {
      {"imploded.txt", 6, 6 | 1, data, Encrypt(Implode(data, true, true), data, "heslo")},
      {"shrunk.txt", 1, 1, data, Encrypt(Shrink(data), data, "heslo")},
  };
  const std::string path = dir.File("e.zip");
  WriteFile(path, BuildZip(entries));
  const auto t = RunCommand({"unzip", "-t", "-P", "heslo", path});
  ASSERT_EQ(t.exit_code, 0) << t.output;

  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(entries[static_cast<size_t>(i)].name);
    // A wrong answer that this entry's random header really refuses: one wrong password
    // in 256 passes the one-byte check and fails later as damaged data.
    AnsiString refused = "spatne";
    TAbZipDecryptEngine check;
    // Tries spatne, spatne1, spatne2 and so on for as long as the header accepts the password.
    for (int k = 1; check.VerifyHeader(reinterpret_cast<const uint8_t*>(entries[static_cast<size_t>(i)].packed.data()),
                                       refused, Crc(data));
         ++k)
      refused = "spatne" + std::to_string(k);

    auto zip = OpenZip(path);
    std::vector<std::string> answers = {refused, "heslo"};
    size_t asked = 0;
    // The index stops at the last answer, so a surplus question gets the right password again and
    // shows up only in asked.
    zip->OnNeedPassword = [&](TObject*, AnsiString& p) { p = answers[std::min(asked++, answers.size() - 1)]; };
    EXPECT_TRUE(SameBytes(Extract(*zip, i), data));
    EXPECT_EQ(asked, 2u);

    auto wrong = OpenZip(path);
    // Two retries mean two questions in all, not two after the first.
    wrong->SetPasswordRetries(2);
    size_t wrong_asked = 0;
    wrong->OnNeedPassword = [&](TObject*, AnsiString& p) {
      ++wrong_asked;
      p = refused;
    };
    TMemoryStream out;
    EXPECT_THROW(wrong->ExtractItemToStreamAt(i, out), EAbZipInvalidPassword);
    EXPECT_EQ(wrong_asked, 2u);
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST(AbUnzPrc, DamagedLegacyDataFailsOnceWithoutACrash) {
  TempDir dir("abunzprc");
  const std::string data = Words(30000, 5);
  // The Reduce factor of 2 belongs to method 3. Implode with both options on needs the flag 6 set
  // below.
  const std::vector<std::pair<uint16_t, std::string>> good = {
      {1, Shrink(data)}, {3, Reduce(data, 2)}, {6, Implode(data, true, true)}};
  std::vector<RawEntry> entries;
  uint32_t x = 99;
  for (const auto& [method, packed] : good) {
    const uint16_t flag = method == 6 ? 6 : 0;
    // Flipped bytes, the data cut short, and noise.
    std::string flipped = packed;
    // Starts at byte 40 and changes every 997th from there, so damage is spread over the whole
    // stream.
    for (size_t i = 40; i < flipped.size(); i += 997) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    std::string noise(packed.size(), '\0');
    for (char& c : noise) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    // The three variants keep the original text as plain, so their headers promise 30,000 bytes
    // and a CRC that the damaged data has to miss.
    entries.push_back({"flipped" + std::to_string(method), method, flag, data, flipped});
    entries.push_back({"cut" + std::to_string(method), method, flag, data, packed.substr(0, packed.size() / 2)});
    entries.push_back({"noise" + std::to_string(method), method, flag, data, noise});
  }
  // A tree description with more entries than its tree has.
  {
    BitWriter w;
    // The count is stored less 1, so 20 announces the 21 runs that follow.
    w.Put(20, 8);
    for (int i = 0; i < 21; ++i) w.Put(0xF7, 8);  // 21 runs of 16 eights: 336 > 256
    entries.push_back({"bad-tree", 6, 6, data, w.Finish() + std::string(100, '\x55')});
  }
  // An unshrink code size beyond 13 bits.
  {
    BitWriter w;
    // After one valid code come six requests for a wider code; the width goes from 9 to 13 with
    // the fourth, and the fifth asks for 14.
    w.Put('a', 9);
    int size = 9;
    for (int i = 0; i < 6; ++i) {
      w.Put(256, size);
      w.Put(1, size);
      ++size;
    }
    entries.push_back({"wide-codes", 1, 0, data, w.Finish()});
  }
  entries.push_back({"method7", 7, 0, data, "xx"});
  WriteFile(dir.File("d.zip"), BuildZip(entries));
  auto zip = OpenZip(dir.File("d.zip"));
  for (int32_t i = 0; i < zip->ItemCount(); ++i) {
    SCOPED_TRACE(entries[static_cast<size_t>(i)].name);
    int failures = 0;
    // Starts at -1 so that a handler that did not run cannot pass for one that reported a code.
    int32_t code = -1;
    zip->OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t c) {
      ++failures;
      code = c;
    };
    TMemoryStream out;
    // Extraction by name reports a failure through the handler, while ExtractItemToStreamAt threw
    // in the password test. The entry names are all different, so each name leads to its own
    // entry.
    zip->ExtractToStream(zip->Items(i)->FileName(), out);
    EXPECT_EQ(failures, 1);
    // Data expanded before the damage was noticed must not be left in the stream.
    EXPECT_EQ(out.Size(), 0);
    if (entries[static_cast<size_t>(i)].name == "method7") {
      EXPECT_EQ(code, EAbZipInvalidMethod::kCode);
    }
  }
}

}  // namespace abunzprc_test
}  // namespace pelvar
