// The transaction: its parameter block and start over one or more connections, its
// states and link events, the connections it spans; its ending by commit, rollback and
// their retaining forms with the pass over its datasets; the preset default and
// internal transactions, the transaction link and the database component.
#include <algorithm>
#include <exception>
#include <vector>

#include "dbclient/IB_Components.h"
#include "dbclient/IB_Components_dmlcache.h"
#include "platform/application.h"
#include "platform/dateutils.h"
#include "platform/dialogs.h"
#include "platform/filer.h"
#include "platform/scratch.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// The lost connection to the server's pipe: the start is retried while the library
// answers it, and a failed end with it (or any other lost-connection code) means the
// connection is gone.
constexpr ISC_STATUS kConnLost = 335544648L;
// Measured from the first call and tested after each failed one; the loop in API_Start does not
// pause between tries.
constexpr uint32_t kStartRetryMs = 2000;
// The low five work-flag bits of a dataset: posted inserts, deletes, edits, a refresh.
constexpr uint8_t kWorkBits = 0x1F;

[[noreturn]] void RaiseTransactionError(TComponent* Sender, TIB_Msg Msg) {
  throw EIB_TransactionError(Sender, IB_Message(Msg));
}

template <class T>
bool Contains(const std::vector<T*>& List, const T* Item) {
  // Compares addresses and does not touch Item, so it can be asked about an object that a handler
  // may already have destroyed.
  return std::find(List.begin(), List.end(), Item) != List.end();
}

template <class T>
T* EntryAt(const std::vector<T*>& List, int32_t Index) {
  return Index >= 0 && Index < static_cast<int32_t>(List.size()) ? List[static_cast<size_t>(Index)]
                                                                 : nullptr;
}

// Shows an error through the application's handler (inside a catch block).
void ShowHandled(TObject* Sender) {
  if (Application() != nullptr) {
    Application()->HandleException(Sender);
  }
}

}  // namespace

AnsiString TransactionStateText(TIB_TransactionState State) {
  switch (State) {
    case tsNone: return "State=None";
    case tsInactivePending: return "State=InactivePending";
    case tsInactive: return "State=Inactive";
    case tsActivePending: return "State=ActivePending";
    case tsActive: return "State=Active";
    case tsCommitRetainingPending: return "State=CommitRetainingPending";
    case tsCommitPending: return "State=CommitPending";
    case tsCommitRefreshPending: return "State=CommitRefreshPending";
    case tsRollbackRetainingPending: return "State=RollbackRetainingPending";
    case tsRollbackPending: return "State=RollbackPending";
    case tsRollbackRefreshPending: return "State=RollbackRefreshPending";
    default: return "State=Unknown";
  }
}

void TIB_TimeoutProps::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TIB_TimeoutProps*>(Source);
  if (s == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  AllowCheckOAT = s->AllowCheckOAT;
  Attempt = s->Attempt;
  AttemptTicks = s->AttemptTicks;
  AttemptRetry = s->AttemptRetry;
  NextAttempt = s->NextAttempt;
  AttemptMaxRows = s->AttemptMaxRows;
  PromptUser = s->PromptUser;
  PromptUserDuration = s->PromptUserDuration;
  PromptUserRetry = s->PromptUserRetry;
  NextPromptUser = s->NextPromptUser;
  ForceClosed = s->ForceClosed;
}

// --- Construction --------------------------------------------------------------------------

namespace {

// A connection that holds Tr as its default is told of its going: components of one
// owner have no free-notification link, and an owner frees what it owns without telling
// the siblings, so the connection would keep a dangling pointer.
void ForgetAsDefaultTransaction(TIB_Transaction* Tr) {
  std::vector<TIB_Connection*> connections;
  for (int32_t i = 0; i < Tr->Get_ConnectionCount(); ++i) {
    if (TIB_Connection* c = Tr->GetConnection(i)) connections.push_back(c);
  }
  if (TIB_Session* session = Tr->AssignedSession()) {
    for (TIB_Connection* c : session->ConnectionList()) connections.push_back(c);
  }
  for (TIB_Connection* c : connections) {
    if (c->DefaultTransaction() == Tr) c->Notification(Tr, opRemove);
  }
}

}  // namespace

TIB_Transaction::TIB_Transaction(TComponent* Owner)
    : TIB_Component(Owner),
      confirm_cancel_prompt_(std::make_unique<TIB_StringList>()),
      confirm_close_prompt_(std::make_unique<TIB_StringList>()),
      timeout_props_(std::make_unique<TIB_TimeoutProps>()),
      dml_cache_(std::make_unique<TIB_TransactionDMLCache>(this)) {}

// The order matters: Destroying silences Fire and lets Close swallow its errors, Close ends the
// work while connections and links are still there, and the session is left last.
// ForgetAsDefaultTransaction must run before the connections and the session go, as it finds the
// connections through them.
TIB_Transaction::~TIB_Transaction() {
  // No Before or After handler fires from here on.
  Destroying();
  if (GetStarted() || explicit_ || HasPendingWork()) {
    try {
      Close();
    } catch (const std::exception&) {
      // Going anyway.
    }
  }
  if (GetStarted()) {
    // A rollback the server refused: the handle is given up with the component.
    tr_handle_ = 0;
  }
  // A link normally leaves the list through its own SetIB_Transaction. When the size has not
  // changed, the link did not remove itself and is erased here, so the loop cannot run for ever.
  while (!links_.empty()) {
    const size_t before = links_.size();
    links_.front()->SetIB_Transaction(nullptr);
    if (links_.size() == before) {
      BeforeLinkRemoval();
      links_.erase(links_.begin());
    }
  }
  ForgetAsDefaultTransaction(this);
  RemoveAllConnections();
  SetIB_Session(nullptr);
}

void TIB_Transaction::SetIB_Session(TIB_Session* Value) {
  if (Value == session_) {
    return;
  }
  // Done before the base class changes session_: the old session must not keep this transaction as
  // focused or listed. Internal transactions are in no session list.
  if (session_ != nullptr && !internal_) {
    if (session_->FocusedTransaction() == this) {
      session_->SetFocusedTransaction(nullptr);
    }
    RemoveFromComponentList(session_->TransactionList(), this);
  }
  TIB_Component::SetIB_Session(Value);
  if (session_ != nullptr && !internal_) {
    session_->TransactionList().push_back(this);
  }
}

// --- Focus and properties -------------------------------------------------------------------

void TIB_Transaction::SetAnnounceFocus(bool Value) {
  if (Value == announce_focus_) {
    return;
  }
  announce_focus_ = Value;
  if (Value) {
    SetFocus();
  }
}

void TIB_Transaction::SetFocus() { GetIB_Session()->SetFocusedTransaction(this); }

void TIB_Transaction::DoGainFocus() {
  if (!ComponentState().Contains(csReading)) Fire(OnGainFocus);
}

void TIB_Transaction::DoLoseFocus() {
  if (!ComponentState().Contains(csReading)) Fire(OnLoseFocus);
}

void TIB_Transaction::Fire(const TIB_TransactionEvent& Event) {
  if (Event && !IsDestroying()) {
    Event(this);
  }
}

void TIB_Transaction::SetAutoCommit(bool Value) {
  if (Value == auto_commit_) {
    return;
  }
  auto_commit_ = Value;
  // Not a no-op: SetState tests AutoCommit first. When it has just been turned on and the state is
  // tsActive, the changes waiting in an implicit transaction are committed by SavePoint, unless
  // the server commits by itself.
  SetState(state_);
}

void TIB_Transaction::SetServerAutoCommit(bool Value) {
  if (Value == server_auto_commit_) {
    return;
  }
  // The flag becomes part of the parameter block in API_Start, so the running server transaction
  // has to end. Turning it on commits the work; turning it off leaves the outcome to Close, which
  // commits an implicit AutoCommit transaction and otherwise rolls back.
  if (GetStarted() && Value) {
    Commit();
  }
  Close();
  server_auto_commit_ = Value;
}

