/*
 * Ties components to a session and lets the session coordinate them. A component without a session
 * looks for one among its owners and siblings and falls back on a default session kept per thread;
 * joining enters it in the session's lists and count, leaving undoes that. Busy sections are
 * counted twice, per component and per session, so a component that changes sessions can take its
 * own along. The session in turn passes on focus changes, errors and timer ticks. When the last
 * component leaves an automatically created session, that session is deleted.
 */
#include "dbclient/IB_Components.h"

#include "dbclient/IB_Utils.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// The unit's own reference on the library's shared resources, kept to the end of the
// process like that of the session unit.
struct TIB_ComponentsUnit {
  TIB_ComponentsUnit() { UnitRefAcquire(); }
} components_unit;

}  // namespace

// --- Default sessions --------------------------------------------------------------------

TIB_Session* GetDefaultSession() {
  // The thread-local slot gives each thread its own default session, made on first request.
  // Without a usable slot nothing is remembered, and the call makes a new session.
  const uint32_t slot = DefaultSessionSlot();
  TIB_Session* session = nullptr;
  if (slot != TLS_OUT_OF_INDEXES) {
    session = static_cast<TIB_Session*>(TlsGetValue(slot));
  }
  if (session == nullptr) {
    session = new TIB_Session(nullptr);
    session->auto_created_ = true;
    session->SetName("REZ_DefaultSession");
    if (slot != TLS_OUT_OF_INDEXES) {
      TlsSetValue(slot, session);
    }
  }
  return session;
}

// Empties the caller's variable before the delete, so code run by the destructor does not find the
// dying session there. The slot is cleared only if it holds this very session; a null Session
// passes through without effect.
void FreeDefaultSession(TIB_Session*& Session) {
  const uint32_t slot = DefaultSessionSlot();
  if (slot != TLS_OUT_OF_INDEXES && Session != nullptr && TlsGetValue(slot) == Session) {
    TlsSetValue(slot, nullptr);
  }
  TIB_Session* session = Session;
  Session = nullptr;
  delete session;
}

// --- Component base ---------------------------------------------------------------------

TIB_Component::TIB_Component(TComponent* Owner) : TComponent(Owner) {
  // Internal and NoTimer are inherited from library components up the ownership chain.
  internal_ = Owner == nullptr;
  // The walk ends early once both flags are set, since neither can be cleared again. A component
  // without an owner starts as internal and has no chain to walk.
  for (TComponent* o = Owner; o != nullptr && !(internal_ && no_timer_); o = o->Owner()) {
    if (auto* c = dynamic_cast<TIB_Component*>(o)) {
      internal_ = internal_ || c->internal_;
      no_timer_ = no_timer_ || c->no_timer_;
    }
  }
  UnitRefAcquire();
}

TIB_Component::~TIB_Component() {
  // With the handler gone, WantsSessionTimer answers false, so nothing that runs while the session
  // is being left can put this component back on the timer list. The session is left before the
  // unit reference is released, because leaving may delete a default session.
  on_session_timer_ = nullptr;
  SetIB_Session(nullptr);
  UnitRefRelease();
}

TIB_Session* TIB_Component::GetIB_Session() {
  if (session_ == nullptr) {
    EnsureSession(true);
  }
  return session_;
}

void TIB_Component::SetIB_Session(TIB_Session* Value) {
  if (Value == session_) {
    return;
  }
  // Remembers the open busy sections so they can move along. With busy_level_ at 2, EndBusy runs
  // twice against the old session and BeginBusy twice against the new one. If Value is null they
  // are closed for good, and the EndBusy calls still to come find level 0 and do nothing.
  const int32_t busy = busy_level_;
  if (TIB_Session* old = session_; old != nullptr) {
    // Must run while session_ still names the old session, because EndBusy forwards to session_;
    // otherwise the old session's busy level would stay raised.
    while (busy_level_ > 0) {
      EndBusy();
    }
    if (!internal_) {
      RemoveFromComponentList(old->all_, this);
    }
    RemoveFromComponentList(old->members_, this);
    old->RemoveFromTimerList(this);
    old->RemoveFreeNotification(this);
    session_ = nullptr;
    // The last component to leave deletes an automatic session. The destroying_ test keeps the
    // session's own destructor, which makes its members leave one by one, from starting a second
    // delete when the count reaches 0.
    if (InterlockedDecrement(old->ref_count_) == 0 && old->AutoCreated() && !old->destroying_) {
      FreeDefaultSession(old);
    }
  }
  session_ = Value;
  if (Value == nullptr) {
    return;
  }
  Value->FreeNotification(this);
  InterlockedIncrement(Value->ref_count_);
  Value->members_.push_back(this);
  if (!internal_) {
    Value->all_.push_back(this);
  }
  // session_ is already set, so BeginBusy does not start a search. Whether a section was yielding
  // is not recorded per component, so all of them reopen as yielding.
  for (int32_t i = 0; i < busy; ++i) {
    BeginBusy(true);
  }
  Value->UpdateTimerList(this);
}

