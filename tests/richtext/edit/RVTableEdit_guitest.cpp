// Table interaction in an editor (offscreen, the test font): the cell editor opens over the
// clicked cell with the cell's items, closes giving them back, Tab in the last cell appends a
// row as one undo step, Ctrl+Z with nothing to undo in the cell undoes the main document (and
// never clears the application's read-only state), keyboard moves, cell selection by mouse and
// by border, border dragging, and the operations over selected cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <tuple>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QDropEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "platform/application.h"
#include "platform/beep.h"
#include "platform/qt/qt_canvas.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/edit/RVTableStream.h"
#include "richtext/edit/RVTableUndo.h"
#include "richtext/model/RVBounds.h"
#include "richtext/model/RVMarker.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

// A table of rows × cols made for the document data, each cell holding the one text
// prefix + row + column.
TRVTableItemInfo* FilledTable(TCustomRVData* data, int32_t rows, int32_t cols, const std::string& prefix) {
  auto* t = new TRVTableItemInfo(data, rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      TRVTableCellData* cell = t->GetCells(r, c);
      cell->Clear();
      cell->AddTextItem(prefix + std::to_string(r) + std::to_string(c), 0, 0);
    }
  return t;
}

class TableEditTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    previous_sink_ = SetBeepSink([this](uint32_t) { ++beeps; });
    while (style.TextStyles()->Count() < 3) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Style.Include(fsBold);
    while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
    Build();
  }
  void Build() {
    e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(500, 400);
    e->HandleNeeded();
    e->RVData->AddTextItem("before", 0, 0);
    table = FilledTable(e->RVData.get(), 3, 3, "c");
    table->CellPadding = 4;
    e->RVData->AddItem("", table);
    e->RVData->AddTextItem("after", 0, 0);
    e->Format();
  }
  void TearDown() override {
    e.reset();
    SetBeepSink(std::move(previous_sink_));
  }
  // The editor's document saved in the native format and read into a new editor; nullptr
  // (with a failure) when either fails.
  std::unique_ptr<TDocViewEdit> SavedAndReadBack() {
    TMemoryStream m;
    if (!e->RVData->SaveRVFToStream(m, false, nullptr, nullptr, clNone)) {
      ADD_FAILURE() << "the document was not saved";
      return nullptr;
    }
    m.SetPosition(0);
    auto other = std::make_unique<TDocViewEdit>();
    other->SetStyle(&style);
    TColor color = clNone;
    if (!other->RVData->LoadRVFFromStream(m, color, nullptr, nullptr)) {
      ADD_FAILURE() << "the saved document was not read back";
      return nullptr;
    }
    return other;
  }
  void Click(int32_t row, int32_t col) {
    TRVTableCellData* cell = table->GetCells(row, col);
    const int32_t x = cell->Left + cell->Width / 2, y = cell->Top + cell->Height / 2;
    table->MouseDown(rvmbLeft, rvssLeft, x, y, 1, e->RVData.get());
    table->MouseUp(rvmbLeft, 0, x, y, 1, e->RVData.get());
  }
  static std::string Text(TCustomRVData* d) {
    std::string s;
    for (int32_t i = 0; i < d->ItemCount(); ++i) s += d->GetItemTextRaw(i);
    return s;
  }
  TBeepSink previous_sink_;
  TRVStyle style{nullptr};
  int beeps = 0;
  std::unique_ptr<TDocViewEdit> e;
  TRVTableItemInfo* table = nullptr;
};

TEST_F(TableEditTest, ClickOpensEditorOverCellAndClosingGivesItemsBack) {
  ASSERT_EQ(table->TableState & 3, 3);
  Click(1, 2);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  TRVTableCellData* cell = table->GetCells(1, 2);
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  EXPECT_EQ(ed->geometry(), QRect(cx + cell->Left, cy + cell->Top, cell->Width, cell->Height));
  EXPECT_EQ(ed->LeftMargin, 4);
  EXPECT_EQ(ed->TopMargin, 4);
  EXPECT_EQ(ed->RightMargin, 4);
  EXPECT_EQ(ed->BottomMargin, 4);
  EXPECT_EQ(cell->ItemCount(), 0);
  EXPECT_EQ(Text(ed->RVData.get()), "c12");
  EXPECT_EQ(e->InplaceEdit(), ed);
  // Typing goes into the cell editor; closing puts the items back with the selection.
  ed->InsertText("x");
  EXPECT_EQ(Text(ed->RVData.get()), "c12x");  // the caret is where the click was
  table->CloseCellEditor(true);
  Pump();
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_EQ(Text(cell), "c12x");
  EXPECT_EQ(e->InplaceEdit(), nullptr);
  // The typing is one cell-modify step of the main document: undoing it opens the cell's
  // editor again and undoes the typing there.
  EXPECT_EQ(e->EditData()->UndoList->Count(), 1);
  e->Undo();
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 1);
  EXPECT_EQ(table->CellEditor->Col, 2);
  EXPECT_EQ(Text(table->CellEditor->RVData.get()), "c12");
  EXPECT_NE(table->CellEditor->PendingRedoType(), rvutNone);
  // Redo from the main editor goes to the cell editor's pending redo.
  e->Redo();
  EXPECT_EQ(Text(table->CellEditor->RVData.get()), "c12x");
  table->CloseCellEditor(true);
  Pump();
  EXPECT_EQ(Text(table->GetCells(1, 2)), "c12x");
  EXPECT_EQ(e->EditData()->UndoList->Count(), 1);
}

// Selecting a range of the main document closes the open cell editor first: the cell gets
// its items (and the typing) back, and the range is the main document's selection.
TEST_F(TableEditTest, SelectItemRangeClosesTheCellEditorFirst) {
  for (const bool reverse : {false, true}) {
    Click(1, 2);
    TRVTableInplaceEdit* ed = table->CellEditor;
    ASSERT_NE(ed, nullptr);
    ed->InsertText("x");
    int selects = 0;
    e->OnSelect = [&](TCustomDocView*) { ++selects; };
    e->RVData->SelectItemRange(0, 2, 3, reverse);
    Pump();
    EXPECT_EQ(table->CellEditor, nullptr);
    EXPECT_EQ(e->InplaceEdit(), nullptr);
    EXPECT_EQ(e->RVData->GetActiveSubData(), nullptr);
    EXPECT_EQ(Text(table->GetCells(1, 2)), reverse ? "c12xx" : "c12x");
    int32_t si = -1, so = -1, ei = -1, eo = -1;
    e->RVData->GetSelBounds(si, ei, so, eo, false);
    EXPECT_EQ(std::vector<int32_t>({si, so, ei, eo}),
              reverse ? std::vector<int32_t>({0, 5, 0, 2}) : std::vector<int32_t>({0, 2, 0, 5}));
    EXPECT_EQ(e->RVData->GetSelTextAs(false), "efo");
    EXPECT_GE(selects, 1);
    e->OnSelect = nullptr;
  }
}

// A cell editor takes the main editor's native-format and RTF options, and leaves the mouse
// wheel over it to the main editor (the cell editor does not scroll itself).
TEST_F(TableEditTest, CellEditorTakesTheMainOptionsAndLeavesTheWheelToIt) {
  for (int i = 0; i < 80; ++i) e->RVData->AddTextItem("line", 0, 0);
  e->RVFOptions.Exclude(rvfoSaveBinary);
  e->RVFOptions.Include(rvfoSaveBack);
  e->RTFOptions.Exclude(rvrtfDuplicateUnicode);
  e->Format();
  Click(0, 0);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  EXPECT_TRUE(ed->RVFOptions == e->RVFOptions);
  EXPECT_TRUE(ed->RTFOptions == e->RTFOptions);
  const int32_t before = e->VPos;
  const QPointF p(5, 5);
  QWheelEvent wheel(p, ed->mapToGlobal(p), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(ed, &wheel);
  EXPECT_EQ(ed->VPos, 0);
  // Left to the window system to hand on to the main editor, which scrolls by it.
  EXPECT_FALSE(wheel.isAccepted());
  QCoreApplication::sendEvent(e.get(), &wheel);
  EXPECT_GT(e->VPos, before);
  table->CloseCellEditor(true);
  Pump();
}

// RTF read into an open cell is read with the main editor's RTF properties; the cell editor
// scrolls itself only vertically and only while the cell is taller than it may be.
TEST_F(TableEditTest, CellEditorReadsRTFAsTheMainEditorAndScrollsOnlyWhenCut) {
  e->RTFReadProperties()->SkipHiddenText = false;
  Click(1, 2);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  const std::string rtf = "{\\rtf1\\ansi abc{\\v hid}}";
  TMemoryStream m;
  m.WriteBuffer(rtf.data(), static_cast<int32_t>(rtf.size()));
  m.SetPosition(0);
  ASSERT_TRUE(e->InsertRTFFromStream(m));
  EXPECT_NE(Text(ed->RVData.get()).find("abchid"), std::string::npos) << Text(ed->RVData.get());
  ed->SetVPos(5, true);
  ed->SetHPos(7);
  EXPECT_EQ(ed->VPos, 0);
  EXPECT_EQ(ed->HPos, 0);
  table->CloseCellEditor(true);
  Pump();

  TRVTableCellData* cell = table->GetCells(1, 1);
  cell->Clear();
  cell->AddItem("tall", new TRVGraphicItemInfo(cell, std::make_unique<TBitmap>(4, 10200), 0));
  e->Format();
  table->MouseDown(rvmbLeft, rvssLeft, cell->Left + 2, cell->Top + 2, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, cell->Left + 2, cell->Top + 2, 1, e->RVData.get());
  ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(ed->HeightLimited);
  ed->SetVPos(10, true);
  EXPECT_EQ(ed->VPos, 10);
  table->CloseCellEditor(true);
  Pump();
}

// Setting the selection of the main document, through the control or its document, closes
// the open cell editor first: the cell gets its items and the typing back, and the bounds
// become the main document's selection.
TEST_F(TableEditTest, SetSelectionBoundsClosesTheCellEditorFirst) {
  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"control", [&] { e->SetSelectionBounds(0, 2, 2, 3); }},
      {"document", [&] { e->RVData->SetSelectionBounds(2, 3, 0, 2); }},
  };
  std::string typed = "c12";
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    Click(1, 2);
    TRVTableInplaceEdit* ed = table->CellEditor;
    ASSERT_NE(ed, nullptr);
    ed->InsertText("x");
    typed += "x";
    set();
    Pump();
    EXPECT_EQ(table->CellEditor, nullptr);
    EXPECT_EQ(e->InplaceEdit(), nullptr);
    EXPECT_EQ(e->RVData->GetActiveSubData(), nullptr);
    EXPECT_EQ(Text(table->GetCells(1, 2)), typed);
    EXPECT_TRUE(e->RVData->SelectionExists(false));
    int32_t si = -1, so = -1, ei = -1, eo = -1;
    e->RVData->GetSelBounds(si, ei, so, eo, true);
    EXPECT_EQ(std::vector<int32_t>({si, so, ei, eo}), std::vector<int32_t>({0, 2, 2, 3}));
  }
}

TEST_F(TableEditTest, RefusedEditingKeepsEditorClosed) {
  table->OnCellEditing = [](TRVTableItemInfo*, int32_t, int32_t, bool, bool& allow) { allow = false; };
  Click(0, 0);
  EXPECT_EQ(table->CellEditor, nullptr);
  // The arrow keys then pass the table as one stop instead of sticking in front of it.
  for (const auto& [key, from, to] : {std::tuple{Qt::Key_Right, 0, 1}, std::tuple{Qt::Key_Left, 1, 0}}) {
    e->EditData()->SetSelectionBounds(1, from, 1, from);
    e->EditData()->ChangeCaret(false, false, false);
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(e.get(), &ev);
    Pump();
    EXPECT_EQ(table->CellEditor, nullptr);
    EXPECT_EQ(e->EditData()->CurItemNo(), 1);
    EXPECT_EQ(e->EditData()->OffsetInCurItem(), to);
  }
}

TEST_F(TableEditTest, TabMovesAndAppendsCopiedRowInOneUndoStep) {
  table->GetCells(2, 2)->Color = clRed;
  Click(2, 1);
  ASSERT_NE(table->CellEditor, nullptr);
  QKeyEvent tab0(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(table->CellEditor, &tab0);
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 2);
  EXPECT_EQ(table->CellEditor->Col, 2);
  const int32_t groups = e->EditData()->UndoList->Count();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(table->CellEditor, &tab);
  Pump();
  ASSERT_EQ(table->RowCount(), 4);
  EXPECT_EQ(table->GetCells(3, 2)->Color, clRed);
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 3);
  EXPECT_EQ(table->CellEditor->Col, 0);
  EXPECT_EQ(e->EditData()->UndoList->Count(), groups + 1);
  table->CloseCellEditor(true);
  e->Undo();
  EXPECT_EQ(table->RowCount(), 3);
  // Shift+Tab in the first cell beeps and stays.
  Click(0, 0);
  beeps = 0;
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  QCoreApplication::sendEvent(table->CellEditor, &back);
  Pump();
  EXPECT_EQ(beeps, 1);
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 0);
}

// Tab in the last cell appends a row only when the main editor may change: read-only, or with
// an OnChanging that refuses, it beeps once and the table keeps its rows (the cell editor
// stays where it was). Allowed, the row comes after one question.
TEST_F(TableEditTest, TabInTheLastCellAddsNoRowWhenTheEditorMayNotChange) {
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "OnChanging refuses");
    Build();
    int asked = 0;
    if (read_only)
      e->SetReadOnly(true);
    else
      e->OnChanging = [&](TCustomDocViewEdit*, bool& allow) {
        ++asked;
        allow = false;
      };
    Click(2, 2);
    ASSERT_NE(table->CellEditor, nullptr);
    const int32_t groups = e->EditData()->UndoList->Count();
    beeps = 0;
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(table->CellEditor, &tab);
    Pump();
    EXPECT_EQ(table->RowCount(), 3);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(asked, read_only ? 0 : 1);
    EXPECT_EQ(e->EditData()->UndoList->Count(), groups);
    ASSERT_NE(table->CellEditor, nullptr);
    EXPECT_EQ(table->CellEditor->Row, 2);
    EXPECT_EQ(table->CellEditor->Col, 2);
  }
  // Allowed, the row comes after one question.
  Build();
  int asked = 0;
  e->OnChanging = [&](TCustomDocViewEdit*, bool&) { ++asked; };
  Click(2, 2);
  ASSERT_NE(table->CellEditor, nullptr);
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(table->CellEditor, &tab);
  Pump();
  EXPECT_EQ(table->RowCount(), 4);
  EXPECT_EQ(asked, 1);
}

TEST_F(TableEditTest, CtrlZWithNothingInCellUndoesMainDocument) {
  e->EditData()->SetSelectionBounds(2, 6, 2, 6);
  e->InsertText("!");
  ASSERT_EQ(Text(e->RVData.get()), "beforeafter!");
  Click(0, 0);
  ASSERT_NE(table->CellEditor, nullptr);
  QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
  QCoreApplication::sendEvent(table->CellEditor, &z);
  // Nothing happens before the posted message is processed.
  EXPECT_EQ(Text(e->RVData.get()), "beforeafter!");
  Pump();
  EXPECT_EQ(Text(e->RVData.get()), "beforeafter");
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_EQ(Text(table->GetCells(0, 0)), "c00");
}

TEST_F(TableEditTest, UndoMessageKeepsApplicationReadOnly) {
  Click(0, 0);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ed->InsertText("y");
  e->SetReadOnly(true);
  EXPECT_TRUE(ed->GetReadOnly());
  PostMessage(ed->MessageHandle(), WM_RVINPLACEUNDO, 0, 0);
  Pump();
  EXPECT_TRUE(e->ReadOnly());
  ASSERT_EQ(table->CellEditor, ed);
  EXPECT_EQ(Text(ed->RVData.get()), "c00y");
}

TEST_F(TableEditTest, DraggingColumnBorder) {
  for (const bool shift : {false, true}) {
    SCOPED_TRACE(shift);
    Build();
    // Fixed columns: the table is as wide as they are and may grow.
    if (shift) {
      for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) table->GetCells(r, c)->BestWidth = 100;
      e->Format();
    }
    const auto widths = table->Layout.ColumnWidths;
    const int32_t table_width = table->Layout.TableWidth;
    int32_t min_pos = 0, border = 0;
    const int32_t x = table->Layout.ColumnLefts[1] - 1;
    ASSERT_EQ(table->FindColumnBorder(x, min_pos, border), 1);
    const int32_t groups = e->EditData()->UndoList->Count();
    int32_t hr = 0, hc = 0;
    ASSERT_FALSE(table->FindCellAt(x, 10, hr, hc))
        << x << " " << table->GetCells(0, 0)->Left << " " << table->GetCells(0, 0)->Width;
    table->MouseDown(rvmbLeft, rvssLeft | (shift ? rvssShift : 0), x, 10, 1, e->RVData.get());
    table->MouseUp(rvmbLeft, 0, x + 20, 10, 1, e->RVData.get());
    EXPECT_EQ(table->Layout.ColumnWidths[0], widths[0] + 20);
    if (shift) {
      EXPECT_EQ(table->Layout.ColumnWidths[1], widths[1]);
      EXPECT_EQ(table->Layout.TableWidth, table_width + 20);
    } else {
      EXPECT_EQ(table->Layout.ColumnWidths[1], widths[1] - 20);
      EXPECT_EQ(table->Layout.TableWidth, table_width);
    }
    EXPECT_EQ(e->EditData()->UndoList->Count(), groups + 1);
    e->Undo();
    EXPECT_EQ(table->Layout.ColumnWidths, widths);
  }
}

TEST_F(TableEditTest, ApplyToSelectedCellsIsOneUndoStep) {
  table->SelectCellRange(1, 1, 1, 1);
  int32_t tr, lc, cc, rc;
  ASSERT_TRUE(table->GetCellSelectionRect(false, tr, lc, cc, rc));
  EXPECT_EQ(cc * rc, 4);
  EXPECT_TRUE(table->IsCellInSelection(2, 2));
  EXPECT_FALSE(table->IsCellInSelection(0, 2));
  table->OnCellEditing = [](TRVTableItemInfo*, int32_t r, int32_t c, bool, bool& allow) {
    allow = !(r == 2 && c == 2);
  };
  const int32_t groups = e->EditData()->UndoList->Count();
  table->ApplyToCells(1, 1, true);
  auto style_of = [&](int32_t r, int32_t c) { return table->GetCells(r, c)->GetItem(0)->StyleNo; };
  EXPECT_EQ(style_of(1, 1), 1);
  EXPECT_EQ(style_of(1, 2), 1);
  EXPECT_EQ(style_of(2, 1), 1);
  EXPECT_EQ(style_of(2, 2), 0);  // refused by OnCellEditing
  EXPECT_EQ(style_of(0, 0), 0);
  EXPECT_EQ(e->EditData()->UndoList->Count(), groups + 1);
  e->Undo();
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      EXPECT_EQ(style_of(r, c), 0) << r << c;
      EXPECT_EQ(Text(table->GetCells(r, c)), "c" + std::to_string(r) + std::to_string(c));
    }
}

