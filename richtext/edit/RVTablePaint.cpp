// Table painting and printing: background, rules, the outer border, every cell's background,
// content and border, grid lines for invisible borders in an editor; the print record of a table,
// printing a part with its heading rows, and where the pages may cut a table (row groups joined by
// vertically merged cells stay together).
#include <algorithm>

#include "richtext/edit/RVERVData.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/edit/RVTableStream.h"
#include "richtext/model/RVBounds.h"

namespace pelvar {

// PaintBorderFrame picks one of these two styles by its editing_look argument. psClear is not
// drawn as an invisible line: it switches the grid off before any pen is set up, so with these
// defaults only an editable editor shows the grid.
TPenStyle TableGridPenStyleEditing = psDot;
TPenStyle TableGridPenStyleViewing = psClear;
TColor TableGridLineColor = clBtnFace;

namespace {
// Rectangles that do not overlap give an inverted result, not a zero one: 0..10 and 20..30 give
// Left 20 and Right 10. IsEmptyRect therefore tests with <= instead of comparing for equality.
TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}
bool IsEmptyRect(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// The list markers of a document and of the documents inside its items, in document order.
void CollectMarkers(TCustomRVData* d, std::vector<TRVMarkerItemInfo*>& out) {
  // The order of the output matters: CreatePrintingDrawItem collects the markers of an edited cell
  // and of its copy with this function and pairs the two lists by index.
  for (int32_t i = 0; i < d->ItemCount(); ++i) {
    TCustomRVItemInfo* item = d->GetItem(i);
    if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(item)) {
      out.push_back(m);
      continue;
    }
    // The iteration state lives in st between the rvdFirst call and the rvdNext calls, so one
    // object has to serve the whole loop over an item.
    std::unique_ptr<TRVStoreSubRVData> st;
    for (TCustomRVData* s = item->GetSubRVData(st, rvdFirst); s; s = item->GetSubRVData(st, rvdNext))
      CollectMarkers(s->GetRVData(), out);
  }
}

// The line is cut to one pixel beyond the clip at both ends, so a very tall table does not send
// huge coordinates to the canvas. If nothing is left after the cut, nothing is drawn; x is not
// tested here.
void VLine(TCanvas& canvas, int32_t x, int32_t y1, int32_t y2, const TRect& clip) {
  y1 = std::max(y1, clip.Top - 1);
  y2 = std::min(y2, clip.Bottom + 1);
  if (y2 <= y1) return;
  canvas.MoveTo(x, y1);
  canvas.LineTo(x, y2);
}
void HLine(TCanvas& canvas, int32_t x1, int32_t x2, int32_t y) {
  canvas.MoveTo(x1, y);
  canvas.LineTo(x2, y);
}
}  // namespace

// ---- Colours
// -------------------------------------------------------------------------------------

TColor TRVTableItemInfo::GetCellEffectiveColor(const TRVTableCellData* cell) const {
  // The first colour found wins: the cell's, the table's, that of the paragraph holding the table,
  // then the document's. A host that is not a formatted document ends the search with clNone after
  // the first two.
  if (cell && cell->Color != clNone) return cell->Color;
  if (Color != clNone) return Color;
  auto* f = dynamic_cast<TCustomRVFormattedData*>(host_);
  if (!f) return clNone;
  if (TRVStyle* s = f->GetRVStyle()) {
    const TColor para = s->ParaStyles()->Items(ParaNo)->Background().Color;
    if (para != clNone) return para;
  }
  return f->GetColor();
}

bool TRVTableItemInfo::IsCellEditorTransparent(const TRVTableCellData* cell) const {
  // Only colours decide here; background pictures of the cell or the table play no part. Without a
  // formatted host or a style there is no paragraph colour to find, so the answer is true.
  if (cell->Color != clNone || Color != clNone) return false;
  auto* f = dynamic_cast<TCustomRVFormattedData*>(host_);
  if (!f || !f->GetRVStyle()) return true;
  return f->GetRVStyle()->ParaStyles()->Items(ParaNo)->Background().Color == clNone;
}

// Paints what the table shows behind a cell onto a canvas whose origin is the editor's corner. The
// size of rect gives the area to fill, and its Left and Top shift the picture further. The live
// screen Layout supplies the table's size, so it must be up to date.
void TRVTableItemInfo::PaintTableBackgroundForEditor(TCanvas& canvas, const TRVTableCellData* cell,
                                                     const TRect& rect) {
  TColor color = Color;
  auto* f = dynamic_cast<TCustomRVFormattedData*>(host_);
  if (color == clNone && f)
    if (TRVStyle* s = f->GetRVStyle()) color = s->ParaStyles()->Items(ParaNo)->Background().Color;
  const TRect area{0, 0, rect.Right - rect.Left, rect.Bottom - rect.Top};
  if (Background && Background->HasVisibleImage()) {
    // As if the table's top left corner lay left of and above the cell by the cell's place.
    // The editor starts where the cell's content does.
    const int32_t top = cell->Top + CellEditorContentOffset(const_cast<TRVTableCellData*>(cell));
    // The offsets are negative because the table begins above and left of this canvas. With a cell
    // at Top 50, a content offset of 3 and rect.Top 0, the picture is laid out from -53, so it
    // continues the one painted around the editor.
    Background->Draw(canvas, area, true, color, Layout.TableHeight, Layout.TableWidth, -top - rect.Top,
                     -cell->Left - rect.Left, 0, 0);
  } else if (color != clNone) {
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(color);
    canvas.FillRect(area);
  }
}

// Finds what lies behind an item, with r in the cell's coordinates. The answer is either a plain
// colour or, when use_bitmap is set, a bitmap of the size of r. The search goes from the item's
// paragraph to the selection colour, the cell, the table and finally the document, and stops at
// the first layer that hides those below.
void TRVTableItemInfo::GetCellItemBackground(TRVTableCellData* cell, int32_t para_no, const TRect& r,
                                             TColor shown_selected, TColor& color, std::unique_ptr<TRVBitmap>& bitmap,
                                             bool& use_bitmap) {
  use_bitmap = false;
  color = clNone;
  auto* f = dynamic_cast<TCustomRVFormattedData*>(host_);
  TRVStyle* style = f ? f->GetRVStyle() : nullptr;
  if (style && para_no >= 0 && para_no < style->ParaStyles()->Count())
    color = style->ParaStyles()->Items(para_no)->Background().Color;
  if (color != clNone) return;
  if (shown_selected != clNone) {
    color = shown_selected;
    return;
  }
  color = cell->Color;
  // An empty or inverted rectangle is raised to one pixel, so the work bitmap always has a valid
  // size.
  const int32_t w = std::max(r.Right - r.Left, 1), h = std::max(r.Bottom - r.Top, 1);
  const TRect area{0, 0, w, h};
  // The work bitmap, made once for the rectangle, filled with the colour chosen (if any).
  auto work = [&](TColor fill) {
    // ColorToRGB gives red in the low byte, while the bitmap wants it in the third byte, so red
    // and blue change places and full alpha is added: 0x0000FF (red) becomes 0xFFFF0000. With no
    // colour the bitmap starts white.
    const uint32_t rgb = fill == clNone ? 0xFFFFFFu : static_cast<uint32_t>(ColorToRGB(fill));
    const uint32_t argb = 0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    if (!use_bitmap || !bitmap || bitmap->Width() != w || bitmap->Height() != h) {
      bitmap = std::make_unique<TRVBitmap>(w, h, argb);
    } else if (fill != clNone) {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) bitmap->Image.Set(x, y, argb);
    }
    use_bitmap = true;
  };
  TRVBackground* picture = cell->Background && cell->Background->HasVisibleImage() ? cell->Background.get() : nullptr;
  // The cell's picture as the cell shows it, over what the bitmap holds.
  auto cell_picture = [&](TColor under) {
    // The bitmap covers only r, so the picture is shifted back by the place of r in the cell. For
    // r.Top 40 it starts 40 pixels above the bitmap, and the part that belongs behind the item
    // lands in it. The cell's full height and width are passed so that stretching or centring
    // comes out as in the cell.
    TRVBitmapCanvas canvas(bitmap->Image);
    picture->Draw(canvas, area, false, under, cell->Height, cell->Width, -r.Top, -r.Left, 0, 0);
  };
  // The cell hides the table if it has a colour or a picture that needs none beneath it. Without a
  // picture the colour alone is the answer and no bitmap is made. A picture that needs a colour
  // under it, in a cell without one, goes on to the layers below and is drawn last.
  if (color != clNone || (picture && !picture->NeedsColorUnderImage())) {
    if (picture) {
      work(color);
      cell_picture(color);
    }
    return;
  }
  // A transparent cell: the table shows through.
  color = Color;
  if (color == clNone && style) color = style->ParaStyles()->Items(ParaNo)->Background().Color;
  if (Background && Background->HasVisibleImage()) {
    work(color);
    TRVBitmapCanvas canvas(bitmap->Image);
    // The same shift as for the cell's picture, but measured from the table's corner: a cell at
    // Top 100 and r.Top 40 place the table's picture at -140.
    Background->Draw(canvas, area, false, color, Layout.TableHeight, Layout.TableWidth, -(cell->Top + r.Top),
                     -(cell->Left + r.Left), 0, 0);
  } else if (color == clNone && f) {
    // Neither has a colour: what the document has behind the table at that place.
    const int32_t item_no = GetItemNoInParent();
    int32_t left = 0, top = 0;
    // The table's place is needed to turn r into document coordinates. If it has no item number or
    // no coordinates, the colour stays clNone and the caller gets no background.
    if (item_no >= 0 && f->GetItemCoords(item_no, left, top)) {
      TRect at{left + cell->Left + r.Left, top + cell->Top + r.Top, left + cell->Left + r.Left + w,
               top + cell->Top + r.Top + h};
      f->GetItemBackground(item_no, at, false, color, bitmap, use_bitmap);
    }
  }
  // The cell's own picture goes over whatever the table or the document supplied. If that was only
  // a colour, the bitmap is first made and filled with it; the picture is then drawn with clNone
  // because the bitmap already holds what lies beneath.
  if (picture) {
    if (!use_bitmap) work(color);
    cell_picture(clNone);
  }
}

