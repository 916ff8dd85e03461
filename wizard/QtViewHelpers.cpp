/*
 * Qt side of the wizard's dialogs: turns the request objects for opening a file and choosing a
 * folder into modal QFileDialog runs, and gives progress bars one shared plain style. Both dialogs
 * write their result back only when the user accepts with a selection; otherwise they return false
 * and leave the caller's value as it was.
 */
#include "wizard/QtViewHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>

#include "platform/qt/qt_dialogs.h"
#include "platform/qt/qt_strings.h"
#include "wizard/ShellUtils.h"

namespace pelvar {

namespace {

// "Description|*.ext|..." as Qt's "Description (*.ext);;...".
QString QtFilter(const AnsiString& filter) {
  // Tokens are taken in pairs, counted from 1: "Data|*.gdb;*.gbk|All|*.*" becomes "Data (*.gdb
  // *.gbk);;All (*.*)". An empty description ends the list.
  QStringList parts;
  int32_t n = 1;
  for (;;) {
    const AnsiString text = GetToken(filter, "|", n);
    const AnsiString mask = GetToken(filter, "|", n + 1);
    if (text.empty()) break;
    QString description = AnsiToQString(text);
    const int paren = description.indexOf('(');
    // Qt reads the patterns from the parentheses, so a mask repeated in the description is cut:
    // "Data (*.gdb)" leaves "Data".
    if (paren > 0) description = description.left(paren).trimmed();
    parts << description + " (" + AnsiToQString(mask).replace(';', ' ') + ")";
    n += 2;
  }
  return parts.join(";;");
}

}  // namespace

void UsePlainBarStyle(QProgressBar* bar) {
  // One style for every bar of the application, gone with it.
  static QPointer<QStyle> plain;
  // The pointer clears itself when the application deletes the style, so a later call creates a
  // new one.
  if (plain.isNull()) {
    plain = QStyleFactory::create(QStringLiteral("Windows"));
    if (plain.isNull()) return;  // a Qt without it: the application's own style
    plain->setParent(QCoreApplication::instance());
  }
  // setStyle takes no ownership, which is why the application was made the style's parent.
  bar->setStyle(plain.data());
}

bool QtShowOpenDialog(TOpenDialog& dialog) {
  QFileDialog box(nullptr, AnsiToQString(dialog.Title));
  QtStackOverOwner(&box);
  box.setFileMode(QFileDialog::ExistingFile);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setNameFilter(QtFilter(dialog.Filter));
  box.setDefaultSuffix(AnsiToQString(dialog.DefaultExt));
  if (!dialog.InitialDir.empty()) box.setDirectory(AnsiToQString(dialog.InitialDir));
  if (!dialog.FileName.empty()) box.selectFile(AnsiToQString(dialog.FileName));
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
  dialog.FileName = QStringToAnsi(box.selectedFiles().first());
  return true;
}

bool QtChooseFolder(const TFolderBrowseRequest& request, AnsiString& chosen) {
  QFileDialog box(nullptr, AnsiToQString(request.Caption.empty() ? request.Title : request.Caption));
  QtStackOverOwner(&box);
  box.setFileMode(QFileDialog::Directory);
  box.setOption(QFileDialog::ShowDirsOnly, !request.Options.Contains(bfIncludeFiles));
  box.setAcceptMode(QFileDialog::AcceptOpen);
  if (!request.Title.empty()) box.setLabelText(QFileDialog::LookIn, AnsiToQString(request.Title));
  // The desktop of the shell is the user's home directory here.
  const QString root = request.Root.empty() ? QDir::homePath() : AnsiToQString(request.Root);
  // A given selection wins over the root, which is only the starting directory.
  box.setDirectory(request.Selection.empty() ? root : AnsiToQString(request.Selection));
  if (request.SelChanged)
    QObject::connect(&box, &QFileDialog::currentChanged,
                     [&](const QString& path) { request.SelChanged(QStringToAnsi(QDir::toNativeSeparators(path))); });
  if (request.Center) {
    // Centred on the screen rather than on its owner.
    box.adjustSize();
    QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      // Relies on the size set by adjustSize: a 600 x 400 box in a 1920 x 1040 area at the origin
      // goes to (659, 319).
      box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
    }
  }
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
  chosen = QStringToAnsi(QDir::toNativeSeparators(box.selectedFiles().first()));
  return true;
}

}  // namespace pelvar
