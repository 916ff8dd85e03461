// The one Qt application a bench program's benchmarks draw with, offscreen unless the
// environment names a platform.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace pelvar::bench {

inline void EnsureQtApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
}

}  // namespace pelvar::bench
