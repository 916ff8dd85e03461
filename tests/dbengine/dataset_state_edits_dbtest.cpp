// The buffered dataset and the cursor in the states a user leaves them in (ordered from a
// position, filtered, standing on a later row, read to the end, searching for NULL) met
// with the operation that follows, against real Firebird 3 (embedded): every row the
// server holds is shown, in the server's order, and the operation lands where it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "platform/oslayer.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace dataset_state_edits_dbtest {

class DatasetStateEditsDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("state_edits.fdb",
        // Values at and beyond the ends of every type's range, NULLs and empty texts.
        "create table P (ID integer not null primary key, D date, TS timestamp, S varchar(10),\n"
        "  C char(4), N integer, TM time, B boolean);\n"
        "insert into P values (1, '1500-01-01', '1500-01-01 10:00', 'Čáp', 'Ř', null, '10:00', true);\n"
        "insert into P values (2, '2300-01-01', '2300-01-01 10:00', '', '', 5, '11:00', false);\n"
        "insert into P values (3, null, null, null, null, 1, null, null);\n"
        "insert into P values (4, '2000-01-01', '2000-01-01 10:00', 'abc', 'abc', 3, '12:00', true);\n"
        "insert into P values (5, '1900-01-01', '1900-01-01 10:00', 'Žába', 'Ž', 2, '13:00', false);\n"
        // Many rows, then an empty text and a NULL that a fresh dataset has not read yet.
        "create table L (ID integer not null primary key, S varchar(10));\n"
        "commit;\n"
        "set term ^;\n"
        "execute block as declare i integer = 1; begin\n"
        "  while (i <= 1000) do begin insert into L values (:i, 'x'); i = i + 1; end\n"
        "end^\n"
        "set term ;^\n"
        "insert into L values (2001, '');\n"
        "insert into L values (2002, null);\n"
        "insert into L values (2003, '');\n"
        "insert into L values (2004, null);\n"
        // The states matrix: a master of two groups and its detail rows; names with a
        // NULL, an empty one and texts above 'z' for the orderings by NAME, N for the
        // record filter (N < 50).
        "create table WM (ID integer not null primary key, NAME varchar(10));\n"
        "create table W (ID integer not null primary key, GRP integer, NAME varchar(10), N integer);\n"
        "commit;\n"
        "insert into WM values (1, 'g1');\n"
        "insert into WM values (2, 'g2');\n"
        "insert into W values (1, 1, 'Adam', 10);\n"
        "insert into W values (2, 2, 'Bára', 20);\n"
        "insert into W values (3, 1, null, 30);\n"
        "insert into W values (4, 1, 'Čeněk', 60);\n"
        "insert into W values (5, 2, 'Žofie', 40);\n"
        "insert into W values (6, 1, 'Eva', 50);\n"
        "insert into W values (7, 1, 'Zdeněk', 5);\n"
        "insert into W values (8, 1, '', 15);\n"
        "insert into W values (9, 2, 'Oto', 70);\n"
        "commit;\n");
  }

  TIB_BDataset* Buffered(const std::string& sql, const char* key = "P.ID") {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(CZ(sql));
    TIB_StringList links;
    links.SetText(key);
    d->SetKeyLinks(&links);
    return d;
  }
  static void SetOrdering(TIB_BDataset* d, const std::string& column, int32_t item_no) {
    TIB_StringList items, links;
    items.SetText(CZ("BY=ORDER BY " + column + ";ORDER BY " + column + " DESC"));
    links.SetText(CZ(column + "=ITEM=1;POS"));
    d->SetOrderingItems(&items);
    d->SetOrderingLinks(&links);
    d->SetOrderingItemNo(item_no);
  }

  // The IDs in the server's order of the statement.
  std::vector<int> ServerIds(const std::string& sql) {
    TIB_Cursor c(nullptr);
    c.SetIB_Connection(conn_);
    c.SetIB_Transaction(tr_);
    c.SQL()->SetText(CZ(sql));
    std::vector<int> ids;
    c.First();
    while (!c.GetEof()) {
      ids.push_back(c.Fields()->GetColumn(0)->GetAsInteger());
      c.Next();
    }
    c.Close();
    c.SetIB_Transaction(nullptr);
    return ids;
  }
  // The IDs shown: from the current row backwards to the start, then forwards to the end.
  static std::vector<int> ShownAround(TIB_Dataset* d) {
    std::vector<int> before;
    const int32_t here = d->RowNum();
    if (!d->GetEof()) {
      while (!d->GetBof()) {
        before.push_back(d->FieldByName("ID")->GetAsInteger());
        d->Prior();
      }
    }
    std::reverse(before.begin(), before.end());
    d->SetRowNum(here);
    if (!d->GetEof()) d->Next();
    while (!d->GetEof()) {
      before.push_back(d->FieldByName("ID")->GetAsInteger());
      d->Next();
    }
    return before;
  }

  static std::string ErrorOf(const std::function<void()>& Action) {
    try {
      Action();
    } catch (const Exception& e) {
      return AnsiToUtf8(e.Message());
    }
    return "<no error>";
  }
};

