// The tests' in-process select against its peer isql-fb: for every column type it
// writes, the values of column V are those of isql-fb's list output on the same
// database; what it does not answer for (other statements, scripts, other types, errors
// of preparation) it leaves to isql-fb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace pelvar::test
