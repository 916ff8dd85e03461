// The dataset's state machine, events and link-event suspension, and how it opens,
// closes, refreshes and moves through its named server cursor.
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_keymasterlinks.h"
#include "dbengine/ib_dataset_edit_internal.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "dbclient/IB_Constants.h"
#include "platform/application.h"
#include "platform/checked.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Raises the flag for the length of a scope. The destructor writes false instead of the earlier
// value, so a caller tests the flag before it makes a guard. A second guard on a flag already
// raised would lower it too early, while the outer scope still counts on it.
class FlagGuard {
 public:
  explicit FlagGuard(bool& Flag) : flag_(Flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

// Runs EnableLinkEvents when the bracket ends, also on an exception.
class LinkEventsBracket {
 public:
  explicit LinkEventsBracket(TIB_Dataset& D) : d_(D) { d_.DisableLinkEvents(); }
  // EnableLinkEvents runs notifications that may throw, and noexcept(false) lets such an error
  // reach the caller. If the scope is already being left by an exception, a second one escaping
  // from here would end the program, so it is swallowed in that case.
  ~LinkEventsBracket() noexcept(false) {
    if (std::uncaught_exceptions() > 0) {
      try {
        d_.EnableLinkEvents();
      } catch (...) {
        // The first exception is the one that counts.
      }
    } else {
      d_.EnableLinkEvents();
    }
  }
  LinkEventsBracket(const LinkEventsBracket&) = delete;
  LinkEventsBracket& operator=(const LinkEventsBracket&) = delete;

 private:
  TIB_Dataset& d_;
};

// The session's cursor counter: sessions are per thread, so is the counter.
thread_local uint32_t cursor_counter = 0;

}  // namespace

// --- The dataset as its transaction sees it ------------------------------------------------------

class TIB_Dataset::TransactionSide : public IB_TransactionDataset {
 public:
  explicit TransactionSide(TIB_Dataset& D) : d_(D) {}
  TIB_Component* DatasetComponent() override { return &d_; }
  TIB_Transaction* DatasetTransaction() override { return d_.IB_Transaction(); }
  TIB_Connection* DatasetConnection() override { return d_.IB_Connection(); }
  bool IsEditing() override { return d_.GetIsEditing(); }
  bool IsInserting() override { return d_.state_ == dstInsert; }
  bool CachedUpdates() override { return d_.CachedUpdates; }
  bool IsBuffered() override { return d_.IsBufferedDataset(); }
  TIB_CommitAction CommitAction() override { return d_.commit_action_; }
  TIB_RefreshAction RefreshAction() override { return d_.refresh_action_; }
  // Reports the named cursor, not whether the dataset is active. A quick fetch leaves the dataset
  // active with no cursor declared, so this answer and GetActive can differ.
  bool CursorIsOpen() override { return d_.cursor_declared_; }
  bool GetIsOpen() override { return d_.GetIsOpen(); }
  bool GetActive() override { return d_.Active(); }
  bool GetUnidirectional() override { return d_.GetUnidirectional(); }
  bool GetReadOnly() override { return false; }
  uint8_t WorkFlags() override { return d_.work_flags_; }
  void SetWorkFlags(uint8_t Value) override { d_.work_flags_ = Value; }
  bool RowLocked() override { return d_.row_lock_held_; }
  void ClearRowLock() override { d_.row_lock_held_ = false; }
  IB_TransactionDataset* MasterDataset() override {
    TIB_Dataset* m = d_.GetMasterDataset();
    return m != nullptr ? m->transaction_side_.get() : nullptr;
  }
  void SysPost() override { d_.SysPost(true, false); }
  void SysCancel() override { d_.SysCancel(); }
  void Close() override { d_.Close(); }
  void Refresh() override { d_.Refresh(); }
  void RefreshAll() override { d_.RefreshAll(); }
  void FetchAll() override { d_.FetchAll(); }
  void ApplyUpdates() override { d_.ApplyUpdates(); }
  void CommitUpdates() override { d_.CommitUpdates(); }
  void CancelUpdates() override { d_.CancelUpdates(); }
  // Pending inserts are kept in the node list of a buffered dataset. Any other dataset, or one
  // without a node list yet, answers false.
  bool HasPendingInserts() override {
    const auto* b = dynamic_cast<const TIB_BDataset*>(&d_);
    return b != nullptr && b->NodeList() != nullptr && b->NodeList()->InsertedCount() > 0;
  }
  uint8_t DMLCacheFlags() override { return d_.dml_cache_flags_; }
  void DoDMLCacheReceivedItem(const TIB_DMLCacheItem& Item) override {
    d_.DoDMLCacheReceivedItem(Item);
  }
  bool ServesAnotherDataset() override { return d_.OwningStatement() != nullptr; }
  void SysFetchAll(uint32_t Ticks) override { d_.SysFetchAll(Ticks); }
  int32_t BufferRowCount() override { return d_.GetBufferRowCount(); }
  bool FetchingWithCallbacks() override { return d_.fetching_; }

