// The dataset model tested through a small dataset over an array of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/db.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// A dataset over a vector of rows. Each row holds a flag byte and the native value of each
// field definition; the bookmark is the row's ID. In the old-value state it shows the row as
// it was when the edit began.
class TArrayDataSet : public TDataSet {
 public:
  // Holds only the stored part of a record, data_size_ bytes. Calculated fields and the bookmark
  // live in the record buffers and are not kept here.
  struct Row {
    int32_t id;
    std::vector<uint8_t> data;
  };

  explicit TArrayDataSet(TComponent* owner = nullptr) : TDataSet(owner) {}
  // Closing here rather than in the base destructor lets the virtual calls still reach
  // InternalClose and the buffer methods of this class.
  ~TArrayDataSet() override { Close(); }

  std::vector<Row> rows;
  // Grows with each inserted row and is not wound back, so the bookmark of a deleted row cannot
  // match a row added later.
  int32_t next_id = 1;
  // Index of the row read last. It may also stand just outside the rows: -1 is before the first
  // row and rows.size() is after the last.
  int32_t pos = -1;

  void AddRow(std::initializer_list<Variant> values) {
    bool was_open = Active();
    if (!was_open) Open();
    Append();
    int i = 0;
    for (const Variant& v : values) Fields(i++)->SetAsVariant(v);
    Post();
    if (!was_open) Close();
  }

