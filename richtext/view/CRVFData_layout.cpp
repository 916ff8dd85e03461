// Look-ups over the draw items, minimal widths, hyperlink areas, controls and partial
// reformatting of a range of paragraphs.
#include <algorithm>
#include <climits>

#include "richtext/model/RVMarker.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/CRVFData.h"
#include "richtext/view/RVBiDi.h"

namespace pelvar {

// ---- Positions ---------------------------------------------------------------------------------

int32_t TCustomRVFormattedData::GetOffsBeforeDrawItem(int32_t d_item_no) {
  // Text offsets count from 1, the place before the first character; a non-text item has just 0
  // before it and 1 after it.
  return GetItem(DrawLines[d_item_no]->ItemNo)->StyleNo >= 0 ? 1 : 0;
}

int32_t TCustomRVFormattedData::GetOffsAfterDrawItem(int32_t d_item_no) {
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  // Five characters have six places, so the last offset is 6.
  return GetItem(d->ItemNo)->StyleNo >= 0 ? d->Length + 1 : 1;
}

// Turns an offset within a draw item, one piece of an item on one line, into an offset within the
// item. A number outside the list, such as the -1 of an unset selection, gives item -1 and offset
// 0.
void TCustomRVFormattedData::DrawItemPosToItemPos(int32_t d_item_no, int32_t d_offs, int32_t& item_no,
                                                  int32_t& offs) {
  if (d_item_no < 0 || d_item_no >= DrawLines.Count()) {
    item_no = -1;
    offs = 0;
    return;
  }
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  item_no = d->ItemNo;
  // A piece starting at item offset 11 turns its own offset 3 into 13. Non-text offsets pass
  // unchanged.
  offs = GetItem(item_no)->StyleNo < 0 ? d_offs : d_offs + d->Offs - 1;
}

// The reverse of DrawItemPosToItemPos. It also has to settle places that belong to two pieces or
// to none, which arise where a line wraps.
void TCustomRVFormattedData::ItemPosToDrawItemPos(int32_t item_no, int32_t offs, int32_t& d_item_no,
                                                  int32_t& d_offs) {
  if (item_no < 0 || item_no >= ItemCount()) {
    d_item_no = -1;
    d_offs = 0;
    return;
  }
  int32_t e = -1;
  GetFirstDrawItemOfItem(item_no, e);
  // The item has no draw item, for instance because it has not been laid out yet.
  if (e < 0) {
    d_item_no = -1;
    d_offs = 0;
    return;
  }
  if (GetItem(item_no)->StyleNo < 0) {
    d_item_no = e;
    d_offs = offs;
    return;
  }
  const int32_t n = DrawLines.Count();
  while (e + 1 < n && DrawLines[e + 1]->ItemNo == item_no) {
    TRVDrawLineInfo* d = DrawLines[e];
    // A place shared by two pieces goes to the end of the earlier one. With pieces at 1 (length 5)
    // and at 6, offset 6 stays in the first piece, on the upper line.
    if (DrawLines[e + 1]->Offs >= offs && d->Offs + d->Length >= offs) break;
    // The next piece starts beyond the offset, so the offset lies in the gap between the two; the
    // test after the loop deals with it.
    if (DrawLines[e + 1]->Offs > offs) break;
    ++e;
  }
  TRVDrawLineInfo* d = DrawLines[e];
  if (d->Offs + d->Length < offs) {
    // Inside a space dropped at a wrap, or after the item's last draw item.
    if (e + 1 < n && DrawLines[e + 1]->ItemNo == item_no) {
      // With a piece covering offsets 1 to 6 and the next starting at 9, offset 7 moves to the
      // start of the next piece.
      d_item_no = e + 1;
      d_offs = 1;
      return;
    }
    // Past the end of the item the place moves on to the following draw item, but only if that one
    // is the beginning of its own item; otherwise it is held at the end of the current piece.
    if (e + 1 < n && GetOffsBeforeDrawItem(e + 1) == DrawLines[e + 1]->Offs) {
      d_item_no = e + 1;
      d_offs = GetOffsBeforeDrawItem(e + 1);
      return;
    }
    d_item_no = e;
    d_offs = GetOffsAfterDrawItem(e);
    return;
  }
  d_item_no = e;
  // In a piece starting at 7, item offset 9 becomes 3, and DrawItemPosToItemPos turns it back: 3 +
  // 7 - 1 = 9.
  d_offs = offs - d->Offs + 1;
}

void TCustomRVFormattedData::GetFirstDrawItemOfItem(int32_t item_no, int32_t& d_item_no) {
  // A layout over items it shares (a cell's, a printed copy's) cannot keep its draw item
  // numbers in them: the items' owner keeps its own there.
  if (ShareItems()) {
    d_item_no = FindDrawItemOfItem(item_no);
    return;
  }
  // The number stored in the item is only a hint. It may be out of range, point to an empty slot
  // or point to another item's piece, and then the list is searched. A stored -1 is returned
  // without a search.
  d_item_no = item_no < 0 ? -1 : GetItem(item_no)->DrawItemNo;
  if (d_item_no >= DrawLines.Count() ||
      (d_item_no >= 0 && (!DrawLines[d_item_no] || DrawLines[d_item_no]->ItemNo != item_no)))
    d_item_no = FindDrawItemOfItem(item_no);
}

// Goes through the item's end offset, so it follows the same rules at wraps as any other position.
void TCustomRVFormattedData::GetLastDrawItemOfItem(int32_t item_no, int32_t& d_item_no) {
  int32_t d_offs = 0;
  ItemPosToDrawItemPos(item_no, GetOffsAfterItem(item_no), d_item_no, d_offs);
}

int32_t TCustomRVFormattedData::FindDrawItemOfItem(int32_t item_no) {
  if (item_no < 0) return -1;
  // While a range is being reformatted its slots are empty until the formatter fills them
  // (a table lays out its cells, which ask for the table's position, in the middle of it).
  for (int32_t i = 0; i < DrawLines.Count(); ++i)
    if (DrawLines[i] && DrawLines[i]->ItemNo == item_no) return i;
  return -1;
}

// The selection is kept in draw item numbers, so it fits only the current layout. Its direction is
// kept too: the end may lie before the start.
void TCustomRVFormattedData::StoreSelectionBounds(int32_t start_item_no, int32_t end_item_no, int32_t start_offs,
                                                  int32_t end_offs) {
  ItemPosToDrawItemPos(start_item_no, start_offs, FSelStartNo, FSelStartOffs);
  ItemPosToDrawItemPos(end_item_no, end_offs, FSelEndNo, FSelEndOffs);
}

void TCustomRVFormattedData::GetSelDrawItemBounds(int32_t& start_d_item, int32_t& end_d_item, int32_t& start_offs,
                                                  int32_t& end_offs, bool normalize) {
  start_d_item = FSelStartNo;
  end_d_item = FSelEndNo;
  start_offs = FSelStartOffs;
  end_offs = FSelEndOffs;
  // Puts the earlier end first. From draw item 5, offset 2 back to draw item 3, offset 4, the
  // result runs from 3, offset 4 to 5, offset 2.
  if (normalize) {
    if (end_d_item < start_d_item) {
      std::swap(start_d_item, end_d_item);
      std::swap(start_offs, end_offs);
    } else if (end_d_item == start_d_item && end_offs < start_offs) {
      std::swap(start_offs, end_offs);
    }
  }
}

void TCustomRVFormattedData::GetSelBounds(int32_t& start_item_no, int32_t& end_item_no, int32_t& start_offs,
                                          int32_t& end_offs, bool normalize) {
  int32_t sd, ed, so, eo;
  // Ordering is done on draw items before the conversion; since these follow the order of the
  // items, the item bounds come out ordered as well.
  GetSelDrawItemBounds(sd, ed, so, eo, normalize);
  DrawItemPosToItemPos(sd, so, start_item_no, start_offs);
  DrawItemPosToItemPos(ed, eo, end_item_no, end_offs);
}

// ---- Lines and points ------------------------------------------------------------------------

void TCustomRVFormattedData::GetScreenLineBounds(int32_t d_item_no, int32_t& first, int32_t& last) {
  // A screen line runs from a draw item marked FromNewLine to the one before the next such mark.
  // With lines starting at 0, 4 and 9, draw item 6 gives 4 to 8.
  first = d_item_no;
  while (first > 0 && !DrawLines[first]->FromNewLine) --first;
  if (first < 0) first = 0;
  last = d_item_no + 1;
  while (last < DrawLines.Count() && !DrawLines[last]->FromNewLine) ++last;
  --last;
}

// Gives a draw item near a height. An empty layout also gives 0, so callers have to check the
// count before using the number.
int32_t TCustomRVFormattedData::FindDrawItemByY(int32_t y, int32_t mode) {
  const int32_t n = DrawLines.Count();
  if (n == 0 || DrawLines[0]->Top >= y) return 0;
  if (DrawLines[n - 1]->Top < y) {
    if (mode == 3) return n - 1;
    if (mode == 2) return 1;
  }
  // The search needs tops that grow down the list. If none reaches y, it ends at the last draw
  // item.
  int32_t lo = 0, hi = n - 1;
  while (lo < hi) {  // first with Top >= y
    const int32_t mid = (lo + hi) / 2;
    if (DrawLines[mid]->Top >= y)
      hi = mid;
    else
      lo = mid + 1;
  }
  int32_t r = lo;
  if (mode == 1) {
    auto line_start = [&](int32_t i) {
      while (i > 0 && !DrawLines[i]->FromNewLine) --i;
      return i;
    };
    // Mode 1 backs up to give a forward scan a head start, so that tall items beginning above y
    // are met. With lines starting at 0, 4 and 9, draw item 10 goes to 9, 8, 4 and finally 3, the
    // last one of the line before.
    r = line_start(r);
    r = std::max(r - 1, 0);
    r = line_start(r);
    r = std::max(r - 1, 0);
    return r;
  }
  while (r < n && DrawLines[r]->Top < y) ++r;
  // The loop above may run off the end when no top reaches y; the result stays a valid number.
  return std::min(r, n - 1);
}

int32_t TCustomRVFormattedData::FindDrawItemAtPoint(int32_t x, int32_t y) {
  const int32_t n = DrawLines.Count();
  // The right and bottom edges are outside, so two pieces that touch never both claim a point.
  auto inside = [&](int32_t i) {
    TRVDrawLineInfo* d = DrawLines[i];
    return x >= d->Left && x < d->Left + d->Width && y >= d->Top && y < d->Top + d->Height;
  };
  if (n == 0) return -1;
  if (inside(0)) return 0;
  int32_t i = FindDrawItemByY(y, 1);
  int32_t lines = 0;
  // Stops after the fourth line start found below y, which keeps the scan short in a long
  // document. -1 means no draw item contains the point.
  for (; i < n && lines <= 3; ++i) {
    if (DrawLines[i]->FromNewLine && DrawLines[i]->Top > y) ++lines;
    if (inside(i)) return i;
  }
  return -1;
}

// Picks the screen line by y, then the draw item by x, then the offset inside it. Strict look-ups
// give -1 when nothing is hit; the others settle for the nearest place, and only an empty layout
// leaves them at -1.
void TCustomRVFormattedData::FindDrawItemAtPos(int32_t x, int32_t y, int32_t& d_item_no, int32_t& d_offs,
                                               bool strict) {
  d_item_no = -1;
  d_offs = -1;
  const int32_t n = DrawLines.Count();
  if (n == 0) return;
  int32_t first, last;
  TRVDrawLineInfo* d0 = DrawLines[0];
  // Points above the document count as being in the first line.
  if (y < d0->Top + d0->Height + d0->ExtraSpaceBelow) {
    GetScreenLineBounds(0, first, last);
  } else {
    int32_t lo = 0, hi = n - 1;  // last with Top <= y
    while (lo < hi) {
      // Rounding up is needed because lo takes the value of mid: with lo 3 and hi 4, rounding down
      // would repeat 3 forever.
      const int32_t mid = (lo + hi + 1) / 2;
      if (DrawLines[mid]->Top <= y)
        lo = mid;
      else
        hi = mid - 1;
    }
    GetScreenLineBounds(lo, first, last);
    // Items of one line can have different tops. If any item of the next line already starts at or
    // above y, the point belongs to that line even though the search stopped before it.
    if (last + 1 < n) {
      int32_t f2, l2;
      GetScreenLineBounds(last + 1, f2, l2);
      for (int32_t i = f2; i <= l2; ++i)
        if (DrawLines[i]->Top <= y) {
          first = f2;
          last = l2;
          break;
        }
    }
  }
  std::vector<int32_t> order;
  for (int32_t i = first; i <= last; ++i) order.push_back(i);
  const TRVBiDiMode bidi = GetParaBiDiMode(GetItem(DrawLines[first]->ItemNo)->ParaNo);
  // In a paragraph with a set direction the stored order may differ from the order on screen, so
  // the pieces are looked at from left to right.
  if (bidi != rvbdUnspecified)
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return DrawLines[a]->Left < DrawLines[b]->Left; });
  int32_t found = -1;
  for (int32_t i : order) {
    TRVDrawLineInfo* d = DrawLines[i];
    if (x >= d->Left && x < d->Left + d->Width) {
      // A non-strict look-up matches on x alone, so a click above or below a short item in a tall
      // line still finds it.
      if (strict && !(y >= d->Top && y <= d->Top + d->Height)) continue;
      found = i;
      break;
    }
  }
  if (found < 0) {
    if (strict) return;
    // Left of the line takes its leftmost piece; anywhere else the loop below finds the last piece
    // that starts at or before x.
    found = x < DrawLines[order.front()]->Left ? order.front() : order.back();
    if (x >= DrawLines[order.front()]->Left) {
      // Between draw items: the nearest one to the left.
      for (int32_t i : order)
        if (DrawLines[i]->Left <= x) found = i;
    }
  }
  TRVDrawLineInfo* d = DrawLines[found];
  TCustomRVItemInfo* item = GetItem(d->ItemNo);
  const bool rtl = bidi == rvbdRightToLeft;
  d_item_no = found;
  if (item->StyleNo < 0) {
    // For an item at 100 with width 40, x = 125 is in the right half: offset 1, or 0 when the
    // paragraph runs right to left.
    const bool right_half = x >= d->Left + d->Width / 2;
    d_offs = (right_half != rtl) ? 1 : 0;
    // The caret does not rest on a list marker: it goes to the beginning of what follows. Strict
    // look-ups still report the marker.
    if (!strict && item->StyleNo == rvsListMarker && found + 1 < n) {
      d_item_no = found + 1;
      d_offs = GetOffsBeforeDrawItem(found + 1);
    }
    return;
  }
  // An empty text has a single place, offset 1.
  if (d->Length == 0) {
    d_offs = 1;
    return;
  }
  TCanvas* canvas = GetCanvas();
  // Measured as shown (capitals, hidden soft hyphens, the hyphen of a wrapped line's end).
  const AnsiString piece = DrawItemDisplayText(found, IsWrappedLineEnd(found));
  const uint8_t opts = GetItemOptions(d->ItemNo);
  std::vector<int32_t> ext;
  int32_t fit = 0;
  if (canvas) {
    GetRVStyle()->ApplyStyle(*canvas, GetActualStyle(item), bidi, (GetFlags() & rvflCustomPPI) != 0);
    TRVItemPieceReading reading(*this, *canvas, d->ItemNo, d->Offs);
    // Room for ten times the item's width, within the type (an item may be as wide as the
    // layout's range).
    RVU_GetTextExtentExPoint(*canvas, piece, static_cast<int32_t>(std::min<int64_t>(int64_t{10} * d->Width, INT32_MAX)),
                             fit, &ext, opts);
  }
  // Distances are measured from where the text itself begins, after the space added before it; px
  // is negative for a point left of that.
  const int32_t px = x - d->Left - d->SpaceBefore;
  const std::vector<TIconvChar> chars = DrawItemCodePageChars(found);
  std::vector<int32_t> xs;
  bool right_to_left = false;
  if (canvas) {
    TRVItemPieceReading reading(*this, *canvas, d->ItemNo, d->Offs);
    right_to_left = RVRightToLeftCursorXs(*canvas, piece, opts, xs, &chars);
  }
  if (right_to_left) {
    // Right-to-left text: the position whose caret stands nearest, as the text is seen (a
    // place inside a character stands where its start does, and loses to it).
    int32_t best = 0, best_dist = INT32_MAX;
    for (size_t k = 0; k < xs.size(); ++k) {
      const int32_t dist = std::abs(px - xs[k]);
      if (dist < best_dist) {
        best = static_cast<int32_t>(k);
        best_dist = dist;
      }
    }
    // Entry 0 is the place before the first character, hence the added 1. A tie keeps the earlier
    // entry.
    d_offs = std::clamp(best + 1, 1, d->Length + 1);
    return;
  }
  if (!chars.empty()) {
    // Characters of several bytes: the extents are those of the text's UTF-16 units; the
    // nearest place between two characters (with their marks and shifts) is the one taken.
    int32_t best_bytes = 0, best_dist = px < 0 ? -px : px, bytes = 0;
    size_t units = 0;
    for (const TIconvChar& ch : chars) {
      bytes += static_cast<int32_t>(ch.Bytes);
      units += ch.Units;
      // Extents are looked up by UTF-16 units while the offset counts bytes. After two characters
      // of two bytes and one unit each, the edge is ext[1] and the offset is 5.
      const int32_t cx = units == 0 ? 0 : ext.empty() ? 0 : ext[std::min(units, ext.size()) - 1];
      const int32_t dist = std::abs(px - cx);
      // On a tie the later place wins only if the point has reached it, so characters that add no
      // width are passed over together with the one before them.
      if (dist < best_dist || (dist == best_dist && px >= cx)) {
        best_bytes = bytes;
        best_dist = dist;
      }
    }
    d_offs = std::clamp(best_bytes + 1, 1, d->Length + 1);
    return;
  }
  // The start of the piece is the first candidate. With extents 10, 20 and 30 and px 17, the edge
  // at 20 is nearest, best becomes 2 and the offset 3.
  int32_t best = 0, best_dist = px < 0 ? -px : px;
  for (size_t k = 0; k < ext.size(); ++k) {
    const int32_t dist = std::abs(px - ext[k]);
    if (dist < best_dist || (dist == best_dist && px >= ext[k])) {
      best = static_cast<int32_t>(k) + 1;
      best_dist = dist;
    }
  }
  int32_t offs = best + 1;
  // Never inside a surrogate pair or a combining sequence. The item's start is always a
  // boundary (there is no character before it to look at).
  const int32_t item_offs = d->Offs + offs - 1;
  if (item_offs > 1) {
    const AnsiString text = GetItemTextRaw(d->ItemNo);
    // Steps one whole character from the offset before. If that lands beyond the chosen place, the
    // place was inside a character and moves to its end: for a pair at offsets 5 and 6, place 6
    // becomes 7. It does not move past the end of the piece.
    const int32_t next = NextCharOffs(text, d->ItemNo, item_offs - 1);
    if (next > item_offs && next <= d->Offs + d->Length) offs = next - d->Offs + 1;
  }
  d_offs = std::clamp(offs, 1, d->Length + 1);
}

