// Hit tests, mouse handling, hyperlinks and the selection of a formatted document: the
// hovered and pressed hyperlink, jumps on a click, selection by characters, words, lines
// and paragraphs with the mouse, words under a point and the selection queries.
#include <algorithm>

#include "platform/screen.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/CRVFData.h"
#include "richtext/view/RVBiDi.h"
#include "richtext/view/RVCtrlData.h"

namespace pelvar {

namespace {
// The area is stored in document coordinates and the point comes in client ones, so the scroll
// offsets are taken off the area. With edges the right and bottom borders count too: for Left 100,
// Width 50 and hoffs 20, x = 130 is inside with edges and outside without. Without them, two areas
// side by side never both claim the same pixel.
bool Inside(const TRVJumpInfo& j, int32_t x, int32_t y, int32_t hoffs, int32_t voffs, bool edges) {
  const int32_t l = j.Left - hoffs, t = j.Top - voffs;
  if (edges) return x >= l && x <= l + j.Width && y >= t && y <= t + j.Height;
  return x >= l && x < l + j.Width && y >= t && y < t + j.Height;
}
}  // namespace

// ---- Hit tests ---------------------------------------------------------------------------------

void TCustomRVFormattedData::HitTestDrawItem(int32_t x, int32_t y) {
  // While an item holds the mouse capture the hit item stays frozen, so moves and releases keep
  // going to that item even when the pointer has left it.
  if (CaptureMouseItem) return;
  // The index may date from a layout with more draw items, so it is checked before it is used on
  // DrawLines.
  if (MouseDItem >= DrawLines.Count()) MouseDItem = -1;
  const int32_t dx = x + GetHOffs(), dy = y + GetVOffs();
  if (MouseDItem >= 0) {
    TRVDrawLineInfo* d = DrawLines[MouseDItem];
    // Most moves stay within the same draw item, so the cached one is tried before the whole
    // layout is searched. The rectangle is half-open here.
    if (dx >= d->Left && dx < d->Left + d->Width && dy >= d->Top && dy < d->Top + d->Height) return;
  }
  MouseDItem = FindDrawItemAtPoint(dx, dy);
}

namespace {
// Flag k (a 1-based item offset) of an item's per-unit flags; false outside the item.
bool UnitFlag(const std::vector<bool>& flags, int32_t k) {
  // Offset 1 reads flags[0]. Offsets 0 and size + 1 answer false, which means the ends of an item
  // are not delimiters by themselves: loops that scan with this function need their own bounds.
  return k >= 1 && k <= static_cast<int32_t>(flags.size()) && flags[static_cast<size_t>(k - 1)];
}
}  // namespace

// The document that holds the word is dropped here, yet item_no and offs may number the items of a
// table cell's document. Code that goes on to use those numbers needs the overload that returns
// rvdata.
bool TCustomRVFormattedData::GetWordAt(int32_t x, int32_t y, AnsiString& word, int32_t& item_no, int32_t& offs,
                                       int32_t& style_no) {
  TCustomRVFormattedData* rvdata = nullptr;
  return GetWordAt(x, y, word, rvdata, item_no, offs, style_no);
}

bool TCustomRVFormattedData::GetWordAt(int32_t x, int32_t y, AnsiString& word, TCustomRVFormattedData*& rvdata,
                                       int32_t& item_no, int32_t& offs, int32_t& style_no) {
  return GetWordAtDocPoint(x + GetHOffs(), y + GetVOffs(), word, rvdata, item_no, offs, style_no);
}

// The result is false when no draw item lies under the point, and item_no is then -1. A delimiter
// or an empty text item gives true with an empty word, so callers that need a word must look at
// word too. All numbers returned refer to rvdata, which the recursion into a cell replaces with
// the cell's document.
bool TCustomRVFormattedData::GetWordAtDocPoint(int32_t dx, int32_t dy, AnsiString& word,
                                               TCustomRVFormattedData*& rvdata, int32_t& item_no, int32_t& offs,
                                               int32_t& style_no) {
  word.clear();
  offs = 0;
  style_no = 0;
  rvdata = this;
  const int32_t di = FindDrawItemAtPoint(dx, dy);
  if (di < 0) {
    item_no = -1;
    return false;
  }
  TRVDrawLineInfo* d = DrawLines[di];
  item_no = d->ItemNo;
  TCustomRVItemInfo* item = GetItem(item_no);
  style_no = GetActualStyle(item);
  const AnsiString text = GetItemTextRaw(item_no);
  if (style_no < 0) {
    // A table: the word in the cell under the point.
    int32_t sx = 0, sy = 0;
    if (auto* sub = dynamic_cast<TCustomRVFormattedData*>(item->GetSubLayoutAt(dx - d->Left, dy - d->Top, sx, sy)))
      return sub->GetWordAtDocPoint(sx, sy, word, rvdata, item_no, offs, style_no);
    // With no sub-document under the point, the item's whole text stands for the word and offs
    // stays 0.
    word = text;
    return true;
  }
  const uint8_t opts = item->ItemOptions.ToBits();
  const int32_t len = RVU_Length(text, opts);
  // The character under the point: as many characters lie before it as fit left of the
  // point (right-to-left text: the one the nearest caret position lies before).
  int32_t before = 0;
  TCanvas* canvas = GetCanvas();
  const AnsiString shown = DrawItemDisplayText(di, IsWrappedLineEnd(di));
  std::vector<int32_t> xs;
  // The text style goes to the canvas before anything is measured, because the character widths
  // depend on the font selected there.
  if (canvas) GetRVStyle()->ApplyStyle(*canvas, style_no, GetParaBiDiMode(item->ParaNo), (GetFlags() & rvflCustomPPI) != 0);
  const std::vector<TIconvChar> chars = DrawItemCodePageChars(di);
  bool right_to_left = false;
  if (canvas) {
    TRVItemPieceReading reading(*this, *canvas, item_no, d->Offs);
    right_to_left = RVRightToLeftCursorXs(*canvas, shown, opts, xs, &chars);
  }
  if (canvas && !right_to_left) {
    TRVItemPieceReading reading(*this, *canvas, item_no, d->Offs);
    // A point in the space before the text would give a negative width. Raised to 0 it fits no
    // characters, so the first one is taken.
    RVU_GetTextExtentExPoint(*canvas, shown, std::max(dx - d->Left - d->SpaceBefore, 0), before, nullptr, opts);
    if (!chars.empty()) {
      // What fits is counted in UTF-16 units: the bytes of the whole characters that give them.
      int32_t units = 0, bytes = 0;
      for (const TIconvChar& ch : chars) {
        // A character that fits only in part is not counted. With Units 1, 1, 2 and Bytes 1, 2, 4,
        // a result of 3 units takes the first two characters and stops at the third (2 + 2 > 3),
        // so before becomes 3 bytes.
        if (units + static_cast<int32_t>(ch.Units) > before) break;
        units += static_cast<int32_t>(ch.Units);
        bytes += static_cast<int32_t>(ch.Bytes);
      }
      before = bytes;
    }
  } else {
    int32_t d_offs, found;
    FindDrawItemAtPos(dx, dy, found, d_offs, false);
    // A caret offset of n has n - 1 characters before it. The nearest caret position may belong to
    // another draw item, whose offset means nothing for this one, so the first character is used
    // then.
    before = found == di ? d_offs - 1 : 0;
  }
  // From the draw item's count to an item offset: a piece that starts at 11 with 4 characters
  // before the point gives 15, or 14 if the item has just 14 characters. The inner max keeps the
  // upper bound at 1 for an empty item, since std::clamp needs its bounds in order.
  offs = std::clamp(d->Offs + before, 1, std::max(len, 1));
  const std::vector<bool> delims = GetItemDelimiters(item_no);
  auto delim = [&](int32_t k) { return UnitFlag(delims, k); };
  if (len == 0 || delim(offs)) return true;
  // The word grows both ways from the hit character until a delimiter or the end of the item. In
  // "ab cd" with offs 4, character 3 is a space, so from stays 4, to grows to 5 and the word is
  // "cd". The scan works on the item, so a word wrapped over two lines comes out whole.
  int32_t from = offs;
  while (from > 1 && !delim(from - 1)) --from;
  int32_t to = offs;
  while (to < len && !delim(to + 1)) ++to;
  word = RVU_Copy(text, from, to - from + 1, opts);
  offs = from;
  return true;
}

// ---- Words -------------------------------------------------------------------------------------

bool TCustomRVFormattedData::IsInsideWord(int32_t d_item_no, int32_t offs) {
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  if (GetItemStyle(d->ItemNo) < 0) return false;
  // The caret positions at both edges of the draw item do not count as inside a word, even where
  // wrapping has split one there.
  if (offs <= GetOffsBeforeDrawItem(d_item_no) || offs >= GetOffsAfterDrawItem(d_item_no)) return false;
  const std::vector<bool> delims = GetItemDelimiters(d->ItemNo);
  // The character to the right of the caret has item offset i and the one to the left i - 1, and
  // both must be word characters. In "ab cd" caret 2 is inside a word; caret 3 is not, because
  // character 3 is the space.
  const int32_t i = d->Offs + offs - 1;  // item offset
  return !UnitFlag(delims, i - 1) && !UnitFlag(delims, i);
}

// Gives caret positions, not character numbers: from lies before the first character of the word
// and to after the last. In "ab cd" with offs 5 the result is 4 and 6. The caret must be inside a
// word as IsInsideWord tells it, because the character at offs - 1 is taken without a test. Unlike
// GetWordAtDocPoint, the scan stops at the edges of the draw item.
void TCustomRVFormattedData::GetWordBounds(int32_t d_item_no, int32_t offs, int32_t& from, int32_t& to) {
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  const std::vector<bool> delims = GetItemDelimiters(d->ItemNo);
  // Draw-item characters 1..Length are item characters Offs..Offs+Length-1.
  auto delim = [&](int32_t k) { return UnitFlag(delims, d->Offs + k - 1); };
  from = offs - 1;
  while (from >= 2 && !delim(from - 1)) --from;
  to = offs;
  while (to <= d->Length && !delim(to)) ++to;
}

// ---- Queries -----------------------------------------------------------------------------------

bool TCustomRVFormattedData::IsDrawItemParaStart(int32_t d_item_no) {
  // Draw item 0 counts as a paragraph start whatever its item says. The backward search in
  // ExpandSelectionToParagraphs relies on this to stop.
  if (d_item_no == 0) return true;
  const int32_t item_no = DrawLines[d_item_no]->ItemNo;
  // A later piece of a wrapped item shares its item number with the piece before it and so is not
  // a paragraph start, although the item itself may be one.
  return item_no != DrawLines[d_item_no - 1]->ItemNo && IsParaStart(item_no);
}

bool TCustomRVFormattedData::IsDrawItemItemStart(int32_t d_item_no) {
  return d_item_no == 0 || DrawLines[d_item_no]->ItemNo != DrawLines[d_item_no - 1]->ItemNo;
}

bool TCustomRVFormattedData::IsDrawItemFromNewLine(int32_t d_item_no) {
  // Tells a line begun by the document's own structure from one begun by wrapping: the draw item
  // must be the first piece of an item that itself starts a new line.
  return IsDrawItemItemStart(d_item_no) && (d_item_no == 0 || IsFromNewLine(DrawLines[d_item_no]->ItemNo));
}

bool TCustomRVFormattedData::IsDrawItemParaEnd(int32_t d_item_no) {
  return d_item_no == DrawLines.Count() - 1 || IsDrawItemParaStart(d_item_no + 1);
}

bool TCustomRVFormattedData::IsDrawItemLineStart(int32_t d_item_no) {
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  if (d->FromNewLine) return true;
  // The text after a list marker counts as the start of its line too, although the marker stands
  // before it on the same line.
  return d_item_no > 0 && d->ItemNo != DrawLines[d_item_no - 1]->ItemNo &&
         GetItemStyle(DrawLines[d_item_no - 1]->ItemNo) == rvsListMarker;
}

bool TCustomRVFormattedData::IsWrappedLineEnd(int32_t d_item_no) {
  if (d_item_no >= DrawLines.Count() - 1) return false;
  // The next draw item starts a line without its item asking for one, so the break here comes from
  // the layout. The last draw item has no successor and is never a wrapped end.
  return DrawLines[d_item_no + 1]->FromNewLine && !IsDrawItemFromNewLine(d_item_no + 1);
}

// Tells whether characters of the item after this piece are drawn nowhere. For an item of 20
// characters, a piece with Offs 1 and Length 9 followed by one with Offs 11 gives 1 + 9 = 10, not
// 11, so character 10 is missing from the layout and the answer is true.
bool TCustomRVFormattedData::HasSwallowedTail(int32_t d_item_no) {
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  if (GetItemStyle(d->ItemNo) < 0) return false;
  const int32_t len = RVU_Length(GetItemTextRaw(d->ItemNo), GetItemOptions(d->ItemNo));
  if (d->Offs + d->Length - 1 >= len) return false;
  if (d_item_no == DrawLines.Count() - 1) return true;
  TRVDrawLineInfo* next = DrawLines[d_item_no + 1];
  return next->ItemNo != d->ItemNo || next->Offs != d->Offs + d->Length;
}

// The position is in document coordinates; GetItemClientCoords takes the scroll offsets off it.
// Both outputs are 0 when the item does not exist or has no draw item.
bool TCustomRVFormattedData::GetItemCoords(int32_t item_no, int32_t& left, int32_t& top) {
  left = top = 0;
  if (item_no < 0 || item_no >= ItemCount()) return false;
  const int32_t d = FindDrawItemOfItem(item_no);
  if (d < 0 || d >= DrawLines.Count()) return false;
  left = DrawLines[d]->Left;
  top = DrawLines[d]->Top;
  return true;
}

bool TCustomRVFormattedData::GetItemClientCoords(int32_t item_no, int32_t& left, int32_t& top) {
  if (!GetItemCoords(item_no, left, top)) return false;
  left -= GetHOffs();
  top -= GetVOffs();
  return true;
}

// Takes a point in document coordinates and goes down through table cells to the innermost
// document that has a position there. The item number and offset belong to rvdata, and a null
// rvdata means that nothing was found.
void TCustomRVFormattedData::FindPositionAt(int32_t x, int32_t y, TCustomRVFormattedData*& rvdata, int32_t& item_no,
                                            int32_t& offs, bool& over_control) {
  rvdata = nullptr;
  item_no = -1;
  offs = 0;
  over_control = false;
  int32_t d_item = -1, d_offs = 0;
  FindDrawItemAtPos(x, y, d_item, d_offs, true);
  if (d_item < 0) return;
  TRVDrawLineInfo* d = DrawLines[d_item];
  TCustomRVItemInfo* item = GetItem(d->ItemNo);
  if (GetItemStyle(d->ItemNo) < 0) {
    int32_t sx = 0, sy = 0;
    if (auto* sub = dynamic_cast<TCustomRVFormattedData*>(item->GetSubLayoutAt(x - d->Left, y - d->Top, sx, sy))) {
      sub->FindPositionAt(sx, sy, rvdata, item_no, offs, over_control);
      // If the cell's document finds no position, the search falls back to the position of the
      // table item in this document.
      if (rvdata) return;
    }
  }
  rvdata = this;
  DrawItemPosToItemPos(d_item, d_offs, item_no, offs);
  over_control = item->GetBoolValue(10);  // an inserted control
}

bool TCustomRVFormattedData::IsMultiParaSelection() {
  int32_t sd, ed, so, eo;
  GetSelDrawItemBounds(sd, ed, so, eo, true);
  if (sd < 0) return false;
  // The search starts after the first selected draw item, because a paragraph that begins where
  // the selection begins is not a crossing. For draw items 3 to 5, a paragraph start at 5 makes
  // the selection span paragraphs, one at 3 alone does not.
  for (int32_t i = sd + 1; i <= ed; ++i)
    if (IsDrawItemParaStart(i)) return true;
  return false;
}

// Beyond answering, this can change the state: with remove_empty a bare caret left in the bounds
// is dropped through Deselect, which raises the selection event. Pass false where the bounds must
// survive the question.
bool TCustomRVFormattedData::SelectionExists(bool remove_empty, bool use_partial) {
  // A chosen cell's selection stands for the document's (a cell being edited answers
  // through the control).
  if (GetActiveSubDataItem())
    if (auto* sub = dynamic_cast<TCustomRVFormattedData*>(GetChosenRVData()); sub && sub != this)
      return sub->SelectionExists(remove_empty, use_partial);
  const bool own = FSelStartNo >= 0 && FSelEndNo >= 0 && !(FSelStartNo == FSelEndNo && FSelStartOffs == FSelEndOffs);
  if (use_partial)
    for (int32_t i = 0; i < ItemCount(); ++i)
      if (GetItem(i)->IsPartiallySelected()) return true;
  if (own) return true;
  // While the mouse is selecting, the empty range is the anchor of the drag and must stay.
  if (remove_empty && !(State & rvstSelecting) && FSelStartNo >= 0) Deselect(nullptr, true);
  return false;
}

bool TCustomRVFormattedData::SelectionIsForward() {
  // Equal ends count as forward, so an empty selection grows to the right when it is expanded to
  // lines.
  return FSelStartNo < FSelEndNo || (FSelStartNo == FSelEndNo && FSelEndOffs >= FSelStartOffs);
}

bool TCustomRVFormattedData::IsInSelectionDItem(int32_t d_item_no, int32_t offs, bool include_edges) {
  int32_t sd, ed, so, eo;
  GetSelDrawItemBounds(sd, ed, so, eo, true);
  // An empty range contains nothing, not even its own position with include_edges.
  if (sd < 0 || ed < 0 || (sd == ed && so == eo)) return false;
  auto less = [](int32_t d1, int32_t o1, int32_t d2, int32_t o2) { return d1 < d2 || (d1 == d2 && o1 < o2); };
  // Positions are ordered by draw item first and offset second. For a selection from (2, 3) to (4,
  // 1), the position (2, 3) is in it with edges and out of it without.
  if (include_edges) return !less(d_item_no, offs, sd, so) && !less(ed, eo, d_item_no, offs);
  return less(sd, so, d_item_no, offs) && less(d_item_no, offs, ed, eo);
}

bool TCustomRVFormattedData::IsInSelection(int32_t item_no, int32_t offs, bool include_edges) {
  if (auto* parent = dynamic_cast<TCustomRVFormattedData*>(GetParentData()); parent && parent != this) {
    int32_t parent_item = -1;
    std::unique_ptr<TRVStoreSubRVData> location;
    GetParentInfo(parent_item, location);
    // A cell lies in the selection when the item that holds it is selected in the parent document.
    // The call climbs through all the nested tables before this document's own bounds are looked
    // at.
    if (parent_item >= 0 && parent->IsInSelection(parent_item, 0, true)) return true;
  }
  int32_t sn, en, so, eo;
  GetSelBounds(sn, en, so, eo, true);
  if (sn < 0 || en < 0 || (sn == en && so == eo)) return false;
  auto less = [](int32_t i1, int32_t o1, int32_t i2, int32_t o2) { return i1 < i2 || (i1 == i2 && o1 < o2); };
  if (include_edges) return !less(item_no, offs, sn, so) && !less(en, eo, item_no, offs);
  return less(sn, so, item_no, offs) && less(item_no, offs, en, eo);
}

namespace {
// The document whose control shows a document that has no control of its own (a table
// cell); nullptr for a document with a control or one standing alone.
TCustomRVFormattedData* ControlDocument(TCustomRVFormattedData* rvdata) {
  if (rvdata->IsRootOfControl()) return nullptr;
  auto* root = dynamic_cast<TCustomRVFormattedData*>(rvdata->GetRootData());
  // A document that is its own root gives nullptr, which keeps callers that pass their call on to
  // the result from calling themselves without end.
  return root != rvdata ? root : nullptr;
}
}  // namespace

// A cell's document hands the event to the root document; for other documents this body does
// nothing.
void TCustomRVFormattedData::FireOnSelect() {
  if (TCustomRVFormattedData* root = ControlDocument(this)) root->FireOnSelect();
}

void TCustomRVFormattedData::ShowRectangle(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (TCustomRVFormattedData* root = ControlDocument(this)) {
    // The cell's origin and the root's are both in the root's client terms.
    int32_t x = 0, y = 0, root_x = 0, root_y = 0;
    GetOrigin(x, y);
    root->GetOrigin(root_x, root_y);
    // The difference of the origins moves the rectangle into the root's document coordinates: with
    // the cell at 120, the root at 20 and left 5, the root is asked to show 105.
    root->ShowRectangle(left + x - root_x, top + y - root_y, width, height);
    return;
  }
  const int32_t hoffs = GetHOffs(), area_w = GetAreaWidth();
  // Horizontal scrolling leaves a quarter of the width before the rectangle: left 500 in an area
  // 400 wide scrolls to 400.
  if (left < hoffs || left + width > hoffs + area_w) HScrollTo(left - area_w / 4);
  const int32_t v = GetVOffs(), h = GetAreaHeight(), s = GetVSmallStep();
  if (top + height > v + h - 2 * s && top < v + s) return;  // it cannot be shown better
  if (top + height <= v + h) {
    if (top < v) ScrollTo(top, true);
  } else {
    // Scrolls just far enough to leave one small step below the rectangle. With top 400, height
    // 20, h 300 and s 10 the offset becomes 130, so the view ends at 430 and the rectangle at 420.
    ScrollTo(top + height - h + s, true);
  }
}

void TCustomRVFormattedData::SelectItemRange(int32_t item_no, int32_t offs, int32_t length, bool reverse) {
  DestroyInplaceEditor();
  if (item_no < 0 || item_no >= ItemCount()) return;
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetItem(i)->IsPartiallySelected()) GetItem(i)->DeselectPartial();
  // Reversing swaps the fixed and the moving end: the selection starts after the range and ends at
  // its beginning, so extending it later moves the front end.
  if (reverse)
    StoreSelectionBounds(item_no, item_no, offs + length, offs);
  else
    StoreSelectionBounds(item_no, item_no, offs, offs + length);
  // StoreSelectionBounds takes item numbers, but the stored bounds are draw item numbers, which is
  // why they index DrawLines and not the items. With reverse this shows the piece where the range
  // ends.
  if (FSelStartNo >= 0 && FSelStartNo < DrawLines.Count()) {
    TRVDrawLineInfo* d = DrawLines[FSelStartNo];
    ShowRectangle(d->Left, d->Top, d->Width, d->Height);
  }
  InvalidateControl();
  SelectionChanged(true);
  DoSelect();
}

