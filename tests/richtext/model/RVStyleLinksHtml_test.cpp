// Link styles in the HTML export with a style sheet, shown by Chromium: every link takes its
// own style's colour and decoration, also where they equal the normal text's (a browser gives
// a link of its own accord blue and underlined).
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVStyle.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

// Chromium's computed colour and decoration of every link of a page, "rgb(r, g, b)/line".
std::string LinkLooks(const std::string& html, const test::TempDir& dir) {
  const std::string probe =
      "<script>document.body.insertAdjacentHTML('beforeend', '<pre id=out>' + [...document.querySelectorAll('a')]"
      ".map(e => getComputedStyle(e).color + '/' + getComputedStyle(e).textDecorationLine).join(';') + "
      "'</pre>');</script></body>";
  std::string page = html;
  page.replace(page.find("</body>"), 7, probe);
  test::WriteFile(dir.File("links.html"), page);
  test::CommandResult r = test::RunCommand({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                            "--user-data-dir=" + dir.File("chr"), "--dump-dom",
                                            "file://" + dir.File("links.html")});
  const std::string mark = "<pre id=\"out\">";
  const size_t from = r.output.find(mark);
  if (from == std::string::npos) return "no page: " + r.output;
  return r.output.substr(from + mark.size(), r.output.find("</pre>", from) - from - mark.size());
}

TEST(HTMLLinkStyles, BrowserShowsEachLinkInItsStylesColourAndDecoration) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TFontInfos* ts = style.TextStyles();
  // "Jump 1" as the normal text: black and not underlined; "Jump 2" green and underlined;
  // a third link red, bold and underlined like no other style.
  ts->Items(4)->Color = clWindowText;
  ts->Items(4)->Style = TFontStyles();
  TFontInfo* red = ts->Add();
  red->Assign(ts->Items(5));
  red->Color = clRed;
  red->Style.Include(fsBold);
  data.OnWriteHyperlink = [](int32_t, TCustomRVData*, int32_t, TRVSaveFormat, AnsiString& target, AnsiString&) {
    target = "https://example.com/";
  };
  data.AddTextItem("Text ", 0, 0);
  data.AddTextItem("black", 4, -1);
  data.AddTextItem(" ", 0, -1);
  data.AddTextItem("green", 5, -1);
  data.AddTextItem(" ", 0, -1);
  data.AddTextItem("red", ts->Count() - 1, -1);
  TMemoryStream m;
  TColor current = clNone;
  int32_t images = 0;
  ASSERT_TRUE(data.SaveHTMLToStreamEx(m, "", "links", "", "", "", "", rvsoUTF8, clWindow, current, images, 0, 0, 0, 0,
                                      nullptr));
  const std::string html(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  test::TempDir dir("htmllinks");
  EXPECT_EQ(LinkLooks(html, dir), "rgb(0, 0, 0)/none;rgb(0, 128, 0)/underline;rgb(255, 0, 0)/underline") << html;
}

}  // namespace
}  // namespace pelvar
