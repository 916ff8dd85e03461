// Text of the HTML export as headless Chromium and pandoc read it: a numbered list level
// whose text surrounds its number ("Article 1.", "1.a)") shows that text as the list item's
// marker, in a page with a style sheet and one with inline styles, in UTF-8 and in the code
// page; nested list levels stand inside their outer item, so pandoc keeps every item of
// every level; and UTF-16 text in a code-page page keeps its runs of spaces.
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVStyle.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvhtmltextforms_test {

std::string Bytes(TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())); }

// Runs the page in Chromium with script appended to its body; the script's result (a
// string) comes back from the page's DOM.
std::string InBrowser(const test::TempDir& dir, std::string page, const std::string& script) {
  page.replace(page.rfind("</body>"), 7,
               "<script>document.body.insertAdjacentHTML('beforeend', '<pre id=out>' + encodeURIComponent(" + script +
                   ") + '</pre>');</script></body>");
  test::WriteFile(dir.File("page.html"), page);
  const test::CommandResult r =
      test::RunCommand({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + dir.File("chr"),
                        "--dump-dom", "file://" + dir.File("page.html")});
  const size_t at = r.output.find("<pre id=\"out\">");
  if (at == std::string::npos) return "no result: " + r.output;
  const size_t end = r.output.find("</pre>", at);
  std::string enc = r.output.substr(at + 14, end - at - 14), out;
  for (size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] == '%' && i + 2 < enc.size()) {
      out += static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += enc[i];
    }
  }
  return out;
}

std::string SaveCss(TCustomRVData& d, uint32_t options) {
  TMemoryStream m;
  TColor cur = clNone;
  int32_t no = 0;
  EXPECT_TRUE(d.SaveHTMLToStreamEx(m, "", "t", "", "", "", "", options, clWhite, cur, no, 0, 0, 0, 0, nullptr));
  return Bytes(m);
}

std::string SavePlain(TCustomRVData& d, uint32_t options) {
  TMemoryStream m;
  int32_t no = 0;
  EXPECT_TRUE(d.SaveHTMLToStream(m, "", "t", "", options, clWhite, no, 0, 0, 0, 0, nullptr));
  return Bytes(m);
}

// A list whose outer level reads "Článek 1." (Czech, the marker font in the code page of
// central Europe) and whose inner level "1.a)", and a plain numbered list "1." beside it.
// Every list item's marker in the browser is the viewer's marker text (a list item shows its
// marker as its list-style-type: a string, or the browser's own counting form). (Only the
// number was shown: "1." for "Článek 1." and "a." for "1.a)".)
TEST(HTMLListText, BrowserShowsTheTextAroundALevelsNumber) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TRVListInfo* articles = style.ListStyles()->Add();
  TRVListLevel* outer = articles->Levels()->Add();
  outer->ListType = rvlstDecimal;
  outer->FormatString = "\xC8l\xE1nek %0:s.";  // "Článek" in Windows-1250
  outer->Font()->SetCharset(238);
  outer->LeftIndent = 24;
  TRVListLevel* inner = articles->Levels()->Add();
  inner->ListType = rvlstLowerAlpha;
  inner->FormatString = "%0:s.%1:s)";
  inner->LeftIndent = 48;
  inner->MarkerIndent = 24;
  TRVListInfo* plain = style.ListStyles()->Add();
  TRVListLevel* p0 = plain->Levels()->Add();
  p0->ListType = rvlstDecimal;
  p0->FormatString = "%0:s.";
  p0->LeftIndent = 24;
  auto add = [&](int32_t list, int32_t level, const AnsiString& text) {
    auto* m = new TRVMarkerItemInfo(&data);
    m->StyleNo = rvsListMarker;
    m->ListNo = list;
    m->Level = level;
    data.AddItem("", m);
    data.AddMarkerInList(data.ItemCount() - 1);
    data.AddTextItem(text, 0, -1);
  };
  add(0, 0, "one");
  add(0, 1, "one a");
  add(0, 1, "one b");
  add(0, 0, "two");
  data.AddTextItem("between", 0, 0);
  add(1, 0, "plain");
  const std::string markers = "[...document.querySelectorAll('li')].map(e => getComputedStyle(e).listStyleType).join('|')";
  const std::string expected = "\"Článek 1. \"|\"1.a) \"|\"1.b) \"|\"Článek 2. \"|decimal";
  test::TempDir dir("htmllisttext");
  for (uint32_t options : {rvsoUTF8, 0u, rvsoInlineCSS | rvsoUTF8, rvsoInlineCSS | rvsoXHTML}) {
    SCOPED_TRACE("options " + std::to_string(options));
    EXPECT_EQ(InBrowser(dir, SaveCss(data, options), markers), expected);
  }
}

