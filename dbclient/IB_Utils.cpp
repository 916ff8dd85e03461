/*
 * Converts values between the database client's raw formats and the program's own: timestamps, hex
 * text, decimal-scaled integers, soundex keys and scrambled passwords. Scaling runs either through
 * long double and RoundHalfEven or through the kPow10 table in integer arithmetic, and the scaling
 * functions test the range before they narrow a result. A password goes through GetJumbleKey,
 * which reads or creates the key in the registry, and then JumblePassword; UnjumblePassword needs
 * that same key to restore it. The state kept between calls is the registry root JumbleRootKey and
 * the random engine inside GenerateJumbleKey, which has its own lock.
 */
#include "dbclient/IB_Utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "dbclient/IB_Constants.h"
#include "platform/checked.h"
#include "platform/dateutils.h"
#include "platform/exceptions.h"
#include "platform/oslayer.h"

namespace pelvar {

namespace {

// Indexed by the exponent. 10^18 is the largest power of ten a signed 64-bit integer holds, so an
// exponent must be compared with kMaxPow10 before it is used as an index.
constexpr int64_t kPow10[] = {1LL,
                              10LL,
                              100LL,
                              1000LL,
                              10000LL,
                              100000LL,
                              1000000LL,
                              10000000LL,
                              100000000LL,
                              1000000000LL,
                              10000000000LL,
                              100000000000LL,
                              1000000000000LL,
                              10000000000000LL,
                              100000000000000LL,
                              1000000000000000LL,
                              10000000000000000LL,
                              100000000000000000LL,
                              1000000000000000000LL};
constexpr int kMaxPow10 = 18;

long double Pow10L(int n) {
  long double p = 1;
  for (int i = 0; i < n; ++i) {
    p *= 10;
  }
  return p;
}

[[noreturn]] void Overflow(TIB_Msg msg) { throw Exception(IB_Message(msg)); }

// n × 10^e, raising "Přetečení Int64" when it leaves the 64-bit range.
int64_t MulPow10(int64_t n, int e) {
  // Zero leaves before the exponent test, so 0 with an exponent of 30 is 0 and not an overflow.
  if (n == 0 || e == 0) {
    return n;
  }
  int64_t r;
  if (e > kMaxPow10 || __builtin_mul_overflow(n, kPow10[e], &r)) {
    Overflow(TIB_Msg::Int64Overflow);
  }
  return r;
}

// n / 10^e truncated towards zero.
int64_t DivPow10Trunc(int64_t n, int e) { return e > kMaxPow10 ? 0 : n / kPow10[e]; }

// n / 10^e rounded to nearest, halves to the even neighbour.
int64_t DivPow10HalfEven(int64_t n, int e) {
  if (e > kMaxPow10) {
    return 0;  // |n| < 10^19 / 2
  }
  const int64_t p = kPow10[e];
  int64_t q = n / p;
  const int64_t r = n % p;
  // The remainder is below 10^18 in size, so doubling it fits in 64 bits. With e = 4, 25000 gives
  // q = 2 and twice = 10000, an exact half, and the even 2 stays; 35000 gives q = 3, which is odd
  // and moves to 4.
  const int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > p || (twice == p && (q % 2) != 0)) {
    // The direction comes from n because q may be 0 and carry no sign: -7000 with e = 4 has q = 0
    // and must become -1.
    q += n < 0 ? -1 : 1;
  }
  return q;
}

// The raw value of Value × 10^Scale, four decimals kept, rounded half to even.
int64_t ScaleCurrencyRaw(int16_t Scale, int64_t raw, TIB_Msg overflow) {
  if (Scale == 0 || raw == 0) {
    return raw;
  }
  long double v;
  if (Scale > 0) {
    v = static_cast<long double>(raw) * Pow10L(4 + Scale) / 10000;
  } else {
    // With Scale = -2 a raw 12345 (1.2345) becomes 12345 / 10^6 * 10000 = 123.45 and rounds to
    // 123, which is 0.0123.
    v = static_cast<long double>(raw) / Pow10L(4 - Scale) * 10000;
  }
  // Written as a negated "less than" so that NaN and infinity are refused too. The bound lies a
  // little under 2^63, so the rounded value fits in int64_t.
  if (!(std::fabs(v) < 9.0e18L)) {
    Overflow(overflow);
  }
  return RoundHalfEven(v);
}

// A substring with a 1-based start. A start outside the text gives an empty string where substr
// alone could throw, and a count that runs past the end is cut short; TimestampStrToDateTime
// relies on both for short input.
AnsiString Copy(const AnsiString& s, size_t index1, size_t count) {
  if (index1 < 1 || index1 > s.size()) {
    return {};
  }
  return s.substr(index1 - 1, count);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool AllDigits(const AnsiString& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Letters without a code of their own, such as vowels, and all non-letters give 0. SoundEx treats
// that 0 as a code like the others.
int SoundExCode(char c) {
  switch (c) {
    case 'B': case 'F': case 'P': case 'V':
    case 'b': case 'f': case 'p': case 'v':
      return 1;
    case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z':
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z':
      return 2;
    case 'D': case 'T': case 'd': case 't':
      return 3;
    case 'L': case 'l':
      return 4;
    case 'M': case 'N': case 'm': case 'n':
      return 5;
    case 'R': case 'r':
      return 6;
    default:
      return 0;
  }
}

// The soundex key and the shift of the first unused slot (below 0 when all are used).
uint32_t SoundEx(const AnsiString& text, int& shift) {
  // The upper-cased first character fills bits 24 to 31; below it lie eight slots of three bits,
  // at shifts 21, 18 and so on down to 0. Once the last slot is filled shift is -3, which ends the
  // loop.
  shift = 21;
  if (text.empty()) {
    return 0;
  }
  char first = text[0];
  if (first >= 'a' && first <= 'z') {
    first = static_cast<char>(first - 'a' + 'A');
  }
  uint32_t key = static_cast<uint32_t>(static_cast<uint8_t>(first)) << 24;
  // Starting from 0 means that vowels directly after the first character take no slot. The first
  // character's own code is not compared either, so an equal code right after it is still stored.
  int previous = 0;
  for (size_t i = 1; i < text.size() && shift >= 0; ++i) {
    const int code = SoundExCode(text[i]);
    // A run of equal codes takes one slot, while a vowel between consonants takes a slot holding
    // 0. "Robert" skips the o, stores 1 for b, 0 for e, 6 for r and 3 for t, and gives 0x52233000
    // with shift left at 9.
    if (code != previous) {
      key += static_cast<uint32_t>(code) << shift;
      shift -= 3;
    }
    previous = code;
  }
  return key;
}

}  // namespace

// --- Dates and times ----------------------------------------------------------------------

TDateTime ISCTimestampToDateTime(const ISC_TIMESTAMP& TS) {
  const TDateTime day = static_cast<double>(TS.timestamp_date) - IB_DateOffset;
  const uint32_t t = TS.timestamp_time;
  // A time of 24 hours or more is ignored; otherwise every tenth of a millisecond the
  // server keeps is kept.
  if (t >= kISCTimeUnitsPerDay) return day;
  const TDateTime time = static_cast<double>(t) / kISCTimeUnitsPerDay;
  // Before day 0 the fraction still counts forward from the start of the day but is written with
  // the sign of the day: 06:00 on day -1 is -1.25, not -0.75.
  return day >= 0 ? day + time : day - time;
}

namespace {

// The time of day of DT in the server's units (tenths of a millisecond), rounded;
// kISCTimeUnitsPerDay when it rounds up to midnight. DecodeTime checks the value first
// (its EConvertError for a bad one).
int64_t RoundedUnitsOfDay(TDateTime DT) {
  uint16_t h, m, s, ms;
  DecodeTime(DT, h, m, s, ms);
  // The absolute fraction is the time of day on both sides of day 0: 1.25 and -1.25 both give 0.25
  // * 864000000 = 216000000, which is 06:00.
  const double frac = std::fabs(DT - std::trunc(DT));
  return std::llround(frac * kISCTimeUnitsPerDay);
}

}  // namespace

void DateTimeToISCTimestamp(ISC_TIMESTAMP& TS, TDateTime DT) {
  // The day is cut towards zero to match the absolute fraction used for the time: -1.25 is day -1,
  // stored as 15017, with 06:00 beside it.
  int64_t day = CheckedCast<int32_t>(CheckedAdd(TruncToInt64(DT), int64_t{IB_DateOffset}));
  int64_t units = RoundedUnitsOfDay(DT);
  // The day is taken from the same rounded value as the time: 23:59:59.99996 is
  // midnight of the next day, not of the same one.
  if (units >= kISCTimeUnitsPerDay) {
    units -= kISCTimeUnitsPerDay;
    day = CheckedAdd(day, int64_t{1});
  }
  // The range is tested again because the carry from midnight may have passed the 32-bit limit. TS
  // is first written here, after the conversions that can raise, so a refused date leaves the
  // caller's value as it was.
  TS.timestamp_date = CheckedCast<int32_t>(day);
  TS.timestamp_time = static_cast<uint32_t>(units);
}

ISC_TIME DateTimeToISCTime(TDateTime DT) {
  return static_cast<ISC_TIME>(std::min<int64_t>(RoundedUnitsOfDay(DT), kISCTimeUnitsPerDay - 1));
}

AnsiString DateTimeToTimestampStr(TDateTime DT) {
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDate(DT, y, mo, d);
  DecodeTime(DT, h, mi, s, ms);
  char buf[64];
  if (DT > 0) {
    // TimestampStrToDateTime reads this text by fixed positions, so widths and separators must
    // change in both places together. The milliseconds have three digits and the last 0 is a
    // literal that fills the fourth decimal.
    std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u.%03u0", unsigned{y},
                  unsigned{mo}, unsigned{d}, unsigned{h}, unsigned{mi}, unsigned{s},
                  unsigned{ms});
  } else {
    std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u.0000", unsigned{y},
                  unsigned{mo}, unsigned{d}, unsigned{h}, unsigned{mi}, unsigned{s});
  }
  return buf;
}

