// The connection component: parameters and the database parameter block, connecting
// with and without login, disconnecting, creating and dropping a database, events to
// the handlers and to the connection links; and the connection link.
#include <algorithm>
#include <cstring>
#include <exception>

#include "dbclient/IB_Components.h"
#include "dbclient/IB_Schema.h"
#include "dbclient/IB_SchemaCache.h"
#include "dbclient/IB_Utils.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/sysutils.h"

namespace pelvar {

// Keeps the connection's settings as text in a parameter list and turns them into a live
// attachment and back. Connect runs the before-events, API_Connect resolves names and passwords,
// builds the parameter block and attaches, and SysAfterConnect sets the state and tells links and
// handlers. Disconnecting ends transactions and unprepares statements before the handle is
// detached. The status_ field steers this path: API_Connect and API_Disconnect read it to tell a
// create from an attach and a drop from a detach, so it must be set before they run and reset when
// a step throws.
TIB_LoginDialogHook LoginDialogHook;

namespace {

// The statement handle of statements without a server statement; never an attachment.
constexpr isc_db_handle kPlaceholderHandle = 0xFFFFFFFFu;

// The Params keys of the indexed parameters 1..10 (2, the password, is chosen by the
// protocol, see PasswordKey).
const char* const kIndexedKeys[11] = {
    nullptr,        "USER NAME", "PASSWORD", "SERVER",        "ROLE NAME",   "PATH",
    "LICENSE",      "SYSDBA",    "ENCRYPT KEY", "CHARACTER SET", "MESSAGE FILE"};

const char* const kLoginSection = "Settings";
// The default for a missing registry entry. It lets DoLogin tell "never written" from an entry
// that holds an empty text.
const char* const kNoDatabase = "<empty>";

// Lets the number setters leave the parameters untouched when they already hold the value: " 3 "
// matches 3. Empty or non-numeric text matches nothing, so a first assignment is written.
bool HoldsNumber(const AnsiString& Text, int32_t Value) {
  int32_t n = 0;
  return TryStrToInt(Trim(Text), n) && n == Value;
}

// Switches the scrambling's registry root for the lifetime of the guard, inside the
// process-wide lock; the previous root comes back also when an exception passes.
class TJumbleRootGuard {
 public:
  // The member order matters: lock_ is declared before old_, so the root is read only once the
  // lock is held. On the way out the destructor body puts the root back before lock_ is released.
  explicit TJumbleRootGuard(HKEY Root) : lock_(ProcessCriticalSection()), old_(JumbleRootKey) {
    JumbleRootKey = Root;
  }
  ~TJumbleRootGuard() { JumbleRootKey = old_; }
  TJumbleRootGuard(const TJumbleRootGuard&) = delete;
  TJumbleRootGuard& operator=(const TJumbleRootGuard&) = delete;

