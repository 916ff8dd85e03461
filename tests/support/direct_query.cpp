#include "support/direct_query.h"

#include <dlfcn.h>
#include <ibase.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pelvar::test {

namespace {

// The calls of the client library this needs, from the library the program loads too
// (the same name, so the same library and engine in this process).
struct ClientCalls {
  decltype(&isc_attach_database) attach = nullptr;
  decltype(&isc_detach_database) detach = nullptr;
  decltype(&isc_start_transaction) start = nullptr;
  decltype(&isc_commit_transaction) commit = nullptr;
  decltype(&isc_rollback_transaction) rollback = nullptr;
  decltype(&isc_dsql_allocate_statement) allocate = nullptr;
  decltype(&isc_dsql_prepare) prepare = nullptr;
  decltype(&isc_dsql_sql_info) info = nullptr;
  decltype(&isc_dsql_describe) describe = nullptr;
  decltype(&isc_dsql_execute) execute = nullptr;
  decltype(&isc_dsql_fetch) fetch = nullptr;
  decltype(&isc_dsql_free_statement) free_statement = nullptr;
  decltype(&isc_decode_sql_date) decode_date = nullptr;
  decltype(&fb_interpret) interpret = nullptr;
  bool ok = false;
};

const ClientCalls& Client() {
  static const ClientCalls calls = [] {
    ClientCalls c;
    void* lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return c;
    const auto get = [lib](auto& f, const char* name) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name)); return f != nullptr; };
    c.ok = get(c.attach, "isc_attach_database") && get(c.detach, "isc_detach_database") &&
           get(c.start, "isc_start_transaction") && get(c.commit, "isc_commit_transaction") &&
           get(c.rollback, "isc_rollback_transaction") && get(c.allocate, "isc_dsql_allocate_statement") &&
           get(c.prepare, "isc_dsql_prepare") && get(c.info, "isc_dsql_sql_info") &&
           get(c.describe, "isc_dsql_describe") && get(c.execute, "isc_dsql_execute") &&
           get(c.fetch, "isc_dsql_fetch") && get(c.free_statement, "isc_dsql_free_statement") &&
           get(c.decode_date, "isc_decode_sql_date") && get(c.interpret, "fb_interpret");
    return c;
  }();
  return calls;
}

std::string StatusText(const ISC_STATUS* status) {
  std::string text;
  char line[1024];
  const ISC_STATUS* p = status;
  while (Client().interpret(line, sizeof line, &p) > 0) text += std::string(text.empty() ? "" : "\n") + line;
  return text;
}

// The one statement of sql without its trailing semicolon, or nothing when sql holds
// more (a semicolon inside, an isql command).
std::optional<std::string> OneStatement(const std::string& sql) {
  size_t end = sql.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return std::nullopt;
  if (sql[end] == ';') end = sql.find_last_not_of(" \t\r\n", end - 1);
  if (end == std::string::npos) return std::nullopt;
  const size_t begin = sql.find_first_not_of(" \t\r\n");
  std::string one = sql.substr(begin, end - begin + 1);
  if (one.find(';') != std::string::npos) return std::nullopt;
  std::string head;
  for (size_t i = 0; i < one.size() && i < 7; ++i) head += static_cast<char>(std::tolower(static_cast<unsigned char>(one[i])));
  if (head.rfind("select", 0) != 0 || (head.size() > 6 && !std::isspace(static_cast<unsigned char>(head[6]))))
    return std::nullopt;
  return one;
}

bool WrittenHere(const XSQLVAR& v) {
  switch (v.sqltype & ~1) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return v.sqlscale <= 0;
    case SQL_TEXT:
    case SQL_VARYING:
      return (v.sqlsubtype & 0xff) != 1;  // OCTETS: isql-fb writes hex digits
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
      return true;
    default:
      return false;  // floating point, blobs, booleans, arrays: isql-fb answers
  }
}

size_t BufferSize(const XSQLVAR& v) {
  switch (v.sqltype & ~1) {
    case SQL_VARYING:
      return static_cast<size_t>(v.sqllen) + 2;
    default:
      return static_cast<size_t>(v.sqllen);
  }
}

std::string Scaled(int64_t value, int scale) {
  const bool negative = value < 0;
  // The magnitude as an unsigned number: the lowest value has no positive twin.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (scale < 0) {
    const size_t places = static_cast<size_t>(-scale);
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, ".");
  }
  return negative ? "-" + digits : digits;
}

std::string TimeText(ISC_TIME t) {
  char out[32];
  std::snprintf(out, sizeof out, "%02u:%02u:%02u.%04u", t / 36000000u, t / 600000u % 60u, t / 10000u % 60u, t % 10000u);
  return out;
}

std::string DateText(ISC_DATE d) {
  tm parts{};
  Client().decode_date(&d, &parts);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  return out;
}