// The read-only, isolation, record-version and lock-wait settings go into the parameter block of
// API_Start and cannot change in a running transaction. CheckOAT first tries to end one that is
// idle and past its limit; if that works, the change goes through without an error.
void TIB_Transaction::CheckNotStarted(TIB_Msg Msg) {
  CheckOAT();
  if (GetStarted()) {
    RaiseTransactionError(this, Msg);
  }
}

void TIB_Transaction::SetReadOnly(bool Value) {
  if (Value == read_only_) return;
  CheckNotStarted(TIB_Msg::CannotChangeReadOnly);
  read_only_ = Value;
}

void TIB_Transaction::SetIsolation(TIB_Isolation Value) {
  if (Value == isolation_) return;
  CheckNotStarted(TIB_Msg::CannotChangeIsolation);
  isolation_ = Value;
}

void TIB_Transaction::SetRecVersion(bool Value) {
  if (Value == rec_version_) return;
  CheckNotStarted(TIB_Msg::CannotChangeRecVersion);
  rec_version_ = Value;
}

void TIB_Transaction::SetLockWait(bool Value) {
  if (Value == lock_wait_) return;
  CheckNotStarted(TIB_Msg::CannotChangeLockWait);
  lock_wait_ = Value;
}

void TIB_Transaction::SetConfirmCancelPrompt(const TStrings* Value) {
  confirm_cancel_prompt_->Assign(const_cast<TStrings*>(Value));
}

void TIB_Transaction::SetConfirmClosePrompt(const TStrings* Value) {
  confirm_close_prompt_->Assign(const_cast<TStrings*>(Value));
}

bool TIB_Transaction::WantsSessionTimer() {
  // A started transaction needs the timer for its time-outs; API_Start, API_Commit and
  // API_Rollback call UpdateTimerList when this answer may have changed.
  return GetStarted() || TIB_Component::WantsSessionTimer();
}

// --- State -----------------------------------------------------------------------------------

bool TIB_Transaction::HasPendingWork() const {
  // The counts come first because cached updates or rows in edit are work even when the server has
  // no transaction yet.
  if (post_pending_ > 0 || cached_pending_ > 0) {
    return true;
  }
  switch (state_) {
    case tsActivePending:
    case tsActive:
    case tsSavePointPending:
    case tsCommitRetainingPending:
    case tsCommitPending:
    case tsCommitRefreshPending:
    case tsRollbackRetainingPending:
    case tsRollbackPending:
    case tsRollbackRefreshPending:
      return true;
    default:
      return false;
  }
}

double TIB_Transaction::GetTimeActive() const { return GetStarted() ? Now() - start_time_ : 0.0; }

void TIB_Transaction::SetState(TIB_TransactionState NewState) {
  // tsActive is not stored here: SavePoint commits retaining, and its own SetState passes through
  // tsSavePointPending, which does not meet this test again. With server_auto_commit_ the server
  // commits by itself, so nothing is left to do.
  if (GetAutoCommit() && NewState == tsActive && !explicit_) {
    // An implicit AutoCommit transaction commits every change at once.
    if (!server_auto_commit_) {
      SavePoint();
    }
    return;
  }
  if (NewState == state_) {
    return;
  }
  state_ = NewState;
  DoStateChanged();
}

void TIB_Transaction::ResetState(bool AllowNone) {
  // Turns a passing state into a resting one. After a commit tsCommitPending becomes tsNone; after
  // a save point with the server transaction still there tsSavePointPending becomes tsInactive.
  // tsActive is left as it is.
  TIB_TransactionState s = state_;
  switch (s) {
    case tsSavePointPending:
    case tsLosePointPending:
    case tsCommitRetainingPending:
    case tsRollbackRetainingPending:
      s = GetStarted() ? tsInactive : tsNone;
      break;
    case tsInactivePending:
    case tsCommitPending:
    case tsCommitRefreshPending:
    case tsRollbackPending:
    case tsRollbackRefreshPending:
      s = tsNone;
      break;
    default:
      break;
  }
  // Open edits or cached updates outlive the end of the server transaction: with cached_pending_
  // at 3, a commit that would rest at tsNone rests at tsActivePending.
  if (post_pending_ > 0 || cached_pending_ > 0) {
    if (s == tsNone || s == tsInactive) s = tsActivePending;
  } else if (GetStarted() && s == tsNone) {
    s = tsInactive;
  }
  if (!AllowNone && s == tsNone) {
    s = tsInactive;
  }
  SetState(s);
}

void TIB_Transaction::UpdateStateFromCounts() {
  // Only the resting states are raised, and only tsActivePending falls back. A transaction in
  // tsActive keeps that state when the counts reach 0, since its changes already went to the
  // server and await a commit.
  if ((post_pending_ > 0 || cached_pending_ > 0) && (state_ == tsNone || state_ == tsInactive)) {
    SetState(tsActivePending);
    DoStateChanged();
  } else if (post_pending_ == 0 && cached_pending_ == 0 && state_ == tsActivePending) {
    SetState(tsInactive);
    DoStateChanged();
  }
}

void TIB_Transaction::AdjustPostPendingCount(int32_t Delta) {
  post_pending_ = CheckedAdd(post_pending_, Delta);
  UpdateStateFromCounts();
}

void TIB_Transaction::AdjustCachedUpdatesPendingCount(int32_t Delta) {
  cached_pending_ = CheckedAdd(cached_pending_, Delta);
  UpdateStateFromCounts();
}

void TIB_Transaction::AdjustOpenCursorCount(int32_t Delta) {
  // Cursor and row-lock counts do not touch the state. A value other than 0 keeps CheckOAT from
  // ending the server transaction, so each increase needs its matching decrease.
  open_cursors_ = CheckedAdd(open_cursors_, Delta);
}

void TIB_Transaction::AdjustRowLockCount(int32_t Delta) {
  row_locks_ = CheckedAdd(row_locks_, Delta);
}

void TIB_Transaction::Activate() {
  switch (state_) {
    case tsNone:
    case tsInactive:
    case tsActivePending:
      SetState(tsActive);
      DoStateChanged();
      break;
    case tsActive:
      // Not redundant: for an implicit AutoCommit transaction this SetState commits the next
      // change through SavePoint; in other cases the equal state makes it do nothing.
      SetState(tsActive);
      break;
    case tsSavePointPending:
    case tsCommitRetainingPending:
    case tsCommitPending:
    case tsCommitRefreshPending:
    case tsRollbackRetainingPending:
    case tsRollbackPending:
    case tsRollbackRefreshPending:
      // A statement run while the transaction ends.
      break;
    default:
      // tsInactivePending, for one, ends here: a statement cannot make a transaction active before
      // its start is complete.
      RaiseTransactionError(this, TIB_Msg::InvalidTransactionState);
  }
  // New work lifts the block that a failed commit put on CheckOAT.
  timeout_props_->DisableCheckOATFromError = false;
}

// --- Public operations -----------------------------------------------------------------------

void TIB_Transaction::StartTransaction() {
  if (explicit_) {
    RaiseTransactionError(this, TIB_Msg::TransactionStarted);
  }
  if (server_auto_commit_) {
    RaiseTransactionError(this, TIB_Msg::ExplicitWithServerAutoCommit);
  }
  // No server call is made yet; EnsureStarted does that later. From now on SetState stores
  // tsActive instead of committing each change, and Close rolls back instead of committing.
  explicit_ = true;
  DoStateChanged();
}

void TIB_Transaction::Commit() {
  if (GetStarted() || explicit_ || HasPendingWork()) {
    TIB_BusyBracket busy(*this, false);
    SysCommit(false);
  } else {
    DoStateChanged();
  }
}

void TIB_Transaction::CommitRetaining() {
  if (GetStarted() || explicit_ || HasPendingWork()) {
    TIB_BusyBracket busy(*this, false);
    SysCommitRetaining(false);
  } else {
    DoStateChanged();
  }
}

void TIB_Transaction::SavePoint() {
  // Unlike CommitRetaining this asks for a started server transaction: without one there is
  // nothing on the server to keep, and a save point does not post rows in edit.
  if (GetStarted()) {
    TIB_BusyBracket busy(*this, false);
    SysCommitRetaining(true);
  } else {
    DoStateChanged();
  }
}

