// Statement execution against real Firebird 3 (embedded): execution by statement type
// (SELECT, DML with rows affected, EXECUTE PROCEDURE with outputs, DDL, transaction
// control), the active state, the statement type, execute immediate with the database
// script statements, and the events of an execute.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/application.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

// Executes statements of each kind against a database built anew for every test, so row counts and
// changed values in one test don't reach another. NewStatement puts a statement on the shared
// transaction tr_, which lets statements of one test see each other's uncommitted work. Committed
// reads through a transaction of its own and so shows only what has been committed. The usual path
// is execute, check the type, row count, state or event log, then commit or roll back tr_ and
// compare with Committed.
class ExecDb : public EngineDbTest {
 protected:
  void SetUp() override {
    MakeTestDatabase(
        "create table T (ID integer not null primary key, NAME varchar(20), AMOUNT integer);\n"
        "commit;\n"
        "insert into T values (1, 'a', 10);\n"
        "insert into T values (2, 'b', 20);\n"
        "insert into T values (3, 'c', 30);\n"
        "insert into T values (4, 'd', 40);\n"
        "commit;\n"
        "set term ^ ;\n"
        "create procedure TWICE (X integer) returns (Y integer, Z varchar(10)) as\n"
        "begin Y = X * 2; Z = 'ok'; end^\n"
        "set term ; ^\n"
        "commit;\n");
  }

  // The transaction is set explicitly to tr_, so a later tr_->Commit() or tr_->Rollback() covers
  // the work of every statement made here.
  TIB_DSQL* NewStatement(const std::string& sql) {
    auto* st = new TIB_DSQL(&form_);
    st->SetIB_Connection(conn_);
    st->SetIB_Transaction(tr_);
    st->SQL()->SetText(CZ(sql));
    return st;
  }

  // The first column of the first row that a fresh transaction reads now (committed
  // data only); the embedded engine keeps the file, so isql cannot open it meanwhile.
  std::string Committed(const std::string& sql) {
    // The reader is declared before the probe, so the probe is destroyed first and never outlives
    // the transaction it was using. Both have no owner and live only for this call.
    TIB_Transaction reader(nullptr);
    reader.SetIB_Connection(conn_);
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(conn_);
    probe.SetIB_Transaction(&reader);
    probe.SQL()->SetText(CZ(sql));
    probe.Execute();
    // An inactive probe means the select found no row, and the result is then an empty string. The
    // value is copied out before the transaction ends.
    std::string value = probe.Active() ? std::string(probe.Fields()->GetColumn(0)->GetAsString()) : "";
    // The probe lets go of the reader before the rollback, so the transaction ends with no
    // statement attached to it.
    probe.SetIB_Transaction(nullptr);
    reader.Rollback();
    return value;
  }

};

TEST_F(ExecDb, DmlReportsRowsAffectedAndGivesTheTransactionWork) {
  TIB_DSQL* st = NewStatement("update T set AMOUNT = AMOUNT + 1 where ID <= :MAXID");
  st->Prepare();
  EXPECT_EQ(st->GetStatementType(), isc_info_sql_stmt_update);
  st->ParamByName("MAXID")->SetAsInteger(3);
  ASSERT_TRUE(tr_->GetStarted());
  // Started and active are two different things: the prepare has started the transaction, but
  // until a statement changes something its state is not tsActive.
  EXPECT_NE(tr_->State(), tsActive);
  st->Execute();
  // IDs 1, 2 and 3 match the limit of 3, while ID 4 does not.
  EXPECT_EQ(st->GetRowsAffected(), 3);
  EXPECT_EQ(tr_->State(), tsActive);
  EXPECT_FALSE(st->Active());  // no field columns: nothing to be active with
  tr_->Commit();
  // Three of the four amounts went up by one: 11 + 21 + 31 + 40 = 103.
  EXPECT_EQ(Committed("select sum(AMOUNT) from T"), "103");

  // Insert and delete counts go by their own types.
  TIB_DSQL* ins = NewStatement("insert into T (ID, NAME) values (10, 'x')");
  ins->Execute();
  EXPECT_EQ(ins->GetRowsAffected(), 1);
  TIB_DSQL* del = NewStatement("delete from T where ID >= 3");
  del->Execute();
  // The rows with IDs 3 and 4 and the uncommitted 10 inserted just above, which the delete sees
  // because both statements share tr_.
  EXPECT_EQ(del->GetRowsAffected(), 3);
  tr_->Rollback();
  // The rollback undoes the insert and the delete together, so the four original rows are back.
  EXPECT_EQ(Committed("select count(*) from T"), "4");
}

