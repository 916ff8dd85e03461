#include "richtext/model/RVMetafilePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVJPEG.h"

namespace pelvar {

namespace {

// All bitmaps one playing decodes together hold at most as many pixels as one decoded
// picture may.
constexpr int64_t kBitmapPixelBudget = RV_MAX_DECODED_PIXELS;
constexpr size_t kMaxSavedStates = 256;
constexpr size_t kMaxPathPoints = size_t{1} << 20;
constexpr int kCurveSteps = 16;
constexpr int kEllipseSteps = 72;
// Coordinates beyond this are no drawing anyone means (and would overflow the canvas).
constexpr double kFar = 1e8;

// The parameters of one record: reads outside them give 0 (callers check sizes first
// where a value matters).
struct Rec {
  const uint8_t* p = nullptr;
  size_t n = 0;
  bool Has(size_t off, size_t len) const { return off <= n && len <= n - off; }
  uint32_t U(size_t off, int bytes) const {
    if (!Has(off, static_cast<size_t>(bytes))) return 0;
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[off + static_cast<size_t>(i)];
    return v;
  }
  uint16_t U16(size_t off) const { return static_cast<uint16_t>(U(off, 2)); }
  int32_t I16(size_t off) const { return static_cast<int16_t>(U(off, 2)); }
  uint32_t U32(size_t off) const { return U(off, 4); }
  int32_t I32(size_t off) const { return static_cast<int32_t>(U(off, 4)); }
  float F32(size_t off) const {
    const uint32_t v = U32(off);
    float f;
    std::memcpy(&f, &v, 4);
    return std::isfinite(f) ? f : 0.0f;
  }
  TColor Color(size_t off) const { return static_cast<TColor>(U32(off) & 0xFFFFFFu); }
};

struct DPoint {
  double x = 0, y = 0;
};
struct DRect {
  double l = 0, t = 0, r = 0, b = 0;
  bool Empty() const { return !(r > l && b > t); }
};
DRect Intersect(const DRect& a, const DRect& b) {
  return {std::max(a.l, b.l), std::max(a.t, b.t), std::min(a.r, b.r), std::min(a.b, b.b)};
}

// The affine world transform of an enhanced metafile.
struct Xf {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  DPoint Apply(double x, double y) const { return {x * m11 + y * m21 + dx, x * m12 + y * m22 + dy}; }
  // This transform followed by o.
  Xf Then(const Xf& o) const {
    return {m11 * o.m11 + m12 * o.m21, m11 * o.m12 + m12 * o.m22, m21 * o.m11 + m22 * o.m21,
            m21 * o.m12 + m22 * o.m22, dx * o.m11 + dy * o.m21 + o.dx, dx * o.m12 + dy * o.m22 + o.dy};
  }
  bool Sane() const {
    for (double v : {m11, m12, m21, m22, dx, dy})
      if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
    return true;
  }
};

struct Pen {
  int style = 0;  // PS_SOLID ... PS_INSIDEFRAME
  double width = 0;
  TColor color = clBlack;
};
struct Brush {
  int style = 0;  // BS_SOLID, BS_NULL, BS_HATCHED
  TColor color = clWhite;
  int hatch = 0;
};
struct Object {
  enum Kind { kNone, kPen, kBrush, kFont, kOther } kind = kNone;
  Pen pen;
  Brush brush;
  TLogFont font;
};

Object ObjectOf(Object::Kind kind) {
  Object o;
  o.kind = kind;
  return o;
}

struct State {
  int map_mode = 1;
  DPoint win_org, win_ext{1, 1}, vp_org, vp_ext{1, 1};
  Xf world;
  Pen pen;
  Brush brush;
  TLogFont font;
  TColor text_color = clBlack, bk_color = clWhite;
  int bk_mode = 2;  // OPAQUE
  uint32_t text_align = 0;
  DPoint pos;  // logical
  DRect clip;  // canvas coordinates
};

struct Figure {
  std::vector<DPoint> points;  // canvas coordinates
  bool closed = false;
};

TBrushStyle HatchStyle(int hatch) {
  switch (hatch) {
    case 0: return bsHorizontal;
    case 1: return bsVertical;
    case 2: return bsFDiagonal;
    case 3: return bsBDiagonal;
    case 4: return bsCross;
    default: return bsDiagCross;
  }
}

// The size of a device-independent bitmap's header with its colour masks and colour
// table, read at off of rec (0 when there is no valid header there).
size_t DibInfoSize(const Rec& rec, size_t off) {
  const uint32_t header = rec.U32(off);
  if (header == 12) {
    const uint32_t bpp = rec.U16(off + 10);
    return 12 + (bpp <= 8 ? 3 * (size_t{1} << bpp) : 0);
  }
  if (header < 40 || !rec.Has(off, 40)) return 0;
  const uint32_t bpp = rec.U16(off + 14), compression = rec.U32(off + 16), used = rec.U32(off + 32);
  size_t size = header;
  if (header == 40 && compression == 3) size += 12;
  if (bpp <= 8) size += 4 * static_cast<size_t>(used ? std::min(used, 256u) : (1u << std::min(bpp, 8u)));
  return size;
}

class Player {
 public:
  Player(TCanvas& canvas, const TRect& dest) : canvas_(canvas), dest_(dest) {
    const TRect c = canvas.ClipRect();
    visible_ = Intersect(DRect{double(c.Left), double(c.Top), double(c.Right), double(c.Bottom)},
                         DRect{double(dest.Left), double(dest.Top), double(dest.Right), double(dest.Bottom)});
    // The painted area may be some hundred times the visible area (pictures overlap).
    const double area = std::max(0.0, (visible_.r - visible_.l) * (visible_.b - visible_.t));
    budget_ = 256 * area + double(1 << 24);
    st_.clip = DRect{double(dest.Left), double(dest.Top), double(dest.Right), double(dest.Bottom)};
  }

  bool PlayWmf(const std::string& data);
  bool PlayEmf(const std::string& data);

 private:
  // ---- Mapping ---------------------------------------------------------------------
  DPoint Map(double x, double y) const {
    if (!enhanced_) {
      return {dest_.Left + (x - st_.win_org.x) * dest_.Width() / st_.win_ext.x,
              dest_.Top + (y - st_.win_org.y) * dest_.Height() / st_.win_ext.y};
    }
    const DPoint p = st_.world.Apply(x, y);
    double kx = 1, ky = 1;
    DPoint wo = st_.win_org;
    switch (st_.map_mode) {
      case 2: kx = 0.1 * px_per_mm_x_, ky = -0.1 * px_per_mm_y_; break;
      case 3: kx = 0.01 * px_per_mm_x_, ky = -0.01 * px_per_mm_y_; break;
      case 4: kx = 0.254 * px_per_mm_x_, ky = -0.254 * px_per_mm_y_; break;
      case 5: kx = 0.0254 * px_per_mm_x_, ky = -0.0254 * px_per_mm_y_; break;
      case 6: kx = 25.4 / 1440 * px_per_mm_x_, ky = -25.4 / 1440 * px_per_mm_y_; break;
      case 7:
      case 8:
        kx = st_.vp_ext.x / st_.win_ext.x;
        ky = st_.vp_ext.y / st_.win_ext.y;
        if (st_.map_mode == 7) {
          const double k = std::min(std::fabs(kx), std::fabs(ky));
          kx = std::copysign(k, kx);
          ky = std::copysign(k, ky);
        }
        break;
      default: break;
    }
    const double dx = (p.x - wo.x) * kx + st_.vp_org.x, dy = (p.y - wo.y) * ky + st_.vp_org.y;
    return {dest_.Left + (dx - frame_.l) * dest_.Width() / (frame_.r - frame_.l),
            dest_.Top + (dy - frame_.t) * dest_.Height() / (frame_.b - frame_.t)};
  }
  // Canvas pixels per logical unit along each axis.
  double ScaleX() const {
    const DPoint a = Map(0, 0), b = Map(1, 0);
    return std::hypot(b.x - a.x, b.y - a.y);
  }
  double ScaleY() const {
    const DPoint a = Map(0, 0), b = Map(0, 1);
    return std::hypot(b.x - a.x, b.y - a.y);
  }
  bool MappingValid() const {
    if (!enhanced_) return st_.win_ext.x != 0 && st_.win_ext.y != 0;
    if ((st_.map_mode == 7 || st_.map_mode == 8) &&
        (st_.win_ext.x == 0 || st_.win_ext.y == 0 || st_.vp_ext.x == 0 || st_.vp_ext.y == 0))
      return false;
    return true;
  }

