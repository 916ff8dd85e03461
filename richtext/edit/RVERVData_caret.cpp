// The caret of the editable document: the stops of the current screen line, the caret as an
// item position, the current styles that follow it, the selection that falls back to it, the
// caret through reformatting, and the movement keys.
#include <algorithm>
#include <climits>

#include "richtext/edit/RVERVData.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/RVBiDi.h"

namespace pelvar {

namespace {
constexpr int32_t kMaxCaretHeight = 1000;
// Stands in CaretOffs while BuildCaretLine still looks for the stop. It is kept apart from -1,
// which means that there is no caret line at all.
constexpr int32_t kNoStop = 100000;

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
}  // namespace

// ---- Caret position ----------------------------------------------------------------------------

int32_t TRVEditRVData::CurItemNo() {
  // Called before any index is read, so that a cleared document has an item to answer with. The
  // same call opens OffsetInCurItem, and both methods go through the same cases in the same order,
  // so that their answers fit together as one position.
  EnsureNotEmpty();
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetItem(i)->IsPartiallySelected()) return i;
  // Without a layout there are no stops, so the position last stored by SetCaretAt, PlaceCaret or
  // FormatKeepingCaret is the answer.
  if (NotFormatted()) return caret_item_;
  if (CaretOffs < 0 || CaretOffs >= static_cast<int32_t>(CharPositions.size())) return -1;
  return DrawLines[CaretStop().DItemNo]->ItemNo;
}

// The offset belongs to the item that CurItemNo returns. In text it is 1-based and stands before
// the character of that number; for other items 0 is before the item and 1 behind it. A partially
// selected item gives 1, and a missing stop gives -1.
int32_t TRVEditRVData::OffsetInCurItem() {
  EnsureNotEmpty();
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetItem(i)->IsPartiallySelected()) return 1;
  if (NotFormatted()) return caret_offset_;
  if (CaretOffs < 0 || CaretOffs >= static_cast<int32_t>(CharPositions.size())) return -1;
  const TRVCharPos& p = CaretStop();
  TRVDrawLineInfo* d = DrawLines[p.DItemNo];
  if (GetItem(d->ItemNo)->StyleNo < 0) return p.DOffs;
  // Both parts are 1-based, hence the -1. A wrapped piece that starts at offset 11 of its item,
  // with the caret on its DOffs 3, gives 11 + 3 - 1 = 13.
  return d->Offs + p.DOffs - 1;
}

int32_t TRVEditRVData::CurEffectiveTextStyle() { return GetActualStyle2(CurTextStyleNo, CurParaStyleNo); }

bool TRVEditRVData::IsUnicodeStyle(int32_t style_no) {
  TRVStyle* style = GetRVStyle();
  return style && style_no >= 0 && style_no < style->TextStyles()->Count() &&
         style->TextStyles()->Items(style_no)->Unicode;
}

// Sets the caret's stop but leaves height, styles and scrolling alone, so callers follow it with
// ChangeCaret where they want those brought up to date. A draw item out of range returns false and
// changes nothing.
bool TRVEditRVData::MoveToDrawItemPos(int32_t d_item_no, int32_t d_offs) {
  if (d_item_no < 0 || d_item_no >= DrawLines.Count()) return false;
  CaretDrawItemNo = d_item_no;
  // Comes before the index is computed, because it may change both the draw item and d_offs.
  SkipMarkerDrawItem(true, d_offs);
  // BuildCaretLine counts from the character before the caret, starting at 0, while d_offs is
  // 1-based and stands behind it. The start of a text piece, d_offs 1, becomes -1, and the place
  // after its first character, d_offs 2, becomes 0.
  BuildCaretLine(d_offs - 2);
  return true;
}

void TRVEditRVData::SetCaretAt(int32_t item_no, int32_t offset) {
  // Stored as given, ahead of the range checks, because an unformatted document has nothing to
  // check against and answers CurItemNo with these fields.
  caret_item_ = item_no;
  caret_offset_ = offset;
  if (NotFormatted()) return;
  // An item number out of range sends the caret to the start of the document. This has to precede
  // the clamp below, which asks the item for its offsets.
  if (item_no < 0 || item_no >= ItemCount()) item_no = 0, offset = GetOffsBeforeItem(0);
  offset = std::clamp(offset, GetOffsBeforeItem(item_no), GetOffsAfterItem(item_no));
  SkipMarkerItem(item_no, offset, true);
  int32_t d = -1, d_offs = 0;
  ItemPosToDrawItemPos(item_no, offset, d, d_offs);
  if (MoveToDrawItemPos(d, d_offs)) ChangeCaret(false, false, false);
}

// Unlike SetCaretAt it scrolls the caret into view, and in a formatted document it leaves the
// stored caret_item_ and caret_offset_ as they are.
void TRVEditRVData::PlaceCaret(int32_t item_no, int32_t offs, bool apply_para_style) {
  if (NotFormatted()) {
    caret_item_ = item_no;
    caret_offset_ = offs;
    return;
  }
  item_no = std::clamp(item_no, 0, ItemCount() - 1);
  SkipMarkerItem(item_no, offs, true);
  int32_t d = -1, d_offs = 0;
  ItemPosToDrawItemPos(item_no, offs, d, d_offs);
  if (!MoveToDrawItemPos(d, d_offs)) return;
  ChangeCaret(true, false, true);
  // ChangeCaret has to run first: unless it finds no caret to show, it sets CurParaStyleNo from
  // the item at the caret, and that number is what gets applied here.
  if (apply_para_style) ApplyParaStyle(CurParaStyleNo, 0);
}

// Moves a position off a list marker. Backward it goes to the end of the item before, except from
// offset 1 or from the first item; otherwise it goes to the start of the item behind. A marker at
// the very end of the document with no way out leaves the position unchanged.
void TRVEditRVData::SkipMarkerItem(int32_t& item_no, int32_t& offs, bool forward) {
  if (item_no < 0 || item_no >= ItemCount() || GetItem(item_no)->StyleNo != rvsListMarker) return;
  if (item_no > 0 && !forward && offs != 1) {
    --item_no;
    offs = GetOffsAfterItem(item_no);
  } else if (item_no + 1 < ItemCount()) {
    ++item_no;
    offs = GetOffsBeforeItem(item_no);
  }
}

// The same rule for draw items, working on CaretDrawItemNo directly. The caller's d_offs is
// rewritten with it, because the old offset belongs to the marker and means nothing in the new
// draw item.
void TRVEditRVData::SkipMarkerDrawItem(bool forward, int32_t& d_offs) {
  if (CaretDrawItemNo < 0 || GetItem(DrawLines[CaretDrawItemNo]->ItemNo)->StyleNo != rvsListMarker) return;
  if ((forward || CaretDrawItemNo == 0) && CaretDrawItemNo + 1 < DrawLines.Count()) {
    ++CaretDrawItemNo;
    d_offs = GetOffsBeforeDrawItem(CaretDrawItemNo);
  } else if (CaretDrawItemNo > 0) {
    --CaretDrawItemNo;
    d_offs = GetOffsAfterDrawItem(CaretDrawItemNo);
  }
}

// ---- Caret stops -------------------------------------------------------------------------------

