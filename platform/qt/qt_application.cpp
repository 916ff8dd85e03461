#include "platform/qt/qt_application.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/application.h"
#include "platform/qt/qt_dialogs.h"

namespace pelvar {
namespace {

int painting_at_once = 0;  // RepaintAtOnce under way

// While a work loop keeps the program alive (ProcessNativeEvents, some dozens of times a
// second so that a click is answered at once), its windows are painted on a clock of their
// own: a window's repaint asked for within kPaintIntervalMs of the last pass is held, and
// the held windows are painted together in one pass once the interval is over, on the
// loop's next call. Ten passes a second show the progress as a person follows it; at the
// loop's rate the windows were painted three to four times as often, for the work to pay.
// Input, timers and posted events are handled as before; outside work loops (the loop
// idle) and under a modal box windows are painted as soon as they ask, and what is still
// held when a work loop has ended or a box has come up is painted by a timer.
// RepaintAtOnce passes the clock.
class PaintClock : public QObject {
 public:
  PaintClock() {
    release_.setSingleShot(true);
    QObject::connect(&release_, &QTimer::timeout, [this] {
      if (working_ > 0 && QApplication::activeModalWidget() == nullptr) {
        release_.start(static_cast<int>(kPaintIntervalMs));  // the work loop's next call paints them
        return;
      }
      Release();
    });
  }
  void EnterWork() { ++working_; }
  void LeaveWork() {
    --working_;
    if (!held_.empty() && Due()) Release();
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::UpdateRequest || releasing_ || !object->isWidgetType()) return false;
    if (working_ == 0 || painting_at_once > 0 || Due() || QApplication::activeModalWidget() != nullptr) {
      painted_ = Application()->Now();
      return false;
    }
    QWidget* window = static_cast<QWidget*>(object);
    if (std::find(held_.begin(), held_.end(), window) == held_.end()) held_.emplace_back(window);
    if (!release_.isActive()) release_.start(static_cast<int>(kPaintIntervalMs));
    return true;
  }

 private:
  // (A clock that went back, a test's clock put in place of the real one, is due.)
  bool Due() const {
    const uint64_t now = Application()->Now();
    return now < painted_ || now - painted_ >= kPaintIntervalMs;
  }
  void Release() {
    release_.stop();
    painted_ = Application()->Now();
    std::vector<QPointer<QWidget>> held;
    held.swap(held_);
    releasing_ = true;
    for (const QPointer<QWidget>& window : held) {
      if (!window) continue;
      QEvent update(QEvent::UpdateRequest);
      QCoreApplication::sendEvent(window, &update);
    }
    releasing_ = false;
  }

  int working_ = 0;        // work loops' calls under way (nested calls counted)
  bool releasing_ = false;
  uint64_t painted_ = 0;   // the last pass, on the application clock
  QTimer release_;
  std::vector<QPointer<QWidget>> held_;
};

// The application's queue and timers driven from Qt's event loop: a custom posted
// event wakes it for posted messages, one single-shot QTimer for the next due timer.
class QtLoop : public TMessageLoop {
 public:
  QtLoop() : wake_type_(static_cast<QEvent::Type>(QEvent::registerEventType())), receiver_(this) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] { Application()->DispatchPending(); });
    QCoreApplication::instance()->installEventFilter(&paint_clock_);
  }

  void Wake(int64_t delay_ms) override {
    if (delay_ms <= 0) {
      if (!wake_posted_.exchange(true))
        QCoreApplication::postEvent(&receiver_, new QEvent(wake_type_));
      return;
    }
    // Asked after every dispatch (each fetched and copied row dispatches): the timer is
    // armed again only when the next timer falls due before it fires, not once per row.
    // (A test's clock, which jumps, arms it every time.)
    const int64_t ms = std::min<int64_t>(delay_ms, 24 * 3600 * 1000);
    const uint64_t due = Application()->Now() + static_cast<uint64_t>(ms);
    if (timer_.isActive() && armed_due_ <= due && !Application()->HasCustomClock()) return;
    armed_due_ = due;
    timer_.start(static_cast<int>(ms));
  }

  void ProcessNativeEvents() override {
    paint_clock_.EnterWork();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    paint_clock_.LeaveWork();
  }

  void Run() override {
    Application()->DispatchPending();  // what was posted before the loop started
    if (!Application()->Terminated()) QCoreApplication::exec();
  }

  void Quit() override { QCoreApplication::quit(); }

  void HideOwnedPopups() override {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible()) window->hide();
  }

 private:
  class Receiver : public QObject {
   public:
    explicit Receiver(QtLoop* loop) : loop_(loop) {}
    bool event(QEvent* e) override {
      if (e->type() != loop_->wake_type_) return QObject::event(e);
      loop_->wake_posted_ = false;
      Application()->DispatchPending();
      return true;
    }

   private:
    QtLoop* loop_;
  };

  QEvent::Type wake_type_;
  std::atomic<bool> wake_posted_{false};
  Receiver receiver_;
  QTimer timer_;
  uint64_t armed_due_ = 0;  // when timer_ fires, on the application clock
  PaintClock paint_clock_;
};

}  // namespace

