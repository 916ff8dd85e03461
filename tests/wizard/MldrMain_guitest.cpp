// The wizard's Qt windows offscreen: the program starts into the first page with its
// captions and buttons and ends through Storno; the main window follows the form and
// hands clicks and edits to it; the progress windows follow the data module.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <filesystem>
#include <map>

#include "dbclient/IBD_CancelQuery.h"
#include "dbclient/IBD_Login.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_strings.h"
#include "platform/registry.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/DlgLineIdSelect.h"
#include "sync/DlgPrava.h"
#include "wizard/BrowseDirectoryDlg.h"
#include "wizard/FileDialogs.h"
#include "wizard/MldrMainView.h"
#include "wizard/PracujiView.h"
#include "wizard/RunLock.h"
#include "wizard_double.h"
#include "wizard_qt_env.h"

namespace pelvar::test {
namespace mldrmain_guitest {

// The top-level window of that object name (the last one made), or null.
QWidget* TopWindow(const char* name) {
  QWidget* window = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == name) window = top;
  return window;
}

template <typename W>
W* Find(QWidget* window, const char* name) {
  W* w = window->findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

using MldrMainGui = WizardQtEnv;

TEST_F(MldrMainGui, WindowFollowsTheFormAndHandsOverClicks) {
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  QWidget* w = view.Window();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Průvodce sehráváním dat programu Pelvar"));
  auto* next = Find<QPushButton>(w, "Btn_Next");
  EXPECT_EQ(next->text(), QString::fromUtf8("&Další>>"));
  EXPECT_TRUE(next->isVisible());
  EXPECT_FALSE(Find<QPushButton>(w, "Btn_Prev")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(w, "Btn_Start")->isVisible());
  EXPECT_EQ(Find<QStackedWidget>(w, "Notebook")->currentIndex(), 0);

  // An edit of the grid reaches the form; a valid row lets the timer enable Next.
  auto* grid = Find<QTableWidget>(w, "SG_DataPaths");
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QString::fromUtf8("Identifikace stanice"));
  WriteFile(dir_.File("st.gbk"), "x");
  grid->item(0, 0)->setText("PC1");
  grid->item(0, 1)->setText(QString::fromStdString(dir_.File("st.gbk")));
  EXPECT_EQ(form.SG_DataPaths[1][1], dir_.File("st.gbk"));
  form.TimerTimer();
  EXPECT_TRUE(next->isEnabled());

  // The group boxes follow their rules through the form.
  form.SetPageIndex(1);
  form.Changed();
  auto* zaklad = Find<QCheckBox>(w, "CB_Zaklad");
  zaklad->click();
  EXPECT_FALSE(form.CB_Zaklad.Checked);
  EXPECT_FALSE(Find<QCheckBox>(w, "CB_Karty")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>(w, "CB_Karty")->isChecked());

  // Next on page 1, then back through the green marker P1.
  form.TimerTimer();
  next->click();
  EXPECT_EQ(Find<QStackedWidget>(w, "Notebook")->currentIndex(), 2);
  EXPECT_TRUE(Find<QPushButton>(w, "Btn_Start")->isVisible());
  auto* p1 = Find<QLabel>(w, "P1");
  EXPECT_EQ(p1->palette().color(QPalette::Window), QColor(0, 128, 0));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(p1, &press);
  QApplication::sendEvent(p1, &release);
  EXPECT_EQ(form.PageIndex(), 0);
  EXPECT_EQ(Find<QStackedWidget>(w, "Notebook")->currentIndex(), 0);

  // Storno on the first page closes the window.
  int closed = 0;
  form.OnClosed = [&](TObject*) { ++closed; };
  Find<QPushButton>(w, "Btn_Storno")->click();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(w->isVisible());
}

// The progress windows follow the data module and show what a person can read: the
// caption, a long path shortened in its middle so that it fits, the bar; for the
// server's output a Czech line of the phase under way, and the server's own lines in the
// log below, wrapped to the window's width rather than cut off at its edge.
TEST_F(MldrMainGui, ProgressWindowsFollowTheDataModule) {
  InstallQtWizardDialogs();
  TestWizard form{AnsiString(ExeDir())};
  TDMMeldrun* dm = form.MakeDataModule();
  const std::string long_path =
      "/media/stanice/ordinace-u-nadrazi/zalohy-z-posledniho-tydne/velmi-dlouhy-nazev-archivu-stanice-PC1.zip";
  dm->ShowProgress(CZ("Rozzipování archivu.."), long_path, 40, 30);
  dm->ShowProgressBar(200);
  dm->SetProgressPosition(50);
  QWidget* window = TopWindow("frmPracuji");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(400, 163));
  EXPECT_EQ(window->pos(), QPoint(30, 40));  // where the form says: no main window is shown
  EXPECT_EQ(Find<QLabel>(window, "LabelInfo")->text(), QString::fromUtf8("Rozzipování archivu.."));
  auto* status = Find<QLabel>(window, "StatusBarPracuji");
  EXPECT_TRUE(status->text().startsWith("/media/stanice")) << status->text().toStdString();
  EXPECT_TRUE(status->text().endsWith("PC1.zip")) << status->text().toStdString();
  EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->width());
  EXPECT_EQ(status->toolTip().toStdString(), long_path);
  EXPECT_EQ(Find<QProgressBar>(window, "ProgressBarPracuji")->value(), 50);
  EXPECT_EQ(Find<QProgressBar>(window, "ProgressBarPracuji")->maximum(), 200);
  dm->HideProgressBar();
  dm->HideProgress();
  EXPECT_FALSE(window->isVisible());

  TfrmPracujiMemo* memo = dm->MemoProgressWindow();
  memo->LabelInfo().SetCaption(CZ("Rozbalení sehrané databáze..."));
  memo->Show();
  QWidget* memo_window = TopWindow("frmPracujiMemo");
  ASSERT_NE(memo_window, nullptr);
  auto* phase = Find<QLabel>(memo_window, "LabelFaze");
  auto* text = Find<QPlainTextEdit>(memo_window, "MemoPracuji");
  EXPECT_EQ(memo_window->width(), 400);
  // The server's lines as they come, and the phase each begins.
  struct Line {
    const char* line;
    const char* phase;  // shown after it
  };
  const Line lines[] = {
      {"gbak:opened file /var/lib/pelvar/MAINDATA/Pelvar.gbk", "Příprava databáze"},
      {"gbak:created database /var/lib/pelvar/Data/Pelvar.fdb.restoring, page_size 8192 bytes", "Příprava databáze"},
      {"gbak:restoring domain RDB$12", "Obnova struktury databáze"},
      {"gbak:restoring table PARTNER", "Obnova tabulky PARTNER"},
      {"gbak:    restoring column ID_PARTNER", "Obnova tabulky PARTNER"},
      {"gbak:restoring data for table PARTNER", "Obnova dat tabulky PARTNER"},
      {"gbak:   1200 records restored", "Obnova dat tabulky PARTNER"},
      {"gbak:    activating and creating deferred index PK_PARTNER", "Vytváření indexů"},
      {"gbak:finishing, closing, and going home", "Dokončování"},
  };
  for (const Line& l : lines) {
    memo->MemoPracuji().Append(l.line);
    memo->Refresh();
    EXPECT_EQ(phase->text().toStdString(), l.phase) << l.line;
  }
  // The log: each phase once, in Czech; none of the server's own words.
  EXPECT_EQ(text->toPlainText().toStdString(),
            "Příprava databáze\nObnova struktury databáze\nObnova tabulky PARTNER\nObnova dat tabulky PARTNER\n"
            "Vytváření indexů\nDokončování");
  // The server's own lines, whole, behind the details button, which stands clear of the
  // busy bar.
  auto* details = Find<QToolButton>(memo_window, "BtnPodrobnosti");
  EXPECT_FALSE(details->geometry().intersects(Find<QProgressBar>(memo_window, "ProgressBarFaze")->geometry()));
  details->setChecked(true);
  EXPECT_EQ(text->toPlainText().count('\n') + 1, static_cast<int>(std::size(lines)));
  EXPECT_TRUE(text->toPlainText().endsWith("gbak:finishing, closing, and going home"));
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_FALSE(text->horizontalScrollBar()->isVisible());
  memo->MemoPracuji().Clear();
  memo->MemoPracuji().Append("again");
  memo->Hide();
  EXPECT_EQ(text->toPlainText(), "again");
  details->setChecked(false);
  EXPECT_EQ(text->toPlainText(), "");
  SetPracujiViewFactory({});
  SetOpenDialogResponder({});
}

