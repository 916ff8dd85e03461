/*
 * Draws a laid-out document page by page on a device canvas, and runs nested documents, such as
 * printed table cells, through the same item loop. DrawPage asks overridable methods for the
 * page's items, top and resolutions, paints the background, and then PrintDrawItems places the
 * items. Resolutions have to be prepared before the layout, and the page methods then read the
 * page list by number. While a page is drawn, CurDrawItem, CurItemTop and PageBackBitmap tell
 * DrawBackToBitmap what lies under the current item.
 */
#include "richtext/view/CRVPrintData.h"

#include <algorithm>
#include <climits>

#include "richtext/model/RVBounds.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/CtrlImg.h"
#include "richtext/view/DocView.h"
#include "richtext/view/RVBack.h"

namespace pelvar {

// ---- TCustomPrintableRVData ---------------------------------------------------------------------

TCustomPrintableRVData::TCustomPrintableRVData(TRVPrintComponent* print_component, TCustomDocView* source)
    : TDocViewRVData(source), PrintComponent(print_component), flags_(source->Flags) {
  // Printed hyperlinks are not live; split items get printing draw items; the layout is
  // measured exactly for the device and leaves the sizes the items keep for the screen (and
  // the sizes of inserted controls) alone.
  flags_ = static_cast<uint16_t>((flags_ & ~rvflJumps) | rvflPrintingDrawItems | rvflExactMeasure);
}

TCanvas* TCustomPrintableRVData::GetCanvas() { return PrintComponent->PrinterCanvas(); }

// Measured on the printer canvas itself: its font has the printer's resolution.
TRVFontInfoCache* TCustomPrintableRVData::CreateFontInfoCache(TCanvas* canvas) {
  // One cache is held at a time, so a pointer returned by an earlier call is dead after this.
  delete FontInfoCache;
  FontInfoCache = new TRVFontInfoCacheLowResource(this, false, canvas, GetRVStyle());
  return FontInfoCache;
}

// Once a cache is held here it serves any requester, whatever canvas is passed. Without one, a
// request from this document creates and keeps it, while another requester gets a new cache that
// is not stored in FontInfoCache.
TRVFontInfoCache* TCustomPrintableRVData::GetFontInfoCache(TCanvas* canvas, TCustomRVFormattedData* requester) {
  if (FontInfoCache) return FontInfoCache;
  if (requester == this) return CreateFontInfoCache(canvas);
  return new TRVFontInfoCacheLowResource(requester, false, canvas, GetRVStyle());
}

// The items belong to the printed document: only the layout goes.
void TCustomPrintableRVData::Clear() {
  ClearTemporal();
  TRVControlData::Clear();
}

// Without a page list the whole layout counts as one page. A start part of -1 means that no part
// is named, and an empty layout gives last = -1, so the drawing loop makes no pass.
void TCustomPrintableRVData::GetDrawItemsRange(int32_t /*page_no*/, int32_t& first, int32_t& last,
                                               int32_t& start_part) {
  first = 0;
  start_part = -1;
  last = DrawLines.Count() - 1;
}

// The rectangle runs across the text area between the paragraph's indents, and down over those of
// its draw items that are on this page. Draw items are already in device units, while margins and
// indents are in screen pixels and need scaling. first_d must be a valid index.
void TCustomPrintableRVData::DrawParaBackAndBorder(TCustomRVFormattedData& doc, TCanvas& canvas, int32_t first_d,
                                                   int32_t last_d, int32_t page_left, int32_t page_top,
                                                   const TRVScreenAndDevice& sad, int32_t color_mode,
                                                   int32_t start_part) {
  TRVStyle* style = doc.GetRVStyle();
  TRVDrawLines& DrawLines = doc.DrawLines;
  TCustomRVItemInfo* item = doc.GetItem(DrawLines[first_d]->ItemNo);
  TParaInfo* p = style->ParaStyles()->Items(item->ParaNo);
  // A handler may draw behind a paragraph that has no border or color of its own, so its presence
  // alone keeps the method going.
  if (p->Border().Style == rvbNone && p->Background().Color == clNone && !style->OnDrawParaBack) return;
  TRect r;
  r.Left = page_left + RV_XToDevice(doc.GetLeftMargin() + p->LeftIndent, sad);
  // A hanging first line sticks out to the left, so the rectangle widens to hold it: LeftIndent 40
  // with FirstIndent -15 starts 25 screen pixels from the margin. A positive first indent leaves
  // the edge alone.
  if (p->FirstIndent < 0) r.Left += RV_XToDevice(p->FirstIndent, sad);
  r.Right = page_left + doc.GetAreaWidth() - RV_XToDevice(doc.GetRightMargin() + p->RightIndent, sad);
  // Inverted limits, so that the first draw item replaces both.
  r.Top = INT32_MAX;
  r.Bottom = INT32_MIN;
  // The paragraph's draw items on this page.
  for (int32_t k = first_d; k <= last_d; ++k) {
    // Item numbers are compared because one item may wrap into several draw items. Its second line
    // would otherwise look like the start of another paragraph and end the loop too early.
    if (k > first_d && DrawLines[k]->ItemNo != DrawLines[k - 1]->ItemNo && doc.GetItem(DrawLines[k]->ItemNo)->IsParaStart())
      break;
    TRVDrawLineInfo* d = DrawLines[k];
    int32_t h = d->Height;
    auto* multi = dynamic_cast<TRVMultiDrawItemInfo*>(d);
    if (multi && k == first_d && start_part >= 0 && start_part < static_cast<int32_t>(multi->PartsList.size()))
      h = multi->PartsList[static_cast<size_t>(start_part)]->Height;
    r.Top = std::min(r.Top, d->Top);
    r.Bottom = std::max(r.Bottom, d->Top + h + d->ExtraSpaceBelow);
  }
  // From layout to page coordinates: with page_top 4800, a top of 5000 becomes 200.
  r.Top -= page_top;
  r.Bottom -= page_top;
  // The background gets its own copy to adjust; the border below still needs the rectangle as
  // computed.
  TRect back = r;
  p->Background().PrepareDrawScaled(back, sad);
  // DrawParaBack has no argument for the document or the item, so both reach it through these
  // fields and must be set before the call.
  style->DrawingRVData = &doc;
  style->DrawingItemNo = DrawLines[first_d]->ItemNo;
  style->DrawParaBack(canvas, item->ParaNo, back, true, color_mode);
  p->Border().DrawScaled(r, canvas, color_mode, sad);
}

// Layers go down in a fixed order, each over the one before: page background, pre-paint step,
// items, post-paint step. A missing style throws before anything is drawn.
void TCustomPrintableRVData::DrawPage(int32_t page_no, TCanvas& canvas, bool preview, bool correction) {
  CurPageNo = page_no;
  TRVStyle* style = GetRVStyle();
  if (!style) throw EDocViewError("Style of printable TDocView component is not assigned");
  TRVScreenAndDevice sad;
  GetResolutions(canvas, sad);
  int32_t first = 0, last = -1, start_part = -1;
  GetDrawItemsRange(page_no, first, last, start_part);
  int32_t page_top = GetTopCoord(page_no);
  const int32_t page_left = GetPrintableAreaLeft(page_no);
  const int32_t color_mode = GetColorMode();
  canvas.Brush().SetStyle(bsClear);
  // Whatever happens, nothing of this page is left behind.
  struct Reset {
    TCustomPrintableRVData* d;
    ~Reset() {
      d->CurDrawItem = nullptr;
      // Points into page_back, a local of DrawPage, and would dangle after the call.
      d->PageBackBitmap = nullptr;
    }
  } reset{this};

  const TRect area{page_left, GetPrintableAreaTop(), page_left + GetAreaWidth(), GetPrintableAreaTop() + GetAreaHeight()};
  TRVBackground* back = GetBackground();
  // The work bitmap of the page background: what lies under an item is read from it.
  std::unique_ptr<TRVBitmap> page_back;
  if (back && back->Style != bsNoBitmap && back->Image() && !back->Image()->Empty()) {
    // Kept in screen pixels, the unit in which DrawBackToBitmap reads it: 4800 device units at 600
    // per inch become 768 pixels on a 96 per inch screen. If either side scales down to nothing,
    // no bitmap is made and items fall back to a plain color.
    const int32_t w = RV_XToScreen(area.Right - area.Left, sad), h = RV_YToScreen(area.Bottom - area.Top, sad);
    if (w > 0 && h > 0) {
      page_back = std::make_unique<TRVBitmap>(w, h);
      TRVBitmapCanvas bc(page_back->Image);
      // The style is changed on the background object itself, so it has to be put back on the
      // normal path and on an exception alike.
      const TBackgroundStyle saved = back->Style;
      if (back->Style == bsTiledAndScrolled) back->Style = bsTiled;
      try {
        back->Draw(bc, TRect{0, 0, w, h}, false, GetColor() == clNone ? clWhite : GetColor(), h, w, 0, 0, 0, 0);
      } catch (...) {
        back->Style = saved;
        throw;
      }
      back->Style = saved;
      PageBackBitmap = page_back.get();
    }
  }
  if (back && back->Style != bsNoBitmap && back->Image() && !back->Image()->Empty()) {
    // The image is drawn anew for the device, not copied from the screen-sized work bitmap.
    // NoPageColor has a say just in the plain fill below.
    back->Print(canvas, area, GetColor(), sad, area);
  } else if (!NoPageColor && GetColor() != clNone) {
    canvas.Brush().SetColor(RV_BackColorForPrintMode(GetColor(), color_mode));
    canvas.Brush().SetStyle(bsSolid);
    canvas.FillRect(area);
    // Back to a clear brush, so that what is drawn next does not fill its own background over the
    // page color.
    canvas.Brush().SetStyle(bsClear);
  }
  DoPagePrepaint(canvas, page_no, preview, correction);
  TRVPrintedRange range{first, last, start_part, page_left, page_top};
  // The second top goes in as a callback, because it applies once the page's first item has been
  // placed with page_top.
  PrintDrawItems(*this, canvas, range, sad, preview, correction, color_mode,
                 [&] { return GetTopCoord2(page_no); });
  DoPagePostpaint(canvas, page_no, preview);
}

// Works for this document and for a nested one. The range counts in doc's own draw items, and an
// item lands at its layout position plus PageLeft and minus PageTop.
void TCustomPrintableRVData::PrintDrawItems(TCustomRVFormattedData& doc, TCanvas& canvas,
                                            const TRVPrintedRange& range, const TRVScreenAndDevice& sad,
                                            bool preview, bool correction, int32_t color_mode,
                                            const std::function<int32_t()>& top_after_first) {
  TRVStyle* style = doc.GetRVStyle();
  if (!style) throw EDocViewError("Style of printable TDocView component is not assigned");
  TRVDrawLines& DrawLines = doc.DrawLines;
  const int32_t first = range.First, last = range.Last, start_part = range.StartPart, page_left = range.PageLeft;
  int32_t page_top = range.PageTop;
  const bool own = &doc == this;
  // A hyperlink or a checkpoint of this document goes up the printable documents; one of a
  // printed table cell straight to the printing component, with the cell's document.
  auto hyperlink_printed = [&](int32_t item_no, const TRect& r) {
    if (own)
      DoHyperlinkPrinted(item_no, r);
    else if (PrintComponent)
      PrintComponent->HyperlinkPrinted(&doc, item_no, r);
  };
  auto checkpoint_printed = [&](int32_t item_no, int32_t x, int32_t y) {
    if (own)
      DoCheckpointPrinted(item_no, x, y);
    else if (PrintComponent)
      PrintComponent->CheckpointPrinted(&doc, item_no, x, y);
  };
  // A nested document keeps its item top in a local and leaves CurDrawItem alone. DrawBackToBitmap
  // looks up CurDrawItem's ItemNo among this document's items, where a cell's number would name a
  // different item, and the outer item is still being printed when its cells are drawn.
  int32_t item_top_holder = 0;
  int32_t& CurItemTop = own ? this->CurItemTop : item_top_holder;

  for (int32_t i = first; i <= last && i < DrawLines.Count(); ++i) {
    TRVDrawLineInfo* d = DrawLines[i];
    if (own) CurDrawItem = d;
    TCustomRVItemInfo* item = doc.GetItem(d->ItemNo);
    auto* multi = dynamic_cast<TRVMultiDrawItemInfo*>(d);
    // -1 stands for the whole item, which is what items in the middle of the page get. A split
    // item that ends the page shows part 0 here, and its later parts belong to the following
    // pages.
    int32_t part = i == first ? start_part : -1;
    if (i == last && i != first && multi && !multi->PartsList.empty()) part = 0;
    // A split item that starts the page without a part named: its first part, not the whole.
    if (i == first && part < 0 && multi && !multi->PartsList.empty()) part = 0;
    // Wrapped lines share an ItemNo, so this holds for the first of them and keeps a checkpoint
    // from being reported once per line.
    const bool first_of_item = i == 0 || DrawLines[i - 1]->ItemNo != d->ItemNo;
    // The page's first draw item counts too, since a paragraph continued from the page before
    // needs its background and border again here. Breaks get neither.
    if (((first_of_item && item->IsParaStart()) || i == first) && item->StyleNo != rvsBreak)
      DrawParaBackAndBorder(doc, canvas, i, last, page_left, page_top, sad, color_mode, part);
    // Zero or more is a text style, negative a non-text item. Text is a link by its style, while
    // other items answer for themselves.
    const int32_t sn = doc.GetActualStyle(item);
    const bool hyperlink = sn >= 0 ? style->TextStyles()->Items(sn)->Jump : item->GetBoolValueEx(1, style);
    if (hyperlink)
      hyperlink_printed(d->ItemNo, TRect{d->Left + page_left, d->Top - page_top, d->Left + page_left + d->Width,
                                          d->Top - page_top + d->Height});
    // A continued item starts at the page top: its earlier parts are on the pages before
    // (summed in 64 bits: parts each within the layout's range).
    const bool continued = i == first && part > 0 && multi;
    // For an item at 1000 whose first part is 600 high, printing part 1 on a page with top 1600
    // gives 1000 - 1600 + 600 = 0. Without the sum the part would land 600 above the page.
    int64_t top = int64_t{d->Top} - page_top;
    if (continued)
      for (int32_t k = 0; k < part && k < static_cast<int32_t>(multi->PartsList.size()); ++k)
        top += multi->PartsList[static_cast<size_t>(k)]->Height;
    const int32_t item_top = RVPageBounds(top);
    // Part 0 or no part means that the item begins here, so a split item reports its checkpoint on
    // its first page and not again on later ones. The report does not depend on the option that
    // draws the mark.
    if (item->Checkpoint && first_of_item && part <= 0) {
      checkpoint_printed(d->ItemNo, d->Left + page_left, item_top);
      if (doc.GetOptions().Contains(rvoShowCheckpoints))
        style->DrawCheckpoint(canvas, d->Left + page_left, item_top, page_left, doc.GetAreaWidth(), &doc, d->ItemNo, 0,
                              item->Checkpoint->RaiseEvent, nullptr);
    }
    CurItemTop = item_top;
    // The first branch that applies wins, so the order matters. Items that print themselves come
    // before the image test, and a marker reaches its own Print when it yielded no image.
    if (sn < 0) {
      // Owns a bitmap made for this item and has to outlive the drawing calls that use it.
      std::unique_ptr<TBitmap> control_image;
      if (auto* br = dynamic_cast<TRVBreakItemInfo*>(item)) {
        br->Print(canvas, d->Left + page_left, page_left + doc.GetAreaWidth() - RV_XToDevice(doc.GetRightMargin(), sad),
                  CurItemTop, sad, style, color_mode);
      } else if (auto* tab = dynamic_cast<TRVTabItemInfo*>(item)) {
        // Its background, underline and leader, as on the screen (no arrow on paper).
        tab->Paint(d->Left + page_left, CurItemTop, d->Width, d->Height, canvas,
                   (doc.GetFlags() & rvflCustomPPI) ? ipsControlFlag : 0, style, true, color_mode);
      } else if (item->Print(canvas, d->Left + page_left, CurItemTop,
                             page_left + doc.GetAreaWidth() - RV_XToDevice(doc.GetRightMargin(), sad), preview, correction,
                             sad, d, part, color_mode)) {
        // The item printed itself (a table, or the part of it that belongs on this page).
      } else if (TGraphic* g = ItemImageForPrinting(item, control_image, style)) {
        // The spacing, scaled per axis (a device may have two resolutions); a marker's
        // image stands at its place (its "spacing" is its descent).
        auto* rect_item = item->StyleNo == rvsListMarker ? nullptr : dynamic_cast<TRVRectItemInfo*>(item);
        const int32_t sp = rect_item ? RV_XToDevice(rect_item->GetSpacing(), sad) : 0;
        const int32_t sp_y = rect_item ? RV_YToDevice(rect_item->GetSpacing(), sad) : 0;
        // A picture prints at its display size, as the screen shows it and the layout
        // reserves it (a control's image at its own size).
        auto* picture = dynamic_cast<TRVGraphicItemInfo*>(item);
        const int32_t w = picture ? picture->GetImageWidth() : -1, h = picture ? picture->GetImageHeight() : -1;
        auto* img = dynamic_cast<TRVMultiImagePrintInfo*>(d);
        if (img && part >= 0 && part < static_cast<int32_t>(img->PartsList.size())) {
          // One piece of a picture split over pages: the picture moved up by the piece's
          // place, clipped to the piece.
          TRVImagePrintPart* piece = img->Part(part);
          // Saved so that the clip below ends with this piece and does not cut the items after it.
          const int32_t saved = canvas.SaveDC();
          // ImgTop is in screen pixels. A piece starting at row 200 moves the picture up by 1250
          // units on a 600 per inch device with a 96 per inch screen, so that row falls on
          // CurItemTop. The first piece has ImgTop 0 and starts below the spacing instead.
          const int32_t y = piece->ImgTop ? CurItemTop - RV_YToDevice(piece->ImgTop, sad) : CurItemTop + sp_y;
          // The whole picture is drawn for every piece, so the clip is what hides the rest of it.
          // The first piece gets sp_y more height, because its picture starts that much lower.
          canvas.IntersectClipRect(TRect{d->Left + page_left, CurItemTop, d->Left + page_left + d->Width,
                                         CurItemTop + piece->Height + (piece->ImgTop ? 0 : sp_y)});
          RV_DrawGraphicOnDevice(canvas, d->Left + page_left + sp, y, w, h, sad, g);
          canvas.RestoreDC(saved);
        } else {
          RV_DrawGraphicOnDevice(canvas, d->Left + d->SpaceBefore + page_left + sp, CurItemTop + sp_y, w, h, sad,
                                 g);
        }
      } else if (auto* marker = dynamic_cast<TRVMarkerItemInfo*>(item)) {
        marker->Print(d->Left + d->SpaceBefore + page_left, CurItemTop, canvas, style, color_mode);
      } else {
        item->Paint(d->Left + d->SpaceBefore + page_left, CurItemTop, canvas, 0, style, d);
      }
      // The first item was placed with the page's first top; those after it use the second one,
      // which may differ when the page starts inside a split item. The switch is made on this
      // non-text branch, so after a text item page_top stays as it was.
      if (i == first && top_after_first) page_top = top_after_first();
      continue;
    }
    // Text.
    TFontInfo* fi = style->TextStyles()->Items(sn);
    const TRVBiDiMode bidi = doc.GetItemBiDiMode(d->ItemNo);
    style->ApplyStyleColor(canvas, sn, TRVTextDrawStates(), true, color_mode);
    style->ApplyStyle(canvas, sn, bidi, false);
    // Spacing is in screen pixels: 4 becomes 25 on a 600 per inch device with a 96 per inch
    // screen. It is skipped when either the style or the paragraph is right-to-left, and it
    // follows ApplyStyle so that this value is the one in force.
    if (fi->CharSpacing != 0 && fi->BiDiMode != rvbdRightToLeft &&
        doc.GetParaBiDiMode(item->ParaNo) != rvbdRightToLeft)
      canvas.SetTextCharacterExtra(RV_XToDevice(fi->CharSpacing, sad));
    if (style->OnDrawTextBack)
      style->DrawTextBack(canvas, d->ItemNo, sn, &doc, d->Left + page_left, d->Top - page_top, d->Width, d->Height,
                          TRVTextDrawStates());
    const AnsiString text = doc.DrawItemDisplayText(i, doc.IsWrappedLineEnd(i));
    // Has to stay a named local: a temporary would be destroyed before DrawStyleText runs.
    TRVItemPieceReading reading(doc, canvas, d->ItemNo, d->Offs);
    style->DrawStyleText(text, canvas, d->ItemNo, d->Offs, sn, &doc, d->SpaceBefore, d->Left + page_left,
                         d->Top - page_top, d->Width, d->Height, TRVTextDrawStates(), true,
                         correction, color_mode, bidi);
  }
}

// The graphic returned belongs either to the item or its list level, or to holder when a bitmap
// had to be made. The caller must not delete it and must keep holder alive while drawing. Null
// means no image, and PrintDrawItems then goes on to its next branch.
TGraphic* TCustomPrintableRVData::ItemImageForPrinting(TCustomRVItemInfo* item, std::unique_ptr<TBitmap>& holder,
                                                       TRVStyle* style) {
  // Images of image lists (bullets, hotspots, list markers) and the pictures of list levels
  // print as a bitmap of their screen size, scaled to the device like pictures.
  if (auto* bullet = dynamic_cast<TRVBulletItemInfo*>(item)) {
    const int32_t w = bullet->GetImageWidth(), h = bullet->GetImageHeight();
    if (!bullet->ImageList || w <= 0 || h <= 0) return nullptr;
    auto bitmap = std::make_unique<TBitmap>(w, h, 0);
    bullet->PrintToBitmap(*bitmap);
    holder = std::move(bitmap);
    return holder.get();
  }
  if (auto* marker = dynamic_cast<TRVMarkerItemInfo*>(item)) {
    // A level's picture itself (a metafile draws at the device's resolution).
    TRVListLevel* level = GetLevelInfo(marker, style);
    if (level && level->ListType == rvlstPicture && level->HasPicture()) return level->Picture();
    auto bitmap = std::make_unique<TBitmap>();
    // A marker that cannot be rendered as a bitmap gives null, and the caller prints it through
    // TRVMarkerItemInfo::Print.
    if (!marker->PrintToBitmap(*bitmap, style)) return nullptr;
    holder = std::move(bitmap);
    return holder.get();
  }
  auto* control_item = dynamic_cast<TRVControlItemInfo*>(item);
  if (!control_item) return item->AsImage();
  auto bitmap = std::make_unique<TBitmap>();
  const bool printed = control_item->PrintToBitmap(*bitmap, [this](TObject* control) {
    // An image supplied by the printing component takes precedence; the control is drawn here when
    // there is no component or it returns none.
    std::unique_ptr<TBitmap> image = PrintComponent ? PrintComponent->ControlImage(control) : nullptr;
    return image ? std::move(image) : DrawControlToBitmap(control);
  });
  // An empty bitmap counts as no image, even if the item reported success.
  if (!printed || bitmap->Empty()) return nullptr;
  holder = std::move(bitmap);
  return holder.get();
}

// Fills the bitmap with what is behind the item, from the first source that exists: the
// paragraph's color, the page background bitmap, the page color, white. With scale set, the
// position comes from the current item; otherwise left and top are taken as given, in screen
// pixels of the printable area.
void TCustomPrintableRVData::DrawBackToBitmap(int32_t left, int32_t top, TRVBitmap& bitmap,
                                              const TRVScreenAndDevice& sad, bool scale) {
  if (scale && CurDrawItem) {
    // The item's place in the printable area, which the page background bitmap covers.
    left = RV_XToScreen(CurDrawItem->Left, sad);
    // CurItemTop counts from the canvas top but the page bitmap from the printable area, so the
    // area's top comes off first. At 600 and 96 per inch, an item at 900 in an area starting at
    // 300 reads from row 96. Left needs no such step, as it does not include page_left.
    top = RV_YToScreen(CurItemTop - GetPrintableAreaTop(), sad);
  }
  TColor c = clNone;
  if (CurDrawItem) c = GetRVStyle()->ParaStyles()->Items(GetItem(CurDrawItem->ItemNo)->ParaNo)->Background().Color;
  auto fill = [&](TColor color) {
    const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(color));
    // Swaps red and blue, since a TColor keeps red in the lowest byte and the bitmap keeps blue
    // there: 0x112233 becomes 0xFF332211, fully opaque.
    const uint32_t argb = 0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    for (int32_t y = 0; y < bitmap.Image.Height; ++y)
      for (int32_t x = 0; x < bitmap.Image.Width; ++x) bitmap.Image.Set(x, y, argb);
  };
  if (c != clNone) {
    fill(c);
  } else if (PageBackBitmap) {
    for (int32_t y = 0; y < bitmap.Image.Height; ++y)
      for (int32_t x = 0; x < bitmap.Image.Width; ++x) {
        const int32_t sx = left + x, sy = top + y;
        // Pixels that fall outside the page bitmap keep what the caller's bitmap held.
        if (sx >= 0 && sy >= 0 && sx < PageBackBitmap->Image.Width && sy < PageBackBitmap->Image.Height)
          bitmap.Image.Set(x, y, PageBackBitmap->Image.At(sx, sy));
      }
  } else {
    fill(GetColor() == clNone ? clWhite : GetColor());
  }
}