std::string ValueText(const XSQLVAR& v) {
  if ((v.sqltype & 1) != 0 && *v.sqlind < 0) return "<null>";
  const char* data = v.sqldata;
  const auto read = [data](auto value) {
    std::memcpy(&value, data, sizeof value);
    return value;
  };
  switch (v.sqltype & ~1) {
    case SQL_SHORT:
      return Scaled(read(int16_t{}), v.sqlscale);
    case SQL_LONG:
      return Scaled(read(int32_t{}), v.sqlscale);
    case SQL_INT64:
      return Scaled(read(int64_t{}), v.sqlscale);
    case SQL_TEXT:
      return std::string(data, static_cast<size_t>(v.sqllen));
    case SQL_VARYING:
      return std::string(data + 2, read(uint16_t{}));
    case SQL_TYPE_DATE:
      return DateText(read(ISC_DATE{}));
    case SQL_TYPE_TIME:
      return TimeText(read(ISC_TIME{}));
    case SQL_TIMESTAMP: {
      const ISC_TIMESTAMP ts = read(ISC_TIMESTAMP{});
      return DateText(ts.timestamp_date) + " " + TimeText(ts.timestamp_time);
    }
    default:
      throw std::logic_error("unexpected column type");
  }
}

// The statements of an isql-fb script that sets list output and then runs selects, each
// ending in a semicolon at the end of a line; nothing for any other script.
std::optional<std::vector<std::string>> ListScriptSelects(const std::string& script) {
  static const std::string kListOn = "set list on;\n";
  if (script.rfind(kListOn, 0) != 0) return std::nullopt;
  std::vector<std::string> selects;
  for (size_t from = kListOn.size(); from < script.size();) {
    size_t end = script.find(";\n", from);
    if (end == std::string::npos) end = script.size();
    const std::string piece = script.substr(from, end - from);
    from = end + 2;
    if (piece.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    const auto one = OneStatement(piece);
    if (!one) return std::nullopt;
    selects.push_back(*one);
  }
  return selects;
}

// The columns a select's rows are written with: those named V, or every column.
enum class Written { V, Every };

// An attachment of database in this process with one transaction, for selects only.
class ListAttachment {
 public:
  // Nothing attached when the engine here cannot attach database (isql-fb then says why).
  explicit ListAttachment(const std::string& database) : database_(database) {
    const ClientCalls& fb = Client();
    if (!fb.ok || database.empty() || database[0] != '/') return;
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    const auto add = [&dpb](char item, const std::string& value) {
      dpb += item;
      dpb += static_cast<char>(value.size());
      dpb += value;
    };
    add(isc_dpb_user_name, "SYSDBA");
    add(isc_dpb_password, "masterkey");
    add(isc_dpb_lc_ctype, "UTF8");
    ISC_STATUS_ARRAY status{};
    if (fb.attach(status, 0, database.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data()) != 0) db_ = 0;
  }
  ~ListAttachment() { End(true); }
  // A read's transaction: started before its selects, committed after them.
  void Begin() {
    ISC_STATUS_ARRAY status{};
    if (Client().start(status, &tr_, 1, &db_, 0, nullptr) != 0) Fail(status, "starting a transaction failed", "");
  }
  void Commit() {
    ISC_STATUS_ARRAY ignored{};
    if (tr_ != 0) Client().commit(ignored, &tr_);
    tr_ = 0;
  }
  ListAttachment(const ListAttachment&) = delete;
  ListAttachment& operator=(const ListAttachment&) = delete;
  bool Attached() const { return db_ != 0; }

  // Appends the rows of the one select text to output, each value written as isql-fb's
  // list output writes it; false (nothing appended) when this cannot answer for isql-fb:
  // the engine does not prepare it, it is no select, or a column is of a type written
  // otherwise. Throws std::runtime_error when the select fails while it runs.
  bool Select(const std::string& text, Written which, std::string& output) {
    const ClientCalls& fb = Client();
    ISC_STATUS_ARRAY status{};
    isc_stmt_handle stmt = 0;
    const auto drop = [&] {
      ISC_STATUS_ARRAY ignored{};
      if (stmt != 0) fb.free_statement(ignored, &stmt, DSQL_drop);
      stmt = 0;
    };
    const auto fail = [&](const std::string& what) {
      drop();
      Fail(status, what, text);
    };
    if (fb.allocate(status, &db_, &stmt) != 0) fail("allocating a statement failed");
    std::unique_ptr<XSQLDA, decltype(&std::free)> out(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1))), &std::free);
    out->version = SQLDA_VERSION1;
    out->sqln = 1;
    if (fb.prepare(status, &tr_, &stmt, 0, text.c_str(), 3, out.get()) != 0) {
      drop();
      return false;
    }
    const char items[] = {isc_info_sql_stmt_type};
    char answer[16] = {};
    if (fb.info(status, &stmt, sizeof items, items, sizeof answer, answer) != 0) fail("asking the statement's type failed");
    if (answer[0] != isc_info_sql_stmt_type || answer[3] != isc_info_sql_stmt_select) {
      drop();
      return false;
    }
    const short columns = out->sqld;
    if (columns > out->sqln) {
      out.reset(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(columns))));
      out->version = SQLDA_VERSION1;
      out->sqln = columns;
      if (fb.describe(status, &stmt, 3, out.get()) != 0) fail("describing the columns failed");
    }
    std::vector<std::vector<char>> buffers(static_cast<size_t>(columns));
    std::vector<short> nulls(static_cast<size_t>(columns));
    std::vector<std::pair<int, std::string>> written;  // column, name
    for (short i = 0; i < columns; ++i) {
      XSQLVAR& v = out->sqlvar[i];
      const std::string name(v.aliasname, static_cast<size_t>(v.aliasname_length));
      if (which == Written::Every || name == "V") {
        if (!WrittenHere(v)) {
          drop();
          return false;
        }
        written.push_back({i, name});
      }
      buffers[static_cast<size_t>(i)].assign(BufferSize(v) + 8, 0);
      v.sqldata = buffers[static_cast<size_t>(i)].data();
      v.sqlind = &nulls[static_cast<size_t>(i)];
    }
    if (fb.execute(status, &tr_, &stmt, 3, nullptr) != 0) fail("running the select failed");
    std::string rows;
    for (;;) {
      const ISC_STATUS fetched = fb.fetch(status, &stmt, 3, out.get());
      if (fetched == 100) break;
      if (fetched != 0) fail("fetching a row failed");
      for (const auto& [i, name] : written) rows += name + " " + ValueText(out->sqlvar[i]) + "\n";
    }
    drop();
    output += rows;
    return true;
  }

 private:
  void End(bool commit) {
    const ClientCalls& fb = Client();
    ISC_STATUS_ARRAY ignored{};
    if (tr_ != 0) (commit ? fb.commit : fb.rollback)(ignored, &tr_);
    if (db_ != 0) fb.detach(ignored, &db_);
    tr_ = 0;
    db_ = 0;
  }
  [[noreturn]] void Fail(const ISC_STATUS* status, const std::string& what, const std::string& text) {
    const std::string message = what + ": " + StatusText(status);
    End(false);
    throw std::runtime_error(message + "\n(in " + database_ + ": " + text + ")");
  }

  std::string database_;
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
};

