// The span stream: one archive file, or a set of volumes when a size limit is hit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "archive/abexcept.h"
#include "archive/abspanstream.h"
#include "support/process.h"

namespace pelvar {
namespace abspanstream_test {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Runs TAbSpanStream against real files in a temporary directory and checks both the values it
// returns and the bytes left on disk. A stream opened for writing moves to a new volume when its
// threshold is reached or GotoNextVolume is called; a reader moves on when the current volume runs
// out. Both ask OnRequestImage for the next file, and the handler may keep the proposed name,
// replace it or cancel. Files are mostly read back after the stream's scope has closed or
// ReleaseVolume has been called.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The letters repeat every 23 bytes, which does not divide the volume sizes used here. Offset 1000
// holds 'l' (1000 % 23 = 11), so a volume starting at the wrong place shows up in the comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

constexpr uint16_t kReadMode = fmOpenRead | fmShareDenyNone;
constexpr uint16_t kWriteMode = fmOpenWrite | fmShareDenyWrite;

TEST(AbSpanStreamTest, NeedsAFullPath) {
  // A bare name, relative paths with either kind of separator, and an empty name are all refused
  // by the constructor.
  for (const char* name : {"archive.zip", "dir\\archive.zip", "sub/archive.zip", ""}) {
    try {
      TAbSpanStream s(name, 0, mtLocal, TAbSpanStream::kCreateMode);
      FAIL() << name;
    } catch (const EAbException& e) {
      EXPECT_EQ(e.Message(), "Full Path Required") << name;
    }
  }
}

TEST(AbSpanStreamTest, ModeDecidesReadingOrWriting) {
  TempDir dir("abspan");
  const std::string file = dir.File("a.zip");
  {
    TAbSpanStream created(file, 0, mtLocal, TAbSpanStream::kCreateMode);
    EXPECT_EQ(created.SpanMode(), smWriting);
    EXPECT_TRUE(Exists(file));
    created.WriteBuffer("hello", 5);
    // A writer reports its position whatever it is asked.
    EXPECT_EQ(created.Seek(0, TSeekOrigin::soBeginning), 5);
    EXPECT_EQ(created.TotalBytesWritten(), 5);
  }
  {
    TAbSpanStream reader(file, 0, mtLocal, kReadMode);
    EXPECT_EQ(reader.SpanMode(), smReading);
    // Writing to a reader is reported as a count of 0, not as an exception.
    EXPECT_EQ(reader.Write("xx", 2), 0);
    EXPECT_EQ(reader.Size(), 5);
    char buf[8] = {};
    // Eight bytes are asked for and five exist; with no handler set, the end of the file gives a
    // short count.
    EXPECT_EQ(reader.Read(buf, 8), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
  }
  {
    TAbSpanStream writer(file, 0, mtLocal, kWriteMode);
    EXPECT_EQ(writer.SpanMode(), smWriting);
    // Opening with fmOpenWrite keeps the old contents. Without this truncation the file would end
    // up as "abllo".
    writer.SetSize(0);
    writer.WriteBuffer("ab", 2);
  }
  EXPECT_EQ(ReadFile(file), "ab");
  // Reading a file that is not there fails as the file stream does.
  EXPECT_THROW(TAbSpanStream(dir.File("none.zip"), 0, mtLocal, kReadMode), EFOpenError);
}

TEST(AbSpanStreamTest, SeekingWhileReadingStaysWithinTheVolume) {
  TempDir dir("abspan");
  const std::string file = dir.File("a.zip");
  WriteFile(file, Pattern(100));
  TAbSpanStream s(file, 0, mtLocal, kReadMode);
  EXPECT_EQ(s.Seek(40, TSeekOrigin::soBeginning), 40);
  EXPECT_EQ(s.Seek(10, TSeekOrigin::soCurrent), 50);
  // 100 - 22 = 78, the position that the refused seeks below must leave untouched.
  EXPECT_EQ(s.Seek(-22, TSeekOrigin::soEnd), 78);
  EXPECT_EQ(s.Seek(0, static_cast<TSeekOrigin>(9)), 78);  // an unknown origin keeps it
  EXPECT_EQ(s.Seek(500, TSeekOrigin::soBeginning), 78);   // outside: the position stays
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soBeginning), 78);
  // From here on a target outside the file is moved to the nearest end, 0 or 100, instead of being
  // ignored.
  s.SetIgnoreSpanning(true);
  EXPECT_EQ(s.Seek(500, TSeekOrigin::soBeginning), 100);  // clamped
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soBeginning), 0);
}

