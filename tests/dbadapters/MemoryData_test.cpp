// The memory table with the data module's field layouts.
#include "dbadapters/MemoryData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "tests/dbadapters/memory_layouts.h"
#include "tests/dbadapters/field_buffer_text.h"

namespace pelvar {
namespace {

using pelvar::testing::AddLayoutFields;

// The record ID is taken from the first four bytes of the bookmark, copied out because the byte
// buffer need not be aligned for an int32_t. The bookmark must hold at least those four bytes, so
// take it from a table that stands on a record, not from a default TBookmark.
int32_t IdOf(const TBookmark& b) {
  int32_t id;
  std::memcpy(&id, b.data(), 4);
  return id;
}

// The table is returned still closed, so a test can add more fields (a calculated or a variant
// one) before it calls Open. The key names are what GetKeyValues reports and what SortRecords
// falls back on when it is given no fields.
std::unique_ptr<TMemoryData> Doklady() {
  auto t = std::make_unique<TMemoryData>(nullptr);
  t->SetName("MemoryDoklad");
  AddLayoutFields(t.get(), pelvar::testing::kDokladLayout);
  t->SetKeyFieldNames("ID_DOKLAD;DOKLAD;ID_PREDEK");
  return t;
}

// The table must be open. The posted row goes to the end and becomes the current one, so a caller
// can take its bookmark right after the call. Columns not set here stay null, which several tests
// rely on when they look for nulls.
void AddDoklad(TMemoryData& t, int id, const char* doklad, const char* typ) {
  t.Append();
  t.FieldByName("ID_DOKLAD")->SetAsInteger(id);
  t.FieldByName("DOKLAD")->SetAsString(doklad);
  t.FieldByName("TYP_DOKLADU")->SetAsString(typ);
  t.Post();
}

// The walk moves the table's own cursor and leaves it on the last row seen, so a test that cares
// about its position has to set it again afterwards. Rows rejected by an active filter are not in
// the result. The field must be readable as an integer.
std::vector<int> Ids(TMemoryData& t, const char* field = "ID_DOKLAD") {
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName(field)->AsInteger());
  return ids;
}

TEST(MemoryData, TheThreeLayoutsHoldThousandsOfRows) {
  struct Layout {
    const char* fields;
    int columns;
    const char* key;
  };
  const Layout layouts[] = {{pelvar::testing::kDokladLayout, 72, "ID_DOKLAD"},
                            {pelvar::testing::kDenZaznamLayout, 40, "ID_DENNI_ZAZNAM"},
                            {pelvar::testing::kDokladPolozkaLayout, 71, "ID_DOKLAD_POLOZKA"}};
  const int rows = 3000;
  for (const Layout& l : layouts) {
    TMemoryData t(nullptr);
    EXPECT_EQ(AddLayoutFields(&t, l.fields), l.columns);
    t.SetCapacity(rows);
    t.Open();
    EXPECT_EQ(t.FieldDefs().Count(), l.columns);
    TDateTime day = EncodeDate(2008, 3, 1);
    // Each value is derived from the row number alone, so the reading loop below can work out what
    // to expect without keeping a copy of 3000 rows.
    for (int i = 0; i < rows; ++i) {
      t.Append();
      for (TField* f : t.FieldList()) {
        switch (f->DataType()) {
          case ftInteger: f->SetAsInteger(i); break;
          case ftSmallint: f->SetAsInteger(i % 2); break;
          // Only the digits are cut, since substr binds before the plus. The letter takes one
          // character and the digits get the remaining Size() - 1, so the text always fits: with
          // size 3, row 2999 stores "v29".
          case ftString: f->SetAsString(AnsiString("v") + std::to_string(i).substr(0, f->Size() - 1)); break;
          case ftFloat: f->SetAsFloat(i * 0.5); break;
          case ftDate: f->SetAsDateTime(day + i); break;
          // The 120 milliseconds are there on purpose: the text read back below is "08:05:03",
          // without them.
          case ftTime: f->SetAsDateTime(EncodeTime(8, 5, 3, 120)); break;
          case ftMemo: f->SetAsString("memo " + std::to_string(i)); break;
          default: FAIL() << f->FieldName();
        }
      }
      t.Post();
    }
    EXPECT_EQ(t.RecordCount(), rows);
    int i = 0;
    bool all_equal = true;
    for (t.First(); !t.Eof(); t.Next(), ++i) {
      for (TField* f : t.FieldList()) {
        bool ok = true;
        switch (f->DataType()) {
          case ftInteger: ok = f->AsInteger() == i; break;
          case ftSmallint: ok = f->AsInteger() == i % 2; break;
          case ftFloat: ok = f->AsFloat() == i * 0.5; break;
          case ftDate: ok = f->AsDateTime() == day + i; break;
          case ftTime: ok = f->AsString() == "08:05:03"; break;
          case ftMemo: ok = f->AsString() == "memo " + std::to_string(i); break;
          default: break;
        }
        if (!ok) {
          all_equal = false;
          ADD_FAILURE() << f->FieldName() << " row " << i;
        }
      }
      // One bad row is enough. Stopping here keeps a broken column from printing thousands of
      // failures; the row count check after the loop then fails as well, because i was not carried
      // to the end.
      if (!all_equal) break;
    }
    EXPECT_EQ(i, rows);
    // Stored numbers start at 0 and RecNo at 1, so the record holding rows - 7 = 2993 is number
    // 2994, which is rows - 6.
    EXPECT_TRUE(t.Locate(l.key, Variant(rows - 7), {}));
    EXPECT_EQ(t.RecNo(), rows - 6);
    t.Close();
    EXPECT_EQ(t.RecordCount(), 0) << "closing frees the rows";
  }
}

TEST(MemoryData, LocateOnTwoTextKeysIgnoresCase) {
  auto t = Doklady();
  t->Open();
  AddDoklad(*t, 1, "14", "FA");
  AddDoklad(*t, 2, "15", "pd");
  AddDoklad(*t, 3, "15", "fa");
  AddDoklad(*t, 4, "16", "FA");
  int scrolls = 0;
  t->AfterScroll = [&](TDataSet*) { ++scrolls; };
  t->First();
  // Row 2 also has "15" but its second key is "pd", so both keys have to agree before a row
  // counts. Row 3 holds "fa" and matches only because case is ignored.
  EXPECT_TRUE(t->Locate("DOKLAD;TYP_DOKLADU", VarArrayOf({"15", "FA"}), {loCaseInsensitive}));
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 3);
  // The current record matches: nothing moves.
  TBookmark here = t->GetBookmark();
  EXPECT_TRUE(t->Locate("DOKLAD;TYP_DOKLADU", VarArrayOf({"15", "fa"}), {loCaseInsensitive}));
  EXPECT_EQ(t->GetBookmark(), here);
  // Case matters without the option; a failed search stays where it was.
  t->Last();
  EXPECT_FALSE(t->Locate("DOKLAD;TYP_DOKLADU", VarArrayOf({"15", "FA"}), {}));
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 4);
  // All four numbers begin with "1", yet the cursor stays on row 4: the current record is tried
  // before the others. The next search, for "14", does not fit "16" and so has to move to row 1.
  EXPECT_TRUE(t->Locate("DOKLAD", Variant("1"), {loPartialKey}));
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 4) << "\"16\" cut to one character matches";
  EXPECT_TRUE(t->Locate("DOKLAD", Variant("14"), {loPartialKey}));
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 1);
  EXPECT_TRUE(t->Locate("ID_DOKLAD", Variant(2), {}));
  EXPECT_EQ(t->FieldByName("TYP_DOKLADU")->AsString(), "pd");
  EXPECT_TRUE(t->Locate("DOKLAD_PUVODNI", Null(), {})) << "Null finds a null text";
  EXPECT_GT(scrolls, 0);
  EXPECT_THROW(t->Locate("NEEXISTUJE", Variant(1), {}), EDatabaseError);
  t->EmptyTable();
  EXPECT_FALSE(t->Locate("DOKLAD", Variant("15"), {}));
}

