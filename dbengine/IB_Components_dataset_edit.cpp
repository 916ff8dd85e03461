// Editing a dataset: Edit, Insert, Append, Delete, Post, PostRetaining and Cancel with
// their rights, checks, defaults, generator values, retries and events. The DML itself
// is generated and run by the internal update SQL.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <string>

#include "dbclient/IB_Constants.h"
#include "dbclient/IB_Schema.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_updatesql.h"
#include "dbengine/IB_Parse.h"
#include "dbengine/ib_dataset_edit_internal.h"
#include "platform/checked.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Counts one nesting level for the life of a scope, whatever happens.
class NestingGuard {
 public:
  explicit NestingGuard(int32_t& Counter) : counter_(Counter) { CheckedInc(counter_); }
  ~NestingGuard() { --counter_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  int32_t& counter_;
};

// A name that already starts with a quote is returned unchanged, so PRACTICE and "PRACTICE" come
// out the same and can be compared. An empty name would give a bare pair of quotes, so callers
// test for empty first.
AnsiString Quoted(const AnsiString& Name) {
  if (!Name.empty() && Name.front() == '"') return Name;
  return "\"" + Name + "\"";
}

}  // namespace

// --- Properties --------------------------------------------------------------------------------

void TIB_Dataset::SetReadOnly(bool Value) {
  if (read_only_ == Value) return;
  read_only_ = Value;
  StateChanged();
}

void TIB_Dataset::SetPreventEditing(bool Value) {
  if (prevent_editing_ == Value) return;
  prevent_editing_ = Value;
  StateChanged();
}

void TIB_Dataset::SetPreventInserting(bool Value) {
  if (prevent_inserting_ == Value) return;
  prevent_inserting_ = Value;
  StateChanged();
}

void TIB_Dataset::SetPreventDeleting(bool Value) {
  if (prevent_deleting_ == Value) return;
  prevent_deleting_ = Value;
  StateChanged();
}

void TIB_Dataset::SetPreventSearching(bool Value) {
  if (prevent_searching_ == Value) return;
  prevent_searching_ = Value;
  StateChanged();
}

// Live access can't be switched while the dataset is active, except during loading. Switching it
// also alters the FOR UPDATE section of the SQL, so the column rules have to be worked out again.
void TIB_Dataset::SetRequestLive(bool Value) {
  if (request_live_ == Value) return;
  if (GetActive() && !IsLoading()) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::CannotChangeRequestLive));
  }
  request_live_ = Value;
  ColumnRulesChanged();
  if (Value) {
    // The SQL is only invalidated when something depends on a FOR UPDATE clause that isn't there.
    // If edits and deletes are both searched, the statement can stay as it is.
    if (SQL()->GetSection(ssForUpdate).empty() && !(SearchedEdits() && SearchedDeletes())) {
      InvalidateSQL();
    }
  } else if (!SQL()->GetSection(ssForUpdate).empty()) {
    GetSQLSection(ssForUpdate)->Clear();
  }
  StateChanged();
}

// With automatic posting off, SysDelete leaves the dataset waiting in dstDelete. Switching it on
// in that state posts the waiting delete at once, so this setter can run DML and raise.
void TIB_Dataset::SetAutoPostDelete(bool Value) {
  auto_post_delete_ = Value;
  if (Value && state_ == dstDelete) Post();
}

void TIB_Dataset::SetDefaultValues(TStrings* Value) { default_values_->Assign(Value); }
void TIB_Dataset::SetConfirmDeletePrompt(TStrings* Value) { confirm_delete_prompt_->Assign(Value); }

// A null list clears the links. The text is trimmed as a whole here, and ApplyGeneratorLinks trims
// each name and value again.
void TIB_Dataset::SetGeneratorLinks(TStrings* Value) {
  generator_links_->SetText(Value ? Trim(Value->Text()) : AnsiString());
}

bool TIB_Dataset::PreparedEdits() const { return update_sql_->PreparedEdits(); }
bool TIB_Dataset::PreparedInserts() const { return update_sql_->PreparedInserts(); }
bool TIB_Dataset::SearchedEdits() const { return update_sql_->SearchedEdits(); }
bool TIB_Dataset::SearchedDeletes() const { return update_sql_->SearchedDeletes(); }

// The flag is stored in update_sql_, not in the dataset. The dataset adds the notification, which
// is skipped when the value stays the same.
void TIB_Dataset::SetPreparedEdits(bool Value) {
  if (update_sql_->PreparedEdits() == Value) return;
  update_sql_->SetPreparedEdits(Value);
  StateChanged();
}

void TIB_Dataset::SetPreparedInserts(bool Value) {
  if (update_sql_->PreparedInserts() == Value) return;
  update_sql_->SetPreparedInserts(Value);
  StateChanged();
}

void TIB_Dataset::SetSearchedEdits(bool Value) {
  if (update_sql_->SearchedEdits() == Value) return;
  update_sql_->SetSearchedEdits(Value);
  StateChanged();
}

