/*
 * Puts a formatted document on screen as a scrolling Qt widget and turns Qt events, timers and
 * posted messages into calls on the document data in RVData, which does the hit testing,
 * selecting, copying and painting. Qt mouse and key events are first reduced to plain buttons,
 * shift states and coordinates, then go to the user's event handlers and on to the document.
 * Formatting passes through DoFormat with a cached measuring canvas, which has to be dropped
 * whenever the client size or the metrics change. Viewers can nest, an inplace editor being a
 * viewer inside another, so menus, the smart-popup button, copying and repainting walk up to the
 * root or down to the innermost editor. With no style assigned, a caption is painted and the
 * document gets no mouse input.
 */
#include "richtext/view/DocView.h"
#include "richtext/view/RVAnimate.h"
#include "richtext/view/RVClipboardQt.h"
#include "richtext/view/RVLinear.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include "platform/qt/qt_application.h"
#include "platform/qt/qt_canvas.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {
// The widget that has the focus, as the application last reported it: while a focus-in
// event is delivered, the widget that had the focus before.
QPointer<QWidget>& ReportedFocus() {
  // The QPointer turns null when the widget it holds is destroyed, so focusInEvent cannot pick up
  // a dangling pointer from here.
  static QPointer<QWidget> focus;
  return focus;
}
void TrackFocus() {
  // One tracker per application object (it goes with the application).
  static QPointer<QObject> tracker;
  // Every view's constructor calls this, yet the connection is made once. The tracker is a child
  // of qApp, so it dies with the application, the QPointer clears, and a view made under a later
  // application object connects again.
  if (tracker || !qApp) return;
  tracker = new QObject(qApp);
  // focusChanged reports only changes from now on, so the widget that has the focus already is
  // read once by hand.
  ReportedFocus() = QApplication::focusWidget();
  QObject::connect(qApp, &QApplication::focusChanged, tracker,
                   [](QWidget*, QWidget* now) { ReportedFocus() = now; });
}
const TRVOptions kDefaultOptions = {rvoAllowSelection,   rvoScrollToEnd,      rvoShowPageBreaks, rvoAutoCopyText,
                                    rvoAutoCopyRVF,      rvoAutoCopyImage,    rvoAutoCopyRTF,    rvoFormatInvalidate,
                                    rvoDblClickSelectsWord, rvoRClickDeselects, rvoFastFormatting};
const TRVRTFOptions kDefaultRTFOptions = {rvrtfDuplicateUnicode, rvrtfSaveEMFAsWMF, rvrtfSaveJpegAsJpeg};
const TRVFOptions kDefaultRVFOptions = {rvfoSavePicturesBody, rvfoSaveControlsBody, rvfoSaveBinary,
                                        rvfoSaveDocProperties, rvfoLoadDocProperties};
const char kDefaultDelimiters[] = " .;,:(){}\"/\\<>!?[]\x91\x92\x93\x94-+*=\xA0";

// Gives the auto-scroll step along one axis: 0 while v lies within 0..extent, a step of 1 up to 20
// pixels outside, and 10 beyond that. With an extent of 300, v = 320 gives 1, 321 gives 10, -20
// gives -1 and -21 gives -10.
int32_t ScrollDirection(int32_t v, int32_t extent) {
  if (v < -20) return -10;
  if (v < 0) return -1;
  if (v > extent + 20) return 10;
  if (v > extent) return 1;
  return 0;
}
}  // namespace

TCustomDocView::TCustomDocView(QWidget* parent) : TRVScroller(parent) {
  RVInstallQtServices();
  // The document data is made before the background, because handlers such as BackgroundChanged
  // use RVData without testing it for null.
  RVData = std::make_unique<TDocViewRVData>(this);
  Background = std::make_unique<TRVBackground>(true);
  if (auto* b = dynamic_cast<TRVBitmap*>(Background->Image())) b->OnChange = [this] { BackgroundChanged(); };
  Options = kDefaultOptions;
  RTFOptions = kDefaultRTFOptions;
  RVFOptions = kDefaultRVFOptions;
  // The length is passed explicitly, less the terminating zero that sizeof counts.
  Delimiters = AnsiString(kDefaultDelimiters, sizeof(kDefaultDelimiters) - 1);
  SetBorderStyle(bsSingle);
  resize(100, 40);
  // Qt no longer erases the widget before paintEvent, so painting has to cover the whole clip
  // rectangle itself. This is why PaintCaption begins with a fill.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, Qt sends move events only while a button is held, and the document would get
  // no moves for its hover handling.
  setMouseTracking(true);
  TrackFocus();
}

TCustomDocView::~TCustomDocView() {
  // The live-spelling worker calls the control; it ends before anything is taken down
  // (a class derived from this one stops it in its own destructor already).
  StopLiveSpelling();
  // From here on the text messages answer 0 and focusInEvent stops after the base class's part, so
  // nothing starts new work on a document that is being taken down.
  Destroying = true;
  // The style is not owned and may outlive the view, so the watch is taken off its list before the
  // watch itself is destroyed.
  if (style_ && style_watch_) style_->RemoveFreeNotification(style_watch_.get());
  StopScrollTimer();
  StopAnimation();
  Background.reset();
  // The state is marked before Clear, so that code run by the clearing can tell a teardown from an
  // ordinary clear.
  RVData->State |= rvstDestroying;
  RVData->Clear();
  RVData.reset();
}

// The measuring canvas is built on the metrics object, so it is dropped here and built again by
// the next FormatCanvas. Nothing is formatted here: the present layout keeps the measurements of
// the old metrics until the next format.
void TCustomDocView::SetTextMetrics(std::shared_ptr<TTextMetrics> metrics) {
  metrics_ = std::move(metrics);
  format_canvas_.reset();
}

// Built on first use and kept between formats. It takes the client size at the moment it is made,
// which is why CreateWnd and resizeEvent throw it away. Without metrics set by the caller, the
// shared Qt ones are used.
TCanvas* TCustomDocView::FormatCanvas() {
  if (!format_canvas_) {
    if (!metrics_) metrics_ = TQtTextMetrics::Shared();
    format_canvas_ = std::make_unique<TRVMeasureCanvas>(*metrics_, TSize{ClientWidth(), ClientHeight()});
  }
  return format_canvas_.get();
}

// When the style is destroyed before the view, this makes the view forget it, so style_ does not
// dangle and the view falls back to its caption.
void TCustomDocView::TStyleWatch::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == view_->style_) view_->SetStyle(nullptr);
}

// The view keeps a plain pointer and does not own the style. One watch object serves every style
// in turn, so it is removed from the old one before it is registered with the new one. Only a
// repaint is requested here; a caller that wants the layout to follow the new style has to format.
void TCustomDocView::SetStyle(TRVStyle* value) {
  if (value == style_) return;
  if (!style_watch_) style_watch_ = std::make_unique<TStyleWatch>(this);
  if (style_) style_->RemoveFreeNotification(style_watch_.get());
  style_ = value;
  if (style_) style_->FreeNotification(style_watch_.get());
  if (Options.Contains(rvoFormatInvalidate)) update();
}

// clNone in Color means "take the colour of the style"; with no style either, the system window
// colour is used.
TColor TCustomDocView::GetColor() const {
  if (Color != clNone) return Color;
  return style_ ? style_->Color : clWindow;
}

// Made on first request, so callers need no null test. The view keeps ownership of the returned
// object.
TRVSmartPopupProperties* TCustomDocView::SmartPopupProperties() {
  if (!smart_popup_) smart_popup_ = std::make_unique<TRVSmartPopupProperties>();
  return smart_popup_.get();
}