// Counts the paint events of a window's widgets, by object name.
class WidgetPaints : public QObject {
 public:
  explicit WidgetPaints(QWidget* window) {
    window->installEventFilter(this);
    for (QWidget* w : window->findChildren<QWidget*>()) w->installEventFilter(this);
  }
  std::map<std::string, int> paints;
  int Total() const {
    int n = 0;
    for (const auto& [name, count] : paints) n += count;
    return n;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints[watched->objectName().toStdString()];
    return QObject::eventFilter(watched, e);
  }
};

// The service loops refresh a progress window some dozens of times a second: a refresh
// paints what changed, not the whole window (whose every paint cost more than the
// service's own work between refreshes); a new caption is painted at once.
TEST_F(MldrMainGui, ProgressWindowRefreshPaintsOnlyWhatChanged) {
  InstallQtWizardDialogs();
  TestWizard form{AnsiString(ExeDir())};
  TDMMeldrun* dm = form.MakeDataModule();
  dm->ShowProgress(CZ("Záloha hlavní databáze..."), "Zazálohováno: 10 objektů", 40, 30);
  dm->ShowProgressBar(200);
  dm->SetProgressPosition(50);
  QWidget* window = TopWindow("frmPracuji");
  ASSERT_NE(window, nullptr);
  QApplication::processEvents();
  WidgetPaints painted(window);
  TfrmPracuji* progress = dm->ProgressWindow();
  for (int i = 0; i < 5; ++i) {
    progress->Refresh();
    QApplication::processEvents();
  }
  EXPECT_EQ(painted.Total(), 0) << "refreshes that changed nothing";
  progress->StatusBarPracuji().SetSimpleText(CZ("Zazálohováno: 20 objektů"));
  progress->Refresh();
  QApplication::processEvents();
  EXPECT_EQ(Find<QLabel>(window, "StatusBarPracuji")->text(), QString::fromUtf8("Zazálohováno: 20 objektů"));
  EXPECT_GE(painted.paints["StatusBarPracuji"], 1);
  EXPECT_EQ(painted.paints["LabelPracuji"], 0) << "the window's other widgets stay as painted";
  EXPECT_EQ(painted.paints["LabelInfo"], 0);
  painted.paints.clear();
  progress->LabelInfo().SetCaption(CZ("Rozbalení hlavní databáze..."));
  progress->Refresh();
  EXPECT_GE(painted.paints["LabelInfo"], 1) << "a new caption, before the loop runs";
  // So also from a step the loop runs, right after the loop has painted the window (its
  // windows are painted ten times a second): the work the caption announces may hold the
  // loop longer than that.
  {
    TTestClock clock;
    int caption_paints = -1;
    QTimer::singleShot(0, window, [&] {
      progress->StatusBarPracuji().SetSimpleText(CZ("Zazálohováno: 30 objektů"));
      progress->Refresh();
      Application()->ProcessMessages();
      painted.paints.clear();
      progress->LabelInfo().SetCaption(CZ("Obnova hlavní databáze..."));
      progress->Refresh();
      caption_paints = painted.paints["LabelInfo"];
    });
    Application()->ProcessMessages();
    EXPECT_GE(caption_paints, 1) << "a new caption within the loop's paint interval";
  }
  dm->HideProgressBar();
  dm->HideProgress();
  SetPracujiViewFactory({});
  SetOpenDialogResponder({});
}

