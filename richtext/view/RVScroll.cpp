/*
 * Keeps a scroll position and two bars for a Qt widget and moves the picture and the child widgets
 * when the position changes. Bar actions, keys and scroll messages end in WMVScroll or WMHScroll,
 * which turn a code into a position for SetVPos or SetHPos; the wheel goes to SetVPos directly.
 * Those setters let SetBarInfo clamp the position, then shift the content by the difference and
 * fire the scrolled event. UpdateScrollBars sets the ranges and, like the position setters, does
 * nothing until HandleNeeded has run. The rest tracks a chosen sub-document with its editor and
 * shares drags between a registered drop target and the overridable drag events.
 */
#include "richtext/view/RVScroll.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QVariant>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/checked.h"
#include "platform/dataobject.h"
#include "richtext/view/CRVFData.h"
#include "richtext/view/RVClipboardQt.h"

namespace pelvar {

namespace {
constexpr int32_t kTopLimit = 10000;
const char* const kTagProperty = "Tag";
// The thickness of a bar in pixels. The client size and the bars' geometry both use it, so they
// agree on where the document ends.
constexpr int32_t kBarExtent = 16;

// Raises instead of wrapping round, so a position near the limits of 32 bits cannot turn into one
// at the other end.
int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow("Integer overflow");
  return r;
}
int32_t CheckedMul(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw EIntOverflow("Integer overflow");
  return r;
}
}  // namespace

// A widget that never got a Tag has an invalid property value, which reads as 0.
int32_t ControlTag(QWidget* control) { return control->property(kTagProperty).toInt(); }
void SetControlTag(QWidget* control, int32_t tag) { control->setProperty(kTagProperty, tag); }

// The Tag itself stays unclamped: a Tag of 25000 gives a top of 10000, and after scrolling back by
// 24000 the Tag is 1000 and the control returns to its exact place.
int32_t ControlTopFromTag(QWidget* control) {
  const int32_t tag = ControlTag(control);
  if (tag > kTopLimit) return kTopLimit;
  if (tag < -kTopLimit) return -kTopLimit;
  return tag;
}

void ApplyControlTopFromTag(QWidget* control) { control->move(control->x(), ControlTopFromTag(control)); }

TRVScroller::TRVScroller(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_->hide();
  hbar_->hide();
  // The message window hands its messages to the virtual WndProc, so a descendant can see or
  // replace scroll messages, including those KeyDownScroll sends.
  target_ = std::make_unique<TMessageWindow>([this](TMessage& m) { WndProc(m); });
  auto hook = [this](QScrollBar* bar, bool vertical) {
    // Qt emits this signal after the slider has moved but before the bar takes the value. That gap
    // lets the handler read where the user wanted to go, put the slider back at the model's
    // position and leave the real move to WMVScroll or WMHScroll.
    QObject::connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, vertical](int action) {
      // Putting the slider back below can trigger an action again; the flag keeps that from being
      // taken for one of the user's.
      if (bars_syncing_) return;
      int32_t code = -1;
      switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
        case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
        case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
        case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
        default: break;
      }
      if (code < 0) return;
      // The platform's own slider moves on; the model decides the position.
      bars_syncing_ = true;
      const int32_t pos = bar->sliderPosition();
      // Remembered for the release handler, which scrolls to it when the thumb is let go.
      if (code == SB_THUMBTRACK) (vertical ? vthumb_pos_ : hthumb_pos_) = pos;
      bar->setSliderPosition(vertical ? vbar_info_.Pos : hbar_info_.Pos);
      bars_syncing_ = false;
      if (vertical)
        WMVScroll(code, pos);
      else
        WMHScroll(code, pos);
    });
  };
  hook(vbar_, true);
  hook(hbar_, false);
  // Letting the thumb go ends its drag at its last place (without tracking, the only move).
  auto release = [this](QScrollBar* bar, bool vertical) {
    QObject::connect(bar, &QAbstractSlider::sliderReleased, this, [this, vertical] {
      int32_t& pos = vertical ? vthumb_pos_ : hthumb_pos_;
      // A release with no recorded move, such as a mere click on the thumb, scrolls nothing.
      if (pos < 0) return;
      const int32_t at = pos;
      // Cleared before scrolling, so the finished drag is not seen as still running by code the
      // scroll calls.
      pos = -1;
      if (vertical)
        WMVScroll(SB_THUMBPOSITION, at);
      else
        WMHScroll(SB_THUMBPOSITION, at);
    });
  };
  release(vbar_, true);
  release(hbar_, false);
}

