// The table item: grid, grid operations and output (see RVTable.h).
#include "richtext/edit/RVTable.h"

#include <algorithm>
#include <cmath>

#include "platform/sysutils.h"
#include "richtext/edit/RVERVData.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/edit/RVTableUndo.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVBounds.h"

namespace pelvar {

namespace {

// Shared range check failure for the rows, the grid and the table item. Because it does not
// return, callers that hand back a value need no statement after it.
[[noreturn]] void BadIndex() { throw EDocViewError("Invalid row or column index"); }

// Declared ahead because the two numbering checks below need it, while its body needs the table's
// cell walk and stands near the end of the file.
void ForEachNestedMarker(TCustomRVItemInfo* item, const std::function<void(TCustomRVData*, int32_t)>& proc);

// Whether the document's lists still number within the 32-bit range without the list markers
// of the table's cells that start in rows r0..r1 and columns c0..c1 (their nested tables too):
// a deleted list item that restarted the numbering lets the items after it number on.
bool NumberingFitsWithoutCells(TRVTableItemInfo* table, TCustomRVData* host, int32_t r0, int32_t r1, int32_t c0,
                               int32_t c1) {
  // A table outside a document takes part in no numbering, so there is nothing that could run past
  // the range.
  if (!host) return true;
  // Only pointers are collected here and nothing leaves its cell, so a refused deletion leaves the
  // document untouched.
  std::vector<const TRVMarkerItemInfo*> gone;
  // A cell open in its editor holds its items in the editor's document.
  int32_t edited_row = -1, edited_col = -1;
  TRVTableInplaceEdit* editor = table->GetEditedCellPos(edited_row, edited_col);
  // The range is cut to the grid, because a deletion may name more rows than follow. With index 2
  // and count 10 in a table of 4 rows, r1 is 11 and rows 2 and 3 are looked at.
  for (int32_t r = std::max(r0, 0); r <= r1 && r < table->RowCount(); ++r)
    for (int32_t c = std::max(c0, 0); c <= c1 && c < table->ColCount(); ++c) {
      TCustomRVData* cell = table->GetCells(r, c);
      if (!cell) continue;
      // DeleteRows and DeleteCols ask this question before they close the cell editor, so an open
      // cell must be read from the editor's document. The cell itself would not show the list
      // items being deleted.
      if (editor && r == edited_row && c == edited_col) cell = editor->RVData.get();
      for (int32_t i = 0; i < cell->ItemCount(); ++i) {
        TCustomRVItemInfo* item = cell->GetItem(i);
        if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(item))
          gone.push_back(m);
        else
          ForEachNestedMarker(item, [&gone](TCustomRVData* d, int32_t k) {
            // The cast relies on ForEachNestedMarker reporting only items whose StyleNo is
            // rvsListMarker.
            gone.push_back(static_cast<TRVMarkerItemInfo*>(d->GetItem(k)));
          });
      }
    }
  return RVDocumentNumberingFitsWithout(host, gone);
}

// Whether the document's lists still number within the 32-bit range once the cells of the
// range merge into its top left one: the list items of the other cells (their nested tables
// too) come right after that cell's own, and may come before a later cell's restart.
bool NumberingFitsAfterMerge(TRVTableItemInfo* table, TCustomRVData* host, int32_t top_row, int32_t left_col,
                             int32_t col_span, int32_t row_span) {
  TRVDocumentMarkers* markers = host ? host->GetMarkers(false) : nullptr;
  TRVTableCellData* main = table->GetCells(top_row, left_col);
  // With no marker list there is no numbering to check, and without a cell at the top left corner
  // there is no cell for the others to move into.
  if (!markers || !main) return true;
  std::vector<TRVMarkerItemInfo*> moving;
  // Row by row and then by column, so that the moving markers are collected in document order. The
  // order list built below depends on this.
  for (int32_t r = top_row; r < top_row + row_span && r < table->RowCount(); ++r)
    for (int32_t c = left_col; c < left_col + col_span && c < table->ColCount(); ++c) {
      TRVTableCellData* cell = table->GetCells(r, c);
      if (!cell || cell == main) continue;
      for (int32_t i = 0; i < cell->ItemCount(); ++i) {
        TCustomRVItemInfo* item = cell->GetItem(i);
        if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(item)) {
          // Only markers that take part in the document's numbering matter; others would add list
          // items to the trial order that are not counted now.
          if (markers->Contains(m)) moving.push_back(m);
        } else {
          ForEachNestedMarker(item, [&](TCustomRVData* d, int32_t k) {
            auto* nm = static_cast<TRVMarkerItemInfo*>(d->GetItem(k));
            if (markers->Contains(nm)) moving.push_back(nm);
          });
        }
      }
    }
  if (moving.empty()) return true;
  // The copy is sorted by address only to make the lookup in moves fast. The vector moving must
  // keep its document order, since it is inserted into the trial order as it stands.
  std::vector<TRVMarkerItemInfo*> sorted = moving;
  std::sort(sorted.begin(), sorted.end());
  const auto moves = [&sorted](const TRVMarkerItemInfo* m) {
    return std::binary_search(sorted.begin(), sorted.end(), const_cast<TRVMarkerItemInfo*>(m));
  };
  std::vector<TRVMarkerItemInfo*> order;
  for (TRVMarkerItemInfo* m : markers->Items())
    if (!moves(m)) order.push_back(m);
  // Searches back from the last item of the main cell for a marker that is numbered and stays. The
  // moved markers belong right behind it. Say the order is M1 in the main cell, X in a cell to its
  // right outside the range, M2 in the merged cell below: M2 is taken out, M1 is found, and the
  // order tried is M1, M2, X.
  const TRVMarkerItemInfo* after = main->FindPreviousMarkerIf(
      main->ItemCount() - 1, [&](const TRVMarkerItemInfo* p) { return markers->Contains(p) && !moves(p); });
  auto at = after ? std::find(order.begin(), order.end(), after) : order.end();
  // When no staying marker comes at or before the end of the main cell, the moved ones go to the
  // head of the order.
  order.insert(at == order.end() ? order.begin() : at + 1, moving.begin(), moving.end());
  return RVNumberingFitsInOrder(host, order);
}

// The four visible sides of a cell as the published object "VisibleBorders".
class TCellBorders : public TPersistent {
 public:
  // Keeps a pointer to the cell's own array rather than a copy, so reading the property from a
  // stream changes the cell directly. The array must outlive this object. Its index order is left,
  // top, right, bottom.
  explicit TCellBorders(bool* sides) : sides_(sides) {}
  void DefinePublished(TPublishedProperties& props) override {
    props.Boolean("Left", sides_[0], true);
    props.Boolean("Top", sides_[1], true);
    props.Boolean("Right", sides_[2], true);
    props.Boolean("Bottom", sides_[3], true);
  }

 private:
  bool* sides_;
};

}  // namespace

// The table's four visible sides as the published object "VisibleBorders" (sides in the order they
// are streamed).
class TRVBooleanRectHolder : public TPersistent {
 public:
  // Uses the same array layout as the cell's holder, with 0 left, 1 top, 2 right and 3 bottom.
  // Only the order of publishing differs, which is why the indexes below run 0, 2, 1, 3.
  explicit TRVBooleanRectHolder(bool* sides) : sides_(sides) {}
  void DefinePublished(TPublishedProperties& props) override {
    props.Boolean("Left", sides_[0], true);
    props.Boolean("Right", sides_[2], true);
    props.Boolean("Top", sides_[1], true);
    props.Boolean("Bottom", sides_[3], true);
  }

 private:
  bool* sides_;
};

// Orders places row by row, then by column. Place (1, 4) against (2, 0) gives 1 - 2 = -1, so it
// comes first whatever the columns are. The argument must be a table location too, because the
// cast is not checked.
int32_t TRVTableStoreSubRVData::Compare(const TRVStoreSubRVData* other) const {
  auto* o = static_cast<const TRVTableStoreSubRVData*>(other);
  return Row != o->Row ? Row - o->Row : Col - o->Col;
}

// ---- Cells ---------------------------------------------------------------------------------------

TRVTableCellData::TRVTableCellData(TRVTableRow* owner_list, TRVTableItemInfo* table, TCustomRVData* host)
    : OwnerList(owner_list), borders_(std::make_unique<TCellBorders>(VisibleBorders)), table_(table), host_(host) {
  State = 0;
  // A new cell holds one empty text item, so it can be laid out and edited at once. Importers
  // clear it through RVCreateTableItem, and Inserting puts it back in cells that are still without
  // items.
  AddTextItem("", 0, 0);
}

// The cell's list markers leave the document's marker list as they are freed.
TRVTableCellData::~TRVTableCellData() = default;

namespace {

// An empty picture counts as no picture, so the result is either a filled copy owned by the caller
// or null.
std::unique_ptr<TGraphic> CopyGraphic(TGraphic* g) { return g && !g->Empty() ? RVCopyGraphic(g) : nullptr; }

// "BackgroundImg" of a table or a cell: the picture's class name, then the picture. A class this
// program does not know is skipped (nil).
std::unique_ptr<TGraphic> ReadBackgroundImg(TStream& s) {
  int32_t len = 0;
  s.ReadBuffer(&len, 4);
  // The length is checked before the string is made, so a damaged stream cannot ask for a huge or
  // negative size.
  if (len < 0 || len > 255) throw EReadError("Invalid picture class name in the table stream");
  AnsiString name(static_cast<size_t>(len), '\0');
  if (len) s.ReadBuffer(name.data(), len);
  std::unique_ptr<TGraphic> g = RVCreateGraphic(name);
  if (!g) {
    // The picture's data starts with its size in 4 bytes, which lets a picture of an unknown class
    // be stepped over so that the properties after it can still be read. A size of 500 with only
    // 200 bytes left is refused before the jump.
    int32_t size = 0;
    s.ReadBuffer(&size, 4);
    if (size < 0 || size > s.Size() - s.Position()) throw EReadError("Invalid picture in the table stream");
    s.Seek(size, TSeekOrigin::soCurrent);
    return nullptr;
  }
  RVFLoadPictureBinary(s, *g);
  return g;
}

// Writes the length, the class name and the picture in the order in which ReadBackgroundImg takes
// them. A change to one of the two needs the same change in the other.
void WriteBackgroundImg(TStream& s, TGraphic& picture) {
  const AnsiString name = RVGraphicClassName(&picture);
  const int32_t len = static_cast<int32_t>(name.size());
  s.WriteBuffer(&len, 4);
  if (len) s.WriteBuffer(name.data(), len);
  RVFSavePictureBinary(s, picture);
}

}  // namespace

