// The statement component: binding to a connection and a transaction, the prepare and
// unprepare sequences with their events, the statement handle, the parameter and field
// rows, kept parameter values and the statement-link events.
#include "dbengine/IB_Components_statement.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "dbclient/IB_Components_blobstream.h"
#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Parse.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/filer.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Runs Body, then Finally, also when Body raises (the exception then passes on).
template <class Body, class Fin>
void TryFinally(Body body, Fin fin) {
  // The normal path runs fin outside the try block, so a fin that raises is not caught here and
  // started a second time. When body raises and fin raises too, the exception from fin replaces
  // the one from body.
  try {
    body();
  } catch (...) {
    fin();
    throw;
  }
  fin();
}

// Resets a flag when it goes out of scope.
class FlagGuard {
 public:
  // The destructor sets the flag to false, not to the value it had before. Two nested guards on
  // one flag would therefore clear it when the inner one ends, so callers test the flag first or
  // use it where no nesting occurs.
  explicit FlagGuard(bool& Flag) : flag_(Flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

// Makes the session's scratch descriptor area Index hold at least N entries.
XSQLDA* SizeScratch(TIB_Session* Session, int Index, int32_t N) {
  // At least one entry is kept even for a statement without columns, and the upper bound is there
  // because the descriptor counts its entries in 16 bits.
  if (N < 1) N = 1;
  if (N > INT16_MAX) RaiseIntOverflow();
  XSQLDA*& da = Session->ScratchXSQLDA(Index);
  int16_t& count = Session->ScratchXSQLDACount(Index);
  // The area grows and does not shrink: with room for 20 entries, a request for 5 leaves count at
  // 20. Callers must therefore compare sqld with sqln and not with the number they asked for.
  if (da == nullptr || N > count) {
    // The block may move when it grows. da is a reference to the session's own slot, so the slot
    // is updated below, but a descriptor pointer that a caller took earlier for the same index is
    // stale and must be replaced by the returned one.
    void* block = da;
    ReallocBuffer(block, da == nullptr ? 0 : XSQLDA_LENGTH(count),
                  XSQLDA_LENGTH(static_cast<int16_t>(N)));
    da = static_cast<XSQLDA*>(block);
    count = static_cast<int16_t>(N);
  }
  // Version and capacity are written on each call because the client library reads both before it
  // fills the area. sqld is left as it was until the next prepare or describe sets it.
  da->version = SQLDA_VERSION1;
  da->sqln = count;
  return da;
}

}  // namespace

// --- Statement link ---------------------------------------------------------------------------

TIB_StatementLink::TIB_StatementLink(TComponent* Owner) : TIB_Component(Owner) {}

// The statement keeps plain pointers to its links, so the link has to take itself off that list
// before its memory goes.
TIB_StatementLink::~TIB_StatementLink() {
  SetStatement(nullptr);
  SetIB_Session(nullptr);
}

// The two events frame the change. During the first one statement_ is still the old statement and
// the argument is the new one; during the second statement_ is already the new statement and the
// argument is the old one. Either may be null, and assigning the same statement again raises no
// event.
void TIB_StatementLink::SetStatement(TIB_Statement* Value) {
  if (Value == statement_) {
    return;
  }
  ProcessEvent(setBeforeAssignment, reinterpret_cast<intptr_t>(Value));
  TIB_Statement* previous = statement_;
  if (previous != nullptr) {
    previous->RemoveStatementLink(this);
  }
  statement_ = Value;
  if (Value != nullptr) {
    Value->AddStatementLink(this);
  }
  ProcessEvent(setAfterAssignment, reinterpret_cast<intptr_t>(previous));
}

void TIB_StatementLink::DoPrepareSQL() {
  if (OnPrepareSQL) {
    OnPrepareSQL(this, statement_);
  }
}

// The base class answers a single code, the change of the prepared state, and ignores the
// argument. Other codes pass without effect here.
void TIB_StatementLink::ProcessEvent(uint8_t Code, intptr_t) {
  if (Code == setPreparedChanged && OnPreparedChanged) {
    OnPreparedChanged(this, statement_);
  }
}

bool TIB_StatementLink::GetPrepared() const {
  return statement_ != nullptr && statement_->Prepared();
}

bool TIB_StatementLink::GetActive() const {
  return statement_ != nullptr && statement_->Active();
}

// --- Construction and destruction -------------------------------------------------------------

TIB_Statement::TIB_Statement(TComponent* Owner) : TIB_RowOwner(Owner) {
  // The SQL text, the join links and the calculated fields share SQLChanged, so an edit to one of
  // them makes the statement unprepared. The relation aliases only renew the column rules, and the
  // hints only inform the links.
  sql_ = std::make_unique<TIB_SQLStrings>(this);
  sql_->OnChange = [this](TObject* List) { SQLChanged(List); };
  join_links_ = std::make_unique<TIB_StringProperty>();
  join_links_->OnChange = [this](TObject* List) { SQLChanged(List); };
  relation_aliases_ = std::make_unique<TIB_StringProperty>();
  relation_aliases_->OnChange = [this](TObject*) { ColumnRulesChanged(); };
  pending_param_values_ = std::make_unique<TIB_StringProperty>();
  param_names_ = std::make_unique<TIB_StringList>();
  select_items_ = std::make_unique<TIB_StringList>();
  third_list_ = std::make_unique<TIB_StringList>();
  saved_param_values_ = std::make_unique<TIB_StringProperty>();
  sql_history_ = std::make_unique<TIB_StringList>();
  // The rows report back through these callbacks, which turn row and column changes into
  // statement-link events. They capture this, so the rows must not outlive the statement.
  params_ = std::make_unique<TIB_Row>(this, rtParams);
  params_->OnRowStateChanged = [this](TIB_Row* Row) { ParamsStateChanged(Row); };
  params_->OnColumnChanging = [this](TIB_Row* Row, TIB_Column* C) { SysBeforeParamChange(Row, C); };
  params_->OnDataChange = [this](TIB_Row* Row, TIB_Column* C) { SysAfterParamChange(Row, C); };
  fields_ = std::make_unique<TIB_Row>(this, rtFields);
  fields_->OnRowStateChanged = [this](TIB_Row* Row) { FieldsStateChanged(Row); };
  fields_->OnColumnChanging = [this](TIB_Row* Row, TIB_Column* C) { SysBeforeFieldChange(Row, C); };
  fields_->OnDataChange = [this](TIB_Row* Row, TIB_Column* C) { DoLinkQuery(Row, C); };
  key_fields_ = std::make_unique<TIB_Row>(this, rtKeyFields);
  key_fields_->SetManaged(true);
  hints_ = std::make_unique<TIB_StringProperty>();
  hints_->OnChange = [this](TObject* List) { HintsChanged(List); };
  column_attributes_ = std::make_unique<TIB_StringProperty>();
  calculated_fields_ = std::make_unique<TIB_StringProperty>();
  calculated_fields_->OnChange = [this](TObject* List) { SQLChanged(List); };
  for (auto& list : fields_lists_) {
    list = std::make_unique<TIB_StringProperty>();
    list->OnChange = [this](TObject* List) { FieldsPropertyChanged(List); };
  }
  connection_link_ = new TIB_ConnectionLink(this);
  connection_link_->OnProcessEvent = [this](TIB_ConnectionLink* L, TIB_ConnectionEventType E) {
    ProcessConnectionEvent(L, E);
  };
  transaction_link_ = new TIB_TransactionLink(this);
  transaction_link_->OnProcessEvent = [this](TIB_TransactionLink* L, uint8_t E) {
    ProcessTransactionEvent(L, E);
  };
  // The transaction's own events pass a plain statement by (its many kept statements
  // would hear every start, commit and state change for nothing).
  transaction_link_->SetEventsTaken(uint64_t{1} << tetBeforeAssignment);
}

// The mask has one bit for each event code, so the inverted zero accepts all codes from 0 to 63,
// in place of the single bit set in the constructor.
void TIB_Statement::TakeEveryTransactionEvent() { transaction_link_->SetEventsTaken(~uint64_t{0}); }

// The order matters: the handle is released while the connection and the transaction are still
// bound, then these two are let go, then the links, and last the rows. Each step that can raise is
// caught, because a destructor must not let an exception out.
TIB_Statement::~TIB_Statement() {
  // No Before or After handler fires from here on.
  Destroying();
  try {
    SysFreeHandle(true);
  } catch (...) {
    // When the regular release fails, the prepared flag is dropped by hand, so that the steps
    // below do not try to unprepare again. The handle is then offered to the connection once more
    // if it is still a real one.
    prepared_ = false;
    TIB_Connection* conn = IB_Connection();
    try {
      if (conn != nullptr && IsRealHandle(stmt_handle_)) {
        conn->ReleaseStatementHandle(stmt_handle_);
      }
    } catch (...) {
      // Going anyway.
    }
  }
  try {
    SetIB_Transaction(nullptr);
  } catch (...) {
    // Going anyway.
  }
  try {
    SetIB_Connection(nullptr);
  } catch (...) {
    // Going anyway.
  }
  // SetStatement(nullptr) makes the link call back into RemoveStatementLink, which shortens
  // links_. The loop therefore takes the front entry each time instead of iterating. If the size
  // did not change, the entry is erased here, as the loop would otherwise not end.
  while (!links_.empty()) {
    const size_t before = links_.size();
    links_.front()->SetStatement(nullptr);
    if (links_.size() == before) {
      links_.erase(links_.begin());
    }
  }
  // The handlers capture this, so they are taken off before the lists and links are torn down. A
  // late change must not call into a statement that is half gone.
  sql_->OnChange = nullptr;
  join_links_->OnChange = nullptr;
  calculated_fields_->OnChange = nullptr;
  hints_->OnChange = nullptr;
  for (auto& list : fields_lists_) list->OnChange = nullptr;
  connection_link_->OnProcessEvent = nullptr;
  transaction_link_->OnProcessEvent = nullptr;
  params_->ClearColumns();
  fields_->ClearColumns();
  key_fields_->ClearColumns();
  SetIB_Session(nullptr);
}

// The session's list has to follow the assignment: the statement leaves the old list before the
// base class changes session_ and joins the new list afterwards. Internal statements are not
// listed at all.
void TIB_Statement::SetIB_Session(TIB_Session* Value) {
  if (Value == session_) {
    return;
  }
  if (session_ != nullptr && !internal_) {
    RemoveFromComponentList(session_->StatementList(), this);
  }
  TIB_Component::SetIB_Session(Value);
  if (session_ != nullptr && !internal_) {
    session_->StatementList().push_back(this);
  }
}

void TIB_Statement::Loaded() {
  // Loading may still go on after the base call, and then the deferred prepare has to wait.
  TIB_RowOwner::Loaded();
  if (!IsLoading()) {
    CheckPendingPrepare();
  }
}

// This carries out a prepare that SysPrepare put off during loading. The request is dropped once
// the statement is really prepared, so a later call can try again after a failure.
void TIB_Statement::CheckPendingPrepare() {
  if (!pending_prepare_) {
    return;
  }
  try {
    SysPrepare();
  } catch (...) {
    // A failed deferred prepare stays silent; the request stays pending.
  }
  if (prepared_) {
    pending_prepare_ = false;
  }
}

void TIB_Statement::Notification(TComponent* AComponent, TOperation Operation) {
  // The internal transaction can be freed from elsewhere. Clearing the pointer here keeps
  // CheckTransaction and SysFreeHandle from using a dead object.
  if (Operation == opRemove && AComponent == internal_transaction_) {
    internal_transaction_ = nullptr;
  }
  TIB_RowOwner::Notification(AComponent, Operation);
}

// User handlers stay silent during loading, when properties may be half set, and during
// destruction. The link events do not pass through here and have no such filter.
void TIB_Statement::DoStatementEvent(const TIB_StatementEvent& Handler) {
  if (Handler && !IsLoading() && !IsDestroying()) {
    Handler(this);
  }
}

// --- SQL ---------------------------------------------------------------------------------------

void TIB_Statement::SetSQL(const TStrings* Value) {
  // A null list clears the SQL. A list of the same class is assigned as a whole, except when it is
  // the statement's own list; any other list hands over its text alone.
  if (Value == nullptr) {
    sql_->Clear();
  } else if (auto* other = dynamic_cast<const TIB_SQLStrings*>(Value)) {
    if (other != sql_.get()) sql_->Assign(const_cast<TIB_SQLStrings*>(other));
  } else {
    sql_->SetText(Value->Text());
  }
}

// While a prepare runs, or while changes are to be ignored, the text is being edited by the
// statement itself. The change is then passed to SysStringsChanged with apply false, and the
// prepared state stays as it is.
void TIB_Statement::SQLChanged(TObject* List) {
  ColumnRulesChanged();
  bool apply = !(preparing_ || ignore_sql_changes_);
  SysStringsChanged(List, apply);
  if (!apply) {
    return;
  }
  if (prepared_) {
    // SysUnprepare clears the parsed name lists itself, which is why the other branch has to do
    // it. The server handle is kept in both cases and serves the next prepare.
    SysUnprepare();
  } else {
    param_names_->Clear();
    select_items_->Clear();
    third_list_->Clear();
  }
  server_sql_current_ = false;
  statement_type_stale_ = true;
  relation_aliases_stale_ = true;
}

void TIB_Statement::HintsChanged(TObject*) {
  if (prepared_) {
    ProcessLinkEvent(setHintsChanged, 0);
  }
}

// The statement stays prepared and only its server text is marked as out of date. The next
// SysPrepare then takes the re-prepare path, which keeps the field row and saves the parameter
// values. Called during a running prepare, it makes SysPrepare send the SQL a second time.
void TIB_Statement::InvalidateSQL() {
  ColumnRulesChanged();
  DoStatementEvent(OnInvalidateSQL);
  server_sql_current_ = false;
}

AnsiString TIB_Statement::GetMacroBegin() {
  TIB_Connection* c = IB_Connection();
  return c != nullptr ? c->MacroBegin() : AnsiString();
}

AnsiString TIB_Statement::GetMacroEnd() {
  TIB_Connection* c = IB_Connection();
  return c != nullptr ? c->MacroEnd() : AnsiString();
}

void TIB_Statement::DoMacroSubstitute(const AnsiString& ATextBlock, AnsiString& ATextResult) {
  // The result is emptied first, so a macro that the handler does not answer becomes an empty text
  // and not a leftover from the macro before it.
  ATextResult.clear();
  if (OnMacroSubstitute) {
    OnMacroSubstitute(this, ATextBlock, ATextResult);
  }
}

// Without a handler the text passes unchanged, with its macro marks still in it. The expansion
// goes into a local string first, so Text and Result may be the same variable.
void TIB_Statement::SubstituteMacros(const AnsiString& Text, AnsiString& Result) {
  if (OnMacroSubstitute) {
    AnsiString out;
    ExpandMacros(Text, GetMacroBegin(), GetMacroEnd(),
                 [this](const AnsiString& M, AnsiString& R) { DoMacroSubstitute(M, R); }, out);
    Result = out;
  } else {
    Result = Text;
  }
}

// The loop runs over a copy, because a handler may attach or detach links. A link that has left
// links_ in the meantime is skipped, as it may already be destroyed, and one added during the
// round is not called.
void TIB_Statement::DoPrepareSQL() {
  DoStatementEvent(OnPrepareSQL);
  const std::vector<TIB_StatementLink*> links = links_;
  for (TIB_StatementLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) {
      link->DoPrepareSQL();
    }
  }
}

