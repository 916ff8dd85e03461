// The value domain of every column type the engine reads, against real Firebird 3
// (embedded): each type's extreme and awkward values (both ends of its range, the last
// tenth of a millisecond of a day and of 9999-12-31, leap days, 1899-12-30, NULL, empty
// and blank texts) stored by the server, then read and written on by every way the system
// moves a value: its text, its Variant and Assign in the engine, the adapters' Variant
// and AssignValue, the memory table and an INSERT's parameters (the play-in's copies), a
// master-detail key in the engine and in the adapters, and Locate in both. Every value
// that arrives is compared by the server with the value it held.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbadapters/MemoryData.h"
#include "dbadapters/REZDatabase.h"
#include "dbadapters/REZDataset.h"
#include "dbclient/ClientLibraryName.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/codepage.h"
#include "platform/db.h"
#include "platform/sysutils.h"
#include "platform/variant.h"
#include "support/firebird.h"

namespace pelvar::test {
namespace value_domain_dbtest {

// One column of every type; K tells the rows of one case from those of another.
const char* kSchema =
    "create table V (ID integer not null primary key, K integer,\n"
    "  SI smallint, I integer, BI bigint,\n"
    "  N42 numeric(4,2), N94 numeric(9,4), N182 numeric(18,2), DEC103 decimal(10,3),\n"
    "  FL float, DP double precision,\n"
    "  D date, T time, TS timestamp,\n"
    "  CH char(6), VC varchar(40),\n"
    "  M blob sub_type text, BIN blob sub_type binary, B boolean);\n"
    "commit;\n";

// One value to store and what reading it back should show. The literal is pasted into the INSERT
// as it stands, so it carries its own quotes; the expected texts are used by the two text paths
// and by IsBlankText, and the paths that copy a value do not look at them.
struct DomainCase {
  const char* what;
  const char* column;
  const char* literal;  // the value as SQL
  const char* text;     // the adapters' text of it (UTF-8; nullptr: bytes, no text)
  // The adapters carry NUMERIC(18,x) as a Currency: four decimals, up to 922337203685477.
  bool adapters = true;
  // The engine's text when it differs: it drops a VARCHAR's trailing blanks and names
  // the truth values in capitals.
  const char* engine_text = nullptr;
};

// The expected texts have a decimal comma and the day first. A time's fraction is cut, not
// rounded: 23:59:59.9999 shows as 23:59:59, and a timestamp at midnight shows its date alone.
// Doubles show at most 15 significant digits, so one tenth plus two tenths reads 0,3 although the
// stored double is slightly more than that; such a loss is invisible to the text paths and is left
// to the paths that copy the value.
std::vector<DomainCase> Cases() {
  // The NUMERIC limits are those of the integer beneath, not of the declared digits: -32768 / 100
  // = -327.68 for NUMERIC(4,2) in a smallint, 2147483647 / 10000 = 214748.3647 for NUMERIC(9,4) in
  // an integer. The two ends of NUMERIC(18,2) are about a hundred times past the Currency's range,
  // hence their false for the adapters.
  return {
      {"smallint, the lowest", "SI", "-32768", "-32768"},
      {"smallint, the highest", "SI", "32767", "32767"},
      {"smallint, null", "SI", "null", ""},
      {"integer, the lowest", "I", "-2147483648", "-2147483648"},
      {"integer, the highest", "I", "2147483647", "2147483647"},
      {"bigint, the lowest", "BI", "-9223372036854775808", "-9223372036854775808"},
      {"bigint, the highest", "BI", "9223372036854775807", "9223372036854775807"},
      {"numeric(4,2) in a smallint, the lowest", "N42", "-327.68", "-327,68"},
      {"numeric(4,2) in a smallint, the highest", "N42", "327.67", "327,67"},
      {"numeric(9,4) in an integer, the lowest", "N94", "-214748.3648", "-214748,3648"},
      {"numeric(9,4) in an integer, the highest", "N94", "214748.3647", "214748,3647"},
      {"numeric(18,2) in a bigint, the lowest", "N182", "-92233720368547758.08", "-92233720368547758,08", false},
      {"numeric(18,2) in a bigint, the highest", "N182", "92233720368547758.07", "92233720368547758,07", false},
      {"numeric(18,2), the Currency's highest", "N182", "922337203685477.58", "922337203685477,58"},
      {"numeric(18,2), a hundredth", "N182", "-0.01", "-0,01"},
      {"decimal(10,3) in a bigint, the lowest", "DEC103", "-9999999.999", "-9999999,999"},
      {"decimal(10,3) in a bigint, the highest", "DEC103", "9999999.999", "9999999,999"},
      {"float, the largest", "FL", "3.4028234e38", "3,40282346638529E38"},
      {"float, the smallest normal", "FL", "-1.1754944e-38", "-1,17549435082229E-38"},
      {"double, the largest", "DP", "1.7976931348623157e308", "1,79769313486232E308"},
      {"double, the lowest", "DP", "-1.7976931348623157e308", "-1,79769313486232E308"},
      {"double, near the smallest the server reads", "DP", "1e-307", "1E-307"},
      {"double, one tenth plus two tenths", "DP", "1e-1 + 2e-1", "0,3"},
      {"double, null", "DP", "null", ""},
      {"date, the first day", "D", "'0001-01-01'", "01.01.0001"},
      {"date, the last day", "D", "'9999-12-31'", "31.12.9999"},
      {"date, a leap day", "D", "'2024-02-29'", "29.02.2024"},
      {"date, day 0", "D", "'1899-12-30'", "30.12.1899"},
      {"date, the day before day 0", "D", "'1899-12-29'", "29.12.1899"},
      {"time, midnight", "T", "'00:00:00.0000'", "00:00:00"},
      {"time, the last tenth of a millisecond", "T", "'23:59:59.9999'", "23:59:59"},
      {"time, the last half millisecond", "T", "'23:59:59.9995'", "23:59:59"},
      {"time, a tenth of a millisecond past noon", "T", "'12:00:00.0001'", "12:00:00"},
      {"timestamp, the first moment", "TS", "'0001-01-01 00:00:00.0000'", "01.01.0001"},
      {"timestamp, the last moment", "TS", "'9999-12-31 23:59:59.9999'", "31.12.9999 23:59:59"},
      {"timestamp, a leap day's last moment", "TS", "'2024-02-29 23:59:59.9999'", "29.02.2024 23:59:59"},
      {"timestamp, a leap day's last half millisecond", "TS", "'2024-02-29 23:59:59.9995'", "29.02.2024 23:59:59"},
      {"timestamp, day 0", "TS", "'1899-12-30 00:00:00.0000'", "30.12.1899"},
      {"timestamp, the last moment before day 0", "TS", "'1899-12-29 23:59:59.9999'", "29.12.1899 23:59:59"},
      {"timestamp, null", "TS", "null", ""},
      {"char, empty", "CH", "''", ""},
      {"char, blank", "CH", "'      '", ""},
      {"char, full of letters 1250 holds", "CH", "'ŽŠČŘĎŤ'", "ŽŠČŘĎŤ"},
      {"varchar, empty", "VC", "''", ""},
      {"varchar, one blank", "VC", "' '", " ", true, ""},
      {"varchar, blanks around", "VC", "'  x  '", "  x  ", true, "  x"},
      {"varchar, the longest", "VC", "'ŽluťoučkýKůňÚpělĎábelskéÓdyŽluťoučkýKůň'", "ŽluťoučkýKůňÚpělĎábelskéÓdyŽluťoučkýKůň"},
      {"varchar, null", "VC", "null", ""},
      {"blob text, empty", "M", "''", ""},
      {"blob text, lines", "M", "'řádek 1' || ascii_char(13) || ascii_char(10) || 'řádek 2'", "řádek 1\r\nřádek 2"},
      {"blob binary, bytes", "BIN", "x'00FF80'", nullptr},
      {"boolean, true", "B", "true", "True", true, "TRUE"},
      {"boolean, false", "B", "false", "False", true, "FALSE"},
      {"boolean, null", "B", "null", "", true, "UNKNOWN"},
  };
}

// Goes by the column's name, so a further blob column in the schema has to be added here, or the
// key paths would try to link and locate by it.
bool IsBlob(const DomainCase& c) { return std::string(c.column) == "M" || std::string(c.column) == "BIN"; }
// Matches the literal exactly as the table spells it; "NULL" in capitals would not be taken for a
// null case.
bool IsNull(const DomainCase& c) { return std::string(c.literal) == "null"; }
// An empty or blank text: an adapter parameter passes it on as NULL.
bool IsBlankText(const DomainCase& c) {
  const std::string col = c.column;
  // The test for nullptr stands before the AnsiString is built from the text. NULL cases also have
  // an empty text but are excluded, because for them passing NULL on is the right result. A text
  // such as "  x  " is not blank and goes through the parameters like the rest.
  return (col == "CH" || col == "VC" || col == "M") && c.text != nullptr && Trim(AnsiString(c.text)).empty() &&
         !IsNull(c);
}

// Builds the schema once per suite in a master database and gives each test a copy of that file,
// so a test may commit what it likes without the next one seeing it.
class ValueDomainDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite holds a plain static pointer, so the master's lifetime ends in TearDownTestSuite
    // and not with a scope; release() hands the ownership over.
    master_ = FbTestDb::Create(FbTestDb::Mode::Embedded, "value_domain.fdb").release();
    master_->RunSql(kSchema);
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }
  void SetUp() override {
    path_ = dir_.File("domain.fdb");
    // This overload of copy_file throws when the target exists or the copy fails, which ends SetUp
    // before a connection is tried.
    std::filesystem::copy_file(master_->Path(), path_);
    // Installed before the database component is created and opened; TearDown sets the hook back
    // to nullptr, so it does not outlast the test.
    InstallClientLibraryNameProvider();
    db_ = new TREZDatabase(&form_);
    // The components belong to form_, in the order they are created here, and TearDown counts on
    // that order.
    db_->SetDatabaseName(CZ(path_));
    db_->SetUsername(kSysdbaUser);
    db_->SetPassword(kSysdbaPassword);
    // Texts cross the connection in code page 1250, while this source is UTF-8: CZ() is put around
    // what goes out and AnsiToUtf8() around what is compared.
    db_->SetCharSet("WIN1250");
    // The schema needs dialect 3: in dialect 1 DATE would also hold a time of day, and
    // NUMERIC(18,2) would be kept as a double.
    db_->SetSQLDialect(3);
    db_->SetLoginPrompt(false);
    db_->Open();
    tr_ = new TREZTransaction(&form_);
    tr_->SetIB_Connection(db_);
  }
  void TearDown() override {
    // Work still open is dropped before the components go. The loop below deletes from the end of
    // the list, so the transaction goes before the database it was attached to, and it ends only
    // because a deleted component leaves its owner's list.
    if (tr_->GetStarted()) tr_->Rollback();
    while (form_.ComponentCount() > 0) delete form_.Components(form_.ComponentCount() - 1);
    ClientLibraryNameHook = nullptr;
  }

