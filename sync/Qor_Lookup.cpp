#include "sync/Qor_Lookup.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace pelvar {

// --- TQorLookupList ------------------------------------------------------------------

TQorLookupList::TQorLookupList(TIB_Connection* connection)
    : key_list_(std::make_unique<TStringList>()),
      column_names_(std::make_unique<TStringList>()),
      query_transaction_(std::make_unique<TREZTransaction>(nullptr)),
      query_(std::make_unique<TREZQuery>(nullptr)) {
  query_transaction_->SetIB_Connection(connection);
  query_transaction_->SetIsolation(tiCommitted);
  query_->SetDatabaseName(connection->DatabaseName());
  query_->SetIB_Connection(connection);
  query_->SetIB_Transaction(query_transaction_.get());
  key_list_->SetSorted(true);
}

TQorLookupList::~TQorLookupList() {
  try {
    Close();
  } catch (...) {
    // The list goes with its owner; a failing commit of a read has nothing to lose.
  }
  ClearCache();
  // The query goes before its transaction.
  query_.reset();
  query_transaction_.reset();
}

void TQorLookupList::SetQuery(const AnsiString& key_field, const AnsiString& sql) {
  key_field_name_ = key_field;
  rows_.reset();
  named_rows_ = nullptr;
  current_row_ = nullptr;
  adopted_ = false;
  parts_joined_by_ = sql.find("'\\'") != AnsiString::npos ? '\\'
                     : sql.find("'/'") != AnsiString::npos ? '/'
                                                          : '\x1f';
  query_->SQL()->Add(sql);
  query_->Prepare();
}

void TQorLookupList::UseRows(std::shared_ptr<const TQorLookupRows> rows) {
  named_rows_ = nullptr;
  current_row_ = nullptr;
  current_index_ = -1;
  ClearCache();
  rows_ = std::move(rows);
  adopted_ = rows_ != nullptr;
}

void TQorLookupList::ClearCache() {
  if (key_list_->Count() == 0) return;
  for (int32_t i = 0; i < key_list_->Count(); ++i)
    if (key_list_->Objects(i) != &current_entry_) delete key_list_->Objects(i);
  key_list_->Clear();
}

void TQorLookupList::LoadKey(const AnsiString& key) {
  ClearCache();
  current_row_ = nullptr;
  // Rows of its own query are read again once the query was closed (its transaction ended).
  if (!adopted_ && !query_->Active()) rows_.reset();
  if (rows_ == nullptr) {
    named_rows_ = nullptr;
    if (!query_->Active()) query_->Open();
    auto rows = std::make_shared<TQorLookupRows>();
    rows->blanks_ignored = blanks_ignored_;
    rows->parts_joined_by = parts_joined_by_;
    TField* key_field = nullptr;
    for (TField* f : query_->FieldList()) {
      if (key_field == nullptr && f->FieldName() == key_field_name_) {
        key_field = f;
        rows->key_column = rows->columns.size();
      }
      rows->columns.push_back(f->FieldName());
    }
    if (key_field == nullptr) {
      throw EDatabaseError(Format(CZ("Pole '%s' nenalezeno"), {key_field_name_}));
    }
    // The values of the first row of every key, read in one pass: going back to a row of
    // the buffered result later would step through the rows before it.
    const std::vector<TField*> fields = query_->FieldList();
    std::string scratch;
    for (query_->First(); !query_->Eof(); query_->Next()) {
      const AnsiString text = key_field->AsString();
      // The first row of a key text stands for it.
      if (!rows->by_key.Add(text, rows->row_count)) continue;
      if (rows->blanks_ignored) {
        const size_t first =
            rows->by_loose.FindOrAdd(KeyPartsWithoutBlanks(text, scratch, rows->parts_joined_by), rows->row_count);
        if (first != rows->row_count) rows->loose_second.emplace(first, rows->row_count);
      }
      rows->AddRow(fields);
    }
    rows->by_key.ShrinkToFit();
    rows->by_loose.ShrinkToFit();
    rows_ = std::move(rows);
  }
  // The names and the key field's check belong to the result: done once per result, not
  // for every lookup.
  if (named_rows_ != rows_.get()) {
    column_names_->Clear();
    named_rows_ = nullptr;
    for (const AnsiString& column : rows_->columns) column_names_->Add(column);
    if (std::find(rows_->columns.begin(), rows_->columns.end(), key_field_name_) == rows_->columns.end()) {
      throw EDatabaseError(Format(CZ("Pole '%s' nenalezeno"), {key_field_name_}));
    }
    named_rows_ = rows_.get();
  }
  current_row_ = nullptr;
  // The row of the key as it stands wins; without its blanks only where no row has it so,
  // and only one row may have it so.
  size_t row = rows_->by_key.Find(key);
  if (row == TKeyIndex::npos && rows_->blanks_ignored) {
    std::string scratch;
    row = rows_->by_loose.Find(KeyPartsWithoutBlanks(key, scratch, rows_->parts_joined_by));
    const auto second = row == TKeyIndex::npos ? rows_->loose_second.end() : rows_->loose_second.find(row);
    if (second != rows_->loose_second.end()) {
      const auto text = [this](size_t r) {
        const Variant& v = rows_->Row(r)[rows_->key_column];
        return QuotedStr(v.IsNull() || v.IsEmpty() ? AnsiString() : v.AsString());
      };
      throw EAmbiguousKey(Format(CZ("klíč %s (%s) nelze jednoznačně přiřadit: žádný záznam hlavní databáze ho nemá "
                                    "přesně a více záznamů má klíč, který se od něj liší jen mezerami na začátku "
                                    "nebo na konci (%s, %s); nelze poznat, který z nich je míněn. Záznam zůstává na "
                                    "stanici označený ke sehrání. Co dělat: opravte klíče v hlavní databázi tak, aby "
                                    "se nelišily jen mezerami, a záznam se sehraje při příštím sehrávání."),
                                 {QuotedStr(key), key_field_name_, text(row), text(second->second)}));
    }
  }
  if (row != TKeyIndex::npos) {
    // The entry stands for the row; its values are read from the result itself, which
    // lives as long as the row is current (a copy would copy every column).
    key_list_->AddObject(key, &current_entry_);
    current_row_ = rows_->Row(row);
  }
}

