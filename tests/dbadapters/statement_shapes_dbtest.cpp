// Every shape of SELECT a caller writes (WITH, UNION, a derived table, a join, FOR UPDATE
// with and without WITH LOCK, WITH LOCK alone, ROWS and FIRST/SKIP, PLAN, parameters in
// every clause and one parameter in several, a macro, a selectable procedure, and what a
// person writes around them: comments, line breaks, mixed case, parentheses) through every kind of dataset (the cursor,
// the statement, the buffered dataset reading whole rows or keys only, the adapter query
// and the adapter table) and every operation a caller makes on it (open, RecordCount,
// Locate, filter, ordering, bookmarks, refresh, insert, edit with post, delete), against
// real Firebird 3 (embedded). What a dataset shows is checked against the rows the
// statement gives on the server, and what it writes against the server's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbadapters/MemoryData.h"
#include "dbadapters/REZDatabase.h"
#include "dbadapters/REZDataset.h"
#include "dbclient/ClientLibraryName.h"
#include "dbclient/IB_Constants.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "platform/variant.h"
#include "support/firebird.h"

namespace pelvar::test {
namespace statement_shapes_dbtest {

// T holds five rows, ID 1..5 with NAME 'a'..'e'; U joins three of them; P selects the
// first three of T.
const char* kSchema =
    "create table T (ID integer not null primary key, NAME varchar(20), N integer,\n"
    "  UP computed by (upper(NAME)));\n"
    "create table U (UID integer not null primary key, T_ID integer, X varchar(10));\n"
    "commit;\n"
    "insert into T values (1, 'a', 10);\n"
    "insert into T values (2, 'b', 20);\n"
    "insert into T values (3, 'c', 30);\n"
    "insert into T values (4, 'd', 40);\n"
    "insert into T values (5, 'e', 50);\n"
    "insert into U values (1, 1, 'u1');\n"
    "insert into U values (2, 2, 'u2');\n"
    "insert into U values (3, 3, 'u3');\n"
    "commit;\n"
    "set term ^ ;\n"
    "create procedure P returns (ID integer, NAME varchar(20)) as begin\n"
    "  for select ID, NAME from T where ID <= 3 order by ID into :ID, :NAME do suspend;\n"
    "end^\n"
    "set term ; ^\n"
    "commit;\n"
    // W: three text columns side by side, so that a name answered with a neighbour's
    // place reads and writes a value of the same type without a conversion error.
    "create table W (ID integer not null primary key, A varchar(10), B varchar(10), C varchar(10));\n"
    "commit;\n"
    "insert into W values (1, 'a1', 'b1', 'c1');\n"
    "insert into W values (2, 'a2', 'b2', 'c2');\n"
    "commit;\n";

using Rows = std::vector<int>;

struct Shape {
  const char* what;
  const char* sql;      // "" : the table T by name (the adapter table's own shape)
  Rows rows;            // the IDs the statement gives, in their order
  Rows filtered;        // the same under the filter NAME <> 'c'
  Rows descending;      // the same ordered by ID descending
  bool live;            // one table read: inserts, edits and deletes write it
  int param = 0;        // the value of the parameter :P, when the text has one
  bool macro = false;   // the text holds the macro <<COND>>, which stands for ID <> 3
  const char* key_links = "";            // the key links a caller gives ("" : the dataset's own)
  const char* ordering = "ID=ID;ID DESC";  // the ordering item, ascending;descending
  int param2 = 0;       // the value of the parameter :Q, when the text has one
};

std::vector<Shape> Shapes() {
  return {
      {"the whole table", "", {1, 2, 3, 4, 5}, {1, 2, 4, 5}, {5, 4, 3, 2, 1}, true},
      {"WITH", "with X as (select ID, NAME from T where ID > 1) select ID, NAME from X",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, false},
      {"WITH and key links", "with X as (select ID, NAME from T where ID > 1) select ID, NAME from X",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, false, 0, false, "X.ID"},
      // A UNION is ordered by the position of its column, the server's rule.
      {"UNION", "select ID, NAME from T where ID <= 2 union all select ID, NAME from T where ID >= 3",
       {1, 2, 3, 4, 5}, {1, 2, 4, 5}, {5, 4, 3, 2, 1}, false, 0, false, "", "ID=1;1 DESC"},
      // The filter of a UNION passes over the rows of every part; ROWS then counts off
      // the rows that pass, as it does for a single SELECT.
      {"UNION and key links", "select ID, NAME from T where ID <= 2 union all select ID, NAME from T where ID >= 3",
       {1, 2, 3, 4, 5}, {1, 2, 4, 5}, {5, 4, 3, 2, 1}, false, 0, false, "ID", "ID=1;1 DESC"},
      {"UNION after WITH",
       "with X as (select ID, NAME from T) select ID, NAME from X where ID <= 2 union all select ID, NAME from X where ID >= 3",
       {1, 2, 3, 4, 5}, {1, 2, 4, 5}, {5, 4, 3, 2, 1}, false, 0, false, "", "ID=1;1 DESC"},
      {"UNION with a PLAN", "select ID, NAME from T where ID <= 2 union all select ID, NAME from T where ID >= 3 plan (T natural)",
       {1, 2, 3, 4, 5}, {1, 2, 4, 5}, {5, 4, 3, 2, 1}, false, 0, false, "", "ID=1;1 DESC"},
      {"UNION with ROWS", "select ID, NAME from T where ID <= 2 union all select ID, NAME from T where ID >= 3 order by 1 rows 2 to 4",
       {2, 3, 4}, {2, 4, 5}, {4, 3, 2}, false, 0, false, "", "ID=1;1 DESC"},
      {"a derived table", "select D.ID, D.NAME from (select ID, NAME from T where ID < 4) D",
       {1, 2, 3}, {1, 2}, {3, 2, 1}, false, 0, false, "D.ID"},
      {"a join", "select T.ID, T.NAME, U.X from T join U on U.T_ID = T.ID",
       {1, 2, 3}, {1, 2}, {3, 2, 1}, false, 0, false, "T.ID"},
      {"FOR UPDATE", "select ID, NAME from T for update", {1, 2, 3, 4, 5}, {1, 2, 4, 5}, {5, 4, 3, 2, 1}, true},
      {"FOR UPDATE WITH LOCK", "select ID, NAME from T for update with lock",
       {1, 2, 3, 4, 5}, {1, 2, 4, 5}, {5, 4, 3, 2, 1}, true},
      {"ROWS m TO n", "select ID, NAME from T order by ID rows 2 to 4", {2, 3, 4}, {2, 4, 5}, {4, 3, 2}, true},
      {"FIRST and SKIP", "select first 3 skip 1 ID, NAME from T order by ID", {2, 3, 4}, {2, 4, 5}, {4, 3, 2}, true},
      // The computed column makes a post read the row back by its key.
      {"SKIP and a computed column", "select skip 1 ID, NAME, UP from T order by ID", {2, 3, 4, 5}, {2, 4, 5}, {4, 3, 2, 1}, true},
      {"PLAN", "select ID, NAME from T where ID > 1 plan (T natural)", {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, true},
      {"a parameter in WHERE", "select ID, NAME from T where ID >= :P", {3, 4, 5}, {4, 5}, {5, 4, 3}, true, 3},
      {"a parameter in ORDER BY", "select ID, NAME from T order by case when ID = :P then 0 else 1 end, ID",
       {4, 1, 2, 3, 5}, {4, 1, 2, 5}, {5, 4, 3, 2, 1}, true, 4},
      {"a macro", "select ID, NAME from T where <<COND>>", {1, 2, 4, 5}, {1, 2, 4, 5}, {5, 4, 2, 1}, true, 0, true},
      {"a selectable procedure", "select ID, NAME from P", {1, 2, 3}, {1, 2}, {3, 2, 1}, false, 0, false, "ID"},

      // What a person writes around a statement: comments before and inside it, line
      // breaks, mixed case, parentheses.
      {"a block comment before WITH",
       "/* c */ with X as (select ID, NAME from T where ID > 1) select ID, NAME from X",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, false},
      {"a line comment before WITH",
       "-- the rows after the first\r\nwith X as (select ID, NAME from T where ID > 1) select ID, NAME from X",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, false},
      {"a comment between the common table and its SELECT",
       "with X /* (ID, NAME) */ as (select ID, NAME from T where ID > 1) -- X\r\nselect ID, NAME from X",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, false, 0, false, "X.ID"},
      {"comments inside", "select /* the key */ ID, NAME -- and its name\r\nfrom T /* where ID > 4 */ where ID > 1",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, true},
      {"line breaks and mixed case", "SeLeCt\r\n  ID,\r\n  NAME\r\nFrOm\r\n  T\r\nWhErE\r\n  ID > 1\r\n",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, true},
      {"parentheses", "select ID, NAME from T where ((ID > 1) and (NAME <> 'x'))",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, true},

      // WITH LOCK with and without FOR UPDATE, after every clause it may follow.
      {"WITH LOCK without FOR UPDATE", "select ID, NAME from T with lock",
       {1, 2, 3, 4, 5}, {1, 2, 4, 5}, {5, 4, 3, 2, 1}, true},
      {"WITH LOCK after WHERE", "select ID, NAME from T where ID > 1\r\nWITH LOCK",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, true},
      {"WITH LOCK after ORDER BY", "select ID, NAME from T where ID > 1 order by ID with lock",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, true},
      {"WITH LOCK after ROWS", "select ID, NAME from T order by ID rows 2 to 4 with lock",
       {2, 3, 4}, {2, 4, 5}, {4, 3, 2}, true},
      {"WITH LOCK after a comment", "select ID, NAME from T where ID > 1 /* locked */ with /* all */ lock",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, true},
      {"WITH LOCK and a parameter", "select ID, NAME from T where ID >= :P with lock",
       {3, 4, 5}, {4, 5}, {5, 4, 3}, true, 3},
      {"FOR UPDATE OF and WITH LOCK", "select ID, NAME from T where ID > 1 for update of NAME with lock",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, true},

      // Parameters in every clause, and one parameter in several.
      {"parameters in WHERE and ORDER BY",
       "select ID, NAME from T where ID >= :P order by case when ID = :Q then 0 else 1 end, ID",
       {4, 2, 3, 5}, {4, 2, 5}, {5, 4, 3, 2}, true, 2, false, "", "ID=ID;ID DESC", 4},
      {"one parameter in WHERE and ORDER BY",
       "select ID, NAME from T where ID >= :P order by case when ID = :P then 1 else 0 end, ID",
       {4, 5, 3}, {4, 5}, {5, 4, 3}, true, 3},
      {"a parameter in a comment and in WHERE",
       "select ID, NAME from T /* where ID = :Q */ where ID >= :P -- :Q\r\norder by ID",
       {3, 4, 5}, {4, 5}, {5, 4, 3}, true, 3},
      {"a parameter in FIRST", "select first :P ID, NAME from T order by ID", {1, 2, 3}, {1, 2, 4}, {5, 4, 3}, true, 3},
      {"a parameter in ROWS", "select ID, NAME from T order by ID rows :P", {1, 2, 3}, {1, 2, 4}, {5, 4, 3}, true, 3},
      {"a parameter in a derived table", "select D.ID, D.NAME from (select ID, NAME from T where ID >= :P) D",
       {2, 3, 4, 5}, {2, 4, 5}, {5, 4, 3, 2}, false, 2, false, "D.ID"},
      {"a parameter in HAVING", "select ID, NAME from T group by ID, NAME having ID >= :P",
       {3, 4, 5}, {4, 5}, {5, 4, 3}, false, 3},
  };
}

enum class Op { Open, RecordCount, Locate, Filter, Ordering, Bookmark, Refresh, Insert, Edit, Delete };

const char* OpName(Op op) {
  switch (op) {
    case Op::Open: return "open";
    case Op::RecordCount: return "RecordCount";
    case Op::Locate: return "Locate";
    case Op::Filter: return "filter";
    case Op::Ordering: return "ordering";
    case Op::Bookmark: return "bookmarks";
    case Op::Refresh: return "refresh";
    case Op::Insert: return "insert and post";
    case Op::Edit: return "edit and post";
    case Op::Delete: return "delete";
  }
  return "";
}

const Op kOps[] = {Op::Open, Op::RecordCount, Op::Locate, Op::Filter, Op::Ordering,
                   Op::Bookmark, Op::Refresh, Op::Insert, Op::Edit, Op::Delete};

// The NAME of row id of T: 'a' for 1 to 'e' for 5.
std::string NameOf(int id) { return std::string(1, static_cast<char>('a' + id - 1)); }

std::string Macro(const AnsiString& text) { return text == "COND" ? "ID <> 3" : ""; }

// One kind of dataset as a caller drives it. NotApplicable says why an operation or a
// shape has no meaning for the kind ("" : it applies).
class Kind {
 public:
  virtual ~Kind() = default;
  virtual const char* Name() const = 0;
  virtual std::string NotApplicable(const Shape& s, Op op) const = 0;
  virtual void Make(TComponent* owner, TIB_Connection* db, TIB_Transaction* tr, const Shape& s) = 0;
  virtual void Open() = 0;
  virtual bool Eof() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual int Id() = 0;
  virtual int RecordCount() { return -1; }
  virtual bool Locate(int) { return false; }
  virtual bool LocateName(const std::string&) { return false; }
  virtual void Filter() {}
  virtual void OrderDescending() {}
  virtual std::string Bookmark() { return ""; }
  virtual void GotoBookmark(const std::string&) {}
  virtual void Refresh() {}
  virtual void RefreshRow() {}
  virtual void Append(int) {}
  virtual void EditName(const char*) {}
  virtual void Delete() {}
  virtual std::string CurrentName() = 0;
  // A forward-only kind shows no row again once it moved on.
  virtual bool Scrollable() const { return true; }
  // The columns the prepared statement describes, blank-separated.
  virtual std::string Described() { return ""; }

  // The rows from the first on, as the kind walks them.
  Rows Walk() {
    Rows r;
    First();
    for (int guard = 0; !Eof() && guard < 100; ++guard, Next()) r.push_back(Id());
    return r;
  }
  // To the row with ID id by walking from the first.
  bool WalkTo(int id) {
    First();
    for (int guard = 0; !Eof() && guard < 100; ++guard, Next())
      if (Id() == id) return true;
    return false;
  }
};

// The engine's datasets: the cursor, the buffered dataset reading whole rows or keys only.
class EngineKind : public Kind {
 public:
  enum class Sort { Cursor, Buffered, KeysOnly };
  explicit EngineKind(Sort sort) : sort_(sort) {}
  bool Scrollable() const override { return sort_ != Sort::Cursor; }
  const char* Name() const override {
    return sort_ == Sort::Cursor ? "the cursor" : sort_ == Sort::Buffered ? "the buffered dataset" : "the buffered dataset reading keys only";
  }
  std::string NotApplicable(const Shape& s, Op op) const override {
    if (sort_ == Sort::Cursor && (op == Op::Locate || op == Op::Filter || op == Op::Bookmark))
      return "a forward-only cursor neither searches its rows, filters them nor goes back";
    if (!s.live && (op == Op::Insert || op == Op::Edit || op == Op::Delete))
      return "the shape reads no single table to write";
    return "";
  }
  void Make(TComponent* owner, TIB_Connection* db, TIB_Transaction* tr, const Shape& s) override {
    if (sort_ == Sort::Cursor) {
      d_ = new TIB_Cursor(owner);
    } else {
      b_ = new TIB_BDataset(owner);
      d_ = b_;
      if (sort_ == Sort::KeysOnly) b_->SetFetchWholeRows(false);
    }
    d_->SetIB_Connection(db);
    d_->SetIB_Transaction(tr);
    d_->SQL()->SetText(*s.sql ? s.sql : "select ID, NAME from T");
    if (s.macro) d_->OnMacroSubstitute = [](TComponent*, const AnsiString& m, AnsiString& r) { r = Macro(m); };
    d_->SetRequestLive(s.live);
    if (*s.key_links) {
      TIB_StringList links;
      links.SetText(s.key_links);
      d_->SetKeyLinks(&links);
    }
    ordering_ = s.ordering;
    if (s.param) {
      d_->Prepare();
      d_->ParamByName("P")->SetAsInteger(s.param);
      if (s.param2) d_->ParamByName("Q")->SetAsInteger(s.param2);
    }
  }
  void Open() override { d_->Open(); }
  bool Eof() override { return d_->Eof(); }
  void First() override { d_->First(); }
  void Next() override { d_->Next(); }
  int Id() override { return d_->FieldByName("ID")->GetAsInteger(); }
  std::string CurrentName() override { return d_->FieldByName("NAME")->GetAsString(); }
  int RecordCount() override { return d_->RecordCount(); }
  bool Locate(int id) override { return b_->LocateRecord("ID", Variant(id), 0, true, false); }
  bool LocateName(const std::string& name) override {
    return b_->LocateRecord("NAME", Variant(AnsiString(name)), 0, true, false);
  }
  void Filter() override {
    b_->SetFilter("NAME <> 'c'");
    b_->SetFiltered(true);
  }
  void OrderDescending() override {
    TStringList items;
    items.SetText(ordering_);
    d_->SetOrderingItems(&items);
    d_->SetOrderingItemNo(-1);
  }
  std::string Bookmark() override { return b_->GetBookmark(); }
  void GotoBookmark(const std::string& b) override { b_->SetBookmark(b); }
  void Refresh() override { d_->Refresh(); }
  void RefreshRow() override { d_->RefreshCurrentRow(); }
  void Append(int id) override {
    d_->Append();
    d_->FieldByName("ID")->SetAsInteger(id);
    d_->FieldByName("NAME")->SetAsString("n");
    d_->Post();
  }
  void EditName(const char* name) override {
    d_->Edit();
    d_->FieldByName("NAME")->SetAsString(name);
    d_->Post();
  }
  void Delete() override { d_->Delete(); }

 private:
  Sort sort_;
  AnsiString ordering_;
  TIB_Dataset* d_ = nullptr;
  TIB_BDataset* b_ = nullptr;
};

// The statement: prepared and described with its parameters bound; it runs a singleton
// SELECT, which none of the shapes is.
class StatementKind : public Kind {
 public:
  const char* Name() const override { return "the statement"; }
  bool Scrollable() const override { return false; }
  std::string NotApplicable(const Shape&, Op op) const override {
    return op == Op::Open ? "" : "a statement runs a singleton SELECT and keeps no rows";
  }
  std::string Described() override {
    std::string r;
    for (int32_t i = 0; i < s_->Fields()->ColumnCount(); ++i)
      r += (r.empty() ? "" : " ") + std::string(s_->Fields()->GetColumn(i)->GetFieldName());
    return r;
  }
  void Make(TComponent* owner, TIB_Connection* db, TIB_Transaction* tr, const Shape& s) override {
    s_ = new TIB_DSQL(owner);
    s_->SetIB_Connection(db);
    s_->SetIB_Transaction(tr);
    s_->SQL()->SetText(*s.sql ? s.sql : "select ID, NAME from T");
    if (s.macro) s_->OnMacroSubstitute = [](TComponent*, const AnsiString& m, AnsiString& r) { r = Macro(m); };
    if (s.param) {
      s_->Prepare();
      s_->ParamByName("P")->SetAsInteger(s.param);
      if (s.param2) s_->ParamByName("Q")->SetAsInteger(s.param2);
    }
  }
  void Open() override { s_->Prepare(); }
  bool Eof() override { return true; }
  void First() override {}
  void Next() override {}
  int Id() override { return s_->FieldByName("ID")->GetAsInteger(); }
  std::string CurrentName() override { return s_->FieldByName("NAME")->GetAsString(); }

 private:
  TIB_DSQL* s_ = nullptr;
};

// The adapter query, and the adapter table on T.
class AdapterKind : public Kind {
 public:
  explicit AdapterKind(bool table) : table_(table) {}
  const char* Name() const override { return table_ ? "the adapter table" : "the adapter query"; }
  std::string NotApplicable(const Shape& s, Op op) const override {
    if (table_ && *s.sql) return "a table reads its relation by name, not a statement";
    if (!s.live && (op == Op::Insert || op == Op::Edit || op == Op::Delete))
      return "the shape reads no single table to write";
    return "";
  }
  void Make(TComponent* owner, TIB_Connection* db, TIB_Transaction* tr, const Shape& s) override {
    if (table_) {
      auto* t = new TREZTable(owner);
      t->SetTableName("T");
      d_ = t;
    } else {
      q_ = new TREZQuery(owner);
      q_->SQL()->SetText(*s.sql ? s.sql : "select ID, NAME from T");
      q_->SetRequestLive(s.live);
      if (*s.key_links) {
        TIB_StringList links;
        links.SetText(s.key_links);
        q_->SetKeyLinks(&links);
      }
      ordering_ = s.ordering;
      if (s.macro) q_->SetOnMacroSubstitute([](TComponent*, const AnsiString& m, AnsiString& r) { r = Macro(m); });
      d_ = q_;
    }
    d_->SetIB_Connection(db);
    d_->SetIB_Transaction(tr);
    if (s.param) q_->ParamByName("P")->SetAsInteger(s.param);
    if (s.param2) q_->ParamByName("Q")->SetAsInteger(s.param2);
  }
  void Open() override { d_->Open(); }
  bool Eof() override { return d_->Eof(); }
  void First() override { d_->First(); }
  void Next() override { d_->Next(); }
  int Id() override { return d_->FieldByName("ID")->AsInteger(); }
  std::string CurrentName() override { return d_->FieldByName("NAME")->AsString(); }
  int RecordCount() override { return d_->RecordCount(); }
  bool Locate(int id) override { return d_->Locate("ID", Variant(id), TLocateOptions{}); }
  bool LocateName(const std::string& name) override {
    return d_->Locate("NAME", Variant(AnsiString(name)), TLocateOptions{});
  }
  void Filter() override {
    d_->SetFilterText("NAME <> 'c'");
    d_->SetFiltered(true);
  }
  void OrderDescending() override {
    if (table_) {
      static_cast<TREZTable*>(d_)->SetIndexFieldNames("ID DESC");
      return;
    }
    TStringList items;
    items.SetText(ordering_);
    q_->SetOrderingItems(&items);
    q_->SetOrderingItemNo(-1);
  }
  std::string Bookmark() override { return d_->GetBookmark(); }
  void GotoBookmark(const std::string& b) override { d_->GotoBookmark(b); }
  void Refresh() override { d_->Refresh(); }
  void RefreshRow() override { d_->Refresh(); }
  void Append(int id) override {
    d_->Append();
    d_->FieldByName("ID")->SetAsInteger(id);
    d_->FieldByName("NAME")->SetAsString("n");
    d_->Post();
  }
  void EditName(const char* name) override {
    d_->Edit();
    d_->FieldByName("NAME")->SetAsString(name);
    d_->Post();
  }
  void Delete() override { d_->Delete(); }

 private:
  bool table_;
  AnsiString ordering_;
  TREZDataset* d_ = nullptr;
  TREZQuery* q_ = nullptr;
};

std::string Text(const Rows& r) {
  std::string s;
  for (int id : r) s += (s.empty() ? "" : ",") + std::to_string(id);
  return "[" + s + "]";
}

class StatementShapesDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    master_ = FbTestDb::Create(FbTestDb::Mode::Embedded, "statement_shapes.fdb").release();
    master_->RunSql(kSchema);
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }
  void SetUp() override {
    path_ = dir_.File("shapes.fdb");
    std::filesystem::copy_file(master_->Path(), path_);
    InstallClientLibraryNameProvider();
    db_ = new TREZDatabase(&form_);
    db_->SetDatabaseName(CZ(path_));
    db_->SetUsername(kSysdbaUser);
    db_->SetPassword(kSysdbaPassword);
    db_->SetCharSet("WIN1250");
    db_->SetSQLDialect(3);
    db_->SetLoginPrompt(false);
    db_->Open();
    tr_ = new TREZTransaction(&form_);
    tr_->SetIB_Connection(db_);
  }
  void TearDown() override {
    if (tr_->GetStarted()) tr_->Rollback();
    while (form_.ComponentCount() > 0) delete form_.Components(form_.ComponentCount() - 1);
    ClientLibraryNameHook = nullptr;
  }