  // Runs one statement in the test's own transaction without committing; what it stores is visible
  // to the later reads because they use the same transaction.
  void Exec(const std::string& sql) {
    TIB_DSQL s(nullptr);
    s.SetIB_Connection(db_);
    s.SetIB_Transaction(tr_);
    // Converted because the literals of some cases hold Czech letters.
    s.SQL()->SetText(CZ(sql));
    s.Execute();
    // The statement dies at the end of this method while tr_ lives on, so the two are parted
    // first.
    s.SetIB_Transaction(nullptr);
  }

  // "same" when the server holds in row id what it holds in row from, else both values.
  std::string Compare(const DomainCase& c, int32_t id, int32_t from) {
    const std::string col = c.column;
    // Gives the column in a form the server can compare and print: blobs are cast to character
    // types, the binary one to octets so that its bytes are not taken for letters. A blob case
    // must fit the cast, 20 bytes for BIN and 200 characters for M, or the server raises an error.
    auto value = [&](const char* alias) {
      const std::string v = std::string(alias) + "." + col;
      if (col == "BIN") return "cast(" + v + " as varchar(20) character set octets)";
      if (col == "M") return "cast(" + v + " as varchar(200))";
      return v;
    };
    // NULL is turned into a word here, since one NULL operand would make the whole "a -> b"
    // message NULL.
    auto text = [&](const char* alias) {
      return "coalesce(cast(" + value(alias) + " as varchar(60)), 'null')";
    };
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(db_);
    probe.SetIB_Transaction(tr_);
    // "is not distinct from" counts two NULLs as equal, where "=" would send a null case to the
    // else branch. The left join keeps row a when b is missing, so a value that was never written
    // is reported as "value -> null".
    probe.SQL()->SetText("select case when " + value("a") + " is not distinct from " + value("b") +
                         " then 'same' else " + text("a") + " || ' -> ' || " + text("b") +
                         " end from V a left join V b on b.ID = " + std::to_string(id) +
                         " where a.ID = " + std::to_string(from));
    probe.Execute();
    // Without a row a the select returns nothing, and the probe is then not active.
    std::string s = probe.Active() ? AnsiToUtf8(probe.Fields()->GetColumn(0)->GetAsString()) : "<no row>";
    probe.SetIB_Transaction(nullptr);
    return s;
  }