// Locate compares the stored records directly when nothing watches the walk; a scroll
// handler makes it walk the table. Both must find the same record, sorted or not.
TEST(MemoryData, LocateFindsTheSameRecordWithOrWithoutWalking) {
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
  };
  // The cases cover a hit, a miss, several keys, case folding outside ASCII, an empty text that
  // has to find a null column, and an integer key given as text.
  const std::vector<Case> cases = {
      {"ID_DOKLAD", Variant(3), {}},
      {"ID_DOKLAD", Variant(99), {}},
      {"DOKLAD", Variant("15"), {}},
      {"DOKLAD;TYP_DOKLADU", VarArrayOf({"15", "FA"}), {loCaseInsensitive}},
      {"DOKLAD;TYP_DOKLADU", VarArrayOf({"15", "FA"}), {}},
      {"TYP_DOKLADU", Variant(CZ("čR")), {loCaseInsensitive}},
      {"TYP_DOKLADU", Variant(CZ("ČR")), {}},
      {"DOKLAD_PUVODNI", Variant(""), {}},
      {"DOKLAD;ID_DOKLAD", VarArrayOf({"16", 4}), {}},
      {"ID_DOKLAD", Variant("3"), {}},
  };
  for (bool sorted : {false, true}) {
    for (const bool walk : {false, true}) {
      auto t = Doklady();
      t->Open();
      AddDoklad(*t, 1, "14", "FA");
      AddDoklad(*t, 2, "15", "pd");
      AddDoklad(*t, 3, "15", "fa");
      AddDoklad(*t, 4, "16", CZ("ČR").c_str());
      AddDoklad(*t, 5, "15", "FA");
      if (sorted) t->SortRecords("DOKLAD", true, true);
      if (walk) t->AfterScroll = [](TDataSet*) {};
      std::vector<int> found;
      // Each case adds two numbers to the list: the ID found, or 0 for a miss, and the record
      // number where the cursor ended. IDs start at 1, so 0 can't be mistaken for a row. Going
      // back to the first row each time keeps one case from affecting the next.
      for (const Case& c : cases) {
        t->First();
        found.push_back(t->Locate(c.fields, c.values, c.options) ? t->FieldByName("ID_DOKLAD")->AsInteger() : 0);
        found.push_back(t->RecNo());
      }
      // The lists are read in pairs. Sorted descending, the IDs stand as 4, 5, 3, 2, 1, so "15" is
      // first met as ID 5 at record 2, giving 5, 2; in the order of entry it is ID 2 at record 2.
      // ID 99 gives 0, 1 in both, since a miss leaves the cursor on the first record. If a case is
      // added, both lists need a new pair.
      const std::vector<int> expected =
          sorted ? std::vector<int>{3, 3, 0, 1, 5, 2, 5, 2, 5, 2, 4, 1, 4, 1, 4, 1, 4, 1, 3, 3}
                 : std::vector<int>{3, 3, 0, 1, 2, 2, 3, 3, 5, 5, 4, 4, 4, 4, 1, 1, 4, 4, 3, 3};
      EXPECT_EQ(found, expected) << (sorted ? "sorted" : "in order") << (walk ? ", walking" : "");
    }
  }
}

// A fixed-length text matches as a text, by the options given, whether the table is
// walked (a scroll handler watches it) or searched in its stored records.
TEST(MemoryData, LocateMatchesFixedLengthTextsByTheOptions) {
  // Two sizes are used because a table of only a few records and a larger one may be searched in
  // different ways, and the answers must not differ.
  for (const int rows : {4, 12}) {
    for (const bool walk : {false, true}) {
      SCOPED_TRACE(std::to_string(rows) + (walk ? " rows, walking" : " rows"));
      TMemoryData t(nullptr);
      t.FieldDefs().Add("K", ftFixedChar, 4, false);
      t.FieldDefs().Add("N", ftInteger, 0, false);
      t.Open();
      for (int i = 0; i < rows; ++i) {
        t.Append();
        // "FA" fills only two of the four characters, so finding it shows that the unused rest of
        // the field does not take part in the comparison. The other rows start with "X" and match
        // none of the searches.
        t.FieldByName("K")->SetAsString(i == 2 ? "FA" : "X" + std::to_string(i));
        t.FieldByName("N")->SetAsInteger(i);
        t.Post();
      }
      if (walk) t.AfterScroll = [](TDataSet*) {};
      // Starting from the last row makes a hit visible as a move to row 2, and a miss as N still
      // being rows - 1.
      t.Last();
      EXPECT_TRUE(t.Locate("K", Variant("fa"), {loCaseInsensitive}));
      EXPECT_EQ(t.FieldByName("N")->AsInteger(), 2);
      t.Last();
      EXPECT_FALSE(t.Locate("K", Variant("fa"), {}));
      EXPECT_EQ(t.FieldByName("N")->AsInteger(), rows - 1);
      EXPECT_TRUE(t.Locate("K", Variant("F"), {loPartialKey}));
      EXPECT_EQ(t.FieldByName("N")->AsInteger(), 2);
      EXPECT_TRUE(t.Locate("K", Variant("FA"), {}));
    }
  }
}

