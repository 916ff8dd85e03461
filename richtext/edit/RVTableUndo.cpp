// Undo records of tables (see RVTableUndo.h).
#include "richtext/edit/RVTableUndo.h"

#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/filer.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/edit/RVTableStream.h"

namespace pelvar {

// Carried groups may hold items, so the list is bound to the absolute root document rather than to
// the document that happens to run the record. When the root is not an edit document, rvdata
// itself is used, and a null rvdata gives a list with a null document.
std::unique_ptr<TRVUndoList> RVTableCarriedUndoList(TRVEditRVData* rvdata) {
  auto* root = rvdata ? dynamic_cast<TRVEditRVData*>(rvdata->GetAbsoluteRootData()) : nullptr;
  return std::make_unique<TRVUndoList>(root ? root : rvdata);
}

// Never returns null: an index outside the document and an item that is not a table both end in
// the same exception, so the Perform methods use the result unchecked. rvdata itself must not be
// null.
TRVTableItemInfo* RVTableOfUndo(TRVEditRVData* rvdata, int32_t item_no) {
  auto* table = item_no >= 0 && item_no < rvdata->ItemCount()
                    ? dynamic_cast<TRVTableItemInfo*>(rvdata->GetItem(item_no))
                    : nullptr;
  if (!table) throw EInvalidCast("Invalid class typecast");
  return table;
}

// Null means that a change is not to be recorded: the document is not an edit document, the item
// number is negative, or the document gives no destination. AssignCellAttributesUndoable uses this
// answer to choose between a plain copy and a recorded one.
TRVUndoList* RVTableUndoDestination(TCustomRVData* rvdata, int32_t item_no) {
  auto* edit = dynamic_cast<TRVEditRVData*>(rvdata);
  return edit && item_no >= 0 ? edit->GetUndoDestination() : nullptr;
}

// ---- Cell properties ----

void TRVUndoModifyCellIntProperty::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  table->MarkChanged();
  // The record keeps a position, not a pointer, and the cell is looked up each time it runs.
  // Target has to be set before the inherited Perform is called.
  Target = table->GetCells(CellRow, CellCol);
  TRVUndoModifyItemIntProperty::Perform(rvdata);
}

// The cast is unchecked, so record must be of this same class. Without the position copied here
// the reverse record could not find its cell again.
void TRVUndoModifyCellIntProperty::TakeReverseRecord(TRVUndoModifyItemProps* record) {
  auto* r = static_cast<TRVUndoModifyCellIntProperty*>(record);
  r->CellRow = CellRow;
  r->CellCol = CellCol;
}

void TRVUndoModifyCellIntProperties::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  table->MarkChanged();
  Target = table->GetCells(CellRow, CellCol);
  TRVUndoModifyItemIntProperties::Perform(rvdata);
}

void TRVUndoModifyCellIntProperties::TakeReverseRecord(TRVUndoModifyItemProps* record) {
  auto* r = static_cast<TRVUndoModifyCellIntProperties*>(record);
  r->CellRow = CellRow;
  r->CellCol = CellCol;
}

void TRVUndoModifyVisibleBorders::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  // A negative row or column selects the table's own borders. sides points at the live array, in
  // the order left, top, right, bottom, so the writes below change the table or cell directly.
  bool* sides = CellRow < 0 || CellCol < 0 ? table->VisibleBorders : table->GetCells(CellRow, CellCol)->VisibleBorders;
  // The current sides go into the reverse record before they are overwritten; the other way round,
  // a redo would put back the values just set. A null result means nothing is recorded, and the
  // change is still made.
  if (auto* rev = Reverse(rvdata)) {
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    rev->PriorLeft = sides[0];
    rev->PriorTop = sides[1];
    rev->PriorRight = sides[2];
    rev->PriorBottom = sides[3];
  }
  sides[0] = PriorLeft;
  sides[1] = PriorTop;
  sides[2] = PriorRight;
  sides[3] = PriorBottom;
  table->MarkChanged();
}

