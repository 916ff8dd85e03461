#include "sync/DmMeld.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "dbengine/IB_Components_dataset.h"
#include "platform/sharedfiles.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/sysutils.h"
#include "sync/MeldrunFields.h"

namespace pelvar {

namespace {

TDMMeldrun*& Instance() {
  static TDMMeldrun* instance = nullptr;
  return instance;
}

bool Contains(const AnsiString& text, const char* word) {
  return AnsiPos(AnsiUpperCase(word), AnsiUpperCase(text)) > 0;
}

namespace fs = std::filesystem;

// A connection of its own, as the administrator, to one database; owner frees it.
TIB_Connection* AdministratorConnection(TComponent& owner, const AnsiString& connect_string) {
  auto* connection = new TIB_Connection(&owner);
  connection->SetDatabaseName(connect_string);
  connection->SetUsername(AdministratorUser);
  connection->SetPassword(AdministratorPassword);
  connection->SetSQLDialect(3);
  connection->SetLoginPrompt(false);
  return connection;
}

// Runs a query of one value on a database of its own attachment; read gives it.
template <typename Read>
auto QueryValue(const AnsiString& connect_string, const AnsiString& sql, Read read) {
  TComponent owner(nullptr);
  auto* connection = AdministratorConnection(owner, connect_string);
  connection->Open();
  auto* transaction = new TIB_Transaction(&owner);
  transaction->SetIB_Connection(connection);
  auto* cursor = new TIB_Cursor(&owner);
  cursor->SetIB_Connection(connection);
  cursor->SetIB_Transaction(transaction);
  cursor->SQL()->SetText(sql);
  cursor->Open();
  cursor->First();
  const auto value = read(cursor->Fields()->GetColumn(0));
  cursor->Close();
  transaction->Commit();
  connection->Close();
  return value;
}

int32_t QueryInteger(const AnsiString& connect_string, const AnsiString& sql) {
  return QueryValue(connect_string, sql, [](TIB_Column* c) { return c->GetAsInteger(); });
}

// A restore whose backup ends early can end without an error from the server, leaving
// a database that was never brought online (the server keeps it shut down while it
// restores). A finished restore is online.
void CheckRestoredDatabaseOnline(const AnsiString& connect_string, const AnsiString& shown_name) {
  if (QueryInteger(connect_string, "select MON$SHUTDOWN_MODE from MON$DATABASE") != 0) {
    throw EDatabaseError(Format(
        CZ("Obnova databáze %s nebyla dokončena: záloha je neúplná nebo poškozená."), {shown_name}));
  }
}

// A database that somebody (this program included) is attached to must not be
// replaced; a file that cannot be opened as a database is not replaced either.
void CheckNotInUse(const AnsiString& connect_string, const AnsiString& database_file) {
  const int32_t others = QueryInteger(
      connect_string,
      "select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> current_connection "
      "and MON$SYSTEM_FLAG = 0");
  if (others > 0) {
    throw EDatabaseError(
        Format(CZ("Databázi %s nelze nahradit: je právě používána."), {database_file}));
  }
}

// The file a local restore is made in before it replaces its target.
AnsiString WorkFileFor(const AnsiString& target) {
  for (int i = 0;; ++i) {
    const AnsiString work = target + ".restoring" + (i ? IntToStr(i) : AnsiString());
    std::error_code ec;
    if (!fs::exists(SysFileName(work), ec)) return work;
  }
}

// A target in a folder that lets only a file's owner replace it (sticky, as earlier
// versions shared the working directory), held by the one who writes it (the server's
// own file) and by nobody else: nobody but the writer can put anything in its place,
// and nobody but the writer could replace it, so the writer writes it in place, as ever.
bool OnlyTheWriterReplaces(const AnsiString& target, uid_t writer) {
  const fs::path file = SysFileName(target);
  struct stat dir {}, st {};
  if (::geteuid() == 0 || writer == ::geteuid() || ::stat(file.parent_path().c_str(), &dir) != 0 ||
      !(dir.st_mode & S_ISVTX) || dir.st_uid == ::geteuid())
    return false;
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == writer;
}

}  // namespace

bool NamesThisMachine(const AnsiString& server) {
  AnsiString name = Trim(server);
  if (const size_t port = name.find('/'); port != AnsiString::npos) name = Trim(name.substr(0, port));
  // An IPv6 address in brackets, as it is written before a port.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = Trim(name.substr(1, name.size() - 2));
  if (name.empty() || SameText(name, "localhost")) return true;
  // This computer's own name, as the system has it, with or without its domain.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    const AnsiString own_name(host);
    const size_t dot = own_name.find('.');
    if (SameText(name, own_name) || (dot != AnsiString::npos && SameText(name, own_name.substr(0, dot)))) return true;
  }
  std::set<std::string> own;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr) continue;
      if (i->ifa_addr->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        own.insert(std::string(reinterpret_cast<const char*>(&a->sin_addr), sizeof a->sin_addr));
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        own.insert(std::string(reinterpret_cast<const char*>(&a->sin6_addr), sizeof a->sin6_addr));
      }
    }
    freeifaddrs(interfaces);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool all_own = true;
  for (const addrinfo* a = found; a != nullptr && all_own; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const in_addr& address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      all_own = (ntohl(address.s_addr) >> 24) == 127 ||
                own.count(std::string(reinterpret_cast<const char*>(&address), sizeof address)) != 0;
    } else if (a->ai_family == AF_INET6) {
      const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      all_own = IN6_IS_ADDR_LOOPBACK(&address) ||
                own.count(std::string(reinterpret_cast<const char*>(&address), sizeof address)) != 0;
    } else {
      all_own = false;
    }
  }
  freeaddrinfo(found);
  return all_own;
}


TDMMeldrun* DMMeldrun() { return Instance(); }

TDMMeldrun::TDMMeldrun(TComponent* owner, TMainFormLink& main_form)
    : TComponent(owner), main_form_(main_form) {
  SetName("DMMeldrun");
  src_ = new TREZDatabase(this);
  src_->SetName("Src");
  src_->SetSQLDialect(3);
  src_->SetIsolation(tiCommitted);
  dst_ = new TREZDatabase(this);
  dst_->SetName("Dst");
  dst_->SetSQLDialect(3);
  dst_->SetIsolation(tiCommitted);
  auto transaction = [this](const char* name, TREZDatabase* database) {
    auto* t = new TREZTransaction(this);
    t->SetName(name);
    t->SetIB_Connection(database);
    t->SetIsolation(tiCommitted);
    return t;
  };
  rez_transaction_dst_ = transaction("REZTransactionDst", dst_);
  rez_transaction_src_ = transaction("REZTransactionSrc", src_);
  rez_transaction_tmp_src_ = transaction("REZTransactionTmpSrc", src_);
  ib_query_dst_ = NewQuery("IBQueryDst", dst_, rez_transaction_dst_);
  ib_query_src_ = NewQuery("IBQuerySrc", src_, rez_transaction_src_);
  ib_query_tmp_src_ = NewQuery("IBQueryTmpSrc", src_, rez_transaction_tmp_src_);
  ib_query_dsearch_ = NewQuery("IBQueryDSearch", dst_, rez_transaction_dst_);
  ib_dataset_dsearch_ = new TREZTable(this);
  ib_dataset_dsearch_->SetName("IBDataSetDSearch");
  ib_dataset_dsearch_->SetIB_Connection(dst_);
  ib_dataset_dsearch_->SetIB_Transaction(rez_transaction_dst_);
  ib_query_dst_other_ = NewQuery("IBQueryDstOther", dst_, rez_transaction_dst_);
  ib_query_ssearch_ = NewQuery("IBQuerySSearch", src_, rez_transaction_src_);
  ib_query_src_other_ = NewQuery("IBQuerySrcOther", src_, rez_transaction_src_);
  ib_table_orig_save_ = new TREZTable(this);
  ib_table_orig_save_->SetName("IBTableOrigSave");
  ib_table_orig_save_->SetIB_Connection(dst_);
  ib_table_orig_save_->SetIB_Transaction(rez_transaction_dst_);
  memory_doklad_ = new TMemoryData(this);
  memory_doklad_->SetName("MemoryDoklad");
  memory_den_zaznam_ = new TMemoryData(this);
  memory_den_zaznam_->SetName("MemoryDenZaznam");
  memory_doklad_polozka_ = new TMemoryData(this);
  memory_doklad_polozka_->SetName("MemoryDokladPolozka");
  ib_backup_service_ = new TIBBackupService(this);
  ib_backup_service_->SetName("IBBackupService");
  ib_backup_service_->SetLoginPrompt(false);
  ib_restore_service_ = new TIBRestoreService(this);
  ib_restore_service_->SetName("IBRestoreService");
  ib_restore_service_->SetLoginPrompt(false);
  ib_backup_service1_ = new TIBBackupService(this);
  ib_backup_service1_->SetName("IBBackupService1");
  ib_backup_service1_->SetLoginPrompt(false);
  ib_restore_service1_ = new TIBRestoreService(this);
  ib_restore_service1_->SetName("IBRestoreService1");
  ib_restore_service1_->SetLoginPrompt(false);

  // DataModuleCreate
  progress_window_ = new TfrmPracuji(this);
  memo_progress_window_ = new TfrmPracujiMemo(this);
  backup_settings_ = std::make_unique<TBackUpDatabaseSetings>();
  restore_settings_ = std::make_unique<TRestoreDatabaseSettings>();
  main_server_name_ = main_form_.ReadIniString("SERVER", "ServerName", "localhost");
  main_server_protocol_ =
      ServiceProtocolFromText(main_form_.ReadIniString("SERVER", "ServerProtocol", "local"));
  connect_protocol_ =
      ConnectProtocolFromText(main_form_.ReadIniString("WORKSTATION", "MyProtocol", "local"));
  ResetChunking();
  IsLastCycle = false;
  LowestVersion = 999999;
  error_list_ = std::make_unique<TStringList>();
  document_statuses_ = std::make_unique<TStringList>();

  if (Instance() == nullptr) Instance() = this;
}

