// TIB_Row: layout after a describe, the column factory, parameter naming, relation
// aliases and the look-up of columns.
#include <algorithm>
#include <cstring>

#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_columns.h"
#include "dbengine/IB_Components_rows.h"
#include "dbengine/IB_Parse.h"
#include "platform/checked.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Statement-information items of the relation-alias request.
constexpr char kInfoSqlDescribeVars = 7;
constexpr char kInfoSqlDescribeEnd = 8;
constexpr char kInfoSqlSqldaSeq = 9;
constexpr char kInfoSqlRelationAlias = 25;
// The size is passed to the client call as a short, so it has to stay at or below 32767.
constexpr int32_t kInfoBufferSize = 32760;

// Reads at most Length bytes, at most 32, and stops earlier at a zero byte. A length of zero or
// less means no name, which is how the -1 that NameParams stores for a missing relation comes back
// as an empty string.
AnsiString NameOf(const char (&Buf)[32], int16_t Length) {
  if (Length <= 0) return {};
  return AnsiString(Buf, ::strnlen(Buf, std::min<size_t>(32, static_cast<size_t>(Length))));
}

// The 32-byte array up to its first zero byte, whatever the length field says.
AnsiString RawName(const char (&Buf)[32]) { return AnsiString(Buf, ::strnlen(Buf, 32)); }

// Cuts the value at 32 bytes and zero-fills the rest, so no tail of a longer earlier name remains.
// A name of exactly 32 bytes has no terminator, which is why the readers above bound their scan at
// 32.
void PutName(char (&Buf)[32], int16_t& Length, const AnsiString& Value) {
  std::memset(Buf, 0, sizeof Buf);
  const size_t n = std::min<size_t>(32, Value.size());
  std::memcpy(Buf, Value.data(), n);
  Length = static_cast<int16_t>(n);
}

bool StartsWith(const AnsiString& S, const char* Prefix) {
  return S.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// Assembles a little-endian number from at most four bytes. Two-byte values are sign-extended: 34
// 12 (hex) gives 0x1234 and FF FF gives -1, while a single FF gives 255. A length of zero gives 0.
int32_t VaxInteger(const unsigned char* P, int32_t Length) {
  uint32_t v = 0;
  for (int32_t i = 0; i < Length && i < 4; ++i) v |= static_cast<uint32_t>(P[i]) << (8 * i);
  if (Length == 2) return static_cast<int16_t>(v);
  return static_cast<int32_t>(v);
}

}  // namespace

// Decides whether two parameters may share one value. SMALLINT pairs with INTEGER and FLOAT with
// DOUBLE; other types must be equal after BaseSQLType, so TEXT and VARYING do not match. Length
// and scale are not compared.
bool SQLTypesCompatible(int16_t A, int16_t B) {
  auto norm = [](int16_t t) {
    t = BaseSQLType(t);
    if (t == SQL_SHORT) return SQL_LONG;
    if (t == SQL_DOUBLE) return SQL_FLOAT;
    return t;
  };
  return norm(A) == norm(B);
}

AnsiString TIB_RowOwner::MakeStoredIdent(const AnsiString& Name) const {
  return StoredIdentForDialect(SQLDialect(), Name);
}

// The base owner has no blob access: a missing node and an unimplemented operation raise different
// errors, and the call never returns normally. Owners that handle blobs have to override it, and
// StoreBlobNode likewise.
void TIB_RowOwner::LoadBlobNode(XSQLVAR*, const ISC_ARRAY_DESC*, TIB_BlobCacheNode* Node) {
  if (Node == nullptr) throw EIB_Error(this, IB_Message(TIB_Msg::BlobNodeUnassigned));
  throw EIB_StatementError(this, IB_Message(TIB_Msg::NotImplemented));
}

void TIB_RowOwner::StoreBlobNode(XSQLVAR*, const ISC_ARRAY_DESC*, TIB_BlobCacheNode* Node) {
  if (Node == nullptr) throw EIB_Error(this, IB_Message(TIB_Msg::BlobNodeUnassigned));
  throw EIB_StatementError(this, IB_Message(TIB_Msg::NotImplemented));
}

// --- Construction and layout ---------------------------------------------------------------------

TIB_Row::TIB_Row(TIB_RowOwner* Statement, uint8_t RowType)
    : statement_(Statement), row_type_(RowType), relation_names_(std::make_unique<TIB_StringList>()) {
  // Many columns can come from one relation, and ignoring duplicates leaves one entry for each
  // name.
  relation_names_->SetDuplicates(dupIgnore);
  relation_names_->SetSorted(true);
  // A parameter row counts as loaded from the start, while other rows begin empty. SetColumnCount
  // restores the same two states after a new layout.
  row_state_ = RowType == rtParams ? rsLoaded : rsEmpty;
}

TIB_Row::~TIB_Row() {
  FreeBlobNodeChain(own_chain_);
  FreeLayout();
}