void TRVEditRVData::BuildCaretLine(int32_t caret_index) {
  // Collects the stops of the whole screen line that holds CaretDrawItemNo and finds the one for
  // caret_index, which is DOffs - 2. For a line with just the text "abc" the stops have DOffs 1,
  // 2, 3 and 4, matching caret_index -1, 0, 1 and 2. CaretOffs becomes an index into this list.
  CharPositions.clear();
  if (CaretDrawItemNo < 0 || CaretDrawItemNo >= DrawLines.Count()) {
    CaretDrawItemNo = -1;
    CaretOffs = -1;
    return;
  }
  // Set before the loop because several branches below test for it to learn whether an earlier one
  // has already found the stop.
  CaretOffs = kNoStop;
  int32_t first, last;
  GetScreenLineBounds(CaretDrawItemNo, first, last);
  if (GetItem(DrawLines[first]->ItemNo)->StyleNo == rvsListMarker && first < last) {
    // The marker of a list item gets no stop; a caret on it goes to the text behind it.
    if (CaretDrawItemNo == first) {
      CaretDrawItemNo = first + 1;
      // The index passed in was meant for the marker, so it is replaced by the one for the start
      // of the draw item behind it.
      caret_index = GetOffsBeforeDrawItem(first + 1) - 2;
    }
    ++first;
  }
  TCanvas* canvas = GetCanvas();
  TRVStyle* style = GetRVStyle();
  for (int32_t dn = first; dn <= last; ++dn) {
    TRVDrawLineInfo* d = DrawLines[dn];
    TCustomRVItemInfo* item = GetItem(d->ItemNo);
    const bool text = item->StyleNo >= 0;
    const bool empty = text && d->Length == 0;
    const bool rtl_para = GetParaBiDiMode(item->ParaNo) == rvbdRightToLeft;
    int32_t fit = 0;
    // The first draw item of the line alone gets a stop at its start. Later ones share the end
    // stop of their neighbour, otherwise an arrow key would seem to stand still between two items.
    // An empty text gets just the end stop below.
    if (dn == first && !empty) {
      TRVCharPos p;
      p.DItemNo = dn;
      p.DOffs = text ? 1 : 0;
      p.Left = d->Left;
      // CaretShift is 1-based: ChangeCaret and GetCaretClientPos add CaretShift - 1 to Left. So 1
      // draws the caret exactly at Left, and 2 draws it one pixel to the right.
      p.CaretShift = 1;
      // In a right-to-left paragraph the place before a picture or control is at its right edge.
      if (!text && rtl_para) {
        p.Left = d->Left + d->Width;
        p.CaretShift = 2;
      }
      CharPositions.push_back(p);
      if (CaretDrawItemNo == dn && caret_index <= p.DOffs - 2) CaretOffs = static_cast<int32_t>(CharPositions.size()) - 1;
    }
    if (text && !empty && canvas && style) {
      // The canvas must carry the item's font before anything is measured, or the stops would not
      // match the drawn text.
      style->ApplyStyle(*canvas, GetActualStyle(item), GetParaBiDiMode(item->ParaNo), (GetFlags() & rvflCustomPPI) != 0);
      const AnsiString piece = DrawLines.GetSubString(dn, this);
      const uint8_t opts = GetItemOptions(d->ItemNo);
      std::vector<int32_t> ext;
      // The huge width limit lets the whole piece fit, so fit becomes its length and ext[i] the
      // width of its first i + 1 characters.
      RVU_GetTextExtentExPoint(*canvas, piece, INT32_MAX / 2, fit, &ext, opts);
      if (item->ItemOptions.Contains(rvioUnicodeText)) {
        // One stop after each character cluster: never inside a surrogate pair or in front
        // of a combining mark.
        const WideString w = RVU_RawUnicodeToWideString(piece);
        const int32_t len = static_cast<int32_t>(w.size());
        int32_t pos = 0;
        const size_t first_stop = CharPositions.size();
        while (pos < len) {
          // Takes one cluster, from pos up to j. For "e", a combining accent and "x", the first
          // round ends with j = 2 and a stop at DOffs 3. A caret_index of 0, between the letter
          // and its accent, goes to the stop before the "e"; a caret_index of 1 goes to the new
          // stop.
          int32_t j = pos + 1;
          if (IsHighSurrogate(w[static_cast<size_t>(pos)]) && j < len && IsLowSurrogate(w[static_cast<size_t>(j)])) ++j;
          while (const size_t m = RVU_MarkUnitsAt(w.data(), w.size(), static_cast<size_t>(j)))
            j += static_cast<int32_t>(m);
          // A stop before the cluster is sure to exist: the first draw item has pushed its start
          // stop, and a later one follows the end stop of its neighbour.
          if (CaretDrawItemNo == dn && caret_index >= pos && caret_index < j - 1)
            CaretOffs = static_cast<int32_t>(CharPositions.size()) - 1;  // the stop before the cluster
          TRVCharPos p;
          p.DItemNo = dn;
          p.DOffs = j + 1;
          p.Left = d->Left + d->SpaceBefore + (j - 1 < static_cast<int32_t>(ext.size()) ? ext[static_cast<size_t>(j - 1)] : 0);
          p.CaretShift = 1;
          CharPositions.push_back(p);
          if (CaretDrawItemNo == dn && caret_index == j - 1) CaretOffs = static_cast<int32_t>(CharPositions.size()) - 1;
          pos = j;
        }
        // The last cluster's stop is the end stop below.
        if (CharPositions.size() > first_stop) {
          // If the caret was matched to the stop about to be removed, the search is opened again
          // so that the end stop can take it. Without this CaretOffs would depend on an entry that
          // is gone.
          if (CaretOffs == static_cast<int32_t>(CharPositions.size()) - 1) CaretOffs = kNoStop;
          CharPositions.pop_back();
        }
        // From here on fit counts UTF-16 units, the same unit as caret_index, for the comparison
        // at the end stop.
        fit = len;
      } else if (const uint32_t cp = GetStyleCodePage(GetActualStyle(item));
                 RVU_IsMultiByteCodePage(cp) || RVU_CodePageClusters(cp, piece).size() != piece.size()) {
        // A code page whose characters may take several bytes, or with marks: one stop after
        // each whole character with its marks, placed by the advances of the text the bytes
        // convert to. In a stateful page (ISO-2022, UTF-7) the characters are read from the
        // item's start: a line that starts inside a shifted run reads its bytes in that run's
        // state.
        const AnsiString& raw = ItemTextRawRef(d->ItemNo);
        const bool stateful = RVU_IsStatefulCodePage(cp);
        // Offs is 1-based, so this is the number of bytes in the item before the line. In a page
        // without states the line can be read by itself, and the walk below starts at 0.
        const auto begin = stateful ? static_cast<size_t>(std::max(d->Offs - 1, 0)) : size_t{0};
        const std::string upto = stateful ? raw.substr(0, std::min(raw.size(), begin + piece.size())) : piece;
        const std::vector<TIconvChar> all = RVU_CodePageClusters(cp, upto);
        const WideString whole = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, upto));
        // The line's clusters (one that holds the line's start counts from its end).
        std::vector<TIconvChar> chars;
        size_t byte = 0, unit_start = 0;
        // Sorts the characters by where they start. With begin at 4 and characters of three bytes,
        // the one at 0 lies wholly before the line, the one at 3 reaches to 6 and leaves 6 - 4 = 2
        // bytes for the line, and the one at 6 is kept whole.
        for (const TIconvChar& c : all) {
          if (byte >= begin) {
            chars.push_back(c);
          } else if (byte + c.Bytes > begin) {
            chars.push_back({static_cast<uint32_t>(byte + c.Bytes - begin), 0});
          } else {
            unit_start += c.Units;
          }
          byte += c.Bytes;
        }
        // A symbol font shows a sign for each byte, whatever the page: its stops stand after
        // the signs of the character's bytes, where the text is drawn and hit.
        const bool signs = IsSymbolFontName(canvas->Font().Name());
        const WideString w = signs ? WideString() : whole.substr(std::min(unit_start, whole.size()));
        std::vector<int32_t> wext;
        int32_t wfit = 0;
        if (!signs) canvas->GetTextExtentExPointW(w, INT32_MAX / 2, &wfit, &wext);
        int32_t at = 0, units = 0;
        // The last character is left out because its stop is the end stop below. For a two-byte
        // character followed by a one-byte one, the loop adds a single stop at DOffs 3, and the
        // end stop supplies the rest.
        for (size_t k = 0; k + 1 < chars.size(); ++k) {
          const int32_t next = at + static_cast<int32_t>(chars[k].Bytes);
          units += static_cast<int32_t>(chars[k].Units);
          // A caret inside the character stands before it.
          if (CaretDrawItemNo == dn && caret_index >= at && caret_index < next - 1)
            CaretOffs = static_cast<int32_t>(CharPositions.size()) - 1;
          TRVCharPos p;
          p.DItemNo = dn;
          p.DOffs = next + 1;
          const std::vector<int32_t>& advance = signs ? ext : wext;
          // The advance table decides what is counted: one entry for each byte in a symbol font,
          // one for each UTF-16 unit of the converted text elsewhere.
          const int32_t upto_here = signs ? next : units;
          p.Left = d->Left + d->SpaceBefore +
                   (upto_here >= 1 && upto_here - 1 < static_cast<int32_t>(advance.size())
                        ? advance[static_cast<size_t>(upto_here - 1)]
                        : 0);
          p.CaretShift = 1;
          CharPositions.push_back(p);
          if (CaretDrawItemNo == dn && caret_index == next - 1) CaretOffs = static_cast<int32_t>(CharPositions.size()) - 1;
          at = next;
        }
        // caret_index counts bytes in this branch, so fit is set to the byte length before the end
        // stop compares the two.
        fit = static_cast<int32_t>(piece.size());
      } else {
        // Each byte is a character of its own here. The loop ends at fit - 2 because the stop
        // after the last character is pushed below for every kind of item.
        for (int32_t i = 0; i <= fit - 2; ++i) {
          TRVCharPos p;
          p.DItemNo = dn;
          p.DOffs = i + 2;
          p.Left = d->Left + d->SpaceBefore + ext[static_cast<size_t>(i)];
          p.CaretShift = 1;
          CharPositions.push_back(p);
          if (CaretDrawItemNo == dn && i == caret_index) CaretOffs = static_cast<int32_t>(CharPositions.size()) - 1;
        }
      }
    }
    TRVCharPos p;
    p.DItemNo = dn;
    p.DOffs = GetOffsAfterDrawItem(dn);
    p.Left = d->Left + d->Width;
    // Behind a picture or control the caret stands one pixel past the right edge. In a
    // right-to-left paragraph the place behind it is the left edge, as set below.
    p.CaretShift = text ? 1 : 2;
    if (!text && rtl_para) {
      p.Left = d->Left;
      p.CaretShift = 1;
    }
    CharPositions.push_back(p);
    std::vector<int32_t> xs;
    const auto right_to_left = [&] {
      const std::vector<TIconvChar> chars = DrawItemCodePageChars(dn);
      TRVItemPieceReading reading(*this, *canvas, d->ItemNo, d->Offs);
      return RVRightToLeftCursorXs(*canvas, DrawLines.GetSubString(dn, this), GetItemOptions(d->ItemNo), xs, &chars);
    };
    // Runs after all stops of this draw item are pushed, since it replaces their Left values. Just
    // the positions change; the stops stay in logical order, so CaretOffs keeps its meaning.
    if (text && !empty && canvas && style && right_to_left()) {
      // Right-to-left text: every stop where Qt's layout puts the caret of that position.
      for (TRVCharPos& stop : CharPositions)
        if (stop.DItemNo == dn && stop.DOffs >= 1 && stop.DOffs - 1 < static_cast<int32_t>(xs.size()))
          stop.Left = d->Left + d->SpaceBefore + xs[static_cast<size_t>(stop.DOffs - 1)];
    }
    const int32_t end_index = static_cast<int32_t>(CharPositions.size()) - 1;
    // Takes an index at or past the last character, provided no stop has matched yet. The check
    // for kNoStop matters when the next test has already put the caret on the end of the draw item
    // before.
    if (CaretDrawItemNo == dn && caret_index > fit - 2 && CaretOffs == kNoStop) CaretOffs = end_index;
    // The start of a following draw item has no stop of its own, so the caret goes to the end stop
    // here. For a text that follows, this is the case caret_index -1.
    if (CaretDrawItemNo == dn + 1 && dn + 1 <= last && caret_index <= GetOffsBeforeDrawItem(dn + 1) - 2)
      CaretOffs = end_index;
  }
  // No stop between a character that ends an item and the marks that start the next: a
  // caret there stands before the character, as inside one item.
  std::vector<TRVCharPos> kept;
  // Collected apart from CaretOffs, which keeps the old index until the loop is over, because each
  // round compares it with k.
  int32_t caret = CaretOffs;
  for (size_t k = 0; k < CharPositions.size(); ++k) {
    const TRVCharPos& p = CharPositions[k];
    // The end stop is dropped if the draw item holds the end of its item, the next item follows on
    // the same line, and that item begins with marks. For "ae" followed by an item that starts
    // with an accent, the stop after "e" goes, and a caret there falls back to the stop after "a".
    const bool joined = p.DItemNo < last && p.DOffs == GetOffsAfterDrawItem(p.DItemNo) &&
                        GetItem(DrawLines[p.DItemNo]->ItemNo)->StyleNo >= 0 && DrawLines[p.DItemNo]->Length > 0 &&
                        DrawLines[p.DItemNo]->Offs + DrawLines[p.DItemNo]->Length - 1 ==
                            ItemLength(DrawLines[p.DItemNo]->ItemNo) &&
                        DrawLines[p.DItemNo + 1]->ItemNo == DrawLines[p.DItemNo]->ItemNo + 1 &&
                        MarksContinueAfter(DrawLines[p.DItemNo]->ItemNo) && !kept.empty();
    if (joined) {
      if (CaretOffs == static_cast<int32_t>(k)) caret = static_cast<int32_t>(kept.size()) - 1;
      continue;
    }
    if (CaretOffs == static_cast<int32_t>(k)) caret = static_cast<int32_t>(kept.size());
    kept.push_back(p);
  }
  if (kept.size() != CharPositions.size()) {
    CharPositions = std::move(kept);
    if (CaretOffs >= 0 && CaretOffs != kNoStop) CaretOffs = caret;
  }
  // The stop found may belong to the draw item before the one asked for. Bringing CaretDrawItemNo
  // into line here keeps it equal to the draw item of the current stop.
  if (CaretOffs >= 0 && CaretOffs < static_cast<int32_t>(CharPositions.size()))
    CaretDrawItemNo = CaretStop().DItemNo;
}