// Builds the text for the server inside sql_, step by step: clause builders, macros, user
// handlers, then the final parse that fills the name lists. The edits to sql_ are temporary, since
// SysPrepareSQL puts the user's text back, so this must run inside that bracket.
void TIB_Statement::SysPrepareServerSQL() {
  const char param_char = param_check_ ? param_char_ : '\0';
  const bool has_plan = GetOrderingPlan();
  SysApplyForUpdate();
  AnsiString text;
  SubstituteMacros(sql_->Text(), text);
  if (text != sql_->Text()) {
    sql_->SetText(text);
  }
  DoPrepareSQL();
  SysBuildServerSQL();
  AnsiString without_plan;
  if (has_plan) {
    // The text without the plan has to be taken here, before the plan is built into sql_. The
    // lists passed are null, so this parse does not touch the parameter names.
    int32_t chars = 0;
    ParseSQLParams(sql_->Text(), static_cast<TStrings*>(nullptr), nullptr, nullptr, without_plan,
                   param_char, true, chars, false);
    try {
      // The clauses are built again with the flag set, this time with the plan. The flag falls
      // back when the block is left, also on an exception.
      FlagGuard plan_guard(building_plan_variant_);
      SysApplyForUpdate();
      SysApplyOrderingPlan();
      SysBuildServerSQL();
    } catch (...) {
      server_sql_current_ = false;
      throw;
    }
  }
  const bool old_order = IB_Connection() != nullptr && IB_Connection()->OldParameterOrder();
  int32_t comment_chars = 0;
  AnsiString server;
  // This parse decides the parameter names and their order for everything that follows: the count
  // in API_Prepare and the naming of the parameter row.
  parser_result_ = ParseSQLParams(sql_->Text(), param_names_.get(), select_items_.get(),
                                  third_list_.get(), server, param_char, true, comment_chars,
                                  old_order);
  select_items_stale_ = true;
  // Macros can still be in the text after the parse, for example when a handler or a builder
  // brought them in. Parameters inside a macro text put in here are not in param_names_, since the
  // parser has already run.
  if (OnMacroSubstitute) {
    AnsiString expanded;
    ExpandMacros(server, GetMacroBegin(), GetMacroEnd(),
                 [this](const AnsiString& M, AnsiString& R) { DoMacroSubstitute(M, R); },
                 expanded);
    server = expanded;
    if (has_plan) {
      ExpandMacros(without_plan, GetMacroBegin(), GetMacroEnd(),
                   [this](const AnsiString& M, AnsiString& R) { DoMacroSubstitute(M, R); },
                   expanded);
      without_plan = expanded;
    }
  }
  server_sql_ = server;
  // Without a plan the two texts are equal, so the plan-free text can be used in either case.
  server_sql_no_plan_ = has_plan ? without_plan : server;
}

// Only a direct repeat is left out: preparing A, A, B, A stores A, B, A. The position ends one
// past the last entry. SysPrepareSQL calls this on a first prepare, after the user's own text is
// back in sql_, so the history does not show the server text.
void TIB_Statement::AddSQLHistory() {
  if (!keep_sql_history_) {
    return;
  }
  const AnsiString text = Trim(sql_->Text());
  if (text.empty()) {
    return;
  }
  const int32_t n = sql_history_->Count();
  if (n > 0 && Trim(sql_history_->Strings(n - 1)) == text) {
    return;
  }
  sql_history_->Add(text);
  sql_history_pos_ = sql_history_->Count();
}

// --- Prepare and unprepare ---------------------------------------------------------------------

void TIB_Statement::Prepare() {
  TIB_BusyBracket busy(*this, false);
  SysPrepare();
}

