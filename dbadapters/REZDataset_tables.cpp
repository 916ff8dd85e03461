// Queries and tables; the adapter's parameters, master links and output values.
#include <cctype>
#include <cstring>
#include <unordered_set>

#include "dbadapters/REZDataset.h"
#include "dbclient/IB_Header.h"
#include "dbclient/IB_SchemaCache.h"
#include "dbengine/IB_Parse.h"
#include "platform/application.h"
#include "platform/filer.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {
// A parameter column's name: its alias (parameters have no relation field).
AnsiString ParamName(const TIB_Column* Column) { return Column->GetAliasName(); }
// A character that continues a parameter's name in SQL text.
bool IsParamNameChar(char c) {
  // isalnum needs a value in the unsigned char range, as a negative char would be undefined. Bytes
  // from 0x80 up count as part of a name, so national letters do not end it.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}
}

// ---------------------------------------------------------------------------------------------
// Parameters

void TREZDataset::RefreshParams() {
  // With the check off the list is the caller's own: nothing is merged, and just the output flag
  // is worked out from the parameter types.
  if (!param_check_) {
    output_params_ = false;
    for (int32_t i = 0; i < params_->Count(); ++i) {
      const TParamType t = params_->Items(i)->ParamType();
      if (t == ptOutput || t == ptInputOutput) output_params_ = true;
    }
    params_synced_ = true;
    return;
  }
  // While the depth is above zero BindMasterParams returns at once, so a change to the list cannot
  // start a binding in the middle of the merge. It is lowered on both ways out.
  ++master_binding_depth_;
  try {
    // While the SQL changes the statement still holds the old text: the new text counts.
    const bool from_server = Prepared() && !sql_changing_;
    const AnsiString sql = from_server ? internal_->GetServerSQLText() : internal_->SQL()->Text();
    const std::vector<AnsiString> names = REZParseParamNames(sql);
    // REZMergeParams compares this count with the number of names and drops repeats from the end
    // while they differ.
    int32_t count = static_cast<int32_t>(names.size());
    if (from_server) {
      count = internal_->ParamCount();
    } else if (internal_->BindSameNamedParams()) {
      // The statement will bind repeated names to one column.
      std::vector<AnsiString> unique;
      for (const AnsiString& n : names) {
        // The comparison ignores case: A, B, a gives a count of 2, and the merge then drops the
        // last one.
        bool seen = false;
        for (const AnsiString& u : unique) seen = seen || AnsiSameText(u, n);
        if (!seen) unique.push_back(n);
      }
      count = static_cast<int32_t>(unique.size());
    }
    const bool outputs = executing_ || (Prepared() && GetStatementType() == isc_info_sql_stmt_exec_procedure);
    std::vector<AnsiString> fields;
    if (outputs && Prepared()) {
      // Output names come from the field row of a prepared statement. Before that the list stays
      // empty, although outputs may already be true.
      for (int32_t i = 0; i < internal_->FieldCount(); ++i)
        fields.push_back(internal_->Fields()->GetColumn(i)->GetBDEFieldName());
    }
    output_params_ = REZMergeParams(*params_, names, count, outputs, fields);
    // A merge outside execution leaves the flag as it was, so one started by SQLChanged still
    // counts as not synchronised.
    if (executing_) params_synced_ = true;
  } catch (...) {
    --master_binding_depth_;
    throw;
  }
  --master_binding_depth_;
}

// Matches the parameters by name with the prepared statement's input row and field row, and takes
// direction and data type from there. Afterwards it compares the number of inputs with the number
// of markers and settles the difference by position or by dropping repeats.
void TREZDataset::AdjustParamTypes() {
  if (params_->Count() == 0 || !Prepared()) return;
  params_->BeginUpdate();
  try {
    TIB_Row* in_row = internal_->Params();
    bool dummy = false;
    // The type of a column's mapping, set when it differs; the value is converted to it
    // and one that does not convert becomes Null (kept as it was, it would fail when the
    // parameter is bound).
    auto apply_type = [&dummy](TParam* p, TIB_Column* typed) {
      if (typed == nullptr) return;
      const TREZFieldMapping m = REZMapColumn(typed, dummy);
      if (m.DataType != ftUnknown && (m.DataType != p->DataType() || m.Precision != p->Precision())) {
        // Whether the parameter counts as bound must not depend on the type change, so the flag is
        // saved and put back.
        const bool bound = p->Bound();
        p->SetDataType(m.DataType);
        p->SetPrecision(m.Precision);
        p->SetBound(bound);
      }
    };
    int32_t inputs = 0;
    for (int32_t i = 0; i < params_->Count(); ++i) {
      TParam* p = params_->Items(i);
      // A result parameter keeps its type and direction.
      if (p->ParamType() >= ptResult) continue;
      TIB_Column* in = nullptr;
      TIB_Column* out = nullptr;
      in_row->FindColumn(p->Name(), in);
      internal_->Fields()->FindColumn(p->Name(), out);
      // A name in both rows is input-output for a stored procedure and input for other statements.
      // A name among the fields alone is an output, and one found nowhere stays ptUnknown.
      TParamType t = ptUnknown;
      if (in != nullptr && out != nullptr && GetStatementType() == isc_info_sql_stmt_exec_procedure)
        t = ptInputOutput;
      else if (in != nullptr)
        t = ptInput;
      else if (out != nullptr)
        t = ptOutput;
      if (t == ptInput || t == ptInputOutput) ++inputs;
      p->SetParamType(t);
      // The input column decides the type when there is one, since the value will be written into
      // it.
      apply_type(p, in != nullptr ? in : out);
    }
    const int32_t columns = in_row->ColumnCount();
    // Fewer inputs than columns means that some marker found no parameter by name; equal totals
    // allow pairing by index. Markers PRM_0 and PRM_1 with parameters X and Y give 0 inputs for 2
    // columns, so X goes to the first and Y to the second.
    if (inputs < columns && params_->Count() == columns) {
      // Parameters given by position: the i-th serves the i-th marker, and an unnamed
      // marker takes the parameter's name.
      for (int32_t i = 0; i < columns; ++i) {
        TIB_Column* col = in_row->GetColumn(i);
        TParam* p = params_->Items(i);
        // The parameter now feeds a marker, so an unknown one becomes an input and an output gains
        // an input half.
        if (p->ParamType() == ptUnknown)
          p->SetParamType(ptInput);
        else if (p->ParamType() == ptOutput)
          p->SetParamType(ptInputOutput);
        apply_type(p, col);
        const AnsiString marker = ParamName(col);
        if (!p->Name().empty() && (marker == "PRM_" + IntToStr(i) || marker == "PRM__" + IntToStr(i))) {
          AnsiString name = Trim(p->Name());
          // Only a quoted name in a dialect above 2 keeps its case: abc becomes ABC, while "abc"
          // in quotes stays abc once the quotes are stripped.
          if (internal_->SQLDialect() <= 2 || name.find('"') == AnsiString::npos) name = AnsiUpperCase(name);
          // The cut to 32 bytes limits what the memcpy below writes into the alias.
          name = StripQuotes(name).substr(0, 32);
          XSQLVAR* var = col->PSQLVAR();
          std::memset(var->aliasname, 0, sizeof var->aliasname);
          std::memcpy(var->aliasname, name.data(), name.size());
          var->aliasname_length = static_cast<int16_t>(name.size());
        } else {
          // A marker with a name of its own, or a parameter without one: here the parameter takes
          // the marker's name.
          p->SetName(marker);
        }
      }
    } else if (inputs > columns) {
      // A name given twice serves one marker.
      for (int32_t i = params_->Count() - 1; i >= 1; --i) {
        for (int32_t j = 0; j < i; ++j) {
          if (AnsiSameText(params_->Items(j)->Name(), params_->Items(i)->Name())) {
            params_->Delete(i);
            break;
          }
        }
      }
    }
  } catch (...) {
    // The update is ended before the exception goes to InternalHandleException; it is not rethrown
    // here.
    params_->EndUpdate();
    InternalHandleException();
    return;
  }
  params_->EndUpdate();
}