// Tells whether the next item begins with a combining mark that belongs to the last character of
// this one. Both must be non-empty text in the same paragraph. For Unicode text up to four bytes
// are read, two UTF-16 units, which is enough for a surrogate pair.
bool TRVEditRVData::MarksContinueAfter(int32_t item_no) {
  if (item_no < 0 || item_no + 1 >= ItemCount()) return false;
  TCustomRVItemInfo* item = GetItem(item_no);
  TCustomRVItemInfo* next = GetItem(item_no + 1);
  if (item->StyleNo < 0 || next->StyleNo < 0 || !next->GetSameAsPrev() || ItemLength(item_no) == 0) return false;
  const AnsiString& raw = ItemTextRawRef(item_no + 1);
  if (raw.empty()) return false;
  // The next item's first character, whole (a code page's few first bytes are enough).
  const WideString w = next->ItemOptions.Contains(rvioUnicodeText)
                           ? RVU_RawUnicodeToWideString(raw.substr(0, std::min<size_t>(raw.size() & ~size_t{1}, 4)))
                           : RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(GetStyleCodePage(GetActualStyle(next)),
                                                                          raw.substr(0, std::min<size_t>(raw.size(), 16))));
  return !w.empty() && RVU_MarkUnitsAt(w.data(), w.size(), 0) != 0;
}

