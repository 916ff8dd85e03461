// A step the user starts with a real click on the wizard's window answers a close request
// the window manager sends while it runs: the question comes during the step, as it does
// for a step the wizard starts by itself. Only the window system's own events show this,
// so the window runs on an X server of the test's own (Xvfb), and the click and the close
// request go to it through the X server as a mouse and a window manager send them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "wizard/MldrMainView.h"
#include "wizard_qt_env.h"

namespace pelvar::test {
namespace {

using Clock = std::chrono::steady_clock;

// Xvfb on a display it chooses itself; DISPLAY names it while the server runs.
class XServer {
 public:
  bool Start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string display;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (pid_ < 0 || display.empty()) return false;
    const char* old = std::getenv("DISPLAY");
    had_display_ = old != nullptr;
    if (old) old_display_ = old;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (had_display_) {
      ::setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  pid_t pid_ = -1;
  bool had_display_ = false;
  std::string old_display_;
};

// A client of the X server beside the program: a mouse click and a window manager's close.
class XClient {
 public:
  XClient() : c_(xcb_connect(nullptr, nullptr)) {}
  ~XClient() { xcb_disconnect(c_); }
  bool Ok() const { return !xcb_connection_has_error(c_); }

  void Click(uint32_t window, int x, int y) {
    for (const uint8_t type : {uint8_t{XCB_BUTTON_PRESS}, uint8_t{XCB_BUTTON_RELEASE}}) {
      xcb_button_press_event_t ev{};
      ev.response_type = type;
      ev.detail = 1;  // the left button
      ev.time = XCB_CURRENT_TIME;
      ev.root = Screen()->root;
      ev.event = window;
      ev.event_x = static_cast<int16_t>(x);
      ev.event_y = static_cast<int16_t>(y);
      ev.same_screen = 1;
      ev.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
      xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    }
    xcb_flush(c_);
  }

  void Close(uint32_t window) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = Atom("WM_PROTOCOLS");
    ev.data.data32[0] = Atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

 private:
  xcb_screen_t* Screen() { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
  }
  xcb_connection_t* c_;
};

// The play-in of a station stands in for a step that processes messages as it works.
class StepWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  ~StepWizard() override { BeforeDestruction(); }
  std::function<void()> step;

 protected:
  bool RunStation(int32_t) override {
    if (step) step();
    return true;
  }
};

class MldrStepClickGui : public WizardQtEnv {
 protected:
  void SetUp() override {
    if (!x_.Start()) {
      if (std::getenv("CI")) FAIL() << "Xvfb cannot be started";
      GTEST_SKIP() << "Xvfb cannot be started (install xvfb)";
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform) old_platform_ = platform;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    WizardQtEnv::SetUp();
  }
  void TearDown() override {
    WizardQtEnv::TearDown();
    if (old_platform_.empty()) {
      ::unsetenv("QT_QPA_PLATFORM");
    } else {
      ::setenv("QT_QPA_PLATFORM", old_platform_.c_str(), 1);
    }
  }
  // Processes the window's events until `done` or the time is up (real time: the X server
  // works beside the test).
  static bool Until(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }

  XServer x_;
  std::string old_platform_;
};

TEST_F(MldrStepClickGui, AStepStartedByAClickAnswersACloseRequest) {
  int asked = 0;
  bool asked_in_step = false, in_step = false;
  const TDialogResponder previous = SetDialogResponder([&](const TDialogRequest& r) {
    if (AnsiToUtf8(r.Text).find("Probíhající krok sehrávání bude přerušen") != std::string::npos) {
      ++asked;
      asked_in_step = in_step;
      return static_cast<int>(mrNo);
    }
    return r.DefaultResult != mrNone ? r.DefaultResult : static_cast<int>(mrOk);
  });
  {
    StepWizard form{AnsiString(ExeDir())};
    form.MakeDataModule();
    TMldrMainQtView view(form);
    QWidget* window = view.Window();
    form.Show();
    form.SetPageIndex(2);
    form.Btn_Start.Visible = true;
    form.Btn_Start.Enabled = true;
    form.Changed();
    ASSERT_TRUE(Until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10000));
    auto* start = window->findChild<QPushButton*>("Btn_Start");
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isVisible() && start->isEnabled());
    const auto xid = static_cast<uint32_t>(window->winId());
    XClient x;
    ASSERT_TRUE(x.Ok());
    // The step: the window manager asks the window to close, and the step works on,
    // processing messages as the play-in does, until the question came (or long after).
    bool stepped = false;
    form.step = [&] {
      stepped = true;
      in_step = true;
      x.Close(xid);
      const auto end = Clock::now() + std::chrono::seconds(5);
      while (asked == 0 && Clock::now() < end) Application()->ProcessMessages();
      in_step = false;
    };
    const QPoint at = start->mapTo(window, start->rect().center());
    x.Click(xid, at.x(), at.y());
    EXPECT_TRUE(Until([&] { return stepped && !in_step; }, 15000)) << "the click started no step";
    EXPECT_EQ(form.PageIndex(), 3);
    // Whatever came after the step (a close left waiting until then would end the run):
    // the question came while the step ran, and once.
    Until([] { return false; }, 200);
    EXPECT_TRUE(asked_in_step) << "the close request was not taken up while the step ran";
    EXPECT_EQ(asked, 1);
  }
  SetDialogResponder(previous);
}

}  // namespace
}  // namespace pelvar::test
