// What every Qt window of the wizard shares: the plain style of its progress bars, and
// the Qt file choosers behind the wizard's open-file dialog (FileDialogs.h) and its
// folder browser (BrowseDirectoryDlg.h). Each chooser stands over every shown window of
// the program (QtStackOverOwner).
#pragma once

#include "platform/types.h"
#include "wizard/BrowseDirectoryDlg.h"
#include "wizard/FileDialogs.h"

class QProgressBar;

namespace pelvar {

// Draws the bar in chunks of plain rectangles, as the wizard's bars look on the system it
// came from. The application's style draws a bar with antialiased rounded outlines and,
// while busy, antialiased stripes: over a million instructions a paint, and the bars are
// painted ten times a second while a step works.
void UsePlainBarStyle(QProgressBar* bar);

// Shows the dialog as a modal QFileDialog.
bool QtShowOpenDialog(TOpenDialog& dialog);

// Shows the folder chooser as a modal QFileDialog for directories.
bool QtChooseFolder(const TFolderBrowseRequest& request, AnsiString& chosen);

}  // namespace pelvar
