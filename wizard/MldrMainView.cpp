#include "wizard/MldrMainView.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <map>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_ibdialogs.h"
#include "platform/qt/qt_strings.h"
#include "sync/DmMeld.h"
#include "wizard/DlgPravaView.h"
#include "wizard/MakerUnits.h"
#include "wizard/PracujiView.h"
#include "wizard/QtViewHelpers.h"

namespace pelvar {

namespace {

// Gives a bar its range and position without painting it at once: QProgressBar paints
// itself synchronously whenever it moves by a chunk, a pass over the window's backing
// store and a flush to the window system for the bar alone, once per shown progress.
// Left to the loop, the bar is painted with the count label and the rest that changed,
// in one pass, when the loop next paints (ten times a second while a step works).
void SetBar(QProgressBar* bar, int max, int position) {
  max = std::max(max, 0);
  if (bar->minimum() == 0 && bar->maximum() == max && bar->value() == position) return;
  bar->setUpdatesEnabled(false);
  bar->setRange(0, max);
  bar->setValue(position);
  bar->setUpdatesEnabled(true);  // schedules the bar's paint
}

QColor ToQColor(TColor color) {
  const auto c = static_cast<uint32_t>(color);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

// Runs a handler the way the framework runs an event handler: a failure goes to the
// application's exception handler.
void Call(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    Application()->HandleException(nullptr);
  }
}

class MainWindow : public QWidget {
 public:
  std::function<bool()> on_close;
  // Where the window went (moved by the user or by the window manager).
  std::function<void(const QPoint& pos)> on_move;
  // The window was minimised, maximised or restored (by the user or by the program).
  std::function<void(Qt::WindowStates state)> on_state;

 protected:
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && on_state) Call([&] { on_state(windowState()); });
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (on_move) Call([&] { on_move(pos()); });
  }
  void closeEvent(QCloseEvent* e) override {
    bool may_close = true;
    if (on_close) Call([&] { may_close = on_close(); });
    if (may_close) {
      e->accept();
    } else {
      e->ignore();
    }
  }
};

class MarkerLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> down, up;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (down) Call(down);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (up) Call(up);
  }
};

// Up and Down in the grid, or in the editor of one of its cells, go to the form's grid
// handler first.
class GridFilter : public QObject {
 public:
  std::function<bool(QObject* watched, int key, bool shift)> key;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && key) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
        bool handled = false;
        Call([&] { handled = key(watched, k->key(), (k->modifiers() & Qt::ShiftModifier) != 0); });
        if (handled) return true;
      }
    }
    return QObject::eventFilter(watched, e);
  }
};

QLabel* MakeLabel(QWidget* parent, const QString& text, QRect where, bool bold = false,
                  bool wrap = false) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(where);
  l->setWordWrap(wrap);
  if (bold) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
  }
  return l;
}

TWindowState FormState(Qt::WindowStates state) {
  if (state & Qt::WindowMinimized) return wsMinimized;
  if (state & Qt::WindowMaximized) return wsMaximized;
  return wsNormal;
}

// The window's designed size, fixed (a single border) while it is not maximised: a window
// manager maximises only a window whose size may change, so the maximised window may
// take the screen's size, and takes its fixed size again when it is restored.
constexpr int kWindowWidth = 560;
constexpr int kWindowHeight = 420;

void SetWindowState(QWidget* window, Qt::WindowStates state) {
  if (state & Qt::WindowMaximized) {
    window->setMinimumSize(kWindowWidth, kWindowHeight);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->setWindowState(state);
  } else {
    window->setWindowState(state);
    window->setFixedSize(kWindowWidth, kWindowHeight);
  }
}

}  // namespace

struct TMldrMainQtView::Impl {
  explicit Impl(TFrmMldrMain& f) : form(f) {}