void TIB_Dataset::SetSearchedDeletes(bool Value) {
  if (update_sql_->SearchedDeletes() == Value) return;
  update_sql_->SetSearchedDeletes(Value);
  StateChanged();
}

TIB_StringList* TIB_Dataset::EditSQL() const { return update_sql_->EditSQL(); }
TIB_StringList* TIB_Dataset::InsertSQL() const { return update_sql_->InsertSQL(); }
TIB_StringList* TIB_Dataset::DeleteSQL() const { return update_sql_->DeleteSQL(); }
TIB_StringList* TIB_Dataset::LockSQL() const { return update_sql_->LockSQL(); }
void TIB_Dataset::SetEditSQL(TStrings* Value) { update_sql_->EditSQL()->Assign(Value); }
void TIB_Dataset::SetInsertSQL(TStrings* Value) { update_sql_->InsertSQL()->Assign(Value); }
void TIB_Dataset::SetDeleteSQL(TStrings* Value) { update_sql_->DeleteSQL()->Assign(Value); }
void TIB_Dataset::SetLockSQL(TStrings* Value) { update_sql_->LockSQL()->Assign(Value); }

// --- Rights ------------------------------------------------------------------------------------

bool TIB_Dataset::GetReadOnly() const {
  if (read_only_) return true;
  // At design time only the property counts. At run time a dataset without a transaction is
  // read-only, as is one whose transaction is read-only.
  if (ComponentState().Contains(csDesigning)) return false;
  TIB_Transaction* tr = IB_Transaction();
  return tr == nullptr || tr->ReadOnly();
}

// Kind is 0 for edit, 1 for insert and 2 for delete; another number gives false. One line in the
// matching list is enough to count as custom DML.
bool TIB_Dataset::HasCustomDML(int32_t Kind) const {
  switch (Kind) {
    case 0: return EditSQL()->Count() > 0;
    case 1: return InsertSQL()->Count() > 0;
    case 2: return DeleteSQL()->Count() > 0;
    default: return false;
  }
}

// --- Column rule --------------------------------------------------------------------------------

void TIB_Dataset::GetColumnReadOnly(const TIB_Column* Column, bool& ReadOnly) {
  // The rule can only tighten: a column that arrives as read-only stays so. Rows other than the
  // field row follow the inherited rule alone.
  if (ReadOnly) return;
  if (Column->Row()->RowType() != rtFields) {
    TIB_Statement::GetColumnReadOnly(Column, ReadOnly);
    return;
  }
  TIB_DatasetState state = state_;
  // In browse state without a current row, the first assignment starts an insert (see
  // SysBeforeFieldChange), so the column is judged by the insert rule instead of the edit rule.
  if (state == dstBrowse && Column->Row()->RowState() == 0) state = dstPrepared;
  switch (state) {
    case dstBrowse:
    case dstEdit:
      // With a custom statement, the column is writable exactly when that statement writes it.
      // Neither the inherited rule nor the FOR UPDATE list is consulted.
      if (EditSQL()->Count() > 0) {
        ReadOnly = !update_sql_->EditWritesColumn(Column);
      } else {
        TIB_Statement::GetColumnReadOnly(Column, ReadOnly);
        // The SELECT names the columns it means to update; the server would take the
        // others through the cursor as well, against what the statement says.
        if (!ReadOnly && !Column->GetComputed() && !Column->GetIsExpression())
          ReadOnly = !ForUpdateAllows(Column);
      }
      break;
    case dstPrepared:
    case dstInsert:
      if (InsertSQL()->Count() > 0) {
        ReadOnly = !update_sql_->InsertWritesColumn(Column);
      } else {
        TIB_Statement::GetColumnReadOnly(Column, ReadOnly);
      }
      break;
    default:
      // Other states, dstDelete among them, have no statement that would write a column value.
      ReadOnly = true;
      break;
  }
}

namespace {

// A column name of the FOR UPDATE OF list as the server stores it: without its relation,
// unquoted, and upper-cased unless it was quoted.
AnsiString ServerColumnName(const AnsiString& Entry) {
  // For example, p.name gives NAME and P."Name" gives Name. A dot inside quotes does not separate,
  // so P."a.b" gives a.b, because only the dot after P is outside quotes.
  AnsiString name = Trim(Entry);
  bool quoted = false;
  size_t last_dot = AnsiString::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '"') quoted = !quoted;
    else if (name[i] == '.' && !quoted) last_dot = i;
  }
  if (last_dot != AnsiString::npos) name = Trim(name.substr(last_dot + 1));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return StripQuotes(name);
  return AnsiUpperCase(name);
}

}  // namespace