bool TIB_Component::EnsureSession(bool AllowDefault) {
  // The searching_ flag breaks cycles. If A asks its sibling B, B's own search comes back to A,
  // which answers at once that it has no session yet instead of searching again without end.
  if (session_ != nullptr || searching_) {
    return session_ != nullptr;
  }
  searching_ = true;
  // Clears the flag on each way out, exceptions included; a flag left set would stop this
  // component from searching again.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{searching_};
  TIB_Session* found = nullptr;
  FindSession(found, AllowDefault);
  if (found != nullptr) {
    SetIB_Session(found);
  } else if (AllowDefault) {
    SetIB_Session(GetDefaultSession());
  }
  return session_ != nullptr;
}

void TIB_Component::ExamineForSession(TComponent* C, TIB_Session*& Session, bool AllowDefault) {
  if (auto* session = dynamic_cast<TIB_Session*>(C)) {
    Session = session;
  } else if (auto* component = dynamic_cast<TIB_Component*>(C);
             component != nullptr && component != this) {
    // Makes the other component search too, so asking it can attach it to a session, even to the
    // default one when AllowDefault is set. Session stays null if it finds none.
    component->EnsureSession(AllowDefault);
    Session = component->session_;
  }
}

void TIB_Component::FindSession(TIB_Session*& Session, bool AllowDefault) {
  // Looks at the owner first, then at the owner's components in index order, then moves up one
  // level and repeats, so a nearer level is tried before a farther one. The child just come from
  // is skipped because its level has been searched. Components owned by a sibling are not looked
  // at directly.
  TComponent* current = this;
  while (Session == nullptr && current->Owner() != nullptr) {
    TComponent* owner = current->Owner();
    ExamineForSession(owner, Session, AllowDefault);
    for (int32_t i = 0; Session == nullptr && i < owner->ComponentCount(); ++i) {
      TComponent* sibling = owner->Components(i);
      if (sibling != current) {
        ExamineForSession(sibling, Session, AllowDefault);
      }
    }
    current = owner;
  }
}

void TIB_Component::BeginBusy(bool Yield) {
  EnsureSession(true);
  // Internal components count their own level but leave the session's level, events and cursor
  // alone; EndBusy makes the same distinction, which keeps both counts paired. The local level
  // rises last, so an exception from the session's handlers leaves it unchanged.
  if (!internal_ && session_ != nullptr) {
    session_->BeginBusy(Yield);
  }
  busy_level_ = CheckedAdd(busy_level_, int32_t{1});
}

void TIB_Component::EndBusy() {
  // Only a section this component opened is closed: an unmatched call leaves the
  // sections of other components alone.
  if (busy_level_ <= 0) {
    return;
  }
  if (!internal_ && session_ != nullptr) {
    session_->EndBusy();
  }
  --busy_level_;
}

bool TIB_Component::IB_SessionStored() const {
  return session_ != nullptr && !session_->AutoCreated();
}

void TIB_Component::SetOnError(TIB_ErrorEvent Handler) { on_error_ = std::move(Handler); }