namespace {

// Tries the parameter's name, then the generated name "PRM__" with the index, then the position.
// The position is used only when the row has that many columns.
TIB_Column* LookUpParamColumn(TIB_Row* Row, const AnsiString& Name, int32_t Index) {
  TIB_Column* col = nullptr;
  if (!Row->FindColumn(Name, col) && !Row->FindColumn("PRM__" + IntToStr(Index), col) &&
      Index < Row->ColumnCount())
    col = Row->GetColumn(Index);
  return col;
}

// No two columns of the row answer to one name (alias or field name, in any case; an
// empty name answers to none): the column a name finds does not depend on which column
// was found before.
bool RowNamesUnique(TIB_Row* Row) {
  // Aliases and field names are collected apart, because a column whose alias equals its own field
  // name is no clash.
  std::unordered_set<AnsiString> aliases, fields;
  for (int32_t i = 0; i < Row->ColumnCount(); ++i) {
    const TIB_Column* c = Row->GetColumn(i);
    const AnsiString alias = c->GetAliasName(), field = c->GetFieldName();
    if (!alias.empty() && !aliases.insert(AnsiUpperCase(alias)).second) return false;
    if (!field.empty() && !fields.insert(AnsiUpperCase(field)).second) return false;
  }
  return true;
}

}  // namespace

// Writes the bound input values of Source into the statement's parameter row, finding each column
// through the memo where it holds and by look-up otherwise. When Source is not the dataset's own
// list, the values are also copied into the own parameter of that column.
void TREZDataset::AssignParams(TParams& Source) {
  if (!Prepared()) Prepare();
  // Counts running assignments in assigning_params_; the destructor lowers the count even when an
  // assignment throws.
  struct Depth {
    int32_t& n;
    explicit Depth(int32_t& N) : n(N) { ++n; }
    ~Depth() { --n; }
  } depth(assigning_params_);
  TIB_Row* row = internal_->Params();
  // The memo of parameter columns is checked in full at the first parameter that needs
  // it; for the others of the list only the row's layout is compared (an assignment's
  // handler that lays the row out again brings the full check back).
  bool memo_holds = false;
  const TParamColumnMemo& m = param_columns_;
  for (int32_t i = 0; i < Source.Count(); ++i) {
    TParam* p = Source.Items(i);
    const TParamType type = p->ParamType();
    // Output and result parameters supply nothing to the statement.
    if (type != ptInput && type != ptInputOutput && type != ptUnknown) continue;
    if (!memo_holds || m.Layout != internal_->LayoutGeneration() || m.RowColumns != row->ColumnCount() ||
        m.Source != &Source || m.Names.size() != static_cast<size_t>(Source.Count())) {
      memo_holds = ParamColumnMemoHolds(Source, row);
    }
    TIB_Column* col;
    if (!memo_holds) {
      col = LookUpParamColumn(row, p->Name(), i);
    } else {
      // The memo's answer for an unchanged name, read with the parameter at hand (the
      // list is not asked for it a second time).
      const size_t k = static_cast<size_t>(i);
      // The stored name is compared exactly, so a parameter renamed since, even just in case, is
      // looked up again.
      col = m.Known[k] && m.Names[k] == p->Name() ? m.Columns[k] : LearnParamColumn(Source, row, i);
    }
    if (col == nullptr) continue;
    // An unbound parameter leaves its column alone, which lets BindMasterParams fill it from the
    // master.
    if (p->Bound()) REZAssignParamToColumn(p, col);
    if (&Source != params_.get()) {
      // The full name is tried before the alias. Bound is set after the value, so it ends up as in
      // the source.
      TParam* own = params_->FindParam(col->GetFullName());
      if (own == nullptr) own = params_->FindParam(col->GetAliasName());
      if (own != nullptr) {
        own->SetValue(p->Value());
        own->SetBound(p->Bound());
      }
    }
  }
}

