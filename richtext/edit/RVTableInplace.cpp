#include "richtext/edit/RVTableInplace.h"

#include <QApplication>
#include <QDateTime>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include "platform/application.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVBounds.h"
#include "richtext/view/RVRVData.h"

namespace pelvar {

// ---- The cell editor's document ----------------------------------------------------------------

TRVTableInplaceRVData::TRVTableInplaceRVData(TRVTableInplaceEdit* editor)
    : TRVEditorControlData(editor), Inplace(editor) {}

TCustomRVData* TRVTableInplaceRVData::GetSourceRVData() {
  return Inplace->Cell ? static_cast<TCustomRVData*>(Inplace->Cell) : this;
}

TCustomRVData* TRVTableInplaceRVData::GetAbsoluteParentData() {
  return Inplace->Cell ? Inplace->Cell->GetAbsoluteParentData() : TRVEditorControlData::GetAbsoluteParentData();
}

TCustomRVData* TRVTableInplaceRVData::GetAbsoluteRootData() {
  return Inplace->Cell ? Inplace->Cell->GetAbsoluteRootData() : TRVEditorControlData::GetAbsoluteRootData();
}

void TRVTableInplaceRVData::GetParentInfo(int32_t& parent_item_no, std::unique_ptr<TRVStoreSubRVData>& location) {
  if (Inplace->Cell)
    Inplace->Cell->GetParentInfo(parent_item_no, location);
  else
    TRVEditorControlData::GetParentInfo(parent_item_no, location);
}

void TRVTableInplaceRVData::DrawBackground(TCanvas& canvas, const TRect& rect) {
  // Under a transparent editor the document holding the table shows through first, as its
  // control shows it at the editor's place (its picture too, not only its colour).
  // Shown as part of a cell selection, the editor shows its colour (the selection's) instead.
  const bool through = Inplace->Transparent && !Inplace->CellSelected();
  auto* parent = through && !ScrollerChainDestroying(Inplace)
                     ? dynamic_cast<TCustomRVFormattedData*>(Inplace->ParentDocument)
                     : nullptr;
  if (parent && Inplace->parentWidget()) {
    const int32_t dx = Inplace->x(), dy = Inplace->y();
    parent->DrawBackground(canvas, TRect{rect.Left + dx, rect.Top + dy, rect.Right + dx, rect.Bottom + dy});
  } else if (TRVBackground* own = Inplace->Background.get()) {
    // The editor's own background (its colour) first; the cell's picture follows in the
    // cell's geometry.
    int32_t ox = 0, oy = 0;
    GetOriginEx(ox, oy);
    own->Draw(canvas, rect, false, GetColor(), GetAreaHeight(), GetAreaWidth(), 0, 0, GetVOffs() + oy,
              GetHOffs() + ox);
  } else if (GetColor() != clNone) {
    canvas.Brush().SetColor(GetColor());
    canvas.Brush().SetStyle(bsSolid);
    canvas.FillRect(TRect{0, 0, rect.Right - rect.Left, rect.Bottom - rect.Top});
  }
  if (through && Inplace->Table && Inplace->Cell)
    Inplace->Table->PaintTableBackgroundForEditor(canvas, Inplace->Cell, rect);
  // The cell's own picture, placed as in the cell (the editor starts where the content does).
  TRVTableCellData* cell = Inplace->Cell;
  if (cell && Inplace->Table && cell->Background && cell->Background->HasVisibleImage()) {
    const int32_t top = Inplace->Table->CellEditorContentOffset(cell);
    const TRect area{0, 0, rect.Right - rect.Left, rect.Bottom - rect.Top};
    const TColor color = Inplace->Transparent ? static_cast<TColor>(clNone) : Inplace->Color;
    cell->Background->Draw(canvas, area, true, color, cell->Height, cell->Width, -top - rect.Top, -rect.Left, 0, 0);
  }
}

TRVBackground* TRVTableInplaceRVData::GetBackground() {
  TRVTableCellData* cell = Inplace->Cell;
  if (cell && cell->Background && !Inplace->CellSelected()) return cell->Background.get();
  return TRVEditorControlData::GetBackground();
}

void TRVTableInplaceRVData::GetItemBackground(int32_t item_no, TRect& rect, bool full, TColor& color,
                                              std::unique_ptr<TRVBitmap>& bitmap, bool& use_bitmap) {
  TRVTableCellData* cell = Inplace->Cell;
  TRVTableItemInfo* table = Inplace->Table;
  TRect box{};
  if (!cell || !table || table->CellEditor != Inplace || item_no < 0 || item_no >= ItemCount() ||
      (full && !GetItemBox(item_no, box))) {
    TRVEditorControlData::GetItemBackground(item_no, rect, full, color, bitmap, use_bitmap);
    return;
  }
  if (full) rect = box;
  // The editor's client area starts where the cell's content does (its margins are the
  // padding), scrolled when its height is limited.
  const int32_t dx = -GetHOffs(), dy = table->CellEditorContentOffset(cell) - GetVOffs();
  table->GetCellItemBackground(cell, GetItem(item_no)->ParaNo,
                               TRect{rect.Left + dx, rect.Top + dy, rect.Right + dx, rect.Bottom + dy},
                               Inplace->CellSelected() ? Inplace->Color : static_cast<TColor>(clNone), color, bitmap,
                               use_bitmap);
}

void TRVTableInplaceRVData::DoItemHint(TCustomRVData* rvdata, int32_t item_no, AnsiString& hint) {
  TRVTableCellData* cell = Inplace->Cell;
  TCustomRVData* root = cell && !ScrollerChainDestroying(Inplace) ? cell->GetAbsoluteRootData() : nullptr;
  if (!root || root == this) {
    TRVEditorControlData::DoItemHint(rvdata, item_no, hint);
    return;
  }
  hint = cell->Hint;
  root->DoItemHint(rvdata, item_no, hint);
}

bool TRVTableInplaceRVData::SetDocumentAreaSize(int32_t width, int32_t height, bool redraw) {
  const bool r = TRVEditorControlData::SetDocumentAreaSize(width, height, redraw);
  SizeChanged = true;
  return r;
}

void TRVTableInplaceRVData::GetClientOrigin(int32_t& x, int32_t& y) {
  TRVTableCellData* cell = Inplace->Cell;
  TRVTableItemInfo* table = Inplace->Table;
  auto* parent = ScrollerChainDestroying(Inplace) ? nullptr
                                                  : dynamic_cast<TCustomRVFormattedData*>(Inplace->ParentDocument);
  int32_t left = 0, top = 0;
  if (!cell || !table || !parent || table->CellEditor != Inplace) {
    TRVEditorControlData::GetClientOrigin(x, y);
    return;
  }
  const int32_t item_no = table->GetItemNoInParent();
  if (item_no < 0 || !parent->GetItemCoords(item_no, left, top)) {
    TRVEditorControlData::GetClientOrigin(x, y);
    return;
  }
  parent->GetClientOrigin(x, y);
  // The editor stands where the cell's content starts, less the padding it keeps as margins
  // (summed over the editors it is nested in, within the layout's range).
  x = RV_LayoutSum(x, left, cell->Left);
  y = RV_LayoutSum(y, top, cell->Top, table->CellEditorContentOffset(cell));
}

void TRVTableInplaceRVData::AfterFormatRange(int32_t first, int32_t last, bool partial) {
  TRVEditorControlData::AfterFormatRange(first, last, partial);
  if (Inplace->OnFormatRange) Inplace->OnFormatRange(Inplace);
}

// Queued on the main control: nothing is left behind when it goes first.
void TRVTableInplaceRVData::DoJump(int32_t id) {
  TCustomDocViewEdit* main = Inplace->MainEditor();
  if (!main) return;
  QMetaObject::invokeMethod(
      main, [main, id] { main->RVData->DoJump(id); }, Qt::QueuedConnection);
}

void TRVTableInplaceRVData::DoRVDblClick(const AnsiString& word, int32_t style_no) {
  TCustomDocViewEdit* main = Inplace->MainEditor();
  if (!main) return;
  QMetaObject::invokeMethod(
      main, [main, word, style_no] { main->RVData->DoRVDblClick(word, style_no); }, Qt::QueuedConnection);
}

bool TRVTableInplaceRVData::IsAssignedOnJump() {
  TCustomDocViewEdit* main = Inplace->MainEditor();
  return main && main->RVData->IsAssignedOnJump();
}

bool TRVTableInplaceRVData::IsAssignedOnRVDblClick() {
  TCustomDocViewEdit* main = Inplace->MainEditor();
  return main && main->RVData->IsAssignedOnRVDblClick();
}

TRVEditRVData* TRVTableInplaceRVData::EditableParent() {
  // Not while the controls go away (the document holding the table may be half destroyed).
  if (ScrollerChainDestroying(Inplace)) return nullptr;
  return dynamic_cast<TRVEditRVData*>(Inplace->ParentDocument);
}

void TRVTableInplaceRVData::ShowRectangle(int32_t left, int32_t top, int32_t width, int32_t height) {
  auto* parent = ScrollerChainDestroying(Inplace)
                     ? nullptr
                     : dynamic_cast<TCustomRVFormattedData*>(Inplace->ParentDocument);
  if (Inplace->HeightLimited || !parent) {
    TRVEditorControlData::ShowRectangle(left, top, width, height);
    return;
  }
  parent->ShowRectangle(left + Inplace->x() + parent->GetHOffs(), top + Inplace->y() + parent->GetVOffs(), width,
                        height);
}

void TRVTableInplaceRVData::ShowJumps(bool force) {
  if (TRVEditRVData* parent = EditableParent())
    parent->ShowJumps(force);
  else
    TRVEditorControlData::ShowJumps(force);
}

void TRVTableInplaceRVData::HideJumps() {
  if (TRVEditRVData* parent = EditableParent()) parent->HideJumps();
  TRVEditorControlData::HideJumps();
}

// ---- The cell editor ---------------------------------------------------------------------------

TRVTableInplaceEdit::TRVTableInplaceEdit(QWidget* parent) : TCustomDocViewEdit(parent) {
  RVData.reset();
  RVData = std::make_unique<TRVTableInplaceRVData>(this);
  EditData()->SetUndoLimit(-1);
  SetBorderStyle(bsNone);
  hide();
  // The wheel scrolls the document holding the table, not the cell.
  SetWheelStep(0);
  // No hyperlinks around saving, not a root.
  Flags = static_cast<uint16_t>(Flags & ~(0x0080u | 0x0100u));
  OnChange = [this](TCustomDocViewEdit*) {
    if (OnChangeCallback) OnChangeCallback(this);
  };
}

TRVTableInplaceEdit::~TRVTableInplaceEdit() {
  EndParentScrolling();
  Destroying = true;
  BeingDestroyed = true;
  // A nested table's cell editor goes first: its items return into this editor's document.
  if (auto* nested = dynamic_cast<TRVTableInplaceEdit*>(GetInplaceEditor())) {
    if (Clearing) nested->MarkClearing();
    delete nested;
  }
  // The cell's items go back and the table forgets the editor.
  if (Table) Table->CellEditorClosing(this, Clearing);
}

void TRVTableInplaceEdit::SetParentDocument(TCustomRVData* data) {
  ParentDocument = data;
  if (!data) return;
  Options = data->GetOptions();
  RVFOptions = data->GetRVFOptions();
  RTFOptions = data->GetRTFOptions();
  SetStyle(data->GetRVStyle());
  SetVSmallStep(1);
}

void TRVTableInplaceEdit::SetCell(int32_t row, int32_t col, TRVTableItemInfo* table, int32_t padding) {
  Row = row;
  Col = col;
  Table = table;
  Cell = table->GetCells(row, col);
  TableItemNo = table->GetItemNoInParent();
  LeftMargin = RightMargin = TopMargin = BottomMargin = padding;
}

bool TRVTableInplaceEdit::TakeSizeChanged() {
  const bool r = InplaceData()->SizeChanged;
  InplaceData()->SizeChanged = false;
  return r;
}

void TRVTableInplaceEdit::SetCellSelected(bool selected) {
  if (selected == cell_selected_) return;
  cell_selected_ = selected;
  TRVEditRVData* d = EditData();
  if (selected) {
    d->State |= rvstCompletelySelected;
    saved_color_ = Color;
    if (Style()) Color = Style()->SelColor;
  } else {
    d->State &= ~rvstCompletelySelected;
    Color = saved_color_;
  }
  if (!d->NotFormatted() && d->CaretOffs >= 0) d->ChangeCaret(false, true, false);
  update();
}

TCustomDocViewEdit* TRVTableInplaceEdit::MainEditor() const {
  if (!ParentDocument || !dynamic_cast<TRVEditRVData*>(ParentDocument)) return nullptr;
  auto* root = dynamic_cast<TDocViewRVData*>(ParentDocument->GetAbsoluteRootData());
  return root ? dynamic_cast<TCustomDocViewEdit*>(root->Control) : nullptr;
}

TCustomDocView* TRVTableInplaceEdit::ParentControl() const {
  if (ScrollerChainDestroying(const_cast<TRVTableInplaceEdit*>(this))) return nullptr;
  auto* d = dynamic_cast<TDocViewRVData*>(ParentDocument);
  return d ? d->Control : nullptr;
}

void TRVTableInplaceEdit::EndParentScrolling() {
  MouseDownFlag = false;
  if (!parent_scrolling_) return;
  parent_scrolling_ = false;
  if (TCustomDocView* control = ParentControl()) control->StopScrollTimer();
}

QPoint TRVTableInplaceEdit::ToParentControl(TCustomDocView* control, QPoint pos) const {
  return control->isAncestorOf(this) ? mapTo(control, pos) : pos + this->pos();
}

TRVRTFReaderProperties* TRVTableInplaceEdit::RTFReadProperties() {
  if (TCustomDocViewEdit* main = MainEditor()) return main->RTFReadProperties();
  return TCustomDocViewEdit::RTFReadProperties();
}

void TRVTableInplaceEdit::SetVPos(int32_t pos, bool redraw) {
  if (HeightLimited) TCustomDocViewEdit::SetVPos(pos, redraw);
}

void TRVTableInplaceEdit::SetHPos(int32_t) {}

bool TRVTableInplaceEdit::GetReadOnly() const {
  TCustomDocViewEdit* main = MainEditor();
  return main ? main->GetReadOnly() : false;
}

// The main editor's state is the application's: a cell editor keeps only its own flag.
void TRVTableInplaceEdit::SetReadOnly(bool value) {
  own_read_only_ = value;
  update();
}

bool TRVTableInplaceEdit::BeforeChange(bool forced) {
  if (CommandAllowed()) return true;  // asked already for this command
  TCustomDocViewEdit* main = MainEditor();
  if (!main) return false;
  if (!main->BeforeChange(true)) return false;
  EditData()->ClearTagOnStyleApp = EditorOptions.Contains(rvoClearTagOnStyleApp);
  (void)forced;
  return true;
}

void TRVTableInplaceEdit::Undo() {
  if (PendingUndoType() != rvutNone) return TCustomDocViewEdit::Undo();
  if (TCustomDocViewEdit* main = MainEditor()) main->Undo();
}

void TRVTableInplaceEdit::Redo() {
  if (PendingRedoType() != rvutNone) return TCustomDocViewEdit::Redo();
  if (TCustomDocViewEdit* main = MainEditor()) main->Redo();
}

void TRVTableInplaceEdit::CloseByHost() {
  if (Table)
    Table->CloseCellEditor(true);
  else
    hide();
}

void TRVTableInplaceEdit::WndProc(TMessage& message) {
  switch (message.Msg) {
    case WM_RVINPLACEMOVE:
      if (Table) Table->MoveFromCellEditor(this, static_cast<int32_t>(message.WParam));
      return;
    case WM_RVINPLACEUNDO:
    case WM_RVINPLACEREDO:
      // Only this editor's own flag is cleared: the main editor's read-only state belongs to
      // the application, and a read-only main editor refuses the undo as it refuses any edit.
      own_read_only_ = false;
      if (message.Msg == WM_RVINPLACEUNDO)
        Undo();
      else
        Redo();
      return;
    case WM_UNDO:
    case EM_UNDO:
    case EM_CANUNDO:
    case EM_REDO:
    case EM_CANREDO:
      if (TCustomDocViewEdit* main = MainEditor()) {
        if (PendingUndoType() == rvutNone && PendingRedoType() == rvutNone) {
          message.Result = SendMessage(main->MessageHandle(), message.Msg, message.WParam, message.LParam);
          return;
        }
      }
      TCustomDocViewEdit::WndProc(message);
      return;
    case WM_RVINPLACECLOSE:
      if (Table && !hasFocus() && !MouseDownFlag) Table->CloseCellEditor(true);
      return;
    case WM_RVINPLACEFREE: {
      QWidget* parent = parentWidget();
      if (Table) Table->CloseCellEditor(true);
      if (parent && parent->isVisible()) parent->setFocus();
      return;
    }
    default:
      TCustomDocViewEdit::WndProc(message);
  }
}

void TRVTableInplaceEdit::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = (e->modifiers() & Qt::ControlModifier) != 0;
  if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && !ctrl) {
    const bool back = e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier);
    PostMessage(MessageHandle(), WM_RVINPLACEMOVE, back ? 7 : 6, 0);
    e->accept();
    return;
  }
  TCustomDocViewEdit::keyPressEvent(e);
}

