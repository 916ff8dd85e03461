// Metafile pictures are played when painted: Windows and enhanced metafiles read from RTF
// show their rectangle, text and bitmap where the records put them, in a viewer; a picture
// LibreOffice writes as a metafile (a bitmap drawn through a mask) shows its colours; and
// truncated or hostile records draw what comes before them, stay inside the picture and end.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/qt/qt_canvas.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/view/DocView.h"
#include "tests/richtext/view/metafile_builder.h"
#include "tests/richtext/view/view_fixture.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvmetafile_guitest {

using namespace mftest;

constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000;

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The bounding box of the pixels of a colour (empty when there are none).
TRect ColourBox(const TQtImageCanvas& c, int32_t w, int32_t h, TColor colour) {
  TRect box{w, h, -1, -1};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (c.PixelAt(x, y) == colour)
        box = TRect{std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1), std::max(box.Bottom, y + 1)};
  return box;
}

int32_t DarkPixels(const TQtImageCanvas& c, const TRect& r) {
  int32_t n = 0;
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    for (int32_t x = r.Left; x < r.Right; ++x) n += RV_GetLuminance(c.PixelAt(x, y)) < 100;
  return n;
}

class MetafileTest : public viewtest::TQtSuite {
 protected:
  MetafileTest() {
    view.SetStyle(&style);
    view.Color = clWhite;
  }
  // Reads the RTF into the viewer and paints it on a white 400 x 200 image.
  std::unique_ptr<TQtImageCanvas> ShowRtf(const std::string& rtf) {
    TRVRTFReaderProperties p;
    TMemoryStream m;
    m.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
    m.SetPosition(0);
    int32_t index = 0;
    EXPECT_EQ(p.ReadRTFFromStream(m, view.RVData.get(), index), rtf_ec_OK);
    view.resize(400, 200);
    view.HandleNeeded();
    view.Format();
    auto screen = std::make_unique<TQtImageCanvas>(400, 200, clWhite);
    view.PaintOn(*screen, TRect{0, 0, 400, 200});
    return screen;
  }
  TRVStyle style{nullptr};
  TCustomDocView view;
};