// Brings everything that depends on the caret up to date after CaretDrawItemNo and CaretOffs are
// set: height, current item, current styles, hyperlink highlight and scroll position. With
// keep_styles the current text and paragraph styles stay as they are.
void TRVEditRVData::ChangeCaret(bool scroll_to_caret, bool keep_styles, bool /*update_first*/, bool /*force*/) {
  if (State & rvstFormatting) return;
  // No caret while cells are selected, while a cell editor stands in for this document's
  // caret, or while this document shows its whole cell as selected.
  bool no_caret = (State & rvstCompletelySelected) || HasInplaceEditor();
  for (int32_t i = 0; i < ItemCount() && !no_caret; ++i)
    if (GetItem(i)->IsPartiallySelected()) no_caret = true;
  if (no_caret) {
    // A height of 0 means that no caret is shown. The current item and styles are left as they
    // were, but DoCaretMove is still called.
    CaretHeight = 0;
    DoCaretMove();
    return;
  }
  int32_t h = 0, top = 0, x = 0;
  if (CaretDrawItemNo != -1) {
    if (CaretOffs < 0 || CaretOffs >= static_cast<int32_t>(CharPositions.size())) {
      // The caret is rebuilt at the start of the document before the exception leaves, so that the
      // next call finds a usable position instead of failing again.
      CaretDrawItemNo = 0;
      int32_t d_offs = GetOffsBeforeDrawItem(0);
      SkipMarkerDrawItem(true, d_offs);
      BuildCaretLine(d_offs - 2);
      throw EDocViewError("Invalid caret position. Please contact the developer, if you can reproduce this problem");
    }
    const TRVCharPos& p = CaretStop();
    CaretDrawItemNo = p.DItemNo;
    TRVDrawLineInfo* d = DrawLines[CaretDrawItemNo];
    // The caret reaches one pixel above and one below its draw item: a height of 20 gives 22,
    // starting at Top - 1. Very tall items are cut to kMaxCaretHeight.
    h = std::min(d->Height + 2, kMaxCaretHeight);
    x = p.Left + p.CaretShift - 1;
    top = d->Top - 1;
  }
  CaretHeight = h;
  TRVStyle* style = GetRVStyle();
  TCustomRVItemInfo* ref = nullptr;
  if (CaretDrawItemNo >= 0) {
    const int32_t item_no = DrawLines[CaretDrawItemNo]->ItemNo;
    TCustomRVItemInfo* item = GetItem(item_no);
    if (!keep_styles) SetCurParaStyleNo(item->ParaNo);
    // A picture, control or bullet at the caret is the current item (painted as such).
    const int32_t current = item->GetBoolValue(3) ? item_no : -1;
    if (current != CurrentItemNo) {
      CurrentItemNo = current;
      InvalidateControl();
    }
    ref = item;
    // A selection made backwards that ends at the end of its draw item takes its look from
    // the item that continues the line there.
    if (FSelStartNo >= 0 && FSelEndNo >= 0 &&
        (FSelEndNo < FSelStartNo || (FSelEndNo == FSelStartNo && FSelEndOffs < FSelStartOffs)) &&
        FSelEndOffs == GetOffsAfterDrawItem(FSelEndNo) && FSelEndNo + 1 < DrawLines.Count()) {
      TCustomRVItemInfo* next = GetItem(DrawLines[FSelEndNo + 1]->ItemNo);
      if (next->GetSameAsPrev()) ref = next;
    }
    if (!keep_styles) {
      // Stays -1 for an item that offers no text style, and the current text style is then left
      // alone.
      int32_t ref_style = -1;
      if (ref->StyleNo >= 0)
        ref_style = GetActualStyle(ref);
      else if (ref->GetAssociatedTextStyleNo() >= 0 && ref->GetBoolValue(13))
        ref_style = ref->GetAssociatedTextStyleNo();
      if (ref_style >= 0 && style && ref_style < style->TextStyles()->Count()) {
        auto no_switch = [&](int32_t s) {
          return s >= 0 && s < style->TextStyles()->Count() &&
                 style->TextStyles()->Items(s)->Protection.Contains(rvprDoNotAutoSwitch);
        };
        // A style with rvprDoNotAutoSwitch is not picked up by moving the caret into it. If style
        // 2 was the last one taken and the caret enters such a style 5, the current style becomes
        // 2 again. LastAutoTextStyleNo is not touched, so it keeps naming the style to return to.
        if (no_switch(ref_style)) {
          if (!no_switch(LastAutoTextStyleNo)) SetCurTextStyleNo(LastAutoTextStyleNo);
        } else {
          SetCurTextStyleNo(ref_style);
          LastAutoTextStyleNo = ref_style;
        }
      }
    }
  }
  // The hyperlink under the caret is shown as hovered.
  if (ref && style && ref->GetBoolValueEx(3, style) && !NoCaretHighlightJumps()) {
    // The highlight is redrawn on a change, not on every caret move inside the same hyperlink.
    // caret_jump_highlight_ records that the caret set it.
    if (!(State & rvstHoverDrawn) || LastJumpMovedAbove != ref->JumpID || !caret_jump_highlight_) {
      LastJumpMovedAbove = ref->JumpID;
      State |= rvstHoverDrawn;
      caret_jump_highlight_ = true;
      InvalidateControl();
    }
  } else {
    DropCaretJumpHighlight();
  }
  // Scrolling is left out while a resize frame is present or an item has captured the mouse, so
  // that the view does not move under them.
  if (scroll_to_caret && h != 0 && !Resizer && CaptureMouseItem == nullptr) ShowRectangle(x, top, 5, h);
  DoCaretMove();
}

// Takes back a highlight that the caret itself has set. If the flag is off, the hover state
// belongs to something else and is left alone.
void TRVEditRVData::DropCaretJumpHighlight() {
  if (!caret_jump_highlight_) return;
  caret_jump_highlight_ = false;
  State &= ~rvstHoverDrawn;
  LastJumpMovedAbove = -1;
  InvalidateControl();
}

// Uses the same formula as ChangeCaret, less the scroll offsets. Without a valid stop both results
// are 0, which a caller cannot tell from a caret really at the corner.
void TRVEditRVData::GetCaretClientPos(int32_t& x, int32_t& y) {
  x = y = 0;
  if (CaretOffs < 0 || CaretOffs >= static_cast<int32_t>(CharPositions.size())) return;
  const TRVCharPos& p = CaretStop();
  x = p.Left + p.CaretShift - 1 - GetHOffs();
  y = DrawLines[p.DItemNo]->Top - 1 - GetVOffs();
}

// Adds one empty text item in the current styles to a document without items, and returns true if
// it did so. Without a style object nothing is added.
bool TRVEditRVData::AddEmptyParagraph() {
  if (ItemCount() > 0 || !GetRVStyle()) return false;
  auto* item = new TRVTextItemInfo(this);
  item->StyleNo = CurTextStyleNo;
  item->ParaNo = CurParaStyleNo;
  // Comes after StyleNo and ParaNo are set, because GetActualStyle works from the item. The option
  // has to agree with the style, since other code here reads the item's bytes according to it.
  if (IsUnicodeStyle(GetActualStyle(item))) item->ItemOptions.Include(rvioUnicodeText);
  AddItemAsIs(AnsiString(), item);
  return true;
}

void TRVEditRVData::EnsureNotEmpty() {
  // A document cleared and not formatted since gets its empty paragraph, a layout and a
  // caret at its start, so that keys and typing find a place to act.
  if (State & rvstFormatting) return;
  // If no canvas is available the new item stays in place without a layout. Once there is an item,
  // later calls end here, including those made from inside FormatDocument.
  if (!AddEmptyParagraph() || !GetCanvas()) return;
  FormatDocument(false, true, true, 0, GetCanvas(), false, false, false);
  InvalidateControl();
}

// Asks for the start of a paragraph's text, not just of a screen line: the first stop, at the
// start of its draw item, in an item that opens the paragraph or follows its list marker.
bool TRVEditRVData::CaretAtLineStart() {
  if (CaretOffs != 0 || CharPositions.empty()) return false;
  const TRVCharPos& p = CaretStop();
  const int32_t item_no = DrawLines[p.DItemNo]->ItemNo;
  // An empty text has just its end stop, so a DOffs past the start still counts as the start
  // there.
  if (p.DOffs > GetOffsBeforeDrawItem(p.DItemNo) && !(GetItem(item_no)->StyleNo >= 0 && DrawLines[p.DItemNo]->Length == 0))
    return false;
  // A piece with Offs above 1 is the continuation of a wrapped item.
  if (DrawLines[p.DItemNo]->Offs > 1 && GetItem(item_no)->StyleNo >= 0) return false;
  TCustomRVItemInfo* item = GetItem(item_no);
  return !item->GetSameAsPrev() || (item_no > 0 && GetItem(item_no - 1)->StyleNo == rvsListMarker);
}

