#include "wizard/PracujiView.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <string_view>

#include "platform/codepage.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_strings.h"
#include "platform/sysutils.h"
#include "wizard/QtViewHelpers.h"

namespace pelvar {

namespace {

const QColor kTeal(0, 128, 128);

QLabel* BoldLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// As wide as the wizard's page leaves room for.
constexpr int kWindowWidth = 400;
// The memo window's details button.
constexpr int kDetailsWidth = 80;

class PracujiWindow : public TPracujiView {
 public:
  PracujiWindow(const TPracujiForm& form, TPracujiOwner owner)
      : form_(form),
        owner_(std::move(owner)),
        window_(std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                        Qt::Tool)) {
    const bool memo = form.Kind() == TPracujiForm::TKind::Memo;
    window_->setObjectName(memo ? "frmPracujiMemo" : "frmPracuji");
    width_ = std::max(kWindowWidth, static_cast<int>(form.ClientWidth()));
    window_->setFixedSize(width_, form.ClientHeight());
    window_->setWindowOpacity(form.AlphaBlendValue() / 255.0);
    window_->setAutoFillBackground(true);
    working_ = BoldLabel(window_.get(), AnsiToQString(TPracujiForm::WorkingText()));
    working_->setObjectName("LabelPracuji");
    working_->setGeometry(0, 20, width_, 20);
    info_ = BoldLabel(window_.get(), QString());
    info_->setObjectName("LabelInfo");
    if (memo) {
      // The phase in Czech, and a busy bar: the server does not say how far it is.
      phase_ = new QLabel(window_.get());
      phase_->setObjectName("LabelFaze");
      phase_->setAlignment(Qt::AlignCenter);
      phase_->setGeometry(8, 66, width_ - 16, 18);
      busy_ = new QProgressBar(window_.get());
      busy_->setObjectName("ProgressBarFaze");
      busy_->setTextVisible(false);
      UsePlainBarStyle(busy_);
      busy_->setRange(0, 0);
      // It ends before the details button at its right.
      busy_->setGeometry(8, 88, width_ - 16 - kDetailsWidth - 8, 10);
      memo_ = new QPlainTextEdit(window_.get());
      memo_->setObjectName("MemoPracuji");
      memo_->setReadOnly(true);
      memo_->setFocusPolicy(Qt::NoFocus);
      // The server's own lines, whole: wrapped to the window's width.
      memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      memo_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      QPalette p = memo_->palette();
      p.setColor(QPalette::Base, kTeal);
      p.setColor(QPalette::Text, Qt::white);
      memo_->setPalette(p);
      QFont small = memo_->font();
      small.setPointSize(std::max(6, small.pointSize() - 1));
      memo_->setFont(small);
      memo_->setGeometry(0, form.ClientHeight() - 139, width_, 139);
      // The log shows the phases in Czech; the server's own lines (in its language) are
      // there for a technician behind this button.
      details_ = new QToolButton(window_.get());
      details_->setObjectName("BtnPodrobnosti");
      details_->setText(AnsiToQString(CZ("Podrobnosti")));
      details_->setCheckable(true);
      details_->setFocusPolicy(Qt::NoFocus);
      details_->setGeometry(width_ - kDetailsWidth - 4, form.ClientHeight() - 139 - 20, kDetailsWidth, 18);
      QObject::connect(details_, &QToolButton::toggled, [this](bool) { RefillLog(); });
    } else {
      panel_ = new QWidget(window_.get());
      panel_->setObjectName("PanelStatus");
      panel_->setAutoFillBackground(true);
      QPalette p = panel_->palette();
      p.setColor(QPalette::Window, kTeal);
      panel_->setPalette(p);
      status_ = new QLabel(panel_);
      status_->setObjectName("StatusBarPracuji");
      bar_ = new QProgressBar(panel_);
      bar_->setObjectName("ProgressBarPracuji");
      bar_->setTextVisible(false);
      UsePlainBarStyle(bar_);
    }
    Update(form);
  }

  void Update(const TPracujiForm& form) override {
    // Over its owner's page, in its middle; where the form says while the owner shows none.
    QWidget* page = owner_ ? owner_() : nullptr;
    if (page != nullptr && !page->isVisible()) page = nullptr;
    if (page != nullptr) {
      const QRect area(page->mapToGlobal(QPoint(0, 0)), page->size());
      window_->move(area.left() + std::max(0, (area.width() - width_) / 2),
                    area.top() + std::max(0, (area.height() - window_->height()) / 2));
    } else {
      window_->move(form.Left(), form.Top());
    }
    // A window of its owner's window for the window manager (which keeps it with that
    // window), not a child that the owner's window would take with it when it goes.
    BelongTo(page != nullptr ? page->window() : nullptr);
    const QString info = AnsiToQString(form.LabelInfo().Caption());
    const bool caption_changed = info_->text() != info;
    info_->setText(info);
    // In the memo window the caption stands above the phase, clear of the log.
    info_->setGeometry(4, form.Kind() == TPracujiForm::TKind::Memo ? 42 : form.LabelInfo().Top(), width_ - 8, 18);
    if (const auto* plain = dynamic_cast<const TfrmPracuji*>(&form)) {
      const int panel_height = plain->PanelStatus().Height();
      panel_->setGeometry(0, form.ClientHeight() - panel_height, width_, panel_height);
      const TPracujiStatusBar& sb = plain->StatusBarPracuji();
      // A long path is shortened in its middle: its start and its file name stay.
      const QString text = AnsiToQString(sb.SimpleText());
      status_->setText(status_->fontMetrics().elidedText(text, Qt::ElideMiddle, width_ - 8));
      status_->setToolTip(text);
      status_->setEnabled(sb.Enabled());
      status_->setVisible(sb.Visible());
      status_->setGeometry(4, 0, width_ - 8, std::min(panel_height, 19));
      const TPracujiProgressBar& pb = plain->ProgressBarPracuji();
      bar_->setRange(0, std::max(pb.Max(), 0));
      bar_->setValue(pb.Position());
      bar_->setVisible(pb.Visible() && pb.Height() > 0);
      bar_->setGeometry(2, panel_height - pb.Height() - 1, width_ - 4, pb.Height());
    } else if (const auto* memo = dynamic_cast<const TfrmPracujiMemo*>(&form)) {
      const auto& lines = memo->MemoPracuji().Lines();
      if (lines.size() < shown_lines_) {
        memo_->clear();
        shown_lines_ = 0;
        last_phase_.clear();
        phase_->clear();
      }
      for (; shown_lines_ < lines.size(); ++shown_lines_) ShowLine(lines[shown_lines_]);
      if (lines.empty()) phase_->setText(AnsiToQString(CZ("Spouštění...")));
    }
    const bool shown = form.Visible() && !window_->isVisible();
    if (form.Visible() != window_->isVisible()) window_->setVisible(form.Visible());
    // The window as it appears, and a new caption, are painted at once: the work they
    // announce may keep the loop waiting. The rest (the status, the bar, the log, the
    // busy bar) is painted by the loop, which the service loops run right after they
    // refresh the window, and only what changed: the whole window painted at every
    // refresh cost the main thread more than its own part of the backup or restore.
    if (form.Visible() && (shown || caption_changed)) RepaintAtOnce(window_.get());
  }