TDMMeldrun::~TDMMeldrun() {
  if (Instance() == this) Instance() = nullptr;
  DiscardRestoresAhead();
  station_mappings_.clear();
  for (TREZDatabase* db : {src_, dst_}) {
    try {
      if (db->Connected()) db->SetConnected(false);
    } catch (...) {
      // The program is ending; a failing detach has nobody left to tell.
    }
  }
  CycleUpperKeys.clear();
  CycleLowerKeys.clear();
  if (error_list_->Count() > 0) {
    try {
      SaveSharedText(error_list_->Text(), "Errors.txt");
    } catch (...) {
      Application()->HandleException(this);
    }
  }
}

TREZQuery* TDMMeldrun::NewQuery(const char* name, TREZDatabase* database,
                                TREZTransaction* transaction) {
  auto* q = new TREZQuery(this);
  q->SetName(name);
  q->SetIB_Connection(database);
  q->SetIB_Transaction(transaction);
  return q;
}

TProtocol TDMMeldrun::ServiceProtocolFromText(const AnsiString& text) {
  if (Contains(text, "Local")) return TProtocol::Local;
  if (Contains(text, "NamedPipe")) return TProtocol::NamedPipe;
  if (Contains(text, "TCP")) return TProtocol::TCP;
  if (Contains(text, "SPX")) return TProtocol::SPX;
  return TProtocol::Local;
}

TIB_Protocol TDMMeldrun::ConnectProtocolFromText(const AnsiString& text) {
  if (Contains(text, "Local")) return cpLocal;
  if (Contains(text, "NamedPipe")) return cpNetBEUI;
  if (Contains(text, "TCP")) return cpTCP_IP;
  if (Contains(text, "SPX")) return cpNovell;
  return cpLocal;
}

void TDMMeldrun::Open(TREZDatabase* database, const AnsiString& database_path,
                      const AnsiString& user_name, const AnsiString& password,
                      const char* failure_prefix) {
  try {
    database->Params()->Clear();
    database->SetPath(database_path);
    database->SetUsername(user_name);
    database->SetPassword(password);
    database->SetCharSet("WIN1250");
    if (connect_protocol_ != cpLocal) {
      database->SetProtocol(connect_protocol_);
      database->SetServer("localhost");
    } else {
      database->SetProtocol(cpLocal);
      database->SetServer("");
    }
    database->SetSQLDialect(3);
    database->SetLoginPrompt(false);
    database->SetConnected(true);
  } catch (const std::exception& e) {
    const auto* ex = dynamic_cast<const Exception*>(&e);
    throw EDatabaseError(CZ(failure_prefix) + AnsiString(ex ? ex->Message() : AnsiString(e.what())));
  }
}

void TDMMeldrun::OpenSrc(const AnsiString& database_path, const AnsiString& user_name,
                         const AnsiString& password) {
  Open(src_, database_path, user_name, password, "Otevření zdrojové databáze skončilo chybou:");
}

void TDMMeldrun::OpenOther(TREZDatabase* database, const AnsiString& database_path) {
  Open(database, database_path, AdministratorUser, AdministratorPassword, "Otevření databáze skončilo chybou:");
}

void TDMMeldrun::OpenDst(const AnsiString& database_path, const AnsiString& user_name,
                         const AnsiString& password) {
  Open(dst_, database_path, user_name, password, "Otevření cílové databáze skončilo chybou:");
}

void TDMMeldrun::InitStationLists(int32_t count) {
  station_mappings_.clear();
  for (int32_t i = 0; i < count; ++i) station_mappings_.push_back(std::make_unique<TStringList>());
  station_journal_keys_.assign(static_cast<size_t>(std::max(count, 0)), {});
}

// --- Statements and single values ------------------------------------------------------

namespace {

// A key of a mapping line or a station list: an integer, or a clear error naming the
// line it came from. Going through the number keeps any other text out of the SQL.
int32_t KeyOf(const AnsiString& text, const AnsiString& line) {
  int32_t value = 0;
  if (!TryStrToInt(Trim(text), value)) {
    throw EConvertError(Format(CZ("Chybný klíč \"%s\" v záznamu \"%s\"."), {text, line}));
  }
  return value;
}

AnsiString Sql(const char* pattern, std::initializer_list<TVarRec> args) {
  return Format(pattern, args);
}

}  // namespace

void RollbackRetainingQuietly(TIB_Transaction* transaction) {
  try {
    if (IsTransactionStarted(transaction)) transaction->RollbackRetaining();
  } catch (...) {
  }
}

void CloseQuietly(TDataSet* query) {
  try {
    query->Close();
  } catch (...) {
  }
}

void TDMMeldrun::Exec(TREZQuery* query, const AnsiString& sql) {
  TIB_Transaction* transaction = query->IB_Transaction();
  if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
  try {
    if (query->Active()) query->Close();
    query->SQL()->SetText(sql);
    query->Prepare();
    query->ExecSQL();
    transaction->CommitRetaining();
  } catch (...) {
    RollbackRetainingQuietly(transaction);
    CloseQuietly(query);
    throw;
  }
  query->Close();
}

bool TDMMeldrun::ExecDst(const AnsiString& sql) {
  Exec(ib_query_dst_, sql);
  return true;
}

bool TDMMeldrun::ExecSrc(const AnsiString& sql) {
  Exec(ib_query_src_, sql);
  return true;
}

Variant TDMMeldrun::Select(TREZQuery* query, const AnsiString& sql, bool last) {
  Variant result = Variant::MakeNull();
  TIB_Transaction* transaction = query->IB_Transaction();
  if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
  try {
    if (query->Active()) query->Close();
    query->SQL()->SetText(sql);
    query->Prepare();
    query->OpenAndFetchAll();
    if (!query->IsEmpty()) {
      if (last) {
        query->Last();
      } else {
        query->First();
      }
      result = query->Fields(0)->AsVariant();
    }
    if (HoldsWrites(transaction)) transaction->CommitRetaining();
  } catch (...) {
    RollbackRetainingQuietly(transaction);
    CloseQuietly(query);
    throw;
  }
  query->Close();
  return result;
}

Variant TDMMeldrun::SelectSrc(const AnsiString& sql) { return Select(ib_query_src_, sql, false); }
Variant TDMMeldrun::SelectDst(const AnsiString& sql) { return Select(ib_query_dst_, sql, false); }
Variant TDMMeldrun::SelectTmpSrc(const AnsiString& sql) {
  return Select(ib_query_tmp_src_, sql, false);
}
Variant TDMMeldrun::SelectTmpSrcLast(const AnsiString& sql) {
  return Select(ib_query_tmp_src_, sql, true);
}

void TDMMeldrun::CommitBoth() {
  if (IsTransactionStarted(rez_transaction_dst_)) rez_transaction_dst_->CommitRetaining();
  if (IsTransactionStarted(rez_transaction_src_)) rez_transaction_src_->CommitRetaining();
}