// Unlike SysUnprepare, which keeps the server handle for the next prepare, this also drops the
// handle at the server.
void TIB_Statement::Unprepare() {
  if (!prepared_) {
    return;
  }
  TIB_BusyBracket busy(*this, false);
  SysFreeHandle(false);
}

void TIB_Statement::SetPrepared(bool Value) {
  if (Value == prepared_) {
    return;
  }
  if (Value) {
    Prepare();
  } else {
    Unprepare();
  }
}

// There are three ways through: a prepared statement whose SQL is current returns at once, one
// whose SQL is out of date is closed and prepared again on the same handle, and an unprepared one
// first needs a handle and a started transaction. The result is the state reached, so a refusal
// settled by a handler returns false.
bool TIB_Statement::SysPrepare() {
  if (prepared_) {
    if (!server_sql_current_) {
      SysClose();
      SysPrepareSQL();
    }
    return prepared_;
  }
  if (IsLoading()) {
    // During loading the connection and other properties may not be set yet. The wish is
    // remembered, and CheckPendingPrepare acts on it once loading is done.
    pending_prepare_ = true;
    return false;
  }
  if (SysAllocate() && CheckTransaction(true)) {
    SysPrepareSQL();
    // Once more only when something invalidated the SQL during a prepare that worked: a
    // refused one whose error a handler settled is not sent (nor reported) a second time.
    if (prepared_ && !server_sql_current_) {
      SysPrepareSQL();
    }
  }
  return prepared_;
}

void TIB_Statement::SysPrepareSQL() {
  // A handler or builder that asks for a prepare while one is running gets nothing, which stops
  // endless recursion.
  if (preparing_) {
    return;
  }
  ColumnRulesChanged();
  // A re-prepare saves the parameter values, because the parameter row is laid out anew, and skips
  // the BeforePrepare events. A first prepare has no row to save from but raises those events,
  // before preparing_ is set, so a handler may still change the SQL and have the change take
  // effect.
  if (prepared_) {
    repreparing_ = true;
    SaveParamValues();
  } else {
    try {
      DoBeforePrepare();
    } catch (...) {
      repreparing_ = false;
      throw;
    }
  }
  // Cleared whatever happens.
  struct Guards {
    bool& preparing;
    bool& repreparing;
    ~Guards() {
      preparing = false;
      repreparing = false;
    }
  } guards{preparing_, repreparing_};
  preparing_ = true;
  const AnsiString user_sql = sql_->Text();
  const AnsiString user_join_links = join_links_->Text();
  const bool was_current = server_sql_current_;
  restore_failures_.clear();

  // The builders edit the lists in place; the user's texts are put back afterwards.
  auto restore_texts = [&]() {
    if (sql_->Text() != user_sql) sql_->SetText(user_sql);
    if (join_links_->Text() != user_join_links) join_links_->SetText(user_join_links);
  };
  sql_->BeginUpdate();
  try {
    pending_param_values_->Clear();
    // Set before the text is built, not after. If a handler calls InvalidateSQL during the build
    // the flag goes back to false, and SysPrepare sees that and prepares once more.
    server_sql_current_ = true;
    SysPrepareServerSQL();
  } catch (...) {
    // An error while the texts are put back is dropped, so that the caller gets the error that
    // made the build fail.
    try {
      restore_texts();
      sql_->EndUpdate();
    } catch (...) {
    }
    server_sql_current_ = was_current;
    SysPrepareFailed();
    throw;
  }
  // The texts are restored while preparing_ is still true. SQLChanged then takes this as an
  // internal edit and does not throw away the prepare that is under way.
  restore_texts();
  sql_->EndUpdate();

  TIB_Session* session = GetIB_Session();
  int32_t param_count = 0;
  int32_t field_count = 0;
  ISC_STATUS result = API_Prepare(server_sql_, param_count, field_count);
  // The server may also accept a procedure or trigger body whose variables became
  // markers (it compiles the body only when the statement runs) and then describe
  // fewer parameters than were named: that text would fail at execution, so it gets
  // the same retry as a refused one.
  const bool body_markers =
      result == 0 && param_shortfall_ && param_check_ && IsProcedureDDL(user_sql);
  if (result == isc_dsql_error || body_markers) {
    // One retry. A procedure or trigger body refers to its variables with a colon:
    // then only "?" marks a parameter. Anything else is parsed once more plainly.
    int32_t comment_chars = 0;
    AnsiString retry;
    if (IsProcedureDDL(user_sql)) {
      if (param_check_) {
        // With '\0' as the marker, names with a colon stay in the text as they are and only "?"
        // counts as a parameter. The name lists are filled again by this parse, because the names
        // found by the first one were variables of the body.
        ParseSQLParams(user_sql, param_names_.get(), select_items_.get(), third_list_.get(),
                       retry, '\0', true, comment_chars, false);
        server_sql_ = retry;
        server_sql_no_plan_ = retry;
        result = API_Prepare(server_sql_, param_count, field_count);
      }
    } else {
      // The lists are null here, so the parameter names found by the first parse stay valid. The
      // text is sent again only if this parse changed it, since the same text would be refused
      // again.
      ParseSQLParams(server_sql_, static_cast<TStrings*>(nullptr), nullptr, nullptr, retry,
                     param_check_ ? param_char_ : '\0', true, comment_chars, false);
      if (retry != server_sql_) {
        result = API_Prepare(retry, param_count, field_count);
      }
    }
  }
  if (session->LastResult() != 0) {
    // A refused re-prepare has emptied the server's statement: the SQL is not current,
    // so the next prepare sends it again instead of executing nothing.
    server_sql_current_ = was_current;
    // The state is put in order before HandleException, because that call may raise. If a handler
    // settles the error instead, the method returns normally and the statement is simply not
    // prepared, or, after a re-prepare, still marked as prepared with its old rows.
    SysPrepareFailed();
    session->HandleException(this);
    return;
  }
  // SysLayoutRows reads prepared_ and both counts, so they must be set before it runs.
  prepared_ = true;
  param_count_ = param_count;
  field_count_ = field_count;
  statement_type_stale_ = true;
  try {
    SysLayoutRows();
  } catch (...) {
    server_sql_current_ = was_current;
    SysPrepareFailed();
    throw;
  }
  ColumnRulesChanged();

  const bool reprepare = repreparing_;
  TryFinally(
      [&]() {
        // The links hear of the parameters also when a re-prepare left none, since they may still
        // refer to columns of the earlier layout.
        if (!links_.empty() && (param_count_ > 0 || reprepare)) {
          ProcessLinkEvent(setParamsRefsChanged, 0);
        }
        if (reprepare) {
          // A re-prepare leaves the field row untouched, so the links and the handler get just the
          // layout event. A first prepare also applies the field properties, pads the buffers and
          // reports the prepared state.
          DoLayoutChanged();
        } else {
          TryFinally(
              [&]() {
                if (!links_.empty()) ProcessLinkEvent(setFieldsRefsChanged, 0);
                ApplyFieldsProperties(true);
                AddSQLHistory();
              },
              [&]() {
                if (field_count_ > 0) fields_->PadBuffers(true);
                DoPreparedChanged();
              });
        }
      },
      [&]() {
        // This part runs even if a handler above raised. The values are restored before
        // DoAfterPrepare, so an AfterPrepare handler finds the kept parameters in place and may
        // overwrite them.
        if (param_count_ > 0) RestoreParamValues();
        DoAfterPrepare();
      });

  // A zero code followed by a warning argument means that the prepare worked and the server added
  // a warning. LastResult does not show this, so the status vector itself is examined.
  const ISC_STATUS* status = session->StatusVector();
  if (status[0] == isc_arg_gds && status[1] == 0 && status[2] == isc_arg_warning) {
    session->HandleException(this);
  }
  // A kept value that no longer fits its parameter is not dropped in silence.
  if (!quiet_restore_) RaiseRestoreFailures();
}

// Joins the failures into one message, for example "A (reason); B (reason)". The list is emptied
// before the throw, so the same failures are reported once. The statement remains prepared, with
// the parameters concerned cleared.
void TIB_Statement::RaiseRestoreFailures() {
  if (restore_failures_.empty()) return;
  AnsiString message;
  for (const auto& [name, reason] : restore_failures_) {
    if (!message.empty()) message += "; ";
    message += name + " (" + reason + ")";
  }
  restore_failures_.clear();
  throw EIB_StatementError(this, CZ("Uloženou hodnotu parametru nelze obnovit: ") + message);
}

// The owner's name goes in front when there is one: a component Q owned by Main is shown as
// "Main.Q", after its class name and a colon.
AnsiString TIB_Statement::MonitorName(const TComponent* Component) {
  AnsiString who = Component->Name();
  if (Component->Owner() != nullptr && !Component->Owner()->Name().empty()) who = Component->Owner()->Name() + "." + who;
  return Component->ClassName() + ": \"" + who + "\"";
}

AnsiString TIB_Statement::PreparedMonitorText() const {
  return "//>>> STATEMENT PREPARED <<<//\r\nTIB_Statement.API_Prepare()\r\n" + MonitorName(this) +
         " stHandle=" + IntToStr(static_cast<int64_t>(stmt_handle_));
}