// Common end of the cell's background changes. A background object that holds nothing any more is
// freed, so callers must not keep using a Background pointer they read before this call. An open
// editor of this cell is repainted as well, since it shows the cell while it is open.
void TRVTableCellData::BackgroundChanged() {
  if (Background && Background->IsEmpty()) Background.reset();
  if (table_ && table_->CellEditor && table_->CellEditor->Cell == this) table_->CellEditor->update();
  if (auto* f = dynamic_cast<TCustomRVFormattedData*>(host_)) f->InvalidateControl();
}

void TRVTableCellData::AssignBackgroundImage(std::unique_ptr<TGraphic> picture) {
  if (picture && picture->Empty()) picture.reset();
  // The background object is made only for a real picture, so clearing a cell that has none does
  // not create one.
  if (!Background && picture) Background = std::make_unique<TRVBackground>(false);
  if (Background) {
    // Takes charge of the previous picture before it is replaced and frees it at the end of the
    // block. Without this nothing here would free it.
    std::unique_ptr<TGraphic> old(Background->Image());
    Background->AssignImage(picture.release(), this, false);
  }
  BackgroundChanged();
}

// Hands the picture to the caller without copying it, which lets an undo record keep the original.
// The background is told to forget the picture first, so that it has only one owner.
std::unique_ptr<TGraphic> TRVTableCellData::TakeBackgroundImage() {
  if (!Background || !Background->Image()) return nullptr;
  std::unique_ptr<TGraphic> old(Background->Image());
  Background->AssignImage(nullptr, this, false);
  BackgroundChanged();
  return old;
}

// The cell stores its own copy and the caller keeps the picture it passed. Passing the cell's own
// picture ends early, as it would only be copied over itself.
void TRVTableCellData::SetBackgroundImage(TGraphic* value) {
  if (value && value == BackgroundImage()) return;
  AssignBackgroundImage(CopyGraphic(value));
}

void TRVTableCellData::SetBackgroundStyle(TRVItemBackgroundStyle value) {
  if (value == BackgroundStyle()) return;
  // A plain colour background needs no object, so one is made only for the other styles.
  // BackgroundChanged frees it again once it is empty.
  if (!Background && value != rvbsColor) Background = std::make_unique<TRVBackground>(false);
  if (Background) Background->SetItemBackStyle(value);
  BackgroundChanged();
}

TRVOptions TRVTableCellData::GetOptions() {
  TCustomRVData* source = host_;
  // A cell held by the undo history is cut off from its grid, so it takes the options of the
  // document that the history belongs to. Whatever the source, rvoClientTextWidth is removed from
  // the answer.
  if (UndoHolder && UndoHolder->Owner && UndoHolder->Owner->Document) source = UndoHolder->Owner->Document;
  TRVOptions o = source ? source->GetOptions() : TCustomRVData::GetOptions();
  return o.Exclude(rvoClientTextWidth);
}

// A cell without a row, such as one held by the undo history, answers a fixed set of flags.
uint16_t TRVTableCellData::GetFlags() { return OwnerList ? OwnerList->Flags : uint16_t{0x0412}; }

// Cells do not store their position, since inserting and deleting would shift it. It is found by
// comparing pointers: first the row against OwnerList, then the cells of that row only. A cell in
// the undo history gets no location.
void TRVTableCellData::GetParentInfo(int32_t& parent_item_no, std::unique_ptr<TRVStoreSubRVData>& location) {
  parent_item_no = table_ ? table_->GetItemNoInParent() : -1;
  location.reset();
  if (!table_ || UndoHolder) return;
  const TRVTableRows& rows = table_->Rows();
  for (int32_t r = 0; r < rows.Count(); ++r)
    if (rows.GetItem(r) == OwnerList)
      for (int32_t c = 0; c < OwnerList->Count(); ++c)
        if (OwnerList->Items(c) == this) {
          location = std::make_unique<TRVTableStoreSubRVData>(r, c);
          return;
        }
}

TCustomRVData* TRVTableCellData::Edit() {
  int32_t item_no = -1;
  std::unique_ptr<TRVStoreSubRVData> location;
  GetParentInfo(item_no, location);
  auto* at = dynamic_cast<TRVTableStoreSubRVData*>(location.get());
  // A cell that is not placed in a grid, or whose table is not an item of a document, cannot be
  // opened in an editor and is edited directly.
  if (!at || item_no < 0) return this;
  table_->ChooseCell(at->Row, at->Col);
  // ChooseCell may open the editor, and the cell's items then stand in the editor's document. That
  // document is the one to edit, not the cell itself.
  if (TCustomRVFormattedData* edited = table_->EditedCellDocument(this)) return edited;
  return View();
}

void TRVTableCellData::DoItemHint(TCustomRVData* rvdata, int32_t item_no, AnsiString& hint) {
  TCustomRVData* root = GetAbsoluteRootData();
  if (!root || root == this) {
    TRVTableCellBase::DoItemHint(rvdata, item_no, hint);
    return;
  }
  // The cell's own hint is set first as the starting value, and the root document may then replace
  // it.
  hint = Hint;
  root->DoItemHint(rvdata, item_no, hint);
}

// Copies the look of a cell but not its items, spans or layout position. When a cell is split, the
// divisors share out its preferred size: a width of 100 with divisor 3 gives 33, and a percentage
// of -50 with divisor 2 gives -25. Divisors below 1 count as 1.
void TRVTableCellData::AssignAttributesFrom(const TRVTableCellData* s, bool include_size, int32_t col_divisor,
                                            int32_t row_divisor) {
  Color = s->Color;
  BorderColor = s->BorderColor;
  BorderLightColor = s->BorderLightColor;
  std::copy(std::begin(s->VisibleBorders), std::end(s->VisibleBorders), std::begin(VisibleBorders));
  VAlign = s->VAlign;
  SetBackgroundImage(s->BackgroundImage());
  SetBackgroundStyle(s->BackgroundStyle());
  BackgroundImageFileName = s->BackgroundImageFileName;
  Hint = s->Hint;
  if (include_size) {
    BestWidth = s->BestWidth / std::max(col_divisor, 1);
    BestHeight = s->BestHeight / std::max(row_divisor, 1);
  }
}

void TRVTableCellData::AssignGeometryFrom(const TRVTableCellData* s) {
  Left = s->Left;
  Top = s->Top;
  Width = s->Width;
  Height = s->Height;
}

// Resolves the alignment in steps: the cell's own, then its row's, then middle when the row also
// has the default. A cell without a row is aligned to the top.
TRVCellVAlign TRVTableCellData::EffectiveVAlign() const {
  if (VAlign != rvcVDefault) return VAlign;
  const TRVCellVAlign row = OwnerList ? OwnerList->VAlign : rvcTop;
  return row == rvcVDefault ? rvcMiddle : row;
}

namespace {
// With strict, a single empty text item still counts as content when its text or paragraph style
// is not 0. Saving asks strictly, so an empty cell with paragraph style 2 keeps that style, while
// a plain empty cell writes no data.
bool DocumentHasContent(TCustomRVData* d, bool strict) {
  if (d->ItemCount() > 1) return true;
  if (d->ItemCount() == 0) return false;
  TCustomRVItemInfo* item = d->GetItem(0);
  if (item->StyleNo < 0 || !d->GetItemTextRaw(0).empty()) return true;
  return strict && (item->StyleNo != 0 || item->ParaNo != 0);
}
}  // namespace

bool TRVTableCellData::HasContent(bool strict) { return DocumentHasContent(this, strict); }

// Code that reads or saves a cell's items should go through this, because the items move to the
// editor's document while the cell is open.
TCustomRVData* TRVTableCellData::StoredDocument() {
  if (table_)
    if (TCustomRVFormattedData* edited = table_->EditedCellDocument(this)) return edited;
  return this;
}

bool TRVTableCellData::StoredDocumentHasContent(bool strict) { return DocumentHasContent(StoredDocument(), strict); }

void TRVTableCellData::MovingToUndoList(TRVUndoInfo* holder) {
  // The cell's list items leave the document's numbering while the history holds them (a
  // nested table takes its own out); the caller renumbers.
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TCustomRVItemInfo* item = GetItem(i);
    // The marker must leave the numbering before UndoHolder is set below, because a held cell no
    // longer answers a marker list to remove it from.
    if (item->StyleNo == rvsListMarker) RemoveMarkerFromList(item, true);
    item->MovingToUndoList(i, this);
  }
  UndoHolder = holder;
  OwnerList = nullptr;
}

void TRVTableCellData::MovingFromUndoList() {
  // Cleared before the loop, since a cell still marked as held would give its list items no marker
  // list to join.
  UndoHolder = nullptr;
  // Back in the grid (the caller has put the cell in its place and given it the document
  // the table stands in now): its list items join the numbering again.
  for (int32_t i = 0; i < ItemCount(); ++i) {
    GetItem(i)->MovingFromUndoList(i, this);
    if (GetItem(i)->StyleNo == rvsListMarker) AddMarkerInList(i);
  }
}