  // ---- Drawing tools ---------------------------------------------------------------
  int32_t PenPixels() const {
    if (st_.pen.width <= 0) return 1;
    const double w = st_.pen.width * (ScaleX() + ScaleY()) / 2;
    const double most = std::max(1, std::max(dest_.Width(), dest_.Height()));
    return static_cast<int32_t>(std::clamp(std::lround(std::min(w, most)), 1L, 1L << 16));
  }
  void ApplyPen() {
    TPen& p = canvas_.Pen();
    p.Color = st_.pen.color;
    p.Mode = pmCopy;
    p.Width = PenPixels();
    static const TPenStyle styles[] = {psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame};
    p.Style = st_.pen.style >= 0 && st_.pen.style <= 6 ? styles[st_.pen.style] : psSolid;
  }
  void ApplyBrush() {
    TBrush& b = canvas_.Brush();
    if (st_.brush.style == 1) {
      b.SetStyle(bsClear);
      return;
    }
    b.SetColor(st_.brush.color);
    b.SetStyle(st_.brush.style == 2 ? HatchStyle(st_.brush.hatch) : bsSolid);
  }
  // The area drawing may touch: the visible part of the picture and its clip, widened by
  // the pen so that edges cut there stay out of sight.
  DRect Bound() const {
    DRect b = Intersect(visible_, st_.clip);
    const double m = PenPixels() + 2.0;
    return {b.l - m, b.t - m, b.r + m, b.b + m};
  }
  bool Visible() const { return !Intersect(visible_, st_.clip).Empty(); }
  // Counts painted area against the budget; false (and playing stops) when it is spent.
  bool Spend(double area) {
    spent_ += std::max(area, 1.0);
    if (spent_ > budget_) stop_ = true;
    return !stop_;
  }
  static TPoint ToPoint(const DPoint& p) {
    return {static_cast<int32_t>(std::lround(std::clamp(p.x, -kFar, kFar))),
            static_cast<int32_t>(std::lround(std::clamp(p.y, -kFar, kFar)))};
  }
  void BeginClip() {
    clip_level_ = canvas_.SaveDC();
    ApplyClip();
  }
  void ApplyClip() {
    canvas_.RestoreDC(clip_level_);
    clip_level_ = canvas_.SaveDC();
    const DRect c = Intersect(st_.clip, DRect{double(dest_.Left), double(dest_.Top), double(dest_.Right),
                                              double(dest_.Bottom)});
    if (c.Empty()) {
      canvas_.IntersectClipRect(TRect{dest_.Left, dest_.Top, dest_.Left, dest_.Top});
      return;
    }
    canvas_.IntersectClipRect(TRect{static_cast<int32_t>(std::floor(c.l)), static_cast<int32_t>(std::floor(c.t)),
                                    static_cast<int32_t>(std::ceil(c.r)), static_cast<int32_t>(std::ceil(c.b))});
  }
  void EndClip() { canvas_.RestoreDC(clip_level_); }

  // ---- Figures (canvas coordinates) -------------------------------------------------
  void Polyline(const std::vector<DPoint>& pts);
  void Polygon(const std::vector<DPoint>& pts, bool fill, bool stroke);
  void RectangleL(double l, double t, double r, double b);
  void EllipseL(double l, double t, double r, double b);
  // A rectangle with corners rounded by ellipses of w x h.
  void RoundRectL(double l, double t, double r, double b, double w, double h);
  // kind 0: the arc of the ellipse in (l, t, r, b) counterclockwise from the ray through
  // (xs, ys) to the ray through (xe, ye); 1: closed by its chord; 2: a pie slice.
  void ArcL(int kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye);
  void LineToL(double x, double y);
  void AddFigure(std::vector<DPoint> pts, bool closed);
  std::vector<DPoint> MapAll(const std::vector<DPoint>& logical) const {
    std::vector<DPoint> out;
    out.reserve(logical.size());
    for (const DPoint& p : logical) out.push_back(Map(p.x, p.y));
    return out;
  }
  static void AddCurve(std::vector<DPoint>& out, DPoint p0, DPoint p1, DPoint p2, DPoint p3) {
    for (int i = 1; i <= kCurveSteps; ++i) {
      const double t = double(i) / kCurveSteps, u = 1 - t;
      out.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                     u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
  }
  void PolyDraw(const std::vector<DPoint>& logical, bool closed, bool continue_from_pos, bool curve);
  void FillPath(bool fill, bool stroke);

  // ---- Text and bitmaps ------------------------------------------------------------
  void Text(double x, double y, const WideString& text, const std::vector<double>* dx, uint32_t options,
            const DRect* rect_logical);
  void Bitmap(const Rec& rec, size_t bmi_off, size_t bmi_size, size_t bits_off, size_t bits_size, double sx,
              double sy, double sw, double sh, double dx, double dy, double dw, double dh, uint32_t rop);
  void PatBlt(double x, double y, double w, double h, uint32_t rop);

  // ---- Objects and state -----------------------------------------------------------
  void Select(const Object& o) {
    if (o.kind == Object::kPen) st_.pen = o.pen;
    if (o.kind == Object::kBrush) st_.brush = o.brush;
    if (o.kind == Object::kFont) st_.font = o.font;
  }
  void SaveState() {
    if (saved_.size() < kMaxSavedStates) saved_.push_back(st_);
  }
  void RestoreState(int32_t level) {
    // Negative: relative to the last saved; positive: an absolute level.
    size_t keep;
    if (level < 0) {
      const uint64_t back = uint64_t{static_cast<uint32_t>(-int64_t{level})};
      if (back > saved_.size()) return;
      keep = saved_.size() - static_cast<size_t>(back);
    } else {
      if (level == 0 || static_cast<size_t>(level) > saved_.size()) return;
      keep = static_cast<size_t>(level) - 1;
    }
    st_ = saved_[keep];
    saved_.resize(keep);
    ApplyClip();
  }
  void IntersectClipL(double l, double t, double r, double b) {
    if (!MappingValid()) return;
    const DPoint a = Map(l, t), c = Map(r, b);
    st_.clip = Intersect(st_.clip, DRect{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)});
    ApplyClip();
  }
  void WmfRecord(uint16_t function, const Rec& r);
  void EmfRecord(uint32_t type, const Rec& r);
  void EmfPoly(uint32_t type, const Rec& r);

