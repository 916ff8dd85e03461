// Column borders dragged in an editor (offscreen, the test font), in a table of a left-to-right
// and of a right-to-left paragraph (whose columns stand mirrored, the first on the right): the
// mouse over an inner border where it is drawn shows the resize cursor, and a drag from there
// moves that border with the mouse, widening the column on the one side and narrowing its
// neighbour by as much. A border dragged past its column's far edge leaves the column as
// narrow as it may be, a percentage column included, never wider than it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVBounds.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace table_border_drag_guitest {

class TableBorderDragTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
    style.ParaStyles()->Items(1)->BiDiMode = rvbdRightToLeft;
  }
  // A 2 x 3 table in paragraph style para, its columns with the given best widths.
  void Build(int32_t para, const std::vector<int32_t>& widths) {
    e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(600, 300);
    e->HandleNeeded();
    e->RVData->AddTextItem("before", 0, para);
    table = new TRVTableItemInfo(e->RVData.get(), 2, 3);
    table->ParaNo = para;
    table->CellPadding = 4;
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 3; ++c) {
        TRVTableCellData* cell = table->GetCells(r, c);
        cell->Clear();
        cell->AddTextItem("c" + std::to_string(r) + std::to_string(c), 0, para);
        cell->BestWidth = widths[static_cast<size_t>(c)];
      }
    e->RVData->AddItem("", table);
    e->RVData->AddTextItem("after", 0, para);
    e->Format();
  }
  // Where the border between column k - 1 and column k is drawn: midway between the two cells.
  int32_t DrawnBorder(int32_t k) const {
    const TRVTableCellData* a = table->GetCells(0, k - 1);
    const TRVTableCellData* b = table->GetCells(0, k);
    return rtl() ? (b->Left + b->Width + a->Left) / 2 : (a->Left + a->Width + b->Left) / 2;
  }
  bool rtl() const { return table->ParaNo == 1; }
  TRVStyle style{nullptr};
  std::unique_ptr<TDocViewEdit> e;
  TRVTableItemInfo* table = nullptr;
};

TEST_F(TableBorderDragTest, AnInnerBorderIsDraggedWhereItIsDrawn) {
  for (int32_t para : {0, 1}) {
    for (const std::vector<int32_t>& widths : {std::vector<int32_t>{40, 60, 80}, std::vector<int32_t>{60, 60, 60}}) {
      for (int32_t k : {1, 2}) {
        SCOPED_TRACE((para ? "right to left, border " : "left to right, border ") + std::to_string(k) + ", widths " +
                     std::to_string(widths[0]) + "/" + std::to_string(widths[1]));
        Build(para, widths);
        ASSERT_EQ(table->Layout.Mirrored, para == 1);
        const auto before = table->Layout.ColumnWidths;
        const int32_t x = DrawnBorder(k);
        // Between the two cells, on no cell: the resize cursor.
        int32_t hr = 0, hc = 0;
        ASSERT_FALSE(table->FindCellAt(x, 10, hr, hc));
        int32_t mn = 0, bp = 0;
        EXPECT_EQ(table->FindColumnBorder(x, mn, bp), k) << "at " << x;
        e->RVData->ShownCursor = crDefault;
        table->MouseMove(0, x, 10, 1, e->RVData.get());
        EXPECT_EQ(e->RVData->ShownCursor, crHSplit);
        // Column k - 1 grows by 15 towards column k: to the right, or to the left when mirrored.
        const int32_t dx = rtl() ? -15 : 15;
        table->MouseDown(rvmbLeft, rvssLeft, x, 10, 1, e->RVData.get());
        table->MouseUp(rvmbLeft, 0, x + dx, 10, 1, e->RVData.get());
        EXPECT_EQ(table->Layout.ColumnWidths[static_cast<size_t>(k - 1)], before[static_cast<size_t>(k - 1)] + 15);
        EXPECT_EQ(table->Layout.ColumnWidths[static_cast<size_t>(k)], before[static_cast<size_t>(k)] - 15);
        const size_t other = k == 1 ? 2 : 0;
        EXPECT_EQ(table->Layout.ColumnWidths[other], before[other]);
        EXPECT_EQ(DrawnBorder(k), x + dx);
        e->Undo();
        EXPECT_EQ(table->Layout.ColumnWidths, before);
      }
    }
  }
}

