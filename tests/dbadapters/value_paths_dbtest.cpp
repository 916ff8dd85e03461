// Every column kind through every way the system writes a value, against real Firebird 3
// (embedded): a statement parameter, the buffered dataset's insert and edit, an edit with
// prepared statements, cached updates applied, the adapter query's post, and the memory
// table copied to the table by an INSERT's parameters. Each value is read back from the
// server (the server's own text of it, the bytes of a blob, the elements of an array)
// and must be what the statement parameter stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dbadapters/MemoryData.h"
#include "dbadapters/REZDatabase.h"
#include "dbadapters/REZDataset.h"
#include "dbclient/ClientLibraryName.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"
#include "platform/variant.h"
#include "support/firebird.h"

namespace pelvar::test {
namespace {

// One table with a column of every kind; the key is ID.
const char* kSchema =
    "create table V (ID integer not null primary key,\n"
    "  SI smallint, I integer, BI bigint, N42 numeric(4,2), N94 numeric(9,4), N182 numeric(18,2),\n"
    "  DEC103 decimal(10,3), DP double precision, FL float,\n"
    "  D date, T time, TS timestamp,\n"
    "  VC varchar(40), CH char(6), VU varchar(20) character set UTF8,\n"
    "  M blob sub_type text, BIN blob sub_type binary,\n"
    "  A integer[1:3], AV varchar(4)[0:1], B boolean);\n"
    "commit;\n";

// How the value is read back: the server's text of it, the hex of a blob's bytes, or
// the elements of an array.
enum class ReadAs { Text, Hex, Elements };

// A value made in the test, not read from the database, with the text the server should give for
// it afterwards. The expected text is in the server's own form, with a decimal point and the year
// first, whatever form the value was given in.
struct ValueCase {
  const char* what;
  const char* column;
  Variant value;
  const char* stored;  // what the server holds afterwards (UTF-8 in the source)
  ReadAs read = ReadAs::Text;
  // The adapters carry an array as its id only, and NUMERIC(18,x) as a Currency
  // (four decimals, up to 922337203685477).
  bool adapters = true;
};

// Builds a date and time as a TDateTime, with fractions of a millisecond allowed. The whole part
// counts days from 1899-12-30 and the fraction's size is the time of day, even for negative days.
TDateTime At(uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s, double ms) {
  const TDateTime day = EncodeDate(y, m, d);
  const double t = (((h * 60.0) + n) * 60.0 + s) * 1000.0 + ms;
  // Before day 0 the time is subtracted: 1899-12-29 is -1, and 06:00 is a quarter of a day, so the
  // result is -1.25. Adding it would give -0.75, which stands for 18:00 on that day.
  return day >= 0 ? day + t / kMSecsPerDay : day - t / kMSecsPerDay;
}

Variant Elements(std::vector<Variant> items, int32_t low) {
  // The upper bound is inclusive: three items from 1 give the bounds 1 and 3, matching
  // INTEGER[1:3], and two items from 0 give 0 and 1 for the array of texts.
  Variant v = VarArrayCreate({low, low + static_cast<int32_t>(items.size()) - 1}, varVariant);
  for (size_t i = 0; i < items.size(); ++i) v.PutElement({low + static_cast<int32_t>(i)}, items[i]);
  return v;
}

// The 18-digit NUMERIC is given as a text because a double holds only 15 to 17 significant digits
// and would change the hundredths. The bigint is one above the type's lowest value. In the binary
// blob the string is split before "A", since the compiler would otherwise read that letter as part
// of the hexadecimal escape.
std::vector<ValueCase> Cases() {
  // Times are rounded to the server's tenth of a millisecond. 999.83 ms is 9998.3 tenths and is
  // stored as .9998, while 999.97 ms is 9999.7 tenths, rounds to a full second and carries through
  // minute and hour into the next day, 2008-02-02 00:00:00.
  return {
      {"smallint low", "SI", Variant(int16_t{-32768}), "-32768"},
      {"integer high", "I", Variant(2147483647), "2147483647"},
      {"bigint low", "BI", Variant(static_cast<long long>(-9223372036854775807LL)), "-9223372036854775807"},
      {"numeric(4,2)", "N42", Variant(-12.34), "-12.34"},
      {"numeric(9,4)", "N94", Variant(-0.0001), "-0.0001"},
      {"numeric(18,2) all digits", "N182", Variant(CZ("1234567890123456,78")), "1234567890123456.78",
       ReadAs::Text, false},
      {"numeric(18,2) in the Currency range", "N182", Variant(CZ("-922337203685477,58")), "-922337203685477.58"},
      {"decimal(10,3)", "DEC103", Variant(1234567.891), "1234567.891"},
      {"double", "DP", Variant(0.1), "0.1000000000000000"},
      {"float", "FL", Variant(1.5f), "1.5000000"},
      {"date, a leap day", "D", Variant::FromDateTime(EncodeDate(2024, 2, 29)), "2024-02-29"},
      {"date, the first day", "D", Variant::FromDateTime(EncodeDate(1, 1, 1)), "0001-01-01"},
      {"time, the last millisecond", "T", Variant::FromDateTime(At(1899, 12, 30, 23, 59, 59, 999)), "23:59:59.9990"},
      {"timestamp, tenths of a millisecond", "TS", Variant::FromDateTime(At(2008, 2, 1, 23, 59, 59, 999.83)),
       "2008-02-01 23:59:59.9998"},
      {"timestamp, the last half tenth of a millisecond", "TS",
       Variant::FromDateTime(At(2008, 2, 1, 23, 59, 59, 999.97)), "2008-02-02 00:00:00.0000"},
      {"time, tenths of a millisecond", "T", Variant::FromDateTime(At(1899, 12, 30, 10, 20, 30, 123.4)),
       "10:20:30.1234"},
      {"timestamp, day 0", "TS", Variant::FromDateTime(0.0), "1899-12-30 00:00:00.0000"},
      {"timestamp before day 0", "TS", Variant::FromDateTime(At(1899, 12, 29, 6, 0, 0, 0)),
       "1899-12-29 06:00:00.0000"},
      {"timestamp, the first moment", "TS", Variant::FromDateTime(At(1, 1, 1, 0, 0, 0, 0)),
       "0001-01-01 00:00:00.0000"},
      {"timestamp, the last moment", "TS", Variant::FromDateTime(At(9999, 12, 31, 23, 59, 59, 999)),
       "9999-12-31 23:59:59.9990"},
      {"varchar WIN1250", "VC", Variant(CZ("Žluťoučký kůň úpěl ďábelské ódy")), "Žluťoučký kůň úpěl ďábelské ódy"},
      {"char WIN1250 padded", "CH", Variant(CZ("Šíp")), "Šíp   "},
      {"varchar UTF8", "VU", Variant(CZ("Příliš žluťoučký")), "Příliš žluťoučký"},
      {"blob text", "M", Variant(CZ("řádek 1\r\nřádek 2")), "řádek 1\r\nřádek 2"},
      {"blob binary", "BIN", Variant(AnsiString("\x00\xFF\x80" "A", 4)), "00FF8041", ReadAs::Hex},
      {"array of integers", "A", Elements({Variant(1), Variant(-2), Variant(3)}, 1), "1,-2,3", ReadAs::Elements, false},
      {"array of texts", "AV", Elements({Variant(CZ("ěš")), Variant("ab")}, 0), "ěš,ab", ReadAs::Elements, false},
      {"boolean", "B", Variant(true), "TRUE"},
  };
}

// Holds the database, the ways of writing and the reader that checks them. A write and its check
// share one transaction, tr_, so nothing has to be committed in between.
class ValuePathsDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Creating the database and its schema is done once; the tests work on copies of the file.
    master_ = FbTestDb::Create(FbTestDb::Mode::Embedded, "value_paths.fdb").release();
    master_->RunSql(kSchema);
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }

