// Deflate blocks that every common decoder takes: data of every awkward shape (empty,
// one byte, no matches, a single distance, every byte value, large) is put into an
// MSZIP cabinet and a zip by the kit, and read back byte for byte by cabextract (whose
// inflate refuses any Huffman code that does not fill its code space, a lone distance
// code of length 1 included), gcab, unzip and Python's zipfile (zlib).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/abcablib.h"
#include "archive/abcabtyp.h"
#include "archive/abzipkit.h"
#include "platform/sysutils.h"
#include "support/process.h"

namespace pelvar {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

// A sequence over 16 letters in which no three letters in a row occur twice (a de
// Bruijn sequence of order 3, opened out): nothing to match, yet every literal costs
// 4 bits in a dynamic block against 8 in the fixed code.
std::string NoRepeats() {
  constexpr int k = 16, n = 3;
  std::string out;
  std::vector<int> a(k * n, 0);
  auto db = [&](auto&& self, int t, int p) -> void {
    if (t > n) {
      if (n % p == 0)
        for (int j = 1; j <= p; ++j) out += static_cast<char>('a' + a[j]);
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < k; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  db(db, 1, 1);
  return out + out.substr(0, n - 1);
}

std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 23);
  return s;
}

std::string Large() {
  std::string s;
  for (uint32_t i = 0, x = 3; s.size() < 250000; ++i) {
    x = x * 1664525 + 1013904223;
    s += "Pacient " + std::to_string(x % 997) + ", očkování, dávka " + std::to_string(i % 13) + "\r\n";
    if (i % 500 == 0) s += Noise(3000, x);
  }
  return s;
}

struct Shape {
  const char* name;
  std::string data;
  int32_t threads;  // the zip's deflate threads (0: one stream)
};

std::vector<Shape> Shapes() {
  const std::string once = NoRepeats();
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return {
      {"empty", "", 0},
      {"one-byte", "x", 0},
      {"no-matches", once, 0},
      // The second copy is one match after another, all 4098 bytes back.
      {"one-distance", once + once, 0},
      {"one-value", std::string(70000, '\0'), 0},
      {"every-byte-value", bytes + bytes, 0},
      {"large", Large(), 0},
      {"large-in-pieces", Large() + NoRepeats() + NoRepeats(), 3},
  };
}

TEST(DeflateBlocks, EveryShapeIsReadByEveryDecoder) {
  for (const char* tool : {"cabextract", "gcab", "unzip", "python3"})
    if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";
  TempDir dir("dfblocks");
  std::vector<std::string> python = {"python3", "-c",
                                     "import sys, zipfile\n"
                                     "a = sys.argv[1:]\n"
                                     "for path, name, src in zip(a[0::3], a[1::3], a[2::3]):\n"
                                     "    z = zipfile.ZipFile(path)\n"
                                     "    if z.testzip() is not None or z.read(name) != open(src, 'rb').read():\n"
                                     "        print(path, 'differs')\n"};
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    const std::string name = std::string(shape.name) + ".dat";
    const std::string src = dir.File(name);
    WriteFile(src, shape.data);

    const std::string cab = dir.File(std::string(shape.name) + ".cab");
    {
      TAbCabArchive archive(cab, 0xFFFF);
      archive.SetCompressionType(ctMSZIP);
      archive.SetStoreOptions(TAbStoreOptions{soStripPath});
      archive.Load();
      archive.Add(archive.CreateItem(src));
      archive.Save();
    }
    const std::string by_cabextract = dir.File(std::string(shape.name) + "-cabextract");
    auto x = RunCommand({"cabextract", "-q", "-d", by_cabextract, cab});
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_TRUE(ReadFile(by_cabextract + "/" + name) == shape.data);
    const std::string by_gcab = dir.File(std::string(shape.name) + "-gcab");
    ForceDirectories(by_gcab);
    auto g = RunCommand({"gcab", "-x", "-C", by_gcab, cab});
    EXPECT_EQ(g.exit_code, 0) << g.output;
    EXPECT_TRUE(ReadFile(by_gcab + "/" + name) == shape.data);

    const std::string zip = dir.File(std::string(shape.name) + ".zip");
    {
      TAbZipKit kit(nullptr);
      kit.SetDeflationOption(doMaximum);
      kit.SetStoreOptions(TAbStoreOptions{soStripDrive, soStripPath, soRemoveDots});
      kit.SetDeflateThreads(shape.threads);
      std::vector<TAbErrorClass> failures;
      kit.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass c, int32_t) {
        failures.push_back(c);
      };
      kit.SetFileName(zip);
      kit.AddFiles(src, 63);
      kit.CloseArchive();
      EXPECT_TRUE(failures.empty());
    }
    auto t = RunCommand({"unzip", "-t", zip});
    EXPECT_EQ(t.exit_code, 0) << t.output;
    const std::string by_unzip = dir.File(std::string(shape.name) + "-unzip");
    auto u = RunCommand({"unzip", "-q", "-d", by_unzip, zip});
    EXPECT_EQ(u.exit_code, 0) << u.output;
    EXPECT_TRUE(ReadFile(by_unzip + "/" + name) == shape.data);
    python.insert(python.end(), {zip, name, src});
  }
  // Python once for all the zips (its start is slow): each entry as its file.
  auto py = RunCommand(python);
  EXPECT_EQ(py.exit_code, 0) << py.output;
  EXPECT_EQ(py.output, "") << py.output;
}

}  // namespace
}  // namespace pelvar
