/*
 * Changes a document's items and records how to take each change back. Opening an undo or redo
 * group sets UndoDest; each Rec method then builds a record of the prior state, hands it to the
 * list that GetUndoDestination picks and alters the items, or alters them unrecorded when there is
 * no destination. A record must be made before the change it describes, since it reads the old
 * state and old item numbers. The full_format results tell the caller that the document's width
 * may have changed, judged by minimal widths. The last part finds numbered markers after an edited
 * range and lays out their paragraphs again.
 */
#include "richtext/edit/RVERVData.h"

#include <algorithm>
#include <climits>
#include <functional>

#include "richtext/edit/RVTable.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/DocView.h"

namespace pelvar {

TRVEditRVData::TRVEditRVData(TCustomDocView* control)
    : TDocViewRVData(control),
      UndoList(std::make_unique<TRVUndoList>(this)),
      RedoList(std::make_unique<TRVRedoList>(this)) {
  TabNavigation = rvtnNone;
}

void TRVEditRVData::Beep() {
  // A refused action leaves no empty group behind.
  if (UndoList) UndoList->DropEmptyGroup();
  TDocViewRVData::Beep();
}

void TRVEditRVData::DoChange(bool clear_redo) {
  // The redo records address items by number, and a new edit may shift those numbers.
  if (clear_redo) RedoList->Clear();
  CurTag = TRVTag();
}

// ---- Live spelling ----

TCustomDocView* TRVEditRVData::SpellingControl() {
  // The topmost document's control serves nested documents too. This document's own Control is the
  // fallback when the root is of another type.
  auto* root = dynamic_cast<TDocViewRVData*>(GetAbsoluteRootData());
  return root ? root->Control : Control;
}

// An item number outside the document is ignored. offs counts from 1 and is handed on as it is for
// scheduling, while ClearWordPainters gets it reduced by one.
void TRVEditRVData::ItemTextChanged(int32_t item_no, int32_t offs, bool clear_marks) {
  if (item_no < 0 || item_no >= ItemCount()) return;
  if (clear_marks) GetItem(item_no)->ClearWordPainters(offs - 1);
  if (TCustomDocView* control = SpellingControl()) control->LiveSpellingScheduleFrom(GetSourceRVData()->GetRVData(), item_no, offs);
}

TRVEditRVData::~TRVEditRVData() {
  // Held items go before the document they were told about.
  UndoList->Clear();
  RedoList->Clear();
}

void TRVEditRVData::Clear() {
  if (Control)
    TDocViewRVData::Clear();
  else
    TRVControlData::Clear();
  // Records name items by their numbers, which mean nothing once the items are gone, so both lists
  // are emptied with the document.
  if (UndoList) UndoList->Clear();
  if (RedoList) RedoList->Clear();
  LastAutoTextStyleNo = 0;
  CurTextStyleNo = 0;
  CurParaStyleNo = 0;
  caret_item_ = caret_offset_ = 0;
  CharPositions.clear();
  // -1 stands for no position, because 0 is a valid drawing item number.
  CaretDrawItemNo = CaretOffs = -1;
}

// ---- Recording switch ----

TRVUndoList* TRVEditRVData::GetUndoDestination() {
  // With MaxGroups at 0 undo is switched off, so edits go unrecorded even inside a begun group.
  // The redo list is not subject to this limit.
  if (UndoDest == 1 && UndoList->MaxGroups != 0) return UndoList.get();
  if (UndoDest == 2) return RedoList.get();
  return nullptr;
}

bool TRVEditRVData::BeginUndoGroup(uint8_t group_type, bool finish_sub_editor) {
  return BeginNamedUndoGroup(group_type, AnsiString(), finish_sub_editor);
}

bool TRVEditRVData::BeginNamedUndoGroup(uint8_t group_type, const AnsiString& title, bool /*finish_sub_editor*/) {
  // The caret item first: in a document cleared and not formatted since it brings the
  // empty paragraph and the layout the offset is read from.
  const int32_t caret_item = CurItemNo();
  const int32_t caret_offset = OffsetInCurItem();
  const bool ok = UndoList->BeginGroup(group_type, title, caret_item, caret_offset);
  // A refused group resets the destination to 0, so the Rec calls that follow change the document
  // without adding records to an earlier group.
  UndoDest = ok ? 1 : 0;
  return ok;
}

bool TRVEditRVData::BeginRedoGroup(uint8_t group_type, const AnsiString& title) {
  // The caret is read in the same order as in BeginNamedUndoGroup, the item before the offset, for
  // the same reason.
  const int32_t caret_item = CurItemNo();
  const int32_t caret_offset = OffsetInCurItem();
  const bool ok = RedoList->BeginGroup(group_type, title, caret_item, caret_offset);
  UndoDest = ok ? 2 : 0;
  return ok;
}

void TRVEditRVData::Undo() { UndoList->Undo(this); }
void TRVEditRVData::Redo() { RedoList->Redo(this); }

// Takes ownership of info. The list is used without a null check, so callers test
// GetUndoDestination first. The guard frees the record if anything fails before it is released to
// AddInfo.
void TRVEditRVData::RecordInfo(TRVUndoInfo* info) {
  std::unique_ptr<TRVUndoInfo> guard(info);
  TRVUndoList* list = GetUndoDestination();
  list->AddInfo(guard.release());
}

// ---- Widths ----

bool TRVEditRVData::IsFormattedForUndo() { return DrawLines.Count() > 0 && GetCanvas() != nullptr; }

// Gives 0 for a document without a layout or an item number out of range, so widths taken before
// and after a change then compare equal and ask for no full format.
int32_t TRVEditRVData::ItemWidthForUndo(int32_t item_no) {
  if (!IsFormattedForUndo() || item_no < 0 || item_no >= ItemCount()) return 0;
  // A text in the middle of a conversion between encodings is not measured.
  if (IsUnicodeItem(item_no) && GetItemTextRaw(item_no).size() % 2 != 0) return 0;
  return ItemMinWidth(item_no, nullptr, GetCanvas());
}

int32_t TRVEditRVData::RangeWidthForUndo(int32_t first, int32_t last) {
  if (!IsFormattedForUndo() || first < 0 || last >= ItemCount() || last < first) return 0;
  int32_t first_para_item = -1;
  return GetMinItemsWidth(first, last, GetCanvas(), nullptr, first_para_item);
}

int32_t TRVEditRVData::DocWidthForUndo() { return IsFormattedForUndo() ? DocumentWidth : 0; }

// Tells whether a change of minimal width can move the document's width: the new width exceeds it,
// or the old one may have set it. With doc 600, 580 to 620 and 600 to 500 give true; 300 to 400
// and 600 to 600 give false.
static bool WidthRule(int32_t before, int32_t after, int32_t doc) {
  return before != after && (after > doc || before >= doc);
}

// ---- Held items ----

void TRVEditRVData::FreeHeldItem(TCustomRVItemInfo* item) {
  if (!item) return;
  AnsiString text;
  // The text passed is empty because a held item's text is kept in its record, not with the item.
  ItemAction(rviaDestroying, item, text, this);
  // -1 is passed as the item number, since a held item has no place in the document any more.
  ItemControlAction(rvcaDestroyInUndoList, -1, item);
  // A held item is outside the document, so its checkpoint is deleted directly, with none of the
  // unlinking done in RecDeleteCheckpoint. The pointer is cleared so that FreeItem does not meet a
  // deleted object.
  if (item->Checkpoint) {
    delete item->Checkpoint;
    item->Checkpoint = nullptr;
  }
  FreeItem(item, false);
}

void TRVEditRVData::FreeHeldCheckpoint(TRVCPInfo* cp) { delete cp; }

// ---- Primitives ----

void TRVEditRVData::RecDeleteItem(int32_t item_no, bool& full_format) {
  // Measured while the item is still in place: an item as wide as the document may be what sets
  // the width. Without the layout test both widths would be 0 and compare equal.
  full_format = IsFormattedForUndo() && ItemWidthForUndo(item_no) == DocWidthForUndo();
  // The checkpoint goes through a record of its own, made ahead of the item's, so the item is held
  // without it.
  if (GetItem(item_no)->Checkpoint) RecDeleteCheckpoint(item_no);
  TCustomRVItemInfo* item = GetItem(item_no);
  // The marker leaves the marker list while the item is still alive and in the document, because
  // below it is either held or destroyed.
  if (item->StyleNo == rvsListMarker) DeleteMarkerFromList(item, false);
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoDeleteItemInfo();
    rec->Kind = rvukDeleteItem;
    rec->ItemNo = item_no;
    rec->SavedText = GetItemTextRaw(item_no);
    // The item is attached after the record has been accepted, so a failure here leaves it owned
    // by the document alone. This relies on the list keeping the same record object.
    RecordInfo(rec);
    item->MovingToUndoList(item_no, this);
    rec->HeldItem = item;
  } else {
    DestroyItem(item_no, false);
  }
  // This removes the entry and not the item, which by now belongs to the record or has been
  // destroyed.
  Items().Delete(item_no);
}

