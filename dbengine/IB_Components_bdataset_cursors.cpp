// The buffered dataset's internal cursors: the binding cursors that read one row by its
// key, the locate cursor that finds keys on the server, and the filter cursor.
#include <algorithm>
#include <cstring>

#include "dbclient/IB_Constants.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Parse.h"
#include "dbengine/ib_bdataset_internal.h"
#include "platform/sysutils.h"

namespace pelvar {

using namespace bdataset_detail;

namespace {

// The qualified name under which the SQL refers to a field column.
AnsiString ColumnExpression(const TIB_Column* C) {
  const AnsiString rel = C->GetRelAlias().empty() ? C->GetRelName() : C->GetRelAlias();
  AnsiString field = C->GetFieldName();
  if (AnsiSameText(field, "DB_KEY")) field = "RDB$DB_KEY";
  return rel.empty() ? field : rel + "." + field;
}

// Whether the dataset's statement is a compound one (SELECT ... UNION SELECT ...): its
// cursors read it as a derived table, whose columns go by the result's names.
bool ReadsCompound(TIB_BDataset* D) { return !Trim(GetUnionClause(D->SQL()->Text())).empty(); }

// The name of a column of a compound statement's result, quoted when the server would
// not take it as written.
AnsiString ResultColumnName(const TIB_Column* C) {
  AnsiString name = C->GetAliasName();
  if (name.empty()) name = C->GetFieldName();
  const bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
                     });
  return plain ? name : "\"" + DoubleChar(name, '"') + "\"";
}

// Copies a value between two columns of the same type byte for byte, else as a Variant.
void CopyColumn(TIB_Column* To, TIB_Column* From) {
  if (To->BaseType() == From->BaseType() && To->GetBufferDataSize() == From->GetBufferDataSize() &&
      To->GetSQLScale() == From->GetSQLScale()) {
    To->Row()->ForgetTails();
    std::memcpy(To->NullIndPtr(), From->NullIndPtr(), 2);
    std::memcpy(To->DataPtr(), From->DataPtr(), static_cast<size_t>(To->GetBufferDataSize()));
    if (ReadShort(From->NullIndPtr()) == -1 && !To->GetIsNullable()) To->SetIsNull(true);
    return;
  }
  if (From->GetIsNull()) {
    To->SetIsNull(true);
  } else {
    To->SetAsVariant(From->GetAsVariant());
  }
}

void CopySameNamedParams(TIB_Statement& To, TIB_Statement& From, bool SkipBind) {
  for (int32_t i = 0; i < To.ParamCount(); ++i) {
    TIB_Column* p = To.Params()->GetColumn(i);
    const AnsiString name = p->GetFullName();
    if (SkipBind && AnsiUpperCase(name).rfind("BIND_", 0) == 0) continue;
    if (AnsiUpperCase(name).rfind("LOC_", 0) == 0) continue;
    if (TIB_Column* src = From.FindParam(name)) CopyColumn(p, src);
  }
}

}  // namespace

// --- Binding cursor -------------------------------------------------------------------------

TIB_BindingCursor::TIB_BindingCursor(TComponent* Owner, TIB_BDataset* Dataset)
    : TIB_Cursor(Owner), served_(Dataset) {
  SetCallbackInc(-1);
}

TIB_BindingCursor::~TIB_BindingCursor() {
  Fields()->SetRowNode(nullptr);
  try {
    if (Active()) Close();
  } catch (...) {
  }
}

TIB_Statement* TIB_BindingCursor::OwningStatement() const { return served_; }

void TIB_BindingCursor::DoCalculateFields(TIB_Row* Row, TIB_Column* Column) {
  served_->DoCalculateFields(Row, Column);
}

void TIB_BindingCursor::SysDescribeRow(TIB_Row* Row) {
  if (own_statement_ || Row != Fields()) {
    TIB_Cursor::SysDescribeRow(Row);
    return;
  }
  XSQLDA* src = served_->Fields()->PSQLDA();
  const int32_t n = std::min<int32_t>(Row->PSQLDA()->sqld, src->sqld);
  for (int32_t i = 0; i < n; ++i) {
    *Row->Var(i) = src->sqlvar[i];
    Row->Var(i)->sqldata = nullptr;
    Row->Var(i)->sqlind = nullptr;
  }
}