TEST_F(TableBorderDragTest, ABorderDraggedPastItsColumnsFarEdgeNeverWidensTheColumn) {
  for (int32_t para : {0, 1}) {
    for (const std::vector<int32_t>& widths :
         {std::vector<int32_t>{60, 60, 60}, std::vector<int32_t>{-30, 100, 100}, std::vector<int32_t>{-25, -25, -25}}) {
      SCOPED_TRACE((para ? "right to left, widths " : "left to right, widths ") + std::to_string(widths[0]) + "/" +
                   std::to_string(widths[1]) + "/" + std::to_string(widths[2]));
      Build(para, widths);
      const auto before = table->Layout.ColumnWidths;
      const int32_t x = DrawnBorder(1);
      const int32_t past = before[0] + 40;
      table->MouseDown(rvmbLeft, rvssLeft, x, 10, 1, e->RVData.get());
      table->MouseUp(rvmbLeft, 0, rtl() ? x + past : x - past, 10, 1, e->RVData.get());
      EXPECT_LT(table->Layout.ColumnWidths[0], before[0]) << "best width " << table->GetCells(0, 0)->BestWidth;
      e->Undo();
      EXPECT_EQ(table->Layout.ColumnWidths, before);
    }
  }
}

// The same for a merged percentage cell: in the second row the first two columns are merged,
// in the first row the last two, so that no one-column cell ends at the second column.
// Dragging the border at the merged cell's right edge past its left edge leaves it narrower,
// never narrower than its content, and in a mirrored table exactly as in a left-to-right one:
// its percentage is measured from its own first column's left-to-right place.
TEST_F(TableBorderDragTest, AMergedPercentageCellDraggedPastItsFarEdgeNeverWidens) {
  for (int32_t pct : {-40, -55}) {
    std::vector<std::vector<int32_t>> results;
    for (int32_t para : {0, 1}) {
      SCOPED_TRACE((para ? "right to left, " : "left to right, ") + std::to_string(pct) + " %");
      Build(para, {60, 60, -25});
      table->MergeCells(0, 1, 2, 1, false);
      table->MergeCells(1, 0, 2, 1, false);
      TRVTableCellData* merged = table->GetCells(1, 0);
      ASSERT_EQ(merged->ColSpan, 2);
      merged->BestWidth = pct;
      merged->Clear();
      merged->AddTextItem("merged_content_wide", 0, para);
      table->GetCells(0, 0)->BestWidth = 0;
      table->GetCells(0, 1)->BestWidth = -25;
      e->Format();
      const int32_t width_before = merged->Width;
      const auto before = table->Layout.ColumnWidths;
      const TRVTableCellData* right = table->GetCells(1, 2);
      const int32_t x = rtl() ? (right->Left + right->Width + merged->Left) / 2
                              : (merged->Left + merged->Width + right->Left) / 2;
      const int32_t y = merged->Top + merged->Height / 2;
      const int32_t past = width_before + 40;
      table->MouseDown(rvmbLeft, rvssLeft, x, y, 1, e->RVData.get());
      table->MouseUp(rvmbLeft, 0, rtl() ? x + past : x - past, y, 1, e->RVData.get());
      EXPECT_LT(merged->Width, width_before) << "best width " << merged->BestWidth;
      // Its content, 19 letters of 7 pixels, and its padding fit.
      EXPECT_GE(merged->Width, 19 * 7 + 2 * table->CellPadding);
      results.push_back({merged->BestWidth, merged->Width, table->Layout.ColumnWidths[0],
                         table->Layout.ColumnWidths[1], table->Layout.ColumnWidths[2]});
      e->Undo();
      EXPECT_EQ(table->Layout.ColumnWidths, before);
    }
    EXPECT_EQ(results[1], results[0]) << "mirrored against left to right, " << pct << " %";
  }
}

