// Hooks of the viewer's document that the editable document overrides: the drop caret kept
// by the root document, the drag source that may move, and hyperlinks that are live only
// while they are shown.
#include "richtext/edit/RVERVData.h"

#include "platform/dataobject.h"
#include <algorithm>

#include "richtext/model/RVStyle.h"

namespace pelvar {

namespace {
// Ties the editable document to dragging, hyperlinks and the resizing of a selected item by its
// frame. The drop caret is counted on the root document, and a finished move deletes its source
// through DeleteSelection. Jumps is rebuilt from the draw items when links are shown and emptied
// when they are hidden, with the rvflJumps flag telling the two states apart. Resizer follows the
// selection: UpdateResizer creates it, CheckResizer renews it after the layout has changed, the
// mouse methods drag it, and ResizeItem records the new size, reformats and builds the frame
// again.
TRVEditRVData* AbsoluteRoot(TRVEditRVData* d) {
  auto* root = dynamic_cast<TRVEditRVData*>(d->GetAbsoluteRootData());
  return root ? root : d;
}
}  // namespace

// ---- Drop caret ---------------------------------------------------------------------------------

TRVDragDropCaretInfo* TRVEditRVData::GetDragDropCaretInfo() {
  if (GetFlags() & rvflRoot) return DragDropCaret.get();
  TRVEditRVData* root = AbsoluteRoot(this);
  // A document that is its own absolute root but lacks the root flag answers null; asking itself
  // again would recurse without end.
  return root != this ? root->GetDragDropCaretInfo() : nullptr;
}

// Calls are counted, so each one needs its EndDragDropCaret: after two begins, the first end
// leaves the caret in place and the second frees it.
void TRVEditRVData::BeginDragDropCaret() {
  if (!(GetFlags() & rvflRoot)) return;
  if (!DragDropCaret) DragDropCaret = std::make_unique<TRVDragDropCaretInfo>();
  ++DragDropCaret->RefCount;
}

void TRVEditRVData::EndDragDropCaret() {
  if (!(GetFlags() & rvflRoot) || !DragDropCaret) return;
  if (--DragDropCaret->RefCount <= 0) DragDropCaret.reset();
}

// ---- Drag source ---------------------------------------------------------------------------------

bool TRVEditRVData::InitDragDropSource(std::shared_ptr<TRVDropSource>& source, uint32_t& ok_effects) {
  if (!TDocViewRVData::InitDragDropSource(source, ok_effects)) return false;
  // A move is offered only where the source could be deleted afterwards; otherwise the effects
  // stay those of the viewer.
  if ((GetFlags() & rvflRoot) && !IsReadOnly() && CanDeleteSelection()) ok_effects |= DROPEFFECT_MOVE;
  return true;
}

void TRVEditRVData::DoneDragDropSource(bool moved) {
  TDocViewRVData::DoneDragDropSource(moved);
  if (moved) DeleteMovedSelection();
}

void TRVEditRVData::DeleteMovedSelection() {
  if (!SelectionExists(false) || !BeforeChange(false)) return;
  BeginUndoGroup(rvutDelete, true);
  // Group mode keeps the group that DeleteSelection opens inside this one, and it has to be
  // switched off on the exception path too, or later edits would join this group.
  SetUndoGroupMode(true);
  bool ok = false;
  try {
    ok = DeleteSelection();
  } catch (...) {
    SetUndoGroupMode(false);
    throw;
  }
  SetUndoGroupMode(false);
  // A refused deletion records nothing, and its empty group must not remain as an undo step.
  UndoList->DropEmptyGroup();
  if (ok) DoChange(true);
}

// ---- Hyperlinks ----------------------------------------------------------------------------------

void TRVEditRVData::BuildJumpList() {
  // Emptied before the style is checked, so a document without a style ends up with no links
  // rather than old ones.
  Jumps.clear();
  LastJumpMovedAbove = -1;
  JumpCount = 0;
  TRVStyle* style = GetRVStyle();
  if (!style) return;
  int32_t previous = -1;
  for (int32_t i = 0; i < DrawLines.Count(); ++i) {
    TRVDrawLineInfo* d = DrawLines[i];
    TCustomRVItemInfo* item = GetItem(d->ItemNo);
    if (!item->GetBoolValueEx(1, style)) {
      // Items holding documents (tables) number the links inside them.
      item->BuildJumps(this, i, JumpCount, &Jumps);
      continue;
    }
    // A link that wraps gets one entry for each draw item, all with the same Id. A link over three
    // lines followed by another link gives the Ids 0, 0, 0, 1 and a JumpCount of 2. This relies on
    // the draw items of one item being consecutive.
    const bool further = d->ItemNo == previous;
    auto j = std::make_unique<TRVJumpInfo>();
    j->RVData = this;
    j->Width = d->Width;
    j->Height = d->Height;
    j->DrawItemNo = i;
    j->Id = further ? JumpCount - 1 : JumpCount;
    j->Cursor = item->GetHypertextCursor(style);
    item->JumpID = j->Id;
    Jumps.push_back(std::move(j));
    if (!further) {
      ++JumpCount;
      previous = d->ItemNo;
    }
  }
  // The entries so far hold only sizes; their positions are filled in once the list is complete.
  AdjustJumpsCoords();
}

void TRVEditRVData::ShowJumps(bool force) {
  // In a read-only document the call does nothing unless forced, and HideJumps leaves such a
  // document's links alone as well.
  if ((IsReadOnly() && !force) || CaptureMouseItem) return;
  BuildJumpList();
  SetFlags(static_cast<uint16_t>(GetFlags() | rvflJumps));
  // From now on the mouse decides which hyperlink looks hovered.
  DropCaretJumpHighlight();
  InvalidateControl();
}

void TRVEditRVData::HideJumps() {
  if (IsReadOnly() || CaptureMouseItem || !(GetFlags() & rvflJumps)) return;
  Jumps.clear();
  LastJumpMovedAbove = -1;
  // The hover state refers to entries that were just cleared, so it goes with them.
  State &= ~rvstHoverDrawn;
  caret_jump_highlight_ = false;
  SetFlags(static_cast<uint16_t>(GetFlags() & ~rvflJumps));
  if (!NotFormatted() && CaretOffs >= 0) ChangeCaret(false, true, false);
  InvalidateControl();
}


namespace {
// Control flag: the hyperlinks are switched on while the document is written as RTF or HTML.
constexpr uint16_t kJumpsForExport = 0x0080;
}  // namespace

bool TRVEditRVData::WithJumpsForExport(const std::function<bool()>& save) {
  // Remembers whether the links are switched on here. If they were already shown they stay shown
  // after the export, and on an exception they are hidden again before it goes on.
  const bool show = (GetFlags() & kJumpsForExport) && !(GetFlags() & rvflJumps);
  if (show) ShowJumps(false);
  bool ok = false;
  try {
    ok = save();
  } catch (...) {
    if (show) HideJumps();
    throw;
  }
  if (show) HideJumps();
  return ok;
}

// The viewer's writer does the work; this override and the two HTML ones below only make sure that
// the links are in place while it runs.
bool TRVEditRVData::SaveRTFToStream(TStream& stream, const AnsiString& path, double twips_factor,
                                    TRVRTFFontTable* font_table, TRVIntegerList* font_numbers,
                                    TRVIntegerList* override_counts, TRVIntegerList* list_ids,
                                    TRVColorList* color_list, int32_t level, TColor background_color,
                                    bool selection_only) {
  return WithJumpsForExport([&] {
    return TDocViewRVData::SaveRTFToStream(stream, path, twips_factor, font_table, font_numbers, override_counts,
                                           list_ids, color_list, level, background_color, selection_only);
  });
}

bool TRVEditRVData::SaveHTMLToStream(TStream& stream, const AnsiString& path, const AnsiString& title,
                                     const AnsiString& images_prefix, uint32_t options, TColor color,
                                     int32_t& image_save_no, int32_t left_margin, int32_t top_margin,
                                     int32_t right_margin, int32_t bottom_margin, TRVBackground* background) {
  return WithJumpsForExport([&] {
    return TDocViewRVData::SaveHTMLToStream(stream, path, title, images_prefix, options, color, image_save_no,
                                            left_margin, top_margin, right_margin, bottom_margin, background);
  });
}

bool TRVEditRVData::SaveHTMLToStreamEx(TStream& stream, const AnsiString& path, const AnsiString& title,
                                       const AnsiString& images_prefix, const AnsiString& extra_styles,
                                       const AnsiString& external_css, const AnsiString& checkpoint_prefix,
                                       uint32_t options, TColor color, TColor& current_file_color,
                                       int32_t& image_save_no, int32_t left_margin, int32_t top_margin,
                                       int32_t right_margin, int32_t bottom_margin, TRVBackground* background) {
  return WithJumpsForExport([&] {
    return TDocViewRVData::SaveHTMLToStreamEx(stream, path, title, images_prefix, extra_styles, external_css,
                                              checkpoint_prefix, options, color, current_file_color, image_save_no,
                                              left_margin, top_margin, right_margin, bottom_margin, background);
  });
}

// ---- Resize frame ----------------------------------------------------------------------------------

int32_t TRVEditRVData::SingleSelectedItem() {
  if (NotFormatted()) return -1;
  int32_t si, ei, so, eo;
  GetSelBounds(si, ei, so, eo, true);
  if (si < 0 || ei < 0 || si >= ItemCount() || ei >= ItemCount()) return -1;
  // An end that merely touches a neighbour is moved onto the next item inwards. A selection from
  // the end of item 2 to the start of item 4 becomes all of item 3, and 3 is returned.
  if (si < ei && so >= GetOffsAfterItem(si)) {
    ++si;
    so = GetOffsBeforeItem(si);
  }
  if (ei > si && eo <= GetOffsBeforeItem(ei)) {
    --ei;
    eo = GetOffsAfterItem(ei);
  }
  // Equal offsets rule out an empty text item, whose start and end coincide.
  if (si != ei || so != GetOffsBeforeItem(si) || eo != GetOffsAfterItem(si) || so == eo) return -1;
  return si;
}

int32_t TRVEditRVData::ResizableSelectedDrawItem() {
  const int32_t item_no = SingleSelectedItem();
  if (item_no < 0) return -1;
  // A picture or a control that the user may resize.
  TCustomRVItemInfo* item = GetItem(item_no);
  if (item->StyleNo >= 0 || !item->GetBoolValue(8)) return -1;
  int32_t d = -1;
  GetFirstDrawItemOfItem(item_no, d);
  return d;
}

void TRVEditRVData::UpdateResizer() {
  // Dropped first, so that each early return below leaves the document without a frame.
  Resizer.reset();
  if ((IsReadOnly() && !(GetFlags() & 0x0200)) || NoImageResize()) return;
  const int32_t d = ResizableSelectedDrawItem();
  if (d < 0 || d >= DrawLines.Count() || IsParaReadOnly(DrawLines[d]->ItemNo)) return;
  TCustomRVItemInfo* item = GetItem(DrawLines[d]->ItemNo);
  Resizer = std::make_unique<TRVItemResizer>(DrawLines[d], item, d);
  Resizer->HandlesOutside = item->GetBoolValue(9);
}

void TRVEditRVData::CheckResizer() {
  if (!Resizer) return;
  const int32_t d = Resizer->DrawItemNo();
  // The range is tested before the index is used. Formatting may put another draw item or another
  // item at the same index, so both stored pointers are compared as well as the number.
  if (d < 0 || d >= DrawLines.Count() || DrawLines[d] != Resizer->DrawItem() ||
      GetItem(DrawLines[d]->ItemNo) != Resizer->Item())
    UpdateResizer();
}

bool TRVEditRVData::ResizerHitTest(int32_t x, int32_t y, int32_t& handle) {
  CheckResizer();
  return Resizer && Resizer->HitTestHandle(x, y, GetHOffs(), GetVOffs(), handle);
}

bool TRVEditRVData::ResizerMouseDown(int32_t x, int32_t y) {
  int32_t handle = 0;
  // A press beside the handles is not taken, and false tells the caller so.
  if (!ResizerHitTest(x, y, handle)) return false;
  Resizer->StartDrag(x, y, GetHOffs(), GetVOffs());
  SetControlCursor(crCross);
  InvalidateControl();
  return true;
}

bool TRVEditRVData::ResizerMouseMove(uint32_t shift, int32_t x, int32_t y) {
  // During a drag each move belongs to the frame, even when the pointer has left the handle.
  if (Resizer && Resizer->Dragging()) {
    Resizer->Drag(shift, x, y, GetHOffs(), GetVOffs());
    InvalidateControl();
    return true;
  }
  int32_t handle = 0;
  if (!ResizerHitTest(x, y, handle)) return false;
  SetControlCursor(TRVItemResizer::GetHandleCursor(handle));
  return true;
}

bool TRVEditRVData::ResizerMouseUp() {
  if (!Resizer || !Resizer->Dragging()) return false;
  // A frame only pressed, or dragged back to where it started, ends without resizing: the
  // item would otherwise get its own size as an explicit one, an undo step and a change.
  const TRect frame = Resizer->Frame();
  // The frame is relative to the draw item: for one of 200 by 100, a frame of (0, 0, 200, 100)
  // means no change. It is read before the drag is finished.
  const bool unchanged = frame.Left == 0 && frame.Top == 0 && frame.Right == Resizer->DrawItem()->Width &&
                         frame.Bottom == Resizer->DrawItem()->Height;
  Resizer->FinishDrag();
  SetControlCursor(crDefault);
  // The numbers are passed by value, which matters because ResizeItem replaces Resizer before it
  // returns.
  if (!unchanged) ResizeItem(Resizer->ItemNo, Resizer->Width, Resizer->Height);
  InvalidateControl();
  return true;
}

void TRVEditRVData::DoSelectClickedItem() {
  // Press and release have to be on the same draw item, and the index may be out of range after a
  // new layout.
  if (ClickedDItem < 0 || ClickedDItem != MouseDItem || ClickedDItem >= DrawLines.Count()) return;
  TCustomRVItemInfo* item = GetItem(DrawLines[ClickedDItem]->ItemNo);
  if (!item->GetBoolValue(8) && !item->GetBoolValue(11)) return;
  if (SelectionExists(false)) return;
  FSelStartNo = FSelEndNo = ClickedDItem;
  // Offsets 0 to 1 span a non-text item completely.
  FSelStartOffs = 0;
  FSelEndOffs = 1;
}

bool TRVEditRVData::CancelResize() {
  if (!Resizer || !Resizer->Dragging()) return false;
  // The frame is put back before the drag ends, and ResizeItem is not called, so no undo step
  // arises.
  Resizer->Cancel();
  Resizer->FinishDrag();
  SetControlCursor(crDefault);
  InvalidateControl();
  return true;
}

void TRVEditRVData::ResizeItem(int32_t item_no, int32_t width, int32_t height) {
  if (item_no < 0 || item_no >= ItemCount()) return;
  TCustomRVItemInfo* item = GetItem(item_no);
  auto* rect = dynamic_cast<TRVRectItemInfo*>(item);
  if (rect) {
    // The frame's size includes the spacing on both sides: 200 with a spacing of 5 stores a width
    // of 190. A result below 1 is raised to 1.
    width -= 2 * rect->GetSpacing();
    height -= 2 * rect->GetSpacing();
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (!BeforeChange(false)) return;
  BeginUndoGroup(rvutModifyItem, true);
  SetUndoGroupMode(true);
  try {
    if (dynamic_cast<TRVControlItemInfo*>(item)) {
      RecResizeControl(item_no, width, height, true);
    } else {
      int32_t old_min_width = 0;
      // Measured before the size properties change, as ReformatAfterResize compares the old
      // minimum width with the new one.
      GetItemMinWidth(item_no, old_min_width);
      if (rect) {
        RecSetExtraIntProperty(item_no, 4, height);
        RecSetExtraIntProperty(item_no, 3, width);
      }
      ReformatAfterResize(item_no, old_min_width);
    }
  } catch (...) {
    SetUndoGroupMode(false);
    throw;
  }
  SetUndoGroupMode(false);
  // An item that is neither a control nor a rectangle item records no property here, so the group
  // may be empty.
  UndoList->DropEmptyGroup();
  DoChange(true);
  // The old frame points into the layout that was just replaced.
  UpdateResizer();
}

namespace {
// Gives an inserted control a new size: through its own size interface, else through its
// window.
void SetControlSize(TObject* control, int32_t width, int32_t height) {
  // A null control fails the cast and the later test, so nothing happens.
  if (auto* c = dynamic_cast<TRVControlSize*>(control)) {
    c->SetControlWidth(width);
    c->SetControlHeight(height);
  } else if (TRVControlWindowing* w = RVControlWindowing(); w && control && w->IsWindowed(control)) {
    w->SetSize(control, width, height);
  }
}
}  // namespace

void TRVEditRVData::ResizeControl(int32_t item_no, int32_t width, int32_t height, bool reformat) {
  // The class check has to come before the unchecked cast in the next line.
  CheckItemClass<TRVControlItemInfo>(item_no);
  auto* item = static_cast<TRVControlItemInfo*>(GetItem(item_no));
  if (item->GetImageWidth() == width && item->GetImageHeight() == height) return;
  const int32_t old_width = ItemWidthForUndo(item_no);
  // Marks the control while its size is being set from here; it is cleared on the exception path
  // as well, so that a later size change is not taken for this one.
  ResizedControl = item->Control;
  try {
    SetControlSize(item->Control, width, height);
  } catch (...) {
    ResizedControl = nullptr;
    throw;
  }
  ResizedControl = nullptr;
  // Without reformat, the layout is left to the caller.
  if (!reformat) return;
  const int32_t new_width = ItemWidthForUndo(item_no), doc = DocWidthForUndo();
  // Full formatting is asked for when the control filled the document's width before or does now.
  // With a width of 600, going from 580 to 620 does so, from 300 to 400 does not.
  ReformatItemKeepCaret(old_width >= doc || new_width >= doc, true, false, item_no);
  InvalidateControl();
}

void TRVEditRVData::ReformatAfterResize(int32_t item_no, int32_t old_min_width) {
  int32_t new_min_width = 0;
  GetItemMinWidth(item_no, new_min_width);
  const int32_t doc = DocWidthForUndo();
  // A changed minimum width matters only at the document's width. With a width of 600, shrinking
  // from 600 to 500 formats everything, while growing from 300 to exactly 600 does not.
  const bool full = new_min_width != old_min_width && (old_min_width >= doc || new_min_width > doc);
  ReformatItemKeepCaret(full, true, false, item_no);
}

void TRVEditRVData::AfterPaint(TCanvas& canvas, int32_t, int32_t, int32_t, int32_t) {
  // Painting may follow a new layout, so the frame is renewed before its draw item is used.
  CheckResizer();
  if (!Resizer) return;
  Resizer->DrawHandles(canvas, GetHOffs(), GetVOffs());
  if (Resizer->Dragging()) Resizer->DrawRubberFrame(canvas, GetHOffs(), GetVOffs());
}

}  // namespace pelvar