// True at the end of a paragraph. At the end of a wrapped screen line the offset is still below
// the item's end, so the answer is false.
bool TRVEditRVData::CaretAtLineEnd() {
  if (!CaretOnLastStop() || CharPositions.empty()) return false;
  const TRVCharPos& p = CaretStop();
  const int32_t item_no = DrawLines[p.DItemNo]->ItemNo;
  if (item_no + 1 < ItemCount() && GetItem(item_no + 1)->GetSameAsPrev()) return false;
  return OffsetInCurItem() >= GetOffsAfterItem(item_no);
}

bool TRVEditRVData::CaretOnLastLine() {
  return !CharPositions.empty() && CharPositions.back().DItemNo == DrawLines.Count() - 1;
}

// ---- Selection ---------------------------------------------------------------------------------

void TRVEditRVData::GetSelBoundsEx(int32_t& start_item_no, int32_t& start_offs, int32_t& end_item_no,
                                   int32_t& end_offs, bool normalize) {
  // An empty selection is no selection: the caret may have moved away from it since (a
  // click leaves one where it pressed, the arrow keys then move only the caret).
  const bool empty = FSelStartNo == FSelEndNo && FSelStartOffs == FSelEndOffs;
  // An empty selection is still used when there is no caret line to fall back to. GetSelBounds
  // takes both item numbers first and then both offsets, an order that differs from this method's
  // own.
  if (FSelStartNo >= 0 && FSelEndNo >= 0 && (!empty || CaretOffs < 0 || CaretDrawItemNo < 0)) {
    GetSelBounds(start_item_no, end_item_no, start_offs, end_offs, normalize);
    return;
  }
  start_item_no = end_item_no = CurItemNo();
  start_offs = end_offs = OffsetInCurItem();
}

void TRVEditRVData::SelectItemRange(int32_t item_no, int32_t offs, int32_t length, bool reverse) {
  // An open cell editor gives its items back first.
  DestroyInplaceEditor();
  Deselect(nullptr, false);
  TDocViewRVData::SelectItemRange(item_no, offs, length, reverse);
}

// Gives the position a search starts from. A caret at the end of an item going down, or at its
// start going up, is moved to the neighbouring item, so that the search begins where there is
// something ahead of it.
void TRVEditRVData::GetSearchStart(bool down, bool from_doc_start, int32_t& item_no, int32_t& offs) {
  if (from_doc_start) {
    if (down) {
      item_no = 0;
      offs = ItemCount() > 0 ? GetOffsBeforeItem(0) : 0;
    } else {
      item_no = ItemCount() - 1;
      offs = item_no >= 0 ? GetOffsAfterItem(item_no) + 1 : 0;
    }
    return;
  }
  item_no = CurItemNo();
  offs = OffsetInCurItem();
  if (item_no < 0) return;
  if (down && offs >= GetOffsAfterItem(item_no) && item_no + 1 < ItemCount()) {
    ++item_no;
    offs = GetOffsBeforeItem(item_no);
  } else if (!down && offs <= GetOffsBeforeItem(item_no) && item_no > 0) {
    --item_no;
    offs = GetOffsAfterItem(item_no);
  }
}

// The tag is copied from the current item if that item has the current text style. After another
// style has been chosen for typing, the tag stays empty.
void TRVEditRVData::UpdateCurTag() {
  CurTag = TRVTag();
  const int32_t i = CurItemNo();
  if (i >= 0 && i < ItemCount() && GetItem(i)->StyleNo == CurTextStyleNo)
    CurTag = RV_CopyTag(GetItem(i)->Tag, TagsArePChars());
}

// Fixes both ends of a new selection at the caret. An existing selection, even an empty one, keeps
// its anchor, so repeated extending moves grow from the same place.
void TRVEditRVData::AnchorSelectionAtCaret() {
  if (FSelStartNo >= 0 && FSelEndNo >= 0) return;
  if (CaretOffs < 0 || CaretOffs >= static_cast<int32_t>(CharPositions.size())) return;
  FSelStartNo = FSelEndNo = CaretStop().DItemNo;
  FSelStartOffs = FSelEndOffs = CaretStop().DOffs;
}

// Moves the end of the selection and leaves its start alone, so the end may come before the start.
// In paragraph mode both are then widened to whole paragraphs.
void TRVEditRVData::ExtendSelectionToCaret() {
  if (CaretOffs < 0 || CaretOffs >= static_cast<int32_t>(CharPositions.size())) return;
  FSelEndNo = CaretStop().DItemNo;
  FSelEndOffs = CaretStop().DOffs;
  TRVStyle* style = GetRVStyle();
  if (style && style->SelectionMode == rvsmParagraph) ExpandSelectionToParagraphs(false);
  // A picture or control selected by the keys gets its resize frame (and loses it when the
  // selection grows past it).
  UpdateResizer();
  InvalidateControl();
  DoSelect();
}

void TRVEditRVData::SelectionChanged(bool redraw) {
  TDocViewRVData::SelectionChanged(redraw);
  if (FSelEndNo < 0 || FSelEndNo >= DrawLines.Count()) return;
  if (GetItem(DrawLines[FSelEndNo]->ItemNo)->StyleNo == rvsListMarker && FSelEndNo + 1 < DrawLines.Count()) {
    ++FSelEndNo;
    FSelEndOffs = GetOffsBeforeDrawItem(FSelEndNo);
  }
  // The caret follows the end of the selection, not its start. The marker test above has to come
  // first, because a marker has no stop.
  CaretDrawItemNo = FSelEndNo;
  BuildCaretLine(FSelEndOffs - 2);
  ChangeCaret(redraw, false, false);
  // A single selected picture gets its resize frame.
  UpdateResizer();
}

// ---- Layout ------------------------------------------------------------------------------------

void TRVEditRVData::ClearTemporal() {
  // The stops and CaretDrawItemNo refer to draw items, so they are dropped together with the rest
  // of the layout in the base call at the end.
  CharPositions.clear();
  CaretDrawItemNo = CaretOffs = -1;
  CaretHeight = 0;
  // The resize frame points at a draw item that goes with the layout.
  Resizer.reset();
  CurTag = TRVTag();
  CurrentItemNo = -1;
  caret_jump_highlight_ = false;
  TRVControlData::ClearTemporal();
}

void TRVEditRVData::FormatDocument(bool keep_position, bool force, bool no_scroll, int32_t depth, TCanvas* canvas,
                                   bool only_tail, bool width_flag1, bool width_flag2) {
  // A nested or repeated call goes straight to the base class. The caret is then handled once, by
  // the outermost call.
  if (depth > 0 || (State & rvstFormatting)) {
    TRVControlData::FormatDocument(keep_position, force, no_scroll, depth, canvas, only_tail, width_flag1,
                                   width_flag2);
    return;
  }
  AddEmptyParagraph();
  // Keeping the position needs a valid caret in the old layout. It is read as an item position
  // before formatting, since draw item numbers do not survive it.
  const bool keep = keep_position && GetRVStyle() && !NotFormatted() && CaretOffs >= 0;
  const int32_t item_no = keep ? CurItemNo() : -1, offs = keep ? OffsetInCurItem() : 0;
  TRVControlData::FormatDocument(keep_position, force, no_scroll, depth, canvas, only_tail, width_flag1, width_flag2);
  if (NotFormatted()) {
    CaretDrawItemNo = CaretOffs = -1;
    return;
  }
  int32_t d = 0, d_offs = GetOffsBeforeDrawItem(0);
  if (keep && item_no >= 0 && item_no < ItemCount()) {
    ItemPosToDrawItemPos(item_no, offs, d, d_offs);
  } else {
    // When the position is not kept, the selection is dropped too.
    Deselect(nullptr, false);
  }
  // If the kept position has no draw item any more, the caret goes to the start of the document.
  if (!MoveToDrawItemPos(d, d_offs)) MoveToDrawItemPos(0, GetOffsBeforeDrawItem(0));
  ChangeCaret(false, false, false);
}