// Returns the row to the state without a layout. SetColumnCount calls it before building and again
// when building fails, so it has to cope with members that are only partly set up.
void TIB_Row::FreeLayout() {
  if (blob_nodes_) {
    // The node buffers go first, while the node array and the two counts that bound this loop are
    // still there.
    for (int32_t i = 0; i < blob_count_ + array_count_; ++i) FreeBlobNodeBuffer(&blob_nodes_[i]);
  }
  blob_nodes_.reset();
  blob_node_index_.clear();
  buffer_order_kept_ = false;
  buffer_order_.clear();
  // The columns hold pointers into the descriptor and the row buffers, so they are destroyed
  // before those are released further down.
  columns_.clear();
  blob_columns_.clear();
  array_columns_.clear();
  calculated_columns_.clear();
  changed_columns_.clear();
  hidden_param_count_ = 0;
  blob_count_ = 0;
  array_count_ = 0;
  calculated_count_ = 0;
  buffer_size_ = 0;
  last_found_ = -1;
  ForgetFoundNames();
  if (relation_names_) relation_names_->Clear();
  xsqlda_.reset();
  row_buffer_.reset();
  old_buffer_.reset();
  stage_buffer_.reset();
  blank_buffer_.reset();
  stage_batch_ = false;
  staged_ = false;
}

// Builds the whole layout for N described columns, with calculated columns appended behind them.
// With N = 3 and two calculated fields, sqln is 5 and sqld is 3, so entries 3 and 4 are the
// calculated ones. N = 0 leaves an allocated descriptor with no columns or buffers.
void TIB_Row::SetColumnCount(int16_t N) {
  FreeLayout();
  try {
    int32_t calc = 0;
    // Calculated fields belong to a field row that has at least one described column; a managed
    // row gets them only when calculate_when_managed_ is set.
    if (N > 0 && row_type_ == rtFields && (!managed_ || calculate_when_managed_)) {
      const TStrings* list = statement_->CalculatedFieldList();
      calc = list ? list->Count() : 0;
    }
    const int32_t total = CheckedAdd(static_cast<int32_t>(N), calc);
    // Column counts and field numbers are 16-bit in the descriptor, so a larger total is refused
    // before it is narrowed.
    if (total > INT16_MAX) RaiseIntOverflow();
    calculated_count_ = calc;
    const int32_t bytes = XSQLDA_LENGTH(static_cast<int16_t>(total));
    xsqlda_.reset(new char[static_cast<size_t>(bytes)]());
    PSQLDA()->version = SQLDA_VERSION1;
    PSQLDA()->sqln = static_cast<int16_t>(total);
    PSQLDA()->sqld = N;
    if (N > 0) {
      // The order of these steps matters. The describe fills the types, the merge settles the
      // final lengths, the columns are made from those entries, and buffers can be sized and
      // assigned only once the columns exist.
      statement_->SysDescribeRow(this);
      if (row_type_ == rtParams) MergeParamDefs();
      AllocBlobNodes();
      CreateColumns();
      field_names_made_ = false;
      AllocRowBuffers();
      LayoutBuffers();
      MakeBlankImage();
      InitBuffers();
    }
  } catch (...) {
    // A failure at any step leaves no half-built layout behind; the caller sees the original
    // exception.
    FreeLayout();
    throw;
  }
  if (row_type_ != rtParams) {
    if (row_state_ != rsEmpty) SetRowState(rsEmpty);
  } else if (row_state_ != rsLoaded) {
    SetRowState(rsLoaded);
  }
}

// Gives blob and array entries consecutive nodes in descriptor order and records the node of each
// entry, or -1. Types LONG, BLOB, TEXT, ARRAY yield the indexes -1, 0, -1, 1.
void TIB_Row::AllocBlobNodes() {
  const int32_t n = PSQLDA()->sqln;
  int32_t blobs = 0, arrays = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int16_t t = BaseSQLType(Var(i)->sqltype);
    if (t == SQL_BLOB) ++blobs;
    if (t == SQL_ARRAY) ++arrays;
  }
  blob_count_ = blobs;
  array_count_ = arrays;
  if (blobs + arrays > 0) blob_nodes_.reset(new TIB_BlobCacheNode[static_cast<size_t>(blobs + arrays)]());
  blob_node_index_.assign(static_cast<size_t>(n), -1);
  int32_t next = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int16_t t = BaseSQLType(Var(i)->sqltype);
    if (t == SQL_BLOB || t == SQL_ARRAY) blob_node_index_[static_cast<size_t>(i)] = next++;
  }
}

// Makes parameters of the same name and compatible type agree on one definition, so that they can
// share one buffer. It has to run before the buffers are sized and before LayoutBuffers assigns
// data pointers, because whole entries are copied.
void TIB_Row::MergeParamDefs() {
  if (!statement_->BindSameNamedParams()) return;
  const int32_t n = PSQLDA()->sqld;
  for (int32_t i = 0; i < n; ++i) {
    // Comparing every pair carries the widest definition to all members of a group: lengths 10,
    // 20, 30 become 20, 20, 30, then 30, 20, 30, and finally 30, 30, 30.
    for (int32_t j = i + 1; j < n; ++j) {
      XSQLVAR& a = *Var(i);
      XSQLVAR& b = *Var(j);
      if (!AnsiSameText(RawName(a.relname), RawName(b.relname)) ||
          !AnsiSameText(RawName(a.aliasname), RawName(b.aliasname)) ||
          !SQLTypesCompatible(a.sqltype, b.sqltype)) {
        continue;
      }
      // The entry with the greater length replaces the other one completely, type and scale
      // included, so a SMALLINT of 2 bytes next to an INTEGER of 4 becomes an INTEGER.
      if (a.sqllen < b.sqllen) {
        a = b;
      } else if (b.sqllen < a.sqllen) {
        b = a;
      }
      // One value for all of them: where the server lets one of them be null, all take
      // the null (an entry described as not nullable would send its data instead).
      if (((a.sqltype | b.sqltype) & 1) != 0) {
        a.sqltype = static_cast<ISC_SHORT>(a.sqltype | 1);
        b.sqltype = static_cast<ISC_SHORT>(b.sqltype | 1);
      }
    }
  }
}