int32_t TCustomRVFormattedData::GetFirstVisibleItem() {
  // The look-up answers 0 for an empty layout, which would not be a valid index here.
  if (DrawLines.Count() == 0) return -1;
  return DrawLines[FindDrawItemByY(GetVOffs(), 1)]->ItemNo;
}

int32_t TCustomRVFormattedData::GetLastVisibleItem() {
  if (DrawLines.Count() == 0) return -1;
  // Mode 3 gives the last draw item when the view reaches below the start of everything.
  const int32_t d = std::min(FindDrawItemByY(GetVOffs() + GetAreaHeight(), 3), DrawLines.Count() - 1);
  return DrawLines[d]->ItemNo;
}

void TCustomRVFormattedData::InvalidateDrawItem(int32_t d_item_no, int32_t inflate) {
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  // Draw items are placed in document coordinates; the scroll offsets are taken off to get view
  // coordinates.
  InvalidateRectangle(TRect{d->Left - inflate - GetHOffs(), d->Top - inflate - GetVOffs(),
                            d->Left + d->Width + inflate - GetHOffs(), d->Top + d->Height + inflate - GetVOffs()});
}

// ---- Minimal widths ----------------------------------------------------------------------------

int32_t TCustomRVFormattedData::GetIndentsWidth(int32_t item_no, const TRVScreenAndDevice* sad,
                                                bool first_is_full_line) {
  TCustomRVParaInfo* p = Para(item_no);
  int32_t w;
  // Whether the paragraph is a list is decided by its first item, which is then a marker, not by
  // the item asked about.
  const int32_t first = GetFirstParaItem(item_no);
  TRVListLevel* level = first >= 0 && GetItem(first)->StyleNo == rvsListMarker
                            ? GetLevelInfo(static_cast<TRVMarkerItemInfo*>(GetItem(first)), GetRVStyle())
                            : nullptr;
  if (level) {
    // A list paragraph stands at its level's indents (its own left indent is on the side
    // the lines end at when it runs right to left).
    const bool rtl = GetParaBiDiMode(GetItem(item_no)->ParaNo) == rvbdRightToLeft;
    w = level->LeftIndent + std::max(level->FirstIndent, 0) + (rtl ? p->LeftIndent : p->RightIndent);
  } else {
    // Indents of 20 left, 10 right and 15 for the first line give 45. A negative first indent, or
    // a first item that fills the line, gives 30.
    w = p->LeftIndent + p->RightIndent + (p->FirstIndent > 0 && !first_is_full_line ? p->FirstIndent : 0);
  }
  // Without a device the width stays in the document's own units.
  return sad ? RV_XToDevice(w, *sad) : w;
}