  // The NAME of row id on the server ("<none>" : no such row), in the case's transaction.
  std::string ServerName(int id) {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(db_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText("select NAME from T where ID = " + std::to_string(id));
    probe.Execute();
    std::string s = probe.Active() ? std::string(probe.Fields()->GetColumn(0)->GetAsString()) : "<none>";
    probe.SetIB_Transaction(nullptr);
    return s;
  }

  // Runs op on a fresh dataset of kind k over shape s; every check adds its failure.
  void RunCase(Kind& k, const Shape& s, Op op) {
    TComponent owner(nullptr);
    k.Make(&owner, db_, tr_, s);
    k.Open();
    const Rows& rows = s.rows;
    const int second = rows[1];
    switch (op) {
      case Op::Open:
        if (!k.Described().empty()) {
          const std::string sql = s.sql;
          EXPECT_EQ(k.Described(), sql.find("U.X") != std::string::npos  ? "ID NAME X"
                                   : sql.find(", UP") != std::string::npos ? "ID NAME UP"
                                                                           : "ID NAME");
        } else {
          EXPECT_EQ(Text(k.Walk()), Text(rows));
        }
        break;
      case Op::RecordCount:
        EXPECT_EQ(k.RecordCount(), static_cast<int>(rows.size()));
        EXPECT_EQ(Text(k.Walk()), Text(rows)) << "the rows after the count";
        break;
      case Op::Locate:
        // By a column that is no key, on the dataset just opened: a row not read yet is
        // sought on the server, among the rows the statement gives and no others.
        EXPECT_TRUE(k.LocateName(NameOf(rows.back()))) << "the last row by its NAME";
        if (!k.Eof()) EXPECT_EQ(k.Id(), rows.back()) << "the last row by its NAME";
        for (int id = 1; id <= 5; ++id) {
          if (std::find(rows.begin(), rows.end(), id) == rows.end())
            EXPECT_FALSE(k.LocateName(NameOf(id))) << "row " << id << " lies outside the result";
        }
        EXPECT_TRUE(k.Locate(rows.back()));
        EXPECT_EQ(k.Id(), rows.back());
        EXPECT_FALSE(k.Locate(99));
        EXPECT_TRUE(k.Locate(second));
        EXPECT_EQ(k.Id(), second);
        break;
      case Op::Filter:
        k.Filter();
        EXPECT_EQ(Text(k.Walk()), Text(s.filtered));
        EXPECT_EQ(k.RecordCount(), static_cast<int>(s.filtered.size())) << "the rows filtered";
        break;
      case Op::Ordering:
        k.OrderDescending();
        k.Open();
        EXPECT_EQ(Text(k.Walk()), Text(s.descending));
        break;
      case Op::Bookmark: {
        ASSERT_TRUE(k.WalkTo(second));
        const std::string b = k.Bookmark();
        k.First();
        k.GotoBookmark(b);
        EXPECT_EQ(k.Id(), second);
        break;
      }
      case Op::Refresh:
        ASSERT_TRUE(k.WalkTo(second));
        // A UNION's row cannot be read again by a key.
        if (s.live || *s.key_links) k.RefreshRow();
        if (!k.Eof()) {
          EXPECT_EQ(k.Id(), second) << "the row refreshed";
          EXPECT_EQ(k.CurrentName(), ServerName(second)) << "the row refreshed";
        } else {
          ADD_FAILURE() << "the refreshed row is gone";
        }
        k.Refresh();
        EXPECT_EQ(Text(k.Walk()), Text(rows)) << "the rows refreshed";
        break;
      case Op::Insert:
        k.Append(100);
        EXPECT_EQ(ServerName(100), "n");
        if (k.Scrollable()) {
          EXPECT_FALSE(k.Eof()) << "the posted row is shown";
          if (!k.Eof()) EXPECT_EQ(k.Id(), 100) << "the posted row is current";
        }
        break;
      case Op::Edit:
        ASSERT_TRUE(k.WalkTo(second));
        k.EditName("x");
        EXPECT_EQ(ServerName(second), "x");
        EXPECT_FALSE(k.Eof()) << "the posted row is shown";
        if (!k.Eof() && k.Scrollable()) {
          EXPECT_EQ(k.Id(), second);
          EXPECT_EQ(k.CurrentName(), "x");
        }
        break;
      case Op::Delete: {
        ASSERT_TRUE(k.WalkTo(second));
        k.Delete();
        EXPECT_EQ(ServerName(second), "<none>");
        Rows left = rows;
        left.erase(std::find(left.begin(), left.end(), second));
        if (k.Scrollable()) EXPECT_EQ(Text(k.Walk()), Text(left));
        break;
      }
    }
  }

  void Run(Kind& k) {
    for (const Shape& s : Shapes()) {
      for (Op op : kOps) {
        if (!k.NotApplicable(s, op).empty()) continue;
        SCOPED_TRACE(std::string(s.what) + " through " + k.Name() + ": " + OpName(op));
        try {
          RunCase(k, s, op);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "raised: " << e.what();
        }
        if (tr_->GetStarted()) tr_->Rollback();
      }
    }
  }

  TempDir dir_{"pelvar-shapes"};
  std::string path_;
  TComponent form_{nullptr};
  TREZDatabase* db_ = nullptr;
  TREZTransaction* tr_ = nullptr;
  static inline FbTestDb* master_ = nullptr;
};

TEST_F(StatementShapesDb, EveryShapeThroughEveryDatasetAndOperation) {
  EngineKind cursor(EngineKind::Sort::Cursor);
  EngineKind buffered(EngineKind::Sort::Buffered);
  EngineKind keys_only(EngineKind::Sort::KeysOnly);
  StatementKind statement;
  AdapterKind query(false);
  AdapterKind table(true);
  for (Kind* k : std::initializer_list<Kind*>{&cursor, &statement, &buffered, &keys_only, &query, &table}) Run(*k);
}

// A dataset standing on a row that reads the rest of its rows (FetchAll, or a count
// made by reading every row: a GROUP BY, a UNION, a procedure) still stands on that row:
// it shows it, and an edit changes it. Only the forward cursor, which holds one row, has
// none left past its last one.
TEST_F(StatementShapesDb, AStandingRowStaysWhileTheRestIsRead) {
  struct Statement {
    const char* what;
    const char* sql;
    bool live;
  };
  const Statement statements[] = {
      {"a table", "select ID, NAME from T order by ID", true},
      {"a GROUP BY", "select ID, NAME from T group by ID, NAME", false},
      {"a UNION", "select ID, NAME from T where ID <= 2 union all select ID, NAME from T where ID >= 3", false},
      {"a procedure", "select ID, NAME from P", false},
  };
  enum class Read { FetchAll, RecordCount };
  enum class Sort { Buffered, KeysOnly, Query, Table, Memory };
  const Sort sorts[] = {Sort::Buffered, Sort::KeysOnly, Sort::Query, Sort::Table, Sort::Memory};
  auto sort_name = [](Sort k) {
    switch (k) {
      case Sort::Buffered: return "the buffered dataset";
      case Sort::KeysOnly: return "the buffered dataset reading keys only";
      case Sort::Query: return "the adapter query";
      case Sort::Table: return "the adapter table";
      case Sort::Memory: return "the memory table";
    }
    return "";
  };
  for (const Statement& st : statements) {
    for (Sort k : sorts) {
      if (k == Sort::Table && !st.live) continue;
      for (Read r : {Read::FetchAll, Read::RecordCount}) {
        SCOPED_TRACE(std::string(st.what) + " through " + sort_name(k) +
                     (r == Read::FetchAll ? ": FetchAll" : ": RecordCount"));
        TComponent owner(nullptr);
        try {
          if (k == Sort::Buffered || k == Sort::KeysOnly) {
            auto* d = new TIB_BDataset(&owner);
            d->SetIB_Connection(db_);
            d->SetIB_Transaction(tr_);
            if (k == Sort::KeysOnly) d->SetFetchWholeRows(false);
            d->SQL()->SetText(st.sql);
            d->SetRequestLive(st.live);
            auto* source = new TIB_DataSource(&owner);
            source->SetDataset(d);
            d->Open();
            d->Next();
            ASSERT_EQ(d->FieldByName("ID")->GetAsInteger(), 2);
            if (r == Read::FetchAll) d->FetchAll();
            else EXPECT_EQ(d->RecordCount(), st.sql == statements[3].sql ? 3 : 5);
            EXPECT_FALSE(d->Eof());
            EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 2) << "the row stood on";
            EXPECT_EQ(std::string(d->FieldByName("NAME")->GetAsString()), "b") << "the row stood on";
            EXPECT_TRUE(source->GetHasRow()) << "the data source's row";
            if (st.live) {
              d->Edit();
              EXPECT_EQ(d->GetState(), dstEdit);
              d->FieldByName("NAME")->SetAsString("x");
              d->Post();
              EXPECT_EQ(ServerName(2), "x");
              EXPECT_EQ(ServerName(100), "<none>");
            }
          } else if (k == Sort::Memory) {
            auto* q = new TREZQuery(&owner);
            q->SetIB_Connection(db_);
            q->SetIB_Transaction(tr_);
            q->SQL()->SetText(st.sql);
            auto* m = new TMemoryData(&owner);
            m->SetDataSet(q);
            m->SetLoadStructure(true);
            m->SetLoadRecords(true);
            m->Open();
            m->First();
            m->Next();
            ASSERT_EQ(m->FieldByName("ID")->AsInteger(), 2);
            EXPECT_EQ(m->RecordCount(), st.sql == statements[3].sql ? 3 : 5);
            EXPECT_EQ(m->FieldByName("ID")->AsInteger(), 2) << "the row stood on";
            m->Edit();
            m->FieldByName("NAME")->SetAsString("x");
            m->Post();
            EXPECT_EQ(m->FieldByName("ID")->AsInteger(), 2);
            EXPECT_EQ(std::string(m->FieldByName("NAME")->AsString()), "x");
          } else {
            TREZDataset* d = nullptr;
            if (k == Sort::Table) {
              auto* t = new TREZTable(&owner);
              t->SetTableName("T");
              d = t;
            } else {
              auto* q = new TREZQuery(&owner);
              q->SQL()->SetText(st.sql);
              q->SetRequestLive(st.live);
              d = q;
            }
            d->SetIB_Connection(db_);
            d->SetIB_Transaction(tr_);
            d->Open();
            d->Next();
            ASSERT_EQ(d->FieldByName("ID")->AsInteger(), 2);
            if (r == Read::FetchAll) d->InternalDataset()->FetchAll();
            else EXPECT_EQ(d->RecordCount(), st.sql == statements[3].sql ? 3 : 5);
            EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 2) << "the row stood on";
            EXPECT_EQ(std::string(d->FieldByName("NAME")->AsString()), "b") << "the row stood on";
            if (st.live) {
              d->Edit();
              d->FieldByName("NAME")->SetAsString("x");
              d->Post();
              EXPECT_EQ(ServerName(2), "x");
              EXPECT_EQ(ServerName(100), "<none>");
            }
          }
        } catch (const std::exception& e) {
          ADD_FAILURE() << "raised: " << e.what();
        }
        if (tr_->GetStarted()) tr_->Rollback();
      }
    }
  }
  // The forward cursor holds the row it fetched last; past the end it holds none.
  TComponent owner(nullptr);
  auto* c = new TIB_Cursor(&owner);
  c->SetIB_Connection(db_);
  c->SetIB_Transaction(tr_);
  c->SQL()->SetText("select ID, NAME from T order by ID");
  c->Open();
  c->FetchAll();
  EXPECT_TRUE(c->Eof());
  EXPECT_TRUE(c->FieldByName("ID")->GetIsNull()) << "the cursor past its last row";
}

