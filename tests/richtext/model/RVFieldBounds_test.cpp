// Every numeric field of the style sheet and of the document's stored layout, through every
// reader that takes it (the native format's style tables and layout, the style INI, the
// style sheet's component streaming, RTF), from the largest, the smallest and negative
// values: each ends within its field's bounds, one rule for every reader, and is written back
// by every writer as a number its reader takes again.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>

#include "platform/inifiles.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVBounds.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle_list.h"

namespace pelvar {
namespace rvfieldbounds_test {

enum class Kind { Text, Para, List };

// One field: where it lives, its bounds, how it is set and read, and the RTF that gives it
// (a pattern with one %s for the value; empty: RTF has no word for it).
struct Field {
  const char* name;
  Kind kind;
  TRVFieldBounds bounds;
  std::function<void(TRVStyle&, int32_t)> set;
  std::function<int32_t(TRVStyle&, int32_t)> get;  // of the style (text, paragraph, list) number
  const char* rtf;
};

TCustomRVFontInfo& Text(TRVStyle& s, int32_t n) { return *s.TextStyles()->Items(n); }
TCustomRVParaInfo& Para(TRVStyle& s, int32_t n) { return *s.ParaStyles()->Items(n); }
TRVListLevel& Level(TRVStyle& s, int32_t n) { return *s.ListStyles()->Items(n)->Levels()->Items(0); }

#define TEXT_FIELD(f, b, rtf) \
  Field { #f, Kind::Text, b, [](TRVStyle& s, int32_t v) { Text(s, 0).f = v; }, \
          [](TRVStyle& s, int32_t n) { return Text(s, n).f; }, rtf }
#define PARA_FIELD(name, expr, b, rtf) \
  Field { name, Kind::Para, b, [](TRVStyle& s, int32_t v) { Para(s, 0).expr = v; }, \
          [](TRVStyle& s, int32_t n) { return Para(s, n).expr; }, rtf }
#define LEVEL_FIELD(f, b, rtf) \
  Field { #f, Kind::List, b, [](TRVStyle& s, int32_t v) { Level(s, 0).f = v; }, \
          [](TRVStyle& s, int32_t n) { return Level(s, n).f; }, rtf }

const char* kListTable =
    "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1%s{\\leveltext\\'02\\'00.;}"
    "{\\levelnumbers\\'01;}}\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}";

std::vector<Field> Fields() {
  return {
      TEXT_FIELD(Size, RVFontSizeBounds, "\\fs%s"),
      TEXT_FIELD(CharScale, RVCharScaleBounds, "\\charscalex%s"),
      TEXT_FIELD(CharSpacing, RVMeasureBounds, "\\expndtw%s"),
      TEXT_FIELD(VShift, RVMeasureBounds, ""),
      PARA_FIELD("FirstIndent", FirstIndent, RVMeasureBounds, "\\fi%s"),
      PARA_FIELD("LeftIndent", LeftIndent, RVMeasureBounds, "\\li%s"),
      PARA_FIELD("RightIndent", RightIndent, RVMeasureBounds, "\\ri%s"),
      PARA_FIELD("SpaceBefore", SpaceBefore, RVMeasureBounds, "\\sb%s"),
      PARA_FIELD("SpaceAfter", SpaceAfter, RVMeasureBounds, "\\sa%s"),
      PARA_FIELD("LineSpacing", LineSpacing, RVMeasureBounds, ""),
      PARA_FIELD("Border.Width", Border().Width, RVBorderWidthBounds, ""),
      PARA_FIELD("Border.InternalWidth", Border().InternalWidth, RVBorderWidthBounds, ""),
      PARA_FIELD("Border.BorderOffsets.Left", Border().BorderOffsets().Left, RVMeasureBounds, ""),
      PARA_FIELD("Border.BorderOffsets.Bottom", Border().BorderOffsets().Bottom, RVMeasureBounds, ""),
      PARA_FIELD("Background.BorderOffsets.Top", Background().BorderOffsets().Top, RVMeasureBounds, ""),
      PARA_FIELD("Background.BorderOffsets.Right", Background().BorderOffsets().Right, RVMeasureBounds, ""),
      Field{"Tabs[0].Position", Kind::Para, RVTabPositionBounds,
            [](TRVStyle& s, int32_t v) {
              TRVTabInfos& t = Para(s, 0).Tabs();
              if (t.Count() == 0) t.Add();
              t.Items(0)->SetPosition(v);
            },
            [](TRVStyle& s, int32_t n) { return Para(s, n).Tabs().Count() ? Para(s, n).Tabs().Items(0)->Position() : 0; },
            "\\tx%s"},
      LEVEL_FIELD(LeftIndent, RVMeasureBounds, ""),
      LEVEL_FIELD(FirstIndent, RVMeasureBounds, ""),
      LEVEL_FIELD(MarkerIndent, RVMeasureBounds, ""),
      LEVEL_FIELD(StartFrom, RVListStartBounds, "\\levelstartat%s"),
      // The font keeps a pixel height (96 per inch): the size as the height it stands for.
      Field{"Font.Size", Kind::List, RVFontSizeBounds,
            [](TRVStyle& s, int32_t v) {
              Level(s, 0).Font()->SetHeight(
                  static_cast<int32_t>(std::clamp<int64_t>(-int64_t{v} * 96 / 72, INT32_MIN, INT32_MAX)));
            },
            [](TRVStyle& s, int32_t n) { return Level(s, n).Font()->Size(); }, "\\fs%s"},
  };
}

constexpr int32_t kValues[] = {INT32_MAX, INT32_MIN, -1, -70000, 70000};

// A style sheet with one list style of one level, and a document of one paragraph in text,
// paragraph and list style 0 (a list marker and its text).
struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() {
    style.ListStyles()->Add()->Levels()->Add()->ListType = rvlstDecimal;
    data.SetRVStyle(&style);
    data.SetFlags(0x100);  // its control's own document: the style tables are saved with it
    data.SetRVFOptions(TRVFOptions{rvfoSaveTextStyles, rvfoSaveParaStyles, rvfoSaveLayout, rvfoLoadLayout});
  }
  void Fill() {
    auto* marker = new TRVMarkerItemInfo(&data);
    marker->StyleNo = rvsListMarker;
    marker->ListNo = 0;
    marker->ParaNo = 0;
    data.AddItem("", marker);
    auto* text = new TRVTextItemInfo(&data);
    text->StyleNo = 0;
    text->ParaNo = 0;
    text->SetSameAsPrev(true);
    data.AddItem("text", text);
  }
};

// The number of the style a field lives in after a read: the styles of the text "text", the
// list of the marker.
int32_t StyleOf(Doc& d, Kind kind) {
  for (int32_t i = 0; i < d.data.ItemCount(); ++i) {
    TCustomRVItemInfo* it = d.data.GetItem(i);
    if (kind == Kind::List && it->StyleNo == rvsListMarker) return static_cast<TRVMarkerItemInfo*>(it)->ListNo;
    if (it->StyleNo < 0 || d.data.GetItemTextRaw(i) != "text") continue;
    if (kind == Kind::Text) return it->StyleNo;
    if (kind == Kind::Para) return it->ParaNo;
  }
  return -1;
}

std::string Native(Doc& d, TRVLayoutInfo* layout = nullptr) {
  TMemoryStream m;
  EXPECT_TRUE(d.data.SaveRVFToStream(m, false, layout, nullptr, clNone));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

bool LoadNative(Doc& d, const std::string& bytes, TRVLayoutInfo* layout = nullptr) {
  TStringStream in(bytes);
  TColor color = clNone;
  return d.data.LoadRVFFromStream(in, color, nullptr, layout);
}

std::string Rtf(Doc& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.data.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

void LoadRtf(Doc& d, const std::string& rtf) {
  d.data.Clear();
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  TStringStream in(rtf);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK) << rtf;
}

// A style INI in a temporary folder, removed with the object.
struct IniFile {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rvfieldbounds_" + std::to_string(::getpid()));
  std::filesystem::path path = dir / "styles.ini";
  IniFile() { std::filesystem::create_directories(dir); }
  ~IniFile() { std::filesystem::remove_all(dir); }
};

// The style (number 0) written to an INI and read into a fresh style sheet's style 0.
int32_t ThroughIni(const Field& f, TRVStyle& from) {
  IniFile file;
  TRVStyle to(nullptr);
  to.ListStyles()->Add();
  {
    TIniFile ini(file.path.string());
    if (f.kind == Kind::Text) Text(from, 0).WriteIni(ini, "S", "%s");
    if (f.kind == Kind::Para) Para(from, 0).WriteIni(ini, "S", "%s");
    if (f.kind == Kind::List) from.ListStyles()->Items(0)->WriteIni(ini, "S", "%s");
    ini.UpdateFile();
  }
  TIniFile ini(file.path.string());
  if (f.kind == Kind::Text) Text(to, 0).ReadIni(ini, "S", "%s", false, crJump);
  if (f.kind == Kind::Para) Para(to, 0).ReadIni(ini, "S", "%s");
  if (f.kind == Kind::List) to.ListStyles()->Items(0)->ReadIni(ini, "S", "%s");
  return f.get(to, 0);
}

// What the RTF writer gives for a document in the style reads back within the bounds, near
// the value: the writer's twips and half points round, and nothing wraps.
void ExpectRtfRoundTrip(const Field& f, Doc& d, int32_t value) {
  Doc back;
  const std::string rtf = Rtf(d);
  ASSERT_NO_FATAL_FAILURE(LoadRtf(back, rtf));
  const int32_t n = StyleOf(back, f.kind);
  ASSERT_GE(n, 0);
  const int32_t got = f.get(back.style, n);
  EXPECT_GE(got, f.bounds.Min);
  EXPECT_LE(got, f.bounds.Max);
  // A field RTF has a word of its own for keeps its value; the others (a vertical shift, a
  // border of no style) RTF gives as it can.
  if (*f.rtf)
    EXPECT_LE(std::abs(int64_t{got} - value), std::max<int64_t>(1, std::abs(int64_t{value}) / 100))
      << "RTF gave " << got << " for " << value << "\n" << rtf;
}

TEST(FieldBounds, EveryStyleFieldFromEveryReaderEndsWithinItsBoundsAndReadsBack) {
  for (const Field& f : Fields()) {
    for (int32_t v : kValues) {
      SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v));
      const int32_t want = f.bounds(v);
      // The native format: a style table holding the value as it stands.
      Doc written;
      f.set(written.style, v);
      written.Fill();
      const std::string file = Native(written);
      Doc read;
      ASSERT_TRUE(LoadNative(read, file));
      const int32_t n = StyleOf(read, f.kind);
      ASSERT_GE(n, 0);
      EXPECT_EQ(f.get(read.style, n), want) << "native";
      // Written again: the native format, the INI and RTF read it back.
      Doc again;
      ASSERT_TRUE(LoadNative(again, Native(read)));
      EXPECT_EQ(f.get(again.style, StyleOf(again, f.kind)), want) << "native again";
      // The style INI has no key for a level's start.
      const bool in_ini = std::string(f.name) != "StartFrom";
      if (in_ini) EXPECT_EQ(ThroughIni(f, read.style), want) << "INI of the read style";
      ExpectRtfRoundTrip(f, read, want);
      // The style INI holding the value as it stands.
      if (in_ini) EXPECT_EQ(ThroughIni(f, written.style), want) << "INI";
      // The style sheet's component streaming.
      {
        TMemoryStream m;
        WriteComponentToStream(m, &written.style);
        m.SetPosition(0);
        TRVStyle streamed(nullptr);
        ReadComponentFromStream(m, &streamed);
        ASSERT_GT(streamed.ListStyles()->Count(), 0);
        EXPECT_EQ(f.get(streamed, 0), want) << "component streaming";
      }
    }
  }
}