// ---- Painting
// --------------------------------------------------------------------------------------

void TRVTableItemInfo::PaintFullWidth(int32_t left, int32_t right, int32_t top, TCanvas& canvas, uint32_t state,
                                      TRVStyle* style, const TRect& clip) {
  // Painting on the screen takes the live Layout with no heading rows to repeat and colour mode 0.
  // The row range is passed in full, since PaintTable finds the visible rows from the clip.
  PaintTable(left, right, top, 0, RowCount(), canvas, state, style, Layout, false, clip, 0);
}

// Paints from back to front: background, rules, outer border, then cells, so that cells cover the
// rules where they meet. Bits of state: 1 paints the cells as selected, 8 means printing, 16
// preview, 32 correction. Bit 8 requires PrintScale to be set, which Print does around its call.
// On the screen first_row and row_count are not used.
void TRVTableItemInfo::PaintTable(int32_t x, int32_t, int32_t y, int32_t first_row, int32_t row_count, TCanvas& canvas,
                                  uint32_t state, TRVStyle* style, TRVTableItemFormattingInfo& layout,
                                  bool heading_flag, const TRect& clip, int32_t color_mode) {
  // Measures set since the layout are painted as the layout takes them.
  BoundMeasuresRead(*this);
  // PaintCell subtracts this origin to get the place of the printed cell relative to the table.
  OriginX = x;
  OriginY = y;
  const bool printing = (state & 8) != 0;
  TCustomRVData* root = host_ ? host_->GetRootData() : nullptr;
  // The grid of invisible borders is an editing aid: a read-only editor shows none.
  auto* root_edit = dynamic_cast<TRVEditRVData*>(root);
  const bool editing_look = (TableState & 2) && root_edit != nullptr && !root_edit->IsReadOnly();
  const bool vrules = VRuleWidth != 0 && VRuleColor != clNone;
  const bool hrules = HRuleWidth != 0 && HRuleColor != clNone;
  const int32_t B = BorderWidth, HS = CellHSpacing, VS = CellVSpacing, CB = CellBorderWidth;
  const int32_t cby = DeviceY(CB);
  TColor sel_color = clNone;
  if (style) {
    auto* f = dynamic_cast<TCustomRVFormattedData*>(host_);
    // A missing style leaves the selection colour at clNone. Print passes no style, so on paper
    // the cells keep their own colours.
    sel_color = (f && f->IsFocused()) ? style->SelColor : style->InactiveSelColor;
  }
  const int32_t rows = RowCount(), cols = ColCount();
  // The layout must have as many rows and columns as the grid has now, because the code below
  // indexes its vectors by grid position. If they differ, only the background and the outer border
  // are painted.
  const bool have_grid = !grid_->IsEmpty() && static_cast<int32_t>(layout.RowTops.size()) == rows &&
                         static_cast<int32_t>(layout.ColumnLefts.size()) == cols;
  const auto& tops = layout.RowTops;
  const auto& heights = layout.RowContentHeights;
  auto top_of = [&](int32_t r) { return tops[static_cast<size_t>(r)]; };
  auto height_of = [&](int32_t r) { return heights[static_cast<size_t>(r)]; };
  // 2. Rows and frame.
  int32_t heading = 0, first = 0, last = rows - 1;
  TRect frame{x, y, x + layout.TableWidth, y + layout.TableHeight};
  if (have_grid) {
    if (!printing) {
      // A binary search for the last row whose top lies above the clip; rows before it need no
      // painting of their own. With tops 2, 30, 60, 90 and a limit of 65 it tries 30, 60 and 90
      // and ends with row 2. If no top is above the limit, first stays 0.
      const int32_t limit = clip.Top - y - DeviceY(B);
      int32_t lo = 0, hi = rows - 1;
      while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        if (top_of(mid) < limit) {
          first = mid;
          lo = mid + 1;
        } else {
          hi = mid - 1;
        }
      }
    } else {
      // The heading rows repeated are never more than the rows before the part, so a part that
      // starts at row 0 repeats none and no row is printed twice.
      heading = heading_flag ? std::min(HeadingRowCount, first_row) : 0;
      first = first_row;
      last = first_row + row_count - 1;
      // The part's height is both border bands, the body rows, the heading rows and the gap
      // between the two. With tops 3, 25, 47, 69, heights of 20, TableHeight 92 and one heading
      // row, rows 2 and 3 give 6 + 42 + 20 + 2 = 70. SplitAt reaches the same 70 from Overhead,
      // and the two must stay in step or the frame will not match the space reserved on the page.
      int32_t h = top_of(0) + layout.TableHeight - top_of(rows - 1) - height_of(rows - 1);
      if (row_count > 0) h += top_of(last) + height_of(last) - top_of(first);
      if (heading > 0) h += top_of(heading - 1) + height_of(heading - 1) - top_of(0);
      if (heading > 0 && row_count > 0) h += top_of(heading) - top_of(heading - 1) - height_of(heading - 1);
      frame.Bottom = y + h;
    }
  }
  // 3. Table background.
  {
    TColor back = clNone;
    if (Color != clNone)
      back = (printing && PrintOptions.Contains(rvtoWhiteBackground)) ? clWhite
                                                                      : RV_BackColorForPrintMode(Color, color_mode);
    const TRect r = Intersect(frame, clip);
    if (Background && Background->HasVisibleImage() && !IsEmptyRect(r)) {
      if (printing)
        Background->Print(canvas, r, back, *PrintScale, frame);
      else
        Background->Draw(canvas, r, true, back, layout.TableHeight, layout.TableWidth, y, x, 0, 0);
    } else if (back != clNone && !IsEmptyRect(r)) {
      canvas.Brush().SetStyle(bsSolid);
      canvas.Brush().SetColor(back);
      canvas.FillRect(r);
    }
  }
  // 4.
  canvas.Pen().Width = 1;
  canvas.Pen().Style = psSolid;
  if (have_grid) {
    // 5. Vertical rules.
    if (vrules) {
      const int32_t width = DeviceX(VRuleWidth);
      // A column's left lies just inside its cell's border, so the gap before it holds one border,
      // the spacing and the other border. Half of it leads back to the middle of the gap: with
      // spacing 2, borders of 1 and no scaling it is (4 + 1) / 2 = 2.
      const int32_t half_gap = (DeviceX(HS + 2 * CB) + 1) / 2;
      // Vertical rules stop at the middle of the outer horizontal rules, so they do not stick out
      // past them. Without an outer horizontal rule they run over the full height of the frame.
      const int32_t inset = (hrules && HOutermostRule) ? DeviceX(B + BorderVSpacing / 2) : 0;
      canvas.Pen().Color = RV_ColorForPrintMode(VRuleColor, color_mode);
      auto rule = [&](int32_t p) {
        // A thick rule is built from one-pixel lines around p: width 3 covers p - 1 to p + 1,
        // width 2 covers p - 1 and p.
        for (int32_t i = 0; i < width; ++i)
          VLine(canvas, p - width / 2 + i, frame.Top + inset, frame.Bottom - inset, clip);
      };
      int32_t first_col = 0;
      const int32_t limit = clip.Left - x - DeviceX(B + HS + BorderHSpacing);
      for (int32_t c = 0; c < cols; ++c)
        if (layout.ColumnLefts[static_cast<size_t>(c)] < limit) first_col = c;
      if (VOutermostRule && first_col == 0) rule(x + DeviceX(B + BorderHSpacing / 2));
      for (int32_t k = first_col + 1; k < cols; ++k) {
        const int32_t p = x + layout.ColumnLefts[static_cast<size_t>(k)] - half_gap;
        if (p - width > clip.Right) break;
        rule(p);
      }
      // The extra pixel for odd widths makes the right rule the mirror image of the left one. With
      // the rule d pixels in and width 3, the left covers d - 1 to d + 1, and the right, centred
      // on TableWidth - d - 1, covers the same pixels counted from the other edge. An even width
      // is already symmetrical.
      if (VOutermostRule)
        rule(x + layout.TableWidth - DeviceX(B + BorderHSpacing / 2) - (DeviceX(VRuleWidth) % 2 != 0 ? 1 : 0));
    }
    // 6. Horizontal rules.
    if (hrules) {
      const int32_t width = DeviceY(HRuleWidth);
      const int32_t half_gap = (DeviceY(VS + 2 * CB) + 1) / 2;
      const int32_t inset = (vrules && VOutermostRule) ? DeviceX(B + BorderHSpacing / 2) : 0;
      canvas.Pen().Color = RV_ColorForPrintMode(HRuleColor, color_mode);
      auto rule = [&](int32_t p) {
        for (int32_t i = 0; i < width; ++i) HLine(canvas, x + inset, x + layout.TableWidth - inset, p - width / 2 + i);
      };
      if (HOutermostRule && (first < 2 || printing)) rule(y + DeviceY(B + BorderVSpacing / 2));
      for (int32_t k = 1; k < heading; ++k) rule(y + top_of(k) - half_gap);
      // Moves the body up so that the first row of the part lands where the row after the headings
      // stands in the layout. With tops 25 for row 1 and 47 for row 2, one heading row and a part
      // starting at row 2, the shift is 22 and row 2 is drawn at y + 25. The cells further down
      // use the same shift.
      const int32_t body_y = printing ? y - (top_of(first) - top_of(heading)) : y;
      // Starts at row 1 at the earliest, since only the outermost rule lies above row 0. The rule
      // above the first row of a part is included, and it separates the repeated headings from the
      // body.
      for (int32_t k = std::max(first - 1, 0) + 1; k <= last && k < rows; ++k) {
        const int32_t p = body_y + top_of(k) - half_gap;
        if (p - width > clip.Bottom) break;
        rule(p);
      }
      if (HOutermostRule)
        rule(frame.Bottom - DeviceY(B + BorderVSpacing / 2) - 1 + (DeviceY(HRuleWidth) % 2 == 0 ? 1 : 0));
    }
  }
  // 7. Outer border.
  TColor doc_back = clWindow;
  if (auto* f = dynamic_cast<TCustomRVFormattedData*>(host_)) doc_back = f->GetColor();
  PaintBorderFrame(canvas, frame.Left, frame.Top, frame.Right, frame.Bottom, color_mode, -1, -1, VisibleBorders, clip,
                   printing, editing_look, !Options.Contains(rvtoHideGridLines), doc_back, BorderColor,
                   BorderLightColor, B, BorderStyle);
  if (!have_grid) return;
  // Where a cell is drawn: at its column's left, or in a mirrored table (one in a
  // right-to-left paragraph) where the layout put it, its first column on the right.
  auto left_of = [&](int32_t r, int32_t c, TRVTableCellData* cell) {
    // ColumnLefts counts from the left edge even in a mirrored table, where it has to be measured
    // from the right. On the screen the cell already knows its place. On paper the printed cell
    // does, but its Left is that of the content, so the padding is taken off.
    const int32_t column_left = layout.ColumnLefts[static_cast<size_t>(c)];
    if (!layout.Mirrored || !cell) return x + column_left;
    if (!printing) return x + cell->Left;
    const size_t i = static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
    if (layout.HasPrintCells && i < layout.PrintCells.size() && layout.PrintCells[i])
      return x + layout.PrintCells[i]->Left - DeviceX(CellPadding);
    // A cell without a printed document has no stored place, so its width is summed over the
    // columns it spans and its left is worked out from the right edge. With TableWidth 100, a
    // column left of 10 and a width of 30 it starts at 60 and ends 10 from the right.
    int64_t w = DeviceX(2 * CellPadding) + int64_t{layout.ColumnWidths[static_cast<size_t>(c)]};
    for (int32_t k = c + 1; k < c + cell->ColSpan && k < cols; ++k)
      w += DeviceX(2 * CellPadding + CellHSpacing + 2 * CB) + int64_t{layout.ColumnWidths[static_cast<size_t>(k)]};
    return RV_LayoutSum(x, layout.TableWidth, -int64_t{column_left}, -w);
  };
  // 8. Cells reaching into the first drawn row from above.
  if (!printing && first > 0 && first < rows) {
    // A merged cell whose main row is above the first visible row would be missed by the row loop,
    // which paints cells from their main row. Going from right to left and continuing at mc - 1
    // steps over the whole merged cell, so it is painted once. Printing does not need this,
    // because SplitAt cuts between row groups.
    for (int32_t c = cols - 1; c >= 0;) {
      int32_t mr = 0, mc = 0;
      TRVTableCellData* cell = GetMainCell(first, c, mr, mc);
      if (cell && mr < first)
        PaintCell(cell, mr, mc, height_of(mr), left_of(mr, mc, cell), y + top_of(mr), canvas,
                  state, layout, clip, color_mode, printing, editing_look, sel_color, frame.Top);
      c = (cell ? mc : c) - 1;
    }
  }
  auto paint_row = [&](int32_t r, int32_t row_y) {
    for (int32_t c = 0; c < cols; ++c) {
      // Leaving the loop at the right edge of the clip relies on lefts that grow with the column
      // number. In a mirrored table they shrink, so there the whole row is walked.
      if (!layout.Mirrored && x + layout.ColumnLefts[static_cast<size_t>(c)] - cby > clip.Right) break;
      if (TRVTableCellData* cell = GetCells(r, c))
        PaintCell(cell, r, c, height_of(r), left_of(r, c, cell), row_y + top_of(r), canvas, state, layout, clip,
                  color_mode, printing, editing_look, sel_color, frame.Top);
    }
  };
  // 9. Heading rows.
  for (int32_t r = 0; r < heading; ++r) {
    // The cell's top border is drawn above the row's top, so a row is still painted while that
    // border can reach into the clip.
    if (y + top_of(r) - cby > clip.Bottom) break;
    paint_row(r, y);
  }
  // 10. Body rows.
  const int32_t body_y = printing ? y - (top_of(first) - top_of(heading)) : y;
  TRVStyle* page_style = style ? style : (host_ ? host_->GetRVStyle() : nullptr);
  for (int32_t r = first; r <= last && r < rows; ++r) {
    if (!printing && body_y + top_of(r) - cby > clip.Bottom) break;
    paint_row(r, body_y);
    // The mark is drawn for rows after the first only, and only on the screen. PaintFullWidth may
    // be given no style, which is why page_style falls back on the host's.
    if (!printing && r > 0 && grid_->GetItem(r)->PageBreakBefore && host_ &&
        host_->GetOptions().Contains(rvoShowPageBreaks) && page_style)
      page_style->DrawPageBreak(canvas, body_y + top_of(r), 0, rvpbPageBreak, nullptr, layout.TableWidth);
  }
  // 11.
  canvas.Pen().Width = 1;
  // The line of a running border drag, at the mouse but not left of the dragged column's left.
  if (!printing && ResizeLineShown) {
    canvas.Pen().Style = psSolid;
    canvas.Pen().Color = clWindowText;
    if (DraggingColumn) {
      // In a mirrored table the column's left edge is drawn on its right.
      int32_t lx = DragX(ResizeLineX);
      // The limit is compared between two DragX calls: the first brings the mouse position to the
      // side on which DragMinPos is measured, the second brings the result back for drawing. A
      // DragMinPos of -1 means that there is no limit.
      if (DragMinPos != -1) lx = std::max(lx, DragMinPos);
      lx = DragX(lx);
      canvas.MoveTo(x + lx, y);
      canvas.LineTo(x + lx, y + layout.TableHeight);
    } else {
      int32_t ly = ResizeLineY;
      if (DragMinPos != -1) ly = std::max(ly, DragMinPos);
      canvas.MoveTo(x, y + ly);
      canvas.LineTo(x + layout.TableWidth, y + ly);
    }
  }
}