void TCustomDocView::SetSmartPopupProperties(TRVSmartPopupProperties* value) {
  // Nothing assigned brings the defaults back; the object stays, as a shown button reads it.
  const TRVSmartPopupProperties defaults;
  SmartPopupProperties()->Assign(value ? *value : defaults);
}

// ---- Context menu and smart-popup button ---------------------------------------------------------

TCustomDocView* TCustomDocView::RootControl() {
  // The root data belongs to the outermost document when viewers are nested. If it is of another
  // kind or has no control, this view counts as its own root.
  auto* root = dynamic_cast<TDocViewRVData*>(RVData->GetAbsoluteRootData());
  return root && root->Control ? root->Control : this;
}

void TCustomDocView::DoContextPopup(TPoint mouse_pos, bool& handled) {
  if (OnContextPopup) OnContextPopup(this, mouse_pos, handled);
}

// The nearest viewer up the parent chain that has a menu wins, and widgets of other kinds are
// passed over. An inplace editor without its own menu therefore uses that of the viewer around it.
TPopupMenu* TCustomDocView::FindPopupMenu() {
  for (QWidget* w = this; w; w = w->parentWidget())
    if (auto* view = dynamic_cast<TCustomDocView*>(w); view && view->PopupMenu) return view->PopupMenu;
  return nullptr;
}

// Takes client coordinates of this view. The event is raised on the root viewer, so the point goes
// through screen coordinates into the root's, while the menu is told that this view is the one it
// was opened for. A handler that sets handled stops everything after it, including the end of the
// selecting mode.
void TCustomDocView::PopupAt(int32_t x, int32_t y) {
  TPoint pt{x, y};
  AdjustPopupMenuPos(pt);
  const QPoint screen = mapToGlobal(QPoint(pt.X, pt.Y));
  TCustomDocView* root = RootControl();
  const QPoint in_root = root->mapFromGlobal(screen);
  bool handled = false;
  root->DoContextPopup(TPoint{in_root.x(), in_root.y()}, handled);
  if (handled) return;
  TPopupMenu* menu = FindPopupMenu();
  if (!menu || !menu->AutoPopup) return;
  // No mouse mode survives the menu: the selecting and its auto-scroll end here.
  StopScrollTimer();
  RVData->State &= ~(rvstSelecting | rvstLineSelecting);
  menu->PopupComponent = this;
  menu->Popup(screen.x(), screen.y());
}

// A screen point of (-1, -1) stands for the keyboard. The handler then receives (-1, -1) as well,
// and the menu opens at the view's top left corner. Unlike PopupAt, the event is raised on this
// view and not on the root.
void TCustomDocView::InheritedContextPopup(TPoint screen_pt) {
  const bool from_keyboard = screen_pt.X == -1 && screen_pt.Y == -1;
  TPoint client{-1, -1};
  if (!from_keyboard) {
    const QPoint c = mapFromGlobal(QPoint(screen_pt.X, screen_pt.Y));
    client = TPoint{c.x(), c.y()};
  }
  bool handled = false;
  DoContextPopup(client, handled);
  if (handled) return;
  TPopupMenu* menu = FindPopupMenu();
  if (!menu || !menu->AutoPopup) return;
  if (from_keyboard) {
    const QPoint corner = mapToGlobal(QPoint(0, 0));
    screen_pt = TPoint{corner.x(), corner.y()};
  }
  menu->PopupComponent = this;
  menu->Popup(screen_pt.X, screen_pt.Y);
}

// An inner viewer hands the key to its root, and the recursion ends at the view that is its own
// root.
void TCustomDocView::KeyboardContextMenu() {
  TCustomDocView* root = RootControl();
  if (root == this)
    InheritedContextPopup(TPoint{-1, -1});
  else
    root->KeyboardContextMenu();
}

void TCustomDocView::contextMenuEvent(QContextMenuEvent* e) {
  // Never passed on to a viewer this one lies in: that one would show its menu again.
  e->accept();
  if (e->reason() == QContextMenuEvent::Keyboard) {
    KeyboardContextMenu();
    return;
  }
  // Over the text the menu comes from the right button's release; here only what an
  // inserted control under the point left to this control.
  QWidget* child = childAt(e->pos());
  while (child && child->parentWidget() != this) child = child->parentWidget();
  // The loop above has climbed to the direct child of this view that contains the point. Null
  // means bare text, which MouseUp serves. Disabled children and the smart-popup button get no
  // menu from here.
  if (!child || !child->isEnabled() || child == static_cast<QWidget*>(RVData->SmartPopupButton.get())) return;
  if (dynamic_cast<QScrollBar*>(child)) return;
  TPopupMenu* child_menu = nullptr;
  if (auto* view = dynamic_cast<TCustomDocView*>(child)) child_menu = view->FindPopupMenu();
  // A nested viewer that finds the same menu shows it from its own right-button release, and
  // opening it here would show it twice. For a control that is not a viewer child_menu stays null,
  // so this view's menu opens if it has one.
  if (child_menu != FindPopupMenu()) InheritedContextPopup(TPoint{e->globalPos().x(), e->globalPos().y()});
}

// The button is stored in the root data, so a whole nest of viewers shares one button at most.
TRVSmartPopupButton* TCustomDocView::SmartPopupButton() {
  auto* root = dynamic_cast<TDocViewRVData*>(RVData->GetAbsoluteRootData());
  return root ? root->SmartPopupButton.get() : nullptr;
}

void TCustomDocView::ShowSmartPopup(TCustomRVFormattedData* rvdata, int32_t item_no) {
  auto* root = dynamic_cast<TDocViewRVData*>(RVData->GetAbsoluteRootData());
  if (!root || !root->Control) return;
  if (!rvdata) rvdata = RVData.get();
  // An index outside the document leaves a button that is already shown untouched. A null rvdata
  // has been replaced by this view's own document just before, and the index is checked against
  // whichever document applies.
  if (item_no < 0 || item_no >= rvdata->ItemCount()) return;
  TCustomDocView* owner = root->Control;
  // The old button goes before the new one is built, so two are not alive together.
  root->SmartPopupButton.reset();
  auto button = std::make_unique<TRVSmartPopupButton>(owner, owner->SmartPopupProperties());
  button->RVData = rvdata;
  button->ItemNo = item_no;
  button->Item = rvdata->GetItem(item_no);
  // The handler works with the root viewer, which owns the properties and the menu, and not with
  // the inner view that asked for the button. The click event comes first, then the drop-down menu
  // opens just below the button.
  button->OnClick = [owner](TRVSmartPopupButton* b) {
    if (owner->OnSmartPopupClick) owner->OnSmartPopupClick(owner, b);
    TRVSmartPopupProperties* p = owner->SmartPopupProperties();
    if (p->ButtonType == rvsptDropDown && p->Menu) {
      const QPoint below = b->mapToGlobal(QPoint(0, b->height()));
      p->Menu->PopupComponent = owner;
      p->Menu->Popup(below.x(), below.y());
    }
  };
  root->SmartPopupButton = std::move(button);
  owner->AdjustSmartPopup();
  root->AdjustSmartPopupPosition();
  // Tested again in case one of the two adjusting calls above removed the button.
  if (root->SmartPopupButton) root->SmartPopupButton->show();
}

void TCustomDocView::HideSmartPopup() {
  if (auto* root = dynamic_cast<TDocViewRVData*>(RVData->GetAbsoluteRootData())) root->SmartPopupButton.reset();
}

