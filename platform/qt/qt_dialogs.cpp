/*
 * Turns a dialog request into a modal Qt message box and the pressed button back into the
 * request's result code. The box first gets its owner and, if needed, the stay-on-top flag, then
 * its texts and buttons, and only then runs. Nothing is kept between calls, so the owner is looked
 * up afresh among the application's windows.
 */
#include "platform/qt/qt_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <map>

#include "platform/codepage.h"
#include "platform/qt/qt_strings.h"

namespace pelvar {
namespace {

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

// The caption with its keyboard accelerator, as the Czech framework has them.
QString ButtonText(const TDialogButton& b) {
  QString text = AnsiToQString(b.Caption);
  switch (b.Result) {
    case mrYes: case mrNo: case mrAbort: case mrRetry: case mrIgnore: case mrAll:
      return "&" + text;
    // The two "to all" buttons ignore the request's caption and put the accelerator on the second
    // letter, leaving the first free for other buttons.
    case mrNoToAll: return QString::fromUtf8("N&e všem");
    case mrYesToAll: return QString::fromUtf8("A&no všem");
    default: return text;
  }
}

// Accepts null, so callers can pass Qt's active windows unchecked. The type test leaves out
// popups, tooltips and splash screens, which cannot sensibly own a dialog.
bool Shown(const QWidget* w, const QWidget* except) {
  if (w == nullptr || w == except || !w->isWindow() || !w->isVisible() || w->isMinimized()) return false;
  const Qt::WindowType type = w->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet;
}

bool StaysOnTop(const QWidget* w) { return (w->windowFlags() & Qt::WindowStaysOnTopHint) != 0; }

}  // namespace

QWidget* QtDialogOwner(const QWidget* except) {
  if (QWidget* modal = QApplication::activeModalWidget(); Shown(modal, except)) return modal;
  QWidget* on_top = nullptr;
  QWidget* any = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!Shown(w, except)) continue;
    // The last on-top window found wins, whereas the fallback below keeps the first shown one.
    if (StaysOnTop(w)) on_top = w;
    if (any == nullptr) any = w;
  }
  if (on_top != nullptr) return on_top;
  if (QWidget* active = QApplication::activeWindow(); Shown(active, except)) return active;
  return any;
}

void QtStackOverOwner(QWidget* dialog) {
  QWidget* owner = QtDialogOwner(dialog);
  // Scanned separately because the owner may be a modal dialog without the flag while another
  // window has it.
  bool on_top = false;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (Shown(w, dialog) && StaysOnTop(w)) on_top = true;
  Qt::WindowFlags flags = dialog->windowFlags();
  if (on_top) flags |= Qt::WindowStaysOnTopHint;
  if (dialog->parentWidget() != owner) {
    // Both calls hide a visible widget, so this belongs before the dialog is shown.
    dialog->setParent(owner, flags);
  } else if (flags != dialog->windowFlags()) {
    dialog->setWindowFlags(flags);
  }
}

int QtShowDialog(const TDialogRequest& request) {
  QMessageBox box;
  QtStackOverOwner(&box);
  box.setWindowTitle(AnsiToQString(request.Caption));
  box.setText(AnsiToQString(request.Text));
  box.setIcon(IconOf(request.Type));
  std::map<QAbstractButton*, int> results;
  for (const TDialogButton& b : request.Buttons) {
    // One role for all keeps the buttons in the framework's order.
    QPushButton* button = box.addButton(ButtonText(b), QMessageBox::ActionRole);
    results[button] = b.Result;
    if (b.Result == request.DefaultResult) box.setDefaultButton(button);
    if (b.Result == request.CancelResult) box.setEscapeButton(button);
  }
  box.exec();
  auto it = results.find(box.clickedButton());
  if (it != results.end()) return it->second;
  // Reached when no known button was clicked.
  return request.CancelResult != mrNone ? request.CancelResult : request.DefaultResult;
}

}  // namespace pelvar