// The memo has two layers. Layout, ident stamp, dialect and column count describe the statement's
// row; a change in one of them discards everything. The source list and its length describe the
// caller; a change there just empties the learned columns, and the test for unique names is not
// repeated.
bool TREZDataset::ParamColumnMemoHolds(TParams& Source, TIB_Row* Row) {
  TParamColumnMemo& m = param_columns_;
  const uint64_t ident = internal_->IdentStamp();
  // Without an ident stamp a changed statement could not be told from the old one, so the memo is
  // not used.
  if (ident == 0) return false;
  const int32_t dialect = internal_->SQLDialect();
  if (m.Layout != internal_->LayoutGeneration() || m.Ident != ident || m.Dialect != dialect ||
      m.RowColumns != Row->ColumnCount()) {
    m = TParamColumnMemo();
    m.Layout = internal_->LayoutGeneration();
    m.Ident = ident;
    m.Dialect = dialect;
    m.RowColumns = Row->ColumnCount();
    m.Usable = RowNamesUnique(Row);
  }
  // When two columns share a name the memo stays unused until the layout, ident, dialect or column
  // count changes.
  if (!m.Usable) return false;
  if (m.Source != &Source || m.Names.size() != static_cast<size_t>(Source.Count())) {
    m.Source = &Source;
    m.Names.assign(static_cast<size_t>(Source.Count()), AnsiString());
    m.Columns.assign(static_cast<size_t>(Source.Count()), nullptr);
    m.Known.assign(static_cast<size_t>(Source.Count()), false);
  }
  return true;
}

// Requires arrays already sized for Source, which ParamColumnMemoHolds sees to. A look-up without
// a result is remembered as well, so it is not repeated for the same name.
TIB_Column* TREZDataset::LearnParamColumn(TParams& Source, TIB_Row* Row, int32_t Index) {
  const AnsiString& name = Source.Items(Index)->Name();
  TParamColumnMemo& m = param_columns_;
  const size_t i = static_cast<size_t>(Index);
  TIB_Column* col = LookUpParamColumn(Row, name, Index);
  // A qualified name's answer follows rules of its own: it is looked up every time.
  if (name.find('.') != AnsiString::npos) return col;
  m.Names[i] = name;
  m.Columns[i] = col;
  m.Known[i] = true;
  return col;
}

// Fills the parameter row, first from the dataset's own parameters and then from the master for
// columns still unbound. With Refresh an open dataset is closed and opened again if the row's
// bytes have changed.
void TREZDataset::BindMasterParams(bool Refresh) {
  // The depth stays raised during the Close and Open below, so a call arriving from there returns
  // here and does not nest.
  if (master_binding_depth_ > 0 || !Prepared()) return;
  ++master_binding_depth_;
  TDataSet* master = master_link_->DataSet();
  // A master that is closed or collecting search keys has no current row to link to.
  if (master != nullptr && (!master->Active() || master->State() == dsSetKey)) master = nullptr;
  TIB_Row* row = internal_->Params();
  // The parameter row as it was, to tell whether a refresh must reopen; a plain open needs
  // no copy (a row of wide text parameters makes a long one).
  const AnsiString before = Refresh ? row->GetRowData() : AnsiString();
  try {
    row->BeginUpdate();
    // This must come before the master: a bound parameter marks its column, and
    // AssignParamFromMaster then leaves that column alone.
    if (params_->Count() > 0) AssignParams(*params_);
    for (int32_t i = 0; i < row->ColumnCount(); ++i) {
      TIB_Column* col = row->GetColumn(i);
      // With no master row a bound column is left as it is: the dataset's own rule returns
      // at once, and the table's rule, finding no master, falls back to it. The call is not
      // made (most columns of an executed statement are bound by their parameters).
      if (master == nullptr && col->Bound) continue;
      AssignParamFromMaster(col, master);
    }
    row->EndUpdate(false);
    // Moving to a master record with the same link values leaves the bytes equal and saves the
    // reopening.
    if (Refresh && Active() && row->GetRowData() != before) {
      DisableControls();
      try {
        Close();
        Open();
      } catch (...) {
        EnableControls();
        throw;
      }
      EnableControls();
    }
  } catch (...) {
    --master_binding_depth_;
    throw;
  }
  --master_binding_depth_;
}

// Gives an unbound column its value from the master field of the same name, tried as written and
// then without quotes. Names beginning RBEG_ or REND_ are then filled from the applied range.
void TREZDataset::AssignParamFromMaster(TIB_Column* Column, TDataSet* Master) {
  if (Column->Bound) return;
  if (Master != nullptr) {
    TField* f = Master->FindField(ParamName(Column));
    if (f == nullptr) f = Master->FindField(StripQuotes(ParamName(Column)));
    if (f != nullptr) {
      // An empty master has no row to supply a value, so the parameter becomes null.
      if (!Master->IsEmpty())
        REZAssignFieldToColumn(f, Column);
      else if (!Column->GetIsNull())
        Column->SetIsNull(true);
    }
  } else if (auto* linked = dynamic_cast<TREZDataset*>(master_link_->DataSet())) {
    // A master that is closed (or searching) links to no row: a parameter it would
    // supply is cleared, so the detail shows none of an earlier master row's rows.
    TIB_Column* field = nullptr;
    if (linked->InternalDataset()->Fields()->FindColumn(ParamName(Column), field) && field != nullptr &&
        !Column->GetIsNull())
      Column->SetIsNull(true);
  }
  // Range parameters take the applied range's key values (the key image holds the
  // column's bytes as the field row lays them out).
  const AnsiString name = ParamName(Column);
  const bool begin = AnsiSameText(name.substr(0, 5), "RBEG_");
  if ((begin || AnsiSameText(name.substr(0, 5), "REND_")) && !key_buffers_.empty()) {
    TIB_Column* source = nullptr;
    // The bytes are copied without conversion, so type, length and scale must agree between the
    // field and the parameter. The first five characters of the name are the prefix that
    // SysPrepareSQL put before the field's name.
    if (internal_->Fields()->FindColumn(name.substr(5), source) && source->BaseType() == Column->BaseType() &&
        source->GetSQLLen() == Column->GetSQLLen() && source->GetSQLScale() == Column->GetSQLScale()) {
      const uint8_t* image = KeyBuffer(begin ? 3 : 4) + kKeyHeader;
      // The key image is laid out like the field row, so the column's distance from the start of
      // the row buffer is also its place in the image.
      const ptrdiff_t at = source->NullIndPtr() - internal_->Fields()->RowBuffer();
      // The copy starts at the null indicator and takes its 2 bytes along with the data: 6 bytes
      // for a column of 4.
      const AnsiString bytes(reinterpret_cast<const char*>(image + at),
                             static_cast<size_t>(2 + source->GetBufferDataSize()));
      if (Column->GetColData() != bytes) Column->SetColData(bytes);
    }
  }
  // A value from the master does not bind the parameter: the next record rebinds it.
  Column->Bound = false;
}

