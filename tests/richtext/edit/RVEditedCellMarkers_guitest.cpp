// Numbered lists inside a table cell that stands open in its in-place editor, with a table
// nested in that cell: the document's list numbering keeps only markers that live, whatever
// frees them. Printing twice, printing and then undoing, closing the editor, loading another
// document, and reading a damaged native file whose nested cell holds a marker, each followed
// by what reads the numbering (RTF export, formatting), run under the sanitizers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <functional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVMarker.h"
#include "richtext/view/CRVPrintData.h"
#include "tests/richtext/edit/print_fixture.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace edited_cell_markers_guitest {

using printtest::TOnePagePrinter;

// A decimal list style "%0:s." (list 0) in the style sheet.
void AddDecimalList(TRVStyle& style) {
  TRVListLevel* level = style.ListStyles()->Add()->Levels()->Add();
  level->ListType = rvlstDecimal;
  level->FormatString = "%0:s.";
  level->LeftIndent = 20;
}

// A numbered paragraph of list 0 with the text given.
void AddListItem(TCustomRVData* d, const std::string& text) {
  auto* m = new TRVMarkerItemInfo(d);
  m->StyleNo = rvsListMarker;
  m->ListNo = 0;
  m->ParaNo = 0;
  d->AddItemAsIs("", m);
  d->AddMarkerInList(d->ItemCount() - 1);
  auto* t = new TRVTextItemInfo(d);
  t->StyleNo = 0;
  t->ParaNo = 0;
  t->SetSameAsPrev(true);
  d->AddItemAsIs(text, t);
}

class EditedCellMarkersTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    AddDecimalList(style);
    Load();
  }
  // A new editor holding the source document.
  void Load() {
    e = MakeEditor();
    TMemoryStream m;
    ASSERT_TRUE(SourceDocument(m));
    m.SetPosition(0);
    ASSERT_TRUE(e->LoadRVFFromStream(m));
    table = FindTable(e->RVData.get());
    ASSERT_NE(table, nullptr);
  }
  void TearDown() override {
    e.reset();
    Pump();
  }
  std::unique_ptr<TDocViewEdit> MakeEditor() {
    auto ed = std::make_unique<TDocViewEdit>();
    ed->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    ed->SetStyle(&style);
    ed->resize(500, 400);
    ed->HandleNeeded();
    return ed;
  }
  // The document a user opens: "1. top" in the main text, then a table whose first cell holds
  // a nested table with the numbered "2. inner" and "3. deeper", then "4. bottom".
  bool SourceDocument(TStream& out) {
    auto src = MakeEditor();
    TCustomRVData* d = src->RVData.get();
    AddListItem(d, "top");
    auto* outer = new TRVTableItemInfo(d, 1, 2);
    TRVTableCellData* cell = outer->GetCells(0, 0);
    auto* nested = new TRVTableItemInfo(cell, 1, 1);
    TRVTableCellData* inner = nested->GetCells(0, 0);
    inner->Clear();
    AddListItem(inner, "inner");
    AddListItem(inner, "deeper");
    cell->Clear();
    cell->AddTextItem("cell", 0, 0);
    cell->AddItem("", nested);
    d->AddItem("", outer);
    AddListItem(d, "bottom");
    src->Format();
    return src->SaveRVFToStream(out, false);
  }
  static TRVTableItemInfo* FindTable(TCustomRVData* d) {
    for (int32_t i = 0; i < d->ItemCount(); ++i)
      if (auto* t = dynamic_cast<TRVTableItemInfo*>(d->GetItem(i))) return t;
    return nullptr;
  }
  // Opens the editor of the cell holding the nested list, as a click there does.
  void OpenCell() {
    table->ChooseCell(0, 0);
    Pump();
    ASSERT_NE(table->CellEditor, nullptr);
  }
  // The whole document printed on one page and drawn (a preview draws the same way): the
  // texts drawn, joined by '|'.
  std::string PrintOnce(bool preview) {
    TOnePagePrinter pc(e.get());
    TCustomMainPtblRVData doc(&pc);
    pc.Paginate(doc);
    pc.Canvas().ClearLog();
    doc.DrawPage(1, pc.Canvas(), preview, false);
    std::string texts;
    for (const TCanvasCall& call : pc.Canvas().Log())
      if (call.HasText && !call.Text.empty()) texts += Utf16ToUtf8(call.Text) + "|";
    return texts;
  }
  // The display texts of the document's numbering in order, read through the RTF export
  // (which walks every marker of the list).
  std::string NumberedTexts() {
    TMemoryStream m;
    EXPECT_TRUE(e->SaveRTFToStream(m, false));
    std::string out;
    const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    for (size_t p = rtf.find("listtext"); p != std::string::npos; p = rtf.find("listtext", p + 1)) {
      size_t dot = rtf.find('.', p);
      size_t start = dot;
      while (start > p && isdigit(static_cast<unsigned char>(rtf[start - 1]))) --start;
      out += rtf.substr(start, dot - start + 1);
    }
    return out;
  }

  TRVStyle style{nullptr};
  std::unique_ptr<TDocViewEdit> e;
  TRVTableItemInfo* table = nullptr;
};

