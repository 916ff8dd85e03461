// The adapter dataset: open and close, record buffers, navigation, bookmarks, editing,
// field values.
#include "dbadapters/REZDataset.h"

#include <algorithm>
#include <cstring>

#include "dbclient/IB_Constants.h"
#include "dbclient/IB_Header.h"
#include "dbclient/IB_Utils.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/filer.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {
// Adapts an internal dataset with its own buffered rows to the framework's TDataSet contract. Two
// positions are kept apart: current_ is the row number the framework's record reads work from,
// while the internal dataset has both a buffer row, moved freely for reading, and a live row, on
// which edits run. GetRecord copies a row's bytes into a record buffer and stamps its number and
// node behind them; field reads use that copy, or the live row's bytes when the stamp matches it.
// Statements must be prepared before opening, and opening sets the buffer sizes that allocation
// relies on. Searches, filters and key ranges may reopen the internal dataset, after which
// current_ is taken from it again and the record buffers are resynced.
bool IsBcd(const TField* f) { return f->DataType() == ftBCD; }
// Bytes a calculated field's value takes behind its flag byte. A BCD value is held as an 8-byte
// Currency, so its own DataSize is not the right count here; reads and writes of calculated fields
// must both use this size.
int32_t CalcValueSize(const TField* f) { return IsBcd(f) ? 8 : f->DataSize(); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

TREZDataset::TREZDataset(TComponent* Owner) : TDataSet(Owner) {
  index_defs_ = std::make_unique<TIndexDefs>(this);
  params_ = std::make_unique<TParams>(this);
  master_link_ = std::make_unique<TREZQueryDataLink>(this);
  // A call made inside a constructor runs this class's version even if a subclass overrides it.
  // Later methods use internal_ without a null check, so it has to exist when the constructor
  // ends.
  internal_ = CreateInternalDataset();
}

// The internal dataset is made by the first call that needs it: a subclass's
// CreateInternalDataset is not reachable from the base constructor.
std::unique_ptr<TREZInternalDataset> TREZDataset::CreateInternalDataset() {
  return std::make_unique<TREZInternalDataset>(this);
}

void TREZDataset::DefinePublished(TPublishedProperties& Props) {
  TDataSet::DefinePublished(Props);
  Props.String("SessionName", session_name_);
}

// Each step has its own try block, because an exception leaving a destructor ends the program and
// a failed Close must not keep Unprepare or the unlinking of the master from running. The internal
// dataset goes last, since closing, unpreparing and the fields still use it.
TREZDataset::~TREZDataset() {
  try {
    Close();
  } catch (...) {
  }
  try {
    if (internal_) internal_->Unprepare();
  } catch (...) {
  }
  try {
    SetDataSource(nullptr);
  } catch (...) {
  }
  SetUpdateObject(nullptr);
  // Fields go before the internal dataset they read.
  DropKeptFields();
  DestroyFields();
  internal_.reset();
}

// A Prepared value read from a form is only remembered by SetPrepared while the component loads.
// The statement is prepared here, once the base class has finished loading and the other
// properties are in place.
void TREZDataset::Loaded() {
  TDataSet::Loaded();
  internal_->SetName("REZqr" + Name());
  if (prepared_on_load_) {
    prepared_on_load_ = false;
    Prepare();
  }
}

// update_object_ is a plain pointer to a component owned elsewhere, so it is cleared when that
// component is removed; otherwise GetCanModify and others would go on seeing an object that no
// longer exists.
void TREZDataset::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == update_object_) update_object_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Statement

void TREZDataset::Prepare() { internal_->Prepare(); }

// The dataset is closed first because an open cursor and its record buffers depend on the prepared
// statement.
void TREZDataset::Unprepare() {
  if (Active()) Close();
  internal_->Unprepare();
}

bool TREZDataset::Prepared() const { return internal_->Prepared(); }

// During loading the value is stored for Loaded to act on, as the statement and connection may not
// have been read yet. Afterwards the change takes effect at once, and setting false also closes an
// open dataset through Unprepare.
void TREZDataset::SetPrepared(bool Value) {
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csReading)) {
    prepared_on_load_ = Value;
    return;
  }
  if (Value)
    Prepare();
  else
    Unprepare();
}

// Runs the statement, or opens the dataset when the statement turns out to be a select. An
// unprepared statement is prepared; a prepared one only has its parameters refreshed if they are
// out of step. The dataset must be inactive on entry.
void TREZDataset::ExecSQL() {
  CheckInactive();
  executing_ = true;
  try {
    if (!Prepared())
      Prepare();
    else if (!params_synced_)
      RefreshParams();
    // Checked after the parameters are refreshed: if the text prepared on the server is no longer
    // the current one, the statement has to be prepared again before its type is asked for and
    // before it runs.
    if (!internal_->ServerSQLCurrent()) Prepare();
    if (internal_->IsSelectStatement()) {
      Open();
    } else {
      BindMasterParams(false);
      internal_->Execute();
    }
  } catch (...) {
    executing_ = false;
    throw;
  }
}

void TREZDataset::OpenAndFetchAll() {
  Prepare();
  Open();
  internal_->FetchAll();
}

// Parameters are known only after preparing, so an unprepared statement is prepared first. The
// call can therefore reach the server and raise its errors.
TParam* TREZDataset::ParamByName(const AnsiString& Name) {
  if (!Prepared()) Prepare();
  return params_->ParamByName(Name);
}

int32_t TREZDataset::GetRowsAffected() { return internal_->GetRowsAffected(); }
int32_t TREZDataset::GetStatementType() { return internal_->GetStatementType(); }

void TREZDataset::SetIB_Connection(TIB_Connection* Value) { internal_->SetIB_Connection(Value); }
void TREZDataset::SetIB_Transaction(TIB_Transaction* Value) { internal_->SetIB_Transaction(Value); }

void TREZDataset::SetAutoFetchAll(bool Value) {
  auto_fetch_all_ = Value;
  if (Value && Active()) internal_->FetchAll();
}

void TREZDataset::SetReadOnly(bool Value) {
  read_only_ = Value;
  internal_->SetReadOnly(Value);
}

// The setting changes what IsSequenced and RecordCount answer, so attached controls are told to
// lay themselves out again.
void TREZDataset::SetRecordCountAccurate(bool Value) {
  if (record_count_accurate_ == Value) return;
  record_count_accurate_ = Value;
  DataEvent(deLayoutChange, 0);
}

// Changing the mode unprepares the statement, which also closes an open dataset; the caller has to
// open it again. Setting the value it already has leaves everything as it is.
void TREZDataset::SetUnidirectional(bool Value) {
  if (Value == Unidirectional()) return;
  Unprepare();
  internal_->SetUnidirectional(Value);
}

void TREZDataset::SetDataSource(TDataSource* Value) {
  if (Value == master_link_->DataSource()) return;
  // A master whose own masters lead back here would be a circle.
  int32_t guard = 0;
  // Follows the chain of masters from the new source upward and refuses it when the chain returns
  // to this dataset. The guard stops the walk after 1000 steps, so a circle among the other
  // datasets that does not include this one cannot loop forever.
  for (TDataSource* s = Value; s != nullptr && guard++ < 1000;) {
    TDataSet* ds = s->DataSet();
    if (ds == nullptr) break;
    if (ds == this) DatabaseError(dbmsg::CircularDataLink(), this);
    s = ds->GetDataSource();
  }
  master_link_->SetDataSource(Value);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TREZDataset::DoBeforeOpen() {
  TDataSet::DoBeforeOpen();
  if (!Prepared()) Prepare();
  // Only a statement that returns rows opens: any other would run on the server and
  // leave an open dataset without a row.
  if (!internal_->IsSelectStatement() && GetStatementType() != isc_info_sql_stmt_exec_procedure)
    DatabaseError("Error Creating cursor handle", this);
  // An executable procedure gives its single row without a cursor: parameters are brought up to
  // date, bound from the master, and the row is fetched at once into the output parameters. A
  // select opens a cursor instead and reads its rows later.
  if (GetStatementType() == isc_info_sql_stmt_exec_procedure) {
    if (!params_synced_) RefreshParams();
    BindMasterParams(false);
    internal_->QuickFetch();
    FetchOutputParams();
  } else {
    internal_->SysOpenCursor();
  }
  // Both positions start before the first row, so the first GetRecord with gmNext yields row one.
  current_ = internal_->GetBofRowNum();
  internal_->SetBufferRowNum(current_);
}

void TREZDataset::InternalOpen() {
  if (!Prepared()) Prepare();
  // Fields are built and bound only outside a master rebinding. When the dataset is reopened for a
  // new master row, master_binding_depth_ is above zero and the standing fields and their bindings
  // are used as they are.
  if (master_binding_depth_ == 0) {
    // No fields at this point means the dataset makes its own default ones. These are taken back
    // from the last close if they still fit, and created from the definitions otherwise; when the
    // form brought its own fields, kept default ones are of no use and are deleted.
    const bool default_fields = FieldCount() == 0;
    SetDefaultFields(default_fields);
    executing_ = false;
    if (internal_->FieldCount() > 0 && FieldDefs().Count() == 0) InternalInitFieldDefs();
    if (!default_fields)
      DropKeptFields();
    else if (!RestoreKeptFields())
      CreateFields();
    // Adds a field for each definition that has none yet, so a dataset with a few designed fields
    // still shows the remaining columns. Fields already present are found by name and left alone.
    if (field_options_.Contains(foAutoAppendAllFields)) {
      for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
        TFieldDef* def = FieldDefs().Items(i);
        if (FindField(def->Name()) == nullptr) def->CreateField(this);
      }
    }
    BindFields(true);
    InitFields();
  }
  // The row info block holds a pointer: it starts on an 8-byte boundary.
  row_info_offset_ = static_cast<uint16_t>((record_size_ + CalcFieldsSize() + 7) & ~7);
  rec_buf_size_ = row_info_offset_ + static_cast<int32_t>(sizeof(RowInfo));
  cursor_open_ = true;
  if (internal_->FieldCount() > 0 && AfterPrepare) AfterPrepare(this);
}

void TREZDataset::DoAfterOpen() {
  if (auto_fetch_all_) internal_->FetchAll();
  TDataSet::DoAfterOpen();
}