// A dataset that cannot go back counts its rows without reading them away: the count is
// asked of the server (or of the rows read, once all are read), and the rows read after it
// go on from where the dataset stood, with their values.
TEST_F(StatementShapesDb, AForwardOnlyCountLeavesTheRowsWhereTheyStand) {
  struct Statement {
    const char* what;
    const char* sql;
    Rows rows;
  };
  const Statement statements[] = {
      {"a table", "select ID, NAME from T order by ID", {1, 2, 3, 4, 5}},
      {"a GROUP BY", "select ID, NAME from T group by ID, NAME", {1, 2, 3, 4, 5}},
      {"a UNION ALL", "select ID, NAME from T where ID <= 2 union all select ID, NAME from T where ID >= 3",
       {1, 2, 3, 4, 5}},
      {"a selectable procedure", "select ID, NAME from P", {1, 2, 3}},
  };
  // Every count the layers make of a dataset: the engine's RecordCount and its exact count,
  // and the adapter's RecordCount as a server count and as its estimate from the rows read.
  enum class Sort { Cursor, Buffered, BufferedExact, KeysOnly, Query, QueryEstimate };
  const char* sort_names[] = {"the cursor", "the forward-only buffered dataset",
                              "the forward-only buffered dataset's exact count",
                              "the forward-only buffered dataset reading keys only", "the forward-only adapter query",
                              "the forward-only adapter query without an accurate count"};
  // Where the dataset stands when counted: opened, on its second row, past its last; past
  // its last with its first, a middle or its last row deleted on the way (a table, by the
  // kinds that write): the row after a deleted one takes its place and is read once.
  enum class At { Opened, Second, End, EndFirstDeleted, EndMiddleDeleted, EndLastDeleted };
  const char* at_names[] = {"just opened", "on the second row", "read to its end",
                            "read to its end, its first row deleted", "read to its end, its third row deleted",
                            "read to its end, its last row deleted"};
  for (const Statement& st : statements) {
    for (Sort k : {Sort::Cursor, Sort::Buffered, Sort::BufferedExact, Sort::KeysOnly, Sort::Query, Sort::QueryEstimate}) {
      for (At at : {At::Opened, At::Second, At::End, At::EndFirstDeleted, At::EndMiddleDeleted, At::EndLastDeleted}) {
        const bool deletes = at == At::EndFirstDeleted || at == At::EndMiddleDeleted || at == At::EndLastDeleted;
        if (deletes && (std::string(st.what) != "a table" || k == Sort::Cursor)) continue;
        Rows rows = st.rows;
        const int deleted = at == At::EndFirstDeleted ? rows.front() : at == At::EndMiddleDeleted ? 3 : rows.back();
        if (deletes) rows.erase(std::find(rows.begin(), rows.end(), deleted));
        SCOPED_TRACE(std::string(st.what) + " through " + sort_names[static_cast<int>(k)] + ", " +
                     at_names[static_cast<int>(at)]);
        TComponent owner(nullptr);
        try {
          std::function<bool()> eof;
          std::function<void()> next, del;
          std::function<int()> id, count;
          std::function<std::string()> name;
          if (k == Sort::Query || k == Sort::QueryEstimate) {
            auto* q = new TREZQuery(&owner);
            q->SetIB_Connection(db_);
            q->SetIB_Transaction(tr_);
            q->SQL()->SetText(st.sql);
            q->SetUnidirectional(true);
            q->SetRequestLive(deletes);
            q->SetRecordCountAccurate(k == Sort::Query);
            q->Open();
            eof = [q] { return q->Eof(); };
            next = [q] { q->Next(); };
            id = [q] { return q->FieldByName("ID")->AsInteger(); };
            name = [q] { return std::string(q->FieldByName("NAME")->AsString()); };
            count = [q] { return q->RecordCount(); };
            del = [q] { q->Delete(); };
          } else {
            TIB_Dataset* d = nullptr;
            if (k == Sort::Cursor) {
              d = new TIB_Cursor(&owner);
            } else {
              auto* b = new TIB_BDataset(&owner);
              b->SetUnidirectional(true);
              if (k == Sort::KeysOnly) b->SetFetchWholeRows(false);
              d = b;
            }
            d->SetIB_Connection(db_);
            d->SetIB_Transaction(tr_);
            d->SQL()->SetText(st.sql);
            d->SetRequestLive(deletes);
            d->Open();
            d->First();
            del = [d] { d->Delete(); };
            eof = [d] { return d->Eof(); };
            next = [d] { d->Next(); };
            id = [d] { return d->FieldByName("ID")->GetAsInteger(); };
            name = [d] { return std::string(d->FieldByName("NAME")->GetAsString()); };
            count = [d] { return d->RecordCount(); };
            if (k == Sort::BufferedExact) count = [d] { return static_cast<TIB_BDataset*>(d)->GetRecordCountExact(); };
          }
          Rows read;
          size_t stood = 0;
          if (at == At::Second) {
            read.push_back(id());
            next();
            stood = 1;
          } else if (at == At::End) {
            for (; !eof(); next()) read.push_back(id());
            stood = read.size();
          } else if (deletes) {
            // Walked with Next, the row deleted where it stands (the walk goes on from the
            // row that took its place, which is not stepped over).
            for (int guard = 0; !eof() && guard < 100; ++guard) {
              if (id() == deleted) {
                del();
                continue;
              }
              read.push_back(id());
              next();
            }
            stood = read.size();
          }
          EXPECT_EQ(count(), static_cast<int>(rows.size()));
          EXPECT_EQ(count(), static_cast<int>(rows.size())) << "counted a second time";
          // The rows from where the dataset stood, each with its own name.
          for (int guard = 0; !eof() && guard < 100; ++guard, next()) {
            read.push_back(id());
            EXPECT_EQ(name(), NameOf(id())) << "row " << id();
          }
          EXPECT_EQ(Text(read), Text(rows)) << "the rows read, " << stood << " of them before the count";
        } catch (const std::exception& e) {
          ADD_FAILURE() << "raised: " << e.what();
        }
        if (tr_->GetStarted()) tr_->Rollback();
      }
    }
  }
}