// With the main window shown, a progress window stands over its page: inside the page
// area, clear of the title bar and of the page markers on the left.
TEST_F(MldrMainGui, ProgressWindowsStandOverThePageNotTheMarkers) {
  // The data module's windows are made before the main window: they are given their
  // owner, which shows its page later.
  QPointer<QWidget> owner_page;
  InstallQtWizardDialogs([&owner_page]() -> QWidget* { return owner_page.data(); });
  TestWizard form{AnsiString(ExeDir())};
  TDMMeldrun* dm = form.MakeDataModule();
  TMldrMainQtView view(form);
  owner_page = view.Page();
  form.Show();
  QWidget* w = view.Window();
  ASSERT_TRUE(w->isVisible());
  const QRect page(Find<QWidget>(w, "Notebook")->mapToGlobal(QPoint(0, 0)), Find<QWidget>(w, "Notebook")->size());
  const QRect markers(Find<QWidget>(w, "PnlLeft")->mapToGlobal(QPoint(0, 0)), Find<QWidget>(w, "PnlLeft")->size());
  dm->ShowProgress(CZ("Záloha hlavní databáze..."), "/a", form.Top(), form.Left());
  TfrmPracujiMemo* memo = dm->MemoProgressWindow();
  memo->SetLeft(form.Left());
  memo->SetTop(form.Top());
  memo->Show();
  for (const char* name : {"frmPracuji", "frmPracujiMemo"}) {
    QWidget* window = TopWindow(name);
    ASSERT_NE(window, nullptr) << name;
    const QRect at = window->geometry();
    EXPECT_TRUE(page.contains(at)) << name << " at " << at.x() << "," << at.y() << " " << at.width() << "x"
                                   << at.height();
    EXPECT_FALSE(at.intersects(markers)) << name;
    EXPECT_GE(at.top(), w->geometry().top()) << name;
  }
  memo->Hide();
  dm->HideProgress();
  SetPracujiViewFactory({});
  SetOpenDialogResponder({});
}

