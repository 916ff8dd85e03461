// Real message boxes for the dialogs of platform/dialogs.h.
#pragma once

#include "platform/dialogs.h"

class QWidget;

namespace pelvar {

// The window that a dialog about to be shown stands over: the topmost of the
// application's shown windows other than `except` (a modal dialog already up, else a
// window that stays on top, such as a progress window, else the active window, else any
// shown window); nullptr when none is shown.
QWidget* QtDialogOwner(const QWidget* except = nullptr);

// Makes `dialog` a window of its owner (QtDialogOwner) and keeps it on top itself while a
// shown window of the application stays on top: a window manager keeps a dialog above
// the window it belongs to, and one that stays on top above every window that does not,
// so the dialog is never under a window of its own application.
void QtStackOverOwner(QWidget* dialog);

// Shows the request as a modal QMessageBox over every window of the application
// (QtStackOverOwner), with Czech captions, the type's icon, the default and the escape
// button, and answers the chosen button's result; a box
// closed without a button answers what closing gives (else the default button).
int QtShowDialog(const TDialogRequest& request);

}  // namespace pelvar