 private:
  TCriticalSectionGuard lock_;
  HKEY old_;
};

AnsiString EnvironmentKey() {
  const AnsiString key = GetEnvironmentValue("REZ_PASSKEY");
  return key.empty() ? JumbleMarker : key;
}

}  // namespace

// --- Construction ----------------------------------------------------------------------------

TIB_Connection::TIB_Connection(TComponent* Owner)
    : TIB_Component(Owner), params_(std::make_unique<TIB_StringList>()) {
  // The lists are created here once and kept sorted from the start, before anything can be added
  // to them.
  for (auto* list : {&ColumnAttributes_, &DefaultValues_, &FieldsAlignment_, &FieldsCharCase_,
                     &FieldsDisplayLabel_, &FieldsGridLabel_, &FieldsGridTitleHint_,
                     &FieldsDisplayFormat_, &FieldsDisplayWidth_, &FieldsEditMask_,
                     &FieldsReadOnly_, &FieldsTrimming_, &FieldsVisible_, &GeneratorLinks_}) {
    *list = std::make_unique<TIB_StringProperty>();
    (*list)->SetSorted(true);
  }
  schema_cache_ = std::make_unique<TIB_SchemaCache>(this);
}

// Ends the transactions, disconnects, and only then cuts the ties to transactions, links, the
// default transaction and the session. The session goes last because the disconnect still needs it
// for its calls and its status. Each step that may throw is caught, as a destructor must not let
// an exception out.
TIB_Connection::~TIB_Connection() {
  try {
    EndTransactions();
  } catch (const std::exception&) {
    // Going anyway.
  }
  // The event methods test IsDestroying, so the place of this call decides which handlers still
  // run: transactions end before it, the disconnect comes after it.
  Destroying();
  try {
    SysDisconnect();
  } catch (const std::exception&) {
    // Going anyway.
  }
  schema_cache_.reset();
  while (!transactions_.empty()) {
    const size_t before = transactions_.size();
    try {
      transactions_.back()->RemoveConnection(this);
    } catch (const std::exception&) {
      // Going anyway.
    }
    // RemoveConnection is expected to take the entry out of the list through RemoveTransaction. If
    // it did not, or threw first, the entry is dropped here, so the loop always ends.
    if (transactions_.size() == before) {
      transactions_.pop_back();
    }
  }
  while (!links_.empty()) {
    const size_t before = links_.size();
    links_.front()->SetIB_Connection(nullptr);
    // The same guard for links: one that did not take itself off the list is erased, so that the
    // loop moves on.
    if (links_.size() == before) {
      links_.erase(links_.begin());
    }
  }
  if (default_transaction_ != nullptr) {
    default_transaction_->RemoveFreeNotification(this);
    default_transaction_ = nullptr;
  }
  // Handles still cached belong to an attachment that is gone (or was pooled); only
  // the block is given back.
  ResizeHandleCache(0);
  handle_fill_ = 0;
  SetIB_Session(nullptr);
}

// Leaves the old session completely before the base class switches session_, then joins the new
// one. Internal connections skip both halves and appear in no session list.
void TIB_Connection::SetIB_Session(TIB_Session* Value) {
  if (Value == session_) {
    return;
  }
  if (session_ != nullptr && !internal_) {
    if (session_->FocusedConnection() == this) {
      session_->SetFocusedConnection(nullptr);
    }
    if (session_->DefaultConnection() == this) {
      session_->SetDefaultConnection(nullptr);
    }
    RemoveFromComponentList(session_->ConnectionList(), this);
  }
  TIB_Component::SetIB_Session(Value);
  if (session_ != nullptr && !internal_) {
    session_->ConnectionList().push_back(this);
    // The first listed connection to join a session without a default becomes its default.
    if (session_->DefaultConnection() == nullptr) {
      session_->SetDefaultConnection(this);
    }
  }
}

void TIB_Connection::Loaded() {
  TIB_Component::Loaded();
  CheckPendingConnect();
}

// Catches up on a Connect that was asked for while the component was still being read. The flag is
// cleared only on success, so after a failure another call tries again.
void TIB_Connection::CheckPendingConnect() {
  if (!connect_after_load_) {
    return;
  }
  try {
    if (Connect(false)) {
      connect_after_load_ = false;
      RunDeferredStatementWork();
    }
  } catch (const std::exception&) {
    // A connection made while loading that fails stays disconnected.
  }
}

// Works in two passes, so that every pending prepare has had its turn before the first pending
// open. A failure in one statement does not keep the others from running.
void TIB_Connection::RunDeferredStatementWork() {
  // A statement may leave the list (or join it) while its work runs: each one still
  // listed when its turn comes runs once.
  const std::vector<TIB_Component*> statements(statements_);
  // Compares pointers only, so it may be asked about a statement that has been destroyed since the
  // copy was made. It has to come before the dynamic_cast, which reads the object.
  auto listed = [this](TIB_Component* c) {
    return std::find(statements_.begin(), statements_.end(), c) != statements_.end();
  };
  for (TIB_Component* c : statements) {
    if (!listed(c)) continue;
    if (auto* w = dynamic_cast<IB_DeferredStatementWork*>(c)) {
      try {
        w->CheckPendingPrepare();
      } catch (const std::exception&) {
        // The prepare stays pending.
      }
    }
  }
  for (TIB_Component* c : statements) {
    if (!listed(c)) continue;
    if (auto* w = dynamic_cast<IB_DeferredStatementWork*>(c)) {
      try {
        w->CheckPendingOpen();
      } catch (const std::exception&) {
        // The open stays pending.
      }
    }
  }
}

void TIB_Connection::Notification(TComponent* AComponent, TOperation Operation) {
  // The default transaction is being destroyed: the pointer is dropped so that it does not dangle.
  // SetDefaultTransaction registers for this notice.
  if (Operation == opRemove && AComponent != nullptr && AComponent == default_transaction_) {
    default_transaction_ = nullptr;
  }
  TIB_Component::Notification(AComponent, Operation);
}

// --- Parameters ------------------------------------------------------------------------------

AnsiString TIB_Connection::Param(const char* Key) const { return params_->Values(Key); }

void TIB_Connection::SetParam(const char* Key, const AnsiString& Value) {
  params_->SetValue(Key, Value);
}

// Guards the setters of values that matter only at attach time. In the designer a live connection
// is closed quietly instead; at run time the change is refused with an error.
void TIB_Connection::CheckNotConnected() {
  if (ComponentState().Contains(csDesigning)) {
    SysDisconnect();
  }
  if (GetConnected()) {
    RaiseConnectionError(this, TIB_Msg::CannotChangeWhileConnected);
  }
}

// A null list clears the parameters. While the component is being read, an old "SERVER NAME" entry
// is split into server, path and protocol and then blanked, and a stored password is removed
// unless the storage mode is psParams.
void TIB_Connection::SetParams(const TStrings* Value) {
  params_->SetText(Value != nullptr ? Value->Text() : AnsiString());
  if (ComponentState().Contains(csReading)) {
    const AnsiString server_name = Param("SERVER NAME");
    if (!server_name.empty()) {
      SetConnectString(server_name);
      SetParam("SERVER NAME", "");
    }
    if (password_storage_ != psParams) {
      SetIndexedParam(2, "");
    }
  }
}

// Reads the parameters numbered 1 to 10; any other index gives an empty text. For the password, a
// local connection prefers "LOCAL PASSWORD" and falls back to "PASSWORD". Reading the role may
// also change the parameters, see below.
AnsiString TIB_Connection::GetIndexedParam(int32_t Index) {
  if (Index < 1 || Index > 10) {
    return {};
  }
  if (Index == 2) {
    if (GetProtocol() == cpLocal) {
      const AnsiString local = Param("LOCAL PASSWORD");
      if (!local.empty()) {
        return local;
      }
    }
    return Param("PASSWORD");
  }
  if (Index == 4) {
    AnsiString role = Param("ROLE NAME");
    if (role.empty()) {
      // The older keys are taken over under the current one.
      for (const char* old_key : {"ROLE", "SQL ROLE NAME"}) {
        role = Param(old_key);
        if (!role.empty()) {
          SetParam("ROLE NAME", role);
          SetParam(old_key, "");
          break;
        }
      }
    }
    return role;
  }
  return Param(kIndexedKeys[Index]);
}

const AnsiString& TIB_Connection::CharSetName() {
  // The name is worked out again only when the list has changed, or when one of the two settings
  // that affect how a key is looked up has. Without those two, a changed separator would leave the
  // old name in place.
  if (charset_name_changes_ != params_->ChangeCount() ||
      charset_name_case_sensitive_ != params_->CaseSensitive() ||
      charset_name_separator_ != params_->NameValueSeparator()) {
    charset_name_ = AnsiUpperCase(Trim(CharSet()));
    charset_name_changes_ = params_->ChangeCount();
    charset_name_case_sensitive_ = params_->CaseSensitive();
    charset_name_separator_ = params_->NameValueSeparator();
  }
  return charset_name_;
}

// The connection check comes first, so even an index out of range raises while connected.
void TIB_Connection::SetIndexedParam(int32_t Index, const AnsiString& Value) {
  CheckNotConnected();
  if (Index < 1 || Index > 10) {
    return;
  }
  if (Index == 2) {
    // "LOCAL PASSWORD" is written only if it is already in use; otherwise the password goes under
    // the common key, even for a local connection.
    const bool local = GetProtocol() == cpLocal && !Param("LOCAL PASSWORD").empty();
    SetParam(local ? "LOCAL PASSWORD" : "PASSWORD", Value);
    return;
  }
  SetParam(kIndexedKeys[Index], Value);
  if (Index == 4) {
    // The older keys are blanked as well: after setting an empty role, GetIndexedParam would
    // otherwise find the old one and take it over again.
    SetParam("ROLE", "");
    SetParam("SQL ROLE NAME", "");
  }
}

// The password kept in memory wins, except in psParams mode, where the parameter list is the one
// source. With nothing kept, the list is read in the other modes too.
AnsiString TIB_Connection::GetPassword() {
  if (kept_password_.empty() || password_storage_ == psParams) {
    return GetIndexedParam(2);
  }
  return kept_password_;
}

// The value is always kept in memory, but it reaches the parameter list only in psParams mode. In
// the other modes the list entry is blanked.
void TIB_Connection::SetPassword(const AnsiString& Value) {
  kept_password_ = Value;
  SetIndexedParam(2, password_storage_ == psParams ? Value : AnsiString());
}

bool TIB_Connection::HasSavedPassword() {
  return password_storage_ != psNone && password_storage_ != psParams && !GetPassword().empty();
}

AnsiString TIB_Connection::GetSavedPassword() {
  switch (password_storage_) {
    case psNone:
      return {};
    case psParams:
      return GetIndexedParam(2);
    case psKeyFromUserReg:
    case psKeyFromMachineReg: {
      // Read before the guard exists, so the process-wide lock covers only the key lookup and the
      // scrambling.
      const AnsiString password = GetPassword();
      TJumbleRootGuard root(password_storage_ == psKeyFromUserReg ? HKEY_CURRENT_USER
                                                                  : HKEY_LOCAL_MACHINE);
      return JumblePassword(password, GetJumbleKey());
    }
    case psNotSecure:
      return JumblePassword(GetPassword(), JumbleMarker);
    case psKeyFromEnviron:
      return JumblePassword(GetPassword(), EnvironmentKey());
  }
  return {};
}

void TIB_Connection::SetSavedPassword(const AnsiString& S) {
  switch (password_storage_) {
    case psNone:
      SetPassword(UnjumblePassword(S, AnsiString()));
      return;
    case psParams:
      SetIndexedParam(2, S);
      return;
    case psKeyFromUserReg:
    case psKeyFromMachineReg: {
      AnsiString password;
      {
        // The inner block ends the guard before SetPassword runs. That call goes through
        // CheckNotConnected, which may disconnect in the designer, and this should not happen
        // under the lock or with the switched registry root.
        TJumbleRootGuard root(password_storage_ == psKeyFromUserReg ? HKEY_CURRENT_USER
                                                                    : HKEY_LOCAL_MACHINE);
        password = UnjumblePassword(S, GetJumbleKey());
      }
      SetPassword(password);
      return;
    }
    case psNotSecure:
      SetPassword(UnjumblePassword(S, JumbleMarker));
      return;
    case psKeyFromEnviron:
      SetPassword(UnjumblePassword(S, EnvironmentKey()));
      return;
  }
}

// The comparison ignores case. An empty or unknown text means a local connection.
TIB_Protocol TIB_Connection::GetProtocol() const {
  const AnsiString p = AnsiUpperCase(Param("PROTOCOL"));
  if (p == "NETBEUI") return cpNetBEUI;
  if (p == "TCP/IP") return cpTCP_IP;
  if (p == "NOVELL") return cpNovell;
  return cpLocal;
}

void TIB_Connection::SetProtocol(TIB_Protocol Value) {
  if (Value == GetProtocol()) {
    return;
  }
  CheckNotConnected();
  // Indexed by the enum value, so the order must follow TIB_Protocol. Local is stored as an empty
  // text, which GetProtocol reads back as cpLocal.
  static const char* const names[] = {"", "NETBEUI", "TCP/IP", "NOVELL"};
  SetParam("PROTOCOL", names[Value <= cpNovell ? Value : cpLocal]);
}

namespace {

// Only the exact texts count; anything else, including an empty entry, is dpbDefault, and
// FinishDPB then leaves the item out.
TIB_DPBFlag ReadFlag(const AnsiString& Text, const char* True, const char* False) {
  if (Text == True) return dpbTrue;
  if (Text == False) return dpbFalse;
  return dpbDefault;
}

// The reverse of ReadFlag: dpbDefault becomes an empty text, which reads back as dpbDefault.
const char* FlagText(TIB_DPBFlag Value, const char* True, const char* False) {
  return Value == dpbTrue ? True : Value == dpbFalse ? False : "";
}

}  // namespace

TIB_DPBFlag TIB_Connection::ForcedWrites() const {
  return ReadFlag(Param("FORCED WRITES"), "TRUE", "FALSE");
}

void TIB_Connection::SetForcedWrites(TIB_DPBFlag Value) {
  if (Value == ForcedWrites()) return;
  CheckNotConnected();
  SetParam("FORCED WRITES", FlagText(Value, "TRUE", "FALSE"));
}

TIB_DPBFlag TIB_Connection::DBKeyScope() const {
  // The flag stands for two scopes here: dpbTrue is "CONNECTION" and dpbFalse is "TRANSACTION".
  return ReadFlag(Param("DB_KEY SCOPE"), "CONNECTION", "TRANSACTION");
}

void TIB_Connection::SetDBKeyScope(TIB_DPBFlag Value) {
  if (Value == DBKeyScope()) return;
  CheckNotConnected();
  SetParam("DB_KEY SCOPE", FlagText(Value, "CONNECTION", "TRANSACTION"));
}

TIB_DPBFlag TIB_Connection::ReservePageSpace() const {
  return ReadFlag(Param("RESERVE PAGE SPACE"), "TRUE", "FALSE");
}

void TIB_Connection::SetReservePageSpace(TIB_DPBFlag Value) {
  if (Value == ReservePageSpace()) return;
  CheckNotConnected();
  SetParam("RESERVE PAGE SPACE", FlagText(Value, "TRUE", "FALSE"));
}

namespace {

// Rounded down to a multiple of 1024, at least 1024, and within 16 bits.
int32_t RoundPageSize(int64_t Size) {
  // The integer division does the rounding: 5000 / 1024 is 4, giving 4096. 70000 is first cut to
  // 65535 and ends at 63 * 1024 = 64512. 500 gives 0, which the next line lifts to 1024.
  int64_t r = std::min<int64_t>(Size, 65535) / 1024 * 1024;
  return static_cast<int32_t>(std::max<int64_t>(r, 1024));
}

}  // namespace

// While connected this is the page size of the attached database; otherwise it is the one a new
// database would get, 1024 if none is set.
uint16_t TIB_Connection::GetPageSize() {
  if (GetConnected()) {
    TIB_ConnectCharacteristics c;
    GetConnectCharacteristics(c);
    return c.dbPage_Size;
  }
  const AnsiString text = Param("PAGE SIZE");
  return static_cast<uint16_t>(RoundPageSize(text.empty() ? 1024 : StrToInt(text)));
}

void TIB_Connection::SetPageSize(uint16_t Value) {
  const int32_t size = RoundPageSize(Value);
  if (HoldsNumber(Param("PAGE SIZE"), size)) {
    return;
  }
  // The default of 1024 is stored as an empty entry, which GetPageSize reads as 1024 again. A
  // Value of 5000 is stored as "4096".
  SetParam("PAGE SIZE", size == 1024 ? AnsiString() : IntToStr(size));
}

// While connected the server's dialect counts, not the parameter. Without a connection an empty
// parameter means 3.
int16_t TIB_Connection::GetSQLDialect() {
  int32_t dialect;
  if (GetConnected()) {
    dialect = LoadedCharacteristics().dbSQL_Dialect;
  } else {
    const AnsiString text = Param("SQL DIALECT");
    dialect = text.empty() ? 3 : StrToInt(text);
  }
  // A server that did not report a dialect leaves 0 in the facts; the clamp turns that into
  // dialect 1.
  return static_cast<int16_t>(std::clamp<int32_t>(dialect, 1, 32767));
}

void TIB_Connection::SetSQLDialect(int16_t Value) {
  if (!HoldsNumber(Param("SQL DIALECT"), Value)) {
    SetParam("SQL DIALECT", IntToStr(Value));
  }
}

uint16_t TIB_Connection::GetSweepInterval() {
  if (GetConnected()) {
    TIB_ConnectCharacteristics c;
    GetConnectCharacteristics(c);
    return static_cast<uint16_t>(c.dbSweep_Interval);
  }
  const AnsiString text = Param("SWEEP INTERVAL");
  return static_cast<uint16_t>(text.empty() ? 0 : StrToInt(text));
}

void TIB_Connection::SetSweepInterval(uint16_t Value) {
  if (HoldsNumber(Param("SWEEP INTERVAL"), Value)) {
    return;
  }
  SetParam("SWEEP INTERVAL", Value == 0 ? AnsiString() : IntToStr(Value));
}

// Joins server and path in the form of the protocol: with server "srv" and path "/data/a.fdb",
// TCP/IP gives "srv:/data/a.fdb" and Novell "srv@/data/a.fdb". For a local connection the server
// entry is ignored.
AnsiString TIB_Connection::GetConnectString() const {
  const AnsiString server = Param("SERVER");
  const AnsiString path = Param("PATH");
  switch (GetProtocol()) {
    case cpNetBEUI:
      return "\\\\" + server + "\\" + path;
    case cpTCP_IP:
      return server + ":" + path;
    case cpNovell:
      return server + "@" + path;
    case cpLocal:
      break;
  }
  return path;
}

// Takes a connect string apart into server, path and protocol; GetConnectString puts it together
// again. The order of the tests matters, since a path behind a server may itself contain a colon.
void TIB_Connection::SetConnectString(const AnsiString& Value) {
  auto split = [this](const AnsiString& server, const AnsiString& path, TIB_Protocol protocol) {
    SetServer(server);
    SetPath(path);
    SetProtocol(protocol);
  };
  // The search for a second colon tells "C:\data\a.fdb", a local path, from a one-letter server
  // such as "s:C:\a.fdb", which goes on to the TCP/IP case.
  if (Value.size() > 2 && Value[1] == ':' && Value.find(':', 2) == AnsiString::npos) {
    // A drive-letter path.
    SetPath(Value);
    SetProtocol(cpLocal);
  } else if (Value.find("\\\\") != AnsiString::npos) {
    const AnsiString rest = Value.substr(2);
    const size_t slash = rest.find('\\');
    split(rest.substr(0, slash), slash == AnsiString::npos ? AnsiString() : rest.substr(slash + 1),
          cpNetBEUI);
  } else if (const size_t at = Value.find('@'); at != AnsiString::npos) {
    split(Value.substr(0, at), Value.substr(at + 1), cpNovell);
  } else if (const size_t colon = Value.find(':'); colon != AnsiString::npos) {
    // Split at the first colon only, so a drive letter stays in the path: "srv:C:\a.fdb" gives
    // "srv" and "C:\a.fdb".
    split(Value.substr(0, colon), Value.substr(colon + 1), cpTCP_IP);
  } else {
    SetPath(Value);
    SetProtocol(cpLocal);
  }
}

// The symbolic name wins if there is one. Assigning a real database text through SetDatabaseName
// clears it again.
AnsiString TIB_Connection::GetDatabaseName() const {
  return symbolic_name_.empty() ? GetConnectString() : symbolic_name_;
}

void TIB_Connection::SetDatabaseName(const AnsiString& Value) {
  // A text with a dot, a path separator (the slash of a Linux path as the backslash), a
  // colon or an at sign names the database itself; anything else is a symbolic name.
  if (Value.find_first_of(".\\/:@") != AnsiString::npos) {
    SetConnectString(Value);
    symbolic_name_.clear();
    return;
  }
  if (Value == symbolic_name_) {
    return;
  }
  if (!IsValidIdent(Value)) {
    RaiseConnectionError(this, TIB_Msg::InvalidDatabaseName);
  }
  AnsiString candidate = Value;
  // The session is joined now (unless the component is being read, when it may not be
  // found yet), so that the names of one session's connections stay apart.
  TIB_Session* session =
      ComponentState().Contains(csReading) ? AssignedSession() : GetIB_Session();
  if (session != nullptr) {
    for (int32_t n = 1;; ++n) {
      TIB_Connection* other = session->FindConnection(candidate);
      if (other == nullptr || other == this) {
        break;
      }
      // Built from Value each time, not from the last candidate: if "Main" is taken, "Main_1" is
      // tried next and then "Main_2". Finding this connection itself under the name also ends the
      // search.
      candidate = Value + "_" + IntToStr(n);
    }
  }
  symbolic_name_ = candidate;
}

void TIB_Connection::SetAliasName(const AnsiString& Value) {
  if (Value == alias_name_) return;
  alias_name_ = Value;
  // The cached entries belong to the former alias; the next AliasParam call loads those of the new
  // one.
  alias_params_.reset();
}

// Loads the alias entries on the first request and serves later ones from the copy. The list is
// filled before it is stored, so an exception while loading leaves no half-filled cache.
AnsiString TIB_Connection::AliasParam(const char* Name) {
  if (alias_name_.empty()) return {};
  if (!alias_params_) {
    auto params = std::make_unique<TIB_StringList>();
    LoadBDEAliasParams("ALIAS", alias_name_, params.get());
    alias_params_ = std::move(params);
  }
  return Trim(alias_params_->Values(Name));
}

// --- The database parameter block -------------------------------------------------------------

void TIB_Connection::AddDPBItem(int32_t& Pos, TIB_DPBBuffer& Buffer, uint8_t Code,
                                const AnsiString& Value) {
  // An empty value writes no item at all, so callers can pass optional settings without testing
  // them first.
  if (Value.empty()) {
    return;
  }
  const auto len = static_cast<int32_t>(Value.size());
  // A value over 255 bytes has no length byte; one that does not fit the buffer would
  // overrun it. Both are refused before anything is written.
  if (len > 255 || Pos < 0 || Pos + 2 + len > IB_DPBBufferSize) {
    RaiseConnectionError(this, TIB_Msg::DPBTooLong);
  }
  Buffer[static_cast<size_t>(Pos)] = static_cast<char>(Code);
  Buffer[static_cast<size_t>(Pos) + 1] = static_cast<char>(len);
  std::memcpy(Buffer.data() + Pos + 2, Value.data(), Value.size());
  // Code byte, length byte and value: "SYSDBA" written at Pos 1 takes 8 bytes and leaves Pos at 9,
  // where the next item starts.
  Pos += len + 2;
}

void TIB_Connection::DoCustomizeDPB(int32_t& Pos, TIB_DPBBuffer& Buffer) {
  if (!OnCustomizeDPB) {
    return;
  }
  const int32_t before = Pos;
  OnCustomizeDPB(this, Pos, Buffer);
  // The handler may append items and move Pos on, or leave it alone. A Pos that went back would
  // cut off finished items, and one beyond the buffer would make the block longer than its
  // storage.
  if (Pos < before || Pos > IB_DPBBufferSize) {
    RaiseConnectionError(this, TIB_Msg::DPBTooLong);
  }
}

// Settles what the attach will use. For user, password and role, the connection's own setting
// comes first, then the alias, then the environment. For the database it is "FORCED_DATABASE", the
// connect string, "SERVER NAME", the alias and last the environment. Raises if no database is
// found.
void TIB_Connection::ResolveAttachStrings() {
  AnsiString database = Param("FORCED_DATABASE");
  if (database.empty()) {
    database = GetConnectString();
  }
  alias_params_.reset();
  // Drops the alias entries on every way out, also when an exception is raised below, so they are
  // held only while the strings are being resolved.
  struct DropAlias {
    std::unique_ptr<TIB_StringList>& params;
    ~DropAlias() { params.reset(); }
  } drop_alias{alias_params_};
  if (Trim(database).empty()) {
    const AnsiString server_name = Param("SERVER NAME");
    if (!server_name.empty()) {
      database = server_name;
      SetConnectString(server_name);
      SetParam("SERVER NAME", "");
    } else {
      database = AliasParam("SERVER NAME");
    }
  }
  AnsiString user = Trim(Username());
  AnsiString password = GetPassword();
  AnsiString role = SQLRole();
  if (user.empty()) user = AliasParam("USER NAME");
  if (password.empty()) password = AliasParam("PASSWORD");
  if (role.empty()) role = AliasParam("ROLE NAME");
  if (user.empty()) user = GetEnvironmentValue("ISC_USER");
  if (password.empty()) password = GetEnvironmentValue("ISC_PASSWORD");
  if (role.empty()) role = GetEnvironmentValue("ISC_ROLE");
  if (database.empty()) database = GetEnvironmentValue("ISC_DATABASE");
  if (database.empty()) {
    RaiseConnectionError(this, TIB_Msg::DatabaseNameEmpty);
  }
  // A server name belongs in Server, not in Path.
  const AnsiString path = Path();
  // The position counts from 1, so path[colon] is the character after the colon. "C:\a.fdb" has
  // its colon at 2 and a backslash at path[2], which passes; "srv:a.fdb" has 'a' at path[4] and is
  // refused. A path without a colon, or with it as the last character, passes too.
  const int32_t colon = CharPosOutsideQuotes(':', path);
  if (colon > 0 && colon < static_cast<int32_t>(path.size())) {
    const char next = path[static_cast<size_t>(colon)];
    if (next != '/' && next != '\\') {
      RaiseConnectionError(this, TIB_Msg::InvalidConnectPath);
    }
  }
  // Assigned together at the very end, so a failure above leaves the four strings of the former
  // call unchanged.
  attach_database_ = database;
  attach_user_ = user;
  attach_password_ = password;
  attach_role_ = role;
}

// Writes the first half of the block: the version byte at position 0, then login data and buffer
// count. ResolveAttachStrings must have run before, since the attach_ fields are read here.
void TIB_Connection::StartDPB(int32_t& Pos, TIB_DPBBuffer& Buffer) {
  TIB_Connection* self = this;
  Buffer.fill('\0');
  Buffer[0] = static_cast<char>(isc_dpb_version1);
  Pos = 1;
  self->AddDPBItem(Pos, Buffer, isc_dpb_user_name, attach_user_);
  self->AddDPBItem(Pos, Buffer, isc_dpb_password, attach_password_);
  self->AddDPBItem(Pos, Buffer, isc_dpb_sql_role_name, attach_role_);
  const AnsiString buffers = Param("BUFFERS");
  if (!buffers.empty()) {
    // The server reads the value as a little-endian integer of the given length.
    const auto count = static_cast<uint32_t>(StrToInt(Trim(buffers)));
    AnsiString value(4, '\0');
    for (int i = 0; i < 4; ++i) {
      // Lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00. All four bytes are sent, zeros
      // included, because AddDPBItem goes by the size of the string.
      value[static_cast<size_t>(i)] = static_cast<char>((count >> (8 * i)) & 0xFF);
    }
    self->AddDPBItem(Pos, Buffer, isc_dpb_num_buffers, value);
  }
}

// Adds the remaining items behind those of StartDPB. Flags left at dpbDefault are not sent at all,
// which is different from sending 0. The customizing handler comes last, so it sees every other
// item in place.
void TIB_Connection::FinishDPB(int32_t& Pos, TIB_DPBBuffer& Buffer) {
  auto flag = [](TIB_DPBFlag f, bool inverted) {
    // The inequality flips the flag when inverted is set: ReservePageSpace at dpbTrue gives (true
    // != true), a 0 byte, and dpbFalse gives a 1 byte.
    const bool on = (f == dpbTrue) != inverted;
    return AnsiString(1, on ? '\1' : '\0');
  };
  if (DBKeyScope() != dpbDefault) {
    AddDPBItem(Pos, Buffer, isc_dpb_dbkey_scope, flag(DBKeyScope(), false));
  }
  if (ForcedWrites() != dpbDefault) {
    AddDPBItem(Pos, Buffer, isc_dpb_force_write, flag(ForcedWrites(), false));
  }
  if (ReservePageSpace() != dpbDefault) {
    // Reserving space means "no reserve" off.
    AddDPBItem(Pos, Buffer, isc_dpb_no_reserve, flag(ReservePageSpace(), true));
  }
  AddDPBItem(Pos, Buffer, isc_dpb_lc_ctype, CharSet());
  AddDPBItem(Pos, Buffer, isc_dpb_sys_user_name, SysDBA());
  AddDPBItem(Pos, Buffer, isc_dpb_license, License());
  AddDPBItem(Pos, Buffer, isc_dpb_lc_messages, MessageFile());
  DoCustomizeDPB(Pos, Buffer);
}

// Runs the same steps as API_Connect, the customizing handler included, but returns the block
// instead of attaching.
std::string TIB_Connection::BuildDPB() {
  ResolveAttachStrings();
  TIB_DPBBuffer buffer;
  int32_t pos = 0;
  StartDPB(pos, buffer);
  FinishDPB(pos, buffer);
  return std::string(buffer.data(), static_cast<size_t>(pos));
}

// --- Attaching and detaching -----------------------------------------------------------------

void TIB_Connection::API_Connect() {
  if (GetConnected()) {
    return;
  }
  ResolveAttachStrings();
  TIB_DPBBuffer buffer;
  int32_t pos = 0;
  StartDPB(pos, buffer);
  TIB_Session* session = GetIB_Session();
  bool attach = true;
  if (status_ == cstCreatePending) {
    // The session creates the database and leaves it detached; it is attached below
    // like any other.
    session->CreateDatabase(attach_database_, attach_user_, attach_password_, GetPageSize(),
                            CharSet(), static_cast<uint16_t>(GetSQLDialect()));
  } else if (TakePooledAttachment()) {
    attach = false;
  }
  if (attach) {
    FinishDPB(pos, buffer);
    if (ClientCallTable.isc_attach_database == nullptr) {
      EnsureClientAPI();
    }
    // Stays -1 if the function is still missing after EnsureClientAPI, so that a missing client
    // library takes the same error path as a refused attach.
    ISC_STATUS result = -1;
    if (ClientCallTable.isc_attach_database != nullptr) {
      // The file name as Linux spells it.
      const std::string name = AnsiToUtf8(attach_database_);
      TCriticalSectionGuard lock(ProcessCriticalSection());
      result = CallClient(ClientCallTable.isc_attach_database, session->StatusVector(),
                          short{0}, name.c_str(), &db_handle_, static_cast<short>(pos),
                          buffer.data());
    }
    session->SetLastResult(result);
    if (result != 0) {
      session->HandleException(this);
    }
  }
  // A fresh start for this attachment: marks left by the former one would make API_Disconnect skip
  // the detach, and its facts may not fit this database.
  pooled_ = false;
  lost_ = false;
  facts_loaded_ = false;
  session->UpdateTimerList(this);
}

// Drops or detaches, depending on status_, and then clears the local state. A pooled or lost
// attachment, or a handle of 0, gets no client call. If the detach fails while the server still
// answers, the error is thrown before anything is cleared, and the connection stays attached.
void TIB_Connection::API_Disconnect() {
  TIB_Session* session = GetIB_Session();
  if (!pooled_ && !lost_ && db_handle_ != 0) {
    if (status_ == cstDropPending) {
      session->API_Call(this, ClientCallTable.isc_drop_database, &db_handle_);
    } else if (ClientCallTable.isc_detach_database != nullptr) {
      const ISC_STATUS result =
          CallClient(ClientCallTable.isc_detach_database, session->StatusVector(), &db_handle_);
      if (result != 0) {
        const ISC_STATUS code = session->StatusVector()[1];
        if (IsLostConnectionCode(static_cast<int32_t>(code)) || code == isc_bad_db_handle) {
          // The attachment is gone already: nothing is left on the server to lose.
          lost_ = true;
        } else {
          // Anything else (a transaction still open, for one) may have cost work: it is
          // reported once the disconnect is complete (see SysDisconnect). An attachment
          // that still answers stays attached, so that its work can be finished.
          std::exception_ptr error;
          // The result is set and the error turned into an exception at once, while the session's
          // status vector still holds the details of this failure.
          session->SetLastResult(result);
          try {
            session->HandleException(this);
          } catch (...) {
            error = std::current_exception();
          }
          if (error != nullptr && AttachmentAnswers()) {
            std::rethrow_exception(error);
          }
          // The server has shut the attachment: its client handle is released.
          ISC_STATUS_ARRAY ignored{};
          CallClient(ClientCallTable.isc_detach_database, ignored, &db_handle_);
          pending_detach_error_ = error;
        }
      }
    }
    // Failures that get this far are settled: either the attachment was gone anyway, or the error
    // waits in pending_detach_error_.
    session->SetLastResult(0);
  }
  db_handle_ = 0;
  pooled_ = false;
  facts_loaded_ = false;
  session->UpdateTimerList(this);
}

// --- Connecting -------------------------------------------------------------------------------

void TIB_Connection::SetConnected(bool Value) {
  if (Value == GetConnected()) {
    return;
  }
  if (Value) {
    Connect(false);
  } else {
    SysDisconnect();
  }
}

// Connects with or without the login prompt and returns whether the connection stands. While the
// component is being read nothing is attached: the wish is noted in connect_after_load_, and
// Loaded picks it up through CheckPendingConnect.
bool TIB_Connection::Connect(bool NoLoginPrompt) {
  if (GetConnected()) {
    return true;
  }
  // Cleared for every attempt; DoLogin sets it again if a registry key is in use, and only then
  // does SysAfterConnect write the login back.
  login_registry_flag_ = false;
  if (ComponentState().Contains(csReading)) {
    status_ = cstConnectPending;
    connect_after_load_ = true;
    return false;
  }
  if (NoLoginPrompt) {
    status_ = cstConnectPendingNoLogin;
  }
  if (NoLoginPrompt || !login_prompt_) {
    SysBeforeConnect();
    API_Connect();
  } else {
    LoginLoop();
  }
  if (GetConnected()) {
    SysAfterConnect();
  }
  return GetConnected();
}

// Prompts and attaches until the connection stands, the user gives up or the attempts run out.
// Failed attempts are shown and the loop goes on; only the last call, with a null exception, ends
// it with an error.
void TIB_Connection::LoginLoop() {
  login_attempt_ = 0;
  login_aborted_ = false;
  while (!GetConnected() && !login_aborted_) {
    // A limit of 0 or less means no limit. With 3, the counter is 0, 1 and 2 at the first three
    // checks, and the fourth check ends the loop.
    if (login_attempts_ > 0 && login_attempts_ <= login_attempt_) {
      break;
    }
    ++login_attempt_;
    DoLogin();
    if (!login_aborted_) {
      try {
        SysBeforeConnect();
        API_Connect();
      } catch (const Exception& e) {
        DoLoginFailure(&e);
      }
    }
  }
  if (GetConnected()) {
    login_aborted_ = false;
  } else {
    DoLoginFailure(nullptr);
  }
}

void TIB_Connection::SysBeforeConnect() {
  // The no-login status set by Connect is kept, so that handlers and links can tell the two kinds
  // of connect apart.
  if (status_ != cstConnectPendingNoLogin) {
    status_ = cstConnectPending;
  }
  try {
    DoBeforeConnect();
    ProcessLinkEvent(cetBeforeConnect);
  } catch (...) {
    // An exception from a handler or a link cancels the connect; the pending status must not
    // outlive it.
    ResetStatus();
    throw;
  }
}

// The order counts: the login is stored only now that it has worked, and the status and parameter
// order are settled before anyone is told. Links hear of the change before the connection's own
// handlers, so a handler finds the links up to date.
void TIB_Connection::SysAfterConnect() {
  if (login_registry_flag_) {
    login_registry_flag_ = false;
    WriteLoginRegistry();
  }
  status_ = cstConnected;
  facts_loaded_ = false;
  switch (parameter_order_) {
    case poOld:
      old_parameter_order_ = true;
      break;
    case poNew:
      old_parameter_order_ = false;
      break;
    case poAuto:
      // Needs the attachment, since it prepares a statement on the server. poOld and poNew save
      // that round trip.
      old_parameter_order_ = ProbeOldParameterOrder();
      break;
  }
  InvalidateSchemaCache();
  ProcessLinkEvent(cetConnectedChanged);
  ProcessLinkEvent(cetAfterConnect);
  DoConnectedChanged();
  DoAfterConnect();
}

// Runs the preparations, the detach and the notices in turn. An exception from the first two
// leaves the status reset and the after-events unsent.
void TIB_Connection::SysDisconnect() {
  if (!GetConnected()) {
    return;
  }
  SysBeforeDisconnect();
  pending_detach_error_ = nullptr;
  try {
    API_Disconnect();
  } catch (...) {
    ResetStatus();
    throw;
  }
  SysAfterDisconnect();
  // A detach the server refused after shutting the attachment: the connection is
  // disconnected, and the failure is reported, not dropped.
  if (pending_detach_error_ != nullptr) {
    // Moved out of the field before the throw, so that a later disconnect does not report the same
    // error again.
    std::exception_ptr error = pending_detach_error_;
    pending_detach_error_ = nullptr;
    std::rethrow_exception(error);
  }
}

// The same ping as in CheckConnection, but with a status vector of its own and without marking
// anything as lost. API_Disconnect asks while it is handling an error and must not have the
// session's status overwritten.
bool TIB_Connection::AttachmentAnswers() {
  if (db_handle_ == 0 || ClientCallTable.isc_database_info == nullptr) {
    return false;
  }
  static const char items[] = {static_cast<char>(isc_info_forced_writes),
                               static_cast<char>(isc_info_end)};
  char buffer[32] = {};
  ISC_STATUS_ARRAY status{};
  return CallClient(ClientCallTable.isc_database_info, status, &db_handle_,
                    static_cast<short>(sizeof items), items, static_cast<short>(sizeof buffer),
                    buffer) == 0;
}

// The BeforeDisconnect handler comes first, while transactions and statements are still usable.
// Then transactions are closed, statements unprepared and the links told. An exception from any
// step calls the disconnect off.
void TIB_Connection::SysBeforeDisconnect() {
  status_ = cstDisconnectPending;
  try {
    DoBeforeDisconnect();
    EndTransactions();
    UnprepareStatements();
    ProcessLinkEvent(cetBeforeDisconnect);
  } catch (...) {
    ResetStatus();
    throw;
  }
}

void TIB_Connection::SysAfterDisconnect() {
  status_ = cstDisconnected;
  InvalidateSchemaCache();
  ProcessLinkEvent(cetConnectedChanged);
  ProcessLinkEvent(cetAfterDisconnect);
  DoConnectedChanged();
  DoAfterDisconnect();
}

void TIB_Connection::SysCreateDatabase() {
  if (GetConnected()) {
    return;
  }
  SysBeforeConnect();
  // Set after SysBeforeConnect, which puts its own pending status there. API_Connect looks for
  // this value to decide that the database must be created.
  status_ = cstCreatePending;
  try {
    DoBeforeCreateDatabase();
    ProcessLinkEvent(cetBeforeCreateDatabase);
    API_Connect();
  } catch (...) {
    // Not left pending: a later attach must not create the database.
    ResetStatus();
    throw;
  }
  status_ = cstConnected;
  ProcessLinkEvent(cetAfterCreateDatabase);
  DoAfterCreateDatabase();
  // Creation ends in a normal connect, so the after-connect events follow those for the created
  // database.
  SysAfterConnect();
}

void TIB_Connection::SysDropDatabase() {
  if (!GetConnected()) {
    return;
  }
  SysBeforeDisconnect();
  // Has to follow SysBeforeDisconnect, which sets the disconnect status; otherwise API_Disconnect
  // would detach the database instead of dropping it.
  status_ = cstDropPending;
  try {
    DoBeforeDropDatabase();
    ProcessLinkEvent(cetBeforeDropDatabase);
    API_Disconnect();
  } catch (...) {
    ResetStatus();
    throw;
  }
  SysAfterDisconnect();
  ProcessLinkEvent(cetAfterDropDatabase);
  DoAfterDropDatabase();
}

void TIB_Connection::Open() { OpenConnection(); }

void TIB_Connection::Close() { CloseConnection(); }

void TIB_Connection::OpenConnection() {
  if (GetConnected()) {
    // Already open: the links still get a change event, so that whatever depends on them can
    // refresh. CloseConnection does the same when already closed.
    ProcessLinkEvent(cetConnectedChanged);
    return;
  }
  TIB_BusyBracket busy(*this, false);
  Connect(false);
}

void TIB_Connection::CloseConnection() {
  if (!GetConnected()) {
    ProcessLinkEvent(cetConnectedChanged);
    return;
  }
  TIB_BusyBracket busy(*this, false);
  SysDisconnect();
}

void TIB_Connection::CreateDatabase() {
  // The public call refuses a live connection with an error, where SysCreateDatabase would return
  // without doing anything.
  if (GetConnected()) {
    RaiseConnectionError(this, TIB_Msg::AlreadyConnected);
  }
  TIB_BusyBracket busy(*this, false);
  SysCreateDatabase();
}

void TIB_Connection::DropDatabase() {
  if (!GetConnected()) {
    RaiseConnectionError(this, TIB_Msg::NotConnected);
  }
  TIB_BusyBracket busy(*this, false);
  SysDropDatabase();
}

// --- Login --------------------------------------------------------------------------------------

AnsiString TIB_Connection::LoginRegistryKey() const {
  if (login_reg_key_.empty()) {
    return {};
  }
  if (login_reg_key_ == "%DEFAULT%") {
    AnsiString program = Application() != nullptr ? Application()->ExeName() : AnsiString();
    program = ChangeFileExt(ExtractFileName(program), "");
    return "Software\\Apps\\" + program;
  }
  return login_reg_key_;
}

// Fills in the last login from the registry, then lets the OnLogin handler or else the dialog
// complete it. Either may set login_aborted_, which ends LoginLoop.
void TIB_Connection::DoLogin() {
  const AnsiString key = LoginRegistryKey();
  if (!key.empty()) {
    TRegIniFile ini(key);
    const AnsiString last_user = ini.ReadString(kLoginSection, "LastUser", "");
    const AnsiString last_role = ini.ReadString(kLoginSection, "LastRole", "");
    const AnsiString database = ini.ReadString(kLoginSection, "Database", kNoDatabase);
    if (database != kNoDatabase) {
      SetConnectString(database);
    } else {
      // First use of this key: the current database is written as the starting value, and the
      // connection keeps its own setting.
      ini.WriteString(kLoginSection, "Database", GetConnectString());
    }
    if (!last_user.empty()) SetUsername(last_user);
    if (!last_role.empty()) SetSQLRole(last_role);
    login_registry_flag_ = true;
  }
  if (OnLogin) {
    OnLogin(this, login_aborted_);
  } else {
    ExecuteLoginDialog();
  }
}

// Runs only after a successful connect, so a mistyped user or database is not remembered. The
// password is not among the values written.
void TIB_Connection::WriteLoginRegistry() {
  const AnsiString key = LoginRegistryKey();
  if (key.empty()) {
    return;
  }
  TRegIniFile ini(key);
  ini.WriteString(kLoginSection, "Database", GetConnectString());
  ini.WriteString(kLoginSection, "LastUser", Username());
  ini.WriteString(kLoginSection, "LastRole", SQLRole());
}

// Shows the user and role without their prefixes and adds these again when taking the values back.
// After a cancel nothing is taken over.
void TIB_Connection::ExecuteLoginDialog() {
  if (!LoginDialogHook) {
    // No dialog in this program: the prompt ends as cancelled.
    login_aborted_ = true;
    return;
  }
  TIB_LoginDialogValues values;
  values.Caption = login_caption_;
  values.Database = GetConnectString();
  values.DatabaseReadOnly = login_db_read_only_;
  values.Username = GetLoginUsername();
  values.Password = GetPassword();
  values.SQLRole = GetLoginSQLRole();
  values.SQLRoles = SplitToStrings(login_sql_role_list_);
  values.HelpContext = login_help_context_;
  if (!LoginDialogHook(this, values)) {
    login_aborted_ = true;
    return;
  }
  // The database goes first because it sets the protocol, and the protocol decides under which key
  // SetPassword stores the password.
  SetConnectString(values.Database);
  SetLoginUsername(values.Username);
  SetPassword(values.Password);
  SetLoginSQLRole(values.SQLRole);
}

// Has two uses. With an exception it only has the application show the failure and returns, so
// that the loop can try again. With null the login has finally failed: it ends in Abort for a
// cancelled prompt that should stay silent, or in the event followed by an error.
void TIB_Connection::DoLoginFailure(const Exception* E) {
  if (E != nullptr) {
    // Called inside the handler of the failed attempt: the application shows it.
    if (Application() != nullptr) {
      Application()->HandleException(this);
    }
    return;
  }
  if (login_aborted_ && !login_aborted_show_message_) {
    Abort();
  }
  if (OnLoginFailure) {
    OnLoginFailure(this);
  }
  RaiseConnectionError(this, TIB_Msg::LoginFailed);
}

namespace {

// "APP_BOB" with the prefix "APP_" gives "BOB". A value that does not contain the prefix comes
// back unchanged.
AnsiString StripPrefix(const AnsiString& Value, const AnsiString& Prefix) {
  if (Prefix.empty()) return Value;
  const size_t at = Value.find(Prefix);
  return at == AnsiString::npos ? Value : Value.substr(at + Prefix.size());
}

bool IsBuiltInUser(const AnsiString& User) { return User == "SYSDBA" || User == "PUBLIC"; }

}  // namespace

AnsiString TIB_Connection::GetLoginUsername() {
  const AnsiString user = Username();
  if (user.empty() || IsBuiltInUser(user)) return user;
  return StripPrefix(user, login_username_prefix_);
}

void TIB_Connection::SetLoginUsername(const AnsiString& S) {
  // The counterpart of GetLoginUsername: the built-in names and an empty name get no prefix, so
  // what was shown in the dialog turns back into the same user.
  SetUsername(!S.empty() && !IsBuiltInUser(S) ? login_username_prefix_ + S : S);
}

AnsiString TIB_Connection::GetLoginSQLRole() {
  const AnsiString role = SQLRole();
  return role.empty() ? role : StripPrefix(role, login_sql_role_prefix_);
}

void TIB_Connection::SetLoginSQLRole(const AnsiString& S) {
  SetSQLRole(S.empty() ? S : login_sql_role_prefix_ + S);
}

// --- Components and links ------------------------------------------------------------------------

namespace {

// Ignores null and entries already present, so joining twice is harmless and one removal is
// enough. Order of joining is kept.
template <class T>
void AddOnce(std::vector<T*>& List, T* Item) {
  if (Item != nullptr && std::find(List.begin(), List.end(), Item) == List.end()) {
    List.push_back(Item);
  }
}

// An index out of range gives a null pointer instead of an error; callers of GetTransaction,
// GetStatement and GetDataset must expect it.
template <class T>
T* EntryAt(const std::vector<T*>& List, int32_t Index) {
  return Index >= 0 && Index < static_cast<int32_t>(List.size()) ? List[static_cast<size_t>(Index)]
                                                                 : nullptr;
}

}  // namespace

void TIB_Connection::AddTransaction(TIB_Transaction* Tr) {
  // The schema cache's read transaction is the cache's own: it ends with the cache's
  // cursors (FreeCursors), not among the application's transactions.
  if (schema_cache_ != nullptr && schema_cache_->IsOwnTransaction(Tr)) return;
  AddOnce(transactions_, Tr);
}
void TIB_Connection::RemoveTransaction(TIB_Transaction* Tr) {
  RemoveFromComponentList(transactions_, Tr);
}
void TIB_Connection::AddStatement(TIB_Component* Statement) { AddOnce(statements_, Statement); }
void TIB_Connection::RemoveStatement(TIB_Component* Statement) {
  RemoveFromComponentList(statements_, Statement);
}
void TIB_Connection::AddDataset(TIB_Component* Dataset) { AddOnce(datasets_, Dataset); }
void TIB_Connection::RemoveDataset(TIB_Component* Dataset) {
  RemoveFromComponentList(datasets_, Dataset);
}
TIB_Transaction* TIB_Connection::GetTransaction(int32_t Index) const {
  return EntryAt(transactions_, Index);
}
TIB_Component* TIB_Connection::GetStatement(int32_t Index) const {
  return EntryAt(statements_, Index);
}
TIB_Component* TIB_Connection::GetDataset(int32_t Index) const { return EntryAt(datasets_, Index); }

void TIB_Connection::AddConnectionLink(TIB_ConnectionLink* Link) { AddOnce(links_, Link); }

void TIB_Connection::RemoveConnectionLink(TIB_ConnectionLink* Link) {
  RemoveFromComponentList(links_, Link);
}

void TIB_Connection::ProcessLinkEvent(TIB_ConnectionEventType AEvent) {
  // A copy: a link may leave while it handles the event; one that has left is skipped.
  const std::vector<TIB_ConnectionLink*> links = links_;
  // Goes backwards: the link that joined last hears of the event first.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (std::find(links_.begin(), links_.end(), *it) != links_.end()) {
      (*it)->ProcessEvent(AEvent);
    }
  }
}