// Fills null fields of a new detail row from the master, so that it meets the link condition. The
// detail field is found by reading the WHERE text backwards from the parameter's marker, or else
// by the parameter's own name.
void TREZDataset::InitMasterLinkFields() {
  TDataSet* master = master_link_->DataSet();
  if (master == nullptr || !master->Active() || master->State() == dsSetKey) return;
  TIB_Row* row = internal_->Params();
  const AnsiString where = internal_->SQL()->GetSection(ssWhere);
  for (int32_t i = 0; i < row->ColumnCount(); ++i) {
    TIB_Column* col = row->GetColumn(i);
    TField* m = master->FindField(ParamName(col));
    if (m == nullptr) continue;
    TField* detail = nullptr;
    const AnsiString marker = AnsiString(1, internal_->ParamChar()) + ParamName(col);
    // The marker of this parameter, not of a longer name that begins with it (":ID" is
    // not the start of ":ID_PARTNER").
    const AnsiString upper_where = AnsiUpperCase(where);
    // A position found in the upper-case text is used in the original one, so changing the case
    // must not change the length.
    const AnsiString upper_marker = AnsiUpperCase(marker);
    size_t at = upper_where.find(upper_marker);
    while (at != AnsiString::npos && at + marker.size() < where.size() &&
           IsParamNameChar(where[at + marker.size()]))
      at = upper_where.find(upper_marker, at + 1);
    if (at != AnsiString::npos) {
      // In "C.CUST_ID = :ID" this steps back over the blanks and the equals sign to the end of
      // C.CUST_ID. The next loop stops at the blank, bracket or line break before it, and the part
      // after the last dot, CUST_ID, names the field.
      size_t e = at;
      while (e > 0 && (where[e - 1] == ' ' || where[e - 1] == '=')) --e;
      size_t b = e;
      while (b > 0 && where[b - 1] != ' ' && where[b - 1] != '(' && where[b - 1] != '\n' && where[b - 1] != '\r') --b;
      AnsiString name = where.substr(b, e - b);
      const size_t dot = name.rfind('.');
      if (dot != AnsiString::npos) name = name.substr(dot + 1);
      detail = FindField(StripQuotes(name));
    }
    if (detail == nullptr) detail = FindField(ParamName(col));
    // A field that already has a value keeps it.
    if (detail == nullptr || !detail->IsNull()) continue;
    if (m->DataType() == ftLargeint)
      detail->SetAsString(m->AsString());
    else
      detail->SetAsVariant(m->AsVariant());
  }
}

// Copies output values into the output and input-output parameters: from the dataset's fields
// while it is open, otherwise from the statement's field row. A name found in neither place, or a
// null column, gives Null.
void TREZDataset::FetchOutputParams() {
  if (!executing_ && GetStatementType() != isc_info_sql_stmt_exec_procedure) return;
  // The output values of a singleton execute are in the statement's field row, which
  // holds them before the statement counts as active.
  TIB_Row* out = internal_->TIB_Statement::Fields();
  const uint8_t state = out->RowState();
  const bool singleton = !Active() && internal_->OutputRowPresent() && state == rsEmpty;
  // For the time of the reading an empty row that does hold output values is marked loaded.
  // Restore sets it back to empty on every way out, exceptions included.
  if (singleton) out->SetRowState(rsLoaded);
  struct Restore {
    TIB_Row* row;
    bool on;
    ~Restore() {
      if (on) row->SetRowState(rsEmpty);
    }
  } restore{out, singleton};
  for (int32_t i = 0; i < params_->Count(); ++i) {
    TParam* p = params_->Items(i);
    if (p->ParamType() != ptOutput && p->ParamType() != ptInputOutput) continue;
    // Fetching a result must not alter whether the parameter counts as bound, so the flag is put
    // back after SetValue.
    const bool bound = p->Bound();
    if (Active()) {
      TField* f = FindField(p->Name());
      p->SetValue(f != nullptr ? f->AsVariant() : Null());
    } else {
      TIB_Column* c = nullptr;
      out->FindColumn(p->Name(), c);
      p->SetValue(c != nullptr && !c->GetIsNull() ? c->GetAsVariant() : Null());
    }
    p->SetBound(bound);
  }
}

// The range predicates of the applied range (of the range being edited while it is).
void TREZDataset::SysPrepareSQL() {
  if (key_buffers_.empty()) return;
  uint8_t* start = KeyBuffer(range_editing_ ? 1 : 3);
  uint8_t* end = KeyBuffer(range_editing_ ? 2 : 4);
  auto add = [&](uint8_t* key, const char* inclusive, const char* exclusive, const char* prefix) {
    const KeyHeader* h = KeyHead(key);
    // An end of the range that was not filled in adds no condition, which leaves the range open on
    // that side.
    if (h->Modified == 0) return;
    for (int32_t i = 0; i < h->FieldCount && i < GetIndexFieldCount(); ++i) {
      TIB_Column* c = nullptr;
      if (!internal_->Fields()->FindColumn(index_fields_[static_cast<size_t>(i)], c)) break;
      const AnsiString name = !c->GetFieldName().empty() ? c->GetFieldName() : c->GetAliasName();
      // For an index field NO the start of an inclusive range adds "NO >= ?RBEG_NO", and an
      // exclusive one uses ">". AssignParamFromMaster later finds the field by the name after the
      // prefix, and REZMergeParams keeps such names out of the parameter list.
      internal_->WhereCriteria()->Add(name + (h->Exclusive ? exclusive : inclusive) + "?" + prefix +
                                      c->GetBDEFieldName());
    }
  };
  add(start, " >= ", " > ", "RBEG_");
  add(end, " <= ", " < ", "REND_");
}

