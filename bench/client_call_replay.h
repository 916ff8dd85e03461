// The floor of a phase of the wizard's run: the client-library calls the phase makes,
// recorded as they are made (wrappers put into the call table after the library is
// loaded), then replayed one by one by a plain loop straight on the library's own entry
// points against copies of the databases as they were when the phase began. The replay's
// end state is checked against the wizard's (every table's row count and a checksum of
// its rows, the generators' values), and a digest of the recorded sequence lets two
// builds show that they make the same calls.
//
// Recorded per call: its kind, the logical ids of the handles it names (a handle gets a
// new id each time the library hands it out, so a reused number is no confusion), the
// statement's text, the dialect, the input parameters as they were at the call (types,
// lengths, null flags, bytes), blob segments written, the result. Consecutive successful
// fetches of one statement are one record with their count. Only the threads of the
// phase are recorded: the thread that began it, and a thread that attaches during it to
// one of the phase's databases (a statement run aside on a thread of its own); the
// handles every thread holds are followed always, so that the replay can set up those
// the phase found open (attachments, transactions, prepared statements).
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbclient/IB_Session.h"

// Under callgrind (valgrind --tool=callgrind --instr-atstart=no), only a station's play-in
// and the replay's loop over a phase's calls are instrumented, each written to a dump of
// its own named after the phase: the library's instructions and simulated cache misses in
// the wizard and in the replay then compare directly, and the rest of the run goes at
// valgrind's uninstrumented speed. Outside valgrind the requests cost nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
// The argument is still evaluated, so a name built for the dump counts as used where the header is
// absent.
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

namespace pelvar::bench::calls {

namespace fs = std::filesystem;

// The values are stored in Call::kind and index kKindNames and the counters in Dump and KindLine.
// A new kind goes before kKinds, with its name at the same place in the list.
enum Kind : uint8_t {
  kAttach,
  kDetach,
  kStart,
  kCommit,
  kCommitRetaining,
  kRollback,
  kRollbackRetaining,
  kAllocate,
  kPrepare,
  kDescribe,
  kDescribeBind,
  kSetCursorName,
  kExecute,
  kExecute2,
  kExecuteImmediate,
  kFetch,
  kFreeStatement,
  kSqlInfo,
  kCreateBlob,
  kOpenBlob,
  kGetSegment,
  kPutSegment,
  kCloseBlob,
  kCancelBlob,
  kBlobInfo,
  kDatabaseInfo,
  kTransactionInfo,
  kUnreplayable,  // a call the replay does not make (a database created or dropped)
  kKinds
};
// The size comes from the enum, so a name left out at the end would leave a null pointer here, and
// one left out in the middle would shift the names after it.
inline const char* const kKindNames[kKinds] = {
    "attach",        "detach",        "start",          "commit",        "commit_retaining", "rollback",
    "rollback_retaining", "allocate", "prepare",        "describe",      "describe_bind",   "set_cursor_name",
    "execute",       "execute2",      "execute_immediate", "fetch",       "free_statement",  "sql_info",
    "create_blob",   "open_blob",     "get_segment",    "put_segment",   "close_blob",      "cancel_blob",
    "blob_info",     "database_info", "transaction_info", "unreplayable"};

// One recorded call.
struct Call {
  // Add clears the whole record, so a field that a wrapper does not set reads as 0.
  uint8_t kind;
  uint8_t thread;   // 0 the thread that began the phase, then each other thread in its order
  uint16_t small;   // dialect, free option, buffer length, number of transaction entries
  int32_t result;   // the call's return value: 0, 100 at the end of a fetch, an error code
  // An id of 0, here and in the next two fields, means a handle the recorder does not know, or one
  // that a failed call did not produce.
  uint32_t db;      // logical attachment (a statement's own for statement calls)
  uint32_t tr;      // logical transaction
  uint32_t obj;     // logical statement or blob
  uint32_t text;    // text id + 1 (a statement call: the statement's text at the call)
  uint32_t count;   // fetch: the calls of the run; otherwise the bytes at data
  // For a fetch this is the offset of the output area's shape, which also decides whether the next
  // fetch can join the same record.
  uint64_t data;    // offset in the byte store
};

// Bytes appended into chunks that never move.
class ByteStore {
 public:
  static constexpr size_t kChunk = size_t{32} << 20;
  char* Reserve(size_t n, uint64_t& at) {
    // Rounds up to a multiple of 8: 13 becomes 16. The replay hands the library pointers into the
    // store, so the values need this alignment.
    used_ = (used_ + 7) & ~size_t{7};  // every record starts 8-aligned
    // A request that no longer fits leaves the rest of the chunk unused. One larger than a chunk
    // gets a chunk of its own size, and the next request then opens another.
    if (chunks_.empty() || used_ + n > kChunk) {
      if (!spare_.empty() && n <= kChunk) {
        chunks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      } else {
        chunks_.push_back(std::unique_ptr<char[]>(new char[std::max(n, kChunk)]));
      }
      used_ = 0;
    }
    // The offset holds the chunk's index in the upper 32 bits and the position in the lower: chunk
    // 2, position 16 gives 0x200000010.
    at = (static_cast<uint64_t>(chunks_.size() - 1) << 32) | used_;
    char* p = chunks_.back().get() + used_;
    used_ += n;
    return p;
  }
  uint64_t Append(const void* p, size_t n) {
    uint64_t at = 0;
    // With n of 0 nothing is copied, but Reserve still sees to it that a chunk exists, so At
    // accepts the offset of an empty record.
    if (n) std::memcpy(Reserve(n, at), p, n);
    else Reserve(0, at);
    return at;
  }
  // The pointer holds until the store is replaced in ClearPhases: growing the list moves the
  // owners of the chunks, not the chunks. It is writable because the replay puts its own blob ids
  // into recorded input.
  char* At(uint64_t at) { return chunks_[at >> 32].get() + (at & 0xffffffffu); }
  size_t Bytes() const { return chunks_.size() * kChunk; }
  // Makes `ahead` bytes ready and written once, so that the appends of a phase fault in
  // no page (a page's first write costs more than the append itself).
  void Prefault(size_t ahead) {
    // Clears just the free tail of the current chunk; the records before used_ stay.
    if (!chunks_.empty() && used_ < kChunk) std::memset(chunks_.back().get() + used_, 0, kChunk - used_);
    // Counts what is already ready, so repeated calls add no more than is lacking: on an empty
    // store 64 MiB ahead makes two chunks.
    const size_t have = (chunks_.empty() ? 0 : kChunk - used_) + spare_.size() * kChunk;
    for (size_t more = have; more < ahead; more += kChunk) {
      // New chunks go in at the front while Reserve takes from the back, so those made ready
      // earliest are used first.
      spare_.insert(spare_.begin(), std::unique_ptr<char[]>(new char[kChunk]));
      std::memset(spare_.front().get(), 0, kChunk);
    }
  }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_, spare_;
  size_t used_ = 0;
};

// A database's table: its rows and a checksum of their values.
struct TableSum {
  // The number of rows read; it stays 0 for a generator, whose value goes into sum.
  int64_t rows = 0;
  int64_t clock_values = 0;
  uint64_t sum = 0, mix = 0;
  // clock_values is left out on purpose: it counts the dates that ReadState took as present
  // without hashing their value.
  bool operator==(const TableSum& o) const { return rows == o.rows && sum == o.sum && mix == o.mix; }
};
using StateSums = std::map<std::string, TableSum>;  // "TABLE" or "generator NAME"

// The calling thread's own resource use: its user and system seconds apart, its page
// faults and its context switches, to tell the work a phase did from what the kernel did
// for it and from how often the thread gave way.
struct ThreadUsage {
  double user = 0, sys = 0;
  long minor_faults = 0, major_faults = 0, voluntary_switches = 0, involuntary_switches = 0;
  static ThreadUsage Now() {
    rusage u{};
    // RUSAGE_THREAD covers the calling thread alone, so both readings of a difference must be
    // taken on the same thread.
    getrusage(RUSAGE_THREAD, &u);
    ThreadUsage t;
    t.user = static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
    t.sys = static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
    t.minor_faults = u.ru_minflt;
    t.major_faults = u.ru_majflt;
    t.voluntary_switches = u.ru_nvcsw;
    t.involuntary_switches = u.ru_nivcsw;
    return t;
  }
  ThreadUsage operator-(const ThreadUsage& o) const {
    ThreadUsage t;
    t.user = user - o.user;
    t.sys = sys - o.sys;
    t.minor_faults = minor_faults - o.minor_faults;
    t.major_faults = major_faults - o.major_faults;
    t.voluntary_switches = voluntary_switches - o.voluntary_switches;
    t.involuntary_switches = involuntary_switches - o.involuntary_switches;
    return t;
  }
  std::string Line() const {
    char b[200];
    // The first fault figure is minor and major together, the one in brackets the major ones
    // alone. snprintf cuts the line if it outgrows the buffer.
    std::snprintf(b, sizeof b, "user %.2f s, system %.2f s, page faults %ld (%ld from disk), switches %ld given way, %ld taken",
                  user, sys, minor_faults + major_faults, major_faults, voluntary_switches, involuntary_switches);
    return b;
  }
};

// Begin fills the name, the handles found open and the copies; the wrappers append calls; End adds
// the wizard's times and end copies; Replay turns those into wizard_state and fills in its own
// figures.
struct Phase {
  std::string name;
  std::vector<Call> calls;
  // Logical ids, that is indexes into the recorder's dbs, trs and sts.
  std::vector<uint32_t> pre_dbs, pre_trs, pre_sts;  // live when the phase began
  struct OpenCursor {
    // The statement's and the transaction's logical ids; the input area lies at in, in_size bytes
    // long, and a size of 0 means there was none.
    uint32_t st, tr;
    uint64_t in;
    uint32_t in_size;
    // Rows already fetched, and the offset of the output area's shape. A shape of all ones means
    // none was stored, and Replay then fetches nothing.
    uint64_t fetched, shape;
  };
  std::vector<OpenCursor> pre_open;  // cursors open when it began
  // Keyed by FileOf, so the same file attached with and without a server's name has one copy.
  std::map<std::string, std::string> copies;        // database file -> its copy as the phase found it
  // Kept as the program passed them, server included; BeforeAttach compares another thread's name
  // with these as whole strings.
  std::set<std::string> paths;                      // attachment names of the phase's databases
  int threads = 1;
  // The wizard's side: the main thread's CPU and the wall time; the time the recorder's
  // own work (copies, checksums) took inside the wizard's run, to be left out.
  double wizard_wall = 0, wizard_cpu = 0, hook_wall = 0, hook_cpu = 0;
  ThreadUsage wizard_usage;  // the main thread's, the recorder's own copies included
  std::map<std::string, std::string> end_copies;  // database file written -> its copy as the phase left it
  std::map<std::string, StateSums> wizard_state;  // per database file written
  // Filled in End from the recorded statements and blob segments; it is what decides which files
  // get an end copy.
  std::set<uint32_t> written;                      // logical attachments written
  // The replay's side.
  double replay_wall = 0, replay_cpu = 0, replay_main_cpu = 0;
  ThreadUsage replay_usage;
  // Counts each call whose result differed, while the list below holds a limited number of texts.
  int64_t result_differences = 0;
  std::vector<std::string> differences;
  bool replayed = false;
};

struct DbInfo {
  // The index of an entry in Recorder::dbs is the attachment's logical id. Entries stay after a
  // detach because recorded calls still refer to them.
  std::string path;
  // The parameter block of the original attach, so that the replay attaches with the same
  // settings.
  std::string dpb;
  // True when the thread that ran Install made the attachment; Begin takes just these into a
  // phase.
  bool main_thread = false;
  bool live = false;
};
struct TrInfo {
  // One pair for each database the transaction spans. The blocks are copied, as the caller's
  // memory may be gone by the time of the replay.
  std::vector<std::pair<uint32_t, std::string>> teb;  // attachment, parameter block
  bool live = false;
};
struct StInfo {
  uint32_t db = 0;
  uint32_t text = 0;  // +1
  uint16_t dialect = 3;
  bool prepared = false;
  bool live = false;
  // Compared as an address and not read through. W_prepare clears it, since a new statement may
  // bring other columns in an area at the same place.
  const XSQLDA* shaped = nullptr;  // the output area whose shape was stored last
  // All ones means that no shape has been stored yet; 0 would not do, as it is a valid offset.
  uint64_t shape = ~uint64_t{0};
  // An open cursor: the execute that opened it (its input in the byte store) and the rows
  // fetched since, for a phase that finds it open.
  bool open = false;
  // Set at each prepare from IsWrite; an execute marks a cursor open for such a text alone.
  bool query = false;  // the text is a query
  // The transaction the cursor was opened in; Begin copies it with the fields below into
  // Phase::pre_open.
  uint32_t open_tr = 0;
  uint64_t open_in = 0;
  uint32_t open_in_size = 0;
  uint64_t fetched = 0;
};

// CPU seconds of the calling thread, to the nanosecond of the clock; a difference makes sense
// between two readings of one thread.
inline double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
// The steady clock does not jump when the system time is set. Its zero is arbitrary, so single
// values mean nothing by themselves.
inline double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The file an attachment name names (a server's name before the path left out).
inline std::string FileOf(const std::string& name) {
  // "host:/db/a.fdb" gives "/db/a.fdb". A colon at index 1 is taken as a drive letter and one
  // after a slash as part of the path, so "C:/a.fdb" and "/db/a:b" stay whole.
  const size_t colon = name.find(':');
  if (colon != std::string::npos && colon > 1 && name.find('/') > colon) return name.substr(colon + 1);
  return name;
}

// --- A plain attachment straight on the library's entry points, for copies and checksums ---

class Direct {
 public:
  // Keeps a reference to the table of entry points, which must outlive the object. No method
  // throws for an engine error: the first one is kept, and the caller asks Ok().
  Direct(const TIB_ClientEntryPoints& api, const std::string& file) : api_(api) {
    // The block is a version byte, then for each item its code, one byte of length and the value;
    // a six-letter user name thus takes 8 bytes.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (auto [item, value] :
         {std::pair<uint8_t, std::string>{isc_dpb_user_name, "SYSDBA"}, {isc_dpb_password, "masterkey"}}) {
      dpb += static_cast<char>(item);
      dpb += static_cast<char>(value.size());
      dpb += value;
    }
    ok_ = api_.isc_attach_database(st_, static_cast<short>(file.size()), file.c_str(), &db_,
                                   static_cast<short>(dpb.size()), dpb.data()) == 0;
    if (!ok_) Fail("attach " + file);
  }
  ~Direct() {
    // An open transaction goes first, because the engine refuses to detach while one is active.
    if (tr_) api_.isc_rollback_transaction(st_, &tr_);
    if (db_) api_.isc_detach_database(st_, &db_);
  }
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  // Both kinds are snapshots, so what is read inside one transaction belongs to one moment,
  // however many queries it takes.
  void Start(bool read_only) {
    static const char write_tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
    static const char read_tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency, isc_tpb_nowait};
    // One length serves both blocks because each has four bytes; a block of another size would
    // need its own.
    ISC_TEB teb{&db_, static_cast<ISC_LONG>(sizeof write_tpb), read_only ? read_tpb : write_tpb};
    if (api_.isc_start_multiple(st_, &tr_, 1, &teb) != 0) Fail("start");
  }
  void Commit() {
    // On success the library sets the handle to 0, which is how the destructor and Immediate know
    // that no transaction is open.
    if (api_.isc_commit_transaction(st_, &tr_) != 0) Fail("commit");
  }
  // Runs a statement and commits. A transaction the caller had already started is used and ended
  // too, so this must not come between the queries of one snapshot.
  void Immediate(const std::string& sql) {
    if (!tr_) Start(false);
    if (api_.isc_dsql_execute_immediate(st_, &db_, &tr_, 0, sql.c_str(), 3, nullptr) != 0) Fail(sql);
    Commit();
  }
  // The rows of a query, each value handed to `row` as (null, type, bytes, length); blob
  // values come as their contents.
  template <class Row>
  bool Query(const std::string& sql, Row&& row) {
    // Needs a started transaction. After the last column of each row the callback gets index -1,
    // so it can close the row without knowing the number of columns.
    isc_stmt_handle stmt = 0;
    // The first area has room for one column. The prepare reports the true number in sqld, and if
    // that is larger the area is made again and described.
    std::vector<char> da_bytes(static_cast<size_t>(XSQLDA_LENGTH(1)), 0);
    auto* da = reinterpret_cast<XSQLDA*>(da_bytes.data());
    da->version = SQLDA_VERSION1;
    da->sqln = 1;
    if (api_.isc_dsql_allocate_statement(st_, &db_, &stmt) != 0 ||
        api_.isc_dsql_prepare(st_, &tr_, &stmt, 0, sql.c_str(), 3, da) != 0)
      return Fail(sql);
    if (da->sqld > da->sqln) {
      const short n = da->sqld;
      da_bytes.assign(static_cast<size_t>(XSQLDA_LENGTH(n)), 0);
      da = reinterpret_cast<XSQLDA*>(da_bytes.data());
      da->version = SQLDA_VERSION1;
      da->sqln = n;
      if (api_.isc_dsql_describe(st_, &stmt, 3, da) != 0) return Fail(sql);
    }
    const int n = da->sqld;
    std::vector<std::vector<char>> buffers(static_cast<size_t>(n));
    std::vector<ISC_SHORT> nulls(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      // For a VARCHAR sqllen leaves out the two-byte length in front, so one of 10 characters
      // needs 12 bytes; the two are added for the other types as well.
      buffers[static_cast<size_t>(i)].assign(static_cast<size_t>(v.sqllen) + 2, 0);
      v.sqldata = buffers[static_cast<size_t>(i)].data();
      v.sqlind = &nulls[static_cast<size_t>(i)];
      // The low bit marks a column as nullable and makes the library use sqlind. Set for each
      // column, it lets the loop below test the flag without a case; comparisons of the type mask
      // it off.
      v.sqltype |= 1;
    }
    if (api_.isc_dsql_execute(st_, &tr_, &stmt, 3, nullptr) != 0) return Fail(sql);
    std::string blob;
    ISC_STATUS r;
    // 0 is a row, 100 the end of the rows, and other values are errors, which the return below
    // tells apart.
    while ((r = api_.isc_dsql_fetch(st_, &stmt, 3, da)) == 0) {
      for (int i = 0; i < n; ++i) {
        const XSQLVAR& v = da->sqlvar[i];
        const short type = static_cast<short>(v.sqltype & ~1);
        if (*v.sqlind < 0) {
          row(i, true, type, nullptr, size_t{0});
        } else if (type == SQL_VARYING) {
          // The buffer starts with the actual length as two bytes; the text comes after it.
          row(i, false, type, v.sqldata + 2, static_cast<size_t>(*reinterpret_cast<const uint16_t*>(v.sqldata)));
        } else if (type == SQL_BLOB) {
          // The column holds just the blob's eight-byte id, which may differ between two databases
          // with equal contents, so the contents are handed on instead.
          ReadBlob(*reinterpret_cast<ISC_QUAD*>(v.sqldata), blob);
          row(i, false, type, blob.data(), blob.size());
        } else {
          // Fixed-length types come with their full declared length, a CHAR with its trailing
          // blanks.
          row(i, false, type, v.sqldata, static_cast<size_t>(v.sqllen));
        }
      }
      // Marks the end of the row for the callback; the other arguments carry nothing.
      row(-1, false, short{0}, nullptr, size_t{0});
    }
    // Dropping the statement closes its cursor as well.
    api_.isc_dsql_free_statement(st_, &stmt, DSQL_drop);
    return r == 100 || Fail(sql + " (fetch)");
  }
  std::vector<std::string> Texts(const std::string& sql) {
    std::vector<std::string> out;
    // Takes the first column alone and skips nulls. Names in the system tables come padded with
    // blanks, which would otherwise end up inside the quoted names that ReadState builds.
    Query(sql, [&out](int i, bool null, short, const char* p, size_t n) {
      if (i == 0 && !null) {
        std::string s(p, n);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        out.push_back(s);
      }
    });
    return out;
  }

