/*
 * Checks the conversions between TDateTime values, calendar parts and text. A TDateTime counts
 * days from 1899-12-30 and holds the time of day as the fraction, whose size is the time even when
 * the day number is negative. The tests typically build a value with EncodeDate and EncodeTime,
 * then decode, format or parse it and compare the result. Text follows the Czech settings unless
 * others are passed in. Tests that depend on the current date replace the shared source of Now()
 * for their own scope and give it back at the end.
 */
#include "platform/dateutils.h"
#include "platform/db.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/codepage.h"

namespace pelvar {
namespace {

// Pins Now() for the duration of a test.
class FixedNow {
 public:
  explicit FixedNow(TDateTime now) { SetNowSource([now] { return now; }); }
  // An empty source brings back the real clock. Two of these must not overlap, because the end of
  // the inner one would also take away the time set by the outer one.
  ~FixedNow() { SetNowSource({}); }
};

// The members are uint16_t because DecodeDateTime fills them directly through its reference
// parameters.
struct Stamp {
  uint16_t y, mo, d, h, mi, s, ms;
};

TEST(DateUtils, EncodeDecodeRoundTripsAroundTheEpochAndBeforeIt) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1899, 12, 31), 1.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  // These are the first and last days that can be encoded; InvalidArgumentsRaise checks what
  // happens just outside them.
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  // Before the epoch the time is subtracted: 1899-12-29 06:00 is -1.25.
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 30), EncodeTime(6, 0, 0, 0)), 0.25);

  // The stamps cover day 0 and its neighbours with times close to midnight, the leap days of 1600
  // and 2000, the 1 March of a year without one, and both ends of the range.
  const Stamp stamps[] = {
      {1899, 12, 30, 0, 0, 0, 0},     {1899, 12, 30, 23, 59, 59, 999}, {1899, 12, 29, 6, 0, 0, 0},
      {1899, 12, 29, 23, 59, 59, 999}, {1899, 12, 31, 0, 0, 0, 1},     {1800, 2, 28, 12, 30, 15, 500},
      {1600, 2, 29, 1, 2, 3, 4},      {1, 1, 1, 0, 0, 0, 0},           {9999, 12, 31, 23, 59, 59, 999},
      {2000, 2, 29, 18, 0, 0, 0},     {1900, 3, 1, 0, 0, 1, 0},        {2026, 12, 10, 13, 45, 7, 250},
  };
  for (const Stamp& s : stamps) {
    const TDateTime dt = ComposeDateTime(EncodeDate(s.y, s.mo, s.d), EncodeTime(s.h, s.mi, s.s, s.ms));
    Stamp back{};
    DecodeDateTime(dt, back.y, back.mo, back.d, back.h, back.mi, back.s, back.ms);
    EXPECT_EQ(back.y, s.y) << dt;
    EXPECT_EQ(back.mo, s.mo) << dt;
    EXPECT_EQ(back.d, s.d) << dt;
    EXPECT_EQ(back.h, s.h) << dt;
    EXPECT_EQ(back.mi, s.mi) << dt;
    EXPECT_EQ(back.s, s.s) << dt;
    EXPECT_EQ(back.ms, s.ms) << dt;
    // Whole seconds survive the text round trip too.
    if (s.ms == 0 && s.y >= 1000) {
      // The text carries no milliseconds, so only stamps without them can come back equal. A
      // midnight stamp is written as a date alone, and parsing must still return the same value.
      EXPECT_EQ(StrToDateTime(DateTimeToStr(dt)), dt) << DateTimeToStr(dt);
    }
  }
  // Every day from 1899-12-01 to 1900-01-31 round-trips, with a time of day.
  for (int day = -29; day <= 32; ++day) {
    // For day -29 this gives -29.75 and for day 3 it gives 3.75; both must decode to 18:00.
    const TDateTime dt = ComposeDateTime(day, 0.75);
    uint16_t y, m, d, h, mi, s, ms;
    DecodeDateTime(dt, y, m, d, h, mi, s, ms);
    EXPECT_EQ(h, 18);
    EXPECT_EQ(ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, mi, s, ms)), dt) << day;
  }
}

TEST(DateUtils, TimeRoundingCarriesIntoTheNextDay) {
  uint16_t y, m, d, h, mi, s, ms;
  // This is about 9 microseconds short of midnight, so the time rounds to 0:00 and the date has to
  // move from 30 to 31 December with it.
  DecodeDateTime(0.9999999999, y, m, d, h, mi, s, ms);
  EXPECT_EQ(d, 31);
  EXPECT_EQ(h + mi + s + ms, 0);
  // The carry goes forward in time, from day -1 to day 0, although the number itself lies next to
  // -2.
  DecodeDateTime(-1.9999999999, y, m, d, h, mi, s, ms);  // 1899-12-29 23:59:59.99999
  EXPECT_EQ(d, 30);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(h, 0);
}

