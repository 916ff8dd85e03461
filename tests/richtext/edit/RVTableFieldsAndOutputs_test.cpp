// Tables and pictures as the readers take them and the writers give them out: every numeric
// field of a table, its cells and a picture item, read from its largest, smallest and
// negative values through the native format and RTF, ends within its bounds, is written back
// as a number its reader takes again, and lays out and paints; an animation interval from a
// file gives a timer of its own length. A row that starts beyond the rows before it keeps its
// indent; a native save writes the style tables and document properties once, not again for
// every cell; a cell's HTML content is written on the cell's colour; XHTML cell sizes carry
// their units.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVBounds.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/view/RVAnimate.h"
#include "tests/richtext/view/view_fixture.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvtablefieldsandoutputs_test {

using viewtest::TTestDoc;

// A formatted document whose owner keeps document properties and tells the colour every
// picture of an HTML export is drawn on.
class TDoc : public TTestDoc {
 public:
  explicit TDoc(TRVStyle* style) : TTestDoc(style, 600) {
    SetRVFOptions(TRVFOptions{rvfoSaveTextStyles, rvfoSaveParaStyles, rvfoSaveDocProperties, rvfoLoadDocProperties});
  }
  TStringList Props;
  std::vector<TColor> ImageColors;
  TStringList* GetDocProperties() override { return &Props; }
  void DoHTMLSaveImage(TCustomRVData*, int32_t, const AnsiString&, TColor back_color, AnsiString&,
                       bool&) override {
    ImageColors.push_back(back_color);
  }
};

std::string Native(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

bool LoadNative(TCustomRVData& d, const std::string& bytes) {
  TStringStream in(bytes);
  TColor color = clNone;
  return d.LoadRVFFromStream(in, color, nullptr, nullptr);
}

std::string Rtf(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

void LoadRtf(TCustomRVData& d, const std::string& rtf) {
  d.Clear();
  TRVRTFReaderProperties p;
  TStringStream in(rtf);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &d, index), rtf_ec_OK);
}

// The RTF read into the document: alone, or pasted between two paragraphs "q" and "r" that
// stay on either side of it.
void ReadRtf(TCustomRVData& d, const std::string& rtf, bool paste) {
  if (!paste) return LoadRtf(d, rtf);
  d.Clear();
  d.AddTextItem("q", 0, 0);
  d.AddTextItem("r", 0, 0);
  TRVRTFReaderProperties p;
  TStringStream in(rtf);
  int32_t index = 1;
  ASSERT_EQ(p.ReadRTFFromStream(in, &d, index), rtf_ec_OK);
  EXPECT_EQ(d.GetItemTextRaw(0), "q");
  EXPECT_EQ(d.GetItemTextRaw(d.ItemCount() - 1), "r");
}

template <class T>
T* First(TCustomRVData& d) {
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (auto* t = dynamic_cast<T*>(d.GetItem(i))) return t;
  return nullptr;
}

// Laid out and painted on the recording canvas without an error.
void ExpectFormatsAndPaints(TDoc& d) {
  EXPECT_NO_THROW(d.Format());
  if (d.ItemCount() > 0) EXPECT_GT(d.DrawLines.Count(), 0);
  TRecordingCanvas canvas(600, 400);
  EXPECT_NO_THROW(d.PaintTo(canvas, TRect{0, 0, 600, 400}));
}

constexpr int32_t kValues[] = {INT32_MAX, INT32_MIN, -1, -70000, 70000};

struct TableField {
  const char* name;
  TRVFieldBounds bounds;
  std::function<int32_t&(TRVTableItemInfo&)> field;
};

std::vector<TableField> TableFields() {
  auto cell = [](TRVTableItemInfo& t) -> TRVTableCellData& { return *t.GetCells(0, 0); };
  return {
      {"BorderWidth", RVTableLineBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.BorderWidth; }},
      {"CellBorderWidth", RVTableLineBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.CellBorderWidth; }},
      {"CellPadding", RVTableLineBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.CellPadding; }},
      {"CellHSpacing", RVTableSpacingBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.CellHSpacing; }},
      {"CellVSpacing", RVTableSpacingBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.CellVSpacing; }},
      {"BorderHSpacing", RVTableSpacingBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.BorderHSpacing; }},
      {"BorderVSpacing", RVTableSpacingBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.BorderVSpacing; }},
      {"VRuleWidth", RVTableLineBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.VRuleWidth; }},
      {"HRuleWidth", RVTableLineBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.HRuleWidth; }},
      {"BestWidth", RVTableWidthBounds, [](TRVTableItemInfo& t) -> int32_t& { return t.BestWidth; }},
      {"HeadingRowCount", TRVFieldBounds{0, 2}, [](TRVTableItemInfo& t) -> int32_t& { return t.HeadingRowCount; }},
      {"Cell.BestWidth", RVTableWidthBounds, [cell](TRVTableItemInfo& t) -> int32_t& { return cell(t).BestWidth; }},
      {"Cell.BestHeight", RVTableHeightBounds, [cell](TRVTableItemInfo& t) -> int32_t& { return cell(t).BestHeight; }},
  };
}

