// The buffered dataset: its keys, fetching into the node list, the current and buffer
// rows and navigation over the buffered rows.
#include "dbengine/IB_Components_bdataset.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "dbclient/IB_Constants.h"
#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_keymasterlinks.h"
#include "dbengine/IB_Parse.h"
#include "dbengine/ib_bdataset_internal.h"
#include "platform/application.h"
#include "platform/checked.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace bdataset_detail {

std::vector<TIB_Column*> BufferOrderColumns(const TIB_Row& Row) {
  std::vector<TIB_Column*> cols;
  for (int32_t i = 0; i < Row.ColumnCount(); ++i) {
    TIB_Column* c = Row.GetColumn(i);
    if (c != nullptr && c->NullIndPtr() != nullptr) cols.push_back(c);
  }
  std::sort(cols.begin(), cols.end(),
            [](TIB_Column* a, TIB_Column* b) { return a->NullIndPtr() < b->NullIndPtr(); });
  cols.erase(std::unique(cols.begin(), cols.end(),
                         [](TIB_Column* a, TIB_Column* b) { return a->NullIndPtr() == b->NullIndPtr(); }),
             cols.end());
  return cols;
}

void PackColumns(const std::vector<TIB_Column*>& Cols, std::vector<char>& Out) {
  // One pass that sizes, one that copies: the hot loop of every fetch.
  size_t size = 0;
  for (TIB_Column* c : Cols) {
    size += 2;
    const char* ind = c->NullIndPtr();
    if (ReadShort(ind) == -1 && c->GetIsNullable()) continue;
    if (c->BaseType() == SQL_VARYING) {
      const int32_t len = std::clamp<int32_t>(static_cast<uint16_t>(ReadShort(c->DataPtr())), 0, c->GetSQLLen());
      size += 2 + static_cast<size_t>(len);
    } else {
      size += static_cast<size_t>(c->GetBufferDataSize());
    }
  }
  Out.resize(size);
  char* p = Out.data();
  for (TIB_Column* c : Cols) {
    const int16_t ind = ReadShort(c->NullIndPtr());
    WriteShort(p, ind);
    p += 2;
    if (ind == -1 && c->GetIsNullable()) continue;
    if (c->BaseType() == SQL_VARYING) {
      const int16_t len = static_cast<int16_t>(
          std::clamp<int32_t>(static_cast<uint16_t>(ReadShort(c->DataPtr())), 0, c->GetSQLLen()));
      WriteShort(p, len);
      std::memcpy(p + 2, c->DataPtr() + 2, static_cast<size_t>(len));
      p += 2 + len;
    } else {
      const size_t n = static_cast<size_t>(c->GetBufferDataSize());
      std::memcpy(p, c->DataPtr(), n);
      p += n;
    }
  }
}

void CopyKeyValue(TIB_Column* Key, const TIB_Column* Source, bool Old, ptrdiff_t Shift) {
  const char* ind = Old ? Source->OldNullIndPtr() : Source->NullIndPtr();
  const char* data = Old ? Source->OldDataPtr() : Source->DataPtr();
  if (Shift != 0 && !Old) {
    if (ind != nullptr) ind += Shift;
    if (data != nullptr) data += Shift;
  }
  const int32_t size = Key->GetBufferDataSize();
  char* kdata = Key->DataPtr();
  const int16_t null = ind != nullptr ? ReadShort(ind) : 0;
  WriteShort(Key->NullIndPtr(), null == -1 ? int16_t{-1} : int16_t{0});
  // Bytes a value does not use are zero, so that equal keys are equal byte for byte.
  if (null == -1 || data == nullptr) {
    std::memset(kdata, 0, static_cast<size_t>(size));
    return;
  }
  if (Key->BaseType() == SQL_VARYING) {
    std::memset(kdata, 0, static_cast<size_t>(size));
    const int32_t len = std::clamp<int32_t>(static_cast<uint16_t>(ReadShort(data)), 0, Key->GetSQLLen());
    WriteShort(kdata, static_cast<int16_t>(len));
    std::memcpy(kdata + 2, data + 2, static_cast<size_t>(len));
  } else {
    const int32_t n = std::min(size, Source->GetBufferDataSize());
    CopyColumnBytes(kdata, data, static_cast<size_t>(n));
    if (n < size) std::memset(kdata + n, 0, static_cast<size_t>(size - n));
  }
}

// A binding cursor of the dataset: its parameters (the dataset's own, copied in, and the
// key's) are set before each read, so it keeps no values over a new text. The dataset's
// text of another table may name a parameter alike with another type or length, and the
// value of the text before put back into it would stop the read.
class TIB_DatasetBindingCursor : public TIB_BindingCursor {
 public:
  using TIB_BindingCursor::TIB_BindingCursor;
  void SaveParamValues() override {}
  void RestoreParamValues() override {}
};

}  // namespace bdataset_detail

using namespace bdataset_detail;

// --- Construction ------------------------------------------------------------------------------

TIB_BDataset::TIB_BDataset(TComponent* Owner) : TIB_Dataset(Owner) {
  node_list_ = std::make_unique<TIB_NodeList>();
  row_cursor_ = std::make_unique<TIB_DatasetBindingCursor>(nullptr, this);
  buffer_cursor_ = std::make_unique<TIB_DatasetBindingCursor>(nullptr, this);
  buffer_cursor_->SetReadOnly(true);
  // The buffer cursor's row shows node rows one after another and is written by nobody
  // else but the dataset, which says so when it does.
  buffer_cursor_->Fields()->SetKeepTails(true);
  InstallHandlers();
  SetRefreshAction(raKeepRowNum);
  SetRefreshOnParamChange(true);
  SetSearchedEdits(true);
  SetSearchedDeletes(true);
  SetPreparedEdits(true);
  SetKeyLinksAutoDefine(true);
}

void TIB_BDataset::AssignDatasetDefinition(TIB_Statement* Source) {
  TIB_Dataset::AssignDatasetDefinition(Source);
  // The adapter links its dataset to masters and key sources itself.
  if (owner_for_events_ == nullptr || Source == this || dynamic_cast<TIB_Dataset*>(Source) == nullptr) return;
  SetMasterSource(nullptr);
  SetKeySource(nullptr);
  MasterLinks()->Clear();
}

TIB_BDataset::~TIB_BDataset() {
  // Going: a pending change is dropped, not posted, and no events fire from here on.
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  try {
    if (CachedUpdates && node_list_->HasPendingUpdates()) ProcessUpdates(npmCancel);
  } catch (...) {
  }
  CachedUpdates = false;
  try {
    Unprepare();
  } catch (...) {
  }
  Fields()->SetRowNode(nullptr);
  try {
    UpdatePendingState();
  } catch (...) {
  }
  locate_cursor_.reset();
  filter_cursor_.reset();
  key_cursor_.reset();
  if (buffer_cursor_) buffer_cursor_->Fields()->SetRowNode(nullptr);
  if (row_cursor_) row_cursor_->Fields()->SetRowNode(nullptr);
  row_cursor_.reset();
  buffer_cursor_.reset();
}

void TIB_BDataset::InstallHandlers() {
  node_list_->OnFetch = [this](TIB_NodeList*, bool Forward, int32_t Count) { FetchRows(Forward, Count); };
  node_list_->OnApplyUpdate = [this](TIB_NodeList*, TIB_Node* Node, int32_t& Action, int32_t Kind) {
    ApplyOneUpdate(Node, Action, Kind);
  };
  node_list_->OnRevert = [this](TIB_NodeList*, TIB_Node* Node) { RevertedNode(Node); };
  node_list_->OnAcceptInsert = [this](TIB_NodeList*, TIB_Node* Node, bool& Accept) {
    SysFilterRow(Node, Accept);
  };
  node_list_->OnFilter = [this](TIB_NodeList*, TIB_Node* Node, bool& Hidden) {
    Hidden = !RowPassesFilter(Node);
  };
}

bool TIB_BDataset::GetUnidirectional() const { return unidirectional_; }

