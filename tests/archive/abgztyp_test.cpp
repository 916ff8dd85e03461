// Gzip archives against gzip and GNU tar: the kit's members pass gzip -t and give the
// input back, gzip's own output and gzipped tars are read, damaged tails are caught,
// and one gzip never gets a second file without a tail of its own. Also the
// bit-bucket stream that tests expand into.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/abbitbkt.h"
#include "archive/abgztyp.h"
#include "platform/codepage.h"
#include "support/process.h"

namespace pelvar {
namespace abgztyp_test {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

// The mode for files that already exist; fmShareDenyNone refuses no one else access while the
// archive has the file open.
constexpr uint16_t kOpenReadWrite = fmOpenReadWrite | fmShareDenyNone;
// Passed where the open mode goes by the tests whose archive starts at a path with no file yet.
constexpr uint16_t kCreate = 0xFFFF;

// The same n gives the same bytes, so a test can call this again for the expected content instead
// of keeping a copy. The numbers run 0, 919, 838 and so on, and the final cut to n bytes can end
// the text in the middle of a line.
std::string Text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the station data\n";
  s.resize(n);
  return s;
}

// A listing of GNU tar without its notice about the kit's single end block (the
// format's end; GNU tar writes two and mentions a lone one).
std::string TarListing(const std::vector<std::string>& argv) {
  const auto r = RunCommand(argv);
  // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function that
  // returns a value.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string out;
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    // A last line without a newline ends at the end of the output; start then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    // rfind with position 0 matches only at the line's start, so an entry that merely contains
    // these words stays in the listing.
    if (line.rfind("tar: A lone zero block", 0) != 0) out += line + "\n";
    start = end + 1;
  }
  return out;
}

