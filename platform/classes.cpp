/*
 * Implements pointer lists, string lists, owned component trees and item collections over
 * std::vector, with errors raised as exceptions. The base string list builds its operations from a
 * few primitives such as Get, Insert and Delete, and the concrete list supplies these together
 * with sorting and change events. BeginUpdate and EndUpdate must be paired, because change events
 * and collection updates wait until the nesting count is back at zero. Components and collection
 * items belong to their container, which deletes them last to first, and each one unlinks itself
 * when destroyed. Pointer lists only report what enters and leaves through Notify.
 */
#include "platform/classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Replaces only the first "%d", so "List index out of bounds (%d)" with 7 ends in "(7)". A message
// without the marker comes back unchanged, which is why callers with nothing to report can pass 0.
AnsiString FormatData(const AnsiString& msg, int64_t data) {
  AnsiString result;
  auto pos = msg.find("%d");
  if (pos == AnsiString::npos) return msg;
  result = msg.substr(0, pos) + std::to_string(data) + msg.substr(pos + 2);
  return result;
}

const char kListIndexError[] = "List index out of bounds (%d)";
const char kListCapacityError[] = "List capacity out of bounds (%d)";
const char kListCountError[] = "List count out of bounds (%d)";
const char kDuplicateString[] = "String list does not allow duplicates";
const char kSortedListError[] = "Operation not allowed on sorted list";

}  // namespace

// ---------------------------------------------------------------------------
AnsiString TObject::ClassName() const {
  // typeid looks at the dynamic type, so a subclass gets its own name without overriding anything.
  // During construction or destruction it yields the class whose constructor or destructor is
  // running.
  const char* mangled = typeid(*this).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the deleter has to be std::free and not
  // delete. If demangling fails, the mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  AnsiString name = status == 0 && demangled ? AnsiString(demangled.get()) : AnsiString(mangled);
  // Drop namespaces and enclosing classes, but not inside template arguments.
  auto angle = name.find('<');
  // The search runs backwards from the first '<', so pelvar::Box<pelvar::TList> becomes
  // Box<pelvar::TList>. Searching from the end would cut inside the argument and leave "TList>".
  auto sep = name.rfind("::", angle == AnsiString::npos ? AnsiString::npos : angle);
  if (sep != AnsiString::npos) name = name.substr(sep + 2);
  return name;
}

// ---------------------------------------------------------------------------
TList::~TList() { Clear(); }

// Does not return: callers rely on the throw to stop before they touch an invalid index.
void TList::Error(const AnsiString& msg, int64_t data) { throw EListError(FormatData(msg, data)); }

void TList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) Error(kListIndexError, index);
}

// Small lists grow in fixed steps and large ones by a quarter: starting from 0 the capacity goes
// 4, 8, 12, 28, 44, 60, 76, 95.
void TList::Grow() {
  int32_t delta;
  if (capacity_ > 64)
    delta = capacity_ / 4;
  else if (capacity_ > 8)
    delta = 16;
  else
    delta = 4;
  SetCapacity(capacity_ + delta);
}

// Returns the index of the new item. Null pointers are stored like any other item but are not
// announced through Notify.
int32_t TList::Add(void* item) {
  int32_t result = Count();
  if (result == capacity_) Grow();
  items_.push_back(item);
  if (item) Notify(item, lnAdded);
  return result;
}

// The count must reach zero first, because SetCapacity refuses a capacity below the count.
// SetCount also sends the lnDeleted notices, while SetCapacity(0) gives the storage back.
void TList::Clear() {
  SetCount(0);
  SetCapacity(0);
}

void TList::Delete(int32_t index) {
  CheckIndex(index);
  // The pointer is saved and the slot erased before Notify runs, so a handler sees the list
  // without the item and may free it.
  void* item = items_[index];
  items_.erase(items_.begin() + index);
  if (item) Notify(item, lnDeleted);
}

void TList::Exchange(int32_t index1, int32_t index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[index1], items_[index2]);
}

TList* TList::Expand() {
  if (Count() == capacity_) Grow();
  return this;
}

// Takes an item out with lnExtracted instead of lnDeleted, so a Notify that frees deleted items
// can tell that the caller keeps this one. A null result means the item was not found, or that a
// null slot was removed.
void* TList::Extract(void* item) {
  int32_t i = IndexOf(item);
  if (i < 0) return nullptr;
  items_.erase(items_.begin() + i);
  if (item) Notify(item, lnExtracted);
  return item;
}