// A time of the last half millisecond of a day that the database keeps (23:59:59.9995 to
// 23:59:59.9999) decodes as the day's last millisecond, never as the next day; only what
// is midnight to the tenth of a millisecond is the next day.
TEST(DateUtils, TheLastTenthsOfAMillisecondStayInTheirDay) {
  struct Case {
    const char* what;
    TDateTime day;
    double ms_of_day;  // milliseconds since midnight, tenths as the fraction
    const char* text;
  };
  const double last = 86399999.0;
  // The fraction decides the day: 0.5 and 0.9 stay in the last millisecond, while 0.96 rounds to
  // 1.0 at a tenth of a millisecond and so reaches midnight.
  const Case cases[] = {
      {"9999-12-31 23:59:59.9999", EncodeDate(9999, 12, 31), last + 0.9, "31.12.9999 23:59:59.999"},
      {"9999-12-31 23:59:59.9995", EncodeDate(9999, 12, 31), last + 0.5, "31.12.9999 23:59:59.999"},
      {"2024-02-29 23:59:59.9999", EncodeDate(2024, 2, 29), last + 0.9, "29.02.2024 23:59:59.999"},
      {"1899-12-30 23:59:59.9999, a time alone", 0.0, last + 0.9, "30.12.1899 23:59:59.999"},
      {"1899-12-29 23:59:59.9999, before day 0", EncodeDate(1899, 12, 29), last + 0.9, "29.12.1899 23:59:59.999"},
      {"2024-02-29 23:59:59.99996, midnight to the tenth", EncodeDate(2024, 2, 29), last + 0.96,
       "01.03.2024 00:00:00.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double frac = c.ms_of_day / kMSecsPerDay;
    // Before day 0 the fraction has to move the value away from zero. 1899-12-29 just before
    // midnight is nearly -2; adding the fraction to -1 would give almost 0, which belongs to the
    // next day.
    const TDateTime dt = c.day < 0 ? c.day - frac : c.day + frac;
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", dt), c.text);
    uint16_t y, m, d;
    EXPECT_NO_THROW(DecodeDate(dt, y, m, d));
    // A date field's stamp takes the same day.
    const TTimeStamp ts = DateTimeToTimeStamp(dt);
    // The stamp is rebuilt with a zero time so that only its day is compared, against the first
    // ten characters of the expected text.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy", TimeStampToDateTime({0, ts.Date})), std::string(c.text).substr(0, 10));
  }
  EXPECT_EQ(TimeToStr((last + 0.9) / kMSecsPerDay), "23:59:59");
}

TEST(DateUtils, InvalidArgumentsRaise) {
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeDate(2020, 13, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  TDateTime dt;
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, dt));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, dt));
  uint16_t y, m, d;
  EXPECT_THROW(DecodeDate(1e12, y, m, d), EConvertError);
  EXPECT_THROW(DecodeDate(std::nan(""), y, m, d), EConvertError);
  EXPECT_THROW(DecodeDate(-693594, y, m, d), EConvertError);         // before 0001-01-01
  // Doubles of this size are about 4.7e-10 apart, so the literal itself already equals 2958466,
  // the day after the last valid one.
  EXPECT_THROW(DecodeDate(2958465.9999999999, y, m, d), EConvertError);  // rounds to year 10000
  // This is noon on 0001-01-01. It is below the lowest day number yet valid, so a range check must
  // look at the whole day and not at the raw value.
  EXPECT_NO_THROW(DecodeDate(-693593.5, y, m, d));
}

TEST(DateUtils, CalendarHelpers) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 10)), 5);  // Thursday
  // This is day -36522, and its remainder by 7 is -3 in C++. Three days before a Saturday is a
  // Wednesday, so negative remainders must be wrapped.
  EXPECT_EQ(DayOfWeek(EncodeDate(1800, 1, 1)), 4);    // Wednesday
  // When the target month is shorter, the day is cut to its last one: 31 January becomes 29
  // February 2020, and 31 March 2020 less 13 months becomes 28 February 2019.
  EXPECT_EQ(IncMonth(EncodeDate(2020, 1, 31)), EncodeDate(2020, 2, 29));
  EXPECT_EQ(IncMonth(EncodeDate(2020, 3, 31), -13), EncodeDate(2019, 2, 28));
  EXPECT_EQ(IncMonth(EncodeDate(2020, 11, 15) + 0.5, 2), EncodeDate(2021, 1, 15) + 0.5);
  EXPECT_EQ(IncMonth(-1.25, 1), ComposeDateTime(EncodeDate(1900, 1, 29), 0.25));
  // Plain addition would give -0.25. The day and the time have to be taken apart first: 06:00 on
  // day -1 becomes 06:00 on day 0, which is 0.25.
  EXPECT_EQ(IncDay(-1.25, 1), 0.25);
  EXPECT_EQ(DateOf(-1.25), -1.0);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
}