void TRVTableCellData::DefinePublished(TPublishedProperties& props) {
  {
    // An open cell editor of this cell takes the new colour at once.
    TPublishedProperty p;
    p.Name = "Color";
    p.Kind = TPropKind::Integer;
    p.GetOrd = [this] { return static_cast<int64_t>(Color); };
    // The value is stored first because the editor's colour and transparency are worked out from
    // the cell below.
    p.SetOrd = [this](int64_t v) {
      Color = static_cast<TColor>(v);
      if (table_ && table_->CellEditor && table_->CellEditor->Cell == this) {
        table_->CellEditor->Color = table_->GetCellEffectiveColor(this);
        table_->CellEditor->Transparent = table_->IsCellEditorTransparent(this);
        table_->CellEditor->update();
      }
    };
    p.OrdDefault = static_cast<TColor>(clNone);
    props.Add(std::move(p));
  }
  props.Integer("BorderColor", BorderColor, static_cast<TColor>(clNone));
  props.Integer("BorderLightColor", BorderLightColor, static_cast<TColor>(clNone));
  props.Integer("BestWidth", BestWidth, 0);
  props.Integer("BestHeight", BestHeight, 0);
  // Written only when some side is hidden: each side defaults to true.
  props.Object("VisibleBorders", borders_.get());
  props.Enum("VAlign", VAlign, rvcVDefault, {"rvcTop", "rvcMiddle", "rvcBottom", "rvcVDefault"});
  {
    TPublishedProperty p;
    p.Name = "BackgroundStyle";
    p.Kind = TPropKind::Enum;
    p.GetOrd = [this] { return static_cast<int64_t>(BackgroundStyle()); };
    // The style lives in the background object, which may not exist yet, so it is set through the
    // method that creates and frees that object instead of through a field.
    p.SetOrd = [this](int64_t v) { SetBackgroundStyle(static_cast<TRVItemBackgroundStyle>(v)); };
    p.OrdDefault = rvbsColor;
    p.Names = {"rvbsColor", "rvbsStretched", "rvbsTiled", "rvbsCentered"};
    props.Add(std::move(p));
  }
  props.String("BackgroundImageFileName", BackgroundImageFileName);
  props.String("Hint", Hint);
}

void TRVTableCellData::DefineProperties(TFiler* filer) {
  // While the cell is open in its editor, its items stand in the editor's document.
  const bool has_data = !SavingWithoutContent && StoredDocumentHasContent(true);
  filer->DefineBinaryProperty(
      "Data", [this](TStream& s) { ReadDataProperty(s); }, [this](TStream& s) { WriteDataProperty(s); }, has_data);
  // The writer uses the picture without a check of its own. The condition passed last is what
  // guarantees that there is one.
  filer->DefineBinaryProperty(
      "BackgroundImg",
      [this](TStream& s) {
        if (std::unique_ptr<TGraphic> g = ReadBackgroundImg(s)) AssignBackgroundImage(std::move(g));
      },
      [this](TStream& s) { WriteBackgroundImg(s, *BackgroundImage()); },
      !SavingWithoutContent && Background && BackgroundImage() && !BackgroundImage()->Empty());
}

void TRVTableCellData::WriteDataProperty(TStream& stream) {
  TCustomRVData* doc = StoredDocument();
  const TRVFOptions old = doc->GetRVFOptions();
  TRVFOptions o = old;
  // The cell's document is a binary property of the table's stream, which the table turns
  // into hex text as a whole when the document is saved as text: the cell writes binary,
  // so that a table nested in a cell is not turned into hex text once more at every level
  // (which doubled the size with every level).
  doc->SetRVFOptions(o.Exclude(rvfoSaveBack).Include(rvfoSaveBinary));
  // The options belong to the document itself, which may be the one open in the editor. They are
  // put back on failure as well, so that a failed save does not leave the document set to binary.
  bool written = false;
  try {
    written = doc->SaveRVFToStream(stream, false, nullptr, nullptr, clNone);
  } catch (...) {
    doc->SetRVFOptions(old);
    throw;
  }
  doc->SetRVFOptions(old);
  // A cell that could not be written fails the table's save, and the document's with it.
  if (!written) throw EWriteError("A table cell's document could not be written");
}

void TRVTableCellData::ReadDataProperty(TStream& stream) {
  // Drops the empty text item that the constructor added, which would otherwise stand beside the
  // loaded items. The colour that the loader returns is not used.
  Clear();
  TColor c = clNone;
  if (!LoadRVFFromStream(stream, c, nullptr, nullptr)) throw EReadError("Invalid cell data in the table stream");
}

// ---- Rows ----------------------------------------------------------------------------------------

TRVTableRow::TRVTableRow(int32_t col_count, TRVTableRows* rows, bool create_cells) : OwnerGrid(rows) {
  cells_.reserve(static_cast<size_t>(std::max(col_count, 0)));
  // With create_cells off the entries stay null until a cell is placed. ResetForReading uses this
  // so that a size read from a stream does not create cells by itself.
  for (int32_t c = 0; c < col_count; ++c) cells_.push_back(create_cells ? NewCell() : nullptr);
}

TRVTableRow::~TRVTableRow() {
  // Later cells first, as a list frees its objects.
  while (!cells_.empty()) cells_.pop_back();
}

// The grid makes the cell when there is one, because it knows the table and the document. A row
// outside a grid makes cells tied to neither.
std::unique_ptr<TRVTableCellData> TRVTableRow::NewCell() {
  if (OwnerGrid) return OwnerGrid->NewCell(this);
  return std::make_unique<TRVTableCellData>(this, nullptr, nullptr);
}

TRVTableCellData* TRVTableRow::AddCell() {
  cells_.push_back(NewCell());
  return cells_.back().get();
}

TRVTableCellData* TRVTableRow::InsertCell(int32_t index) {
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) BadIndex();
  auto it = cells_.insert(cells_.begin() + index, NewCell());
  return it->get();
}

// A null entry marks a place covered by a merged cell. The caller has to make the spans of that
// cell reach it, or IsValid fails because the place belongs to no cell.
void TRVTableRow::InsertEmpty(int32_t index) {
  if (index < 0 || index > Count()) BadIndex();
  cells_.insert(cells_.begin() + index, nullptr);
}

// Takes ownership of the cell and points it at this row. GetParentInfo and IsValid depend on that
// link. A null cell is accepted and leaves a covered place.
void TRVTableRow::InsertCellObject(int32_t index, std::unique_ptr<TRVTableCellData> cell) {
  if (index < 0 || index > Count()) BadIndex();
  if (cell) cell->OwnerList = this;
  cells_.insert(cells_.begin() + index, std::move(cell));
}

// Replaces one entry and returns what stood there, so the caller decides what becomes of the old
// cell. Ignoring the result frees it.
std::unique_ptr<TRVTableCellData> TRVTableRow::PutCell(int32_t index, std::unique_ptr<TRVTableCellData> cell) {
  if (index < 0 || index >= Count()) BadIndex();
  if (cell) cell->OwnerList = this;
  std::swap(cells_[static_cast<size_t>(index)], cell);
  return cell;
}

// Leaves a null entry behind, so the row keeps its length and the later cells keep their columns.
// RemoveEntry is the variant that closes the gap. The cell's OwnerList is not cleared here.
std::unique_ptr<TRVTableCellData> TRVTableRow::TakeCell(int32_t index) {
  if (index < 0 || index >= Count()) BadIndex();
  return std::move(cells_[static_cast<size_t>(index)]);
}

std::unique_ptr<TRVTableCellData> TRVTableRow::RemoveEntry(int32_t index) {
  std::unique_ptr<TRVTableCellData> cell = TakeCell(index);
  cells_.erase(cells_.begin() + index);
  return cell;
}

void TRVTableRow::AdoptCells() {
  for (auto& cell : cells_)
    if (cell) cell->OwnerList = this;
}

int32_t TRVTableRow::MaxBestHeight() const {
  int32_t best = 0;
  // A cell that spans several rows is left out, because its height is not the demand of this row
  // alone.
  for (const auto& cell : cells_)
    if (cell && cell->RowSpan <= 1) best = std::max(best, cell->BestHeight);
  return best;
}

// Tells whether a cell that starts in this row ends within the given rows. For rows 2 to 3, so
// first 2 and count 2, a cell in row 2 with RowSpan 2 ends at 3 and counts, while RowSpan 3 ends
// at 4 and does not.
bool TRVTableRow::SpanEndsInside(int32_t row_index, int32_t first, int32_t count) const {
  if (row_index < first) return false;
  for (const auto& cell : cells_)
    if (cell && row_index + cell->RowSpan - 1 <= first + count - 1) return true;
  return false;
}

// ---- Grid: construction and look-ups ----------------------------------------------------------------

TRVTableRows::TRVTableRows(int32_t row_count, int32_t col_count, TCustomRVData* host, TRVTableItemInfo* table)
    : HostDocument(host), OwnerTable(table) {
  Reset(row_count, col_count);
}

TRVTableRows::~TRVTableRows() {
  while (!rows_.empty()) rows_.pop_back();
}

std::unique_ptr<TRVTableCellData> TRVTableRows::NewCell(TRVTableRow* row) {
  return std::make_unique<TRVTableCellData>(row, OwnerTable, HostDocument);
}

void TRVTableRows::Reset(int32_t row_count, int32_t col_count) {
  read_covered_.clear();
  while (!rows_.empty()) rows_.pop_back();
  // Remembers the column count for a grid without rows, where no row could tell it.
  empty_cols_ = std::max(col_count, 0);
  for (int32_t r = 0; r < row_count; ++r) AddRow(col_count);
}

TRVTableRow* TRVTableRows::AddRow(int32_t col_count) { return InsertRow(Count(), col_count); }

// Inserts a row with a cell in each column and leaves the spans of other cells alone. A merged
// cell that crosses this place is not extended, so the caller must settle that.
TRVTableRow* TRVTableRows::InsertRow(int32_t index, int32_t col_count) {
  if (index < 0 || index > Count()) BadIndex();
  auto it = rows_.insert(rows_.begin() + index, std::make_unique<TRVTableRow>(col_count, this));
  return it->get();
}