// The narrowest width the item can be laid out in. Text needs a canvas to be measured and counts
// as 0 without one; other items answer for themselves.
int32_t TCustomRVFormattedData::ItemMinWidth(int32_t item_no, const TRVScreenAndDevice* sad, TCanvas* canvas) {
  TCustomRVItemInfo* item = GetItem(item_no);
  int32_t w = 0;
  if (item->StyleNo >= 0) {
    // The widest word of the text.
    if (canvas) {
      const int32_t style = GetActualStyle(item);
      GetRVStyle()->ApplyStyle(*canvas, style, rvbdUnspecified, (GetFlags() & rvflCustomPPI) != 0);
      const AnsiString disp = DisplayText(item_no, false);
      const bool uni = IsUnicodeItem(item_no);
      const int32_t len = ItemLength(item_no);
      const uint8_t opts = item->ItemOptions.ToBits();
      // A word may also break after a soft hyphen, which then shows a hyphen.
      const WideString stored = uni ? RVU_RawUnicodeToWideString(GetItemTextRaw(item_no)) : WideString();
      const bool hyphen_shown =
          GetOptions().Contains(rvoShowSpecialCharacters) && (ShownSpecialCharacters & rvscSoftHyphen);
      // A soft hyphen that is already shown is part of the measured text, so no extra hyphen is
      // added for it.
      const int32_t hyphen = uni && !hyphen_shown ? canvas->TextExtent(AnsiString("-")).cx : 0;
      // In a page whose characters may take several bytes a word ends at a character that is
      // a space, however it is written (inside a shifted run too), not at a space byte.
      const std::vector<bool> spaces = !uni && RVU_IsMultiByteCodePage(GetStyleCodePage(style))
                                           ? GetItemSpaces(item_no)
                                           : std::vector<bool>();
      auto space_at = [&](int32_t k) {
        return spaces.empty() ? RVU_IsSpace(disp, k + 1, opts) : static_cast<size_t>(k) < spaces.size() && spaces[static_cast<size_t>(k)];
      };
      int32_t start = 0;
      // Running one step past the last character closes the final word. In "ab cde" the space at 2
      // measures "ab" and the end at 6 measures "cde".
      for (int32_t k = 0; k <= len; ++k) {
        if (k == len || space_at(k)) {
          // Skips the empty words between neighbouring spaces.
          if (k > start) {
            TRVItemPieceReading reading(*this, *canvas, item_no, start + 1);
            w = std::max(w, Measure(*canvas, disp, uni, start, k - start).cx);
          }
          // A soft hyphen as the very last character is no break, as nothing follows it to wrap.
          start = k + 1;
        } else if (uni && k + 1 < len && stored[static_cast<size_t>(k)] == 0x00AD) {
          w = std::max(w, RV_LayoutSum(Measure(*canvas, disp, uni, start, k + 1 - start).cx, hyphen));
          start = k + 1;
        }
      }
    }
  } else {
    w = item->GetMinWidth(sad, canvas, this);
  }
  // A list marker cannot be parted from the item behind it, so the two widths are added.
  if (item->GetSameAsPrev() && item_no > 0 && GetItem(item_no - 1)->StyleNo == rvsListMarker)
    w = RV_LayoutSum(w, ItemMinWidth(item_no - 1, sad, canvas));
  return w;
}