// The styles chosen for the next typing may be used by no item yet. Marking them here keeps them
// from being counted as unused. The text style is first resolved with the current paragraph style,
// so that the real style number gets marked.
void TRVEditRVData::MarkOwnStylesInUse(TRVDeleteUnusedStylesData& data) {
  if (CurTextStyleNo != -1) {
    CurTextStyleNo = GetActualStyle2(CurTextStyleNo, CurParaStyleNo);
    if (CurTextStyleNo >= 0 && CurTextStyleNo < data.UsedTextStyles.Count()) data.UsedTextStyles.SetItem(CurTextStyleNo, 1);
  }
  if (CurParaStyleNo >= 0 && CurParaStyleNo < data.UsedParaStyles.Count()) data.UsedParaStyles.SetItem(CurParaStyleNo, 1);
}

void TRVEditRVData::AfterDeleteStyles(const TRVDeleteUnusedStylesData& data) {
  UndoList->Clear();
  RedoList->Clear();
  TRVStyle* style = GetRVStyle();
  const int32_t text_count = style ? style->TextStyles()->Count() : 0;
  const int32_t para_count = style ? style->ParaStyles()->Count() : 0;
  auto clamp = [](int32_t v, int32_t count) { return count > 0 ? std::clamp(v, 0, count - 1) : 0; };
  // Computed before the two fields are reset below, because resolving the text style needs the old
  // paragraph style. The clamp keeps the result inside the shortened list and gives 0 for an empty
  // one.
  const int32_t text = clamp(data.RenumberText(GetActualStyle2(CurTextStyleNo, CurParaStyleNo)), text_count);
  const int32_t para = clamp(data.RenumberPara(CurParaStyleNo), para_count);
  LastAutoTextStyleNo = LastAutoTextStyleNo > 0 ? clamp(data.RenumberText(LastAutoTextStyleNo), text_count) : 0;
  // Announced even when the number stays: it may name another style now.
  CurTextStyleNo = -1;
  CurParaStyleNo = -1;
  SetCurTextStyleNo(text);
  SetCurParaStyleNo(para);
  TDocViewRVData::AfterDeleteStyles(data);
}

// Formats everything anew and puts the selection and the caret's stop back without calling
// ChangeCaret, so styles, caret height and scroll position are not refreshed from here.
void TRVEditRVData::FormatKeepingCaret() {
  const int32_t item_no = CurItemNo(), offs = OffsetInCurItem();
  int32_t si = -1, so = 0, ei = -1, eo = 0;
  GetSelBoundsEx(si, so, ei, eo, false);
  // Calls the base class directly. The override in this class would deselect and move the caret to
  // the start, as keep_position is false.
  TRVControlData::FormatDocument(false, true, false, 0, GetCanvas(), false, false, false);
  if (NotFormatted()) return;
  caret_item_ = item_no;
  caret_offset_ = offs;
  // Formatting made the draw items anew: the selection and the caret go back to their items
  // (quietly: an open cell editor stays open and keeps the focus).
  const int32_t n = ItemCount();
  if (si >= 0 && si < n && ei >= 0 && ei < n) {
    StoreSelectionBounds(si, ei, so, eo);
    if (item_no >= 0 && item_no < n) {
      // Works on copies, since skipping a marker and the conversion write to their arguments. This
      // comes after the selection is stored and sets the caret from its own saved position, not
      // from the selection's end.
      int32_t ci = item_no, co = offs, d = -1, d_offs = 0;
      SkipMarkerItem(ci, co, true);
      ItemPosToDrawItemPos(ci, co, d, d_offs);
      MoveToDrawItemPos(d, d_offs);
    }
  }
  InvalidateControl();
}

// Lays out the paragraphs around one item, or the whole document when full is set or the item has
// no draw items to start from. Without a layout, canvas or style it does nothing.
void TRVEditRVData::ReformatItemKeepCaret(bool full, bool keep_scroll, bool scroll_to_caret, int32_t item_no) {
  if (NotFormatted() || !GetCanvas() || !GetRVStyle() || item_no < 0 || item_no >= ItemCount()) return;
  // The selection (or the caret) as item positions: draw items are made anew.
  const bool selected = SelectionExists(false);
  int32_t si = 0, so = 0, ei = 0, eo = 0;
  // With no selection all four values describe the caret, so ei and eo serve below as the caret
  // position.
  GetSelBoundsEx(si, so, ei, eo, false);
  int32_t d = -1;
  GetFirstDrawItemOfItem(item_no, d);
  if (full || d < 0 || d >= DrawLines.Count()) {
    TRVControlData::FormatDocument(false, true, keep_scroll, 0, GetCanvas(), false, false, false);
  } else {
    // Exactly the paragraphs of the item.
    int32_t first = item_no, last = item_no, first_d = -1, last_d = -1;
    ExpandToPara(first, last, first, last);
    GetFirstDrawItemOfItem(first, first_d);
    GetLastDrawItemOfItem(last, last_d);
    if (first_d < 0 || last_d < first_d)
      TRVControlData::FormatDocument(false, true, keep_scroll, 0, GetCanvas(), false, false, false);
    else
      FormatParasExact(first_d, last_d, 0, false, false);
  }
  InvalidateControl();
  if (NotFormatted()) return;
  // A selection is restored as such and ends the method; the caret placement below is for the case
  // without one.
  if (selected) {
    SetSelectionBounds(si, so, ei, eo);
    if (scroll_to_caret) ChangeCaret(true, false, false);
    return;
  }
  int32_t cd = -1, c_offs = 0;
  SkipMarkerItem(ei, eo, true);
  ItemPosToDrawItemPos(ei, eo, cd, c_offs);
  if (MoveToDrawItemPos(cd, c_offs)) ChangeCaret(scroll_to_caret, false, false);
}

// ---- Movement ---------------------------------------------------------------------------------

namespace {
// Word boundaries of an item by its characters (see GetItemDelimiters): flag k - 1 of each
// list is the character at offset k.
struct TWordUnits {
  TWordUnits(TCustomRVData& d, int32_t item_no) : Delims(d.GetItemDelimiters(item_no)), Spaces(d.GetItemSpaces(item_no)) {}
  std::vector<bool> Delims, Spaces;
  int32_t Length() const { return static_cast<int32_t>(Delims.size()); }
  // An offset outside the item answers false, here and in Space, so the loops can look at the
  // neighbours of a boundary without checking the ends themselves.
  bool Delim(int32_t k) const { return k >= 1 && k <= Length() && Delims[static_cast<size_t>(k - 1)]; }
  bool Space(int32_t k) const { return k >= 1 && k <= Length() && Spaces[static_cast<size_t>(k - 1)]; }
};
}  // namespace

// Counts how many characters a word move to the left covers, at least 1. In "one two" with the
// caret at the end, offset 8, pos goes from 7 to 5, where a space stands before the "t", and the
// result is 3. From offset 5 the space itself is passed over and the result is 4, back to offset
// 1.
int32_t RVWordBackCount(TCustomRVData& d, int32_t item_no, int32_t offs) {
  const TWordUnits w(d, item_no);
  int32_t pos = offs - 1;  // boundary before character pos (1-based)
  while (pos > 1) {
    const bool dl = w.Delim(pos - 1), dr = w.Delim(pos);
    if ((dl && !dr) || (!dl && dr && !w.Space(pos))) break;
    --pos;
  }
  return std::max(offs - pos, 1);
}