// Writes the names from the statement's parameter list into the descriptor: an optional relation
// part goes to relname and the rest to aliasname, where ParamLookupName reads them.
void TIB_Row::NameParams() {
  if (!PSQLDA()) return;
  const TStrings* names = statement_->ParamNameList();
  const int32_t count = names ? names->Count() : 0;
  const int32_t extra = statement_->ExtraParamCount();
  const uint16_t dialect = statement_->SQLDialect();
  for (int32_t i = 0; i < PSQLDA()->sqld; ++i) {
    XSQLVAR& v = *Var(i);
    std::memset(v.relname, 0, sizeof v.relname);
    // The length of -1 marks the relation as absent until a qualified name sets it below.
    v.relname_length = -1;
    std::memset(v.sqlname, 0, sizeof v.sqlname);
    v.sqlname_length = -1;
    v.aliasname_length = 0;
    AnsiString name;
    if (i < count) {
      name = Trim(names->Strings(i));
    } else if (extra > 0 && i - extra >= 0 && i - extra < count) {
      name = Trim(names->Strings(i - extra));
    } else {
      // A parameter that neither rule covers is named after its position, for example PRM__6.
      name = "PRM__" + IntToStr(i);
    }
    const int32_t dot = CharPosOutsideQuotes('.', name);
    // The position is 1-based, so dot - 1 characters precede the dot and the remainder starts at
    // offset dot. The name emp.salary becomes relation EMP and parameter SALARY.
    if (dot > 0) {
      AnsiString rel = Trim(name.substr(0, static_cast<size_t>(dot - 1)));
      // Case is kept only for a quoted relation from dialect 3 on; otherwise the name is
      // upper-cased before its quotes are removed.
      if (dialect < 3 || rel.find('"') == AnsiString::npos) rel = AnsiUpperCase(rel);
      rel = StripQuotes(rel);
      PutName(v.relname, v.relname_length, rel);
      name = Trim(name.substr(static_cast<size_t>(dot)));
    }
    const AnsiString head = AnsiUpperCase(name.substr(0, 5));
    // Here old_"Name" turns into "OLD_Name" and, after the quotes are stripped, OLD_Name. Without
    // this branch a quoted name in dialect 3 would keep the prefix in lower case.
    if (head == "OLD_\"" || head == "OLD.\"") {
      // The prefix is upper-cased, the quoted rest keeps its case.
      name = "\"" + head.substr(0, 4) + name.substr(5);
    } else if (dialect <= 2 || name.find('"') == AnsiString::npos) {
      name = AnsiUpperCase(name);
    }
    name = StripQuotes(name);
    // Both spellings of the record key end up as one name, so they refer to the same parameter.
    if (AnsiSameText(name, "DB_KEY")) name = "RDB$DB_KEY";
    PutName(v.aliasname, v.aliasname_length, name);
  }
}

// Composes the text that FindColumn expects: the relation, when there is one, and a dot in front
// make the search a qualified one.
AnsiString TIB_Row::ParamLookupName(const XSQLVAR& V) const {
  AnsiString name;
  const AnsiString rel = NameOf(V.relname, V.relname_length);
  if (!rel.empty()) name = statement_->MakeStoredIdent(rel) + ".";
  return name + statement_->MakeStoredIdent(NameOf(V.aliasname, V.aliasname_length));
}

// Creates the columns for described entries first and calculated ones afterwards, then collects
// the relation names. Under same-name binding a repeated parameter gets no column of its own, so
// there can be fewer columns than entries.
void TIB_Row::CreateColumns() {
  const int32_t sqld = PSQLDA()->sqld;
  const bool bind = row_type_ == rtParams && statement_->BindSameNamedParams();
  for (int32_t i = 0; i < sqld; ++i) {
    XSQLVAR* v = Var(i);
    // Parameters qualified with OLD skip the search and always receive their own column.
    if (bind && NameOf(v->relname, v->relname_length) != "OLD") {
      // Resetting the hint makes the search begin at the first column instead of the one after the
      // previous hit.
      last_found_ = -1;
      TIB_Column* found = nullptr;
      if (FindColumn(ParamLookupName(*v), found) && SQLTypesCompatible(found->var_->sqltype, v->sqltype)) {
        // The skipped entry still has no data pointers; BindSameNamedParams points it at the
        // buffer of the column found here.
        continue;
      }
    }
    AddColumn(static_cast<int16_t>(i), v);
  }
  const TStrings* calc = statement_->CalculatedFieldList();
  // The list is used only when sqln exceeds sqld, and SetColumnCount makes it so only from a list
  // that exists.
  for (int32_t k = sqld; k < PSQLDA()->sqln; ++k) {
    ParseXSQLVARDef(calc->Strings(k - sqld), statement_->SQLDialect(), *Var(k));
    // Calculated columns are numbered downwards from -1. With sqld = 3, entry 3 becomes field -1
    // and entry 4 becomes field -2, so they never collide with described fields.
    AddColumn(static_cast<int16_t>(-(k - sqld) - 1), Var(k));
  }
  RebuildRelationNames();
}