// Closing a transaction may add or remove others, which would make the index point at the wrong
// one. Any change to the list therefore starts the walk again at 0, and only an unchanged list
// moves on.
void TIB_Connection::EndTransactions() {
  size_t i = 0;
  while (i < transactions_.size()) {
    // The whole list is compared, not its size, so that one transaction leaving while another
    // joins is noticed too.
    const std::vector<TIB_Transaction*> before = transactions_;
    transactions_[i]->Close();
    i = transactions_ == before ? i + 1 : 0;
  }
}

void TIB_Connection::UnprepareStatements() {
  size_t i = 0;
  while (i < statements_.size()) {
    const std::vector<TIB_Component*> before = statements_;
    UnprepareStatement(statements_[i]);
    i = statements_ == before ? i + 1 : 0;
  }
  // Comes after the loop, so handles that statements gave back to the cache meanwhile are dropped
  // as well. This needs the attachment, so it runs before the detach.
  TrimStatementHandles(0);
}

void TIB_Connection::SysBeforeExecDDL() {
  DoBeforeExecDDL();
  ProcessLinkEvent(cetBeforeExecDDL);
}

void TIB_Connection::SysAfterExecDDL() {
  // The files go before the memory copy, and both before anyone is told: a link or handler that
  // asks for the schema again must not be served the old one.
  DeleteSchemaCacheFiles();
  InvalidateSchemaCache();
  ProcessLinkEvent(cetAfterExecDDL);
  DoAfterExecDDL();
}