// Printing or previewing twice with the cell open: the printed copy of the edited cell is freed
// with the print data, and its markers with it; the document's numbering stays 1 to 4.
TEST_F(EditedCellMarkersTest, PrintingTwiceWithTheCellOpenKeepsTheNumbering) {
  OpenCell();
  ASSERT_EQ(NumberedTexts(), "1.2.3.4.");
  for (bool preview : {false, true, false}) {
    SCOPED_TRACE(preview ? "preview" : "print");
    // The edited cell prints with the numbers the editor shows.
    EXPECT_EQ(PrintOnce(preview), "1.|top|cell|2.|inner|3.|deeper|4.|bottom|");
    EXPECT_EQ(NumberedTexts(), "1.2.3.4.");
  }
  e->Format();
  EXPECT_NE(table->CellEditor, nullptr);
}

// Printing, then undoing the last edit: the undo renumbers the document's lists.
TEST_F(EditedCellMarkersTest, PrintingThenUndoKeepsTheNumbering) {
  OpenCell();
  table->CellEditor->InsertText("x");
  PrintOnce(false);
  table->CellEditor->Undo();
  e->Undo();
  Pump();
  EXPECT_EQ(NumberedTexts(), "1.2.3.4.");
}

// Closing the editor, clearing the document or loading another one while the cell is open: the
// editor's items go back (or go) with their markers, and the next document numbers afresh.
TEST_F(EditedCellMarkersTest, ClosingOrReplacingTheDocumentWithTheCellOpen) {
  struct TCase {
    const char* name;
    std::function<void()> act;
    const char* numbers;
  };
  const std::vector<TCase> cases = {
      {"close the editor", [this] { table->CloseCellEditor(true); }, "1.2.3.4."},
      {"clear", [this] { e->Clear(); }, ""},
      {"load another",
       [this] {
         TMemoryStream m;
         ASSERT_TRUE(SourceDocument(m));
         m.SetPosition(0);
         ASSERT_TRUE(e->LoadRVFFromStream(m));
       },
       "1.2.3.4."},
      {"destroy the editor", [this] { e.reset(); }, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Load();
    OpenCell();
    c.act();
    Pump();
    if (!c.numbers) continue;
    e->Format();
    EXPECT_EQ(NumberedTexts(), c.numbers);
  }
}

// A native table with a numbered list inserted into the open cell, then the editor closed and
// the document replaced.
TEST_F(EditedCellMarkersTest, NativeListTableInsertedIntoTheCellThenClosed) {
  OpenCell();
  TMemoryStream m;
  ASSERT_TRUE(SourceDocument(m));
  m.SetPosition(0);
  ASSERT_TRUE(table->CellEditor->InsertRVFFromStream(m));
  table->CloseCellEditor(true);
  Pump();
  e->Format();
  EXPECT_EQ(NumberedTexts(), "1.2.3.4.5.6.7.8.");
  m.SetPosition(0);
  ASSERT_TRUE(e->LoadRVFFromStream(m));
  EXPECT_EQ(NumberedTexts(), "1.2.3.4.");
}

// A damaged native file whose nested cell holds a marker (cut short, or a byte changed, at many
// places): the read fails or succeeds, and the RTF export afterwards reads only markers that
// live; the good file read after them numbers as before.
TEST_F(EditedCellMarkersTest, DamagedNativeFileThenRtfExport) {
  TMemoryStream good;
  ASSERT_TRUE(SourceDocument(good));
  const std::string bytes(reinterpret_cast<const char*>(good.Memory()), static_cast<size_t>(good.Size()));
  auto read_and_export = [&](const std::string& file) {
    TMemoryStream m;
    m.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    m.SetPosition(0);
    e->LoadRVFFromStream(m);
    TMemoryStream rtf;
    EXPECT_TRUE(e->SaveRTFToStream(rtf, false));
  };
  for (size_t at = 0; at < bytes.size(); at += 5) {
    SCOPED_TRACE(at);
    read_and_export(bytes.substr(0, at));
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x11);
    read_and_export(changed);
  }
  read_and_export(bytes);
  EXPECT_EQ(NumberedTexts(), "1.2.3.4.");
}