// ---- TCustomMainPtblRVData --------------------------------------------------------------------------

TCustomMainPtblRVData::TCustomMainPtblRVData(TRVPrintComponent* print_component)
    : TCustomPrintableRVData(print_component, print_component->SourceView()) {
  ShareItemsFrom(print_component->SourceView()->RVData.get());
}

void TCustomMainPtblRVData::PrepareResolutions() {
  // Starting values, in force if the component leaves them unchanged.
  int32_t px = kScreenPixelsPerInch, py = kScreenPixelsPerInch;
  PrintComponent->GetDeviceResolution(px, py);
  PrnSaD = TRVScreenAndDevice();
  PrnSaD.ppixDevice = px;
  PrnSaD.ppiyDevice = py;
  PrnSaD.ppixScreen = PrnSaD.ppiyScreen = RV_GetScreenPPI();
  // A header or footer as tall as the layout's range stays that tall on the device (not the
  // failed scaling's -1), within the range.
  HeaderHeight = RVLayoutBounds(RV_LayoutMulDiv(HeaderY, PrnSaD.ppiyDevice, PrnSaD.ppiyScreen));
  FooterHeight = RVLayoutBounds(RV_LayoutMulDiv(FooterY, PrnSaD.ppiyDevice, PrnSaD.ppiyScreen));
}