// ---- Events --------------------------------------------------------------------------------------

void TCustomDocView::AssignEvents(TCustomDocView* source) {
  // A null source changes nothing. Otherwise each handler listed is overwritten, so one that is
  // empty in the source becomes empty here too. Handlers outside the list, such as OnMouseMove,
  // OnPaint and OnContextPopup, keep their present values.
  if (!source) return;
  OnSaveComponentToFile = source->OnSaveComponentToFile;
  OnSaveItemToFile = source->OnSaveItemToFile;
  OnSaveHTMLExtra = source->OnSaveHTMLExtra;
  OnSaveHTMLParaCode = source->OnSaveHTMLParaCode;
  OnURLNeeded = source->OnURLNeeded;
  OnSelect = source->OnSelect;
  OnImportPicture = source->OnImportPicture;
  OnRVRightClick = source->OnRVRightClick;
  OnRVFPictureNeeded = source->OnRVFPictureNeeded;
  OnRVFImageListNeeded = source->OnRVFImageListNeeded;
  OnRVFControlNeeded = source->OnRVFControlNeeded;
  OnRVDblClick = source->OnRVDblClick;
  OnJump = source->OnJump;
  OnRVMouseMove = source->OnRVMouseMove;
  OnCopy = source->OnCopy;
  OnRVMouseDown = source->OnRVMouseDown;
  OnRVMouseUp = source->OnRVMouseUp;
  OnControlAction = source->OnControlAction;
  OnItemAction = source->OnItemAction;
  OnClick = source->OnClick;
  OnKeyDown = source->OnKeyDown;
  OnKeyUp = source->OnKeyUp;
  OnKeyPress = source->OnKeyPress;
  OnHTMLSaveImage = source->OnHTMLSaveImage;
  OnSaveImage2 = source->OnSaveImage2;
  OnDblClick = source->OnDblClick;
  OnItemHint = source->OnItemHint;
  OnReadHyperlink = source->OnReadHyperlink;
}

// ---- Saving and loading with the control's layout -----------------------------------------------

bool TCustomDocView::SaveRVFToStream(TStream& stream, bool selection_only) {
  // Margins, text width limits and reading direction belong to the control and not to the
  // document, so they travel in a layout record. ApplyLayoutInfo puts the same fields back after
  // loading, so a field added here has to be added there.
  TRVLayoutInfo layout;
  layout.LeftMargin = LeftMargin;
  layout.RightMargin = RightMargin;
  layout.TopMargin = TopMargin;
  layout.BottomMargin = BottomMargin;
  layout.MinTextWidth = MinTextWidth;
  layout.MaxTextWidth = MaxTextWidth;
  layout.BiDiMode = BiDiMode();
  return RVData->SaveRVFToStream(stream, selection_only, &layout, Background.get(), Color);
}