 private:
  TIB_Dataset& d_;
};

IB_TransactionDataset* TIB_Dataset::TransactionFace() { return transaction_side_.get(); }

// --- Construction and destruction -----------------------------------------------------------------

TIB_Dataset::TIB_Dataset(TComponent* Owner)
    : TIB_Statement(Owner),
      transaction_side_(std::make_unique<TransactionSide>(*this)),
      default_values_(std::make_unique<TIB_StringList>()),
      generator_links_(std::make_unique<TIB_StringList>()),
      confirm_delete_prompt_(std::make_unique<TIB_StringList>()),
      update_side_(std::make_unique<UpdateSide>(*this)),
      update_sql_(std::make_unique<TIB_UpdateSQL>(nullptr, update_side_.get())) {
  InitSQLLists();
  key_link_ = std::make_unique<TIB_KeyDataLink>(this);
  master_link_ = std::make_unique<TIB_MasterDataLink>(this);
  // A dataset follows its transaction's commits, rollbacks and state changes.
  TakeEveryTransactionEvent();
}

TIB_Dataset::~TIB_Dataset() {
  // Comes before all other steps so that the closing below runs as part of a destruction: events
  // stay silent, and SysClose cancels a pending edit instead of posting it.
  Destroying();
  // The links leave their sources first; what they hear meanwhile is ignored.
  try {
    key_link_.reset();
    master_link_.reset();
  } catch (...) {
  }
  AbortFetching();
  try {
    SysClose();
  } catch (...) {
    // Going anyway.
  }
  try {
    SysDeallocate();
  } catch (...) {
    // Going anyway.
  }
  LeaveTransactionList();
  // The statement's destructor leaves the statement list only.
  LeaveSessionDatasetList();
  fetch_aborted_ = true;
}

// Also takes the focus off this dataset, since the session would otherwise keep a pointer to it.
// Internal datasets are not entered in the list by SetIB_Session, so there is nothing to remove
// for them.
void TIB_Dataset::LeaveSessionDatasetList() {
  TIB_Session* session = AssignedSession();
  if (session == nullptr || internal_) return;
  if (session->FocusedDataset() == this) session->SetFocusedDataset(nullptr);
  RemoveFromComponentList(session->DatasetList(), this);
}

void TIB_Dataset::SetIB_Session(TIB_Session* Value) {
  if (Value == AssignedSession()) return;
  // Must run before the base class switches sessions: it finds the list to leave through
  // AssignedSession, which afterwards names the new session.
  LeaveSessionDatasetList();
  TIB_Statement::SetIB_Session(Value);
  TIB_Session* session = AssignedSession();
  if (session != nullptr && !internal_) session->DatasetList().push_back(this);
}

void TIB_Dataset::Loaded() {
  TIB_Statement::Loaded();
  CheckPendingOpen();
}

// Carries out an open that SysOpenCursor put off while the component was loading. An error is
// shown, not thrown, so that loading the remaining components can go on. The request is dropped
// once the dataset is active; after a failed open it stays and the next call tries again.
void TIB_Dataset::CheckPendingOpen() {
  if (!pending_open_ || IsLoading()) return;
  try {
    Open();
  } catch (const std::exception& e) {
    Application()->ShowException(e);
  }
  if (Active()) pending_open_ = false;
}

// Can be called at any time: it does nothing when the dataset already stands in the list of its
// current transaction. joined_transaction_ holds the transaction really joined, which during a
// change of transaction may differ from what IB_Transaction returns.
void TIB_Dataset::JoinTransactionList() {
  TIB_Transaction* tr = IB_Transaction();
  if (tr == joined_transaction_) return;
  LeaveTransactionList();
  if (tr != nullptr) {
    tr->AddDataset(transaction_side_.get());
    joined_transaction_ = tr;
  }
}

void TIB_Dataset::LeaveTransactionList() {
  if (joined_transaction_ != nullptr) {
    TIB_Transaction* tr = joined_transaction_;
    // Cleared before the calls into the transaction, so that a call coming back here finds nothing
    // left to leave and the post-pending count is taken down once.
    joined_transaction_ = nullptr;
    // The post-pending count follows the dataset's membership.
    if (GetIsEditing()) tr->AdjustPostPendingCount(-1);
    tr->RemoveDataset(transaction_side_.get());
  }
}

void TIB_Dataset::SetIB_Transaction(TIB_Transaction* Value) {
  TIB_Statement::SetIB_Transaction(Value);
  JoinTransactionList();
}

void TIB_Dataset::ProcessTransactionEvent(TIB_TransactionLink* Sender, uint8_t Event) {
  // The dataset closes and leaves the list while the old transaction is still the assigned one,
  // because closing may post an edit and has to give back the cursor count there.
  if (Event == tetBeforeAssignment) {
    if (Active()) Close();
    LeaveTransactionList();
  }
  TIB_Statement::ProcessTransactionEvent(Sender, Event);
  switch (Event) {
    case tetAfterCommitRetaining:
    case tetAfterSavePoint:
    case tetAfterRollbackRetaining:
    case tetAfterLosePoint:
    case tetAfterEnd:
      // The lock did not outlive these events, so only the flag and the transaction's count are
      // taken back. ReleaseRowLock would in addition try to lose the save point, which has no
      // place in the transaction's own event.
      if (row_lock_held_) {
        row_lock_held_ = false;
        if (TIB_Transaction* tr = IB_Transaction()) tr->AdjustRowLockCount(-1);
      }
      break;
    default:
      break;
  }
}

// --- State ---------------------------------------------------------------------------------------

int32_t TIB_Dataset::GetBufferRowCount() const { return Fields()->RowState() != rsEmpty ? 1 : 0; }

// Wider than Active: a prepared dataset that still holds a row counts as open too. Close,
// CheckActive and RefreshCurrentRow go by this test, and SysClose has a branch of its own for that
// case.
bool TIB_Dataset::GetIsOpen() const {
  return Active() || (Prepared() && Fields()->RowState() != rsEmpty);
}

void TIB_Dataset::CheckActive() {
  if (!GetIsOpen()) throw EIB_DatasetError(this, IB_Message(TIB_Msg::DatasetInactive));
}

void TIB_Dataset::CheckPrepared() {
  if (!Prepared()) throw EIB_DatasetError(this, IB_Message(TIB_Msg::StatementNotPrepared));
}

void TIB_Dataset::CheckCanScroll() {
  if (Active() && !GetCanScroll()) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::DatasetCannotScroll));
  }
}

// A row marked rsModified is enough. Otherwise the row buffer is compared byte for byte with the
// old one, so a value changed and then set back to the same bytes counts as unmodified. With no
// buffers or a size of 0 there is nothing to compare and the answer is false.
bool TIB_Dataset::GetModified() const {
  TIB_Row* row = Fields();
  if (row->RowState() == rsModified) return true;
  const int32_t size = row->RowBufferSize();
  if (size <= 0 || row->RowBuffer() == nullptr || row->OldRowBuffer() == nullptr) return false;
  return std::memcmp(row->RowBuffer(), row->OldRowBuffer(), static_cast<size_t>(size)) != 0;
}

TIB_Column* TIB_Dataset::FindBufferField(const AnsiString& Name) const {
  TIB_Column* column = nullptr;
  return GetBufferFields()->FindColumn(Name, column) ? column : nullptr;
}

TIB_Column* TIB_Dataset::BufferFieldByName(const AnsiString& Name) const {
  return GetBufferFields()->ColumnByName(Name);
}

void TIB_Dataset::GetBufferFieldList(TList* AList, const AnsiString& Names) const {
  std::vector<TIB_Column*> columns;
  GetBufferFields()->GetColumnList(columns, Names);
  AList->Clear();
  for (TIB_Column* c : columns) AList->Add(c);
}

void TIB_Dataset::SetState(TIB_DatasetState NewState) {
  if (NewState == state_) return;
  const TIB_DatasetState old = state_;
  TIB_Transaction* tr = joined_transaction_;
  // The post-pending count is taken down under the old state and put up again under the new one.
  // Browse to edit gives +1, edit to browse -1, and edit to insert -1 and +1, so nothing changes
  // in the sum.
  if (GetIsEditing() && tr != nullptr) tr->AdjustPostPendingCount(-1);
  state_ = NewState;
  try {
    StateChanged();
  } catch (...) {
    // The new state stands even when a listener throws: the count is completed here, the error
    // goes to the application's handler, and tr is set to null so that the line after the block
    // does not count a second time.
    if (GetIsEditing() && tr != nullptr) tr->AdjustPostPendingCount(1);
    Application()->HandleException(this);
    tr = nullptr;  // counted already
  }
  if (tr != nullptr && GetIsEditing()) tr->AdjustPostPendingCount(1);
  const bool designing = ComponentState().Contains(csDesigning);
  if (old == dstSearch || NewState == dstSearch ||
      (designing && (NewState == dstInactive || NewState == dstPrepared))) {
    ProcessLinkEvent(dsetDataChange, 0);
  }
}

