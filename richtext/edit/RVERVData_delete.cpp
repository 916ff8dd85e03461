// Deleting the selection: whether protection, read-only paragraphs and persistent
// checkpoints allow it, then removing the selected part item by item, keeping the lines and
// paragraphs around it well formed and leaving the caret at the deletion point.
#include <algorithm>

#include "richtext/edit/RVERVData.h"
#include "richtext/model/RVMarker.h"

namespace pelvar {

// Decides whether the selection may be deleted and carries the deletion out as one undo group.
// DeleteSelection asks CanDeleteSelection first, and both pass the bounds through
// SelectionEndsForDeletion, so that the numbering check and the removal work on the same ends.
// Positions, tag and numbered lists are read while the old items still exist; then items go from
// the end towards the start, neighbours are joined, the layout is redone, and the caret is placed
// in it.
bool TRVEditRVData::CanDeleteSelection() {
  // An item with a partial selection of its own answers for the whole deletion, and none of the
  // checks below run.
  for (int32_t k = 0; k < ItemCount(); ++k)
    if (GetItem(k)->IsPartiallySelected()) return GetItem(k)->CanDeletePartiallySelected();
  if (!SelectionExists(false)) return true;
  int32_t sn, so, en, eo;
  GetSelBounds(sn, en, so, eo, true);
  if (sn < 0 || en < 0) return true;
  for (int32_t k = sn + 1; k < en; ++k)
    if (IsProtected(k, rvprDeleteProtect)) return false;
  // Offsets are clamped to the item, and an empty range passes. A text item of 5 characters spans
  // offsets 1 to 6: taking 1 to 6 needs delete protection to be off, taking 3 to 6 leaves text
  // behind and so asks about modify protection instead. A non-text item can only go whole.
  auto edge = [&](int32_t item_no, int32_t from, int32_t to) {
    const int32_t before = GetOffsBeforeItem(item_no), after = GetOffsAfterItem(item_no);
    from = std::max(from, before);
    to = std::min(to, after);
    if (from >= to) return true;
    if (GetItem(item_no)->StyleNo < 0) return !IsProtected(item_no, rvprDeleteProtect);
    const bool whole = from <= before && to >= after;
    if (whole && IsProtected(item_no, rvprDeleteProtect)) return false;
    if (!whole && IsProtected(item_no, rvprModifyProtect)) return false;
    return true;
  };
  if (sn == en) {
    if (!edge(sn, so, eo)) return false;
  } else if (!edge(sn, so, GetOffsAfterItem(sn)) || !edge(en, GetOffsBeforeItem(en), eo)) {
    return false;
  }
  // A read-only paragraph at either end may go only as a whole: the selection has to begin at the
  // paragraph's first item, and the check below wants it to reach the paragraph's last one.
  if (IsParaReadOnly(sn) && !(IsParaStart(sn) && so <= GetOffsBeforeItem(sn))) return false;
  if (IsParaReadOnly(en) && !(eo >= GetOffsAfterItem(en) && (en + 1 >= ItemCount() || IsParaStart(en + 1))))
    return false;
  if (ParaHasOption(CurParaStyleNo, rvpaoReadOnly)) return false;
  // A selection across a paragraph start must not take a persistent checkpoint along.
  int32_t cross = -1;
  for (int32_t k = sn + 1; k <= en; ++k)
    if (IsParaStart(k)) {
      cross = k;
      break;
    }
  if (cross >= 0) {
    // The scan runs on past the selection to the end of the last paragraph, because what remains
    // of that paragraph is joined to the first one and loses its own start.
    const int32_t last = GetLastParaItem(en);
    for (int32_t k = cross; k <= last; ++k)
      if (HasPersistentCheckpoint(k)) return false;
  }
  // The list markers that go (the selection's ends as the deletion takes them) may not leave
  // a numbering past the largest number.
  int32_t start_no = sn, start_offs = so, end_no = en, end_offs = eo;
  SelectionEndsForDeletion(start_no, start_offs, end_no, end_offs);
  // Only items taken whole count here. With both ends inside item 4, first becomes 5 and last 3,
  // an empty range.
  const int32_t first = start_offs <= GetOffsBeforeItem(start_no) ? start_no : start_no + 1;
  const int32_t last = end_offs >= GetOffsAfterItem(end_no) ? end_no : end_no - 1;
  return NumberingFitsWithoutItems(first, last);
}

// A start at the very beginning of an item that continues a line moves to the end of the item
// before it: (3, 1) behind a text of 4 characters becomes (2, 5). Item 2 then stays as the anchor
// for the caret and for joining the rest. A list marker is not used as such an anchor.
void TRVEditRVData::SelectionEndsForDeletion(int32_t& start_no, int32_t& start_offs, int32_t& end_no,
                                             int32_t& end_offs) {
  if (start_offs <= GetOffsBeforeItem(start_no) && GetItem(start_no)->GetSameAsPrev() && start_no > 0 &&
      !IsMarker(start_no - 1)) {
    --start_no;
    start_offs = GetOffsAfterItem(start_no);
  }
  SkipMarkerItem(start_no, start_offs, true);
  SkipMarkerItem(end_no, end_offs, true);
}

bool TRVEditRVData::DeleteSelection() {
  // A partially selected item deletes its own part, and this document's items, layout and caret
  // are not touched here.
  for (int32_t k = 0; k < ItemCount(); ++k)
    if (GetItem(k)->IsPartiallySelected()) {
      if (!GetItem(k)->CanDeletePartiallySelected()) {
        Beep();
        return false;
      }
      GetItem(k)->DeletePartiallySelected();
      return true;
    }
  if (!SelectionExists(false)) return true;
  if (!CanDeleteSelection()) {
    Beep();
    return false;
  }
  BeginUndoGroup(rvutDelete, true);
  int32_t sd, ed, sdo, edo;
  // Draw item bounds are taken from the old layout, since the reformatting at the end needs the
  // paragraph range as it was before the items went.
  GetSelDrawItemBounds(sd, ed, sdo, edo, true);
  int32_t first_d = 0, last_d = 0;
  ExpandToParaDrawItems(sd, ed, first_d, last_d);
  int32_t start_no, start_offs, end_no, end_offs;
  GetSelBounds(start_no, end_no, start_offs, end_offs, true);
  // The tag of a replacement item: the moving end's item's, when it has the current style.
  TRVTag tag;
  {
    int32_t mi, mo;
    DrawItemPosToItemPos(FSelEndNo, FSelEndOffs, mi, mo);
    // Copied now, because the item that owns the tag may be among those deleted.
    if (mi >= 0 && GetItem(mi)->StyleNo == CurTextStyleNo) tag = RV_CopyTag(GetItem(mi)->Tag, TagsArePChars());
  }
  // Every read of the selection has to come before this line.
  Deselect(nullptr, false);
  SelectionEndsForDeletion(start_no, start_offs, end_no, end_offs);
  // Nothing selected of a full-line item at the start: the selection starts after it.
  if (start_no < end_no && IsFullLineItem(start_no) && start_offs >= GetOffsAfterItem(start_no)) {
    ++start_no;
    start_offs = GetOffsBeforeItem(start_no);
  }
  bool markers = false;
  for (int32_t k = start_no; k <= end_no; ++k) markers = markers || IsMarker(k);
  // The numbered lists of the deleted markers: their later items are renumbered.
  std::unique_ptr<TRVIntegerList> lists;
  int32_t lists_end = -1, marker_index = -1;
  // Collected while the markers are still in the document; after the deletion their lists could
  // not be found from them.
  if (markers) CollectNumberedLists(start_no, end_no, true, lists_end, marker_index, lists);
  // A persistent checkpoint on what goes (the first one met in the first paragraph; deleting
  // across a paragraph start with one was refused) moves to the item the caret stays at: the
  // start item when part of it stays, when it is item 0 or starts a paragraph, else the item
  // before it.
  {
    int32_t holder = -1;
    if (HasPersistentCheckpoint(start_no) && start_offs < GetOffsAfterItem(start_no)) {
      holder = start_no;
    } else {
      bool para_start = false;
      for (int32_t k = start_no + 1; k < end_no; ++k) {
        if (IsParaStart(k)) {
          para_start = true;
          break;
        }
        if (HasPersistentCheckpoint(k)) {
          holder = k;
          break;
        }
      }
      if (holder < 0 && !para_start && end_no > start_no && end_offs >= GetOffsAfterItem(end_no) &&
          !IsParaStart(end_no) && HasPersistentCheckpoint(end_no))
        holder = end_no;
    }
    if (holder >= 0) {
      const bool start_stays = start_offs > GetOffsBeforeItem(start_no) ||
                               (start_no == end_no && end_offs < GetOffsAfterItem(end_no));
      const int32_t keeper = start_stays || start_no == 0 || IsParaStart(start_no) ? start_no : start_no - 1;
      // Equal numbers mean that the holder itself stays, so nothing has to move. The move comes
      // before the removals, while both indexes are still valid.
      if (keeper < holder) RecMoveCheckpoint(holder, keeper);
    }
  }
  // Each recorded step reports in ff whether it calls for full formatting; any_ff gathers the
  // answers for the layout at the end.
  bool ff = false, any_ff = false;
  int32_t removed = 0;
  bool follow_starts_line =
      end_offs >= GetOffsAfterItem(end_no) && (end_no + 1 >= ItemCount() || IsFromNewLine(end_no + 1));
  bool tail_kept = false;
  int32_t end_in_first = end_offs;
  // The end item goes first, then the middle, then the start item, so that the lower indexes stay
  // valid throughout.
  if (start_no != end_no) {
    if (end_offs <= GetOffsBeforeItem(end_no)) {
      tail_kept = true;
      follow_starts_line = false;
    } else if (end_offs < GetOffsAfterItem(end_no)) {
      // Text offsets start at 1, so an end offset of 4 removes 3 characters.
      if (GetItem(end_no)->StyleNo >= 0) RecDeleteText(end_no, 1, end_offs - 1);
      tail_kept = true;
      follow_starts_line = false;
    } else {
      follow_starts_line = end_no + 1 >= ItemCount() || IsFromNewLine(end_no + 1);
      RecDeleteItem(end_no, ff);
      any_ff = any_ff || ff;
      ++removed;
    }
    // With start 2 and end 6, items 3 to 5 go and removed grows by 6 - 1 - 2 = 3.
    if (end_no - 1 >= start_no + 1) {
      RecDeleteItems(start_no + 1, end_no - 1, ff);
      any_ff = any_ff || ff;
      removed += end_no - 1 - start_no;
    }
    end_in_first = GetOffsAfterItem(start_no);
  }
  int32_t caret_item = start_no, caret_offs = start_offs;
  const bool whole = start_offs <= GetOffsBeforeItem(start_no) && end_in_first >= GetOffsAfterItem(start_no);
  if (whole) {
    TCustomRVItemInfo* item = GetItem(start_no);
    // The line would be left without content when the item opens it, or follows a list marker, and
    // the next item begins another line. An empty text item then takes its place and keeps the
    // line, its paragraph and its marker.
    const bool replace = follow_starts_line && (IsFromNewLine(start_no) || IsMarker(start_no - 1));
    const bool br = item->GetBR(), sap = item->GetSameAsPrev();
    const int32_t para = item->ParaNo;
    TRVCPInfo* cp = nullptr;
    // The original checkpoint goes with the deleted item, so the replacement needs a copy made
    // beforehand.
    if (replace && HasPersistentCheckpoint(start_no))
      cp = item->Checkpoint->CreateCopy(TagsArePChars()).release();
    if (!replace) MovePersistentCheckpoint(start_no, false);
    RecDeleteItem(start_no, ff);
    any_ff = any_ff || ff;
    ++removed;
    if (replace) {
      TCustomRVItemInfo* n = NewTextItem(tag, para, CurTextStyleNo, sap, br);
      // The new item has taken the tag over, so the local one is cleared.
      tag = TRVTag();
      n->Checkpoint = cp;
      AnsiString empty;
      RecInsertItem(start_no, empty, n, false, ff);
      // One item out and one in leaves the count as it was.
      --removed;
      caret_item = start_no;
      caret_offs = 1;
    } else if (sap || start_no >= ItemCount()) {
      caret_item = start_no - 1;
      caret_offs = caret_item >= 0 ? GetOffsAfterItem(caret_item) : 0;
      // What was left of the end item has moved down to start_no and now continues the line of the
      // item before it.
      if (tail_kept && start_no < ItemCount()) RecSetNewLine(start_no, true, -1, ff);
    } else {
      // The deleted item opened the line, so the item that moved into its place takes over the
      // line start, with the paragraph and line break kind saved above. One with a protected
      // paragraph start is left alone, except at index 0.
      if (!IsProtected(start_no, rvprParaStartProtect) || start_no == 0) {
        RecSetNewLine(start_no, false, para, ff);
        if (br) RecSetBR(start_no, true, ff);
      }
      caret_item = start_no;
      caret_offs = GetOffsBeforeItem(start_no);
    }
  } else {
    if (GetItem(start_no)->StyleNo >= 0 && end_in_first > start_offs)
      RecDeleteText(start_no, start_offs, end_in_first - start_offs);
    // This is where two paragraphs become one: the rest of the end item continues the start item's
    // line. Nothing can continue behind a full-line item.
    if (tail_kept && start_no + 1 < ItemCount() && !IsFullLineItem(start_no)) RecSetNewLine(start_no + 1, true, -1, ff);
  }
  if (caret_item < 0) {
    caret_item = 0;
    caret_offs = ItemCount() > 0 ? GetOffsBeforeItem(0) : 0;
  }
  // The second item's text is appended to the caret item, so caret_offs stays right, but the
  // document is one item shorter.
  if (caret_item + 1 < ItemCount() && GetItem(caret_item)->StyleNo >= 0 &&
      CanMergeItems(caret_item, GetItem(caret_item), false, GetItem(caret_item + 1))) {
    RecConcatenateItems(caret_item);
    ++removed;
  }
  if (ItemCount() > 0) ItemTextChanged(std::min(caret_item, ItemCount() - 1), 0, true);
  // The document must not stay without items, as the caret needs one to stand in.
  if (ItemCount() == 0) {
    AddEmptyParagraph();
    TRVControlData::FormatDocument(false, true, true, 0, GetCanvas(), false, false, false);
    InvalidateControl();
  } else {
    ReformatAfterEdit(any_ff, first_d, -removed, last_d);
  }
  // Comes after the formatting, since the caret is placed in the new layout.
  if (ItemCount() > 0) PlaceCaret(std::min(caret_item, ItemCount() - 1), caret_offs, true);
  if (markers) RVRecalcDocumentMarkers(this);
  if (lists && !any_ff) RenumberListsAfterDelete(caret_item, marker_index, lists.get());
  DoChange(true);
  DoSelect();
  return true;
}

}  // namespace pelvar