// A position ordering shows every row the plain ORDER BY shows, in its order, whether
// read from the start, from the end or from a position in the middle; the count is the
// table's. NULLs, dates beyond 1541 and 2258, texts above 'z' and empty texts included.
TEST_F(DatasetStateEditsDb, APositionOrderingShowsEveryRowInTheServersOrder) {
  struct Case {
    const char* column;
    const char* position;  // a value in the middle of the order
  };
  for (const Case& c : {Case{"D", "1.1.2000"}, Case{"TS", "1.1.2000 10:00"}, Case{"S", "abc"},
                        Case{"C", "abc"}, Case{"N", "3"}}) {
    for (const int32_t item : {1, -1}) {
      SCOPED_TRACE(std::string(c.column) + (item > 0 ? " ascending" : " descending"));
      const std::string order = std::string(c.column) + (item > 0 ? "" : " DESC");
      const std::vector<int> want = ServerIds("select ID from P order by " + order);
      ASSERT_EQ(want.size(), 5u);
      auto* d = Buffered(std::string("select ID, ") + c.column + " from P");
      SetOrdering(d, c.column, item);
      d->Prepare();
      ASSERT_TRUE(d->OrderingRange());
      ASSERT_EQ(ErrorOf([&] { d->Open(); }), "<no error>");
      EXPECT_EQ(d->RecordCount(), 5);
      EXPECT_EQ(ShownAround(d), want) << "from the start";
      d->Last();
      EXPECT_EQ(d->RecordCount(), 5);
      EXPECT_EQ(ShownAround(d), want) << "from the end";
      ASSERT_EQ(ErrorOf([&] { d->SetOrderingPosition(c.position); }), "<no error>");
      EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 4);
      EXPECT_EQ(d->RecordCount(), 5);
      EXPECT_EQ(ShownAround(d), want) << "from the position";
      delete d;
    }
  }
}

// A column type without an order of its own for positions is refused with the message
// that names the type.
TEST_F(DatasetStateEditsDb, APositionOrderingOnATimeOrBooleanColumnIsRefusedByName) {
  for (const char* column : {"TM", "B"}) {
    SCOPED_TRACE(column);
    auto* d = Buffered(std::string("select ID, ") + column + " from P");
    SetOrdering(d, column, 1);
    d->Prepare();
    const std::string type = std::string(column) == "TM" ? "560" : "32764";
    EXPECT_EQ(ErrorOf([&] { d->Open(); }), "Nepodporovaný typ sloupce: " + type);
    delete d;
  }
}

// A position the column cannot take is refused and leaves the dataset open where it
// stood, on its old position; a good one afterwards is taken.
TEST_F(DatasetStateEditsDb, APositionTheColumnCannotTakeLeavesTheDatasetOpen) {
  auto* d = Buffered("select ID, N from P");
  SetOrdering(d, "N", 1);
  d->Prepare();
  d->SetOrderingPosition("2");
  d->Open();
  ASSERT_EQ(d->FieldByName("ID")->GetAsInteger(), 5);
  EXPECT_EQ(ErrorOf([&] { d->SetOrderingPosition("abc"); }), "'abc' is not a valid integer value");
  ASSERT_TRUE(d->Active());
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 5);
  EXPECT_EQ(ShownAround(d), (std::vector<int>{1, 3, 5, 4, 2}));
  d->SetOrderingPosition("3");
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 4);
}

