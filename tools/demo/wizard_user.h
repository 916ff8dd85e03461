// A person at the wizard's window, as the demo and the window benchmark play one: reads
// every box and presses its default button, as pressing Enter would; goes on from the
// first two pages once each is valid; on the play-in page ticks "Automaticky pokračovat
// s daty dalších počítačů" and presses Start once; closes the last page with OK. Buttons
// are pressed through the wizard's own private message (Next, Start) or a click.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/dialogs.h"
#include "wizard/MldrMain.h"
#include "wizard/MldrMainView.h"

namespace pelvar::demo {

// Answers the modal window that is open, if there is one: a message box with its default
// button (else its first), another window of the wizard's (a conflict or selection
// window) with its default button, else its close box. The box's text or the window's
// title goes to the matching callback first. Returns whether a window was answered.
inline bool AnswerModalWindow(const std::function<void(const std::string&)>& OnBox,
                              const std::function<void(const std::string&)>& OnWindow) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return false;
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    if (OnBox) OnBox(box->text().replace('\r', ' ').replace('\n', ' ').toStdString());
    QAbstractButton* button = box->defaultButton();
    if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
    if (button) button->click();
    return true;
  }
  if (OnWindow) OnWindow(modal->windowTitle().toStdString());
  for (auto* b : modal->findChildren<QPushButton*>()) {
    if (b->isDefault() && b->isVisible() && b->isEnabled()) {
      b->click();
      return true;
    }
  }
  modal->close();
  return true;
}

// What the person does on the page the wizard shows, once a step has ended.
class WizardUser {
 public:
  // One look at the window; returns true on the last page (after pressing its OK).
  bool Act(TFrmMldrMain& Form, TMldrMainQtView& View) {
    switch (Form.PageIndex()) {
      case 0:
      case 1:
        // Next once per page: a second press would land on the page after.
        if (posted_page_ != Form.PageIndex() && Form.Btn_Next.Enabled && Form.PageValid()) {
          posted_page_ = Form.PageIndex();
          PostMessage(Form.Handle(), WM_AUTOSTEP, 2, 0);
        }
        return false;
      case 2:
        if (!started_ && Form.Btn_Start.Visible && Form.Btn_Start.Enabled) {
          auto* auto_run = View.Window()->findChild<QCheckBox*>("CB_AutoRun");
          if (auto_run && !auto_run->isChecked()) auto_run->click();
          started_ = true;
          PostMessage(Form.Handle(), WM_AUTOSTEP, 3, 0);
        }
        return false;
      case 5:
        if (auto* ok = View.Window()->findChild<QPushButton*>("Btn_OK")) ok->click();
        return true;
      default:
        return false;
    }
  }

 private:
  bool started_ = false;
  int posted_page_ = -1;
};

}  // namespace pelvar::demo