TEST(TableFieldBounds, EveryTableAndCellFieldEndsWithinItsBoundsThroughEveryReader) {
  for (const TableField& f : TableFields())
    for (int32_t v : kValues) {
      SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v));
      TRVStyle style(nullptr);
      TDoc written(&style);
      auto* t = new TRVTableItemInfo(&written, 2, 2);
      t->GetCells(0, 0)->Clear();
      t->GetCells(0, 0)->AddTextItem("cell", 0, 0);
      written.AddItem("", t);
      f.field(*t) = v;
      const int32_t want = f.bounds(v);
      // The native format holding the value as it stands.
      TDoc read(&style);
      ASSERT_TRUE(LoadNative(read, Native(written)));
      auto* rt = First<TRVTableItemInfo>(read);
      ASSERT_NE(rt, nullptr);
      EXPECT_EQ(f.field(*rt), want) << "native";
      ExpectFormatsAndPaints(read);
      // Written again: native reads back the same, RTF within the bounds.
      TDoc again(&style);
      ASSERT_TRUE(LoadNative(again, Native(read)));
      ASSERT_NE(First<TRVTableItemInfo>(again), nullptr);
      EXPECT_EQ(f.field(*First<TRVTableItemInfo>(again)), want) << "native again";
      TDoc rtf(&style);
      ASSERT_NO_FATAL_FAILURE(LoadRtf(rtf, Rtf(read)));
      auto* tt = First<TRVTableItemInfo>(rtf);
      ASSERT_NE(tt, nullptr);
      EXPECT_GE(f.field(*tt), f.bounds.Min) << "RTF";
      EXPECT_LE(f.field(*tt), f.bounds.Max) << "RTF";
      ExpectFormatsAndPaints(rtf);
    }
}

// RTF words giving table measures, from the largest, smallest and negative values.
TEST(TableFieldBounds, RtfTableWordsEndWithinTheSameBounds) {
  const char* words[] = {"\\trgaph%s", "\\trleft%s", "\\trrh%s", "\\trpaddl%s\\trpaddfl3", "\\trspdl%s\\trspdfl3",
                         "\\trwWidth%s\\trftsWidth3", "\\clwWidth%s\\clftsWidth3", "\\docviewtbw%s",
                         "\\trbrdrl\\brdrs\\brdrw%s", "\\clbrdrl\\brdrs\\brdrw%s"};
  for (const char* w : words)
    for (const char* v : {"2147483647", "-2147483648", "-1"}) {
      char word[128];
      std::snprintf(word, sizeof word, w, v);
      SCOPED_TRACE(word);
      const std::string rtf = std::string("{\\rtf1\\ansi\\trowd") + word +
                              "\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row\\pard after\\par}";
      TRVStyle style(nullptr);
      TDoc d(&style);
      ASSERT_NO_FATAL_FAILURE(LoadRtf(d, rtf));
      auto* t = First<TRVTableItemInfo>(d);
      ASSERT_NE(t, nullptr);
      for (const TableField& f : TableFields()) {
        SCOPED_TRACE(f.name);
        EXPECT_GE(f.field(*t), f.bounds.Min);
        EXPECT_LE(f.field(*t), f.bounds.Max);
      }
      ExpectFormatsAndPaints(d);
      TDoc back(&style);
      ASSERT_TRUE(LoadNative(back, Native(d)));
      for (const TableField& f : TableFields()) EXPECT_EQ(f.field(*First<TRVTableItemInfo>(back)), f.field(*t)) << f.name;
    }
}

// Styles of extreme values read from a native file: the document in them lays out and paints
// (a font size of 400,000 points with a character scale of 10,000 overflowed the layout).
TEST(StyleFieldBounds, ADocumentInStylesOfExtremeValuesLaysOutAndPaints) {
  const struct {
    const char* name;
    std::function<void(TRVStyle&, int32_t)> set;
  } fields[] = {
      {"Size", [](TRVStyle& s, int32_t v) { s.TextStyles()->Items(0)->Size = v; }},
      {"Size and CharScale",
       [](TRVStyle& s, int32_t v) { s.TextStyles()->Items(0)->Size = v, s.TextStyles()->Items(0)->CharScale = v; }},
      {"CharSpacing", [](TRVStyle& s, int32_t v) { s.TextStyles()->Items(0)->CharSpacing = v; }},
      {"VShift", [](TRVStyle& s, int32_t v) { s.TextStyles()->Items(0)->VShift = v; }},
      {"LeftIndent", [](TRVStyle& s, int32_t v) { s.ParaStyles()->Items(0)->LeftIndent = v; }},
      {"FirstIndent", [](TRVStyle& s, int32_t v) { s.ParaStyles()->Items(0)->FirstIndent = v; }},
      {"SpaceBefore", [](TRVStyle& s, int32_t v) { s.ParaStyles()->Items(0)->SpaceBefore = v; }},
      {"LineSpacing",
       [](TRVStyle& s, int32_t v) { s.ParaStyles()->Items(0)->LineSpacing = v; }},
      {"LineSpacing between",
       [](TRVStyle& s, int32_t v) {
         s.ParaStyles()->Items(0)->LineSpacingType = rvlsSpaceBetween;
         s.ParaStyles()->Items(0)->LineSpacing = v;
       }},
      {"Border",
       [](TRVStyle& s, int32_t v) {
         TRVBorder& b = s.ParaStyles()->Items(0)->Border();
         b.Style = rvbDouble;
         b.Width = b.InternalWidth = v;
         b.BorderOffsets().SetAll(v);
       }},
  };
  for (const auto& f : fields)
    for (int32_t v : {400000, INT32_MAX, INT32_MIN, -1}) {
      SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v));
      TRVStyle style(nullptr);
      f.set(style, v);
      TDoc written(&style);
      written.AddTextItem("some text in the style", 0, 0);
      written.AddTextItem("a second paragraph", 0, 0);
      const std::string file = Native(written);
      TRVStyle read_style(nullptr);
      TDoc read(&read_style);
      ASSERT_TRUE(LoadNative(read, file));
      ExpectFormatsAndPaints(read);
    }
}

