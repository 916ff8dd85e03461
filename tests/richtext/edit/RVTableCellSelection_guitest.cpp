// Cell selections of a table made through the control (offscreen, the test font): a selected
// range of cells replaces whatever text selection the document or a cell held before, cells
// that leave the selection lose the text selected in them, clearing the selection lets go of
// the chosen cell, and rows or columns inserted beside a selection leave it on its cells.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QDropEvent>
#include <functional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/clipboard.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/model/RVConst.h"
#include "richtext/view/RVAnimate.h"
#include "richtext/view/RVDragDrop.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class CellSelectionTest : public viewtest::TQtSuite {
 protected:
  void TearDown() override {
    v.reset();
    if (previous_board_) SetClipboard(previous_board_);
  }
  // A viewer or an editor holding "before", a 3x3 table of "cRC" (cell (0,0) "alpha") and
  // "after"; the table's outer border is wide enough to be pressed.
  void Build(bool editor) {
    if (editor)
      v = std::make_unique<TDocViewEdit>();
    else
      v = std::make_unique<TCustomDocView>();
    v->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    v->SetStyle(&style);
    v->resize(500, 400);
    v->HandleNeeded();
    v->Options.Include(rvoAutoCopyText);
    v->RVData->AddTextItem("before", 0, 0);
    table = new TRVTableItemInfo(v->RVData.get(), 3, 3);
    table->CellPadding = 4;
    table->BorderWidth = 4;
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) {
        TRVTableCellData* cell = table->GetCells(r, c);
        cell->Clear();
        cell->AddTextItem(r == 0 && c == 0 ? std::string("alpha") : "c" + std::to_string(r) + std::to_string(c), 0, 0);
      }
    v->RVData->AddItem("", table);
    v->RVData->AddTextItem("after", 0, 0);
    v->Format();
    v->show();
    Pump();
    if (!previous_board_) previous_board_ = SetClipboard(&board_);
    board_.SetAsText("old");
  }
  static void Mouse(QWidget* w, QEvent::Type type, int32_t x, int32_t y, Qt::MouseButtons buttons,
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF p(x, y);
    QMouseEvent ev(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                   mods);
    QCoreApplication::sendEvent(w, &ev);
  }
  // A left press at (x0, y0) of the control, dragged to (x1, y1) and released there.
  void Drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Mouse(v.get(), QEvent::MouseMove, x0, y0, Qt::NoButton);
    Mouse(v.get(), QEvent::MouseButtonPress, x0, y0, Qt::LeftButton);
    Mouse(v.get(), QEvent::MouseMove, x1, y1, Qt::LeftButton);
    Mouse(v.get(), QEvent::MouseButtonRelease, x1, y1, Qt::NoButton);
    Pump();
  }
  // The control point of a cell's first text line at character k (every glyph 7 px).
  QPoint CellText(int32_t row, int32_t col, int32_t k) {
    int32_t cx = 0, cy = 0;
    table->GetItemClientCoords(cx, cy);
    TRVTableCellData* cell = table->GetCells(row, col);
    return QPoint(cx + cell->Left + table->CellPadding + 7 * k + (k == 0 ? 1 : 0), cy + cell->Top + table->CellPadding + 3);
  }
  // The control point on the table's left outer border beside row `row`.
  QPoint LeftBorder(int32_t row) {
    int32_t cx = 0, cy = 0;
    table->GetItemClientCoords(cx, cy);
    TRVTableCellData* cell = table->GetCells(row, 0);
    return QPoint(cx + 1, cy + cell->Top + cell->Height / 2);
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods, const QString& text = QString()) {
    QWidget* target = v->focusWidget() ? v->focusWidget() : v.get();
    if (TRVTableInplaceEdit* ed = table->CellEditor) target = ed;
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(target, &up);
    Pump();
  }
  std::vector<int32_t> Rect() {
    int32_t tr = -1, lc = -1, cc = -1, rc = -1;
    if (!table->GetCellSelectionRect(false, tr, lc, cc, rc)) return {};
    return {tr, lc, cc, rc};
  }
  std::vector<std::vector<int32_t>> Flagged() {
    std::vector<std::vector<int32_t>> out;
    for (int32_t r = 0; r < table->RowCount(); ++r)
      for (int32_t c = 0; c < table->ColCount(); ++c)
        if (TRVTableCellData* cell = table->GetCells(r, c); cell && (cell->State & rvstCompletelySelected))
          out.push_back({r, c});
    return out;
  }
  TRVStyle style{nullptr};
  std::unique_ptr<TCustomDocView> v;
  TRVTableItemInfo* table = nullptr;
  TMemoryClipboard board_;
  TClipboard* previous_board_ = nullptr;
};

