// Painting a formatted document: paragraph backgrounds and borders, text in its draw
// states, non-text items, page-break and checkpoint marks, paragraph marks and word
// painters.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include "richtext/model/RVUni.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/view/CRVFData.h"
#include "richtext/view/RVBack.h"
#include "richtext/view/RVBiDi.h"

namespace pelvar {

// Working state of one PaintTo call, passed by reference to its helpers. PaintTo fills it,
// PaintParaBackgrounds lowers Last, and the text and mark helpers read or reset LastStyle. Nothing
// in it outlives the call.
struct TCustomRVFormattedData::PaintCtx {
  TCanvas* Canvas;
  TRVStyle* Style;
  // Subtracting these turns a document position into a canvas position. With rect.Left 10 and a
  // scroll offset of 100, XShift is 110, so document x 150 is drawn at 40.
  int32_t XShift, YShift;
  TRect DocRect;   // the paint rectangle in document coordinates
  TRect ClipRect;  // Rect moved to (0, 0)
  int32_t First, Last;
  // The text style the canvas is set up for. Code that may disturb the font or brush sets it to
  // -1, which makes the next text item apply its style again.
  int32_t LastStyle = -1;
  bool Focused = false;
  bool Special = false;
  // A negative SD means no selection. Offsets in text count from 1 and EO is exclusive: SO 3 and
  // EO 6 in one draw item select characters 3 to 5.
  int32_t SD, SO, ED, EO;  // normalised selection in draw-item terms
  bool Complete = false;
  // Vertical extent of the current screen line in document coordinates, used to fill full-height
  // selection. It is worked out at the draw item that starts the line and is meaningful while
  // BandValid is set.
  int32_t BandTop = 0, BandBottom = 0;
  bool BandValid = false;
  TRVBiDiMode ItemBiDi = rvbdUnspecified;
  bool Hover = false;
  int32_t StyleNo = 0;
};

// Nearest-pixel scaling. The loops are clipped to the image, but sampling stays relative to dest's
// own corner, so a destination partly outside the image is cut and not shifted. Stretching 2
// source pixels over 4, x = 3 reads source pixel 3 * 2 / 4 = 1.
void TRVBitmapCanvas::DevStretchPixels(const TRect& dest, const TPixelImage& src, const TRect& sr) {
  const int32_t dw = dest.Right - dest.Left, dh = dest.Bottom - dest.Top;
  if (dw <= 0 || dh <= 0) return;
  for (int32_t y = std::max(dest.Top, 0); y < std::min(dest.Bottom, image_.Height); ++y)
    for (int32_t x = std::max(dest.Left, 0); x < std::min(dest.Right, image_.Width); ++x) {
      const int32_t sx = sr.Left + (x - dest.Left) * (sr.Right - sr.Left) / dw;
      const int32_t sy = sr.Top + (y - dest.Top) * (sr.Bottom - sr.Top) / dh;
      image_.Set(x, y, src.At(sx, sy));
    }
}

// TColor keeps red in its low byte while the image wants opaque ARGB, so red and blue change
// places: 0x0000FF becomes 0xFFFF0000. The brush style is ignored and the fill is solid.
void TRVBitmapCanvas::DevFillRect(const TRect& r, TColor rgb, TBrushStyle) {
  for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, image_.Height); ++y)
    for (int32_t x = std::max(r.Left, 0); x < std::min(r.Right, image_.Width); ++x)
      image_.Set(x, y,
                 0xFF000000u | ((static_cast<uint32_t>(rgb) & 0xFF) << 16) | (static_cast<uint32_t>(rgb) & 0xFF00) |
                     ((static_cast<uint32_t>(rgb) >> 16) & 0xFF));
}

// Gives the box in document coordinates, taken from the item's first draw item. For text wrapped
// over several lines that is the first piece alone. Returns false, leaving rect alone, when the
// item has no draw item yet.
bool TCustomRVFormattedData::GetItemBox(int32_t item_no, TRect& rect) {
  int32_t d = -1;
  GetFirstDrawItemOfItem(item_no, d);
  if (d < 0 || d >= DrawLines.Count()) return false;
  TRVDrawLineInfo* dl = DrawLines[d];
  auto* nt = dynamic_cast<TRVNonTextItemInfo*>(GetItem(item_no));
  const int32_t w = nt ? nt->GetWidth() : dl->Width, h = nt ? nt->GetHeight() : dl->Height;
  rect = TRect{dl->Left, dl->Top, dl->Left + w, dl->Top + h};
  return true;
}