bool TIB_Dataset::ForUpdateAllows(const TIB_Column* Column) {
  // Asked for every column of every edited row: the SQL list's text stands as long as
  // its change count does (the list counts every change, silenced ones included).
  const TIB_SQLStrings* lines = SQL();
  // Two checks avoid parsing: an unchanged count ends the matter, and a changed count with
  // identical text only renews the stamp. The column list is rebuilt just when the text really
  // differs.
  if (lines->ChangeCount() != for_update_stamp_) {
    const AnsiString& sql = lines->TextRef();
    if (sql != for_update_sql_) {
      for_update_sql_ = sql;
      for_update_columns_.clear();
      TStringList list;
      GetForUpdateColumns(sql, &list);
      for (int32_t i = 0; i < list.Count(); ++i) {
        const AnsiString name = ServerColumnName(list.Strings(i));
        if (!name.empty()) for_update_columns_.push_back(name);
      }
    }
    for_update_stamp_ = lines->ChangeCount();
  }
  // Without a FOR UPDATE OF list there is no restriction, so an empty list allows the column
  // instead of refusing it.
  if (for_update_columns_.empty()) return true;
  const XSQLVAR* var = Column->PSQLVAR();
  // The name is built from the descriptor's stored length, with a negative length taken as zero.
  // The comparison is exact, because ServerColumnName has already put the listed names into the
  // server's form.
  const AnsiString name(var->sqlname, static_cast<size_t>(std::max<int16_t>(var->sqlname_length, 0)));
  return std::find(for_update_columns_.begin(), for_update_columns_.end(), name) !=
         for_update_columns_.end();
}

namespace {

// Every key column belongs to the key relation, by name or by alias. The key relation
// may be the alias under which the select names its table ("from PRACTICE P" gives P),
// so the table that alias stands for counts as well.
bool SingleRelationKey(TIB_Statement& S) {
  const AnsiString relation = S.GetEffectiveKeyRelation();
  TIB_Row* keys = S.KeyFields();
  // No key relation or no key columns means the key cannot identify a row of one table, so the
  // answer is false and not vacuously true.
  if (relation.empty() || keys == nullptr || keys->ColumnCount() == 0) return false;
  const AnsiString wanted = Quoted(relation);
  const AnsiString table = S.GetRelationByAlias(relation);
  // When the relation is not an alias, both wanted names are the same. For "from PRACTICE P" they
  // are "P" and "PRACTICE", and a key column matching either one passes.
  const AnsiString wanted_table = table.empty() ? wanted : Quoted(table);
  auto is_key_relation = [&](const AnsiString& name) {
    if (name.empty()) return false;
    const AnsiString q = Quoted(name);
    return AnsiSameText(q, wanted) || AnsiSameText(q, wanted_table);
  };
  for (int32_t i = 0; i < keys->ColumnCount(); ++i) {
    TIB_Column* c = keys->GetColumn(i);
    if (!is_key_relation(c->GetRelName()) && !is_key_relation(c->GetRelAlias())) return false;
  }
  return true;
}

}  // namespace

// Editing needs a current row and a state other than dstInsert. Without a custom EditSQL it also
// needs live access and, for searched edits, a key that lies wholly in the key relation.
bool TIB_Dataset::GetCanEdit() {
  bool result = Prepared() && !GetReadOnly() && !prevent_editing_ && IsSelectStatement() &&
                Fields()->RowState() != 0 && state_ != dstInsert;
  if (result && EditSQL()->Count() == 0) {
    result = request_live_ && (!SearchedEdits() || SingleRelationKey(*this));
  }
  // The handler is asked last and only when the answer is already true, so it can withhold the
  // right but cannot grant it.
  if (result && OnGetCanModify) OnGetCanModify(this, cmEdit, result);
  return result;
}

bool TIB_Dataset::GetCanInsert() {
  bool result = Prepared() && !GetReadOnly() && !prevent_inserting_ && IsSelectStatement();
  if (result && MasterSource() != nullptr) {
    // A detail row takes its link values from the master's row: there must be one, and
    // not one that is being deleted.
    const TIB_Dataset* master = GetMasterDataset();
    result = master != nullptr && master->Fields()->RowState() != 0 && master->State() != dstDelete;
  }
  // The generated INSERT needs a target table, so an empty key relation rules it out. Unlike
  // editing and deleting, inserting does not require request_live_.
  if (result && InsertSQL()->Count() == 0) result = !GetEffectiveKeyRelation().empty();
  if (result && OnGetCanModify) OnGetCanModify(this, cmInsert, result);
  return result;
}

bool TIB_Dataset::GetCanDelete() {
  bool result = Prepared() && !GetReadOnly() && !prevent_deleting_ && IsSelectStatement() &&
                state_ != dstInsert && Fields()->RowState() != 0;
  if (result && DeleteSQL()->Count() == 0) {
    // Even a delete through the cursor needs a known key relation here. A searched delete also
    // needs all key columns to belong to it.
    result = request_live_ && !GetEffectiveKeyRelation().empty() &&
             (!SearchedDeletes() || SingleRelationKey(*this));
  }
  if (result && OnGetCanModify) OnGetCanModify(this, cmDelete, result);
  return result;
}

// During an edit or insert the answer is true without asking the event handlers again. Otherwise a
// current row is judged by the edit right and a missing one by the insert right.
bool TIB_Dataset::GetCanModify() {
  if (!Prepared() || GetReadOnly() || (prevent_editing_ && prevent_inserting_ && prevent_deleting_)) return false;
  if (state_ == dstEdit || state_ == dstInsert) return true;
  return Fields()->RowState() != 0 ? GetCanEdit() : GetCanInsert();
}

