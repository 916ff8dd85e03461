// A table printed as part of a whole document, on 600-dpi page images: laid out for the
// paper with the table's own print record, drawn on its page with its text and borders,
// and a table taller than a page cut between rows over several pages, its heading row
// repeated on each of them and no row cut in two. Every sum of printing (page tops, the parts
// of a split table, header and footer heights) stays within the layout's range.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>

#include "platform/qt/qt_canvas.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/model/RVBounds.h"
#include "richtext/view/CRVPrintData.h"
#include "richtext/view/DocView.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

constexpr int32_t kDpi = 600;
// A 3 x 2 inch page with quarter-inch margins.
constexpr int32_t kPageW = 3 * kDpi, kPageH = 2 * kDpi, kMargin = kDpi / 4;

// The printing component of the tests: pages at 600 dpi, a page starting with the first line
// that does not fit on the page before; an item that may be split is cut into parts that
// fill the pages, as long as the item agrees.
class TTablePaginator : public TRVPrintComponent {
 public:
  explicit TTablePaginator(TCustomDocView* view) : view_(view), canvas_(NewPage()) {}
  TCustomDocView* SourceView() override { return view_; }
  TCanvas* PrinterCanvas() override { return canvas_.get(); }
  void GetDeviceResolution(int32_t& ppix, int32_t& ppiy) override { ppix = ppiy = kDpi; }

  static std::unique_ptr<TQtImageCanvas> NewPage() {
    auto c = std::make_unique<TQtImageCanvas>(kPageW, kPageH, clWhite);
    c->Font().SetPixelsPerInch(kDpi);
    return c;
  }

  void Paginate(TCustomMainPtblRVData& d) {
    d.TmpLM = d.TmpTM = kMargin;
    d.PageWidth = kPageW - 2 * kMargin;
    d.PageHeight = kPageH - 2 * kMargin;
    d.FormatForPrinting();
    d.Pages.Clear();
    TRVPageInfo* page = d.Pages.Add();
    int32_t page_top = 0;
    for (int32_t i = 0; i < d.DrawLines.Count(); ++i) {
      TRVDrawLineInfo* l = d.DrawLines[i];
      if (!l->FromNewLine) continue;
      int32_t bottom = l->Top + l->Height;
      for (int32_t j = i + 1; j < d.DrawLines.Count() && !d.DrawLines[j]->FromNewLine; ++j)
        bottom = std::max(bottom, d.DrawLines[j]->Top + d.DrawLines[j]->Height);
      if (bottom - page_top <= d.PageHeight) continue;
      const bool page_start = i == page->StartDrawItemNo;
      if (l->InitSplit()) {
        auto* multi = static_cast<TRVMultiDrawItemInfo*>(l);
        int32_t room = page_top + d.PageHeight - l->Top;
        if (!page_start && !l->CanSplitFirst(room)) {
          page = d.Pages.Add();
          page->StartDrawItemNo = i;
          page->StartY = page->StartY2 = page_top = l->Top;
          room = d.PageHeight;
        }
        if (page->StartDrawItemNo == i) page->StartPart = 1;
        // The parts add up in 64 bits; a page record holds 32.
        int64_t done = 0;
        for (size_t part = 0; l->SplitAt(room); ++part) {
          done += multi->PartsList[part]->Height;
          page = d.Pages.Add();
          page->StartDrawItemNo = i;
          page->StartPart = static_cast<int32_t>(part) + 2;
          page->StartY = RVPageBounds(l->Top + done);
          room = d.PageHeight;
        }
        // What follows the last part stands below it.
        page_top = page->StartY2 = l->Top + l->Height - multi->PartsList.back()->Height;
        if (d.Pages.Count() == 1) page->StartY = page->StartY2;
        continue;
      }
      if (page_start) continue;
      page = d.Pages.Add();
      page->StartDrawItemNo = i;
      page->StartY = page->StartY2 = page_top = l->Top;
    }
  }

 private:
  TCustomDocView* view_;
  std::unique_ptr<TQtImageCanvas> canvas_;
};

// Pixel classes of the coloured ink (anti-aliased text keeps its hue).
bool Reddish(TColor c) {
  const int32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return r > g + 80 && r > b + 80;
}
bool Greenish(TColor c) {
  const int32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return g > r + 60 && g > b + 60;
}
bool Blue(TColor c) { return c == 0xFF0000; }