// A table of more than a few records is searched through an index kept with the records;
// a twin table that receives the same changes and walks (a scroll handler watches it) must
// find the same record at every step: after appends, posts that change an indexed key or
// leave it, inserts in the middle, deletes, a sort, emptying and reopening.
TEST(MemoryData, IndexedLocateFindsWhatTheWalkFinds) {
  auto indexed = Doklady();
  auto walked = Doklady();
  walked->AfterScroll = [](TDataSet*) {};
  TMemoryData* both[] = {indexed.get(), walked.get()};
  for (TMemoryData* t : both) t->Open();
  const char* const kinds[] = {"FA", "fa", "PD", nullptr};
  // The moduli here and in add make keys repeat at different periods: the text "0" belongs to rows
  // 0, 37, 74 and 111, and ID 0 to rows 0, 53 and 106. With duplicates the two tables must agree
  // on which of the rows is found, not just on whether one is.
  auto number = [](int i) { return std::to_string(i % 37); };
  auto add = [&](int i) {
    for (TMemoryData* t : both) {
      t->Append();
      t->FieldByName("ID_DOKLAD")->SetAsInteger(i % 53);
      t->FieldByName("DOKLAD")->SetAsString(number(i));
      // The fourth kind is a null pointer, so every fourth row leaves the field null; those rows
      // are what the look-up with an empty text should find. ID_PREDEK is likewise left null in
      // every fifth row.
      if (const char* kind = kinds[i % 4]) t->FieldByName("TYP_DOKLADU")->SetAsString(kind);
      if (i % 5 != 0) t->FieldByName("ID_PREDEK")->SetAsInteger(i % 7);
      t->FieldByName("POZNAMKA")->SetAsString("row " + std::to_string(i));
      t->Post();
    }
  };
  // Every look-up from the first record and from the last: found or not, and where.
  int step = 0;
  // Each call makes 20 keys times 6 field lists times 2 starting points in both tables and
  // compares the found flag together with the record number. It changes no data, only the cursors,
  // so each step that follows must position its table itself before editing.
  auto compare = [&](const char* what) {
    ++step;
    // The keys run 0, 3, up to 57, which goes past the largest ID first stored, 52. So 54 and 57
    // start out as misses, and 57 turns into a hit once the edits below store it.
    for (int k = 0; k < 60; k += 3) {
      struct Case {
        const char* fields;
        Variant values;
        TLocateOptions options;
      };
      const Case cases[] = {
          {"ID_DOKLAD", Variant(k), {}},
          {"DOKLAD", Variant(number(k)), {loCaseInsensitive}},
          {"DOKLAD;TYP_DOKLADU", VarArrayOf({number(k), "FA"}), {loCaseInsensitive}},
          {"DOKLAD;TYP_DOKLADU", VarArrayOf({number(k), "fa"}), {}},
          {"DOKLAD;TYP_DOKLADU", VarArrayOf({number(k), ""}), {}},
          {"ID_PREDEK;DOKLAD", VarArrayOf({k % 7, number(k)}), {}},
      };
      for (const Case& c : cases) {
        // The starting row matters because a current record that already matches is kept, so with
        // duplicate keys the answer from the first row can differ from the answer from the last.
        for (bool from_last : {false, true}) {
          std::pair<bool, int> got[2];
          for (int i = 0; i < 2; ++i) {
            TMemoryData* t = both[i];
            if (from_last) t->Last(); else t->First();
            const bool found = t->Locate(c.fields, c.values, c.options);
            // An emptied table has no record to number, so 0 stands for the position in both
            // tables and the comparison still works.
            got[i] = {found, t->IsEmpty() ? 0 : t->RecNo()};
          }
          EXPECT_EQ(got[0], got[1]) << what << " (step " << step << "): " << c.fields << " = " << k;
        }
      }
    }
  };
  for (int i = 0; i < 120; ++i) add(i);
  compare("appended");
  // The look-ups in the previous step may already have built an index, so these twenty rows have
  // to be taken into an existing one rather than a fresh one.
  for (int i = 120; i < 140; ++i) add(i);
  compare("appended after a look-up");
  // POZNAMKA is in none of the searched field lists, so this post leaves each indexed key as it
  // was, and the answers have to stay as they were.
  for (TMemoryData* t : both) {
    t->RecNo();
    t->SetRecNo(10);
    t->Edit();
    t->FieldByName("POZNAMKA")->SetAsString("edited");
    t->Post();
  }
  compare("posted without a key change");
  // Record r was filled with i = r - 1, so number(r + 1) gives a different text: record 3 goes
  // from "2" to "4". The old keys must no longer lead to these rows and the new ones must,
  // including ID 57, which no row held before. One row near each end and one in between are
  // changed.
  for (int r : {3, 40, 139}) {
    for (TMemoryData* t : both) {
      t->SetRecNo(r);
      t->Edit();
      t->FieldByName("DOKLAD")->SetAsString(number(r + 1));
      t->FieldByName("ID_DOKLAD")->SetAsInteger(57);
      t->FieldByName("TYP_DOKLADU")->Clear();
      t->Post();
    }
    compare("posted with a new key");
  }
  // The new row pushes each later record down by one, so stored positions have to follow. It also
  // repeats existing keys: "0" with "fa" was first met at record 38, and a search from the first
  // row must now stop at record 5.
  for (TMemoryData* t : both) {
    t->SetRecNo(5);
    t->Insert();
    t->FieldByName("ID_DOKLAD")->SetAsInteger(0);
    t->FieldByName("DOKLAD")->SetAsString("0");
    t->FieldByName("TYP_DOKLADU")->SetAsString("fa");
    t->Post();
  }
  compare("inserted in the middle");
  // Record 60 is counted after the first deletion, so it is the one that stood at 61. Positions
  // below each deleted row move up, and the deleted rows must not be found again.
  for (TMemoryData* t : both) {
    t->SetRecNo(2);
    t->Delete();
    t->SetRecNo(60);
    t->Delete();
  }
  compare("deleted");
  // Sorting changes no value, only the order, so with duplicate keys a different row can now be
  // the first match.
  for (TMemoryData* t : both) t->SortRecords("DOKLAD;TYP_DOKLADU", true, true);
  compare("sorted");
  for (TMemoryData* t : both) t->EmptyTable();
  compare("emptied");
  // Both tables have held rows and been searched before, so anything remembered about the earlier
  // rows would show up here as a wrong hit. The same applies to the rows added after reopening.
  for (int i = 200; i < 230; ++i) add(i);
  compare("filled again");
  for (TMemoryData* t : both) {
    t->Close();
    t->Open();
  }
  for (int i = 300; i < 320; ++i) add(i);
  compare("reopened");
}

TEST(MemoryData, AnEmptyTextReadsAsNull) {
  auto t = Doklady();
  t->Open();
  t->Append();
  // The field object belongs to the table, not to a row, so this one pointer reads whatever record
  // is current, during the insert and after the post.
  TField* doklad = t->FieldByName("DOKLAD");
  doklad->SetAsString("");
  EXPECT_TRUE(doklad->IsNull());
  EXPECT_TRUE(VarIsNull(doklad->AsVariant()));
  doklad->SetAsString("X");
  EXPECT_FALSE(doklad->IsNull());
  t->FieldByName("POZNAMKA")->SetAsString("");
  EXPECT_TRUE(t->FieldByName("POZNAMKA")->IsNull());
  t->Post();
  EXPECT_EQ(doklad->AsString(), "X");
  EXPECT_TRUE(t->FieldByName("ID_DOKLAD")->IsNull());
}