struct PictureField {
  const char* name;
  TRVFieldBounds bounds;
  int32_t TRVGraphicItemInfo::*field;
};

// A picture's fields from the native format (its extra property lines).
TEST(PictureFieldBounds, EveryPictureFieldEndsWithinItsBoundsAndLaysOut) {
  const PictureField fields[] = {
      {"VShift", RVMeasureBounds, &TRVGraphicItemInfo::VShift},
      {"Spacing", RVPictureSpacingBounds, &TRVGraphicItemInfo::Spacing},
      {"ImageWidth", RVPictureSizeBounds, &TRVGraphicItemInfo::ImageWidth},
      {"ImageHeight", RVPictureSizeBounds, &TRVGraphicItemInfo::ImageHeight},
      {"MinHeightOnPage", RVPictureMinHeightBounds, &TRVGraphicItemInfo::MinHeightOnPage},
      {"Interval", RVAnimationIntervalBounds, &TRVGraphicItemInfo::Interval},
  };
  for (const PictureField& f : fields)
    for (int32_t v : kValues) {
      SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v));
      TRVStyle style(nullptr);
      TDoc written(&style);
      auto* pic = new TRVGraphicItemInfo(&written, std::make_unique<TBitmap>(8, 4), 0);
      pic->ParaNo = 0;
      pic->*f.field = v;
      written.AddItem("", pic);
      TDoc read(&style);
      ASSERT_TRUE(LoadNative(read, Native(written)));
      auto* rp = First<TRVGraphicItemInfo>(read);
      ASSERT_NE(rp, nullptr);
      // A value the writer leaves out (not above 0, or the default) reads as the default.
      const int32_t got = rp->*f.field;
      EXPECT_GE(got, f.bounds.Min);
      EXPECT_LE(got, f.bounds.Max);
      if (v > 0 || f.bounds.Min < 0) EXPECT_EQ(got, f.bounds(v));
      ExpectFormatsAndPaints(read);
      TDoc again(&style);
      ASSERT_TRUE(LoadNative(again, Native(read)));
      EXPECT_EQ(First<TRVGraphicItemInfo>(again)->*f.field, got);
      TDoc rtf(&style);
      ASSERT_NO_FATAL_FAILURE(LoadRtf(rtf, Rtf(read)));
      ExpectFormatsAndPaints(rtf);
    }
}

// An animation interval read from a file (hundredths of a second, its "ainterval" line) gives
// the animator a time of its own length: about 35 days stays the longest 32-bit time, not a
// wrapped one of 1 ms.
TEST(PictureFieldBounds, AnAnimationIntervalFromAFileGivesATimerOfItsOwnLength) {
  ASSERT_TRUE(AnimatorFactory);
  for (const int32_t interval : {10, 214748364, 214748365, 300000000, INT32_MAX}) {
    SCOPED_TRACE(interval);
    TRVStyle style(nullptr);
    TDoc d(&style);
    auto* item = new TRVGraphicItemInfo(&d, std::make_unique<TBitmap>(64, 32), 0);
    item->ImageWidth = 32;
    item->ImageHeight = 32;
    item->ParaNo = 0;
    item->ReadRVFExtraProperty("ainterval=" + std::to_string(interval));
    EXPECT_EQ(item->Interval, RVAnimationIntervalBounds(interval));
    d.AddItem("", item);
    d.Format();
    ASSERT_NE(d.AnimatorList, nullptr);
    ASSERT_EQ(d.AnimatorList->Count(), 1);
    EXPECT_EQ(d.AnimatorList->NextDelay, RVAnimationIntervalBounds(interval) * 10);
    // An interval set by hand beyond the bound still counts the longest time, not a wrapped one.
    item->Interval = interval;
    d.AnimatorList->ResetAll();
    EXPECT_EQ(d.AnimatorList->NextDelay, static_cast<int32_t>(std::min<int64_t>(int64_t{interval} * 10, INT32_MAX)));
    // Saved and read back, the interval is the one read.
    item->Interval = RVAnimationIntervalBounds(interval);
    TDoc back(&style);
    ASSERT_TRUE(LoadNative(back, Native(d)));
    ASSERT_NE(First<TRVGraphicItemInfo>(back), nullptr);
    EXPECT_EQ(First<TRVGraphicItemInfo>(back)->Interval, RVAnimationIntervalBounds(interval));
  }
}

// The grid of the first table, row by row: the best width of each cell, "-" where a cell of
// another position covers it.
std::string Widths(TRVTableItemInfo& t) {
  std::string out;
  for (int32_t r = 0; r < t.RowCount(); ++r) {
    for (int32_t c = 0; c < t.ColCount(); ++c) {
      TRVTableCellData* cell = t.GetCells(r, c);
      out += cell ? "[" + std::to_string(cell->BestWidth) + "]" : "-";
    }
    out += "\n";
  }
  return out;
}

