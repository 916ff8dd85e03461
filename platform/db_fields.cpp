// Field objects, field and index definitions, messages and value conversions of the
// dataset model.
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/db.h"
#include "platform/scratch.h"
#include "platform/sysutils.h"

namespace pelvar {

// ---------------------------------------------------------------------------------------------
// Messages

namespace dbmsg {
// Each message becomes a function with a function-local static, so the text is converted on the
// first call and reused after that. This also lets a message be asked for while other units are
// still initialising their globals. The caller gets its own copy of the string.
#define PELVAR_DBMSG(Name, Text)           \
  AnsiString Name() {                      \
    static const AnsiString text = CZ(Text); \
    return text;                           \
  }
// The placeholders are filled strictly from left to right, so the order of words in a text fixes
// the order in which callers list their arguments. FieldSizeMismatch, for one, takes the field
// name, then the required size, then the given one. Rewording a message so that its placeholders
// change places means changing its callers too.
PELVAR_DBMSG(NotEditing, "Dataset není v editovacím nebo vkládacím módu")
PELVAR_DBMSG(FieldReadOnly, "Pole '%s' nelze modifikovat")
PELVAR_DBMSG(DataSetClosed, "Nelze provést tuto operaci na uzavřeném datasetu")
PELVAR_DBMSG(DataSetOpen, "Nelze provést tuto operaci na otevřeném datasetu")
PELVAR_DBMSG(DataSetEmpty, "Nelze provést tuto operaci na prázdném datasetu")
PELVAR_DBMSG(DataSetReadOnly, "Nelze modifikovat dataset určený pouze pro čtení")
PELVAR_DBMSG(FieldNotFound, "Pole '%s' nenalezeno")
PELVAR_DBMSG(FieldRequired, "Pole '%s' musí mít hodnotu")
PELVAR_DBMSG(RecordNotFound, "Záznam nenalezen")
PELVAR_DBMSG(CircularDataLink, "Kruhové datalinky nejsou povoleny")
PELVAR_DBMSG(FieldAccessError, "Nelze zpřístupnit pole '%s' jako typ %s")
PELVAR_DBMSG(InvalidIntegerValue, "'%s' není platná celočíselná hodnota pro pole '%s'")
PELVAR_DBMSG(InvalidFloatValue, "'%s' není platná hodnota s plovoucí čárkou pro pole '%s'")
PELVAR_DBMSG(InvalidBoolValue, "'%s' není platná logická hodnota pro pole '%s'")
PELVAR_DBMSG(InvalidDateTimeValue, "'%s' není platné datum a čas pro pole '%s'")
PELVAR_DBMSG(FieldRangeError, "%s není platná hodnota pro pole '%s'. Povolený rozsah je %s až %s")
PELVAR_DBMSG(FieldTypeMismatch, "Typ pole '%s' neodpovídá, očekáván: %s, skutečný: %s")
PELVAR_DBMSG(FieldSizeMismatch, "Chybná velikost pro pole '%s', vyžadováno: %d zadáno: %d")
PELVAR_DBMSG(DuplicateFieldName, "Duplicitní jméno pole '%s'")
PELVAR_DBMSG(ParameterNotFound, "Parametr '%s' nenalezen")
PELVAR_DBMSG(IndexNotFound, "Index '%s' nenalezen")
PELVAR_DBMSG(FieldIndexError, "Index pole mimo rozsah")
PELVAR_DBMSG(NotBrowsing, "Dataset není v prohlížecím módu")
PELVAR_DBMSG(DataSetMissing, "Pole '%s' nemá dataset")
PELVAR_DBMSG(FieldDefNotFound, "Definice pole '%s' nenalezena")
#undef PELVAR_DBMSG
}  // namespace dbmsg

// Replaces %s and %d alike with the next argument; both take text, so numbers must be converted
// before the call. With "Pole '%s' nenalezeno" and {"ID"} the result is "Pole 'ID' nenalezeno".
// When the arguments run out, the remaining placeholders stay in the text as they are, and surplus
// arguments are ignored.
AnsiString FormatDbMessage(const AnsiString& message, std::initializer_list<AnsiString> args) {
  AnsiString out;
  auto it = args.begin();
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size() &&
        (message[i + 1] == 's' || message[i + 1] == 'd') && it != args.end()) {
      // The argument is appended to the output and the scan goes on in the message, so a percent
      // sign inside a field name or a value is not taken for another placeholder.
      out += *it++;
      ++i;
    } else {
      out += message[i];
    }
  }
  return out;
}

// Every path throws. Callers across this unit rely on that: several value-returning functions end
// with a call to this or to DatabaseErrorFmt instead of a return, and range checks go on to index
// a list straight after it.
void DatabaseError(const AnsiString& message, const TComponent* component) {
  // A named component is put in front of the message, as in "Orders: ...", so the user can tell
  // which dataset failed. Without a component, or with an unnamed one, the bare message is thrown.
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + message);
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(const AnsiString& message, std::initializer_list<AnsiString> args,
                      const TComponent* component) {
  DatabaseError(FormatDbMessage(message, args), component);
}

std::vector<AnsiString> SplitFieldNames(const AnsiString& names) {
  std::vector<AnsiString> out;
  // The callback gets a view into the list of names, so each name is copied into the result and
  // does not depend on the argument staying alive.
  ForEachFieldName(names, [&out](std::string_view name) { out.emplace_back(name); });
  return out;
}