void TRVEditRVData::RecDeleteItems(int32_t first_item_no, int32_t last_item_no, bool& full_format) {
  full_format = false;
  if (last_item_no < first_item_no) return;
  full_format = IsFormattedForUndo() && RangeWidthForUndo(first_item_no, last_item_no) == DocWidthForUndo();
  // The checkpoints are dealt with in a pass of their own, so that their records precede the
  // single record for the items and item numbers still hold in them.
  for (int32_t i = last_item_no; i >= first_item_no; --i)
    if (GetItem(i)->Checkpoint) RecDeleteCheckpoint(i);
  TRVUndoDeleteItemsInfo* rec = nullptr;
  if (GetUndoDestination()) {
    rec = new TRVUndoDeleteItemsInfo();
    rec->Kind = rvukDeleteItems;
    rec->FirstItemNo = first_item_no;
    RecordInfo(rec);
  }
  // Going from the last item down keeps the lower numbers valid while entries are removed.
  for (int32_t i = last_item_no; i >= first_item_no; --i) {
    TCustomRVItemInfo* item = GetItem(i);
    if (item->StyleNo == rvsListMarker) DeleteMarkerFromList(item, false);
    if (rec) {
      item->MovingToUndoList(i, this);
      // The items are held last first: deleting 4 to 6 stores 6, 5, 4. RecInsertItems counts on
      // that order.
      rec->HeldItems.emplace_back(GetItemTextRaw(i), item);
    } else {
      DestroyItem(i, false);
    }
    Items().Delete(i);
  }
}

namespace {

// The UTF-16 units of the characters of s (code page cp) that end at or before its 0-based
// byte at.
size_t UnitsBeforeByte(uint32_t cp, const std::string& s, size_t at) {
  size_t units = 0, pos = 0;
  for (const TIconvChar& c : RVU_CodePageChars(cp, s)) {
    // A character that straddles the position is left out. With characters of 1 and 2 bytes and at
    // = 2, the first ends at 1 and the second would end at 3, so only the units of the first
    // count.
    if (pos + c.Bytes > at) break;
    pos += c.Bytes;
    units += c.Units;
  }
  return units;
}

// Bytes of code page cp that read as the characters expected (raw UTF-16) and leave the page
// in its starting state, so that text put after them reads as itself: candidate where it
// does (always, outside the stateful pages ISO-2022 and UTF-7), else the characters written
// afresh.
std::string WholeCodePageText(uint32_t cp, const std::string& candidate, const std::string& expected) {
  // The added "a" shows whether the candidate ends in a shifted state, where it would read as
  // something else. The explicit length 2 keeps the zero byte of its UTF-16 form.
  if (RVU_AnsiToUnicode(cp, candidate) == expected && RVU_AnsiToUnicode(cp, candidate + "a") == expected + std::string("a\0", 2))
    return candidate;
  std::string fresh = RVU_UnicodeToAnsi(cp, expected);
  // Characters the page cannot write and read back exactly leave the candidate bytes in place, so
  // a caller that needs certainty has to compare again, as RecConcatenateItems does.
  return RVU_AnsiToUnicode(cp, fresh) == expected ? fresh : candidate;
}

}  // namespace

// Gives 0 for an item number out of range, a non-text item, Unicode text and a page that is not
// multi-byte. Callers then work on the raw text without any repair.
uint32_t TRVEditRVData::MultiByteCodePageOf(int32_t item_no) {
  if (item_no < 0 || item_no >= ItemCount()) return 0;
  TCustomRVItemInfo* item = GetItem(item_no);
  if (item->StyleNo < 0 || item->ItemOptions.Contains(rvioUnicodeText)) return 0;
  const uint32_t cp = GetStyleCodePage(GetActualStyle(item));
  return cp != 0 && RVU_IsMultiByteCodePage(cp) ? cp : 0;
}

