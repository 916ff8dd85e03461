// Table layout in an editor, with real clicks: opening a cell's editor changes nothing of the
// table's columns and rows by itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "platform/application.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/edit/RVTableLayout.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class TableLayoutInEditorTest : public viewtest::TQtSuite {
 protected:
  // A click in the middle of the cell opens its editor.
  void ClickInto(TRVTableCellData* cell) {
    int32_t cx = 0, cy = 0;
    table->GetItemClientCoords(cx, cy);
    const int32_t x = cx + cell->Left + cell->Width / 2, y = cy + cell->Top + cell->Height / 2;
    SendLeftMouse(e.get(), QEvent::MouseMove, x, y, Qt::NoButton);
    SendLeftMouse(e.get(), QEvent::MouseButtonPress, x, y, Qt::LeftButton);
    if (table->CellEditor) SendLeftMouse(table->CellEditor, QEvent::MouseButtonRelease, 1, 1, Qt::NoButton);
    Pump();
  }

  TRVStyle style{nullptr};
  std::unique_ptr<TDocViewEdit> e;
  TRVTableItemInfo* table = nullptr;
};

// A new table's cells are empty: the columns share the width equally. Clicking into one of them
// measures that cell in its editor, by the same rules as a closed cell: an empty cell needs no
// width, so its column does not jump wider (it did by 10 pixels, taken from the others).
TEST_F(TableLayoutInEditorTest, OpeningAnEmptyCellKeepsTheColumns) {
  e = std::make_unique<TDocViewEdit>();
  e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  e->SetStyle(&style);
  e->resize(500, 400);
  e->HandleNeeded();
  e->RVData->AddTextItem("before", 0, 0);
  table = new TRVTableItemInfo(e->RVData.get(), 2, 3);
  e->RVData->AddItem("", table);
  e->RVData->AddTextItem("after", 0, 0);
  e->Format();
  e->show();
  Pump();
  const std::vector<int32_t> widths = table->Layout.ColumnWidths;
  const std::vector<int32_t> heights = table->Layout.RowContentHeights;
  ASSERT_EQ(widths.size(), 3u);
  EXPECT_LE(*std::max_element(widths.begin(), widths.end()) - *std::min_element(widths.begin(), widths.end()), 1);
  ClickInto(table->GetCells(0, 0));
  ASSERT_NE(table->CellEditor, nullptr);
  ASSERT_EQ(table->CellEditor->Cell, table->GetCells(0, 0));
  e->Format();
  Pump();
  EXPECT_EQ(table->Layout.ColumnWidths, widths);
  EXPECT_EQ(table->Layout.RowContentHeights, heights);
  EXPECT_EQ(table->GetMinWidth(nullptr, e->RVData->GetCanvas(), nullptr),
            table->ExtraHorzSpace() + 2 * 3 * table->CellPadding);
}

}  // namespace
}  // namespace pelvar
