// Finishing through the wizard's Qt window (offscreen) against a generated practice in
// the in-process engine: a close request of the window system that arrives while a
// station's original tables are copied back is answered while that copy still runs (the
// wizard's question comes before the copy-back of the table ends), and the answer No is
// honoured: finishing goes on to the last page with the harmonised main database. The
// same while a whole file is copied (the harmonised backup into the backups' folder,
// whose target here is a pipe the test holds until the question has come), and while
// finishing waits for the stations' backups and the harmonised backup's check, made on
// threads of their own (the harmonised backup written into a pipe the test holds).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_application.h"
#include "wizard/MldrMainView.h"
#include "wizard/PracujiView.h"
#include "finish_fixture.h"
#include "finish_window_fixture.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// Passes every change on to the window; once finishing shows `step`, the window system
// gets a close request for the window (queued for the window as the window manager's
// close is).
class CloseAtStep : public TMldrMainView {
 public:
  TMldrMainView* window_view = nullptr;
  QWidget* window = nullptr;
  std::string step;
  std::string closed_at;
  void Update(const TFrmMldrMain& form) override {
    if (window_view) window_view->Update(form);
    if (closed_at.empty() && AnsiToUtf8(form.L_Dokonceni) == step) {
      closed_at = step;
      QMetaObject::invokeMethod(window, [w = window] { w->close(); }, Qt::QueuedConnection);
    }
  }
};

// Passes every change on to the window; once the stations' lines of finishing show
// `line` (a station's work on a thread of its own begun), the window system gets a close
// request for the window.
class CloseAtStations : public TMldrMainView {
 public:
  TMldrMainView* window_view = nullptr;
  QWidget* window = nullptr;
  std::string line;
  bool closed = false;
  std::atomic<bool> sent{false};
  void Update(const TFrmMldrMain& form) override {
    if (window_view) window_view->Update(form);
    if (!closed && AnsiToUtf8(form.L_DokonceniStanice).find(line) != std::string::npos) {
      closed = true;
      sent.store(true);
      QMetaObject::invokeMethod(window, [w = window] { w->close(); }, Qt::QueuedConnection);
    }
  }
};

class MldrFinishWindowGui : public FinishWindowGuiTest<MldrFinishWindowGui> {
 public:
  static constexpr const char* kPracticeName = "pelvar-finish-window";
};

TEST_F(MldrFinishWindowGui, ACloseRequestDuringTheCopyBackIsAnsweredAtOnce) {
  // The version table: every station database has its rows.
  const std::string step = "Kopie původní tabulky : VERZE do sehrané databáze. (7 z 13)";
  std::vector<std::string> asked_during;
  std::vector<std::string> other_boxes;
  CloseAtStep watch;
  std::unique_ptr<FinishWizard> w;
  const TDialogResponder previous = SetDialogResponder([&](const TDialogRequest& r) {
    const std::string text = AnsiToUtf8(r.Text);
    if (text.find("Probíhající krok sehrávání bude přerušen") != std::string::npos) {
      asked_during.push_back(AnsiToUtf8(w->L_Dokonceni));
      return static_cast<int>(mrNo);
    }
    other_boxes.push_back(text);
    return r.DefaultResult != mrNone ? r.DefaultResult : static_cast<int>(mrOk);
  });
  w = PlayedWizard(dir_.Path(), marks_[0], marks_[1]);
  {
    TMldrMainQtView view(*w);
    watch.window_view = &view;
    watch.window = view.Window();
    watch.step = step;
    w->SetView(&watch);
    Application()->ProcessMessages();
    ASSERT_TRUE(view.Window()->isVisible());
    w->Btn_FinallyClick();
    w->SetView(&view);
    EXPECT_EQ(watch.closed_at, step);
    // Asked once, while the table was still being copied; No: finishing went on.
    EXPECT_EQ(asked_during, std::vector<std::string>{step}) << ::testing::PrintToString(other_boxes);
    EXPECT_EQ(w->PageIndex(), 5) << ::testing::PrintToString(other_boxes);
    EXPECT_TRUE(view.Window()->isVisible());
    w->SetView(nullptr);
  }
  w.reset();
  SetDialogResponder(previous);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}


