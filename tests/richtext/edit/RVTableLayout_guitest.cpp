// Table layout in an editor, with real clicks: opening a cell's editor changes nothing of the
// table's columns and rows by itself.
#include <gtest/gtest.h>

#include <functional>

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
  // A new editor holding "body text", a table of rows x cols whose first cell holds "cell" and a
  // nested table of inner_rows x inner_cols ("nested" in its first cell), and "after"; prepare
  // sees both tables before they are inserted. Not formatted yet. Answers the nested table.
  TRVTableItemInfo* NewEditorWithNestedTable(int32_t rows, int32_t cols, int32_t inner_rows, int32_t inner_cols,
                                             const std::function<void(TRVTableItemInfo&, TRVTableItemInfo&)>& prepare) {
    e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(300, 200);
    e->HandleNeeded();
    e->RVData->AddTextItem("body text", 0, 0);
    table = new TRVTableItemInfo(e->RVData.get(), rows, cols);
    TRVTableCellData* cell = table->GetCells(0, 0);
    cell->Clear();
    cell->AddTextItem("cell", 0, 0);
    auto* inner = new TRVTableItemInfo(cell, inner_rows, inner_cols);
    inner->GetCells(0, 0)->Clear();
    inner->GetCells(0, 0)->AddTextItem("nested", 0, 0);
    cell->AddItem("", inner);
    prepare(*table, *inner);
    e->RVData->AddItem("", table);
    e->RVData->AddTextItem("after", 0, 0);
    return inner;
  }
  // A click into the table's first cell opens its editor, painted where it shows in the window;
  // one into the first cell of the nested table there opens that one's.
  void OpenCellAndNestedCell(TRVTableItemInfo* inner) {
    ClickInto(table->GetCells(0, 0));
    if (!table->CellEditor) return;
    table->CellEditor->update();
    Pump();
    int32_t cx = 0, cy = 0;
    inner->GetItemClientCoords(cx, cy);
    TRVTableCellData* nc = inner->GetCells(0, 0);
    SendLeftMouse(table->CellEditor, QEvent::MouseButtonPress, cx + nc->Left + 2, cy + nc->Top + 2, Qt::LeftButton);
    SendLeftMouse(table->CellEditor, QEvent::MouseButtonRelease, cx + nc->Left + 2, cy + nc->Top + 2, Qt::NoButton);
    Pump();
    if (inner->CellEditor) inner->CellEditor->update();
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

// Margins the host sets directly, at both ends of their type or summing beyond it with the
// paragraph indents and the padding of a cell and of a cell nested in it: the editor formats,
// paints, finds the position under a click and puts a drop caret in the main text, a cell and
// a nested cell without a sum wrapping (in the sanitized build a wrap is itself a failure), and
// the document's width is never negative.
TEST_F(TableLayoutInEditorTest, HostMarginsAtTheEndsOfTheirTypeSumWithoutWrapping) {
  const int32_t big = INT32_MAX, half = INT32_MAX / 2 + 1;
  const struct {
    const char* name;
    int32_t left, right, top, bottom, max_text, min_text;
  } cases[] = {
      {"left at the maximum", big, 5, 5, 5, 0, 0},
      {"right at the maximum", 5, big, 5, 5, 0, 0},
      {"all at the maximum", big, big, big, big, big, big},
      {"two halves", half, half, half, half, 0, 0},
      {"text widths at the maximum", 5, 5, 5, 5, big, big},
      {"all at the minimum", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
      {"left at the minimum, right at the maximum", INT32_MIN, big, INT32_MIN, big, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* para = style.ParaStyles()->Items(0);
    para->LeftIndent = para->RightIndent = para->FirstIndent = 65535;
    TRVTableItemInfo* inner = NewEditorWithNestedTable(1, 2, 1, 1, [](TRVTableItemInfo& t, TRVTableItemInfo& n) {
      t.CellPadding = n.CellPadding = 1000;
    });
    e->LeftMargin = c.left;
    e->RightMargin = c.right;
    e->TopMargin = c.top;
    e->BottomMargin = c.bottom;
    e->MaxTextWidth = c.max_text;
    e->MinTextWidth = c.min_text;
    ASSERT_NO_THROW(e->Format());
    e->show();
    Pump();
    ASSERT_NO_THROW(e->grab());
    EXPECT_GE(e->RVData->DocumentWidth, 0);
    EXPECT_GE(e->RVData->CalcDocumentWidth(e->RVData->GetCanvas()), 0);
    EXPECT_GE(e->RVData->DocumentHeight, 0);
    const TRVDrawLineInfo* first = e->RVData->DrawLines[0];
    int32_t d_item = -1, d_offs = 0;
    ASSERT_NO_THROW(e->RVData->FindDrawItemAtPos(first->Left + 3, first->Top + 3, d_item, d_offs, false));
    ASSERT_NO_THROW(e->RVData->SetDragDropCaretPos(0, 2));
    OpenCellAndNestedCell(inner);
    e.reset();
    table = nullptr;
  }
  auto* para = style.ParaStyles()->Items(0);
  para->LeftIndent = para->RightIndent = para->FirstIndent = 0;
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A table's own measures the host sets directly, at both ends of their type or in halves that
// sum beyond it (two cells' widths, two rows' heights, a merge of two columns), on a table in
// the main text and on one nested in its first cell: the editor formats, paints, finds the
// position under a click and opens the editor of a cell (and of the nested cell) without a sum
// wrapping (in the sanitized build a wrap is itself a failure); the table is laid out within
// the document, with no cell of negative size.
TEST_F(TableLayoutInEditorTest, HostTableMeasuresAtTheEndsOfTheirTypeSumWithoutWrapping) {
  const int32_t half = INT32_MAX / 2 + 1;
  using Set = void (*)(TRVTableItemInfo&, int32_t);
  const struct {
    const char* name;
    Set set;
  } fields[] = {
      {"CellPadding", [](TRVTableItemInfo& t, int32_t v) { t.CellPadding = v; }},
      {"CellHSpacing", [](TRVTableItemInfo& t, int32_t v) { t.CellHSpacing = v; }},
      {"CellVSpacing", [](TRVTableItemInfo& t, int32_t v) { t.CellVSpacing = v; }},
      {"BorderWidth", [](TRVTableItemInfo& t, int32_t v) { t.BorderWidth = v; }},
      {"CellBorderWidth", [](TRVTableItemInfo& t, int32_t v) { t.CellBorderWidth = v; }},
      {"BorderHSpacing", [](TRVTableItemInfo& t, int32_t v) { t.BorderHSpacing = v; }},
      {"BorderVSpacing", [](TRVTableItemInfo& t, int32_t v) { t.BorderVSpacing = v; }},
      {"VRuleWidth", [](TRVTableItemInfo& t, int32_t v) { t.VRuleWidth = v; }},
      {"HRuleWidth", [](TRVTableItemInfo& t, int32_t v) { t.HRuleWidth = v; }},
      {"all of the table's", [](TRVTableItemInfo& t, int32_t v) {
         t.CellPadding = t.CellHSpacing = t.CellVSpacing = t.BorderWidth = t.CellBorderWidth = v;
         t.BorderHSpacing = t.BorderVSpacing = t.VRuleWidth = t.HRuleWidth = v;
       }},
      {"table BestWidth", [](TRVTableItemInfo& t, int32_t v) { t.BestWidth = v; }},
      {"every cell's BestWidth", [](TRVTableItemInfo& t, int32_t v) {
         for (int32_t r = 0; r < t.RowCount(); ++r)
           for (int32_t c = 0; c < t.ColCount(); ++c) t.GetCells(r, c)->BestWidth = v;
       }},
      {"every cell's BestHeight (the rows' heights)", [](TRVTableItemInfo& t, int32_t v) {
         for (int32_t r = 0; r < t.RowCount(); ++r)
           for (int32_t c = 0; c < t.ColCount(); ++c) t.GetCells(r, c)->BestHeight = v;
       }},
      {"the second row's cells merged over both columns, each as wide", [](TRVTableItemInfo& t, int32_t v) {
         t.GetCells(1, 0)->BestWidth = t.GetCells(1, 1)->BestWidth = v;
         t.MergeCells(1, 0, 2, 1);
       }},
  };
  for (const auto& f : fields)
    for (const int32_t v : {INT32_MAX, INT32_MIN, half, -half})
      for (const bool nested_target : {false, true}) {
        SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v) + (nested_target ? ", nested table" : ", table"));
        TRVTableItemInfo* inner = NewEditorWithNestedTable(2, 2, 2, 2, [&](TRVTableItemInfo& t, TRVTableItemInfo& n) {
          f.set(nested_target ? n : t, v);
        });
        TRVTableCellData* cell = table->GetCells(0, 0);
        ASSERT_NO_THROW(e->Format());
        e->show();
        Pump();
        ASSERT_NO_THROW(e->grab());
        EXPECT_GE(e->RVData->DocumentWidth, 0);
        EXPECT_GE(e->RVData->DocumentHeight, 0);
        for (TRVTableItemInfo* t : {table, inner}) {
          EXPECT_GE(t->Layout.TableWidth, 0);
          EXPECT_GE(t->Layout.TableHeight, 0);
          for (int32_t r = 0; r < t->RowCount(); ++r)
            for (int32_t c = 0; c < t->ColCount(); ++c)
              if (TRVTableCellData* tc = t->GetCells(r, c)) {
                EXPECT_GE(tc->Width, 0) << r << "," << c;
                EXPECT_GE(tc->Height, 0) << r << "," << c;
              }
        }
        int32_t tx = 0, ty = 0;
        table->GetItemClientCoords(tx, ty);
        int32_t d_item = -1, d_offs = 0;
        ASSERT_NO_THROW(e->RVData->FindDrawItemAtPos(tx + cell->Left + 2, ty + cell->Top + 2, d_item, d_offs, false));
        OpenCellAndNestedCell(inner);
        e.reset();
        table = nullptr;
      }
}

}  // namespace
}  // namespace pelvar