TRVScroller::~TRVScroller() {
  // Set first, because UnassignChosenRVData and ScrollerChainDestroying read it to leave the
  // documents and editors alone during destruction. DestroyWnd, called from a destructor, runs
  // this class's version and not a descendant's.
  Destroying = true;
  if (created_) DestroyWnd();
}

// ---- The window --------------------------------------------------------------------------------

void TRVScroller::HandleNeeded() {
  if (created_) return;
  // Must be set before CreateWnd: UpdateScrollBars returns at once while it is false, and the
  // first ranges would never be set.
  created_ = true;
  ++generation_;
  CreateWnd();
}

// Does nothing before the window was first made. Afterwards the scroll position goes through
// ResetScrollPosition, which here puts it back to 0, and the theme handle is closed and opened
// anew.
void TRVScroller::RecreateWnd() {
  if (!created_) return;
  DestroyWnd();
  created_ = false;
  HandleNeeded();
}

// The order matters: CreateParams settles VDisableNoScroll and GetDefSmallStep gives the step
// before UpdateScrollBarsToClient, which divides by the step and passes the flag on to the bar.
void TRVScroller::CreateWnd() {
  CreateParams();
  VSmallStep = GetDefSmallStep();
  ResetScrollPosition();
  CreateThemeData();
  UpdateScrollBarsToClient();
}

void TRVScroller::DestroyWnd() { FreeThemeData(); }

void TRVScroller::CreateThemeData() {
  const TRVThemeBinding& b = RVThemeBinding();
  ThemeData = nullptr;
  // The binding's functions may be unset, so each is tested before it is called; ThemeData stays
  // null when themes are off, inactive or cannot be opened.
  if (use_xp_themes_ && b.IsAppThemed && b.IsAppThemed() && b.IsThemeActive && b.IsThemeActive() && b.OpenThemeData)
    ThemeData = b.OpenThemeData(nullptr, u"Edit");
}

void TRVScroller::FreeThemeData() {
  const TRVThemeBinding& b = RVThemeBinding();
  if (ThemeData && b.CloseThemeData) b.CloseThemeData(ThemeData);
  ThemeData = nullptr;
}

// A bar takes its place in the client area by its own state, also while the control is hidden
// (a document formatted before the control shows is laid out for the area it will have).
bool TRVScroller::BarShown(const QScrollBar* bar) const { return bar->isVisibleTo(this); }

// A control 300 wide with the vertical bar shown and a single border has 300 - 16 - 2 = 282
// pixels; a control too small for its frame gives 0, not a negative width.
int32_t TRVScroller::ClientWidth() const {
  return std::max(0, width() - (BarShown(vbar_) ? kBarExtent : 0) - (border_style_ == bsSingle ? 2 : 0));
}

int32_t TRVScroller::ClientHeight() const {
  return std::max(0, height() - (BarShown(hbar_) ? kBarExtent : 0) - (border_style_ == bsSingle ? 2 : 0));
}

// The client area starts at the window's left edge in every reading order (painting, the
// mouse, carets and inserted controls all take that origin), so the vertical bar stands at
// the right also in a right-to-left control: at the left it would cover the document.
void TRVScroller::LayoutBars() {
  const int32_t b = border_style_ == bsSingle ? 1 : 0;
  const int32_t vw = BarShown(vbar_) ? kBarExtent : 0;
  const int32_t hh = BarShown(hbar_) ? kBarExtent : 0;
  // Each bar is shortened by the other when that one is shown, leaving the corner free. At 300 by
  // 200 with a border and both bars, the vertical one stands at 283,1 with height 182 and the
  // horizontal one at 1,183 with width 282.
  vbar_->setGeometry(width() - b - kBarExtent, b, kBarExtent, height() - 2 * b - hh);
  hbar_->setGeometry(b, height() - b - kBarExtent, width() - 2 * b - vw, kBarExtent);
}