void RepaintAtOnce(QWidget* widget) {
  ++painting_at_once;
  widget->repaint();
  --painting_at_once;
}

int QtCursorShape(TCursor cursor) {
  switch (cursor) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crDrag: return Qt::DragMoveCursor;
    case crNoDrop: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crMultiDrag: return Qt::DragCopyCursor;
    case crSQLWait: return Qt::WaitCursor;
    case crNo: return Qt::ForbiddenCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

struct TQtApplication::Impl {
  std::unique_ptr<QApplication> own_app;
  QApplication* app = nullptr;
  QtLoop loop;
  TDialogResponder previous_responder;
  TScreen::TCursorHandler previous_cursor;
  bool override_set = false;
  // Qt's own Czech texts of its standard dialogs and buttons (the file dialog's columns,
  // labels and buttons among them), from the translations the system's Qt carries.
  QTranslator czech;
  bool czech_installed = false;
  Qt::CursorShape shape = Qt::ArrowCursor;  // of the override cursor while set
  TCursor wanted = crDefault;               // the screen's cursor
  // Gives the override cursor the screen's once it has kept it for a moment.
  QTimer settle;
  bool pending = false;    // the screen's cursor differs from the shape shown
  QElapsedTimer changed;   // since the screen's cursor last changed
  void Settle() {
    if (wanted == crDefault) {
      if (override_set) QApplication::restoreOverrideCursor();
      override_set = false;
      return;
    }
    const auto now = static_cast<Qt::CursorShape>(QtCursorShape(wanted));
    if (!override_set) {
      QApplication::setOverrideCursor(QCursor(now));
      override_set = true;
    } else if (now != shape) {
      QApplication::changeOverrideCursor(QCursor(now));
    }
    shape = now;
  }
};

// Database statements switch the cursor between busy, yielding and default thousands of
// times a second, and every switch is a request to the window system; a person sees
// only a cursor that stays busy while the program works. So the first busy cursor is
// shown at once, and from then on the cursor follows the screen's once that has stayed
// the same for this long (the arrow comes back 100 ms after the last busy section).
constexpr int kCursorSettleMs = 100;

TQtApplication::TQtApplication(int& argc, char** argv) {
  auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance());
  std::unique_ptr<QApplication> own;
  if (!existing) own = std::make_unique<QApplication>(argc, argv);
  impl_ = std::make_unique<Impl>();
  impl_->app = existing ? existing : own.get();
  impl_->own_app = std::move(own);
  if (impl_->czech.load(QStringLiteral("qtbase_cs"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    impl_->czech_installed = QCoreApplication::installTranslator(&impl_->czech);
  Application()->InstallMessageLoop(&impl_->loop);
  impl_->previous_responder = SetDialogResponder(&QtShowDialog);
  Impl* impl = impl_.get();
  impl_->settle.setSingleShot(true);
  QObject::connect(&impl_->settle, &QTimer::timeout, [impl] {
    if (!impl->pending) return;
    const qint64 kept = impl->changed.elapsed();
    if (kept < kCursorSettleMs) {
      impl->settle.start(static_cast<int>(kCursorSettleMs - kept));
      return;
    }
    impl->pending = false;
    impl->Settle();
  });
  impl_->previous_cursor = Screen()->SetCursorHandler([impl](TCursor cursor) {
    impl->wanted = cursor;
    if (!impl->override_set) {
      impl->pending = false;
      impl->settle.stop();
      if (cursor != crDefault) impl->Settle();
      return;
    }
    if (cursor != crDefault && static_cast<Qt::CursorShape>(QtCursorShape(cursor)) == impl->shape) {
      impl->pending = false;  // as shown
      return;
    }
    // Statements switch it per row: the switch is noted, and the timer, armed once,
    // settles the cursor when it has kept its shape for long enough.
    impl->pending = true;
    impl->changed.start();
    if (!impl->settle.isActive()) impl->settle.start(kCursorSettleMs);
  });
  if (Screen()->Cursor() != crDefault) {
    const TCursor current = Screen()->Cursor();
    Screen()->SetCursor(crDefault);
    Screen()->SetCursor(current);
  }
  // Messages posted before the loop existed.
  if (Application()->HasPostedMessages()) impl_->loop.Wake(0);
}

TQtApplication::~TQtApplication() {
  impl_->settle.stop();
  if (impl_->override_set) QApplication::restoreOverrideCursor();
  if (impl_->czech_installed) QCoreApplication::removeTranslator(&impl_->czech);
  Screen()->SetCursorHandler(std::move(impl_->previous_cursor));
  SetDialogResponder(std::move(impl_->previous_responder));
  Application()->InstallMessageLoop(nullptr);
}

QApplication* TQtApplication::QtApp() const { return impl_->app; }

}  // namespace pelvar
