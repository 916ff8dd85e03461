// Parameters, data sources and data links of the dataset model.
#include <algorithm>

#include "platform/codepage.h"
#include "platform/db.h"
#include "platform/sysutils.h"

namespace pelvar {

// ---------------------------------------------------------------------------------------------
// TParam

TParam::TParam(TParams* owner, TParamType type) : owner_(owner), param_type_(type) {}

// Scans the owner's list for this object, so the position is worked out afresh on each call. A
// parameter outside a list gives -1.
int32_t TParam::Index() const { return owner_ != nullptr ? owner_->IndexOf(this) : -1; }

// Takes the parameter out of the owner's list and puts the same object back, so pointers to it
// stay valid. Positions past either end are clamped by Insert, and without an owner nothing
// happens.
void TParam::SetIndex(int32_t index) {
  if (owner_ != nullptr) owner_->Move(Index(), index);
}

// Gives the field type for a value that arrives without one. The mask strips flag bits such as
// varArray, leaving the base type. Currency maps to ftBCD here, so ftCurrency comes only from an
// explicit setting; Null and Empty fall to ftUnknown.
static TFieldType FieldTypeOfVariant(const Variant& v) {
  switch (VarType(v) & varTypeMask) {
    case varSmallint: case varShortInt: case varByte: return ftSmallint;
    case varWord: return ftWord;
    case varInteger: case varLongWord: return ftInteger;
    case varInt64: return ftLargeint;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftBCD;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varString: return ftString;
    case varOleStr: return ftWideString;
    default: return ftUnknown;
  }
}

// Changes the type and converts the held value to match. A null value is left alone, and types
// without a case keep the value as it is.
void TParam::SetDataType(TFieldType v) {
  if (v == data_type_) return;
  data_type_ = v;
  if (IsNull()) return;
  try {
    switch (v) {
      case ftString: case ftFixedChar: case ftMemo: case ftBlob: case ftGuid:
        value_ = Variant(VarToStr(value_));
        break;
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc:
        value_ = Variant(value_.AsInteger());
        break;
      case ftLargeint: value_ = Variant(static_cast<long long>(value_.AsInt64())); break;
      case ftFloat: value_ = Variant(value_.AsDouble()); break;
      case ftCurrency: case ftBCD: value_ = Variant(value_.AsCurrency()); break;
      case ftBoolean: value_ = Variant(value_.AsBoolean()); break;
      case ftDate: case ftTime: case ftDateTime:
        value_ = VarFromDateTime(value_.AsDateTime());
        break;
      default: break;
    }
  } catch (const Exception&) {
    // A value that cannot be converted is dropped instead of reported: the new type stays and the
    // parameter reads as null.
    value_ = Null();
  }
}

bool TParam::IsNull() const { return VarIsNull(value_) || VarIsEmpty(value_); }

// Leaves data_type_ and bound_ untouched, so callers that want a bound null set bound_ themselves.
void TParam::Clear() { value_ = Null(); }

void TParam::SetValue(const Variant& v) {
  // Null counts as a bound value and only Empty unbinds. Setting Null is thus a deliberate NULL,
  // while setting Empty returns the parameter to "no value given".
  bound_ = !VarIsEmpty(v);
  // The type is inferred only while it is unknown. The typed setters below fill data_type_ first,
  // so their choice wins over the variant's own type. Null infers ftUnknown again, which leaves
  // the type open for the next value.
  if (data_type_ == ftUnknown) data_type_ = FieldTypeOfVariant(v);
  value_ = v;
}

// A held string is returned directly, without conversion. Null gives an empty string, and booleans
// get the fixed words "True" and "False" instead of whatever VarToStr would produce.
AnsiString TParam::AsString() const {
  if (const AnsiString* s = value_.StringIf()) return *s;
  if (IsNull()) return AnsiString();
  if (VarType(value_) == varBoolean) return value_.AsBoolean() ? "True" : "False";
  return VarToStr(value_);
}
void TParam::SetAsString(const AnsiString& v) {
  data_type_ = ftString;
  SetValue(Variant(v));
}
// Like the other typed getters, reads null as zero; callers that must tell 0 from null have to ask
// IsNull first.
int32_t TParam::AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
void TParam::SetAsInteger(int32_t v) {
  data_type_ = ftInteger;
  SetValue(Variant(v));
}
// The value goes into the variant as the int32_t it came as, with no range check; only data_type_
// marks it as a smallint. SetAsWord works the same way.
void TParam::SetAsSmallInt(int32_t v) {
  data_type_ = ftSmallint;
  SetValue(Variant(v));
}
void TParam::SetAsWord(int32_t v) {
  data_type_ = ftWord;
  SetValue(Variant(v));
}
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
void TParam::SetAsLargeInt(int64_t v) {
  data_type_ = ftLargeint;
  SetValue(Variant(static_cast<long long>(v)));
}
double TParam::AsFloat() const { return IsNull() ? 0.0 : value_.AsDouble(); }
void TParam::SetAsFloat(double v) {
  data_type_ = ftFloat;
  SetValue(Variant(v));
}
Currency TParam::AsCurrency() const { return IsNull() ? Currency() : value_.AsCurrency(); }
void TParam::SetAsCurrency(Currency v) {
  data_type_ = ftCurrency;
  SetValue(Variant(v));
}
void TParam::SetAsBCD(Currency v) {
  data_type_ = ftBCD;
  SetValue(Variant(v));
}
bool TParam::AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
void TParam::SetAsBoolean(bool v) {
  data_type_ = ftBoolean;
  SetValue(Variant(v));
}
TDateTime TParam::AsDateTime() const { return IsNull() ? 0.0 : value_.AsDateTime(); }
void TParam::SetAsDateTime(TDateTime v) {
  data_type_ = ftDateTime;
  SetValue(VarFromDateTime(v));
}
// Passes the whole TDateTime on, time part included. SetAsDate, SetAsTime and SetAsDateTime differ
// only in the data_type_ they record.
void TParam::SetAsDate(TDateTime v) {
  data_type_ = ftDate;
  SetValue(VarFromDateTime(v));
}
void TParam::SetAsTime(TDateTime v) {
  data_type_ = ftTime;
  SetValue(VarFromDateTime(v));
}
void TParam::SetAsMemo(const AnsiString& v) {
  data_type_ = ftMemo;
  SetValue(Variant(v));
}
void TParam::SetAsBlob(const AnsiString& v) {
  data_type_ = ftBlob;
  SetValue(Variant(v));
}

// Copies everything but owner_, so the target stays in its own list at its own position.
void TParam::Assign(const TParam& source) {
  if (&source == this) return;
  name_ = source.name_;
  data_type_ = source.data_type_;
  param_type_ = source.param_type_;
  value_ = source.value_;
  bound_ = source.bound_;
  precision_ = source.precision_;
  numeric_scale_ = source.numeric_scale_;
  size_ = source.size_;
}

// Takes type and value from a field, and the name only if the parameter has none yet. An
// auto-increment field yields a plain integer parameter.
void TParam::AssignField(const TField* field) {
  if (field == nullptr) return;
  data_type_ = field->DataType() == ftAutoInc ? ftInteger : field->DataType();
  if (name_.empty()) name_ = field->FieldName();
  if (field->IsNull())
    Clear();
  else
    value_ = field->AsVariant();
  // Set after Clear or the direct assignment, since neither touches it: a null field still counts
  // as a bound value.
  bound_ = true;
}

// Like AssignField, but the value comes from the caller and the field supplies only the type. The
// name is not filled in.
void TParam::AssignFieldValue(const TField* field, const Variant& value) {
  if (field == nullptr) return;
  data_type_ = field->DataType() == ftAutoInc ? ftInteger : field->DataType();
  if (VarIsNull(value) || VarIsEmpty(value))
    Clear();
  else
    value_ = value;
  bound_ = true;
}

// ---------------------------------------------------------------------------------------------
// TParams

TParams::TParams(TPersistent* owner) : owner_(owner) {}
TParams::~TParams() = default;

// The list keeps ownership of the returned pointer. Any index outside 0..Count()-1 raises
// EListError, which Extract also relies on for its range check.
TParam* TParams::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(CZ("Index seznamu mimo rozsah (") + IntToStr(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

// Each parameter is a separate heap object, so the returned pointer survives later growth of the
// vector. It lasts until the parameter is deleted or the list is cleared.
TParam* TParams::Add() {
  items_.push_back(std::make_unique<TParam>(this));
  return items_.back().get();
}

TParam* TParams::CreateParam(TFieldType type, const AnsiString& name, TParamType param_type) {
  TParam* p = Add();
  p->name_ = name;
  p->data_type_ = type;
  p->param_type_ = param_type;
  return p;
}

// Takes ownership and clamps the index: below 0 inserts at the front, beyond Count() appends.
void TParams::Insert(int32_t index, std::unique_ptr<TParam> param) {
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  param->owner_ = this;
  items_.insert(items_.begin() + index, std::move(param));
}

std::unique_ptr<TParam> TParams::Extract(int32_t index) {
  // Called only for its range check; a bad index throws here before the list is changed.
  Items(index);
  std::unique_ptr<TParam> p = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  // A detached parameter must not point back to the list, otherwise its Index and SetIndex would
  // still go through it.
  p->owner_ = nullptr;
  return p;
}

// The extracted unique_ptr is discarded at once, which destroys the parameter.
void TParams::Delete(int32_t index) { Extract(index); }

void TParams::Clear() { items_.clear(); }

// new_index counts in the list after the removal. With A, B, C, Move(0, 2) first leaves B, C and
// then inserts A at 2, giving B, C, A. A bad cur_index throws from Extract, while a new_index out
// of range is clamped.
void TParams::Move(int32_t cur_index, int32_t new_index) {
  if (cur_index == new_index) return;
  std::unique_ptr<TParam> p = Extract(cur_index);
  Insert(new_index, std::move(p));
}

int32_t TParams::IndexOf(const TParam* param) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == param) return static_cast<int32_t>(i);
  return -1;
}

// Ignores letter case and returns the first match, so a later parameter with the same name is out
// of reach by name.
TParam* TParams::FindParam(const AnsiString& name) const {
  for (const auto& p : items_)
    if (AnsiSameText(p->Name(), name)) return p.get();
  return nullptr;
}

TParam* TParams::ParamByName(const AnsiString& name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) {
    // An owner that is null or not a component gives a null pointer here, and the error is then
    // raised without a component.
    const auto* component = dynamic_cast<const TComponent*>(owner_);
    DatabaseErrorFmt(dbmsg::ParameterNotFound(), {name}, component);
  }
  return p;
}