void TIB_Row::RebuildRelationNames() {
  relation_names_->Clear();
  for (auto& c : columns_) {
    AnsiString rel = c->GetRelAlias();
    if (!rel.empty()) relation_names_->Add(rel);
  }
}

// Puts a new column into columns_, which owns it, and into the side lists, which hold plain
// pointers to it. An insertion can shift places, so remembered name answers are dropped first.
void TIB_Row::AddColumn(int16_t FieldNo, XSQLVAR* V) {
  buffer_order_kept_ = false;
  ForgetFoundNames();
  if (columns_.size() >= static_cast<size_t>(INT16_MAX)) RaiseIntOverflow();
  std::unique_ptr<TIB_Column> col;
  // A handler replaces the built-in factory entirely; if it leaves the column empty, the layout
  // fails with an error.
  if (statement_->OnCreateColumn) {
    statement_->OnCreateColumn(statement_, this, col, V, FieldNo);
  } else {
    col = CreateColumnForVar(FieldNo, V);
  }
  if (!col) throw EIB_Error(statement_, IB_Message(TIB_Msg::MustCreateColumn));
  TIB_Column* raw = col.get();
  const AnsiString alias = StripQuotes(raw->GetAliasName());
  // Parameters with these prefixes are kept at the end of the list and counted as hidden.
  if (row_type_ == rtParams && (StartsWith(alias, "MLNK_") || StartsWith(alias, "QBE_"))) {
    columns_.push_back(std::move(col));
    ++hidden_param_count_;
  } else {
    // Visible columns go in front of the hidden block: adding C to A, B, MLNK_X gives A, B, C,
    // MLNK_X.
    columns_.insert(columns_.end() - hidden_param_count_, std::move(col));
  }
  if (FieldNo < 0) calculated_columns_.push_back(raw);
  const int16_t t = BaseSQLType(V->sqltype);
  if (t == SQL_BLOB) blob_columns_.push_back(raw);
  if (t == SQL_ARRAY) array_columns_.push_back(raw);
}

// Picks the column class from the SQL type, with the subtype, scale or name refining the choice.
// An unknown type raises an error, which makes SetColumnCount discard the layout.
std::unique_ptr<TIB_Column> TIB_Row::CreateColumnForVar(int16_t FieldNo, XSQLVAR* V) {
  const int16_t t = BaseSQLType(V->sqltype);
  switch (t) {
    case SQL_DOUBLE:
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_QUAD:
    case SQL_INT64:
      // A scale takes precedence over the storage type, so an INT64 with scale -2 becomes a
      // numeric column and not a plain Int64 one. FLOAT is not in this group.
      if (V->sqlscale != 0) return std::make_unique<TIB_ColumnNumeric>(this, V, FieldNo);
      break;
    default:
      break;
  }
  switch (t) {
    case SQL_TYPE_TIME: return std::make_unique<TIB_ColumnTime>(this, V, FieldNo);
    case SQL_TYPE_DATE: return std::make_unique<TIB_ColumnDate>(this, V, FieldNo);
    case SQL_INT64: return std::make_unique<TIB_ColumnInt64>(this, V, FieldNo);
    case 590:
    case SQL_BOOLEAN: return std::make_unique<TIB_ColumnBoolean>(this, V, FieldNo);
    case SQL_BLOB:
      if (V->sqlsubtype == 1) return std::make_unique<TIB_ColumnMemo>(this, V, FieldNo);
      if (V->sqlsubtype == 2) return std::make_unique<TIB_ColumnBLR>(this, V, FieldNo);
      return std::make_unique<TIB_ColumnBinary>(this, V, FieldNo);
    case SQL_ARRAY: return std::make_unique<TIB_ColumnArray>(this, V, FieldNo);
    case SQL_QUAD: return std::make_unique<TIB_ColumnQuad>(this, V, FieldNo);
    case SQL_FLOAT: return std::make_unique<TIB_ColumnFloat>(this, V, FieldNo);
    case SQL_LONG: return std::make_unique<TIB_ColumnInteger>(this, V, FieldNo);
    case SQL_SHORT: return std::make_unique<TIB_ColumnSmallInt>(this, V, FieldNo);
    case SQL_TIMESTAMP: return std::make_unique<TIB_ColumnTimeStamp>(this, V, FieldNo);
    case SQL_VARYING: return std::make_unique<TIB_ColumnVarText>(this, V, FieldNo);
    case SQL_TEXT: {
      const AnsiString own = RawName(V->sqlname);
      const AnsiString alias = RawName(V->aliasname);
      // The column's own name is sufficient, but an alias alone also needs a length that is a
      // multiple of 8: 16 bytes aliased DB_KEY is a key, 10 bytes is ordinary text.
      if (own == "DB_KEY" || own == "RDB$DB_KEY" ||
          ((alias == "DB_KEY" || alias == "RDB$DB_KEY") && V->sqllen % 8 == 0)) {
        return std::make_unique<TIB_ColumnDB_KEY>(this, V, FieldNo);
      }
      return std::make_unique<TIB_ColumnText>(this, V, FieldNo);
    }
    case SQL_NULL: return std::make_unique<TIB_ColumnText>(this, V, FieldNo);
    case SQL_DOUBLE: return std::make_unique<TIB_ColumnDouble>(this, V, FieldNo);
    default:
      throw EIB_StatementError(statement_,
                               Format(IB_Message(TIB_Msg::UnsupportedColumnType), {static_cast<int>(t)}));
  }
}