void TIB_BindingCursor::LoadBlobNode(XSQLVAR* PVAR, const ISC_ARRAY_DESC* ArrayDesc,
                                     TIB_BlobCacheNode* Node) {
  served_->LoadBlobNode(PVAR, ArrayDesc, Node);
}

bool TIB_BindingCursor::LookupArrayBounds(const XSQLVAR* PVAR, ISC_ARRAY_DESC& Desc) {
  return served_->LookupArrayBounds(PVAR, Desc);
}

void TIB_BindingCursor::LayoutFromDataset() {
  Unbind();
  SetCalculatedFields(served_->CalculatedFields());
  own_statement_ = false;
  Fields()->SetRowNode(nullptr);
  Fields()->SetColumnCount(served_->Fields()->PSQLDA()->sqld);
}

void TIB_BindingCursor::Unbind() {
  CloseCursor();
  Fields()->SetRowNode(nullptr);
  if (Prepared()) {
    try {
      Unprepare();
    } catch (...) {
    }
  }
  own_statement_ = false;
  bound_ = false;
  key_problem_reported_ = false;
}

void TIB_BindingCursor::GetPrepare() {
  const auto& map = served_->key_column_map_;
  if (map.empty()) {
    throw EIB_DatasetError(served_, IB_Message(TIB_Msg::CursorWithoutKey));
  }
  CloseCursor();
  Fields()->SetRowNode(nullptr);
  SetIB_Connection(served_->IB_Connection());
  SetIB_Transaction(served_->IB_Transaction());
  SetParamChar(served_->ParamChar());
  SetCalculatedFields(served_->CalculatedFields());
  // The served dataset's SQL as the server got it (criteria, master links, filter and
  // db-key included), restricted to one key.
  AnsiString text = served_->GetServerSQLText();
  const bool compound = ReadsCompound(served_);
  if (compound) SelectFromCompound(text, "");
  // One row by its key: SKIP or ROWS of the whole result would skip it.
  DropRowLimits(text);
  // Read from an ordering position, the SELECT holds the range of the reading; a row of
  // the result is read by its key wherever it lies (rows read backwards lie outside it).
  if (!served_->range_forward_.empty()) {
    const size_t at = text.find(served_->range_forward_);
    if (at != AnsiString::npos) text.replace(at, served_->range_forward_.size(), "( 1 = 1 )");
  }
  AnsiString where = GetWhereClause(text);
  for (size_t i = 0; i < map.size(); ++i) {
    const char pc = served_->ParamChar();
    AddWhereCondition(where, (compound ? ResultColumnName(map[i].second) : ColumnExpression(map[i].second)) +
                                 " = " + AnsiString(1, pc) + "BIND_" +
                                 IntToStr(static_cast<int32_t>(i)));
  }
  SetWhereClause(text, where);
  if (served_->SearchedEdits() && served_->SearchedDeletes()) {
    SetForUpdateClause(text, "");
  } else {
    // Positioned statements run on this cursor: it must be updatable (no ordering) and
    // stand on the row the client fetched (FOR UPDATE fetches row by row).
    SetOrderByClause(text, "");
    SetForUpdateClause(text, "FOR UPDATE");
  }
  own_statement_ = true;
  binding_sql_ = text;
  SQL()->SetText(text);
  try {
    Prepare();
  } catch (...) {
    own_statement_ = false;
    bound_ = false;
    throw;
  }
  bound_ = true;
}

AnsiString TIB_BindingCursor::PreparedMonitorText() const {
  return "//>>> STATEMENT PREPARED <<<//\r\nTIB_BindingCursor.GetPrepare()\r\n" + MonitorName(this) +
         " stHandle=" + IntToStr(static_cast<int64_t>(StmtHandle())) + " #BC\r\n\r\nTIB_BindingCursor.BDataset =\r\n  " +
         MonitorName(served_);
}

