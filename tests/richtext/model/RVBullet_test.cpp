// Image lists and the bullet and hotspot items: images drawn transparently and blended for
// the selection; the native format naming the list by its Tag (image indexes checked against
// the list, hot images defaulting to the plain one, every extra line counted); the RTF
// picture in both of its forms and HTML images sharing one file per image and colour.
#include <gtest/gtest.h>

#include <fstream>

#include "richtext/model/CRVData.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVStyle.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvbullet_test {

// Pixels are written alpha first: the top byte FF is opaque, 00 is fully transparent, and red,
// green and blue follow.
constexpr uint32_t kRed = 0xFFFF0000u, kClear = 0x00000000u;

// A 4x2 list: image i is red with a transparent right column; image 1 all blue.
std::unique_ptr<TCustomImageList> MakeList(int32_t count, intptr_t tag = 5) {
  auto list = std::make_unique<TCustomImageList>(nullptr, 4, 2);
  list->SetTag(tag);
  for (int32_t i = 0; i < count; ++i) {
    TPixelImage img(4, 2, i == 1 ? 0xFF0000FFu : kRed);
    // The right column is cleared in image 1 too, so that one is blue only in columns 0 to 2.
    // Column 3 lets the tests see what lies behind an image.
    img.Set(3, 0, kClear), img.Set(3, 1, kClear);
    list->AddPixels(img);
  }
  return list;
}

TEST(ImageList, KeepsEqualSizedImagesAndDrawsThemTransparentlyOrBlended) {
  auto list = MakeList(2);
  EXPECT_EQ(list->Count(), 2);
  EXPECT_THROW(list->Add(TBitmap(5, 2)), EInvalidOperation);
  // With two images the valid indexes are 0 and 1, so 2 is the first that must raise.
  EXPECT_THROW(list->Image(2), EListError);

  TPixelImage surface(8, 4, 0xFF00FF00u);  // green
  TRVPixelCanvas canvas(surface);
  // Drawn at (1, 1), the 4x2 image covers columns 1 to 4 and rows 1 to 2. Its transparent column 3
  // therefore falls on x = 4, which has to stay green.
  list->Draw(canvas, 1, 1, 0);
  EXPECT_EQ(surface.At(1, 1), kRed);
  EXPECT_EQ(surface.At(4, 1), 0xFF00FF00u) << "a transparent pixel shows what lies below";
  EXPECT_EQ(surface.At(0, 0), 0xFF00FF00u);
  list->Draw(canvas, 1, 1, 0, clWhite);  // half red, half white
  // Pixel (2, 2) is image pixel (1, 1). Red mixed half and half with white keeps FF in red, while
  // green and blue become 255 / 2, rounded up to 0x80.
  EXPECT_EQ(surface.At(2, 2), 0xFFFF8080u);
  // Draw ignores an index it has no image for, whereas Image raises. Both earlier draws began at
  // (1, 1), so (0, 0) is still green unless this call paints there.
  list->Draw(canvas, 0, 0, 9);  // out of range: nothing
  EXPECT_EQ(surface.At(0, 0), 0xFF00FF00u);

  TBitmap b;
  // GetBitmap reports success by its result: true for an existing index, false (no exception) for
  // index 2 below.
  ASSERT_TRUE(list->GetBitmap(0, b));
  EXPECT_EQ(b.Image.At(0, 0), kRed);
  EXPECT_EQ(b.Image.At(3, 0), 0xFFFFFFFFu) << "transparent parts become white";
  EXPECT_FALSE(list->GetBitmap(2, b));
}