  TFrmMldrMain& form;
  std::unique_ptr<MainWindow> window;
  QStackedWidget* notebook = nullptr;
  std::map<const TButtonModel*, QPushButton*> buttons;
  std::map<TCheckBoxModel*, QCheckBox*> boxes;
  std::array<QLabel*, 5> steps{};
  std::array<const TLabelModel*, 5> step_models{};
  std::array<MarkerLabel*, 6> markers{};
  QWidget* pnl_left = nullptr;
  QLineEdit* le_time = nullptr;
  QLabel* le_time_label = nullptr;
  QTableWidget* grid = nullptr;
  QPushButton* btn_folder = nullptr;
  GridFilter* grid_filter = nullptr;
  // The cell whose editor is open (row and column of the widget, -1 none): its text is
  // the editor's until it closes.
  QPoint edited_cell{-1, -1};
  QPointer<QLineEdit> cell_editor;
  QLabel* label11 = nullptr;
  QLabel* l_count = nullptr;
  QLabel* label10 = nullptr;
  QLabel* journal = nullptr;
  QLabel* done = nullptr;
  QLabel* left_out = nullptr;
  QScrollArea* left_out_area = nullptr;
  QLineEdit* me_dny = nullptr;
  QLabel* dni = nullptr;
  QLabel* finish_ident = nullptr;
  QLabel* finish_step = nullptr;
  QLabel* finish_stations = nullptr;
  QProgressBar* finish_bar = nullptr;
  QProgressBar* bar = nullptr;
  QProgressBar* bar2 = nullptr;
  QLabel* l_action = nullptr;
  QProgressBar* animate1 = nullptr;
  std::array<QLabel*, 7> results{};

  QPushButton* Button(QWidget* parent, const char* name, const TButtonModel& model, QRect where,
                      std::function<void()> click) {
    auto* b = new QPushButton(AnsiToQString(model.Caption), parent);
    b->setObjectName(name);
    b->setGeometry(where);
    QObject::connect(b, &QPushButton::clicked, [click] { Call(click); });
    buttons[&model] = b;
    return b;
  }

  QCheckBox* Box(QWidget* parent, const char* name, TCheckBoxModel& model, QRect where) {
    auto* c = new QCheckBox(AnsiToQString(model.Caption), parent);
    c->setObjectName(name);
    c->setGeometry(where);
    QObject::connect(c, &QCheckBox::clicked, [this, &model] {
      Call([&] { form.ClickCheckBox(model); });
      form.Changed();
    });
    boxes[&model] = c;
    return c;
  }

  void Build();
  void BuildFirstPage(QWidget* page);
  // The grid's cell editor hands what is typed to the form as it is typed, as the
  // cell's own text: the first page's check sees a path while its cell is still edited.
  void FollowCellEditor(QWidget* widget) {
    auto* editor = qobject_cast<QLineEdit*>(widget);
    if (!editor || editor->property("pelvarCellRow").isValid() || !grid->currentIndex().isValid()) return;
    const int row = grid->currentRow();
    const int col = grid->currentColumn();
    editor->setProperty("pelvarCellRow", row);
    editor->setProperty("pelvarCellCol", col);
    edited_cell = {row, col};
    cell_editor = editor;
    QObject::connect(editor, &QLineEdit::textEdited, grid, [this, row, col](const QString& text) {
      form.SetCell(col, row + 1, QStringToAnsi(text));
    });
  }
  void BuildGroupsPage(QWidget* page);
};

