// Cell editors of nested tables across document changes and undo, in an editor control
// (offscreen, the test font): presses that a nested cell's editor queued before the document
// was cleared or replaced; rows deleted in a cell editor that has closed since, then undone;
// cells copied and pasted into a cell editor, a word typed there, then undone; rows inserted
// into a nested table after a paste, then undone; and the numbers of list items in nested cells
// while a cell editor is open and after rows or columns are deleted and undone, each compared
// with what the document saved in the native format shows when reopened. Run under the
// sanitizers: a freed table or document reached shows there.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVConst.h"
#include "tests/fuzz/edit_sequence.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace cell_editor_history_guitest {

using Numbers = std::vector<std::string>;

class CellEditorHistoryTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    previous_clipboard = SetClipboard(&clipboard);
    // A decimal list of three levels; each level shows its own counter.
    TRVListInfo* list = style.ListStyles()->Add();
    for (int32_t level = 0; level < 3; ++level) {
      TRVListLevel* l = list->Levels()->Add();
      l->ListType = rvlstDecimal;
      l->FormatString = "%" + std::to_string(level) + ":s.";
      l->LeftIndent = 20 * (level + 1);
    }
    e = MakeEditor();
  }
  void TearDown() override {
    e.reset();
    Pump();
    SetClipboard(previous_clipboard);
  }
  std::unique_ptr<TDocViewEdit> MakeEditor() {
    auto ed = std::make_unique<TDocViewEdit>();
    ed->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    ed->SetStyle(&style);
    ed->resize(500, 400);
    ed->HandleNeeded();
    return ed;
  }
  // A numbered paragraph of list 0 at the level given.
  static void AddListItem(TCustomRVData* d, const std::string& text, int32_t level = 0) {
    auto* m = new TRVMarkerItemInfo(d);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->Level = level;
    d->AddItemAsIs("", m);
    d->AddMarkerInList(d->ItemCount() - 1);
    auto* t = new TRVTextItemInfo(d);
    t->StyleNo = 0;
    t->SetSameAsPrev(true);
    d->AddItemAsIs(text, t);
  }
  // A table of rows x cols whose cells hold nothing yet.
  static TRVTableItemInfo* NewTable(TCustomRVData* d, int32_t rows, int32_t cols) {
    auto* t = new TRVTableItemInfo(d, rows, cols);
    t->ForEachCell([](TRVTableCellData* cell) { cell->Clear(); });
    return t;
  }
  // The tables of the document in document order, nested ones and those of edited cells too.
  std::vector<TRVTableItemInfo*> Tables() {
    std::vector<TRVTableItemInfo*> out;
    Collect(e->RVData.get(), out);
    return out;
  }
  static void Collect(TCustomRVData* d, std::vector<TRVTableItemInfo*>& out) {
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      TCustomRVItemInfo* item = d->GetItem(i);
      if (auto* t = dynamic_cast<TRVTableItemInfo*>(item)) out.push_back(t);
      std::unique_ptr<TRVStoreSubRVData> st;
      for (TCustomRVData* s = item->GetSubRVData(st, rvdFirst); s; s = item->GetSubRVData(st, rvdNext))
        Collect(s->GetRVData(), out);
    }
  }
  Numbers Shown() { return editseq::TEditSequence::ListNumbers(e->RVData.get()); }
  // The numbers of the document saved in the native format and read into another editor.
  Numbers Reopened() {
    TMemoryStream m;
    EXPECT_TRUE(e->SaveRVFToStream(m, false));
    m.SetPosition(0);
    auto other = MakeEditor();
    EXPECT_TRUE(other->LoadRVFFromStream(m));
    other->Format();
    return editseq::TEditSequence::ListNumbers(other->RVData.get());
  }
  std::string Text() {
    TMemoryStream m;
    EXPECT_TRUE(e->SaveTextToStream("", m, 80, false, false));
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }
  void Undo() {
    e->Undo();
    Pump();
  }
  void Redo() {
    e->Redo();
    Pump();
  }
  static TCustomDocViewEdit* InnermostOf(TDocViewEdit* ed) { return ed->InnermostEditor(); }
  static void Click(QWidget* w, int32_t x, int32_t y) {
    SendLeftMouse(w, QEvent::MouseButtonPress, x, y, Qt::LeftButton);
    SendLeftMouse(w, QEvent::MouseButtonRelease, x, y, Qt::NoButton);
  }

  // "top" numbered 1; a table whose cell holds "cell" and a nested table of 2 x 2 cells with
  // the numbered "r0c0", "r0c1", "r1c0", "r1c1" (2 to 5); "bottom" numbered 6. With deep, the
  // nested cell (1, 0) holds a table of its own after its item, with the numbered "deep" (5;
  // "r1c1" 6, "bottom" 7). Answers the outer table and sets the nested one.
  TRVTableItemInfo* BuildNested(bool deep, TRVTableItemInfo*& nested) {
    e = MakeEditor();
    TCustomRVData* d = e->RVData.get();
    AddListItem(d, "top");
    TRVTableItemInfo* outer = NewTable(d, 1, 1);
    TRVTableCellData* cell = outer->GetCells(0, 0);
    cell->AddTextItem("cell", 0, 0);
    nested = NewTable(cell, 2, 2);
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 2; ++c) {
        TRVTableCellData* inner = nested->GetCells(r, c);
        AddListItem(inner, "r" + std::to_string(r) + "c" + std::to_string(c));
        if (deep && r == 1 && c == 0) {
          TRVTableItemInfo* deepest = NewTable(inner, 1, 1);
          AddListItem(deepest->GetCells(0, 0), "deep");
          inner->AddItem("", deepest);
        }
      }
    cell->AddItem("", nested);
    d->AddItem("", outer);
    AddListItem(d, "bottom");
    e->Format();
    return outer;
  }

  TMemoryClipboard clipboard;
  TClipboard* previous_clipboard = nullptr;
  TRVStyle style{nullptr};
  std::unique_ptr<TDocViewEdit> e;
};