void TIB_BDataset::SetUnidirectional(bool Value) {
  if (Value == unidirectional_) return;
  Unprepare();
  unidirectional_ = Value;
  node_list_->SetUnidirectional(Value);
}

void TIB_BDataset::ApplyFieldsProperty(TObject* List) {
  TIB_Dataset::ApplyFieldsProperty(List);
  if (LayoutLevel() == 0) CopyFieldsListsToBufferCursor();
}

void TIB_BDataset::RecalculateFields() {
  TIB_Dataset::RecalculateFields();
  // Calculating the whole row without a handler has looked them up already.
  if (!Prepared() || !IsSelectStatement() || (CalculateAllFields() && !OnCalculateField)) return;
  SyncKeyDescLinks(this, Fields());
}

void TIB_BDataset::CopyFieldsListsToBufferCursor() {
  if (!buffer_cursor_) return;
  // Inside the cursor's layout bracket the copies are applied once, at its end, and
  // are not handed back to this dataset.
  buffer_cursor_->BeginLayout();
  try {
    for (int32_t i = 0; i < flCount; ++i) {
      TIB_StringList* mine = ColumnPropertyList(i);
      TIB_StringList* theirs = buffer_cursor_->ColumnPropertyList(i);
      if (mine != nullptr && theirs != nullptr && theirs->Text() != mine->Text()) theirs->Assign(mine);
    }
  } catch (...) {
    buffer_cursor_->EndLayout();
    throw;
  }
  buffer_cursor_->EndLayout();
}

void TIB_BDataset::SetFetchWholeRows(bool Value) {
  if (Value == fetch_whole_rows_) return;
  Unprepare();
  fetch_whole_rows_ = Value;
}

bool TIB_BDataset::HasCustomDML(int32_t Kind) const {
  if (HasUpdateRecordHandler()) return true;
  return TIB_Dataset::HasCustomDML(Kind);
}

// --- Preparing -------------------------------------------------------------------------------------

void TIB_BDataset::DoPrepareSQL() {
  locate_cursor_.reset();
  filter_cursor_.reset();
  compound_filter_.clear();
  TIB_Dataset::DoPrepareSQL();
  if (Trim(SQL()->Text()).empty()) {
    throw EIB_StatementError(this, IB_Message(TIB_Msg::CannotPrepareEmpty));
  }
  if (Filtered() && !Trim(filter_).empty() && IsSelectStatement()) {
    // The filter reads its columns' types (text compared by prefix, dates, numbers); the
    // first prepare has none yet and is followed by a second one that has them.
    filter_without_columns_ = Fields()->ColumnCount() == 0;
    if (!SQL()->GetSection(ssUnion).empty()) {
      // The WHERE criteria go to the first SELECT of a UNION only: the filter must pass
      // over the rows of every part.
      TIB_StringList lines;
      FilterToSQL(*this, &lines);
      AddCriteria(&lines, compound_filter_, false);
    } else {
      FilterToSQL(*this, WhereCriteria());
    }
  }
  BuildRange();
  if (!range_forward_.empty() && GetState() != dstSearch) WhereCriteriaLast()->Add(range_forward_);
}

void TIB_BDataset::SysBuildServerSQL() {
  TIB_Dataset::SysBuildServerSQL();
  if (compound_filter_.empty() || BuildingPlanVariant()) return;
  // The filter passes over the rows of every part of the UNION: the statement is read as
  // a derived table with the filter as its WHERE. ROWS then counts off the rows that
  // pass, as it does in a single SELECT.
  AnsiString sql = SQL()->Text();
  if (SelectFromCompound(sql, compound_filter_)) SQL()->SetText(sql);
}

void TIB_BDataset::BuildRange() {
  range_forward_.clear();
  range_backward_.clear();
  range_param_.clear();
  reverse_.reset();
  if (OrderingItemNo() == 0 || OrderingLink().empty() || !IsSelectStatement()) return;
  const int32_t i = OrderingLinks()->IndexOfName(OrderingLink());
  if (i < 0 || !OrderingLinks()->HasItemAttribute(i, "POS")) return;
  AnsiString column = Trim(OrderingLink());
  AnsiString nocase;
  if (OrderingLinks()->GetItemAttributeValue(i, "NOCASE", nocase)) {
    column = Trim(nocase).empty() ? "UPPER( " + column + " )" : Trim(nocase);
  }
  const int32_t dot = CharPosOutsideQuotes('.', OrderingLink());
  AnsiString name = dot > 0 ? OrderingLink().substr(static_cast<size_t>(dot)) : OrderingLink();
  name = "OLNK_" + StripQuotes(Trim(name));
  if (name.size() > 31) name.resize(31);
  range_param_ = MakeStoredIdent(name);
  const AnsiString p = AnsiString(1, ParamChar()) + range_param_;
  const bool ascending = OrderingItemNo() > 0;
  // A null boundary is no boundary: read from either end, every row passes, whatever its
  // value (a comparison with an extreme of the type would leave out NULLs and every value
  // beyond the extreme chosen). The test for the null boundary names the parameter only
  // where the server gives it the column's type. NULLs sort before every value in an
  // ascending order and after every value in a descending one: read from a position they
  // lie on the side that holds the low end of an ascending order.
  const AnsiString unbounded = "( COALESCE( " + p + ", " + column + " ) IS NOT DISTINCT FROM " + column +
                               " AND ( " + column + " = " + p + " ) IS UNKNOWN )";
  const AnsiString nulls = " OR " + column + " IS NULL";
  range_forward_ = "( " + column + (ascending ? " >= " : " <= ") + p + (ascending ? "" : nulls) + " OR " +
                   unbounded + " )";
  range_backward_ = "( " + column + (ascending ? " < " : " > ") + p + (ascending ? nulls : "") + " OR " +
                    unbounded + " )";
}

void TIB_BDataset::SetRangeBoundary(TIB_Column* Param, bool Lowest) {
  // No position: no boundary, a null parameter (see BuildRange). The column types whose
  // values have no position order are refused here, before the dataset opens.
  (void)Lowest;
  switch (Param->BaseType()) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP:
    case SQL_TEXT:
    case SQL_VARYING:
      Param->Clear();
      break;
    default:
      throw EIB_DatasetError(this, Format(CZ("Nepodporovaný typ sloupce: %d"), {static_cast<int32_t>(Param->BaseType())}));
  }
}

void TIB_BDataset::SetOrderingPosition(const AnsiString& Text) {
  CheckPrepared();
  TIB_Column* p = range_param_.empty() ? nullptr : FindParam(range_param_);
  if (p == nullptr) return;
  const bool was_active = Active();
  // A text the column cannot take leaves the dataset as it was: open on its old position.
  const bool was_null = p->GetIsNull();
  const AnsiString was_data = p->GetColData();
  const uint8_t was_direction = fetch_direction_;
  const bool was_from_program = position_from_program_;
  if (was_active) Close();
  reverse_.reset();
  position_from_program_ = !Text.empty();
  if (Text.empty()) {
    fetch_direction_ = 0;
    p->Clear();
  } else try {
    fetch_direction_ = 1;
    // The boundary is compared as the ordering compares: upper-cased for a NOCASE
    // ordering, and without the filler characters a text may end in.
    AnsiString boundary = Text;
    if (p->IsText) {
      while (!boundary.empty() && (boundary.back() == '\0' || static_cast<uint8_t>(boundary.back()) == 255)) {
        boundary.pop_back();
      }
    }
    const int32_t i = OrderingLinks()->IndexOfName(OrderingLink());
    if (i >= 0 && OrderingLinks()->HasItemAttribute(i, "NOCASE")) boundary = AnsiUpperCase(boundary);
    p->SetAsString(boundary);
  } catch (...) {
    if (was_null) {
      p->Clear();
    } else {
      p->SetColData(was_data);
    }
    fetch_direction_ = was_direction;
    position_from_program_ = was_from_program;
    if (was_active) OpenKeepingDirection();
    throw;
  }
  if (was_active) OpenKeepingDirection();
}