void TIB_Transaction::LosePoint() {
  if (GetStarted()) {
    TIB_BusyBracket busy(*this, false);
    SysRollbackRetaining(true);
  } else {
    DoStateChanged();
  }
}

void TIB_Transaction::Rollback() {
  if (GetStarted() || explicit_ || HasPendingWork()) {
    TIB_BusyBracket busy(*this, false);
    SysRollback(false);
  } else {
    DoStateChanged();
  }
}

void TIB_Transaction::RollbackRetaining() {
  if (GetStarted() || explicit_ || HasPendingWork()) {
    TIB_BusyBracket busy(*this, false);
    SysRollbackRetaining(false);
  } else {
    DoStateChanged();
  }
}

void TIB_Transaction::Close() {
  if (!(GetStarted() || explicit_ || HasPendingWork())) {
    return;
  }
  TIB_BusyBracket busy(*this, false);
  // An event handler or a link may call Close again while it runs; the nested call skips the
  // ending and just clears explicit_. DatasetEndPass also reads closing_ and then closes each
  // dataset it meets in its first pass.
  if (!closing_) {
    closing_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{closing_};
    try {
      if (GetAutoCommit() && !connection_lost_ && !explicit_) {
        try {
          SysCommit(false);
        } catch (...) {
          // A commit that fails is reported, and the work stays in the transaction so
          // that it can be committed again or rolled back on purpose. Only a
          // transaction whose connection is gone, or one being destroyed, is rolled
          // back here (on a lost connection without a server call).
          if (connection_lost_ || IsDestroying() || ConnectionGoing()) {
            // Kept so that the caller gets the commit's error even though the rollback after it
            // succeeds. If SysRollback throws too, its error goes out instead.
            const std::exception_ptr commit_error = std::current_exception();
            if (GetStarted() || explicit_ || HasPendingWork()) {
              SysRollback(false);
            }
            std::rethrow_exception(commit_error);
          }
          throw;
        }
      } else {
        SysRollback(false);
      }
    } catch (...) {
      // Nobody is left to tell while this transaction or one of its connections is
      // being destroyed.
      if (!IsDestroying() && !ConnectionGoing()) {
        throw;
      }
    }
  }
  explicit_ = false;
}

bool TIB_Transaction::ConnectionGoing() const {
  for (int32_t i = 0; i < Get_ConnectionCount(); ++i) {
    TIB_Connection* c = GetConnection(i);
    if (c != nullptr && c->ComponentState().Contains(csDestroying)) {
      return true;
    }
  }
  return false;
}

void TIB_Transaction::SetStarted(bool Value) {
  if (Value == GetStarted()) {
    return;
  }
  if (Value) {
    EnsureStarted();
  } else {
    Close();
  }
}

// --- Starting -----------------------------------------------------------------------------------

bool TIB_Transaction::EnsureStarted() {
  if (GetStarted()) {
    return true;
  }
  // While components are being loaded the connections may not be set yet. The wish is recorded as
  // tsInactivePending and false is returned; nothing is started.
  if (ComponentState().Contains(csReading) || ComponentState().Contains(csLoading)) {
    SetState(tsInactivePending);
    return false;
  }
  SysBeforeStart();
  // SysBeforeStart reports an aborted start by leaving tsNone behind, and its handlers may have
  // started the transaction themselves; in either case API_Start is skipped.
  if (!GetStarted() && state_ != tsNone) {
    API_Start();
    SysAfterStart();
    DoStateChanged();
  }
  return GetStarted();
}

void TIB_Transaction::SysBeforeStart() {
  if (state_ == tsNone) {
    SetState(tsInactivePending);
  }
  try {
    Fire(BeforeStart);
    ProcessLinkEvent(tetBeforeStart);
    const std::vector<TIB_ConnectionLink*> links = connection_links_;
    for (TIB_ConnectionLink* link : links) {
      TIB_Connection* c = link->IB_Connection();
      if (c == nullptr || !Contains(connection_links_, link)) {
        continue;
      }
      // A connection on its way out takes no new writing transaction; a read-only one is still let
      // through to Connect. The short-circuit keeps Connect from being called in the refused case.
      const bool ending = c->Status() == cstDisconnectPending || c->Status() == cstDropPending;
      if ((ending && !read_only_) || !c->Connect(false)) {
        SysStartAborted();
      }
    }
  } catch (...) {
    SysStartAborted();
    throw;
  }
}

void TIB_Transaction::SysStartAborted() {
  ResetState(true);
  DoStateChanged();
}

void TIB_Transaction::SysAfterStart() {
  // A state such as tsActivePending, from rows edited before the start, is kept. Links hear of the
  // start before the AfterStart handler, the reverse of SysBeforeStart; SysBeforeEnd and
  // SysAfterEnd mirror each other in the same way.
  SetState(state_ == tsInactivePending ? tsInactive : state_);
  ProcessLinkEvent(tetAfterStart);
  Fire(AfterStart);
}

void TIB_Transaction::DoCustomizeTPB(TIB_Connection* AConnection, int32_t& BufInd, char* Buffer) {
  if (!OnCustomizeTPB) {
    return;
  }
  // The handler writes its items from BufInd on and moves BufInd past them: from 5, two more bytes
  // make it 7, and that becomes the length sent. An index moved backwards or beyond tpb_size_ is
  // refused.
  const int32_t before = BufInd;
  OnCustomizeTPB(this, AConnection, BufInd, Buffer);
  if (BufInd < before || BufInd > tpb_size_) {
    // Items past the buffer's end would have overrun it: refused, not sent.
    throw EIB_TransactionError(this, Format(IB_Message(TIB_Msg::BufferOverrun),
                                            {"TPB", IntToStr(tpb_size_), IntToStr(BufInd)}));
  }
}