// Replaces the whole list with copies. Pointers to the former parameters are dangling afterwards.
void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  Clear();
  for (const auto& p : source.items_) Add()->Assign(*p);
}

// Matches by name and leaves parameters without a counterpart alone. A match takes over everything
// TParam::Assign copies, so type, direction, size and the bound flag change along with the value.
void TParams::AssignValues(const TParams& source) {
  for (const auto& src : source.items_) {
    TParam* p = FindParam(src->Name());
    if (p != nullptr) p->Assign(*src);
  }
}

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Done while the links are still attached, so a source that was active first tells them it has
  // gone inactive.
  SetDataSet(nullptr);
  // Works on a copy because each SetDataSource(nullptr) comes back to RemoveDataLink and erases
  // from links_.
  std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) link->SetDataSource(nullptr);
}

bool TDataSource::IsLinkedTo(const TDataSet* dataset) const {
  return dataset != nullptr && dataset->IsLinkedTo(this);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // Checked before anything changes, so a refused dataset leaves the old connection intact. The
  // check stops a dataset from being fed, through its master links, by a source that it would
  // itself supply.
  if (IsLinkedTo(dataset)) DatabaseError(dbmsg::CircularDataLink(), this);
  if (dataset_ != nullptr) dataset_->RemoveDataSource(this);
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->AddDataSource(this);
  UpdateState();
}