TEST(DateUtils, NowSourceForTests) {
  const TDateTime fixed = ComposeDateTime(EncodeDate(2026, 12, 10), EncodeTime(13, 5, 0, 0));
  {
    FixedNow now(fixed);
    EXPECT_EQ(Now(), fixed);
    // Date() and Time() must follow the same source as Now(), each giving its part of the fixed
    // value.
    EXPECT_EQ(Date(), EncodeDate(2026, 12, 10));
    EXPECT_EQ(TimeToStr(Time()), "13:05:00");
  }
  const TDateTime real = Now();
  EXPECT_GT(real, EncodeDate(2020, 1, 1));
  EXPECT_LT(real, EncodeDate(2200, 1, 1));
}

TEST(DateUtils, CzechTextConversions) {
  // Day, month, hour, minute and second are all single digits, so padded and unpadded specifiers
  // give different text.
  const TDateTime dt = ComposeDateTime(EncodeDate(2026, 3, 5), EncodeTime(7, 8, 9, 10));
  EXPECT_EQ(DateToStr(dt), "05.03.2026");
  EXPECT_EQ(TimeToStr(dt), "07:08:09");
  EXPECT_EQ(DateTimeToStr(dt), "05.03.2026 07:08:09");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 3, 5)), "05.03.2026");  // midnight: no time
  EXPECT_EQ(DateTimeToStr(-1.25), "29.12.1899 06:00:00");
  EXPECT_EQ(DateTimeToStr(0), "30.12.1899");

  struct Case {
    const char* format;
    std::string text;
  };
  // A single letter gives no leading zero and a doubled one does. Quoted text is copied, a slash
  // becomes the date separator of the settings, and an empty format acts like "c". "am/pm" writes
  // its own letters, while "AMPM" takes the marker from the settings.
  const Case cases[] = {
      {"dd.mm.yyyy hh:nn:ss", "05.03.2026 07:08:09"},
      {"d.m.yy h:n:s", "5.3.26 7:8:9"},
      {"hh:mm", "07:08"},  // m right after an hour is minutes
      {"yyyy-mm-dd\"T\"hh:nn:ss.zzz", "2026-03-05T07:08:09.010"},
      {"z|zzz", "10|010"},
      {"d. mmmm yyyy", CZ("5. březen 2026")},
      {"ddd dddd mmm", CZ("čt čtvrtek bře")},
      {"ddddd", "05.03.2026"},
      {"dddddd", CZ("5. březen 2026")},
      {"t|tt", "7:08|07:08:09"},
      {"c", "05.03.2026 07:08:09"},
      {"", "05.03.2026 07:08:09"},
      {"h:nn am/pm", "7:08 am"},
      {"h:nn AMPM", "7:08 dop."},
      {"yyyy/mm/dd", "2026.03.05"},
      {"'dd' dd", "dd 05"},
      {"YYYY", "2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, dt), c.text) << c.format;
  const TDateTime evening = EncodeDate(2026, 3, 5) + EncodeTime(19, 0, 0, 0);
  EXPECT_EQ(FormatDateTime("hh:nn a/p", evening), "07:00 p");
  // On the 12-hour clock the hour after midnight is written as 12, not 0.
  EXPECT_EQ(FormatDateTime("h AM/PM", EncodeTime(0, 30, 0, 0)), "12 AM");
  EXPECT_EQ(FormatDateTime("hh:nn:ss", EncodeTime(23, 59, 59, 999)), "23:59:59");
}

TEST(DateUtils, ParsingDatesAndTimes) {
  // The date is pinned because a missing year is taken from it and the window for two-digit years
  // moves with it: from 2026 it starts 50 years back, in 1976.
  FixedNow now(EncodeDate(2026, 12, 10));
  struct Case {
    const char* text;
    bool ok;
    TDateTime value;
  };
  // Four digits are taken as written, so "0026" is the year 26 while "26" is 2026. A day without a
  // month, a foreign separator or leftover text is refused.
  const Case dates[] = {
      {"5.3.2026", true, EncodeDate(2026, 3, 5)},
      {" 05. 03. 2026 ", true, EncodeDate(2026, 3, 5)},
      {"5.3.2026.", true, EncodeDate(2026, 3, 5)},
      {"5.3", true, EncodeDate(2026, 3, 5)},
      {"5.3.26", true, EncodeDate(2026, 3, 5)},
      {"5.3.75", true, EncodeDate(2075, 3, 5)},  // the window: 1976 .. 2075
      {"5.3.76", true, EncodeDate(1976, 3, 5)},
      {"5.3.0026", true, EncodeDate(26, 3, 5)},
      {"29.12.1899", true, -1},
      {"31.2.2026", false, 0},
      {"5/3/2026", false, 0},
      {"5.3.2026x", false, 0},
      {"", false, 0},
      {"5", false, 0},
  };
  for (const Case& c : dates) {
    TDateTime v = 0;
    EXPECT_EQ(TryStrToDate(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      // The raising form has to refuse exactly the texts for which the Try form returns false.
      EXPECT_THROW(StrToDate(c.text), EConvertError) << c.text;
    }
  }
  // An hour alone is enough, but a colon must be followed by digits. With a marker the clock has
  // 12 hours: "12:00 am" is 0:00 and "13:00 PM" is refused. The Czech marker may also stand in
  // front.
  const Case times[] = {
      {"10:30", true, EncodeTime(10, 30, 0, 0)},
      {"10:30:15", true, EncodeTime(10, 30, 15, 0)},
      {"10:30:15,250", true, EncodeTime(10, 30, 15, 250)},
      {"7", true, EncodeTime(7, 0, 0, 0)},
      {"1:05 PM", true, EncodeTime(13, 5, 0, 0)},
      {"12:00 am", true, EncodeTime(0, 0, 0, 0)},
      {"odp. 2:00", true, EncodeTime(14, 0, 0, 0)},
      {"24:00", false, 0},
      {"10:60", false, 0},
      {"13:00 PM", false, 0},
      {"10:30x", false, 0},
      {"10:", false, 0},
  };
  for (const Case& c : times) {
    TDateTime v = 0;
    EXPECT_EQ(TryStrToTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_THROW(StrToTime(c.text), EConvertError) << c.text;
    }
  }
  // Either part may stand alone. 18:00 on day -1 is -1.75 but on day 0 it is 0.75, and a bad time
  // makes the whole text fail.
  const Case date_times[] = {
      {"5.3.2026 10:30", true, EncodeDate(2026, 3, 5) + EncodeTime(10, 30, 0, 0)},
      {"5.3.2026", true, EncodeDate(2026, 3, 5)},
      {"10:30:01", true, EncodeTime(10, 30, 1, 0)},
      {"29.12.1899 18:00:00", true, -1.75},
      {"30.12.1899 18:00:00", true, 0.75},
      {"5.3.2026 10:30 trailing", false, 0},
      {"5.3.2026 25:00", false, 0},
  };
  for (const Case& c : date_times) {
    TDateTime v = 0;
    EXPECT_EQ(TryStrToDateTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_THROW(StrToDateTime(c.text), EConvertError) << c.text;
    }
  }
  try {
    StrToDate("x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid date");
  }
}

TEST(DateUtils, OtherSettings) {
  FixedNow now(EncodeDate(2026, 12, 10));
  // The Czech settings are the base, so a member not overridden here keeps its Czech value.
  TFormatSettings us = CzechFormatSettings();
  us.ShortDateFormat = "m/d/yyyy";
  us.DateSeparator = '/';
  us.LongTimeFormat = "h:nn:ss AMPM";
  us.TimeAMString = "AM";
  us.TimePMString = "PM";
  const TDateTime dt = EncodeDate(2026, 3, 5) + EncodeTime(15, 4, 5, 0);
  EXPECT_EQ(DateTimeToStr(dt, us), "3/5/2026 3:04:05 PM");
  // The order of the parts comes from ShortDateFormat: with "m/d/yyyy", "3/5" is 5 March. The PM
  // marker turns 3 back into 15.
  EXPECT_EQ(StrToDateTime("3/5/2026 3:04:05 PM", us), dt);
  TFormatSettings iso = CzechFormatSettings();
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.DateSeparator = '-';
  EXPECT_EQ(StrToDate("2026-03-05", iso), EncodeDate(2026, 3, 5));
  EXPECT_EQ(DateToStr(EncodeDate(2026, 3, 5), iso), "2026-03-05");
}

}  // namespace
}  // namespace pelvar