void TCustomMainPtblRVData::FormatForPrinting() {
  // Comes before the layout, because GetResolutions answers from PrnSaD and the page tops use the
  // header height set here.
  PrepareResolutions();
  ClearTemporal();
  FormatDocument(false, true, true, 0, GetCanvas(), false, false, false);
}

// The canvas is ignored: any canvas gets the numbers stored by the last PrepareResolutions. The
// margins are cleared in the caller's copy, not in PrnSaD.
void TCustomMainPtblRVData::GetResolutions(TCanvas& /*canvas*/, TRVScreenAndDevice& sad) {
  sad = PrnSaD;
  sad.LeftMargin = sad.RightMargin = 0;
}

TRVBackground* TCustomMainPtblRVData::GetBackground() { return PrintComponent->GetBackground(); }

// clNone makes DrawPage skip the plain fill, and the places that need an opaque color use white
// instead.
TColor TCustomMainPtblRVData::GetColor() { return NoDocColor ? clNone : TDocViewRVData::GetColor(); }

// Pages count from 1, so an empty page list rejects any number.
void TCustomMainPtblRVData::CheckPageNo(int32_t page_no) {
  if (page_no < 1 || page_no > Pages.Count()) throw EDocViewError("Invalid page number is specified for printing");
}

// In 64 bits: a page start near the end of a document as tall as the layout's range, less the
// page's edge, its header and a title block, each of them as large.
int32_t TCustomMainPtblRVData::GetTopCoord(int32_t page_no) {
  CheckPageNo(page_no);
  // The result is the layout position that falls on the canvas top. With StartY 5000, TmpTM 300
  // and a header of 200 it is 4500, so the item at 5000 prints at 500. Page 1 takes off its offset
  // too, which moves its items further down.
  int64_t r = int64_t{Pages.Items(page_no - 1)->StartY} - TmpTM - HeaderHeight;
  if (page_no == 1) r -= PrintComponent->GetFirstPageOffset();
  return RVPageBounds(r);
}