// An editor of the style, laid out in a window of its own, for the tables below.
std::unique_ptr<TDocViewEdit> ListEditor(TRVStyle& style) {
  auto e = std::make_unique<TDocViewEdit>();
  e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  e->SetStyle(&style);
  e->resize(500, 400);
  e->HandleNeeded();
  return e;
}

// The base of the marker and paste tables below: the document they edit, laid out and shown
// (0 a list marker, 1 "top", 2 "plain", 3 a picture, 4 a table (its cell: 0 "cell", 1 a
// nested table holding "inner"), 5 "end"), and the editor of its main text (depth 0), of the
// table's cell (1) or of the nested table's cell (2), opened; null where a cell editor did not
// open.
class TListTableSuite : public viewtest::TQtSuite {
 protected:
  struct TListTableDocument {
    TRVTableItemInfo* table;
    TRVTableItemInfo* inner;
  };

  static TListTableDocument FillListTableDocument(TDocViewEdit& e) {
    TCustomRVData* d = e.RVData.get();
    AddListItem(d, "top");
    d->AddTextItem("plain", 0, 0);
    d->AddItem("pic", new TRVGraphicItemInfo(d, std::make_unique<TBitmap>(8, 6), 0));
    auto* table = new TRVTableItemInfo(d, 1, 1);
    TRVTableCellData* cell = table->GetCells(0, 0);
    cell->Clear();
    cell->AddTextItem("cell", 0, 0);
    auto* inner = new TRVTableItemInfo(cell, 1, 1);
    inner->GetCells(0, 0)->Clear();
    inner->GetCells(0, 0)->AddTextItem("inner", 0, 0);
    cell->AddItem("", inner);
    d->AddItem("", table);
    d->AddTextItem("end", 0, 0);
    e.Format();
    e.show();
    Pump();
    return {table, inner};
  }

  static TCustomDocViewEdit* OpenListTableEditor(TDocViewEdit& e, const TListTableDocument& doc, int depth) {
    if (depth == 0) return &e;
    doc.table->ChooseCell(0, 0);
    Pump();
    if (depth == 1 || doc.table->CellEditor == nullptr) return doc.table->CellEditor;
    doc.inner->ChooseCell(0, 0);
    Pump();
    return doc.inner->CellEditor;
  }
};

// The editor's document saves natively with success and reads back.
void ExpectSavedAndReadBack(TDocViewEdit& e, TRVStyle& style) {
  TMemoryStream m;
  EXPECT_TRUE(e.SaveRVFToStream(m, false));
  m.SetPosition(0);
  auto back = std::make_unique<TDocViewEdit>();
  back->SetStyle(&style);
  EXPECT_TRUE(back->LoadRVFFromStream(m));
}

// Deleting table rows or columns whose cells hold a list item that restarts the numbering lets
// the later items number on from the items before the table: where that would run past the
// largest number the deletion is refused and the table stays as it was (it raised "Integer
// overflow" out of the deletion and ended the program); where the numbering fits the row or
// column goes and the document saves and reads back.
class EditedCellMarkersDelete : public viewtest::TQtSuite {};