// Stores the bar's state with the position clamped and shows it on the widget. Callers read the
// clamped position back from vbar_info_ or hbar_info_. For a range of 0..99 and a page of 20, the
// last position is 99 - 20 + 1 = 80.
void TRVScroller::SetBarInfo(bool vertical, const TRVScrollInfo& info, bool disable_no_scroll) {
  TRVScrollInfo& stored = vertical ? vbar_info_ : hbar_info_;
  stored = info;
  // The platform clamps the position to the last page.
  const int32_t last = std::max(info.Min, info.Max - std::max(info.Page, 1) + 1);
  stored.Pos = std::clamp(info.Pos, info.Min, last);
  QScrollBar* bar = vertical ? vbar_ : hbar_;
  // A page that covers the whole range leaves nothing to scroll: with a page of 20, 0..19 does not
  // scroll but 0..20 does, by one position.
  const bool scrolls = info.Page > 0 ? info.Page <= info.Max - info.Min : info.Max > info.Min;
  bars_syncing_ = true;
  bar->setRange(info.Min, last);
  bar->setPageStep(std::max(info.Page, 1));
  bar->setValue(stored.Pos);
  bars_syncing_ = false;
  const bool was = BarShown(bar);
  bar->setVisible(scrolls || disable_no_scroll);
  bar->setEnabled(scrolls);
  // The other bar's length depends on whether this one is shown, so the layout is renewed just
  // when that changes.
  if (was != BarShown(bar)) LayoutBars();
}

// Takes the width in pixels and the height in steps of VSmallStep, sets both ranges and pulls the
// positions back inside them. With update_horizontal off, the horizontal range and position stay
// as they were.
void TRVScroller::UpdateScrollBars(int32_t x_size, int32_t y_size, bool update_horizontal,
                                   bool allow_disable_no_scroll) {
  // Showing a bar or a handler of OnResize may lead back here; the flag makes such a nested call
  // return at once.
  if (UpdatingScrollBars || !created_) return;
  // The ranges and last pages the sizes give must be numbers: a size out of range raises
  // before anything changes.
  if (update_horizontal) CheckedSub(CheckedSub(x_size, 1), ClientWidth() - 1);
  CheckedSub(CheckedSub(y_size, 1), ClientHeight() / VSmallStep - 1);
  UpdatingScrollBars = true;
  try {
    // The horizontal bar goes first because showing or hiding it changes ClientHeight, from which
    // the vertical page is taken below.
    if (update_horizontal) {
      XSize = x_size;
      HScrollPage = ClientWidth();
      HScrollMax = XSize - 1;
      if (hscroll_visible_) {
        // The last position shows the right edge of the document: a width of 500 in a client area
        // of 300 gives 499 - 299 = 200. A document narrower than the area gives a negative number,
        // which the next line raises to 0.
        if (HScrollMax - (ClientWidth() - 1) < HPos) HPos = HScrollMax - (ClientWidth() - 1);
        if (HPos < 0) HPos = 0;
        SetBarInfo(false, TRVScrollInfo{0, XSize - 1, ClientWidth(), HPos}, false);
      } else {
        // A page of 2 over the range 0..1 cannot scroll, so SetBarInfo hides the bar; XSize and
        // HPos keep their values.
        SetBarInfo(false, TRVScrollInfo{0, 1, 2, 0}, false);
      }
    }
    YSize = y_size;
    // Whole steps only: a height of 205 with steps of 10 gives a page of 20, and the partly
    // visible step does not count.
    VScrollPage = ClientHeight() / VSmallStep;
    VScrollMax = YSize - 1;
    // At most the last position, as the bar has it (a window lower than one step takes one).
    if (VScrollMax - (std::max(VScrollPage, 1) - 1) < VPos) VPos = VScrollMax - (std::max(VScrollPage, 1) - 1);
    if (VPos < 0) VPos = 0;
    if (vscroll_visible_)
      SetBarInfo(true, TRVScrollInfo{0, YSize - 1, VScrollPage, VPos}, allow_disable_no_scroll && VDisableNoScroll);
    else
      SetBarInfo(true, TRVScrollInfo{0, 1, 2, 0}, false);
    if (OnResize) OnResize(this);
  } catch (...) {
    // Without this an exception would leave the flag set and block every later update.
    UpdatingScrollBars = false;
    throw;
  }
  UpdatingScrollBars = false;
}

// The sizes equal one page in both directions, so nothing scrolls: the horizontal bar hides, and
// the vertical one too unless VDisableNoScroll keeps it.
void TRVScroller::UpdateScrollBarsToClient() { UpdateScrollBars(ClientWidth(), ClientHeight() / VSmallStep, true, true); }

// Virtual, so a descendant may place positions differently; SetVPos takes its pixel distance from
// here and not from VSmallStep itself.
int32_t TRVScroller::VOffsetAt(int32_t pos) { return CheckedMul(pos, VSmallStep); }