  TCanvas& canvas_;
  TRect dest_;
  DRect visible_;
  bool enhanced_ = false;
  State st_;
  std::vector<State> saved_;
  std::vector<Object> objects_;
  int32_t clip_level_ = 0;
  double budget_ = 0, spent_ = 0;
  int64_t bitmap_pixels_ = 0;
  bool stop_ = false;
  // Enhanced metafiles: the reference device's pixels per millimetre and the picture frame
  // in its pixels.
  double px_per_mm_x_ = 96 / 25.4, px_per_mm_y_ = 96 / 25.4;
  DRect frame_;
  // Natural size of the picture in pixels (for text of a default size).
  double natural_scale_ = 1;
  // The path being recorded.
  bool in_path_ = false;
  std::vector<Figure> path_;
  size_t path_points_ = 0;
};

// ---- Figures -----------------------------------------------------------------------------

// Cuts segment a-b to r; false when nothing of it is inside.
bool ClipSegment(DPoint& a, DPoint& b, const DRect& r) {
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x - r.l, r.r - a.x, a.y - r.t, r.b - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  const DPoint a0 = a;
  a = {a0.x + t0 * dx, a0.y + t0 * dy};
  b = {a0.x + t1 * dx, a0.y + t1 * dy};
  return true;
}

// The polygon cut to r (each edge of r in turn).
std::vector<DPoint> ClipPolygon(std::vector<DPoint> pts, const DRect& r) {
  for (int edge = 0; edge < 4 && !pts.empty(); ++edge) {
    auto inside = [&](const DPoint& p) {
      switch (edge) {
        case 0: return p.x >= r.l;
        case 1: return p.x <= r.r;
        case 2: return p.y >= r.t;
        default: return p.y <= r.b;
      }
    };
    auto cross = [&](const DPoint& a, const DPoint& b) {
      const double v = edge == 0 ? r.l : edge == 1 ? r.r : edge == 2 ? r.t : r.b;
      const double t = edge < 2 ? (v - a.x) / (b.x - a.x) : (v - a.y) / (b.y - a.y);
      return DPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    };
    std::vector<DPoint> out;
    out.reserve(pts.size() + 4);
    for (size_t i = 0; i < pts.size(); ++i) {
      const DPoint& cur = pts[i];
      const DPoint& prev = pts[(i + pts.size() - 1) % pts.size()];
      const bool in_cur = inside(cur), in_prev = inside(prev);
      if (in_cur) {
        if (!in_prev) out.push_back(cross(prev, cur));
        out.push_back(cur);
      } else if (in_prev) {
        out.push_back(cross(prev, cur));
      }
    }
    pts = std::move(out);
  }
  return pts;
}

void Player::Polyline(const std::vector<DPoint>& pts) {
  if (pts.size() < 2 || st_.pen.style == 5 || stop_ || !Visible()) return;
  ApplyPen();
  const DRect bound = Bound();
  std::vector<TPoint> run;
  double length = 0;
  auto flush = [&]() {
    if (run.size() >= 2) canvas_.Polyline(run);
    run.clear();
  };
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    DPoint a = pts[i], b = pts[i + 1];
    const DPoint b0 = b;
    if (!ClipSegment(a, b, bound)) {
      flush();
      continue;
    }
    length += std::hypot(b.x - a.x, b.y - a.y);
    const TPoint ta = ToPoint(a), tb = ToPoint(b);
    if (run.empty() || !(run.back() == ta)) {
      flush();
      run.push_back(ta);
    }
    run.push_back(tb);
    if (b.x != b0.x || b.y != b0.y) flush();
  }
  flush();
  Spend(length * canvas_.Pen().Width);
}

void Player::Polygon(const std::vector<DPoint>& pts, bool fill, bool stroke) {
  if (pts.size() < 2 || stop_ || !Visible()) return;
  if (!fill && !stroke) return;
  ApplyPen();
  if (!stroke) canvas_.Pen().Style = psClear;
  if (fill) {
    ApplyBrush();
  } else {
    canvas_.Brush().SetStyle(bsClear);
  }
  const std::vector<DPoint> cut = ClipPolygon(pts, Bound());
  if (cut.size() < 2) return;
  std::vector<TPoint> ipts;
  ipts.reserve(cut.size());
  DRect box{kFar, kFar, -kFar, -kFar};
  for (const DPoint& p : cut) {
    ipts.push_back(ToPoint(p));
    box = {std::min(box.l, p.x), std::min(box.t, p.y), std::max(box.r, p.x), std::max(box.b, p.y)};
  }
  if (!Spend((box.r - box.l + 1) * (box.b - box.t + 1) + double(ipts.size()))) return;
  canvas_.Polygon(ipts);
}

void Player::RectangleL(double l, double t, double r, double b) {
  const std::vector<DPoint> corners = MapAll({{l, t}, {r, t}, {r, b}, {l, b}});
  if (in_path_) {
    AddFigure(corners, true);
    return;
  }
  const bool axis = corners[0].y == corners[1].y && corners[1].x == corners[2].x;
  if (!axis) {
    Polygon(corners, st_.brush.style != 1, st_.pen.style != 5);
    return;
  }
  if (stop_ || !Visible()) return;
  DRect rc{std::min(corners[0].x, corners[2].x), std::min(corners[0].y, corners[2].y),
           std::max(corners[0].x, corners[2].x), std::max(corners[0].y, corners[2].y)};
  rc = Intersect(rc, Bound());
  if (rc.Empty()) return;
  ApplyPen();
  ApplyBrush();
  if (!Spend((rc.r - rc.l) * (rc.b - rc.t))) return;
  const TPoint a = ToPoint({rc.l, rc.t}), c = ToPoint({rc.r, rc.b});
  canvas_.Rectangle(a.X, a.Y, c.X, c.Y);
}

void Player::EllipseL(double l, double t, double r, double b) {
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  std::vector<DPoint> logical;
  logical.reserve(kEllipseSteps);
  for (int i = 0; i < kEllipseSteps; ++i) {
    const double a = 2 * std::numbers::pi * i / kEllipseSteps;
    logical.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  if (in_path_) {
    AddFigure(MapAll(logical), true);
    return;
  }
  const DPoint a = Map(l, t), c = Map(r, b), d = Map(r, t);
  const bool axis = a.y == d.y && c.x == d.x;
  const DRect box{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
  const DRect bound = Bound();
  const bool inside = box.l >= bound.l && box.t >= bound.t && box.r <= bound.r && box.b <= bound.b;
  if (!axis || !inside) {
    Polygon(MapAll(logical), st_.brush.style != 1, st_.pen.style != 5);
    return;
  }
  if (stop_ || !Visible()) return;
  ApplyPen();
  ApplyBrush();
  if (!Spend((box.r - box.l) * (box.b - box.t))) return;
  const TPoint p = ToPoint({box.l, box.t}), q = ToPoint({box.r, box.b});
  canvas_.Ellipse(p.X, p.Y, q.X, q.Y);
}

void Player::RoundRectL(double l, double t, double r, double b, double w, double h) {
  const double rx = std::min(std::fabs(w) / 2, std::fabs(r - l) / 2), ry = std::min(std::fabs(h) / 2, std::fabs(b - t) / 2);
  if (!(rx > 0 && ry > 0)) {
    RectangleL(l, t, r, b);
    return;
  }
  const double x0 = std::min(l, r), x1 = std::max(l, r), y0 = std::min(t, b), y1 = std::max(t, b);
  const DPoint centres[4] = {{x1 - rx, y0 + ry}, {x0 + rx, y0 + ry}, {x0 + rx, y1 - ry}, {x1 - rx, y1 - ry}};
  std::vector<DPoint> logical;
  constexpr int kSteps = 8;
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i <= kSteps; ++i) {
      const double a = std::numbers::pi / 2 * (c + double(i) / kSteps);
      logical.push_back({centres[c].x + rx * std::cos(a), centres[c].y - ry * std::sin(a)});
    }
  if (in_path_) {
    AddFigure(MapAll(logical), true);
    return;
  }
  Polygon(MapAll(logical), st_.brush.style != 1, st_.pen.style != 5);
}

void Player::ArcL(int kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye) {
  // On the device (y down), counterclockwise as the picture shows it.
  const DPoint a = Map(l, t), c = Map(r, b), s = Map(xs, ys), e = Map(xe, ye);
  const DPoint centre{(a.x + c.x) / 2, (a.y + c.y) / 2};
  const double rx = std::fabs(c.x - a.x) / 2, ry = std::fabs(c.y - a.y) / 2;
  if (!(rx > 0 && ry > 0)) return;
  // The parameter of the point where a ray from the centre meets the ellipse.
  const auto param = [&](const DPoint& p) { return std::atan2(-(p.y - centre.y) / ry, (p.x - centre.x) / rx); };
  const double t0 = param(s);
  double t1 = param(e);
  while (t1 <= t0) t1 += 2 * std::numbers::pi;
  const int steps = std::max(2, static_cast<int>(std::ceil((t1 - t0) / (2 * std::numbers::pi) * kEllipseSteps)));
  std::vector<DPoint> pts;
  if (kind == 2) pts.push_back(centre);
  for (int i = 0; i <= steps; ++i) {
    const double u = t0 + (t1 - t0) * i / steps;
    pts.push_back({centre.x + rx * std::cos(u), centre.y - ry * std::sin(u)});
  }
  if (in_path_) {
    AddFigure(std::move(pts), kind != 0);
    return;
  }
  if (kind == 0)
    Polyline(pts);
  else
    Polygon(pts, st_.brush.style != 1, st_.pen.style != 5);
}

void Player::AddFigure(std::vector<DPoint> pts, bool closed) {
  if (path_points_ + pts.size() > kMaxPathPoints) return;
  path_points_ += pts.size();
  path_.push_back({std::move(pts), closed});
}

void Player::LineToL(double x, double y) {
  const DPoint from = st_.pos;
  st_.pos = {x, y};
  if (in_path_) {
    if (path_.empty() || path_.back().closed) AddFigure({Map(from.x, from.y)}, false);
    if (path_points_ < kMaxPathPoints) {
      path_.back().points.push_back(Map(x, y));
      ++path_points_;
    }
    return;
  }
  Polyline({Map(from.x, from.y), Map(x, y)});
}

// Polylines, polygons and Bézier curves, drawn or added to the path. continue_from_pos:
// the figure starts at the current position (the ...To records) and moves it.
void Player::PolyDraw(const std::vector<DPoint>& logical, bool closed, bool continue_from_pos, bool curve) {
  std::vector<DPoint> pts;
  if (continue_from_pos) pts.push_back(st_.pos);
  pts.insert(pts.end(), logical.begin(), logical.end());
  if (pts.empty()) return;
  if (curve) {
    std::vector<DPoint> flat{pts[0]};
    for (size_t i = 1; i + 2 < pts.size(); i += 3) AddCurve(flat, pts[i - 1], pts[i], pts[i + 1], pts[i + 2]);
    pts = std::move(flat);
  }
  if (continue_from_pos) st_.pos = pts.back();
  std::vector<DPoint> dev = MapAll(pts);
  if (in_path_) {
    if (continue_from_pos && !path_.empty() && !path_.back().closed) {
      if (path_points_ + dev.size() > kMaxPathPoints) return;
      path_points_ += dev.size() - 1;
      path_.back().points.insert(path_.back().points.end(), dev.begin() + 1, dev.end());
    } else {
      AddFigure(std::move(dev), closed);
    }
    return;
  }
  if (closed)
    Polygon(dev, st_.brush.style != 1, st_.pen.style != 5);
  else
    Polyline(dev);
}

void Player::FillPath(bool fill, bool stroke) {
  for (Figure& f : path_) {
    if (fill && f.points.size() >= 3) Polygon(f.points, true, false);
    if (stroke) {
      if (f.closed && f.points.size() >= 2) f.points.push_back(f.points.front());
      Polyline(f.points);
    }
  }
  path_.clear();
  path_points_ = 0;
  in_path_ = false;
}

// ---- Text ----------------------------------------------------------------------------------

void Player::Text(double x, double y, const WideString& text, const std::vector<double>* dx, uint32_t options,
                  const DRect* rect_logical) {
  if (stop_ || !Visible()) return;
  const double sy = ScaleY(), sx = ScaleX();
  TLogFont lf = st_.font;
  const double most = std::clamp(2.0 * std::max(dest_.Height(), dest_.Width()), 8.0, 4096.0);
  double h = lf.lfHeight * sy;
  if (lf.lfHeight == 0) h = -12 * natural_scale_;
  h = std::copysign(std::clamp(std::fabs(h), 1.0, most), h);
  lf.lfHeight = static_cast<int32_t>(std::lround(h));
  if (lf.lfHeight == 0) lf.lfHeight = -1;
  lf.lfWidth = static_cast<int32_t>(std::lround(std::clamp(std::fabs(lf.lfWidth * sx), 0.0, most)));
  canvas_.Font().AssignLogFont(lf);
  canvas_.Font().SetColor(st_.text_color);
  const uint32_t align = st_.text_align;
  if (align & 1) {  // TA_UPDATECP
    x = st_.pos.x;
    y = st_.pos.y;
  }
  const DPoint ref = Map(x, y);
  if (std::fabs(ref.x) > kFar || std::fabs(ref.y) > kFar) return;
  // Advances: those the record gives (scaled, the rounding carried on), or the font's.
  std::vector<int32_t> advances;
  double width = 0;
  if (dx && !dx->empty()) {
    double at = 0;
    int32_t placed = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      at += (i < dx->size() ? (*dx)[i] : 0) * sx;
      const int32_t next = static_cast<int32_t>(std::lround(std::clamp(at, -kFar, kFar)));
      advances.push_back(next - placed);
      placed = next;
    }
    width = placed;
  } else {
    width = canvas_.TextExtentW(text).cx;
  }
  const TTextMetric tm = canvas_.GetTextMetrics();
  double left = ref.x, top = ref.y;
  if ((align & 6) == 6)
    left -= width / 2;
  else if (align & 2)
    left -= width;
  if ((align & 24) == 24)
    top -= tm.tmAscent;
  else if (align & 8)
    top -= tm.tmHeight;
  if (align & 1) st_.pos.x += sx > 0 ? width / sx : 0;
  if (!rect_logical) options &= ~(ETO_OPAQUE | ETO_CLIPPED);
  TRect rect;
  if (rect_logical) {
    const DPoint a = Map(rect_logical->l, rect_logical->t), c = Map(rect_logical->r, rect_logical->b);
    DRect r = Intersect(DRect{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)}, Bound());
    if (r.Empty()) r = {0, 0, 0, 0};
    rect = {ToPoint({r.l, r.t}).X, ToPoint({r.l, r.t}).Y, ToPoint({r.r, r.b}).X, ToPoint({r.r, r.b}).Y};
    // The opaque rectangle takes the background colour, whatever the background mode.
    if ((options & ETO_OPAQUE) && !IsRectEmpty(rect) && Spend(double(rect.Width()) * rect.Height())) {
      canvas_.Brush().SetColor(st_.bk_color);
      canvas_.FillRect(rect);
    }
  }
  if (st_.bk_mode == 2) {
    canvas_.Brush().SetColor(st_.bk_color);
  } else {
    canvas_.Brush().SetStyle(bsClear);
  }
  if (!Spend(std::min(width * tm.tmHeight, (visible_.r - visible_.l) * (visible_.b - visible_.t)) + double(text.size())))
    return;
  const TPoint at = ToPoint({left, top});
  canvas_.ExtTextOutW(at.X, at.Y, options & ETO_CLIPPED, rect_logical ? &rect : nullptr, text,
                      advances.empty() ? nullptr : &advances);
}