using pelvar::testing::BufferText;

TEST(MemoryData, ATextReadsAsItsFieldBufferHoldsIt) {
  auto t = Doklady();
  t->Open();
  TField* doklad = t->FieldByName("DOKLAD");
  const size_t size = static_cast<size_t>(doklad->Size());
  // The longest fixed case below has four characters; in a shorter field it would be cut and the
  // expected texts would no longer hold.
  ASSERT_GE(size, 4u);
  const std::string full(size, 'f');
  struct Case {
    std::string set, want;
  };
  // Texts with a NUL inside are built with an explicit length, since a plain literal would end at
  // the first NUL. The last two cases sit on both sides of the size limit: exactly full, and three
  // characters too long.
  const Case cases[] = {
      {"X", "X"},
      {"", "<null>"},                            // an empty text reads as null
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // a NUL inside is kept
      {std::string("ab\0\0", 4), "ab"},          // trailing NULs are padding
      {" b ", " b "},
      {full, full},
      {full + "cut", full},                      // cut at the field's size
  };
  int id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(id));
    t->Append();
    t->FieldByName("ID_DOKLAD")->SetAsInteger(++id);
    doklad->SetAsString(k.set);
    // The same value is read in three ways: as text, from the field's raw buffer and as a variant.
    // Null is written as "<null>" in each, so a null can't pass for an empty text.
    auto check = [&](const char* where) {
      SCOPED_TRACE(where);
      EXPECT_EQ(doklad->IsNull() ? "<null>" : doklad->AsString(), k.want);
      EXPECT_EQ(BufferText(doklad), k.want);
      const Variant v = doklad->AsVariant();
      EXPECT_EQ(VarIsNull(v) ? "<null>" : VarToStr(v), k.want);
    };
    check("inserted");
    t->Post();
    check("posted");
    t->Edit();
    check("edited");
    // Cancelling ends the edit without touching the posted row, so the next case starts its Append
    // from a browsing table.
    t->Cancel();
  }
}

TEST(MemoryData, EveryFieldIsNullAsItsReadAnswersInEveryState) {
  // The documents' layout (numbers, texts, dates, times, memos), a variant field and a
  // calculated one; each field's IsNull against what its read into no buffer answers.
  auto t = Doklady();
  auto* var = new TVariantField(t.get());
  var->SetFieldName("V");
  var->SetDataSet(t.get());
  auto* calc = new TStringField(t.get());
  calc->SetFieldName("LABEL");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(t.get());
  int checked = 0;
  // Called from ordinary steps and also from inside the calculation and filter handlers, because a
  // field may read from another record buffer in each state. The calculated field goes through the
  // same comparison as the stored ones.
  auto check = [&](const char* where) {
    SCOPED_TRACE(where);
    for (int i = 0; i < t->FieldCount(); ++i) {
      const TField* f = t->Fields(i);
      EXPECT_EQ(f->IsNull(), !f->GetData(nullptr)) << f->FieldName();
      ++checked;
    }
  };
  // LABEL is filled only when DOKLAD has a value, so the calculated field itself is seen both null
  // and set.
  t->OnCalcFields = [&](TDataSet* ds) {
    check("calculating");
    if (!ds->FieldByName("DOKLAD")->IsNull()) calc->SetAsString("c");
  };
  t->Open();
  check("empty");
  // Every field given a value (set "x"), an empty one (set ""), or left null.
  auto fill = [&](const char* set) {
    for (int i = 0; i < t->FieldCount(); ++i) {
      TField* f = t->Fields(i);
      if (f->FieldKind() != fkData || set == nullptr) continue;
      const bool empty = *set == '\0';
      switch (f->DataType()) {
        case ftString: case ftMemo: f->SetAsString(set); break;
        case ftInteger: case ftSmallint: f->SetAsInteger(empty ? 0 : 7); break;
        case ftFloat: f->SetAsFloat(empty ? 0.0 : 2.5); break;
        case ftDate: case ftTime: f->SetAsDateTime(empty ? 0.0 : 45000.25); break;
        case ftVariant: f->SetAsVariant(empty ? Null() : Variant(set)); break;
        default: FAIL() << f->FieldName();
      }
    }
  };
  const char* sets[] = {"x", "", nullptr};
  int id = 0;
  for (const char* set : sets) {
    SCOPED_TRACE(set == nullptr ? "null" : set);
    t->Append();
    check("appended");
    fill(set);
    // The ID is set in the null round too, so that row has one field with a value among its nulls.
    t->FieldByName("ID_DOKLAD")->SetAsInteger(++id);
    check("set");
    t->Post();
    check("posted");
    t->Edit();
    t->FieldByName("DOKLAD")->Clear();
    t->FieldByName("POZNAMKA")->Clear();
    t->FieldByName("CENA")->SetAsFloat(1.0);
    check("edited");
    t->Cancel();
  }
  t->SetOnFilterRecord([&](TDataSet*, bool& accept) {
    check("filtering");
    accept = true;
  });
  t->SetFiltered(true);
  for (t->First(); !t->Eof(); t->Next()) check("browsed");
  t->SetFiltered(false);
  // Guards against passing without having checked anything, which would happen if the table had no
  // fields.
  EXPECT_GT(checked, 0);
}

TEST(MemoryData, RecordIdsRestartAfterEmptyTable) {
  auto t = Doklady();
  t->Open();
  EXPECT_EQ(t->RecNo(), 0);
  AddDoklad(*t, 1, "1", "FA");
  // IDs count up from one above the smallest 32-bit integer: the first row gets -2147483647 and
  // the second -2147483646. Since numbering restarts, an ID names a row only until the table is
  // emptied or closed.
  EXPECT_EQ(IdOf(t->GetBookmark()), -2147483647);
  AddDoklad(*t, 2, "2", "FA");
  TBookmark second = t->GetBookmark();
  EXPECT_EQ(IdOf(second), -2147483646);
  EXPECT_TRUE(t->BookmarkValid(second));
  t->EmptyTable();
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_FALSE(t->BookmarkValid(second));
  AddDoklad(*t, 3, "3", "FA");
  EXPECT_EQ(IdOf(t->GetBookmark()), -2147483647);
  // Deleting the last row gives the IDs back as well.
  t->Delete();
  AddDoklad(*t, 4, "4", "FA");
  EXPECT_EQ(IdOf(t->GetBookmark()), -2147483647);
  t->Close();
  t->Open();
  AddDoklad(*t, 5, "5", "FA");
  EXPECT_EQ(IdOf(t->GetBookmark()), -2147483647);
}