// Sends the text and lets the server describe columns and parameters into the session's scratch
// areas 1 and 0. SysDescribeRow copies from these areas later, so no other statement of the
// session may use them in between.
ISC_STATUS TIB_Statement::API_Prepare(const AnsiString& Text, int32_t& ParamCount,
                                      int32_t& FieldCount) {
  if (Trim(Text).empty()) {
    throw EIB_StatementError(this, IB_Message(TIB_Msg::EmptySQLNotAllowed));
  }
  TIB_Session* session = GetIB_Session();
  if (ClientCallTable.isc_dsql_prepare == nullptr) {
    throw EIB_Error(IB_Message(TIB_Msg::ClientNotInstalled));
  }
  // The size is an estimate from the earlier row or from the parsed select list. A "select *"
  // counts as one item but can return many columns, and the describe call further down makes up
  // for that.
  XSQLDA* out = SizeScratch(
      session, 1,
      prepared_ ? fields_->ColumnCount() : static_cast<int32_t>(select_items_->Count()));
  // SysDeallocate leaves the placeholder behind when it gives a handle up. It means nothing to the
  // server, so a real handle is fetched before the call.
  if (stmt_handle_ == PlaceholderHandle) {
    stmt_handle_ = 0;
    if (TIB_Connection* c = IB_Connection()) {
      c->AllocateStatementHandle(stmt_handle_);
    }
  }
  const auto dialect = static_cast<unsigned short>(GetSQLDialect());
  ISC_STATUS result =
      CallClient(ClientCallTable.isc_dsql_prepare, session->StatusVector(), GetTrHandlePtr(),
                 &stmt_handle_, static_cast<unsigned short>(0), Text.c_str(), dialect, out);
  session->SetLastResult(result);
  if (result == 0 && IsMonitorHooked()) session->WriteToMonitor(PreparedMonitorText());
  FieldCount = out->sqld;
  // A second describe is needed only when the area was too small. With room for 10 entries and 12
  // columns described, sqld is 12 and sqln is 10: the area grows to 12 and the columns are
  // described again. With room for 20 nothing more is asked.
  if (result == 0 && out->sqld > out->sqln) {
    out = SizeScratch(session, 1, out->sqld);
    result = CallClient(ClientCallTable.isc_dsql_describe, session->StatusVector(), &stmt_handle_,
                        dialect, out);
    session->SetLastResult(result);
  }
  extra_param_count_ = 0;
  param_shortfall_ = false;
  ParamCount = 0;
  if (result == 0) {
    ParamCount = param_names_->Count();
    // The server is asked about parameters only if the parser found some. Without names the count
    // stays zero.
    if (ParamCount > 0) {
      XSQLDA* in = SizeScratch(session, 0, ParamCount);
      result = CallClient(ClientCallTable.isc_dsql_describe_bind, session->StatusVector(),
                          &stmt_handle_, dialect, in);
      session->SetLastResult(result);
      if (result == 0) {
        // The server may find more markers than the parser has names for. With 2 names and 3
        // described entries, one is noted as extra and the count becomes 3, so that each entry the
        // server expects gets a column.
        if (in->sqld > ParamCount) {
          extra_param_count_ = in->sqld - ParamCount;
          ParamCount = in->sqld;
        } else if (in->sqld < ParamCount) {
          // Never lay out entries the server did not describe.
          ParamCount = in->sqld;
          param_shortfall_ = true;
        }
        // The first call could not fill more than sqln entries, so the area is enlarged and the
        // description fetched again.
        if (in->sqld > in->sqln) {
          in = SizeScratch(session, 0, in->sqld);
          result = CallClient(ClientCallTable.isc_dsql_describe_bind, session->StatusVector(),
                              &stmt_handle_, dialect, in);
          session->SetLastResult(result);
        }
      }
    }
  }
  return session->LastResult();
}

// A failed first prepare leaves the statement unprepared and without columns. A failed re-prepare
// keeps the rows, the counts and the prepared flag, so columns that others refer to stay alive.
// The parsed lists are cleared in both cases, as they belong to the refused text.
void TIB_Statement::SysPrepareFailed() {
  if (!repreparing_) {
    param_count_ = 0;
    field_count_ = 0;
    prepared_ = false;
    params_->ClearColumns();
    fields_->ClearColumns();
  }
  param_names_->Clear();
  select_items_->Clear();
  third_list_->Clear();
}

void TIB_Statement::SysClose() {
  // A singleton execute closes its server cursor itself; datasets close theirs.
  if (active_) {
    // The flag is cleared before the event, so a handler that asks already finds the statement
    // closed, and a nested call does nothing.
    active_ = false;
    DoActiveChange();
  }
}

// Takes back everything a prepare set up on the client side, but leaves the server handle
// allocated. The unpreparing_ flag keeps a handler that unprepares from starting the sequence
// again.
void TIB_Statement::SysUnprepare() {
  if (!prepared_ || unpreparing_) {
    return;
  }
  ColumnRulesChanged();
  FlagGuard guard(unpreparing_);
  TryFinally(
      [&]() {
        SysClose();
        DoBeforeUnprepare();
        // The values must be saved while the parameter columns still exist, since SysLayoutRows
        // below removes them. It follows the BeforeUnprepare event, so values set by that handler
        // are kept as well.
        SaveParamValues();
        // Cleared before SysLayoutRows, which would otherwise try to load the relation aliases of
        // a statement that no longer has columns.
        prepared_ = false;
        server_sql_no_plan_.clear();
        param_names_->Clear();
        select_items_->Clear();
        third_list_->Clear();
        param_count_ = 0;
        field_count_ = 0;
        extra_param_count_ = 0;
        SysLayoutRows();
        ProcessLinkEvent(setParamsRefsChanged, 0);
        ProcessLinkEvent(setFieldsRefsChanged, 0);
        DoLayoutChanged();
      },
      [&]() {
        // Repeated because the body may have raised before it got there. The closing events thus
        // always see an unprepared statement.
        prepared_ = false;
        ReleaseKeptImmediates();
        DoPreparedChanged();
        DoAfterUnprepare();
      });
}

// With ToCache the handle goes to the connection, otherwise it is dropped at the server.
// SysUnprepare comes first, so the events and the saving of parameter values still happen with the
// handle in place. The placeholder is just set to zero, as the server knows nothing of it.
void TIB_Statement::SysFreeHandle(bool ToCache) {
  TIB_Connection* conn = IB_Connection();
  if (stmt_handle_ != 0) {
    SysUnprepare();
    if (stmt_handle_ != PlaceholderHandle) {
      if (conn != nullptr && ToCache) {
        conn->ReleaseStatementHandle(stmt_handle_);
      } else if (ClientCallTable.isc_dsql_free_statement != nullptr) {
        TIB_Session* session = GetIB_Session();
        session->SetLastResult(CallClient(ClientCallTable.isc_dsql_free_statement,
                                          session->StatusVector(), &stmt_handle_, DSQL_drop));
      }
    }
    stmt_handle_ = 0;
  }
  // The internal transaction serves this statement alone, so it ends with the handle. On a lost
  // connection a commit cannot reach the server, and a rollback is used to close it.
  if (internal_transaction_ != nullptr && internal_transaction_->GetStarted()) {
    if (internal_transaction_->ConnectionLost()) {
      internal_transaction_->Rollback();
    } else {
      internal_transaction_->Commit();
    }
  }
  if (conn != nullptr) {
    sql_dialect_ = conn->SQLDialect();
  }
}

// Gives the server handle away while the statement goes on counting as prepared. InvalidateSQL
// makes the next SysPrepare send the text again, and the placeholder, which is not zero, tells
// API_Prepare to fetch a new handle first.
void TIB_Statement::SysDeallocate() {
  if (!IsRealHandle(stmt_handle_)) {
    return;
  }
  if (prepared_) {
    InvalidateSQL();
  }
  if (TIB_Connection* conn = IB_Connection()) {
    conn->ReleaseStatementHandle(stmt_handle_);
  } else if (ClientCallTable.isc_dsql_free_statement != nullptr) {
    TIB_Session* session = GetIB_Session();
    session->SetLastResult(CallClient(ClientCallTable.isc_dsql_free_statement,
                                      session->StatusVector(), &stmt_handle_, DSQL_drop));
  }
  stmt_handle_ = PlaceholderHandle;
}

void TIB_Statement::SysUnprepareHandle() {
  if (!IsRealHandle(stmt_handle_) || ClientCallTable.isc_dsql_free_statement == nullptr) {
    return;
  }
  // A local status vector is used, so a successful call does not disturb the one in the session.
  // On failure it is copied over, because HandleException reads the error from the session.
  ISC_STATUS_ARRAY status{};
  const ISC_STATUS result =
      CallClient(ClientCallTable.isc_dsql_free_statement, status, &stmt_handle_, DSQL_unprepare);
  if (result != 0) {
    TIB_Session* session = GetIB_Session();
    std::memcpy(session->StatusVector(), status, sizeof status);
    session->SetLastResult(result);
    session->HandleException(this);
  }
}

// --- Connection and transaction ----------------------------------------------------------------

TIB_Connection* TIB_Statement::GetIB_Connection() const { return connection_link_->IB_Connection(); }

// While the component is being written to a stream, its internal transaction and the connection's
// default one are reported as null, because CheckTransaction finds or creates them again. Code in
// this class that needs the real one asks the link directly.
TIB_Transaction* TIB_Statement::GetIB_Transaction() const {
  TIB_Transaction* tr = transaction_link_->IB_Transaction();
  if (tr != nullptr && ComponentState().Contains(csWriting)) {
    TIB_Connection* c = IB_Connection();
    if (tr == internal_transaction_ || (c != nullptr && tr == c->DefaultTransaction())) {
      return nullptr;
    }
  }
  return tr;
}

bool TIB_Statement::IsIB_TransactionStored() const {
  TIB_Transaction* tr = transaction_link_->IB_Transaction();
  TIB_Connection* c = IB_Connection();
  return tr != nullptr && tr != internal_transaction_ &&
         (c == nullptr || tr != c->DefaultTransaction());
}

TIB_Connection* TIB_Statement::GetDefaultConnection() {
  return GetIB_Session()->DefaultConnection();
}

