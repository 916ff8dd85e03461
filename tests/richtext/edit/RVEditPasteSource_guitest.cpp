// RTF pasted from a web page saved on disk: the clipboard's "HTML Format" names the page as a
// file URL, whose path is percent-escaped (a space is "%20", a Czech letter its UTF-8 bytes);
// the pictures the RTF links by a relative name are found in the page's folder (a real PNG
// written by Qt, the editor offscreen with the test font).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "platform/clipboard.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/model/RVConst.h"
#include "tests/richtext/view/view_fixture.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

class PasteSourceTest : public viewtest::TQtSuite {};

TEST_F(PasteSourceTest, LinkedPicturesAreFoundInAnEscapedPageFolder) {
  test::TempDir dir("pelvar-paste");
  TRVStyle style(nullptr);
  TMemoryClipboard clipboard;
  TClipboard* previous = SetClipboard(&clipboard);
  struct Case {
    const char* folder;      // the page's folder, as on disk (UTF-8)
    const char* url_folder;  // the same in the page's file URL
  } cases[] = {
      {"plain", "plain"},
      {"two words", "two%20words"},
      {"\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88", "%C5%BDlu%C5%A5ou%C4%8Dk%C3%BD%20k%C5%AF%C5%88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir.File(c.folder);
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(folder.c_str())));
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromUtf8((folder + "/pic.png").c_str())));

    clipboard.Open();
    clipboard.SetAsHandle(CFRV_RTF(), GlobalAllocCopy(0, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 A"
                                                         "{\\field{\\*\\fldinst INCLUDEPICTURE \"pic.png\"}"
                                                         "{\\fldrslt }}B}"));
    clipboard.SetAsHandle(CFRV_HTML(), GlobalAllocCopy(0, "Version:0.9\r\nSourceURL:file://" + dir.Path() + "/" +
                                                              c.url_folder + "/page.html\r\n<html></html>"));
    clipboard.Close();

    TDocViewEdit e;
    e.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e.SetStyle(&style);
    e.resize(300, 200);
    e.HandleNeeded();
    e.RVData->AddTextItem("", 0, 0);
    e.Format();
    e.Paste();
    std::string kinds;
    for (int32_t i = 0; i < e.RVData->ItemCount(); ++i)
      kinds += e.RVData->GetItem(i)->StyleNo == rvsPicture ? std::string("<picture>") : e.RVData->GetItemTextRaw(i);
    EXPECT_EQ(kinds, "A<picture>B");
  }
  SetClipboard(previous);
}

}  // namespace
}  // namespace pelvar