void TRVTableInplaceEdit::focusOutEvent(QFocusEvent* e) {
  TCustomDocViewEdit::focusOutEvent(e);
  // A click elsewhere closes the editor; a click on another cell opens that cell's editor first.
  if (e->reason() == Qt::MouseFocusReason) PostMessage(MessageHandle(), WM_RVINPLACECLOSE, 0, 0);
}

int64_t TRVTableInplaceEdit::ClickTime() {
  return ClickClock ? ClickClock() : QDateTime::currentMSecsSinceEpoch();
}

void TRVTableInplaceEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TCustomDocViewEdit::mousePressEvent(e);
    return;
  }
  // The click that opened the editor went to the main control: a press following it within
  // the double-click time completes a double click here.
  const int64_t last = LastClickTime;
  LastClickTime = 0;
  const int64_t now = ClickTime();
  if (last != 0 && now >= last && now - last < QApplication::doubleClickInterval()) {
    mouseDoubleClickEvent(e);
    return;
  }
  TCustomDocViewEdit::mousePressEvent(e);
  // A press in the open editor may start a cell selection too (dragging out of the cell), and
  // holds the editor open until the button is released; dragged beyond the control that
  // holds the table, the document there scrolls.
  if (Table && Cell && !BeingDestroyed && Table->CellEditor == this && Table->StartMouseCellSelection(Row, Col)) {
    if (TCustomDocView* control = ParentControl()) {
      control->StartScrollTimer(false);
      parent_scrolling_ = true;
    }
    MouseDownFlag = true;
  }
}