  void SetUp() override {
    path_ = dir_.File("values.fdb");
    // Each test object has its own directory, so the rows and the ID numbers start afresh in each
    // test.
    std::filesystem::copy_file(master_->Path(), path_);
    InstallClientLibraryNameProvider();
    db_ = new TREZDatabase(&form_);
    db_->SetDatabaseName(CZ(path_));
    db_->SetUsername(kSysdbaUser);
    db_->SetPassword(kSysdbaPassword);
    // The connection speaks code page 1250, also for the UTF8 column VU: the server converts
    // between the two, so the tested letters must exist in both.
    db_->SetCharSet("WIN1250");
    db_->SetSQLDialect(3);
    db_->SetLoginPrompt(false);
    db_->Open();
    tr_ = new TREZTransaction(&form_);
    tr_->SetIB_Connection(db_);
  }
  void TearDown() override {
    // A test that leaves its transaction open, as those in this file do, has its rows dropped
    // here, before the components are deleted from the last one to the first.
    if (tr_->GetStarted()) tr_->Rollback();
    while (form_.ComponentCount() > 0) delete form_.Components(form_.ComponentCount() - 1);
    ClientLibraryNameHook = nullptr;
  }

  void Exec(const std::string& sql) {
    TIB_DSQL s(nullptr);
    s.SetIB_Connection(db_);
    s.SetIB_Transaction(tr_);
    // Passed on without conversion, so the statements given to this method have to be plain ASCII.
    s.SQL()->SetText(sql);
    s.Execute();
    s.SetIB_Transaction(nullptr);
  }