int32_t TRVTableItemInfo::CellFreeHeight(const TRVTableCellData* cell, int32_t content, int32_t doc) {
  // The result is negative when the document is taller than the content area, so callers clamp it
  // to 0 and such a cell shows its beginning. For a content height of 100 and a document of 41,
  // bottom gives 59, middle 29 and top 0.
  const int32_t f = content - doc;
  switch (cell->EffectiveVAlign()) {
    case rvcBottom:
      return f;
    case rvcMiddle:
      return f / 2;
    default:
      return 0;
  }
}

int32_t TRVTableItemInfo::CellContentTop(TRVTableCellData* cell) {
  // Measured from the cell's top, padding included. A cell 50 high with padding 5 and a document
  // of 20 has 10 to spare; aligned to the middle, its content starts at 5 + 5 = 10.
  return CellPadding + std::max(0, CellFreeHeight(cell, cell->Height - 2 * CellPadding, cell->View()->DocumentHeight));
}

// left and top are the cell's corner inside its border, which is drawn around it. Background,
// content and border follow in that order, so the border covers content and fill where they touch.
// row and col must be the cell's main position, because the index into PrintCells and the spans
// are counted from there.
void TRVTableItemInfo::PaintCell(TRVTableCellData* cell, int32_t row, int32_t col, int32_t row_height, int32_t left,
                                 int32_t top, TCanvas& canvas, uint32_t state, TRVTableItemFormattingInfo& layout,
                                 const TRect& clip, int32_t color_mode, bool printing, bool editing_look,
                                 TColor sel_color, int32_t frame_top) {
  const int32_t P = CellPadding, CB = CellBorderWidth;
  const int32_t cols = ColCount();
  TCellPtblRVData* pd = nullptr;
  if (printing && layout.HasPrintCells) {
    const size_t i = static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(col);
    if (i < layout.PrintCells.size()) pd = layout.PrintCells[i].get();
  }
  // 1. Size.
  int32_t w = cell->Width, h = cell->Height;
  if (printing) {
    // A printed cell stores the size of its content, so the padding is added to get the cell. A
    // cell that was given no printed document takes its size from the layout.
    if (pd) {
      w = pd->Width + DeviceX(2 * P);
      h = pd->Height + DeviceY(2 * P);
    } else {
      const int32_t gx = DeviceX(2 * P + CellHSpacing + 2 * CB), gy = DeviceY(2 * P + CellVSpacing + 2 * CB);
      // Sums over the spanned rows and columns, in 64 bits, within the layout's range.
      int64_t sh = int64_t{DeviceY(2 * P)} + row_height;
      for (int32_t k = row + 1; k < row + cell->RowSpan; ++k) sh += gy + layout.RowContentHeights[static_cast<size_t>(k)];
      int64_t sw = int64_t{DeviceX(2 * P)} + layout.ColumnWidths[static_cast<size_t>(col)];
      for (int32_t k = col + 1; k < col + cell->ColSpan; ++k) sw += gx + layout.ColumnWidths[static_cast<size_t>(k)];
      h = RVLayoutBounds(sh);
      w = RVLayoutBounds(sw);
    }
  }
  // 2. Background colour.
  const uint32_t old_state = cell->State;
  TColor color = clNone;
  if ((state & 1) || (!printing && IsCellInSelection(row, col))) {
    color = sel_color;
    cell->State |= rvstCompletelySelected;
  }
  // Without a selection colour, as on paper, a cell flagged as selected still shows its picture.
  const bool painted_selected = (cell->State & rvstCompletelySelected) && color != clNone;
  if (color == clNone) color = cell->Color;
  // An open cell editor that cannot show the cell's whole content (its document is taller
  // than the editor, or the editor was cut to its height limit) marks the cell with a hatch.
  const bool cut_editor = !printing && CellEditor && CellEditor->Cell == cell && CellEditor->HeightLimited;
  if (cut_editor && color == clNone) color = clWindow;
  // 3. Background: the colour, or the cell's picture over it (a selected cell shows the
  // selection colour instead when there is one).
  const bool picture = cell->Background && cell->Background->HasVisibleImage();
  if (color != clNone || picture) {
    if (color != clNone) {
      // White replaces the colour before the colour mode is applied, so the mode still has its say
      // over it.
      if (printing && PrintOptions.Contains(rvtoWhiteBackground)) color = clWhite;
      color = RV_BackColorForPrintMode(color, color_mode);
    }
    TRect r{left, top, left + w, top + h};
    // The fill is widened by the border on all four sides, so the cell's colour also lies under
    // the border and shows through where a side is not drawn.
    if (Options.Contains(rvtoCellBelowBorders)) {
      r.Left -= DeviceX(CB);
      r.Right += DeviceX(CB);
      r.Top -= DeviceY(CB);
      r.Bottom += DeviceY(CB);
    }
    const TRect shown = Intersect(r, clip);
    if (cut_editor) {
      canvas.Brush().SetStyle(bsSolid);
      canvas.Brush().SetColor(color);
      canvas.FillRect(shown);
      // The hatch is laid from the cell's top left corner, so it scrolls with the cell.
      const TPoint org = canvas.WindowOrg();
      // The brush origin counts in device coordinates, so the window origin is taken off the
      // cell's corner. It is put back after the fill because the canvas is shared with whatever is
      // painted next.
      const TPoint old_origin = canvas.SetBrushOrigin(left - org.X, top - org.Y);
      canvas.Brush().SetColor(CellBorderColor);
      canvas.Brush().SetStyle(bsFDiagonal);
      canvas.FillRect(shown);
      canvas.SetBrushOrigin(old_origin.X, old_origin.Y);
      canvas.Brush().SetStyle(bsSolid);
    } else if (picture && !painted_selected && !IsEmptyRect(shown)) {
      if (printing)
        cell->Background->Print(canvas, shown, color, *PrintScale, r);
      else
        cell->Background->Draw(canvas, shown, true, color, r.Bottom - r.Top, r.Right - r.Left, r.Top, r.Left, 0, 0);
    } else if (color != clNone) {
      canvas.Brush().SetStyle(bsSolid);
      canvas.Brush().SetColor(color);
      canvas.FillRect(shown);
    }
  }
  // 4, 5. Content, clipped to the cell.
  const TRect cell_rect{left, top, left + w, top + h};
  const TRect inner = Intersect(cell_rect, clip);
  auto free_height = [&](int32_t content, int32_t doc) { return CellFreeHeight(cell, content, doc); };
  if (!IsEmptyRect(inner)) {
    // Content that does not fit must not spill into the neighbouring cells. The old clip is
    // restored by a reset followed by an intersection with the saved rectangle, and the catch
    // block does the same before it passes the exception on.
    const TRect saved = canvas.ClipRect();
    canvas.IntersectClipRect(inner);
    try {
      if (!printing) {
        // While the cell is edited its items stand in the cell editor, which paints them; the
        // cell's own layout then names items it no longer holds.
        TRVTableCellView* view = cell->View();
        if (!view->IsStale()) view->PaintAt(canvas, left + P, top + CellContentTop(cell), inner);
      } else if (pd) {
        // The vertical alignment is worked out just before printing, from the height of the
        // document formatted for the printer. 0 is the least, so a document that is too tall
        // starts at the top of its cell.
        pd->DY = std::max(0, free_height(pd->Height, pd->DocumentHeight));
        // While the content prints, DrawBackgroundForPrinting can ask for the background behind it
        // and reads the cell and its rectangle from these fields. The rectangle is kept in screen
        // units relative to the printed frame. The cell is set back to null on both ways out, so a
        // later request does not fill for a cell that is finished.
        PrintingCell = cell;
        PrintingCellRect =
            TRect{RV_XToScreen(left - OriginX, *PrintScale), RV_YToScreen(top - frame_top, *PrintScale),
                  RV_XToScreen(left + w - OriginX, *PrintScale), RV_YToScreen(top + h - frame_top, *PrintScale)};
        pd->PrintAt(canvas, left + DeviceX(P), top + DeviceY(P) + pd->DY, inner, color_mode, (state & 16) != 0,
                    (state & 32) != 0);
        PrintingCell = nullptr;
      }
    } catch (...) {
      PrintingCell = nullptr;
      canvas.ResetClip();
      canvas.IntersectClipRect(saved);
      throw;
    }
    canvas.ResetClip();
    canvas.IntersectClipRect(saved);
  }
  // 6. Border.
  const int32_t cby = DeviceY(CB);
  // The frame lies outside the cell by the border width, so cells with zero spacing have their
  // borders side by side. A colour of the cell's own goes before the table's, separately for the
  // dark and the light one.
  PaintBorderFrame(canvas, left - cby, top - cby, left + w + cby, top + h + cby, color_mode, row, col,
                   cell->VisibleBorders, clip, printing, editing_look, !Options.Contains(rvtoHideGridLines), Color,
                   cell->BorderColor != clNone ? cell->BorderColor : CellBorderColor,
                   cell->BorderLightColor != clNone ? cell->BorderLightColor : CellBorderLightColor, CB,
                   CellBorderStyle);
  // 7.
  if (!(old_state & rvstCompletelySelected)) cell->State &= ~rvstCompletelySelected;
}