bool TDMMeldrun::CheckDatabaseVersion(const AnsiString& which, int32_t expected) {
  const AnsiString w = AnsiLowerCase(which);
  const bool station = w == "src" || w == "source";
  const AnsiString name = station ? CZ("Sehrávané") : CZ("Hlavní");
  const Variant v = station ? SelectSrc("select VERZE from VERZE") : SelectDst("select VERZE from VERZE");
  const int32_t version = v.AsInteger();
  if (version < LowestVersion) LowestVersion = version;
  if (version == expected) return true;
  return MessageDlg(Format(CZ("Verze %s databáze (%d) neodpovídá verzi sehrávacího programu (%d).\r\n"
                              "           Přejete si přesto pokračovat v sehrávání dat?"),
                           {name, version, expected}),
                    mtConfirmation, {mbYes, mbNo}) == mrYes;
}

// --- Texts -----------------------------------------------------------------------------

AnsiString TDMMeldrun::CutToken(AnsiString& text, char separator) {
  const size_t at = text.find(separator);
  if (at == AnsiString::npos) {
    AnsiString token = std::move(text);
    text.clear();
    return token;
  }
  AnsiString token = play::TrimTaken(text.substr(0, at));
  text.erase(0, at + 1);
  return token;
}

int32_t TDMMeldrun::SplitToList(TStrings* list, AnsiString text, char separator) {
  if (list == nullptr) return 0;
  list->Clear();
  while (!text.empty()) list->Add(CutToken(text, separator));
  return list->Count();
}

int32_t TDMMeldrun::LastCharPos(char ch, const AnsiString& text) {
  const size_t at = text.rfind(ch);
  return at == AnsiString::npos ? 0 : static_cast<int32_t>(at) + 1;
}

// --- Key mappings and the journal ---------------------------------------------------------

namespace {

TStringList& StationList(std::vector<std::unique_ptr<TStringList>>& lists, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= lists.size()) {
    throw EListError(Format(CZ("Seznam převodů klíčů stanice %d neexistuje (stanic: %d)."),
                            {index, static_cast<int32_t>(lists.size())}));
  }
  return *lists[static_cast<size_t>(index)];
}

}  // namespace

void TDMMeldrun::AddIdMapping(const AnsiString& table, const AnsiString& old_key,
                              const AnsiString& new_key) {
  TStringList& list = StationList(station_mappings_, main_form_.StationIndex());
  const AnsiString line = table + "|" + old_key + "|" + new_key;
  // A row's mapping is met by more than one step of its post (the copy engine's key,
  // the write-back, the engine's own record): one entry is enough.
  if (list.Count() > 0 && list.Strings(list.Count() - 1) == line) return;
  list.Add(line);
}

bool TDMMeldrun::KeepsMappings() const {
  const int32_t index = main_form_.StationIndex();
  return index >= 0 && static_cast<size_t>(index) < station_mappings_.size();
}

namespace {

// The rows of a two-column read on query as text pairs (the first column untrimmed when
// asked); the query is closed afterwards.
std::vector<std::pair<AnsiString, AnsiString>> ReadPairs(TREZQuery* query, const AnsiString& sql,
                                                         bool trim_first = true) {
  std::vector<std::pair<AnsiString, AnsiString>> rows;
  TIB_Transaction* transaction = query->IB_Transaction();
  if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
  try {
    if (query->Active()) query->Close();
    query->SQL()->SetText(sql);
    query->Prepare();
    query->Open();
    while (!query->Eof()) {
      const AnsiString first = query->Fields(0)->AsString();
      rows.emplace_back(trim_first ? Trim(first) : first,
                        query->FieldCount() > 1 ? Trim(query->Fields(1)->AsString()) : AnsiString());
      query->Next();
    }
  } catch (...) {
    CloseQuietly(query);
    throw;
  }
  query->Close();
  return rows;
}

}  // namespace

void TDMMeldrun::ReadJournalKeyColumns() {
  journal_key_answer_ = nullptr;
  journal_key_columns_.clear();
  marked_tables_.clear();
  for (const auto& [table, column] : ReadPairs(
           ib_query_tmp_src_,
           "select c.RDB$RELATION_NAME, s.RDB$FIELD_NAME from RDB$RELATION_CONSTRAINTS c join "
           "RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME where c.RDB$CONSTRAINT_TYPE = "
           "'PRIMARY KEY' and s.RDB$FIELD_POSITION = 0")) {
    journal_key_columns_[table] = column;
  }
  // The journal triggers name a laboratory link by its request item.
  if (journal_key_columns_.count("LAB_VAZBY")) journal_key_columns_["LAB_VAZBY"] = "ID_POLOZKA_ZADANKY";
  for (const auto& [table, unused] :
       ReadPairs(ib_query_tmp_src_, "select RDB$RELATION_NAME, RDB$FIELD_NAME from RDB$RELATION_FIELDS where "
                                    "RDB$FIELD_NAME = 'ST'")) {
    marked_tables_.insert(table);
  }
  journal_key_columns_read_ = true;
}

const AnsiString& TDMMeldrun::JournalKeyColumn(const AnsiString& table) {
  static const AnsiString kNone;
  if (!journal_key_columns_read_) {
    if (!src_->Connected()) return kNone;
    ReadJournalKeyColumns();
  }
  // Asked for row after row of one table: the last answer serves while the table is the same.
  if (journal_key_answer_ != nullptr && journal_key_asked_ == table) return *journal_key_answer_;
  const auto it = journal_key_columns_.find(AnsiUpperCase(table));
  journal_key_asked_ = table;
  journal_key_answer_ = it == journal_key_columns_.end() ? &kNone : &it->second;
  return *journal_key_answer_;
}