void TIB_BindingCursor::BindParams() {
  if (!bound_) return;
  CopySameNamedParams(*this, *served_, true);
}

void TIB_BindingCursor::CloseCursor() {
  cursor_open_ = false;
  open_node_ = nullptr;
  if (!Active()) return;
  try {
    Close();
  } catch (...) {
  }
}

void TIB_BindingCursor::PrepareForKey() {
  CloseCursor();
  served_->CheckTransaction(true);
  if (!own_statement_ || !bound_ || !Prepared()) GetPrepare();
}

bool TIB_BindingCursor::FetchRowByKey(TIB_Node* Node, bool Force, bool KeepOpen) {
  TIB_NodeList* list = served_->NodeList();
  if (Node == nullptr || list->IsSentinel(Node)) {
    if (Force) throw EIB_DatasetError(served_, IB_Message(TIB_Msg::CursorWithoutKey));
    if (Fields()->ColumnCount() > 0) {
      Fields()->SetRowNode(nullptr);
      Fields()->ClearRow(rsEmpty);
    }
    return true;
  }
  const bool can_read = served_->KeysReadable();
  if (Force && !can_read) {
    if (KeepOpen) throw EIB_DatasetError(served_, IB_Message(TIB_Msg::CursorWithoutKey));
    Force = false;
  }
  if (!(Force || Node->Row.empty() || Node->OldRowEdited)) return true;
  if (!can_read) {
    if (!key_problem_reported_) {
      key_problem_reported_ = true;
      throw EIB_DatasetError(served_, "Problem in BindingCursor: Check KeyLinks property");
    }
    return false;
  }
  PrepareForKey();
  SetIB_Transaction(served_->IB_Transaction());
  BindParams();
  // The key row takes the node's key (its key before an edit of the key columns).
  TIB_Row* key = served_->KeyFields();
  const bool old = Node->HasOldKey();
  const char* bytes = old ? Node->OldKey.data() : Node->Key.data();
  const size_t length = old ? Node->OldKey.size() : Node->Key.size();
  std::memcpy(key->RowBuffer(), bytes, std::min<size_t>(length, static_cast<size_t>(key->RowBufferSize())));
  for (int32_t i = 0; i < key->ColumnCount(); ++i) {
    TIB_Column* p = FindParam("BIND_" + IntToStr(i));
    if (p != nullptr) CopyColumn(p, key->GetColumn(i));
  }
  ++served_->rows_read_by_key_;
  Open();
  const bool read = Active() && !GetEof() && Fields()->RowState() != rsEmpty;
  if (!read) {
    CloseCursor();
    return false;
  }
  if (Fields()->CalculatedCount() > 0) Fields()->CalculateFields();
  std::vector<char> packed;
  PackColumns(BufferOrderColumns(*Fields()), packed);
  if (!KeepOpen) {
    MoveBy(1);
    const bool more = !GetEof();
    CloseCursor();
    if (more) {
      throw EIB_DatasetError(served_, IB_Message(TIB_Msg::MultipleRowsInSingleton) + "\r\n\r\n" +
                                          "Check KeyLinks and JoinLinks properties" + "\r\n\r\n" +
                                          binding_sql_);
    }
  } else {
    cursor_open_ = true;
    open_node_ = Node;
  }
  if (Node->OldRowEdited) {
    // The saved row held the edited values: the server's row becomes the saved row
    // and the edit the current row again.
    Node->Row.swap(Node->OldRow);
    Node->OldRow.swap(packed);
    Node->OldRowEdited = false;
  } else {
    Node->Row.swap(packed);
  }
  return true;
}

// --- Locate cursor -------------------------------------------------------------------------

TIB_LocateCursor::TIB_LocateCursor(TComponent* Owner, TIB_BDataset* Dataset)
    : TIB_Cursor(Owner), served_(Dataset), locate_links_(std::make_unique<TIB_StringList>()) {
  SetReadOnly(true);
  SetCallbackInc(-1);
}