// Returns count characters from the 1-based char_pos. A piece cut from a stateful page can lack
// the shift that precedes it and read differently alone, so the characters it had within the whole
// text are worked out and compared with what the piece gives.
AnsiString TRVEditRVData::ItemTextPiece(int32_t item_no, int32_t char_pos, int32_t count) {
  const AnsiString s = GetItemTextRaw(item_no);
  AnsiString piece = RVU_Copy(s, char_pos, count, GetItemOptions(item_no));
  const uint32_t cp = MultiByteCodePageOf(item_no);
  if (cp == 0 || char_pos < 1) return piece;
  const size_t from = std::min(static_cast<size_t>(char_pos - 1), s.size());
  const size_t to = std::min(from + piece.size(), s.size());
  const size_t u_from = UnitsBeforeByte(cp, s, from), u_to = UnitsBeforeByte(cp, s, to);
  const std::string all = RVU_AnsiToUnicode(cp, s);
  // The units counted character by character must fit the converted text; otherwise the plain
  // piece is returned rather than a wrong slice.
  if (2 * u_to > all.size() || u_to < u_from) return piece;
  // Raw UTF-16 takes two bytes a unit, hence the doubling: units 3 to 5 are the 4 bytes from byte
  // 6.
  return WholeCodePageText(cp, piece, all.substr(2 * u_from, 2 * (u_to - u_from)));
}

void TRVEditRVData::RecDeleteSubstring(int32_t item_no, int32_t char_pos, int32_t count) {
  AnsiString s = GetItemTextRaw(item_no);
  const uint8_t options = GetItemOptions(item_no);
  // A count of -1 means up to the end: a text of 10 characters with char_pos 4 gives 10 - 4 + 1 =
  // 7, characters 4 to 10.
  if (count == -1) count = RVU_Length(s, options) - char_pos + 1;
  if (count <= 0) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoDeleteSubstringInfo();
    rec->Kind = rvukDeleteSubstring;
    rec->ItemNo = item_no;
    rec->CharPos = char_pos;
    rec->SavedText = RVU_Copy(s, char_pos, count, options);
    RecordInfo(rec);
  }
  RVU_Delete(s, char_pos, count, options);
  // The action is raised while the item still holds its old text; the new text is stored after it.
  ItemAction(rviaTextModifying, GetItem(item_no), s, this);
  SetItemTextRaw(item_no, s);
}

void TRVEditRVData::RecDeleteText(int32_t item_no, int32_t char_pos, int32_t count) {
  const AnsiString s = GetItemTextRaw(item_no);
  if (count == -1) count = RVU_Length(s, GetItemOptions(item_no)) - char_pos + 1;
  if (count <= 0) return;
  if (const uint32_t cp = MultiByteCodePageOf(item_no); cp != 0 && char_pos >= 1 && static_cast<size_t>(char_pos - 1) < s.size()) {
    // In a stateful code page the bytes left may read otherwise (a run cut open, a shift
    // left unclosed): then the characters left are written afresh.
    const size_t from = static_cast<size_t>(char_pos - 1), to = std::min(s.size(), from + static_cast<size_t>(count));
    std::string expected = RVU_AnsiToUnicode(cp, s);
    const size_t u_from = UnitsBeforeByte(cp, s, from), u_to = UnitsBeforeByte(cp, s, to);
    // Positions that do not fit the converted text skip the repair and fall through to the plain
    // deletion.
    if (u_from <= u_to && 2 * u_to <= expected.size()) {
      expected.erase(2 * u_from, 2 * (u_to - u_from));
      const std::string left = s.substr(0, from) + s.substr(to);
      const std::string whole = WholeCodePageText(cp, left, expected);
      // Rewritten bytes can differ outside the deleted range too, so a substring record could not
      // restore them. RecChangeText keeps the whole old text instead.
      if (whole != left) {
        RecChangeText(item_no, whole);
        return;
      }
    }
  }
  RecDeleteSubstring(item_no, char_pos, count);
}

void TRVEditRVData::RecInsertSubstring(int32_t item_no, int32_t char_pos, const AnsiString& text) {
  if (text.empty()) return;
  // Checked before recording, so a bad item number or a non-text item raises the exception with
  // neither the document nor the list touched.
  if (item_no < 0 || item_no >= ItemCount() || GetItem(item_no)->StyleNo < 0) throw Exception("Undo error");
  const uint8_t options = GetItemOptions(item_no);
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoInsertSubstringInfo();
    rec->Kind = rvukInsertSubstring;
    rec->ItemNo = item_no;
    rec->CharPos = char_pos;
    // The position and length are enough to take the insertion back, since the inserted text
    // itself stays in the document.
    rec->CharCount = RVU_Length(text, options);
    RecordInfo(rec);
  }
  AnsiString s = GetItemTextRaw(item_no);
  RVU_Insert(text, s, char_pos, options);
  ItemAction(rviaTextModifying, GetItem(item_no), s, this);
  SetItemTextRaw(item_no, s);
}

void TRVEditRVData::RecChangeText(int32_t item_no, const AnsiString& new_text) {
  AnsiString old = GetItemTextRaw(item_no);
  // An unchanged text adds no record and raises no action.
  if (old == new_text) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoChangeTextInfo();
    rec->Kind = rvukChangeText;
    rec->ItemNo = item_no;
    rec->SavedText = old;
    RecordInfo(rec);
  }
  AnsiString s = new_text;
  ItemAction(rviaTextModifying, GetItem(item_no), s, this);
  SetItemTextRaw(item_no, s);
}

// Puts an item into the document without recording it; the callers make the record first.
// Inserting runs before the item has a number, Inserted and AddMarkerInList after it, because they
// are given its place. from_undo adds the counterpart of the MovingToUndoList call made on
// deletion.
void TRVEditRVData::InsertItemRaw(int32_t item_no, AnsiString& text, TCustomRVItemInfo* item, bool from_undo) {
  item->Inserting(this, text, false);
  Items().InsertObject(item_no, text, item);
  item->Inserted(this, item_no);
  AddMarkerInList(item_no);
  if (from_undo) item->MovingFromUndoList(item_no, this);
  item->UpdatePaletteInfo(static_cast<int32_t>(GetDoInPaletteMode()), false);
}

// Gives the last item of the paragraph item_no belongs to. The search starts at the next item, so
// a paragraph's first item does not end it at once: with starts at 0 and 3, item 0 gives 2.
int32_t TRVEditRVData::GetLastParaItem(int32_t item_no) {
  int32_t i = item_no + 1;
  while (i < ItemCount() && !IsParaStart(i)) ++i;
  return i - 1;
}