 private:
  void ReadBlob(ISC_QUAD id, std::string& out) {
    out.clear();
    isc_blob_handle blob = 0;
    if (api_.isc_open_blob2(st_, &db_, &tr_, &blob, &id, 0, nullptr) != 0) {
      Fail("open blob");
      return;
    }
    char buf[32768];
    unsigned short got = 0;
    for (;;) {
      const ISC_STATUS r = api_.isc_get_segment(st_, &blob, &got, sizeof buf, buf);
      // isc_segment says that the segment was longer than the buffer and its rest comes with the
      // next call, so those bytes count too. Other non-zero results, the end of the blob included,
      // stop the loop.
      if (r != 0 && r != isc_segment) break;
      // Segments are joined without a mark, so the same contents cut into other segments give the
      // same value.
      out.append(buf, got);
    }
    api_.isc_close_blob(st_, &blob);
  }
  bool Fail(const std::string& what) {
    // Keeps the first error, as later ones tend to follow from it; ok_ does not turn true again.
    // The second element of the status array is the engine's code.
    if (error_.empty()) error_ = what + ": error " + std::to_string(st_[1]);
    ok_ = false;
    return false;
  }
  const TIB_ClientEntryPoints& api_;
  ISC_STATUS_ARRAY st_{};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  bool ok_ = false;
  std::string error_;
};