// Takes over a finished row, which must not be null. Its cells are kept as they are, including the
// document they point to.
void TRVTableRows::InsertRowObject(int32_t index, std::unique_ptr<TRVTableRow> row) {
  if (index < 0 || index > Count()) BadIndex();
  row->OwnerGrid = this;
  rows_.insert(rows_.begin() + index, std::move(row));
}

std::unique_ptr<TRVTableRow> TRVTableRows::TakeRow(int32_t index) {
  if (index < 0 || index >= Count()) BadIndex();
  std::unique_ptr<TRVTableRow> row = std::move(rows_[static_cast<size_t>(index)]);
  rows_.erase(rows_.begin() + index);
  // The last row gone, the grid keeps its columns for the rows inserted next.
  if (rows_.empty()) empty_cols_ = row->Count();
  return row;
}

// Each cell stores the document too, so a table that changes its document must come through here,
// or its cells would go on asking the old one.
void TRVTableRows::SetHostDocument(TCustomRVData* host) {
  HostDocument = host;
  for (auto& row : rows_)
    for (int32_t c = 0; c < row->Count(); ++c)
      if (TRVTableCellData* cell = row->Items(c)) cell->SetHost(host);
}

// Finds the cell covering a place, going up from the asked row. In each row the nearest cell at or
// to the left of the column is the only candidate, since a merged cell leaves null entries behind
// it. For a 2 by 2 cell at (0, 1) and place (1, 2), row 1 offers the cell at column 0, which is
// too narrow; row 0 offers column 1, which reaches.
TRVTableCellData* TRVTableRows::GetMainCell(int32_t row, int32_t col, int32_t& main_row, int32_t& main_col) const {
  main_row = main_col = -1;
  if (row < 0 || row >= Count() || col < 0 || col >= ColCount()) BadIndex();
  for (int32_t r = row; r >= 0; --r) {
    const TRVTableRow* line = rows_[static_cast<size_t>(r)].get();
    // Guards against a row shorter than the column asked for, which can stand in a grid that is
    // not valid.
    int32_t c = std::min(col, line->Count() - 1);
    while (c >= 0 && !line->Items(c)) --c;
    if (c < 0) continue;
    TRVTableCellData* cell = line->Items(c);
    if (col - c < cell->ColSpan && row - r < cell->RowSpan) {
      main_row = r;
      main_col = c;
      return cell;
    }
  }
  // Reached only when no cell covers the place, as in a grid that is not completely read. The
  // returned position is then still -1, -1.
  return nullptr;
}

// Preferred widths are pixels when positive and percentages when negative, and a percentage wins.
// Rows with 100 and 50, then -30 and 80, give 150 for the first and -30 for the second, so the
// result is -30. A later row of 400 pixels does not change it.
int32_t TRVTableRows::MergedBestWidth(int32_t row, int32_t col, int32_t col_count, int32_t row_count) const {
  // Summed in 64 bits: the merged cell takes at most what a preferred width may be.
  int64_t result = 0;
  for (int32_t r = row; r < row + row_count; ++r) {
    int64_t sum = 0;
    bool percent = false;
    for (int32_t c = col; c < col + col_count; ++c) {
      TRVTableCellData* cell = Cell(r, c);
      if (!cell || cell->BestWidth == 0) continue;
      if (cell->BestWidth < 0) {
        // The first percentage in a row discards the pixels added so far, because the two units
        // cannot be summed.
        if (!percent) sum = 0;
        percent = true;
        sum += cell->BestWidth;
      } else if (!percent) {
        sum += cell->BestWidth;
      }
    }
    if (sum == 0) continue;
    // When the units differ, the percentage is taken. Within one unit the wider row wins, which
    // for percentages is the smaller number: -40 beats -30.
    if (result == 0 || (sum < 0) != (result < 0))
      result = (result == 0 || sum < 0) ? sum : result;
    else
      result = sum < 0 ? std::min(result, sum) : std::max(result, sum);
  }
  return RVTableWidthBounds(result);
}

// Widest pixel width asked for in the column. One percentage cell makes the answer 0, as such a
// column is measured by ColPercentWidth instead. Cells over several columns are skipped, since
// their width is not this column's alone.
int32_t TRVTableRows::ColBestWidth(int32_t col) const {
  int32_t best = 0;
  for (int32_t r = 0; r < Count(); ++r) {
    TRVTableCellData* cell = Cell(r, col);
    if (!cell || cell->ColSpan > 1) continue;
    if (cell->BestWidth < 0) return 0;
    best = std::max(best, cell->BestWidth);
  }
  return best;
}

int32_t TRVTableRows::ColPercentWidth(int32_t col, int32_t table_width) const {
  int32_t best = 0;
  for (int32_t r = 0; r < Count(); ++r) {
    TRVTableCellData* cell = Cell(r, col);
    // A width of -25 in a table 400 wide gives 400 * 25 / 100 = 100. The product is formed in 64
    // bits because it can pass the 32-bit range before the division.
    if (cell && cell->ColSpan <= 1 && cell->BestWidth < 0)
      best = std::max(best, static_cast<int32_t>(static_cast<int64_t>(table_width) * -cell->BestWidth / 100));
  }
  return best;
}

bool TRVTableRows::ColHasPercentCell(int32_t col) const {
  for (int32_t r = 0; r < Count(); ++r) {
    int32_t mr = 0, mc = 0;
    TRVTableCellData* cell = GetMainCell(r, col, mr, mc);
    // A percentage cell over several columns counts only for its last one: starting at column 1
    // with ColSpan 2, it answers for column 2. GetMainCell also finds it from the lower rows that
    // it covers.
    if (cell && cell->BestWidth < 0 && mc + cell->ColSpan - 1 == col) return true;
  }
  return false;
}

// Checks that each place belongs to exactly one cell. Every cell adds 1 to the places under its
// spans, so at the end a 0 is a hole and a second visit is an overlap. The links from rows to the
// grid and from cells to their rows are checked on the way.
bool TRVTableRows::IsValid() const {
  const int32_t rows = Count(), cols = ColCount();
  std::vector<int32_t> owner(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0);
  auto at = [&](int32_t r, int32_t c) -> int32_t& { return owner[static_cast<size_t>(r) * cols + c]; };
  for (int32_t r = 0; r < rows; ++r) {
    // Rows of equal length are required before their cells are looked at, because the counters are
    // addressed with one column count.
    if (rows_[static_cast<size_t>(r)]->Count() != cols || rows_[static_cast<size_t>(r)]->OwnerGrid != this)
      return false;
    for (int32_t c = 0; c < cols; ++c) {
      TRVTableCellData* cell = Cell(r, c);
      if (!cell) continue;
      if (cell->OwnerList != rows_[static_cast<size_t>(r)].get() || cell->UndoHolder) return false;
      // Must come before the loops below, which would otherwise count outside the grid.
      if (cell->RowSpan < 1 || cell->ColSpan < 1 || r + cell->RowSpan > rows || c + cell->ColSpan > cols) return false;
      for (int32_t rr = r; rr < r + cell->RowSpan; ++rr)
        for (int32_t cc = c; cc < c + cell->ColSpan; ++cc) {
          if ((rr != r || cc != c) && Cell(rr, cc)) return false;
          if (at(rr, cc)++) return false;
        }
    }
  }
  return std::all_of(owner.begin(), owner.end(), [](int32_t n) { return n == 1; });
}

// ---- Grid: reading ---------------------------------------------------------------------------------

void TRVTableRows::ResetForReading(int32_t row_count, int32_t col_count) {
  // Nothing is allocated before the size is known to be sane: the entries are nil until a
  // cell record arrives, and the entries themselves are capped.
  if (row_count < 0 || col_count < 0) throw EReadError("Invalid table size in the stream");
  // Multiplied in 64 bits, since 100000 by 100000 is 10000000000 and would wrap in 32 bits and
  // might slip under the limit.
  if (static_cast<int64_t>(row_count) * col_count > kRVTableMaxEntries)
    throw EReadError("Table too large in the stream: " + std::to_string(row_count) + " x " + std::to_string(col_count));
  while (!rows_.empty()) rows_.pop_back();
  empty_cols_ = col_count;
  for (int32_t r = 0; r < row_count; ++r) rows_.push_back(std::make_unique<TRVTableRow>(col_count, this, false));
  // One flag for each place, stored row by row with (r, c) at r * cols + c. PlaceReadCell sets the
  // flags and FinishReading looks for gaps.
  read_covered_.assign(static_cast<size_t>(row_count) * static_cast<size_t>(col_count), false);
}

// A place outside the grid counts as not free, so PlaceReadCell can refuse a bad position without
// a check of its own.
bool TRVTableRows::IsFreeForReading(int32_t row, int32_t col) const {
  const int32_t cols = ColCount();
  if (row < 0 || col < 0 || row >= Count() || col >= cols) return false;
  return !read_covered_[static_cast<size_t>(row) * cols + col];
}

// Puts one cell record from a stream into the grid, and returns null when it does not fit. Spans
// are cut to the grid: ColSpan 5 at column 2 of 3 becomes 1. Overlaps are looked for before any
// flag is set, so a refused record leaves the map as it was.
TRVTableCellData* TRVTableRows::PlaceReadCell(int32_t row, int32_t col, int32_t row_span, int32_t col_span) {
  if (!IsFreeForReading(row, col)) return nullptr;
  const int32_t cols = ColCount();
  row_span = std::clamp(row_span, 1, Count() - row);
  col_span = std::clamp(col_span, 1, cols - col);
  for (int32_t r = row; r < row + row_span; ++r)
    for (int32_t c = col; c < col + col_span; ++c)
      if (read_covered_[static_cast<size_t>(r) * cols + c]) return nullptr;
  for (int32_t r = row; r < row + row_span; ++r)
    for (int32_t c = col; c < col + col_span; ++c) read_covered_[static_cast<size_t>(r) * cols + c] = true;
  TRVTableRow* line = rows_[static_cast<size_t>(row)].get();
  line->PutCell(col, NewCell(line));
  TRVTableCellData* cell = line->Items(col);
  cell->RowSpan = row_span;
  cell->ColSpan = col_span;
  return cell;
}