void* TList::First() const { return Get(0); }
// On an empty list this asks for index -1, so it throws instead of returning null.
void* TList::Last() const { return Get(Count() - 1); }

int32_t TList::IndexOf(const void* item) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (items_[i] == item) return i;
  return -1;
}

// An index equal to the count is allowed and appends.
void TList::Insert(int32_t index, void* item) {
  if (index < 0 || index > Count()) Error(kListIndexError, index);
  if (Count() == capacity_) Grow();
  items_.insert(items_.begin() + index, item);
  if (item) Notify(item, lnAdded);
}

// new_index is the position after the removal: moving 0 to 2 in A B C D gives B C A D. No
// notification is sent, since nothing enters or leaves the list.
void TList::Move(int32_t cur_index, int32_t new_index) {
  if (cur_index == new_index) return;
  CheckIndex(new_index);
  CheckIndex(cur_index);
  void* item = items_[cur_index];
  items_.erase(items_.begin() + cur_index);
  items_.insert(items_.begin() + new_index, item);
}

int32_t TList::Remove(const void* item) {
  int32_t i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

// Runs backwards so that an erase shifts only slots already examined. No notices are needed, as
// null slots were never announced, and the capacity stays as it was.
void TList::Pack() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (items_[i] == nullptr) items_.erase(items_.begin() + i);
}

// compare follows the negative, zero, positive convention. The sort is stable, so items that
// compare equal keep their relative order.
void TList::Sort(const TListSortCompare& compare) {
  std::stable_sort(items_.begin(), items_.end(),
                   [&](void* a, void* b) { return compare(a, b) < 0; });
}

void TList::Assign(const TList& source) {
  if (&source == this) return;
  // The pointers are copied out before Clear, because its notifications run outside code that
  // could change the source list.
  std::vector<void*> copy = source.items_;
  Clear();
  SetCapacity(static_cast<int32_t>(copy.size()));
  for (void* p : copy) Add(p);
}

// Growing fills the new slots with null and sends no notices. Shrinking goes through Delete from
// the end, so each non-null item dropped is announced and the remaining indexes stay valid.
void TList::SetCount(int32_t count) {
  if (count < 0) Error(kListCountError, count);
  if (count > capacity_) SetCapacity(count);
  if (count > Count()) {
    items_.resize(count, nullptr);
  } else {
    for (int32_t i = Count() - 1; i >= count; --i) Delete(i);
  }
}

// capacity_ is the list's own figure and drives Grow; the vector may hold more, since reserve
// never shrinks. Only a capacity of 0 really frees memory, by swapping with an empty vector.
void TList::SetCapacity(int32_t capacity) {
  if (capacity < Count()) Error(kListCapacityError, capacity);
  capacity_ = capacity;
  if (capacity == 0) {
    std::vector<void*>().swap(items_);
  } else {
    items_.reserve(capacity);
  }
}

void* TList::Get(int32_t index) const {
  CheckIndex(index);
  return items_[index];
}

void TList::Put(int32_t index, void* item) {
  CheckIndex(index);
  void* old = items_[index];
  // Storing the same pointer again must send no notices, or a Notify that frees deleted items
  // would free one that is still in the list.
  if (old == item) return;
  items_[index] = item;
  if (old) Notify(old, lnDeleted);
  if (item) Notify(item, lnAdded);
}

void TList::Notify(void*, TListNotification) {}

// ---------------------------------------------------------------------------
void TPersistent::Assign(TPersistent* source) {
  if (source != nullptr)
    source->AssignTo(this);
  else
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  AnsiString source_name = source ? source->ClassName() : AnsiString("nil");
  throw EConvertError("Cannot assign a " + source_name + " to a " + ClassName());
}

AnsiString TPersistent::GetNamePath() const { return ClassName(); }

// ---------------------------------------------------------------------------
void TStrings::Error(const AnsiString& msg, int64_t data) {
  throw EStringListError(FormatData(msg, data));
}

int32_t TStrings::Add(const AnsiString& s) {
  int32_t result = Count();
  Insert(result, s);
  return result;
}

// Relies on the index returned by Add, as a list may place the line somewhere other than the end.
int32_t TStrings::AddObject(const AnsiString& s, TObject* object) {
  int32_t result = Add(s);
  PutObject(result, object);
  return result;
}

