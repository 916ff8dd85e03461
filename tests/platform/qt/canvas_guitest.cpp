#include "platform/qt/qt_canvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/codepage.h"

namespace pelvar {
namespace {

// The tests of this program share one application object; when no other test made one
// this suite makes its own.
class QtCanvasTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "canvas_guitest";
      static char* argv[] = {name, nullptr};
      static QApplication app(argc, argv);
    }
  }
};

bool IsDark(TColor c) { return c != clNone && GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128; }

// The columns (device x) that hold at least one dark pixel in rows top..bottom-1.
std::vector<int32_t> DarkColumns(const TQtImageCanvas& c, int32_t top, int32_t bottom) {
  std::vector<int32_t> cols;
  for (int32_t x = 0; x < c.Image().width(); ++x)
    for (int32_t y = top; y < bottom; ++y)
      if (IsDark(c.PixelAt(x, y))) {
        cols.push_back(x);
        break;
      }
  return cols;
}

TEST_F(QtCanvasTest, FillsAndFiguresCoverThePlatformsPixels) {
  TQtImageCanvas c(40, 40);
  c.Brush().SetColor(clRed);
  c.FillRect(Rect(2, 2, 6, 6));
  EXPECT_EQ(c.Pixel(2, 2), clRed);
  EXPECT_EQ(c.Pixel(5, 5), clRed);
  EXPECT_EQ(c.Pixel(6, 6), clWhite);

  // With a clear pen a rectangle fills one pixel less to the right and the bottom.
  c.Pen().Style = psClear;
  c.Brush().SetColor(clBlue);
  c.Rectangle(10, 10, 20, 20);
  EXPECT_EQ(c.Pixel(18, 18), clBlue);
  EXPECT_EQ(c.Pixel(19, 19), clWhite);

  // A solid pen outlines Left..Right-1 and Top..Bottom-1 around the brush.
  c.Pen().Style = psSolid;
  c.Pen().Color = clBlack;
  c.Brush().SetColor(clLime);
  c.Rectangle(20, 0, 30, 10);
  EXPECT_EQ(c.Pixel(20, 0), clBlack);
  EXPECT_EQ(c.Pixel(29, 9), clBlack);
  EXPECT_EQ(c.Pixel(25, 5), clLime);
  EXPECT_EQ(c.Pixel(30, 10), clWhite);

  // A system colour is drawn as its RGB value.
  c.Brush().SetColor(clBtnFace);
  c.FillRect(Rect(0, 30, 4, 34));
  EXPECT_EQ(c.Pixel(1, 31), RGB(212, 208, 200));
  // A frame in the brush colour, one pixel wide.
  c.Brush().SetColor(clRed);
  c.FrameRect(Rect(30, 30, 36, 36));
  EXPECT_EQ(c.Pixel(30, 33), clRed);
  EXPECT_EQ(c.Pixel(35, 35), clRed);
  EXPECT_EQ(c.Pixel(33, 33), clWhite);
}

TEST_F(QtCanvasTest, WidePensEllipsesAndPolygons) {
  TQtImageCanvas c(60, 60);
  // An inside-frame pen keeps its whole width inside the figure.
  c.Pen().Style = psInsideFrame;
  c.Pen().Width = 3;
  c.Pen().Color = clNavy;
  c.Brush().SetColor(clYellow);
  c.Rectangle(0, 0, 20, 20);
  EXPECT_EQ(c.Pixel(0, 10), clNavy);
  EXPECT_EQ(c.Pixel(2, 10), clNavy);
  EXPECT_EQ(c.Pixel(3, 10), clYellow);
  EXPECT_EQ(c.Pixel(19, 19), clNavy);
  EXPECT_EQ(c.Pixel(20, 10), clWhite);

  c.Pen().Style = psSolid;
  c.Pen().Width = 1;
  c.Pen().Color = clBlack;
  c.Brush().SetColor(clRed);
  c.Ellipse(30, 0, 50, 20);
  EXPECT_EQ(c.Pixel(40, 10), clRed);
  EXPECT_EQ(c.Pixel(30, 0), clWhite);  // corners lie outside
  EXPECT_EQ(c.Pixel(49, 19), clWhite);

  c.Brush().SetColor(clGreen);
  c.Polygon({{0, 30}, {20, 30}, {0, 50}});
  EXPECT_EQ(c.Pixel(3, 33), clGreen);
  EXPECT_EQ(c.Pixel(18, 48), clWhite);
  EXPECT_EQ(c.Pixel(10, 30), clBlack);  // the outline
}

TEST_F(QtCanvasTest, LinesLeaveOutTheirEndPoint) {
  TQtImageCanvas c(20, 20);
  c.Pen().Color = clBlack;
  c.MoveTo(0, 5);
  c.LineTo(10, 5);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c.Pixel(x, 5), clBlack) << x;
  EXPECT_EQ(c.Pixel(10, 5), clWhite);
  c.MoveTo(3, 0);
  c.LineTo(3, 3);
  EXPECT_EQ(c.Pixel(3, 2), clBlack);
  EXPECT_EQ(c.Pixel(3, 3), clWhite);

  // A dotted pen: three on, three off.
  c.Pen().Style = psDot;
  c.Brush().SetStyle(bsClear);
  c.Polyline({{0, 10}, {12, 10}});
  const TColor want[] = {clBlack, clBlack, clBlack, clWhite, clWhite, clWhite, clBlack};
  for (int x = 0; x < 7; ++x) EXPECT_EQ(c.Pixel(x, 10), want[x]) << x;
}