int32_t TCustomMainPtblRVData::GetTopCoord2(int32_t page_no) {
  CheckPageNo(page_no);
  // As GetTopCoord, but from StartY2, for the items that follow the page's first one.
  int64_t r = int64_t{Pages.Items(page_no - 1)->StartY2} - TmpTM - HeaderHeight;
  if (page_no == 1) r -= PrintComponent->GetFirstPageOffset();
  return RVPageBounds(r);
}

void TCustomMainPtblRVData::GetDrawItemsRange(int32_t page_no, int32_t& first, int32_t& last, int32_t& start_part) {
  CheckPageNo(page_no);
  const TRVPageInfo* page = Pages.Items(page_no - 1);
  first = page->StartDrawItemNo;
  // StartPart counts from 1 and part indexes from 0: 2 becomes index 1, and 0 becomes -1, no part.
  start_part = page->StartPart - 1;
  if (page_no == Pages.Count()) {
    last = DrawLines.Count() - 1;
  } else {
    // Items counts from 0, so page_no is the index of the following page.
    const TRVPageInfo* next = Pages.Items(page_no);
    last = next->StartDrawItemNo - 1;
    // A next page that starts inside a split item shares that item with this one. If it starts at
    // draw item 12 with part 2, this page ends with 12; with part 0 or 1 it ends with 11.
    if (next->StartPart >= 2) ++last;
  }
}