void TIB_Connection::InvalidateSchemaCache() {
  // The cache is missing during early construction and after the destructor has released it, hence
  // the test here and in the methods below.
  if (schema_cache_ != nullptr) schema_cache_->Invalidate();
}

void TIB_Connection::DeleteSchemaCacheFiles() {
  if (schema_cache_ != nullptr) schema_cache_->DeleteCacheFiles();
}

void TIB_Connection::SetSchemaCacheDir(const AnsiString& V) {
  schema_cache_dir_ = V;
  if (schema_cache_ != nullptr) schema_cache_->SetCacheDir(V);
}

void TIB_Connection::FlushSchemaCache() {
  // Takes the same path as after a DDL statement, so links and the AfterExecDDL handler are told
  // as well, although nothing was executed.
  SysAfterExecDDL();
  TrimStatementHandles(0);
}

// --- Other properties -----------------------------------------------------------------------------

void TIB_Connection::SetAnnounceFocus(bool Value) {
  if (Value == announce_focus_) {
    return;
  }
  announce_focus_ = Value;
  // Switching the property on also takes the focus at once; switching it off does not give the
  // focus up.
  if (Value) {
    SetFocus();
  }
}

void TIB_Connection::SetFocus() { GetIB_Session()->SetFocusedConnection(this); }