// A line whose ends lie far outside the surface (a border of a cell the layout placed at the
// edge of its range) is drawn where it crosses the surface, with its pattern in the phase it
// has there: as the same line from ends nearby whose distance to the surface is the same in
// whole periods of the pattern (24 pixels hold a whole number of every pattern's periods).
// Across and down, either way, solid, dotted and dashed, the ends at the edge of the layout's
// range and at the ends of the type.
TEST_F(QtCanvasTest, ALineFromFarOutsideIsDrawnWhereItCrossesTheSurface) {
  for (const TPenStyle style : {psSolid, psDot, psDash, psDashDotDot})
    for (const int32_t far : {1 << 29, INT32_MAX / 2 + 1, INT32_MAX - 1})
      for (const bool down : {false, true})
        for (const bool backwards : {false, true}) {
          SCOPED_TRACE(std::to_string(static_cast<int>(style)) + ", ends at " + std::to_string(far) +
                       (down ? ", down" : ", across") + (backwards ? ", drawn backwards" : ""));
          auto draw = [&](int32_t from, int32_t to) {
            TQtImageCanvas c(20, 20);
            c.Pen().Color = clBlack;
            c.Pen().Style = style;
            c.Brush().SetStyle(bsClear);
            TPoint a = down ? TPoint{7, from} : TPoint{from, 7}, b = down ? TPoint{7, to} : TPoint{to, 7};
            if (backwards) std::swap(a, b);
            c.Polyline({a, b});
            return c.Image().copy();
          };
          // The pattern starts at the first end: the near first end lies as far from the
          // surface's first pixel on that side, in whole periods.
          const int32_t first = backwards ? far : -far + 1;
          const int32_t edge = backwards ? 19 : 0;
          const int32_t near_first = edge + (backwards ? 1 : -1) * static_cast<int32_t>((std::abs(int64_t{first} - edge) % 24) + 24);
          const QImage far_line = draw(-far + 1, far);
          const QImage near_line = backwards ? draw(-40, near_first) : draw(near_first, 60);
          EXPECT_EQ(far_line, near_line);
        }
}

TEST_F(QtCanvasTest, InvertingDrawingsUndoThemselves) {
  TQtImageCanvas c(30, 30);
  c.Brush().SetColor(clYellow);
  c.FillRect(Rect(0, 0, 30, 15));
  const QImage before = c.Image().copy();
  c.Pen().Mode = pmNot;
  c.MoveTo(5, 0);
  c.LineTo(5, 30);
  EXPECT_EQ(c.Pixel(5, 1), RGB(0, 0, 255));  // yellow inverted
  EXPECT_EQ(c.Pixel(5, 20), clBlack);        // white inverted
  c.MoveTo(5, 0);
  c.LineTo(5, 30);
  c.DrawFocusRect(Rect(2, 2, 20, 20));
  EXPECT_NE(c.Image(), before);
  c.DrawFocusRect(Rect(2, 2, 20, 20));
  EXPECT_EQ(c.Image(), before);
}

TEST_F(QtCanvasTest, OriginAndClipMoveAndLimitDrawing) {
  TQtImageCanvas c(40, 40);
  c.SaveDC();
  c.SetWindowOrg(-10, -10);
  c.IntersectClipRect(Rect(0, 0, 5, 5));  // device 10..14
  c.Brush().SetColor(clRed);
  c.FillRect(Rect(-10, -10, 30, 30));
  EXPECT_EQ(c.Pixel(0, 0), clRed);  // logical
  EXPECT_EQ(c.PixelAt(10, 10), clRed);
  EXPECT_EQ(c.PixelAt(14, 14), clRed);
  EXPECT_EQ(c.PixelAt(15, 15), clWhite);
  EXPECT_EQ(c.PixelAt(9, 9), clWhite);
  c.RestoreDC(-1);
  c.FillRect(Rect(30, 30, 31, 31));
  EXPECT_EQ(c.PixelAt(30, 30), clRed);
}

// A hatch is laid from the brush origin: the same figure filled at a corner moved with the
// origin shows the same pixels; SaveDC and RestoreDC keep the origin.
TEST_F(QtCanvasTest, HatchesAreLaidFromTheBrushOrigin) {
  auto hatched = [](int32_t x, int32_t y, bool moved_origin) {
    auto c = std::make_unique<TQtImageCanvas>(40, 40);
    c->SaveDC();
    if (moved_origin) c->SetBrushOrigin(x, y);
    c->Brush().SetColor(clBlack);
    c->Brush().SetStyle(bsFDiagonal);
    c->FillRect(Rect(x, y, x + 16, y + 16));
    c->RestoreDC(-1);
    EXPECT_EQ(c->BrushOrigin().X, 0);
    EXPECT_EQ(c->BrushOrigin().Y, 0);
    return c;
  };
  auto same = [](const TQtImageCanvas& a, const TQtImageCanvas& b, int32_t dx, int32_t dy) {
    int32_t dark = 0;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        if (a.PixelAt(x, y) != b.PixelAt(x + dx, y + dy)) return false;
        dark += IsDark(a.PixelAt(x, y)) ? 1 : 0;
      }
    return dark > 0 && dark < 16 * 16;
  };
  const auto base = hatched(0, 0, true);
  EXPECT_TRUE(same(*base, *hatched(3, 2, true), 3, 2));
  // Without the origin the pattern stays where the surface puts it.
  EXPECT_FALSE(same(*base, *hatched(3, 2, false), 3, 2));
}

TEST_F(QtCanvasTest, PixelsAndStretchedImages) {
  TQtImageCanvas c(20, 20);
  c.SetPixel(3, 4, clGreen);
  EXPECT_EQ(c.Pixel(3, 4), clGreen);
  EXPECT_EQ(c.Pixel(-1, 0), clNone);
  TPixelImage img(2, 2);
  img.Set(0, 0, 0xFFFF0000u);  // red
  img.Set(1, 1, 0xFF0000FFu);  // blue
  c.StretchPixels(Rect(10, 10, 14, 14), img, Rect(0, 0, 2, 2));
  EXPECT_EQ(c.Pixel(10, 10), clRed);
  EXPECT_EQ(c.Pixel(11, 11), clRed);
  EXPECT_EQ(c.Pixel(13, 13), clBlue);
  EXPECT_EQ(c.Pixel(13, 10), clWhite);
}

