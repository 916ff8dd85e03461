// Rows and columns over real Firebird 3 describes: the column class per SQL type, the
// values and nulls a fetch leaves in the row buffers, the row data round trip, repeated
// parameter names, and blob caches carried round a post.
#include <gtest/gtest.h>

#include <typeinfo>

#include "dbclient/ClientLibraryName.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"
#include "row_statement_double.h"

namespace pelvar {
namespace ib_rows_dbtest {

using test::FbTestDb;
using test::RowStatement;

// Runs SQL against one embedded Firebird database, filled once for the suite, and checks what the
// field and parameter rows hold at each step. A test works in a fixed order: Prepare lays out both
// rows, the parameters are set, Execute sends them, and each Fetch overwrites the field row's
// buffers. Session, attachment, transaction and statement are new for each test, but the tables
// are shared. Expected results therefore rest on the suite's own rows: two in ALLTYPES, four in
// PEOPLE, one in WIDE. A test that inserts picks an ID of its own.
const std::string kCzech = "Příliš žluťoučký kůň úpěl ďábelské ódy";

// Keeps the costly database for the whole suite and renews everything above it per test, so row
// layouts and blob counters never carry over from one test to the next.
class RowsDb : public ::testing::Test {
 protected:
  // Ownership leaves the smart pointer here and passes to the static db_, which TearDownTestSuite
  // deletes.
  static void SetUpTestSuite() {
    db_ = FbTestDb::Create(FbTestDb::Mode::Embedded).release();
    // WIDE gets columns C0 to C39 whose types repeat every eight, so C9 is a varchar(3) again (9 %
    // 8 = 1). The insert below depends on that cycle: it supplies the same eight values five
    // times.
    std::string forty = "create table WIDE (";
    for (int i = 0; i < 40; ++i) {
      const char* types[] = {"smallint", "varchar(3)", "bigint", "char(5)", "numeric(15,2)",
                             "double precision", "varchar(1)", "timestamp"};
      forty += (i ? ", C" : "C") + std::to_string(i) + " " + types[i % 8];
    }
    forty += ");\n";
    // The tables are committed before the inserts, because Firebird lets statements use new tables
    // only once their definition is committed. Two values are chosen for their edges:
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, and 1899-12-29 lies one day before
    // the zero day of date-time values.
    db_->RunSql(
        "create table ALLTYPES (ID integer not null, SI smallint, II integer, BI bigint,\n"
        "  N92 numeric(9,2), N152 numeric(15,2), N184 numeric(18,4), FL float,\n"
        "  DP double precision, D date, T time, TS timestamp, CH char(10),\n"
        "  VC varchar(60), B0 blob sub_type 0, B1 blob sub_type 1, BO boolean,\n"
        "  AR integer[1:3]);\n"
        "create table PEOPLE (ID integer not null, PARENT integer, NAME varchar(20),\n"
        "  NICK varchar(8));\n" +
        forty +
        "commit;\n"
        "insert into ALLTYPES values (1, -12, 123456, 9007199254740993, 123.45,\n"
        "  1234567890123.45, 12345678901234.5678, 1.5, 2.25, '2024-05-01', '10:11:12.5',\n"
        "  '1899-12-29 13:14:15', 'abc', '" + kCzech + "', x'00FF10', 'memo " + kCzech + "',\n"
        "  true, null);\n"
        "insert into ALLTYPES (ID, BO) values (2, false);\n"
        "insert into PEOPLE values (5, null, 'pět', 'p');\n"
        "insert into PEOPLE values (6, 5, 'šest', 's');\n"
        "insert into PEOPLE values (7, 5, 'sedm', 'x');\n"
        "insert into PEOPLE values (8, 1, 'osm', 'x');\n"
        "insert into WIDE values (1, 'ab', 3, 'cd', 4.5, 5.5, 'e', '2020-01-02 03:04:05',\n"
        "  1, 'ab', 3, 'cd', 4.5, 5.5, 'e', '2020-01-02 03:04:05',\n"
        "  1, 'ab', 3, 'cd', 4.5, 5.5, 'e', '2020-01-02 03:04:05',\n"
        "  1, 'ab', 3, 'cd', 4.5, 5.5, 'e', '2020-01-02 03:04:05',\n"
        "  1, 'ab', 3, 'cd', 4.5, 5.5, 'e', '2020-01-02 03:04:05');\n"
        "commit;\n");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // Each step needs the one before it: the client library name provider, the session, an
  // attachment on it, a transaction on that, and last the statement that is given all three.
  void SetUp() override {
    InstallClientLibraryNameProvider();
    session_ = std::make_unique<TIB_Session>(nullptr);
    db_handle_ = test::Attach(*session_, db_->ConnectString());
    ASSERT_NE(db_handle_, 0u);
    tr_ = test::StartTransaction(*session_, db_handle_);
    st_ = std::make_unique<RowStatement>(session_.get(), db_handle_, tr_);
  }
  // Goes in the reverse order of SetUp. The statement was built on the session and both handles,
  // so it has to go before they are cleaned up.
  void TearDown() override {
    st_.reset();
    test::CleanUp(*session_, db_handle_, tr_);
    session_.reset();
    ClientLibraryNameHook = nullptr;
  }

  // Owned by the suite and not by a test; null before SetUpTestSuite and after TearDownTestSuite.
  static FbTestDb* db_;
  std::unique_ptr<TIB_Session> session_;
  isc_db_handle db_handle_ = 0;
  isc_tr_handle tr_ = 0;
  std::unique_ptr<RowStatement> st_;
};

FbTestDb* RowsDb::db_ = nullptr;

TEST_F(RowsDb, EveryColumnTypeGetsItsClassValueAndNull) {
  st_->Prepare("select A.*, A.RDB$DB_KEY from ALLTYPES A order by ID");
  TIB_Row& f = st_->Fields();
  // The table's eighteen columns plus the record key that the select adds.
  ASSERT_EQ(f.ColumnCount(), 19);
  EXPECT_EQ(f.RowState(), rsEmpty);
  EXPECT_TRUE(VarIsEmpty(f.ColumnByName("ID")->GetAsVariant())) << "no row yet: Unassigned";
  st_->Execute();

  // One expected column: its name, its class and its text in the first row. A null text means that
  // the value is checked separately after the loop.
  struct Case {
    const char* name;
    const char* cls;
    const char* text;  // UTF-8, Czech settings
  };
  // The texts follow the Czech settings, with a decimal comma and day.month.year. T was stored as
  // 10:11:12.5 and its text drops the half second, which the date-time check further down still
  // finds.
  const Case cases[] = {
      {"ID", "TIB_ColumnInteger", "1"},
      {"SI", "TIB_ColumnSmallInt", "-12"},
      {"II", "TIB_ColumnInteger", "123456"},
      {"BI", "TIB_ColumnInt64", "9007199254740993"},
      {"N92", "TIB_ColumnNumeric", "123,45"},
      {"N152", "TIB_ColumnNumeric", "1234567890123,45"},
      {"N184", "TIB_ColumnNumeric", "12345678901234,5678"},
      {"FL", "TIB_ColumnFloat", "1,5"},
      {"DP", "TIB_ColumnDouble", "2,25"},
      {"D", "TIB_ColumnDate", "01.05.2024"},
      {"T", "TIB_ColumnTime", "10:11:12"},
      {"TS", "TIB_ColumnTimeStamp", "29.12.1899 13:14:15"},
      {"CH", "TIB_ColumnText", "abc"},
      {"VC", "TIB_ColumnVarText", kCzech.c_str()},
      {"B0", "TIB_ColumnBinary", "\x00\xFF\x10"},
      {"B1", "TIB_ColumnMemo", nullptr},
      {"BO", "TIB_ColumnBoolean", "TRUE"},
      {"AR", "TIB_ColumnArray", "(array)"},
      {"DB_KEY", "TIB_ColumnDB_KEY", nullptr},
  };
  ASSERT_TRUE(st_->Fetch());
  EXPECT_EQ(f.RowState(), rsLoaded);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIB_Column* col = f.ColumnByName(c.name);
    EXPECT_EQ(col->ClassName(), c.cls);
    // The table's text for B0 begins with a zero byte, so as a C string it would read as empty.
    // The comparison builds the string with an explicit length of 3 instead.
    if (c.text && std::string(c.name) == "B0") {
      EXPECT_EQ(col->GetAsString(), std::string("\x00\xFF\x10", 3));
    } else if (c.text) {
      EXPECT_EQ(col->GetAsString(), CZ(c.text));
    }
  }
  EXPECT_EQ(f.ColumnByName("B1")->GetAsString(), CZ("memo " + kCzech));
  EXPECT_EQ(f.ColumnByName("DB_KEY")->GetAsString().size(), 16u);
  // N184 carries eighteen significant digits, more than a double can keep, so this equality holds
  // only if the value reaches Currency without passing through floating point.
  EXPECT_EQ(f.ColumnByName("N184")->GetAsCurrency(), StrToCurr(CZ("12345678901234,5678")));
  EXPECT_EQ(f.ColumnByName("BI")->GetAsInt64(), 9007199254740993LL);
  EXPECT_THROW(f.ColumnByName("BI")->GetAsInteger(), EIntOverflow) << "no silent low 32 bits";
  EXPECT_EQ(f.ColumnByName("D")->GetAsDate(), EncodeDate(2024, 5, 1));
  // The tolerance is in days: 1e-9 is about 0.09 milliseconds, while losing the half second would
  // shift the value by about 5.8e-6.
  EXPECT_NEAR(f.ColumnByName("T")->GetAsDateTime(), EncodeTime(10, 11, 12, 500), 1e-9);
  EXPECT_LT(f.ColumnByName("TS")->GetAsDateTime(), 0) << "before 1899-12-30";
  EXPECT_TRUE(f.ColumnByName("BO")->GetAsBoolean());
  EXPECT_EQ(f.ColumnByName("BO")->Alignment, 2);
  EXPECT_EQ(f.ColumnByName("BO")->GetSQLTypeSource(true), "BOOLEAN");
  EXPECT_EQ(VarType(f.ColumnByName("BO")->GetAsVariant()), varBoolean);
  EXPECT_TRUE(f.ColumnByName("AR")->GetIsNull());
  // The descriptor comes from the column's definition, integer[1:3], so it is there even though
  // this row's array is null.
  const ISC_ARRAY_DESC* desc = f.ColumnByName("AR")->GetArrayDesc();
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->array_desc_dimensions, 1);
  EXPECT_EQ(desc->array_desc_bounds[0].array_bound_upper, 3);
  // B0 and B1 are the blobs; the array column is counted apart from them.
  EXPECT_EQ(f.BlobCount(), 2);
  EXPECT_EQ(f.ArrayCount(), 1);
  EXPECT_EQ(f.ColumnByName("CH")->GetRelAlias(), "A") << "relation alias from the server";