void TIB_Transaction::API_Start() {
  TIB_Session* session = GetIB_Session();
  if (connection_links_.empty() && session->AllowDefaultConnection()) {
    AddConnection(session->DefaultConnection());
  }
  if (connection_links_.empty()) {
    RaiseTransactionError(this, TIB_Msg::TransactionNoConnection);
  }
  bool read_only_database = false;
  for (int32_t i = 0; i < Get_ConnectionCount(); ++i) {
    TIB_Connection* c = GetConnection(i);
    // All connections must be open before the start, as the client takes their handles together.
    // One that does not open ends the method without an error, and the caller finds out from
    // GetStarted.
    c->SetConnected(true);
    if (!c->GetConnected()) {
      return;
    }
    if (!read_only_database) {
      read_only_database = c->LoadedCharacteristics().dbRead_Only != 0;
    }
  }
  if (GetStarted()) {
    return;
  }
  // The parameter blocks are on the stack for the usual size and one or two connections.
  const auto size = static_cast<size_t>(std::max<int16_t>(tpb_size_, 16));
  // The fixed items take at most 6 bytes (version, access, two for read committed, wait mode,
  // autocommit), so the floor of 16 holds them even when tpb_size_ is set lower.
  TScratchBuffer<1024> common_buffer(size);
  char* const common = common_buffer.chars();
  int32_t ind = 0;
  common[ind++] = static_cast<char>(isc_tpb_version3);
  common[ind++] =
      static_cast<char>(read_only_ || read_only_database ? isc_tpb_read : isc_tpb_write);
  switch (isolation_) {
    case tiConcurrency:
      common[ind++] = static_cast<char>(isc_tpb_concurrency);
      break;
    case tiConsistency:
      common[ind++] = static_cast<char>(isc_tpb_consistency);
      break;
    case tiCommitted:
      common[ind++] = static_cast<char>(isc_tpb_read_committed);
      common[ind++] =
          static_cast<char>(rec_version_ ? isc_tpb_rec_version : isc_tpb_no_rec_version);
      break;
  }
  common[ind++] = static_cast<char>(lock_wait_ ? isc_tpb_wait : isc_tpb_nowait);
  if (server_auto_commit_) {
    common[ind++] = static_cast<char>(isc_tpb_autocommit);
  }
  const int32_t count = Get_ConnectionCount();
  // With several connections the handler is first asked with a null connection, for items that all
  // of them share. The loop below then asks once for each connection, also when there is just one.
  if (count >= 2) {
    DoCustomizeTPB(nullptr, ind, common);
  }
  // One block holds every connection's copy of the parameter block.
  ISC_TEB few_tebs[2] = {};
  std::vector<ISC_TEB> more_tebs;
  ISC_TEB* tebs = few_tebs;
  if (count > 2) {
    more_tebs.resize(static_cast<size_t>(count));
    tebs = more_tebs.data();
  }
  // Each connection has a slice of size bytes: with 3 connections and size 16 the block has 48
  // bytes and the third slice begins at 32. The slices and tebs must live until isc_start_multiple
  // returns, as the call gets pointers to them.
  TScratchBuffer<2048> block_buffer(static_cast<size_t>(count) * size);
  char* const block = block_buffer.chars();
  for (int32_t i = 0; i < count; ++i) {
    char* buffer = block + static_cast<size_t>(i) * size;
    std::copy(common, common + ind, buffer);
    int32_t len = ind;
    DoCustomizeTPB(GetConnection(i), len, buffer);
    tebs[static_cast<size_t>(i)].db_ptr = GetConnection(i)->GetDbHandlePtr();
    tebs[static_cast<size_t>(i)].tpb_len = len;
    tebs[static_cast<size_t>(i)].tpb_ptr = buffer;
  }
  session->SetLastResult(kConnLost);
  const uint32_t first = GetTickCount();
  ISC_STATUS result = kConnLost;
  // Repeats while the answer is kConnLost and no more than kStartRetryMs have gone by. The
  // unsigned difference of tick counts stays right when the counter wraps to 0.
  do {
    if (ClientCallTable.isc_start_multiple == nullptr) {
      throw EIB_Error(IB_Message(TIB_Msg::ClientNotInstalled));
    }
    result = CallClient(ClientCallTable.isc_start_multiple, session->StatusVector(), &tr_handle_,
                        static_cast<short>(count), static_cast<void*>(tebs));
    session->SetLastResult(result);
  } while (result == kConnLost && GetTickCount() - first <= kStartRetryMs);
  if (result != 0) {
    session->HandleException(this);
  }
  if (GetStarted()) {
    timeout_props_->DisableCheckOATFromError = false;
    // Both marks restart with the transaction. The session timer then raises them: with Attempt 10
    // and AttemptRetry 5 the tries come once the age passes 10, 15, 20 units and so on.
    timeout_props_->NextAttempt = timeout_props_->Attempt;
    timeout_props_->NextPromptUser = static_cast<uint16_t>(timeout_props_->PromptUser & 0xFFFF);
    start_time_ = Now();
    connection_lost_ = false;
    session->UpdateTimerList(this);
  }
}

// --- Connections ---------------------------------------------------------------------------------

TIB_Connection* TIB_Transaction::GetConnection(int32_t Index) const {
  TIB_ConnectionLink* link = EntryAt(connection_links_, Index);
  return link != nullptr ? link->IB_Connection() : nullptr;
}