// --- Public operations -------------------------------------------------------------------------

void TIB_Dataset::Edit() {
  if (!Prepared()) Prepare();
  // Without a current row, Edit turns into an insert if inserting is allowed. If it is not,
  // control goes on to GetCanEdit, which fails for lack of a row and leads to the error.
  if (Fields()->RowState() != 0 || !GetCanInsert()) {
    if (!GetCanEdit()) {
      StateChanged();
      throw EIB_DatasetError(this, IB_Message(TIB_Msg::CannotEditRow));
    }
    SysEdit();
  } else {
    SysInsert();
  }
}

void TIB_Dataset::Insert() {
  if (!Prepared()) Prepare();
  if (!GetCanInsert()) {
    StateChanged();
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::CannotInsertRow));
  }
  SysInsert();
}

void TIB_Dataset::Append() {
  if (!Prepared()) Prepare();
  if (!GetCanInsert()) {
    StateChanged();
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::CannotInsertRow));
  }
  if (!GetUnidirectional()) {
    // FetchAll can be aborted without raising, which shows only in the counter. In that case the
    // end of the rows is unknown, so the method returns without inserting.
    const int32_t aborts = FetchAbortCount();
    FetchAll();
    if (FetchAbortCount() != aborts) return;
    // The end of the rows shown: row numbers need not start at 1 (rows read backwards
    // from an ordering position, row numbers kept while the record filter hides rows).
    SetRowNum(GetEofRowNum());
  }
  SysInsert();
}

// Delete does not prepare the statement as Edit and Insert do: an unprepared dataset has no
// current row to delete, so it raises.
void TIB_Dataset::Delete() {
  if (!GetCanDelete()) {
    StateChanged();
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::CannotDeleteRow));
  }
  SysDelete();
}

void TIB_Dataset::Post() {
  if (!GetIsEditing() && state_ != dstSearch) {
    StateChanged();
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::CannotPostRecord));
  }
  SysPost(false, false);
}

// Unlike Post, this does nothing when there is nothing to post. In dstSearch it runs the search
// just as Post does, because SysPost handles that state before it looks at Retaining.
void TIB_Dataset::PostRetaining() {
  if (GetIsEditing() || state_ == dstSearch) SysPost(false, true);
}

void TIB_Dataset::Cancel() {
  if (!GetIsEditing() && state_ != dstSearch) {
    StateChanged();
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::CannotCancelRecord));
  }
  SysCancel();
}

bool TIB_Dataset::ConfirmDelete() {
  // A handler replaces the prompt altogether. The answer is preset to true, so a handler that
  // leaves it alone confirms the delete.
  if (OnConfirmDelete) {
    bool confirmed = true;
    OnConfirmDelete(this, confirmed);
    return confirmed;
  }
  if (confirm_delete_prompt_->Count() > 0) {
    return MessageDlg(confirm_delete_prompt_->Text(), mtWarning, TMsgDlgButtons{mbOK, mbCancel}) == mrOk;
  }
  return true;
}

// --- Retries -----------------------------------------------------------------------------------

void TIB_Dataset::ExecuteWithRetry(const TIB_DataSetErrorEvent& ErrorEvent,
                                   const std::function<void()>& Step) {
  // The loop ends when the step succeeds or an exception leaves it; there is no limit on tries. A
  // step must therefore be repeatable from its start, as the posting steps are by sending their
  // blobs again.
  for (;;) {
    try {
      Step();
      return;
    } catch (EIB_Error& E) {
      // The action is preset to dacFail, so without a handler the error goes straight to the
      // caller. An action other than dacFail and dacAbort runs the step again. Exceptions that are
      // not EIB_Error are not offered for retry.
      TIB_DataAction action = dacFail;
      if (ErrorEvent) ErrorEvent(this, E, action);
      if (action == dacFail) throw;
      if (action == dacAbort) Abort();
    }
  }
}

// --- Edit, insert, delete ----------------------------------------------------------------------

void TIB_Dataset::SysEdit() {
  if (!GetCanEdit() || state_ == dstEdit || state_ == dstInsert) return;
  FireDatasetEvent(BeforeEdit, false);
  // A delete still waiting in dstDelete is posted first, and an open search is run. Edit and
  // insert states have already returned above.
  SysPost(false, false);
  // The lock is taken before the state changes, so a refused lock raises with the dataset not yet
  // in dstEdit and nothing to cancel.
  ExecuteWithRetry(OnEditError, [this] { SysLockRow(); });
  try {
    SetState(dstEdit);
    {
      // While this counter is above zero, SysBeforeFieldChange lets assignments reach read-only
      // columns. The link columns may be read-only to the user and must still follow the master.
      NestingGuard own(own_assignments_);
      AssignMasterLinkValues();
    }
    FireDatasetEvent(AfterEdit, false);
  } catch (...) {
    // The state is already dstEdit, so a failing link assignment or AfterEdit handler must undo
    // the edit before the error goes on.
    SysCancel();
    throw;
  }
}