void TREZDataset::SQLChanged(TObject* List) {
  // Changes of string lists other than the SQL text do not concern the parameters.
  if (List != internal_->SQL()) return;
  params_synced_ = false;
  if (param_check_ && !internal_->Preparing()) {
    // Makes RefreshParams read the new text although the statement may still be prepared with the
    // old one. The flag must fall again on failure, or later calls would go on ignoring the
    // server's text.
    sql_changing_ = true;
    try {
      RefreshParams();
    } catch (...) {
      sql_changing_ = false;
      throw;
    }
    sql_changing_ = false;
    if (!ComponentState().Contains(csLoading) && !ComponentState().Contains(csReading))
      DataEvent(dePropertyChange, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Master link

TDataSet* TREZQueryDataLink::GetDetailDataSet() { return detail_; }

void TREZQueryDataLink::ActiveChanged() {
  // Asks for a refresh, but the dataset is reopened only if the parameter row really changes.
  if (detail_->Active()) detail_->BindMasterParams(true);
}

void TREZQueryDataLink::RecordChanged(TField* Field) {
  if (!detail_->Active() || DataSet() == nullptr) return;
  TIB_Row* row = detail_->InternalDataset()->Params();
  // A change to one field matters only if a parameter has its name and a different value. A null
  // Field stands for a change of the whole record, and the loop below then compares the columns.
  if (Field != nullptr) {
    TIB_Column* col = nullptr;
    if (row->FindColumn(Field->FieldName(), col) && col->GetAsString() != Field->AsString())
      detail_->BindMasterParams(true);
    return;
  }
  for (int32_t i = 0; i < row->ColumnCount(); ++i) {
    TIB_Column* col = row->GetColumn(i);
    TField* f = DataSet()->FindField(ParamName(col));
    if (f != nullptr && f->AsString() != col->GetAsString()) {
      // One call rebinds the whole row, so the first difference is enough.
      detail_->BindMasterParams(true);
      break;
    }
  }
}

void TREZQueryDataLink::CheckBrowseMode() {
  // While the master is inserting, the detail's pending edit is left as it is.
  if (DataSet() != nullptr && DataSet()->State() != dsInsert && detail_->Active())
    detail_->CheckBrowseMode();
}

// ---------------------------------------------------------------------------------------------
// Queries

void TREZQuery::SetSQL(const TStrings* Value) { internal_->SQL()->SetText(Value != nullptr ? Value->Text() : AnsiString()); }

// ---------------------------------------------------------------------------------------------
// Tables

AnsiString REZOrderingItems(const std::vector<AnsiString>& Fields, bool& FirstDescending) {
  // Builds one ordering item with two directions, split by ";". Fields A and B DESC give "TABLE
  // ORDER=A, B DESC;A DESC, B". With A DESC and B DESC the ascending list still comes first, "A,
  // B;A DESC, B DESC", and FirstDescending tells the caller to choose the second.
  AnsiString a = "TABLE ORDER=", b = ";";
  FirstDescending = false;
  for (size_t i = 0; i < Fields.size(); ++i) {
    AnsiString f = Trim(Fields[i]);
    bool desc = false;
    // More than 5 characters are required, so that a name remains in front of " DESC".
    if (f.size() > 5 && AnsiSameText(f.substr(f.size() - 5), " DESC")) {
      f = TrimRight(f.substr(0, f.size() - 5));
      desc = true;
    }
    if (i == 0) FirstDescending = desc;
    if (i > 0) {
      a += ", ";
      b += ", ";
    }
    if (desc && !FirstDescending) {
      a += f + " DESC";
      b += f;
    } else if (desc) {
      a += f;
      b += f + " DESC";
    } else {
      a += f;
      b += f + " DESC";
    }
  }
  return a + b;
}

TREZBaseTable::TREZBaseTable(TComponent* Owner)
    : TREZDataset(Owner), master_fields_(std::make_unique<TIB_StringList>()) {
  SetRequestLive(true);
}

TREZBaseTable::~TREZBaseTable() = default;

void TREZBaseTable::DefineProperties(TFiler* Filer) {
  TREZDataset::DefineProperties(Filer);
  // Reads the stored value and drops it, so that a form containing the property still loads.
  // Without a writer and with false as the last argument it is not saved again.
  Filer->DefineProperty("Exclusive", [](TReader& Reader) { Reader.ReadBoolean(); }, nullptr, false);
}

// Works on a closed dataset and rebuilds the SELECT and FROM parts for the new table. While
// building_sql_ is set, TREZBaseTable::SQLChanged does not derive the table from the half-changed
// text, which could clear table_name_.
void TREZBaseTable::SetTableName(const AnsiString& Value) {
  CheckInactive();
  Unprepare();
  internal_->CheckConnection(false);
  table_name_ = Trim(Value);
  building_sql_ = true;
  try {
    if (Trim(internal_->SQL()->Text()).empty()) {
      internal_->SQL()->SetText("SELECT ALL " + table_name_ + ".*\r\nFROM " + table_name_);
    } else {
      // An existing statement has just these two sections replaced, so the others, such as its
      // WHERE, survive.
      internal_->GetSQLSection(ssSelect)->SetText("SELECT ALL " + table_name_ + ".*");
      internal_->GetSQLSection(ssFrom)->SetText("FROM " + table_name_);
    }
  } catch (...) {
    building_sql_ = false;
    throw;
  }
  building_sql_ = false;
  internal_->SetKeyRelation(table_name_);
  index_defs_->SetUpdated(false);
}

// The list is kept for the relation named in keys_for_ and read again when the key relation
// changes. The result refers to the member itself, so a later call for another relation alters it.
const std::vector<AnsiString>& TREZDataset::PrimaryKeyFields() {
  const AnsiString rel = AnsiUpperCase(internal_->KeyRelation());
  if (rel == keys_for_ || rel.empty()) return key_fields_;
  key_fields_.clear();
  TIB_Connection* c = internal_->IB_Connection();
  if (c == nullptr || !c->Connected() || c->SchemaCache() == nullptr) return key_fields_;
  // Recorded only once the schema cache is at hand, so a relation asked for without a connection
  // is not taken as known.
  keys_for_ = rel;
  TStringList keys;
  c->SchemaCache()->GetTableKeys(internal_->KeyRelation(), &keys);
  for (int32_t i = 0; i < keys.Count(); ++i) {
    AnsiString k = keys.Strings(i);
    const size_t dot = k.rfind('.');
    // A qualified entry such as T.ID is reduced to ID.
    if (dot != AnsiString::npos) k = k.substr(dot + 1);
    key_fields_.push_back(Trim(k));
  }
  return key_fields_;
}

// Chooses the ordering fields from the index field names, else the named index, else the primary
// key. From them it sets the ordering, then adds the master conditions and leaves the range
// conditions to the base class.
void TREZBaseTable::SysPrepareSQL() {
  if (!table_name_.empty()) internal_->SetKeyRelation(table_name_);
  // A statement other than a SELECT (an INSERT run through ExecSQL) is left as it is.
  if (internal_->KeyRelation().empty() || internal_->SQL()->GetSection(ssSelect).empty()) return;
  std::vector<AnsiString> fields;
  bool index_desc = false;
  if (!index_field_names_.empty()) {
    fields = SplitToStrings(index_field_names_);
  } else if (!index_name_.empty()) {
    TIB_StringList* list = nullptr;
    const int32_t at = FindIndexEntry(index_name_, list);
    // FindIndexEntry also answers -1 without a connection or schema cache, so this error can
    // appear for an index that exists.
    if (at < 0) throw EIB_Error("Index: " + index_name_ + " not found");
    AnsiString rel, segs;
    list->GetItemAttributeValue(at, "REL", rel);
    if (!AnsiSameText(StripQuotes(rel), StripQuotes(internal_->KeyRelation())))
      throw EIB_Error("Index: " + index_name_ + " is on the wrong table");
    list->GetItemAttributeValue(at, "SEGS", segs);
    fields = SplitToStrings(segs);
    index_desc = list->HasItemAttribute(at, "DESC");
  } else {
    fields = PrimaryKeyFields();
  }
  for (AnsiString& f : fields) f = Trim(f);
  index_fields_.clear();
  for (const AnsiString& f : fields) {
    AnsiString n = f;
    // index_fields_ holds bare names for looking up columns, while fields keeps " DESC" for
    // building the order.
    if (n.size() > 5 && AnsiSameText(n.substr(n.size() - 5), " DESC")) n = TrimRight(n.substr(0, n.size() - 5));
    index_fields_.push_back(n);
  }
  // With nothing to order by, the settings of an earlier index must not remain.
  if (fields.empty()) {
    ordering_items_.clear();
    ordering_item_no_ = 0;
    internal_->SetOrderingItemNo(0);
    internal_->OrderingItems()->Clear();
    internal_->OrderingLinks()->Clear();
  } else {
    bool first_desc = false;
    ordering_items_ = REZOrderingItems(fields, first_desc);
    // The negative number selects the descending half of the item. An index marked DESC needs it
    // too, since its segment names need not carry the word.
    ordering_item_no_ = first_desc || index_desc ? -1 : 1;
    AnsiString first = fields[0];
    if (first.size() > 5 && AnsiSameText(first.substr(first.size() - 5), " DESC"))
      first = TrimRight(first.substr(0, first.size() - 5));
    // Text ends its single line with a line break, which is added here for the comparison; without
    // it the two would always differ and the list would be set again at each prepare.
    if (internal_->OrderingItems()->Text() != ordering_items_ + "\r\n")
      internal_->OrderingItems()->SetText(ordering_items_);
    // The first ordering field links to item 1, as in "ID=ITEM=1". POS=0 is added when keys are
    // known, refinement is allowed, not everything is fetched at once, there is no master source
    // and the field is indexed in both directions.
    AnsiString link = first + "=ITEM=1";
    const bool has_keys = internal_->KeyLinks()->Count() > 0 || !PrimaryKeyFields().empty();
    if (has_keys && allow_horizontal_refinement_ && !AutoFetchAll() && DataSource() == nullptr &&
        BothWayIndexes(first))
      link += ";POS=0";
    if (internal_->OrderingLinks()->Text() != link + "\r\n") internal_->OrderingLinks()->SetText(link);
    internal_->SetOrderingItemNo(ordering_item_no_);
  }
  // Master fields become conditions bound from the master.
  if (DataSource() != nullptr) {
    for (int32_t i = 0; i < master_fields_->Count(); ++i) {
      const AnsiString line = Trim(master_fields_->Strings(i));
      AnsiString detail, master;
      // "CUST_ID=ID" adds "CUST_ID = ?ID". A bare "ID" is paired with the ordering field at the
      // same position, so with CUST_ID DESC in first place it gives the same condition.
      const size_t eq = line.find('=');
      if (eq != AnsiString::npos) {
        detail = Trim(line.substr(0, eq));
        master = Trim(line.substr(eq + 1));
      } else {
        master = line;
        detail = i < static_cast<int32_t>(fields.size()) ? fields[static_cast<size_t>(i)] : master;
        if (detail.size() > 5 && AnsiSameText(detail.substr(detail.size() - 5), " DESC"))
          detail = TrimRight(detail.substr(0, detail.size() - 5));
      }
      internal_->WhereCriteria()->Add(detail + " = ?" + master);
    }
  }
  // Must come last, because the range conditions use the index_fields_ filled above.
  TREZDataset::SysPrepareSQL();
}

// True when the table has an ascending and a descending index that both begin with Field. The two
// may be different indexes, and further segments do not matter.
bool TREZBaseTable::BothWayIndexes(const AnsiString& Field) {
  TIB_StringList* list = nullptr;
  // Called for the list alone; the returned position is not used.
  FindIndexEntry(AnsiString(), list);
  if (list == nullptr) return false;
  const AnsiString field = AnsiUpperCase(StripQuotes(Trim(Field)));
  bool ascending = false, descending = false;
  for (int32_t i = 0; i < list->Count(); ++i) {
    AnsiString rel, segs;
    list->GetItemAttributeValue(i, "REL", rel);
    if (!AnsiSameText(StripQuotes(rel), StripQuotes(internal_->KeyRelation()))) continue;
    list->GetItemAttributeValue(i, "SEGS", segs);
    segs = AnsiUpperCase(Trim(segs));
    // For field ID the segments "ID,NAME" match because a delimiter follows, while "IDX" does not.
    // Quoted segments fail the plain comparison, so the first one is cut at the comma and
    // unquoted.
    if (segs.rfind(field, 0) != 0) {
      // The segments may be quoted.
      segs = StripQuotes(segs.substr(0, segs.find(',')));
      if (segs != field) continue;
    } else if (segs.size() > field.size() && !IsTokenDelimiter(segs[field.size()])) {
      continue;
    }
    (list->HasItemAttribute(i, "DESC") ? descending : ascending) = true;
  }
  return ascending && descending;
}

void TREZBaseTable::SetAllowHorizontalRefinement(bool Value) {
  if (Value == allow_horizontal_refinement_) return;
  allow_horizontal_refinement_ = Value;
  // The ordering link depends on this setting, so the statement must be built again.
  if (Prepared()) internal_->InvalidateSQL();
}

void TREZBaseTable::SQLChanged(TObject* List) {
  TREZDataset::SQLChanged(List);
  if (List != internal_->SQL() || building_sql_ || internal_->Preparing()) return;
  const AnsiString from = internal_->SQL()->GetSection(ssFrom);
  // Skips the five characters of "FROM " and takes the first word: "FROM CUST C" gives CUST.
  AnsiString rel = Trim(from.size() > 5 ? from.substr(5) : AnsiString());
  const size_t blank = rel.find_first_of(" \t\r\n,");
  if (blank != AnsiString::npos) rel = rel.substr(0, blank);
  internal_->SetKeyRelation(rel);
  // SysPrepareSQL would otherwise set the key relation back to the former table.
  if (!AnsiSameText(rel, table_name_)) table_name_.clear();
  index_defs_->SetUpdated(false);
}

// Change must do no more than set index_name_ and index_field_names_, because those two are what
// is restored on failure. After that the old order is reinstated, ReopenAfterRefusedChange is
// called with the saved bookmark and the exception goes on to the caller.
void TREZBaseTable::ApplyIndexChange(const std::function<void()>& Change) {
  const AnsiString old_names = index_field_names_;
  const AnsiString old_index = index_name_;
  // Taken before Change, while the dataset still stands on its row in the old order.
  const AnsiString bookmark = Active() ? AnsiString(GetBookmarkStr()) : AnsiString();
  try {
    Change();
    if (Prepared()) {
      internal_->InvalidateSQL();
      if (Active()) {
        // Read again in the new order, staying on the current row.
        CheckBrowseMode();
        UpdateCursorPos();
        // The range was set for the fields of the previous index, so it is dropped before the rows
        // are read in the new order.
        ResetRange();
        InternalRefresh();
        Resync({});
      } else {
        Prepare();
      }
    }
  } catch (...) {
    index_field_names_ = old_names;
    index_name_ = old_index;
    if (Prepared()) internal_->InvalidateSQL();
    ReopenAfterRefusedChange(bookmark);
    throw;
  }
}

void TREZBaseTable::SetIndexFieldNames(const AnsiString& Value) {
  AnsiString joined;
  for (const AnsiString& f : SplitToStrings(Value)) {
    // Blanks and empty entries are removed before the comparison, so " A ; ;B" equals "A;B" and
    // causes no new read.
    const AnsiString t = Trim(f);
    if (t.empty()) continue;
    joined += (joined.empty() ? "" : ";") + t;
  }
  if (joined == index_field_names_) return;
  ApplyIndexChange([&] {
    // Index name and index field names exclude each other: setting one clears the other.
    index_name_.clear();
    index_field_names_ = joined;
  });
}

void TREZBaseTable::SetIndexName(const AnsiString& Value) {
  const AnsiString name = Trim(Value);
  if (name == index_name_) return;
  const AnsiString old_name = index_name_;
  try {
    ApplyIndexChange([&] {
      index_field_names_.clear();
      index_name_ = name;
    });
  } catch (...) {
    index_name_ = old_name;
    throw;
  }
}

// List is set even when the name is not found, which BothWayIndexes relies on; it is null when
// there is no connection, cache or list. It belongs to the schema cache and must not be deleted.
int32_t TREZBaseTable::FindIndexEntry(const AnsiString& Name, TIB_StringList*& List) {
  List = nullptr;
  TIB_Connection* c = internal_->IB_Connection();
  if (c == nullptr || !c->Connected() || c->SchemaCache() == nullptr) return -1;
  List = c->SchemaCache()->IndexDefs();
  if (List == nullptr) return -1;
  for (int32_t i = 0; i < List->Count(); ++i)
    if (AnsiSameText(StripQuotes(List->GetItemName(i)), StripQuotes(Name))) return i;
  return -1;
}

void TREZDataset::UpdateIndexDefs() {
  // Returns without marking the definitions as updated, so they are still read once loading is
  // over.
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csReading)) return;
  TIB_Connection* c = internal_->IB_Connection();
  if (c == nullptr) throw Exception("IB_Connection must be assigned");
  FieldDefs().Update();
  index_defs_->Clear();
  if (c->Connected() && c->SchemaCache() != nullptr) {
    TIB_StringList* list = c->SchemaCache()->IndexDefs();
    // The key relation may be an alias of the statement, whereas the schema lists tables. A name
    // that resolves to nothing is used as it is.
    AnsiString rel = internal_->GetRelationByAlias(internal_->KeyRelation());
    if (rel.empty()) rel = internal_->KeyRelation();
    for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
      AnsiString r, segs;
      list->GetItemAttributeValue(i, "REL", r);
      if (!AnsiSameText(StripQuotes(r), StripQuotes(rel))) continue;
      TIndexOptions options;
      // A primary key is also reported as unique, so a search for unique indexes finds it.
      if (list->HasItemAttribute(i, "PK")) options = options + TIndexOptions{ixPrimary, ixUnique};
      if (list->HasItemAttribute(i, "UN")) options.Include(ixUnique);
      const bool desc = list->HasItemAttribute(i, "DESC");
      if (desc) options.Include(ixDescending);
      list->GetItemAttributeValue(i, "SEGS", segs);
      AnsiString fields;
      // Rewrites the segments as the framework's list: quotes and outer blanks go, and ";"
      // separates the names.
      for (const AnsiString& f : SplitToStrings(segs)) fields += (fields.empty() ? "" : ";") + StripQuotes(Trim(f));
      TIndexDef* def = index_defs_->Add(StripQuotes(list->GetItemName(i)), fields, options);
      if (desc) def->SetDescFields(fields);
    }
  }
  index_defs_->SetUpdated(true);
}