// Disabling makes state_ inactive through UpdateState, so the links go quiet while the dataset
// itself stays open.
void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

// Does nothing unless auto_edit_ is on and the dataset is browsing, so an edit or insert already
// under way is not started again.
void TDataSource::Edit() {
  if (auto_edit_ && state_ == dsBrowse && dataset_ != nullptr) dataset_->Edit();
}

void TDataSource::UpdateState() {
  TDataSetState next = dsInactive;
  if (enabled_ && dataset_ != nullptr) next = dataset_->State();
  // A dataset still opening is shown as inactive, so links do not become active until it has left
  // that state.
  if (next == dsOpening) next = dsInactive;
  if (next == state_) return;
  // Must be stored before the notification, because TDataLink::DataEvent reads State() to work out
  // its active and editing flags.
  state_ = next;
  NotifyDataLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // A copy, so that a link attached or detached by a handler does not upset the loops.
  std::vector<TDataLink*> links = links_;
  // Detail links first, so that details follow the master before controls repaint.
  for (TDataLink* link : links)
    if (link->GetDetailDataSet() != nullptr) link->DataEvent(event, info);
  for (TDataLink* link : links)
    if (link->GetDetailDataSet() == nullptr) link->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled ahead of the inactive check below, since this event is what brings an inactive source
  // to life. UpdateState passes it on only if the state really changed.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  // Links are served before the source's own handlers, so an OnDataChange handler finds them
  // already brought up to date.
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      // For this event info carries the changed TField pointer; the wider changes below report a
      // null field, meaning no single field.
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange: case deDataSetChange: case deDataSetScroll: case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  // Needed before SetActive, whose UpdateRange and ActiveChanged reach the dataset through this
  // pointer.
  link->data_source_ = this;
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
  link->SetActive(state_ != dsInactive);
  link->SetEditing((state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey) &&
                   !link->read_only_);
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  auto it = std::find(links_.begin(), links_.end(), link);
  if (it != links_.end()) links_.erase(it);
  // Cleared before the flags drop, so when ActiveChanged runs the link already reports no dataset.
  // TMasterDataLink then ends up with an empty field list.
  link->data_source_ = nullptr;
  link->SetActive(false);
  link->SetEditing(false);
  if (dataset_ != nullptr && dataset_->Active()) dataset_->UpdateBufferCount();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Drops the pointer when the dataset is being removed; it would dangle otherwise.
  if (operation == opRemove && component == dataset_) SetDataSet(nullptr);
}