  // The second row: every column null but ID and a false boolean.
  ASSERT_TRUE(st_->Fetch());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIB_Column* col = f.ColumnByName(c.name);
    const std::string n = c.name;
    // The second insert gave only ID and BO, and a stored record has a key whatever its columns
    // hold.
    if (n == "ID" || n == "BO" || n == "DB_KEY") {
      EXPECT_FALSE(col->GetIsNull());
    } else {
      EXPECT_TRUE(col->GetIsNull());
      // A null array reads as an unassigned Variant, every other null column as Null.
      if (n == "AR") {
        EXPECT_TRUE(VarIsEmpty(col->GetAsVariant()));
      } else {
        EXPECT_TRUE(VarIsNull(col->GetAsVariant()));
      }
    }
  }
  EXPECT_FALSE(f.ColumnByName("BO")->GetAsBoolean());
  EXPECT_EQ(f.ColumnByName("BO")->GetAsString(), "FALSE");
  // Read as text, a null gives an empty string, so GetIsNull is what tells it from a real empty
  // value.
  EXPECT_EQ(f.ColumnByName("CH")->GetAsString(), "");
  EXPECT_FALSE(st_->Fetch());
}

TEST_F(RowsDb, FortyColumnsLayOutInsideTheBuffers) {
  st_->Prepare("select * from WIDE");
  TIB_Row& f = st_->Fields();
  ASSERT_EQ(f.ColumnCount(), 40);
  // Running offset of the next column's null indicator. Indicators and data lie back to back
  // without padding: C0, a smallint, takes 2 + 2 bytes, so the indicator of C1 is expected at
  // offset 4.
  int32_t expected = 0;
  for (int i = 0; i < 40; ++i) {
    TIB_Column* c = f.GetColumn(i);
    EXPECT_EQ(c->FieldNo(), i);
    // The descriptor points straight at the column's own buffer, so what a fetch writes there is
    // the column's value with no copy in between.
    EXPECT_EQ(c->PSQLVAR()->sqldata, c->DataPtr());
    EXPECT_EQ(reinterpret_cast<char*>(c->PSQLVAR()->sqlind), f.RowBuffer() + expected);
    expected += c->GetBufferDataSize() + 2;
  }
  EXPECT_EQ(f.RowBufferSize(), expected);
  st_->Execute();
  ASSERT_TRUE(st_->Fetch());
  // Steps by eight because the types repeat, so i + 1 is a varchar(3) in each round and i + 4 a
  // numeric(15,2), whose text shows both declared decimals.
  for (int i = 0; i < 40; i += 8) {
    EXPECT_EQ(f.GetColumn(i)->GetAsInteger(), 1);
    EXPECT_EQ(f.GetColumn(i + 1)->GetAsString(), "ab");
    EXPECT_EQ(f.GetColumn(i + 3)->GetAsString(), "cd");
    EXPECT_EQ(f.GetColumn(i + 4)->GetAsString(), "4,50");
    EXPECT_EQ(f.GetColumn(i + 6)->GetAsString(), "e");
    EXPECT_EQ(f.GetColumn(i + 7)->GetAsString(), "02.01.2020 03:04:05");
  }
  EXPECT_FALSE(st_->Fetch());
}

