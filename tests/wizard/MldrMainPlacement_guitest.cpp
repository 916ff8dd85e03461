// Where the user puts the wizard's window is where it stays and where it comes back: the
// window's moves reach the form, the form's updates keep the window where it is, and the
// position saved when the window closes is the one the user chose; the form places the
// window on the real screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "platform/inifiles.h"
#include "platform/qt/qt_application.h"
#include "platform/registry.h"
#include "wizard/MldrMainView.h"
#include "wizard_double.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

class MldrPlacementGui : public WizardEnv {};

TEST_F(MldrPlacementGui, AWindowMovedByTheUserStaysThereAndIsSavedThere) {
  int argc = 1;
  char name[] = "guitest";
  char* argv[] = {name, nullptr};
  TQtApplication app(argc, argv);
  const AnsiString exe_dir(dir_.Path() + "/");
  const struct {
    int x, y;
  } moves[] = {{40, 30}, {300, 200}};
  for (const auto& to : moves) {
    {
      TestWizard form{exe_dir};
      TMldrMainQtView view(form);
      form.Show();
      QWidget* w = view.Window();
      w->move(to.x, to.y);  // as the user drags it
      QApplication::processEvents();
      EXPECT_EQ(form.Left(), to.x);
      EXPECT_EQ(form.Top(), to.y);
      form.Changed();  // what the timer does every 200 ms
      QApplication::processEvents();
      EXPECT_EQ(w->pos(), QPoint(to.x, to.y));
      ASSERT_TRUE(form.CloseRequested());
    }
    TRegIniFile reg("Software\\Brontek\\Pelvar");
    EXPECT_EQ(reg.ReadString("Wizard", "NormPos", ""),
              Format("%d,%d,%d,%d", {to.x, to.y, to.x + 560, to.y + 420}));
    // The next start comes back there.
    TestWizard again{exe_dir};
    TMldrMainQtView view(again);
    again.Show();
    QApplication::processEvents();
    EXPECT_EQ(view.Window()->pos(), QPoint(to.x, to.y));
  }
}

// The form knows the real screen: the first start centres the window on it, and the
// placement is stored under that screen's size.
TEST_F(MldrPlacementGui, TheWindowIsCentredOnTheRealScreen) {
  int argc = 1;
  char name[] = "guitest";
  char* argv[] = {name, nullptr};
  TQtApplication app(argc, argv);
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QSize size = screen->geometry().size();
  {
    TestWizard form{AnsiString(dir_.Path() + "/")};
    TMldrMainQtView view(form);
    form.Show();
    QApplication::processEvents();
    EXPECT_EQ(view.Window()->pos(), QPoint((size.width() - 560) / 2, (size.height() - 420) / 2));
    ASSERT_TRUE(form.CloseRequested());
  }
  TRegIniFile reg("Software\\Brontek\\Pelvar");
  EXPECT_NE(reg.ReadString("Wizard", Format("NormPos(%dx%d)", {size.width(), size.height()}), ""),
            "");
  EXPECT_EQ(reg.ReadString("Wizard", "PixelsPerInch", ""),
            IntToStr(qRound(screen->logicalDotsPerInch())));
}

// The window state is the real window's: a window the user minimised is stored as
// minimised ("ShowCmd" 2) with its normal place, and a stored state is given to the window when it shows (1, 5,
// 9 normal; 2, 6, 7 minimised; 3 maximised).
TEST_F(MldrPlacementGui, TheWindowStateIsTheRealWindowsBothWays) {
  int argc = 1;
  char name[] = "guitest";
  char* argv[] = {name, nullptr};
  TQtApplication app(argc, argv);
  const AnsiString exe_dir(dir_.Path() + "/");
  const struct {
    Qt::WindowState user;
    int stored;
  } saved[] = {{Qt::WindowMinimized, 2}, {Qt::WindowMaximized, 3}, {Qt::WindowNoState, 1}};
  for (const auto& c : saved) {
    SCOPED_TRACE(c.stored);
    QPoint normal;
    {
      TestWizard form{exe_dir};
      TMldrMainQtView view(form);
      form.Show();
      QApplication::processEvents();
      normal = QPoint(form.Left(), form.Top());
      view.Window()->setWindowState(c.user);  // as the user leaves it
      QApplication::processEvents();
      form.Changed();  // the timer's update keeps it so
      QApplication::processEvents();
      EXPECT_EQ(view.Window()->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized),
                Qt::WindowStates(c.user));
      ASSERT_TRUE(form.CloseRequested());
    }
    TRegIniFile reg("Software\\Brontek\\Pelvar");
    EXPECT_EQ(reg.ReadInteger("Wizard", "ShowCmd", -1), c.stored);
    // The normal place stays the one the window had before.
    EXPECT_EQ(reg.ReadString("Wizard", "NormPos", ""),
              Format("%d,%d,%d,%d", {normal.x(), normal.y(), normal.x() + 560, normal.y() + 420}));
  }
  const struct {
    int stored;
    Qt::WindowStates shown;
  } restored[] = {{1, Qt::WindowNoState},      {5, Qt::WindowNoState},      {9, Qt::WindowNoState},
                  {2, Qt::WindowMinimized},    {6, Qt::WindowMinimized},    {7, Qt::WindowMinimized},
                  {3, Qt::WindowMaximized}};
  for (const auto& c : restored) {
    SCOPED_TRACE(c.stored);
    {
      TRegIniFile reg("Software\\Brontek\\Pelvar");
      reg.WriteInteger("Wizard", "ShowCmd", c.stored);
    }
    TestWizard form{exe_dir};
    TMldrMainQtView view(form);
    form.Show();
    QApplication::processEvents();
    EXPECT_TRUE(view.Window()->isVisible());
    EXPECT_EQ(view.Window()->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), c.shown);
    ASSERT_TRUE(form.CloseRequested());
  }
}

}  // namespace
}  // namespace pelvar::test