// A live statement that selects a column twice (under its name and an alias) writes each
// column of the table once, with the value of the one of the two the user set: through
// the kept and the immediate UPDATE and INSERT, of the engine's dataset and the adapter.
// The posted row shows that value under both names, and a later post of another column
// (the kept UPDATE writes every column) keeps it.
TEST_F(StatementShapesDb, AColumnSelectedTwiceIsWrittenOnceFromTheOneEdited) {
  struct Statement {
    const char* sql;
    const char* alias;
  };
  const Statement statements[] = {{"select T.*, T.NAME as TITLE from T", "TITLE"},
                                  {"select ID, NAME, N, NAME as N2 from T", "N2"}};
  enum class Path { KeptEdit, ImmediateEdit, KeptInsert, ImmediateInsert };
  const char* path_names[] = {"the kept UPDATE", "the immediate UPDATE", "the kept INSERT", "the immediate INSERT"};
  for (const Statement& st : statements) {
    for (bool adapter : {false, true}) {
      for (Path path : {Path::KeptEdit, Path::ImmediateEdit, Path::KeptInsert, Path::ImmediateInsert}) {
        for (bool by_alias : {false, true}) {
          const char* edited = by_alias ? st.alias : "NAME";
          SCOPED_TRACE(std::string(st.sql) + (adapter ? " through the adapter query, " : " through the buffered dataset, ") +
                       path_names[static_cast<int>(path)] + ", " + edited + " set");
          const bool insert = path == Path::KeptInsert || path == Path::ImmediateInsert;
          const bool kept = path == Path::KeptEdit || path == Path::KeptInsert;
          TComponent owner(nullptr);
          try {
            if (adapter) {
              auto* q = new TREZQuery(&owner);
              q->SetIB_Connection(db_);
              q->SetIB_Transaction(tr_);
              q->SQL()->SetText(st.sql);
              q->SetRequestLive(true);
              q->SetPreparedEdits(kept);
              q->SetPreparedInserts(kept);
              q->Open();
              if (insert) {
                q->Append();
                q->FieldByName("ID")->SetAsInteger(100);
              } else {
                q->Locate("ID", Variant(2), TLocateOptions{});
                q->Edit();
              }
              q->FieldByName(edited)->SetAsString("z");
              q->Post();
              // The row shows the value written under both names, and a later write of
              // another column keeps it.
              EXPECT_EQ(std::string(q->FieldByName("NAME")->AsString()) + "," + std::string(q->FieldByName(st.alias)->AsString()),
                        "z,z");
              q->Edit();
              q->FieldByName("N")->SetAsInteger(99);
              q->Post();
            } else {
              auto* d = new TIB_BDataset(&owner);
              d->SetIB_Connection(db_);
              d->SetIB_Transaction(tr_);
              d->SQL()->SetText(st.sql);
              d->SetRequestLive(true);
              d->SetPreparedEdits(kept);
              d->SetPreparedInserts(kept);
              d->Open();
              if (insert) {
                d->Append();
                d->FieldByName("ID")->SetAsInteger(100);
              } else {
                d->LocateRecord("ID", Variant(2), 0, true, false);
                d->Edit();
              }
              d->FieldByName(edited)->SetAsString("z");
              d->Post();
              EXPECT_EQ(std::string(d->FieldByName("NAME")->GetAsString()) + "," +
                            std::string(d->FieldByName(st.alias)->GetAsString()),
                        "z,z");
              d->Edit();
              d->FieldByName("N")->SetAsInteger(99);
              d->Post();
            }
            EXPECT_EQ(ServerName(insert ? 100 : 2), "z");
          } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
          }
          if (tr_->GetStarted()) tr_->Rollback();
        }
      }
    }
  }
}