// Bands of rows of the printable area that hold a pixel of the class: (top, bottom) each.
std::vector<std::pair<int32_t, int32_t>> Bands(const TQtImageCanvas& c, bool (*is)(TColor)) {
  std::vector<std::pair<int32_t, int32_t>> bands;
  bool before = false;
  for (int32_t y = kMargin; y < kPageH - kMargin; ++y) {
    bool inked = false;
    for (int32_t x = kMargin; x < kPageW - kMargin && !inked; ++x) inked = is(c.PixelAt(x, y));
    if (inked && !before) bands.push_back({y, y + 1});
    if (inked) bands.back().second = y + 1;
    before = inked;
  }
  return bands;
}

class TablePrintTest : public viewtest::TQtSuite {
 protected:
  TablePrintTest() {
    view.SetStyle(&style);
    view.Color = clWindow;
    red = style.TextStyles()->Count();
    style.TextStyles()->Add()->Color = 0x0000FF;
    green = style.TextStyles()->Count();
    style.TextStyles()->Add()->Color = 0x008000;
  }
  // A table of rows x 1 (or 2) cells "Row r" in red, framed and ruled in blue.
  TRVTableItemInfo* AddTable(int32_t rows, int32_t cols) {
    auto* t = new TRVTableItemInfo(view.RVData.get(), rows, cols);
    t->BorderWidth = 2;
    t->BorderColor = t->CellBorderColor = 0xFF0000;
    t->BorderStyle = rvtbColor;
    t->CellBorderStyle = rvtbColor;
    t->CellBorderWidth = 1;
    t->CellPadding = 3;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        TRVTableCellData* cell = t->GetCells(r, c);
        cell->Clear();
        cell->AddTextItem("Row " + std::to_string(r), red, 0);
      }
    view.RVData->AddItem("", t);
    return t;
  }
  TRVStyle style{nullptr};
  TCustomDocView view;
  // Text styles of red and green text.
  int32_t red = 0, green = 0;
};

TEST_F(TablePrintTest, ATableOfTheDocumentPrintsItsTextAndBordersOnItsPage) {
  view.RVData->AddTextItem("Before", 0, 0);
  AddTable(2, 2);
  view.RVData->AddTextItem("After", 0, 0);
  TTablePaginator pc(&view);
  TCustomMainPtblRVData doc(&pc);
  pc.Paginate(doc);
  ASSERT_EQ(doc.DrawLines.Count(), 3);
  for (const bool preview : {false, true}) {
    auto page = TTablePaginator::NewPage();
    doc.DrawPage(1, *page, preview, false);
    const TRVDrawLineInfo* d = doc.DrawLines[1];
    const int32_t top = kMargin + d->Top, left = kMargin + d->Left;
    // The two rows of cell text, inside the table's rectangle.
    const auto reds = Bands(*page, Reddish);
    EXPECT_EQ(reds.size(), 2u) << preview;
    if (reds.size() == 2) {
      EXPECT_GT(reds[0].first, top);
      EXPECT_LT(reds[1].second, top + d->Height);
    }
    // The blue outer frame: its left side down the whole table and its top edge across it.
    int32_t left_side = 0, top_edge = 0;
    for (int32_t y = top; y < top + d->Height; ++y) left_side += Blue(page->PixelAt(left, y));
    for (int32_t x = left; x < left + d->Width; ++x) top_edge += Blue(page->PixelAt(x, top));
    EXPECT_GE(left_side, d->Height - 2) << preview;
    EXPECT_GE(top_edge, d->Width - 2) << preview;
    // The text after it, below it.
    int32_t after_ink = 0;
    for (int32_t y = top + d->Height + 1; y < kPageH - kMargin; ++y)
      for (int32_t x = kMargin; x < kPageW - kMargin; x += 2) after_ink += page->PixelAt(x, y) == clBlack;
    EXPECT_GT(after_ink, 0) << preview;
  }
  // Laid out for the paper by the table itself, at the printer's resolution: one page.
  EXPECT_EQ(doc.Pages.Count(), 1);
  auto* info = dynamic_cast<TRVTablePrintInfo*>(doc.DrawLines[1]);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(doc.DrawLines[1]->Height, info->PrintLayout.TableHeight);
  EXPECT_GT(doc.DrawLines[1]->Height, 2 * (doc.DrawLines[0]->Height));
}