// The offset of the next word boundary from offset offs: after a run of spaces, between a
// delimiter and a non-delimiter, or between a non-delimiter and a delimiter that is not a space.
static int32_t WordForwardOffs(TCustomRVData& d, int32_t item_no, int32_t offs) {
  const TWordUnits w(d, item_no);
  const int32_t len = w.Length();
  int32_t p = offs;
  // From offset 1 the loop does not start and the offset comes back unchanged, which is why
  // MoveRight takes one step first. In "one two" from offset 2 it passes the space at 4 and stops
  // at 5, before the "t". Without a further boundary it returns the length plus 1.
  while (p >= 2 && p <= len) {
    const bool db = w.Delim(p - 1), da = w.Delim(p);
    if ((w.Space(p - 1) && !w.Space(p)) || (db && !da) || (!db && da && !w.Space(p))) break;
    ++p;
  }
  return p;
}

// Returns true when the caret has nowhere to go, at the start of the document or without a caret,
// and false when the key was handled. MoveRight follows the same rule at the other end.
bool TRVEditRVData::MoveLeft(bool shift, bool ctrl) {
  if (CaretOffs < 0 || CharPositions.empty()) return true;
  TRVStyle* style = GetRVStyle();
  if (shift && style && style->SelectionMode == rvsmParagraph && IsMultiParaSelection()) {
    ParaUp();
    return false;
  }
  const int32_t item_no = CurItemNo(), offs = OffsetInCurItem();
  // At offset 1 there is no word to the left in this item, so the move goes on below as a single
  // step.
  if (ctrl && GetItem(item_no)->StyleNo >= 0 && offs > 1) {
    int32_t target = offs - RVWordBackCount(*this, item_no, offs);
    int32_t it = item_no;
    SkipMarkerItem(it, target, false);
    int32_t d = -1, d_offs = 0;
    ItemPosToDrawItemPos(it, target, d, d_offs);
    CaretDrawItemNo = d;
    BuildCaretLine(d_offs - 2);
    ChangeCaret(true, false, false);
    return false;
  }
  if (CaretOffs == 0) {
    if (CaretDrawItemNo <= 0) return true;
    int32_t first, last;
    GetScreenLineBounds(CaretDrawItemNo, first, last);
    // Leaving the line backward leads to the end of the draw item before it. A list marker in
    // between is passed over, and one at the very start of the document ends the move.
    int32_t d = CharPositions.front().DItemNo - 1;
    if (d < 0) return true;
    if (GetItem(DrawLines[d]->ItemNo)->StyleNo == rvsListMarker) {
      if (d == 0) return true;
      --d;
    }
    CaretDrawItemNo = d;
    BuildCaretLine(GetOffsAfterDrawItem(d) - 2);
    ChangeCaret(true, false, false);
    return false;
  }
  if (!shift && !ctrl) {
    TCustomRVItemInfo* item = GetItem(DrawLines[CaretStop().DItemNo]->ItemNo);
    // DOffs 1 of a picture or control is the place behind it, so this step would cross it. If the
    // item accepts the entry, the caret stays where it is. The first argument tells the direction:
    // 0 from MoveRight, 1 from MoveLeft, 2 from MoveDown and 3 from MoveUp.
    if (item->StyleNo < 0 && CaretStop().DOffs == 1 && item->EnterFromKeyboard(1, 0)) return false;
  }
  --CaretOffs;
  CaretDrawItemNo = CaretStop().DItemNo;
  ChangeCaret(true, false, false);
  return false;
}

bool TRVEditRVData::MoveRight(bool shift, bool ctrl) {
  if (CaretOffs < 0 || CharPositions.empty()) return true;
  TRVStyle* style = GetRVStyle();
  if (shift && style && style->SelectionMode == rvsmParagraph && IsMultiParaSelection()) {
    ParaDown();
    return false;
  }
  // Builds the line after the current one with the caret at its start, or returns false on the
  // last line and leaves the caret alone.
  auto next_line = [&]() {
    const int32_t d_last = CharPositions.back().DItemNo;
    if (d_last >= DrawLines.Count() - 1) return false;
    CaretDrawItemNo = d_last + 1;
    int32_t d_offs = GetOffsBeforeDrawItem(CaretDrawItemNo);
    SkipMarkerDrawItem(true, d_offs);
    BuildCaretLine(d_offs - 2);
    return true;
  };
  // One stop is taken first, then the move runs on to the next word boundary. Without that step a
  // caret already on a boundary could not leave it. A move that enters a new item at offset 1 ends
  // there.
  if (ctrl) {
    if (CaretOnLastStop()) {
      if (!next_line()) return true;
    } else {
      ++CaretOffs;
      CaretDrawItemNo = CaretStop().DItemNo;
    }
    const int32_t item_no = CurItemNo(), offs = OffsetInCurItem();
    if (GetItem(item_no)->StyleNo >= 0 && offs > 1) {
      const int32_t target = WordForwardOffs(*this, item_no, offs);
      if (target != offs) {
        int32_t d = -1, d_offs = 0;
        ItemPosToDrawItemPos(item_no, target, d, d_offs);
        CaretDrawItemNo = d;
        BuildCaretLine(d_offs - 2);
      }
    }
    ChangeCaret(true, false, false);
    return false;
  }
  if (CaretOnLastStop()) {
    if (!next_line()) return true;
    ChangeCaret(true, false, false);
    return false;
  }
  if (!shift && !ctrl) {
    // The stop ahead is looked at, not the current one: if it lies behind a picture or control,
    // the step would cross that item, and the item is asked first.
    const TRVCharPos& next = CharPositions[static_cast<size_t>(CaretOffs + 1)];
    TCustomRVItemInfo* item = GetItem(DrawLines[next.DItemNo]->ItemNo);
    if (item->StyleNo < 0 && next.DOffs == 1 && item->EnterFromKeyboard(0, 0)) return false;
  }
  ++CaretOffs;
  CaretDrawItemNo = CaretStop().DItemNo;
  ChangeCaret(true, false, false);
  return false;
}

// Turns a left or right key into a move by what is seen on screen. Inside right-to-left text the
// step comes from the text layout; elsewhere, and for word moves with ctrl, the document's
// direction decides whether left means back or forward.
bool TRVEditRVData::MoveSideways(bool left, bool rtl_doc, bool shift, bool ctrl) {
  if (!ctrl && CaretOffs >= 0 && CaretOffs < static_cast<int32_t>(CharPositions.size())) {
    const int32_t dn = CaretStop().DItemNo;
    TRVDrawLineInfo* d = DrawLines[dn];
    TCustomRVItemInfo* item = GetItem(d->ItemNo);
    TCanvas* canvas = GetCanvas();
    TRVStyle* style = GetRVStyle();
    if (item->StyleNo >= 0 && d->Length > 0 && canvas && style) {
      style->ApplyStyle(*canvas, GetActualStyle(item), GetParaBiDiMode(item->ParaNo), (GetFlags() & rvflCustomPPI) != 0);
      // The number of characters of the piece before the caret, so 0 is its start and d->Length
      // its end.
      const int32_t pos = CaretStop().DOffs - 1;
      const std::vector<TIconvChar> chars = DrawItemCodePageChars(dn);
      int32_t next;
      {
        TRVItemPieceReading reading(*this, *canvas, d->ItemNo, d->Offs);
        next = RVRightToLeftStep(*canvas, DrawLines.GetSubString(dn, this), GetItemOptions(d->ItemNo), pos, left, &chars);
      }
      if (next >= 0 && next != pos) {
        CaretDrawItemNo = dn;
        // A position with next characters before it has DOffs next + 1, which less 2 gives next -
        // 1.
        BuildCaretLine(next - 1);
        ChangeCaret(true, false, false);
        return false;
      }
      // At the text's visual edge the caret leaves it where that edge is in logical order.
      if (next >= 0 && pos == d->Length) return MoveRight(shift, ctrl);
      if (next >= 0 && pos == 0) return MoveLeft(shift, ctrl);
    }
  }
  // In a left-to-right document the left key goes back, and in a right-to-left one it goes
  // forward.
  return left != rtl_doc ? MoveLeft(shift, ctrl) : MoveRight(shift, ctrl);
}