// The FNV-1a step. The hash so far is passed in, so calls can be chained over several pieces; a
// fresh chain starts from 14695981039346656037.
inline uint64_t Fnv(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}
// The SplitMix64 mixing step. It maps different inputs to different outputs and spreads small
// differences over the whole word before the values are added or xored together.
inline uint64_t Spread(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The engine's day number of the day this process began (days since 1858-11-17).
inline ISC_DATE ClockDay() {
  // 40587 is the number of 1970-01-01 in that count, and 86400 the seconds of a day, so the day is
  // taken in UTC. It is fixed at the first call and stays the same past midnight.
  static const ISC_DATE day = static_cast<ISC_DATE>(std::time(nullptr) / 86400 + 40587);
  return day;
}

// Every user table's rows (count and an order-free checksum of every row's values, blob
// contents included) and every generator's value, read by an attachment of its own.
inline StateSums ReadState(const TIB_ClientEntryPoints& api, const std::string& file, std::string& error) {
  StateSums out;
  Direct d(api, file);
  if (!d.Ok()) {
    error = d.Error();
    return out;
  }
  // One read-only snapshot serves the whole reading.
  d.Start(true);
  // User tables without views: a view has its definition in rdb$view_blr. A null system flag is
  // read as 0.
  const auto tables = d.Texts(
      "select rdb$relation_name from rdb$relations where coalesce(rdb$system_flag, 0) = 0 and "
      "rdb$view_blr is null order by 1");
  for (const std::string& t : tables) {
    TableSum s;
    uint64_t h = 14695981039346656037ull;
    // The hash runs on over the columns of a row and is folded into the table's figures at the -1
    // call.
    d.Query("select * from \"" + t + "\"", [&](int i, bool null, short type, const char* p, size_t n) {
      if (i < 0) {
        ++s.rows;
        // Adding and xoring do not depend on the order of the rows. Both are kept because two
        // equal rows cancel out in the xor but not in the sum.
        s.sum += Spread(h);
        s.mix ^= Spread(h ^ 0x5555);
        h = 14695981039346656037ull;
        return;
      }
      // The null flag is part of the hash, so a null and an empty string differ. The length goes
      // in before the bytes, so "ab", "c" and "a", "bc" differ too.
      const int16_t head[2] = {static_cast<int16_t>(null ? -1 : 0), type};
      h = Fnv(h, head, sizeof head);
      h = Fnv(h, &n, sizeof n);
      // A date of the day the run began or later is the engine's clock at a call (a
      // trigger's CURRENT_TIMESTAMP): compared as present, not by its value.
      if (!null && (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE) && n >= 4) {
        // A timestamp begins with its date, so the first four bytes are the day number for both
        // types.
        ISC_DATE day;
        std::memcpy(&day, p, 4);
        if (day >= ClockDay()) {
          ++s.clock_values;
          // The null flag, type and length are already hashed, so the date still counts as
          // present, and a null in its place would show.
          return;
        }
      }
      if (!null) h = Fnv(h, p, n);
    });
    out[t] = s;
  }
  // gen_id with a step of 0 reads a generator without moving it.
  for (const std::string& g : d.Texts("select rdb$generator_name from rdb$generators where "
                                      "coalesce(rdb$system_flag, 0) = 0 order by 1")) {
    TableSum s;
    d.Query("select gen_id(\"" + g + "\", 0) from rdb$database", [&s](int i, bool, short, const char* p, size_t n) {
      if (i == 0) s.sum = Fnv(14695981039346656037ull, p, n);
    });
    out["generator " + g] = s;
  }
  // After an error the sums read so far are still returned, so a caller must look at the error
  // before it trusts a comparison.
  if (!d.Ok()) error = d.Error();
  return out;
}

// Skips blanks and opening parentheses, then looks for "select" in either case: " (SELECT 1" is no
// write. Other texts, such as "execute procedure", count as writes.
inline bool IsWrite(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\r' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '('))
    ++i;
  return !(sql.size() - i >= 6 && strncasecmp(sql.c_str() + i, "select", 6) == 0);
}

// --- The recorder -------------------------------------------------------------------------

class Recorder {
 public:
  static Recorder& Get() {
    // One recorder for the process, because the wrappers must have the library's own signatures
    // and so have no argument to carry it.
    static Recorder r;
    return r;
  }
  // The library's own entry points: what the wrappers call, the replay and the copies too.
  TIB_ClientEntryPoints real;
  bool installed = false;

  void Install();
  void Uninstall();
  // True while the call table still holds the wrappers.
  bool Intact() const;
  // The library's entry points with the wrappers in place of those recorded.
  TIB_ClientEntryPoints Wrapped() const;
  // For use after End: while a phase is being recorded, phase points at the element removed here.
  // The list must not be empty, and the phase's bytes stay in the store until ClearPhases.
  void DropLastPhase() {
    std::lock_guard<std::mutex> g(lock);
    phases_.pop_back();
  }

  // Begins a phase on the calling thread: copies of the databases its thread holds
  // attached, as they are now, into `copy_dir`.
  // `bytes_ahead` and `calls_ahead`: the room made ready for its records.
  void Begin(const std::string& name, const fs::path& copy_dir, bool copies = true,
             size_t bytes_ahead = size_t{64} << 20, size_t calls_ahead = size_t{1} << 20);
  // Ends it: a copy of each database it wrote, as it left it (unless !keep_state).
  void End(bool keep_state = true);
  std::vector<std::unique_ptr<Phase>>& Phases() { return phases_; }
  // Forgets the recorded phases and their bytes (the handles held stay followed).
  void ClearPhases() {
    std::lock_guard<std::mutex> g(lock);
    phases_.clear();
    // Offsets into the old store are void from here on, which is why the statements' shapes and
    // cursors are reset below. The texts stay, as prepared statements still refer to them by id.
    bytes = ByteStore{};
    for (StInfo& si : sts) {
      // Makes the next fetch store its shape again, in the new store.
      si.shaped = nullptr;
      si.open = false;
      si.shape = ~uint64_t{0};
    }
  }
  bool On() const { return on_.load(std::memory_order_relaxed); }

  // The wrappers' side.
  bool Recording() const {
    // A thread belongs to the phase when its number equals the current generation. Begin raises
    // the generation, so threads of an earlier phase drop out without being told.
    return on_.load(std::memory_order_relaxed) && tl_gen == gen_.load(std::memory_order_relaxed);
  }
  // Guards the tables, the byte store and phase. The wrappers take it after the library call has
  // returned, so the calls themselves run side by side, and the recorded order is the order in
  // which threads got the lock.
  std::mutex lock;
  ByteStore bytes;
  // Each different text once; text_ids gives its index. Entries are not removed, so an id stays
  // valid in later phases.
  std::vector<std::string> texts;
  std::unordered_map<std::string, uint32_t> text_ids;
  // Element 0 of these lists is a filler, so that ids start at 1 and 0 can stand for an unknown
  // handle.
  std::vector<DbInfo> dbs{1};
  std::vector<TrInfo> trs{1};
  std::vector<StInfo> sts{1};
  std::vector<uint32_t> blob_db{0};
  // From the library's handle to the logical id, for live handles; a handle number given out again
  // is simply mapped to its new id.
  std::unordered_map<uint32_t, uint32_t> db_of, tr_of, st_of, blob_of;
  Phase* phase = nullptr;
  pthread_t main_thread{};
  // The generation this thread joined last. Begin hands out numbers from 1, so a thread that has
  // joined nothing, with 0 here, matches no phase.
  static inline thread_local uint32_t tl_gen = 0;
  static inline thread_local uint8_t tl_thread = 0;
  // Gathers the messages of failed copies, a line for each; CopyDatabase does not stop the run by
  // itself.
  std::string copy_error;

  // Returns the index plus one, so that 0 can mean "no text": the first text gets 1 and lies in
  // texts[0]. The caller holds the lock.
  uint32_t Text(const char* p, size_t n) {
    std::string s(p, n);
    // The size before the insertion is the index the text gets if it is new; a known text keeps
    // its old one.
    auto [it, added] = text_ids.try_emplace(s, static_cast<uint32_t>(texts.size()));
    if (added) texts.push_back(std::move(s));
    return it->second + 1;
  }
  // Gives 0 for a handle that is not in the map, which callers use as "unknown" without a further
  // test.
  static uint32_t Find(const std::unordered_map<uint32_t, uint32_t>& m, uint32_t h) {
    const auto it = m.find(h);
    return it == m.end() ? 0 : it->second;
  }
  Call& Add(Kind kind, int32_t result) {
    static thread_local Call spare;
    // End may finish the phase after a wrapper has seen Recording() true but before it has the
    // lock. The spare record then takes the values, and the wrapper needs no test. The reference
    // is good until the next record is added.
    Call& c = phase ? phase->calls.emplace_back() : spare;
    std::memset(&c, 0, sizeof c);
    c.kind = kind;
    c.thread = tl_thread;
    c.result = result;
    return c;
  }
  // An input or output area as it is: a count, then per entry its type, scale, sub-type,
  // length, null flag and byte count (16 bytes), then (input) its bytes, padded to 8.
  static size_t AreaSize(const XSQLDA* da, bool with_data) {
    // Must agree with what EncodeArea writes, byte for byte. One four-byte integer takes 8 + 16 +
    // 8 = 32 bytes with its value and 24 as a bare shape.
    size_t total = 8;
    for (int i = 0; i < da->sqld; ++i) total += 16 + (with_data ? (DataLength(da->sqlvar[i]) + 7u) & ~7u : 0);
    return total;
  }
  static void EncodeArea(const XSQLDA* da, bool with_data, char* p) {
    const int n = da->sqld;
    // Eight bytes for a count of two keep the entries and the values after them on multiples of 8.
    int16_t head[4] = {static_cast<int16_t>(n), 0, 0, 0};
    std::memcpy(p, head, 8);
    p += 8;
    for (int i = 0; i < n; ++i) {
      const XSQLVAR& v = da->sqlvar[i];
      const uint16_t len = with_data ? DataLength(v) : 0;
      // Area::Input and Dump read these slots by position: 4 is the null flag, 5 the number of
      // value bytes that follow.
      const int16_t e[8] = {v.sqltype, v.sqlscale, v.sqlsubtype, v.sqllen,
                            static_cast<int16_t>(with_data ? NullFlag(v) : 0),
                            static_cast<int16_t>(len), 0, 0};
      std::memcpy(p, e, 16);
      p += 16;
      if (len) {
        std::memcpy(p, v.sqldata, len);
        // The padding is stepped over and not written, so what it holds is undefined; Dump hashes
        // just the counted bytes of an area.
        p += (len + 7u) & ~7u;
      }
    }
  }
  uint64_t StoreArea(const XSQLDA* da, uint32_t& size, bool with_data) {
    // No area gives size 0, and readers go by the size: offset 0 by itself is also the place of
    // the first record.
    if (da == nullptr) {
      size = 0;
      return 0;
    }
    const size_t total = AreaSize(da, with_data);
    uint64_t at = 0;
    EncodeArea(da, with_data, bytes.Reserve(total, at));
    size = static_cast<uint32_t>(total);
    return at;
  }
  // execute2: the input area, then the output area's shape.
  uint64_t StoreAreas(const XSQLDA* in, const XSQLDA* out, uint32_t& in_size) {
    // A missing output area is stored as eight zero bytes, an area with no columns, which Replay
    // turns back into a null pointer.
    const size_t a = in ? AreaSize(in, true) : 0, b = out ? AreaSize(out, false) : 8;
    uint64_t at = 0;
    char* p = bytes.Reserve(a + b, at);
    if (in) EncodeArea(in, true, p);
    if (out) EncodeArea(out, false, p + a);
    else std::memset(p + a, 0, 8);
    // Counts the input alone, so the output shape starts at the offset plus this size. That place
    // is aligned, since an area's size is a multiple of 8.
    in_size = static_cast<uint32_t>(a);
    return at;
  }
  // The caller's null flag and values may lie at any address: read byte-wise.
  static int16_t NullFlag(const XSQLVAR& v) {
    int16_t f = 0;
    // sqlind is looked at just when the type's low bit declares the value nullable; otherwise the
    // value counts as not null.
    if ((v.sqltype & 1) && v.sqlind) std::memcpy(&f, v.sqlind, 2);
    return f;
  }
  static uint16_t DataLength(const XSQLVAR& v) {
    // A null value has no bytes worth storing; its flag in the entry is enough for the replay.
    if (NullFlag(v) < 0) return 0;
    if (v.sqldata == nullptr) return 0;
    if ((v.sqltype & ~1) == SQL_VARYING) {
      uint16_t len;
      std::memcpy(&len, v.sqldata, 2);
      // The two bytes of length come along with the text: a VARCHAR holding "abc" takes 5. A
      // length beyond the declared one is cut, so that the copy stays inside the caller's buffer.
      return static_cast<uint16_t>(2 + std::min<uint16_t>(len, static_cast<uint16_t>(v.sqllen)));
    }
    return static_cast<uint16_t>(v.sqllen);
  }
  // A thread attaching to `name`: it joins the phase when the name is the phase's; a
  // thread of the phase attaching to a database the phase has no copy of yet copies it
  // first (a file made during the phase).
  void BeforeAttach(const std::string& name);
  // Returns the copy's file.
  std::string CopyDatabase(const std::string& name, const std::string& prefix = "");

 private:
  // Atomic, so that the wrappers can test them before taking the lock.
  std::atomic<bool> on_{false};
  std::atomic<uint32_t> gen_{0};
  int next_thread_ = 1;
  // Goes into the file names of the copies and keeps them apart, also when two databases have the
  // same file name.
  int copies_made_ = 0;
  // When false, the phase is recorded without copies, and Replay's attach will find none to work
  // on.
  bool copies_ = true;
  fs::path copy_dir_;
  double begin_wall_ = 0, begin_cpu_ = 0;
  ThreadUsage begin_usage_;
  std::vector<std::unique_ptr<Phase>> phases_;
};

#define PELVAR_RECORDER (::pelvar::bench::calls::Recorder::Get())

// The wrappers ---------------------------------------------------------------------------

inline ISC_STATUS W_attach(ISC_STATUS* s, short len, const ISC_SCHAR* name, isc_db_handle* db, short dpb_len,
                           const ISC_SCHAR* dpb) {
  Recorder& R = PELVAR_RECORDER;
  // A length of 0 means that the name ends with a null character.
  const std::string path = len ? std::string(name, static_cast<size_t>(len)) : std::string(name);
  // Before the real call, for two reasons: the copy must show the file as it is without this
  // attachment, and a thread that joins the phase here has this very attach recorded.
  if (R.On()) R.BeforeAttach(path);
  const ISC_STATUS r = R.real.isc_attach_database(s, len, name, db, dpb_len, dpb);
  std::lock_guard<std::mutex> g(R.lock);
  uint32_t id = 0;
  if (r == 0) {
    // The id is the index of the entry about to be added.
    id = static_cast<uint32_t>(R.dbs.size());
    DbInfo& d = R.dbs.emplace_back();
    d.path = path;
    d.dpb.assign(dpb ? dpb : "", dpb ? static_cast<size_t>(dpb_len) : 0);
    d.main_thread = pthread_equal(pthread_self(), R.main_thread);
    d.live = true;
    R.db_of[*db] = id;
  }
  // A failed attach is recorded with id 0; Replay passes over it.
  if (R.Recording()) {
    Call& c = R.Add(kAttach, static_cast<int32_t>(r));
    c.db = id;
  }
  return r;
}

inline ISC_STATUS W_detach(ISC_STATUS* s, isc_db_handle* db) {
  Recorder& R = PELVAR_RECORDER;
  // Taken before the call, as the library clears the handle on success.
  const isc_db_handle h = *db;
  const ISC_STATUS r = R.real.isc_detach_database(s, db);
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.db_of, h);
  if (r == 0 && id) {
    R.dbs[id].live = false;
    // Just the mapping from the handle goes; the entry stays for the recorded calls that name its
    // id.
    R.db_of.erase(h);
  }
  if (R.Recording()) R.Add(kDetach, static_cast<int32_t>(r)).db = id;
  return r;
}

inline ISC_STATUS W_start(ISC_STATUS* s, isc_tr_handle* tr, short count, void* vector) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = R.real.isc_start_multiple(s, tr, count, vector);
  std::lock_guard<std::mutex> g(R.lock);
  uint32_t id = 0;
  if (r == 0) {
    id = static_cast<uint32_t>(R.trs.size());
    TrInfo& t = R.trs.emplace_back();
    // The library takes the vector as an array of ISC_TEB, one element for each database.
    const auto* teb = static_cast<const ISC_TEB*>(vector);
    for (int i = 0; i < count; ++i)
      t.teb.emplace_back(Recorder::Find(R.db_of, *teb[i].db_ptr),
                         std::string(teb[i].tpb_ptr ? teb[i].tpb_ptr : "",
                                     teb[i].tpb_ptr ? static_cast<size_t>(teb[i].tpb_len) : 0));
    t.live = true;
    // Replay takes the attachments and parameter blocks from this entry; the recorded call carries
    // the id and the number of databases.
    R.tr_of[*tr] = id;
  }
  if (R.Recording()) {
    Call& c = R.Add(kStart, static_cast<int32_t>(r));
    c.tr = id;
    c.small = static_cast<uint16_t>(count);
  }
  return r;
}

