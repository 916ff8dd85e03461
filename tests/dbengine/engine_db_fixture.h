// The test fixture of every dataset-engine test against a real Firebird database: a form
// holding a session, a connection opened on the database (SYSDBA, WIN1250, dialect 3) and
// a transaction on it, all freed with the form afterwards.
//
// The database is made from the suite's script once per build and copied from then on
// (see support/firebird.h): either one for the whole suite (MakeDatabase, in
// SetUpTestSuite; db_), or a copy of its own for every test (MakeTestDatabase, in SetUp;
// fb_), embedded or on the server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../dbclient/connection_calls.h"

namespace pelvar::test {

class EngineDbTest : public ::testing::Test {
 protected:
  // For the derived suite's SetUpTestSuite: makes the database and runs its script.
  static void MakeDatabase(const char* file, const char* script) {
    db_ = FbTestDb::Create(FbTestDb::Mode::Embedded, file).release();
    db_->RunSql(script);
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // For a derived SetUp: a database of this test alone made by the script (fb_), and
  // the form's connection on it.
  void MakeTestDatabase(const std::string& script, FbTestDb::Mode mode = FbTestDb::Mode::Embedded,
                        bool with_transaction = true) {
    fb_ = FbTestDb::Create(mode);
    fb_->RunSql(script);
    Connect(fb_->ConnectString(), with_transaction);
  }

  // The suite's database, a transaction on it, rolled back after every test.
  void SetUp() override {
    Connect(db_->ConnectString());
    rollback_at_end_ = true;
  }

  // The session and the open connection on connect, and a transaction on it when asked.
  void Connect(const std::string& connect, bool with_transaction = true) {
    InstallClientLibraryNameProvider();
    session_ = new TIB_Session(&form_);
    conn_ = NewConnection(connect);
    conn_->Open();
    if (with_transaction) {
      tr_ = new TIB_Transaction(&form_);
      tr_->SetIB_Connection(conn_);
    }
  }

  // A connection of the form on connect, set up like the first one, not yet open.
  TIB_Connection* NewConnection(const std::string& connect) {
    auto* c = new TIB_Connection(&form_);
    c->SetDatabaseName(CZ(connect));
    c->SetUsername(kSysdbaUser);
    c->SetPassword(kSysdbaPassword);
    c->SetCharSet("WIN1250");
    c->SetSQLDialect(3);
    return c;
  }

  void TearDown() override {
    if (rollback_at_end_ && tr_->GetStarted()) tr_->Rollback();
    // The components go with the form before the database file is dropped.
    while (form_.ComponentCount() > 0) delete form_.Components(form_.ComponentCount() - 1);
    fb_.reset();
    ClientLibraryNameHook = nullptr;
  }

  static inline FbTestDb* db_ = nullptr;
  std::unique_ptr<FbTestDb> fb_;
  TComponent form_{nullptr};
  TIB_Session* session_ = nullptr;
  TIB_Connection* conn_ = nullptr;
  TIB_Transaction* tr_ = nullptr;
  bool rollback_at_end_ = false;
};

}  // namespace pelvar::test