void TRVEditRVData::RecInsertItem(int32_t item_no, AnsiString& text, TCustomRVItemInfo* item, bool from_undo,
                                  bool& full_format) {
  full_format = false;
  int32_t last_affected = -1;
  // A paragraph start put into the middle of a paragraph splits it, and the items after it come
  // under the new one. Their end is found before the insertion shifts them.
  if (item->IsParaStart() && item_no < ItemCount() && !IsParaStart(item_no))
    last_affected = GetLastParaItem(item_no);
  // The checkpoint is taken off and added again at the end, so that it is recorded and linked;
  // RecAddCheckpoint refuses an item that already has one.
  TRVCPInfo* cp = item->Checkpoint;
  item->Checkpoint = nullptr;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoInsertItemInfo();
    rec->Kind = rvukInsertItem;
    rec->ItemNo = item_no;
    rec->RangeEndNo = last_affected;
    RecordInfo(rec);
  }
  InsertItemRaw(item_no, text, item, from_undo);
  // The insertion moved the rest up by one. With a paragraph of items 2 to 5 and a new start at 4,
  // last_affected is 5 and the range now is 5 to 6.
  if (last_affected != -1) RecSetParaRange(item_no + 1, last_affected + 1, item->ParaNo, full_format);
  if (cp) {
    cp->ItemInfo = nullptr;
    RecAddCheckpoint(item_no, cp);
  }
}

// First half of an insertion of several items: call it before they go in, then RecInsertItemsTail
// with the returned record, which fills in RangeEndNo. The record belongs to the list; nullptr
// means that nothing is recorded.
TRVUndoInsertItemsInfo* TRVEditRVData::RecInsertItemsHead(int32_t item_no, int32_t count) {
  if (count == 0 || !GetUndoDestination()) return nullptr;
  auto* rec = new TRVUndoInsertItemsInfo();
  rec->Kind = rvukInsertItems;
  rec->ItemNo = item_no;
  rec->ItemCount = count;
  RecordInfo(rec);
  return rec;
}

void TRVEditRVData::RecInsertItemsTail(int32_t item_no, int32_t count, TRVUndoInsertItemsInfo* record,
                                       bool& full_format) {
  full_format = false;
  if (count == 0) return;
  const int32_t e = item_no + count - 1;
  int32_t last_affected = -1;
  // If the item after the inserted ones does not start a paragraph, it now continues the paragraph
  // of the last inserted item, so the items up to that paragraph's end take its paragraph style.
  if (item_no + count < ItemCount() && !IsParaStart(item_no + count)) last_affected = GetLastParaItem(e);
  if (record) record->RangeEndNo = last_affected;
  if (last_affected != -1) RecSetParaRange(e, last_affected, GetItemPara(e), full_format);
  // Items may arrive with checkpoints the document does not know yet. Each is detached and added
  // through RecAddCheckpoint, which links and records it.
  for (int32_t i = item_no; i <= e; ++i)
    if (TRVCPInfo* cp = GetItem(i)->Checkpoint) {
      GetItem(i)->Checkpoint = nullptr;
      cp->ItemInfo = nullptr;
      RecAddCheckpoint(i, cp);
    }
}

void TRVEditRVData::RecInsertItems(int32_t item_no, std::vector<std::pair<AnsiString, TCustomRVItemInfo*>>& items,
                                   bool from_undo, bool& full_format) {
  full_format = false;
  const int32_t count = static_cast<int32_t>(items.size());
  if (count == 0) return;
  TRVUndoInsertItemsInfo* rec = RecInsertItemsHead(item_no, count);
  // Every item goes in at the same number and pushes the earlier ones up, so items must come last
  // first: 6, 5, 4 inserted at 4 end up as 4, 5, 6.
  for (auto& [text, item] : items) InsertItemRaw(item_no, text, item, from_undo);
  RecInsertItemsTail(item_no, count, rec, full_format);
}

bool TRVEditRVData::SetParaNoRange(int32_t first, int32_t last, int32_t para_no, bool& full_format) {
  full_format = false;
  // The old width has to be measured before any paragraph number changes.
  const int32_t w0 = RangeWidthForUndo(first, last);
  bool changed = false;
  TRVStyle* style = GetRVStyle();
  for (int32_t i = first; i <= last; ++i) {
    TCustomRVItemInfo* item = GetItem(i);
    if (item->ParaNo == para_no) continue;
    bool protect = false;
    if (style && item->ParaNo >= 0 && item->ParaNo < style->ParaStyles()->Count())
      protect = style->ParaStyles()->Items(item->ParaNo)->Options.Contains(rvpaoStyleProtect);
    // A protected style keeps its number, except for an item that continues a paragraph whose
    // previous item already has the new one: a paragraph must not end up with two styles.
    if (protect && !(!item->IsParaStart() && i > 0 && GetItem(i - 1)->ParaNo == para_no)) continue;
    item->ParaNo = para_no;
    changed = true;
  }
  if (changed && IsFormattedForUndo()) {
    const int32_t w1 = RangeWidthForUndo(first, last);
    const int32_t d = DocWidthForUndo();
    // Unlike WidthRule this does not require the two widths to differ: a range that was as wide as
    // the document asks for a full format even if its width stays the same.
    full_format = w1 > d || w0 >= d;
  }
  return changed;
}

bool TRVEditRVData::RecSetParaRange(int32_t first, int32_t last, int32_t para_no, bool& full_format) {
  full_format = false;
  if (last < first) return false;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoParaListInfo();
    rec->Kind = rvukPara;
    rec->FirstItemNo = first;
    for (int32_t i = first; i <= last; ++i) rec->Numbers.push_back(GetItemPara(i));
    RecordInfo(rec);
  }
  return SetParaNoRange(first, last, para_no, full_format);
}

// Gives each item from first on its own number. Style protection is not consulted, unlike in
// SetParaNoRange, so recorded numbers come back exactly.
bool TRVEditRVData::RecSetParaList(int32_t first, const std::vector<int32_t>& numbers, bool& full_format) {
  full_format = false;
  if (numbers.empty()) return false;
  // Three numbers starting at item 5 cover items 5 to 7; the caller ensures that these items
  // exist.
  const int32_t last = first + static_cast<int32_t>(numbers.size()) - 1;
  // Every item's prior style is kept: items of one range may have had different styles.
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoParaListInfo();
    rec->Kind = rvukPara;
    rec->FirstItemNo = first;
    for (int32_t i = first; i <= last; ++i) rec->Numbers.push_back(GetItemPara(i));
    RecordInfo(rec);
  }
  const int32_t w0 = RangeWidthForUndo(first, last);
  bool changed = false;
  for (int32_t i = first; i <= last; ++i)
    if (GetItem(i)->ParaNo != numbers[static_cast<size_t>(i - first)]) {
      GetItem(i)->ParaNo = numbers[static_cast<size_t>(i - first)];
      changed = true;
    }
  if (changed) full_format = WidthRule(w0, RangeWidthForUndo(first, last), DocWidthForUndo());
  return changed;
}