  // Returns the dataset unopened, so that a caller can still set its master links. form_ owns it,
  // but the callers hold it in a unique_ptr and delete it earlier, which also happens when a path
  // throws.
  TIB_BDataset* Engine(const std::string& sql) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(db_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(sql);
    TIB_StringList links;
    links.SetText("V.ID");
    // The key names the row that a posted change belongs to, and ID is the table's primary key.
    d->SetKeyLinks(&links);
    d->SetRequestLive(true);
    return d;
  }
  // Also returned unopened: the same helper serves selects, a master-detail query that needs its
  // data source first, and an INSERT that is run with ExecSQL.
  TREZQuery* Query(const std::string& sql) {
    auto* q = new TREZQuery(&form_);
    q->SetIB_Connection(db_);
    q->SetIB_Transaction(tr_);
    q->SQL()->SetText(sql);
    q->SetRequestLive(true);
    return q;
  }

  // Declared before form_, so it is destroyed after it.
  TempDir dir_{"pelvar-domain"};
  std::string path_;
  TComponent form_{nullptr};
  TREZDatabase* db_ = nullptr;
  TREZTransaction* tr_ = nullptr;
  static inline FbTestDb* master_ = nullptr;
};

// Path::run takes a pointer to this class, and the class in turn returns Paths, so one of the two
// has to be announced first.
class ValueDomain;