void TMldrMainQtView::Impl::Build() {
  window = std::make_unique<MainWindow>();
  window->setObjectName("FrmMldrMain");
  window->setWindowTitle(AnsiToQString(CZ("Průvodce sehráváním dat programu Pelvar")));
  window->setFixedSize(kWindowWidth, kWindowHeight);
  window->on_close = [this] { return form.CloseRequested(); };
  // The form keeps the window's real position: the updates move the window only where
  // the form says, and the form manager saves where the user left it.
  window->on_move = [this](const QPoint& p) {
    // A minimised or maximised window's place is not its normal one.
    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) return;
    form.SetBounds(p.x(), p.y(), form.Width(), form.Height());
  };
  // The form keeps the window's real state too, so that the form manager stores the
  // state the user left the window in.
  window->on_state = [this](Qt::WindowStates state) { form.SetWindowState(FormState(state)); };

  // The left panel: the steps and their markers.
  pnl_left = new QWidget(window.get());
  pnl_left->setObjectName("PnlLeft");
  pnl_left->setGeometry(0, 0, 130, 370);
  pnl_left->setAutoFillBackground(true);
  const char* step_names[] = {"LaPriprava", "LaNastaveni", "LaMeld", "LaVysledky", "LaDokonceni"};
  const TLabelModel* models[] = {&form.LaPriprava, &form.LaNastaveni, &form.LaMeld, &form.LaVysledky,
                                 &form.LaDokonceni};
  for (int i = 0; i < 6; ++i) {
    auto* m = new MarkerLabel(pnl_left);
    m->setObjectName(QString("P%1").arg(i + 1));
    m->setGeometry(12, 40 + i * 40, 14, 14);
    m->setAutoFillBackground(true);
    if (i < 5) {
      m->down = [this, i] { form.PMouseDown(i); };
      m->up = [this, i] { form.PMouseUp(i); };
      steps[i] = MakeLabel(pnl_left, AnsiToQString(models[i]->Caption), QRect(34, 38 + i * 40, 92, 18));
      steps[i]->setObjectName(step_names[i]);
      step_models[i] = models[i];
    }
    markers[i] = m;
  }

  notebook = new QStackedWidget(window.get());
  notebook->setObjectName("Notebook");
  notebook->setGeometry(136, 0, 420, 370);
  QWidget* pages[6];
  for (QWidget*& p : pages) {
    p = new QWidget;
    notebook->addWidget(p);
  }
  BuildFirstPage(pages[0]);
  BuildGroupsPage(pages[1]);

  label11 = MakeLabel(pages[2], QString(), QRect(8, 8, 400, 20), true);
  label11->setObjectName("Label11");
  l_count = MakeLabel(pages[2], QString(), QRect(8, 120, 400, 18));
  l_count->setObjectName("L_Count");
  bar = new QProgressBar(pages[2]);
  bar->setObjectName("ProgressBar");
  bar->setGeometry(8, 140, 400, 16);
  bar2 = new QProgressBar(pages[2]);
  bar2->setObjectName("ProgressBar2");
  bar2->setGeometry(8, 164, 400, 16);
  UsePlainBarStyle(bar);
  UsePlainBarStyle(bar2);
  Box(pages[2], "CB_AutoChange", form.CB_AutoChange, QRect(8, 260, 400, 20));
  Box(pages[2], "CB_AutoRun", form.CB_AutoRun, QRect(8, 284, 400, 20));

  l_action = MakeLabel(pages[2], QString(), QRect(8, 96, 400, 18));
  l_action->setObjectName("L_Action");
  // The copy animation: a busy bar while the engine plays.
  animate1 = new QProgressBar(pages[2]);
  animate1->setObjectName("Animate1");
  animate1->setGeometry(8, 40, 400, 12);
  animate1->setTextVisible(false);
  UsePlainBarStyle(animate1);

  label10 = MakeLabel(pages[3], QString(), QRect(8, 8, 400, 20), true);
  label10->setObjectName("Label10");
  MakeLabel(pages[3], AnsiToQString(CZ("Výsledek sehrávání dat")), QRect(8, 30, 400, 18));
  const char* result_names[] = {"L_RC", "L_SDC", "L_CRC", "L_IEC", "L_SC", "L_CEC", "L_DEC"};
  const char* result_captions[] = {"Záznamů ke zpracování", "Uloženo záznamů", "Změněno záznamů",
                                   "Chyb při inicializaci", "Přeskočeno záznamů", "Chyb při konverzi",
                                   "Chyb při uložení dat"};
  for (int i = 0; i < 7; ++i) {
    MakeLabel(pages[3], AnsiToQString(CZ(result_captions[i])), QRect(24, 64 + i * 26, 220, 18));
    results[i] = MakeLabel(pages[3], QString(), QRect(250, 64 + i * 26, 120, 18), true);
    results[i]->setObjectName(result_names[i]);
    results[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  auto* detail = new QPushButton(AnsiToQString(CZ("Detail...")), pages[3]);
  detail->setObjectName("BtnDetail");
  detail->setGeometry(296, 260, 100, 26);
  QObject::connect(detail, &QPushButton::clicked, [this] { Call([this] { form.BtnDetailClick(); }); });

  MakeLabel(pages[4], AnsiToQString(CZ("Dokončení sehrávání dat")), QRect(8, 8, 400, 20), true);
  Box(pages[4], "CB_PonechatData", form.CB_PonechatData, QRect(8, 40, 400, 20));
  auto* group = new QGroupBox(AnsiToQString(CZ("Historie změn (Žurnál) do sehrané databáze")), pages[4]);
  group->setGeometry(8, 70, 400, 80);
  Box(group, "CB_KopieZurnal", form.CB_KopieZurnal, QRect(10, 22, 380, 20));
  Box(group, "CB_VerifyZaloha", form.CB_VerifyZaloha, QRect(10, 46, 200, 20));
  me_dny = new QLineEdit(group);
  me_dny->setObjectName("ME_DnyZurnal");
  me_dny->setInputMask("99");
  me_dny->setGeometry(214, 45, 30, 22);
  QObject::connect(me_dny, &QLineEdit::textEdited,
                   [this](const QString& text) { form.ME_DnyZurnal.Text = QStringToAnsi(text); });
  dni = MakeLabel(group, AnsiToQString(CZ("dní")), QRect(250, 48, 40, 18));
  finish_ident = MakeLabel(pages[4], QString(), QRect(8, 170, 400, 18), true);
  finish_ident->setObjectName("L_DokonceniIdent");
  // Two lines for the step: a table's name makes it longer than the page is wide.
  finish_step = MakeLabel(pages[4], QString(), QRect(8, 190, 400, 34), false, true);
  finish_step->setObjectName("L_Dokonceni");
  finish_bar = new QProgressBar(pages[4]);
  finish_bar->setObjectName("ProgressBarDokonceni");
  finish_bar->setGeometry(8, 226, 400, 16);
  UsePlainBarStyle(finish_bar);
  finish_stations = MakeLabel(pages[4], QString(), QRect(8, 246, 400, 56), false, true);
  finish_stations->setObjectName("L_DokonceniStanice");
  journal = MakeLabel(pnl_left, QString(), QRect(6, 300, 120, 18));
  journal->setObjectName("LaZurnalTrigSwich");

  done = MakeLabel(pages[5], QString(), QRect(8, 140, 400, 40), true, true);
  done->setObjectName("L_Hotovo");
  done->setAlignment(Qt::AlignCenter);
  // The stations left out and the rows that can never arrive: as long as the run makes
  // them, so they scroll rather than lose their last lines.
  left_out_area = new QScrollArea(pages[5]);
  left_out_area->setObjectName("L_VynechaneArea");
  left_out_area->setFrameShape(QFrame::NoFrame);
  left_out_area->setWidgetResizable(true);
  left_out_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  left_out = new QLabel;
  left_out->setObjectName("L_Vynechane");
  left_out->setWordWrap(true);
  left_out->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  left_out_area->setWidget(left_out);
  left_out_area->setVisible(false);

  // The bottom row.
  le_time_label = MakeLabel(window.get(), QString(), QRect(8, 388, 100, 20));
  le_time = new QLineEdit(window.get());
  le_time->setObjectName("LE_Time");
  le_time->setReadOnly(true);
  le_time->setGeometry(110, 386, 70, 22);
  Button(window.get(), "Btn_Storno", form.Btn_Storno, QRect(190, 384, 70, 26), [this] { form.Btn_StornoClick(); });
  Button(window.get(), "Btn_Prev", form.Btn_Prev, QRect(270, 384, 90, 26), [this] { form.Btn_PrevClick(); });
  Button(window.get(), "Btn_Next", form.Btn_Next, QRect(370, 384, 90, 26), [this] { form.Btn_NextClick(); });
  Button(window.get(), "Btn_Start", form.Btn_Start, QRect(370, 384, 90, 26), [this] { form.Btn_StartClick(); });
  Button(window.get(), "Btn_Finally", form.Btn_Finally, QRect(470, 384, 80, 26),
         [this] { form.Btn_FinallyClick(); });
  Button(window.get(), "Btn_OK", form.Btn_OK, QRect(470, 384, 80, 26), [this] { form.Btn_OKClick(); });
}

void TMldrMainQtView::Impl::BuildFirstPage(QWidget* page) {
  MakeLabel(page, AnsiToQString(CZ("Cesta k datovým souborům")), QRect(8, 4, 400, 18), true);
  MakeLabel(page,
            AnsiToQString(CZ("Zadejte identifikaci každé stanice a cestu k jejím datům: archiv "
                             "stanice (.zip) nebo zálohu databáze (.gbk, .fbk).")),
            QRect(8, 22, 400, 34), false, true);
  auto* pozor = MakeLabel(page, "POZOR", QRect(8, 58, 400, 18), true);
  QPalette p = pozor->palette();
  p.setColor(QPalette::WindowText, Qt::red);
  pozor->setPalette(p);
  auto* warning = new QPlainTextEdit(page);
  warning->setReadOnly(true);
  // Read, not typed into: Tab goes on to the next control.
  warning->setTabChangesFocus(true);
  warning->setGeometry(8, 78, 400, 96);
  warning->setPlainText(AnsiToQString(CZ(
      "Před sehráváním zazálohujte data všech stanic. Během sehrávání nezadávejte na žádné "
      "stanici ani v hlavní databázi žádná data. Sehrávání, které nedojde až k obnově hlavní "
      "databáze (\"Obnova hlavní databáze\"), ponechá hlavní databázi beze změny.")));

  grid = new QTableWidget(page);
  grid->setObjectName("SG_DataPaths");
  grid->setGeometry(8, 180, 400, 180);
  grid->setColumnCount(2);
  // Tab leaves the grid for the next control (the folder button, then the buttons at the
  // bottom) rather than going round its cells; the arrows move between cells.
  grid->setTabKeyNavigation(false);
  grid->verticalHeader()->setVisible(false);
  grid->verticalHeader()->setDefaultSectionSize(20);
  grid->setHorizontalHeaderLabels({AnsiToQString(CZ("Identifikace stanice")), AnsiToQString(CZ("Cesta k datům"))});
  {
    QFont bold = grid->horizontalHeader()->font();
    bold.setBold(true);
    const int text = QFontMetrics(bold).horizontalAdvance(AnsiToQString(CZ("Identifikace stanice")));
    grid->setColumnWidth(0, std::max(120, text + 24));
  }
  grid->horizontalHeader()->setStretchLastSection(true);
  QObject::connect(grid, &QTableWidget::itemChanged, [this](QTableWidgetItem* item) {
    form.SetCell(item->column(), item->row() + 1, QStringToAnsi(item->text()));
  });
  // The form places the folder button beside the selected row, by the row's top within
  // the grid as shown: when a cell is selected and whenever the grid scrolls (a selected
  // row out of view is scrolled into it after the selection).
  form.GridRowTop = [this](int32_t row) -> int32_t {
    QTableWidgetItem* item = grid->item(row - 1, 0);
    if (!item) return 0;
    const QRect cell = grid->visualItemRect(item);
    if (!grid->viewport()->rect().contains(cell)) return 0;
    return grid->viewport()->mapTo(grid, cell.topLeft()).y();
  };
  const auto select_cell = [this](int row, int col) {
    if (row < 0) return;
    bool can = true;
    Call([&] { form.SG_DataPathsSelectCell(col, row + 1, can); });
  };
  QObject::connect(grid, &QTableWidget::currentCellChanged,
                   [select_cell](int row, int col, int, int) { select_cell(row, col); });
  QObject::connect(grid->verticalScrollBar(), &QScrollBar::valueChanged,
                   [this, select_cell](int) { select_cell(grid->currentRow(), grid->currentColumn()); });
  grid_filter = new GridFilter;
  grid_filter->setParent(grid);
  grid_filter->key = [this](QObject* watched, int key, bool shift) {
    // A cell being edited holds its text already, as the form sees the grid.
    if (watched != grid) {
      if (auto* editor = qobject_cast<QWidget*>(watched); editor && grid->currentIndex().isValid())
        grid->itemDelegate()->setModelData(editor, grid->model(), grid->currentIndex());
    }
    return form.SG_DataPathsKeyDown(key == Qt::Key_Up ? VK_UP : VK_DOWN, shift);
  };
  // The grid has the focus also while one of its cells is edited: the folder button
  // shows while the focus is in the grid or on the button itself.
  QObject::connect(qApp, &QApplication::focusChanged, grid, [this](QWidget* old, QWidget* now) {
    const auto in_grid = [this](QWidget* w) { return w && (w == grid || grid->isAncestorOf(w)); };
    if (in_grid(now)) {
      if (now != grid) now->installEventFilter(grid_filter);
      FollowCellEditor(now);
      if (!in_grid(old)) Call([this] { form.SG_DataPathsEnter(); });
    } else if (in_grid(old)) {
      Call([this, now] { form.SG_DataPathsExit(now == btn_folder); });
    }
  });
  grid->installEventFilter(grid_filter);
  // A cell's editor that closes leaves the form with the cell's text: what Enter or
  // leaving the cell kept, or, after Escape, what the cell had before.
  QObject::connect(grid->itemDelegate(), &QAbstractItemDelegate::closeEditor, grid,
                   [this](QWidget* editor, QAbstractItemDelegate::EndEditHint) {
                     if (!editor || !editor->property("pelvarCellRow").isValid()) return;
                     const int row = editor->property("pelvarCellRow").toInt();
                     const int col = editor->property("pelvarCellCol").toInt();
                     edited_cell = {-1, -1};
                     if (QTableWidgetItem* item = grid->item(row, col))
                       form.SetCell(col, row + 1, QStringToAnsi(item->text()));
                   });
  btn_folder = new QPushButton("...", page);
  btn_folder->setObjectName("BtnFolder");
  btn_folder->setGeometry(384, 200, 22, 20);
  QObject::connect(btn_folder, &QPushButton::clicked, [this] {
    Call([this] { form.BtnFolderClick(); });
    grid->setFocus();
  });
}

void TMldrMainQtView::Impl::BuildGroupsPage(QWidget* page) {
  MakeLabel(page, AnsiToQString(CZ("Sehrát tyto tabulky")), QRect(8, 4, 400, 18), true);
  struct Group {
    const char* name;
    TCheckBoxModel* box;
    const char* text;
  } groups[] = {
      {"CB_Zaklad", &form.CB_Zaklad,
       "Partner, pacient, psč, farma, katastr, pohlaví, typ ustájení, druh, plemeno, vakcinace, "
       "vyšetření trusu, odčervení, případ, denní záznam, diagnóza, hodnocení"},
      {"CB_ExPartner", &form.CB_ExPartner, "Banka, kontakt"},
      {"CB_ExPacient", &form.CB_ExPacient,
       "Trias, recepty, vyšetření - vzteklina, novotvary mléčné žlázy, histologické vyšetření, "
       "revers, přiložené dokumenty, laboratorní výsledky"},
      {"CB_Karty", &form.CB_Karty, "Karta, měrná jednotka, ceník, sklad"},
      {"CB_Doklady", &form.CB_Doklady, "Doklad, položka dokladu, pohledávka, kniha jízd"},
      {"CB_Uzaverky", &form.CB_Uzaverky, ""},
      {"CB_Ciselniky", &form.CB_Ciselniky, "Fráze, receptář, šablony výkonů, text"},
      {"CB_OrgStruktura", &form.CB_OrgStruktura, "Zařízení, oddělení, pracoviště, přístupová práva"},
  };
  int y = 28;
  for (const Group& g : groups) {
    const bool wide = g.text[0] == '\0';
    Box(page, g.name, *g.box, QRect(wide ? 24 : 8, y, wide ? 390 : 170, 20));
    int height = 20;
    if (!wide) {
      QLabel* text = MakeLabel(page, AnsiToQString(CZ(g.text)), QRect(180, y + 2, 232, 20), false, true);
      text->setObjectName(QString(g.name) + "_Text");
      text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      QFont f = text->font();
      f.setPointSize(7);
      text->setFont(f);
      // As high as its lines need; the next group starts below it.
      height = std::max(height, text->heightForWidth(232) + 2);
      text->resize(232, height - 2);
    }
    y += std::max(26, height + 6);
  }
}

TMldrMainQtView::TMldrMainQtView(TFrmMldrMain& form) : impl_(std::make_unique<Impl>(form)) {
  // The form places itself on the screen it is shown on: centring, the off-screen check
  // and the screen-size names of the stored placement use its size and resolution.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    FormScreen() = TScreenMetrics{area.width(), area.height(),
                                  qRound(screen->logicalDotsPerInch())};
  }
  impl_->Build();
  form.SetView(this);
}