// The attachments KeptAttachments keeps, by database, and how many of those live.
struct Kept {
  int scopes = 0;
  std::map<std::string, std::unique_ptr<ListAttachment>> open;
};
Kept& KeptState() {
  static Kept kept;
  return kept;
}

// A read's attachment, in a transaction of the read's own: the kept one of the database
// while KeptAttachments lives, else one of its own for this read.
class Reader {
 public:
  explicit Reader(const std::string& database) {
    Kept& kept = KeptState();
    if (kept.scopes > 0) {
      std::unique_ptr<ListAttachment>& slot = kept.open[database];
      if (!slot || !slot->Attached()) slot = std::make_unique<ListAttachment>(database);
      attachment_ = slot.get();
    } else {
      own_ = std::make_unique<ListAttachment>(database);
      attachment_ = own_.get();
    }
    if (attachment_->Attached()) attachment_->Begin();
  }
  ~Reader() {
    if (attachment_->Attached()) attachment_->Commit();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ListAttachment* operator->() const { return attachment_; }

 private:
  std::unique_ptr<ListAttachment> own_;
  ListAttachment* attachment_ = nullptr;
};

}  // namespace

KeptAttachments::KeptAttachments() { ++KeptState().scopes; }

KeptAttachments::~KeptAttachments() {
  if (--KeptState().scopes == 0) EndKeptAttachments();
}

void EndKeptAttachments() { KeptState().open.clear(); }

std::optional<std::string> DirectListQuery(const std::string& database, const std::string& sql) {
  const auto statement_text = OneStatement(sql);
  if (!statement_text) return std::nullopt;
  Reader attachment(database);
  if (!attachment->Attached()) return std::nullopt;
  std::string output;
  if (!attachment->Select(*statement_text, Written::V, output)) return std::nullopt;
  return output;
}

std::optional<std::string> DirectListScript(const std::string& database, const std::string& script) {
  const auto selects = ListScriptSelects(script);
  if (!selects) return std::nullopt;
  Reader attachment(database);
  if (!attachment->Attached()) return std::nullopt;
  std::string output;
  for (const std::string& select : *selects)
    if (!attachment->Select(select, Written::Every, output)) return std::nullopt;
  return output;
}

}  // namespace pelvar::test
