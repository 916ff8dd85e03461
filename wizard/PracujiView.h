// The Qt windows behind the data module's progress windows (sync/Pracuji.h).
#pragma once

#include <functional>
#include <memory>

#include "sync/Pracuji.h"
#include "wizard/QtViewHelpers.h"

class QWidget;

namespace pelvar {

// What a progress window stands over, asked whenever the window is shown or refreshed:
// the page of its owner (the wizard's main window), or nullptr while none is shown.
using TPracujiOwner = std::function<QWidget*()>;

// A borderless, always-on-top, translucent window that follows the form. It belongs to
// its owner's window and stands over the owner's page (while one is shown), clear of
// the window's title bar and page markers, as wide as the page; without one, where the
// form says. It shows what a person can read: the phase's caption, the status text
// shortened to fit, and for the server's output a Czech line of the phase under way with
// a busy bar; the output's own lines stay in the window's log below, wrapped to its width.
std::unique_ptr<TPracujiView> QtMakePracujiView(const TPracujiForm& form, TPracujiOwner owner = {});

// The Czech line of the phase that a line of a backup's or restore's output begins
// ("" for a line that begins none: a column, a count of rows).
AnsiString ServicePhaseText(const AnsiString& line);
// The window behind a view made by QtMakePracujiView (for tests).
QWidget* QtPracujiWindow(TPracujiView* view);

// Installs the progress windows (standing over what owner gives) and the two choosers.
inline void InstallQtWizardDialogs(TPracujiOwner owner = {}) {
  SetPracujiViewFactory(
      [owner](const TPracujiForm& form) { return QtMakePracujiView(form, owner); });
  SetOpenDialogResponder(&QtShowOpenDialog);
  SetFolderChooser(&QtChooseFolder);
}

}  // namespace pelvar