void TIB_Dataset::SysInsert() {
  // The inserting_ flag stops handlers that run during the steps below from starting a second
  // insert. It is set after BeforeInsert and has to be cleared on every way out, or later inserts
  // would silently do nothing.
  if (!GetCanInsert() || inserting_) return;
  FireDatasetEvent(BeforeInsert, false);
  inserting_ = true;
  try {
    // This is read before SysPost, because posting in dstSearch runs the search and the old state
    // is then lost.
    reopen_in_search_ = state_ == dstSearch || (Active() && reopen_in_search_);
    SysPost(false, false);
    PostDetails();
  } catch (...) {
    // No new row has been started at this point, so only the flag is released. From the next block
    // on, a failure must also cancel the insert.
    inserting_ = false;
    throw;
  }
  try {
    TIB_Row* row = Fields();
    row->BeginUpdate();
    try {
      // The forward-only cursor has no place for a new row: it closes.
      if (GetUnidirectional() && Active()) SysClose();
      row->ClearRow(0);
      // The state must be dstInsert before the row is filled, because SysBeforeFieldChange judges
      // each assignment by it and would refuse one in dstInactive.
      SetState(dstInsert);
      DoNewRecord();
      row->SetRowLoaded(false, false, false);
    } catch (...) {
      // EndUpdate must match BeginUpdate on the failing path too, before the outer handler cancels
      // the insert.
      row->EndUpdate(true);
      throw;
    }
    row->EndUpdate(true);
    FireDatasetEvent(AfterInsert, false);
    inserting_ = false;
  } catch (...) {
    inserting_ = false;
    SysCancel();
    throw;
  }
}

void TIB_Dataset::DoNewRecord() {
  {
    // The order sets the priority, since defaults and generators fill only columns that are still
    // null. A column with both a default entry and a generator link keeps the default, and no
    // generator value is drawn for it.
    NestingGuard own(own_assignments_);
    AssignMasterLinkValues();
    ApplyDefaultValues();
    ApplyGeneratorLinks();
    if (get_server_defaults_) ApplyServerDefaults(false);
  }
  // The handler runs after all automatic values, so it sees them and may replace them. It is
  // outside the guard, so its assignments to read-only columns are refused as the user's would be.
  FireDatasetEvent(OnNewRecord, false);
}

namespace {

// The value of the first of the names that List has an entry for.
bool FindEntry(const TStrings* List, std::initializer_list<AnsiString> Names, AnsiString& Value) {
  if (List == nullptr || List->Count() == 0) return false;
  for (const AnsiString& name : Names) {
    if (name.empty()) continue;
    // The order of the names decides, not the order of the list. An entry with an empty value
    // still counts as found and ends the search; Value is left untouched when nothing matches.
    const int index = List->IndexOfName(name);
    if (index >= 0) {
      Value = List->ValueFromIndex(index);
      return true;
    }
  }
  return false;
}

}  // namespace

void TIB_Dataset::ApplyDefaultValues() {
  TIB_Connection* conn = IB_Connection();
  // Without entries there is nothing to look up (nor names to build for every column).
  if ((default_values_ == nullptr || default_values_->Count() == 0) &&
      (conn == nullptr || conn->DefaultValues() == nullptr || conn->DefaultValues()->Count() == 0))
    return;
  TIB_Row* row = Fields();
  for (int32_t i = 0; i < row->ColumnCount(); ++i) {
    TIB_Column* c = row->GetColumn(i);
    if (!c->GetIsNull()) continue;
    // By relation (or alias) and alias name, by relation and field name, and by the
    // name the column shows, which is its bare alias name in a single-relation SELECT.
    const std::initializer_list<AnsiString> names{c->GetQualifiedAliasName(),
                                                  c->GetQualifiedFieldName(), c->GetFullName()};
    AnsiString value;
    // The dataset's own entry wins over the connection's. The domain name is tried last, so a
    // default for a whole domain applies only when no entry names the column itself.
    bool found = FindEntry(default_values_.get(), names, value);
    if (!found && conn != nullptr) {
      found = FindEntry(conn->DefaultValues(), names, value);
      if (!found && conn->FieldEntryTypes().Contains(fetDomainName))
        found = FindEntry(conn->DefaultValues(), {c->GetDomainName()}, value);
    }
    if (!found) continue;
    SubstituteMacros(value, value);
    c->SetAsString(value);
  }
}

int64_t TIB_Dataset::GetGeneratorValue(const AnsiString& Generator) {
  // A failed read raises: a row must never be posted with a made-up key.
  int64_t value = -1;
  AnsiString reason;
  // The qualifier is needed because this method hides the free function of the same name. The
  // reason is appended to the message only if one was given.
  if (!pelvar::GetGeneratorValue(IB_Connection(), IB_Transaction(), Generator, 1, value, &reason)) {
    throw EIB_DatasetError(this, Format(CZ("Nemohu získat hodnotu generátoru %s"), {Generator}) +
                                     (reason.empty() ? AnsiString() : ":\r\n" + reason));
  }
  return value;
}