// Reserves two bytes for the null indicator plus the data of each column: sizes 4 and 10 need 6 +
// 12 = 18 bytes. Parameters that share a column add nothing, and the checked additions stop an
// overflowing total.
void TIB_Row::AllocRowBuffers() {
  int32_t size = 0;
  for (auto& c : columns_) size = CheckedAdd(size, CheckedAdd(c->GetBufferDataSize(), 2));
  buffer_size_ = size;
  if (size > 0) {
    row_buffer_.reset(new char[static_cast<size_t>(size)]());
    old_buffer_.reset(new char[static_cast<size_t>(size)]());
    // Only a field row is fetched into.
    if (row_type_ == rtFields) stage_buffer_.reset(new char[static_cast<size_t>(size)]());
  }
}

// Assigns buffer places in field-number order, not in the order of columns_, which differs once
// hidden parameters were moved to the end. Calculated columns follow the described ones.
void TIB_Row::LayoutBuffers() {
  buffer_order_kept_ = false;
  char* old_cursor = old_buffer_.get();
  char* cursor = row_buffer_.get();
  // Slots stay null for parameters that share another entry's column.
  std::vector<TIB_Column*> by_field(static_cast<size_t>(PSQLDA()->sqld), nullptr);
  for (auto& c : columns_) {
    if (c->field_no_ >= 0 && c->field_no_ < PSQLDA()->sqld) by_field[static_cast<size_t>(c->field_no_)] = c.get();
  }
  auto place = [&](TIB_Column* c) {
    const int32_t size = c->GetBufferDataSize();
    // Current and old values use the same offsets in their buffers. For a first column of 4 bytes
    // the indicator is at 0, the data at 2, and the next indicator at 6.
    c->SetBufferPointers(cursor, cursor + 2, old_cursor, old_cursor + 2);
    c->var_->sqlind = reinterpret_cast<ISC_SHORT*>(cursor);
    c->var_->sqldata = cursor + 2;
    cursor += 2 + size;
    old_cursor += 2 + size;
  };
  for (TIB_Column* c : by_field) {
    if (c) place(c);
  }
  for (TIB_Column* c : calculated_columns_) place(c);
  BindSameNamedParams();
}

// Points each repeated parameter at the indicator and data of the column that carries its name, so
// one assigned value is sent for all of them. It needs the pointers LayoutBuffers has just set.
void TIB_Row::BindSameNamedParams() {
  if (row_type_ != rtParams || !statement_->BindSameNamedParams()) return;
  for (int32_t i = 0; i < PSQLDA()->sqld; ++i) {
    XSQLVAR* v = Var(i);
    TIB_Column* c = nullptr;
    if (FindColumn(ParamLookupName(*v), c) && c->var_ != v && SQLTypesCompatible(c->var_->sqltype, v->sqltype)) {
      v->sqlind = c->var_->sqlind;
      v->sqldata = c->var_->sqldata;
    }
  }
}

// Fills in the relation alias of each column, from the server when it can report them and
// otherwise from the statement's own GetAliasOfRelation, then rebuilds the list of relation names.
void TIB_Row::LoadRelationAliases() {
  if (!PSQLDA() || columns_.empty()) return;
  bool done = false;
  isc_stmt_handle* handle = statement_->StatementHandlePtr();
  // The request needs a server of major version 2 or later, a live statement handle and a client
  // library that exports the call.
  if (statement_->ServerMajorVersion() >= 2 && handle && *handle != 0 &&
      ClientCallTable.isc_dsql_sql_info != nullptr) {
    static const char items[] = {static_cast<char>(isc_info_sql_select), kInfoSqlDescribeVars,
                                 kInfoSqlSqldaSeq, kInfoSqlRelationAlias, kInfoSqlDescribeEnd};
    std::vector<unsigned char> buf(kInfoBufferSize, 0);
    TIB_SessionBase* session = statement_->CallSession();
    const ISC_STATUS r = CallClient(ClientCallTable.isc_dsql_sql_info, session->StatusVector(), handle,
                                    static_cast<short>(sizeof items), items,
                                    static_cast<short>(kInfoBufferSize), reinterpret_cast<char*>(buf.data()));
    if (r == 0 && buf[0] == isc_info_sql_select && buf[1] == kInfoSqlDescribeVars) {
      const int32_t end = kInfoBufferSize;
      int32_t p = 2;
      // Checked before each read, so a truncated reply ends the loop instead of running past the
      // buffer.
      auto fits = [&](int32_t n) { return p + n <= end; };
      if (fits(2)) {
        const int32_t len = VaxInteger(&buf[static_cast<size_t>(p)], 2);
        // Skips the two-byte length and the value that follow the describe header; the items for
        // the single columns start after it.
        p += 2 + len;
      }
      int32_t seq = 0;
      while (fits(1)) {
        const char item = static_cast<char>(buf[static_cast<size_t>(p++)]);
        if (item == static_cast<char>(isc_info_end)) {
          // Only a reply read through to its end marker counts. Leaving the loop in any other way
          // keeps done false, and the fallback below then overwrites the aliases already set.
          done = true;
          break;
        }
        // This marker closes one column's items and carries no length, unlike the other two.
        if (item == kInfoSqlDescribeEnd) continue;
        if ((item != kInfoSqlSqldaSeq && item != kInfoSqlRelationAlias) || !fits(2)) break;
        const int32_t len = VaxInteger(&buf[static_cast<size_t>(p)], 2);
        p += 2;
        if (len < 0 || !fits(len)) break;
        if (item == kInfoSqlSqldaSeq) {
          seq = VaxInteger(&buf[static_cast<size_t>(p)], len);
        } else {
          TIB_Column* c = nullptr;
          // Sequence numbers start at 1 and field numbers at 0, so sequence 1 belongs to field 0.
          // An alias for a field without a column is ignored.
          if (FindColumnByFieldNo(static_cast<int16_t>(seq - 1), c)) {
            c->SetRelAlias(AnsiString(reinterpret_cast<const char*>(&buf[static_cast<size_t>(p)]),
                                      static_cast<size_t>(std::min(len, 67))));
          }
        }
        // Advances by the full reported length, even where the stored alias was cut shorter.
        p += len;
      }
    }
  }
  if (!done) {
    for (auto& c : columns_) {
      const AnsiString rel = c->GetRelName();
      c->SetRelAlias(rel.empty() ? AnsiString() : statement_->GetAliasOfRelation(rel));
    }
  }
  RebuildRelationNames();
}