// Describes the statement's columns as field definitions and records, in def_columns_ and
// def_names_, which column each field number stands for. DefColumn later uses those lists to find
// the column again after the rows are laid out anew.
void TREZDataset::InternalInitFieldDefs() {
  if (!Prepared()) {
    // Database errors pass on unchanged so that the caller sees the server's message; an exception
    // of another kind is replaced by a general one raised for this dataset.
    try {
      Prepare();
    } catch (const EDatabaseError&) {
      throw;
    } catch (...) {
      DatabaseError("Unable to prepare statement", this);
    }
    if (!Prepared()) DatabaseError("Unable to prepare statement", this);
  }
  if (!internal_->IsSelectStatement() && GetStatementType() != isc_info_sql_stmt_exec_procedure)
    DatabaseError("Error Creating cursor handle", this);
  TIB_Row* row = internal_->Fields();
  // The names must be made before the loops below, which read them for the definitions and for
  // def_names_.
  row->MakeBDEFieldNames();
  // An open dataset described again (a caller updating its definitions) keeps the
  // numbers its fields were made with, whatever columns moved since: the columns are
  // taken in the order of the standing definitions.
  std::vector<TIB_Column*> order;
  // The order is collected before def_columns_ is cleared, since DefColumn reads that list. It is
  // given up for the row's own order as soon as a number leads to no column, to a column of
  // another row, or to one already taken.
  if (Active() && def_columns_.size() == static_cast<size_t>(row->ColumnCount())) {
    for (int32_t i = 0; i < row->ColumnCount(); ++i) {
      TIB_Column* col = DefColumn(i + 1);
      if (col == nullptr || col->Row() != row || std::find(order.begin(), order.end(), col) != order.end()) {
        order.clear();
        break;
      }
      order.push_back(col);
    }
  }
  if (order.empty())
    for (int32_t i = 0; i < row->ColumnCount(); ++i) order.push_back(row->GetColumn(i));
  FieldDefs().BeginUpdate();
  try {
    FieldDefs().Clear();
    def_columns_.clear();
    def_names_.clear();
    def_columns_rows_ = internal_->RowsLaidOut();
    // The db-key the buffered dataset adds to key its rows is none of the query's fields.
    const TIB_Column* added_key = internal_->AddedDBKeyColumn();
    for (int32_t i = 0; i < row->ColumnCount(); ++i) {
      TIB_Column* col = order[static_cast<size_t>(i)];
      def_columns_.push_back(col);
      def_names_.push_back(col->GetBDEFieldName());
      // The column is left out of the definitions only after it has been added to def_columns_, so
      // numbering still counts it. If it stood first, the query's first real column would get
      // field number 2 and DefColumn(2) would find it.
      if (col == added_key) continue;
      const TREZFieldMapping m = REZMapColumn(col, custom_bool_);
      const bool server_default = col->GetHasServerDefault();
      // A column the server fills by default is not marked required even if it may not be null,
      // because an empty value is acceptable from the client. The same test governs faRequired
      // below.
      TFieldDef* def = FieldDefs().Add(col->GetBDEFieldName(), m.DataType, m.Size,
                                       col->GetRequired() && !server_default);
      def->SetFieldNo(i + 1);
      if (m.DataType == ftBCD) def->SetPrecision(m.Precision);
      TFieldAttributes attrs;
      if ((col->GetRequired() || !col->GetIsNullable()) && !server_default) attrs.Include(faRequired);
      if (col->GetIsExpression() || col->GetComputed()) attrs.Include(faReadonly);
      def->SetAttributes(attrs);
    }
  } catch (...) {
    // EndUpdate must answer BeginUpdate on the failing path too, or the definitions would stay in
    // their updating state.
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
  FieldDefs().SetUpdated(true);
  // Column descriptions are indexed by field number, so a new numbering makes them stale; the next
  // read builds them again through DescOf.
  descs_.clear();
}

// Inline into every read of a value (this file's only): the check costs less than a call.
[[gnu::always_inline]] inline const TREZColumnDesc& TREZDataset::DescOf(int32_t Index) {
  // Index is the field number less one and must be below the internal dataset's field count, as it
  // is not checked. Descriptions are rebuilt when their number or the layout generation differs,
  // because the stored offsets belong to one layout.
  if (descs_.size() != static_cast<size_t>(internal_->FieldCount()) ||
      descs_layout_ != internal_->LayoutGeneration()) [[unlikely]]
    MakeDescs();
  return descs_[static_cast<size_t>(Index)];
}

// Inline into the three common reads (values, texts, null flags), this file's only.
[[gnu::always_inline]] inline TREZDataset::TShownRead TREZDataset::ShownRowBytes(const TField* Field,
                                                                                const char*& Data) {
  // Sorts a read into three cases. NotCommon sends the caller to the slower RecordFor path: other
  // states, calculated fields with numbers below 1, or cached updates being applied. NoRow means
  // there is nothing to read and counts as null. Bytes sets Data to a row image to which a
  // column's offset can be added.
  const TDataSetState st = State();
  const int32_t no = Field->FieldNo();
  if (!((st == dsBrowse || st == dsEdit || st == dsInsert) && no >= 1 && no <= internal_->FieldCount() &&
        !internal_->Applying()))
    return TShownRead::NotCommon;
  if (st == dsBrowse && IsEmpty()) return TShownRead::NoRow;
  TRecordBuffer rec = ActiveBuffer();
  if (rec == nullptr) return TShownRead::NoRow;
  Data = reinterpret_cast<const char*>(rec);
  const RowInfo* info = Info(rec);
  const TIB_Row* row = internal_->Fields();
  // The record buffer is a copy taken when the row was read. If its node and number are those of
  // the internal live row, the live bytes are used instead, so values changed during an edit are
  // seen at once. Both images share one layout, so the same offsets work in either.
  if (info->Node != nullptr && info->Node == row->RowNode() && row->RowBuffer() != nullptr &&
      info->RowNum == internal_->GetRowNum())
    Data = row->RowBuffer();
  return TShownRead::Bytes;
}

void TREZDataset::MakeDescs() {
  descs_.clear();
  TIB_Row* row = internal_->Fields();
  for (int32_t i = 0; i < row->ColumnCount(); ++i) {
    TIB_Column* col = DefColumn(i + 1);
    descs_.push_back(TREZColumnDesc::FromColumn(col, custom_bool_));
    // The offset is relative to the start of the row, not an address, so one description serves
    // the live row, the old values, record buffers and key buffers alike.
    descs_.back().Offset = col->DataPtr() - row->RowBuffer();
  }
  // The two stamps say what the descriptions were made for: the layout is compared on each read in
  // DescOf, the connection's settings only when fields are initialised on opening.
  descs_layout_ = internal_->LayoutGeneration();
  descs_source_ = DescsSourceNow();
}

// Gathers the settings outside the row layout that the descriptions depend on, such as the dialect
// and whether the connection uses UTF8. InitFields compares this with the stored one and drops the
// descriptions when they differ.
TREZDataset::TDescsSource TREZDataset::DescsSourceNow() const {
  TDescsSource s;
  s.Ident = internal_->IdentStamp();
  s.Dialect = internal_->SQLDialect();
  s.Utf8 = AnsiSameText(internal_->ConnectionCharSet(), "UTF8");
  s.NoTrimming = internal_->DefaultNoTrimming();
  s.CustomBool = custom_bool_;
  return s;
}

// Returns the remembered facts of one column, so that reopening the same statement need not look
// up its key membership, origin and label again. Returns nullptr for an index outside the row or
// when there is no identity stamp. The pointer holds only until a changed stamp makes a later call
// assign the list anew.
TREZDataset::TFieldInitMemo::Column* TREZDataset::InitMemoOf(TIB_Row* Row, TIB_Row* Keys,
                                                               int32_t Index) {
  if (Index < 0 || Index >= Row->ColumnCount()) return nullptr;
  const uint64_t ident = internal_->IdentStamp();
  if (ident == 0) return nullptr;
  TFieldInitMemo& m = init_memo_;
  const int32_t dialect = internal_->SQLDialect();
  // Having no key row gives -1, which keeps it distinct from a key row with 0 columns.
  const int32_t key_columns = Keys != nullptr ? Keys->ColumnCount() : -1;
  // One difference in layout, identity, dialect, key row or column counts discards the facts of
  // all columns, since each of them was worked out under the former combination.
  if (m.Layout != internal_->LayoutGeneration() || m.Ident != ident || m.Dialect != dialect ||
      m.Keys != Keys || m.KeyColumns != key_columns ||
      m.Columns.size() != static_cast<size_t>(Row->ColumnCount())) {
    m.Layout = internal_->LayoutGeneration();
    m.Ident = ident;
    m.Dialect = dialect;
    m.Keys = Keys;
    m.KeyColumns = key_columns;
    m.Columns.assign(static_cast<size_t>(Row->ColumnCount()), TFieldInitMemo::Column());
  }
  return &m.Columns[static_cast<size_t>(Index)];
}

// Ties the data fields to their columns after opening: checks that names agree, passes display
// settings on, marks key fields and fills in origins. Fields of other kinds, such as calculated
// ones, are passed over.
void TREZDataset::InitFields() {
  TIB_Row* row = internal_->Fields();
  TIB_Row* keys = internal_->GetKeyFields();
  int32_t key_matched = 0;
  const bool take_display = DefaultFields() || field_options_.Contains(foDisplayFromREZ);
  for (TField* f : FieldList()) {
    if (f->FieldKind() != fkData) continue;
    int32_t index = f->FieldNo() - 1;
    // A number beyond the row is mirrored back from its end. With 5 columns, field number 7 has
    // index 6, which becomes 5 - 1 - (6 - 5) = 3; number 11 gives -1 and so no column. The name
    // check that follows decides whether the column found is really the field's.
    if (index >= row->ColumnCount()) index = row->ColumnCount() - 1 - (index - row->ColumnCount());
    TIB_Column* col = index >= 0 ? DefColumn(index + 1) : nullptr;
    if (col == nullptr || !AnsiSameText(f->FieldName(), col->GetBDEFieldName())) {
      throw EAssertionFailed("IBDatasetFields.InitFields tmpField.FieldName: " + f->FieldName() +
                             " <> tmpCol.BDEFieldName: " +
                             (col != nullptr ? col->GetBDEFieldName() : AnsiString()) +
                             " (REZDataset)");
    }
    // With a memo the names are looked up once per column and reused on later opens. Without one,
    // when the identity stamp is 0, the code further down makes the same decisions afresh each
    // time.
    TFieldInitMemo::Column* memo = InitMemoOf(row, keys, index);
    if (memo != nullptr && !memo->NamesKnown) {
      TIB_Column* k = nullptr;
      const AnsiString field_name = col->GetFieldName();
      // A column belongs to the key if the key row knows it by its full name or by its bare field
      // name. An absent key row makes this false for all columns.
      memo->InKey = keys != nullptr &&
                    (keys->FindColumn(col->GetFullName(), k) || keys->FindColumn(field_name, k));
      const AnsiString rel = col->GetRelName();
      memo->Origin = !rel.empty() && !field_name.empty() ? rel + "." + field_name : AnsiString();
      memo->NamesKnown = true;
    }
    const AnsiString& col_name = col->GetBDEFieldName();
    if (f->FieldName() != col_name) f->SetFieldName(col_name);
    if (take_display) {
      // Alignments beyond taCenter are brought down to taCenter before the cast, so the field
      // never gets a value outside the framework's three.
      f->SetAlignment(static_cast<TAlignment>(std::min<uint8_t>(col->Alignment, taCenter)));
      f->SetRequired(col->GetRequired() && !col->GetHasServerDefault());
      if (memo != nullptr) {
        // The label is worked out again only when the column's own DisplayLabel has changed since;
        // comparing the source text keeps a changed label from being hidden by the memo.
        if (!memo->LabelKnown || memo->LabelSource != col->DisplayLabel) {
          memo->Label = col->GetDisplayLabel();
          memo->LabelSource = col->DisplayLabel;
          memo->LabelKnown = true;
        }
        f->SetDisplayLabel(memo->Label);
      } else {
        f->SetDisplayLabel(col->GetDisplayLabel());
      }
      f->SetReadOnly(col->GetReadOnly());
      f->SetEditMask(col->GetEditMask());
      f->SetVisible(col->Visible);
      if (auto* num = f->AsNumericField()) {
        AnsiString fmt = col->DisplayFormat;
        // Without a format of its own, a scaled number shows as many decimals as its scale: a
        // scale of -2 gives "#0.00". Unscaled integer columns get "#0", and other types keep an
        // empty format.
        if (fmt.empty() && col->GetSQLScale() < 0)
          fmt = "#0." + AnsiString(static_cast<size_t>(-col->GetSQLScale()), '0');
        else if (fmt.empty() && (col->BaseType() == SQL_LONG || col->BaseType() == SQL_SHORT ||
                                 col->BaseType() == SQL_INT64))
          fmt = "#0";
        num->SetDisplayFormat(fmt);
      } else if (auto* dt = f->AsDateTimeField()) {
        dt->SetDisplayFormat(col->DisplayFormat);
      }
    } else {
      // With designed fields the direction is reversed: the field's Required setting decides what
      // the column demands.
      col->SetIsRequired(f->Required());
    }
    if (memo != nullptr) {
      // Stops marking once as many fields are matched as the key has columns, so when several
      // columns answer to a key column's name, the later ones are not marked after the count is
      // full.
      if (keys != nullptr && key_matched < keys->ColumnCount() && memo->InKey) {
        f->SetProviderFlags(f->ProviderFlags() + TProviderFlags{pfInKey});
        ++key_matched;
      }
      // An origin that was already set is kept; only an empty one is filled, as table and field
      // name joined by a dot.
      if (f->Origin().empty() && !memo->Origin.empty()) f->SetOrigin(memo->Origin);
      continue;
    }
    // The column's field name is asked for once (both below may need it).
    AnsiString field_name;
    bool field_name_known = false;
    auto col_field_name = [&]() -> const AnsiString& {
      if (!field_name_known) {
        field_name = col->GetFieldName();
        field_name_known = true;
      }
      return field_name;
    };
    if (keys != nullptr && key_matched < keys->ColumnCount()) {
      TIB_Column* k = nullptr;
      if (keys->FindColumn(col->GetFullName(), k) || keys->FindColumn(col_field_name(), k)) {
        f->SetProviderFlags(f->ProviderFlags() + TProviderFlags{pfInKey});
        ++key_matched;
      }
    }
    if (f->Origin().empty()) {
      const AnsiString rel = col->GetRelName();
      if (!rel.empty() && !col_field_name().empty()) f->SetOrigin(rel + "." + col_field_name());
    }
  }
  // The statement's field order (its fields index list) orders the fields too.
  if (internal_->FieldsIndex()->Count() > 0) {
    // Fields may be fewer than columns, so the wanted position is capped at the last field. With 3
    // fields and 5 columns, a field whose column is at 4 is moved to index 2. Columns without a
    // field are skipped.
    const int32_t last = static_cast<int32_t>(FieldList().size()) - 1;
    for (int32_t i = 0; i < row->ColumnCount() && last >= 0; ++i) {
      if (TField* f = FindField(row->GetColumn(i)->GetBDEFieldName())) f->SetIndex(std::min(i, last));
    }
  }
  // The descriptions of the last open hold while the layout (checked where they are read)
  // and what they take from the connection stay: a statement opened row after row reads
  // with the same ones.
  if (!descs_.empty() && !(descs_source_ == DescsSourceNow())) descs_.clear();
}

// Fetching is stopped before the cursor closes. A plain close also forgets the key range, but
// neither a reopen for a master row nor the one ApplyKeyRange makes may do so: the latter closes
// precisely to let the new range take effect.
void TREZDataset::InternalClose() {
  if (internal_->Fetching()) internal_->AbortFetching();
  if (master_binding_depth_ == 0 && Prepared() && !closing_for_range_) ResetRange();
  internal_->Close();
  cursor_open_ = false;
  current_ = internal_->GetBofRowNum();
  // Default fields are unbound and set aside here rather than destroyed, so that opening the same
  // statement again can reuse them through RestoreKeptFields.
  if (master_binding_depth_ == 0 && Prepared()) {
    BindFields(false);
    if (DefaultFields()) KeepDefaultFields();
  }
}

void TREZDataset::KeepDefaultFields() {
  DropKeptFields();
  // Fields are kept only if this dataset owns each of them and all are data fields. A single other
  // field means that something besides CreateFields had a hand in the list, and then the whole
  // list is destroyed instead.
  bool keepable = !FieldList().empty() && (State() == dsInactive || State() == dsOpening);
  for (TField* f : FieldList())
    if (f->Owner() != this || f->FieldKind() != fkData) keepable = false;
  if (!keepable) {
    DestroyFields();
    return;
  }
  kept_fields_ = DetachFields();
  kept_layout_ = internal_->LayoutGeneration();
}

// Tries to put back the fields set aside at the last close. Returns true with the fields attached,
// or false with the kept ones deleted, in which case the caller creates new ones. A changed layout
// rules the reuse out at once.
bool TREZDataset::RestoreKeptFields() {
  if (kept_fields_.empty()) return false;
  if (kept_layout_ != internal_->LayoutGeneration()) {
    DropKeptFields();
    return false;
  }
  // The kept fields must be the ones CreateFields would make, in its order (the order
  // the statement's field order gave them at the last open may differ).
  TFieldDefs& defs = FieldDefs();
  std::vector<TField*> order;
  bool reordered = false;
  bool same = true;
  size_t n = 0;
  for (int32_t i = 0; same && i < defs.Count(); ++i) {
    const TFieldDef* def = defs.Items(i);
    // Definitions of unknown type and hidden ones not asked for are passed over, so that n counts
    // only those that should have a field. At the end n must equal the number of kept fields, or
    // one would be missing or left over.
    if (def->DataType() == ftUnknown) continue;
    if (def->Attributes().Contains(faHiddenCol) && !defs.HiddenFields()) continue;
    // The field at the same position is tried first, and the names are searched only if it does
    // not fit. With kept fields A, C, B and definitions A, B, C, position 1 fails for B: order
    // takes A from the front, then B, then C, all found by name.
    TField* f = n < kept_fields_.size() && kept_fields_[n]->FieldName() == def->Name()
                    ? kept_fields_[n]
                    : nullptr;
    if (f == nullptr) {
      reordered = true;
      for (TField* k : kept_fields_)
        if (k->FieldName() == def->Name()) f = k;
    }
    ++n;
    if (f == nullptr || f->DataType() != def->DataType()) {
      same = false;
      break;
    }
    // Size matters only where it is part of the field's type: texts, bytes, blobs, and BCD
    // together with its precision. A column that grew from 10 to 20 characters therefore gets new
    // fields.
    switch (def->DataType()) {
      case ftString: case ftFixedChar: case ftWideString: case ftBytes: case ftVarBytes:
      case ftGuid:
        same = f->Size() == def->Size();
        break;
      case ftBCD: {
        auto* bcd = dynamic_cast<TBCDField*>(f);
        same = f->Size() == def->Size() && (bcd == nullptr || bcd->Precision() == def->Precision());
        break;
      }
      default:
        if (IsBlobType(def->DataType())) same = f->Size() == def->Size();
    }
    // The fields before the first one out of place stay where they are.
    if (reordered && order.empty())
      order.assign(kept_fields_.begin(), kept_fields_.begin() + static_cast<std::ptrdiff_t>(n - 1));
    if (reordered) order.push_back(f);
  }
  if (!same || n != kept_fields_.size()) {
    DropKeptFields();
    return false;
  }
  std::vector<TField*> fields = std::move(kept_fields_);
  kept_fields_.clear();
  if (reordered) fields = std::move(order);
  for (TField* f : fields) {
    // What a new field would start with where opening does not set it again (the label,
    // alignment, required, read-only, visible, edit mask and display format of default
    // fields it always sets).
    f->SetProviderFlags(TProviderFlags{pfInWhere, pfInUpdate});
    f->SetOrigin(AnsiString());
    f->SetDisplayWidth(0);
    f->SetTag(0);
    if (!f->Name().empty()) f->SetName(AnsiString());
    f->OnChange = nullptr;
    f->OnValidate = nullptr;
    f->OnGetText = nullptr;
    f->OnSetText = nullptr;
  }
  AttachFields(fields);
  return true;
}

// The list is emptied before the fields are deleted, so nothing reached from a field's destructor
// can find a field in kept_fields_ that is already gone.
void TREZDataset::DropKeptFields() {
  std::vector<TField*> fields = std::move(kept_fields_);
  kept_fields_.clear();
  for (TField* f : fields) delete f;
}

void TREZDataset::CloseCursor() {
  // Closing can lead back here while it is still under way, and a nested call returns at once. The
  // flag is cleared on the failing path too, otherwise the dataset could not be closed again.
  if (closing_) return;
  closing_ = true;
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  if (master_binding_depth_ == 0) SetDefaultFields(false);
}

// ---------------------------------------------------------------------------------------------
// Record buffers

TRecordBuffer TREZDataset::AllocRecordBuffer() {
  // The size comes from InternalOpen. Zeroing matters because the row info at the end holds a node
  // pointer, and methods that read a buffer take a null node to mean that no row has been loaded
  // into it.
  auto* b = new uint8_t[static_cast<size_t>(rec_buf_size_)];
  std::memset(b, 0, static_cast<size_t>(rec_buf_size_));
  return b;
}

void TREZDataset::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

void TREZDataset::InternalInitRecord(TRecordBuffer Buffer) {
  std::memset(Buffer, 0, static_cast<size_t>(rec_buf_size_));
}

void TREZDataset::ClearCalcFields(TRecordBuffer Buffer) {
  // Clears just the calculated part. Its fields begin with a flag byte, and a zero flag reads as
  // null in GetFieldData; the row's bytes before and the row info behind stay untouched.
  std::memset(Buffer + record_size_, 0, static_cast<size_t>(CalcFieldsSize()));
}

bool TREZDataset::GetCurrentRecord(TRecordBuffer Buffer) {
  // Copies the row's own bytes only, so Buffer needs room for record_size_ bytes and receives
  // neither calculated fields nor row info.
  if (Buffer == nullptr || IsEmpty() || State() == dsInactive) return false;
  std::memcpy(Buffer, ActiveBuffer(), record_size_);
  return true;
}

TBookmarkFlag TREZDataset::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Info(Buffer)->Flag);
}