TEST_F(QtCanvasTest, DejaVuMetricsAtNinetySixDpi) {
  TQtTextMetrics m;
  TFont f;
  f.SetName("Arial");  // stands as DejaVu Sans
  f.SetSize(10);       // 13 pixels
  const TTextMetric tm = m.GetTextMetrics(f);
  EXPECT_EQ(tm.tmHeight, 15);
  EXPECT_EQ(tm.tmAscent, 12);
  EXPECT_EQ(tm.tmDescent, 3);
  EXPECT_EQ(tm.tmInternalLeading, 2);
  EXPECT_EQ(tm.tmExternalLeading, 0);
  EXPECT_EQ(tm.tmAveCharWidth, 7);
  EXPECT_EQ(m.GetAdvances(f, u"Kůň žluťoučký iW"),
            (std::vector<int32_t>{9, 8, 8, 4, 7, 4, 8, 5, 8, 8, 7, 8, 8, 4, 4, 13}));
  f.SetName("Courier New");  // stands as DejaVu Sans Mono
  EXPECT_EQ(m.GetAdvances(f, u"iW"), (std::vector<int32_t>{8, 8}));
  f.SetName("Arial");
  TOutlineTextMetric otm;
  ASSERT_TRUE(m.GetOutlineTextMetrics(f, otm));
  EXPECT_EQ(otm.otmsUnderscoreSize, 1);
  EXPECT_EQ(otm.otmsUnderscorePosition, -1);
  // A positive height is the cell height.
  f.SetHeight(20);
  EXPECT_EQ(m.GetTextMetrics(f).tmHeight, 20);
  // A logical font with a width narrows the characters to that average.
  f.SetSize(10);
  f.SetWidth(3);
  EXPECT_EQ(m.GetTextMetrics(f).tmAveCharWidth, 3);
  EXPECT_LT(m.GetAdvances(f, u"mmmm")[0], 10);
}

// A right-to-left run of a whole paragraph is measured in pieces; a piece without a space
// never ends between a letter and its mark: the cluster's width stays on its mark (the code
// unit that ends it) wherever the run is cut, as in a short run.
TEST_F(QtCanvasTest, ALongRightToLeftRunKeepsEachLetterWithItsMark) {
  TQtTextMetrics m;
  TFont f;
  f.SetName("Arial");
  f.SetSize(10);
  const std::vector<int32_t> one = m.GetAdvances(f, u"\u05E9\u05B8");
  ASSERT_EQ(one.size(), 2u);
  // One letter without a mark first, so that a cut after a fixed count of code units would
  // fall between a letter and its mark.
  std::u16string pointed = u"\u05D0";
  for (int i = 0; i < 700; ++i) pointed += u"\u05E9\u05B8";
  const std::vector<int32_t> adv = m.GetAdvances(f, pointed);
  ASSERT_EQ(adv.size(), pointed.size());
  for (size_t i = 1; i < adv.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(adv[i], one[0]);
    // Widths are whole pixels of a fractional advance: within one of the short run's.
    EXPECT_NEAR(adv[i + 1], one[1], 1);
  }
}

TEST_F(QtCanvasTest, TextIsDrawnWhereItIsMeasured) {
  TQtImageCanvas c(200, 40);
  c.Font().SetName("Arial");
  c.Font().SetSize(10);
  c.Font().SetColor(clBlack);
  c.Brush().SetStyle(bsClear);
  const AnsiString text = CZ("Kůň žluťoučký");
  const int32_t width = c.TextWidth(text);
  c.TextOut(5, 5, text);
  const std::vector<int32_t> cols = DarkColumns(c, 0, 40);
  ASSERT_FALSE(cols.empty());
  EXPECT_GE(cols.front(), 5);
  EXPECT_LE(cols.front(), 7);
  EXPECT_LT(cols.back(), 5 + width);
  EXPECT_GE(cols.back(), 5 + width - 4);
  // Nothing above the cell or below it.
  EXPECT_TRUE(DarkColumns(c, 0, 5).empty());
  EXPECT_TRUE(DarkColumns(c, 5 + c.TextHeight(text), 40).empty());
}

