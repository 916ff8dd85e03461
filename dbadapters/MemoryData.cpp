// TMemoryData: the in-memory dataset.
#include "dbadapters/MemoryData.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/application.h"
#include "platform/checked.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Keeps a dataset's rows entirely in memory and serves them through the TDataSet protocol. A row
// is a flat block of bytes, one flag and value per field, with blob texts and variants held beside
// it; opening works out that layout, and the record buffers repeat it with room for calculated
// fields and a bookmark. Navigation moves a row position and copies the row there into a buffer,
// field reads and writes touch the buffer, and posting copies it back. Rows carry an ID that
// survives sorting, which is what bookmarks store. Locate may build hash indexes of row numbers,
// so whatever reorders, removes or rewrites rows has to drop them. With an apply mode set, a
// hidden status field and a list of deleted keys record how the rows differ from the loaded ones.
constexpr int32_t kNotSupported = -1;
// Negative like kNotSupported, so a plain "less than zero" test leaves out both; code that must
// accept blobs compares with kNotSupported itself.
constexpr int32_t kBlob = -2;

// Bytes a value of the type takes after its "has value" flag in the record data.
int32_t FieldLength(TFieldType type, int32_t size) {
  // Lengths include what the stored form needs besides the characters: a closing zero for ftString
  // and ftFixedChar, a 16-bit length in front for ftVarBytes and ftWideString. An ftString of size
  // 10 takes 11 bytes, an ftWideString of size 10 takes 22.
  switch (type) {
    case ftString: case ftFixedChar: return size + 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftDate: case ftTime: case ftAutoInc: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return static_cast<int32_t>(sizeof(TBcd));
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    case ftWideString: return 2 * size + 2;
    case ftADT: return 0;
    case ftGuid: return 39;
    // A variant keeps only its flag in the record data; the value lives in a slot of its
    // own beside the record (a variant is not a plain block of bytes here).
    case ftVariant: return 0;
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob:
      return kBlob;
    default: return kNotSupported;
  }
}

// Keys of Locate's index: a tag, then the value; a null integer never equals a wanted one.
void AppendIntegerKey(std::string& key, bool has_value, int32_t value) {
  key += has_value ? 'I' : 'N';
  if (has_value) key.append(reinterpret_cast<const char*>(&value), sizeof value);
}
// The length in front keeps neighbouring texts apart: without it the pairs "ab", "c" and "a", "bc"
// would give one and the same key. An integer 7 followed by the text "ab" makes 1 + 4 + 1 + 4 + 2
// = 12 bytes.
void AppendTextKey(std::string& key, const std::string& text) {
  const auto length = static_cast<uint32_t>(text.size());
  key += 'T';
  key.append(reinterpret_cast<const char*>(&length), sizeof length);
  key += text;
}

// Up to this many records Locate compares them one by one; beyond, it keeps an index.
constexpr size_t kScanLimit = 8;

// The types whose empty value FieldHasValue reports as null.
bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid;
}

// Orders two decimal values by what they are worth: the sign, then the whole digits, then
// the decimals (leading and trailing zeros do not count).
int CompareBcd(const TBcd& a, const TBcd& b) {
  struct Parts {
    bool negative;
    std::string whole, decimals;
  };
  auto parts = [](const TBcd& v) {
    // Both counts are clamped, the digits to 64 and the decimal places to the digits, so the
    // nibble loop and the two substr calls stay in range whatever the value holds.
    const int precision = std::min<int>(v.Precision, 64);
    const int places = std::min(v.SignSpecialPlaces & 0x3F, precision);
    std::string digits;
    for (int i = 0; i < precision; ++i) {
      const uint8_t byte = v.Fraction[i / 2];
      // Two digits share a byte, the high half first: the byte 0x12 adds "12".
      digits += static_cast<char>('0' + ((i % 2 == 0) ? byte >> 4 : byte & 0x0F));
    }
    // The last digits, as many as there are places, are the decimals. Digits "01234" with 2 places
    // split into "012" and "34", and the trimming below turns the whole part into "12".
    Parts p{(v.SignSpecialPlaces & 0x80) != 0, digits.substr(0, static_cast<size_t>(precision - places)),
            digits.substr(static_cast<size_t>(precision - places))};
    // When the part is all zeros the search gives npos; the min turns that into "erase
    // everything". In the next statement npos + 1 wraps to 0, with the same effect.
    p.whole.erase(0, std::min(p.whole.find_first_not_of('0'), p.whole.size()));
    p.decimals.erase(p.decimals.find_last_not_of('0') + 1);
    if (p.whole.empty() && p.decimals.empty()) p.negative = false;  // minus zero is zero
    return p;
  };
  const Parts pa = parts(a), pb = parts(b);
  if (pa.negative != pb.negative) return pa.negative ? -1 : 1;
  int magnitude = 0;
  // With leading zeros gone, the longer whole part is the larger number, and equal lengths compare
  // correctly as text. Decimals compare as text at any length: "5" comes after "45", as 0.5
  // exceeds 0.45, and "4" before "45".
  if (pa.whole.size() != pb.whole.size())
    magnitude = pa.whole.size() < pb.whole.size() ? -1 : 1;
  else if (int c = pa.whole.compare(pb.whole); c != 0)
    magnitude = c < 0 ? -1 : 1;
  else if (int d = pa.decimals.compare(pb.decimals); d != 0)
    magnitude = d < 0 ? -1 : 1;
  // Between two negative values the larger magnitude is the smaller number, so -12 comes before
  // -3.
  return pa.negative ? -magnitude : magnitude;
}

AnsiString UnknownTypeMessage() { return CZ("Pole '%s' je neznámého typu"); }
AnsiString UnexpectedTypeMessage() { return CZ("Pole '%s' není očekávaného typu"); }

// The states in which SetFieldData accepts a call at all; it narrows them further for the fields
// of the record data.
bool EditingState(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter ||
         s == dsNewValue || s == dsInternalCalc;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

TMemoryRecord::TMemoryRecord(TMemoryData* table) : table_(table) {
  // IDs never wrap: a wrapped ID would make bookmarks point at the wrong rows.
  id_ = CheckedAdd(table->last_id_, int32_t{1});
  table->last_id_ = id_;
  // Zeroed data means every "has value" flag is off, so a new record reads as all nulls. The three
  // sizes come from the table's current layout, so records may be made only after CalcRecordSizes
  // has run.
  data_.assign(static_cast<size_t>(table->data_size_), 0);
  blobs_.resize(static_cast<size_t>(table->BlobFieldCount()));
  variants_.resize(static_cast<size_t>(table->variant_count_));
}

TMemoryRecord::~TMemoryRecord() = default;

// Hands out writable bytes, through which an indexed value could change unnoticed, so the Locate
// indexes go first. Code that keeps the indexes right by itself uses data_ directly, as
// SetMemoryRecordData does.
uint8_t* TMemoryRecord::Data() {
  table_->DropLocateIndexes();
  return data_.data();
}

// A linear search by address, since a record does not store its own position; -1 means it is not
// in the table's list.
int32_t TMemoryRecord::Index() const {
  const auto& list = table_->records_;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return static_cast<int32_t>(i);
  return -1;
}

void TMemoryRecord::SetIndex(int32_t index) {
  auto& list = table_->records_;
  table_->DropLocateIndexes();
  int32_t cur = Index();
  if (cur < 0 || cur == index) return;
  // The pointer is held here while the list closes the gap; erasing the slot while it still owned
  // the record would destroy it.
  std::unique_ptr<TMemoryRecord> self = std::move(list[static_cast<size_t>(cur)]);
  list.erase(list.begin() + cur);
  // The clamp uses the length after removal. In a list of 4, moving record 1 to index 9 leaves 3
  // records, so it lands at 3, the end.
  index = std::clamp(index, 0, static_cast<int32_t>(list.size()));
  list.insert(list.begin() + index, std::move(self));
}

// Appending keeps the Locate indexes: the row numbers they hold stay right, and LocateIndexFor
// adds the new rows at the next look-up.
TMemoryRecord* TMemoryData::AddRecord() {
  records_.push_back(std::make_unique<TMemoryRecord>(this));
  return records_.back().get();
}

// Appends first and then moves the record into place; SetIndex drops the Locate indexes, because
// the rows after the insertion point change their numbers.
TMemoryRecord* TMemoryData::InsertRecord(int32_t index) {
  TMemoryRecord* rec = AddRecord();
  rec->SetIndex(index);
  return rec;
}

// The index must be that of an existing row. Later rows move down by one, which would make the row
// numbers in the Locate indexes wrong.
void TMemoryData::FreeRecord(int32_t index) {
  DropLocateIndexes();
  records_.erase(records_.begin() + index);
}

void TMemoryData::ClearRecords() {
  DropLocateIndexes();
  records_.clear();
  // Numbering starts again from the bottom, so new rows may get IDs that earlier rows had.
  last_id_ = kLowestID;
  pos_ = -1;
}

// IDs are not in list order once rows have been sorted or inserted, so this looks through all of
// them; -1 means no row has the ID.
int32_t TMemoryData::FindRecordID(int32_t id) const {
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i]->id_ == id) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Life