// Covers the items from item_no up to the next one that starts a new line of its own. The caller
// has to pass the first item of such a run.
int32_t TCustomRVFormattedData::CalcSectionMinWidth(int32_t item_no, int32_t& first_para_item,
                                                    const TRVScreenAndDevice* sad, TCanvas* canvas) {
  int32_t last = item_no;
  while (last + 1 < ItemCount() && GetItem(last + 1)->GetSameAsPrev()) ++last;
  // A run that begins after a line break inside a paragraph leaves the paragraph's first item as
  // it was.
  if (!GetItem(item_no)->GetSameAsPrev() && !GetItem(item_no)->GetBR()) first_para_item = item_no;
  const bool full = IsFullLineItem(item_no);
  const int32_t indents = GetIndentsWidth(item_no, sad, full);
  // Without wrapping everything stands side by side; otherwise the widest single item decides.
  // Indents of 20 with items of 50 and 70 give 140 without wrapping and 90 with it.
  if (Para(item_no)->Options.Contains(rvpaoNoWrap)) {
    int32_t sum = indents;
    for (int32_t i = item_no; i <= last; ++i) {
      TCustomRVItemInfo* item = GetItem(i);
      if (item->StyleNo >= 0) {
        if (canvas) {
          GetRVStyle()->ApplyStyle(*canvas, GetActualStyle(item), rvbdUnspecified, (GetFlags() & rvflCustomPPI) != 0);
          sum = RV_LayoutSum(sum, Measure(*canvas, DisplayText(i, false), IsUnicodeItem(i), 0, ItemLength(i)).cx);
        }
      } else {
        sum = RV_LayoutSum(sum, item->GetMinWidth(sad, canvas, this));
      }
    }
    return sum;
  }
  int32_t w = 0;
  for (int32_t i = item_no; i <= last; ++i) w = std::max(w, RV_LayoutSum(indents, ItemMinWidth(i, sad, canvas)));
  return w;
}