void TIB_Component::HandleError(TComponent*, int32_t ERRCODE, TStringList* ErrorMessage,
                                TStringList* ErrorCodes, int32_t SQLCODE,
                                TStringList* SQLMessage, TStringList* SQL,
                                bool& RaiseException) {
  if (on_error_) {
    // The handler gets this component as sender, whatever Sender was. RaiseException goes by
    // reference, so the handler can switch off the session's default handling.
    on_error_(this, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
  }
}

bool TIB_Component::WantsSessionTimer() { return static_cast<bool>(on_session_timer_); }

void TIB_Component::DoSessionTimer(bool& IsDone, bool& IsWaiting, bool& Terminate) {
  if (on_session_timer_) {
    on_session_timer_(this, IsDone, IsWaiting, Terminate);
  }
}

void TIB_Component::SetOnSessionTimer(TIB_SessionTimerEvent Handler) {
  on_session_timer_ = std::move(Handler);
  // The timer list belongs to the session, so setting a handler attaches the component to one, the
  // default if need be. An empty handler takes the component off the list.
  if (TIB_Session* session = GetIB_Session()) {
    session->UpdateTimerList(this);
  }
}

void TIB_Component::DoReceiveFocus(TIB_Component*) {}

void TIB_Component::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent != nullptr && AComponent == session_) {
    SetIB_Session(nullptr);
  }
}

// --- Session ------------------------------------------------------------------------------

TIB_Session::TIB_Session(TComponent* Owner) : TIB_SessionBase(Owner) {
  InitializeCriticalSection(lock_);
  const int16_t counts[2] = {5, 30};
  for (int i = 0; i < 2; ++i) {
    void* block = nullptr;
    // Each block has room for the stated number of column entries, and sqln must match that
    // number, because the client library relies on it when it fills the descriptor.
    ReallocBuffer(block, 0, XSQLDA_LENGTH(counts[i]));
    scratch_da_[i] = static_cast<XSQLDA*>(block);
    scratch_da_[i]->version = SQLDA_VERSION1;
    scratch_da_[i]->sqln = counts[i];
    scratch_count_[i] = counts[i];
  }
  // Only a session of the main thread shows the busy cursor and runs the timer.
  TCriticalSectionGuard guard(ProcessCriticalSection());
  if (Application() != nullptr && GetCurrentThreadId() == MainThreadID()) {
    use_cursor_ = true;
    SetTimerInterval(DefaultTimerInterval);
  }
}

TIB_Session::~TIB_Session() {
  SetTimerInterval(0);
  // Set before the members leave: otherwise the last one out of an automatic session would call
  // FreeDefaultSession on an object already being destroyed.
  destroying_ = true;
  // Every member leaves while the session is still whole.
  while (!members_.empty()) {
    const size_t before = members_.size();
    members_.back()->SetIB_Session(nullptr);
    // Guarantees that the loop ends: if the call did not shorten the list, the entry is dropped by
    // hand.
    if (members_.size() == before) {
      members_.pop_back();
    }
  }
  // Covers an automatic session deleted directly and not through FreeDefaultSession; a pointer
  // left in the slot would be handed out by the next GetDefaultSession.
  if (auto_created_) {
    const uint32_t slot = DefaultSessionSlot();
    if (slot != TLS_OUT_OF_INDEXES && TlsGetValue(slot) == this) {
      TlsSetValue(slot, nullptr);
    }
  }
  for (XSQLDA*& da : scratch_da_) {
    std::free(da);
    da = nullptr;
  }
  DeleteCriticalSection(lock_);
}

void TIB_Session::HandleError(TComponent* Sender, int32_t ERRCODE, TStringList* ErrorMessage,
                              TStringList* ErrorCodes, int32_t SQLCODE,
                              TStringList* SQLMessage, TStringList* SQL, bool& RaiseException) {
  if (auto* component = dynamic_cast<TIB_Component*>(Sender)) {
    component->HandleError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                           RaiseException);
  }
  // The component's handler has had its turn and may have cleared RaiseException; the base
  // handling runs only if it is still set.
  if (RaiseException) {
    TIB_SessionBase::HandleError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage,
                                 SQL, RaiseException);
  }
}

bool TIB_Session::ProcessMessages() {
  try {
    // Called for every fetched row: the application's own messages every time, the
    // window system's events (input, painting) on a person's clock.
    if (message_pace_.Due()) {
      Application()->ProcessMessages();
    } else {
      Application()->DispatchPending();
    }
    return true;
  } catch (const Exception&) {
    Application()->HandleException(this);
    return false;
  }
}

