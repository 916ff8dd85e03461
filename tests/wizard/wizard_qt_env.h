// The wizard's test environment with a Qt application of each test's own (the tests
// run offscreen), for the tests of its windows.
#pragma once

#include <memory>
#include <string>

#include "platform/qt/qt_application.h"
#include "wizard_env.h"

namespace pelvar::test {

class WizardQtEnv : public WizardEnv {
 protected:
  void SetUp() override {
    WizardEnv::SetUp();
    app_ = std::make_unique<TQtApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    WizardEnv::TearDown();
  }
  // The program's folder: the test's own directory.
  std::string ExeDir() const { return dir_.Path() + "/"; }

  int argc_ = 1;
  char name_[16] = "guitest";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TQtApplication> app_;
};

}  // namespace pelvar::test