// Tab on the first page goes from the station grid on to the buttons at the bottom of
// the window, and Shift+Tab back into the grid.
TEST_F(MldrMainGui, TabLeavesTheStationGridForTheButtons) {
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  form.FillStationGrid(CZ("PC1|/media/a.zip;PC2|/media/b.gbk"));
  QWidget* w = view.Window();
  QApplication::setActiveWindow(w);
  auto* grid = Find<QTableWidget>(w, "SG_DataPaths");
  grid->setFocus();
  ASSERT_TRUE(grid->hasFocus());
  std::vector<std::string> reached;
  for (int i = 0; i < 8 && reached.size() < 8; ++i) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focused, &tab);
    QWidget* now = QApplication::focusWidget();
    reached.push_back(now ? now->objectName().toStdString() : std::string("(none)"));
    if (qobject_cast<QPushButton*>(now) && now->parentWidget() == w) break;
  }
  ASSERT_FALSE(reached.empty());
  EXPECT_TRUE(reached.back() == "Btn_Storno" || reached.back() == "Btn_Next") << ::testing::PrintToString(reached);
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  for (int i = 0; i < 8 && !grid->hasFocus(); ++i) QApplication::sendEvent(QApplication::focusWidget(), &back);
  EXPECT_TRUE(grid->hasFocus());
}

// The program itself: it starts, shows the first page, reads the settings file and the
// registry, makes the working directory, and ends through Storno.
TEST_F(MldrMainGui, ProgramStartsOnTheFirstPageAndEndsThroughStorno) {
  app_.reset();  // the program makes its own
  WriteFile(dir_.File("Meldrun.ini"), "[PROGRAM_FLOW]\r\nCommitAfter=250\r\n");
  {
    TRegIniFile reg("Software\\Brontek\\Pelvar");
    reg.WriteString("LastValues", "Path", "PC1|/media/a.zip;PC2|/media/b.gbk");
    reg.WriteInteger("LastValues", "CB_Karty.Checked", 0);
  }
  int argc = 1;
  bool started = false;
  const int rc = MeldrunMain(argc, argv_, AnsiString(ExeDir()), [&](TFrmMldrMain& form, TMldrMainQtView& view) {
    started = true;
    EXPECT_EQ(Application()->Title(), CZ("Sehrávání dat Pelvar 2008"));
    EXPECT_EQ(FrmMldrMain(), &form);
    EXPECT_NE(DMMeldrun(), nullptr);
    EXPECT_EQ(form.Settings().CommitAfter(), 250);
    EXPECT_TRUE(std::filesystem::is_directory(dir_.File("MAINDATA")));
    QWidget* w = view.Window();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Find<QStackedWidget>(w, "Notebook")->currentIndex(), 0);
    EXPECT_EQ(Find<QPushButton>(w, "Btn_Storno")->text(), "Storno");
    EXPECT_EQ(Find<QLabel>(w, "LaPriprava")->text(), QString::fromUtf8("Příprava"));
    // The last values from the registry: the grid, and the group rules applied to them.
    auto* grid = Find<QTableWidget>(w, "SG_DataPaths");
    EXPECT_EQ(grid->rowCount(), 2);
    if (grid->item(1, 1)) {
      EXPECT_EQ(grid->item(1, 1)->text(), "/media/b.gbk");
    }
    EXPECT_FALSE(Find<QCheckBox>(w, "CB_Karty")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(w, "CB_Doklady")->isEnabled());
    Find<QPushButton>(w, "Btn_Storno")->click();
  });
  EXPECT_TRUE(started);
  // Closed on the first page: the run did not come to its end, and nothing failed.
  EXPECT_EQ(rc, TFrmMldrMain::roClosed);
}

// The program's exit status when another run holds the practice: the box the wizard shows
// as it opens is answered (a user, or the demo, pressing its default button), the program
// ends without a page shown and says so in its status.
TEST_F(MldrMainGui, ProgramRefusedAtItsStartEndsWithItsOwnStatus) {
  app_.reset();  // the program makes its own
  int argc = 1;
  bool started = false;
  TRunLock other;
  std::vector<std::string> boxes;
  const int rc = MeldrunMain(
      argc, argv_, AnsiString(ExeDir()), [&](TFrmMldrMain&, TMldrMainQtView&) { started = true; },
      [&](TFrmMldrMain& form) {
        ASSERT_TRUE(other.Acquire(form.RunLockPath()));
        auto* answerer = new QTimer(QCoreApplication::instance());
        QObject::connect(answerer, &QTimer::timeout, [&boxes] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (!box) return;
          boxes.push_back(box->text().toStdString());
          box->defaultButton() ? box->defaultButton()->click() : box->buttons().first()->click();
        });
        answerer->start(50);
      });
  EXPECT_FALSE(started);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Na této praxi již běží jiný průvodce sehráváním dat", 0), 0u) << boxes[0];
  EXPECT_EQ(rc, TFrmMldrMain::roRefused);
}

