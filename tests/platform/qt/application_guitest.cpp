#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_strings.h"
#include "platform/screen.h"

namespace pelvar {
namespace {

// One Qt application for the whole test program, as main() of the program has it.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<TQtApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "guitest";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TQtApplication> app_;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Window : public TMessageTarget {
 public:
  std::function<void(TMessage&)> on_message;
  void WndProc(TMessage& m) override {
    if (on_message) on_message(m);
  }
};

// The same order as headless: messages (also those posted meanwhile), then due timers,
// then what a timer posted; nothing of a handler's own posts inside it unless it pumps.
TEST(QtApplication, PostedMessagesAndTimerFireInDocumentedOrderAroundNestedPump) {
  TTestClock clock;
  std::vector<std::string> log;
  Window w;
  TTimer timer;
  timer.SetInterval(100);
  timer.SetOnTimer([&](TObject*) {
    log.push_back("T");
    PostMessage(w.Handle(), WM_USER + 4, 0, 0);
  });
  w.on_message = [&](TMessage& m) {
    switch (m.Msg - WM_USER) {
      case 0:
        log.push_back("A-begin");
        PostMessage(w.Handle(), WM_USER + 1, 0, 0);
        PostMessage(w.Handle(), WM_USER + 2, 0, 0);
        clock.Advance(100);
        Application()->ProcessMessages();
        log.push_back("A-end");
        break;
      case 1:
        log.push_back("B");
        PostMessage(w.Handle(), WM_USER + 3, 0, 0);
        break;
      case 2: log.push_back("C"); break;
      case 3: log.push_back("E"); break;
      case 4: log.push_back("D"); break;
    }
  };
  PostMessage(w.Handle(), WM_USER + 0, 0, 0);
  Application()->ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"A-begin", "B", "C", "E", "T", "D", "A-end"}));
}

// The real loop (QApplication::exec) on the real clock: the single-shot QTimer wakes
// it for timers, the custom posted event for messages, also from another thread.
TEST(QtApplication, RunDrivesTimersAndMessagesFromOtherThreads) {
  if (Application()->Terminated())
    GTEST_SKIP() << "Terminate is final: an earlier run in this process ended the application";
  int ticks = 0;
  std::vector<WPARAM> got;
  Window w;
  w.on_message = [&](TMessage& m) { got.push_back(m.WParam); };
  TTimer timer;
  timer.SetInterval(5);
  std::thread producer;
  timer.SetOnTimer([&](TObject*) {
    if (++ticks == 1)
      producer = std::thread([&] {
        for (WPARAM i = 0; i < 50; ++i) PostMessage(w.Handle(), WM_USER, i, 0);
        PostMessage(w.Handle(), WM_USER, 999, 0);
      });
    if (!got.empty() && got.back() == 999 && ticks >= 3) Application()->Terminate();
  });
  PostMessage(w.Handle(), WM_USER, 1000, 0);  // delivered once the loop runs
  Application()->Run();
  if (producer.joinable()) producer.join();
  ASSERT_EQ(got.size(), 52u);
  EXPECT_EQ(got[0], 1000u);
  for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(got[i + 1], i);
  EXPECT_GE(ticks, 3);
}