namespace {

// A text without the blanks at its ends, as the database's trim() gives it.
AnsiString TrimBlanks(const AnsiString& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == AnsiString::npos) return AnsiString();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

void TDMMeldrun::ReadStationJournalKeys() {
  station_journal_changes_.reset();
  const int32_t index = main_form_.StationIndex();
  const bool keeps_keys = index >= 0 && static_cast<size_t>(index) < station_journal_keys_.size();
  if (keeps_keys) {
    ReadJournalKeyColumns();
    station_journal_keys_[static_cast<size_t>(index)].clear();
  }
  // The journal is read once (it has no index by table, so a read per table would go
  // through all of it for every table it names), for the keys below and for the
  // station's inserts and deletes (TakeStationJournalChanges): the table names as stored,
  // the keys, the actions and the journal rows' own keys, in the journal's order.
  std::vector<std::pair<AnsiString, AnsiString>> rows;
  try {
    TIB_Transaction* transaction = ib_query_tmp_src_->IB_Transaction();
    if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
    TREZQuery* query = ib_query_tmp_src_;
    std::vector<std::vector<AnsiString>> changes;
    try {
      if (query->Active()) query->Close();
      query->SQL()->SetText(
          "select TABULKA, ID_ZAZNAM, AKCE, ID_ZURNAL from ZURNAL where ID_ZAZNAM is not null order by ID_ZURNAL");
      query->Prepare();
      query->Open();
      TField* const table_field = query->Fields(0);
      TField* const key_field = query->Fields(1);
      TField* const action_field = query->Fields(2);
      TField* const id_field = query->Fields(3);
      // A station's journal holds a row for every change it made: the window answers
      // while it is read, on a person's clock.
      TPace pace;
      while (!query->Eof()) {
        if (pace.Due()) Application()->ProcessMessages();
        const auto& [table, key] = rows.emplace_back(table_field->AsString(), play::TrimTaken(key_field->AsString()));
        const AnsiString action = action_field->IsNull() ? AnsiString() : play::TrimTaken(action_field->AsString());
        if (action == "D" || action == "I")
          changes.push_back({TrimBlanks(table), key, action, play::TrimTaken(id_field->AsString())});
        query->Next();
      }
    } catch (...) {
      CloseQuietly(query);
      throw;
    }
    query->Close();
    station_journal_changes_ = std::move(changes);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // A journal without actions tells no deletes; its keys are read as before.
    if (!keeps_keys) return;
    rows = ReadPairs(ib_query_tmp_src_, "select TABULKA, ID_ZAZNAM from ZURNAL where ID_ZAZNAM is not null", false);
  }
  if (!keeps_keys) return;
  std::map<AnsiString, std::set<int32_t>>& keys = station_journal_keys_[static_cast<size_t>(index)];
  // The table names, trimmed, and the keys of the rows that each name matches as the
  // database compares text (trailing blanks do not count, leading ones do).
  std::map<AnsiString, std::set<AnsiString>> named;
  std::set<AnsiString> names;
  for (const auto& [raw, key] : rows) {
    names.insert(Trim(raw));
    AnsiString compared = raw;
    while (!compared.empty() && compared.back() == ' ') compared.pop_back();
    named[compared].insert(key);
  }
  for (const AnsiString& name : names) {
    const AnsiString table = AnsiUpperCase(name);
    const auto column = journal_key_columns_.find(table);
    // Only the names of the station's own tables go into the statement.
    if (column == journal_key_columns_.end() || marked_tables_.count(table) == 0) continue;
    const auto journal = named.find(name);
    if (journal == named.end()) continue;
    // One read of the table for each table the journal names: the window answers between them.
    Application()->ProcessMessages();
    // The keys of the rows the station had from main (unchanged, or changed: "U"), in
    // one read of the table: its rows are fewer than the journal's rows naming it.
    std::set<int32_t> held;
    for (const auto& [key, none] :
         ReadPairs(ib_query_tmp_src_, Sql("select x.%s from %s x where x.ST is null or x.ST = 'U'",
                                          {column->second, table}))) {
      // A key that is no number names no journal row (their keys are numbers).
      int32_t value = 0;
      if (TryStrToInt(Trim(key), value)) held.insert(value);
    }
    for (const AnsiString& key : journal->second) {
      const int32_t value = KeyOf(key, name + "|" + key);
      if (held.count(value) == 0) keys[name].insert(value);
    }
  }
}

std::optional<std::vector<std::vector<AnsiString>>> TDMMeldrun::TakeStationJournalChanges() {
  std::optional<std::vector<std::vector<AnsiString>>> changes = std::move(station_journal_changes_);
  station_journal_changes_.reset();
  return changes;
}

const std::map<AnsiString, std::set<int32_t>>& TDMMeldrun::StationJournalKeys(int32_t station) const {
  static const std::map<AnsiString, std::set<int32_t>> none;
  return station < 0 || static_cast<size_t>(station) >= station_journal_keys_.size()
             ? none
             : station_journal_keys_[static_cast<size_t>(station)];
}

void TDMMeldrun::RemapJournal() {
  TStringList& list = StationList(station_mappings_, main_form_.StationIndex());
  const std::map<AnsiString, std::set<int32_t>>& journal_keys = StationJournalKeys(main_form_.StationIndex());
  if (list.Count() == 0 && journal_keys.empty()) return;

  // Per table: old key -> new key, the first entry of an old key winning (it is the one
  // that matched the rows' key before the remap). Every entry is read before anything
  // changes, so a malformed one changes nothing.
  // The lines are read in place (a station's list holds one for every row it added);
  // a malformed one is cut again as text, for the error that names it. Each table's
  // pairs are gathered in the list's order, then sorted by old key, the first of an old
  // key kept.
  using TKeys = std::vector<std::pair<int32_t, int32_t>>;
  std::map<AnsiString, TKeys, std::less<>> next;
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
  };
  TKeys* keys = nullptr;  // the table of the line before
  std::string_view keys_table;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const std::string_view line = list.StringRef(i);
    const size_t first = line.find('|');
    const size_t second = first == std::string_view::npos ? first : line.find('|', first + 1);
    int32_t old_key = 0;
    int32_t new_key = 0;
    if (second == std::string_view::npos ||
        !TryStrToInt(trimmed(line.substr(first + 1, second - first - 1)), old_key) ||
        !TryStrToInt(trimmed(line.substr(second + 1)), new_key)) {
      AnsiString rest(line);
      CutToken(rest, '|');
      KeyOf(CutToken(rest, '|'), AnsiString(line));
      KeyOf(rest, AnsiString(line));
      continue;
    }
    const std::string_view table = trimmed(line.substr(0, first));
    if (keys == nullptr || table != keys_table) {
      auto at = next.find(table);
      if (at == next.end()) at = next.emplace(AnsiString(table), TKeys()).first;
      keys = &at->second;
      keys_table = at->first;
    }
    keys->emplace_back(old_key, new_key);
  }
  const auto by_old = [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
    return a.first < b.first;
  };
  for (auto& [unused, pairs] : next) {
    std::stable_sort(pairs.begin(), pairs.end(), by_old);
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                pairs.end());
  }

  TREZQuery* q = ib_query_dst_;
  TIB_Transaction* transaction = q->IB_Transaction();
  if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
  try {
    // Each journal row is given its record's key once, from the key it holds now, by
    // its own primary key: chains (a->b, b->c) and swaps (a->b, b->a) need no order,
    // and the journal is read once whatever the number of entries. A row whose record
    // has no key in main that anyone knows loses its key.
    struct Change {
      int32_t id;
      std::optional<int32_t> key;
    };
    std::vector<Change> changes;
    if (q->Active()) q->Close();
    q->SQL()->SetText("select ID_ZURNAL, TABULKA, ID_ZAZNAM from ZURNAL where ID_ZAZNAM is not null");
    q->Prepare();
    q->Open();
    // The window answers while the journal is read and written: its events on a
    // person's clock.
    TPace pace;
    TField* const id_field = q->Fields(0);
    TField* const table_field = q->Fields(1);
    TField* const key_field = q->Fields(2);
    // The rows of a table follow one another: its look-ups are kept from the row before.
    AnsiString table;
    bool first_row = true;
    const TKeys* mapped = nullptr;
    const std::set<int32_t>* unknown = nullptr;
    while (!q->Eof()) {
      if (pace.Due()) Application()->ProcessMessages();
      // The table as the database compares its name: trailing blanks do not count.
      AnsiString name = table_field->AsString();
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (first_row || name != table) {
        first_row = false;
        table = std::move(name);
        const auto m = next.find(table);
        mapped = m == next.end() ? nullptr : &m->second;
        const auto u = journal_keys.find(table);
        unknown = u == journal_keys.end() ? nullptr : &u->second;
      }
      const int32_t key = key_field->AsInteger();
      const auto to = mapped == nullptr ? TKeys::const_iterator()
                                        : std::lower_bound(mapped->begin(), mapped->end(), std::pair(key, 0), by_old);
      if (mapped != nullptr && to != mapped->end() && to->first == key) {
        if (to->second != key) changes.push_back({id_field->AsInteger(), to->second});
      } else if (unknown != nullptr && unknown->count(key) != 0) {
        changes.push_back({id_field->AsInteger(), std::nullopt});
      }
      q->Next();
    }
    q->Close();
    q->SQL()->SetText("update ZURNAL set ID_ZAZNAM = :NEW_KEY where ID_ZURNAL = :JOURNAL_ID");
    q->Prepare();
    TParam* new_key = q->ParamByName("NEW_KEY");
    TParam* journal_id = q->ParamByName("JOURNAL_ID");
    int64_t applied = 0;
    for (const Change& c : changes) {
      if (pace.Due()) Application()->ProcessMessages();
      if (c.key) {
        new_key->SetValue(Variant(*c.key));
      } else {
        new_key->Clear();
      }
      journal_id->SetValue(Variant(c.id));
      q->ExecSQL();
      if (++applied % 1000 == 0) transaction->CommitRetaining();
    }
    q->Close();
  } catch (...) {
    CloseQuietly(q);
    try {
      if (IsTransactionStarted(transaction)) transaction->Commit();
    } catch (...) {
    }
    throw;
  }
  if (IsTransactionStarted(transaction)) transaction->Commit();
}

std::vector<AnsiString> TDMMeldrun::StationJournalTrim(int32_t mark, int32_t days) const {
  std::vector<AnsiString> statements{Sql("delete from zurnal where ID_ZURNAL > %d", {mark})};
  if (main_form_.JournalRecentOnly()) {
    const AnsiString date = FormatDateTime("dd.mm.yyyy", Now() - days);
    statements.push_back(Sql("delete from zurnal where DATUM < %s", {QuotedStr(date)}));
  }
  return statements;
}

void TDMMeldrun::TrimStationJournal(int32_t mark, int32_t days) {
  for (const AnsiString& sql : StationJournalTrim(mark, days)) ExecSrc(sql);
}

bool TDMMeldrun::SyncGenerator(const AnsiString& table, int64_t value) {
  const AnsiString generator = "GEN_" + table;
  const AnsiString read = Sql("select gen_id(%s, 0) from RDB$DATABASE", {generator});
  if (value <= 0) {
    const Variant station = SelectSrc(read);
    if (station.IsNull()) return false;
    value = station.AsInt64();
  }
  Variant last = SelectDst(read);
  if (last.IsNull()) return false;
  const int64_t current = last.AsInt64();
  if (value > current) {
    last = SelectDst(Sql("select gen_id(%s, %d) from RDB$DATABASE", {generator, value - current}));
  }
  return !last.IsNull();
}

