// Every sum the layout takes of values within their bounds (paragraph spacings, line spacing,
// full-line items' spacing over the paragraphs; character spacing, character scale by font
// size over the characters of an item; item widths along one unbroken line) stays within the
// layout's range: a document taller or wider than that is laid out up to its edge, with its
// height, its lines' tops and its items' widths never wrapped to a negative value (in the
// sanitized build a wrap is itself a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "richtext/model/RVBounds.h"
#include "richtext/view/RVDragDrop.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace layout_sums_test {

// A document measured by the synthetic metrics, whose advances follow the font's size and
// width (so that a character scale widens every character).
class TSumDoc : public TCustomRVFormattedData {
 public:
  explicit TSumDoc(TRVStyle* style) : Canvas(1024, 768, std::make_shared<TSyntheticTextMetrics>()) {
    SetRVStyle(style);
    SetFlags(0x0D03);
  }
  TRecordingCanvas Canvas;
  TCanvas* GetCanvas() override { return &Canvas; }
  int32_t GetAreaWidth() override { return 600; }
  int32_t GetAreaHeight() override { return 400; }
  // A drop caret, as an editor keeps one.
  TRVDragDropCaretInfo Caret;
  TRVDragDropCaretInfo* GetDragDropCaretInfo() override { return &Caret; }
};

TEST(LayoutSums, EverySumOfBoundedValuesStaysWithinTheLayoutsRange) {
  const int32_t max = RVLayoutBounds.Max;
  struct Case {
    const char* name;
    std::function<void(TRVStyle&, TSumDoc&)> build;
    bool tall;  // the sum runs down the document (else along a line)
  } cases[] = {
      {"paragraph spacing over 20,000 paragraphs",
       [](TRVStyle& s, TSumDoc& d) {
         s.ParaStyles()->Items(0)->SpaceBefore = 65535;
         s.ParaStyles()->Items(0)->SpaceAfter = 65535;
         for (int i = 0; i < 20000; ++i) d.AddTextItem("a", 0, 0);
       },
       true},
      {"line spacing of the largest font over 2,000 lines",
       [](TRVStyle& s, TSumDoc& d) {
         s.TextStyles()->Items(0)->Size = 1638;
         s.ParaStyles()->Items(0)->LineSpacing = 65535;
         for (int i = 0; i < 2000; ++i) d.AddTextItem("a", 0, 0);
       },
       true},
      {"spacing around 15,000 breaks",
       [](TRVStyle& s, TSumDoc& d) {
         s.ParaStyles()->Items(0)->SpaceBefore = 65535;
         s.ParaStyles()->Items(0)->SpaceAfter = 65535;
         for (int i = 0; i < 15000; ++i) {
           auto* item = new TRVBreakItemInfo(&d);
           item->StyleNo = rvsBreak;
           d.AddItem("", item);
         }
       },
       true},
      {"character spacing over one item of 33,000 characters",
       [](TRVStyle& s, TSumDoc& d) {
         s.TextStyles()->Items(0)->CharSpacing = 65535;
         d.AddTextItem(std::string(33000, 'a'), 0, 0);
       },
       false},
      {"character scale by font size over one item of 30,000 characters",
       [](TRVStyle& s, TSumDoc& d) {
         s.TextStyles()->Items(0)->Size = 1638;
         s.TextStyles()->Items(0)->CharScale = 10000;
         d.AddTextItem(std::string(30000, 'a'), 0, 0);
       },
       false},
      {"ten items along one unbroken line",
       [](TRVStyle& s, TSumDoc& d) {
         s.TextStyles()->Items(0)->CharSpacing = 8000;
         s.ParaStyles()->Items(0)->Options.Include(rvpaoNoWrap);
         d.AddTextItem(std::string(30000, 'a'), 0, 0);
         for (int i = 0; i < 9; ++i) {
           d.AddTextItem(std::string(30000, 'a'), 0, 0);
           d.GetItem(d.ItemCount() - 1)->SetSameAsPrev(true);
         }
       },
       false},
      {"bordered paragraphs, their border and background offsets at the bound, over 20,000 paragraphs",
       [](TRVStyle& s, TSumDoc& d) {
         while (s.ParaStyles()->Count() < 2) s.ParaStyles()->Add();
         for (int k = 0; k < 2; ++k) {
           auto* p = s.ParaStyles()->Items(k);
           p->Border().Style = rvbDouble;
           p->Border().Width = 255;
           p->Border().InternalWidth = 255;
           p->Border().BorderOffsets().Top = p->Border().BorderOffsets().Bottom = 65535;
           p->Background().BorderOffsets().Top = p->Background().BorderOffsets().Bottom = 65535;
           p->SpaceBefore = p->SpaceAfter = 65535;
         }
         for (int i = 0; i < 20000; ++i) d.AddTextItem("a", 0, i % 2);
       },
       true},
      {"indents, border and background offsets at the bound around one unbroken line",
       [](TRVStyle& s, TSumDoc& d) {
         auto* p = s.ParaStyles()->Items(0);
         p->Border().Style = rvbDouble;
         p->Border().Width = 255;
         p->Border().InternalWidth = 255;
         p->Border().BorderOffsets().Left = p->Border().BorderOffsets().Right = 65535;
         p->Background().BorderOffsets().Left = p->Background().BorderOffsets().Right = 65535;
         p->LeftIndent = p->RightIndent = p->FirstIndent = 65535;
         s.TextStyles()->Items(0)->CharSpacing = 65535;
         p->Options.Include(rvpaoNoWrap);
         d.AddTextItem(std::string(33000, 'a'), 0, 0);
       },
       false},
  };
  // Each row once more in every alignment: a line wider than the range keeps its start at the
  // left margin or later (an alignment never moves it before that), in a left-to-right and a
  // right-to-left paragraph.
  for (const TRVBiDiMode bidi : {rvbdUnspecified, rvbdRightToLeft})
  for (const TRVAlignment alignment : {rvaLeft, rvaRight, rvaCenter, rvaJustify})
  for (const Case& c : cases) {
    if ((alignment != rvaLeft || bidi != rvbdUnspecified) && c.tall) continue;
    SCOPED_TRACE(c.name);
    SCOPED_TRACE("alignment " + std::to_string(static_cast<int>(alignment)) + " bidi " +
                 std::to_string(static_cast<int>(bidi)));
    TRVStyle style(nullptr);
    style.ParaStyles()->Items(0)->Alignment = alignment;
    style.ParaStyles()->Items(0)->BiDiMode = bidi;
    TSumDoc doc(&style);
    c.build(style, doc);
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    ASSERT_GT(doc.DrawLines.Count(), 0);
    int32_t top = 0, right = 0;
    for (int32_t i = 0; i < doc.DrawLines.Count(); ++i) {
      const TRVDrawLineInfo* d = doc.DrawLines[i];
      ASSERT_GE(d->Top, top) << "line " << i;
      ASSERT_GE(d->Width, 0) << "line " << i;
      ASSERT_GE(d->Left, doc.GetLeftMargin()) << "line " << i;
      top = d->Top;
      right = std::max(right, d->Left + d->Width);
    }
    EXPECT_GT(doc.DocumentHeight, 0);
    EXPECT_LE(doc.DocumentHeight, max);
    if (c.tall) {
      // Laid out up to the edge of the range: the last lines stand at it.
      EXPECT_EQ(doc.DocumentHeight, max);
      EXPECT_EQ(top, max);
    } else {
      // Right-to-left text takes no character spacing: those rows stay narrow there.
      if (bidi == rvbdUnspecified || style.TextStyles()->Items(0)->CharSpacing == 0)
        EXPECT_GE(right, max / 4) << "as wide as the text is, up to the range";
      EXPECT_LE(right, 2 * max);
      // A drop caret in the first item, at its start, inside it and at its end, stands at
      // the left margin or after it, never before the one at an earlier position; a hit at
      // the caret's place finds a draw item.
      const int32_t length = static_cast<int32_t>(doc.GetItemTextA(0).size());
      int32_t before = INT32_MIN;
      for (const int32_t offs : {1, 2, length / 2, length, length + 1}) {
        SCOPED_TRACE("drop caret at " + std::to_string(offs));
        ASSERT_NO_THROW(doc.SetDragDropCaretPos(0, offs));
        EXPECT_GE(doc.Caret.X, doc.GetLeftMargin());
        EXPECT_GE(doc.Caret.X, before);
        before = doc.Caret.X;
        int32_t d_item = -1, d_offs = 0;
        ASSERT_NO_THROW(doc.FindDrawItemAtPos(doc.Caret.X, doc.Caret.Y, d_item, d_offs, false));
        EXPECT_GE(d_item, 0);
      }
    }
  }
}