TEST(MemoryData, PositionAndRecNo) {
  auto t = Doklady();
  t->Open();
  for (int i = 1; i <= 5; ++i) AddDoklad(*t, i, "d", "FA");
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecNo(), 0) << "reopened: empty";
  for (int i = 1; i <= 5; ++i) AddDoklad(*t, i, "d", "FA");
  t->First();
  EXPECT_EQ(t->RecNo(), 1);
  t->Next();
  EXPECT_EQ(t->RecNo(), 2);
  t->SetRecNo(4);
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 4);
  // A number past the last record is ignored: the cursor stays on row 4 instead of moving to the
  // end.
  t->SetRecNo(40);
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 4);
  // Insert puts the new row before the current one, so 35 lands between 3 and 4.
  t->Insert();
  t->FieldByName("ID_DOKLAD")->SetAsInteger(35);
  t->Post();
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 3, 35, 4, 5}));
  // Ids left the cursor on the last row, so the position is set again. After a deletion the
  // following row becomes current (3 after 2); when the last row goes, as below, it is the one
  // before it.
  t->SetRecNo(2);
  t->Delete();
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 3);
  t->Last();
  t->Delete();
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 4);
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 3, 35, 4}));
}

TEST(MemoryData, EditsThroughBookmarks) {
  auto t = Doklady();
  t->Open();
  for (int i = 1; i <= 50; ++i) AddDoklad(*t, i, std::to_string(i).c_str(), "FA");
  int posts = 0;
  // Set only after the fifty rows are in, so the count covers just the insert and the edit below,
  // two posts.
  t->AfterPost = [&](TDataSet*) { ++posts; };
  t->SetRecNo(10);
  // The bookmark has to follow the row and not its position: the insert in front moves ID 10 from
  // record 10 to record 11.
  TBookmark mark = t->GetBookmark();
  t->First();
  t->Insert();
  t->FieldByName("ID_DOKLAD")->SetAsInteger(0);
  t->Post();
  t->Last();
  t->GotoBookmark(mark);
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 10);
  t->Edit();
  t->FieldByName("ID_PREDEK_NEW")->SetAsInteger(777);
  t->Post();
  EXPECT_EQ(posts, 2);
  t->First();
  ASSERT_TRUE(t->Locate("ID_PREDEK_NEW", Variant(777), {}));
  EXPECT_EQ(t->FieldByName("DOKLAD")->AsString(), "10");
  // OldValue has no record in the memory table.
  t->Edit();
  EXPECT_TRUE(VarIsNull(t->FieldByName("DOKLAD")->OldValue()));
  t->Cancel();
  // An empty bookmark sorts before a real one and equals another empty one, so comparing needs no
  // separate test for emptiness.
  EXPECT_LT(t->CompareBookmarks(TBookmark(), mark), 0);
  EXPECT_EQ(t->CompareBookmarks(TBookmark(), TBookmark()), 0);
}

TEST(MemoryData, SortingKeepsEqualKeysInIdOrder) {
  auto t = Doklady();
  t->Open();
  AddDoklad(*t, 5, "b", "x");
  AddDoklad(*t, 1, "B", "x");
  AddDoklad(*t, 3, "a", "x");
  AddDoklad(*t, 4, "c", "x");
  AddDoklad(*t, 2, "b", "x");
  t->Append();
  t->FieldByName("ID_DOKLAD")->SetAsInteger(6);  // DOKLAD null sorts first
  t->Post();
  t->Locate("ID_DOKLAD", Variant(4), {});
  t->SortRecords("DOKLAD", true, false);
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 4) << "the current row stays current";
  // The null comes first, then "a", then 5, 1, 2, whose "b", "B" and "b" count as equal here and
  // so keep the order in which they were added, then "c". The descending sort below gives the
  // exact reverse, equal keys included.
  EXPECT_EQ(Ids(*t), (std::vector<int>{6, 3, 5, 1, 2, 4}));
  EXPECT_TRUE(t->FieldByName("DOKLAD")->IsIndexField());
  t->SortRecords("DOKLAD", true, true);
  EXPECT_EQ(Ids(*t), (std::vector<int>{4, 2, 1, 5, 3, 6}));
  t->SortRecords("", true, false);  // KeyFieldNames: ID_DOKLAD first
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // A pending edit is posted before the rows are reordered, not dropped.
  t->First();
  t->Edit();
  t->FieldByName("DOKLAD")->SetAsString("z");
  // Row 1 has just changed from "B" to "z". If the edit were lost, or the sort used the old text,
  // the row would not end up last.
  t->SortRecords("DOKLAD", true, false);
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 1);
  EXPECT_EQ(t->FieldByName("DOKLAD")->AsString(), "z");
  t->Last();
  EXPECT_EQ(t->FieldByName("ID_DOKLAD")->AsInteger(), 1);
  // Caught by hand because the message is checked as well as the type. FAIL is reached only if the
  // sort accepts the memo field.
  try {
    t->SortRecords("POZNAMKA", true, false);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), CZ("MemoryDoklad: Pole 'POZNAMKA' není očekávaného typu"));
  }
  EXPECT_FALSE(t->FieldByName("DOKLAD")->IsIndexField()) << "a failed sort drops the list";
}