TEST_F(ExecDb, SelectDoesNotGiveTheTransactionWork) {
  TIB_DSQL* st = NewStatement("select NAME from T where ID = 2");
  st->Prepare();
  ASSERT_TRUE(tr_->GetStarted());
  st->Execute();
  EXPECT_NE(tr_->State(), tsActive);
  // A SELECT also reports a count, here the one row it fetched, although the transaction's state
  // has not changed to active.
  EXPECT_EQ(st->GetRowsAffected(), 1);
}

TEST_F(ExecDb, SingletonSelectFillsTheFieldRowAndStaysActive) {
  TIB_DSQL* st = NewStatement("select NAME, AMOUNT from T where ID = :ID");
  int active_changes = 0;
  st->OnActiveChange = [&](TIB_Statement*) { ++active_changes; };
  // The parameter is reached without an explicit Prepare, and Execute needs none either.
  st->ParamByName("ID")->SetAsInteger(2);
  st->Execute();
  EXPECT_TRUE(st->Active());
  EXPECT_TRUE(st->OutputRowPresent());
  EXPECT_EQ(st->FieldByName("NAME")->GetAsString(), "b");
  EXPECT_EQ(st->FieldByName("AMOUNT")->GetAsInteger(), 20);
  EXPECT_EQ(active_changes, 1);

  // A second execute closes first, then becomes active again with the new row.
  st->ParamByName("ID")->SetAsInteger(3);
  st->Execute();
  EXPECT_TRUE(st->Active());
  EXPECT_EQ(st->FieldByName("NAME")->GetAsString(), "c");
  // One change from the first execute, then two from the second, which goes inactive and active
  // again: 1 + 2 = 3.
  EXPECT_EQ(active_changes, 3);

  // No row: end of data, no error; the row is emptied and the statement inactive.
  st->ParamByName("ID")->SetAsInteger(99);
  st->Execute();
  EXPECT_FALSE(st->Active());
  EXPECT_TRUE(st->FieldByName("NAME")->GetIsNull());

  // SetActive(True) executes, SetActive(False) only clears the flag.
  st->ParamByName("ID")->SetAsInteger(1);
  st->SetActive(true);
  EXPECT_TRUE(st->Active());
  EXPECT_EQ(st->FieldByName("NAME")->GetAsString(), "a");
  st->SetActive(false);
  EXPECT_FALSE(st->Active());
  // Closing keeps the fetched row, unlike the execute without a row above, which empties it.
  EXPECT_EQ(st->FieldByName("NAME")->GetAsString(), "a");
  EXPECT_TRUE(st->Prepared());
}

TEST_F(ExecDb, ExecuteProcedureFillsOutputsAndCountsAsWork) {
  TIB_DSQL* st = NewStatement("execute procedure TWICE :X");
  st->Prepare();
  EXPECT_EQ(st->GetStatementType(), isc_info_sql_stmt_exec_procedure);
  // TWICE doubles its input, so 21 has to come back as 42 in Y.
  st->ParamByName("X")->SetAsInteger(21);
  st->Execute();
  EXPECT_TRUE(st->Active());
  EXPECT_EQ(st->FieldByName("Y")->GetAsInteger(), 42);
  EXPECT_EQ(st->FieldByName("Z")->GetAsString(), "ok");
  // TWICE changes no data, yet running a procedure is enough to make the transaction active,
  // unlike a SELECT.
  EXPECT_EQ(tr_->State(), tsActive);
}

TEST_F(ExecDb, DdlRunsWithItsEventsAndHasNoRowCount) {
  std::vector<std::string> log;
  TIB_DSQL* st = NewStatement("create table U (A integer)");
  st->BeforeExecDDL = [&](TIB_Statement*) { log.push_back("BeforeExecDDL"); };
  st->AfterExecDDL = [&](TIB_Statement*) { log.push_back("AfterExecDDL"); };
  st->BeforeExecute = [&](TIB_Statement*) { log.push_back("BeforeExecute"); };
  st->AfterExecute = [&](TIB_Statement*) { log.push_back("AfterExecute"); };
  st->Execute();
  // The DDL events nest inside the general ones: BeforeExecute comes first and AfterExecute last.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeExecute", "BeforeExecDDL", "AfterExecDDL",
                                           "AfterExecute"}));
  EXPECT_EQ(st->GetStatementType(), isc_info_sql_stmt_ddl);
  // -1 stands for no count at all, which is different from 0 rows affected.
  EXPECT_EQ(st->GetRowsAffected(), -1);
  tr_->Commit();
  // The new table is looked up in the system table RDB$RELATIONS, and only after the commit,
  // because Committed cannot see uncommitted work.
  EXPECT_EQ(Committed("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'U'"), "1");
}