void TIB_Connection::DoGainFocus() {
  // Stays silent while the component is being read or destroyed, when a handler could meet a
  // half-built object. DoLoseFocus follows the same rule.
  if (OnGainFocus && !ComponentState().Contains(csReading) && !IsDestroying()) {
    OnGainFocus(this);
  }
}

void TIB_Connection::DoLoseFocus() {
  if (OnLoseFocus && !ComponentState().Contains(csReading) && !IsDestroying()) {
    OnLoseFocus(this);
  }
}

void TIB_Connection::SetDefaultTransaction(TIB_Transaction* Value) {
  if (Value == default_transaction_) {
    return;
  }
  if (default_transaction_ != nullptr) {
    default_transaction_->RemoveFreeNotification(this);
  }
  // The old transaction's notice is cancelled above and the new one's requested below, so
  // Notification hears of exactly the transaction that is held here.
  default_transaction_ = Value;
  if (Value != nullptr) {
    Value->FreeNotification(this);
  }
}

void TIB_Connection::SetCacheStatementHandles(bool Value) {
  cache_statement_handles_ = Value;
  // Switching the cache off also drops the handles it already holds.
  if (!Value) {
    TrimStatementHandles(0);
  }
}

void TIB_Connection::SetMacroBegin(const AnsiString& V) {
  // A blank marker falls back to the default, since macros could not be found without one. Any
  // other text is stored untrimmed.
  macro_begin_ = Trim(V).empty() ? AnsiString("<") : V;
}

