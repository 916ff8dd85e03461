/*
 * Keeps a list of equally sized images and paints canvas operations in software into a pixel
 * image. In the canvas, every write except DevSetPixel ends in Put, which clips and blends one
 * pixel. Lines go from DevPolyline through Segment, while polygons and ellipses are first filled
 * by FillPolygon and then outlined by DevPolyline. The list relies on one rule, that each stored
 * image has the list's width and height, so that drawing and copying can use the list's size
 * without checking each image.
 */
#include "richtext/model/RVImageList.h"

#include <algorithm>
#include <cmath>

#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {
// 0x00BBGGRR to 0xAARRGGBB, opaque.
uint32_t ToArgb(TColor c) {
  // ColorToRGB comes first so that the channels are taken from an actual colour value; the mask
  // then clears the top byte for the opaque alpha.
  const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(c)) & 0xFFFFFFu;
  return 0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}
TColor FromArgb(uint32_t p) { return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)); }
// src over dst by src's alpha.
uint32_t Over(uint32_t dst, uint32_t src) {
  const uint32_t a = src >> 24;
  // The two common cases need no arithmetic. A fully transparent source leaves the target pixel
  // untouched, its alpha included.
  if (a == 255) return src;
  if (a == 0) return dst;
  auto mix = [&](int shift) {
    const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    // Adding 127 rounds to the nearest value: 255 over 0 at alpha 128 gives (32640 + 127) / 255 =
    // 128.
    return ((s * a + d * (255 - a) + 127) / 255) << shift;
  };
  return 0xFF000000u | mix(16) | mix(8) | mix(0);
}
}  // namespace

// ---- Image list ---------------------------------------------------------------------------------

TCustomImageList::TCustomImageList(TComponent* owner, int32_t width, int32_t height)
    : TComponent(owner), width_(std::max(width, 1)), height_(std::max(height, 1)) {}

void TCustomImageList::SetSize(int32_t width, int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  // Setting the same size again keeps the images; any real change drops them all, since they would
  // no longer fit the list.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  images_.clear();
}

int32_t TCustomImageList::Add(const TBitmap& image) { return AddPixels(image.Image); }

int32_t TCustomImageList::AddPixels(const TPixelImage& image) {
  // Guards the size rule that Draw and GetBitmap depend on.
  if (image.Width != width_ || image.Height != height_) throw EInvalidOperation("Invalid image size");
  images_.push_back(image);
  return Count() - 1;
}

void TCustomImageList::Delete(int32_t index) {
  // Called only for its range check, which throws before erase could get a bad position.
  Image(index);
  images_.erase(images_.begin() + index);
}

const TPixelImage& TCustomImageList::Image(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return images_[static_cast<size_t>(index)];
}

void TCustomImageList::Draw(TCanvas& canvas, int32_t x, int32_t y, int32_t index, TColor blend) const {
  // A bad index draws nothing here, while Image throws for it.
  if (index < 0 || index >= Count()) return;
  const TPixelImage& src = images_[static_cast<size_t>(index)];
  const TRect dest{x, y, x + width_, y + height_};
  const TRect whole{0, 0, width_, height_};
  if (blend == clNone) {
    canvas.StretchPixels(dest, src, whole);
    return;
  }
  // Each opaque part half the image's colour and half the blend colour.
  const uint32_t b = ToArgb(blend);
  TPixelImage mixed = src;
  for (uint32_t& p : mixed.Pixels) {
    // Averages the two channels, rounding up: 255 and 0 give 128.
    auto half = [&](int shift) { return ((((p >> shift) & 0xFF) + ((b >> shift) & 0xFF) + 1) / 2) << shift; };
    // The alpha is kept, so transparent parts of the image stay transparent and do not show the
    // blend colour.
    p = (p & 0xFF000000u) | half(16) | half(8) | half(0);
  }
  canvas.StretchPixels(dest, mixed, whole);
}

