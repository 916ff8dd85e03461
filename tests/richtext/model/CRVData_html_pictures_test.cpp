// Pictures written beside an HTML page: a Windows metafile of filled polygons, lines and an
// ellipse (as a logo is drawn) is written as a JPEG that shows the drawing (decoded here,
// its pixels checked against the metafile's colours), in the plain and the CSS export; an
// image prefix with a backslash ("pics\bg") saves each picture under the name the page links
// ("pics/bg1.jpg" in the page's folder), none beside the page with a backslash in its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVItem.h"
#include "tests/richtext/view/metafile_builder.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

using mftest::Dwords;
using mftest::Words;

// A 120 x 60 pixel logo (1200 x 600 logical units): a red filled triangle with a red
// outline, a thick blue line across the right half and a green filled ellipse; no
// rectangle, no bitmap.
std::string LogoWmf() {
  mftest::Wmf w;
  w.Rec(0x0103, Words({8}))                                      // anisotropic
      .Rec(0x020B, Words({0, 0}))                                // window origin
      .Rec(0x020C, Words({600, 1200}))                           // window extent
      .Rec(0x02FC, Words({0}) + Dwords({0x0000FF}) + Words({0}))  // red brush: object 0
      .Rec(0x02FA, Words({0, 10, 0}) + Dwords({0x0000FF}))        // red pen: object 1
      .Rec(0x012D, Words({0}))
      .Rec(0x012D, Words({1}))
      .Rec(0x0324, Words({3, 50, 550, 300, 50, 550, 550}))  // polygon
      .Rec(0x02FA, Words({0, 60, 0}) + Dwords({0xFF0000}))   // blue pen 6 pixels wide: object 2
      .Rec(0x012D, Words({2}))
      .Rec(0x0325, Words({2, 650, 100, 1150, 100}))          // polyline
      .Rec(0x02FC, Words({0}) + Dwords({0x00FF00}) + Words({0}))  // green brush: object 3
      .Rec(0x02FA, Words({5, 0, 0}) + Dwords({0}))                // no pen: object 4
      .Rec(0x012D, Words({3}))
      .Rec(0x012D, Words({4}))
      .Rec(0x0418, Words({550, 1100, 250, 700}));  // ellipse (bottom, right, top, left)
  return w.File(1200, 600, 960);
}

struct PictureDoc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  explicit PictureDoc(const std::string& file, int count = 1) {
    data.SetRVStyle(&style);
    data.AddTextItem("logo:", 0, 0);
    for (int i = 0; i < count; ++i) {
      auto wmf = std::make_unique<TMetafile>();
      TStringStream in(file);
      wmf->LoadFromStream(in);
      auto* pic = new TRVGraphicItemInfo(&data, std::move(wmf), 0);
      pic->ParaNo = -1;
      data.AddItem("", pic);
    }
  }
};

std::string Export(TCustomRVData& d, const std::string& folder, const std::string& prefix, bool css) {
  TMemoryStream m;
  int32_t no = 0;
  TColor cur = clNone;
  EXPECT_TRUE(css ? d.SaveHTMLToStreamEx(m, folder + "/", "t", prefix, "", "", "", 0, clWhite, cur, no, 0, 0, 0, 0,
                                         nullptr)
                  : d.SaveHTMLToStream(m, folder + "/", "t", prefix, 0, clWhite, no, 0, 0, 0, 0, nullptr));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// The pictures the page links (src="...").
std::vector<std::string> Links(const std::string& html) {
  std::vector<std::string> out;
  const std::regex src("src=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), src); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// Whether a pixel is near a colour (JPEG shifts colours a little; 0xRRGGBB).
bool Near(uint32_t argb, uint32_t rgb) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((argb >> shift) & 0xFF), b = static_cast<int>((rgb >> shift) & 0xFF);
    if (std::abs(a - b) > 60) return false;
  }
  return true;
}

TEST(HTMLPictures, MetafileIsWrittenAsTheDrawingItHolds) {
  for (bool css : {false, true}) {
    SCOPED_TRACE(css ? "CSS" : "plain");
    test::TempDir dir("htmlwmf");
    PictureDoc d(LogoWmf());
    const std::vector<std::string> links = Links(Export(d.data, dir.Path(), "img", css));
    ASSERT_EQ(links.size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(dir.File(links[0]))) << links[0];
    TJPEGImage jpeg;
    TStringStream in(test::ReadFile(dir.File(links[0])));
    jpeg.LoadFromStream(in);
    ASSERT_EQ(jpeg.Width(), 120);
    ASSERT_EQ(jpeg.Height(), 60);
    TBitmap b(120, 60, 0xFF000000u);
    TRVPixelCanvas canvas(b.Image);
    canvas.Draw(0, 0, &jpeg);
    auto at = [&](int x, int y) { return b.Image.At(x, y); };
    EXPECT_TRUE(Near(at(30, 40), 0xFF0000)) << std::hex << at(30, 40);  // inside the triangle
    EXPECT_TRUE(Near(at(90, 10), 0x0000FF)) << std::hex << at(90, 10);  // on the thick line
    EXPECT_TRUE(Near(at(90, 40), 0x00FF00)) << std::hex << at(90, 40);  // inside the ellipse
    EXPECT_TRUE(Near(at(2, 2), 0xFFFFFF)) << std::hex << at(2, 2);      // the background
    EXPECT_TRUE(Near(at(60, 57), 0xFFFFFF)) << std::hex << at(60, 57);
  }
}

TEST(HTMLPictures, PrefixWithABackslashSavesUnderTheLinkedName) {
  for (const char* prefix : {"pics\\bg", "pics/bg"}) {
    SCOPED_TRACE(prefix);
    test::TempDir dir("htmlprefix");
    std::filesystem::create_directory(dir.File("pics"));
    PictureDoc d(LogoWmf(), 2);
    const std::vector<std::string> links = Links(Export(d.data, dir.Path(), prefix, false));
    EXPECT_EQ(links, (std::vector<std::string>{"pics/bg1.jpg", "pics/bg2.jpg"}));
    for (const std::string& l : links) EXPECT_TRUE(std::filesystem::is_regular_file(dir.File(l))) << l;
    // Nothing else beside the page.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"pics"});
  }
}

}  // namespace
}  // namespace pelvar