template <Kind K, bool Ends>
ISC_STATUS W_transaction(ISC_STATUS* s, isc_tr_handle* tr, ISC_STATUS (*fn)(ISC_STATUS*, isc_tr_handle*)) {
  Recorder& R = PELVAR_RECORDER;
  // Kept before the call, because a commit or rollback that succeeds clears the handle. For the
  // retaining forms Ends is false, and handle and id live on.
  const isc_tr_handle h = *tr;
  const ISC_STATUS r = fn(s, tr);
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.tr_of, h);
  if (Ends && r == 0 && id) {
    R.trs[id].live = false;
    R.tr_of.erase(h);
  }
  if (R.Recording()) R.Add(K, static_cast<int32_t>(r)).tr = id;
  return r;
}
inline ISC_STATUS W_commit(ISC_STATUS* s, isc_tr_handle* tr) {
  return W_transaction<kCommit, true>(s, tr, PELVAR_RECORDER.real.isc_commit_transaction);
}
inline ISC_STATUS W_commit_retaining(ISC_STATUS* s, isc_tr_handle* tr) {
  return W_transaction<kCommitRetaining, false>(s, tr, PELVAR_RECORDER.real.isc_commit_retaining);
}
inline ISC_STATUS W_rollback(ISC_STATUS* s, isc_tr_handle* tr) {
  return W_transaction<kRollback, true>(s, tr, PELVAR_RECORDER.real.isc_rollback_transaction);
}
inline ISC_STATUS W_rollback_retaining(ISC_STATUS* s, isc_tr_handle* tr) {
  return W_transaction<kRollbackRetaining, false>(s, tr, PELVAR_RECORDER.real.isc_rollback_retaining);
}

// The argument r is the result of the library call, which has therefore been made before the lock
// is taken here. Both ways of allocating share one kind, and the replay uses the plain one.
inline ISC_STATUS AllocateCommon(ISC_STATUS r, isc_db_handle* db, isc_stmt_handle* st) {
  Recorder& R = PELVAR_RECORDER;
  std::lock_guard<std::mutex> g(R.lock);
  uint32_t id = 0;
  const uint32_t dbid = Recorder::Find(R.db_of, *db);
  if (r == 0) {
    id = static_cast<uint32_t>(R.sts.size());
    StInfo& si = R.sts.emplace_back();
    si.db = dbid;
    si.live = true;
    R.st_of[*st] = id;
  }
  if (R.Recording()) {
    Call& c = R.Add(kAllocate, static_cast<int32_t>(r));
    c.db = dbid;
    c.obj = id;
  }
  return r;
}
inline ISC_STATUS W_allocate(ISC_STATUS* s, isc_db_handle* db, isc_stmt_handle* st) {
  return AllocateCommon(PELVAR_RECORDER.real.isc_dsql_allocate_statement(s, db, st), db, st);
}
inline ISC_STATUS W_allocate2(ISC_STATUS* s, isc_db_handle* db, isc_stmt_handle* st) {
  return AllocateCommon(PELVAR_RECORDER.real.isc_dsql_alloc_statement2(s, db, st), db, st);
}

inline ISC_STATUS W_prepare(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* st, unsigned short len,
                            const ISC_SCHAR* sql, unsigned short dialect, XSQLDA* da) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = R.real.isc_dsql_prepare(s, tr, st, len, sql, dialect, da);
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.st_of, *st);
  // Texts are kept outside the phases too, since Replay must prepare again what a phase finds
  // prepared. A length of 0 means a null-terminated text.
  const uint32_t text = R.Text(sql, len ? len : std::strlen(sql));
  if (id) {
    // A new prepare makes what was known of the old statement void: the shape is stored again at
    // the next fetch, and no cursor is open.
    StInfo& si = R.sts[id];
    si.text = text;
    si.dialect = dialect;
    si.prepared = r == 0;
    si.shaped = nullptr;
    si.open = false;
    si.query = !IsWrite(R.texts[text - 1]);
  }
  if (R.Recording()) {
    Call& c = R.Add(kPrepare, static_cast<int32_t>(r));
    c.db = id ? R.sts[id].db : 0;
    c.tr = Recorder::Find(R.tr_of, *tr);
    c.obj = id;
    c.text = text;
    c.small = dialect;
    // The number of columns the caller's area had room for, so that the replay's area is as large;
    // 0 for no area.
    c.count = da ? static_cast<uint32_t>(da->sqln) : 0;
  }
  return r;
}

template <Kind K>
ISC_STATUS W_describe_common(ISC_STATUS* s, isc_stmt_handle* st, unsigned short dialect, XSQLDA* da,
                             ISC_STATUS (*fn)(ISC_STATUS*, isc_stmt_handle*, unsigned short, XSQLDA*)) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = fn(s, st, dialect, da);
  // A describe changes nothing the recorder follows, so outside a phase the lock is not needed.
  if (!R.Recording()) return r;
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.st_of, *st);
  Call& c = R.Add(K, static_cast<int32_t>(r));
  c.obj = id;
  c.db = id ? R.sts[id].db : 0;
  c.text = id ? R.sts[id].text : 0;
  c.small = dialect;
  c.count = da ? static_cast<uint32_t>(da->sqln) : 0;
  return r;
}
inline ISC_STATUS W_describe(ISC_STATUS* s, isc_stmt_handle* st, unsigned short d, XSQLDA* da) {
  return W_describe_common<kDescribe>(s, st, d, da, PELVAR_RECORDER.real.isc_dsql_describe);
}
inline ISC_STATUS W_describe_bind(ISC_STATUS* s, isc_stmt_handle* st, unsigned short d, XSQLDA* da) {
  return W_describe_common<kDescribeBind>(s, st, d, da, PELVAR_RECORDER.real.isc_dsql_describe_bind);
}

inline ISC_STATUS W_set_cursor_name(ISC_STATUS* s, isc_stmt_handle* st, const ISC_SCHAR* name, unsigned short type) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = R.real.isc_dsql_set_cursor_name(s, st, name, type);
  if (!R.Recording()) return r;
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.st_of, *st);
  Call& c = R.Add(kSetCursorName, static_cast<int32_t>(r));
  c.obj = id;
  c.db = id ? R.sts[id].db : 0;
  c.small = type;
  const std::string n(name ? name : "");
  // The store keeps the name without a terminator; the count gives its length.
  c.data = R.bytes.Append(n.data(), n.size());
  c.count = static_cast<uint32_t>(n.size());
  return r;
}

// Under the recorder's lock.
inline void RecordExecute(Kind kind, ISC_STATUS r, isc_tr_handle tr, uint32_t id, unsigned short dialect,
                          const XSQLDA* in, const XSQLDA* out) {
  Recorder& R = PELVAR_RECORDER;
  // The reference stays valid below, since storing an area adds bytes but no call. c.count
  // receives the size of the input area.
  Call& c = R.Add(kind, static_cast<int32_t>(r));
  c.obj = id;
  c.db = id ? R.sts[id].db : 0;
  c.text = id ? R.sts[id].text : 0;
  c.tr = Recorder::Find(R.tr_of, tr);
  c.small = dialect;
  // execute2: the output area's shape follows the input, for the replay's own output area.
  c.data = kind == kExecute2 ? R.StoreAreas(in, out, c.count) : R.StoreArea(in, c.count, true);
}
inline ISC_STATUS W_execute(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* st, unsigned short dialect,
                            const XSQLDA* in) {
  Recorder& R = PELVAR_RECORDER;
  const isc_tr_handle t = *tr;
  const ISC_STATUS r = R.real.isc_dsql_execute(s, tr, st, dialect, in);
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.st_of, *st);
  const bool recording = R.Recording();
  // Must come before the cursor is followed, which takes the input's offset from the record added
  // here.
  if (recording) RecordExecute(kExecute, r, t, id, dialect, in, nullptr);
  // The cursor a query opens, followed also outside the phases.
  if (id == 0 || R.sts[id].text == 0) return r;
  StInfo& si = R.sts[id];
  // A failed execute, or one of a text that is no query, leaves no cursor to follow.
  si.open = r == 0 && si.query;
  if (!si.open) return r;
  si.open_tr = Recorder::Find(R.tr_of, t);
  si.fetched = 0;
  // While recording, the input already lies in the store with the call, so the cursor shares it.
  // Otherwise it is stored for the cursor by itself.
  if (recording) {
    si.open_in = R.phase->calls.back().data;
    si.open_in_size = R.phase->calls.back().count;
  } else {
    // Stored at each opening outside a phase, because any of these cursors may still be open when
    // a phase begins; the bytes go with ClearPhases.
    si.open_in = R.StoreArea(in, si.open_in_size, true);
  }
  return r;
}
inline ISC_STATUS W_execute2(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* st, unsigned short dialect,
                             const XSQLDA* in, const XSQLDA* out) {
  Recorder& R = PELVAR_RECORDER;
  const isc_tr_handle t = *tr;
  const ISC_STATUS r = R.real.isc_dsql_execute2(s, tr, st, dialect, in, out);
  if (R.Recording()) {
    std::lock_guard<std::mutex> g(R.lock);
    RecordExecute(kExecute2, r, t, Recorder::Find(R.st_of, *st), dialect, in, out);
  }
  return r;
}

inline ISC_STATUS ImmediateCommon(ISC_STATUS r, isc_db_handle db, isc_tr_handle tr, unsigned short len,
                                  const ISC_SCHAR* sql, unsigned short dialect, const XSQLDA* in, bool out) {
  Recorder& R = PELVAR_RECORDER;
  // Leaves no handle open that must be followed, so outside a phase there is nothing to note.
  if (!R.Recording()) return r;
  std::lock_guard<std::mutex> g(R.lock);
  // The form with an output area is marked as a call the replay does not make; its text and input
  // are kept for the note and the dump.
  Call& c = R.Add(out ? kUnreplayable : kExecuteImmediate, static_cast<int32_t>(r));
  c.db = Recorder::Find(R.db_of, db);
  c.tr = Recorder::Find(R.tr_of, tr);
  c.text = R.Text(sql, len ? len : std::strlen(sql));
  c.small = dialect;
  c.data = R.StoreArea(in, c.count, true);
  return r;
}
inline ISC_STATUS W_execute_immediate(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, unsigned short len,
                                      const ISC_SCHAR* sql, unsigned short dialect, const XSQLDA* in) {
  // The library gets the handles by address and may change them, so the values from before the
  // call are the ones looked up.
  const isc_db_handle d = *db;
  const isc_tr_handle t = *tr;
  return ImmediateCommon(PELVAR_RECORDER.real.isc_dsql_execute_immediate(s, db, tr, len, sql, dialect, in), d, t,
                         len, sql, dialect, in, false);
}
inline ISC_STATUS W_exec_immed2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, unsigned short len,
                                const ISC_SCHAR* sql, unsigned short dialect, const XSQLDA* in, const XSQLDA* out) {
  const isc_db_handle d = *db;
  const isc_tr_handle t = *tr;
  return ImmediateCommon(PELVAR_RECORDER.real.isc_dsql_exec_immed2(s, db, tr, len, sql, dialect, in, out), d, t, len,
                         sql, dialect, in, true);
}

inline ISC_STATUS W_fetch(ISC_STATUS* s, isc_stmt_handle* st, unsigned short dialect, const XSQLDA* da) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = R.real.isc_dsql_fetch(s, st, dialect, da);
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.st_of, *st);
  StInfo* si = id ? &R.sts[id] : nullptr;
  // Counted outside phases as well: a phase that finds the cursor open needs the row it stands on.
  if (si && r == 0) ++si->fetched;
  // The shape is stored once for each area a statement fetches into, not for each row. A prepare
  // clears the remembered address.
  if (si && si->shaped != da) {
    uint32_t n = 0;
    si->shape = R.StoreArea(da, n, false);
    si->shaped = da;
  }
  if (!R.Recording()) return r;
  // A fetch joins the last record if the statement, thread and shape are the same, both succeeded
  // and no other call came between. Reading 500 rows to the end gives two records: 500 calls with
  // result 0, and one with 100.
  if (r == 0 && R.phase && !R.phase->calls.empty()) {
    Call& last = R.phase->calls.back();
    if (last.kind == kFetch && last.obj == id && last.result == 0 && last.thread == Recorder::tl_thread &&
        last.data == (si ? si->shape : 0)) {
      ++last.count;
      return r;
    }
  }
  Call& c = R.Add(kFetch, static_cast<int32_t>(r));
  c.obj = id;
  c.db = si ? si->db : 0;
  c.text = si ? si->text : 0;
  c.small = dialect;
  c.count = 1;
  c.data = si ? si->shape : 0;
  return r;
}