// The table is indexed by the numeric value of the type, so its entries must stay in the order of
// TFieldType. A value past the end gives "Unknown"; the cast to an unsigned type sends a negative
// value there too. Blob fields show these names to the user through TBlobField::GetText.
AnsiString FieldTypeName(TFieldType type) {
  static const char* const names[] = {
      "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
      "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
      "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
      "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
      "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
  size_t i = static_cast<size_t>(type);
  return i < sizeof names / sizeof names[0] ? names[i] : "Unknown";
}

bool IsBlobType(TFieldType type) {
  // The range test counts on ftBlob to ftTypedBinary lying next to each other in the enumeration.
  // The two Oracle types lie outside that run and are tested separately.
  return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

// ---------------------------------------------------------------------------------------------
// BCD and time stamps

TBcd CurrToBCD(Currency value, int precision, int decimals) {
  // A Currency is an integer count of ten-thousandths, so it has no more than four decimals to
  // give. Requests outside 0 to 4 are brought to the nearer end rather than refused.
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  int64_t raw = value.Raw();
  bool negative = raw < 0;
  // Magnitude as unsigned to keep INT64_MIN.
  uint64_t mag = negative ? uint64_t(0) - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  for (int i = decimals; i < 4; ++i) {
    uint64_t rest = mag % 10;
    mag /= 10;
    if (rest > 5 || (rest == 5 && (mag & 1) != 0)) ++mag;
  }
  // Zeros are put in front until there is at least one digit before the decimal point. For 0.05
  // with two decimals the magnitude is 5 and the digits become "005".
  std::string digits = std::to_string(mag);
  while (static_cast<int>(digits.size()) < decimals + 1) digits.insert(digits.begin(), '0');
  // The precision argument acts as an upper limit on the digit count, leading zeros included.
  // Fraction has room for 64 digits at two per byte, hence the second limit.
  if (static_cast<int>(digits.size()) > precision || digits.size() > 64)
    throw EOverflow("BCD overflow");
  TBcd bcd;
  // The digits actually written are recorded here, not the precision asked for. As an example,
  // -12.34 with two decimals has the digits "1234", so Precision is 4, SignSpecialPlaces is 0x82
  // and Fraction starts with the bytes 0x12 and 0x34.
  bcd.Precision = static_cast<uint8_t>(digits.size());
  // The top bit carries the sign and the low bits carry the number of decimals. A magnitude that
  // has been rounded down to zero loses its sign, so no negative zero is produced.
  bcd.SignSpecialPlaces = static_cast<uint8_t>((negative && mag != 0 ? 0x80 : 0) | decimals);
  for (size_t i = 0; i < digits.size(); ++i) {
    uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    // Even positions go into the high half of a byte by plain assignment, which also clears the
    // low half; odd positions are then added with an OR. The digits must therefore be written in
    // ascending order.
    if (i % 2 == 0)
      bcd.Fraction[i / 2] = static_cast<uint8_t>(d << 4);
    else
      bcd.Fraction[i / 2] |= d;
  }
  return bcd;
}

// Gathers the digits into an integer scaled to ten-thousandths, the unit of Currency. Surplus
// decimals are rounded half to even. For the digits 123456 with five places, kept is 5, the first
// five digits give 12345, the dropped 6 rounds it up to 12346, and the result is 1.2346.
Currency BCDToCurr(const TBcd& bcd) {
  int places = bcd.SignSpecialPlaces & 0x3F;
  bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
  int precision = bcd.Precision > 64 ? 64 : bcd.Precision;
  __int128 value = 0;
  // The limit keeps the running value far below the end of the 128-bit range, even after the
  // scaling by up to 10000 further down. The exact test against 64 bits comes at the end.
  const __int128 limit = static_cast<__int128>(std::numeric_limits<int64_t>::max()) * 100000;
  // This many leading digits stay in the result. It can be zero or negative when the number has
  // more decimals than digits, and then no digit is collected into the value.
  int kept = precision - (places > 4 ? places - 4 : 0);
  int last_dropped = 0;
  bool rest_nonzero = false;
  for (int i = 0; i < precision; ++i) {
    uint8_t byte = bcd.Fraction[i / 2];
    int d = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    if (i < kept) {
      value = value * 10 + d;
      if (value > limit) throw EOverflow("BCD overflow");
    } else if (i == kept) {
      last_dropped = d;
    } else if (d != 0) {
      // Digits after the first dropped one matter just for a tie: they tell an exact half from
      // something slightly larger. With a dropped part of 50 the even neighbour wins, with 51 the
      // value is rounded up.
      rest_nonzero = true;
    }
  }
  if (places > 4) {
    if (last_dropped > 5 || (last_dropped == 5 && (rest_nonzero || (value & 1) != 0))) ++value;
  } else {
    // Fewer than four places means the value is in a coarser unit, so it is scaled up. The digits
    // 125 with two places become 12500 ten-thousandths, that is 1.25.
    for (int i = places; i < 4; ++i) value *= 10;
  }
  // The sign is applied before the range test because the negative side of a 64-bit integer
  // reaches one further than the positive side.
  if (negative) value = -value;
  if (value > std::numeric_limits<int64_t>::max() || value < std::numeric_limits<int64_t>::min())
    throw EOverflow("BCD overflow");
  return Currency::FromRaw(static_cast<int64_t>(value));
}

// Splits a date and time into a day number and the milliseconds within that day. The fraction of a
// TDateTime counts forward from midnight even for negative values: -1.25 is day -1 at six in the
// morning, not eighteen in the evening. That is why the value is truncated and the absolute
// fraction taken, instead of using floor.
TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp ts;
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  int64_t ms = MSecsOfDay(frac);
  int64_t date = static_cast<int64_t>(whole) + kDateDelta;
  // A time just short of midnight can round up to a whole day of milliseconds. It is carried into
  // the date so that Time stays below one day.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++date;
  }
  if (date > std::numeric_limits<int32_t>::max() || date < std::numeric_limits<int32_t>::min())
    throw EConvertError("Date out of range");
  ts.Time = static_cast<int32_t>(ms);
  ts.Date = static_cast<int32_t>(date);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& value) {
  double days = static_cast<double>(value.Date) - kDateDelta;
  double frac = static_cast<double>(value.Time) / kMSecsPerDay;
  // The reverse of DateTimeToTimeStamp: on negative days the time is subtracted, since the
  // fraction has to grow away from zero. Day -1 with a quarter of a day gives -1.25, whereas
  // adding would give -0.75.
  return days < 0 ? days - frac : days + frac;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp ts;
  // Here floor is right, because the input is a plain count of milliseconds and the rest must not
  // be negative. An input of -1 gives day -1 with the last millisecond of that day.
  double days = std::floor(msecs / kMSecsPerDay);
  double rest = std::round(msecs - days * kMSecsPerDay);
  // Rounding the rest can reach a full day, which is carried over as in DateTimeToTimeStamp.
  if (rest >= kMSecsPerDay) {
    rest -= kMSecsPerDay;
    days += 1;
  }
  if (days > std::numeric_limits<int32_t>::max() || days < std::numeric_limits<int32_t>::min())
    throw EConvertError("Date out of range");
  ts.Date = static_cast<int32_t>(days);
  ts.Time = static_cast<int32_t>(rest);
  return ts;
}

double TimeStampToMSecs(const TTimeStamp& value) {
  return static_cast<double>(value.Date) * kMSecsPerDay + value.Time;
}

// ---------------------------------------------------------------------------------------------
// Field definitions

TFieldDef::TFieldDef(TFieldDefs* owner, const AnsiString& name, TFieldType type, int32_t size,
                     bool required, int32_t field_no)
    : owner_(owner), name_(name), data_type_(type), size_(size), field_no_(field_no) {
  SetRequired(required);
}

void TFieldDef::SetRequired(bool v) {
  if (v)
    attributes_.Include(faRequired);
  else
    attributes_.Exclude(faRequired);
}

// The position is found by identity in the owner's list, so it follows deletions of earlier
// definitions. This is separate from field_no_, which is fixed when the definition is made.
int32_t TFieldDef::Index() const {
  for (int32_t i = 0; i < owner_->Count(); ++i)
    if (owner_->Items(i) == this) return i;
  return -1;
}

TFieldDefs* TFieldDef::ChildDefs() {
  // The nested list is created on first use and belongs to this definition. Use HasChildDefs to
  // ask whether there are any children without creating an empty list.
  if (!child_defs_) child_defs_ = std::make_unique<TFieldDefs>(owner_->DataSet());
  return child_defs_.get();
}

bool TFieldDef::HasChildDefs() const { return child_defs_ && child_defs_->Count() > 0; }

// Builds a live field from this definition. The dataset may supply its own class for the type;
// without a dataset the default class is used. The new field's members are written directly, so
// the setters with their inactive checks and size checks are bypassed, and the field is handed to
// the dataset as the last step.
TField* TFieldDef::CreateField(TComponent* owner) {
  TDataSet* ds = owner_->DataSet();
  TFieldFactory factory = ds != nullptr ? ds->GetFieldClass(data_type_) : DefaultFieldClass(data_type_);
  // This is also where ftUnknown ends up without a dataset, as DefaultFieldClass has no class for
  // it.
  if (!factory) DatabaseErrorFmt(CZ("Pole '%s' je neznámého typu"), {name_}, ds);
  TField* f = factory(owner);
  try {
    f->data_type_ = data_type_ == ftUnknown ? f->data_type_ : data_type_;
    // Size is copied just for types where it is a real attribute of the definition. The others
    // keep what their constructor set.
    switch (data_type_) {
      case ftString: case ftFixedChar: case ftWideString: case ftBytes: case ftVarBytes:
      case ftGuid: case ftBCD:
        f->size_ = size_;
        break;
      default:
        if (IsBlobType(data_type_)) f->size_ = size_;
    }
    // The cast is unchecked, so a dataset that returns its own class for ftFixedChar must return
    // one derived from TStringField.
    if (data_type_ == ftFixedChar) static_cast<TStringField*>(f)->SetFixedChar(true);
    if (auto* bcd = dynamic_cast<TBCDField*>(f)) bcd->SetPrecision(precision_);
    f->field_name_ = name_;
    f->required_ = attributes_.Contains(faRequired);
    f->read_only_ = attributes_.Contains(faReadonly);
    f->visible_ = !attributes_.Contains(faHiddenCol);
    // Name, type and size are already in place when the dataset gets to see the field. The field
    // takes on its dataset pointer at the end of SetDataSet, so if joining fails, the deletion
    // below runs with no dataset set and does not try to leave one.
    f->SetDataSet(ds);
  } catch (...) {
    delete f;
    throw;
  }
  return f;
}

TFieldDefs::TFieldDefs(TDataSet* dataset) : dataset_(dataset) {}
TFieldDefs::~TFieldDefs() = default;

// Checks the index and raises on a bad one, which is why Delete calls this and drops the result
// before it erases.
TFieldDef* TFieldDefs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) DatabaseError(dbmsg::FieldIndexError(), dataset_);
  return items_[static_cast<size_t>(index)].get();
}

// Names must be non-empty and unique regardless of case. Field numbers start at 1 and are taken
// from the count before the insertion, so the first definition gets number 1. The returned pointer
// belongs to the list and stays valid until that definition is deleted or the list is cleared.
TFieldDef* TFieldDefs::Add(const AnsiString& name, TFieldType type, int32_t size, bool required) {
  if (name.empty()) DatabaseError(CZ("Pole musí mít jméno"), dataset_);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(dbmsg::DuplicateFieldName(), {name}, dataset_);
  items_.push_back(std::make_unique<TFieldDef>(this, name, type, size, required, Count() + 1));
  updated_ = false;
  return items_.back().get();
}

