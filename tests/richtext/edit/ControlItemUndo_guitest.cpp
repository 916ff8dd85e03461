// A control item inserted in the editor (offscreen): its widget joins the editor's window;
// undoing the insertion takes the widget out of the window (kept alive with the item in the
// undo record), redoing brings it back working, and the widget is freed with its item: when
// the undo record that holds it is freed, or with the editor's document.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include "richtext/edit/RVEdit.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace controlitemundo_guitest {

class TButtonControl : public QPushButton, public TObject {
 public:
  TButtonControl() : QPushButton("OK") { resize(40, 16); }
};

class ControlItemUndoTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(300, 200);
    e->HandleNeeded();
    e->RVData->AddTextItem("text", 0, 0);
    e->Format();
  }
  // Inserts a new button at the caret; the item owns it from then on.
  TButtonControl* InsertButton(bool resizable = false) {
    auto* button = new TButtonControl;
    auto* item = new TRVControlItemInfo(e->RVData.get());
    item->StyleNo = rvsComponent;
    item->SetExtraIntProperty(10, resizable ? 1 : 0);
    item->Control = button;
    EXPECT_TRUE(e->InsertItem("button1", item));
    return button;
  }
  // Deletes the item of the control (into the undo list).
  void DeleteItemOf(TObject* control) {
    for (int32_t i = 0; i < e->GetItemCount(); ++i) {
      auto* item = dynamic_cast<TRVControlItemInfo*>(e->RVData->GetItem(i));
      if (!item || item->Control != control) continue;
      e->RVData->SetSelectionBounds(i, 0, i, 1);
      e->DeleteSelection();
      return;
    }
    ADD_FAILURE() << "no item holds the control";
  }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(e.get(), &press);
  }
  // Drags a handle of the resize frame by (dx, dy) with real mouse events; Escape before
  // the release cancels.
  void DragHandle(int32_t handle, int dx, int dy, Qt::KeyboardModifiers mods, bool escape) {
    TRVEditRVData* d = e->EditData();
    ASSERT_TRUE(d->Resizer);
    int32_t hx = 0, hy = 0;
    d->Resizer->GetHandlePos(handle, true, hx, hy);
    const QPointF from(d->Resizer->DrawItem()->Left + hx - d->GetHOffs(),
                       d->Resizer->DrawItem()->Top + hy - d->GetVOffs());
    // The handle lies on the editor, not on the control's own window.
    EXPECT_EQ(e->childAt(from.toPoint()), nullptr);
    const QPointF to = from + QPointF(dx, dy);
    QMouseEvent press(QEvent::MouseButtonPress, from, e->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(e.get(), &press);
    EXPECT_TRUE(d->Resizer->Dragging());
    QMouseEvent move(QEvent::MouseMove, to, e->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(e.get(), &move);
    if (escape) Key(Qt::Key_Escape);
    QMouseEvent release(QEvent::MouseButtonRelease, to, e->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, mods);
    QCoreApplication::sendEvent(e.get(), &release);
  }
  // The first draw item of an item.
  TRVDrawLineInfo* DrawItemOf(int32_t item_no) {
    int32_t d = -1;
    e->RVData->GetFirstDrawItemOfItem(item_no, d);
    return d >= 0 ? e->RVData->DrawLines[d] : nullptr;
  }
  TRVStyle style{nullptr};
  std::unique_ptr<TDocViewEdit> e;
};

// A resizable control selected with the keys gets the resize frame; dragging a handle with
// the mouse resizes the widget and lays the line out again in one undo step; Undo and Redo
// give the sizes back; Escape during the drag changes nothing.
TEST_F(ControlItemUndoTest, AResizableControlIsResizedByItsFrameUndoably) {
  Key(Qt::Key_End, Qt::ControlModifier);
  QPointer<TButtonControl> button = InsertButton(true);
  e->InsertText("xy");
  ASSERT_EQ(e->GetItemCount(), 3);  // "text", the button, "xy"
  TRVEditRVData* d = e->EditData();
  auto select_button = [&] {
    Key(Qt::Key_End);  // the caret after "xy"
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    Key(Qt::Key_Left, Qt::ShiftModifier);
    ASSERT_TRUE(d->Resizer) << "the selected control has no resize frame";
    EXPECT_EQ(d->Resizer->ItemNo, 1);
  };
  select_button();
  // One character more: no frame; back to the control alone: the frame again.
  Key(Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_FALSE(d->Resizer);
  Key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_TRUE(d->Resizer);
  // A plain arrow key ends the selection and the frame with it.
  Key(Qt::Key_Right);
  EXPECT_FALSE(d->SelectionExists(false));
  EXPECT_FALSE(d->Resizer);
  select_button();
  const int32_t text_left = DrawItemOf(2)->Left;
  struct Case {
    int32_t handle;
    int dx, dy;
    Qt::KeyboardModifiers mods;
    int w, h;  // the widget's size afterwards (the frame holds the item's spacing of 1)
  } cases[] = {
      {5, 20, 0, Qt::NoModifier, 60, 16},       // right middle: wider
      {6, 0, 10, Qt::NoModifier, 40, 26},       // bottom middle: higher
      {5, 10, 0, Qt::ControlModifier, 60, 16},  // Ctrl: around the centre
      {5, -80, 0, Qt::NoModifier, 1, 16},       // never narrower than 1
  };
  const int32_t groups = d->UndoList->Count();  // the insertions
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "handle " << c.handle << " by " << c.dx << "," << c.dy);
    DragHandle(c.handle, c.dx, c.dy, c.mods, false);
    ASSERT_FALSE(button.isNull());
    EXPECT_EQ(std::make_pair(button->width(), button->height()), std::make_pair(c.w, c.h));
    EXPECT_EQ(e->PendingUndoType(), rvutModifyItem);
    EXPECT_EQ(d->UndoList->Count(), groups + 1);  // the resize is one step
    EXPECT_EQ(DrawItemOf(1)->Width, c.w + 2);
    EXPECT_EQ(DrawItemOf(1)->Height, c.h + 2);
    EXPECT_EQ(DrawItemOf(2)->Left, text_left + c.w - 40);
    EXPECT_EQ(button->x(), DrawItemOf(1)->Left + 1 - d->GetHOffs());
    ASSERT_TRUE(d->Resizer);  // still selected, its frame at the new size
    EXPECT_EQ(d->Resizer->Width, c.w + 2);
    e->Undo();
    EXPECT_EQ(std::make_pair(button->width(), button->height()), std::make_pair(40, 16));
    EXPECT_EQ(DrawItemOf(1)->Width, 42);
    EXPECT_EQ(DrawItemOf(2)->Left, text_left);
    e->Redo();
    EXPECT_EQ(std::make_pair(button->width(), button->height()), std::make_pair(c.w, c.h));
    EXPECT_EQ(DrawItemOf(2)->Left, text_left + c.w - 40);
    e->Undo();
    EXPECT_EQ(std::make_pair(button->width(), button->height()), std::make_pair(40, 16));
    select_button();
  }
  // Escape during the drag leaves the control and the undo list as they were.
  DragHandle(5, 30, 0, Qt::NoModifier, true);
  EXPECT_EQ(std::make_pair(button->width(), button->height()), std::make_pair(40, 16));
  EXPECT_EQ(d->UndoList->Count(), groups);
}