inline ISC_STATUS W_free_statement(ISC_STATUS* s, isc_stmt_handle* st, unsigned short option) {
  Recorder& R = PELVAR_RECORDER;
  // Dropping the statement clears the caller's handle, so its value is kept for the lookup.
  const isc_stmt_handle h = *st;
  const ISC_STATUS r = R.real.isc_dsql_free_statement(s, st, option);
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.st_of, h);
  if (R.Recording()) {
    Call& c = R.Add(kFreeStatement, static_cast<int32_t>(r));
    c.obj = id;
    c.db = id ? R.sts[id].db : 0;
    c.text = id ? R.sts[id].text : 0;
    c.small = option;
  }
  if (r == 0 && id) {
    // Each of the options ends the cursor. The handle and its id go with a drop alone; after an
    // unprepare the statement can be prepared again under the same id.
    R.sts[id].open = false;
    if (option & DSQL_drop) {
      R.sts[id].live = false;
      R.st_of.erase(h);
    } else if (option & DSQL_unprepare) {
      R.sts[id].prepared = false;
    }
  }
  return r;
}

template <Kind K, class Handle>
ISC_STATUS W_info_common(ISC_STATUS* s, Handle* h, short items_len, const ISC_SCHAR* items, short buf_len,
                         ISC_SCHAR* buf, ISC_STATUS (*fn)(ISC_STATUS*, Handle*, short, const ISC_SCHAR*, short, ISC_SCHAR*),
                         std::unordered_map<uint32_t, uint32_t> Recorder::*ids) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = fn(s, h, items_len, items, buf_len, buf);
  // An information call changes nothing that is followed, so it is noted inside a phase alone.
  if (!R.Recording()) return r;
  std::lock_guard<std::mutex> g(R.lock);
  Call& c = R.Add(K, static_cast<int32_t>(r));
  // The pointer to member picks the map that belongs to the type of handle, and K then decides
  // which field of the record takes the id.
  const uint32_t id = Recorder::Find(R.*ids, *h);
  if (K == kDatabaseInfo) c.db = id;
  if (K == kTransactionInfo) c.tr = id;
  if (K == kSqlInfo || K == kBlobInfo) c.obj = id;
  if (K == kSqlInfo && id) {
    c.db = R.sts[id].db;
    c.text = R.sts[id].text;
  }
  c.small = static_cast<uint16_t>(buf_len);
  // The list of requested items is stored, not the answer. A negative length counts as 0.
  c.data = R.bytes.Append(items, static_cast<size_t>(std::max<short>(items_len, 0)));
  c.count = static_cast<uint32_t>(std::max<short>(items_len, 0));
  return r;
}
inline ISC_STATUS W_sql_info(ISC_STATUS* s, isc_stmt_handle* h, short il, const ISC_SCHAR* i, short bl, ISC_SCHAR* b) {
  return W_info_common<kSqlInfo>(s, h, il, i, bl, b, PELVAR_RECORDER.real.isc_dsql_sql_info, &Recorder::st_of);
}
inline ISC_STATUS W_database_info(ISC_STATUS* s, isc_db_handle* h, short il, const ISC_SCHAR* i, short bl,
                                  ISC_SCHAR* b) {
  return W_info_common<kDatabaseInfo>(s, h, il, i, bl, b, PELVAR_RECORDER.real.isc_database_info, &Recorder::db_of);
}
inline ISC_STATUS W_transaction_info(ISC_STATUS* s, isc_tr_handle* h, short il, const ISC_SCHAR* i, short bl,
                                     ISC_SCHAR* b) {
  return W_info_common<kTransactionInfo>(s, h, il, i, bl, b, PELVAR_RECORDER.real.isc_transaction_info,
                                         &Recorder::tr_of);
}
inline ISC_STATUS W_blob_info(ISC_STATUS* s, isc_blob_handle* h, short il, const ISC_SCHAR* i, short bl,
                              ISC_SCHAR* b) {
  return W_info_common<kBlobInfo>(s, h, il, i, bl, b, PELVAR_RECORDER.real.isc_blob_info, &Recorder::blob_of);
}

// A blob made or opened: the id as the wizard had it before the call (opened) or was
// given (made), then the parameter block.
inline ISC_STATUS BlobCommon(Kind kind, ISC_STATUS r, isc_db_handle db, isc_tr_handle tr, isc_blob_handle* blob,
                             const ISC_QUAD* id_in, const ISC_QUAD* id_out, size_t bpb_len, const void* bpb) {
  Recorder& R = PELVAR_RECORDER;
  std::lock_guard<std::mutex> g(R.lock);
  uint32_t id = 0;
  const uint32_t dbid = Recorder::Find(R.db_of, db);
  if (r == 0) {
    id = static_cast<uint32_t>(R.blob_db.size());
    // Remembers the attachment for each blob id, as a segment written names just the blob; End
    // needs it to tell which database was written.
    R.blob_db.push_back(dbid);
    R.blob_of[*blob] = id;
  }
  if (R.Recording()) {
    Call& c = R.Add(kind, static_cast<int32_t>(r));
    c.db = dbid;
    c.tr = Recorder::Find(R.tr_of, tr);
    c.obj = id;
    uint64_t at = 0;
    // The blob's eight-byte id first, then the parameter block. Replay finds the block's length as
    // count - 8, so a count of 8 means no block.
    char* p = R.bytes.Reserve(8 + bpb_len, at);
    // For a blob made, the id exists after the call; for one opened, it is the copy taken before
    // it.
    const ISC_QUAD* q = kind == kCreateBlob ? id_out : id_in;
    std::memcpy(p, q, 8);
    if (bpb_len) std::memcpy(p + 8, bpb, bpb_len);
    c.data = at;
    c.count = static_cast<uint32_t>(8 + bpb_len);
  }
  return r;
}
inline ISC_STATUS W_create_blob(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* b, ISC_QUAD* q) {
  const ISC_STATUS r = PELVAR_RECORDER.real.isc_create_blob(s, db, tr, b, q);
  return BlobCommon(kCreateBlob, r, *db, *tr, b, nullptr, q, 0, nullptr);
}
inline ISC_STATUS W_create_blob2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* b, ISC_QUAD* q,
                                 short bl, const ISC_SCHAR* bpb) {
  const ISC_STATUS r = PELVAR_RECORDER.real.isc_create_blob2(s, db, tr, b, q, bl, bpb);
  return BlobCommon(kCreateBlob, r, *db, *tr, b, nullptr, q, bpb ? static_cast<size_t>(std::max<short>(bl, 0)) : 0,
                    bpb);
}
inline ISC_STATUS W_open_blob(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* b, ISC_QUAD* q) {
  // Copied first because the library gets the id by address; the record must show what the caller
  // asked for.
  const ISC_QUAD in = *q;
  const ISC_STATUS r = PELVAR_RECORDER.real.isc_open_blob(s, db, tr, b, q);
  return BlobCommon(kOpenBlob, r, *db, *tr, b, &in, nullptr, 0, nullptr);
}
inline ISC_STATUS W_open_blob2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* b, ISC_QUAD* q,
                               ISC_USHORT bl, const ISC_UCHAR* bpb) {
  const ISC_QUAD in = *q;
  const ISC_STATUS r = PELVAR_RECORDER.real.isc_open_blob2(s, db, tr, b, q, bl, bpb);
  return BlobCommon(kOpenBlob, r, *db, *tr, b, &in, nullptr, bpb ? bl : 0, bpb);
}
inline ISC_STATUS W_get_segment(ISC_STATUS* s, isc_blob_handle* b, unsigned short* got, unsigned short len,
                                ISC_SCHAR* buf) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = R.real.isc_get_segment(s, b, got, len, buf);
  if (!R.Recording()) return r;
  std::lock_guard<std::mutex> g(R.lock);
  Call& c = R.Add(kGetSegment, static_cast<int32_t>(r));
  c.obj = Recorder::Find(R.blob_of, *b);
  // The size of the caller's buffer, which the replay asks for again; the bytes read are not kept.
  c.small = len;
  return r;
}
inline ISC_STATUS W_put_segment(ISC_STATUS* s, isc_blob_handle* b, unsigned short len, const ISC_SCHAR* buf) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = R.real.isc_put_segment(s, b, len, buf);
  if (!R.Recording()) return r;
  std::lock_guard<std::mutex> g(R.lock);
  Call& c = R.Add(kPutSegment, static_cast<int32_t>(r));
  c.obj = Recorder::Find(R.blob_of, *b);
  // The data is kept whatever the result, as the replay repeats failed calls too.
  c.data = R.bytes.Append(buf, len);
  c.count = len;
  return r;
}
template <Kind K>
ISC_STATUS W_blob_end(ISC_STATUS* s, isc_blob_handle* b, ISC_STATUS (*fn)(ISC_STATUS*, isc_blob_handle*)) {
  Recorder& R = PELVAR_RECORDER;
  // A close or cancel that succeeds clears the handle. After a failure the mapping stays, since
  // the blob is still open.
  const isc_blob_handle h = *b;
  const ISC_STATUS r = fn(s, b);
  std::lock_guard<std::mutex> g(R.lock);
  const uint32_t id = Recorder::Find(R.blob_of, h);
  if (r == 0) R.blob_of.erase(h);
  if (R.Recording()) R.Add(K, static_cast<int32_t>(r)).obj = id;
  return r;
}
inline ISC_STATUS W_close_blob(ISC_STATUS* s, isc_blob_handle* b) {
  return W_blob_end<kCloseBlob>(s, b, PELVAR_RECORDER.real.isc_close_blob);
}
inline ISC_STATUS W_cancel_blob(ISC_STATUS* s, isc_blob_handle* b) {
  return W_blob_end<kCancelBlob>(s, b, PELVAR_RECORDER.real.isc_cancel_blob);
}
inline ISC_STATUS W_create_database(ISC_STATUS* s, short l, const ISC_SCHAR* n, isc_db_handle* db, short dl,
                                    const ISC_SCHAR* dpb, short t) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = R.real.isc_create_database(s, l, n, db, dl, dpb, t);
  if (R.Recording()) {
    std::lock_guard<std::mutex> g(R.lock);
    // The text takes the place of a statement's: Replay names the call by it in its note. 15 is
    // its length.
    R.Add(kUnreplayable, static_cast<int32_t>(r)).text = R.Text("create database", 15);
  }
  return r;
}
inline ISC_STATUS W_drop_database(ISC_STATUS* s, isc_db_handle* db) {
  Recorder& R = PELVAR_RECORDER;
  const ISC_STATUS r = R.real.isc_drop_database(s, db);
  if (R.Recording()) {
    std::lock_guard<std::mutex> g(R.lock);
    R.Add(kUnreplayable, static_cast<int32_t>(r)).text = R.Text("drop database", 13);
  }
  return r;
}

// The one list of wrapped entries, expanded by Install, Uninstall, Wrapped and Intact. A new
// wrapper needs a line here and nothing in those four; the first name must be a member of both
// tables.
#define PELVAR_RECORDED_ENTRIES(X)                                                                    \
  X(isc_attach_database, W_attach)                                                                  \
  X(isc_detach_database, W_detach)                                                                  \
  X(isc_start_multiple, W_start)                                                                    \
  X(isc_commit_transaction, W_commit)                                                               \
  X(isc_commit_retaining, W_commit_retaining)                                                       \
  X(isc_rollback_transaction, W_rollback)                                                           \
  X(isc_rollback_retaining, W_rollback_retaining)                                                   \
  X(isc_dsql_allocate_statement, W_allocate)                                                        \
  X(isc_dsql_alloc_statement2, W_allocate2)                                                         \
  X(isc_dsql_prepare, W_prepare)                                                                    \
  X(isc_dsql_describe, W_describe)                                                                  \
  X(isc_dsql_describe_bind, W_describe_bind)                                                        \
  X(isc_dsql_set_cursor_name, W_set_cursor_name)                                                    \
  X(isc_dsql_execute, W_execute)                                                                    \
  X(isc_dsql_execute2, W_execute2)                                                                  \
  X(isc_dsql_execute_immediate, W_execute_immediate)                                                \
  X(isc_dsql_exec_immed2, W_exec_immed2)                                                            \
  X(isc_dsql_fetch, W_fetch)                                                                        \
  X(isc_dsql_free_statement, W_free_statement)                                                      \
  X(isc_dsql_sql_info, W_sql_info)                                                                  \
  X(isc_create_blob, W_create_blob)                                                                 \
  X(isc_create_blob2, W_create_blob2)                                                               \
  X(isc_open_blob, W_open_blob)                                                                     \
  X(isc_open_blob2, W_open_blob2)                                                                   \
  X(isc_get_segment, W_get_segment)                                                                 \
  X(isc_put_segment, W_put_segment)                                                                 \
  X(isc_close_blob, W_close_blob)                                                                   \
  X(isc_cancel_blob, W_cancel_blob)                                                                 \
  X(isc_blob_info, W_blob_info)                                                                     \
  X(isc_database_info, W_database_info)                                                             \
  X(isc_transaction_info, W_transaction_info)                                                       \
  X(isc_create_database, W_create_database)                                                         \
  X(isc_drop_database, W_drop_database)