// Looks for what lies behind an item, nearest layer first: the paragraph's colour, then the
// document's colour, then a picture background rendered into a new bitmap. With full set, rect is
// replaced by the item's box, but just in the picture case; the early returns leave it as passed
// in.
void TCustomRVFormattedData::GetItemBackground(int32_t item_no, TRect& rect, bool full, TColor& color,
                                               std::unique_ptr<TRVBitmap>& bitmap, bool& use_bitmap) {
  TRVStyle* style = GetRVStyle();
  color = style->ParaStyles()->Items(GetItem(item_no)->ParaNo)->Background().Color;
  use_bitmap = false;
  if (color != clNone) return;
  color = GetColor();
  TRVBackground* back = GetBackground();
  if (!back || back->Style == bsNoBitmap) return;
  TRect box{};
  if (!GetItemBox(item_no, box)) return;
  use_bitmap = true;
  if (full) rect = box;
  // An empty rectangle still gives a bitmap of at least 1 by 1.
  const int32_t w = std::max(rect.Right - rect.Left, 1), h = std::max(rect.Bottom - rect.Top, 1);
  auto argb = [](TColor c) {
    const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(c));
    return 0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  };
  bitmap = std::make_unique<TRVBitmap>(w, h, argb(color));
  // Drawn into the bitmap, shifted as the screen shows that place.
  TRVBitmapCanvas canvas(bitmap->Image);
  const TRect screen{rect.Left - GetHOffs(), rect.Top - GetVOffs(), rect.Right - GetHOffs(), rect.Bottom - GetVOffs()};
  DrawBackground(canvas, screen);
}

// Jump areas are kept in document coordinates, so the scroll offsets are taken off before
// invalidating. The loop goes on after a match because several areas can carry the same id. The 5
// pixel margin takes in drawing that reaches past the area itself.
void TCustomRVFormattedData::InvalidateJump(int32_t jump_id) {
  TRVStyle* style = GetRVStyle();
  if (style && style->FullRedraw) {
    InvalidateRectangle(TRect{0, 0, GetAreaWidth(), GetAreaHeight()});
  } else {
    for (const auto& j : Jumps)
      if (j->Id == jump_id)
        InvalidateRectangle(TRect{j->Left - 5 - GetHOffs(), j->Top - 5 - GetVOffs(), j->Left + j->Width + 5 - GetHOffs(),
                                  j->Top + j->Height + 5 - GetVOffs()});
  }
  UpdateView();
}

int32_t TCustomRVFormattedData::GetRVFBackgroundStyle(TRVBackground* background) {
  return background ? static_cast<int32_t>(background->Style) : 0;
}

// Returns a new picture owned by the caller, or null when there is no background, its image is not
// a TRVBitmap, or the bitmap is empty.
std::unique_ptr<TGraphic> TCustomRVFormattedData::GetRVFBackgroundPicture(TRVBackground* background) {
  auto* bitmap = background ? dynamic_cast<TRVBitmap*>(background->Image()) : nullptr;
  if (!bitmap || bitmap->Empty()) return nullptr;
  auto picture = std::make_unique<TBitmap>();
  picture->Image = bitmap->Image;
  return picture;
}

// The style is set before the picture is looked at, so a null or unsuitable picture still changes
// the style and leaves the present image in place. A number outside the known styles becomes
// bsNoBitmap.
void TCustomRVFormattedData::SetRVFBackground(TRVBackground* background, int32_t style,
                                             std::unique_ptr<TGraphic> picture) {
  if (!background) return;
  background->Style = style >= bsNoBitmap && style <= bsBottomRight ? static_cast<TBackgroundStyle>(style) : bsNoBitmap;
  auto* read = dynamic_cast<TBitmap*>(picture.get());
  if (!read) return;
  // An existing bitmap object is refilled in place; another kind of image, or none, is replaced by
  // a new bitmap handed over to the background.
  if (auto* bitmap = dynamic_cast<TRVBitmap*>(background->Image())) {
    bitmap->Image = read->Image;
  } else {
    auto own = std::make_unique<TRVBitmap>();
    own->Image = read->Image;
    background->SetImage(std::move(own));
  }
}

// True while the link is to be drawn hovered. Both conditions are needed: the hover flag is on and
// the link last under the pointer is this one.
bool TCustomRVFormattedData::IsJumpHoverDrawn(int32_t jump_id) {
  if (jump_id < 0) return false;
  // A cell's links are hovered through the control's document while its hyperlinks are
  // active (its areas are the control's).
  auto* root = dynamic_cast<TCustomRVFormattedData*>(GetRootData());
  if (root && root != this)
    return (root->GetFlags() & rvflJumps) && (root->State & rvstHoverDrawn) && root->LastJumpMovedAbove == jump_id;
  return (State & rvstHoverDrawn) && LastJumpMovedAbove == jump_id;
}

void TCustomRVFormattedData::ClearHoverAndRepaint() {
  if (!(GetFlags() & rvflJumps)) return;
  // The id is saved and the hover state cleared before InvalidateJump, which ends in UpdateView. A
  // repaint brought on there must already find IsJumpHoverDrawn false, or the link would be drawn
  // hovered again.
  const int32_t id = LastJumpMovedAbove;
  LastJumpMovedAbove = -1;
  State &= ~rvstHoverDrawn;
  if (id >= 0) InvalidateJump(id);
}

// The selection is stored in draw items, so the document must be formatted first; without items or
// draw lines nothing happens. Partial selections inside items are dropped beforehand, so they
// don't stand beside the new one.
void TCustomRVFormattedData::SelectAll() {
  if (ItemCount() == 0 || DrawLines.Count() == 0) return;
  // An open cell editor stays: what the selection is written as carries the text it holds.
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetItem(i)->IsPartiallySelected()) GetItem(i)->DeselectPartial();
  FSelStartNo = 0;
  FSelStartOffs = GetOffsBeforeDrawItem(0);
  FSelEndNo = DrawLines.Count() - 1;
  FSelEndOffs = GetOffsAfterDrawItem(FSelEndNo);
  // A program following the selection (its Copy command) hears of the new one.
  SelectionChanged(true);
  DoSelect();
}