// Changes a text item's style and keeps its Unicode flag in step. The bytes of the text are not
// converted here, so a change between the two encodings needs the text converted separately.
void TRVEditRVData::RecSetStyleNo(int32_t item_no, int32_t style_no) {
  TCustomRVItemInfo* item = GetItem(item_no);
  if (item->StyleNo < 0 || item->StyleNo == style_no) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoStyleNoInfo();
    rec->Kind = rvukStyleNo;
    rec->ItemNo = item_no;
    rec->PriorStyleNo = item->StyleNo;
    RecordInfo(rec);
  }
  TRVStyle* style = GetRVStyle();
  auto is_unicode = [&](int32_t no) {
    return style && no >= 0 && no < style->TextStyles()->Count() && style->TextStyles()->Items(no)->Unicode;
  };
  // Read before StyleNo is overwritten, because the actual style is worked out from the item.
  const bool old_uni = is_unicode(GetActualStyle(item));
  item->StyleNo = style_no;
  const bool new_uni = is_unicode(GetActualStyle(item));
  if (old_uni && !new_uni) item->ItemOptions.Exclude(rvioUnicodeText);
  if (!old_uni && new_uni) item->ItemOptions.Include(rvioUnicodeText);
}

// The counterpart of RecSetStyleNo for non-text items that carry a text style; text items are left
// alone.
void TRVEditRVData::RecSetAssocTextStyleNo(int32_t item_no, int32_t style_no) {
  TCustomRVItemInfo* item = GetItem(item_no);
  if (item->StyleNo >= 0 || item->GetAssociatedTextStyleNo() == style_no) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoAssociatedTextStyleNoInfo();
    rec->Kind = rvukStyleNo;
    rec->ItemNo = item_no;
    rec->PriorStyleNo = item->GetAssociatedTextStyleNo();
    RecordInfo(rec);
  }
  item->SetAssociatedTextStyleNo(style_no);
}

void TRVEditRVData::RecSetBR(int32_t item_no, bool br, bool& full_format) {
  full_format = false;
  TCustomRVItemInfo* item = GetItem(item_no);
  // An item with SameAsPrev set counts as done when br is true, but still goes on to SetBR when br
  // is false.
  if ((item->GetSameAsPrev() || item->GetBR()) == br) return;
  if (item->GetBoolValue(0)) return;  // full-line items keep their line
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoBRInfo();
    rec->Kind = rvukBR;
    rec->ItemNo = item_no;
    rec->PriorBreak = item->GetBR();
    RecordInfo(rec);
  }
  const int32_t w0 = ItemWidthForUndo(item_no);
  item->SetBR(br);
  full_format = WidthRule(w0, ItemWidthForUndo(item_no), DocWidthForUndo());
}

void TRVEditRVData::RecSetPageBreak(int32_t item_no, bool page_break) {
  // A page break belongs to the start of the paragraph, which is the list marker when one stands
  // before the item.
  if (item_no > 0 && GetItem(item_no - 1)->StyleNo == rvsListMarker) --item_no;
  TCustomRVItemInfo* item = GetItem(item_no);
  if ((item->GetSameAsPrev() || item->GetPageBreakBefore()) == page_break) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoPageBreakInfo();
    rec->Kind = rvukPageBreak;
    rec->ItemNo = item_no;
    rec->PriorPageBreak = item->GetPageBreakBefore();
    RecordInfo(rec);
  }
  item->SetPageBreakBefore(page_break);
}

// With same_as_prev true the item and the rest of its paragraph join the paragraph before; with
// false the paragraph is split at the item. para_no serves the split, where -1 keeps the present
// style. Items that take a full line are not changed.
void TRVEditRVData::RecSetNewLine(int32_t item_no, bool same_as_prev, int32_t para_no, bool& full_format) {
  full_format = false;
  TCustomRVItemInfo* item = GetItem(item_no);
  if (item->GetBoolValue(0)) return;
  if (!same_as_prev && !item->GetSameAsPrev()) return;
  bool ff = false;
  // A joined item can have neither a line break nor a page break before it, so both are cleared
  // first, each with a record of its own.
  if (same_as_prev) {
    RecSetBR(item_no, false, ff);
    full_format = full_format || ff;
    RecSetPageBreak(item_no, false);
  }
  // -1 means that no other item of the paragraph follows. The record keeps that value, while the
  // local one is widened to the item itself afterwards.
  int32_t last_affected =
      (item_no == ItemCount() - 1 || IsParaStart(item_no + 1)) ? -1 : GetLastParaItem(item_no + 1);
  // The paragraphs on both sides of the join or split: their minimal width decides whether
  // the document's width may change (a paragraph that does not wrap is as wide as its text).
  const int32_t range_first = GetFirstParaItem(std::max(item_no - 1, 0));
  const int32_t range_last = GetLastParaItem(item_no);
  const int32_t w0 = RangeWidthForUndo(range_first, range_last);
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoNewLineInfo();
    rec->Kind = rvukNewLine;
    rec->ItemNo = item_no;
    rec->PriorSameAsPrev = item->GetSameAsPrev();
    rec->PriorParaNo = item->ParaNo;
    rec->RangeEndNo = last_affected;
    RecordInfo(rec);
  }
  if (last_affected == -1) last_affected = item_no;
  // A join takes the style of the item before. With paragraphs 0 to 1 and 2 to 4, joining at 2
  // gives items 2 to 4 the number of item 1.
  if (same_as_prev && item_no > 0)
    RecSetParaRange(item_no, last_affected, GetItemPara(item_no - 1), ff);
  else if (!same_as_prev && para_no != -1)
    RecSetParaRange(item_no, last_affected, para_no, ff);
  full_format = full_format || ff;
  item->SetSameAsPrev(same_as_prev);
  if (IsFormattedForUndo())
    full_format = full_format || WidthRule(w0, RangeWidthForUndo(range_first, range_last), DocWidthForUndo());
}