void TIB_Connection::SetMacroEnd(const AnsiString& V) {
  macro_end_ = Trim(V).empty() ? AnsiString(">") : V;
}

bool TIB_Connection::WantsSessionTimer() {
  // The answer depends on db_handle_, which is why API_Connect and API_Disconnect call
  // UpdateTimerList after changing it. The placeholder handle does not count as an attachment.
  return (db_handle_ != 0 && db_handle_ != kPlaceholderHandle) ||
         TIB_Component::WantsSessionTimer();
}

void TIB_Connection::DoSessionTimer(bool& IsDone, bool&, bool&) { IsDone = true; }

void TIB_Connection::DoProcessSearchBuffer(TIB_Column* IB_Field, AnsiString& SearchBuffer,
                                           TStrings* WhereClause, TStrings* Parameters,
                                           TStrings* Macros, bool& DefaultHandling) {
  if (OnProcessSearchBuffer) {
    OnProcessSearchBuffer(this, IB_Field, SearchBuffer, WhereClause, Parameters, Macros,
                          DefaultHandling);
  }
}

void TIB_Connection::DoSoundExParse(const AnsiString& SourceStr, AnsiString& ResultStr) {
  if (OnSoundExParse) {
    OnSoundExParse(this, SourceStr, ResultStr);
  } else {
    ResultStr = IntToStr(SoundExKey(SourceStr));
  }
}