TEST_F(RowsDb, RowDataRoundTripsAndRevertRestores) {
  st_->Prepare("select ID, NAME, NICK, PARENT from PEOPLE where ID = 6");
  TIB_Row& f = st_->Fields();
  EXPECT_EQ(f.GetRowData(), "") << "empty row: no data";
  EXPECT_TRUE(VarIsEmpty(f.GetValues("*")));
  st_->Execute();
  ASSERT_TRUE(st_->Fetch());
  const AnsiString saved = f.GetRowData();
  // Row data is text with two characters for each byte of the row buffer, null indicators
  // included.
  EXPECT_EQ(saved.size(), static_cast<size_t>(2 * f.RowBufferSize()));

  // Counts state changes, not edits. The first edit takes the row from rsLoaded to rsModified; the
  // second finds it modified already, so the count stays at 1.
  int states = 0;
  f.OnRowStateChanged = [&](TIB_Row*) { ++states; };
  f.ColumnByName("NAME")->SetAsString(CZ("devět"));
  f.ColumnByName("PARENT")->SetIsNull(true);
  EXPECT_EQ(f.RowState(), rsModified);
  EXPECT_EQ(states, 1);
  EXPECT_TRUE(f.ColumnByName("NAME")->GetIsModified());
  EXPECT_EQ(f.ColumnByName("NAME")->GetOldAsString(), CZ("šest"));
  // Taken before the revert, so that the edited row can be put back later from this text alone.
  const AnsiString edited = f.GetRowData();
  EXPECT_NE(edited, saved);
  EXPECT_EQ(f.GetOldRowData(), saved);

  // The old buffer still holds the fetched row, so both the changed name and the parent set to
  // null come back without another fetch.
  f.RevertRow(false);
  EXPECT_EQ(f.RowState(), rsLoaded);
  EXPECT_EQ(f.ColumnByName("NAME")->GetAsString(), CZ("šest"));
  EXPECT_EQ(f.ColumnByName("PARENT")->GetAsInteger(), 5);
  EXPECT_EQ(f.GetRowData(), saved);

  // The text carries the indicators as well as the data, which is why PARENT turns null again
  // along with the new name.
  f.SetRowData(edited);
  EXPECT_EQ(f.ColumnByName("NAME")->GetAsString(), CZ("devět"));
  EXPECT_TRUE(f.ColumnByName("PARENT")->GetIsNull());
  f.SetRowData(saved);
  EXPECT_EQ(f.ColumnByName("NAME")->GetAsString(), CZ("šest"));

  // "*" gives every column in select order: 0 is ID, 1 NAME, 2 NICK and 3 PARENT, hence a high
  // bound of 3.
  const Variant all = f.GetValues("*");
  ASSERT_TRUE(VarIsArray(all));
  EXPECT_EQ(VarArrayHighBound(all, 1), 3);
  EXPECT_EQ(VarArrayGet(all, {0}).AsInteger(), 6);
  EXPECT_EQ(VarArrayGet(all, {2}).AsString(), "s");

  // Both texts have the wrong length: one lacks the last byte's two characters, the other has
  // three characters too many in front.
  for (const AnsiString& bad : {saved.substr(0, saved.size() - 2), AnsiString("XYZ") + saved}) {
    try {
      f.SetRowData(bad);
      ADD_FAILURE() << "bad row data accepted";
    } catch (const EIB_StatementError& e) {
      EXPECT_EQ(e.Message(), CZ("Chybná záložka (Bookmark) in SetRowData()"));
      EXPECT_EQ(e.Sender(), st_.get());
    }
  }
  // Two characters describe a single byte, far less than this row's buffer, so the old buffer
  // refuses them too.
  EXPECT_THROW(f.SetOldRowData("12"), EIB_StatementError);
}