int32_t TCustomRVFormattedData::GetMinItemsWidth(int32_t first, int32_t last, TCanvas* canvas,
                                                 const TRVScreenAndDevice* sad, int32_t& first_para_item) {
  while (first > 0 && GetItem(first)->GetSameAsPrev()) --first;
  int32_t w = 0;
  // Each run is measured from its first item, so the items that continue it are skipped. The step
  // back before the loop makes sure the first run is measured whole.
  for (int32_t i = first; i <= last && i < ItemCount(); ++i)
    if (!GetItem(i)->GetSameAsPrev()) w = std::max(w, CalcSectionMinWidth(i, first_para_item, sad, canvas));
  return w;
}

int32_t TCustomRVFormattedData::CalcMinDocWidth(const TRVScreenAndDevice* sad, TCanvas* canvas) {
  if (ItemCount() == 0 || !GetRVStyle()) return 0;
  // Equal resolutions need no conversion, which a null device stands for in the functions called
  // from here.
  if (sad && sad->ppixScreen == sad->ppixDevice && sad->ppiyScreen == sad->ppiyDevice) sad = nullptr;
  int32_t fpi = -1;
  return GetMinItemsWidth(0, ItemCount() - 1, canvas, sad, fpi);
}

int32_t TCustomRVFormattedData::CalcDocumentWidth(TCanvas* canvas) {
  TRVScreenAndDevice sad;
  GetResolutions(*canvas, sad);
  const int32_t inside = RV_LayoutSum(GetAreaWidth(), -int64_t{RV_XToDevice(GetLeftMargin(), sad)},
                                      -int64_t{RV_XToDevice(GetRightMargin(), sad)});
  // The document is at least as wide as the area between the margins, its widest unbreakable
  // content and the set minimum. An area of 800 with margins of 10 gives 780, but content needing
  // 900 makes it 900.
  return std::max({inside, CalcMinDocWidth(&sad, canvas), RV_XToDevice(GetMinTextWidth(), sad)});
}