void TStrings::AddStrings(const TStrings* strings) {
  BeginUpdate();
  try {
    // A copy first: strings may be this very list.
    std::vector<std::pair<AnsiString, TObject*>> lines;
    for (int32_t i = 0; i < strings->Count(); ++i)
      lines.emplace_back(strings->Get(i), strings->GetObject(i));
    for (auto& [s, o] : lines) AddObject(s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Copies lines and their objects only. The target keeps its own separators, sorting and duplicate
// rule, so a sorted target may end up with another order or fewer lines than the source. Sources
// that are not string lists, null included, go to the inherited fallback.
void TStrings::Assign(TPersistent* source) {
  if (auto* strings = dynamic_cast<TStrings*>(source)) {
    if (strings == this) return;
    BeginUpdate();
    try {
      Clear();
      AddStrings(strings);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

// The state change is signalled before the count rises, and in EndUpdate after it falls, because
// TStringList fires its events only while the count is zero. Nested pairs therefore give one
// OnChanging and one OnChange.
void TStrings::BeginUpdate() {
  if (update_count_ == 0) SetUpdateState(true);
  ++update_count_;
}

void TStrings::EndUpdate() {
  // A call without a matching BeginUpdate is ignored, so the count cannot go negative.
  if (update_count_ <= 0) return;
  --update_count_;
  if (update_count_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

void TStrings::Exchange(int32_t index1, int32_t index2) {
  BeginUpdate();
  try {
    AnsiString s = Get(index1);
    TObject* o = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s);
    PutObject(index2, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Compares the text exactly, whatever the list's case setting, and ignores the attached objects.
bool TStrings::Equals(const TStrings* strings) const {
  if (strings == nullptr) return false;
  if (Count() != strings->Count()) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (Get(i) != strings->Get(i)) return false;
  return true;
}

int TStrings::CompareStrings(const AnsiString& s1, const AnsiString& s2) const {
  return AnsiCompareText(s1, s2);
}

bool TStrings::SameStrings(std::string_view s1, std::string_view s2) const { return SameText(s1, s2); }

// Matching goes through SameStrings, so a subclass changes the case rule there and need not repeat
// the search.
int32_t TStrings::IndexOf(const AnsiString& s) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameStrings(Get(i), s)) return i;
  return -1;
}

int32_t TStrings::IndexOfName(const AnsiString& name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    AnsiString s = Get(i);
    // The name ends at the first separator, so with '=' the line Path=a=b has the name Path and
    // the value a=b. Lines without a separator have no name and are never matched.
    auto p = s.find(name_value_separator_);
    if (p != AnsiString::npos && SameStrings(std::string_view(s).substr(0, p), name)) return i;
  }
  return -1;
}

int32_t TStrings::IndexOfObject(const TObject* object) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

void TStrings::InsertObject(int32_t index, const AnsiString& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::Move(int32_t cur_index, int32_t new_index) {
  if (cur_index == new_index) return;
  BeginUpdate();
  try {
    AnsiString s = Get(cur_index);
    TObject* o = GetObject(cur_index);
    // Tested while the line is still in the list: if InsertObject were the first to reject the
    // index, Delete would already have dropped the line. new_index counts positions after the
    // removal.
    if (new_index < 0 || new_index >= Count()) Error(kListIndexError, new_index);
    Delete(cur_index);
    InsertObject(new_index, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::LoadFromFile(const AnsiString& file_name) {
  TFileStream stream(file_name, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

// Reads from the current position to the end and replaces the whole content. With nothing left to
// read, the list ends up empty.
void TStrings::LoadFromStream(TStream& stream) {
  int64_t size = stream.Size() - stream.Position();
  AnsiString s;
  if (size > 0) {
    s.resize(static_cast<size_t>(size));
    stream.ReadBuffer(s.data(), size);
  }
  SetText(s);
}

void TStrings::SaveToFile(const AnsiString& file_name) const {
  TFileStream stream(file_name, fmCreate);
  SaveToStream(stream);
}

void TStrings::SaveToStream(TStream& stream) const {
  AnsiString s = Text();
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

// Replaces by deleting and reinserting, so the object is fetched first or it would be lost with
// the old line.
void TStrings::Put(int32_t index, const AnsiString& s) {
  TObject* o = GetObject(index);
  Delete(index);
  InsertObject(index, s, o);
}

TObject* TStrings::GetObject(int32_t) const { return nullptr; }
void TStrings::PutObject(int32_t, TObject*) {}

AnsiString TStrings::Names(int32_t index) const {
  AnsiString s = Get(index);
  auto p = s.find(name_value_separator_);
  return p == AnsiString::npos ? AnsiString() : s.substr(0, p);
}

// An empty result can mean a missing name or an empty value; use IndexOfName to tell them apart.
AnsiString TStrings::Values(const AnsiString& name) const {
  int32_t i = IndexOfName(name);
  if (i < 0) return {};
  return ValueFromIndex(i);
}

// An empty value deletes the line. If the name is missing as well, index -1 goes on to
// SetValueFromIndex, which then does nothing.
void TStrings::SetValue(const AnsiString& name, const AnsiString& value) {
  int32_t i = IndexOfName(name);
  if (i < 0 && !value.empty())
    Add(name + name_value_separator_ + value);
  else
    SetValueFromIndex(i, value);
}

AnsiString TStrings::ValueFromIndex(int32_t index) const {
  AnsiString s = Get(index);
  auto p = s.find(name_value_separator_);
  return p == AnsiString::npos ? AnsiString() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(int32_t index, const AnsiString& value) {
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  if (index < 0) {
    Add(AnsiString(1, name_value_separator_) + value);
    return;
  }
  AnsiString line = Names(index) + name_value_separator_ + value;
  // The base class has to look down at TStringList here because its Put throws while the list is
  // sorted.
  const auto* list = dynamic_cast<const TStringList*>(this);
  if (list != nullptr && list->Sorted()) {
    // A sorted list cannot be written in place: the line moves to its sorted place.
    BeginUpdate();
    try {
      TObject* o = GetObject(index);
      Delete(index);
      AddObject(line, o);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  } else {
    Put(index, line);
  }
}

// Ends every line with CR LF, the last one included, which matches SetText: a final line break
// there does not produce an extra empty line.
AnsiString TStrings::Text() const {
  AnsiString result;
  for (int32_t i = 0; i < Count(); ++i) {
    result += Get(i);
    result += "\r\n";
  }
  return result;
}

void TStrings::SetText(const AnsiString& text) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    const size_t n = text.size();
    while (p < n) {
      // Each pass takes one line and then one break, which may be CR, LF or CR LF. "a\n\nb" gives
      // a, an empty line and b, while "a\n" gives only a.
      size_t start = p;
      while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
      Add(text.substr(start, p - start));
      if (p < n && text[p] == '\r') ++p;
      if (p < n && text[p] == '\n') ++p;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

AnsiString TStrings::DelimitedWith(char delimiter, char quote, bool strict) const {
  int32_t count = Count();
  // A single empty line is written as a pair of quotes, since an empty result would read back as a
  // list with no lines.
  if (count == 1 && Get(0).empty()) return AnsiString(2, quote);
  AnsiString result;
  for (int32_t i = 0; i < count; ++i) {
    AnsiString s = Get(i);
    bool needs_quotes = false;
    for (char c : s) {
      auto u = static_cast<unsigned char>(c);
      // An item is quoted if it holds the quote, the delimiter or a NUL, and in non-strict mode
      // also for blanks and control characters, at which SetDelimitedWith would otherwise split
      // it.
      if (c == quote || c == delimiter || u == 0 || (!strict && u <= ' ')) {
        needs_quotes = true;
        break;
      }
    }
    if (needs_quotes) {
      AnsiString q(1, quote);
      // Quotes inside the item are doubled, so a"b is written as "a""b" and the parser turns each
      // pair back into one.
      for (char c : s) {
        q += c;
        if (c == quote) q += c;
      }
      q += quote;
      s = q;
    }
    if (i > 0) result += delimiter;
    result += s;
  }
  return result;
}

// Replaces the content with the items parsed from text. In non-strict mode blanks separate items
// just as the delimiter does, so with a comma "a b,c" gives three items; in strict mode it gives
// "a b" and "c".
void TStrings::SetDelimitedWith(const AnsiString& text, char delimiter, char quote, bool strict) {
  BeginUpdate();
  try {
    Clear();
    const size_t n = text.size();
    size_t p = 0;
    // Blanks (NUL included) separate items unless the delimiter is strict.
    auto blank = [&](size_t i) { return static_cast<unsigned char>(text[i]) <= ' '; };
    if (!strict)
      while (p < n && blank(p)) ++p;
    while (p < n) {
      AnsiString s;
      if (text[p] == quote) {
        // A quoted item: doubled quotes stand for one; a missing closing quote takes
        // the rest of the text.
        ++p;
        while (p < n) {
          if (text[p] == quote) {
            if (p + 1 < n && text[p + 1] == quote) {
              s += quote;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += text[p++];
        }
      } else {
        size_t start = p;
        if (strict) {
          while (p < n && text[p] != delimiter) ++p;
        } else {
          while (p < n && static_cast<unsigned char>(text[p]) > ' ' && text[p] != delimiter) ++p;
        }
        s = text.substr(start, p - start);
      }
      Add(s);
      if (!strict)
        while (p < n && blank(p)) ++p;
      if (p < n && text[p] == delimiter) {
        // A delimiter at the very end stands for one more, empty item, which the loop would miss
        // because no text is left: "a," gives a and an empty line.
        if (p + 1 == n) Add(AnsiString());
        ++p;
        if (!strict)
          while (p < n && blank(p)) ++p;
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

AnsiString TStrings::CommaText() const { return DelimitedWith(',', '"', false); }
void TStrings::SetCommaText(const AnsiString& text) { SetDelimitedWith(text, ',', '"', false); }
AnsiString TStrings::DelimitedText() const {
  return DelimitedWith(delimiter_, quote_char_, strict_delimiter_);
}
void TStrings::SetDelimitedText(const AnsiString& text) {
  SetDelimitedWith(text, delimiter_, quote_char_, strict_delimiter_);
}

// ---------------------------------------------------------------------------
TStringList::~TStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
}

void TStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) Error(kListIndexError, index);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

// Must agree with SameStrings on what counts as equal: sorted lists search with this method and
// unsorted ones with the other.
int TStringList::CompareStrings(const AnsiString& s1, const AnsiString& s2) const {
  return case_sensitive_ ? AnsiCompareStr(s1, s2) : AnsiCompareText(s1, s2);
}

bool TStringList::SameStrings(std::string_view s1, std::string_view s2) const {
  return case_sensitive_ ? s1 == s2 : SameText(s1, s2);
}

int32_t TStringList::Add(const AnsiString& s) { return AddObject(s, nullptr); }

// An unsorted list appends and ignores duplicates_. A sorted one lets Find choose the place; with
// dupIgnore the index of the existing line is returned and its object stays as it was.
int32_t TStringList::AddObject(const AnsiString& s, TObject* object) {
  int32_t result;
  if (!sorted_) {
    result = Count();
  } else if (Find(s, result)) {
    switch (duplicates_) {
      case dupIgnore:
        return result;
      case dupError:
        // Error throws, so control does not run on into dupAccept.
        Error(kDuplicateString, 0);
      case dupAccept:
        break;
    }
  }
  // InsertItem is called directly because InsertObject refuses sorted lists.
  InsertItem(result, s, object);
  return result;
}

// Does no checking itself: the index must lie between 0 and the count, and in a sorted list it
// must be the place Find gave.
void TStringList::InsertItem(int32_t index, const AnsiString& s, TObject* object) {
  Changing();
  // Made in place (at the end, as a rule, without a copy moved in).
  items_.emplace(items_.begin() + index, s, object);
  Changed();
}

void TStringList::Clear() {
  // An empty list returns early, so clearing it twice fires no second pair of events.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  items_.shrink_to_fit();
  Changed();
}

void TStringList::Delete(int32_t index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Exchange(int32_t index1, int32_t index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  ExchangeItems(index1, index2);
  Changed();
}

// Fires no events and checks no indexes, so QuickSort can call it many times inside the single
// pair sent by CustomSort.
void TStringList::ExchangeItems(int32_t index1, int32_t index2) {
  std::swap(items_[index1], items_[index2]);
}

// Binary search, valid only while the items are ordered by CompareStrings. On a miss, index is the
// place where s would have to be inserted to keep the order.
bool TStringList::Find(const AnsiString& s, int32_t& index) const {
  bool result = false;
  int32_t l = 0;
  int32_t h = Count() - 1;
  while (l <= h) {
    int32_t i = l + (h - l) / 2;
    int c = CompareStrings(items_[i].string, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        result = true;
        // Without duplicates the first hit is final, and l = i ends the loop since h is already i
        // - 1. With dupAccept the search goes on to the left: looking for b in a b b c ends at
        // index 1, the first b.
        if (duplicates_ != dupAccept) l = i;
      }
    }
  }
  index = l;
  return result;
}

int32_t TStringList::IndexOf(const AnsiString& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int32_t index;
  return Find(s, index) ? index : -1;
}

void TStringList::Insert(int32_t index, const AnsiString& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int32_t index, const AnsiString& s, TObject* object) {
  if (sorted_) Error(kSortedListError, 0);
  if (index < 0 || index > Count()) Error(kListIndexError, index);
  InsertItem(index, s, object);
}

// Sorts the range l to r, recursing into the left part and looping over the right. It is not
// stable, so equal lines may change their relative order.
void TStringList::QuickSort(int32_t l, int32_t r, const TStringListSortCompare& compare) {
  int32_t i;
  do {
    i = l;
    int32_t j = r;
    int32_t p = l + (r - l) / 2;
    do {
      while (compare(this, i, p) < 0) ++i;
      while (compare(this, j, p) > 0) --j;
      if (i <= j) {
        ExchangeItems(i, j);
        // The pivot is held as an index because compare takes indexes. When a swap moves the pivot
        // item, p has to follow it, or the rest of the pass would compare against another item.
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(l, j, compare);
    l = i;
  } while (i < r);
}

void TStringList::Sort() {
  CustomSort([](TStringList* list, int32_t a, int32_t b) {
    return list->CompareStrings(list->items_[a].string, list->items_[b].string);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // A sorted list ignores the request, since another order would break Find. SetSorted and
  // SetCaseSensitive therefore call Sort while sorted_ is false.
  if (sorted_ || Count() <= 1) return;
  Changing();
  QuickSort(0, Count() - 1, compare);
  Changed();
}

AnsiString TStringList::Get(int32_t index) const {
  CheckIndex(index);
  return items_[index].string;
}

void TStringList::Put(int32_t index, const AnsiString& s) {
  if (sorted_) Error(kSortedListError, 0);
  CheckIndex(index);
  Changing();
  items_[index].string = s;
  Changed();
}

// Returns a reference to avoid the copy made by Get. It must not be kept past a change to the
// list, which may move or destroy the string.
const AnsiString& TStringList::StringRef(int32_t index) const {
  CheckIndex(index);
  return items_[index].string;
}

void TStringList::AppendString(int32_t index, const AnsiString& tail) {
  if (sorted_) Error(kSortedListError, 0);
  CheckIndex(index);
  Changing();
  items_[index].string += tail;
  Changed();
}

TObject* TStringList::GetObject(int32_t index) const {
  CheckIndex(index);
  return items_[index].object;
}

// Allowed on a sorted list too, as objects play no part in the order.
void TStringList::PutObject(int32_t index, TObject* object) {
  CheckIndex(index);
  Changing();
  items_[index].object = object;
  Changed();
}

void TStringList::SetCapacity(int32_t capacity) {
  if (capacity < Count()) Error(kListCapacityError, capacity);
  items_.reserve(static_cast<size_t>(capacity));
}

void TStringList::Move(int32_t cur_index, int32_t new_index) {
  // Checked before anything moves, so that a sorted list loses no line.
  if (sorted_ && cur_index != new_index) Error(kSortedListError, 0);
  TStrings::Move(cur_index, new_index);
}

void TStringList::SetSorted(bool sorted) {
  if (sorted_ == sorted) return;
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool case_sensitive) {
  if (case_sensitive_ == case_sensitive) return;
  case_sensitive_ = case_sensitive;
  if (sorted_) {
    // The order depends on the comparison: sort again so that Find stays right.
    sorted_ = false;
    Sort();
    sorted_ = true;
  }
}

// ---------------------------------------------------------------------------
bool IsValidIdent(const AnsiString& ident) {
  if (ident.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(ident[0])) return false;
  for (char c : ident)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

TComponent::TComponent(TComponent* owner) {
  // The owner is notified while only the TComponent part of the new object exists, so handlers of
  // opInsert cannot rely on its subclass yet.
  if (owner != nullptr) owner->InsertComponent(this);
}

// The order matters: the whole subtree is flagged first, then linked components are told, then the
// children are deleted, and the owner drops this component last.
TComponent::~TComponent() {
  Destroying();
  // Tell every linked component; each link is dropped both ways before the call, so
  // a Notification override that does not call the base leaves nothing dangling.
  while (!free_notifies_.empty()) {
    TComponent* c = free_notifies_.back();
    free_notifies_.pop_back();
    c->RemoveNotification(this);
    c->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int32_t index) const {
  if (index < 0 || index >= ComponentCount()) TList::Error(kListIndexError, index);
  return components_[index];
}

int32_t TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

// Out-of-range values are clamped, not rejected: among three siblings, 9 becomes 2 and -4 becomes
// 0. Without an owner the call does nothing.
void TComponent::SetComponentIndex(int32_t index) {
  if (owner_ == nullptr) return;
  int32_t cur = ComponentIndex();
  if (cur < 0) return;
  auto& list = owner_->components_;
  int32_t count = static_cast<int32_t>(list.size());
  if (index < 0) index = 0;
  if (index >= count) index = count - 1;
  if (index == cur) return;
  list.erase(list.begin() + cur);
  list.insert(list.begin() + index, this);
}

void TComponent::SetName(const AnsiString& name) {
  // The comparison is exact, so a change of case alone still goes through; ValidateRename then
  // skips the clash test because it ignores case.
  if (name_ == name) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError("'" + name + "' is not a valid component name");
  if (owner_ != nullptr)
    owner_->ValidateRename(this, name_, name);
  else
    ValidateRename(nullptr, name_, name);
  name_ = name;
}

void TComponent::ValidateRename(TComponent* component, const AnsiString& cur_name,
                                const AnsiString& new_name) {
  // Also checked for a component being inserted (not yet owned), so that names stay
  // unique within an owner.
  if (component != nullptr && !SameText(cur_name, new_name)) {
    TComponent* found = FindComponent(new_name);
    if (found != nullptr && found != component)
      throw EComponentError("A component named " + new_name + " already exists");
  }
}

TComponent* TComponent::FindComponent(const AnsiString& name) const {
  // Unnamed components cannot be found, so an owner may hold several of them without a clash.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // Components with the same owner need no link, because the owner already passes removals on to
  // all its children.
  if (owner_ == nullptr || component->owner_ != owner_) {
    if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end()) {
      free_notifies_.push_back(component);
      // Makes the link mutual. The recursion ends when the other side calls back and finds this
      // pair already recorded.
      component->FreeNotification(this);
    }
  }
  state_.Include(csFreeNotification);
}

void TComponent::RemoveNotification(TComponent* component) {
  auto it = std::find(free_notifies_.begin(), free_notifies_.end(), component);
  if (it != free_notifies_.end()) free_notifies_.erase(it);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  RemoveNotification(component);
  component->RemoveNotification(this);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it != components_.end()) components_.erase(it);
  component->owner_ = nullptr;
}

// Takes over ownership, removing the component from its former owner first. The empty current name
// passed to ValidateRename makes any existing name count as new, so it is checked against the
// siblings here.
void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr) return;
  if (component->owner_ == this) return;
  // Checked before the component leaves its former owner, so a clash changes nothing.
  ValidateRename(component, AnsiString(), component->name_);
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  if (state_.Contains(csDesigning)) component->SetDesigning(true);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // Sent while the component is still in the list, so it and its siblings all hear of the removal.
  Notification(component, opRemove);
  Remove(component);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // Unlinking before the delete clears owner_, so the child's destructor does not call back into
    // RemoveComponent. Reading back() afresh each time also copes with a child that deletes its
    // siblings.
    Remove(c);
    delete c;
  }
}

void TComponent::Destroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::Loaded() { state_.Exclude(csLoading); }

void TComponent::BeginLoading() {
  state_.Include(csLoading);
  state_.Include(csReading);
}

void TComponent::EndLoading() {
  // Loaded runs with csReading already cleared but csLoading still set; the base Loaded clears the
  // latter.
  state_.Exclude(csReading);
  Loaded();
}

void TComponent::SetDesigning(bool value) {
  if (value)
    state_.Include(csDesigning);
  else
    state_.Exclude(csDesigning);
  for (TComponent* c : components_) c->SetDesigning(value);
}

// Passes the event down the tree, each component calling its own children. On opRemove it first
// drops its link with the departing component.
void TComponent::Notification(TComponent* component, TOperation operation) {
  // Links are kept both ways: with both lists empty there is none to drop.
  if (operation == opRemove && component != nullptr &&
      (!free_notifies_.empty() || !component->free_notifies_.empty()))
    RemoveFreeNotification(component);
  // Backwards, and tolerant of the list shrinking while components react.
  int32_t i = ComponentCount() - 1;
  while (i >= 0) {
    TComponent* c = components_[i];
    // A passive component is skipped only if it has no children and no links; otherwise the call
    // is still needed to reach its children or drop the links.
    if (!c->passive_notification_ || !c->components_.empty() || !c->free_notifies_.empty())
      c->Notification(component, operation);
    --i;
    // If handlers removed several components, the index drops to the new end: with i at 3 and one
    // component left, it continues at 0.
    if (i >= ComponentCount()) i = ComponentCount() - 1;
  }
}

// ---------------------------------------------------------------------------
TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

// Removes the item from its collection, which is what lets the collection's loops that delete the
// last item come to an end.
TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection_ == collection) return;
  if (collection_ != nullptr) collection_->RemoveItem(this);
  if (collection != nullptr) collection->InsertItem(this);
}

int32_t TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  auto& items = collection_->items_;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int32_t>(it - items.begin());
}

// Unlike SetComponentIndex, an index out of range throws. An item without a collection is left
// alone.
void TCollectionItem::SetIndex(int32_t index) {
  int32_t cur = Index();
  if (cur < 0 || cur == index) return;
  auto& items = collection_->items_;
  if (index < 0 || index >= static_cast<int32_t>(items.size())) TList::Error(kListIndexError, index);
  items.erase(items.begin() + cur);
  items.insert(items.begin() + index, this);
  Changed(true);
}

AnsiString TCollectionItem::DisplayName() const { return ClassName(); }

void TCollectionItem::SetDisplayName(const AnsiString&) { Changed(false); }

AnsiString TCollectionItem::GetNamePath() const {
  if (collection_ == nullptr) return ClassName();
  return collection_->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

// Passes null to Update when the whole collection is affected and the item itself when only its
// own content changed. Nothing is sent while an update is open.
void TCollectionItem::Changed(bool all_items) {
  if (collection_ != nullptr && collection_->update_count_ == 0)
    collection_->Update(all_items ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() const { return collection_; }

TCollection::TCollection(ItemFactory item_class) : item_class_(std::move(item_class)) {}

TCollection::~TCollection() {
  // A non-zero count keeps the items being deleted from calling Update on a collection that is
  // going away.
  update_count_ = 1;
  while (!items_.empty()) delete items_.back();
}

TCollectionItem* TCollection::Add() {
  if (!item_class_) throw EListError("Collection has no item class");
  TCollectionItem* item = item_class_(this);
  // The factory may return an item that has already joined through its constructor, so it is
  // attached only if it has not.
  if (item != nullptr && item->collection_ != this) item->SetCollection(this);
  return item;
}

// Builds new items with this collection's own factory and copies the content of each, so no item
// is shared with the source. The nested updates end in a single Update.
void TCollection::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TCollection*>(source)) {
    if (other == this) return;
    BeginUpdate();
    try {
      Clear();
      for (TCollectionItem* item : other->items_) Add()->Assign(item);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

void TCollection::BeginUpdate() { ++update_count_; }

void TCollection::EndUpdate() {
  if (update_count_ > 0) --update_count_;
  Changed();
}

void TCollection::Changed() {
  if (update_count_ == 0) Update(nullptr);
}

void TCollection::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  try {
    while (!items_.empty()) delete items_.back();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Sends cnDeleting here and then cnExtracting from the item's destructor. Clear sends only the
// second.
void TCollection::Delete(int32_t index) {
  TCollectionItem* item = Items(index);
  Notify(item, cnDeleting);
  delete item;
}

TCollectionItem* TCollection::FindItemID(int32_t id) const {
  for (TCollectionItem* item : items_)
    if (item->id_ == id) return item;
  return nullptr;
}

TCollectionItem* TCollection::Insert(int32_t index) {
  TCollectionItem* item = Add();
  item->SetIndex(index);
  return item;
}

TCollectionItem* TCollection::Items(int32_t index) const {
  if (index < 0 || index >= Count()) TList::Error(kListIndexError, index);
  return items_[index];
}

// Copies the content of value into the existing item; the item at that index stays the same
// object.
void TCollection::SetItems(int32_t index, TCollectionItem* value) { Items(index)->Assign(value); }

AnsiString TCollection::GetNamePath() const {
  TPersistent* owner = GetOwner();
  if (owner == nullptr) return ClassName();
  AnsiString s = owner->GetNamePath();
  if (s.empty()) return ClassName();
  return s + "." + ClassName();
}

void TCollection::Update(TCollectionItem*) {}
void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  // The id comes from a running counter and is independent of the index, so it still identifies
  // the item after a move. An item that joins another collection gets a new one.
  item->id_ = next_id_++;
  SetItemName(item);
  Notify(item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // Announced while the item is still in the list and knows its collection, so a handler can still
  // ask for its index.
  Notify(item, cnExtracting);
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it != items_.end()) items_.erase(it);
  item->collection_ = nullptr;
  Changed();
}

}  // namespace pelvar