// Text drawn at a character spacing, or at positions given for each character, stands where
// it is measured in either direction: the glyphs of a right-to-left run spread over the room
// the spacing gives it, as those of a left-to-right one do.
TEST_F(QtCanvasTest, RightToLeftTextAtACharacterSpacingSpreadsAsItIsMeasured) {
  for (const std::u16string text : {std::u16string(u"abcdefgh"), std::u16string(u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6\u05D7")}) {
    for (const bool given : {false, true}) {
      SCOPED_TRACE(std::string(text[0] == u'a' ? "left to right" : "right to left") + (given ? ", positions given" : ", spacing"));
      TQtImageCanvas c(400, 40);
      c.Font().SetName("Arial");
      c.Font().SetSize(10);
      c.Font().SetColor(clBlack);
      c.Brush().SetStyle(bsClear);
      const int32_t natural = c.TextExtentW(text).cx;
      if (given) {
        std::vector<int32_t> dx;
        std::vector<int32_t> ext;
        int32_t fit = 0;
        c.GetTextExtentExPointW(text, 10000, &fit, &ext);
        for (size_t i = 0; i < ext.size(); ++i) dx.push_back((i == 0 ? ext[0] : ext[i] - ext[i - 1]) + 20);
        c.ExtTextOutW(5, 5, 0, nullptr, text, &dx);
      } else {
        c.SetTextCharacterExtra(20);
        c.TextOutW(5, 5, text);
      }
      const std::vector<int32_t> cols = DarkColumns(c, 0, 40);
      ASSERT_FALSE(cols.empty());
      // Eight characters, seven gaps of 20 pixels between the first and the last glyph.
      EXPECT_GE(cols.back() - cols.front(), natural + 7 * 20 - 12) << natural;
    }
  }
  // In visual order: the first letter (a wide shin) stands rightmost, the vavs to its left,
  // each glyph apart from the next.
  TQtImageCanvas c(300, 40);
  c.Font().SetName("Arial");
  c.Font().SetSize(10);
  c.Font().SetColor(clBlack);
  c.Brush().SetStyle(bsClear);
  c.SetTextCharacterExtra(20);
  c.TextOutW(5, 5, u"\u05E9\u05D5\u05D5\u05D5");
  std::vector<std::pair<int32_t, int32_t>> glyphs;  // runs of dark columns
  for (int32_t x : DarkColumns(c, 0, 40)) {
    if (!glyphs.empty() && x <= glyphs.back().second + 2)
      glyphs.back().second = x;
    else
      glyphs.emplace_back(x, x);
  }
  ASSERT_EQ(glyphs.size(), 4u);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_GT(glyphs[3].second - glyphs[3].first, glyphs[k].second - glyphs[k].first) << k;
  // The placement the caret and the selection are found by holds the spacing too: its
  // advances add up to the measured width, and the shin's cell is the rightmost.
  std::vector<int32_t> order, advances;
  const TSize placed = c.GetCharacterPlacementW(u"\u05E9\u05D5\u05D5\u05D5", &order, nullptr, &advances);
  EXPECT_EQ(placed.cx, c.TextExtentW(u"\u05E9\u05D5\u05D5\u05D5").cx);
  int32_t sum = 0;
  for (int32_t a : advances) sum += a;
  EXPECT_EQ(sum, placed.cx);
  EXPECT_EQ(order, (std::vector<int32_t>{3, 2, 1, 0}));
  int32_t shin_left = 0;
  for (size_t k = 1; k < 4; ++k) shin_left += advances[k];
  EXPECT_NEAR(glyphs[3].first - 5, shin_left, 3);
  // A spacing at either end of its type: measured, placed and drawn within the widest extent,
  // in either direction.
  for (const int32_t extra : {INT32_MAX, INT32_MIN, INT32_MAX / 2, -(INT32_MAX / 2)}) {
    for (const std::u16string text : {std::u16string(u"abc"), std::u16string(u"\u05E9\u05B8\u05D5 a")}) {
      SCOPED_TRACE(std::to_string(extra) + (text[0] == u'a' ? ", left to right" : ", right to left"));
      TQtImageCanvas e(100, 40);
      e.Font().SetName("Arial");
      e.Font().SetSize(10);
      e.SetTextCharacterExtra(extra);
      const TSize placed = e.GetCharacterPlacementW(text, &order, nullptr, &advances);
      EXPECT_LE(std::abs(static_cast<int64_t>(placed.cx)), TCanvas::kMaxTextExtent);
      for (int32_t a : advances) EXPECT_LE(std::abs(static_cast<int64_t>(a)), TCanvas::kMaxTextExtent);
      EXPECT_LE(std::abs(static_cast<int64_t>(e.TextExtentW(text).cx)), TCanvas::kMaxTextExtent);
      e.TextOutW(5, 5, text);
      std::vector<int32_t> dx(text.size(), extra);
      e.ExtTextOutW(5, 5, 0, nullptr, text, &dx);
    }
  }
}

// A right-to-left run inside left-to-right text, digits inside right-to-left text: at a
// character spacing each glyph stands where it stands without one, moved right by the spacing
// of every character before it in visual order (the glyphs keep their visual order); and the
// placement the caret, the selection and the marks of spaces are found by has the cells in
// that order, each as wide as the step from its glyph to the next one.
TEST_F(QtCanvasTest, MixedDirectionsAtACharacterSpacingKeepTheirVisualOrder) {
  // Every character a visible glyph, so that the k-th glyph from the left moves by k spacings
  // (a wide shin and a narrow vav tell which cell is whose).
  const std::u16string texts[] = {u"x\u05E9\u05D5y", u"ab\u05E9\u05D5\u05D5cd", u"\u05E9\u05D512",
                                  u"12\u05E9\u05D5", u"\u05E9\u05D5\u05D5\u05D5", u"\u05E9x\u05D5"};
  struct TDrawn {
    std::vector<std::pair<int32_t, int32_t>> glyphs;  // runs of dark columns
    std::vector<int32_t> cells;                       // the placement's cells' left edges, in visual order
  };
  auto draw = [](const std::u16string& text, int32_t extra) {
    TQtImageCanvas c(400, 40);
    c.Font().SetName("Arial");
    c.Font().SetSize(10);
    c.Font().SetColor(clBlack);
    c.Brush().SetStyle(bsClear);
    c.SetTextCharacterExtra(extra);
    c.TextOutW(5, 5, text);
    TDrawn d;
    for (int32_t x : DarkColumns(c, 0, 40)) {
      if (!d.glyphs.empty() && x <= d.glyphs.back().second + 1)
        d.glyphs.back().second = x;
      else
        d.glyphs.emplace_back(x, x);
    }
    std::vector<int32_t> order, advances;
    c.GetCharacterPlacementW(text, &order, nullptr, &advances);
    std::vector<size_t> at_slot(text.size());
    for (size_t i = 0; i < text.size(); ++i) at_slot[static_cast<size_t>(order[i])] = i;
    int32_t x = 5;
    for (size_t i : at_slot) {
      d.cells.push_back(x);
      x += advances[i];
    }
    return d;
  };
  for (const std::u16string& text : texts) {
    const TDrawn natural = draw(text, 0);
    for (const int32_t extra : {0, 7, 20}) {
      SCOPED_TRACE(Utf16ToUtf8(text) + " at a spacing of " + std::to_string(extra));
      const TDrawn spaced = draw(text, extra);
      ASSERT_EQ(spaced.glyphs.size(), text.size());
      ASSERT_EQ(natural.glyphs.size(), text.size());
      for (size_t k = 0; k < text.size(); ++k) {
        EXPECT_NEAR(spaced.glyphs[k].first - natural.glyphs[k].first, static_cast<int32_t>(k) * extra, 1) << k;
        EXPECT_NEAR(spaced.glyphs[k].second - spaced.glyphs[k].first,
                    natural.glyphs[k].second - natural.glyphs[k].first, 1) << k;
        if (k + 1 < text.size())
          EXPECT_NEAR(spaced.cells[k + 1] - spaced.cells[k], spaced.glyphs[k + 1].first - spaced.glyphs[k].first, 1)
              << k;
      }
    }
  }
}

// Arabic letters that join, a lam-alef ligature among them, next to European and Arabic
// digits: the placement's cells tile the text, each code unit's cell its own advance (as the
// text is measured) and the spacing, in the visual order of the line.
TEST_F(QtCanvasTest, JoinedArabicNextToDigitsHasACellOfItsOwnAdvancePerCharacter) {
  struct TCase {
    std::u16string text;
    std::vector<int32_t> order;  // each code unit's visual slot
  };
  const TCase cases[] = {
      {u"\u0633\u0644\u0627\u0645123", {6, 5, 4, 3, 0, 1, 2}},
      {u"\u0628\u0628123\u0628\u0628", {6, 5, 2, 3, 4, 1, 0}},
      {u"12\u0628\u0628\u0628", {0, 1, 4, 3, 2}},
      {u"\u0628\u0628\u0628 12 \u0628\u0628", {8, 7, 6, 5, 3, 4, 2, 1, 0}},
      {u"\u0644\u0627 \u0661\u0662", {4, 3, 2, 0, 1}},
  };
  for (const TCase& c : cases) {
    for (const int32_t extra : {0, 7, 20}) {
      SCOPED_TRACE(Utf16ToUtf8(c.text) + " at a spacing of " + std::to_string(extra));
      TQtImageCanvas canvas(400, 40);
      canvas.Font().SetName("Arial");
      canvas.Font().SetSize(10);
      std::vector<int32_t> ext;
      int32_t fit = 0;
      canvas.GetTextExtentExPointW(c.text, 10000, &fit, &ext);
      canvas.SetTextCharacterExtra(extra);
      std::vector<int32_t> order, advances;
      const TSize placed = canvas.GetCharacterPlacementW(c.text, &order, nullptr, &advances);
      EXPECT_EQ(order, c.order);
      ASSERT_EQ(advances.size(), c.text.size());
      int32_t sum = 0;
      for (size_t i = 0; i < advances.size(); ++i) {
        EXPECT_EQ(advances[i], (i == 0 ? ext[0] : ext[i] - ext[i - 1]) + extra) << i;
        sum += advances[i];
      }
      EXPECT_EQ(sum, placed.cx);
      EXPECT_EQ(placed.cx, canvas.TextExtentW(c.text).cx);
    }
  }
  // A lam-alef ligature (two cells, one glyph) is drawn once at a spacing, from the left
  // cell's edge: no more ink than without one, starting where the text does.
  auto ink = [](int32_t extra) {
    TQtImageCanvas canvas(200, 40);
    canvas.Font().SetName("Arial");
    canvas.Font().SetSize(10);
    canvas.Font().SetColor(clBlack);
    canvas.Brush().SetStyle(bsClear);
    canvas.SetTextCharacterExtra(extra);
    canvas.TextOutW(5, 5, u"\u0644\u0627");
    return DarkColumns(canvas, 0, 40);
  };
  ASSERT_FALSE(ink(20).empty());
  EXPECT_LE(ink(20).size(), ink(0).size() + 2);
  EXPECT_LE(ink(20).front(), ink(0).front() + 1);
}

// One layout of a whole line of text (unbroken, from x 0 whatever its direction) and its
// clusters (what the layout keeps together: a letter with its marks), each with its glyphs
// and their left edge, in the visual order of the line.
struct TWholeCluster {
  int from, to;
  qreal left;
  bool rtl;
  QList<QGlyphRun> glyphs;
};
struct TWholeLine {
  std::unique_ptr<QTextLayout> layout;
  std::vector<TWholeCluster> clusters;
};
TWholeLine LayOutWholeLine(const std::u16string& text, const QFont& font, bool rtl) {
  const int n = static_cast<int>(text.size());
  TWholeLine line{std::make_unique<QTextLayout>(QString(reinterpret_cast<const QChar*>(text.data()), n), font), {}};
  QTextLayout& layout = *line.layout;
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  layout.createLine().setLineWidth(1000000);  // wider than any line here: one line
  layout.endLayout();
  for (int from = 0; from < n;) {
    int to = from + 1;
    while (to < n && !layout.isValidCursorPosition(to)) ++to;
    TWholeCluster cl{from, to, 1e9, false, layout.glyphRuns(from, to - from)};
    for (const QGlyphRun& run : cl.glyphs) {
      for (const QPointF& p : run.positions()) cl.left = std::min(cl.left, p.x());
      cl.rtl = run.isRightToLeft();
    }
    line.clusters.push_back(std::move(cl));
    from = to;
  }
  std::stable_sort(line.clusters.begin(), line.clusters.end(), [](const TWholeCluster& a, const TWholeCluster& b) {
    if (a.left != b.left) return a.left < b.left;
    return a.rtl && b.rtl ? a.from > b.from : a.from < b.from;
  });
  return line;
}

// A line of hundreds of characters, words of either direction, marks and digits among them,
// explicit embeddings, overrides and isolates too, is placed and drawn in pieces: each cluster still stands in the visual order of the whole line
// as one layout gives it, in either reading order, and its glyphs are drawn in its cell.
TEST_F(QtCanvasTest, ALongLineIsPlacedInTheVisualOrderOfItsWholeLayout) {
  const std::u16string words[] = {u"\u05E9\u05B8\u05DC\u05D5\u05DD ",        // pointed Hebrew
                                  u"\u0633\u0644\u0627\u0645 12 ",           // Arabic and digits
                                  u"\u05D0\u05D1\u05D2, abc \u05D3\u05D4. ",  // Hebrew with Latin
                                  u"abc \u05D0\u05D1\u05D2 de, ",              // Latin with Hebrew
                                  u"\u05E9\u05B8\u05DC\u05D5\u05DD",           // no space
                                  // Embeddings, overrides and isolates, nested and unclosed.
                                  u"\u05E9\u05DC\u05D5\u05DD \u202Ashalom\u202C ",
                                  u"shalom \u202B\u05E9\u05DC\u05D5\u05DD 12\u202C ",
                                  u"\u202E\u05E9\u05DC abc \u0633\u0644\u0627\u0645\u202C de ",
                                  u"\u202Dab \u05E9\u05DC\u202C \u05D5\u05DD ",
                                  u"\u202B\u05E9\u05DC \u202Aab \u202E\u05D5\u05DD cd\u202C\u202C\u202C ",
                                  u"\u2067\u05E9\u05DC\u05D5\u05DD ab\u2069 cd \u2066\u05D5\u05DD ef\u2069 ",
                                  u"\u202B\u0633\u0644\u0627\u0645 \u05E9\u05B8\u05DC ab, ",  // never closed
                                  u"\u202B\u0633\u0644\u0627\u0645 \u0661\u0662\u0663 123 \u202C abc ",
                                  u"\u2068\u05D0\u05D1 12\u2069 x ",
                                  u"\u202E(\u05D0[b]\u202C) ",
                                  u"\u202Aa\u0301\u0302 \u05D0\u05B8\u05B9\u202C x",
                                  // Right-to-left letters beyond the first 65,536 characters.
                                  u"\U0001D400\u202B\U00010800\U00010801\u202C ",
                                  u"\U00010800\U00010801 \U0001D400 ",
                                  u"\u202B\u05D0 \u202Aa \u202Bb\u05D1 ",
                                  u"\u202B\u05D0$12.5% \u202C-3 ",
                                  u"\u202E\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628\u0628"};
  for (const std::u16string& word : words) {
    for (const bool rtl : {false, true}) {
      std::u16string text;
      while (text.size() < 400) text += word;
      SCOPED_TRACE(Utf16ToUtf8(word) + (rtl ? ", right-to-left reading" : ", left-to-right reading"));
      // The clusters' visual order in one layout of the whole line.
      const TWholeLine whole = LayOutWholeLine(text, TQtTextMetrics::ToQFont(TFont()), rtl);
      std::vector<int32_t> expected(text.size());
      int32_t slot = 0;
      for (const TWholeCluster& cl : whole.clusters)
        for (int i = cl.from; i < cl.to; ++i) expected[static_cast<size_t>(i)] = slot++;
      TQtImageCanvas canvas(400, 40);
      canvas.SetTextAlign(rtl ? TA_RTLREADING : 0);
      canvas.SetTextCharacterExtra(3);
      std::vector<int32_t> order, advances;
      const TSize placed = canvas.GetCharacterPlacementW(text, &order, nullptr, &advances);
      // The visible text in the whole layout's order; an explicit direction mark (no glyph, no
      // width of its own) takes a slot of its own somewhere in the line.
      auto visual = [&](const std::vector<int32_t>& slot_of) {
        std::vector<int32_t> units(text.size(), -1);
        for (size_t i = 0; i < slot_of.size() && i < text.size(); ++i)
          if (slot_of[i] >= 0 && static_cast<size_t>(slot_of[i]) < text.size())
            units[static_cast<size_t>(slot_of[i])] = static_cast<int32_t>(i);
        std::vector<int32_t> out;
        for (int32_t i : units) {
          const char16_t c = i < 0 ? 0 : text[static_cast<size_t>(i)];
          if (i < 0 || !((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))) out.push_back(i);
        }
        return out;
      };
      EXPECT_EQ(visual(order), visual(expected));
      std::vector<int32_t> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], static_cast<int32_t>(i));
      EXPECT_EQ(placed.cx, canvas.TextExtentW(text).cx);
      // Drawn: the ink of the first 400 pixels (the line's left end) lies in its cells.
      canvas.Font().SetColor(clBlack);
      canvas.Brush().SetStyle(bsClear);
      canvas.TextOutW(0, 5, text);
      const std::vector<int32_t> cols = DarkColumns(canvas, 0, 40);
      ASSERT_FALSE(cols.empty());
      EXPECT_LT(cols.front(), 20);
      EXPECT_GT(cols.back(), 380);
    }
  }
}

