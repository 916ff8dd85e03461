// RTF export of UTF-16 text and of code-page text beyond ASCII, read back by LibreOffice
// and pandoc: every character comes back once and in its place (bullets, the typographic
// spaces and quotes, dashes, Czech and Cyrillic letters); and a link's screen tip with
// Czech letters, read back by this system's RTF reader, is the tip as it was.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle.h"
#include "richtext/model/RVUni.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

// A paragraph of UTF-16 text and one of Windows-1250 text with the same characters (the
// bullet and the en dash are bytes 0x95 and 0x96 there), saved as RTF. The readers show
// each bullet once and keep the character after it, and keep the en, em and
// four-per-em spaces. (The bullet's code-page twin after "\u8226" was the control word
// "\bullet": both readers showed two bullets and LibreOffice dropped the next character;
// the three spaces went as control words that LibreOffice drops, and pandoc drops the last.)
TEST(RTFUnicodeText, ReadersGetEveryCharacterOnce) {
  const bool lo = test::HaveProgram("soffice"), pd = test::HaveProgram("pandoc");
  if (!lo && !pd) {
    if (test::InCI()) FAIL() << "pandoc and LibreOffice are missing";
    GTEST_SKIP() << "neither pandoc nor LibreOffice is installed";
  }
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TFontInfo* wide = style.TextStyles()->Add();
  wide->Unicode = true;
  const std::u16string text = u"\u2022first \u2022second\u2002en\u2003em\u2005quarter \u2013 \u2018\u010Dk\u2019 \u0416";
  data.AddTextItem(RVU_WideStringToRawUnicode(text), style.TextStyles()->Count() - 1, 0);
  data.GetItem(0)->ItemOptions.Include(rvioUnicodeText);
  data.AddTextItem("\x95" "first \x95" "second \x96 \xE8\xF8", 0, 0);
  TMemoryStream m;
  ASSERT_TRUE(data.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  test::TempDir dir("rtfunicode");
  test::WriteFile(dir.File("u.rtf"), std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())));
  const std::string line1 = Utf16ToUtf8(text), line2 = "\xE2\x80\xA2" "first \xE2\x80\xA2" "second \xE2\x80\x93 \xC4\x8D\xC5\x99";
  if (lo) {
    const test::CommandResult r =
        test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo", "--convert-to",
                          "txt:Text (encoded):UTF8", "--outdir", dir.Path(), dir.File("u.rtf")});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string txt = test::ReadFile(dir.File("u.txt"));
    EXPECT_NE(txt.find(line1 + "\n" + line2), std::string::npos) << txt;
  }
  if (pd) {
    const test::CommandResult r = test::RunCommand({"pandoc", "-f", "rtf", "-t", "plain", "--wrap=none", dir.File("u.rtf")});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(line1 + "\n\n" + line2), std::string::npos) << r.output;
  }
}

// A link whose screen tip holds Czech letters, a quote and braces, written with the tip as
// the viewer gives it (its hint attribute as the link's extra field code) and read back:
// the tip comes back with its letters (the quote as an apostrophe, the braces as "_", as
// written). (The tip's letters were escaped twice: "Tip \'e8" came back for "Tip č".)
TEST(RTFHyperlinkHints, AScreenTipKeepsItsLetters) {
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TFontInfo* link = style.TextStyles()->Add();
  link->Jump = true;
  const int32_t link_style = style.TextStyles()->Count() - 1;
  data.AddTextItem("see ", 0, 0);
  data.AddTextItem("odkaz", link_style, -1);
  data.GetItem(1)->Hint = "Tip: \xE8\xF8 \"dnes\" {x}";  // "Tip: čř ..." in Windows-1250
  data.OnWriteHyperlink = [](int32_t, TCustomRVData* rv, int32_t item, TRVSaveFormat format, AnsiString& target,
                             AnsiString& extras) {
    target = "http://example.cz/a";
    extras = RV_GetHintAttribute(format == rvsfRTF ? 2 : 1, rv->GetItem(item)->Hint);
  };
  TMemoryStream m;
  ASSERT_TRUE(data.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  TRVStyle style2(nullptr);
  TCustomRVData back;
  back.SetRVStyle(&style2);
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  m.SetPosition(0);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(m, &back, index), rtf_ec_OK);
  AnsiString tip;
  for (int32_t i = 0; i < back.ItemCount(); ++i)
    if (back.GetItemTextRaw(i).find("odkaz") != AnsiString::npos) tip = back.GetItem(i)->Hint;
  EXPECT_EQ(tip, "Tip: \xE8\xF8 'dnes' _x_");
}

}  // namespace
}  // namespace pelvar