void TCustomRVFormattedData::DeleteItems(int32_t first_item_no, int32_t count) {
  // The bounds name draw items and the focus names an item, and both would point at the wrong
  // things once items are gone. They are cleared while the numbers still hold.
  Deselect(nullptr, true);
  TCustomRVData::DeleteItems(first_item_no, count);
}

// ---- Setters -----------------------------------------------------------------------------------

void TCustomRVFormattedData::Deselect(TCustomRVItemInfo* new_partially_selected, bool make_event) {
  // Leaving an item, ending a partial selection or the selection event may lead back here. The
  // flag makes such an inner call return at once, and it stays set until the event has been
  // raised.
  if (State & rvstDeselecting) return;
  State |= rvstDeselecting;
  State &= ~(rvstSelecting | rvstLineSelecting);
  FSelStartNo = FSelEndNo = -1;
  FSelStartOffs = FSelEndOffs = 0;
  if (FocusedItem >= 0 && FocusedItem < ItemCount()) GetItem(FocusedItem)->LeaveItem();
  FocusedItem = -1;
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TCustomRVItemInfo* item = GetItem(i);
    if (item != new_partially_selected && item->IsPartiallySelected()) item->DeselectPartial();
  }
  EndActiveSubData(new_partially_selected);
  if (make_event) FireOnSelect();
  State &= ~rvstDeselecting;
}