void TIB_Dataset::StateChanged() {
  if (IsDestroying()) return;
  // While link events are suspended a buffered dataset notes only that its state changed.
  // EnableLinkEvents makes the call good once, however many changes came in between.
  if (IsBufferedDataset() && link_events_disabled_ > 0) {
    deferred_state_changed_ = true;
    return;
  }
  CheckedInc(state_changed_nesting_);
  try {
    // Forgets the row state last announced, so that SysAfterScroll finds a difference on the first
    // row after a reopen and announces it even if the state is the same as before.
    if (state_ == dstPrepared) last_row_state_ = 0xFF;
    if (!(state_ == dstPrepared && inserting_)) NotifyDataSourcesStateChanged();
  } catch (...) {
    --state_changed_nesting_;
    throw;
  }
  --state_changed_nesting_;
  if (refresh_all_requested_) {
    // Lowered before the call, because the refresh changes the state itself and would come back
    // here with the request still set.
    refresh_all_requested_ = false;
    RefreshAll();
  }
}

// Stops links and dataset from notifying each other without end. The first StateChanged raises the
// nesting to 1, a link answering it may start one more round at 2, and a call from within that
// round is dropped.
void TIB_Dataset::LinkStateChanged() {
  if (state_changed_nesting_ < 2) StateChanged();
}

void TIB_Dataset::SysResetState() {
  if (Active()) {
    SetState(dstBrowse);
  } else if (Prepared()) {
    // A dataset opened out of search mode goes back to its criteria when the user closes
    // it or gives up an insert; not when the close is part of a refresh, an unprepare,
    // the end of its transaction or its destruction.
    TIB_Transaction* tr = IB_Transaction();
    const bool transaction_ending = tr != nullptr && tr->State() >= tsCommitRetainingPending;
    // Each condition takes one way out of search mode into account. reopen_in_search_ is set by
    // SysOpenCursor, closing_ by SysClose; the cancel case applies when the state before it was an
    // insert.
    const bool back_to_search = reopen_in_search_ && (closing_ || (cancelling_ && state_before_cancel_ == dstInsert)) &&
                                GetCanSearch() && !GetUnpreparing() && !GetRefreshing() && !IsDestroying() &&
                                !transaction_ending;
    if (!back_to_search) {
      SetState(dstPrepared);
    } else if (state_ != dstSearch) {
      SysBeginSearch();
    }
  } else {
    SetState(dstInactive);
  }
  ReleaseRowLock();
}

void TIB_Dataset::ReleaseRowLock() {
  if (!row_lock_held_) return;
  // Lowered before the transaction is called. LosePoint can bring a tetAfterLosePoint event back
  // to ProcessTransactionEvent, which would take the row lock count down a second time if the flag
  // were still set.
  row_lock_held_ = false;
  TIB_Transaction* tr = IB_Transaction();
  if (tr == nullptr) return;
  tr->AdjustRowLockCount(-1);
  // The lock is an update of the row to itself: while the transaction holds no other
  // work, losing the save point undoes it and other users may change the row again.
  // With work pending the lock stays until the transaction ends.
  if (tr->PostPendingCount() == 0 && tr->State() == tsInactive) {
    try {
      tr->LosePoint();
    } catch (const Exception&) {
      tr->SavePoint();
    }
  }
  tr->CheckOAT();
}

// --- Events ----------------------------------------------------------------------------------------

void TIB_Dataset::FireDatasetEvent(const TIB_DatasetEvent& Handler, bool SuppressWhileRefreshing) {
  // Open and close events pass true for SuppressWhileRefreshing, since a refresh closes and
  // reopens the cursor and the application should not see that as a close and an open. Scroll and
  // fetch events pass false and are fired during a refresh as well.
  if (!Handler || IsLoading() || IsDestroying()) return;
  if (SuppressWhileRefreshing && GetRefreshing()) return;
  Handler(this);
}

void TIB_Dataset::DoBeforeOpen() {
  FireDatasetEvent(BeforeOpen, true);
  // A pending edit or insert is posted first.
  if (GetIsEditing()) SysPost(true, false);
}
void TIB_Dataset::DoAfterOpen() { FireDatasetEvent(AfterOpen, true); }
void TIB_Dataset::DoBeforeClose() { FireDatasetEvent(BeforeClose, true); }
void TIB_Dataset::DoAfterClose() { FireDatasetEvent(AfterClose, true); }
void TIB_Dataset::DoBeforeScroll() { FireDatasetEvent(BeforeScroll, false); }
void TIB_Dataset::DoAfterScroll() { FireDatasetEvent(AfterScroll, false); }
// The result says whether the row is kept. SysQuickFetch takes false as a rejected row: it clears
// the row, goes back to prepared and reports the end of the data. Here every row is accepted.
bool TIB_Dataset::DoAfterFetchRow() {
  FireDatasetEvent(AfterFetchRow, false);
  return true;
}
void TIB_Dataset::DoAfterFetchEof() { FireDatasetEvent(AfterFetchEof, false); }

// --- Link events -----------------------------------------------------------------------------------

void TIB_Dataset::DisableLinkEvents() { CheckedInc(link_events_disabled_); }

// Replays what was held back when the outermost bracket ends. Open nests brackets with
// SysOpenCursor, so the count runs 1, 2, 1, 0 and listeners hear of it at 0. The state change goes
// first, so they know the new state when the data change and the scroll arrive.
void TIB_Dataset::EnableLinkEvents() {
  if (link_events_disabled_ > 0) --link_events_disabled_;
  if (link_events_disabled_ != 0) return;
  if (deferred_state_changed_) {
    deferred_state_changed_ = false;
    // The state replay sends a data change of its own two lines down, so the one held back is
    // dropped here and listeners do not get it twice. Flags are lowered before the calls so that a
    // change noted by a handler is not lost.
    deferred_data_change_ = false;
    StateChanged();
    ProcessLinkEvent(dsetDataChange, 0);
  }
  if (deferred_data_change_) {
    deferred_data_change_ = false;
    ProcessLinkEvent(dsetDataChange, 0);
  }
  if (deferred_after_scroll_) {
    deferred_after_scroll_ = false;
    SysAfterScroll();
  }
}