// A range of cells selected while the document holds a text selection is the document's only
// selection: the text selection goes, and what the keyboard does afterwards (copying, typing)
// acts on the cells.
TEST_F(CellSelectionTest, SelectingCellsReplacesTheDocumentsTextSelection) {
  for (const bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "editor" : "viewer");
    Build(editor);
    // "efo" of "before" selected with the mouse.
    const int32_t y = 5;
    Drag(v->RVData->GetLeftMargin() + 7 * 1 + 1, y, v->RVData->GetLeftMargin() + 7 * 4 + 1, y);
    ASSERT_EQ(v->RVData->GetSelTextAs(false), "efo");
    table->SelectCellRange(0, 1, 1, 0);
    EXPECT_EQ((Rect()), (std::vector<int32_t>{0, 1, 2, 1}));
    EXPECT_TRUE(table->IsPartiallySelected());
    int32_t si = -1, so = -1, ei = -1, eo = -1;
    v->RVData->GetSelBounds(si, ei, so, eo, false);
    EXPECT_NE((std::vector<int32_t>{si, so, ei, eo}), (std::vector<int32_t>{0, 2, 0, 5}));
    Key(Qt::Key_C, Qt::ControlModifier, "c");
    const std::string copied = board_.AsText();
    EXPECT_EQ(copied.find("efo"), std::string::npos) << copied;
    EXPECT_NE(copied.find("c01"), std::string::npos) << copied;
    EXPECT_NE(copied.find("c02"), std::string::npos) << copied;
    if (editor) {
      // Typing over selected cells is refused: neither the old text selection nor the cells change.
      Key(Qt::Key_X, Qt::NoModifier, "x");
      EXPECT_EQ(v->RVData->GetItemTextRaw(0), "before");
      EXPECT_EQ(table->GetCells(0, 1)->GetItemTextRaw(0), "c01");
    }
  }
}

// Text selected in a cell, then a whole row selected from the table's left border: the cell
// out of the selection keeps no selected text, and copying copies the selected cells.
TEST_F(CellSelectionTest, CellsLeavingTheSelectionLoseTheirSelectedText) {
  for (const bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "editor" : "viewer");
    Build(editor);
    const QPoint a = CellText(0, 0, 0), b = CellText(0, 0, 5);
    if (editor) {
      // A click opens the cell's editor; Home and Shift+End select its text.
      Drag(a.x(), a.y(), a.x(), a.y());
      ASSERT_NE(table->CellEditor, nullptr);
      Key(Qt::Key_Home, Qt::NoModifier);
      Key(Qt::Key_End, Qt::ShiftModifier);
      ASSERT_EQ(table->CellEditor->RVData->GetSelTextAs(false), "alpha");
    } else {
      Drag(a.x(), a.y(), b.x(), b.y());
      ASSERT_EQ(v->RVData->GetSelTextAs(false), "alpha");
    }
    const QPoint border = LeftBorder(2);
    Mouse(v.get(), QEvent::MouseMove, border.x(), border.y(), Qt::NoButton);
    Mouse(v.get(), QEvent::MouseButtonPress, border.x(), border.y(), Qt::LeftButton);
    Mouse(v.get(), QEvent::MouseButtonRelease, border.x(), border.y(), Qt::NoButton);
    Pump();
    EXPECT_EQ((Rect()), (std::vector<int32_t>{2, 0, 3, 1}));
    EXPECT_EQ((Flagged()), (std::vector<std::vector<int32_t>>{{2, 0}, {2, 1}, {2, 2}}));
    auto* cell_doc = dynamic_cast<TCustomRVFormattedData*>(table->GetCells(0, 0)->View());
    ASSERT_NE(cell_doc, nullptr);
    EXPECT_FALSE(cell_doc->SelectionExists(false, false));
    Key(Qt::Key_C, Qt::ControlModifier, "c");
    const std::string copied = board_.AsText();
    EXPECT_NE(copied, "alpha");
    EXPECT_NE(copied.find("c20"), std::string::npos) << copied;
  }
}