TEST_F(TableEditTest, ArrowKeysMoveBetweenCellsAndOutOfTheTable) {
  struct Case {
    int32_t row, col;
    int key;
    bool to_end;       // the caret is put at the end of the cell's text first
    int32_t want_row;  // -1: the editor closed
    int32_t want_col;
    int32_t want_offs;  // offset of the table item in the main document when closed
  };
  const Case cases[] = {
      {0, 0, Qt::Key_Right, true, 0, 1, 0}, {0, 2, Qt::Key_Right, true, 1, 0, 0}, {2, 2, Qt::Key_Right, true, -1, 0, 1},
      {0, 1, Qt::Key_Up, false, -1, 0, 0},  {1, 1, Qt::Key_Down, true, 2, 1, 0},  {1, 0, Qt::Key_Left, false, 0, 2, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.row) + "," + std::to_string(k.col) + " key " + std::to_string(k.key));
    ASSERT_TRUE(table->OpenCellEditor(-1, k.row, k.col, false, !k.to_end, k.to_end, false, false));
    QKeyEvent ev(QEvent::KeyPress, k.key, Qt::NoModifier);
    QCoreApplication::sendEvent(table->CellEditor, &ev);
    Pump();
    if (k.want_row < 0) {
      EXPECT_EQ(table->CellEditor, nullptr);
      int32_t si, ei, so, eo;
      e->EditData()->GetSelBounds(si, ei, so, eo, true);
      EXPECT_EQ(si, 1);
      EXPECT_EQ(so, k.want_offs);
    } else {
      ASSERT_NE(table->CellEditor, nullptr);
      EXPECT_EQ(table->CellEditor->Row, k.want_row);
      EXPECT_EQ(table->CellEditor->Col, k.want_col);
    }
    table->CloseCellEditor(true);
    Pump();
  }
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(Text(table->GetCells(r, c)), "c" + std::to_string(r) + std::to_string(c));
}

// A style operation that fails half way leaves every cell with its items, and the cells
// changed before the failure can be taken back.
TEST_F(TableEditTest, ApplyToCellsFailingHalfWayLosesNothing) {
  int calls = 0;
  e->OnStyleConversion = [&](TCustomDocViewEdit*, int32_t, int32_t, bool, int32_t& new_style) {
    // A few calls per cell (the current style, the item): the failure comes in a later cell.
    if (++calls == 5) throw EDocViewError("conversion failed");
    new_style = 1;
  };
  table->SelectCellRange(0, 0, 2, 2);
  EXPECT_THROW(table->ApplyToCells(3, 0, true), EDocViewError);
  int32_t converted = 0;
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      TRVTableCellData* cell = table->GetCells(r, c);
      EXPECT_EQ(Text(cell), "c" + std::to_string(r) + std::to_string(c));
      converted += cell->GetItem(0)->StyleNo == 1;
    }
  EXPECT_GT(converted, 0);
  EXPECT_LT(converted, 9);
  EXPECT_EQ(e->EditData()->UndoList->GroupNesting, 0);
  e->Undo();
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(table->GetCells(r, c)->GetItem(0)->StyleNo, 0) << r << c;
}

// A selection save writes the cell rectangle grown by a merged cell crossing it; the cells
// of the grown part that the selection does not touch come without content.
TEST_F(TableEditTest, SelectionSaveWritesSelectedCells) {
  e->RVData->SetItemTextRaw(1, "prices");  // the table's name goes with the copied cells
  table->MergeCells(0, 1, 1, 2);
  e->Format();
  table->SelectCellRange(1, 0, 2, 0);
  EXPECT_TRUE(table->IsPartiallySelected());
  TMemoryStream m;
  ASSERT_TRUE(e->RVData->SaveRVFToStream(m, true, nullptr, nullptr, clNone));
  m.SetPosition(0);
  TDocViewEdit other;
  other.SetStyle(&style);
  TColor color = clNone;
  ASSERT_TRUE(other.RVData->LoadRVFFromStream(m, color, nullptr, nullptr));
  ASSERT_EQ(other.RVData->ItemCount(), 1);
  auto* t = dynamic_cast<TRVTableItemInfo*>(other.RVData->GetItem(0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(other.RVData->GetItemTextRaw(0), "prices");
  ASSERT_EQ(t->RowCount(), 2);
  ASSERT_EQ(t->ColCount(), 3);
  EXPECT_EQ(Text(t->GetCells(0, 0)), "");
  EXPECT_EQ(Text(t->GetCells(0, 1)), "c01c11");
  EXPECT_EQ(Text(t->GetCells(0, 2)), "");
  EXPECT_EQ(Text(t->GetCells(1, 0)), "c10");
  EXPECT_EQ(Text(t->GetCells(1, 2)), "c12");
}

size_t GridRectangles(TRecordingCanvas& canvas) {
  size_t n = 0;
  for (const TCanvasCall& c : canvas.Calls("Rectangle"))
    if (c.Pen.Style == psDot && c.Pen.Color == clBtnFace) ++n;
  return n;
}

// Selected cells are painted in the selection colour; a read-only editor shows no grid.
TEST_F(TableEditTest, CellSelectionColourAndReadOnlyGrid) {
  auto paint = [&](TRecordingCanvas& canvas) {
    table->PaintFullWidth(0, 500, 0, canvas, 0, &style, TRect{0, 0, 1024, 768});
  };
  auto filled_with = [](TRecordingCanvas& canvas, TColor color) {
    size_t n = 0;
    for (const TCanvasCall& c : canvas.Calls("FillRect")) n += c.Brush.Color() == color;
    return n;
  };
  style.SelColor = clRed;
  style.InactiveSelColor = clRed;
  TRecordingCanvas before(1024, 768, std::make_shared<viewtest::TTestFont>());
  paint(before);
  EXPECT_EQ(filled_with(before, clRed), 0u);
  EXPECT_EQ(GridRectangles(before), 10u);  // the frame and nine cells
  table->SelectCellRange(0, 0, 1, 0);
  TRecordingCanvas selected(1024, 768, std::make_shared<viewtest::TTestFont>());
  paint(selected);
  EXPECT_EQ(filled_with(selected, clRed), 2u);
  table->ClearCellSelection();
  e->SetReadOnly(true);
  TRecordingCanvas read_only(1024, 768, std::make_shared<viewtest::TTestFont>());
  paint(read_only);
  EXPECT_EQ(GridRectangles(read_only), 0u);
}

// Dragging from the edited cell into the next one turns the editor into a cell selection;
// the editor goes once the button is released and the cells keep their items.
TEST_F(TableEditTest, DraggingOutOfTheCellSelectsCells) {
  TRVTableCellData* a = table->GetCells(0, 0);
  TRVTableCellData* b = table->GetCells(0, 1);
  table->MouseDown(rvmbLeft, rvssLeft, a->Left + a->Width / 2, a->Top + a->Height / 2, 1, e->RVData.get());
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  const QPointF inside_b(b->Left + b->Width / 2 - a->Left, b->Top + b->Height / 2 - a->Top);
  QMouseEvent move(QEvent::MouseMove, inside_b, inside_b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &move);
  EXPECT_TRUE(ed->CellSelected());
  EXPECT_TRUE(table->IsPartiallySelected());
  QMouseEvent up(QEvent::MouseButtonRelease, inside_b, inside_b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &up);
  Pump();
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_FALSE(table->MouseSelecting);
  int32_t tr, lc, cc, rc;
  ASSERT_TRUE(table->GetCellSelectionRect(false, tr, lc, cc, rc));
  EXPECT_EQ(std::vector<int32_t>({tr, lc, cc, rc}), std::vector<int32_t>({0, 0, 2, 1}));
  EXPECT_EQ(Text(a), "c00");
  EXPECT_EQ(Text(b), "c01");
}

// A press inside an editor that is already open holds it open until the release (a request
// to close it meanwhile is refused) and, dragged into the next cell, selects cells as the
// opening press does.
TEST_F(TableEditTest, APressInAnOpenEditorCanSelectCells) {
  TRVTableCellData* a = table->GetCells(0, 0);
  TRVTableCellData* b = table->GetCells(0, 1);
  Click(0, 0);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ASSERT_FALSE(ed->MouseDownFlag);
  ed->LastClickTime = 0;  // not the second click of a double click
  const QPointF inside_a(4, 4);
  QMouseEvent press(QEvent::MouseButtonPress, inside_a, inside_a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &press);
  EXPECT_TRUE(ed->MouseDownFlag);
  SendMessage(ed->MessageHandle(), WM_RVINPLACECLOSE, 0, 0);
  ASSERT_EQ(table->CellEditor, ed);
  const QPointF inside_b(b->Left + b->Width / 2 - a->Left, b->Top + b->Height / 2 - a->Top);
  QMouseEvent move(QEvent::MouseMove, inside_b, inside_b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &move);
  EXPECT_TRUE(ed->CellSelected());
  QMouseEvent up(QEvent::MouseButtonRelease, inside_b, inside_b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &up);
  Pump();
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_FALSE(table->MouseSelecting);
  EXPECT_EQ(e->RVData->CaptureMouseItem, nullptr);
  int32_t tr, lc, cc, rc;
  ASSERT_TRUE(table->GetCellSelectionRect(false, tr, lc, cc, rc));
  EXPECT_EQ(std::vector<int32_t>({tr, lc, cc, rc}), std::vector<int32_t>({0, 0, 2, 1}));
  EXPECT_EQ(Text(a), "c00");
}

// A click inside an open cell editor is the main editor's click: its OnClick fires once the
// queue runs.
TEST_F(TableEditTest, AClickInTheCellEditorIsTheMainEditorsClick) {
  int clicks = 0;
  e->OnClick = [&](TCustomDocView* control) {
    EXPECT_EQ(control, e.get());
    ++clicks;
  };
  Click(0, 0);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ed->LastClickTime = 0;
  const QPointF p(4, 4);
  QMouseEvent press(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &release);
  Pump();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(table->CellEditor, ed);
  table->CloseCellEditor(true);
  Pump();
}

// The cell editor's format hook fires, with the editor, after typing reformats its text.
TEST_F(TableEditTest, CellEditorFormatHookFiresAfterFormatting) {
  Click(0, 0);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  std::vector<TRVTableInplaceEdit*> formatted;
  ed->OnFormatRange = [&](TRVTableInplaceEdit* editor) { formatted.push_back(editor); };
  ed->InsertText("typed");
  ASSERT_FALSE(formatted.empty());
  EXPECT_EQ(formatted.front(), ed);
  table->CloseCellEditor(true);
  Pump();
}

// The outer borders select whole rows (left) and columns (top), with their own cursors.
TEST_F(TableEditTest, OuterBordersSelectRowsAndColumns) {
  table->BorderWidth = 4;
  e->Format();
  TRVTableCellData* mid = table->GetCells(1, 1);
  const int32_t row_y = mid->Top + mid->Height / 2, col_x = mid->Left + mid->Width / 2;
  int32_t tr, lc, cc, rc;
  table->MouseMove(0, 1, row_y, 1, e->RVData.get());
  EXPECT_EQ(e->RVData->ShownCursor, crRVSelectRow);
  table->MouseDown(rvmbLeft, rvssLeft, 1, row_y, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, 1, row_y, 1, e->RVData.get());
  ASSERT_TRUE(table->GetCellSelectionRect(false, tr, lc, cc, rc));
  EXPECT_EQ(std::vector<int32_t>({tr, lc, cc, rc}), std::vector<int32_t>({1, 0, 3, 1}));
  table->MouseMove(0, col_x, 1, 1, e->RVData.get());
  EXPECT_EQ(e->RVData->ShownCursor, crRVSelectCol);
  table->MouseDown(rvmbLeft, rvssLeft, col_x, 1, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, col_x, 1, 1, e->RVData.get());
  ASSERT_TRUE(table->GetCellSelectionRect(false, tr, lc, cc, rc));
  EXPECT_EQ(std::vector<int32_t>({tr, lc, cc, rc}), std::vector<int32_t>({0, 1, 1, 3}));
  EXPECT_EQ(e->RVData->CaptureMouseItem, nullptr);
}

// Typing in a cell and then changing a table property: undo takes back the property first,
// the typing second.
TEST_F(TableEditTest, CellTypingGoesBeforeTablePropertyInUndo) {
  Click(0, 0);
  ASSERT_NE(table->CellEditor, nullptr);
  table->CellEditor->InsertText("t");
  table->SetCellPadding(7);
  EXPECT_EQ(table->CellPadding, 7);
  table->CloseCellEditor(true);
  Pump();
  e->Undo();
  EXPECT_EQ(table->CellPadding, 4);
  EXPECT_EQ(Text(table->GetCells(0, 0)), "c00t");
  e->Undo();
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(Text(table->CellEditor->RVData.get()), "c00");
  table->CloseCellEditor(true);
  EXPECT_EQ(Text(table->GetCells(0, 0)), "c00");
}

// Deleting the row of the edited cell moves the editor to the same column of the row now
// in its place (or the last row).
TEST_F(TableEditTest, DeletingEditedRowReopensEditorNearby) {
  ASSERT_TRUE(table->OpenCellEditor(-1, 2, 1, false, true, false, false, false));
  table->DeleteRows(2, 1, false);
  Pump();
  ASSERT_EQ(table->RowCount(), 2);
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 1);
  EXPECT_EQ(table->CellEditor->Col, 1);
  EXPECT_EQ(Text(table->CellEditor->RVData.get()), "c11");
  EXPECT_THROW(table->DeleteRows(0, 3, false), EDocViewError);
}

// A cell edit whose undo fails.
class TFailingUndo : public TRVUndoInfo {
 public:
  void Perform(TRVEditRVData*) override { throw EDocViewError("undo failed"); }
};

// Undoing several cells at once keeps every cell's items when one cell's undo fails.
TEST_F(TableEditTest, MultiCellUndoFailingKeepsItems) {
  TRVEditRVData* d = e->EditData();
  d->BeginUndoGroup(rvutModifyItem);
  auto rec = std::make_unique<TRVUndoMultiCellsModify>();
  rec->ItemNo = 1;
  rec->InnerList = std::make_unique<TRVUndoList>(d);
  for (int32_t c = 0; c < 2; ++c) {
    auto group = std::make_unique<TRVUndoInfos>();
    group->GroupType = rvutStyleNo;
    group->Records.push_back(std::make_unique<TFailingUndo>());
    rec->InnerList->AddGroup(group.release());
    rec->CellRows.push_back(0);
    rec->CellCols.push_back(c);
    rec->GroupCounts.push_back(1);
  }
  d->UndoList->AddInfo(rec.release());
  EXPECT_THROW(e->Undo(), EDocViewError);
  EXPECT_EQ(Text(table->GetCells(0, 0)), "c00");
  EXPECT_EQ(Text(table->GetCells(0, 1)), "c01");
}

// Typing new lines in the cell editor lays the table out again; the editor follows its cell.
TEST_F(TableEditTest, EditorFollowsGrowingCell) {
  ASSERT_TRUE(table->OpenCellEditor(-1, 1, 1, false, false, true, false, false));
  TRVTableInplaceEdit* ed = table->CellEditor;
  TRVTableCellData* cell = table->GetCells(1, 1);
  const int32_t h0 = cell->Height;
  const int32_t below0 = table->GetCells(2, 1)->Top;
  for (int i = 0; i < 3; ++i) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(ed, &enter);
  }
  Pump();
  ASSERT_EQ(table->CellEditor, ed);
  EXPECT_GT(cell->Height, h0);
  EXPECT_GT(table->GetCells(2, 1)->Top, below0);
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  EXPECT_EQ(ed->geometry(), QRect(cx + cell->Left, cy + cell->Top, cell->Width, cell->Height));
  EXPECT_TRUE(e->Modified);
}

TEST_F(TableEditTest, EnteringFromTheKeyboard) {
  EXPECT_TRUE(table->EnterFromKeyboard(1, 0));
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 2);
  EXPECT_EQ(table->CellEditor->Col, 2);
  EXPECT_TRUE(table->EnterFromKeyboard(0, 0));
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 0);
  EXPECT_EQ(table->CellEditor->Col, 0);
  table->Options.Exclude(rvtoEditing);
  table->CloseCellEditor(true);
  EXPECT_FALSE(table->EnterFromKeyboard(0, 0));
  EXPECT_EQ(table->CellEditor, nullptr);
}

// Without a control no editor can open: a cell editor's groups are undone on the cell's items.
TEST(TableEditNoControl, CellModifyUndoneOnTheCellItself) {
  TRVStyle style(nullptr);
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  TRVEditRVData data;
  data.SetRVStyle(&style);
  data.AddTextItem("x", 0, 0);
  auto* t = new TRVTableItemInfo(&data, 1, 1);
  data.AddItem("", t);
  TRVTableCellData* cell = t->GetCells(0, 0);
  cell->Clear();
  cell->AddTextItem("a", 0, 0);
  data.BeginUndoGroup(rvutModifyItem);
  auto rec = std::make_unique<TRVUndoCellModify>();
  rec->ItemNo = 1;
  rec->InnerList = std::make_unique<TRVUndoList>(&data);
  {
    TRVTableTemporalEditorData temp(&data);
    temp.AppendFrom(cell);
    temp.BeginUndoGroup(rvutStyleNo);
    temp.RecSetStyleNo(0, 1);
    while (temp.UndoList->Count() > 0) rec->InnerList->AddGroup(temp.UndoList->ExtractGroup(0).release());
    cell->AppendFrom(&temp);
  }
  data.UndoList->AddInfo(rec.release());
  ASSERT_EQ(cell->GetItem(0)->StyleNo, 1);
  data.Undo();
  EXPECT_EQ(cell->GetItem(0)->StyleNo, 0);
  EXPECT_EQ(cell->GetItemTextRaw(0), "a");
  data.Redo();
  EXPECT_EQ(cell->GetItem(0)->StyleNo, 1);
}

// Deleting a cell selection empties the selected cells in one undo step; a protected item in
// one of them refuses the whole deletion.
TEST_F(TableEditTest, DeletingSelectedCells) {
  table->SelectCellRange(1, 1, 1, 0);
  const int32_t groups = e->EditData()->UndoList->Count();
  e->DeleteSelection();
  EXPECT_EQ(Text(table->GetCells(1, 1)), "");
  EXPECT_EQ(Text(table->GetCells(1, 2)), "");
  EXPECT_EQ(Text(table->GetCells(1, 0)), "c10");
  EXPECT_EQ(e->EditData()->UndoList->Count(), groups + 1);
  e->Undo();
  EXPECT_EQ(Text(table->GetCells(1, 1)), "c11");
  EXPECT_EQ(Text(table->GetCells(1, 2)), "c12");

  style.TextStyles()->Items(2)->Protection.Include(rvprDeleteProtect);
  table->GetCells(0, 1)->GetItem(0)->StyleNo = 2;
  table->SelectCellRange(0, 0, 1, 0);
  beeps = 0;
  e->DeleteSelection();
  EXPECT_GE(beeps, 1);
  EXPECT_EQ(Text(table->GetCells(0, 0)), "c00");
  EXPECT_EQ(Text(table->GetCells(0, 1)), "c01");
}

// A click elsewhere that takes the focus closes the editor and gives the items back.
TEST_F(TableEditTest, FocusTakenByAClickClosesEditor) {
  Click(0, 0);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  QFocusEvent other(QEvent::FocusOut, Qt::OtherFocusReason);
  QCoreApplication::sendEvent(ed, &other);
  Pump();
  EXPECT_EQ(table->CellEditor, ed);
  QFocusEvent click(QEvent::FocusOut, Qt::MouseFocusReason);
  QCoreApplication::sendEvent(ed, &click);
  Pump();
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_EQ(Text(table->GetCells(0, 0)), "c00");
}