TDateTime TimestampStrToDateTime(const AnsiString& S) {
  // This text has the month first and does not fit the positions below. Answering it here keeps
  // its meaning independent of the format settings StrToDateTime would use.
  if (S == "12/30/1899 00:00") {
    return 0;
  }
  int32_t year, month, day, hour, minute, second, msec;
  // Padding before cutting makes the fraction count from the left: "5" becomes "500" milliseconds,
  // "1230" becomes "123", and a missing fraction becomes "000".
  const AnsiString fraction = (Trim(Copy(S, 21, 4)) + "0000").substr(0, 3);
  TDateTime date, time;
  // The separators between the fields are not compared, just the digits at their positions. Two
  // characters can hold a sign, so negative numbers are refused before the casts, where -1 would
  // turn into 65535. Text without seconds fails here and goes on to StrToDateTime.
  if (TryStrToInt(Copy(S, 1, 4), year) && TryStrToInt(Copy(S, 6, 2), month) &&
      TryStrToInt(Copy(S, 9, 2), day) && TryStrToInt(Copy(S, 12, 2), hour) &&
      TryStrToInt(Copy(S, 15, 2), minute) && TryStrToInt(Copy(S, 18, 2), second) &&
      TryStrToInt(fraction, msec) && year >= 0 && year <= 9999 && month >= 0 &&
      day >= 0 && hour >= 0 && minute >= 0 && second >= 0 && msec >= 0 &&
      TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                    static_cast<uint16_t>(day), date) &&
      TryEncodeTime(static_cast<uint16_t>(std::min(hour, 0xFFFF)),
                    static_cast<uint16_t>(std::min(minute, 0xFFFF)),
                    static_cast<uint16_t>(std::min(second, 0xFFFF)),
                    static_cast<uint16_t>(std::min(msec, 0xFFFF)), time)) {
    return date >= 0 ? date + time : date - time;
  }
  return StrToDateTime(S);
}

