/*
 * Connects a document's layout and editing code to the control that shows it. Questions about
 * options, margins, sizes and scroll offsets are answered from the control's own fields, so the
 * two share one set of settings. Events go the other way, to the handlers set on the control;
 * where there is none, many of them fall back to TRVControlData. The saving, loading and progress
 * events of a nested document, such as a cell editor's, go first to the absolute root document.
 * The font cache, the smart-popup button and the active sub-document have lifetimes that must be
 * kept in step with the document.
 */
#include "richtext/view/RVRVData.h"

#include <QCoreApplication>
#include <QCursor>
#include <QToolTip>

#include "platform/codepage.h"
#include "richtext/model/RVBounds.h"
#include "richtext/model/RVImageList.h"
#include "richtext/view/DocView.h"

namespace pelvar {

TDocViewRVData::TDocViewRVData(TCustomDocView* control)
    : Control(control), parent_window_(std::make_unique<TRVWidgetParent>(control)) {
  RVInstallWidgetControlWindowing();
}

TObject* TDocViewRVData::GetParentControl() { return parent_window_.get(); }

TDocViewRVData::~TDocViewRVData() {
  // The cache is held by a raw pointer and deleted here. It is set to null because the base class
  // destructors still run after this body and must not find a dead pointer.
  delete FontInfoCache;
  FontInfoCache = nullptr;
}

TRVOptions TDocViewRVData::GetOptions() { return Control->Options; }
void TDocViewRVData::SetOptions(TRVOptions value) { Control->Options = value; }
TRVFOptions TDocViewRVData::GetRVFOptions() { return Control->RVFOptions; }
void TDocViewRVData::SetRVFOptions(TRVFOptions value) { Control->RVFOptions = value; }
TRVRTFOptions TDocViewRVData::GetRTFOptions() { return Control->RTFOptions; }
void TDocViewRVData::SetRTFOptions(TRVRTFOptions value) { Control->RTFOptions = value; }
TRVFReaderStyleMode TDocViewRVData::GetRVFTextStylesReadMode() { return Control->RVFTextStylesReadMode; }
TRVFReaderStyleMode TDocViewRVData::GetRVFParaStylesReadMode() { return Control->RVFParaStylesReadMode; }
TRVPaletteAction TDocViewRVData::GetDoInPaletteMode() { return Control->DoInPaletteMode(); }
TRVStyle* TDocViewRVData::GetRVStyle() { return Control->Style(); }
TRVBiDiMode TDocViewRVData::GetBiDiMode() { return Control->BiDiMode(); }
AnsiString TDocViewRVData::GetDelimiters() { return Control->Delimiters; }
uint16_t TDocViewRVData::GetFlags() { return Control->Flags; }
void TDocViewRVData::SetFlags(uint16_t value) { Control->Flags = value; }
int32_t TDocViewRVData::GetMaxLength() {
  // Only a control with rvflRoot applies its own MaxLength; for others the base class gives the
  // limit.
  return (Control->Flags & rvflRoot) ? Control->MaxLength : TRVControlData::GetMaxLength();
}
TStringList* TDocViewRVData::GetDocProperties() {
  // The list stays the control's property, so the caller must not delete it, and it has to expect
  // null from a control without rvflRoot.
  return (Control->Flags & rvflRoot) ? &Control->DocProperties : nullptr;
}

TCanvas* TDocViewRVData::GetCanvas() { return Control->FormatCanvas(); }
// The host sets these fields directly, with any value of their type: the layout takes them
// within its range, so that they add up with indents, paddings and widths without wrapping.
int32_t TDocViewRVData::GetLeftMargin() { return RVLayoutBounds(Control->LeftMargin); }
int32_t TDocViewRVData::GetRightMargin() { return RVLayoutBounds(Control->RightMargin); }
int32_t TDocViewRVData::GetTopMargin() { return RVLayoutBounds(Control->TopMargin); }
int32_t TDocViewRVData::GetBottomMargin() { return RVLayoutBounds(Control->BottomMargin); }
int32_t TDocViewRVData::GetMinTextWidth() { return RVLayoutBounds(Control->MinTextWidth); }
int32_t TDocViewRVData::GetMaxTextWidth() { return RVLayoutBounds(Control->MaxTextWidth); }
int32_t TDocViewRVData::GetAreaWidth() { return Control->ClientWidth(); }
int32_t TDocViewRVData::GetAreaHeight() { return Control->ClientHeight(); }
int32_t TDocViewRVData::GetDocumentAreaWidth() { return Control->XSize; }
int32_t TDocViewRVData::GetHOffs() { return Control->HPos; }
int32_t TDocViewRVData::GetVOffs() { return Control->VOffsetAt(Control->VPos) - GetVAlignOffset(); }
int32_t TDocViewRVData::GetVSmallStep() { return Control->VSmallStep; }

// The empty space above a document shorter than the window. For a window of 500 and a document of
// 300 it is 100 when centred and 200 at the bottom. A taller document would give a negative
// number, which is cut to 0 so that its beginning can still be reached. DocumentHeight must be up
// to date.
int32_t TDocViewRVData::GetVAlignOffset() {
  switch (Control->VAlign) {
    case tlCenter: return std::max((GetAreaHeight() - DocumentHeight) / 2, 0);
    case tlBottom: return std::max(GetAreaHeight() - DocumentHeight, 0);
    default: return 0;
  }
}

void TDocViewRVData::GetOrigin(int32_t& x, int32_t& y) {
  x = 0;
  y = GetVAlignOffset();
}

// Sets the scroll ranges for a document of this size: the width in pixels, the height in steps. It
// returns true when the client area changed meanwhile, as happens when a scroll bar appears or
// goes, which tells the caller that the area it had measured is no longer the same.
bool TDocViewRVData::SetDocumentAreaSize(int32_t width, int32_t height, bool redraw) {
  // Read before the scroll bars are updated, since the comparison at the end needs the old size.
  const int32_t w = Control->ClientWidth(), h = Control->ClientHeight();
  // A step of 0 or less would break the divisions below, so at least 1 is used.
  const int32_t step = std::max(Control->VSmallStep, 1);
  // In steps, rounded up. A window lower than one step (a very tall document takes long steps)
  // has one position for each step above the first that shows the document's end, and that
  // one, which stops at the end (see the control's vertical offsets).
  int32_t steps = height / step + (height % step != 0 ? 1 : 0);
  // For example, a window of 30 with a step of 50 and a document of 200 has 170 above the last
  // screen. That makes 3 whole steps, one more for the remainder and one for the end position, 5
  // in all, where plain rounding would give 4.
  if (h < step && height > h) {
    const int32_t above = height - h;
    steps = above / step + (above % step != 0 ? 1 : 0) + 1;
  }
  Control->UpdateScrollBars(width, steps, true, redraw);
  return w != Control->ClientWidth() || h != Control->ClientHeight();
}

// Chooses the length of a vertical step so that the number of scroll positions stays within 32000.
// It changes only the step; the scroll ranges are set in SetDocumentAreaSize, which counts in that
// step.
void TDocViewRVData::AdjustVScrollUnits() {
  const int32_t h = DocumentHeight;
  const int32_t step = std::max(Control->VSmallStep, 1);
  if (Control->VScrollVisible() && h / step > 32000) {
    // Here h is above 32000, so v is at least 1 and the next division is valid. The integer
    // division may leave v slightly too small: a height of 1000000 gives 31, and 1000000 / 31 is
    // 32258, so v becomes 32 and the count 31250. One increment is enough for any height.
    int32_t v = h / 32000;
    if (h / v > 32000) ++v;
    Control->SetVSmallStep(v);
  } else if (step > 10 && h / 10 <= 32000) {
    // Long steps are given up once the document is short enough for steps of 10, so that scrolling
    // becomes fine again. This branch also runs while the scroll bar is hidden.
    Control->SetVSmallStep(10);
  }
}

void TDocViewRVData::ScrollTo(int32_t y, bool redraw) {
  // A request made while rvstNoScrolling is set is dropped, not kept for later, so code that sets
  // the flag has to scroll again itself if the position matters.
  if (State & rvstNoScrolling) return;
  if (redraw)
    Control->ScrollToY(y);
  else
    Control->ScrollToYNoRedraw(y);
}

void TDocViewRVData::HScrollTo(int32_t x) {
  if (State & rvstNoScrolling) return;
  Control->SetHPos(x);
}

TColor TDocViewRVData::GetColor() { return Control->GetColor(); }
TRVBackground* TDocViewRVData::GetBackground() { return Control->Background.get(); }
bool TDocViewRVData::IsFocused() { return Control->ChainFocused(); }

void TDocViewRVData::InvalidateRectangle(const TRect& r) {
  // This only queues a paint, and Qt joins queued areas into one, so many small calls are cheap.
  // UpdateView and RefreshControl paint before they return. Without a window handle there is
  // nothing to paint.
  if (Control->HandleAllocated()) Control->update(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
}

void TDocViewRVData::UpdateView() {
  if (Control->HandleAllocated()) Control->repaint();
}

void TDocViewRVData::ShowItemHint(TCustomRVData* rvdata, int32_t item_no) {
  if (!GetOptions().Contains(rvoShowItemHints) || !Control->HandleAllocated()) return;
  AnsiString hint;
  // Asked through the document that holds the item: a table cell adds its own hint.
  if (rvdata && rvdata != this)
    rvdata->DoItemHint(rvdata, item_no, hint);
  else
    DoItemHint(rvdata, item_no, hint);
  const QString text = QString::fromUtf8(AnsiToUtf8(hint));
  // The tooltip text doubles as the memory of what was shown last. Repeated calls over the same
  // item stop here, so the hint is not shown anew at each call.
  if (text == Control->toolTip()) return;
  Control->setToolTip(text);
  if (text.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(QCursor::pos(), text, Control);
}

void TDocViewRVData::RefreshControl() {
  if (Control->HandleAllocated()) Control->repaint();
}

// Delivers the window's queued paint and nothing else: other kinds of posted events stay in the
// queue, so no unrelated handler is run from here by this call.
void TDocViewRVData::UpdateControl() {
  // The window's pending repaint request, delivered now rather than from the event loop.
  if (Control->HandleAllocated() && Control->isVisible())
    QCoreApplication::sendPostedEvents(Control->window(), QEvent::UpdateRequest);
}

// Replaces the shared cache with a new one, the fast or the low-resource kind by
// rvoFastFormatting. The old one is deleted first, so a pointer to it obtained earlier must not be
// used after this call.
TRVFontInfoCache* TDocViewRVData::CreateFontInfoCache(TCanvas* canvas) {
  delete FontInfoCache;
  // Cleared before the new object is made: if its constructor throws, the destructor must not
  // delete the old cache a second time.
  FontInfoCache = nullptr;
  const bool ppi = (Control->Flags & rvflCustomPPI) != 0;
  if (GetOptions().Contains(rvoFastFormatting))
    FontInfoCache = new TRVFontInfoCacheFast(this, ppi, canvas, GetRVStyle());
  else
    FontInfoCache = new TRVFontInfoCacheLowResource(this, ppi, canvas, GetRVStyle());
  return FontInfoCache;
}

// Gives the existing shared cache to any requester. When there is none, this document creates and
// keeps one for itself, while another requester gets a low-resource cache made for it alone. That
// one is not stored here, so this document's destructor will not free it.
TRVFontInfoCache* TDocViewRVData::GetFontInfoCache(TCanvas* canvas, TCustomRVFormattedData* requester) {
  if (!(Control->Flags & rvflRoot)) return TRVControlData::GetFontInfoCache(canvas, requester);
  if (FontInfoCache) return FontInfoCache;
  if (requester == this) return CreateFontInfoCache(canvas);
  return new TRVFontInfoCacheLowResource(requester, (Control->Flags & rvflCustomPPI) != 0, canvas, GetRVStyle());
}

// Releases a cache and sets the caller's pointer to null. Only a cache whose Owner is this
// document is deleted; one that belongs to another document is just let go. The shared pointer is
// forgotten before the delete so that it never points to a freed object.
void TDocViewRVData::DestroyFontInfoCache(TRVFontInfoCache*& cache) {
  if (cache == FontInfoCache) FontInfoCache = nullptr;
  if (cache && cache->Owner == this) delete cache;
  cache = nullptr;
}

void TDocViewRVData::Clear() {
  // Comes first, while the items are still there, because an active sub-document belongs to one of
  // them.
  EndActiveSubData(nullptr);
  Control->StopLiveSpelling();
  // An animation the formatting started ends with its document; one the program started
  // by hand goes on with the pictures of the next one. The animators leave the list with
  // their items either way.
  if (Control->AnimationMode() == rvaniOnFormat) Control->StopAnimation();
  // The button holds plain pointers to its document and item, so it has to go before the base
  // class clears the document.
  SmartPopupButton.reset();
  CurrentCheckpoint = nullptr;
  TRVControlData::Clear();
}

// Puts the button at the lower right corner of the last drawn piece of its item, kept inside the
// document area. If the item has no drawn piece, the button is destroyed, so callers must not go
// on using a pointer to it.
void TDocViewRVData::AdjustSmartPopupPosition() {
  TRVSmartPopupButton* button = SmartPopupButton.get();
  if (!button) return;
  TCustomRVFormattedData* d = button->RVData;
  int32_t d_item = -1, d_offs = 0;
  if (d && button->ItemNo >= 0 && button->ItemNo < d->ItemCount())
    d->ItemPosToDrawItemPos(button->ItemNo, d->GetOffsAfterItem(button->ItemNo), d_item, d_offs);
  // An ItemNo of -1, left by AfterControlsRepositioned when the item is gone, also ends here,
  // since d_item then keeps its initial -1.
  if (d_item < 0 || d_item >= d->DrawLines.Count()) {
    SmartPopupButton.reset();
    return;
  }
  // The button lies in this control: the item's document placed in this document's terms
  // (a cell editor's document over its cell).
  int32_t ox = 0, oy = 0;
  d->GetClientOrigin(ox, oy);
  const TRVDrawLineInfo* l = d->DrawLines[d_item];
  int32_t x = l->Left + l->Width + ox;
  int32_t y = l->Top + l->Height + oy;
  // The wider of document and window sets the limit: with 600 and 400 and a button of 16 pixels, x
  // is at most 584. For the height, YSize counts steps and is multiplied by the step to get
  // pixels.
  x = std::min(x, std::max(GetDocumentAreaWidth(), GetAreaWidth()) - button->width());
  y = std::min(y, std::max(Control->YSize * Control->VSmallStep, GetAreaHeight()) - button->height());
  // Only the horizontal place is set by this move, which keeps the old top. The new top is written
  // to the tag, from which ApplyControlTopFromTag takes it, so these calls must stay in this
  // order.
  button->move(x - GetHOffs(), button->y());
  SetControlTag(button, y - GetVOffs());
  ApplyControlTopFromTag(button);
}

void TDocViewRVData::AfterControlsRepositioned(TCustomRVData* rvdata) {
  TRVSmartPopupButton* button = SmartPopupButton.get();
  if (!button || button->RVData != rvdata) return;
  TCustomRVFormattedData* d = button->RVData;
  // After edits the item may stand at another index: found again by its object.
  if (button->ItemNo < 0 || button->ItemNo >= d->ItemCount() || d->GetItem(button->ItemNo) != button->Item) {
    // The -1 stays if the search finds nothing, and AdjustSmartPopupPosition then removes the
    // button. The stored item pointer is only compared, never followed, so it does no harm if the
    // item has been deleted already.
    button->ItemNo = -1;
    for (int32_t i = 0; i < d->ItemCount(); ++i)
      if (d->GetItem(i) == button->Item) button->ItemNo = i;
  }
  AdjustSmartPopupPosition();
}

uint8_t TDocViewRVData::GetCheckpointEventKind() { return Control->CheckpointEventKind; }
bool TDocViewRVData::IsAssignedCheckpointVisible() { return static_cast<bool>(Control->OnCheckpointVisible); }
void TDocViewRVData::DoCheckpointVisible(TRVCPInfo* cp) {
  if (Control->OnCheckpointVisible) Control->OnCheckpointVisible(Control, cp);
}

bool TDocViewRVData::AllowAnimation() { return Control->AnimationMode() != rvaniDisabled; }
void TDocViewRVData::AfterAnimatorInserted() { Control->AnimatorInserted(); }

// Not before the control has its window (a document filled and selected while the control
// is being set up), nor while it is being destroyed.
void TDocViewRVData::FireOnSelect() {
  if (!Control->Destroying && Control->HandleAllocated() && Control->OnSelect) Control->OnSelect(Control);
}

void TDocViewRVData::DoURLNeeded(int32_t id, AnsiString& url) {
  // Cleared first, so without a handler the caller gets an empty address rather than what the
  // variable held before.
  url.clear();
  if (Control->OnURLNeeded) Control->OnURLNeeded(Control, id, url);
}

void TDocViewRVData::DoJump(int32_t id) {
  if (Control->OnJump) Control->OnJump(Control, id);
}

// Posted instead of called, so the drag begins from the message loop, after the mouse handler that
// asked for it has returned.
void TDocViewRVData::PostDragStart() { PostMessage(Control->MessageHandle(), WM_RVDRAGDROP, 0, 0); }

bool TDocViewRVData::CanStartDragging() { return !GetOptions().Contains(rvoDisallowDrag) && !DropSource; }

bool TDocViewRVData::IsAssignedCopy() { return static_cast<bool>(Control->OnCopy); }

void TDocViewRVData::DoCopy() {
  if (Control->OnCopy) Control->OnCopy(Control);
}

bool TDocViewRVData::IsAssignedOnJump() { return static_cast<bool>(Control->OnJump); }
bool TDocViewRVData::IsAssignedOnRVDblClick() { return static_cast<bool>(Control->OnRVDblClick); }
// The in-place editor's document has priority over the chosen one. While that editor is being
// destroyed the answer is null, without falling back to ChosenRVData, so nobody starts work in a
// document about to vanish.
TCustomRVFormattedData* TDocViewRVData::GetActiveSubData() {
  if (!Control) return nullptr;
  auto* editor = dynamic_cast<TCustomDocView*>(Control->GetInplaceEditor());
  if (editor) return !editor->Destroying ? editor->RVData.get() : nullptr;
  return Control->ChosenRVData;
}

void TDocViewRVData::SetActiveSubData(TCustomRVFormattedData* rvdata, TCustomRVItemInfo* item) {
  if (Control) Control->AssignChosenRVData(rvdata, item);
}

// Ending a sub-document can lead back to this method. The rvstSubDataEnding flag makes the inner
// call return at once, which stops endless recursion.
void TDocViewRVData::ClearActiveSubData() {
  if (State & rvstSubDataEnding) return;
  State |= rvstSubDataEnding;
  try {
    TRVControlData::ClearActiveSubData();
    if (Control) Control->UnassignChosenRVData(Control->ChosenRVData);
  } catch (...) {
    // The flag must be taken off on an exception too; left on, it would turn every later call into
    // one that does nothing.
    State &= ~rvstSubDataEnding;
    throw;
  }
  State &= ~rvstSubDataEnding;
}

TCustomRVItemInfo* TDocViewRVData::GetActiveSubDataItem() { return Control ? Control->ChosenItem : nullptr; }

void TDocViewRVData::DestroyInplaceEditor() {
  if (Control && !Control->Destroying) Control->DestroyInplaceEditor();
}

const void* TDocViewRVData::GetInplaceEditor() {
  // The address is that of the QWidget part of the editor. Since the type is lost in the void
  // pointer, it can be compared only with a pointer converted to QWidget first.
  return Control ? static_cast<const QWidget*>(Control->GetInplaceEditor()) : nullptr;
}

TCustomRVData* TDocViewRVData::GetChosenRVData() { return Control ? Control->GetChosenRVData() : nullptr; }

void TDocViewRVData::SetControlCursor(TCursor cursor) {
  // Remembers the cursor set by the document separately from the control's Cursor property, which
  // is what GetControlCursor returns.
  ShownCursor = cursor;
  Control->ApplyCursor(cursor);
}
TCursor TDocViewRVData::GetControlCursor() { return Control->Cursor; }

void TDocViewRVData::DoRVMouseMove(int32_t id) {
  if (Control->OnRVMouseMove) Control->OnRVMouseMove(Control, id);
}

void TDocViewRVData::DoRVMouseDown(int32_t button, uint32_t shift, int32_t item_no, int32_t x, int32_t y) {
  if (Control->OnRVMouseDown) Control->OnRVMouseDown(Control, static_cast<TMouseButton>(button), shift, item_no, x, y);
}

void TDocViewRVData::DoRVMouseUp(int32_t button, uint32_t shift, int32_t item_no, int32_t x, int32_t y) {
  if (Control->OnRVMouseUp) Control->OnRVMouseUp(Control, static_cast<TMouseButton>(button), shift, item_no, x, y);
}

void TDocViewRVData::DoRVDblClick(const AnsiString& word, int32_t style_no) {
  if (Control->OnRVDblClick) Control->OnRVDblClick(Control, word, style_no);
}

void TDocViewRVData::DoRVRightClick(const AnsiString& word, int32_t style_no, int32_t x, int32_t y) {
  // The handler gets the point on the screen (to place a menu there).
  if (!Control->OnRVRightClick) return;
  const QPoint screen = Control->mapToGlobal(QPoint(x, y));
  Control->OnRVRightClick(Control, word, style_no, screen.x(), screen.y());
}

// The hint comes in as a default and goes out as the result. The item's own Hint replaces it, and
// the handler may change that in turn; if the text ends up empty, the default returns. With a
// negative item_no the default is kept.
void TDocViewRVData::DoItemHint(TCustomRVData* rvdata, int32_t item_no, AnsiString& hint) {
  const AnsiString def = hint;
  if (item_no >= 0) hint = rvdata->GetItem(item_no)->Hint;
  if (Control->OnItemHint) Control->OnItemHint(Control, rvdata, item_no, hint);
  if (hint.empty() || item_no < 0) hint = def;
}

// Once a handler is set its answer is final: if it leaves the list null, null is returned and the
// base class is not asked. The requests for controls and pictures below work in the same way.
TObject* TDocViewRVData::DoRVFImageListNeeded(int32_t image_list_tag) {
  if (!Control->OnRVFImageListNeeded) return TRVControlData::DoRVFImageListNeeded(image_list_tag);
  TCustomImageList* list = nullptr;
  Control->OnRVFImageListNeeded(Control, image_list_tag, list);
  return list;
}

TObject* TDocViewRVData::DoRVFControlNeeded(const AnsiString& name, const TRVTag& tag) {
  if (!Control->OnRVFControlNeeded) return TRVControlData::DoRVFControlNeeded(name, tag);
  TObject* control = nullptr;
  Control->OnRVFControlNeeded(Control, name, tag, control);
  return control;
}

TGraphic* TDocViewRVData::DoRVFPictureNeeded(const AnsiString& name, const TRVTag& tag) {
  if (!Control->OnRVFPictureNeeded) return TRVControlData::DoRVFPictureNeeded(name, tag);
  TGraphic* graphic = nullptr;
  Control->OnRVFPictureNeeded(Control, name, tag, graphic);
  return graphic;
}

bool TDocViewRVData::SaveComponentToFile(const AnsiString& path, TObject* control, TRVSaveFormat format,
                                         AnsiString& out) {
  if (!Control->OnSaveComponentToFile) return TRVControlData::SaveComponentToFile(path, control, format, out);
  out.clear();
  Control->OnSaveComponentToFile(Control, path, control, format, out);
  // The text itself is the success signal: a handler that leaves it empty reports that the control
  // was not saved.
  return !out.empty();
}

// The absolute root document when it is another one (a cell editor's document asks the
// document of the table's control).
#define RV_ASK_OTHER_ROOT(call)                       \
  do {                                                \
    TCustomRVData* root = GetAbsoluteRootData();      \
    if (root && root != this) return root->call;      \
  } while (0)

void TDocViewRVData::DoReadHyperlink(const AnsiString& target, const AnsiString& extras, TRVLoadFormat doc_format,
                                     int32_t& style_no, TRVTag& item_tag, AnsiString& item_name) {
  // The macro returns from the method, so what follows runs only in the absolute root document or
  // when there is no root. The root does not forward to itself, which ends the chain.
  RV_ASK_OTHER_ROOT(DoReadHyperlink(target, extras, doc_format, style_no, item_tag, item_name));
  if (!(Control && Control->OnReadHyperlink) && !OnReadHyperlink) return;
  // The style is turned into its hyperlink kind before the handler runs, so the handler sees
  // rvsHotPicture for rvsPicture and may still change it. With no handler at all the method has
  // returned above and the style stays as it was.
  if (style_no == rvsPicture)
    style_no = rvsHotPicture;
  else if (style_no == rvsBullet)
    style_no = rvsHotspot;
  if (Control && Control->OnReadHyperlink)
    Control->OnReadHyperlink(Control, target, extras, doc_format, style_no, item_tag, item_name);
  else
    OnReadHyperlink(target, extras, doc_format, style_no, item_tag, item_name);
}

void TDocViewRVData::DoWriteHyperlink(int32_t id, TCustomRVData* rvdata, int32_t item_no, TRVSaveFormat format,
                                      AnsiString& target, AnsiString& extras) {
  if (!Control || !(Control->Flags & rvflRoot)) {
    TRVControlData::DoWriteHyperlink(id, rvdata, item_no, format, target, extras);
    return;
  }
  // The hint attribute is put in first, so a handler finds it in extras and can add to it or
  // replace it. The target comes from the control's handler, else from the document's own, else
  // from DoURLNeeded.
  extras = RV_GetHintAttribute(format, rvdata->GetItem(item_no)->Hint);
  if (Control && Control->OnWriteHyperlink)
    Control->OnWriteHyperlink(Control, id, rvdata, item_no, format, target, extras);
  else if (OnWriteHyperlink)
    OnWriteHyperlink(id, rvdata, item_no, format, target, extras);
  else
    DoURLNeeded(id, target);
}

// The text is passed by reference along the whole way, so a change made by the root's handler
// reaches the document that raised the action.
void TDocViewRVData::ItemAction(TRVItemAction action, TCustomRVItemInfo* item, AnsiString& text,
                                TCustomRVData* rvdata) {
  RV_ASK_OTHER_ROOT(ItemAction(action, item, text, rvdata));
  if (Control && Control->OnItemAction)
    Control->OnItemAction(Control, action, item, text, rvdata);
  else
    TRVControlData::ItemAction(action, item, text, rvdata);
}

void TDocViewRVData::DoControlAction(TRVControlAction action, int32_t item_no, TObject* control) {
  // The index is passed on unchanged, so it still counts in the document where the call began, not
  // among the root's items.
  RV_ASK_OTHER_ROOT(DoControlAction(action, item_no, control));
  if (Control && Control->OnControlAction)
    Control->OnControlAction(Control, action, item_no, control);
  else
    TRVControlData::DoControlAction(action, item_no, control);
}

// Looks for a handler along the same route as DoProgress. The two must stay alike, or progress
// would be reported to nobody or not be computed for a waiting handler.
bool TDocViewRVData::IsAssignedOnProgress() {
  RV_ASK_OTHER_ROOT(IsAssignedOnProgress());
  return (Control && Control->OnProgress) || TRVControlData::IsAssignedOnProgress();
}

void TDocViewRVData::DoProgress(int32_t operation, int32_t stage, uint8_t percent) {
  RV_ASK_OTHER_ROOT(DoProgress(operation, stage, percent));
  if (Control && Control->OnProgress)
    Control->OnProgress(Control, operation, stage, percent);
  else
    TRVControlData::DoProgress(operation, stage, percent);
}

void TDocViewRVData::DoSaveRTFExtra(int32_t area, TObject* obj, int32_t index1, int32_t index2, bool in_style_sheet,
                                    AnsiString& rtf_code) {
  RV_ASK_OTHER_ROOT(DoSaveRTFExtra(area, obj, index1, index2, in_style_sheet, rtf_code));
  if (!(Control && Control->OnSaveRTFExtra))
    return TRVControlData::DoSaveRTFExtra(area, obj, index1, index2, in_style_sheet, rtf_code);
  // The handler starts from an empty string, so text left by the caller cannot slip into the saved
  // file. The HTML events below do the same.
  rtf_code.clear();
  Control->OnSaveRTFExtra(Control, area, obj, index1, index2, in_style_sheet, rtf_code);
}

void TDocViewRVData::DoSaveHTMLExtra(int32_t area, bool css_version, AnsiString& html_code) {
  RV_ASK_OTHER_ROOT(DoSaveHTMLExtra(area, css_version, html_code));
  if (!(Control && Control->OnSaveHTMLExtra)) return TRVControlData::DoSaveHTMLExtra(area, css_version, html_code);
  html_code.clear();
  Control->OnSaveHTMLExtra(Control, area, css_version, html_code);
}

void TDocViewRVData::DoHTMLSaveEvent(TCustomRVData* rvdata, int32_t item_no, AnsiString& text, bool use_css,
                                     bool opening) {
  RV_ASK_OTHER_ROOT(DoHTMLSaveEvent(rvdata, item_no, text, use_css, opening));
  if (!(Control && Control->OnSaveHTMLParaCode))
    return TRVControlData::DoHTMLSaveEvent(rvdata, item_no, text, use_css, opening);
  text.clear();
  Control->OnSaveHTMLParaCode(Control, rvdata, item_no, use_css, opening, text);
}

void TDocViewRVData::DoHTMLSaveImage(TCustomRVData* rvdata, int32_t item_no, const AnsiString& path,
                                     TColor back_color, AnsiString& location, bool& do_default) {
  RV_ASK_OTHER_ROOT(DoHTMLSaveImage(rvdata, item_no, path, back_color, location, do_default));
  if (!(Control && Control->OnHTMLSaveImage))
    return TRVControlData::DoHTMLSaveImage(rvdata, item_no, path, back_color, location, do_default);
  // Set before the call so that a handler which ignores the picture leaves the normal saving on.
  // One that saves it itself has to set this to false and give the location.
  do_default = true;
  Control->OnHTMLSaveImage(Control, rvdata, item_no, path, back_color, location, do_default);
}

void TDocViewRVData::DoSaveImage2(TGraphic* graphic, TRVSaveFormat format, const AnsiString& path,
                                  const AnsiString& image_prefix, int32_t& image_save_no, AnsiString& location,
                                  bool& do_default) {
  RV_ASK_OTHER_ROOT(DoSaveImage2(graphic, format, path, image_prefix, image_save_no, location, do_default));
  if (!(Control && Control->OnSaveImage2))
    return TRVControlData::DoSaveImage2(graphic, format, path, image_prefix, image_save_no, location, do_default);
  do_default = true;
  Control->OnSaveImage2(Control, graphic, format, path, image_prefix, image_save_no, location, do_default);
}

// Asks the control's handler for a picture that a loaded document refers to. The result may be
// null, when the handler gives none, and invalid is a separate answer, so the caller has to look
// at both.
TGraphic* TDocViewRVData::DoImportPicture(const AnsiString& location, int32_t width, int32_t height,
                                          bool& invalid) {
  RV_ASK_OTHER_ROOT(DoImportPicture(location, width, height, invalid));
  if (!(Control && Control->OnImportPicture)) return TRVControlData::DoImportPicture(location, width, height, invalid);
  TGraphic* graphic = nullptr;
  // The handler marks the picture it gives (or the location) unusable through the control.
  Control->ImportedPictureInvalid = 0;
  Control->OnImportPicture(Control, location, width, height, graphic);
  invalid = Control->ImportedPictureInvalid != 0;
  // Reset before and after the call, so a mark made for one picture is not carried over to the
  // next.
  Control->ImportedPictureInvalid = 0;
  return graphic;
}

bool TDocViewRVData::SaveItemToFile(const AnsiString& path, TCustomRVData* rvdata, int32_t item_no,
                                    TRVSaveFormat format, bool unicode, AnsiString& out) {
  RV_ASK_OTHER_ROOT(SaveItemToFile(path, rvdata, item_no, format, unicode, out));
  if (!(Control && Control->OnSaveItemToFile))
    return TRVControlData::SaveItemToFile(path, rvdata, item_no, format, unicode, out);
  // The result is the opposite of this flag: true means that the handler has saved the item and
  // out holds its text. A handler that does not touch the flag gives false, and the item is left
  // to the caller.
  bool do_default = true;
  Control->OnSaveItemToFile(Control, path, rvdata, item_no, format, unicode, out, do_default);
  return !do_default;
}

#undef RV_ASK_OTHER_ROOT

}  // namespace pelvar