// Typing in a cell is a change of the main editor; deleting the table while its cell is
// edited keeps the cell's items with the table in the undo list (the cell's own history goes:
// a record naming the table's old index would undo another item).
TEST_F(TableEditTest, CellChangesReachMainEditorAndDeletedTableKeepsCellItems) {
  int changes = 0;
  e->OnChange = [&](TCustomDocViewEdit*) { ++changes; };
  Click(0, 0);
  ASSERT_NE(table->CellEditor, nullptr);
  table->CellEditor->InsertText("z");
  EXPECT_GE(changes, 1);
  EXPECT_TRUE(e->Modified);
  TRVEditRVData* d = e->EditData();
  d->BeginUndoGroup(rvutDelete);
  d->SetSelectionBounds(0, 1, 2, d->GetOffsAfterItem(2));
  ASSERT_TRUE(d->DeleteSelection());
  Pump();
  EXPECT_EQ(table->CellEditor, nullptr);
  e->Undo();
  auto* back = dynamic_cast<TRVTableItemInfo*>(d->GetItem(1));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Text(back->GetCells(0, 0)), "c00z");
  // No record of the cell's typing names an index that another item holds now.
  EXPECT_NO_THROW(e->Undo());
}

void DragColumnBorder(TRVTableItemInfo* t, TCustomRVData* d, int32_t border, int32_t dx) {
  const int32_t x = t->Layout.ColumnLefts[static_cast<size_t>(border)] - 1;
  t->MouseDown(rvmbLeft, rvssLeft, x, 10, 1, d);
  t->MouseUp(rvmbLeft, 0, x + dx, 10, 1, d);
}

TEST_F(TableEditTest, ColumnDragSetsBestWidths) {
  // A percentage column stays a percentage column.
  for (int32_t r = 0; r < 3; ++r) table->GetCells(r, 0)->BestWidth = -20;
  e->Format();
  DragColumnBorder(table, e->RVData.get(), 1, 30);
  for (int32_t r = 0; r < 3; ++r) EXPECT_LT(table->GetCells(r, 0)->BestWidth, -20) << r;

  // A merged cell ending at the dragged column follows the one-column cells.
  Build();
  table->MergeCells(0, 0, 2, 1);
  table->GetCells(0, 0)->BestWidth = 150;
  e->Format();
  DragColumnBorder(table, e->RVData.get(), 2, 10);
  EXPECT_EQ(table->GetCells(0, 0)->BestWidth, 0);
  EXPECT_GT(table->GetCells(1, 1)->BestWidth, 0);

  // A read-only editor refuses: nothing changes and the capture is gone.
  Build();
  e->SetReadOnly(true);
  const auto widths = table->Layout.ColumnWidths;
  DragColumnBorder(table, e->RVData.get(), 1, 20);
  EXPECT_EQ(table->Layout.ColumnWidths, widths);
  EXPECT_EQ(table->GetCells(0, 0)->BestWidth, 0);
  EXPECT_EQ(e->RVData->CaptureMouseItem, nullptr);
  EXPECT_EQ(e->RVData->XorDrawingCallback, nullptr);
}

// An inner border dragged 20 pixels right: the column gains 20, its right neighbour gives them up,
// the rest stays; one undo step gives every width back. With Shift held only the column changes.
TEST_F(TableEditTest, ColumnDragMovesOneBorderAndIsOneUndoStep) {
  const auto widths = table->Layout.ColumnWidths;
  const auto lefts = table->Layout.ColumnLefts;
  DragColumnBorder(table, e->RVData.get(), 1, 20);
  EXPECT_EQ(table->Layout.ColumnWidths[0], widths[0] + 20);
  EXPECT_EQ(table->Layout.ColumnWidths[1], widths[1] - 20);
  EXPECT_EQ(table->Layout.ColumnLefts[2], lefts[2]);
  EXPECT_EQ(table->Layout.ColumnWidths[2], widths[2]);
  e->Undo();
  EXPECT_EQ(table->Layout.ColumnWidths, widths);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(table->GetCells(r, c)->BestWidth, 0) << r << c;
  e->Redo();
  EXPECT_EQ(table->Layout.ColumnWidths[0], widths[0] + 20);
  e->Undo();

  const int32_t x = table->Layout.ColumnLefts[1] - 1;
  table->MouseDown(rvmbLeft, rvssLeft | rvssShift, x, 10, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, x + 20, 10, 1, e->RVData.get());
  for (int32_t r = 0; r < 3; ++r) {
    EXPECT_GT(table->GetCells(r, 0)->BestWidth, 0) << r;
    EXPECT_EQ(table->GetCells(r, 1)->BestWidth, 0) << r;
  }
}

// A border dragged left past its own column's left edge, columns of 60 pixels: the column is as
// narrow as it can be, its neighbour takes what it gave up, the borders right of the neighbour
// keep their places and the table keeps its width.
TEST_F(TableEditTest, ColumnBorderDraggedPastItsColumnsLeftEdge) {
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) table->GetCells(r, c)->BestWidth = 60;
  e->Format();
  const auto widths = table->Layout.ColumnWidths;
  const auto lefts = table->Layout.ColumnLefts;
  const int32_t table_width = table->Layout.TableWidth;
  DragColumnBorder(table, e->RVData.get(), 1, -(widths[0] + 40));
  EXPECT_EQ(table->Layout.TableWidth, table_width);
  EXPECT_LT(table->Layout.ColumnWidths[0], widths[0]);
  EXPECT_EQ(table->Layout.ColumnLefts[2], lefts[2]);
  EXPECT_EQ(table->Layout.ColumnWidths[2], widths[2]);
  EXPECT_EQ(table->Layout.ColumnLefts[1] + table->Layout.ColumnWidths[1], lefts[1] + widths[1]);
  e->Undo();
  EXPECT_EQ(table->Layout.ColumnWidths, widths);
}

// Dragging a border of a table whose cell is being edited closes the cell's editor and opens it
// again: the selection inside it comes back, the selected cells of a table in that cell too.
TEST_F(TableEditTest, ABorderDragKeepsTheSelectionOfTheEditedCell) {
  auto* nested = FilledTable(table->GetCells(1, 1), 2, 2, "n");
  table->GetCells(1, 1)->AddItem("", nested);
  e->Format();
  Click(1, 1);
  ASSERT_NE(table->CellEditor, nullptr);
  TRVEditRVData* d = table->CellEditor->EditData();
  ASSERT_EQ(d->GetItem(1), nested);
  nested->SelectCellRange(0, 0, 1, 0);
  ASSERT_EQ(d->PartiallySelectedItem(), nested);
  DragColumnBorder(table, e->RVData.get(), 1, 20);
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->EditData()->PartiallySelectedItem(), nested);
  int32_t top = -1, left = -1, cols = 0, rows = 0;
  ASSERT_TRUE(nested->GetCellSelectionRect(false, top, left, cols, rows));
  EXPECT_EQ(std::vector<int32_t>({top, left, cols, rows}), std::vector<int32_t>({0, 0, 2, 1}));

  // A text selection in the cell comes back as it was.
  table->CellEditor->EditData()->SetSelectionBounds(0, 2, 0, 3);
  DragColumnBorder(table, e->RVData.get(), 1, -20);
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  int32_t si = 0, so = 0, ei = 0, eo = 0;
  table->CellEditor->EditData()->GetSelBounds(si, ei, so, eo, true);
  EXPECT_EQ(std::vector<int32_t>({si, so, ei, eo}), std::vector<int32_t>({0, 2, 0, 3}));
  EXPECT_EQ(table->CellEditor->EditData()->PartiallySelectedItem(), nullptr);
  table->CloseCellEditor(true);
  Pump();
}

// A transparent cell in a transparent table shows the document's colour: RTF shades the cell with
// that colour, which the colour table must hold.
TEST_F(TableEditTest, RTFShadingOfATransparentCellIsInTheColourTable) {
  style.Color = static_cast<TColor>(0x123456);
  table->Color = clNone;
  TMemoryStream m;
  ASSERT_TRUE(e->SaveRTFToStream(m, false));
  const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  const size_t tbl = rtf.find("{\\colortbl;");
  ASSERT_NE(tbl, std::string::npos) << rtf;
  std::vector<std::string> colours;
  std::string entry;
  for (size_t i = tbl + 11; i < rtf.size() && rtf[i] != '}'; ++i) {
    if (rtf[i] == ';') {
      colours.push_back(entry);
      entry.clear();
    } else {
      entry += rtf[i];
    }
  }
  const size_t pat = rtf.find("\\clcbpat");
  ASSERT_NE(pat, std::string::npos) << rtf;
  const size_t index = std::stoul(rtf.substr(pat + 8));
  ASSERT_LT(index, colours.size() + 1) << rtf;
  ASSERT_GT(index, 0u) << rtf;  // 0 is the automatic colour
  EXPECT_EQ(colours[index - 1], "\\red86\\green52\\blue18") << rtf;
}

TEST_F(TableEditTest, RowDragSetsBestHeights) {
  const int32_t h0 = table->Layout.RowContentHeights[0];
  const int32_t y = table->Layout.RowTops[1] - 1;
  const int32_t x = table->GetCells(0, 0)->Left + 5;
  int32_t mn = 0, bp = 0;
  ASSERT_EQ(table->FindRowBorder(y, mn, bp), 1);
  table->MouseDown(rvmbLeft, rvssLeft, x, y, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, x, y + 15, 1, e->RVData.get());
  EXPECT_EQ(table->Layout.RowContentHeights[0], h0 + 15);
  for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(table->GetCells(0, c)->BestHeight, h0 + 15) << c;
  e->Undo();
  EXPECT_EQ(table->Layout.RowContentHeights[0], h0);
}

TEST_F(TableEditTest, RightClickOnSelectedCellKeepsSelection) {
  table->SelectCellRange(0, 0, 1, 1);
  TRVTableCellData* cell = table->GetCells(1, 1);
  table->MouseDown(rvmbRight, 0, cell->Left + 5, cell->Top + 5, 1, e->RVData.get());
  EXPECT_TRUE(table->IsPartiallySelected());
  EXPECT_EQ(table->CellEditor, nullptr);
  TRVTableCellData* outside = table->GetCells(2, 2);
  table->MouseDown(rvmbRight, 0, outside->Left + 5, outside->Top + 5, 1, e->RVData.get());
  EXPECT_FALSE(table->IsPartiallySelected());
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 2);
}

// A press in the cell editor fires the main control's OnRVMouseDown once the posted message
// is processed, in the main control's coordinates and with the table's item.
TEST_F(TableEditTest, CellMouseEventsReachMainControl) {
  std::vector<std::vector<int32_t>> downs;
  e->OnRVMouseDown = [&](TCustomDocView* sender, TMouseButton, TShiftState, int32_t item_no, int32_t x, int32_t y) {
    EXPECT_EQ(sender, e.get());
    downs.push_back({item_no, x, y});
  };
  TRVTableCellData* cell = table->GetCells(1, 1);
  const int32_t x = cell->Left + cell->Width / 2, y = cell->Top + cell->Height / 2;
  table->MouseDown(rvmbLeft, rvssLeft, x, y, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, x, y, 1, e->RVData.get());
  EXPECT_TRUE(downs.empty());
  Pump();
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0], std::vector<int32_t>({1, cx + x, cy + y}));
}

// While a column border is dragged the table paints the resize line at the mouse.
TEST_F(TableEditTest, ResizeLineFollowsTheMouse) {
  const int32_t x = table->Layout.ColumnLefts[1] - 1;
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  table->MouseDown(rvmbLeft, rvssLeft, x, 10, 1, e->RVData.get());
  e->RVData->MouseMove(rvssLeft, cx + x + 20, cy + 10);
  auto line_xs = [&] {
    TRecordingCanvas canvas(1024, 768, std::make_shared<viewtest::TTestFont>());
    table->PaintFullWidth(0, 500, 0, canvas, 0, &style, TRect{0, 0, 1024, 768});
    std::vector<int32_t> xs;
    for (const TCanvasCall& c : canvas.Calls("LineTo"))
      if (c.Pen.Color == clWindowText && c.Args.size() >= 2 && c.Args[1] == table->Layout.TableHeight)
        xs.push_back(c.Args[0]);
    return xs;
  };
  EXPECT_EQ(line_xs(), std::vector<int32_t>({x + 20}));
  // Not left of the dragged column.
  e->RVData->MouseMove(rvssLeft, cx - 50, cy + 10);
  EXPECT_EQ(line_xs(), std::vector<int32_t>({table->Layout.ColumnLefts[0]}));
  e->RVData->MouseUp(rvmbLeft, 0, cx + x + 20, cy + 10);
  EXPECT_TRUE(line_xs().empty());
}

// Links in cells work in a viewer and, through the cell editor, in a read-only editor: the
// jump number counts on from the document's links before the table, cell by cell.
TEST_F(TableEditTest, CellHyperlinksJumpWithTheirDocumentNumber) {
  style.TextStyles()->Items(2)->Jump = true;
  auto fill = [&](TCustomRVData* doc) {
    doc->AddTextItem("link0", 2, 0);
    auto* t = new TRVTableItemInfo(doc, 2, 2);
    t->CellPadding = 4;
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 2; ++c) {
        t->GetCells(r, c)->Clear();
        t->GetCells(r, c)->AddTextItem("L" + std::to_string(r) + std::to_string(c), (r + c) % 2 ? 2 : 0, 0);
      }
    doc->AddItem("", t);
    doc->AddTextItem("link3", 2, 0);
    return t;
  };
  // In a viewer: link0 is 0, the cells (0,1) and (1,0) are 1 and 2, link3 is 3.
  TCustomDocView v;
  v.resize(400, 300);
  v.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  v.HandleNeeded();
  v.SetStyle(&style);
  TRVTableItemInfo* t = fill(v.RVData.get());
  v.Format();
  std::vector<int32_t> jumps;
  v.OnJump = [&](TCustomDocView*, int32_t id) { jumps.push_back(id); };
  int32_t cx = 0, cy = 0;
  t->GetItemClientCoords(cx, cy);
  auto click_cell = [&](TCustomRVFormattedData* d, int32_t x, int32_t y) {
    d->MouseDown(rvmbLeft, rvssLeft, x, y);
    d->MouseUp(rvmbLeft, 0, x, y);
  };
  for (auto [r, c] : {std::pair{1, 0}, {0, 1}, {0, 0}}) {
    TRVTableCellData* cell = t->GetCells(r, c);
    click_cell(v.RVData.get(), cx + cell->Left + 6, cy + cell->Top + 6);
  }
  EXPECT_EQ(jumps, std::vector<int32_t>({2, 1}));
  EXPECT_EQ(t->GetCells(1, 0)->GetItem(0)->JumpID, 2);
  EXPECT_EQ(v.RVData->GetItem(2)->JumpID, 3);

  // In a read-only editor the click opens the cell editor, whose link answers at once.
  e = std::make_unique<TDocViewEdit>();
  e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  e->SetStyle(&style);
  e->resize(500, 400);
  e->HandleNeeded();
  table = fill(e->RVData.get());
  e->Format();
  e->SetReadOnly(true);
  jumps.clear();
  e->OnJump = [&](TCustomDocView*, int32_t id) { jumps.push_back(id); };
  TRVTableCellData* cell = table->GetCells(1, 0);
  table->MouseDown(rvmbLeft, rvssLeft, cell->Left + 6, cell->Top + 6, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, cell->Left + 6, cell->Top + 6, 1, e->RVData.get());
  ASSERT_NE(table->CellEditor, nullptr);
  Pump();
  click_cell(table->CellEditor->RVData.get(), 6, 6);
  Pump();
  EXPECT_EQ(jumps, std::vector<int32_t>({2}));

  // In an editable editor the links shown while Ctrl is held include the cells' links and
  // keep the document's numbering; the cell being edited (1,0) numbers its link 2 itself.
  e->SetReadOnly(false);
  e->EditData()->ShowJumps(true);
  std::vector<int32_t> ids;
  for (const auto& j : e->RVData->Jumps) ids.push_back(j->Id);
  EXPECT_EQ(ids, std::vector<int32_t>({0, 1, 3}));
}

// Inserted rows and columns can become the cell selection.
TEST_F(TableEditTest, InsertedRowsAndColumnsSelected) {
  int32_t tr, lc, cc, rc;
  table->InsertRows(1, 2, 0, true);
  ASSERT_TRUE(table->GetCellSelectionRect(false, tr, lc, cc, rc));
  EXPECT_EQ(std::vector<int32_t>({tr, lc, cc, rc}), std::vector<int32_t>({1, 0, 3, 2}));
  table->InsertCols(3, 1, -1, true);
  ASSERT_TRUE(table->GetCellSelectionRect(false, tr, lc, cc, rc));
  EXPECT_EQ(std::vector<int32_t>({tr, lc, cc, rc}), std::vector<int32_t>({0, 3, 1, 5}));
}

// A cell property changed through the table is an undo step of its own (an item-property
// group), also on an editor with nothing to undo yet and after another table operation; a value
// the cell already has adds no step.
TEST_F(TableEditTest, CellPropertyChangesAreUndoStepsOfTheirOwn) {
  TRVUndoList& undo = *e->EditData()->UndoList;
  ASSERT_EQ(undo.Count(), 0);
  table->SetCellBestWidthUndoable(50, 0, 0);
  EXPECT_EQ(table->GetCells(0, 0)->BestWidth, 50);
  EXPECT_EQ(undo.Count(), 1);
  EXPECT_EQ(e->PendingUndoType(), rvutModifyItem);
  table->InsertRows(3, 1, 2, false);
  table->SetCellBestHeightUndoable(30, 3, 1);
  table->SetCellBestHeightUndoable(30, 3, 1);
  EXPECT_EQ(undo.Count(), 3);
  e->Undo();
  EXPECT_EQ(table->GetCells(3, 1)->BestHeight, 0);
  EXPECT_EQ(table->RowCount(), 4);
  e->Undo();
  EXPECT_EQ(table->RowCount(), 3);
  EXPECT_EQ(table->GetCells(0, 0)->BestWidth, 50);
  e->Undo();
  EXPECT_EQ(table->GetCells(0, 0)->BestWidth, 0);
  e->Redo();
  EXPECT_EQ(table->GetCells(0, 0)->BestWidth, 50);
  // The hint, the visible sides and the attributes copied from another cell likewise.
  const int32_t groups = undo.Count();
  table->SetCellHintUndoable("tip", 1, 1);
  table->SetCellVisibleBordersUndoable(false, true, true, false, 1, 1);
  table->GetCells(2, 2)->Color = clRed;
  table->AssignCellAttributesUndoable(1, 1, table->GetCells(2, 2), false, 1, 1);
  EXPECT_EQ(undo.Count(), groups + 3);
  EXPECT_EQ(table->GetCells(1, 1)->Color, clRed);
  e->Undo();
  EXPECT_NE(table->GetCells(1, 1)->Color, clRed);
  EXPECT_FALSE(table->GetCells(1, 1)->VisibleBorders[0]);
  e->Undo();
  EXPECT_TRUE(table->GetCells(1, 1)->VisibleBorders[0]);
  EXPECT_EQ(table->GetCells(1, 1)->Hint, "tip");
  e->Undo();
  EXPECT_EQ(table->GetCells(1, 1)->Hint, "");
}

