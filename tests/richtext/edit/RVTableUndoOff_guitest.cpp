// A table changed in an editor that records no undo (UndoLimit 0) leaves no redo step
// behind: the redo history was made on the table as it was and would act on rows that are
// no longer there (offscreen Qt, the test font).
#include <gtest/gtest.h>

#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVUndo.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class TableUndoOffTest : public viewtest::TQtSuite {};

// Rows deleted and brought back by Undo leave a redo step; with recording then switched off,
// deleting the same rows again must drop that step, else Redo deletes rows 1 and 2 of a
// one-row table (the grid refuses: an error message for the user instead of a redo).
TEST_F(TableUndoOffTest, AChangeWithoutRecordingDropsTheRedoHistory) {
  TRVStyle style(nullptr);
  {
    TDocViewEdit e;
    e.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e.SetStyle(&style);
    e.resize(400, 300);
    e.HandleNeeded();
    e.RVData->AddTextItem("before", 0, 0);
    auto* table = new TRVTableItemInfo(e.RVData.get(), 3, 2);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 2; ++c) {
        table->GetCells(r, c)->Clear();
        table->GetCells(r, c)->AddTextItem("c" + std::to_string(r) + std::to_string(c), 0, 0);
      }
    e.RVData->AddItem("", table);
    e.RVData->AddTextItem("after", 0, 0);
    e.Format();

    table->DeleteRows(1, 2, false);
    Pump();
    e.Undo();  // closes the cell editor that the deletion opened, then undoes
    Pump();
    ASSERT_EQ(table->RowCount(), 3);
    ASSERT_EQ(e.EditData()->RedoList->Count(), 1);

    e.SetUndoLimit(0);
    table->DeleteRows(1, 2, false);
    Pump();
    EXPECT_EQ(table->RowCount(), 1);
    EXPECT_EQ(e.EditData()->UndoList->Count(), 0);
    EXPECT_EQ(e.EditData()->RedoList->Count(), 0);
    e.Redo();  // nothing to redo: the table stays as it is
    Pump();
    EXPECT_EQ(table->RowCount(), 1);
    EXPECT_EQ(table->GetCells(0, 1)->GetItemTextRaw(0), "c01");
  }
}

}  // namespace
}  // namespace pelvar