 protected:
  // Bytes of a field's native value, without the flag byte in front of it. A string needs one more
  // byte than its size for the terminator, so a string of 20 takes 21.
  static int32_t Length(const TFieldDef* d) {
    switch (d->DataType()) {
      case ftString: return d->Size() + 1;
      case ftSmallint: case ftWord: case ftBoolean: return 2;
      case ftInteger: case ftDate: case ftTime: case ftAutoInc: return 4;
      case ftBCD: return static_cast<int32_t>(sizeof(TBcd));
      default: return 8;
    }
  }
  // The trailing parentheses zero the new buffer, so every flag byte starts at 0 and each field
  // reads as null.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(buf_size_)](); }
  void FreeRecordBuffer(TRecordBuffer& b) override {
    delete[] b;
    b = nullptr;
  }
  // The bookmark is copied bytewise because bm_ follows fields of odd lengths and need not be
  // aligned for an int32_t.
  void GetBookmarkData(TRecordBuffer b, void* data) override { std::memcpy(data, b + bm_, 4); }
  void SetBookmarkData(TRecordBuffer b, const void* data) override { std::memcpy(b + bm_, data, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer b) override { return TBookmarkFlag(b[bm_ + 4]); }
  void SetBookmarkFlag(TRecordBuffer b, TBookmarkFlag f) override { b[bm_ + 4] = uint8_t(f); }
  // Moves pos by the mode, then fills the buffer from the row there. A move off either end parks
  // pos just outside the rows, so the opposite move finds the end row again: with 3 rows a failing
  // gmNext leaves pos at 3, and gmPrior then reads index 2.
  TGetResult GetRecord(TRecordBuffer b, TGetMode mode, bool do_check) override {
    int32_t last = int32_t(rows.size()) - 1;
    switch (mode) {
      // Does not move. With pos outside the rows, do_check decides between raising and returning
      // grError.
      case gmCurrent:
        if (pos < 0 || pos > last) {
          if (do_check) DatabaseError("no current row");
          return grError;
        }
        break;
      case gmNext:
        // With no rows last is -1, so the starting pos of -1 already satisfies this test and the
        // result is grEOF.
        if (pos >= last) {
          pos = last + 1;
          return grEOF;
        }
        ++pos;
        break;
      case gmPrior:
        if (pos <= 0) {
          pos = -1;
          return grBOF;
        }
        --pos;
        break;
    }
    // The stored values go into the buffer first, since calculated fields are worked out from
    // them.
    Load(pos, b);
    GetCalcFields(b);
    return grOK;
  }
  // Fills the stored fields, the bookmark and its flag, but leaves the calculated area between
  // them as it was. The index must be that of an existing row.
  void Load(int32_t index, TRecordBuffer b) {
    std::memcpy(b, rows[size_t(index)].data.data(), size_t(data_size_));
    std::memcpy(b + bm_, &rows[size_t(index)].id, 4);
    b[bm_ + 4] = bfCurrent;
  }
  void InternalAddRecord(const void*, bool) override {}
  // Fields are unbound before they are destroyed. Only fields that were made by opening go away;
  // those created by the user of the dataset stay for the next opening.
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  // After the erase pos already names the following row. When the last row was deleted it steps
  // back: of 3 rows with pos 2, 2 remain and pos becomes 1. Deleting the only row gives -1.
  void InternalDelete() override {
    rows.erase(rows.begin() + pos);
    if (pos >= int32_t(rows.size())) pos = int32_t(rows.size()) - 1;
  }
  // Keeps a copy of the row as stored, which GetFieldData reads in the dsOldValue state while the
  // edit changes the active buffer.
  void InternalEdit() override { old_ = rows[size_t(pos)].data; }
  // Goes before the first row, not onto it, so that the next gmNext reads index 0. InternalLast
  // mirrors this for gmPrior.
  void InternalFirst() override { pos = -1; }
  void InternalLast() override { pos = int32_t(rows.size()); }
  // Searches from the start, because inserts and deletes shift the indexes while IDs stay with
  // their rows. Gives -1 when no row has the ID.
  int32_t IndexOfId(int32_t id) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == id) return int32_t(i);
    return -1;
  }
  // If the row is gone, pos stays where it was and no error is raised; BookmarkValid tells the two
  // cases apart beforehand.
  void InternalGotoBookmark(const void* bookmark) override {
    int32_t id;
    std::memcpy(&id, bookmark, 4);
    int32_t i = IndexOfId(id);
    if (i >= 0) pos = i;
  }
  void InternalInitFieldDefs() override {}
  // Zero flag bytes make a new record start with all its fields null.
  void InternalInitRecord(TRecordBuffer b) override { std::memset(b, 0, size_t(buf_size_)); }
  // Lays out the record buffer: the stored fields, then the calculated ones, then 4 bytes of
  // bookmark and its flag byte. Fields are created and bound before CalcFieldsSize is asked for
  // the calculated part.
  void InternalOpen() override {
    SetBookmarkSize(4);
    if (DefaultFields()) CreateFields();
    BindFields(true);
    offsets_.clear();
    int32_t off = 0;
    // Each field takes its flag byte plus its length. For the four fields of People that is 5, 22,
    // 12 and 9 bytes, which gives offsets 0, 5, 27 and 39 and a data_size_ of 48.
    for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
      offsets_.push_back(off);
      off += 1 + Length(FieldDefs().Items(i));
    }
    data_size_ = off;
    bm_ = data_size_ + CalcFieldsSize();
    buf_size_ = bm_ + 8;
    pos = -1;
    open_ = true;
    // Rows kept from an earlier opening are brought to the present length, since Load copies
    // data_size_ bytes from whichever row it is given.
    for (Row& r : rows) r.data.resize(size_t(data_size_));
  }
  // Writes the active buffer to rows. The base part runs first, so if it raises, rows is still
  // unchanged.
  void InternalPost() override {
    TDataSet::InternalPost();
    // An edited row keeps its place and its ID, so bookmarks to it stay valid.
    if (State() == dsEdit) {
      std::memcpy(rows[size_t(pos)].data.data(), ActiveBuffer(), size_t(data_size_));
      return;
    }
    Row r{next_id++, std::vector<uint8_t>(ActiveBuffer(), ActiveBuffer() + data_size_)};
    // A new row goes in before the current one and pos then names it: with IDs 1, 2, 3 and pos 1,
    // the new row takes index 1 and the old one moves to 2. With pos outside the rows it is
    // appended and pos is moved onto it.
    if (pos >= 0 && pos < int32_t(rows.size())) {
      rows.insert(rows.begin() + pos, r);
    } else {
      rows.push_back(r);
      pos = int32_t(rows.size()) - 1;
    }
  }
  // Finds the row by the ID carried in the buffer, not by an index, which may have shifted since
  // the buffer was filled.
  void InternalSetToRecord(TRecordBuffer b) override { InternalGotoBookmark(b + bm_); }
  bool IsCursorOpen() override { return open_; }

 public:
  int32_t RecordCount() override { return int32_t(rows.size()); }
  // Filling the buffers can leave pos on another row than the active one, so the cursor is brought
  // back first. The result counts from 1.
  int32_t RecNo() override {
    UpdateCursorPos();
    return pos + 1;
  }
  bool IsSequenced() override { return true; }
  // The size test comes first, so an empty bookmark is refused before 4 bytes are read from it.
  bool BookmarkValid(const TBookmark& b) override {
    if (b.size() != 4) return false;
    int32_t id;
    std::memcpy(&id, b.data(), 4);
    return IndexOfId(id) >= 0;
  }
  // Orders by the present place of the rows, not by ID, since a row inserted at the front has a
  // higher ID than those after it. A missing row counts as place -1, ahead of the existing ones.
  // Both bookmarks must hold at least 4 bytes.
  int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    int32_t ia, ib;
    std::memcpy(&ia, a.data(), 4);
    std::memcpy(&ib, b.data(), 4);
    int32_t pa = IndexOfId(ia), pb = IndexOfId(ib);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
  }

  // Chooses the buffer that field access works on in the present state. A null result means there
  // is no record to read, and GetFieldData then reports the field as null.
  TRecordBuffer RecordBuffer() {
    switch (State()) {
      case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit: case dsInsert: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      // old_ is empty until the first edit, so before that there is no old value to show.
      case dsOldValue: return State() == dsOldValue && !old_.empty() ? old_.data() : nullptr;
      default: return nullptr;
    }
  }
  // Gives the address of a field's flag byte; the value starts one byte later. Stored fields are
  // numbered from 1, so NAME in People, number 2, is at offsets_[1], byte 5. Calculated fields
  // have no such number and lie behind the stored ones at their own offset.
  uint8_t* Place(TRecordBuffer b, TField* f) {
    if (f->FieldNo() <= 0) return b + data_size_ + f->Offset();
    return b + offsets_[size_t(f->FieldNo() - 1)];
  }
  // Returns false for a null field and leaves the caller's buffer untouched. A null buffer asks
  // only whether there is a value.
  bool GetFieldData(TField* f, void* buffer) override {
    TRecordBuffer b = RecordBuffer();
    if (b == nullptr) return false;
    uint8_t* p = Place(b, f);
    if (p[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, p + 1, size_t(f->DataSize()));
    return true;
  }
  using TDataSet::GetFieldData;
  // Writes a value, or null when the buffer is null, into the record of the present state. The
  // calculating state is let through both checks because OnCalcFields handlers store their results
  // by this way too.
  void SetFieldData(TField* f, const void* buffer) override {
    if (State() != dsEdit && State() != dsInsert && State() != dsCalcFields)
      DatabaseError(dbmsg::NotEditing(), this);
    if (f->ReadOnly() && State() != dsCalcFields)
      DatabaseErrorFmt(dbmsg::FieldReadOnly(), {f->DisplayName()}, this);
    // Validation comes before anything is written, so a handler that raises leaves the earlier
    // value in place.
    f->Validate(buffer);
    uint8_t* p = Place(RecordBuffer(), f);
    p[0] = buffer != nullptr;
    if (buffer != nullptr)
      std::memcpy(p + 1, buffer, size_t(f->DataSize()));
    else
      std::memset(p + 1, 0, size_t(f->DataSize()));
    // Results of a calculation are stored without an event; only changes made in an edit or an
    // insert are announced.
    if (State() != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(f));
  }
  using TDataSet::SetFieldData;
  // Zeroing the flags makes the calculated fields null until a handler sets them; the stored part
  // is not touched.
  void ClearCalcFields(TRecordBuffer b) override {
    std::memset(b + data_size_, 0, size_t(CalcFieldsSize()));
  }

 private:
  // Start of each stored field in the record, indexed by field number less one.
  std::vector<int32_t> offsets_;
  std::vector<uint8_t> old_;
  // Set by InternalOpen: the length of the stored fields, the place of the bookmark, and the
  // length of the whole buffer.
  int32_t data_size_ = 0, bm_ = 0, buf_size_ = 0;
  bool open_ = false;
};