// One way a value travels: it reads row `from` (the server's value) and leaves the
// value it carried in row `to`, or reports what it saw ("" : nothing to report).
struct Path {
  const char* what;
  bool adapters;    // an adapter's way: only the values the adapters carry
  bool key;         // a key's way (compared by the server): no blobs, no NULL
  // The last two arguments are from and to. The two text paths answer "" when the text is right,
  // the others answer "same"; whatever else comes back is shown as the failure. Paths that write
  // nothing ignore to.
  std::function<std::string(ValueDomain*, const DomainCase&, int32_t, int32_t)> run;
  bool params = false;  // goes through an adapter parameter
};

// The paths are built inside a member function because their lambdas use protected members of the
// base, such as db_ and tr_, through a ValueDomain pointer.
class ValueDomain : public ValueDomainDb {
 public:
  // ID and K are selected along with the tested column: the key paths check which row they reached
  // by ID, and the engine's detail writes K.
  std::string Select(const DomainCase& c, const std::string& where) {
    return "select ID, K, " + std::string(c.column) + " from V where " + where;
  }
  // Called with -1 it gives an empty dataset, as the rows of the cases have positive IDs; the
  // copying paths open it just to insert.
  std::string One(const DomainCase& c, int32_t id) { return Select(c, "ID = " + std::to_string(id)); }