// Adds a blank definition to be filled in afterwards. The checks of Add for an empty or repeated
// name do not apply here.
TFieldDef* TFieldDefs::AddFieldDef() {
  items_.push_back(std::make_unique<TFieldDef>(this, AnsiString(), ftUnknown, 0, false, Count() + 1));
  updated_ = false;
  return items_.back().get();
}

void TFieldDefs::Delete(int32_t index) {
  Items(index);
  items_.erase(items_.begin() + index);
  updated_ = false;
}

void TFieldDefs::Clear() {
  items_.clear();
  updated_ = false;
}

int32_t TFieldDefs::IndexOf(const AnsiString& name) const {
  // Names of another length differ: only those of the same length are compared.
  for (int32_t i = 0; i < Count(); ++i) {
    const AnsiString& def = items_[static_cast<size_t>(i)]->Name();
    if (def.size() == name.size() && AnsiSameText(def, name)) return i;
  }
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const AnsiString& name) const {
  int32_t i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TFieldDef* TFieldDefs::Find(const AnsiString& name) const {
  TFieldDef* d = FindDef(name);
  if (d == nullptr) DatabaseErrorFmt(dbmsg::FieldDefNotFound(), {name}, dataset_);
  return d;
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  // Without this test an assignment to itself would clear the very list it is about to read.
  if (&source == this) return;
  Clear();
  for (const auto& d : source.items_) {
    auto copy = std::make_unique<TFieldDef>(this, d->Name(), d->DataType(), d->Size(),
                                            d->Required(), d->FieldNo());
    copy->SetPrecision(d->Precision());
    copy->SetAttributes(d->Attributes());
    items_.push_back(std::move(copy));
  }
}

void TFieldDefs::Update() {
  if (!updated_ && dataset_ != nullptr) {
    // The flag is set after the call, for two reasons: a failed refresh leaves it false and is
    // tried again next time, and adding or clearing definitions during the refresh resets it.
    dataset_->UpdateFieldDefs();
    updated_ = true;
  }
}

void TFieldDefs::EndUpdate() {
  // Does not go below zero, so an unmatched call has no effect on later pairs.
  if (update_count_ > 0) --update_count_;
}

// ---------------------------------------------------------------------------------------------
// Index definitions

TIndexDef::TIndexDef(TIndexDefs* owner, const AnsiString& name, const AnsiString& fields,
                     TIndexOptions options)
    : owner_(owner), name_(name), fields_(fields), options_(options) {}

// Copies everything except the owner, so a definition can be taken over from another dataset's
// list while it stays in its own.
void TIndexDef::Assign(const TIndexDef& source) {
  name_ = source.name_;
  fields_ = source.fields_;
  desc_fields_ = source.desc_fields_;
  case_ins_fields_ = source.case_ins_fields_;
  expression_ = source.expression_;
  source_ = source.source_;
  options_ = source.options_;
}

TIndexDefs::TIndexDefs(TDataSet* dataset) : dataset_(dataset) {}
TIndexDefs::~TIndexDefs() = default;

TIndexDef* TIndexDefs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) DatabaseError(dbmsg::FieldIndexError(), dataset_);
  return items_[static_cast<size_t>(index)].get();
}

TIndexDef* TIndexDefs::Add(const AnsiString& name, const AnsiString& fields,
                           TIndexOptions options) {
  items_.push_back(std::make_unique<TIndexDef>(this, name, fields, options));
  return items_.back().get();
}

// The blank entry is legal because, unlike TFieldDefs::Add, the Add of this class checks neither
// for empty nor for repeated names.
TIndexDef* TIndexDefs::AddIndexDef() { return Add(AnsiString(), AnsiString(), {}); }

void TIndexDefs::Delete(int32_t index) {
  Items(index);
  items_.erase(items_.begin() + index);
}

void TIndexDefs::Clear() { items_.clear(); }

int32_t TIndexDefs::IndexOf(const AnsiString& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (AnsiSameText(items_[static_cast<size_t>(i)]->Name(), name)) return i;
  return -1;
}

// The field list is compared as a whole text, ignoring case. A request for "A;B" therefore does
// not find an index on "B;A" or on "A;B;C". A miss raises instead of returning null.
TIndexDef* TIndexDefs::FindIndexForFields(const AnsiString& fields) const {
  for (const auto& d : items_)
    if (AnsiSameText(d->Fields(), fields)) return d.get();
  DatabaseErrorFmt(dbmsg::IndexNotFound(), {fields}, dataset_);
}

TIndexDef* TIndexDefs::Find(const AnsiString& name) const {
  int32_t i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(dbmsg::IndexNotFound(), {name}, dataset_);
  return items_[static_cast<size_t>(i)].get();
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  Clear();
  for (const auto& d : source.items_) {
    TIndexDef* copy = AddIndexDef();
    copy->Assign(*d);
  }
}

// There is no flag such as TFieldDefs keeps: each call asks the dataset again.
void TIndexDefs::Update() {
  if (dataset_ != nullptr) dataset_->UpdateIndexDefs();
}

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TComponent* owner) : TComponent(owner) { SetPassiveNotification(); }

TField::~TField() {
  if (dataset_ != nullptr) {
    TDataSet* ds = dataset_;
    // The pointer is cleared first, so the field already counts as detached while the dataset
    // takes it off its list.
    dataset_ = nullptr;
    ds->RemoveField(this);
  }
}

void TField::CheckInactive() const {
  if (dataset_ != nullptr) dataset_->CheckInactive();
}

// Moves the field between datasets, both of which must be inactive. The new dataset takes the
// field before the old one lets go, so if the new one refuses it with an exception, the field
// still belongs to the old one. Passing null just detaches it.
void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->CheckInactive();
  if (dataset != nullptr) {
    dataset->CheckInactive();
    dataset->AddField(this);
  }
  if (dataset_ != nullptr) dataset_->RemoveField(this);
  dataset_ = dataset;
}

void TField::SetFieldName(const AnsiString& name) {
  // A change of letter case alone skips both checks and is allowed even on an open dataset, as
  // names are compared without regard to case. Any other change needs a closed dataset and a name
  // that is not taken.
  if (dataset_ != nullptr && !AnsiSameText(name, field_name_)) {
    dataset_->CheckInactive();
    if (dataset_->FindField(name) != nullptr)
      DatabaseErrorFmt(dbmsg::DuplicateFieldName(), {name}, dataset_);
  }
  field_name_ = name;
  // The dataset's index of fields by name no longer matches and has to be rebuilt. This holds for
  // a change of case too, so it is done outside the test above.
  if (dataset_ != nullptr) dataset_->field_index_valid_ = false;
}

void TField::SetFieldKind(TFieldKind v) {
  CheckInactive();
  field_kind_ = v;
}

void TField::SetSize(int32_t v) {
  CheckInactive();
  size_ = v;
}

int32_t TField::DataSize() const { return 0; }

int32_t TField::Index() const {
  if (dataset_ == nullptr) return -1;
  const auto& list = dataset_->fields_;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == this) return static_cast<int32_t>(i);
  return -1;
}

// Moves the field within the dataset's order, with positions past either end brought to that end.
// The position counts in the list as it is after the removal: moving A to 2 in A, B, C, D first
// leaves B, C, D and then gives B, C, A, D. The last position equals the size of the shortened
// list, so the insertion there appends.
void TField::SetIndex(int32_t index) {
  if (dataset_ == nullptr) return;
  auto& list = dataset_->fields_;
  int32_t cur = Index();
  if (cur < 0) return;
  if (index < 0) index = 0;
  if (index >= static_cast<int32_t>(list.size())) index = static_cast<int32_t>(list.size()) - 1;
  list.erase(list.begin() + cur);
  list.insert(list.begin() + index, this);
  dataset_->DataEvent(deFieldListChange, 0);
}

bool TField::IsIndexField() const {
  return dataset_ != nullptr && dataset_->GetIsIndexField(const_cast<TField*>(this));
}