// Valid only while a search key or range is being edited. SysPrepareSQL reads the flag and then
// writes ">" for ">=" or "<" for "<=".
void TREZBaseTable::SetKeyExclusive(bool Value) {
  if (State() != dsSetKey || current_key_ == nullptr) DatabaseError(dbmsg::NotEditing(), this);
  KeyHead(current_key_)->Exclusive = Value ? 1 : 0;
}

void TREZBaseTable::ApplyRange() { ApplyKeyRange(); }

void TREZBaseTable::CancelRange() {
  CheckBrowseMode();
  // The dataset is reopened only when ResetRange reports a change. closing_for_range_ marks this
  // Close and Open as belonging to the range and is cleared on failure too.
  if (ResetRange() && Active()) {
    closing_for_range_ = true;
    try {
      Close();
      Open();
    } catch (...) {
      closing_for_range_ = false;
      throw;
    }
    closing_for_range_ = false;
  }
}

AnsiString TREZBaseTable::MasterFields() const {
  AnsiString s;
  for (int32_t i = 0; i < master_fields_->Count(); ++i) s += (i > 0 ? ";" : "") + master_fields_->Strings(i);
  return s;
}

void TREZBaseTable::SetMasterFields(const AnsiString& Value) {
  if (Trim(Value) == Trim(MasterFields())) return;
  // With a master attached the conditions are part of the open statement, so the dataset must be
  // closed first.
  if (DataSource() != nullptr) CheckInactive();
  master_fields_->Clear();
  for (const AnsiString& f : SplitToStrings(Value))
    if (!Trim(f).empty()) master_fields_->Add(Trim(f));
  internal_->InvalidateSQL();
}

