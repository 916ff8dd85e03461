// The login dialog: its texts, state and focus, what it takes back from the user, and
// its place in the connection's login prompt.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dbclient/IBD_Login.h"
#include "dbclient/IB_Components.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"

namespace pelvar {
namespace ibd_login_test {

// The returned callback holds a reference to the vector, so the vector must outlive the responder
// that calls it. The tests therefore declare failures first: locals are destroyed in reverse
// order, and the responder can still report while it is being destroyed.
auto Collect(std::vector<std::string>& failures) {
  return [&failures](const std::string& m) { failures.push_back(m); };
}

// What the user types (unset: leaves the field as shown), then OK.
TScriptedLoginResponder::TAnswer Typing(std::optional<AnsiString> database,
                                        std::optional<AnsiString> user,
                                        std::optional<AnsiString> password,
                                        std::optional<AnsiString> role) {
  // A {} argument at a call arrives as an unset optional, not as an empty text, and moving it
  // keeps it unset.
  TScriptedLoginResponder::TAnswer a;
  a.Database = std::move(database);
  a.UserName = std::move(user);
  a.Password = std::move(password);
  a.SQLRole = std::move(role);
  return a;
}

// Sets the application's title for one test.
class TitleGuard {
 public:
  // The old title is read in the initializer list, before the body overwrites it. The destructor
  // puts it back even when an ASSERT leaves the test early.
  explicit TitleGuard(const AnsiString& title) : saved_(Application()->Title()) {
    Application()->SetTitle(title);
  }
  ~TitleGuard() { Application()->SetTitle(saved_); }