void TCustomRVFormattedData::SetPartiallySelected(TCustomRVItemInfo* item) {
  // An item that is already partially selected changes nothing. Otherwise the rest of the
  // selection goes first, with the new item spared, so two selections do not stand side by side.
  if (item && item->IsPartiallySelected()) return;
  Deselect(item, true);
  DoSelect();
}

bool TCustomRVFormattedData::TakesFocus(int32_t item_no) {
  if (item_no < 0 || item_no >= ItemCount()) return false;
  TCustomRVItemInfo* item = GetItem(item_no);
  TRVStyle* s = GetRVStyle();
  // Text takes the focus when its actual style is a jump style, so without a style object it never
  // does.
  if (item->StyleNo >= 0) return s && s->TextStyles()->Items(GetActualStyle(item))->Jump;
  return item->GetBoolValueEx(1, s) || item->GetBoolValueEx(2, s) || item->GetBoolValue(7);
}

// Returns the item number in this document, while rvdata and inner_item_no tell where the focus
// really lands, which may be inside a cell. A result of -1 means that nothing follows in that
// direction.
int32_t TCustomRVFormattedData::FindNextFocusableItem(int32_t item_no, bool go_forward,
                                                      TCustomRVFormattedData*& rvdata, int32_t& inner_item_no) {
  rvdata = nullptr;
  inner_item_no = -1;
  const int32_t n = ItemCount();
  if (FocusedItem >= n) FocusedItem = -1;
  if (item_no >= n) item_no = go_forward ? n : -1;
  int32_t i;
  if (go_forward) {
    // An item that takes the focus itself is stepped over. One that does not is tried again, since
    // it may hold cells with further places to reach.
    i = item_no < 0 ? 0 : (TakesFocus(item_no) ? item_no + 1 : item_no);
  } else {
    if (item_no < 0) item_no = n;
    // Going backward, a number below 0 means starting from behind the end: with 10 items, -1
    // becomes 10 and the search begins at 9.
    i = item_no == n || TakesFocus(item_no) ? item_no - 1 : item_no;
  }
  for (; i >= 0 && i < n; i += go_forward ? 1 : -1) {
    if (TakesFocus(i)) {
      rvdata = this;
      inner_item_no = i;
      return i;
    }
    // An item with sub-documents looks inside them and reports the place it found.
    FocusReachedData = nullptr;
    FocusReachedItemNo = -1;
    if (GetItem(i)->EnterItem(!go_forward, 0) && FocusReachedData && FocusReachedItemNo >= 0) {
      rvdata = FocusReachedData;
      inner_item_no = FocusReachedItemNo;
      FocusReachedData = nullptr;
      FocusReachedItemNo = -1;
      return i;
    }
  }
  return -1;
}

