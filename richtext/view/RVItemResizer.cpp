/*
 * Turns mouse positions into a new size for one laid-out item. StartDrag finds the handle that was
 * hit and remembers where it was gripped, Drag works out the frame afresh from the draw item's
 * rectangle, and FinishDrag copies the frame's size into Width and Height unless Cancel came
 * first. The draw item is only read here, so the caller has to apply the result. Drawing and hit
 * testing both take positions from GetHandlePos, which keeps the visible squares and the sensitive
 * areas together.
 */
#include "richtext/view/RVItemResizer.h"

#include <cmath>
#include <cstdlib>

#include "richtext/model/RVItem.h"
#include "richtext/view/DLines.h"

namespace pelvar {

bool RVProportionalCornerResize = true;

namespace {
// Which edges a handle moves.
struct TEdges {
  bool left, top, right, bottom;
};
// Indexed by handle number, so the order must match kX and kY in GetHandlePos and the cases of
// GetHandleCursor. The corners must stay first, as Drag takes handles 0 to 3 for corners.
constexpr TEdges kEdges[TRVItemResizer::kHandleCount] = {
    {true, true, false, false},  {false, true, true, false}, {false, false, true, true}, {true, false, false, true},
    {false, true, false, false}, {false, false, true, false}, {false, false, false, true}, {true, false, false, false}};

// The integer nearest to v, a tie going to the even one.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
}  // namespace

// Both pointers are kept without ownership and must stay valid while the resizer is in use.
TRVItemResizer::TRVItemResizer(TRVDrawLineInfo* draw_item, TCustomRVItemInfo* item, int32_t draw_item_no)
    : draw_item_(draw_item), draw_item_no_(draw_item_no), item_(item) {
  Width = draw_item->Width;
  Height = draw_item->Height;
  ItemNo = draw_item->ItemNo;
}

// A positive shift moves handles inwards, a negative one outwards. An item under 12 pixels either
// way has little room inside, so its handles go outside whatever HandlesOutside says.
int32_t TRVItemResizer::Shift() const { return HandlesOutside || Width < 12 || Height < 12 ? -3 : 3; }

void TRVItemResizer::GetHandlePos(int32_t handle, bool shifted, int32_t& x, int32_t& y) const {
  const int32_t w = Width, h = Height;
  static constexpr int8_t kX[kHandleCount] = {0, 2, 2, 0, 1, 2, 1, 0};  // 0 left, 1 middle, 2 right
  static constexpr int8_t kY[kHandleCount] = {0, 0, 2, 2, 0, 1, 2, 1};
  if (handle < 0 || handle >= kHandleCount) {
    x = y = 0;
    return;
  }
  const int8_t hx = kX[handle], hy = kY[handle];
  x = hx == 0 ? 0 : hx == 1 ? w / 2 : w;
  y = hy == 0 ? 0 : hy == 1 ? h / 2 : h;
  // Middle coordinates stay put; at width 100 the right-hand handles sit at 97 inside or 103
  // outside.
  if (shifted) {
    const int32_t s = Shift();
    if (hx == 0) x += s;
    if (hx == 2) x -= s;
    if (hy == 0) y += s;
    if (hy == 2) y -= s;
  }
}

TCursor TRVItemResizer::GetHandleCursor(int32_t handle) {
  switch (handle) {
    case 0:
    case 2: return crSizeNWSE;
    case 1:
    case 3: return crSizeNESW;
    case 4:
    case 6: return crSizeNS;
    case 5:
    case 7: return crSizeWE;
    default: return crDefault;
  }
}

void TRVItemResizer::DrawHandles(TCanvas& canvas, int32_t hoffs, int32_t voffs) const {
  canvas.Pen().Width = 1;
  canvas.Pen().Color = clBlack;
  canvas.Pen().Style = psSolid;
  canvas.Brush().SetStyle(bsClear);
  for (int32_t i = 0; i < kHandleCount; ++i) {
    int32_t x, y;
    GetHandlePos(i, true, x, y);
    x += draw_item_->Left - hoffs;
    y += draw_item_->Top - voffs;
    canvas.Pen().Mode = pmCopy;
    canvas.Rectangle(TRect{x - 3, y - 3, x + 3, y + 3});
    canvas.Pen().Mode = pmNot;
    canvas.Rectangle(TRect{x - 2, y - 2, x + 2, y + 2});
    canvas.Rectangle(TRect{x - 1, y - 1, x + 1, y + 1});
  }
  canvas.Pen().Mode = pmCopy;
}

// A handle reacts within 3 pixels of its centre each way. Where handles overlap the lowest number
// wins, so corners go before middles; on a miss the output is left untouched.
bool TRVItemResizer::HitTestHandle(int32_t x, int32_t y, int32_t hoffs, int32_t voffs, int32_t& handle) const {
  const int32_t px = x + hoffs - draw_item_->Left, py = y + voffs - draw_item_->Top;
  for (int32_t i = 0; i < kHandleCount; ++i) {
    int32_t hx, hy;
    GetHandlePos(i, true, hx, hy);
    if (std::abs(px - hx) <= 3 && std::abs(py - hy) <= 3) {
      handle = i;
      return true;
    }
  }
  return false;
}

bool TRVItemResizer::StartDrag(int32_t x, int32_t y, int32_t hoffs, int32_t voffs) {
  int32_t h;
  if (!HitTestHandle(x, y, hoffs, voffs, h)) return false;
  dragging_ = true;
  cancelled_ = false;
  handle_ = h;
  int32_t hx, hy;
  GetHandlePos(h, false, hx, hy);
  // Measured from the unshifted edge, so the grip includes the handle's shift and the frame does
  // not jump on the first move: gripping the right edge of a 100-wide item at 97 stores -3, and
  // Drag at 97 gives 97 + 3 = 100.
  grab_x_ = x + hoffs - draw_item_->Left - hx;
  grab_y_ = y + voffs - draw_item_->Top - hy;
  frame_ = TRect{0, 0, draw_item_->Width, draw_item_->Height};
  return true;
}

void TRVItemResizer::Drag(uint32_t shift, int32_t x, int32_t y, int32_t hoffs, int32_t voffs) {
  const int32_t px = x + hoffs - grab_x_ - draw_item_->Left;
  const int32_t py = y + voffs - grab_y_ - draw_item_->Top;
  const int32_t w0 = draw_item_->Width, h0 = draw_item_->Height;
  // Starting from the original size on every move keeps rounding from adding up and lets a change
  // of Shift or Ctrl take effect in mid-drag.
  TRect f{0, 0, w0, h0};
  const TEdges e = kEdges[handle_];
  if (e.left) f.Left = px;
  if (e.right) f.Right = px;
  if (e.top) f.Top = py;
  if (e.bottom) f.Bottom = py;
  // At least 2 pixels each way.
  if (f.Left >= f.Right - 1) {
    // The dragged edge gives way and the opposite one holds: at width 100, a left edge pulled to
    // 150 stops at 98.
    if (e.left) f.Left = f.Right - 2;
    if (e.right) f.Right = f.Left + 2;
  }
  if (f.Top >= f.Bottom - 1) {
    if (e.top) f.Top = f.Bottom - 2;
    if (e.bottom) f.Bottom = f.Top + 2;
  }
  const bool ctrl = shift & rvrsCtrl;
  if (ctrl) {
    // Ctrl mirrors the dragged edge about the centre: at width 100, a right edge at 120 puts the
    // left one at -20.
    if (e.left) f.Right = w0 - f.Left;
    if (e.top) f.Bottom = h0 - f.Top;
    if (e.right) f.Left = w0 - f.Right;
    if (e.bottom) f.Top = h0 - f.Bottom;
  }
  const bool proportional = (shift & rvrsShift) || (RVProportionalCornerResize && handle_ <= 3);
  if (proportional) {
    // The proportions are the item's own, without its spacing: the frame's spacing is taken
    // off before comparing, so that the item resized to the frame keeps its aspect ratio.
    const int32_t spacing2 = dynamic_cast<TRVRectItemInfo*>(item_) ? 2 * static_cast<TRVRectItemInfo*>(item_)->GetSpacing() : 0;
    const int32_t w = w0 - spacing2, h = h0 - spacing2;
    // Also keeps the divisions below from dividing by zero when spacing takes up the whole item.
    if (w >= 1 && h >= 1) {
      const double a = static_cast<double>(f.Right - f.Left - spacing2) / w;
      const double b = static_cast<double>(f.Bottom - f.Top - spacing2) / h;
      // A middle handle leads with the side it drags (the other side's ratio stays 1, which
      // would otherwise win every shrinking drag); a corner leads with the larger ratio.
      const bool horizontal = e.left || e.right, vertical = e.top || e.bottom;
      const bool height_follows = horizontal && !vertical ? true : vertical && !horizontal ? false : a > b;
      if (height_follows) {
        // t is the height still to add, negative when there is too much. A 100 by 50 item without
        // spacing, pulled by a corner to 150 by 60, has ratios 1.5 and 1.2, so t is 75 - 60 = 15.
        const int32_t t = RoundEven(a * h) - (f.Bottom - f.Top - spacing2);
        if (ctrl) {
          f.Top -= t / 2;
          f.Bottom += t / 2;
        } else if (e.top) {
          f.Top -= t;
        } else {
          // Side middle handles come here too, so their height grows downwards from a fixed top.
          f.Bottom += t;
        }
      } else {
        const int32_t t = RoundEven(b * w) - (f.Right - f.Left - spacing2);
        if (ctrl) {
          f.Left -= t / 2;
          f.Right += t / 2;
        } else if (e.left) {
          f.Left -= t;
        } else {
          f.Right += t;
        }
      }
    }
  }
  frame_ = f;
}

void TRVItemResizer::DrawRubberFrame(TCanvas& canvas, int32_t hoffs, int32_t voffs) const {
  // pmNot inverts the pixels beneath, so a second call with the same frame and offsets erases the
  // first; erase before Drag changes frame_.
  canvas.Pen().Mode = pmNot;
  canvas.Pen().Width = 1;
  canvas.Pen().Style = psDot;
  canvas.Brush().SetStyle(bsClear);
  canvas.Rectangle(TRect{draw_item_->Left + frame_.Left - hoffs, draw_item_->Top + frame_.Top - voffs,
                         draw_item_->Left + frame_.Right - hoffs, draw_item_->Top + frame_.Bottom - voffs});
  canvas.Pen().Mode = pmCopy;
  canvas.Pen().Style = psSolid;
}

void TRVItemResizer::FinishDrag() {
  // Only the size is taken over; a frame moved left or up loses its position.
  if (!cancelled_) {
    Width = frame_.Right - frame_.Left;
    Height = frame_.Bottom - frame_.Top;
  }
  dragging_ = false;
  cancelled_ = false;
}

void TRVItemResizer::Cancel() {
  dragging_ = false;
  // Stays set until FinishDrag or the next StartDrag, so a mouse release after cancelling leaves
  // Width and Height alone.
  cancelled_ = true;
}

}  // namespace pelvar