// "top", a table whose cell holds "cell" and a nested table with "inner", then "bottom".
TEST_F(CellEditorHistoryTest, PressesQueuedInANestedCellEditorOutliveTheDocument) {
  struct TCase {
    const char* change;
    std::function<void(TDocViewEdit*)> run;
  };
  TMemoryStream other;
  {
    auto src = MakeEditor();
    src->RVData->AddTextItem("another document", 0, 0);
    src->Format();
    ASSERT_TRUE(src->SaveRVFToStream(other, false));
  }
  const std::vector<TCase> cases = {
      {"cleared", [](TDocViewEdit* ed) { ed->Clear(); }},
      {"replaced by a native file",
       [&other](TDocViewEdit* ed) {
         other.SetPosition(0);
         EXPECT_TRUE(ed->LoadRVFFromStream(other));
       }},
      {"replaced by RTF",
       [](TDocViewEdit* ed) {
         ed->Clear();
         TMemoryStream rtf;
         const std::string s = "{\\rtf1\\ansi new\\par}";
         rtf.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
         rtf.SetPosition(0);
         EXPECT_TRUE(ed->InsertRTFFromStream(rtf));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.change);
    e = MakeEditor();
    TCustomRVData* d = e->RVData.get();
    d->AddTextItem("top", 0, 0);
    TRVTableItemInfo* outer = NewTable(d, 1, 1);
    TRVTableCellData* cell = outer->GetCells(0, 0);
    cell->AddTextItem("cell", 0, 0);
    TRVTableItemInfo* nested = NewTable(cell, 1, 1);
    nested->GetCells(0, 0)->AddTextItem("inner", 0, 0);
    cell->AddItem("", nested);
    d->AddItem("", outer);
    d->AddTextItem("bottom", 0, 0);
    e->Format();
    // The outer cell's editor opens; a click there lands in the nested cell, whose editor
    // opens and queues the press for the editor around it.
    outer->ChooseCell(0, 0);
    Pump();
    TRVTableInplaceEdit* outer_editor = outer->CellEditor;
    ASSERT_NE(outer_editor, nullptr);
    int32_t x = 0, y = 0;
    nested->GetItemClientCoords(x, y);
    TRVTableCellData* inner = nested->GetCells(0, 0);
    Click(outer_editor, x + inner->Left + nested->CellPadding + 3, y + inner->Top + nested->CellPadding + 3);
    ASSERT_NE(nested->CellEditor, nullptr);
    c.run(e.get());
    Pump();
    e->Format();
    EXPECT_EQ(Tables().size(), 0u);
  }
}

// Rows and columns of a nested table whose cells hold list items, deleted with the outer cell
// edited or not: the numbers shown are those of the document saved and reopened, the deletion
// is one undo step, and undo and redo give the numbers back.
TEST_F(CellEditorHistoryTest, DeletingRowsOrColumnsOfANestedTableRenumbersItsListItems) {
  struct TCase {
    const char* name;
    bool columns, edited;
    Numbers after;
  };
  const Numbers before = {"1.", "2.", "3.", "4.", "5.", "6."};
  const std::vector<TCase> cases = {
      {"a row, the outer cell edited", false, true, {"1.", "2.", "3.", "4."}},
      {"a column, the outer cell edited", true, true, {"1.", "2.", "3.", "4."}},
      {"a row, nothing edited", false, false, {"1.", "2.", "3.", "4."}},
      {"a column, nothing edited", true, false, {"1.", "2.", "3.", "4."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRVTableItemInfo* nested = nullptr;
    TRVTableItemInfo* outer = BuildNested(false, nested);
    ASSERT_EQ(Shown(), before);
    if (c.edited) {
      outer->ChooseCell(0, 0);
      Pump();
      ASSERT_NE(outer->CellEditor, nullptr);
    }
    if (c.columns)
      nested->DeleteCols(0, 1, false);
    else
      nested->DeleteRows(0, 1, false);
    Pump();
    e->Format();
    EXPECT_EQ(Shown(), c.after);
    EXPECT_EQ(Reopened(), c.after);
    ASSERT_NE(e->PendingUndoType(), 0);
    Undo();
    EXPECT_EQ(Shown(), before);
    EXPECT_EQ(Reopened(), before);
    Redo();
    EXPECT_EQ(Shown(), c.after);
    EXPECT_EQ(Reopened(), c.after);
  }
}

// The cell and table properties of a nested table set through their undoable setters, with
// the outer cell edited and without: each change is one undo step that undo takes back and
// redo makes again, as for the rows and columns above.
TEST_F(CellEditorHistoryTest, PropertiesOfANestedTableChangeAsAnUndoStep) {
  struct TCase {
    const char* name;
    std::function<void(TRVTableItemInfo*)> set;
    std::function<std::string(TRVTableItemInfo*)> get;
  };
  auto cell = [](TRVTableItemInfo* t) { return t->GetCells(0, 1); };
  const std::vector<TCase> cases = {
      {"cell best width", [](TRVTableItemInfo* t) { t->SetCellBestWidthUndoable(77, 0, 1); },
       [&](TRVTableItemInfo* t) { return std::to_string(cell(t)->BestWidth); }},
      {"cell best height", [](TRVTableItemInfo* t) { t->SetCellBestHeightUndoable(55, 0, 1); },
       [&](TRVTableItemInfo* t) { return std::to_string(cell(t)->BestHeight); }},
      {"cell hint", [](TRVTableItemInfo* t) { t->SetCellHintUndoable("tip", 0, 1); },
       [&](TRVTableItemInfo* t) { return cell(t)->Hint; }},
      {"cell visible borders", [](TRVTableItemInfo* t) { t->SetCellVisibleBordersUndoable(false, true, false, true, 0, 1); },
       [&](TRVTableItemInfo* t) {
         const bool* b = cell(t)->VisibleBorders;
         return std::to_string(b[0]) + std::to_string(b[1]) + std::to_string(b[2]) + std::to_string(b[3]);
       }},
      {"table border width", [](TRVTableItemInfo* t) { t->SetBorderWidth(3); },
       [](TRVTableItemInfo* t) { return std::to_string(t->BorderWidth); }},
      {"table colour", [](TRVTableItemInfo* t) { t->SetColor(0x00FF00); },
       [](TRVTableItemInfo* t) { return std::to_string(t->Color); }},
  };
  for (const TCase& c : cases) {
    for (bool edited : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (edited ? ", the outer cell edited" : ", nothing edited"));
      TRVTableItemInfo* nested = nullptr;
      TRVTableItemInfo* outer = BuildNested(false, nested);
      if (edited) {
        outer->ChooseCell(0, 0);
        Pump();
        ASSERT_NE(outer->CellEditor, nullptr);
      }
      const std::string before = c.get(nested);
      c.set(nested);
      Pump();
      const std::string after = c.get(nested);
      ASSERT_NE(after, before);
      if (e->PendingUndoType() == 0) {
        ADD_FAILURE() << "no undo step";
        continue;
      }
      Undo();
      EXPECT_EQ(c.get(nested), before);
      Redo();
      EXPECT_EQ(c.get(nested), after);
    }
  }
}

// Rows of a nested table deleted in the outer cell's editor, the editor closed (and freed), the
// deletion undone and redone: the rows come back into the document the table stands in now,
// the list items in them, a table's included, numbered in their places.
TEST_F(CellEditorHistoryTest, RowsDeletedInAClosedCellEditorComeBackNumbered) {
  TRVTableItemInfo* nested = nullptr;
  TRVTableItemInfo* outer = BuildNested(true, nested);
  const Numbers before = {"1.", "2.", "3.", "4.", "5.", "6.", "7."};
  ASSERT_EQ(Shown(), before);
  outer->ChooseCell(0, 0);
  Pump();
  ASSERT_NE(outer->CellEditor, nullptr);
  nested->DeleteRows(1, 1, false);
  Pump();
  const Numbers after = {"1.", "2.", "3.", "4."};
  EXPECT_EQ(Shown(), after);
  outer->CloseCellEditor(true);
  Pump();
  ASSERT_EQ(outer->CellEditor, nullptr);
  EXPECT_EQ(Shown(), after);
  Undo();
  EXPECT_EQ(Shown(), before);
  EXPECT_EQ(Reopened(), before);
  Redo();
  EXPECT_EQ(Shown(), after);
  EXPECT_EQ(Reopened(), after);
}

// A cell editor over a nested cell holding list items of several levels numbers them as the
// closed document does, and as the document saved meanwhile does when reopened.
TEST_F(CellEditorHistoryTest, AnOpenEditorOfANestedCellKeepsTheNumbers) {
  e = MakeEditor();
  TCustomRVData* d = e->RVData.get();
  AddListItem(d, "level 0");
  AddListItem(d, "level 1", 1);
  TRVTableItemInfo* outer = NewTable(d, 1, 3);
  AddListItem(outer->GetCells(0, 0), "first cell level 1", 1);
  TRVTableCellData* cell = outer->GetCells(0, 1);
  AddListItem(cell, "cell level 0", 0);
  TRVTableItemInfo* nested = NewTable(cell, 1, 2);
  AddListItem(nested->GetCells(0, 0), "nested level 1", 1);
  AddListItem(nested->GetCells(0, 1), "nested level 2", 2);
  AddListItem(nested->GetCells(0, 1), "nested level 0", 0);
  cell->AddItem("", nested);
  AddListItem(outer->GetCells(0, 2), "last cell level 2", 2);
  d->AddItem("", outer);
  AddListItem(d, "bottom level 0");
  e->Format();
  const Numbers closed = Shown();
  EXPECT_EQ(closed, Reopened());
  for (int32_t step = 0; step < 5; ++step) {
    SCOPED_TRACE(step);
    if (step == 0) nested->ChooseCell(0, 1);
    if (step == 1) nested->ChooseCell(0, 0);
    if (step == 2) outer->ChooseCell(0, 1);
    if (step == 3) outer->ChooseCell(0, 2);
    if (step == 4) outer->ChooseCell(0, 0);
    Pump();
    e->Format();
    EXPECT_EQ(Shown(), closed);
    EXPECT_EQ(Reopened(), closed);
  }
}

// What is copied (cells of a table, or the whole document with its nested table) pasted into
// an open cell editor with Ctrl+V or Ctrl+Shift+V; then a word typed, or rows inserted into
// a table of the cell: every undo gives back the document as it was before that step, and
// every redo the document after it.
TEST_F(CellEditorHistoryTest, UndoAfterPastingIntoACellEditor) {
  struct TCase {
    const char* name;
    bool copy_cells;   // else the whole document
    bool shift;        // Ctrl+Shift+V
    bool insert_rows;  // else a word typed
    bool close = false;  // the cell editor closed before the undos
  };
  const std::vector<TCase> cases = {
      {"cells pasted, a word typed", true, false, false},
      {"cells pasted with Shift, a word typed", true, true, false},
      {"the document pasted, a word typed", false, false, false},
      {"cells pasted, rows inserted", true, false, true},
      {"the document pasted with Shift, rows inserted", false, true, true},
      {"the document pasted, rows inserted", false, false, true},
      {"cells pasted, a word typed, the editor closed", true, false, false, true},
      {"the document pasted, a word typed, the editor closed", false, true, false, true},
      {"cells pasted, rows inserted, the editor closed", true, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRVTableItemInfo* nested = nullptr;
    TRVTableItemInfo* outer = BuildNested(false, nested);
    if (!c.copy_cells) {
      e->SelectAll();
      ASSERT_TRUE(e->CopyToClipboard());
      Pump();
    }
    outer->ChooseCell(0, 0);
    Pump();
    TRVTableInplaceEdit* cell_editor = outer->CellEditor;
    ASSERT_NE(cell_editor, nullptr);
    if (c.copy_cells) {
      // The nested table's first row, selected in the cell editor, copied; the caret then
      // goes to the start of the cell's text.
      nested->SelectCellRange(0, 0, 1, 0);
      ASSERT_TRUE(e->CopyToClipboard());
      Pump();
      cell_editor->RVData->SetSelectionBounds(0, 0, 0, 0);
    }
    ASSERT_TRUE(clipboard.HasFormat(CFRV_RVF()));
    std::vector<std::string> texts{Text()};
    int32_t undos = 0;
    for (char ch : std::string("ab")) {
      InnermostOf(e.get())->EditKeyPress(QString(QChar(ch)));
      Pump();
      texts.push_back(Text());
      ++undos;
    }
    cell_editor->EditKeyDown(Qt::Key_V, c.shift ? ssCtrl | ssShift : ssCtrl);
    Pump();
    texts.push_back(Text());
    ASSERT_NE(texts.back(), texts[texts.size() - 2]);
    ++undos;
    if (c.insert_rows) {
      // The first table of the cell editor's document.
      TRVTableItemInfo* table = nullptr;
      for (int32_t i = 0; i < cell_editor->RVData->ItemCount() && !table; ++i)
        table = dynamic_cast<TRVTableItemInfo*>(cell_editor->RVData->GetItem(i));
      ASSERT_NE(table, nullptr);
      table->InsertRows(1, 1, 0, false);
      Pump();
      texts.push_back(Text());
      ++undos;
    } else {
      for (char ch : std::string("word")) {
        InnermostOf(e.get())->EditKeyPress(QString(QChar(ch)));
        Pump();
        texts.push_back(Text());
        ++undos;
      }
    }
    if (c.close) {
      outer->CloseCellEditor(true);
      Pump();
      EXPECT_EQ(Text(), texts.back());
    }
    for (int32_t k = undos; k > 0; --k) {
      SCOPED_TRACE("undo " + std::to_string(k));
      ASSERT_NE(e->PendingUndoType(), 0);
      Undo();
      EXPECT_EQ(Text(), texts[static_cast<size_t>(k - 1)]);
    }
    for (int32_t k = 1; k <= undos; ++k) {
      SCOPED_TRACE("redo " + std::to_string(k));
      ASSERT_NE(e->PendingRedoType(), 0);
      Redo();
      EXPECT_EQ(Text(), texts[static_cast<size_t>(k)]);
    }
  }
}

// The whole document copied and pasted into an open cell editor (Ctrl+Shift+V), then rows
// inserted into each table in turn (the pasted ones and those nested in them too): undo gives
// back the document as pasted, redo the rows.
TEST_F(CellEditorHistoryTest, RowsInsertedIntoEveryTableAfterAPasteAreUndone) {
  for (size_t k = 0;; ++k) {
    SCOPED_TRACE(k);
    TRVTableItemInfo* nested = nullptr;
    TRVTableItemInfo* outer = BuildNested(false, nested);
    e->SelectAll();
    ASSERT_TRUE(e->CopyToClipboard());
    Pump();
    outer->ChooseCell(0, 0);
    Pump();
    ASSERT_NE(outer->CellEditor, nullptr);
    outer->CellEditor->EditKeyDown(Qt::Key_V, ssCtrl | ssShift);
    Pump();
    const std::string pasted = Text();
    std::vector<TRVTableItemInfo*> tables = Tables();
    if (k >= tables.size()) break;
    tables[k]->InsertRows(1, 1, 0, false);
    Pump();
    const std::string inserted = Text();
    EXPECT_NE(inserted, pasted);
    ASSERT_NE(e->PendingUndoType(), 0);
    Undo();
    EXPECT_EQ(Text(), pasted);
    Redo();
    EXPECT_EQ(Text(), inserted);
  }
}

}  // namespace cell_editor_history_guitest
}  // namespace pelvar