void TIB_Session::Loaded() {
  TIB_SessionBase::Loaded();
  // FindSession goes through an owner's components from index 0, so a session in first place is
  // met before its siblings.
  if (Owner() != nullptr && ComponentIndex() != 0) {
    SetComponentIndex(0);
  }
}

void TIB_Session::Notification(TComponent* AComponent, TOperation Operation) {
  TIB_SessionBase::Notification(AComponent, Operation);
  if (Operation != opRemove || AComponent == nullptr) {
    return;
  }
  if (auto* component = dynamic_cast<TIB_Component*>(AComponent)) {
    RemoveFromTimerList(component);
  }
  // Nothing keeps pointing at a component that is gone.
  if (AComponent == focused_connection_) focused_connection_ = nullptr;
  // These fields are cleared directly and not through the SetFocused methods, which would call
  // DoLoseFocus on the component that is going away.
  if (AComponent == focused_transaction_) focused_transaction_ = nullptr;
  if (AComponent == focused_dataset_) focused_dataset_ = nullptr;
  if (AComponent == focused_data_source_) focused_data_source_ = nullptr;
  if (AComponent == default_connection_) default_connection_ = nullptr;
}

TNotifyEvent TIB_Session::OnWakeup() const {
  // The handler is copied under the lock, so the caller can run its copy while another thread sets
  // a new one.
  TCriticalSectionGuard guard(lock_);
  return on_wakeup_;
}

void TIB_Session::SetOnWakeup(TNotifyEvent Handler) {
  TCriticalSectionGuard guard(lock_);
  on_wakeup_ = std::move(Handler);
}

// --- Busy nesting -------------------------------------------------------------------------

void TIB_Session::BeginBusy(bool Yield) {
  // yield_level_ holds the busy level at which the first yielding section began, or -1 for none.
  // Example: BeginBusy(false) raises the level to 1; BeginBusy(true) then stores 1, shows the
  // yield cursor and raises the level to 2; the next EndBusy returns to 1, which matches, so
  // yielding ends and the busy cursor comes back.
  if (Yield && yield_level_ == -1) {
    yield_level_ = busy_level_;
  }
  if (busy_level_ == 0) {
    if (OnBeginBusy) OnBeginBusy(this);
    if (Yield && OnBeginYield) OnBeginYield(this);
    if (use_cursor_ && !in_tick_) {
      const TCursor current = Screen()->Cursor();
      // If one of the session's own cursors is already showing, the default is saved instead, so
      // the last EndBusy does not restore a busy cursor.
      saved_cursor_ = current == busy_cursor_ || current == yield_cursor_ ? crDefault : current;
      if (cursor_hold_ == 0) {
        Screen()->SetCursor(Yield ? yield_cursor_ : busy_cursor_);
      }
    } else {
      // -1 marks a nest that leaves the cursor alone, as in a timer tick; the later cursor changes
      // test for it.
      saved_cursor_ = -1;
    }
  } else if (busy_level_ == yield_level_) {
    // A yielding section begins inside a busy one.
    if (OnBeginYield) OnBeginYield(this);
    if (saved_cursor_ != -1 && cursor_hold_ == 0) {
      Screen()->SetCursor(yield_cursor_);
    }
  }
  busy_level_ = CheckedAdd(busy_level_, int32_t{1});
}

void TIB_Session::EndBusy() {
  if (busy_level_ > 0) {
    --busy_level_;
  }
  // Yielding is closed before the busy state. When the outermost section was itself yielding, both
  // levels are 0 here: OnEndYield runs, the busy cursor is skipped, and the block below restores
  // the saved cursor and calls OnEndBusy.
  if (busy_level_ == yield_level_) {
    yield_level_ = -1;
    if (saved_cursor_ != -1 && busy_level_ > 0 && cursor_hold_ == 0) {
      Screen()->SetCursor(busy_cursor_);
    }
    if (OnEndYield) OnEndYield(this);
  }
  if (busy_level_ == 0) {
    if (saved_cursor_ != -1 && saved_cursor_ != Screen()->Cursor()) {
      Screen()->SetCursor(saved_cursor_);
    }
    if (OnEndBusy) OnEndBusy(this);
  }
}

