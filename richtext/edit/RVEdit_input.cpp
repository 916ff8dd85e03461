// The editor's clipboard commands and its side of drag and drop: cutting and pasting in the
// best format the clipboard offers, and the drop target's hooks (the drop caret, the formats
// a drop reads, moving a selection inside the editor and selecting what was dropped).
#include <QPainter>

#include "platform/beep.h"
#include "platform/classes.h"
#include "platform/clipboard.h"
#include "platform/sysutils.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/model/RVConst.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/RVClipboard.h"
#include "richtext/view/RVLinear.h"

namespace pelvar {

namespace {

// A missing style sheet or an index outside the list counts as not Unicode, so the callers need no
// check of their own. The answer feeds the format choice in Paste and PasteTextOrPicture and the
// order in which DropFormats tries the formats.
bool IsUnicodeTextStyle(TRVStyle* style, int32_t no) {
  return style && no >= 0 && no < style->TextStyles()->Count() && style->TextStyles()->Items(no)->Unicode;
}

TShiftState ShiftOfKeyState(uint32_t key_state) {
  TShiftState s = 0;
  if (key_state & MK_SHIFT) s |= ssShift;
  if (key_state & MK_CONTROL) s |= ssCtrl;
  if (key_state & MK_ALT) s |= ssAlt;
  if (key_state & MK_LBUTTON) s |= ssLeft;
  if (key_state & MK_RBUTTON) s |= ssRight;
  if (key_state & MK_MBUTTON) s |= ssMiddle;
  return s;
}

// The set keeps rvdeNone in bit 0, so each DROPEFFECT bit moves up by one: copy and move together,
// 3, become 6. The mask drops the higher bits, such as the scroll flag.
TRVOleDropEffects EffectsOf(uint32_t drop_effects) {
  return TRVOleDropEffects::FromBits(static_cast<uint8_t>((drop_effects & 7) << 1));
}

// One effect is picked when several bits are set, with move before copy and copy before link, so 3
// (copy and move) gives rvdeMove.
TRVOleDropEffect EffectOf(uint32_t drop_effect) {
  if (drop_effect & DROPEFFECT_MOVE) return rvdeMove;
  if (drop_effect & DROPEFFECT_COPY) return rvdeCopy;
  if (drop_effect & DROPEFFECT_LINK) return rvdeLink;
  return rvdeNone;
}

// Effect number n stands for bit n - 1, the reverse of the shift in EffectsOf. rvdeNone is 0 and
// needs its own branch, since there is no bit below the first to shift to.
uint32_t DropEffectOf(TRVOleDropEffect effect) {
  return effect == rvdeNone ? DROPEFFECT_NONE : (1u << (static_cast<unsigned>(effect) - 1));
}

// The selection of a document as a linear range (start <= end); False without one.
bool LinearSelection(TCustomRVFormattedData& doc, int32_t& start, int32_t& end) {
  int32_t si, ei, so, eo;
  doc.GetSelBounds(si, ei, so, eo, true);
  // A negative item number means there is no selection. The two ends are also put in order and a
  // collapsed selection is refused, so after True the range holds at least one position. After
  // False start and end may be half filled and must not be used.
  if (si < 0 || ei < 0) return false;
  if (!ItemPosToLinear(&doc, &doc, si, so, start) || !ItemPosToLinear(&doc, &doc, ei, eo, end)) return false;
  if (start > end) std::swap(start, end);
  return start != end;
}

// The picture class a file's extension names ('' for other files).
AnsiString PictureClassOfFile(const AnsiString& ext) {
  // The comparison expects the dot and lower case; DropFiles lowers the extension before it calls
  // this.
  if (ext == ".bmp") return "TBitmap";
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return "TJPEGImage";
  if (ext == ".png") return "TPNGImage";
  if (ext == ".wmf" || ext == ".emf") return "TMetafile";
  return AnsiString();
}

}  // namespace

// ---- Clipboard --------------------------------------------------------------------------------

void TCustomDocViewEdit::CutToClipboard() {
  // An open cell editor takes the command over, since the selection to cut is then its own.
  if (TCustomDocViewEdit* e = InplaceEdit()) return e->CutToClipboard();
  if (!BeforeChange(false)) return;
  TAllowedScope allowed(this);
  // The selection is deleted only when the copy succeeded, so a failed copy loses no content.
  if (RVData->CopyToClipboard(GetColor(), Background.get())) DeleteSelection();
}

// These three queries look at the clipboard alone. Whether the document may be changed is asked
// later, by BeforeChange in the paste itself.
bool TCustomDocViewEdit::CanPaste() { return RVCanPaste(Clipboard()); }
bool TCustomDocViewEdit::CanPasteRVF() { return Clipboard().HasFormat(CFRV_RVF()); }
bool TCustomDocViewEdit::CanPasteRTF() { return Clipboard().HasFormat(CFRV_RTF()); }

void TCustomDocViewEdit::Paste() {
  if (!BeforeChange(false)) return;
  TAllowedScope allowed(this);
  bool do_default = true;
  // The handler receives the root editor even when the paste started in a cell's editor. By
  // clearing do_default it takes over the paste, and no format is read here.
  if (OnPaste) OnPaste(RootEditor(), do_default);
  if (!do_default) return;
  try {
    TClipboard& clipboard = Clipboard();
    switch (RVChoosePasteFormat(clipboard, IsUnicodeTextStyle(Style(), EffectiveTextStyle()))) {
      case rvpfRVF: PasteRVF(); break;
      case rvpfRTF:
        // PasteRTF answers False when the format is absent or cannot be read, and the paste then
        // falls back to text or a picture. An exception takes another way: it ends the paste with
        // a beep.
        if (!PasteRTF()) PasteTextOrPicture();
        break;
      default: PasteTextOrPicture(); break;
    }
  } catch (const std::exception&) {
    EditData()->Beep();
  }
}

void TCustomDocViewEdit::PasteTextOrPicture() {
  switch (RVChooseTextOrPictureFormat(Clipboard(), IsUnicodeTextStyle(Style(), EffectiveTextStyle()))) {
    case rvpfUnicodeText: PasteUnicodeText(); break;
    case rvpfText: PasteText(); break;
    case rvpfBitmap: PasteBitmap(false); break;
    case rvpfMetafile: PasteMetafile(false); break;
    default: break;
  }
}

void TCustomDocViewEdit::PasteRVF() {
  TClipboard& clipboard = Clipboard();
  TMemoryStream stream;
  {
    // The inner block limits how long the clipboard stays open. The closer runs on the early
    // return as well as at the end of the block, so the clipboard is already closed when the
    // insertion starts working from the stream.
    clipboard.Open();
    struct Closer {
      TClipboard& c;
      ~Closer() { c.Close(); }
    } closer{clipboard};
    if (!RVReadClipboardRVF(clipboard, stream)) return;
  }
  InsertRVFFromStream(stream);
}

bool TCustomDocViewEdit::PasteRTF() {
  TClipboard& clipboard = Clipboard();
  if (!clipboard.HasFormat(CFRV_RTF())) return false;
  TMemoryStream stream;
  {
    clipboard.Open();
    struct Closer {
      TClipboard& c;
      ~Closer() { c.Close(); }
    } closer{clipboard};
    if (!RVReadClipboardRTF(clipboard, stream)) return false;
  }
  TRVRTFReaderProperties* props = InnermostEditor()->RTFReadProperties();
  // The base folder belongs to this paste only. It is cleared on the normal way out and on an
  // exception, because the reader properties outlive the call and a later RTF read would otherwise
  // still find this folder in them.
  props->ResourceBasePath = GetHTMLSourceFolder();
  try {
    InsertRTFFromStream(stream);
  } catch (...) {
    props->ResourceBasePath.clear();
    throw;
  }
  props->ResourceBasePath.clear();
  return true;
}

AnsiString TCustomDocViewEdit::GetHTMLSourceFolder() { return RVGetClipboardHTMLSourceFolder(Clipboard()); }

void TCustomDocViewEdit::PasteUnicodeText() {
  if (TCustomDocViewEdit* e = InplaceEdit()) return e->PasteUnicodeText();
  if (!BeforeChange(false)) return;
  TAllowedScope allowed(this);
  AnsiString raw;
  // The text arrives as raw bytes in an AnsiString and goes on to InsertUnicodeText in that form.
  // An empty result is not inserted.
  if (RVReadClipboardUnicodeText(Clipboard(), raw) && !raw.empty()) InsertUnicodeText(raw);
}

void TCustomDocViewEdit::PasteText() {
  if (TCustomDocViewEdit* e = InplaceEdit()) return e->PasteText();
  if (!BeforeChange(false)) return;
  TAllowedScope allowed(this);
  AnsiString text;
  if (RVReadClipboardText(Clipboard(), text)) InsertText(text, false);
}

void TCustomDocViewEdit::PasteBitmap(bool text_as_name) {
  if (TCustomDocViewEdit* e = InplaceEdit()) return e->PasteBitmap(text_as_name);
  if (!BeforeChange(false)) return;
  TAllowedScope allowed(this);
  TClipboard& clipboard = Clipboard();
  std::unique_ptr<TBitmap> bitmap = RVReadClipboardBitmap(clipboard);
  if (!bitmap) return;
  AnsiString name;
  // The clipboard's text becomes the picture's name only on request. Paste passes False, so a
  // picture pasted that way has an empty name.
  if (text_as_name && clipboard.HasFormat(CF_TEXT)) RVReadClipboardText(clipboard, name);
  InsertPicture(name, std::move(bitmap), 0);
}

void TCustomDocViewEdit::PasteMetafile(bool text_as_name) {
  if (TCustomDocViewEdit* e = InplaceEdit()) return e->PasteMetafile(text_as_name);
  if (!BeforeChange(false)) return;
  TAllowedScope allowed(this);
  TClipboard& clipboard = Clipboard();
  std::unique_ptr<TMetafile> metafile = RVReadClipboardMetafile(clipboard);
  if (!metafile) return;
  AnsiString name;
  if (text_as_name && clipboard.HasFormat(CF_TEXT)) RVReadClipboardText(clipboard, name);
  // The size is read before the insertion because the metafile's ownership moves into
  // InsertPicture and this pointer is null afterwards. The raw pointer kept in held serves only
  // for comparing identity and is never dereferenced.
  const int32_t width = metafile->Width(), height = metafile->Height();
  const TGraphic* held = metafile.get();
  if (!InsertPicture(name, std::move(metafile), 0)) return;
  // The picture keeps the size the metafile had on the clipboard.
  TRVEditRVData* d = EditData();
  const int32_t item_no = d->CurItemNo();
  if (item_no < 0 || item_no >= d->ItemCount()) return;
  auto* pic = dynamic_cast<TRVGraphicItemInfo*>(d->GetItem(item_no));
  // The size may be set only on the picture just inserted. If the current item is another one, or
  // holds a different graphic object, it is left alone.
  if (!pic || pic->Image.get() != held) return;
  pic->SetExtraIntProperty(3, width);
  pic->SetExtraIntProperty(4, height);
  // The two size properties are set after the insertion, so the document has to be laid out again
  // for them to count.
  d->FormatKeepingCaret();
}

// ---- Drop target hooks ----------------------------------------------------------------------------

bool TCustomDocViewEdit::OleFormatAccepted(uint16_t format) {
  TRVDropKind kind;
  // The order of the test matters: kind is set only when the format is known, and the right side
  // reads it only then.
  return RVDropKindOfFormat(format, kind) && (AcceptDragDropFormats.ToBits() & RVDropKindBit(kind));
}

bool TCustomDocViewEdit::OleDragEnterAllowed(int32_t x, int32_t y) {
  if (!Style()) return false;
  // A read-only control turns the drag away unless flag 0x0200 is set. The flag only lets the drag
  // in: OleDragMoved still answers False and OleDropped still refuses to insert.
  if (GetReadOnly() && !(EditData()->GetFlags() & 0x0200)) return false;
  // The drag caret must exist before OleDragMoved runs, which gives up without one. The caret and
  // the scroll timer started here are ended by OleDragLeft or OleDropped. The answer of
  // OleDragMoved is ignored, since a drag may enter over a place that takes nothing and move on to
  // one that does.
  EditData()->BeginDragDropCaret();
  StartScrollTimer(true);
  OleDragMoved(x, y);
  InnermostEditor()->update();
  return true;
}

namespace {
// The table cell whose layout holds a drop position, when the cell may be edited (its editor
// opens for the drop); nil otherwise.
TRVTableCellData* DropCellOf(TCustomRVData* place) {
  auto* view = dynamic_cast<TRVTableCellView*>(place);
  TRVTableCellData* cell = view ? view->Cell : nullptr;
  TRVTableItemInfo* table = cell ? cell->Table() : nullptr;
  // Both low bits of TableState must be set, and the table must have rvtoEditing among its
  // options. A place that is no cell view, null included, ends here too because the casts yield
  // null.
  if (!table || !table->Options.Contains(rvtoEditing) || (table->TableState & 3) != 3) return nullptr;
  return cell;
}

// Whether a drop may insert at the position of the document holding the drag caret: an
// editable document, or a cell of an editable table.
bool DropPlaceTakesText(TCustomRVData* place, int32_t item_no, int32_t offs) {
  if (!place || item_no < 0 || item_no >= place->ItemCount()) return false;
  // An edit document judges the position by its own rules. A cell without an open editor has no
  // such document, so RVCanInsertAt checks the position in the cell's data.
  if (auto* edit = dynamic_cast<TRVEditRVData*>(place)) return edit->CanInsertHere(item_no, offs);
  TRVTableCellData* cell = DropCellOf(place);
  return cell && RVCanInsertAt(*cell, item_no, offs);
}
}  // namespace

bool TCustomDocViewEdit::OleDragMoved(int32_t x, int32_t y) {
  ScrollDX = 0;
  // A band of 20 pixels at the top and bottom edge scrolls the view during a drag. With a client
  // height of 300, y = 10 gives -1, y = 290 gives 1, and y = 20 and y = 280 both give 0.
  ScrollDY = y < 20 ? -1 : (y > ClientHeight() - 20 ? 1 : 0);
  TRVEditRVData* d = EditData();
  TRVDragDropCaretInfo* caret = d->GetDragDropCaretInfo();
  if (!caret) return false;
  d->MoveDragDropCaret(x, y);
  update();
  // The position is read after MoveDragDropCaret, so the answer is for the place now under the
  // pointer. It tells whether a drop there could insert.
  return !GetReadOnly() && DropPlaceTakesText(caret->RVData, caret->ItemNo, caret->Offs);
}

void TCustomDocViewEdit::OleDragEnterEvent(IDataObject* data_object, uint32_t key_state, TPoint pt,
                                           uint32_t possible_effects, uint32_t& effect) {
  TCustomDocViewEdit* root = RootEditor();
  if (!OnOleDragEnter) return;
  // The handler belongs to the root editor, so a point in a cell editor's coordinates is converted
  // through the screen into the root's. Without a handler the method has already returned and
  // effect stays as it came.
  if (root != this) pt = root->ScreenToClient(TPoint{mapToGlobal(QPoint(pt.X, pt.Y)).x(), mapToGlobal(QPoint(pt.X, pt.Y)).y()});
  TRVOleDropEffect e = EffectOf(effect & 0xF);
  OnOleDragEnter(root, data_object, ShiftOfKeyState(key_state), pt.X, pt.Y, EffectsOf(possible_effects), e);
  effect = DropEffectOf(e);
}

void TCustomDocViewEdit::OleDragOverEvent(uint32_t key_state, TPoint pt, uint32_t possible_effects,
                                          uint32_t& effect) {
  TCustomDocViewEdit* root = RootEditor();
  if (!OnOleDragOver) return;
  if (root != this) pt = root->ScreenToClient(TPoint{mapToGlobal(QPoint(pt.X, pt.Y)).x(), mapToGlobal(QPoint(pt.X, pt.Y)).y()});
  // The mask removes the high flag bits, and what is written back after the handler is a single
  // effect or none.
  TRVOleDropEffect e = EffectOf(effect & 0xF);
  OnOleDragOver(root, ShiftOfKeyState(key_state), pt.X, pt.Y, EffectsOf(possible_effects), e);
  effect = DropEffectOf(e);
}

void TCustomDocViewEdit::OleDragLeft() {
  StopScrollTimer();
  TRVEditRVData* d = EditData();
  d->EndDragDropCaret();
  // Once the drag caret is gone, the ordinary text caret is shown again in the innermost editor.
  // That needs a formatted document and a valid caret offset.
  if (!d->GetDragDropCaretInfo()) {
    TRVEditRVData* inner = InnermostEditor()->EditData();
    if (!inner->NotFormatted() && inner->CaretOffs >= 0) inner->ChangeCaret(false, true, false);
  }
  update();
  if (OnOleDragLeave) OnOleDragLeave(RootEditor());
}

uint32_t TCustomDocViewEdit::OleDropped(IDataObject* data_object, bool move, uint32_t key_state, TPoint pt,
                                        uint32_t possible_effects) {
  StopScrollTimer();
  TRVEditRVData* root = EditData();
  // A drop without a drag over the control first (a program's own drop) finds its place now.
  bool holds_caret = root->GetDragDropCaretInfo() != nullptr;
  if (!holds_caret) {
    root->BeginDragDropCaret();
    root->MoveDragDropCaret(pt.X, pt.Y);
    holds_caret = true;
  }
  // The caret may be released from several places, before the insertion and again on the way out.
  // The flag makes each call after the first do nothing.
  auto release_caret = [&] {
    if (holds_caret) root->EndDragDropCaret();
    holds_caret = false;
  };
  TRVDragDropCaretInfo* caret = root->GetDragDropCaretInfo();
  TCustomRVData* target = caret ? caret->RVData : nullptr;
  // The place is copied out of the caret info because the caret is released before the content is
  // inserted.
  const int32_t item_no = caret ? caret->ItemNo : 0, offs = caret ? caret->Offs : 0;
  update();
  auto* target_doc = dynamic_cast<TCustomRVFormattedData*>(target);
  if (!target_doc || item_no < 0 || item_no >= target_doc->ItemCount()) {
    release_caret();
    return DROPEFFECT_NONE;
  }
  // Onto the selection itself (its edges count for a move): the selection collapses there.
  int32_t sel_start = 0, sel_end = 0, pos = 0;
  // With a selection from 10 to 20, a drop at 15 collapses it for a move and for a copy. A drop at
  // 20 collapses it only for a move, which would change nothing, while a copy goes on and inserts
  // at the edge. The result is no effect, so the drag's source has nothing to remove.
  if (LinearSelection(*target_doc, sel_start, sel_end) &&
      ItemPosToLinear(target_doc, target_doc, item_no, offs, pos) &&
      (move ? (sel_start <= pos && pos <= sel_end) : (sel_start < pos && pos < sel_end))) {
    target_doc->SetSelectionBounds(item_no, offs, item_no, offs);
    target_doc->InvalidateControl();
    release_caret();
    return DROPEFFECT_NONE;
  }
  auto* target_edit = dynamic_cast<TRVEditRVData*>(target);
  // A drop into a table cell goes to the cell's editor, which opens for it.
  TRVTableCellData* target_cell = target_edit ? nullptr : DropCellOf(target);
  if ((!target_edit && !target_cell) || GetReadOnly() || !DropPlaceTakesText(target, item_no, offs)) {
    release_caret();
    return DROPEFFECT_NONE;
  }
  // A drag from this editor reads its own format, rendered before the caret leaves the
  // selection.
  uint16_t own_format = 0;
  const bool own_drag = root->IsDragging() && root->DropSource;
  if (own_drag) {
    TRVDropSource* source = root->DropSource;
    TCustomRVFormattedData* source_doc = source->RVData();
    // The format is chosen among the accepted ones with regard to the image selected in the
    // source, if there is one. When rendering it fails, own_format returns to 0 and DropFormats
    // tries the kinds one after another as for a foreign drag.
    own_format = RVOwnDragFormat(AcceptDragDropFormats.ToBits(), source_doc ? source_doc->GetSelectedImage() : nullptr);
    if (own_format && !source->RenderFormat(own_format)) own_format = 0;
  }
  // The moved selection as a linear range of the root document: it is deleted only after
  // the dropped copy went in, so that a drop that inserts nothing loses nothing.
  int32_t src_start = 0, src_end = 0;
  // Only a drag of this editor's own selection stays a move. Any other move is inserted as a copy
  // and reported as one, unless OnOleDrop sets another effect.
  move = move && own_drag && LinearSelection(*root, src_start, src_end);
  const int32_t length_before = GetTextLength(*root);

  // One undo group for the whole drop, the move's deletion included.
  setUpdatesEnabled(false);
  root->BeginUndoGroup(rvutInsert, true);
  root->SetUndoGroupMode(true);
  // The count before the drop and the raised depth belong to the bookkeeping at the end: depth and
  // undo group mode are put back on both ways out, and a drop that changed the document is
  // announced after updates are on again.
  const int32_t changes_before = change_count_;
  ++command_depth_;
  bool inserted = false;
  TRVOleDropEffect effect = move ? rvdeMove : rvdeCopy;
  try {
    TCustomRVData* editable = target_edit ? target_edit->Edit() : target_cell->Edit();
    auto* place = dynamic_cast<TRVEditRVData*>(editable);
    if (!place) {
      root->Beep();
    } else {
      // The collapsed selection puts the insertion point at the drop place. A cell's editor gets
      // the same item and offset that were found in the cell. This also removes the source's
      // selection, which is why its range was saved before.
      place->SetSelectionBounds(item_no, offs, item_no, offs);
      release_caret();
      inserted = DropFormats(data_object, move, ShiftOfKeyState(key_state), pt, possible_effects, own_format, effect);
      if (inserted && move && effect != rvdeNone) {
        // The dropped content is selected; the source follows it when it lay behind the drop.
        const int32_t added = GetTextLength(*root) - length_before;
        int32_t drop_start = 0, drop_length = 0;
        GetSelection(*root, drop_start, drop_length);
        // The selection may run backwards with a negative length, so its start is moved to the
        // lower end. The length is then taken from the growth of the root document.
        if (drop_length < 0) drop_start += drop_length;
        drop_length = added;
        const int32_t base = LinearParaBreakLength;
        int32_t s = src_start - base, n = src_end - src_start;
        // A source of 5 at 10 with a drop at 3 shifts to 15 before it is deleted, and the drop
        // stays at 3. A source of 4 at 2 with a drop at 10 is deleted where it is, and the dropped
        // content slides back to 6.
        if (drop_start <= s) s += added;
        SetSelection(*root, s, n);
        if (root->SelectionExists(false) && root->DeleteSelection()) root->DoChange(true);
        if (s < drop_start) drop_start -= n;
        SetSelection(*root, drop_start, drop_length);
        // The source's own end of the drag must not delete again.
        root->State &= ~rvstDragging;
      } else if (!inserted && move) {
        // Nothing went in: the moved content stays where it was, selected.
        SetSelection(*root, src_start - LinearParaBreakLength, src_end - src_start);
      }
    }
  } catch (...) {
    // The same state is put back as on the normal way out, here before the exception goes on to
    // the caller.
    --command_depth_;
    root->SetUndoGroupMode(false);
    root->UndoList->DropEmptyGroup();
    setUpdatesEnabled(true);
    release_caret();
    throw;
  }
  --command_depth_;
  root->SetUndoGroupMode(false);
  root->UndoList->DropEmptyGroup();
  release_caret();
  setUpdatesEnabled(true);
  if (changed_in_command_ || change_count_ != changes_before) NotifyChanged();
  changed_in_command_ = false;
  RefreshChain(true);
  TRVEditRVData* inner = InnermostEditor()->EditData();
  if (!inner->NotFormatted() && inner->CaretOffs >= 0) inner->ChangeCaret(false, true, false);
  update();
  if (!inserted) return DROPEFFECT_NONE;
  return DropEffectOf(effect);
}

bool TCustomDocViewEdit::DropFormats(IDataObject* data_object, bool move, TShiftState shift, TPoint pt,
                                     uint32_t possible_effects, uint16_t own_format, TRVOleDropEffect& effect) {
  effect = move ? rvdeMove : rvdeCopy;
  if (OnOleDrop) {
    // The place is remembered before the handler runs, so that whatever the program inserts itself
    // can be selected afterwards. If the handler leaves do_default set, the later calls in
    // DropKind keep this first place.
    BeginDropInsertion();
    bool do_default = true;
    TCustomDocViewEdit* root = RootEditor();
    TPoint p = pt;
    if (root != this) {
      const QPoint g = mapToGlobal(QPoint(pt.X, pt.Y));
      p = root->ScreenToClient(TPoint{g.x(), g.y()});
    }
    const int32_t before = InnermostEditor()->change_count_;
    OnOleDrop(root, data_object, shift, p.X, p.Y, EffectsOf(possible_effects), effect, do_default);
    if (!do_default) {
      EndDropInsertion();
      // A handler that did the work itself counts as having inserted when it leaves an effect or
      // when the document's change count moved.
      return effect != rvdeNone || InnermostEditor()->change_count_ != before;
    }
  }
  bool done = false;
  if (own_format) {
    TRVDropKind kind;
    // A drag from this editor tries just the one format rendered for it. Otherwise the kinds are
    // tried in order until one changes the document.
    if (RVDropKindOfFormat(own_format, kind)) done = DropKind(data_object, kind, own_format);
  } else {
    const bool unicode = IsUnicodeTextStyle(Style(), EffectiveTextStyle());
    for (TRVDropKind kind : RVDropTryOrder(unicode))
      if ((done = DropKind(data_object, kind, 0))) break;
  }
  EndDropInsertion();
  if (!done) effect = rvdeNone;
  return done;
}

bool TCustomDocViewEdit::DropKind(IDataObject* data_object, TRVDropKind kind, uint16_t own_format) {
  if (!(AcceptDragDropFormats.ToBits() & RVDropKindBit(kind))) return false;
  TCustomDocViewEdit* inner = InnermostEditor();
  const int32_t before = inner->change_count_;
  // Success is measured by the change count, not only by the insertion's own answer. A format that
  // was read but left the document unchanged returns False, and the next kind gets its turn.
  auto changed = [&] { return inner->change_count_ != before; };
  switch (kind) {
    case rvdkRVF:
    case rvdkRTF: {
      const uint16_t format = kind == rvdkRVF ? CFRV_RVF() : CFRV_RTF();
      if (!TRVDropTarget::HasFormat(data_object, format)) return false;
      std::unique_ptr<TMemoryStream> stream = TRVDropTarget::GetAsStream(data_object, format);
      if (!stream || stream->Size() == 0) return false;
      // Each kind marks the drop place only after its data was read and found usable, and before
      // anything goes in, so the remembered length is that of the untouched document.
      BeginDropInsertion();
      const bool ok = kind == rvdkRVF ? InsertRVFFromStream(*stream) : InsertRTFFromStream(*stream);
      return ok && changed();
    }
    case rvdkText: {
      AnsiString text;
      if (!TRVDropTarget::HasFormat(data_object, CF_TEXT) || !TRVDropTarget::GetAsText(data_object, CF_TEXT, text) ||
          text.empty())
        return false;
      BeginDropInsertion();
      InsertText(text, false);
      return changed();
    }
    case rvdkUnicodeText: {
      AnsiString raw;
      if (!TRVDropTarget::HasFormat(data_object, CF_UNICODETEXT) || !TRVDropTarget::GetAsUnicodeText(data_object, raw) ||
          raw.empty())
        return false;
      BeginDropInsertion();
      InsertUnicodeText(raw);
      return changed();
    }
    case rvdkBitmap: {
      std::unique_ptr<TBitmap> bitmap = TRVDropTarget::GetAsBitmap(data_object, own_format != CF_BITMAP);
      if (!bitmap || bitmap->Empty()) return false;
      BeginDropInsertion();
      return InsertPicture(AnsiString(), std::move(bitmap), 0) && changed();
    }
    case rvdkMetafile: {
      std::unique_ptr<TMetafile> metafile = TRVDropTarget::GetAsMetafile(data_object);
      if (!metafile) return false;
      BeginDropInsertion();
      return InsertPicture(AnsiString(), std::move(metafile), 0) && changed();
    }
    case rvdkURL: {
      AnsiString url;
      if (!TRVDropTarget::HasFormat(data_object, CFRV_URL()) || !TRVDropTarget::GetAsText(data_object, CFRV_URL(), url) ||
          url.empty())
        return false;
      // The link's name: the file the source names the URL after, else the URL itself.
      AnsiString descriptor_name;
      // The descriptor is a binary block, so its length is passed along: zero bytes inside would
      // otherwise cut the string short. Without the block the name stays empty.
      if (TRVDropTarget::HasFormat(data_object, CFRV_FileGroupDescriptor()))
        if (std::unique_ptr<TMemoryStream> block = TRVDropTarget::GetAsStream(data_object, CFRV_FileGroupDescriptor()))
          RVReadFileGroupDescriptorName(
              std::string(reinterpret_cast<const char*>(block->Memory()), static_cast<size_t>(block->Size())),
              descriptor_name);
      BeginDropInsertion();
      // The control's OnReadHyperlink (or, without it, the document's) names the link.
      TCustomDocViewEdit* root_editor = RootEditor();
      TDocViewRVData* root = root_editor->RVData.get();
      if (root_editor->OnReadHyperlink || root->OnReadHyperlink) {
        // The style, tag and name go in as defaults and are used as DoReadHyperlink leaves them.
        // The style is made current before the insertion so that the link's text takes it. Without
        // a handler the URL goes in as plain text with no tag.
        int32_t style_no = EffectiveTextStyle();
        TRVTag tag;
        AnsiString name = RVDroppedURLItemName(url, descriptor_name);
        root->DoReadHyperlink(url, AnsiString(), rvlfURL, style_no, tag, name);
        SetCurrentTextStyle(style_no);
        InsertTaggedText(name, tag);
      } else {
        InsertText(url, false);
      }
      return changed();
    }
    case rvdkFiles: return DropFiles(data_object);
  }
  return false;
}

bool TCustomDocViewEdit::DropFiles(IDataObject* data_object) {
  std::unique_ptr<TStringList> files = TRVDropTarget::GetAsFiles(data_object);
  if (!files) return false;
  BeginDropInsertion();
  if (OnDropFiles) {
    TRVDropFileAction action = rvdfNone;
    bool do_default = true;
    OnDropFiles(RootEditor(), files.get(), action, do_default);
    // A program that handles the files itself reports through action: rvdfNone means nothing was
    // dropped.
    if (!do_default) return action != rvdfNone;
  }
  bool any = false;
  for (int32_t i = 0; i < files->Count(); ++i) {
    const AnsiString name = files->Strings(i);
    // Each file has its own try block, so one that fails does not stop those after it. Extensions
    // not handled below are passed over without an error.
    try {
      const AnsiString ext = LowerCase(ExtractFileExt(name));
      const AnsiString picture_class = PictureClassOfFile(ext);
      if (!picture_class.empty()) {
        if (std::unique_ptr<TGraphic> graphic = RVCreateGraphic(picture_class)) {
          bool loaded = false;
          try {
            TFileStream stream(name, fmOpenRead | fmShareDenyNone);
            graphic->LoadFromStream(stream);
            loaded = !graphic->Empty();
          } catch (const std::exception&) {
            loaded = false;
          }
          if (loaded) {
            // InsertPicture stands on the left so that it runs for every picture. With any first,
            // the || would skip the insertion once one file had gone in.
            any = InsertPicture(AnsiString(), std::move(graphic), 0) || any;
            continue;
          }
        }
      }
      if (ext == ".rtf") {
        InsertRTFFromFile(name);
        any = true;
      } else if (ext == ".rvf") {
        InsertRVFFromFile(name);
        any = true;
      } else if (ext == ".txt") {
        InsertTextFromFile(name);
        any = true;
      }
    } catch (const std::exception&) {
      // A file that cannot be inserted is skipped.
    }
  }
  return any;
}

void TCustomDocViewEdit::BeginDropInsertion() {
  // Only the first call of a drop records the place. Later ones would see a caret already moved by
  // the insertion.
  if (drop_.Begun) return;
  drop_.Begun = true;
  TCustomDocViewEdit* inner = InnermostEditor();
  TRVEditRVData* d = inner->EditData();
  drop_.Editor = inner;
  drop_.ItemNo = d->CurItemNo();
  drop_.Offs = d->OffsetInCurItem();
  // A style number of 0 or more marks a text item. This and AtItemStart are noted now because the
  // inserted content may take over this index, and EndDropInsertion then has to correct the
  // offset.
  drop_.WasText = drop_.ItemNo >= 0 && drop_.ItemNo < d->ItemCount() && d->GetItem(drop_.ItemNo)->StyleNo >= 0;
  drop_.AtItemStart = drop_.ItemNo >= 0 && drop_.ItemNo < d->ItemCount() && drop_.Offs == d->GetOffsBeforeItem(drop_.ItemNo);
  drop_.LengthBefore = GetTextLength(*d);
}

void TCustomDocViewEdit::EndDropInsertion() {
  if (!drop_.Begun) return;
  drop_.Begun = false;
  // The editor that was recorded is used, since item number, offset and length refer to its
  // document.
  TCustomDocViewEdit* inner = drop_.Editor ? drop_.Editor : InnermostEditor();
  TRVEditRVData* d = inner->EditData();
  int32_t item_no = drop_.ItemNo, offs = drop_.Offs;
  if (item_no < 0 || item_no >= d->ItemCount()) return;
  if (drop_.AtItemStart) {
    // The item at the remembered index is now the first one inserted.
    const bool is_text = d->GetItem(item_no)->StyleNo >= 0;
    // Text offsets start at 1 and those of other items at 0. A picture dropped before text leaves
    // offset 1, which would lie behind the picture, so it becomes 0. Text dropped before a picture
    // leaves 0, which becomes 1.
    if (drop_.WasText && !is_text)
      offs = 0;
    else if (is_text && offs == 0)
      offs = 1;
  }
  // Exactly what went in is selected: from the remembered place as far as the document grew.
  int32_t start = 0;
  if (!ItemPosToLinear(d, d, item_no, offs, start)) return;
  // ItemPosToLinear counts one paragraph break more than SetSelection does, so it is taken off
  // here, as OleDropped does for the moved source.
  start -= LinearParaBreakLength;
  const int32_t added = GetTextLength(*d) - drop_.LengthBefore;
  // A document that grew from 100 to 112 gets 12 positions selected from the start. Without growth
  // there is nothing to select and the selection stays as it is.
  if (added <= 0) return;
  SetSelection(*d, start, added);
}

}  // namespace pelvar