bool TField::CanModify() const {
  if (read_only_ || dataset_ == nullptr) return false;
  // Fields whose kind is neither data nor internally calculated take their value from a
  // calculation, so they can be written just while the dataset is calculating.
  if (field_kind_ != fkData && field_kind_ != fkInternalCalc) return dataset_->State() == dsCalcFields;
  return dataset_->CanModify();
}

void TField::AccessError(const AnsiString& type_name) const {
  DatabaseErrorFmt(dbmsg::FieldAccessError(), {DisplayName(), type_name});
}

// The one gate for reads. A null buffer asks whether there is a value without fetching it, and
// false means null. With native_format false, dates, times and BCD values arrive in the form that
// the typed accessors use.
bool TField::GetData(void* buffer, bool native_format) const {
  if (dataset_ != nullptr && !validating_) [[likely]]
    return dataset_->GetFieldData(const_cast<TField*>(this), buffer, native_format);
  return GetDataUncommon(buffer, native_format);
}

// The rare reads (no dataset, or the value being validated), kept out of GetData so that
// the common read goes to the dataset without a stack frame of its own.
bool TField::GetDataUncommon(void* buffer, bool native_format) const {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbmsg::DataSetMissing(), {DisplayName()});
  // During validation a missing buffer is the null about to be stored, so the handler sees null
  // rather than the value still in the record.
  if (value_buffer_ == nullptr) return false;
  if (buffer != nullptr) {
    // A variant owns its contents, so it is assigned as an object; copying its bytes would leave
    // two variants sharing one content. The caller must therefore pass a constructed Variant.
    if (data_type_ == ftVariant) {
      *static_cast<Variant*>(buffer) = *static_cast<const Variant*>(value_buffer_);
    } else if (!native_format && (data_type_ == ftDate || data_type_ == ftTime ||
                                  data_type_ == ftDateTime || data_type_ == ftBCD)) {
      dataset_->DataConvert(const_cast<TField*>(this), value_buffer_, buffer, false);
    } else {
      // The caller's buffer must hold DataSize() bytes. The base class answers 0, so a field class
      // with plain data has to report its own size for this copy to deliver anything.
      std::memcpy(buffer, value_buffer_, static_cast<size_t>(DataSize()));
    }
  }
  return true;
}

void TField::SetData(const void* buffer, bool native_format) {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbmsg::DataSetMissing(), {DisplayName()});
  dataset_->SetFieldData(this, buffer, native_format);
}

// Runs the handler against a value that has not been stored yet. While it runs, GetData and IsNull
// of this field read the given buffer instead of the record. The buffer is borrowed for the call.
// An exception from the handler goes on to the caller, after the field is back to normal reading.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  value_buffer_ = buffer;
  validating_ = true;
  try {
    OnValidate(this);
  } catch (...) {
    validating_ = false;
    value_buffer_ = nullptr;
    throw;
  }
  validating_ = false;
  value_buffer_ = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::FocusControl() {
  if (dataset_ != nullptr && dataset_->Active())
    dataset_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(this));
}

bool TField::IsNull() const {
  // The dataset answers as GetData does, from the record's null indicator where it can.
  if (dataset_ != nullptr && !validating_) [[likely]]
    return dataset_->FieldIsNull(this);
  return !GetDataUncommon(nullptr, true);
}

void TField::Clear() { SetData(nullptr); }

// The base accessors refuse each conversion; a field class overrides the ones that make sense for
// its type. Large integers and currency are exceptions, as they fall back on the integer and the
// floating-point accessor.
AnsiString TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const AnsiString&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t v) {
  // The check comes before narrowing, because a class that handles just 32-bit integers would
  // otherwise store a wrapped number.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    AccessError("Largeint");
  SetAsInteger(static_cast<int32_t>(v));
}
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
Currency TField::AsCurrency() const { return Currency(AsFloat()); }
void TField::SetAsCurrency(Currency v) { SetAsFloat(v.ToDouble()); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
Variant TField::AsVariant() const { AccessError("Variant"); }
void TField::SetAsVariant(const Variant&) { AccessError("Variant"); }

// Reads the value as the dataset shows it in another state, such as the one before editing. The
// state is switched for this one read and put back on both ways out; if it stayed changed, later
// reads of other fields would go to the wrong values too.
Variant TField::ValueInState(TDataSetState st) const {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbmsg::DataSetMissing(), {DisplayName()});
  TDataSetState saved = dataset_->SetTempState(st);
  Variant v;
  try {
    v = AsVariant();
  } catch (...) {
    dataset_->RestoreState(saved);
    throw;
  }
  dataset_->RestoreState(saved);
  return v;
}

Variant TField::OldValue() const { return ValueInState(dsOldValue); }
Variant TField::NewValue() const { return ValueInState(dsNewValue); }
Variant TField::CurValue() const { return ValueInState(dsCurValue); }

// The write counterpart of ValueInState, with the same duty to restore the state when the
// assignment fails.
void TField::SetNewValue(const Variant& v) {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbmsg::DataSetMissing(), {DisplayName()});
  TDataSetState saved = dataset_->SetTempState(dsNewValue);
  try {
    SetAsVariant(v);
  } catch (...) {
    dataset_->RestoreState(saved);
    throw;
  }
  dataset_->RestoreState(saved);
}

// By default the display text and the edit text are the same. Classes with formats override this
// and tell them apart by the second argument.
void TField::GetText(AnsiString& text, bool) const { text = AsString(); }
void TField::SetTextImpl(const AnsiString& text) { SetAsString(text); }

// A handler replaces the formatting of the class altogether and starts from an empty text. Text
// differs from this just in passing false, meaning the form meant for editing.
AnsiString TField::DisplayText() const {
  AnsiString text;
  if (OnGetText)
    OnGetText(const_cast<TField*>(this), text, true);
  else
    GetText(text, true);
  return text;
}

AnsiString TField::Text() const {
  AnsiString text;
  if (OnGetText)
    OnGetText(const_cast<TField*>(this), text, false);
  else
    GetText(text, false);
  return text;
}

void TField::SetText(const AnsiString& v) {
  if (OnSetText)
    OnSetText(this, v);
  else
    SetTextImpl(v);
}

// A null or a missing source clears the field, so null is carried over rather than turned into
// zero or an empty text. Large integers travel as text and are parsed by the receiving field;
// other types go through a variant.
void TField::AssignValue(const TField* source) {
  if (source == nullptr || source->IsNull()) {
    Clear();
    return;
  }
  if (source->DataType() == ftLargeint)
    SetAsString(source->AsString());
  else
    SetAsVariant(source->AsVariant());
}