void TIB_BDataset::OpenKeepingDirection() {
  CheckedInc(keep_fetch_direction_);
  struct Back {
    int32_t& n;
    ~Back() { --n; }
  } back{keep_fetch_direction_};
  Open();
}

void TIB_BDataset::SysBeforeOpenHook() {
  // A dataset opened anew reads from the start, also when it last read from its end (the
  // way Last reads a dataset with an ordering range); an ordering position set by the
  // program stays until it is cleared.
  if (keep_fetch_direction_ == 0 && !GetRefreshing() &&
      (fetch_direction_ == 2 || (fetch_direction_ == 1 && !position_from_program_))) {
    fetch_direction_ = 0;
  }
}



bool TIB_BDataset::GetOrderingPlan() { return TIB_Dataset::GetOrderingPlan(); }

TIB_Column* TIB_BDataset::AddedDBKeyColumn() const {
  TIB_Row* row = Fields();
  if (!db_key_added_ || !Prepared() || row->ColumnCount() == 0) return nullptr;
  const int32_t last = row->PSQLDA()->sqld - 1;
  for (int32_t i = row->ColumnCount() - 1; i >= 0; --i) {
    TIB_Column* c = row->GetColumn(i);
    if (c->FieldNo() == last) return c;
  }
  return nullptr;
}