void TREZBaseTable::SetMasterSource(TDataSource* Value) {
  if (Value == DataSource()) return;
  const bool was_active = Active();
  // Closed before the source changes, because SysPrepareSQL adds the master conditions only when a
  // source is set. The statement is then built again, and the dataset opened if it was open
  // before.
  Close();
  SetDataSource(Value);
  internal_->InvalidateSQL();
  if (was_active) Open();
}

void TREZBaseTable::AssignParamFromMaster(TIB_Column* Column, TDataSet* Master) {
  if (Master != nullptr) {
    const AnsiString name = ParamName(Column);
    for (int32_t i = 0; i < master_fields_->Count(); ++i) {
      const AnsiString line = master_fields_->Strings(i);
      const size_t eq = line.find('=');
      // The marker built in SysPrepareSQL carries the master's field name, so the part after "="
      // is compared: "CUST_ID=ID" serves the parameter ID. Parameters without such an entry follow
      // the base class's rule.
      const AnsiString m = Trim(eq == AnsiString::npos ? line : line.substr(eq + 1));
      if (!AnsiSameText(m, name)) continue;
      if (TField* f = Master->FindField(m)) {
        REZAssignFieldToColumn(f, Column);
        return;
      }
    }
  }
  TREZDataset::AssignParamFromMaster(Column, Master);
}