// Draws the border of the table (row and col -1) or of one cell. visible holds left, top, right,
// bottom in that order, and null means that all four show. right and bottom lie one past the last
// pixel, which is why the code drawing single lines lowers them by one first.
void TRVTableItemInfo::PaintBorderFrame(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                        int32_t color_mode, int32_t row, int32_t col, const bool* visible,
                                        const TRect& clip, bool printing, bool editing_look, bool grid_lines,
                                        TColor background_color, TColor color, TColor light_color, int32_t width,
                                        TRVTableBorderStyle style) {
  // 1.
  if (right < clip.Left || clip.Right < left || bottom < clip.Top || clip.Bottom < top) return;
  // 2.
  if (OnDrawBorder) {
    // The handler is asked before the width is looked at, so it is also called for frames without
    // a border. If it clears do_default, the grid lines are left out along with the border.
    bool do_default = true;
    OnDrawBorder(this, canvas, left, top, right, bottom, width, light_color, color, background_color, style, printing,
                 visible, row, col, do_default);
    if (!do_default) return;
  }
  // 3.
  const TPenStyle grid_style = editing_look ? TableGridPenStyleEditing : TableGridPenStyleViewing;
  const bool draw_grid = grid_lines && !printing && grid_style != psClear;
  auto grid_pen = [&] {
    canvas.Pen().Width = 1;
    canvas.Pen().Style = grid_style;
    canvas.Pen().Color = TableGridLineColor;
    canvas.Brush().SetStyle(bsClear);
  };
  auto solid = [&] {
    canvas.Pen().Mode = pmCopy;
    canvas.Pen().Style = psSolid;
  };
  const bool all_visible = !visible || (visible[0] && visible[1] && visible[2] && visible[3]);
  // 4.
  if (width == 0) {
    // With no border at all, the grid goes around the whole frame and the visible flags are not
    // consulted.
    if (draw_grid) {
      grid_pen();
      canvas.Rectangle(left, top, right, bottom);
      solid();
    }
    return;
  }
  // 5. Grid lines along invisible sides.
  if (draw_grid && !all_visible) {
    grid_pen();
    // With negative spacing the borders of neighbouring cells overlap, and a grid line drawn for a
    // hidden side would run across the neighbour's visible border. The neighbour is found by
    // stepping past the cell's span, and its opposite side is asked: (side + 2) % 4 turns right
    // (2) into left (0). At the table's edge there is no neighbour and the line is drawn.
    auto neighbour_shows = [&](int side) {
      // side: 0 left, 1 top, 2 right, 3 bottom; only for cells with negative spacing.
      if (row < 0) return false;
      const int32_t spacing = (side == 1 || side == 3) ? CellVSpacing : CellHSpacing;
      if (spacing >= 0) return false;
      TRVTableCellData* cell = GetCells(row, col);
      int32_t r = row, c = col;
      switch (side) {
        case 0:
          c = col - 1;
          break;
        case 1:
          r = row - 1;
          break;
        case 2:
          c = col + (cell ? cell->ColSpan : 1);
          break;
        default:
          r = row + (cell ? cell->RowSpan : 1);
          break;
      }
      if (r < 0 || c < 0 || r >= RowCount() || c >= ColCount()) return false;
      int32_t mr = 0, mc = 0;
      TRVTableCellData* other = GetMainCell(r, c, mr, mc);
      return other && other->VisibleBorders[(side + 2) % 4];
    };
    if (!visible[1] && !neighbour_shows(1)) HLine(canvas, left, right, top);
    if (!visible[3] && !neighbour_shows(3)) HLine(canvas, left, right, bottom);
    if (!visible[0] && !neighbour_shows(0)) VLine(canvas, left, top, bottom, clip);
    if (!visible[2] && !neighbour_shows(2)) VLine(canvas, right, top, bottom, clip);
    solid();
    canvas.Brush().SetStyle(bsClear);
  }
  // Used to make borders one pixel stronger on a device finer than the screen, by widening the pen
  // and moving the top left corner out by one.
  const bool finer = printing && PrintScale && PrintScale->ppiyDevice > PrintScale->ppiyScreen;
  const bool halftone = printing && PrintOptions.Contains(rvtoHalftoneBorders);
  if (style != rvtbColor) {
    // 6. 3D styles.
    --right;
    --bottom;
    int32_t n = DeviceY(width);
    // On a background of the highlight colour the light side of a 3D border would vanish, so the
    // button face colour takes its place.
    const bool same_as_highlight = ColorToRGB(background_color) == ColorToRGB(clBtnHighlight);
    TColor tl = clNone, br = clNone;
    switch (style) {
      case rvtbRaised:
        tl = same_as_highlight ? clBtnFace : clBtnHighlight;
        br = clBtnShadow;
        break;
      case rvtbLowered:
        tl = clBtnShadow;
        br = same_as_highlight ? clBtnFace : clBtnHighlight;
        break;
      case rvtbRaisedColor:
        tl = light_color;
        br = color;
        break;
      default:
        tl = color;
        br = light_color;
        break;
    }
    tl = RV_ColorForPrintMode(tl, color_mode);
    br = RV_ColorForPrintMode(br, color_mode);
    int32_t extra = 1;
    // Halftone printing uses a wide pen instead of one-pixel lines. The frame is moved in by half
    // the width so that the strokes stay near its edge: for 6 device pixels it moves in by 3.
    if (halftone) {
      canvas.Pen().Width = finer ? n + 1 : n;
      if (finer) {
        --left;
        --top;
      }
      canvas.Pen().Style = psInsideFrame;
      n /= 2;
      left += n;
      top += n;
      right -= n;
      bottom -= n;
      // A border thinner than two device pixels is still drawn, once.
      n = std::max(n, 1);
      extra = 0;
    } else {
      canvas.Pen().Width = 1;
      canvas.Pen().Style = psSolid;
    }
    const bool show_t = !visible || visible[1], show_l = !visible || visible[0];
    const bool show_b = !visible || visible[3], show_r = !visible || visible[2];
    canvas.Pen().Color = tl;
    int32_t l = left, t = top, r = right, b = bottom;
    // The frame shrinks by one pixel on each pass, so the two colours meet in slanted corners. The
    // second loop starts again from the outer rectangle and paints over the corner pixels that
    // both colours share. extra takes in the last pixel of a thin line, because LineTo leaves its
    // end point out.
    for (int32_t i = 0; i < n; ++i) {
      if (show_t) HLine(canvas, l, r + extra, t);
      if (show_l) VLine(canvas, l, t, b + extra, clip);
      ++l, ++t, --r, --b;
    }
    canvas.Pen().Color = br;
    l = left, t = top, r = right, b = bottom;
    for (int32_t i = 0; i < n; ++i) {
      if (show_b) HLine(canvas, l, r + extra, b);
      if (show_r) VLine(canvas, r, t, b + extra, clip);
      ++l, ++t, --r, --b;
    }
    canvas.Pen().Style = psSolid;
    canvas.Pen().Width = 1;
    return;
  }
  // 7. Colour style.
  if (color == clNone) return;
  canvas.Pen().Color = RV_ColorForPrintMode(color, color_mode);
  if (all_visible) {
    // With psInsideFrame a wide pen stays within the rectangle, so one call draws the whole border
    // and nothing reaches beyond the frame.
    canvas.Pen().Style = psInsideFrame;
    canvas.Pen().Width = DeviceY(width) + (finer ? 1 : 0);
    if (finer) {
      --left;
      --top;
    }
    canvas.Brush().SetStyle(bsClear);
    canvas.Rectangle(left, top, right, bottom);
    canvas.Pen().Width = 1;
    canvas.Pen().Style = psSolid;
    return;
  }
  int32_t n = DeviceY(width) + (finer ? 1 : 0);
  if (finer) {
    --left;
    --top;
  }
  if (halftone) {
    canvas.Pen().Width = n;
    canvas.Pen().Style = psInsideFrame;
    n /= 2;
    left += n;
    top += n;
    right -= n;
    bottom -= n;
    // A border thinner than two device pixels is still drawn, once.
    n = std::max(n, 1);
  } else {
    canvas.Pen().Width = 1;
    canvas.Pen().Style = psSolid;
  }
  --right;
  --bottom;
  // With this option the lines run the full length of the frame, so a visible side fills its
  // corners even if the adjoining side is hidden. Otherwise both ends move in by one pixel per
  // line, and a side without a visible neighbour ends in a slant.
  if (Options.Contains(rvtoOverlappingCorners)) {
    for (int32_t i = 0; i < n; ++i) {
      if (visible[0]) VLine(canvas, left + i, top, bottom + 1, clip);
      if (visible[2]) VLine(canvas, right - i, top, bottom + 1, clip);
      if (visible[1]) HLine(canvas, left, right + 1, top + i);
      if (visible[3]) HLine(canvas, left, right + 1, bottom - i);
    }
  } else {
    int32_t l = left, t = top, r = right, b = bottom;
    for (int32_t i = 0; i < n; ++i) {
      if (visible[0]) VLine(canvas, l, t, b + 1, clip);
      if (visible[2]) VLine(canvas, r, t, b + 1, clip);
      if (visible[1]) HLine(canvas, l, r + 1, t);
      if (visible[3]) HLine(canvas, l, r + 1, b);
      ++l, ++t, --r, --b;
    }
  }
  canvas.Pen().Style = psSolid;
  canvas.Pen().Width = 1;
}