void TREZDataset::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Info(Buffer)->Flag = static_cast<uint8_t>(Value);
}

// Loads the row at, after or before current_ into Buffer. current_ moves only when a row was
// found; at either end the buffer row is put back, so a failed step leaves the position where it
// was.
TGetResult TREZDataset::GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool) {
  TGetResult result = grOK;
  switch (Mode) {
    case gmCurrent:
      internal_->SetBufferRowNum(current_);
      if (internal_->GetBufferBof() || internal_->GetBufferEof()) result = grError;
      break;
    case gmNext:
      internal_->SetBufferRowNum(current_ + 1);
      if (!internal_->GetBufferEof()) {
        // While a row is being appended it lies directly before the end and is not yet part of
        // what may be read. With rows 1 to 5, the new row 6 and the end at 7, a step from 5 lands
        // on 6, sees 7 = 6 + 1 and reports the end.
        if (appending_ && internal_->GetEofRowNum() == internal_->GetBufferRowNum() + 1) {
          internal_->SetBufferRowNum(current_);
          result = grEOF;
        } else {
          ++current_;
        }
      } else {
        internal_->SetBufferRowNum(current_);
        result = grEOF;
      }
      break;
    case gmPrior:
      // When rows before the buffered ones are still unread, the keys of the two rows ahead of
      // current_ are asked for first. Without this the step back could meet the start of the
      // buffer and take it for the start of the data.
      if (!internal_->GetBofFetched()) internal_->SysRefreshKeys(current_ - 2, current_ - 1);
      internal_->SetBufferRowNum(current_ - 1);
      if (internal_->GetBufferBof()) {
        internal_->SetBufferRowNum(current_);
        result = grBOF;
      } else {
        --current_;
      }
      break;
  }
  if (result == grOK) {
    // The row info is stamped together with the copied bytes, before the calculated fields:
    // reading a field while they are computed compares this stamp with the live row to choose its
    // source.
    TIB_Row* row = internal_->GetBufferFields();
    std::memcpy(Buffer, row->RowBuffer(), record_size_);
    RowInfo* info = Info(Buffer);
    info->RowNum = internal_->GetBufferRowNum();
    info->Node = row->RowNode();
    info->Flag = bfCurrent;
    GetCalcFields(Buffer);
  } else if (result == grBOF) {
    Info(Buffer)->Flag = bfBOF;
  } else if (result == grEOF) {
    Info(Buffer)->Flag = bfEOF;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TREZDataset::MoveInternalToBuffer() {
  if (internal_->GetRowNum() != internal_->GetBufferRowNum())
    internal_->SetRowNum(internal_->GetBufferRowNum());
}

namespace {

// The internal dataset may close and open itself again (reading from another end of an
// ordering): that is no close of the adapter's.
struct InternalChange {
  // A count rather than a flag, so nested changes work and only the outermost one ends the state.
  // The destructor takes it back on exceptions as well.
  explicit InternalChange(int32_t& Count) : count(Count) { ++count; }
  ~InternalChange() { --count; }
  InternalChange(const InternalChange&) = delete;
  InternalChange& operator=(const InternalChange&) = delete;
  int32_t& count;
};

}  // namespace

// Stands before the first row, so that the next gmNext reads row one. During an edit the internal
// live row stays where it is, because moving it would disturb the row being edited.
void TREZDataset::InternalFirst() {
  if (!internal_->GetIsEditing()) {
    InternalChange change(internal_change_);
    const int32_t before = internal_->GetBufferRowCount();
    internal_->GotoBof();
    // If going to the start neither reached it nor brought in a single row, there is no progress
    // to build on, and all rows are fetched instead.
    if (!internal_->GetBofFetched() && internal_->GetBufferRowCount() == before) internal_->FetchAll();
  }
  current_ = internal_->GetBofRowNum();
}

void TREZDataset::InternalLast() {
  if (!internal_->GetIsEditing()) {
    InternalChange change(internal_change_);
    const int32_t before = internal_->GetBufferRowCount();
    internal_->GotoEof();
    if (!internal_->GetEofFetched() && internal_->GetBufferRowCount() == before) internal_->FetchAll();
  }
  // The end position is one past the last row. While appending, the new row takes the last place,
  // so one less is used: with the new row at 6 and the end at 7, current_ becomes 6 and gmPrior
  // reads row 5.
  current_ = internal_->GetEofRowNum() - (appending_ ? 1 : 0);
}

void TREZDataset::InternalSetToRecord(TRecordBuffer Buffer) {
  const RowInfo* info = Info(Buffer);
  internal_->SetBufferRowNum(info->RowNum);
  TIB_Node* node = internal_->GetBufferFields()->RowNode();
  // The number alone is not enough, as rows can be renumbered by reads and deletes; the node must
  // match as well. If it does not, the row is sought by its key through the bookmark.
  if (node != nullptr && node == info->Node) {
    current_ = info->RowNum;
    return;
  }
  if (info->Node == nullptr) return;
  const AnsiString bm = BinaryToHexText(info->Node->Key.data(), static_cast<int32_t>(info->Node->Key.size()));
  InternalGotoBookmark(bm.data());
}

void TREZDataset::InternalGotoBookmark(const void* Bookmark) {
  if (Bookmark == nullptr) {
    internal_->SyncBufferRow();
    return;
  }
  // The bookmark is read as exactly BookmarkSize() bytes without looking for an end mark, so the
  // caller's memory must hold at least that many.
  const AnsiString bm(static_cast<const char*>(Bookmark), static_cast<size_t>(BookmarkSize()));
  // Asking for the bookmark is not proof that the row was reached. The result counts only if the
  // buffer row is off both end positions and reports the very key that was sought.
  auto found = [&] {
    if (internal_->GetBufferBookmark() != bm) internal_->SetBufferBookmark(bm);
    const int32_t n = internal_->GetBufferRowNum();
    return n != internal_->GetBofRowNum() && n != internal_->GetEofRowNum() &&
           internal_->GetBufferBookmark() == bm;
  };
  bool ok = found();
  // Widen the search: a few rows on either side first (the row is most often near the
  // rows already read), then through the server and in larger steps each way.
  if (!ok && !internal_->GetEofFetched()) {
    internal_->SetBufferRowNum(internal_->GetEofRowNum() + 20);
    ok = found();
  }
  if (!ok && !internal_->GetBofFetched()) {
    internal_->SetBufferRowNum(internal_->GetBofRowNum() - 20);
    ok = found();
  }
  if (!ok && State() == dsBrowse) {
    InternalChange change(internal_change_);
    // Moves the live row as well, which is why this is done only while browsing. The loops then go
    // on in steps of 200 rows for as long as the buffer stops at an end that has not been fully
    // fetched; they end on a hit or when that side is complete.
    internal_->SetBookmark(bm);
    ok = found();
    while (!ok && internal_->GetBufferRowNum() == internal_->GetEofRowNum() && !internal_->GetEofFetched()) {
      internal_->SetBufferRowNum(internal_->GetEofRowNum() + 200);
      ok = found();
    }
    while (!ok && internal_->GetBufferRowNum() == internal_->GetBofRowNum() && !internal_->GetBofFetched()) {
      internal_->SetBufferRowNum(internal_->GetBofRowNum() - 200);
      ok = found();
    }
  }
  // A bookmark that was not found leaves the buffer on the internal dataset's live row instead of
  // on an end position left over from the search.
  if (!ok) internal_->SyncBufferRow();
  if (internal_->GetBufferRowNum() != current_) {
    current_ = internal_->GetBufferRowNum();
    CursorPosChanged();
  }
}

// Gives the active row's key as hex text, or an empty bookmark when there is no real row: wrong
// state, empty dataset, no buffers, or a buffer flagged as an end. During an edit the key is
// brought up to date first, since an inserted row may have received its key only now.
TBookmarkStr TREZDataset::GetBookmarkStr() {
  if (!(State() == dsBrowse || State() == dsEdit || State() == dsInsert) || IsEmpty() ||
      BufferCount() == 0)
    return {};
  TRecordBuffer b = ActiveBuffer();
  const RowInfo* info = Info(b);
  if (info->Flag != bfCurrent && info->Flag != bfInserted) return {};
  if (internal_->GetIsEditing()) internal_->UpdateBufferRowKey();
  if (info->Node == nullptr) return {};
  return BinaryToHexText(info->Node->Key.data(), static_cast<int32_t>(info->Node->Key.size()));
}

TBookmark TREZDataset::GetBookmark() { return GetBookmarkStr(); }

void TREZDataset::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  const RowInfo* info = Info(Buffer);
  if (IsEmpty() || info->Node == nullptr) return;
  const AnsiString hex = BinaryToHexText(info->Node->Key.data(), static_cast<int32_t>(info->Node->Key.size()));
  // Copies no more than BookmarkSize() bytes, whatever the key's length; Data must have that much
  // room. With no node nothing is written, so the caller's memory keeps what it held.
  std::memcpy(Data, hex.data(), std::min<size_t>(hex.size(), static_cast<size_t>(BookmarkSize())));
}

void TREZDataset::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  RowInfo* info = Info(Buffer);
  if (info->Node == nullptr || Data == nullptr) return;
  const AnsiString hex(static_cast<const char*>(Data), static_cast<size_t>(BookmarkSize()));
  HexTextToBinary(hex, info->Node->Key.data(), static_cast<int32_t>(info->Node->Key.size()));
}