int32_t TDMMeldrun::SetJournalTriggers(int32_t state) {
  TREZQuery* q = ib_query_dst_;
  TIB_Transaction* transaction = q->IB_Transaction();
  if (q->Active()) q->Close();
  if (IsTransactionStarted(transaction)) transaction->Commit();
  try {
    q->SQL()->SetText(Sql("execute procedure SET_ZURNAL_TRIGGERS(%d)", {state}));
    q->ExecSQL();
  } catch (...) {
    CloseQuietly(q);
    RollbackRetainingQuietly(transaction);
    try {
      if (IsTransactionStarted(transaction)) transaction->Commit();
    } catch (...) {
    }
    throw;
  }
  q->Close();
  if (IsTransactionStarted(transaction)) transaction->Commit();
  return state;
}

// --- Paging, cycle chunks, row values -------------------------------------------------------

void TDMMeldrun::ResetChunking() {
  PagedTable.clear();
  PagedChangedOnly = false;
  PageLastKey = 0;
  SourceRowCount = 0;
  PageNo = 1;
}

int32_t TDMMeldrun::CountPages(const AnsiString& table_name, bool changed_only) {
  if (CommitAfter <= 0) {
    throw EConvertError(Format(
        CZ("Počet záznamů mezi potvrzeními (CommitAfter) musí být kladný, je %d."), {CommitAfter}));
  }
  PagedTable = table_name;
  PagedChangedOnly = changed_only;
  try {
    const Variant n =
        SelectSrc(Sql(changed_only ? "select count(*) from %s where ST is not NULL" : "select count(*) from %s ",
                      {table_name}));
    SourceRowCount = n.AsInteger();
    return SourceRowCount / CommitAfter + 1;
  } catch (const std::exception&) {
    MessageDlg(CZ("Nepodařilo se zjistit počet zdrojových záznamů!"), mtWarning, {mbOK});
    return 1;
  }
}

void TDMMeldrun::GetPageBounds(const AnsiString& key_field, int32_t page_no, int32_t& upper_key,
                               int32_t& lower_key) {
  PageNo = page_no;
  Variant lower;
  Variant upper;
  const AnsiString& t = PagedTable;
  if (page_no == 1) {
    lower = SelectSrc(PagedChangedOnly ? Sql("select min(%s) from %s where ST is not NULL", {key_field, t})
                                       : Sql("select min(%s) from %s", {key_field, t}));
    upper = SelectTmpSrcLast(
        PagedChangedOnly
            ? Sql("select first %d %s from %s where ST is not NULL order by 1", {CommitAfter, key_field, t})
            : Sql("select first %d %s from %s order by 1", {CommitAfter, key_field, t}));
  } else {
    lower = SelectSrc(
        PagedChangedOnly
            ? Sql("select min(%s) from %s where (ST is not NULL) and (%s > %d)", {key_field, t, key_field, PageLastKey})
            : Sql("select min(%s) from %s where (%s > %d)", {key_field, t, key_field, PageLastKey}));
    upper = SelectTmpSrcLast(
        PagedChangedOnly
            ? Sql("select first %d %s from %s where (ST is not NULL) and (%s > %d) order by 1",
                  {CommitAfter, key_field, t, key_field, PageLastKey})
            : Sql("select first %d %s from %s where (%s > %d) order by 1",
                  {CommitAfter, key_field, t, key_field, PageLastKey}));
  }
  lower_key = lower.IsNull() ? 0 : lower.AsInteger();
  upper_key = upper.IsNull() ? 0 : upper.AsInteger();
  // An empty page keeps the last key: the pages after it are empty as well, rather than
  // starting again from the lowest key.
  if (!upper.IsNull()) PageLastKey = upper_key;
}

void TDMMeldrun::PrepareDocumentCycles(int32_t cycles) {
  if (cycles < 1) return;
  const Variant n = SelectSrc("select count(id_doklad) from doklad where (st is not null)");
  if (n.IsNull()) return;
  const int32_t kept = CommitAfter;
  try {
    CommitAfter = n.AsInteger() / cycles + 1;
    ResetChunking();
    CountPages("DOKLAD", true);
    CycleUpperKeys.assign(static_cast<size_t>(cycles), 0);
    CycleLowerKeys.assign(static_cast<size_t>(cycles), 0);
    for (int32_t i = 1; i <= cycles; ++i) {
      int32_t upper = 0;
      int32_t lower = 0;
      GetPageBounds("id_doklad", i, upper, lower);
      CycleUpperKeys[static_cast<size_t>(i - 1)] = upper;
      CycleLowerKeys[static_cast<size_t>(i - 1)] = lower;
    }
    CyclesPrepared = true;
  } catch (...) {
    CommitAfter = kept;
    ResetChunking();
    throw;
  }
  CommitAfter = kept;
  ResetChunking();
}

void TDMMeldrun::FixActiveCases(TStrings* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const AnsiString line = list->Strings(i);
    AnsiString rest = line;
    const int32_t patient = KeyOf(CutToken(rest, '|'), line);
    const int32_t case_key = KeyOf(rest, line);
    // One statement for the list, its values as parameters.
    ExecPrepared(false, "update PACIENT set ID_TABLE_STATUS = :P0 where ID_PACIENT = :P1",
                 {Variant(case_key), Variant(patient)});
  }
}

int32_t TDMMeldrun::SelectRowValues(TREZQuery* query, const AnsiString& sql, Variant& values) {
  int32_t result = 0;
  if (query->Active()) query->Close();
  TIB_Transaction* transaction = query->IB_Transaction();
  if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
  try {
    query->SQL()->SetText(sql);
    query->Prepare();
    query->OpenAndFetchAll();
    // The dataset adds the relation's DB_KEY to the select list of a query without the
    // primary key and shows it as a field of its own; it is not one of the row's columns.
    std::vector<TField*> columns;
    for (TField* f : query->FieldList()) {
      if (f->DataType() == ftBytes &&
          (AnsiSameText(f->FieldName(), "DB_KEY") || AnsiSameText(f->FieldName(), "RDB$DB_KEY")))
        continue;
      columns.push_back(f);
    }
    if (!query->IsEmpty() && !columns.empty()) {
      query->First();
      const auto n = static_cast<int32_t>(columns.size());
      Variant row = VarArrayCreate({0, n - 1}, varVariant);
      for (int32_t i = 0; i < n; ++i) row.PutElement({i}, columns[static_cast<size_t>(i)]->AsVariant());
      values = row;
      result = n;
    }
  } catch (...) {
    // A failing query reads as no row: the caller asks for optional facts (a station
    // of an older schema has no closing items at all), never for data it writes.
    CloseQuietly(query);
    try {
      if (IsTransactionStarted(transaction)) transaction->Rollback();
    } catch (...) {
    }
    return 0;
  }
  query->Close();
  if (IsTransactionStarted(transaction)) transaction->Commit();
  return result;
}

// --- Backup and restore --------------------------------------------------------------

TIBBackupService* TDMMeldrun::BackupServiceFor(char server_letter) const {
  return server_letter == 'M' ? ib_backup_service_ : ib_backup_service1_;
}

TIBRestoreService* TDMMeldrun::RestoreServiceFor(char server_letter) const {
  return server_letter == 'M' ? ib_restore_service_ : ib_restore_service1_;
}

bool TDMMeldrun::RunBackupService(const AnsiString& database_file, const AnsiString& backup_file,
                                  bool login_prompt, bool active, bool verbose,
                                  TBackupOptions options, char server_letter) {
  TBackUpDatabaseSetings& s = *backup_settings_;
  if (server_letter == 'M') {
    s.ServerName = main_server_name_;
    s.Protocol = main_server_protocol_;
  } else {
    s.ServerName = "localhost";
    s.Protocol = LocalServerProtocol();
  }
  s.LoginPrompt = login_prompt;
  s.Active = active;
  s.Verbose = verbose;
  s.Options = options;
  s.DatabaseName = database_file;
  s.BackupFile = backup_file;
  return RunBackup(*BackupServiceFor(server_letter), s);
}