// ---- Printing
// --------------------------------------------------------------------------------------

std::unique_ptr<TRVTablePrintInfo> TRVTableItemInfo::CreatePrintingDrawItem(TCanvas*, const TRVScreenAndDevice& sad) {
  auto info = std::make_unique<TRVTablePrintInfo>(this, sad);
  // PrintCells gets one entry per grid position, row by row, with null where there is no printed
  // document. PaintCell and PaintTable look entries up as row * columns + column, so leaving out a
  // null would shift the ones after it.
  for (int32_t r = 0; r < RowCount(); ++r)
    for (int32_t c = 0; c < ColCount(); ++c) {
      TRVTableCellData* cell = GetCells(r, c);
      // An unmerged cell without content needs no document; PaintCell still paints its background
      // and border from the row and column sizes. A merged cell gets one even when it is empty.
      if (!cell || (cell->RowSpan == 1 && cell->ColSpan == 1 && !cell->StoredDocumentHasContent(true))) {
        info->PrintLayout.PrintCells.push_back(nullptr);
        continue;
      }
      // A cell open in its editor is printed from a copy of what the editor holds.
      TCustomRVData* items_from = nullptr;
      // StoredDocument gives something other than the cell while the cell's content stands
      // elsewhere, as it does during editing. The content is copied through a stream, and a
      // failure in either direction stops printing with an exception, so the cell does not come
      // out empty.
      if (TCustomRVData* edited = cell->StoredDocument(); edited != cell) {
        TMemoryStream m;
        if (!edited->SaveRVFToStream(m, false, nullptr, nullptr, clNone))
          throw EWriteError("The edited cell could not be copied for printing");
        auto copy = std::make_unique<TRVTableCellData>(nullptr, this, cell->HostDocument());
        // Clearing first makes sure that the copy ends up with the loaded items only, which the
        // pairing of markers below depends on.
        copy->Clear();
        m.SetPosition(0);
        TColor color = clNone;
        if (!copy->LoadRVFFromStream(m, color, nullptr, nullptr))
          throw EReadError("The edited cell could not be copied for printing");
        // The copy stands in no document and joins no numbering: its markers show the numbers
        // of the markers they copy.
        std::vector<TRVMarkerItemInfo*> from, to;
        CollectMarkers(edited, from);
        CollectMarkers(copy.get(), to);
        // Source and copy should give the same markers in the same order; the double bound keeps
        // the loop within both lists if their lengths differ.
        for (size_t k = 0; k < from.size() && k < to.size(); ++k) {
          to[k]->Counter = from[k]->Counter;
          to[k]->DisplayString = from[k]->DisplayString;
        }
        items_from = copy.get();
        // The record takes over the copy, while items_from goes on pointing to the same object:
        // moving a unique_ptr moves the ownership and not the object.
        info->EditedCellCopies.push_back(std::move(copy));
      }
      auto pd = std::make_unique<TCellPtblRVData>(cell, items_from);
      pd->SAD = sad;
      pd->BackgroundColor = GetCellEffectiveColor(cell);
      pd->DrawBackgroundFlag = true;
      pd->Transparent = cell->Color == clNone;
      info->PrintLayout.PrintCells.push_back(std::move(pd));
    }
  return info;
}