// ---- After formatting ------------------------------------------------------------------------------

void TCustomRVFormattedData::AdjustJumpsCoords() {
  int32_t ox, oy;
  GetOrigin(ox, oy);
  // Places are worked out anew from the draw items and not shifted, so calling this again does no
  // harm. Each area must refer to an existing draw item.
  for (auto& j : Jumps) {
    TRVDrawLineInfo* d = DrawLines[j->DrawItemNo];
    j->Left = d->Left + ox + j->DX;
    j->Top = d->Top + oy - GetVAlignOffset() + j->DY;
  }
}

void TCustomRVFormattedData::RepositionControls() {
  if ((GetFlags() & rvflNoReposition) || (State & (1u << 8))) return;
  int32_t ox, oy;
  GetOrigin(ox, oy);
  for (int32_t i = 0; i < DrawLines.Count(); ++i) {
    TCustomRVItemInfo* item = GetItem(DrawLines[i]->ItemNo);
    auto* ci = dynamic_cast<TRVControlItemInfo*>(item);
    if (!ci) {
      // Items with windows of their own (a table's cell editor) follow their draw item too.
      auto* nt = dynamic_cast<TRVNonTextItemInfo*>(item);
      // An item with several draw items is told its place once, from the first of them.
      if (nt && (i == 0 || DrawLines[i - 1]->ItemNo != DrawLines[i]->ItemNo))
        nt->AdjustInserted(DrawLines[i]->Left - GetHOffs(), DrawLines[i]->Top - GetVOffs(), true);
      continue;
    }
    ci->AdjustInserted(DrawLines[i]->Left - GetHOffs(), DrawLines[i]->Top - GetVOffs(), true);
    MoveInsertedControl(ci, DrawLines[i]->Left - GetHOffs(), DrawLines[i]->Top - GetVOffs());
  }
  // The root is told after all the controls have been moved, so it sees their final places.
  if (auto* root = dynamic_cast<TCustomRVFormattedData*>(GetRootData())) root->AfterControlsRepositioned(this);
}

// ---- Partial reformat --------------------------------------------------------------------------