// Counts what a data link is told.
class TCountingLink : public TDataLink {
 public:
  // Public so that a test can zero them and count only what happens from then on.
  int active_changed = 0, dataset_changed = 0, scrolled = 0, record_changed = 0, editing = 0;
  int check_browse = 0;

 protected:
  void ActiveChanged() override { ++active_changed; }
  void DataSetChanged() override { ++dataset_changed; }
  void DataSetScrolled(int32_t) override { ++scrolled; }
  void RecordChanged(TField*) override { ++record_changed; }
  void EditingChanged() override { ++editing; }
  void CheckBrowseMode() override { ++check_browse; }
};

// An open dataset of the given number of rows, standing on the first. Row i has ID i, NAME "name"
// and i, CODE "fa" for odd i and "pd" for even, and AMOUNT 1.5 times i. Zero rows give an open,
// empty dataset.
std::unique_ptr<TArrayDataSet> People(int rows) {
  auto ds = std::make_unique<TArrayDataSet>();
  ds->FieldDefs().Add("ID", ftInteger);
  ds->FieldDefs().Add("NAME", ftString, 20);
  ds->FieldDefs().Add("CODE", ftString, 10);
  ds->FieldDefs().Add("AMOUNT", ftFloat);
  // Opening creates the fields from the definitions, so FieldByName can be used only after it.
  ds->Open();
  for (int i = 1; i <= rows; ++i) {
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(i);
    ds->FieldByName("NAME")->SetAsString("name" + std::to_string(i));
    ds->FieldByName("CODE")->SetAsString(i % 2 ? "fa" : "pd");
    ds->FieldByName("AMOUNT")->SetAsFloat(i * 1.5);
    ds->Post();
  }
  ds->First();
  return ds;
}

// Collects the IDs from first to last. It moves the dataset and leaves it on the last row at Eof,
// which callers have to allow for.
std::vector<int> Walk(TDataSet& ds) {
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
  return ids;
}

TEST(DataSet, NavigationVisitsEveryRowInBothDirections) {
  // The ring holds one record, fewer than the five rows, or more than them.
  for (int buffers : {1, 3, 7}) {
    auto ds = People(5);
    TDataSource src(nullptr);
    TCountingLink link;
    link.SetBufferCount(buffers);
    src.SetDataSet(ds.get());
    link.SetDataSource(&src);
    EXPECT_EQ(Walk(*ds), (std::vector<int>{1, 2, 3, 4, 5})) << buffers;
    std::vector<int> back;
    // Bof is set only when Prior finds no earlier row, so row 1 is still collected before the loop
    // ends.
    for (ds->Last(); !ds->Bof(); ds->Prior()) back.push_back(ds->FieldByName("ID")->AsInteger());
    EXPECT_EQ(back, (std::vector<int>{5, 4, 3, 2, 1})) << buffers;
    ds->First();
    EXPECT_TRUE(ds->Bof());
    // MoveBy returns the rows really moved. From row 1 it goes 3 to row 4, then asks for 10 but
    // has only 1 left, and then goes back 2 from row 5 to row 3.
    EXPECT_EQ(ds->MoveBy(3), 3);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(ds->MoveBy(10), 1);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->MoveBy(-2), -2);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    EXPECT_EQ(ds->RecNo(), 3);
    EXPECT_LE(link.ActiveRecord(), buffers - 1);
    link.SetDataSource(nullptr);
  }
}

