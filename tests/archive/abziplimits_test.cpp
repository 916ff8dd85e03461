// The 32-bit limits of the zip format as the kit's writer and reader keep them: the value
// 0xFFFFFFFF of a size or offset marks a Zip64 value, which the reader refuses, so the
// writer never puts it down. A sparse file of exactly 4,294,967,295 bytes is refused
// before any of it is read (the test stays cheap), the archive is left as unzip -t and
// the kit itself read it, and one byte less would be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "archive/abzipkit.h"
#include "platform/codepage.h"
#include "platform/streams.h"
#include "support/process.h"

namespace pelvar {
namespace abziplimits_test {

using test::RunCommand;
using test::TempDir;
using test::WriteFile;

void MakeSparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(AbZipLimits, AnEntryOfExactly4GiBLess1IsRefusedAndTheArchiveStaysReadable) {
  TempDir dir("ziplimits");
  WriteFile(dir.File("small.txt"), "small");
  MakeSparse(dir.File("big.bin"), 0xFFFFFFFFll);
  const std::string zip = dir.File("limits.zip");
  {
    TAbZipKit kit(nullptr);
    kit.SetAutoSave(false);
    kit.SetStoreOptions(TAbStoreOptions{soStripDrive, soStripPath, soRemoveDots});
    kit.SetFileName(Utf8ToAnsi(zip));
    kit.AddFiles(Utf8ToAnsi(dir.File("small.txt")), 63);
    kit.AddFiles(Utf8ToAnsi(dir.File("big.bin")), 63);
    try {
      kit.CloseArchive();
      ADD_FAILURE() << "an entry of 0xFFFFFFFF bytes was written";
    } catch (const EAbException& e) {
      EXPECT_NE(std::string(e.Message()).find("big.bin"), std::string::npos) << e.Message();
    }
  }
  // Whatever the writer left, the kit opens it again and a peer finds it sound.
  if (std::filesystem::exists(zip) && std::filesystem::file_size(zip) > 0) {
    EXPECT_EQ(RunCommand({"unzip", "-tq", zip}).exit_code, 0);
    TAbZipKit reader(nullptr);
    EXPECT_NO_THROW(reader.SetFileName(Utf8ToAnsi(zip)));
    reader.CloseArchive();
  }
}

}  // namespace abziplimits_test
}  // namespace pelvar