// --- Column access ---------------------------------------------------------------------------------

TIB_Column* TIB_Row::ColumnByIndex(int16_t FieldNo) const {
  // Searches by field number, not by position in the list; negative numbers therefore reach the
  // calculated columns.
  for (auto& c : columns_) {
    if (c->field_no_ == FieldNo) return c.get();
  }
  throw EIB_Error(statement_, Format(IB_Message(TIB_Msg::FieldNoNotFound), {static_cast<int>(FieldNo)}));
}

TIB_Column* TIB_Row::ColumnByName(const AnsiString& Name) {
  TIB_Column* c = nullptr;
  if (!FindColumn(Name, c)) {
    throw EIB_StatementError(statement_, Format(IB_Message(TIB_Msg::FieldNameNotFound), {Name}));
  }
  return c;
}

// Same search as ColumnByIndex, but a miss is reported by false and a null Column instead of an
// exception.
bool TIB_Row::FindColumnByFieldNo(int16_t FieldNo, TIB_Column*& Column) const {
  for (auto& c : columns_) {
    if (c->field_no_ == FieldNo) {
      Column = c.get();
      return true;
    }
  }
  Column = nullptr;
  return false;
}

// Both arguments must be valid positions, and To counts after the removal: moving 0 to 2 in A, B,
// C, D gives B, C, A, D. The column object itself stays where it is in memory, so the plain
// pointers in the side lists remain valid.
void TIB_Row::MoveColumn(int32_t From, int32_t To) {
  std::unique_ptr<TIB_Column> moved = std::move(columns_[static_cast<size_t>(From)]);
  columns_.erase(columns_.begin() + From);
  columns_.insert(columns_.begin() + To, std::move(moved));
  // The names' answers are places in columns_.
  last_found_ = -1;
  ForgetFoundNames();
  statement_->ColumnMoved(this);
}

AnsiString TIB_Row::GetRelationName(int32_t Index) const {
  if (Index < 0 || Index >= GetRelationCount()) return {};
  return relation_names_->Strings(Index);
}

// The linguistic comparisons are zero exactly for the same bytes (case-sensitive) and
// for SameText (case-insensitive); equality is asked here, not order.
bool TIB_Row::NameEquals(const AnsiString& A, const AnsiString& B) const {
  if (statement_->SQLDialect() >= 3) return A == B;
  return SameText(A, B);
}

// Tries the column after the last hit before scanning from the start, which makes look-ups in
// column order cheap. It also lets repeated look-ups step through duplicates: with NAME at places
// 0 and 1 of two, successive calls find 0, 1, 0. A miss leaves the hint and Column unchanged.
template <class Pred>
bool TIB_Row::ScanColumns(Pred Match, TIB_Column*& Column) {
  const int32_t n = static_cast<int32_t>(columns_.size());
  const int32_t hint = last_found_ + 1;
  if (hint >= 0 && hint < n && Match(columns_[static_cast<size_t>(hint)].get())) {
    last_found_ = hint;
    Column = columns_[static_cast<size_t>(hint)].get();
    return true;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (Match(columns_[static_cast<size_t>(i)].get())) {
      last_found_ = i;
      Column = columns_[static_cast<size_t>(i)].get();
      return true;
    }
  }
  return false;
}

namespace {
// FindColumn's memory of a name besides a column index: asked for once so far, or found
// by a look-up that depends on the column found before.
constexpr int32_t kNameSeenOnce = -3;
// The values avoid -1, which is kept for a name known to find nothing, and -2, which FixedAnswer
// returns when the result depends on the previous hit.
constexpr int32_t kNameVaries = -4;
}  // namespace