// Orders two bookmarks by the numbers of the rows they lead to: rows 3 and 8 give -1, 8 and 3 give
// 1. The keys themselves say nothing of the order. The buffer row is used for the look-up and put
// back afterwards.
int32_t TREZDataset::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() || Bookmark2.empty()) return 0;
  const int32_t saved = internal_->GetBufferRowNum();
  internal_->SetBufferBookmark(Bookmark1);
  const int32_t r1 = internal_->GetBufferRowNum();
  internal_->SetBufferBookmark(Bookmark2);
  const int32_t r2 = internal_->GetBufferRowNum();
  internal_->SetBufferRowNum(saved);
  if (r1 == r2) return 0;
  return r2 < r1 ? 1 : -1;
}

bool TREZDataset::BookmarkValid(const TBookmark& Bookmark) {
  if (Bookmark.empty() || Bookmark.size() != static_cast<size_t>(BookmarkSize())) return false;
  TIB_NodeList* list = internal_->NodeList();
  // With no row hidden every key is one the dataset can go to (a row not read yet is read
  // then); otherwise the key must be a buffered row that is not hidden.
  if (list->VisibleCount() == list->NodeCount()) return true;
  std::vector<char> key(list->KeyLength(), 0);
  try {
    // Text that is not valid hex raises an exception in the conversion; here that simply means the
    // bookmark is not valid.
    HexTextToBinary(Bookmark, key.data(), list->KeyLength());
  } catch (const Exception&) {
    return false;
  }
  TIB_NodePosition at;
  return list->LocateKey(key.data(), true, at) && !list->IsHidden(at.Node);
}