// A row that starts beyond, inside or before the rows before it: the empty merged cell
// before its start (or before the earlier rows' start) is as wide as the span it covers less
// the two gaps, so the table keeps the width of its cells and the row's first cell is laid
// out past the indent (LibreOffice places the rows so); read alone and pasted into a document.
TEST(RTFTableRows, ARowStartingAwayFromTheEarlierRowsKeepsItsIndent) {
  struct {
    const char* name;
    const char* rows;
    const char* widths;
    int32_t indented_col;  // the column where the indented row's first cell starts
    int32_t indent;        // at least this far from the table's left
  } cases[] = {
      // (3000 - 0 - 2 x 108) twips at 15 twips a pixel: 185.6, rounded.
      {"beyond",
       "\\trowd\\trgaph108\\trleft0\\cellx1440\\cellx2880\\pard\\intbl a\\cell b\\cell\\row"
       "\\trowd\\trgaph108\\trleft3000\\cellx4440\\pard\\intbl c\\cell\\row",
       "[96][96][0][0]\n[186]--[96]\n", 3, 186},
      // (2500 - 0 - 216) / 15 = 152.3
      {"inside",
       "\\trowd\\trgaph108\\trleft0\\cellx1000\\cellx4000\\pard\\intbl a\\cell b\\cell\\row"
       "\\trowd\\trgaph108\\trleft2500\\cellx4000\\pard\\intbl c\\cell\\row",
       "[67][200]-\n[152]-[100]\n", 2, 152},
      // the earlier row's empty cell: (500 - 216) / 15 = 18.9
      {"before",
       "\\trowd\\trgaph108\\trleft0\\cellx1000\\cellx4000\\pard\\intbl a\\cell b\\cell\\row"
       "\\trowd\\trgaph108\\trleft-500\\cellx4000\\pard\\intbl c\\cell\\row",
       "[19][67][200]\n[300]--\n", 1, 19},
      {"before two rows",
       "\\trowd\\trgaph108\\trleft0\\cellx1000\\cellx4000\\pard\\intbl a\\cell b\\cell\\row"
       "\\trowd\\trgaph108\\trleft0\\cellx1000\\cellx4000\\pard\\intbl c\\cell d\\cell\\row"
       "\\trowd\\trgaph108\\trleft-500\\cellx4000\\pard\\intbl e\\cell\\row",
       "[19][67][200]\n-[67][200]\n[300]--\n", 1, 19},
  };
  for (const auto& c : cases)
    for (const bool paste : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (paste ? ", pasted" : ", loaded"));
      TRVStyle style(nullptr);
      TDoc d(&style);
      ASSERT_NO_FATAL_FAILURE(ReadRtf(d, std::string("{\\rtf1\\ansi") + c.rows + "\\pard after\\par}", paste));
      auto* t = First<TRVTableItemInfo>(d);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(t->RowCount(), std::count(c.widths, c.widths + std::strlen(c.widths), '\n'));
      EXPECT_EQ(Widths(*t), c.widths);
      d.Format();
      const auto& l = t->Layout;
      ASSERT_GT(l.ColumnLefts.size(), static_cast<size_t>(c.indented_col));
      EXPECT_GE(l.ColumnLefts[static_cast<size_t>(c.indented_col)], c.indent);
      // The cells' widths, not the window's (600).
      EXPECT_LT(l.TableWidth, 400);
    }
}

// The layout of a formatted table: on the screen, or on paper for a printer of dpi (0: the
// screen) in the print info made for it.
const TRVTableItemFormattingInfo* LaidOut(TRVTableItemInfo& t, TDoc& d, TCustomRVData& holder, int32_t dpi,
                                          std::unique_ptr<TRVTablePrintInfo>& paper) {
  if (!dpi) return &t.Layout;
  TRVScreenAndDevice sad;
  sad.ppixDevice = sad.ppiyDevice = dpi;
  paper = std::make_unique<TRVTablePrintInfo>(&t, sad);
  int32_t dx = 0, descent = 0;
  t.AdjustToDocWidth(600 * dpi / 96, paper.get(), false, &d.Canvas, &holder, &sad, dx, descent, true, false);
  return &paper->PrintLayout;
}

// Row heights each within the layout's range add up within it: a table whose rows are each
// nearly as tall as the range (a cell of paragraphs at the largest spacing and line spacing)
// is laid out up to the range's edge, its rows' tops never wrapped to a negative value, and
// the document as tall as the range at most. On the screen and on paper for a fine printer,
// where each row's height is scaled up past 32 bits.
TEST(LayoutSums, TableRowHeightsAddUpWithinTheLayoutsRange) {
  const int32_t rows = 5, paras = 400;
  for (const int32_t dpi : {0, 4800}) {
    SCOPED_TRACE(dpi ? "on a 4,800-dpi printer" : "on the screen");
    TRVStyle style(nullptr);
    style.TextStyles()->Items(0)->Size = 1638;
    style.ParaStyles()->Items(0)->SpaceBefore = 65535;
    style.ParaStyles()->Items(0)->SpaceAfter = 65535;
    style.ParaStyles()->Items(0)->LineSpacing = 65535;
    TDoc d(&style);
    auto* t = new TRVTableItemInfo(&d, rows, 1);
    for (int32_t r = 0; r < rows; ++r) {
      TRVTableCellData* cell = t->GetCells(r, 0);
      cell->Clear();
      for (int32_t i = 0; i < paras; ++i) cell->AddTextItem("a", 0, 0);
    }
    d.AddItem("", t);
    d.Format();
    std::unique_ptr<TRVTablePrintInfo> paper;
    const TRVTableItemFormattingInfo* l = LaidOut(*t, d, d, dpi, paper);
    ASSERT_EQ(l->RowTops.size(), static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r)
      EXPECT_GT(l->RowContentHeights[static_cast<size_t>(r)], RVLayoutBounds.Max / 4)
          << "each row past a quarter of the range: row " << r;
    int32_t top = 0;
    for (int32_t r = 0; r < rows; ++r) {
      EXPECT_GE(l->RowTops[static_cast<size_t>(r)], top) << "row " << r;
      top = l->RowTops[static_cast<size_t>(r)];
    }
    EXPECT_GT(l->TableHeight, RVLayoutBounds.Max / 2);
    EXPECT_LE(l->TableHeight, RVLayoutBounds.Max);
    EXPECT_GT(d.DocumentHeight, 0);
    EXPECT_LE(d.DocumentHeight, RVLayoutBounds.Max);
  }
}