void TRVUndoModifyBackgroundImage::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  // A negative position: the table's own picture; else the cell's.
  TRVTableCellData* cell = CellRow >= 0 && CellCol >= 0 ? table->GetCells(CellRow, CellCol) : nullptr;
  // The picture is taken out of its owner, not copied. It moves on into the reverse record, or is
  // freed when this method returns if there is none.
  std::unique_ptr<TGraphic> current = cell ? cell->TakeBackgroundImage() : table->TakeBackgroundImage();
  if (auto* rev = Reverse(rvdata)) {
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    rev->Image = std::move(current);
  }
  // Image is handed over here, which leaves this record without a picture: it can be performed
  // once, and the reverse record carries on from there.
  if (cell)
    cell->AssignBackgroundImage(std::move(Image));
  else
    table->AssignBackgroundImage(std::move(Image));
  table->MarkChanged();
}

// ---- Structure ----

void TRVUndoInsertTableRows::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  // The same range with the opposite direction. With FirstRow 3 and Count 2, a record that deletes
  // rows 3 and 4 leaves one that inserts two rows at 3. The record carries no rows;
  // TRVUndoDeleteRows is the one that holds them.
  if (auto* rev = Reverse(rvdata)) {
    rev->Inserting = !Inserting;
    rev->FirstRow = FirstRow;
    rev->Count = Count;
  }
  if (Inserting)
    table->Rows().InsertRowsRaw(FirstRow, Count);
  else
    table->Rows().DeleteRowsRaw(FirstRow, Count);
  // Records that alter rows, cells or spans report a grid change, while those that touch
  // attributes or cell contents call MarkChanged.
  table->MarkGridChanged();
}

void TRVUndoInsertTableCell::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  if (auto* rev = Reverse(rvdata)) {
    rev->Inserting = !Inserting;
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
  }
  // One row is changed and the others are left alone. On removal the entry comes back as an owned
  // object and reset destroys it at once, so its contents do not reach the reverse record.
  TRVTableRow* row = table->Rows().GetItem(CellRow);
  if (Inserting)
    row->InsertCell(CellCol);
  else
    row->RemoveEntry(CellCol).reset();
  table->MarkGridChanged();
}

void TRVUndoSpreadOverEmptyCells::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  if (auto* rev = Reverse(rvdata)) {
    rev->Spreading = !Spreading;
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    rev->SpanCount = SpanCount;
  }
  // Both directions take the same position and count, so flipping the flag is all the reverse
  // record needs.
  if (Spreading)
    table->Rows().SpreadOverEmptyCells(CellRow, CellCol, SpanCount);
  else
    table->Rows().UnspreadCell(CellRow, CellCol, SpanCount);
  table->MarkGridChanged();
}

void TRVUndoSpan::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  TRVTableCellData* cell = table->GetCells(CellRow, CellCol);
  // Tested before Reverse is called, so a position without a cell of its own throws without
  // leaving a reverse record behind.
  if (!cell) throw EDocViewError("Invalid row or column index");
  if (auto* rev = Reverse(rvdata)) {
    rev->SpanIsColumn = SpanIsColumn;
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    // The reverse record takes the span in force now. With ColSpan 3 and PriorSpan 1, it stores 3
    // and the cell becomes 1. The number alone changes here; the grid positions it covers are not
    // touched.
    rev->PriorSpan = SpanIsColumn ? cell->ColSpan : cell->RowSpan;
  }
  (SpanIsColumn ? cell->ColSpan : cell->RowSpan) = PriorSpan;
  table->MarkGridChanged();
}

void TRVUndoFreeEmptyCell::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  if (auto* rev = Reverse(rvdata)) {
    rev->Freeing = !Freeing;
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    rev->ColSpan = ColSpan;
    rev->RowSpan = RowSpan;
  }
  if (Freeing)
    table->Rows().FreeCells(CellRow, CellCol, ColSpan, RowSpan);
  else
    table->Rows().CreateCells(CellRow, CellCol, ColSpan, RowSpan);
  table->MarkGridChanged();
}

void TRVUndoInsertEmptyCell::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  if (auto* rev = Reverse(rvdata)) {
    rev->Inserting = !Inserting;
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    rev->ColsPerRow = ColsPerRow;
    rev->RowsCount = RowsCount;
  }
  if (Inserting)
    table->Rows().InsertEmptyCells(CellRow, CellCol, ColsPerRow, RowsCount);
  else
    table->Rows().RemoveEntries(CellRow, CellCol, ColsPerRow, RowsCount);
  table->MarkGridChanged();
}