void TREZDataset::Resync(TResyncMode Mode) {
  if (!Active()) return;
  // Timed fetching spans the whole resync and is ended on the failing path as well, so the two
  // calls stay paired.
  internal_->BeginTimedFetch();
  try {
    TDataSet::Resync(Mode);
  } catch (...) {
    internal_->EndTimedFetch();
    throw;
  }
  internal_->EndTimedFetch();
}

bool TREZDataset::IsSequenced() {
  // Read from an ordering position, the buffered rows say nothing of the whole count.
  if (internal_->Prepared() && internal_->OrderingRange()) return false;
  if (record_count_accurate_ && !auto_fetch_all_) return false;
  return true;
}

int32_t TREZDataset::RecordCount() {
  if (!Active()) return 0;
  // A forward-only dataset keeps one row: its buffered rows say nothing of the count.
  if (!IsSequenced() || Unidirectional()) return internal_->GetRecordCountBusy();
  // With fewer than two rows buffered and more to come, a little is read first, so that a dataset
  // that was just opened does not answer on the basis of no rows.
  if (!internal_->GetEofFetched() && internal_->GetBufferRowCount() < 2) internal_->SysRefreshKeys(1, 2);
  int32_t n = internal_->GetBufferRowCount();
  // Until the end is reached the answer is an estimate that leaves room for more rows: 40 buffered
  // rows and 10 record buffers give 40 + 5 + 1 = 46. Callers must not take it for an exact count;
  // once all rows are read it is one.
  if (!internal_->GetEofFetched()) n += BufferCount() / 2 + 1;
  return n;
}

int32_t TREZDataset::RecNo() {
  if (!Active()) return 0;
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return b != nullptr ? Info(b)->RowNum : 0;
}

