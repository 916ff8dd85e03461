// The program's end hides the application's windows that are still shown (Qt,
// offscreen) before it frees what the application owns.
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/application.h"
#include "wizard/MakerUnits.h"
#include "wizard_qt_env.h"

namespace pelvar::test {
namespace {

class MakerUnitsQt : public WizardQtEnv {};

TEST_F(MakerUnitsQt, TheEndHidesTheWindowsStillShown) {
  QWidget window;
  QWidget tool(nullptr, Qt::Tool);
  QWidget hidden;
  {
    TMakerUnits units;
    window.show();
    tool.show();
    ASSERT_TRUE(window.isVisible());
    ASSERT_TRUE(tool.isVisible());
  }
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(tool.isVisible());
  EXPECT_FALSE(hidden.isVisible());
  EXPECT_FALSE(Application()->ShowHint());
}

}  // namespace
}  // namespace pelvar::test