TMemoryData::TMemoryData(TComponent* owner) : TDataSet(owner) {}

TMemoryData::~TMemoryData() {
  Destroying();
  // An exception must not leave a destructor, so a failing Close is swallowed and the lists are
  // still released below.
  try {
    Close();
  } catch (...) {
  }
  deleted_keys_.clear();
  sort_fields_.clear();
  records_.clear();
}

// The mode decides whether the record layout holds a status field, so it may change only while the
// table is closed. Setting the mode it already has is accepted at any time.
void TMemoryData::SetApplyMode(TApplyMode v) {
  if (v == apply_mode_) return;
  CheckInactive();
  apply_mode_ = v;
}

// Only reserves room in the list; it neither limits nor creates rows, and zero or a negative value
// is ignored.
void TMemoryData::SetCapacity(int32_t v) {
  if (v > 0) records_.reserve(static_cast<size_t>(v));
}

// ---------------------------------------------------------------------------------------------
// Record buffers

std::string* TMemoryData::BlobTexts(TRecordBuffer buffer) const {
  // A record buffer is laid out as record data, calculated fields, bookmark, blob texts, variants,
  // with padding for alignment before the last two. The strings were built in raw bytes by
  // AllocRecordBuffer, hence the launder.
  return std::launder(reinterpret_cast<std::string*>(buffer + blob_offset_));
}

Variant* TMemoryData::VariantSlots(TRecordBuffer buffer) const {
  return std::launder(reinterpret_cast<Variant*>(buffer + variant_offset_));
}

// Gives the index of a field's variant in the slots beside the record, or -1 for a field of any
// other type or without a definition.
int32_t TMemoryData::VariantSlotOf(const TField* field) const {
  int32_t def = DefIndexOf(field);
  return def < 0 ? -1 : variant_slots_[static_cast<size_t>(def)];
}

TRecordBuffer TMemoryData::AllocRecordBuffer() {
  // The bytes start at zero, but the strings and variants are real objects and have to be
  // constructed in place. The layout must not change while a buffer is alive, as FreeRecordBuffer
  // destroys by the same offsets and counts.
  auto* buffer = new uint8_t[static_cast<size_t>(record_buffer_size_)]();
  std::string* texts = reinterpret_cast<std::string*>(buffer + blob_offset_);
  for (int32_t i = 0; i < BlobFieldCount(); ++i) new (texts + i) std::string();
  Variant* variants = reinterpret_cast<Variant*>(buffer + variant_offset_);
  for (int32_t i = 0; i < variant_count_; ++i) new (variants + i) Variant();
  return buffer;
}

void TMemoryData::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (buffer == nullptr) return;
  // The buffer was allocated as plain bytes, so delete[] runs no destructors; without these loops
  // the memory held by long texts and by variants would leak.
  std::string* texts = BlobTexts(buffer);
  for (int32_t i = 0; i < BlobFieldCount(); ++i) texts[i].~basic_string();
  Variant* variants = VariantSlots(buffer);
  for (int32_t i = 0; i < variant_count_; ++i) variants[i].~Variant();
  delete[] buffer;
  buffer = nullptr;
}

void TMemoryData::InternalInitRecord(TRecordBuffer buffer) {
  // Zeroing stops after the 8 bookmark bytes. Past them lie live strings and variants, which
  // memset would corrupt, so they are reset through their own operations.
  std::memset(buffer, 0, static_cast<size_t>(bookmark_offset_ + 8));
  std::string* texts = BlobTexts(buffer);
  for (int32_t i = 0; i < BlobFieldCount(); ++i) texts[i].clear();
  Variant* variants = VariantSlots(buffer);
  for (int32_t i = 0; i < variant_count_; ++i) variants[i] = Variant();
}

void TMemoryData::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // kLowestID is the ID no row has, since the first record gets the one after it. A buffer with it
  // points at no stored row, and BookmarkValid refuses it.
  std::memcpy(buffer + bookmark_offset_, &kLowestID, 4);
  buffer[bookmark_offset_ + 4] = bfInserted;
}

// Calculated values start right behind the record data; clearing their flags makes them null again
// without touching the stored fields.
void TMemoryData::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + data_size_, 0, static_cast<size_t>(CalcFieldsSize()));
}

uint16_t TMemoryData::GetRecordSize() { return static_cast<uint16_t>(data_size_); }

// A bookmark is the row's 4-byte ID, not its position, so it still finds the row after a sort.
void TMemoryData::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + bookmark_offset_, 4);
}

void TMemoryData::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + bookmark_offset_, data, 4);
}

TBookmarkFlag TMemoryData::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[bookmark_offset_ + 4]);
}

void TMemoryData::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  buffer[bookmark_offset_ + 4] = static_cast<uint8_t>(value);
}

// Fills a buffer from the stored row, whose index must be valid. The calculated part is left
// alone; GetRecord fills it afterwards.
void TMemoryData::CopyRecordToBuffer(int32_t index, TRecordBuffer buffer) {
  const TMemoryRecord* rec = records_[static_cast<size_t>(index)].get();
  if (data_size_ > 0) std::memcpy(buffer, rec->Data(), static_cast<size_t>(data_size_));
  std::memcpy(buffer + bookmark_offset_, &rec->id_, 4);
  buffer[bookmark_offset_ + 4] = bfCurrent;
  std::string* texts = BlobTexts(buffer);
  for (int32_t i = 0; i < BlobFieldCount(); ++i) texts[i] = rec->blobs_[static_cast<size_t>(i)];
  Variant* variants = VariantSlots(buffer);
  for (int32_t i = 0; i < variant_count_; ++i) variants[i] = rec->variants_[static_cast<size_t>(i)];
}

// The way back from a buffer to the stored row, used by every post. The record keeps its ID, so
// bookmarks to it stay good.
void TMemoryData::SetMemoryRecordData(TRecordBuffer buffer, int32_t index) {
  if (State() == dsFilter) DatabaseError(dbmsg::NotEditing(), this);
  TMemoryRecord* rec = records_[static_cast<size_t>(index)].get();
  // A covered record whose indexed key changes leaves its index stale.
  for (const auto& ix : locate_indexes_) {
    // The old and new keys must be compared before the bytes are copied over. Rows at or past the
    // covered count are not in the index yet, so a change to them does no harm.
    if (static_cast<size_t>(index) < ix->covered && LocateKeyOf(*ix, rec->data_.data()) != LocateKeyOf(*ix, buffer)) {
      DropLocateIndexes();
      break;
    }
  }
  if (data_size_ > 0) std::memcpy(rec->data_.data(), buffer, static_cast<size_t>(data_size_));
  std::string* texts = BlobTexts(buffer);
  for (int32_t i = 0; i < BlobFieldCount(); ++i) rec->blobs_[static_cast<size_t>(i)] = texts[i];
  Variant* variants = VariantSlots(buffer);
  for (int32_t i = 0; i < variant_count_; ++i) rec->variants_[static_cast<size_t>(i)] = variants[i];
}