// Clearing a cell selection lets go of the chosen cell: the document no longer has the cell
// as its active sub-document, and copying copies the document's own selection.
TEST_F(CellSelectionTest, ClearingTheCellSelectionDropsTheChosenCell) {
  Build(false);
  const QPoint a = CellText(1, 1, 0), b = CellText(1, 1, 3);
  Drag(a.x(), a.y(), b.x(), b.y());
  ASSERT_EQ(table->ChosenRow, 1);
  ASSERT_NE(v->RVData->GetChosenRVData(), nullptr);
  table->SelectCellRange(0, 0, 1, 1);
  table->ClearCellSelection();
  EXPECT_EQ(table->ChosenRow, -1);
  EXPECT_EQ(table->ChosenCol, -1);
  EXPECT_EQ(v->RVData->GetChosenRVData(), nullptr);
  EXPECT_EQ(v->RVData->GetActiveSubData(), nullptr);
  // The document's own text selection is what Ctrl+C copies now.
  v->RVData->SetSelectionBounds(2, 1, 2, 4);
  Key(Qt::Key_C, Qt::ControlModifier, "c");
  EXPECT_EQ(board_.AsText(), "aft");
}

// Rows and columns inserted without selecting them leave a cell selection on the cells it
// held: the rectangle and the cells' selected flags follow the cells.
TEST_F(CellSelectionTest, InsertedRowsAndColumnsLeaveTheSelectionOnItsCells) {
  struct TCase {
    const char* name;
    std::function<void(TRVTableItemInfo*)> insert;
    std::vector<int32_t> rect;
  };
  const std::vector<TCase> cases = {
      {"row above", [](TRVTableItemInfo* t) { t->InsertRows(0, 1, -1, false); }, {2, 1, 2, 2}},
      {"row below", [](TRVTableItemInfo* t) { t->InsertRows(3, 1, -1, false); }, {1, 1, 2, 2}},
      {"row inside", [](TRVTableItemInfo* t) { t->InsertRows(2, 2, -1, false); }, {1, 1, 2, 4}},
      {"column left", [](TRVTableItemInfo* t) { t->InsertCols(0, 2, -1, false); }, {1, 3, 2, 2}},
      {"column inside", [](TRVTableItemInfo* t) { t->InsertCols(2, 1, -1, false); }, {1, 1, 3, 2}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    Build(true);
    table->SelectCellRange(1, 1, 1, 1);  // c11 c12 / c21 c22
    k.insert(table);
    Pump();
    ASSERT_EQ((Rect()), k.rect);
    // Exactly the cells of the rectangle are flagged, and they hold the texts selected before
    // (and the new empty cells inside).
    std::vector<std::vector<int32_t>> expected;
    for (int32_t r = k.rect[0]; r < k.rect[0] + k.rect[3]; ++r)
      for (int32_t c = k.rect[1]; c < k.rect[1] + k.rect[2]; ++c) expected.push_back({r, c});
    EXPECT_EQ(Flagged(), expected);
    std::string texts;
    for (const auto& rc : expected)
      if (TRVTableCellData* cell = table->GetCells(rc[0], rc[1]); cell && cell->ItemCount() > 0)
        texts += cell->GetItemTextRaw(0);
    EXPECT_EQ(texts.find("c11") != std::string::npos && texts.find("c22") != std::string::npos, true) << texts;
    EXPECT_EQ(texts.find("c00"), std::string::npos) << texts;
  }
}

// A press in an open cell editor scrolls the main control while the mouse is dragged beyond
// it; when the editor closes before the release (which then never reaches the main control),
// the scrolling stops with it.
TEST_F(CellSelectionTest, ClosingTheCellEditorDuringAPressStopsTheScrolling) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "editor destroyed" : "editor closed by the table");
    Build(true);
    const QPoint a = CellText(1, 1, 1);
    Drag(a.x(), a.y(), a.x(), a.y());
    TRVTableInplaceEdit* ed = table->CellEditor;
    ASSERT_NE(ed, nullptr);
    ed->LastClickTime = 0;  // not the second click of a double click
    Mouse(ed, QEvent::MouseButtonPress, 3, 3, Qt::LeftButton);
    ASSERT_TRUE(ed->MouseDownFlag);
    ASSERT_TRUE(v->ScrollTimerActive);
    if (destroy)
      delete ed;
    else
      table->CloseCellEditor(true);
    Pump();
    EXPECT_EQ(table->CellEditor, nullptr);
    EXPECT_FALSE(v->ScrollTimerActive);
  }
}