bool TIB_Row::FindColumn(const AnsiString& Name, TIB_Column*& Column) {
  Column = nullptr;
  if (columns_.empty()) return false;
  // A statement run row after row looks its columns up by the same names every time: a
  // name that finds one column whatever was found before is answered from memory while
  // the layout, the identifier rules and the dialect stay.
  const uint64_t stamp = statement_->IdentStamp();
  const int32_t dialect = statement_->SQLDialect();
  // A stamp of zero switches the memory off, and each call then does the full search.
  if (stamp != 0) {
    if (stamp != found_names_stamp_ || dialect != found_names_dialect_) {
      ForgetFoundNames();
      found_names_stamp_ = stamp;
      found_names_dialect_ = dialect;
    }
  }
  // A name asked for once is only noted; the second time its answer is worked out and kept
  // (a row laid out for one look-up of each name is not made to pay for the memory).
  bool keep = false;
  if (stamp != 0) {
    std::pair<const AnsiString, FoundName>* entry = nullptr;
    if (!found_order_.empty()) {
      // Guesses that names are asked for in the same order as before, wrapping to the first at the
      // end. A correct guess costs one string comparison instead of a map look-up.
      const size_t next = found_next_ < found_order_.size() ? found_next_ : 0;
      if (found_order_[next]->first == Name) entry = found_order_[next];
    }
    if (entry == nullptr) {
      const auto known = found_names_.find(Name);
      if (known != found_names_.end()) {
        entry = &*known;
      } else if (found_names_.size() < 4096) {
        const auto added =
            found_names_.emplace(Name, FoundName{kNameSeenOnce, static_cast<uint32_t>(found_order_.size())});
        // Pointers to map entries stay valid while further names are added, so the order list can
        // refer to them directly. After 4096 names new ones are searched for without being
        // remembered.
        found_order_.push_back(&*added.first);
        found_next_ = found_order_.size();
      }
    }
    if (entry != nullptr) {
      found_next_ = entry->second.Order + 1;
      const FoundName* memo = &entry->second;
      if (memo->Answer >= 0) {
        // The hint moves just as a real search would move it, so later searches that depend on it
        // behave the same with or without the memory.
        last_found_ = memo->Answer;
        Column = columns_[static_cast<size_t>(memo->Answer)].get();
        return true;
      }
      if (memo->Answer == -1) return false;
      keep = memo->Answer == kNameSeenOnce;
    }
  }
  const AnsiString name = Trim(Name);
  if (name.empty()) return false;
  const bool found = FindColumnStep(name, Column, false);
  if (keep) {
    const int32_t fixed = FixedAnswer(name);
    const auto known = found_names_.find(Name);
    if (known != found_names_.end()) {
      // An answer is kept only when the order-independent result agrees with what the search has
      // just found; otherwise the name is marked as varying and searched for each time.
      known->second.Answer = fixed != -2 && fixed == (found ? last_found_ : -1) ? fixed : kNameVaries;
    }
  }
  return found;
}

// Index receives the first match and is left untouched when there is none.
int32_t TIB_Row::CountMatches(const AnsiString& Key, bool ByAlias, int32_t& Index) const {
  int32_t n = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const TIB_Column* c = columns_[i].get();
    if (NameEquals(ByAlias ? c->GetAliasName() : c->GetFieldName(), Key)) {
      if (n++ == 0) Index = static_cast<int32_t>(i);
    }
  }
  return n;
}

// Works out whether a name gives the same result regardless of the hint: a column index, -1 for no
// column, or -2 when it may vary or is qualified. It mirrors the unqualified path of
// FindColumnStep, so the two have to change together.
int32_t TIB_Row::FixedAnswer(const AnsiString& Name) const {
  // The unqualified look-up of FindColumnStep: by alias, then by field name, then once
  // more as a quoted name.
  if (CharPosOutsideQuotes('.', Name) != 0) return -2;
  for (int32_t round = 0; round < 2; ++round) {
    const AnsiString n = round == 0 ? Name : QuoteText(Name, '"');
    const bool quoted = IsQuoted(n, '"');
    AnsiString key = quoted ? n : AnsiUpperCase(n);
    if (key == "\"\"") return -1;
    if (quoted) key = statement_->MakeStoredIdent(StripQuotes(n));
    int32_t index = -1;
    for (const bool by_alias : {true, false}) {
      const int32_t count = CountMatches(key, by_alias, index);
      // One match is certain whatever the hint says. With several matches, ScanColumns would
      // choose by the hint, so no fixed answer exists.
      if (count == 1) return index;
      if (count > 1) return -2;
    }
    if (quoted) return -1;
  }
  return -1;
}

