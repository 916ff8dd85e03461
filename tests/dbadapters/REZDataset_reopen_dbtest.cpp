// A query opened again and again against Firebird 3 on the practice schema: every open
// gives its fields the label, origin and key flag the columns have at that open,
// whatever an earlier open of the same query worked out: after a new SQL text, after a
// new label setting, after a text with other literals, and after the query moved to
// another database whose table of the same name is keyed by another column. A prepared
// statement opened again keeps its field objects (a field a caller holds stays the
// field), a new text, a new prepare or other column types give new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter_practice.h"
#include "dbadapters/REZDataset.h"
#include "dbengine/IB_Components_dataset.h"

namespace pelvar::test {
namespace rezdataset_reopen_dbtest {

void Exec(AdapterDb& a, const std::string& sql) {
  auto q = std::make_unique<TIB_DSQL>(nullptr);
  q->SetIB_Connection(a.db);
  q->SetIB_Transaction(a.tr);
  q->SQL()->SetText(CZ(sql));
  q->Execute();
}

struct FieldSeen {
  std::string name;
  std::string label;
  std::string origin;
  bool in_key;
  bool operator==(const FieldSeen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FieldSeen& f) {
  return os << f.name << " '" << f.label << "' " << f.origin << (f.in_key ? " key" : "");
}

std::vector<FieldSeen> OpenAndSee(TREZQuery* q) {
  q->Open();
  std::vector<FieldSeen> seen;
  for (int32_t i = 0; i < q->FieldCount(); ++i) {
    TField* f = q->Fields(i);
    seen.push_back({f->FieldName(), f->DisplayLabel(), f->Origin(),
                    f->ProviderFlags().Contains(pfInKey)});
  }
  q->Close();
  return seen;
}

TEST(REZDatasetReopenDb, EveryOpenGivesTheFieldsOfTheColumnsAsTheyStand) {
  AdapterDb a;
  AdapterDb b;
  // One table name, keyed by A in one database and by B in the other.
  Exec(a, "create table REOPEN_T (A integer not null primary key, B_X integer not null)");
  Exec(b, "create table REOPEN_T (A integer not null, B_X integer not null primary key)");
  a.tr->Commit();
  b.tr->Commit();
  Exec(a, "insert into REOPEN_T values (1, 10)");
  Exec(b, "insert into REOPEN_T values (2, 20)");

  auto* q = new TREZQuery(&a.form);
  q->SetIB_Connection(a.db);
  q->SetIB_Transaction(a.tr);
  auto set_sql = [&](const std::string& sql) { q->SQL()->SetText(CZ(sql)); };
  const std::vector<FieldSeen> keyed_by_a = {{"A", "A", "REOPEN_T.A", true},
                                             {"B_X", "B X", "REOPEN_T.B_X", false}};
  const std::vector<FieldSeen> keyed_by_b = {{"A", "A", "REOPEN_T.A", false},
                                             {"B_X", "B X", "REOPEN_T.B_X", true}};

  set_sql("select A, B_X from REOPEN_T");
  EXPECT_EQ(OpenAndSee(q), keyed_by_a);
  EXPECT_EQ(OpenAndSee(q), keyed_by_a);  // the same statement again

  // Other literals, the same columns.
  set_sql("select A, B_X from REOPEN_T where A = 1");
  EXPECT_EQ(OpenAndSee(q), keyed_by_a);
  set_sql("select A, B_X from REOPEN_T where A = 2");
  EXPECT_EQ(OpenAndSee(q), keyed_by_a);

  // The same places filled by other columns.
  set_sql("select B_X, A from REOPEN_T");
  EXPECT_EQ(OpenAndSee(q), (std::vector<FieldSeen>{keyed_by_a[1], keyed_by_a[0]}));
  set_sql("select B_X as C, A as \"Klíč\" from REOPEN_T");
  EXPECT_EQ(OpenAndSee(q), (std::vector<FieldSeen>{{"C", "C", "REOPEN_T.B_X", false},
                                                   {CZ("Klíč"), CZ("Klíč"), "REOPEN_T.A", true}}));

  // A label set for a column, then taken away again.
  set_sql("select A, B_X from REOPEN_T");
  EXPECT_EQ(OpenAndSee(q), keyed_by_a);
  TStringList labels;
  labels.Add(CZ("B_X=Číslo"));
  q->SetFieldsDisplayLabel(&labels);
  EXPECT_EQ(OpenAndSee(q), (std::vector<FieldSeen>{keyed_by_a[0],
                                                   {"B_X", CZ("Číslo"), "REOPEN_T.B_X", false}}));
  labels.Clear();
  q->SetFieldsDisplayLabel(&labels);
  EXPECT_EQ(OpenAndSee(q), keyed_by_a);

  // The same text on the other database: its key is the other column.
  q->SetIB_Connection(b.db);
  q->SetIB_Transaction(b.tr);
  EXPECT_EQ(OpenAndSee(q), keyed_by_b);
  EXPECT_EQ(OpenAndSee(q), keyed_by_b);
  q->Open();
  EXPECT_EQ(q->FieldByName("B_X")->AsInteger(), 20);
  q->Close();
  // And back.
  q->SetIB_Connection(a.db);
  q->SetIB_Transaction(a.tr);
  EXPECT_EQ(OpenAndSee(q), keyed_by_a);
  delete q;
}

// Hears when a component it watches goes away.
struct GoneWatcher : TComponent {
  GoneWatcher() : TComponent(nullptr) {}
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove) gone.push_back(component);
  }
  bool Gone(const TComponent* c) const { return std::find(gone.begin(), gone.end(), c) != gone.end(); }
  std::vector<TComponent*> gone;
};

TEST(REZDatasetReopenDb, APreparedStatementKeepsItsFieldsUntilItChanges) {
  AdapterDb a;
  Exec(a, "create table KEEP_T (A integer not null primary key, B varchar(20), C numeric(15,2))");
  a.tr->Commit();
  Exec(a, "insert into KEEP_T values (1, 'jedna', 1.25)");
  Exec(a, "insert into KEEP_T values (2, 'dvě', 2.50)");

  auto* q = new TREZQuery(&a.form);
  q->SetIB_Connection(a.db);
  q->SetIB_Transaction(a.tr);
  q->SQL()->SetText("select A, B, C from KEEP_T where A = :A");
  q->Prepare();
  GoneWatcher watcher;

  q->ParamByName("A")->SetAsInteger(1);
  q->Open();
  TField* b = q->FieldByName("B");
  TField* c = q->FieldByName("C");
  watcher.FreeNotification(b);
  watcher.FreeNotification(c);
  EXPECT_EQ(b->AsString(), "jedna");
  // What a caller hangs on a field lasts one open, as on a new field.
  b->OnGetText = [](TField*, AnsiString& text, bool) { text = "handler"; };
  b->SetDisplayWidth(7);
  EXPECT_EQ(b->DisplayText(), "handler");
  q->Close();
  EXPECT_EQ(q->FieldCount(), 0);  // a closed dataset shows no default fields

  // The same statement with another parameter: the same field objects, the same
  // definitions, the new row's values.
  q->ParamByName("A")->SetAsInteger(2);
  q->Open();
  EXPECT_TRUE(watcher.gone.empty());
  ASSERT_EQ(q->FieldCount(), 3);
  EXPECT_EQ(q->FieldByName("B"), b);
  EXPECT_EQ(q->FieldByName("C"), c);
  EXPECT_EQ(q->Fields(0)->FieldName(), "A");
  EXPECT_EQ(q->Fields(1), b);
  EXPECT_EQ(q->Fields(2), c);
  EXPECT_EQ(b->DataSet(), q);
  EXPECT_EQ(b->DataType(), ftString);
  EXPECT_EQ(b->Size(), 20);
  EXPECT_EQ(c->DataType(), ftBCD);
  EXPECT_EQ(b->AsString(), CZ("dvě"));
  EXPECT_EQ(c->AsCurrency(), Currency::FromRaw(25000));
  EXPECT_EQ(b->DisplayText(), CZ("dvě"));
  EXPECT_EQ(b->DisplayWidth(), 20);
  EXPECT_EQ(b->Origin(), "KEEP_T.B");
  EXPECT_TRUE(q->FieldByName("A")->ProviderFlags().Contains(pfInKey));
  EXPECT_FALSE(b->ProviderFlags().Contains(pfInKey));
  q->Close();

  // Another text with the same columns: new fields.
  q->SQL()->SetText("select A, B, C from KEEP_T where A = :A and A > 0");
  q->ParamByName("A")->SetAsInteger(1);
  q->Open();
  EXPECT_TRUE(watcher.Gone(b));
  EXPECT_TRUE(watcher.Gone(c));
  b = q->FieldByName("B");
  watcher.gone.clear();
  watcher.FreeNotification(b);
  EXPECT_EQ(b->AsString(), "jedna");
  q->Close();

  // A new prepare of the same text: new fields.
  q->Unprepare();
  q->Prepare();
  q->Open();
  EXPECT_TRUE(watcher.Gone(b));
  b = q->FieldByName("B");
  watcher.gone.clear();
  watcher.FreeNotification(b);
  q->Close();

  // Another type for a column of the same name: new fields with the new definitions.
  q->SQL()->SetText("select A, cast(B as varchar(30)) as B, C from KEEP_T where A = :A");
  q->ParamByName("A")->SetAsInteger(2);
  q->Open();
  EXPECT_TRUE(watcher.Gone(b));
  EXPECT_EQ(q->FieldByName("B")->Size(), 30);
  EXPECT_EQ(q->FieldByName("B")->AsString(), CZ("dvě"));
  q->Close();

  // The statement's own field order: kept fields come back in it.
  q->SQL()->SetText("select A, B, C from KEEP_T where A = :A");
  TIB_StringList order;
  order.SetText("C\r\nA\r\nB");
  q->InternalDataset()->SetFieldsIndex(&order);
  q->Prepare();
  std::vector<TField*> first;
  for (int32_t id : {1, 2}) {
    q->ParamByName("A")->SetAsInteger(id);
    q->Open();
    ASSERT_EQ(q->FieldCount(), 3);
    std::vector<TField*> now = {q->Fields(0), q->Fields(1), q->Fields(2)};
    EXPECT_EQ(now[0]->FieldName(), "C");
    EXPECT_EQ(now[1]->FieldName(), "A");
    EXPECT_EQ(now[2]->FieldName(), "B");
    EXPECT_EQ(q->FieldByName("A")->AsInteger(), id);
    if (first.empty())
      first = now;
    else
      EXPECT_EQ(now, first);
    q->Close();
  }
  delete q;
}

// What one open read from the current row, field by field (by name).
std::vector<std::string> ReadRow(TREZQuery* q, const std::vector<std::string>& names) {
  std::vector<std::string> values;
  for (const std::string& n : names) {
    TField* f = q->FieldByName(n);
    values.push_back(f->IsNull() ? std::string("<null>") : std::string(f->AsString()));
  }
  return values;
}

TEST(REZDatasetReopenDb, AReopenReadsTheColumnsOfTheStatementAsItStands) {
  AdapterDb a;
  Exec(a, "create table DESC_T (A integer not null primary key, C char(6), V varchar(10), "
          "N numeric(9,2))");
  a.tr->Commit();
  Exec(a, "insert into DESC_T values (1, 'ab', 'první', 1.25)");
  Exec(a, "insert into DESC_T values (2, 'cdef', null, -7.50)");
  Exec(a, "insert into DESC_T values (3, null, 'třetí', null)");

  auto* q = new TREZQuery(&a.form);
  q->SetIB_Connection(a.db);
  q->SetIB_Transaction(a.tr);
  const std::vector<std::string> names = {"A", "C", "V", "N"};
  auto open_read = [&](int32_t id) {
    q->ParamByName("A")->SetAsInteger(id);
    q->Open();
    std::vector<std::string> values = ReadRow(q, names);
    q->Close();
    return values;
  };

  // Each step changes the statement, the prepare or the connection's settings (or
  // nothing), then reads rows by opening the statement again and again.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<int32_t, std::vector<std::string>>> rows;
  };
  const std::vector<Step> steps = {
      {"prepared",
       [&] {
         q->SQL()->SetText("select A, C, V, N from DESC_T where A = :A");
         q->Prepare();
       },
       {{1, {"1", "ab", CZ("první"), "1,25"}},
        {2, {"2", "cdef", "<null>", "-7,5"}},
        {3, {"3", "<null>", CZ("třetí"), "<null>"}},
        {1, {"1", "ab", CZ("první"), "1,25"}}}},
      // Blanks of CHAR columns kept, then trimmed again: the same prepared statement.
      {"blanks kept",
       [&] { a.db->SetDefaultNoTrimming(true); },
       {{1, {"1", "ab    ", CZ("první"), "1,25"}}, {2, {"2", "cdef  ", "<null>", "-7,5"}}}},
      {"blanks trimmed",
       [&] { a.db->SetDefaultNoTrimming(false); },
       {{2, {"2", "cdef", "<null>", "-7,5"}}, {1, {"1", "ab", CZ("první"), "1,25"}}}},
      // The same names at other places of the row, other types under the same names.
      {"other order",
       [&] { q->SQL()->SetText("select N, V, C, A from DESC_T where A = :A"); },
       {{1, {"1", "ab", CZ("první"), "1,25"}}, {3, {"3", "<null>", CZ("třetí"), "<null>"}}}},
      {"other types",
       [&] {
         q->SQL()->SetText(
             "select cast(A * 10 as bigint) as A, cast(V as char(12)) as C, "
             "cast(substring(C from 1 for 2) as varchar(2)) as V, "
             "cast(N * 4 as double precision) as N "
             "from DESC_T where A = :A");
       },
       {{1, {"10", CZ("první"), "ab", "5"}}, {2, {"20", "<null>", "cd", "-30"}}}},
      // The same text prepared anew.
      {"prepared again",
       [&] {
         q->Unprepare();
         q->Prepare();
       },
       {{2, {"20", "<null>", "cd", "-30"}}, {3, {"30", CZ("třetí"), "<null>", "<null>"}}}},
      {"first text again",
       [&] { q->SQL()->SetText("select A, C, V, N from DESC_T where A = :A"); },
       {{3, {"3", "<null>", CZ("třetí"), "<null>"}}, {1, {"1", "ab", CZ("první"), "1,25"}}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (const auto& [id, values] : step.rows) EXPECT_EQ(open_read(id), values) << "row " << id;
  }
  delete q;
}

}  // namespace rezdataset_reopen_dbtest
}  // namespace pelvar::test