namespace {

// A field given a variant's text: the variant's own text when it holds one (read in
// place rather than copied), else the text the variant converts to.
template <class Field>
void SetAsText(Field& field, const Variant& v) {
  if (const AnsiString* s = v.StringIf()) {
    field.SetAsString(*s);
  } else {
    field.SetAsString(VarToStr(v));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// String fields

TStringField::TStringField(TComponent* owner) : TField(owner) {
  data_type_ = ftString;
  size_ = 20;
}

void TStringField::SetFixedChar(bool v) {
  // The type follows the flag, so switching it off makes the field a plain string again.
  fixed_char_ = v;
  data_type_ = v ? ftFixedChar : ftString;
}

bool TStringField::GetValue(AnsiString& v) const {
  // The common read takes the text from the record as it lies there.
  if (dataset_ != nullptr && !validating_) [[likely]] {
    // Null and Value are final answers. NotHere means that the dataset cannot give the text
    // directly, and the read falls through to the general way by buffer.
    switch (dataset_->GetFieldText(this, v)) {
      case TDataSet::TTextRead::Null: return false;
      case TDataSet::TTextRead::Value: return true;
      case TDataSet::TTextRead::NotHere: break;
    }
  }
  // A short text is read into the stack (a value read row after row allocates nothing).
  TScratchBuffer<512> scratch(static_cast<size_t>(DataSize()) + 1);
  char* buf = scratch.chars();
  if (!GetData(buf)) return false;
  // The buffer is zero-padded: the text runs to its last non-zero byte, so that a NUL
  // inside a text (which Firebird stores) is kept rather than ending it.
  // The padding is skipped eight bytes at a time, the last few byte by byte.
  size_t n = static_cast<size_t>(size_);
  // With a size of 20 and the text "AB" the zero words at 12 and at 4 are skipped, which leaves n
  // at 4. The word is read with memcpy since its offset need not be aligned. The loop stops at the
  // first word that holds any text.
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, buf + n - 8, 8);
    if (word != 0) break;
    n -= 8;
  }
  AssignFieldText(v, buf, n);
  return true;
}

AnsiString TStringField::AsString() const {
  // One string, returned in place (not copied into the result).
  AnsiString v;
  if (!GetValue(v)) v.clear();
  return v;
}

void TStringField::SetAsString(const AnsiString& v) {
  TScratchBuffer<512> scratch(static_cast<size_t>(DataSize()));
  // A text longer than the field is cut to size_ bytes without an error; with a size of 20, a text
  // of 25 bytes keeps its first 20. An empty text is stored as an empty value, not as null, unlike
  // in the numeric and date fields.
  std::memcpy(scratch.chars(), v.data(), std::min(v.size(), static_cast<size_t>(size_)));
  SetData(scratch.chars());
}

int32_t TStringField::AsInteger() const {
  // The untrimmed text is kept for the error message, while the number is parsed from a trimmed
  // copy.
  AnsiString s = AsString();
  int32_t v;
  if (!TryStrToInt(Trim(s), v)) DatabaseErrorFmt(dbmsg::InvalidIntegerValue(), {s, DisplayName()});
  return v;
}
void TStringField::SetAsInteger(int32_t v) { SetAsString(IntToStr(v)); }

int64_t TStringField::AsLargeInt() const {
  AnsiString s = AsString();
  int64_t v;
  if (!TryStrToInt64(Trim(s), v)) DatabaseErrorFmt(dbmsg::InvalidIntegerValue(), {s, DisplayName()});
  return v;
}
void TStringField::SetAsLargeInt(int64_t v) { SetAsString(IntToStr(v)); }

double TStringField::AsFloat() const {
  AnsiString s = AsString();
  double v;
  if (!TryStrToFloat(s, v)) DatabaseErrorFmt(dbmsg::InvalidFloatValue(), {s, DisplayName()});
  return v;
}
void TStringField::SetAsFloat(double v) { SetAsString(FloatToStr(v)); }

// Looks just at the first letter, so "Yes", "y" and "T" are all true. An empty text, and with it a
// null value, matches neither group and raises.
bool TStringField::AsBoolean() const {
  AnsiString s = AsString();
  char c = s.empty() ? '\0' : s[0];
  if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return true;
  if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return false;
  DatabaseErrorFmt(dbmsg::InvalidBoolValue(), {s, DisplayName()});
}
void TStringField::SetAsBoolean(bool v) { SetAsString(v ? "T" : "F"); }

TDateTime TStringField::AsDateTime() const { return StrToDateTime(AsString()); }
void TStringField::SetAsDateTime(TDateTime v) { SetAsString(DateTimeToStr(v)); }

Variant TStringField::AsVariant() const {
  // Uses GetValue rather than AsString, because AsString turns null into an empty text and the
  // difference would be lost.
  AnsiString v;
  return GetValue(v) ? Variant(std::move(v)) : Null();
}

void TStringField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else
    SetAsText(*this, v);
}

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) {
  data_type_ = ftWideString;
}

// The buffer starts with a two-byte length counted in bytes, followed by 16-bit units. The text
// "Aha" has the length 6 and takes 8 bytes. size_ counts units, not bytes, and the stored length
// is capped by it so that the copy stays within the field.
bool TWideStringField::GetWide(WideString& v) const {
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  if (!GetData(buf.data())) return false;
  uint16_t len;
  std::memcpy(&len, buf.data(), 2);
  size_t units = std::min<size_t>(len / 2, static_cast<size_t>(size_));
  v.resize(units);
  if (units > 0) std::memcpy(v.data(), buf.data() + 2, units * 2);
  return true;
}

bool TWideStringField::GetValue(AnsiString& v) const {
  WideString w;
  if (!GetWide(w)) return false;
  v = FromWide(w);
  return true;
}

WideString TWideStringField::AsWideString() const {
  WideString w;
  return GetWide(w) ? w : WideString();
}

void TWideStringField::SetAsWideString(const WideString& v) {
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  // A longer text is cut to size_ units. The length field is 16 bits wide and counts bytes, so it
  // can describe at most 32767 units.
  size_t units = std::min(v.size(), static_cast<size_t>(size_));
  uint16_t len = static_cast<uint16_t>(units * 2);
  std::memcpy(buf.data(), &len, 2);
  if (units > 0) std::memcpy(buf.data() + 2, v.data(), units * 2);
  SetData(buf.data());
}

void TWideStringField::SetAsString(const AnsiString& v) { SetAsWideString(ToWide(v)); }

Variant TWideStringField::AsVariant() const {
  WideString w;
  return GetWide(w) ? Variant(w) : Null();
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  data_type_ = ftGuid;
  size_ = 38;
}

// The size of this class is fixed; giving the same size again is accepted but still needs an
// inactive dataset. TFieldDef::CreateField writes the size directly and does not pass through
// here.
void TGuidField::SetSize(int32_t v) {
  if (v != 38) DatabaseErrorFmt(CZ("Chybná velikost pro pole '%s', vyžadováno: %d zadáno: %d"),
                                {DisplayName(), "38", IntToStr(v)});
  TField::SetSize(v);
}

// ---------------------------------------------------------------------------------------------
// Numeric fields

TNumericField::TNumericField(TComponent* owner) : TField(owner) { alignment_ = taRightJustify; }

TIntegerField::TIntegerField(TComponent* owner)
    : TIntegerField(owner, ftInteger, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// Shared by the narrower integer classes, which pass their type and its natural range. Both must
// agree: the type decides how many bytes are read and written, the range keeps the value within
// them.
TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int32_t min, int32_t max)
    : TNumericField(owner), type_min_(min), type_max_(max) {
  data_type_ = type;
}

TSmallintField::TSmallintField(TComponent* owner)
    : TIntegerField(owner, ftSmallint, -32768, 32767) {}
TWordField::TWordField(TComponent* owner) : TIntegerField(owner, ftWord, 0, 65535) {}
TAutoIncField::TAutoIncField(TComponent* owner)
    : TIntegerField(owner, ftAutoInc, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// The variable handed to GetData has to match the width of the stored value. Reading a two-byte
// value into the int32_t would leave its other half unset and lose the sign of a negative number,
// so the narrow types go through a variable of their own.
bool TIntegerField::GetValue(int32_t& v) const {
  switch (data_type_) {
    case ftSmallint: {
      int16_t s;
      if (!GetData(&s)) return false;
      v = s;
      return true;
    }
    case ftWord: {
      uint16_t w;
      if (!GetData(&w)) return false;
      v = w;
      return true;
    }
    default:
      return GetData(&v);
  }
}

// All writes of a number end here. The value arrives as 64 bits so that it can be compared before
// it is narrowed: 70000 in a word field is reported as out of range instead of wrapping to 4464.
void TIntegerField::StoreValue(int64_t v) {
  int64_t lo = type_min_, hi = type_max_;
  // Both limits at zero mean that none are set. Otherwise they narrow the range of the type and
  // cannot widen it: a word field with limits -5 and 100 accepts 0 to 100. As soon as one is set
  // the other counts as well, even when it is zero.
  if (min_value_ != 0 || max_value_ != 0) {
    lo = std::max<int64_t>(lo, min_value_);
    hi = std::min<int64_t>(hi, max_value_);
  }
  if (v < lo || v > hi)
    DatabaseErrorFmt(dbmsg::FieldRangeError(),
                     {IntToStr(v), DisplayName(), IntToStr(lo), IntToStr(hi)});
  switch (data_type_) {
    case ftSmallint: {
      int16_t s = static_cast<int16_t>(v);
      SetData(&s);
      break;
    }
    case ftWord: {
      uint16_t w = static_cast<uint16_t>(v);
      SetData(&w);
      break;
    }
    default: {
      int32_t i = static_cast<int32_t>(v);
      SetData(&i);
    }
  }
}

AnsiString TIntegerField::AsString() const {
  int32_t v;
  return GetValue(v) ? IntToStr(v) : AnsiString();
}

void TIntegerField::GetText(AnsiString& text, bool display_text) const {
  int32_t v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  // For editing, the edit format is used if there is one, and the display format steps in when it
  // is empty. The other numeric classes choose in the same way.
  const AnsiString& fmt = display_text || edit_format_.empty() ? display_format_ : edit_format_;
  text = fmt.empty() ? IntToStr(v) : FormatFloat(fmt, v);
}

void TIntegerField::SetAsString(const AnsiString& v) {
  // An empty text means null for numbers. A text of blanks is not empty and goes on to the parser.
  if (v.empty()) {
    Clear();
    return;
  }
  int64_t i;
  if (!TryStrToInt64(Trim(v), i)) DatabaseErrorFmt(dbmsg::InvalidIntegerValue(), {v, DisplayName()});
  StoreValue(i);
}

int32_t TIntegerField::AsInteger() const {
  int32_t v;
  return GetValue(v) ? v : 0;
}
void TIntegerField::SetAsInteger(int32_t v) { StoreValue(v); }
int64_t TIntegerField::AsLargeInt() const { return AsInteger(); }
void TIntegerField::SetAsLargeInt(int64_t v) { StoreValue(v); }
double TIntegerField::AsFloat() const { return AsInteger(); }

void TIntegerField::SetAsFloat(double v) {
  // Rounds to the nearest whole number, with ties going to the even one in the default rounding
  // mode: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(v);
  // The condition is written in the negative so that NaN, which fails every comparison, is refused
  // as well. The bounds lie just inside the 64-bit range, which keeps the cast below defined; the
  // limits of the field are checked in StoreValue.
  if (!(r >= -9.2e18 && r <= 9.2e18))
    DatabaseErrorFmt(dbmsg::FieldRangeError(),
                     {FloatToStr(v), DisplayName(), IntToStr(type_min_), IntToStr(type_max_)});
  StoreValue(static_cast<int64_t>(r));
}

Variant TIntegerField::AsVariant() const {
  int32_t v;
  return GetValue(v) ? Variant(v) : Null();
}

void TIntegerField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else if (VarIsStr(v))
    SetAsText(*this, v);
  else
    StoreValue(v.AsInt64());
}

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner) { data_type_ = ftLargeint; }

