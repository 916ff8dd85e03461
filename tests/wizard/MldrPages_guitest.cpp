// The wizard's pages in its Qt window offscreen, driven as a person drives them (keys
// typed into the window's widgets): what the window shows follows what is typed at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "platform/codepage.h"
#include "wizard/MldrMainView.h"
#include "wizard_double.h"
#include "wizard_qt_env.h"

namespace pelvar::test {
namespace mldrpages_guitest {

template <typename W>
W* Find(QWidget* window, const char* name) {
  W* w = window->findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

void Key(QWidget* w, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

void Type(QWidget* w, const QString& text) {
  for (const QChar c : text) Key(w, 0, QString(c));
}

using MldrPagesGui = WizardQtEnv;

// The first page is valid as soon as the path typed into the station's cell names an
// existing file: Next comes while the cell is still being edited (a person types the path
// and goes for Next). Escape takes the typed text back, in the form as in the cell.
TEST_F(MldrPagesGui, APathTypedIntoTheGridCountsWhileTheCellIsEdited) {
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  QWidget* w = view.Window();
  QApplication::setActiveWindow(w);
  auto* grid = Find<QTableWidget>(w, "SG_DataPaths");
  auto* next = Find<QPushButton>(w, "Btn_Next");
  WriteFile(dir_.File("st.gbk"), "x");
  grid->item(0, 0)->setText("PC1");
  grid->setFocus();
  grid->setCurrentCell(0, 1);
  grid->editItem(grid->item(0, 1));
  QApplication::processEvents();
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  Type(editor, QString::fromStdString(dir_.File("st.gbk")));
  form.TimerTimer();
  EXPECT_EQ(form.SG_DataPaths[1][1], dir_.File("st.gbk"));
  EXPECT_TRUE(next->isEnabled());

  // Escape: the cell keeps what it had, and so does the form.
  Key(editor, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(grid->item(0, 1)->text(), QString());
  EXPECT_EQ(form.SG_DataPaths[1][1], "");
  form.TimerTimer();
  EXPECT_FALSE(next->isEnabled());

  // Typed and left with Enter: the path stays.
  grid->editItem(grid->item(0, 1));
  QApplication::processEvents();
  editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  Type(editor, QString::fromStdString(dir_.File("st.gbk")));
  Key(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(grid->item(0, 1)->text().toStdString(), dir_.File("st.gbk"));
  EXPECT_EQ(form.SG_DataPaths[1][1], dir_.File("st.gbk"));
  form.TimerTimer();
  EXPECT_TRUE(next->isEnabled());
}

}  // namespace mldrpages_guitest
}  // namespace pelvar::test