TEST_F(EditedCellMarkersDelete, DeletingCellsWithAListRestartNeverNumbersPastTheLargestNumber) {
  struct Case {
    const char* name;
    bool rows;  // rows (a 2x1 table) or columns (a 1x2 table)
    int32_t start;
    bool deleted;
    bool open = false;  // the restarting cell stands open in its editor
  } cases[] = {
      {"a row, a list from the largest number", true, INT32_MAX, false},
      {"a column, a list from the largest number", false, INT32_MAX, false},
      {"a row, a list from the largest number but one", true, INT32_MAX - 1, true},
      {"a column, a list from the largest number but one", false, INT32_MAX - 1, true},
      {"a row open in the cell editor, a list from the largest number", true, INT32_MAX, false, true},
      {"a column open in the cell editor, a list from the largest number", false, INT32_MAX, false, true},
      {"a row open in the cell editor, a list from the largest number but one", true, INT32_MAX - 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    AddDecimalList(style);
    style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = c.start;
    auto e = ListEditor(style);
    TCustomRVData* d = e->RVData.get();
    AddListItem(d, "top");
    auto* table = new TRVTableItemInfo(d, c.rows ? 2 : 1, c.rows ? 1 : 2);
    TRVTableCellData* first = table->GetCells(0, 0);
    TRVTableCellData* second = c.rows ? table->GetCells(1, 0) : table->GetCells(0, 1);
    first->Clear();
    AddListItem(first, "restart");
    static_cast<TRVMarkerItemInfo*>(first->GetItem(0))->Reset = true;
    static_cast<TRVMarkerItemInfo*>(first->GetItem(0))->StartFrom = 1;
    second->Clear();
    AddListItem(second, "two");
    d->AddItem("", table);
    e->Format();
    if (c.open) {
      e->show();
      Pump();
      table->ChooseCell(0, 0);
      Pump();
      ASSERT_NE(table->CellEditor, nullptr);
    }
    try {
      if (c.rows)
        table->DeleteRows(0, 1, false);
      else
        table->DeleteCols(0, 1, false);
    } catch (const std::exception& x) {
      ADD_FAILURE() << "threw: " << x.what();
    }
    EXPECT_EQ((c.rows ? table->RowCount() : table->ColCount()), c.deleted ? 1 : 2);
    ExpectSavedAndReadBack(*e, style);
    e.reset();
  }
}

}  // namespace edited_cell_markers_guitest
}  // namespace pelvar

namespace pelvar {
namespace edited_cell_markers_guitest {

// Merging cells puts the list items of the other cells right after those of the top left cell:
// a cell that comes later may then restart the numbering after them instead of before, so
// the items moved number on from the top left cell's. Where that would run past the largest
// number the merge is refused and the table stays as it was (it raised "Integer overflow"
// out of the merge and ended the program); where it fits the cells merge, the document saves
// and reads back, and Undo gives the cells back.
class MergedCellMarkers : public viewtest::TQtSuite {};

TEST_F(MergedCellMarkers, MergingCellsNeverNumbersTheirListItemsPastTheLargestNumber) {
  // A 2x2 table: (0,0) one list item, (0,1) one restarting at 1, (1,0) two list items (in a
  // table nested in the cell when asked), (1,1) plain text.
  struct Case {
    const char* name;
    int32_t start;  // the list's first number
    bool nested;
    int32_t col_span, row_span;
    bool merged;
  } cases[] = {
      {"down, from the largest number but one", INT32_MAX - 1, false, 1, 2, false},
      {"down, nested items, from the largest number but one", INT32_MAX - 1, true, 1, 2, false},
      {"down, from the largest number but three", INT32_MAX - 3, false, 1, 2, true},
      {"down, nested items, from the largest number but three", INT32_MAX - 3, true, 1, 2, true},
      {"across, from the largest number but one", INT32_MAX - 1, false, 2, 1, true},
      {"all four, from the largest number but one", INT32_MAX - 1, false, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    AddDecimalList(style);
    auto e = ListEditor(style);
    TCustomRVData* d = e->RVData.get();
    d->AddTextItem("top", 0, 0);
    auto* table = new TRVTableItemInfo(d, 2, 2);
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t k = 0; k < 2; ++k) table->GetCells(r, k)->Clear();
    AddListItem(table->GetCells(0, 0), "a");
    AddListItem(table->GetCells(0, 1), "restart");
    auto* restart = static_cast<TRVMarkerItemInfo*>(table->GetCells(0, 1)->GetItem(0));
    restart->Reset = true;
    restart->StartFrom = 1;
    TCustomRVData* two = table->GetCells(1, 0);
    TRVTableItemInfo* inner = nullptr;
    if (c.nested) {
      two->AddTextItem("o", 0, 0);
      inner = new TRVTableItemInfo(two, 1, 1);
      inner->GetCells(0, 0)->Clear();
    }
    AddListItem(inner ? inner->GetCells(0, 0) : two, "b");
    AddListItem(inner ? inner->GetCells(0, 0) : two, "c");
    if (inner) two->AddItem("", inner);
    table->GetCells(1, 1)->AddTextItem("x", 0, 0);
    d->AddItem("", table);
    style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = c.start;
    RVRecalcDocumentMarkers(d);
    e->Format();
    e->show();
    const int32_t items_before = table->GetCells(0, 0)->ItemCount();
    try {
      table->MergeCells(0, 0, c.col_span, c.row_span);
    } catch (const std::exception& x) {
      ADD_FAILURE() << "threw: " << x.what();
    }
    TRVTableCellData* main = table->GetCells(0, 0);
    EXPECT_EQ(main->ColSpan, c.merged ? c.col_span : 1);
    EXPECT_EQ(main->RowSpan, c.merged ? c.row_span : 1);
    EXPECT_EQ(main->ItemCount() > items_before, c.merged);
    if (!c.merged) ASSERT_NE(table->GetCells(1, 0), nullptr);
    for (TRVMarkerItemInfo* m : d->GetMarkers(false)->Items()) EXPECT_FALSE(m->DisplayString.empty());
    ExpectSavedAndReadBack(*e, style);
    if (c.merged) {
      e->Undo();
      EXPECT_EQ(table->GetCells(0, 0)->ColSpan, 1);
      EXPECT_EQ(table->GetCells(0, 0)->RowSpan, 1);
      EXPECT_EQ(table->GetCells(0, 0)->ItemCount(), items_before);
    }
    e.reset();
  }
}

}  // namespace edited_cell_markers_guitest
}  // namespace pelvar