// A table is selected as a whole when the document's selection runs across it; a right click
// in it then keeps the selection (and opens no cell editor), otherwise it moves the selection
// to just after the table.
TEST_F(TableEditTest, RightClickKeepsOrMovesTheDocumentSelection) {
  TCustomDocView v;
  v.resize(400, 300);
  v.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  v.HandleNeeded();
  v.SetStyle(&style);
  v.RVData->AddTextItem("before", 0, 0);
  auto* t = new TRVTableItemInfo(v.RVData.get(), 2, 2);
  v.RVData->AddItem("", t);
  v.RVData->AddTextItem("after", 0, 0);
  v.Format();
  ASSERT_TRUE(v.RVData->GetOptions().Contains(rvoRClickDeselects));
  struct Case {
    int32_t si, so, ei, eo;
    bool whole;
  };
  for (const Case& k : {Case{0, 3, 2, 2, true}, Case{1, 0, 1, 1, true}, Case{0, 1, 1, 0, false},
                        Case{1, 1, 2, 3, false}, Case{0, 1, 0, 4, false}}) {
    SCOPED_TRACE(std::to_string(k.si) + ":" + std::to_string(k.so) + "-" + std::to_string(k.ei) + ":" +
                 std::to_string(k.eo));
    v.RVData->SetSelectionBounds(k.si, k.so, k.ei, k.eo);
    EXPECT_EQ(t->IsSelectedAsWhole(), k.whole);
    int32_t cx = 0, cy = 0;
    t->GetItemClientCoords(cx, cy);
    TRVTableCellData* cell = t->GetCells(1, 0);  // the table's left half
    const int32_t x = cx + cell->Left + 3, y = cy + cell->Top + 3;
    v.RVData->MouseDown(rvmbRight, 0, x, y);
    v.RVData->MouseUp(rvmbRight, 0, x, y);
    int32_t si, ei, so, eo;
    v.RVData->GetSelBounds(si, ei, so, eo, true);
    if (k.whole)
      EXPECT_EQ(std::vector<int32_t>({si, so, ei, eo}), std::vector<int32_t>({k.si, k.so, k.ei, k.eo}));
    else
      EXPECT_EQ(std::vector<int32_t>({si, so, ei, eo}), std::vector<int32_t>({1, 1, 1, 1}));
  }
  // In an editor a right click into a table selected as a whole opens no cell editor.
  e->RVData->SetSelectionBounds(0, 1, 2, 3);
  TRVTableCellData* cell = table->GetCells(1, 1);
  table->MouseDown(rvmbRight, 0, cell->Left + 5, cell->Top + 5, 1, e->RVData.get());
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_TRUE(table->IsSelectedAsWhole());
}

// The editor of a cell whose content stands lower than its top (middle alignment in a taller
// row) starts where the content starts and reaches the cell's bottom, so that the text stays
// where the cell showed it.
TEST_F(TableEditTest, EditorOfAMiddleAlignedCellStartsAtItsContent) {
  TRVTableCellData* tall = table->GetCells(1, 1);
  tall->Clear();
  for (const char* line : {"a", "b", "c", "d"}) tall->AddTextItem(line, 0, 0);
  TRVTableCellData* cell = table->GetCells(1, 2);
  cell->VAlign = rvcMiddle;
  e->Format();
  const int32_t offset = table->CellContentTop(cell) - table->CellPadding;
  ASSERT_GT(offset, 0);
  int32_t text_y = 0;
  {
    int32_t cx = 0, cy = 0;
    table->GetItemClientCoords(cx, cy);
    text_y = cy + cell->Top + table->CellContentTop(cell) + cell->View()->DrawLines[0]->Top;
  }
  Click(1, 2);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  EXPECT_EQ(ed->geometry(), QRect(cx + cell->Left, cy + cell->Top + offset, cell->Width, cell->Height - offset));
  // The text is where the cell showed it.
  EXPECT_EQ(ed->y() + ed->RVData->DrawLines[0]->Top - ed->RVData->GetVOffs(), text_y);
  table->CloseCellEditor(true);
  Pump();
}

// The click that opens the cell editor is the first click of a double click: a press in the
// editor within the double-click time completes it, a later one is a plain press.
TEST_F(TableEditTest, PressSoonAfterOpeningClickIsDoubleClick) {
  int64_t now = 1000;
  TRVTableInplaceEdit::ClickClock = [&] { return now; };
  std::vector<std::string> words;
  e->OnRVDblClick = [&](TCustomDocView*, const AnsiString& word, int32_t) { words.push_back(word); };
  auto press = [&] {
    const QPointF p(6, 6);
    QMouseEvent down(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(table->CellEditor, &down);
    QApplication::sendEvent(table->CellEditor, &up);
    Pump();
  };
  for (const auto& [delay, second_press] :
       {std::pair{int64_t{100}, true}, {int64_t{QApplication::doubleClickInterval()}, false}}) {
    SCOPED_TRACE(delay);
    words.clear();
    now = 1000;
    Click(1, 1);
    Pump();
    ASSERT_NE(table->CellEditor, nullptr);
    EXPECT_EQ(table->CellEditor->LastClickTime, 1000);
    now += delay;
    press();
    EXPECT_EQ(words, second_press ? std::vector<std::string>({"c11"}) : std::vector<std::string>());
    EXPECT_EQ(table->CellEditor->LastClickTime, 0);
    // Once used, the opening click counts no more.
    words.clear();
    press();
    EXPECT_TRUE(words.empty());
    table->CloseCellEditor(true);
    Pump();
  }
  TRVTableInplaceEdit::ClickClock = nullptr;
}

// A table inside a cell gets its own cell editor, inside the outer cell's editor, once the
// outer cell is edited; closing both gives every item back.
TEST_F(TableEditTest, NestedTableGetsItsCellEditor) {
  TRVTableCellData* outer_cell = table->GetCells(1, 1);
  outer_cell->Clear();
  outer_cell->AddTextItem("x", 0, 0);
  auto* inner = FilledTable(outer_cell, 2, 2, "n");
  inner->CellPadding = 2;
  outer_cell->AddItem("", inner);
  e->Format();
  TRVTableCellData* target = inner->GetCells(1, 0);
  const int32_t tx = outer_cell->Left + 6, ty = outer_cell->Top + 6;
  table->MouseDown(rvmbLeft, rvssLeft, tx, ty, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, tx, ty, 1, e->RVData.get());
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  TRVTableInplaceEdit* outer_editor = table->CellEditor;
  int32_t ix = 0, iy = 0;
  inner->GetItemClientCoords(ix, iy);
  const int32_t x = ix + target->Left + target->Width / 2, y = iy + target->Top + target->Height / 2;
  outer_editor->RVData->MouseDown(rvmbLeft, rvssLeft, x, y);
  outer_editor->RVData->MouseUp(rvmbLeft, 0, x, y);
  Pump();
  ASSERT_NE(inner->CellEditor, nullptr);
  EXPECT_EQ(inner->CellEditor->parentWidget(), outer_editor);
  EXPECT_EQ(inner->CellEditor->Row, 1);
  EXPECT_EQ(Text(inner->CellEditor->RVData.get()), "n10");
  EXPECT_EQ(inner->CellEditor->x(), ix + target->Left);
  // A right click on the edited cell while its document edits a cell of its own leaves both
  // editors open.
  ASSERT_TRUE(e->RVData->GetOptions().Contains(rvoRClickDeselects));
  table->MouseUp(rvmbRight, 0, tx, ty, 1, e->RVData.get());
  Pump();
  EXPECT_EQ(table->CellEditor, outer_editor);
  ASSERT_NE(inner->CellEditor, nullptr);
  table->CloseCellEditor(true);
  Pump();
  EXPECT_EQ(inner->CellEditor, nullptr);
  EXPECT_EQ(Text(target), "n10");
  EXPECT_EQ(Text(outer_cell), "x");
}

// A mouse event sent to a widget at a client point.
void SendMouse(QWidget* w, QEvent::Type type, int32_t x, int32_t y, Qt::MouseButton button = Qt::LeftButton,
               Qt::MouseButtons buttons = Qt::LeftButton) {
  const QPointF p(x, y);
  QMouseEvent ev(type, p, w->mapToGlobal(p), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

// Text and paragraph styles reach the cells by every way the cells can be selected (the grid
// call, a click on the table's left border, a mouse drag from one cell into another, and a
// selection running across the whole table), each as one undo step that undo takes back whole.
TEST_F(TableEditTest, StylesReachSelectedCellsByEverySelectionRoute) {
  struct TRoute {
    const char* name;
    std::function<void()> select;
    std::vector<std::pair<int32_t, int32_t>> cells;  // the cells that must change
  };
  auto client = [&](int32_t& cx, int32_t& cy) { table->GetItemClientCoords(cx, cy); };
  const std::vector<TRoute> routes = {
      {"SelectCellRange", [&] { table->SelectCellRange(1, 1, 1, 1); }, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
      {"left border",
       [&] {
         int32_t cx, cy;
         client(cx, cy);
         TRVTableCellData* mid = table->GetCells(1, 1);
         const int32_t y = cy + mid->Top + mid->Height / 2;
         SendMouse(e.get(), QEvent::MouseMove, cx + 1, y, Qt::NoButton, Qt::NoButton);
         SendMouse(e.get(), QEvent::MouseButtonPress, cx + 1, y);
         SendMouse(e.get(), QEvent::MouseButtonRelease, cx + 1, y, Qt::LeftButton, Qt::NoButton);
         Pump();
       },
       {{1, 0}, {1, 1}, {1, 2}}},
      {"mouse drag",
       [&] {
         int32_t cx, cy;
         client(cx, cy);
         TRVTableCellData* a = table->GetCells(0, 0);
         TRVTableCellData* b = table->GetCells(0, 1);
         SendMouse(e.get(), QEvent::MouseButtonPress, cx + a->Left + a->Width / 2, cy + a->Top + a->Height / 2);
         Pump();
         TRVTableInplaceEdit* ed = table->CellEditor;
         ASSERT_NE(ed, nullptr);
         const int32_t x = b->Left + b->Width / 2 - a->Left, y = b->Top + b->Height / 2 - a->Top;
         SendMouse(ed, QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton);
         SendMouse(ed, QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton);
         Pump();
       },
       {{0, 0}, {0, 1}}},
      {"across the table",
       [&] { e->SetSelectionBounds(0, 3, 2, 3); },
       {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
  };
  for (const bool text : {true, false})
    for (const TRoute& route : routes) {
      SCOPED_TRACE(std::string(route.name) + (text ? " text" : " para"));
      table->BorderWidth = 4;
      e->Format();
      route.select();
      Pump();
      const int32_t groups = e->EditData()->UndoList->Count();
      if (text)
        ASSERT_NO_THROW(e->SetSelectionTextStyle(1));
      else
        ASSERT_NO_THROW(e->SetSelectionParaStyle(1));
      Pump();
      auto value = [&](int32_t r, int32_t c) {
        TCustomRVItemInfo* item = table->GetCells(r, c)->GetItem(0);
        return text ? item->StyleNo : item->ParaNo;
      };
      for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
          const bool wanted =
              std::find(route.cells.begin(), route.cells.end(), std::make_pair(r, c)) != route.cells.end();
          EXPECT_EQ(value(r, c), wanted ? 1 : 0) << r << c;
        }
      EXPECT_EQ(e->EditData()->UndoList->Count(), groups + 1);
      e->Undo();
      Pump();
      for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
          EXPECT_EQ(value(r, c), 0) << "after undo " << r << c;
          EXPECT_EQ(Text(table->GetCells(r, c)), "c" + std::to_string(r) + std::to_string(c));
        }
      Build();
    }
}

// The cell editor stays over its cell when the control is resized (the table's columns
// follow the control's width) and when the document scrolls.
TEST_F(TableEditTest, EditorFollowsItsCellOnResizeAndScroll) {
  table->BestWidth = -100;
  e->show();
  e->Format();
  Click(0, 2);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  auto cell_rect = [&] {
    TRVTableCellData* cell = table->GetCells(0, 2);
    int32_t cx = 0, cy = 0;
    table->GetItemClientCoords(cx, cy);
    return QRect(cx + cell->Left, cy + cell->Top, cell->Width, cell->Height);
  };
  const QRect before = ed->geometry();
  e->resize(300, 60);
  Pump();
  ASSERT_EQ(table->CellEditor, ed);
  EXPECT_NE(ed->geometry(), before);
  EXPECT_EQ(ed->geometry(), cell_rect());
  // Typing still goes to the cell under the editor, at the caret it had.
  ed->InsertText("q");
  EXPECT_EQ(Text(ed->RVData.get()), "c02q");
  ASSERT_GT(e->YSize, e->VScrollPage);
  e->SetVPos(2, true);
  ASSERT_EQ(e->VPos, 2);
  EXPECT_EQ(ed->geometry(), cell_rect());
  e->SetVPos(0, true);
  EXPECT_EQ(ed->geometry(), cell_rect());
}

// InvalidateChain repaints the editor and the open cell editor; RefreshChain reaches the cell
// editor while the background needs whole repaints.
TEST_F(TableEditTest, InvalidateChainReachesTheCellEditor) {
  e->show();
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  Pump();
  int32_t main_paints = 0, cell_paints = 0;
  e->OnPaint = [&](TCustomDocView*, TCanvas&, bool) { ++main_paints; };
  ed->OnPaint = [&](TCustomDocView*, TCanvas&, bool) { ++cell_paints; };
  e->InvalidateChain();
  Pump();
  EXPECT_GT(main_paints, 0);
  EXPECT_GT(cell_paints, 0);
  cell_paints = 0;
  e->FullRedraw = true;
  e->RefreshChain(false);
  EXPECT_GT(cell_paints, 0);
  e->FullRedraw = false;
  e->hide();
}

// A fake inserted control (the item reads and sets its size through it).
class TCellControl : public TObject, public TRVControlSize {
 public:
  int32_t ControlWidth() const override { return 30; }
  int32_t ControlHeight() const override { return 12; }
  void SetControlWidth(int32_t) override {}
};

// The table's sub-document hooks: the cell under a point, the corners of the selection, the
// owner of a control and of the cell editor, choosing a cell (which opens its editor with the
// cell's selection kept), the chosen cell's selection and dropping the chosen cell.
TEST_F(TableEditTest, SubDocumentHooksChooseAndDropCells) {
  auto* control = new TCellControl;  // the item's from now on
  auto* item = new TRVControlItemInfo(table->GetCells(2, 1));
  item->StyleNo = rvsComponent;
  item->ParaNo = 0;
  item->Control = control;
  table->GetCells(2, 1)->AddItem("ctl", item);
  e->Format();
  int32_t r = -1, c = -1, k = -1;
  EXPECT_TRUE(table->OwnsControl(control));
  ASSERT_TRUE(table->FindCellOfControl(control, r, c, k));
  EXPECT_EQ(std::vector<int32_t>({r, c, k}), std::vector<int32_t>({2, 1, 1}));
  TCellControl other;
  EXPECT_FALSE(table->OwnsControl(&other));

  TRVTableCellData* mid = table->GetCells(1, 1);
  EXPECT_EQ(table->GetSubRVDataAt(mid->Left + mid->Width / 2, mid->Top + mid->Height / 2), mid);
  EXPECT_EQ(table->GetSubRVDataAt(-5, -5), nullptr);

  table->SelectCellRange(0, 1, 1, 1);
  std::unique_ptr<TRVStoreSubRVData> state;
  EXPECT_EQ(table->GetSubRVData(state, rvdChosenDown), table->GetCells(1, 2));
  auto* pos = dynamic_cast<TRVTableStoreSubRVData*>(state.get());
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(std::make_pair(pos->Row, pos->Col), std::make_pair(1, 2));
  EXPECT_EQ(table->GetSubRVData(state, rvdChosenUp), table->GetCells(0, 1));
  table->ClearCellSelection();
  EXPECT_EQ(table->GetSubRVData(state, rvdChosenUp), nullptr);
  EXPECT_EQ(state, nullptr);

  // Choosing (2, 0) opens its editor there; the document's selection goes after the table.
  TRVTableStoreSubRVData at(2, 0);
  table->ChooseSubRVData(&at);
  Pump();
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(std::make_pair(ed->Row, ed->Col), std::make_pair(2, 0));
  EXPECT_EQ(std::make_pair(table->ChosenRow, table->ChosenCol), std::make_pair(2, 0));
  EXPECT_TRUE(table->OwnsInplaceEditor(ed));
  EXPECT_EQ(e->InplaceEdit(), ed);
  EXPECT_EQ(table->GetSubRVData(state, rvdChosenDown), ed->Cell);
  TRVTableCellData* edited = table->GetCells(2, 0);
  EXPECT_EQ(table->GetSubRVDataAt(edited->Left + 3, edited->Top + 3), ed->RVData.get());
  EXPECT_FALSE(table->ChosenCellHasSelection());
  ed->RVData->SetSelectionBounds(0, 1, 0, 3);
  EXPECT_TRUE(table->ChosenCellHasSelection());
  table->DropChosenCell();
  Pump();
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_EQ(table->ChosenRow, -1);
  EXPECT_EQ(Text(edited), "c20");
  EXPECT_FALSE(table->ChosenCellHasSelection());
}

// A table inside a cell: choosing one of its cells first opens the outer cell's editor.
TEST_F(TableEditTest, ChoosingANestedCellOpensTheOuterEditorFirst) {
  TRVTableCellData* outer_cell = table->GetCells(0, 1);
  auto* inner = new TRVTableItemInfo(outer_cell, 1, 2);
  for (int32_t c = 0; c < 2; ++c) {
    inner->GetCells(0, c)->Clear();
    inner->GetCells(0, c)->AddTextItem("n" + std::to_string(c), 0, 0);
  }
  outer_cell->AddItem("", inner);
  e->Format();
  inner->ChooseCell(0, 1);
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Col, 1);
  ASSERT_NE(inner->CellEditor, nullptr);
  EXPECT_EQ(inner->CellEditor->Col, 1);
  EXPECT_EQ(Text(inner->CellEditor->RVData.get()), "n1");
  table->CloseCellEditor(true);
  Pump();
}

// Mouse moves over the cell editor reach the main control's OnMouseMove in its coordinates.
TEST_F(TableEditTest, CellEditorMouseMovesReachTheMainControl) {
  std::vector<std::pair<int32_t, int32_t>> moves;
  e->OnMouseMove = [&](TCustomDocView* sender, TShiftState, int32_t x, int32_t y) {
    EXPECT_EQ(sender, e.get());
    moves.emplace_back(x, y);
  };
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  moves.clear();
  SendMouse(ed, QEvent::MouseMove, 3, 4, Qt::NoButton, Qt::NoButton);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], std::make_pair(ed->x() + 3, ed->y() + 4));
}

// A drag that no drop target takes (data the editor does not read) goes to the control's
// OnDragOver and, once accepted, its drop to OnDragDrop; over a cell editor both reach the
// main control's handlers in the main control's coordinates, and the cell keeps its text.
TEST_F(TableEditTest, DragEventsOverTheCellEditorReachTheMainControl) {
  std::vector<std::string> seen;
  e->OnDragOver = [&](TCustomDocView* sender, TObject* source, int32_t x, int32_t y,
                      TRVScroller::TDragState state, bool& accept) {
    EXPECT_EQ(sender, e.get());
    EXPECT_EQ(source, nullptr);
    seen.push_back("over" + std::to_string(int(state)) + ":" + std::to_string(x) + "," + std::to_string(y));
    accept = x >= 100;  // only the right part takes drops
  };
  e->OnDragDrop = [&](TCustomDocView* sender, TObject*, int32_t x, int32_t y) {
    EXPECT_EQ(sender, e.get());
    seen.push_back("drop:" + std::to_string(x) + "," + std::to_string(y));
  };
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  for (QWidget* w : {static_cast<QWidget*>(ed), static_cast<QWidget*>(e.get())}) {
    SCOPED_TRACE(w == ed ? "cell editor" : "main editor");
    seen.clear();
    const int32_t dx = w == ed ? ed->x() : 0, dy = w == ed ? ed->y() : 0;
    const int32_t refused_x = 90 - dx, taken_x = 110 - dx, y = 3;
    QMimeData mime;
    mime.setData("application/x-pelvar-unknown", "data");
    QDragEnterEvent enter(QPoint(refused_x, y), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());  // the moves keep coming
    QDragMoveEvent move(QPoint(taken_x, y), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(taken_x, y), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    EXPECT_TRUE(drop.isAccepted());
    const std::string Y = std::to_string(dy + y);
    EXPECT_EQ(seen, std::vector<std::string>({"over0:90," + Y, "over2:110," + Y, "drop:110," + Y}));
  }
  EXPECT_EQ(Text(ed->RVData.get()), "c11");
}

// The editor of a transparent cell shows the table's background picture under the text, as
// the cell shows it when it is not edited.
TEST_F(TableEditTest, TransparentCellEditorShowsTheTableBackground) {
  table->AssignBackgroundImage(std::make_unique<TBitmap>(8, 8, 0xFFCC2211u));
  table->SetBackgroundStyle(rvbsTiled);
  table->Color = clNone;
  e->Format();
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(ed->Transparent);
  const QImage shot = ed->grab().toImage();
  // A pixel of the padding, where no text is drawn.
  EXPECT_EQ(shot.pixelColor(1, 1).rgb() & 0xFFFFFFu, 0xCC2211u);
}

// Under a transparent table the document's own picture shows through the cell editor as it
// shows around the table: the editor's padding pixels are the document's tiles at that place
// of the main control (not the document's plain colour).
TEST_F(TableEditTest, TransparentCellEditorShowsTheDocumentsPicture) {
  auto tile = std::make_unique<TRVBitmap>(4, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) tile->Image.Set(x, y, 0xFF000000u | static_cast<uint32_t>(x * 60 << 16 | y * 60));
  const TPixelImage pattern = tile->Image;
  e->Background = std::make_unique<TRVBackground>(false);
  e->Background->SetImage(std::move(tile));
  e->Background->Style = bsTiled;
  table->Color = clNone;
  e->Format();
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(ed->Transparent);
  const QImage shot = ed->grab().toImage();
  int32_t wrong = 0;
  for (const auto& [x, y] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 2}, std::pair{3, 3}})
    wrong += (shot.pixelColor(x, y).rgb() & 0xFFFFFFu) != (pattern.At((ed->x() + x) % 4, (ed->y() + y) % 4) & 0xFFFFFFu);
  EXPECT_EQ(wrong, 0);
}

