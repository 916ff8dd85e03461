// A compound statement (SELECT ... UNION SELECT ...) whose parts read different tables
// under different column names, through the buffered dataset's filter (case-insensitive
// too), its record count, its search on the server, the filter search with Filtered off
// and its reading of a row by key, against real Firebird 3 (embedded): every part's rows
// pass the same filter and are found by the result's column names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dbengine/IB_Components_bdataset.h"
#include "engine_db_fixture.h"
#include "platform/variant.h"

namespace pelvar::test {
namespace {

class CompoundStatementDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("compound.fdb",
                 "create table T (ID integer not null primary key, NAME varchar(20));\n"
                 "create table U (UID integer not null primary key, X varchar(10));\n"
                 "commit;\n"
                 "insert into T values (1, 'a');\n"
                 "insert into T values (2, 'b');\n"
                 "insert into U values (1, 'u1');\n"
                 "insert into U values (2, 'u2');\n"
                 "insert into U values (3, 'u3');\n"
                 "commit;\n");
  }

  // Rows 1 'a', 2 'b' of T and 11 'u1', 12 'u2', 13 'u3' of U, keyed by ID.
  TIB_BDataset* Make() {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText("select ID, NAME from T union all select UID + 10, X from U order by 1");
    TIB_StringList links;
    links.SetText("ID");
    d->SetKeyLinks(&links);
    return d;
  }

  static std::string Shown(TIB_BDataset* d) {
    std::string r;
    d->First();
    for (int guard = 0; !d->Eof() && guard < 20; ++guard, d->Next())
      r += (r.empty() ? "" : ",") + std::to_string(d->FieldByName("ID")->GetAsInteger());
    return "[" + r + "]";
  }
};

TEST_F(CompoundStatementDb, FilterPassesOverEveryPart) {
  struct Case {
    const char* filter;
    bool no_case;
    const char* shown;
  } cases[] = {
      {"NAME <> 'b'", false, "[1,11,12,13]"},
      {"NAME = 'U2'", true, "[12]"},
      {"ID >= 2 AND ID < 13", false, "[2,11,12]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    TIB_BDataset* d = Make();
    d->SetFilter(c.filter);
    if (c.no_case) d->SetFilterOptions(TFilterOptions{foCaseInsensitive});
    d->SetFiltered(true);
    d->Open();
    EXPECT_EQ(Shown(d), c.shown);
    EXPECT_EQ(d->RecordCount(), static_cast<int>(std::count(c.shown, c.shown + std::strlen(c.shown), ',')) + 1);
    delete d;
  }
}

TEST_F(CompoundStatementDb, LaterPartFoundAndReadByKey) {
  TIB_BDataset* d = Make();
  d->Open();
  // Sought on the server among the keys of every part, by the result's column name.
  ASSERT_TRUE(d->LocateRecord("NAME", Variant(AnsiString("U3")), lopCaseInsensitive, true, false));
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 13);
  EXPECT_FALSE(d->LocateRecord("NAME", Variant(AnsiString("c")), 0, true, false));
  // Read again by its key: one row of the later part.
  d->RefreshCurrentRow();
  ASSERT_FALSE(d->Eof());
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 13);
  EXPECT_EQ(d->FieldByName("NAME")->GetAsString(), "u3");
  // The filter search with Filtered off finds a later part's row and leaves every row shown.
  d->SetFilter("NAME = 'u2'");
  ASSERT_TRUE(d->FindRecord(true, true));
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 12);
  EXPECT_EQ(Shown(d), "[1,2,11,12,13]");
}

}  // namespace
}  // namespace pelvar::test