// Random operations against a plain vector model, with rings of several sizes: the record
// shown, RecNo and a full walk must always agree with the model.
TEST(DataSet, RandomOperationsAgreeWithAModel) {
  for (int buffers : {1, 2, 5}) {
    auto ds = People(0);
    TDataSource src(nullptr);
    TCountingLink link;
    link.SetBufferCount(buffers);
    src.SetDataSet(ds.get());
    link.SetDataSource(&src);
    TField* id = ds->FieldByName("ID");
    std::vector<int> model;
    // cur is the index in the model where the dataset should stand, -1 while there are no rows.
    int cur = -1, next_id = 1;
    TBookmark mark;
    int mark_id = 0;
    // A fixed seed repeats the same operations in each run, so a failing step can be reached
    // again.
    uint32_t seed = 12345;
    auto rnd = [&](int n) {
      // Unsigned arithmetic wraps without harm, and the result is taken from the upper bits
      // because the low bits of such a generator repeat after a short period.
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    for (int step = 0; step < 1500; ++step) {
      int n = static_cast<int>(model.size());
      int op = rnd(11);
      std::string what = std::to_string(op);
      switch (op) {
        // Append has two of the eleven numbers and Insert one, against one for Delete, so the
        // model tends to grow.
        case 0: case 1:
          ds->Append();
          id->SetAsInteger(next_id);
          ds->Post();
          model.push_back(next_id++);
          cur = static_cast<int>(model.size()) - 1;
          break;
        case 2:
          ds->Insert();
          id->SetAsInteger(next_id);
          ds->Post();
          // The new row takes the place of the current one, so cur stays the same; only an empty
          // model has to move from -1 to 0.
          if (n == 0) cur = 0;
          model.insert(model.begin() + cur, next_id++);
          break;
        case 3:
          if (n == 0) break;
          ds->Delete();
          model.erase(model.begin() + cur);
          // Deleting the last row steps back to the one before it, and deleting the only one gives
          // -1 again.
          if (cur >= static_cast<int>(model.size())) cur = static_cast<int>(model.size()) - 1;
          break;
        case 4: ds->First(); if (n) cur = 0; break;
        case 5: ds->Last(); if (n) cur = n - 1; break;
        case 6: ds->Next(); if (n) cur = std::min(cur + 1, n - 1); break;
        case 7: ds->Prior(); if (n) cur = std::max(cur - 1, 0); break;
        case 8: {
          // Steps from -3 to 3, zero included; the model stops at its ends as MoveBy does.
          int d = rnd(7) - 3;
          ds->MoveBy(d);
          if (n) cur = std::clamp(cur + d, 0, n - 1);
          break;
        }
        case 9:
          if (n == 0) break;
          // Half of the time a new mark is set, otherwise the old one is visited. Its row may have
          // been deleted meanwhile, hence the BookmarkValid test.
          if (rnd(2) == 0) {
            mark = ds->GetBookmark();
            mark_id = model[static_cast<size_t>(cur)];
          } else if (!mark.empty() && ds->BookmarkValid(mark)) {
            ds->GotoBookmark(mark);
            // The marked ID is searched for again because inserts and deletes may have moved its
            // index since the mark was set.
            cur = static_cast<int>(std::find(model.begin(), model.end(), mark_id) - model.begin());
          }
          break;
        case 10:
          if (n == 0) break;
          {
            // The target is taken from the model, so Locate has to find it. The edit that follows
            // must change neither the order nor the current row.
            int target = model[static_cast<size_t>(rnd(n))];
            ASSERT_TRUE(ds->Locate("ID", Variant(target), {}));
            cur = static_cast<int>(std::find(model.begin(), model.end(), target) - model.begin());
            ds->Edit();
            ds->FieldByName("NAME")->SetAsString("e" + std::to_string(target));
            ds->Post();
          }
          break;
      }
      ASSERT_EQ(ds->IsEmpty(), model.empty()) << "step " << step << " op " << what;
      if (!model.empty()) {
        // Checked after each step, so a failure names the very operation that broke the agreement.
        ASSERT_EQ(id->AsInteger(), model[static_cast<size_t>(cur)])
            << "buffers " << buffers << " step " << step << " op " << what;
        ASSERT_EQ(ds->RecNo(), cur + 1) << "step " << step;
        ASSERT_GE(link.ActiveRecord(), 0);
        ASSERT_LT(link.ActiveRecord(), buffers);
        ASSERT_LE(link.RecordCount(), buffers);
      }
      if (step % 50 == 49) {
        ASSERT_EQ(Walk(*ds), model) << "step " << step;
        // Walk has left the dataset on its last row, so the model's position follows it there.
        if (!model.empty()) cur = static_cast<int>(model.size()) - 1;
      }
    }
    link.SetDataSource(nullptr);
  }
}

TEST(DataSet, EmptyDataSetIsBofAndEof) {
  auto ds = People(0);
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
  EXPECT_THROW(ds->Delete(), EDatabaseError);
  // Moving in an empty dataset is allowed and changes nothing, whereas Delete raises.
  ds->Next();
  EXPECT_TRUE(ds->Eof());
}

TEST(DataSet, AppendPostCancelAndAfterPostOncePerPost) {
  auto ds = People(3);
  int after_post = 0, before_post = 0, after_cancel = 0;
  // The handlers are set after People has posted its own rows, so the counts start from zero here.
  ds->AfterPost = [&](TDataSet*) { ++after_post; };
  ds->BeforePost = [&](TDataSet*) { ++before_post; };
  ds->AfterCancel = [&](TDataSet*) { ++after_cancel; };
  ds->Append();
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
  ds->FieldByName("ID")->SetAsInteger(10);
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(after_post, 1);
  EXPECT_EQ(before_post, 1);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(11);
  // Cancelling returns to the row that was current before Append, here the one with ID 10.
  ds->Cancel();
  EXPECT_EQ(after_cancel, 1);
  EXPECT_EQ(after_post, 1);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
  EXPECT_EQ(Walk(*ds), (std::vector<int>{1, 2, 3, 10}));
  // Moving away from an unmodified insert cancels it; a modified one is posted.
  ds->Append();
  // Nothing was set in the new record, so Next drops it and no row is added.
  ds->Next();
  EXPECT_EQ(Walk(*ds), (std::vector<int>{1, 2, 3, 10}));
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(12);
  // Here a field was set, so First posts the record before moving, which makes the second
  // AfterPost.
  ds->First();
  EXPECT_EQ(after_post, 2);
  EXPECT_EQ(Walk(*ds), (std::vector<int>{1, 2, 3, 10, 12}));
}

TEST(DataSet, InsertGoesBeforeTheCurrentRow) {
  auto ds = People(3);
  // Moves to row 2; the new row takes its place and stays current after Post.
  ds->Next();
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(99);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 99);
  EXPECT_EQ(Walk(*ds), (std::vector<int>{1, 99, 2, 3}));
}

TEST(DataSet, EditKeepsOldValueAndCancelRestores) {
  auto ds = People(3);
  ds->Next();
  TField* name = ds->FieldByName("NAME");
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  name->SetAsString("changed");
  // The old value comes from the copy made when the edit began, while AsString reads the active
  // buffer.
  EXPECT_EQ(VarToStr(name->OldValue()), "name2");
  EXPECT_EQ(name->AsString(), "changed");
  ds->Cancel();
  EXPECT_EQ(name->AsString(), "name2");
  ds->Edit();
  name->SetAsString("posted");
  ds->Post();
  ds->First();
  ds->Next();
  EXPECT_EQ(name->AsString(), "posted");
}

TEST(DataSet, DeleteMovesToTheFollowingRow) {
  auto ds = People(3);
  ds->Next();
  // Row 2 gives way to row 3. Deleting that one, now the last, falls back to row 1, and the third
  // delete empties the dataset.
  ds->Delete();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
  ds->Delete();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
}