void TRVTableItemInfo::Print(TCanvas& canvas, int32_t x, int32_t y, bool preview, bool correction,
                             TRVTablePrintInfo& info, int32_t part, int32_t color_mode) {
  // Points into the print record for the time of this call. The printing branches of PaintTable
  // and PaintCell dereference it, and it is cleared on both ways out so that the next painting on
  // the screen does not see it.
  PrintScale = &info.SAD;
  try {
    int32_t first = 0, count = RowCount();
    bool heading = false;
    // A negative part prints the whole table, where the heading rows come in their normal place
    // and are not repeated.
    if (part >= 0) {
      TRVTablePrintPart* p = info.Part(part);
      first = p->StartRow;
      count = p->RowCount;
      heading = info.RepeatHeadings;
    }
    uint32_t state = 8;
    if (preview) state |= 16;
    if (correction) state |= 32;
    // Its place on the page may lie as far below as a page start can (RVPageBounds).
    const int32_t right = RVPageBounds(int64_t{x} + info.PrintLayout.TableWidth);
    // The clip spans the height of the whole table even for a single part; PaintTable works out
    // the shorter frame of the part itself.
    const TRect clip{x, y, right, RVPageBounds(int64_t{y} + info.PrintLayout.TableHeight)};
    PaintTable(x, right, y, first, count, canvas, state, nullptr, info.PrintLayout, heading, clip, color_mode);
  } catch (...) {
    PrintScale = nullptr;
    throw;
  }
  PrintScale = nullptr;
}

