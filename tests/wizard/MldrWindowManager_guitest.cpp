// The wizard's windows under a real window manager (jwm on an X server of the test's
// own, window_manager.h), where the window manager and not the program decides what
// stands above what: every box the wizard shows while a step's progress window stands
// over the main window is above that window (the X server finds the box's own buttons
// at their places), and a stored maximised placement maximises the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/inifiles.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_strings.h"
#include "platform/registry.h"
#include "wizard/MldrMainView.h"
#include "wizard/PracujiView.h"
#include "window_manager.h"
#include "wizard_double.h"
#include "wizard_qt_env.h"

namespace pelvar::test {
namespace mldrwindowmanager_guitest {

QWidget* ShownWindow(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == name && top->isVisible()) return top;
  return nullptr;
}

// One box as the user met it.
struct Box {
  std::string text;
  bool over_progress = false;         // a progress window was shown beneath it
  bool meets_progress = false;        // the two overlap on the screen
  std::vector<std::string> covered;   // its buttons that another window hid
};

// The buttons of the modal box that the X server does not find at their places: what
// stands above them there is another window.
std::vector<std::string> CoveredButtons(QWidget* box) {
  std::vector<std::string> covered;
  for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
    if (!b->isVisible()) continue;
    QWidget* at = QApplication::widgetAt(b->mapToGlobal(b->rect().center()));
    if (at == nullptr || at->window() != box) covered.push_back(QStringToAnsi(b->text()));
  }
  return covered;
}

class MldrWindowManagerGui : public WizardQtEnv {};

// Preparation unpacks a station archive under its progress window; a close request then
// brings the close question, which must stand above that window (with the window
// manager's stacking, a box owned by the main window went under the progress window,
// which stays on top: no buttons, half its text hidden, and the step waiting for an
// answer). Every other box of the run (the notice before preparation, the search for
// the main database and its question) is checked the same way and answered with Cancel.
TEST_F(MldrWindowManagerGui, EveryBoxStandsAboveTheProgressWindow) {
  if (!UnderWindowManager()) return RunUnderWindowManager();
  WaitForWindowManager();
  // A station archive whose unpacking shows the progress window.
  WriteFile(dir_.File("Identifikace.txt"), "PC1");
  WriteFile(dir_.File("Pelvar.cb0"), std::string(200000, 'x'));
  const CommandResult z = RunCommand({"zip", "-j", "-q", dir_.File("stanice1.zip"), dir_.File("Identifikace.txt"),
                                      dir_.File("Pelvar.cb0")});
  ASSERT_EQ(z.exit_code, 0) << z.output;

  QPointer<QWidget> page;
  InstallQtWizardDialogs([&page]() -> QWidget* { return page.data(); });
  TestWizard form{AnsiString(ExeDir())};
  form.MakeDataModule();
  TMldrMainQtView view(form);
  page = view.Page();
  form.Show();
  form.FillStationGrid("PC1|" + dir_.File("stanice1.zip"));
  QApplication::processEvents();

  std::vector<Box> boxes;
  bool close_asked = false;
  QPointer<QWidget> handling;
  QElapsedTimer shown_for;
  QTimer close_request;
  close_request.setSingleShot(true);
  QObject::connect(&close_request, &QTimer::timeout, [&] {
    // As the user does it: a click on the main window's close button makes it the
    // active window first.
    view.Window()->activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (QApplication::activeWindow() != view.Window() && waited.elapsed() < 3000) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
    view.Window()->close();
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!close_asked && ShownWindow("frmPracuji") != nullptr) {
      // The user closes the main window while the step works.
      close_asked = true;
      close_request.start(0);
      return;
    }
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || !box->isVisible()) return;
    if (box != handling) {
      handling = box;
      shown_for.start();
    }
    // The window manager maps and stacks the box a moment after it is shown: it is
    // looked at until its buttons are its own, for at most three seconds.
    std::vector<std::string> covered = CoveredButtons(box);
    if (!covered.empty() && shown_for.elapsed() < 3000) return;
    Box seen;
    if (auto* m = qobject_cast<QMessageBox*>(box)) seen.text = QStringToAnsi(m->text());
    if (seen.text.empty()) seen.text = QStringToAnsi(box->windowTitle());
    for (const char* name : {"frmPracuji", "frmPracujiMemo"}) {
      if (QWidget* progress = ShownWindow(name)) {
        seen.over_progress = true;
        seen.meets_progress = seen.meets_progress || progress->frameGeometry().intersects(box->frameGeometry());
      }
    }
    seen.covered = covered;
    boxes.push_back(seen);
    handling = nullptr;
    if (auto* d = qobject_cast<QDialog*>(box)) d->reject();
  });
  watch.start(20);
  form.Btn_NextClick();
  watch.stop();

  ASSERT_TRUE(close_asked) << "the progress window never showed";
  bool question_met = false;
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.text);
    EXPECT_TRUE(b.covered.empty()) << "hidden buttons: " << ::testing::PrintToString(b.covered);
    if (b.text.find(CZ("Ukončit průvodce?")) != std::string::npos) {
      question_met = true;
      EXPECT_TRUE(b.over_progress);
      EXPECT_TRUE(b.meets_progress) << "the question did not stand where the progress window is";
    }
  }
  EXPECT_TRUE(question_met) << ::testing::PrintToString(boxes.size());
  SetPracujiViewFactory({});
  SetOpenDialogResponder({});
  SetFolderChooser({});
}

// "ShowCmd" 3 in the stored placement shows the window maximised: it takes the screen,
// not its designed size; "ShowCmd" 1 shows it at that size.
TEST_F(MldrWindowManagerGui, StoredMaximisedPlacementMaximisesTheWindow) {
  if (!UnderWindowManager()) return RunUnderWindowManager();
  WaitForWindowManager();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    int show_cmd;
    bool maximised;
  } cases[] = {{3, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.show_cmd);
    {
      TRegIniFile reg("Software\\Brontek\\Pelvar");
      reg.WriteInteger("Wizard", "ShowCmd", c.show_cmd);
    }
    TestWizard form{AnsiString(ExeDir())};
    TMldrMainQtView view(form);
    form.Show();
    QWidget* w = view.Window();
    QElapsedTimer waited;
    waited.start();
    // The window manager answers the request a moment later.
    const auto fills = [&] { return w->frameGeometry().width() >= screen.width() - 2; };
    while (fills() != c.maximised && waited.elapsed() < 5000) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
    if (c.maximised) {
      EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
      EXPECT_GE(w->frameGeometry().width(), screen.width() - 2);
      EXPECT_GE(w->frameGeometry().height(), screen.height() - 2);
    } else {
      EXPECT_EQ(w->size(), QSize(560, 420));
    }
    ASSERT_TRUE(form.CloseRequested());
  }
}

}  // namespace mldrwindowmanager_guitest
}  // namespace pelvar::test
