// The finishing window's suites: a played practice made once per suite (under the name
// `Suite::kPracticeName`), laid out afresh in every test's own folder, with a Qt
// application and the wizard's Qt dialogs for the test's time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "dbclient/ClientLibraryName.h"
#include "platform/qt/qt_application.h"
#include "wizard/PracujiView.h"
#include "finish_fixture.h"
#include "wizard_env.h"

namespace pelvar::test {

template <class Suite>
class FinishWindowGuiTest : public WizardEnv {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    practice_ = MakeFinishPractice(Suite::kPracticeName, marks_).release();
  }
  static void TearDownTestSuite() {
    delete practice_;
    practice_ = nullptr;
  }
  void SetUp() override {
    WizardEnv::SetUp();
    std::filesystem::current_path(dir_.Path());
    LayOutPlayedPractice(dir_.Path(), *practice_);
    app_ = std::make_unique<TQtApplication>(argc_, argv_);
    InstallQtWizardDialogs();
  }
  void TearDown() override {
    SetPracujiViewFactory({});
    app_.reset();
    std::filesystem::current_path(before_);
    WizardEnv::TearDown();
  }

  static inline TempDir* practice_ = nullptr;
  static inline int marks_[2] = {0, 0};
  const std::filesystem::path before_ = std::filesystem::current_path();
  int argc_ = 1;
  char name_[16] = "guitest";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TQtApplication> app_;
};

}  // namespace pelvar::test