// Choosing another sub-document frees the open cell editor (its items go back to the cell);
// the focus of the chain counts the cell editor; a scroller being destroyed (or one around
// it) is seen from the cell editor inside it; the form's focused control is set only for a
// control that takes the focus.
TEST_F(TableEditTest, InplaceEditorChainDestroyAndFocus) {
  e->show();
  e->activateWindow();
  Click(0, 0);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ed->setFocus();
  Pump();
  if (ed->hasFocus()) {
    EXPECT_FALSE(e->hasFocus());
    EXPECT_TRUE(e->ChainFocused());
    EXPECT_FALSE(ed->ChainFocused() && !ed->hasFocus());
  }
  EXPECT_FALSE(ScrollerChainDestroying(ed));
  e->Destroying = true;
  EXPECT_TRUE(ScrollerChainDestroying(ed));
  e->Destroying = false;

  auto* other = dynamic_cast<TCustomRVFormattedData*>(table->GetCells(1, 1)->View());
  ASSERT_NE(other, nullptr);
  e->AssignChosenRVData(other, table);
  Pump();
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_EQ(e->InplaceEdit(), nullptr);
  EXPECT_EQ(Text(table->GetCells(0, 0)), "c00");
  EXPECT_EQ(e->ChosenRVData, other);
  e->UnassignChosenRVData(other);
  EXPECT_EQ(e->ChosenRVData, nullptr);

  QWidget form;
  auto* takes = new QWidget(&form);
  takes->setFocusPolicy(Qt::StrongFocus);
  auto* never = new QWidget(&form);
  never->setFocusPolicy(Qt::NoFocus);
  FocusControlInForm(never);
  EXPECT_EQ(form.focusWidget(), nullptr);
  FocusControlInForm(takes);
  EXPECT_EQ(form.focusWidget(), takes);
}

// Whether a selection exists: selected cells count (unless only the document's own selection
// is asked for), and while a cell is edited the cell's selection is the answer.
TEST_F(TableEditTest, SelectionExistsWithSelectedCellsAndInTheEditedCell) {
  EXPECT_FALSE(e->SelectionExists());
  table->SelectCellRange(0, 0, 1, 0);
  EXPECT_TRUE(e->SelectionExists());
  EXPECT_FALSE(e->RVData->SelectionExists(false, false));
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  EXPECT_FALSE(e->SelectionExists());
  ed->RVData->SetSelectionBounds(0, 1, 0, 3);
  EXPECT_TRUE(e->SelectionExists());
}

// Closing the cell editor keeps what can still be redone: after several cell edits, each
// closed into a step of the main document, undone from the main editor and one of them
// redone (which opens the cell editor and redoes there), the main editor's redo list still
// holds the rest when the cell editor closes, and redoing them brings every edit back.
TEST_F(TableEditTest, ClosingTheCellEditorKeepsTheRedoList) {
  const int kEdits = 5;
  for (int k = 0; k < kEdits; ++k) {
    Click(1, 1);
    ASSERT_NE(table->CellEditor, nullptr);
    table->CellEditor->InsertText(std::to_string(k));
    table->CloseCellEditor(true);
    Pump();
  }
  const std::string full = Text(table->GetCells(1, 1));
  ASSERT_EQ(full, "c1101234");
  ASSERT_EQ(e->EditData()->UndoList->Count(), kEdits);
  for (int k = 0; k < kEdits; ++k) {
    e->Undo();
    Pump();
  }
  if (table->CellEditor) {
    table->CloseCellEditor(true);
    Pump();
  }
  ASSERT_EQ(Text(table->GetCells(1, 1)), "c11");
  const int32_t redo_groups = e->EditData()->RedoList->Count();
  ASSERT_GT(redo_groups, 0);
  e->Redo();
  Pump();
  if (table->CellEditor) {
    table->CloseCellEditor(true);
    Pump();
  }
  EXPECT_EQ(Text(table->GetCells(1, 1)), "c110");
  EXPECT_GT(e->EditData()->RedoList->Count(), 0) << "closing the cell editor kept the redo list";
  // Redo until nothing is left to redo (bounded): every edit comes back.
  for (int guard = 0; guard < 4 * kEdits && e->EditData()->RedoList->Count() > 0; ++guard) {
    e->Redo();
    Pump();
    if (table->CellEditor) {
      table->CloseCellEditor(true);
      Pump();
    }
  }
  EXPECT_EQ(Text(table->GetCells(1, 1)), full);
}

// A cell's background picture: set undoably (one step, undone and redone with the picture
// object handed back and forth), painted in the cell on the editor's window and in its open
// cell editor, kept through the native format with its placement, and copied with the cell's
// other attributes (undone with them).
TEST_F(TableEditTest, CellBackgroundPicture) {
  TBitmap picture(8, 8, 0xFF11CC22u);
  const int32_t groups = e->EditData()->UndoList->Count();
  table->SetCellBackgroundImageUndoable(&picture, 1, 1);
  TRVTableCellData* cell = table->GetCells(1, 1);
  ASSERT_NE(cell->BackgroundImage(), nullptr);
  EXPECT_NE(cell->BackgroundImage(), &picture);  // a copy
  cell->SetBackgroundStyle(rvbsTiled);
  EXPECT_EQ(e->EditData()->UndoList->Count(), groups + 1);
  e->Format();
  auto pixel_in_cell = [&](QWidget* w, int32_t x, int32_t y) { return w->grab().toImage().pixelColor(x, y).rgb() & 0xFFFFFFu; };
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  // A pixel of the cell's padding, where no text is drawn.
  EXPECT_EQ(pixel_in_cell(e.get(), cx + cell->Left + 1, cy + cell->Top + 1), 0x11CC22u);
  Click(1, 1);
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(pixel_in_cell(table->CellEditor, 1, 1), 0x11CC22u);
  table->CloseCellEditor(true);
  Pump();
  // Saved and read back.
  {
    const std::unique_ptr<TDocViewEdit> other = SavedAndReadBack();
    ASSERT_NE(other, nullptr);
    auto* t = dynamic_cast<TRVTableItemInfo*>(other->RVData->GetItem(1));
    ASSERT_NE(t, nullptr);
    TRVTableCellData* read = t->GetCells(1, 1);
    ASSERT_NE(read->BackgroundImage(), nullptr);
    EXPECT_EQ(read->BackgroundImage()->Width(), 8);
    EXPECT_EQ(read->BackgroundStyle(), rvbsTiled);
    EXPECT_EQ(t->GetCells(0, 0)->BackgroundImage(), nullptr);
    // Copying the attributes of that cell: the picture and its placement come along, and
    // each undo takes back one attribute.
    TRVTableCellData* target = table->GetCells(2, 2);
    const int32_t before = e->EditData()->UndoList->Count();
    AssignCellAttributesUndoable(table, table->GetItemNoInParent(), 2, 2, read, false, 1, 1);
    ASSERT_NE(target->BackgroundImage(), nullptr);
    EXPECT_EQ(target->BackgroundStyle(), rvbsTiled);
    ASSERT_GT(e->EditData()->UndoList->Count(), before);
    while (e->EditData()->UndoList->Count() > before) e->Undo();
    EXPECT_EQ(target->BackgroundStyle(), rvbsColor);
    EXPECT_EQ(target->BackgroundImage(), nullptr);
  }
  // Undo and redo of the picture itself.
  cell->SetBackgroundStyle(rvbsColor);
  TGraphic* shown = cell->BackgroundImage();
  e->Undo();
  EXPECT_EQ(cell->BackgroundImage(), nullptr);
  e->Redo();
  EXPECT_EQ(cell->BackgroundImage(), shown);
}

void SendMouseTo(QWidget* w, QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons) {
  const QPointF p(x, y);
  QMouseEvent ev(type, p, w->mapToGlobal(p), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

// Item hints in an open cell editor are the cell's: the main control's OnItemHint decides,
// and the cell's Hint stands for an item without a hint of its own.
TEST_F(TableEditTest, CellEditorItemHintsAreTheCells) {
  e->Options.Include(rvoShowItemHints);
  TRVTableCellData* cell = table->GetCells(1, 2);
  cell->Hint = "cell";
  Click(1, 2);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  TRVEditRVData* d = ed->EditData();
  ASSERT_GT(d->DrawLines.Count(), 0);
  const TRVDrawLineInfo* line = d->DrawLines[0];
  auto hover = [&] {
    SendMouseTo(ed, QEvent::MouseMove, line->Left + 2 - d->GetHOffs(), line->Top + 2 - d->GetVOffs(), Qt::NoButton,
                Qt::NoButton);
    const QString shown = ed->toolTip();
    SendMouseTo(ed, QEvent::MouseMove, ed->width() + 50, ed->height() + 50, Qt::NoButton, Qt::NoButton);
    return shown.toStdString();
  };
  EXPECT_EQ(hover(), "cell");
  d->GetItem(0)->Hint = "item";
  EXPECT_EQ(hover(), "item");
  std::vector<TCustomDocView*> asked;
  e->OnItemHint = [&](TCustomDocView* control, TCustomRVData*, int32_t, AnsiString& hint) {
    asked.push_back(control);
    hint = "main";
  };
  EXPECT_EQ(hover(), "main");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), e.get());
  table->CloseCellEditor(true);
  Pump();
}

// Behind the items of an open cell editor lies the cell's background: GetItemBackground
// gives the cell's picture as it lies under the item; while the editor shows its cell as
// selected the editor's own background (the selection colour) stands instead.
TEST_F(TableEditTest, CellEditorBackgroundIsTheCells) {
  TBitmap picture(8, 8, 0xFF11CC22u);
  TRVTableCellData* cell = table->GetCells(1, 1);
  cell->SetBackgroundImage(&picture);
  cell->SetBackgroundStyle(rvbsTiled);
  e->Format();
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  TRVEditRVData* d = ed->EditData();
  EXPECT_EQ(d->GetBackground(), cell->Background.get());
  TRect r{};
  TColor color = clNone;
  std::unique_ptr<TRVBitmap> bitmap;
  bool use_bitmap = false;
  d->GetItemBackground(0, r, true, color, bitmap, use_bitmap);
  ASSERT_TRUE(use_bitmap);
  ASSERT_TRUE(bitmap);
  int32_t other = 0;
  for (int32_t y = 0; y < bitmap->Height(); ++y)
    for (int32_t x = 0; x < bitmap->Width(); ++x)
      if ((bitmap->Image.At(x, y) & 0xFFFFFFu) != 0x11CC22u) ++other;
  EXPECT_EQ(other, 0);
  // The editor still paints the cell's picture once, as the cell shows it.
  EXPECT_EQ(ed->grab().toImage().pixelColor(1, 1).rgb() & 0xFFFFFFu, 0x11CC22u);

  ed->SetCellSelected(true);
  EXPECT_EQ(d->GetBackground(), ed->Background.get());
  d->GetItemBackground(0, r, true, color, bitmap, use_bitmap);
  EXPECT_FALSE(use_bitmap);
  EXPECT_EQ(color, style.SelColor);
  ed->SetCellSelected(false);
  table->CloseCellEditor(true);
  Pump();
}

// The table's colour and padding reach an open cell editor at once, by the setter and by
// Undo; a table destroyed while one of its borders is dragged leaves no resize line and no
// mouse capture behind in the document (the next mouse move touches nothing of it).
TEST_F(TableEditTest, OpenCellEditorFollowsColourAndPaddingAndADestroyedTableLetsGo) {
  Click(0, 0);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  table->SetColor(0x00336699);
  EXPECT_EQ(ed->Color, 0x00336699);
  table->SetCellPadding(9);
  EXPECT_EQ(ed->LeftMargin, 9);
  EXPECT_EQ(ed->BottomMargin, 9);
  e->Undo();  // from the cell editor, which has nothing to undo: the main document's step
  Pump();
  EXPECT_EQ(table->CellPadding, 4);
  if (table->CellEditor) {
    EXPECT_EQ(table->CellEditor->LeftMargin, 4);
  }
  table->CloseCellEditor(true);
  Pump();

  const int32_t x = table->Layout.ColumnLefts[1] - 1;
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  SendMouseTo(e.get(), QEvent::MouseButtonPress, cx + x, cy + 10, Qt::LeftButton,
                                    Qt::LeftButton);
  ASSERT_EQ(e->RVData->CaptureMouseItem, table);
  e->RVData->Clear();
  EXPECT_EQ(e->RVData->CaptureMouseItem, nullptr);
  SendMouseTo(e.get(), QEvent::MouseMove, cx + x + 15, cy + 10, Qt::NoButton, Qt::LeftButton);
  SendMouseTo(e.get(), QEvent::MouseButtonRelease, cx + x + 15, cy + 10, Qt::LeftButton,
                                    Qt::NoButton);
  e->Format();
  table = nullptr;
}

// Undoing cell edits from the main editor gives one redo step per undone edit: each Redo
// brings back exactly the next edit.
TEST_F(TableEditTest, EveryUndoneCellEditIsOneRedo) {
  const int kEdits = 6;
  for (int k = 0; k < kEdits; ++k) {
    Click(1, 1);
    ASSERT_NE(table->CellEditor, nullptr);
    table->CellEditor->InsertText(std::to_string(k));
    table->CloseCellEditor(true);
    Pump();
  }
  auto close_editor = [&] {
    if (table->CellEditor) {
      table->CloseCellEditor(true);
      Pump();
    }
  };
  for (int k = 0; k < kEdits; ++k) {
    e->Undo();
    Pump();
  }
  close_editor();
  ASSERT_EQ(Text(table->GetCells(1, 1)), "c11");
  EXPECT_EQ(e->EditData()->RedoList->Count(), kEdits);
  std::string want = "c11";
  for (int k = 0; k < kEdits; ++k) {
    e->Redo();
    Pump();
    close_editor();
    want += std::to_string(k);
    EXPECT_EQ(Text(table->GetCells(1, 1)), want) << "redo " << k;
  }
  EXPECT_EQ(e->EditData()->RedoList->Count(), 0);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// The caret of a cell editor is kept in view by the main document: pressing Enter in a cell
// until its caret runs below the control scrolls the main document, so that the caret stays
// inside the control's client area.
TEST_F(TableEditTest, TheMainDocumentScrollsToTheCaretOfACellEditor) {
  e->resize(500, 80);
  Pump();
  ASSERT_TRUE(table->OpenCellEditor(-1, 0, 0, false, false, true, false, false));
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  ASSERT_EQ(e->EditData()->GetVOffs(), 0);
  for (int i = 0; i < 8; ++i) {
    QKeyEvent ev(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(table->CellEditor, &ev);
    Pump();
  }
  ASSERT_NE(table->CellEditor, nullptr);
  TRVEditRVData* cd = table->CellEditor->EditData();
  ASSERT_GE(cd->ItemCount(), 9);
  int32_t x = 0, y = 0;
  cd->GetCaretClientPos(x, y);
  // The caret's place in the main control's client area.
  const int32_t main_y = table->CellEditor->y() + y;
  EXPECT_GT(e->EditData()->GetVOffs(), 0);
  EXPECT_GE(main_y, 0);
  EXPECT_LE(main_y + cd->CaretHeight, e->EditData()->GetAreaHeight() + 2);
}


// Ctrl held in a cell editor switches on the hyperlinks of the whole document: a link in the
// edited cell answers with its number in the document, and the links outside the table work
// too; releasing Ctrl switches them all off.
TEST_F(TableEditTest, CtrlInACellEditorSwitchesOnTheWholeDocumentsHyperlinks) {
  style.TextStyles()->Items(2)->Jump = true;
  e = std::make_unique<TDocViewEdit>();
  e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  e->SetStyle(&style);
  e->resize(500, 400);
  e->HandleNeeded();
  e->RVData->AddTextItem("link0", 2, 0);
  table = new TRVTableItemInfo(e->RVData.get(), 2, 2);
  table->CellPadding = 4;
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 2; ++c) {
      table->GetCells(r, c)->Clear();
      table->GetCells(r, c)->AddTextItem("L" + std::to_string(r) + std::to_string(c), (r + c) % 2 ? 2 : 0, 0);
    }
  e->RVData->AddItem("", table);
  e->RVData->AddTextItem("link3", 2, 0);
  e->Format();
  std::vector<int32_t> jumps;
  e->OnJump = [&](TCustomDocView*, int32_t id) { jumps.push_back(id); };
  ASSERT_TRUE(table->OpenCellEditor(-1, 1, 0, false, true, false, false, false));
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  TRVTableInplaceEdit* ed = table->CellEditor;
  QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QCoreApplication::sendEvent(ed, &ctrl);
  EXPECT_TRUE(e->EditData()->GetFlags() & rvflJumps);
  EXPECT_TRUE(ed->EditData()->GetFlags() & rvflJumps);
  // The edited cell's link.
  ed->EditData()->MouseDown(rvmbLeft, rvssLeft | 4u, 6, 6);
  ed->EditData()->MouseUp(rvmbLeft, 4u, 6, 6);
  Pump();
  // link0 in the main document.
  TRVDrawLineInfo* l0 = e->EditData()->DrawLines[0];
  e->EditData()->MouseDown(rvmbLeft, rvssLeft | 4u, l0->Left + 3, l0->Top + 3);
  e->EditData()->MouseUp(rvmbLeft, 4u, l0->Left + 3, l0->Top + 3);
  Pump();
  EXPECT_EQ(jumps, std::vector<int32_t>({2, 0}));
  ASSERT_EQ(table->CellEditor, ed);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &release);
  EXPECT_FALSE(e->EditData()->GetFlags() & rvflJumps);
  EXPECT_FALSE(ed->EditData()->GetFlags() & rvflJumps);
}