// Locating NULL finds the first NULL, and locating an empty text the first empty text,
// whether the rows were read already (the buffer is searched) or not (the server is).
TEST_F(DatasetStateEditsDb, LocatingNullOrAnEmptyTextFindsTheSameRowReadOrNot) {
  struct Case {
    Variant value;
    int found;
  };
  for (const bool read : {false, true}) {
    for (const Case& c : {Case{Null(), 2002}, Case{Variant(AnsiString()), 2001}}) {
      SCOPED_TRACE(std::string(read ? "read, " : "not read, ") + (c.found == 2002 ? "NULL" : "''"));
      auto* d = Buffered("select ID, S from L order by ID", "L.ID");
      d->Open();
      if (read) d->FetchAll();
      d->SetRowNum(1);
      EXPECT_TRUE(d->LocateRecord("S", c.value, 0, true, false));
      EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), c.found);
      delete d;
    }
  }
}

// The record filter switched on while the dataset stands on a later row: Append puts the
// new row after the last row shown, and there it stays once posted.
TEST_F(DatasetStateEditsDb, AppendWithTheRecordFilterOnPutsTheRowLast) {
  for (const bool before_open : {false, true}) {
    SCOPED_TRACE(before_open ? "filter set before opening" : "filter switched on later");
    auto* d = Buffered("select ID, N from P order by ID");
    d->SetRequestLive(true);
    auto not_two = [](TIB_Row* Row, bool& Accept) { Accept = Row->ColumnByName("ID")->GetAsInteger() != 2; };
    if (before_open) {
      d->SetOnFilterRecord(not_two);
      d->SetFiltered(true);
    }
    d->Open();
    d->SetRowNum(3);
    if (!before_open) {
      d->SetOnFilterRecord(not_two);
      d->SetFiltered(true);
    }
    d->Append();
    d->FieldByName("ID")->SetAsInteger(10 + before_open);
    d->Post();
    EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 10 + before_open);
    // The first case's row is there in the second (the same transaction).
    std::vector<int> want{1, 3, 4, 5, 10};
    if (before_open) want.push_back(11);
    EXPECT_EQ(ShownAround(d), want);
    delete d;
  }
}