// Ends a reading started by ResetForReading and tells whether the cells left no gap. The map is
// dropped here, so no cell may be placed afterwards until the next ResetForReading.
bool TRVTableRows::FinishReading() {
  const bool complete = std::all_of(read_covered_.begin(), read_covered_.end(), [](bool b) { return b; });
  read_covered_.clear();
  return complete;
}

// ---- Table item ------------------------------------------------------------------------------------

TRVTableItemInfo::TRVTableItemInfo(TCustomRVData* rvdata, int32_t rows, int32_t cols)
    : TRVTableItemBase(rvdata), host_(rvdata) {
  // The grid is created empty before Reset, which works through it, and it already receives this
  // table so that new cells point back to it.
  grid_ = std::make_unique<TRVTableRows>(0, 0, rvdata, this);
  borders_ = std::make_unique<TRVBooleanRectHolder>(VisibleBorders);
  Reset(rows, cols);
  // Marks the table as not yet inserted for the first time. Inserted uses this bit to tell the
  // cells' items once, and BeforeLoading clears it for some formats.
  TableState = 1 << 6;
}

TRVTableItemInfo::~TRVTableItemInfo() {
  // The editor refers to a cell of the grid, so it has to be closed before the grid is freed.
  ResetTableState();
  grid_.reset();
}

void TRVTableItemInfo::ResetTableState() {
  CloseCellEditor(false);
  // A border drag or a cell selection that is running leaves nothing of the table behind in its
  // document.
  if (auto* fd = dynamic_cast<TCustomRVFormattedData*>(host_)) {
    if (resize_line_) fd->UnassignXorDrawing(resize_line_.get());
    if (fd->CaptureMouseItem == this) fd->ReleaseMouseCapture(this);
  }
  Layout.Clear();
}

void TRVTableItemInfo::Reset(int32_t rows, int32_t cols) { grid_->Reset(rows, std::max(cols, 0)); }

void TRVTableItemInfo::MarkGridChanged() {
  MarkChanged();
  // Adding, moving or removing cells can change which list items the document has and their order,
  // so the numbers are worked out again.
  if (host_) RVRecalcDocumentMarkers(host_);
}

void TRVTableItemInfo::SetHostDocument(TCustomRVData* host) {
  host_ = host;
  grid_->SetHostDocument(host);
}

// May return null, which means that the place is covered by a merged cell. GetMainCell finds that
// cell.
TRVTableCellData* TRVTableItemInfo::GetCells(int32_t row, int32_t col) const {
  if (row < 0 || row >= RowCount() || col < 0 || col >= ColCount()) BadIndex();
  return grid_->GetItem(row)->Items(col);
}

TRVTableCellData* TRVTableItemInfo::GetMainCell(int32_t row, int32_t col, int32_t& main_row, int32_t& main_col) const {
  return grid_->GetMainCell(row, col, main_row, main_col);
}

int32_t TRVTableItemInfo::GetItemNoInParent() const {
  if (!host_) return -1;
  // The remembered index is trusted only while the host still has this table there. Items inserted
  // or deleted before the table make the test fail, and the index is searched again.
  if (item_no_cache_ >= 0 && item_no_cache_ < host_->ItemCount() && host_->GetItem(item_no_cache_) == this)
    return item_no_cache_;
  item_no_cache_ = host_->GetItemNo(this);
  return item_no_cache_;
}

int32_t TRVTableItemInfo::GetRootItemNo() const {
  int32_t item_no = GetItemNoInParent();
  TCustomRVData* data = host_;
  // Climbs from document to parent document and keeps the item index found last. A table at item 2
  // of a cell whose own table is item 5 of the root document gives 2 first and then 5.
  while (data) {
    int32_t parent_item = -1;
    std::unique_ptr<TRVStoreSubRVData> location;
    data->GetParentInfo(parent_item, location);
    if (parent_item < 0) break;
    item_no = parent_item;
    data = data->GetParentData();
  }
  return item_no;
}

// Returns -1 when the host is not an editable document or there is nowhere to record, so callers
// can use the result as their test for undo.
int32_t TRVTableItemInfo::GetEditorItemNoForUndo() const {
  auto* edit = dynamic_cast<TRVEditRVData*>(host_);
  if (!edit || !edit->GetUndoDestination()) return -1;
  return GetItemNoInParent();
}

void TRVTableItemInfo::BeginTableUndoGroup() {
  auto* edit = dynamic_cast<TRVEditRVData*>(host_);
  if (!edit || GetItemNoInParent() < 0) {
    // A mark is pushed even when no group is opened, so that each EndTableUndoGroup has one to
    // take off. The -1 tells it that there is nothing to close.
    undo_marks_.push_back(-1);
    return;
  }
  // What was typed in the cell editor goes first, so that undo takes back this change before it.
  MoveEditorUndo(false);
  edit->BeginUndoGroup(rvutModifyItem);
  edit->SetUndoGroupMode(true);
  // The count of records before the operation, compared in EndTableUndoGroup to see whether
  // anything was recorded.
  undo_marks_.push_back(edit->UndoList->RecordsAdded);
}

void TRVTableItemInfo::EndTableUndoGroup() {
  const int64_t mark = undo_marks_.empty() ? -1 : undo_marks_.back();
  // Taken off before the early return below, or the marks would no longer match their groups.
  if (!undo_marks_.empty()) undo_marks_.pop_back();
  auto* edit = dynamic_cast<TRVEditRVData*>(host_);
  if (!edit || GetItemNoInParent() < 0 || mark < 0) return;
  edit->SetUndoGroupMode(false);
  // A refused or empty operation leaves no undo step behind.
  edit->UndoList->DropEmptyGroup();
  // Something recorded: the redo history was made on the table before this change and no
  // longer fits it. Nothing is recorded while recording is off (UndoLimit 0), yet the table
  // may have changed all the same: a redo step would then act on rows and cells that are no
  // longer there.
  if (edit->UndoList->RecordsAdded != mark || !edit->GetUndoDestination()) edit->RedoList->Clear();
}

namespace {
// The table's undo group around one operation, closed also when it fails.
class TTableUndoGroup {
 public:
  explicit TTableUndoGroup(TRVTableItemInfo* t) : t_(t) { t_->BeginTableUndoGroup(); }
  // Runs at the end of the scope and also during an exception. The group is closed first, and the
  // document is then marked as changed and renumbered.
  ~TTableUndoGroup() {
    t_->EndTableUndoGroup();
    t_->MarkGridChanged();
  }

 private:
  TRVTableItemInfo* t_;
};
}  // namespace

// A copy_index of -1 copies no row, and an index equal to RowCount() appends. The checks come
// first, so a bad call changes nothing.
void TRVTableItemInfo::InsertRows(int32_t index, int32_t count, int32_t copy_index, bool select) {
  if (index < 0 || index > RowCount() || copy_index < -1 || copy_index >= RowCount()) BadIndex();
  EditHostCell();
  CloseCellEditor(true);
  {
    // The inner scope closes the group and renumbers before the selection is set on the new grid.
    TTableUndoGroup group(this);
    grid_->InsertRows(index, count, copy_index, false);
  }
  if (select && count > 0)
    SelectWholeRows(index, count);
  else
    KeepCellSelectionOverInsert(true, index, count);
}

void TRVTableItemInfo::InsertCols(int32_t index, int32_t count, int32_t copy_index, bool select) {
  if (index < 0 || index > ColCount() || copy_index < -1 || copy_index >= ColCount()) BadIndex();
  EditHostCell();
  CloseCellEditor(true);
  {
    TTableUndoGroup group(this);
    grid_->InsertCols(index, count, copy_index, false);
  }
  // Without rows there are no cells to select, even though the columns were added.
  if (select && count > 0 && RowCount() > 0)
    SelectWholeColumns(index, count);
  else
    KeepCellSelectionOverInsert(false, index, count);
}

// Rows or columns inserted without being selected leave a cell selection on the cells it held:
// its anchor and opposite corner move past the new ones that come before them (new ones
// inside the rectangle join it).
void TRVTableItemInfo::KeepCellSelectionOverInsert(bool rows, int32_t index, int32_t count) {
  if (!cell_selection_ || count <= 0 || SelAnchorRow < 0 || SelAnchorCol < 0) return;
  // References, so the moves below change the table's own selection. The corner is worked out
  // before the anchor changes.
  int32_t& anchor = rows ? SelAnchorRow : SelAnchorCol;
  int32_t& delta = rows ? SelRowDelta : SelColDelta;
  int32_t corner = anchor + delta;
  // Anchor row 1 with delta 2 has its corner at 3. One row inserted at 2 moves only the corner to
  // 4, so delta becomes 3 and the new row joins. Inserted at 1, it moves both, and delta stays 2.
  // The same holds for a selection made upwards.
  if (index <= anchor) anchor += count;
  if (index <= corner) corner += count;
  delta = corner - anchor;
  RefreshCellSelectionFlags();
  if (auto* fd = dynamic_cast<TCustomRVFormattedData*>(host_)) fd->InvalidateControl();
}