// A table as wide as the layout's range (content that wide in a percentage column): its border
// dragged gives the column a percentage of the table's width without the product wrapping,
// and undo brings the layout back; so does a cell merged over the dragged column and the one
// before it (in every row), which takes the percentage of its whole span.
// A border dragged in a table as wide (or a row as tall) as the layout's range sets only sizes
// the document can store: a percentage that fits for percentage columns, a pixel width or
// height within what the file holds for the others, read back from the native file as set.
TEST_F(TableBorderDragTest, ABorderOfATableAsWideAsTheLayoutsRangeTakesAPercentageThatFits) {
  const struct {
    const char* name;
    int32_t width;  // every column's best width before the drag
  } cases[] = {{"percentage columns", -30}, {"columns of no width of their own", 0}, {"pixel columns", 100}};
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  style.TextStyles()->Items(1)->CharSpacing = 65535;
  for (const int32_t para : {0, 1})  // left to right, right to left
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(para ? "right to left" : "left to right");
    Build(para, {c.width, c.width, c.width});
    table->GetCells(0, 0)->Clear();
    table->GetCells(0, 0)->AddTextItem(std::string(4500, 'w'), 1, para);
    e->Format();
    ASSERT_GT(table->Layout.ColumnWidths[0], RVLayoutBounds.Max / 4);
    const auto before = table->Layout.ColumnWidths;
    const int32_t x = DrawnBorder(1);
    table->MouseDown(rvmbLeft, rvssLeft, x, 10, 1, e->RVData.get());
    table->MouseUp(rvmbLeft, 0, x - 15, 10, 1, e->RVData.get());
    std::vector<int32_t> set;
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t best = table->GetCells(r, k)->BestWidth;
        set.push_back(best);
        if (c.width < 0) {
          EXPECT_GE(best, -100) << r << "," << k;
          EXPECT_LE(best, -1) << r << "," << k;
        } else {
          EXPECT_GE(best, 0) << r << "," << k;
          EXPECT_LE(best, 65535) << r << "," << k;
        }
      }
    EXPECT_NE(set[0], c.width) << "the drag set the column's width";
    EXPECT_GT(table->Layout.TableWidth, 0);
    // Saved and read back: the same widths.
    TMemoryStream m;
    ASSERT_TRUE(e->SaveRVFToStream(m, false));
    m.SetPosition(0);
    TDocViewEdit back;
    back.SetStyle(&style);
    ASSERT_TRUE(back.LoadRVFFromStream(m));
    TRVTableItemInfo* read = nullptr;
    for (int32_t i = 0; i < back.RVData->ItemCount() && !read; ++i)
      read = dynamic_cast<TRVTableItemInfo*>(back.RVData->GetItem(i));
    ASSERT_NE(read, nullptr);
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(read->GetCells(r, k)->BestWidth, set[static_cast<size_t>(r * 3 + k)]) << r << "," << k;
    // Saved as RTF and read back: the same widths.
    {
      TMemoryStream rtf;
      ASSERT_TRUE(e->SaveRTFToStream(rtf, false));
      rtf.SetPosition(0);
      TRVStyle rtf_style(nullptr);
      TCustomRVData d;
      d.SetRVStyle(&rtf_style);
      TRVRTFReaderProperties p;
      p.TextStyleMode = rvrsAddIfNeeded;
      p.ParaStyleMode = rvrsAddIfNeeded;
      int32_t index = 0;
      p.ReadRTFFromStream(rtf, &d, index);
      TRVTableItemInfo* t = nullptr;
      for (int32_t i = 0; i < d.ItemCount() && !t; ++i) t = dynamic_cast<TRVTableItemInfo*>(d.GetItem(i));
      ASSERT_NE(t, nullptr);
      for (int32_t r = 0; r < 2; ++r)
        for (int32_t k = 0; k < 3; ++k)
          EXPECT_EQ(t->GetCells(r, k)->BestWidth, set[static_cast<size_t>(r * 3 + k)]) << "RTF " << r << "," << k;
    }
    e->Undo();
    EXPECT_EQ(table->Layout.ColumnWidths, before);
  }
  for (const bool merged : {false, true}) {
    // A row far taller than a stored height, its lower border dragged up a little: the
    // height set is one the document stores and reads back. Also with the first column's
    // cells merged over both rows (the border dragged where the other columns meet it).
    SCOPED_TRACE(merged ? "a row border beside a cell merged over both rows" : "a row border");
    while (style.ParaStyles()->Count() < 3) style.ParaStyles()->Add();
    style.ParaStyles()->Items(2)->SpaceBefore = 65535;
    style.ParaStyles()->Items(2)->SpaceAfter = 65535;
    Build(0, {0, 0, 0});
    const int32_t tall = merged ? 1 : 0;  // the column of the tall cell
    for (int32_t i = 0; i < 400; ++i) table->GetCells(0, tall)->AddTextItem("a", 0, 2);
    if (merged) {
      table->MergeCells(0, 0, 1, 2, true);
      ASSERT_EQ(table->GetCells(1, 0), nullptr);
    }
    e->Format();
    ASSERT_GT(table->Layout.RowContentHeights[0], 100 * 65535) << "far taller than a stored height";
    const TRVTableCellData* a = table->GetCells(0, tall);
    const int32_t y = (a->Top + a->Height + table->GetCells(1, tall)->Top) / 2;
    const int32_t x = a->Left + 10;
    table->MouseDown(rvmbLeft, rvssLeft, x, y, 1, e->RVData.get());
    table->MouseUp(rvmbLeft, 0, x, y - 15, 1, e->RVData.get());
    std::vector<int32_t> set;
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t best = table->GetCells(0, k)->BestHeight;
      set.push_back(best);
      if (merged && k == 0) {
        EXPECT_GE(best, 0) << "column " << k;
      } else {
        EXPECT_GT(best, 0) << "column " << k;
      }
      EXPECT_LE(best, 65535) << "column " << k;
    }
    EXPECT_GT(table->Layout.TableHeight, 0);
    TMemoryStream m;
    ASSERT_TRUE(e->SaveRVFToStream(m, false));
    m.SetPosition(0);
    TDocViewEdit back;
    back.SetStyle(&style);
    ASSERT_TRUE(back.LoadRVFFromStream(m));
    TRVTableItemInfo* read = nullptr;
    for (int32_t i = 0; i < back.RVData->ItemCount() && !read; ++i)
      read = dynamic_cast<TRVTableItemInfo*>(back.RVData->GetItem(i));
    ASSERT_NE(read, nullptr);
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(read->GetCells(0, k)->BestHeight, set[static_cast<size_t>(k)]) << k;
  }
  {
    SCOPED_TRACE("a cell merged over the first two columns");
    Build(0, {-30, -30, -30});
    table->GetCells(0, 0)->Clear();
    table->GetCells(0, 0)->AddTextItem(std::string(4500, 'w'), 1, 0);
    // The border dragged is the one after the merged cells' span.
    const int32_t k = 2;
    table->MergeCells(0, 0, 2, 2, true);
    ASSERT_EQ(table->GetCells(1, 1), nullptr);
    table->GetCells(0, 0)->BestWidth = -60;
    e->Format();
    ASSERT_GT(table->Layout.ColumnWidths[0], RVLayoutBounds.Max / 4);
    const auto before = table->Layout.ColumnWidths;
    const TRVTableCellData* a = table->GetCells(0, 0);
    const TRVTableCellData* b = table->GetCells(0, k);
    ASSERT_NE(b, nullptr);
    const int32_t x = (a->Left + a->Width + b->Left) / 2;
    int32_t mn = 0, bp = 0;
    ASSERT_EQ(table->FindColumnBorder(x, mn, bp), k);
    table->MouseDown(rvmbLeft, rvssLeft, x, 10, 1, e->RVData.get());
    table->MouseUp(rvmbLeft, 0, x - 15, 10, 1, e->RVData.get());
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 3; ++c)
        if (const TRVTableCellData* cell = table->GetCells(r, c)) {
          EXPECT_GE(cell->BestWidth, -100) << r << "," << c;
          EXPECT_LE(cell->BestWidth, -1) << r << "," << c;
        }
    EXPECT_GT(table->Layout.TableWidth, 0);
    e->Undo();
    EXPECT_EQ(table->Layout.ColumnWidths, before);
  }
}

}  // namespace table_border_drag_guitest
}  // namespace pelvar