namespace {

// The text with line breaks and tabs as blanks, runs of blanks as one, trimmed.
AnsiString CollapseBlanks(const AnsiString& Text) {
  AnsiString r;
  r.reserve(Text.size());
  for (char ch : Text) {
    const char c = ch == '\r' || ch == '\n' || ch == '\t' ? ' ' : ch;
    if (c == ' ' && (r.empty() || r.back() == ' ')) continue;
    r += c;
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

}  // namespace

void TIB_BDataset::SysPrepareServerSQL() {
  db_key_added_ = false;
  if (db_key_for_sql_ != SQL()->Text()) db_key_relation_.clear();
  if (db_key_relation_.empty() || !fetch_whole_rows_) {
    TIB_Dataset::SysPrepareServerSQL();
    return;
  }
  db_key_added_ = true;
  // Rows keyed by their db-key: the select list carries it, so that every fetched row
  // brings its key.
  const AnsiString written = SQL()->Text();
  AnsiString text = written;
  AnsiString select = GetSelectClause(text);
  // A bare star would stand before the added column ("*, X" is no SQL): it takes the
  // relation's name.
  const AnsiString prefix = GetFirstSkip(select);
  if (AnsiUpperCase(CollapseBlanks(select)) == AnsiUpperCase(CollapseBlanks("SELECT " + prefix + " *"))) {
    select = CollapseBlanks("SELECT " + prefix + " " + db_key_relation_ + ".*");
  }
  select += "\r\n     , " + db_key_relation_ + ".RDB$DB_KEY";
  SetSelectClause(text, select);
  const bool ignoring = IgnoreSQLChanges();
  SetIgnoreSQLChanges(true);
  SQL()->SetText(text);
  try {
    TIB_Dataset::SysPrepareServerSQL();
  } catch (...) {
    db_key_added_ = false;
    SQL()->SetText(written);
    SetIgnoreSQLChanges(ignoring);
    throw;
  }
  SQL()->SetText(written);
  SetIgnoreSQLChanges(ignoring);
}

bool TIB_BDataset::SysPrepare() {
  bool result = TIB_Dataset::SysPrepare();
  if (Prepared() && fetch_whole_rows_ && KeyLinksByDBKey() && key_column_map_.empty() &&
      db_key_relation_.empty() && KeyLinks()->Count() == 1) {
    db_key_relation_ = KeyLinks()->GetItemRelation(0);
    db_key_for_sql_ = SQL()->Text();
    if (!db_key_relation_.empty()) {
      Unprepare();
      result = TIB_Dataset::SysPrepare();
    }
  }
  return result;
}

void TIB_BDataset::DoAfterPrepare() {
  TIB_Dataset::DoAfterPrepare();
  if (filter_without_columns_ && Prepared() && Fields()->ColumnCount() > 0) {
    filter_without_columns_ = false;
    InvalidateSQL();
    SysPrepare();
  }
}

void TIB_BDataset::SysLayoutRows() {
  Fields()->SetRowNode(nullptr);
  current_node_shown_ = nullptr;
  TIB_Dataset::SysLayoutRows();
  if (Repreparing()) {
    // The SQL was rebuilt while the dataset stayed prepared (a new filter, new criteria):
    // the key SELECT and a binding cursor that prepared a statement of its own would read
    // under the old text, so they are made again from the new one at their next use.
    row_cursor_->Unbind();
    key_cursor_.reset();
    if (buffer_cursor_->OwnStatement()) {
      buffer_cursor_->LayoutFromDataset();
      CopyFieldsListsToBufferCursor();
    }
    return;
  }
  key_column_map_.clear();
  pack_columns_.clear();
  keys_only_ = false;
  key_select_.clear();
  key_cursor_.reset();
  row_cursor_->Unbind();
  buffer_cursor_->Unbind();
  if (Prepared() && FieldCount() > 0 && KeyFields()->ColumnCount() > 0 &&
      GetStatementType() == isc_info_sql_stmt_exec_procedure) {
    // The one output row of a procedure call is buffered under its row number.
    const int32_t length = KeyFields()->RowBufferSize();
    if (length != node_list_->KeyLength()) node_list_->SetKeyLength(static_cast<uint16_t>(length));
    return;
  }
  if (!Prepared() || FieldCount() == 0 || !IsSelectStatement()) {
    KeyFields()->ClearColumns();
    return;
  }
  try {
    BuildKeyColumnMap();
    pack_columns_ = BufferOrderColumns(*Fields());
    const int32_t length = KeyFields()->RowBufferSize();
    if (length != node_list_->KeyLength()) node_list_->SetKeyLength(static_cast<uint16_t>(length));
    if (KeysReadable()) {
      AnsiString cols;
      for (const auto& m : key_column_map_) {
        if (!cols.empty()) cols += ", ";
        AnsiString field = m.second->GetFieldName();
        if (AnsiSameText(field, "DB_KEY")) field = "RDB$DB_KEY";
        cols += m.second->GetRelAlias().empty() ? field : m.second->GetRelAlias() + "." + field;
      }
      const AnsiString first_skip = GetFirstSkip(GetSelectClause(SQL()->Text()));
      key_select_ = Trim("SELECT " + first_skip + " " + cols);
      keys_only_ = !fetch_whole_rows_ && !IsAggregateSelect() && !IsExecuteBlock() &&
                   Trim(GetUnionClause(SQL()->Text())).empty();
    }
    buffer_cursor_->LayoutFromDataset();
    CopyFieldsListsToBufferCursor();
  } catch (...) {
    key_column_map_.clear();
    key_select_.clear();
    keys_only_ = false;
    throw;
  }
}

void TIB_BDataset::BuildKeyColumnMap() {
  key_column_map_.clear();
  TIB_Row* key = KeyFields();
  if (!HasKeyLinks() || key->ColumnCount() != KeyLinks()->Count()) return;
  std::vector<std::pair<TIB_Column*, TIB_Column*>> map;
  for (int32_t i = 0; i < key->ColumnCount(); ++i) {
    TIB_Column* k = key->GetColumn(i);
    TIB_Column* f = nullptr;
    const AnsiString name = Trim(KeyLinks()->GetItemName(i));
    if (!Fields()->FindColumn(name, f) || f == nullptr) {
      // A db-key the select list carries under its own name.
      if (AnsiUpperCase(KeyLinks()->GetItemField(i)).find("DB_KEY") == AnsiString::npos ||
          !Fields()->FindColumn("DB_KEY", f) || f == nullptr) {
        return;
      }
    }
    k->SetRelAlias(f->GetRelAlias());
    map.emplace_back(k, f);
  }
  key_column_map_ = std::move(map);
}

void TIB_BDataset::CopyKeyFromRow(TIB_Row* Row, bool Old) {
  if (key_column_map_.empty()) return;
  if (Row == Fields()) {
    for (const auto& m : key_column_map_) CopyKeyValue(m.first, m.second, Old);
    return;
  }
  for (const auto& m : key_column_map_) {
    TIB_Column* src = nullptr;
    if (Row->FindColumnByFieldNo(m.second->FieldNo(), src) && src != nullptr) CopyKeyValue(m.first, src, Old);
  }
}

void TIB_BDataset::DoPreparedChanged() {
  if (!Prepared()) {
    Fields()->SetRowNode(nullptr);
    current_node_shown_ = nullptr;
  }
  TIB_Dataset::DoPreparedChanged();
}

void TIB_BDataset::DoAfterUnprepare() {
  reverse_.reset();
  key_column_map_.clear();
  pack_columns_.clear();
  key_cursor_.reset();
  TIB_Dataset::DoAfterUnprepare();
  row_cursor_->Unbind();
  buffer_cursor_->Unbind();
}

void TIB_BDataset::SysDeallocate() {
  row_cursor_->Unbind();
  buffer_cursor_->Unbind();
  locate_cursor_.reset();
  filter_cursor_.reset();
  key_cursor_.reset();
  TIB_Dataset::SysDeallocate();
}

// --- Opening and closing -----------------------------------------------------------------------

void TIB_BDataset::DoBeforeOpen() {
  if (range_forward_.empty()) fetch_direction_ = 0;
  if (!range_forward_.empty()) {
    if (TIB_Column* p = FindParam(range_param_)) {
      if (fetch_direction_ == 1 && p->GetIsNull()) fetch_direction_ = 0;
      // From the start: the forward read begins at the lowest end of the order. From the
      // end: the forward read finds nothing, and the backward read begins at the highest.
      if (fetch_direction_ == 0) SetRangeBoundary(p, OrderingItemNo() > 0);
      else if (fetch_direction_ == 2) SetRangeBoundary(p, OrderingItemNo() < 0);
    }
  }
  if (reverse_ && reverse_->Active()) reverse_->Close();
  TIB_Dataset::DoBeforeOpen();
}

void TIB_BDataset::SysInitFieldBuffers() {
  Fields()->SetRowNode(nullptr);
  current_node_shown_ = nullptr;
  TIB_Dataset::SysInitFieldBuffers();
}

void TIB_BDataset::SysExecSelect() {
  if (!keys_only_) {
    TIB_Dataset::SysExecSelect();
    return;
  }
  // Keys only: the keys of the result come through a SELECT of the key columns; the rows
  // are read one by one by key when they are shown.
  if (!key_cursor_) {
    key_cursor_ = std::make_unique<TIB_Cursor>(nullptr);
    key_cursor_->SetIB_Connection(IB_Connection());
    key_cursor_->SetIB_Transaction(IB_Transaction());
    AnsiString text = GetServerSQLText();
    SetSelectClause(text, key_select_);
    key_cursor_->SQL()->SetText(text);
    key_cursor_->SetAutoFetchFirst(false);
    key_cursor_->SetCallbackInc(-1);
    key_cursor_->Prepare();
  }
  key_cursor_->SetIB_Transaction(IB_Transaction());
  if (key_cursor_->Active()) key_cursor_->Close();
  if (!key_cursor_->Prepared()) key_cursor_->Prepare();
  for (int32_t i = 0; i < key_cursor_->ParamCount(); ++i) {
    TIB_Column* p = key_cursor_->Params()->GetColumn(i);
    if (TIB_Column* mine = FindParam(p->GetFullName())) p->SetAsVariant(mine->GetAsVariant());
  }
  key_cursor_->Open();
}

bool TIB_BDataset::FetchKeysOnlyRow() {
  if (!key_cursor_ || !key_cursor_->Active() || key_cursor_->GetEof()) {
    node_list_->SetFetched(true);
    return false;
  }
  if (FetchAbortRequested()) return false;
  // The row and time limits end the result as they end the dataset's own cursor.
  bool end = FetchLimitReached();
  if (!end) {
    key_cursor_->MoveBy(1);
    end = key_cursor_->GetEof();
  }
  if (end) {
    if (key_cursor_->Active()) key_cursor_->Close();
    EndOfFetchedData();
    node_list_->SetFetched(true);
    return false;
  }
  TIB_Row* key = KeyFields();
  for (int32_t i = 0; i < key->ColumnCount() && i < key_cursor_->FieldCount(); ++i) {
    CopyKeyValue(key->GetColumn(i), key_cursor_->Fields()->GetColumn(i), false);
  }
  // The record filter sees the whole row: it is read by its key now (and kept, so that
  // showing it needs no second read).
  bool hidden = false;
  TIB_Node probe;
  if (on_filter_record_) {
    probe.Key.assign(key->RowBuffer(), key->RowBuffer() + key->RowBufferSize());
    hidden = !RowPassesFilter(&probe);
    std::memcpy(key->RowBuffer(), probe.Key.data(), probe.Key.size());
  }
  TIB_Node* node = node_list_->AddKey(key->RowBuffer(), lookup_duplicate_check_, hidden, true);
  if (node != nullptr && node->Row.empty() && !probe.Row.empty() &&
      (node->Flags & (nfModified | nfInserted)) == 0) {
    node->Row.swap(probe.Row);
    std::swap(node->BlobChain, probe.BlobChain);
  }
  const bool shown = !(hidden && Filtered());
  if (node != nullptr && AfterFetchRow) TIB_Dataset::DoAfterFetchRow();
  CountFetchedRow(shown);
  return shown;
}

void TIB_BDataset::SysActivate() {
  if (!GetRefreshing()) node_list_->Release(keys_only_, fetch_whole_rows_, KeysReadable());
  else node_list_->Release(keys_only_ || Fields()->BlobCount() + Fields()->ArrayCount() > 0,
                           fetch_whole_rows_, KeysReadable());
  node_list_->BeginFetch(fetch_direction_);
  Fields()->SetRowNode(nullptr);
  buffer_cursor_->Fields()->SetRowNode(nullptr);
  current_node_shown_ = nullptr;
  synthetic_key_ = 0;
  reverse_key_ = 1;
  TIB_Dataset::SysActivate();
}

void TIB_BDataset::DoAfterOpen() {
  synthetic_key_ = std::max(synthetic_key_, 0);
  TIB_Dataset::DoAfterOpen();
}

void TIB_BDataset::DoAfterClose() {
  if (reverse_ && reverse_->Active()) {
    try {
      reverse_->Close();
    } catch (...) {
    }
  }
  row_cursor_->CloseCursor();
  buffer_cursor_->CloseCursor();
  if (key_cursor_ && key_cursor_->Active()) {
    try {
      key_cursor_->Close();
    } catch (...) {
    }
  }
  Fields()->SetRowNode(nullptr);
  buffer_cursor_->Fields()->SetRowNode(nullptr);
  current_node_shown_ = nullptr;
  node_list_->Release(GetRefreshing() && (keys_only_ || Fields()->BlobCount() + Fields()->ArrayCount() > 0),
                      fetch_whole_rows_, KeysReadable());
  if (!GetRefreshing()) {
    if (locate_cursor_ && locate_cursor_->Active()) locate_cursor_->Close();
    if (filter_cursor_ && filter_cursor_->Active()) filter_cursor_->Close();
  }
  UpdatePendingState();
  TIB_Dataset::DoAfterClose();
}

// --- Fetching --------------------------------------------------------------------------------------

// While rows are fetched into the field row, the row the user sees (and a change in it)
// is kept aside and put back afterwards.
class TIB_BDataset::RowSide {
 public:
  // Stage: the rows may be fetched into the field row's staging buffer when nobody can
  // look at the field row meanwhile (CanStageFetch).
  RowSide(TIB_BDataset& D, bool Stage) : d_(D) {
    TIB_Row* row = d_.Fields();
    node_ = row->RowNode();
    list_node_ = d_.node_list_->RowNode();
    editing_ = d_.GetIsEditing();
    if (editing_) {
      const size_t n = static_cast<size_t>(row->RowBufferSize());
      saved_.assign(row->RowBuffer(), row->RowBuffer() + n);
      saved_old_.assign(row->OldRowBuffer(), row->OldRowBuffer() + n);
      state_ = row->RowState();
    }
    stage_before_ = row->StageBatch();
    row->SetStageBatch(Stage && !editing_ && d_.CanStageFetch());
    row->SetRowNode(nullptr);
    row->BeginUpdate();
  }
  ~RowSide() {
    TIB_Row* row = d_.Fields();
    row->SetStageBatch(stage_before_);
    try {
      if (editing_) {
        std::memcpy(row->RowBuffer(), saved_.data(), saved_.size());
        std::memcpy(row->OldRowBuffer(), saved_old_.data(), saved_old_.size());
        row->SetRowNode(node_);
        row->SetRowState(state_);
      } else {
        row->SetRowNode(nullptr);
        d_.current_node_shown_ = nullptr;
        TIB_Node* cur = d_.node_list_->RowNode();
        // The row shown is the current row's, also when something run during the fetch
        // (a callback, a message) moved the current row meanwhile.
        if (cur != nullptr && !d_.node_list_->IsSentinel(cur) && !cur->Row.empty() &&
            (cur == node_ || cur != list_node_)) {
          row->SetRowNode(cur);
          row->LoadFromNode(false, false);
          if (row->CalculatedCount() > 0) row->CalculateFields();
          d_.current_node_shown_ = cur;
        } else if (node_ == nullptr) {
          row->ClearRow(rsEmpty);
        } else {
          // The field row keeps the row fetched last.
          row->MaterializeStaged();
        }
      }
      row->EndUpdate(false);
    } catch (...) {
      // Putting the row back cannot fail on buffers of the same layout.
      row->MaterializeStaged();
    }
  }
  RowSide(const RowSide&) = delete;
  RowSide& operator=(const RowSide&) = delete;

 private:
  TIB_BDataset& d_;
  TIB_Node* node_ = nullptr;       // the node the field row showed
  TIB_Node* list_node_ = nullptr;  // the current row's node
  bool editing_ = false;
  std::vector<char> saved_, saved_old_;
  uint8_t state_ = rsEmpty;
  bool stage_before_ = false;
};

bool TIB_BDataset::CanStageFetch() {
  TIB_Row* row = Fields();
  // Nothing that runs during the fetch may look at the field row: no record filter, no
  // row handler, no calculated columns (they read the row), no blob or array caches (the
  // fetch resets them), a row of its own buffers, and no progress callback or message
  // processing (SysFetchCallback returns before either).
  if (!row->CanStage() || on_filter_record_ || AfterFetchRow || row->CalculatedCount() > 0 ||
      row->BlobCount() + row->ArrayCount() > 0 || row->Managed() || !FetchCallbackSilent()) {
    return false;
  }
  // The row's state changes reach the links as an event: only the links' own handling
  // of it (which does not read the row) may hear it, no event hook.
  for (TIB_StatementLink* link : StatementLinks()) {
    if (typeid(*link) == typeid(TIB_StatementLink)) continue;
    if (typeid(*link) != typeid(TIB_DataSource)) return false;
    auto* source = static_cast<TIB_DataSource*>(link);
    for (int32_t i = 0; i < source->Get_DataLinkCount(); ++i) {
      const TIB_DataLink* l = source->DataLinks(i);
      const std::type_info& t = typeid(*l);
      if (l->EventHook ||
          (t != typeid(TIB_DataLink) && t != typeid(TIB_KeyDataLink) && t != typeid(TIB_MasterDataLink))) {
        return false;
      }
    }
  }
  return true;
}

bool TIB_BDataset::FetchCallbackSilent() {
  // SysFetchCallback's early returns: no progress callback and no message processing.
  if (!Fetching()) return true;
  if (CallbackInc() < 0 || GetIB_Session()->TimedFetchCount() > 0 || IsDestroying()) return true;
  if (auto* owner = dynamic_cast<TIB_Dataset*>(Owner())) {
    if (owner->GetIB_Session()->TimedFetchCount() > 0) return true;
  }
  return false;
}

void TIB_BDataset::FetchRows(bool Forward, int32_t Count) {
  if (!Forward) {
    // Rows before the first one exist only when reading started at an ordering position.
    if (fetch_direction_ != 0 && !node_list_->BofFetched()) {
      FetchBackward(Count);
    } else {
      node_list_->SetFetched(false);
    }
    return;
  }
  if (node_list_->EofFetched() || !Active() || Count <= 0) return;
  CheckedInc(fetch_rows_nesting_);
  struct Back {
    int32_t& n;
    ~Back() { --n; }
  } back{fetch_rows_nesting_};
  if (keys_only_) {
    // A row the filter hides does not count.
    const int32_t aborts = FetchAbortCount();
    for (int32_t i = 0; i < Count && !node_list_->EofFetched() && aborts == FetchAbortCount() &&
                        !FetchAbortRequested();) {
      if (FetchKeysOnlyRow()) ++i;
    }
    return;
  }
  RowSide side(*this, true);
  const int32_t aborts = FetchAbortCount();
  for (int32_t i = 0; i < Count && CursorDeclared() && !node_list_->EofFetched() && aborts == FetchAbortCount(); ++i) {
    TIB_Dataset::SysFetchRow();
  }
  if (!CursorDeclared() && !node_list_->EofFetched()) node_list_->SetFetched(true);
}

void TIB_BDataset::SysFetchRow() { FetchRows(true, 1); }

void TIB_BDataset::SysFetchAll(uint32_t Ticks) {
  if (!Active()) return;
  const int32_t aborts = FetchAbortCount();
  const uint32_t start = GetTickCount();
  if (Ticks == 0) BeginCallbackFetch();
  else BeginTimedFetch();
  try {
    while (Active() && !node_list_->EofFetched() && aborts == FetchAbortCount()) {
      if (Ticks > 0 && GetTickCount() - start >= Ticks) break;
      FetchRows(true, Ticks > 0 ? 1 : 1000);
    }
  } catch (...) {
    try {
      if (Ticks == 0) EndCallbackFetch();
      else EndTimedFetch();
    } catch (...) {
    }
    throw;
  }
  if (Ticks == 0) EndCallbackFetch();
  else EndTimedFetch();
}

bool TIB_BDataset::DoAfterFetchRow() {
  TIB_Row* key = KeyFields();
  if (key_column_map_.empty()) {
    CheckedInc(synthetic_key_);
    TIB_Column* k = key->GetColumn(0);
    WriteShort(k->NullIndPtr(), 0);
    const ISC_LONG v = synthetic_key_;
    std::memcpy(k->DataPtr(), &v, sizeof v);
  } else {
    // A row fetched into the staging buffer gives its key from there.
    const ptrdiff_t shift = Fields()->StageShift();
    for (const auto& m : key_column_map_) CopyKeyValue(m.first, m.second, false, shift);
  }
  bool hidden = false;
  if (on_filter_record_) hidden = !DoFilterRecord(Fields());
  TIB_Node* node = node_list_->AddKey(key->RowBuffer(), lookup_duplicate_check_, hidden, true);
  if (node == nullptr) return !lookup_duplicate_check_;
  if ((node->Flags & nfModified) == 0 && (node->Flags & nfInserted) == 0) {
    // The field row's own slots: the same columns in the same order as pack_columns_
    // (none while it is empty: a procedure's output row keeps no data).
    if (pack_columns_.empty()) node->Row.clear();
    else Fields()->PackBuffer(node->Row);
    node->OldRowEdited = false;
  }
  if (AfterFetchRow) TIB_Dataset::DoAfterFetchRow();
  return !(hidden && Filtered());
}

void TIB_BDataset::DoAfterFetchEof() {
  node_list_->SetFetched(true);
  ProcessLinkEvent(34, 1);
  TIB_Dataset::DoAfterFetchEof();
}

bool TIB_BDataset::FetchToRowNum(int32_t& N) {
  const int32_t aborts = FetchAbortCount();
  while (!node_list_->BofFetched() && N <= node_list_->BofRowNum() && Active() && aborts == FetchAbortCount()) {
    const int32_t before = node_list_->BofRowNum();
    FetchRows(false, std::max<int32_t>(1, std::min<int64_t>(int64_t{before} - N + 1, 1000)));
    if (node_list_->BofRowNum() == before && !node_list_->BofFetched()) break;
  }
  if (!node_list_->EofFetched() && N >= node_list_->EofRowNum() && Active()) {
    const bool many = N - node_list_->EofRowNum() > 1;
    if (many) BeginCallbackFetch();
    try {
      while (!node_list_->EofFetched() && node_list_->EofRowNum() <= N && aborts == FetchAbortCount() && Active()) {
        const int32_t step = std::min<int64_t>(int64_t{N} - node_list_->EofRowNum() + 1, 1000);
        FetchRows(true, std::max(step, 1));
      }
    } catch (...) {
      if (many) {
        try {
          EndCallbackFetch();
        } catch (...) {
        }
      }
      throw;
    }
    if (many) EndCallbackFetch();
  }
  if (aborts != FetchAbortCount()) return false;
  N = std::clamp(N, node_list_->BofRowNum(), node_list_->EofRowNum());
  return true;
}

// --- Rows shown --------------------------------------------------------------------------------

void TIB_BDataset::ClearFields() {
  Fields()->SetRowNode(nullptr);
  Fields()->ClearRow(rsEmpty);
  current_node_shown_ = nullptr;
}

void TIB_BDataset::LoadNodeIntoFields(TIB_Node* Node) {
  TIB_Row* row = Fields();
  row->SetRowNode(Node);
  row->LoadFromNode(true, true);
  if (row->CalculatedCount() > 0) row->CalculateFields();
  current_node_shown_ = Node;
}

bool TIB_BDataset::ReadCurrentRow() {
  TIB_Node* node = node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node) || !Prepared()) {
    ClearFields();
    return true;
  }
  if (node->Row.empty() || node->OldRowEdited) {
    if (!row_cursor_->FetchRowByKey(node, false, false)) {
      ClearFields();
      return false;
    }
  }
  LoadNodeIntoFields(node);
  if (buffer_cursor_->Fields()->RowNode() == node) ReadBufferRow();
  return true;
}