// The program gives back the dialogs it installed for its window when it returns: a
// process that goes on after it (a test program, the benchmark) keeps its own, instead of
// windows of an application that no longer exists (a later play-in's rights question then
// opened a window nobody could answer and the process waited for ever).
void OwnRightsRunner(TFrmDialogPrava&) {}
void OwnSelectionRunner(TFrmVyberId&) {}
int OwnLogin(TLoginDialogForm&) { return mrCancel; }
bool OwnOpenDialog(TOpenDialog&) { return false; }
bool OwnFolderChooser(const TFolderBrowseRequest&, AnsiString&) { return false; }
std::unique_ptr<TCancelQueryView> OwnCancelView(std::function<void()>) { return nullptr; }
std::unique_ptr<TPracujiView> OwnProgressView(const TPracujiForm&) { return nullptr; }

TEST_F(MldrMainGui, TheProgramGivesBackTheDialogsItInstalled) {
  app_.reset();  // the program makes its own
  SetDialogPravaRunner(&OwnRightsRunner);
  SetVyberIdRunner(&OwnSelectionRunner);
  SetLoginDialogResponder(&OwnLogin);
  SetOpenDialogResponder(&OwnOpenDialog);
  SetFolderChooser(&OwnFolderChooser);
  SetCancelQueryViewFactory(&OwnCancelView);
  SetPracujiViewFactory(&OwnProgressView);
  int argc = 1;
  TRunLock other;
  MeldrunMain(
      argc, argv_, AnsiString(ExeDir()), [](TFrmMldrMain&, TMldrMainQtView&) {},
      [&](TFrmMldrMain& form) {
        ASSERT_TRUE(other.Acquire(form.RunLockPath()));
        auto* answerer = new QTimer(QCoreApplication::instance());
        QObject::connect(answerer, &QTimer::timeout, [] {
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->defaultButton() ? box->defaultButton()->click() : box->buttons().first()->click();
        });
        answerer->start(50);
      });
  const auto rights = SetDialogPravaRunner({});
  const auto selection = SetVyberIdRunner({});
  const auto login = SetLoginDialogResponder({});
  const auto open = SetOpenDialogResponder({});
  const auto folder = SetFolderChooser({});
  using RightsFn = void (*)(TFrmDialogPrava&);
  using SelectionFn = void (*)(TFrmVyberId&);
  using LoginFn = int (*)(TLoginDialogForm&);
  using OpenFn = bool (*)(TOpenDialog&);
  using FolderFn = bool (*)(const TFolderBrowseRequest&, AnsiString&);
  EXPECT_TRUE(rights.target<RightsFn>() && *rights.target<RightsFn>() == &OwnRightsRunner);
  EXPECT_TRUE(selection.target<SelectionFn>() && *selection.target<SelectionFn>() == &OwnSelectionRunner);
  EXPECT_TRUE(login.target<LoginFn>() && *login.target<LoginFn>() == &OwnLogin);
  EXPECT_TRUE(open.target<OpenFn>() && *open.target<OpenFn>() == &OwnOpenDialog);
  EXPECT_TRUE(folder.target<FolderFn>() && *folder.target<FolderFn>() == &OwnFolderChooser);
  const auto cancel = SetCancelQueryViewFactory({});
  const auto progress = SetPracujiViewFactory({});
  using CancelFn = std::unique_ptr<TCancelQueryView> (*)(std::function<void()>);
  using ProgressFn = std::unique_ptr<TPracujiView> (*)(const TPracujiForm&);
  EXPECT_TRUE(cancel.target<CancelFn>() && *cancel.target<CancelFn>() == &OwnCancelView);
  EXPECT_TRUE(progress.target<ProgressFn>() && *progress.target<ProgressFn>() == &OwnProgressView);
}

// The program's end is its run's end, not the process's: a process that goes on after it
// (a test program, the benchmark's second run) starts the program again into its first
// page, and a wizard window closed after the program returned saves where the user left
// it. (The run that ended left the application terminated for good: the next program's
// loop returned at once and no later window saved its placement.)
TEST_F(MldrMainGui, AnotherRunFollowsTheProgramsEndAndItsWindowSavesItsPlace) {
  app_.reset();  // the program makes its own
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    int argc = 1;
    bool started = false;
    const int rc = MeldrunMain(argc, argv_, AnsiString(ExeDir()), [&](TFrmMldrMain&, TMldrMainQtView& view) {
      started = true;
      Find<QPushButton>(view.Window(), "Btn_Storno")->click();
    });
    EXPECT_TRUE(started);
    EXPECT_EQ(rc, TFrmMldrMain::roClosed);
  }
  app_ = std::make_unique<TQtApplication>(argc_, argv_);
  {
    TestWizard form{AnsiString(ExeDir())};
    TMldrMainQtView view(form);
    form.Show();
    view.Window()->move(70, 50);  // as the user drags it
    QApplication::processEvents();
    ASSERT_TRUE(form.CloseRequested());
  }
  TRegIniFile reg("Software\\Brontek\\Pelvar");
  EXPECT_EQ(reg.ReadString("Wizard", "NormPos", ""), "70,50,630,470");
}