// Text dragged over a table's cell and dropped there lands in the cell at the position under
// the mouse (its editor opens with the dropped text selected); the drag caret stands in the
// cell meanwhile, and one undo step takes the drop back.
TEST_F(CellSelectionTest, ADropOntoACellLandsInTheCell) {
  Build(true);
  auto* e = static_cast<TDocViewEdit*>(v.get());
  QMimeData mime;
  mime.setText("drop");
  const QPoint at = CellText(1, 1, 1);  // between "c" and "11"
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(e, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(e, &move);
  EXPECT_TRUE(move.isAccepted());
  TRVDragDropCaretInfo* caret = e->EditData()->GetDragDropCaretInfo();
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret->RVData, static_cast<TCustomRVData*>(table->GetCells(1, 1)->View()));
  EXPECT_EQ(caret->ItemNo, 0);
  EXPECT_EQ(caret->Offs, 2);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(e, &drop);
  Pump();
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  ASSERT_NE(table->CellEditor, nullptr);
  EXPECT_EQ(table->CellEditor->Row, 1);
  EXPECT_EQ(table->CellEditor->Col, 1);
  EXPECT_EQ(table->CellEditor->RVData->GetItemTextRaw(0), "cdrop11");
  EXPECT_EQ(table->CellEditor->RVData->GetSelTextAs(false), "drop");
  EXPECT_EQ(e->RVData->ItemCount(), 3);
  table->CloseCellEditor(true);
  Pump();
  EXPECT_EQ(table->GetCells(1, 1)->GetItemTextRaw(0), "cdrop11");
  // One undo step takes the drop back.
  e->Undo();
  Pump();
  table->CloseCellEditor(true);
  Pump();
  EXPECT_EQ(table->GetCells(1, 1)->GetItemTextRaw(0), "c11");
}

// An animated picture in a cell keeps animating through the cell's editor opening and closing
// (its frames change on every tick, whichever document holds it meanwhile).
TEST_F(CellSelectionTest, AnAnimatedPictureInACellSurvivesItsEditor) {
  Build(true);
  TRVTableCellData* cell = table->GetCells(2, 2);
  auto* pic = new TRVGraphicItemInfo(cell, std::make_unique<TBitmap>(64, 16, 0xFF0000FFu), 0);
  pic->ImageWidth = 16;
  pic->ImageHeight = 16;
  pic->Interval = 10;
  pic->ParaNo = 0;
  pic->SetSameAsPrev(true);
  cell->AddItem("", pic);
  v->Format();
  v->StartAnimation();
  ASSERT_NE(v->RVData->AnimatorList, nullptr);
  for (int round = 0; round < 2; ++round) {
    const QPoint a = CellText(2, 2, 1);
    Drag(a.x(), a.y(), a.x(), a.y());
    ASSERT_NE(table->CellEditor, nullptr);
    for (int i = 0; i < 3; ++i) v->RVData->AnimatorList->Tick();
    table->CloseCellEditor(true);
    Pump();
    for (int i = 0; i < 3; ++i) v->RVData->AnimatorList->Tick();
    ASSERT_NE(pic->Animator, nullptr);
  }
}

