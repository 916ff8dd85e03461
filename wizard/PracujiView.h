// The Qt windows behind the data module's progress windows (sync/Pracuji.h) and the Qt
// file chooser behind the wizard's open-file dialog (FileDialogs.h) and its folder
// browser (BrowseDirectoryDlg.h).
#pragma once

#include <memory>

#include "sync/Pracuji.h"
#include "wizard/BrowseDirectoryDlg.h"
#include "wizard/FileDialogs.h"

class QProgressBar;
class QWidget;

namespace pelvar {

// A borderless, always-on-top, translucent window that follows the form. It stands over
// the page of the wizard's main window (when one is shown), clear of its title bar and
// page markers, as wide as the page, and shows what a person can read: the phase's
// caption, the status text shortened to fit, and for the server's output a Czech line
// of the phase under way with a busy bar; the output's own lines stay in the window's
// log below, wrapped to its width.
std::unique_ptr<TPracujiView> QtMakePracujiView(const TPracujiForm& form);

// The Czech line of the phase that a line of a backup's or restore's output begins
// ("" for a line that begins none: a column, a count of rows).
AnsiString ServicePhaseText(const AnsiString& line);
// The window behind a view made by QtMakePracujiView (for tests).
QWidget* QtPracujiWindow(TPracujiView* view);

// Draws the bar in chunks of plain rectangles, as the wizard's bars look on the system it
// came from. The application's style draws a bar with antialiased rounded outlines and,
// while busy, antialiased stripes: over a million instructions a paint, and the bars are
// painted ten times a second while a step works.
void UsePlainBarStyle(QProgressBar* bar);

// Shows the dialog as a modal QFileDialog.
bool QtShowOpenDialog(TOpenDialog& dialog);

// Shows the folder chooser as a modal QFileDialog for directories.
bool QtChooseFolder(const TFolderBrowseRequest& request, AnsiString& chosen);

// Installs all three.
inline void InstallQtWizardDialogs() {
  SetPracujiViewFactory(&QtMakePracujiView);
  SetOpenDialogResponder(&QtShowOpenDialog);
  SetFolderChooser(&QtChooseFolder);
}

}  // namespace pelvar