bool TLargeintField::GetValue(int64_t& v) const { return GetData(&v); }

AnsiString TLargeintField::AsString() const {
  int64_t v;
  return GetValue(v) ? IntToStr(v) : AnsiString();
}

void TLargeintField::GetText(AnsiString& text, bool display_text) const {
  int64_t v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  const AnsiString& fmt = display_text || edit_format_.empty() ? display_format_ : edit_format_;
  // Where long double is wider than double, this keeps the last digits of values above 2 to the
  // power of 53.
  text = fmt.empty() ? IntToStr(v) : FormatFloat(fmt, static_cast<long double>(v));
}

void TLargeintField::SetAsString(const AnsiString& v) {
  if (v.empty()) {
    Clear();
    return;
  }
  int64_t i;
  if (!TryStrToInt64(Trim(v), i)) DatabaseErrorFmt(dbmsg::InvalidIntegerValue(), {v, DisplayName()});
  SetData(&i);
}

// A value that does not fit raises an error naming the field and the 32-bit range, rather than
// being cut.
int32_t TLargeintField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt(dbmsg::FieldRangeError(),
                     {IntToStr(v), DisplayName(), IntToStr(std::numeric_limits<int32_t>::min()),
                      IntToStr(std::numeric_limits<int32_t>::max())});
  return static_cast<int32_t>(v);
}
void TLargeintField::SetAsInteger(int32_t v) { SetAsLargeInt(v); }
int64_t TLargeintField::AsLargeInt() const {
  int64_t v;
  return GetValue(v) ? v : 0;
}
void TLargeintField::SetAsLargeInt(int64_t v) { SetData(&v); }
double TLargeintField::AsFloat() const { return static_cast<double>(AsLargeInt()); }
void TLargeintField::SetAsFloat(double v) {
  double r = std::nearbyint(v);
  if (!(r >= -9.2e18 && r <= 9.2e18))
    DatabaseErrorFmt(dbmsg::InvalidFloatValue(), {FloatToStr(v), DisplayName()});
  SetAsLargeInt(static_cast<int64_t>(r));
}
Variant TLargeintField::AsVariant() const {
  int64_t v;
  // The cast names one integer type explicitly, as int64_t is long on some platforms and long long
  // on others.
  return GetValue(v) ? Variant(static_cast<long long>(v)) : Null();
}
void TLargeintField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else if (VarIsStr(v))
    SetAsText(*this, v);
  else
    SetAsLargeInt(v.AsInt64());
}

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { data_type_ = ftFloat; }
// The value is still a double as in the base class; just the type and the default text form
// differ.
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  data_type_ = ftCurrency;
  currency_ = true;
}

bool TFloatField::GetValue(double& v) const { return GetData(&v); }

AnsiString TFloatField::AsString() const {
  double v;
  return GetValue(v) ? FloatToStr(v) : AnsiString();
}

void TFloatField::GetText(AnsiString& text, bool display_text) const {
  double v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  // A format, when there is one, goes before everything else. Without it a currency field shows
  // the currency form on display, but a plain fixed number for editing, so that the text in the
  // editor carries no currency symbol. Other fields use the general form with precision_ digits.
  const AnsiString& fmt = display_text || edit_format_.empty() ? display_format_ : edit_format_;
  if (!fmt.empty())
    text = FormatFloat(fmt, v);
  else if (currency_ && display_text)
    text = FloatToStrF(v, ffCurrency, precision_, FormatSettings().CurrencyDecimals);
  else if (currency_)
    text = FloatToStrF(v, ffFixed, precision_, FormatSettings().CurrencyDecimals);
  else
    text = FloatToStrF(v, ffGeneral, precision_, 0);
}

void TFloatField::SetAsString(const AnsiString& v) {
  if (v.empty()) {
    Clear();
    return;
  }
  double d;
  if (!TryStrToFloat(v, d)) DatabaseErrorFmt(dbmsg::InvalidFloatValue(), {v, DisplayName()});
  SetAsFloat(d);
}

// Null reads as 0. Values are rounded to the nearest whole number, and one that does not fit, NaN
// included, raises EIntOverflow instead of giving an undefined cast.
int32_t TFloatField::AsInteger() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(r);
}
void TFloatField::SetAsInteger(int32_t v) { SetAsFloat(v); }
int64_t TFloatField::AsLargeInt() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= -9.2e18 && r <= 9.2e18)) throw EIntOverflow("Integer overflow");
  return static_cast<int64_t>(r);
}
void TFloatField::SetAsLargeInt(int64_t v) { SetAsFloat(static_cast<double>(v)); }
double TFloatField::AsFloat() const {
  double v;
  return GetValue(v) ? v : 0.0;
}

void TFloatField::SetAsFloat(double v) {
  // As with integers, two zeros mean no limits. The check sits here because the text, integer,
  // currency and variant setters all come through this method.
  if ((min_value_ != 0 || max_value_ != 0) && (v < min_value_ || v > max_value_))
    DatabaseErrorFmt(dbmsg::FieldRangeError(),
                     {FloatToStr(v), DisplayName(), FloatToStr(min_value_), FloatToStr(max_value_)});
  SetData(&v);
}

Currency TFloatField::AsCurrency() const { return Currency(AsFloat()); }
void TFloatField::SetAsCurrency(Currency v) { SetAsFloat(v.ToDouble()); }
Variant TFloatField::AsVariant() const {
  double v;
  return GetValue(v) ? Variant(v) : Null();
}
void TFloatField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else if (VarIsStr(v))
    SetAsText(*this, v);
  else
    SetAsFloat(v.AsDouble());
}

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
  data_type_ = ftBCD;
  size_ = 4;
}

// The non-native form is requested, so the value arrives as a Currency and the BCD layout stays
// below this level. SetAsCurrency writes in the same form; the two flags have to agree.
bool TBCDField::GetValue(Currency& v) const { return GetData(&v, false); }

AnsiString TBCDField::AsString() const {
  Currency v;
  return GetValue(v) ? CurrToStr(v) : AnsiString();
}

void TBCDField::GetText(AnsiString& text, bool display_text) const {
  Currency v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  // Unlike in float fields, a currency value without a format falls back to the plain number for
  // editing.
  const AnsiString& fmt = display_text || edit_format_.empty() ? display_format_ : edit_format_;
  if (!fmt.empty())
    text = FormatCurr(fmt, v);
  else if (currency_ && display_text)
    text = CurrToStrF(v, ffCurrency, FormatSettings().CurrencyDecimals);
  else
    text = CurrToStr(v);
}

void TBCDField::SetAsString(const AnsiString& v) {
  if (v.empty()) {
    Clear();
    return;
  }
  Currency c;
  if (!TryStrToCurr(v, c)) DatabaseErrorFmt(dbmsg::InvalidFloatValue(), {v, DisplayName()});
  SetAsCurrency(c);
}