TEST(DataSet, LocateAndLookup) {
  auto ds = People(6);
  ds->Last();
  // Both parts must match the same row: "name3" and "fa" are in row 3, and only the option lets
  // the capitals match. Without it the same search fails.
  EXPECT_TRUE(ds->Locate("NAME;CODE", VarArrayOf({"NAME3", "FA"}), {loCaseInsensitive}));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
  EXPECT_FALSE(ds->Locate("NAME;CODE", VarArrayOf({"NAME3", "FA"}), {}));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3) << "a failed locate stays";
  EXPECT_TRUE(ds->Locate("NAME", Variant("name5"), {loPartialKey}) );
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 5);
  EXPECT_TRUE(ds->Locate("ID", Variant(2), {}));
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "name2");
  // Several result fields come back as an array in the order they were named; row 4 is even, so
  // its CODE is "pd".
  Variant v = ds->Lookup("ID", Variant(4), "NAME;CODE");
  EXPECT_EQ(VarToStr(v.GetElement({0})), "name4");
  EXPECT_EQ(VarToStr(v.GetElement({1})), "pd");
  // No match gives a null variant, while an unknown field name in a search raises.
  EXPECT_TRUE(VarIsNull(ds->Lookup("ID", Variant(40), "NAME")));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2) << "lookup does not move";
  EXPECT_THROW(ds->Locate("NOPE", Variant(1), {}), EDatabaseError);
}

TEST(DataSet, BookmarksSurviveInsertsElsewhere) {
  auto ds = People(5);
  ds->MoveBy(2);
  TBookmark mark = ds->GetBookmark();
  ds->First();
  // The insert at the front moves the marked row from index 2 to 3. The bookmark holds the row's
  // ID, so it still leads there.
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(100);
  ds->Post();
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(101);
  ds->Post();
  ASSERT_TRUE(ds->BookmarkValid(mark));
  ds->GotoBookmark(mark);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
  TBookmark last = ds->GetBookmark();
  ds->First();
  // The first row has the higher internal ID, 6 against 3, yet must compare as less, because the
  // order is that of the rows.
  EXPECT_LT(ds->CompareBookmarks(ds->GetBookmark(), last), 0);
  ds->Locate("ID", Variant(3), {});
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(mark));
}

TEST(DataSet, DisableControlsSuppressesLinkEvents) {
  auto ds = People(5);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  TCountingLink link;
  link.SetDataSource(&src);
  EXPECT_TRUE(link.Active());
  int data_changes = 0;
  src.OnDataChange = [&](TObject*, TField*) { ++data_changes; };
  ds->Next();
  EXPECT_GT(link.scrolled + link.dataset_changed, 0);
  // Clears what the move above has counted, so the checks that follow see only the disabled part.
  link.scrolled = link.dataset_changed = 0;
  data_changes = 0;
  ds->DisableControls();
  // The calls nest: the first EnableControls must stay silent, and only the second, matching one
  // tells the link, once for all the changes made in between.
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  Walk(*ds);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("x");
  ds->Post();
  EXPECT_EQ(link.scrolled + link.dataset_changed + link.record_changed, 0);
  EXPECT_EQ(data_changes, 0);
  ds->EnableControls();
  EXPECT_EQ(link.dataset_changed, 0);
  ds->EnableControls();
  EXPECT_EQ(link.dataset_changed, 1);
  EXPECT_EQ(data_changes, 1);
  // Editing state reaches the link.
  ds->Edit();
  EXPECT_TRUE(link.Editing());
  ds->Cancel();
  EXPECT_FALSE(link.Editing());
  ds->Close();
  EXPECT_FALSE(link.Active());
}

TEST(DataSet, AFieldChangeReachesTheSourcesOfTheMoment) {
  // Sources attached while a change is being told hear the next change, not that one;
  // a source detached while it is being told has the others told all the same.
  struct Case {
    const char* what;
    int sources;        // attached before the change
    // Together with first_leaves this makes the list of sources change while it is being told of a
    // field.
    bool first_adds;    // the first source's handler attaches one more
    bool first_leaves;  // the first source's handler detaches its own source
    std::vector<std::string> heard_first, heard_second;
  };
  const std::vector<Case> cases = {
      {"one", 1, false, false, {"s0:NAME"}, {"s0:CODE"}},
      {"one adds", 1, true, false, {"s0:NAME"}, {"s0:CODE", "s1:CODE"}},
      {"one leaves", 1, false, true, {"s0:NAME"}, {}},
      {"two", 2, false, false, {"s0:NAME", "s1:NAME"}, {"s0:CODE", "s1:CODE"}},
      {"two, first leaves", 2, false, true, {"s0:NAME", "s1:NAME"}, {"s1:CODE"}},
      {"two, first adds", 2, true, false, {"s0:NAME", "s1:NAME"}, {"s0:CODE", "s1:CODE", "s2:CODE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ds = People(2);
    std::vector<std::unique_ptr<TDataSource>> sources;
    std::vector<std::string> heard;
    std::function<void()> add;
    // Held in a std::function declared beforehand, so that a handler made inside it can call it
    // again.
    add = [&] {
      auto src = std::make_unique<TDataSource>(nullptr);
      const std::string name = "s" + std::to_string(sources.size());
      // The plain pointer stays good after the source is moved into the vector, since only its
      // owner changes hands.
      TDataSource* self = src.get();
      src->OnDataChange = [&, name, self](TObject*, TField* f) {
        // A null field stands for a change of the whole record, as on attaching. Leaving here also
        // keeps sources[0] from being read while the vector is still empty.
        if (f == nullptr) return;
        heard.push_back(name + ":" + std::string(f->FieldName()));
        if (self != sources[0].get()) return;
        // The size equals the starting count only until one source has been added, so the handler
        // adds just one.
        if (c.first_adds && sources.size() == static_cast<size_t>(c.sources)) add();
        if (c.first_leaves) self->SetDataSet(nullptr);
      };
      src->SetDataSet(ds.get());
      sources.push_back(std::move(src));
    };
    for (int i = 0; i < c.sources; ++i) add();
    ds->Edit();
    // Drops whatever was heard while attaching and entering the edit.
    heard.clear();
    ds->FieldByName("NAME")->SetAsString("x");
    EXPECT_EQ(heard, c.heard_first);
    heard.clear();
    ds->FieldByName("CODE")->SetAsString("y");
    EXPECT_EQ(heard, c.heard_second);
    ds->Cancel();
  }
}

TEST(DataSet, StateErrors) {
  auto ds = People(2);
  TField* id = ds->FieldByName("ID");
  try {
    id->SetAsInteger(5);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), CZ("Dataset není v editovacím nebo vkládacím módu"));
  }
  EXPECT_THROW(ds->Post(), EDatabaseError);
  // Made read-only before Edit, so that the edit state passes the first check of SetFieldData and
  // the second one raises.
  id->SetReadOnly(true);
  ds->Edit();
  try {
    id->SetAsInteger(5);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), CZ("Pole 'ID' nelze modifikovat"));
  }
  ds->Cancel();
  id->SetReadOnly(false);
  ds->FieldByName("NAME")->SetRequired(true);
  ds->Append();
  // NAME is still null in the new record. The failed Post leaves the insert open, so it has to be
  // cancelled.
  EXPECT_THROW(ds->Post(), EDatabaseError);
  ds->Cancel();
  // OnPostError may turn the failure into a silent abort.
  ds->OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& a) { a = daAbort; };
  ds->Append();
  // The handler's daAbort replaces the database error with EAbort.
  EXPECT_THROW(ds->Post(), EAbort);
  ds->Cancel();
  EXPECT_THROW(ds->FieldByName("MISSING"), EDatabaseError);
  // Once the dataset has a name, its error messages begin with it.
  ds->SetName("Tbl");
  try {
    ds->FieldByName("MISSING");
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), CZ("Tbl: Pole 'MISSING' nenalezeno"));
  }
  ds->Close();
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_THROW(ds->First(), EDatabaseError);
}

