// The connection component on the embedded engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "connection_calls.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/sysutils.h"
#include "platform/application.h"

namespace pelvar::test {
namespace {

TEST(ConnectionEmbedded, OpenAndCloseSendTheEventsInOrder) {
  CheckOpenAndClose(FbTestDb::Mode::Embedded);
}

TEST(ConnectionEmbedded, RefusedDetachIsReported) {
  CheckRefusedDetachIsReported(FbTestDb::Mode::Embedded);
}

TEST(ConnectionEmbedded, CreateAndDropDatabase) { CheckCreateAndDrop(FbTestDb::Mode::Embedded); }


TEST(ConnectionEmbedded, FailedAttachLeavesTheConnectionDisconnected) {
  TempDir dir("pelvar-conn");
  ConnectionRig rig(dir.File("missing.fdb"));
  try {
    rig.conn->Open();
    ADD_FAILURE() << "attached to a missing file";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.Sender(), rig.conn);
    EXPECT_NE(e.ERRCODE(), 0);
  }
  EXPECT_FALSE(rig.conn->GetConnected());
  EXPECT_EQ(rig.log, (std::vector<std::string>{"BeforeConnect-", "cet7"}));
  // A handler that raises before connecting leaves the status as it was.
  rig.conn->BeforeConnect = [](TIB_Connection*) { throw Exception("no"); };
  EXPECT_THROW(rig.conn->Open(), Exception);
  EXPECT_EQ(rig.conn->Status(), cstDisconnected);
}

TEST(ConnectionEmbedded, FailedAttachNamesTheCzechFileReadably) {
  CheckFailedAttachNamesTheCzechFileReadably(FbTestDb::Mode::Embedded);
}

// A database file whose name has no extension is named by its Linux path alone: the
// slash makes it a path, as the backslash does on Windows, never a symbolic name.
TEST(ConnectionEmbedded, PathWithoutExtensionOpens) {
  auto fb = FbTestDb::Create(FbTestDb::Mode::Embedded, "Hlavni");
  ASSERT_EQ(fb->Path().find('.'), std::string::npos) << fb->Path();
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "create" : "open");
    const std::string path = create ? fb->Dir().File("Nova") : fb->Path();
    ConnectionRig rig;
    ASSERT_NO_THROW(rig.conn->SetDatabaseName(CZ(path)));
    EXPECT_EQ(rig.conn->Path(), CZ(path));
    EXPECT_EQ(rig.conn->Protocol(), cpLocal);
    if (create) {
      rig.conn->CreateDatabase();
    } else {
      rig.conn->Open();
    }
    EXPECT_TRUE(rig.conn->GetConnected());
    if (create) {
      rig.conn->DropDatabase();
    } else {
      rig.conn->Close();
    }
  }
}