// Goes through 64 bits first, as a Currency can hold whole numbers far beyond 32 bits.
int32_t TBCDField::AsInteger() const {
  int64_t r = AsCurrency().Round();
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(r);
}
void TBCDField::SetAsInteger(int32_t v) { SetAsCurrency(Currency(v)); }
int64_t TBCDField::AsLargeInt() const { return AsCurrency().Round(); }
void TBCDField::SetAsLargeInt(int64_t v) { SetAsCurrency(Currency(static_cast<long long>(v))); }
double TBCDField::AsFloat() const { return AsCurrency().ToDouble(); }
void TBCDField::SetAsFloat(double v) { SetAsCurrency(Currency(v)); }
Currency TBCDField::AsCurrency() const {
  Currency v;
  return GetValue(v) ? v : Currency();
}
void TBCDField::SetAsCurrency(Currency v) { SetData(&v, false); }
Variant TBCDField::AsVariant() const {
  Currency v;
  return GetValue(v) ? Variant(v) : Null();
}
void TBCDField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else if (VarIsStr(v))
    SetAsText(*this, v);
  else
    SetAsCurrency(v.AsCurrency());
}

// ---------------------------------------------------------------------------------------------
// Boolean

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) {
  data_type_ = ftBoolean;
  SetDisplayValues("True;False");
}

// The text before the first semicolon stands for true and the rest for false, so "Ano;Ne" gives
// "Ano" and "Ne". Without a semicolon the whole is the true text and false is shown as an empty
// text.
void TBooleanField::SetDisplayValues(const AnsiString& v) {
  display_values_ = v;
  size_t p = v.find(';');
  if (p == AnsiString::npos) {
    true_text_ = v;
    false_text_.clear();
  } else {
    true_text_ = v.substr(0, p);
    false_text_ = v.substr(p + 1);
  }
}

bool TBooleanField::GetValue(bool& v) const {
  // The stored form is a 16-bit word in which any non-zero value is true. SetAsBoolean writes -1,
  // with all bits set, so both sides must keep the same width.
  int16_t w;
  if (!GetData(&w)) return false;
  v = w != 0;
  return true;
}

AnsiString TBooleanField::AsString() const {
  bool v;
  return GetValue(v) ? (v ? true_text_ : false_text_) : AnsiString();
}

void TBooleanField::GetText(AnsiString& text, bool) const { text = AsString(); }

void TBooleanField::SetAsString(const AnsiString& v) {
  if (v.empty()) {
    Clear();
    return;
  }
  // Any beginning of a display text is enough, regardless of case: "f" or "Fal" matches "False".
  // The text is not empty at this point, so an empty display text cannot match.
  auto prefix_of = [&](const AnsiString& whole) {
    return v.size() <= whole.size() && AnsiSameText(v, whole.substr(0, v.size()));
  };
  // The false text is tried first, so where both texts start with the same letters a shared
  // beginning is taken as false.
  if (prefix_of(false_text_))
    SetAsBoolean(false);
  else if (prefix_of(true_text_))
    SetAsBoolean(true);
  else
    DatabaseErrorFmt(dbmsg::InvalidBoolValue(), {v, DisplayName()});
}

bool TBooleanField::AsBoolean() const {
  bool v;
  return GetValue(v) ? v : false;
}

void TBooleanField::SetAsBoolean(bool v) {
  int16_t w = v ? -1 : 0;
  SetData(&w);
}

int32_t TBooleanField::AsInteger() const { return AsBoolean() ? 1 : 0; }
void TBooleanField::SetAsInteger(int32_t v) { SetAsBoolean(v != 0); }

Variant TBooleanField::AsVariant() const {
  bool v;
  return GetValue(v) ? Variant(v) : Null();
}

void TBooleanField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else if (VarIsStr(v))
    SetAsText(*this, v);
  else
    SetAsBoolean(v.AsBoolean());
}

// ---------------------------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner) {
  data_type_ = type;
}
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

// Reads in the non-native form, so the same TDateTime comes back for date, time and combined
// fields, whatever the record holds. SetAsDateTime writes with the same flag.
bool TDateTimeField::GetValue(TDateTime& v) const { return GetData(&v, false); }

void TDateTimeField::GetText(AnsiString& text, bool display_text) const {
  TDateTime v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  const TFormatSettings& fs = FormatSettings();
  // The field's own format applies to display alone. AsString asks for the edit text, so its
  // result follows the global format settings and SetAsString has a predictable form to read back.
  if (display_text && !display_format_.empty()) {
    text = FormatDateTime(display_format_, v);
    return;
  }
  switch (data_type_) {
    case ftDate: text = FormatDateTime(fs.ShortDateFormat, v); break;
    case ftTime: text = FormatDateTime(fs.LongTimeFormat, v); break;
    default: {
      text = FormatDateTime(fs.ShortDateFormat, v);
      // The time is added just when there is one: 2.5 gives the date followed by the time at noon,
      // 2.0 gives the date alone.
      TDateTime t = std::fabs(v - std::trunc(v));
      if (t != 0) text += " " + FormatDateTime(fs.LongTimeFormat, v);
    }
  }
}

AnsiString TDateTimeField::AsString() const {
  AnsiString text;
  GetText(text, false);
  return text;
}

void TDateTimeField::SetAsString(const AnsiString& v) {
  if (v.empty()) {
    Clear();
    return;
  }
  TDateTime dt;
  // The parser matches the type, so a date field is read as a date and a time field as a time
  // alone.
  bool ok = data_type_ == ftDate   ? TryStrToDate(v, dt)
            : data_type_ == ftTime ? TryStrToTime(v, dt)
                                   : TryStrToDateTime(v, dt);
  if (!ok) DatabaseErrorFmt(dbmsg::InvalidDateTimeValue(), {v, DisplayName()});
  SetAsDateTime(dt);
}

double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double v) { SetAsDateTime(v); }
TDateTime TDateTimeField::AsDateTime() const {
  TDateTime v;
  return GetValue(v) ? v : 0.0;
}
void TDateTimeField::SetAsDateTime(TDateTime v) { SetData(&v, false); }
Variant TDateTimeField::AsVariant() const {
  TDateTime v;
  return GetValue(v) ? VarFromDateTime(v) : Null();
}
void TDateTimeField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else if (VarIsStr(v))
    SetAsText(*this, v);
  else
    SetAsDateTime(VarToDateTime(v));
}

// ---------------------------------------------------------------------------------------------
// Binary fields

TBinaryField::TBinaryField(TComponent* owner, TFieldType type) : TField(owner) {
  data_type_ = type;
  size_ = 16;
}
TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner, ftBytes) {}
TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner, ftVarBytes) {}

// Gives the whole fixed width, including any zero padding. For a null value the string is still
// filled with zeros, so the return value has to be checked.
bool TBinaryField::GetBytes(std::string& bytes) const {
  bytes.assign(static_cast<size_t>(DataSize()), '\0');
  return GetData(bytes.data());
}

void TBinaryField::SetBytes(const std::string& bytes) {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  // Longer input is cut to the width of the field and shorter input is padded with zeros.
  std::memcpy(buf.data(), bytes.data(), std::min(bytes.size(), buf.size()));
  SetData(buf.data());
}

bool TVarBytesField::GetBytes(std::string& bytes) const {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return false;
  uint16_t len;
  std::memcpy(&len, buf.data(), 2);
  // The stored length is capped by the field size, so the copy cannot run past the data that was
  // read.
  len = static_cast<uint16_t>(std::min<int32_t>(len, size_));
  bytes.assign(buf.data() + 2, len);
  return true;
}

void TVarBytesField::SetBytes(const std::string& bytes) {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  // The length goes into the first two bytes and the data follows. Three bytes are stored as a
  // length of 3 and then the bytes at offsets 2 to 4, with zeros after them, so GetBytes can
  // return exactly those three.
  uint16_t len = static_cast<uint16_t>(std::min(bytes.size(), static_cast<size_t>(size_)));
  std::memcpy(buf.data(), &len, 2);
  std::memcpy(buf.data() + 2, bytes.data(), len);
  SetData(buf.data());
}

AnsiString TBinaryField::AsString() const {
  std::string b;
  return GetBytes(b) ? b : AnsiString();
}
void TBinaryField::SetAsString(const AnsiString& v) { SetBytes(v); }
Variant TBinaryField::AsVariant() const {
  std::string b;
  return GetBytes(b) ? Variant(b) : Null();
}
void TBinaryField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else
    SetBytes(VarToStr(v));
}