TEST(DataSet, CalculatedFieldsFollowTheRecord) {
  auto ds = std::make_unique<TArrayDataSet>();
  ds->FieldDefs().Add("ID", ftInteger);
  // Fields made before opening switch the default ones off, so opening creates none of its own and
  // closing does not destroy these.
  auto* id = new TIntegerField(ds.get());
  id->SetFieldName("ID");
  id->SetDataSet(ds.get());
  auto* twice = new TIntegerField(ds.get());
  twice->SetFieldName("TWICE");
  // A calculated field has no definition and so no stored bytes; its value lives in the area
  // behind the stored fields.
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(ds.get());
  ds->OnCalcFields = [&](TDataSet*) { twice->SetAsInteger(id->AsInteger() * 2); };
  ds->Open();
  EXPECT_FALSE(ds->DefaultFields());
  for (int i = 1; i <= 3; ++i) {
    ds->Append();
    id->SetAsInteger(i);
    ds->Post();
  }
  std::vector<int> got;
  for (ds->First(); !ds->Eof(); ds->Next()) got.push_back(twice->AsInteger());
  EXPECT_EQ(got, (std::vector<int>{2, 4, 6}));
  ds->Edit();
  // The new result is there at once, before any Post: 7 gives 14.
  id->SetAsInteger(7);
  EXPECT_EQ(twice->AsInteger(), 14) << "recalculated when a data field changes";
  ds->Cancel();
}