bool TIB_BDataset::ReadBufferRow() {
  TIB_Row* row = buffer_cursor_->Fields();
  TIB_Node* node = node_list_->BufferNode();
  if (node == nullptr || node_list_->IsSentinel(node) || row->ColumnCount() == 0) {
    row->SetRowNode(nullptr);
    if (row->ColumnCount() > 0) row->ClearRow(rsEmpty);
    return true;
  }
  if (node->Row.empty() || node->OldRowEdited) {
    if (!buffer_cursor_->FetchRowByKey(node, false, false)) {
      row->SetRowNode(nullptr);
      row->ClearRow(rsEmpty);
      return false;
    }
  }
  row->SetRowNode(node);
  row->LoadFromNode(true, false);
  if (row->CalculatedCount() > 0) row->CalculateFields();
  return true;
}

TIB_Row* TIB_BDataset::GetBufferFields() const {
  return buffer_cursor_->Fields()->ColumnCount() > 0 ? buffer_cursor_->Fields() : Fields();
}

// --- Numbers and ends ---------------------------------------------------------------------------

int32_t TIB_BDataset::GetRowNum() const {
  if (applying_) return node_list_->ProcessedCount();
  return node_list_->RowNum();
}
int32_t TIB_BDataset::GetBofRowNum() const { return node_list_->BofRowNum(); }
int32_t TIB_BDataset::GetEofRowNum() const { return node_list_->EofRowNum(); }
int32_t TIB_BDataset::GetBufferRowNum() const { return node_list_->BufferRowNum(); }
bool TIB_BDataset::GetBof() const { return node_list_->BofFetched() && node_list_->IsRowBof(); }
bool TIB_BDataset::GetEof() const { return node_list_->EofFetched() && node_list_->IsRowEof(); }
bool TIB_BDataset::GetBufferBof() const { return node_list_->BofFetched() && node_list_->IsBufferBof(); }
bool TIB_BDataset::GetBufferEof() const { return node_list_->EofFetched() && node_list_->IsBufferEof(); }
int32_t TIB_BDataset::GetBufferRowCount() const { return node_list_ ? node_list_->VisibleCount() : 0; }