  QWidget* Window() const { return window_.get(); }

 private:
  void BelongTo(QWidget* owner_window) {
    QWindow* handle = owner_window != nullptr ? owner_window->windowHandle() : nullptr;
    if (handle == belongs_to_) return;
    window_->winId();  // the window's handle, made once
    if (QWindow* own = window_->windowHandle()) own->setTransientParent(handle);
    belongs_to_ = handle;
  }

  // One line of the server's output: in the log as the phase it belongs to (each phase
  // once), or as it stands while the details are shown.
  void ShowLine(const AnsiString& line) {
    const AnsiString phase = ServicePhaseText(line);
    const bool new_phase = !phase.empty() && phase != last_phase_;
    if (new_phase) {
      last_phase_ = phase;
      phase_->setText(AnsiToQString(phase));
    }
    if (details_ != nullptr && details_->isChecked()) {
      memo_->appendPlainText(AnsiToQString(line));
    } else if (new_phase) {
      memo_->appendPlainText(AnsiToQString(phase));
    }
  }
  void RefillLog() {
    const auto* memo = dynamic_cast<const TfrmPracujiMemo*>(&form_);
    if (memo == nullptr) return;
    memo_->clear();
    last_phase_.clear();
    const auto& lines = memo->MemoPracuji().Lines();
    for (shown_lines_ = 0; shown_lines_ < lines.size(); ++shown_lines_) ShowLine(lines[shown_lines_]);
  }

  const TPracujiForm& form_;
  const TPracujiOwner owner_;
  std::unique_ptr<QWidget> window_;
  QPointer<QWindow> belongs_to_;
  int width_ = kWindowWidth;
  QLabel* working_ = nullptr;
  QLabel* info_ = nullptr;
  QWidget* panel_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* phase_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QToolButton* details_ = nullptr;
  AnsiString last_phase_;
  size_t shown_lines_ = 0;
};

}  // namespace

AnsiString ServicePhaseText(const AnsiString& line) {
  AnsiString text = Trim(line);
  if (AnsiSameText(text.substr(0, 5), "gbak:")) text = Trim(text.substr(5));
  const AnsiString lower = AnsiLowerCase(text);
  const auto starts = [&lower](const char* with) { return lower.rfind(with, 0) == 0; };
  const auto rest = [&text](const char* after) { return Trim(text.substr(std::string_view(after).size())); };
  // A column, a count of rows: inside the phase under way.
  if (starts("restoring column") || starts("writing column") || lower.find(" records ") != AnsiString::npos)
    return AnsiString();
  if (starts("restoring data for table ")) return Format(CZ("Obnova dat tabulky %s"), {rest("restoring data for table ")});
  if (starts("restoring table ")) return Format(CZ("Obnova tabulky %s"), {rest("restoring table ")});
  if (starts("writing data for table ")) return Format(CZ("Záloha dat tabulky %s"), {rest("writing data for table ")});
  if (starts("writing table ")) return Format(CZ("Záloha tabulky %s"), {rest("writing table ")});
  if (starts("created database") || starts("opened file") || starts("readied database") || starts("creating file") ||
      starts("database ") || starts("transportable backup"))
    return CZ("Příprava databáze");
  if (lower.find("index") != AnsiString::npos && (starts("activating") || starts("creating") || starts("restoring") ||
                                                  starts("writing") || starts("committing")))
    return CZ("Vytváření indexů");
  if (starts("finishing") || starts("closing file") || starts("adjusting")) return CZ("Dokončování");
  if (starts("restoring") || starts("fixing") || starts("committing metadata")) return CZ("Obnova struktury databáze");
  if (starts("writing")) return CZ("Záloha struktury databáze");
  return AnsiString();
}

std::unique_ptr<TPracujiView> QtMakePracujiView(const TPracujiForm& form, TPracujiOwner owner) {
  return std::make_unique<PracujiWindow>(form, std::move(owner));
}

QWidget* QtPracujiWindow(TPracujiView* view) {
  auto* w = dynamic_cast<PracujiWindow*>(view);
  return w ? w->Window() : nullptr;
}

}  // namespace pelvar