  // The stored value of column of row id, as the case reads it (UTF-8).
  std::string Stored(const ValueCase& c, int32_t id) {
    // Reads with a fresh statement and not through the dataset that wrote the value, so a value
    // that only reached a buffer is not mistaken for a stored one.
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(db_);
    probe.SetIB_Transaction(tr_);
    const std::string col = c.column;
    // The server's text, with a mark after it that keeps a CHAR's padding from the reader.
    const std::string expr =
        c.read == ReadAs::Text && col != "M" ? "cast(" + col + " as varchar(60)) || '|'" : col;
    // The blob text is selected as it is, without cast or mark; the hex and array cases also need
    // the raw column.
    probe.SQL()->SetText("select " + expr + " from V where ID = " + std::to_string(id));
    probe.Execute();
    std::string s = "<no row>";
    if (probe.Active()) {
      TIB_Column* f = probe.Fields()->GetColumn(0);
      // The mark does not hide a NULL, because joining NULL with a text gives NULL again.
      if (f->GetIsNull()) {
        s = "<null>";
      } else if (c.read == ReadAs::Hex) {
        const AnsiString bytes = f->GetAsString();
        s.clear();
        // The bytes are taken as unsigned: as a signed char FF would be -1 and its shifted value a
        // negative index. 0x80 gives the digits at 8 and 0, "80".
        for (unsigned char b : bytes) {
          static const char kDigits[] = "0123456789ABCDEF";
          s += kDigits[b >> 4];
          s += kDigits[b & 15];
        }
      } else if (c.read == ReadAs::Elements) {
        const Variant v = f->GetAsVariant();
        s.clear();
        // The bounds come from the Variant, so arrays that start at 1 and at 0 are read by the
        // same loop.
        for (int32_t i = VarArrayLowBound(v, 1); i <= VarArrayHighBound(v, 1); ++i) {
          // Trailing blanks are cut from each element, so an array case cannot tell a padded text
          // from a bare one. The elements 1, -2 and 3 come out as "1,-2,3".
          s += (s.empty() ? "" : ",") + AnsiToUtf8(TrimRight(VarToStr(VarArrayGet(v, {i}))));
        }
      } else {
        s = AnsiToUtf8(f->GetAsString());
        // Takes off just the mark and leaves the blanks before it, so a CHAR(6) holding three
        // letters is still compared with its three blanks.
        if (col != "M" && !s.empty() && s.back() == '|') s.pop_back();
      }
    }
    probe.SetIB_Transaction(nullptr);
    return s;
  }

