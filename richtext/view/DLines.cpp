/*
 * Maintains the list of draw items, copies out the text they cover and draws the zigzag under
 * misspelled words. A range can be reserved as a hole of empty slots, which insertions fill from
 * the front and DropReserved finally closes. While the hole is open, inserting and deleting leave
 * the indices of later items unchanged.
 */
#include "richtext/view/DLines.h"

#include "richtext/model/CRVData.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

void TRVDrawLines::Clear() {
  items_.clear();
  HoleStart = -1;
  HoleCount = 0;
}

void TRVDrawLines::ReserveRange(int32_t first, int32_t last) {
  // Reserving 3 to 5 gives HoleStart 3 and HoleCount 3; one insertion at 3 makes them 4 and 2.
  for (int32_t i = first; i <= last; ++i) items_[static_cast<size_t>(i)].reset();
  HoleStart = first;
  HoleCount = last - first + 1;
}

void TRVDrawLines::InsertDrawItem(int32_t index, std::unique_ptr<TRVDrawLineInfo> item) {
  if (HoleCount > 0) {
    // The slot is the hole's first one: the formatter fills it in order.
    items_[static_cast<size_t>(index)] = std::move(item);
    ++HoleStart;
    --HoleCount;
  } else {
    items_.insert(items_.begin() + index, std::move(item));
  }
}

void TRVDrawLines::DeleteDrawItem(int32_t index) {
  if (HoleCount > 0) {
    // With a hole open, index must be HoleStart - 1, the slot filled last, or the hole would no
    // longer be one run.
    items_[static_cast<size_t>(index)].reset();
    --HoleStart;
    ++HoleCount;
  } else {
    items_.erase(items_.begin() + index);
  }
}

void TRVDrawLines::DropReserved() {
  if (HoleCount <= 0) return;
  items_.erase(items_.begin() + HoleStart, items_.begin() + HoleStart + HoleCount);
  HoleCount = 0;
}

AnsiString TRVDrawLines::GetSubString(int32_t d_item_no, TCustomRVData* rvdata) const {
  const TRVDrawLineInfo* d = GetItem(d_item_no);
  if (d->Length <= 0) return AnsiString();
  // Copied from the item's text in place: a line of a long item is not the whole item's copy.
  return RVU_Copy(rvdata->ItemTextRawRef(d->ItemNo), d->Offs, d->Length, rvdata->GetItemOptions(d->ItemNo));
}

AnsiString TRVDrawLines::GetSubStringPart(int32_t d_item_no, TCustomRVData* rvdata, int32_t from,
                                          int32_t count) const {
  const TRVDrawLineInfo* d = GetItem(d_item_no);
  if (from < 1) from = 1;
  // With Length 10, from 8 and count 5, count is cut to 3; a from past the end yields an empty
  // string.
  if (from + count - 1 > d->Length) count = d->Length - from + 1;
  if (count <= 0) return AnsiString();
  return RVU_Copy(rvdata->ItemTextRawRef(d->ItemNo), d->Offs + from - 1, count, rvdata->GetItemOptions(d->ItemNo));
}

void RVDrawMisspelling(TCanvas& canvas, const TRect& rect, TColor color) {
  const int32_t y0 = rect.Bottom + 2;
  std::vector<TPoint> points;
  for (int32_t i = 0; rect.Left + 2 * i < rect.Right && i < 1024; ++i)
    points.push_back({rect.Left + 2 * i, (i % 2 == 0) ? y0 - 4 : y0 - 2});
  // A rectangle at most 2 pixels wide yields fewer than two points, so nothing is drawn.
  if (points.size() < 2) return;
  points.back().X = rect.Right;
  const TColor old_color = canvas.Pen().Color;
  const int32_t old_width = canvas.Pen().Width;
  canvas.Pen().Color = color;
  canvas.Pen().Width = 1;
  canvas.Polyline(points);
  canvas.Pen().Width = old_width;
  canvas.Pen().Color = old_color;
}

}  // namespace pelvar
