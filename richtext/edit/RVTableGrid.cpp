// The grid operations of the table: merge, insert and delete rows and columns, clear
// cells, and the raw steps the table undo records reverse them with (see RVTable.h).
#include <algorithm>
#include <optional>

#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableUndo.h"
#include "richtext/model/RVMarker.h"

namespace pelvar {

namespace {

[[noreturn]] void BadGridIndex() { throw EDocViewError("Invalid row or column index"); }
[[noreturn]] void BadMerge() { throw EDocViewError("Parameters for cell merging are not correct"); }

// The opening and closing item-property terminators around one recorded operation; the
// closing one is recorded also when the operation fails half-way.
class TTerminators {
 public:
  // Leaves edit_ null when the table has no undo destination, and then neither terminator is
  // recorded. The cast to the editor type relies on RVTableUndoDestination having accepted this
  // rvdata.
  TTerminators(TCustomRVData* rvdata, int32_t item_no) : item_no_(item_no) {
    if (RVTableUndoDestination(rvdata, item_no)) edit_ = static_cast<TRVEditRVData*>(rvdata);
    if (edit_) edit_->RecModifyItemTerminator(item_no_, true);
  }
  ~TTerminators() {
    if (!edit_) return;
    // The destructor may run while an exception from the operation is already unwinding, where a
    // second one escaping would end the program, so whatever the recording throws stops here.
    try {
      edit_->RecModifyItemTerminator(item_no_, false);
    } catch (...) {
    }
  }