// Unlike Deselect, this tells the item that it loses the focus but keeps FocusedItem, so the place
// is not forgotten.
void TCustomRVFormattedData::ClearItemFocus() {
  if (FocusedItem >= 0 && FocusedItem < ItemCount()) GetItem(FocusedItem)->LeaveItem();
}

namespace {
// Whether document data lies in a sub-document of item (a cell of a table, or of a table in
// one of its cells, at any depth).
bool LiesInItem(TCustomRVData* data, const TCustomRVItemInfo* item) {
  // Climbs one parent at a time until the holding item is found or a document has no parent. The
  // depth limit ends the climb even if the parent links formed a ring.
  for (int depth = 0; data && depth < 1000; ++depth) {
    TCustomRVData* parent = data->GetSourceRVData()->GetParentData();
    if (!parent) return false;
    int32_t parent_item_no = -1;
    std::unique_ptr<TRVStoreSubRVData> location;
    data->GetSourceRVData()->GetParentInfo(parent_item_no, location);
    if (parent_item_no >= 0 && parent_item_no < parent->ItemCount() && parent->GetItem(parent_item_no) == item)
      return true;
    data = parent;
  }
  return false;
}
}  // namespace

void TCustomRVFormattedData::EndActiveSubData(const TCustomRVItemInfo* except) {
  TCustomRVItemInfo* owner = GetActiveSubDataItem();
  if (!owner || owner == except || (State & rvstDestroying)) return;
  // A cell chosen in a table nested in except's cells stays chosen with except.
  if (except && LiesInItem(GetChosenRVData(), except)) return;
  ClearActiveSubData();
}

// Makes the table in the parent document choose the cell that this document belongs to. Nothing
// happens for a document without a parent.
void TCustomRVFormattedData::UpdateParentSelection() {
  int32_t parent_item_no = -1;
  std::unique_ptr<TRVStoreSubRVData> location;
  GetParentInfo(parent_item_no, location);
  TCustomRVData* parent = GetParentData();
  if (parent_item_no < 0 || !location || !parent || parent_item_no >= parent->ItemCount()) return;
  if (GetAbsoluteRootData()->GetFlags() & 0x8000) return;
  // A cell that is already the active one is not chosen a second time.
  if (auto* p = dynamic_cast<TCustomRVFormattedData*>(parent); p && p->GetActiveSubData() == this) return;
  parent->GetItem(parent_item_no)->ChooseSubRVData(location.get());
}

void TCustomRVFormattedData::SetSelectionBounds(int32_t start_item_no, int32_t start_offs, int32_t end_item_no,
                                                int32_t end_offs) {
  // An open cell editor gives its items back before the bounds name them.
  DestroyInplaceEditor();
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetItem(i)->IsPartiallySelected()) GetItem(i)->DeselectPartial();
  EndActiveSubData(nullptr);
  // A list marker holds no text position, so a bound on one moves to the start of the item after
  // it. A marker that ends the document has no such item and keeps the bound.
  auto off_marker = [&](int32_t& item_no, int32_t& offs) {
    if (item_no >= 0 && item_no + 1 < ItemCount() && GetItem(item_no)->StyleNo == rvsListMarker) {
      ++item_no;
      offs = GetOffsBeforeItem(item_no);
    }
  };
  off_marker(start_item_no, start_offs);
  off_marker(end_item_no, end_offs);
  StoreSelectionBounds(start_item_no, end_item_no, start_offs, end_offs);
  if (FSelStartNo >= 0 && FSelEndNo >= 0) {
    // The stored offsets are now relative to draw items, whose pieces may be shorter than the
    // offset asked for. If a piece allows 1 to 6, an offset of 9 becomes 6.
    FSelStartOffs =
        std::clamp(FSelStartOffs, GetOffsBeforeDrawItem(FSelStartNo), GetOffsAfterDrawItem(FSelStartNo));
    FSelEndOffs = std::clamp(FSelEndOffs, GetOffsBeforeDrawItem(FSelEndNo), GetOffsAfterDrawItem(FSelEndNo));
  }
  SelectionChanged(true);
  DoSelect();
}