// Uses the list of master fields where the base class reads the WHERE text. Pairs whose master or
// detail field is not found are passed over.
void TREZBaseTable::InitMasterLinkFields() {
  TDataSet* master = master_link_->DataSet();
  if (master == nullptr || !master->Active() || master->State() == dsSetKey) return;
  for (int32_t i = 0; i < master_fields_->Count(); ++i) {
    const AnsiString line = master_fields_->Strings(i);
    const size_t eq = line.find('=');
    const AnsiString m = Trim(eq == AnsiString::npos ? line : line.substr(eq + 1));
    // A bare master name links the index field the table's condition pairs it with (its
    // name without " DESC"), so that the new row belongs to the rows shown.
    AnsiString d = eq != AnsiString::npos                            ? Trim(line.substr(0, eq))
                   : i < static_cast<int32_t>(index_fields_.size()) ? index_fields_[static_cast<size_t>(i)]
                                                                    : m;
    TField* mf = master->FindField(m);
    // A qualified name such as C.ID that is not found whole is tried as ID; the detail name is
    // treated the same way.
    if (mf == nullptr && m.find('.') != AnsiString::npos) mf = master->FindField(m.substr(m.rfind('.') + 1));
    TField* df = FindField(d);
    if (df == nullptr && d.find('.') != AnsiString::npos) df = FindField(d.substr(d.rfind('.') + 1));
    if (mf != nullptr && df != nullptr && df->IsNull()) df->AssignValue(mf);
  }
}

}  // namespace pelvar