// 30 rows, the first a heading row in green: about three rows of text a inch, over four pages.
TEST_F(TablePrintTest, ATableTallerThanAPageContinuesBetweenRowsOnTheNextPages) {
  view.RVData->AddTextItem("Before", 0, 0);
  TRVTableItemInfo* t = AddTable(30, 1);
  t->HeadingRowCount = 1;
  t->GetCells(0, 0)->Clear();
  t->GetCells(0, 0)->AddTextItem("Heading", green, 0);
  view.RVData->AddTextItem("After", 0, 0);
  TTablePaginator pc(&view);
  TCustomMainPtblRVData doc(&pc);
  pc.Paginate(doc);
  auto* info = dynamic_cast<TRVTablePrintInfo*>(doc.DrawLines[1]);
  ASSERT_NE(info, nullptr);
  ASSERT_GE(info->PartsList.size(), 3u);
  ASSERT_EQ(doc.Pages.Count(), static_cast<int32_t>(info->PartsList.size()));
  size_t body_rows = 0;
  int32_t band_height = -1;
  for (int32_t p = 1; p <= doc.Pages.Count(); ++p) {
    auto page = TTablePaginator::NewPage();
    doc.DrawPage(p, *page, false, false);
    const auto reds = Bands(*page, Reddish), greens = Bands(*page, Greenish);
    const TRVTablePrintPart* part = info->Part(p - 1);
    // Every part repeats the heading row above its own rows, all of them whole.
    ASSERT_EQ(greens.size(), 1u) << "page " << p;
    ASSERT_EQ(reds.size(), static_cast<size_t>(part->RowCount)) << "page " << p;
    ASSERT_FALSE(reds.empty()) << "page " << p;
    EXPECT_LT(greens[0].second, reds[0].first) << "page " << p;
    for (const auto& [y0, y1] : reds) {
      if (band_height < 0) band_height = y1 - y0;
      EXPECT_NEAR(y1 - y0, band_height, 1) << "page " << p << " at " << y0;
    }
    // Nothing falls off the page: the part's bottom frame lies inside the printable area.
    const auto blue = Bands(*page, Blue);
    ASSERT_FALSE(blue.empty());
    EXPECT_LE(blue.back().second, kPageH - kMargin) << "page " << p;
    EXPECT_GT(blue.back().second, reds.back().second) << "page " << p;
    body_rows += reds.size();
    // The continued parts start at the top of the page.
    if (p > 1) {
      EXPECT_LT(blue.front().first - kMargin, 10) << "page " << p;
    }
  }
  EXPECT_EQ(body_rows, 29u);
}

// What a printing component exports of the page it prepares: the items on that page, and of
// a table split over pages the part printed there, also on a middle page the table fills.
TEST_F(TablePrintTest, ThePageBeingPreparedExportsItsItemsAndTheTablePartsOnIt) {
  view.RVData->AddTextItem("Before", 0, 0);
  AddTable(40, 1);
  view.RVData->AddTextItem("After", 0, 0);
  TTablePaginator pc(&view);
  TCustomMainPtblRVData doc(&pc);
  pc.Paginate(doc);
  auto* info = dynamic_cast<TRVTablePrintInfo*>(doc.DrawLines[1]);
  ASSERT_NE(info, nullptr);
  const int32_t pages = doc.Pages.Count();
  ASSERT_GE(pages, 3);
  ASSERT_EQ(info->PartsList.size(), static_cast<size_t>(pages));
  struct Range {
    int32_t a, ao, b, bo;
    TRVMultiDrawItemPart *sp, *ep;
  };
  const auto range = [&](int32_t kind) {
    Range r{};
    doc.GetSelectionBounds(kind, r.a, r.ao, r.b, r.bo, r.sp, r.ep);
    return r;
  };
  for (int32_t p = 1; p <= pages; ++p) {
    doc.PrintingPageNo = p;
    const Range r = range(2);
    SCOPED_TRACE("page " + std::to_string(p));
    // The first page starts with "Before" and ends in the table's first part; the last
    // starts in the table's last part and ends after "After"; the pages between hold one
    // part each, which both ends of the range name.
    EXPECT_EQ(r.a, p == 1 ? 0 : 1);
    EXPECT_EQ(r.ao, p == 1 ? 1 : 0);
    EXPECT_EQ(r.b, p == pages ? 2 : 1);
    EXPECT_EQ(r.bo, p == pages ? 6 : 1);
    EXPECT_EQ(r.sp, p == 1 ? nullptr : info->Part(p - 1));
    EXPECT_EQ(r.ep, p == pages ? nullptr : info->Part(p - 1));
  }
  // The whole document and a page number outside the page list name no parts.
  for (int32_t page : {0, pages + 1}) {
    doc.PrintingPageNo = page;
    for (int32_t kind : {0, 2}) {
      const Range r = range(kind);
      EXPECT_EQ(r.a, 0);
      EXPECT_EQ(r.b, 2);
      EXPECT_EQ(r.sp, nullptr);
      EXPECT_EQ(r.ep, nullptr);
    }
  }
}