void TRVScroller::SetVPos(int32_t pos, bool redraw) {
  if (!created_) return;
  const int32_t old = VPos;
  // The position the bar takes (it clamps to its last page) and the distance in pixels are
  // worked out first: a distance that overflows raises before the position or the bar moves.
  int32_t target = pos;
  if (vscroll_visible_) {
    const TRVScrollInfo& bar = vbar_info_;
    target = std::clamp(pos, bar.Min, std::max(bar.Min, bar.Max - std::max(bar.Page, 1) + 1));
  } else {
    // The last position, as the bar has it: a window lower than one step still takes one.
    const int32_t last = VScrollMax - (std::max(VScrollPage, 1) - 1);
    if (target > last) target = last;
    if (target < 0) target = 0;
  }
  // Old minus new, so scrolling down gives a negative distance: from position 5 to 8 with steps of
  // 10 it is 50 - 80 = -30, and the content moves up 30 pixels.
  const int32_t delta = CheckedSub(VOffsetAt(old), VOffsetAt(target));
  VPos = pos;
  if (vscroll_visible_) {
    TRVScrollInfo info = vbar_info_;
    info.Pos = VPos;
    // A bar that is shown but disabled is kept so; passing false would hide it and change the
    // client width in the middle of a scroll.
    SetBarInfo(true, info, BarShown(vbar_) && !vbar_->isEnabled());
    VPos = vbar_info_.Pos;
  } else {
    VPos = target;
  }
  if (VPos == old) return;
  // Without a redraw the child controls still move and the scrolled event still fires, so they
  // stay in step with VPos; the caller has to repaint the document.
  if (!redraw) {
    MoveChildControls(0, delta);
  } else if (FullRedraw) {
    MoveChildControls(0, delta);
    update();
  } else {
    // Scrolling a rectangle shifts the pixels but leaves child widgets where they are, hence the
    // separate MoveChildControls.
    scroll(0, delta, QRect(0, 0, ClientWidth(), ClientHeight()));
    MoveChildControls(0, delta);
  }
  DoVScrolled();
}

// Works like SetVPos, but positions are pixels already, so the difference of the positions is the
// distance itself.
void TRVScroller::SetHPos(int32_t pos) {
  if (!created_) return;
  const int32_t old = HPos;
  HPos = pos;
  if (hscroll_visible_) {
    TRVScrollInfo info = hbar_info_;
    info.Pos = HPos;
    SetBarInfo(false, info, false);
    HPos = hbar_info_.Pos;
  } else {
    if (HPos > HScrollMax - (HScrollPage - 1)) HPos = HScrollMax - (HScrollPage - 1);
    if (HPos < 0) HPos = 0;
  }
  if (HPos == old) return;
  const int32_t delta = CheckedAdd(old, -HPos);
  if (FullRedraw) {
    MoveChildControls(delta, 0);
    update();
  } else {
    scroll(delta, 0, QRect(0, 0, ClientWidth(), ClientHeight()));
    MoveChildControls(delta, 0);
  }
  DoHScrolled();
}

// Vertical moves go through the Tag, because the clamped geometry forgets how far outside a
// control lies: a Tag of 9990 moved by 30 becomes 10020 with a top of 10000, and moving back by 30
// restores 9990. Horizontal moves change the geometry directly. The scroller's own bars are
// skipped.
void TRVScroller::MoveChildControls(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w == vbar_ || w == hbar_) continue;
    if (dy != 0) {
      SetControlTag(w, CheckedAdd(ControlTag(w), dy));
      ApplyControlTopFromTag(w);
    }
    if (dx != 0) w->move(w->x() + dx, w->y());
  }
}

void TRVScroller::DoVScrolled() {
  if (OnVScrolled) OnVScrolled(this);
}

void TRVScroller::DoHScrolled() {
  if (OnHScrolled) OnHScrolled(this);
}

// Counts in steps, and targets beyond either end are left to SetVPos to clamp. The thumb position
// is read as a signed 16-bit number, the size a scroll message carries, so vertical positions have
// to stay within 32767.
void TRVScroller::WMVScroll(int32_t code, int32_t pos) {
  const int32_t page = ClientHeight() / VSmallStep;
  switch (code) {
    case SB_LINEUP: ScrollTo(CheckedAdd(VPos, -LineStepCount)); break;
    case SB_LINEDOWN: ScrollTo(CheckedAdd(VPos, LineStepCount)); break;
    case SB_PAGEUP: ScrollTo(CheckedAdd(VPos, -page)); break;
    case SB_PAGEDOWN: ScrollTo(CheckedAdd(VPos, page)); break;
    case SB_THUMBPOSITION: ScrollTo(static_cast<int16_t>(pos)); break;
    case SB_THUMBTRACK:
      // With tracking off the document stands still during the drag and moves on SB_THUMBPOSITION,
      // which the release handler sends.
      if (tracking_) ScrollTo(static_cast<int16_t>(pos));
      break;
    case SB_TOP: ScrollTo(0); break;
    // YSize lies past the last position; SetVPos brings it back to the last page.
    case SB_BOTTOM: ScrollTo(YSize); break;
    default: break;
  }
}