// Cached changes undone under the record filter: a row that its change took out of view
// comes back, and a row that its change brought into view leaves it, whether the whole
// cache is cancelled or the one row reverted. The server never sees the changes.
TEST_F(DatasetStateEditsDb, UndoingCachedChangesRefiltersTheRows) {
  struct Case {
    const char* name;
    int id;           // the row changed
    int value;        // its new N
    bool filter_first;  // the filter is on before the change
    bool whole;       // CancelUpdates, else RevertRecord
    std::vector<int> changed, undone;
  };
  // Shown: N is null or below 4 (row 2 holds 5).
  const std::vector<int> plain{1, 3, 4, 5};
  const Case cases[] = {
      {"left the view, cancelled", 3, 9, true, true, {1, 4, 5}, plain},
      {"came into view, cancelled", 2, 1, false, true, {1, 2, 3, 4, 5}, plain},
      {"came into view, reverted", 2, 1, false, false, {1, 2, 3, 4, 5}, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* d = Buffered("select ID, N from P order by ID");
    d->SetRequestLive(true);
    d->SetCachedUpdates(true);
    d->SetOnFilterRecord([](TIB_Row* Row, bool& Accept) {
      TIB_Column* n = Row->ColumnByName("N");
      Accept = n->GetIsNull() || n->GetAsInteger() < 4;
    });
    if (c.filter_first) d->SetFiltered(true);
    d->Open();
    ASSERT_TRUE(d->LocateRecord("ID", Variant(c.id), 0, true, false));
    d->Edit();
    d->FieldByName("N")->SetAsInteger(c.value);
    d->Post();
    if (!c.filter_first) d->SetFiltered(true);
    d->SetRowNum(1);
    EXPECT_EQ(ShownAround(d), c.changed);
    if (c.whole) {
      d->CancelUpdates();
    } else {
      ASSERT_TRUE(d->LocateRecord("ID", Variant(c.id), 0, true, false));
      d->RevertRecord();
    }
    d->SetRowNum(1);
    EXPECT_EQ(ShownAround(d), c.undone);
    EXPECT_EQ(ServerIds("select ID from P where N is null or N < 4 order by ID"), plain);
    delete d;
  }
}

// FindNext at the last match finds nothing and leaves the row it stood on, whether the
// record filter steps over rejected rows or a filter text finds through the server; the
// same holds for FindPrior at the first match.
TEST_F(DatasetStateEditsDb, FindNextAtTheLastMatchLeavesTheRow) {
  struct Case {
    const char* name;
    bool record_filter;  // else a filter text
    bool last_row_rejected;
  };
  for (const Case& c : {Case{"record filter, match on the last row", true, false},
                        Case{"record filter, rows after the match", true, true},
                        Case{"filter text, match on the last row", false, false},
                        Case{"filter text, rows after the match", false, true}}) {
    SCOPED_TRACE(c.name);
    auto* d = Buffered("select ID, N from P order by ID");
    // Matches: 1, 3, 4 and 5 (or 1, 3 and 4); the filter text leaves out row 1 (NULL).
    const int last = c.last_row_rejected ? 4 : 5;
    if (c.record_filter) {
      d->SetOnFilterRecord([last](TIB_Row* Row, bool& Accept) {
        const int id = Row->ColumnByName("ID")->GetAsInteger();
        Accept = id != 2 && id <= last;
      });
    } else {
      d->SetFilter(c.last_row_rejected ? "N < 4 and ID < 5" : "N < 4");
    }
    d->Open();
    ASSERT_TRUE(d->LocateRecord("ID", Variant(last), 0, true, false));
    EXPECT_FALSE(d->FindRecord(false, true));
    EXPECT_FALSE(d->Eof());
    EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), last);
    const int first = c.record_filter ? 1 : 3;
    ASSERT_TRUE(d->LocateRecord("ID", Variant(first), 0, true, false));
    EXPECT_FALSE(d->FindRecord(false, false));
    EXPECT_FALSE(d->Bof());
    EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), first);
    delete d;
  }
}

// A bookmark is the whole key: a text longer than the key is no bookmark of a row that its
// first bytes name.
TEST_F(DatasetStateEditsDb, ABookmarkLongerThanTheKeyFindsNoRow) {
  auto* d = Buffered("select ID, N from P order by ID");
  d->Open();
  d->SetRowNum(3);
  const AnsiString mark = d->GetBookmark();
  d->SetRowNum(1);
  EXPECT_TRUE(d->BookmarkValid(mark));
  EXPECT_FALSE(d->BookmarkValid(mark + "00"));
  EXPECT_FALSE(d->BookmarkValid(mark + "0"));
  EXPECT_EQ(ErrorOf([&] { d->SetBookmark(mark + "00"); }), "Chybná záložka (Bookmark)");
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 1);
  d->SetBookmark(mark);
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 3);
}