// ---- Bitmaps -------------------------------------------------------------------------------

void Player::PatBlt(double x, double y, double w, double h, uint32_t rop) {
  const Brush saved = st_.brush;
  const Pen pen = st_.pen;
  if (rop == 0x00000042) st_.brush = {0, clBlack, 0};
  else if (rop == 0x00FF0062) st_.brush = {0, clWhite, 0};
  else if (rop != 0x00F00021) return;  // only the pattern copy paints
  st_.pen.style = 5;
  const DPoint a = Map(x, y), c = Map(x + w, y + h);
  const bool saved_path = in_path_;
  in_path_ = false;
  if (!stop_ && Visible()) {
    DRect rc = Intersect({std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)}, Bound());
    if (!rc.Empty() && Spend((rc.r - rc.l) * (rc.b - rc.t))) {
      ApplyBrush();
      if (canvas_.Brush().Style() != bsClear) {
        const TPoint p = ToPoint({rc.l, rc.t}), q = ToPoint({rc.r, rc.b});
        canvas_.FillRect(TRect{p.X, p.Y, q.X, q.Y});
      }
    }
  }
  in_path_ = saved_path;
  st_.brush = saved;
  st_.pen = pen;
}

// A bitmap's source rectangle (sx, sy, sw, sh: pixels from its first stored row, which is
// the bottom one of a bottom-up bitmap) stretched over the logical rectangle (dx, dy, dw,
// dh). Raster operations that combine with what is below are drawn as the page would show
// them on white: a bitmap ANDed in leaves its white pixels out, one ORed in its black ones.
void Player::Bitmap(const Rec& rec, size_t bmi_off, size_t bmi_size, size_t bits_off, size_t bits_size, double sx,
                    double sy, double sw, double sh, double dx, double dy, double dw, double dh, uint32_t rop) {
  if (stop_ || !Visible() || bmi_size < 12 || !rec.Has(bmi_off, bmi_size) || !rec.Has(bits_off, bits_size)) return;
  if (rop == 0x00AA0029 || rop == 0x00550009) return;  // the destination stays
  const uint32_t header = rec.U32(bmi_off);
  const bool core = header == 12;
  int64_t w = core ? rec.U16(bmi_off + 4) : rec.I32(bmi_off + 4);
  int64_t h = core ? rec.U16(bmi_off + 6) : rec.I32(bmi_off + 8);
  const bool bottom_up = h > 0;
  w = std::llabs(w);
  h = std::llabs(h);
  if (w == 0 || h == 0 || w > 65535 || h > 65535) return;
  if (bitmap_pixels_ + w * h > kBitmapPixelBudget) return;
  bitmap_pixels_ += w * h;
  std::string file = "BM";
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(14 + uint64_t{bmi_size} + bits_size, UINT32_MAX));
  for (uint32_t v : {size, 0u, static_cast<uint32_t>(14 + bmi_size)})
    for (int i = 0; i < 4; ++i) file += static_cast<char>((v >> (8 * i)) & 0xFF);
  file.append(reinterpret_cast<const char*>(rec.p + bmi_off), bmi_size);
  file.append(reinterpret_cast<const char*>(rec.p + bits_off), bits_size);
  TBitmap bitmap;
  try {
    TStringStream in(file);
    bitmap.LoadFromStream(in);
  } catch (const Exception&) {
    return;
  }
  TPixelImage& img = bitmap.Image;
  // The source rectangle, within the bitmap, in rows from the top.
  double x0 = std::clamp(sx, 0.0, double(w)), x1 = std::clamp(sx + sw, 0.0, double(w));
  double y0 = std::clamp(sy, 0.0, double(h)), y1 = std::clamp(sy + sh, 0.0, double(h));
  if (bottom_up) {
    const double t = h - y1, b = h - y0;
    y0 = t;
    y1 = b;
  }
  if (!(x1 > x0) || !(y1 > y0)) return;
  const DPoint a = Map(dx, dy), c = Map(dx + dw, dy + dh);
  const bool flip_x = (c.x < a.x) != (sw < 0), flip_y = (c.y < a.y) != (sh < 0);
  const DRect target{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
  if (target.Empty()) return;
  const DRect shown = Intersect(target, Bound());
  if (shown.Empty() || !Spend((shown.r - shown.l) * (shown.b - shown.t))) return;
  // The transparent pixels of the combining operations.
  for (uint32_t& p : img.Pixels) {
    if (rop == 0x008800C6 && (p & 0xFFFFFFu) == 0xFFFFFFu) p = 0;                        // AND
    else if ((rop == 0x00EE0086 || rop == 0x00660046) && (p & 0xFFFFFFu) == 0) p = 0;    // OR, XOR
    else if (rop == 0x00330008) p = (p & 0xFF000000u) | (~p & 0xFFFFFFu);                // inverted copy
  }
  if (flip_x || flip_y) {
    TPixelImage flipped(img.Width, img.Height);
    for (int32_t yy = 0; yy < img.Height; ++yy)
      for (int32_t xx = 0; xx < img.Width; ++xx)
        flipped.Set(xx, yy, img.At(flip_x ? img.Width - 1 - xx : xx, flip_y ? img.Height - 1 - yy : yy));
    img = std::move(flipped);
    if (flip_x) std::tie(x0, x1) = std::pair(w - x1, w - x0);
    if (flip_y) std::tie(y0, y1) = std::pair(h - y1, h - y0);
  }
  // The part of the source that lands in the shown part of the target.
  const double kx = (x1 - x0) / (target.r - target.l), ky = (y1 - y0) / (target.b - target.t);
  const TPoint p = ToPoint({shown.l, shown.t}), q = ToPoint({shown.r, shown.b});
  if (q.X <= p.X || q.Y <= p.Y) return;
  const double s0x = x0 + (p.X - target.l) * kx, s1x = x0 + (q.X - target.l) * kx;
  const double s0y = y0 + (p.Y - target.t) * ky, s1y = y0 + (q.Y - target.t) * ky;
  TRect src{static_cast<int32_t>(std::clamp(std::floor(s0x + 1e-6), 0.0, double(w - 1))),
            static_cast<int32_t>(std::clamp(std::floor(s0y + 1e-6), 0.0, double(h - 1))), 0, 0};
  src.Right = std::max(src.Left + 1, static_cast<int32_t>(std::clamp(std::ceil(s1x - 1e-6), 0.0, double(w))));
  src.Bottom = std::max(src.Top + 1, static_cast<int32_t>(std::clamp(std::ceil(s1y - 1e-6), 0.0, double(h))));
  canvas_.StretchPixels(TRect{p.X, p.Y, q.X, q.Y}, img, src);
}