 private:
  AnsiString saved_;
};

// The hook installed by the unit's start-up, for one test.
class LoginUnit {
 public:
  // Start-up and finalisation are paired by scope, so an early return from a failed ASSERT cannot
  // leave the hook installed for later tests.
  LoginUnit() { InitializeIBD_Login(); }
  ~LoginUnit() { FinalizeIBD_Login(); }
};

TEST(IBD_Login, FormCreateSetsCzechTextsTabOrderAndTrimmedTitleCaption) {
  struct Case {
    const char* title;
    const char* caption;
  };
  // Blanks and tabs are trimmed from the title's ends, then a space and the fixed text are
  // appended. An empty title thus gives a caption that begins with that space.
  const Case cases[] = {
      {"  Sehrávání dat Pelvar 2008 \t", "Sehrávání dat Pelvar 2008 Přihlašovací dialog"},
      {"Pelvar", "Pelvar Přihlašovací dialog"},
      {"", " Přihlašovací dialog"},
  };
  for (const Case& c : cases) {
    // The title has to be in place before the dialog is constructed, and the guard restores it at
    // the end of each pass.
    TitleGuard title(CZ(c.title));
    TdlgLogin dlg;
    EXPECT_EQ(dlg.Caption(), CZ(c.caption)) << c.title;
  }
  TdlgLogin dlg;
  const TLoginDialogForm& f = dlg.Form();
  EXPECT_EQ(f.DatabaseLabel, CZ("Databáze"));
  EXPECT_EQ(f.UserLabel, CZ("Uživatel"));
  EXPECT_EQ(f.PasswordLabel, CZ("Heslo"));
  EXPECT_EQ(f.SQLRoleLabel, "SQL Role");
  EXPECT_EQ(f.OKCaption, "OK");
  EXPECT_EQ(f.CancelCaption, "Storno");
  EXPECT_EQ(f.HelpCaption, CZ("&Nápověda"));
  EXPECT_EQ(f.ClientWidth, 472);
  EXPECT_EQ(f.ClientHeight, 151);
  EXPECT_TRUE(f.AlwaysOnTop);
  EXPECT_FALSE(f.HelpVisible);
  EXPECT_FALSE(dlg.DatabaseReadOnly());
  EXPECT_EQ(f.DatabaseColor, LoginDatabaseColorWindow);
  using C = TLoginControl;
  // The order starts at the password and leaves the database and user name to the end, which suits
  // a login where those two are already filled in.
  EXPECT_EQ(f.TabOrder, (std::vector<C>{C::edPassword, C::cbSQLRole, C::OKBtn, C::CancelBtn,
                                        C::HelpBtn, C::edDatabase, C::edUserName}));
}

TEST(IBD_Login, DatabaseReadOnlySwitchesTheFieldAndItsColourAndKeepsItsValue) {
  TdlgLogin dlg;
  dlg.SetDatabase("C:\\Data\\Main.fdb");
  dlg.SetDatabaseReadOnly(true);
  EXPECT_TRUE(dlg.DatabaseReadOnly());
  EXPECT_EQ(dlg.Form().DatabaseColor, LoginDatabaseColorReadOnly);
  // Setting the same value twice must leave the colour as it is, not toggle it.
  dlg.SetDatabaseReadOnly(true);
  EXPECT_EQ(dlg.Form().DatabaseColor, LoginDatabaseColorReadOnly);

  // A user cannot type into the read-only field; a view that writes there anyway is
  // ignored.
  TLoginDialogResponder previous = SetLoginDialogResponder([](TLoginDialogForm& f) {
    // Both fields are written and OK is returned: the password must come back while the database
    // keeps its old value, so just the read-only field is refused.
    f.Database = "other.fdb";
    f.Password = "secret";
    return mrOk;
  });
  EXPECT_EQ(dlg.ShowModal(), mrOk);
  // The responder is shared by all dialogs, so the previous one goes back before the scripted one
  // is installed below.
  SetLoginDialogResponder(std::move(previous));
  EXPECT_EQ(dlg.Database(), "C:\\Data\\Main.fdb");
  EXPECT_EQ(dlg.Password(), "secret");

  // With the field writable again, the same text that was ignored above must now be taken over.
  dlg.SetDatabaseReadOnly(false);
  EXPECT_EQ(dlg.Form().DatabaseColor, LoginDatabaseColorWindow);
  std::vector<std::string> failures;
  {
    // The inner block ends the responder before failures is checked, so a dialog that was expected
    // but not shown would be counted too.
    TScriptedLoginResponder r(Collect(failures));
    r.Expect(Typing("other.fdb", {}, {}, {}));
    EXPECT_EQ(dlg.ShowModal(), mrOk);
  }
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(dlg.Database(), "other.fdb");
}

TEST(IBD_Login, FocusGoesToTheUserNameOnlyWhenItIsEmpty) {
  struct Case {
    const char* user;
    TLoginControl focus;
  };
  for (const Case& c : {Case{"SYSDBA", TLoginControl::edPassword},
                        Case{"", TLoginControl::edUserName}}) {
    std::vector<std::string> failures;
    TScriptedLoginResponder r(Collect(failures));
    // Cancelling is enough here, because the focus is read from the form recorded when the dialog
    // was shown.
    r.ExpectCancel();
    TdlgLogin dlg;
    dlg.SetUserName(c.user);
    EXPECT_EQ(dlg.ShowModal(), mrCancel);
    ASSERT_EQ(r.Shown().size(), 1u);
    EXPECT_EQ(r.Shown()[0].ActiveControl, c.focus) << c.user;
    EXPECT_TRUE(failures.empty());
  }
}

TEST(IBD_Login, TypedValuesComeBackWithTheUserNameInUpperCase) {
  std::vector<std::string> failures;
  TScriptedLoginResponder r(Collect(failures));
  // The database is left as shown. The password and role are given in mixed and lower case to
  // prove that the upper-casing applies to the user name alone.
  r.Expect(Typing({}, CZ("novák"), "PwD", "rw"));
  TdlgLogin dlg;
  // The setter folds case as well as the read-back after OK, and letters outside ASCII must be
  // folded too.
  dlg.SetUserName(CZ("žluťoučký"));
  EXPECT_EQ(dlg.UserName(), CZ("ŽLUŤOUČKÝ"));
  EXPECT_EQ(dlg.ShowModal(), mrOk);
  EXPECT_EQ(dlg.ModalResult(), mrOk);
  EXPECT_EQ(dlg.UserName(), CZ("NOVÁK"));
  EXPECT_EQ(dlg.Password(), "PwD");
  EXPECT_EQ(dlg.SQLRole(), "rw");
  EXPECT_TRUE(failures.empty());
}

TEST(IBD_Login, ResultsOtherThanOkCountAsCancelAndHeadlessCloses) {
  for (int answer : {mrCancel, mrNone, mrAbort}) {
    TLoginDialogResponder previous =
        SetLoginDialogResponder([answer](TLoginDialogForm&) { return answer; });
    TdlgLogin dlg;
    EXPECT_EQ(dlg.ShowModal(), mrCancel) << answer;
    // Restoring in each pass means the next one starts from the original responder, not from this
    // pass's lambda.
    SetLoginDialogResponder(std::move(previous));
  }
  // No responder installed: nobody can type, the dialog is closed.
  TLoginDialogResponder previous = SetLoginDialogResponder({});
  TdlgLogin dlg;
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
  SetLoginDialogResponder(std::move(previous));
}

TEST(IBD_Login, ScriptedResponderReportsSurplusAndMissingDialogs) {
  std::vector<std::string> failures;
  {
    TScriptedLoginResponder r(Collect(failures));
    TdlgLogin dlg;
    // Nothing is expected yet, so this dialog is reported as unexpected and answered with cancel.
    EXPECT_EQ(dlg.ShowModal(), mrCancel);
    // Queued after the only dialog, this answer is left over and is reported when the responder is
    // destroyed at the end of the block. That fixes the order of the two failures.
    r.ExpectCancel();
  }
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("unexpected login dialog"), std::string::npos);
  EXPECT_NE(failures[1].find("never shown"), std::string::npos);
}

// The connection's login prompt shows this dialog once the unit has started: the fields
// show the connection's values (prefixes stripped), and OK hands the typed ones back
// through the prefixes.
TEST(IBD_Login, ConnectionPromptShowsTheDialogAndTakesTheValuesBack) {
  // Kept to compare at the end, where the check covers just whether a hook is set, not which one.
  TIB_LoginDialogHook before = LoginDialogHook;
  {
    // Declared first in the block, so the form and its connection are gone before the hook is
    // removed.
    LoginUnit unit;
    ASSERT_TRUE(static_cast<bool>(LoginDialogHook));
    TComponent form(nullptr);
    // The form is passed as the owner, so the test does not delete the connection itself.
    auto* conn = new TIB_Connection(&form);
    conn->SetDatabaseName("srv:C:\\Data\\Main.fdb");
    // The prefix is cut off for display and put back on OK: ORG_NOVAK is shown as NOVAK, and the
    // typed svoboda becomes SVOBODA, then ORG_SVOBODA. The role goes the same way, from R_READER
    // through WRITER to R_WRITER.
    conn->SetLoginUsernamePrefix("ORG_");
    conn->SetUsername("ORG_NOVAK");
    conn->SetPassword("old");
    conn->SetLoginSQLRolePrefix("R_");
    conn->SetSQLRole("R_READER");
    // Comma, semicolon and line break all separate roles, and the blank after the comma is
    // dropped: the list gives four entries, none of them empty.
    conn->SetLoginSQLRoleList("READER, WRITER;ADMIN\r\nAUDIT");
    conn->SetLoginCaption("Vstup");
    conn->SetLoginHelpContext(17);
    conn->SetLoginDBReadOnly(true);

    std::vector<std::string> failures;
    TScriptedLoginResponder r(Collect(failures));
    r.Expect(Typing({}, "svoboda", "new", "WRITER"));
    // Called directly, the prompt only exchanges values with the dialog; no database is opened
    // here.
    conn->ExecuteLoginDialog();
    ASSERT_EQ(r.Shown().size(), 1u);
    const TLoginDialogForm& shown = r.Shown()[0];
    EXPECT_EQ(shown.Caption, "Vstup");
    EXPECT_EQ(shown.Database, "srv:C:\\Data\\Main.fdb");
    EXPECT_TRUE(shown.DatabaseReadOnly);
    EXPECT_EQ(shown.UserName, "NOVAK");
    EXPECT_EQ(shown.Password, "old");
    EXPECT_EQ(shown.SQLRole, "READER");
    EXPECT_EQ(shown.SQLRoles, (std::vector<AnsiString>{"READER", "WRITER", "ADMIN", "AUDIT"}));
    EXPECT_TRUE(shown.HelpVisible);
    EXPECT_EQ(shown.HelpContext, 17);
    EXPECT_FALSE(conn->LoginAborted());
    EXPECT_EQ(conn->Username(), "ORG_SVOBODA");
    EXPECT_EQ(conn->GetPassword(), "new");
    EXPECT_EQ(conn->SQLRole(), "R_WRITER");
    EXPECT_EQ(conn->GetConnectString(), "srv:C:\\Data\\Main.fdb");

    // Storno in the prompt ends the connect silently, before any attach.
    r.ExpectCancel();
    // Open shows the dialog only with the login prompt on, so it is set just before the second
    // dialog is needed.
    conn->SetLoginPrompt(true);
    EXPECT_THROW(conn->Open(), EAbort);
    EXPECT_TRUE(conn->LoginAborted());
    EXPECT_FALSE(conn->GetConnected());
    // The responder keeps recording across dialogs, so the cancelled one is the second entry.
    ASSERT_EQ(r.Shown().size(), 2u);
    EXPECT_EQ(r.Shown()[1].Caption, "Vstup");
    EXPECT_TRUE(failures.empty());
  }
  // The finalisation gives the connection its previous hook back.
  EXPECT_EQ(static_cast<bool>(LoginDialogHook), static_cast<bool>(before));
}

TEST(IBD_Login, DefaultCaptionAndHiddenHelpWithoutConnectionSettings) {
  LoginUnit unit;
  TitleGuard title(CZ(" Sehrávání dat Pelvar 2008 "));
  TComponent form(nullptr);
  auto* conn = new TIB_Connection(&form);
  conn->SetDatabaseName("C:\\Data\\Main.fdb");
  std::vector<std::string> failures;
  TScriptedLoginResponder r(Collect(failures));
  r.ExpectCancel();
  // A cancel in this direct call is reported through LoginAborted without an exception, whereas
  // Open in the test above throws EAbort.
  conn->ExecuteLoginDialog();
  EXPECT_TRUE(conn->LoginAborted());
  ASSERT_EQ(r.Shown().size(), 1u);
  // No login caption was set on the connection, so the dialog keeps the one built from the trimmed
  // application title.
  EXPECT_EQ(r.Shown()[0].Caption, CZ("Sehrávání dat Pelvar 2008 Přihlašovací dialog"));
  EXPECT_FALSE(r.Shown()[0].HelpVisible);
  EXPECT_FALSE(r.Shown()[0].DatabaseReadOnly);
  EXPECT_TRUE(r.Shown()[0].SQLRoles.empty());
  // The connection has no user name, so the focus starts there instead of at the password.
  EXPECT_EQ(r.Shown()[0].ActiveControl, TLoginControl::edUserName);
  EXPECT_TRUE(failures.empty());
}

}  // namespace ibd_login_test
}  // namespace pelvar
