// The vertical shift of a picture and of an image-list bullet in the HTML export with CSS, shown by Chromium: the picture
// stands raised by its shift in an XHTML page (read by the browser in its standards mode) as
// in an HTML 4 page (read in its compatibility mode).
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVClasses.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVStyle.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

// Chromium's computed vertical alignment of every picture of a page.
std::string PictureAlignments(const std::string& html, const test::TempDir& dir) {
  const std::string probe =
      "<script>document.body.insertAdjacentHTML('beforeend', '<pre id=out>' + [...document.querySelectorAll('img')]"
      ".map(e => getComputedStyle(e).verticalAlign).join(';') + '</pre>');</script></body>";
  std::string page = html;
  page.replace(page.find("</body>"), 7, probe);
  test::WriteFile(dir.File("shift.html"), page);
  test::CommandResult r = test::RunCommand({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                            "--user-data-dir=" + dir.File("chr"), "--dump-dom",
                                            "file://" + dir.File("shift.html")});
  const std::string mark = "<pre id=\"out\">";
  const size_t from = r.output.find(mark);
  if (from == std::string::npos) return "no page: " + r.output;
  return r.output.substr(from + mark.size(), r.output.find("</pre>", from) - from - mark.size());
}

TEST(HTMLPictureShift, BrowserRaisesAPictureByItsShiftInHtmlAndXhtmlPages) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  for (const uint32_t options : {0u, rvsoXHTML}) {
    SCOPED_TRACE(options ? "XHTML" : "HTML");
    TRVStyle style(nullptr);
    TCustomRVData doc;
    doc.SetRVStyle(&style);
    // Raised by 7 pixels, and by 25% of a 20-pixel height.
    auto* fixed = new TRVGraphicItemInfo(&doc, std::make_unique<TBitmap>(4, 20), 0);
    fixed->VShift = 7;
    fixed->VShiftAbs = true;
    auto* percent = new TRVGraphicItemInfo(&doc, std::make_unique<TBitmap>(4, 20), 0);
    percent->VShift = 25;
    // A bullet of a 4 x 20 image, raised by 10 pixels.
    TCustomImageList list(nullptr, 4, 20);
    list.AddPixels(TPixelImage(4, 20, 0xFFFF0000u));
    auto* bullet = new TRVBulletItemInfo(&doc);
    bullet->ImageList = &list;
    bullet->VShift = 10;
    bullet->VShiftAbs = true;
    doc.AddTextItem("text ", 0, 0);
    doc.AddItem("fixed", fixed);
    doc.AddItem("percent", percent);
    doc.AddItem("bullet", bullet);
    test::TempDir dir("htmlshift");
    TMemoryStream m;
    int32_t no = 0;
    TColor current = clNone;
    ASSERT_TRUE(doc.SaveHTMLToStreamEx(m, dir.Path() + "/", "shift", "img", "", "", "", options, clWhite, current, no,
                                       5, 5, 5, 5, nullptr));
    const std::string html(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    EXPECT_EQ(PictureAlignments(html, dir), "7px;5px;10px") << html;
  }
}

}  // namespace
}  // namespace pelvar
