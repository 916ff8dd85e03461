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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    TSumDoc doc(&style);
    c.build(style, doc);
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    ASSERT_GT(doc.DrawLines.Count(), 0);
    int32_t top = 0, right = 0;
    for (int32_t i = 0; i < doc.DrawLines.Count(); ++i) {
      const TRVDrawLineInfo* d = doc.DrawLines[i];
      ASSERT_GE(d->Top, top) << "line " << i;
      ASSERT_GE(d->Width, 0) << "line " << i;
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
      EXPECT_GE(right, max / 4) << "as wide as the text is, up to the range";
      EXPECT_LE(right, 2 * max);
    }
  }
}

}  // namespace layout_sums_test
}  // namespace pelvar