// Widens both ends outward and keeps the direction. If the ends lie on lines made of draw items 3
// to 5 and 8 to 10, a forward selection runs from before 3 to after 10 and a backward one from
// after 10 to before 3. With collapse the end first joins the start, which leaves just the line of
// the start.
void TCustomRVFormattedData::ExpandSelectionToLines(bool collapse) {
  if (FSelStartNo < 0 || FSelEndNo < 0) return;
  if (collapse) {
    FSelEndNo = FSelStartNo;
    FSelEndOffs = FSelStartOffs;
  }
  int32_t sf, sl, ef, el;
  GetScreenLineBounds(FSelStartNo, sf, sl);
  GetScreenLineBounds(FSelEndNo, ef, el);
  if (SelectionIsForward()) {
    FSelStartNo = sf, FSelStartOffs = GetOffsBeforeDrawItem(sf);
    FSelEndNo = el, FSelEndOffs = GetOffsAfterDrawItem(el);
  } else {
    FSelStartNo = sl, FSelStartOffs = GetOffsAfterDrawItem(sl);
    FSelEndNo = ef, FSelEndOffs = GetOffsBeforeDrawItem(ef);
  }
}

// Returns false and leaves the bounds alone when nothing is selected or, with only_if_multi_para,
// when the selection stays within one paragraph. Dragging inside a paragraph therefore still
// selects by characters.
bool TCustomRVFormattedData::ExpandSelectionToParagraphs(bool only_if_multi_para) {
  if (!SelectionExists(false)) return false;
  if (only_if_multi_para && !IsMultiParaSelection()) return false;
  auto para_first = [&](int32_t d) {
    while (!IsDrawItemParaStart(d)) --d;
    return d;
  };
  // Runs on to the next paragraph start, or past the last draw item, and steps back one.
  auto para_last = [&](int32_t d) {
    ++d;
    while (d < DrawLines.Count() && !IsDrawItemParaStart(d)) ++d;
    return d - 1;
  };
  if (SelectionIsForward()) {
    const int32_t s = para_first(FSelStartNo), e = para_last(FSelEndNo);
    FSelStartNo = s, FSelStartOffs = GetOffsBeforeDrawItem(s);
    FSelEndNo = e, FSelEndOffs = GetOffsAfterDrawItem(e);
  } else {
    const int32_t s = para_last(FSelStartNo), e = para_first(FSelEndNo);
    FSelStartNo = s, FSelStartOffs = GetOffsAfterDrawItem(s);
    FSelEndNo = e, FSelEndOffs = GetOffsBeforeDrawItem(e);
  }
  return true;
}

// ---- Extending the selection with the mouse ----------------------------------------------------

bool TCustomRVFormattedData::ExtendSelection(int32_t x, int32_t y) {
  const int32_t old[4] = {FSelStartNo, FSelStartOffs, FSelEndNo, FSelEndOffs};
  int32_t d, o;
  FindDrawItemAtPos(x, y, d, o, false);
  if (d < 0) return false;
  TRVSelectingInfo* si = SelectingInfo.get();
  if (!si) {
    FSelEndNo = d, FSelEndOffs = o;
  } else if (si->StartWordState == wsParagraphs) {
    si->EndDItem = d, si->EndOffs = o;
    // Each call starts again from the press position, because the previous expansion moved the
    // start to a paragraph edge. When the pointer returns to the first paragraph, the selection
    // shrinks back to characters.
    FSelStartNo = si->StartDItem, FSelStartOffs = si->StartOffs;
    FSelEndNo = d, FSelEndOffs = o;
    ExpandSelectionToParagraphs(true);
  } else {
    // Which side of the pressed word the point is on: for a word from 4 to 9, offset 3 is before
    // it, 12 is after it and 6 is neither.
    const bool before = d < si->StartDItem || (d == si->StartDItem && o < si->StartWordFrom);
    const bool after = d > si->StartDItem || (d == si->StartDItem && o > si->StartWordTo);
    bool snap = false;
    switch (si->StartWordState) {
      case wsOutsideWord:
      case wsFree:
        snap = true;
        if (si->StartWordState == wsOutsideWord && d == si->StartDItem && si->StartWordFrom <= o &&
            o <= si->StartWordTo) {
          // Back in the pressed word, the start returns to the exact press position and the state
          // becomes wsFree. From then on the start stays there, even if the drag leaves the word
          // again.
          FSelStartOffs = si->StartOffs;
          si->StartWordState = wsFree;
          snap = false;
        }
        break;
      case wsInWord:
        if (before) {
          si->StartWordState = wsOutsideWord;
          // On leaving the pressed word the start jumps to its far edge, so that the whole word is
          // taken in. With a word from 4 to 9 pressed at 6, a drag to 2 moves the start to 9, a
          // drag to 12 moves it to 4.
          FSelStartOffs = si->StartWordTo;
          snap = true;
        } else if (after) {
          si->StartWordState = wsOutsideWord;
          FSelStartOffs = si->StartWordFrom;
          snap = true;
        }
        break;
      default: break;
    }
    if (snap) {
      if (IsInsideWord(d, o)) {
        int32_t from, to;
        GetWordBounds(d, o, from, to);
        // Still in the word reached last time. Turning back toward the start frees the end to go
        // by characters: in a word from 20 to 26, offset 23 snaps to 26, and moving back to 22
        // then sets the end to 22.
        if (d == si->EndDItem && from == si->EndWordFrom && to == si->EndWordTo) {
          if (si->EndWordState == wsFree) {
            snap = false;
          } else if ((before && o > si->EndOffs) || (after && o < si->EndOffs)) {
            si->EndWordState = wsFree;
            snap = false;
          } else {
            si->EndOffs = o;
          }
        } else {
          si->EndWordState = wsInWord;
          si->EndWordFrom = from, si->EndWordTo = to;
          si->EndOffs = o;
        }
        // The end snaps to the edge of the word farther from the start.
        if (snap) o = before ? from : (after ? to : o);
      } else {
        si->EndWordState = wsInWord;
        // Between words no word is remembered; -1 matches no real bounds, so the next word entered
        // snaps afresh, even if it is the one just left.
        si->EndWordFrom = si->EndWordTo = -1;
      }
    }
    si->EndDItem = d;
    FSelEndNo = d, FSelEndOffs = o;
  }
  return old[0] != FSelStartNo || old[1] != FSelStartOffs || old[2] != FSelEndNo || old[3] != FSelEndOffs;
}

bool TCustomRVFormattedData::ExtendSelectionByLines(int32_t x, int32_t y) {
  const int32_t old[4] = {FSelStartNo, FSelStartOffs, FSelEndNo, FSelEndOffs};
  int32_t d, o;
  FindDrawItemAtPos(x, y, d, o, false);
  if (d < 0) return false;
  // Only the end is set. The start is already on the pressed line, and the expansion puts it on
  // the proper edge of that line when the drag passes from one side to the other.
  FSelEndNo = d, FSelEndOffs = o;
  ExpandSelectionToLines(false);
  if (GetRVStyle()->SelectionMode == rvsmParagraph) ExpandSelectionToParagraphs(true);
  return old[0] != FSelStartNo || old[1] != FSelStartOffs || old[2] != FSelEndNo || old[3] != FSelEndOffs;
}

// ---- Mouse events ------------------------------------------------------------------------------

