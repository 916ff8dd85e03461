// Small classes of the maker's library that the copy engine and the play-in rest on: a
// keyed look-up over a query of its own (does a row with this key exist in the database,
// and what are its values), a list of named Variant values, a memory stream read and
// written line by line, and a tagged text file on top of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbadapters/REZDatabase.h"
#include "dbadapters/REZDataset.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/types.h"
#include "platform/variant.h"
#include "sync/KeyIndex.h"

namespace pelvar {

// One named value: the entry of TVariants, of the look-up cache and of the copy engine's
// field plan.
struct TNamedValue : public TObject {
  int32_t Kind = 0;
  Variant Value;
};

// The result of a look-up list as its first lookup indexed it: the query's column names and
// the column values of the first row of each key text, the rows one after another in a few
// blocks of whole rows (a whole table's rows are read, kept and freed as a few allocations,
// not several per row, and a new block never moves the rows read before).
struct TQorLookupRows {
  std::vector<AnsiString> columns;
  // The key texts were indexed also without their surrounding blanks (see
  // TQorLookupList::SetBlanksIgnored).
  bool blanks_ignored = false;
  // The character that joins the parts of a key (see TQorLookupList::PartsJoinedBy).
  char parts_joined_by = '\x1f';
  // The index of the key column in columns.
  size_t key_column = 0;
  // Per key text as read, the number of its (first) row.
  TKeyIndex by_key;
  // With blanks ignored: per key text without its blanks, the number of the first row
  // whose text gives it; and, per such first row, a row whose key text differs from its
  // own only by blanks (the loose key names two rows).
  TKeyIndex by_loose;
  std::unordered_map<size_t, size_t> loose_second;
  size_t row_count = 0;

  // The values of a row (columns.size() of them).
  const Variant* Row(size_t row) const {
    return blocks_[row / rows_per_block_].data() + (row % rows_per_block_) * columns.size();
  }
  // Appends a row of the values of fields (one per column); its number is row_count - 1.
  void AddRow(const std::vector<TField*>& fields) {
    if (row_count % rows_per_block_ == 0) {
      if (row_count == 0) rows_per_block_ = std::max<size_t>(1, kValuesPerBlock / std::max<size_t>(1, columns.size()));
      blocks_.emplace_back().reserve(rows_per_block_ * columns.size());
    }
    for (TField* f : fields) blocks_.back().push_back(f->AsVariant());
    ++row_count;
  }

 private:
  static constexpr size_t kValuesPerBlock = 8192;
  size_t rows_per_block_ = 1;
  std::vector<std::vector<Variant>> blocks_;
};

// The key text without the blanks and control characters around it, as the copy engine
// writes a text; the unit separator (0x1F) stays, as it joins the parts of a key made of
// several texts, some of which may be empty.
inline std::string_view KeyWithoutBlanks(std::string_view key) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32 && c != '\x1f'; };
  while (!key.empty() && blank(key.front())) key.remove_prefix(1);
  while (!key.empty() && blank(key.back())) key.remove_suffix(1);
  return key;
}

// A key made of several texts joined by joint (the unit separator, or the backslash or
// the slash of the keys built in SQL with the literal '\\' or '/'), each part without
// the blanks around it (one rule for every part, on both sides of a look-up: the copy
// writes every text without them); scratch holds the result when a part had any.
inline std::string_view KeyPartsWithoutBlanks(std::string_view key, std::string& scratch, char joint = '\x1f') {
  key = KeyWithoutBlanks(key);
  if (key.find(joint) == std::string_view::npos) return key;
  scratch.clear();
  size_t from = 0;
  while (true) {
    const size_t end = key.find(joint, from);
    scratch += KeyWithoutBlanks(key.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) break;
    scratch += joint;
    from = end + 1;
  }
  return scratch;
}

// The one rule of every natural key and of every code a row names its parent by: an empty
// key (NULL, '' or blanks; of a key made of several parts, every part so) identifies no
// row, on either side of a look-up.
inline bool KeyNamesNoRow(std::string_view key, char joint = '\x1f') {
  key = KeyWithoutBlanks(key);
  for (const char c : key)
    if (c != joint && static_cast<unsigned char>(c) > 32) return false;
  return true;
}

// A key that matches no row exactly and, without the blanks around it and its parts, the
// keys of two or more rows that differ only by those blanks: which of them is meant
// cannot be told. The row that names it is held, with the message as its reason.
class EAmbiguousKey : public Exception {
 public:
  using Exception::Exception;
};

// Tells whether a row with a given key exists in a database and gives that row's values.
// The query reads in a transaction of its own, read committed; once opened it keeps its
// result until Close (rows written meanwhile are not seen), and after Close the next
// opening sees everything committed since.
class TQorLookupList {
 public:
  // The query is bound by the connection's database name; the transaction to the
  // connection.
  explicit TQorLookupList(TIB_Connection* connection);
  ~TQorLookupList();
  TQorLookupList(const TQorLookupList&) = delete;
  TQorLookupList& operator=(const TQorLookupList&) = delete;