// The test drawing (200 x 100 pixels) read from RTF as a Windows and as an enhanced
// metafile: the red rectangle covers 60 x 40 pixels, the blue bitmap 60 x 30 pixels 100 to
// the right of it and 40 lower, the green pie slice 20 x 16 pixels below the rectangle, and
// the text is drawn right of the rectangle.
TEST_F(MetafileTest, WindowsAndEnhancedMetafilesFromRtfShowTheirDrawing) {
  const struct {
    const char* name;
    std::string group;
  } cases[] = {
      {"Windows metafile", "\\wmetafile8\\picw5292\\pich2646 " + Hex(TestWmf().Records())},
      {"enhanced metafile", "\\emfblip\\picw5292\\pich2646 " + Hex(TestEmf().File())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.Clear();
    auto screen = ShowRtf("{\\rtf1 {\\pict" + c.group + "}\\par}");
    ASSERT_EQ(view.RVData->ItemCount(), 1);
    auto* pic = dynamic_cast<TRVGraphicItemInfo*>(view.RVData->GetItem(0));
    ASSERT_NE(pic, nullptr);
    ASSERT_NE(dynamic_cast<TMetafile*>(pic->Image.get()), nullptr);
    const TRect red = ColourBox(*screen, 400, 200, kRed);
    EXPECT_EQ(red.Width(), 60);
    EXPECT_EQ(red.Height(), 40);
    const TRect blue = ColourBox(*screen, 400, 200, kBlue);
    EXPECT_EQ(blue.Left - red.Left, 100);
    EXPECT_EQ(blue.Top - red.Top, 40);
    EXPECT_EQ(blue.Width(), 60);
    EXPECT_EQ(blue.Height(), 30);
    const TRect green = ColourBox(*screen, 400, 200, 0x00FF00);
    EXPECT_NEAR(green.Left - red.Left, 20, 1);
    EXPECT_NEAR(green.Top - red.Top, 44, 1);
    EXPECT_NEAR(green.Width(), 20, 1);
    EXPECT_NEAR(green.Height(), 16, 1);
    // The picture's origin is 20 pixels left of and above the rectangle; the text starts
    // at (100, 10) with a 30-pixel em.
    const TRect text{red.Left + 80, red.Top - 10, red.Left + 180, red.Top + 30};
    EXPECT_GT(DarkPixels(*screen, text), 60);
    EXPECT_EQ(DarkPixels(*screen, TRect{red.Left + 80, red.Top + 35, red.Left + 180, red.Top + 40}), 0);
  }
}

// LibreOffice writes a picture into RTF as a Windows metafile that ORs and then ANDs two
// bitmaps (colours over black, then over white): on the page the picture's red rectangle
// and blue ellipse show on white.
TEST_F(MetafileTest, APictureLibreOfficeWritesAsAMetafileShowsItsColours) {
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("wmfpeer");
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\" viewBox=\"0 0 200 100\">"
      "<rect x=\"20\" y=\"20\" width=\"60\" height=\"40\" fill=\"#ff0000\"/>"
      "<ellipse cx=\"140\" cy=\"50\" rx=\"30\" ry=\"20\" fill=\"#0000ff\"/></svg>";
  QByteArray b64 = QByteArray::fromStdString(svg).toBase64();
  const std::string fodt =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text><text:p>"
      "<draw:frame draw:name=\"i1\" text:anchor-type=\"as-char\" svg:width=\"2.0833in\" svg:height=\"1.0417in\">"
      "<draw:image><office:binary-data>" +
      b64.toStdString() + "</office:binary-data></draw:image></draw:frame></text:p></office:text></office:body></office:document>";
  test::WriteFile(dir.File("pic.fodt"), fodt);
  const test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                                  "--convert-to", "rtf", "--outdir", dir.Path(), dir.File("pic.fodt")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string rtf = test::ReadFile(dir.File("pic.rtf"));
  ASSERT_NE(rtf.find("\\wmetafile8"), std::string::npos);
  auto screen = ShowRtf(rtf);
  TMetafile* meta = nullptr;
  for (int32_t i = 0; i < view.RVData->ItemCount(); ++i)
    if (auto* pic = dynamic_cast<TRVGraphicItemInfo*>(view.RVData->GetItem(i)))
      meta = dynamic_cast<TMetafile*>(pic->Image.get());
  ASSERT_NE(meta, nullptr);
  const TRect red = ColourBox(*screen, 400, 200, kRed);
  EXPECT_NEAR(red.Width(), 60, 2);
  EXPECT_NEAR(red.Height(), 40, 2);
  const TRect blue = ColourBox(*screen, 400, 200, kBlue);
  EXPECT_NEAR(blue.Left - red.Left, 90, 2);
  EXPECT_NEAR(blue.Width(), 60, 2);
  EXPECT_NEAR(blue.Height(), 40, 2);
  // Between them the page stays white (the bitmaps' background is left out).
  EXPECT_EQ(screen->PixelAt(red.Left + 70, red.Top + 20), clWhite);
}

// Records that lie about their sizes, counts, offsets and coordinates: what comes before
// them is drawn, nothing lands outside the picture's box, and playing ends (the budgets
// stop what would paint or decode without bound).
TEST_F(MetafileTest, HostileRecordsDrawWhatIsBeforeThemAndStayInTheBox) {
  // A red rectangle first, then the record under test.
  const auto wmf = [](const std::function<void(Wmf&)>& hostile) {
    Wmf w;
    w.Rec(0x020C, Words({500, 1000}))
        .Rec(0x02FC, Words({0}) + Dwords({0x0000FF}) + Words({0}))
        .Rec(0x012D, Words({0}))
        .Rec(0x02FA, Words({0, 0, 0}) + Dwords({0x0000FF}))
        .Rec(0x012D, Words({1}))
        .Rec(0x041B, Words({300, 400, 100, 100}))
        .Rec(0x02FA, Words({0, 0, 0}) + Dwords({0}))                // black pen: object 2
        .Rec(0x02FC, Words({0}) + Dwords({0x00FF00}) + Words({0}))  // green brush: object 3
        .Rec(0x012D, Words({2}))
        .Rec(0x012D, Words({3}));
    hostile(w);
    TMetafile m;
    TStringStream in(w.File(1000, 500, 1440 * 5));
    m.LoadFromStream(in);
    return m;
  };
  const auto emf = [](const std::function<void(Emf&)>& hostile) {
    Emf e;
    e.Rec(17, Dwords({8}))
        .Rec(9, Dwords({1000, 500}))
        .Rec(11, Dwords({200, 100}))
        .Rec(39, Dwords({1, 0, 0x0000FF, 0}))
        .Rec(37, Dwords({1}))
        .Rec(38, Dwords({2, 0, 0, 0, 0x0000FF}))
        .Rec(37, Dwords({2}))
        .Rec(43, Dwords({100, 100, 400, 300}))
        .Rec(38, Dwords({3, 0, 0, 0, 0}))
        .Rec(39, Dwords({4, 0, 0x00FF00, 0}))
        .Rec(37, Dwords({3}))
        .Rec(37, Dwords({4}));
    hostile(e);
    TMetafile m;
    TStringStream in(e.File());
    m.LoadFromStream(in);
    return m;
  };
  // An 8-bit run-length bitmap header of 1024 x 1024 pixels with one end-of-bitmap code.
  std::string rle = Dwords({40, 1024, 1024}) + Words({1, 8}) + Dwords({1, 0, 0, 0, 1, 0}) + Dwords({0x0000FF});
  rle += Words({0x0100});
  const std::string huge_dib = Dwords({40, 50000, 50000}) + Words({1, 24}) + Dwords({0, 0, 0, 0, 0, 0}) + "abc";
  const struct {
    const char* name;
    TMetafile picture;
  } cases[] = {
      {"record longer than the file", wmf([](Wmf& w) { w.Raw(Dwords({0x7FFFFFFF}) + Words({0x041B, 1, 2, 3, 4})); })},
      {"record of no size", wmf([](Wmf& w) { w.Raw(Dwords({0}) + Words({0x041B})); })},
      {"polygon counting more points than it holds", wmf([](Wmf& w) { w.Rec(0x0324, Words({30000, 0, 0, 10, 10})); })},
      {"poly-polygon counting more polygons than it holds",
       wmf([](Wmf& w) { w.Rec(0x0538, Words({-1, 3, 0, 0, 10, 10, 0, 10})); })},
      {"bitmap of 50000 x 50000 pixels with three bytes",
       wmf([&](Wmf& w) { w.Rec(0x0F43, Dwords({0x00CC0020}) + Words({0, 2, 2, 0, 0, 150, 300, 0, 0}) + huge_dib); })},
      {"two thousand run-length bitmaps of a million pixels",
       wmf([&](Wmf& w) {
         for (int i = 0; i < 2000; ++i)
           w.Rec(0x0F43, Dwords({0x00CC0020}) + Words({0, 1024, 1024, 0, 0, 100, 500, 0, 500}) + rle);
       })},
      {"line from the far corners of the plane",
       wmf([](Wmf& w) {
         w.Rec(0x020C, Words({1, 1})).Rec(0x0214, Words({-32768, -32768})).Rec(0x0213, Words({32767, 32767}));
       })},
      {"widest pen around the largest ellipse",
       wmf([](Wmf& w) {
         w.Rec(0x02FA, Words({0, 32767, 0}) + Dwords({0})).Rec(0x012D, Words({4}));
         w.Rec(0x02FC, Words({1}) + Dwords({0}) + Words({0})).Rec(0x012D, Words({5}));
         w.Rec(0x0418, Words({32767, 32767, -32768, -32768}));
       })},
      {"text of the largest font",
       wmf([](Wmf& w) {
         std::string font = Words({-32768, 0, 0, 0, 400}) + std::string(8, '\0');
         font.resize(50, '\0');
         w.Rec(0x02FB, font).Rec(0x012D, Words({4})).Rec(0x0102, Words({1}));
         w.Rec(0x0521, Words({200}) + std::string(200, 'W') + Words({400, 0}));  // below the rectangle
       })},
      {"text counting more characters than it holds", wmf([](Wmf& w) { w.Rec(0x0A32, Words({0, 0, 30000, 0}) + "ab"); })},
      {"thousands of saved states", wmf([](Wmf& w) {
         for (int i = 0; i < 5000; ++i) w.Rec(0x001E, "");
         w.Rec(0x0127, Words({-30000}));
       })},
      {"objects beyond the table", emf([](Emf& e) {
         e.Rec(39, Dwords({0xFFFFFFF0, 0, 0x00FF00, 0})).Rec(37, Dwords({0xFFFFFFF0})).Rec(40, Dwords({70000}));
       })},
      {"text whose string lies outside the record",
       emf([](Emf& e) { e.Rec(84, Dwords({0, 0, 0, 0, 1, 0, 0, 0, 0, 0x40000000, 0xFFFFFFF0, 0, 0, 0, 0, 0, 0xFFFFFFF0})); })},
      {"world transform of 1e30", emf([](Emf& e) {
         const float big = 1e30f;
         uint32_t bits;
         std::memcpy(&bits, &big, 4);
         e.Rec(35, Dwords({bits, 0, 0, bits, 0, 0})).Rec(43, Dwords({0, 0, 10, 10}));
       })},
      {"bitmap whose header lies outside the record",
       emf([](Emf& e) {
         e.Rec(81, Dwords({0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0xFFFFFFF0, 40, 0xFFFFFFF0, 0x7FFFFFFF, 0, 0x00CC0020, 100, 100}));
       })},
      {"poly-polygon whose counts overflow",
       emf([](Emf& e) { e.Rec(91, Dwords({0, 0, 0, 0, 0x40000001, 0xFFFFFFFF, 0x40000000, 0x40000000})); })},
      {"record of an odd size", emf([](Emf& e) { e.Raw(Dwords({43, 13, 0, 0})); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMetafile picture = c.picture;
    TQtImageCanvas canvas(300, 200, clWhite);
    canvas.StretchDraw(TRect{50, 50, 250, 150}, &picture);
    EXPECT_EQ(ColourBox(canvas, 300, 200, kRed), (TRect{70, 70, 130, 110}));
    int32_t outside = 0;
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 300; ++x)
        if ((x < 50 || x >= 250 || y < 50 || y >= 150) && canvas.PixelAt(x, y) != clWhite) ++outside;
    EXPECT_EQ(outside, 0);
  }
  // Every truncation of the test drawings draws without fault.
  for (const std::string& whole : {TestWmf().File(1000, 500, 1440 * 5), TestEmf().File()}) {
    for (size_t n = 0; n < whole.size(); n += 7) {
      TMetafile m;
      TStringStream in(whole.substr(0, n));
      try {
        m.LoadFromStream(in);
      } catch (const Exception&) {
        continue;  // the header is cut
      }
      TQtImageCanvas canvas(300, 200, clWhite);
      canvas.StretchDraw(TRect{50, 50, 250, 150}, &m);
    }
  }
}

}  // namespace rvmetafile_guitest
}  // namespace pelvar