TIB_Transaction* TIB_Statement::GetDefaultTransaction() {
  TIB_Connection* c = IB_Connection();
  return c != nullptr ? c->DefaultTransaction() : nullptr;
}

// The name is copied from the connection while there is one, so it is still known after the
// connection has been taken away and CheckConnection can look it up again.
AnsiString TIB_Statement::GetDatabaseName() {
  if (TIB_Connection* c = IB_Connection()) {
    database_name_ = c->DatabaseName();
  }
  return database_name_;
}

void TIB_Statement::SetDatabaseName(const AnsiString& Value) {
  database_name_ = Value;
  if (TIB_Session* s = AssignedSession()) {
    SetIB_Connection(s->FindConnection(Value));
  }
}

isc_db_handle* TIB_Statement::GetDbHandlePtr() {
  TIB_Connection* c = IB_Connection();
  return c != nullptr ? c->GetDbHandlePtr() : nullptr;
}

isc_tr_handle* TIB_Statement::GetTrHandlePtr() {
  TIB_Transaction* tr = transaction_link_->IB_Transaction();
  return tr != nullptr ? tr->GetTrHandlePtr() : nullptr;
}

// Looks for a connection by the stored database name first and then takes the session's default,
// if that is allowed. With Connect false it may bind a connection but does not open it, and a
// missing one is no error. With Connect true a missing connection raises, except while loading or
// being destroyed.
bool TIB_Statement::CheckConnection(bool Connect) {
  TIB_Session* session = GetIB_Session();
  if (IB_Connection() == nullptr && !database_name_.empty()) {
    SetIB_Connection(session->FindConnection(database_name_));
  }
  if (IB_Connection() == nullptr && session->AllowDefaultConnection()) {
    SetIB_Connection(GetDefaultConnection());
  }
  if (Connect && IB_Connection() == nullptr) {
    if (IsDestroying() || ComponentState().Contains(csReading)) {
      return false;
    }
    AnsiString who = Name().empty() ? AnsiString("<no name>") : Name();
    if (Owner() != nullptr && !Owner()->Name().empty()) who = Owner()->Name() + "." + who;
    throw EIB_StatementError(this, IB_Message(TIB_Msg::StatementNeedsConnection) + ": " + who);
  }
  if (Connect && !connection_link_->GetConnected()) {
    IB_Connection()->Open();
  }
  return connection_link_->GetConnected();
}

// The transaction is sought in a fixed order: the one assigned, the default one of the connection,
// then an internal one where the session or design mode allows it. With Start false it is bound
// but not started, and the result says whether it is running.
bool TIB_Statement::CheckTransaction(bool Start) {
  if (transaction_link_->IB_Transaction() == nullptr) {
    // Binding a connection can supply the default transaction looked for next, so this comes
    // first.
    CheckConnection(false);
  }
  if (transaction_link_->IB_Transaction() == nullptr) {
    if (TIB_Transaction* d = GetDefaultTransaction()) {
      SetIB_Transaction(d);
    }
  }
  if (transaction_link_->IB_Transaction() == nullptr &&
      (GetIB_Session()->AllowDefaultTransaction() || ComponentState().Contains(csDesigning))) {
    // The internal transaction is made once and reused. One that is still running in auto-commit
    // mode is committed before it is bound again, so the statement begins with a fresh one.
    if (internal_transaction_ == nullptr) {
      auto* tr = new TIB_TransactionDefault(this);
      internal_transaction_ = tr;
      tr->SetName("tr" + Name());
      tr->SetAutoCommit(true);
      tr->SetIsolation(tiCommitted);
    } else if (internal_transaction_->GetAutoCommit() && internal_transaction_->GetStarted()) {
      internal_transaction_->Commit();
    }
    SetIB_Transaction(internal_transaction_);
  }
  if (internal_transaction_ != nullptr) {
    // The internal transaction follows the statement's connection, whichever route was taken
    // above.
    internal_transaction_->SetIB_Connection(IB_Connection());
  }
  if (Start && !transaction_link_->GetStarted()) {
    TIB_Transaction* tr = transaction_link_->IB_Transaction();
    if (tr == nullptr) {
      throw EIB_Error(this, IB_Message(TIB_Msg::InvalidInternalTransaction));
    }
    if (tr->IB_Connection() == nullptr) {
      CheckConnection(false);
    }
    TIB_Connection* c = tr->IB_Connection();
    // A connection that is neither connected nor plainly disconnected is in between two states,
    // and the connect call is made before the transaction tries to start on it.
    if (c != nullptr && !c->GetConnected() && c->Status() != cstDisconnected &&
        c->Status() != cstConnected) {
      c->API_Connect();
    }
    tr->EnsureStarted();
    // The transaction is read from the link again instead of reusing tr, because starting can run
    // handlers that assign another one.
    if (!transaction_link_->GetStarted() && transaction_link_->IB_Transaction() != nullptr) {
      transaction_link_->IB_Transaction()->EnsureStarted();
    }
  }
  return transaction_link_->GetStarted();
}

bool TIB_Statement::SysAllocate() {
  // The placeholder is not zero, so it passes here without a new handle; API_Prepare exchanges it
  // later.
  if (stmt_handle_ == 0 && CheckConnection(true)) {
    TIB_Connection* c = IB_Connection();
    c->AllocateStatementHandle(stmt_handle_);
    sql_dialect_ = c->SQLDialect();
  }
  return stmt_handle_ != 0;
}

// The statement's own dialect counts from 3 upwards. Below that the connection decides: with 1
// here and 3 at the connection the result is 3. Asking may bind a connection as a side effect, but
// does not open it.
int32_t TIB_Statement::GetSQLDialect() {
  if (sql_dialect_ >= 3) {
    return sql_dialect_;
  }
  if (IB_Connection() == nullptr) {
    CheckConnection(false);
  }
  TIB_Connection* c = IB_Connection();
  if (c != nullptr && c->SQLDialect() > 0) {
    return c->SQLDialect();
  }
  return sql_dialect_;
}

uint16_t TIB_Statement::SQLDialect() const {
  return static_cast<uint16_t>(const_cast<TIB_Statement*>(this)->GetSQLDialect());
}

void TIB_Statement::SetIB_Connection(TIB_Connection* Value) {
  TIB_Connection* old = IB_Connection();
  if (Value == old) {
    return;
  }
  if (old != nullptr) {
    // The default transaction of the old connection is of no use with another one, so it is
    // released first. A transaction that was assigned separately stays.
    TIB_Transaction* tr = transaction_link_->IB_Transaction();
    if (tr != nullptr && tr == old->DefaultTransaction()) {
      SetIB_Transaction(nullptr);
    }
    old->RemoveStatement(this);
  }
  connection_link_->SetIB_Connection(Value);
  try {
    if (internal_transaction_ != nullptr &&
        internal_transaction_ == transaction_link_->IB_Transaction()) {
      internal_transaction_->SetIB_Connection(Value);
    }
    if (Value != nullptr) {
      Value->AddStatement(this);
    }
  } catch (...) {
    connection_link_->SetIB_Connection(nullptr);
  }
}

void TIB_Statement::SetIB_Transaction(TIB_Transaction* Value) {
  TIB_Transaction* old = transaction_link_->IB_Transaction();
  if (Value == old) {
    return;
  }
  if (old != nullptr) {
    // A new transaction that also covers this connection leaves the prepared statement valid.
    // Otherwise the statement is unprepared now, while the old transaction is still bound.
    if (Value == nullptr || Value->IndexOfConnection(IB_Connection()) < 0) {
      Unprepare();
    }
    old->RemoveStatement(this);
  }
  transaction_link_->SetIB_Transaction(Value);
  try {
    // An internal transaction that has been replaced is not needed any more. The pointer is
    // cleared before the delete, so nothing called during its destruction finds it through this
    // statement.
    if (internal_transaction_ != nullptr && internal_transaction_ != Value) {
      TIB_Transaction* going = internal_transaction_;
      internal_transaction_ = nullptr;
      delete going;
    }
    if (Value != nullptr) {
      Value->AddStatement(this);
    }
  } catch (...) {
    transaction_link_->SetIB_Transaction(nullptr);
  }
}

void TIB_Statement::ProcessConnectionEvent(TIB_ConnectionLink* Sender,
                                           TIB_ConnectionEventType Event) {
  // Connecting, disconnecting and DDL renew the schema facts the column rules read.
  ColumnRulesChanged();
  if (Event == cetBeforeAssignment) {
    if (prepared_) {
      Unprepare();
    }
    // A handle belongs to its attachment: one kept without a prepared statement (after
    // a change of SQL or a failed prepare) must not go on to another connection.
    if (IsRealHandle(stmt_handle_)) {
      SysFreeHandle(false);
    }
  } else if (Event == cetAfterAssignment) {
    TIB_Connection* c = Sender != nullptr ? Sender->IB_Connection() : nullptr;
    // Without a connection the dialect falls back to 3, and GetSQLDialect then returns it without
    // asking further.
    sql_dialect_ = c != nullptr ? c->SQLDialect() : 3;
  }
}

void TIB_Statement::ProcessTransactionEvent(TIB_TransactionLink* Sender, uint8_t Event) {
  if (Event == tetBeforeAssignment && prepared_) {
    // The event comes before the link changes, so the incoming transaction has to be asked for
    // separately. The prepare survives if that transaction includes this connection.
    TIB_Transaction* incoming = Sender != nullptr ? Sender->IncomingTransaction() : nullptr;
    if (incoming == nullptr || incoming->IndexOfConnection(IB_Connection()) == -1) {
      Unprepare();
    }
  }
}