// A real message box, answered by the test the way a user would: clicking "Ano".
TEST(QtApplication, MessageBoxIsShownWithCzechButtonsAndAnswered) {
  QString title, text;
  QStringList buttons;
  bool default_is_yes = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    title = box->windowTitle();
    text = box->text();
    QAbstractButton* yes = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      buttons << b->text().remove('&');
      if (b->text().remove('&') == QString::fromUtf8("Ano")) yes = b;
    }
    default_is_yes = box->defaultButton() == yes;
    ASSERT_NE(yes, nullptr);
    yes->click();
  });
  poll.start();
  const int result = MessageDlg(CZ("Přepsat soubor „Import.txt“?"), mtConfirmation, mbYesNoCancel);
  EXPECT_EQ(result, mrYes);
  EXPECT_EQ(title, QString::fromUtf8("Potvrzení"));
  EXPECT_EQ(text, QString::fromUtf8("Přepsat soubor „Import.txt“?"));
  EXPECT_EQ(buttons, (QStringList{"Ano", "Ne", "Storno"}));
  EXPECT_TRUE(default_is_yes);

  // Closed with Escape: what closing gives.
  QTimer::singleShot(10, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
  });
  EXPECT_EQ(MessageBox(CZ("Pokračovat?"), CZ("Dotaz"), MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
}

// A box belongs to the topmost shown window of the program, as a window manager keeps a
// dialog above the window it belongs to: a window that stays on top (the progress window
// of a step) while one is shown, and the box then stays on top itself; the active window
// otherwise.
TEST(QtApplication, MessageBoxBelongsToTheTopmostWindowAndStaysOnTopWithIt) {
  QWidget main;
  main.setObjectName("main");
  main.show();
  QWidget progress(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  progress.setObjectName("progress");
  for (const bool progress_shown : {true, false}) {
    SCOPED_TRACE(progress_shown ? "over a progress window" : "over the main window");
    progress.setVisible(progress_shown);
    QApplication::setActiveWindow(&main);
    QString owner = "(none)";
    bool on_top = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll.stop();
      if (box->parentWidget()) owner = box->parentWidget()->objectName();
      on_top = (box->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
      box->reject();
    });
    poll.start();
    MessageDlg(CZ("Ukončit průvodce?"), mtWarning, {mbYes, mbNo}, 0, mbNo);
    EXPECT_EQ(owner.toStdString(), progress_shown ? "progress" : "main");
    EXPECT_EQ(on_top, progress_shown);
  }
}

// The screen's cursor is the override cursor: the first busy cursor at once, then the
// screen's cursor once it has stayed the same for a moment, so that busy and yielding
// sections in quick succession (a statement after a statement) keep one busy cursor
// instead of flashing it, and the arrow comes back after the last.
TEST(QtApplication, ScreenCursorBecomesTheOverrideCursor) {
  // Runs the event loop until the override cursor is as expected (at most 10 s).
  const auto settles_to = [](int shape) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto now = [] { return QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1; };
    while (now() != shape && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return now() == shape;
  };
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  Screen()->SetCursor(crSQLWait);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  const QCursor* busy = QApplication::overrideCursor();
  for (int i = 0; i < 3; ++i) {
    for (TCursor c : {crDefault, crAppStart, crDefault, crSQLWait}) {
      Screen()->SetCursor(c);
      ASSERT_EQ(QApplication::overrideCursor(), busy);
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor) << "still the first busy cursor";
    }
  }
  Screen()->SetCursor(crAppStart);
  EXPECT_TRUE(settles_to(Qt::BusyCursor));
  Screen()->SetCursor(crDefault);
  EXPECT_TRUE(settles_to(-1)) << "the arrow";
}

// A label on the screen, painted once, and what each paint of it showed from then on.
class ShownLabel : public QObject {
 public:
  ShownLabel() : label(QStringLiteral("start")) {
    label.resize(200, 30);
    label.show();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);  // its first paint
    label.installEventFilter(this);
  }
  QString Last() const { return texts.empty() ? QString() : texts.back(); }
  QLabel label;
  std::vector<QString> texts;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == &label && e->type() == QEvent::Paint) texts.push_back(label.text());
    return false;
  }
};

