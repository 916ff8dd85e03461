/*
 * Paints a colour and an optional picture behind a rectangle, through Draw on screen and Print on
 * a page. Style decides where the picture goes and whether the colour is needed beneath it. Both
 * painters work in coordinates whose zero is the rectangle's top left corner, so area and page
 * positions are first made relative to that corner. The picture lives in image_; Draw prefers
 * image_copy_ when there is one, while Print reads image_ alone. Canvas state saved at the start
 * is restored on normal exit and on exceptions.
 */
#include "richtext/view/RVBack.h"

#include <algorithm>

#include "richtext/model/RVGraphics.h"

namespace pelvar {

// With false, image_ stays null, which HasImage and the painters accept as having no picture.
TRVBackground::TRVBackground(bool create_bitmap) {
  if (create_bitmap) image_ = std::make_unique<TRVBitmap>();
}

TRVBackground::~TRVBackground() = default;

void TRVBackground::FreeImages() {
  image_.reset();
  image_copy_.reset();
}

void TRVBackground::AssignImage(TGraphic* graphic, TCustomRVData* rvdata, bool copy) {
  // Assigning the picture already held must stop here: the copy branch frees image_ first and
  // would then read from the destroyed object.
  if (graphic == image_.get()) return;
  if (copy) {
    FreeImages();
    if (auto* b = dynamic_cast<TRVBitmap*>(graphic)) {
      // Only the pixels and the transparency flag are taken over. OnChange stays with the source,
      // so changes to the copy don't call the source's handler.
      auto fresh = std::make_unique<TRVBitmap>();
      fresh->Image = b->Image;
      fresh->TransparentFlag = b->TransparentFlag;
      image_ = std::move(fresh);
    } else {
      // The platform's bitmap and the family's other pictures copy themselves.
      image_ = RVCopyGraphic(graphic);
    }
  } else {
    (void)image_.release();  // the caller still owns the previous picture
    image_.reset(graphic);
  }
  // UpdatePaletted drops image_copy_, which Draw would otherwise show in place of the new picture.
  if (rvdata) UpdatePaletted(rvdata->GetDoInPaletteMode(), rvdata->GetRVLogPalette());
}

void TRVBackground::UpdatePaletted(TRVPaletteAction /*action*/, void* /*log_palette*/) {
  // Every display here is true-colour: no palette copy is ever needed.
  image_copy_.reset();
}

// The item styles are coarser than the background's: both tiled styles become rvbsTiled, and the
// corner styles fall into the default with bsCentered. Passing the result back through
// SetItemBackStyle therefore loses detail; bsTopLeft returns as bsCentered and bsTiledAndScrolled
// as bsTiled.
TRVItemBackgroundStyle TRVBackground::GetItemBackStyle() const {
  switch (Style) {
    case bsNoBitmap: return rvbsColor;
    case bsStretched: return rvbsStretched;
    case bsTiled:
    case bsTiledAndScrolled: return rvbsTiled;
    default: return rvbsCentered;
  }
}

void TRVBackground::SetItemBackStyle(TRVItemBackgroundStyle value) {
  switch (value) {
    case rvbsColor: Style = bsNoBitmap; break;
    case rvbsStretched: Style = bsStretched; break;
    case rvbsTiled: Style = bsTiled; break;
    case rvbsCentered: Style = bsCentered; break;
  }
}

bool TRVBackground::NeedsColorUnderImage() const {
  if (!HasImage()) return false;
  // The range test relies on the enum order: bsCentered to bsBottomRight are the styles that place
  // one copy at its own size and may leave part of the area bare.
  return image_->Transparent() || (Style >= bsCentered && Style <= bsBottomRight);
}

void TRVBackground::Put(TCanvas& canvas, TGraphic* g, int32_t x, int32_t y) {
  // Pixel pictures are copied at their size; other pictures draw themselves.
  if (auto* b = dynamic_cast<TRVBitmap*>(g))
    canvas.StretchPixels(TRect{x, y, x + b->Width(), y + b->Height()}, b->Image, TRect{0, 0, b->Width(), b->Height()});
  else
    canvas.Draw(x, y, g);
}

void TRVBackground::Draw(TCanvas& canvas, const TRect& rect_in, bool clip, TColor color, int32_t area_height,
                         int32_t area_width, int32_t area_top, int32_t area_left, int32_t vscroll,
                         int32_t hscroll) {
  int32_t saved = 0;
  // Without clip the origin is left alone although painting still starts at 0,0, so the caller's
  // canvas must already have its zero at the rectangle's corner.
  if (clip) {
    saved = canvas.SaveDC();
    canvas.IntersectClipRect(rect_in);
    const TPoint org = canvas.WindowOrg();
    // Lowering the window origin by the corner makes logical 0,0 land where rect_in.Left,
    // rect_in.Top was. The clip is set before this, while rect_in still matches the canvas
    // coordinates.
    canvas.SetWindowOrg(org.X - rect_in.Left, org.Y - rect_in.Top);
  }
  try {
    TGraphic* g = image_copy_ ? image_copy_.get() : image_.get();
    const bool has = g && !g->Empty();
    // r is the painted rectangle measured from the area's corner. Subtracting its Left and Top
    // from an area position gives the canvas position, as each style below does.
    TRect r{rect_in.Left - area_left, rect_in.Top - area_top, rect_in.Right - area_left, rect_in.Bottom - area_top};
    const int32_t rw = rect_in.Right - rect_in.Left, rh = rect_in.Bottom - rect_in.Top;
    // An opaque picture that fills everything makes the colour fill needless, so it is skipped.
    // With bsNoBitmap covers is false and the colour is painted even if a picture is held.
    const bool covers = has && !g->Transparent() && (Style == bsStretched || Style == bsTiled || Style == bsTiledAndScrolled);
    if (color != clNone && !covers) {
      canvas.Brush().SetColor(ColorToRGB(color));
      canvas.Brush().SetStyle(bsSolid);
      canvas.FillRect(TRect{0, 0, rw, rh});
    }
    if (has) {
      const int32_t w = g->Width(), h = g->Height(), l = r.Left, t = r.Top;
      switch (Style) {
        case bsStretched:
          // The picture is scaled to the whole area, not to the painted part, so separately
          // repainted parts fit together.
          canvas.StretchDraw(TRect{-l, -t, -l + area_width, -t + area_height}, g);
          break;
        case bsTiled:
          // Tiles are counted from the area's corner to keep the pattern fixed whichever part is
          // repainted. With r.Left 100 and a tile 40 wide, i starts at 2 and the first copy lands
          // at 80 - 100 = -20.
          for (int32_t row = r.Top / h; row <= r.Bottom / h; ++row)
            for (int32_t i = r.Left / w; i <= r.Right / w; ++i) Put(canvas, g, i * w - l, row * h - t);
          break;
        case bsTiledAndScrolled:
          // The scroll offset is added to find the tile and subtracted again to place it. With a
          // tile 40 high, t 0 and vscroll 30, row 0 is drawn at -30, so the pattern moves with the
          // text.
          for (int32_t row = (r.Top + vscroll) / h; row <= (r.Bottom + vscroll) / h; ++row)
            for (int32_t i = (r.Left + hscroll) / w; i <= (r.Right + hscroll) / w; ++i)
              Put(canvas, g, i * w - hscroll - l, row * h - vscroll - t);
          break;
        case bsCentered: Put(canvas, g, (area_width - w) / 2 - l, (area_height - h) / 2 - t); break;
        case bsTopLeft: Put(canvas, g, -l, -t); break;
        case bsTopRight: Put(canvas, g, area_width - w - l, -t); break;
        case bsBottomLeft: Put(canvas, g, -l, area_height - h - t); break;
        case bsBottomRight: Put(canvas, g, area_width - w - l, area_height - h - t); break;
        case bsNoBitmap: break;
      }
    }
  } catch (...) {
    if (clip) canvas.RestoreDC(saved);
    throw;
  }
  if (clip) canvas.RestoreDC(saved);
}

void TRVBackground::Print(TCanvas& canvas, const TRect& rect, TColor color, const TRVScreenAndDevice& sad,
                          const TRect& page_rect) {
  // Nothing is printed outside Rect (copies crossing its edges are cropped); positions are
  // taken from Rect's top left corner, the page rectangle given in the same coordinates.
  const int32_t saved = canvas.SaveDC();
  canvas.IntersectClipRect(rect);
  const TPoint org = canvas.WindowOrg();
  // The same origin shift as in Draw, here done in all cases; pl and pt below express the page in
  // these coordinates.
  canvas.SetWindowOrg(org.X - rect.Left, org.Y - rect.Top);
  try {
    TGraphic* g = image_.get();
    const bool has = g && !g->Empty();
    const int32_t rw = rect.Right - rect.Left, rh = rect.Bottom - rect.Top;
    const int32_t pw = page_rect.Right - page_rect.Left, ph = page_rect.Bottom - page_rect.Top;
    const int32_t pl = page_rect.Left - rect.Left, pt = page_rect.Top - rect.Top;
    auto fill = [&](const TRect& r) {
      canvas.Brush().SetColor(ColorToRGB(color));
      canvas.Brush().SetStyle(bsSolid);
      canvas.FillRect(r);
    };
    if (color != clNone) {
      // A picture at its own size may leave bare places, so the colour fills the whole rectangle
      // whether the picture is transparent or not.
      if (!has || Style == bsNoBitmap || Style >= bsCentered)
        fill(TRect{0, 0, rw, rh});
      else if (g->Transparent())
        // Each copy of a picture that lets through stands on the colour: the tiles cover
        // the whole rectangle, the stretched copy the page.
        fill(Style == bsStretched ? TRect{pl, pt, pl + pw, pt + ph} : TRect{0, 0, rw, rh});
    }
    if (has && Style != bsNoBitmap) {
      // Picture sizes are converted to device units. The minimum of 1 keeps a tiny picture from
      // vanishing and the tile loops from dividing by zero.
      const int32_t sw = std::max(1, RV_XToDevice(g->Width(), sad)), sh = std::max(1, RV_YToDevice(g->Height(), sad));
      auto copy = [&](int32_t x, int32_t y, int32_t w, int32_t h) { canvas.StretchDraw(TRect{x, y, x + w, y + h}, g); };
      switch (Style) {
        case bsStretched: copy(pl, pt, pw, ph); break;
        case bsTiled:
        case bsTiledAndScrolled:
          // Tiles start at the rectangle's corner, not the page's, and both tiled styles print
          // alike since no scroll offset exists here. With rw 1000 and sw 300, i runs from 0 to 3
          // and the clip crops the last copy, at 900, after 100 units.
          for (int32_t row = 0; row <= rh / sh; ++row)
            for (int32_t i = 0; i <= rw / sw; ++i) copy(i * sw, row * sh, sw, sh);
          break;
        case bsCentered: copy(pl + (pw - sw) / 2, pt + (ph - sh) / 2, sw, sh); break;
        case bsTopLeft: copy(pl, pt, sw, sh); break;
        case bsTopRight: copy(pl + pw - sw, pt, sw, sh); break;
        case bsBottomLeft: copy(pl, pt + ph - sh, sw, sh); break;
        case bsBottomRight: copy(pl + pw - sw, pt + ph - sh, sw, sh); break;
        default: break;
      }
    }
  } catch (...) {
    canvas.RestoreDC(saved);
    throw;
  }
  canvas.RestoreDC(saved);
}

}  // namespace pelvar