// A list of three levels (in, deeper, back out, and out of the list) in the plain page, the
// page with a style sheet and the XHTML page: pandoc reads every item as an item of its
// level, numbered as the viewer numbers it. (A deeper level's list stood beside the outer
// item instead of inside it: pandoc dropped the outer items' numbers and read them as
// plain paragraphs.)
TEST(HTMLListText, PandocReadsEveryLevelsItems) {
  if (!test::HaveProgram("pandoc")) {
    if (test::InCI()) FAIL() << "pandoc is missing";
    GTEST_SKIP() << "pandoc is not installed";
  }
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TRVListInfo* list = style.ListStyles()->Add();
  const TRVListType types[] = {rvlstUpperRoman, rvlstDecimal, rvlstLowerAlpha};
  for (int32_t i = 0; i < 3; ++i) {
    TRVListLevel* l = list->Levels()->Add();
    l->ListType = types[i];
    l->FormatString = "%" + std::to_string(i) + ":s.";
    l->LeftIndent = 24 * (i + 1);
  }
  auto add = [&](int32_t level, const AnsiString& text) {
    auto* m = new TRVMarkerItemInfo(&data);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->Level = level;
    data.AddItem("", m);
    data.AddMarkerInList(data.ItemCount() - 1);
    data.AddTextItem(text, 0, -1);
  };
  add(0, "first");
  add(1, "inner");
  add(2, "deepest");
  add(2, "deepest too");
  add(1, "inner too");
  add(0, "second");
  add(2, "jump");
  add(0, "third");
  data.AddTextItem("after", 0, 0);
  const std::string want =
      "I.  first\n"
      "    1.  inner\n"
      "        a.  deepest\n"
      "        b.  deepest too\n"
      "    2.  inner too\n"
      "II. second\n";
  test::TempDir dir("htmllistpandoc");
  for (const char* kind : {"plain", "css", "xhtml"}) {
    SCOPED_TRACE(kind);
    const std::string page = kind[0] == 'p' ? SavePlain(data, rvsoUTF8)
                                            : SaveCss(data, rvsoUTF8 | (kind[0] == 'x' ? rvsoXHTML : 0));
    test::WriteFile(dir.File("page.html"), page);
    const test::CommandResult r = test::RunCommand({"pandoc", "-f", "html", "-t", "markdown", dir.File("page.html")});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("III. third\n\nafter"), std::string::npos) << r.output;
  }
}

// UTF-16 text with runs of spaces (two and three, leading and trailing) and characters the
// page's code page lacks, in a code-page page without and with a style sheet: the browser
// reads the text with every space where it stands. (Every character was a character reference,
// so the browser collapsed each run of spaces to one.)
TEST(HTMLUnicodeText, BrowserKeepsRunsOfSpacesInACodePagePage) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  const std::u16string text = u"  Jm\u00E9no:  Alena   \u0416 & <b>  ";
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TFontInfo* wide = style.TextStyles()->Add();
  wide->Unicode = true;
  data.AddTextItem(RVU_WideStringToRawUnicode(text), style.TextStyles()->Count() - 1, 0);
  data.GetItem(0)->ItemOptions.Include(rvioUnicodeText);
  // The paragraph's text as read, with the no-break spaces the page needs as spaces.
  const std::string read = "document.querySelector('p').innerText.replace(/\\u00a0/g, ' ')";
  const std::string want = "  Jm\xC3\xA9no:  Alena   \xD0\x96 & <b>  ";
  test::TempDir dir("htmlspaces");
  EXPECT_EQ(InBrowser(dir, SavePlain(data, 0), read), want);
  EXPECT_EQ(InBrowser(dir, SaveCss(data, 0), read), want);
  EXPECT_EQ(InBrowser(dir, SaveCss(data, rvsoXHTML), read), want);
  EXPECT_EQ(InBrowser(dir, SaveCss(data, rvsoUTF8), read), want);
}

}  // namespace rvhtmltextforms_test
}  // namespace pelvar