inline void Recorder::Install() {
  // The library must be loaded before the copy below, or real would hold empty entries.
  EnsureClientAPI();
  std::lock_guard<std::mutex> g(lock);
  // Keeps the originals before they are replaced. Installing again without Uninstall between would
  // copy the wrappers into real, and they would then call themselves.
  real = ClientEntryPoints;
  main_thread = pthread_self();
// An entry the library lacks stays null, so code that tests for it still sees it missing.
#define PELVAR_WRAP(entry, wrapper)                              \
  if (real.entry != nullptr) {                                   \
    ClientEntryPoints.entry = &wrapper;                          \
    ClientCallTable.entry = &wrapper;                            \
  }
  PELVAR_RECORDED_ENTRIES(PELVAR_WRAP)
#undef PELVAR_WRAP
  installed = true;
}

inline void Recorder::Uninstall() {
  // Does nothing when not installed, so a second call does no harm.
  if (!installed) return;
// An entry is put back just where it still holds the wrapper; one that other code has replaced
// meanwhile is left as it is.
#define PELVAR_UNWRAP(entry, wrapper)          \
  if (ClientEntryPoints.entry == &wrapper) ClientEntryPoints.entry = real.entry; \
  if (ClientCallTable.entry == &wrapper) ClientCallTable.entry = real.entry;
  PELVAR_RECORDED_ENTRIES(PELVAR_UNWRAP)
#undef PELVAR_UNWRAP
  installed = false;
}

inline TIB_ClientEntryPoints Recorder::Wrapped() const {
  // Starts from the originals and leaves the shared tables untouched; passed to Replay, it makes
  // the replay go through the recorder.
  TIB_ClientEntryPoints t = real;
#define PELVAR_WRAPPED(entry, wrapper) \
  if (real.entry != nullptr) t.entry = &wrapper;
  PELVAR_RECORDED_ENTRIES(PELVAR_WRAPPED)
#undef PELVAR_WRAPPED
  return t;
}

inline bool Recorder::Intact() const {
  // False before Install. It compares the call table alone, not ClientEntryPoints.
  bool intact = installed;
#define PELVAR_CHECK(entry, wrapper) \
  if (real.entry != nullptr && ClientCallTable.entry != &wrapper) intact = false;
  PELVAR_RECORDED_ENTRIES(PELVAR_CHECK)
#undef PELVAR_CHECK
  return intact;
}

// A copy of a database as it is now. One this process holds attached is copied under the
// engine's backup lock (its pages written out and frozen in the file while later writes go
// to a side file), through an attachment of the recorder's own, and the copy is then marked
// as no longer locked; one nobody holds is copied as it lies.
inline std::string Recorder::CopyDatabase(const std::string& name, const std::string& prefix) {
  const std::string file = FileOf(name);
  // The phase's number, the prefix, a running number and the file's name: the first phase's first
  // copy of a.fdb is "1-1-a.fdb", and an end copy may be "1-end-2-a.fdb". Begin adds the phase to
  // the list before it copies, so the numbers start at 1.
  const std::string copy =
      (copy_dir_ / (std::to_string(phases_.size()) + "-" + prefix + std::to_string(++copies_made_) + "-" +
                    fs::path(file).filename().string()))
          .string();
  // An attachment of any thread counts here, also of one outside the phase, since its writes too
  // could change the file during the copy.
  bool attached = false;
  for (const DbInfo& d : dbs)
    if (d.live && FileOf(d.path) == file) attached = true;
  std::error_code ec;
  if (attached) {
    // Uses the library's own entries. The wrappers would wait for the lock, which the caller of
    // this method already holds.
    Direct d(real, file);
    if (!d.Ok()) {
      copy_error += "copy of " + file + ": " + d.Error() + "\n";
      return copy;
    }
    d.Immediate("ALTER DATABASE BEGIN BACKUP");
    // The error goes into ec instead of being thrown, so that the backup lock is lifted below even
    // when the copy failed; otherwise the database would stay in the locked state.
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
    d.Immediate("ALTER DATABASE END BACKUP");
    if (!d.Ok()) copy_error += "backup lock of " + file + ": " + d.Error() + "\n";
    // The copied file still carries the mark of the backup lock; nbackup -F removes it. The tool
    // must be found on the path.
    const std::string fix = "nbackup -F " + copy + " >/dev/null 2>&1";
    if (std::system(fix.c_str()) != 0) copy_error += "unlocking the copy " + copy + " failed\n";
  } else {
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  }
  if (ec) copy_error += "copy of " + file + ": " + ec.message() + "\n";
  // Returned after a failure as well; copy_error tells whether the file can be used.
  return copy;
}

inline void Recorder::BeforeAttach(const std::string& name) {
  // Held during the copying too, so wrappers of other threads wait at their next recording until
  // the copy is finished.
  std::lock_guard<std::mutex> g(lock);
  // Tested again under the lock, as the phase may have ended since W_attach looked.
  if (!on_.load() || phase == nullptr) return;
  const uint32_t gen = gen_.load();
  if (tl_gen != gen && phase->paths.count(name)) {
    tl_gen = gen;
    // The thread that began the phase is 0, so the first to join gets 1, and next_thread_, by then
    // 2, is the number of threads in the phase.
    tl_thread = static_cast<uint8_t>(next_thread_++);
    phase->threads = next_thread_;
  }
  // A file already copied is not copied again: the first copy shows it as the phase found it, and
  // a later one would hold part of the phase's work.
  if (copies_ && tl_gen == gen && !phase->copies.count(FileOf(name))) {
    const double wall = WallNow(), cpu = ThreadCpu();
    phase->copies[FileOf(name)] = CopyDatabase(name);
    // The wizard's times are those of the main thread, so copying done on another thread is not
    // subtracted from them.
    if (pthread_equal(pthread_self(), main_thread)) {
      phase->hook_wall += WallNow() - wall;
      phase->hook_cpu += ThreadCpu() - cpu;
    }
  }
  phase->paths.insert(name);
}

inline void Recorder::Begin(const std::string& name, const fs::path& copy_dir, bool copies, size_t bytes_ahead,
                            size_t calls_ahead) {
  std::lock_guard<std::mutex> g(lock);
  copies_ = copies;
  // Like the copies below, this is done before the clocks are read, so it does not count as the
  // wizard's time.
  bytes.Prefault(bytes_ahead);
  copy_dir_ = copy_dir;
  fs::create_directories(copy_dir);
  auto p = std::make_unique<Phase>();
  p->name = name;
  p->calls.resize(calls_ahead);  // written once now: no page faults while recording
  p->calls.clear();
  // Stays valid when the list grows, since the list holds owners and not the phases themselves.
  phase = p.get();
  phases_.push_back(std::move(p));
  for (uint32_t id = 1; id < dbs.size(); ++id) {
    const DbInfo& d = dbs[id];
    if (!d.live || !d.main_thread) continue;
    phase->pre_dbs.push_back(id);
    phase->paths.insert(d.path);
    // Two attachments to one file share a copy.
    if (copies_ && !phase->copies.count(FileOf(d.path))) phase->copies[FileOf(d.path)] = CopyDatabase(d.path);
  }
  const std::set<uint32_t> pre(phase->pre_dbs.begin(), phase->pre_dbs.end());
  for (uint32_t id = 1; id < trs.size(); ++id) {
    if (!trs[id].live) continue;
    // A transaction is taken if all its databases belong to the phase; one that reaches beyond
    // them could not be started on the copies. An entry without databases is left out.
    bool all = !trs[id].teb.empty();
    for (const auto& e : trs[id].teb) all = all && pre.count(e.first);
    if (all) phase->pre_trs.push_back(id);
  }
  for (uint32_t id = 1; id < sts.size(); ++id)
    if (sts[id].live && pre.count(sts[id].db)) {
      phase->pre_sts.push_back(id);
      // The cursor's state is copied because the statement's entry moves on while the phase runs.
      if (sts[id].open)
        phase->pre_open.push_back({id, sts[id].open_tr, sts[id].open_in, sts[id].open_in_size, sts[id].fetched,
                                   sts[id].shape});
    }
  next_thread_ = 1;
  tl_thread = 0;
  // The calling thread joins with the new generation; other threads stay out until BeforeAttach
  // lets them in. fetch_add returns the old value, hence the + 1.
  tl_gen = gen_.fetch_add(1) + 1;
  // Clocks are read last and recording starts after them, so the preparation above is left out of
  // the phase.
  begin_wall_ = WallNow();
  begin_cpu_ = ThreadCpu();
  begin_usage_ = ThreadUsage::Now();
  on_.store(true);
}


inline void Recorder::End(bool keep_state) {
  // Read first, so that waiting for the lock and copying are not counted. End must run on the
  // thread that called Begin, as the CPU time and usage are the thread's own.
  const double wall = WallNow(), cpu = ThreadCpu();
  const ThreadUsage usage = ThreadUsage::Now();
  on_.store(false);
  std::lock_guard<std::mutex> g(lock);
  phase->wizard_usage = usage - begin_usage_;
  // Copies made on the main thread during the phase are taken out of its times; wizard_usage still
  // contains them.
  phase->wizard_wall = wall - begin_wall_ - phase->hook_wall;
  phase->wizard_cpu = cpu - begin_cpu_ - phase->hook_cpu;
  for (const Call& c : phase->calls) {
    // Judged by the text alone: a statement that failed or was rolled back counts as well, which
    // costs a copy more but loses no change.
    if ((c.kind == kExecute || c.kind == kExecute2 || c.kind == kExecuteImmediate) && c.text &&
        IsWrite(texts[c.text - 1]) && c.db)
      phase->written.insert(c.db);
    if (c.kind == kPutSegment && c.obj) phase->written.insert(blob_db[c.obj]);
  }
  std::set<std::string> files;
  // Without it there are no end copies, and Replay compares the results of the calls but no
  // tables.
  if (keep_state)
    for (const uint32_t db : phase->written) files.insert(FileOf(dbs[db].path));
  // The end state is read after the run from a copy made now: the wizard's run waits
  // for a copy, not for the reading.
  for (const std::string& f : files) phase->end_copies[f] = CopyDatabase(f, "end-");
  // Gives back the room that Begin made ready and the phase did not use.
  phase->calls.shrink_to_fit();
  // From here on Add writes to its spare record.
  phase = nullptr;
}

// --- The replay ---------------------------------------------------------------------------

// One area decoded into an XSQLDA of the replay's own, its values where they were stored.
struct Area {
  // Holds the XSQLDA, whose length depends on the number of columns; da() must be asked again
  // after Size, which may move it.
  std::vector<char> bytes;
  std::vector<std::vector<char>> buffers;  // an output area's own buffers
  std::vector<ISC_SHORT> nulls;
  // The offset of the shape the area was last built from, so that repeated fetches need not build
  // it again; all ones for none.
  uint64_t from = ~uint64_t{0};
  XSQLDA* da() { return reinterpret_cast<XSQLDA*>(bytes.data()); }
  void Size(int n) {
    // Room for at least one entry, as the structure itself contains the first. The storage grows
    // when needed and is not made smaller.
    const size_t need = static_cast<size_t>(XSQLDA_LENGTH(static_cast<int16_t>(std::max(n, 1))));
    if (bytes.size() < need) bytes.assign(need, 0);
    da()->version = SQLDA_VERSION1;
    da()->sqln = static_cast<ISC_SHORT>(std::max(n, 1));
    da()->sqld = static_cast<ISC_SHORT>(n);
  }
  // Input: the values point into the store. Blob ids made in the phase are the replay's.
  void Input(char* p, const std::unordered_map<uint64_t, ISC_QUAD>& blobs) {
    int16_t n;
    std::memcpy(&n, p, 2);
    p += 8;
    Size(n);
    for (int i = 0; i < n; ++i) {
      int16_t e[8];
      std::memcpy(e, p, 16);
      XSQLVAR& v = da()->sqlvar[i];
      v.sqltype = e[0];
      v.sqlscale = e[1];
      v.sqlsubtype = e[2];
      v.sqllen = e[3];
      // Eight bytes into the entry lies its fifth number, the null flag, so the library reads the
      // flag from the store as it does the value.
      v.sqlind = reinterpret_cast<ISC_SHORT*>(p + 8);
      p += 16;
      v.sqldata = p;
      const uint16_t len = static_cast<uint16_t>(e[5]);
      // A blob made during the phase got another id in the replay. The new one is written into the
      // store itself, which afterwards no longer holds the wizard's id; other ids are passed on as
      // recorded.
      if ((e[0] & ~1) == SQL_BLOB && len == 8 && !blobs.empty()) {
        uint64_t q;
        std::memcpy(&q, p, 8);
        if (const auto it = blobs.find(q); it != blobs.end()) std::memcpy(p, &it->second, 8);
      }
      // The same rounding as in EncodeArea; a different step would misread the entries after this
      // one.
      p += (len + 7u) & ~7u;
    }
  }
  // Output: buffers of the shape the wizard fetched into.
  void Output(const char* p) {
    int16_t n;
    std::memcpy(&n, p, 2);
    p += 8;
    Size(n);
    buffers.resize(static_cast<size_t>(n));
    nulls.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      int16_t e[8];
      std::memcpy(e, p, 16);
      p += 16;
      XSQLVAR& v = da()->sqlvar[i];
      v.sqltype = e[0];
      v.sqlscale = e[1];
      v.sqlsubtype = e[2];
      v.sqllen = e[3];
      // The extra eight bytes leave room for the two-byte length in front of a VARCHAR.
      buffers[static_cast<size_t>(i)].assign(static_cast<size_t>(std::max<int16_t>(e[3], 0)) + 8, 0);
      v.sqldata = buffers[static_cast<size_t>(i)].data();
      v.sqlind = &nulls[static_cast<size_t>(i)];
    }
  }
  // Prepare and describe: an empty area of the wizard's size.
  XSQLDA* Empty(uint32_t sqln) {
    // The wizard passed no area, so the replay passes none.
    if (sqln == 0) return nullptr;
    Size(static_cast<int>(sqln));
    da()->sqld = 0;
    // The library will write other columns into the area, so the next fetch must build its shape
    // anew even at the same offset.
    from = ~uint64_t{0};
    return da();
  }
};