// A frame change of an animated picture shown by an open cell editor repaints the picture on
// that editor (the control showing the picture's document), and the main editor (or an outer
// cell editor) gets no repaint beside it: the picture in the edited cell, in a table nested in
// the edited cell, and in the open editor of the nested table's cell.
TEST_F(CellSelectionTest, AnAnimatedPictureInAnOpenCellEditorRepaintsOnThatEditor) {
  struct TPaints : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  };
  enum TPlace { InEditedCell, InNestedTable, InNestedEditor };
  for (TPlace place : {InEditedCell, InNestedTable, InNestedEditor}) {
    SCOPED_TRACE(static_cast<int>(place));
    Build(true);
    // Two frames of 16 x 16 side by side: red, then blue.
    auto bitmap = std::make_unique<TBitmap>(32, 16, 0xFFFF0000u);
    for (int y = 0; y < 16; ++y)
      for (int x = 16; x < 32; ++x) bitmap->Image.Set(x, y, 0xFF0000FFu);
    TRVTableCellData* cell = table->GetCells(1, 1);
    TRVTableItemInfo* inner = nullptr;
    TRVTableCellData* holder = cell;
    if (place != InEditedCell) {
      inner = new TRVTableItemInfo(cell, 1, 1);
      holder = inner->GetCells(0, 0);
      holder->Clear();
      holder->AddTextItem("in", 0, 0);
      cell->AddItem("", inner);
    }
    auto* pic = new TRVGraphicItemInfo(holder, std::move(bitmap), 0);
    pic->ImageWidth = pic->ImageHeight = 16;
    pic->Interval = 10;
    pic->ParaNo = 0;
    pic->SetSameAsPrev(true);
    holder->AddItem("", pic);
    v->Format();
    // The test plays the timer's ticks itself (the control's timer is not started).
    Pump();
    table->ChooseCell(1, 1);
    if (place == InNestedEditor) inner->ChooseCell(0, 0);
    Pump();
    ASSERT_NE(table->CellEditor, nullptr);
    TCustomDocView* shown_on = table->CellEditor;
    if (place == InNestedEditor) {
      ASSERT_NE(inner->CellEditor, nullptr);
      shown_on = inner->CellEditor;
    }
    ASSERT_NE(v->RVData->AnimatorList, nullptr);
    ASSERT_EQ(v->RVData->AnimatorList->Count(), 1);
    ASSERT_NE(pic->Animator, nullptr);
    ASSERT_EQ(static_cast<TRVAnimator*>(pic->Animator.get())->FrameIndex, 0);
    // Every control of the document: the main editor, the cell editor, the nested one.
    std::vector<TCustomDocView*> controls{v.get(), table->CellEditor};
    if (place == InNestedEditor) controls.push_back(inner->CellEditor);
    std::vector<TPaints> paints(controls.size());
    Pump();
    for (size_t i = 0; i < controls.size(); ++i) controls[i]->installEventFilter(&paints[i]);
    v->RVData->AnimatorList->Tick();
    Pump();
    for (size_t i = 0; i < controls.size(); ++i) controls[i]->removeEventFilter(&paints[i]);
    EXPECT_EQ(static_cast<TRVAnimator*>(pic->Animator.get())->FrameIndex, 1);
    // The control showing the picture shows the second frame where it was repainted.
    const QImage shown = shown_on->grab().toImage();
    QRect blue;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        if ((shown.pixel(x, y) & 0xFFFFFFu) == 0x0000FFu) blue |= QRect(x, y, 1, 1);
    EXPECT_FALSE(blue.isEmpty());
    for (size_t i = 0; i < controls.size(); ++i) {
      SCOPED_TRACE(i);
      const QRect box = paints[i].region.boundingRect();
      if (controls[i] == shown_on) {
        if (blue.isEmpty()) continue;
        EXPECT_TRUE(paints[i].region.contains(blue)) << "painted " << box.x() << "," << box.y() << " " << box.width()
                                                     << "x" << box.height() << ", picture at " << blue.x() << ","
                                                     << blue.y();
        continue;
      }
      // A control under the one showing the picture may repaint what lies beneath it, nothing
      // elsewhere.
      QRegion stray = paints[i].region;
      for (TCustomDocView* child : controls)
        if (child != controls[i] && controls[i]->isAncestorOf(child))
          stray -= QRect(child->mapTo(controls[i], QPoint(0, 0)), child->size());
      EXPECT_TRUE(stray.isEmpty()) << "stray repaint at " << stray.boundingRect().x() << ","
                                   << stray.boundingRect().y() << " " << stray.boundingRect().width() << "x"
                                   << stray.boundingRect().height();
    }
    table->CloseCellEditor(true);
    Pump();
  }
}

}  // namespace
}  // namespace pelvar