// The harmonised backup is copied into the backups' folder while finishing ends; the
// copy's target is a pipe here, which the test opens (the copy has begun once it is
// open) and reads only after the wizard has asked about a close request sent then, or,
// so that the old way cannot hang the test, after two minutes. The question comes
// while the copy is held, and No lets finishing go on to its last page (the copy into a
// pipe is no backup: the rotation says so and the run ends without it).
TEST_F(MldrFinishWindowGui, ACloseRequestWhileAFileIsCopiedIsAnsweredDuringTheCopy) {
  const std::string pipe = dir_.File("zaloha/Pelvar.gbk");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> answered{false}, drained{false};
  std::vector<std::string> asked_while_held;
  std::vector<std::string> other_boxes;
  std::unique_ptr<FinishWizard> w;
  QWidget* window = nullptr;
  const TDialogResponder previous = SetDialogResponder([&](const TDialogRequest& r) {
    const std::string text = AnsiToUtf8(r.Text);
    if (text.find("Probíhající krok sehrávání bude přerušen") != std::string::npos) {
      asked_while_held.push_back(drained.load() ? "after the copy" : "during the copy");
      answered.store(true);
      return static_cast<int>(mrNo);
    }
    other_boxes.push_back(text);
    return r.DefaultResult != mrNone ? r.DefaultResult : static_cast<int>(mrOk);
  });
  // The other side of the pipe: open once the copy opens it, then a close request.
  std::thread reader([&] {
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
    for (int i = 0; i < 1200 && !answered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drained.store(true);
    char buffer[65536];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  });
  w = PlayedWizard(dir_.Path(), marks_[0], marks_[1]);
  {
    TMldrMainQtView view(*w);
    window = view.Window();
    Application()->ProcessMessages();
    w->Btn_FinallyClick();
    if (!drained.load()) {
      // Finishing ended before it copied (a failure): the reader is let go.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_EQ(asked_while_held, std::vector<std::string>{"during the copy"}) << ::testing::PrintToString(other_boxes);
    EXPECT_EQ(w->PageIndex(), 5) << ::testing::PrintToString(other_boxes);
    EXPECT_TRUE(view.Window()->isVisible());
    w->SetView(nullptr);
  }
  w.reset();
  SetDialogResponder(previous);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}


// Finishing waits for the work it runs on threads of its own before the stations' results
// leave for their media; the window answers meanwhile. The harmonised backup is written
// into a pipe here, which the test reads only after the wizard has asked about a close
// request sent once the last station's backup has begun (or, so that the old way cannot
// hang the test, two minutes after that request); the backup read is then handed to its check
// restore through the same pipe, which may or may not take it.
TEST_F(MldrFinishWindowGui, ACloseRequestWhileFinishingWaitsForItsBackupsIsAnswered) {
  const std::string pipe = dir_.File("MAINDATA/Pelvar.gbk");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A reader that stops reading makes a write into the pipe fail, not end the test.
  struct IgnorePipeSignal {
    void (*before)(int) = ::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipeSignal() { ::signal(SIGPIPE, before); }
  } ignore_pipe_signal;
  std::atomic<bool> answered{false}, drained{false}, over{false};
  std::vector<std::string> asked;
  std::vector<std::string> other_boxes;
  std::unique_ptr<FinishWizard> w;
  CloseAtStations watch;
  const TDialogResponder previous = SetDialogResponder([&](const TDialogRequest& r) {
    const std::string text = AnsiToUtf8(r.Text);
    if (text.find("Probíhající krok sehrávání bude přerušen") != std::string::npos) {
      asked.push_back(drained.load() ? "after the backup" : "while the backup was held");
      answered.store(true);
      return static_cast<int>(mrNo);
    }
    other_boxes.push_back(text);
    return r.DefaultResult != mrNone ? r.DefaultResult : static_cast<int>(mrOk);
  });
  std::thread reader([&] {
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Held until the close request has gone and been asked about (two minutes at most
    // from the request on).
    while (!watch.sent.load() && !over.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 1200 && !answered.load() && !over.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drained.store(true);
    std::string backup;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) backup.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // The check restore reads the backup from the same place (each time it opens it).
    while (!over.load()) {
      const int out = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (out < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      ::fcntl(out, F_SETFL, 0);
      for (size_t at = 0; at < backup.size();) {
        const ssize_t n = ::write(out, backup.data() + at, backup.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(out);
    }
  });
  w = PlayedWizard(dir_.Path(), marks_[0], marks_[1]);
  {
    TMldrMainQtView view(*w);
    watch.window_view = &view;
    watch.window = view.Window();
    watch.line = "PC2: Zálohování";
    w->SetView(&watch);
    Application()->ProcessMessages();
    w->Btn_FinallyClick();
    over.store(true);
    // A reader still waiting for the backup to begin is let go.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    reader.join();
    w->SetView(&view);
    EXPECT_TRUE(watch.closed);
    EXPECT_EQ(asked, std::vector<std::string>{"while the backup was held"}) << ::testing::PrintToString(other_boxes);
    w->SetView(nullptr);
  }
  // No: finishing went on. A backup that went through a pipe may not restore in its
  // check; then finishing stops there, says so and leaves main as it was.
  const int page = w->PageIndex();
  w.reset();
  SetDialogResponder(previous);
  const std::string harmonised =
      QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;");
  if (page == 5) {
    EXPECT_EQ(harmonised, "1");
  } else {
    EXPECT_EQ(page, 4);
    EXPECT_EQ(harmonised, "0");
    ASSERT_FALSE(other_boxes.empty());
    EXPECT_EQ(other_boxes.back().rfind("Dokončení sehrávání bylo přerušeno při zálohování sehrané databáze", 0), 0u)
        << other_boxes.back();
  }
}

}  // namespace
}  // namespace pelvar::test