// Every ftAutoInc field of the record gets the same number, over whatever the buffer held, and the
// counter moves once per record. Rows copied from a source pass here too, so their numbers survive
// only when the column was turned into ftInteger.
void TMemoryData::SetAutoIncFields(TRecordBuffer buffer) {
  int32_t count = 0;
  for (TField* f : fields_) {
    if (f->FieldKind() != fkData || f->DataType() != ftAutoInc) continue;
    uint8_t* p = FieldPtr(buffer, f);
    if (p == nullptr) continue;
    p[0] = 1;
    std::memcpy(p + 1, &auto_inc_, 4);
    ++count;
  }
  if (count > 0) ++auto_inc_;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TMemoryData::InitFieldDefsFromFields() {
  // Definitions are rebuilt from the field objects, data fields only. Blobs pass the check below,
  // as they have a place of their own; a type without any storage stops the opening.
  FieldDefs().Clear();
  for (TField* f : fields_) {
    if (f->FieldKind() != fkData) continue;
    if (FieldLength(f->DataType(), f->Size()) == kNotSupported)
      DatabaseErrorFmt(UnknownTypeMessage(), {f->DisplayName()}, this);
    TFieldDef* def = FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    if (auto* bcd = dynamic_cast<TBCDField*>(f)) def->SetPrecision(bcd->Precision());
    if (f->ReadOnly()) def->SetAttributes(def->Attributes().Include(faReadonly));
  }
}

// Lays the fields one after another, each with a flag byte in front of its value. A string of size
// 10 and then an integer give offsets 0 and 12 (11 bytes and the flag), and a record of 12 + 4 + 1
// = 17 bytes.
void TMemoryData::CalcRecordSizes() {
  const TFieldDefs& defs = FieldDefs();
  offsets_.assign(static_cast<size_t>(defs.Count()), -1);
  lengths_.assign(static_cast<size_t>(defs.Count()), 0);
  variant_slots_.assign(static_cast<size_t>(defs.Count()), -1);
  variant_count_ = 0;
  def_by_field_no_.clear();
  int32_t offset = 0;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TFieldDef* def = defs.Items(i);
    int32_t no = def->FieldNo();
    if (no >= 0) {
      // Field numbers need not be dense or in order; a number without a definition keeps -1.
      if (static_cast<size_t>(no) >= def_by_field_no_.size())
        def_by_field_no_.resize(static_cast<size_t>(no) + 1, -1);
      def_by_field_no_[static_cast<size_t>(no)] = i;
    }
    int32_t len = FieldLength(def->DataType(), def->Size());
    if (len < 0) continue;  // blobs live outside the record data
    offsets_[static_cast<size_t>(i)] = offset;
    lengths_[static_cast<size_t>(i)] = len;
    offset += len + 1;
    // A variant has length 0 but still takes its flag byte, and its value gets the next free slot
    // number.
    if (def->DataType() == ftVariant) variant_slots_[static_cast<size_t>(i)] = variant_count_++;
  }
  data_size_ = offset;
  // The same facts once more, keyed by field number, so that reading a field takes one look-up
  // instead of two. Numbers start at 1; fields with 0 or less are not part of the record data.
  place_by_field_no_.assign(def_by_field_no_.size(), TFieldPlace());
  for (size_t no = 1; no < def_by_field_no_.size(); ++no) {
    const int32_t def = def_by_field_no_[no];
    if (def < 0) continue;
    const size_t d = static_cast<size_t>(def);
    place_by_field_no_[no] = {offsets_[d], lengths_[d], variant_slots_[d]};
  }
}

void TMemoryData::EnsureStatusField() {
  // A field of this name that already exists is taken as it is and merely hidden.
  TField* f = FindField(status_name_);
  if (f == nullptr) {
    f = new TSmallintField(this);
    try {
      f->SetFieldName(status_name_);
      f->SetDataSet(this);
    } catch (...) {
      // Until the field is attached nobody else would delete it, so a failed setup has to.
      delete f;
      throw;
    }
  }
  f->SetVisible(false);
}

// A table made from definitions alone keeps them: the status field joins them as a hidden
// definition (a status field object made now would stand for the table's only field, and
// the definitions would be made anew from it).
void TMemoryData::EnsureStatusDef() {
  if (FieldDefs().IndexOf(status_name_) >= 0) return;
  TFieldDef* def = FieldDefs().Add(status_name_, ftSmallint, 0, false);
  def->SetAttributes(def->Attributes().Include(faHiddenCol));
}

// Settles the structure first: taken from the source, or just extended by the status field or
// definition. Then the definitions are fixed and the layout is computed from them.
void TMemoryData::OpenCursor(bool info_query) {
  try {
    if (source_ != nullptr && load_structure_)
      AssignStructure(source_, auto_inc_as_integer_);
    else if (apply_mode_ != amNone && FieldCount() == 0 && FieldDefs().Count() > 0)
      EnsureStatusDef();
    else if (apply_mode_ != amNone)
      EnsureStatusField();
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    // Any other failure while the structure is prepared ends as an Abort, so callers see EAbort
    // whatever went wrong.
    Abort();
  }
  if (!info_query) {
    // Field objects win over definitions: if there are any, the definitions are thrown away and
    // made from them. Without field objects the existing definitions stay.
    if (FieldCount() > 0) FieldDefs().Clear();
    if (FieldDefs().Count() == 0) InitFieldDefsFromFields();
    sort_fields_.clear();
    CalcRecordSizes();
    open_ = true;
  }
  TDataSet::OpenCursor(info_query);
}

void TMemoryData::InternalInitFieldDefs() {
  if (FieldCount() > 0) InitFieldDefsFromFields();
}

void TMemoryData::InternalOpen() {
  DropLocateIndexes();
  SetBookmarkSize(4);
  // Fields made from the definitions are needed before binding, and the buffer layout below needs
  // the bound fields and the record size. The steps depend on each other in this order.
  if (DefaultFields()) {
    CreateFields();
    // The hidden status definition still needs its field, unseen.
    const int32_t status = apply_mode_ != amNone ? FieldDefs().IndexOf(status_name_) : -1;
    if (status >= 0 && FindField(status_name_) == nullptr) {
      FieldDefs().Items(status)->CreateField(this);
      FindField(status_name_)->SetVisible(false);
    }
  }
  BindFields(true);
  // Computed again because the fields have been created and bound since OpenCursor did it.
  CalcRecordSizes();
  // The bookmark takes 8 bytes: the ID in the first 4, the flag in the fifth.
  bookmark_offset_ = data_size_ + CalcFieldsSize();
  constexpr int32_t align = alignof(std::string);
  // Rounds up to the alignment of the strings. With a bookmark at 21 and an alignment of 8, (21 +
  // 8 + 7) / 8 * 8 gives 32, the first multiple of 8 not below 29.
  blob_offset_ = (bookmark_offset_ + 8 + align - 1) / align * align;
  int32_t after_blobs = blob_offset_ + static_cast<int32_t>(sizeof(std::string)) * BlobFieldCount();
  constexpr int32_t valign = alignof(Variant);
  variant_offset_ = (after_blobs + valign - 1) / valign * valign;
  record_buffer_size_ = variant_offset_ + static_cast<int32_t>(sizeof(Variant)) * variant_count_;
  pos_ = -1;
}

// Rows can be loaded only now, as CopyRows adds them with Append and Post, which need an open
// table.
void TMemoryData::DoAfterOpen() {
  if (source_ != nullptr && load_records_) {
    bool was_active = source_->Active();
    // The source is opened here rather than in CopyRows, which then finds it active and leaves the
    // closing to this method.
    if (!was_active) source_->Open();
    int32_t copied = CopyRows();
    if (copied > 0) {
      // The sort ignores case, goes upward and does nothing without key fields. It comes before
      // the move, so that the cursor ends on the first or last row of the sorted order.
      SortRecords(key_field_names_, true, false);
      if (apply_mode_ == amAppend)
        Last();
      else
        First();
    }
    if (!was_active && data_set_closed_ && source_->Active()) source_->Close();
  } else if (!records_.empty()) {
    SortRecords(key_field_names_, true, false);
  }
  TDataSet::DoAfterOpen();
}

// The rows live only as long as the table is open: closing discards them and starts the automatic
// numbers at 1 again.
void TMemoryData::InternalClose() {
  DropLocateIndexes();
  ClearRecords();
  auto_inc_ = 1;
  BindFields(false);
  // Field objects the table made itself go away with it; ones defined from outside stay.
  if (DefaultFields()) DestroyFields();
  sort_fields_.clear();
  open_ = false;
}

void TMemoryData::InternalHandleException() {
  Application()->HandleException(this);
}

// ---------------------------------------------------------------------------------------------
// Navigation

bool TMemoryData::RecordFilter() {
  if (!on_filter_record_) return true;
  if (pos_ < 0 || pos_ >= static_cast<int32_t>(records_.size())) return false;
  filter_buffer_ = TempBuffer();
  CopyRecordToBuffer(pos_, filter_buffer_);
  bool accept = true;
  // In the dsFilter state GetActiveRecBuf gives filter_buffer_, so fields read in the handler show
  // the candidate row and not the current one.
  TDataSetState saved = SetTempState(dsFilter);
  try {
    on_filter_record_(this, accept);
  } catch (...) {
    // A failing handler is reported and the walk goes on; the row counts as accepted unless the
    // handler had already refused it. The state is restored in either case.
    InternalHandleException();
  }
  RestoreState(saved);
  return accept;
}

// Moves pos_ to the next row in the wanted direction that the filter accepts and copies it out.
// gmCurrent moves nothing and only checks the row.
TGetResult TMemoryData::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  const int32_t last = static_cast<int32_t>(records_.size()) - 1;
  TGetResult result = grOK;
  bool accepted = false;
  switch (mode) {
    case gmCurrent:
      if (pos_ < 0 || pos_ > last || (Filtered() && !RecordFilter())) result = grError;
      break;
    case gmNext:
      if (pos_ < last) {
        while (!accepted && pos_ < last) {
          ++pos_;
          accepted = !Filtered() || RecordFilter();
        }
        if (!accepted) {
          // No later row was accepted: the position rests on the last row, so another gmNext gives
          // grEOF at once.
          pos_ = last;
          result = grEOF;
        }
      } else {
        result = grEOF;
      }
      break;
    case gmPrior:
      if (pos_ > 0) {
        while (!accepted && pos_ > 0) {
          --pos_;
          accepted = !Filtered() || RecordFilter();
        }
        if (!accepted) {
          // Before the first row, so that the next gmNext starts with row 0.
          pos_ = -1;
          result = grBOF;
        }
      } else {
        pos_ = -1;
        result = grBOF;
      }
      break;
  }
  if (result == grOK) {
    CopyRecordToBuffer(pos_, buffer);
    // Calculated fields work from the row's values, so they come after the copy.
    GetCalcFields(buffer);
  } else if (result == grError && do_check) {
    DatabaseError("No data found", this);
  }
  return result;
}