TMldrMainQtView::~TMldrMainQtView() {
  impl_->form.GridRowTop = nullptr;
  impl_->form.SetView(nullptr);
}

QWidget* TMldrMainQtView::Window() const { return impl_->window.get(); }

QWidget* TMldrMainQtView::Page() const { return impl_->notebook; }

void TMldrMainQtView::Update(const TFrmMldrMain& form) {
  Impl& v = *impl_;
  if (!(v.window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) v.window->move(form.Left(), form.Top());
  QPalette panel = v.pnl_left->palette();
  panel.setColor(QPalette::Window, ToQColor(form.PnlLeftColor));
  v.pnl_left->setPalette(panel);
  for (int i = 0; i < 6; ++i) {
    QPalette p = v.markers[i]->palette();
    p.setColor(QPalette::Window, ToQColor(form.Markers[i]));
    v.markers[i]->setPalette(p);
    if (i < 5) {
      QFont f = v.steps[i]->font();
      f.setBold(v.step_models[i]->Bold);
      v.steps[i]->setFont(f);
    }
  }
  v.notebook->setCurrentIndex(form.PageIndex());
  for (auto& [model, button] : v.buttons) {
    button->setText(AnsiToQString(model->Caption));
    button->setVisible(model->Visible);
    button->setEnabled(model->Enabled);
  }
  for (auto& [model, box] : v.boxes) {
    const QSignalBlocker block(box);
    box->setChecked(model->Checked);
    box->setEnabled(model->Enabled);
  }
  v.le_time->setText(AnsiToQString(form.LE_Time));
  v.le_time_label->setText(AnsiToQString(form.LE_TimeLabel));
  v.label11->setText(AnsiToQString(form.Label11));
  v.label10->setText(AnsiToQString(form.Label10));
  v.l_count->setText(AnsiToQString(form.L_Count));
  v.l_action->setText(AnsiToQString(form.L_Action));
  if (form.Animate1Active) {
    v.animate1->setRange(0, 0);
  } else {
    v.animate1->setRange(0, 1);
    v.animate1->setValue(0);
  }
  const AnsiString* counters[] = {&form.L_RC, &form.L_SDC, &form.L_CRC, &form.L_IEC,
                                  &form.L_SC, &form.L_CEC, &form.L_DEC};
  for (int i = 0; i < 7; ++i) v.results[i]->setText(AnsiToQString(*counters[i]));
  SetBar(v.bar, form.ProgressBar.Max, form.ProgressBar.Position);
  SetBar(v.bar2, form.ProgressBar2.Max, form.ProgressBar2.Position);
  v.journal->setText(AnsiToQString(form.LaZurnalTrigSwich));
  v.done->setText(AnsiToQString(form.L_Hotovo));
  // The stations left out, the rows that did not arrive, then those that can never arrive.
  AnsiString left = form.L_Vynechane;
  if (!form.L_Nedosle.empty()) left += (left.empty() ? AnsiString() : AnsiString("\n\n")) + form.L_Nedosle;
  if (!form.L_Nesehratelne.empty()) left += (left.empty() ? AnsiString() : AnsiString("\n\n")) + form.L_Nesehratelne;
  v.left_out->setText(AnsiToQString(left));
  // With nothing more to say the outcome stands in the middle of the page; otherwise at
  // its top, the rest below it.
  if (left.empty()) {
    v.done->setGeometry(8, 140, 400, 40);
  } else {
    v.done->setGeometry(8, 8, 400, 40);
    v.left_out_area->setGeometry(8, 52, 404, 310);
  }
  v.left_out_area->setVisible(!left.empty());
  if (v.me_dny->text() != AnsiToQString(form.ME_DnyZurnal.Text))
    v.me_dny->setText(AnsiToQString(form.ME_DnyZurnal.Text));
  v.me_dny->setEnabled(form.ME_DnyZurnal.Enabled);
  v.dni->setEnabled(form.ME_DnyZurnal.Enabled);
  v.finish_ident->setText(AnsiToQString(form.L_DokonceniIdent));
  v.finish_step->setText(AnsiToQString(form.L_Dokonceni));
  v.finish_stations->setText(AnsiToQString(form.L_DokonceniStanice));
  SetBar(v.finish_bar, form.ProgressBarDokonceni.Max, form.ProgressBarDokonceni.Position);

  {
    const QSignalBlocker block(v.grid);
    const auto& rows = form.SG_DataPaths;
    if (!rows.empty())
      v.grid->setHorizontalHeaderLabels({AnsiToQString(rows[0][0]), AnsiToQString(rows[0][1])});
    const int count = static_cast<int>(rows.size()) - 1;
    if (v.grid->rowCount() != count) v.grid->setRowCount(count);
    for (int r = 0; r < count; ++r) {
      for (int c = 0; c < 2; ++c) {
        const QString text = AnsiToQString(rows[r + 1][c]);
        QTableWidgetItem* item = v.grid->item(r, c);
        if (item && v.cell_editor && v.edited_cell == QPoint(r, c)) continue;
        if (!item) {
          v.grid->setItem(r, c, new QTableWidgetItem(text));
        } else if (item->text() != text) {
          item->setText(text);
        }
      }
    }
    if (form.GridRow >= 1 && form.GridRow <= count && v.grid->currentRow() != form.GridRow - 1)
      v.grid->setCurrentCell(form.GridRow - 1, form.GridCol);
  }
  v.btn_folder->setVisible(form.BtnFolderVisible);
  v.btn_folder->move(v.btn_folder->x(), 180 + (form.BtnFolderTop - 279));

  // The state the form holds (restored from the stored placement): the main window
  // minimised is the program minimised. A window that is to show gets it before it
  // shows, so that the window manager maps it in that state at once: a window shown
  // normal first and maximised after it tells of its normal state in between, which
  // would reach the form as the user's own change.
  const auto apply_state = [&v, &form] {
    if (FormState(v.window->windowState()) == form.WindowState()) return;
    Qt::WindowStates state = v.window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (form.WindowState() == wsMinimized) state |= Qt::WindowMinimized;
    if (form.WindowState() == wsMaximized) state |= Qt::WindowMaximized;
    SetWindowState(v.window.get(), state);
  };
  if (form.Visible() && !v.window->isVisible()) apply_state();
  if (form.Visible() != v.window->isVisible()) v.window->setVisible(form.Visible());
  if (v.window->isVisible()) apply_state();
}

namespace {

// The program's windows for the library's dialogs, installed for the life of its
// application and given back on every way out: a process that goes on after the program
// returns (a test program, the benchmark) keeps its own dialogs instead of windows of an
// application that no longer exists.
class TProgramDialogs {
 public:
  // progress_owner: what the progress windows stand over (the main window's page).
  explicit TProgramDialogs(TPracujiOwner progress_owner)
      : login_(SetLoginDialogResponder(&QtShowLoginDialog)),
        cancel_query_(SetCancelQueryViewFactory(&QtMakeCancelQueryView)),
        progress_(SetPracujiViewFactory([progress_owner](const TPracujiForm& form) {
          return QtMakePracujiView(form, progress_owner);
        })),
        open_(SetOpenDialogResponder(&QtShowOpenDialog)),
        folder_(SetFolderChooser(&QtChooseFolder)),
        rights_(SetDialogPravaRunner(&QtRunDialogPrava)),
        selection_(SetVyberIdRunner(&QtRunVyberId)) {}
  ~TProgramDialogs() {
    SetLoginDialogResponder(std::move(login_));
    SetCancelQueryViewFactory(std::move(cancel_query_));
    SetPracujiViewFactory(std::move(progress_));
    SetOpenDialogResponder(std::move(open_));
    SetFolderChooser(std::move(folder_));
    SetDialogPravaRunner(std::move(rights_));
    SetVyberIdRunner(std::move(selection_));
  }
  TProgramDialogs(const TProgramDialogs&) = delete;
  TProgramDialogs& operator=(const TProgramDialogs&) = delete;

 private:
  TLoginDialogResponder login_;
  TCancelQueryViewFactory cancel_query_;
  TPracujiViewFactory progress_;
  TOpenDialogResponder open_;
  TFolderChooser folder_;
  TDialogPravaRunner rights_;
  TVyberIdRunner selection_;
};

// Ends the program's run when the program returns, by any way out, after its form and
// window are gone (while they close, the application is still terminating and the form's
// placement is not saved a second time).
class TProgramRunEnd {
 public:
  TProgramRunEnd() = default;
  ~TProgramRunEnd() { Application()->EndProgramRun(); }
  TProgramRunEnd(const TProgramRunEnd&) = delete;
  TProgramRunEnd& operator=(const TProgramRunEnd&) = delete;
};

}  // namespace

int MeldrunMain(int& argc, char** argv, const AnsiString& exe_dir,
                std::function<void(TFrmMldrMain&, TMldrMainQtView&)> started,
                std::function<void(TFrmMldrMain&)> opening) {
  TMakerUnits units;
  TQtApplication app(argc, argv);
  // The data module makes its progress windows before the main window exists: they ask
  // for their owner's page whenever they show.
  QPointer<QWidget> page;
  const TProgramDialogs dialogs([&page]() -> QWidget* { return page.data(); });
  const TProgramRunEnd run_end;
  Application()->SetTitle(CZ("Sehrávání dat Pelvar 2008"));
  std::unique_ptr<TFrmMldrMain> form;
  std::unique_ptr<TMldrMainQtView> view;
  try {
    form = std::make_unique<TFrmMldrMain>(exe_dir);
    form->MakeDataModule();
    view = std::make_unique<TMldrMainQtView>(*form);
    page = view->Page();
    form->OnClosed = [](TObject*) { Application()->Terminate(); };
    if (opening) opening(*form);
    form->Show();
  } catch (...) {
    Application()->HandleException(nullptr);
    return TFrmMldrMain::roFault;
  }
  if (started) {
    QTimer::singleShot(0, [&] { Call([&] { started(*form, *view); }); });
  }
  Application()->Run();
  const int outcome = form->RunOutcome();
  view.reset();
  form.reset();
  return outcome;
}

}  // namespace pelvar