TEST(AbSpanStreamTest, WritingBeyondTheThresholdStartsNumberedVolumes) {
  TempDir dir("abspan");
  const std::string file = dir.File("set.zip");
  const std::string data = Pattern(2500);
  std::vector<std::pair<int32_t, AnsiString>> asked;
  {
    TAbSpanStream s(file, 1000, mtLocal, TAbSpanStream::kCreateMode);
    // The name arrives filled in with a proposal. Leaving it alone accepts it, so this handler
    // just records what it was offered.
    s.OnRequestImage = [&](TObject* sender, int32_t number, bool& cancelled, AnsiString& name) {
      EXPECT_EQ(sender, static_cast<TObject*>(&s));
      asked.emplace_back(number, name);
      cancelled = false;
    };
    s.WriteBuffer(data.data(), 600);
    // This single call crosses two boundaries: 400 bytes fill set.zip up to 1000, 1000 go to
    // set.z01 and the last 500 to set.z02.
    s.WriteBuffer(data.data() + 600, 1900);
    // Volumes count from 0, so set.zip is 0 and two changes lead to 2.
    EXPECT_EQ(s.SpanNumber(), 2);
    EXPECT_EQ(s.ImageName(), dir.File("set.z02"));
    // BytesWritten starts again with each volume, while TotalBytesWritten covers the whole set.
    EXPECT_EQ(s.BytesWritten(), 500);
    EXPECT_EQ(s.TotalBytesWritten(), 2500);
    EXPECT_TRUE(s.InCharge());
  }
  // Two requests for three files: the first volume is named in the constructor and is not asked
  // for.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::make_pair(1, AnsiString(dir.File("set.z01"))));
  EXPECT_EQ(asked[1], std::make_pair(2, AnsiString(dir.File("set.z02"))));
  EXPECT_EQ(ReadFile(file), data.substr(0, 1000));
  EXPECT_EQ(ReadFile(dir.File("set.z01")), data.substr(1000, 1000));
  EXPECT_EQ(ReadFile(dir.File("set.z02")), data.substr(2000));

  // Reading the set back through a handler that names the volumes in turn.
  {
    const std::vector<std::string> names = {dir.File("set.z01"), dir.File("set.z02")};
    TAbSpanStream r(file, 0, mtLocal, kReadMode);
    std::vector<int32_t> numbers;
    r.OnRequestImage = [&](TObject*, int32_t number, bool&, AnsiString& name) {
      numbers.push_back(number);
      // Number 1 is the second file of the set and maps to names[0]; at() throws if an unexpected
      // number is requested.
      name = names.at(static_cast<size_t>(number - 1));
    };
    std::string back(2500, '\0');
    // ReadBuffer demands the full 2500 bytes, so it succeeds only if the reader carries on through
    // all three volumes.
    r.ReadBuffer(back.data(), 2500);
    EXPECT_EQ(back, data);
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2}));
  }
  // Without a handler the first volume is all there is.
  {
    TAbSpanStream r(file, 0, mtLocal, kReadMode);
    std::string back(2500, '\0');
    EXPECT_EQ(r.Read(back.data(), 2500), 1000);
    EXPECT_EQ(r.Read(back.data(), 10), 0);
  }
}

