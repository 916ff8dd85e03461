// A test that needs a real window manager (stacking, maximising): the test program
// starts an X server of its own (Xvfb) with a small window manager (jwm) on it and runs
// the same test again in a child process on that display through Qt's xcb platform;
// the child's failures are the test's. The window manager decides where every window
// stands, as on a user's desktop, and QApplication::widgetAt asks the X server which
// window is really topmost at a point.
//
//   TEST_F(Suite, Name) {
//     if (!UnderWindowManager()) return RunUnderWindowManager();
//     WaitForWindowManager();
//     ... the test, in the child ...
//   }
//
// Without Xvfb or jwm the test is skipped, and fails in CI (scripts/deps.sh installs both).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process.h"

namespace pelvar::test {

inline constexpr const char* kUnderWindowManager = "PELVAR_UNDER_WINDOW_MANAGER";

// True in the child that runs under the window manager.
inline bool UnderWindowManager() { return std::getenv(kUnderWindowManager) != nullptr; }

namespace window_manager_detail {

// A program of the test's own, ended (SIGTERM, then collected) when the object goes.
class OwnProcess {
 public:
  OwnProcess() = default;
  ~OwnProcess() { Stop(); }
  OwnProcess(const OwnProcess&) = delete;
  OwnProcess& operator=(const OwnProcess&) = delete;
  // keep_fd: a descriptor the program inherits (-1 none); its output goes to /dev/null.
  bool Start(const std::vector<std::string>& argv, int keep_fd = -1) {
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return true;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace window_manager_detail

// In the test program: runs the current test again in a child under Xvfb and jwm.
inline void RunUnderWindowManager() {
  using window_manager_detail::OwnProcess;
  if (!HaveProgram("Xvfb") || !HaveProgram("jwm")) {
    if (InCI()) FAIL() << "Xvfb and jwm are needed for this test (scripts/deps.sh installs them)";
    GTEST_SKIP() << "Xvfb or jwm is missing: apt-get install xvfb jwm";
  }
  TempDir dir("pelvar-wm");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  OwnProcess x_server;
  ASSERT_TRUE(x_server.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset"},
                             fds[1]));
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;
  // No panel, no menus, no programs of its own: only the windows.
  const std::string config = dir.File("jwmrc");
  WriteFile(config, "<?xml version=\"1.0\"?>\n<JWM>\n</JWM>\n");
  OwnProcess window_manager;
  ASSERT_TRUE(window_manager.Start({"jwm", "-display", display, "-f", config}));
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string runtime = dir.File("runtime");
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const CommandResult r =
      RunCommand({"env", "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
                  std::string(kUnderWindowManager) + "=1", exe,
                  std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// In the child, with the QApplication made: waits until the window manager manages
// windows (a window it has framed), so that what the test shows is placed by it.
inline void WaitForWindowManager() {
  QWidget probe;
  probe.setGeometry(10, 10, 100, 60);
  probe.show();
  QElapsedTimer waited;
  waited.start();
  while (probe.frameGeometry() == probe.geometry() && waited.elapsed() < 30000) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  ASSERT_NE(probe.frameGeometry(), probe.geometry()) << "no window manager framed a window in 30 s";
}

}  // namespace pelvar::test