// A page outside the page list is an error here too, not a blank page.
void TCustomMainPtblRVData::DrawPage(int32_t page_no, TCanvas& canvas, bool preview, bool correction) {
  CheckPageNo(page_no);
  TCustomPrintableRVData::DrawPage(page_no, canvas, preview, correction);
}

void TCustomMainPtblRVData::DoHyperlinkPrinted(int32_t item_no, const TRect& rect) {
  PrintComponent->HyperlinkPrinted(this, item_no, rect);
}

void TCustomMainPtblRVData::DoCheckpointPrinted(int32_t item_no, int32_t x, int32_t y) {
  PrintComponent->CheckpointPrinted(this, item_no, x, y);
}

void TCustomMainPtblRVData::GetSelectionBounds(int32_t kind, int32_t& start_item_no, int32_t& start_offs,
                                               int32_t& end_item_no, int32_t& end_offs,
                                               TRVMultiDrawItemPart*& start_part, TRVMultiDrawItemPart*& end_part) {
  // Kind 2 while a valid page is printing takes that page's contents as the selection. Other
  // cases, an empty layout among them, go to the inherited bounds.
  if (kind != 2 || PrintingPageNo < 1 || PrintingPageNo > Pages.Count() || DrawLines.Count() == 0) {
    TDocViewRVData::GetSelectionBounds(kind, start_item_no, start_offs, end_item_no, end_offs, start_part, end_part);
    return;
  }
  int32_t first, last, first_part;
  GetDrawItemsRange(PrintingPageNo, first, last, first_part);
  // The bounds run from before the page's first draw item to after its last, turned from draw item
  // positions into item positions, as a wrapped item covers several draw items.
  DrawItemPosToItemPos(first, GetOffsBeforeDrawItem(first), start_item_no, start_offs);
  DrawItemPosToItemPos(last, GetOffsAfterDrawItem(last), end_item_no, end_offs);
  start_part = end_part = nullptr;
  const auto part_of = [this](int32_t draw_item_no, int32_t part) -> TRVMultiDrawItemPart* {
    auto* multi = dynamic_cast<TRVMultiDrawItemInfo*>(DrawLines[draw_item_no]);
    // Null stands for an item without parts, and for an index of -1 or past the end.
    if (!multi || part < 0 || static_cast<size_t>(part) >= multi->PartsList.size()) return nullptr;
    return multi->PartsList[static_cast<size_t>(part)].get();
  };
  start_part = part_of(first, first_part);
  // A split item that continues on the next page ends this page with the part printed
  // here: its first part when it starts on this page, else the part the page starts with
  // (an item taller than two pages fills the middle ones alone).
  const bool continues = PrintingPageNo < Pages.Count() && Pages.Items(PrintingPageNo)->StartPart >= 2 &&
                         Pages.Items(PrintingPageNo)->StartDrawItemNo == last;
  // If draw item 7 fills this page alone with its part index 1 and goes on after it, the end part
  // is index 1 as well. If the page began with item 5 instead, item 7 would end it with index 0.
  if (continues) end_part = part_of(last, last == first && first_part >= 0 ? first_part : 0);
}