  // Selects one row by its ID. For an insert that row does not exist yet and the dataset opens
  // empty; for an edit it has to be there already. It is returned unopened so that the edit modes
  // can be set first.
  TIB_BDataset* Buffered(const ValueCase& c, int32_t id) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(db_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText("select ID, " + std::string(c.column) + " from V where ID = " + std::to_string(id));
    TIB_StringList links;
    links.SetText("V.ID");
    d->SetKeyLinks(&links);
    d->SetRequestLive(true);
    return d;
  }


 public:
  // The ways a value is written; each stores c.value in row id.
  void ByParameter(const ValueCase& c, int32_t id) {
    // The most direct way, with no dataset between the Variant and the server.
    TIB_DSQL s(nullptr);
    s.SetIB_Connection(db_);
    s.SetIB_Transaction(tr_);
    s.SQL()->SetText("insert into V (ID, " + std::string(c.column) + ") values (:ID, :X)");
    s.Prepare();
    s.ParamByName("ID")->SetAsInteger(id);
    s.ParamByName("X")->SetAsVariant(c.value);
    s.Execute();
    s.SetIB_Transaction(nullptr);
  }
  void ByBufferedInsert(const ValueCase& c, int32_t id) {
    // The unique_ptr deletes the dataset on return or on an exception, ahead of form_, which is
    // its owner as well.
    std::unique_ptr<TIB_BDataset> d(Buffered(c, id));
    d->Open();
    d->Insert();
    d->FieldByName("ID")->SetAsInteger(id);
    d->FieldByName(c.column)->SetAsVariant(c.value);
    d->Post();
  }
  void ByBufferedEdit(const ValueCase& c, int32_t id, bool prepared, bool cached) {
    // The row starts with its ID alone, so the tested column is NULL before the edit and a change
    // that never arrives is seen as "<null>".
    Exec("insert into V (ID) values (" + std::to_string(id) + ")");
    std::unique_ptr<TIB_BDataset> d(Buffered(c, id));
    // Both modes are chosen before the dataset is opened.
    d->SetPreparedEdits(prepared);
    d->SetCachedUpdates(cached);
    d->Open();
    d->Edit();
    d->FieldByName(c.column)->SetAsVariant(c.value);
    d->Post();
    // With cached updates Post leaves the change in the dataset, and it is this call that writes
    // it to the table. Without it the reader would still find NULL.
    if (cached) d->ApplyUpdates();
  }
  void ByAdapterPost(const ValueCase& c, int32_t id) {
    auto* q = new TREZQuery(&form_);
    std::unique_ptr<TREZQuery> hold(q);
    q->SetIB_Connection(db_);
    q->SetIB_Transaction(tr_);
    // No row has this ID yet, so the query opens empty and serves only to describe the columns for
    // Append.
    q->SQL()->SetText("select ID, " + std::string(c.column) + " from V where ID = " + std::to_string(id));
    q->SetRequestLive(true);
    q->Open();
    q->Append();
    q->FieldByName("ID")->SetAsInteger(id);
    q->FieldByName(c.column)->SetAsVariant(c.value);
    q->Post();
  }
  void ByMemoryTable(const ValueCase& c, int32_t id) {
    auto* source = new TREZQuery(&form_);
    std::unique_ptr<TREZQuery> hold_source(source);
    source->SetIB_Connection(db_);
    source->SetIB_Transaction(tr_);
    // IDs are counted from 1, so -1 selects nothing. The query lends the memory table its columns,
    // not its records.
    source->SQL()->SetText("select ID, " + std::string(c.column) + " from V where ID = -1");
    auto* m = new TMemoryData(&form_);
    // Declared after the source query's holder, so the memory table is deleted before the query it
    // refers to.
    std::unique_ptr<TMemoryData> hold_m(m);
    m->SetDataSet(source);
    m->SetLoadStructure(true);
    m->Open();
    m->Append();
    m->FieldByName("ID")->SetAsInteger(id);
    m->FieldByName(c.column)->SetAsVariant(c.value);
    m->Post();
    auto* ins = new TREZQuery(&form_);
    std::unique_ptr<TREZQuery> hold_ins(ins);
    ins->SetIB_Connection(db_);
    ins->SetIB_Transaction(tr_);
    ins->SQL()->SetText("insert into V (ID, " + std::string(c.column) + ") values (:ID, :X)");
    // Walks the memory table as a real copy would, running the same INSERT with new parameter
    // values per record; here there is one record.
    for (m->First(); !m->Eof(); m->Next()) {
      ins->ParamByName("ID")->SetValue(m->FieldByName("ID")->AsVariant());
      ins->ParamByName("X")->SetValue(m->FieldByName(c.column)->AsVariant());
      ins->ExecSQL();
    }
  }