void TRVEditRVData::RecSetTag(int32_t item_no, const TRVTag& tag) {
  TCustomRVItemInfo* item = GetItem(item_no);
  const bool text = TagsArePChars();
  // Text tags are compared by RV_CompareTags, others by both of their fields. Equal tags add no
  // record.
  if (text ? RV_CompareTags(item->Tag, tag, true) : (item->Tag.Int == tag.Int && item->Tag.Str == tag.Str)) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoTagInfo();
    rec->Kind = rvukTag;
    rec->ItemNo = item_no;
    // The record and the item each get a copy of their own, and the mode is saved beside the tag
    // so that the record need not ask the document for it later.
    rec->PriorTag = RV_CopyTag(item->Tag, text);
    rec->TagIsText = text;
    RecordInfo(rec);
  }
  item->Tag = RV_CopyTag(tag, text);
}

// Changes nothing itself: it adds a record that asks for a range to be laid out again, or the root
// document with reformat_root.
void TRVEditRVData::RecReformatRange(int32_t item_no, int32_t last_item_no, bool reformat_root) {
  if (!GetUndoDestination()) return;
  auto* rec = new TRVUndoReformateRange();
  rec->Kind = rvukReformat;
  rec->ItemNo = item_no;
  rec->RangeEndNo = last_item_no;
  rec->ReformatRoot = reformat_root;
  RecordInfo(rec);
}

// Owns the checkpoint from the call on: the paths that throw delete it first, so a caller must not
// touch it after a failure. A null checkpoint is accepted, but after the checks on the item.
void TRVEditRVData::RecAddCheckpoint(int32_t item_no, TRVCPInfo* checkpoint) {
  if (item_no < 0 || item_no >= ItemCount()) {
    delete checkpoint;
    throw EDocViewError("Checkpoint error");
  }
  if (GetItem(item_no)->Checkpoint) {
    delete checkpoint;
    throw EDocViewError("Checkpoint error");
  }
  if (!checkpoint) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoAddCPInfo();
    rec->Kind = rvukCheckpoint;
    rec->ItemNo = item_no;
    try {
      RecordInfo(rec);
    } catch (...) {
      delete checkpoint;
      throw;
    }
  }
  GetItem(item_no)->Checkpoint = checkpoint;
  checkpoint->ItemInfo = GetItem(item_no);
  AdjustCPCount(1);
  LinkCheckpoint(checkpoint, item_no);
}

// When recording, the checkpoint is unlinked and held by its record; otherwise it is freed. An
// item without one raises an exception, so callers test for it first.
void TRVEditRVData::RecDeleteCheckpoint(int32_t item_no) {
  TRVCPInfo* cp = GetItem(item_no)->Checkpoint;
  if (!cp) throw EDocViewError("Checkpoint error");
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoDeleteCPInfo();
    rec->Kind = rvukCheckpoint;
    rec->ItemNo = item_no;
    rec->TagIsText = TagsArePChars();
    // Recorded before the unlinking, so that a failure here leaves the checkpoint in place and
    // linked.
    RecordInfo(rec);
    UnlinkCheckpoint(cp, true);
    rec->HeldCheckpoint = cp;
  } else {
    FreeCheckpoint(cp, true, true);
  }
  GetItem(item_no)->Checkpoint = nullptr;
}

void TRVEditRVData::RecMoveCheckpoint(int32_t from_item_no, int32_t to_item_no) {
  TRVCPInfo* cp = GetItem(from_item_no)->Checkpoint;
  if (!cp) return;
  // RecAddCheckpoint refuses an occupied item, so a checkpoint already at the target is deleted,
  // and recorded, first.
  if (GetItem(to_item_no)->Checkpoint) RecDeleteCheckpoint(to_item_no);
  // The move is a recorded copy followed by a recorded deletion. The copy must come first, because
  // without recording the deletion frees cp.
  RecAddCheckpoint(to_item_no, cp->CreateCopy(TagsArePChars()).release());
  RecDeleteCheckpoint(from_item_no);
}

// Appends the text of the next item to this one and deletes the next. The first item's checkpoint
// wins if both have one. An empty first item takes over the tag and style of the second.
void TRVEditRVData::RecConcatenateItems(int32_t item_no) {
  bool ff = false;
  TCustomRVItemInfo* item1 = GetItem(item_no);
  TCustomRVItemInfo* item2 = GetItem(item_no + 1);
  const bool uni1 = item1->ItemOptions.Contains(rvioUnicodeText);
  const bool uni2 = item2->ItemOptions.Contains(rvioUnicodeText);
  // Texts of different encodings cannot be put into one item. This branch deletes the first item
  // without looking at its text, so the caller must see to it that it is empty.
  if (uni1 != uni2 && !GetItemTextRaw(item_no + 1).empty()) {
    // The empty first item goes; its line and paragraph state move onto the second.
    if (!item1->GetSameAsPrev()) RecSetNewLine(item_no + 1, false, item1->ParaNo, ff);
    if (item1->GetBR()) RecSetBR(item_no + 1, true, ff);
    if (item1->Checkpoint && !item2->Checkpoint)
      RecAddCheckpoint(item_no + 1, item1->Checkpoint->CreateCopy(TagsArePChars()).release());
    RecDeleteItem(item_no, ff);
    return;
  }
  const bool was_empty = GetItemTextRaw(item_no).empty();
  if (was_empty) RecSetTag(item_no, item2->Tag);
  const AnsiString text1 = GetItemTextRaw(item_no), text2 = GetItemTextRaw(item_no + 1);
  const uint32_t cp = was_empty || text2.empty() ? 0 : MultiByteCodePageOf(item_no);
  const std::string whole =
      cp != 0 ? WholeCodePageText(cp, text1 + text2, RVU_AnsiToUnicode(cp, text1) + RVU_AnsiToUnicode(cp, text2)) : std::string();
  // The join keeps every character of both as it was (a caret offset in the first stays
  // one): else written afresh too.
  bool kept = cp != 0 && whole == text1 + text2;
  // Walks the characters of the joined text to see whether one ends exactly where text1 does, and
  // whether the counts add up. With a text1 of 3 bytes and joined characters of 2 and 2 bytes, the
  // walk reaches 4, so kept becomes false.
  if (kept) {
    size_t at = 0;
    for (const TIconvChar& c : RVU_CodePageChars(cp, whole)) {
      if (at >= text1.size()) break;
      at += c.Bytes;
    }
    kept = at == text1.size() && RVU_CodePageChars(cp, whole).size() ==
                                     RVU_CodePageChars(cp, text1).size() + RVU_CodePageChars(cp, text2).size();
  }
  if (cp != 0 && !kept) {
    // In a stateful code page a shift the first text leaves open would take the second in:
    // the characters of both written afresh.
    const std::string expected = RVU_AnsiToUnicode(cp, text1) + RVU_AnsiToUnicode(cp, text2);
    const std::string fresh = RVU_UnicodeToAnsi(cp, expected);
    RecChangeText(item_no, RVU_AnsiToUnicode(cp, fresh) == expected ? fresh : whole);
  } else {
    // Positions count from 1, so a text of 5 characters is continued at 6.
    RecInsertSubstring(item_no, RVU_Length(text1, GetItemOptions(item_no)) + 1, text2);
  }
  if (item2->Checkpoint && !item1->Checkpoint)
    RecAddCheckpoint(item_no, item2->Checkpoint->CreateCopy(TagsArePChars()).release());
  // Saved now because without recording the deletion below destroys item2.
  const int32_t style2 = item2->StyleNo;
  RecDeleteItem(item_no + 1, ff);
  if (was_empty) RecSetStyleNo(item_no, style2);
}