TEST(DataSet, DefaultFieldsAreMadeAndFreedWithTheCursor) {
  auto ds = People(1);
  EXPECT_TRUE(ds->DefaultFields());
  EXPECT_EQ(ds->FieldCount(), 4);
  // Field names are found without regard to case.
  EXPECT_EQ(ds->FieldByName("name")->DataType(), ftString);
  EXPECT_EQ(ds->FieldByName("NAME")->Size(), 20);
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Field values

class FieldValues : public ::testing::Test {
 protected:
  // One field of each kind under test, left in an insert so that values can be set. Each test gets
  // a fixture of its own, so nothing carries over.
  void SetUp() override {
    ds.FieldDefs().Add("S", ftString, 5);
    ds.FieldDefs().Add("I", ftInteger);
    ds.FieldDefs().Add("SI", ftSmallint);
    ds.FieldDefs().Add("W", ftWord);
    ds.FieldDefs().Add("L", ftLargeint);
    ds.FieldDefs().Add("F", ftFloat);
    ds.FieldDefs().Add("C", ftCurrency);
    ds.FieldDefs().Add("B", ftBoolean);
    ds.FieldDefs().Add("D", ftDate);
    ds.FieldDefs().Add("T", ftTime);
    ds.FieldDefs().Add("DT", ftDateTime);
    // For this type the size is the number of decimals.
    ds.FieldDefs().Add("N", ftBCD, 4);
    ds.FieldDefs().Add("LS", ftString, 60);
    ds.Open();
    ds.Append();
  }
  // The record is dropped, so the rows stay empty throughout.
  void TearDown() override { ds.Cancel(); }
  TField* F(const char* name) { return ds.FieldByName(name); }
  TArrayDataSet ds;
};

TEST_F(FieldValues, TextRoundTrips) {
  struct Case {
    const char* field;
    const char* in;
    const char* out;
  };
  // The texts use a decimal comma and day.month.year. A text too long for its field is cut without
  // an error, "abcdefg" to 5 characters, and a date-time without a time shows the day alone.
  const Case cases[] = {
      {"S", "abcdefg", "abcde"},    {"I", "-12", "-12"},        {"SI", "32767", "32767"},
      {"W", "65535", "65535"},      {"L", "9000000000", "9000000000"},
      {"F", "1,5", "1,5"},          {"B", "t", "True"},         {"B", "False", "False"},
      {"D", "24.12.2008", "24.12.2008"}, {"T", "8:05:03", "08:05:03"},
      {"DT", "1.2.2008 13:45:00", "01.02.2008 13:45:00"},      {"DT", "1.2.2008", "01.02.2008"},
      {"N", "123,4567", "123,4567"},
      {"LS", "a text longer than a short one kept in place", "a text longer than a short one kept in place"},
  };
  for (const Case& c : cases) {
    F(c.field)->SetAsString(c.in);
    EXPECT_EQ(F(c.field)->AsString(), c.out) << c.field << " " << c.in;
    F(c.field)->Clear();
    EXPECT_TRUE(F(c.field)->IsNull()) << c.field;
    if (std::string(c.field) != "S" && std::string(c.field) != "LS") {
      F(c.field)->SetAsString(c.in);
      F(c.field)->SetAsString("");
      EXPECT_TRUE(F(c.field)->IsNull()) << "an empty text clears " << c.field;
    }
    // The same text held by a variant, narrow or wide, gives the same value.
    for (const Variant& v : {Variant(c.in), Variant(ToWide(c.in))}) {
      // Cleared first, so that the value left by the previous round cannot pass for the new one.
      F(c.field)->Clear();
      F(c.field)->SetAsVariant(v);
      EXPECT_EQ(F(c.field)->AsString(), c.out) << c.field << " " << c.in << " " << VarType(v);
    }
    if (std::string(c.field) == "S" || std::string(c.field) == "LS") {
      EXPECT_EQ(F(c.field)->AsVariant().AsString(), c.out) << c.field;
    }
    if (std::string(c.field) != "S" && std::string(c.field) != "LS") {
      F(c.field)->SetAsVariant(Variant(""));
      EXPECT_TRUE(F(c.field)->IsNull()) << "an empty text clears " << c.field;
    }
  }
}

// A ";"-separated list of names: blanks around a name dropped, empty names skipped, the
// fields found in order; an unknown name raises after the fields before it were listed.
TEST_F(FieldValues, FieldListsFromNames) {
  struct Case {
    const char* names;
    std::vector<std::string> split;
  };
  // The split keeps the case as written, so " s " gives "s", and the field S is then found by it
  // all the same.
  const Case cases[] = {
      {"S", {"S"}},
      {" s ; ;I;;\tdt  ", {"s", "I", "dt"}},
      {"", {}},
      {";", {}},
      {" ; \n", {}},
      {"LS;N;", {"LS", "N"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> split;
    for (const AnsiString& n : SplitFieldNames(c.names)) split.push_back(n);
    EXPECT_EQ(split, c.split) << c.names;
    std::vector<TField*> list;
    ds.GetFieldList(list, c.names);
    ASSERT_EQ(list.size(), c.split.size()) << c.names;
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], F(c.split[i].c_str())) << c.names;
  }
  std::vector<TField*> list;
  EXPECT_THROW(ds.GetFieldList(list, "I; nope ;S"), EDatabaseError);
  EXPECT_EQ(list, std::vector<TField*>{F("I")});
}

TEST_F(FieldValues, BadValuesRaise) {
  struct Case {
    const char* field;
    const char* in;
  };
  // Besides plain nonsense there are values just of the wrong range or form: 40000 exceeds a
  // signed 16-bit number, -1 is below an unsigned one, "1.5.5" is no number, and February has no
  // 31st.
  const Case cases[] = {{"I", "x"}, {"SI", "40000"}, {"W", "-1"}, {"F", "1.5.5"},
                        {"B", "maybe"}, {"D", "31.02.2008"}, {"N", "abc"}};
  for (const Case& c : cases) {
    EXPECT_THROW(F(c.field)->SetAsString(c.in), Exception) << c.field << " " << c.in;
    // A refused text must leave the field as it was, which in this fresh record is null.
    EXPECT_TRUE(F(c.field)->IsNull()) << c.field;
  }
  EXPECT_THROW(F("B")->AsDateTime(), EDatabaseError);
}

TEST_F(FieldValues, NumbersDatesAndVariants) {
  F("I")->SetAsFloat(2.5);
  EXPECT_EQ(F("I")->AsInteger(), 2) << "halves round to even";
  F("F")->SetAsVariant(Variant("2,25"));
  EXPECT_DOUBLE_EQ(F("F")->AsFloat(), 2.25);
  // The raw value counts ten-thousandths, so 12345 is 1.2345 and -98765432 below is -9876,5432.
  F("C")->SetAsCurrency(Currency::FromRaw(12345));
  EXPECT_EQ(F("C")->AsCurrency().Raw(), 12345);
  F("N")->SetAsCurrency(Currency::FromRaw(-98765432));
  EXPECT_EQ(F("N")->AsCurrency().Raw(), -98765432);
  EXPECT_EQ(F("N")->AsString(), "-9876,5432");
  TDateTime d = EncodeDate(1858, 11, 17);
  // Day numbers before 30.12.1899 are negative, and the fraction is read without the sign. This
  // day is -15018, so -15018.75 is 18:00 on the same day; rounding down would give the day before.
  F("D")->SetAsDateTime(d - 0.75);  // before 1899 the fraction is the time: 18:00
  EXPECT_DOUBLE_EQ(F("D")->AsDateTime(), d) << "a date field keeps the day only";
  EXPECT_EQ(F("D")->DisplayText(), "17.11.1858");
  TDateTime t = EncodeTime(8, 5, 3, 120);
  // The 120 milliseconds must survive: the tolerance of 1e-9 of a day is under a tenth of a
  // millisecond.
  F("T")->SetAsDateTime(t);
  EXPECT_NEAR(F("T")->AsDateTime(), t, 1e-9);
  // 29.12.1899 is day -1, so this is -1.25, and the quarter is 06:00 of that day.
  TDateTime before = EncodeDate(1899, 12, 29) - 0.25;  // 29.12.1899 06:00
  F("DT")->SetAsDateTime(before);
  EXPECT_NEAR(F("DT")->AsDateTime(), before, 1e-9);
  EXPECT_EQ(F("DT")->AsString(), "29.12.1899 06:00:00");
  F("L")->SetAsVariant(Variant(static_cast<long long>(-5000000000LL)));
  EXPECT_EQ(F("L")->AsLargeInt(), -5000000000LL);
  // The value does not fit 32 bits, so reading it as an integer raises instead of cutting it off.
  EXPECT_THROW(F("L")->AsInteger(), EDatabaseError);
  F("B")->SetAsBoolean(true);
  EXPECT_TRUE(F("B")->AsVariant().AsBoolean());
  F("I")->Clear();
  EXPECT_TRUE(VarIsNull(F("I")->AsVariant()));
  // A null field reads as 0, so IsNull or the variant is needed to tell it from a stored zero.
  EXPECT_EQ(F("I")->AsInteger(), 0);
}

// A field tells whether it is a numeric or a date-time field as a cast of its class does.
TEST_F(FieldValues, EveryFieldTellsItsNumericAndDateTimeKindAsItsClassIs) {
  ds.Cancel();
  for (TField* f : ds.FieldList()) {
    // Compares pointers, so a field of another class must give null, just as the cast does.
    EXPECT_EQ(f->AsNumericField(), dynamic_cast<TNumericField*>(f)) << f->FieldName();
    EXPECT_EQ(f->AsDateTimeField(), dynamic_cast<TDateTimeField*>(f)) << f->FieldName();
  }
  // Restores the insert that SetUp leaves and TearDown cancels.
  ds.Append();
}

TEST_F(FieldValues, ValidateSeesThePendingValue) {
  int32_t seen = 0;
  F("I")->OnValidate = [&](TField* f) {
    // Inside the handler the field reads as the value about to be stored, not the one in the
    // record.
    seen = f->AsInteger();
    if (seen < 0) throw EDatabaseError("negative");
  };
  F("I")->SetAsInteger(5);
  F("I")->SetAsInteger(7);
  EXPECT_EQ(seen, 7);
  // The handler raises before SetFieldData copies anything, so the 7 set earlier remains.
  EXPECT_THROW(F("I")->SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(F("I")->AsInteger(), 7) << "a rejected value is not stored";
}

TEST(Bcd, CurrencyRoundTrips) {
  // Includes both ends of the range; the lowest value is the awkward one, as its absolute value
  // does not fit an int64_t.
  for (int64_t raw : {int64_t(0), int64_t(1), int64_t(-1), int64_t(12345678),
                      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    TBcd bcd = CurrToBCD(Currency::FromRaw(raw));
    EXPECT_EQ(BCDToCurr(bcd).Raw(), raw);
  }
  TBcd two = CurrToBCD(Currency::FromRaw(12355), 32, 2);  // 1.2355 -> 1.24
  EXPECT_EQ(BCDToCurr(two).Raw(), 12400);
  TBcd bad;
  // Thirty digits beginning with 99 are far beyond what Currency can hold.
  bad.Precision = 30;
  bad.Fraction[0] = 0x99;
  EXPECT_THROW(BCDToCurr(bad), EOverflow);
}

// ---------------------------------------------------------------------------------------------
// Parameters, sources, links

TEST(Params, ValuesTypesAndNames) {
  TParams params;
  // The type is left unknown and is taken from the first value set: an integer for 15, a string
  // for "FA".
  TParam* id = params.CreateParam(ftUnknown, "ID", ptInput);
  TParam* st = params.CreateParam(ftUnknown, "ST", ptInput);
  EXPECT_FALSE(id->Bound());
  id->SetValue(Variant(15));
  EXPECT_TRUE(id->Bound());
  EXPECT_EQ(id->DataType(), ftInteger);
  st->SetAsString("FA");
  EXPECT_EQ(st->DataType(), ftString);
  EXPECT_EQ(params.ParamByName("st")->AsString(), "FA");
  EXPECT_THROW(params.ParamByName("NOPE"), EDatabaseError);
  // Moving ST to the front pushes ID from index 0 to 1.
  st->SetIndex(0);
  EXPECT_EQ(params.Items(0), st);
  EXPECT_EQ(id->Index(), 1);
  // Changing the type converts the value already held, so 15 becomes the text "15", and the copy
  // below can still read it as a number.
  id->SetDataType(ftString);
  EXPECT_EQ(id->AsString(), "15");
  TParams copy;
  copy.Assign(params);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.ParamByName("ID")->AsInteger(), 15);
  id->Clear();
  EXPECT_TRUE(id->IsNull());
  copy.AssignValues(params);
  EXPECT_TRUE(copy.ParamByName("ID")->IsNull());
}

// Lets a test name the source that this dataset follows as a detail, which is what the check for
// circular links asks for.
class TDetailDataSet : public TArrayDataSet {
 public:
  TDataSource* master = nullptr;
  TDataSource* GetDataSource() const override { return master; }
};

TEST(DataSource, CircularLinksAreRefused) {
  TDetailDataSet a, b;
  TDataSource sa(nullptr), sb(nullptr);
  sa.SetDataSet(&a);
  b.master = &sa;  // b follows a
  a.master = &sb;  // a follows sb
  try {
    // This would close the ring: b follows a through sa, and a would follow b through sb.
    sb.SetDataSet(&b);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), CZ("Kruhové datalinky nejsou povoleny"));
  }
  // The sources are destroyed before the datasets, being declared after them, so the datasets must
  // not keep pointers to them.
  a.master = b.master = nullptr;
}