TEST(Bullet, PaintsTheHotImageWhileHoveredAndBlendsASelectionByFocus) {
  auto list = MakeList(2);
  TRVStyle style(nullptr);
  style.SelColor = clBlue;
  style.InactiveSelColor = clWhite;
  TRVHotspotItemInfo item(nullptr);
  // The item is given a plain pointer and the list stays with the unique_ptr. The list is declared
  // before the item and so is destroyed after it.
  item.ImageList = list.get();
  item.ImageIndex = 0;
  item.HotImageIndex = 1;
  struct Case {
    uint32_t state;
    uint32_t pixel;
  } cases[] = {
      {0, kRed},
      {ipsHover, 0xFF0000FFu},
      {ipsSelected, 0xFFFF8080u},                      // unfocused: InactiveSelColor (white)
      {ipsSelected | ipsControlFocused, 0xFF800080u},  // focused: SelColor (blue)
  };
  // A new black surface for each state keeps one case's pixels out of the next.
  for (const Case& c : cases) {
    TPixelImage surface(8, 6, 0xFF000000u);
    TRVPixelCanvas canvas(surface);
    item.Paint(0, 0, canvas, c.state, &style, nullptr);
    // The item is painted at (0, 0) and its spacing is 1, so surface pixel (1, 1) shows the
    // image's top left pixel. With focus, red mixed with blue gives 0x80 in both channels; without
    // it, red mixed with white gives FF8080.
    EXPECT_EQ(surface.At(1, 1), c.pixel) << c.state;  // inside the spacing of 1
  }
  // The spacing counts on both sides: 4 + 2 * 1 = 6 wide and 2 + 2 * 1 = 4 high.
  EXPECT_EQ(item.GetWidth(), 6);
  EXPECT_EQ(item.GetHeight(), 4);

  // The current-item frame is an outline: the image stays visible.
  style.CurrentItemColor = clLime;
  TPixelImage surface(8, 6, 0xFF000000u);
  TRVPixelCanvas canvas(surface);
  item.Paint(0, 0, canvas, ipsCurrent, &style, nullptr);
  // The frame runs through the spacing at the item's outer edge, so the corner turns lime while
  // the image pixel at (1, 1) keeps its own colour.
  EXPECT_EQ(surface.At(0, 0), 0xFF00FF00u);
  EXPECT_EQ(surface.At(1, 1), kRed);
}

// A document together with the style and image list it uses. Members are destroyed in reverse
// order, so style, declared first, outlives data, which was given its address.
struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  std::unique_ptr<TCustomImageList> list;
  explicit Doc(int32_t images = 5) : list(MakeList(images)) {
    data.SetRVStyle(&style);
    // Stands in for the application when a record names a list: tag 5, MakeList's default, finds
    // this list and other tags get null. The lambda captures this, so a Doc has to stay where it
    // was built.
    data.OnRVFImageListNeeded = [this](int32_t tag) -> TObject* { return tag == 5 ? list.get() : nullptr; };
  }
};

// Returns the native format as bytes. The length is passed explicitly, so a zero byte would not
// cut the string short.
std::string Save(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

bool Load(TCustomRVData& d, const std::string& bytes) {
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end of the stream; without going back to 0 the reader would
  // find nothing.
  m.SetPosition(0);
  TColor c = clNone;
  return d.LoadRVFFromStream(m, c, nullptr, nullptr);
}

// Splits at CR LF and drops the pair. An empty line gives an empty string, and text after the last
// pair is left out: "a\r\nb" gives only "a".
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> r;
  size_t from = 0;
  for (size_t at; (at = s.find("\r\n", from)) != std::string::npos; from = at + 2) r.push_back(s.substr(from, at - from));
  return r;
}