 protected:
  TempDir dir_{"pelvar-values"};
  std::string path_;
  TComponent form_{nullptr};
  TREZDatabase* db_ = nullptr;
  TREZTransaction* tr_ = nullptr;
  static inline FbTestDb* master_ = nullptr;
};

// A named way of writing. It takes the base fixture, so the methods it calls have to be public
// there: a test's lambda has no access to protected members through a base pointer.
struct WritePath {
  const char* what;
  std::function<void(ValuePathsDb*, const ValueCase&, int32_t)> write;
  bool adapters = false;  // an adapter's way: only the cases the adapters carry
};

// Runs the given paths over the cases, value by value, and checks what the server holds after each
// write.
class ValuePathsMatrix : public ValuePathsDb {
 protected:
  void Run(const std::vector<WritePath>& paths) {
    int32_t id = 0;
    for (const ValueCase& c : Cases()) {
      for (const WritePath& p : paths) {
        if (p.adapters && !c.adapters) continue;
        SCOPED_TRACE(std::string(c.what) + " by " + p.what);
        // Counted per write and not per case, so each write gets a row of its own and the primary
        // key is never used twice.
        ++id;
        try {
          p.write(this, c, id);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "the write failed: " << e.what();
          // After a failed write there is nothing to compare, and the failure is already recorded
          // with the server's message.
          continue;
        }
        EXPECT_EQ(Stored(c, id), c.stored);
      }
    }
  }
};

TEST_F(ValuePathsMatrix, TheStatementAndTheBufferedDatasetStoreEveryKind) {
  // The two flags of ByBufferedEdit are prepared edits and cached updates, tried one at a time and
  // with both off.
  Run({
      {"a statement parameter", [](ValuePathsDb* t, const ValueCase& c, int32_t id) { t->ByParameter(c, id); }},
      {"a buffered insert", [](ValuePathsDb* t, const ValueCase& c, int32_t id) { t->ByBufferedInsert(c, id); }},
      {"a buffered edit",
       [](ValuePathsDb* t, const ValueCase& c, int32_t id) { t->ByBufferedEdit(c, id, false, false); }},
      {"an edit with prepared edits",
       [](ValuePathsDb* t, const ValueCase& c, int32_t id) { t->ByBufferedEdit(c, id, true, false); }},
      {"cached updates applied",
       [](ValuePathsDb* t, const ValueCase& c, int32_t id) { t->ByBufferedEdit(c, id, false, true); }},
  });
}

