// Date-times near the end of a day, written through an UPDATE's parameters to real
// Firebird 3 (embedded) and read back as the server's own text: a value keeps the tenths
// of a millisecond the server keeps; rounded to them, the last half tenth of a day
// carries into the next day for a TIMESTAMP, a TIME keeps the last tenth of the day, a
// DATE keeps its day, and a carry past 9999-12-31 is refused with nothing stored.
#include <gtest/gtest.h>

#include <string>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/dateutils.h"

namespace pelvar::test {
namespace {

class DateTimeMidnightDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("datetime_midnight.fdb",
                 "create table T (ID integer not null primary key, TS timestamp, TM time, D date);\n"
                 "insert into T (ID) values (1);\n"
                 "commit;\n");
  }

  // Writes one value into all three columns through an UPDATE's parameters.
  void Update(TDateTime v) {
    TIB_DSQL u(nullptr);
    u.SetIB_Connection(conn_);
    u.SetIB_Transaction(tr_);
    u.SQL()->SetText("update T set TS = :TS, TM = :TM, D = :D where ID = 1");
    u.Prepare();
    u.ParamByName("TS")->SetAsDateTime(v);
    u.ParamByName("TM")->SetAsDateTime(v);
    u.ParamByName("D")->SetAsDateTime(v);
    u.Execute();
    u.SetIB_Transaction(nullptr);
  }

  // The server's text of the three columns.
  std::string Stored() {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(conn_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText(
        "select coalesce(cast(TS as varchar(30)), '-') || ' | ' || coalesce(cast(TM as varchar(20)), '-') ||"
        " ' | ' || coalesce(cast(D as varchar(12)), '-') from T where ID = 1");
    probe.Execute();
    std::string v = probe.Fields()->GetColumn(0)->GetAsString();
    probe.SetIB_Transaction(nullptr);
    return v;
  }
};

// y-m-d h:n:s plus a fraction of a millisecond.
TDateTime At(uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s, double ms) {
  const TDateTime day = EncodeDate(y, m, d);
  const double t = ((h * 60.0 + n) * 60.0 + s) * 1000.0 + ms;
  return day >= 0 ? day + t / kMSecsPerDay : day - t / kMSecsPerDay;
}

TEST_F(DateTimeMidnightDb, TheLastHalfTenthOfAMillisecondOfADayCarriesIntoTheNextDay) {
  struct Case {
    const char* what;
    TDateTime value;
    const char* stored;
  };
  const Case cases[] = {
      {"tenths of the last millisecond", At(2008, 2, 1, 23, 59, 59, 999.83),
       "2008-02-01 23:59:59.9998 | 23:59:59.9998 | 2008-02-01"},
      {"the last half tenth", At(2008, 2, 1, 23, 59, 59, 999.97),
       "2008-02-02 00:00:00.0000 | 23:59:59.9999 | 2008-02-01"},
      {"just below the last half tenth", At(2008, 2, 1, 23, 59, 59, 999.94),
       "2008-02-01 23:59:59.9999 | 23:59:59.9999 | 2008-02-01"},
      {"the end of a year", At(2026, 12, 31, 23, 59, 59, 999.96),
       "2027-01-01 00:00:00.0000 | 23:59:59.9999 | 2026-12-31"},
      {"a leap day", At(2024, 2, 28, 23, 59, 59, 999.97),
       "2024-02-29 00:00:00.0000 | 23:59:59.9999 | 2024-02-28"},
      {"a day before 1899-12-30", At(1899, 12, 29, 23, 59, 59, 999.98),
       "1899-12-30 00:00:00.0000 | 23:59:59.9999 | 1899-12-29"},
      {"long before 1899-12-30", At(1066, 10, 14, 23, 59, 59, 999.99),
       "1066-10-15 00:00:00.0000 | 23:59:59.9999 | 1066-10-14"},
      {"the first moment of the calendar", At(1, 1, 1, 0, 0, 0, 0), "0001-01-01 00:00:00.0000 | 00:00:00.0000 | 0001-01-01"},
      {"an ordinary moment", At(2008, 2, 1, 12, 34, 56, 789), "2008-02-01 12:34:56.7890 | 12:34:56.7890 | 2008-02-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Update(c.value);
    EXPECT_EQ(Stored(), c.stored);
  }
}

TEST_F(DateTimeMidnightDb, ACarryPastTheLastDayOfTheCalendarIsRefused) {
  Update(At(9999, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(Stored(), "9999-12-31 23:59:59.9990 | 23:59:59.9990 | 9999-12-31");
  // The last tenths of a millisecond of the calendar stay in it.
  Update(At(9999, 12, 31, 23, 59, 59, 999.7));
  EXPECT_EQ(Stored(), "9999-12-31 23:59:59.9997 | 23:59:59.9997 | 9999-12-31");
  Update(At(9999, 12, 31, 23, 59, 59, 999.9));
  const std::string before = Stored();
  EXPECT_EQ(before, "9999-12-31 23:59:59.9999 | 23:59:59.9999 | 9999-12-31");
  // Rounded to the tenth of a millisecond, the last half tenth is the next day: refused.
  EXPECT_ANY_THROW(Update(At(9999, 12, 31, 23, 59, 59, 999.97)));
  EXPECT_EQ(Stored(), before);
}

}  // namespace
}  // namespace pelvar::test