// Every field type a sort accepts orders its values: numbers by value (decimals with
// different scales and signs included), texts by the locale, bytes byte by byte (a shorter
// value that begins a longer one first), variants by their values; rows are given in a
// scrambled order and read back ascending, then descending.
TEST(MemoryData, SortingOrdersEveryAcceptedType) {
  struct Case {
    TFieldType type;
    int size;
    std::vector<Variant> ascending;
  };
  // Values are picked so that a wrong comparison changes the order. As texts, "10,5" would come
  // before "3" and the variant 10 before 2. The words 40000 and 65535 would turn negative if read
  // as signed 16-bit numbers, and the large integers do not fit in 32 bits. The accented letter
  // belongs between "c" and "d", where comparing bytes would not put it.
  const Case cases[] = {
      {ftString, 10, {"a", "B", "c", CZ("č"), "d"}},
      {ftSmallint, 0, {-300, -2, 0, 7, 300}},
      {ftWord, 0, {0, 2, 300, 40000, 65535}},
      {ftInteger, 0, {-100000, -1, 0, 1, 100000}},
      {ftLargeint, 0, {Variant(int64_t{-1} << 40), -1, 0, 5, Variant(int64_t{1} << 40)}},
      {ftFloat, 0, {-1.5, -0.25, 0.0, 0.125, 1e10}},
      {ftBCD, 4, {"-100,5", "-2,25", "-0,0001", "3", "10,5"}},
      {ftDate, 0, {Variant(EncodeDate(1858, 11, 17)), Variant(EncodeDate(2020, 1, 1)), Variant(EncodeDate(2020, 1, 2))}},
      {ftBytes, 3, {"AAA", "AAB", "BAA", "ZZZ"}},
      {ftVarBytes, 6, {"A", "AA", "AB", "B", "BBBBBB"}},
      {ftVariant, 0, {-3, 2, 10, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.type));
    TMemoryData t(nullptr);
    t.FieldDefs().Add("K", c.type, c.size, false);
    t.FieldDefs().Add("N", ftInteger, 0, false);
    t.Open();
    const size_t n = c.ascending.size();
    for (size_t i = 0; i < n; ++i) {
      // With five values the rows go in as 1, 0, 4, 3, 2. Adding n first keeps the unsigned
      // subtraction from going below zero: the smallest sum, at i = n - 1, is n / 2.
      const size_t at = (n + n / 2 - 1 - i) % n;  // reversed, then rotated
      t.Append();
      t.FieldByName("K")->SetAsVariant(c.ascending[at]);
      // N holds the value's place in the ascending list, so a correct sort reads back 0, 1, 2 and
      // so on, whatever the type of K.
      t.FieldByName("N")->SetAsInteger(static_cast<int32_t>(at));
      t.Post();
    }
    std::vector<int> expected(n);
    for (size_t i = 0; i < n; ++i) expected[i] = static_cast<int>(i);
    t.SortRecords("K", false, false);
    EXPECT_EQ(Ids(t, "N"), expected);
    t.SortRecords("K", false, true);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Ids(t, "N"), expected);
  }
}

TEST(MemoryData, BlobTexts) {
  auto t = Doklady();
  t->Open();
  std::string big(100000, 'x');
  // The NUL near the start shows that a memo is stored by its length and not cut at the first zero
  // byte.
  big[5] = '\0';
  t->Append();
  t->FieldByName("POZNAMKA")->SetAsString(big);
  t->FieldByName("TEXT1")->SetAsString(CZ("Příliš žluťoučký kůň"));
  t->Post();
  AddDoklad(*t, 2, "2", "FA");
  t->First();
  EXPECT_EQ(t->FieldByName("POZNAMKA")->AsString(), big);
  EXPECT_EQ(t->FieldByName("TEXT1")->AsString(), CZ("Příliš žluťoučký kůň"));
  EXPECT_TRUE(t->FieldByName("TEXT2")->IsNull());
  EXPECT_EQ(t->FieldByName("POZNAMKA")->DisplayText(), "(MEMO)");
  // Writing outside edit or insert fails; an edit that is cancelled leaves the text.
  EXPECT_THROW(t->FieldByName("TEXT1")->SetAsString("no"), EDatabaseError);
  t->Edit();
  t->FieldByName("TEXT1")->SetAsString("changed");
  EXPECT_EQ(t->FieldByName("TEXT1")->AsString(), "changed");
  t->Cancel();
  EXPECT_EQ(t->FieldByName("TEXT1")->AsString(), CZ("Příliš žluťoučký kůň"));
  t->Edit();
  {
    // The second write starts at position 1 and replaces "bc", giving "aXY". The block ends the
    // stream's life before the Post that follows.
    auto s = t->CreateBlobStream(t->FieldByName("TEXT2"), bmWrite);
    s->WriteBuffer("abc", 3);
    s->Seek(1, TSeekOrigin::soBeginning);
    s->WriteBuffer("XY", 2);
    s->Seek(-10, TSeekOrigin::soBeginning);
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0) << "a position before the start reads nothing";
  }
  t->Post();
  EXPECT_EQ(t->FieldByName("TEXT2")->AsString(), "aXY");
  t->Next();
  EXPECT_TRUE(t->FieldByName("POZNAMKA")->IsNull());
  t->FieldByName("TEXT1")->SetReadOnly(true);
  t->Edit();
  EXPECT_THROW(t->FieldByName("TEXT1")->SetAsString("ro"), EDatabaseError);
  t->Cancel();
}

TEST(MemoryData, FilterAndAutoIncrement) {
  TMemoryData t(nullptr);
  auto* id = new TAutoIncField(&t);
  id->SetFieldName("ID");
  id->SetDataSet(&t);
  auto* name = new TStringField(&t);
  name->SetFieldName("NAME");
  name->SetSize(10);
  name->SetDataSet(&t);
  t.Open();
  for (const char* n : {"a", "b", "c", "d"}) {
    t.Append();
    name->SetAsString(n);
    t.Post();
  }
  EXPECT_EQ(Ids(t, "ID"), (std::vector<int>{1, 2, 3, 4}));
  // The handler reads the ID through the field object, so while it runs that field shows the row
  // under test.
  t.SetOnFilterRecord([&](TDataSet*, bool& accept) { accept = id->AsInteger() % 2 == 0; });
  t.SetFiltered(true);
  EXPECT_EQ(Ids(t, "ID"), (std::vector<int>{2, 4}));
  EXPECT_FALSE(t.IsSequenced());
  EXPECT_EQ(t.RecordCount(), 4) << "the count ignores the filter";
  t.Last();
  t.Delete();
  // Row 4 is gone and row 3 is rejected by the filter, so the cursor goes back past it to 2. Row 3
  // itself is untouched, as the list without the filter shows.
  EXPECT_EQ(id->AsInteger(), 2) << "delete moves back to an accepted row";
  t.SetFiltered(false);
  EXPECT_EQ(Ids(t, "ID"), (std::vector<int>{1, 2, 3}));
  t.Close();
  t.Open();
  t.Append();
  t.Post();
  EXPECT_EQ(id->AsInteger(), 1) << "closing resets the auto-increment value";
}

// A text reads back to its last non-zero byte: a NUL inside it (even a run of them longer
// than a word) is kept, whatever the length of the zero padding after it.
TEST(MemoryData, TextsKeepInnerZerosAndLoseTheirPadding) {
  TMemoryData t(nullptr);
  auto* text = new TStringField(&t);
  text->SetFieldName("T");
  text->SetSize(40);
  text->SetDataSet(&t);
  t.Open();
  using namespace std::string_literals;
  // The s suffix keeps NULs that a plain literal would end at. Lengths 7, 8, 9 and 16 lie around
  // multiples of eight bytes, and the last two texts fill all 40 characters, leaving no padding to
  // strip.
  const std::string cases[] = {
      "a"s, "abcdefg"s, "abcdefgh"s, "abcdefghi"s, "abcdefghijklmnop"s, "abc\0def"s,
      "x\0\0\0\0\0\0\0\0\0\0y"s, "abcdefghijklmnopqrstuvwxyz0123456\0z"s,
      std::string(39, 'q') + "r", std::string(40, 'w')};
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.size());
    t.Append();
    text->SetAsString(c);
    EXPECT_EQ(text->AsString(), c) << "while inserting";
    t.Post();
    EXPECT_EQ(text->AsString(), c) << "posted";
    EXPECT_EQ(text->AsVariant().AsString(), c);
  }
  t.Append();
  text->SetAsString(std::string(45, 'e'));
  EXPECT_EQ(text->AsString(), std::string(40, 'e')) << "cut to the field's size";
  t.Cancel();
}