bool TCustomImageList::GetBitmap(int32_t index, TBitmap& bitmap) const {
  if (index < 0 || index >= Count()) return false;
  bitmap.Image = TPixelImage(width_, height_);
  const TPixelImage& src = images_[static_cast<size_t>(index)];
  // Both images have the same size, so one index serves for both. Partly transparent pixels are
  // blended with the new bitmap's initial fill.
  for (size_t i = 0; i < bitmap.Image.Pixels.size(); ++i) bitmap.Image.Pixels[i] = Over(bitmap.Image.Pixels[i], src.Pixels[i]);
  return true;
}

// ---- Pixel canvas -------------------------------------------------------------------------------

TRVPixelCanvas::TRVPixelCanvas(TPixelImage& image) : image_(image) {}

void TRVPixelCanvas::Put(int32_t x, int32_t y, uint32_t argb) {
  // Callers may pass any coordinates; whatever lies outside the image is dropped here.
  if (x < 0 || y < 0 || x >= image_.Width || y >= image_.Height) return;
  if (const TRect* c = DeviceClip(); c && !PtInRect(*c, TPoint{x, y})) return;
  image_.Set(x, y, Over(image_.At(x, y), argb));
}

void TRVPixelCanvas::DevFillRect(const TRect& r, TColor rgb, TBrushStyle style) {
  // Every style other than bsClear fills solid. The right and bottom edges are not part of the
  // rectangle.
  if (style == bsClear) return;
  const uint32_t p = ToArgb(rgb);
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    for (int32_t x = r.Left; x < r.Right; ++x) Put(x, y, p);
}

void TRVPixelCanvas::DevRectangle(const TRect& r) {
  const bool pen = Pen().Style != psClear;
  if (Brush().Style() != bsClear) {
    // With a pen the fill leaves out the one-pixel border: a 10 x 10 rectangle at the origin has
    // its frame at 0 and 9 and its fill from 1 to 8.
    const int32_t in = pen ? 1 : 0;
    DevFillRect(TRect{r.Left + in, r.Top + in, r.Right - in, r.Bottom - in}, Brush().Color(), bsSolid);
  }
  if (!pen) return;
  const uint32_t p = ToArgb(Pen().Color);
  for (int32_t x = r.Left; x < r.Right; ++x) Put(x, r.Top, p), Put(x, r.Bottom - 1, p);
  for (int32_t y = r.Top; y < r.Bottom; ++y) Put(r.Left, y, p), Put(r.Right - 1, y, p);
}