void TIB_Dataset::ProcessLinkEvent(uint8_t Code, intptr_t Argument) {
  // Only the data change is held back or dropped. Other codes pass straight to the base class even
  // while link events are suspended, because CheckBrowseMode relies on listeners answering before
  // it posts.
  if (Code == dsetDataChange) {
    // A look-up whose key dataset searches hands its current row to the search.
    if (!IsDestroying() && key_link_ != nullptr) {
      TIB_Dataset* key = GetKeyDataset();
      if (key != nullptr && key->GetSearchActive()) key_link_->SyncSearchCriteria();
    }
    if (IsDestroying()) return;
    if (IsBufferedDataset() && link_events_disabled_ > 0) {
      deferred_data_change_ = true;
      return;
    }
  }
  TIB_Statement::ProcessLinkEvent(Code, Argument);
}

// Brings the dataset out of a pending edit. The order matters: dsetUpdateData lets linked objects
// put what they hold into the row, dsetBeforePost follows, and only then is the row posted. Posted
// earlier, the row would lack that input.
void TIB_Dataset::CheckBrowseMode() {
  // An insert on a forward-only dataset may be posted without the dataset being open, so the open
  // check is left out for it.
  if (!(state_ == dstInsert && GetUnidirectional())) CheckActive();
  if (state_ == dstSearch || state_ == dstEdit || state_ == dstInsert) {
    ProcessLinkEvent(dsetUpdateData, 0);
  }
  ProcessLinkEvent(dsetBeforePost, 0);
  if (GetIsEditing()) SysPost(true, false);
}

// --- Opening and closing -----------------------------------------------------------------------------

void TIB_Dataset::Open() {
  TIB_BusyBracket busy(*this, false);
  if (Active()) return;
  LinkEventsBracket links(*this);
  SysBeforeOpenHook();
  SysOpenCursor();
  // Still inside the bracket, so that a buffered dataset's listeners hear of the open and the
  // first row together when the bracket ends, not of an open dataset without a row.
  if (Active()) SysFetchFirstRow();
}

void TIB_Dataset::Close() {
  TIB_BusyBracket busy(*this, false);
  if (!GetIsOpen()) return;
  // A running callback fetch reads from the cursor this would close, so the close is refused
  // unless the fetch was aborted or a refresh is doing the closing. Code that must close anyway
  // calls AbortFetching first, as SysRefresh does when its transaction ends.
  if (FetchingWithCallbacks() && !fetch_aborted_ && !GetRefreshing()) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::DatasetFetching));
  }
  SysClose();
}

void TIB_Dataset::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    Open();
  } else {
    Close();
  }
}

bool TIB_Dataset::QuickFetch() {
  TIB_BusyBracket busy(*this, false);
  SysQuickFetch();
  return Active();
}

bool TIB_Dataset::SysOpenCursor() {
  if (Active() || opening_) return Active();
  // While this is raised, a second call returns at once, SysClose leaves the saved position alone,
  // and SysAfterScroll does not move the key source to the row the open brought.
  FlagGuard guard(opening_);
  if (IsLoading() || ComponentState().Contains(csFixups)) {
    pending_open_ = true;
    return Active();
  }
  CheckTransaction(true);
  JoinTransactionList();
  // A detail opens on its master's current row.
  if (GetMasterDataset() != nullptr) {
    if (!Prepared()) Prepare();
    // The parameters must hold the master's values before the execute further down, or the cursor
    // would be read for an earlier master row.
    AssignLinkParams();
  }
  {
    LinkEventsBracket links(*this);
    // Remembers that the dataset was opened out of search mode, for SysResetState. Opened from
    // dstSearch it becomes true; a refresh reopens from another state but keeps it; an ordinary
    // open from dstPrepared sets it to false.
    reopen_in_search_ = state_ == dstSearch || (reopen_in_search_ && GetRefreshing());
    // A detail searching with its master opens on the master's search result.
    TIB_Dataset* master = GetMasterDataset();
    if (master_search_ && state_ == dstSearch && master != nullptr && master->GetState() == dstSearch &&
        master_search_flags_.Contains(msfOpenMasterOnOpen)) {
      master->ExecuteSearch(true);
    }
    // Checked again because the master's search may already have opened this detail, and
    // SysExecute raises on an active dataset.
    if (!Active()) SysExecute();
  }
  // A look-up opens on its key source's row.
  if (Active() && KeySource() != nullptr && key_source_nesting_ == 0 && !KeyFollowingHeld()) {
    KeySourceDataChange();
  }
  return Active();
}

void TIB_Dataset::SysExecute() {
  if (Active()) throw EIB_Error(this, IB_Message(TIB_Msg::DatasetOpen));
  // Opened out of search mode: the links' criteria enter the SQL first.
  if (state_ == dstSearch) {
    SysPost(false, false);
    if (Active()) return;  // the search opened the dataset itself
  }
  TIB_Statement::SysExecute();
}

void TIB_Dataset::ExecSQL() {
  if (Active() && IsSelectStatement()) {
    throw EIB_StatementError(this, IB_Message(TIB_Msg::StatementOpen));
  }
  TIB_Statement::ExecSQL();
}

void TIB_Dataset::SysInitFieldBuffers() {
  // The kept DML statements are bound to the columns of the row about to be reset: they
  // are made again before their next use, and an unchanged text keeps its preparation.
  update_sql_->MarkStatementsStale();
  if (IsSelectStatement()) DoBeforeOpen();
  TIB_Statement::SysInitFieldBuffers();
}

void TIB_Dataset::SysExecSelect() {
  API_Execute();
  SysDeclareCursor();
  // SysMoveBy compares this number before and after its fetches to notice that a handler closed or
  // reopened the dataset meanwhile. SysClose raises it as well.
  ++open_generation_;
}

void TIB_Dataset::SysActivate() {
  TIB_Statement::SysActivate();
  const int32_t type = GetStatementType();
  const bool select =
      type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
  // Both ways read to the end. SysLast adds the scroll steps and their events around the fetch.
  // AfterOpen is fired after this block, so its handler finds the rows already read.
  if (auto_fetch_all_ && select) {
    if (GetUnidirectional()) {
      SysLast();
    } else {
      SysFetchAll();
    }
  }
  if (select) DoAfterOpen();
}

void TIB_Dataset::DoActiveChange() {
  // Runs for opening and closing alike, so both start from row 0 with an empty row before
  // SysResetState picks the new state. During a refresh the base class is not told, and the close
  // and reopen are not seen as a change of Active.
  row_num_ = 0;
  eof_ = false;
  Fields()->ClearRow(rsEmpty);
  SysResetState();
  if (!GetRefreshing()) TIB_Statement::DoActiveChange();
}

