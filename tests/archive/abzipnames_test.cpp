// Entry names in archives written by Python's zipfile (UTF-8 names, flag bit 11) as the
// kit reads them: a name code page 1250 holds comes out under that name; a name it
// cannot hold ("ж.txt", "ш.txt", both "?.txt" in the code page) is never extracted under
// the name that stands for another entry as well: each such extraction fails with one
// failure report and writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/abzipkit.h"
#include "platform/codepage.h"
#include "platform/streams.h"
#include "support/process.h"

namespace pelvar {
namespace abzipnames_test {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;

struct NameCase {
  const char* stored;   // the entry's name as Python writes it (UTF-8)
  const char* content;  // the entry's bytes
  bool extracts;        // the name fits code page 1250
};

const NameCase kNames[] = {
    {"ж.txt", "first", false},
    {"ш.txt", "second", false},
    {"Přehled č. 1.txt", "third", true},
};

TEST(AbZipUnwritableNames, NamesTheCodePageCannotHoldFailInsteadOfOverwritingEachOther) {
  TempDir dir("zipnames");
  const std::string zip = dir.File("names.zip");
  std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
  for (const NameCase& c : kNames)
    script += std::string("    z.writestr('") + c.stored + "', b'" + c.content + "')\n";
  auto py = RunCommand({"python3", "-c", script, zip});
  ASSERT_EQ(py.exit_code, 0) << py.output;

  TAbZipKit kit(nullptr);
  kit.SetAutoSave(false);
  std::vector<int32_t> failures;
  kit.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType type, TAbErrorClass,
                                 int32_t code) {
    EXPECT_EQ(type, ptExtract);
    failures.push_back(code);
  };
  kit.SetFileName(zip);
  ASSERT_EQ(kit.Count(), 3);
  // As a caller extracts every entry: each to a file of the name the kit lists.
  for (int32_t i = 0; i < kit.Count(); ++i) {
    const NameCase& c = kNames[i];
    SCOPED_TRACE(c.stored);
    const AnsiString name = kit.Archive()->Items(i)->FileName();
    if (c.extracts) EXPECT_EQ(AnsiToUtf8(name), c.stored);
    const size_t before = failures.size();
    const std::string target = dir.File(AnsiToUtf8(name));
    bool extracted = false;
    {
      TFileStream out(Utf8ToAnsi(target), fmCreate);
      extracted = kit.ExtractToStream(name, out);
    }
    EXPECT_EQ(extracted, c.extracts);
    if (c.extracts) {
      EXPECT_EQ(ReadFile(target), c.content);
      EXPECT_EQ(failures.size(), before);
    } else {
      EXPECT_EQ(ReadFile(target), "") << "nothing written under a name another entry has too";
      ASSERT_EQ(failures.size(), before + 1);
      EXPECT_EQ(failures.back(), AbUnsafeName);
    }
  }
  kit.CloseArchive();
}

}  // namespace abzipnames_test
}  // namespace pelvar