bool TCustomDocView::SaveRTFToStream(TStream& stream, bool selection_only) {
  return RVData->SaveRTFToStream(stream, AnsiString(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, Color,
                                 selection_only);
}

bool TCustomDocView::SaveTextToStream(const AnsiString& path, TStream& stream, int32_t line_width,
                                      bool selection_only, bool text_only) {
  return RVData->SaveTextToStream(path, stream, line_width, selection_only, text_only, false, false);
}

bool TCustomDocView::SaveTextToStreamW(const AnsiString& path, TStream& stream, int32_t line_width,
                                       bool selection_only, bool text_only) {
  return RVData->SaveTextToStream(path, stream, line_width, selection_only, text_only, true, false);
}

bool TCustomDocView::LoadRVFFromStream(TStream& stream) {
  ClearTemporal();
  TRVLayoutInfo layout;
  // The colour goes in with its present value and is copied back afterwards, so it stays as it was
  // unless the loader changes it.
  TColor color = Color;
  const bool ok = RVData->LoadRVFFromStream(stream, color, Background.get(), &layout);
  Color = color;
  if (layout.Loaded) ApplyLayoutInfo(layout);
  BackgroundChanged();
  // Formatting happens even when loading failed, because the document may hold part of the stream
  // by then and the layout has to match what is really there. The result of the load is returned
  // afterwards.
  Format();
  return ok;
}

void TCustomDocView::ApplyLayoutInfo(const TRVLayoutInfo& layout) {
  LeftMargin = layout.LeftMargin;
  RightMargin = layout.RightMargin;
  BottomMargin = layout.BottomMargin;
  TopMargin = layout.TopMargin;
  MinTextWidth = layout.MinTextWidth;
  MaxTextWidth = layout.MaxTextWidth;
  // The BiDi mode without a format of its own: the caller formats once.
  RVData->State |= rvstFormatting;
  // The flag has to come off on both ways out. If it stayed set after an exception, later changes
  // of the reading direction would skip their format in SetBiDiMode.
  try {
    SetBiDiMode(layout.BiDiMode);
  } catch (...) {
    RVData->State &= ~rvstFormatting;
    throw;
  }
  RVData->State &= ~rvstFormatting;
}

void TCustomDocView::SetBackgroundStyle(TBackgroundStyle value) {
  Background->Style = value;
  BackgroundChanged();
}

void TCustomDocView::BackgroundChanged() {
  if (RVData->State & (1u << 5)) return;
  // RefreshChain reads this after each scroll to decide whether the inplace editor has to be
  // repainted as a whole.
  FullRedraw = Background->ScrollNeedsFullRedraw();
  Background->UpdatePaletted(DoInPaletteMode(), nullptr);
  if (Options.Contains(rvoFormatInvalidate)) update();
  // Animations start again over the new background.
  RVData->ResetAnimation();
}

// ---- Formatting ---------------------------------------------------------------------------------

void TCustomDocView::DoFormat(bool keep_position, bool force, bool only_tail, bool width_flag1, bool width_flag2) {
  // Without a window or a vertical step there is nothing to format against, so the call is dropped
  // silently and not remembered. The document stays unformatted until a later call gets through.
  if (VSmallStep == 0 || !HandleAllocated()) return;
  RVData->FormatDocument(keep_position, force, false, 0, FormatCanvas(), only_tail, width_flag1, width_flag2);
}

void TCustomDocView::Format() {
  // Formats by force without keeping the scroll position; Reformat is the forced counterpart that
  // keeps it.
  DoFormat(false, true, false, true, false);
  if (Options.Contains(rvoFormatInvalidate)) update();
  if (animation_mode_ == rvaniOnFormat) StartAnimation();
}

// ---- Animation -------------------------------------------------------------------------------

void TCustomDocView::SetAnimationMode(TRVAnimationMode value) {
  // Disabling stops the timer and frees the animators. Choosing another mode starts nothing by
  // itself: rvaniOnFormat takes effect at the next Format.
  animation_mode_ = value;
  if (value == rvaniDisabled) ResetAnimation();
}

void TCustomDocView::SetAnimationTimer(int32_t period) {
  if (!animation_timer_) {
    animation_timer_ = std::make_unique<TTimer>();
    animation_timer_->SetOnTimer([this](TObject*) { OnAnimationTimer(); });
  }
  // The lower bound of 1 matters because the interval is unsigned: a period of -5 would otherwise
  // turn into 4294967291.
  animation_timer_->SetInterval(static_cast<uint32_t>(std::max(period, 1)));
  animation_timer_->SetEnabled(true);
}

void TCustomDocView::StartAnimation() {
  // Set even when there is nothing to animate yet, so that AnimatorInserted can start the timer
  // once the first animator arrives. TimerActive keeps a second call from restarting a timer that
  // runs already.
  AnimationStarted = true;
  TRVAnimatorList* list = RVData->AnimatorList.get();
  if (list && list->Count() > 0 && !list->TimerActive) {
    list->TimerActive = true;
    list->TimerPeriod = list->NextDelay;
    SetAnimationTimer(list->NextDelay);
  }
}

// The animators are kept, and StartAnimation can go on with them. ResetAnimation also frees them.
void TCustomDocView::StopAnimation() {
  AnimationStarted = false;
  TRVAnimatorList* list = RVData->AnimatorList.get();
  if (list && list->TimerActive) list->TimerActive = false;
  if (animation_timer_) animation_timer_->SetEnabled(false);
}

void TCustomDocView::ResetAnimation() {
  StopAnimation();
  if (RVData->AnimatorList) {
    RVData->AnimatorList->FreeAll();
    RVData->AnimatorList.reset();
  }
}

void TCustomDocView::AnimatorInserted() {
  if (AnimationStarted) StartAnimation();
}

void TCustomDocView::OnAnimationTimer() {
  TRVAnimatorList* list = RVData->AnimatorList.get();
  if (!list || list->Count() == 0) {
    if (animation_timer_) animation_timer_->SetEnabled(false);
    if (list) list->TimerActive = false;
    return;
  }
  list->Tick();
  // The timer is set again only when the delay changes. With a running period of 100 and a next
  // delay of 40 the interval becomes 40; with equal values the timer simply goes on.
  if (list->NextDelay != list->TimerPeriod) {
    list->TimerPeriod = list->NextDelay;
    SetAnimationTimer(list->NextDelay);
  }
}

void TCustomDocView::Reformat() {
  DoFormat(true, true, false, true, true);
  if (Options.Contains(rvoFormatInvalidate)) update();
}

void TCustomDocView::ClearTemporal() {
  StopScrollTimer();
  RVData->ClearTemporal();
}

// Temporary state such as the scroll timer ends before the items go. No format follows, so the
// caller has to do it, as WMSetText does.
void TCustomDocView::Clear() {
  ClearTemporal();
  RVData->Clear();
}

void TCustomDocView::AddTextBlock(const AnsiString& text, int32_t style_no, int32_t first_para_no,
                                  int32_t other_para_no) {
  RVData->AddTextBlockTag(text, style_no, first_para_no, other_para_no, TRVTag());
}

void TCustomDocView::CreateWnd() {
  TRVScroller::CreateWnd();
  // The canvas was made for the client size before this window existed.
  format_canvas_.reset();
}

void TCustomDocView::ResetScrollPosition() {
  // The base class may go back to the start only when the document is empty; with items present
  // the position is kept. RVData is tested because it does not exist during the whole life of the
  // view.
  if (RVData && RVData->ItemCount() == 0) TRVScroller::ResetScrollPosition();
}

void TCustomDocView::UpdateScrollBarsToClient() {
  // With items present, a format that is not forced and keeps the position takes the place of the
  // base class's update, because the scroll range depends on the document's height.
  if (RVData && RVData->ItemCount() > 0)
    DoFormat(true, false, false, false, false);
  else
    TRVScroller::UpdateScrollBarsToClient();
}

void TCustomDocView::SetVSmallStep(int32_t value) {
  if (value <= 0) return;
  // A step that would need more than 32000 scroll positions is refused and the old one stays. For
  // a height of 640000, a step of 20 gives exactly 32000 and is accepted, while 10 gives 64000 and
  // is not.
  if (VScrollVisible() && RVData->DocumentHeight / value > 32000) return;
  TRVScroller::SetVSmallStep(value);
}

int32_t TCustomDocView::VOffsetAt(int32_t pos) {
  const int32_t y = TRVScroller::VOffsetAt(pos);
  // A window lower than one step (a document taller than 32,000 of its heights takes long
  // steps): the last position, a step below the one before, stops where the window's bottom
  // meets the document's end.
  const int32_t h = ClientHeight();
  if (h >= VSmallStep || !RVData) return y;
  // With a document height of 1010 and a window height of 30, an offset of 1000 is cut to 980. The
  // inner max keeps the limit at 0 for a document shorter than the window.
  return std::min(y, std::max(0, RVData->DocumentHeight - h));
}

void TCustomDocView::SetBiDiMode(TRVBiDiMode value) {
  if (value == BiDiMode()) return;
  TRVScroller::SetBiDiMode(value);
  Deselect();
  if (!(RVData->State & rvstFormatting)) Format();
}

// ---- Scrolling ----------------------------------------------------------------------------------

void TCustomDocView::DoVScrolled() {
  TRVScroller::DoVScrolled();
  // The text has moved under a mouse that may be standing still, so a move is produced by hand to
  // bring what depends on the pointer's place up to date.
  GenerateMouseMove();
  RVData->UpdateCheckpointVisibility();
  RefreshChain(false);
}

void TCustomDocView::DoHScrolled() {
  TRVScroller::DoHScrolled();
  GenerateMouseMove();
  RefreshChain(false);
}

void TCustomDocView::RefreshChain(bool refresh) {
  // The scrolled view itself passes false, its base class having done the scrolling. Editors
  // further in are called with true and repaint at once. Each level goes deeper only if its own
  // FullRedraw is set.
  if (refresh) repaint();
  if (FullRedraw)
    if (auto* editor = dynamic_cast<TCustomDocView*>(GetInplaceEditor())) editor->RefreshChain(true);
}

void TCustomDocView::InvalidateChain() {
  update();
  for (TRVScroller* s = this;;) {
    auto* editor = dynamic_cast<TRVScroller*>(s->GetInplaceEditor());
    // The walk ends at an editor that has no window yet or is being destroyed, as neither can take
    // an update.
    if (!editor || !editor->HandleAllocated() || editor->Destroying) break;
    editor->update();
    s = editor;
  }
}

// Builds a mouse move from the real state of pointer, keys and buttons, since no Qt event is at
// hand. A pointer outside the client area produces nothing. One inside goes through MouseMove,
// which also sets both scroll steps back to 0.
void TCustomDocView::GenerateMouseMove() {
  const QPoint p = mapFromGlobal(QCursor::pos());
  if (p.x() >= 0 && p.x() < ClientWidth() && p.y() >= 0 && p.y() < ClientHeight()) {
    TShiftState shift = 0;
    const auto mods = QGuiApplication::queryKeyboardModifiers();
    if (mods & Qt::ShiftModifier) shift |= ssShift;
    if (mods & Qt::ControlModifier) shift |= ssCtrl;
    if (mods & Qt::AltModifier) shift |= ssAlt;
    const auto buttons = QGuiApplication::mouseButtons();
    if (buttons & Qt::LeftButton) shift |= ssLeft;
    if (buttons & Qt::RightButton) shift |= ssRight;
    if (buttons & Qt::MiddleButton) shift |= ssMiddle;
    MouseMove(shift, p.x(), p.y());
  }
}

void TCustomDocView::StartScrollTimer(bool slow) {
  // A timer that is running keeps its interval, so slow has no effect until StopScrollTimer has
  // been called.
  if (ScrollTimerActive) return;
  if (!scroll_timer_) {
    scroll_timer_ = std::make_unique<TTimer>();
    scroll_timer_->SetOnTimer([this](TObject*) { OnScrollTimer(); });
  }
  scroll_timer_->SetInterval(slow ? 300 : 100);
  scroll_timer_->SetEnabled(true);
  ScrollTimerActive = true;
}

void TCustomDocView::StopScrollTimer() {
  if (!ScrollTimerActive) return;
  if (scroll_timer_) scroll_timer_->SetEnabled(false);
  ScrollTimerActive = false;
}

void TCustomDocView::OnScrollTimer() {
  // The steps are those the last MouseMove worked out. The timer runs for as long as the left
  // button is down, and its ticks do nothing while the pointer is inside the client area and both
  // steps are 0.
  if (ScrollDY != 0) ScrollTo(VPos + ScrollDY);
  if (ScrollDX != 0) SetHPos(HPos + ScrollDX);
  if (ScrollDX != 0 || ScrollDY != 0) GenerateMouseMove();
}

// ---- Mouse and keys ---------------------------------------------------------------------------

void TCustomDocView::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  ScrollDY = ScrollDirection(y, ClientHeight());
  ScrollDX = ScrollDirection(x, ClientWidth());
  // The control's own event first, then the document's handling.
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
  // Without a style sheet the control shows its caption, not the document: the mouse has
  // nothing of it to hit (its layout may stand from before the style sheet went away).
  if (style_) RVData->MouseMove(shift, x, y);
}