// A control the user may not resize (the default) gets no frame; resizing another kind of
// item as a control is refused with the document's error.
TEST_F(ControlItemUndoTest, AControlThatIsNotResizableHasNoFrame) {
  Key(Qt::Key_End, Qt::ControlModifier);
  QPointer<TButtonControl> button = InsertButton(false);
  Key(Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_TRUE(e->RVData->SelectionExists(false));
  EXPECT_FALSE(e->EditData()->Resizer);
  try {
    e->EditData()->ResizeControl(0, 10, 10, true);
    ADD_FAILURE() << "a text item was resized as a control";
  } catch (const EDocViewError& err) {
    EXPECT_STREQ(err.what(), "Can't get or set this kind of information for this item");
  }
  e->EditData()->ResizeControl(1, 50, 20, true);
  EXPECT_EQ(std::make_pair(button->width(), button->height()), std::make_pair(50, 20));
  EXPECT_EQ(DrawItemOf(1)->Width, 52);
}

TEST_F(ControlItemUndoTest, UndoTakesTheWidgetOutOfTheWindowAndRedoBringsItBackWorking) {
  QPointer<TButtonControl> button = InsertButton();
  ASSERT_FALSE(button.isNull());
  EXPECT_EQ(button->parentWidget(), e.get());
  EXPECT_FALSE(button->isHidden());

  e->Undo();
  EXPECT_EQ(e->GetItemCount(), 1);
  ASSERT_FALSE(button.isNull());
  EXPECT_EQ(button->parentWidget(), nullptr);
  EXPECT_TRUE(button->isHidden());

  e->Redo();
  EXPECT_EQ(e->GetItemCount(), 2);
  ASSERT_FALSE(button.isNull());
  EXPECT_EQ(button->parentWidget(), e.get());
  EXPECT_FALSE(button->isHidden());
  int clicks = 0;
  QObject::connect(button.data(), &QPushButton::clicked, [&clicks] { ++clicks; });
  button->click();
  EXPECT_EQ(clicks, 1);
}

// Undoing the insertion moves its record to the redo list, which the next edit frees, and
// the item and its widget with it; a deleted item waits in the undo list until the list
// lets its record go.
TEST_F(ControlItemUndoTest, AWidgetInAFreedUndoRecordIsFreed) {
  QPointer<TButtonControl> button = InsertButton();
  e->Undo();
  ASSERT_FALSE(button.isNull());
  e->InsertText("x");
  EXPECT_TRUE(button.isNull());

  button = InsertButton();
  DeleteItemOf(button);
  ASSERT_FALSE(button.isNull());
  EXPECT_EQ(button->parentWidget(), nullptr);
  e->SetUndoLimit(0);
  EXPECT_TRUE(button.isNull());
}

// A widget in the document and one in the undo list both go with the editor.
TEST_F(ControlItemUndoTest, TheEditorFreesTheWidgetsOfItsDocumentAndItsUndoList) {
  QPointer<TButtonControl> deleted = InsertButton();
  QPointer<TButtonControl> shown = InsertButton();
  DeleteItemOf(deleted);
  EXPECT_EQ(e->GetItemCount(), 2);
  ASSERT_FALSE(deleted.isNull());
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(deleted->parentWidget(), nullptr);
  EXPECT_EQ(shown->parentWidget(), e.get());
  e.reset();
  EXPECT_TRUE(shown.isNull());
  EXPECT_TRUE(deleted.isNull());
}

}  // namespace controlitemundo_guitest
}  // namespace pelvar