void TRVTableItemInfo::DeleteRows(int32_t index, int32_t count, bool decrease_height) {
  if (grid_->IsEmpty()) return;
  // A count reaching past the last row is accepted when index is above 0, but from row 0 it may be
  // at most the number of rows.
  if (index < 0 || index >= RowCount() || count <= 0 || (index == 0 && count > RowCount())) BadIndex();
  // Not when the list items that go would leave a numbering past the largest number.
  if (!NumberingFitsWithoutCells(this, host_, index, index + count - 1, 0, ColCount() - 1)) {
    host_->Beep();
    return;
  }
  EditHostCell();
  int32_t row = -1, col = -1;
  GetEditedCellPos(row, col);
  // A cell open below the deleted rows keeps its place in the shifted grid: with rows 1 and 2
  // deleted, row 5 becomes 3. A row among the deleted ones keeps its index and so names the row
  // that moved up.
  if (row >= index + count) row -= count;
  CloseCellEditor(true);
  ClearCellSelection();
  {
    TTableUndoGroup group(this);
    grid_->DeleteRows(index, count, decrease_height);
  }
  // The editor comes back in the nearest remaining cell of the same column.
  if (RowCount() > 0 && Options.Contains(rvtoEditing) && (TableState & 1)) {
    // With no cell open before, the first cell of the row now at index is used.
    if (row < 0) row = index, col = 0;
    row = std::min(row, RowCount() - 1);
    col = std::min(col, ColCount() - 1);
    // The position may have come to lie under a merged cell, so the editor is opened in the cell
    // that covers it.
    int32_t mr = 0, mc = 0;
    if (GetMainCell(row, col, mr, mc)) OpenCellEditor(-1, mr, mc, false, true, false, false, false);
  }
}

void TRVTableItemInfo::DeleteCols(int32_t index, int32_t count, bool decrease_width) {
  if (grid_->IsEmpty()) return;
  if (index < 0 || index >= ColCount() || count <= 0 || (index == 0 && count > ColCount())) BadIndex();
  // Checked while the cell editor is still open, so that a refused deletion leaves the user's
  // editor as it is.
  if (!NumberingFitsWithoutCells(this, host_, 0, RowCount() - 1, index, index + count - 1)) {
    host_->Beep();
    return;
  }
  EditHostCell();
  int32_t row = -1, col = -1;
  GetEditedCellPos(row, col);
  // With columns 0 and 1 deleted, an editor in column 3 comes back in column 1.
  if (col >= index + count) col -= count;
  CloseCellEditor(true);
  ClearCellSelection();
  {
    TTableUndoGroup group(this);
    grid_->DeleteCols(index, count, decrease_width);
  }
  if (RowCount() > 0 && ColCount() > 0 && Options.Contains(rvtoEditing) && (TableState & 1)) {
    if (row < 0) row = 0, col = index;
    row = std::min(row, RowCount() - 1);
    col = std::min(col, ColCount() - 1);
    int32_t mr = 0, mc = 0;
    if (GetMainCell(row, col, mr, mc)) OpenCellEditor(-1, mr, mc, false, true, false, false, false);
  }
}

void TRVTableItemInfo::DeleteEmptyRows() {
  EditHostCell();
  CloseCellEditor(true);
  TTableUndoGroup group(this);
  // Goes from the bottom up, so a deletion does not shift rows that are still to be visited. A row
  // counts as empty when its entries are null, meaning that cells from above cover it. One row is
  // always left.
  for (int32_t r = RowCount() - 1; r >= 0; --r) {
    const TRVTableRow* row = grid_->GetItem(r);
    bool any = false;
    for (int32_t c = 0; c < row->Count() && !any; ++c) any = row->Items(c) != nullptr;
    if (!any && RowCount() > 1) grid_->DeleteRows(r, 1, false);
  }
}

void TRVTableItemInfo::MergeCells(int32_t top_row, int32_t left_col, int32_t col_span, int32_t row_span) {
  MergeCells(top_row, left_col, col_span, row_span, true);
}

void TRVTableItemInfo::MergeCells(int32_t top_row, int32_t left_col, int32_t col_span, int32_t row_span,
                                  bool allow_empty_lines) {
  EditHostCell();
  // Closed before the numbering check, because that check reads the items from the cells
  // themselves and would miss those held by an editor.
  CloseCellEditor(true);
  // Not when the list items that move would be numbered past the largest number.
  if (host_ && !NumberingFitsAfterMerge(this, host_, top_row, left_col, col_span, row_span)) {
    host_->Beep();
    return;
  }
  TTableUndoGroup group(this);
  grid_->MergeCells(top_row, left_col, col_span, row_span, allow_empty_lines, true);
}

void TRVTableItemInfo::DefinePublished(TPublishedProperties& props) {
  {
    TPublishedProperty p;
    p.Name = "Options";
    p.Kind = TPropKind::Set;
    p.GetOrd = [this] { return static_cast<int64_t>(Options.ToBits()); };
    p.SetOrd = [this](int64_t v) { Options = TRVTableOptions::FromBits(static_cast<uint16_t>(v)); };
    p.OrdDefault = TRVTableOptions{rvtoEditing, rvtoRowSizing, rvtoColSizing, rvtoRowSelect, rvtoColSelect}.ToBits();
    p.Names = {"rvtoEditing",
               "rvtoRowSizing",
               "rvtoColSizing",
               "rvtoRowSelect",
               "rvtoColSelect",
               "rvtoNoCellSelect",
               "rvtoRTFSaveCellPixelBestWidth",
               "rvtoRTFAllowAutofit",
               "rvtoHideGridLines",
               "rvtoOverlappingCorners",
               "rvtoCellBelowBorders",
               "rvtoIgnoreContentWidth",
               "rvtoIgnoreContentHeight"};
    props.Add(std::move(p));
  }
  {
    TPublishedProperty p;
    p.Name = "PrintOptions";
    p.Kind = TPropKind::Set;
    p.GetOrd = [this] { return static_cast<int64_t>(PrintOptions.ToBits()); };
    p.SetOrd = [this](int64_t v) { PrintOptions = TRVTablePrintOptions::FromBits(static_cast<uint8_t>(v)); };
    p.OrdDefault = TRVTablePrintOptions{rvtoHalftoneBorders, rvtoRowsSplit}.ToBits();
    p.Names = {"rvtoHalftoneBorders", "rvtoRowsSplit", "rvtoWhiteBackground"};
    props.Add(std::move(p));
  }
  props.Integer("BestWidth", BestWidth, 0);
  {
    TPublishedProperty p;
    p.Name = "Color";
    p.Kind = TPropKind::Integer;
    p.GetOrd = [this] { return static_cast<int64_t>(Color); };
    // Goes through ApplyColor rather than to the field, so that an open cell editor follows the
    // new colour.
    p.SetOrd = [this](int64_t v) { ApplyColor(static_cast<TColor>(v)); };
    p.OrdDefault = static_cast<TColor>(clWindow);
    props.Add(std::move(p));
  }
  {
    TPublishedProperty p;
    p.Name = "BackgroundStyle";
    p.Kind = TPropKind::Enum;
    p.GetOrd = [this] { return static_cast<int64_t>(BackgroundStyle()); };
    // Calls the step that does not record. Recording is the work of SetTablePropertyUndoable,
    // which reaches the property through this setter when it assigns directly.
    p.SetOrd = [this](int64_t v) { ApplyBackgroundStyle(static_cast<TRVItemBackgroundStyle>(v)); };
    p.OrdDefault = rvbsColor;
    p.Names = {"rvbsColor", "rvbsStretched", "rvbsTiled", "rvbsCentered"};
    props.Add(std::move(p));
  }
  props.Integer("HeadingRowCount", HeadingRowCount, 0);
  props.String("TextRowSeparator", TextRowSeparator);
  props.String("TextColSeparator", TextColSeparator);
  props.Integer("BorderWidth", BorderWidth, 0);
  props.Integer("BorderColor", BorderColor, static_cast<TColor>(clWindowText));
  props.Integer("BorderLightColor", BorderLightColor, static_cast<TColor>(clBtnHighlight));
  const std::vector<AnsiString> styles = {"rvtbRaised", "rvtbLowered", "rvtbColor", "rvtbRaisedColor",
                                          "rvtbLoweredColor"};
  props.Enum("BorderStyle", BorderStyle, rvtbRaised, styles);
  props.Integer("BorderVSpacing", BorderVSpacing, 2);
  props.Integer("BorderHSpacing", BorderHSpacing, 2);
  props.Object("VisibleBorders", borders_.get());
  props.Integer("CellBorderWidth", CellBorderWidth, 0);
  props.Integer("CellBorderColor", CellBorderColor, static_cast<TColor>(clWindowText));
  props.Integer("CellBorderLightColor", CellBorderLightColor, static_cast<TColor>(clBtnHighlight));
  {
    TPublishedProperty p;
    p.Name = "CellPadding";
    p.Kind = TPropKind::Integer;
    p.GetOrd = [this] { return static_cast<int64_t>(CellPadding); };
    p.SetOrd = [this](int64_t v) { ApplyCellPadding(static_cast<int32_t>(v)); };
    p.OrdDefault = 1;
    props.Add(std::move(p));
  }
  props.Enum("CellBorderStyle", CellBorderStyle, rvtbLowered, styles);
  props.Integer("VRuleWidth", VRuleWidth, 0);
  props.Integer("VRuleColor", VRuleColor, static_cast<TColor>(clWindowText));
  props.Integer("HRuleWidth", HRuleWidth, 0);
  props.Integer("HRuleColor", HRuleColor, static_cast<TColor>(clWindowText));
  props.Integer("CellVSpacing", CellVSpacing, 2);
  props.Integer("CellHSpacing", CellHSpacing, 2);
  props.Boolean("VOutermostRule", VOutermostRule, false);
  props.Boolean("HOutermostRule", HOutermostRule, false);
}