void TRVUndoCellSpitHorz::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  if (auto* rev = Reverse(rvdata)) {
    rev->Splitting = !Splitting;
    // Splitting needs ShrinkHeight and joining needs PriorBestHeight. Both are copied although one
    // direction uses just one of them, since the reverse of the reverse will need the other.
    rev->ShrinkHeight = ShrinkHeight;
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    rev->SplitRow = SplitRow;
    rev->PriorBestHeight = PriorBestHeight;
  }
  if (Splitting)
    table->Rows().SplitCellHorz(CellRow, CellCol, SplitRow, ShrinkHeight);
  else
    table->Rows().UnsplitCellHorz(CellRow, CellCol, SplitRow, PriorBestHeight);
  table->MarkGridChanged();
}

void TRVUndoCellSpitVert::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  if (auto* rev = Reverse(rvdata)) {
    rev->Splitting = !Splitting;
    // As with the horizontal split, the value this direction does not use is carried along for the
    // next turn.
    rev->ShrinkWidth = ShrinkWidth;
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    rev->SplitCol = SplitCol;
    rev->PriorBestWidth = PriorBestWidth;
  }
  if (Splitting)
    table->Rows().SplitCellVert(CellRow, CellCol, SplitCol, ShrinkWidth);
  else
    table->Rows().UnsplitCellVert(CellRow, CellCol, SplitCol, PriorBestWidth);
  table->MarkGridChanged();
}

// Rows are destroyed from last to first, in the destructor's body, while the record's other
// members still exist.
TRVUndoDeleteRows::~TRVUndoDeleteRows() {
  while (!HeldRows.empty()) HeldRows.pop_back();
}

void TRVUndoDeleteRows::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  // rev may be null. When deleting, it is passed to RemoveRows with its range already filled in;
  // when restoring, the rows come from this record's HeldRows and rev needs just the range to
  // delete them again.
  TRVUndoDeleteRows* rev = Reverse(rvdata);
  if (rev) {
    rev->Deleting = !Deleting;
    rev->FirstRow = FirstRow;
    rev->Count = Count;
  }
  if (Deleting)
    table->Rows().RemoveRows(ItemNo, FirstRow, Count, rev);
  else
    table->Rows().RestoreRows(FirstRow, HeldRows);
  table->MarkGridChanged();
}

TCustomRVUndoWithCells::~TCustomRVUndoWithCells() {
  while (!HeldCells.empty()) HeldCells.pop_back();
}

void TRVUndoDeleteCols::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  // Recorded as changing both the table's size and its width, since columns come or go.
  auto* rev = RecordTableUndo<TRVUndoDeleteCols>(rvdata, ItemNo, true, true);
  if (rev) {
    rev->Deleting = !Deleting;
    rev->FirstCol = FirstCol;
    rev->Count = Count;
  }
  if (Deleting)
    table->Rows().RemoveCols(ItemNo, FirstCol, Count, rev);
  else
    table->Rows().RestoreCols(FirstCol, HeldCells);
  table->MarkGridChanged();
}

void TRVUndoCellsClear::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  auto* rev = RecordTableUndo<TRVUndoCellsClear>(rvdata, ItemNo, true, true);
  if (rev) {
    rev->Deleting = !Deleting;
    rev->CellRows = CellRows;
    rev->CellCols = CellCols;
  }
  if (Deleting) {
    // With a reverse record the old cells go into its HeldCells, from which a later Perform
    // restores them.
    if (rev) {
      table->Rows().ClearCells(&rev->HeldCells, CellRows, CellCols, rev);
    } else {
      // Nothing records the old cells: they are emptied in place.
      table->Rows().ClearCells(nullptr, CellRows, CellCols, nullptr);
    }
  } else {
    // The cells come from this record's own HeldCells. The reverse record holds the positions with
    // Deleting set, enough to clear the same cells again.
    table->Rows().RestoreClearedCells(HeldCells, CellRows, CellCols);
  }
  table->MarkGridChanged();
}

TRVUndoMergeItem::~TRVUndoMergeItem() = default;

TRVUndoMerge::~TRVUndoMerge() {
  while (!MergedCells.empty()) MergedCells.pop_back();
}