bool TDMMeldrun::RunRestoreService(const AnsiString& database_file, const AnsiString& backup_file,
                                   bool login_prompt, bool active, bool verbose,
                                   TRestoreOptions options, int32_t page_size,
                                   int32_t page_buffers, char server_letter) {
  TRestoreDatabaseSettings& s = *restore_settings_;
  if (server_letter == 'M') {
    s.ServerName = main_server_name_;
    s.Protocol = main_server_protocol_;
  } else {
    s.ServerName = "localhost";
    s.Protocol = LocalServerProtocol();
  }
  s.LoginPrompt = login_prompt;
  s.Active = active;
  s.Verbose = verbose;
  s.Options = options;
  s.PageSize = page_size;
  s.PageBuffers = page_buffers;
  s.DatabaseName = database_file;
  s.BackupFile = backup_file;
  return RunRestore(*RestoreServiceFor(server_letter), s);
}

TProtocol TDMMeldrun::LocalServerProtocol() const {
  switch (connect_protocol_) {
    case cpTCP_IP: return TProtocol::TCP;
    case cpNetBEUI: return TProtocol::NamedPipe;
    case cpNovell: return TProtocol::SPX;
    default: return TProtocol::Local;
  }
}

bool TDMMeldrun::ServerOnThisMachine(char server_letter) const {
  return server_letter != 'M' || main_server_protocol_ == TProtocol::Local || NamesThisMachine(main_server_name_);
}

AnsiString TDMMeldrun::ServerPrefixFor(char server_letter) const {
  if (server_letter != 'M') return WorkingDatabasesOnServer() ? AnsiString("localhost:") : AnsiString();
  if (main_server_protocol_ == TProtocol::Local) return AnsiString();
  return (Trim(main_server_name_).empty() ? AnsiString("localhost") : Trim(main_server_name_)) + ":";
}

AnsiString TDMMeldrun::ConnectStringFor(const AnsiString& database_file, char server_letter) const {
  return ServerPrefixFor(server_letter) + database_file;
}

void TDMMeldrun::WriteHarmonisedMark(const AnsiString& mark) {
  ExecDst("comment on database is " + QuotedStr(mark));
}

AnsiString TDMMeldrun::ReadDatabaseMark(const AnsiString& database_file, char server_letter) const {
  return QueryValue(ConnectStringFor(database_file, server_letter),
                    "select cast(substring(RDB$DESCRIPTION from 1 for 250) as varchar(250)) from RDB$DATABASE",
                    [](TIB_Column* c) { return c->GetIsNull() ? AnsiString() : c->GetAsString(); });
}

bool TDMMeldrun::WorkingForcedWrites(const AnsiString& database_file) const {
  return QueryInteger(ConnectStringFor(database_file, 'L'), "select MON$FORCED_WRITES from MON$DATABASE") != 0;
}

void TDMMeldrun::SetWorkingForcedWrites(const AnsiString& database_file, bool on) {
  // The attachment's parameter block sets the database's write mode as it attaches.
  TComponent owner(nullptr);
  auto* connection = AdministratorConnection(owner, ConnectStringFor(database_file, 'L'));
  connection->SetForcedWrites(on ? dpbTrue : dpbFalse);
  connection->Open();
  connection->Close();
}

void TDMMeldrun::SetDstLeavesGarbage(bool leave) {
  if (!leave) {
    Dst()->OnCustomizeDPB = nullptr;
    return;
  }
  Dst()->OnCustomizeDPB = [](TIB_Connection* connection, int32_t& pos, TIB_DPBBuffer& buffer) {
    connection->AddDPBItem(pos, buffer, isc_dpb_no_garbage_collect, AnsiString(1, '\0'));
  };
}

void CollectGarbageThrough(TIB_Connection* connection) {
  TComponent owner(nullptr);
  auto* transaction = new TIB_Transaction(&owner);
  transaction->SetIB_Connection(connection);
  const auto cursor = [&](const AnsiString& sql) {
    auto* c = new TIB_Cursor(&owner);
    c->SetIB_Connection(connection);
    c->SetIB_Transaction(transaction);
    c->SQL()->SetText(sql);
    c->Open();
    c->First();
    return c;
  };
  std::vector<AnsiString> tables;
  TIB_Cursor* names = cursor(
      "select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and "
      "RDB$VIEW_BLR is null and RDB$EXTERNAL_FILE is null");
  for (; !names->Eof(); names->Next()) tables.push_back(names->Fields()->GetColumn(0)->GetAsString());
  names->Close();
  for (const AnsiString& table : tables) cursor("select count(*) from " + AnsiQuotedStr(table, '"'))->Close();
  transaction->Commit();
}

void TDMMeldrun::CollectGarbage(const AnsiString& database_file) {
  TComponent owner(nullptr);
  auto* connection = AdministratorConnection(owner, ConnectStringFor(database_file, 'L'));
  connection->Open();
  CollectGarbageThrough(connection);
  connection->Close();
}

template <typename Loop>
bool TDMMeldrun::RunWindowed(int32_t mode, const AnsiString& caption, int32_t left, int32_t top,
                             Loop loop) {
  TPracujiForm* window = mode == 2 ? static_cast<TPracujiForm*>(memo_progress_window_)
                                   : static_cast<TPracujiForm*>(progress_window_);
  try {
    window->SetLeft(left);
    window->SetTop(top);
    window->LabelInfo().SetCaption(caption);
    window->Show();
    if (mode == 0) window->Repaint();
    const bool ok = loop();
    window->Hide();
    return ok;
  } catch (...) {
    window->Hide();
    throw;
  }
}

bool TDMMeldrun::BackupDatabase(const AnsiString& database_file, const AnsiString& backup_file,
                                int32_t mode, const AnsiString& caption, char server_letter,
                                int32_t left, int32_t top, TFileMark* made) {
  if (made != nullptr) *made = TFileMark();
  if (mode < 0 || mode > 3) return false;
  // The backup is written in a folder of its own for the step and takes its name when it
  // is complete: the folder it goes to may be written by every user of the practice, and
  // nothing anybody puts under the name meanwhile is written through.
  uid_t writer = 0;
  const bool known = StepWriter(server_letter, writer);
  TStepTarget step(backup_file, writer, !known || OnlyTheWriterReplaces(backup_file, writer));
  // Written in place by a server on this machine, which writes it as its own OS user: it
  // cannot overwrite a file that another user (this process's) owns, so the file it
  // replaces goes first (the backup would have overwritten it all the same).
  if (step.Folder().empty() && !ServerPrefixFor(server_letter).empty() && ServerOnThisMachine(server_letter)) {
    std::error_code ec;
    const fs::path target = SysFileName(backup_file);
    if (fs::is_regular_file(fs::symlink_status(target, ec))) fs::remove(target, ec);
  }
  if (!RunBackupService(database_file, step.Written(), false, true, mode != 0,
                        TBackupOptions{TBackupOption::IgnoreLimbo}, server_letter))
    return false;
  TIBBackupService& service = *BackupServiceFor(server_letter);
  const bool ok = RunWindowed(mode, caption, left, top, [&] {
    switch (mode) {
      case 0: return BackupMode0(service);
      case 1: return BackupMode1(service, progress_window_->StatusBarPracuji());
      case 2: return BackupMode2(service, memo_progress_window_->MemoPracuji());
      default: return BackupMode3(service, progress_window_->ProgressBarPracuji(), BackupTotal);
    }
  });
  if (ok) step.Place();
  // (Written in place where no step folder could be made: the file as it stands.)
  if (ok && made != nullptr) *made = step.Placed().Known ? step.Placed() : MarkOfFile(backup_file);
  return ok;
}

EInOutError BackupReplaced(const AnsiString& backup) {
  return EInOutError(Format(CZ("Zálohu %s nelze obnovit: pod jejím názvem už není soubor, který průvodce "
                               "vytvořil nebo rozbalil (do pracovního adresáře smí zapisovat každý uživatel "
                               "praxe), a jiná data průvodce nesehraje."),
                            {backup}));
}

bool TDMMeldrun::StepWriter(char server_letter, uid_t& writer) const {
  gid_t gid = 0;
  AnsiString name;
  if (ServerPrefixFor(server_letter).empty()) {
    // The in-process engine; where it cannot be loaded the client hands the call to the
    // server of this computer, which then writes: its user may, nobody else.
    if (!DatabaseServerUser(writer, gid, name)) writer = ::geteuid();
    return true;
  }
  if (!ServerOnThisMachine(server_letter)) return false;
  return DatabaseServerUser(writer, gid, name);
}

bool TDMMeldrun::LocalRestoreInProcess() const {
  return ServerPrefixFor('L').empty() && LocalServerProtocol() == TProtocol::Local;
}