void TRVScroller::WMHScroll(int32_t code, int32_t pos) {
  // Horizontal positions are pixels, so a line is converted from steps: a step of 10 and a
  // LineStepCount of 1 move by 10 pixels.
  const int32_t line = CheckedMul(VSmallStep, LineStepCount);
  switch (code) {
    case SB_LINEUP: SetHPos(CheckedAdd(HPos, -line)); break;
    case SB_LINEDOWN: SetHPos(CheckedAdd(HPos, line)); break;
    case SB_PAGEUP: SetHPos(CheckedAdd(HPos, -ClientWidth())); break;
    case SB_PAGEDOWN: SetHPos(CheckedAdd(HPos, ClientWidth())); break;
    case SB_THUMBPOSITION: SetHPos(static_cast<int16_t>(pos)); break;
    case SB_THUMBTRACK:
      if (tracking_) SetHPos(static_cast<int16_t>(pos));
      break;
    case SB_TOP: SetHPos(0); break;
    case SB_BOTTOM: SetHPos(XSize); break;
    default: break;
  }
}

// The low word of WParam is the code and the high word the thumb position: 0x00640005 is
// SB_THUMBTRACK at 100.
void TRVScroller::WndProc(TMessage& message) {
  if (message.Msg == WM_VSCROLL)
    WMVScroll(static_cast<int16_t>(message.WParam & 0xFFFF), static_cast<int16_t>((message.WParam >> 16) & 0xFFFF));
  else if (message.Msg == WM_HSCROLL)
    WMHScroll(static_cast<int16_t>(message.WParam & 0xFFFF), static_cast<int16_t>((message.WParam >> 16) & 0xFFFF));
}

// Scrolls for one notch and answers true even when the position is at its end already; false means
// that wheel scrolling is switched off by a step of 0.
bool TRVScroller::DoMouseWheelDown() {
  if (wheel_step_ == 0) return false;
  const int lines = QApplication::wheelScrollLines();
  int32_t steps;
  // A negative line count stands for a page per notch. Otherwise the step is meant for 3 lines:
  // with the default step of 2, 3 lines give 2 steps and 6 lines give 4.
  if (lines < 0)
    steps = ClientHeight() / VSmallStep;
  else
    steps = static_cast<int32_t>(std::nearbyint(static_cast<double>(wheel_step_) * lines / 3.0));
  ScrollTo(CheckedAdd(VPos, steps));
  return true;
}

bool TRVScroller::DoMouseWheelUp() {
  if (wheel_step_ == 0) return false;
  const int lines = QApplication::wheelScrollLines();
  int32_t steps;
  if (lines < 0)
    steps = ClientHeight() / VSmallStep;
  else
    steps = static_cast<int32_t>(std::nearbyint(static_cast<double>(wheel_step_) * lines / 3.0));
  ScrollTo(CheckedAdd(VPos, -steps));
  return true;
}

// Keys become scroll messages to the control's own message window, so they take the same way
// through WndProc as messages from elsewhere. Home and End go to the top and bottom of the
// document, not to the ends of a line.
void TRVScroller::KeyDownScroll(int key) {
  if (!KeyboardScroll) return;
  auto send = [this](uint32_t msg, int32_t code) { SendMessage(MessageHandle(), msg, static_cast<WPARAM>(code), 0); };
  switch (key) {
    case Qt::Key_PageUp: send(WM_VSCROLL, SB_PAGEUP); break;
    case Qt::Key_PageDown: send(WM_VSCROLL, SB_PAGEDOWN); break;
    case Qt::Key_End: send(WM_VSCROLL, SB_BOTTOM); break;
    case Qt::Key_Home: send(WM_VSCROLL, SB_TOP); break;
    case Qt::Key_Up: send(WM_VSCROLL, SB_LINEUP); break;
    case Qt::Key_Down: send(WM_VSCROLL, SB_LINEDOWN); break;
    case Qt::Key_Left: send(WM_HSCROLL, SB_LINEUP); break;
    case Qt::Key_Right: send(WM_HSCROLL, SB_LINEDOWN); break;
    default: break;
  }
}

// ---- Properties --------------------------------------------------------------------------------

void TRVScroller::SetBorderStyle(TBorderStyle value) {
  if (value == border_style_) return;
  border_style_ = value;
  // The border takes 2 pixels from the client area in each direction, so the window is set up
  // again with ranges for the new size.
  RecreateWnd();
}