void TCustomRVFormattedData::MouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y) {
  TRVStyle* style = GetRVStyle();
  if (!style) return;
  HitTestDrawItem(x, y);
  ClickedDItem = MouseDItem;
  const int32_t hoffs = GetHOffs(), voffs = GetVOffs();
  // Tells a capture taken by this press from one that was already running; a single click counts
  // for the former alone.
  const bool captured_before = CaptureMouseItem != nullptr;
  int32_t item_no = -1;
  if (MouseDItem >= 0) {
    TRVDrawLineInfo* d = DrawLines[MouseDItem];
    item_no = d->ItemNo;
    TCustomRVItemInfo* item = GetItem(item_no);
    if (!item->IsPartiallySelected())
      for (int32_t i = 0; i < ItemCount(); ++i)
        if (GetItem(i)->IsPartiallySelected()) GetItem(i)->DeselectPartial();
    // The old chosen cell goes before the item sees the press, because the item may choose a new
    // cell in answer to it.
    EndActiveSubData(item);
    item->MouseDown(button, shift, x - (d->Left - hoffs), y - (d->Top - voffs), item_no, this);
  }
  // A press that opened an in-place editor in the item under the mouse (a click into a table
  // cell) belongs to that editor, which reports it itself. (An editor of another item is on
  // its way out.)
  const void* editor = GetInplaceEditor();
  const bool editor_open = editor && item_no >= 0 && GetItem(item_no)->OwnsInplaceEditor(editor);
  if (!editor_open) {
    DoRVMouseDown(button, shift, item_no, x, y);
    if (button == rvmbLeft) {
      PressedJumpId = -1;
      for (const auto& j : Jumps)
        if (Inside(*j, x, y, hoffs, voffs, true)) {
          // Remembered for MouseUp, which jumps only if the button is released over the same
          // hyperlink.
          PressedJumpId = j->Id;
          break;
        }
    }
  }
  TCustomRVData* root = GetRootData();
  const TRVOptions options = GetOptions();
  // With rvoSingleClick a left click on a word acts as a double click on it; a word in a
  // table's cell too, whose press the table takes over for a selection of cells.
  auto single_click = [&] {
    // The double-click flag is set by DblClickAt and cleared by MouseUp. Until then a press
    // neither reports the word again nor replaces the selected word.
    if (button != rvmbLeft || (State & rvstWordSelectedByDblClick) || (root->State & rvstDragPending)) return;
    if (!options.Contains(rvoSingleClick) || !IsAssignedOnRVDblClick()) return;
    AnsiString word;
    int32_t w_item, w_offs, w_style;
    if (GetWordAt(x, y, word, w_item, w_offs, w_style)) DoRVDblClick(word, w_style);
  };
  if (CaptureMouseItem || editor_open) {
    if (MouseDItem >= 0) {
      // The item handles the mouse itself, so the document keeps just an empty selection on it:
      // both ends have the same offset.
      FSelStartNo = FSelEndNo = MouseDItem;
      FSelStartOffs = FSelEndOffs = 1;
      SelectionChanged(true);
    }
    if (CaptureMouseItem && !captured_before && !editor_open) single_click();
    return;
  }
  if (button != rvmbLeft || (State & rvstWordSelectedByDblClick) || (root->State & rvstDragPending)) return;
  single_click();
  if (!options.Contains(rvoAllowSelection) || !(shift & rvssLeft)) return;
  // Starting a mouse selection, or a drag of the selection when pressed inside it.
  State &= ~rvstLineSelecting;
  EndActiveSubData(nullptr);
  const int32_t dx = x + hoffs, dy = y + voffs;
  int32_t pd, po;
  FindDrawItemAtPos(dx, dy, pd, po, false);
  if (pd >= 0 && !(shift & rvssShift) && IsInSelectionDItem(pd, po, true) && dx >= GetLeftMargin() &&
      !(root->State & rvstDragNotStarted) && CanStartDragging()) {
    int32_t sd, so;
    FindDrawItemAtPos(dx, dy, sd, so, true);
    if (sd >= 0 && IsInSelectionDItem(sd, so, true)) {
      // A press inside the selection may begin a drag, so the method returns with the bounds
      // untouched; setting them below would destroy what is to be dragged.
      root->State |= rvstDragPending;
      if (auto* r = dynamic_cast<TCustomRVFormattedData*>(root)) {
        // The point in the client area of the root document's control (a cell's document
        // has its own coordinates).
        int32_t cx = x, cy = y;
        if (r != this) {
          int32_t ix = 0, iy = 0, ox = 0, oy = 0;
          GetOrigin(ix, iy);
          r->GetOrigin(ox, oy);
          // From this document to the root's client area: document x 5 in a cell at 120, with the
          // root at 20 and scrolled by 30, gives 5 + 120 - 20 - 30 = 75.
          cx = x + hoffs + ix - ox - r->GetHOffs();
          cy = y + voffs + iy - oy - r->GetVOffs();
        }
        r->DragStartX = cx;
        r->DragStartY = cy;
        r->PostDragStart();
      }
      return;
    }
  }
  // With Shift the old start stays as the anchor and just the end moves to the press.
  const bool extend = (shift & rvssShift) && FSelStartNo >= 0;
  FSelEndNo = pd, FSelEndOffs = po;
  if (!extend) FSelStartNo = pd, FSelStartOffs = po;
  SelectingInfo.reset();
  if (pd < 0) {
    State &= ~rvstSelecting;
  } else {
    State |= rvstSelecting;
    // A press left of the text starts selecting whole lines. Shift keeps to the ordinary
    // extension, and right-to-left documents have no such zone.
    if (style->LineSelectCursor != -1 && GetBiDiMode() != rvbdRightToLeft && dx < GetLeftMargin() &&
        !(shift & rvssShift)) {
      State |= rvstLineSelecting;
      ExpandSelectionToLines(true);
    } else if (style->SelectionMode == rvsmWord || style->SelectionMode == rvsmParagraph) {
      SelectingInfo = std::make_unique<TRVSelectingInfo>();
      TRVSelectingInfo& si = *SelectingInfo;
      // The anchor comes from the selection start, not from the press, since with Shift it is the
      // older start that counts.
      si.StartDItem = si.EndDItem = FSelStartNo;
      si.StartOffs = si.EndOffs = FSelStartOffs;
      if (style->SelectionMode == rvsmParagraph) {
        si.StartWordState = si.EndWordState = wsParagraphs;
        if (shift & rvssShift) ExtendSelection(dx, dy);
      } else if (IsInsideWord(si.StartDItem, si.StartOffs)) {
        si.StartWordState = si.EndWordState = wsInWord;
        GetWordBounds(si.StartDItem, si.StartOffs, si.StartWordFrom, si.StartWordTo);
      } else {
        // Pressed between words: the "word" is the empty range at the press, so that a
        // drag to either side snaps to the far edge of the word it reaches.
        si.StartWordState = wsFree;
        si.EndWordState = wsInWord;
        si.StartWordFrom = si.StartWordTo = si.StartOffs;
      }
    }
  }
  SelectionChanged(true);
  InvalidateControl();
}