bool TRVEditRVData::MoveUp(bool shift, bool ctrl) {
  if (CaretOffs < 0 || CharPositions.empty()) return true;
  const int32_t first_d = CharPositions.front().DItemNo;
  // The first line starts at draw item 0, or at 1 when a list marker, which has no stop, comes
  // before it.
  if (first_d == 0 || (first_d == 1 && GetItem(DrawLines[0]->ItemNo)->StyleNo == rvsListMarker)) {
    if (!shift || CaretOffs == 0) {
      ScrollTo(0, true);
    } else {
      CaretOffs = 0;
      CaretDrawItemNo = CaretStop().DItemNo;
      ChangeCaret(true, false, false);
    }
    return true;
  }
  TRVStyle* style = GetRVStyle();
  if (shift && style && style->SelectionMode == rvsmParagraph) {
    ParaUp();
    return false;
  }
  // Taken from the current stop on each call and not remembered, so passing through a short line
  // can change the column.
  const int32_t x = CaretStop().Left;
  int32_t d = first_d - 1;
  if (GetItem(DrawLines[d]->ItemNo)->StyleNo == rvsListMarker && d > 0) --d;
  int32_t dn = -1, d_offs = -1;
  // One pixel below the top of the line above makes sure that the search hits that line and not
  // its border.
  FindDrawItemAtPos(x, DrawLines[d]->Top + 1, dn, d_offs, false);
  if (dn < 0) return true;
  TRVDrawLineInfo* found = DrawLines[dn];
  if (!shift && !ctrl && x >= found->Left && x < found->Left + found->Width &&
      GetItem(found->ItemNo)->EnterFromKeyboard(3, x - found->Left))
    return false;
  MoveToDrawItemPos(dn, d_offs);
  ChangeCaret(true, false, false);
  return false;
}

bool TRVEditRVData::MoveDown(bool shift, bool ctrl) {
  if (CaretOffs < 0 || CharPositions.empty()) return true;
  if (CaretOnLastLine()) {
    if (shift && !CaretOnLastStop()) {
      CaretOffs = static_cast<int32_t>(CharPositions.size()) - 1;
      CaretDrawItemNo = CaretStop().DItemNo;
      ChangeCaret(true, false, false);
    } else {
      ScrollTo(DocumentHeight, true);
    }
    return true;
  }
  TRVStyle* style = GetRVStyle();
  if (shift && style && style->SelectionMode == rvsmParagraph) {
    ParaDown();
    return false;
  }
  const int32_t x = CaretStop().Left;
  // This draw item exists, because the last line was dealt with above.
  const int32_t d = CharPositions.back().DItemNo + 1;
  int32_t dn = -1, d_offs = -1;
  FindDrawItemAtPos(x, DrawLines[d]->Top + 1, dn, d_offs, false);
  if (dn < 0) return true;
  TRVDrawLineInfo* found = DrawLines[dn];
  if (!shift && !ctrl && x >= found->Left && x < found->Left + found->Width &&
      GetItem(found->ItemNo)->EnterFromKeyboard(2, x - found->Left))
    return false;
  MoveToDrawItemPos(dn, d_offs);
  ChangeCaret(true, false, false);
  return false;
}

// Returns ctrl whatever happens. Without ctrl the stops of the current line are already there, so
// changing the index is enough; with ctrl the first line has to be built before CaretOffs can be
// set to its start.
bool TRVEditRVData::MoveHome(bool ctrl) {
  if (CaretOffs < 0 || NotFormatted()) return ctrl;
  const int32_t old_item = DrawLines[CaretStop().DItemNo]->ItemNo;
  if (ctrl) {
    MoveToDrawItemPos(0, GetOffsBeforeDrawItem(0));
    CaretOffs = 0;
    CaretDrawItemNo = CaretStop().DItemNo;
  } else {
    CaretOffs = 0;
    CaretDrawItemNo = CaretStop().DItemNo;
  }
  // The current styles (chosen for the next typing) stay while the caret stays in its item.
  ChangeCaret(true, DrawLines[CaretDrawItemNo]->ItemNo == old_item, false);
  return ctrl;
}

bool TRVEditRVData::MoveEnd(bool ctrl) {
  if (CaretOffs < 0 || NotFormatted()) return ctrl;
  const int32_t old_item = DrawLines[CaretStop().DItemNo]->ItemNo;
  if (ctrl) {
    const int32_t d = DrawLines.Count() - 1;
    MoveToDrawItemPos(d, GetOffsAfterDrawItem(d));
  }
  // Set after the last line is built with ctrl, so that it counts that line's stops and not those
  // of the old one.
  CaretOffs = static_cast<int32_t>(CharPositions.size()) - 1;
  CaretDrawItemNo = CaretStop().DItemNo;
  ChangeCaret(true, DrawLines[CaretDrawItemNo]->ItemNo == old_item, false);
  return ctrl;
}

bool TRVEditRVData::PageUp() {
  if (CaretOffs < 0) return false;
  const int32_t x = CaretStop().Left;
  const int32_t area = std::max(GetAreaHeight(), 1);
  // Starts three quarters of a page above the top of the view: with an area of 400 and an offset
  // of 1000, at 700. Each failed try goes half a page further, here to 500, until a draw item
  // before the caret's is found.
  int32_t y = GetVOffs() - area * 3 / 4;
  while (y > 0) {
    int32_t dn = -1, d_offs = -1;
    FindDrawItemAtPos(x, y, dn, d_offs, false);
    // The test against 0 is needed here, since a search that finds nothing leaves -1, which is
    // also below the caret's draw item.
    if (dn >= 0 && dn < CaretDrawItemNo) {
      MoveToDrawItemPos(dn, d_offs);
      ChangeCaret(true, false, false);
      return false;
    }
    y -= std::max(area / 2, 1);
  }
  MoveHome(true);
  return false;
}

bool TRVEditRVData::PageDown() {
  if (CaretOffs < 0) return false;
  const int32_t x = CaretStop().Left;
  const int32_t area = std::max(GetAreaHeight(), 1);
  int32_t y = GetVOffs() + area * 3 / 4;
  while (y < DocumentHeight) {
    int32_t dn = -1, d_offs = -1;
    FindDrawItemAtPos(x, y, dn, d_offs, false);
    if (dn > CaretDrawItemNo) {
      MoveToDrawItemPos(dn, d_offs);
      // ChangeCaret does not scroll here, because the next line places the view itself, with the
      // caret's line as its target.
      ChangeCaret(false, false, false);
      ScrollTo(DrawLines[CaretDrawItemNo]->Top, true);
      return false;
    }
    y += std::max(area / 2, 1);
  }
  MoveEnd(true);
  return false;
}

// Goes to the start of the paragraph before the current one. With paragraphs starting at draw
// items 0, 3 and 7 and the caret in 8, the steps are 7, 6 and 3. In the first paragraph it ends at
// draw item 0.
void TRVEditRVData::ParaUp() {
  if (CaretDrawItemNo < 0) return;
  int32_t d = CaretDrawItemNo;
  while (d > 0 && !IsDrawItemParaStart(d)) --d;
  if (d > 0) --d;
  while (d > 0 && !IsDrawItemParaStart(d)) --d;
  MoveToDrawItemPos(d, GetOffsBeforeDrawItem(d));
  ChangeCaret(true, false, false);
}

// Goes to the end of the next paragraph, where ParaUp goes to a start. With paragraphs starting at
// 0, 3 and 7 and the caret in 1, the steps are 2, 3 and 6. In the last paragraph it ends at that
// paragraph's own end.
void TRVEditRVData::ParaDown() {
  if (CaretDrawItemNo < 0) return;
  const int32_t n = DrawLines.Count();
  int32_t d = CaretDrawItemNo;
  // The searches run to the very last draw item, so that the last paragraph is reached
  // whole.
  while (d + 1 < n && !IsDrawItemParaStart(d + 1)) ++d;
  if (d + 1 < n) ++d;
  while (d + 1 < n && !IsDrawItemParaStart(d + 1)) ++d;
  CaretDrawItemNo = d;
  BuildCaretLine(GetOffsAfterDrawItem(d) - 2);
  ChangeCaret(true, false, false);
}

}  // namespace pelvar
