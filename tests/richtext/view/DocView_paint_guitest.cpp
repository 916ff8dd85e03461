// What the viewer control shows when Qt paints it (offscreen, the widget grabbed to an
// image): the marks of special characters chosen by the program-wide switch, compared
// pixel by pixel with the same document painted without them. And what a printed page shows
// of a tab (a 600-dpi page image filled through the printing interface): its leader and
// its underline, as on the screen. Justified words carry their gap: overline on the screen,
// background on paper. Soft page breaks shown and cleared.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "platform/qt/qt_canvas.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVStyle.h"
#include "richtext/view/CRVPrintData.h"
#include "richtext/view/DocView.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace docview_paint_guitest {

class ViewerPaintGuiTest : public viewtest::TViewerSuite {
 protected:
  static QImage Shot(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Whether two grabs differ inside the rectangle.
  static bool Differ(const QImage& a, const QImage& b, const TRect& r) {
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x)
        if (a.pixel(x, y) != b.pixel(x, y)) return true;
    return false;
  }
  void TearDown() override { ShownSpecialCharacters = 0x0F; }
};

// The switch holds one value per kind: 1 spaces, 2 no-break spaces, 4 paragraph marks,
// 8 soft hyphens. A space or a no-break space gets its mark only when its own kind is
// chosen, whatever the other kinds are.
TEST_F(ViewerPaintGuiTest, SpaceMarksFollowTheirOwnKindOfTheSwitch) {
  struct Case {
    const char* name;
    const char* text;
    uint8_t shown;
    bool marked;
  };
  const Case cases[] = {
      {"spaces chosen, a space", "a b", 1, true},
      {"no-break spaces chosen, a space", "a b", 2, false},
      {"no-break spaces chosen, a no-break space", "a\xA0" "b", 2, true},
      {"spaces chosen, a no-break space", "a\xA0" "b", 1, false},
      {"paragraph marks chosen, a no-break space", "a\xA0" "b", 4, false},
      {"soft hyphens chosen, a space", "a b", 8, false},
      {"all chosen, a space", "a b", 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Make({c.text});
    v->Options.Include(rvoShowSpecialCharacters);
    const TRVDrawLineInfo* d = v->RVData->DrawLines[0];
    // The text's own cells: the paragraph mark stands after them.
    const TRect text{d->Left, d->Top, d->Left + d->Width, d->Top + d->Height};
    ShownSpecialCharacters = 0;
    const QImage plain = Shot(v.get());
    ShownSpecialCharacters = c.shown;
    const QImage shown = Shot(v.get());
    EXPECT_EQ(Differ(plain, shown, text), c.marked);
  }
}

// The printing tests' page, all on one page.
using viewtest::kDpi, viewtest::kPageW, viewtest::kPageH, viewtest::kMargin;

class TOnePagePrinter : public TRVPrintComponent {
 public:
  explicit TOnePagePrinter(TCustomDocView* view) : view_(view), canvas_(NewPage()) {}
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
    d.Pages.Add();
  }

 private:
  TCustomDocView* view_;
  std::unique_ptr<TQtImageCanvas> canvas_;
};

// "ab", a tab to a stop with a leader of dots, "cd": the printed tab carries its dots, and a
// tab of an underlined text style its underline, as the screen shows them.
TEST_F(ViewerPaintGuiTest, APrintedTabShowsItsLeaderAndItsUnderline) {
  struct Case {
    const char* name;
    const char* leader;
    bool underlined;
  };
  for (const Case& c : {Case{"leader", ".", false}, Case{"underline", "", true}}) {
    SCOPED_TRACE(c.name);
    TRVStyle sheet(nullptr);
    TRVTabInfo* stop = sheet.ParaStyles()->Items(0)->Tabs().Add();
    stop->SetPosition(150);
    stop->Leader = c.leader;
    sheet.TextStyles()->Items(1)->Style = c.underlined ? TFontStyles{fsUnderline} : TFontStyles{};
    TCustomDocView view;
    view.SetStyle(&sheet);
    view.RVData->AddTextItem("ab", 0, 0);
    auto* tab = new TRVTabItemInfo(view.RVData.get());
    tab->StyleNo = rvsTab;
    tab->ParaNo = -1;
    tab->TextStyleNo = 1;
    view.RVData->AddItem("", tab);
    view.RVData->AddTextItem("cd", 0, -1);
    TOnePagePrinter printer(&view);
    TCustomMainPtblRVData doc(&printer);
    printer.Paginate(doc);
    ASSERT_EQ(doc.DrawLines.Count(), 3);
    const TRVDrawLineInfo* d = doc.DrawLines[1];
    ASSERT_GT(d->Width, 400);  // the tab reaches its stop, in device pixels
    auto page = TOnePagePrinter::NewPage();
    doc.DrawPage(1, *page, false, false);
    // Ink inside the tab, away from the text on both sides.
    int32_t ink = 0;
    for (int32_t y = kMargin + d->Top; y < kMargin + d->Top + d->Height; ++y)
      for (int32_t x = kMargin + d->Left + 20; x < kMargin + d->Left + d->Width - 20; ++x)
        if (RV_GetLuminance(page->PixelAt(x, y)) < 128) ++ink;
    EXPECT_GT(ink, 100);
  }
}