void TCustomRVFormattedData::ExpandToParaDrawItems(int32_t first_d_item, int32_t last_d_item, int32_t& new_first,
                                                   int32_t& new_last) {
  const int32_t n = DrawLines.Count();
  // Goes back to the first draw item of an item that starts a paragraph; a wrapped piece further
  // into that item does not count.
  auto para_start_d = [&](int32_t d) {
    while (d > 0) {
      const int32_t it = DrawLines[d]->ItemNo;
      const bool start = (d == 0 || DrawLines[d - 1]->ItemNo != it) && GetItem(it)->IsParaStart();
      if (start) break;
      --d;
    }
    return std::max(d, 0);
  };
  new_first = para_start_d(first_d_item);
  // Widens the range by one more paragraph upwards, and the code below does the same downwards.
  // With paragraphs at 0-2, 3-5, 6-8 and 9-11, draw item 4 alone becomes 0 to 8.
  new_first = para_start_d(std::max(new_first - 1, 0));
  auto past_para = [&](int32_t d) {
    int32_t it = DrawLines[d]->ItemNo;
    while (d < n && DrawLines[d]->ItemNo == it) ++d;
    while (d < n && !GetItem(DrawLines[d]->ItemNo)->IsParaStart()) ++d;
    return d;
  };
  int32_t d = past_para(last_d_item);
  if (d < n) d = past_para(d);
  new_last = std::min(d - 1, n - 1);
}

// Widens the range to whole runs of items before formatting, since a line can be rebuilt only
// together with everything that may share it. The items have already changed by now, while the
// draw items still carry the old numbers.
void TCustomRVFormattedData::FormatParas(int32_t first_d_item, int32_t last_d_item, int32_t item_count_change,
                                         bool update_now) {
  const int32_t n = DrawLines.Count();
  while (first_d_item > 0) {
    const int32_t it = DrawLines[first_d_item]->ItemNo;
    if ((DrawLines[first_d_item - 1]->ItemNo != it) && !GetItem(it)->GetSameAsPrev()) break;
    --first_d_item;
  }
  int32_t it = DrawLines[last_d_item]->ItemNo;
  while (last_d_item + 1 < n) {
    const int32_t next_it = DrawLines[last_d_item + 1]->ItemNo;
    // Draw items behind the change hold old item numbers: after two items were inserted, old item
    // 7 is now item 9.
    const int32_t after = next_it + item_count_change;
    if (next_it != it && (after < 0 || after >= ItemCount() || !GetItem(after)->GetSameAsPrev())) break;
    it = next_it;
    ++last_d_item;
  }
  FormatParasExact(first_d_item, last_d_item, item_count_change, false, update_now);
}

