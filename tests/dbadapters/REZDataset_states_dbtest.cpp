// The adapter datasets in the states a user leaves them in (ordered by an index of both
// directions, filtered by the record filter, standing on a later row, searching for NULL
// or '') met with the operation that follows, on the practice schema in Firebird 3
// (embedded): every row the server holds is shown in the server's order, and the
// operation lands where it should.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adapter_practice.h"
#include "dbadapters/REZDataset.h"
#include "dbengine/IB_Components_bdataset.h"

namespace pelvar::test {
namespace rezdataset_states_dbtest {

class REZDatasetStatesDb : public ::testing::Test {
 protected:
  std::unique_ptr<AdapterDb> a = std::make_unique<AdapterDb>();

  template <class T>
  T* New() {
    auto* d = new T(&a->form);
    d->SetIB_Connection(a->db);
    d->SetIB_Transaction(a->tr);
    return d;
  }
  TREZQuery* Query(const std::string& sql) {
    auto* q = New<TREZQuery>();
    q->SQL()->SetText(CZ(sql));
    return q;
  }
  void Exec(const std::string& sql) {
    auto* q = Query(sql);
    q->ExecSQL();
    delete q;
  }
  // Table P: values beyond every extreme, NULLs and empty texts, with an ascending and a
  // descending index on D and on S.
  void MakeTableP() {
    Exec("create table P (ID integer not null primary key, D date, S varchar(10))");
    Exec("create index P_D_A on P (D)");
    Exec("create descending index P_D_D on P (D)");
    Exec("create index P_S_A on P (S)");
    Exec("create descending index P_S_D on P (S)");
    a->tr->Commit();
    Exec("insert into P values (1, '1500-01-01', 'Čáp')");
    Exec("insert into P values (2, '2300-01-01', '')");
    Exec("insert into P values (3, null, null)");
    Exec("insert into P values (4, '2000-01-01', 'abc')");
    Exec("insert into P values (5, '1900-01-01', 'Žába')");
    a->tr->Commit();
    a->db->InvalidateSchemaCache();
  }
  std::vector<int> ServerIds(const std::string& sql) {
    auto* q = Query(sql);
    q->Open();
    std::vector<int> ids;
    while (!q->Eof()) {
      ids.push_back(q->Fields(0)->AsInteger());
      q->Next();
    }
    delete q;
    return ids;
  }
  static std::vector<int> Forwards(TDataSet* d) {
    std::vector<int> ids;
    d->First();
    while (!d->Eof()) {
      ids.push_back(d->FieldByName("ID")->AsInteger());
      d->Next();
    }
    return ids;
  }
  static std::vector<int> Backwards(TDataSet* d) {
    std::vector<int> ids;
    d->Last();
    while (!d->Bof()) {
      ids.insert(ids.begin(), d->FieldByName("ID")->AsInteger());
      d->Prior();
    }
    return ids;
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

// A table ordered by a column with indexes both ways reads from a position of it, and
// still shows every row: NULLs, dates beyond 1541 and 2258, texts above 'z' and empty.
TEST_F(REZDatasetStatesDb, ATableOrderedByAnIndexOfBothWaysShowsEveryRow) {
  MakeTableP();
  for (const char* column : {"D", "S", "D DESC", "S DESC"}) {
    SCOPED_TRACE(column);
    auto* t = New<TREZTable>();
    t->SetTableName("P");
    t->SetIndexFieldNames(column);
    t->Open();
    ASSERT_NE(std::string(t->InternalDataset()->OrderingLinks()->Text()).find("POS"), std::string::npos);
    const std::vector<int> want = ServerIds(std::string("select ID from P order by ") + column);
    EXPECT_EQ(t->RecordCount(), 5);
    EXPECT_EQ(Forwards(t), want);
    EXPECT_EQ(Backwards(t), want);
    EXPECT_EQ(t->RecordCount(), 5);
    delete t;
  }
}

// The record filter switched on while the query stands on a later row: Append puts the
// new row after the last row shown, and there it stays once posted.
TEST_F(REZDatasetStatesDb, AppendWithTheRecordFilterOnPutsTheRowLast) {
  MakeTableP();
  TREZQuery* q = Query("select ID, S from P order by ID");
  q->SetRequestLive(true);
  q->Open();
  q->MoveBy(2);
  ASSERT_EQ(q->FieldByName("ID")->AsInteger(), 3);
  q->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() != 2; });
  q->SetFiltered(true);
  q->Append();
  q->FieldByName("ID")->SetAsInteger(10);
  q->Post();
  EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 10);
  EXPECT_EQ(Forwards(q), (std::vector<int>{1, 3, 4, 5, 10}));
  EXPECT_EQ(ServerIds("select ID from P order by ID"), (std::vector<int>{1, 2, 3, 4, 5, 10}));
}

// A bookmark is the whole key: a text longer than the key names no row, hidden rows or
// not; FindNext at the last match leaves the row.
TEST_F(REZDatasetStatesDb, ALongerBookmarkNamesNoRowAndFindNextStaysOnTheLastMatch) {
  MakeTableP();
  TREZQuery* q = Query("select ID, S from P order by ID");
  q->Open();
  q->MoveBy(2);
  const TBookmark mark = q->GetBookmark();
  q->First();
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "record filter on" : "no filter");
    EXPECT_TRUE(q->BookmarkValid(mark));
    EXPECT_FALSE(q->BookmarkValid(mark + "00"));
    q->First();
    EXPECT_EQ(ErrorOf([&] { q->GotoBookmark(mark + "00"); }), "Záznam nenalezen");
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 1);
    q->GotoBookmark(mark);
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 3);
    q->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() != 2; });
    q->SetFiltered(true);
  }
  q->SetFiltered(false);
  q->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() < 5; });
  ASSERT_TRUE(q->Locate("ID", Variant(4), {}));
  EXPECT_FALSE(q->FindNext());
  EXPECT_FALSE(q->Eof());
  EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 4);
}

}  // namespace rezdataset_states_dbtest
}  // namespace pelvar::test