bool TRVTableItemInfo::CreatePrintingDrawItem(TCustomRVData* printable, const TRVScreenAndDevice& sad,
                                              std::unique_ptr<TRVDrawLineInfo>& out) {
  auto* formatted = dynamic_cast<TCustomRVFormattedData*>(printable);
  std::unique_ptr<TRVTablePrintInfo> info = CreatePrintingDrawItem(formatted ? formatted->GetCanvas() : nullptr, sad);
  // The cells print through the printable document the table is printed in (the one a
  // printed cell holding this table prints through).
  TCustomPrintableRVData* printer = dynamic_cast<TCustomPrintableRVData*>(printable);
  // For a table inside a printed cell, printable is that cell's document, and the printer is
  // handed on from it. Nested tables at any depth thus reach the printable document of the page.
  if (auto* cell = dynamic_cast<TCellPtblRVData*>(printable)) printer = cell->Printer;
  for (auto& pd : info->PrintLayout.PrintCells)
    if (pd) pd->Printer = printer;
  out = std::move(info);
  return true;
}

bool TRVTableItemInfo::Print(TCanvas& canvas, int32_t x, int32_t y, int32_t, bool preview, bool correction,
                             const TRVScreenAndDevice&, TRVDrawLineInfo* dli, int32_t part, int32_t color_mode) {
  auto* info = dynamic_cast<TRVTablePrintInfo*>(dli);
  // Laid out without a print record: there is no printer layout to draw.
  if (!info) return false;
  // A table that was not split prints whole whatever part the page names.
  if (info->PartsList.empty()) part = -1;
  // Part numbers come from the page records, so one past the end means that pages and parts no
  // longer agree.
  if (part >= static_cast<int32_t>(info->PartsList.size())) throw EDocViewError("Internal printing error");
  Print(canvas, x, y, preview, correction, *info, part, color_mode);
  return true;
}

void TRVTableItemInfo::DrawBackgroundForPrinting(TCanvas& canvas, const TRect& rect, int32_t mode, int32_t color_mode,
                                                 const TRect& table_rect) {
  // Mode 0 draws nothing, another value draws the table's background into rect, and 2 adds the
  // colour of the cell being printed. table_rect says where the table lies in the same
  // coordinates, so the picture lines up with the rest of the table.
  if (mode == 0) return;
  auto back_color = [&](TColor c) {
    if (c == clNone) return static_cast<TColor>(clNone);
    return PrintOptions.Contains(rvtoWhiteBackground) ? static_cast<TColor>(clWhite)
                                                      : RV_BackColorForPrintMode(c, color_mode);
  };
  const TColor back = back_color(Color);
  const int32_t tw = table_rect.Right - table_rect.Left, th = table_rect.Bottom - table_rect.Top;
  if (Background && Background->HasVisibleImage()) {
    Background->Draw(canvas, rect, true, back, th, tw, table_rect.Top, table_rect.Left, 0, 0);
  } else if (back != clNone) {
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(back);
    canvas.FillRect(rect);
  }
  if (mode == 2 && PrintingCell) {
    const TColor cell_back = back_color(PrintingCell->Color);
    if (cell_back != clNone) {
      // The stored rectangle is relative to the table, so it is moved by the table's place here
      // and cut to the area asked for.
      TRect r = PrintingCellRect;
      r.Left += table_rect.Left;
      r.Right += table_rect.Left;
      r.Top += table_rect.Top;
      r.Bottom += table_rect.Top;
      canvas.Brush().SetStyle(bsSolid);
      canvas.Brush().SetColor(cell_back);
      canvas.FillRect(Intersect(r, rect));
    }
  }
}

// ---- Row groups
// ------------------------------------------------------------------------------------

bool TRVTableItemInfo::IsRowGroupEnd(int32_t row) const {
  // A row ends a group if no cell covering it goes on below. A cell from row 3 with RowSpan 2
  // reaches row 3 + 2 - 1 = 4, so row 3 is not an end but row 4 can be.
  for (int32_t c = 0; c < ColCount(); ++c) {
    int32_t mr = 0, mc = 0;
    TRVTableCellData* cell = GetMainCell(row, c, mr, mc);
    if (cell && mr + cell->RowSpan - 1 > row) return false;
  }
  return true;
}

int32_t TRVTableItemInfo::RowGroupLastRow(int32_t row) const {
  // The loop's bound grows while it runs, which follows chains of merged cells. If one cell joins
  // rows 0 and 1 and another rows 1 to 3, starting at row 0 gives first 1 and then 3. A span past
  // the grid is cut to the last row.
  int32_t last = row;
  for (int32_t r = row; r <= last && r < RowCount(); ++r)
    for (int32_t c = 0; c < ColCount(); ++c) {
      int32_t mr = 0, mc = 0;
      if (TRVTableCellData* cell = GetMainCell(r, c, mr, mc)) last = std::max(last, mr + cell->RowSpan - 1);
    }
  return std::min(last, RowCount() - 1);
}

int32_t TRVTableItemInfo::RowGroupFirstRow(int32_t row) const {
  // The same walk upwards: with those two cells, starting at row 3 leads to row 1 and from there
  // to row 0.
  int32_t first = row;
  for (int32_t r = row; r >= first && r >= 0; --r)
    for (int32_t c = 0; c < ColCount(); ++c) {
      int32_t mr = 0, mc = 0;
      if (GetMainCell(r, c, mr, mc)) first = std::min(first, mr);
    }
  return first;
}

bool TRVTableItemInfo::HeadingRowsPrintable() const {
  // Heading rows can be repeated only if no merged cell joins them to the body, since such a cell
  // would be torn apart on the following pages.
  const int32_t h = std::min(HeadingRowCount, RowCount());
  if (h <= 0) return false;
  return IsRowGroupEnd(h - 1);
}