void TCustomRVFormattedData::MouseMove(uint32_t shift, int32_t x, int32_t y) {
  TRVStyle* style = GetRVStyle();
  if (!style) return;
  // The button is up although no release was handled here, so selecting ends instead of following
  // the bare pointer.
  if ((State & rvstSelecting) && !(shift & rvssLeft)) {
    State &= ~(rvstSelecting | rvstLineSelecting);
    SelectingInfo.reset();
  }
  // The XOR drawing is taken off before anything below repaints or scrolls. Each way out of the
  // method after this point draws it again at the new position, and a new return must do the same.
  ClearXorDrawing();
  const int32_t hoffs = GetHOffs(), voffs = GetVOffs();
  if (CaptureMouseItem) {
    ForwardMouseMove(shift, x, y);
    SetXorDrawingPos(x, y);
    return;
  }
  if (State & rvstSelecting) {
    if (MouseCoordsClamped()) {
      x = std::clamp(x, 0, GetAreaWidth());
      y = std::clamp(y, 0, GetAreaHeight());
    }
    const int32_t dx = x + hoffs, dy = y + voffs;
    if (State & rvstLineSelecting) {
      if (ExtendSelectionByLines(dx, dy)) {
        ExpandSelectionToLines(false);
        SelectionChanged(false);
        RefreshControl();
      }
    } else if (ExtendSelection(dx, dy)) {
      SelectionChanged(true);
      RefreshControl();
    }
  }
  if (style->LineSelectCursor != -1 && !(State & rvstSelecting) && GetBiDiMode() != rvbdRightToLeft &&
      x + hoffs < GetLeftMargin() && GetOptions().Contains(rvoAllowSelection)) {
    SetControlCursor(style->LineSelectCursor);
    SetXorDrawingPos(x, y);
    return;
  }
  if (GetFlags() & rvflJumps) {
    const TRVJumpInfo* found = nullptr;
    for (const auto& j : Jumps)
      if (Inside(*j, x, y, hoffs, voffs, false)) {
        found = j.get();
        break;
      }
    if (found) {
      SetControlCursor(found->Cursor);
      // The event is raised once on entering a hyperlink, not on every move over it.
      // LastJumpMovedAbove is updated after the comparisons here, which need its old value.
      if (LastJumpMovedAbove != found->Id) DoRVMouseMove(FirstJumpNo + found->Id);
      if ((State & rvstHoverDrawn) && LastJumpMovedAbove != found->Id) {
        State &= ~rvstHoverDrawn;
        // The pointer went straight from one hyperlink to another, so the old one must lose its
        // hover look before the new one gets its own.
        InvalidateJump(LastJumpMovedAbove);
      }
      LastJumpMovedAbove = found->Id;
      TRVDrawLineInfo* d = DrawLines[found->DrawItemNo];
      ShowItemHint(this, d->ItemNo);
      GetItem(d->ItemNo)->MouseMove(shift, x - (d->Left - hoffs), y - (d->Top - voffs), d->ItemNo, this);
      if (!(State & rvstHoverDrawn) && JumpReactsToHover(found->DrawItemNo, x + hoffs, y + voffs)) {
        State |= rvstHoverDrawn;
        InvalidateJump(found->Id);
      }
      SetXorDrawingPos(x, y);
      return;
    }
    if (LastJumpMovedAbove >= 0) {
      const int32_t old = LastJumpMovedAbove;
      State &= ~rvstHoverDrawn;
      InvalidateJump(old);
      LastJumpMovedAbove = -1;
      // -1 reports that the pointer has left the hyperlinks; it comes once, because
      // LastJumpMovedAbove is already reset.
      DoRVMouseMove(-1);
    }
  }
  ForwardMouseMove(shift, x, y);
  SetXorDrawingPos(x, y);
}

bool TCustomRVFormattedData::JumpReactsToHover(int32_t d_item_no, int32_t dx, int32_t dy) {
  TRVStyle* style = GetRVStyle();
  TCustomRVFormattedData* doc = this;
  // An area of a sub-document (a table's cell, a table nested in it) belongs to the draw
  // item of the item that holds it: the hyperlink is the item under the point inside.
  while (doc && d_item_no >= 0 && d_item_no < doc->DrawLines.Count()) {
    TRVDrawLineInfo* d = doc->DrawLines[d_item_no];
    TCustomRVItemInfo* item = doc->GetItem(d->ItemNo);
    if (item->GetBoolValueEx(1, style)) return item->GetBoolValueEx(3, style);
    int32_t sx = 0, sy = 0;
    doc = dynamic_cast<TCustomRVFormattedData*>(item->GetSubLayoutAt(dx - d->Left, dy - d->Top, sx, sy));
    if (!doc) return false;
    // The point is now in the inner document's coordinates and the index is looked up there. If no
    // draw item lies under it, the loop ends and the answer is false.
    dx = sx;
    dy = sy;
    d_item_no = doc->FindDrawItemAtPoint(dx, dy);
  }
  return false;
}

void TCustomRVFormattedData::ForwardMouseMove(uint32_t shift, int32_t x, int32_t y) {
  const int32_t hoffs = GetHOffs(), voffs = GetVOffs();
  HitTestDrawItem(x, y);
  if (MouseDItem >= DrawLines.Count()) MouseDItem = -1;
  if (MouseDItem < 0) {
    ShowItemHint(this, -1);
    SetControlCursor(GetControlCursor());
    return;
  }
  TRVDrawLineInfo* d = DrawLines[MouseDItem];
  ShowItemHint(this, d->ItemNo);
  // An item that returns true has dealt with the move, and the cursor is left alone. Otherwise an
  // arrow over the selection shows that it can be dragged.
  if (GetItem(d->ItemNo)->MouseMove(shift, x - (d->Left - hoffs), y - (d->Top - voffs), d->ItemNo, this)) return;
  if (!(shift & rvssShift) && CanStartDragging()) {
    int32_t sd, so;
    FindDrawItemAtPos(x + hoffs, y + voffs, sd, so, true);
    if (sd >= 0 && IsInSelectionDItem(sd, so, true)) {
      SetControlCursor(crArrow);
      return;
    }
  }
  SetControlCursor(GetControlCursor());
}

// ---- Mouse capture and XOR drawing ---------------------------------------------------------------

void TCustomRVFormattedData::SetMouseCapture(TCustomRVItemInfo* item, int32_t& left, int32_t& top) {
  CaptureMouseItem = item;
  left = top = 0;
  const int32_t item_no = GetItemNo(item);
  if (item_no < 0) return;
  // HitTestDrawItem does nothing during a capture, so the hit item must be set to the capturing
  // one here, or moves would go to whatever item was hit last.
  if (MouseDItem < 0 || MouseDItem >= DrawLines.Count() || DrawLines[MouseDItem]->ItemNo != item_no)
    GetFirstDrawItemOfItem(item_no, MouseDItem);
  if (MouseDItem < 0 || MouseDItem >= DrawLines.Count()) {
    MouseDItem = -1;
    return;
  }
  left = DrawLines[MouseDItem]->Left;
  top = DrawLines[MouseDItem]->Top;
}

void TCustomRVFormattedData::ReleaseMouseCapture(TCustomRVItemInfo* item) {
  // Just the item that holds the capture can end it; a call from another item is ignored.
  if (item && item == CaptureMouseItem) CaptureMouseItem = nullptr;
}

void TCustomRVFormattedData::FreeItem(TCustomRVItemInfo* item, bool clearing) {
  // The capture is a plain pointer to the item, so it is given up before the base class frees the
  // item.
  ReleaseMouseCapture(item);
  // A chosen cell of an item that goes is no longer chosen.
  if (item && item == GetActiveSubDataItem() && !(State & rvstDestroying)) ClearActiveSubData();
  TCustomRVData::FreeItem(item, clearing);
}

void TCustomRVFormattedData::XorDrawing() {
  if (!XorDrawingCallback) return;
  // Drawing twice at the same place with XOR restores the picture, so this one method both shows
  // and erases, and the flag tells which state is current.
  XorDrawingCallback->XorDraw(this, 0, XorDrawingX, XorDrawingY);
  XorDrawingVisible = !XorDrawingVisible;
}

void TCustomRVFormattedData::AssignXorDrawing(TRVXorDrawer* drawer) {
  // The old drawer erases its own drawing before it is replaced, since the new one could not undo
  // it.
  if (XorDrawingVisible) XorDrawing();
  XorDrawingVisible = false;
  XorDrawingCallback = drawer;
}

void TCustomRVFormattedData::UnassignXorDrawing(TRVXorDrawer* drawer) {
  if (!UsesXorDrawing(drawer)) return;
  // During destruction nothing is drawn any more; the drawer is just forgotten.
  if (XorDrawingVisible && !(State & rvstDestroying)) XorDrawing();
  XorDrawingVisible = false;
  XorDrawingCallback = nullptr;
}

