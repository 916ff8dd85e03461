// RTF import of the picture kinds a word processor writes besides PNG and JPEG: device-
// independent bitmaps of every depth (colour tables, colour masks, run-length encoding, the
// old 12-byte header), device-dependent bitmaps in the device's colours, and enhanced
// metafiles, which are kept as they came and written back unchanged. The pixels are
// checked against colours worked out by hand from the bitmap format.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <tuple>

#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvrtfpictures_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

uint8_t Import(TRVRTFReaderProperties& p, TCustomRVData& d, const std::string& rtf) {
  TMemoryStream m;
  m.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  m.SetPosition(0);
  int32_t index = 0;
  return p.ReadRTFFromStream(m, &d, index);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

void Le(std::string& s, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A bitmap's own header (40 bytes), its colour table (0xRRGGBB entries) and its bits: what
// a "dibitmap" picture group holds.
std::string Dib(int32_t w, int32_t h, int bpp, uint32_t compression, const std::vector<uint32_t>& colours,
                const std::string& bits, const std::vector<uint32_t>& masks = {}) {
  std::string d;
  Le(d, 40, 4), Le(d, static_cast<uint32_t>(w), 4), Le(d, static_cast<uint32_t>(h), 4), Le(d, 1, 2);
  Le(d, static_cast<uint32_t>(bpp), 2), Le(d, compression, 4), Le(d, static_cast<uint32_t>(bits.size()), 4);
  Le(d, 0, 4), Le(d, 0, 4), Le(d, static_cast<uint32_t>(colours.size()), 4), Le(d, 0, 4);
  for (uint32_t m : masks) Le(d, m, 4);
  for (uint32_t c : colours) Le(d, c, 4);
  return d + bits;
}

// The same with the old 12-byte header and 3-byte colour entries.
std::string CoreDib(int32_t w, int32_t h, int bpp, const std::vector<uint32_t>& colours, const std::string& bits) {
  std::string d;
  Le(d, 12, 4), Le(d, static_cast<uint32_t>(w), 2), Le(d, static_cast<uint32_t>(h), 2), Le(d, 1, 2);
  Le(d, static_cast<uint32_t>(bpp), 2);
  for (uint32_t c : colours) Le(d, c, 3);
  return d + bits;
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

constexpr uint32_t R = 0xFFFF0000u, G = 0xFF00FF00u, B = 0xFF0000FFu, W = 0xFFFFFFFFu, K = 0xFF000000u;
constexpr uint32_t Olive = 0xFF808000u, Silver = 0xFFC0C0C0u;

const TRVGraphicItemInfo* OnlyPicture(TCustomRVData& d) {
  const TRVGraphicItemInfo* found = nullptr;
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (auto* g = dynamic_cast<const TRVGraphicItemInfo*>(d.GetItem(i))) {
      EXPECT_EQ(found, nullptr) << "more than one picture";
      found = g;
    }
  return found;
}

// Bitmaps arrive as bitmaps with their pixels, top row first; rows in the file run bottom-
// up unless the height is negative, and device-dependent rows run top-down.
TEST(RTFImportPictureKinds, BitmapsOfEveryDepthArriveWithTheirPixels) {
  struct Case {
    const char* name;
    std::string group;  // the picture group's words and data
    int32_t w, h;
    std::vector<uint32_t> pixels;  // row by row, top first
  } cases[] = {
      {"1-bit colour table", "\\dibitmap0\\picw2\\pich2 " +
                                 Hex(Dib(2, 2, 1, 0, {0xFF0000, 0x0000FF}, Bytes({0x80, 0, 0, 0, 0x40, 0, 0, 0}))),
       2, 2, {R, B, B, R}},
      {"4-bit colour table", "\\dibitmap0 " + Hex(Dib(3, 1, 4, 0, {0, 0xFF0000, 0x00FF00, 0x0000FF},
                                                       Bytes({0x12, 0x30, 0, 0}))),
       3, 1, {R, G, B}},
      {"8-bit colour table, top-down", "\\dibitmap0 " + Hex(Dib(2, -2, 8, 0, {0xFF0000, 0x00FF00, 0x0000FF},
                                                                 Bytes({2, 1, 0, 0, 0, 7, 0, 0}))),
       2, 2, {B, G, R, K}},
      {"8-bit run-length", "\\dibitmap0 " + Hex(Dib(4, 2, 8, 1, {0xFF0000, 0x00FF00},
                                                     Bytes({4, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1}))),
       4, 2, {R, G, R, K, G, G, G, G}},
      {"4-bit run-length", "\\dibitmap0 " + Hex(Dib(3, 1, 4, 2, {0xFF0000, 0x00FF00, 0x0000FF},
                                                     Bytes({3, 0x12, 0, 1}))),
       3, 1, {G, B, G}},
      {"16-bit 5-5-5", "\\dibitmap0 " + Hex(Dib(2, 1, 16, 0, {}, Bytes({0x00, 0x7C, 0x1F, 0x00}))), 2, 1, {R, B}},
      {"32-bit colour masks", "\\dibitmap0 " + Hex(Dib(2, 1, 32, 3, {}, Bytes({0xFF, 0, 0, 0, 0, 0, 0, 0xFF}),
                                                        {0x000000FF, 0x0000FF00, 0xFF000000})),
       2, 1, {R, B}},
      {"old header", "\\dibitmap0 " + Hex(CoreDib(2, 1, 1, {0x00FF00, 0xFFFFFF}, Bytes({0x40, 0, 0, 0}))), 2, 1,
       {G, W}},
      {"device 1-bit", "\\wbitmap0\\wbmbitspixel1\\wbmplanes1\\wbmwidthbytes2\\picw3\\pich2 " +
                           Hex(Bytes({0xA0, 0, 0x40, 0})),
       3, 2, {W, K, W, K, W, K}},
      {"device 4-bit", "\\wbitmap0\\wbmbitspixel4\\wbmplanes1\\wbmwidthbytes2\\picw3\\pich1 " +
                           Hex(Bytes({0x38, 0xF0})),
       3, 1, {Olive, Silver, W}},
      {"device 24-bit", "\\wbitmap0\\wbmbitspixel24\\wbmplanes1\\wbmwidthbytes4\\picw1\\pich2 " +
                            Hex(Bytes({0, 0, 0xFF, 0, 0xFF, 0, 0, 0})),
       1, 2, {R, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    ASSERT_EQ(Import(p, d.data, "{\\rtf1 a{\\pict" + c.group + "}b\\par}"), rtf_ec_OK);
    const TRVGraphicItemInfo* item = OnlyPicture(d.data);
    ASSERT_NE(item, nullptr);
    auto* bitmap = dynamic_cast<const TBitmap*>(item->Image.get());
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->Width(), c.w);
    ASSERT_EQ(bitmap->Height(), c.h);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) pixels.push_back(bitmap->Image.At(x, y));
    EXPECT_EQ(pixels, c.pixels);
  }
}

// An enhanced metafile: its header record (type 1, " EMF"), the frame in 0.01 mm, and the
// end-of-file record.
std::string Emf(int32_t frame_w, int32_t frame_h) {
  std::string e;
  Le(e, 1, 4), Le(e, 88, 4);
  Le(e, 0, 4), Le(e, 0, 4), Le(e, 99, 4), Le(e, 49, 4);  // bounds (pixels)
  Le(e, 0, 4), Le(e, 0, 4), Le(e, static_cast<uint32_t>(frame_w), 4), Le(e, static_cast<uint32_t>(frame_h), 4);
  Le(e, 0x464D4520, 4), Le(e, 0x10000, 4), Le(e, 88 + 20, 4), Le(e, 2, 4);
  Le(e, 1, 2), Le(e, 0, 2), Le(e, 0, 4), Le(e, 0, 4), Le(e, 0, 4);
  Le(e, 1920, 4), Le(e, 1080, 4), Le(e, 508, 4), Le(e, 286, 4);
  Le(e, 14, 4), Le(e, 20, 4), Le(e, 0, 4), Le(e, 16, 4), Le(e, 20, 4);  // EMR_EOF
  return e;
}

// An enhanced metafile arrives as an enhanced metafile of its frame's size and is written
// back to RTF as the same bytes; the document's goal size gives its displayed size.
TEST(RTFImportPictureKinds, EnhancedMetafilesAreKeptAndWrittenBack) {
  const std::string emf = Emf(2540, 1270);
  Doc d;
  TRVRTFReaderProperties p;
  ASSERT_EQ(Import(p, d.data, "{\\rtf1 {\\pict\\emfblip\\picw2540\\pich1270\\picwgoal2880\\pichgoal1440 " + Hex(emf) +
                                  "}\\par}"),
            rtf_ec_OK);
  const TRVGraphicItemInfo* item = OnlyPicture(d.data);
  ASSERT_NE(item, nullptr);
  auto* meta = dynamic_cast<const TMetafile*>(item->Image.get());
  ASSERT_NE(meta, nullptr);
  EXPECT_TRUE(meta->Enhanced);
  EXPECT_EQ(meta->MMWidth(), 2540);
  EXPECT_EQ(meta->MMHeight(), 1270);
  EXPECT_EQ(meta->Width(), 96);
  EXPECT_EQ(meta->Height(), 48);
  EXPECT_EQ(meta->Data, emf);
  EXPECT_EQ(item->ImageWidth, 192);
  EXPECT_EQ(item->ImageHeight, 96);

  // Also when the options ask for enhanced metafiles as Windows metafiles (a viewer's
  // default): there is no converter here, and the picture is written unchanged rather than
  // as enhanced-metafile bytes under a Windows-metafile header.
  for (bool as_wmf : {false, true}) {
    SCOPED_TRACE(as_wmf ? "EMF as WMF asked" : "EMF");
    TRVRTFOptions o = d.data.GetRTFOptions();
    o.Set(rvrtfSaveEMFAsWMF, as_wmf);
    d.data.SetRTFOptions(o);
    TMemoryStream out;
    ASSERT_TRUE(d.data.SaveRTFToStream(out, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
    const std::string rtf(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
    EXPECT_NE(rtf.find("\\pict\\picscalex200\\picscaley200\\emfblip"), std::string::npos) << rtf;
    EXPECT_EQ(rtf.find("\\wmetafile"), std::string::npos) << rtf;
    Doc back;
    TRVRTFReaderProperties q;
    ASSERT_EQ(Import(q, back.data, rtf), rtf_ec_OK);
    const TRVGraphicItemInfo* again = OnlyPicture(back.data);
    ASSERT_NE(again, nullptr);
    auto* meta2 = dynamic_cast<const TMetafile*>(again->Image.get());
    ASSERT_NE(meta2, nullptr);
    EXPECT_TRUE(meta2->Enhanced);
    EXPECT_EQ(meta2->Data, emf);
    EXPECT_EQ(again->ImageWidth, 192);
  }
}

// Picture data that is no picture of its kind ends the import with the invalid-picture
// code; what came before stays in the document.
TEST(RTFImportPictureKinds, UndecodablePictureDataEndsTheImport) {
  const std::string cases[] = {
      "\\emfblip 0102030405060708",
      "\\wbitmap0\\wbmbitspixel1\\wbmplanes1\\picw64\\pich64 ffff",  // rows missing
      "\\wbitmap0\\wbmbitspixel3\\wbmplanes1\\picw1\\pich1 ffff",    // no such depth
      "\\dibitmap0 " + Hex(Dib(2, 2, 8, 0, {0xFF0000}, Bytes({0}))),  // rows missing
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    Doc d;
    TRVRTFReaderProperties p;
    EXPECT_EQ(Import(p, d.data, "{\\rtf1 before{\\pict" + c + "}after\\par}"), rtf_ec_InvalidPicture);
    EXPECT_EQ(OnlyPicture(d.data), nullptr);
    ASSERT_GE(d.data.ItemCount(), 1);
    EXPECT_EQ(d.data.GetItemTextRaw(0), "before");
  }
}

// A Windows metafile that only stretches one bitmap with a colour table arrives as that
// bitmap when metafile bitmaps are extracted (and as the metafile when they are not).
TEST(RTFImportPictureKinds, MetafileDrawingOneColourTableBitmapArrivesAsTheBitmap) {
  const std::string dib = Dib(2, 1, 8, 0, {0x0000FF, 0x00FF00}, Bytes({1, 0, 0, 0}));
  std::string rec;
  Le(rec, 0x00CC0020, 4), Le(rec, 0, 2);
  for (int i = 0; i < 8; ++i) Le(rec, 2, 2);
  rec += dib;
  std::string records;
  Le(records, static_cast<uint32_t>((6 + rec.size()) / 2), 4), Le(records, 0x0F43, 2);
  records += rec;
  Le(records, 3, 4), Le(records, 0, 2);
  std::string wmf;
  Le(wmf, 1, 2), Le(wmf, 9, 2), Le(wmf, 0x0300, 2), Le(wmf, static_cast<uint32_t>((18 + records.size()) / 2), 4);
  Le(wmf, 0, 2), Le(wmf, 64, 4), Le(wmf, 0, 2);
  wmf += records;
  for (bool extract : {true, false}) {
    SCOPED_TRACE(extract);
    Doc d;
    TRVRTFReaderProperties p;
    p.ExtractMetafileBitmaps = extract;
    ASSERT_EQ(Import(p, d.data, "{\\rtf1 {\\pict\\wmetafile8\\picw53\\pich26 " + Hex(wmf) + "}\\par}"), rtf_ec_OK);
    const TRVGraphicItemInfo* item = OnlyPicture(d.data);
    ASSERT_NE(item, nullptr);
    if (extract) {
      auto* bitmap = dynamic_cast<const TBitmap*>(item->Image.get());
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(bitmap->Image.At(0, 0), G);
      EXPECT_EQ(bitmap->Image.At(1, 0), B);
    } else {
      EXPECT_NE(dynamic_cast<const TMetafile*>(item->Image.get()), nullptr);
    }
  }
}

// The largest single allocation while f runs, through the sanitizer's allocation hooks
// (-1 when the program is built without them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*)) __attribute__((weak));
std::atomic<size_t> largest_allocation{0};
int64_t LargestAllocation(const std::function<void()>& f) {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks &&
                             __sanitizer_install_malloc_and_free_hooks(
                                 [](const volatile void*, size_t n) {
                                   size_t seen = largest_allocation.load();
                                   while (n > seen && !largest_allocation.compare_exchange_weak(seen, n)) {
                                   }
                                 },
                                 [](const volatile void*) {}) != 0;
  largest_allocation = 0;
  f();
  return hooked ? static_cast<int64_t>(largest_allocation.load()) : -1;
}

// A Windows metafile of one record that stretches the given bitmap.
std::string WmfOfBitmap(const std::string& dib) {
  std::string rec;
  Le(rec, 0x00CC0020, 4), Le(rec, 0, 2);
  for (int i = 0; i < 8; ++i) Le(rec, 2, 2);
  rec += dib;
  if (rec.size() % 2) rec.push_back('\0');
  std::string records;
  Le(records, static_cast<uint32_t>((6 + rec.size()) / 2), 4), Le(records, 0x0F43, 2);
  records += rec;
  Le(records, 3, 4), Le(records, 0, 2);
  std::string wmf;
  Le(wmf, 1, 2), Le(wmf, 9, 2), Le(wmf, 0x0300, 2), Le(wmf, static_cast<uint32_t>((18 + records.size()) / 2), 4);
  Le(wmf, 0, 2), Le(wmf, static_cast<uint32_t>(records.size() / 2), 4), Le(wmf, 0, 2);
  return wmf + records;
}

// A bitmap header of a few bytes that claims millions of pixels is refused before any
// pixel is made: the data its size needs must be there (a run-length bitmap that large
// needs a code per row), and the size is checked in a wide type. A metafile holding such a
// bitmap stays a metafile.
TEST(RTFImportPictureKinds, TinyHeadersOfHugeBitmapsAreRefusedBeforeTheirPixelsAreMade) {
  std::string rle;  // 8192 x 8192 at 8 bits: runs of 255 pixels, then the end of the bitmap
  for (int i = 0; i < 280; ++i) rle += Bytes({255, 1});
  rle += Bytes({0, 1});
  const std::string rgb = Bytes({1, 2, 3, 4, 5, 6});
  struct Case {
    const char* name;
    std::string group;
    uint8_t result;
    bool metafile;  // the picture arrives as a metafile
  } cases[] = {
      {"24-bit 8000 x 8000", "\\dibitmap0 " + Hex(Dib(8000, 8000, 24, 0, {}, rgb)), rtf_ec_InvalidPicture, false},
      {"24-bit 16000 x 16000", "\\dibitmap0 " + Hex(Dib(16000, 16000, 24, 0, {}, rgb)), rtf_ec_InvalidPicture, false},
      {"24-bit 50000 x 50000", "\\dibitmap0 " + Hex(Dib(50000, 50000, 24, 0, {}, rgb)), rtf_ec_InvalidPicture, false},
      {"8-bit run-length 8192 x 8192", "\\dibitmap0 " + Hex(Dib(8192, 8192, 8, 1, {0xFF0000, 0x00FF00}, rle)),
       rtf_ec_InvalidPicture, false},
      {"metafile of a 24-bit 8000 x 8000", "\\wmetafile8\\picw100\\pich100 " + Hex(WmfOfBitmap(Dib(8000, 8000, 24, 0, {}, rgb))),
       rtf_ec_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    p.ExtractMetafileBitmaps = true;
    uint8_t result = 0;
    const int64_t largest =
        LargestAllocation([&] { result = Import(p, d.data, "{\\rtf1 a{\\pict" + c.group + "}b\\par}"); });
    EXPECT_EQ(result, c.result);
    const TRVGraphicItemInfo* item = OnlyPicture(d.data);
    EXPECT_EQ(item && dynamic_cast<const TMetafile*>(item->Image.get()), c.metafile);
    EXPECT_LT(largest, 1 << 20);
  }
  // A run-length bitmap of that size with its codes loads, and small ones may end early.
  std::string rows;
  for (int row = 0; row < 2048; ++row) rows += Bytes({2, 1, 0, 0});
  rows += Bytes({0, 1});
  for (auto [w, h, data] : {std::tuple{2048, 2048, rows}, std::tuple{512, 512, Bytes({2, 1, 0, 1})}}) {
    Doc d;
    TRVRTFReaderProperties p;
    ASSERT_EQ(Import(p, d.data, "{\\rtf1 {\\pict\\dibitmap0 " + Hex(Dib(w, h, 8, 1, {0xFF0000, 0x00FF00}, data)) +
                                    "}\\par}"),
              rtf_ec_OK);
    const TRVGraphicItemInfo* item = OnlyPicture(d.data);
    ASSERT_NE(item, nullptr);
    auto* bitmap = dynamic_cast<const TBitmap*>(item->Image.get());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Image.At(1, h - 1), G);
    EXPECT_EQ(bitmap->Image.At(2, h - 1), K);
  }
}

}  // namespace rvrtfpictures_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfpictures_test {

// The graphic factory makes the pictures the reader reads: a host that replaces it gets
// asked for each one by class and its picture is the one the document holds; put back, the
// family's own classes are made again. A bitmap can be transparent only when it says so, a
// JPEG image never, other pictures always.
TEST(RTFImportPictureKinds, PicturesAreMadeByTheReplaceableGraphicFactory) {
  const std::string dib = Dib(1, 1, 24, 0, {}, Bytes({0, 0, 255, 0}));
  const std::string rtf = "{\\rtf1{\\pict\\dibitmap0\\picw1\\pich1 " + Hex(dib) + "}}";
  std::vector<AnsiString> asked;
  const TGraphic* made = nullptr;
  auto saved = RVGraphicFactory;
  RVGraphicFactory = [&](const AnsiString& name) {
    asked.push_back(name);
    std::unique_ptr<TGraphic> g = RV_CreateGraphicDefault(name);
    made = g.get();
    return g;
  };
  Doc d;
  TRVRTFReaderProperties p;
  uint8_t r = Import(p, d.data, rtf);
  RVGraphicFactory = saved;
  ASSERT_EQ(r, rtf_ec_OK);
  EXPECT_EQ(asked, std::vector<AnsiString>{"TBitmap"});
  const TRVGraphicItemInfo* pic = OnlyPicture(d.data);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->Image.get(), made);
  EXPECT_EQ(RVGraphicClassName(RVCreateGraphic("TJPEGImage").get()), "TJPEGImage");

  TBitmap bitmap(2, 2);
  EXPECT_FALSE(RV_GraphicCanBeTransparent(&bitmap));
  bitmap.SetTransparent(true);
  EXPECT_TRUE(RV_GraphicCanBeTransparent(&bitmap));
  EXPECT_FALSE(RV_GraphicCanBeTransparent(RVCreateGraphic("TJPEGImage").get()));
  EXPECT_TRUE(RV_GraphicCanBeTransparent(RVCreateGraphic("TPNGImage").get()));
  EXPECT_TRUE(RV_GraphicCanBeTransparent(RVCreateGraphic("TMetafile").get()));
}


std::string SavedBytes(const TGraphic& g) {
  TMemoryStream m;
  g.SaveToStream(m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// A picture whose data does not load (a PNG group of other bytes, a picture kind without a
// class here) keeps its place as a copy of the style sheet's mark of an invalid picture.
TEST(RTFImportPictureKinds, PictureThatDoesNotLoadShowsTheInvalidPicture) {
  for (const char* group : {"\\pngblip 0102030405060708", "\\macpict 0102"}) {
    SCOPED_TRACE(group);
    Doc d;
    TBitmap mark(3, 2, 0xFF0000FFu);
    d.style.SetInvalidPicture(&mark);
    TRVRTFReaderProperties p;
    ASSERT_EQ(Import(p, d.data, std::string("{\\rtf1 a{\\pict") + group + "}b\\par}"), rtf_ec_OK);
    ASSERT_EQ(d.data.ItemCount(), 3);
    auto* item = dynamic_cast<TRVGraphicItemInfo*>(d.data.GetItem(1));
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->Image, nullptr);
    EXPECT_NE(item->Image.get(), d.style.InvalidPicture());
    EXPECT_EQ(SavedBytes(*item->Image), SavedBytes(mark));
    EXPECT_FALSE(d.data.IsFromNewLine(2));
  }
}

// The caller may make the picture items: its item is inserted where the picture stands,
// with the paragraph style and its own text; the graphic is the caller's when it asks for
// that. An item not given leaves the picture out.
TEST(RTFImportPictureKinds, CustomPictureItems) {
  const std::string png_like = "{\\rtf1 a{\\pict\\pngblip 0102}b\\par}";
  const std::string bmp = "{\\rtf1 a{\\pict\\dibitmap0 " + Hex(Dib(1, 1, 24, 0, {}, std::string("\x10\x20\x30\0", 4))) +
                          "}b\\par}";
  {
    Doc d;
    TRVRTFReaderProperties p;
    std::unique_ptr<TGraphic> kept;
    int calls = 0;
    p.OnCustomPictureItem = [&](TCustomRVData* doc, TGraphic* g, AnsiString& text, const AnsiString& file,
                                TRVRTFPicture* pic, bool& free_graphic, TCustomRVItemInfo*& item, bool link) {
      ++calls;
      EXPECT_EQ(doc, &d.data);
      EXPECT_NE(pic, nullptr);
      EXPECT_TRUE(file.empty());
      EXPECT_FALSE(link);
      ASSERT_NE(g, nullptr);
      auto* gi = new TRVGraphicItemInfo(doc);
      gi->StyleNo = rvsPicture;
      gi->Image.reset(g);
      free_graphic = false;
      text = "obrazek";
      item = gi;
    };
    ASSERT_EQ(Import(p, d.data, bmp), rtf_ec_OK);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(d.data.ItemCount(), 3);
    EXPECT_EQ(d.data.GetItemTextRaw(1), "obrazek");
    EXPECT_FALSE(d.data.IsFromNewLine(1));
    auto* gi = dynamic_cast<TRVGraphicItemInfo*>(d.data.GetItem(1));
    ASSERT_NE(gi, nullptr);
    EXPECT_EQ(gi->Image->Width(), 1);
  }
  {
    Doc d;
    TRVRTFReaderProperties p;
    p.OnCustomPictureItem = [&](TCustomRVData*, TGraphic* g, AnsiString&, const AnsiString&, TRVRTFPicture*,
                                bool& free_graphic, TCustomRVItemInfo*& item, bool) {
      EXPECT_EQ(g, nullptr);  // the bytes do not load
      EXPECT_TRUE(free_graphic);
      item = nullptr;
    };
    ASSERT_EQ(Import(p, d.data, png_like), rtf_ec_OK);
    ASSERT_EQ(d.data.ItemCount(), 1);  // the text around it joins
    EXPECT_EQ(d.data.GetItemTextRaw(0), "ab");
  }
}
}  // namespace rvrtfpictures_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfpictures_test {

// The items of a document: "P" a picture, "T:text" a text item.
std::string ItemKinds(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    if (!out.empty()) out += " ";
    if (dynamic_cast<TRVGraphicItemInfo*>(d.GetItem(i)))
      out += "P";
    else if (d.GetItem(i)->StyleNo >= 0)
      out += "T:" + d.GetItemTextRaw(i);
    else
      out += "?";
  }
  return out;
}

// Floating pictures are written as shapes whose picture property ("pib") holds the
// picture: they are read as inline pictures where they are anchored. Of a shape, only the
// picture is read; the result for readers without shapes is left out when the picture came.
TEST(RTFImportPictureKinds, ShapePicturesAreReadAsInlinePictures) {
  const std::string pict = "{\\pict\\dibitmap0\\picw1\\pich1 " +
                           Hex(Dib(1, 1, 24, 0, {}, std::string("\x00\x00\xFF\x00", 4))) + "}";
  const std::string shape_props = "{\\*\\shpinst\\shpleft0\\shpright600\\shptop0\\shpbottom300{\\sp{\\sn shapeType}{\\sv 75}}"
                                  "{\\sp{\\sn wzName}{\\sv Obrazek}}";
  struct {
    const char* name;
    std::string body;
    const char* items;
  } cases[] = {
      {"LibreOffice", "a{\\shp" + shape_props + "{\\sp{\\sn pib}{\\sv " + pict + "}}}}b", "T:a P T:b"},
      {"Word, with a result for readers without shapes",
       "a{\\shp" + shape_props + "{\\sp{\\sn pib}{\\sv " + pict + "}}}{\\shprslt{\\*\\do\\dobxcolumn}" + pict + "}}b",
       "T:a P T:b"},
      {"a text box: its text in a paragraph of its own, its result passed over",
       "a{\\shp" + shape_props + "{\\shptxt box}}{\\shprslt r}}b", "T:a T:box T:b"},
      {"a property that is no picture", "a{\\shp" + shape_props + "{\\sp{\\sn fillBlip}{\\sv " + pict + "}}}}b",
       "T:ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    ASSERT_EQ(Import(p, d.data, "{\\rtf1\\ansi " + c.body + "}"), rtf_ec_OK);
    EXPECT_EQ(ItemKinds(d.data), c.items);
  }
}

}  // namespace rvrtfpictures_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfpictures_test {

// A page with a floating and an inline picture made a Writer document and saved as RTF by
// LibreOffice: both pictures arrive.
TEST(RTFImportPictureKinds, FloatingPictureWrittenByLibreOfficeArrives) {
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("lofloat");
  std::ofstream(dir.File("red4.png"), std::ios::binary)
      << test::ReadFile(PELVAR_SOURCE_DIR "/tests/richtext/model/fixtures/red4.png");
  {
    std::ofstream(dir.File("in.html")) << "<html><body><p>Před <img src=\"red4.png\" width=40 height=20 align=left> "
                                          "obtékaný text.</p><p>Uvnitř <img src=\"red4.png\" width=40 height=20> "
                                          "řádku.</p></body></html>";
  }
  auto convert = [&](const std::string& file, const std::vector<std::string>& how) {
    std::vector<std::string> argv{"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo"};
    argv.insert(argv.end(), how.begin(), how.end());
    argv.insert(argv.end(), {"--outdir", dir.Path(), file});
    test::CommandResult r = test::RunCommand(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  };
  convert(dir.File("in.html"), {"--infilter=HTML (StarWriter)", "--convert-to", "odt"});
  convert(dir.File("in.odt"), {"--convert-to", "rtf"});
  const std::string rtf = test::ReadFile(dir.File("in.rtf"));
  ASSERT_NE(rtf.find("{\\shp"), std::string::npos) << "LibreOffice wrote no shape";
  Doc d;
  TRVRTFReaderProperties p;
  ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
  int32_t pictures = 0;
  for (int32_t i = 0; i < d.data.ItemCount(); ++i)
    if (auto* g = dynamic_cast<TRVGraphicItemInfo*>(d.data.GetItem(i))) {
      ++pictures;
      EXPECT_EQ(g->Image->Width(), 4);
    }
  EXPECT_EQ(pictures, 2) << ItemKinds(d.data);
}

}  // namespace rvrtfpictures_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfpictures_test {

// Pictures one import decodes share a budget: a base plus a share per input byte. Run-
// length bitmaps (a code per row) that would take hundreds of megabytes from a few dozen
// kilobytes are refused past it: their place shows the invalid picture, the text around
// and after them is read, and the import answers the reader's picture error.
TEST(RTFImportPictureKinds, DecodedPicturesShareABudget) {
  auto rle = [](int32_t size) {
    std::string rows;
    for (int32_t row = 0; row < size; ++row) rows += Bytes({2, 1, 0, 0});
    rows += Bytes({0, 1});
    return "{\\pict\\dibitmap0 " + Hex(Dib(size, size, 8, 1, {0xFF0000, 0x00FF00}, rows)) + "}";
  };
  struct {
    const char* name;
    int32_t size, count;
    int32_t loaded;
    uint8_t result;
  } cases[] = {
      {"three of 2048 x 2048", 2048, 3, 3, rtf_ec_OK},
      {"one of 8192 x 8192 from 64 KB", 8192, 1, 0, rtf_ec_InvalidPicture},
      {"six of 4096 x 4096", 4096, 6, 1, rtf_ec_InvalidPicture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (int32_t i = 0; i < c.count; ++i) body += "p" + std::to_string(i) + " " + rle(c.size) + "\\par ";
    Doc d;
    TRVRTFReaderProperties p;
    uint8_t result = 0;
    const int64_t largest = LargestAllocation([&] { result = Import(p, d.data, "{\\rtf1 " + body + "end\\par}"); });
    EXPECT_EQ(result, c.result);
    int32_t loaded = 0, refused = 0;
    std::string text;
    for (int32_t i = 0; i < d.data.ItemCount(); ++i) {
      if (auto* g = dynamic_cast<TRVGraphicItemInfo*>(d.data.GetItem(i)))
        (g->Image->Width() == c.size ? loaded : refused) += 1;
      else
        text += d.data.GetItemTextRaw(i) + "|";
    }
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(refused, c.count - c.loaded);
    EXPECT_EQ(text.substr(text.size() - 4), "end|") << text;
    if (largest >= 0) {
      EXPECT_LE(largest, int64_t{4} * c.size * c.size + (1 << 20));
    }
  }
}

}  // namespace rvrtfpictures_test
}  // namespace pelvar