bool TRVTableItemInfo::RowsHavePageBreak(int32_t first_row, int32_t last_row) const {
  // By default the search starts at the second body row: with one heading row that is row 2. A
  // break before the first body row has no rows in front of it to cut off, so it does not count.
  if (first_row < 0) first_row = HeadingRowCount + 1;
  if (last_row < 0) last_row = RowCount() - 1;
  for (int32_t r = std::max(first_row, 0); r <= last_row && r < RowCount(); ++r)
    if (grid_->GetItem(r)->PageBreakBefore) return true;
  return false;
}

// ---- Print record
// ----------------------------------------------------------------------------------

TRVTablePrintInfo::TRVTablePrintInfo(TRVTableItemInfo* table, const TRVScreenAndDevice& sad)
    : Table(table), RepeatHeadings(table->HeadingRowsPrintable()), SAD(sad) {}

int32_t TRVTablePrintInfo::FirstBodyRow() const {
  // Without repeated headings the body starts at row 0 and the heading rows are split like others.
  // The count is limited to the rows of the layout, so the result can equal n, which callers treat
  // as having no body.
  const int32_t n = static_cast<int32_t>(PrintLayout.RowTops.size());
  return RepeatHeadings ? std::min(Table->HeadingRowCount, n) : 0;
}

int32_t TRVTablePrintInfo::Overhead() const {
  // The height every part carries besides its own rows: the layout above the first body row,
  // headings included, plus the band below the last row. With tops 3, 25, 47, 69, heights of 20,
  // TableHeight 92 and one heading row it is 25 + 3 = 28. The layout must have at least one row,
  // since the last one is indexed.
  const auto& s = PrintLayout.RowTops;
  const auto& h = PrintLayout.RowContentHeights;
  const size_t n = s.size();
  const size_t b = static_cast<size_t>(FirstBodyRow());
  const int32_t start_b = b < n ? s[b] : PrintLayout.TableHeight;
  return RV_LayoutSum(start_b, PrintLayout.TableHeight, -(int64_t{s[n - 1]} + h[n - 1]));
}

bool TRVTablePrintInfo::InitSplit() {
  const int32_t n = static_cast<int32_t>(PrintLayout.RowTops.size());
  if (n == 0) return false;
  // Even when splitting rows is turned off, a page break inside the body makes the table
  // splittable.
  if (!Table->PrintOptions.Contains(rvtoRowsSplit) && !Table->RowsHavePageBreak(-1, -1)) return false;
  if (RepeatHeadings && Table->HeadingRowCount >= n) return false;
  auto part = std::make_unique<TRVTablePrintPart>();
  // The first part starts after the repeated headings, not at row 0. Print then paints the
  // headings above it as it does for later parts, so the full TableHeight is right for it while it
  // still holds the whole body.
  part->StartRow = FirstBodyRow();
  part->RowCount = n - part->StartRow;
  part->Height = PrintLayout.TableHeight;
  PartsList.clear();
  PartsList.push_back(std::move(part));
  return true;
}

bool TRVTablePrintInfo::CanSplitFirst(int32_t y) {
  const int32_t n = static_cast<int32_t>(PrintLayout.RowTops.size());
  const int32_t b = FirstBodyRow();
  if (n == 0 || (RepeatHeadings && b == n)) return false;
  // The first group has to fit as a whole, together with the overhead. With an overhead of 28 and
  // a single row of 20, y must be more than 48; an exact fit does not count.
  const int32_t m = Table->RowGroupLastRow(b);
  const auto& s = PrintLayout.RowTops;
  const auto& h = PrintLayout.RowContentHeights;
  return int64_t{s[static_cast<size_t>(m)]} + h[static_cast<size_t>(m)] <
         (int64_t{y} - Overhead()) + s[static_cast<size_t>(b)];
}

bool TRVTablePrintInfo::SplitAt(int32_t y) {
  if (PartsList.empty()) throw EDocViewError("Internal printing error");
  // Only the last part is cut, and it always reaches to the last row of the table. The remaining
  // height can therefore be worked out from the end of the layout.
  TRVTablePrintPart* p = Part(static_cast<int32_t>(PartsList.size()) - 1);
  if (p->RowCount == 1) return false;
  const int32_t n = static_cast<int32_t>(PrintLayout.RowTops.size());
  const auto& s = PrintLayout.RowTops;
  const auto& h = PrintLayout.RowContentHeights;
  auto at = [](const std::vector<int32_t>& v, int32_t i) { return v[static_cast<size_t>(i)]; };
  auto has_break = [&](int32_t r) { return Table->Rows().GetItem(r)->PageBreakBefore; };
  // A part that fits is cut only at a page break the walk below honours (a flagged row that ends
  // its row group); a flag inside rows joined by a merged cell would leave it nothing to cut.
  if (y >= p->Height) {
    bool any = false;
    for (int32_t r = p->StartRow + 1; r < p->StartRow + p->RowCount && !any; ++r)
      any = has_break(r) && Table->IsRowGroupEnd(r);
    if (!any) return false;
  }
  const int32_t b = FirstBodyRow();
  if (RepeatHeadings && b == n) return false;
  const int64_t overhead = Overhead();
  // Turns the space on the page into a position in the layout. With an overhead of 28, a part
  // starting at top 25 and y 75, rows must end before 75 - 28 + 25 = 72.
  const int64_t limit = (y - overhead) + at(s, p->StartRow);
  // The walk starts at the part's second row: the first stays in the part even if it does not fit,
  // otherwise the pagination would make no progress.
  int32_t i = p->StartRow + 1, j = 1;
  while (j < p->RowCount) {
    // Stops at the first row that reaches the limit or starts a new page. With tops 25, 47, 69 and
    // heights of 20 for rows 1 to 3 and a limit of 72, row 2 ends at 67 and stays, row 3 ends at
    // 89 and becomes the cut.
    if (int64_t{at(s, i)} + at(h, i) >= limit || (has_break(i) && Table->IsRowGroupEnd(i))) break;
    ++i;
    ++j;
  }
  if (j >= p->RowCount) throw EDocViewError("Internal printing error");
  // Moves the cut up to the start of the group, so that merged cells stay whole. If this leaves
  // nothing before the cut, the first group is kept complete although it may be taller than the
  // space; if that group is the whole part, there is nothing to cut.
  int32_t cut = Table->RowGroupFirstRow(i);
  if (p->StartRow + 1 >= cut) cut = Table->RowGroupLastRow(p->StartRow) + 1;
  const int32_t keep = cut - p->StartRow;
  if (keep > p->RowCount) throw EDocViewError("Internal printing error");
  if (keep == p->RowCount) return false;
  // Every part carries the overhead (repeated heading rows, borders): the parts together may
  // pass the table's height. A printing component adds them up to place its pages, so they stay
  // within the layout's range together: a cut that would take them past it is not made, and
  // the rest of the table stays in the last part.
  const int64_t kept_height = overhead + at(s, cut - 1) + at(h, cut - 1) - at(s, p->StartRow);
  // In the example above the kept part is 28 + 67 - 25 = 70 high and the rest 28 + 89 - 69 = 48.
  // Both carry the overhead, so together they exceed the 92 of the uncut table.
  const int64_t rest_height = overhead + at(s, n - 1) + at(h, n - 1) - at(s, cut);
  int64_t before = 0;
  for (size_t k = 0; k + 1 < PartsList.size(); ++k) before += PartsList[k]->Height;
  if (before + kept_height + rest_height > RVLayoutBounds.Max) return false;
  // The part is changed only after the last check that can refuse the cut, so a false result
  // leaves the list of parts as it was.
  p->RowCount = keep;
  p->Height = static_cast<int32_t>(kept_height);
  auto next = std::make_unique<TRVTablePrintPart>();
  next->StartRow = cut;
  next->RowCount = n - cut;
  next->Height = static_cast<int32_t>(rest_height);
  PartsList.push_back(std::move(next));
  return true;
}

}  // namespace pelvar