// The two ends are one step outside the rows. With 3 rows InternalLast sets 3, and gmPrior then
// steps to row 2, the last; after InternalFirst gmNext steps to row 0.
void TMemoryData::InternalFirst() { pos_ = -1; }
void TMemoryData::InternalLast() { pos_ = static_cast<int32_t>(records_.size()); }

int32_t TMemoryData::RecordCount() { return static_cast<int32_t>(records_.size()); }

int32_t TMemoryData::RecNo() {
  CheckActive();
  UpdateCursorPos();
  // Row numbers count from 1. A cursor before the first row reports 1 if there are rows, and an
  // empty table reports 0.
  if (pos_ == -1 && !records_.empty()) return 1;
  return pos_ + 1;
}

void TMemoryData::SetRecNo(int32_t value) {
  // A pending edit is posted (or an unmodified one cancelled) before the cursor moves, as
  // every other move does; re-reading the buffers would silently drop it.
  CheckBrowseMode();
  // A number out of range is ignored, though a pending edit has been dealt with by then. Numbers
  // count stored rows, including those a filter hides.
  if (value >= 1 && value <= static_cast<int32_t>(records_.size())) {
    pos_ = value - 1;
    Resync({});
  }
}

// Under a filter the row numbers have gaps, so they cannot serve as a sequence.
bool TMemoryData::IsSequenced() { return !Filtered(); }

// Copies the record data alone, without blobs, variants or calculated fields; the caller's buffer
// must hold data_size_ bytes. A row being inserted has no stored data yet and gives false.
bool TMemoryData::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  if (pos_ < 0 || pos_ >= static_cast<int32_t>(records_.size())) return false;
  const TMemoryRecord* rec = records_[static_cast<size_t>(pos_)].get();
  if (data_size_ > 0) std::memcpy(buffer, rec->Data(), static_cast<size_t>(data_size_));
  return true;
}

void TMemoryData::SetFiltered(bool value) {
  if (Active()) {
    CheckBrowseMode();
    if (Filtered() != value) {
      TDataSet::SetFiltered(value);
      // The current row may not pass the changed filter, so the cursor starts again from the first
      // accepted row. Setting the same value keeps the position.
      First();
    }
  } else {
    TDataSet::SetFiltered(value);
  }
}

void TMemoryData::SetOnFilterRecord(const TFilterRecordEvent& value) {
  if (Active()) {
    CheckBrowseMode();
    TDataSet::SetOnFilterRecord(value);
    // A new handler matters to the cursor only while filtering is on.
    if (Filtered()) First();
  } else {
    TDataSet::SetOnFilterRecord(value);
  }
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

bool TMemoryData::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() < 4 || !open_) return false;
  int32_t id;
  std::memcpy(&id, bookmark.data(), 4);
  // A range test on the ID alone. Whether a row still has it shows in InternalGotoBookmark, which
  // stays put when none does.
  return id != kLowestID && id <= last_id_;
}

// An empty bookmark comes before any other. The rest compare by ID, that is by when the rows were
// created, which is not the row order after a sort or an insertion.
int32_t TMemoryData::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  if (b1.empty() && b2.empty()) return 0;
  if (b1.empty()) return -1;
  if (b2.empty()) return 1;
  int32_t id1, id2;
  std::memcpy(&id1, b1.data(), 4);
  std::memcpy(&id2, b2.data(), 4);
  return id1 < id2 ? -1 : (id1 > id2 ? 1 : 0);
}

void TMemoryData::InternalGotoBookmark(const void* bookmark) {
  int32_t id;
  std::memcpy(&id, bookmark, 4);
  int32_t index = FindRecordID(id);
  if (index < 0) return;
  int32_t old = pos_;
  // RecordFilter judges the row at pos_, so the cursor has to move first and go back if the row is
  // refused.
  pos_ = index;
  if (Filtered() && !RecordFilter()) pos_ = old;
}

void TMemoryData::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + bookmark_offset_);
}

// ---------------------------------------------------------------------------------------------
// Field data

TRecordBuffer TMemoryData::GetActiveRecBuf() {
  switch (State()) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit: case dsInsert: return ActiveBuffer();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return filter_buffer_;
    default: return nullptr;
  }
}

int32_t TMemoryData::DefIndexOf(const TField* field) const {
  int32_t no = field->FieldNo();
  if (no <= 0 || static_cast<size_t>(no) >= def_by_field_no_.size()) return -1;
  return def_by_field_no_[static_cast<size_t>(no)];
}

// Gives the address of the field's flag; the value starts one byte further. Blobs and fields
// outside the record data give null.
uint8_t* TMemoryData::FieldPtr(TRecordBuffer buffer, const TField* field) const {
  int32_t def = DefIndexOf(field);
  if (def < 0 || offsets_[static_cast<size_t>(def)] < 0) return nullptr;
  return buffer + offsets_[static_cast<size_t>(def)];
}

bool TMemoryData::FieldHasValue(const uint8_t* p, TFieldType type) const {
  if (p[0] == 0) return false;
  // The text length of a wide string stands in its first two bytes, so an empty one is told by
  // that and not by its first character.
  if (type == ftWideString) {
    uint16_t len;
    std::memcpy(&len, p + 1, 2);
    return len != 0;
  }
  if (IsTextType(type)) return p[1] != 0;  // an empty text reads as null
  return true;
}

namespace {
// A value's bytes between a record and a field buffer; the common sizes without a call.
inline void CopyValue(void* dest, const void* source, size_t length) {
  switch (length) {
    case 2: std::memcpy(dest, source, 2); break;
    case 4: std::memcpy(dest, source, 4); break;
    case 8: std::memcpy(dest, source, 8); break;
    default: std::memcpy(dest, source, length);
  }
}
}  // namespace

// A null buffer only asks whether there is a value. The answer comes from one of three places: the
// calculated part of the buffer, the blob texts, or the record data with its variant slots.
bool TMemoryData::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr) return false;
  if (field->FieldNo() <= 0) {
    TDataSetState st = State();
    if (st != dsBrowse && st != dsEdit && st != dsInsert && st != dsCalcFields) return false;
    // A calculated field has the same form as a stored one, flag and then value, but at its own
    // offset behind the record data.
    const uint8_t* p = rec + data_size_ + field->Offset();
    bool result = p[0] != 0;
    if (result && buffer != nullptr)
      std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return result;
  }
  if (field->IsBlob()) {
    int32_t n = field->Offset();
    if (n < 0 || n >= BlobFieldCount()) return false;
    // For a blob the answer is just whether it has content, and an empty text counts as null; the
    // bytes are read through CreateBlobStream.
    return !BlobTexts(rec)[n].empty();
  }
  const TFieldPlace* place = PlaceOf(field);
  if (place == nullptr) return false;
  const uint8_t* p = rec + place->offset;
  bool result = FieldHasValue(p, field->DataType());
  if (place->variant_slot >= 0) {
    // The receiving buffer must hold a constructed Variant, since this is an assignment and not a
    // byte copy.
    if (result && buffer != nullptr) *static_cast<Variant*>(buffer) = VariantSlots(rec)[place->variant_slot];
    return result;
  }
  if (result && buffer != nullptr) CopyValue(buffer, p + 1, static_cast<size_t>(place->length));
  return result;
}

bool TMemoryData::GetFieldData(TField* field, void* buffer, bool native_format) {
  // Only dates, times and BCD values are converted between the two forms: every other
  // value is read as it stands.
  if (!native_format) {
    switch (field->DataType()) {
      case ftDate: case ftTime: case ftDateTime: case ftBCD:
        return TDataSet::GetFieldData(field, buffer, native_format);
      default:
        break;
    }
  }
  return GetFieldData(field, buffer);
}

TDataSet::TTextRead TMemoryData::GetFieldText(const TField* field, AnsiString& text) {
  // A text of the record's data: what GetFieldData copies into the field's buffer, taken
  // from the record as it lies.
  if (field->FieldNo() <= 0 || field->IsBlob()) return TTextRead::NotHere;
  const TFieldPlace* place = PlaceOf(field);
  if (place == nullptr || place->variant_slot >= 0) return TTextRead::NotHere;
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr) return TTextRead::Null;
  const uint8_t* p = rec + place->offset;
  if (!FieldHasValue(p, field->DataType())) return TTextRead::Null;
  // The stored length counts the closing zero too: a string of size 10 has 11 bytes, and the
  // smaller number, 10, bounds the text.
  const size_t size = static_cast<size_t>(std::max(field->Size(), 0));
  AssignFieldText(text, reinterpret_cast<const char*>(p + 1),
                  std::min(size, static_cast<size_t>(std::max(place->length, 0))));
  return TTextRead::Value;
}