// A cell editor shown as part of a cell selection paints its cell as selected and shows no
// caret; back in its own cell the caret returns.
TEST_F(TableEditTest, ACellEditorShownAsSelectedHasNoCaret) {
  TRVTableCellData* a = table->GetCells(0, 0);
  TRVTableCellData* b = table->GetCells(0, 1);
  table->MouseDown(rvmbLeft, rvssLeft, a->Left + a->Width / 2, a->Top + a->Height / 2, 1, e->RVData.get());
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  TRVEditRVData* d = ed->EditData();
  ASSERT_GT(d->CaretHeight, 0);
  auto move_to = [&](QPointF p) {
    QMouseEvent move(QEvent::MouseMove, p, p, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ed, &move);
  };
  move_to(QPointF(b->Left + b->Width / 2 - a->Left, b->Top + b->Height / 2 - a->Top));
  ASSERT_TRUE(ed->CellSelected());
  EXPECT_TRUE(d->State & rvstCompletelySelected);
  EXPECT_EQ(d->CaretHeight, 0);
  move_to(QPointF(a->Width / 2, a->Height / 2));
  ASSERT_FALSE(ed->CellSelected());
  EXPECT_FALSE(d->State & rvstCompletelySelected);
  EXPECT_GT(d->CaretHeight, 0);
}


// Reading a table from its stream replaces its cells: an open cell editor closes first and a
// border drag that holds the mouse lets go, so nothing keeps a cell that is gone.
TEST_F(TableEditTest, ReadingTheTableClosesItsEditorAndReleasesTheMouse) {
  TRVTableItemInfo source(e->RVData.get(), 1, 2);
  source.GetCells(0, 1)->Clear();
  source.GetCells(0, 1)->AddTextItem("new", 0, 0);
  TMemoryStream m;
  RVWriteTableToStream(m, &source);

  Click(1, 2);
  ASSERT_NE(table->CellEditor, nullptr);
  m.SetPosition(0);
  RVReadTableFromStream(m, table);
  EXPECT_EQ(table->CellEditor, nullptr);
  EXPECT_EQ(e->InplaceEdit(), nullptr);
  Pump();
  e->Format();
  ASSERT_EQ(table->RowCount(), 1);
  EXPECT_EQ(Text(table->GetCells(0, 1)), "new");

  // A border drag in progress.
  const int32_t x = table->Layout.ColumnLefts[1] - 1;
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  SendMouseTo(e.get(), QEvent::MouseButtonPress, cx + x, cy + 5, Qt::LeftButton, Qt::LeftButton);
  ASSERT_EQ(e->RVData->CaptureMouseItem, table);
  m.SetPosition(0);
  RVReadTableFromStream(m, table);
  EXPECT_EQ(e->RVData->CaptureMouseItem, nullptr);
  SendMouseTo(e.get(), QEvent::MouseButtonRelease, cx + x + 15, cy + 5, Qt::LeftButton, Qt::NoButton);
  e->Format();
  EXPECT_EQ(Text(table->GetCells(0, 1)), "new");
}

// A cell taller than the cell editor's height limit: while it is open the editor shows only
// part of it, and the cell is painted in the window colour under a diagonal hatch in the
// cell border colour.
TEST_F(TableEditTest, ACellTallerThanItsEditorIsHatched) {
  TRVTableCellData* cell = table->GetCells(1, 1);
  cell->Clear();
  cell->AddItem("tall", new TRVGraphicItemInfo(cell, std::make_unique<TBitmap>(4, 10200), 0));
  table->CellBorderColor = clRed;
  e->Format();
  ASSERT_GT(cell->Height, 10000);
  auto paint = [&](TRecordingCanvas& canvas) {
    table->PaintFullWidth(0, 500, 0, canvas, 0, &style, TRect{0, 0, 1024, 20000});
  };
  auto hatches = [&](TRecordingCanvas& canvas) {
    std::vector<TColor> out;
    const auto fills = canvas.Calls("FillRect");
    for (size_t i = 0; i < fills.size(); ++i)
      if (fills[i].Brush.Style() == bsFDiagonal) {
        out.push_back(fills[i].Brush.Color());
        // Over the window colour, on the cell.
        EXPECT_GT(i, 0u);
        if (i > 0) {
          EXPECT_EQ(fills[i - 1].Brush.Color(), static_cast<TColor>(clWindow));
          EXPECT_EQ(fills[i - 1].Args, fills[i].Args);
        }
        EXPECT_EQ(fills[i].Args[0], cell->Left);
        EXPECT_EQ(fills[i].Args[1], cell->Top);
      }
    return out;
  };
  TRecordingCanvas closed(1024, 20000, std::make_shared<viewtest::TTestFont>());
  paint(closed);
  EXPECT_TRUE(hatches(closed).empty());

  table->MouseDown(rvmbLeft, rvssLeft, cell->Left + 2, cell->Top + 2, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, cell->Left + 2, cell->Top + 2, 1, e->RVData.get());
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ASSERT_EQ(ed->Cell, cell);
  EXPECT_EQ(ed->height(), 10000);
  EXPECT_TRUE(ed->HeightLimited);
  Pump();
  (void)e->grab();  // the main editor paints itself with the cell open
  TRecordingCanvas open(1024, 20000, std::make_shared<viewtest::TTestFont>());
  paint(open);
  EXPECT_EQ(hatches(open), std::vector<TColor>{clRed});

  // Other cells, and the cell once its editor is gone, are painted as before.
  table->CloseCellEditor(true);
  Pump();
  TRecordingCanvas again(1024, 20000, std::make_shared<viewtest::TTestFont>());
  paint(again);
  EXPECT_TRUE(hatches(again).empty());
}

// The hatch of a cell cut by its editor is laid from the cell's top left corner: the table
// painted at two places shows the same pixels in the cell (a hatch laid from the surface's
// corner would shift its diagonals by the move).
TEST_F(TableEditTest, TheHatchOfACutCellIsLaidFromTheCellsCorner) {
  TRVTableCellData* cell = table->GetCells(1, 1);
  cell->Clear();
  cell->AddItem("tall", new TRVGraphicItemInfo(cell, std::make_unique<TBitmap>(4, 10200), 0));
  table->CellBorderColor = clRed;
  e->Format();
  table->MouseDown(rvmbLeft, rvssLeft, cell->Left + 2, cell->Top + 2, 1, e->RVData.get());
  table->MouseUp(rvmbLeft, 0, cell->Left + 2, cell->Top + 2, 1, e->RVData.get());
  ASSERT_NE(table->CellEditor, nullptr);
  ASSERT_TRUE(table->CellEditor->HeightLimited);
  Pump();
  (void)e->grab();
  auto paint = [&](int32_t x, int32_t y) {
    auto canvas = std::make_unique<TQtImageCanvas>(600, 300, clWhite);
    table->PaintFullWidth(x, 600, y, *canvas, 0, &style, TRect{0, 0, 600, 300});
    return canvas;
  };
  const auto at_origin = paint(0, 0), moved = paint(3, 2);
  int32_t hatch = 0, window = 0, differing = 0;
  // A band of the cell right of its picture.
  for (int32_t y = 20; y < 60; ++y)
    for (int32_t x = 20; x < cell->Width - 10; ++x) {
      const TColor c = at_origin->PixelAt(cell->Left + x, cell->Top + y);
      if (c == clRed) ++hatch;
      if (c == ColorToRGB(clWindow)) ++window;
      if (moved->PixelAt(cell->Left + 3 + x, cell->Top + 2 + y) != c) ++differing;
    }
  EXPECT_GT(hatch, 0);
  EXPECT_GT(window, hatch);
  EXPECT_EQ(differing, 0);
  // The canvas's brush origin is left as it was.
  EXPECT_EQ(at_origin->BrushOrigin().X, 0);
  EXPECT_EQ(at_origin->BrushOrigin().Y, 0);
  table->CloseCellEditor(true);
  Pump();
}

}  // namespace
}  // namespace pelvar

#include <QElapsedTimer>
#include <QThread>

#include "richtext/view/RVPopup.h"

namespace pelvar {
namespace {

// A press in an open cell editor runs the main control's auto-scroll timer: dragged below the
// control, the main document scrolls; the release in the editor stops the timer. A release
// that never reached the editor (the next move comes without the button) stops it too.
TEST_F(TableEditTest, APressInTheCellEditorScrollsTheMainDocumentUntilTheRelease) {
  for (int i = 0; i < 40; ++i) e->RVData->AddTextItem("line", 0, 0);
  e->resize(500, 120);
  e->Format();
  Pump();
  int32_t tl = 0, tt = 0;
  ASSERT_TRUE(e->RVData->GetItemClientCoords(1, tl, tt));
  TRVTableCellData* a = table->GetCells(0, 0);
  SendMouse(e.get(), QEvent::MouseButtonPress, tl + a->Left + a->Width / 2, tt + a->Top + a->Height / 2);
  SendMouse(e.get(), QEvent::MouseButtonRelease, tl + a->Left + a->Width / 2, tt + a->Top + a->Height / 2,
            Qt::LeftButton, Qt::NoButton);
  Pump();
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ASSERT_FALSE(e->ScrollTimerActive);
  ed->LastClickTime = 0;  // not the second click of a double click

  SendMouse(ed, QEvent::MouseButtonPress, 4, 4);
  EXPECT_TRUE(ed->MouseDownFlag);
  EXPECT_TRUE(e->ScrollTimerActive);
  const int32_t below = e->ClientHeight() - ed->y() + 20;
  SendMouse(ed, QEvent::MouseMove, 4, below, Qt::NoButton, Qt::LeftButton);
  EXPECT_GT(e->ScrollDY, 0);
  QElapsedTimer clock;
  clock.start();
  while (e->EditData()->GetVOffs() == 0 && clock.elapsed() < 2000) {
    Pump();
    QThread::msleep(10);
  }
  EXPECT_GT(e->EditData()->GetVOffs(), 0);
  ASSERT_EQ(table->CellEditor, ed);
  SendMouse(ed, QEvent::MouseButtonRelease, 4, below, Qt::LeftButton, Qt::NoButton);
  Pump();
  EXPECT_FALSE(e->ScrollTimerActive);
  EXPECT_FALSE(ed->MouseDownFlag);
  EXPECT_FALSE(table->MouseSelecting);
  EXPECT_EQ(e->RVData->CaptureMouseItem, nullptr);
  ASSERT_EQ(table->CellEditor, ed);

  SendMouse(ed, QEvent::MouseButtonPress, 4, 4);
  ASSERT_TRUE(e->ScrollTimerActive);
  SendMouse(ed, QEvent::MouseMove, 5, 5, Qt::NoButton, Qt::NoButton);
  EXPECT_FALSE(e->ScrollTimerActive);
  EXPECT_FALSE(ed->MouseDownFlag);
  EXPECT_FALSE(table->MouseSelecting);
}

// The cell editor's document lies over its cell in the main document (its client origin),
// while its origin for its own painting stays its own; a smart-popup button shown for the
// item a click in the cell put the caret on stands next to that item in the cell.
TEST_F(TableEditTest, TheCellEditorsClientOriginPlacesItsItemsOverTheCell) {
  TRVTableCellData* cell = table->GetCells(1, 1);
  int32_t tl = 0, tt = 0;
  ASSERT_TRUE(e->RVData->GetItemClientCoords(1, tl, tt));
  SendMouse(e.get(), QEvent::MouseButtonPress, tl + cell->Left + cell->Width / 2, tt + cell->Top + cell->Height / 2);
  SendMouse(e.get(), QEvent::MouseButtonRelease, tl + cell->Left + cell->Width / 2, tt + cell->Top + cell->Height / 2,
            Qt::LeftButton, Qt::NoButton);
  Pump();
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  TRVEditRVData* d = ed->EditData();
  int32_t x = -1, y = -1;
  d->GetClientOrigin(x, y);
  EXPECT_EQ(x, ed->x() + e->EditData()->GetHOffs());
  EXPECT_EQ(y, ed->y() + e->EditData()->GetVOffs());
  d->GetOriginEx(x, y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0));