TEST_F(RowsDb, RepeatedParameterSharesOneColumn) {
  st_->Prepare("select ID from PEOPLE where ID = :ID or (NICK = :NAME and PARENT = :ID) order by ID");
  TIB_Row& p = st_->Params();
  // The server sees three parameter markers, while the row shows two columns, since both uses of
  // :ID fall together.
  ASSERT_EQ(p.PSQLDA()->sqld, 3);
  ASSERT_EQ(p.ColumnCount(), 2);
  EXPECT_EQ(p.GetColumn(0)->GetAliasName(), "ID");
  EXPECT_EQ(p.GetColumn(1)->GetAliasName(), "NAME");
  // The third descriptor entry borrows the first one's data and indicator, so setting ID once
  // binds both places.
  EXPECT_EQ(p.Var(2)->sqldata, p.Var(0)->sqldata);
  EXPECT_EQ(p.Var(2)->sqlind, p.Var(0)->sqlind);

  p.ColumnByName("ID")->SetAsInteger(5);
  p.ColumnByName("NAME")->SetAsString("x");
  st_->Execute();
  std::vector<int32_t> ids;
  while (st_->Fetch()) ids.push_back(st_->Fields().GetColumn(0)->GetAsInteger());
  // Row 5 matches by its ID, and row 7 by nick x with parent 5. Row 8 has the same nick but parent
  // 1, so it stays out.
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 7}));
}

