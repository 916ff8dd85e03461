// Where the editor reports its selection after the caret moved by keys: a click leaves an
// empty selection at the clicked place, arrow keys then move the caret; the edit-control
// message for the selection and the selection bounds answer the caret, not the click (real
// Qt mouse and key events, offscreen, the test font).
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include "richtext/edit/RVEdit.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class EditorCaretSelectionTest : public viewtest::TQtSuite {};

TEST_F(EditorCaretSelectionTest, AfterArrowKeysTheSelectionIsTheCaret) {
  TRVStyle style(nullptr);
  TDocViewEdit e;
  e.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  e.SetStyle(&style);
  e.resize(300, 200);
  e.HandleNeeded();
  e.RVData->AddTextItem("hello world", 0, 0);
  e.RVData->AddTextItem("second", 0, 0);
  e.Format();
  auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, m);
    QCoreApplication::sendEvent(&e, &press);
    QKeyEvent release(QEvent::KeyRelease, k, m);
    QCoreApplication::sendEvent(&e, &release);
    Pump();
  };
  // A click between "he" and "llo" (5 px margin, 7 px letters).
  SendLeftMouse(&e, QEvent::MouseButtonPress, 5 + 14 + 1, 8, Qt::LeftButton);
  SendLeftMouse(&e, QEvent::MouseButtonRelease, 5 + 14 + 1, 8, Qt::NoButton);
  Pump();
  int32_t start = -1, end = -1;
  e.EMGetSel(&start, &end);
  ASSERT_EQ(start, 2);
  ASSERT_EQ(end, 2);

  struct Step {
    int key;
    Qt::KeyboardModifiers modifiers;
    int32_t item, offs;  // the caret afterwards, in item terms
    int32_t linear;      // and as a character position
  } steps[] = {
      {Qt::Key_Right, Qt::NoModifier, 0, 4, 3},
      {Qt::Key_Right, Qt::NoModifier, 0, 5, 4},
      {Qt::Key_End, Qt::NoModifier, 0, 12, 11},
      {Qt::Key_Down, Qt::NoModifier, 1, 7, 18},
      {Qt::Key_Home, Qt::ControlModifier, 0, 1, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.linear);
    key(s.key, s.modifiers);
    e.EMGetSel(&start, &end);
    EXPECT_EQ(start, s.linear);
    EXPECT_EQ(end, s.linear);
    int32_t si = -1, so = -1, ei = -1, eo = -1;
    e.RVData->GetSelBoundsEx(si, so, ei, eo, true);
    EXPECT_EQ(si, s.item);
    EXPECT_EQ(so, s.offs);
    EXPECT_EQ(ei, s.item);
    EXPECT_EQ(eo, s.offs);
  }
  // Typing goes where the caret is, and is reported there.
  QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
  QCoreApplication::sendEvent(&e, &x);
  Pump();
  EXPECT_EQ(e.RVData->GetItemTextRaw(0), "xhello world");
  e.EMGetSel(&start, &end);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 1);
}

}  // namespace
}  // namespace pelvar
