// What the document readers take from a file stays within what a document can hold, and what
// the writers give out reads back the same: counts of tab stops and list levels in a style
// INI are bounded before anything is made for them, a character scale from an INI is
// bounded as the RTF reader bounds it, and its sizes, indents, spacings, border widths and
// positions to what a page can show, RTF text pending when a header starts stays in the
// body, a SYMBOL field's size is read in a Czech locale, text of a style past the style
// table is exported in style 0, font names keep their ';' and braces through RTF, a
// "dibitmap" picture's data gets its file header, a PNG header announcing sides of billions
// of pixels is refused without overflow, and a control item made by its constructor is saved
// as a control.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/inifiles.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle_list.h"

namespace pelvar {
namespace rvreaderlimits_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

uint8_t Import(TCustomRVData& d, const std::string& rtf, TCustomRVData* header = nullptr) {
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  p.HeaderDocument = header;
  TStringStream in(rtf);
  int32_t index = 0;
  return p.ReadRTFFromStream(in, &d, index);
}

std::string Rtf(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

std::string Text(TCustomRVData& d) {
  std::string s;
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (d.GetItemStyle(i) >= 0) s += d.GetItemTextRaw(i);
  return s;
}

// An INI file in a temporary folder, removed with the object.
struct IniFile {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("rvreaderlimits_" + std::to_string(::getpid()));
  std::filesystem::path path = dir / "styles.ini";
  explicit IniFile(const std::string& text) {
    std::filesystem::create_directories(dir);
    std::ofstream(path, std::ios::binary) << text;
  }
  ~IniFile() { std::filesystem::remove_all(dir); }
};

TEST(StyleIniCounts, TabAndListLevelCountsAreBoundedBeforeAnythingIsMade) {
  for (const char* count : {"3000000", "2147483647"}) {
    SCOPED_TRACE(count);
    IniFile f(std::string("[S]\nTabTabCount=") + count + "\nLevelsCount=" + count + "\nTabTabPos1=40\n");
    TIniFile ini(f.path.string());
    TRVStyle style(nullptr);
    TParaInfo* para = style.ParaStyles()->Items(0);
    para->ReadIni(ini, "S", "%s");
    EXPECT_EQ(para->Tabs().Count(), RV_MAX_INI_TAB_COUNT);
    TRVListInfo* list = style.ListStyles()->Add();
    list->ReadIni(ini, "S", "%s");
    EXPECT_EQ(list->Levels()->Count(), RV_MAX_INI_LIST_LEVELS);
  }
  // Counts within the bounds are taken as they stand.
  IniFile f("[S]\nTabTabCount=2\nTabTabPos0=20\nTabTabPos1=40\n");
  TIniFile ini(f.path.string());
  TRVStyle style(nullptr);
  TParaInfo* para = style.ParaStyles()->Items(0);
  para->ReadIni(ini, "S", "%s");
  ASSERT_EQ(para->Tabs().Count(), 2);
  EXPECT_EQ(para->Tabs().Items(1)->Position(), 40);
}

TEST(StyleIniCharScale, ACharacterScaleIsBoundedAsTheRTFReaderBoundsIt) {
  IniFile f("[S]\nCharScale=400000000\n[T]\nCharScale=-5\n[U]\nCharScale=150\n");
  TIniFile ini(f.path.string());
  TRVStyle style(nullptr);
  TFontInfo* font = style.TextStyles()->Items(0);
  font->ReadIni(ini, "S", "%s", false, crJump);
  EXPECT_EQ(font->CharScale, RV_MAX_CHAR_SCALE);
  font->ReadIni(ini, "T", "%s", false, crJump);
  EXPECT_EQ(font->CharScale, 1);
  font->ReadIni(ini, "U", "%s", false, crJump);
  EXPECT_EQ(font->CharScale, 150);
  // The RTF reader's bound is the same one.
  Doc d;
  ASSERT_EQ(Import(d.data, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\charscalex400000000 wide}"), rtf_ec_OK);
  ASSERT_GT(d.data.ItemCount(), 0);
  EXPECT_EQ(d.style.TextStyles()->Items(d.data.GetItemStyle(0))->CharScale, RV_MAX_CHAR_SCALE);
}

TEST(StyleIniMeasures, SizesIndentsSpacingsAndPositionsAreBoundedAsTheyAreRead) {
  // Each of these overflowed the layout or the RTF writer of a document in the style.
  IniFile f(
      "[T]\nSize=2147483647\nCharSpacing=2147483647\nVShift=-2147483648\n"
      "[P]\nSpaceBefore=2147483647\nSpaceAfter=-2147483648\nLeftIndent=2147483647\nRightIndent=-2147483648\n"
      "FirstIndent=-2147483648\nLineSpacing=2147483647\nBorderWidth=2147483647\nBorderInternalWidth=-5\n"
      "BorderOffsetsLeft=2147483647\nBackgroundOffsetsTop=-2147483648\nTabTabCount=1\nTabTabPos0=2147483647\n"
      "[L]\nLevelsCount=1\nLvlLeftIndent0=2147483647\nLvlFirstIndent0=-2147483648\nLvlMarkerIndent0=2147483647\n"
      "[W]\nSize=12\nCharSpacing=-3\nVShift=50\nLeftIndent=24\nFirstIndent=-12\nBorderWidth=2\n");
  TIniFile ini(f.path.string());
  TRVStyle style(nullptr);
  TFontInfo* font = style.TextStyles()->Items(0);
  font->ReadIni(ini, "T", "%s", false, crJump);
  EXPECT_EQ(font->Size, RV_MAX_FONT_SIZE);
  EXPECT_EQ(font->CharSpacing, RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(font->VShift, -RV_MAX_STYLE_MEASURE);
  TParaInfo* para = style.ParaStyles()->Items(0);
  para->ReadIni(ini, "P", "%s");
  EXPECT_EQ(para->SpaceBefore, RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(para->SpaceAfter, -RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(para->LeftIndent, RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(para->RightIndent, -RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(para->FirstIndent, -RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(para->LineSpacing, RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(para->Border().Width, RV_MAX_BORDER_WIDTH);
  EXPECT_EQ(para->Border().InternalWidth, 0);
  EXPECT_EQ(para->Border().BorderOffsets().Left, RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(para->Background().BorderOffsets().Top, -RV_MAX_STYLE_MEASURE);
  ASSERT_EQ(para->Tabs().Count(), 1);
  EXPECT_EQ(para->Tabs().Items(0)->Position(), RV_MAX_STYLE_MEASURE);
  TRVListInfo* list = style.ListStyles()->Add();
  list->ReadIni(ini, "L", "%s");
  ASSERT_EQ(list->Levels()->Count(), 1);
  EXPECT_EQ(list->Levels()->Items(0)->LeftIndent, RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(list->Levels()->Items(0)->FirstIndent, -RV_MAX_STYLE_MEASURE);
  EXPECT_EQ(list->Levels()->Items(0)->MarkerIndent, RV_MAX_STYLE_MEASURE);
  // Values within the bounds are taken as they stand.
  font->ReadIni(ini, "W", "%s", false, crJump);
  EXPECT_EQ(font->Size, 12);
  EXPECT_EQ(font->CharSpacing, -3);
  EXPECT_EQ(font->VShift, 50);
  para->ReadIni(ini, "W", "%s");
  EXPECT_EQ(para->LeftIndent, 24);
  EXPECT_EQ(para->FirstIndent, -12);
  EXPECT_EQ(para->Border().Width, 2);
}

TEST(RTFImportDestinations, TextPendingWhenAHeaderStartsStaysInTheBody) {
  struct {
    const char* rtf;
    const char* body;
    const char* header;
  } cases[] = {
      {"{\\rtf1\\ansi main text{\\header head\\par}more\\par}", "main textmore", "head"},
      {"{\\rtf1\\ansi main text{\\footer foot\\par}more\\par}", "main textmore", ""},
      {"{\\rtf1\\ansi a{\\*\\bkmkstart m}{\\*\\bkmkend m}b\\par}", "ab", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    Doc d;
    TCustomRVData header;
    header.SetRVStyle(&d.style);
    ASSERT_EQ(Import(d.data, c.rtf, &header), rtf_ec_OK);
    EXPECT_EQ(Text(d.data), c.body);
    EXPECT_EQ(Text(header), c.header);
  }
}

// A Czech locale for the numeric conversions of the C library, made with the system's
// locale compiler where it is not installed; restored to "C" afterwards.
class CzechNumericLocale {
 public:
  CzechNumericLocale() {
    if (std::setlocale(LC_NUMERIC, "cs_CZ.UTF-8")) {
      ok_ = true;
      return;
    }
    dir_ = std::filesystem::temp_directory_path() / ("rvlocale_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string cmd = "localedef -i cs_CZ -f UTF-8 '" + (dir_ / "cs_CZ.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir_ / "cs_CZ.UTF-8")) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    ok_ = std::setlocale(LC_NUMERIC, "cs_CZ.UTF-8") != nullptr;
  }
  ~CzechNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (!dir_.empty()) {
      ::unsetenv("LOCPATH");
      std::filesystem::remove_all(dir_);
    }
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::filesystem::path dir_;
};

TEST(RTFImportFields, ASymbolFieldsSizeIsReadWhateverTheLocale) {
  CzechNumericLocale czech;
  ASSERT_TRUE(czech.ok()) << "no Czech locale (the locales package's sources and localedef)";
  ASSERT_EQ(*std::localeconv()->decimal_point, ',');
  Doc d;
  ASSERT_EQ(Import(d.data,
                   "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\fs20 a"
                   "{\\field{\\*\\fldinst SYMBOL 66 \\\\s 15.6}{\\fldrslt}}c}"),
            rtf_ec_OK);
  bool found = false;
  for (int32_t i = 0; i < d.data.ItemCount(); ++i) {
    const std::string t = d.data.GetItemTextRaw(i);
    const int32_t size = d.style.TextStyles()->Items(d.data.GetItemStyle(i))->Size;
    if (t.find('B') != std::string::npos) {
      found = true;
      EXPECT_EQ(size, 16) << t;
    } else {
      EXPECT_EQ(size, 10) << t;
    }
  }
  EXPECT_TRUE(found);
}

TEST(RTFExportStyles, TextOfAStylePastTheStyleTableIsExportedInStyleZero) {
  Doc a, b;
  a.data.AddTextItem("abc", a.style.TextStyles()->Count() + 7, 0);
  b.data.AddTextItem("abc", 0, 0);
  EXPECT_EQ(Rtf(a.data), Rtf(b.data));
}

TEST(RTFExportFonts, FontNamesKeepSemicolonsBracesAndBackslashesThroughRTF) {
  for (const char* name : {"Odd;Name", "Curly {Font}", "Back\\slash", "Plain Font"}) {
    SCOPED_TRACE(name);
    Doc a;
    a.style.TextStyles()->Items(0)->FontName = name;
    a.data.AddTextItem("abc", 0, 0);
    const std::string rtf = Rtf(a.data);
    Doc b;
    ASSERT_EQ(Import(b.data, rtf), rtf_ec_OK) << rtf;
    int32_t item = -1;
    for (int32_t i = 0; i < b.data.ItemCount(); ++i)
      if (b.data.GetItemTextRaw(i) == "abc") item = i;
    ASSERT_GE(item, 0) << rtf;
    EXPECT_EQ(b.style.TextStyles()->Items(b.data.GetItemStyle(item))->FontName, name) << rtf;
  }
}

TEST(RTFReaderPictures, ADibitmapPicturesDataStartsWithItsFileHeader) {
  // 2 x 1 pixels, 24 bits: the bitmap's own header and one row padded to 8 bytes.
  std::string hex = "28000000" "02000000" "01000000" "0100" "1800" "00000000" "08000000" "00000000"
                    "00000000" "00000000" "00000000" "0000ff" "00ff00" "0000";
  TRVRTFReader r(nullptr);
  r.OnNewText = [](TRVRTFReader*, const AnsiString&, TRVRTFPosition) {};
  std::string head;
  int64_t size = 0;
  bool bitmap = false;
  r.OnNewPicture = [&](TRVRTFReader*, TRVRTFPicture* pic, TGraphic* graphic, TRVRTFPosition, const AnsiString&,
                       bool&) {
    size = pic->Data.Size();
    head.assign(reinterpret_cast<const char*>(pic->Data.Memory()), std::min<size_t>(6, static_cast<size_t>(size)));
    bitmap = graphic != nullptr;
  };
  TStringStream in("{\\rtf1{\\pict\\dibitmap0\\picw2\\pich1 " + hex + "}}");
  ASSERT_EQ(r.Parse(in), rtf_ec_OK);
  EXPECT_TRUE(bitmap);
  ASSERT_EQ(size, 14 + 48);
  EXPECT_EQ(head.substr(0, 2), "BM");
  EXPECT_EQ(head.substr(2, 4), std::string("\x3e\0\0\0", 4));  // the file's size
}

TEST(RTFReaderPictures, APNGWhoseHeaderAnnouncesSidesOfFourBillionPixelsIsRefused) {
  // The signature and an IHDR chunk of 0xDEEF0000 x 0xEFE80000 pixels, then the end.
  const std::string hex = "89504e470d0a1a0a0000000d49484452deef0000efe80000080600000000000000"
                          "0000000049454e44ae426082";
  TRVRTFReader r(nullptr);
  r.OnNewText = [](TRVRTFReader*, const AnsiString&, TRVRTFPosition) {};
  bool graphic_given = false;
  r.OnNewPicture = [&](TRVRTFReader*, TRVRTFPicture*, TGraphic* graphic, TRVRTFPosition, const AnsiString&, bool&) {
    graphic_given = graphic != nullptr;
  };
  // Refused as past the pictures' budget: the reading goes on and reports the picture.
  TStringStream in("{\\rtf1{\\pict\\pngblip\\picw10\\pich10 " + hex + "}}");
  EXPECT_EQ(r.Parse(in), rtf_ec_InvalidPicture);
  EXPECT_FALSE(graphic_given);
}

class TTestWidget : public TComponent {
 public:
  explicit TTestWidget(TComponent* owner) : TComponent(owner) {}
};

TEST(ControlItemConstruction, AControlItemMadeByItsConstructorIsSavedAndReadAsAControl) {
  Doc a;
  auto* item = new TRVControlItemInfo(&a.data);
  EXPECT_EQ(item->StyleNo, rvsComponent);
  item->Control = new TTestWidget(nullptr);
  a.data.AddItem("ctl1", item);
  TMemoryStream m;
  ASSERT_TRUE(a.data.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  m.SetPosition(0);
  Doc b;
  std::vector<std::string> asked;
  b.data.OnRVFControlNeeded = [&](const AnsiString& name, const TRVTag&) -> TObject* {
    asked.push_back(name);
    return new TTestWidget(nullptr);
  };
  TColor c = clNone;
  ASSERT_TRUE(b.data.LoadRVFFromStream(m, c, nullptr, nullptr));
  ASSERT_EQ(b.data.ItemCount(), 1);
  auto* read = dynamic_cast<TRVControlItemInfo*>(b.data.GetItem(0));
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read->Control, nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"ctl1"});
}

}  // namespace rvreaderlimits_test
}  // namespace pelvar