void TCustomDocView::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // The focus that a click brings moves no Tab focus (the framework gives the focus before
  // the press arrives when it can; the mark then waits for a focus given later).
  if (!GetInplaceEditor() && !hasFocus()) RVData->State |= rvstFocusByMouse;
  // Started at the press and not when the pointer leaves the window; ticks stay idle until
  // MouseMove sets a scroll step.
  if (button == mbLeft) StartScrollTimer(false);
  if (style_) RVData->MouseDown(button, shift, x, y);
}

void TCustomDocView::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button == mbLeft) StopScrollTimer();
  if (style_) RVData->MouseUp(button, shift, x, y);
  // The menu comes after the document has handled the release, so it opens on the state the click
  // has left behind, for instance a changed selection.
  if (style_ && button == mbRight) PopupAt(x, y);
}

void TCustomDocView::Click() {
  if (OnClick) OnClick(this);
}

void TCustomDocView::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

// ---- Text messages -----------------------------------------------------------------------------

int32_t TCustomDocView::WMGetTextLength() {
  if (!(Flags & 0x0800) || Destroying || RVData->ItemCount() == 0) return 0;
  return GetTextLength(*RVData);
}

int32_t TCustomDocView::WMGetText(int32_t text_max, char16_t* buffer) {
  if (!(Flags & 0x0800) || Destroying || text_max < 1 || RVData->ItemCount() == 0) return 0;
  const WideString text = GetTextRange(*RVData, 0, -1);
  // One place is kept for the terminating zero: with text_max 10 and a text of 25 characters, 9
  // are copied and 9 is returned. A null buffer still gets the count.
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(text.size()), text_max - 1);
  if (buffer) {
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
  }
  return n;
}

uint32_t TCustomDocView::EMGetSel(int32_t* start, int32_t* end) {
  int32_t s, l;
  GetSelection(*RVData, s, l);
  int32_t e = s + l;
  // A negative length means the selection was made backwards. Start 12 with length -5 becomes s =
  // 7 and e = 12, so callers receive the ends in ascending order.
  if (l < 0) {
    e = s;
    s = s + l;
  }
  if (start) *start = s;
  if (end) *end = e;
  // The packed result holds only the low 16 bits of each end, so 7 and 12 give 0x000C0007. For
  // positions above 65535 the caller has to use the two pointers.
  return (static_cast<uint32_t>(s) & 0xFFFF) | (static_cast<uint32_t>(e) << 16);
}

void TCustomDocView::EMSetSel(int32_t start, int32_t end) {
  // The length may be negative: start 12 and end 7 give -5, a selection made backwards.
  SetSelection(*RVData, start, end - start);
  update();
}