// A blob id as one number for use as a map key; copied because the bytes may lie at an odd
// address.
inline uint64_t QuadKey(const void* p) {
  uint64_t q;
  std::memcpy(&q, p, 8);
  return q;
}

// Replays the phase on its copies; its end state is then compared with the wizard's.
// `api` is the library's own entry points, or (to measure the recorder's cost) its
// wrappers: the recorder's tables grow then, so what the replay reads of them is taken
// first.
inline void Replay(Recorder& R, Phase& p, const TIB_ClientEntryPoints& api) {
  // The wizard's end state is read now, outside both timings, and its copy is deleted at once to
  // free the disk.
  for (const auto& [file, copy] : p.end_copies) {
    std::string error;
    p.wizard_state[file] = ReadState(R.real, copy, error);
    if (!error.empty()) p.differences.push_back("reading the wizard's end state of " + file + ": " + error);
    fs::remove(copy);
  }
  p.end_copies.clear();
  std::vector<DbInfo> dbs;
  std::vector<std::vector<std::pair<uint32_t, std::string>>> tebs;
  {
    std::lock_guard<std::mutex> g(R.lock);
    // A copy of its own, because with the wrappers as api the attaches of the replay append to the
    // recorder's list and could move it.
    dbs = R.dbs;
    tebs.reserve(R.trs.size());
    for (const TrInfo& t : R.trs) tebs.push_back(t.teb);
  }
  ISC_STATUS_ARRAY s{};
  // The replay's own handles, indexed by the wizard's logical ids, so a recorded call needs no
  // lookup. They start at 0, as the library demands for a new handle.
  std::vector<isc_db_handle> db(R.dbs.size(), 0);
  std::vector<isc_tr_handle> tr(R.trs.size(), 0);
  std::vector<isc_stmt_handle> st(R.sts.size(), 0);
  std::vector<isc_blob_handle> blob(R.blob_db.size(), 0);
  std::vector<std::unique_ptr<Area>> in(R.sts.size()), out(R.sts.size());
  Area scratch;
  // From the id a blob had in the wizard's run to the one it gets here.
  std::unordered_map<uint64_t, ISC_QUAD> blobs;
  // Large enough for any answer or segment: the recorded buffer lengths have 16 bits, so they end
  // at 65535.
  std::vector<char> buffer(65536);
  const auto note = [&p](const std::string& what) {
    // Further texts are dropped, while result_differences goes on counting.
    if (p.differences.size() < 12) p.differences.push_back(what);
  };
  const auto attach = [&](uint32_t id) -> ISC_STATUS {
    const DbInfo& d = dbs[id];
    // Attaches to the copy and not to the named database, so the wizard's files are not touched by
    // the replay.
    const auto copy = p.copies.find(FileOf(d.path));
    if (copy == p.copies.end()) {
      note("no copy of " + d.path);
      return -1;
    }
    return api.isc_attach_database(s, static_cast<short>(copy->second.size()), copy->second.c_str(), &db[id],
                                   static_cast<short>(d.dpb.size()), d.dpb.data());
  };
  std::vector<ISC_TEB> teb;
  const auto start = [&](uint32_t id) -> ISC_STATUS {
    // The vector is used again for each start, which saves an allocation inside the timed loop;
    // the handles it points to do not move, since db is not resized.
    teb.clear();
    for (const auto& [d, tpb] : tebs[id])
      teb.push_back(ISC_TEB{&db[d], static_cast<ISC_LONG>(tpb.size()), tpb.data()});
    return api.isc_start_multiple(s, &tr[id], static_cast<short>(teb.size()), teb.data());
  };
  const auto area = [](std::vector<std::unique_ptr<Area>>& v, uint32_t id) -> Area& {
    // Made at a statement's first use and kept, so buffers are not allocated for each call.
    if (!v[id]) v[id] = std::make_unique<Area>();
    return *v[id];
  };
  // The handles the phase found open: attached, started, prepared as they were.
  for (const uint32_t id : p.pre_dbs)
    if (attach(id) != 0) note("attaching the copy of " + dbs[id].path + " failed: " + std::to_string(s[1]));
  for (const uint32_t id : p.pre_trs)
    if (start(id) != 0) note("starting a transaction found open failed: " + std::to_string(s[1]));
  for (const uint32_t id : p.pre_sts) {
    const StInfo& si = R.sts[id];
    // A statement that cannot be allocated keeps handle 0, and its later calls show up as
    // differences.
    if (api.isc_dsql_allocate_statement(s, &db[si.db], &st[id]) != 0) continue;
    if (!si.prepared || !si.text) continue;
    // A prepare needs a transaction: one of those found open that covers the database will do.
    isc_tr_handle t = 0;
    for (const uint32_t x : p.pre_trs)
      for (const auto& e : tebs[x])
        if (e.first == si.db && !t) t = tr[x];
    // With none open, a short read-only one serves and is committed right after; the prepared
    // statement outlives it.
    isc_tr_handle own = 0;
    if (!t) {
      static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version};
      ISC_TEB e{&db[si.db], static_cast<ISC_LONG>(sizeof tpb), tpb};
      api.isc_start_multiple(s, &own, 1, &e);
      t = own;
    }
    const std::string& text = R.texts[si.text - 1];
    if (api.isc_dsql_prepare(s, &t, &st[id], static_cast<unsigned short>(text.size()), text.c_str(), si.dialect,
                             nullptr) != 0)
      note("preparing a statement found prepared failed: " + text.substr(0, 80));
    if (own) api.isc_commit_transaction(s, &own);
  }

  // Cursors open when the phase began: opened again with the same input and moved to the
  // same row.
  for (const Phase::OpenCursor& o : p.pre_open) {
    const XSQLDA* input = nullptr;
    if (o.in_size) {
      Area& a = area(in, o.st);
      a.Input(R.bytes.At(o.in), blobs);
      input = a.da();
    }
    // The cursor's transaction must have been started again above; without it the cursor is noted
    // as failed.
    isc_tr_handle* t = o.tr < tr.size() && tr[o.tr] ? &tr[o.tr] : nullptr;
    if (t == nullptr || api.isc_dsql_execute(s, t, &st[o.st], 3, input) != 0) {
      note("opening again a cursor found open failed: " + (R.sts[o.st].text ? R.texts[R.sts[o.st].text - 1].substr(0, 80) : std::string()));
      continue;
    }
    // No fetch had stored a shape, so the cursor stands before its first row, and opening it was
    // enough.
    if (o.shape == ~uint64_t{0}) continue;
    Area& a = area(out, o.st);
    a.Output(R.bytes.At(o.shape));
    a.from = o.shape;
    // Reads as many rows as the wizard had, so the next recorded fetch gets the row that followed.
    for (uint64_t i = 0; i < o.fetched; ++i)
      if (api.isc_dsql_fetch(s, &st[o.st], 3, a.da()) != 0) break;
  }

  // The attaching, preparing and reopening above stay out of the times.
  const double wall0 = WallNow(), cpu0 = ThreadCpu();
  const ThreadUsage usage0 = ThreadUsage::Now();
  double segment = cpu0, main_cpu = 0;
  CALLGRIND_START_INSTRUMENTATION;
  uint8_t thread = 0;
  // The calls of all threads are made here one after another on a single thread, in the recorded
  // order; the thread number merely splits the CPU time.
  for (const Call& c : p.calls) {
    if (c.thread != thread) {
      const double now = ThreadCpu();
      // Closes a stretch of the main thread's calls when another thread's begin. The sum can be
      // set beside the wizard's main-thread CPU.
      if (thread == 0) main_cpu += now - segment;
      segment = now;
      thread = c.thread;
    }
    ISC_STATUS r = 0;
    switch (c.kind) {
      case kAttach:
        // The attach failed in the wizard's run and no later call names it. The continue also
        // skips the comparison of results below.
        if (!c.db) continue;
        r = attach(c.db);
        break;
      case kDetach:
        r = api.isc_detach_database(s, &db[c.db]);
        break;
      case kStart:
        if (!c.tr) continue;
        r = start(c.tr);
        break;
      case kCommit:
        r = api.isc_commit_transaction(s, &tr[c.tr]);
        break;
      case kCommitRetaining:
        r = api.isc_commit_retaining(s, &tr[c.tr]);
        break;
      case kRollback:
        r = api.isc_rollback_transaction(s, &tr[c.tr]);
        break;
      case kRollbackRetaining:
        r = api.isc_rollback_retaining(s, &tr[c.tr]);
        break;
      case kAllocate:
        if (!c.obj) continue;
        r = api.isc_dsql_allocate_statement(s, &db[c.db], &st[c.obj]);
        break;
      case kPrepare: {
        const std::string& text = R.texts[c.text - 1];
        // The statement's own area, with room for as many columns as the wizard's; 0 passes a null
        // pointer.
        r = api.isc_dsql_prepare(s, &tr[c.tr], &st[c.obj], static_cast<unsigned short>(text.size()), text.c_str(),
                                 c.small, area(out, c.obj).Empty(c.count));
        break;
      }
      case kDescribe:
        // The answer goes to the shared area, as no later call reads it.
        r = api.isc_dsql_describe(s, &st[c.obj], c.small, scratch.Empty(std::max<uint32_t>(c.count, 1)));
        break;
      case kDescribeBind:
        r = api.isc_dsql_describe_bind(s, &st[c.obj], c.small, scratch.Empty(std::max<uint32_t>(c.count, 1)));
        break;
      case kSetCursorName: {
        // The store has no terminator behind the name, and the library expects one, so the name is
        // copied.
        const std::string name(R.bytes.At(c.data), c.count);
        r = api.isc_dsql_set_cursor_name(s, &st[c.obj], name.c_str(), c.small);
        break;
      }
      case kExecute:
      case kExecute2: {
        const XSQLDA* input = nullptr;
        // A count of 0 means that the wizard passed no input area.
        if (c.count) {
          Area& a = area(in, c.obj);
          a.Input(R.bytes.At(c.data), blobs);
          input = a.da();
        }
        if (c.kind == kExecute) {
          r = api.isc_dsql_execute(s, &tr[c.tr], &st[c.obj], c.small, input);
        } else {
          Area& o = area(out, c.obj);
          // StoreAreas put the output shape directly behind the input, whose size is the count.
          const uint64_t shape = c.data + c.count;
          if (o.from != shape) {
            o.Output(R.bytes.At(shape));
            o.from = shape;
          }
          // A shape without columns stands for a call that had no output area.
          r = api.isc_dsql_execute2(s, &tr[c.tr], &st[c.obj], c.small, input, o.da()->sqld ? o.da() : nullptr);
        }
        break;
      }
      case kExecuteImmediate: {
        const std::string& text = R.texts[c.text - 1];
        const XSQLDA* input = nullptr;
        if (c.count) {
          scratch.Input(R.bytes.At(c.data), blobs);
          input = scratch.da();
        }
        r = api.isc_dsql_execute_immediate(s, &db[c.db], &tr[c.tr], static_cast<unsigned short>(text.size()),
                                           text.c_str(), c.small, input);
        break;
      }
      case kFetch: {
        Area& o = area(out, c.obj);
        if (o.from != c.data) {
          o.Output(R.bytes.At(c.data));
          o.from = c.data;
        }
        // Repeats the run of fetches in one record. It stops at the first result that differs, and
        // that result is then reported below.
        for (uint32_t i = 0; i < c.count; ++i) {
          r = api.isc_dsql_fetch(s, &st[c.obj], c.small, o.da());
          if (r != c.result) break;
        }
        break;
      }
      case kFreeStatement:
        r = api.isc_dsql_free_statement(s, &st[c.obj], c.small);
        break;
      case kSqlInfo:
        r = api.isc_dsql_sql_info(s, &st[c.obj], static_cast<short>(c.count), R.bytes.At(c.data),
                                  static_cast<short>(c.small), buffer.data());
        break;
      case kDatabaseInfo:
        r = api.isc_database_info(s, &db[c.db], static_cast<short>(c.count), R.bytes.At(c.data),
                                  static_cast<short>(c.small), buffer.data());
        break;
      case kTransactionInfo:
        r = api.isc_transaction_info(s, &tr[c.tr], static_cast<short>(c.count), R.bytes.At(c.data),
                                     static_cast<short>(c.small), buffer.data());
        break;
      case kBlobInfo:
        r = api.isc_blob_info(s, &blob[c.obj], static_cast<short>(c.count), R.bytes.At(c.data),
                              static_cast<short>(c.small), buffer.data());
        break;
      case kCreateBlob: {
        // A failed creation was recorded without an id, so there is no handle to put a blob in.
        if (!c.obj) continue;
        const char* d = R.bytes.At(c.data);
        ISC_QUAD q{};
        r = api.isc_create_blob2(s, &db[c.db], &tr[c.tr], &blob[c.obj], &q, static_cast<short>(c.count - 8),
                                 c.count > 8 ? d + 8 : nullptr);
        // From now on Input and kOpenBlob exchange the wizard's id for this one.
        blobs[QuadKey(d)] = q;
        break;
      }
      case kOpenBlob: {
        if (!c.obj) continue;
        const char* d = R.bytes.At(c.data);
        ISC_QUAD q;
        std::memcpy(&q, d, 8);
        // An id not in the map belongs to a blob from before the phase; the copy of the file has
        // it under the same id.
        if (const auto it = blobs.find(QuadKey(d)); it != blobs.end()) q = it->second;
        r = api.isc_open_blob2(s, &db[c.db], &tr[c.tr], &blob[c.obj], &q, static_cast<ISC_USHORT>(c.count - 8),
                               c.count > 8 ? reinterpret_cast<const ISC_UCHAR*>(d + 8) : nullptr);
        break;
      }
      case kGetSegment: {
        unsigned short got = 0;
        r = api.isc_get_segment(s, &blob[c.obj], &got, c.small, buffer.data());
        break;
      }
      case kPutSegment:
        r = api.isc_put_segment(s, &blob[c.obj], static_cast<unsigned short>(c.count), R.bytes.At(c.data));
        break;
      case kCloseBlob:
        r = api.isc_close_blob(s, &blob[c.obj]);
        break;
      case kCancelBlob:
        r = api.isc_cancel_blob(s, &blob[c.obj]);
        break;
      default:
        // Not compared: the call was never made here, so there is no result to set beside the
        // wizard's.
        note(std::string("a call the replay cannot make: ") + (c.text ? R.texts[c.text - 1] : "?"));
        continue;
    }
    // Just the return value is compared here, not the rows or answers; the tables are checked at
    // the end.
    if (static_cast<int32_t>(r) != c.result) {
      ++p.result_differences;
      note(std::string(kKindNames[c.kind]) + " returned " + std::to_string(r) + ", the wizard's " +
           std::to_string(c.result) + (c.text ? ": " + R.texts[c.text - 1].substr(0, 120) : std::string()));
    }
  }
  // Stopped before the dump is asked for, so that the reading of the end state below is not
  // instrumented.
  CALLGRIND_STOP_INSTRUMENTATION;
  const std::string dump_name = "replay of " + p.name;
  CALLGRIND_DUMP_STATS_AT(dump_name.c_str());
  const double cpu1 = ThreadCpu();
  p.replay_usage = ThreadUsage::Now() - usage0;
  // The last stretch has no change of thread to close it, so it is added here if it was the main
  // thread's.
  if (thread == 0) main_cpu += cpu1 - segment;
  p.replay_wall = WallNow() - wall0;
  p.replay_cpu = cpu1 - cpu0;
  p.replay_main_cpu = main_cpu;

  // What the phase left open is given up, as the wizard's uncommitted work is invisible to
  // the attachment that read its end state.
  for (isc_blob_handle& b : blob)
    if (b) api.isc_cancel_blob(s, &b);
  // Statements go before transactions and those before attachments, as the engine will not detach
  // with a transaction open.
  for (isc_stmt_handle& h : st)
    if (h) api.isc_dsql_free_statement(s, &h, DSQL_drop);
  for (isc_tr_handle& t : tr)
    if (t) api.isc_rollback_transaction(s, &t);
  for (isc_db_handle& d : db)
    if (d) api.isc_detach_database(s, &d);
  // Covers the databases the wizard wrote; without end copies there is nothing in the map to
  // compare.
  for (const auto& [file, wizard] : p.wizard_state) {
    std::string error;
    const StateSums replay = ReadState(R.real, p.copies.count(file) ? p.copies.at(file) : file, error);
    if (!error.empty()) note("reading the replay's copy of " + file + ": " + error);
    for (const auto& [table, sum] : wizard) {
      // A table missing in the replay counts as a difference. The comparison goes through the
      // wizard's tables, so one that exists in the replay alone is not mentioned.
      const auto it = replay.find(table);
      if (it == replay.end() || !(it->second == sum))
        note(fs::path(file).filename().string() + " " + table + ": the wizard's " + std::to_string(sum.rows) +
             " rows, the replay's " + (it == replay.end() ? std::string("none") : std::to_string(it->second.rows)) +
             (it != replay.end() && it->second.rows == sum.rows ? " (values differ)" : ""));
    }
  }
  p.replayed = true;
}