// Records the link event codes of an execute.
class ExecLink : public TIB_StatementLink {
 public:
  // The log is held by reference, so the caller's vector has to live at least as long as this
  // link.
  ExecLink(TComponent* owner, std::vector<std::string>& log) : TIB_StatementLink(owner), log_(log) {}
  void ProcessEvent(uint8_t Code, intptr_t Argument) override {
    // Changes of parameter and field state are left out, so the log holds just the codes whose
    // order the test compares. Every event, logged or not, still goes on to the base class.
    if (Code != setParamsStateChanged && Code != setFieldsStateChanged && Code != setParamChanged &&
        Code != setFieldsDataChange) {
      log_.push_back("e" + std::to_string(static_cast<int>(Code)));
    }
    TIB_StatementLink::ProcessEvent(Code, Argument);
  }

 private:
  std::vector<std::string>& log_;
};

TEST_F(ExecDb, DmlAndDdlEventsComeInOrder) {
  std::vector<std::string> log;
  TIB_DSQL* st = NewStatement("update T set NAME = :N where ID = 1");
  auto* link = new ExecLink(&form_, log);
  link->SetStatement(st);
  // Makes a handler that logs a fixed name. The name is captured as a pointer, which is fine for
  // the string literals passed here, and the log by reference.
  auto h = [&log](const char* n) { return [&log, n](TIB_Statement*) { log.push_back(n); }; };
  st->BeforeExecute = h("BeforeExecute");
  st->AfterExecute = h("AfterExecute");
  st->BeforeExecDML = h("BeforeExecDML");
  st->AfterExecDML = h("AfterExecDML");
  st->Prepare();
  st->ParamByName("N")->SetAsString("z");
  // Attaching, preparing and setting the parameter may have logged something already; from here on
  // only the execute counts.
  log.clear();
  st->Execute();
  // The links hear of the DML (and of DDL) after the statement's own After handler ran.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeExecute", "e6", "e19", "BeforeExecDML", "e8",
                                           "AfterExecDML", "e9", "e7", "AfterExecute"}));
  TIB_DSQL* ddl = NewStatement("create table U2 (A integer)");
  // Moving the link means that the update no longer feeds the log. The DDL statement has no
  // BeforeExecute or AfterExecute handler, so those names are absent from its list.
  link->SetStatement(ddl);
  ddl->BeforeExecDDL = h("BeforeExecDDL");
  ddl->AfterExecDDL = h("AfterExecDDL");
  ddl->Prepare();
  log.clear();
  ddl->Execute();
  EXPECT_EQ(log, (std::vector<std::string>{"e6", "BeforeExecDDL", "e10", "AfterExecDDL", "e11", "e7"}));

  // A singleton SELECT adds the active change before the after-execute events.
  TIB_DSQL* sel = NewStatement("select NAME from T where ID = 1");
  link->SetStatement(sel);
  sel->Prepare();
  log.clear();
  sel->Execute();
  // No handlers are set on this statement, so the list is made of link codes alone, with the
  // active change e13 between e6 and e7.
  EXPECT_EQ(log, (std::vector<std::string>{"e6", "e13", "e7"}));
  delete link;  // it records into this test's log
}

TEST_F(ExecDb, TransactionControlTextsActOnTheTransaction) {
  TIB_DSQL* upd = NewStatement("update T set AMOUNT = 0 where ID = 1");
  upd->Execute();
  ASSERT_TRUE(tr_->GetStarted());

  // The text of this statement acts on tr_ itself, so after Execute the transaction is no longer
  // started and the update made by the other statement is permanent.
  TIB_DSQL* commit = NewStatement("commit");
  commit->Execute();
  EXPECT_EQ(commit->GetStatementType(), isc_info_sql_stmt_commit);
  EXPECT_FALSE(tr_->GetStarted());
  EXPECT_EQ(Committed("select AMOUNT from T where ID = 1"), "0");

  upd->SQL()->SetText("update T set AMOUNT = 555 where ID = 2");
  // Replacing the text and executing is enough: the statement needs no explicit prepare and brings
  // tr_ back to life after the commit.
  upd->Execute();
  TIB_DSQL* rollback = NewStatement("rollback");
  rollback->Execute();
  EXPECT_FALSE(tr_->GetStarted());
  // The 555 was rolled back, so the value inserted at set-up is still there.
  EXPECT_EQ(Committed("select AMOUNT from T where ID = 2"), "20");

  TIB_DSQL* start = NewStatement("set transaction");
  start->Execute();
  EXPECT_TRUE(tr_->GetStarted());
  EXPECT_TRUE(tr_->InTransaction());
}