TIB_LocateCursor::~TIB_LocateCursor() {
  try {
    if (Active()) Close();
  } catch (...) {
  }
}

TIB_Statement* TIB_LocateCursor::OwningStatement() const { return served_; }

void TIB_LocateCursor::SetLocateLinks(const AnsiString& Text) {
  if (locate_links_->Text() == Text) return;
  locate_links_->SetText(Text);
  sql_stale_ = true;
}

void TIB_LocateCursor::SetOptions(uint8_t Value) {
  if (Value == options_) return;
  options_ = Value;
  sql_stale_ = true;
}

void TIB_LocateCursor::SetNearest(bool Value) {
  if (Value == nearest_) return;
  nearest_ = Value;
  sql_stale_ = true;
}

AnsiString TIB_LocateCursor::ParamName(const AnsiString& FieldName) {
  TIB_Column* c = served_->FindField(FieldName);
  const int32_t index = c != nullptr ? c->GetIndex() : 0;
  return "LOC_" + IntToStr(index);
}

bool TIB_LocateCursor::OrderingDirection(TIB_Column* Column, int32_t& Position) const {
  Position = -1;
  TIB_StringList* keys = served_->OrderingKeys();
  const AnsiString names[] = {Column->GetFullName(), ColumnExpression(Column), ColumnText(Column),
                              Column->GetQualifiedAliasName(), Column->GetQualifiedFieldName(),
                              Column->GetAliasName()};
  for (int32_t k = 0; k < keys->Count(); ++k) {
    const AnsiString item = Trim(keys->GetItemName(k));
    for (const AnsiString& n : names) {
      if (!n.empty() && AnsiSameText(item, n)) {
        Position = k;
        return AnsiSameText(Trim(keys->GetItemValue(k)), "DESC");
      }
    }
  }
  return false;
}

// A column the query reads from a relation of its FROM clause is written as that
// relation (or its alias) and the field. Any other column (an expression, which the
// server describes under a name of its own such as MULTIPLY or UPPER, or a sub-select's
// column, described with the sub-select's alias) is written as its select item without
// the alias, when the items map one to one onto the columns.
AnsiString TIB_LocateCursor::ColumnText(TIB_Column* Column) const {
  if (ReadsCompound(served_)) return ResultColumnName(Column);
  const AnsiString rel = Column->GetRelAlias().empty() ? Column->GetRelName() : Column->GetRelAlias();
  bool from_relation = false;
  if (!rel.empty()) {
    for (const AnsiString& line : ParseRelationAliases(served_->SQL()->Text())) {
      const AnsiString alias = Trim(line.substr(0, line.find('=')));
      if (AnsiSameText(StripQuotes(alias), StripQuotes(rel))) from_relation = true;
    }
  }
  TIB_StringList* items = served_->GetSQLSelectItems();
  const int32_t index = Column->GetIndex();
  if (!from_relation && items->Count() == served_->Fields()->ColumnCount() && index >= 0 &&
      index < items->Count()) {
    const AnsiString item = Trim(DecodeAttributeValue(items->Strings(index)));
    // A parameter inside the item would shift the cursor's own parameters.
    if (!item.empty() && item.find('?') == AnsiString::npos) return item;
  }
  return ColumnExpression(Column);
}