void TIB_Connection::DoSoundExMaxParse(const AnsiString& SourceStr, AnsiString& ResultStr) {
  if (OnSoundExMaxParse) {
    OnSoundExMaxParse(this, SourceStr, ResultStr);
  } else if (OnSoundExParse) {
    OnSoundExParse(this, SourceStr, ResultStr);
  } else {
    ResultStr = IntToStr(SoundExMaxKey(SourceStr));
  }
}

// --- Events ---------------------------------------------------------------------------------------

namespace {

// The one gate for the connection's simple events: nothing is called without a handler, or while
// the connection is being destroyed.
void Fire(const TIB_ConnectionEvent& Event, TIB_Connection* Sender, bool Destroying) {
  if (Event && !Destroying) {
    Event(Sender);
  }
}

}  // namespace

void TIB_Connection::DoBeforeConnect() { Fire(BeforeConnect, this, IsDestroying()); }
void TIB_Connection::DoAfterConnect() { Fire(AfterConnect, this, IsDestroying()); }
void TIB_Connection::DoBeforeDisconnect() { Fire(BeforeDisconnect, this, IsDestroying()); }
void TIB_Connection::DoAfterDisconnect() { Fire(AfterDisconnect, this, IsDestroying()); }
void TIB_Connection::DoConnectedChanged() { Fire(OnConnectedChanged, this, IsDestroying()); }
void TIB_Connection::DoBeforeExecDDL() { Fire(BeforeExecDDL, this, IsDestroying()); }
void TIB_Connection::DoAfterExecDDL() { Fire(AfterExecDDL, this, IsDestroying()); }
void TIB_Connection::DoBeforeCreateDatabase() { Fire(BeforeCreateDatabase, this, IsDestroying()); }
void TIB_Connection::DoAfterCreateDatabase() { Fire(AfterCreateDatabase, this, IsDestroying()); }
void TIB_Connection::DoBeforeDropDatabase() { Fire(BeforeDropDatabase, this, IsDestroying()); }
void TIB_Connection::DoAfterDropDatabase() { Fire(AfterDropDatabase, this, IsDestroying()); }