// Call ClearXorDrawing first: this overwrites the position and then toggles, so a drawing still
// visible would not be erased where it stands.
void TCustomRVFormattedData::SetXorDrawingPos(int32_t x, int32_t y) {
  XorDrawingX = x;
  XorDrawingY = y;
  XorDrawing();
}

bool TCustomRVFormattedData::ClearXorDrawing() {
  if (!XorDrawingVisible) return false;
  XorDrawing();
  return true;
}

void TCustomRVFormattedData::MouseUp(int32_t button, uint32_t shift, int32_t x, int32_t y) {
  // Taken before the selection is finished. A drag that selected something makes this true, and
  // the release then neither jumps nor moves the focus.
  const bool selection_existed = SelectionExists(true);
  const int32_t hoffs = GetHOffs(), voffs = GetVOffs();
  if (!CaptureMouseItem) State &= ~rvstWordSelectedByDblClick;
  if ((State & rvstSelecting) && button == rvmbLeft) {
    if (MouseCoordsClamped()) {
      // A release outside the area counts as one on its edge, for instance x = -15 as 0.
      x = std::clamp(x, 0, GetAreaWidth());
      y = std::clamp(y, 0, GetAreaHeight());
    }
    if (State & rvstLineSelecting)
      ExtendSelectionByLines(x + hoffs, y + voffs);
    else
      ExtendSelection(x + hoffs, y + voffs);
    State &= ~(rvstSelecting | rvstLineSelecting);
    SelectingInfo.reset();
    HitTestDrawItem(x, y);
    DoSelectClickedItem();
    SelectionChanged(true);
    // A cell becomes the chosen one in its table when text was really selected in it, not after a
    // plain click.
    if (SelectionExists(false, false)) UpdateParentSelection();
    InvalidateControl();
    DoSelect();
  }
  if (GetOptions().Contains(rvoRClickDeselects) && button == rvmbRight) {
    int32_t d, o;
    FindDrawItemAtPos(x + hoffs, y + voffs, d, o, true);
    if (d >= 0 && !IsInSelectionDItem(d, o, true)) {
      // A right click outside the selection replaces it with an empty one at the click; inside the
      // selection everything stays.
      FSelStartNo = FSelEndNo = d;
      FSelStartOffs = FSelEndOffs = o;
      SelectionChanged(true);
      RefreshControl();
      DoSelect();
    }
  }
  HitTestDrawItem(x, y);
  int32_t item_no = -1;
  if (MouseDItem >= 0) {
    TRVDrawLineInfo* d = DrawLines[MouseDItem];
    item_no = d->ItemNo;
    GetItem(item_no)->MouseUp(button, shift, x - (d->Left - hoffs), y - (d->Top - voffs), item_no, this);
  }
  // The item may have released the capture while handling the button. If it still holds it, the
  // events and the jump below are left out.
  if (CaptureMouseItem) return;
  // A click on an item that takes the focus (a hyperlink, a hotspot) makes it the focused
  // item of the control's document, so that Tab navigation goes on from there.
  if (!selection_existed && (button == rvmbLeft || button == rvmbRight) && item_no >= 0)
    if (auto* control_data = dynamic_cast<TRVControlData*>(this))
      if (GetItem(item_no)->GetBoolValueEx(2, GetRVStyle())) {
        control_data->SetFocusedItem(item_no, nullptr, -1);
        GetItem(item_no)->FocusControl();
      }
  DoRVMouseUp(button, shift, item_no, x, y);
  if (button == rvmbRight) {
    AnsiString word;
    int32_t w_item, w_offs, w_style;
    if (GetWordAt(x, y, word, w_item, w_offs, w_style)) DoRVRightClick(word, w_style, x, y);
  }
  if (button == rvmbLeft && PressedJumpId != -1 && IsAssignedOnJump() && !selection_existed) {
    const int32_t id = PressedJumpId;
    // Cleared before the loop, because the jump returns early and the id would otherwise outlive
    // the click.
    PressedJumpId = -1;
    for (const auto& j : Jumps)
      if (j->Id == id && Inside(*j, x, y, hoffs, voffs, true)) {
        // Ids count from 0 within this document and FirstJumpNo shifts them: with FirstJumpNo 100,
        // id 3 is reported as 103.
        DoJump(FirstJumpNo + id);
        return;
      }
    ClickedDItem = -1;
  }
  if (button == rvmbLeft) PressedJumpId = -1;
}

void TCustomRVFormattedData::DblClickAt(int32_t x, int32_t y) {
  const TRVOptions options = GetOptions();
  // With rvoSingleClick the press has already reported the word, so a double click has work to do
  // only if it selects words.
  if (!options.Contains(rvoDblClickSelectsWord) && !(IsAssignedOnRVDblClick() && !options.Contains(rvoSingleClick)))
    return;
  AnsiString word;
  TCustomRVFormattedData* doc = this;
  int32_t item_no, offs, style_no;
  if (!GetWordAt(x, y, word, doc, item_no, offs, style_no)) return;
  if (options.Contains(rvoDblClickSelectsWord) && options.Contains(rvoAllowSelection)) {
    if (style_no < 0)
      doc->SetSelectionBounds(item_no, 0, item_no, 1);
    else
      doc->SetSelectionBounds(item_no, offs, item_no, offs + RVU_Length(word, doc->GetItemOptions(item_no)));
    // A word in a cell: the table makes the cell the chosen one.
    if (doc != this) {
      doc->UpdateParentSelection();
      doc->State |= rvstWordSelectedByDblClick;
      doc->State &= ~rvstSelecting;
    }
    InvalidateControl();
    // Selecting by mouse ends here, so that a small move before the release does not change the
    // selected word.
    State &= ~rvstSelecting;
    DoRVDblClick(word, style_no);
    State |= rvstWordSelectedByDblClick;
  } else if (IsAssignedOnRVDblClick()) {
    DoRVDblClick(word, style_no);
  }
}

// ---- Checkpoint visibility -----------------------------------------------------------------------

void TCustomRVFormattedData::UpdateCheckpointVisibility() {
  const uint8_t kind = GetCheckpointEventKind();
  if ((kind != 1 && kind != 2) || !IsAssignedCheckpointVisible()) return;
  const int32_t top = GetVOffs(), bottom = top + GetAreaHeight();
  // The loop reads ItemNo, so the numbers are brought up to date first.
  UpdateCheckpointItemNumbers();
  // The first checkpoint that raises events at or below the top of the view, and the one
  // before it.
  TRVCPInfo* first_below = nullptr;
  TRVCPInfo* before = nullptr;
  int32_t first_y = 0;
  for (TRVCPInfo* cp = FirstCP(); cp; cp = cp->Next) {
    if (!cp->RaiseEvent) continue;
    int32_t d = -1;
    if (cp->ItemNo >= 0 && cp->ItemNo < ItemCount()) GetFirstDrawItemOfItem(cp->ItemNo, d);
    // A checkpoint whose item has no draw item ends the search, and what was found so far decides.
    if (d < 0 || d >= DrawLines.Count()) break;
    const int32_t y = DrawLines[d]->Top;
    if (y >= top) {
      first_below = cp;
      first_y = y;
      break;
    }
    before = cp;
  }
  TRVCPInfo* end_cp = NotAddedCP();
  // The checkpoint at the end of the document counts when the document ends above the bottom of
  // the view.
  const bool end_counts = end_cp && end_cp->RaiseEvent && DocumentHeight < bottom;
  TRVCPInfo* current = nullptr;
  if (first_below)
    current = first_y <= bottom ? first_below : (kind == 1 ? before : nullptr);
  else if (end_counts)
    current = end_cp;
  else if (kind == 1)
    current = before;
  if (current == CurrentCheckpoint) return;
  // Stored before the event, so that a handler that leads back here finds nothing changed and does
  // not raise it again.
  CurrentCheckpoint = current;
  DoCheckpointVisible(current);
}

}  // namespace pelvar