void TIB_LocateCursor::BuildCondition(std::vector<AnsiString>& Lines, AnsiString& OrderBy) {
  Lines.clear();
  OrderBy = nearest_ ? "ORDER BY " : "";
  const std::vector<AnsiString> names = SplitToStrings(locate_links_->Text());
  std::vector<AnsiString> fields;
  for (const AnsiString& n : names) {
    if (!Trim(n).empty()) fields.push_back(Trim(n));
  }
  const bool many = fields.size() > 1 || values_.IsArray();
  const char pc = served_->ParamChar();
  // Once a locate field leaves the dataset's own ordering, the rest are read ascending.
  bool ordering_started = false;
  Lines.push_back("(");
  for (size_t i = 0; i < fields.size(); ++i) {
    TIB_Column* c = served_->FieldByName(fields[i]);
    AnsiString param = AnsiString(1, pc) + ParamName(fields[i]);
    AnsiString expr = ColumnText(c);
    Variant value = many ? values_.GetElement({VarArrayLowBound(values_, 1) + static_cast<int32_t>(i)}) : values_;
    AnsiString op;
    bool has_param = true;
    if (VarIsNull(value) || VarIsEmpty(value)) {
      if (nearest_) throw EIB_DatasetError(served_, IB_Message(TIB_Msg::LocateNearestNull));
      op = " IS NULL ";
      has_param = false;
      param.clear();
    } else if (nearest_) {
      // The nearest row is the next one in the dataset's own order: a field the
      // dataset orders descending at the same place is sought downwards.
      int32_t position = -1;
      const bool descending = OrderingDirection(c, position);
      if (i > 0) OrderBy += "\r\n       , ";
      if (!ordering_started && position == static_cast<int32_t>(i) && descending) {
        OrderBy += expr + " DESC";
        op = " <= ";
      } else {
        if (position != static_cast<int32_t>(i) || descending) ordering_started = true;
        OrderBy += expr + " ASC";
        op = " >= ";
      }
    } else {
      op = " = ";
    }
    if (has_param && c->IsText) {
      if ((options_ & lopPartialKey) != 0 && !nearest_) {
        op = VarToStr(value).empty() ? " >= " : " STARTING WITH ";
      }
      if ((options_ & lopCaseInsensitive) != 0) {
        // A column with an upper-case companion (its NOCASE attribute) is searched
        // through it, so that the server can use the companion's index.
        AnsiString companion;
        if (c->GetAttributeValue("NOCASE", companion) && !Trim(companion).empty()) {
          expr = Trim(companion);
        } else {
          expr = "UPPER( " + expr + " )";
        }
        param = "UPPER( " + param + " )";
      }
    }
    // Without nearest every field's condition must hold; the nearest form joins them
    // with its own OR / AND nesting.
    if (!nearest_ && i > 0) Lines.push_back("AND");
    Lines.push_back("(");
    if (nearest_ && i + 1 < fields.size()) {
      Lines.push_back("(");
      Lines.push_back(expr + (op.find('<') != AnsiString::npos ? " < " : " > ") + param);
      Lines.push_back(")");
      Lines.push_back("OR");
      Lines.push_back("(");
      Lines.push_back("(");
      Lines.push_back(expr + " = " + param);
      Lines.push_back(")");
      Lines.push_back("AND");
    } else {
      Lines.push_back("(");
      Lines.push_back(expr + op + param);
      Lines.push_back(")");
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    Lines.push_back(")");
    if (nearest_ && i + 1 < fields.size()) Lines.push_back(")");
  }
  Lines.push_back(")");
}

void TIB_LocateCursor::FillParams() {
  CopySameNamedParams(*this, *served_, false);
  const std::vector<AnsiString> names = SplitToStrings(locate_links_->Text());
  std::vector<AnsiString> fields;
  for (const AnsiString& n : names) {
    if (!Trim(n).empty()) fields.push_back(Trim(n));
  }
  if (fields.empty()) throw EIB_DatasetError(served_, IB_Message(TIB_Msg::NoLocateLinks));
  const bool many = fields.size() > 1 || values_.IsArray();
  for (size_t i = 0; i < fields.size(); ++i) {
    TIB_Column* p = FindParam(ParamName(fields[i]));
    if (p == nullptr) continue;
    Variant value = many ? values_.GetElement({VarArrayLowBound(values_, 1) + static_cast<int32_t>(i)}) : values_;
    if (VarIsNull(value) || VarIsEmpty(value)) {
      p->SetIsNull(true);
    } else {
      p->SetAsVariant(value);
    }
  }
}

bool TIB_LocateCursor::OpenAndFetch() {
  if (Active()) Close();
  if (sql_stale_ || !Prepared()) {
    std::vector<AnsiString> lines;
    AnsiString order_by;
    BuildCondition(lines, order_by);
    AnsiString condition;
    for (const AnsiString& l : lines) {
      if (!condition.empty()) condition += " ";
      condition += l;
    }
    AnsiString text = served_->GetServerSQLText();
    // The whole result is searched, not only the range read from an ordering position.
    if (!served_->range_forward_.empty()) {
      const size_t at = text.find(served_->range_forward_);
      if (at != AnsiString::npos) text.replace(at, served_->range_forward_.size(), "( 1 = 1 )");
    }
    if (ReadsCompound(served_)) {
      SelectFromCompound(text, "");
      AnsiString keys;
      for (const auto& m : served_->key_column_map_) keys += (keys.empty() ? "" : ", ") + ResultColumnName(m.second);
      SetSelectClause(text, "SELECT " + keys);
    } else {
      SetSelectClause(text, served_->KeySQLSelect());
    }
    // FIRST, SKIP and ROWS limit the whole result, not the rows that match: kept, they
    // would skip the matches themselves. The keys found are looked up among the rows the
    // dataset reads, so a match outside the limits is passed over there.
    DropRowLimits(text);
    AnsiString where = GetWhereClause(text);
    AddWhereCondition(where, condition);
    SetWhereClause(text, where);
    SetForUpdateClause(text, "");
    if (nearest_) SetOrderByClause(text, order_by);
    SetIB_Connection(served_->IB_Connection());
    SetIB_Transaction(served_->IB_Transaction());
    SetParamChar(served_->ParamChar());
    SQL()->SetText(text);
    try {
      Prepare();
    } catch (...) {
      Unprepare();
      throw;
    }
    sql_stale_ = false;
  }
  SetIB_Transaction(served_->IB_Transaction());
  FillParams();
  Open();
  if (!Active() || GetEof()) return false;
  TIB_Row* key = served_->KeyFields();
  for (int32_t i = 0; i < key->ColumnCount() && i < FieldCount(); ++i) {
    CopyKeyValue(key->GetColumn(i), Fields()->GetColumn(i), false);
  }
  return true;
}

bool TIB_LocateCursor::NextRow() {
  if (!Active() || GetEof()) return false;
  MoveBy(1);
  if (GetEof()) return false;
  TIB_Row* key = served_->KeyFields();
  for (int32_t i = 0; i < key->ColumnCount() && i < FieldCount(); ++i) {
    CopyKeyValue(key->GetColumn(i), Fields()->GetColumn(i), false);
  }
  return true;
}

// --- Filter cursor ---------------------------------------------------------------------------

TIB_FilterCursor::TIB_FilterCursor(TComponent* Owner, TIB_BDataset* Dataset)
    : TIB_BDataset(Owner), owner_dataset_(Dataset) {
  SetReadOnly(true);
  SetCallbackInc(-1);
}

void TIB_FilterCursor::DoBeforeOpen() {
  TIB_BDataset::DoBeforeOpen();
  TIB_Column* range = owner_dataset_->range_param_.empty() ? nullptr : owner_dataset_->FindParam(owner_dataset_->range_param_);
  if (range != nullptr && FindParam(owner_dataset_->range_param_) == nullptr) {
    // The owner reads from an ordering position through a parameter of its own, which the
    // keys of the whole filtered result do not have: the others are taken by name.
    for (int32_t i = 0; i < ParamCount(); ++i) {
      TIB_Column* p = Params()->GetColumn(i);
      TIB_Column* src = owner_dataset_->FindParam(p->GetFullName());
      if (src == nullptr || src == range) throw EIB_StatementError(this, "Params buffer size mismatch");
      if (src->GetIsNull()) p->Clear();
      else p->Assign(src);
    }
    return;
  }
  if (Params()->RowBufferSize() != owner_dataset_->Params()->RowBufferSize()) {
    throw EIB_StatementError(this, "Params buffer size mismatch");
  }
  if (Params()->RowBufferSize() > 0) {
    std::memcpy(Params()->RowBuffer(), owner_dataset_->Params()->RowBuffer(),
                static_cast<size_t>(Params()->RowBufferSize()));
  }
}

}  // namespace pelvar