// current_ takes the number the buffer row reports after the move, not Value itself. Pending edits
// are settled by CheckBrowseMode before the position changes.
void TREZDataset::SetRecNo(int32_t Value) {
  if (Value == RecNo()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  internal_->SetBufferRowNum(Value);
  current_ = internal_->GetBufferRowNum();
  Resync({rmCenter});
  DoAfterScroll();
}

// ---------------------------------------------------------------------------------------------
// Editing

bool TREZDataset::GetCanModify() {
  if (internal_->EditSQL()->Count() > 0 || internal_->InsertSQL()->Count() > 0 ||
      internal_->DeleteSQL()->Count() > 0)
    return !read_only_;
  if (!RequestLive() && !CachedUpdates()) return false;
  if (!RequestLive() && CachedUpdates() && !OnUpdateRecord && update_object_ == nullptr) return false;
  if (IB_Transaction() != nullptr && IB_Transaction()->ReadOnly()) return false;
  if (internal_->GetIsEditing()) return true;
  return !read_only_;
}

void TREZDataset::DoBeforeInsert() {
  UpdateCursorPos();
  MoveInternalToBuffer();
  if (!internal_->GetCanInsert()) internal_->Insert();
  TDataSet::DoBeforeInsert();
  // Handlers run by the base call may have scrolled the dataset, so the internal row is brought to
  // the active record a second time before the insert.
  UpdateCursorPos();
  MoveInternalToBuffer();
}

// A buffer flagged bfInserted asks for a row at the present place, and anything else for one at
// the end. appending_ is set only for the latter and makes GetRecord and InternalLast leave the
// unposted last row out.
void TREZDataset::InternalInsert() {
  TRecordBuffer b = ActiveBuffer();
  if (Info(b)->Flag == bfInserted) {
    internal_->Insert();
  } else {
    internal_->Append();
    appending_ = true;
  }
  // The buffer is stamped with the new row's number and node, so field reads and writes recognise
  // it as the live row and go straight to its bytes.
  RowInfo* info = Info(b);
  info->RowNum = internal_->GetRowNum();
  info->Node = internal_->Fields()->RowNode();
}

void TREZDataset::DoOnNewRecord() {
  try {
    // The link fields are filled from the master before the handler runs, so the handler sees them
    // and may change them. If either step fails, the half-made row is cancelled and appending_
    // taken back.
    InitMasterLinkFields();
    TDataSet::DoOnNewRecord();
  } catch (...) {
    appending_ = false;
    internal_->Cancel();
    throw;
  }
}

void TREZDataset::InternalEdit() {
  MoveInternalToBuffer();
  internal_->Edit();
  // Starting the edit may leave the internal dataset on another row number, in which case the
  // framework is told that its cursor position no longer holds.
  if (internal_->GetRowNum() != current_) {
    current_ = internal_->GetRowNum();
    CursorPosChanged();
  }
}

// Brings the active buffer's stamp in line with the internal live row after a post, cancel or
// insert. Without it the node and number would still describe the row as it was before, and reads
// would use the old copy.
void TREZDataset::UpdateRecordInfo(bool Moved) {
  if (Moved) {
    current_ = internal_->GetRowNum();
    CursorPosChanged();
  }
  if (BufferCount() == 0) return;
  RowInfo* info = Info(ActiveBuffer());
  info->RowNum = internal_->GetRowNum();
  info->Node = internal_->Fields()->RowNode();
  info->Flag = internal_->GetBof() ? bfBOF : internal_->GetEof() ? bfEOF : bfCurrent;
}

void TREZDataset::InternalPost() {
  // appending_ is cleared last, after the internal post has succeeded. If the post raises an
  // error, the new row is still pending and must stay hidden from reads.
  TDataSet::InternalPost();
  internal_->Post();
  UpdateRecordInfo(internal_->GetRowNum() != current_);
  appending_ = false;
}

void TREZDataset::InternalCancel() {
  if (internal_->GetIsEditing()) internal_->Cancel();
  UpdateRecordInfo(internal_->GetRowNum() != current_);
  appending_ = false;
}

void TREZDataset::InternalDelete() {
  MoveInternalToBuffer();
  const int32_t r = internal_->GetRowNum();
  // The key of the following row is asked for while this one still exists, so the dataset has a
  // row to move to after the delete.
  internal_->SysRefreshKeys(r + 1, r + 1);
  internal_->Delete();
  if (internal_->GetRowNum() != current_) {
    current_ = internal_->GetRowNum();
    CursorPosChanged();
  }
}

void TREZDataset::InternalAddRecord(const void* Buffer, bool Append) {
  if (Append)
    internal_->Append();
  else
    internal_->Insert();
  std::memcpy(internal_->Fields()->RowBuffer(), Buffer, record_size_);
  internal_->Post();
  // The row is copied back after posting, so the caller's buffer shows the values as they were
  // stored. Buffer is therefore written to despite its const type and must be writable memory of
  // at least record_size_ bytes.
  std::memcpy(const_cast<void*>(Buffer), internal_->Fields()->RowBuffer(), record_size_);
  UpdateRecordInfo(true);
  CursorPosChanged();
}

void TREZDataset::Post() {
  // A Post reached from within a running one, for instance out of an event handler, returns
  // without doing anything. While keys are being entered, Post takes over the key buffer instead
  // of writing a row.
  if (posting_) return;
  if (State() == dsSetKey) {
    PostKeyBuffer(true);
    return;
  }
  posting_ = true;
  try {
    TDataSet::Post();
  } catch (...) {
    posting_ = false;
    throw;
  }
  posting_ = false;
}

void TREZDataset::Cancel() {
  if (cancelling_) return;
  // While keys are being entered, Cancel puts the key buffer back as it was when editing it began
  // and does not touch a row.
  if (State() == dsSetKey) {
    PostKeyBuffer(false);
    return;
  }
  cancelling_ = true;
  try {
    TDataSet::Cancel();
  } catch (...) {
    cancelling_ = false;
    throw;
  }
  cancelling_ = false;
}

void TREZDataset::InternalRefresh() {
  if (refreshing_) return;
  refreshing_ = true;
  try {
    // The live row is moved to the buffered one first, so the refresh starts from the row the user
    // sees; afterwards its number may have changed, hence the new current_.
    MoveInternalToBuffer();
    internal_->RefreshAll();
    current_ = internal_->GetRowNum();
    CursorPosChanged();
  } catch (...) {
    refreshing_ = false;
    throw;
  }
  refreshing_ = false;
}

void TREZDataset::InternalHandleException() {
  if (Application() != nullptr) Application()->HandleException(this);
}

// ---------------------------------------------------------------------------------------------
// Key ranges

void TREZDataset::ClearKey(uint8_t* Key) {
  std::memset(Key, 0, static_cast<size_t>(kKeyHeader + record_size_));
  // Key fields start empty (null), not as zeros.
  TIB_Row* row = internal_->Fields();
  for (int32_t i = 0; i < row->ColumnCount(); ++i) {
    // The null indicator is found by its distance from the start of the row, the same in the key
    // buffer's copy behind its header. An indicator of -1 means null; a plain zero would make the
    // field hold a value.
    const ptrdiff_t at = row->GetColumn(i)->NullIndPtr() - row->RowBuffer();
    const int16_t null = -1;
    std::memcpy(Key + kKeyHeader + at, &null, 2);
  }
}

// Buffers 1 and 2 hold the range ends being edited, 3 and 4 the range in force, and 5 the copy
// that cancelling restores. current_key_ points into these buffers, so it is cleared when they are
// replaced.
void TREZDataset::AllocKeyBuffers() {
  key_buffers_.assign(6, std::vector<uint8_t>(static_cast<size_t>(kKeyHeader + record_size_), 0));
  for (auto& k : key_buffers_) ClearKey(k.data());
  current_key_ = nullptr;
}

TField* TREZDataset::GetIndexField(int32_t Index) {
  if (Index < 0 || Index >= GetIndexFieldCount()) DatabaseError(CZ("Index pole mimo rozsah"), this);
  // Only the part after the last dot is used and its quotes are removed, so T."ID" looks for ID.
  // If no field has that name, it is tried as a column name, since a field can carry another name
  // than its column.
  AnsiString name = index_fields_[static_cast<size_t>(Index)];
  const size_t dot = name.rfind('.');
  if (dot != AnsiString::npos) name = name.substr(dot + 1);
  name = StripQuotes(name);
  TField* f = FindField(name);
  if (f == nullptr) {
    TIB_Column* c = internal_->FindField(name);
    if (c != nullptr) f = FindField(c->GetBDEFieldName());
  }
  if (f == nullptr) DatabaseErrorFmt(CZ("Nelze zpřístupnit pole indexu '%s'"), {name}, this);
  return f;
}

void TREZDataset::SetKeyBuffer(int32_t Index, bool Clear) {
  CheckBrowseMode();
  if (key_buffers_.empty()) AllocKeyBuffers();
  if (Clear) ClearKey(KeyBuffer(Index));
  current_key_ = KeyBuffer(Index);
  // The backup is taken after the optional clearing, so cancelling returns to the cleared key and
  // not to the one before it.
  std::memcpy(KeyBuffer(5), current_key_, static_cast<size_t>(kKeyHeader + record_size_));
  range_editing_ = Index == 1 || Index == 2;
  SetState(dsSetKey);
  SetModified(KeyHead(current_key_)->Modified != 0);
  DataEvent(deDataSetChange, 0);
}

void TREZDataset::PostKeyBuffer(bool Commit) {
  DataEvent(deCheckBrowseMode, 0);
  if (Commit) {
    KeyHeader* h = KeyHead(current_key_);
    // The framework's Modified flag is saved in the key's header. ResetRange later tells by it
    // whether a range is in force, and SetKeyBuffer restores it when the same key is edited again.
    h->Modified = Modified() ? 1 : 0;
    // The leading index fields that hold a value count.
    int32_t n = 0;
    TIB_Row* row = internal_->Fields();
    // Counting stops at the first index field without a value, because a range can only use a
    // leading part of the index. If the first and third of three fields are filled, the count is
    // 1.
    for (int32_t i = 0; i < GetIndexFieldCount(); ++i) {
      TIB_Column* c = ColumnOf(GetIndexField(i));
      if (c == nullptr) break;
      int16_t ind;
      std::memcpy(&ind, current_key_ + kKeyHeader + (c->NullIndPtr() - row->RowBuffer()), 2);
      if (ind == -1) break;
      ++n;
    }
    h->FieldCount = n;
  } else {
    std::memcpy(current_key_, KeyBuffer(5), static_cast<size_t>(kKeyHeader + record_size_));
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TREZDataset::ApplyKeyRange() {
  CheckBrowseMode();
  if (key_buffers_.empty()) return;
  const size_t size = static_cast<size_t>(kKeyHeader + record_size_);
  // The edited ends become the ones in force only here, so editing a range has no effect on the
  // rows until it is applied. The statement is then invalidated, and an open dataset is closed and
  // opened to read under it.
  std::memcpy(KeyBuffer(3), KeyBuffer(1), size);
  std::memcpy(KeyBuffer(4), KeyBuffer(2), size);
  range_editing_ = false;
  internal_->InvalidateSQL();
  if (Active()) {
    // Tells InternalClose not to reset the range; without the flag, closing would erase the range
    // just copied. It is cleared on the failing path too.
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

// Returns true only if a range was in force. Marking both ends as unmodified is enough to lift it,
// and the bytes of the keys are left in place. An open dataset is not reread here; that is up to
// the caller.
bool TREZDataset::ResetRange() {
  if (key_buffers_.empty()) return false;
  if (KeyHead(KeyBuffer(3))->Modified == 0 && KeyHead(KeyBuffer(4))->Modified == 0) return false;
  KeyHead(KeyBuffer(3))->Modified = 0;
  KeyHead(KeyBuffer(4))->Modified = 0;
  internal_->InvalidateSQL();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Searching and filtering

bool TREZDataset::Locate(const AnsiString& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  uint8_t opts = 0;
  if (Options.Contains(loCaseInsensitive)) opts |= lopCaseInsensitive;
  if (Options.Contains(loPartialKey)) opts |= lopPartialKey;
  const int32_t before = internal_->GetRowNum();
  const AnsiString before_bookmark = internal_->GetBookmark();
  const int32_t activations = internal_->Activations();
  bool found;
  {
    // Read from an ordering position, the internal dataset may reopen at the row's
    // position: that is no close of ours.
    InternalChange change(internal_change_);
    found = internal_->LocateRecord(KeyFields, KeyValues, opts, true, false);
    if (!found) RestoreInternalRow(before, before_bookmark);
  }
  if (!found) {
    // Even without a hit, the search may have reopened the internal dataset. The record buffers
    // then refer to rows of the former opening and have to be read again, although the user's row
    // is unchanged.
    if (internal_->Activations() != activations) {
      current_ = internal_->GetRowNum();
      Resync({});
    }
    return false;
  }
  // Scroll events are raised only after a hit, so an unsuccessful Locate goes unnoticed by
  // handlers.
  DoBeforeScroll();
  internal_->SetBufferRowNum(internal_->GetRowNum());
  current_ = internal_->GetRowNum();
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

// Reads ResultFields from the first matching row without moving the dataset: the row is loaded
// into the temporary buffer, calculated fields included, and the internal row is put back on every
// way out. With no match the result is Null.
Variant TREZDataset::Lookup(const AnsiString& KeyFields, const Variant& KeyValues,
                            const AnsiString& ResultFields) {
  Variant result = Null();
  CheckBrowseMode();
  const int32_t saved_row = internal_->GetRowNum();
  const AnsiString saved_bookmark = internal_->GetBookmark();
  const int32_t activations = internal_->Activations();
  InternalChange change(internal_change_);
  // Read from an ordering position, the internal dataset may reopen at the row's
  // position: the records are read again afterwards, on the same row.
  struct Reread {
    TREZDataset* d;
    int32_t activations;
    ~Reread() {
      if (d->internal_->Activations() == activations) return;
      d->current_ = d->internal_->GetRowNum();
      try {
        d->Resync({});
      } catch (...) {
      }
    }
  } reread{this, activations};
  if (!internal_->LocateRecord(KeyFields, KeyValues, 0, true, false)) {
    RestoreInternalRow(saved_row, saved_bookmark);
    return result;
  }
  internal_->SetBufferRowNum(internal_->GetRowNum());
  TRecordBuffer temp = TempBuffer();
  std::memcpy(temp, internal_->GetBufferFields()->RowBuffer(), record_size_);
  RowInfo* info = Info(temp);
  info->RowNum = internal_->GetBufferRowNum();
  info->Node = internal_->GetBufferFields()->RowNode();
  info->Flag = bfCurrent;
  try {
    // Calculated fields are computed before the state changes to dsCalcFields, in which RecordFor
    // takes its record from CalcBuffer. The state has to be restored before the row is, also when
    // a field cannot be read.
    CalculateFields(temp);
  } catch (...) {
    RestoreInternalRow(saved_row, saved_bookmark);
    throw;
  }
  const TDataSetState st = SetTempState(dsCalcFields);
  try {
    result = FieldValues(ResultFields);
  } catch (...) {
    RestoreState(st);
    RestoreInternalRow(saved_row, saved_bookmark);
    throw;
  }
  RestoreState(st);
  RestoreInternalRow(saved_row, saved_bookmark);
  return result;
}

void TREZDataset::RestoreInternalRow(int32_t RowNum, const AnsiString& Bookmark) {
  // The number is tried first because it needs no search; the bookmark then confirms that it is
  // still the same row.
  if (internal_->GetRowNum() != RowNum) internal_->SetRowNum(RowNum);
  // Reopened meanwhile, the rows have other numbers: the row is found by its key.
  if (!Bookmark.empty() && internal_->GetBookmark() != Bookmark) internal_->SetBookmark(Bookmark);
}

bool TREZDataset::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  MoveInternalToBuffer();
  if (!internal_->FindRecord(Restart, GoForward)) return false;
  current_ = internal_->GetRowNum();
  Resync({rmExact, rmCenter});
  SetFound(true);
  DoAfterScroll();
  return true;
}

// A change that makes the internal dataset read its rows again (a filter, an ordering)
// and that the server refuses leaves it closed under the open adapter, with the old
// settings back. The rows are read again the old way and the row of Bookmark sought;
// when even that fails the adapter closes: it never stays open without its rows (where
// moving on would never reach the end).
void TREZDataset::ReopenAfterRefusedChange(const AnsiString& Bookmark) {
  if (!Active() || internal_->Active()) return;
  try {
    InternalChange change(internal_change_);
    internal_->Open();
    if (!Bookmark.empty() && internal_->GetBookmark() != Bookmark) internal_->SetBookmark(Bookmark);
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // Closed as far as it goes; the refusal is what the caller hears of.
    }
    return;
  }
  current_ = internal_->GetRowNum();
  // A position on either end holds no row to show, so the dataset goes to the start, from where
  // the resync reads the first row.
  if (internal_->GetBof() || internal_->GetEof()) {
    InternalFirst();
    internal_->SetBufferRowNum(current_);
  }
  Resync({});
}

// Runs a change that may make the internal dataset read its rows again and then shows the result.
// On a closed dataset the change simply runs. AfterScroll is raised only if the row differs from
// the one before, that is, if the old row was filtered out or not found.
void TREZDataset::FilterChanging(const std::function<void()>& Change) {
  if (!Active()) {
    Change();
    return;
  }
  CheckBrowseMode();
  UpdateCursorPos();
  const AnsiString before = internal_->GetBufferBookmark();
  DoBeforeScroll();
  MoveInternalToBuffer();
  // The internal dataset may reopen itself for the change: that is no close of ours.
  ++internal_change_;
  try {
    Change();
  } catch (...) {
    // The count is taken back first, because ReopenAfterRefusedChange counts its own reopening,
    // and a Close it falls back on is a real close of the adapter that must not be taken for an
    // internal one.
    --internal_change_;
    ReopenAfterRefusedChange(before);
    throw;
  }
  --internal_change_;
  current_ = internal_->GetRowNum();
  if (internal_->GetBof() || internal_->GetEof()) {
    InternalFirst();
    internal_->SetBufferRowNum(current_);
  }
  Resync({});
  if (internal_->GetBookmark() != before) DoAfterScroll();
}

void TREZDataset::SetFiltered(bool Value) {
  FilterChanging([&] {
    // The internal dataset goes first: if it refuses the change with an exception, the framework's
    // own property keeps the old value and the two stay alike. The filter text and options below
    // follow the same order.
    internal_->SetFiltered(Value);
    TDataSet::SetFiltered(Value);
  });
}

void TREZDataset::SetFilterText(const AnsiString& Value) {
  auto change = [&] {
    internal_->SetFilter(Value);
    TDataSet::SetFilterText(Value);
  };
  // While filtering is off, a new text changes no rows, so it is only stored and neither scroll
  // events nor a resync take place.
  if (Filtered())
    FilterChanging(change);
  else
    change();
}

void TREZDataset::SetFilterOptions(TFilterOptions Value) {
  auto change = [&] {
    internal_->SetFilterOptions(Value);
    TDataSet::SetFilterOptions(Value);
  };
  if (Filtered())
    FilterChanging(change);
  else
    change();
}

void TREZDataset::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  TDataSet::SetOnFilterRecord(Value);
  auto install = [&] {
    if (!Value) {
      internal_->SetOnFilterRecord(nullptr);
      return;
    }
    // The internal dataset hands over each row it tests. The row is copied to the temporary
    // buffer, and filter_record_ points to it while the state is dsFilter, so the handler's field
    // reads go to the tested row and not to the active one.
    internal_->SetOnFilterRecord([this](TIB_Row* Row, bool& Accept) {
      TRecordBuffer temp = TempBuffer();
      std::memcpy(temp, Row->RowBuffer(), record_size_);
      RowInfo* info = Info(temp);
      info->Node = Row->RowNode();
      info->Flag = bfCurrent;
      try {
        GetCalcFields(temp);
      } catch (...) {
        InternalHandleException();
      }
      const TDataSetState st = SetTempState(dsFilter);
      filter_record_ = temp;
      filter_node_ = Row->RowNode();
      // A row is accepted unless the handler says otherwise. Exceptions are reported here and do
      // not reach the internal dataset, so the test goes on with Accept as it stood at that
      // moment.
      Accept = true;
      try {
        if (on_filter_record_) on_filter_record_(this, Accept);
      } catch (...) {
        InternalHandleException();
      }
      filter_record_ = nullptr;
      filter_node_ = nullptr;
      RestoreState(st);
    });
  };
  if (Active())
    FilterChanging([&] {
      install();
      internal_->RefilterRows();
    });
  else
    install();
}

bool TREZDataset::GetIsIndexField(TField* Field) {
  TIB_Column* col = ColumnOf(Field);
  if (col == nullptr) return false;
  for (const AnsiString& f : index_fields_)
    if (AnsiSameText(f, col->GetFieldName()) || AnsiSameText(f, col->GetBDEFieldName())) return true;
  return false;
}

// Links are found by name: a parameter that has both a master field and a field here under its
// name makes a pair. The two lists run in parallel, entry for entry; other parameters are left
// out.
void TREZDataset::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* master = master_link_->DataSet();
  if (master == nullptr) return;
  for (int32_t i = 0; i < params_->Count(); ++i) {
    TField* m = master->FindField(params_->Items(i)->Name());
    TField* d = FindField(params_->Items(i)->Name());
    if (m != nullptr && d != nullptr) {
      MasterFields.push_back(m);
      DetailFields.push_back(d);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Fields

TFieldFactory TREZDataset::GetFieldClass(TFieldType Type) {
  if (Type == ftString) return [](TComponent* o) -> TField* { return new TREZStringField(o); };
  if (Type == ftFloat) return [](TComponent* o) -> TField* { return new TREZFloatField(o); };
  if (Type == ftLargeint) return [](TComponent* o) -> TField* { return new TREZLargeIntField(o); };
  return TDataSet::GetFieldClass(Type);
}

void TREZDataset::CheckFieldCompatibility(TField* Field, const TFieldDef* FieldDef) {
  const TFieldType f = Field->DataType();
  const TFieldType d = FieldDef->DataType();
  // A BCD field takes size and precision from the definition before anything is compared, so a
  // designed field does not fail when the column's scale has changed.
  if (f == ftBCD) {
    Field->SetSize(FieldDef->Size());
    if (auto* bcd = dynamic_cast<TBCDField*>(Field)) bcd->SetPrecision(FieldDef->Precision());
  }
  struct Pair {
    TFieldType field, def;
  };
  // Each pair reads as field type, then column type, and works in that direction only: a text
  // field may show a 64-bit integer column, while a large-integer field on a text column is left
  // to the framework's check.
  static constexpr Pair kAccepted[] = {
      {ftLargeint, ftInteger}, {ftInteger, ftLargeint}, {ftString, ftLargeint},
      {ftBCD, ftLargeint},     {ftBCD, ftInteger},      {ftBCD, ftFloat},
      {ftFloat, ftLargeint},   {ftFloat, ftInteger},    {ftFloat, ftBCD}};
  for (const Pair& p : kAccepted)
    if (p.field == f && p.def == d) return;
  if (f == ftString && d == ftMemo) {
    if (Field->DataSize() > 65534)
      DatabaseErrorFmt(dbmsg::FieldSizeMismatch(),
                       {Field->DisplayName(), IntToStr(Field->Size()), IntToStr(FieldDef->Size())}, this);
    return;
  }
  TDataSet::CheckFieldCompatibility(Field, FieldDef);
}

// Fields with numbers below 1, such as calculated ones, have no column; callers must expect
// nullptr.
TIB_Column* TREZDataset::ColumnOf(const TField* Field) const {
  if (Field->FieldNo() < 1) return nullptr;
  return DefColumn(Field->FieldNo());
}

TIB_Column* TREZDataset::DefColumn(int32_t No) const {
  TIB_Row* row = internal_->Fields();
  // The check is on the layout count, so the search by name runs once per new layout and its
  // result is kept. It is tried only if the number of columns is unchanged.
  if (def_columns_rows_ != internal_->RowsLaidOut() && def_names_.size() == static_cast<size_t>(row->ColumnCount())) {
    // The rows were laid out again while the definitions stand (a filter, an ordering,
    // a re-read): the columns keep the places the fields index gives them, which need not
    // be those of the definitions. Each definition finds its column again by its name.
    std::vector<TIB_Column*> found;
    for (const AnsiString& name : def_names_) {
      TIB_Column* hit = nullptr;
      for (int32_t i = 0; i < row->ColumnCount() && hit == nullptr; ++i) {
        TIB_Column* c = row->GetColumn(i);
        // A column already given to an earlier definition is not taken twice, so two columns of
        // the same name each keep their own field. If one name finds nothing, the whole mapping is
        // given up and the column is taken by its position.
        if (AnsiSameText(c->GetBDEFieldName(), name) && std::find(found.begin(), found.end(), c) == found.end()) hit = c;
      }
      if (hit == nullptr) {
        found.clear();
        break;
      }
      found.push_back(hit);
    }
    if (!found.empty()) {
      def_columns_ = std::move(found);
      def_columns_rows_ = internal_->RowsLaidOut();
    }
  }
  if (def_columns_rows_ == internal_->RowsLaidOut() && def_columns_.size() == static_cast<size_t>(row->ColumnCount()) &&
      No >= 1 && static_cast<size_t>(No) <= def_columns_.size())
    return def_columns_[static_cast<size_t>(No - 1)];
  return row->GetColumn(No - 1);
}

// Decides which bytes a field access works on in the present state. Record is the buffer that also
// holds the calculated fields, Data the start of the row's columns, and Live tells that Data is
// the internal live row, so that writers must announce the change. False means there is nothing to
// read or write.
bool TREZDataset::RecordFor(TRecordBuffer& Record, char*& Data, bool& Live) {
  Record = nullptr;
  Data = nullptr;
  Live = false;
  if (internal_->Applying()) {
    // Cached updates are being applied: the row being applied is the internal live row,
    // the framework's temporary buffer holds the calculated fields.
    TIB_Row* row = internal_->Fields();
    Record = TempBuffer();
    Data = State() == dsOldValue ? row->OldRowBuffer() : row->RowBuffer();
    Live = State() != dsOldValue;
    return Data != nullptr && Record != nullptr;
  }
  bool may_be_live = false;
  switch (State()) {
    case dsBrowse:
      if (IsEmpty()) return false;
      [[fallthrough]];
    case dsEdit:
    case dsInsert:
    case dsBlockRead:
      Record = ActiveBuffer();
      may_be_live = true;
      break;
    case dsCalcFields:
      Record = CalcBuffer();
      may_be_live = true;
      break;
    case dsSetKey:
      if (current_key_ == nullptr) return false;
      // The key header is skipped, so that what follows has the layout of a row and the usual
      // column offsets fit.
      Record = current_key_ + kKeyHeader;
      Data = reinterpret_cast<char*>(Record);
      return true;
    case dsFilter:
      Record = filter_record_;
      break;
    case dsNewValue:
    case dsOldValue: {
      TRecordBuffer active = ActiveBuffer();
      // Old and new values exist only for the internal live row, so that row is first moved to the
      // active record if it stands elsewhere.
      if (active != nullptr && Info(active)->Node != internal_->Fields()->RowNode())
        internal_->SetRowNum(Info(active)->RowNum);
      TIB_Row* row = internal_->Fields();
      Record = active;
      Data = State() == dsOldValue ? row->OldRowBuffer() : row->RowBuffer();
      return Data != nullptr;
    }
    default:
      return false;
  }
  if (Record == nullptr) return false;
  Data = reinterpret_cast<char*>(Record);
  if (may_be_live) {
    const RowInfo* info = Info(Record);
    TIB_Row* row = internal_->Fields();
    // Only if node and number both match is the live row used; then a value set in a handler is
    // visible to the next read. A filtered record never gets here as live, since it is always read
    // from its own copy.
    if (info->Node != nullptr && info->Node == row->RowNode() && info->RowNum == internal_->GetRowNum() &&
        row->RowBuffer() != nullptr) {
      Data = row->RowBuffer();
      Live = true;
    }
  }
  return true;
}

bool TREZDataset::GetFieldData(TField* Field, void* Buffer) {
  // The common read goes straight to the row's bytes: what RecordFor gives for it.
  const char* shown;
  switch (ShownRowBytes(Field, shown)) {
    case TShownRead::NoRow: return false;
    case TShownRead::Bytes: {
      const TREZColumnDesc& desc = DescOf(Field->FieldNo() - 1);
      return REZReadColumn(desc, shown + desc.Offset, Field->DataType(), Field->Size(), Buffer);
    }
    case TShownRead::NotCommon: break;
  }
  TRecordBuffer rec;
  char* data;
  bool live;
  if (!RecordFor(rec, data, live)) return false;
  if (Field->FieldNo() < 1) {
    switch (State()) {
      case dsBrowse: case dsEdit: case dsInsert: case dsCalcFields: case dsFilter: case dsBlockRead:
        break;
      default:
        return false;
    }
    // A calculated field lies behind the row's bytes as a flag byte and its value. With
    // record_size_ 120 and offset 9 the flag is at 129 and the value starts at 130. A zero flag
    // means null, and a null Buffer asks only whether there is a value.
    const uint8_t* at = rec + record_size_ + Field->Offset();
    if (at[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, at + 1, static_cast<size_t>(CalcValueSize(Field)));
    return true;
  }
  // A field of the statement's columns reads through the column's description (made once
  // per layout), without going to the column itself.
  if (Field->FieldNo() <= internal_->FieldCount()) {
    const TREZColumnDesc& desc = DescOf(Field->FieldNo() - 1);
    return REZReadColumn(desc, data + desc.Offset, Field->DataType(), Field->Size(), Buffer);
  }
  TIB_Column* col = ColumnOf(Field);
  if (col == nullptr) return false;
  TIB_Row* row = internal_->Fields();
  const ptrdiff_t offset = col->DataPtr() - row->RowBuffer();
  return REZReadColumn(DescOf(Field->FieldNo() - 1), data + offset, Field->DataType(), Field->Size(), Buffer);
}

bool TREZDataset::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
  // Only dates and times differ between the two forms (a BCD field's value is a Currency
  // in both): every other value is read as it stands.
  if (!NativeFormat) {
    switch (Field->DataType()) {
      case ftDate: case ftTime: case ftDateTime:
        return TDataSet::GetFieldData(Field, Buffer, NativeFormat);
      default:
        break;
    }
  }
  return GetFieldData(Field, Buffer);
}

TDataSet::TTextRead TREZDataset::GetFieldText(const TField* Field, AnsiString& Text) {
  // The common read of a text, a CHAR or VARCHAR column without conversion on the shown row
  // of a browsed or edited dataset: what GetFieldData puts into the field's buffer, taken
  // from the row's bytes as they lie.
  if (Field->DataType() != ftString) return TTextRead::NotHere;
  const char* data;
  switch (ShownRowBytes(Field, data)) {
    case TShownRead::NoRow: return TTextRead::Null;
    case TShownRead::NotCommon: return TTextRead::NotHere;
    case TShownRead::Bytes: break;
  }
  const TREZColumnDesc& desc = DescOf(Field->FieldNo() - 1);
  // Only plain character columns are read here. UTF8 text needs converting and is left to
  // GetFieldData.
  if ((desc.SQLType != SQL_VARYING && desc.SQLType != SQL_TEXT) || desc.Utf8) return TTextRead::NotHere;
  const char* at = data + desc.Offset;
  int16_t ind;
  // The two bytes before a column's data are its null indicator; -1 means null, and the data
  // behind it is then not looked at.
  std::memcpy(&ind, at - 2, 2);
  if (ind == -1) return TTextRead::Null;
  const char* p = at;
  size_t n = desc.Length;
  if (desc.SQLType == SQL_VARYING) {
    uint16_t len;
    std::memcpy(&len, at, 2);
    // A VARCHAR value starts with its length in two bytes, followed by the text. The length is
    // capped at the column's declared size, so a larger stored number cannot lead the read past
    // the column.
    p = at + 2;
    n = std::min<size_t>(len, desc.Length);
  } else {
    // A CHAR column is padded with blanks (with zeros in a binary character set).
    while (n > 0 && p[n - 1] == '\0') --n;
    if (!desc.NoTrimming)
      while (n > 0 && p[n - 1] == ' ') --n;
  }
  // The text is also cut to the field's own Size, which can be smaller than the column's; a
  // negative Size counts as 0.
  AssignFieldText(Text, p, std::min<size_t>(n, static_cast<size_t>(std::max(Field->Size(), 0))));
  return TTextRead::Value;
}

bool TREZDataset::FieldIsNull(const TField* Field) {
  // What GetFieldData(Field, nullptr) answers in its common read, a column of the statement
  // on the shown row of a browsed or edited dataset: the column's null indicator. The
  // other reads are asked through it.
  const char* data;
  switch (ShownRowBytes(Field, data)) {
    case TShownRead::NoRow: return true;
    case TShownRead::NotCommon: [[unlikely]] return !GetFieldData(const_cast<TField*>(Field), nullptr, true);
    case TShownRead::Bytes: break;
  }
  int16_t ind;
  std::memcpy(&ind, data + DescOf(Field->FieldNo() - 1).Offset - 2, 2);
  return ind == -1;
}

void TREZDataset::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) {
  // A BCD value is a Currency in the native and the other form alike, so it is written as it
  // stands and the framework's conversion is bypassed. GetFieldData treats reads the same way.
  if (IsBcd(Field)) {
    SetFieldData(Field, Buffer);
    return;
  }
  TDataSet::SetFieldData(Field, Buffer, NativeFormat);
}

void TREZDataset::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState st = State();
  switch (st) {
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(dbmsg::NotEditing(), this);
  }
  // While a key is entered, only index fields may be set, provided the index fields are known.
  // Without a known index, any field that does not have a negative number is accepted.
  if (st == dsSetKey && (Field->FieldNo() < 0 || (GetIndexFieldCount() > 0 && !GetIsIndexField(Field))))
    DatabaseErrorFmt(CZ("Pole '%s' není indexováno a nelze jej modifikovat"), {Field->DisplayName()}, this);
  TRecordBuffer rec;
  char* data;
  bool live;
  if (RecordFor(rec, data, live)) {
    if (Field->FieldNo() < 1) {
      uint8_t* at = rec + record_size_ + Field->Offset();
      at[0] = Buffer != nullptr ? 1 : 0;
      if (Buffer != nullptr) std::memcpy(at + 1, Buffer, static_cast<size_t>(CalcValueSize(Field)));
    } else {
      // A handler computing calculated fields may set only those: writing a column of the
      // statement from there would change the row being shown.
      if (st == dsCalcFields) DatabaseError(dbmsg::NotEditing(), this);
      // Read-only protects the data, not search keys or filter values, so those two states are
      // exempt.
      if (Field->ReadOnly() && st != dsSetKey && st != dsFilter)
        DatabaseErrorFmt(dbmsg::FieldReadOnly(), {Field->DisplayName()}, this);
      // Validation comes before the write, so a value refused with an exception leaves the row's
      // bytes and the Modified flag as they were.
      Field->Validate(Buffer);
      TIB_Column* col = ColumnOf(Field);
      if (col != nullptr) {
        const ptrdiff_t offset = col->DataPtr() - internal_->Fields()->RowBuffer();
        const TREZColumnDesc& desc = DescOf(Field->FieldNo() - 1);
        // Both ways write the same bytes. On the live row the column is told before and after,
        // while key buffers and other copies are plain memory that nobody watches.
        if (live) {
          // The live row of the internal dataset: its columns hear of the change.
          col->SysBeforeModify();
          REZWriteColumn(desc, data + offset, Field->DataType(), Field->Size(), Buffer);
          col->SysAfterModify();
        } else {
          REZWriteColumn(desc, data + offset, Field->DataType(), Field->Size(), Buffer);
        }
        SetModified(true);
      }
    }
  }
  // Controls are told of the change except in the states where a value is set in passing, for a
  // calculation, a filter test or an update; notifying them there could start further reads in the
  // middle of it.
  if (st != dsCalcFields && st != dsFilter && st != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

std::unique_ptr<TStream> TREZDataset::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TREZBlobStream>(Field, Mode);
}

}  // namespace pelvar