bool TDMMeldrun::StartRestoreAhead(const AnsiString& database_file, const AnsiString& backup_file,
                                   const TFileMark* backup_made) {
  // One restore ahead of a database at a time: an older one (of another backup) goes.
  TRestoreAhead older = TakeRestoreAhead(database_file);
  EndRestoreAhead(older);
  std::error_code ec;
  if (!LocalRestoreInProcess() || !fs::is_directory(fs::path(SysFileName(database_file)).parent_path(), ec))
    return false;
  TRestoreAhead ahead;
  ahead.Database = database_file;
  ahead.Backup = backup_file;
  ahead.BackupChecked = backup_made != nullptr;
  if (ahead.BackupChecked && !StillFileMade(backup_file, *backup_made, ahead.BackupMark)) return false;
  // In a folder of its own, as every restore (RestoreDatabase).
  ahead.StepFolder = MakeStepFolder(ExtractFileDir(database_file), ::geteuid());
  if (ahead.StepFolder.empty()) return false;
  ahead.WorkFile = StepFileIn(ahead.StepFolder, database_file);
  try {
    if (OnRestoreWorkFile) OnRestoreWorkFile(ahead.StepFolder);
    // The page size the restore through the local service gives (RunRestore).
    ahead.Child = std::make_unique<TRestoreProcess>(ahead.WorkFile, backup_file, 4096);
    ahead.Child->StartAhead();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // Without it the station's restore is made when its play-in starts, as ever.
    ahead.Child.reset();
    RemoveStepFolder(ahead.StepFolder);
    return false;
  }
  restores_ahead_.push_back(std::move(ahead));
  return true;
}

TDMMeldrun::TRestoreAhead TDMMeldrun::TakeRestoreAhead(const AnsiString& database_file) {
  TRestoreAhead taken;
  const auto it = std::find_if(restores_ahead_.begin(), restores_ahead_.end(),
                               [&](const TRestoreAhead& a) { return a.Database == database_file; });
  if (it != restores_ahead_.end()) {
    taken = std::move(*it);
    restores_ahead_.erase(it);
  }
  return taken;
}

void TDMMeldrun::EndRestoreAhead(TRestoreAhead& ahead) {
  if (ahead.WorkFile.empty()) return;
  // The child goes first: it has the file open.
  ahead.Child.reset();
  RemoveStepFolder(ahead.StepFolder);
  ahead.WorkFile.clear();
  ahead.StepFolder.clear();
}

void TDMMeldrun::DiscardRestoresAhead() {
  for (TRestoreAhead& ahead : restores_ahead_) EndRestoreAhead(ahead);
  restores_ahead_.clear();
}

namespace {

// The real path of `path`, resolved one component at a time: empty at a symbolic link of
// another user's than root's or this user's, at too many links (a loop), or where a
// component is missing.
std::string ThroughTrustedLinks(const std::string& path) {
  std::vector<std::string> todo;  // the components still to resolve, the next at the back
  const auto push_parts = [&todo](const std::string& p) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= p.size()) {
      const size_t to = std::min(p.find('/', from), p.size());
      if (to > from) parts.push_back(p.substr(from, to - from));
      from = to + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  std::string real = !path.empty() && path[0] == '/' ? "/" : ".";
  push_parts(path);
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      const size_t slash = real.rfind('/');
      real = slash == 0 || slash == std::string::npos ? (real[0] == '/' ? "/" : real + "/..") : real.substr(0, slash);
      continue;
    }
    const std::string next = real == "/" ? "/" + part : real + "/" + part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return std::string();
    if (!S_ISLNK(st.st_mode)) {
      real = next;
      continue;
    }
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || ++links > 40) return std::string();
    char to[4096];
    const ssize_t n = ::readlink(next.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof to) return std::string();
    const std::string target(to, static_cast<size_t>(n));
    if (target[0] == '/') real = "/";
    push_parts(target);
  }
  return real;
}

}  // namespace

