// Statement execution: the checks before it, the dispatch by statement type, the
// client-library calls with and without an output row, the active state of a result,
// execute immediate with the script statements, the statement type and the row counts.
#include <algorithm>
#include <cstring>
#include <exception>

#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_statement.h"
#include "dbengine/IB_Parse.h"
#include "platform/application.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Builds the number least significant byte first, whatever the byte order of the machine: the
// bytes 2C 01 with Length 2 give 0x2C + 0x100 = 300. The cast to uint8_t keeps a byte above 127
// from being sign-extended into the higher bits. Length must not exceed 4, the size of the result.
int32_t ReadVax(const char* P, int Length) {
  int32_t value = 0;
  for (int i = 0; i < Length; ++i) {
    value |= static_cast<int32_t>(static_cast<uint8_t>(P[i])) << (8 * i);
  }
  return value;
}

// 335544358: the statement's compiled request is gone on the server.
constexpr ISC_STATUS kRequestLost = 335544358;
// 335544374: attempt to fetch past the last record in a record stream.
constexpr ISC_STATUS kStreamEof = 335544374;

}  // namespace

// --- Active state -------------------------------------------------------------------------------

void TIB_Statement::SetActive(bool Value) {
  // The flag itself changes in SysActivate and SysDeactivate, not here. After SetActive(true) a
  // statement without output columns, or one whose select found no row, is still inactive, so a
  // second SetActive(true) executes it again.
  if (Value == active_) return;
  if (Value) {
    SysExecute();
  } else {
    SysClose();
  }
}

void TIB_Statement::SysInitFieldBuffers() { fields_->PadBuffers(true); }

void TIB_Statement::SysActivate() {
  if (active_) return;
  // The flag goes up before the notifications, so a handler that asks for the active state during
  // DataChanged already sees the new one.
  active_ = true;
  // output_row_present_ is set by API_QuickFetch and cleared by API_Execute, so a statement run
  // without an output row does not announce one.
  if (output_row_present_) {
    fields_->SetRowLoaded(true, true, true);
    fields_->DataChanged(nullptr);
  }
  DoActiveChange();
}

// The row is emptied and announced even when the statement was not active, because an execution
// that ends with 100 comes here without having been activated. DoActiveChange stays tied to a real
// change of the flag.
void TIB_Statement::SysDeactivate() {
  const bool was_active = active_;
  if (was_active) active_ = false;
  fields_->ClearRow(rsEmpty);
  fields_->DataChanged(nullptr);
  if (was_active) DoActiveChange();
}

// The statement's own event runs before the links here and after them in DoAfterExecute, so the
// handler brackets what the links do. Links hear of the parameters separately, and not at all when
// there are none.
void TIB_Statement::DoBeforeExecute() {
  DoStatementEvent(BeforeExecute);
  ProcessLinkEvent(setBeforeExecute, 0);
  if (params_->ColumnCount() > 0) ProcessLinkEvent(setBeforeParamsExecute, 0);
}

void TIB_Statement::DoAfterExecute() {
  ProcessLinkEvent(setAfterExecute, 0);
  DoStatementEvent(AfterExecute);
}

// --- Execution ------------------------------------------------------------------------------------

void TIB_Statement::ExecSQL() {
  TIB_BusyBracket busy(*this, false);
  // Closing first makes ExecSQL run the text again even when a result is still active, where
  // SetActive(true) would return at once.
  SysClose();
  SysExecute();
}

// Opens the blob bracket around an execution: SysAfterExecuteParams ends it with true after
// success, SysExecuteFailed with false after a failure.
void TIB_Statement::SysBeforeExecuteParams() { params_->PostBlobs(); }

void TIB_Statement::SysAfterExecuteParams() { params_->AfterPostBlobs(true); }

void TIB_Statement::SysExecuteFailed() {
  // Reads the stored type and not GetStatementType(), which could call the server again while the
  // first error is still on its way up. SysExecute has worked the type out before the call that
  // can fail.
  const int32_t t = statement_type_;
  if (params_->ColumnCount() > 0 &&
      (t == isc_info_sql_stmt_insert || t == isc_info_sql_stmt_update ||
       t == isc_info_sql_stmt_exec_procedure)) {
    params_->AfterPostBlobs(false);
  }
}