// The memory table loads a statement with computed columns (an expression, a column
// computed by the table) with their values, each read-only in the memory table; the other
// columns stay writable.
TEST_F(StatementShapesDb, TheMemoryTableLoadsAComputedColumnReadOnly) {
  struct Case {
    const char* what;
    const char* sql;
    const char* computed;
    const char* second;  // its value in the second row
  };
  const Case cases[] = {
      {"an expression", "select ID, NAME, NAME || 'x' as C from T order by ID", "C", "bx"},
      {"a column computed by the table", "select ID, NAME, UP from T order by ID", "UP", "B"},
      {"a constant", "select ID, NAME, 7 as C from T order by ID", "C", "7"},
      {"a text blob expression", "select ID, NAME, cast(NAME || 'y' as blob sub_type text) as C from T order by ID",
       "C", "by"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TComponent owner(nullptr);
    try {
      auto* q = new TREZQuery(&owner);
      q->SetIB_Connection(db_);
      q->SetIB_Transaction(tr_);
      q->SQL()->SetText(c.sql);
      auto* m = new TMemoryData(&owner);
      m->SetDataSet(q);
      m->SetLoadStructure(true);
      m->SetLoadRecords(true);
      m->Open();
      EXPECT_EQ(m->RecordCount(), 5);
      m->First();
      m->Next();
      EXPECT_EQ(m->FieldByName("ID")->AsInteger(), 2);
      const std::string computed = m->FieldByName(c.computed)->AsString();
      EXPECT_EQ(computed, c.second);
      EXPECT_TRUE(m->FieldByName(c.computed)->ReadOnly());
      EXPECT_FALSE(m->FieldByName("NAME")->ReadOnly());
      m->Edit();
      m->FieldByName("NAME")->SetAsString("q");
      std::string refused;
      try {
        m->FieldByName(c.computed)->SetAsString("7");
      } catch (const std::exception& e) {
        refused = e.what();
      }
      EXPECT_EQ(refused, CZ("Pole '") + c.computed + CZ("' nelze modifikovat"));
      m->Post();
      EXPECT_EQ(std::string(m->FieldByName("NAME")->AsString()), "q");
      EXPECT_EQ(std::string(m->FieldByName(c.computed)->AsString()), computed) << "kept as loaded";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "raised: " << e.what();
    }
    if (tr_->GetStarted()) tr_->Rollback();
  }
}

// Re-reading the current row of a buffered dataset whose rows cannot be read by a key (a
// summary, a join without key links, a union) is refused with the engine's message, every
// time it is asked, and every row keeps what was read.
TEST_F(StatementShapesDb, ARowThatCannotBeReadAgainByKeyIsRefusedAndKept) {
  struct Case {
    const char* what;
    const char* sql;
    bool auto_key_links;
  };
  const Case cases[] = {
      {"a summary", "select NAME, count(*) as N from T group by NAME", false},
      {"a join without key links", "select T.NAME, U.X from T join U on U.T_ID = T.ID", false},
      {"a join, key links defined automatically", "select T.NAME, U.X from T join U on U.T_ID = T.ID", true},
      {"a union", "select NAME from T where ID <= 2 union all select NAME from T where ID >= 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TComponent owner(nullptr);
    auto* d = new TIB_BDataset(&owner);
    d->SetIB_Connection(db_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(c.sql);
    if (c.auto_key_links) d->SetKeyLinksAutoDefine(true);
    d->Open();
    std::vector<std::string> before;
    for (d->First(); !d->Eof(); d->Next()) before.push_back(d->FieldByName("NAME")->GetAsString());
    ASSERT_FALSE(before.empty());
    d->First();
    d->Next();
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      std::string message;
      try {
        d->RefreshCurrentRow();
      } catch (const std::exception& e) {
        message = e.what();
      }
      EXPECT_EQ(message, std::string(IB_Message(TIB_Msg::CursorWithoutKey)));
      EXPECT_EQ(std::string(d->FieldByName("NAME")->GetAsString()), before[1]) << "the current row";
    }
    std::vector<std::string> after;
    for (d->First(); !d->Eof(); d->Next()) after.push_back(d->FieldByName("NAME")->GetAsString());
    EXPECT_EQ(after, before);
    if (tr_->GetStarted()) tr_->Rollback();
  }
}

// Every memory the layers keep of where a column stands (a row's answers by name, the
// adapter's column descriptions and field bindings) follows every change of where the
// columns stand: a column moved by its index, the fields index set while prepared, and a
// new text that selects the same names in other places. Each name is looked up twice
// first (a row keeps a name's answer from the second look-up on); then every kind of
// dataset reads each column by name, through FindField and through a list of names, and
// writes one column by name and posts it.
TEST_F(StatementShapesDb, AMovedColumnIsReadAndWrittenByItsNameThroughEveryKind) {
  enum class Move { Index, FieldsIndex, NewText };
  enum class Sort { Cursor, Buffered, KeysOnly, Statement, Query, Table };
  const char* move_names[] = {"a column moved by its index", "the fields index set while prepared",
                              "a new text with the columns in other places"};
  const char* sort_names[] = {"the cursor", "the buffered dataset", "the buffered dataset reading keys only",
                              "the statement", "the adapter query", "the adapter table"};
  const char* kText = "select ID, A, B, C from W where ID = 1";
  const char* kMovedText = "select ID, C, B, A from W where ID = 1";
  auto server_row = [&] {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(db_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText("select A || ',' || B || ',' || C from W where ID = 1");
    probe.Execute();
    std::string r = probe.Fields()->GetColumn(0)->GetAsString();
    probe.SetIB_Transaction(nullptr);
    return r;
  };
  const char* kOrder = "C\r\nID\r\nA\r\nB";
  for (Move m : {Move::Index, Move::FieldsIndex, Move::NewText}) {
    for (Sort k : {Sort::Cursor, Sort::Buffered, Sort::KeysOnly, Sort::Statement, Sort::Query, Sort::Table}) {
      if (k == Sort::Table && m == Move::NewText) continue;  // a table's text is its own
      SCOPED_TRACE(std::string(move_names[static_cast<int>(m)]) + " through " + sort_names[static_cast<int>(k)]);
      TComponent owner(nullptr);
      try {
        if (k == Sort::Query || k == Sort::Table) {
          TREZDataset* d = nullptr;
          if (k == Sort::Table) {
            auto* t = new TREZTable(&owner);
            t->SetTableName("W");
            d = t;
          } else {
            auto* q = new TREZQuery(&owner);
            q->SQL()->SetText(kText);
            q->SetRequestLive(true);
            d = q;
          }
          d->SetIB_Connection(db_);
          d->SetIB_Transaction(tr_);
          d->Open();
          for (int round = 0; round < 2; ++round) {
            for (const char* n : {"A", "B", "C"}) {
              d->FieldByName(n)->AsString();
              d->InternalDataset()->FieldByName(n)->GetAsString();
            }
          }
          if (m == Move::Index) {
            d->InternalDataset()->FieldByName("C")->SetIndex(0);
          } else if (m == Move::FieldsIndex) {
            TStringList l;
            l.SetText(kOrder);
            d->InternalDataset()->SetFieldsIndex(&l);
          } else {
            d->Close();
            static_cast<TREZQuery*>(d)->SQL()->SetText(kMovedText);
            d->Open();
          }
          for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "open" : "closed and opened again");
            if (k == Sort::Table) d->Locate("ID", Variant(1), TLocateOptions{});
            for (const char* n : {"A", "B", "C"}) {
              const std::string want = std::string(1, static_cast<char>(n[0] - 'A' + 'a')) + "1";
              EXPECT_EQ(std::string(d->FieldByName(n)->AsString()), want) << "FieldByName " << n;
              TField* f = d->FindField(n);
              EXPECT_TRUE(f != nullptr && std::string(f->AsString()) == want) << "FindField " << n;
            }
            const Variant v = d->FieldValues("A;B");
            EXPECT_EQ(std::string(VarToStr(v[0])) + "," + std::string(VarToStr(v[1])), "a1,b1") << "A;B";
            // What lays the rows out again (a filter) or describes them again (the memory
            // table loading them) leaves each field on its column.
            {
              auto* m = new TMemoryData(&owner);
              m->SetDataSet(d);
              m->SetLoadStructure(true);
              m->SetLoadRecords(true);
              m->Open();
              m->First();
              EXPECT_EQ(std::string(m->FieldByName("B")->AsString()) + "," + std::string(m->FieldByName("C")->AsString()),
                        "b1,c1")
                  << "the memory table loaded";
              delete m;
              d->SetFilterText("B = 'b1'");
              d->SetFiltered(true);
              d->First();
              EXPECT_EQ(d->RecordCount(), 1) << "filtered by B";
              EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 1) << "filtered by B";
              EXPECT_EQ(std::string(d->FieldByName("C")->AsString()), "c1") << "filtered by B";
              d->SetFiltered(false);
              if (k == Sort::Table) d->Locate("ID", Variant(1), TLocateOptions{});
            }
            if (pass == 1) {
              d->Edit();
              d->FieldByName("B")->SetAsString("x");
              d->Post();
              EXPECT_EQ(server_row(), "a1,x,c1") << "B written by name";
              EXPECT_EQ(std::string(d->FieldByName("B")->AsString()), "x");
            }
            d->Close();
            d->Open();
          }
        } else if (k == Sort::Statement) {
          auto* s = new TIB_DSQL(&owner);
          s->SetIB_Connection(db_);
          s->SetIB_Transaction(tr_);
          s->SQL()->SetText(kText);
          s->Execute();
          for (int round = 0; round < 2; ++round)
            for (const char* n : {"A", "B", "C"}) s->FieldByName(n)->GetAsString();
          if (m == Move::Index) {
            s->FieldByName("C")->SetIndex(0);
          } else if (m == Move::FieldsIndex) {
            TStringList l;
            l.SetText(kOrder);
            s->SetFieldsIndex(&l);
          } else {
            s->SQL()->SetText(kMovedText);
          }
          s->Execute();
          for (const char* n : {"A", "B", "C"}) {
            const std::string want = std::string(1, static_cast<char>(n[0] - 'A' + 'a')) + "1";
            EXPECT_EQ(std::string(s->FieldByName(n)->GetAsString()), want) << "FieldByName " << n;
            TIB_Column* c = s->FindField(n);
            EXPECT_TRUE(c != nullptr && std::string(c->GetAsString()) == want) << "FindField " << n;
          }
          const Variant v = s->GetFieldValues("A;B");
          EXPECT_EQ(std::string(VarToStr(v[0])) + "," + std::string(VarToStr(v[1])), "a1,b1") << "A;B";
          // The statement writes through its parameter row, moved the same way.
          auto* u = new TIB_DSQL(&owner);
          u->SetIB_Connection(db_);
          u->SetIB_Transaction(tr_);
          u->SQL()->SetText(m == Move::NewText ? "update W set C = :C, B = :B, A = :A where ID = 1"
                                               : "update W set A = :A, B = :B, C = :C where ID = 1");
          u->Prepare();
          for (int round = 0; round < 2; ++round)
            for (const char* n : {"A", "B", "C"}) u->ParamByName(n)->SetAsString("-");
          if (m == Move::NewText) {
            u->SQL()->SetText("update W set A = :A, B = :B, C = :C where ID = 1");
            u->Prepare();
          } else {
            u->ParamByName("C")->SetIndex(0);
          }
          u->ParamByName("A")->SetAsString("pa");
          u->ParamByName("B")->SetAsString("pb");
          u->ParamByName("C")->SetAsString("pc");
          u->Execute();
          EXPECT_EQ(server_row(), "pa,pb,pc") << "the parameters by name";
        } else {
          TIB_Dataset* d = nullptr;
          if (k == Sort::Cursor) {
            d = new TIB_Cursor(&owner);
          } else {
            auto* b = new TIB_BDataset(&owner);
            if (k == Sort::KeysOnly) b->SetFetchWholeRows(false);
            d = b;
          }
          d->SetIB_Connection(db_);
          d->SetIB_Transaction(tr_);
          d->SQL()->SetText(kText);
          d->SetRequestLive(true);
          d->Open();
          for (int round = 0; round < 2; ++round)
            for (const char* n : {"A", "B", "C"}) d->FieldByName(n)->GetAsString();
          if (m == Move::Index) {
            d->FieldByName("C")->SetIndex(0);
          } else if (m == Move::FieldsIndex) {
            TStringList l;
            l.SetText(kOrder);
            d->SetFieldsIndex(&l);
          } else {
            d->Close();
            d->SQL()->SetText(kMovedText);
            d->Open();
          }
          for (const char* n : {"A", "B", "C"}) {
            const std::string want = std::string(1, static_cast<char>(n[0] - 'A' + 'a')) + "1";
            EXPECT_EQ(std::string(d->FieldByName(n)->GetAsString()), want) << "FieldByName " << n;
            TIB_Column* c = d->FindField(n);
            EXPECT_TRUE(c != nullptr && std::string(c->GetAsString()) == want) << "FindField " << n;
          }
          const Variant v = d->GetFieldValues("A;B");
          EXPECT_EQ(std::string(VarToStr(v[0])) + "," + std::string(VarToStr(v[1])), "a1,b1") << "A;B";
          d->Edit();
          d->FieldByName("B")->SetAsString("x");
          d->Post();
          EXPECT_EQ(server_row(), "a1,x,c1") << "B written by name";
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "raised: " << e.what();
      }
      if (tr_->GetStarted()) tr_->Rollback();
    }
  }
}

// The parameter row of every kind of dataset: a parameter moved by its index is still
// the one its name finds, for the values set by name before the next open.
TEST_F(StatementShapesDb, AMovedParameterTakesTheValueSetByItsName) {
  enum class Sort { Cursor, Buffered, Query };
  const char* sort_names[] = {"the cursor", "the buffered dataset", "the adapter query"};
  const char* kText = "select ID from W where A = :A and B = :B and C = :C";
  for (Sort k : {Sort::Cursor, Sort::Buffered, Sort::Query}) {
    SCOPED_TRACE(sort_names[static_cast<int>(k)]);
    TComponent owner(nullptr);
    try {
      TIB_Dataset* d = nullptr;
      TREZQuery* q = nullptr;
      if (k == Sort::Query) {
        q = new TREZQuery(&owner);
        q->SetIB_Connection(db_);
        q->SetIB_Transaction(tr_);
        q->SQL()->SetText(kText);
        q->Prepare();
        d = q->InternalDataset();
      } else {
        d = k == Sort::Cursor ? static_cast<TIB_Dataset*>(new TIB_Cursor(&owner)) : new TIB_BDataset(&owner);
        d->SetIB_Connection(db_);
        d->SetIB_Transaction(tr_);
        d->SQL()->SetText(kText);
        d->Prepare();
      }
      auto set = [&](int row) {
        for (const char* n : {"A", "B", "C"}) {
          const AnsiString v = AnsiString(1, static_cast<char>(n[0] - 'A' + 'a')) + IntToStr(row);
          if (q != nullptr) q->ParamByName(n)->SetAsString(v);
          else d->ParamByName(n)->SetAsString(v);
        }
      };
      auto id = [&] {
        if (q != nullptr) {
          q->Close();
          q->Open();
          return q->Eof() ? 0 : static_cast<int>(q->FieldByName("ID")->AsInteger());
        }
        d->Close();
        d->Open();
        d->First();
        return d->Eof() ? 0 : static_cast<int>(d->FieldByName("ID")->GetAsInteger());
      };
      set(1);
      ASSERT_EQ(id(), 1);
      set(1);
      d->ParamByName("C")->SetIndex(0);
      set(2);
      EXPECT_EQ(id(), 2) << "the values set by name after the move";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "raised: " << e.what();
    }
    if (tr_->GetStarted()) tr_->Rollback();
  }
}


}  // namespace statement_shapes_dbtest
}  // namespace pelvar::test