void TRVScroller::SetBiDiMode(TRVBiDiMode value) {
  if (value == bidi_mode_) return;
  bidi_mode_ = value;
  RecreateWnd();
  LayoutBars();
}

void TRVScroller::SetUseXPThemes(bool value) {
  if (value == use_xp_themes_) return;
  use_xp_themes_ = value;
  // Only the theme handle is replaced; the window is kept, and with it the scroll position.
  if (created_) {
    FreeThemeData();
    CreateThemeData();
    update();
  }
}

void TRVScroller::SetHScrollVisible(bool value) {
  hscroll_visible_ = value;
  UpdateScrollBars(XSize, YSize, true, true);
}

void TRVScroller::SetVScrollVisible(bool value) {
  const bool changed = value != vscroll_visible_;
  vscroll_visible_ = value;
  if (!created_) return;
  if (Loading) {
    UpdateScrollBars(XSize, YSize, true, true);
    return;
  }
  UpdateScrollBars(XSize, YSize, true, false);
  // The update above passes false and hides a bar with nothing to scroll. When the bar has just
  // been switched on and VDisableNoScroll asks for it to stay, it is brought back here, disabled
  // if need be.
  if (changed && value && VDisableNoScroll) {
    UpdateScrollBars(XSize, YSize, true, true);
    vbar_->show();
    LayoutBars();
  }
}

void TRVScroller::SetDoInPaletteMode(TRVPaletteAction value) {
  if (value == palette_mode_) return;
  palette_mode_ = value;
  UpdatePaletteInfo();
}

std::unique_ptr<TRVLogPalette> CreateDefaultPalette() {
  auto p = std::make_unique<TRVLogPalette>();
  p->Entries.resize(216);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        // Red varies fastest: r = 1, g = 2, b = 3 lands in entry 1 + 12 + 108 = 121 with the
        // colour 51, 102, 153.
        TRVPaletteEntry& e = p->Entries[static_cast<size_t>(r + 6 * g + 36 * b)];
        e.Red = static_cast<uint8_t>(r * 51);
        e.Green = static_cast<uint8_t>(g * 51);
        e.Blue = static_cast<uint8_t>(b * 51);
      }
  return p;
}

void TRVScroller::UpdatePaletteInfo() {
  // ScreenIsPaletteBased answers false here, so the palette is dropped in every mode and
  // HasPalette stays false.
  if (palette_mode_ == rvpaDoNothing || !ScreenIsPaletteBased()) {
    palette_.reset();
    return;
  }
  if (!palette_) palette_ = CreateDefaultPalette();
}

// ---- Chosen sub-document -----------------------------------------------------------------------

void TRVScroller::AssignChosenRVData(TCustomRVFormattedData* rvdata, TCustomRVItemInfo* item) {
  if (rvdata != ChosenRVData) {
    DestroyInplaceEditor();
    UnassignChosenRVData(ChosenRVData);
    ChosenRVData = rvdata;
    ChosenItem = item;
  }
  // The editor's Tag starts from its present top; MoveChildControls adds later scroll distances to
  // it.
  if (QWidget* editor = GetInplaceEditor()) SetControlTag(editor, editor->y());
}

// Swaps the pointer without closing the editor, clearing the selection or calling CleanUpChosen;
// the item is kept unless the new pointer is null.
void TRVScroller::SilentReplaceChosenRVData(TCustomRVFormattedData* rvdata) {
  ChosenRVData = rvdata;
  if (!rvdata) ChosenItem = nullptr;
}

// Accepts either the chosen object or the document its GetRVData answers; a call for another
// document, or with nothing chosen, changes nothing.
void TRVScroller::UnassignChosenRVData(TCustomRVData* rvdata) {
  if (!ChosenRVData || !(rvdata == ChosenRVData || rvdata == ChosenRVData->GetRVData())) return;
  if (!Destroying) {
    if (auto* d = dynamic_cast<TCustomRVFormattedData*>(ChosenRVData->GetRVData())) {
      d->FSelStartNo = d->FSelEndNo = -1;
      d->FSelStartOffs = d->FSelEndOffs = 0;
    }
  }
  // Cleared before CleanUpChosen, so a call back into this method from there returns at once.
  ChosenRVData = nullptr;
  if (ChosenItem) {
    ChosenItem->CleanUpChosen();
    ChosenItem = nullptr;
  }
}