// Expands one item in memory. Exceptions of the extraction pass through to the caller, which the
// damaged-tail test relies on to see the error code.
std::string Extract(TAbArchive& archive, int32_t index) {
  TMemoryStream out;
  archive.ExtractItemToStreamAt(index, out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// The file is closed on return, so a test can open the same path again at once.
int32_t KindOf(const std::string& path) {
  TFileStream file(path, fmOpenRead);
  return AbGzipKindOf(file);
}

TEST(AbGzipWrite, KitMemberPassesGzipAndGivesTheInputBack) {
  TempDir dir;
  WriteFile(dir.File("data.txt"), Text(300000));
  const std::string path = dir.File("data.txt.gz");
  {
    // The inner scope destroys the archive object before the gzip program opens the same path.
    TAbGzipArchive gz(path, kCreate);
    gz.AddFiles(dir.File("data.txt"), 63);
    ASSERT_EQ(gz.ItemCount(), 1);
    EXPECT_EQ(gz.Items(0)->FileName(), "data.txt");
    gz.Save();
    EXPECT_EQ(gz.Items(0)->UncompressedSize(), 300000);
  }
  const auto t = RunCommand({"gzip", "-t", path});
  EXPECT_EQ(t.exit_code, 0) << t.output;
  EXPECT_EQ(RunCommand({"gzip", "-dc", path}).output, Text(300000));
  EXPECT_NE(RunCommand({"gzip", "-lN", path}).output.find("data.txt"), std::string::npos);
  // The member holds plain text, so it must be told apart from a gzipped tar, which has a kind of
  // its own.
  EXPECT_EQ(KindOf(path), AbGzipTypeOf);

  // Saved again unchanged in content, the member is rebuilt and still right.
  {
    TAbGzipArchive gz(path, kOpenReadWrite);
    gz.Load();
    // No item was changed, so the flag is what makes Save rebuild the member instead of keeping
    // the file as it is.
    gz.SetIsDirty(true);
    gz.Save();
  }
  EXPECT_EQ(RunCommand({"gzip", "-dc", path}).output, Text(300000));
}

TEST(AbGzipRead, GzipOutputIsReadWithAndWithoutName) {
  TempDir dir;
  WriteFile(dir.File("named.txt"), Text(50000));
  ASSERT_EQ(RunCommand({"gzip", "-9", "-k", dir.File("named.txt")}).exit_code, 0);
  // With -n, and with its input from a pipe, gzip stores no file name; the kit then lists the
  // member as "unknown".
  const auto nameless = RunCommand({"gzip", "-9", "-n", "-c"}, Text(1234));
  WriteFile(dir.File("nameless.gz"), nameless.output);
  struct Case {
    std::string file;
    std::string name;
    std::string content;
  };
  for (const Case& c : {Case{"named.txt.gz", "named.txt", Text(50000)}, Case{"nameless.gz", "unknown", Text(1234)}}) {
    SCOPED_TRACE(c.file);
    TAbGzipArchive gz(dir.File(c.file), kOpenReadWrite);
    gz.Load();
    ASSERT_EQ(gz.ItemCount(), 1);
    EXPECT_EQ(gz.Items(0)->FileName(), c.name);
    EXPECT_EQ(gz.Items(0)->UncompressedSize(), static_cast<int32_t>(c.content.size()));
    gz.TestItemAt(0);
    EXPECT_EQ(Extract(gz, 0), c.content);
  }
}

// gzip on Linux stores the name's bytes as the file system has them (OS 3, Unix):
// a UTF-8 name is read as UTF-8 and written back as the same bytes.
TEST(AbGzipRead, Utf8NamesOfUnixGzipAreReadAndKept) {
  TempDir dir;
  const std::string name = "Účtenka č. 1.txt";
  WriteFile(dir.File(name), Text(777));
  ASSERT_EQ(RunCommand({"gzip", "-k", dir.File(name)}).exit_code, 0);
  const std::string path = dir.File(name + ".gz");
  {
    TAbGzipArchive gz(CZ(path), kOpenReadWrite);
    gz.Load();
    ASSERT_EQ(gz.ItemCount(), 1);
    EXPECT_EQ(gz.Items(0)->FileName(), CZ(name));
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    gz.SetBaseDirectory(dir.File("out"));
    gz.ExtractItemAt(0, gz.Items(0)->FileName());
    // Reading back under the UTF-8 name shows that extraction made the file with the same name
    // bytes as the source had.
    EXPECT_EQ(ReadFile(dir.File("out/" + name)), Text(777));
    gz.SetIsDirty(true);
    gz.Save();
  }
  // The script skips the fixed 10-byte header and reads up to the first zero byte. That finds the
  // name only while no extra field stands before it.
  const auto stored = RunCommand(
      {"python3", "-c", "import sys; print(open(sys.argv[1], 'rb').read()[10:].split(b'\\0')[0].decode())", path});
  EXPECT_EQ(stored.output, name + "\n");
  EXPECT_EQ(RunCommand({"gzip", "-t", path}).exit_code, 0);
}

TEST(AbGzipRead, HeaderCrcFieldIsSkipped) {
  TempDir dir;
  // gzip does not write FHCRC; a member with FEXTRA, FNAME, FCOMMENT and FHCRC made
  // by hand around zlib's deflate data.
  const auto made = RunCommand({"python3", "-c",
                                "import sys, zlib, struct\n"
                                "data = b'header crc member ' * 300\n"
                                "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                                "body = c.compress(data) + c.flush()\n"
                                "head = bytes([31, 139, 8, 2 | 4 | 8 | 16]) + struct.pack('<I', 1700000000) + bytes([2, 3])\n"
                                "head += struct.pack('<H', 4) + b'XYZW' + b'hc.txt\\0' + b'a comment\\0'\n"
                                "head += struct.pack('<H', zlib.crc32(head) & 0xFFFF)\n"
                                "tail = struct.pack('<II', zlib.crc32(data), len(data))\n"
                                "open(sys.argv[1], 'wb').write(head + body + tail)",
                                dir.File("hcrc.gz")});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // gzip accepts the handmade member first, so a failure further down lies in the kit's reading
  // and not in the script.
  ASSERT_EQ(RunCommand({"gzip", "-t", dir.File("hcrc.gz")}).exit_code, 0);
  TAbGzipArchive gz(dir.File("hcrc.gz"), kOpenReadWrite);
  gz.Load();
  ASSERT_EQ(gz.ItemCount(), 1);
  auto* item = static_cast<TAbGzipItem*>(gz.Items(0));
  EXPECT_EQ(item->FileName(), "hc.txt");
  EXPECT_EQ(item->FileComment(), "a comment");
  EXPECT_EQ(item->ExtraField(), "XYZW");
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "header crc member ";
  // The header CRC takes two bytes just before the deflate data. If they were not stepped over,
  // decoding would start two bytes early and this text could not come out.
  EXPECT_EQ(Extract(gz, 0), expected);
}

TEST(AbGzipRead, DamagedTailRaisesBadCrcAndBadSize) {
  TempDir dir;
  WriteFile(dir.File("d.txt"), Text(20000));
  ASSERT_EQ(RunCommand({"gzip", "-k", dir.File("d.txt")}).exit_code, 0);
  const std::string good = ReadFile(dir.File("d.txt.gz"));
  struct Case {
    size_t from_end;
    int32_t code;
  };
  // A gzip member ends with four bytes of CRC-32 and four of length, low byte first. Flipping a
  // bit 8 bytes from the end damages only the CRC; 4 from the end it turns the length 20000 into
  // 20001.
  for (const Case& c : {Case{8, AbGzipBadCRC}, Case{4, AbGzipBadFileSize}}) {
    SCOPED_TRACE(c.code);
    std::string bad = good;
    bad[bad.size() - c.from_end] ^= 0x01;
    WriteFile(dir.File("bad.gz"), bad);
    TAbGzipArchive gz(dir.File("bad.gz"), kOpenReadWrite);
    // Loading must succeed in spite of the damaged tail; the error is expected only once the data
    // is expanded.
    gz.Load();
    // Testing and extracting must give the same code, and the second pass also shows that a failed
    // test leaves the archive usable.
    for (int pass = 0; pass < 2; ++pass) {
      try {
        if (pass == 0)
          gz.TestItemAt(0);
        else
          Extract(gz, 0);
        ADD_FAILURE() << "no failure";
      } catch (const EAbException& e) {
        EXPECT_EQ(e.ErrorCode(), c.code);
      }
    }
    // Through the archive model the failure is one item failure.
    int failures = 0;
    gz.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass Class, int32_t Code) {
      EXPECT_EQ(Class, ecArchiveKit);
      EXPECT_EQ(Code, c.code);
      ++failures;
    };
    TMemoryStream sink;
    // Unlike the direct calls above, this one reports to the handler and does not throw, so the
    // count tells whether the failure came exactly once.
    gz.ExtractToStream("d.txt", sink);
    EXPECT_EQ(failures, 1);
  }
}

TEST(AbGzipWrite, OneFileOnlyAndShorterResaveCutsTheFile) {
  TempDir dir;
  WriteFile(dir.File("big.txt"), Text(200000));
  WriteFile(dir.File("a.txt"), "first file\n");
  WriteFile(dir.File("b.txt"), "second file\n");
  const std::string path = dir.File("two.gz");
  {
    TAbGzipArchive gz(path, kCreate);
    gz.AddFiles(dir.File("big.txt"), 63);
    // The first file is not saved yet, so the refusal must already count items that are only
    // waiting to be written.
    EXPECT_THROW(gz.AddFiles(dir.File("a.txt"), 63), EAbGzipException);
    EXPECT_EQ(gz.ItemCount(), 1);
    gz.Save();
  }
  const auto big_size = ReadFile(path).size();
  {
    // The one file replaced by a much smaller one.
    TAbGzipArchive gz(path, kOpenReadWrite);
    gz.Load();
    // The old item is marked for deletion before the new file is added; in the other order the add
    // would meet a second file and be refused as above.
    gz.Items(0)->SetAction(aaDelete);
    gz.AddFiles(dir.File("b.txt"), 63);
    gz.Save();
    EXPECT_EQ(gz.ItemCount(), 1);
  }
  const std::string bytes = ReadFile(path);
  // The new content is 12 bytes against 200000 before. Were the file not cut, the rest of the old
  // member would follow the new tail.
  EXPECT_LT(bytes.size(), big_size);
  const auto t = RunCommand({"gzip", "-t", path});
  EXPECT_EQ(t.exit_code, 0) << t.output;  // no trailing garbage
  EXPECT_EQ(RunCommand({"gzip", "-dc", path}).output, "second file\n");
}

TEST(AbGzipRead, MembersOneAfterAnotherExtractWhole) {
  TempDir dir;
  const std::string one = RunCommand({"gzip", "-c"}, "part one\n").output;
  const std::string two = RunCommand({"gzip", "-c"}, "part two\n").output;
  WriteFile(dir.File("multi.gz"), one + two);
  TAbGzipArchive gz(dir.File("multi.gz"), kOpenReadWrite);
  gz.Load();
  ASSERT_EQ(gz.ItemCount(), 1);
  // gzip joins the members to "part one", "part two" on two lines; the kit lists one item and must
  // give the same bytes, not just the first member.
  EXPECT_EQ(Extract(gz, 0), RunCommand({"gzip", "-dc", dir.File("multi.gz")}).output);
  gz.TestItemAt(0);
}

TEST(AbGzipRead, NonGzipIsRefusedAndKeptAndEmptyArchiveIsEmptyFile) {
  TempDir dir;
  const std::string content = "plain text, no gzip\n";
  WriteFile(dir.File("fake.gz"), content);
  {
    TAbGzipArchive gz(dir.File("fake.gz"), kOpenReadWrite);
    EXPECT_THROW(gz.Load(), EAbGzipInvalid);
    // Save after a refused load must leave the file alone, since the archive object holds nothing
    // of its content.
    gz.Save();
  }
  EXPECT_EQ(ReadFile(dir.File("fake.gz")), content);
  EXPECT_EQ(KindOf(dir.File("fake.gz")), 0);
  { TAbGzipArchive(dir.File("new.gz"), kCreate).Save(); }
  EXPECT_EQ(ReadFile(dir.File("new.gz")), "");
}

TEST(AbGzipTar, GzippedTarIsListedExtractedAndExtended) {
  TempDir dir;
  ASSERT_EQ(RunCommand({"mkdir", dir.File("src")}).exit_code, 0);
  WriteFile(dir.File("src/a.txt"), "alpha\n");
  WriteFile(dir.File("src/b.txt"), Text(30000));
  WriteFile(dir.File("c.txt"), "added by the kit\n");
  const std::string path = dir.File("pack.tgz");
  ASSERT_EQ(RunCommand({"tar", "-czf", path, "-C", dir.File("src"), "a.txt", "b.txt"}).exit_code, 0);
  EXPECT_EQ(KindOf(path), AbGzipTarTypeOf);
  {
    TAbGzipArchive gz(path, kOpenReadWrite);
    // Both settings come before Load, which then lists the tar's entries instead of the single
    // gzip member.
    gz.SetHoldsTar(true);
    gz.SetAutoOpenTar(true);
    gz.Load();
    EXPECT_TRUE(gz.IsTarView());
    ASSERT_EQ(gz.ItemCount(), 2);
    EXPECT_EQ(Extract(gz, 1), Text(30000));
    // Without the path stripped, the new entry would carry the temporary folder's path and the
    // listing below would not read c.txt.
    gz.SetStoreOptions({soStripPath});
    gz.AddFiles(dir.File("c.txt"), 63);
    gz.Save();
  }
  const auto t = RunCommand({"gzip", "-t", path});
  EXPECT_EQ(t.exit_code, 0) << t.output;
  EXPECT_EQ(TarListing({"tar", "-tzf", path}), "a.txt\nb.txt\nc.txt\n");
  TempDir out;
  ASSERT_EQ(RunCommand({"tar", "-xzf", path, "-C", out.Path()}).exit_code, 0);
  EXPECT_EQ(ReadFile(out.File("b.txt")), Text(30000));
  EXPECT_EQ(ReadFile(out.File("c.txt")), "added by the kit\n");
  // The same file in the gzip view is one member holding the tar.
  TAbGzipArchive plain(path, kOpenReadWrite);
  plain.Load();
  EXPECT_EQ(plain.ItemCount(), 1);
}

TEST(AbBitBucket, KeepsTheLastBytesOnly) {
  TAbBitBucketStream bucket(1024);
  EXPECT_EQ(bucket.Capacity(), 32768 + 1024);
  // The extra 1024 bytes come on top of the buffer size: 8192 is kept and gives 9216, while the
  // 1024 asked for above is raised to 32768 and gives 33792.
  EXPECT_EQ(TAbBitBucketStream(8192).Capacity(), 8192 + 1024);
  const std::string data = Text(100000);
  // One byte more than the capacity of 33792. The refused write must not count either, or the size
  // of 100000 checked below would be wrong.
  std::string too_much(33793, 'x');
  EXPECT_THROW(bucket.Write(too_much.data(), 33793), EAbBBSWriteTooManyBytes);
  // Writes of 30000, 30000, 30000 and 10000 bytes each fit, but together they pass the capacity,
  // so older bytes are overwritten.
  for (size_t at = 0; at < data.size(); at += 30000) {
    const auto n = static_cast<int32_t>(std::min<size_t>(30000, data.size() - at));
    EXPECT_EQ(bucket.Write(data.data() + at, n), n);
  }
  // Size and position count everything written, though only the last 33792 bytes can still be
  // read.
  EXPECT_EQ(bucket.Size(), 100000);
  EXPECT_EQ(bucket.Position(), 100000);
  // This would land on 60000, while the oldest byte still held is at 100000 - 33792 = 66208.
  EXPECT_THROW(bucket.Seek(-40000, TSeekOrigin::soEnd), EAbBBSSeekOutsideBuffer);
  EXPECT_THROW(bucket.Seek(1, TSeekOrigin::soEnd), EAbBBSSeekOutsideBuffer);
  EXPECT_THROW(bucket.Seek(0, static_cast<TSeekOrigin>(7)), EAbBBSInvalidOrigin);
  EXPECT_EQ(bucket.Seek(-33792, TSeekOrigin::soEnd), 100000 - 33792);
  std::string back(33792, '\0');
  // One read of the whole capacity, from the oldest byte held up to the end, must return the bytes
  // in the order written.
  EXPECT_EQ(bucket.Read(back.data(), 33792), 33792);
  EXPECT_EQ(back, data.substr(100000 - 33792));
  bucket.Seek(-10, TSeekOrigin::soCurrent);
  // Position 99990 leaves 10 bytes, and asking for 11 raises an exception instead of giving a
  // short read.
  EXPECT_THROW(bucket.Read(back.data(), 11), EAbBBSReadTooManyBytes);
}

}  // namespace abgztyp_test
}  // namespace pelvar