// A table made from field definitions alone, with an apply mode, keeps its definitions:
// the status field joins them hidden and counts the changes.
TEST(MemoryData, AnApplyModeKeepsATablesOwnDefinitions) {
  TMemoryData t(nullptr);
  t.FieldDefs().Add("K", ftInteger, 0, false);
  t.FieldDefs().Add("S", ftString, 5, false);
  t.SetApplyMode(amMerge);
  t.SetKeyFieldNames("K");
  // The second round shows that reopening does not add the status field again: there are still
  // three fields, K, S and the status.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "opened" : "opened again");
    t.Open();
    ASSERT_EQ(t.FieldCount(), 3);
    ASSERT_NE(t.FindField("K"), nullptr);
    ASSERT_NE(t.FindField("S"), nullptr);
    TField* status = t.FindField(t.StatusName());
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->Visible());
    t.Append();
    t.FieldByName("K")->SetAsInteger(1);
    t.FieldByName("S")->SetAsString("a");
    t.Post();
    EXPECT_EQ(status->AsInteger(), 2) << "inserted";
    // Closing does not reset the count: the first round gives 1 and the second 2, although the
    // table was emptied in between.
    EXPECT_EQ(t.ChangedRowCount(), 1 + round);
    t.Close();
  }
}

TEST(MemoryData, ApplyModeAppendKeepsLoadedRows) {
  TMemoryData source(nullptr);
  AddLayoutFields(&source, "ID:I NAME:S10");
  source.Open();
  for (int i = 1; i <= 3; ++i) {
    source.Append();
    source.FieldByName("ID")->SetAsInteger(i);
    source.FieldByName("NAME")->SetAsString("n" + std::to_string(i));
    source.Post();
  }
  for (TApplyMode mode : {amAppend, amMerge}) {
    TMemoryData t(nullptr);
    t.SetDataSet(&source);
    t.SetLoadStructure(true);
    t.SetLoadRecords(true);
    // The source must stay open because both modes load from it in turn.
    t.SetDataSetClosed(false);
    t.SetApplyMode(mode);
    t.SetKeyFieldNames("ID");
    t.Open();
    ASSERT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.Eof(), mode == amAppend) << "amAppend positions on the last row after loading";
    EXPECT_EQ(t.LoadedRowCount(), 3);
    EXPECT_FALSE(t.FieldByName(t.StatusName())->Visible());
    t.First();
    t.Edit();
    t.FieldByName("NAME")->SetAsString("edited");
    // In amAppend this post does not keep the change, since the row came from the source; in
    // amMerge it does, and the row's status becomes 1.
    t.Post();
    t.First();
    if (mode == amAppend) {
      EXPECT_EQ(t.FieldByName("NAME")->AsString(), "n1") << "an edit of a loaded row is cancelled";
      t.Delete();
      EXPECT_EQ(t.RecordCount(), 3) << "a loaded row is not deleted";
      EXPECT_EQ(t.ChangedRowCount(), 0);
    } else {
      EXPECT_EQ(t.FieldByName("NAME")->AsString(), "edited");
      EXPECT_EQ(t.FieldByName(t.StatusName())->AsInteger(), 1);
      t.Delete();
      EXPECT_EQ(t.RecordCount(), 2);
      // Deleting a row whose edit was already counted adds nothing. The row appended next has
      // status 2 in both modes, so new rows are tracked even where loaded ones are protected.
      EXPECT_EQ(t.ChangedRowCount(), 1) << "the edited row was counted once";
    }
    t.Append();
    t.FieldByName("ID")->SetAsInteger(9);
    t.Post();
    EXPECT_EQ(t.FieldByName(t.StatusName())->AsInteger(), 2);
  }
  EXPECT_TRUE(source.Active()) << "DataSetClosed off leaves the source open";
}

TEST(MemoryData, CopyRowsNeedsMoreThanOneDefinition) {
  TMemoryData source(nullptr);
  AddLayoutFields(&source, "ID:I NAME:S10");
  source.Open();
  source.Append();
  source.FieldByName("ID")->SetAsInteger(1);
  source.Post();
  struct Case {
    const char* layout;
    TApplyMode mode;
    int copied;
  };
  // With one column nothing is copied, although the source has a matching ID, and an apply mode
  // makes no difference to that. The second case, with two columns, copies the single source row.
  const Case cases[] = {{"ID:I", amNone, 0}, {"ID:I NAME:S10", amNone, 1}, {"ID:I", amMerge, 0}};
  for (const Case& c : cases) {
    TMemoryData t(nullptr);
    AddLayoutFields(&t, c.layout);
    t.SetApplyMode(c.mode);
    t.Open();
    // The source is attached only after the table is open, so the rows counted below come from
    // CopyRows and not from loading on open.
    t.SetDataSet(&source);
    EXPECT_EQ(t.CopyRows(), c.copied) << c.layout;
    EXPECT_EQ(t.RecordCount(), c.copied) << c.layout;
  }
}

TEST(MemoryData, CalculatedFieldsAndKeyValues) {
  auto t = Doklady();
  auto* calc = new TStringField(t.get());
  calc->SetFieldName("LABEL");
  calc->SetSize(40);
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(t.get());
  t->OnCalcFields = [&](TDataSet* ds) {
    calc->SetAsString(ds->FieldByName("DOKLAD")->AsString() + "/" +
                      ds->FieldByName("TYP_DOKLADU")->AsString());
  };
  t->Open();
  AddDoklad(*t, 1, "15", "FA");
  AddDoklad(*t, 2, "16", "PD");
  t->First();
  EXPECT_EQ(calc->AsString(), "15/FA");
  t->Next();
  EXPECT_EQ(calc->AsString(), "16/PD");
  Variant key = t->GetKeyValues();
  // Three key fields give indexes 0 to 3, one more than there are keys. Index 2 is Null because
  // ID_PREDEK was not set, while the extra index 3 is empty, which is a different state.
  EXPECT_EQ(VarArrayHighBound(key, 1), 3);
  EXPECT_EQ(key.GetElement({0}).AsInteger(), 2);
  EXPECT_EQ(VarToStr(key.GetElement({1})), "16");
  EXPECT_TRUE(VarIsNull(key.GetElement({2})));
  EXPECT_TRUE(VarIsEmpty(key.GetElement({3})));
}

}  // namespace