// The fetch controls act on a buffered dataset that reads keys only as on one that reads
// whole rows: the row limit, the time limit (a test clock that moves on 10 ms at every
// reading), the progress callbacks, an abort from them, and AfterFetchRow on every row.
TEST_F(DatasetStateEditsDb, FetchControlsActWhetherWholeRowsOrKeysAreRead) {
  uint32_t now = 1000;
  uint32_t step = 0;
  SetTickCountSource([&] { return now += step; });
  struct Restore {
    ~Restore() { SetTickCountSource({}); }
  } restore;
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole rows" : "keys only");
    auto open = [&] {
      auto* d = Buffered("select ID, S from L order by ID", "L.ID");
      d->SetFetchWholeRows(whole);
      return d;
    };
    {
      auto* d = open();
      d->SetMaxRows(10);
      d->Open();
      d->FetchAll();
      EXPECT_EQ(d->GetBufferRowCount(), 10);
      d->Last();
      EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 10);
      delete d;
    }
    {
      auto* d = open();
      step = 10;
      d->SetMaxTicks(200);
      d->SetCallbackInc(-1);
      d->Open();
      d->FetchAll();
      step = 0;
      EXPECT_GT(d->GetBufferRowCount(), 0);
      EXPECT_LT(d->GetBufferRowCount(), 1004);
      delete d;
    }
    {
      auto* d = open();
      int fetched = 0;
      d->AfterFetchRow = [&](TIB_Dataset*) { ++fetched; };
      std::vector<TIB_CallbackStatus> calls;
      d->SetCallbackInc(5);
      d->SetCallbackInitInt(100);
      d->SetCallbackRefreshInt(0);
      d->OnCallback = [&](TIB_Dataset*, TIB_CallbackStatus Status, int32_t, bool&) { calls.push_back(Status); };
      d->Open();
      calls.clear();
      step = 5;
      d->FetchAll();
      step = 0;
      EXPECT_EQ(fetched, 1004);
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(calls.front(), csInit);
      EXPECT_EQ(calls[1], csRefresh);
      EXPECT_EQ(calls.back(), csFinal);
      delete d;
    }
    {
      auto* d = open();
      d->SetCallbackInc(5);
      d->SetCallbackInitInt(100);
      d->SetCallbackRefreshInt(0);
      d->OnCallback = [](TIB_Dataset*, TIB_CallbackStatus Status, int32_t, bool& Abort) {
        if (Status == csRefresh) Abort = true;
      };
      d->Open();
      step = 5;
      d->FetchAll();
      step = 0;
      EXPECT_TRUE(d->Active());
      EXPECT_GT(d->GetBufferRowCount(), 0);
      EXPECT_LT(d->GetBufferRowCount(), 1004);
      delete d;
    }
  }
}

// A forward-only cursor read past its last row holds no row: its data source says so,
// Edit then starts an insert, and the row posted is a new one on the server.
TEST_F(DatasetStateEditsDb, ACursorReadPastItsLastRowHoldsNoRow) {
  auto* c = new TIB_Cursor(&form_);
  c->SetIB_Connection(conn_);
  c->SetIB_Transaction(tr_);
  c->SQL()->SetText("select ID, N from P order by ID");
  c->SetRequestLive(true);
  auto* source = new TIB_DataSource(&form_);
  source->SetDataset(c);
  c->First();
  int rows = 0;
  while (!c->GetEof()) {
    ++rows;
    c->Next();
  }
  EXPECT_EQ(rows, 5);
  EXPECT_FALSE(source->GetHasRow());
  EXPECT_EQ(c->Fields()->RowState(), 0);
  c->Edit();
  EXPECT_EQ(c->State(), dstInsert);
  c->FieldByName("ID")->SetAsInteger(20);
  c->FieldByName("N")->SetAsInteger(7);
  EXPECT_EQ(ErrorOf([&] { c->Post(); }), "<no error>");
  EXPECT_EQ(ServerIds("select N from P where ID in (5, 20) order by ID"), (std::vector<int>{2, 7}));
}