void TRVTableInplaceEdit::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  QPointer<TRVTableInplaceEdit> self(this);
  // A release that never arrived (another window took the mouse meanwhile).
  if (MouseDownFlag && !(e->buttons() & Qt::LeftButton)) {
    LeftReleased(TCustomDocView::ShiftStateOf(e->modifiers(), e->buttons()), p);
    if (!self) return;
  }
  if (Table && Cell && (e->buttons() & Qt::LeftButton) && Table->MouseSelecting) {
    if (TCustomDocView* control = ParentControl()) {
      // The control's own handling (its scroll direction, the table's cell selection through
      // the mouse capture); its OnMouseMove hears of the move from this editor's, once.
      const QPoint q = ToParentControl(control, p);
      auto saved = std::move(control->OnMouseMove);
      control->OnMouseMove = nullptr;
      try {
        control->MouseMove(TCustomDocView::ShiftStateOf(e->modifiers(), e->buttons()), q.x(), q.y());
      } catch (...) {
        control->OnMouseMove = std::move(saved);
        throw;
      }
      control->OnMouseMove = std::move(saved);
    } else {
      Table->MouseMove(rvssLeft, p.x() + Cell->Left, p.y() + Cell->Top + Table->CellEditorContentOffset(Cell),
                       TableItemNo, ParentDocument);
    }
    if (!self || cell_selected_) return;
  }
  TCustomDocViewEdit::mouseMoveEvent(e);
}

