// Tables of documents that other word processors wrote, read from RTF into a viewer and laid
// out and painted with the DejaVu fonts through Qt (offscreen): the text after a table is
// measured in its own font (a LibreOffice export of a 4-row table and a heading, whose
// glyphs were drawn over one another when the heading had been measured in the cells'
// font), and a table whose cell boundaries run far past the page (\cellx up to 65,533
// twips) is fitted to the page, so that every column is seen.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/codepage.h"
#include "platform/qt/qt_canvas.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/view/view_fixture.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

class TableDocumentsTest : public viewtest::TQtSuite {
 protected:
  // A viewer of 600 x 400 pixels with the real fonts, holding the RTF document.
  void Load(const std::string& rtf) {
    view = std::make_unique<TCustomDocView>();
    view->SetStyle(&style);
    view->resize(600, 400);
    view->HandleNeeded();
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    p.ParaStyleMode = rvrsAddIfNeeded;
    p.UnicodeMode = rvruOnlyUnicode;
    TStringStream in(rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, view->RVData.get(), index), rtf_ec_OK);
    view->Format();
  }
  // The document painted into an image of the viewer's size.
  std::unique_ptr<TQtImageCanvas> Paint() {
    auto canvas = std::make_unique<TQtImageCanvas>(600, 400, clWhite);
    view->RVData->PaintTo(*canvas, TRect{0, 0, 600, 400});
    return canvas;
  }
  // The rightmost column of dark pixels between the rows top and bottom (-1: none).
  static int32_t RightmostInk(const TQtImageCanvas& c, int32_t top, int32_t bottom) {
    const QImage& img = c.Image();
    for (int32_t x = img.width() - 1; x >= 0; --x)
      for (int32_t y = std::max(top, 0); y < std::min(bottom, img.height()); ++y)
        if (qGray(img.pixel(x, y)) < 128) return x;
    return -1;
  }
  // The first draw item of the item whose text is text (UTF-8), or nullptr.
  TRVDrawLineInfo* DrawItemOf(const std::string& text) {
    TCustomRVFormattedData* d = view->RVData.get();
    for (int32_t i = 0; i < d->DrawLines.Count(); ++i) {
      TRVDrawLineInfo* x = d->DrawLines[i];
      if (d->GetItem(x->ItemNo)->StyleNo < 0) continue;
      const AnsiString raw = d->GetItemTextRaw(x->ItemNo);
      const std::string t = d->GetItem(x->ItemNo)->ItemOptions.Contains(rvioUnicodeText)
                                ? Utf16ToUtf8(RVU_RawUnicodeToWideString(raw))
                                : AnsiToUtf8(raw);
      if (t == text) return x;
    }
    return nullptr;
  }
  TRVStyle style{nullptr};
  std::unique_ptr<TCustomDocView> view;
};

TEST_F(TableDocumentsTest, TheHeadingAfterATableIsMeasuredAndDrawnInItsOwnFont) {
  Load(test::ReadFile(std::string(PELVAR_SOURCE_DIR) + "/tests/richtext/edit/fixtures/table_then_heading.rtf"));
  TRVDrawLineInfo* first = DrawItemOf("Tabulka");
  TRVDrawLineInfo* heading = DrawItemOf("Vnořená tabulka");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(heading, nullptr);
  const int32_t heading_style = view->RVData->GetItem(heading->ItemNo)->StyleNo;
  // Both headings have the heading's text style; the table's cells a smaller one.
  ASSERT_EQ(view->RVData->GetItem(first->ItemNo)->StyleNo, heading_style);
  TQtImageCanvas measure(10, 10);
  style.ApplyStyle(measure, heading_style, rvbdUnspecified, false);
  EXPECT_EQ(heading->Width, measure.TextExtentW(Utf8ToUtf16("Vnořená tabulka")).cx);
  EXPECT_EQ(heading->Height, first->Height);
  // Painted, its glyphs end where its draw item ends (measured in the cells' font, the draw
  // item was some 90 pixels narrower than the glyphs drawn in the heading's font).
  auto painted = Paint();
  const int32_t ink = RightmostInk(*painted, heading->Top, heading->Top + heading->Height);
  EXPECT_LE(ink, heading->Left + heading->Width);
  EXPECT_GE(ink, heading->Left + heading->Width - 6);
}

TEST_F(TableDocumentsTest, ATableWiderThanThePageIsFittedToIt) {
  Load(
      "{\\rtf1\\ansi\\ansicpg1250\\deff0{\\fonttbl{\\f0 Arial;}}\n"
      "\\pard Before\\par\n"
      "\\trowd\\cellx2000\\cellx30000\\cellx65533\n"
      "\\intbl first\\cell second\\cell third\\cell\\row\n"
      "\\trowd\\cellx2000\\cellx30000\\cellx65533\n"
      "\\intbl a\\cell b\\cell c\\cell\\row\n"
      "\\pard After\\par}");
  TCustomRVFormattedData* d = view->RVData.get();
  TRVTableItemInfo* table = nullptr;
  int32_t table_d = -1;
  for (int32_t i = 0; i < d->DrawLines.Count() && !table; ++i)
    if ((table = dynamic_cast<TRVTableItemInfo*>(d->GetItem(d->DrawLines[i]->ItemNo)))) table_d = i;
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ColCount(), 3);
  TRVDrawLineInfo* t = d->DrawLines[table_d];
  // The table keeps within the text width of the page (the control less its margins) ...
  const int32_t text_right = view->ClientWidth() - view->RightMargin;
  EXPECT_LE(t->Left + t->Width, text_right);
  // ... and its columns keep the proportions of their boundaries (2,000 : 28,000 : 35,533
  // twips), the first widened to its content.
  const std::vector<int32_t>& w = table->Layout.ColumnWidths;
  ASSERT_EQ(w.size(), 3u);
  EXPECT_NEAR(static_cast<double>(w[2]) / w[1], 35533.0 / 28000.0, 0.02);
  // The third column's text is painted inside the control.
  auto painted = Paint();
  TRVTableCellData* third = table->GetCells(0, 2);
  EXPECT_LT(t->Left + third->Left, text_right);
  const int32_t ink = RightmostInk(*painted, t->Top, t->Top + t->Height);
  EXPECT_GT(ink, t->Left + third->Left);
}

}  // namespace
}  // namespace pelvar