// Runs in a fixed order: transaction check, prepare, before-events, buffers and parameter blobs,
// the call itself, then blobs, active state and after-events. An exception from SysExecStatement
// skips the after-events and leaves the active state as it was.
void TIB_Statement::SysExecute() {
  if (!CheckTransaction(true)) {
    // While the component is being loaded, fixed up or destroyed, a missing transaction is no
    // error: the request to execute is dropped silently.
    if (IsLoading() || IsDestroying() || ComponentState().Contains(csFixups)) return;
    throw EIB_StatementError(this, IB_Message(TIB_Msg::NoActiveTransaction));
  }
  SysPrepare();
  if (!prepared_) throw EIB_StatementError(this, IB_Message(TIB_Msg::CannotPrepare));
  // A kept value that a look-up by name left unreported, its parameter not set since.
  RaiseRestoreFailures();
  DoBeforeExecute();
  const bool has_fields = fields_->ColumnCount() > 0;
  const bool has_params = params_->ColumnCount() > 0;
  if (has_fields) SysInitFieldBuffers();
  if (has_params) SysBeforeExecuteParams();
  // Forgets the row of the previous execution. Without this a statement type that makes no client
  // call, such as commit, would still carry the old flag.
  output_row_present_ = false;
  // The type decides the dispatch and the settling of the blob nodes on failure.
  GetStatementType();
  try {
    SysExecStatement();
  } catch (...) {
    SysExecuteFailed();
    throw;
  }
  // The transaction statements do not pass through API_Execute or API_QuickFetch, so the counts
  // are marked as outdated here for them as well.
  rows_affected_stale_ = true;
  TIB_Session* session = GetIB_Session();
  // Runs on both ways out of the block below. The statement has already executed by then, so its
  // blobs and active state must be settled even if activating the transaction throws.
  auto finish = [&]() {
    if (has_params) SysAfterExecuteParams();
    if (has_fields) {
      // The code 100 means no row. It is read from the session and not from a return value, so
      // whoever runs the statement has to leave the final code in LastResult.
      if (session->LastResult() == 100) {
        SysDeactivate();
      } else {
        SysActivate();
      }
    }
    DoAfterExecute();
  };
  try {
    const int32_t t = statement_type_;
    TIB_Transaction* tr = IB_Transaction();
    // The type codes for insert, update, delete and DDL are consecutive, 2 to 5, so the range
    // covers exactly these four; procedures have code 8 and are named apart. Selects and generator
    // statements do not activate the transaction.
    if (tr != nullptr && ((t >= isc_info_sql_stmt_insert && t <= isc_info_sql_stmt_ddl) ||
                          t == isc_info_sql_stmt_exec_procedure) &&
        tr->GetStarted()) {
      tr->Activate();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TIB_Statement::SysExecStatement() {
  // Keeps the low seven bits. The type codes handled below run from 1 to 14, so the mask leaves
  // them unchanged.
  const int32_t type = GetStatementType() & 0x7F;
  switch (type) {
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
    case isc_info_sql_stmt_set_generator:
    case isc_info_sql_stmt_savepoint:
      break;
    default:
      CheckTransaction(true);
  }
  TIB_Session* session = GetIB_Session();
  switch (type) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
      SysExecSelect();
      break;
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
      DoStatementEvent(BeforeExecDML);
      ProcessLinkEvent(setBeforeExecDML, 0);
      API_Execute();
      DoStatementEvent(AfterExecDML);
      ProcessLinkEvent(setAfterExecDML, 0);
      break;
    case isc_info_sql_stmt_ddl: {
      DoStatementEvent(BeforeExecDDL);
      ProcessLinkEvent(setBeforeExecDDL, 0);
      TIB_Connection* c = IB_Connection();
      TIB_Transaction* tr = IB_Transaction();
      // The hooks nest: the connection is told first before the DDL and last after it, with the
      // transaction inside. Either component may be missing.
      if (c != nullptr) c->SysBeforeExecDDL();
      if (tr != nullptr) tr->SysBeforeExecDDL();
      API_Execute();
      if (tr != nullptr) tr->SysAfterExecDDL();
      if (c != nullptr) c->SysAfterExecDDL();
      DoStatementEvent(AfterExecDDL);
      ProcessLinkEvent(setAfterExecDDL, 0);
      break;
    }
    case isc_info_sql_stmt_get_segment:
    case isc_info_sql_stmt_put_segment:
    case isc_info_sql_stmt_set_generator:
    case isc_info_sql_stmt_savepoint:
      API_Execute();
      break;
    case isc_info_sql_stmt_exec_procedure:
      // A procedure can return values, so it takes the call that also passes an output row.
      API_Execute2();
      break;
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback: {
      TIB_Transaction* tr = IB_Transaction();
      if (tr == nullptr) throw EIB_StatementError(this, IB_Message(TIB_Msg::TransactionUnassigned));
      // The text itself never reaches the server: the transaction component acts.
      session->SetLastResult(0);
      if (type == isc_info_sql_stmt_start_trans) {
        tr->SetStarted(true);
        tr->StartTransaction();
      } else if (type == isc_info_sql_stmt_commit) {
        tr->SysCommit(false);
      } else {
        tr->SysRollback(false);
      }
      break;
    }
    default:
      // Type 0, which GetStatementType returns when it could not find out the type, ends here too,
      // with a message that closes in ": 0".
      throw EIB_StatementError(this, IB_Message(TIB_Msg::ExecuteUnknownStatement) + ": " +
                                         IntToStr(static_cast<int64_t>(type)));
  }
}

// Treats the select as a singleton: parameters go in and the row comes back in one call, without a
// fetch loop.
void TIB_Statement::SysExecSelect() {
  API_Execute2();
}

ISC_STATUS TIB_Statement::API_Execute() {
  TIB_Session* session = GetIB_Session();
  // Without parameters the client library gets a null descriptor instead of an empty one.
  XSQLDA* in = params_->ColumnCount() > 0 ? params_->PSQLDA() : nullptr;
  const ISC_STATUS result =
      CallClient(ClientCallTable.isc_dsql_execute, session->StatusVector(), GetTrHandlePtr(),
                 &stmt_handle_, static_cast<unsigned short>(GetSQLDialect()), in);
  session->SetLastResult(result);
  if (result != 0) session->HandleException(this);
  rows_affected_stale_ = true;
  output_row_present_ = false;
  return result;
}

ISC_STATUS TIB_Statement::API_Execute2() {
  ISC_STATUS result = API_QuickFetch(true);
  // A singleton SELECT without a row is the end of data, not a failure: the server
  // reports it as 100 or as the end of the record stream.
  if (result == kStreamEof) {
    result = 100;
    // SysExecute looks at LastResult, not at the value returned here. If the end-of-stream code
    // stayed there, a select without a row would activate the statement instead of emptying it.
    GetIB_Session()->SetLastResult(result);
  }
  if (result != 0 && result != 100) GetIB_Session()->HandleException(this);
  return result;
}

// Executes with input and output row and hands back the raw code; it raises nothing for a server
// error itself. API_Execute2 decides which codes are failures.
ISC_STATUS TIB_Statement::API_QuickFetch(bool /*WithOutput*/) {
  TIB_Session* session = GetIB_Session();
  rows_affected_stale_ = true;
  XSQLDA* in = params_->ColumnCount() > 0 ? params_->PSQLDA() : nullptr;
  XSQLDA* out = fields_->ColumnCount() > 0 ? fields_->PSQLDA() : nullptr;
  const ISC_STATUS result =
      CallClient(ClientCallTable.isc_dsql_execute2, session->StatusVector(), GetTrHandlePtr(),
                 &stmt_handle_, static_cast<unsigned short>(GetSQLDialect()), in, out);
  session->SetLastResult(result);
  if (result == 0 && out != nullptr) {
    // A singleton result leaves no cursor to read from; the server's one is closed.
    ISC_STATUS_ARRAY ignored{};
    CallClient(ClientCallTable.isc_dsql_free_statement, ignored, &stmt_handle_, DSQL_close);
  }
  // Reports to the monitor and nothing more: the code goes back to the caller unchanged.
  if (out != nullptr && (result == isc_dsql_error || result == kRequestLost) && IsMonitorHooked()) {
    AnsiString who = Name();
    if (Owner() != nullptr && !Owner()->Name().empty()) who = Owner()->Name() + "." + who;
    session->WriteToMonitor(
        "//>>> STATEMENT PREPARED <<<//\r\nTIB_Statement.API_QuickFetch()\r\n"
        "Recovery from lost server compile needed.\r\n" +
        ClassName() + ": \"" + who + "\" stHandle=" +
        IntToStr(static_cast<int64_t>(stmt_handle_)) + " #QF");
  }
  output_row_present_ = true;
  return result;
}

// --- Execute immediate ---------------------------------------------------------------------------

void TIB_Statement::ExecuteImmediate(const AnsiString& SQL, XSQLDA* InDA, XSQLDA* OutDA) {
  TIB_BusyBracket busy(*this, false);
  SysExecuteImmediate(SQL, InDA, OutDA);
}

void TIB_Statement::ExecuteImmediate(const AnsiString& SQL, XSQLDA* InDA, XSQLDA* OutDA,
                                     TIB_RowsAffected& Counts) {
  Counts = TIB_RowsAffected{};
  // Lends the caller's variable to ISC_ExecImmed2 for the length of this call. The pointer is
  // cleared on both ways out, since a later execution would otherwise write into a variable that
  // may no longer exist.
  immediate_counts_ = &Counts;
  try {
    ExecuteImmediate(SQL, InDA, OutDA);
  } catch (...) {
    immediate_counts_ = nullptr;
    throw;
  }
  immediate_counts_ = nullptr;
}

void TIB_Statement::SysExecuteImmediate(const AnsiString& SQL, XSQLDA* InDA, XSQLDA* OutDA) {
  // The transaction is not checked when the connection check already fails. If either returns
  // false instead of throwing, the text is not executed and the caller gets no error.
  if (CheckConnection(true) && CheckTransaction(true)) {
    SysExecImmediate(SQL, InDA, OutDA);
  }
}

namespace {

// How many texts a statement keeps prepared for ExecuteKeptImmediate.
constexpr size_t kKeptImmediates = 16;

}  // namespace

// Keeps recently used texts prepared, the latest at the front, so that a repeated text costs one
// execute and no new prepare. Without a prepared statement or a connection it falls back to
// ExecuteImmediate, which keeps nothing.
void TIB_Statement::ExecuteKeptImmediate(const AnsiString& SQL, XSQLDA* InDA) {
  TIB_Connection* c = IB_Connection();
  if (!prepared_ || c == nullptr) {
    ExecuteImmediate(SQL, InDA, nullptr);
    return;
  }
  TIB_BusyBracket busy(*this, false);
  if (!CheckConnection(true) || !CheckTransaction(true)) return;
  TIB_Session* session = GetIB_Session();
  const auto dialect = static_cast<unsigned short>(c->SQLDialect());
  // Texts are compared exactly: a difference in case or in one blank makes a separate entry with
  // its own handle.
  auto it = std::find_if(kept_immediates_.begin(), kept_immediates_.end(),
                         [&](const KeptImmediate& k) { return k.SQL == SQL; });
  ISC_STATUS result = 0;
  if (it == kept_immediates_.end()) {
    isc_stmt_handle handle = 0;
    c->AllocateStatementHandle(handle);
    result = CallClient(ClientCallTable.isc_dsql_prepare, session->StatusVector(), GetTrHandlePtr(),
                        &handle, static_cast<unsigned short>(0), SQL.c_str(), dialect,
                        static_cast<XSQLDA*>(nullptr));
    if (result == 0) {
      if (IsMonitorHooked()) {
        AnsiString who = Name();
        if (Owner() != nullptr && !Owner()->Name().empty()) who = Owner()->Name() + "." + who;
        session->WriteToMonitor("//>>> STATEMENT PREPARED <<<//\r\nTIB_Statement.ExecuteKeptImmediate()\r\n" +
                                ClassName() + ": \"" + who + "\" stHandle=" +
                                IntToStr(static_cast<int64_t>(handle)) + " #KI");
      }
      // Room is made after the new text has been prepared, so a faulty text does not push out a
      // good one. With 16 entries the last, least recently used one is released, and the insert
      // brings the count back to 16.
      if (kept_immediates_.size() >= kKeptImmediates) {
        c->ReleaseStatementHandle(kept_immediates_.back().Handle);
        kept_immediates_.pop_back();
      }
      kept_immediates_.insert(kept_immediates_.begin(), KeptImmediate{SQL, handle});
    } else {
      // The handle goes back; its own status must not hide ours.
      ISC_STATUS_ARRAY kept{};
      std::memcpy(kept, session->StatusVector(), sizeof kept);
      c->ReleaseStatementHandle(handle);
      std::memcpy(session->StatusVector(), kept, sizeof kept);
    }
  } else if (it != kept_immediates_.begin()) {
    // Moves the found entry to the front and keeps the order of the others: with A, B, C kept and
    // C asked for, the list becomes C, A, B.
    std::rotate(kept_immediates_.begin(), it, it + 1);
  }
  // Whether newly prepared or found, the text's entry is at the front by now. After a failed
  // prepare the front belongs to another text, so it must not be executed.
  if (result == 0) {
    result = CallClient(ClientCallTable.isc_dsql_execute2, session->StatusVector(), GetTrHandlePtr(),
                        &kept_immediates_.front().Handle, dialect, InDA, static_cast<XSQLDA*>(nullptr));
  }
  session->SetLastResult(result);
  if (result != 0) {
    SysHandleScriptStatement(SQL, result);
    // The script handler may have set the result to 0, after carrying out the text itself. Storing
    // it again clears the error in the session too, and nothing is raised below.
    session->SetLastResult(result);
  }
  if (result != 0) session->HandleException(this);
}

void TIB_Statement::ReleaseKeptImmediates() {
  if (kept_immediates_.empty()) return;
  std::vector<KeptImmediate> kept;
  // The member list is emptied before the first handle goes back, so a nested call finds nothing
  // to release twice.
  kept.swap(kept_immediates_);
  TIB_Connection* c = IB_Connection();
  for (KeptImmediate& k : kept) {
    if (c != nullptr) {
      c->ReleaseStatementHandle(k.Handle);
    } else if (IsRealHandle(k.Handle) && ClientCallTable.isc_dsql_free_statement != nullptr) {
      ISC_STATUS_ARRAY ignored{};
      CallClient(ClientCallTable.isc_dsql_free_statement, ignored, &k.Handle, DSQL_drop);
    }
  }
}

void TIB_Statement::SysExecImmediate(const AnsiString& SQL, XSQLDA* InDA, XSQLDA* OutDA) {
  TIB_Session* session = GetIB_Session();
  ISC_STATUS result = ISC_ExecImmed2(SQL, InDA, OutDA);
  session->SetLastResult(result);
  if (result != 0) {
    SysHandleScriptStatement(SQL, result);
    session->SetLastResult(result);
  }
  if (result != 0) session->HandleException(this);
}

// Prepares, executes and releases a temporary handle of its own, so stmt_handle_ stays untouched.
// Errors of the prepare and execute calls come back as the result code; SysExecImmediate decides
// whether to raise them.
ISC_STATUS TIB_Statement::ISC_ExecImmed2(const AnsiString& SQL, XSQLDA* InDA, XSQLDA* OutDA) {
  TIB_Session* session = GetIB_Session();
  TIB_Connection* c = IB_Connection();
  isc_stmt_handle handle = 0;
  if (c != nullptr) {
    c->AllocateStatementHandle(handle);
  } else if (ClientCallTable.isc_dsql_allocate_statement != nullptr) {
    session->SetLastResult(CallClient(ClientCallTable.isc_dsql_allocate_statement,
                                      session->StatusVector(), GetDbHandlePtr(), &handle));
  }
  // Without a connection component there is no dialect setting to ask, so dialect 1 is used.
  const auto dialect = static_cast<unsigned short>(c != nullptr ? c->SQLDialect() : 1);
  ISC_STATUS result = CallClient(ClientCallTable.isc_dsql_prepare, session->StatusVector(),
                                 GetTrHandlePtr(), &handle, static_cast<unsigned short>(0),
                                 SQL.c_str(), dialect, OutDA);
  if (result == 0 && IsMonitorHooked()) {
    AnsiString who = Name();
    if (Owner() != nullptr && !Owner()->Name().empty()) who = Owner()->Name() + "." + who;
    session->WriteToMonitor("//>>> STATEMENT PREPARED <<<//\r\nTIB_Statement.ISC_ExecImmed2()\r\n" +
                            ClassName() + ": \"" + who + "\" stHandle=" +
                            IntToStr(static_cast<int64_t>(handle)) + " #EI");
  }
  if (result == 0) {
    result = CallClient(ClientCallTable.isc_dsql_execute2, session->StatusVector(),
                        GetTrHandlePtr(), &handle, dialect, InDA, OutDA);
  }
  if (result == 0 && immediate_counts_ != nullptr) {
    // Read while the handle still holds the execution; an unreadable answer counts as
    // not reported.
    try {
      pelvar::GetRowsAffected(&handle, *immediate_counts_);
    } catch (const EIB_Error&) {
      *immediate_counts_ = TIB_RowsAffected{};
    }
  }
  session->SetLastResult(result);
  // The handle goes back also after a failure; its own status must not hide ours.
  ISC_STATUS_ARRAY kept{};
  std::memcpy(kept, session->StatusVector(), sizeof kept);
  if (c != nullptr) {
    c->ReleaseStatementHandle(handle);
  } else if (handle != 0 && ClientCallTable.isc_dsql_free_statement != nullptr) {
    ISC_STATUS_ARRAY ignored{};
    CallClient(ClientCallTable.isc_dsql_free_statement, ignored, &handle, DSQL_drop);
  }
  if (result != 0) {
    std::memcpy(session->StatusVector(), kept, sizeof kept);
    // LastResult was set to 0 above for a successful execution, so a nonzero code found in the
    // branch below arose while the handle was given back, and it becomes the result. After a
    // failed execution the first error wins instead.
    session->SetLastResult(result);
  } else if (session->LastResult() != 0) {
    result = session->LastResult();
  }
  return result;
}

// Gives texts the server refused a second chance as database statements acted out by the
// connection component. Status stays as it is for other error codes, without a connection, or when
// no CONNECT, DISCONNECT or DROP of a DATABASE is found; otherwise it becomes 0.
void TIB_Statement::SysHandleScriptStatement(const AnsiString& SQL, ISC_STATUS& Status) {
  TIB_Connection* c = IB_Connection();
  if (Status != isc_dsql_error || c == nullptr) return;
  AnsiString value, verb;
  if (!FindScriptValue(SQL, "DATABASE", {"CONNECT", "DISCONNECT", "DROP"}, value, verb)) return;
  Status = 0;
  if (AnsiSameText(verb, "CONNECT")) {
    // A CONNECT to the database already set counts as handled and leaves the connection alone. For
    // another one the old connection is closed before the new settings are applied.
    if (!AnsiSameText(value, c->GetConnectString())) {
      c->CloseConnection();
      AnsiString applied;
      if (ApplyDatabaseStatement(*c, SQL, applied)) c->Connect(true);
    }
  } else if (AnsiSameText(verb, "DISCONNECT")) {
    c->CloseConnection();
  } else if (AnsiSameText(verb, "DROP")) {
    c->DropDatabase();
  }
}

// --- Statement type and information ---------------------------------------------------------------

void TIB_Statement::API_SQLInfo(const char* Items, int16_t ItemsLength, char* Buffer,
                                int16_t BufferLength) {
  GetIB_Session()->API_Call(this, ClientCallTable.isc_dsql_sql_info, &stmt_handle_,
                            static_cast<short>(ItemsLength + 1), Items,
                            static_cast<short>(BufferLength + 1), Buffer);
}

int32_t TIB_Statement::GetStatementType() {
  if (statement_type_stale_) {
    try {
      SysGetStatementType();
    } catch (const Exception&) {
      // A failure is shown through the application and not thrown; the caller gets 0. The stale
      // flag stays set, so the next call tries again.
      statement_type_ = 0;
      Application()->HandleException(this);
    }
  }
  return statement_type_;
}

// Recognises a select from its text alone, which works before a prepare and needs no call to the
// server. Other types are asked of the server through the prepared handle.
void TIB_Statement::SysGetStatementType() {
  const AnsiString& text = sql_->TextRef();
  int32_t s = 0, e = 0;
  FindSelectClause(text, s, e, true);
  if (s > 0) {
    int32_t fs = 0, fe = 0;
    FindForUpdateClause(text, fs, fe);
    statement_type_ = fs > 0 ? isc_info_sql_stmt_select_for_upd : isc_info_sql_stmt_select;
    statement_type_stale_ = false;
    return;
  }
  statement_type_ = 0;
  // Returns with the stale flag still set, so the type is asked for again once the statement is
  // prepared.
  if (!prepared_ || !IsRealHandle(stmt_handle_)) return;
  char items[11] = {};
  items[0] = static_cast<char>(isc_info_sql_stmt_type);
  char buffer[51] = {};
  API_SQLInfo(items, 10, buffer, 50);
  if (static_cast<uint8_t>(buffer[0]) != isc_info_sql_stmt_type) {
    throw EIB_StatementError(this, IB_Message(TIB_Msg::BadSqlInfoData));
  }
  // The answer is the item code, two length bytes and then the value, low byte first. For an
  // insert it begins 21, 4, 0, 2: the length is 4 and the type 2. The low byte is enough for the
  // type codes.
  const int32_t length = ReadVax(buffer + 1, 2);
  if (length > 255) throw EIB_StatementError(this, IB_Message(TIB_Msg::UnexpectedSqlInfoLength));
  statement_type_ = static_cast<uint8_t>(buffer[3]);
  statement_type_stale_ = false;
}

// Hands out the last known type without refreshing it, unlike GetStatementType; before the first
// look-up or after a failed one it may say nothing about the current text.
int32_t TIB_Statement::StatementType() const { return statement_type_; }

bool TIB_Statement::IsSelectStatement() {
  const int32_t t = GetStatementType();
  return t == isc_info_sql_stmt_select || t == isc_info_sql_stmt_select_for_upd;
}

// Reads the counts on the first request after an execution and keeps them until the next one. If
// reading fails, the counts are reset and the stale flag stays, so a later call reads again.
int32_t TIB_Statement::GetRowsAffected() {
  if (rows_affected_stale_) {
    try {
      TIB_RowsAffected counts;
      pelvar::GetRowsAffected(IsRealHandle(stmt_handle_) ? &stmt_handle_ : nullptr, counts);
      rows_affected_ = counts;
      rows_affected_stale_ = false;
    } catch (const Exception&) {
      rows_affected_ = TIB_RowsAffected{};
      Application()->HandleException(this);
    }
  }
  switch (GetStatementType()) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
      return rows_affected_.SelectCount;
    case isc_info_sql_stmt_insert:
      return rows_affected_.InsertCount;
    case isc_info_sql_stmt_update:
      return rows_affected_.UpdateCount;
    case isc_info_sql_stmt_delete:
      return rows_affected_.DeleteCount;
    default:
      // For types without a count of their own, such as DDL or a procedure, -1 tells "not
      // applicable" apart from a count of 0.
      return -1;
  }
}

}  // namespace pelvar
