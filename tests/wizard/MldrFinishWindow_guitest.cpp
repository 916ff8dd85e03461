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


// A close request sent as finishing starts is asked about while finishing works (its jobs
// run aside, the window answers), and No lets finishing go on to its last page. A pipe
// planted under the name of the backup finishing copies into the backups' folder is
// neither written through nor waited on: the copy makes a file of its own there.
TEST_F(MldrFinishWindowGui, ACloseRequestWhileFinishingWorksIsAnsweredAndNoPipeIsWrittenThrough) {
  const std::string pipe = dir_.File("zaloha/Pelvar.gbk");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> finishing{false};
  std::vector<std::string> asked;
  std::vector<std::string> other_boxes;
  std::unique_ptr<FinishWizard> w;
  const TDialogResponder previous = SetDialogResponder([&](const TDialogRequest& r) {
    const std::string text = AnsiToUtf8(r.Text);
    if (text.find("Probíhající krok sehrávání bude přerušen") != std::string::npos) {
      asked.push_back(finishing.load() ? "while finishing works" : "after finishing");
      return static_cast<int>(mrNo);
    }
    other_boxes.push_back(text);
    return r.DefaultResult != mrNone ? r.DefaultResult : static_cast<int>(mrOk);
  });
  w = PlayedWizard(dir_.Path(), marks_[0], marks_[1]);
  {
    TMldrMainQtView view(*w);
    QWidget* window = view.Window();
    Application()->ProcessMessages();
    QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
    finishing.store(true);
    w->Btn_FinallyClick();
    finishing.store(false);
    EXPECT_EQ(asked, std::vector<std::string>{"while finishing works"}) << ::testing::PrintToString(other_boxes);
    EXPECT_EQ(w->PageIndex(), 5) << ::testing::PrintToString(other_boxes);
    EXPECT_TRUE(view.Window()->isVisible());
    struct stat st {};
    EXPECT_FALSE(::lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe was left as it stood";
    w->SetView(nullptr);
  }
  w.reset();
  SetDialogResponder(previous);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}


// Finishing waits for the work it runs on threads of its own before the stations' results
// leave for their media; the window answers meanwhile: a close request sent once the last
// station's backup has begun is asked about while finishing works, and No lets finishing
// go on to its last page with main harmonised.
TEST_F(MldrFinishWindowGui, ACloseRequestWhileFinishingWaitsForItsBackupsIsAnswered) {
  std::atomic<bool> finishing{false};
  std::vector<std::string> asked;
  std::vector<std::string> other_boxes;
  std::unique_ptr<FinishWizard> w;
  CloseAtStations watch;
  const TDialogResponder previous = SetDialogResponder([&](const TDialogRequest& r) {
    const std::string text = AnsiToUtf8(r.Text);
    if (text.find("Probíhající krok sehrávání bude přerušen") != std::string::npos) {
      asked.push_back(finishing.load() ? "while finishing works" : "after finishing");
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
    watch.line = "PC2: Zálohování";
    w->SetView(&watch);
    Application()->ProcessMessages();
    finishing.store(true);
    w->Btn_FinallyClick();
    finishing.store(false);
    w->SetView(&view);
    EXPECT_TRUE(watch.closed);
    EXPECT_EQ(asked, std::vector<std::string>{"while finishing works"}) << ::testing::PrintToString(other_boxes);
    w->SetView(nullptr);
  }
  EXPECT_EQ(w->PageIndex(), 5) << ::testing::PrintToString(other_boxes);
  w.reset();
  SetDialogResponder(previous);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}

}  // namespace
}  // namespace pelvar::test