TEST_F(ValuePathsMatrix, TheAdaptersAndTheMemoryTableStoreEveryKind) {
  // Both paths carry the adapters' mark, so the arrays and the NUMERIC(18,2) beyond the Currency's
  // range are left out here.
  Run({
      {"the adapter query's post", [](ValuePathsDb* t, const ValueCase& c, int32_t id) { t->ByAdapterPost(c, id); },
       true},
      {"the memory table copied to the table",
       [](ValuePathsDb* t, const ValueCase& c, int32_t id) { t->ByMemoryTable(c, id); }, true},
  });
}

// A value read from the database and copied on, the ways the play-in and the engine copy
// it: a column's Assign and its Variant (engine), a field's Variant and AssignValue
// (adapters), and the memory table between them. The copy must hold what the server held:
// a time's fourth decimal, a double's every bit (the server compares them).
struct CopyCase {
  const char* what;
  const char* column;
  const char* literal;  // the source row's value, as SQL
};

const std::vector<CopyCase>& CopyCases() {
  // The exponents in the literals matter: "1e0/3" is a division of doubles, where "1/3" would be
  // an integer division and give 0. The source values are not NULL, which Compare relies on.
  static const std::vector<CopyCase> cases = {
      {"timestamp with a fourth decimal", "TS", "'2026-03-04 10:20:30.1234'"},
      {"timestamp, the last tenth of a millisecond", "TS", "'2026-03-04 23:59:59.9999'"},
      {"timestamp before day 0 with a fourth decimal", "TS", "'1800-01-02 06:00:00.0001'"},
      {"time with a fourth decimal", "T", "'10:20:30.1234'"},
      {"time, the last tenth of a millisecond", "T", "'23:59:59.9999'"},
      {"double, a third", "DP", "1e0/3"},
      {"double, one tenth plus two tenths", "DP", "1e-1 + 2e-1"},
      {"double, the largest", "DP", "1.7976931348623157e308"},
      {"double, tiny and negative", "DP", "-1e0/7e300"},
  };
  return cases;
}

// Adds the reading side to the fixture. The members are public because the copying lambdas reach
// them through a ValueCopies pointer.
class ValueCopies : public ValuePathsDb {
 public:
  // "same" when the server finds column col of row id equal to row from's, else both texts.
  std::string Compare(const std::string& col, int32_t id, int32_t from = 1) {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(db_);
    probe.SetIB_Transaction(tr_);
    // An inner join: if the copy was never written there is no result row and the answer is "<no
    // row>". A copy that arrived as NULL makes the "=" unknown, falls to the else branch and is
    // printed as 'null'.
    probe.SQL()->SetText("select case when a." + col + " = b." + col + " then 'same' else cast(a." + col +
                         " as varchar(40)) || ' -> ' || coalesce(cast(b." + col +
                         " as varchar(40)), 'null') end from V a join V b on b.ID = " + std::to_string(id) +
                         " where a.ID = " + std::to_string(from));
    probe.Execute();
    std::string s = probe.Active() ? AnsiToUtf8(probe.Fields()->GetColumn(0)->GetAsString()) : "<no row>";
    probe.SetIB_Transaction(nullptr);
    return s;
  }

  // Returns the query already open, so the lambdas can read or append at once.
  TREZQuery* Query(const std::string& sql) {
    auto* q = new TREZQuery(&form_);
    q->SetIB_Connection(db_);
    q->SetIB_Transaction(tr_);
    q->SQL()->SetText(sql);
    q->SetRequestLive(true);
    q->Open();
    return q;
  }

  // The engine's counterpart, also opened before it is returned; a dataset that needs master links
  // has to be built by hand, as the last test does.
  TIB_BDataset* Engine(const std::string& sql) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(db_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(sql);
    TIB_StringList links;
    links.SetText("V.ID");
    d->SetKeyLinks(&links);
    d->SetRequestLive(true);
    d->Open();
    return d;
  }
};