void TIB_Dataset::DoPreparedChanged() {
  // The link column lists point into rows the preparation rebuilt.
  UnbindMasterLinks();
  UnbindKeyLinks();
  SetState(Prepared() ? dstPrepared : dstInactive);
  TIB_Statement::DoPreparedChanged();
}

void TIB_Dataset::DoAfterPrepare() {
  // Makes SysDeclareCursor give the cursor its name again, since the name belongs to a statement
  // handle and the preparation may have brought a new one. The name itself is kept if there is
  // one.
  named_handle_ = 0;
  if (cursor_name_.empty()) MakeCursorName();
  TIB_Statement::DoAfterPrepare();
  // A new preparation starts an incremental search from nothing; a refresh keeps where
  // the search stood.
  if (!GetRefreshing()) ClearSearchingLinkParams();
  DoOrderingChanged();
}

void TIB_Dataset::DoAfterUnprepare() {
  DropAutoKeyLinks();
  TIB_Statement::DoAfterUnprepare();
  cursor_name_.clear();
  named_handle_ = 0;
  update_sql_->FreeStatementHandles();
  update_sql_->UnprepareStatements();
}

void TIB_Dataset::SysDeallocate() {
  // The remaining rows can be read only while the statement handle exists, so a dataset that is
  // still active fetches them first. After an ordinary close, as in the destructor, there is
  // nothing left to do here.
  if (Active() && Fields()->ColumnCount() > 0) FetchAll();
  if (cursor_declared_) SysCloseCursor();
  cursor_name_.clear();
  named_handle_ = 0;
  TIB_Statement::SysDeallocate();
}

void TIB_Dataset::SysAfterParamChange(TIB_Row* Row, TIB_Column* Column) {
  TIB_Statement::SysAfterParamChange(Row, Column);
  if (param_changing_) return;
  // Two uses: the refresh below may set parameters again, which must not start another refresh,
  // and SysRefresh reads the flag to open on the new values without looking for the old row.
  FlagGuard guard(param_changing_);
  TIB_Connection* conn = IB_Connection();
  const bool connection_going =
      conn != nullptr &&
      (conn->Status() == cstDisconnectPending || conn->Status() == cstDropPending);
  // A pending edit keeps the dataset where it is, because the refresh would post it. A connection
  // that is about to go gets no new query either.
  if ((refresh_on_param_change_ || master_update_nesting_ > 0) && Active() && !GetIsEditing() &&
      !IsDestroying() && !connection_going) {
    AbortFetching();
    Refresh();
  }
}

bool TIB_Dataset::TransactionRollingBack() const {
  TIB_Transaction* tr = IB_Transaction();
  if (tr == nullptr) return false;
  const TIB_TransactionState s = tr->State();
  return s == tsRollbackRetainingPending || s == tsRollbackPending ||
         s == tsRollbackRefreshPending;
}

void TIB_Dataset::SysClose() {
  if (!GetIsOpen() || closing_) return;
  FlagGuard guard(closing_);
  DoBeforeClose();
  // What a post would write is lost in a rollback, and a dataset being destroyed must not start
  // one, so the edit is cancelled. Otherwise CheckBrowseMode posts it before the cursor goes.
  if (TransactionRollingBack() || IsDestroying()) {
    if (GetIsEditing()) SysCancel();
  } else {
    CheckBrowseMode();
  }
  if (GetBufferRowCount() > 0) SysPost(false, false);
  if (!opening_) {
    // Saved for SysRefresh, which looks for this row after reopening, and read now because closing
    // clears the row. A position that cannot be read becomes 0 or an empty bookmark; SysRefresh
    // takes an empty bookmark as having no row to look for.
    saved_bof_or_eof_ = GetEof() || GetBof();
    try {
      saved_row_num_ = GetRowNum();
    } catch (...) {
      saved_row_num_ = 0;
    }
    try {
      saved_bookmark_ = GetBookmark();
    } catch (...) {
      saved_bookmark_.clear();
    }
  }
  if (cursor_declared_) {
    SysCloseCursor();
    if (TIB_Transaction* tr = IB_Transaction()) tr->CheckOAT();
  }
  ++open_generation_;
  if (Active()) {
    TIB_Statement::SysClose();
  } else {
    // Prepared with a row (a rejected quick fetch): only the row goes.
    row_num_ = 0;
    eof_ = false;
    Fields()->ClearRow(rsEmpty);
    SysResetState();
  }
  DoAfterClose();
}

bool TIB_Dataset::SysQuickFetch() {
  if (Active()) {
    SysClose();
  } else if (!Prepared()) {
    SetPrepared(true);
  }
  CheckPrepared();
  if (!CheckTransaction(true)) {
    throw EIB_StatementError(this, IB_Message(TIB_Msg::NoActiveTransaction));
  }
  JoinTransactionList();
  Fields()->ClearRow(rsEmpty);
  // A quick fetch holds at most one row, so the dataset stands at its end from the start and a
  // later SysMoveBy does not try to fetch from a cursor that is already given up.
  eof_ = true;
  row_num_ = 0;
  TIB_Session* session = GetIB_Session();
  ISC_STATUS result = 0;
  if (GetStatementType() == isc_info_sql_stmt_exec_procedure) {
    // A procedure call returns its one output row from the execute itself; it opens no
    // cursor that a fetch could read.
    result = API_QuickFetch(true);
  } else {
    // The engine refuses a singleton execute of a SELECT that yields more than one row;
    // the quick fetch reads the first row of the result and gives the cursor up at once.
    API_Execute();
    result = CallClient(ClientCallTable.isc_dsql_fetch, session->StatusVector(), GetStmtHandlePtr(),
                        static_cast<unsigned short>(GetSQLDialect()), Fields()->PSQLDA());
    session->SetLastResult(result);
  }
  // The client returns 0 with a row and 100 when there is none. Anything else is an error.
  if (result != 0 && result != 100) {
    // The cursor is closed with a status vector of its own, so that the session's vector still
    // holds the fetch error when HandleException reads it.
    ISC_STATUS_ARRAY ignored{};
    CallClient(ClientCallTable.isc_dsql_free_statement, ignored, GetStmtHandlePtr(),
               static_cast<unsigned short>(DSQL_close));
    session->HandleException(this);
    return Active();
  }
  {
    ISC_STATUS_ARRAY ignored{};
    CallClient(ClientCallTable.isc_dsql_free_statement, ignored, GetStmtHandlePtr(),
               static_cast<unsigned short>(DSQL_close));
  }
  if (result == 0) {
    row_num_ = 1;
    // Set directly, without SysDeclareCursor: the row is already in the buffer and the server's
    // cursor closed, so nothing is added to the transaction's open cursor count.
    active_ = true;
    SetState(dstBrowse);
    Fields()->SetRowLoaded(true, true, true);
    if (DoAfterFetchRow()) {
      TIB_Statement::DoActiveChange();
    } else {
      // A rejected row undoes the activation step by step, and listeners of the base class's
      // active change hear nothing, because that call is made for accepted rows alone.
      active_ = false;
      row_num_ = 0;
      SetState(dstPrepared);
      Fields()->ClearRow(rsEmpty);
      DoAfterFetchEof();
    }
  } else {
    DoAfterFetchEof();
  }
  return Active();
}