void TRVUndoMerge::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  TRVUndoMerge* rev = Reverse(rvdata);
  // Old and new spans are both copied, because merging reads the new pair and unmerging the prior
  // pair. The cells absorbed by a merge are not copied here: DoMerge is given rev, and UndoMerge
  // takes them from MergedCells.
  if (rev) {
    rev->Merging = !Merging;
    rev->CellRow = CellRow;
    rev->CellCol = CellCol;
    rev->PriorColSpan = PriorColSpan;
    rev->PriorRowSpan = PriorRowSpan;
    rev->NewColSpan = NewColSpan;
    rev->NewRowSpan = NewRowSpan;
    rev->PriorBestWidth = PriorBestWidth;
  }
  if (Merging)
    table->Rows().DoMerge(ItemNo, CellRow, CellCol, NewColSpan, NewRowSpan, rev, true);
  else
    table->Rows().UndoMerge(CellRow, CellCol, PriorColSpan, PriorRowSpan, MergedCells, PriorBestWidth);
  table->MarkGridChanged();
}

// ---- Several cells ----

bool TRVUndoMultiCellsModify::NeedsFullFormatBefore(TRVEditRVData* rvdata) {
  // Measures the table before the change and keeps the width for NeedsFullFormatAfter, so this has
  // to run first. A table exactly as wide as the document already counts here.
  if (!rvdata->IsFormattedForUndo()) return false;
  MeasuredItemWidth = rvdata->ItemWidthForUndo(ItemNo);
  return MeasuredItemWidth >= rvdata->DocWidthForUndo();
}

// True when the width changed and now exceeds the document's. With a document width of 600, a
// table going from 580 to 640 answers false before and true after; one that stays at 640 answers
// true before and false after.
bool TRVUndoMultiCellsModify::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  if (!rvdata->IsFormattedForUndo()) return false;
  const int32_t w = rvdata->ItemWidthForUndo(ItemNo);
  return w != MeasuredItemWidth && rvdata->DocWidthForUndo() < w;
}

void TRVUndoMultiCellsModify::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  TRVUndoMultiCellsModify* rev = nullptr;
  // The reverse record is built by hand because it needs an InnerList of its own. The destination
  // list owns it after AddInfo, and rev is still used to fill it cell by cell in the loop.
  if (TRVUndoList* list = rvdata->GetUndoDestination()) {
    auto r = std::make_unique<TRVUndoMultiCellsModify>();
    r->ItemNo = ItemNo;
    r->ForRedo = !ForRedo;
    r->InnerList = RVTableCarriedUndoList(rvdata);
    rev = r.get();
    list->AddInfo(r.release());
  }
  TRVTableTemporalEditorData temp(rvdata);
  // Any nonzero limit of the document becomes -1 here, so its number is not applied to the groups
  // of a single cell; zero stays zero.
  temp.SetUndoLimit(rvdata->GetUndoLimit() != 0 ? -1 : 0);
  // The three vectors run in parallel, and InnerList holds the groups of all cells in one
  // sequence. With GroupCounts of 2 and 1, the first two groups belong to the first cell and the
  // third to the second. The loop ends as soon as one of the lists runs out.
  while (InnerList && InnerList->Count() > 0 && !CellRows.empty() && !CellCols.empty() && !GroupCounts.empty()) {
    TRVTableCellData* cell = table->GetCells(CellRows.front(), CellCols.front());
    if (!cell) throw EDocViewError("Invalid row or column index");
    // The cell's items move into the temporal document, where the groups can be undone as in an
    // ordinary editor. They have to be appended back to the cell on both ways out, normal and by
    // exception.
    temp.Clear();
    temp.AppendFrom(cell);
    try {
      for (int32_t k = 0; k < GroupCounts.front() && InnerList->Count() > 0; ++k)
        temp.UndoList->AddGroup(InnerList->ExtractGroup(0).release());
      while (temp.UndoList->Count() > 0) temp.Undo();
      // Undoing in temp has filled its RedoList. Those groups are moved from the front to the end
      // of the reverse record's list, and their number is stored first, so counts and groups stay
      // in step.
      if (rev) {
        rev->CellRows.push_back(CellRows.front());
        rev->CellCols.push_back(CellCols.front());
        rev->GroupCounts.push_back(temp.RedoList->Count());
        while (temp.RedoList->Count() > 0) rev->InnerList->AddGroup(temp.RedoList->ExtractGroup(0).release());
      }
    } catch (...) {
      // The cell keeps its items whatever happened to its groups.
      cell->AppendFrom(&temp);
      throw;
    }
    // The entry is dropped only after the cell has its items back. The next cell's position and
    // count then stand at the front, matching the groups now first in InnerList.
    cell->AppendFrom(&temp);
    CellRows.erase(CellRows.begin());
    CellCols.erase(CellCols.begin());
    GroupCounts.erase(GroupCounts.begin());
  }
  table->MarkChanged();
}