void TRVTableInplaceEdit::mouseReleaseEvent(QMouseEvent* e) {
  QPointer<TRVTableInplaceEdit> self(this);
  TCustomDocViewEdit::mouseReleaseEvent(e);
  if (!self || e->button() != Qt::LeftButton) return;
  LeftReleased(TCustomDocView::ShiftStateOf(e->modifiers(), e->buttons()), e->position().toPoint());
}

void TRVTableInplaceEdit::LeftReleased(TShiftState shift, QPoint pos) {
  MouseDownFlag = false;
  TCustomDocView* control = ParentControl();
  const bool scrolling = parent_scrolling_;
  parent_scrolling_ = false;
  if (Table && Cell && Table->MouseSelecting) {
    if (control) {
      // The release reaches the control that holds the table (its timer stops, the table
      // ends the cell selection through the mouse capture); the control's OnRVMouseUp hears
      // of it from this editor's.
      const QPoint q = ToParentControl(control, pos);
      auto saved = std::move(control->OnRVMouseUp);
      control->OnRVMouseUp = nullptr;
      try {
        control->MouseUp(mbLeft, shift, q.x(), q.y());
      } catch (...) {
        control->OnRVMouseUp = std::move(saved);
        throw;
      }
      control->OnRVMouseUp = std::move(saved);
    } else {
      Table->MouseUp(rvmbLeft, 0, pos.x() + Cell->Left, pos.y() + Cell->Top + Table->CellEditorContentOffset(Cell),
                     TableItemNo, ParentDocument);
    }
    // The table closed this editor (a cell selection replaced it; freed by the event loop).
    if (!Table || Table->CellEditor != this) return;
  } else if (scrolling && control) {
    control->StopScrollTimer();
  }
  if (cell_selected_)
    PostMessage(MessageHandle(), WM_RVINPLACEFREE, 0, 0);
  else
    SetCellSelected(false);
}

int32_t BuildCellEditorJumps(TRVEditRVData* data) {
  if (!data) return 0;
  // The editor's own list (its ShowJumps asks the document holding the table).
  data->TRVEditRVData::ShowJumps(true);
  return data->JumpCount;
}

}  // namespace pelvar
