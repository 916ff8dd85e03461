// Special characters of RTF read into a document as LibreOffice reads them: a non-breaking
// hyphen ("\_", as LibreOffice and Word write it) stays in the text, in Unicode and in
// code-page documents, checked against LibreOffice's plain text of the same RTF.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/codepage.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

// The document's text as UTF-8 (UTF-16 export), paragraphs on lines of their own.
std::string ImportedText(const std::string& rtf, TRVReaderUnicode unicode) {
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  p.UnicodeMode = unicode;
  TStringStream in(rtf);
  int32_t index = 0;
  EXPECT_EQ(p.ReadRTFFromStream(in, &data, index), rtf_ec_OK);
  TMemoryStream m;
  EXPECT_TRUE(data.SaveTextToStream("", m, 80, false, false, true, false));
  const std::string raw(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  std::u16string w(raw.size() / 2, u'\0');
  std::memcpy(w.data(), raw.data(), w.size() * 2);
  return Utf16ToUtf8(w);
}

// A paragraph as LibreOffice writes a phone number and a compound word joined by
// non-breaking hyphens. The hyphens stay: U+2011 in a Unicode document, "-" in a
// Windows-1250 one (which has no non-breaking hyphen). (They were dropped: "555123".)
TEST(RTFCharacters, NonBreakingHyphensStayInTheText) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0\\adeflang1025{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Liberation Serif;}}"
      "{\\*\\generator LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/40$Build-2}"
      "\\pard\\plain \\s67\\loch\\ql\\widctlpar\\sb180\\sa180\\ltrpar\\sb180\\sa180{\\loch\n"
      "Call 555\\_123 or well\\_known.}\n\\par }";
  const std::string unicode = "Call 555\u2011123 or well\u2011known.";
  EXPECT_EQ(ImportedText(rtf, rvruMixed), unicode);
  EXPECT_EQ(ImportedText(rtf, rvruOnlyUnicode), unicode);
  EXPECT_EQ(ImportedText(rtf, rvruNoUnicode), "Call 555-123 or well-known.");
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("rtfnbhyphen");
  test::WriteFile(dir.File("hyphens.rtf"), rtf);
  const test::CommandResult r =
      test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                        "--convert-to", "txt:Text (encoded):UTF8", "--outdir", dir.Path(), dir.File("hyphens.rtf")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(test::ReadFile(dir.File("hyphens.txt")).find(unicode), std::string::npos)
      << test::ReadFile(dir.File("hyphens.txt"));
}

}  // namespace
}  // namespace pelvar