int32_t TIB_Transaction::IndexOfConnection(TIB_Connection* AConnection) const {
  for (size_t i = 0; i < connection_links_.size(); ++i) {
    if (connection_links_[i]->IB_Connection() == AConnection) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void TIB_Transaction::AddConnection(TIB_Connection* AConnection) {
  if (AConnection == nullptr || IndexOfConnection(AConnection) >= 0) {
    return;
  }
  // The handler is in place before the assignment, so a cetBeforeAssignment raised by it already
  // reaches Close, and a running transaction ends before its set of connections grows.
  auto* link = new TIB_ConnectionLink(this);
  link->OnProcessEvent = [this](TIB_ConnectionLink* Link, TIB_ConnectionEventType Event) {
    ConnectionLinkEvent(Link, Event);
  };
  link->SetIB_Connection(AConnection);
  connection_links_.push_back(link);
  AConnection->AddTransaction(this);
}

void TIB_Transaction::RemoveConnection(TIB_Connection* AConnection) {
  const int32_t index = AConnection != nullptr ? IndexOfConnection(AConnection) : -1;
  if (index < 0) {
    return;
  }
  TIB_ConnectionLink* link = connection_links_[static_cast<size_t>(index)];
  // Done while the link is still listed: its event leads to Close, which needs the connection to
  // end the server transaction. After that the link is unlisted and freed, and the connection
  // forgets the transaction.
  link->SetIB_Connection(nullptr);
  RemoveFromComponentList(connection_links_, link);
  delete link;
  AConnection->RemoveTransaction(this);
}

void TIB_Transaction::RemoveAllConnections() {
  while (!connection_links_.empty()) {
    const size_t before = connection_links_.size();
    TIB_ConnectionLink* last = connection_links_.back();
    if (last->IB_Connection() != nullptr) {
      RemoveConnection(last->IB_Connection());
    }
    if (connection_links_.size() == before) {
      RemoveFromComponentList(connection_links_, last);
      delete last;
    }
  }
}

void TIB_Transaction::ConnectionLinkEvent(TIB_ConnectionLink*, TIB_ConnectionEventType Event) {
  if (Event == cetBeforeAssignment) {
    Close();
  }
}

void TIB_Transaction::SetConnectionAt(int32_t Position, TIB_Connection* Value) {
  // A connection already in one of the first three places is left where it is. Otherwise the one
  // at Position goes first; an empty Position gives nullptr, which RemoveConnection ignores, and
  // AddConnection appends Value at the end of the list.
  if (Value == nullptr ||
      (Value != GetConnection(0) && Value != GetConnection(1) && Value != GetConnection(2))) {
    RemoveConnection(GetConnection(Position));
    if (Value != nullptr) {
      AddConnection(Value);
    }
  }
}

// --- Statements, datasets and links ---------------------------------------------------------------

void TIB_Transaction::AddStatement(TIB_Component* Statement) {
  if (Statement != nullptr && !Contains(statements_, Statement)) statements_.push_back(Statement);
}

void TIB_Transaction::RemoveStatement(TIB_Component* Statement) {
  RemoveFromComponentList(statements_, Statement);
}

TIB_Component* TIB_Transaction::GetStatement(int32_t Index) const {
  return EntryAt(statements_, Index);
}

void TIB_Transaction::AddDataset(IB_TransactionDataset* Dataset) {
  if (Dataset != nullptr && !Contains(datasets_, Dataset)) datasets_.push_back(Dataset);
}

void TIB_Transaction::RemoveDataset(IB_TransactionDataset* Dataset) {
  RemoveFromComponentList(datasets_, Dataset);
}

IB_TransactionDataset* TIB_Transaction::GetDataset(int32_t Index) const {
  return EntryAt(datasets_, Index);
}

void TIB_Transaction::AddTransactionLink(TIB_TransactionLink* Link) {
  // New links must go to the end: ProcessLinkEvent relies on the links it began with staying the
  // first ones.
  if (Link != nullptr && !Contains(links_, Link)) links_.push_back(Link);
}

void TIB_Transaction::RemoveTransactionLink(TIB_TransactionLink* Link) {
  const auto it = std::find(links_.begin(), links_.end(), Link);
  if (it == links_.end()) return;
  // Before the erase, so that events in progress can still copy the list as they knew it.
  BeforeLinkRemoval();
  links_.erase(it);
}

// An event is handed round the links the list held when it started, less those that
// leave meanwhile; links that join meanwhile are not sent it. Links only join at the end
// of the list, so until one leaves the event's links are the first ones of the list as it
// stands, read in place. The first removal during an event copies them for the rest of it
// (BeforeLinkRemoval); from then on each is sent the event only while still in the list.
struct TIB_Transaction::LinkEventPass {
  LinkEventPass* outer;
  size_t count;  // the links the list held when the event started
  bool copied = false;
  std::vector<TIB_TransactionLink*> links;  // those links, once one has left
};

void TIB_Transaction::BeforeLinkRemoval() {
  // Nested events may have begun with different counts, so each pass copies its own first links. A
  // pass already copied is left alone: later removals are found by the Contains test in
  // ProcessLinkEvent.
  for (LinkEventPass* pass = link_event_passes_; pass != nullptr; pass = pass->outer) {
    if (pass->copied) continue;
    pass->links.assign(links_.begin(), links_.begin() + static_cast<std::ptrdiff_t>(pass->count));
    pass->copied = true;
  }
}

void TIB_Transaction::ProcessLinkEvent(uint8_t Code) {
  // A link whose owner takes no event of this code is not sent it.
  const uint64_t bit = Code < 64 ? uint64_t{1} << Code : 0;
  // Links joining during the event lie beyond pass.count. Done unlinks the pass on every way out,
  // a throwing handler included; otherwise the list head would point into a stack frame that is
  // gone.
  LinkEventPass pass{link_event_passes_, links_.size()};
  link_event_passes_ = &pass;
  struct Done {
    TIB_Transaction* tr;
    LinkEventPass* pass;
    ~Done() { tr->link_event_passes_ = pass->outer; }
  } done{this, &pass};
  for (size_t i = 0; i < pass.count; ++i) {
    TIB_TransactionLink* link;
    // With links A, B, C, when A's handler removes B, the copy still holds C at index 2 and B
    // fails the Contains test. The list itself, now A, C, would have no entry at 2.
    if (!pass.copied) {
      link = links_[i];
    } else {
      link = pass.links[i];
      if (!Contains(links_, link)) continue;
    }
    if (bit != 0 && (link->EventsTaken() & bit) == 0) continue;
    link->ProcessEvent(Code);
  }
}

// --- Ending ------------------------------------------------------------------------------------------

void TIB_Transaction::SysBeforeEnd() {
  Fire(BeforeEnd);
  ProcessLinkEvent(tetBeforeEnd);
}

void TIB_Transaction::SysAfterEnd() {
  ProcessLinkEvent(tetAfterEnd);
  Fire(AfterEnd);
}

void TIB_Transaction::SysCommit(bool Refresh) {
  // False from the first half means nothing to commit or an ending already under way, so the
  // second half and its events must not run.
  if (SysCommitBegin(Refresh)) {
    SysCommitEnd(Refresh);
  }
}

void TIB_Transaction::SysRollback(bool Refresh) {
  if (SysRollbackBegin(Refresh)) {
    SysRollbackEnd(Refresh);
  }
}

bool TIB_Transaction::SysCommitBegin(bool Refresh) {
  if (!(GetStarted() || explicit_ || HasPendingWork())) {
    return false;
  }
  // A Commit or Rollback called from a handler of this ending stops here instead of ending the
  // transaction twice.
  if (state_ == tsCommitPending || state_ == tsCommitRefreshPending ||
      state_ == tsRollbackPending || state_ == tsRollbackRefreshPending) {
    return false;
  }
  const TIB_TransactionState old = state_;
  SetState(Refresh ? tsCommitRefreshPending : tsCommitPending);
  try {
    SysBeforeEnd();
    Fire(BeforeCommit);
    ProcessLinkEvent(tetBeforeCommit);
    // A commit tried by the time-out handling leaves alone the rows the user is editing;
    // DatasetEndPass likewise skips its SysPost.
    if (!attempt_commit_) {
      PostAllDatasets();
    }
    // Datasets come before the server commit because rows still to be fetched are lost with their
    // cursors once the transaction ends.
    DatasetEndPass(true, true, Refresh);
    if (GetStarted()) {
      API_Commit();
    }
    try {
      FlushDMLCache(true);
    } catch (const std::exception&) {
      // Announcing is a courtesy to other datasets; the commit stands.
    }
  } catch (...) {
    // Reached when a handler, a post or the server refused: the former state returns, no
    // after-commit event fires and the caller gets the error.
    SetState(old);
    throw;
  }
  return true;
}

void TIB_Transaction::SysCommitEnd(bool Refresh) { SysEndFinish(true, Refresh); }

void TIB_Transaction::SysRollbackEnd(bool Refresh) { SysEndFinish(false, Refresh); }

// The end of a commit and of a rollback differ only in their events.
void TIB_Transaction::SysEndFinish(bool Commit, bool Refresh) {
  DatasetEndPass(false, Commit, Refresh);
  std::exception_ptr error;
  // An error from a link is held back until the state is reset and the handlers are told, since
  // the transaction has already ended by now; then it is thrown on.
  try {
    ProcessLinkEvent(Commit ? tetAfterCommit : tetAfterRollback);
  } catch (...) {
    error = std::current_exception();
  }
  ResetState(true);
  if (!Refresh) {
    explicit_ = false;
  }
  Fire(Commit ? AfterCommit : AfterRollback);
  SysAfterEnd();
  DoStateChanged();
  if (error) {
    std::rethrow_exception(error);
  }
}

bool TIB_Transaction::SysRollbackBegin(bool Refresh) {
  if (!(GetStarted() || explicit_ || HasPendingWork())) {
    return false;
  }
  if (state_ == tsCommitPending || state_ == tsCommitRefreshPending ||
      state_ == tsRollbackPending || state_ == tsRollbackRefreshPending) {
    return false;
  }
  const TIB_TransactionState old = state_;
  SetState(Refresh ? tsRollbackRefreshPending : tsRollbackPending);
  try {
    SysBeforeEnd();
    Fire(BeforeRollback);
    ProcessLinkEvent(tetBeforeRollback);
    DatasetEndPass(true, false, Refresh);
    if (GetStarted()) {
      API_Rollback();
    }
    try {
      FlushDMLCache(false);
    } catch (const std::exception&) {
    }
  } catch (...) {
    SetState(old);
    throw;
  }
  return true;
}


void TIB_Transaction::SysCommitRetaining(bool IsSavePoint) { SysEndRetaining(true, IsSavePoint); }

void TIB_Transaction::SysRollbackRetaining(bool IsLosePoint) { SysEndRetaining(false, IsLosePoint); }

// Commit retaining and rollback retaining, and the save and lose points made of them,
// differ only in their events, their dataset pass and their client calls.
void TIB_Transaction::SysEndRetaining(bool Commit, bool IsPoint) {
  if (!(GetStarted() || explicit_ || HasPendingWork())) {
    return;
  }
  const TIB_TransactionState point_state = Commit ? tsSavePointPending : tsLosePointPending;
  const TIB_TransactionState retaining_state = Commit ? tsCommitRetainingPending : tsRollbackRetainingPending;
  const TIB_TransactionState old = state_;
  SetState(IsPoint ? point_state : retaining_state);
  bool hard_end = false;
  try {
    if (IsPoint) {
      Fire(Commit ? BeforeSavePoint : BeforeLosePoint);
    } else {
      Fire(Commit ? BeforeCommitRetaining : BeforeRollbackRetaining);
      ProcessLinkEvent(Commit ? tetBeforeCommitRetaining : tetBeforeRollbackRetaining);
      if (Commit) {
        PostAllDatasets();
      } else {
        CancelAllDatasets();
      }
    }
    // A handler may have ended the transaction or changed its state in another way; the client
    // calls are then skipped and just the closing events follow.
    if (state_ == point_state || state_ == retaining_state) {
      if (GetStarted()) {
        // Retaining keeps the server transaction, which open cursors, an isolation other than read
        // committed or an explicit point need, and which a young one may keep. With AllowCheckOAT
        // at 884 the limit is 884 / 88400 = 0.01 day, about 14 minutes; a hard end needs an age
        // above that.
        if (open_cursors_ != 0 || isolation_ != tiCommitted || (IsPoint && explicit_) ||
            GetTimeActive() <= timeout_props_->AllowCheckOAT / IB_TimeoutUnitsPerDay) {
          if (Commit) {
            API_CommitRetaining();
          } else {
            API_RollbackRetaining();
          }
        } else {
          // An idle read-committed transaction older than AllowCheckOAT ends on the
          // server, so that the server's oldest active transaction can advance.
          if (Commit) {
            API_Commit();
          } else {
            // The rows the datasets posted are gone as after any retaining rollback:
            // the changed datasets are refreshed so that they do not go on showing them.
            API_Rollback();
            RefreshAfterRetainedRollback(false, true);
          }
          hard_end = true;
        }
      }
      // The count must fall with each cleared mark, since a count left above 0 would keep CheckOAT
      // from ending the idle transaction.
      if (IsPoint && row_locks_ > 0) {
        for (IB_TransactionDataset* d : std::vector<IB_TransactionDataset*>(datasets_)) {
          if (d->RowLocked()) {
            d->ClearRowLock();
            AdjustRowLockCount(-1);
          }
        }
      }
      try {
        FlushDMLCache(Commit);
      } catch (const std::exception&) {
      }
    }
  } catch (...) {
    // Set directly and not by SetState: for an implicit AutoCommit transaction whose former state
    // was tsActive, SetState would start another save point from within the failed one.
    state_ = old;
    DoStateChanged();
    throw;
  }
  std::exception_ptr error;
  try {
    ProcessLinkEvent(IsPoint ? (Commit ? tetAfterSavePoint : tetAfterLosePoint)
                             : (Commit ? tetAfterCommitRetaining : tetAfterRollbackRetaining));
  } catch (...) {
    error = std::current_exception();
  }
  ResetState(true);
  if (IsPoint) {
    Fire(Commit ? AfterSavePoint : AfterLosePoint);
  } else {
    // A retaining commit or rollback ends an explicit transaction; a point leaves it explicit.
    explicit_ = false;
    Fire(Commit ? AfterCommitRetaining : AfterRollbackRetaining);
  }
  if (hard_end) {
    SysAfterEnd();
  }
  DoStateChanged();
  if (error) {
    std::rethrow_exception(error);
  }
}

void TIB_Transaction::DatasetEndPass(bool Before, bool IsCommit, bool Refresh) {
  // Walks by index because a dataset may leave the list while it is handled. Then the next one has
  // moved to i, so i grows only if d is still listed: with A, B, C and A gone, B is at 0 and is
  // not skipped.
  size_t i = 0;
  while (i < datasets_.size()) {
    IB_TransactionDataset* d = datasets_[i];
    if (Before && d->IsEditing() && !d->CachedUpdates()) {
      // A failure here ends the pass and reaches the caller.
      if (IsCommit) {
        if (!attempt_commit_) d->SysPost();
      } else {
        d->SysCancel();
      }
    }
    try {
      TIB_Connection* c = d->DatasetConnection();
      // Nothing is carried over the end in these cases: the transaction is closing, the cursor
      // runs one way, or the connection is missing or going. The dataset is closed before the end
      // and left alone after it.
      if (closing_ || d->GetUnidirectional() || c == nullptr ||
          c->Status() == cstDisconnectPending || c->Status() == cstDropPending) {
        if (Before) d->Close();
      } else if (Refresh) {
        if (!Before) d->RefreshAll();
      } else {
        switch (d->CommitAction()) {
          case caClose:
            if (d->CursorIsOpen() || (d->GetIsOpen() && !attempt_commit_)) {
              // During a time-out commit a dataset whose RefreshAction is not raOpen stays open
              // and is refreshed after the commit; at other times caClose closes it before the
              // end.
              const bool keep = attempt_commit_ && d->RefreshAction() != raOpen;
              if (Before) {
                if (!keep) d->Close();
              } else if (keep && d->CursorIsOpen()) {
                d->Refresh();
              }
            }
            break;
          case caInvalidateCursor:
            if (d->CursorIsOpen() || (!IsCommit && (d->WorkFlags() & kWorkBits) != 0)) {
              if (Before) {
                // A cached dataset in edit reads all its rows while the cursor still works. After
                // the end a dataset is refreshed if its cursor is open.
                if (d->CachedUpdates() && d->IsEditing()) d->FetchAll();
              } else if (d->CursorIsOpen()) {
                d->Refresh();
              }
            }
            break;
          case caFetchAll:
            // The remaining rows must be read before the end, which takes the cursor with it.
            if (Before && d->GetActive()) d->FetchAll();
            break;
          case caRefreshKeys:
            if (!Before && d->GetActive()) d->Refresh();
            break;
          case caRefresh:
            if (!Before && d->GetActive()) d->RefreshAll();
            break;
        }
      }
      // Waits for the second pass, when the posted changes are final or gone. Higher bits stay:
      // 0x23 becomes 0x20. Contains comes first because d may have left the list during the steps
      // above.
      if (!Before && Contains(datasets_, d) && d->WorkFlags() != 0) {
        d->SetWorkFlags(static_cast<uint8_t>(d->WorkFlags() & ~kWorkBits));
      }
    } catch (const Exception&) {
      ShowHandled(d->DatasetComponent());
    }
    if (Contains(datasets_, d)) {
      ++i;
    }
  }
}

void TIB_Transaction::PostAllDatasets() {
  // As a rule no dataset has a row to post: then the list is not copied (the questions
  // asked of a dataset change nothing).
  const bool any = std::any_of(datasets_.begin(), datasets_.end(), [](IB_TransactionDataset* d) {
    return d->IsEditing() && !d->CachedUpdates();
  });
  const std::vector<IB_TransactionDataset*> list = any ? datasets_ : std::vector<IB_TransactionDataset*>();
  for (IB_TransactionDataset* d : list) {
    if (!Contains(datasets_, d) || !d->IsEditing() || d->CachedUpdates()) {
      continue;
    }
    IB_TransactionDataset* master = d->MasterDataset();
    // A master still inserting its row goes first, so that the detail row finds it on the server.
    // A master in another transaction is not touched.
    if (master != nullptr && master->DatasetTransaction() == this && master->IsInserting()) {
      master->SysPost();
    }
    d->SysPost();
  }
  int32_t editing_cached = 0;
  for (IB_TransactionDataset* d : datasets_) {
    if (d->IsEditing() && d->CachedUpdates()) ++editing_cached;
  }
  // Rows of cached datasets may stay in edit, so just the surplus counts: 2 pending with 1 cached
  // dataset in edit means that a row was not posted, and the error stops the commit before the
  // server call.
  if (post_pending_ > editing_cached) {
    RaiseTransactionError(this, TIB_Msg::PostAllDatasetsFailed);
  }
}

void TIB_Transaction::CancelAllDatasets() {
  const std::vector<IB_TransactionDataset*> list = datasets_;
  for (IB_TransactionDataset* d : list) {
    if (Contains(datasets_, d) && d->IsEditing() && !d->CachedUpdates()) {
      d->SysCancel();
    }
  }
  int32_t editing_cached = 0;
  for (IB_TransactionDataset* d : datasets_) {
    if (d->IsEditing() && d->CachedUpdates()) ++editing_cached;
  }
  if (post_pending_ > editing_cached) {
    RaiseTransactionError(this, TIB_Msg::CancelAllDatasetsFailed);
  }
}

// --- Client-library calls of the ending -------------------------------------------------------------

bool TIB_Transaction::CheckConnectionLost() {
  // Every code of a dead attachment counts, not only the shut-down database, the lost
  // pipe and the general network error: a commit that failed on a connection gone by
  // another network error would otherwise be retried and reported for ever, and the
  // connection could never be closed.
  const ISC_STATUS code = GetIB_Session()->LastResult();
  // Works on the session's last result, so callers store theirs with SetLastResult first.
  // connection_lost_, set below, makes API_Rollback give up the handle without a server call.
  if (code != kConnLost && !IsLostConnectionCode(static_cast<int32_t>(code))) {
    return false;
  }
  connection_lost_ = true;
  // With one connection it is clear which one is gone; with several the code does not tell, so
  // each is checked.
  if (Get_ConnectionCount() == 1) {
    GetConnection(0)->MarkConnectionLost();
  } else {
    for (int32_t i = 0; i < Get_ConnectionCount(); ++i) {
      GetConnection(i)->CheckConnection();
    }
  }
  return true;
}

void TIB_Transaction::API_Commit() {
  if (!GetStarted()) {
    return;
  }
  TIB_Session* session = GetIB_Session();
  ISC_STATUS result =
      CallClient(ClientCallTable.isc_commit_transaction, session->StatusVector(), &tr_handle_);
  session->SetLastResult(result);
  if (result != 0 && !CheckConnectionLost()) {
    // Stale metadata or statement handles may stand in the way: once more after the
    // connections dropped what they know.
    for (int32_t i = 0; i < Get_ConnectionCount(); ++i) {
      GetConnection(i)->FlushSchemaCache();
    }
    if (GetStarted()) {
      result = CallClient(ClientCallTable.isc_commit_transaction, session->StatusVector(),
                          &tr_handle_);
      session->SetLastResult(result);
    }
  }
  if (result != 0) {
    // Set before HandleException, which may throw: CheckOAT would otherwise repeat the failing
    // commit at each timer visit.
    timeout_props_->DisableCheckOATFromError = true;
    session->HandleException(this);
  }
  // The client library sets the handle to 0 on success; after a failure that an error handler
  // took, it is still set and the timer must go on.
  if (!GetStarted()) {
    session->UpdateTimerList(this);
  }
}

void TIB_Transaction::API_CommitRetaining() {
  TIB_Session* session = GetIB_Session();
  ISC_STATUS result =
      CallClient(ClientCallTable.isc_commit_retaining, session->StatusVector(), &tr_handle_);
  session->SetLastResult(result);
  if (result != 0 && !CheckConnectionLost()) {
    for (int32_t i = 0; i < Get_ConnectionCount(); ++i) {
      GetConnection(i)->FlushSchemaCache();
    }
    if (GetStarted()) {
      result = CallClient(ClientCallTable.isc_commit_retaining, session->StatusVector(),
                          &tr_handle_);
      session->SetLastResult(result);
    }
  }
  if (result != 0) {
    session->HandleException(this);
  }
}

void TIB_Transaction::API_Rollback() {
  if (!GetStarted()) {
    return;
  }
  TIB_Session* session = GetIB_Session();
  // On a lost connection no server call can succeed, so the handle is simply dropped below.
  if (!connection_lost_) {
    const ISC_STATUS result = CallClient(ClientCallTable.isc_rollback_transaction,
                                         session->StatusVector(), &tr_handle_);
    if (result != 0) {
      session->SetLastResult(result);
      if (!CheckConnectionLost()) {
        // The server kept the transaction: the failure is reported and the transaction
        // stays started, so that nothing is taken for rolled back that was not.
        session->HandleException(this);
      }
    }
  }
  // Ended, or its connection is gone with it (or an error handler waved the failure
  // through): nothing is left to end.
  tr_handle_ = 0;
  session->UpdateTimerList(this);
}

void TIB_Transaction::API_RollbackRetaining() {
  TIB_Session* session = GetIB_Session();
  // A client library may lack this entry point. The substitute gives a new server transaction, so
  // the old cursors are gone: one-way datasets must be closed and unchanged ones refreshed too.
  // With the real call just the changed datasets are refreshed.
  const bool has_entry = ClientCallTable.isc_rollback_retaining != nullptr;
  if (has_entry) {
    session->API_Call(this, ClientCallTable.isc_rollback_retaining, &tr_handle_);
  } else {
    // The substitute: a new server transaction with the same parameters.
    API_Rollback();
    API_Start();
  }
  RefreshAfterRetainedRollback(!has_entry, has_entry);
}

void TIB_Transaction::RefreshAfterRetainedRollback(bool CloseUnidirectional, bool ChangedOnly) {
  TIB_Session* session = GetIB_Session();
  for (IB_TransactionDataset* d : std::vector<IB_TransactionDataset*>(datasets_)) {
    if (!Contains(datasets_, d)) continue;
    try {
      if (d->GetUnidirectional()) {
        if (CloseUnidirectional) d->Close();
        continue;
      }
      if (d->GetReadOnly() || d->RefreshAction() == raOpen) continue;
      if (ChangedOnly && (d->WorkFlags() & kWorkBits) == 0) continue;
      // A dataset in edit is not refreshed, which would disturb the user's row, but its work flags
      // are cleared all the same.
      if (d->GetIsOpen() && !d->IsEditing()) d->RefreshAll();
      d->SetWorkFlags(static_cast<uint8_t>(d->WorkFlags() & ~kWorkBits));
    } catch (const Exception&) {
      ShowHandled(d->DatasetComponent());
    }
  }
  session->UpdateTimerList(this);
}

// --- DML cache ------------------------------------------------------------------------------------

void TIB_Transaction::AddDMLCacheItem(TIB_Connection* AConnection, IB_TransactionDataset* ADataset,
                                      const AnsiString& AKeyFieldNames,
                                      const Variant& AKeyFieldValues,
                                      TIB_DMLCacheItemType AItemType) {
  dml_cache_->AddDMLCacheItem(AConnection, ADataset, AKeyFieldNames, AKeyFieldValues, AItemType);
}

void TIB_Transaction::FlushDMLCache(bool Announce) { dml_cache_->Flush(Announce); }

// --- Cached updates and the close prompt ------------------------------------------------------------

void TIB_Transaction::ApplyUpdates(const std::vector<IB_TransactionDataset*>& ADatasets) {
  // Refused while changes are already at the server, because the Commit or Rollback below would
  // take them along.
  if (state_ == tsActive) {
    RaiseTransactionError(this, TIB_Msg::TransactionPendingChanges);
  }
  TIB_BusyBracket busy(*this, true);
  // Explicit mode keeps AutoCommit from committing each applied row, so all go through or none. It
  // throws if the transaction is explicit already; that happens outside the try, so the running
  // work is not rolled back.
  StartTransaction();
  const bool all = ADatasets.empty() || ADatasets.front() == nullptr;
  try {
    if (all) {
      // Details go before their masters (a detail row leaves before its master row), but
      // a new master row must reach the server before the detail rows made for it: a
      // master of this transaction that holds new rows (or is inserting one, which its
      // apply posts first) is applied ahead of its details.
      auto holds_new_rows = [this](IB_TransactionDataset* m) {
        return m->IsBuffered() && m->DatasetTransaction() == this &&
               (m->HasPendingInserts() || (m->CachedUpdates() && m->IsInserting()));
      };
      std::vector<IB_TransactionDataset*> masters_first;
      for (IB_TransactionDataset* d : std::vector<IB_TransactionDataset*>(datasets_)) {
        if (!d->IsBuffered() || d->MasterDataset() == nullptr) continue;
        masters_first.clear();
        // Climbs from the detail while each master holds new rows; the search in masters_first
        // stops at a ring of datasets that are each other's masters. For a detail D with master P
        // and P's master G the vector is P, G, and the reverse loop applies G, P and then D.
        for (IB_TransactionDataset* m = d->MasterDataset();
             m != nullptr && holds_new_rows(m) &&
             std::find(masters_first.begin(), masters_first.end(), m) == masters_first.end();
             m = m->MasterDataset()) {
          masters_first.push_back(m);
        }
        for (auto m = masters_first.rbegin(); m != masters_first.rend(); ++m) (*m)->ApplyUpdates();
        d->ApplyUpdates();
      }
      for (IB_TransactionDataset* d : std::vector<IB_TransactionDataset*>(datasets_)) {
        if (d->IsBuffered() && d->MasterDataset() == nullptr) d->ApplyUpdates();
      }
    } else {
      for (IB_TransactionDataset* d : ADatasets) {
        // Tested as the loop goes: when a later dataset belongs elsewhere, the updates already
        // applied are undone by the Rollback below.
        if (d->DatasetTransaction() != this) {
          throw EIB_TransactionError(this, Format(IB_Message(TIB_Msg::NotOwnedBy),
                                                  {d->DatasetComponent()->Name(), Name()}));
        }
        d->ApplyUpdates();
      }
    }
    Commit();
  } catch (...) {
    Rollback();
    throw;
  }
  // CommitUpdates tells the datasets that their changes are stored, so it waits until the commit
  // has gone through; after a failure it is not called.
  if (all) {
    for (IB_TransactionDataset* d : std::vector<IB_TransactionDataset*>(datasets_)) {
      if (d->IsBuffered()) d->CommitUpdates();
    }
  } else {
    for (IB_TransactionDataset* d : ADatasets) d->CommitUpdates();
  }
}

void TIB_Transaction::CancelUpdates(const std::vector<IB_TransactionDataset*>& ADatasets) {
  if (ADatasets.empty() || ADatasets.front() == nullptr) {
    for (IB_TransactionDataset* d : std::vector<IB_TransactionDataset*>(datasets_)) {
      if (d->IsBuffered()) d->CancelUpdates();
    }
    return;
  }
  for (IB_TransactionDataset* d : ADatasets) {
    if (d->DatasetTransaction() != this) {
      throw EIB_TransactionError(this, Format(IB_Message(TIB_Msg::NotOwnedBy),
                                              {d->DatasetComponent()->Name(), Name()}));
    }
    d->CancelUpdates();
  }
}

uint8_t TIB_Transaction::ConfirmClose() {
  // Returns 1 when the work was settled or there was none, 2 when the user cancelled, and 3 when
  // an Exception was caught, which is shown here and not thrown on.
  try {
    if (HasPendingWork()) {
      // The text of a string list ends in a line break; trailing ones are cut so that the dialog
      // shows no empty lines.
      AnsiString text = confirm_close_prompt_->Count() > 0 ? confirm_close_prompt_->Text()
                                                           : IB_Message(TIB_Msg::SaveChanges);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      switch (MessageDlg(text, mtConfirmation, mbYesNoCancel, 0)) {
        case mrYes:
          // Cached updates have not reached the server, so they need ApplyUpdates, which applies
          // those of the whole transaction and commits.
          if (cached_pending_ == 0) {
            CommitRetaining();
          } else {
            ApplyUpdates({});
          }
          return 1;
        case mrNo:
          if (cached_pending_ == 0) {
            RollbackRetaining();
          } else {
            CancelUpdates({});
          }
          return 1;
        default:
          return 2;
      }
    }
    if (explicit_) {
      CommitRetaining();
    }
    return 1;
  } catch (const Exception&) {
    ShowHandled(this);
    return 3;
  }
}

// --- Preset transactions ----------------------------------------------------------------------------

TIB_TransactionDefault::TIB_TransactionDefault(TComponent* Owner, bool AnnounceFocus)
    : TIB_Transaction(Owner) {
  SetAutoCommit(true);
  SetIsolation(tiCommitted);
  SetAnnounceFocus(AnnounceFocus);
}

TIB_TransactionInternal::TIB_TransactionInternal(TComponent* Owner)
    : TIB_TransactionDefault(Owner, false) {
  SetReadOnly(true);
}

// --- Transaction link -------------------------------------------------------------------------------

TIB_TransactionLink::TIB_TransactionLink(TComponent* Owner) : TIB_Component(Owner) {}

TIB_TransactionLink::~TIB_TransactionLink() {
  // The assignment events still go to OnProcessEvent here, so a handler hears of the parting
  // before the link leaves its session.
  SetIB_Transaction(nullptr);
  SetIB_Session(nullptr);
}

void TIB_TransactionLink::SetIB_Transaction(TIB_Transaction* Value) {
  if (Value == transaction_) {
    return;
  }
  // During tetBeforeAssignment a handler sees the old transaction in transaction_ and the new one
  // in incoming_, while the old one still lists the link. Both assignment events go to this link
  // alone and do not pass the EventsTaken test.
  incoming_ = Value;
  ProcessEvent(tetBeforeAssignment);
  if (transaction_ != nullptr) {
    transaction_->RemoveTransactionLink(this);
  }
  transaction_ = Value;
  if (Value != nullptr) {
    Value->AddTransactionLink(this);
  }
  ProcessEvent(tetAfterAssignment);
}

void TIB_TransactionLink::ProcessEvent(uint8_t Event) {
  if (OnProcessEvent) {
    OnProcessEvent(this, Event);
  }
}

void TIB_TransactionLink::SetReceiveFocus(bool Value) {
  if (Value == receive_focus_) {
    return;
  }
  receive_focus_ = Value;
  DoReceiveFocus(GetIB_Session()->FocusedTransaction());
}

void TIB_TransactionLink::DoReceiveFocus(TIB_Component* Focused) {
  auto* transaction = dynamic_cast<TIB_Transaction*>(Focused);
  // A null focus, or one that is no transaction, gives nullptr here; without a handler the link
  // then lets its transaction go.
  if (!receive_focus_ || transaction == transaction_) {
    return;
  }
  if (OnReceiveFocus) {
    OnReceiveFocus(this, transaction);
  } else {
    SetIB_Transaction(transaction);
  }
}

void TIB_TransactionLink::SetIB_Session(TIB_Session* Value) {
  if (Value == session_) {
    return;
  }
  if (session_ != nullptr && !internal_) {
    RemoveFromComponentList(session_->TransactionLinkList(), this);
  }
  TIB_Component::SetIB_Session(Value);
  if (session_ != nullptr && !internal_) {
    session_->TransactionLinkList().push_back(this);
    if (!ComponentState().Contains(csReading)) {
      DoReceiveFocus(session_->FocusedTransaction());
    }
  }
}

void TIB_TransactionLink::Loaded() {
  TIB_Component::Loaded();
  if (AssignedSession() != nullptr) {
    DoReceiveFocus(AssignedSession()->FocusedTransaction());
  }
}

// --- Database component -----------------------------------------------------------------------------

TIB_Database::TIB_Database(TComponent* Owner) : TIB_Connection(Owner) {
  // In a constructor the call reaches this class's version even when a descendant overrides
  // CreateDefaultTransaction; RecreateDefaultTransaction, called later, reaches the descendant's.
  // The base SetDefaultTransaction is named outright because the one of this class refuses a
  // replacement.
  TIB_Transaction* tr = CreateDefaultTransaction(this);
  tr->SetIB_Connection(this);
  TIB_Connection::SetDefaultTransaction(tr);
}

TIB_Database::~TIB_Database() = default;

TIB_Transaction* TIB_Database::CreateDefaultTransaction(TComponent* AOwner) {
  return new TIB_TransactionDefault(AOwner);
}

void TIB_Database::RecreateDefaultTransaction() {
  TIB_Transaction* old = DefaultTransaction();
  // The connection lets go of the old transaction before the delete, so it holds no pointer to a
  // freed object.
  TIB_Connection::SetDefaultTransaction(nullptr);
  delete old;
  TIB_Transaction* tr = CreateDefaultTransaction(this);
  tr->SetIB_Connection(this);
  TIB_Connection::SetDefaultTransaction(tr);
  if (!Name().empty()) {
    tr->SetName("tr" + Name());
  }
}

void TIB_Database::SetName(const AnsiString& Value) {
  TIB_Connection::SetName(Value);
  if (DefaultTransaction() != nullptr) {
    DefaultTransaction()->SetName("tr" + Value);
  }
}

void TIB_Database::SetAnnounceFocus(bool Value) {
  if (DefaultTransaction() != nullptr) DefaultTransaction()->SetAnnounceFocus(Value);
  TIB_Connection::SetAnnounceFocus(Value);
}

void TIB_Database::SetFocus() {
  if (DefaultTransaction() != nullptr) DefaultTransaction()->SetFocus();
  TIB_Connection::SetFocus();
}

void TIB_Database::SetDefaultTransaction(TIB_Transaction* Value) {
  // nullptr and the present transaction are accepted and change nothing;
  // RecreateDefaultTransaction is the way to renew the transaction.
  if (Value != nullptr && Value != DefaultTransaction()) {
    throw EIB_ConnectionError(this, IB_Message(TIB_Msg::CannotReplaceInternalTransaction));
  }
}

void TIB_Database::DefineProperties(TFiler* Filer) {
  TIB_Connection::DefineProperties(Filer);
  // With no writer and false as the last argument, the property is read from a stream but not
  // written to one.
  Filer->DefineProperty(
      "TransIsolation", [this](TReader& Reader) { ReadTransIsolation(Reader.ReadIdent()); }, nullptr, false);
}

void TIB_Database::ReadTransIsolation(const AnsiString& Identifier) {
  if (Identifier == "tiDirtyRead") {
    // Dirty read has no counterpart in the parameter block, so the nearest is used: read committed
    // without record versions. An identifier not listed leaves the settings alone.
    SetIsolation(tiCommitted);
    SetRecVersion(false);
  } else if (Identifier == "tiReadCommitted") {
    SetIsolation(tiCommitted);
    SetRecVersion(true);
  } else if (Identifier == "tiRepeatableRead") {
    SetIsolation(tiConcurrency);
  }
}

}  // namespace pelvar