// ---------------------------------------------------------------------------------------------
// Blob fields

TBlobField::TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}
TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner) { data_type_ = type; }
TMemoField::TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}

// A blob is read through a stream that the dataset creates, not through GetData. No stream gives
// an empty text, so null and empty look alike here; AsVariant asks IsNull first to tell them
// apart.
AnsiString TBlobField::AsString() const {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbmsg::DataSetMissing(), {DisplayName()});
  std::unique_ptr<TStream> s = dataset_->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  AnsiString out;
  if (!s) return out;
  // A stream that holds the value as a text hands it over; another is read into a copy.
  if (s->TakeContent(out)) return out;
  int64_t size = s->Size();
  out.assign(static_cast<size_t>(size), '\0');
  if (size > 0) s->ReadBuffer(out.data(), size);
  return out;
}

void TBlobField::SetAsString(const AnsiString& v) {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbmsg::DataSetMissing(), {DisplayName()});
  std::unique_ptr<TStream> s = dataset_->CreateBlobStream(this, bmWrite);
  if (!s) return;
  // A write of no bytes tells the stream that the value is empty rather than null.
  if (v.empty())
    s->Write(v.data(), 0);
  else
    s->WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
}

void TBlobField::Clear() {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbmsg::DataSetMissing(), {DisplayName()});
  // The stream is opened for writing and destroyed at once with nothing written, which leaves the
  // value null. An empty text differs by the zero-length write in SetAsString.
  dataset_->CreateBlobStream(this, bmWrite);
}

// Opens a read stream for each call, so keep the result when it is needed repeatedly.
int32_t TBlobField::BlobSize() const {
  if (dataset_ == nullptr) return 0;
  std::unique_ptr<TStream> s = dataset_->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return s ? static_cast<int32_t>(s->Size()) : 0;
}

Variant TBlobField::AsVariant() const {
  if (IsNull()) return Null();
  return Variant(AsString());
}

void TBlobField::SetAsVariant(const Variant& v) {
  if (VarIsNullOrEmpty(v))
    Clear();
  else
    SetAsText(*this, v);
}

void TBlobField::LoadFromStream(TStream& stream) {
  std::unique_ptr<TStream> s = dataset_->CreateBlobStream(this, bmWrite);
  if (s) {
    // The whole source is loaded, wherever its position was before; the caller's stream is moved
    // by this.
    stream.SetPosition(0);
    s->CopyFrom(stream, 0);
  }
}

void TBlobField::SaveToStream(TStream& stream) const {
  // The complete value is held in memory before it is written. Null and empty values write
  // nothing, so SaveToFile then leaves an empty file.
  AnsiString data = AsString();
  if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

void TBlobField::LoadFromFile(const AnsiString& file_name) {
  // The file is shared for reading but closed to writers for as long as it is being loaded.
  TFileStream f(file_name, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TBlobField::SaveToFile(const AnsiString& file_name) const {
  TFileStream f(file_name, fmCreate);
  SaveToStream(f);
}

void TBlobField::GetText(AnsiString& text, bool display_text) const {
  if (data_type_ == ftMemo && !display_text) {
    text = AsString();
    return;
  }
  // In place of the contents a mark with the type name is shown, and its case tells whether there
  // is a value: "(Memo)" for null and "(MEMO)" for a filled one. The contents of a memo are given
  // just for editing.
  text = "(" + FieldTypeName(data_type_) + ")";
  if (!IsNull()) text = UpperCase(text);
}

// ---------------------------------------------------------------------------------------------
// Variant fields

TVariantField::TVariantField(TComponent* owner) : TField(owner) { data_type_ = ftVariant; }

Variant TVariantField::AsVariant() const {
  Variant v;
  // The address of a live Variant is passed, as the read assigns to it instead of copying bytes.
  if (!GetData(&v)) return Null();
  return v;
}
void TVariantField::SetAsVariant(const Variant& v) {
  // An empty variant is stored as null as well, so reading it back gives Null rather than Empty.
  if (VarIsNull(v) || VarIsEmpty(v))
    SetData(nullptr);
  else
    SetData(&v);
}
AnsiString TVariantField::AsString() const { return VarToStr(AsVariant()); }
void TVariantField::SetAsString(const AnsiString& v) { SetAsVariant(Variant(v)); }
int32_t TVariantField::AsInteger() const {
  Variant v = AsVariant();
  // Null gives zero here, and likewise 0.0 or false in the accessors below. Other contents are
  // left to the variant's own conversion.
  return VarIsNull(v) ? 0 : v.AsInteger();
}
void TVariantField::SetAsInteger(int32_t v) { SetAsVariant(Variant(v)); }
double TVariantField::AsFloat() const {
  Variant v = AsVariant();
  return VarIsNull(v) ? 0.0 : v.AsDouble();
}
void TVariantField::SetAsFloat(double v) { SetAsVariant(Variant(v)); }
bool TVariantField::AsBoolean() const {
  Variant v = AsVariant();
  return VarIsNull(v) ? false : v.AsBoolean();
}
void TVariantField::SetAsBoolean(bool v) { SetAsVariant(Variant(v)); }
TDateTime TVariantField::AsDateTime() const {
  Variant v = AsVariant();
  return VarIsNull(v) ? 0.0 : v.AsDateTime();
}
// Wrapped as a date variant, since a TDateTime given to the plain constructor would be kept as an
// ordinary number.
void TVariantField::SetAsDateTime(TDateTime v) { SetAsVariant(VarFromDateTime(v)); }

// ---------------------------------------------------------------------------------------------
// Field classes

TFieldFactory DefaultFieldClass(TFieldType type) {
  switch (type) {
    case ftString: return [](TComponent* o) -> TField* { return new TStringField(o); };
    case ftFixedChar:
      return [](TComponent* o) -> TField* {
        auto* f = new TStringField(o);
        // Set here too, and not just in CreateField, so that a field made straight from the
        // factory has the right type.
        f->SetFixedChar(true);
        return f;
      };
    case ftWideString: return [](TComponent* o) -> TField* { return new TWideStringField(o); };
    case ftGuid: return [](TComponent* o) -> TField* { return new TGuidField(o); };
    case ftSmallint: return [](TComponent* o) -> TField* { return new TSmallintField(o); };
    case ftInteger: return [](TComponent* o) -> TField* { return new TIntegerField(o); };
    case ftWord: return [](TComponent* o) -> TField* { return new TWordField(o); };
    case ftAutoInc: return [](TComponent* o) -> TField* { return new TAutoIncField(o); };
    case ftLargeint: return [](TComponent* o) -> TField* { return new TLargeintField(o); };
    case ftBoolean: return [](TComponent* o) -> TField* { return new TBooleanField(o); };
    case ftFloat: return [](TComponent* o) -> TField* { return new TFloatField(o); };
    case ftCurrency: return [](TComponent* o) -> TField* { return new TCurrencyField(o); };
    case ftBCD: return [](TComponent* o) -> TField* { return new TBCDField(o); };
    case ftDate: return [](TComponent* o) -> TField* { return new TDateField(o); };
    case ftTime: return [](TComponent* o) -> TField* { return new TTimeField(o); };
    case ftDateTime: return [](TComponent* o) -> TField* { return new TDateTimeField(o); };
    case ftBytes: return [](TComponent* o) -> TField* { return new TBytesField(o); };
    case ftVarBytes: return [](TComponent* o) -> TField* { return new TVarBytesField(o); };
    case ftBlob: case ftTypedBinary: case ftParadoxOle: case ftDBaseOle: case ftOraBlob:
      // One class serves several blob types, so the function carries the requested type along and
      // sets it; the constructor alone would leave each of them as ftBlob.
      return [type](TComponent* o) -> TField* {
        auto* f = new TBlobField(o);
        f->SetBlobType(type);
        return f;
      };
    case ftMemo: case ftFmtMemo: case ftOraClob:
      return [type](TComponent* o) -> TField* {
        auto* f = new TMemoField(o);
        f->SetBlobType(type);
        return f;
      };
    case ftGraphic: return [](TComponent* o) -> TField* { return new TGraphicField(o); };
    case ftVariant: return [](TComponent* o) -> TField* { return new TVariantField(o); };
    default: return nullptr;
  }
}

}  // namespace pelvar