int32_t TCustomDocView::EMGetTextRange(int32_t min, int32_t max, char16_t* buffer, int32_t capacity) {
  if (!buffer || capacity < 1) return 0;
  // A negative max means up to the end of the text. The capacity counts the terminating zero, so
  // at most capacity - 1 characters are copied.
  const WideString text = GetTextRange(*RVData, min, max < 0 ? -1 : max - min);
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(text.size()), capacity - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

int32_t TCustomDocView::WMSetText(const char* text) {
  // A null text is refused before anything is cleared, so the document survives such a call.
  if (!(Flags & 0x0800) || Destroying || !text) return 0;
  Clear();
  AddTextBlock(text, 0, 0, 0);
  Format();
  return 1;
}

bool TCustomDocView::IsCopyShortcut(TShiftState shift, int key) {
  // Ctrl together with Alt does not count, because AltGr arrives as that pair on Windows keyboards
  // and is used to type characters. The cut and paste tests follow the same rule.
  return (shift & ssCtrl) && !(shift & ssAlt) && (key == Qt::Key_C || key == Qt::Key_Insert);
}

bool TCustomDocView::IsCutShortcut(TShiftState shift, int key) {
  return ((shift & ssCtrl) && !(shift & ssAlt) && key == Qt::Key_X) || ((shift & ssShift) && key == Qt::Key_Delete);
}

bool TCustomDocView::IsPasteShortcut(TShiftState shift, int key) {
  return ((shift & ssCtrl) && !(shift & ssAlt) && key == Qt::Key_V) || ((shift & ssShift) && key == Qt::Key_Insert);
}

TShiftState TCustomDocView::ShiftStateOf(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  TShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  if (m & Qt::AltModifier) s |= ssAlt;
  if (b & Qt::LeftButton) s |= ssLeft;
  if (b & Qt::RightButton) s |= ssRight;
  if (b & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

namespace {
TMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}
}  // namespace

void TCustomDocView::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  MouseDown(ButtonOf(e->button()), ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TCustomDocView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  MouseMove(ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TCustomDocView::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  MouseUp(ButtonOf(e->button()), ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y());
  // A click is a left release inside the widget, and it is reported after the document has handled
  // the release. Dragging out and letting go there gives no click.
  if (rect().contains(p) && e->button() == Qt::LeftButton) Click();
}

bool TCustomDocView::SelectionExists() {
  // With a nested document active, such as one being edited inside an item, the question goes to
  // its editor, which may pass it on to an editor of its own. Without an editor, the nested data
  // answers directly.
  if (TCustomRVFormattedData* sub = RVData->GetActiveSubData(); sub && sub != RVData.get()) {
    if (auto* editor = dynamic_cast<TCustomDocView*>(GetInplaceEditor())) return editor->SelectionExists();
    return sub->SelectionExists(true, true);
  }
  return RVData->SelectionExists(true, true);
}

void TCustomDocView::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  RVData->ClearHoverAndRepaint();
}

namespace {
// A cursor of the resource set, drawn: a black arrow with a white rim pointing along
// (dx, dy) (one of the four axis directions), or the arrow of the left margin (pointing up
// and to the right).
QCursor DrawnCursor(int dx, int dy, bool flipped) {
  // Two straight arrows are drawn: right for a dx above 0, and down for other calls that are not
  // flipped, the two that QtCursor asks for. The hot spot (hx, hy) is the tip of the polygon, so
  // the two have to be changed together.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::white, 1));
  p.setBrush(Qt::black);
  QPolygon shape;
  int hx = 0, hy = 0;
  if (flipped) {
    // The usual arrow mirrored: its tip at the top right.
    shape << QPoint(20, 1) << QPoint(20, 18) << QPoint(16, 14) << QPoint(13, 20) << QPoint(11, 19)
          << QPoint(14, 13) << QPoint(8, 13);
    hx = 20, hy = 1;
  } else if (dx > 0) {
    shape << QPoint(15, 8) << QPoint(8, 1) << QPoint(8, 5) << QPoint(1, 5) << QPoint(1, 11) << QPoint(8, 11)
          << QPoint(8, 15);
    hx = 15, hy = 8;
  } else {
    (void) dy;
    shape << QPoint(8, 15) << QPoint(1, 8) << QPoint(5, 8) << QPoint(5, 1) << QPoint(11, 1) << QPoint(11, 8)
          << QPoint(15, 8);
    hx = 8, hy = 15;
  }
  p.drawPolygon(shape);
  p.end();
  return QCursor(pm, hx, hy);
}
}  // namespace

QCursor TCustomDocView::QtCursor(TCursor cursor) {
  // The resource cursors of the library: the hyperlink hand (crJump), the table's row and
  // column selection arrows and the flipped arrow.
  constexpr TCursor kJump = 101, kSelectRow = 104, kSelectCol = 105, kFlipArrow = 106;
  switch (cursor) {
    case crDefault: return QCursor(Qt::ArrowCursor);
    case kJump: return QCursor(Qt::PointingHandCursor);
    case kSelectRow: return DrawnCursor(1, 0, false);
    case kSelectCol: return DrawnCursor(0, 1, false);
    case kFlipArrow: return DrawnCursor(0, 0, true);
    default: return QCursor(static_cast<Qt::CursorShape>(QtCursorShape(cursor)));
  }
}

void TCustomDocView::ApplyCursor(TCursor cursor) {
  // Moves of the mouse ask for the same cursor over and over, and this spares Qt the repeated
  // calls. A setCursor made elsewhere would not be noticed here, so cursor changes have to go
  // through this method.
  if (cursor == applied_cursor_) return;
  applied_cursor_ = cursor;
  setCursor(QtCursor(cursor));
}

bool TCustomDocView::DragOver(TObject* source, int32_t x, int32_t y, TDragState state) {
  if (!OnDragOver) return false;
  // Acceptance starts as true, so a handler that leaves it alone accepts the drag; without a
  // handler the drag is refused.
  bool accept = true;
  OnDragOver(this, source, x, y, state, accept);
  return accept;
}

void TCustomDocView::DragDrop(TObject* source, int32_t x, int32_t y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

// Qt sends this in place of the second press, so MouseDown is not run for it and the scroll timer
// is not started. The release that follows still arrives as an ordinary MouseUp and Click.
void TCustomDocView::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // The control's event first, then the document's word selection.
  DblClick();
  if (style_) RVData->DblClickAt(p.x(), p.y());
}

void TCustomDocView::keyPressEvent(QKeyEvent* e) {
  // While an item of the document holds the Tab focus the control wants every key: Enter
  // follows that item and is not also the default button of a dialog around the control.
  const bool wants_all_keys = TabNavigation() != rvtnNone && RVData->TabNavRVData && RVData->TabNavItemNo >= 0;
  // The base implementation normally marks the key as ignored, which lets it travel on to the
  // parent. That is why acceptance is decided at the very end, from a value read before KeyDown
  // could move the Tab focus.
  QWidget::keyPressEvent(e);
  int key = e->key();
  TShiftState shift = ShiftStateOf(e->modifiers(), Qt::NoButton);
  // Qt reports Shift+Tab as a key of its own. Turning it back into Tab with Shift lets KeyDown
  // test a single key.
  if (key == Qt::Key_Backtab) {
    key = Qt::Key_Tab;
    shift |= ssShift;
  }
  KeyDown(key, shift);
  if (wants_all_keys) e->accept();
}

void TCustomDocView::keyReleaseEvent(QKeyEvent* e) {
  QWidget::keyReleaseEvent(e);
  int key = e->key();
  if (OnKeyUp) OnKeyUp(this, key, ShiftStateOf(e->modifiers(), Qt::NoButton));
}

bool TCustomDocView::CopyToClipboard() {
  if (auto* editor = dynamic_cast<TCustomDocView*>(GetInplaceEditor())) {
    // The editor copies later, when the message reaches its WndProc, and may pass it on to an
    // editor inside it. The true returned here therefore means the request was posted, not that
    // the clipboard is already filled.
    PostMessage(editor->MessageHandle(), WM_COPY, 0, 0);
    return true;
  }
  return RVData->CopyToClipboard(GetColor(), Background.get());
}

void TCustomDocView::KeyDown(int key, TShiftState shift) {
  if (OnKeyDown) {
    OnKeyDown(this, key, shift);
    // A handler takes a key for itself by setting it to 0; scrolling, copying, navigation and the
    // button's shortcut are then all skipped.
    if (key == 0) return;
  }
  KeyDownScroll(key);
  if (IsCopyShortcut(shift, key)) CopyToClipboard();
  if (key == Qt::Key_Tab) {
    const bool ctrl = shift & ssCtrl;
    if (TabNavigation() != rvtnNone && !(shift & ssAlt) &&
        ((ctrl && TabNavigation() == rvtnCtrlTab) || (!ctrl && TabNavigation() == rvtnTab))) {
      // A mark left by an earlier click would make TabNavigate clear it and return, and this press
      // of Tab would seem to do nothing.
      RVData->State &= ~rvstFocusByMouse;
      TabNavigate((shift & ssShift) != 0, this);
    }
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    RVData->ExecuteTabFocused();
  }
  if (TRVSmartPopupButton* button = SmartPopupButton();
      button && ShortCutOf(key, shift) == SmartPopupProperties()->ShortCut)
    button->Click();
}

TShortCut TCustomDocView::ShortCutOf(int key, TShiftState shift) {
  // The platform's virtual-key codes of the Qt keys a shortcut may name.
  int vk = 0;
  // Qt's codes for letters and digits equal the virtual-key codes, while the others need
  // translating. The modifiers are then added as bits: Ctrl+C gives 0x43 | 0x4000 = 0x4043, and
  // Shift+F3 gives 0x72 | 0x2000 = 0x2072. A key without a translation gives 0, whatever the
  // modifiers.
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    vk = key;  // 'A'..'Z'
  else if (key >= Qt::Key_0 && key <= Qt::Key_9)
    vk = key;  // '0'..'9'
  else if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
    vk = 0x70 + (key - Qt::Key_F1);
  else
    switch (key) {
      case Qt::Key_Backspace: vk = 0x08; break;
      case Qt::Key_Tab: vk = 0x09; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: vk = 0x0D; break;
      case Qt::Key_Escape: vk = 0x1B; break;
      case Qt::Key_Space: vk = 0x20; break;
      case Qt::Key_PageUp: vk = 0x21; break;
      case Qt::Key_PageDown: vk = 0x22; break;
      case Qt::Key_End: vk = 0x23; break;
      case Qt::Key_Home: vk = 0x24; break;
      case Qt::Key_Left: vk = 0x25; break;
      case Qt::Key_Up: vk = 0x26; break;
      case Qt::Key_Right: vk = 0x27; break;
      case Qt::Key_Down: vk = 0x28; break;
      case Qt::Key_Insert: vk = 0x2D; break;
      case Qt::Key_Delete: vk = 0x2E; break;
      default: return 0;
    }
  TShortCut sc = static_cast<TShortCut>(vk);
  if (shift & ssShift) sc |= 0x2000;
  if (shift & ssCtrl) sc |= 0x4000;
  if (shift & ssAlt) sc |= 0x8000;
  return sc;
}

void GetTabOrderList(QWidget* container, std::vector<QWidget*>& list) {
  // The children in the order of the focus chain (the order Tab visits them), then any the
  // chain does not hold.
  std::vector<QWidget*> children;
  // The focus chain is a ring through the whole window, so the walk ends when it is back at the
  // container. Only direct children that are not windows are taken; deeper ones follow through the
  // recursion below.
  for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain())
    if (w->parentWidget() == container && !w->isWindow() &&
        std::find(children.begin(), children.end(), w) == children.end())
      children.push_back(w);
  for (QObject* o : container->children())
    if (auto* w = qobject_cast<QWidget*>(o);
        w && !w->isWindow() && std::find(children.begin(), children.end(), w) == children.end())
      children.push_back(w);
  auto* scroller = dynamic_cast<TRVScroller*>(container);
  for (QWidget* w : children) {
    // A scroller's own scroll bars are part of its frame.
    if (scroller && scroller->IsOwnScrollBar(w)) continue;
    // Each child is followed at once by its own descendants, so the list is in depth-first order.
    // A nested viewer fills in its part by its own method, which may also list the viewer itself
    // again.
    list.push_back(w);
    if (auto* view = dynamic_cast<TCustomDocView*>(w))
      view->GetTabOrderList(list);
    else
      GetTabOrderList(w, list);
  }
}

void TCustomDocView::GetTabOrderList(std::vector<QWidget*>& list) {
  pelvar::GetTabOrderList(this, list);
  if (TabNavigation() == rvtnNone) return;
  // Runs from the end, so that an insertion does not shift the entries still to be looked at.
  // Three direct children A, B, C without children of their own become A, B, view, C, and the push
  // below adds the view once more at the end.
  for (size_t i = list.size(); i-- > 2;)
    if (list[i]->parentWidget() == this) list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), this);
  if (list.size() > 1) list.push_back(this);
}