TEST(Bullet, NativeFormatNamesTheListByItsTagAndCountsEveryExtraLine) {
  Doc a;
  auto* b = new TRVBulletItemInfo(&a.data);
  b->ImageList = a.list.get();
  b->ImageIndex = 3;
  b->Hint = "tip";
  b->Unremovable = true;
  b->Spacing = 2;
  b->NoHTMLImageSize = true;
  b->Alt = "alt text";
  a.data.AddItem("bullet name", b);
  auto* h = new TRVHotspotItemInfo(&a.data);
  h->ImageList = a.list.get();
  h->ImageIndex = 1;
  h->HotImageIndex = 2;
  h->ParaNo = -1;  // continues the bullet's paragraph
  a.data.AddItem("", h);
  const std::string saved = Save(a.data);
  const std::vector<std::string> lines = Lines(saved);
  // The bullet's record: header with LineCount 6, the name, then hint, unremovable,
  // spacing, nohtmlsize, alt; the header tail is "<tag> <index>".
  size_t at = 0;
  while (at < lines.size() && lines[at].rfind("-6 ", 0) != 0) ++at;
  // The search above stops at the first line beginning with "-6 ", or at the end if there is none.
  // This check stops the test in that case and keeps the six-line range below inside the vector.
  ASSERT_LT(at + 6, lines.size());
  EXPECT_EQ(lines[at], "-6 6 0 0 0 0 5 3");
  EXPECT_EQ((std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(at) + 1,
                                      lines.begin() + static_cast<ptrdiff_t>(at) + 7)),
            (std::vector<std::string>{"bullet name", "hint=tip", "unremovable=1", "spacing=2", "nohtmlsize=1",
                                      "alt=alt text"}));
  // The hotspot has one line after its header, because its empty name is still written and its
  // other properties are at their defaults. The -1 is its ParaNo, and the tail gives list tag 5,
  // image 1 and hot image 2.
  EXPECT_EQ(lines[at + 7], "-4 1 -1 1 0 0 5 1 2");

  Doc c;
  // The bytes hold only the tag, not the list itself. Loading into a second Doc shows that the
  // callback is used: the item must end up with c's list, not a's.
  ASSERT_TRUE(Load(c.data, saved));
  ASSERT_EQ(c.data.ItemCount(), 2);
  auto* rb = dynamic_cast<TRVBulletItemInfo*>(c.data.GetItem(0));
  auto* rh = dynamic_cast<TRVHotspotItemInfo*>(c.data.GetItem(1));
  ASSERT_TRUE(rb && rh);
  EXPECT_EQ(rb->ImageList, c.list.get());
  EXPECT_EQ(c.data.GetItemTextRaw(0), "bullet name");
  EXPECT_EQ(rb->ImageIndex, 3);
  EXPECT_EQ(rb->Hint, "tip");
  EXPECT_TRUE(rb->Unremovable);
  EXPECT_EQ(rb->Spacing, 2);
  EXPECT_TRUE(rb->NoHTMLImageSize);
  EXPECT_EQ(rb->Alt, "alt text");
  EXPECT_EQ(rh->ImageIndex, 1);
  EXPECT_EQ(rh->HotImageIndex, 2);
  // Value 3 is true here because the hot image, 2, differs from the plain one, 1. The case table
  // of the next test checks the same relation, including two equal indexes.
  EXPECT_TRUE(rh->GetBoolValueEx(3, nullptr));
  // Value 1 tells the two kinds apart: true for the hotspot, false for the bullet.
  EXPECT_TRUE(rh->GetBoolValueEx(1, nullptr) && !rb->GetBoolValueEx(1, nullptr));
}