TEST_F(RowsDb, RepeatedParameterTakesTheLongerDefinition) {
  st_->Prepare("select ID from PEOPLE where NICK = :N or NAME = :N");
  TIB_Row& p = st_->Params();
  ASSERT_EQ(p.ColumnCount(), 1);
  // NICK is a varchar(8) and NAME a varchar(20). Both entries must take the longer length, or a
  // value that fits NAME would not fit the shared buffer. The length is counted in bytes, so a
  // multi-byte character set may make it more than 20.
  EXPECT_EQ(p.Var(0)->sqllen, p.Var(1)->sqllen);
  EXPECT_GE(p.Var(0)->sqllen, 20);
  p.GetColumn(0)->SetAsString(CZ("šest"));
  st_->Execute();
  ASSERT_TRUE(st_->Fetch());
  EXPECT_EQ(st_->Fields().GetColumn(0)->GetAsInteger(), 6);
}

TEST_F(RowsDb, NullOnlyParameterAndNonNullableParameter) {
  // "? is null" describes as SQL_NULL: a zero-length column whose value is its null state.
  st_->Prepare("select count(*) from PEOPLE where :P is null or ID = :K");
  TIB_Row& p = st_->Params();
  ASSERT_EQ(p.ColumnCount(), 2);
  TIB_Column* pn = p.ColumnByName("P");
  EXPECT_EQ(BaseSQLType(pn->PSQLVAR()->sqltype), SQL_NULL);
  EXPECT_EQ(pn->ClassName(), "TIB_ColumnText");
  TIB_Column* k = p.ColumnByName("K");
  k->SetAsInteger(5);
  // With P not null the first condition is false, so only the row with ID 5 counts.
  pn->SetIsNull(false);
  st_->Execute();
  ASSERT_TRUE(st_->Fetch());
  EXPECT_EQ(st_->Fields().GetColumn(0)->GetAsInteger(), 1);
  st_->Close();

  // Now the first condition is true for all four rows, and a null K, which equals nothing, takes
  // none of them away.
  pn->SetIsNull(true);
  k->SetIsNull(true);
  EXPECT_TRUE(k->GetIsNullable()) << "a null parameter is made nullable";
  st_->Execute();
  ASSERT_TRUE(st_->Fetch());
  EXPECT_EQ(st_->Fields().GetColumn(0)->GetAsInteger(), 4);
}