void TIB_Dataset::ApplyGeneratorLinks() {
  TIB_Connection* conn = IB_Connection();
  auto assign = [&](TIB_Column* c, const AnsiString& generator) {
    const AnsiString ident = conn ? conn->MakeIdent(generator) : generator;
    const AnsiString value = IntToStr(GetGeneratorValue(ident));
    c->SetAsString(value);
    // If the column still reads as null after the assignment, the null mark is removed and the
    // same value is assigned again. The generator is not read a second time.
    if (c->GetIsNull()) {
      c->SetIsNull(false);
      c->SetAsString(value);
    }
  };
  for (int32_t i = 0; i < generator_links_->Count(); ++i) {
    const AnsiString name = Trim(generator_links_->Names(i));
    const AnsiString generator = Trim(generator_links_->ValueFromIndex(i));
    // A link that lacks either the column or the generator name is skipped, not treated as an
    // error.
    if (name.empty() || generator.empty()) continue;
    TIB_Column* c = FieldByName(name);
    if (c->GetIsNull()) assign(c, generator);
  }
  // The connection's links serve every dataset: each null column that has an entry there.
  if (conn == nullptr || conn->GeneratorLinks()->Count() == 0) return;
  TIB_Row* row = Fields();
  for (int32_t i = 0; i < row->ColumnCount(); ++i) {
    TIB_Column* c = row->GetColumn(i);
    // Columns filled by the dataset's own links are no longer null, so those links take precedence
    // and no second generator value is used up.
    if (!c->GetIsNull()) continue;
    AnsiString generator;
    if (!FindEntry(conn->GeneratorLinks(),
                   {c->GetQualifiedAliasName(), c->GetQualifiedFieldName(), c->GetFullName()},
                   generator)) {
      continue;
    }
    generator = Trim(generator);
    if (!generator.empty()) assign(c, generator);
  }
}

void TIB_Dataset::SysDelete() {
  if (!GetCanDelete()) return;
  FireDatasetEvent(BeforeDelete, false);
  // A pending edit or insert is given up before the delete begins, and search state is ended.
  // BeforeDelete has run by then, so a handler that raises there keeps the pending changes.
  SysCancel();
  CancelDetailInserts();
  SetState(dstDelete);
  if (auto_post_delete_) {
    try {
      Post();
    } catch (...) {
      // A failed or unconfirmed delete must not leave the dataset in dstDelete, so the state is
      // reset before the error goes on.
      SysResetState();
      throw;
    }
    FireDatasetEvent(AfterDelete, false);
  } else {
    try {
      // Here the row is only marked for deletion and waits for Post or Cancel. A failing handler
      // can therefore still cancel it, while after an automatic post the delete has already been
      // executed.
      FireDatasetEvent(AfterDelete, false);
    } catch (...) {
      SysCancel();
      throw;
    }
  }
}

// --- Post --------------------------------------------------------------------------------------

void TIB_Dataset::SysPost(bool OnlyIfModified, bool Retaining) {
  if (state_ == dstSearch) {
    // Posting a search runs it.
    ExecuteSearch(true);
    return;
  }
  if (!GetIsEditing()) return;
  // A plain post inside a running post is ignored. A retaining post may run once inside a plain
  // one, for instance from a BeforePost handler, but not inside another retaining one.
  if (posting_nesting_ > 0 && (!Retaining || retaining_nesting_ > 0)) return;
  NestingGuard posting(posting_nesting_);
  std::unique_ptr<NestingGuard> retaining;
  if (Retaining) retaining = std::make_unique<NestingGuard>(retaining_nesting_);
  const bool changing = state_ == dstEdit || state_ == dstInsert;
  // This goes out before BeforePost, the required check and the test for changes, so values
  // written in answer to it are seen by all three.
  if (changing) ProcessLinkEvent(dsetUpdateData, 0);
  DisableLinkEvents();
  try {
    if (changing) {
      NestingGuard own(own_assignments_);
      AssignMasterLinkValues();
    }
    TIB_Connection* conn = IB_Connection();
    const bool leaving = conn != nullptr && (conn->Status() == cstDisconnectPending ||
                                             conn->Status() == cstDropPending);
    // While the connection is closing, an unmodified edit or insert is cancelled instead of
    // posted. With OnlyIfModified false, leaving true, Retaining false and no changes, post is
    // false. A pending delete is posted regardless.
    const bool post = (!OnlyIfModified && !leaving) || Retaining || GetModified() || state_ == dstDelete;
    if (!post) {
      if (changing) SysCancel();
    } else {
      FireDatasetEvent(BeforePost, false);
      if (changing && CheckRequired) SysCheckRequired();
      if (!Retaining) ProcessLinkEvent(dsetBeforePost, 0);
      // SysResetState below ends the editing state, so the old state is kept here for the work
      // flags.
      state_before_post_ = state_;
      post_succeeded_ = false;
      SysExecPostWithRetry();
      post_succeeded_ = true;
      std::exception_ptr failure;
      try {
        if (!Retaining) SysResetState();
        // The posted row is this dataset's row: a key source follows it.
        if (GetKeyDataset() != nullptr) SyncKeySource();
      } catch (...) {
        // The DML has already been executed, so an error in the cleanup is held back. The flags,
        // the work marks and AfterPost still get their turn, and the error is raised afterwards.
        failure = std::current_exception();
      }
      // After a retaining insert the state stays dstInsert although the row has been sent. This
      // flag makes the next post an update and makes Cancel delete the row; a plain post clears
      // it.
      posted_retaining_ = Retaining;
      if (Retaining) Fields()->SetRowState(rsModified);
      if (Fields()->CalculatedCount() > 0) RecalculateFields();
      if (!CachedUpdates) {
        // The bits add up over several posts: 1 for an insert, 2 for a delete, 4 for an edit. An
        // insert followed by an edit gives 1 | 4 = 5. With CachedUpdates none is set.
        const uint8_t flag = state_before_post_ == dstEdit ? 4 : state_before_post_ == dstInsert ? 1 : 2;
        work_flags_ |= flag;
      }
      FireDatasetEvent(AfterPost, false);
      if (failure) std::rethrow_exception(failure);
    }
  } catch (...) {
    EnableLinkEvents();
    throw;
  }
  EnableLinkEvents();
}