  std::vector<Path> Paths() {
    std::vector<Path> paths = {
        {"the engine's text", false, false,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t) {
           std::unique_ptr<TIB_BDataset> d(t->Engine(t->One(c, from)));
           d->Open();
           // Binary bytes have no expected text, so here the path only shows that the dataset
           // opens on them.
           if (c.text == nullptr) return std::string();
           const std::string s = AnsiToUtf8(d->FieldByName(c.column)->GetAsString());
           // The choice depends on nullptr and not on emptiness: for the single blank the engine's
           // text is given as "", which is a real expectation and must win over " ".
           const std::string want = c.engine_text != nullptr ? c.engine_text : c.text;
           return s == want ? std::string() : "shows \"" + s + "\"";
         }},
        {"the adapters' text", true, false,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t) {
           std::unique_ptr<TREZQuery> q(t->Query(t->One(c, from)));
           q->Open();
           if (c.text == nullptr) return std::string();
           const std::string s = AnsiToUtf8(q->FieldByName(c.column)->AsString());
           return s == c.text ? std::string() : "shows \"" + s + "\"";
         }},
        {"the engine's Variant", false, false,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t to) {
           std::unique_ptr<TIB_BDataset> a(t->Engine(t->One(c, from)));
           std::unique_ptr<TIB_BDataset> b(t->Engine(t->One(c, -1)));
           a->Open();
           b->Open();
           b->Insert();
           b->FieldByName("ID")->SetAsInteger(to);
           // Only ID and the tested column are set. K stays NULL in the copied row, which keeps it
           // out of the "K = from" selections of the key paths that run later on the same case.
           b->FieldByName(c.column)->SetAsVariant(a->FieldByName(c.column)->GetAsVariant());
           b->Post();
           // Both rows are read in the transaction that wrote the copy, so no commit is needed.
           return t->Compare(c, to, from);
         }},
        {"the engine's Assign", false, false,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t to) {
           std::unique_ptr<TIB_BDataset> a(t->Engine(t->One(c, from)));
           std::unique_ptr<TIB_BDataset> b(t->Engine(t->One(c, -1)));
           a->Open();
           b->Open();
           b->Insert();
           b->FieldByName("ID")->SetAsInteger(to);
           // Hands over the column itself instead of a Variant, so the types' own representation
           // can be carried across without the test touching the value.
           b->FieldByName(c.column)->Assign(a->FieldByName(c.column));
           b->Post();
           return t->Compare(c, to, from);
         }},
        {"a statement parameter from the engine's value", false, false,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t to) {
           std::unique_ptr<TIB_BDataset> a(t->Engine(t->One(c, from)));
           a->Open();
           TIB_DSQL s(nullptr);
           s.SetIB_Connection(t->db_);
           s.SetIB_Transaction(t->tr_);
           s.SQL()->SetText("insert into V (ID, " + std::string(c.column) + ") values (:ID, :X)");
           s.Prepare();
           s.ParamByName("ID")->SetAsInteger(to);
           s.ParamByName("X")->Assign(a->FieldByName(c.column));
           s.Execute();
           s.SetIB_Transaction(nullptr);
           return t->Compare(c, to, from);
         }},
        {"the adapters' Variant", true, false,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t to) {
           std::unique_ptr<TREZQuery> a(t->Query(t->One(c, from)));
           std::unique_ptr<TREZQuery> b(t->Query(t->One(c, -1)));
           a->Open();
           b->Open();
           b->Append();
           b->FieldByName("ID")->SetAsInteger(to);
           b->FieldByName(c.column)->SetAsVariant(a->FieldByName(c.column)->AsVariant());
           b->Post();
           return t->Compare(c, to, from);
         }},
        {"the adapters' AssignValue", true, false,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t to) {
           std::unique_ptr<TREZQuery> a(t->Query(t->One(c, from)));
           std::unique_ptr<TREZQuery> b(t->Query(t->One(c, -1)));
           a->Open();
           b->Open();
           b->Append();
           b->FieldByName("ID")->SetAsInteger(to);
           b->FieldByName(c.column)->AssignValue(a->FieldByName(c.column));
           b->Post();
           return t->Compare(c, to, from);
         }},
        {"the memory table and an INSERT's parameters", true, false,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t to) {
           // The query is not opened here; the memory table is told to load both structure and
           // records from it when it opens.
           std::unique_ptr<TREZQuery> a(t->Query(t->One(c, from)));
           TMemoryData m(nullptr);
           m.SetDataSet(a.get());
           m.SetLoadStructure(true);
           m.SetLoadRecords(true);
           m.Open();
           m.First();
           m.Edit();
           // The loaded record still has the source row's ID. Without this change the INSERT below
           // would collide with the primary key.
           m.FieldByName("ID")->SetAsInteger(to);
           m.Post();
           std::unique_ptr<TREZQuery> ins(t->Query("insert into V (ID, " + std::string(c.column) + ") values (:ID, :X)"));
           ins->ParamByName("ID")->SetValue(m.FieldByName("ID")->AsVariant());
           // An adapter parameter, through which an empty text would arrive as NULL; this is why
           // the path is marked with params further down.
           ins->ParamByName("X")->SetValue(m.FieldByName(c.column)->AsVariant());
           ins->ExecSQL();
           return t->Compare(c, to, from);
         }},
        {"the engine's master-detail key", false, true,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t to) {
           // Row from + 1 is the detail row the server finds under the key.
           std::unique_ptr<TIB_BDataset> master(t->Engine(t->One(c, from)));
           // Declared between master and detail, so on leaving the scope the detail goes first,
           // then the source, then the master it points to.
           auto source = std::make_unique<TIB_DataSource>(nullptr);
           source->SetDataset(master.get());
           // Among the rows with this K the select leaves out the master row itself, so the first
           // one to expect is from + 1.
           std::unique_ptr<TIB_BDataset> detail(
               t->Engine(t->Select(c, "K = " + std::to_string(from) + " and ID <> " + std::to_string(from) + " order by ID")));
           TIB_StringList links;
           // Reads "V.SI=V.SI" for the smallint: both sides name the same table because master and
           // detail are rows of V.
           links.SetText(std::string("V.") + c.column + "=V." + c.column);
           detail->SetMasterLinks(&links);
           detail->SetMasterSource(source.get());
           master->Open();
           detail->Open();
           std::string r;
           detail->First();
           if (detail->Eof() || detail->FieldByName("ID")->GetAsInteger() != from + 1) r = "the detail shows no row; ";
           // The tested column is deliberately not set on the new row. It has to come from the
           // master link, and Compare then shows whether the key arrived unchanged.
           detail->Insert();
           detail->FieldByName("ID")->SetAsInteger(to);
           detail->FieldByName("K")->SetAsInteger(from);
           detail->Post();
           // A missing detail row is put in front of the comparison's answer, so the result is no
           // longer "same" and the message tells both findings.
           return r + t->Compare(c, to, from);
         }},
        {"the adapters' master-detail key", true, true,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t) {
           std::unique_ptr<TREZQuery> master(t->Query(t->One(c, from)));
           TDataSource source(nullptr);
           source.SetDataSet(master.get());
           // The parameter bears the column's name, which is how it finds its value in the
           // master's current record. There is no condition on K, so rows of earlier cases are
           // searched too: a value repeated in the same column would bring up a row with a lower
           // ID first.
           std::unique_ptr<TREZQuery> detail(t->Query(t->Select(c, std::string(c.column) + " = :" + c.column +
                                                                       " and ID <> " + std::to_string(from) + " order by ID")));
           detail->SetDataSource(&source);
           master->Open();
           detail->Open();
           std::string r;
           if (detail->Eof() || detail->FieldByName("ID")->AsInteger() != from + 1) r = "the detail shows no row";
           detail->Close();
           detail->SetDataSource(nullptr);
           return r.empty() ? std::string("same") : r;
         }},
        {"the engine's Locate", false, true,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t) {
           std::unique_ptr<TIB_BDataset> a(t->Engine(t->One(c, from)));
           // The rows with this K hold the same value, so Locate has to stop at the lowest ID,
           // which is from. A Variant that lost precision on the way shows up as "not found".
           std::unique_ptr<TIB_BDataset> d(t->Engine(t->Select(c, "K = " + std::to_string(from) + " order by ID")));
           a->Open();
           d->Open();
           const Variant v = a->FieldByName(c.column)->GetAsVariant();
           if (!d->LocateRecord(c.column, v, 0, true, false)) return std::string("not found");
           return d->FieldByName("ID")->GetAsInteger() == from ? std::string("same") : std::string("another row");
         }},
        {"the adapters' Locate", true, true,
         [](ValueDomain* t, const DomainCase& c, int32_t from, int32_t) {
           std::unique_ptr<TREZQuery> a(t->Query(t->One(c, from)));
           std::unique_ptr<TREZQuery> d(t->Query(t->Select(c, "K = " + std::to_string(from) + " order by ID")));
           a->Open();
           d->Open();
           const Variant v = a->FieldByName(c.column)->AsVariant();
           // The empty option set asks for an exact match, neither ignoring case nor accepting a
           // partial key.
           if (!d->Locate(c.column, v, TLocateOptions{})) return std::string("not found");
           return d->FieldByName("ID")->AsInteger() == from ? std::string("same") : std::string("another row");
         }},
    };
    // The mark is set by comparing names, so renaming one of these two paths means changing the
    // text here as well; otherwise blank texts would be sent through the parameters again.
    for (Path& p : paths) {
      const std::string what = p.what;
      p.params = what == "the memory table and an INSERT's parameters" || what == "the adapters' master-detail key";
    }
    return paths;
  }
};