  e->ShowSmartPopup(nullptr, 0);
  TRVSmartPopupButton* button = e->SmartPopupButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->RVData, d);
  const TRVDrawLineInfo* l = d->DrawLines[0];
  EXPECT_EQ(button->x(), ed->x() + l->Left + l->Width);
  EXPECT_EQ(button->y(), ed->y() + l->Top + l->Height);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A 4 x 4 picture whose every pixel differs, so that a picture placed a pixel off shows.
std::unique_ptr<TBitmap> Pattern(uint32_t base) {
  auto b = std::make_unique<TBitmap>(4, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) b->Image.Set(x, y, 0xFF000000u | base | static_cast<uint32_t>(x * 60 << 8 | y * 60));
  return b;
}

// What lies behind a picture in a cell is the cell's: its colour, or in a transparent cell the
// table's colour, the table's picture where it lies under the item, the cell's own picture
// (placed as the cell shows it), or what the document has behind the table. The open cell
// editor answers the same for the picture moved into it.
TEST_F(TableEditTest, ThePictureInACellHasTheCellsBackgroundBehindIt) {
  TRVTableCellData* cell = table->GetCells(1, 1);
  cell->Clear();
  cell->AddItem("", new TRVGraphicItemInfo(cell, std::make_unique<TBitmap>(10, 10, 0xFF808080u), 0));
  e->Color = clLime;
  e->Format();
  auto ask = [&](TCustomRVFormattedData* d, TColor& color, std::unique_ptr<TRVBitmap>& bitmap, TRect& r) {
    bool use_bitmap = false;
    d->GetItemBackground(0, r, true, color, bitmap, use_bitmap);
    if (!use_bitmap) bitmap.reset();
  };
  // Every pixel of bitmap (the item's box r of document d, whose (0, 0) lies at (dx, dy) of
  // the cell) against the 4 x 4 pattern laid from (ox, oy) of the cell.
  auto matches = [&](const TRVBitmap& bitmap, const TRect& r, int32_t dx, int32_t dy, int32_t ox, int32_t oy,
                     const TBitmap& pattern) {
    int32_t wrong = 0;
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      for (int32_t x = 0; x < bitmap.Width(); ++x) {
        const int32_t px = ((r.Left + dx + x - ox) % 4 + 4) % 4, py = ((r.Top + dy + y - oy) % 4 + 4) % 4;
        wrong += bitmap.Image.At(x, y) != pattern.Image.At(px, py);
      }
    return wrong;
  };
  TRVTableCellView* view = cell->View();
  const int32_t pad = table->CellPadding, top = table->CellContentTop(cell);
  TColor color = clNone;
  std::unique_ptr<TRVBitmap> bitmap;
  TRect r{};

  cell->SetColor(clYellow);
  ask(view, color, bitmap, r);
  EXPECT_EQ(color, clYellow);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(r.Right - r.Left, 12);  // the picture with its spacing

  cell->SetColor(clNone);
  table->Color = clAqua;
  ask(view, color, bitmap, r);
  EXPECT_EQ(color, clAqua);
  EXPECT_EQ(bitmap, nullptr);

  table->Color = clNone;
  ask(view, color, bitmap, r);
  EXPECT_EQ(color, clLime);  // the document's, behind the table
  EXPECT_EQ(bitmap, nullptr);

  // The table's picture, tiled from the table's corner.
  auto table_picture = Pattern(0xAA0000u);
  table->SetBackgroundImage(table_picture.get());
  table->SetBackgroundStyle(rvbsTiled);
  ask(view, color, bitmap, r);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(matches(*bitmap, r, pad, top, -cell->Left, -cell->Top, *table_picture), 0);
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  TRect er{};
  std::unique_ptr<TRVBitmap> from_editor;
  ask(ed->RVData.get(), color, from_editor, er);
  ASSERT_NE(from_editor, nullptr);
  EXPECT_EQ(matches(*from_editor, er, 0, table->CellEditorContentOffset(cell), -cell->Left, -cell->Top, *table_picture),
            0);
  table->CloseCellEditor(true);
  Pump();

  // The cell's own picture, tiled from the cell's corner, covers the table's.
  auto cell_picture = Pattern(0x0000AAu);
  cell->SetBackgroundImage(cell_picture.get());
  cell->SetBackgroundStyle(rvbsTiled);
  ask(view, color, bitmap, r);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(matches(*bitmap, r, pad, top, 0, 0, *cell_picture), 0);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// Saving the document while a cell is open in its editor writes the text the editor holds for
// that cell: nothing of it is lost, and the editor stays open with it.
TEST_F(TableEditTest, SavingWhileACellIsEditedWritesTheEditorsText) {
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  ed->EditData()->SetCaretAt(0, 1);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
  QCoreApplication::sendEvent(ed, &key);
  ASSERT_EQ(Text(ed->RVData.get()), "xc11");
  TMemoryStream m;
  ASSERT_TRUE(e->RVData->SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  EXPECT_EQ(table->CellEditor, ed);
  EXPECT_EQ(Text(ed->RVData.get()), "xc11");
  m.SetPosition(0);
  TDocViewEdit other;
  other.SetStyle(&style);
  TColor color = clNone;
  ASSERT_TRUE(other.RVData->LoadRVFFromStream(m, color, nullptr, nullptr));
  auto* t = dynamic_cast<TRVTableItemInfo*>(other.RVData->GetItem(1));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Text(t->GetCells(1, 1)), "xc11");
  EXPECT_EQ(Text(t->GetCells(1, 2)), "c12");
}

// Up and Down enter an indented table in the column under the caret: the caret's x is in the
// document, the table's columns in the table.
TEST_F(TableEditTest, UpAndDownEnterTheColumnUnderTheCaretOfAnIndentedTable) {
  style.ParaStyles()->Items(1)->LeftIndent = 100;
  e->RVData->Clear();
  e->RVData->AddTextItem(std::string(60, 'a'), 0, 0);
  table = new TRVTableItemInfo(e->RVData.get(), 2, 3);
  table->ParaNo = 1;
  e->RVData->AddItem("", table);
  e->RVData->AddTextItem(std::string(60, 'b'), 0, 0);
  e->Format();
  TRVTableCellData* first = table->GetCells(0, 0);
  // Ten pixels inside the right edge of column 0, the text's glyphs being 7 pixels wide.
  const int32_t x = e->RVData->DrawLines[1]->Left + first->Left + first->Width - 10;
  const int32_t offs = x / 7 + 1;
  for (const auto& [item, key, row] : {std::tuple{0, Qt::Key_Down, 0}, std::tuple{2, Qt::Key_Up, 1}}) {
    SCOPED_TRACE(key);
    e->EditData()->SetSelectionBounds(item, offs, item, offs);
    e->EditData()->ChangeCaret(false, false, false);
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(e.get(), &ev);
    Pump();
    ASSERT_NE(table->CellEditor, nullptr);
    EXPECT_EQ(table->CellEditor->Row, row);
    EXPECT_EQ(table->CellEditor->Col, 0);
    table->CloseCellEditor(true);
    Pump();
  }
}

// The cell editor takes the main control's word delimiters, its right-to-left mode and its
// style modes for native-format reading: Ctrl+Right in a cell stops where it stops in the
// main editor.
TEST_F(TableEditTest, CellEditorTakesTheMainDelimitersBiDiModeAndReadModes) {
  e->Delimiters = " ";
  e->SetBiDiMode(rvbdRightToLeft);
  e->RVFTextStylesReadMode = rvf_sIgnore;
  e->RVFParaStylesReadMode = rvf_sIgnore;
  TRVTableCellData* cell = table->GetCells(0, 0);
  cell->Clear();
  cell->AddTextItem("ab,cd ef", 0, 0);
  e->Format();
  ASSERT_TRUE(table->OpenCellEditor(-1, 0, 0, false, true, false, false, false));
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->Delimiters, " ");
  EXPECT_EQ(ed->BiDiMode(), rvbdRightToLeft);
  EXPECT_EQ(ed->RVFTextStylesReadMode, rvf_sIgnore);
  EXPECT_EQ(ed->RVFParaStylesReadMode, rvf_sIgnore);
  ed->EditData()->SetCaretAt(0, 2);
  ed->EditData()->MoveRight(false, true);
  EXPECT_EQ(ed->EditData()->OffsetInCurItem(), 7);  // after "ab,cd ", the comma not a delimiter
  table->CloseCellEditor(true);
  Pump();
}

// EM_SETSEL inside a cell opens the cell in its editor with that selection, and EM_GETSEL
// gives the same range back; a range from the cell to outside it selects nothing.
TEST_F(TableEditTest, LinearSelectionInsideACellOpensItsEditor) {
  // "before" 0..6, the table's break 6..7; each cell a break and three characters.
  struct Case {
    int32_t start, end, row, col, so, eo;
  } cases[] = {{9, 11, 0, 0, 2, 4}, {25, 27, 1, 1, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    e->EMSetSel(c.start, c.end);
    Pump();
    ASSERT_NE(table->CellEditor, nullptr);
    EXPECT_EQ(table->CellEditor->Row, c.row);
    EXPECT_EQ(table->CellEditor->Col, c.col);
    int32_t si, ei, so, eo;
    table->CellEditor->EditData()->GetSelBounds(si, ei, so, eo, true);
    EXPECT_EQ((std::vector<int32_t>{si, so, ei, eo}), (std::vector<int32_t>{0, c.so, 0, c.eo}));
    int32_t start = 0, end = 0;
    e->EMGetSel(&start, &end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
  e->EMSetSel(25, 45);
  Pump();
  int32_t start = 0, end = 0;
  e->EMGetSel(&start, &end);
  EXPECT_EQ(start, 25);
  EXPECT_EQ(end, 27);

  // In a viewer the cell is chosen and its layout holds the selection.
  TCustomDocView v;
  v.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  v.SetStyle(&style);
  v.resize(500, 400);
  v.HandleNeeded();
  v.RVData->AddTextItem("before", 0, 0);
  auto* t = new TRVTableItemInfo(v.RVData.get(), 2, 2);
  t->GetCells(1, 0)->Clear();
  t->GetCells(1, 0)->AddTextItem("c10", 0, 0);
  v.RVData->AddItem("", t);
  v.Format();
  v.EMSetSel(11, 13);  // "10" of cell (1, 0): "before", the table's break, two empty cells, a break
  v.EMGetSel(&start, &end);
  EXPECT_EQ(start, 11);
  EXPECT_EQ(end, 13);
}

// A table whose rows were all deleted keeps its columns: rows and columns added to it then
// are undo steps like any other, so Undo gives back the deleted rows with their text (never
// a table with the new rows still in it, nor an error) and Redo the new table again.
TEST_F(TableEditTest, RowsAndColumnsAddedToATableWithoutRowsAreUndoneAndRedone) {
  e->RVFOptions.Exclude(rvfoSaveBinary);
  auto saved = [&] {
    TMemoryStream m;
    EXPECT_TRUE(e->RVData->SaveRVFToStream(m, false, nullptr, nullptr, clNone));
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  };
  std::vector<std::string> states{saved()};
  table->DeleteRows(0, 3, false);
  ASSERT_EQ(table->RowCount(), 0);
  states.push_back(saved());
  table->InsertCols(1, 2, -1, false);
  states.push_back(saved());
  table->InsertRows(0, 2, -1, false);
  ASSERT_EQ(table->RowCount(), 2);
  EXPECT_EQ(table->ColCount(), 5);
  states.push_back(saved());
  ASSERT_EQ(e->EditData()->UndoList->Count(), 3);
  for (int k = 2; k >= 0; --k) {
    ASSERT_NO_THROW(e->Undo());
    EXPECT_EQ(saved(), states[static_cast<size_t>(k)]) << "undo to state " << k;
  }
  EXPECT_EQ(table->RowCount(), 3);
  EXPECT_EQ(Text(table->GetCells(2, 2)), "c22");
  for (size_t k = 1; k < states.size(); ++k) {
    ASSERT_NO_THROW(e->Redo());
    EXPECT_EQ(saved(), states[k]) << "redo to state " << k;
  }
  // The document as saved reads back with the new table.
  const std::unique_ptr<TDocViewEdit> other = SavedAndReadBack();
  ASSERT_NE(other, nullptr);
  auto* t = dynamic_cast<TRVTableItemInfo*>(other->RVData->GetItem(1));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->RowCount(), 2);
  EXPECT_EQ(t->ColCount(), 5);
}

// A table change made after an Undo is a new edit: it discards the redo history, so that Redo
// never replays the undone change on a grid it no longer fits (which raised "Invalid row or
// column index" or read past a row). A change that records nothing keeps the history.
TEST_F(TableEditTest, ATableChangeAfterAnUndoDiscardsTheRedoHistory) {
  e->RVFOptions.Exclude(rvfoSaveBinary);
  auto saved = [&] {
    TMemoryStream m;
    EXPECT_TRUE(e->RVData->SaveRVFToStream(m, false, nullptr, nullptr, clNone));
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  };
  struct Case {
    const char* name;
    std::function<void(TRVTableItemInfo*)> change;
    bool records;
  };
  const Case cases[] = {
      {"rows deleted", [](TRVTableItemInfo* t) { t->DeleteRows(0, 2, false); }, true},
      {"columns deleted", [](TRVTableItemInfo* t) { t->DeleteCols(1, 2, false); }, true},
      {"rows inserted", [](TRVTableItemInfo* t) { t->InsertRows(0, 1, -1, false); }, true},
      {"columns inserted", [](TRVTableItemInfo* t) { t->InsertCols(0, 1, -1, false); }, true},
      {"cells merged", [](TRVTableItemInfo* t) { t->MergeCells(1, 1, 2, 2); }, true},
      {"table property", [](TRVTableItemInfo* t) { t->SetCellPadding(7); }, true},
      {"cell property", [](TRVTableItemInfo* t) { t->SetCellBestWidthUndoable(40, 2, 2); }, true},
      {"cell property set to its value", [](TRVTableItemInfo* t) { t->SetCellBestWidthUndoable(0, 2, 2); }, false},
      {"one cell merged with nothing", [](TRVTableItemInfo* t) { t->MergeCells(0, 0, 1, 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    e->RVFOptions.Exclude(rvfoSaveBinary);
    table->InsertRows(3, 1, 2, false);
    e->Undo();
    ASSERT_NE(e->PendingRedoType(), 0);
    c.change(table);
    const std::string after = saved();
    EXPECT_EQ(e->PendingRedoType() != 0, !c.records);
    if (!c.records) continue;
    e->Redo();
    Pump();
    EXPECT_EQ(saved(), after);
  }
}

// A table nested in cell (1, 1) of the fixture's table, its cells "n00" .. "n11"; both cell
// editors open on (1, 1) and the nested (1, 0), where a new paragraph is made and taken away
// again by Backspace (so the history holds a deleted item) and "y" is typed.
TRVTableItemInfo* EditInANestedTable(TableEditTest& t, TRVTableItemInfo* table, TDocViewEdit* e) {
  TRVTableCellData* outer_cell = table->GetCells(1, 1);
  outer_cell->Clear();
  outer_cell->AddTextItem("x", 0, 0);
  auto* inner = FilledTable(outer_cell, 2, 2, "n");
  outer_cell->AddItem("", inner);
  e->Format();
  (void)t;
  if (!table->OpenCellEditor(-1, 1, 1, false, true, false, false, false)) return nullptr;
  if (!inner->OpenCellEditor(-1, 1, 0, false, false, true, false, false)) return nullptr;
  for (int key : {Qt::Key_Return, Qt::Key_Backspace}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(inner->CellEditor, &press);
  }
  QKeyEvent y(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, "y");
  QCoreApplication::sendEvent(inner->CellEditor, &y);
  return inner;
}

// The history of an edit in a nested table, kept after both cell editors closed, is undone
// and discarded without the closed outer editor's document (discarding it read freed memory).
TEST_F(TableEditTest, TheHistoryOfANestedTableOutlivesTheOuterCellEditor) {
  TRVTableItemInfo* inner = EditInANestedTable(*this, table, e.get());
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(Text(inner->CellEditor->RVData.get()), "n10y");
  inner->CloseCellEditor(true);
  Pump();
  table->CloseCellEditor(true);
  Pump();
  ASSERT_EQ(Text(inner->GetCells(1, 0)), "n10y");
  ASSERT_NE(e->PendingUndoType(), 0);
  e->DiscardUndoHistory();
  EXPECT_EQ(e->PendingUndoType(), 0);
  // Once more, undone first: "y", the deleted paragraph and the new one come back in turn.
  Build();
  inner = EditInANestedTable(*this, table, e.get());
  ASSERT_NE(inner, nullptr);
  inner->CloseCellEditor(true);
  Pump();
  table->CloseCellEditor(true);
  Pump();
  e->Undo();
  Pump();
  ASSERT_NE(inner->CellEditor, nullptr);
  EXPECT_EQ(Text(inner->CellEditor->RVData.get()), "n10");
  inner->CloseCellEditor(true);
  Pump();
  table->CloseCellEditor(true);
  Pump();
  e->DiscardUndoHistory();
  EXPECT_EQ(e->PendingRedoType(), 0);
}

// Closing the outer cell editor while the nested table's cell editor is open closes the nested
// one first, so its history reaches the document (it was lost) and Undo takes the edit back.
TEST_F(TableEditTest, ClosingTheOuterCellEditorKeepsTheNestedEditorsHistory) {
  TRVTableItemInfo* inner = EditInANestedTable(*this, table, e.get());
  ASSERT_NE(inner, nullptr);
  table->CloseCellEditor(true);
  Pump();
  ASSERT_EQ(inner->CellEditor, nullptr);
  EXPECT_EQ(Text(inner->GetCells(1, 0)), "n10y");
  ASSERT_NE(e->PendingUndoType(), 0);
  e->Undo();
  Pump();
  ASSERT_NE(inner->CellEditor, nullptr);
  EXPECT_EQ(Text(inner->CellEditor->RVData.get()), "n10");
  table->CloseCellEditor(true);
  Pump();
  EXPECT_EQ(Text(inner->GetCells(1, 0)), "n10");
  e->Redo();
  Pump();
  table->CloseCellEditor(true);
  Pump();
  EXPECT_EQ(Text(inner->GetCells(1, 0)), "n10y");
}

// A list item in a cell: when its table goes into the undo history, its marker leaves the
// document's list numbering with it and comes back with the table, so the numbering never
// reaches a marker that went away with a discarded history (it read freed memory).
TEST_F(TableEditTest, ListMarkersInCellsLeaveTheNumberingWithTheirTable) {
  TRVListLevel* level = style.ListStyles()->Add()->Levels()->Add();
  level->ListType = rvlstDecimal;
  level->FormatString = "%0:s.";
  auto add_list_item = [](TCustomRVData* d, const char* text) {
    auto* m = new TRVMarkerItemInfo(d);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    d->AddItemAsIs("", m);
    d->AddMarkerInList(d->ItemCount() - 1);
    d->AddTextItem(text, 0, -1);
  };
  TRVTableCellData* cell = table->GetCells(0, 0);
  cell->Clear();
  add_list_item(cell, "in the cell");
  add_list_item(e->RVData.get(), "after the table");
  e->Format();
  auto number_after = [&] {
    auto* m = dynamic_cast<TRVMarkerItemInfo*>(e->RVData->GetItem(e->RVData->ItemCount() - 2));
    return m ? m->DisplayString : AnsiString("?");
  };
  ASSERT_EQ(number_after(), "2.");
  e->SetSelectionBounds(1, 0, 1, 1);
  e->DeleteSelection();
  ASSERT_EQ(e->RVData->GetItem(1)->StyleNo, 0);
  EXPECT_EQ(number_after(), "1.");
  e->Undo();
  ASSERT_EQ(e->RVData->GetItem(1), table);
  EXPECT_EQ(number_after(), "2.");
  e->Redo();
  EXPECT_EQ(number_after(), "1.");
  // The table is freed with the history; the numbering goes on without its marker.
  e->DiscardUndoHistory();
  const int32_t last = e->RVData->ItemCount() - 1;
  e->SetSelectionBounds(last, e->RVData->GetOffsAfterItem(last), last, e->RVData->GetOffsAfterItem(last));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(e.get(), &enter);
  EXPECT_EQ(number_after(), "2.");
}


// A numbered list whose items lie before, inside and after tables (a table in a cell too) is
// numbered in document order when RTF is read into an editor, and again after the document is
// saved in the native format and loaded into a viewer and into an editor: the numbers drawn
// and the numbers of the text export follow the items. (A cell's items were put at the head
// of the numbering, "3. 1. 2.", and items read from RTF into cells went unnumbered.)
TEST_F(TableEditTest, ListItemsInCellsKeepTheirNumbersThroughTheNativeFormat) {
  const std::string head =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}"
      "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1"
      "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}\\listid1}}"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}";
  const std::string item = "\\pard\\ls1\\ilvl0 ";
  const std::string cell_item = "\\pard\\intbl\\ls1\\ilvl0 ";
  struct {
    const char* name;
    std::string body;
    std::vector<std::string> items;  // the list items' texts, in document order
  } cases[] = {
      {"one cell between", item + "one\\par\\trowd\\cellx2000" + cell_item + "two\\cell\\row" + item + "three\\par}",
       {"one", "two", "three"}},
      {"two rows, plain text in a cell, two items after",
       item + "one\\par\\trowd\\cellx2000\\cellx4000" + cell_item + "two\\cell\\pard\\intbl plain\\cell\\row" +
           "\\trowd\\cellx2000\\cellx4000\\pard\\intbl x\\cell" + cell_item + "three\\cell\\row" + item + "four\\par" +
           item + "five\\par}",
       {"one", "two", "three", "four", "five"}},
      {"two tables, the first item in a cell",
       "\\trowd\\cellx2000" + cell_item + "one\\cell\\row" + item + "two\\par\\trowd\\cellx2000" + cell_item +
           "three\\cell\\row" + item + "four\\par}",
       {"one", "two", "three", "four"}},
      {"a table in a cell",
       item + "one\\par\\trowd\\cellx4000" + cell_item + "two\\par\\pard\\intbl\\itap2\\ls1\\ilvl0 three\\nestcell" +
           "{\\*\\nesttableprops\\trowd\\cellx2000\\nestrow}" + cell_item + "four\\cell\\row" + item + "five\\par}",
       {"one", "two", "three", "four", "five"}},
  };
  // The list items' numbers as drawn, "number text", in document order (cells row by row).
  std::function<void(TCustomRVData*, std::vector<std::string>&)> drawn = [&](TCustomRVData* d,
                                                                             std::vector<std::string>& out) {
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(d->GetItem(i)))
        out.push_back(m->DisplayString + " " + (i + 1 < d->ItemCount() ? d->GetItemTextRaw(i + 1) : ""));
      if (auto* t = dynamic_cast<TRVTableItemInfo*>(d->GetItem(i)))
        for (int32_t r = 0; r < t->RowCount(); ++r)
          for (int32_t c = 0; c < t->ColCount(); ++c)
            if (TRVTableCellData* cell = t->GetCells(r, c)) drawn(cell, out);
    }
  };
  // The plain-text export's list lines, "number text", in the order written.
  auto exported = [](TCustomDocView& v) {
    TMemoryStream m;
    EXPECT_TRUE(v.SaveTextToStream("", m, 80, false, false));
    const std::string text(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find_first_of("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const size_t dot = line.find('.');
      if (dot != std::string::npos && dot > 0 && std::isdigit(static_cast<unsigned char>(line[0])))
        out.push_back(line.substr(0, dot + 1) + " " + line.substr(line.find_first_not_of(" \t", dot + 1)));
      at = end + 1;
    }
    return out;
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> expected;
    for (size_t i = 0; i < k.items.size(); ++i) expected.push_back(std::to_string(i + 1) + ". " + k.items[i]);

    TDocViewEdit source;
    source.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    source.SetStyle(&style);
    source.resize(400, 300);
    source.HandleNeeded();
    source.RTFReadProperties()->TextStyleMode = rvrsAddIfNeeded;
    source.RTFReadProperties()->ParaStyleMode = rvrsAddIfNeeded;
    TStringStream rtf(head + k.body);
    ASSERT_TRUE(source.InsertRTFFromStream(rtf));
    std::vector<std::string> numbers;
    drawn(source.RVData.get(), numbers);
    EXPECT_EQ(numbers, expected) << "read from RTF";
    EXPECT_EQ(exported(source), expected) << "read from RTF";
    TMemoryStream file;
    ASSERT_TRUE(source.SaveRVFToStream(file, false));

    TCustomDocView viewer;
    viewer.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    viewer.SetStyle(&style);
    viewer.resize(400, 300);
    viewer.HandleNeeded();
    TDocViewEdit editor;
    editor.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    editor.SetStyle(&style);
    editor.resize(400, 300);
    editor.HandleNeeded();
    for (TCustomDocView* v : {static_cast<TCustomDocView*>(&viewer), static_cast<TCustomDocView*>(&editor)}) {
      SCOPED_TRACE(v == &viewer ? "viewer" : "editor");
      file.SetPosition(0);
      ASSERT_TRUE(v->LoadRVFFromStream(file));
      numbers.clear();
      drawn(v->RVData.get(), numbers);
      EXPECT_EQ(numbers, expected);
      EXPECT_EQ(exported(*v), expected);
    }
  }
}

// While a cell is edited, the styles at the caret are the cell editor's; once it closes, the
// editor tells the application its own current text and paragraph styles again, also when
// their numbers did not change, so that what the application shows follows the caret out of
// the cell.
TEST_F(TableEditTest, LeavingACellTellsTheCurrentStylesAgain) {
  TRVTableCellData* cell = table->GetCells(1, 1);
  cell->Clear();
  cell->AddTextItem("bold", 1, 1);
  e->Format();
  std::vector<std::string> told;
  e->OnCurTextStyleChanged = [&](TCustomDocViewEdit* s) { told.push_back("text " + std::to_string(s->CurrentTextStyle())); };
  e->OnCurParaStyleChanged = [&](TCustomDocViewEdit* s) { told.push_back("para " + std::to_string(s->CurrentParaStyle())); };
  Click(1, 1);
  Pump();
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(e->CurrentTextStyle(), 1);
  EXPECT_EQ(e->CurrentParaStyle(), 1);
  told.clear();
  // A click on the text before the table takes the focus from the cell editor, which closes,
  // and puts the caret there.
  QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
  QCoreApplication::sendEvent(table->CellEditor, &out);
  Pump();
  ASSERT_EQ(table->CellEditor, nullptr);
  const TRVDrawLineInfo* before = e->EditData()->DrawLines[0];
  SendLeftMouse(e.get(), QEvent::MouseButtonPress, before->Left + 10, before->Top + 3 - e->EditData()->GetVOffs(),
                Qt::LeftButton);
  SendLeftMouse(e.get(), QEvent::MouseButtonRelease, before->Left + 10, before->Top + 3 - e->EditData()->GetVOffs(),
                Qt::NoButton);
  EXPECT_EQ(e->CaretItemIndex(), 0);
  EXPECT_EQ(e->CurrentTextStyle(), 0);
  EXPECT_EQ(told, (std::vector<std::string>{"para 0", "text 0"}));
  // Moving on inside the document tells nothing new.
  told.clear();
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QCoreApplication::sendEvent(e.get(), &right);
  EXPECT_TRUE(told.empty());
}

// Two tables in one document: a cell editor of the second is open with text typed into it
// (after a row deletion reopened it) when a cell of the first table is opened. The second
// editor closes then, giving its cell its items and the document its history, so that undoing
// everything, redoing everything and undoing it again walks the whole document back and forth.
TEST_F(TableEditTest, OpeningACellOfAnotherTableClosesTheOpenEditor) {
  auto* second = FilledTable(e->RVData.get(), 3, 2, "s");
  second->CellPadding = 4;
  e->RVData->AddItem("", second);
  e->RVData->AddTextItem("end", 0, 0);
  e->Format();
  e->show();
  Pump();
  auto document = [&] {
    TMemoryStream m;
    EXPECT_TRUE(e->SaveTextToStream("", m, 80, false, false));
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  };
  auto key = [](QWidget* w, int k, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent ev(QEvent::KeyPress, k, mods, text);
    QCoreApplication::sendEvent(w, &ev);
    Pump();
  };
  const std::string original = document();

  second->DeleteRows(0, 1, false);
  Pump();
  ASSERT_NE(second->CellEditor, nullptr);
  key(second->CellEditor, Qt::Key_A, Qt::NoModifier, "a");
  key(second->CellEditor, Qt::Key_Return, Qt::NoModifier, "\r");
  ASSERT_TRUE(table->OpenCellEditor(-1, 1, 0, false, false, false, false, false));
  Pump();
  EXPECT_EQ(second->CellEditor, nullptr) << "the other table's editor is still open";
  EXPECT_EQ(e->InplaceEdit(), table->CellEditor);
  EXPECT_EQ(Text(second->GetCells(0, 0)), "as10");
  const std::string edited = document();
  ASSERT_NE(edited, original);

  auto close_editors = [&] {
    table->CloseCellEditor(true);
    second->CloseCellEditor(true);
    Pump();
  };
  auto all = [&](bool undo) {
    TRVUndoList& list = undo ? *e->EditData()->UndoList : *e->EditData()->RedoList;
    for (int guard = 0; guard < 20 && (list.Count() > 0 || e->InplaceEdit()); ++guard) {
      TCustomDocViewEdit* inner = e->InnermostEditor();
      key(inner, Qt::Key_Z, undo ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier, QString());
      if (list.Count() == 0 && e->InplaceEdit() == inner && inner != e.get() &&
          (undo ? inner->PendingUndoType() : inner->PendingRedoType()) == rvutNone)
        close_editors();
    }
    close_editors();
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_THROW(all(true));
    EXPECT_EQ(document(), original);
    ASSERT_NO_THROW(all(false));
    EXPECT_EQ(document(), edited);
  }
}

// The undo step a closed cell editor leaves in the main document names the cell's last action,
// for the undo list and for the redo list: typing, a new line, a deletion.
TEST_F(TableEditTest, AClosedCellEditorsUndoStepNamesTheCellsLastAction) {
  struct TCase {
    const char* name;
    int key;
    QString text;
    uint8_t type;
  };
  const TCase cases[] = {
      {"typing", Qt::Key_A, "a", rvutTyping},
      {"new line", Qt::Key_Return, "\r", rvutNewLine},
      {"deletion", Qt::Key_Delete, QString(), rvutDelete},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    Build();
    e->show();
    Click(1, 1);
    ASSERT_NE(table->CellEditor, nullptr);
    TRVTableInplaceEdit* ed = table->CellEditor;
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(ed, &home);
    QKeyEvent key(QEvent::KeyPress, k.key, Qt::NoModifier, k.text);
    QCoreApplication::sendEvent(ed, &key);
    ASSERT_EQ(int(ed->PendingUndoType()), int(k.type));
    table->CloseCellEditor(true);
    Pump();
    EXPECT_EQ(int(e->PendingUndoType()), int(k.type)) << "undo list";
    e->Undo();
    Pump();
    table->CloseCellEditor(true);
    Pump();
    EXPECT_EQ(Text(table->GetCells(1, 1)), "c11");
    EXPECT_EQ(int(e->PendingRedoType()), int(k.type)) << "redo list";
  }
}

// Setting a cell's or the table's attribute to what it already is changes nothing: no undo
// step is added and the redo history stays (a cell or table without a background picture told
// to have none).
TEST_F(TableEditTest, SettingACellAttributeToItsValueKeepsTheHistory) {
  table->SetCellBestWidthUndoable(30, 1, 1);
  e->Undo();
  ASSERT_EQ(e->EditData()->RedoList->Count(), 1);
  const int32_t undo_groups = e->EditData()->UndoList->Count();
  ASSERT_EQ(table->GetCells(0, 0)->BackgroundImage(), nullptr);
  table->SetCellBackgroundImageUndoable(nullptr, 0, 0);
  table->SetCellVisibleBordersUndoable(true, true, true, true, 0, 0);
  table->SetCellBestWidthUndoable(table->GetCells(0, 0)->BestWidth, 0, 0);
  ASSERT_EQ(table->BackgroundImage(), nullptr);
  table->SetBackgroundImage(nullptr);
  EXPECT_EQ(e->EditData()->UndoList->Count(), undo_groups);
  ASSERT_EQ(e->EditData()->RedoList->Count(), 1);
  e->Redo();
  EXPECT_EQ(table->GetCells(1, 1)->BestWidth, 30);
}

// A text style applied to all cells by the program is an undo step of its own, whatever the
// document's history holds before it: nothing yet, a deleted character, a typed one. Undo takes
// back the styles alone.
TEST_F(TableEditTest, StylesAppliedToAllCellsAreAnUndoStepOfTheirOwn) {
  struct TCase {
    const char* name;
    int key;
    QString text;
    const char* before;
  };
  const TCase cases[] = {
      {"fresh document", 0, QString(), "before"},
      {"after a deletion", Qt::Key_Delete, QString(), "efore"},
      {"after typing", Qt::Key_X, "x", "xbefore"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    Build();
    e->show();
    Pump();
    if (k.key) {
      e->SetSelectionBounds(0, 1, 0, 1);
      QKeyEvent key(QEvent::KeyPress, k.key, Qt::NoModifier, k.text);
      QCoreApplication::sendEvent(e.get(), &key);
      Pump();
    }
    ASSERT_EQ(e->RVData->GetItemTextRaw(0), k.before);
    const int32_t groups = e->EditData()->UndoList->Count();
    ASSERT_NO_THROW(table->ApplyToCells(1, 1, false));
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(table->GetCells(r, c)->GetItem(0)->StyleNo, 1) << r << c;
    EXPECT_EQ(e->EditData()->UndoList->Count(), groups + 1);
    e->Undo();
    Pump();
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(table->GetCells(r, c)->GetItem(0)->StyleNo, 0) << r << c;
    EXPECT_EQ(e->RVData->GetItemTextRaw(0), k.before);
  }
}

// When a cell editor closes (the focus taken by a click elsewhere, or the table's call), the
// main editor keeps its caret right after the table: a key typed there next is not lost.
TEST_F(TableEditTest, TheMainEditorsCaretOutlivesAClosedCellEditor) {
  for (const bool by_focus : {true, false}) {
    SCOPED_TRACE(by_focus ? "focus taken" : "closed by the table");
    Build();
    Click(0, 0);
    TRVTableInplaceEdit* ed = table->CellEditor;
    ASSERT_NE(ed, nullptr);
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(ed, &a);
    if (by_focus) {
      QFocusEvent click(QEvent::FocusOut, Qt::MouseFocusReason);
      QCoreApplication::sendEvent(ed, &click);
    } else {
      table->CloseCellEditor(true);
    }
    Pump();
    ASSERT_EQ(table->CellEditor, nullptr);
    EXPECT_EQ(e->EditData()->CurItemNo(), 1);
    EXPECT_EQ(e->EditData()->OffsetInCurItem(), 1);
    QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z");
    QCoreApplication::sendEvent(e.get(), &z);
    Pump();
    std::string outside;
    for (int32_t i = 0; i < e->RVData->ItemCount(); ++i) outside += e->RVData->GetItemTextRaw(i) + "|";
    EXPECT_EQ(outside, "before||z|after|");
  }
}

// Styles applied to all cells while a cell is edited reach that cell too, and its text comes
// back whole: no empty line is added to it, and undo gives every cell its plain text back.
TEST_F(TableEditTest, StylesAppliedToAllCellsReachTheEditedCellWhole) {
  Click(1, 1);
  ASSERT_NE(table->CellEditor, nullptr);
  table->ApplyToCells(1, 1, false);
  table->CloseCellEditor(true);
  Pump();
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      TRVTableCellData* cell = table->GetCells(r, c);
      ASSERT_EQ(cell->ItemCount(), 1) << r << c;
      EXPECT_EQ(cell->GetItem(0)->StyleNo, 1) << r << c;
      EXPECT_EQ(Text(cell), "c" + std::to_string(r) + std::to_string(c));
    }
  e->Undo();
  Pump();
  table->CloseCellEditor(true);
  Pump();
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      ASSERT_EQ(table->GetCells(r, c)->ItemCount(), 1) << r << c;
      EXPECT_EQ(table->GetCells(r, c)->GetItem(0)->StyleNo, 0) << r << c;
    }
}

// Rows, columns and cells a table in a cell editor gives to the undo history come back into
// the document the table stands in when they are undone, not into the closed editor's freed one:
// the nested table's column deleted (and its merge, its cleared cells) while the outer cell is
// edited, the editor closed, then everything undone and redone.
TEST_F(TableEditTest, CellsOfANestedTableComeBackIntoTheTablesDocument) {
  struct TCase {
    const char* name;
    std::function<void(TRVTableItemInfo*)> change;
  };
  const TCase cases[] = {
      {"column deleted", [](TRVTableItemInfo* t) { t->DeleteCols(0, 1, true); }},
      {"row deleted", [](TRVTableItemInfo* t) { t->DeleteRows(0, 1, true); }},
      {"cells merged", [](TRVTableItemInfo* t) { t->MergeCells(0, 0, 2, 1); }},
      {"cells emptied",
       [this](TRVTableItemInfo* t) {
         t->SelectCellRange(0, 0, 1, 0);
         e->DeleteSelection();
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    Build();
    TRVTableCellData* outer_cell = table->GetCells(0, 0);
    auto* inner = FilledTable(outer_cell, 2, 2, "n");
    outer_cell->AddItem("", inner);
    e->Format();
    auto nested_text = [&] {
      std::string s;
      for (int32_t r = 0; r < inner->RowCount(); ++r)
        for (int32_t c = 0; c < inner->ColCount(); ++c)
          if (TRVTableCellData* cell = inner->GetCells(r, c)) s += Text(cell) + ",";
      return s;
    };
    ASSERT_TRUE(table->OpenCellEditor(-1, 0, 0, false, true, false, false, false));
    Pump();
    k.change(inner);
    Pump();
    auto close = [&] {
      inner->CloseCellEditor(true);
      table->CloseCellEditor(true);
      Pump();
    };
    close();
    const std::string changed = nested_text();
    ASSERT_NE(changed, "n00,n01,n10,n11,");
    for (int round = 0; round < 2; ++round) {
      for (int guard = 0; guard < 6 && (e->EditData()->UndoList->Count() > 0 || table->CellEditor); ++guard) {
        e->Undo();
        Pump();
        if (e->EditData()->UndoList->Count() == 0 && e->PendingUndoType() == rvutNone) close();
      }
      close();
      EXPECT_EQ(nested_text(), "n00,n01,n10,n11,");
      // Formatting measures the restored cells against their document's style sheet.
      e->Format();
      for (int guard = 0; guard < 6 && (e->EditData()->RedoList->Count() > 0 || table->CellEditor); ++guard) {
        e->Redo();
        Pump();
        if (e->EditData()->RedoList->Count() == 0 && e->PendingRedoType() == rvutNone) close();
      }
      close();
      EXPECT_EQ(nested_text(), changed);
      e->Format();
    }
  }
}

// A border moved by the program right after a column or row was added (before the document
// was laid out again) is measured against the table's new layout, as it would be once the
// document was formatted: every cell gets the size it gets then, and nothing is read past the
// old layout's ends.
TEST_F(TableEditTest, ABorderMovedRightAfterAColumnOrRowWasAddedSizesTheNewOne) {
  struct TCase {
    const char* name;
    std::function<void()> add, drag;
  };
  const TCase cases[] = {
      {"border before a new last column", [&] { table->InsertCols(3, 1, 2, false); },
       [&] { table->ChangeColumnWidthByDrag(2, 40, false); }},
      {"border below a new row merged whole into the one above",
       [&] {
         table->InsertRows(3, 1, 2, false);
         table->MergeCells(2, 0, 3, 2);
       },
       [&] { table->ChangeRowHeightByDrag(3, 40); }},
  };
  auto sizes = [&] {
    std::vector<int32_t> v;
    for (int32_t r = 0; r < table->RowCount(); ++r)
      for (int32_t c = 0; c < table->ColCount(); ++c)
        if (TRVTableCellData* cell = table->GetCells(r, c)) {
          v.push_back(cell->BestWidth);
          v.push_back(cell->BestHeight);
        }
    return v;
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    Build();
    k.add();
    e->Format();
    k.drag();
    const std::vector<int32_t> formatted_first = sizes();
    Build();
    k.add();
    k.drag();
    EXPECT_EQ(sizes(), formatted_first);
  }
}



// A cell whose text starts with a bold letter typed before its plain text: making all cells bold
// joins the two runs in that cell and keeps the table whole (the joined run's end was looked up
// among the draw items of the text before the join).
TEST_F(TableEditTest, MakingAllCellsBoldJoinsTheRunsOfACell) {
  Click(1, 1);
  TRVTableInplaceEdit* ed = table->CellEditor;
  ASSERT_NE(ed, nullptr);
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QCoreApplication::sendEvent(ed, &home);
  e->SetSelectionTextStyle(1);
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(ed, &a);
  table->CloseCellEditor(true);
  Pump();
  ASSERT_EQ(table->GetCells(1, 1)->ItemCount(), 2);
  ASSERT_NO_THROW(table->ApplyToCells(1, 1, false));
  TRVTableCellData* cell = table->GetCells(1, 1);
  ASSERT_EQ(cell->ItemCount(), 1);
  EXPECT_EQ(Text(cell), "ac11");
  EXPECT_EQ(cell->GetItem(0)->StyleNo, 1);
  e->Undo();
  ASSERT_EQ(cell->ItemCount(), 2);
  EXPECT_EQ(cell->GetItem(1)->StyleNo, 0);
}

// A cell of a table nested in a cell, each standing below as much as the layout's range holds
// (the document above the table, the row above the cell, the content above the nested table,
// its row above the nested cell): the places of the cells' documents add up within the range,
// so cell editors opened there and their caret stand at the range's edge at most, never
// wrapped above the document.
TEST_F(TableEditTest, ACellEditorOfANestedTableBelowTheLayoutsRangeStandsAtItsEdge) {
  const int32_t max = RVLayoutBounds.Max;
  style.ParaStyles()->Items(1)->SpaceBefore = 65535;
  style.ParaStyles()->Items(1)->SpaceAfter = 65535;
  auto tall = [](TCustomRVData* doc) {
    for (int i = 0; i < 5000; ++i) doc->AddTextItem("a", 0, 1);
  };
  e->RVData->Clear();
  tall(e->RVData.get());
  auto* outer = FilledTable(e->RVData.get(), 2, 1, "o");
  e->RVData->AddItem("", outer);
  tall(outer->GetCells(0, 0));
  TRVTableCellData* host = outer->GetCells(1, 0);
  tall(host);
  auto* inner = FilledTable(host, 2, 1, "n");
  host->AddItem("", inner);
  tall(inner->GetCells(0, 0));
  e->Format();
  int32_t x = 0, y = 0;
  inner->GetCells(1, 0)->View()->GetOriginEx(x, y);
  EXPECT_GE(y, 0);
  EXPECT_LE(y, max);
  ASSERT_TRUE(outer->OpenCellEditor(-1, 1, 0, false, false, true, false, false));
  ASSERT_TRUE(inner->OpenCellEditor(-1, 1, 0, false, false, true, false, false));
  int32_t ox = 0, oy = 0;
  outer->CellEditor->RVData->GetClientOrigin(ox, oy);
  inner->CellEditor->RVData->GetClientOrigin(x, y);
  EXPECT_GE(oy, 0);
  EXPECT_GE(y, oy);
  EXPECT_LE(y, max);
  // Typing there reaches the nested cell.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z");
  QCoreApplication::sendEvent(inner->CellEditor, &key);
  EXPECT_EQ(inner->CellEditor->RVData->GetItemTextA(0), "n10z");
}

}  // namespace
}  // namespace pelvar