// --- Navigation ------------------------------------------------------------------------------------

void TIB_BDataset::SetRowNum(int32_t Value) {
  if (!Prepared()) return;
  int32_t n = Value;
  if (!FetchToRowNum(n)) return;
  bool scroll = n != GetRowNum();
  if (scroll) {
    if (GetState() == dstSearch) {
      Open();
      scroll = false;
    } else {
      SysBeforeScroll();
    }
  }
  node_list_->SetRowNum(n);
  if (!ReadCurrentRow() && KeysReadable()) {
    RemoveRow(true, true);
    StateChanged();
    return;
  }
  if (scroll) SysAfterScroll();
}

void TIB_BDataset::SetBufferRowNum(int32_t Value) {
  if (!Prepared()) return;
  int32_t n = Value;
  if (!FetchToRowNum(n)) return;
  TIB_Row* row = buffer_cursor_->Fields();
  if (n == GetRowNum() && GetIsEditing() && row->RowBufferSize() == Fields()->RowBufferSize()) {
    node_list_->SetBufferRowNum(n);
    const size_t size = static_cast<size_t>(row->RowBufferSize());
    row->ForgetTails();
    std::memcpy(row->RowBuffer(), Fields()->RowBuffer(), size);
    std::memcpy(row->OldRowBuffer(), Fields()->OldRowBuffer(), size);
    row->SetRowState(Fields()->RowState());
    return;
  }
  bool deleted = false;
  for (int32_t tries = 0; tries < 1000; ++tries) {
    node_list_->SetBufferRowNum(n);
    if (ReadBufferRow() || !KeysReadable()) break;
    // The row is gone on the server: it leaves the buffer, the next one takes its place.
    node_list_->DeleteBufferRow();
    deleted = true;
    n = std::clamp(n, node_list_->BofRowNum(), node_list_->EofRowNum());
  }
  if (deleted) {
    if (node_list_->RowNode() != current_node_shown_) ReadCurrentRow();
    ProcessLinkEvent(dsetDataChange, 0);
  }
}

void TIB_BDataset::SyncBufferRow() {
  if (node_list_->BofFetched()) {
    SetBufferRowNum(node_list_->BofRowNum());
  } else if (node_list_->EofFetched()) {
    SetBufferRowNum(node_list_->EofRowNum());
  } else {
    SetBufferRowNum(node_list_->BofRowNum() + 1);
    SetBufferRowNum(node_list_->BofRowNum());
  }
}

void TIB_BDataset::SysFetchFirstRow() {
  // Read from an ordering position, rows before the first one may exist still unread:
  // the first row shown is the first at or after the position. A look-up's row is its
  // key source's: one that did not find it stays before the first row, as its first row
  // would be written back into the key source.
  if (AutoFetchFirst() && node_list_->IsRowBof() && KeySource() == nullptr) SysMoveBy(1);
}

void TIB_BDataset::SysFirst() {
  if (Fetching() && fetch_rows_nesting_ > 0) return;
  if (Active()) CheckBrowseMode();
  if (!Active()) {
    SysOpenCursor();
    if (!Active()) return;
  }
  if (OrderingRange() && !GotoBof()) return;
  SetRowNum(node_list_->BofRowNum() + 1);
}

void TIB_BDataset::SysLast() {
  if (Fetching() && fetch_rows_nesting_ > 0) return;
  if (Active()) CheckBrowseMode();
  if (!Active()) {
    SysOpenCursor();
    if (!Active()) return;
  }
  if (OrderingRange()) {
    if (GotoEof()) SetRowNum(node_list_->EofRowNum() - 1);
    return;
  }
  const int32_t aborts = FetchAbortCount();
  SysFetchAll(0);
  if (aborts != FetchAbortCount()) return;
  SetRowNum(node_list_->EofRowNum() - 1);
}