// --- Focus --------------------------------------------------------------------------------

void TIB_Session::AnnounceConnectionFocus(TIB_Connection* Conn) {
  // A copy: a link may leave or join the session while it follows the focus.
  const std::vector<TIB_Component*> links = connection_links_;
  for (TIB_Component* link : links) {
    link->DoReceiveFocus(Conn);
  }
}

void TIB_Session::AnnounceTransactionFocus(TIB_Transaction* Tr) {
  const std::vector<TIB_Component*> links = transaction_links_;
  for (TIB_Component* link : links) {
    link->DoReceiveFocus(Tr);
  }
}

void TIB_Session::AnnounceDataSourceFocus(TIB_Component* Src) {
  const std::vector<TIB_Component*> links = data_links_;
  for (TIB_Component* link : links) {
    link->DoReceiveFocus(Src);
  }
}

void TIB_Session::SetFocusedConnection(TIB_Connection* Conn) {
  // Internal connections are ignored and leave the focus where it was; null clears it.
  if (Conn != nullptr && Conn->Internal()) {
    return;
  }
  if (Conn == focused_connection_) {
    return;
  }
  if (focused_connection_ != nullptr) {
    focused_connection_->DoLoseFocus();
  }
  // Stored before the links are told, so a link that sets the same connection again returns at the
  // equality test instead of starting another round.
  focused_connection_ = Conn;
  if (Conn == nullptr || Conn->AnnouncesFocus()) {
    AnnounceConnectionFocus(Conn);
  }
  if (Conn != nullptr) {
    Conn->DoGainFocus();
  }
}

void TIB_Session::SetFocusedTransaction(TIB_Transaction* Tr) {
  if (Tr != nullptr && Tr->Internal()) {
    return;
  }
  if (Tr == focused_transaction_) {
    return;
  }
  if (focused_transaction_ != nullptr) {
    focused_transaction_->DoLoseFocus();
  }
  focused_transaction_ = Tr;
  if (Tr == nullptr || Tr->AnnouncesFocus()) {
    AnnounceTransactionFocus(Tr);
  }
  if (Tr != nullptr) {
    Tr->DoGainFocus();
  }
}

void TIB_Session::SetFocusedDataset(TIB_Component* DS) {
  if ((DS != nullptr && DS->Internal()) || DS == focused_dataset_) {
    return;
  }
  focused_dataset_ = DS;
  // The dataset brings its connection and transaction into focus; a null dataset clears both. An
  // internal connection or transaction is ignored by its setter, so the earlier focus remains
  // there.
  SetFocusedConnection(DS != nullptr ? DS->FocusConnection() : nullptr);
  SetFocusedTransaction(DS != nullptr ? DS->FocusTransaction() : nullptr);
}

void TIB_Session::SetFocusedDataSource(TIB_Component* Src) {
  if (Src != nullptr && Src->Internal()) {
    return;
  }
  if (Src == focused_data_source_) {
    return;
  }
  if (focused_data_source_ != nullptr) {
    focused_data_source_->DoLoseFocus();
  }
  focused_data_source_ = Src;
  // Losing the data source does not touch the focused dataset, connection or transaction; only the
  // links hear of it.
  if (Src == nullptr) {
    AnnounceDataSourceFocus(nullptr);
    return;
  }
  // Done before the announcement, so links that follow the data source already find its dataset,
  // connection and transaction in focus.
  SetFocusedDataset(Src->FocusDataset());
  if (Src->AnnouncesFocus()) {
    AnnounceDataSourceFocus(Src);
  }
  Src->DoGainFocus();
}

TIB_Connection* TIB_Session::FindConnection(const AnsiString& Name) const {
  // A symbolic name matches case aside; a path matches only as written, because Linux
  // file names that differ in case name different databases.
  for (TIB_Connection* c : connections_) {
    const bool symbolic = c->DatabaseNameIsStored();
    if (symbolic ? AnsiSameText(c->DatabaseName(), Name) : c->DatabaseName() == Name) {
      return c;
    }
  }
  return nullptr;
}