namespace {

TEST(MemoryData, VariantFieldsKeepTheirValues) {
  TMemoryData t(nullptr);
  AddLayoutFields(&t, "ID:I");
  auto* v = new TVariantField(&t);
  v->SetFieldName("V");
  v->SetDataSet(&t);
  t.Open();
  const Variant values[] = {Variant(42), Variant(CZ("žluť")), Variant(2.5), Null(),
                            VarArrayOf({Variant(1), Variant("a")})};
  int id = 0;
  for (const Variant& value : values) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id++);
    v->SetAsVariant(value);
    t.Post();
  }
  // Descending IDs put the first value in the last row, so Last followed by Prior meets the values
  // in the order they are listed. It also shows that a variant moves with its row when the table
  // is sorted.
  t.SortRecords("ID", false, true);
  t.Last();
  EXPECT_EQ(v->AsVariant().AsInteger(), 42);
  t.Prior();
  EXPECT_EQ(v->AsString(), CZ("žluť"));
  t.Prior();
  EXPECT_DOUBLE_EQ(v->AsFloat(), 2.5);
  t.Prior();
  EXPECT_TRUE(v->IsNull());
  t.Prior();
  EXPECT_EQ(VarToStr(v->AsVariant().GetElement({1})), "a");
  t.Edit();
  v->Clear();
  t.Post();
  EXPECT_TRUE(VarIsNull(v->AsVariant()));
}

}  // namespace

namespace {

// Nothing is overridden; the link only connects a table through a data source and sets how many
// record buffers it keeps.
class TWindowLink : public TDataLink {};

// Random operations against a vector model, with rings of several sizes.
TEST(MemoryData, RandomOperationsAgreeWithAModel) {
  for (int buffers : {1, 4}) {
    TMemoryData t(nullptr);
    AddLayoutFields(&t, "ID:I NAME:S10 NOTE:B");
    TDataSource src(nullptr);
    TWindowLink link;
    link.SetBufferCount(buffers);
    src.SetDataSet(&t);
    link.SetDataSource(&src);
    t.Open();
    TField* id = t.FieldByName("ID");
    // The model holds the IDs in table order, and cur is the zero-based index of the current row,
    // or -1 when there is none. Each operation must change both in the way the table is expected
    // to move.
    std::vector<int> model;
    int cur = -1, next_id = 1;
    uint32_t seed = 777;
    // A fixed seed makes each run repeat the same steps, and both buffer sizes get the same
    // sequence. The upper 16 bits are used, so the result lies in 0 to n - 1; n must not be zero,
    // which is why the cases test for an empty model first.
    auto rnd = [&](int n) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    for (int step = 0; step < 1500; ++step) {
      int n = static_cast<int>(model.size());
      int op = rnd(10);
      switch (op) {
        case 0: case 1:
          t.Append();
          id->SetAsInteger(next_id);
          t.FieldByName("NOTE")->SetAsString("note " + std::to_string(next_id));
          t.Post();
          model.push_back(next_id++);
          cur = static_cast<int>(model.size()) - 1;
          break;
        // The new row takes the current row's index and pushes that row down, so cur stays the
        // same. Only an empty table needs cur moved, from -1 to 0, before the model inserts at it.
        case 2:
          t.Insert();
          id->SetAsInteger(next_id);
          t.Post();
          if (n == 0) cur = 0;
          model.insert(model.begin() + cur, next_id++);
          break;
        // The following row moves into the same index, so cur changes only when the last row goes:
        // it then steps back one, which gives -1 when the table becomes empty.
        case 3:
          if (n == 0) break;
          t.Delete();
          model.erase(model.begin() + cur);
          if (cur >= static_cast<int>(model.size())) cur = static_cast<int>(model.size()) - 1;
          break;
        case 4: t.First(); if (n) cur = 0; break;
        case 5: t.Last(); if (n) cur = n - 1; break;
        case 6: t.Next(); if (n) cur = std::min(cur + 1, n - 1); break;
        case 7: t.Prior(); if (n) cur = std::max(cur - 1, 0); break;
        case 8:
          if (n == 0) break;
          {
            // The target comes from the model, so the search must succeed. IDs are not reused,
            // even after emptying, so std::find gives the one index the cursor can be on.
            int target = model[static_cast<size_t>(rnd(n))];
            ASSERT_TRUE(t.Locate("ID", Variant(target), {}));
            cur = static_cast<int>(std::find(model.begin(), model.end(), target) - model.begin());
            t.Edit();
            t.FieldByName("NAME")->SetAsString(std::to_string(target));
            t.Post();
          }
          break;
        case 9:
          // Emptying comes up about once in 200 steps, so the table has time to grow between two
          // resets.
          if (rnd(20) == 0) {
            t.EmptyTable();
            model.clear();
            cur = -1;
          }
          break;
      }
      ASSERT_EQ(t.IsEmpty(), model.empty()) << "step " << step << " op " << op;
      ASSERT_EQ(t.RecordCount(), static_cast<int>(model.size()));
      if (!model.empty()) {
        ASSERT_EQ(id->AsInteger(), model[static_cast<size_t>(cur)])
            << "buffers " << buffers << " step " << step << " op " << op;
        ASSERT_EQ(t.RecNo(), cur + 1) << "step " << step;
      }
      // The full walk is done only every 50 steps because it visits each row. It leaves the cursor
      // on the last one, so cur has to follow or the next step's check would fail.
      if (step % 50 == 49) {
        ASSERT_EQ(Ids(t, "ID"), model) << "step " << step;
        if (!model.empty()) cur = static_cast<int>(model.size()) - 1;
      }
    }
    link.SetDataSource(nullptr);
  }
}

}  // namespace

namespace {

TEST(MemoryData, LoadingDefersOpenAndDestroyingClosesQuietly) {
  int closes = 0;
  // The source and the link are declared outside the block so that they outlive the table and can
  // be checked after it is destroyed.
  TDataSource src(nullptr);
  TWindowLink link;
  {
    TMemoryData t(nullptr);
    AddLayoutFields(&t, "ID:I");
    t.BeginLoading();
    // Open is not refused but put off: EndLoading carries it out, without a second call.
    t.Open();
    EXPECT_FALSE(t.Active()) << "not while loading";
    t.EndLoading();
    EXPECT_TRUE(t.Active());
    t.AfterClose = [&](TDataSet*) { ++closes; };
    src.SetDataSet(&t);
    link.SetDataSource(&src);
    t.Append();
    t.FieldByName("ID")->SetAsInteger(1);
    t.Post();
    EXPECT_TRUE(link.Active());
  }
  // Destroying the open table does not call AfterClose, yet it does clear the source's pointer and
  // deactivate the link, so neither is left pointing at a table that no longer exists.
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

}  // namespace
}  // namespace pelvar