void TRVPixelCanvas::Segment(TPoint a, TPoint b, bool last) {
  const int32_t w = std::max(1, Pen().Width);
  // The pen covers before pixels to the left of and above the point and after pixels to the right
  // and below. Width 3 gives 1 and 1, width 4 gives 1 and 2.
  const int32_t before = (w - 1) / 2, after = w - 1 - before;
  // The segment clipped to the bitmap widened by the pen (Liang-Barsky), so that a far-off
  // end point costs nothing.
  double t0 = 0, t1 = 1;
  const double x0 = a.X, y0 = a.Y, dx = double(b.X) - a.X, dy = double(b.Y) - a.Y;
  // A point left of the image still marks it if the pen reaches after pixels to the right, and one
  // beyond the right edge if it reaches before pixels to the left; one more pixel allows for
  // rounding.
  const double lo_x = -after - 1, hi_x = double(image_.Width) + before + 1;
  const double lo_y = -after - 1, hi_y = double(image_.Height) + before + 1;
  // One pair for each side of the widened area. A negative p means the line enters across that
  // side and raises t0, a positive one that it leaves and lowers t1.
  for (const auto& [p, q] : {std::pair{-dx, x0 - lo_x}, std::pair{dx, hi_x - x0}, std::pair{-dy, y0 - lo_y},
                             std::pair{dy, hi_y - y0}}) {
    // Parallel to this side: a negative q means that the whole line lies outside it.
    if (p == 0) {
      if (q < 0) return;
      continue;
    }
    const double r = q / p;
    if (p < 0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return;
  }
  const bool cut_end = t1 < 1;
  const TPoint from{static_cast<int32_t>(std::lround(x0 + t0 * dx)), static_cast<int32_t>(std::lround(y0 + t0 * dy))};
  const TPoint to{static_cast<int32_t>(std::lround(x0 + t1 * dx)), static_cast<int32_t>(std::lround(y0 + t1 * dy))};
  const uint32_t color = ToArgb(Pen().Color);
  auto stamp = [&](int32_t x, int32_t y) {
    for (int32_t yy = y - before; yy <= y + after; ++yy)
      for (int32_t xx = x - before; xx <= x + after; ++xx) Put(xx, yy, color);
  };
  // Bresenham from `from` to `to`.
  int32_t x = from.X, y = from.Y;
  const int32_t ax = std::abs(to.X - x), ay = std::abs(to.Y - y);
  const int32_t sx = x < to.X ? 1 : -1, sy = y < to.Y ? 1 : -1;
  // From (0, 0) to (3, 1) err starts at 2 and the points are (0, 0), (1, 0), (2, 1) and (3, 1).
  int32_t err = ax - ay;
  while (x != to.X || y != to.Y) {
    stamp(x, y);
    const int32_t e2 = 2 * err;
    if (e2 > -ay) err -= ay, x += sx;
    if (e2 < ax) err += ax, y += sy;
  }
  // The end point is normally left to the next segment, which starts there. A clipped end is no
  // such shared point, so it is drawn here.
  if (last || cut_end) stamp(x, y);
}

void TRVPixelCanvas::DevPolyline(const std::vector<TPoint>& points) {
  if (Pen().Style == psClear || Pen().Mode == pmNop) return;
  // Only the final segment draws its end point. Fewer than two points draw nothing.
  for (size_t i = 0; i + 1 < points.size(); ++i) Segment(points[i], points[i + 1], i + 2 == points.size());
}

void TRVPixelCanvas::FillPolygon(const std::vector<TPoint>& points) {
  if (points.size() < 3) return;
  int64_t top = points[0].Y, bottom = points[0].Y;
  for (const TPoint& p : points) top = std::min<int64_t>(top, p.Y), bottom = std::max<int64_t>(bottom, p.Y);
  top = std::max<int64_t>(top, 0);
  bottom = std::min<int64_t>(bottom, image_.Height);
  const uint32_t color = ToArgb(Brush().Color());
  std::vector<double> xs;
  for (int64_t y = top; y < bottom; ++y) {
    // Rows are sampled at the pixel centre. Corners have whole coordinates, so a sample line never
    // runs exactly through one.
    const double cy = static_cast<double>(y) + 0.5;
    xs.clear();
    for (size_t i = 0; i < points.size(); ++i) {
      const TPoint& p = points[i];
      const TPoint& q = points[(i + 1) % points.size()];
      // Skips edges that do not cross the sample line. Horizontal edges are among them, so the
      // division below is never by zero.
      if ((p.Y <= cy) == (q.Y <= cy)) continue;
      xs.push_back(p.X + (cy - p.Y) * (double(q.X) - p.X) / (double(q.Y) - p.Y));
    }
    std::sort(xs.begin(), xs.end());
    // The sorted crossings are taken in pairs, so overlapping parts of the polygon are alternately
    // filled and left out.
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      const double l = std::max(xs[i], -1.0), r = std::min(xs[i + 1], double(image_.Width) + 1);
      // Takes the pixels whose centre lies between the crossings: from 2.0 to 5.0 these are 2, 3
      // and 4. Neighbouring shapes with a common edge thus do not paint a pixel twice.
      for (auto x = static_cast<int32_t>(std::ceil(l - 0.5)); x < static_cast<int32_t>(std::ceil(r - 0.5)); ++x)
        Put(x, static_cast<int32_t>(y), color);
    }
  }
}

