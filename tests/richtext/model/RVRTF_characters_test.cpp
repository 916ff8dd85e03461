// Special characters of RTF read into a document as LibreOffice reads them: a non-breaking
// hyphen ("\_", as word processors write it) stays in the text, in Unicode and in
// code-page documents, and a SYMBOL field shows its character also without a font or a
// size, each checked against LibreOffice's plain text of the same RTF.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/codepage.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvrtf_characters_test {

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

// LibreOffice's plain text (UTF-8) of an RTF document.
std::string LibreOfficeText(const std::string& rtf, const std::string& name) {
  test::TempDir dir(name);
  test::WriteFile(dir.File(name + ".rtf"), rtf);
  const test::CommandResult r =
      test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                        "--convert-to", "txt:Text (encoded):UTF8", "--outdir", dir.Path(), dir.File(name + ".rtf")});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return test::ReadFile(dir.File(name + ".txt"));
}

// SYMBOL fields as word processors write them (the character in the instruction, the result empty
// but for its formatting), with a font and a size, with a font only, and with the code
// only (the current font). Each shows its one character, as LibreOffice shows it. (Only
// a field with both a font and a size showed one: "cd", "ef".)
TEST(RTFCharacters, ASymbolFieldShowsItsCharacterWithoutAFontOrASize) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f3\\fcharset2 Symbol;}}\n"
      "\\pard\\fs24 a{\\field{\\*\\fldinst SYMBOL 183 \\\\f \"Symbol\" \\\\s 10}{\\fldrslt\\f3\\fs20}}b\\par\n"
      "\\pard c{\\field{\\*\\fldinst SYMBOL 183 \\\\f \"Symbol\"}{\\fldrslt\\f3}}d\\par\n"
      "\\pard e{\\field{\\*\\fldinst SYMBOL 169}{\\fldrslt}}f\\par}";
  EXPECT_EQ(ImportedText(rtf, rvruMixed), "a\u2022b\r\nc\u2022d\r\ne\u00A9f");
  EXPECT_EQ(ImportedText(rtf, rvruNoUnicode), "a\u2022b\r\nc\u2022d\r\ne\u00A9f");
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  // LibreOffice shows the Symbol font's code 183 as U+00B7 (its own mapping), © alike.
  EXPECT_NE(LibreOfficeText(rtf, "rtfsymbol").find("a\u00B7b\nc\u00B7d\ne\u00A9f"), std::string::npos);
}

}  // namespace rvrtf_characters_test
}  // namespace pelvar