// A statement that names its database finds the connection by that name. Linux file
// names differ by case, so two files whose paths differ only in case are two databases:
// each statement reaches its own (symbolic names still match case aside).
TEST(ConnectionEmbedded, StatementFindsItsDatabaseByItsExactPath) {
  auto fb = FbTestDb::Create(FbTestDb::Mode::Embedded);
  const std::string upper = fb->Dir().File("Main.fdb");
  const std::string lower = fb->Dir().File("main.fdb");
  std::filesystem::copy_file(fb->Path(), upper);
  std::filesystem::copy_file(fb->Path(), lower);
  ConnectionRig rig(upper);
  auto* second = new TIB_Connection(&rig.form);
  second->SetDatabaseName(CZ(lower));
  second->SetUsername(kSysdbaUser);
  second->SetPassword(kSysdbaPassword);
  rig.conn->Open();
  second->Open();
  struct Case {
    std::string name;
    std::string file;
  };
  const Case cases[] = {{upper, "Main.fdb"}, {lower, "main.fdb"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TIB_DSQL st(&rig.form);
    st.SetDatabaseName(CZ(k.name));
    st.SQL()->SetText("select mon$database_name from mon$database");
    st.Execute();
    const std::string seen = AnsiToUtf8(TrimRight(st.Fields()->GetColumn(0)->GetAsString()));
    EXPECT_EQ(std::filesystem::path(seen).filename().string(), k.file);
    st.SetIB_Transaction(nullptr);
  }
  // A symbolic name is found case aside.
  auto* named = new TIB_Connection(&rig.form);
  named->SetDatabaseName("MAIN");
  EXPECT_EQ(rig.session->FindConnection("main"), named);
  rig.conn->Close();
  second->Close();
}

// The login loop: each failed attempt goes to the application's handler, the last one
// ends with "Přihlašování skončilo chybou"; a cancel ends silently; a success writes the
// login defaults to the registry.
TEST(ConnectionEmbedded, LoginLoop) {
  auto fb = FbTestDb::Create(FbTestDb::Mode::Embedded);
  TempDir regdir("pelvar-reg");
  setenv("PELVAR_REGISTRY", regdir.File("registry.reg").c_str(), 1);
  ConnectionRig rig(fb->ConnectString());
  TIB_Connection& conn = *rig.conn;
  std::vector<std::string> shown;
  Application()->SetOnException(
      [&shown](TObject*, const Exception& e) { shown.push_back(e.Message()); });
  conn.SetLoginPrompt(true);
  conn.SetLoginRegKey("Software\\PelvarTest\\Login");
  const AnsiString good = conn.GetConnectString();

  // Three attempts at a missing file, then the failure.
  int logins = 0;
  int failures = 0;
  conn.OnLogin = [&](TIB_Connection* c, bool&) {
    ++logins;
    c->SetConnectString(CZ(fb->Dir().File("missing.fdb")));
  };
  conn.OnLoginFailure = [&failures](TIB_Connection*) { ++failures; };
  try {
    conn.Open();
    ADD_FAILURE() << "connected";
  } catch (const EAbort&) {
    ADD_FAILURE() << "silent abort";
  } catch (const EIB_ConnectionError& e) {
    EXPECT_EQ(e.Message(), CZ("Přihlašování skončilo chybou"));
  }
  EXPECT_EQ(logins, 3);
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(conn.GetConnected());

  // Cancel ends silently.
  conn.OnLogin = [](TIB_Connection*, bool& abort) { abort = true; };
  EXPECT_THROW(conn.Open(), EAbort);
  EXPECT_TRUE(conn.LoginAborted());

  // The second attempt succeeds; the registry keeps the database and the user. The
  // registry's "Database" (written at the first login) is read back at each login, so
  // the handler sets the good path after it.
  logins = 0;
  conn.OnLogin = [&](TIB_Connection* c, bool&) {
    ++logins;
    c->SetConnectString(logins == 1 ? CZ(fb->Dir().File("missing.fdb")) : good);
  };
  conn.Open();
  EXPECT_TRUE(conn.GetConnected());
  EXPECT_EQ(logins, 2);
  EXPECT_FALSE(conn.LoginAborted());
  TRegIniFile ini("Software\\PelvarTest\\Login");
  EXPECT_EQ(ini.ReadString("Settings", "Database", ""), good);
  EXPECT_EQ(ini.ReadString("Settings", "LastUser", ""), "SYSDBA");
  conn.Close();

  Application()->SetOnException(nullptr);
  unsetenv("PELVAR_REGISTRY");
}

// A connection that goes away while attached ends its attachment.
TEST(ConnectionEmbedded, DestroyingDisconnectsAndDetachesTheLinks) {
  auto fb = FbTestDb::Create(FbTestDb::Mode::Embedded);
  auto rig = std::make_unique<ConnectionRig>(fb->ConnectString());
  rig->conn->Open();
  ASSERT_TRUE(rig->conn->GetConnected());
  rig->log.clear();
  TIB_ConnectionLink* link = rig->link;
  delete rig->conn;
  EXPECT_EQ(link->IB_Connection(), nullptr);
  EXPECT_EQ(rig->log, (std::vector<std::string>{"cet9", "cet4", "cet10", "cet0", "cet1"}));
  // The database is free again: isql can drop it.
  rig.reset();
  fb->Drop();
}

// A connection's default transaction that also joined the connection may go first: its
// owner frees it before the connection (the two share the owner), or it is deleted
// directly. Either way the connection forgets it and goes away cleanly afterwards.
TEST(ConnectionEmbedded, DefaultTransactionThatJoinedTheConnectionMayGoFirst) {
  auto fb = FbTestDb::Create(FbTestDb::Mode::Embedded);
  for (const bool by_owner : {true, false}) {
    SCOPED_TRACE(by_owner ? "freed by the shared owner" : "deleted directly");
    auto rig = std::make_unique<ConnectionRig>(fb->ConnectString());
    rig->conn->Open();
    // Made after the connection: the owner frees it first.
    auto* tr = new TIB_Transaction(&rig->form);
    tr->SetIB_Connection(rig->conn);
    rig->conn->SetDefaultTransaction(tr);
    ASSERT_TRUE(tr->EnsureStarted());
    if (!by_owner) {
      delete tr;
      EXPECT_EQ(rig->conn->DefaultTransaction(), nullptr);
      EXPECT_EQ(rig->conn->TransactionCount(), 0);
      EXPECT_TRUE(rig->conn->GetConnected());
    }
    rig.reset();
  }
  // Every attachment ended: isql can drop the database.
  fb->Drop();
}

// The identifier stamp changes exactly when the identifiers may: with a new attachment
// (its facts are read anew) and with the reserved-word rule; a statement of the
// connection reports the connection's stamp while connected and 0 otherwise.
TEST(ConnectionEmbedded, IdentStampFollowsTheAttachmentAndTheReservedWordRule) {
  auto fb = FbTestDb::Create(FbTestDb::Mode::Embedded);
  ConnectionRig rig(fb->ConnectString());
  TIB_Statement& st = *new TIB_Statement(&rig.form);
  st.SetIB_Connection(rig.conn);
  const bool rule = ReservedWordCheck();
  EXPECT_EQ(st.IdentStamp(), 0u);
  EXPECT_THROW(rig.conn->IdentStamp(), Exception);
  rig.conn->Open();
  // The first answer reads the facts, the next ones are made from what was read.
  const uint64_t first = rig.conn->IdentStamp();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(rig.conn->IdentStamp(), first);
  EXPECT_EQ(st.IdentStamp(), first);
  for (const bool check : {!rule, rule}) {
    SCOPED_TRACE(check ? "reserved words checked" : "reserved words not checked");
    SetReservedWordCheck(check);
    const uint64_t stamp = rig.conn->IdentStamp();
    EXPECT_EQ(stamp != first, check != rule);
    EXPECT_EQ(st.IdentStamp(), stamp);
    EXPECT_EQ(rig.conn->MakeIdent("order"), check ? "\"ORDER\"" : "ORDER");
  }
  rig.conn->Close();
  EXPECT_EQ(st.IdentStamp(), 0u);
  EXPECT_THROW(rig.conn->IdentStamp(), Exception);
  rig.conn->Open();
  const uint64_t second = rig.conn->IdentStamp();
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(rig.conn->IdentStamp(), second);
  EXPECT_EQ(st.IdentStamp(), second);
  rig.conn->Close();
}

}  // namespace
}  // namespace pelvar::test