TEST_F(ExecDb, SavepointsAndBlocksExecute) {
  TIB_DSQL* upd = NewStatement("update T set NAME = 'sp' where ID = 1");
  upd->Execute();
  TIB_DSQL* sp = NewStatement("savepoint S1");
  sp->Execute();
  EXPECT_EQ(sp->GetStatementType(), isc_info_sql_stmt_savepoint);
  upd->SQL()->SetText("update T set NAME = 'lost' where ID = 1");
  upd->Execute();
  // This ends neither the transaction nor the first update: only what came after S1 is undone, so
  // 'lost' disappears and 'sp' stays.
  NewStatement("rollback to savepoint S1")->Execute();
  // The read has to go through tr_, because the update to 'sp' is not committed and Committed
  // would still show 'a'.
  TIB_DSQL* read = NewStatement("select NAME from T where ID = 1");
  read->Execute();
  EXPECT_EQ(read->FieldByName("NAME")->GetAsString(), "sp");

  // A block with outputs is a SELECT for the server: its first suspended row lands in
  // the field row.
  TIB_DSQL* block = NewStatement("execute block returns (A integer) as begin A = 5; suspend; end");
  // The question is answered from the text, before anything has been prepared.
  EXPECT_TRUE(block->IsExecuteBlock());
  block->Execute();
  EXPECT_EQ(block->GetStatementType(), isc_info_sql_stmt_select);
  EXPECT_TRUE(block->Active());
  EXPECT_EQ(block->FieldByName("A")->GetAsInteger(), 5);
  // Without outputs it is a procedure call.
  TIB_DSQL* plain = NewStatement("execute block as begin update T set NAME = 'eb' where ID = 2; end");
  plain->Execute();
  EXPECT_EQ(plain->GetStatementType(), isc_info_sql_stmt_exec_procedure);
  EXPECT_EQ(tr_->State(), tsActive);
}

TEST_F(ExecDb, StatementTypeComesFromTheTextForSelectsOnly) {
  TIB_DSQL* sel = NewStatement("select * from T for update");
  // FOR UPDATE gives a type of its own, and asking for it leaves the statement unprepared.
  EXPECT_EQ(sel->GetStatementType(), isc_info_sql_stmt_select_for_upd);
  EXPECT_FALSE(sel->Prepared());
  TIB_DSQL* plain = NewStatement("select * from T");
  EXPECT_EQ(plain->GetStatementType(), isc_info_sql_stmt_select);
  EXPECT_TRUE(plain->IsSelectStatement());
  TIB_DSQL* ins = NewStatement("insert into T (ID) values (7)");
  // 0 means not known yet: for anything but a SELECT the type has to wait for a prepare.
  EXPECT_EQ(ins->GetStatementType(), 0);
  EXPECT_FALSE(ins->IsSelectStatement());
  ins->Prepare();
  EXPECT_EQ(ins->GetStatementType(), isc_info_sql_stmt_insert);
  // A change of the SQL makes the type stale again.
  ins->SQL()->SetText("delete from T where ID = 7");
  EXPECT_EQ(ins->GetStatementType(), 0);
  ins->Prepare();
  EXPECT_EQ(ins->GetStatementType(), isc_info_sql_stmt_delete);
}

TEST_F(ExecDb, ServerErrorsPassOutAndLeaveTheStatementUsable) {
  TIB_DSQL* st = NewStatement("insert into T (ID, NAME) values (:ID, 'dup')");
  // ID 1 is already in the table, so the primary key rejects the insert.
  st->ParamByName("ID")->SetAsInteger(1);
  EXPECT_THROW(st->Execute(), EIB_ISCError);
  // Only the parameter value changes. The same statement and transaction go on after the failure,
  // with no rollback in between.
  st->ParamByName("ID")->SetAsInteger(50);
  st->Execute();
  EXPECT_EQ(st->GetRowsAffected(), 1);
}