void TRVTableItemInfo::SetTablePropertyUndoable(const AnsiString& prop_name, int32_t value, bool height_affected,
                                                bool width_affected) {
  EditHostCell();
  auto* edit = dynamic_cast<TRVEditRVData*>(host_);
  // The bit for standing in a document is switched off during the assignment, so a setter that
  // tests it applies the value directly and does not record it a second time.
  const uint16_t was_inserted = TableState & 1;
  TableState &= static_cast<uint16_t>(~1u);
  try {
    if (was_inserted && edit && GetItemNoInParent() >= 0) {
      TTableUndoGroup group(this);
      // A record holding the new value, performed once: it assigns the value and records its own
      // reverse (the old value) in the open group.
      TRVUndoModifyItemIntProperty change;
      change.ItemNo = GetItemNoInParent();
      change.ChangesWidth = width_affected;
      // A changed width means a changed size too, so either flag is enough here.
      change.ChangesSize = width_affected || height_affected;
      change.PropName = prop_name;
      change.PriorValue = value;
      change.Perform(edit);
      edit->InvalidateControl();
    } else {
      // A table outside an editable document is changed at once through its published property. A
      // name that is not published throws, and the handler below restores the bit.
      TPublishedProperties props;
      DefinePublished(props);
      const TPublishedProperty* p = props.Find(prop_name);
      if (!p) throw EDocViewError("Property " + prop_name + " does not exist");
      p->SetOrd(value);
    }
  } catch (...) {
    // Only the lowest bit is put back. Other bits may have been changed by the setter, as
    // ApplyCellPadding does, and must survive.
    TableState = static_cast<uint16_t>((TableState & ~1u) | was_inserted);
    throw;
  }
  TableState = static_cast<uint16_t>((TableState & ~1u) | was_inserted);
  MarkChanged();
}

// ---- Background picture ----

void TRVTableItemInfo::BackgroundChanged() {
  if (Background && Background->IsEmpty()) Background.reset();
  if (auto* f = dynamic_cast<TCustomRVFormattedData*>(host_)) f->ResetAnimation();
}

void TRVTableItemInfo::AssignBackgroundImage(std::unique_ptr<TGraphic> picture) {
  if (picture && picture->Empty()) picture.reset();
  if (!Background && picture) Background = std::make_unique<TRVBackground>(false);
  if (Background) {
    // The background gives up its old picture (freed here) and owns the new one.
    std::unique_ptr<TGraphic> old(Background->Image());
    // The pointer is released into the background, which owns it from here. A null picture clears
    // it.
    Background->AssignImage(picture.release(), host_, false);
  }
  BackgroundChanged();
}

// Gives the picture itself to the caller. SetBackgroundImage moves it into the undo record this
// way, without a copy. The background object may be gone afterwards.
std::unique_ptr<TGraphic> TRVTableItemInfo::TakeBackgroundImage() {
  if (!Background || !Background->Image()) return nullptr;
  std::unique_ptr<TGraphic> old(Background->Image());
  Background->AssignImage(nullptr, host_, false);
  BackgroundChanged();
  return old;
}

void TRVTableItemInfo::SetBackgroundImage(TGraphic* value) {
  // The table's own picture, or none for a table without one: nothing is recorded.
  if (value == BackgroundImage()) return;
  EditHostCell();
  // Copied before the old picture is taken, so a copy that fails leaves the current picture in
  // place and nothing recorded.
  std::unique_ptr<TGraphic> copy = CopyGraphic(value);
  auto* edit = dynamic_cast<TRVEditRVData*>(host_);
  if ((TableState & 1) && edit && GetItemNoInParent() >= 0) {
    TTableUndoGroup group(this);
    // When there is no record to receive it, the old picture stays and is freed by
    // AssignBackgroundImage below.
    if (auto* rec = RecordTableUndo<TRVUndoModifyBackgroundImage>(edit, GetItemNoInParent(), false, false))
      rec->Image = TakeBackgroundImage();
  }
  AssignBackgroundImage(std::move(copy));
  MarkChanged();
}

// The place must hold a cell and not be covered by a merged one, since the cell is used without a
// null check. The record notes row and column because it has to find the cell again.
void TRVTableItemInfo::SetCellBackgroundImageUndoable(TGraphic* value, int32_t row, int32_t col) {
  TRVTableCellData* cell = GetCells(row, col);
  // The cell's own picture, or none for a cell without one: nothing changes, nothing is recorded.
  if (value == cell->BackgroundImage()) return;
  EditHostCell();
  std::unique_ptr<TGraphic> copy = CopyGraphic(value);
  auto* edit = dynamic_cast<TRVEditRVData*>(host_);
  if ((TableState & 1) && edit && GetItemNoInParent() >= 0) {
    TTableUndoGroup group(this);
    if (auto* rec = RecordTableUndo<TRVUndoModifyBackgroundImage>(edit, GetItemNoInParent(), false, false)) {
      rec->CellRow = row;
      rec->CellCol = col;
      rec->Image = cell->TakeBackgroundImage();
    }
  }
  cell->AssignBackgroundImage(std::move(copy));
  MarkChanged();
}

void TRVTableItemInfo::ApplyColor(TColor value) {
  Color = value;
  // The open editor keeps its own copy of the colour and transparency. Both depend on the table's
  // colour, so they are worked out again.
  if (CellEditor && CellEditor->Cell) {
    CellEditor->Color = GetCellEffectiveColor(CellEditor->Cell);
    CellEditor->Transparent = IsCellEditorTransparent(CellEditor->Cell);
    CellEditor->update();
  }
  if (auto* f = dynamic_cast<TCustomRVFormattedData*>(host_)) f->ResetAnimation();
}

void TRVTableItemInfo::ApplyCellPadding(int32_t value) {
  CellPadding = value;
  if (CellEditor) {
    // The editor has margins of its own, which have to match the new padding for the text to stay
    // where the closed cell draws it.
    CellEditor->LeftMargin = CellEditor->RightMargin = CellEditor->TopMargin = CellEditor->BottomMargin = value;
    TableState |= 8;
  }
}

void TRVTableItemInfo::ApplyBackgroundStyle(TRVItemBackgroundStyle value) {
  if (value == BackgroundStyle()) return;
  if (!Background && value != rvbsColor) Background = std::make_unique<TRVBackground>(false);
  if (Background) Background->SetItemBackStyle(value);
  BackgroundChanged();
}

void TRVTableItemInfo::SetBackgroundStyle(TRVItemBackgroundStyle value) {
  if (value == BackgroundStyle()) return;
  // A table in a document takes the recorded way, which leads back to ApplyBackgroundStyle in the
  // end.
  if (TableState & 1)
    SetTablePropertyUndoable("BackgroundStyle", value, false, false);
  else
    ApplyBackgroundStyle(value);
}

void TRVTableItemInfo::DefineProperties(TFiler* filer) {
  TRVTableItemBase::DefineProperties(filer);
  filer->DefineBinaryProperty(
      "BackgroundImg",
      [this](TStream& s) {
        if (std::unique_ptr<TGraphic> g = ReadBackgroundImg(s)) AssignBackgroundImage(std::move(g));
      },
      [this](TStream& s) { WriteBackgroundImg(s, *BackgroundImage()); },
      Background && !Background->IsEmpty() && BackgroundImage());
}

int32_t TRVTableItemInfo::GetRVFExtraPropertyCount() const {
  // The count must match what SaveRVFExtraProperties writes, so both test the same string: the
  // base properties, plus one when a file name is set.
  return TRVTableItemBase::GetRVFExtraPropertyCount() + (BackgroundImageFileName.empty() ? 0 : 1);
}

void TRVTableItemInfo::SaveRVFExtraProperties(TStream& stream) {
  TRVTableItemBase::SaveRVFExtraProperties(stream);
  if (!BackgroundImageFileName.empty()) RVFWriteExtraStrProperty(stream, 3, BackgroundImageFileName);
}

bool TRVTableItemInfo::SetExtraStrProperty(int32_t index, const AnsiString& value) {
  // Number 3 is the background file name, as written by SaveRVFExtraProperties. Other numbers
  // belong to the base class.
  if (index != 3) return TRVTableItemBase::SetExtraStrProperty(index, value);
  BackgroundImageFileName = value;
  return true;
}

bool TRVTableItemInfo::GetExtraStrProperty(int32_t index, AnsiString& value) const {
  if (index != 3) return TRVTableItemBase::GetExtraStrProperty(index, value);
  value = BackgroundImageFileName;
  return true;
}

// Visits the cells row by row and skips covered places. The row pointer is held across the calls,
// so proc may change cells but must not remove rows.
void TRVTableItemInfo::ForEachCell(const std::function<void(TRVTableCellData*)>& proc) const {
  for (int32_t r = 0; r < grid_->Count(); ++r) {
    TRVTableRow* row = grid_->GetItem(r);
    for (int32_t c = 0; c < row->Count(); ++c)
      if (TRVTableCellData* cell = row->Items(c)) proc(cell);
  }
}

bool TRVTableItemInfo::GetBoolValue(int32_t ordinal) const {
  switch (ordinal) {
    case 4:
    case 5:
    case 6:
    case 10:
    case 12:
      return true;
    default:
      return TRVTableItemBase::GetBoolValue(ordinal);
  }
}