// Many rows, each at the largest height a cell may ask for and with its lines, padding and
// spacing at their bounds, add up past the layout's range: the table, alone and nested in a
// cell of another table, is laid out up to the range's edge, its rows' tops never wrapped or
// stepping back. On the screen and on paper for a fine printer.
TEST(LayoutSums, ManyRowsAtTheirLargestHeightAddUpWithinTheLayoutsRange) {
  for (const bool nested : {false, true})
    for (const int32_t dpi : {0, 4800}) {
      // Enough rows to pass the range (each row scaled up 50 times on the printer).
      const int32_t rows = dpi ? 200 : 8200;
      SCOPED_TRACE(std::string(nested ? "nested in a cell" : "in the document") +
                   (dpi ? ", on a 4,800-dpi printer" : ", on the screen"));
      TRVStyle style(nullptr);
      TDoc d(&style);
      TCustomRVData* holder = &d;
      TRVTableItemInfo* outer = nullptr;
      if (nested) {
        outer = new TRVTableItemInfo(&d, 1, 1);
        d.AddItem("", outer);
        holder = outer->GetCells(0, 0);
        holder->Clear();
      }
      auto* t = new TRVTableItemInfo(holder, rows, 1);
      t->BorderWidth = t->CellBorderWidth = t->CellPadding = 255;
      t->CellVSpacing = t->BorderVSpacing = 255;
      for (int32_t r = 0; r < rows; ++r) t->GetCells(r, 0)->BestHeight = 65535;
      holder->AddItem("", t);
      d.Format();
      std::unique_ptr<TRVTablePrintInfo> paper;
      const TRVTableItemFormattingInfo* l = LaidOut(*t, d, *holder, dpi, paper);
      ASSERT_EQ(l->RowTops.size(), static_cast<size_t>(rows));
      int32_t top = 0;
      for (int32_t r = 0; r < rows; ++r) {
        ASSERT_GE(l->RowTops[static_cast<size_t>(r)], top) << "row " << r;
        top = l->RowTops[static_cast<size_t>(r)];
      }
      EXPECT_GT(l->TableHeight, RVLayoutBounds.Max / 2);
      EXPECT_LE(l->TableHeight, RVLayoutBounds.Max);
      if (outer && !dpi) {  // the screen's layout of the table holding it
        EXPECT_GT(outer->Layout.TableHeight, RVLayoutBounds.Max / 2);
        EXPECT_LE(outer->Layout.TableHeight, RVLayoutBounds.Max);
      }
      EXPECT_GT(d.DocumentHeight, 0);
      EXPECT_LE(d.DocumentHeight, RVLayoutBounds.Max);
    }
}