// Every dataset state through every edit: ordered in each way (the SQL's ORDER BY, an
// ordering item either way, a position ordering either way), standing on the first, a
// middle or the last row, plain, under the record filter, in cached updates (with and
// without the filter) or as the detail of a master; then appended to, inserted into,
// edited (the row staying in view or leaving it), deleted, cancelled, and in cached
// updates also cancelled as a whole, reverted and applied. Each case checks the rows
// shown and their order against a model built from the server's own order, and the
// server's rows against what the edit should have written by then.
TEST_F(DatasetStateEditsDb, EveryStateThroughEveryEdit) {
  enum class Order { Sql, ItemAsc, ItemDesc, PosAsc, PosDesc };
  enum class Mode { Plain, Filtered, Cached, CachedFiltered, Detail };
  enum class At { First, Middle, Last };
  enum class Edit { Append, Insert, EditKept, EditOut, Delete, Cancel, CancelUpdates, RevertRecord, ApplyUpdates };
  struct OrderCase {
    Order order;
    const char* name;
  };
  struct ModeCase {
    Mode mode;
    const char* name;
    bool filtered, cached, detail, every_position;
  };
  struct EditCase {
    Edit edit;
    const char* name;
    bool cached_only;
  };
  const OrderCase orders[] = {{Order::Sql, "ORDER BY"},           {Order::ItemAsc, "item ascending"},
                              {Order::ItemDesc, "item descending"}, {Order::PosAsc, "position ascending"},
                              {Order::PosDesc, "position descending"}};
  const ModeCase modes[] = {{Mode::Plain, "plain", false, false, false, true},
                            {Mode::Filtered, "filtered", true, false, false, false},
                            {Mode::Cached, "cached", false, true, false, false},
                            {Mode::CachedFiltered, "cached and filtered", true, true, false, true},
                            {Mode::Detail, "detail", false, false, true, false}};
  const std::pair<At, const char*> positions[] = {{At::First, "first"}, {At::Middle, "middle"}, {At::Last, "last"}};
  const EditCase edits[] = {{Edit::Append, "Append", false},
                            {Edit::Insert, "Insert", false},
                            {Edit::EditKept, "Edit, Post (kept)", false},
                            {Edit::EditOut, "Edit, Post (out of the filter)", false},
                            {Edit::Delete, "Delete", false},
                            {Edit::Cancel, "Edit, Cancel", false},
                            {Edit::CancelUpdates, "Edit, Post, CancelUpdates", true},
                            {Edit::RevertRecord, "Edit, Post, RevertRecord", true},
                            {Edit::ApplyUpdates, "Edit, Post, Delete, ApplyUpdates", true}};

  // The server's rows (ID -> N) as the transaction sees them.
  auto server_rows = [&] {
    std::map<int, int> rows;
    TIB_Cursor c(nullptr);
    c.SetIB_Connection(conn_);
    c.SetIB_Transaction(tr_);
    c.SQL()->SetText("select ID, N from W order by ID");
    c.First();
    while (!c.GetEof()) {
      rows[c.Fields()->GetColumn(0)->GetAsInteger()] = c.Fields()->GetColumn(1)->GetAsInteger();
      c.Next();
    }
    c.SetIB_Transaction(nullptr);
    return rows;
  };
  const std::map<int, int> original = server_rows();

  for (const OrderCase& o : orders) {
    for (const ModeCase& m : modes) {
      for (const auto& [at, at_name] : positions) {
        if (!m.every_position && at != At::Middle) continue;
        for (const EditCase& e : edits) {
          if (e.cached_only && !m.cached) continue;
          SCOPED_TRACE(std::string(o.name) + ", " + m.name + ", on the " + at_name + " row: " + e.name);
          const bool descending = o.order == Order::ItemDesc || o.order == Order::PosDesc;
          // The model: the rows the server orders, those of group 1 for the detail, those
          // with N < 50 under the filter.
          std::vector<int> view;
          {
            TIB_Cursor c(nullptr);
            c.SetIB_Connection(conn_);
            c.SetIB_Transaction(tr_);
            c.SQL()->SetText(CZ(std::string("select ID, N from W") + (m.detail ? " where GRP = 1" : "") +
                                " order by NAME" + (descending ? " desc" : "")));
            c.First();
            while (!c.GetEof()) {
              if (!m.filtered || c.Fields()->GetColumn(1)->GetAsInteger() < 50) {
                view.push_back(c.Fields()->GetColumn(0)->GetAsInteger());
              }
              c.Next();
            }
            c.SetIB_Transaction(nullptr);
          }
          ASSERT_GE(view.size(), 3u);
          std::map<int, int> server = original;

          TIB_BDataset* master = nullptr;
          TIB_DataSource* source = nullptr;
          if (m.detail) {
            master = Buffered("select ID, NAME from WM order by ID", "WM.ID");
            source = new TIB_DataSource(&form_);
            source->SetDataset(master);
            master->Open();
          }
          auto* d = Buffered(std::string("select ID, GRP, NAME, N from W") + (o.order == Order::Sql ? " order by NAME" : ""),
                             "W.ID");
          d->SetRequestLive(true);
          if (o.order != Order::Sql) {
            const bool pos = o.order == Order::PosAsc || o.order == Order::PosDesc;
            TIB_StringList items, links;
            items.SetText("BY=ORDER BY NAME;ORDER BY NAME DESC");
            links.SetText(pos ? "NAME=ITEM=1;POS" : "NAME=ITEM=1");
            d->SetOrderingItems(&items);
            d->SetOrderingLinks(&links);
            d->SetOrderingItemNo(descending ? -1 : 1);
          }
          if (m.detail) {
            TIB_StringList links;
            links.SetText("W.GRP=WM.ID");
            d->SetMasterLinks(&links);
            d->SetMasterSource(source);
          }
          if (m.cached) d->SetCachedUpdates(true);
          if (m.filtered) {
            d->SetOnFilterRecord([](TIB_Row* Row, bool& Accept) { Accept = Row->ColumnByName("N")->GetAsInteger() < 50; });
            d->SetFiltered(true);
          }
          d->Open();
          size_t cur = 0;
          switch (at) {
            case At::First: d->First(); break;
            case At::Middle:
              d->First();
              cur = view.size() / 2;
              d->MoveBy(static_cast<int32_t>(cur));
              break;
            case At::Last:
              d->Last();
              cur = view.size() - 1;
              break;
          }
          ASSERT_EQ(d->FieldByName("ID")->GetAsInteger(), view[cur]) << "positioned";
          const int id = view[cur];

          auto write_new = [&] {
            d->FieldByName("ID")->SetAsInteger(100);
            if (!m.detail) d->FieldByName("GRP")->SetAsInteger(1);
            d->FieldByName("NAME")->SetAsString("Nový");
            d->FieldByName("N")->SetAsInteger(11);
          };
          auto edit_n = [&](int n) {
            d->Edit();
            d->FieldByName("N")->SetAsInteger(n);
          };
          int shown_after = id;  // the row the dataset stands on afterwards; 0: not checked
          switch (e.edit) {
            case Edit::Append:
            case Edit::Insert:
              if (e.edit == Edit::Append) d->Append(); else d->Insert();
              write_new();
              d->Post();
              if (e.edit == Edit::Append) view.push_back(100); else view.insert(view.begin() + static_cast<long>(cur), 100);
              if (!m.cached) server[100] = 11;
              shown_after = 100;
              break;
            case Edit::EditKept:
              edit_n(12);
              d->Post();
              if (!m.cached) server[id] = 12;
              break;
            case Edit::EditOut:
              edit_n(99);
              d->Post();
              if (m.filtered) {
                view.erase(view.begin() + static_cast<long>(cur));
                shown_after = 0;
              }
              if (!m.cached) server[id] = 99;
              break;
            case Edit::Delete:
              d->Delete();
              view.erase(view.begin() + static_cast<long>(cur));
              if (!m.cached) server.erase(id);
              shown_after = 0;
              break;
            case Edit::Cancel:
              edit_n(99);
              d->Cancel();
              break;
            case Edit::CancelUpdates:
              edit_n(99);
              d->Post();
              d->CancelUpdates();
              shown_after = 0;
              break;
            case Edit::RevertRecord:
              edit_n(12);
              d->Post();
              d->RevertRecord();
              break;
            case Edit::ApplyUpdates: {
              edit_n(12);
              d->Post();
              server[id] = 12;
              // And the row after it (or before the last) deleted.
              const size_t other = cur + 1 < view.size() ? cur + 1 : cur - 1;
              ASSERT_TRUE(d->LocateRecord("ID", Variant(view[other]), 0, true, false));
              d->Delete();
              server.erase(view[other]);
              view.erase(view.begin() + static_cast<long>(other));
              d->ApplyUpdates();
              shown_after = 0;
              break;
            }
          }
          EXPECT_EQ(d->State(), dstBrowse);
          if (shown_after != 0) {
            EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), shown_after) << "the row stood on";
          }
          EXPECT_EQ(ShownAround(d), view) << "the rows shown";
          EXPECT_EQ(server_rows(), server) << "the server's rows";
          delete d;
          delete master;
          delete source;
          if (tr_->GetStarted()) tr_->Rollback();
        }
      }
    }
  }
}

}  // namespace dataset_state_edits_dbtest
}  // namespace pelvar::test