TEST_F(RowsDb, ValuesWrittenThroughParametersComeBackTheSame) {
  struct Case {
    const char* column;
    const char* text;  // UTF-8, Czech settings; written and expected back
  };
  // Several values sit at a limit: the lowest smallint and bigint, the highest integer, and a date
  // well before 1899. The short CH value also has to lose the padding that char(10) adds.
  const Case cases[] = {
      {"SI", "-32768"},         {"II", "2147483647"},          {"BI", "-9223372036854775808"},
      {"N92", "-123,45"},       {"N152", "9876543210,12"},     {"N184", "12345678901234,5678"},
      {"FL", "0,5"},            {"DP", "-1,25E-10"},           {"D", "28.02.1800"},
      {"T", "23:59:59"},        {"TS", "31.12.2099 08:09:10"}, {"CH", "Kůň"},
      {"VC", kCzech.c_str()},   {"BO", "FALSE"},
  };
  // The column list and the marker list grow side by side, so each parameter carries the name of
  // the column it fills.
  std::string cols = "ID", marks = ":ID";
  for (const Case& c : cases) {
    cols += std::string(", ") + c.column;
    marks += std::string(", :") + c.column;
  }
  st_->Prepare("insert into ALLTYPES (" + cols + ") values (" + marks + ")");
  TIB_Row& p = st_->Params();
  p.ColumnByName("ID")->SetAsInteger(10);
  for (const Case& c : cases) p.ColumnByName(c.column)->SetAsString(CZ(c.text));
  st_->Execute();

  // The statement works in the transaction that made the insert, so the new row is visible without
  // a commit.
  st_->Prepare("select " + cols + " from ALLTYPES where ID = 10");
  st_->Execute();
  ASSERT_TRUE(st_->Fetch());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(st_->Fields().ColumnByName(c.column)->GetAsString(), CZ(c.text));
  }
  // The lowest 64-bit value has no positive counterpart, so a conversion that drops the sign and
  // negates afterwards would overflow.
  EXPECT_EQ(st_->Fields().ColumnByName("BI")->GetAsInt64(), INT64_MIN);
}

TEST_F(RowsDb, BlobWrittenAndPostedIsReadFromTheCache) {
  // At 70004 characters the text exceeds 65535, the most that one blob segment can hold, so it has
  // to be stored and read in several pieces.
  const std::string text = "Kůň " + std::string(70000, 'x');
  st_->Prepare("insert into ALLTYPES (ID, B1, AR) values (:ID, :B1, :AR)");
  st_->Params().ColumnByName("ID")->SetAsInteger(3);
  st_->Params().ColumnByName("B1")->SetAsString(CZ(text));
  st_->Params().ColumnByName("AR")->SetIsNull(true);
  st_->Execute();
  EXPECT_EQ(st_->blob_stores, 1);
  // Blob nodes are addressed by column position; B1 is the second column in this statement and in
  // the select below, hence 1.
  EXPECT_TRUE(IsNullBlobId(st_->Params().GetBlobNode(1)->BlobId)) << "a parameter row keeps no id";

  // A field row: edit the memo, post it (as an update would), and read it back.
  st_->Prepare("select ID, B1 from ALLTYPES where ID = 3");
  TIB_Row& f = st_->Fields();
  st_->Execute();
  ASSERT_TRUE(st_->Fetch());
  auto* memo = f.ColumnByName("B1");
  // A fetch brings only the blob's id. The content is read on first access and then kept, which
  // blob_loads shows by staying at 1.
  EXPECT_FALSE(memo->GetIsLoaded());
  EXPECT_EQ(memo->GetAsString(), CZ(text));
  EXPECT_TRUE(memo->GetIsLoaded());
  EXPECT_EQ(st_->blob_loads, 1);
  EXPECT_EQ(memo->GetAsString(), CZ(text));
  EXPECT_EQ(st_->blob_loads, 1) << "read once";

  memo->SetAsString(CZ("nový"));
  EXPECT_TRUE(memo->GetIsModified());
  EXPECT_EQ(f.RowState(), rsModified);
  // Posting takes two steps: PostBlobs stores the changed blobs, and AfterPostBlobs then settles
  // them according to whether the row's update succeeded.
  f.PostBlobs();
  EXPECT_EQ(st_->blob_stores, 2);
  f.AfterPostBlobs(true);
  EXPECT_FALSE(f.GetBlobNode(1)->Changed);
  ASSERT_NE(*f.GetBlobNodes(), nullptr) << "the posted blob went to the row's chain";
  EXPECT_EQ(memo->GetAsString(), CZ("nový"));
  EXPECT_EQ(st_->blob_loads, 1) << "no server read after the post";

  // A failed post leaves no id behind.
  memo->SetAsString("again");
  f.PostBlobs();
  f.AfterPostBlobs(false);
  EXPECT_TRUE(IsNullBlobId(f.GetBlobNode(1)->BlobId));
  // The id has to be gone in two places, the blob node and the column's own data in the row
  // buffer; otherwise the row would still point at a blob that no record holds.
  EXPECT_TRUE(IsNullBlobId(static_cast<TIB_ColumnBlob*>(memo)->BlobId()));
}

}  // namespace ib_rows_dbtest
}  // namespace pelvar