// Column widths each within the layout's range add up within it: columns whose content is as
// wide as the range, a cell merged over them, columns that each want the whole width of a
// table as wide as the range, and on paper fixed column widths scaled to a fine printer. The
// table is laid out up to the range's edge: its width and its columns' lefts never wrap to a
// negative value and never step back.
TEST(LayoutSums, TableColumnWidthsAddUpWithinTheLayoutsRange) {
  constexpr int32_t kCols = 5;
  const int32_t max = RVLayoutBounds.Max;
  // One item as wide as the range: 9,000 characters of text style 1, 65,535 pixels apart.
  const std::string wide(9000, 'a');
  // A table of empty cells, added to doc.
  auto table = [](TCustomRVData& doc, int32_t rows, int32_t cols) {
    auto* t = new TRVTableItemInfo(&doc, rows, cols);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t k = 0; k < cols; ++k) t->GetCells(r, k)->Clear();
    doc.AddItem("", t);
    return t;
  };
  struct Case {
    const char* name;
    // Fills the document; answers the table to look at.
    std::function<TRVTableItemInfo*(TDoc&)> build;
    int32_t dpi;  // laid out for a printer of this resolution (0: the screen)
  } cases[] = {
      {"content as wide as the range in every column",
       [&](TDoc& d) {
         TRVTableItemInfo* t = table(d, 1, kCols);
         for (int32_t c = 0; c < kCols; ++c) t->GetCells(0, c)->AddTextItem(wide, 1, 0);
         return t;
       },
       0},
      {"a cell merged over such columns, as wide as they are",
       [&](TDoc& d) {
         TRVTableItemInfo* t = table(d, 2, kCols);
         for (int32_t c = 0; c < kCols; ++c) t->GetCells(0, c)->AddTextItem(wide, 1, 0);
         t->MergeCells(1, 0, kCols, 1, false);
         t->GetCells(1, 0)->AddTextItem(wide + wide, 1, 0);
         return t;
       },
       0},
      {"lines twice as wide as the range, right-aligned, centred and justified, in a merged cell",
       [&](TDoc& d) {
         TRVTableItemInfo* t = table(d, 2, kCols);
         for (int32_t c = 0; c < kCols; ++c) t->GetCells(0, c)->AddTextItem(wide, 1, 0);
         t->MergeCells(1, 0, kCols, 1, false);
         for (int32_t para = 1; para <= 3; ++para) {
           t->GetCells(1, 0)->AddTextItem(wide, 1, para);
           t->GetCells(1, 0)->AddTextItem(wide, 1, para);
           t->GetCells(1, 0)->GetItem(t->GetCells(1, 0)->ItemCount() - 1)->SetSameAsPrev(true);
         }
         return t;
       },
       0},
      {"every column wanting the whole of a table as wide as the range (in a cell that wide)",
       [&](TDoc& d) {
         TRVTableItemInfo* outer = table(d, 2, 1);
         outer->GetCells(0, 0)->AddTextItem(wide, 1, 0);
         TRVTableItemInfo* t = table(*outer->GetCells(1, 0), 1, kCols);
         t->BestWidth = -100;
         for (int32_t c = 0; c < kCols; ++c) t->GetCells(0, c)->BestWidth = -100;
         return t;
       },
       0},
      {"borders, spacings and padding at their bounds, in a paragraph indented at the bound",
       [&](TDoc& d) {
         auto* p = d.GetRVStyle()->ParaStyles()->Items(0);
         p->LeftIndent = p->RightIndent = p->FirstIndent = 65535;
         TRVTableItemInfo* t = table(d, 1, kCols);
         t->BorderWidth = t->CellBorderWidth = t->CellPadding = 255;
         t->CellHSpacing = t->BorderHSpacing = 255;
         for (int32_t c = 0; c < kCols; ++c) t->GetCells(0, c)->AddTextItem(wide, 1, 0);
         return t;
       },
       0},
      {"tables nested three deep, every cell's content as wide as the range",
       [&](TDoc& d) {
         TRVTableItemInfo* t = table(d, 1, 2);
         TRVTableItemInfo* mid = table(*t->GetCells(0, 1), 1, 2);
         TRVTableItemInfo* in = table(*mid->GetCells(0, 1), 1, kCols);
         for (int32_t c = 0; c < kCols; ++c) {
           t->GetCells(0, 0)->AddTextItem(wide, 1, 0);
           mid->GetCells(0, 0)->AddTextItem(wide, 1, 0);
           in->GetCells(0, c)->AddTextItem(wide, 1, 0);
         }
         return t;
       },
       0},
      {"fixed column widths on a 4,800-dpi printer",
       [&](TDoc& d) {
         TRVTableItemInfo* t = table(d, 1, 700);
         for (int32_t c = 0; c < t->ColCount(); ++c) t->GetCells(0, c)->BestWidth = 65535;
         return t;
       },
       4800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->CharSpacing = 65535;
    // Paragraph styles 1-3: unbroken lines aligned right, centred and justified.
    while (style.ParaStyles()->Count() < 4) style.ParaStyles()->Add();
    style.ParaStyles()->Items(1)->Alignment = rvaRight;
    style.ParaStyles()->Items(2)->Alignment = rvaCenter;
    style.ParaStyles()->Items(3)->Alignment = rvaJustify;
    for (int32_t para = 1; para <= 3; ++para) style.ParaStyles()->Items(para)->Options.Include(rvpaoNoWrap);
    TDoc d(&style);
    TRVTableItemInfo* t = c.build(d);
    d.Format();
    std::unique_ptr<TRVTablePrintInfo> paper;
    const TRVTableItemFormattingInfo* l = LaidOut(*t, d, d, c.dpi, paper);
    if (paper) EXPECT_EQ(paper->Width, l->TableWidth);
    const int32_t cols = t->ColCount();
    ASSERT_EQ(l->ColumnLefts.size(), static_cast<size_t>(cols));
    EXPECT_GT(l->TableWidth, max / 2) << "as wide as its columns, up to the range";
    EXPECT_LE(l->TableWidth, max);
    int32_t left = 0;
    for (int32_t k = 0; k < cols; ++k) {
      EXPECT_GE(l->ColumnLefts[static_cast<size_t>(k)], left) << "column " << k;
      EXPECT_GE(l->ColumnWidths[static_cast<size_t>(k)], 0) << "column " << k;
      left = l->ColumnLefts[static_cast<size_t>(k)];
    }
    EXPECT_LE(left, max);
    EXPECT_GE(d.DocumentWidth, 0);
    EXPECT_LE(d.DocumentWidth, max);
    if (!c.dpi) {
      for (int32_t r = 0; r < t->RowCount(); ++r)
        for (int32_t k = 0; k < cols; ++k)
          if (TRVTableCellData* cell = t->GetCells(r, k)) {
            EXPECT_GE(cell->Left, 0) << r << "," << k;
            EXPECT_GE(cell->Width, 0) << r << "," << k;
            for (int32_t i = 0; i < cell->View()->DrawLines.Count(); ++i)
              EXPECT_GE(cell->View()->DrawLines[i]->Left, 0) << r << "," << k << " line " << i;
          }
      TRecordingCanvas canvas(600, 400);
      EXPECT_NO_THROW(d.PaintTo(canvas, TRect{0, 0, 600, 400}));
      // Its RTF: the cells' right edges in twips, never wrapped, and read back as a table.
      const std::string rtf = Rtf(d);
      long long right = 0;
      for (size_t at = rtf.find('\\'); at != std::string::npos; at = rtf.find('\\', at + 1)) {
        if (rtf.compare(at, 6, "\\trowd") == 0) right = 0;
        if (rtf.compare(at, 6, "\\cellx") != 0) continue;
        const long long x = std::atoll(rtf.c_str() + at + 6);
        EXPECT_GE(x, right) << rtf.substr(at, 20);
        right = x;
      }
      TDoc back(&style);
      ASSERT_NO_FATAL_FAILURE(LoadRtf(back, rtf));
      EXPECT_NE(First<TRVTableItemInfo>(back), nullptr);
    }
  }
}