// The result tells the caller whether there were breaks to remove, and so whether the view may
// need repainting.
bool TCustomRVFormattedData::ClearSoftPageBreaks() {
  const bool had = SoftPageBreaks != nullptr;
  SoftPageBreaks.reset();
  return had;
}

// Draw items on one screen line can start at different heights, so the smallest top is taken. With
// tops of 40 and 32 the line starts at 32, and a page-break mark placed there does not cut through
// the taller item.
int32_t TCustomRVFormattedData::LineTop(int32_t d_item_no) {
  int32_t f, l;
  GetScreenLineBounds(d_item_no, f, l);
  int32_t t = INT32_MAX;
  for (int32_t i = f; i <= l; ++i) t = std::min(t, DrawLines[i]->Top);
  return t;
}

void TCustomRVFormattedData::DrawBackground(TCanvas& canvas, const TRect& rect) {
  int32_t ox, oy;
  GetOriginEx(ox, oy);
  TRVBackground* back = GetBackground();
  if (back) {
    back->Draw(canvas, rect, false, GetColor(), GetAreaHeight(), GetAreaWidth(), 0, 0, GetVOffs() + oy,
               GetHOffs() + ox);
  } else if (GetColor() != clNone) {
    // Without a background object the canvas origin stands for rect's corner, so the fill starts
    // at (0, 0) and takes just the size from rect. With colour clNone nothing is drawn.
    canvas.Brush().SetColor(GetColor());
    canvas.Brush().SetStyle(bsSolid);
    canvas.FillRect(TRect{0, 0, rect.Right - rect.Left, rect.Bottom - rect.Top});
  }
}

// Draws backgrounds and borders paragraph by paragraph and, on the way, lowers c.Last to where
// painting may stop. PaintTo therefore has to call it before its own loops over draw items.
void TCustomRVFormattedData::PaintParaBackgrounds(PaintCtx& c) {
  const int32_t n = DrawLines.Count();
  int32_t i = c.First;
  // A draw item starts a paragraph when it is the first of its item and that item starts one;
  // later lines of a wrapped item don't count. The walk back from c.First is needed because a
  // paragraph's box must be measured from its first line even when that line is above the
  // rectangle.
  auto is_para_start_d = [&](int32_t d) {
    return d == 0 || (DrawLines[d - 1]->ItemNo != DrawLines[d]->ItemNo && GetItem(DrawLines[d]->ItemNo)->IsParaStart());
  };
  while (i > 0 && !is_para_start_d(i)) --i;
  bool passed = false;
  while (i < n) {
    // One paragraph: i .. j-1.
    int32_t j = i + 1;
    while (j < n && !is_para_start_d(j)) ++j;
    const int32_t item_no = DrawLines[i]->ItemNo;
    TCustomRVItemInfo* item = GetItem(item_no);
    TParaInfo* p = c.Style->ParaStyles()->Items(item->ParaNo);
    // Cut below the rectangle.
    int32_t cut = -1;
    // Once a draw item starts below the rectangle, the next line start within the paragraph
    // becomes the cut. This spares painting the rest of a long paragraph, and is done just when
    // GetMaxTextWidth is 0. The background still covers the whole paragraph, as its box is
    // measured to j.
    for (int32_t k = i; k < j; ++k) {
      if (DrawLines[k]->Top > c.DocRect.Bottom) passed = true;
      if (passed && k > i && DrawLines[k]->FromNewLine && GetMaxTextWidth() == 0) {
        cut = k;
        break;
      }
    }
    // A paragraph with neither border nor colour is skipped unless OnDrawParaBack is set, since
    // the handler may draw something of its own.
    if (item->StyleNo != rvsBreak &&
        !(p->Border().Style == rvbNone && p->Background().Color == clNone && !c.Style->OnDrawParaBack)) {
      TRect r;
      // A negative first-line indent hangs out to the left, so the box is widened to hold it:
      // margin 5, left indent 40 and first indent -20 give 25. A positive one does not move the
      // edge.
      r.Left = GetLeftMargin() + p->LeftIndent + (p->FirstIndent < 0 ? p->FirstIndent : 0);
      if (GetOptions().Contains(rvoClientTextWidth))
        r.Right = GetAreaWidth() - (GetRightMargin() + p->RightIndent);
      else if (GetMaxTextWidth() < 1)
        r.Right = GetDocumentAreaWidth() - (GetRightMargin() + p->RightIndent);
      else
        r.Right = GetLeftMargin() + GetMaxTextWidth() - p->RightIndent;
      r.Top = INT32_MAX;
      r.Bottom = INT32_MIN;
      for (int32_t k = i; k < j; ++k) {
        TRVDrawLineInfo* d = DrawLines[k];
        // Content wider than the nominal text width pushes the right edge out, so the border does
        // not cross it.
        r.Right = std::max(r.Right, d->Left + d->Width);
        r.Top = std::min(r.Top, d->Top);
        r.Bottom = std::max(r.Bottom, d->Top + d->Height + d->ExtraSpaceBelow);
      }
      r.Left -= c.XShift;
      r.Right -= c.XShift;
      r.Top -= c.YShift;
      r.Bottom -= c.YShift;
      // The background works on a copy, so whatever PrepareDrawScaled does to it, the border is
      // still drawn from the measured box.
      TRect grown = r;
      TRVScreenAndDevice sad;
      p->Background().PrepareDrawScaled(grown, sad);
      // DrawParaBack can call a program's handler, so the document and item being drawn are
      // recorded in the style first.
      c.Style->DrawingRVData = this;
      c.Style->DrawingItemNo = DrawLines[j - 1]->ItemNo;
      c.Style->DrawParaBack(*c.Canvas, item->ParaNo, grown, false, 0);
      p->Border().DrawScaled(r, *c.Canvas, 0, sad);
    }
    if (cut >= 0) {
      c.Last = std::min(c.Last, cut);
      return;
    }
    if (passed) {
      c.Last = std::min(c.Last, std::max(j, c.First));
      if (j >= n) c.Last = n - 1;
      return;
    }
    i = j;
  }
}