// --- The dump: what two builds compare ------------------------------------------------------

// each: every call on a line of its own as well (kind, result, fetch count, text, data in
// hexadecimal), to find where two sequences part.
inline void Dump(Recorder& R, FILE* f, FILE* each = nullptr) {
  for (const auto& up : R.Phases()) {
    const Phase& p = *up;
    uint64_t kinds[kKinds] = {};
    struct PerText {
      uint64_t prepares = 0, executes = 0, fetches = 0;
    };
    // Sorted by text, so two dumps list the statements in the same order and can be compared line
    // by line.
    std::map<std::string, PerText> per_text;
    // Three digests over the same calls: the whole sequence, the sequence without reads, and a sum
    // over the calls without reads that does not depend on their order.
    uint64_t all = 14695981039346656037ull, writes = all, unordered = 0;
    // Blob ids depend on how the engine placed the blobs, so a blob made in the phase is known by
    // its number instead.
    std::unordered_map<uint64_t, uint64_t> made;  // blob id -> its ordinal in the phase
    std::set<uint32_t> made_handles;
    const auto mix = [](uint64_t& h, const void* d, size_t n) { h = Fnv(h, d, n); };
    for (const Call& c : p.calls) {
      // A record of fetches stands for count calls.
      kinds[c.kind] += c.kind == kFetch ? c.count : 1;
      const std::string* text = c.text ? &R.texts[c.text - 1] : nullptr;
      if (text && (c.kind == kPrepare || c.kind == kExecute || c.kind == kExecute2 || c.kind == kExecuteImmediate ||
                   c.kind == kFetch)) {
        PerText& t = per_text[*text];
        if (c.kind == kPrepare) ++t.prepares;
        else if (c.kind == kFetch) t.fetches += c.count;
        else ++t.executes;
      }
      // The call: its kind, text, small argument, result, fetch count and data, blob ids
      // made in the phase by their order (a cursor's name, made from an address, left out).
      std::string d;
      if (c.kind == kExecute || c.kind == kExecute2 || c.kind == kExecuteImmediate) {
        // Reads the layout that EncodeArea writes: eight bytes of head, then 16 for each entry and
        // its padded value.
        if (c.count) {
          const char* a = R.bytes.At(c.data);
          int16_t n;
          std::memcpy(&n, a, 2);
          const char* q = a + 8;
          std::string area(a, 8);
          for (int i = 0; i < n; ++i) {
            int16_t e[8];
            std::memcpy(e, q, 16);
            area.append(q, 16);
            q += 16;
            const uint16_t len = static_cast<uint16_t>(e[5]);
            // The ordinal takes the place of the id, in the same eight bytes, so two builds agree
            // although their ids differ.
            if ((e[0] & ~1) == SQL_BLOB && len == 8 && made.count(QuadKey(q))) {
              const uint64_t ord = made[QuadKey(q)];
              area.append(reinterpret_cast<const char*>(&ord), 8);
            } else {
              // Appends the counted bytes without the padding, whose contents are undefined.
              area.append(q, len);
            }
            q += (len + 7u) & ~7u;
          }
          d = area;
        }
      } else if (c.kind == kCreateBlob) {
        // The size before the entry is added: the first blob of the phase is 0, the next 1.
        const uint64_t ord = made.size();
        made[QuadKey(R.bytes.At(c.data))] = ord;
        made_handles.insert(c.obj);
        // The parameter block alone; the id in front of it is left out of the digest.
        d.assign(R.bytes.At(c.data) + 8, c.count - 8);
      } else if (c.kind == kOpenBlob) {
        d.assign(R.bytes.At(c.data), c.count);
      } else if (c.kind == kPutSegment || c.kind == kSqlInfo ||
                 c.kind == kDatabaseInfo || c.kind == kTransactionInfo || c.kind == kBlobInfo) {
        d.assign(R.bytes.At(c.data), c.count);
      }
      // Thread, attachment, transaction and statement ids are left out, so they do not make two
      // sequences differ.
      const uint32_t head[4] = {c.kind, c.small, static_cast<uint32_t>(c.result), c.kind == kFetch ? c.count : 0};
      const auto add = [&](uint64_t& h) {
        mix(h, head, sizeof head);
        if (text) mix(h, text->data(), text->size());
        mix(h, d.data(), d.size());
      };
      add(all);
      if (each) {
        std::string hex;
        for (unsigned char ch : d) {
          char b[3];
          std::snprintf(b, sizeof b, "%02x", ch);
          hex += b;
        }
        std::string one = text ? text->substr(0, 70) : std::string();
        for (char& ch : one)
          if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
        std::fprintf(each, "%s %s %d %u %s | %s\n", p.name.c_str(), kKindNames[c.kind], c.result,
                     c.kind == kFetch ? c.count : 0u, one.c_str(), hex.c_str());
      }
      // Decides whether the call counts as a read, for the two digests that leave reads out.
      bool read = false;
      switch (c.kind) {
        case kFetch:
        case kDescribe:
        case kDescribeBind:
        case kSqlInfo:
        case kDatabaseInfo:
        case kTransactionInfo:
        case kBlobInfo:
        case kGetSegment:
        case kOpenBlob:
        case kAllocate:
        case kFreeStatement:
        case kSetCursorName:
          read = true;
          break;
        case kPrepare:
        case kExecute:
        case kExecute2:
          // Goes by the text: preparing or running a select is a read. Without a text it counts as
          // a write.
          read = text && !IsWrite(*text);
          break;
        case kCloseBlob:
        case kCancelBlob:
          // Closing a blob that was merely opened for reading is a read; closing one made in this
          // phase finishes a write.
          read = !made_handles.count(c.obj);
          break;
        default:
          break;
      }
      if (!read) {
        add(writes);
        // Each call is hashed from a fresh start, spread and added, so the same calls in another
        // order give the same sum.
        uint64_t one = 14695981039346656037ull;
        add(one);
        unordered += Spread(one);
      }
    }
    uint64_t total = 0;
    for (uint64_t k : kinds) total += k;
    std::fprintf(f, "phase %s\n  calls %llu\n", p.name.c_str(), static_cast<unsigned long long>(total));
    for (int k = 0; k < kKinds; ++k)
      if (kinds[k]) std::fprintf(f, "  %s %llu\n", kKindNames[k], static_cast<unsigned long long>(kinds[k]));
    std::fprintf(f,
                 "  digest of the whole sequence %016llx\n  digest without reads %016llx\n"
                 "  digest without reads, their order left out %016llx\n",
                 static_cast<unsigned long long>(all), static_cast<unsigned long long>(writes),
                 static_cast<unsigned long long>(unordered));
    for (const auto& [text, t] : per_text) {
      // Line breaks and tabs become spaces, so that each statement takes one line of the dump.
      std::string one = text;
      for (char& ch : one)
        if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
      std::fprintf(f, "  prepares %llu executes %llu fetches %llu: %s\n", static_cast<unsigned long long>(t.prepares),
                   static_cast<unsigned long long>(t.executes), static_cast<unsigned long long>(t.fetches),
                   one.c_str());
    }
  }
}

// The calls of a phase by kind, on one line.
inline std::string KindLine(const Phase& p) {
  uint64_t kinds[kKinds] = {};
  // A record of fetches counts as often as the library was called, as in Dump and CallCount.
  for (const Call& c : p.calls) kinds[c.kind] += c.kind == kFetch ? c.count : 1;
  std::string out;
  for (int k = 0; k < kKinds; ++k)
    if (kinds[k]) out += (out.empty() ? "" : ", ") + std::string(kKindNames[k]) + " " + std::to_string(kinds[k]);
  return out;
}
inline uint64_t CallCount(const Phase& p) {
  uint64_t n = 0;
  // Gives the same total as the "calls" line of Dump: a record of 500 fetches counts 500, and one
  // of another kind 1.
  for (const Call& c : p.calls) n += c.kind == kFetch ? c.count : 1;
  return n;
}

}  // namespace pelvar::bench::calls
