// The finishing page of the real window (Qt, offscreen, DejaVu at 96 DPI) on a screen of
// 1024x768: the longest step caption finishing writes over its progress bar (a copy-back
// of the longest table name, its step counter at the end) is shown whole, above the bar
// and clear of it, and the window lies within the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "platform/codepage.h"
#include "wizard/MldrMainView.h"
#include "wizard_double.h"
#include "wizard_qt_env.h"

namespace pelvar::test {
namespace {

class MldrFinishCaptionGui : public WizardQtEnv {};

TEST_F(MldrFinishCaptionGui, TheLongestStepCaptionIsShownWholeAboveItsBar) {
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  form.SetPageIndex(4);
  QWidget* window = view.Window();
  if (QScreen* screen = window->screen()) {
    const QRect area = screen->geometry();
    if (area.width() >= 1024 && area.height() >= 768) {
      const QRect screen_1024(area.topLeft(), QSize(1024, 768));
      EXPECT_TRUE(screen_1024.contains(window->frameGeometry())) << "the window leaves a 1024x768 screen";
    }
  }
  auto* caption = window->findChild<QLabel*>("L_Dokonceni");
  auto* bar = window->findChild<QProgressBar*>("ProgressBarDokonceni");
  ASSERT_NE(caption, nullptr);
  ASSERT_NE(bar, nullptr);
  for (const char* text : {"Kopie původní tabulky : OBJ_PACIENTA do sehrané databáze. (5 z 13)",
                           "Kopie původní tabulky : ORG_PRACOVISTE_UZIVATEL do sehrané databáze. (13 z 13)"}) {
    form.L_Dokonceni = CZ(text);
    form.Changed();
    QApplication::processEvents();
    ASSERT_EQ(caption->text().toStdString(), text);
    const QRect needed = caption->fontMetrics().boundingRect(
        QRect(0, 0, caption->width(), 1000), (caption->wordWrap() ? Qt::TextWordWrap : 0) | Qt::AlignLeft, caption->text());
    EXPECT_LE(needed.width(), caption->width()) << text;
    EXPECT_LE(needed.height(), caption->height()) << text;
    EXPECT_LT(caption->geometry().bottom(), bar->geometry().top()) << text;
  }
  ASSERT_TRUE(form.CloseRequested());
}

}  // namespace
}  // namespace pelvar::test