TEST(Bullet, ReadingChecksImageIndexesAgainstTheList) {
  struct Case {
    const char* record;
    bool convert;
    bool ok;
    // The expected indexes count only when the load succeeds, and hot only when the record makes a
    // hotspot. The zeros in the other rows are fillers.
    int32_t index, hot;
    uint32_t warning;
  } cases[] = {
      {"-6 1 0 0 0 0 5 7\r\nb\r\n", false, false, 0, 0, 8},   // 7 of 5 images: refused
      {"-6 1 0 0 0 0 5 7\r\nb\r\n", true, true, 0, 0, 8},     // or made 0
      {"-6 1 0 0 0 0 9 7\r\nb\r\n", false, true, 7, 0, 0},    // no list for tag 9: kept
      {"-4 1 0 0 0 0 5 2\r\nh\r\n", false, true, 2, 2, 0},    // no hot index: the plain one
      {"-4 1 0 0 0 0 5 2 6\r\nh\r\n", true, true, 2, 0, 8},   // hot index too large
      {"-6 1 0 0 0 0 5\r\nb\r\n", false, false, 0, 0, 0},     // index missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Doc d;
    TRVFOptions o = d.data.GetRVFOptions();
    // With this option an index past the end of the list is replaced by 0 and the load goes on;
    // without it the load fails.
    o.Set(rvfoConvLargeImageIdxToZero, c.convert);
    d.data.SetRVFOptions(o);
    EXPECT_EQ(Load(d.data, std::string("-8 1 3\r\n") + c.record), c.ok);
    // Only bit 8 is compared, so other warnings do not disturb the test. It is expected both when
    // the index is refused and when it is replaced, but not when the list is unknown or the index
    // is missing.
    EXPECT_EQ(d.data.GetRVFWarnings() & 8, c.warning);
    // A refused record leaves no item to examine.
    if (!c.ok) continue;
    // A hotspot is also a bullet, so this cast succeeds for both record kinds and the plain index
    // can be checked in one place.
    auto* b = dynamic_cast<TRVBulletItemInfo*>(d.data.GetItem(0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ImageIndex, c.index);
    if (auto* h = dynamic_cast<TRVHotspotItemInfo*>(b)) {
      EXPECT_EQ(h->HotImageIndex, c.hot);
      // In the last hotspot row the list has 5 images, so hot index 6 becomes 0 while image 2
      // stays. The two then differ and value 3 is true.
      EXPECT_EQ(h->GetBoolValueEx(3, nullptr), c.index != c.hot);
    }
  }
}

TEST(Bullet, RTFPictureIsABitmapOrAMetafileHoldingTheBitmap) {
  auto list = MakeList(2);
  TBitmap expected;
  list->GetBitmap(1, expected);
  // The saved picture is hex, two digits a byte. Dropping 28 digits removes the 14-byte bitmap
  // file header and leaves the device-independent bitmap that both RTF forms embed.
  const AnsiString dib_hex = RVFSavePicture(expected).substr(28);
  {
    TMemoryStream m;
    RTFImageListImage(m, list.get(), 1, TRVRTFOptions{rvrtfSaveBitmapDefault}.ToBits());
    const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    // The numbers follow from the 4x2 image: 4 pixels of 3 bytes make a row of 12 bytes, and at 15
    // twips a pixel the goal size is 60 by 30.
    EXPECT_EQ(rtf, "{\\pict\\dibitmap0\\wbmwidthbytes12\\picw4\\pich2\\picwgoal60\\pichgoal30 " + dib_hex + "}");
  }
  {
    TMemoryStream m;
    // Without the bitmap option the same image is wrapped in a metafile.
    RTFImageListImage(m, list.get(), 1, 0);
    const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    const std::string head = "{\\pict\\wmetafile1\\picw4\\pich2\\picwgoal60\\pichgoal30 ";
    ASSERT_EQ(rtf.compare(0, head.size(), head), 0);
    // The hex runs from the end of the header text to the closing brace, hence the final - 1.
    const std::string mf = RVFHexToString(rtf.substr(head.size(), rtf.size() - head.size() - 1));
    // Reads a 16-bit value, low byte first. The casts to uint8_t keep bytes above 0x7F from being
    // sign-extended; dword joins two such words, the low one first.
    auto word = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(mf[at]) | static_cast<uint8_t>(mf[at + 1]) << 8); };
    auto dword = [&](size_t at) { return word(at) | word(at + 2) << 16; };
    EXPECT_EQ(word(0), 1u);
    EXPECT_EQ(word(2), 9u);
    // The metafile counts its size in 16-bit words, so it is doubled to compare with the byte
    // length.
    EXPECT_EQ(dword(6) * 2, mf.size()) << "the size field counts every word";
    // Records after the header: window origin, window extent, the stretched bitmap, the end.
    std::vector<uint32_t> funcs;
    // The header is 9 words long, as checked above, so the first record starts at byte 18.
    size_t at = 18;
    // A record starts with its size in words (4 bytes) and its function number (2 bytes). Both
    // must fit before they are read, and the end record consists of just these 6 bytes.
    while (at + 6 <= mf.size()) {
      funcs.push_back(word(at + 4));
      if (word(at + 4) == 0x0F43) {
        // In the stretched bitmap's record 6 bytes of size and function and 22 bytes of parameters
        // come before the bitmap, so its data starts at byte 28 and fills the rest.
        EXPECT_EQ(RVFStringToHex(mf.substr(at + 28, dword(at) * 2 - 28)), dib_hex);
      }
      at += dword(at) * 2;
    }
    // Ending exactly at the last byte shows that the record sizes add up and nothing trails the
    // end record.
    EXPECT_EQ(at, mf.size());
    EXPECT_EQ(funcs, (std::vector<uint32_t>{0x020B, 0x020C, 0x0F43, 0x0000}));
  }
  TMemoryStream none;
  // Index 2 is just past the two images, and the next call has no list at all. Both write to the
  // same stream, which must stay empty.
  RTFImageListImage(none, list.get(), 2, 0);
  RTFImageListImage(none, nullptr, 0, 0);
  EXPECT_EQ(none.Size(), 0);
}

