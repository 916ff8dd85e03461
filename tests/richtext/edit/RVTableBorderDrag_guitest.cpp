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

}  // namespace table_border_drag_guitest
}  // namespace pelvar