// A method of the connection that needs the full statement type. Components of another class in
// its list are passed by.
void TIB_Connection::UnprepareStatement(TIB_Component* Statement) {
  auto* st = dynamic_cast<TIB_Statement*>(Statement);
  if (st == nullptr) {
    return;
  }
  st->Unprepare();
  // The attachment is about to go: a handle the statement still holds goes with it.
  if (IsRealHandle(*st->GetStmtHandlePtr())) {
    st->SysFreeHandle(false);
  }
}

// Walks from the component up through its owners and puts each name in front. Q owned by Main
// gives "Main.Q." with a final dot, and a component without a name is shown by its class in angle
// brackets.
AnsiString TIB_Statement::GetComponentPath() const {
  AnsiString path;
  for (const TComponent* c = this; c != nullptr; c = c->Owner()) {
    const AnsiString part = c->Name().empty() ? "<" + c->ClassName() + ">." : c->Name() + ".";
    path = part + path;
  }
  return path;
}

// The error passes through the statement, then its transaction, then its connection. Each may set
// RaiseException to false, which ends the chain, so later ones do not hear of an error already
// settled.
void TIB_Statement::HandleError(TComponent* Sender, int32_t ERRCODE, TStringList* ErrorMessage,
                                TStringList* ErrorCodes, int32_t SQLCODE,
                                TStringList* SQLMessage, TStringList* SQL,
                                bool& RaiseException) {
  // A dead attachment is known from this failure already: the connection and its
  // transactions are marked lost now, not at the next commit or liveness check, so
  // that the disconnect does not try to detach.
  if (IsLostConnectionCode(ERRCODE)) {
    if (TIB_Connection* c = IB_Connection()) c->MarkConnectionLost();
  }
  // During a prepare the text sent can differ from the user's SQL, so it is added to the report,
  // set off by blank lines.
  if (preparing_ && SQL != nullptr) {
    SQL->Add("");
    SQL->Add(server_sql_);
    SQL->Add("");
  }
  if (ErrorMessage != nullptr) {
    AnsiString line = ClassName() + ": " + AnsiQuotedStr(GetComponentPath(), '"');
    if (IsMonitorHooked()) {
      line += " stHandle=" + IntToStr(static_cast<int64_t>(stmt_handle_)) + " (ERROR)";
    }
    ErrorMessage->Add("");
    ErrorMessage->Add("STATEMENT:");
    ErrorMessage->Add(line);
    ErrorMessage->Add("");
  }
  TIB_Component::HandleError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                             RaiseException);
  if (RaiseException) {
    if (TIB_Transaction* tr = transaction_link_->IB_Transaction()) {
      tr->HandleError(this, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                      RaiseException);
    }
  }
  if (RaiseException) {
    if (TIB_Connection* c = IB_Connection()) {
      c->HandleError(this, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                     RaiseException);
    }
  }
}

// --- Parameters and fields ---------------------------------------------------------------------

// A look-up by name that prepares on the way leaves a kept value that did not fit to the
// next execution: the parameter asked for may be another one, or the one about to be set.
void TIB_Statement::PrepareForLookUp() {
  // The old value is put back on leaving, not simply false, so nested look-ups keep the failures
  // quiet until the outermost one is done.
  const bool was = std::exchange(quiet_restore_, true);
  struct Back {
    bool& flag;
    bool was;
    ~Back() { flag = was; }
  } back{quiet_restore_, was};
  SetPrepared(true);
}

// This look-up and FieldByName prepare the statement if needed and can therefore reach the server
// or raise. The Find methods only search the present rows and return null when there is no match.
TIB_Column* TIB_Statement::ParamByName(const AnsiString& Name) {
  PrepareForLookUp();
  return params_->ColumnByName(Name);
}

TIB_Column* TIB_Statement::FieldByName(const AnsiString& Name) {
  PrepareForLookUp();
  return fields_->ColumnByName(Name);
}

TIB_Column* TIB_Statement::FindParam(const AnsiString& Name) {
  TIB_Column* c = nullptr;
  return params_->FindColumn(Name, c) ? c : nullptr;
}

TIB_Column* TIB_Statement::FindField(const AnsiString& Name) {
  TIB_Column* c = nullptr;
  return fields_->FindColumn(Name, c) ? c : nullptr;
}

TIB_Column* TIB_Statement::FindKeyField(const AnsiString& Name) {
  TIB_Column* c = nullptr;
  return key_fields_->FindColumn(Name, c) ? c : nullptr;
}

void TIB_Statement::SetCalculatedFields(const TStrings* Value) {
  calculated_fields_->Assign(const_cast<TStrings*>(Value));
}

void TIB_Statement::SetColumnAttributes(const TStrings* Value) {
  column_attributes_->Assign(const_cast<TStrings*>(Value));
}

void TIB_Statement::SysLayoutRows() {
  // The counts are zero when the statement is being unprepared, which empties the rows. A
  // re-prepare stops after the parameters, so existing field columns and references to them
  // survive.
  params_->SetColumnCount(static_cast<int16_t>(param_count_));
  if (repreparing_) {
    return;
  }
  SysParseRelationAliases();
  fields_->SetColumnCount(static_cast<int16_t>(field_count_));
  if (prepared_ && IsSelectStatement()) {
    fields_->LoadRelationAliases();
    // The version is reported as 0 without a connection or when it is not known, so the extra step
    // is skipped in those cases.
    if (ServerMajorVersion() >= 2) {
      SysCompleteRelationAliases();
    }
  }
}

void TIB_Statement::SysDescribeRow(TIB_Row* Row) {
  TIB_Session* session = GetIB_Session();
  const int32_t n = Row->PSQLDA()->sqld;
  if (Row == params_.get()) {
    XSQLDA* in = session->ScratchXSQLDA(0);
    // A copy of the server's description is kept before NameParams gives the parameters their own
    // names. LookupArrayBounds needs the original table and column names. The loops stop at the
    // smaller of the two counts, so no entry beyond the described ones is read.
    param_describe_.assign(in->sqlvar, in->sqlvar + std::min<int32_t>(n, in->sqld));
    for (int32_t i = 0; i < n && i < in->sqld; ++i) *Row->Var(i) = in->sqlvar[i];
    Row->NameParams();
  } else if (Row == fields_.get()) {
    XSQLDA* out = session->ScratchXSQLDA(1);
    for (int32_t i = 0; i < n && i < out->sqld; ++i) *Row->Var(i) = out->sqlvar[i];
  }
}

void TIB_Statement::SaveParamValues() {
  // Without columns and without a prepare there is nothing newer to save, and the list may hold
  // values read from a stream. Clearing it here would lose them before the first prepare.
  if (params_->ColumnCount() == 0 && !prepared_) {
    return;
  }
  saved_param_values_->BeginUpdate();
  TryFinally(
      [&]() {
        saved_param_values_->Clear();
        kept_values_.clear();
        for (int32_t i = 0; i < params_->ColumnCount(); ++i) {
          TIB_Column* c = params_->GetColumn(i);
          if (c->IsBlob || c->IsArray) continue;
          // A null value is saved as the name with nothing after the equals sign, which
          // RestoreParamValues reads as null again.
          AnsiString value;
          if (!c->GetIsNull()) {
            // The raw buffer is saved as hex, two digits for a byte, so a value returns exactly as
            // it was if the parameter keeps its size. The converted value is kept beside it for
            // the case that type or size change with the new SQL.
            value = BinaryToHexText(c->DataPtr(), c->GetBufferDataSize());
            KeptParamValue kept;
            kept.Hex = value;
            kept.IsDateTime = c->IsDateTime;
            if (kept.IsDateTime) {
              kept.DateTime = c->GetAsDateTime();
            } else {
              kept.Text = c->GetAsString();
            }
            kept_values_.emplace_back(c->GetFullName(), std::move(kept));
          }
          saved_param_values_->Add(c->GetFullName() + "=" + value);
        }
      },
      [&]() { saved_param_values_->EndUpdate(); });
}

// Puts saved values back by parameter name. The cases are tried in order: empty means null, hex of
// the exact buffer size is copied directly, a known value of another size is converted, and any
// other text is read by the type of the column.
void TIB_Statement::RestoreParamValues() {
  for (int32_t i = 0; i < params_->ColumnCount(); ++i) {
    TIB_Column* c = params_->GetColumn(i);
    if (c->IsBlob || c->IsArray) continue;
    const int32_t index = saved_param_values_->IndexOfLinkName(c->GetFullName());
    if (index < 0) continue;
    const AnsiString value = saved_param_values_->GetItemValue(index);
    bool fitted = true;
    try {
      if (value.empty()) {
        const int16_t null_ind = -1;
        std::memcpy(c->NullIndPtr(), &null_ind, sizeof null_ind);
      } else if (static_cast<int32_t>(value.size()) == 2 * c->GetBufferDataSize()) {
        const int16_t not_null = 0;
        HexTextToBinary(value, c->DataPtr(), c->GetBufferDataSize());
        std::memcpy(c->NullIndPtr(), &not_null, sizeof not_null);
      } else if (const KeptParamValue* kept = FindKeptValue(saved_param_values_->GetItemName(index),
                                                            value)) {
        // Kept from a parameter of another size: put back as the value it was.
        if (kept->IsDateTime) {
          c->SetAsDateTime(kept->DateTime);
        } else {
          c->SetAsString(kept->Text);
        }
      } else if (c->IsDateTime) {
        c->SetAsDateTime(TimestampStrToDateTime(value));
      } else if (c->IsNumeric && c->GetSQLScale() < 0) {
        AnsiString text = value;
        // Finds where the decimal mark stands, counted from the end by the scale. For "12.34" with
        // scale -2 the position is 5 - 2 - 1 = 2, so the point is replaced by the separator of the
        // current settings. Texts too short for the scale are left alone.
        const int64_t pos = static_cast<int64_t>(text.size()) + c->GetSQLScale() - 1;
        if (pos >= 0 && pos < static_cast<int64_t>(text.size())) {
          text[static_cast<size_t>(pos)] = FormatSettings().DecimalSeparator;
        }
        c->SetAsString(text);
      } else {
        c->SetAsString(value);
      }
    } catch (const std::exception& e) {
      // The parameter is cleared so that no half-converted value stays in it. The failure is
      // recorded after that, because a change event from the clearing would remove an entry of the
      // same name through SysAfterParamChange.
      fitted = false;
      try {
        c->Clear();
      } catch (...) {
      }
      const auto* ex = dynamic_cast<const Exception*>(&e);
      restore_failures_.emplace_back(c->GetFullName(), ex ? ex->Message() : AnsiString(e.what()));
    }
    // A value that did not fit stays in the list, so that it is not lost.
    if (fitted) saved_param_values_->Delete(index);
  }
  // The values gathered during this prepare come after the saved ones and so win over them for the
  // same parameter. Names that are not among the parameters are skipped.
  for (int32_t i = 0; i < pending_param_values_->Count(); ++i) {
    TIB_Column* c = FindParam(pending_param_values_->GetItemName(i));
    if (c == nullptr) continue;
    try {
      const AnsiString value = pending_param_values_->GetItemValue(i);
      if (c->IsDateTime) {
        c->SetAsDateTime(StrToDateTime(value));
      } else {
        c->SetAsString(value);
      }
    } catch (...) {
      // A generated value the parameter does not take is left out.
    }
  }
  params_->SetRowState(rsLoaded);
}