// Searches the tab order of form as a ring, starting next to control, and returns null when no
// other widget can take the focus. A null form is allowed, a null control is not.
QWidget* FindNextTabControl(QWidget* form, QWidget* control, bool forward) {
  if (!form) return nullptr;
  std::vector<QWidget*> order;
  if (auto* view = dynamic_cast<TCustomDocView*>(form))
    view->GetTabOrderList(order);
  else
    GetTabOrderList(form, order);
  if (order.empty()) return nullptr;
  const int32_t n = static_cast<int32_t>(order.size());
  int32_t start = -1;
  for (int32_t i = 0; i < n && start < 0; ++i)
    if (order[static_cast<size_t>(i)] == control) start = i;
  // A control missing from the list gets a start from which the first step lands on the natural
  // end: index 0 going forward, n - 1 going backward.
  if (start < 0) start = forward ? n - 1 : 0;
  for (int32_t k = 1; k < n; ++k) {
    // The double remainder keeps the index in range, since % keeps the sign in C++. With n = 5,
    // start = 1 and k = 3 going backward, -2 % 5 is -2, adding 5 gives 3, and the result is 3.
    QWidget* w = order[static_cast<size_t>(((start + (forward ? k : -k)) % n + n) % n)];
    // Widgets inside control are passed over too, so that leaving a viewer does not lead into a
    // control inserted in its own document.
    if (w == control || control->isAncestorOf(w)) continue;
    if (w->isEnabled() && w->isVisibleTo(form) && (w->focusPolicy() & Qt::TabFocus)) return w;
  }
  return nullptr;
}

// ---- Tab navigation and focus ------------------------------------------------------------------


bool TCustomDocView::event(QEvent* e) {
  // QWidget::event turns Tab into a focus change before keyPressEvent is reached, so the key has
  // to be caught here. Tab with Ctrl or Alt takes the normal way.
  if (e->type() == QEvent::KeyPress && TakesTabKey()) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
        !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      keyPressEvent(k);
      // Taken here: not passed on to the form, which would move the focus on.
      k->accept();
      return true;
    }
  }
  return TRVScroller::event(e);
}