// The grid's first header is shown whole; on the second station's play-in page only the
// play-in step is bold; the last page says how the run ended.
TEST_F(MldrMainGui, HeaderStepLabelsAndLastPageSayWhatIsTrue) {
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  QWidget* w = view.Window();
  auto* grid = Find<QTableWidget>(w, "SG_DataPaths");
  const QString header = grid->horizontalHeaderItem(0)->text();
  EXPECT_EQ(header, QString::fromUtf8("Identifikace stanice"));
  QFont bold = grid->horizontalHeader()->font();
  bold.setBold(true);
  EXPECT_GE(grid->columnWidth(0), QFontMetrics(bold).horizontalAdvance(header) + 12);

  form.AddPreparedStation("a.fbk", "a.fbk", "PC1");
  form.AddPreparedStation("b.fbk", "b.fbk", "PC2");
  form.SetPageIndex(1);
  form.SetPageIndex(2);
  form.SetPageIndex(3);
  form.Btn_NextClick();  // the second station's play-in page
  ASSERT_EQ(form.PageIndex(), 2);
  EXPECT_EQ(form.StationIndex(), 1);
  const TLabelModel* steps[5] = {&form.LaPriprava, &form.LaNastaveni, &form.LaMeld, &form.LaVysledky,
                                 &form.LaDokonceni};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(steps[i]->Bold, i == 2) << i;

  form.SetPageIndex(3);
  form.SetPageIndex(4);
  form.finish = [] { return true; };
  form.Btn_FinallyClick();
  ASSERT_EQ(form.PageIndex(), 5);
  EXPECT_EQ(Find<QLabel>(w, "L_Hotovo")->text(), QString::fromUtf8("Sehrávání dat bylo úspěšně dokončeno"));
}

