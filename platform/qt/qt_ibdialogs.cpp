/*
 * Builds two dialogs from plain form structures: a modal login dialog and a non-modal one for
 * cancelling a query. The login dialog copies the form into widgets in its constructor, and its
 * fields go back into the form only after it is accepted. The cancel dialog works the other way
 * round: the caller pushes a form through the view whenever something changes, and the dialog
 * answers with a callback. It does not hide itself when pressed; the next pushed form decides
 * whether it stays visible.
 */
#include "platform/qt/qt_ibdialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <map>

#include "platform/dialogs.h"
#include "platform/qt/qt_strings.h"

namespace pelvar {
namespace {

// A framework colour ($00BBGGRR) as Qt's; system colours (top byte set) are not plain.
QColor RgbToQColor(int32_t color) {
  const auto c = static_cast<uint32_t>(color);
  // Red sits in the lowest byte, so $00FF8000 gives red 0, green 128 and blue 255.
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

// The cast to unsigned matters because a colour with its highest bit set is negative as int32_t.
// $80000005 counts as a system colour, $00FFFFFF does not.
bool IsSystemColor(int32_t color) { return (static_cast<uint32_t>(color) & 0xFF000000u) != 0; }

// Uses the geometry with the window frame, since move() places the frame's corner and not the
// client area's. Without a primary screen the window stays where it is.
void CentreOnScreen(QWidget* w) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = w->frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    w->move(r.topLeft());
  }
}

Qt::WindowFlags DialogFlags(bool always_on_top) {
  // CustomizeWindowHint switches off the default title bar buttons, so the title and the close
  // button have to be asked for by name.
  Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
  if (always_on_top) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

// --- Login dialog ---------------------------------------------------------------------

class LoginDialog : public QDialog {
 public:
  explicit LoginDialog(const TLoginDialogForm& form)
      : QDialog(nullptr, DialogFlags(form.AlwaysOnTop)) {
    setObjectName("dlgLogin");
    setWindowTitle(AnsiToQString(form.Caption));
    setModal(true);

    auto* bevel = new QFrame(this);
    bevel->setObjectName("Bevel1");
    bevel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* image = new QLabel(bevel);
    image->setObjectName("Image1");
    image->setFixedSize(form.ImageSize, form.ImageSize);
    image->setAlignment(Qt::AlignCenter);
    image->setScaledContents(true);
    image->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(form.ImageSize));
    auto* bevel_layout = new QVBoxLayout(bevel);
    bevel_layout->setContentsMargins(4, 4, 4, 4);
    bevel_layout->addWidget(image);

    // The grid has no parent yet; adding it to the main layout below hands it over to the dialog.
    // The widgets are children of the dialog or of the bevel, so they are deleted with it.
    auto* grid = new QGridLayout;
    int row = 0;
    // Captures the row counter by reference, so the order of the calls is the order of the rows.
    // The buddy lets an accelerator in the label move the focus to its field.
    auto add_row = [&](const char* label_name, const AnsiString& text, QWidget* field) {
      auto* label = new QLabel(AnsiToQString(text), this);
      label->setObjectName(label_name);
      label->setBuddy(field);
      grid->addWidget(label, row, 0);
      grid->addWidget(field, row, 1);
      ++row;
    };
    database_ = new QLineEdit(AnsiToQString(form.Database), this);
    database_->setObjectName("edDatabase");
    database_->setReadOnly(form.DatabaseReadOnly);
    // A system colour has no usable RGB bytes, so the field then keeps the palette of the style.
    if (!IsSystemColor(form.DatabaseColor)) {
      QPalette p = database_->palette();
      p.setColor(QPalette::Base, RgbToQColor(form.DatabaseColor));
      database_->setPalette(p);
    }
    add_row("lbDatabase", form.DatabaseLabel, database_);

    user_ = new QLineEdit(AnsiToQString(form.UserName).toUpper(), this);
    user_->setObjectName("edUserName");
    // The field converts what is typed to upper case.
    connect(user_, &QLineEdit::textEdited, user_, [this](const QString& text) {
      const QString upper = text.toUpper();
      if (upper != text) {
        const int pos = user_->cursorPosition();
        user_->setText(upper);
        user_->setCursorPosition(pos);
      }
    });
    add_row("lbUser", form.UserLabel, user_);

    password_ = new QLineEdit(AnsiToQString(form.Password), this);
    password_->setObjectName("edPassword");
    password_->setEchoMode(QLineEdit::Password);
    password_->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
    add_row("lbPassword", form.PasswordLabel, password_);

    role_ = new QComboBox(this);
    role_->setObjectName("cbSQLRole");
    role_->setEditable(true);
    for (const AnsiString& r : form.SQLRoles) role_->addItem(AnsiToQString(r));
    // Comes after the items are added, because the first item added to an empty box becomes
    // current and would replace the text. The role need not be in the list.
    role_->setEditText(AnsiToQString(form.SQLRole));
    add_row("lbSQLRole", form.SQLRoleLabel, role_);

    ok_ = new QPushButton(AnsiToQString(form.OKCaption), this);
    ok_->setObjectName("OKBtn");
    ok_->setDefault(true);
    cancel_ = new QPushButton(AnsiToQString(form.CancelCaption), this);
    cancel_->setObjectName("CancelBtn");
    help_ = new QPushButton(AnsiToQString(form.HelpCaption), this);
    help_->setObjectName("HelpBtn");
    help_->setVisible(form.HelpVisible);
    ok_->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    cancel_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    help_->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(help_);
    buttons->addStretch();

    auto* main = new QHBoxLayout(this);
    main->addWidget(bevel, 0, Qt::AlignTop);
    main->addLayout(grid, 1);
    main->addLayout(buttons);
    resize(form.ClientWidth, form.ClientHeight);

    std::map<TLoginControl, QWidget*> controls = {
        {TLoginControl::edDatabase, database_}, {TLoginControl::edUserName, user_},
        {TLoginControl::edPassword, password_}, {TLoginControl::cbSQLRole, role_},
        {TLoginControl::OKBtn, ok_},            {TLoginControl::CancelBtn, cancel_},
        {TLoginControl::HelpBtn, help_}};
    // Links neighbours pairwise: an order of three controls gives the pairs 0-1 and 1-2. Starting
    // at 1 makes an empty or one-element order do nothing.
    for (size_t i = 1; i < form.TabOrder.size(); ++i) {
      QWidget::setTabOrder(controls[form.TabOrder[i - 1]], controls[form.TabOrder[i]]);
    }
    // A control missing from the map yields a null pointer, which showEvent checks before setting
    // the focus.
    active_ = controls[form.ActiveControl];
  }

  // Writes back just the four values the user can enter; the rest of the form stays as it was. The
  // user name is upper-cased again because text set by code does not pass through the textEdited
  // handler.
  void TakeBack(TLoginDialogForm& form) const {
    form.Database = QStringToAnsi(database_->text());
    form.UserName = QStringToAnsi(user_->text().toUpper());
    form.Password = QStringToAnsi(password_->text());
    form.SQLRole = QStringToAnsi(role_->currentText());
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    // Centring happens on the first show alone, so a later show keeps the place the user moved the
    // window to.
    if (!centred_) {
      centred_ = true;
      CentreOnScreen(this);
    }
    // Comes to the foreground, with the focus as the form says.
    raise();
    activateWindow();
    if (active_ != nullptr) active_->setFocus(Qt::OtherFocusReason);
  }

 private:
  QLineEdit* database_;
  QLineEdit* user_;
  QLineEdit* password_;
  QComboBox* role_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* help_;
  QWidget* active_ = nullptr;
  bool centred_ = false;
};

// --- Cancel-query dialog --------------------------------------------------------------------

class CancelQueryDialog : public QDialog {
 public:
  explicit CancelQueryDialog(std::function<void()> on_click)
      : QDialog(nullptr, DialogFlags(true)), on_click_(std::move(on_click)) {
    setObjectName("dlgCancelQuery");
    setModal(false);
    bevel_ = new QFrame(this);
    bevel_->setObjectName("Bevel1");
    bevel_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    fetching_ = new QLabel(bevel_);
    fetching_->setObjectName("lbFetchingMessage");
    fetching_->setAlignment(Qt::AlignCenter);
    row_ = new QLabel(bevel_);
    row_->setObjectName("lbRowNum");
    row_->setAlignment(Qt::AlignCenter);
    auto* bevel_layout = new QVBoxLayout(bevel_);
    bevel_layout->addWidget(fetching_);
    bevel_layout->addWidget(row_);
    button_ = new QPushButton(this);
    button_->setObjectName("CancelBtn");
    button_->setCursor(Qt::ArrowCursor);
    connect(button_, &QPushButton::clicked, this, [this] { Press(); });
    auto* main = new QVBoxLayout(this);
    main->addWidget(bevel_, 1);
    main->addWidget(button_, 0, Qt::AlignHCenter);
  }