void TRVPixelCanvas::DevPolygon(const std::vector<TPoint>& points) {
  if (Pen().Mode == pmNop) return;
  // The fill goes first so that the outline lies on top of it.
  if (Brush().Style() != bsClear) FillPolygon(points);
  if (Pen().Style != psClear && points.size() >= 2) {
    std::vector<TPoint> outline = points;
    // DevPolyline does not close a figure, so the first point is repeated at the end.
    outline.push_back(points.front());
    DevPolyline(outline);
  }
}

void TRVPixelCanvas::DevEllipse(const TRect& r) {
  if (Pen().Mode == pmNop || r.Right <= r.Left || r.Bottom <= r.Top) return;
  // The outline through the rectangle's inner edge, as many points as its size needs.
  const double cx = (r.Left + r.Right - 1) / 2.0, cy = (r.Top + r.Bottom - 1) / 2.0;
  const double rx = (r.Right - r.Left - 1) / 2.0, ry = (r.Bottom - r.Top - 1) / 2.0;
  // About two points for each pixel of the larger radius, at least 8 and at most 720: a radius of
  // 4.5 gives 9.
  const int steps = static_cast<int>(std::clamp(std::max(rx, ry) * 2, 8.0, 720.0));
  std::vector<TPoint> points;
  points.reserve(static_cast<size_t>(steps));
  for (int i = 0; i < steps; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / steps;
    points.push_back(TPoint{static_cast<int32_t>(std::lround(cx + rx * std::cos(a))),
                            static_cast<int32_t>(std::lround(cy + ry * std::sin(a)))});
  }
  if (Brush().Style() != bsClear) {
    // Filled through pixel centres up to the outline's edge.
    std::vector<TPoint> edge;
    for (int i = 0; i < steps; ++i) {
      const double a = 2 * 3.14159265358979323846 * i / steps;
      // The outline runs through pixel centres, the fill edge half a pixel further out. For a
      // width of 10 from 0 the outline spans 0 to 9 and the fill edge 0 to 10.
      edge.push_back(TPoint{static_cast<int32_t>(std::lround(cx + 0.5 + (rx + 0.5) * std::cos(a))),
                            static_cast<int32_t>(std::lround(cy + 0.5 + (ry + 0.5) * std::sin(a)))});
    }
    FillPolygon(edge);
  }
  if (Pen().Style != psClear) {
    points.push_back(points.front());
    DevPolyline(points);
  }
}

TColor TRVPixelCanvas::DevPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= image_.Width || y >= image_.Height) return clNone;
  return FromArgb(image_.At(x, y));
}

void TRVPixelCanvas::DevSetPixel(int32_t x, int32_t y, TColor rgb) {
  if (x < 0 || y < 0 || x >= image_.Width || y >= image_.Height) return;
  // Replaces the pixel with an opaque one, with no blending.
  image_.Set(x, y, ToArgb(rgb));
}

void TRVPixelCanvas::DevStretchPixels(const TRect& dest, const TPixelImage& image, const TRect& src_rect) {
  const int32_t dw = dest.Right - dest.Left, dh = dest.Bottom - dest.Top;
  const int32_t sw = src_rect.Right - src_rect.Left, sh = src_rect.Bottom - src_rect.Top;
  // Empty or reversed rectangles draw nothing; the test also keeps the divisions below from
  // dividing by zero.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  for (int32_t y = 0; y < dh; ++y) {
    // Picks the nearest source row without smoothing: 2 rows stretched over 4 are read as 0, 0, 1,
    // 1. The 64-bit product cannot overflow for large sizes.
    const int32_t sy = src_rect.Top + static_cast<int32_t>(int64_t{y} * sh / dh);
    if (sy < 0 || sy >= image.Height) continue;
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t sx = src_rect.Left + static_cast<int32_t>(int64_t{x} * sw / dw);
      if (sx < 0 || sx >= image.Width) continue;
      // Put blends by alpha, so the pixels that TBitmap::Draw cleared to 0 let the background show
      // through.
      Put(dest.Left + x, dest.Top + y, image.At(sx, sy));
    }
  }
}

}  // namespace pelvar