// A bullet written as a metafile keeps its size in LibreOffice: a 32 x 16 pixel image is
// shown 1/3 x 1/6 inch (15 twips a pixel), not a few hundredths of a millimetre.
TEST(Bullet, RTFMetafileShowsAtItsSizeInLibreOffice) {
  // A developer's machine without the tools skips the test, but in CI their absence is a failure,
  // so the check cannot drop out unnoticed.
  if (!test::HaveProgram("soffice") || !test::HaveProgram("unzip")) {
    if (test::InCI()) FAIL() << "LibreOffice or unzip is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  auto list = std::make_unique<TCustomImageList>(nullptr, 32, 16);
  list->AddPixels(TPixelImage(32, 16, kRed));
  TRVStyle style(nullptr);
  TCustomRVData d;
  d.SetRVStyle(&style);
  d.AddTextItem("a", 0, 0);
  auto* b = new TRVBulletItemInfo(&d);
  b->ImageList = list.get();
  b->ImageIndex = 0;
  b->ParaNo = -1;
  d.AddItem("", b);
  TMemoryStream m;
  ASSERT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  test::TempDir dir("bulletlo");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before LibreOffice opens it.
  std::ofstream(dir.File("b.rtf"), std::ios::binary)
      .write(reinterpret_cast<const char*>(m.Memory()), static_cast<std::streamsize>(m.Size()));
  // A user profile inside the temporary directory keeps the conversion apart from a LibreOffice
  // already running under the usual profile.
  test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                            "--convert-to", "odt", "--outdir", dir.Path(), dir.File("b.rtf")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string content = test::RunCommand({"unzip", "-p", dir.File("b.odt"), "content.xml"}).output;
  // The frame's size in inches (LibreOffice writes "in" or "cm").
  auto inches = [&](const std::string& attr) {
    // Takes the first place the attribute occurs. If it is missing the result is -1, which fails
    // the size checks below instead of ending the test with an exception.
    const size_t at = content.find(attr + "=\"");
    if (at == std::string::npos) return -1.0;
    size_t end = 0;
    // stod stores in end how many characters the number took, so the unit is read right after it.
    // For example, "0.847cm" gives 0.847 and "cm", which is about 0.333 inch.
    const double v = std::stod(content.substr(at + attr.size() + 2), &end);
    const std::string unit = content.substr(at + attr.size() + 2 + end, 2);
    return unit == "cm" ? v / 2.54 : unit == "mm" ? v / 25.4 : v;
  };
  // 32 pixels * 15 twips = 480, and 480 / 1440 is 1/3 inch; 16 pixels give 240 twips, or 1/6 inch.
  EXPECT_NEAR(inches("svg:width"), 1.0 / 3, 0.01) << content;
  EXPECT_NEAR(inches("svg:height"), 1.0 / 6, 0.01) << content;
}

TEST(Bullet, HTMLExportWritesOneFilePerImageAndBackgroundColour) {
  Doc d(2);
  int32_t files = 0;
  std::vector<uint32_t> backs;
  // Takes the place of writing image files: it notes the background each image was drawn on,
  // supplies a numbered name for src and turns the default saving off. The number of calls is the
  // number of files the export asked for.
  d.data.OnSaveImage2 = [&](TGraphic* g, TRVSaveFormat, const AnsiString&, const AnsiString&, int32_t&,
                            AnsiString& location, bool& do_default) {
    auto* b = dynamic_cast<TBitmap*>(g);
    // ASSERT leaves only the lambda here, not the test, but it does so before the null pointer
    // would be used.
    ASSERT_NE(b, nullptr);
    backs.push_back(b->Image.At(3, 0));  // the transparent column shows the background
    location = "img" + std::to_string(++files) + ".bmp";
    do_default = false;
  };
  TRVHTMLBulletList bullets;
  // This list is what the exports share to recognise an image already saved, so it must live
  // across all the calls below.
  d.data.HTMLBullets = &bullets;
  // The item is a local variable and is not added to the document, so the document does not come
  // to own it.
  TRVBulletItemInfo b(&d.data);
  b.ImageList = d.list.get();
  b.Alt = "x";
  int32_t no = 0;
  auto html = [&](TColor back, uint32_t options) {
    TMemoryStream m;
    b.SaveToHTML(m, &d.data, 0, "", "", "", no, back, options, false);
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  };
  EXPECT_EQ(html(clWhite, 0), "<img  alt=\"x\" hspace=1 vspace=1 src=\"img1.bmp\">");
  // The same image on the same white reuses img1.bmp. Option bit 6 adds only the width and height.
  EXPECT_EQ(html(clWhite, 1u << 6), "<img width=4 height=2  alt=\"x\" hspace=1 vspace=1 src=\"img1.bmp\">");
  // A red background needs its own picture, since the transparent parts are filled with that
  // colour. Bit 5 adds border=0.
  EXPECT_EQ(html(clRed, 1u << 5), "<img border=0  alt=\"x\" hspace=1 vspace=1 src=\"img2.bmp\">");
  // Three exports so far have asked for only two files.
  EXPECT_EQ(files, 2);
  EXPECT_EQ(backs, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFF0000u}));
  // The alternative text stays the attribute's value, whatever quotes and markup it holds.
  b.Alt = "say \"hi\" & <go>";
  EXPECT_EQ(html(clWhite, 0), "<img  alt=\"say &quot;hi&quot; &amp; &lt;go&gt;\" hspace=1 vspace=1 src=\"img1.bmp\">");
  // The local list is destroyed before d, so the document must not keep its address.
  d.data.HTMLBullets = nullptr;
}