// Draws part or the whole of draw item j. The x passed in is a document position that leaves out
// SpaceBefore, and s is the 1-based index of the piece's first character within the draw item. The
// text style must already be applied to the canvas.
void TCustomRVFormattedData::PaintTextPiece(PaintCtx& c, int32_t j, int32_t x, int32_t width, const AnsiString& text,
                                            bool selected, bool at_start, bool at_end, int32_t s) {
  TRVDrawLineInfo* d = DrawLines[j];
  TRVTextDrawStates state;
  if (c.Focused) state.Include(rvtsControlFocused);
  if (selected) state.Include(rvtsSelected);
  if (c.Hover) state.Include(rvtsHover);
  if (c.Style->OnDrawStyleText) {
    // Start and end states are collected just for the handler. The item ends here when Offs +
    // Length is one past its length: 10 characters with a last piece at Offs 7, Length 4 give 11 =
    // 10 + 1.
    if (at_start) {
      state.Include(rvtsDrawItemStart);
      if (d->Offs == 1) state.Include(rvtsItemStart);
    }
    if (at_end) {
      state.Include(rvtsDrawItemEnd);
      if (d->Offs + d->Length == ItemLength(d->ItemNo) + 1) state.Include(rvtsItemEnd);
    }
  }
  c.Style->ApplyStyleColor(*c.Canvas, c.StyleNo, state, false, 0);
  // A piece from the draw item's start covers the gap before the text too (its fill, its
  // overline), whether it is the whole draw item or the part before a selection.
  int32_t space_before;
  if (at_start) {
    space_before = d->SpaceBefore;
    width += d->SpaceBefore;
  } else {
    // A later piece starts after the gap. With Left 100, 30 pixels of text before it and
    // SpaceBefore 6, it is drawn at 136.
    x += d->SpaceBefore;
    space_before = 0;
  }
  AnsiString t = text;
  if (c.Special) {
    state.Include(rvtsSpecialCharacters);
    if (ShowSwallowedSpaces && at_end) {
      // Spaces at a wrap can belong to no draw item. They are recognised by a hole in the offsets:
      // a piece with Offs 1 and Length 5 followed by one at Offs 7 has swallowed character 6. One
      // space is then added to the drawn text to make it visible.
      const bool swallowed = d->Offs + d->Length - 1 < ItemLength(d->ItemNo) &&
                             (j + 1 >= DrawLines.Count() || DrawLines[j + 1]->ItemNo != d->ItemNo ||
                              DrawLines[j + 1]->Offs != d->Offs + d->Length);
      // Where the selection ends in this draw item the added space is left out of the selected
      // piece, unless the whole document counts as selected. In a Unicode item a space takes two
      // bytes.
      if (swallowed && (!selected || c.Complete || j != c.ED))
        t += IsUnicodeItem(d->ItemNo) ? AnsiString(" \0", 2) : AnsiString(" ");
    }
  }
  // Fills the full line height behind selected text, one pixel wider on both sides. It uses the
  // brush as ApplyStyleColor left it, so it must come after that call and before the text.
  if (c.Style->SelectionStyle == rvssLines && selected && width > 0 && c.BandValid)
    c.Canvas->FillRect(TRect{x - c.XShift - 1, c.BandTop - c.YShift, x - c.XShift + width + 1, c.BandBottom - c.YShift});
  TRVItemPieceReading reading(*this, *c.Canvas, d->ItemNo, d->Offs + s - 1);
  c.Style->DrawStyleText(t, *c.Canvas, d->ItemNo, d->Offs + s - 1, c.StyleNo, this, space_before, x - c.XShift,
                         d->Top - c.YShift, width, d->Height, state, false, false, 0, c.ItemBiDi);
}