TPoint TRVScroller::ScreenToClient(TPoint pt) const {
  const QPoint p = mapFromGlobal(QPoint(pt.X, pt.Y));
  return TPoint{p.x(), p.y()};
}

TCustomRVData* TRVScroller::GetChosenRVData() { return ChosenRVData ? ChosenRVData->GetRVData() : nullptr; }

QWidget* TRVScroller::GetInplaceEditor() { return nullptr; }

void TRVScroller::DestroyInplaceEditor() {
  if (QWidget* editor = GetInplaceEditor()) {
    editor->hide();
    // Hidden now but deleted once control returns to the event loop, since the editor's own code
    // may still be running further up the call stack.
    editor->deleteLater();
  }
}

// Goes down from this control through nested editors and ends at one that is not a scroller, after
// testing its focus too.
bool TRVScroller::ChainFocused() {
  for (QWidget* w = this; w;) {
    if (w->hasFocus()) return true;
    auto* scroller = dynamic_cast<TRVScroller*>(w);
    w = scroller ? scroller->GetInplaceEditor() : nullptr;
  }
  return false;
}

void FocusControlInForm(QWidget* control) {
  // Only a control that can take the focus now: enabled and shown within its window (a
  // hidden one would otherwise take the focus later, when it is shown).
  if (!control || control->focusPolicy() == Qt::NoFocus || !control->isEnabled() || !control->window() ||
      !control->isVisibleTo(control->window()))
    return;
  control->setFocus(Qt::OtherFocusReason);
}

// The walk goes up through direct parents and ends at the first that is not a scroller, so a
// scroller beyond such a widget is not looked at.
bool ScrollerChainDestroying(QWidget* control) {
  for (auto* s = dynamic_cast<TRVScroller*>(control); s; s = dynamic_cast<TRVScroller*>(s->parentWidget()))
    if (s->Destroying) return true;
  return false;
}

// ---- Qt events ---------------------------------------------------------------------------------

void TRVScroller::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayoutBars();
}

void TRVScroller::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  HandleNeeded();
}

// A notch is 120 eighths of a degree: a high-resolution wheel or a touchpad sends it in
// pieces, a fast turn several in one event. The pieces are added up and every whole notch
// scrolls once, as the framework does with the window message's wheel delta.
void TRVScroller::wheelEvent(QWheelEvent* e) {
  if (wheel_step_ == 0) {
    // The base class ignores the event, which lets a parent widget scroll instead.
    QWidget::wheelEvent(e);
    return;
  }
  wheel_accumulator_ += e->angleDelta().y();
  // Three pieces of 50 add up to 150: one notch is scrolled and 30 waits for the next event.
  // Pieces in the other direction are set off against the rest.
  while (wheel_accumulator_ <= -120 || wheel_accumulator_ >= 120) {
    if (wheel_accumulator_ < 0) {
      wheel_accumulator_ += 120;
      DoMouseWheelDown();
    } else {
      wheel_accumulator_ -= 120;
      DoMouseWheelUp();
    }
  }
  e->accept();
}

void TRVScroller::keyPressEvent(QKeyEvent* e) {
  QWidget::keyPressEvent(e);
  KeyDownScroll(e->key());
}

void TRVScroller::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // During destruction the focus must not be passed to an editor that may be going away itself.
  if (ScrollerChainDestroying(this)) return;
  if (QWidget* editor = GetInplaceEditor()) editor->setFocus();
}

// ---- Drops ----------------------------------------------------------------------------------------

namespace {
// Registered drop targets are given screen points, while DragOver and DragDrop get client points.
TPoint ScreenPoint(QWidget* w, const QPointF& local) {
  const QPoint p = w->mapToGlobal(local.toPoint());
  return TPoint{p.x(), p.y()};
}
}  // namespace

void TRVScroller::FrameworkDragOver(QDropEvent* e, TDragState state) {
  framework_drag_ = true;
  // Kept because a leave event carries no point, and dragLeaveEvent has to pass one to DragOver.
  framework_drag_pos_ = e->position().toPoint();
  framework_drop_accepted_ = DragOver(nullptr, framework_drag_pos_.x(), framework_drag_pos_.y(), state);
  if (framework_drop_accepted_) {
    e->acceptProposedAction();
  } else if (state == dsDragEnter && HasDragOverHandler()) {
    // Refused for now: the moves keep arriving, and a move may be accepted.
    e->accept();
    e->setDropAction(Qt::IgnoreAction);
  } else {
    e->ignore();
  }
}