int32_t TIB_BDataset::SysMoveBy(int32_t Distance) {
  if (!Active()) {
    if (!Prepared()) return 0;
    SysOpenCursor();
    if (!Active()) return 0;
  }
  const int32_t before = GetRowNum();
  if (Distance == 0) {
    // Shows the current row again; a row whose key is gone on the server leaves.
    if (!ReadCurrentRow() && KeysReadable()) RemoveRow(true, true);
    return 0;
  }
  SetRowNum(static_cast<int32_t>(std::clamp<int64_t>(int64_t{before} + Distance, INT32_MIN + 2, INT32_MAX)));
  if (Distance == 1) return GetEof() ? 0 : 1;
  return CheckedSub(GetRowNum(), before);
}

void TIB_BDataset::SysAfterScroll() {
  row_cursor_->CloseCursor();
  TIB_Dataset::SysAfterScroll();
}

bool TIB_BDataset::ReopenFrom(uint8_t Direction) {
  // Read from an ordering position, the rows before it are not all there: reading starts
  // over from that end.
  if (Active()) Close();
  fetch_direction_ = Direction;
  OpenKeepingDirection();
  return Active();
}

bool TIB_BDataset::GotoBof() {
  if (OrderingRange() && Prepared()) {
    if (!ReopenFrom(0)) return false;
  }
  SetRowNum(node_list_->BofRowNum());
  return true;
}

bool TIB_BDataset::GotoEof() {
  if (OrderingRange() && Prepared()) {
    if (!ReopenFrom(2)) return false;
    SetRowNum(node_list_->EofRowNum());
    return true;
  }
  if (!node_list_->EofFetched()) SysFetchAll(0);
  SetRowNum(node_list_->EofFetched() ? node_list_->EofRowNum() : node_list_->EofRowNum() - 1);
  return node_list_->EofFetched() && GetRowNum() == node_list_->EofRowNum();
}

bool TIB_BDataset::ProbeIsEmpty() {
  if (!Prepared() || !IsSelectStatement()) return true;
  if (node_list_->VisibleCount() == 0 && !node_list_->EofFetched()) {
    SysRefreshKeys(node_list_->EofRowNum(), node_list_->EofRowNum());
  }
  // Read from an ordering position, rows may lie before it: one row backwards.
  if (node_list_->VisibleCount() == 0 && !node_list_->BofFetched()) {
    SysRefreshKeys(node_list_->BofRowNum(), node_list_->BofRowNum());
  }
  return node_list_->VisibleCount() == 0;
}

bool TIB_BDataset::SysRefreshKeys(int32_t First, int32_t Last) {
  if (unidirectional_ || !Prepared()) return false;
  int32_t hi = std::max(First, Last);
  int32_t lo = std::min(First, Last);
  if (!FetchToRowNum(hi)) return false;
  // Read from an ordering position, rows before it are read backwards as far as the
  // smaller number.
  if (!FetchToRowNum(lo)) return false;
  lo = std::clamp(lo, node_list_->BofRowNum(), node_list_->EofRowNum());
  const int32_t saved = node_list_->BufferRowNum();
  bool whole = true;
  for (int32_t n = std::max(lo, node_list_->BofRowNum() + 1); n <= std::min(hi, node_list_->EofRowNum() - 1); ++n) {
    node_list_->SetBufferRowNum(n);
    TIB_Node* node = node_list_->BufferNode();
    if (node == nullptr || node_list_->IsSentinel(node)) continue;
    if (node->Row.empty() && (node->Flags & nfInserted) == 0 && !node_list_->IsHidden(node)) {
      if (!buffer_cursor_->FetchRowByKey(node, false, false)) whole = false;
    }
  }
  node_list_->SetBufferRowNum(saved);
  return whole;
}

// --- Removing rows from the buffer ----------------------------------------------------------------

void TIB_BDataset::RemoveRow(bool MoveAway, bool Notify) {
  try {
    TIB_Node* before = node_list_->RowNode();
    if (MoveAway && before != nullptr && !node_list_->IsSentinel(before)) {
      BufferNeighbours(node_list_->RowNum());
      if (buffer_cursor_->Fields()->RowNode() == before) buffer_cursor_->Fields()->SetRowNode(nullptr);
      Fields()->SetRowNode(nullptr);
      current_node_shown_ = nullptr;
      node_list_->DeleteRow();
      if (unidirectional_ && !node_list_->EofFetched() && node_list_->IsRowEof()) {
        // A forward-only buffer holds no row after the one removed: the next row is read
        // to take its place, as in a buffer that holds them all.
        int32_t n = node_list_->RowNum();
        if (FetchToRowNum(n)) node_list_->SetRowNum(n);
      }
    }
    node_list_->MoveRowBy(0);
    if (Notify || node_list_->RowNode() != before) {
      if (!ReadCurrentRow() && KeysReadable()) {
        // The next row is gone as well: the recursion walks until a live row.
        RemoveRow(true, Notify);
        return;
      }
      ProcessLinkEvent(dsetDataChange, 0);
      SysAfterScroll();
    }
  } catch (...) {
    Application()->HandleException(this);
  }
}

void TIB_BDataset::BufferNeighbours(int32_t ARowNum) {
  // The row that takes a removed row's place, and the one before it, must be in the
  // buffer before the row goes: otherwise the current row falls back onto the row before
  // while the result goes on beyond the rows read so far.
  if (!node_list_->BofFetched()) SysRefreshKeys(ARowNum - 1, ARowNum - 1);
  if (!node_list_->EofFetched()) SysRefreshKeys(ARowNum + 1, ARowNum + 1);
}

void TIB_BDataset::RemoveBufferRow(int32_t ARowNum) {
  try {
    BufferNeighbours(ARowNum);
    node_list_->SetBufferRowNum(ARowNum);
    TIB_Node* node = node_list_->BufferNode();
    if (node != nullptr && !node_list_->IsSentinel(node) && node_list_->BufferRowNum() == ARowNum) {
      const bool current = node == node_list_->RowNode();
      if (current) SysBeforeScroll();
      if (buffer_cursor_->Fields()->RowNode() == node) buffer_cursor_->Fields()->SetRowNode(nullptr);
      if (Fields()->RowNode() == node) {
        Fields()->SetRowNode(nullptr);
        current_node_shown_ = nullptr;
      }
      node_list_->DeleteBufferRow();
      ReadBufferRow();
      if (current) {
        node_list_->MoveRowBy(0);
        ReadCurrentRow();
        ProcessLinkEvent(dsetDataChange, 0);
        SysAfterScroll();
      }
    }
  } catch (...) {
    StateChanged();
    UpdatePendingState();
    throw;
  }
  StateChanged();
  UpdatePendingState();
}

// --- Record counts -------------------------------------------------------------------------------

int32_t TIB_BDataset::SysGetRecordCount() {
  if (OnGetRecordCount) return TIB_Dataset::SysGetRecordCount();
  if (unidirectional_) return ForwardOnlyCount();
  if (Active() && node_list_->BofFetched() && node_list_->EofFetched()) return node_list_->VisibleCount();
  const bool complex = IsAggregateSelect() || IsSelectFromProcedure() || IsExecuteBlock() ||
                       !Trim(GetUnionClause(SQL()->Text())).empty();
  if (complex || Filtered() || on_filter_record_) {
    if (!Active()) {
      if (complex) throw EIB_DatasetError(this, IB_Message(TIB_Msg::CannotGetRecordCount));
    } else {
      // Counting what the client filter hides needs every row; the count is then exact.
      if (FetchWholeResult()) return node_list_->VisibleCount();
    }
  } else if (Active() && !ServerSQLCurrent()) {
    // The SQL changed since the cursor opened: a count statement would count another
    // result than the rows shown, so the rows shown are read to the end and counted.
    if (FetchWholeResult()) return node_list_->VisibleCount();
  }
  int32_t count = OrderingRange() && GetState() != dstSearch && FindParam(range_param_) != nullptr
                      ? CountFromStart()
                      : TIB_Dataset::SysGetRecordCount();
  if (count < 0) return count;
  count = CheckedAdd(count, CheckedSub(node_list_->InsertedCount(), node_list_->DeletedCount()));
  return std::max(count, node_list_->VisibleCount());
}