// --- The cursor ------------------------------------------------------------------------------------

void TIB_Dataset::MakeCursorName() {
  // An existing name is kept until it is cleared. A new one joins the object's address, parts of
  // the clock and the thread's counter, without padding. With 65250 ms and counter 3 the parts are
  // 250, 5 and 1, and the name is C, the address and 250513.
  if (!cursor_name_.empty()) return;
  if (cursor_counter == std::numeric_limits<uint32_t>::max()) {
    cursor_counter = 1;
  } else {
    ++cursor_counter;
  }
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const int64_t total_ms = ms.count();
  const int64_t msec = total_ms % 1000;
  const int64_t sec = (total_ms / 1000) % 60;
  const int64_t min = (total_ms / 60000) % 60;
  cursor_name_ = "C" + std::to_string(reinterpret_cast<uintptr_t>(this)) + std::to_string(msec) +
                 std::to_string(sec) + std::to_string(min) + std::to_string(cursor_counter);
  named_handle_ = 0;
}

void TIB_Dataset::SysDeclareCursor() {
  if (cursor_declared_) throw EIB_DatasetError(this, IB_Message(TIB_Msg::CursorAlreadyOpen));
  if (cursor_name_.empty()) MakeCursorName();
  // The name is sent once for each statement handle: opening the same prepared statement again
  // finds its handle in named_handle_ and skips the call. After a failure the handle stays 0, so
  // the next open sends the name again.
  if (named_handle_ == 0 || named_handle_ != *GetStmtHandlePtr()) {
    named_handle_ = 0;
    TIB_Session* session = GetIB_Session();
    const ISC_STATUS result =
        CallClient(ClientCallTable.isc_dsql_set_cursor_name, session->StatusVector(),
                   GetStmtHandlePtr(), cursor_name_.c_str(), static_cast<unsigned short>(0));
    session->SetLastResult(result);
    if (result != 0) {
      session->HandleException(this);
      return;
    }
    named_handle_ = *GetStmtHandlePtr();
  }
  // Set after the naming succeeded. The flag and the transaction's cursor count change together
  // here and in SysCloseCursor, which takes back the count only where the flag is set.
  cursor_declared_ = true;
  if (TIB_Transaction* tr = IB_Transaction()) tr->AdjustOpenCursorCount(1);
}

void TIB_Dataset::SysCloseCursor() {
  TIB_Session* session = AssignedSession();
  if (session != nullptr && IsRealHandle(*GetStmtHandlePtr()) &&
      ClientCallTable.isc_dsql_free_statement != nullptr) {
    // DSQL_close gives up the result set and leaves the statement prepared, so it can be executed
    // again. The result is stored and not raised: a failing close does not keep the dataset from
    // closing.
    session->SetLastResult(CallClient(ClientCallTable.isc_dsql_free_statement,
                                      session->StatusVector(), GetStmtHandlePtr(),
                                      static_cast<unsigned short>(DSQL_close)));
  }
  if (cursor_declared_) {
    cursor_declared_ = false;
    if (TIB_Transaction* tr = IB_Transaction()) tr->AdjustOpenCursorCount(-1);
  }
}

// Fetching lives in IB_Components_dataset_fetch.cpp.

// --- Navigation ----------------------------------------------------------------------------------------

int32_t TIB_Dataset::GetEofRowNum() const { return CheckedAdd(row_num_, 1); }

// SysRefresh calls this only for datasets that are not unidirectional. A kind of dataset that can
// be placed on a row number needs its own version, or such a refresh raises here.
void TIB_Dataset::SetRowNum(int32_t /*Value*/) {
  throw EIB_DatasetError(this, IB_Message(TIB_Msg::RowNumNotImplemented));
}

void TIB_Dataset::SetBookmark(const AnsiString& /*Value*/) {
  throw EIB_DatasetError(this, IB_Message(TIB_Msg::NotImplemented));
}

bool TIB_Dataset::SysRefreshKeys(int32_t /*First*/, int32_t /*Last*/) {
  throw EIB_DatasetError(this, IB_Message(TIB_Msg::NotImplemented));
}

bool TIB_Dataset::GetIsReady() const {
  // Search mode counts as ready although nothing is open, since the criteria can be used then.
  if (!GetIsOpen() && state_ != dstSearch) return false;
  // A look-up moves its key source's key: it stands still while the source may not
  // change (outside the look-up's own reaction to the source).
  TIB_DataSource* source = KeySource();
  if (source != nullptr && key_source_nesting_ == 0) {
    TIB_Dataset* key = source->Dataset();
    if ((key == nullptr || key->GetState() != dstSearch) && !source->GetCanModify()) return false;
  }
  return true;
}

bool TIB_Dataset::GetCanScroll() const {
  // A refresh has to move through the rows to find its place again, so neither the key source nor
  // the handler is asked during one. Outside a refresh the handler is asked only when the dataset
  // is ready: it can forbid a scroll, not allow one.
  if (GetRefreshing()) return true;
  bool can = GetIsReady();
  if (can && OnGetCanScroll) OnGetCanScroll(const_cast<TIB_Dataset*>(this), can);
  return can;
}

void TIB_Dataset::First() {
  TIB_BusyBracket busy(*this, false);
  LinkEventsBracket links(*this);
  if (Active()) {
    CheckBrowseMode();
  } else {
    SetPrepared(true);
  }
  SysFirst();
}

void TIB_Dataset::Last() {
  TIB_BusyBracket busy(*this, false);
  if (GetUnidirectional() && Active() && eof_) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::AtEndOfDataset));
  }
  LinkEventsBracket links(*this);
  if (Active()) {
    CheckBrowseMode();
  } else {
    SetPrepared(true);
  }
  SysLast();
}

int32_t TIB_Dataset::MoveBy(int32_t Distance) {
  TIB_BusyBracket busy(*this, false);
  LinkEventsBracket links(*this);
  if (!Prepared()) SetPrepared(true);
  return SysMoveBy(Distance);
}

void TIB_Dataset::Next() {
  // Raises at the end of the data, where MoveBy(1) would return 0.
  if (GetEof()) throw EIB_DatasetError(this, IB_Message(TIB_Msg::AtEndOfDataset));
  MoveBy(1);
}