TEST(Bullet, AssignCopiesAllButTheAltTextAndAHotspotJumpsOnExecute) {
  auto list = MakeList(3);
  TRVHotspotItemInfo a(nullptr);
  a.ImageList = list.get();
  a.ImageIndex = 2;
  a.HotImageIndex = 1;
  a.NoHTMLImageSize = true;
  a.Alt = "alt";
  a.Spacing = 4;
  TRVHotspotItemInfo b(nullptr);
  b.Assign(&a);
  EXPECT_EQ(b.ImageList, list.get());
  EXPECT_EQ(b.ImageIndex, 2);
  EXPECT_EQ(b.HotImageIndex, 1);
  EXPECT_TRUE(b.NoHTMLImageSize);
  EXPECT_EQ(b.Spacing, 4);
  // The alternative text is the one property set above that Assign leaves behind.
  EXPECT_EQ(b.Alt, "");

  struct JumpDoc : TCustomRVData {
    std::vector<int32_t> jumps;
    // Records the jump number in place of acting on it.
    void DoJump(int32_t id) override { jumps.push_back(id); }
  } doc;
  doc.FirstJumpNo = 10;
  b.JumpID = 3;
  b.Execute(&doc);
  // Execute adds the item's own number to the document's first one: 10 + 3 = 13.
  EXPECT_EQ(doc.jumps, std::vector<int32_t>{13});
}

}  // namespace rvbullet_test
}  // namespace pelvar