// A work loop that changes a label row by row and processes messages on its pace has the
// window painted ten times a second, while a message posted meanwhile is still handled at
// the loop's next call; the label's last text is painted once the loop has ended.
TEST(QtApplication, AWorkLoopsWindowIsPaintedTenTimesASecondAndItsLastStateAfterIt) {
  ShownLabel shown;
  QLabel& label = shown.label;
  TTestClock clock;
  Window w;
  std::vector<uint64_t> handled;  // when each posted message was handled, on the clock
  w.on_message = [&](TMessage&) { handled.push_back(clock.Now()); };
  constexpr int kRows = 200;      // 5 ms each: a second of the clock
  TPace pace;
  for (int row = 0; row < kRows; ++row) {
    label.setText(QString::number(row));
    if (row % 50 == 10) PostMessage(w.Handle(), WM_USER, 0, 0);
    clock.Advance(5);
    if (pace.Due()) Application()->ProcessMessages();
  }
  const uint64_t loop_ms = kRows * 5;
  EXPECT_LE(shown.texts.size(), loop_ms / kPaintIntervalMs + 1) << "painted more often than ten times a second";
  EXPECT_GE(shown.texts.size(), loop_ms / kPaintIntervalMs / 2) << "the progress is shown as the loop goes";
  ASSERT_EQ(handled.size(), 4u);
  for (uint64_t at : handled) EXPECT_LE(at % 250, 55u + TPace::kIntervalMs) << "handled at the loop's next call";
  // The loop is over; the program's loop runs on: the held paint is made.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (shown.Last() != QString::number(kRows - 1) &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_FALSE(shown.texts.empty());
  EXPECT_EQ(shown.texts.back(), QString::number(kRows - 1));
}

// Work announced inside a work loop's paint interval (a new caption before a statement
// that holds the loop) is painted at once when asked so; a plain repaint waits its turn.
TEST(QtApplication, RepaintAtOnceIsPaintedWithinAWorkLoopsInterval) {
  ShownLabel shown;
  QLabel& label = shown.label;
  TTestClock clock;
  Window w;
  std::vector<QString> painted_by_then;
  w.on_message = [&](TMessage&) {  // handled inside the loop's call, as a step the loop starts
    label.setText(QStringLiteral("rows"));
    Application()->ProcessMessages();  // painted: the interval's first pass
    label.setText(QStringLiteral("held"));
    label.repaint();
    painted_by_then.push_back(shown.Last());
    label.setText(QStringLiteral("caption"));
    RepaintAtOnce(&label);
    painted_by_then.push_back(shown.Last());
  };
  PostMessage(w.Handle(), WM_USER, 0, 0);
  Application()->ProcessMessages();
  EXPECT_EQ(painted_by_then, (std::vector<QString>{QStringLiteral("rows"), QStringLiteral("caption")}));
}

// A repaint held by a work loop is made while a box the loop's step brings up waits for
// its answer, not only once the box has gone.
TEST(QtApplication, AHeldRepaintIsMadeWhileAModalBoxIsUp) {
  ShownLabel shown;
  QLabel& label = shown.label;
  TTestClock clock;
  Window w;
  QString painted_under_the_box;
  w.on_message = [&](TMessage&) {  // handled inside the loop's call, as a step the loop starts
    label.setText(QStringLiteral("rows"));
    Application()->ProcessMessages();  // painted: the interval's first pass
    label.setText(QStringLiteral("last row"));
    Application()->ProcessMessages();  // held: the interval is not over
    ASSERT_EQ(shown.Last(), QStringLiteral("rows"));
    QTimer poll;
    poll.setInterval(10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || (shown.Last() != QStringLiteral("last row") && std::chrono::steady_clock::now() < deadline)) return;
      poll.stop();
      painted_under_the_box = shown.Last();
      box->reject();
    });
    poll.start();
    MessageDlg(CZ("Přerušit?"), mtConfirmation, mbOKCancel);
  };
  PostMessage(w.Handle(), WM_USER, 0, 0);
  Application()->ProcessMessages();
  EXPECT_EQ(painted_under_the_box, QStringLiteral("last row"));
}

TEST(QtApplication, TextConvertsBetweenWindows1250AndQString) {
  const char* utf8 = "Příliš žluťoučký kůň úpěl ďábelské ódy – „Š“";
  const QString q = AnsiToQString(CZ(utf8));
  EXPECT_EQ(q, QString::fromUtf8(utf8));
  EXPECT_EQ(QStringToAnsi(q), CZ(utf8));
  EXPECT_EQ(QStringToAnsi(QString::fromUtf8("日本")), "??");
}

}  // namespace
}  // namespace pelvar