TEST_F(ExecDb, ExecuteImmediateUsesASecondHandle) {
  TIB_DSQL* st = NewStatement("select NAME from T where ID = 1");
  st->Prepare();
  // Kept for the comparison below: an unchanged handle shows that the immediate text did not take
  // over the prepared one.
  const isc_stmt_handle handle = st->StmtHandle();
  st->ExecuteImmediate("insert into T (ID, NAME) values (20, 'imm')");
  EXPECT_TRUE(st->Prepared());
  EXPECT_EQ(st->StmtHandle(), handle);
  // The prepared SELECT runs on without another prepare and returns its own row, not anything from
  // the insert.
  st->Execute();
  EXPECT_EQ(st->FieldByName("NAME")->GetAsString(), "a");
  // The immediate insert ran in tr_ as well, so this commit is what makes it visible to Committed.
  tr_->Commit();
  EXPECT_EQ(Committed("select NAME from T where ID = 20"), "imm");

  EXPECT_THROW(st->ExecuteImmediate("insert into NOSUCH values (1)"), EIB_ISCError);
}

TEST_F(ExecDb, ExecuteImmediateCommitEndsTheTransactionOnTheServer) {
  TIB_DSQL* st = NewStatement("select NAME from T");
  st->ExecuteImmediate("update T set NAME = 'cm' where ID = 4");
  // The commit arrives as plain text, yet tr_ has to know that it has ended, or it would go on as
  // if it were still started.
  st->ExecuteImmediate("commit");
  EXPECT_FALSE(tr_->GetStarted());
  EXPECT_EQ(Committed("select NAME from T where ID = 4"), "cm");
}

TEST_F(ExecDb, ScriptStatementsActOnTheConnection) {
  auto other = FbTestDb::Create(FbTestDb::Mode::Embedded, "other.fdb");
  // OTHER_T exists only in this second database, so a count of 1 further down proves that the
  // connection has really moved.
  other->RunSql("create table OTHER_T (A integer);\ncommit;\n");
  TIB_DSQL* st = NewStatement("select 1 from RDB$DATABASE");
  // The script takes the path, user and password as quoted strings, so the text is put together
  // from the same constants the fixture uses.
  const std::string script = "CONNECT '" + other->ConnectString() + "' USER '" +
                             std::string(kSysdbaUser) + "' PASSWORD '" +
                             std::string(kSysdbaPassword) + "'";
  st->ExecuteImmediate(CZ(script));
  EXPECT_TRUE(conn_->GetConnected());
  EXPECT_EQ(conn_->DatabaseName(), CZ(other->ConnectString()));
  TIB_DSQL* probe = NewStatement("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'OTHER_T'");
  probe->Execute();
  EXPECT_EQ(probe->Fields()->GetColumn(0)->GetAsInteger(), 1);

  st->ExecuteImmediate("DISCONNECT DATABASE");
  EXPECT_FALSE(conn_->GetConnected());
  // Leave the original database for the fixture's teardown.
  conn_->SetDatabaseName(CZ(fb_->ConnectString()));
}

// Only DROP DATABASE drops the database: a DROP USER that the server cannot prepare, or
// a DROP alone, is the server's error and leaves the database where it is.
TEST_F(ExecDb, OnlyDropDatabaseDropsTheDatabase) {
  TIB_DSQL* st = NewStatement("select 1 from RDB$DATABASE");
  // Each text begins with the word that also begins DROP DATABASE: one followed by another
  // keyword, one by nothing, and one in lower case.
  for (const char* sql : {"DROP USER 'NOBODY'", "DROP", "drop password 'x'"}) {
    EXPECT_THROW(st->ExecuteImmediate(sql), EIB_ISCError) << sql;
    EXPECT_TRUE(conn_->GetConnected()) << sql;
    // The file is checked as well as the connection, and after every text, so a failure names the
    // one that caused the drop.
    EXPECT_TRUE(std::filesystem::exists(fb_->Path())) << sql;
  }
  EXPECT_EQ(Committed("select count(*) from T"), "4");

  auto other = FbTestDb::Create(FbTestDb::Mode::Embedded, "dropped.fdb");
  // The connection is closed before its database name changes and opened again afterwards. The
  // drop below then hits dropped.fdb and leaves the fixture's own database alone.
  conn_->Close();
  conn_->SetDatabaseName(CZ(other->ConnectString()));
  conn_->Open();
  st->ExecuteImmediate("DROP DATABASE");
  EXPECT_FALSE(conn_->GetConnected());
  EXPECT_FALSE(std::filesystem::exists(other->Path()));
  // The name is put back because the connection still points at a file that no longer exists.
  conn_->SetDatabaseName(CZ(fb_->ConnectString()));
}

}  // namespace
}  // namespace pelvar::test