// ---- A cell editor's groups ----

void TRVUndoCellModify::Perform(TRVEditRVData* rvdata) {
  TRVTableItemInfo* table = RVTableOfUndo(rvdata, ItemNo);
  if (!InnerList || InnerList->Count() == 0) return;
  int32_t row = -1, col = -1;
  table->GetEditedCellPos(row, col);
  // An editor already open on this cell is reused; opening happens only when another cell, or
  // none, is being edited.
  if (row != CellRow || col != CellCol)
    table->OpenCellEditor(-1, CellRow, CellCol, false, true, false, false, true);
  // The position is asked for again because opening may not have produced an editor for this cell;
  // the test below catches both no editor and one on another cell.
  TRVTableInplaceEdit* editor = table->GetEditedCellPos(row, col);
  if (!editor || row != CellRow || col != CellCol) {
    // No editor here (a document without a control): the cell's items take the groups directly.
    TRVUndoMultiCellsModify direct;
    direct.ItemNo = ItemNo;
    direct.ForRedo = ForRedo;
    direct.CellRows.push_back(CellRow);
    direct.CellCols.push_back(CellCol);
    // The count must be read before InnerList is moved away on the next line, which leaves the
    // pointer null. One entry covers all the groups, since they belong to one cell.
    direct.GroupCounts.push_back(InnerList->Count());
    direct.InnerList = std::move(InnerList);
    InnerList = RVTableCarriedUndoList(rvdata);
    // The reverse record is then made by TRVUndoMultiCellsModify, so a redo takes that path too
    // and does not return to this class.
    direct.Perform(rvdata);
    return;
  }
  TRVEditRVData* d = editor->EditData();
  // The groups join the editor's own list for the direction asked for and are not run here. This
  // path therefore adds no reverse record itself.
  TRVUndoList& target = ForRedo ? *d->RedoList : *d->UndoList;
  while (InnerList->Count() > 0) target.AddGroup(InnerList->ExtractGroup(0).release());
  // The stored caret is used only if its item exists in the editor now. Both ends of the selection
  // are the same point, so nothing is selected, and the caret is updated only in a formatted
  // document.
  if (CellCaretItem >= 0 && CellCaretItem < d->ItemCount()) {
    d->SetSelectionBounds(CellCaretItem, CellCaretOffset, CellCaretItem, CellCaretOffset);
    if (!d->NotFormatted()) d->ChangeCaret(false, false, false);
  }
  // PostMessage only queues the request, so the groups are still waiting when this method returns.
  // Making the editor read-only first keeps typing from changing the cell in between.
  editor->SetReadOnly(true);
  PostMessage(editor->MessageHandle(), ForRedo ? WM_RVINPLACEREDO : WM_RVINPLACEUNDO, 0, 0);
}

// ---- Undoable cell attribute changes ----

void SetCellIntPropertiesUndoable(TRVTableItemInfo* table, int32_t item_no, int32_t row, int32_t col,
                                  const std::vector<std::pair<AnsiString, int32_t>>& values, bool changes_size,
                                  bool changes_width) {
  TRVTableCellData* cell = table->GetCells(row, col);
  TPublishedProperties props;
  cell->DefinePublished(props);
  // Holds pointers into props, which therefore has to outlive it. All names are resolved in this
  // first pass, so an unknown one throws before any property or undo record has been touched.
  std::vector<std::pair<const TPublishedProperty*, int32_t>> changes;
  for (const auto& [name, value] : values) {
    const TPublishedProperty* p = props.Find(name);
    if (!p) throw EDocViewError("Property " + name + " does not exist");
    if (p->GetOrd() != value) changes.emplace_back(p, value);
  }
  // Values equal to the current ones were left out, so a call that changes nothing adds no record.
  // If Color is already right and VAlign goes from 0 to 2, the record holds VAlign with 0 alone.
  if (changes.empty()) return;
  if (auto* rec = RecordTableUndo<TRVUndoModifyCellIntProperties>(table->HostDocument(), item_no, changes_size,
                                                                  changes_width)) {
    rec->CellRow = row;
    rec->CellCol = col;
    // Prior values are read here, before SetOrd below overwrites them.
    for (auto& [p, v] : changes) rec->PriorValues.emplace_back(p->Name, static_cast<int32_t>(p->GetOrd()));
  }
  for (auto& [p, v] : changes) p->SetOrd(v);
  table->MarkChanged();
}