namespace pelvar {
namespace rvbullet_test {

// With borders switched off and image sizes written, an XHTML page holding a bullet and an
// image-list list marker is still XML: Python's XML parser reads both images' border, width
// and height back (the HTML page keeps its plain attribute values).
TEST(Bullet, XhtmlImageSizesAndBordersAreQuoted) {
  Doc d(2);
  test::TempDir dir("xhtmlbullet");
  d.data.AddTextItem("a", 0, 0);
  auto* bullet = new TRVBulletItemInfo(&d.data);
  bullet->StyleNo = rvsBullet;
  bullet->ImageList = d.list.get();
  bullet->ParaNo = -1;
  d.data.AddItem("b", bullet);
  // The first style and its first level, which the marker below refers to as ListNo 0 and Level 0.
  TRVListLevel* level = d.style.ListStyles()->Add()->Levels()->Add();
  level->ListType = rvlstImageList;
  level->SetImageList(d.list.get());
  auto* marker = new TRVMarkerItemInfo(&d.data);
  marker->StyleNo = rvsListMarker;
  marker->ListNo = 0;
  marker->Level = 0;
  d.data.AddItem("", marker);
  // The marker was added last, so its index is the item count less one.
  d.data.AddMarkerInList(d.data.ItemCount() - 1);
  d.data.AddTextItem("item", 0, -1);
  const uint32_t o = rvsoXHTML | rvsoNoHypertextImageBorders | rvsoImageSizes | rvsoMarkersAsText;
  // The page has two separate writers, with and without style sheets, and both must give
  // well-formed XML.
  for (bool css : {false, true}) {
    SCOPED_TRACE(css ? "css" : "plain");
    TMemoryStream m;
    int32_t no = 0;
    TColor cur = clNone;
    const std::string path = dir.Path() + "/";
    ASSERT_TRUE(css ? d.data.SaveHTMLToStreamEx(m, path, "t", "img", "", "", "", o, clWhite, cur, no, 0, 0, 0, 0,
                                                nullptr)
                    : d.data.SaveHTMLToStream(m, path, "t", "img", o, clWhite, no, 0, 0, 0, 0, nullptr));
    const std::string page(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    const std::string file = dir.File(css ? "css.html" : "plain.html");
    std::ofstream(file, std::ios::binary) << page;
    // The parser raises on malformed XML, such as an unquoted width=4, and Python then exits with
    // a nonzero code. Otherwise it prints one line for each image.
    const test::CommandResult r = test::RunCommand({"python3", "-c", R"(
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
for e in doc.getElementsByTagName('img'):
    print('%s %s %s' % (e.getAttribute('border'), e.getAttribute('width'), e.getAttribute('height')))
)", file});
    ASSERT_EQ(r.exit_code, 0) << r.output << page;
    // One line for the bullet and one for the list marker, both border 0 and 4 by 2 pixels.
    EXPECT_EQ(r.output, "0 4 2\n0 4 2\n") << page;
  }
}

// A bullet or hotspot with no image list (its list was never given to it) has no image: the
// HTML pages and RTF leave it out and write the text around it, where the HTML export failed.
TEST(Bullet, ABulletWithoutAnImageListIsLeftOutOfEveryExport) {
  for (const bool hotspot : {false, true}) {
    SCOPED_TRACE(hotspot ? "hotspot" : "bullet");
    Doc d(2);
    test::TempDir dir("listlessbullet");
    d.data.AddTextItem("before", 0, 0);
    TRVBulletItemInfo* bullet = hotspot ? new TRVHotspotItemInfo(&d.data) : new TRVBulletItemInfo(&d.data);
    // ImageList is deliberately left unset; ParaNo -1 keeps the item on the same line as "before".
    bullet->ParaNo = -1;
    d.data.AddItem("b", bullet);
    d.data.AddTextItem("after", 0, -1);
    for (const bool css : {false, true}) {
      SCOPED_TRACE(css ? "css" : "plain");
      TMemoryStream m;
      int32_t no = 0;
      TColor cur = clNone;
      const std::string path = dir.Path() + "/";
      ASSERT_TRUE(css ? d.data.SaveHTMLToStreamEx(m, path, "t", "img", "", "", "", 0, clWhite, cur, no, 0, 0, 0, 0,
                                                  nullptr)
                      : d.data.SaveHTMLToStream(m, path, "t", "img", 0, clWhite, no, 0, 0, 0, 0, nullptr));
      const std::string page(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
      // Only the image is missing: the text on both sides of the item must still be on the page.
      EXPECT_EQ(page.find("<img"), std::string::npos) << page;
      EXPECT_NE(page.find("before"), std::string::npos) << page;
      EXPECT_NE(page.find("after"), std::string::npos) << page;
    }
    TMemoryStream rtf;
    ASSERT_TRUE(d.data.SaveRTFToStream(rtf, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
    const std::string text(reinterpret_cast<const char*>(rtf.Memory()), static_cast<size_t>(rtf.Size()));
    EXPECT_EQ(text.find("\\pict"), std::string::npos) << text;
  }
}

}  // namespace rvbullet_test
}  // namespace pelvar