namespace pelvar {
namespace edited_cell_markers_guitest {

// Clearing selected cells (Delete, or the editor's DeleteSelection) takes their list items
// away: where one restarted the numbering, the items after it number on from those before
// the table, and where that would run past the largest number the cells keep their content
// (it raised "Integer overflow" out of the clearing and ended the program). Where it fits
// the cells are cleared, the document saves and reads back, and Undo gives the content back.
class ClearedCellMarkers : public viewtest::TQtSuite {};

TEST_F(ClearedCellMarkers, ClearingCellsNeverNumbersTheListItemsAfterThemPastTheLargestNumber) {
  // "top" in the body, then a 2x1 table: (0,0) an item restarting at 1 (in a table nested in
  // the cell when asked), (1,0) one more item.
  struct Case {
    const char* name;
    int32_t start;
    bool nested;
    int32_t rows_selected;
    bool key;  // the Delete key, or the editor's DeleteSelection
    bool cleared;
  } cases[] = {
      {"the restarting cell, from the largest number, Delete", INT32_MAX, false, 1, true, false},
      {"the restarting cell, from the largest number", INT32_MAX, false, 1, false, false},
      {"the nested restarting cell, from the largest number", INT32_MAX, true, 1, false, false},
      {"the restarting cell, from the largest number but one", INT32_MAX - 1, false, 1, false, true},
      {"both cells, from the largest number", INT32_MAX, false, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    AddDecimalList(style);
    auto e = ListEditor(style);
    TCustomRVData* d = e->RVData.get();
    AddListItem(d, "top");
    auto* table = new TRVTableItemInfo(d, 2, 1);
    TRVTableCellData* first = table->GetCells(0, 0);
    first->Clear();
    table->GetCells(1, 0)->Clear();
    TCustomRVData* holder = first;
    TRVTableItemInfo* inner = nullptr;
    if (c.nested) {
      first->AddTextItem("o", 0, 0);
      inner = new TRVTableItemInfo(first, 1, 1);
      inner->GetCells(0, 0)->Clear();
      holder = inner->GetCells(0, 0);
    }
    AddListItem(holder, "restart");
    static_cast<TRVMarkerItemInfo*>(holder->GetItem(0))->Reset = true;
    static_cast<TRVMarkerItemInfo*>(holder->GetItem(0))->StartFrom = 1;
    if (inner) first->AddItem("", inner);
    AddListItem(table->GetCells(1, 0), "two");
    d->AddItem("", table);
    style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = c.start;
    RVRecalcDocumentMarkers(d);
    e->Format();
    e->show();
    Pump();
    const int32_t items = first->ItemCount();
    table->SelectCellRange(0, 0, 0, c.rows_selected - 1);
    try {
      if (c.key) {
        QKeyEvent ev(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(e.get(), &ev);
      } else {
        e->DeleteSelection();
      }
    } catch (const std::exception& x) {
      ADD_FAILURE() << "threw: " << x.what();
    }
    // A cleared cell is a new one (the old one is kept for Undo).
    EXPECT_EQ(table->GetCells(0, 0)->ItemCount() == items, !c.cleared) << table->GetCells(0, 0)->ItemCount();
    for (TRVMarkerItemInfo* m : d->GetMarkers(false)->Items()) EXPECT_FALSE(m->DisplayString.empty());
    ExpectSavedAndReadBack(*e, style);
    if (c.cleared) {
      e->Undo();
      EXPECT_EQ(table->GetCells(0, 0)->ItemCount(), items);
    }
    e.reset();
  }
}

}  // namespace edited_cell_markers_guitest
}  // namespace pelvar


namespace pelvar {
namespace edited_cell_markers_guitest {

// A list item inserted at the caret in a cell editor (the cell's first paragraph, or a cell
// of a table nested in it) takes its number after the list items of the document before the
// table: an item there that restarts the numbering near the largest number is read, not
// skipped as if the cell's first item started the document. Where that would run past the
// largest number the insertion is refused; where it fits it is made and the document saves.
class InsertedCellMarkers : public viewtest::TQtSuite {};

TEST_F(InsertedCellMarkers, AListItemInsertedInACellIsNumberedAfterTheItemsBeforeTheTable) {
  struct Case {
    const char* name;
    int32_t restart;  // where "top", before the table, restarts the numbering
    bool nested;
    bool inserted;
  } cases[] = {
      {"a cell, restarting at the largest number before the table", INT32_MAX, false, false},
      {"a nested cell, restarting at the largest number before the table", INT32_MAX, true, false},
      {"a cell, restarting at the largest number but one before the table", INT32_MAX - 1, false, true},
      {"a nested cell, restarting at the largest number but one before the table", INT32_MAX - 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    AddDecimalList(style);
    auto e = ListEditor(style);
    TCustomRVData* d = e->RVData.get();
    AddListItem(d, "top");
    auto* table = new TRVTableItemInfo(d, 1, 1);
    TRVTableItemInfo* inner = nullptr;
    if (c.nested) {
      TRVTableCellData* cell = table->GetCells(0, 0);
      cell->Clear();
      inner = new TRVTableItemInfo(cell, 1, 1);
      cell->AddItem("", inner);
    }
    d->AddItem("", table);
    auto* top = static_cast<TRVMarkerItemInfo*>(d->GetItem(0));
    top->Reset = true;
    top->StartFrom = c.restart;
    RVRecalcDocumentMarkers(d);
    e->Format();
    e->show();
    Pump();
    table->ChooseCell(0, 0);
    Pump();
    if (inner) {
      inner->ChooseCell(0, 0);
      Pump();
    }
    TRVTableInplaceEdit* editor = (inner ? inner : table)->CellEditor;
    ASSERT_NE(editor, nullptr);
    editor->EditData()->SetCaretAt(0, 1);
    auto* m = new TRVMarkerItemInfo(editor->RVData.get());
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    bool ok = false;
    try {
      ok = e->InsertItem("", m);
    } catch (const std::exception& x) {
      ADD_FAILURE() << "threw: " << x.what();
    }
    EXPECT_EQ(ok, c.inserted);
    int32_t markers = 0;
    for (TRVMarkerItemInfo* mk : d->GetMarkers(false)->Items()) {
      ++markers;
      EXPECT_FALSE(mk->DisplayString.empty());
    }
    EXPECT_EQ(markers, c.inserted ? 2 : 1);
    TMemoryStream saved;
    EXPECT_TRUE(e->SaveRVFToStream(saved, false));
    e.reset();
  }
}

}  // namespace edited_cell_markers_guitest
}  // namespace pelvar

namespace pelvar {
namespace edited_cell_markers_guitest {

// A list marker inserted where no list item can start (inside or at either end of a
// paragraph's text, before or after a picture or a table), in the main text, in a cell editor
// and in the editor of a nested cell, is refused: the insertion answers false and the document
// is as it was (it was dropped while the insertion answered success).
class RefusedMarkerInsertion : public TListTableSuite {};

TEST_F(RefusedMarkerInsertion, AMarkerThatCannotStartAListItemThereIsRefusedNotReportedAsInserted) {
  enum Where { kBody, kCell, kNestedCell };
  struct Case {
    const char* name;
    Where where;
    int32_t item, offs;  // the caret in the document of that editor
  } cases[] = {
      {"main text, at the start of a paragraph's text", kBody, 2, 1},
      {"main text, inside a paragraph's text", kBody, 2, 3},
      {"main text, at the end of a paragraph's text", kBody, 2, 6},
      {"main text, inside a list item's text", kBody, 1, 2},
      {"main text, before a picture", kBody, 3, 0},
      {"main text, after a picture", kBody, 3, 1},
      {"main text, before a table", kBody, 4, 0},
      {"main text, after a table", kBody, 4, 1},
      {"cell, at the start of its text", kCell, 0, 1},
      {"cell, inside its text", kCell, 0, 3},
      {"cell, at the end of its text", kCell, 0, 5},
      {"cell, before a nested table", kCell, 1, 0},
      {"cell, after a nested table", kCell, 1, 1},
      {"nested cell, inside its text", kNestedCell, 0, 2},
      {"nested cell, at the end of its text", kNestedCell, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    AddDecimalList(style);
    auto e = ListEditor(style);
    const TListTableDocument doc = FillListTableDocument(*e);
    TCustomDocViewEdit* target = OpenListTableEditor(*e, doc, c.where);
    ASSERT_NE(target, nullptr);
    target->EditData()->SetCaretAt(c.item, c.offs);
    TStringStream before;
    ASSERT_TRUE(e->SaveRVFToStream(before, false));
    const int32_t items = target->EditData()->ItemCount();
    auto* m = new TRVMarkerItemInfo(target->RVData.get());
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    bool ok = true;
    try {
      ok = e->InsertItem("", m);
    } catch (const std::exception& x) {
      ADD_FAILURE() << "threw: " << x.what();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(target->EditData()->ItemCount(), items);
    TStringStream after;
    ASSERT_TRUE(e->SaveRVFToStream(after, false));
    EXPECT_EQ(after.DataString(), before.DataString());
    e.reset();
  }
}

}  // namespace edited_cell_markers_guitest
}  // namespace pelvar

#include "platform/beep.h"

namespace pelvar {
namespace edited_cell_markers_guitest {

// Native or RTF content with a list item pasted where it would number past the largest number,
// or a list marker inserted where no list item can start:
// in the main text, in a cell editor and in a nested cell's editor, at the caret or over a
// selection. The paste fails with a beep and leaves the document as it was; undo and redo after
// it leave a document that saves and reads back, and undo takes back the edit made before the
// paste.
class RefusedListPaste : public TListTableSuite {};

TEST_F(RefusedListPaste, APasteThatWouldNumberPastTheLargestNumberLeavesTheDocumentAsItWas) {
  enum Where { kBody, kCell, kNestedCell };
  struct Case {
    const char* name;
    Where where;
    int op;  // 0 a native paste, 1 an RTF paste, 2 a list marker inserted at the caret
    int32_t item, offs;  // the caret in the document of that editor
    int32_t sel_item = -1, sel_offs = -1;  // the selection's other end, when there is one
  } cases[] = {
      {"native, main text, inside the last text", kBody, 0, 5, 2},
      {"native, main text, over a selection", kBody, 0, 5, 1, 5, 3},
      {"RTF, main text, over a selection", kBody, 1, 5, 1, 5, 3},
      {"native, cell, inside its text", kCell, 0, 0, 3},
      {"native, cell, over a selection", kCell, 0, 0, 1, 0, 4},
      {"RTF, cell, inside its text", kCell, 1, 0, 3},
      {"RTF, cell, over a selection", kCell, 1, 0, 1, 0, 4},
      {"native, nested cell, inside its text", kNestedCell, 0, 0, 2},
      {"native, nested cell, over a selection", kNestedCell, 0, 0, 1, 0, 5},
      {"marker, main text, inside the last text", kBody, 2, 5, 2},
      {"marker, main text, after the picture", kBody, 2, 3, 1},
      {"marker, cell, inside its text", kCell, 2, 0, 3},
      {"marker, nested cell, inside its text", kNestedCell, 2, 0, 2},
  };
  // The texts of the document's items, cells in brackets, list items after '#'.
  std::function<std::string(TCustomRVData*)> texts = [&](TCustomRVData* d) {
    std::string out;
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      if (i > 0) out += d->GetItem(i)->IsParaStart() ? "|" : "";
      if (auto* t = dynamic_cast<TRVTableItemInfo*>(d->GetItem(i))) {
        t->ForEachCell([&](TRVTableCellData* cell) { out += "[" + texts(cell->GetRVData()) + "]"; });
      } else if (d->GetItem(i)->StyleNo == rvsListMarker) {
        out += "#";
      } else {
        out += d->GetItemTextRaw(i);
      }
    }
    return out;
  };
  int beeps = 0;
  TBeepSink previous = SetBeepSink([&](uint32_t) { ++beeps; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    AddDecimalList(style);
    // A list item can never go where the marker is inserted; pasted ones would number past
    // the largest number.
    style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = c.op == 2 ? 1 : INT32_MAX;
    // The pasted content: one list item of the same list.
    std::string content;
    {
      auto src = std::make_unique<TDocViewEdit>();
      src->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
      src->SetStyle(&style);
      src->resize(500, 400);
      src->HandleNeeded();
      AddListItem(src->RVData.get(), "p");
      src->Format();
      TStringStream s;
      if (c.op == 1)
        ASSERT_TRUE(src->SaveRTFToStream(s, false));
      else
        ASSERT_TRUE(src->SaveRVFToStream(s, false));
      content = s.DataString();
    }
    auto e = ListEditor(style);
    // "top" is numbered with the largest number.
    const TListTableDocument doc = FillListTableDocument(*e);
    TStringStream original;
    ASSERT_TRUE(e->SaveRVFToStream(original, false));
    TCustomDocViewEdit* target = OpenListTableEditor(*e, doc, c.where);
    ASSERT_NE(target, nullptr);
    // An edit before the paste, which undo is to take back after it.
    target->EditData()->SetCaretAt(0, 1);
    if (c.where == kBody) target->EditData()->SetCaretAt(5, 1);
    e->InsertText("x");
    TStringStream edited;
    ASSERT_TRUE(e->SaveRVFToStream(edited, false));
    ASSERT_NE(edited.DataString(), original.DataString());
    if (c.sel_item >= 0)
      target->EditData()->SetSelectionBounds(c.sel_item, c.sel_offs, c.item, c.offs);
    else
      target->EditData()->SetCaretAt(c.item, c.offs);
    e->RTFReadProperties()->ParaStyleMode = rvrsAddIfNeeded;
    e->RTFReadProperties()->TextStyleMode = rvrsAddIfNeeded;
    const int beeps_before = beeps;
    bool ok = true;
    try {
      TStringStream in(content);
      if (c.op == 2) {
        auto* m = new TRVMarkerItemInfo(target->RVData.get());
        m->StyleNo = rvsListMarker;
        m->ListNo = 0;
        ok = e->InsertItem("", m);
      } else {
        ok = c.op == 1 ? e->InsertRTFFromStream(in) : e->InsertRVFFromStream(in);
      }
    } catch (const std::exception& x) {
      ADD_FAILURE() << "threw: " << x.what();
    }
    EXPECT_FALSE(ok) << texts(e->RVData.get());
    EXPECT_GT(beeps, beeps_before);
    TStringStream after;
    ASSERT_TRUE(e->SaveRVFToStream(after, false));
    EXPECT_TRUE(after.DataString() == edited.DataString()) << "the refused paste changed the document: " << texts(e->RVData.get());
    // Undo takes back the edit before the paste; redo does it again.
    e->Undo();
    Pump();
    TStringStream undone;
    ASSERT_TRUE(e->SaveRVFToStream(undone, false));
    EXPECT_TRUE(undone.DataString() == original.DataString()) << "undo after the refused paste: " << texts(e->RVData.get());
    e->Redo();
    Pump();
    TStringStream redone;
    ASSERT_TRUE(e->SaveRVFToStream(redone, false));
    EXPECT_TRUE(redone.DataString() == edited.DataString()) << "redo after the refused paste: " << texts(e->RVData.get());
    e.reset();
    Pump();
  }
  SetBeepSink(std::move(previous));
}

}  // namespace edited_cell_markers_guitest
}  // namespace pelvar