TEST_F(ValueDomain, EveryTypesExtremesThroughEveryPath) {
  int32_t n = 0;
  const std::vector<Path> paths = Paths();
  for (const DomainCase& c : Cases()) {
    // Counted before use, so the first case has its source row at 100, its detail row at 101 and
    // its first path's row at 111. The step of 100 leaves room for one row per path.
    ++n;
    // The case's rows: the value at n * 100, the detail row the key finds at n * 100 + 1
    // (a row with the value at n * 100 + 2 before it, which no key path may take for it).
    const int32_t from = n * 100;
    const std::string col = c.column;
    try {
      // Two rows with the same value and the same K: the first is the one the paths read, the
      // second the one a master-detail key must find.
      for (int32_t id : {from, from + 1}) {
        Exec("insert into V (ID, K, " + col + ") values (" + std::to_string(id) + ", " + std::to_string(from) +
             ", " + c.literal + ")");
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << ": the server refuses the value: " << e.what();
      // A literal the server will not take fails this case alone; the remaining cases still run.
      continue;
    }
    int32_t to = from + 10;
    for (const Path& p : paths) {
      if (p.adapters && !c.adapters) continue;
      // A NULL key equals nothing in SQL, not even another NULL, so no detail row could be found
      // under it.
      if (p.key && (IsBlob(c) || IsNull(c))) continue;
      // An adapter parameter given an empty or blank text passes NULL on (the framework's
      // parameters have done so all along); those cases are left to the other paths.
      if (p.params && IsBlankText(c)) continue;
      SCOPED_TRACE(std::string(c.what) + " through " + p.what);
      ++to;
      std::string r;
      try {
        r = p.run(this, c, from, to);
      } catch (const std::exception& e) {
        // An exception becomes the path's answer, so the check below fails with its message and
        // the next path still gets its turn.
        r = std::string("raised: ") + e.what();
      }
      // Recognised by the word "text" in the path's name. A new path that answers "same" must not
      // have that word in its name.
      const bool text_path = std::string(p.what).find("text") != std::string::npos;
      EXPECT_EQ(r, text_path ? "" : "same");
    }
    // Keeps the case's rows and carries on with the same transaction, so a later rollback does not
    // reach back to the cases already done.
    tr_->CommitRetaining();
  }
}

}  // namespace value_domain_dbtest
}  // namespace pelvar::test