// A negative spacing in a cell's paragraphs pulls a paragraph up to the line before it at
// most, as in the body: no line of the cell stands above the cell's top, and the cell and
// its row are as tall as their lines.
TEST(LayoutSums, NegativeSpacingInACellPullsAParagraphUpToTheLineBeforeItAtMost) {
  TRVStyle style(nullptr);
  while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
  style.ParaStyles()->Items(1)->SpaceBefore = -200;
  TDoc d(&style);
  auto* t = new TRVTableItemInfo(&d, 1, 1);
  TRVTableCellData* cell = t->GetCells(0, 0);
  cell->Clear();
  for (int i = 0; i < 4; ++i) cell->AddTextItem("line " + std::to_string(i), 0, 1);
  d.AddItem("", t);
  d.AddTextItem("after", 0, 0);
  d.Format();
  TRVTableCellView* v = cell->View();
  ASSERT_EQ(v->DrawLines.Count(), 4);
  int32_t top = 0, bottom = 0;
  for (int32_t i = 0; i < v->DrawLines.Count(); ++i) {
    EXPECT_GE(v->DrawLines[i]->Top, top) << "line " << i;
    top = v->DrawLines[i]->Top;
    bottom = std::max(bottom, top + v->DrawLines[i]->Height);
  }
  EXPECT_GE(v->DocumentHeight, bottom);
  EXPECT_GE(t->Layout.TableHeight, bottom);
}

// The same rows as a table nested in a cell: the nested table's lead cells keep the indent,
// read into an empty document and pasted between two paragraphs of a document.
TEST(RTFTableRows, ANestedRowStartingAwayFromTheEarlierRowsKeepsItsIndent) {
  const char* first = "\\itap2 a\\nestcell b\\nestcell{\\*\\nesttableprops\\trowd\\trgaph108\\trleft0\\cellx1000\\cellx4000\\nestrow}";
  struct {
    const char* name;
    const char* row;
    const char* widths;
  } cases[] = {
      {"beyond", "\\itap2 c\\nestcell{\\*\\nesttableprops\\trowd\\trgaph108\\trleft4500\\cellx6000\\nestrow}",
       "[67][200][0][0]\n[286]--[100]\n"},
      {"inside", "\\itap2 c\\nestcell{\\*\\nesttableprops\\trowd\\trgaph108\\trleft2500\\cellx4000\\nestrow}",
       "[67][200]-\n[152]-[100]\n"},
      {"before", "\\itap2 c\\nestcell{\\*\\nesttableprops\\trowd\\trgaph108\\trleft-500\\cellx4000\\nestrow}",
       "[19][67][200]\n[300]--\n"},
      {"at the first boundary", "\\itap2 c\\nestcell{\\*\\nesttableprops\\trowd\\trgaph108\\trleft0\\cellx4000\\nestrow}",
       "[67][200]\n[267]-\n"},
      {"at an inner boundary",
       "\\itap2 c\\nestcell{\\*\\nesttableprops\\trowd\\trgaph108\\trleft1000\\cellx4000\\nestrow}",
       "[67][200]\n[52][200]\n"},
  };
  for (const auto& c : cases)
    for (const bool paste : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (paste ? ", pasted" : ", loaded"));
      TRVStyle style(nullptr);
      TDoc d(&style);
      ASSERT_NO_FATAL_FAILURE(ReadRtf(d,
                                      std::string("{\\rtf1\\ansi\\trowd\\cellx9000\\pard\\intbl ") + first + c.row +
                                          "\\pard\\intbl x\\cell\\row\\pard after\\par}",
                                      paste));
      auto* outer = First<TRVTableItemInfo>(d);
      ASSERT_NE(outer, nullptr);
      ASSERT_NE(outer->GetCells(0, 0), nullptr);
      auto* t = First<TRVTableItemInfo>(*outer->GetCells(0, 0));
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(Widths(*t), c.widths);
    }
}

// A native save writes the style tables and the document properties with the document, once:
// a table's cells write neither again, and answer their row's flags, not the control's.
TEST(TableNativeSave, CellsWriteNoStyleTablesOrDocumentPropertiesOfTheirOwn) {
  TRVStyle style(nullptr);
  TDoc d(&style);
  d.Props.Add("Title=Ten by five");
  d.Props.Add("Author=Pelvar");
  auto* t = new TRVTableItemInfo(&d, 10, 5);
  for (int32_t r = 0; r < 10; ++r)
    for (int32_t c = 0; c < 5; ++c) {
      t->GetCells(r, c)->Clear();
      t->GetCells(r, c)->AddTextItem("x", 0, 0);
    }
  d.AddItem("", t);
  EXPECT_NE(d.GetFlags() & 0x100, 0);
  EXPECT_EQ(t->GetCells(3, 2)->GetFlags() & 0x100, 0);
  const std::string bytes = Native(d);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Title=Ten by five"), 1u);
  EXPECT_EQ(count("-9 2 0 0 0 0 1\r\n"), 1u);  // the text-style table
  EXPECT_LT(bytes.size(), 12000u);
  TDoc back(&style);
  ASSERT_TRUE(LoadNative(back, bytes));
  ASSERT_EQ(back.Props.Count(), 2);
  EXPECT_EQ(back.Props.Get(0), "Title=Ten by five");
  ASSERT_NE(First<TRVTableItemInfo>(back), nullptr);
  EXPECT_EQ(First<TRVTableItemInfo>(back)->RowCount(), 10);
}