AnsiString FileTheLinkLeadsTo(const AnsiString& database_file) {
  const std::string path = SysFileName(database_file);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return database_file;
  const std::string real = ThroughTrustedLinks(path);
  if (real.empty() || ::lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return database_file;
  return Utf8ToAnsi(real);
}

bool TDMMeldrun::RestoreDatabase(const AnsiString& named_file, const AnsiString& backup_file,
                                 int32_t mode, const AnsiString& caption, char server_letter,
                                 int32_t left, int32_t top, const TFileMark* backup_made) {
  if (mode < 0 || mode > 3) return false;
  const AnsiString database_file =
      server_letter == 'M' && ServerOnThisMachine(server_letter) ? FileTheLinkLeadsTo(named_file) : named_file;
  // The backup the run made, read by name by the engine or the server: only while the name
  // holds it, from before the restore starts (here) until it ends (held()).
  TFileMark backup_mark;
  if (backup_made != nullptr && !StillFileMade(backup_file, *backup_made, backup_mark)) {
    TRestoreAhead stale = TakeRestoreAhead(database_file);
    EndRestoreAhead(stale);
    throw BackupReplaced(backup_file);
  }
  const auto held = [&](const TFileMark& before) {
    return backup_made == nullptr || SameFileMark(MarkOfFile(backup_file), before);
  };
  // A target on this machine is restored beside itself first and replaces the target
  // only once the restore is complete; the main server may be another machine, whose
  // paths are its own: there the server restores in place.
  const fs::path target = SysFileName(database_file);
  std::error_code ec;
  // The working databases of the server mode are the server's own files, in a working
  // directory shared with every OS user of the practice (in one shared the earlier way
  // only a file's owner, or the directory's, may rename or remove it: there the server
  // restores over its own earlier file in place, so that no user ever has to rename a
  // file of the server's). They are working copies, made again by every run.
  const bool by_server_in_place = server_letter != 'M' && WorkingDatabasesOnServer();
  const bool beside =
      !by_server_in_place && ServerOnThisMachine(server_letter) && fs::is_directory(target.parent_path(), ec);
  // The main database in the server's own data folder, which this user may not enter: only
  // the server reaches its files there, so it restores in place, as on another machine
  // (once nobody uses the database).
  const bool closed = beside && !ServerPrefixFor(server_letter).empty() &&
                      ::faccessat(AT_FDCWD, target.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) != 0 &&
                      errno == EACCES;
  if (closed) CheckNotInUse(ServerPrefixFor(server_letter) + database_file, database_file);
  const bool local = beside && !closed;
  // Through the server that restores when it is reached over the network: a file the
  // server holds cannot be opened in this process at the same time.
  const AnsiString server_prefix = ServerPrefixFor(server_letter);
  // Every restore on this machine into a folder anybody of the practice may write is made
  // in a folder of its own for the step and takes its name once complete: nothing
  // anybody puts under the name meanwhile is written through. A working database the
  // server restores in a working directory shared the earlier way (only a file's owner
  // replaces it) is restored in place when it is the server's own file there.
  uid_t writer = 0;
  const bool writer_known = StepWriter(server_letter, writer);
  const bool in_place = !(local || by_server_in_place) || !writer_known ||
                        (by_server_in_place && OnlyTheWriterReplaces(database_file, writer));
  // What stands under the target's name is not replaced while in use. A working
  // database's name (not the main database's) that holds a second name of another file
  // (a hard link somebody who may write the working directory put there, to the main
  // database say) holds no database of the run's: it is not attached under that name,
  // and the step's file replaces the name only (the other file keeps its own).
  const auto check_replaced = [&] {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (server_letter != 'M' && st.st_nlink != 1) return;
    CheckNotInUse(server_prefix + database_file, database_file);
  };
  // The restore made: checked, and in the target's place.
  const auto place = [&](TStepTarget& step) {
    if (!held(backup_mark)) throw BackupReplaced(backup_file);
    CheckRestoredDatabaseOnline(server_prefix + step.Written(), database_file);
    if (step.Folder().empty()) return;
    check_replaced();
    // The new database is what the old one was to every OS user of the practice: its
    // owner, group and permissions (a new one those of its folder).
    const TFileAttributes replaced = ReadAttributes(database_file);
    step.Place(&replaced);
  };
  const auto run_child = [&](TRestoreProcess& child) {
    return RunWindowed(mode, caption, left, top, [&] {
      switch (mode) {
        case 0: return RestoreMode0(child);
        case 1: return RestoreMode1(child, progress_window_->StatusBarPracuji());
        case 2: return RestoreMode2(child, memo_progress_window_->MemoPracuji());
        default: return RestoreMode3(child, progress_window_->ProgressBarPracuji(), RestoreTotal);
      }
    });
  };

  // A restore of this database made ahead: its output is shown as it comes and its
  // result taken. It is only a head start: one of another backup, one that failed and
  // anything wrong with its result leave it to the restore below, as without it.
  TRestoreAhead ahead = TakeRestoreAhead(database_file);
  if (ahead.Child && ahead.Backup == backup_file && local && server_letter != 'M' && LocalRestoreInProcess() &&
      (backup_made == nullptr || ahead.BackupChecked)) {
    try {
      const bool ok = run_child(*ahead.Child);
      ahead.Child.reset();
      // Read while the name held the backup throughout, or left to the restore below.
      if (!held(ahead.BackupMark)) throw BackupReplaced(backup_file);
      // The file ahead's step folder holds takes the target's name as its own would.
      CheckRestoredDatabaseOnline(server_prefix + ahead.WorkFile, database_file);
      check_replaced();
      const TFileAttributes replaced = ReadAttributes(database_file);
      if (!PlaceStepFile(ahead.WorkFile, database_file, &replaced)) {
        throw EInOutError(Format(CZ("Obnovenou databázi nelze přejmenovat na %s: %s"),
                                 {database_file, Utf8ToAnsi(std::strerror(errno))}));
      }
      EndRestoreAhead(ahead);
      return ok;
    } catch (const EAbort&) {
      EndRestoreAhead(ahead);
      throw;
    } catch (const std::exception&) {
      // Left to the restore below.
    }
  }
  EndRestoreAhead(ahead);
  if (backup_made != nullptr && !StillFileMade(backup_file, *backup_made, backup_mark)) throw BackupReplaced(backup_file);

  TStepTarget step(database_file, writer, in_place);
  if (OnRestoreWorkFile && !step.Folder().empty()) OnRestoreWorkFile(step.Folder());
  bool ok;
  if (server_letter == 'M' && server_prefix.empty()) {
    // The main database through the in-process engine: in a process of its own, since
    // the engine ends the process it runs in at some failures (a full disk among them).
    TRestoreProcess child(step.Written(), backup_file, 4096);
    ok = run_child(child);
  } else {
    if (!RunRestoreService(step.Written(), backup_file, false, true, mode != 0,
                           TRestoreOptions{TRestoreOption::Replace}, 0, 0, server_letter))
      return false;
    TIBRestoreService& service = *RestoreServiceFor(server_letter);
    ok = RunWindowed(mode, caption, left, top, [&] {
      switch (mode) {
        case 0: return RestoreMode0(service);
        case 1: return RestoreMode1(service, progress_window_->StatusBarPracuji());
        case 2: return RestoreMode2(service, memo_progress_window_->MemoPracuji());
        default: return RestoreMode3(service, progress_window_->ProgressBarPracuji(), RestoreTotal);
      }
    });
  }
  place(step);
  return ok;
}

bool TDMMeldrun::PlaceRestoredDatabase(const AnsiString& restored_file, const AnsiString& named_file,
                                       const AnsiString& caption, int32_t left, int32_t top) {
  const AnsiString database_file = FileTheLinkLeadsTo(named_file);
  const fs::path target = SysFileName(database_file);
  const AnsiString work_name = WorkFileFor(database_file);
  const fs::path work = SysFileName(work_name);
  const AnsiString server_prefix = ServerPrefixFor('M');
  std::error_code ec;
  int out = -1;
  const auto failed = [&](const AnsiString& what, int error) {
    return EInOutError(Format(CZ("Obnovenou databázi nelze uložit do %s (%s): %s"),
                              {work_name, what, Utf8ToAnsi(std::strerror(error))}));
  };
  try {
    if (OnRestoreWorkFile) OnRestoreWorkFile(work_name);
    const int in = ::open(SysFileName(restored_file).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw failed(CZ("čtení"), errno);
    struct Close {
      int fd;
      ~Close() { ::close(fd); }
    } close_in{in};
    struct stat st {};
    if (::fstat(in, &st) != 0) throw failed(CZ("čtení"), errno);
    out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) throw failed(CZ("zápis"), errno);
    ShowProgress(caption, database_file, top, left);
    ShowProgressBar(100);
    const uint64_t total = static_cast<uint64_t>(st.st_size);
    std::vector<char> buffer(1u << 20);
    uint64_t done = 0;
    int32_t shown = 0;
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw failed(CZ("čtení"), errno);
      if (got == 0) break;
      for (ssize_t put = 0; put < got;) {
        const ssize_t n = ::write(out, buffer.data() + put, static_cast<size_t>(got - put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw failed(CZ("zápis"), errno);
        put += n;
      }
      done += static_cast<uint64_t>(got);
      const int32_t now = total > 0 ? static_cast<int32_t>(done * 100 / total) : 100;
      if (now != shown) SetProgressPosition(shown = now);
    }
    // On the disk before it takes the target's name: a crash after the rename must not
    // leave a main database with pages that never reached the disk.
    if (::fsync(out) != 0) throw failed(CZ("zápis"), errno);
    const int closed = ::close(out);
    out = -1;
    if (closed != 0) throw failed(CZ("zápis"), errno);
    if (done != total) throw failed(CZ("čtení"), EIO);
    HideProgressBar();
    HideProgress();
    if (fs::exists(target, ec)) CheckNotInUse(server_prefix + database_file, database_file);
    ShareLikeReplaced(work_name, ReadAttributes(database_file));
    fs::rename(work, target, ec);
    if (ec) {
      throw EInOutError(Format(CZ("Obnovenou databázi nelze přejmenovat na %s: %s"),
                               {database_file, AnsiString(ec.message())}));
    }
    // The new name on the disk too.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  } catch (...) {
    if (out >= 0) ::close(out);
    try {
      HideProgressBar();
      HideProgress();
    } catch (...) {
    }
    fs::remove(work, ec);
    throw;
  }
}

// --- The progress window ----------------------------------------------------------------

void TDMMeldrun::ShowProgress(const AnsiString& caption, const AnsiString& status_text,
                              int32_t top, int32_t left) {
  try {
    TfrmPracuji& w = *progress_window_;
    w.SetLeft(left);
    w.SetTop(top);
    w.LabelInfo().SetCaption(caption);
    w.StatusBarPracuji().SetEnabled(true);
    w.StatusBarPracuji().SetVisible(true);
    w.StatusBarPracuji().SetSimpleText(status_text);
    w.Show();
    w.Repaint();
  } catch (...) {
    // Only a display: the step goes on without it.
  }
}

void TDMMeldrun::HideProgress() {
  TfrmPracuji& w = *progress_window_;
  w.StatusBarPracuji().SetEnabled(false);
  w.StatusBarPracuji().SetVisible(false);
  w.Hide();
}

void TDMMeldrun::ShowProgressBar(int32_t maximum) {
  TfrmPracuji& w = *progress_window_;
  w.LabelInfo().SetTop(115);
  w.PanelStatus().SetHeight(30);
  TPracujiProgressBar& bar = w.ProgressBarPracuji();
  bar.SetHeight(10);
  bar.SetVisible(true);
  bar.SetMax(maximum);
  bar.SetStep(static_cast<int32_t>(std::lround(maximum / 100.0)));
  bar.SetPosition(0);
  progress_pace_.Restart();
  w.Refresh();
  Application()->ProcessMessages();
}

void TDMMeldrun::HideProgressBar() {
  TfrmPracuji& w = *progress_window_;
  TPracujiProgressBar& bar = w.ProgressBarPracuji();
  bar.SetVisible(false);
  bar.SetHeight(0);
  w.PanelStatus().SetHeight(19);
  bar.SetPosition(0);
  w.LabelInfo().SetTop(125);
  w.Refresh();
}

void TDMMeldrun::SetProgressPosition(int32_t position) {
  TPracujiProgressBar& bar = progress_window_->ProgressBarPracuji();
  bar.SetPosition(position);
  // Repainted and the window system's events processed on a person's clock (the bar's
  // end always); the application's own messages every time.
  if (!progress_pace_.Due() && bar.Position() < bar.Max()) {
    Application()->DispatchPending();
    return;
  }
  bar.Refresh();
  Application()->ProcessMessages();
}

void TDMMeldrun::SetProgressText(const AnsiString& text) {
  progress_window_->StatusBarPracuji().SetSimpleText(text);
  progress_window_->Repaint();
}

}  // namespace pelvar