void SetCellVisibleBordersUndoable(TRVTableItemInfo* table, int32_t item_no, int32_t row, int32_t col, bool left,
                                   bool top, bool right, bool bottom) {
  // The position must hold a cell, as the result is used without a test.
  bool* sides = table->GetCells(row, col)->VisibleBorders;
  if (sides[0] == left && sides[1] == top && sides[2] == right && sides[3] == bottom) return;
  if (auto* rec = RecordTableUndo<TRVUndoModifyVisibleBorders>(table->HostDocument(), item_no, false, false)) {
    rec->CellRow = row;
    rec->CellCol = col;
    rec->PriorLeft = sides[0];
    rec->PriorTop = sides[1];
    rec->PriorRight = sides[2];
    rec->PriorBottom = sides[3];
  }
  sides[0] = left;
  sides[1] = top;
  sides[2] = right;
  sides[3] = bottom;
  table->MarkChanged();
}

void SetCellStrPropertyUndoable(TRVTableItemInfo* table, int32_t item_no, int32_t row, int32_t col,
                                const AnsiString& name, const AnsiString& value) {
  TRVTableCellData* cell = table->GetCells(row, col);
  TPublishedProperties props;
  cell->DefinePublished(props);
  const TPublishedProperty* p = props.Find(name);
  // A name that exists but is not a string property is refused with the same message as an unknown
  // one.
  if (!p || p->Kind != TPropKind::String) throw EDocViewError("Property " + name + " does not exist");
  if (p->GetStr() == value) return;
  if (auto* rec = RecordTableUndo<TRVUndoModifyCellStrProperty>(table->HostDocument(), item_no, false, false)) {
    rec->CellRow = row;
    rec->CellCol = col;
    rec->PropName = name;
    rec->PriorText = p->GetStr();
  }
  p->SetStr(value);
  table->MarkChanged();
}

void AssignCellAttributesUndoable(TRVTableItemInfo* table, int32_t item_no, int32_t row, int32_t col,
                                  const TRVTableCellData* source, bool copy_size, int32_t col_divisor,
                                  int32_t row_divisor) {
  // Without an undo destination all attributes are copied in one step. Otherwise they go through
  // separate setters that may each add a record; no group is opened here, so a caller wanting a
  // single undo step has to arrange it.
  if (!RVTableUndoDestination(table->HostDocument(), item_no)) {
    table->GetCells(row, col)->AssignAttributesFrom(source, copy_size, col_divisor, row_divisor);
    table->MarkChanged();
    return;
  }
  const bool* s = source->VisibleBorders;
  SetCellVisibleBordersUndoable(table, item_no, row, col, s[0], s[1], s[2], s[3]);
  table->SetCellBackgroundImageUndoable(source->BackgroundImage(), row, col);
  SetCellStrPropertyUndoable(table, item_no, row, col, "BackgroundImageFileName", source->BackgroundImageFileName);
  SetCellStrPropertyUndoable(table, item_no, row, col, "Hint", source->Hint);
  std::vector<std::pair<AnsiString, int32_t>> values = {{"Color", source->Color},
                                                        {"BorderColor", source->BorderColor},
                                                        {"BorderLightColor", source->BorderLightColor},
                                                        {"VAlign", static_cast<int32_t>(source->VAlign)},
                                                        {"BackgroundStyle", static_cast<int32_t>(source->BackgroundStyle())}};
  if (copy_size) {
    // The divisor shares the size among the parts of a split cell: 100 over 3 gives 33 and the
    // remainder is dropped. A divisor of 0 or less counts as 1, which avoids dividing by zero.
    values.emplace_back("BestWidth", source->BestWidth / std::max(col_divisor, 1));
    values.emplace_back("BestHeight", source->BestHeight / std::max(row_divisor, 1));
  }
  // The record is marked as changing size and width only when the sizes are among the values.
  SetCellIntPropertiesUndoable(table, item_no, row, col, values, copy_size, copy_size);
}

}  // namespace pelvar