TEST(MasterDataLink, FollowsTheMasterRecord) {
  auto master = People(3);
  auto detail = People(1);
  TDataSource src(nullptr);
  src.SetDataSet(master.get());
  TMasterDataLink link(detail.get());
  int changes = 0, disables = 0;
  link.OnMasterChange = [&](TObject*) { ++changes; };
  link.OnMasterDisable = [&](TObject*) { ++disables; };
  link.SetFieldNames("ID");
  link.SetDataSource(&src);
  ASSERT_EQ(link.Fields().size(), 1u);
  // Attaching may itself have raised changes, so only the growth caused by the move is checked.
  int before = changes;
  master->Next();
  EXPECT_GT(changes, before);
  master->Close();
  EXPECT_GT(disables, 0);
  EXPECT_EQ(link.GetDetailDataSet(), detail.get());
}

TEST(DataSet, DestroyingALinkedDataSetDetachesItsSources) {
  // The source and the link are declared outside the block so that they outlive the dataset.
  TDataSource src(nullptr);
  TCountingLink link;
  {
    auto ds = People(2);
    src.SetDataSet(ds.get());
    link.SetDataSource(&src);
    EXPECT_TRUE(link.Active());
    ds->Close();
  }
  // The source must have let go of the destroyed dataset instead of keeping a dangling pointer.
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

}  // namespace
}  // namespace pelvar
