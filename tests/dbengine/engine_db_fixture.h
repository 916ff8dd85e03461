// A test fixture for the dataset engine against a real embedded Firebird database: the
// suite's database is made once from its script, and every test gets a form holding a
// session, a connection opened on that database (WIN1250, dialect 3) and a transaction
// on it, all freed with the form afterwards.
#pragma once

#include <gtest/gtest.h>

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
  void SetUp() override {
    InstallClientLibraryNameProvider();
    session_ = new TIB_Session(&form_);
    conn_ = new TIB_Connection(&form_);
    conn_->SetDatabaseName(CZ(db_->ConnectString()));
    conn_->SetUsername(kSysdbaUser);
    conn_->SetPassword(kSysdbaPassword);
    conn_->SetCharSet("WIN1250");
    conn_->SetSQLDialect(3);
    conn_->Open();
    tr_ = new TIB_Transaction(&form_);
    tr_->SetIB_Connection(conn_);
  }
  void TearDown() override {
    if (tr_->GetStarted()) tr_->Rollback();
    while (form_.ComponentCount() > 0) delete form_.Components(form_.ComponentCount() - 1);
    ClientLibraryNameHook = nullptr;
  }

  static inline FbTestDb* db_ = nullptr;
  TComponent form_{nullptr};
  TIB_Session* session_ = nullptr;
  TIB_Connection* conn_ = nullptr;
  TIB_Transaction* tr_ = nullptr;
};

}  // namespace pelvar::test