// ---- Windows metafiles ---------------------------------------------------------------------

bool Player::PlayWmf(const std::string& data) {
  enhanced_ = false;
  const Rec all{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  if (all.U32(0) != 0x9AC6CDD7u || !all.Has(22, 18)) return false;
  const int32_t left = all.I16(6), top = all.I16(8), right = all.I16(10), bottom = all.I16(12);
  const int32_t inch = all.U16(14) ? all.U16(14) : 1440;
  st_.win_org = {double(left), double(top)};
  st_.win_ext = {double(right - left), double(bottom - top)};
  const double natural_h = (bottom - top) * 96.0 / inch;
  natural_scale_ = natural_h > 0 ? dest_.Height() / natural_h : 1;
  const size_t header_words = all.U16(22 + 2);
  if (header_words < 9) return false;
  objects_.assign(all.U16(22 + 10), Object{});
  size_t at = 22 + header_words * 2;
  BeginClip();
  while (!stop_ && all.Has(at, 6)) {
    const uint64_t words = all.U32(at);
    const uint16_t function = all.U16(at + 4);
    if (function == 0 || words < 3 || !all.Has(at, words * 2)) break;
    const Rec r{all.p + at + 6, static_cast<size_t>(words * 2 - 6)};
    WmfRecord(function, r);
    at += static_cast<size_t>(words * 2);
  }
  EndClip();
  return true;
}

void Player::WmfRecord(uint16_t f, const Rec& r) {
  auto make = [&](Object o) {
    for (Object& slot : objects_)
      if (slot.kind == Object::kNone) {
        slot = o;
        return;
      }
  };
  auto points = [&](size_t off, size_t count) {
    std::vector<DPoint> pts;
    pts.reserve(count);
    for (size_t i = 0; i < count; ++i) pts.push_back({double(r.I16(off + 4 * i)), double(r.I16(off + 4 * i + 2))});
    return pts;
  };
  const bool drawable = MappingValid();
  switch (f) {
    case 0x020B: st_.win_org = {double(r.I16(2)), double(r.I16(0))}; break;  // SetWindowOrg
    case 0x020C:                                                            // SetWindowExt
      st_.win_ext = {double(r.I16(2)), double(r.I16(0))};
      break;
    case 0x020F: st_.win_org.x += r.I16(2), st_.win_org.y += r.I16(0); break;  // OffsetWindowOrg
    case 0x0410:                                                               // ScaleWindowExt
      if (r.I16(0) != 0 && r.I16(4) != 0) {
        st_.win_ext.x = st_.win_ext.x * r.I16(6) / r.I16(4);
        st_.win_ext.y = st_.win_ext.y * r.I16(2) / r.I16(0);
      }
      break;
    case 0x0103: st_.map_mode = r.I16(0); break;
    case 0x0209: st_.text_color = r.Color(0); break;
    case 0x0201: st_.bk_color = r.Color(0); break;
    case 0x0102: st_.bk_mode = r.U16(0); break;
    case 0x012E: st_.text_align = r.U16(0); break;
    case 0x001E: SaveState(); break;
    case 0x0127: RestoreState(r.I16(0)); break;
    case 0x0416: IntersectClipL(r.I16(6), r.I16(4), r.I16(2), r.I16(0)); break;  // IntersectClipRect
    // Objects: every creating record takes the lowest free slot of the table.
    case 0x02FA: {  // CreatePenIndirect
      Object o = ObjectOf(Object::kPen);
      o.pen = {r.U16(0) & 0x0F, double(r.I16(2)), r.Color(6)};
      make(o);
      break;
    }
    case 0x02FC: {  // CreateBrushIndirect
      Object o = ObjectOf(Object::kBrush);
      const int style = r.U16(0);
      o.brush = {style == 1 ? 1 : style == 2 ? 2 : 0, r.Color(2), r.U16(6)};
      make(o);
      break;
    }
    case 0x0142:  // DIBCreatePatternBrush: painted in a middle grey
    case 0x01F9: {
      Object o = ObjectOf(Object::kBrush);
      o.brush = {0, clGray, 0};
      make(o);
      break;
    }
    case 0x02FB: {  // CreateFontIndirect
      Object o = ObjectOf(Object::kFont);
      TLogFont& lf = o.font;
      lf.lfHeight = r.I16(0);
      lf.lfWidth = r.I16(2);
      lf.lfEscapement = r.I16(4);
      lf.lfWeight = r.I16(8);
      lf.lfItalic = static_cast<uint8_t>(r.U(10, 1));
      lf.lfUnderline = static_cast<uint8_t>(r.U(11, 1));
      lf.lfStrikeOut = static_cast<uint8_t>(r.U(12, 1));
      lf.lfCharSet = static_cast<uint8_t>(r.U(13, 1));
      for (size_t i = 18; i < r.n && i < 18 + 32 && r.p[i]; ++i) lf.lfFaceName += static_cast<char>(r.p[i]);
      make(o);
      break;
    }
    case 0x00F7: case 0x06FF: make(ObjectOf(Object::kOther)); break;  // palette, region
    case 0x012D: {  // SelectObject
      const size_t i = r.U16(0);
      if (i < objects_.size()) Select(objects_[i]);
      break;
    }
    case 0x01F0: {  // DeleteObject
      const size_t i = r.U16(0);
      if (i < objects_.size()) objects_[i] = Object{};
      break;
    }
    default:
      if (!drawable) break;
      switch (f) {
        case 0x0214: st_.pos = {double(r.I16(2)), double(r.I16(0))}; break;  // MoveTo
        case 0x0213: LineToL(r.I16(2), r.I16(0)); break;                       // LineTo
        case 0x0325:                                                           // Polyline
        case 0x0324: {                                                         // Polygon
          const size_t n = r.U16(0);
          if (!r.Has(2, n * 4)) break;
          PolyDraw(points(2, n), f == 0x0324, false, false);
          break;
        }
        case 0x0538: {  // PolyPolygon
          const size_t polys = r.U16(0);
          if (!r.Has(2, polys * 2)) break;
          size_t off = 2 + polys * 2;
          for (size_t i = 0; i < polys; ++i) {
            const size_t n = r.U16(2 + i * 2);
            if (!r.Has(off, n * 4)) break;
            PolyDraw(points(off, n), true, false, false);
            off += n * 4;
          }
          break;
        }
        case 0x041B:  // Rectangle
          if (r.Has(0, 8)) RectangleL(r.I16(6), r.I16(4), r.I16(2), r.I16(0));
          break;
        case 0x061C:  // RoundRect
          if (r.Has(0, 12)) RoundRectL(r.I16(10), r.I16(8), r.I16(6), r.I16(4), r.I16(2), r.I16(0));
          break;
        case 0x0817: case 0x0830: case 0x081A:  // Arc, Chord, Pie
          if (r.Has(0, 16))
            ArcL(f == 0x0817 ? 0 : f == 0x0830 ? 1 : 2, r.I16(14), r.I16(12), r.I16(10), r.I16(8), r.I16(6), r.I16(4),
                 r.I16(2), r.I16(0));
          break;
        case 0x0418:
          if (r.Has(0, 8)) EllipseL(r.I16(6), r.I16(4), r.I16(2), r.I16(0));
          break;
        case 0x041F: {  // SetPixel
          const DPoint p = Map(r.I16(6), r.I16(4));
          const DRect v = Intersect(visible_, st_.clip);
          if (p.x >= v.l && p.x < v.r && p.y >= v.t && p.y < v.b && Spend(1))
            canvas_.SetPixel(ToPoint(p).X, ToPoint(p).Y, r.Color(0));
          break;
        }
        case 0x061D:  // PatBlt
          if (r.Has(0, 12)) PatBlt(r.I16(10), r.I16(8), r.I16(6), r.I16(4), r.U32(0));
          break;
        case 0x0521: {  // TextOut
          const size_t n = r.U16(0), padded = (n + 1) / 2 * 2;
          if (!r.Has(2, padded + 4)) break;
          const std::string s(reinterpret_cast<const char*>(r.p + 2), n);
          Text(r.I16(2 + padded + 2), r.I16(2 + padded), CharsetTextToWide(s, st_.font.lfCharSet), nullptr, 0,
               nullptr);
          break;
        }
        case 0x0A32: {  // ExtTextOut
          if (!r.Has(0, 8)) break;
          const double y = r.I16(0), x = r.I16(2);
          const size_t n = r.U16(4);
          const uint32_t options = r.U16(6);
          size_t off = 8;
          DRect rect;
          const bool has_rect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
          if (has_rect) {
            if (!r.Has(off, 8)) break;
            rect = {double(r.I16(off)), double(r.I16(off + 2)), double(r.I16(off + 4)), double(r.I16(off + 6))};
            off += 8;
          }
          if (!r.Has(off, n)) break;
          const std::string s(reinterpret_cast<const char*>(r.p + off), n);
          off += (n + 1) / 2 * 2;
          std::vector<double> dx;
          if (r.Has(off, n * 2))
            for (size_t i = 0; i < n; ++i) dx.push_back(r.I16(off + 2 * i));
          Text(x, y, CharsetTextToWide(s, st_.font.lfCharSet), dx.empty() ? nullptr : &dx, options,
               has_rect ? &rect : nullptr);
          break;
        }
        case 0x0F43: {  // StretchDIB
          if (!r.Has(0, 22)) break;
          const size_t info = DibInfoSize(r, 22);
          if (!info) break;
          Bitmap(r, 22, info, 22 + info, r.n - std::min(r.n, 22 + info), r.I16(12), r.I16(10), r.I16(8), r.I16(6),
                 r.I16(20), r.I16(18), r.I16(16), r.I16(14), r.U32(0));
          break;
        }
        case 0x0B41:    // DIBStretchBlt
        case 0x0940: {  // DIBBitBlt
          const bool stretch = f == 0x0B41;
          const size_t fixed = stretch ? 20 : 16;
          if (r.n == fixed + 2) {  // no bitmap: a pattern operation
            if (stretch) PatBlt(r.I16(20), r.I16(18), r.I16(16), r.I16(14), r.U32(0));
            else PatBlt(r.I16(16), r.I16(14), r.I16(12), r.I16(10), r.U32(0));
            break;
          }
          if (!r.Has(0, fixed)) break;
          const size_t info = DibInfoSize(r, fixed);
          if (!info) break;
          if (stretch)
            Bitmap(r, fixed, info, fixed + info, r.n - std::min(r.n, fixed + info), r.I16(10), r.I16(8), r.I16(6),
                   r.I16(4), r.I16(18), r.I16(16), r.I16(14), r.I16(12), r.U32(0));
          else
            Bitmap(r, fixed, info, fixed + info, r.n - std::min(r.n, fixed + info), r.I16(6), r.I16(4), r.I16(10),
                   r.I16(8), r.I16(14), r.I16(12), r.I16(10), r.I16(8), r.U32(0));
          break;
        }
        case 0x0D33: {  // SetDIBitsToDevice
          if (!r.Has(0, 18)) break;
          const size_t info = DibInfoSize(r, 18);
          if (!info) break;
          Bitmap(r, 18, info, 18 + info, r.n - std::min(r.n, 18 + info), r.I16(8), r.I16(6), r.I16(12), r.I16(10),
                 r.I16(16), r.I16(14), r.I16(12), r.I16(10), 0x00CC0020);
          break;
        }
        default: break;  // other records are passed over
      }
  }
}

// ---- Enhanced metafiles --------------------------------------------------------------------

bool Player::PlayEmf(const std::string& data) {
  enhanced_ = true;
  const Rec all{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  if (all.U32(0) != 1 || all.U32(40) != 0x464D4520u || !all.Has(0, 88)) return false;
  const size_t header = all.U32(4);
  if (header < 88 || !all.Has(0, header)) return false;
  const DRect bounds{double(all.I32(8)), double(all.I32(12)), double(all.I32(16)) + 1, double(all.I32(20)) + 1};
  const DRect frame{double(all.I32(24)), double(all.I32(28)), double(all.I32(32)), double(all.I32(36))};
  const double dev_w = all.I32(72), dev_h = all.I32(76), mm_w = all.I32(80), mm_h = all.I32(84);
  if (dev_w > 0 && dev_h > 0 && mm_w > 0 && mm_h > 0) {
    px_per_mm_x_ = dev_w / mm_w;
    px_per_mm_y_ = dev_h / mm_h;
  }
  frame_ = {frame.l / 100 * px_per_mm_x_, frame.t / 100 * px_per_mm_y_, frame.r / 100 * px_per_mm_x_,
            frame.b / 100 * px_per_mm_y_};
  if (frame_.Empty()) frame_ = bounds;
  if (frame_.Empty()) return true;  // nothing to show
  natural_scale_ = dest_.Height() / ((frame_.b - frame_.t) * 96 / 25.4 / px_per_mm_y_);
  objects_.assign(all.U16(56), Object{});
  size_t at = header;
  BeginClip();
  while (!stop_ && all.Has(at, 8)) {
    const uint32_t type = all.U32(at), size = all.U32(at + 4);
    if (type == 14 || size < 8 || size % 4 != 0 || !all.Has(at, size)) break;
    const Rec r{all.p + at, size};
    EmfRecord(type, r);
    at += size;
  }
  EndClip();
  return true;
}

void Player::EmfPoly(uint32_t type, const Rec& r) {
  const bool small = type >= 85;
  const uint32_t kind = small ? type - 83 : type;  // the 16-bit records mirror 2..8
  const size_t pt = small ? 4 : 8;
  auto points = [&](size_t off, size_t count) {
    std::vector<DPoint> pts;
    pts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      if (small)
        pts.push_back({double(r.I16(off + 4 * i)), double(r.I16(off + 4 * i + 2))});
      else
        pts.push_back({double(r.I32(off + 8 * i)), double(r.I32(off + 8 * i + 4))});
    }
    return pts;
  };
  if (kind == 7 || kind == 8) {  // PolyPolyline, PolyPolygon
    const size_t polys = r.U32(24), total = r.U32(28);
    if (!r.Has(32, polys * 4) || !r.Has(32 + polys * 4, total * pt)) return;
    size_t off = 32 + polys * 4, used = 0;
    for (size_t i = 0; i < polys; ++i) {
      const size_t n = r.U32(32 + i * 4);
      if (n > total - used) return;
      PolyDraw(points(off, n), kind == 8, false, false);
      off += n * pt;
      used += n;
    }
    return;
  }
  const size_t n = r.U32(24);
  if (!r.Has(28, n * pt)) return;
  const std::vector<DPoint> pts = points(28, n);
  switch (kind) {
    case 2: PolyDraw(pts, false, false, true); break;  // PolyBezier
    case 3: PolyDraw(pts, true, false, false); break;  // Polygon
    case 4: PolyDraw(pts, false, false, false); break; // Polyline
    case 5: PolyDraw(pts, false, true, true); break;   // PolyBezierTo
    case 6: PolyDraw(pts, false, true, false); break;  // PolylineTo
    default: break;
  }
}

void Player::EmfRecord(uint32_t type, const Rec& r) {
  auto object_at = [&](uint32_t index) -> Object* {
    return index > 0 && index < objects_.size() ? &objects_[index] : nullptr;
  };
  auto point = [&](size_t off) { return DPoint{double(r.I32(off)), double(r.I32(off + 4))}; };
  switch (type) {
    case 9:  // SetWindowExtEx
      if (r.I32(8) != 0 && r.I32(12) != 0) st_.win_ext = point(8);
      return;
    case 10: st_.win_org = point(8); return;
    case 11:
      if (r.I32(8) != 0 && r.I32(12) != 0) st_.vp_ext = point(8);
      return;
    case 12: st_.vp_org = point(8); return;
    case 17: st_.map_mode = r.I32(8); return;
    case 18: st_.bk_mode = r.I32(8); return;
    case 22: st_.text_align = r.U32(8); return;
    case 24: st_.text_color = r.Color(8); return;
    case 25: st_.bk_color = r.Color(8); return;
    case 27: st_.pos = point(8); return;
    case 33: SaveState(); return;
    case 34: RestoreState(r.I32(8)); return;
    case 35: case 36: {  // SetWorldTransform, ModifyWorldTransform
      if (!r.Has(8, 24)) return;
      const Xf x{r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
      const uint32_t mode = type == 35 ? 4 : r.U32(32);
      Xf next = st_.world;
      if (mode == 1) next = Xf{};
      else if (mode == 2) next = x.Then(st_.world);
      else if (mode == 3) next = st_.world.Then(x);
      else if (mode == 4) next = x;
      if (next.Sane()) st_.world = next;
      return;
    }
    case 37: {  // SelectObject
      const uint32_t index = r.U32(8);
      if (index & 0x80000000u) {
        const uint32_t stock = index & 0x7FFFFFFFu;
        static const TColor greys[] = {clWhite, clSilver, clGray, 0x404040, clBlack};
        if (stock <= 4) st_.brush = {0, greys[stock], 0};
        else if (stock == 5) st_.brush = {1, clWhite, 0};
        else if (stock == 6 || stock == 7 || stock == 19) st_.pen = {0, 0, stock == 6 ? clWhite : clBlack};
        else if (stock == 8) st_.pen = {5, 0, clBlack};
        else if (stock >= 10 && stock <= 17 && stock != 15) st_.font = TLogFont{};
        else if (stock == 18) st_.brush = {0, clWhite, 0};
        return;
      }
      if (Object* o = object_at(index)) Select(*o);
      return;
    }
    case 40:
      if (Object* o = object_at(r.U32(8))) *o = Object{};
      return;
    case 38: {  // CreatePen
      if (Object* o = object_at(r.U32(8))) {
        *o = ObjectOf(Object::kPen);
        o->pen = {static_cast<int>(r.U32(12) & 0x0F), double(r.I32(16)), r.Color(24)};
      }
      return;
    }
    case 95: {  // ExtCreatePen
      if (Object* o = object_at(r.U32(8))) {
        *o = ObjectOf(Object::kPen);
        const uint32_t style = r.U32(28);
        // A cosmetic pen is one pixel wide whatever it says.
        o->pen = {static_cast<int>(style & 0x0F), (style & 0x00010000u) ? double(r.U32(32)) : 0.0, r.Color(40)};
        if (r.U32(36) == 1) o->pen.style = 5;  // a hollow brush draws nothing
      }
      return;
    }
    case 39: {  // CreateBrushIndirect
      if (Object* o = object_at(r.U32(8))) {
        *o = ObjectOf(Object::kBrush);
        const uint32_t style = r.U32(12);
        o->brush = {style == 1 ? 1 : style == 2 ? 2 : 0, r.Color(16), static_cast<int>(r.U32(20))};
      }
      return;
    }
    case 93: case 94: {  // pattern brushes: painted in a middle grey
      if (Object* o = object_at(r.U32(8))) {
        *o = ObjectOf(Object::kBrush);
        o->brush = {0, clGray, 0};
      }
      return;
    }
    case 82: {  // ExtCreateFontIndirectW
      Object* o = object_at(r.U32(8));
      if (!o || !r.Has(12, 28)) return;
      *o = ObjectOf(Object::kFont);
      TLogFont& lf = o->font;
      lf.lfHeight = r.I32(12);
      lf.lfWidth = r.I32(16);
      lf.lfEscapement = r.I32(20);
      lf.lfWeight = r.I32(28);
      lf.lfItalic = static_cast<uint8_t>(r.U(32, 1));
      lf.lfUnderline = static_cast<uint8_t>(r.U(33, 1));
      lf.lfStrikeOut = static_cast<uint8_t>(r.U(34, 1));
      lf.lfCharSet = static_cast<uint8_t>(r.U(35, 1));
      for (size_t i = 0; i < 32 && r.Has(40 + 2 * i, 2); ++i) {
        const uint16_t c = r.U16(40 + 2 * i);
        if (c == 0) break;
        lf.lfFaceName += c < 0x80 ? static_cast<char>(c) : '?';
      }
      return;
    }
    case 30:  // IntersectClipRect
      IntersectClipL(r.I32(8), r.I32(12), r.I32(16), r.I32(20));
      return;
    case 75: {  // ExtSelectClipRgn: a region's bounds, in the reference device's pixels
      const uint32_t bytes = r.U32(8), mode = r.U32(12);
      if (mode == 5 && bytes == 0) {
        st_.clip = {double(dest_.Left), double(dest_.Top), double(dest_.Right), double(dest_.Bottom)};
        ApplyClip();
        return;
      }
      if ((mode != 5 && mode != 1) || !r.Has(16, 32)) return;
      const double sx = dest_.Width() / (frame_.r - frame_.l), sy = dest_.Height() / (frame_.b - frame_.t);
      const DRect b{dest_.Left + (r.I32(32) - frame_.l) * sx, dest_.Top + (r.I32(36) - frame_.t) * sy,
                    dest_.Left + (r.I32(40) - frame_.l) * sx, dest_.Top + (r.I32(44) - frame_.t) * sy};
      if (mode == 5) st_.clip = {double(dest_.Left), double(dest_.Top), double(dest_.Right), double(dest_.Bottom)};
      st_.clip = Intersect(st_.clip, b);
      ApplyClip();
      return;
    }
    case 59:  // BeginPath
      in_path_ = true;
      path_.clear();
      path_points_ = 0;
      return;
    case 60: return;  // EndPath: the path stays for the record that uses it
    case 61:          // CloseFigure
      if (!path_.empty()) path_.back().closed = true;
      return;
    case 68:  // AbortPath
      in_path_ = false;
      path_.clear();
      path_points_ = 0;
      return;
    default: break;
  }
  if (!MappingValid()) return;
  switch (type) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8:
    case 85: case 86: case 87: case 88: case 89: case 90: case 91:
      EmfPoly(type, r);
      return;
    case 54: LineToL(r.I32(8), r.I32(12)); return;
    case 43: RectangleL(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); return;
    case 44: RoundRectL(r.I32(8), r.I32(12), r.I32(16), r.I32(20), r.I32(24), r.I32(28)); return;
    case 45: case 46: case 47:  // Arc, Chord, Pie
      ArcL(type - 45, r.I32(8), r.I32(12), r.I32(16), r.I32(20), r.I32(24), r.I32(28), r.I32(32), r.I32(36));
      return;
    case 42: EllipseL(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); return;
    case 15: {  // SetPixelV
      const DPoint p = Map(r.I32(8), r.I32(12));
      const DRect v = Intersect(visible_, st_.clip);
      if (p.x >= v.l && p.x < v.r && p.y >= v.t && p.y < v.b && Spend(1))
        canvas_.SetPixel(ToPoint(p).X, ToPoint(p).Y, r.Color(16));
      return;
    }
    case 62: case 63: case 64: {  // FillPath, StrokeAndFillPath, StrokePath
      in_path_ = false;
      FillPath(type != 64, type != 62);
      return;
    }
    case 67: {  // SelectClipPath: the bounds of the path
      DRect b{kFar, kFar, -kFar, -kFar};
      for (const Figure& f : path_)
        for (const DPoint& p : f.points) b = {std::min(b.l, p.x), std::min(b.t, p.y), std::max(b.r, p.x), std::max(b.b, p.y)};
      path_.clear();
      path_points_ = 0;
      in_path_ = false;
      st_.clip = Intersect(st_.clip, b);
      ApplyClip();
      return;
    }
    case 83: case 84: {  // ExtTextOutA, ExtTextOutW
      if (!r.Has(36, 40)) return;
      const DPoint ref = point(36);
      const size_t n = r.U32(44), off = r.U32(48);
      const uint32_t options = r.U32(52);
      const DRect rect{double(r.I32(56)), double(r.I32(60)), double(r.I32(64)), double(r.I32(68))};
      const size_t off_dx = r.U32(72);
      const size_t unit = type == 84 ? 2 : 1;
      if (n > r.n || !r.Has(off, n * unit)) return;
      WideString text;
      if (type == 84) {
        for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(r.U16(off + 2 * i)));
      } else {
        text = CharsetTextToWide(std::string(reinterpret_cast<const char*>(r.p + off), n), st_.font.lfCharSet);
      }
      std::vector<double> dx;
      if (off_dx && r.Has(off_dx, n * 4))
        for (size_t i = 0; i < n; ++i) dx.push_back(r.I32(off_dx + 4 * i));
      const bool has_rect = (options & (ETO_OPAQUE | ETO_CLIPPED)) && !rect.Empty();
      Text(ref.x, ref.y, text, dx.empty() ? nullptr : &dx, options, has_rect ? &rect : nullptr);
      return;
    }
    case 76: case 77: case 114: {  // BitBlt, StretchBlt, AlphaBlend
      if (!r.Has(0, 100)) return;
      const double x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
      const uint32_t rop = type == 114 ? 0x00CC0020 : r.U32(40);
      const size_t off_bmi = r.U32(84), cb_bmi = r.U32(88), off_bits = r.U32(92), cb_bits = r.U32(96);
      if (cb_bmi == 0) {
        PatBlt(x, y, w, h, rop);
        return;
      }
      const double sw = type == 76 ? w : r.I32(100), sh = type == 76 ? h : r.I32(104);
      if (type != 76 && !r.Has(0, 108)) return;
      Bitmap(r, off_bmi, cb_bmi, off_bits, cb_bits, r.I32(44), r.I32(48), sw, sh, x, y, w, h, rop);
      return;
    }
    case 80: {  // SetDIBitsToDevice
      if (!r.Has(0, 76)) return;
      const double sw = r.I32(40), sh = r.I32(44);
      Bitmap(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60), r.I32(32), r.I32(36), sw, sh, r.I32(24), r.I32(28), sw, sh,
             0x00CC0020);
      return;
    }
    case 81: {  // StretchDIBits
      if (!r.Has(0, 80)) return;
      Bitmap(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60), r.I32(32), r.I32(36), r.I32(40), r.I32(44), r.I32(24),
             r.I32(28), r.I32(72), r.I32(76), r.U32(68));
      return;
    }
    default: return;  // other records are passed over
  }
}

}  // namespace

bool RVPlayMetafile(const std::string& data, bool enhanced, TCanvas& canvas, const TRect& dest) {
  if (IsRectEmpty(dest)) return true;
  // The canvas's tools are the caller's: they are put back after playing.
  const TFont font = canvas.Font();
  const TPen pen = canvas.Pen();
  const TBrush brush = canvas.Brush();
  const TPoint pos = canvas.PenPos();
  Player player(canvas, dest);
  const bool ok = enhanced ? player.PlayEmf(data) : player.PlayWmf(data);
  canvas.Font().Assign(font);
  canvas.Pen() = pen;
  canvas.Brush() = brush;
  canvas.SetPenPos(pos);
  return ok;
}

}  // namespace pelvar