void TRVEditRVData::RecSetExtraIntProperty(int32_t item_no, int32_t property_id, int32_t value) {
  TCustomRVItemInfo* item = GetItem(item_no);
  int32_t prior = 0;
  // An item that does not know the property is left alone, as is one that already has the value.
  if (!item->GetExtraIntProperty(property_id, prior) || prior == value) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoExtraIntProperty();
    rec->Kind = rvukModifyItem;
    rec->ItemNo = item_no;
    rec->PriorValue = prior;
    // The record holds the id in one byte, so ids must lie between 0 and 255 to come back
    // unchanged.
    rec->PropertyId = static_cast<uint8_t>(property_id);
    RecordInfo(rec);
  }
  item->SetExtraIntProperty(property_id, value);
  // Width, height and the animation interval restart the picture's animation.
  if (property_id == 3 || property_id == 4 || property_id == 13) item->UpdateAnimator(this);
}

void TRVEditRVData::RecResizeControl(int32_t item_no, int32_t width, int32_t height, bool reformat) {
  auto* item = dynamic_cast<TRVControlItemInfo*>(GetItem(item_no));
  // Items that are not controls are skipped without an error.
  if (!item) return;
  const int32_t prior_width = item->GetImageWidth(), prior_height = item->GetImageHeight();
  if (prior_width == width && prior_height == height) return;
  if (GetUndoDestination()) {
    auto* rec = new TRVUndoResizeInfo();
    rec->ItemNo = item_no;
    rec->PriorWidth = prior_width;
    rec->PriorHeight = prior_height;
    RecordInfo(rec);
  }
  ResizeControl(item_no, width, height, reformat);
}

// Adds a record only; the item itself is not changed here.
void TRVEditRVData::RecModifyItemTerminator(int32_t item_no, bool is_opening) {
  if (!GetUndoDestination()) return;
  auto* rec = new TRVUndoModifyItemTerminator();
  rec->ItemNo = item_no;
  rec->IsOpening = is_opening;
  RecordInfo(rec);
}

bool TRVEditRVData::HasPersistentCheckpoint(int32_t item_no) {
  TRVCPInfo* cp = GetItem(item_no)->Checkpoint;
  return cp && cp->Persistent;
}

bool TRVEditRVData::ParaHasPersistentCheckpoint(int32_t item_no) {
  int32_t first = item_no;
  while (first > 0 && !IsParaStart(first)) --first;
  const int32_t last = GetLastParaItem(item_no);
  for (int32_t i = first; i <= last; ++i)
    if (HasPersistentCheckpoint(i)) return true;
  return false;
}

// Moves a persistent checkpoint off an item, to the next item of the paragraph or else the
// previous one. True means that none is left on the item, also when there was none; false means
// that no neighbour could take it. A non-persistent checkpoint at the target is replaced.
bool TRVEditRVData::MovePersistentCheckpoint(int32_t item_no, bool dont_move_forward) {
  if (!HasPersistentCheckpoint(item_no)) return true;
  if (!dont_move_forward && item_no + 1 < ItemCount() && !IsParaStart(item_no + 1) &&
      !HasPersistentCheckpoint(item_no + 1)) {
    RecMoveCheckpoint(item_no, item_no + 1);
    return true;
  }
  if (!IsParaStart(item_no) && item_no > 0 && !HasPersistentCheckpoint(item_no - 1)) {
    RecMoveCheckpoint(item_no, item_no - 1);
    return true;
  }
  return false;
}

namespace {
// Whether the list of a marker numbers one more item of its level after it: no number after
// it reaches the largest one (the item would take a number past it, as would the items after
// it; the readers refuse such numbering, and the native save with them). A later restart of
// the level ends the search; outer levels are not followed, which errs towards "no".
bool ListTakesAnotherItem(TCustomRVData* data, TRVMarkerItemInfo* source) {
  auto* markers = data->GetMarkers(false);
  if (!markers) return true;
  bool after = false;
  for (TRVMarkerItemInfo* m : markers->Items()) {
    if (m == source) {
      after = true;
    } else if (!after || m->ListNo != source->ListNo || m->Level != source->Level) {
      // Markers before the source, of other lists or of other levels do not matter to the count.
      continue;
    } else if (m->Reset) {
      // A restart begins the count anew, so the numbers from there on do not rise with the added
      // item.
      break;
    }
    // The source itself is tested too: after 2147483647 the next number would not fit an int32_t.
    if (after && m->Counter == INT32_MAX) return false;
  }
  return true;
}
}  // namespace

// Gathers the markers that would go with the items, including those in the cells of tables at any
// depth, and asks whether the numbering of the document still fits without them. Nothing is
// changed, so it can be called before a deletion.
bool TRVEditRVData::NumberingFitsWithoutItems(int32_t first, int32_t last) {
  std::vector<const TRVMarkerItemInfo*> gone;
  std::function<void(TCustomRVData*, int32_t)> take = [&](TCustomRVData* d, int32_t i) {
    TCustomRVItemInfo* item = d->GetItem(i);
    if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(item)) {
      gone.push_back(m);
    } else if (auto* table = dynamic_cast<TRVTableItemInfo*>(item)) {
      table->ForEachCell([&](TRVTableCellData* cell) {
        TCustomRVData* c = cell->GetRVData();
        for (int32_t k = 0; k < c->ItemCount(); ++k) take(c, k);
      });
    }
  };
  for (int32_t i = std::max(first, 0); i <= last && i < ItemCount(); ++i) take(this, i);
  return RVDocumentNumberingFitsWithout(this, gone);
}

