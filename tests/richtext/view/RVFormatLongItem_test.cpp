// Formatting one long UTF-16 item of alternating Hebrew and Latin runs (surrogate pairs among
// them) into many lines with the test font: the lines cover the item in order, each within the
// width and breaking between words, and the text measured while fitting the item into its lines
// adds up to a few times the item's length (its advances are measured once; the lines are not
// each measured again with the whole rest of the item). The figure is a count of measured
// characters, not a time: speed belongs to bench/richtext_view_format.cpp.
#include <gtest/gtest.h>

#include <string>

#include "richtext/model/RVUni.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace format_long_item_test {

// The test font, counting the characters it measures.
class TCountingFont : public viewtest::TTestFont {
 public:
  int64_t Measured = 0;
  std::vector<int32_t> GetAdvances(const TFont& font, std::u16string_view text) override {
    Measured += static_cast<int64_t>(text.size());
    return viewtest::TTestFont::GetAdvances(font, text);
  }
};

class TLongDoc : public TCustomRVFormattedData {
 public:
  TLongDoc(TRVStyle* style, std::shared_ptr<TCountingFont> font) : Font(font), Canvas(1024, 768, font) {
    SetRVStyle(style);
    SetFlags(0x0D03);
  }
  std::shared_ptr<TCountingFont> Font;
  TRecordingCanvas Canvas;
  TCanvas* GetCanvas() override { return &Canvas; }
  int32_t GetAreaWidth() override { return 300; }
  int32_t GetAreaHeight() override { return 400; }
};

TEST(FormatLongItem, AnItemIsMeasuredOnceNotOncePerLine) {
  TRVStyle style(nullptr);
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  style.TextStyles()->Items(1)->Unicode = true;
  auto font = std::make_shared<TCountingFont>();
  TLongDoc doc(&style, font);
  std::u16string w;
  for (int i = 0; i < 2000; ++i) {
    w += i % 2 ? u"\u05E9\u05DC\u05D5\u05DD " : u"shalom ";
    if (i % 10 == 9) w += u"\U0001F600 ";
  }
  doc.AddTextItem(RVU_WideStringToRawUnicode(w), 1, 0);
  font->Measured = 0;
  doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
  ASSERT_GT(doc.DrawLines.Count(), 100);
  // The lines cover the item in order, within the width, each ending after a space.
  int32_t next = 1;
  for (int32_t d = 0; d < doc.DrawLines.Count(); ++d) {
    const TRVDrawLineInfo* line = doc.DrawLines[d];
    SCOPED_TRACE("line " + std::to_string(d));
    EXPECT_GE(line->Offs, next);
    EXPECT_LE(line->Offs, next + 1);  // a space dropped at the wrap at most
    EXPECT_LE(line->Width, 300);
    next = line->Offs + line->Length;
    if (d + 1 < doc.DrawLines.Count())
      EXPECT_TRUE(w[static_cast<size_t>(next - 2)] == u' ' || w[static_cast<size_t>(next - 1)] == u' ');
  }
  EXPECT_EQ(next, static_cast<int32_t>(w.size()) + 1);
  EXPECT_LE(font->Measured, 4 * static_cast<int64_t>(w.size()));
}

// The same for a long item of code-page text (the default character set: a byte a
// character): fitted into its lines by its advances measured once.
TEST(FormatLongItem, ACodePageItemIsMeasuredOnceNotOncePerLine) {
  TRVStyle style(nullptr);
  auto font = std::make_shared<TCountingFont>();
  TLongDoc doc(&style, font);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += i % 3 ? "shalom " : "\xE8" "esk\xFD ";
  doc.AddTextItem(text, 0, 0);
  font->Measured = 0;
  doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
  ASSERT_GT(doc.DrawLines.Count(), 100);
  int32_t next = 1;
  for (int32_t d = 0; d < doc.DrawLines.Count(); ++d) {
    const TRVDrawLineInfo* line = doc.DrawLines[d];
    SCOPED_TRACE("line " + std::to_string(d));
    EXPECT_GE(line->Offs, next);
    EXPECT_LE(line->Offs, next + 1);
    EXPECT_LE(line->Width, 300);
    // The width is that of the line's text: 7 pixels a letter, 4 a space.
    int32_t width = 0;
    for (int32_t k = 0; k < line->Length; ++k)
      width += text[static_cast<size_t>(line->Offs - 1 + k)] == ' ' ? 4 : 7;
    EXPECT_EQ(line->Width, width);
    next = line->Offs + line->Length;
    if (d + 1 < doc.DrawLines.Count())
      EXPECT_TRUE(text[static_cast<size_t>(next - 2)] == ' ' || text[static_cast<size_t>(next - 1)] == ' ');
  }
  EXPECT_EQ(next, static_cast<int32_t>(text.size()) + 1);
  EXPECT_LE(font->Measured, 4 * static_cast<int64_t>(text.size()));
}

}  // namespace format_long_item_test
}  // namespace pelvar