TEST_F(ValueCopies, ACopyKeepsTheDatabasesPrecision) {
  using Copy = std::function<void(ValueCopies*, const CopyCase&, int32_t)>;
  // Each copy reads row 1 and writes the row whose ID it is given. The target selects ID = -1,
  // which matches no row, so it starts empty and can only insert.
  const std::vector<std::pair<const char*, Copy>> copies = {
      {"the engine's Assign",
       [](ValueCopies* t, const CopyCase& c, int32_t id) {
         const std::string col = c.column;
         std::unique_ptr<TIB_BDataset> from(t->Engine("select ID, " + col + " from V where ID = 1"));
         std::unique_ptr<TIB_BDataset> to(t->Engine("select ID, " + col + " from V where ID = -1"));
         to->Insert();
         to->FieldByName("ID")->SetAsInteger(id);
         // Assign works from column to column; the next way goes through a Variant instead, so a
         // loss in just one of the two can be told apart.
         to->FieldByName(col)->Assign(from->FieldByName(col));
         to->Post();
       }},
      {"the engine's Variant",
       [](ValueCopies* t, const CopyCase& c, int32_t id) {
         const std::string col = c.column;
         std::unique_ptr<TIB_BDataset> from(t->Engine("select ID, " + col + " from V where ID = 1"));
         std::unique_ptr<TIB_BDataset> to(t->Engine("select ID, " + col + " from V where ID = -1"));
         to->Insert();
         to->FieldByName("ID")->SetAsInteger(id);
         to->FieldByName(col)->SetAsVariant(from->FieldByName(col)->GetAsVariant());
         to->Post();
       }},
      {"the adapters' Variant",
       [](ValueCopies* t, const CopyCase& c, int32_t id) {
         const std::string col = c.column;
         std::unique_ptr<TREZQuery> from(t->Query("select ID, " + col + " from V where ID = 1"));
         std::unique_ptr<TREZQuery> to(t->Query("select ID, " + col + " from V where ID = -1"));
         to->Append();
         to->FieldByName("ID")->SetAsInteger(id);
         to->FieldByName(col)->SetAsVariant(from->FieldByName(col)->AsVariant());
         to->Post();
       }},
      {"the adapters' AssignValue",
       [](ValueCopies* t, const CopyCase& c, int32_t id) {
         const std::string col = c.column;
         std::unique_ptr<TREZQuery> from(t->Query("select ID, " + col + " from V where ID = 1"));
         std::unique_ptr<TREZQuery> to(t->Query("select ID, " + col + " from V where ID = -1"));
         to->Append();
         to->FieldByName("ID")->SetAsInteger(id);
         to->FieldByName(col)->AssignValue(from->FieldByName(col));
         to->Post();
       }},
      {"the memory table",
       [](ValueCopies* t, const CopyCase& c, int32_t id) {
         const std::string col = c.column;
         std::unique_ptr<TREZQuery> from(t->Query("select ID, " + col + " from V where ID = 1"));
         TMemoryData m(nullptr);
         m.SetDataSet(from.get());
         m.SetLoadStructure(true);
         // Opened with the structure only, so the record appended next is the only one it holds.
         m.Open();
         m.Append();
         m.FieldByName("ID")->SetAsInteger(id);
         // The value crosses two borders on this way, from the query into the memory table and
         // from there into the second query, and a precision lost at either would show.
         m.FieldByName(col)->SetAsVariant(from->FieldByName(col)->AsVariant());
         m.Post();
         std::unique_ptr<TREZQuery> to(t->Query("select ID, " + col + " from V where ID = -1"));
         to->Append();
         to->FieldByName("ID")->SetAsVariant(m.FieldByName("ID")->AsVariant());
         to->FieldByName(col)->SetAsVariant(m.FieldByName(col)->AsVariant());
         to->Post();
       }},
  };
  for (const CopyCase& c : CopyCases()) {
    // The source row is always number 1, so the table is emptied before the next case can use that
    // ID again.
    Exec("delete from V");
    Exec(std::string("insert into V (ID, ") + c.column + ") values (1, " + c.literal + ")");
    // Incremented before each copy, so the five copies are written to rows 2 to 6 and row 1 is not
    // touched.
    int32_t id = 1;
    for (const auto& [what, copy] : copies) {
      SCOPED_TRACE(std::string(c.what) + " by " + what);
      ++id;
      try {
        copy(this, c, id);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the copy failed: " << e.what();
        // Compare would have no row to read for this ID, so the next copy is tried instead.
        continue;
      }
      EXPECT_EQ(Compare(c.column, id), "same");
    }
  }
}