void TIB_Dataset::Prior() {
  if (GetBof()) throw EIB_DatasetError(this, IB_Message(TIB_Msg::AtBeginningOfDataset));
  MoveBy(-1);
}

void TIB_Dataset::CursorNext() {
  TIB_BusyBracket busy(*this, false);
  if (!cursor_declared_ && !SysOpenCursor()) return;
  if (eof_) throw EIB_DatasetError(this, IB_Message(TIB_Msg::AtEndOfDataset));
  SysBeforeScroll();
  SysFetchRow();
  SysAfterScroll();
}

void TIB_Dataset::SysFetchFirstRow() {
  // A look-up's first row is its key source's (SysOpenCursor finds it).
  if (auto_fetch_first_ && GetBof() && KeySource() == nullptr) SysMoveBy(1);
}

void TIB_Dataset::SysFirst() {
  SysBeforeScroll();
  // The server cursor reads forward only, so the way back to the first row is to close it and
  // execute the query again.
  if (Active()) SysClose();
  SysOpenCursor();
  // The open may have read rows already, for instance with automatic fetching. A further fetch
  // would then go past the first row, so one is made only while the dataset stands before it.
  if (GetBof() && !GetEof()) SysFetchRow();
  SysAfterScroll();
}

void TIB_Dataset::SysLast() {
  SysBeforeScroll();
  SysOpenCursor();
  SysFetchAll();
  SysAfterScroll();
}

int32_t TIB_Dataset::SysMoveBy(int32_t Distance) {
  SysBeforeScroll();
  if (Distance < 0 && GetUnidirectional()) {
    throw EIB_StatementError(this, IB_Message(TIB_Msg::CursorUnidirectional));
  }
  int32_t moved = 0;
  // A distance of 0 announces the current row again without fetching. SysRefreshRow and
  // SysRefreshRowNum use it for that, and because nothing moved, SysAfterScroll is not called.
  if (Distance == 0) {
    Fields()->DataChanged(nullptr);
  } else if (Distance > 0 && SysOpenCursor() && !eof_) {
    // Both numbers are noted because handlers run during the fetches may abort them or close and
    // reopen the dataset. If either has changed, the rows counted belong to another position and
    // the result is 0.
    const int32_t abort_count = fetch_abort_count_;
    const uint32_t generation = open_generation_;
    if (Distance == 1) {
      const int32_t before = row_num_;
      SysFetchRow();
      moved = CheckedSub(row_num_, before);
    } else {
      LinkEventsBracket links(*this);
      BeginCallbackFetch();
      try {
        while (!eof_ && moved < Distance && abort_count == fetch_abort_count_) {
          const int32_t before = row_num_;
          SysFetchRow();
          // Counts the change of row_num_, not the calls. Asked for 5 rows from row 3, with eof_
          // reached at row 5, the loop ends with moved at 2 and the caller can tell that it fell
          // short.
          moved = CheckedAdd(moved, CheckedSub(row_num_, before));
        }
      } catch (...) {
        try {
          EndCallbackFetch();
        } catch (...) {
          // The fetch error is the one to report.
        }
        throw;
      }
      EndCallbackFetch();
    }
    if (abort_count != fetch_abort_count_ || generation != open_generation_) moved = 0;
  }
  if (moved > 0) SysAfterScroll();
  return moved;
}

// The event is fired before the check whether scrolling is allowed, so a handler may still change
// that answer. Then a pending edit is posted, because the move would overwrite the row buffer. An
// unprepared dataset has no row to leave.
void TIB_Dataset::SysBeforeScroll() {
  if (!Prepared()) return;
  DoBeforeScroll();
  CheckCanScroll();
  if (Active()) {
    CheckBrowseMode();
  } else if (GetIsEditing()) {
    SysPost(true, false);
  }
}

void TIB_Dataset::SysAfterScroll() {
  if (IsBufferedDataset()) {
    if (link_events_disabled_ > 0) {
      deferred_after_scroll_ = true;
      return;
    }
    // SysRefresh calls this method itself, once, after its nesting count is back at 0. The steps
    // on its way to the old row are not reported as scrolls.
    if (GetRefreshing()) return;
  }
  ReleaseRowLock();
  const uint8_t row_state = Fields()->RowState();
  // The state change is sent when the row state differs from the last one announced, so moving
  // between rows of the same state costs no notification. During a callback fetch it is left out
  // altogether.
  if (row_state != last_row_state_ && !FetchingWithCallbacks()) {
    last_row_state_ = row_state;
    StateChanged();
    if (GetUnidirectional()) {
      ProcessLinkEvent(dsetRowStateChanged, 0);
      ProcessLinkEvent(dsetDataChange, 0);
    }
  }
  DoAfterScroll();
  // The key source follows the row the user moved to, not a row an open or a master's
  // move brought.
  if (GetKeyDataset() != nullptr && master_update_nesting_ == 0 && !opening_) SyncKeySource();
}

// --- Refreshing ----------------------------------------------------------------------------------------

bool TIB_Dataset::Refresh() {
  TIB_BusyBracket busy(*this, false);
  if (!Active()) return false;
  return SysRefresh(false, true);
}

bool TIB_Dataset::RefreshAll() {
  TIB_BusyBracket busy(*this, false);
  if (Active()) return SysRefresh(true, true);
  if (GetIsOpen()) return RefreshCurrentRow();
  return false;
}

bool TIB_Dataset::RefreshCurrentRow() {
  TIB_BusyBracket busy(*this, false);
  if (!GetIsOpen()) return false;
  return SysRefresh(true, false);
}