void TIB_Statement::WriteParamValues(TStrings* List) {
  List->Clear();
  // An unprepared statement has no parameter columns, so the saved list is written instead. A
  // statement that is loaded and stored again without a prepare thus keeps its values.
  if (params_->ColumnCount() == 0) {
    List->AddStrings(saved_param_values_.get());
    return;
  }
  for (int32_t i = 0; i < params_->ColumnCount(); ++i) {
    TIB_Column* c = params_->GetColumn(i);
    if (c->IsBlob || c->IsArray) continue;
    AnsiString value;
    if (!c->GetIsNull()) value = BinaryToHexText(c->DataPtr(), c->GetBufferDataSize());
    List->Add(c->GetQualifiedAliasName() + "=" + value);
  }
}

const TIB_Statement::KeptParamValue* TIB_Statement::FindKeptValue(const AnsiString& Name,
                                                                  const AnsiString& Hex) const {
  for (const auto& entry : kept_values_) {
    // Both the name and the hex text must match. If the saved list was changed since, the older
    // converted value no longer belongs to it and is not used.
    if (entry.first == Name && entry.second.Hex == Hex) return &entry.second;
  }
  return nullptr;
}

// The converted values go as well, since they belong to the list that is being replaced. A null
// list just clears.
void TIB_Statement::ReadParamValues(const TStrings* List) {
  kept_values_.clear();
  saved_param_values_->Clear();
  if (List != nullptr) {
    for (int32_t i = 0; i < List->Count(); ++i) saved_param_values_->Add(List->Strings(i));
  }
}

bool TIB_Statement::ParamValuesStored() const {
  return params_->ColumnCount() > 0 || saved_param_values_->Count() > 0;
}

std::unique_ptr<TIB_BlobStream> TIB_Statement::CreateBlobStream(TIB_Column* Column, uint8_t Mode) {
  return std::make_unique<TIB_BlobStream>(Column, static_cast<TBlobStreamMode>(Mode));
}

void TIB_Statement::DefineProperties(TFiler* Filer) {
  TIB_RowOwner::DefineProperties(Filer);
  Filer->DefineProperty(
      "ParamValues",
      [this](TReader& Reader) {
        // The lines are read completely into a local list first, so a read error leaves the
        // present values as they were.
        TStringList lines;
        Reader.ReadListBegin();
        while (!Reader.EndOfList()) lines.Add(Reader.ReadString());
        Reader.ReadListEnd();
        ReadParamValues(&lines);
      },
      [this](TWriter& Writer) {
        TStringList lines;
        WriteParamValues(&lines);
        Writer.WriteListBegin();
        for (int32_t i = 0; i < lines.Count(); ++i) Writer.WriteString(lines.Strings(i));
        Writer.WriteListEnd();
      },
      ParamValuesStored());
}

void TIB_Statement::DefinePublished(TPublishedProperties& Props) {
  TIB_RowOwner::DefinePublished(Props);
  Props.Boolean("CalculateAllFields", calculate_all_fields_, false);
}

void TIB_Statement::PublishStatementProperties(TPublishedProperties& Props) {
  TPublishedProperty name;
  name.Name = "DatabaseName";
  name.Kind = TPropKind::String;
  // Without a connection the stored name is returned as it is.
  name.GetStr = [this] { return IB_Connection() != nullptr ? GetDatabaseName() : database_name_; };
  name.SetStr = [this](const AnsiString& v) { SetDatabaseName(v); };
  Props.Add(std::move(name));
  Props.Boolean("KeepSQLHistory", keep_sql_history_, false);
  TPublishedProperty marker;
  marker.Name = "ParamChar";
  marker.Kind = TPropKind::String;
  marker.GetStr = [this] { return AnsiString(1, param_char_); };
  // Only the first character of the text counts, and an empty text brings back the colon.
  marker.SetStr = [this](const AnsiString& v) { param_char_ = v.empty() ? ':' : v[0]; };
  marker.StrDefault = ":";
  Props.Add(std::move(marker));
  Props.Boolean("ParamCheck", param_check_, true);
  // Prepared is kept only when the session keeps active states and no result is open.
  TPublishedProperty prepared;
  prepared.Name = "Prepared";
  prepared.Kind = TPropKind::Boolean;
  prepared.GetOrd = [this] {
    TIB_Session* s = GetIB_Session();
    return int64_t{s != nullptr && s->StoreActive() && prepared_ && !active_};
  };
  // During loading this does not prepare at once: SysPrepare notes the wish and Loaded acts on it.
  prepared.SetOrd = [this](int64_t v) { SetPrepared(v != 0); };
  Props.Add(std::move(prepared));
  Props.Boolean("SetParamAttribs", set_param_attribs_, false);
}

void TIB_Statement::DoCalculateFields(TIB_Row* Row, TIB_Column* Column) {
  if (!prepared_) {
    return;
  }
  if (OnCalculateField) {
    OnCalculateField(this, Row, Column);
  }
}

void TIB_Statement::RecalculateFields() {
  if (!prepared_) {
    return;
  }
  fields_->BeginUpdate();
  // The update bracket is closed even when a calculation handler raises, so the row does not stay
  // locked.
  TryFinally([&]() { fields_->CalculateFields(); }, [&]() { fields_->EndUpdate(false); });
}

// --- Statement links and events ----------------------------------------------------------------

void TIB_Statement::AddStatementLink(TIB_StatementLink* Link) {
  // A link is entered once, however often it is added, so it hears each event a single time.
  if (Link != nullptr && std::find(links_.begin(), links_.end(), Link) == links_.end()) {
    links_.push_back(Link);
  }
}

void TIB_Statement::RemoveStatementLink(TIB_StatementLink* Link) {
  RemoveFromComponentList(links_, Link);
}

void TIB_Statement::ProcessLinkEvent(uint8_t Code, intptr_t Argument) {
  // (Code 11 would first mark the field columns' schema facts stale; they keep none yet.)
  const size_t count = links_.size();
  // The number of links is fixed at the start, so links added by a handler wait for the next
  // event. The inner test guards against handlers that shorten the list.
  for (size_t i = 0; i < count; ++i) {
    if (i < links_.size()) {
      links_[i]->ProcessEvent(Code, Argument);
    }
  }
}

// For events before a step the user's handler comes first and the links follow. The events after a
// step turn this round, so the links are already up to date when the handler runs.
void TIB_Statement::DoBeforePrepare() {
  DoStatementEvent(BeforePrepare);
  ProcessLinkEvent(setBeforePrepare, 0);
}

void TIB_Statement::DoAfterPrepare() {
  ProcessLinkEvent(setAfterPrepare, 0);
  DoStatementEvent(AfterPrepare);
}

void TIB_Statement::DoBeforeUnprepare() {
  DoStatementEvent(BeforeUnprepare);
  ProcessLinkEvent(setBeforeUnprepare, 0);
}

void TIB_Statement::DoAfterUnprepare() {
  ProcessLinkEvent(setAfterUnprepare, 0);
  DoStatementEvent(AfterUnprepare);
}

void TIB_Statement::DoPreparedChanged() {
  ProcessLinkEvent(setPreparedChanged, 0);
  DoStatementEvent(OnPreparedChanged);
}

void TIB_Statement::DoActiveChange() {
  ProcessLinkEvent(setActiveChange, 0);
  DoStatementEvent(OnActiveChange);
}

void TIB_Statement::DoLayoutChanged() {
  ProcessLinkEvent(setLayoutChanged, 0);
  DoStatementEvent(OnLayoutChanged);
}

void TIB_Statement::ParamsStateChanged(TIB_Row*) { ProcessLinkEvent(setParamsStateChanged, 0); }

void TIB_Statement::FieldsStateChanged(TIB_Row*) { ProcessLinkEvent(setFieldsStateChanged, 0); }

void TIB_Statement::SysBeforeParamChange(TIB_Row*, TIB_Column*) {}