// Searches once with unquoted parts upper-cased and, if that fails, once more with them quoted as
// typed. In dialect 3, Total first looks for TOTAL and then for Total. Retried limits this to a
// single repeat.
bool TIB_Row::FindColumnStep(const AnsiString& Name, TIB_Column*& Column, bool Retried) {
  const int32_t dot = CharPosOutsideQuotes('.', Name);
  if (dot == 0) {
    const bool quoted = IsQuoted(Name, '"');
    AnsiString key = quoted ? Name : AnsiUpperCase(Name);
    if (key == "\"\"") return false;
    // A quoted name is written as the connection writes that identifier, as the parts
    // of a qualified name are: "NAME" is the column NAME.
    if (quoted) key = statement_->MakeStoredIdent(StripQuotes(Name));
    // Aliases are tried across all columns before field names, so an alias wins over another
    // column's field name.
    if (ScanColumns([&](TIB_Column* c) { return NameEquals(c->GetAliasName(), key); }, Column)) return true;
    if (ScanColumns([&](TIB_Column* c) { return NameEquals(c->GetFieldName(), key); }, Column)) return true;
    if (!quoted && !Retried) return FindColumnStep(QuoteText(Name, '"'), Column, true);
    return false;
  }
  const AnsiString a_raw = Trim(Name.substr(0, static_cast<size_t>(dot - 1)));
  const AnsiString b_raw = Trim(Name.substr(static_cast<size_t>(dot)));
  const bool a_quoted = IsQuoted(a_raw, '"');
  const bool b_quoted = IsQuoted(b_raw, '"');
  auto ident = [&](const AnsiString& part, bool quoted) -> AnsiString {
    if (part == "\"\"") return {};
    return statement_->MakeStoredIdent(quoted ? StripQuotes(part) : AnsiUpperCase(part));
  };
  if (FindQualified(ident(a_raw, a_quoted), ident(b_raw, b_quoted), Column)) return true;
  // If either part was unquoted, both are quoted for the second attempt: emp."Id" is retried as
  // "emp"."Id".
  if ((!a_quoted || !b_quoted) && !Retried) {
    const AnsiString a = a_quoted ? a_raw : QuoteText(a_raw, '"');
    const AnsiString b = b_quoted ? b_raw : QuoteText(b_raw, '"');
    return FindColumnStep(a + "." + b, Column, true);
  }
  return false;
}

// The relation part may match the relation's name or its alias, and the column part is tried as an
// alias before it is tried as a field name.
bool TIB_Row::FindQualified(const AnsiString& A, const AnsiString& B, TIB_Column*& Column) {
  auto rel_matches = [&](TIB_Column* c) {
    return NameEquals(c->GetRelName(), A) || NameEquals(c->GetRelAlias(), A);
  };
  if (ScanColumns([&](TIB_Column* c) { return rel_matches(c) && NameEquals(c->GetAliasName(), B); }, Column)) {
    return true;
  }
  if (ScanColumns([&](TIB_Column* c) { return rel_matches(c) && NameEquals(c->GetFieldName(), B); }, Column)) {
    return true;
  }
  // As a last resort a column without a relation, such as an expression, matches by alias alone,
  // so EMP.TOTAL can find a computed TOTAL.
  return ScanColumns(
      [&](TIB_Column* c) { return c->GetRelName().empty() && NameEquals(c->GetAliasName(), B); }, Column);
}

// Gives each column a long and a short adapter name. The first pass takes them from the aliases,
// and the second renames later duplicates while the first holder keeps its name.
void TIB_Row::MakeBDEFieldNames() {
  const size_t n = columns_.size();
  for (size_t i = 0; i < n; ++i) {
    TIB_Column* c = columns_[i].get();
    AnsiString name = StripQuotes(c->GetAliasName());
    // An empty alias is replaced by the 0-based position, so the first column becomes COLUMN0.
    if (name.empty()) name = "COLUMN" + IntToStr(static_cast<int64_t>(i));
    c->bde_field_name_ = name;
    c->bde_short_name_ = name.substr(0, 10);
  }
  auto numbered = [](const AnsiString& base, int32_t counter, size_t limit) {
    const AnsiString suffix = "_" + IntToStr(counter);
    AnsiString s = base + suffix;
    // The base is shortened, never the suffix, to keep the number intact: DEPARTMENT with counter
    // 1 and limit 10 becomes DEPARTME_1.
    if (s.size() > limit) s = base.substr(0, limit > suffix.size() ? limit - suffix.size() : 0) + suffix;
    return s;
  };
  // A numbered name that another column already carries (a column selected as NAME_1
  // beside two columns NAME) takes the next number: the adapters address fields by
  // these names, and two fields of one name would read and write the same one.
  auto taken = [&](const AnsiString& candidate, size_t self, AnsiString TIB_Column::*name) {
    for (size_t k = 0; k < n; ++k) {
      // The column being renamed is left out, since its present name is about to be replaced.
      if (k != self && AnsiSameText(columns_[k].get()->*name, candidate)) return true;
    }
    return false;
  };
  for (size_t i = 0; i < n; ++i) {
    int32_t counter = 1, short_counter = 1;
    TIB_Column* ci = columns_[i].get();
    for (size_t j = i + 1; j < n; ++j) {
      TIB_Column* cj = columns_[j].get();
      if (AnsiSameText(cj->bde_field_name_, ci->bde_field_name_)) {
        AnsiString candidate;
        // For NAME, NAME_1, NAME the third column first tries NAME_1, finds it taken and becomes
        // NAME_2. The counter keeps running across the inner loop, so the next duplicate does not
        // retry used numbers.
        do {
          candidate = numbered(cj->GetAliasName(), counter++, 31);
        } while (taken(candidate, j, &TIB_Column::bde_field_name_));
        cj->bde_field_name_ = candidate;
      }
      if (AnsiSameText(cj->bde_short_name_, ci->bde_short_name_)) {
        AnsiString candidate;
        do {
          candidate = numbered(cj->GetAliasName(), short_counter++, 10);
        } while (taken(candidate, j, &TIB_Column::bde_short_name_));
        cj->bde_short_name_ = candidate;
      }
    }
  }
  // SetColumnCount clears this flag for each new layout, because the names belong to the columns
  // built there.
  field_names_made_ = true;
}

}  // namespace pelvar