// A detail linked to its master by a DOUBLE PRECISION column: the detail shows the rows
// the server holds under the master's exact key, and a new detail row takes that key.
TEST_F(ValueCopies, ADoubleMasterKeyReachesTheDetailWhole) {
  // FL tells the two groups apart: it is NULL in the master rows 1 and 2 and set in the detail
  // rows 11 and 12, which hold the same keys in DP. The fractions and the largest double are
  // values that a detour through a shorter text would change.
  Exec("insert into V (ID, DP) values (1, 1e0/3)");
  Exec("insert into V (ID, DP) values (2, 1.7976931348623157e308)");
  Exec("insert into V (ID, FL, DP) values (11, 1, 1e0/3)");
  Exec("insert into V (ID, FL, DP) values (12, 1, 1.7976931348623157e308)");
  std::unique_ptr<TIB_BDataset> master(Engine("select ID, DP from V where FL is null order by ID"));
  // Stands between the master and the detail's holder, so it is destroyed after the detail that
  // uses it and before the master.
  auto source = std::make_unique<TIB_DataSource>(nullptr);
  source->SetDataset(master.get());
  auto* detail = new TIB_BDataset(&form_);
  std::unique_ptr<TIB_BDataset> hold(detail);
  detail->SetIB_Connection(db_);
  detail->SetIB_Transaction(tr_);
  // The select itself has no condition on DP; only the master link below narrows it to the current
  // key.
  detail->SQL()->SetText("select ID, FL, DP from V where FL is not null order by ID");
  TIB_StringList keys;
  keys.SetText("V.ID");
  detail->SetKeyLinks(&keys);
  TIB_StringList links;
  // Links the detail's DP to the master's DP; both datasets read the same table.
  links.SetText("V.DP=V.DP");
  detail->SetMasterLinks(&links);
  detail->SetMasterSource(source.get());
  detail->SetRequestLive(true);
  detail->Open();
  for (int32_t row = 1; row <= 2; ++row) {
    SCOPED_TRACE("master row " + std::to_string(row));
    // Moving the master is the whole trigger: the detail is not reopened by the test and has to
    // follow by itself.
    if (row == 1) master->First(); else master->Next();
    // Stops the test if the master is not on the expected row, since the checks after it would
    // compare the wrong keys.
    ASSERT_EQ(master->FieldByName("ID")->GetAsInteger(), row);
    detail->First();
    ASSERT_FALSE(detail->Eof());
    // Detail rows are numbered 10 above their master, so row 2 has to show 12. A key rounded on
    // the way would find no row and already stop at the line before.
    EXPECT_EQ(detail->FieldByName("ID")->GetAsInteger(), 10 + row);
    detail->Insert();
    detail->FieldByName("ID")->SetAsInteger(20 + row);
    // A value in FL keeps the new row among the details and out of the master's selection. DP is
    // not set here, so it has to come from the link.
    detail->FieldByName("FL")->SetAsInteger(2);
    detail->Post();
    // Compares the key the new row received with the master's own, on the server: row 21 with row
    // 1, then row 22 with row 2.
    EXPECT_EQ(Compare("DP", 20 + row, row), "same");
  }
}

}  // namespace
}  // namespace pelvar::test