TEST(FieldBounds, RtfWordsOfEveryStyleFieldEndWithinTheSameBounds) {
  for (const Field& f : Fields()) {
    if (!*f.rtf) continue;
    for (const char* v : {"2147483647", "-2147483648", "-1", "99999999"}) {
      SCOPED_TRACE(std::string(f.name) + " from " + v);
      char word[128];
      std::snprintf(word, sizeof word, f.rtf, v);
      std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}";
      if (f.kind == Kind::List) {
        // The level's word in place of its start (the start's own word) or after it.
        std::string table = kListTable;
        const size_t at = table.find("\\levelstartat1%s");
        table.replace(std::string(f.name) == "StartFrom" ? at : at + 14, std::string(f.name) == "StartFrom" ? 16 : 2,
                      word);
        rtf += table;
        rtf += "\\pard\\ls1\\ilvl0 item\\par}";
      } else {
        rtf += std::string("\\pard") + word + " text\\par}";
      }
      Doc d;
      ASSERT_NO_FATAL_FAILURE(LoadRtf(d, rtf));
      const int32_t n = StyleOf(d, f.kind);
      ASSERT_GE(n, 0);
      const int32_t got = f.get(d.style, n);
      EXPECT_GE(got, f.bounds.Min);
      EXPECT_LE(got, f.bounds.Max);
      // Every writer writes it as a number that reads back.
      Doc again;
      ASSERT_TRUE(LoadNative(again, Native(d)));
      EXPECT_EQ(f.get(again.style, StyleOf(again, f.kind)), got) << "native";
      ExpectRtfRoundTrip(f, d, got);
    }
  }
}