// ---------------------------------------------------------------------------------------------
// TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // The derived part is already destroyed at this point, so the ActiveChanged and EditingChanged
  // calls made by RemoveDataLink reach only the base versions.
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
}

// Both ends of the connection are changed by the source's RemoveDataLink and AddDataLink, which
// keep links_ and data_source_ in step. A link marked fixed raises an error on any change.
void TDataLink::SetDataSource(TDataSource* value) {
  if (value == data_source_) return;
  if (data_source_fixed_) DatabaseError(CZ("Datový zdroj nelze změnit"));
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
  if (value != nullptr) value->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const {
  return data_source_ != nullptr ? data_source_->DataSet() : nullptr;
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  // The window is placed before ActiveChanged, so that code there can already use ActiveRecord and
  // RecordCount.
  if (value) UpdateRange();
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::SetReadOnly(bool value) {
  read_only_ = value;
  TDataSetState st = data_source_ != nullptr ? data_source_->State() : dsInactive;
  // Making the link read-only during an edit ends only this link's editing flag; the dataset stays
  // in its edit state.
  SetEditing((st == dsEdit || st == dsInsert || st == dsSetKey) && !read_only_);
}

// Places this link's window of buffer_count_ rows so that it contains the dataset's active record,
// moving it as little as possible. With 10 records, a window of 4, first row 0 and active record
// 7, the first row becomes 7 - 4 + 1 = 4, so rows 4 to 7 show.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr) {
    first_record_ = 0;
    return;
  }
  int32_t active = ds->active_record_;
  int32_t max_first = std::max(0, ds->record_count_ - buffer_count_);
  if (first_record_ > active) first_record_ = active;
  if (first_record_ < active - buffer_count_ + 1) first_record_ = active - buffer_count_ + 1;
  // Keeps the window from running past the last record. With 10 records and a window of 4 the
  // first row is at most 6; with fewer records than rows it is 0.
  first_record_ = std::clamp(first_record_, 0, max_first);
}