// A justified line: the words after the first get the widened gap before them. A word's
// overline runs over its gap and its letters, so that the line's overline is unbroken, as
// its underline is.
TEST_F(ViewerPaintGuiTest, AJustifiedLinesOverlineRunsUnbroken) {
  style.ParaStyles()->Items(0)->Alignment = rvaJustify;
  style.TextStyles()->Items(0)->StyleEx = TRVFontStyles{rvfsOverline};
  style.TextStyles()->Items(0)->Color = clBlack;
  auto v = Make({"aa bb cc dd ee ff gg hh"}, 120, 100);
  // The first line ends where the next starts again at the left.
  int32_t last = 0;
  while (last + 1 < v->RVData->DrawLines.Count() && !v->RVData->DrawLines[last + 1]->FromNewLine) ++last;
  ASSERT_GT(last, 1);
  const TRVDrawLineInfo* first = v->RVData->DrawLines[0];
  const TRVDrawLineInfo* end = v->RVData->DrawLines[last];
  ASSERT_GT(end->SpaceBefore, 0);  // the line is justified
  const QImage shot = Shot(v.get());
  std::string gaps;
  for (int32_t x = first->Left; x < end->Left + end->Width; ++x)
    if ((shot.pixel(x, first->Top) & 0xFFFFFFu) != 0) gaps += std::to_string(x) + " ";
  EXPECT_EQ(gaps, "");
  style.ParaStyles()->Items(0)->Alignment = rvaLeft;
  style.TextStyles()->Items(0)->StyleEx = TRVFontStyles{};
  style.TextStyles()->Items(0)->Color = clWindowText;
}

// Printed, a justified word of a text style with a background colour is filled over its gap
// and its letters: the line's background has no white seams.
TEST_F(ViewerPaintGuiTest, APrintedJustifiedLinesBackgroundHasNoSeams) {
  TRVStyle sheet(nullptr);
  sheet.ParaStyles()->Items(0)->Alignment = rvaJustify;
  sheet.TextStyles()->Items(0)->BackColor = clYellow;
  TCustomDocView view;
  view.SetStyle(&sheet);
  view.RVData->AddTextItem("Horses eat hay and oats, drink water and sleep standing up in their stables at night.",
                           0, 0);
  TOnePagePrinter printer(&view);
  TCustomMainPtblRVData doc(&printer);
  printer.Paginate(doc);
  int32_t last = 0;
  while (last + 1 < doc.DrawLines.Count() && !doc.DrawLines[last + 1]->FromNewLine) ++last;
  ASSERT_GT(last, 1);
  const TRVDrawLineInfo* first = doc.DrawLines[0];
  const TRVDrawLineInfo* end = doc.DrawLines[last];
  ASSERT_GT(end->SpaceBefore, 0);
  auto page = TOnePagePrinter::NewPage();
  doc.DrawPage(1, *page, false, false);
  const int32_t y = kMargin + first->Top + 2;  // above the letters
  int32_t white = 0;
  for (int32_t x = kMargin + first->Left; x < kMargin + end->Left + end->Width; ++x)
    if (page->PixelAt(x, y) == clWhite) ++white;
  EXPECT_EQ(white, 0);

}

// Soft page breaks as a pagination fills them in: each shown at the top of its line in the
// style sheet's colour, except one at the document's very first draw item without a value
// of its own; the control's ClearSoftPageBreaks takes them off the window.
TEST_F(ViewerPaintGuiTest, SoftPageBreaksAreShownAndClearedByTheControl) {
  style.SoftPageBreakColor = clRed;
  auto v = Make({"abc", "def", "ghi"});
  v->Options.Include(rvoShowPageBreaks);
  using TBreak = TCustomRVFormattedData::TRVSoftPageBreakInfo;
  v->RVData->SoftPageBreaks =
      std::make_unique<std::vector<TBreak>>(std::vector<TBreak>{{0, 1, -1}, {1, 1, -1}, {2, 2, -1}});
  auto red_rows = [&] {
    const QImage shot = Shot(v.get());
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < shot.height(); ++y)
      if ((shot.pixel(shot.width() / 2, y) & 0xFFFFFFu) == 0xFF0000u) rows.push_back(y);
    return rows;
  };
  const int32_t top1 = v->RVData->DrawLines[1]->Top, top2 = v->RVData->DrawLines[2]->Top;
  EXPECT_EQ(red_rows(), (std::vector<int32_t>{top1 - 1, top2 - 1}));
  int32_t paints = 0;
  v->OnPaint = [&](TCustomDocView*, TCanvas&, bool) { ++paints; };
  v->show();
  QApplication::processEvents();
  paints = 0;
  v->ClearSoftPageBreaks();
  QApplication::processEvents();
  EXPECT_GT(paints, 0);
  EXPECT_TRUE(red_rows().empty());
  style.SoftPageBreakColor = clBtnFace;
}

}  // namespace docview_paint_guitest
}  // namespace pelvar