bool TMemoryData::FieldIsNull(const TField* field) {
  // For a field of the record's data, what GetFieldData(field, nullptr) answers; the
  // others are asked through it.
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr) return true;
  if (field->FieldNo() <= 0 || field->IsBlob()) [[unlikely]]
    return !GetFieldData(const_cast<TField*>(field), nullptr, true);
  const TFieldPlace* place = PlaceOf(field);
  if (place == nullptr) return true;
  return !FieldHasValue(rec + place->offset, field->DataType());
}

void TMemoryData::SetFieldData(TField* field, const void* buffer) {
  TDataSetState st = State();
  if (!EditingState(st)) DatabaseError(dbmsg::NotEditing(), this);
  // In states such as dsSetKey and dsNewValue there is no buffer here, so nothing is stored; the
  // change event below still depends on the state alone.
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec != nullptr) {
    if (field->FieldNo() <= 0) {
      uint8_t* p = rec + data_size_ + field->Offset();
      p[0] = buffer != nullptr ? 1 : 0;
      if (buffer != nullptr)
        std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
      else
        std::memset(p + 1, 0, static_cast<size_t>(field->DataSize()));
    } else {
      // While fields are calculated or rows filtered, only calculated fields may be written; the
      // stored ones are refused.
      if (st == dsCalcFields || st == dsFilter) DatabaseError(dbmsg::NotEditing(), this);
      // The rows copied in from the source carry the values of its read-only columns
      // (an expression, a computed column): only the user is refused them.
      if (field->ReadOnly() && st != dsSetKey && st != dsFilter && !loading_)
        DatabaseErrorFmt(dbmsg::FieldReadOnly(), {field->DisplayName()}, this);
      // Validation runs before any byte changes, so a refused value leaves the record as it was.
      field->Validate(buffer);
      const TFieldPlace* place = field->FieldKind() != fkInternalCalc ? PlaceOf(field) : nullptr;
      if (place != nullptr && place->variant_slot >= 0) {
        uint8_t* p = rec + place->offset;
        const Variant v = buffer != nullptr ? *static_cast<const Variant*>(buffer) : Null();
        // A null pointer, a Null and an empty variant all mean "no value": the flag goes off and
        // the slot is reset, which releases the old content.
        bool has = !VarIsNull(v) && !VarIsEmpty(v);
        p[0] = has ? 1 : 0;
        VariantSlots(rec)[place->variant_slot] = has ? v : Variant();
      } else if (place != nullptr) {
        uint8_t* p = rec + place->offset;
        const size_t len = static_cast<size_t>(place->length);
        p[0] = buffer != nullptr ? 1 : 0;
        if (buffer != nullptr)
          CopyValue(p + 1, buffer, len);
        else
          std::memset(p + 1, 0, len);
      }
    }
  }
  // Values set while calculating, filtering or reading new values are not edits by the user and
  // send no change event.
  if (st != dsCalcFields && st != dsFilter && st != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// Throws away what was written to the blob in the active buffer: an edit gets the stored row's
// text back, an insert gets an empty one.
void TMemoryData::CloseBlob(TField* field) {
  TRecordBuffer active = ActiveBuffer();
  if (active == nullptr || field->Offset() < 0 || field->Offset() >= BlobFieldCount()) return;
  std::string& text = BlobTexts(active)[field->Offset()];
  if (State() == dsEdit && pos_ >= 0 && pos_ < static_cast<int32_t>(records_.size()))
    text = records_[static_cast<size_t>(pos_)]->blobs_[static_cast<size_t>(field->Offset())];
  else
    text.clear();
}

std::unique_ptr<TStream> TMemoryData::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  return std::make_unique<TMemBlobStream>(field, mode);
}

// ---------------------------------------------------------------------------------------------
// Change status

int32_t TMemoryData::StatusOf(TRecordBuffer buffer) const {
  TField* f = FindField(status_name_);
  if (f == nullptr) return 0;
  const uint8_t* p = FieldPtr(buffer, f);
  if (p == nullptr || p[0] == 0) return 0;
  int16_t v;
  std::memcpy(&v, p + 1, 2);
  return v;
}

// Writes straight into the buffer, past SetFieldData, so it raises no change event and needs no
// editing state.
void TMemoryData::SetStatus(TRecordBuffer buffer, int32_t status) {
  TField* f = FindField(status_name_);
  if (f == nullptr) return;
  uint8_t* p = FieldPtr(buffer, f);
  if (p == nullptr) return;
  int16_t v = static_cast<int16_t>(status);
  p[0] = 1;
  std::memcpy(p + 1, &v, 2);
}

// Collects the active record's key values, in the order of the names. Names are split at
// semicolons and trimmed, so "A; B" gives "A" and "B"; a name without a field leaves its element
// unset.
Variant TMemoryData::GetKeyValues() {
  std::vector<AnsiString> names;
  size_t start = 0;
  for (;;) {
    size_t end = key_field_names_.find(';', start);
    if (end == AnsiString::npos) {
      names.push_back(Trim(std::string_view(key_field_names_).substr(start)));
      break;
    }
    names.push_back(Trim(std::string_view(key_field_names_).substr(start, end - start)));
    start = end + 1;
  }
  const int32_t n = static_cast<int32_t>(names.size());
  // The bounds run from 0 to n, one element more than there are names. KeyIsDeleted compares the
  // elements below the high bound, so the spare one plays no part.
  Variant result = VarArrayCreate({0, n}, varVariant);
  for (int32_t i = 0; i < n; ++i) {
    TField* f = FindField(names[static_cast<size_t>(i)]);
    if (f != nullptr) result.PutElement({i}, f->AsVariant());
  }
  return result;
}