// --- Connection link ------------------------------------------------------------------------------

TIB_ConnectionLink::TIB_ConnectionLink(TComponent* Owner) : TIB_Component(Owner) {}

TIB_ConnectionLink::~TIB_ConnectionLink() {
  SetIB_Connection(nullptr);
  SetIB_Session(nullptr);
}

// The link's handler is called twice: before the change, while connection_ is still the old one,
// and afterwards with the new one in place. Assigning the same connection does nothing. A null
// value only leaves, which the destructors of both classes rely on.
void TIB_ConnectionLink::SetIB_Connection(TIB_Connection* AConnection) {
  if (AConnection == connection_) {
    return;
  }
  ProcessEvent(cetBeforeAssignment);
  if (connection_ != nullptr) {
    connection_->RemoveConnectionLink(this);
  }
  connection_ = AConnection;
  if (AConnection != nullptr) {
    AConnection->AddConnectionLink(this);
  }
  ProcessEvent(cetAfterAssignment);
}

void TIB_ConnectionLink::ProcessEvent(TIB_ConnectionEventType AEvent) {
  if (OnProcessEvent) {
    OnProcessEvent(this, AEvent);
  }
}

// Follows the focused connection if the link is set to do so. Anything that is not a connection,
// null included, becomes null here, so losing the focus also clears the link. An OnReceiveFocus
// handler replaces the assignment and has to make it itself if wanted.
void TIB_ConnectionLink::DoReceiveFocus(TIB_Component* Focused) {
  auto* connection = dynamic_cast<TIB_Connection*>(Focused);
  if (!receive_focus_ || connection == connection_) {
    return;
  }
  if (OnReceiveFocus) {
    OnReceiveFocus(this, connection);
  } else {
    SetIB_Connection(connection);
  }
}

void TIB_ConnectionLink::SetReceiveFocus(bool V) {
  receive_focus_ = V;
  // Switching it on catches up with the connection that has the focus already. While reading this
  // waits for Loaded.
  if (V && !ComponentState().Contains(csReading)) {
    DoReceiveFocus(GetIB_Session()->FocusedConnection());
  }
}

void TIB_ConnectionLink::SetIB_Session(TIB_Session* Value) {
  if (Value == session_) {
    return;
  }
  // Uses the same scheme as the connection: leave the old session's list before the base class
  // switches session_, then join the new one.
  if (session_ != nullptr && !internal_) {
    RemoveFromComponentList(session_->ConnectionLinkList(), this);
  }
  TIB_Component::SetIB_Session(Value);
  if (session_ != nullptr && !internal_) {
    session_->ConnectionLinkList().push_back(this);
    // While the component is being read its properties may not all be set yet; Loaded makes this
    // call later.
    if (!ComponentState().Contains(csReading)) {
      DoReceiveFocus(session_->FocusedConnection());
    }
  }
}

void TIB_ConnectionLink::Loaded() {
  TIB_Component::Loaded();
  DoReceiveFocus(GetIB_Session()->FocusedConnection());
}

}  // namespace pelvar