bool TRVEditRVData::ReplicateListMarker(int32_t source_item_no, int32_t insert_at, bool& full_format,
                                        bool recorded) {
  full_format = false;
  int32_t first = source_item_no;
  while (first > 0 && !IsParaStart(first)) --first;
  TCustomRVItemInfo* marker = GetItem(first);
  if (marker->StyleNo != rvsListMarker) return false;
  // A list item that would be numbered past the largest number is not made: the new
  // paragraph stays out of the list.
  if (auto* source = dynamic_cast<TRVMarkerItemInfo*>(marker); source && !ListTakesAnotherItem(this, source))
    return false;
  std::unique_ptr<TCustomRVItemInfo> copy = CreateRVItemCopy(marker, this, false);
  // The copy must go on with the numbering, so a restart on the source is not carried over. It has
  // no place in the marker list until AddMarkerInList gives it one.
  if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(copy.get())) {
    m->Reset = false;
    m->IndexInList = -1;
  }
  // The new marker opens its own paragraph, and a break before the source paragraph is not
  // repeated.
  copy->SetSameAsPrev(false);
  copy->SetBR(false);
  copy->SetPageBreakBefore(false);
  AnsiString text;
  TCustomRVItemInfo* item = copy.release();
  if (recorded) {
    RecInsertItem(insert_at, text, item, false, full_format);
  } else {
    // The unrecorded path keeps the order of InsertItemRaw: Inserting, then the entry, then
    // Inserted and the marker list.
    item->Inserting(this, text, false);
    Items().InsertObject(insert_at, text, item);
    item->Inserted(this, insert_at);
    AddMarkerInList(insert_at);
  }
  return true;
}

// ---- List numbering after edits ----

bool TRVEditRVData::CollectNumberedLists(int32_t first, int32_t last, bool before_first, int32_t& last_item_no,
                                         int32_t& marker_index, std::unique_ptr<TRVIntegerList>& lists) {
  // Finds the lists with text numbering used in the range and a marker index from which to look
  // for later markers of them. Returns false, with lists empty, when there are none.
  lists.reset();
  marker_index = -1;
  last_item_no = last;
  auto* markers = GetMarkers(false);
  TRVStyle* style = GetRVStyle();
  if (!markers || !style || ItemCount() == 0) return false;
  first = std::clamp(first, 0, ItemCount() - 1);
  last = std::clamp(last, first, ItemCount() - 1);
  // Widened to whole paragraphs because the marker stands at a paragraph's start, which may lie
  // before the given range. last_item_no returns the widened end.
  ExpandToPara(first, last, first, last);
  last_item_no = last;
  bool seen = false;
  for (int32_t i = first; i <= last; ++i) {
    auto* m = dynamic_cast<TRVMarkerItemInfo*>(GetItem(i));
    if (!m || m->ListNo < 0 || m->ListNo >= style->ListStyles()->Count() ||
        !style->ListStyles()->Items(m->ListNo)->HasTextNumbering())
      continue;
    if (!lists) lists = std::make_unique<TRVIntegerList>();
    bool listed = false;
    for (int32_t k = 0; k < lists->Count(); ++k) listed = listed || lists->GetItem(k) == m->ListNo;
    if (!listed) lists->Add(m->ListNo);
    const int32_t index = markers->IndexOf(m);
    // With markers 4, 5 and 6 in the range, before_first gives 3, which still holds after those
    // markers are deleted; otherwise the result is 6, the last of them.
    if (!before_first)
      marker_index = index;
    else if (!seen)
      marker_index = index - 1;
    seen = true;
  }
  return lists != nullptr;
}

void TRVEditRVData::ReformatFollowingMarkers(int32_t last_item_no, int32_t marker_index, const TRVIntegerList* lists,
                                             int32_t list_no) {
  // Without lists the single list_no is used; a negative one means that there is nothing to do.
  TRVIntegerList one;
  if (!lists) {
    if (list_no < 0) return;
    one.Add(list_no);
    lists = &one;
  }
  const int32_t index = FindLastMarkerOfLists(marker_index, *lists);
  if (index < 0) return;
  TRVMarkerItemInfo* marker = (*GetMarkers(false))[static_cast<size_t>(index)];
  int32_t marker_item = -1;
  // The marker is looked for in this document's own items after last_item_no; one inside a table
  // cell is not found here.
  for (int32_t i = std::max(last_item_no + 1, 0); i < ItemCount() && marker_item < 0; ++i)
    if (GetItem(i) == marker) marker_item = i;
  if (marker_item < 0) {
    // The marker lies in another document of the tree (a table cell).
    if (auto* root = dynamic_cast<TCustomRVFormattedData*>(GetAbsoluteRootData()); root && root->DrawLines.Count() > 0) {
      root->FormatDocument(false, true, true, 0, nullptr, false, false, false);
      root->InvalidateControl();
    }
    // The range of -1 with the root flag records a layout of the root document instead of a range
    // of items.
    RecReformatRange(-1, -1, true);
    return;
  }
  int32_t first = last_item_no + 1, last = marker_item;
  ExpandToPara(first, last, first, last);
  // Recorded before the checks below, so the list gets the range even if this document has no
  // layout now.
  RecReformatRange(first, last, false);
  if (NotFormatted() || !GetCanvas() || !GetRVStyle()) return;
  int32_t first_d = -1, last_d = -1;
  GetFirstDrawItemOfItem(first, first_d);
  GetLastDrawItemOfItem(last, last_d);
  // Items without drawing items have nothing to lay out.
  if (first_d < 0 || last_d < first_d) return;
  FormatParasExact(first_d, last_d, 0, false, false);
  InvalidateControl();
}

// Call after a deletion, with lists and marker_index collected before it by CollectNumberedLists
// with before_first set, since the deleted markers can no longer be found.
void TRVEditRVData::RenumberListsAfterDelete(int32_t item_no, int32_t marker_index, const TRVIntegerList* lists) {
  if (!lists || ItemCount() == 0) return;
  // Deleting at the end leaves item_no one past the last item, so it is brought back into range.
  int32_t first = std::clamp(item_no, 0, ItemCount() - 1), last = first;
  ExpandToPara(first, last, first, last);
  // The search starts one past the number given, so first - 1 includes the paragraph at the place
  // of the deletion.
  ReformatFollowingMarkers(first - 1, marker_index, lists, -1);
}

// Lays out the numbered paragraphs that follow the range and belong to its lists. The paragraphs
// of the range itself are not laid out here, except when the whole root document is.
void TRVEditRVData::UpdateListNumbering(int32_t first_item_no, int32_t last_item_no) {
  int32_t last = -1, marker_index = -1;
  std::unique_ptr<TRVIntegerList> lists;
  if (CollectNumberedLists(first_item_no, last_item_no, false, last, marker_index, lists))
    ReformatFollowingMarkers(last, marker_index, lists.get(), -1);
}

}  // namespace pelvar