  // Adds the SQL text as a line to the query and prepares it; key_field names the key
  // column of the result (compared exactly, case counts). Close clears the SQL again.
  // A key column joined in SQL by the literal '\\' has its parts joined by the backslash
  // (PartsJoinedBy), one joined by the literal '/' by the slash, any other by the unit
  // separator.
  void SetQuery(const AnsiString& key_field, const AnsiString& sql);
  // True when a row whose key column, as text, equals key exactly; its row becomes the
  // current one. With blanks ignored, a key that no row's text equals exactly finds the
  // row whose text equals it without the blanks around it and its parts, when there is
  // one such row; when the texts of several rows differ from it only by those blanks,
  // EAmbiguousKey is raised (a guess would put the row into another's). Opens the query
  // when it is closed. A key column that the result lacks raises.
  bool Find(const AnsiString& key);
  // The value of the column at index (0-based, query order) of the current row; raises
  // "Nebyl nalezen aktuální záznam..." when no row is current. The value lives until the
  // list reads its query again or closes: copy it to keep it longer.
  const Variant& GetValue(int32_t index) const;
  // Commits the list's transaction when it was started.
  void EndTransaction();
  // Frees the cached row, closes the query, commits its transaction when started and
  // clears the SQL.
  void Close();

  // Steps of Find: loads the row of key (if any) into the cache, emptied first. The
  // first lookup after the query opens indexes its rows by key text (the first row of a
  // key wins), so that each later lookup is one probe instead of a pass over the result.
  void LoadKey(const AnsiString& key);
  void ClearCache();
  // The result as the lookups since the query opened see it (null before the first one).
  std::shared_ptr<const TQorLookupRows> Rows() const { return rows_; }
  // Lookups until Close find their rows in rows (the result another list of the same
  // query read while nothing it reads was written since) instead of opening the query.
  void UseRows(std::shared_ptr<const TQorLookupRows> rows);

  // With blanks ignored, a key that matches no row exactly compares without the blanks
  // around it and around each of its parts (KeyPartsWithoutBlanks), on both sides: the key
  // searched and the key column's texts, as the play-in writes station texts into main and
  // the server ignores trailing blanks. An exact match always wins. Off (exact) at
  // creation; set before the rows are read.
  void SetBlanksIgnored(bool ignored) { blanks_ignored_ = ignored; }
  bool BlanksIgnored() const { return blanks_ignored_; }
  // The character that joins the parts of the keys of the current query.
  char PartsJoinedBy() const { return rows_ != nullptr ? rows_->parts_joined_by : parts_joined_by_; }
  const AnsiString& KeyFieldName() const { return key_field_name_; }
  TStringList& KeyList() { return *key_list_; }
  TStringList& ColumnNames() { return *column_names_; }
  TREZQuery* Query() const { return query_.get(); }
  TREZTransaction* QueryTransaction() const { return query_transaction_.get(); }
  int32_t CurrentIndex() const { return current_index_; }

 private:
  AnsiString key_field_name_;
  std::unique_ptr<TStringList> key_list_;
  std::unique_ptr<TStringList> column_names_;
  std::unique_ptr<TREZTransaction> query_transaction_;
  std::unique_ptr<TREZQuery> query_;
  int32_t current_index_ = -1;
  // The column values of the first row of each key text, for the query as it is open now
  // (or as UseRows gave them).
  std::shared_ptr<const TQorLookupRows> rows_;
  bool adopted_ = false;  // rows_ came from UseRows
  bool blanks_ignored_ = false;
  char parts_joined_by_ = '\x1f';
  // The result ColumnNames lists (null: none yet).
  const TQorLookupRows* named_rows_ = nullptr;
  // The values of the current row, in rows_ (null: no row is current).
  const Variant* current_row_ = nullptr;
  // The entry the cache holds for the current row (the cache owns no other).
  TNamedValue current_entry_;
};

// A list of named Variant values; names need not be unique, look-ups ignore case and
// find the first. Null and Unassigned stay what they are (a Null is no empty text).
class TVariants {
 public:
  TVariants() = default;
  ~TVariants() { Clear(); }
  TVariants(const TVariants&) = delete;
  TVariants& operator=(const TVariants&) = delete;

  void Add(const AnsiString& name, const Variant& value);
  void Clear();
  int32_t IndexOf(const AnsiString& name) const;
  AnsiString GetName(int32_t index) const;
  Variant GetValue(int32_t index) const;
  int32_t GetCount() const { return list_.Count(); }

 private:
  TNamedValue& Entry(int32_t index) const;
  TStringList list_;
};

// A memory stream read and written as text lines.
class TTextMemoryStream : public TMemoryStream {
 public:
  // Reads from the position up to the delimiter (consumed, not stored) or the end;
  // bytes below 32 are dropped. A delimiter of more than one character never matches.
  void ReadTo(const AnsiString& delimiter, AnsiString& text);
  // ReadTo CR, then one more byte (the LF of CR LF) is dropped.
  void ReadLine(AnsiString& text);
  void WriteString(const AnsiString& text);
  // The text and CR LF.
  void WriteLine(const AnsiString& text);
};

// A text file of tagged lines: each line may start with one of TagNames.
class TAsciTable : public TTextMemoryStream {
 public:
  enum TMode : uint8_t { amLoadSave = 0, amLoad = 1, amSave = 2 };

  TAsciTable() = default;

  AnsiString Delimiter;
  AnsiString FileName;
  bool AtEnd = false;
  uint8_t Mode = amLoadSave;
  TVariants& TagNames() { return tag_names_; }
  int32_t TagWidth = 0;
  int32_t CurrentTag = 0;
  AnsiString CurrentLine;

  // TagWidth from the longest tag name; in the loading modes the file is loaded and its
  // first line read.
  void Open();
  // In the saving modes the stream is saved to FileName.
  void Close();
  // Reads the next line into CurrentLine (AtEnd when it is empty) and returns its tag:
  // the first tag name, in list order, found within the line's first TagWidth
  // characters (its index in CurrentTag); empty when none is found.
  AnsiString ReadTaggedLine();

 private:
  TVariants tag_names_;
};

}  // namespace pelvar