// Letters that join (N'Ko as well as Arabic), in a long line without a space that is placed
// in pieces, with and without explicit direction marks: drawn at a character spacing, each
// cluster shows the glyphs the whole line's layout gives it (its joined form, not the form of a
// letter at a piece's end), at the left edge of its cell.
TEST_F(QtCanvasTest, JoinedLettersOfALongLineKeepTheFormsOfTheWholeLine) {
  struct TCase {
    const char* name;
    std::u16string text;
    bool rtl;
  };
  auto repeat = [](const std::u16string& head, const std::u16string& word, size_t length,
                   const std::u16string& tail) {
    std::u16string s = head;
    while (s.size() < length) s += word;
    return s + tail;
  };
  const std::u16string nko = u"\u07CA\u07CB\u07CC\u07DE";      // four dual-joining letters
  const std::u16string arabic = u"\u0633\u0644\u0645\u0628";  // four dual-joining letters
  const TCase cases[] = {
      {"N'Ko, right-to-left reading", repeat(u"", nko, 200, u""), true},
      {"N'Ko, left-to-right reading", repeat(u"", nko, 200, u""), false},
      {"N'Ko with a mark on each letter", repeat(u"", u"\u07CA\u07EB\u07CB\u07F3", 200, u""), true},
      {"N'Ko embedded right to left in a Latin line", repeat(u"ab \u202B", nko, 200, u"\u202C cd"), false},
      {"N'Ko overridden right to left", repeat(u"\u202E", nko, 200, u"\u202C"), false},
      {"N'Ko isolated in a Hebrew line", repeat(u"\u05E9\u05DC \u2067", nko, 200, u"\u2069"), true},
      {"Arabic, right-to-left reading", repeat(u"", arabic, 200, u""), true},
      {"Arabic embedded right to left in a Latin line", repeat(u"ab \u202B", arabic, 200, u"\u202C cd"), false},
      {"N'Ko, a word longer than a measured run", repeat(u"", nko, 600, u""), true},
      {"Arabic, a word longer than a measured run", repeat(u"", arabic, 600, u""), true},
      {"Arabic letters joined to nothing before a space, embedded right to left in a Latin line",
       repeat(u"ab \u202B", u"\u0628\u200D ", 600, u"\u202C cd"), false},
      {"Arabic letters joined to nothing before a space, in a Hebrew line with an embedding",
       repeat(u"\u202A\u05D0\u202C ", u"\u0628\u200D ", 600, u""), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string& text = c.text;
    const int n = static_cast<int>(text.size());
    TQtImageCanvas canvas(4000, 40);
    canvas.SetTextAlign(c.rtl ? TA_RTLREADING : 0);
    canvas.SetTextCharacterExtra(3);
    std::vector<int32_t> order, advances;
    canvas.GetCharacterPlacementW(text, &order, nullptr, &advances);
    ASSERT_EQ(advances.size(), text.size());
    canvas.Font().SetColor(clBlack);
    canvas.Brush().SetStyle(bsClear);
    canvas.TextOutW(0, 5, text);
    // The same cells, each holding the glyphs of its cluster in one layout of the whole line.
    const QFont font = TQtTextMetrics::ToQFont(canvas.Font());
    TWholeLine whole = LayOutWholeLine(text, font, c.rtl);
    const QTextLayout& layout = *whole.layout;
    std::vector<TWholeCluster>& clusters = whole.clusters;
    for (TWholeCluster& cl : clusters)
      if (cl.glyphs.isEmpty()) cl.left = std::min(layout.lineAt(0).cursorToX(cl.from), layout.lineAt(0).cursorToX(cl.to));
    // In the placement's visual order (its own test checks that order against the layout's;
    // explicit direction marks, no glyph of their own, may take other cells there).
    std::stable_sort(clusters.begin(), clusters.end(), [&](const TWholeCluster& a, const TWholeCluster& b) {
      return order[static_cast<size_t>(a.from)] < order[static_cast<size_t>(b.from)];
    });
    QImage expected(canvas.Image().size(), QImage::Format_RGB32);
    expected.setDotsPerMeterX(canvas.Image().dotsPerMeterX());
    expected.setDotsPerMeterY(canvas.Image().dotsPerMeterY());
    expected.fill(Qt::white);
    {
      QPainter painter(&expected);
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setFont(font);
      painter.setPen(Qt::black);
      const qreal top = 5 + QFontMetrics(font).ascent() - layout.lineAt(0).ascent();
      int64_t cell_left = 0;
      for (const TWholeCluster& cl : clusters) {
        for (const QGlyphRun& run : cl.glyphs) painter.drawGlyphRun(QPointF(cell_left - cl.left, top), run);
        for (int i = cl.from; i < cl.to; ++i) cell_left += advances[static_cast<size_t>(i)];
      }
    }
    int32_t differ = 0, first = -1;
    for (int32_t x = 0; x < expected.width(); ++x)
      for (int32_t y = 0; y < expected.height(); ++y)
        if (IsDark(canvas.PixelAt(x, y)) != (qGray(expected.pixel(x, y)) < 128)) {
          ++differ;
          if (first < 0) first = x;
        }
    EXPECT_EQ(differ, 0) << "first at x " << first;
    // Measured as drawn: right-to-left letters alone take the width of the whole line.
    if (std::none_of(text.begin(), text.end(), [](char16_t ch) { return ch < 0x0590; })) {
      int64_t sum = 0;
      for (const int32_t a : advances) sum += a - 3;
      EXPECT_NEAR(static_cast<double>(sum), std::abs(layout.lineAt(0).cursorToX(0) - layout.lineAt(0).cursorToX(n)), 1.0);
    }
  }
}

// The caret positions of a long line, which is laid out in pieces: each position stands where
// one layout of the whole line puts it (a position inside a cluster at the cluster's start),
// in either reading order, for words of either direction with marks and digits, embeddings,
// overrides and isolates, and words of letters that all join (Arabic, N'Ko) longer than a piece.
TEST_F(QtCanvasTest, CaretPositionsOfALongLineAreThoseOfItsWholeLayout) {
  auto repeat = [](const std::u16string& head, const std::u16string& word, size_t length,
                   const std::u16string& tail) {
    std::u16string s = head;
    while (s.size() < length) s += word;
    return s + tail;
  };
  const std::u16string nko = u"\u07CA\u07CB\u07CC\u07DE";
  const std::u16string arabic = u"\u0633\u0644\u0645\u0628";
  const std::u16string lines[] = {
      repeat(u"", u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6\u05D7", 500, u""),  // no space
      repeat(u"", u"\u05E9\u05B8\u05DC\u05D5\u05DD ", 500, u""),                       // pointed words
      repeat(u"", u"\u0633\u0644\u0645\u0628 12 ", 500, u""),                          // Arabic and digits
      repeat(u"", u"\u05D0\u05D1\u05D2, abc \u05D3\u05D4. ", 500, u""),
      repeat(u"", u"abc \u05D0\u05D1\u05D2 de, ", 500, u""),
      repeat(u"  ", u"\u05E9\u05DC\u05D5\u05DD ", 500, u"  "),                          // spaces at the ends
      repeat(u"12 ", u"\u05E9\u05DC\u05D5\u05DD ", 500, u" ."),
      repeat(u"", u"\u05E9\u05DC\u05D5\u05DD \u202Ashalom\u202C ", 500, u""),
      repeat(u"", u"shalom \u202B\u05E9\u05DC\u05D5\u05DD 12\u202C ", 500, u""),
      repeat(u"", u"\u202B\u05E9\u05DC \u202Aab \u202E\u05D5\u05DD cd\u202C\u202C\u202C ", 500, u""),
      repeat(u"", u"\u2067\u05E9\u05DC\u05D5\u05DD ab\u2069 cd \u2066\u05D5\u05DD ef\u2069 ", 500, u""),
      repeat(u"\u202E", u"\u05E9\u05DC\u05D5\u05DD shalom ", 500, u""),
      repeat(u"", u"\U00010800\U00010801 \U0001D400 ", 500, u""),
      repeat(u"", nko, 600, u""),
      repeat(u"", u"\u07CA\u07EB\u07CB\u07F3", 600, u""),  // a mark on each letter
      repeat(u"", arabic, 600, u""),
      repeat(u"", u"\u0633\u0651\u0644\u064E\u0645\u0628", 600, u""),
      repeat(u"ab \u202B", arabic, 600, u"\u202C cd"),
      repeat(u"\u05E9\u05DC \u2067", nko, 600, u"\u2069"),
      // Marks that end no embedding: at the start, more than were opened, inside an isolate.
      repeat(u"", u"\u202C\u05D0 ab ", 600, u""),
      repeat(u"", u"\u202B\u05D0 a\u202C\u202C\u05D1 cd ", 600, u""),
      repeat(u"", u"\u202B\u05D0 \u2066b\u202C\u05D1\u2069\u202C\u05D2 ", 600, u""),
      repeat(u"\u05D0\u202C", u"\u05D1\u05D2 ", 600, u"\u202C"),
      // Joiners and tag characters (format characters of no level) ending a letter's cluster
      // at the line's end or before a space.
      repeat(u"", u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 ", 600, u"\u0645\u06CC\u200C"),
      repeat(u"", u"\u0627\u200D", 600, u""),
      repeat(u"", u"\u05D0\u200C  \u0628\u200D \u05D1", 600, u""),
      repeat(u"", u"\u05D0\U0001F3F4\U000E0067\U000E0062\U000E007F ", 600, u"\U0001F3F4\U000E0067\U000E007F"),
      // Letters joined to nothing (a joiner before a space) at the end of each piece.
      repeat(u"", u"\u0628\u200D ", 600, u""),
      repeat(u"", u"\u0628\u200D\u0628\u0645\u200D  ", 600, u""),
  };
  // Lam with alef (two letters, one glyph) on a right-to-left line. On a left-to-right one the
  // whole layout puts the caret at the end of such a run, before digits or Latin words, at the
  // far edge of the run after it (it takes the run's glyphs for its letters); the pieces give
  // the caret the edge of the letter after it, as everywhere else.
  const std::u16string right_to_left_only[] = {
      repeat(u"", u"\u0633\u0644\u0627\u0645 12 ", 500, u""),
      repeat(u"", u"\u0644\u0627 abc \u0633\u0644\u0627\u0645 ", 500, u""),
  };
  TQtTextMetrics& metrics = *TQtTextMetrics::Shared();
  TFont large;
  large.SetSize(20);
  large.SetStyle(TFontStyles{fsBold});
  // Each line in either reading order, in two fonts, and each asked for twice (the second
  // time among the lines asked for last).
  struct TCase {
    std::u16string text;
    bool rtl;
    TFont font;
  };
  std::vector<TCase> cases;
  for (const std::u16string& text : lines)
    for (const bool rtl : {false, true}) cases.push_back(TCase{text, rtl, TFont()});
  for (const std::u16string& text : right_to_left_only) cases.push_back(TCase{text, true, TFont()});
  for (size_t k = 0; k < 4; ++k) {
    cases.push_back(TCase{lines[k], true, TFont()});
    cases.push_back(TCase{lines[k], true, large});
  }
  const size_t once = cases.size();
  for (size_t k = 0; k < once; k += 7) cases.push_back(cases[k]);
  for (size_t k = once; k-- > once - 3;) cases.push_back(cases[k]);
  for (const auto& [text, rtl, font] : cases) {
    {
      SCOPED_TRACE(Utf16ToUtf8(text.substr(0, 12)) + (rtl ? ", right-to-left reading" : ", left-to-right reading") +
                   " at " + std::to_string(font.Size()) + " points");
      const TWholeLine whole = LayOutWholeLine(text, TQtTextMetrics::ToQFont(font), rtl);
      const int n = static_cast<int>(text.size());
      std::vector<int32_t> expected(static_cast<size_t>(n) + 1);
      int last_valid = 0;
      for (int i = 0; i <= n; ++i) {
        if (i == 0 || i == n || whole.layout->isValidCursorPosition(i)) last_valid = i;
        expected[static_cast<size_t>(i)] =
            static_cast<int32_t>(std::lround(whole.layout->lineAt(0).cursorToX(last_valid)));
      }
      const std::vector<int32_t> xs = metrics.CursorPositions(font, text, rtl);
      ASSERT_EQ(xs.size(), expected.size());
      int32_t differ = 0, first = -1;
      for (size_t i = 0; i < xs.size(); ++i)
        if (xs[i] != expected[i]) {
          ++differ;
          if (first < 0) first = static_cast<int32_t>(i);
        }
      EXPECT_EQ(differ, 0) << "first at " << first << ": " << (first < 0 ? 0 : xs[static_cast<size_t>(first)])
                           << " instead of " << (first < 0 ? 0 : expected[static_cast<size_t>(first)]);
    }
  }
}

TEST_F(QtCanvasTest, WindowsTwelveFiftyTextDrawsItsOwnGlyphs) {
  auto draw = [](auto output) {
    auto c = std::make_unique<TQtImageCanvas>(40, 30);
    c->Font().SetSize(12);
    c->Font().SetColor(clBlack);
    c->Brush().SetStyle(bsClear);
    output(*c);
    return c->Image().copy();
  };
  const QImage narrow = draw([](TCanvas& c) { c.TextOut(2, 2, CZ("řŽ")); });  // bytes F8 8E
  const QImage wide = draw([](TCanvas& c) { c.TextOutW(2, 2, u"řŽ"); });
  const QImage latin1 = draw([](TCanvas& c) { c.TextOutW(2, 2, u"\u00F8\u017D"); });  // the same bytes in 1252
  const QImage blank = draw([](TCanvas&) {});
  EXPECT_EQ(narrow, wide);
  EXPECT_NE(narrow, latin1);
  EXPECT_NE(narrow, blank);
}

TEST_F(QtCanvasTest, TextBackgroundAdvancesAndClipping) {
  TQtImageCanvas c(200, 60);
  c.Font().SetSize(10);
  c.Font().SetColor(clBlack);
  // A solid brush paints the text cell.
  c.Brush().SetColor(clYellow);
  const int32_t w = c.TextWidth("Kun");
  const int32_t h = c.TextHeight("Kun");
  c.TextOut(0, 0, "Kun");
  EXPECT_EQ(c.Pixel(w - 1, h - 1), clYellow);
  EXPECT_EQ(c.Pixel(w, h - 1), clWhite);
  EXPECT_EQ(c.Pixel(0, h), clWhite);

  // Given advances place each character.
  c.Brush().SetStyle(bsClear);
  const std::vector<int32_t> dx{40, 40};
  c.ExtTextOutW(0, 20, 0, nullptr, u"ll", &dx);
  const std::vector<int32_t> cols = DarkColumns(c, 20, 40);
  ASSERT_FALSE(cols.empty());
  EXPECT_LT(cols.front(), 10);
  EXPECT_GE(cols.back(), 40);
  EXPECT_LT(cols.back(), 50);
  for (int32_t x : cols) EXPECT_TRUE(x < 10 || x >= 40) << x;

  // Opaque and clipped: the rectangle takes the brush colour and holds the glyphs.
  c.Brush().SetColor(clAqua);
  const TRect r = Rect(100, 40, 110, 60);
  c.ExtTextOutW(100, 40, ETO_OPAQUE | ETO_CLIPPED, &r, u"WWWW");
  EXPECT_EQ(c.Pixel(100, 59), clAqua);
  EXPECT_FALSE(DarkColumns(c, 40, 60).empty());
  for (int32_t x : DarkColumns(c, 40, 60)) EXPECT_LT(x, 110) << x;
}

class PaintedWidget : public QWidget {
 public:
  std::function<void(TCanvas&)> paint;

 protected:
  void paintEvent(QPaintEvent*) override {
    TQtWidgetCanvas canvas(this);
    if (paint) paint(canvas);
  }
};

TEST_F(QtCanvasTest, WidgetCanvasPaintsTheWidget) {
  PaintedWidget w;
  w.resize(30, 20);
  w.paint = [](TCanvas& c) {
    EXPECT_EQ(c.SurfaceSize(), (TSize{30, 20}));
    c.Brush().SetColor(clWhite);
    c.FillRect(Rect(0, 0, 30, 20));
    c.Brush().SetColor(clRed);
    c.FillRect(Rect(10, 5, 20, 15));
    EXPECT_EQ(c.Pixel(0, 0), clNone);  // a widget cannot be read back
  };
  const QImage img = w.grab().toImage();
  EXPECT_EQ(img.pixelColor(15, 10), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(5, 5), QColor(255, 255, 255));
}

}  // namespace
}  // namespace pelvar