void TIB_Dataset::SysExecPostWithRetry() {
  switch (state_) {
    case dstEdit:
      ExecuteWithRetry(OnPostError, [this] { SysPostEdit(); });
      break;
    case dstInsert:
      // The row was already inserted by a retaining post, so a second INSERT would duplicate it.
      // It is updated instead.
      if (posted_retaining_) {
        ExecuteWithRetry(OnPostError, [this] { SysPostEdit(); });
      } else {
        ExecuteWithRetry(OnPostError, [this] { SysPostInsert(); });
      }
      break;
    case dstDelete:
      // The question is asked outside the retried step, so a repeated delete does not ask the user
      // again.
      if (!ConfirmDelete()) Abort();
      CancelDetailInserts();
      ExecuteWithRetry(OnDeleteError, [this] {
        // The row goes back to its former values before the DELETE runs, and does so again on each
        // retry.
        Fields()->RevertRow(false);
        SysExecuteDelete();
        if (GetUnidirectional()) Fields()->ClearRow(0);
      });
      break;
    default:
      break;
  }
}

void TIB_Dataset::SysPostEdit() {
  TIB_Row* row = Fields();
  try {
    // Blobs go first, so that they are sent before the statement that writes the row.
    // AfterPostBlobs must follow on both paths and is told whether the whole step succeeded.
    row->PostBlobs();
    SysExecuteEdit();
  } catch (...) {
    row->AfterPostBlobs(false);
    throw;
  }
  row->AfterPostBlobs(true);
  row->SetRowLoaded(false, false, false);
}

void TIB_Dataset::SysPostInsert() {
  TIB_Row* row = Fields();
  try {
    row->PostBlobs();
    SysExecuteInsert();
  } catch (...) {
    row->AfterPostBlobs(false);
    throw;
  }
  row->AfterPostBlobs(true);
  // A retaining post keeps the inserted row: later posts update it and Cancel deletes it.
  if (GetUnidirectional() && retaining_nesting_ == 0) {
    row->ClearRow(0);
  } else {
    row->SetRowLoaded(false, false, false);
  }
}

void TIB_Dataset::SysExecuteEdit() {
  // An UPDATE is also allowed in dstInsert, but only for a row kept by a retaining post, either an
  // earlier one or the one now running.
  if (!(state_ == dstEdit || (state_ == dstInsert && (retaining_nesting_ > 0 || posted_retaining_)))) Abort();
  update_sql_->ExecuteEdit();
}

void TIB_Dataset::SysExecuteInsert() {
  if (state_ != dstInsert) Abort();
  update_sql_->ExecuteInsert();
}

void TIB_Dataset::SysExecuteDelete() {
  if (state_ == dstInsert && posted_retaining_) {
    TIB_Transaction* tr = IB_Transaction();
    // When the transaction is rolling back, the rollback itself removes the retained row, so no
    // DELETE is sent. The test is a range and relies on the order of the transaction states in
    // their enumeration.
    if (tr != nullptr && tr->State() >= tsRollbackRetainingPending && tr->State() <= tsRollbackRefreshPending) {
      return;
    }
  } else if (state_ != dstDelete) {
    Abort();
  }
  update_sql_->ExecuteDelete();
}