// The navigation buttons as a user meets them, clicked in the window (a hidden or disabled
// one cannot be clicked) with the timer ticking between the clicks: what a button shows
// is what it does, in every state a run reaches. A declined play-in leaves Next to pass the
// station and Previous to change the groups; a question answered No changes nothing; a
// failed finishing (false or raised) ends the run: Finish stays off and no way leads back
// to a page whose Start would play a station the working database holds already.
TEST_F(MldrMainGui, NavigationButtonsDoWhatTheyShowInEveryState) {
  enum Finish { kOk, kFalse, kRaises };
  const struct {
    const char* name;
    std::vector<bool> plays;  // each play-in's outcome, in order
    Finish finish;
    const char* clicks;       // N Next, P Previous, S Start, F Finish, C Storno (answered No)
    int page;
    const char* log;          // the steps run, in order
    const char* shown;        // the buttons visible and enabled at the end
  } rows[] = {
      {"declined first station", {false, true}, kOk, "S", 2, "Start 0;", "NP"},
      {"declined, then groups again", {false, true}, kOk, "SP", 1, "Start 0;", "NP"},
      {"declined, passed", {false, true}, kOk, "SN", 2, "Start 0;", "PS"},
      {"declined, passed, played", {false, true}, kOk, "SNS", 3, "Start 0;Start 1;", "N"},
      {"declined first, last played, finished", {false, true}, kOk, "SNSNF", 5, "Start 0;Start 1;Finish;", ""},
      {"declined last", {true, false}, kOk, "SNS", 2, "Start 0;Start 1;", "NP"},
      {"declined last, passed to finishing", {true, false}, kOk, "SNSN", 4, "Start 0;Start 1;", "PF"},
      {"both declined", {false, false}, kOk, "SNS", 2, "Start 0;Start 1;", "P"},
      {"results: no way back", {true, true}, kOk, "SP", 3, "Start 0;", "N"},
      {"results: question answered No", {true, true}, kOk, "SC", 3, "Start 0;", "N"},
      {"finishing: question answered No", {true, true}, kOk, "SNSNC", 4, "Start 0;Start 1;", "PF"},
      {"finishing: back to results and on", {true, true}, kOk, "SNSNPN", 4, "Start 0;Start 1;", "PF"},
      {"finished", {true, true}, kOk, "SNSNF", 5, "Start 0;Start 1;Finish;", ""},
      {"failed finishing", {true, true}, kFalse, "SNSNF", 4, "Start 0;Start 1;Finish;", ""},
      {"failed finishing, then back", {true, true}, kFalse, "SNSNFPNS", 4, "Start 0;Start 1;Finish;", ""},
      {"failed finishing, finish again", {true, true}, kFalse, "SNSNFF", 4, "Start 0;Start 1;Finish;", ""},
      {"raised finishing", {true, true}, kRaises, "SNSNF", 4, "Start 0;Start 1;Finish;", ""},
      {"raised finishing, then back", {true, true}, kRaises, "SNSNFPNS", 4, "Start 0;Start 1;Finish;", ""},
      {"failed finishing, question answered No", {true, true}, kFalse, "SNSNFC", 4, "Start 0;Start 1;Finish;",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TScriptedResponder dialogs([](const std::string&) {});  // every box answered by its cancel button
    TestWizard form{AnsiString(ExeDir())};
    TMldrMainQtView view(form);
    form.Show();
    QWidget* w = view.Window();
    form.AddPreparedStation("a.fbk", "a.fbk", "PC1");
    form.AddPreparedStation("b.fbk", "b.fbk", "PC2");
    size_t played = 0;
    form.play = [&](int32_t) { return played < row.plays.size() && row.plays[played++]; };
    form.finish = [&row]() -> bool {
      if (row.finish == kRaises) throw Exception("finishing failed");
      return row.finish == kOk;
    };
    form.SetPageIndex(1);
    form.TimerTimer();
    Find<QPushButton>(w, "Btn_Next")->click();
    ASSERT_EQ(form.PageIndex(), 2);
    form.log.clear();
    const std::map<char, const char*> names = {
        {'N', "Btn_Next"}, {'P', "Btn_Prev"}, {'S', "Btn_Start"}, {'F', "Btn_Finally"}, {'C', "Btn_Storno"}};
    for (const char* c = row.clicks; *c != 0; ++c) {
      auto* button = Find<QPushButton>(w, names.at(*c));
      if (button->isVisible() && button->isEnabled()) button->click();
      form.TimerTimer();
    }
    std::string log;
    for (const std::string& step : form.log) log += step + ";";
    EXPECT_EQ(log, row.log);
    EXPECT_EQ(form.PageIndex(), row.page);
    EXPECT_EQ(Find<QStackedWidget>(w, "Notebook")->currentIndex(), row.page);
    std::string shown;
    for (const char c : std::string("NPSF")) {
      auto* button = Find<QPushButton>(w, names.at(c));
      if (button->isVisible() && button->isEnabled()) shown += c;
    }
    EXPECT_EQ(shown, row.shown);
    // A button shown does something; the handler of one not shown does nothing.
    for (const char c : std::string("NPSF")) {
      const int page = form.PageIndex();
      const size_t steps = form.log.size();
      const int32_t station = form.StationIndex();
      switch (c) {
        case 'N': form.Btn_NextClick(); break;
        case 'P': form.Btn_PrevClick(); break;
        case 'S': form.Btn_StartClick(); break;
        default: form.Btn_FinallyClick(); break;
      }
      const bool acted = form.PageIndex() != page || form.log.size() != steps || form.StationIndex() != station;
      EXPECT_EQ(acted, shown.find(c) != std::string::npos) << c;
      if (acted) break;  // the state is another one now
    }
  }
}

// The program's folder browser opens a directory chooser above the active window, centred
// on the screen; the folders the user moves to are told to OnSelChanged, and what is
// chosen there is the selection.
TEST_F(MldrMainGui, FolderBrowserOpensADirectoryChooser) {
  InstallQtWizardDialogs();
  const std::string chosen = dir_.File("vybrana");
  std::filesystem::create_directories(chosen);
  QWidget owner;
  owner.setGeometry(10, 10, 200, 100);
  owner.show();
  QApplication::setActiveWindow(&owner);
  bool seen = false;
  QWidget* parent = nullptr;
  QPoint centre, screen_centre;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = box->fileMode() == QFileDialog::Directory;
    parent = box->parentWidget();
    centre = box->frameGeometry().center();
    screen_centre = box->screen()->availableGeometry().center();
    box->setDirectory(QString::fromStdString(chosen));
    box->selectFile(QString::fromStdString(chosen));
    // What the dialog's view says when the user moves to a folder.
    emit box->currentChanged(QString::fromStdString(chosen));
    static_cast<QDialog*>(box)->accept();
  });
  // The main form's own browser, as the form sets it up.
  TFrmMldrMain form(AnsiString(dir_.Path() + "/"));
  TdfsBrowseDirectoryDlg& dialog = *form.FolderBrowser;
  EXPECT_EQ(dialog.Owner(), &form);
  EXPECT_TRUE(dialog.Options().Contains(bfDirectoriesOnly));
  EXPECT_TRUE(dialog.ShowSelectionInStatus());
  EXPECT_TRUE(dialog.Root().empty()) << "from the desktop";
  dialog.SetTitle(CZ("Vyberte adresář"));
  dialog.SetSelection(dir_.Path());
  std::vector<std::string> moved;
  dialog.OnSelChanged = [&](TObject* sender, const AnsiString& folder) {
    EXPECT_EQ(sender, &dialog);
    moved.push_back(AnsiToUtf8(folder));
  };
  EXPECT_TRUE(dialog.Execute());
  EXPECT_TRUE(seen);
  EXPECT_EQ(parent, &owner);
  EXPECT_LE((centre - screen_centre).manhattanLength(), 4) << centre.x() << "," << centre.y();
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved.back(), chosen);
  EXPECT_EQ(AnsiToUtf8(dialog.Selection()), chosen);
  SetPracujiViewFactory({});
  SetOpenDialogResponder({});
  SetFolderChooser({});
}