// Draws the mark after draw item j if an item ends there and the next one begins a new line. Lines
// wrapped inside one item get no mark.
void TCustomRVFormattedData::PaintParaMark(PaintCtx& c, int32_t j) {
  const int32_t n = DrawLines.Count();
  const bool last_of_line = j == n - 1 || (DrawLines[j + 1]->ItemNo != DrawLines[j]->ItemNo &&
                                           IsFromNewLine(DrawLines[j + 1]->ItemNo));
  if (!last_of_line) return;
  TRVDrawLineInfo* d = DrawLines[j];
  // After a non-text item no style may be current, so style 0 supplies the font.
  const int32_t style = c.LastStyle < 0 ? 0 : c.LastStyle;
  c.Style->ApplyStyle(*c.Canvas, style, c.ItemBiDi, (GetFlags() & rvflCustomPPI) != 0);
  c.Style->ApplyStyleColor(*c.Canvas, style, TRVTextDrawStates(), false, 0);
  c.LastStyle = style;
  TFont& f = c.Canvas->Font();
  const AnsiString upper = [&] {
    AnsiString u = f.Name();
    for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
  }();
  // Symbol fonts show their own signs for ordinary codes, so the paragraph mark needs a text font.
  // As the canvas font then no longer matches the style, LastStyle is reset.
  if (f.Charset() == SYMBOL_CHARSET || upper == "SYMBOL" || upper == "WINGDINGS") {
    f.SetName("Arial");
    f.SetCharset(DEFAULT_CHARSET);
    c.LastStyle = -1;
  }
  AnsiString mark("\xB6");
  // A new line that does not begin a paragraph is a line break inside one, and gets a different
  // sign taken from the Symbol font.
  const bool para_end = j == n - 1 || GetItem(DrawLines[j + 1]->ItemNo)->IsParaStart();
  if (!para_end) {
    mark = AnsiString("\xBF");
    f.SetName("Symbol");
    f.SetCharset(SYMBOL_CHARSET);
    c.LastStyle = -1;
  }
  // The mark is a sign of the process's ANSI code page, whatever the document's code page
  // (which the canvas reads the style's text in) is.
  const TCanvas::TNarrowDecoder document_reading = c.Canvas->DefaultCharsetDecoder();
  c.Canvas->SetDefaultCharsetDecoder(nullptr);
  const TSize sz = c.Canvas->TextExtent(mark);
  const bool rtl = GetParaBiDiMode(GetItem(d->ItemNo)->ParaNo) == rvbdRightToLeft;
  // The mark follows the reading direction: right of the item, or left of it in a right-to-left
  // paragraph. It rests on the item's bottom edge: Top 100, Height 20 and a mark 16 high give y
  // 104.
  const int32_t x = rtl ? d->Left - sz.cx : d->Left + d->Width;
  const int32_t y = d->Top + d->Height - sz.cy;
  c.Canvas->Brush().SetStyle(bsClear);
  c.Canvas->TextOut(x - c.XShift, y - c.YShift, mark);
  // Without putting the decoder back, the text painted after this mark would be read in the wrong
  // code page.
  c.Canvas->SetDefaultCharsetDecoder(document_reading);
}