TEST(AbSpanStreamTest, VolumeRequestsThatCannotBeMet) {
  TempDir dir("abspan");
  const std::string file = dir.File("set.zip");
  const std::string data = Pattern(300);
  // Writing past the threshold without a handler, or cancelled.
  {
    TAbSpanStream s(file, 100, mtLocal, TAbSpanStream::kCreateMode);
    // A writer without a handler throws when it needs another volume, whereas a reader in the same
    // position just returns a short count.
    EXPECT_THROW(s.Write(data.data(), 300), EAbSpanningNotSupported);
  }
  {
    TAbSpanStream s(file, 100, mtLocal, TAbSpanStream::kCreateMode);
    s.OnRequestImage = [](TObject*, int32_t, bool& cancelled, AnsiString&) { cancelled = true; };
    EXPECT_THROW(s.Write(data.data(), 300), EAbUserAbort);
    // The cancellation stays visible on the stream after the exception.
    EXPECT_TRUE(s.Cancelled());
  }
  {
    TAbSpanStream s(file, 100, mtLocal, TAbSpanStream::kCreateMode);
    // A name supplied by the handler must be a full path too, just like the constructor's.
    s.OnRequestImage = [](TObject*, int32_t, bool&, AnsiString& name) { name = "relative.z01"; };
    EXPECT_THROW(s.Write(data.data(), 300), EAbException);
  }
  // Reading on into a volume that is not there, or cancelled.
  WriteFile(file, data);
  {
    TAbSpanStream r(file, 0, mtLocal, kReadMode);
    r.OnRequestImage = [&](TObject*, int32_t, bool&, AnsiString& name) { name = dir.File("gone.z01"); };
    // The file has 300 bytes, so asking for 400 forces a request for the next volume.
    std::string back(400, '\0');
    EXPECT_THROW(r.Read(back.data(), 400), EAbFileNotFound);
  }
  {
    TAbSpanStream r(file, 0, mtLocal, kReadMode);
    r.OnRequestImage = [&](TObject*, int32_t, bool& cancelled, AnsiString&) { cancelled = true; };
    std::string back(400, '\0');
    EXPECT_THROW(r.Read(back.data(), 400), EAbUserAbort);
  }
  {
    TAbSpanStream r(file, 0, mtLocal, kReadMode);
    r.OnRequestImage = [&](TObject*, int32_t, bool&, AnsiString& name) { name = dir.File("gone.z01"); };
    try {
      r.GotoNextVolume();
      FAIL();
    } catch (const EAbException& e) {
      EXPECT_EQ(e.Message(), "Cannot open spanned file: " + dir.File("gone.z01"));
    }
    // A volume that could not be opened does not advance the number.
    EXPECT_EQ(r.SpanNumber(), 0);
  }
}

TEST(AbSpanStreamTest, GotoNextVolumeAdvancesByOne) {
  TempDir dir("abspan");
  const std::string file = dir.File("set.zip");
  // With a threshold of 0 nothing spills over by size, so the volume changes below come from the
  // explicit calls.
  TAbSpanStream s(file, 0, mtLocal, TAbSpanStream::kCreateMode);
  // An empty handler is enough: the proposed name stands and the request is not cancelled. Having
  // none at all would make the writer throw.
  s.OnRequestImage = [](TObject*, int32_t, bool&, AnsiString&) {};
  s.WriteBuffer("one", 3);
  s.GotoNextVolume();
  EXPECT_EQ(s.SpanNumber(), 1);
  s.WriteBuffer("two", 3);
  s.GotoNextVolume();
  EXPECT_EQ(s.SpanNumber(), 2);
  s.WriteBuffer("three", 5);
  // The stream is still in scope, so its last volume has to be let go before the files are read
  // back.
  s.ReleaseVolume();
  EXPECT_EQ(ReadFile(file), "one");
  EXPECT_EQ(ReadFile(dir.File("set.z01")), "two");
  EXPECT_EQ(ReadFile(dir.File("set.z02")), "three");
}

TEST(AbSpanStreamTest, WriteProgressAndAbort) {
  TempDir dir("abspan");
  TAbSpanStream s(dir.File("a.zip"), 0, mtLocal, TAbSpanStream::kCreateMode);
  // Progress is a percentage of this total: 100 of 400 bytes gives 25, 200 gives 50.
  s.SetArchiveTotalSize(400);
  std::vector<int> seen;
  bool abort_next = false;
  s.OnArchiveProgress = [&](uint8_t progress, bool& abort) {
    seen.push_back(progress);
    // abort_next is captured by reference, so the test can switch to aborting between writes.
    abort = abort_next;
  };
  const std::string data = Pattern(100);
  s.WriteBuffer(data.data(), 100);
  s.WriteBuffer(data.data(), 100);
  EXPECT_EQ(seen, (std::vector<int>{25, 50}));
  abort_next = true;
  EXPECT_EQ(s.Write(data.data(), 100), 0);
  // WriteBuffer turns the count of 0 that an aborted Write returns into an exception.
  EXPECT_THROW(s.WriteBuffer(data.data(), 100), EWriteError);
}

}  // namespace abspanstream_test
}  // namespace pelvar