bool TQorLookupList::Find(const AnsiString& key) {
  LoadKey(key);
  // The cache holds the key's own entry alone when its row was found: that entry.
  current_index_ = current_row_ != nullptr ? 0 : -1;
  return current_row_ != nullptr;
}

const Variant& TQorLookupList::GetValue(int32_t index) const {
  if (current_index_ < 0 || current_index_ >= key_list_->Count() || current_row_ == nullptr) {
    throw Exception(CZ("Nebyl nalezen aktuální záznam..."));
  }
  if (index < 0 || static_cast<size_t>(index) >= rows_->columns.size())
    throw EVariantError("Variant or safe array index out of bounds");
  return current_row_[index];
}

void TQorLookupList::EndTransaction() {
  if (IsTransactionStarted(query_transaction_.get())) query_transaction_->Commit();
}

void TQorLookupList::Close() {
  ClearCache();
  current_index_ = -1;
  column_names_->Clear();
  query_->Close();
  rows_.reset();
  named_rows_ = nullptr;
  current_row_ = nullptr;
  adopted_ = false;
  EndTransaction();
  query_->SQL()->Clear();
}

// --- TVariants ---------------------------------------------------------------------

TNamedValue& TVariants::Entry(int32_t index) const {
  if (index < 0 || index >= list_.Count()) {
    throw EListError(Format(CZ("Index seznamu je mimo rozsah (%d)"), {index}));
  }
  return *static_cast<TNamedValue*>(list_.Objects(index));
}

void TVariants::Add(const AnsiString& name, const Variant& value) {
  auto entry = std::make_unique<TNamedValue>();
  entry->Value = value;
  list_.AddObject(name, entry.get());
  entry.release();
}

void TVariants::Clear() {
  for (int32_t i = 0; i < list_.Count(); ++i) delete list_.Objects(i);
  list_.Clear();
}

int32_t TVariants::IndexOf(const AnsiString& name) const {
  for (int32_t i = 0; i < list_.Count(); ++i)
    if (AnsiSameText(list_.Strings(i), name)) return i;
  return -1;
}

AnsiString TVariants::GetName(int32_t index) const {
  Entry(index);
  return list_.Strings(index);
}

Variant TVariants::GetValue(int32_t index) const { return Entry(index).Value; }

// --- TTextMemoryStream ---------------------------------------------------------------

void TTextMemoryStream::ReadTo(const AnsiString& delimiter, AnsiString& text) {
  text.clear();
  const bool single = delimiter.size() == 1;
  uint8_t b = 0;
  while (Read(&b, 1) == 1) {
    if (single && static_cast<char>(b) == delimiter[0]) break;
    if (b >= 32) text.push_back(static_cast<char>(b));
  }
}

void TTextMemoryStream::ReadLine(AnsiString& text) {
  ReadTo("\r", text);
  uint8_t lf = 0;
  Read(&lf, 1);
}

void TTextMemoryStream::WriteString(const AnsiString& text) {
  if (!text.empty()) WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TTextMemoryStream::WriteLine(const AnsiString& text) {
  WriteString(text);
  WriteString("\r\n");
}

// --- TAsciTable ----------------------------------------------------------------------

void TAsciTable::Open() {
  TagWidth = 0;
  for (int32_t i = 0; i < tag_names_.GetCount(); ++i)
    TagWidth = std::max(TagWidth, static_cast<int32_t>(tag_names_.GetName(i).size()));
  AtEnd = false;
  if (Mode == amLoadSave || Mode == amLoad) {
    LoadFromFile(FileName);
    Seek(0, TSeekOrigin::soBeginning);
    ReadTaggedLine();
  }
}

void TAsciTable::Close() {
  if (Mode == amLoadSave || Mode == amSave) SaveToFile(FileName);
}

AnsiString TAsciTable::ReadTaggedLine() {
  ReadLine(CurrentLine);
  AtEnd = CurrentLine.empty();
  CurrentTag = 0;
  if (tag_names_.GetCount() == 0) return AnsiString();
  const AnsiString head = CurrentLine.substr(0, static_cast<size_t>(TagWidth));
  for (int32_t i = 0; i < tag_names_.GetCount(); ++i) {
    const AnsiString name = tag_names_.GetName(i);
    if (head.find(name) != AnsiString::npos) {
      CurrentTag = i;
      return name;
    }
  }
  return AnsiString();
}

}  // namespace pelvar