// The location in state goes in and out: it names the current cell for next and previous, and is
// replaced by the cell found or cleared at the end. Each step lists the cells again, so the walk
// takes changes in the grid into account but is slow on large tables.
TCustomRVData* TRVTableItemInfo::GetSubRVData(std::unique_ptr<TRVStoreSubRVData>& state, TRVSubRVDataPos position) {
  if (position == rvdChosenDown || position == rvdChosenUp) {
    // From the selection: its bottom right (down) or top left (up) corner's cell, else the
    // chosen cell.
    state.reset();
    int32_t tr, lc, cc, rc, r, c;
    // A corner of the selection may lie under a merged cell, so its main cell is looked up. Rows 1
    // and 2 with columns 0 to 2 have tr 1, rc 2, lc 0 and cc 3, which makes the lower corner (2,
    // 2).
    if (GetCellSelectionRect(true, tr, lc, cc, rc)) {
      if (position == rvdChosenDown)
        GetMainCell(tr + rc - 1, lc + cc - 1, r, c);
      else
        GetMainCell(tr, lc, r, c);
    } else {
      ValidateChosenCell();
      if (ChosenRow < 0) return nullptr;
      r = ChosenRow;
      c = ChosenCol;
    }
    state = std::make_unique<TRVTableStoreSubRVData>(r, c);
    return GetCells(r, c);
  }
  std::vector<std::pair<int32_t, int32_t>> mains;
  for (int32_t r = 0; r < RowCount(); ++r)
    for (int32_t c = 0; c < ColCount(); ++c)
      if (GetCells(r, c)) mains.emplace_back(r, c);
  int32_t at = -1;
  auto* loc = dynamic_cast<TRVTableStoreSubRVData*>(state.get());
  auto index_of = [&]() {
    for (size_t i = 0; i < mains.size(); ++i)
      if (loc && mains[i].first == loc->Row && mains[i].second == loc->Col) return static_cast<int32_t>(i);
    return -1;
  };
  switch (position) {
    case rvdFirst:
      at = mains.empty() ? -1 : 0;
      break;
    case rvdLast:
      at = static_cast<int32_t>(mains.size()) - 1;
      break;
    case rvdNext:
      // An unknown location gives -1 and so ends the walk. Without the test, -1 + 1 would start
      // again at the first cell. Going back needs no test, as -1 - 1 is negative too.
      at = index_of() < 0 ? -1 : index_of() + 1;
      break;
    case rvdPrev:
      at = index_of() - 1;
      break;
    default:
      break;
  }
  if (at < 0 || at >= static_cast<int32_t>(mains.size())) {
    state.reset();
    return nullptr;
  }
  state = std::make_unique<TRVTableStoreSubRVData>(mains[static_cast<size_t>(at)].first,
                                                   mains[static_cast<size_t>(at)].second);
  return GetCells(mains[static_cast<size_t>(at)].first, mains[static_cast<size_t>(at)].second);
}

void TRVTableItemInfo::MarkStylesInUse(TRVDeleteUnusedStylesData& data) {
  TRVTableItemBase::MarkStylesInUse(data);
  // The items in cells do not belong to the host's item list, so the table passes the call on.
  // UpdateStyles must reach the same items, or styles could be renumbered without their users.
  ForEachCell([&](TRVTableCellData* cell) {
    for (int32_t i = 0; i < cell->ItemCount(); ++i) cell->GetItem(i)->MarkStylesInUse(data);
  });
}

void TRVTableItemInfo::UpdateStyles(const TRVDeleteUnusedStylesData& data) {
  TRVTableItemBase::UpdateStyles(data);
  ForEachCell([&](TRVTableCellData* cell) {
    for (int32_t i = 0; i < cell->ItemCount(); ++i) cell->GetItem(i)->UpdateStyles(data);
  });
}

void TRVTableItemInfo::Inserting(TCustomRVData* rvdata, AnsiString& text, bool safe) {
  // Comes first, so the cells already point to the new document when their items are notified
  // below.
  SetHostDocument(rvdata);
  if (rvdata) {
    // Bit 0 says that the table stands in a document, bit 1 that the root of that document is
    // editable. Without a document both are cleared.
    TableState |= 1;
    if (dynamic_cast<TRVEditRVData*>(rvdata->GetRootData()))
      TableState |= 2;
    else
      TableState &= static_cast<uint16_t>(~2u);
  } else {
    TableState &= static_cast<uint16_t>(~3u);
  }
  ForEachCell([&](TRVTableCellData* cell) {
    // Gives cells that an importer left without items their empty paragraph before the items are
    // notified.
    if (cell->ItemCount() == 0) cell->AddTextItem("", 0, 0);
    cell->NotifyItemsInserting(cell, safe);
  });
  for (int32_t r = 0; r < RowCount(); ++r) grid_->GetItem(r)->AdoptCells();
  TRVTableItemBase::Inserting(rvdata, text, safe);
}

void TRVTableItemInfo::BeforeLoading(TRVLoadFormat format) {
  // Clears the bit for the first insertion, so that Inserted does not tell the cells' items about
  // a table that came from one of these formats.
  if (format == rvlfRTF || format == rvlfRVF || format == rvlfOther) TableState &= static_cast<uint16_t>(~(1u << 6));
}

void TRVTableItemInfo::MovingToUndoList(int32_t item_no, TCustomRVData* rvdata) {
  // The cell editor closes in clearing mode: its items go back without a new layout.
  CloseCellEditor(false);
  // The list markers of the cells leave the document's numbering with the table (a held cell
  // answers no marker list, so they could not be taken out later).
  bool markers = false;
  ForEachCell([&markers](TRVTableCellData* cell) {
    for (int32_t i = 0; i < cell->ItemCount(); ++i) {
      TCustomRVItemInfo* item = cell->GetItem(i);
      if (item->StyleNo == rvsListMarker) {
        cell->RemoveMarkerFromList(item, true);
        markers = true;
      }
      item->MovingToUndoList(i, cell);
    }
  });
  // Needs to be done only when a marker really left. It uses the document passed in, as the table
  // is cut off from its host just below.
  if (markers && rvdata) RVRecalcDocumentMarkers(rvdata);
  Layout.Clear();
  SetHostDocument(nullptr);
  TRVTableItemBase::MovingToUndoList(item_no, rvdata);
}

void TRVTableItemInfo::MovingFromUndoList(int32_t /*item_no*/, TCustomRVData* rvdata) {
  // Set before the cells are visited, because their list items look for the document's marker list
  // through it.
  if (rvdata) SetHostDocument(rvdata);
  ForEachCell([](TRVTableCellData* cell) {
    for (int32_t i = 0; i < cell->ItemCount(); ++i) {
      cell->GetItem(i)->MovingFromUndoList(i, cell);
      // Back in the document's numbering.
      if (cell->GetItem(i)->StyleNo == rvsListMarker) cell->AddMarkerInList(i);
    }
  });
  MarkChanged();
}

void TRVTableItemInfo::AfterLoading(TRVLoadFormat format) {
  ForEachCell([&](TRVTableCellData* cell) {
    for (int32_t i = 0; i < cell->ItemCount(); ++i) cell->GetItem(i)->AfterLoading(format);
  });
}

namespace {
// Calls proc with every list marker of the documents inside item (nested tables included),
// in document order: the document holding it and its index there.
void ForEachNestedMarker(TCustomRVItemInfo* item, const std::function<void(TCustomRVData*, int32_t)>& proc) {
  // Reports list markers and descends into other items. An item without inner documents simply
  // yields nothing.
  const auto walk = [&proc](TCustomRVData* d) {
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      TCustomRVItemInfo* sub = d->GetItem(i);
      if (sub->StyleNo == rvsListMarker)
        proc(d, i);
      else
        ForEachNestedMarker(sub, proc);
    }
  };
  // A table's cells straight from its grid: the step-by-step walk over sub-documents looks
  // for its place among all the cells at every step, which a grid of tens of thousands of
  // cells cannot afford.
  if (auto* table = dynamic_cast<TRVTableItemInfo*>(item)) {
    table->ForEachCell([&walk](TRVTableCellData* cell) { walk(cell->GetRVData()); });
    return;
  }
  std::unique_ptr<TRVStoreSubRVData> st;
  // The location st carries the position from one step to the next, and the walk ends when the
  // item returns null.
  for (TCustomRVData* s = item->GetSubRVData(st, rvdFirst); s; s = item->GetSubRVData(st, rvdNext)) walk(s->GetRVData());
}
}  // namespace

void TRVTableItemInfo::Inserted(TCustomRVData* rvdata, int32_t item_no) {
  // List items read into the cells while the table stood outside any document (native format,
  // RTF) could not find their place in the numbering and went to its head: they leave the list
  // they were put in, and join the numbering of the document now holding the table at their
  // places in document order.
  ForEachNestedMarker(this, [](TCustomRVData* d, int32_t i) { d->RemoveMarkerFromList(d->GetItem(i), true); });
  if (rvdata && rvdata != host_) SetHostDocument(rvdata);
  TRVTableItemBase::Inserted(rvdata, item_no);
  // Once, on the first insertion: the cells' items learn where they now are. A document that is not
  // its control's root passes it on only when it lies inside an item itself.
  if (TableState & (1u << 6)) {
    // Stays true for a root document or a missing one. Any other document must itself lie inside
    // an item for the call to be passed on.
    bool pass = true;
    if (rvdata && !(rvdata->GetFlags() & rvflRoot)) {
      int32_t parent_item = -1;
      std::unique_ptr<TRVStoreSubRVData> location;
      rvdata->GetParentInfo(parent_item, location);
      pass = parent_item >= 0;
    }
    if (pass)
      ForEachCell([](TRVTableCellData* cell) {
        for (int32_t i = 0; i < cell->ItemCount(); ++i) cell->GetItem(i)->Inserted(cell, i);
      });
    TableState &= static_cast<uint16_t>(~(1u << 6));
  }
  // Comes last, when the cells know their document. The walk runs in document order, so earlier
  // markers are already in the list when a later one looks for its place.
  ForEachNestedMarker(this, [](TCustomRVData* d, int32_t i) { d->AddMarkerInList(i); });
}

void RVRegisterTableItem() {
  static bool done = false;
  // Lets the function be called more than once, by the constant below and from elsewhere, while
  // the class is registered only once.
  if (done) return;
  done = true;
  RegisterRVItemClass(rvsTable, "TRVTableItemInfo",
                      [](TCustomRVData* d) -> TCustomRVItemInfo* { return new TRVTableItemInfo(d); });
  // Importers fill the cells themselves: their cells start without items, and a cell still
  // empty when the table enters a document gets its empty paragraph then (Inserting).
  RVCreateTableItem = [](TCustomRVData* d, int32_t rows, int32_t cols) -> TRVTableItemBase* {
    TRVTableItemInfo* t = TRVTableItemInfo::CreateEx(d, rows, cols);
    // The new table goes to the importer with cells that hold no items, so the imported text does
    // not follow a leftover empty paragraph.
    t->ForEachCell([](TRVTableCellData* cell) { cell->Clear(); });
    return t;
  };
}

namespace {
// Runs the registration while the program's static objects are set up, so that linking this code
// in is enough to make tables loadable.
const bool kRegistered = (RVRegisterTableItem(), true);
}  // namespace

}  // namespace pelvar