// Paints the part of the view given by rect onto a canvas whose origin is rect's top left corner.
// Layers go from back to front: paragraph backgrounds, text backgrounds, soft page breaks, the
// items, word painters, then the trailing checkpoint and AfterPaint. Without a style nothing is
// drawn.
void TCustomRVFormattedData::PaintTo(TCanvas& canvas, const TRect& rect) {
  TRVStyle* style = GetRVStyle();
  if (!style) return;
  PaintCtx c;
  c.Canvas = &canvas;
  c.Style = style;
  GetSelDrawItemBounds(c.SD, c.ED, c.SO, c.EO, true);
  c.XShift = rect.Left + GetHOffs();
  c.YShift = rect.Top + GetVOffs();
  c.DocRect = TRect{rect.Left + GetHOffs(), rect.Top + GetVOffs(), rect.Right + GetHOffs(), rect.Bottom + GetVOffs()};
  c.ClipRect = TRect{0, 0, rect.Right - rect.Left, rect.Bottom - rect.Top};
  canvas.Brush().SetStyle(bsClear);
  c.Focused = IsFocused();
  c.Special = GetOptions().Contains(rvoShowSpecialCharacters);
  c.Complete = (State & rvstCompletelySelected) != 0;
  const int32_t n = DrawLines.Count();
  const uint16_t flags = GetFlags();
  if (n > 0) {
    c.First = FindDrawItemByY(c.DocRect.Top, 1);
    c.Last = n - 1;
    PaintParaBackgrounds(c);
    if (c.Last < c.First) c.Last = c.First;
    // Text backgrounds.
    if (style->OnDrawTextBack) {
      // A pass of its own before the items, so that a background drawn for one item cannot cover
      // the text of its neighbour.
      for (int32_t j = c.First; j <= c.Last; ++j) {
        TRVDrawLineInfo* d = DrawLines[j];
        TCustomRVItemInfo* item = GetItem(d->ItemNo);
        const int32_t sn = GetActualStyle(item);
        if (sn < 0) continue;
        TRVTextDrawStates st;
        if (style->TextStyles()->Items(sn)->Jump && IsJumpHoverDrawn(item->JumpID)) st.Include(rvtsHover);
        style->DrawTextBack(canvas, d->ItemNo, sn, this, d->Left - c.XShift, d->Top - c.YShift, d->Width, d->Height,
                            st);
      }
    }
    // Soft page breaks.
    if (SoftPageBreaks && GetOptions().Contains(rvoShowPageBreaks)) {
      for (const auto& pb : *SoftPageBreaks) {
        // Breaks above the painted range are passed over, and the first one below it ends the
        // loop, which relies on the list being in document order.
        if (pb.ItemNo < DrawLines[c.First]->ItemNo || pb.ItemNo >= ItemCount()) continue;
        int32_t dn, doffs;
        ItemPosToDrawItemPos(pb.ItemNo, pb.Offset, dn, doffs);
        if (dn < 0) continue;
        if (dn > c.Last) break;
        // A negative ExtraData means the break falls before a line; otherwise it splits the item
        // itself and is placed at that split's height. A break before the very first line would
        // separate nothing and is not shown.
        if (dn == 0 && pb.ExtraData < 0) continue;
        const int32_t y = pb.ExtraData < 0 ? LineTop(dn) : GetItem(pb.ItemNo)->GetSplitOffsetY(pb.ExtraData) + DrawLines[dn]->Top;
        style->DrawPageBreak(canvas, y - c.YShift - 1, c.XShift, rvpbSoftPageBreak, GetParentControl(), GetAreaWidth());
      }
    }
    for (int32_t j = c.First; j <= c.Last; ++j) {
      TRVDrawLineInfo* d = DrawLines[j];
      TCustomRVItemInfo* item = GetItem(d->ItemNo);
      const int32_t sn = GetActualStyle(item);
      c.StyleNo = sn;
      c.ItemBiDi = GetItemBiDiMode(d->ItemNo);
      TCustomRVParaInfo* p = style->ParaStyles()->Items(item->ParaNo);
      // a. Line band.
      if (d->FromNewLine) {
        c.BandValid = false;
        // The band lasts until the next line start. It takes the lowest and highest edges over the
        // whole screen line, so items of different heights share one selection height.
        if (c.SD >= 0 && style->SelectionStyle == rvssLines && c.ItemBiDi == rvbdUnspecified) {
          int32_t f, l;
          GetScreenLineBounds(j, f, l);
          c.BandTop = INT32_MAX;
          c.BandBottom = INT32_MIN;
          for (int32_t k = f; k <= l; ++k) {
            c.BandTop = std::min(c.BandTop, DrawLines[k]->Top);
            c.BandBottom = std::max(c.BandBottom, DrawLines[k]->Top + DrawLines[k]->Height + DrawLines[k]->ExtraSpaceBelow);
          }
          // First and last lines of a paragraph also take in the spacing around it, leaving no
          // unselected strip between selected paragraphs. A line top of 100 with SpaceBefore 8
          // starts the band at 92.
          if (item->IsParaStart() && (f == 0 || DrawLines[f - 1]->ItemNo != d->ItemNo)) c.BandTop -= p->SpaceBefore;
          if (l == n - 1 || (DrawLines[l + 1]->ItemNo != DrawLines[l]->ItemNo &&
                             GetItem(DrawLines[l + 1]->ItemNo)->IsParaStart()))
            c.BandBottom += p->SpaceAfter;
          c.BandValid = true;
        }
      }
      // Keeps a wrapped item from repeating its page-break or checkpoint mark on later lines.
      const bool first_of_item = j == 0 || DrawLines[j - 1]->ItemNo != d->ItemNo;
      // c. Hard page break; d. checkpoint.
      if (item->GetPageBreakBefore() && GetOptions().Contains(rvoShowPageBreaks) && first_of_item) {
        style->DrawPageBreak(canvas, LineTop(j) - c.YShift - 1, c.XShift, rvpbPageBreak, GetParentControl(),
                             GetAreaWidth());
        c.LastStyle = -1;
      }
      if (item->Checkpoint && GetOptions().Contains(rvoShowCheckpoints) && first_of_item) {
        style->DrawCheckpoint(canvas, d->Left - c.XShift, d->Top - c.YShift, 0, GetAreaWidth(), this, d->ItemNo,
                              c.XShift, item->Checkpoint->RaiseEvent, GetParentControl());
        c.LastStyle = -1;
      }
      if (sn < 0) {
        // e. Non-text item.
        uint32_t state = 0;
        if (c.Focused) state |= ipsControlFocused;
        // A non-text item has just the offsets 0 before it and 1 after it. A selection ending at 0
        // or starting at 1 touches the item without including it.
        const bool selected = c.Complete || !(c.SD < 0 || j < c.SD || j > c.ED || (j == c.ED && c.EO == 0) ||
                                              (j == c.SD && c.SO == 1));
        if (selected) state |= ipsSelected;
        if (IsJumpHoverDrawn(item->JumpID) && item->GetBoolValueEx(1, style)) state |= ipsHover;
        if (GetParaBiDiMode(item->ParaNo) == rvbdRightToLeft) state |= ipsRightToLeft;
        if (c.Special) state |= ipsSpecialCharacters;
        if (d->ItemNo == CurrentItemNo) state |= ipsCurrent;
        if (flags & rvflCustomPPI) state |= ipsControlFlag;
        // Such items are given a right edge in place of using their own width. With an area of
        // 800, a text limit of 500 and margins of 5, r is 510 and the item reaches to 505.
        if (item->GetBoolValue(0)) {
          int32_t r;
          if (GetOptions().Contains(rvoClientTextWidth)) {
            r = GetAreaWidth();
          } else {
            r = GetDocumentAreaWidth();
            if (GetMaxTextWidth() > 0 && GetMaxTextWidth() + GetLeftMargin() + GetRightMargin() < r)
              r = GetMaxTextWidth() + GetLeftMargin() + GetRightMargin();
          }
          item->PaintFullWidth(d->Left - c.XShift, r - GetRightMargin() - c.XShift, d->Top - c.YShift, canvas, state,
                               style, c.ClipRect);
        } else {
          if (selected && style->SelectionStyle == rvssLines && c.BandValid && item->StyleNo != rvsListMarker) {
            const TColor col = c.Focused ? style->SelColor : style->InactiveSelColor;
            if (col != clNone) {
              canvas.Brush().SetColor(col);
              canvas.Brush().SetStyle(bsSolid);
              canvas.FillRect(TRect{d->Left - c.XShift, c.BandTop - c.YShift, d->Left - c.XShift + d->Width,
                                    c.BandBottom - c.YShift});
              // Back to a clear brush, so that the item's own painting does not fill its
              // background with the selection colour.
              canvas.Brush().SetStyle(bsClear);
            }
          }
          if (auto* tab = dynamic_cast<TRVTabItemInfo*>(item))
            tab->Paint(d->Left - c.XShift, d->Top - c.YShift, d->Width, d->Height, canvas, state, style, false, 0);
          else  // past the room the item keeps at its start (a right-to-left list marker's)
            item->Paint(d->Left + d->SpaceBefore - c.XShift, d->Top - c.YShift, canvas, state, style, d);
        }
        if (item->GetBoolValue(4)) c.LastStyle = -1;
        if (c.Special && (ShownSpecialCharacters & rvscParagraph)) PaintParaMark(c, j);
        continue;
      }
      // f. Text.
      if (sn != c.LastStyle) {
        style->ApplyStyle(canvas, sn, GetParaBiDiMode(item->ParaNo), (flags & rvflCustomPPI) != 0);
        c.LastStyle = sn;
      }
      c.Hover = style->TextStyles()->Items(sn)->Jump && IsJumpHoverDrawn(item->JumpID);
      const bool wrapped_end = IsWrappedLineEnd(j);
      const bool uni = IsUnicodeItem(d->ItemNo);
      auto piece_text = [&](bool ends_wrapped) { return DrawItemDisplayText(j, ends_wrapped); };
      // EO is exclusive, so a draw item of length 5 is selected to its end when EO is 6 or more.
      const bool whole_sel = c.Complete || (c.SD >= 0 && (j > c.SD || (j == c.SD && c.SO <= 1)) &&
                                            (j < c.ED || (j == c.ED && c.EO > d->Length)));
      const bool outside = c.SD < 0 || j < c.SD || j > c.ED;
      if (whole_sel || outside) {
        PaintTextPiece(c, j, d->Left, d->Width - d->SpaceBefore, piece_text(wrapped_end), whole_sel, true, true, 1);
      } else {
        // A partly selected piece is first drawn whole and unselected; the selected characters are
        // then painted over it.
        PaintTextPiece(c, j, d->Left, d->Width - d->SpaceBefore, piece_text(wrapped_end), false, true, true, 1);
        // s and e are 1-based and inclusive. If the selection ends before the first character, EO
        // is 1, e becomes 0 and no overlay is drawn.
        const int32_t s = (j == c.SD && c.SO > 1) ? c.SO : 1;
        const int32_t e = (j == c.ED) ? std::min(d->Length, c.EO - 1) : d->Length;
        std::vector<int32_t> xs;
        const uint8_t piece_opts = GetItemOptions(d->ItemNo);
        const auto right_to_left = [&] {
          const std::vector<TIconvChar> chars = DrawItemCodePageChars(j);
          TRVItemPieceReading reading(*this, canvas, d->ItemNo, d->Offs);
          return RVRightToLeftCursorXs(canvas, piece_text(wrapped_end), piece_opts, xs, &chars);
        };
        // The order of the tests matters: right_to_left fills xs, and its size can be checked just
        // after that.
        if (e >= s && right_to_left() && static_cast<size_t>(e) < xs.size()) {
          // Right-to-left text: the whole piece drawn selected, seen only where the selected
          // characters stand in Qt's layout (drawn alone, they would be shaped anew).
          const int32_t lo = std::min(xs[static_cast<size_t>(s - 1)], xs[static_cast<size_t>(e)]);
          // Caret stops run from right to left here, so the ends are sorted. With stops 50, 40,
          // 30, 20 and characters 2 to 3 selected, xs[1] = 40 and xs[3] = 20 give a clip from 20
          // to 40.
          const int32_t hi = std::max(xs[static_cast<size_t>(s - 1)], xs[static_cast<size_t>(e)]);
          const int32_t x0 = d->Left + d->SpaceBefore - c.XShift;
          const int32_t saved = canvas.SaveDC();
          canvas.IntersectClipRect(TRect{x0 + lo, d->Top - c.YShift, x0 + hi, d->Top + d->Height - c.YShift});
          PaintTextPiece(c, j, d->Left, d->Width - d->SpaceBefore, piece_text(wrapped_end), true, true, true, 1);
          // The clip has to be undone here, or the items painted later would be confined to this
          // selection.
          canvas.RestoreDC(saved);
        } else if (e >= s) {
          const AnsiString text = piece_text(wrapped_end && e == d->Length);
          const uint8_t opts = GetItemOptions(d->ItemNo);
          int32_t x0 = 0;
          if (s > 1) {
            TRVItemPieceReading reading(*this, canvas, d->ItemNo, d->Offs);
            // The overlay starts after the width of the characters before it. SpaceBefore is not
            // included, because PaintTextPiece adds it for a piece that is not at the start.
            x0 = RVU_TextWidth(RVU_Copy(text, 1, s - 1, opts), canvas, opts);
          }
          const AnsiString sel = RVU_Copy(text, s, e - s + 1, opts);
          int32_t w = 0;
          // Measuring is skipped when neither a handler nor the line band needs the width; it is
          // then passed as 0.
          if (style->OnDrawStyleText || style->SelectionStyle == rvssLines) {
            TRVItemPieceReading reading(*this, canvas, d->ItemNo, d->Offs + s - 1);
            w = RVU_TextWidth(sel, canvas, opts);
          }
          (void)uni;
          PaintTextPiece(c, j, d->Left + x0, w, sel, true, s == 1, e == d->Length, s);
        }
      }
      if (c.Special && (ShownSpecialCharacters & rvscParagraph)) PaintParaMark(c, j);
    }
    // Word painters.
    for (int32_t j = c.First; j <= c.Last; ++j) {
      TRVDrawLineInfo* d = DrawLines[j];
      TCustomRVItemInfo* item = GetItem(d->ItemNo);
      TRVWordPainterList* list = item->WordPaintList();
      if (!list || list->empty() || item->StyleNo < 0) continue;
      const int32_t sn = GetActualStyle(item);
      // The widths below are measured with the canvas font, so the item's style must be current
      // even though no text is drawn here.
      if (sn != c.LastStyle) {
        style->ApplyStyle(canvas, sn, GetParaBiDiMode(item->ParaNo), (flags & rvflCustomPPI) != 0);
        c.LastStyle = sn;
      }
      const bool wrapped_end = j + 1 < n && DrawLines[j + 1]->ItemNo == d->ItemNo && DrawLines[j + 1]->FromNewLine;
      const uint8_t opts = GetItemOptions(d->ItemNo);
      const AnsiString text = RVU_Copy(DisplayText(d->ItemNo, wrapped_end), d->Offs, d->Length, opts);
      // Right-to-left text stands in the order Qt lays it out (as it was painted): a word's
      // place comes from the caret stops around it, not from the width of what precedes it.
      std::vector<int32_t> xs;
      bool visual;
      {
        const std::vector<TIconvChar> chars = DrawItemCodePageChars(j);
        TRVItemPieceReading reading(*this, canvas, d->ItemNo, d->Offs);
        // A word may end at the draw item's last character, where its right index equals Length,
        // so Length + 1 stops are needed. With fewer, the widths are measured instead.
        visual = RVRightToLeftCursorXs(canvas, text, opts, xs, &chars) && static_cast<int32_t>(xs.size()) > d->Length;
      }
      for (const auto& painter : *list) {
        if (!(painter->StartOffs + painter->Length >= d->Offs && painter->StartOffs <= d->Offs + d->Length)) continue;
        // A word is cut to this draw item. For a word at offset 8, length 6, a piece with Offs 1
        // and Length 10 gives 7 to 10, and the next piece at Offs 11 gives 0 to 3. The overlap
        // test above also lets through words that merely touch the piece, and these end with to <=
        // from.
        const int32_t from = std::max(painter->StartOffs - d->Offs, 0);
        const int32_t to = std::min(painter->StartOffs + painter->Length - d->Offs, d->Length);
        if (to <= from) continue;
        int32_t left = 0, width = 0;
        if (visual) {
          const int32_t a = xs[static_cast<size_t>(from)], b = xs[static_cast<size_t>(to)];
          left = std::min(a, b);
          width = std::abs(b - a);
        } else {
          if (from > 0) {
            TRVItemPieceReading reading(*this, canvas, d->ItemNo, d->Offs);
            left = RVU_TextWidth(RVU_Copy(text, 1, from, opts), canvas, opts);
          }
          TRVItemPieceReading reading(*this, canvas, d->ItemNo, d->Offs + from);
          width = RVU_TextWidth(RVU_Copy(text, from + 1, to - from, opts), canvas, opts);
        }
        TRect r{left + d->SpaceBefore + d->Left - c.XShift, d->Top - c.YShift,
                left + width + d->SpaceBefore + d->Left - c.XShift, d->Height + d->Top - c.YShift};
        RVDrawMisspelling(canvas, r, style->LiveSpellingColor);
      }
    }
  } else {
    // An empty range, so that AfterPaint gets defined bounds for a document without draw lines.
    c.First = 0;
    c.Last = -1;
  }
  // A checkpoint not attached to an item is drawn at the end of the document, with -1 as its item
  // number.
  if (NotAddedCP() && GetOptions().Contains(rvoShowCheckpoints))
    style->DrawCheckpoint(canvas, -1, DocumentHeight - c.YShift, 0, GetAreaWidth(), this, -1, c.XShift,
                          NotAddedCP()->RaiseEvent, GetParentControl());
  AfterPaint(canvas, c.XShift, c.YShift, c.First, c.Last);
}

}  // namespace pelvar