bool TCustomDocView::focusNextPrevChild(bool next) {
  QWidget* focus = QApplication::focusWidget();
  QWidget* editor = GetInplaceEditor();
  // Concerns a control inserted in the document that has the focus: the next widget comes from the
  // order built by GetTabOrderList instead of Qt's chain. The inplace editor and what lies in it
  // are left to the base class.
  if (TabNavigation() != rvtnNone && focus && focus != this && isAncestorOf(focus) &&
      !(editor && (focus == editor || editor->isAncestorOf(focus))))
    if (QWidget* target = FindNextTabControl(window(), focus, next)) {
      target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  return TRVScroller::focusNextPrevChild(next);
}

void TCustomDocView::TabNavigate(bool backward, QWidget* prev_control) {
  // prev_control tells where the focus came from: this view when Tab was pressed in it, another
  // widget when the focus moved here, null when it is unknown or came from outside the
  // application. The checks run in that light, and the rvstFocusByMouse mark is used up by the
  // first call that meets it.
  TDocViewRVData& d = *RVData;

  // The focus came from a click or from outside the application.
  if (d.State & rvstFocusByMouse) {
    d.State &= ~rvstFocusByMouse;
    return;
  }
  if (prev_control && prev_control->window() != window()) return;
  // The view got the focus back with an item still focused and no known origin, so that item
  // simply stays.
  if (d.FocusedItem != -1 && !prev_control) return;
  if (prev_control && prev_control != this) {
    // The item holding the control that had the focus becomes the focused item, so that the
    // navigation goes on from there.
    int32_t item_no = -1;
    TObject* owned = nullptr;
    // Climbs from the control towards this view until an item claims one of the widgets on the
    // way, since the focus may sit deep inside an inserted control. The focused item is asked
    // first, then the search for control items, and last every item in turn, which also finds
    // items that hold the control further inside.
    for (QWidget* w = prev_control; w && w != this && item_no < 0; w = w->parentWidget()) {
      auto* obj = dynamic_cast<TObject*>(w);
      if (!obj) continue;
      if (d.FocusedItem >= 0 && d.FocusedItem < d.ItemCount() && d.GetItem(d.FocusedItem)->OwnsControl(obj))
        item_no = d.FocusedItem;
      else
        item_no = d.FindControlItemNo(obj);
      if (item_no < 0)
        for (int32_t i = 0; i < d.ItemCount() && item_no < 0; ++i)
          if (d.GetItem(i)->OwnsControl(obj)) item_no = i;
      owned = obj;
    }
    if (item_no >= 0) {
      TCustomRVItemInfo* item = d.GetItem(item_no);
      d.SetFocusedItem(item_no, nullptr, -1);
      TCustomRVData* inner_data = nullptr;
      TCustomRVItemInfo* inner_item = nullptr;
      // When the control lies in a document nested in the item, the item hands back that inner
      // document and inner item. The Tab position is then set there, and navigation goes on from
      // inside instead of skipping the rest of the item.
      if (item->AdjustFocusToControl(owned, inner_data, inner_item) && inner_data && inner_item) {
        d.TabNavRVData = dynamic_cast<TCustomRVFormattedData*>(inner_data);
        d.TabNavItemNo = inner_data->GetItemNo(inner_item);
      }
      if (item->GetBoolValue(7)) {
        d.TabNavItemNo = item_no;
        d.TabNavRVData = &d;
      }
    }
  }
  // Read before the navigation, which may change FocusedItem; the decisions below need to know
  // whether an item was focused on entry.
  const bool had_item = d.FocusedItem >= 0;
  if (d.DoTabNavigation(backward)) return;
  // Nothing to focus in the document: a focus that came from elsewhere stays here.
  if (prev_control != this && !had_item) return;
  // Past the last focusable item the focus leaves for the next control of the form; with
  // none, the navigation wraps around inside the document.
  if (QWidget* next = FindNextTabControl(window(), this, !backward))
    next->setFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  else if (had_item)
    d.DoTabNavigation(backward);
}

void TCustomDocView::focusInEvent(QFocusEvent* e) {
  QWidget* prev = ReportedFocus();
  // The view as its own predecessor says nothing about a direction, so it is treated like an
  // unknown origin.
  if (prev == this) prev = nullptr;
  TRVScroller::focusInEvent(e);
  if (Destroying || ScrollerChainDestroying(this)) return;
  if (TabNavigation() != rvtnNone && !GetInplaceEditor()) {
    if (e->reason() == Qt::MouseFocusReason) {
      // A click brought the focus: the Tab focus stays where it is.
    } else {
      // TabNavigate will only clear this mark and return, so coming back from another application
      // leaves the Tab focus where it was.
      if (!prev) RVData->State |= rvstFocusByMouse;  // from outside the application
      const bool backward = e->reason() == Qt::BacktabFocusReason ||
                            (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
      TabNavigate(backward, prev);
    }
  }
  // The selection is painted in other colours without the focus, so a repaint is needed only if
  // the style makes the two sets differ. focusOutEvent does the same in the other direction.
  if (style_ && (style_->SelColor != style_->InactiveSelColor || style_->SelTextColor != style_->InactiveSelTextColor))
    update();
}

void TCustomDocView::focusOutEvent(QFocusEvent* e) {
  TRVScroller::focusOutEvent(e);
  if (style_ && (style_->SelColor != style_->InactiveSelColor || style_->SelTextColor != style_->InactiveSelTextColor))
    update();
}

// ---- Messages ---------------------------------------------------------------------------------

void TCustomDocView::WndProc(TMessage& message) {
  if (message.Msg == WM_RVDRAGDROP) {
    RVData->StartOleDrag();
    return;
  }
  if (message.Msg == WM_COPY) {
    CopyToClipboard();
    return;
  }
  if (message.Msg != WM_RVEVENT) {
    TRVScroller::WndProc(message);
    return;
  }
  // The message carries a heap object in WParam, and this takes it over, so it is freed on every
  // way out, after an exception in a handler too. Whoever posts the message must not keep or
  // delete the pointer.
  std::unique_ptr<TRVMessageData> data(reinterpret_cast<TRVMessageData*>(message.WParam));
  if (!data) return;
  // Kind tells which derived type the object really has, and the static casts rely on it without a
  // check. A new kind needs the same number and type on the posting side. Unknown kinds are freed
  // without raising an event.
  switch (data->Kind) {
    case 0: {
      auto* d = static_cast<TRVDblClickMessageData*>(data.get());
      RVData->DoRVDblClick(d->ClickedWord, d->StyleNo);
      break;
    }
    case 1: RVData->DoJump(static_cast<TRVJumpMessageData*>(data.get())->id); break;
    case 2:
    case 3: {
      auto* d = static_cast<TRVMouseUpDownMessageData*>(data.get());
      if (data->Kind == 2)
        RVData->DoRVMouseUp(d->Button, d->Shift, d->ItemNo, d->X, d->Y);
      else
        RVData->DoRVMouseDown(d->Button, d->Shift, d->ItemNo, d->X, d->Y);
      break;
    }
    case 4: Click(); break;
    case 5: DblClick(); break;
    case 6: {
      auto* d = static_cast<TRVMouseMoveMessageData*>(data.get());
      MouseMove(d->Shift, d->X, d->Y);
      break;
    }
    case 7: {
      auto* d = static_cast<TRVDNDMessageData*>(data.get());
      DragDrop(d->Obj, d->X, d->Y);
      break;
    }
    case 8: {
      auto* d = static_cast<TRVDNDMessageData*>(data.get());
      if (OnEndDrag) OnEndDrag(this, d->Obj, d->X, d->Y);
      break;
    }
    default: break;
  }
}

// ---- Painting ---------------------------------------------------------------------------------

void TCustomDocView::PaintCaption(TCanvas& canvas, const TRect& clip, const AnsiString& text) {
  canvas.Brush().SetColor(GetColor());
  canvas.Brush().SetStyle(bsSolid);
  canvas.FillRect(clip);
  canvas.Pen().Color = clWindow;
  TFont& f = canvas.Font();
  f.SetName("MS Sans Serif");
  f.SetSize(8);
  f.SetColor(clWindowText);
  f.SetStyle(TFontStyles());
  // The background is already filled; a solid brush would paint a box behind each line of text.
  canvas.Brush().SetStyle(bsClear);
  // Word-wrapped in the client rectangle, a line per carriage return.
  const int32_t width = std::max(ClientWidth(), 1);
  const int32_t line_height = canvas.TextHeight("Wy");
  int32_t y = 0;
  size_t start = 0;
  // The <= lets an empty text, or one that ends with a carriage return, still produce its last
  // empty line. The loop ends because start becomes cr + 1, which is past the size once no further
  // return is found.
  while (start <= text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == AnsiString::npos) cr = text.size();
    const AnsiString para = text.substr(start, cr - start);
    AnsiString line;
    size_t p = 0;
    while (p <= para.size()) {
      size_t sp = para.find(' ', p);
      if (sp == AnsiString::npos) sp = para.size();
      const AnsiString word = para.substr(p, sp - p);
      const AnsiString candidate = line.empty() ? word : line + " " + word;
      // A line is put out only when adding the next word would exceed the width. A single word
      // wider than the window is not broken: it gets a line to itself and runs over the edge.
      if (!line.empty() && canvas.TextWidth(candidate) > width) {
        canvas.TextOut(0, y, line);
        y += line_height;
        line = word;
      } else {
        line = candidate;
      }
      p = sp + 1;
    }
    canvas.TextOut(0, y, line);
    y += line_height;
    start = cr + 1;
  }
}

void TCustomDocView::PaintOn(TCanvas& canvas, const TRect& clip) {
  if (!style_) {
    const AnsiString name = objectName().toStdString();
    PaintCaption(canvas, clip,
                 "Style is not defined\rCreate a TRVStyle object and assign it to " + name + ".Style");
    return;
  }
  RVData->PaintBuffered(canvas, clip);
  // Called after the document is painted, so the handler draws on top of it. The caption shown
  // without a style does not raise this event.
  if (OnPaint) OnPaint(this, canvas, false);
}

void TCustomDocView::paintEvent(QPaintEvent* e) {
  TQtWidgetCanvas canvas(this);
  const QRect r = e->rect();
  // QRect::right() and bottom() name the last pixel inside, while the TRect built here ends one
  // past it: a rectangle from 0 with width 100 has right() = 99 and becomes 100.
  PaintOn(canvas, TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
}

void TCustomDocView::resizeEvent(QResizeEvent* e) {
  TRVScroller::resizeEvent(e);
  // Has to come before DoFormat, which would otherwise measure with a canvas of the old client
  // size. The format keeps the scroll position and is not forced.
  format_canvas_.reset();
  DoFormat(true, false, false, false, false);
}

}  // namespace pelvar