// Looks for a deleted key whose parts all equal the given ones. With remove set, the entry found
// is taken out, as the row exists again.
bool TMemoryData::KeyIsDeleted(const Variant& key, bool remove) {
  for (size_t k = 0; k < deleted_keys_.size(); ++k) {
    const Variant& entry = deleted_keys_[k];
    int32_t high = VarArrayHighBound(entry, 1);
    bool same = true;
    for (int32_t i = 0; i < high && same; ++i)
      same = VarCompareValue(entry.GetElement({i}), key.GetElement({i})) == vrEqual;
    if (same) {
      if (remove) deleted_keys_.erase(deleted_keys_.begin() + static_cast<ptrdiff_t>(k));
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Editing

void TMemoryData::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer buffer = ActiveBuffer();
  if (apply_mode_ != amNone && !loading_) {
    if (State() == dsEdit) {
      // Only the first edit of an untouched row counts as a change; a row with status 1 or 2 keeps
      // it and is not counted again.
      if (StatusOf(buffer) == 0) {
        // In amAppend mode the loaded rows may not be edited, so the edit is cancelled; added
        // rows, with status 2, pass.
        if (apply_mode_ == amAppend) {
          Cancel();
          return;
        }
        SetStatus(buffer, 1);
        ++changed_count_;
      }
    } else if (State() == dsInsert) {
      Variant key = GetKeyValues();
      // Inserting a key that was deleted before amounts to changing the old row. The deletion has
      // already been counted: delete one loaded row and insert its key again, and the count stays
      // 1.
      if (KeyIsDeleted(key, true)) {
        SetStatus(buffer, apply_mode_ == amAppend ? 2 : 1);
      } else {
        SetStatus(buffer, 2);
        ++changed_count_;
      }
    }
  }
  if (State() == dsEdit) {
    SetMemoryRecordData(buffer, pos_);
    return;
  }
  SetAutoIncFields(buffer);
  const int32_t count = static_cast<int32_t>(records_.size());
  // A new row goes in front of the current one, or to the top when the cursor is before the first.
  // A cursor past the end, where InternalLast leaves it, means append.
  if (count > 0 && pos_ < count) {
    int32_t index = std::max(pos_, 0);
    InsertRecord(index);
    SetMemoryRecordData(buffer, index);
    pos_ = index;
  } else {
    AddRecord();
    pos_ = static_cast<int32_t>(records_.size()) - 1;
    SetMemoryRecordData(buffer, pos_);
  }
}

void TMemoryData::InternalAddRecord(const void* buffer, bool append) {
  auto* buf = static_cast<TRecordBuffer>(const_cast<void*>(buffer));
  if (append || records_.empty()) {
    AddRecord();
    pos_ = static_cast<int32_t>(records_.size()) - 1;
  } else {
    pos_ = std::max(pos_, 0);
    InsertRecord(pos_);
  }
  // The row is already in the list, at pos_, when the numbers are set and the buffer is copied
  // into it.
  SetAutoIncFields(buf);
  SetMemoryRecordData(buf, pos_);
}

void TMemoryData::InternalDelete() {
  if (pos_ < 0 || pos_ >= static_cast<int32_t>(records_.size())) return;
  if (apply_mode_ != amNone) {
    TRecordBuffer buffer = ActiveBuffer();
    int32_t status = StatusOf(buffer);
    // An added row that is deleted again leaves no trace, so the count goes back by one and no key
    // is kept.
    if (status == 2) {
      --changed_count_;
    } else {
      // In amAppend mode loaded rows may not be deleted either; the call ends with the row still
      // there.
      if (apply_mode_ == amAppend) {
        Cancel();
        return;
      }
      // The key is read from the active buffer and must be taken before the row goes. A row with
      // status 1 was counted when it was edited, so only an untouched one raises the count.
      deleted_keys_.push_back(GetKeyValues());
      if (status == 0) ++changed_count_;
    }
  }
  FreeRecord(pos_);
  const int32_t count = static_cast<int32_t>(records_.size());
  // The following row has moved into the freed place and becomes current; after deleting the last
  // row the cursor steps back, to -1 when none is left.
  if (pos_ >= count) pos_ = count - 1;
  // Under a filter the cursor goes back to the nearest accepted row, or to -1 if there is none.
  if (Filtered())
    while (pos_ >= 0 && !RecordFilter()) --pos_;
  if (count == 0) last_id_ = kLowestID;
}

// Drops all rows at once, not through InternalDelete, so no deleted keys are noted and no handler
// is asked row by row.
void TMemoryData::EmptyTable() {
  if (!Active()) return;
  CheckBrowseMode();
  ClearRecords();
  ClearBuffers();
  DataEvent(deDataSetChange, 0);
}

// ---------------------------------------------------------------------------------------------
// Locate

bool TMemoryData::MatchesLocate(const std::vector<TField*>& fields, const Variant& key_values,
                                TLocateOptions options) {
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* f = fields[i];
    // For one field the key is the value itself; for several it is an array with one element per
    // field.
    Variant v = fields.size() == 1 ? key_values : key_values.GetElement({static_cast<int32_t>(i)});
    // Fixed-length texts match as texts too: by the options, not by their variant value.
    if (f->DataType() != ftString && f->DataType() != ftFixedChar) {
      if (!(f->AsVariant() == v)) return false;
    } else if (VarIsNull(v)) {
      if (!f->IsNull()) return false;
    } else {
      AnsiString text = f->AsString();
      AnsiString key = VarToStr(v);
      // For a partial match the text is cut to the key's length: "Market" becomes "Mar" for the
      // key "Mar" and matches. A text shorter than the key is left alone and fails.
      if (options.Contains(loPartialKey) && text.size() > key.size()) text.resize(key.size());
      bool same = options.Contains(loCaseInsensitive) ? AnsiCompareText(text, key) == 0
                                                      : AnsiCompareStr(text, key) == 0;
      if (!same) return false;
    }
  }
  return true;
}

// Gives the index of the first matching row, -1 if no row matches, or -2 if the question cannot be
// answered from the stored bytes and Locate has to walk the rows. The table must not be empty, as
// row 0 is looked at.
int32_t TMemoryData::FindStoredMatch(const std::vector<TField*>& fields, const Variant& key_values,
                                     TLocateOptions options) {
  // The walk from First visits the stored records in order and runs no handler when nothing
  // filters the rows, computes fields or watches the scrolling; plain integer and text keys
  // can then be compared in the stored records themselves, without a copy of each record.
  if (Filtered() || options.Contains(loPartialKey) || BeforeScroll || AfterScroll || OnCalcFields) return -2;
  struct Key {
    const TField* field;
    bool text;
    int32_t number;
    AnsiString chars;
  };
  std::vector<Key> keys;
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* f = fields[i];
    const Variant v = fields.size() == 1 ? key_values : key_values.GetElement({static_cast<int32_t>(i)});
    if (f->FieldKind() != fkData || f->FieldNo() <= 0 || f->IsBlob() || VariantSlotOf(f) >= 0 || DefIndexOf(f) < 0)
      return -2;
    const TFieldType type = f->DataType();
    // Only key values of the field's own kind are compared as bytes. An integer field sought by a
    // floating-point value, say, goes back to the walk, where variants are compared.
    if ((type == ftInteger || type == ftAutoInc) && v.VarType() == varInteger) {
      keys.push_back({f, false, v.AsInteger(), {}});
    } else if ((type == ftString || type == ftFixedChar) && (v.VarType() == varString || v.VarType() == varOleStr)) {
      keys.push_back({f, true, 0, VarToStr(v)});
    } else {
      return -2;
    }
  }
  const bool ignore_case = options.Contains(loCaseInsensitive);
  for (const Key& k : keys)
    if (FieldPtr(const_cast<uint8_t*>(StoredData(0)), k.field) == nullptr) return -2;
  // A table of more than a few records is searched through the index of these fields.
  if (records_.size() > kScanLimit) {
    std::vector<const TField*> index_fields;
    for (const Key& k : keys) index_fields.push_back(k.field);
    TLocateIndex& index = LocateIndexFor(index_fields, ignore_case);
    // The sought key must come out byte for byte as LocateKeyOf builds it from a row: the same
    // order of fields, the same tags and the same change to upper case.
    std::string wanted;
    for (const Key& k : keys) {
      if (k.text) {
        AppendTextKey(wanted, ignore_case ? AnsiUpperCase(k.chars) : k.chars);
      } else {
        AppendIntegerKey(wanted, true, k.number);
      }
    }
    const auto hit = index.first.find(wanted);
    return hit == index.first.end() ? -1 : hit->second;
  }
  for (size_t r = 0; r < records_.size(); ++r) {
    uint8_t* data = const_cast<uint8_t*>(StoredData(r));
    bool all = true;
    for (const Key& k : keys) {
      const uint8_t* p = FieldPtr(data, k.field);
      if (p == nullptr) return -2;
      if (!k.text) {
        int32_t value;
        std::memcpy(&value, p + 1, 4);
        all = p[0] != 0 && value == k.number;
      } else {
        // A null text reads as an empty one.
        const char* chars = reinterpret_cast<const char*>(p + 1);
        // The text ends at its closing zero, and at the field's size at the latest, so the scan
        // cannot run into the next field.
        const std::string_view text(chars, p[0] != 0 ? strnlen(chars, static_cast<size_t>(k.field->Size())) : 0);
        all = ignore_case ? SameText(text, k.chars) : text == k.chars;
      }
      if (!all) break;
    }
    if (all) return static_cast<int32_t>(r);
  }
  return -1;
}

// Builds a row's key in the index. SetMemoryRecordData also uses it, to see whether an edit
// changes a key.
std::string TMemoryData::LocateKeyOf(const TLocateIndex& index, const uint8_t* data) const {
  std::string key;
  for (const TField* f : index.fields) {
    const uint8_t* p = FieldPtr(const_cast<uint8_t*>(data), f);
    if (f->DataType() == ftInteger || f->DataType() == ftAutoInc) {
      int32_t value;
      std::memcpy(&value, p + 1, 4);
      AppendIntegerKey(key, p[0] != 0, value);
    } else {
      // A null text reads as an empty one, as in the scan.
      const char* chars = reinterpret_cast<const char*>(p + 1);
      const std::string_view text(chars, p[0] != 0 ? strnlen(chars, static_cast<size_t>(f->Size())) : 0);
      AppendTextKey(key, index.ignore_case ? AnsiUpperCase(text) : std::string(text));
    }
  }
  return key;
}

// There is one index for each list of fields and case rule, made at the first look-up and extended
// later. The reference is good until the indexes are dropped.
TMemoryData::TLocateIndex& TMemoryData::LocateIndexFor(const std::vector<const TField*>& fields, bool ignore_case) {
  TLocateIndex* index = nullptr;
  for (const auto& ix : locate_indexes_)
    if (ix->fields == fields && ix->ignore_case == ignore_case) index = ix.get();
  if (index == nullptr) {
    locate_indexes_.push_back(std::make_unique<TLocateIndex>());
    index = locate_indexes_.back().get();
    index->fields = fields;
    index->ignore_case = ignore_case;
  }
  // Records appended since the last look-up; the first record of a key keeps it.
  for (; index->covered < records_.size(); ++index->covered)
    index->first.emplace(LocateKeyOf(*index, StoredData(index->covered)),
                         static_cast<int32_t>(index->covered));
  // By now every row is covered. As emplace leaves an existing key alone and rows are taken in
  // order, a key leads to its lowest row, the one the scan would find.
  return *index;
}