// --- Hex text ----------------------------------------------------------------------------

AnsiString BinaryToHexText(const void* Buffer, int32_t Count) {
  static const char kDigits[] = "0123456789ABCDEF";
  AnsiString result;
  if (Buffer == nullptr || Count <= 0) {
    return result;
  }
  const auto* p = static_cast<const uint8_t*>(Buffer);
  result.reserve(static_cast<size_t>(Count) * 2);
  for (int32_t i = 0; i < Count; ++i) {
    result += kDigits[p[i] >> 4];
    result += kDigits[p[i] & 0x0F];
  }
  return result;
}

void HexTextToBinary(const AnsiString& Text, void* Buffer, int32_t Count) {
  if (Count <= 0) {
    return;
  }
  if (Text.size() < static_cast<size_t>(Count) * 2) {
    throw Exception("Invalid text in HexTextToBinary");
  }
  auto* p = static_cast<uint8_t*>(Buffer);
  // Bytes are stored as each pair is decoded, so a bad digit further on leaves the earlier bytes
  // already overwritten. Text that is too short is refused above, before the buffer is touched.
  for (int32_t i = 0; i < Count; ++i) {
    const int hi = HexDigit(Text[2 * i]);
    const int lo = HexDigit(Text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      throw Exception("Invalid text in HexTextToBinary");
    }
    p[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
}

// --- Scaled numbers ----------------------------------------------------------------------

long double ScaleFloat(int16_t Scale, long double Value) {
  // Zero must not reach the multiplication: for a very large Scale the power can become infinite,
  // and zero times infinity is NaN.
  if (Scale == 0 || Value == 0) {
    return Value;
  }
  // A negative Scale divides by a whole power of ten, since fractions such as 0.01 have no exact
  // binary form and multiplying by one would add an error of its own.
  const long double p = Pow10L(Scale > 0 ? Scale : -Scale);
  return Scale > 0 ? Value * p : Value / p;
}

Currency ScaledIntToCurrency(int32_t Value, int16_t Scale) {
  // A Currency is held as an integer count of ten-thousandths, so the value is first brought to
  // that unit. 12345 with Scale -2 gives 123450000 / 10^6 * 10000 = 1234500, which is 123.45.
  const long double raw = static_cast<long double>(Value) * 10000;
  long double v = raw;
  if (Scale > 0) {
    v = raw * Pow10L(4 + Scale) / 10000;
  } else if (Scale < 0) {
    v = raw / Pow10L(4 - Scale) * 10000;
  }
  if (!(std::fabs(v) < 9.2e18L)) {
    Overflow(TIB_Msg::Int64Overflow);
  }
  return Currency::FromRaw(RoundHalfEven(v));
}

Currency ScaledInt64ToCurrency(int64_t Value, int16_t Scale) {
  // The four decimals of Currency are folded into the exponent, so one integer step does both.
  // 12345 with Scale -2 is multiplied by 10^2 to 1234500; with Scale -6 it is divided by 10^2 to
  // 123, which is 0.0123.
  const int e = Scale + 4;
  if (e >= 0) {
    return Currency::FromRaw(MulPow10(Value, e));
  }
  return Currency::FromRaw(DivPow10Trunc(Value, -e));
}

int64_t FloatToScaledInt64(int16_t Scale, long double Value) {
  const long double v = ScaleFloat(Scale, Value);
  // Beyond 64 bits the rounding has no answer: report the overflow.
  if (!(v >= -9223372036854775808.0L && v < 9223372036854775807.0L)) {
    Overflow(TIB_Msg::Int64Overflow);
  }
  return RoundHalfEven(v);
}

int32_t FloatToScaledInteger(int16_t Scale, long double Value) {
  const long double v = ScaleFloat(Scale, Value);
  // The limits apply before rounding, so 2147483647.4 overflows although its nearest integer would
  // fit. NaN needs its own test because both comparisons are false for it.
  if (v > 2147483647.0L || v < -2147483648.0L || std::isnan(v)) {
    Overflow(TIB_Msg::IntegerOverflow);
  }
  return static_cast<int32_t>(RoundHalfEven(v));
}

int16_t FloatToScaledSmallint(int16_t Scale, long double Value) {
  const long double v = ScaleFloat(Scale, Value);
  // The same rule as in FloatToScaledInteger: the unrounded value is tested, so 32767.4 is
  // refused.
  if (v > 32767.0L || v < -32768.0L || std::isnan(v)) {
    Overflow(TIB_Msg::SmallintOverflow);
  }
  return static_cast<int16_t>(RoundHalfEven(v));
}

int32_t CurrencyToScaledInteger(int16_t Scale, Currency Value) {
  const int64_t raw = ScaleCurrencyRaw(Scale, Value.Raw(), TIB_Msg::IntegerOverflow);
  // The limits are those of a 32-bit integer times 10000, since raw still carries its four
  // decimals. Once they hold, the quotient below fits the cast.
  if (raw > 21474836470000LL || raw < -21474836480000LL) {
    Overflow(TIB_Msg::IntegerOverflow);
  }
  return static_cast<int32_t>(DivPow10HalfEven(raw, 4));
}

int16_t CurrencyToScaledSmallint(int16_t Scale, Currency Value) {
  const int64_t raw = ScaleCurrencyRaw(Scale, Value.Raw(), TIB_Msg::SmallintOverflow);
  // These are the 16-bit limits times 10000, in the unit of raw.
  if (raw > 327670000LL || raw < -327680000LL) {
    Overflow(TIB_Msg::SmallintOverflow);
  }
  return static_cast<int16_t>(DivPow10HalfEven(raw, 4));
}

int64_t CurrencyToScaledInt64(int16_t Scale, Currency Value) {
  // The raw value is already the amount times 10^4, so just the difference to Scale remains.
  // 1.2345 with Scale 2 has raw 12345 and s = -2, giving 123; with Scale 4 the raw value itself is
  // the answer.
  const int s = Scale - 4;
  const int64_t raw = Value.Raw();
  if (s == 0 || raw == 0) {
    return raw;
  }
  return s > 0 ? MulPow10(raw, s) : DivPow10HalfEven(raw, -s);
}

int64_t StrToScaledInt64(const AnsiString& Text, int16_t Scale) {
  return StrToScaledInt64(Text, Scale, FormatSettings());
}

int64_t StrToScaledInt64(const AnsiString& Text, int16_t Scale, const TFormatSettings& FS) {
  const AnsiString t = Trim(Text);
  // This has to come before the separator is removed: ".-5" would otherwise join to "-5" and pass
  // as a negative number.
  if (t.size() > 1 && t.find('-', 1) != AnsiString::npos) {
    throw Exception("Invalid numeric format: " + t);
  }
  AnsiString digits = t;
  int d = 0;
  const size_t sep = t.find(FS.DecimalSeparator);
  if (sep != AnsiString::npos) {
    // The digits are joined and d remembers how many were decimals. "12.345" becomes "12345" with
    // d = 3; Scale 2 then drops one digit and leaves 1234, while Scale 4 keeps them all and
    // multiplies by 10 to 12340.
    digits = t.substr(0, sep) + t.substr(sep + 1);
    d = static_cast<int>(t.size() - sep - 1);
  }
  // Decimals beyond the scale are cut before the digits are read, so any number of
  // them is fine; they must still be digits.
  const int wanted = Scale > 0 ? Scale : 0;
  if (d > wanted) {
    const size_t drop = static_cast<size_t>(d - wanted);
    const AnsiString dropped = digits.substr(digits.size() - drop);
    if (!AllDigits(dropped)) {
      StrToInt64(digits);  // raises its own conversion error
      // Reached when StrToInt64 accepts the joined text although the dropped part holds something
      // other than digits; the text is refused all the same.
      throw EConvertError("'" + t + "' is not a valid integer value");
    }
    digits.resize(digits.size() - drop);
    d = wanted;
    // Cutting can remove the last digit: ".5" with Scale 0 leaves nothing and "-.5" leaves a bare
    // sign, and both count as 0.
    if (digits.empty() || digits == "-" || digits == "+") {
      digits = "0";
    }
  }
  const int64_t v = StrToInt64(digits);
  const int e = Scale - d;
  if (e > 0) {
    // As in MulPow10, zero is answered before the overflow test. The multiplication is written out
    // here because this function raises EIntOverflow, while MulPow10 raises a plain Exception.
    if (v == 0) return 0;
    int64_t r;
    if (e > kMaxPow10 || __builtin_mul_overflow(v, kPow10[e], &r)) {
      throw EIntOverflow("Integer overflow");
    }
    return r;
  }
  // The exponent is 0 or less here. A division happens just for a negative Scale, where all
  // decimals are already gone: "12.3" with Scale -1 is cut to 12 and then to 1.
  return DivPow10Trunc(v, -e);
}

bool TryDecimalTextToScaledInt64(const AnsiString& Text, int16_t Scale, char DecimalSeparator,
                                 int64_t& Value, bool& Overflow) {
  // Cleared first so that a false result with Overflow unset means malformed text. Value is
  // written on success alone, and the whole text is parsed before any arithmetic, so bad text is
  // not reported as an overflow.
  Overflow = false;
  const AnsiString t = Trim(Text);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // The digits without the separator, and how many of them stand before it.
  AnsiString digits;
  // -1 means that no separator has been seen. A second one ends the loop and then fails the
  // end-of-text test below.
  int64_t before = -1;
  for (; i < t.size(); ++i) {
    if (digit(t[i])) {
      digits += t[i];
    } else if (t[i] == DecimalSeparator && before < 0) {
      before = static_cast<int64_t>(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  if (before < 0) before = static_cast<int64_t>(digits.size());
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    bool exponent_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exponent_negative = t[i++] == '-';
    const size_t first = i;
    for (; i < t.size() && digit(t[i]); ++i) {
      // The exponent stops growing once it reaches a million, which keeps it and the sum in keep
      // far from overflow. Further digits are still consumed, so the syntax is checked to the end.
      if (exponent < 1000000) exponent = exponent * 10 + (t[i] - '0');  // far beyond any 64-bit value
    }
    if (i == first) return false;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != t.size()) return false;

  // The scaled integer is made of the first `keep` digits (zeros past the text's end);
  // the digit after them decides the rounding.
  const int64_t keep = before + exponent + Scale;
  // The negative side reaches one further than the positive, to 2^63, so the magnitude is
  // collected unsigned and compared with the limit of its sign.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  const auto len = static_cast<int64_t>(digits.size());
  uint64_t magnitude = 0;
  for (int64_t k = 0; k < keep; ++k) {
    const unsigned d = k < len ? static_cast<unsigned>(digits[static_cast<size_t>(k)] - '0') : 0;
    // Leading zeros add nothing. Without the break, "0E9999999" would run through millions of
    // zeros; a magnitude above 0 needs no such exit, as it soon reaches the overflow test.
    if (magnitude == 0 && d == 0) {
      if (k >= len) break;  // only zeros follow
      continue;
    }
    // Tested before multiplying: magnitude * 10 + d stays within limit exactly when magnitude is
    // at most (limit - d) / 10 in integer division.
    if (magnitude > (limit - d) / 10) {
      Overflow = true;
      return false;
    }
    magnitude = magnitude * 10 + d;
  }
  // Rounding acts on the magnitude, so -2.5 with Scale 0 becomes -3. With keep = 0 the first digit
  // decides, as in ".5", which gives 1; with a negative keep the value is under a tenth of a unit
  // and stays 0.
  if (keep >= 0 && keep < len && digits[static_cast<size_t>(keep)] >= '5') {
    if (magnitude == limit) {
      Overflow = true;
      return false;
    }
    ++magnitude;
  }
  // The negation is done in unsigned arithmetic because a magnitude of 2^63 has no positive
  // int64_t counterpart.
  Value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

AnsiString ScaledInt64ToStr(int16_t Decimals, int64_t Value) {
  return ScaledInt64ToStr(Decimals, Value, FormatSettings());
}

AnsiString ScaledInt64ToStr(int16_t Decimals, int64_t Value, const TFormatSettings& FS) {
  AnsiString s = IntToStr(Value);
  if (Decimals <= 0) {
    return s;
  }
  const bool negative = !s.empty() && s[0] == '-';
  // The sign is taken off so that the padding zeros go behind it: -5 with two decimals becomes
  // "005", then "0.05", then "-0.05". Working on the text also spares negating the smallest 64-bit
  // value.
  if (negative) {
    s.erase(0, 1);
  }
  const size_t decimals = static_cast<size_t>(Decimals);
  if (s.size() <= decimals) {
    s.insert(0, decimals + 1 - s.size(), '0');
  }
  s.insert(s.size() - decimals, 1, FS.DecimalSeparator);
  return negative ? "-" + s : s;
}

// --- Other ---------------------------------------------------------------------------------

bool BuffersEqual(const void* A, const void* B, int32_t Len) {
  if (Len <= 0) {
    return false;
  }
  return std::memcmp(A, B, static_cast<size_t>(Len)) == 0;
}

bool SameBlobId(const ISC_QUAD& A, const ISC_QUAD& B) {
  return A.gds_quad_high == B.gds_quad_high && A.gds_quad_low == B.gds_quad_low;
}

bool IsNullBlobId(const ISC_QUAD& Id) { return Id.gds_quad_high == 0 && Id.gds_quad_low == 0; }

void ReallocBuffer(void*& P, int32_t OldSize, int32_t NewSize) {
  if (OldSize == NewSize) {
    return;
  }
  // The new block is obtained before the old one is freed, so when memory runs out P and its
  // contents are still valid. OldSize must be the block's true size, since it limits how much is
  // copied.
  void* block = nullptr;
  if (NewSize > 0) {
    block = std::calloc(static_cast<size_t>(NewSize), 1);
    if (block == nullptr) {
      throw EOutOfMemory("Out of memory");
    }
    const int32_t keep = OldSize < NewSize ? OldSize : NewSize;
    if (P != nullptr && keep > 0) {
      std::memcpy(block, P, static_cast<size_t>(keep));
    }
  }
  std::free(P);
  P = block;
}

AnsiString GetEnvironmentValue(const AnsiString& Name) { return GetEnvironmentVariable(Name); }

int32_t SoundExKey(const AnsiString& Text) {
  int shift;
  return static_cast<int32_t>(SoundEx(Text, shift));
}

int32_t SoundExMaxKey(const AnsiString& Text) {
  int shift;
  uint32_t key = SoundEx(Text, shift);
  // The unused slots are filled with 7, above the highest code, 6. "Robert" gives 0x52233FFF
  // against the lower key 0x52233000, and a text that continues it, such as "Robertson", falls
  // between the two. An empty text gives 0x00FFFFFF.
  for (; shift >= 0; shift -= 3) {
    key |= 7u << shift;
  }
  return static_cast<int32_t>(key);
}


// --- Password scrambling ------------------------------------------------------------------

const AnsiString JumbleMarker = ".FiNoRa.03.";
const AnsiString JumbleSecurityKey = "Software\\REZ\\Security";
HKEY JumbleRootKey = HKEY_CURRENT_USER;

namespace {

// XOR undoes itself, so the same call scrambles and restores. The key repeats along the text and
// must not be empty, because its length is the divisor; both callers return early for an empty
// key.
AnsiString XorWithKey(const AnsiString& Text, const AnsiString& Key) {
  AnsiString result = Text;
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] = static_cast<char>(result[i] ^ Key[i % Key.size()]);
  }
  return result;
}

bool HasMarker(const AnsiString& Text) { return Text.compare(0, JumbleMarker.size(), JumbleMarker) == 0; }

}  // namespace

AnsiString GenerateJumbleKey() {
  // The engine is shared by all threads and changes with each number drawn, so the lock is held
  // while the key is filled.
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  const std::lock_guard<std::mutex> guard(lock);
  // 0 is left out because a key character of 0 would leave the password character under it
  // unchanged.
  std::uniform_int_distribution<int> code(1, 254);
  AnsiString key(16, '\0');
  for (char& c : key) {
    c = static_cast<char>(code(engine));
  }
  return key;
}

AnsiString GetJumbleKey() {
  bool level_set = false;
  int32_t level = 0;
  AnsiString key;
  try {
    TRegistry reg(KEY_READ);
    reg.SetRootKey(JumbleRootKey);
    if (reg.OpenKeyReadOnly("\\" + JumbleSecurityKey)) {
      if (reg.ValueExists("Level")) {
        // "Level" may be stored as a number or as text; this code itself writes it as text.
        level = reg.GetDataType("Level") == rdInteger ? reg.ReadInteger("Level")
                                                      : StrToInt(reg.ReadString("Level"));
        level_set = true;
      }
      if (reg.GetDataType("JumbleKey") == rdString) {
        key = reg.ReadString("JumbleKey");
      }
    }
  } catch (const EConvertError&) {
    // This handler must stand before the general one, which would otherwise take an unreadable
    // level for missing settings and let the block below replace the stored key.
    throw;  // a "Level" that is not a number is reported
  } catch (const std::exception&) {
    // A registry that cannot be read counts as holding no settings.
    level_set = false;
  }
  // Entered when "Level" is missing or reading failed. A "JumbleKey" found without a level is
  // replaced by a new one.
  if (!level_set) {
    try {
      TRegistry reg(KEY_ALL_ACCESS);
      reg.SetRootKey(JumbleRootKey);
      if (reg.OpenKey("\\" + JumbleSecurityKey, true)) {
        key = GenerateJumbleKey();
        reg.WriteString("Level", "2");
        reg.WriteString("JumbleKey", key);
        // Set after both writes have succeeded. A key that could not be stored is not handed out,
        // as passwords scrambled with it could not be restored in a later run.
        level = 2;
        level_set = true;
      }
    } catch (const std::exception&) {
      // A registry that cannot be written: no key, the password stays plain.
      level_set = false;
    }
  }
  if (!level_set || level <= 0) {
    return {};
  }
  return level == 1 ? JumbleMarker : key;
}

AnsiString JumblePassword(const AnsiString& Password, const AnsiString& Key) {
  // Text that already carries the marker passes through, so a second call does not scramble it
  // twice.
  if (Key.empty() || HasMarker(Password)) {
    return Password;
  }
  const AnsiString mixed = XorWithKey(Password, Key);
  // XOR can produce bytes of any value, including 0, so they are written as hex digits. Password
  // "A" with a key starting with code 1 gives 0x40, stored as the marker and "40".
  return JumbleMarker + BinaryToHexText(mixed.data(), static_cast<int32_t>(mixed.size()));
}

AnsiString UnjumblePassword(const AnsiString& Text, const AnsiString& Key) {
  if (Key.empty() || !HasMarker(Text)) {
    return Text;
  }
  const AnsiString hex = Text.substr(JumbleMarker.size());
  // An empty password is stored as the bare marker and comes back empty here.
  if (hex.empty()) {
    return {};
  }
  AnsiString bytes(hex.size() / 2, '\0');
  HexTextToBinary(hex, bytes.data(), static_cast<int32_t>(bytes.size()));
  return XorWithKey(bytes, Key);
}

}  // namespace pelvar