// The layout stored with a document: margins and text widths of the owning control.
TEST(FieldBounds, TheStoredLayoutEndsWithinItsBounds) {
  struct {
    const char* name;
    int32_t TRVLayoutInfo::*field;
  } fields[] = {{"LeftMargin", &TRVLayoutInfo::LeftMargin},     {"RightMargin", &TRVLayoutInfo::RightMargin},
                {"TopMargin", &TRVLayoutInfo::TopMargin},       {"BottomMargin", &TRVLayoutInfo::BottomMargin},
                {"MinTextWidth", &TRVLayoutInfo::MinTextWidth}, {"MaxTextWidth", &TRVLayoutInfo::MaxTextWidth}};
  for (const auto& f : fields)
    for (int32_t v : kValues) {
      SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v));
      for (const bool binary : {false, true}) {
        Doc written;
        written.Fill();
        if (binary) written.data.SetRVFOptions(written.data.GetRVFOptions().Include(rvfoSaveBinary));
        TRVLayoutInfo layout;
        layout.*f.field = v;
        const std::string file = Native(written, &layout);
        Doc read;
        TRVLayoutInfo got;
        ASSERT_TRUE(LoadNative(read, file, &got));
        EXPECT_EQ(got.*f.field, RVLayoutMeasureBounds(v));
        TRVLayoutInfo again;
        Doc reread;
        ASSERT_TRUE(LoadNative(reread, Native(read, &got), &again));
        EXPECT_EQ(again.*f.field, RVLayoutMeasureBounds(v));
      }
    }
}

}  // namespace rvfieldbounds_test
}  // namespace pelvar