void TRVScroller::dragEnterEvent(QDragEnterEvent* e) {
  framework_drag_ = framework_drop_accepted_ = false;
  IDropTarget* target = HandleAllocated() ? DragDropService().RegisteredTarget(MessageHandle()) : nullptr;
  if (!target || !e->mimeData()) {
    FrameworkDragOver(e, dsDragEnter);
    return;
  }
  // The target receives a bare pointer, so the copy of the data is held here until the drag leaves
  // or drops.
  drag_data_ = std::make_shared<TQtMimeDataObject>(*e->mimeData());
  // Qt's copy, move and link actions have the same bits as the DROPEFFECT values, 1, 2 and 4, so a
  // mask converts them. The target gets the possible effects in this variable and leaves its
  // chosen one there.
  uint32_t effect = static_cast<uint32_t>(e->possibleActions()) & 7;
  target->DragEnter(drag_data_.get(), RVQtKeyState(e->modifiers(), e->buttons()), ScreenPoint(this, e->position()),
                    effect);
  if (effect == DROPEFFECT_NONE && HasDragOverHandler()) {
    FrameworkDragOver(e, dsDragEnter);
    if (!e->isAccepted()) e->accept();
    return;
  }
  // The drag stays with the control (its moves keep arriving) while it shows no effect.
  e->accept();
  if (effect != DROPEFFECT_NONE) e->setDropAction(static_cast<Qt::DropAction>(effect & 7));
}

// The registered target is asked at each move, and the drag events only when it shows no effect.
// The flags set here decide who gets the drop, so a drag can change hands between two points.
void TRVScroller::dragMoveEvent(QDragMoveEvent* e) {
  IDropTarget* target = HandleAllocated() ? DragDropService().RegisteredTarget(MessageHandle()) : nullptr;
  uint32_t effect = DROPEFFECT_NONE;
  if (target) {
    effect = static_cast<uint32_t>(e->possibleActions()) & 7;
    target->DragOver(RVQtKeyState(e->modifiers(), e->buttons()), ScreenPoint(this, e->position()), effect);
  }
  if (effect == DROPEFFECT_NONE) {
    framework_drag_ = false;
    if (!target || HasDragOverHandler()) {
      FrameworkDragOver(e, dsDragMove);
      return;
    }
    e->ignore();
  } else {
    framework_drag_ = framework_drop_accepted_ = false;
    e->setDropAction(static_cast<Qt::DropAction>(effect & 7));
    e->accept();
  }
}

void TRVScroller::dragLeaveEvent(QDragLeaveEvent* e) {
  if (IDropTarget* target = HandleAllocated() ? DragDropService().RegisteredTarget(MessageHandle()) : nullptr)
    target->DragLeave();
  drag_data_.reset();
  if (framework_drag_) DragOver(nullptr, framework_drag_pos_.x(), framework_drag_pos_.y(), dsDragLeave);
  framework_drag_ = framework_drop_accepted_ = false;
  e->accept();
}

void TRVScroller::dropEvent(QDropEvent* e) {
  // A drag the framework's events accepted at its last point drops there.
  if (framework_drag_ && framework_drop_accepted_) {
    framework_drag_ = framework_drop_accepted_ = false;
    IDropTarget* target = HandleAllocated() ? DragDropService().RegisteredTarget(MessageHandle()) : nullptr;
    // The target saw this drag enter, so it is told that the drag left before the drop goes to
    // DragDrop instead.
    if (target) target->DragLeave();
    drag_data_.reset();
    const QPoint p = e->position().toPoint();
    e->acceptProposedAction();
    DragDrop(nullptr, p.x(), p.y());
    return;
  }
  framework_drag_ = framework_drop_accepted_ = false;
  IDropTarget* target = HandleAllocated() ? DragDropService().RegisteredTarget(MessageHandle()) : nullptr;
  if (!target || !e->mimeData()) {
    e->ignore();
    return;
  }
  // The drop brings its own data, which this local pointer keeps alive through the Drop call; the
  // object held since the enter is released afterwards.
  auto data = std::make_shared<TQtMimeDataObject>(*e->mimeData());
  uint32_t effect = static_cast<uint32_t>(e->possibleActions()) & 7;
  target->Drop(data.get(), RVQtKeyState(e->modifiers(), e->buttons()), ScreenPoint(this, e->position()), effect);
  drag_data_.reset();
  // With no effect performed the event is ignored, so the source does not take the drop for a
  // completed copy or move.
  if (effect == DROPEFFECT_NONE) {
    e->ignore();
  } else {
    e->setDropAction(static_cast<Qt::DropAction>(effect & 7));
    e->accept();
  }
}

}  // namespace pelvar