// A cell's content is written to HTML on the cell's own colour: a bullet in a yellow cell is
// drawn on yellow, in every yellow cell the same one image.
TEST(TableHtml, ACellsContentIsWrittenOnTheCellsColour) {
  TCustomImageList list(nullptr, 4, 2);
  TPixelImage img(4, 2, 0xFFFF0000u);
  img.Set(3, 0, 0), img.Set(3, 1, 0);
  list.AddPixels(img);
  for (const bool css : {false, true}) {
    SCOPED_TRACE(css ? "CSS" : "plain");
    TRVStyle style(nullptr);
    TDoc d(&style);
    auto* t = new TRVTableItemInfo(&d, 1, 3);
    t->Color = clNone;
    for (int32_t c = 0; c < 3; ++c) {
      TRVTableCellData* cell = t->GetCells(0, c);
      cell->Clear();
      cell->Color = c < 2 ? clYellow : clAqua;
      auto* b = new TRVBulletItemInfo(cell);
      b->ImageList = &list;
      b->ImageIndex = 0;
      b->ParaNo = 0;
      cell->AddItem("", b);
    }
    d.AddItem("", t);
    // The pictures go into a folder of the test's own, not the current one.
    test::TempDir dir("cellcolour");
    const std::string path = dir.Path() + "/";
    TMemoryStream html;
    int32_t no = 0;
    TColor cur = clNone;
    ASSERT_TRUE(css ? d.SaveHTMLToStreamEx(html, path, "t", "img", "", "", "", 0, clWhite, cur, no, 0, 0, 0, 0, nullptr)
                    : d.SaveHTMLToStream(html, path, "t", "img", 0, clWhite, no, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(d.ImageColors, (std::vector<TColor>{clYellow, clYellow, clAqua}));
    EXPECT_TRUE(std::filesystem::exists(path + "img1.jpg"));
  }
}

// The XHTML with CSS writes cell sizes with their units: pixels, or percent.
TEST(TableHtml, XhtmlCellSizesCarryTheirUnits) {
  TRVStyle style(nullptr);
  TDoc d(&style);
  auto* t = new TRVTableItemInfo(&d, 1, 2);
  t->GetCells(0, 0)->BestWidth = 120;
  t->GetCells(0, 0)->BestHeight = 40;
  t->GetCells(0, 1)->BestWidth = -50;
  d.AddItem("", t);
  TMemoryStream m;
  int32_t no = 0;
  TColor cur = clNone;
  ASSERT_TRUE(d.SaveHTMLToStreamEx(m, "", "t", "img", "", "", "", rvsoXHTML, clWhite, cur, no, 0, 0, 0, 0, nullptr));
  const std::string h(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  EXPECT_NE(h.find("width: 120px;"), std::string::npos) << h;
  EXPECT_NE(h.find("height: 40px;"), std::string::npos) << h;
  EXPECT_NE(h.find("width: 50%;"), std::string::npos) << h;
  EXPECT_EQ(h.find("width: 120;"), std::string::npos) << h;
}

}  // namespace rvtablefieldsandoutputs_test
}  // namespace pelvar

namespace pelvar {
namespace rvtablefieldsandoutputs_test {

// The paragraphs of a document and of its cells, and the kinds of their items.
std::string Shape(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    TCustomRVItemInfo* it = d.GetItem(i);
    if (i > 0 && it->IsParaStart()) out += "/";
    out += it->StyleNo >= 0 ? d.GetItemTextRaw(i) : "#" + std::to_string(it->StyleNo);
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(it)) {
      out += "{";
      t->ForEachCell([&](TRVTableCellData* c) { out += Shape(*c) + ";"; });
      out += "}";
    }
  }
  return out;
}

// A native file whose read fails part-way (cut after any of its lines) leaves a document that
// is saved whole: after a change of its paragraphs' style its save reads back the same.
TEST(NativeFailedRead, APartlyReadDocumentSavesWhole) {
  TRVStyle style(nullptr);
  style.ListStyles()->Add()->Levels()->Add()->ListType = rvlstDecimal;
  style.ParaStyles()->Add()->LeftIndent = 20;
  TDoc d(&style);
  d.AddTextItem("first", 0, 0);
  auto* marker = new TRVMarkerItemInfo(&d);
  marker->StyleNo = rvsListMarker;
  marker->ListNo = 0;
  marker->ParaNo = 0;
  d.AddItem("", marker);
  d.AddTextItem("item", 0, -1);
  auto* t = new TRVTableItemInfo(&d, 2, 2);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 2; ++c) {
      t->GetCells(r, c)->Clear();
      t->GetCells(r, c)->AddTextItem("c" + std::to_string(r) + std::to_string(c), 0, 0);
    }
  d.AddItem("", t);
  d.AddTextItem("last", 0, 0);
  const std::string whole = Native(d);
  size_t cuts = 0;
  for (size_t at = whole.find("\r\n"); at != std::string::npos; at = whole.find("\r\n", at + 1)) {
    const std::string part = whole.substr(0, at + 2) + "x y z\r\n";
    TDoc read(&style);
    LoadNative(read, part);
    for (int32_t i = 0; i < read.ItemCount(); ++i) read.GetItem(i)->ParaNo = 1;
    const std::string again = Native(read);
    TDoc back(&style);
    ASSERT_TRUE(LoadNative(back, again)) << "cut at " << at << "\n" << Shape(read) << "\n" << again;
    EXPECT_EQ(Shape(back), Shape(read)) << "cut at " << at;
    ++cuts;
  }
  EXPECT_GT(cuts, 10u);
}

}  // namespace rvtablefieldsandoutputs_test
}  // namespace pelvar