void TIB_Statement::SysAfterParamChange(TIB_Row*, TIB_Column* Column) {
  // A parameter that gets a new value no longer needs its old one, so its failed restore is
  // forgotten and not reported at the next RaiseRestoreFailures.
  if (!restore_failures_.empty() && Column != nullptr) {
    const AnsiString name = Column->GetFullName();
    std::erase_if(restore_failures_, [&name](const auto& f) { return f.first == name; });
  }
  ProcessLinkEvent(setParamChanged, reinterpret_cast<intptr_t>(Column));
}

void TIB_Statement::SysBeforeFieldChange(TIB_Row*, TIB_Column*) {}

void TIB_Statement::DoLinkQuery(TIB_Row*, TIB_Column* Column) {
  ProcessLinkEvent(setFieldsDataChange, reinterpret_cast<intptr_t>(Column));
}

// --- What the rows ask -------------------------------------------------------------------------

AnsiString TIB_Statement::GetAliasOfRelation(const AnsiString& Relation) const {
  // Entries have the form alias=relation, and the search goes by the value. The first match wins,
  // so a table joined twice yields its first alias; without a match the relation's own name is
  // returned.
  for (int32_t i = 0; i < relation_aliases_->Count(); ++i) {
    if (relation_aliases_->GetItemValue(i) == Relation) {
      return relation_aliases_->GetItemName(i);
    }
  }
  return Relation;
}

AnsiString TIB_Statement::MakeStoredIdent(const AnsiString& Name) const {
  TIB_Connection* c = IB_Connection();
  // The connection's rules are used only while it is connected; otherwise the base class decides.
  // IdentStamp returns 0 in that same state, so names built offline can be told from those built
  // online.
  if (c != nullptr && c->GetConnected()) {
    return c->MakeStoredIdent(Name);
  }
  return TIB_RowOwner::MakeStoredIdent(Name);
}

uint64_t TIB_Statement::IdentStamp() const {
  TIB_Connection* c = IB_Connection();
  return c != nullptr && c->GetConnected() ? c->IdentStamp() : 0;
}

int32_t TIB_Statement::ServerMajorVersion() const {
  TIB_Connection* c = IB_Connection();
  if (c == nullptr || !c->GetConnected()) {
    return 0;
  }
  const TIB_ConnectCharacteristics& facts = c->LoadedCharacteristics();
  return facts.dbServer_Version.empty() ? 0 : facts.dbServer_Major;
}

isc_stmt_handle* TIB_Statement::StatementHandlePtr() {
  // The placeholder is not shown to callers, who would otherwise pass it to the client library;
  // they get null instead.
  return IsRealHandle(stmt_handle_) ? &stmt_handle_ : nullptr;
}

void TIB_Statement::LoadBlobNode(XSQLVAR* PVAR, const ISC_ARRAY_DESC* ArrayDesc,
                                 TIB_BlobCacheNode* Node) {
  if (Node == nullptr) {
    throw EIB_Error(this, IB_Message(TIB_Msg::BlobNodeUnassigned));
  }
  if (CheckTransaction(true)) {
    TIB_Session* session = GetIB_Session();
    const ISC_STATUS r = session->ReadBlobOrArray(GetDbHandlePtr(), GetTrHandlePtr(), PVAR,
                                                  ArrayDesc, Node, OnBlobCallback);
    session->SetLastResult(r);
    // The end-of-blob code is the normal end of reading, not an error.
    if (r != 0 && r != isc_segstr_eof) {
      session->HandleException(this);
    }
  }
}

void TIB_Statement::StoreBlobNode(XSQLVAR* PVAR, const ISC_ARRAY_DESC* ArrayDesc,
                                  TIB_BlobCacheNode* Node) {
  if (Node == nullptr) {
    throw EIB_Error(this, IB_Message(TIB_Msg::BlobNodeUnassigned));
  }
  CheckTransaction(true);
  TIB_Session* session = GetIB_Session();
  const ISC_STATUS r = session->WriteBlobOrArray(GetDbHandlePtr(), GetTrHandlePtr(), PVAR,
                                                 ArrayDesc, Node, OnBlobCallback);
  session->SetLastResult(r);
  if (r != 0) {
    session->HandleException(this);
  }
}

bool TIB_Statement::LookupArrayBounds(const XSQLVAR* PVAR, ISC_ARRAY_DESC& Desc) {
  if (ClientCallTable.isc_array_lookup_bounds == nullptr || !CheckTransaction(true)) {
    return false;
  }
  const XSQLVAR* names = PVAR;
  XSQLDA* row_da = params_->PSQLDA();
  // Tells a parameter by its address: PVAR has to lie within the entries of the parameter row. For
  // other variables the names in PVAR itself are used.
  if (row_da != nullptr && PVAR >= row_da->sqlvar && PVAR < row_da->sqlvar + row_da->sqln) {
    // A parameter: its names as the server described them, before the row named it.
    const auto index = static_cast<size_t>(PVAR - row_da->sqlvar);
    if (index >= param_describe_.size()) return false;
    names = &param_describe_[index];
  }
  // The names in the descriptor carry a length and need not end in a zero byte, so they are copied
  // by that length; a negative one counts as empty.
  const std::string rel(names->relname,
                        static_cast<size_t>(std::max<int16_t>(0, names->relname_length)));
  const std::string field(names->sqlname,
                          static_cast<size_t>(std::max<int16_t>(0, names->sqlname_length)));
  ISC_STATUS_ARRAY status{};
  return CallClient(ClientCallTable.isc_array_lookup_bounds, status, GetDbHandlePtr(),
                    GetTrHandlePtr(), rel.c_str(), field.c_str(), &Desc) == 0;
}

// The most specific entry wins. The order is qualified alias, then qualified field name, then
// domain, then SQL type, and at each level the statement's own list comes before the connection's.
// Domain and type are tried only if the connection has them switched on.
bool TIB_Statement::GetColumnAttribute(const TIB_Column* Column, const AnsiString& Keyword,
                                       AnsiString& Value) const {
  TIB_Connection* c = IB_Connection();
  // Every entry is looked for in these two lists: without entries there is no answer
  // (and the names need not be built, which this is asked for every column often).
  if ((column_attributes_ == nullptr || column_attributes_->Count() == 0) &&
      (c == nullptr || c->ColumnAttributes() == nullptr || c->ColumnAttributes()->Count() == 0)) {
    return false;
  }
  const AnsiString alias_name = Column->GetQualifiedAliasName();
  const AnsiString field_name = Column->GetQualifiedFieldName();
  auto look = [&](const TIB_StringList* list) {
    if (list == nullptr || list->Count() == 0) return false;
    if (list->GetLinkAttributeValue(alias_name, Keyword, Value)) return true;
    return field_name != alias_name && list->GetLinkAttributeValue(field_name, Keyword, Value);
  };
  if (look(column_attributes_.get())) return true;
  if (c != nullptr && look(c->ColumnAttributes())) return true;
  if (c != nullptr && c->FieldEntryTypes().Contains(fetDomainName) &&
      !Column->GetDomainName().empty()) {
    const AnsiString domain = Column->GetDomainName();
    if (column_attributes_->GetLinkAttributeValue(domain, Keyword, Value)) return true;
    if (c->ColumnAttributes()->GetLinkAttributeValue(domain, Keyword, Value)) return true;
  }
  if (c != nullptr && c->FieldEntryTypes().Contains(fetSQLType)) {
    AnsiString type = const_cast<TIB_Column*>(Column)->GetSQLTypeSource(true);
    // The length is cut off, so "VARCHAR(20)" is looked up as "VARCHAR" and one entry serves all
    // lengths.
    const size_t paren = type.find('(');
    if (paren != AnsiString::npos) type.resize(paren);
    type = Trim(type);
    if (column_attributes_->GetLinkAttributeValue(type, Keyword, Value)) return true;
    if (c->ColumnAttributes()->GetLinkAttributeValue(type, Keyword, Value)) return true;
  }
  return false;
}

AnsiString TIB_Statement::ConnectionCharSet() const {
  TIB_Connection* c = IB_Connection();
  return c != nullptr ? c->CharSetName() : AnsiString();
}

bool TIB_Statement::ConnectionUsesUtf8() const {
  TIB_Connection* c = IB_Connection();
  return c != nullptr && c->CharSetName() == "UTF8";
}

bool TIB_Statement::DefaultNoTrimming() const {
  TIB_Connection* c = IB_Connection();
  return c != nullptr && c->DefaultNoTrimming();
}

bool TIB_Statement::ServerBlobSize(XSQLVAR* PVAR, int32_t& Size) {
  if (PVAR == nullptr || PVAR->sqldata == nullptr || ClientCallTable.isc_open_blob2 == nullptr ||
      !CheckTransaction(true)) {
    return false;
  }
  // The blob id is copied out byte by byte, since the data buffer need not be aligned for it. The
  // blob is opened only to ask its size and closed again, and a failed open returns false with
  // Size unchanged.
  ISC_QUAD id{};
  std::memcpy(&id, PVAR->sqldata, sizeof id);
  isc_blob_handle blob = 0;
  ISC_STATUS_ARRAY status{};
  if (CallClient(ClientCallTable.isc_open_blob2, status, GetDbHandlePtr(), GetTrHandlePtr(), &blob,
                 &id, static_cast<ISC_USHORT>(0), static_cast<const ISC_UCHAR*>(nullptr)) != 0) {
    return false;
  }
  int32_t max_segment = 0, total = 0, segments = 0;
  GetIB_Session()->GetBlobInfo(max_segment, total, segments, &blob, PVAR);
  CallClient(ClientCallTable.isc_close_blob, status, &blob);
  Size = total;
  return true;
}

}  // namespace pelvar