bool TMemoryData::Locate(const AnsiString& key_fields, const Variant& key_values,
                         TLocateOptions options) {
  DoBeforeScroll();
  CheckBrowseMode();
  if (IsEmpty()) return false;
  std::vector<TField*> fields;
  GetFieldList(fields, key_fields);
  // The current row is tried first and wins if it matches, even when an earlier row would match
  // too.
  bool found = MatchesLocate(fields, key_values, options);
  // The -1 for an already found row is a mere filler; the branches below look at found before they
  // compare with -2.
  const int32_t stored = found ? -1 : FindStoredMatch(fields, key_values, options);
  if (stored >= 0) {
    pos_ = stored;
    Resync({});
    found = true;
  } else if (!found && stored == -2) {
    // The general way: visit the rows as a user would, with filter, calculated fields and events
    // at work. Controls are off meanwhile, and each way out turns them on again.
    DisableControls();
    try {
      TBookmark saved = GetBookmark();
      First();
      while (!Eof()) {
        if (MatchesLocate(fields, key_values, options)) {
          found = true;
          break;
        }
        Next();
      }
      // Without a match the cursor returns to where it was. A failed search of the stored rows
      // needs no such step, as it has not moved.
      if (!found && BookmarkValid(saved)) GotoBookmark(saved);
    } catch (...) {
      EnableControls();
      throw;
    }
    EnableControls();
  }
  if (found) {
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// Sorting

void TMemoryData::BuildSortList(const AnsiString& field_names) {
  sort_fields_.clear();
  for (const AnsiString& name : SplitFieldNames(field_names)) {
    TField* f = FindField(name);
    if (f == nullptr || f->FieldKind() != fkData || f->IsBlob() ||
        FieldLength(f->DataType(), f->Size()) < 0)
      DatabaseErrorFmt(UnexpectedTypeMessage(), {f != nullptr ? f->DisplayName() : name}, this);
    sort_fields_.push_back(f);
  }
}

void TMemoryData::SortRecords(const AnsiString& field_names, bool case_insensitive,
                              bool descending) {
  // Without names the key fields are used, and without those the rows stay as they are.
  AnsiString names = field_names.empty() ? key_field_names_ : field_names;
  if (names.empty()) return;
  try {
    BuildSortList(names);
    case_insensitive_sort_ = case_insensitive;
    descending_sort_ = descending;
    Sort();
  } catch (...) {
    // A half-built list would leave GetIsIndexField answering for a sort that never took place.
    // After a successful sort the list stays for that purpose.
    sort_fields_.clear();
    throw;
  }
}

void TMemoryData::Sort() {
  if (!Active() || records_.empty()) return;
  DropLocateIndexes();
  // Sorting re-reads the buffers: a pending edit is posted first rather than lost.
  CheckBrowseMode();
  // The bookmark holds the row's ID, so the cursor finds the same row at its new position.
  TBookmark saved = GetBookmark();
  QuickSort(0, static_cast<int32_t>(records_.size()) - 1);
  if (!saved.empty()) InternalGotoBookmark(saved.data());
  Resync({});
}

// Sorts the part from l to r, both included, by swapping the owning pointers; the records
// themselves stay where they are in memory, so the raw pivot pointer remains good through the
// swaps.
void TMemoryData::QuickSort(int32_t l, int32_t r) {
  while (l < r) {
    int32_t i = l, j = r;
    TMemoryRecord* pivot = records_[static_cast<size_t>((l + r) / 2)].get();
    do {
      while (CompareRecords(records_[static_cast<size_t>(i)].get(), pivot) < 0) ++i;
      while (CompareRecords(records_[static_cast<size_t>(j)].get(), pivot) > 0) --j;
      // Equal positions are swapped with themselves so that both still move on; otherwise the loop
      // would not end.
      if (i <= j) {
        std::swap(records_[static_cast<size_t>(i)], records_[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // The left part is sorted by recursion and the right one by going round the loop again.
    if (l < j) QuickSort(l, j);
    l = i;
  }
}

// Compares field by field in the order of the sort list, and the first difference decides. A null
// comes before any value, and an empty text counts as null here.
int TMemoryData::CompareRecords(const TMemoryRecord* r1, const TMemoryRecord* r2) {
  for (TField* f : sort_fields_) {
    const uint8_t* p1 = FieldPtr(const_cast<uint8_t*>(r1->Data()), f);
    const uint8_t* p2 = FieldPtr(const_cast<uint8_t*>(r2->Data()), f);
    if (p1 == nullptr || p2 == nullptr) continue;
    bool has1 = FieldHasValue(p1, f->DataType());
    bool has2 = FieldHasValue(p2, f->DataType());
    int result;
    const int32_t slot = VariantSlotOf(f);
    if (has1 && has2 && slot >= 0) {
      // A variant's value lives beside the record data.
      const TVariantRelationship rel = VarCompareValue(r1->variants_[static_cast<size_t>(slot)],
                                                       r2->variants_[static_cast<size_t>(slot)]);
      result = rel == vrLessThan ? -1 : (rel == vrGreaterThan ? 1 : 0);
    } else if (has1 && has2 && f->DataType() == ftBytes) {
      const int c = std::memcmp(p1 + 1, p2 + 1, static_cast<size_t>(std::max(f->Size(), 0)));
      result = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else if (has1 && has2)
      result = CompareFields(p1 + 1, p2 + 1, case_insensitive_sort_, f->DataType());
    else if (has1)
      result = 1;
    else if (has2)
      result = -1;
    else
      result = 0;
    // Descending order turns the whole result round, so nulls then come last.
    if (descending_sort_) result = -result;
    if (result != 0) return result;
  }
  // Rows with equal fields are ordered by ID, hence by creation. Two different rows never compare
  // as equal, which makes the result definite although quicksort alone does not keep the order of
  // equals.
  int result = r1->ID() > r2->ID() ? 1 : (r1->ID() < r2->ID() ? -1 : 0);
  return descending_sort_ ? -result : result;
}

// Compares two present values; the pointers lead past the flag. Numbers are copied out with memcpy
// because values lie packed behind one-byte flags and may be unaligned.
int TMemoryData::CompareFields(const uint8_t* d1, const uint8_t* d2, bool case_insensitive,
                               TFieldType type) {
  auto sign = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
  auto texts = [&](AnsiString a, AnsiString b) {
    int c = case_insensitive ? AnsiCompareText(a, b) : AnsiCompareStr(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  switch (type) {
    case ftString: case ftFixedChar:
      return texts(reinterpret_cast<const char*>(d1), reinterpret_cast<const char*>(d2));
    case ftWideString: {
      auto wide = [](const uint8_t* d) {
        uint16_t len;
        std::memcpy(&len, d, 2);
        // The stored length counts bytes, so a length of 6 means 3 characters.
        std::u16string w(len / 2, u'\0');
        if (!w.empty()) std::memcpy(w.data(), d + 2, w.size() * 2);
        return FromWide(w);
      };
      return texts(wide(d1), wide(d2));
    }
    case ftGuid: {
      // Identifiers are compared the same way whatever case_insensitive says.
      int c = CompareText(reinterpret_cast<const char*>(d1), reinterpret_cast<const char*>(d2));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ftSmallint: {
      int16_t a, b;
      std::memcpy(&a, d1, 2);
      std::memcpy(&b, d2, 2);
      return sign(a, b);
    }
    case ftInteger: case ftDate: case ftTime: case ftAutoInc: {
      int32_t a, b;
      std::memcpy(&a, d1, 4);
      std::memcpy(&b, d2, 4);
      return sign(a, b);
    }
    case ftLargeint: {
      int64_t a, b;
      std::memcpy(&a, d1, 8);
      std::memcpy(&b, d2, 8);
      return sign(a, b);
    }
    case ftWord: {
      uint16_t a, b;
      std::memcpy(&a, d1, 2);
      std::memcpy(&b, d2, 2);
      return sign(a, b);
    }
    case ftBoolean: {
      int16_t a, b;
      std::memcpy(&a, d1, 2);
      std::memcpy(&b, d2, 2);
      // Any non-zero value is true, so 1 and -1 are equal, and false comes before true.
      return sign(a != 0, b != 0);
    }
    case ftFloat: case ftCurrency: case ftDateTime: {
      double a, b;
      std::memcpy(&a, d1, 8);
      std::memcpy(&b, d2, 8);
      return sign(a, b);
    }
    case ftBCD: {
      TBcd a, b;
      std::memcpy(&a, d1, sizeof a);
      std::memcpy(&b, d2, sizeof b);
      return CompareBcd(a, b);
    }
    case ftVarBytes: {
      // A 16-bit length, then the bytes; a shorter value that begins the longer comes first.
      uint16_t la, lb;
      std::memcpy(&la, d1, 2);
      std::memcpy(&lb, d2, 2);
      const int c = std::memcmp(d1 + 2, d2 + 2, std::min(la, lb));
      return c != 0 ? (c < 0 ? -1 : 1) : sign(la, lb);
    }
    // Types without an order count as equal, which leaves the decision to the next field or to the
    // row IDs.
    default: return 0;
  }
}

// A field counts as indexed while the last sort was made by it.
bool TMemoryData::GetIsIndexField(TField* field) {
  return std::find(sort_fields_.begin(), sort_fields_.end(), field) != sort_fields_.end();
}

// ---------------------------------------------------------------------------------------------
// Copying from a dataset

void TMemoryData::CreateFieldObjects(bool auto_inc_as_integer) {
  TFieldDefs& defs = FieldDefs();
  // Runs backwards because deleting a definition shifts the later ones. The type is changed before
  // the test, so the definition is judged by its final type.
  for (int32_t i = defs.Count() - 1; i >= 0; --i) {
    TFieldDef* def = defs.Items(i);
    if (auto_inc_as_integer && def->DataType() == ftAutoInc) def->SetDataType(ftInteger);
    if (FieldLength(def->DataType(), def->Size()) == kNotSupported) defs.Delete(i);
  }
  // At design time the fields belong to the owner of the table, otherwise to the table itself.
  TComponent* owner =
      ComponentState().Contains(csDesigning) && Owner() != nullptr ? Owner() : this;
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (FindField(defs.Items(i)->Name()) == nullptr) defs.Items(i)->CreateField(owner);
}

// Replaces the table's fields and definitions by those of the source; the table must be closed.
void TMemoryData::AssignStructure(TDataSet* source, bool auto_inc_as_integer) {
  if (source == nullptr) return;
  CheckInactive();
  // The loop goes over a copy of the list, as deleting a field can take it out of fields_ in the
  // middle of the walk.
  std::vector<TField*> fields = fields_;
  for (TField* f : fields) delete f;
  source->FieldDefs().Update();
  FieldDefs().Assign(source->FieldDefs());
  // Numbers run from 1 in the order of the definitions, since 0 and below mark fields outside the
  // record data.
  for (int32_t i = 0; i < FieldDefs().Count(); ++i) FieldDefs().Items(i)->SetFieldNo(i + 1);
  if (apply_mode_ != amNone) {
    // The status definition is added last; CopyRows relies on that when it leaves out the final
    // one.
    TFieldDef* def = FieldDefs().Add(status_name_, ftSmallint, 0, false);
    def->SetAttributes(def->Attributes().Include(faHiddenCol));
  }
  FieldDefs().SetHiddenFields(true);
  CreateFieldObjects(auto_inc_as_integer);
  FieldDefs().SetHiddenFields(false);
  if (apply_mode_ != amNone) EnsureStatusField();
}

int32_t TMemoryData::CopyRows() {
  if (source_ == nullptr) return 0;
  int32_t high = FieldDefs().Count() - 1;
  // The last definition is the status field, which has no counterpart in the source.
  if (apply_mode_ != amNone) --high;
  if (high <= 0) return 0;
  bool was_active = source_->Active();
  if (!was_active) {
    try {
      source_->Open();
    } catch (const Exception&) {
      // A source that cannot be opened gives no rows instead of an error.
      return 0;
    }
  }
  if (source_->IsEmpty()) {
    if (!was_active && data_set_closed_) source_->Close();
    return 0;
  }
  int32_t copied = 0;
  source_->DisableControls();
  DisableControls();
  // While this is set, posting leaves status and change count alone, and read-only fields accept
  // values.
  loading_ = true;
  try {
    source_->First();
    while (!source_->Eof()) {
      Append();
      for (int32_t i = 0; i <= high && i < FieldCount(); ++i) {
        TField* own = Fields(i);
        // Columns are matched by name, not by position; one that the source lacks stays null.
        TField* from = source_->FindField(own->FieldName());
        if (from == nullptr) continue;
        if (from->IsNull())
          own->Clear();
        else
          own->AssignValue(from);
      }
      // Marks the row as untouched, so that the first later edit is seen as a change. It has to
      // come before Post, which stores the buffer.
      if (apply_mode_ != amNone) SetStatus(ActiveBuffer(), 0);
      Post();
      ++copied;
      source_->Next();
    }
  } catch (...) {
    // The flag and both controls must be restored before the exception goes on; otherwise later
    // edits by the user would pass as loading.
    loading_ = false;
    EnableControls();
    source_->EnableControls();
    throw;
  }
  loading_ = false;
  EnableControls();
  source_->EnableControls();
  if (!was_active && data_set_closed_) source_->Close();
  loaded_count_ = copied;
  return copied;
}

// ---------------------------------------------------------------------------------------------
// Blob stream

TMemBlobStream::TMemBlobStream(TField* field, TBlobStreamMode mode)
    : field_(field), dataset_(static_cast<TMemoryData*>(field->DataSet())), mode_(mode) {
  buffer_ = dataset_->GetActiveRecBuf();
  // Without a record the stream stays unopened: its size is 0, and reads and writes move nothing.
  if (buffer_ == nullptr) return;
  auto* blob = dynamic_cast<TBlobField*>(field);
  bool field_modified = blob != nullptr && blob->Modified();
  if (mode != bmRead && !field_modified) {
    if (field->ReadOnly() && !dataset_->loading_)
      DatabaseErrorFmt(dbmsg::FieldReadOnly(), {field->DisplayName()}, dataset_);
    if (dataset_->State() != dsEdit && dataset_->State() != dsInsert)
      DatabaseError(dbmsg::NotEditing(), dataset_);
    // Cached means that the stream works on the text in the record buffer. A write is then part of
    // the edit, and reaches the stored row when the record is posted.
    cached_ = true;
  } else {
    // A read from another buffer, as while filtering or calculating, takes the text from the
    // stored row at the cursor instead.
    cached_ = buffer_ == dataset_->ActiveBuffer();
  }
  opened_ = true;
  if (mode == bmWrite) {
    if (dataset_->State() == dsFilter) DatabaseError(dbmsg::NotEditing(), dataset_);
    // Opening for writing empties the text at once, so a stream closed without a single write
    // leaves an empty blob.
    if (std::string* text = Text()) text->clear();
    modified_ = true;
  }
}

TMemBlobStream::~TMemBlobStream() {
  if (opened_ && modified_) {
    if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->SetModified(true);
  }
  if (modified_) {
    try {
      // The change is announced once, when the stream is destroyed, and not at each write.
      // Exceptions from handlers are reported here because they must not leave a destructor.
      dataset_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
    } catch (...) {
      Application()->HandleException(dataset_);
    }
  }
}

// Finds the text afresh at each call rather than keeping a pointer, so a stream over stored rows
// follows the cursor.
std::string* TMemBlobStream::Text() {
  int32_t n = field_->Offset();
  if (n < 0 || n >= dataset_->BlobFieldCount()) return nullptr;
  if (cached_) return &dataset_->BlobTexts(buffer_)[n];
  if (dataset_->records_.empty()) return nullptr;
  // The cursor may stand before the first or after the last row, so it is brought to the nearest
  // one.
  int32_t pos = std::clamp(dataset_->pos_, 0, static_cast<int32_t>(dataset_->records_.size()) - 1);
  return &dataset_->records_[static_cast<size_t>(pos)]->blobs_[static_cast<size_t>(n)];
}

int64_t TMemBlobStream::BlobSize() {
  std::string* text = opened_ ? Text() : nullptr;
  return text != nullptr ? static_cast<int64_t>(text->size()) : 0;
}

int32_t TMemBlobStream::Read(void* buffer, int32_t count) {
  // Seek does not clamp; a position before the start reads nothing.
  if (!opened_ || position_ < 0) return 0;
  std::string* text = Text();
  if (text == nullptr) return 0;
  int64_t available = static_cast<int64_t>(text->size()) - position_;
  if (available <= 0 || count <= 0) return 0;
  // A read across the end is shortened: with 10 bytes, position 8 and a count of 5, it gives 2.
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, available));
  std::memcpy(buffer, text->data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemBlobStream::Write(const void* buffer, int32_t count) {
  // Writing goes only to the record buffer; a stream that looks at a stored row directly refuses
  // it and returns 0.
  if (!opened_ || !cached_ || mode_ == bmRead || count <= 0 || position_ < 0) return 0;
  if (dataset_->State() == dsFilter) DatabaseError(dbmsg::NotEditing(), dataset_);
  std::string* text = Text();
  if (text == nullptr) return 0;
  // The text grows as needed, with zeros in any gap: 2 bytes written at position 5 of a 3-byte
  // text make it 7 long, with bytes 3 and 4 zero. Writing inside the text leaves its length
  // unchanged.
  if (static_cast<int64_t>(text->size()) < position_ + count)
    text->resize(static_cast<size_t>(position_ + count), '\0');
  std::memcpy(text->data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  modified_ = true;
  return count;
}

// Sets the position without checking it, so it may lie past the end, where Read gives 0 and Write
// fills the gap. From the end the offset is added to the size, so -2 leads to the last two bytes.
int64_t TMemBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = BlobSize() + offset; break;
  }
  return position_;
}

}  // namespace pelvar