 private:
  TRVEditRVData* edit_ = nullptr;
  int32_t item_no_;
};

}  // namespace

// Gives -1 for rows without an owner table, so the callers can ask for the number without checking
// the owner first.
int32_t TRVTableRows::ItemNoForUndo() const { return OwnerTable ? OwnerTable->GetEditorItemNoForUndo() : -1; }

// ---- Merging ---------------------------------------------------------------------------------------

bool TRVTableRows::MergeParamsValid(int32_t top_row, int32_t left_col, int32_t& col_count, int32_t& row_count) const {
  // The counts are references and are clipped in place, so the caller goes on with the clipped
  // values. With 5 rows, top_row 3 and row_count 4, this leaves 2.
  row_count = std::min(row_count, Count() - top_row);
  // The range test has to come first because GetItem needs an existing row, and bad indexes are
  // not rejected until further down.
  if (top_row >= 0 && top_row < Count()) col_count = std::min(col_count, GetItem(top_row)->Count() - left_col);
  // A request that comes down to one cell or less is refused quietly, before the indexes are
  // looked at. An exception needs at least one count above 1 together with a bad start or a bad
  // other count.
  if (col_count <= 1 && row_count <= 1) return false;
  if (col_count < 1 || row_count < 1 || top_row < 0 || left_col < 0 || top_row >= Count() || left_col >= ColCount())
    BadMerge();
  TRVTableCellData* cell = Cell(top_row, left_col);
  // A cell must start at the top left corner, and the merge must enlarge it in at least one
  // direction. Asking for 2 by 2 where the cell already spans 2 by 2 gives false.
  return cell && (cell->RowSpan < row_count || cell->ColSpan < col_count);
}

// Takes the counts by value, so the clipping done by MergeParamsValid stays local here. Changes
// nothing in the grid and can be used as a plain query.
bool TRVTableRows::CanMerge(int32_t top_row, int32_t left_col, int32_t col_count, int32_t row_count,
                            bool allow_empty_lines) const {
  if (!MergeParamsValid(top_row, left_col, col_count, row_count)) return false;
  const int32_t bottom = top_row + row_count - 1, right = left_col + col_count - 1;
  bool several = false;
  for (int32_t r = top_row; r <= bottom; ++r)
    for (int32_t c = left_col; c <= right; ++c) {
      int32_t mr = 0, mc = 0;
      // Finds the cell that covers this slot, which may start in another row or column, and
      // returns its starting position in mr and mc.
      TRVTableCellData* m = GetMainCell(r, c, mr, mc);
      // A cell that sticks out of the rectangle on one of its four sides blocks the merge. With
      // right at column 2, a cell that starts in column 1 with ColSpan 3 reaches column 3 and is
      // refused.
      if (!m || mr < top_row || mc < left_col || mr + m->RowSpan - 1 > bottom || mc + m->ColSpan - 1 > right)
        return false;
      // Some cell other than the top left one starts inside, so there is really something to
      // merge.
      if (mr != top_row || mc != left_col) several = true;
    }
  if (allow_empty_lines) return several;
  // Without empty lines every column and row inside must keep a cell starting in it.
  for (int32_t c = left_col + 1; c <= right; ++c) {
    // The search skips left_col itself, because the merged cell goes on starting there. Merging a
    // whole 2 by 2 grid fails here: column 1 has no row outside the rectangle where a cell could
    // start.
    bool found = false;
    for (int32_t r = 0; r < Count() && !found; ++r)
      if ((r < top_row || r > bottom) && Cell(r, c)) found = true;
    if (!found) return false;
  }
  for (int32_t r = top_row + 1; r <= bottom; ++r) {
    // The same test turned round: top_row keeps the merged cell, and each lower row needs a cell
    // that starts left or right of the rectangle.
    bool found = false;
    for (int32_t c = 0; c < ColCount() && !found; ++c)
      if ((c < left_col || c > right) && Cell(r, c)) found = true;
    if (!found) return false;
  }
  return true;
}

void TRVTableRows::MergeCells(int32_t top_row, int32_t left_col, int32_t col_count, int32_t row_count,
                              bool allow_empty_lines, bool merge_best_widths) {
  // Besides checking, this clips col_count and row_count, and the clipped values are what the undo
  // record and DoMerge receive below.
  if (!MergeParamsValid(top_row, left_col, col_count, row_count)) return;
  if (!CanMerge(top_row, left_col, col_count, row_count, allow_empty_lines)) {
    if (HostDocument) HostDocument->Beep();
    return;
  }
  const int32_t item_no = ItemNoForUndo();
  // Created before the first undo record and destroyed after DoMerge returns, so that everything
  // recorded in between lies between the two terminators.
  TTerminators brackets(HostDocument, item_no);
  TRVTableCellData* main = Cell(top_row, left_col);
  // Null when the change is not recorded. The prior spans and width must be copied now, since
  // DoMerge overwrites them; DoMerge also adds the removed cells to this record.
  auto* rec = RecordTableUndo<TRVUndoMerge>(HostDocument, item_no, true, true);
  if (rec) {
    rec->Merging = false;
    rec->CellRow = top_row;
    rec->CellCol = left_col;
    rec->PriorColSpan = main->ColSpan;
    rec->PriorRowSpan = main->RowSpan;
    rec->PriorBestWidth = main->BestWidth;
    rec->NewColSpan = col_count;
    rec->NewRowSpan = row_count;
  }
  DoMerge(item_no, top_row, left_col, col_count, row_count, rec, merge_best_widths);
}

// Moves the contents of the other cells into the top left one, row by row and left to right, and
// takes those cells out of the grid. Expects a rectangle that CanMerge has accepted; it does no
// checks of its own. UndoMerge relies on the order in which the cells are listed here.
void TRVTableRows::DoMerge(int32_t, int32_t top_row, int32_t left_col, int32_t col_count, int32_t row_count,
                           TRVUndoMerge* undo_record, bool merge_best_widths) {
  TRVTableCellData* main = Cell(top_row, left_col);
  // Worked out before the loop, while the cells to be merged still stand in the grid.
  if (merge_best_widths) main->BestWidth = MergedBestWidth(top_row, left_col, col_count, row_count);
  for (int32_t r = top_row; r < top_row + row_count; ++r)
    for (int32_t c = left_col; c < left_col + col_count; ++c) {
      if (r == top_row && c == left_col) continue;
      TRVTableCellData* cell = Cell(r, c);
      // Slots already covered by a larger cell hold no cell of their own and have nothing to give.
      if (!cell) continue;
      // The number of items this cell hands over, which stays 0 for a cell without content. It has
      // to be read before AppendFrom moves the items, and it is what lets UndoMerge cut the merged
      // cell up again.
      int32_t given = 0;
      if (cell->HasContent(false)) {
        given = cell->ItemCount();
        main->AppendFrom(cell);
      }
      std::unique_ptr<TRVTableCellData> taken = GetItem(r)->TakeCell(c);
      // Without an undo record the cell taken out is freed at the end of this pass. With one, the
      // record becomes its owner.
      if (undo_record) {
        taken->MovingToUndoList(undo_record);
        undo_record->MergedCells.push_back(std::make_unique<TRVUndoMergeItem>(r, c, given, std::move(taken)));
      }
    }
  main->ColSpan = col_count;
  main->RowSpan = row_count;
}

// Walks the merged cells backwards and cuts each one's items off the end of the main cell. If the
// main cell had 2 items and the others gave 3 and 1, n goes from 6 to 5 and then to 2: item 5
// returns to the last cell, items 2 to 4 to the one before, and items 0 and 1 stay.
void TRVTableRows::UndoMerge(int32_t row, int32_t col, int32_t old_col_span, int32_t old_row_span,
                             std::vector<std::unique_ptr<TRVUndoMergeItem>>& merge_items, int32_t old_best_width) {
  TRVTableCellData* main = Cell(row, col);
  main->BestWidth = old_best_width;
  int32_t n = main->ItemCount();
  for (auto it = merge_items.rbegin(); it != merge_items.rend(); ++it) {
    TRVUndoMergeItem& m = **it;
    // The raw pointer is kept because ownership passes to the row two lines below, while the cell
    // is still needed to receive its items.
    TRVTableCellData* cell = m.Cell.get();
    cell->SetHost(HostDocument);
    GetItem(m.CellRow)->PutCell(m.CellCol, std::move(m.Cell)).reset();
    cell->MovingFromUndoList();
    n -= m.ItemCount;
    // Fewer items than were handed over means the counts no longer match the contents, and the
    // items could not be assigned to their cells.
    if (n < 0) throw EDocViewError("Cannot undo the merge: the merged cell has lost items");
    for (int32_t i = n; i < n + m.ItemCount; ++i) {
      auto* item = static_cast<TCustomRVItemInfo*>(main->Items().Objects(i));
      cell->Items().AddObject(main->Items().Get(i), item);
      // A table handed back stands in the cell it came from.
      if (auto* table = dynamic_cast<TRVTableItemInfo*>(item)) table->SetHostDocument(cell);
    }
  }
  // The items handed back leave the merged cell without being freed.
  for (int32_t i = main->ItemCount() - 1; i >= std::max(n, 0); --i) {
    // At this point both cells point at the same item, so the main cell's pointer is cleared
    // before its entry is deleted. Going from the end keeps the lower indexes valid.
    main->Items().PutObject(i, nullptr);
    main->Items().Delete(i);
  }
  main->ColSpan = old_col_span;
  main->RowSpan = old_row_span;
  merge_items.clear();
}

// Changes one span of a cell and records the old value first. There must be a cell starting at row
// and col, since it is used without a test.
void TRVTableRows::SetSpan(int32_t item_no, int32_t row, int32_t col, int32_t new_value, bool is_col_span) {
  TRVTableCellData* cell = Cell(row, col);
  // A reference to the chosen member, so the assignment at the end changes the cell itself.
  int32_t& span = is_col_span ? cell->ColSpan : cell->RowSpan;
  // An unchanged span leaves no undo record behind.
  if (span == new_value) return;
  if (auto* rec = RecordTableUndo<TRVUndoSpan>(HostDocument, item_no, true, is_col_span)) {
    rec->SpanIsColumn = is_col_span;
    rec->CellRow = row;
    rec->CellCol = col;
    rec->PriorSpan = span;
  }
  span = new_value;
}

// ---- Inserting -------------------------------------------------------------------------------------

void TRVTableRows::InsertRows(int32_t index, int32_t count, int32_t copy_index, bool divide_heights) {
  // An index equal to Count() is allowed and appends at the end. A copy_index of -1 means that no
  // row serves as a model.
  if (index < 0 || index > Count() || copy_index < -1 || copy_index >= Count() || count < 1) BadGridIndex();
  const int32_t item_no = ItemNoForUndo();
  TTerminators brackets(HostDocument, item_no);
  const int32_t cols = ColCount();
  // Marks the columns in which a cell from above runs through the place of insertion, so that the
  // new rows get no cells of their own there.
  std::vector<bool> covered(static_cast<size_t>(cols), false);
  if (index != Count()) {
    // Jumping to the column before the start of the cell found handles a wide cell once. Stepping
    // by single columns would enlarge its RowSpan again for every column it covers.
    for (int32_t c = cols - 1; c >= 0;) {
      int32_t mr = 0, mc = 0;
      TRVTableCellData* m = GetMainCell(index, c, mr, mc);
      // The cell starts above and still covers row index, so the new rows fall inside it. A cell
      // in row 1 with RowSpan 3 grows to 5 when 2 rows are inserted at index 2.
      if (mr < index) {
        for (int32_t k = mc; k < mc + m->ColSpan; ++k) covered[static_cast<size_t>(k)] = true;
        SetSpan(item_no, mr, mc, m->RowSpan + count, false);
      }
      c = mc - 1;
    }
  }
  // The model row moves down when the new rows go in above it or in its place: with index 2 and
  // count 3, row 2 is found at 5 afterwards.
  if (copy_index >= index) copy_index += count;
  if (auto* rec = RecordTableUndo<TRVUndoInsertTableRows>(HostDocument, item_no, true, true)) {
    rec->Inserting = false;
    rec->FirstRow = index;
    rec->Count = count;
  }
  // Comes after the spans were enlarged, because GetMainCell had to see the old grid. The cells
  // above index keep their row numbers.
  InsertRowsRaw(index, count);
  for (int32_t c = 0; c < cols;) {
    if (covered[static_cast<size_t>(c)]) {
      if (auto* rec = RecordTableUndo<TRVUndoFreeEmptyCell>(HostDocument, item_no, true, true)) {
        rec->Freeing = false;
        rec->CellRow = index;
        rec->RowSpan = count;
        rec->ColSpan = 1;
        rec->CellCol = c;
      }
      // The new rows come with a cell in each column; here those under the enlarged cell are
      // removed again.
      FreeCells(index, c, 1, count);
      ++c;
      continue;
    }
    TRVTableCellData* src = copy_index >= 0 ? Cell(copy_index, c) : nullptr;
    // Without a model row, or where no cell starts in it at this column, the cells created with
    // the new rows stay as they are.
    if (!src) {
      ++c;
      continue;
    }
    // The source shares its height with the new rows. A height of 90 with RowSpan 1 and count 2
    // becomes 90 * 1 / 3 = 30.
    if (divide_heights)
      SetCellIntPropertiesUndoable(OwnerTable, item_no, copy_index, c,
                                   {{"BestHeight", src->BestHeight * src->RowSpan / (count + src->RowSpan)}}, true,
                                   false);
    // The copies spread over the source's columns, but never into a column that a cell
    // from above covers in the new rows.
    int32_t spread = 1;
    while (spread < src->ColSpan && c + spread < cols && !covered[static_cast<size_t>(c + spread)]) ++spread;
    for (int32_t r = index; r < index + count; ++r) {
      AssignCellAttributesUndoable(OwnerTable, item_no, r, c, src, true, 1, src->RowSpan);
      if (spread > 1) {
        if (auto* rec = RecordTableUndo<TRVUndoSpreadOverEmptyCells>(HostDocument, item_no, true, true)) {
          rec->Spreading = false;
          rec->CellRow = r;
          rec->CellCol = c;
          rec->SpanCount = spread;
        }
        SpreadOverEmptyCells(r, c, spread);
      }
    }
    // Skips the columns the copies now span. For a source in column 1 with ColSpan 3 and column 3
    // covered, spread is 2 and the loop goes on at column 3, in the covered branch.
    c += spread;
  }
}

void TRVTableRows::InsertCols(int32_t index, int32_t count, int32_t copy_index, bool divide_widths) {
  const int32_t cols = ColCount();
  if (index < 0 || index > cols || copy_index < -1 || copy_index >= cols || count < 1) BadGridIndex();
  const int32_t item_no = ItemNoForUndo();
  TTerminators brackets(HostDocument, item_no);
  // Marks the rows in which a cell from the left runs across the place of insertion; they get
  // empty entries instead of new cells.
  std::vector<bool> marked(static_cast<size_t>(Count()), false);
  if (index != cols) {
    // Goes up by whole cells, so a cell several rows high is widened once.
    for (int32_t r = Count() - 1; r >= 0;) {
      int32_t mr = 0, mc = 0;
      TRVTableCellData* m = GetMainCell(r, index, mr, mc);
      // The cell starts to the left and reaches over index, so the new columns widen it. ColSpan 2
      // in column 1 becomes 3 when one column is inserted at index 2.
      if (mc < index) {
        for (int32_t k = mr; k < mr + m->RowSpan; ++k) marked[static_cast<size_t>(k)] = true;
        SetSpan(item_no, mr, mc, m->ColSpan + count, true);
      }
      r = mr - 1;
    }
  }
  // Looked up in rows not yet widened, so the copy column keeps its old index.
  auto insert_empty = [&](int32_t r) {
    if (auto* rec = RecordTableUndo<TRVUndoInsertEmptyCell>(HostDocument, item_no, true, true)) {
      rec->Inserting = false;
      rec->CellRow = r;
      rec->CellCol = index;
      rec->ColsPerRow = count;
      rec->RowsCount = 1;
    }
    InsertEmptyCells(r, index, count, 1);
  };
  if (Count() == 0) {
    // Columns added to a grid without rows are the columns of its next rows, undone like
    // any other.
    if (auto* rec = RecordTableUndo<TRVUndoInsertEmptyCell>(HostDocument, item_no, true, true)) {
      rec->Inserting = false;
      rec->CellRow = 0;
      rec->CellCol = index;
      rec->ColsPerRow = count;
      rec->RowsCount = 0;
    }
    InsertEmptyCells(0, index, count, 0);
    // The grid has no rows to fill, so the column count was all there was to change.
    return;
  }
  auto insert_cell = [&](int32_t r) {
    if (auto* rec = RecordTableUndo<TRVUndoInsertTableCell>(HostDocument, item_no, true, true)) {
      rec->Inserting = false;
      rec->CellRow = r;
      rec->CellCol = index;
    }
    GetItem(r)->InsertCell(index);
  };
  for (int32_t r = 0; r < Count();) {
    if (marked[static_cast<size_t>(r)]) {
      insert_empty(r);
      ++r;
      continue;
    }
    TRVTableCellData* src = copy_index >= 0 ? Cell(r, copy_index) : nullptr;
    if (!src) {
      for (int32_t k = 0; k < count; ++k) insert_cell(r);
      ++r;
      continue;
    }
    const int32_t src_col = copy_index;
    // Done before the new cells go in, while the source still stands at its old column. A width of
    // 120 with ColSpan 1 and count 2 becomes 120 * 1 / 3 = 40.
    if (divide_widths)
      SetCellIntPropertiesUndoable(OwnerTable, item_no, r, src_col,
                                   {{"BestWidth", src->BestWidth * src->ColSpan / (count + src->ColSpan)}}, true, true);
    // The copies reach down the source's rows, but never into a row where a cell from the
    // left already widened over the new columns.
    int32_t span = 1;
    while (span < src->RowSpan && r + span < Count() && !marked[static_cast<size_t>(r + span)]) ++span;
    // Each new cell goes in at the same index and pushes the earlier ones to the right, so the one
    // just inserted can be addressed at index.
    for (int32_t k = 0; k < count; ++k) {
      insert_cell(r);
      AssignCellAttributesUndoable(OwnerTable, item_no, r, index, src, true, src->ColSpan, 1);
      SetSpan(item_no, r, index, span, false);
    }
    // The rows under the copies need entries too, or they would end up with fewer columns than the
    // row the copies start in.
    for (int32_t rr = r + 1; rr < r + span; ++rr) insert_empty(rr);
    r += span;
  }
}

// ---- Deleting --------------------------------------------------------------------------------------

void TRVTableRows::DeleteRows(int32_t index, int32_t count, bool decrease_heights) {
  if (index < 0 || index >= Count() || count <= 0 || (index == 0 && count > Count())) BadGridIndex();
  // A count that runs past the last row is cut: with 5 rows, index 3 and count 9, two rows go.
  // From index 0 such a count was already rejected above.
  count = std::min(count, Count() - index);
  const int32_t item_no = ItemNoForUndo();
  TTerminators brackets(HostDocument, item_no);
  const int32_t end = index + count, cols = ColCount();
  // First pass: cells that start inside the deleted rows but reach below them are split at end, so
  // that their lower part stays as a cell of its own. If no rows remain below, there is nothing to
  // keep.
  if (end < Count()) {
    for (int32_t c = cols - 1; c >= 0;) {
      int32_t mr = 0, mc = 0;
      TRVTableCellData* m = GetMainCell(end - 1, c, mr, mc);
      // Deleting rows 1 and 2 with a cell in row 2 of RowSpan 3 splits it at row 3, and rows 3 and
      // 4 keep a cell. Cells starting above index are left for the second pass.
      if (mr >= index && mr + m->RowSpan > end) {
        if (auto* rec = RecordTableUndo<TRVUndoCellSpitHorz>(HostDocument, item_no, true, false)) {
          rec->Splitting = false;
          rec->ShrinkHeight = decrease_heights;
          rec->CellRow = mr;
          rec->CellCol = mc;
          rec->SplitRow = end;
          rec->PriorBestHeight = m->BestHeight;
        }
        SplitCellHorz(mr, mc, end, decrease_heights);
      }
      c = mc - 1;
    }
  }
  // Second pass: cells that start above the deleted rows and reach into them are shortened.
  for (int32_t c = cols - 1; c >= 0;) {
    int32_t mr = 0, mc = 0;
    TRVTableCellData* m = GetMainCell(index, c, mr, mc);
    if (mr < index) {
      const int32_t old = m->RowSpan;
      // Deleting rows 1 and 2, a cell in row 0 with RowSpan 5 ends beyond them and loses both,
      // leaving 3. One with RowSpan 2 ends among them and is cut at index, leaving 1.
      const int32_t span = mr + old - 1 > end - 1 ? old - count : index - mr;
      if (decrease_heights)
        SetCellIntPropertiesUndoable(OwnerTable, item_no, mr, mc, {{"BestHeight", span * m->BestHeight / old}}, true,
                                     false);
      SetSpan(item_no, mr, mc, span, false);
    }
    c = mc - 1;
  }
  // The record is made after the splits and the span changes, and RemoveRows then moves the
  // deleted rows into it.
  auto* rec = RecordTableUndo<TRVUndoDeleteRows>(HostDocument, item_no, true, true);
  if (rec) {
    rec->Deleting = false;
    rec->FirstRow = index;
    rec->Count = count;
  }
  RemoveRows(item_no, index, count, rec);
}

// Works like DeleteRows turned by a quarter: split the cells that reach out to the right, narrow
// those that come in from the left, then remove the columns.
void TRVTableRows::DeleteCols(int32_t index, int32_t count, bool decrease_widths) {
  const int32_t cols = ColCount();
  if (index < 0 || index >= cols || count <= 0 || (index == 0 && count > cols)) BadGridIndex();
  count = std::min(count, cols - index);
  const int32_t item_no = ItemNoForUndo();
  TTerminators brackets(HostDocument, item_no);
  const int32_t end = index + count;
  if (end < cols) {
    for (int32_t r = Count() - 1; r >= 0;) {
      int32_t mr = 0, mc = 0;
      TRVTableCellData* m = GetMainCell(r, end - 1, mr, mc);
      // The cell starts inside the deleted columns and goes on past them, so the part from end
      // onwards must become a separate cell before the columns go.
      if (mc >= index && mc + m->ColSpan > end) {
        if (auto* rec = RecordTableUndo<TRVUndoCellSpitVert>(HostDocument, item_no, true, true)) {
          rec->Splitting = false;
          rec->ShrinkWidth = decrease_widths;
          rec->CellRow = mr;
          rec->CellCol = mc;
          rec->SplitCol = end;
          // The width is stored because the split divides whole numbers, and adding the parts up
          // again need not give the old value.
          rec->PriorBestWidth = m->BestWidth;
        }
        SplitCellVert(mr, mc, end, decrease_widths);
      }
      r = mr - 1;
    }
  }
  for (int32_t r = Count() - 1; r >= 0;) {
    int32_t mr = 0, mc = 0;
    TRVTableCellData* m = GetMainCell(r, index, mr, mc);
    if (mc < index) {
      const int32_t old = m->ColSpan;
      // Past the deleted columns the cell loses all count of them; otherwise it is cut back to end
      // just before index.
      const int32_t span = mc + old - 1 > end - 1 ? old - count : index - mc;
      if (decrease_widths)
        SetCellIntPropertiesUndoable(OwnerTable, item_no, mr, mc, {{"BestWidth", span * m->BestWidth / old}}, true,
                                     true);
      SetSpan(item_no, mr, mc, span, true);
    }
    r = mr - 1;
  }
  auto* rec = RecordTableUndo<TRVUndoDeleteCols>(HostDocument, item_no, true, true);
  if (rec) {
    rec->Deleting = false;
    rec->FirstCol = index;
    rec->Count = count;
  }
  RemoveCols(item_no, index, count, rec);
}

// ---- Clearing --------------------------------------------------------------------------------------

void TRVTableRows::ClearCells(std::vector<std::unique_ptr<TRVTableCellData>>* saved_cells,
                              const std::vector<int32_t>& row_indexes, const std::vector<int32_t>& col_indexes,
                              TRVUndoInfo* undo_record) {
  // The two lists are read in pairs, one row and one column for each cell; surplus entries in the
  // longer list are ignored.
  const size_t n = std::min(row_indexes.size(), col_indexes.size());
  for (size_t i = 0; i < n; ++i) {
    const int32_t r = row_indexes[i], c = col_indexes[i];
    TRVTableCellData* cell = Cell(r, c);
    if (!cell) continue;
    // With no list to save into, the cell is emptied in place and given one text item, so that it
    // is not left without items.
    if (!saved_cells) {
      cell->Clear();
      cell->AddTextItem("", 0, 0);
      continue;
    }
    TRVTableRow* row = GetItem(r);
    // To be undoable, the cell is exchanged as a whole: a new one with the same attributes,
    // geometry and spans takes its slot, and the old one goes to the saved list with its contents.
    std::unique_ptr<TRVTableCellData> fresh = NewCell(row);
    fresh->AssignAttributesFrom(cell, true, 1, 1);
    fresh->AssignGeometryFrom(cell);
    fresh->RowSpan = cell->RowSpan;
    fresh->ColSpan = cell->ColSpan;
    std::unique_ptr<TRVTableCellData> old = row->PutCell(c, std::move(fresh));
    old->MovingToUndoList(undo_record);
    saved_cells->push_back(std::move(old));
  }
}

void TRVTableRows::RestoreClearedCells(std::vector<std::unique_ptr<TRVTableCellData>>& saved_cells,
                                       const std::vector<int32_t>& row_indexes,
                                       const std::vector<int32_t>& col_indexes) {
  const size_t n = std::min({row_indexes.size(), col_indexes.size(), saved_cells.size()});
  for (size_t i = 0; i < n; ++i) {
    std::unique_ptr<TRVTableCellData> cell = std::move(saved_cells[i]);
    if (!cell) continue;
    // Kept because the row takes ownership of the cell, which must stand in its slot before
    // MovingFromUndoList is called.
    TRVTableCellData* back = cell.get();
    back->SetHost(HostDocument);
    GetItem(row_indexes[i])->PutCell(col_indexes[i], std::move(cell)).reset();
    back->MovingFromUndoList();
  }
  saved_cells.clear();
}

// ---- Raw steps ---------------------------------------------------------------------------------------

void TRVTableRows::DetachCells(int32_t row, int32_t col, int32_t col_count, int32_t row_count,
                               TRVUndoInfo* undo_record) {
  // Tells the cells that they go to the undo record while they still stand in the grid; taking
  // them out is left to the caller, as in RemoveRows.
  for (int32_t r = row; r < row + row_count; ++r)
    for (int32_t c = col; c < col + col_count; ++c)
      if (TRVTableCellData* cell = Cell(r, c)) cell->MovingToUndoList(undo_record);
}

// Cells back from the undo history stand in the document the table stands in now: the one they
// left may be gone (the closed editor of an outer cell).
void TRVTableRows::ReattachCells(int32_t row, int32_t col, int32_t col_count, int32_t row_count) {
  // The list items coming back are numbered once, at the end.
  std::optional<TRVMarkerRecalcBatch> renumber_once;
  // Stays in force until the function returns. Without a host document there is nothing to batch.
  if (HostDocument) renumber_once.emplace(HostDocument);
  for (int32_t r = row; r < row + row_count; ++r) {
    TRVTableRow* line = GetItem(r);
    for (int32_t c = col; c < col + col_count; ++c)
      if (TRVTableCellData* cell = line->Items(c)) {
        // In its place and in the document first: what it holds looks up its parents.
        cell->OwnerList = line;
        cell->SetHost(HostDocument);
        cell->MovingFromUndoList();
      }
  }
}

void TRVTableRows::InsertRowsRaw(int32_t index, int32_t count) {
  const int32_t cols = ColCount();
  for (int32_t i = 0; i < count; ++i) InsertRow(index + i, cols);
}

void TRVTableRows::DeleteRowsRaw(int32_t index, int32_t count) {
  // The rows below move up after each removal, so the next one to delete is again at index.
  for (int32_t i = 0; i < count; ++i) TakeRow(index).reset();
}

// Widens one cell over its right-hand neighbours and frees those, contents included. UnspreadCell
// puts new cells in their slots, not the freed ones.
void TRVTableRows::SpreadOverEmptyCells(int32_t row, int32_t col, int32_t count) {
  Cell(row, col)->ColSpan = count;
  for (int32_t c = col + 1; c < col + count; ++c) GetItem(row)->FreeCell(c);
}

void TRVTableRows::UnspreadCell(int32_t row, int32_t col, int32_t count) {
  Cell(row, col)->ColSpan = 1;
  TRVTableRow* line = GetItem(row);
  for (int32_t c = col + 1; c < col + count; ++c) line->PutCell(c, NewCell(line)).reset();
}

void TRVTableRows::FreeCells(int32_t row, int32_t col, int32_t col_count, int32_t row_count) {
  for (int32_t r = row; r < row + row_count; ++r)
    for (int32_t c = col; c < col + col_count; ++c) GetItem(r)->FreeCell(c);
}

// The reverse of FreeCells as far as the slots go: each gets a new cell, and one that still stood
// there is dropped.
void TRVTableRows::CreateCells(int32_t row, int32_t col, int32_t col_count, int32_t row_count) {
  for (int32_t r = row; r < row + row_count; ++r) {
    TRVTableRow* line = GetItem(r);
    for (int32_t c = col; c < col + col_count; ++c) line->PutCell(c, NewCell(line)).reset();
  }
}

// Adds entries that hold no cell, for places covered by a cell from another row or column. The
// caller has to widen or place that covering cell.
void TRVTableRows::InsertEmptyCells(int32_t row, int32_t col, int32_t col_count, int32_t row_count) {
  // A grid without rows only counts the columns its next rows get.
  if (rows_.empty()) empty_cols_ += col_count;
  for (int32_t r = row; r < row + row_count; ++r)
    for (int32_t k = 0; k < col_count; ++k) GetItem(r)->InsertEmpty(col);
}

void TRVTableRows::RemoveEntries(int32_t row, int32_t col, int32_t col_count, int32_t row_count) {
  if (rows_.empty()) empty_cols_ = std::max(empty_cols_ - col_count, 0);
  // Removing at the same col is enough, because the entries to its right close up each time.
  for (int32_t r = row; r < row + row_count; ++r)
    for (int32_t k = 0; k < col_count; ++k) GetItem(r)->RemoveEntry(col).reset();
}

void TRVTableRows::SplitCellHorz(int32_t row, int32_t col, int32_t split_row, bool adjust_height) {
  TRVTableCellData* cell = Cell(row, col);
  const int32_t old_span = cell->RowSpan, old_height = cell->BestHeight;
  // The rows from split_row down go to the lower cell: a cell in row 1 with RowSpan 4, split at
  // row 3, gives 1 + 4 - 3 = 2.
  const int32_t lower_span = row + old_span - split_row;
  TRVTableRow* line = GetItem(split_row);
  std::unique_ptr<TRVTableCellData> lower = NewCell(line);
  lower->AssignAttributesFrom(cell, true, 1, 1);
  lower->ColSpan = cell->ColSpan;
  lower->RowSpan = lower_span;
  lower->BestHeight = lower_span * old_height / old_span;
  line->PutCell(col, std::move(lower)).reset();
  // Uses the height read at the start. For a height of 80 and spans of 4 and 2, both parts get 40;
  // without adjust_height the upper cell keeps 80.
  if (adjust_height) cell->BestHeight = (old_span - lower_span) * old_height / old_span;
  cell->RowSpan -= lower_span;
}

void TRVTableRows::UnsplitCellHorz(int32_t row, int32_t col, int32_t split_row, int32_t old_best_height) {
  TRVTableCellData* cell = Cell(row, col);
  TRVTableCellData* lower = Cell(split_row, col);
  // The old height is passed in, since the two parts may not add up to it: 50 split over 2 and 1
  // of 3 rows gives 33 and 16.
  cell->BestHeight = old_best_height;
  // Has to come before FreeCell, which destroys the lower cell.
  cell->RowSpan += lower->RowSpan;
  GetItem(split_row)->FreeCell(col);
}

void TRVTableRows::SplitCellVert(int32_t row, int32_t col, int32_t split_col, bool adjust_width) {
  TRVTableCellData* cell = Cell(row, col);
  const int32_t old_span = cell->ColSpan, old_width = cell->BestWidth;
  // A cell in column 2 with ColSpan 3, split at column 4, leaves 2 + 3 - 4 = 1 column to the right
  // part. The contents stay in the left one.
  const int32_t right_span = col + old_span - split_col;
  TRVTableRow* line = GetItem(row);
  std::unique_ptr<TRVTableCellData> right = NewCell(line);
  right->AssignAttributesFrom(cell, true, 1, 1);
  right->RowSpan = cell->RowSpan;
  right->ColSpan = right_span;
  right->BestWidth = right_span * old_width / old_span;
  line->PutCell(split_col, std::move(right)).reset();
  if (adjust_width) cell->BestWidth = (old_span - right_span) * old_width / old_span;
  cell->ColSpan -= right_span;
}

void TRVTableRows::UnsplitCellVert(int32_t row, int32_t col, int32_t split_col, int32_t old_best_width) {
  TRVTableCellData* cell = Cell(row, col);
  TRVTableCellData* right = Cell(row, split_col);
  cell->BestWidth = old_best_width;
  cell->ColSpan += right->ColSpan;
  GetItem(row)->FreeCell(split_col);
}

void TRVTableRows::RemoveRows(int32_t, int32_t index, int32_t count, TRVUndoDeleteRows* undo_record) {
  if (!undo_record) {
    DeleteRowsRaw(index, count);
    return;
  }
  // Runs before the rows are taken out, because it finds the cells through their place in the
  // grid.
  DetachCells(index, 0, ColCount(), count, undo_record);
  // The rows are stored from top to bottom, and RestoreRows counts on that order.
  for (int32_t i = 0; i < count; ++i) undo_record->HeldRows.push_back(TakeRow(index));
}

void TRVTableRows::RemoveCols(int32_t, int32_t index, int32_t count, TCustomRVUndoWithCells* undo_record) {
  for (int32_t r = 0; r < Count(); ++r) {
    TRVTableRow* line = GetItem(r);
    // From right to left, so the indexes still to be removed stay valid. It also fixes the order
    // in HeldCells: columns 2 to 4 are stored as 4, 3, 2, and RestoreCols, inserting each at 2,
    // gets them back in place.
    for (int32_t c = index + count - 1; c >= index; --c) {
      std::unique_ptr<TRVTableCellData> cell = line->RemoveEntry(c);
      if (!undo_record) continue;
      if (cell) cell->MovingToUndoList(undo_record);
      // Entries without a cell are stored as null, so every row adds the same number of entries
      // and RestoreCols can tell the rows apart.
      undo_record->HeldCells.push_back(std::move(cell));
    }
  }
}

void TRVTableRows::RestoreRows(int32_t index, std::vector<std::unique_ptr<TRVTableRow>>& row_list) {
  const int32_t n = static_cast<int32_t>(row_list.size());
  // Inserting at the same index from the last row to the first brings the rows back in their old
  // order.
  for (auto it = row_list.rbegin(); it != row_list.rend(); ++it) {
    (*it)->AdoptCells();
    InsertRowObject(index, std::move(*it));
  }
  row_list.clear();
  // Waits until the rows are all back, so that the cells are reattached in a complete grid.
  ReattachCells(index, 0, ColCount(), n);
}

void TRVTableRows::RestoreCols(int32_t index, std::vector<std::unique_ptr<TRVTableCellData>>& cell_list) {
  // Also keeps the division below from dividing by zero.
  if (Count() == 0) return;
  // The number of columns to restore: 12 stored entries in a grid of 4 rows make 3 for each row.
  const size_t n = cell_list.size() / static_cast<size_t>(Count());
  for (int32_t r = 0; r < Count(); ++r) {
    TRVTableRow* line = GetItem(r);
    for (size_t k = 0; k < n; ++k) {
      std::unique_ptr<TRVTableCellData>& cell = cell_list[static_cast<size_t>(r) * n + k];
      if (cell) cell->SetHost(HostDocument);
      // A null entry goes in as well and becomes a slot without a cell, as it was before the
      // deletion.
      line->InsertCellObject(index, std::move(cell));
    }
  }
  cell_list.clear();
  // In their places: what the cells hold looks up its parents.
  ReattachCells(0, index, static_cast<int32_t>(n), Count());
}

}  // namespace pelvar