void TIB_Dataset::SysCheckRequired() {
  // A generated, unprepared INSERT leaves out null columns, so the server can fill in its default
  // and the null is acceptable here. A custom or prepared INSERT gets no such exemption.
  const bool skip_server_defaults =
      state_ == dstInsert && !PreparedInserts() && InsertSQL()->Count() == 0;
  TIB_Row* row = Fields();
  for (int32_t i = 0; i < row->ColumnCount(); ++i) {
    TIB_Column* c = row->GetColumn(i);
    // Columns the user cannot fill are not demanded, even when they are required and null.
    if (!c->GetIsNull() || c->GetReadOnly() || c->GetComputed() || !c->GetRequired()) continue;
    if (skip_server_defaults && c->GetHasServerDefault()) continue;
    // The link that shows the column takes the focus, so the user lands where to type.
    ProcessLinkEvent(dlnkFocusColumn, reinterpret_cast<intptr_t>(c));
    throw EIB_DatasetError(this, Format(IB_Message(TIB_Msg::FieldRequired), {c->GetDisplayLabel()}));
  }
}

void TIB_Dataset::SysLockRow() {
  if (!PessimisticLocking || CachedUpdates) return;
  TIB_Transaction* tr = IB_Transaction();
  // A lock attempt that waits would block instead of reporting a locked row, and under server
  // autocommit the lock would not outlast its statement. Both settings are refused with an error.
  if (tr != nullptr && (tr->LockWait() || tr->ServerAutoCommit())) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::PessimisticLockWait));
  }
  // A lock already held is not taken or counted again, so the transaction's count rises by one per
  // held lock.
  if (row_lock_held_) return;
  if (!update_sql_->ExecuteLock()) {
    throw EIB_DatasetError(this, "[" + Name() + "] " + IB_Message(TIB_Msg::RecordLocked));
  }
  row_lock_held_ = true;
  if (tr != nullptr) tr->AdjustRowLockCount(1);
}

void TIB_Dataset::SysBeforeFieldChange(TIB_Row* Row, TIB_Column* Column) {
  TIB_Statement::SysBeforeFieldChange(Row, Column);
  // Only the field row drives the dataset's state; changes to its other rows pass after the
  // inherited check.
  if (Row != Fields()) return;
  if (state_ == dstInactive) throw EIB_DatasetError(this, IB_Message(TIB_Msg::DatasetInactive));
  auto refuse_read_only = [&] {
    throw EIB_DatasetError(this, Format(IB_Message(TIB_Msg::FieldReadOnly),
                                        {Column->GetQualifiedAliasName()}));
  };
  if (state_ == dstEdit || state_ == dstInsert || state_ == dstDelete) {
    // A value the post would not write must not look changed: the column refuses it,
    // as it does in browse state. Computed and expression columns are the
    // application's to fill and are never written.
    if (own_assignments_ == 0 && Column != nullptr && Column->GetReadOnly() &&
        !Column->GetComputed() && !Column->GetIsExpression()) {
      refuse_read_only();
    }
    return;
  }
  // Search state passes here without the read-only check, because criteria may be entered in
  // columns that cannot be written.
  if (state_ != dstPrepared && state_ != dstBrowse) return;
  if (GetReadOnly()) throw EIB_DatasetError(this, IB_Message(TIB_Msg::DatasetReadOnly));
  if (Column != nullptr && Column->GetReadOnly()) {
    // Such a column can be filled while browsing without starting an edit, since its value is
    // never posted.
    if (Column->GetComputed() || Column->GetIsExpression()) return;
    refuse_read_only();
  }
  // The first assignment to a writable column starts the edit or insert by itself, with the same
  // events, locking and defaults as an explicit call.
  if (Row->RowState() != 0) {
    SysEdit();
  } else {
    SysInsert();
  }
}

// --- Cancel ------------------------------------------------------------------------------------

void TIB_Dataset::SysCancel() {
  if (state_ == dstSearch) {
    SysEndSearch();
    return;
  }
  // The cancelling_ flag keeps a handler of BeforeCancel, or another step below, from cancelling a
  // second time.
  if (!GetIsEditing() || cancelling_) return;
  cancelling_ = true;
  try {
    FireDatasetEvent(BeforeCancel, false);
    state_before_cancel_ = state_;
    TIB_Row* row = Fields();
    switch (state_) {
      case dstEdit:
      case dstDelete:
        row->CancelBlobs();
        row->RevertRow(true);
        break;
      case dstInsert:
        CancelDetailInserts();
        // A retained insert has already been sent to the server, so reverting the local row is not
        // enough and the row must be deleted there. This delete asks for no confirmation and is
        // not retried.
        if (posted_retaining_) {
          SysExecuteDelete();
          if (GetUnidirectional()) row->ClearRow(0);
        } else {
          row->CancelBlobs();
          row->RevertRow(true);
          if (GetUnidirectional()) row->ClearRow(0);
        }
        break;
      default:
        break;
    }
  } catch (...) {
    // The state has not been reset and posted_retaining_ is kept, so the cancel can be tried again
    // with the same meaning.
    cancelling_ = false;
    throw;
  }
  std::exception_ptr failure;
  try {
    SysResetState();
  } catch (...) {
    // The error is held until both flags are cleared and AfterCancel has run. Leaving cancelling_
    // set would make every later cancel of an edit do nothing.
    failure = std::current_exception();
  }
  posted_retaining_ = false;
  cancelling_ = false;
  FireDatasetEvent(AfterCancel, false);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pelvar