// Created on first demand; until then a caller that does not allow creation gets null. The object
// stays owned here and dies in Clear.
TRVDocumentMarkers* TCustomMainPtblRVData::GetMarkers(bool allow_create) {
  if (!markers_ && allow_create) markers_ = std::make_unique<TRVDocumentMarkers>();
  return markers_.get();
}

TRVListLevel* TCustomMainPtblRVData::GetContinuedListLevel() {
  return GetMarkerListLevel(GetRVStyle(), ContinuedListNo, ContinuedListLevel);
}

void TCustomMainPtblRVData::Clear() {
  TCustomPrintableRVData::Clear();
  markers_.reset();
  // -1 in both means that no list is being continued, so a new layout does not pick up the last
  // one's list.
  ContinuedListNo = ContinuedListLevel = -1;
}

// ---- TRectPtblRVData -----------------------------------------------------------------------------------

TRectPtblRVData::TRectPtblRVData(TRVPrintComponent* print_component, TCustomRVData* source_rvdata,
                                 TCustomPrintableRVData* parent_print_data)
    : TCustomPrintableRVData(print_component, print_component->SourceView()),
      SourceRVData(source_rvdata),
      ParentPrintData(parent_print_data) {
  // The base is built on the view, but the items to print are those of the nested document.
  ShareItemsFrom(source_rvdata);
}