bool TIB_Dataset::SysRefresh(bool RefreshRow, bool Reopen) {
  if (RefreshRow && !Reopen) {
    SysRefreshRow();
    return true;
  }
  struct MarkRefreshed {
    uint8_t& flags;
    // Sits in a destructor so that the bit is set on each way out from here on: the early returns,
    // the end and an exception.
    ~MarkRefreshed() { flags |= 16; }
  } mark{work_flags_};
  if (!Active()) return false;
  if (TIB_Transaction* tr = IB_Transaction()) {
    const TIB_TransactionState s = tr->State();
    if (s == tsCommitPending || s == tsRollbackPending) {
      // A transaction that commits only to restart itself (so that the server's oldest
      // active transaction can advance) keeps even its closing datasets open.
      if ((commit_action_ == caClose && !tr->AttemptCommit()) || tr->Closing()) {
        AbortFetching();
        Close();
        return false;
      }
    }
  }
  if (refresh_nesting_ == 0) {
    refresh_generation_ = 0;
    reposition_needed_ = false;
  }
  CheckedInc(refresh_nesting_);
  // Counts the refreshes started since the outermost one, while refresh_nesting_ falls again as
  // each ends. Alone, both are 1. If a handler refreshed meanwhile, the generation is 2 and the
  // nesting back at 1, and the outer refresh knows its position was overtaken.
  CheckedInc(refresh_generation_);
  struct NestingBack {
    int32_t& nesting;
    ~NestingBack() { --nesting; }
  };
  bool after_scroll = false;
  {
    // Declared before the bracket and so destroyed after it. When the bracket replays a scroll
    // held back, the dataset still counts as refreshing and SysAfterScroll returns; the one call
    // that counts is made after this block.
    NestingBack back{refresh_nesting_};
    LinkEventsBracket links(*this);
    const auto* buffered = dynamic_cast<const TIB_BDataset*>(this);
    const bool locating = buffered != nullptr && buffered->Locating();
    if (!FetchingWithCallbacks()) {
      SysBeforeScroll();
    } else if (!locating) {
      // A locate reads on from the new cursor instead.
      AbortFetching();
    }
    if (refresh_nesting_ == 1) {
      SysClose();
      positioned_exactly_ = false;
    }
    // Copied because the members do not last: SysFirst further down closes the dataset again, and
    // SysClose then saves the new position over the old one.
    const bool saved_bof_or_eof = saved_bof_or_eof_;
    const int32_t saved_row_num = saved_row_num_;
    const AnsiString saved_bookmark = saved_bookmark_;
    if (RefreshRow) SysRefreshRow();
    auto no_nested = [&]() { return refresh_nesting_ == refresh_generation_; };
    // A dataset read from an ordering position, or seeking its key source's key, finds
    // its row again by its key rather than by its number.
    const bool by_key = ordering_param_ != nullptr || (KeySource() != nullptr && key_seeking_);
    // New parameter values or a new master row bring another set of rows, so the old position
    // means nothing there and the dataset simply opens on its first row.
    if (param_changing_ || master_update_nesting_ > 0) {
      Open();
      if (no_nested()) {
        positioned_exactly_ = Active() && !GetEof() && !GetBof();
        if (GetBookmark() != saved_bookmark) reposition_needed_ = true;
      }
    } else if (locating) {
      // The locate places the row itself: the cursor is only opened again.
      SysOpenCursor();
      positioned_exactly_ = true;
    } else if (GetUnidirectional() || saved_bookmark.empty() ||
               (!by_key && (refresh_action_ == raOpen || refresh_action_ == raKeepRowNum))) {
      if (refresh_action_ == raKeepRowNum && KeySource() == nullptr) {
        SysOpenCursor();
        if (no_nested()) {
          if (GetUnidirectional()) {
            // A forward-only cursor cannot be placed on a row number; it reads its way
            // back to the saved one.
            if (saved_row_num > row_num_) SysMoveBy(CheckedSub(saved_row_num, row_num_));
          } else {
            SetRowNum(saved_row_num);
            // Fewer rows than before: the last one stands in for the row that went.
            if (GetEof() && !saved_bof_or_eof && no_nested()) SysLast();
          }
        }
        if (no_nested()) {
          positioned_exactly_ = row_num_ == saved_row_num && !GetEof() && !GetBof();
          if (GetBookmark() != saved_bookmark) reposition_needed_ = true;
        }
      } else {
        Open();
        if (no_nested()) positioned_exactly_ = Active() && !GetEof() && !GetBof();
      }
    } else {
      // A dataset that keeps bookmarks returns to the row it stood on, else near it.
      SysOpenCursor();
      if (no_nested() && Active()) {
        // Three tries follow each other: the bookmark, then the row number, then the first row.
        // Each later try runs only if the row was not found, the dataset had stood on a real row
        // before, and no nested refresh has stepped in.
        SetBookmark(saved_bookmark);
        positioned_exactly_ = GetBookmark() == saved_bookmark && !GetEof() && !GetBof();
        if (!positioned_exactly_ && !saved_bof_or_eof && no_nested()) {
          // Read from an ordering position, row numbers start anew: the first row.
          SetRowNum(ordering_param_ != nullptr ? CheckedAdd(GetBofRowNum(), 1) : saved_row_num);
          if (GetBookmark() == saved_bookmark) {
            positioned_exactly_ = true;
            reposition_needed_ = false;
          }
        }
        if (!positioned_exactly_ && !saved_bof_or_eof && no_nested()) {
          SysFirst();
          if (GetBookmark() == saved_bookmark) {
            positioned_exactly_ = true;
            reposition_needed_ = false;
          } else if (refresh_action_ == raKeepDataPosOrRowNum) {
            SetRowNum(saved_row_num);
            // The row number may lie beyond the new end. With 10 saved and GetEofRowNum now 9, the
            // dataset goes to row 8, the last one.
            if (GetEof()) SetRowNum(CheckedSub(GetEofRowNum(), 1));
            positioned_exactly_ = false;
            reposition_needed_ = true;
          }
        }
        if (GetBookmark() != saved_bookmark) reposition_needed_ = true;
      }
    }
    // A nested refresh placed the dataset by its own rules, so this one does not claim to have
    // found the row.
    if (!no_nested()) positioned_exactly_ = false;
    after_scroll = refresh_nesting_ == 1 && !FetchingWithCallbacks() && reposition_needed_;
  }
  if (after_scroll) SysAfterScroll();
  return positioned_exactly_;
}

void TIB_Dataset::SysRefreshRow() {
  if (GetRefreshing()) return;
  // SysMoveBy would post a pending edit through SysBeforeScroll, so while editing the row is not
  // announced again and listeners get just the event. NoRowNum stands in place of a particular row
  // number.
  if (!GetIsEditing()) SysMoveBy(0);
  ProcessLinkEvent(dsetRowRefreshed, NoRowNum);
}

void TIB_Dataset::SysRefreshRowNum(int32_t ARowNum) {
  if (ARowNum == GetRowNum() && !GetIsEditing()) SysMoveBy(0);
  ProcessLinkEvent(dsetRowRefreshed, ARowNum);
}

void TIB_Dataset::NotifyDataSourcesStateChanged() { TIB_DataSource::NotifyStateChanged(this); }

int32_t TIB_Dataset::Get_DataSourceCount() const {
  return static_cast<int32_t>(TIB_DataSource::DataSourcesOf(this).size());
}

TIB_DataSource* TIB_Dataset::DataSources(int32_t Index) const {
  const std::vector<TIB_DataSource*>& sources = TIB_DataSource::DataSourcesOf(this);
  // An index outside the list gives nullptr and no error: with 3 data sources the valid ones are 0
  // to 2.
  if (Index < 0 || static_cast<size_t>(Index) >= sources.size()) return nullptr;
  return sources[static_cast<size_t>(Index)];
}

}  // namespace pelvar