// Printing sums values each within the layout's range over the pages: a document as tall as
// the range on paper, with a header and a footer as tall, gets device heights for them (not
// the failed scaling's -1) and page tops that never step back; a table whose repeated heading
// row is as tall as the range is cut into parts that together stay within it, so that a
// printing component can add them up into page tops, and each of its pages prints; a
// right-aligned line as wide as the range (in the body, in a nested table's cell) starts at
// the left margin or later and prints.
class LayoutSums : public TablePrintTest {};

TEST_F(LayoutSums, EveryPrintedSumStaysWithinTheLayoutsRange) {
  const int32_t max = RVLayoutBounds.Max;
  while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
  // Paragraph style 1: the largest spacings around and between the lines.
  style.ParaStyles()->Items(1)->SpaceBefore = 65535;
  style.ParaStyles()->Items(1)->SpaceAfter = 65535;
  style.ParaStyles()->Items(1)->LineSpacing = 65535;
  struct Case {
    const char* name;
    std::function<void(TCustomMainPtblRVData&)> build;
    bool tall = true;  // as tall as the range (else as wide)
  } cases[] = {
      {"a document as tall as the range, with a header and a footer as tall",
       [this](TCustomMainPtblRVData& doc) {
         for (int32_t i = 0; i < 5000; ++i) view.RVData->AddTextItem("line", red, 1);
         doc.HeaderY = doc.FooterY = RVLayoutBounds.Max;
       }},
      {"a table repeating a heading row as tall as the range",
       [this](TCustomMainPtblRVData&) {
         style.TextStyles()->Items(0)->Size = 1638;
         TRVTableItemInfo* t = AddTable(12, 1);
         t->HeadingRowCount = 1;
         t->PrintOptions.Include(rvtoRowsSplit);
         for (int32_t i = 0; i < 400; ++i) t->GetCells(0, 0)->AddTextItem("Heading", 0, 1);
       }},
      {"a right-aligned line as wide as the range, in the body and in a cell of a nested table",
       [this](TCustomMainPtblRVData&) {
         while (style.ParaStyles()->Count() < 3) style.ParaStyles()->Add();
         style.ParaStyles()->Items(2)->Alignment = rvaRight;
         style.ParaStyles()->Items(2)->Options.Include(rvpaoNoWrap);
         const int32_t wide = style.TextStyles()->Count();
         style.TextStyles()->Add()->CharSpacing = 65535;
         view.RVData->AddTextItem(std::string(33000, 'w'), wide, 2);
         TRVTableItemInfo* t = AddTable(1, 1);
         auto* inner = new TRVTableItemInfo(t->GetCells(0, 0), 1, 1);
         inner->GetCells(0, 0)->Clear();
         inner->GetCells(0, 0)->AddTextItem(std::string(33000, 'w'), wide, 2);
         t->GetCells(0, 0)->AddItem("", inner);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.RVData->Clear();
    TTablePaginator pc(&view);
    TCustomMainPtblRVData doc(&pc);
    c.build(doc);
    pc.Paginate(doc);
    ASSERT_GT(doc.DrawLines.Count(), 0);
    if (c.tall) EXPECT_GT(doc.DocumentHeight, max / 2);
    EXPECT_LE(doc.DocumentHeight, max);
    EXPECT_EQ(doc.HeaderHeight, doc.HeaderY ? max : 0);
    EXPECT_EQ(doc.FooterHeight, doc.FooterY ? max : 0);
    for (int32_t i = 0; i < doc.DrawLines.Count(); ++i) {
      EXPECT_GE(doc.DrawLines[i]->Left, 0) << "draw item " << i;
      EXPECT_GE(doc.DrawLines[i]->Width, 0) << "draw item " << i;
    }
    // Split items: their parts together within the range.
    for (int32_t i = 0; i < doc.DrawLines.Count(); ++i)
      if (auto* multi = dynamic_cast<TRVMultiDrawItemInfo*>(doc.DrawLines[i])) {
        int64_t sum = 0;
        for (const auto& part : multi->PartsList) {
          EXPECT_GT(part->Height, 0);
          sum += part->Height;
        }
        EXPECT_LE(sum, max) << "draw item " << i;
      }
    int32_t top = INT32_MIN;
    for (int32_t p = 1; p <= doc.Pages.Count(); ++p) {
      EXPECT_GE(doc.GetTopCoord(p), top) << "page " << p;
      top = doc.GetTopCoord(p);
    }
    // The first pages, those a split item continues on and the last.
    for (int32_t p = 1; p <= doc.Pages.Count(); ++p) {
      if (p > 3 && p < doc.Pages.Count() && doc.Pages.Items(p - 1)->StartPart < 2) continue;
      auto page = TTablePaginator::NewPage();
      EXPECT_NO_THROW(doc.DrawPage(p, *page, false, false)) << "page " << p;
    }
  }
}

}  // namespace
}  // namespace pelvar