// Lays out the given draw items again in place, then moves what follows by the change in height
// and in number. The range must already be made of whole runs, which FormatParas sees to.
void TCustomRVFormattedData::FormatParasExact(int32_t first_d_item, int32_t last_d_item, int32_t item_count_change,
                                              bool width_flag1, bool update_now) {
  TCanvas* canvas = GetCanvas();
  if (!canvas || !GetRVStyle() || DrawLines.Count() == 0) return;
  const int32_t old_count = DrawLines.Count();
  const int32_t first_item = DrawLines[first_d_item]->ItemNo;
  // The last item is given in the new numbering and kept inside the document, as items may have
  // been removed.
  const int32_t last_item = std::clamp(DrawLines[last_d_item]->ItemNo + item_count_change, first_item,
                                       ItemCount() - 1);
  TRVScreenAndDevice sad;
  GetResolutions(*canvas, sad);
  int32_t top0 = RV_YToDevice(GetTopMargin(), sad), line_top = top0;
  if (first_d_item > 0) {
    int32_t f, l;
    GetScreenLineBounds(first_d_item - 1, f, l);
    line_top = DrawLines[f]->Top;
    for (int32_t i = f; i <= l; ++i) {
      TRVDrawLineInfo* d = DrawLines[i];
      // The range begins below the lowest item of the line above, not below the last one. Items at
      // 100 with height 20 and at 95 with height 30 and 2 extra give 127.
      top0 = std::max(top0, RV_LayoutSum(d->Top, d->Height, d->ExtraSpaceBelow));
      line_top = std::min(line_top, d->Top);
    }
  }
  // The old top of the line behind the range is remembered before anything changes; -1 means the
  // range reaches the end of the document.
  int32_t old_next = -1;
  if (last_d_item + 1 < old_count) {
    int32_t f, l;
    GetScreenLineBounds(last_d_item + 1, f, l);
    old_next = INT32_MAX;
    for (int32_t i = f; i <= l; ++i) old_next = std::min(old_next, DrawLines[i]->Top);
  }
  // Hyperlink areas of the range are rebuilt by the next full pass; drop those that point
  // into it now so that none refers to a reused slot.
  Jumps.erase(std::remove_if(Jumps.begin(), Jumps.end(),
                             [&](const std::unique_ptr<TRVJumpInfo>& j) {
                               return j->DrawItemNo >= first_d_item && j->DrawItemNo <= last_d_item;
                             }),
              Jumps.end());
  // The range's own hyperlink areas are added behind these while it is laid out.
  const size_t kept_jumps = Jumps.size();
  const int32_t removed = last_d_item - first_d_item + 1;
  // From here on the slots of the range are empty until filled, so code called during the layout
  // must expect empty entries.
  DrawLines.ReserveRange(first_d_item, last_d_item);
  TRVLineBuildState st;
  InitState(st, canvas, width_flag1, false);
  // Set after InitState, so that the layout continues at the range and not at the top of the
  // document.
  st.Y = top0;
  st.LineTop = line_top;
  st.LineWidth = 0;
  st.DrawItemNo = first_d_item;
  st.Cache = GetFontInfoCache(canvas, this);
  BeginFormat();
  try {
    for (int32_t i = first_item; i <= last_item; ++i) {
      TCustomRVItemInfo* item = GetItem(i);
      // A line break inside a paragraph does not start a new one, so the first item stays the
      // same.
      if (!item->GetSameAsPrev() && !item->GetBR()) st.FirstParaItem = i;
      if (item->StyleNo < 0) {
        if (dynamic_cast<TRVRectItemInfo*>(item))
          PlaceRectItem(i, st);
        else
          FormatFullLineItem(i, st);
      } else if (Para(i)->Alignment == rvaJustify) {
        FormatWords(i, st);
      } else {
        FormatItem(DisplayText(i, false), GetItemTextRaw(i), 0, ItemLength(i), i, st);
      }
    }
    // No further item comes to complete the last tab and the last line, so both are closed here,
    // the tab first because it still affects the line.
    FinishPendingTab(st);
    int32_t extra = 0;
    FinishScreenLine(st, st.LineLeft + st.LineWidth, true, extra);
    st.Y = RV_LayoutSum(st.Y, extra);
  } catch (...) {
    // The formatting state and the font cache are given back on this path too, and leftover empty
    // slots are removed before the error goes on.
    EndFormat();
    DestroyFontInfoCache(st.Cache);
    DrawLines.DropReserved();
    throw;
  }
  EndFormat();
  DestroyFontInfoCache(st.Cache);
  const int32_t added = st.DrawItemNo - first_d_item;
  DrawLines.DropReserved();
  // The bottom of the range.
  if (last_item + 1 >= ItemCount() || GetItem(last_item + 1)->IsParaStart())
    st.Below += RV_YToDevice(Para(last_item)->SpaceAfter, sad);
  // The gap before the next paragraph belongs to that paragraph but decides where its first line
  // starts, so it is counted before new_next is taken.
  if (last_item + 1 < ItemCount() && GetItem(last_item + 1)->IsParaStart())
    st.Below += RV_YToDevice(Para(last_item + 1)->SpaceBefore, sad);
  const int32_t new_next = st.NewLineTop();
  const int32_t shift_d = added - removed;
  // Only older areas are renumbered; those added by this layout already have their final numbers.
  // With three draw items replaced by five, an area on draw item 9 behind the range moves to 11.
  for (size_t k = 0; k < kept_jumps && k < Jumps.size(); ++k)
    if (Jumps[k]->DrawItemNo > last_d_item) Jumps[k]->DrawItemNo += shift_d;
  int32_t new_bottom = new_next;
  bool whole = false;
  // The rest stays only when the range kept its items, its draw-item count and its bottom;
  // a last paragraph that changed height changes the document's height.
  if (!(item_count_change == 0 && DrawLines.Count() == old_count && old_next >= 0 && new_next == old_next)) {
    // With the next line formerly at 300 and now due at 320, everything behind the range moves
    // down by 20.
    const int32_t dy = old_next < 0 ? 0 : new_next - old_next;
    for (int32_t i = st.DrawItemNo; i < DrawLines.Count(); ++i) {
      TRVDrawLineInfo* d = DrawLines[i];
      d->Top += dy;
      d->ItemNo += item_count_change;
    }
    for (int32_t i = 0; i < DrawLines.Count(); ++i) {
      TRVDrawLineInfo* d = DrawLines[i];
      // Items remember only their first draw item. Items that are shared are left alone, as the
      // stored number belongs to their owner's layout.
      if (!ShareItems() && (i == 0 || DrawLines[i - 1]->ItemNo != d->ItemNo)) GetItem(d->ItemNo)->DrawItemNo = i;
    }
    int32_t bottom = 0;
    for (int32_t i = 0; i < DrawLines.Count(); ++i) {
      TRVDrawLineInfo* d = DrawLines[i];
      // The lowest edge is looked for among all draw items, since the last one need not reach
      // lowest.
      bottom = std::max(bottom, RV_LayoutSum(d->Top, d->Height, d->ExtraSpaceBelow));
    }
    const int32_t old_height = DocumentHeight;
    DocumentHeight = std::max(RV_LayoutSum(RV_YToDevice(GetBottomMargin(), sad), bottom,
                                           ItemCount() > 0 ? RV_YToDevice(Para(ItemCount() - 1)->SpaceAfter, sad) : 0),
                              0);
    const int32_t old_voffs = GetVOffs();
    AdjustVScrollUnits();
    FormatGuard = true;
    SetDocumentAreaSize(GetDocumentAreaWidth(), DocumentHeight, true);
    FormatGuard = false;
    // Changing the document's size can move the scroll position, and then everything on screen has
    // shifted and needs repainting.
    if (GetVOffs() != old_voffs) whole = true;
    // What follows the range moved with it: repainted to the document's new end, or to the
    // area's bottom when the document got shorter.
    new_bottom = DocumentHeight < old_height ? std::max(GetAreaHeight() + GetVOffs(), DocumentHeight) : DocumentHeight;
  }
  // The areas are placed only now that draw item numbers and tops are final.
  AdjustJumpsCoords();
  if (whole)
    InvalidateRectangle(TRect{0, 0, GetAreaWidth(), GetAreaHeight()});
  else
    InvalidateRectangle(TRect{0, top0 - 10 - GetVOffs(), GetAreaWidth(), new_bottom + 10 - GetVOffs()});
  // Controls are placed relative to the scroll offsets, so this has to come after any change to
  // the scroll position.
  RepositionControls();
  LastFormattedItem = ItemCount() - 1;
  if (update_now) UpdateView();
  AfterFormatRange(first_item, last_item, true);
}

}  // namespace pelvar