int32_t TIB_BDataset::ForwardOnlyCount() {
  // A forward-only dataset keeps no row it moved past: reading on to count would read the
  // rows away. Read to its end (and filtered by nothing the server does not know of), it
  // counts what was read; otherwise the server counts the statement's rows. A statement
  // changed since the cursor opened is counted as it stands.
  int32_t count;
  if (Active() && node_list_->EofFetched() && !Filtered() && !on_filter_record_) {
    count = CheckedAdd(std::max(node_list_->DroppedRows(), 0), node_list_->NodeCount());
  } else {
    count = TIB_Dataset::SysGetRecordCount();
    if (count < 0) return count;
  }
  count = CheckedAdd(count, CheckedSub(node_list_->InsertedCount(), node_list_->DeletedCount()));
  return std::max(count, node_list_->VisibleCount());
}

bool TIB_BDataset::FetchWholeResult() {
  // Read from an ordering position, the rows before the position are read backwards:
  // the whole result is both ends.
  const int32_t aborts = FetchAbortCount();
  SysFetchAll(0);
  if (!node_list_->BofFetched() && aborts == FetchAbortCount()) {
    int32_t first = INT32_MIN + 2;
    FetchToRowNum(first);
  }
  return node_list_->BofFetched() && node_list_->EofFetched();
}

int32_t TIB_BDataset::CountFromStart() {
  // Read from an ordering position, the SELECT holds the position's range: counted as it
  // stands it would count the rows from the position on (none when read from the end).
  // The count is of the rows that reading from the start shows: the range from the lowest
  // end of the order, in a statement of its own so that the dataset's parameters stay.
  if (!Prepared()) return -1;
  CheckTransaction(true);
  DoBeforeExecute();
  if (OnGetRecordCount) {
    int32_t count = -1;
    OnGetRecordCount(this, count);
    return count;
  }
  const AnsiString sql = MakeCountSQL(GetServerSQLText(),
                                       Fields()->PSQLDA() != nullptr ? Fields()->PSQLDA()->sqld : 0);
  if (sql.empty()) return -1;
  TIB_Cursor counter(nullptr);
  counter.SetIB_Connection(IB_Connection());
  counter.SetIB_Transaction(IB_Transaction());
  counter.SetParamChar(ParamChar());
  counter.SQL()->SetText(sql);
  counter.Prepare();
  TIB_Column* range = FindParam(range_param_);
  for (int32_t i = 0; i < counter.ParamCount(); ++i) {
    TIB_Column* p = counter.Params()->GetColumn(i);
    TIB_Column* src = FindParam(p->GetFullName());
    if (src == nullptr) continue;
    if (src == range) SetRangeBoundary(p, OrderingItemNo() > 0);
    else if (src->GetIsNull()) p->Clear();
    else p->Assign(src);
  }
  counter.First();
  if (counter.GetEof() || counter.FieldCount() == 0 || counter.Fields()->GetColumn(0)->GetIsNull()) return -1;
  return counter.Fields()->GetColumn(0)->GetAsInteger();
}

int32_t TIB_BDataset::GetRecordCountExact() {
  // A forward-only dataset is not read on: it would lose its rows (see ForwardOnlyCount).
  if (Active() && !unidirectional_) SysFetchAll(0);
  return GetRecordCount();
}

// --- Links ---------------------------------------------------------------------------------------

void TIB_BDataset::DoLinkQuery(TIB_Row* Row, TIB_Column* Column) {
  TIB_Row* buffer = buffer_cursor_->Fields();
  if (Row == Fields() && buffer->RowNode() != nullptr && buffer->RowNode() == Fields()->RowNode() &&
      buffer->RowBufferSize() == Fields()->RowBufferSize()) {
    const size_t size = static_cast<size_t>(buffer->RowBufferSize());
    buffer->ForgetTails();
    std::memcpy(buffer->RowBuffer(), Fields()->RowBuffer(), size);
    std::memcpy(buffer->OldRowBuffer(), Fields()->OldRowBuffer(), size);
  }
  TIB_Dataset::DoLinkQuery(Row, Column);
}

void TIB_BDataset::FetchBackward(int32_t Count) {
  TIB_Column* mine = range_param_.empty() ? nullptr : FindParam(range_param_);
  if (range_backward_.empty() || mine == nullptr || !Active()) {
    node_list_->SetFetched(false);
    return;
  }
  if (!reverse_) {
    // The same SELECT with the range turned round and the ordering reversed.
    AnsiString text = GetServerSQLText();
    const size_t at = text.find(range_forward_);
    if (at == AnsiString::npos) {
      node_list_->SetFetched(false);
      return;
    }
    text.replace(at, range_forward_.size(), range_backward_);
    AnsiString order;
    for (int32_t i = 0; i < OrderingKeys()->Count(); ++i) {
      const AnsiString item = OrderingKeys()->GetItemName(i);
      const bool desc = AnsiSameText(Trim(OrderingKeys()->GetItemValue(i)), "DESC");
      order += (order.empty() ? "ORDER BY " : "\r\n       , ") + item + (desc ? " ASC" : " DESC");
    }
    if (!order.empty()) SetOrderByClause(text, order);
    reverse_ = std::make_unique<TIB_Cursor>(nullptr);
    reverse_->SetIB_Connection(IB_Connection());
    reverse_->SetIB_Transaction(IB_Transaction());
    reverse_->SetParamChar(ParamChar());
    reverse_->SetAutoFetchFirst(false);
    reverse_->SetCallbackInc(-1);
    reverse_->SQL()->SetText(text);
    reverse_->Prepare();
  }
  if (!reverse_->Active()) {
    for (int32_t i = 0; i < reverse_->ParamCount(); ++i) {
      TIB_Column* p = reverse_->Params()->GetColumn(i);
      if (TIB_Column* src = FindParam(p->GetFullName())) {
        if (src->GetIsNull()) p->Clear(); else p->Assign(src);
      }
    }
    reverse_->Open();
  }
  RowSide side(*this, false);
  for (int32_t i = 0; i < Count && reverse_->Active() && !node_list_->BofFetched();) {
    reverse_->MoveBy(1);
    if (reverse_->GetEof()) {
      node_list_->SetFetched(false);
      ProcessLinkEvent(34, 0);
      break;
    }
    TIB_Row* row = reverse_->Fields();
    TIB_Row* key = KeyFields();
    if (key_column_map_.empty()) {
      CheckedDec(reverse_key_);
      TIB_Column* k = key->GetColumn(0);
      WriteShort(k->NullIndPtr(), 0);
      const ISC_LONG v = reverse_key_;
      std::memcpy(k->DataPtr(), &v, sizeof v);
    } else {
      CopyKeyFromRow(row, false);
    }
    // The record filter sees a row read backwards as it sees one read forwards: in the
    // field row (which the fetch puts back afterwards).
    TIB_Node probe;
    PackColumns(BufferOrderColumns(*row), probe.Row);
    bool hidden = false;
    if (on_filter_record_) {
      TIB_Row* fields = Fields();
      fields->SetRowNode(&probe);
      fields->LoadFromNode(false, false);
      fields->SetRowState(rsLoaded);
      if (fields->CalculatedCount() > 0) fields->CalculateFields();
      hidden = !DoFilterRecord(fields);
      fields->SetRowNode(nullptr);
    }
    TIB_Node* node = node_list_->AddKey(key->RowBuffer(), lookup_duplicate_check_, hidden, false);
    if (node == nullptr) {
      if (!lookup_duplicate_check_) ++i;
      continue;
    }
    if ((node->Flags & (nfModified | nfInserted)) == 0) node->Row.swap(probe.Row);
    if (!(hidden && Filtered())) ++i;
  }
}

}  // namespace pelvar
