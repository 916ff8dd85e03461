// Codec support: the option object and its presets, checksums, logger, node pages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "archive/abdfbase.h"
#include "archive/abutils.h"
#include "support/process.h"

namespace pelvar {
namespace abdfbase_test {

// Snapshot of the five settings a preset can change. The defaulted equality compares them all at
// once, so one expectation covers the whole state. The table below fills it by position, so the
// order of the fields must stay options, sufficient, chain, lazy, letter.
struct HelperState {
  uint32_t options;
  int32_t sufficient, chain, lazy;
  char letter;
  bool operator==(const HelperState&) const = default;
};
// Lets a failed EXPECT_EQ print the settings in readable form, such as 15 8/32/16 'n', instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const HelperState& s) {
  return os << s.options << " " << s.sufficient << "/" << s.chain << "/" << s.lazy << " '" << s.letter << "'";
}
HelperState StateOf(const TAbDeflateHelper& h) {
  return {h.Options(), h.SufficientMatch(), h.MaxChainSteps(), h.LazyLimit(), h.PresetLetter()};
}

// Pins how the letter and the numbers interact. A setter that changes a value turns the letter
// into '?', while one that sets the same value keeps it. Choosing the letter already in force does
// nothing: 'n' on a fresh helper leaves 8/32/16, but reached by way of '0' it gives 16/32/24.
TEST(AbDfBaseTest, PresetsAndSetters) {
  struct Case {
    const char* name;
    std::function<void(TAbDeflateHelper&)> apply;
    HelperState expected;
  };
  const Case cases[] = {
      {"fresh", [](TAbDeflateHelper&) {}, {15, 8, 32, 16, 'n'}},
      {"n on fresh changes nothing", [](TAbDeflateHelper& h) { h.SetPresetLetter('n'); }, {15, 8, 32, 16, 'n'}},
      {"X is x", [](TAbDeflateHelper& h) { h.SetPresetLetter('X'); }, {15, 64, 4096, 258, 'x'}},
      {"q ignored", [](TAbDeflateHelper& h) { h.SetPresetLetter('q'); }, {15, 8, 32, 16, 'n'}},
      {"sufficient 2 -> 4", [](TAbDeflateHelper& h) { h.SetSufficientMatch(2); }, {15, 4, 32, 16, '?'}},
      {"sufficient -1", [](TAbDeflateHelper& h) { h.SetSufficientMatch(-1); }, {15, -1, 32, 16, '?'}},
      {"same value keeps letter", [](TAbDeflateHelper& h) { h.SetMaxChainSteps(32); }, {15, 8, 32, 16, 'n'}},
      {"lazy 0 -> 4", [](TAbDeflateHelper& h) { h.SetLazyLimit(0); }, {15, 8, 32, 4, '?'}},
      {"options", [](TAbDeflateHelper& h) { h.SetOptions(7); }, {7, 8, 32, 16, '?'}},
      {"0 then f", [](TAbDeflateHelper& h) { h.SetPresetLetter('0'); h.SetPresetLetter('f'); }, {7, 4, 32, 6, 'f'}},
      {"0 then n", [](TAbDeflateHelper& h) { h.SetPresetLetter('0'); h.SetPresetLetter('n'); }, {15, 16, 32, 24, 'n'}},
      {"0 then s", [](TAbDeflateHelper& h) { h.SetPresetLetter('0'); h.SetPresetLetter('s'); }, {7, 4, 4, 4, 's'}},
      {"0 then x", [](TAbDeflateHelper& h) { h.SetPresetLetter('0'); h.SetPresetLetter('x'); }, {15, 64, 4096, 258, 'x'}},
      {"0 keeps 64", [](TAbDeflateHelper& h) { h.SetOptions(16 | 15); h.SetPresetLetter('0'); }, {17, 8, 32, 16, '0'}},
      {"2", [](TAbDeflateHelper& h) { h.SetOptions(1); h.SetPresetLetter('2'); }, {15, 8, 32, 16, '2'}},
  };
  // Each case gets its own helper, so every expected state is counted from the fresh one: 15,
  // 8/32/16, 'n'.
  for (const auto& c : cases) {
    TAbDeflateHelper h;
    c.apply(h);
    EXPECT_EQ(StateOf(h), c.expected) << c.name;
  }
  TAbDeflateHelper a, b;
  a.SetPresetLetter('x');
  a.SetPassphrase("p");
  a.SetInputSize(5);
  // The passphrase and the input size are not part of HelperState, so the copy has to be checked
  // for them separately.
  b.CopyFrom(a);
  EXPECT_EQ(StateOf(b), StateOf(a));
  EXPECT_EQ(b.Passphrase(), "p");
  EXPECT_EQ(b.InputSize(), 5);
}

TEST(AbDfBaseTest, ChecksumsMatchPythonZlib) {
  // Ten thousand bytes of 0xFF push the second Adler sum to about 255 * 10000 * 10001 / 2, some
  // 12.75 billion. That is beyond 32 bits, so the sums must be reduced along the way and not just
  // at the end.
  std::string data(10000, '\xFF');
  uint32_t adler = 1;
  AbAdler32Buffer(adler, data.data(), static_cast<int64_t>(data.size()));
  std::string random(300001, '\0');
  uint32_t x = 7;
  for (auto& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  uint32_t adler_random = 1;
  // The running value is passed by reference, so two calls over adjacent pieces must give the
  // checksum of the whole.
  AbAdler32Buffer(adler_random, random.data(), 1000);
  AbAdler32Buffer(adler_random, random.data() + 1000, static_cast<int64_t>(random.size()) - 1000);
  uint32_t crc_random = 0xFFFFFFFF;
  AbCrc32Buffer(crc_random, random.data(), 13);
  AbCrc32Buffer(crc_random, random.data() + 13, static_cast<int64_t>(random.size()) - 13);
  // Python gets both buffers joined on its standard input and cuts them apart at byte 10000, which
  // must stay equal to the length of data.
  const auto r = test::RunCommand(
      {"python3", "-c",
       "import sys,zlib; d=sys.stdin.buffer.read(); print(zlib.adler32(d[:10000]), zlib.adler32(d[10000:]), "
       "zlib.crc32(d[10000:]))"},
      data + random);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The CRC starts from all ones and is kept uninverted between calls; zlib returns the inverted
  // value, hence the ~ here.
  EXPECT_EQ(r.output, std::to_string(adler) + " " + std::to_string(adler_random) + " " +
                          std::to_string(~crc_random) + "\n");
  // Every length and alignment gives what the byte-wise step gives.
  for (size_t off = 0; off < 16; ++off) {
    // The lengths lie on and around 16, 64 and 128, where a block-wise loop would hand over to its
    // remainder. The furthest read ends at 15 + 4097 = 4112, well inside the buffer.
    for (size_t len : {0, 1, 15, 16, 63, 64, 65, 127, 128, 200, 1000, 4097}) {
      uint32_t fast = 0xFFFFFFFF, slow = 0xFFFFFFFF;
      AbCrc32Buffer(fast, random.data() + off, static_cast<int64_t>(len));
      for (size_t i = 0; i < len; ++i) slow = AbCrc32Byte(static_cast<uint8_t>(random[off + i]), slow);
      ASSERT_EQ(fast, slow) << off << " " << len;
    }
  }
  // A null buffer of length zero must leave the running value untouched.
  uint32_t empty = 1;
  AbAdler32Buffer(empty, nullptr, 0);
  EXPECT_EQ(empty, 1u);
}

TEST(AbDfBaseTest, LoggerWritesLinesAndRefusesReading) {
  test::TempDir dir("abdfbase");
  const std::string name = dir.File("codec.log");
  {
    // The inner scope destroys the logger before the file is read back below.
    TAbLogger log(name);
    log.LogLine("INFLATING STREAM...");
    log.SetLineDelimiter(1);
    log.LogLine("two");
    log.LogLine("");
    // Seeking by 0 from the current position is how the position is asked for: 19 characters with
    // CR LF, then "two" and an empty line, each ended by LF alone, make 26.
    EXPECT_EQ(log.Seek(0, TSeekOrigin::soCurrent), 19 + 2 + 4 + 1);
    EXPECT_THROW(log.Seek(1, TSeekOrigin::soBeginning), EAssertionFailed);
    char c;
    EXPECT_THROW(log.Read(&c, 1), EAssertionFailed);
    std::string big(10000, 'z');
    // Write adds no delimiter, unlike LogLine, so the file ends with the last 'z'.
    EXPECT_EQ(log.Write(big.data(), 10000), 10000);
  }
  EXPECT_EQ(test::ReadFile(name), "INFLATING STREAM...\r\ntwo\n\n" + std::string(10000, 'z'));
  EXPECT_THROW(TAbLogger(""), EAssertionFailed);
}

TEST(AbDfBaseTest, NodeManagerHandsOutDistinctNodes) {
  for (int size : {1, 16, 5000, 9000}) {
    TAbNodeManager nodes(size);
    // Requested sizes are rounded up to a multiple of 4, so a request for 1 byte cannot yield a
    // 1-byte node.
    EXPECT_EQ(nodes.NodeSize() % 4, 0);
    std::set<void*> seen;
    for (int i = 0; i < 3000; ++i) {
      void* n = nodes.NewNode();
      // No node is given back during the loop, so a repeated address would mean that one node was
      // handed out twice.
      EXPECT_TRUE(seen.insert(n).second);
      std::memset(n, 0xAB, static_cast<size_t>(nodes.NodeSize()));  // the whole node is usable
    }
  }
}

}  // namespace abdfbase_test
}  // namespace pelvar