  // Brings the dialog in line with the form and may be called repeatedly. Texts, fonts, window
  // state and visibility are followed on every call, whereas the size and the on-top flag are
  // taken from the first form.
  void Apply(const TCancelQueryForm& form) {
    setWindowTitle(AnsiToQString(form.Caption));
    QFont f1 = fetching_->font();
    // The height has to be above zero, as QFont ignores a pixel size of zero or less.
    f1.setPixelSize(form.FetchingMessageFontHeight);
    fetching_->setFont(f1);
    fetching_->setText(AnsiToQString(form.FetchingMessage));
    QFont f2 = row_->font();
    f2.setPixelSize(form.RowNumFontHeight);
    row_->setFont(f2);
    row_->setText(AnsiToQString(form.RowNum));
    button_->setText(AnsiToQString(form.CancelCaption));
    if (!sized_) {
      sized_ = true;
      resize(form.ClientWidth, form.ClientHeight);
      // Changing the flags hides a visible window, so this is done once, ahead of the first show()
      // below.
      setWindowFlags(DialogFlags(form.AlwaysOnTop));
    }
    // Clears both bits before setting one, so going from maximized to minimized does not leave the
    // two combined. Other state bits are kept.
    Qt::WindowStates state = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (form.WindowState == TCancelQueryWindowState::Minimized) state |= Qt::WindowMinimized;
    if (form.WindowState == TCancelQueryWindowState::Maximized) state |= Qt::WindowMaximized;
    setWindowState(state);
    // Acts on a change of visibility only, so repeated updates of a visible dialog neither show
    // nor centre it again.
    if (form.Visible && !isVisible()) {
      show();
      if (!centred_) {
        centred_ = true;
        CentreOnScreen(this);
      }
    } else if (!form.Visible && isVisible()) {
      hide();
    }
  }