// The row within this link's window, not in the dataset: active record 7 with first row 4 gives 3.
int32_t TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !active_) return 0;
  return ds->active_record_ - first_record_;
}

void TDataLink::SetActiveRecord(int32_t value) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !active_) return;
  int32_t target = value + first_record_;
  // Writes the dataset's shared position directly and sends no event, so every other link on that
  // dataset sees the new row too. A row outside the loaded records is ignored.
  if (target >= 0 && target < ds->record_count_) ds->active_record_ = target;
}

void TDataLink::SetBufferCount(int32_t value) {
  // With a window of 0 rows, UpdateRange would aim one row past the active record.
  if (value < 1) value = 1;
  if (value == buffer_count_) return;
  buffer_count_ = value;
  TDataSet* ds = DataSet();
  if (ds != nullptr && ds->Active()) {
    ds->UpdateBufferCount();
    UpdateRange();
  }
}

int32_t TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !active_) return 0;
  // Rows that really hold records: 3 records in a window of 4 give 3.
  return std::min(buffer_count_, ds->record_count_ - first_record_);
}

// The answer is the link's own flag, which turns true only if the dataset entered an editing state
// and its state event came back through DataEvent during the call.
bool TDataLink::Edit() {
  if (!read_only_ && data_source_ != nullptr) data_source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, DataEvent withholds RecordChanged, so the link is not told to reload because of the
  // values it is just writing. The flag is also reset when UpdateData throws; otherwise the link
  // would stay deaf to changes.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  // Comes before the active_ test because this event is the one that switches the link on and off.
  if (event == deUpdateState) {
    TDataSetState st = data_source_ != nullptr ? data_source_->State() : dsInactive;
    SetActive(data_source_ != nullptr && data_source_->Enabled() && st != dsInactive);
    SetEditing((st == dsEdit || st == dsInsert || st == dsSetKey) && !read_only_);
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange: case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange: case deDataSetScroll: case deLayoutChange: {
      // Kept so that the scroll distance can be corrected by the window's own movement. If info is
      // 1 and the first row goes from 4 to 5, DataSetScrolled gets 1 + (4 - 5) = 0.
      int32_t old_first = first_record_;
      UpdateRange();
      if (event == deDataSetScroll)
        DataSetScrolled(static_cast<int32_t>(info) + (old_first - first_record_));
      else if (event == deLayoutChange)
        LayoutChanged();
      else
        DataSetChanged();
      break;
    }
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// TMasterDataLink

TMasterDataLink::TMasterDataLink(TDataSet* detail) : detail_(detail) {}

// Runs ActiveChanged even though the active state is the same, so the field list is rebuilt and an
// open detail is told about the new link fields.
void TMasterDataLink::SetFieldNames(const AnsiString& v) {
  if (v == field_names_) return;
  field_names_ = v;
  ActiveChanged();
}

// Resolves the field names against the master dataset. An empty list is what the other methods
// take as "no master link", so a failed lookup clears the partial result before the exception goes
// on.
void TMasterDataLink::UpdateFields() {
  fields_.clear();
  if (Active() && DataSet() != nullptr) {
    try {
      DataSet()->GetFieldList(fields_, field_names_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
}

// The fields are resolved first, since they decide which event an open detail gets: OnMasterChange
// for a usable link, OnMasterDisable otherwise. A detail that is closed or being destroyed gets
// neither.
void TMasterDataLink::ActiveChanged() {
  UpdateFields();
  if (detail_ != nullptr && detail_->Active() &&
      !detail_->ComponentState().Contains(csDestroying)) {
    if (Active() && !fields_.empty()) {
      if (OnMasterChange) OnMasterChange(this);
    } else if (OnMasterDisable) {
      OnMasterDisable(this);
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

// A layout change may have altered the master's fields, so the pointers in fields_ are looked up
// again.
void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  // In dsSetKey the edited values are search keys, not a master record for the detail to follow.
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (detail_ == nullptr || !detail_->Active() || fields_.empty()) return;
  // A null field stands for the whole record and passes. A single field matters only if it is one
  // of the link fields, so editing another master column does not disturb the detail.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end())
    return;
  if (OnMasterChange) OnMasterChange(this);
}

}  // namespace pelvar
