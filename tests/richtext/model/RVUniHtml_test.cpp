// UTF-16 text beyond the basic plane (an emoji, a historic script) in the HTML export, read by
// Chromium: the page shows the characters themselves, in a UTF-8 page and in a code-page page
// with character references, without and with a style sheet.
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVStyle.h"
#include "richtext/model/RVUni.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

TEST(HTMLUnicodeText, BrowserShowsCharactersBeyondTheBasicPlane) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  const std::u16string text = u"smile \U0001F600 and \U00010348 end";
  test::TempDir dir("htmlunicode");
  // A code-page page without a style sheet and a UTF-8 page with one.
  for (bool css : {false, true}) {
    {
      const uint32_t utf8 = css ? rvsoUTF8 : 0;
      SCOPED_TRACE(std::string(css ? "style sheet, " : "plain, ") + (utf8 ? "UTF-8" : "code page"));
      TRVStyle style(nullptr);
      TCustomRVData data;
      data.SetRVStyle(&style);
      TFontInfo* wide = style.TextStyles()->Add();
      wide->Unicode = true;
      data.AddTextItem(RVU_WideStringToRawUnicode(text), style.TextStyles()->Count() - 1, 0);
      data.GetItem(0)->ItemOptions.Include(rvioUnicodeText);
      TMemoryStream m;
      TColor current = clNone;
      int32_t images = 0;
      ASSERT_TRUE(css ? data.SaveHTMLToStreamEx(m, "", "t", "", "", "", "", utf8, clWindow, current, images, 0, 0, 0,
                                                0, nullptr)
                      : data.SaveHTMLToStream(m, "", "t", "", utf8, clWindow, images, 0, 0, 0, 0, nullptr));
      std::string page(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
      page.replace(page.find("</body>"), 7,
                   "<script>document.body.insertAdjacentHTML('beforeend', '<pre id=out>' + "
                   "encodeURIComponent(document.querySelector('p').innerText) + '</pre>');</script></body>");
      test::WriteFile(dir.File("page.html"), page);
      test::CommandResult r = test::RunCommand({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                                "--user-data-dir=" + dir.File("chr"), "--dump-dom",
                                                "file://" + dir.File("page.html")});
      // The paragraph's text as the browser reads it, percent-encoded UTF-8.
      EXPECT_NE(r.output.find("<pre id=\"out\">smile%20%F0%9F%98%80%20and%20%F0%90%8D%88%20end</pre>"),
                std::string::npos)
          << r.output;
    }
  }
}

}  // namespace
}  // namespace pelvar