  // Escape and the window's close button press the button, as the button is the
  // dialog's cancel button; the window itself stays as the dialog's model says.
  void reject() override { Press(); }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps the window open; whether it goes away is up to the form of a later
    // update.
    e->ignore();
    Press();
  }

 private:
  void Press() {
    // An empty callback is allowed and makes the press do nothing.
    if (on_click_) on_click_();
  }

  std::function<void()> on_click_;
  QFrame* bevel_;
  QLabel* fetching_;
  QLabel* row_;
  QPushButton* button_;
  bool sized_ = false;
  bool centred_ = false;
};

class QtCancelQueryView : public TCancelQueryView {
 public:
  explicit QtCancelQueryView(std::function<void()> on_click)
      : dialog_(std::make_unique<CancelQueryDialog>(std::move(on_click))) {}
  void Update(const TCancelQueryForm& form) override { dialog_->Apply(form); }
  QDialog* Dialog() const { return dialog_.get(); }

 private:
  // The dialog has no Qt parent, so this pointer is its sole owner and the dialog ends with the
  // view.
  std::unique_ptr<CancelQueryDialog> dialog_;
};

}  // namespace

int QtShowLoginDialog(TLoginDialogForm& Form) {
  LoginDialog dialog(Form);
  const int result = dialog.exec();
  // Escape and the close button also end up here, and the form is left untouched.
  if (result != QDialog::Accepted) return mrCancel;
  dialog.TakeBack(Form);
  return mrOk;
}

std::unique_ptr<TCancelQueryView> QtMakeCancelQueryView(std::function<void()> OnCancelClick) {
  return std::make_unique<QtCancelQueryView>(std::move(OnCancelClick));
}

QDialog* QtCancelQueryDialog(TCancelQueryView* View) {
  // A null view, or one of another class, gives nullptr. The dialog returned still belongs to the
  // view, so the caller must not delete it or use it after the view is gone.
  auto* view = dynamic_cast<QtCancelQueryView*>(View);
  return view != nullptr ? view->Dialog() : nullptr;
}

}  // namespace pelvar
