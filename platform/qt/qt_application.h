// Start-up of the Qt application: the Qt message loop behind Application(), real
// message boxes behind the dialogs and the override cursor behind Screen(), installed
// for the lifetime of one TQtApplication (created first thing in main()).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dialogs.h"
#include "platform/screen.h"

class QApplication;
class QWidget;

namespace pelvar {

class TQtApplication {
 public:
  // Creates the QApplication unless one exists already.
  TQtApplication(int& argc, char** argv);
  ~TQtApplication();
  TQtApplication(const TQtApplication&) = delete;
  TQtApplication& operator=(const TQtApplication&) = delete;

  QApplication* QtApp() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// While a work loop runs, its windows are painted at most once in this many milliseconds
// of the application clock (ten times a second), however often the loop processes events.
constexpr uint64_t kPaintIntervalMs = 100;

// Paints the widget now, within a work loop's interval too: for what announces work that
// may keep the loop from painting (a new caption before a long statement).
void RepaintAtOnce(QWidget* widget);

// The Qt cursor shape that stands for a framework cursor (as an int: Qt::CursorShape).
int QtCursorShape(TCursor cursor);

}  // namespace pelvar