// Asks the outermost printable document, so that nested levels scale by the same numbers as the
// page. If the root is not a printable document, the direct parent answers.
void TRectPtblRVData::GetResolutions(TCanvas& canvas, TRVScreenAndDevice& sad) {
  auto* root = dynamic_cast<TCustomPrintableRVData*>(ParentPrintData->GetAbsoluteRootData());
  if (root)
    root->GetResolutions(canvas, sad);
  else
    ParentPrintData->GetResolutions(canvas, sad);
}

void TRectPtblRVData::DrawBackToBitmap(int32_t left, int32_t top, TRVBitmap& bitmap, const TRVScreenAndDevice& sad,
                                       bool scale) {
  if (scale && CurDrawItem) {
    left = RV_XToScreen(CurDrawItem->Left, sad);
    // Relative to this rectangle, not to the page; the parent's offset is added below if the
    // parent has to be asked.
    top = RV_YToScreen(CurDrawItem->Top, sad);
  }
  const TColor para =
      CurDrawItem ? GetRVStyle()->ParaStyles()->Items(GetItem(CurDrawItem->ItemNo)->ParaNo)->Background().Color : clNone;
  if (para == clNone && Transparent) {
    // What shows through belongs to the parent, so the position moves into its coordinates: an
    // item at 20 pixels, with Left + DX of 600 units at 600 and 96 per inch, is at 116 there.
    // Scale is off, or the parent would replace this position with that of its own current item. A
    // transparent parent passes the request on in the same way.
    ParentPrintData->DrawBackToBitmap(left + RV_XToScreen(Left + DX, sad), top + RV_YToScreen(Top + DY, sad), bitmap,
                                      sad, false);
    return;
  }
  // The position is already worked out, so scale is off here too; the base would otherwise
  // recompute it against the printable area.
  TCustomPrintableRVData::DrawBackToBitmap(left, top, bitmap, sad, false);
}

}  // namespace pelvar
