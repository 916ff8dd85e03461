// The tests' in-process select against its peer isql-fb: for every column type it
// writes, the values of column V are those of isql-fb's list output on the same
// database; what it does not answer for (other statements, scripts, other types, errors
// of preparation) it leaves to isql-fb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dbcache.h"
#include "support/direct_query.h"
#include "support/firebird.h"
#include "support/practice.h"

namespace pelvar::test {
namespace {

std::vector<std::string> IsqlValues(const std::string& db, const std::string& sql) {
  const CommandResult r = RunIsql("set list on;\n" + sql + "\n", db);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return ListValues(r.output, "V");
}

TEST(DirectListQueryDb, WritesEveryValueAsIsqlDoes) {
  auto db = FbTestDb::Create(FbTestDb::Mode::Embedded);
  db->RunSql(
      "create table T (N integer, S smallint, B bigint, M numeric(15,2), K numeric(9,3), C char(5), "
      "W varchar(20) character set WIN1250, D date, TS timestamp, TM time);\n"
      "insert into T values (1, -7, 123456789012, -12.5, 0.05, 'ab', 'Žluťoučký kůň', '2026-06-14', "
      "'2026-06-14 10:00:01.5', '23:59:58.25');\n"
      "insert into T values (2, null, -9223372036854775808, -0.5, -5, '', '', '0001-01-01', "
      "'1858-11-17 00:00:00', '00:00:00');\n"
      "insert into T (N) values (3);\ncommit;\n");
  for (const std::string column : {"N", "S", "B", "M", "K", "C", "W", "'[' || C || ']'", "W || '|'", "D", "TS", "TM",
                                   "N as X, N + 1", "min(M)"}) {
    const std::string sql = "select " + column + " as V from T" + (column[0] == 'm' ? ";" : " order by N;");
    const auto direct = DirectListQuery(db->Path(), sql);
    ASSERT_TRUE(direct.has_value()) << sql;
    EXPECT_EQ(ListValues(*direct, "V"), IsqlValues(db->Path(), sql)) << sql;
  }
  // No rows, and a column of another name.
  EXPECT_EQ(DirectListQuery(db->Path(), "select N as V from T where N > 5"), "");
  EXPECT_EQ(DirectListQuery(db->Path(), "select N as X from T;"), "");
  // The file is let go: another process attaches it at once.
  EXPECT_EQ(IsqlValues(db->Path(), "select count(*) as V from T;"), std::vector<std::string>{"3"});

  // Left to isql-fb: other statements, scripts, types written otherwise, what does not
  // prepare, and databases reached another way.
  for (const std::string sql : {"insert into T (N) values (4);", "select N as V from T; select N as V from T;",
                                "set list on; select N as V from T;", "select cast(1.5 as double precision) as V "
                                "from T;", "select cast('x' as blob sub_type text) as V from T;",
                                "select true as V from T;", "select X as V from NONE;", "execute procedure P;",
                                "select cast('a' as char(1) character set octets) as V from T;"})
    EXPECT_FALSE(DirectListQuery(db->Path(), sql).has_value()) << sql;
  EXPECT_FALSE(DirectListQuery("localhost:" + db->Path(), "select N as V from T;").has_value());
  EXPECT_EQ(IsqlValues(db->Path(), "select count(*) as V from T;"), std::vector<std::string>{"3"});
  // An error while the select runs is an error.
  EXPECT_THROW(DirectListQuery(db->Path(), "select cast(W as integer) as V from T where N = 1;"), std::runtime_error);
}

// A script of selects in list output, as the round checks read their keyed values and a
// database's schema: every column of every select (names of one and two letters, nulls,
// rows of no select) as isql-fb writes them; what any select of it cannot answer for, and
// any other script, it leaves to isql-fb.
TEST(DirectListQueryDb, WritesEveryColumnOfAScriptOfSelectsAsIsqlDoes) {
  auto db = FbTestDb::Create(FbTestDb::Mode::Embedded);
  db->RunSql(
      "create table T (N integer, W varchar(20) character set WIN1250, D date, M numeric(9,2));\n"
      "insert into T values (1, 'Žluťoučký kůň', '2026-06-14', 1.25);\n"
      "insert into T values (2, null, null, null);\ncommit;\n");
  const std::string script =
      "set list on;\n"
      "select 'A' as T, cast(N as varchar(20)) as K, W as V from T order by N;\n"
      "select 'B' as T, N as K, D as V, M as PT from T where N > 5;\n"
      "select 'C' as T, N + 1 as K, coalesce(W, '-') || '|' as V, M as PT from T union all "
      "select 'D', N, cast(D as varchar(20)), M from T order by 1, 2;\n"
      "select trim(rf.RDB$FIELD_NAME) as C, f.RDB$FIELD_TYPE as Y from RDB$RELATION_FIELDS rf join RDB$FIELDS f on "
      "f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = 'T' order by rf.RDB$FIELD_POSITION;\n";
  const auto direct = DirectListScript(db->Path(), script);
  ASSERT_TRUE(direct.has_value());
  const CommandResult isql = RunIsql(script, db->Path());
  ASSERT_EQ(isql.exit_code, 0) << isql.output;
  for (const char* column : {"T", "K", "V", "PT", "C", "Y"})
    EXPECT_EQ(ListValues(*direct, column), ListValues(isql.output, column)) << column;
  EXPECT_EQ(ListValues(*direct, "T").size(), 6u);
  const CommandResult read = RunListScript(script, db->Path());
  EXPECT_EQ(read.exit_code, 0);
  EXPECT_EQ(read.output, *direct);

  // Left to isql-fb: a script without list output, another isql command, a statement
  // other than a select, a select it cannot answer for among others.
  for (const std::string& other :
       std::vector<std::string>{"select N as V from T;\n", "set list on;\nset count on;\nselect N as V from T;\n",
        "set list on;\nselect N as V from T;\nupdate T set N = N where N > 5;\n",
        "set list on;\nselect N as V from T;\nselect cast(1.5 as double precision) as V from T;\n"}) {
    EXPECT_FALSE(DirectListScript(db->Path(), other).has_value()) << other;
    const CommandResult r = RunListScript(other, db->Path());
    const CommandResult by_isql = RunIsql(other, db->Path());
    EXPECT_EQ(r.exit_code, by_isql.exit_code) << other;
  }
  EXPECT_EQ(IsqlValues(db->Path(), "select count(*) as V from T;"), std::vector<std::string>{"2"});
}

// Reads while KeptAttachments lives keep one attachment of each database open: each read
// sees what was committed before it, by a peer program too (a program starting lets every
// kept file go first, and the next read attaches again); a select that fails leaves the
// next read working; an inner scope's end keeps the attachments, the last one's lets go.
TEST(DirectListQueryDb, KeptAttachmentsReadWhatPeersWroteAndLetTheFilesGo) {
  auto db = FbTestDb::Create(FbTestDb::Mode::Embedded);
  db->RunSql("create table T (N integer);\ninsert into T values (1);\ncommit;\n");
  const std::string count = "select count(*) as V from T";
  {
    const KeptAttachments kept;
    EXPECT_EQ(QueryOne(db->Path(), count), "1");
    EXPECT_TRUE(dbcache::OpenInThisProcess(db->Path()));
    EXPECT_EQ(RunListScript("set list on;\nselect N as V from T;\n" + count + ";\n", db->Path()).output,
              "V 1\nV 1\n");
    // isql-fb writes the database the reads kept.
    const CommandResult wrote = RunIsql("insert into T values (2);\ncommit;\n", db->Path());
    ASSERT_EQ(wrote.exit_code, 0) << wrote.output;
    EXPECT_EQ(wrote.output.find("Statement failed"), std::string::npos) << wrote.output;
    EXPECT_EQ(QueryOne(db->Path(), count), "2");
    {
      const KeptAttachments inner;
      EXPECT_THROW(DirectListQuery(db->Path(), "select cast('x' || N as integer) as V from T;"), std::runtime_error);
      EXPECT_EQ(QueryOne(db->Path(), count), "2");
    }
    EXPECT_TRUE(dbcache::OpenInThisProcess(db->Path()));
  }
  EXPECT_FALSE(dbcache::OpenInThisProcess(db->Path()));
  EXPECT_EQ(IsqlValues(db->Path(), count + ";"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace pelvar::test