// A negative spacing within its bound pulls a paragraph (a text line or a break) up to the top
// of the line before it at most, the first one to the document's top; the document's height
// covers every line. Formatted whole and formatted again from the middle alike.
TEST(LayoutSums, NegativeSpacingPullsAParagraphUpToTheLineBeforeItAtMost) {
  struct Case {
    const char* name;
    int32_t before, after;
    bool breaks;
  } cases[] = {
      {"space before", -200, 0, false},
      {"space after", 0, -200, false},
      {"both at their bound", -65535, -65535, false},
      {"around breaks", -200, -200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
    style.ParaStyles()->Items(1)->SpaceBefore = c.before;
    style.ParaStyles()->Items(1)->SpaceAfter = c.after;
    if (c.breaks) style.ParaStyles()->Items(0)->SpaceBefore = c.before;
    TSumDoc doc(&style);
    for (int i = 0; i < 6; ++i) {
      if (c.breaks && i % 2) {
        auto* item = new TRVBreakItemInfo(&doc);
        item->StyleNo = rvsBreak;
        doc.AddItem("", item);
      } else {
        doc.AddTextItem("line " + std::to_string(i), 0, 1);
      }
    }
    auto check = [&](const char* pass) {
      SCOPED_TRACE(pass);
      int32_t top = 0, bottom = 0;
      for (int32_t i = 0; i < doc.DrawLines.Count(); ++i) {
        const TRVDrawLineInfo* d = doc.DrawLines[i];
        EXPECT_GE(d->Top, top) << "line " << i;
        top = d->Top;
        bottom = std::max(bottom, d->Top + d->Height);
      }
      EXPECT_EQ(doc.DrawLines[0]->Top, 0);
      EXPECT_GE(doc.DocumentHeight, 0);
      if (c.after == 0) EXPECT_GE(doc.DocumentHeight, bottom);
    };
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    ASSERT_EQ(doc.DrawLines.Count(), 6);
    check("whole");
    std::vector<int32_t> tops;
    for (int32_t i = 0; i < doc.DrawLines.Count(); ++i) tops.push_back(doc.DrawLines[i]->Top);
    doc.FormatParas(2, 3, 0, false);
    check("from the middle");
    for (int32_t i = 0; i < doc.DrawLines.Count(); ++i) EXPECT_EQ(doc.DrawLines[i]->Top, tops[static_cast<size_t>(i)]);
  }
}

}  // namespace layout_sums_test
}  // namespace pelvar