void TIB_Session::DoGetDataLinkColor(TIB_DataLink* DataLink, TColor& StateColor) {
  if (OnGetDataLinkColor) {
    OnGetDataLinkColor(this, DataLink, StateColor);
  }
}

// --- Timer --------------------------------------------------------------------------------

void TIB_Session::SetTimerInterval(uint32_t Value) {
  if (Value == timer_interval_) {
    return;
  }
  timer_.reset();
  // Stays 0 until the new timer is complete, so if building it throws, the interval correctly says
  // that no timer runs and the same value can be set again.
  timer_interval_ = 0;
  if (Value != 0) {
    auto timer = std::make_unique<TTimer>(nullptr);
    timer->SetInterval(Value);
    timer->SetOnTimer([this](TObject*) { TimerTick(); });
    timer_ = std::move(timer);
    timer_interval_ = Value;
  }
}

void TIB_Session::TimerTick() {
  bool done = true;
  bool waiting = false;
  bool terminate = false;
  ProcessSessionTimer(done, waiting, terminate);
}

void TIB_Session::ProcessSessionTimer(bool& IsDone, bool& IsWaiting, bool& Terminate) {
  IsDone = true;
  IsWaiting = false;
  Terminate = false;
  if (Application() == nullptr || Application()->Terminated()) {
    SetTimerInterval(0);
    return;
  }
  // A handler that processes messages can let the timer fire again; the nested tick does nothing,
  // so the round's position and results stay consistent.
  if (in_tick_) {
    return;
  }
  in_tick_ = true;
  try {
    if (timer_next_ == 0) {
      round_done_ = true;
      round_waiting_ = false;
      round_terminate_ = false;
    }
    bool done = round_done_;
    bool waiting = round_waiting_;
    bool terminate = round_terminate_;
    // One call serves one entry, which keeps ticks short. With two components listed, the first
    // two ticks serve them, the third calls OnSessionTimer and sets timer_next_ back to 0, and the
    // fourth starts a new round.
    if (timer_next_ < static_cast<int32_t>(timer_list_.size())) {
      timer_list_[static_cast<size_t>(timer_next_)]->DoSessionTimer(done, waiting, terminate);
      ++timer_next_;
    } else {
      if (OnSessionTimer) {
        OnSessionTimer(this, done, waiting, terminate);
      }
      timer_next_ = 0;
    }
    // Results add up over the round: one handler that is not done makes the whole round not done,
    // and one that waits or wants to terminate sets that flag until the next round. IsDone can be
    // true only on the tick that closes a round.
    round_done_ = round_done_ && done;
    round_waiting_ = round_waiting_ || waiting;
    round_terminate_ = round_terminate_ || terminate;
    IsDone = round_done_ && timer_next_ == 0;
    IsWaiting = round_waiting_;
    Terminate = round_terminate_;
  } catch (const Exception&) {
    // The same component is served again at the next tick.
    Application()->HandleException(this);
  }
  in_tick_ = false;
}

void TIB_Session::UpdateTimerList(TIB_Component* Comp) {
  if (Comp == nullptr) {
    return;
  }
  // Brings the list in line with what the component wants now, so it may be called repeatedly: an
  // entry is neither added twice nor left behind when no longer wanted.
  const bool wanted = !Comp->NoTimer() && Comp->WantsSessionTimer();
  bool listed = false;
  for (TIB_Component* c : timer_list_) {
    listed = listed || c == Comp;
  }
  if (listed && !wanted) {
    RemoveFromTimerList(Comp);
  } else if (!listed && wanted) {
    timer_list_.push_back(Comp);
  }
}

void TIB_Session::RemoveFromTimerList(TIB_Component* Comp) {
  for (size_t i = 0; i < timer_list_.size(); ++i) {
    if (timer_list_[i] == Comp) {
      timer_list_.erase(timer_list_.begin() + static_cast<std::ptrdiff_t>(i));
      // An entry already served this round moves the next position back, so the
      // component that was to be served next still is.
      if (static_cast<int32_t>(i) < timer_next_ && timer_next_ > 0) {
        // With A, B, C listed and timer_next_ at 2, C is due. Removing A moves C to index 1, and
        // the position follows to 1.
        --timer_next_;
      }
      return;
    }
  }
}

}  // namespace pelvar