// Keys of the station grid typed into the window: Up on the only station row, empty,
// keeps it (without a row the grid would take no station and Next would prepare
// nothing); Down below a filled row adds the next computer.
TEST_F(MldrMainGui, GridKeysKeepAStationRow) {
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  QWidget* w = view.Window();
  auto* grid = Find<QTableWidget>(w, "SG_DataPaths");
  const auto key = [grid](Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(grid, &press);
    QApplication::sendEvent(grid, &release);
  };
  grid->setFocus();
  grid->setCurrentCell(0, 0);
  key(Qt::Key_Up);
  ASSERT_EQ(grid->rowCount(), 1);
  form.TimerTimer();
  EXPECT_FALSE(Find<QPushButton>(w, "Btn_Next")->isEnabled());

  WriteFile(dir_.File("st.gbk"), "x");
  grid->item(0, 0)->setText("PC1");
  grid->item(0, 1)->setText(QString::fromStdString(dir_.File("st.gbk")));
  key(Qt::Key_Down);
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(grid->item(1, 0)->text(), QString::fromUtf8("Počítač 3"));
  EXPECT_EQ(grid->currentRow(), 1);
  key(Qt::Key_Up);  // the new row has no path: it goes
  EXPECT_EQ(grid->rowCount(), 1);
  form.TimerTimer();
  EXPECT_TRUE(Find<QPushButton>(w, "Btn_Next")->isEnabled());
}

// The folder button stands beside the selected row of the grid, also when the grid has
// scrolled to show a row below its first rows.
TEST_F(MldrMainGui, FolderButtonStandsBesideTheSelectedRow) {
  TestWizard form{AnsiString(ExeDir())};
  AnsiString saved;
  for (int i = 1; i <= 14; ++i) saved += (i > 1 ? ";" : "") + AnsiString("PC") + IntToStr(i) + "|/x/" + IntToStr(i) + ".zip";
  form.FillStationGrid(saved);
  TMldrMainQtView view(form);
  form.Show();
  QWidget* w = view.Window();
  auto* grid = Find<QTableWidget>(w, "SG_DataPaths");
  auto* button = Find<QPushButton>(w, "BtnFolder");
  ASSERT_EQ(grid->rowCount(), 14);
  grid->setFocus();
  QApplication::processEvents();
  for (int row : {0, 3, 13, 8, 0}) {
    grid->setCurrentCell(row, 1);
    QApplication::processEvents();
    const QRect cell = grid->visualItemRect(grid->item(row, 1));
    ASSERT_TRUE(grid->viewport()->rect().contains(cell)) << row;
    const int cell_top = grid->viewport()->mapTo(button->parentWidget(), cell.topLeft()).y();
    EXPECT_TRUE(button->isVisible()) << row;
    EXPECT_LE(std::abs(button->y() - cell_top), 4) << row << ": button at " << button->y() << ", row at " << cell_top;
  }
}

// Typing into a cell of the grid: the folder button stays beside the grid while the
// cell is edited, and Down after the path is typed adds the next computer's row.
TEST_F(MldrMainGui, GridCellEditorKeepsTheFolderButtonAndTakesDown) {
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  QWidget* w = view.Window();
  QApplication::setActiveWindow(w);
  auto* grid = Find<QTableWidget>(w, "SG_DataPaths");
  grid->item(0, 0)->setText("PC1");
  grid->setFocus();
  grid->setCurrentCell(0, 1);
  QApplication::processEvents();
  EXPECT_TRUE(Find<QPushButton>(w, "BtnFolder")->isVisible());
  grid->editItem(grid->item(0, 1));
  QApplication::processEvents();
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(Find<QPushButton>(w, "BtnFolder")->isVisible());
  editor->setText("/x/st.zip");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(editor, &press);
  QApplication::processEvents();
  EXPECT_EQ(form.SG_DataPaths[1][1], "/x/st.zip");
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(grid->item(1, 0)->text(), QString::fromUtf8("Počítač 3"));
  EXPECT_EQ(grid->currentRow(), 1);
  // The focus leaves the grid: the button goes.
  Find<QPushButton>(w, "Btn_Storno")->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(Find<QPushButton>(w, "BtnFolder")->isVisible());
}

}  // namespace mldrmain_guitest
}  // namespace pelvar::test
