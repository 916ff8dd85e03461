/*
 * Pins case mapping, collation, number and currency text, Format and the file helpers to exact
 * results, mostly under the Czech default settings. Two methods alternate: tables that pair an
 * input with its literal text, and sweeps that hold one routine against another that must agree,
 * such as FloatToStr against FloatToStrF or IntToStr against std::to_string. The random sweeps
 * start from fixed seeds, so a failing value comes back on the next run. Tests that need other
 * separators change a copy of the Czech settings and pass it in, which leaves the process default
 * as the other tests expect it.
 */
#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/streams.h"
#include "support/process.h"

namespace pelvar {
namespace {

// Upper case of a character of Latin-1 and Latin Extended-A, from the Unicode tables' layout.
char16_t UnicodeUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  // 0xF7 is the division sign, which sits among the lower-case letters; taking 32 off would turn
  // it into the multiplication sign 0xD7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  // The four codes left out have no upper-case partner right below them, so the pairing by parity
  // would give a wrong letter.
  if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // In most of this block the even code is the upper-case one, so č 0x10D gives 0x10C. In these
    // two runs the odd code is, so ž 0x17E gives 0x17D. Taking the wrong parity would map a letter
    // to its unrelated neighbour.
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper) return (c % 2 == 0) ? char16_t(c - 1) : c;
    return (c % 2 == 1) ? char16_t(c - 1) : c;
  }
  return c;
}

TEST(SysUtilsCase, Windows1250CaseMappingAgreesWithUnicode) {
  for (int b = 0; b < 256; ++b) {
    const char16_t u = ByteToChar(uint8_t(b));
    const char16_t up = UnicodeUpper(u);
    const int expected_upper = CharToByte(up);
    // Where the upper-case letter exists in Windows-1250 it is the mapping, otherwise the byte stays.
    const uint8_t want = expected_upper >= 0 ? uint8_t(expected_upper) : uint8_t(b);
    // Results go through uint8_t because bytes from 128 up are negative where char is signed and
    // would not equal the expected value.
    EXPECT_EQ(uint8_t(AnsiUpperChar(char(b))), want) << "byte " << b;
    if (want != b) {
      // Lower-casing is tried only from a byte that was reached as an upper case. It must lead
      // back to the same b, so two lower-case bytes cannot share one upper-case byte.
      EXPECT_EQ(uint8_t(AnsiLowerChar(char(want))), b) << "byte " << b;
    }
  }
}

TEST(SysUtilsCase, CzechTextFoldsBothWays) {
  const AnsiString lower = CZ("příliš žluťoučký kůň úpěl ďábelské ódy");
  const AnsiString upper = CZ("PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ ÚPĚL ĎÁBELSKÉ ÓDY");
  EXPECT_EQ(AnsiUpperCase(lower), upper);
  EXPECT_EQ(AnsiLowerCase(upper), lower);
  // SameText folds accented letters just as AnsiSameText does, although CompareText below leaves
  // them apart.
  EXPECT_TRUE(SameText(CZ("ŽLUŤOUČKÝ"), CZ("žluťoučký")));
  EXPECT_TRUE(AnsiSameText(CZ("ŽLUŤOUČKÝ"), CZ("žluťoučký")));
  EXPECT_EQ(AnsiCompareText(CZ("ŽLUŤOUČKÝ"), CZ("žluťoučký")), 0);
  // Folding removes the difference of case only; a letter and its unaccented form stay different.
  EXPECT_FALSE(SameText(CZ("žluťoučký"), CZ("zlutoucky")));
  EXPECT_FALSE(AnsiSameStr(CZ("Ž"), CZ("ž")));
  // The plain versions know ASCII only.
  EXPECT_EQ(UpperCase(CZ("čaj")), CZ("čAJ"));
  EXPECT_EQ(LowerCase(CZ("ČAJ")), CZ("Čaj"));
  EXPECT_NE(CompareText(CZ("č"), CZ("Č")), 0);
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareStr("b", "a"), 0);
  EXPECT_LT(CompareStr("A", "a"), 0);
}

TEST(SysUtilsCase, CzechLinguisticOrder) {
  // č, ř, š and ž rank as letters of their own, so sova comes before šála although a precedes o.
  // The accents of ď, ě, ť, á, ú and ů do not: ďábel comes before dáma because b precedes m, and
  // only úl and ůl, otherwise equal, are decided by the accent.
  const std::vector<std::string> expected_utf8 = {
      " mezera", "1 jedna", "2 dva", "abeceda", "Ábel", "cukr", "čas", "Čech", "ďábel", "dáma",
      "Dana", "elegán", "ěť", "éter", "Ivan", "jitro", "ruka", "řeka", "sova", "šála", "tělo",
      "ťuk", "úl", "ůl", "zima", "Zuzana", "žába", "Žofie"};
  std::vector<AnsiString> expected;
  for (const auto& s : expected_utf8) expected.push_back(CZ(s));
  // Starting from the reverse order makes the stable sort telling: two words wrongly compared as
  // equal would keep their reversed places and fail the check.
  std::vector<AnsiString> sorted(expected.rbegin(), expected.rend());
  std::stable_sort(sorted.begin(), sorted.end(), [](const AnsiString& a, const AnsiString& b) {
    return AnsiCompareText(a, b) < 0;
  });
  EXPECT_EQ(sorted, expected);

  // The comparison is a consistent order: antisymmetric, and zero exactly for SameText.
  std::vector<AnsiString> words = expected;
  // Adds case and accent twins of one word, and strings made of little but hyphens and
  // apostrophes. If those marks were skipped altogether, "a", "-a" and "a-" would compare as
  // equal, which the check against SameText forbids.
  for (const char* w : {"DÁMA", "dama", "Dama", "dáma", "", "a", "A", "á", "-a", "a-", "'", "--"}) words.push_back(CZ(w));
  for (const auto& a : words) {
    for (const auto& b : words) {
      const int ab = AnsiCompareText(a, b), ba = AnsiCompareText(b, a);
      // Only the sign of a comparison counts, so each result is reduced to -1, 0 or 1 first; 3 one
      // way and -1 the other still count as opposite.
      EXPECT_EQ((ab > 0) - (ab < 0), -((ba > 0) - (ba < 0))) << a << " / " << b;
      EXPECT_EQ(ab == 0, SameText(a, b)) << a << " / " << b;
      EXPECT_EQ(AnsiCompareStr(a, b) == 0, a == b) << a << " / " << b;
    }
  }
  // Accents and case only break ties: dama < dáma < damy; lower case first.
  EXPECT_LT(AnsiCompareText("dama", CZ("dáma")), 0);
  EXPECT_LT(AnsiCompareText(CZ("dáma"), "damy"), 0);
  // Case is a weaker difference than an accent: dama, then Dama, then dáma.
  EXPECT_LT(AnsiCompareStr("dama", "Dama"), 0);
  EXPECT_LT(AnsiCompareStr("Dama", CZ("dáma")), 0);
  EXPECT_LT(AnsiCompareText("abc", "abcd"), 0);
  // Hyphens and apostrophes only break ties: co-op stays by coop.
  EXPECT_LT(AnsiCompareText("coop", "co-operace"), 0);
  EXPECT_LT(AnsiCompareText("co-op", "coopa"), 0);
  EXPECT_NE(AnsiCompareText("co-op", "coop"), 0);
  // With the hyphen passed over, the sixth letters decide, and the o of Nováková comes before the
  // s of Svoboda.
  EXPECT_LT(AnsiCompareText(CZ("Nováková"), CZ("Novák-Svoboda")), 0);
}

TEST(SysUtilsText, TrimSearchReplaceQuote) {
  // The explicit length carries the zero byte into the string, where a plain literal would end.
  // Trim must drop it with the other control bytes, while the blank between x and y stays.
  EXPECT_EQ(Trim(std::string("\t\r\n \0x y\x01 ", 9)), "x y");
  EXPECT_EQ(TrimLeft("  a  "), "a  ");
  EXPECT_EQ(TrimRight("  a  "), "  a");
  // The literal is split because a hex escape takes every hex digit that follows, and the letter a
  // is one.
  EXPECT_EQ(Trim("\xA0" "a"), "\xA0" "a");  // the no-break space is not trimmed
  EXPECT_EQ(Trim("   "), "");

  // Positions count from 1, which leaves 0 to mean not found. An empty search text counts as not
  // found too.
  EXPECT_EQ(Pos("lo", "hello lo"), 4);
  EXPECT_EQ(Pos("x", "hello"), 0);
  EXPECT_EQ(Pos("", "hello"), 0);

  // Without rfReplaceAll only the first match is replaced.
  EXPECT_EQ(StringReplace("a-b-c", "-", "+"), "a+b-c");
  EXPECT_EQ(StringReplace("a-b-c", "-", "+", {rfReplaceAll}), "a+b+c");
  EXPECT_EQ(StringReplace(CZ("Žába žÁBA"), CZ("ŽÁBA"), "x", {rfReplaceAll, rfIgnoreCase}),
            "x x");
  // Replaced text is not searched again: three letters give six, where a rescan would find new
  // matches without end.
  EXPECT_EQ(StringReplace("aaa", "a", "aa", {rfReplaceAll}), "aaaaaa");
  EXPECT_EQ(StringReplace("abc", "", "x", {rfReplaceAll}), "abc");

  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
  EXPECT_EQ(AnsiDequotedStr("'it''s'", '\''), "it's");
  // Dequoting stops at the closing quote and drops what follows it. Text without an opening quote
  // comes back as it is, and a missing closing quote is tolerated.
  EXPECT_EQ(AnsiDequotedStr("'it''s' rest", '\''), "it's");
  EXPECT_EQ(AnsiDequotedStr("plain", '\''), "plain");
  EXPECT_EQ(AnsiDequotedStr("''", '\''), "");
  EXPECT_EQ(AnsiDequotedStr("'open", '\''), "open");
  // Unlike Pos, this index counts from 0: 2 is the opening quote, and on return 8 is the comma
  // just past the closing quote. A caller can therefore go on parsing from pos.
  size_t pos = 2;
  EXPECT_EQ(AnsiExtractQuotedStr("x='a''b',y", pos, '\''), "a'b");
  EXPECT_EQ(pos, 8u);
}

TEST(SysUtilsInteger, ParsingFollowsTheFrameworkRules) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Decimal text must fit the signed 32-bit range, but hex text may fill all 32 bits, so $FFFFFFFF
  // reads as -1 and only $1FFFFFFFF, with a 33rd bit, is refused. Blanks are accepted in front and
  // refused behind.
  const Case cases[] = {
      {"0", true, 0},           {"123", true, 123},       {"  -45", true, -45},
      {"+7", true, 7},          {"$FF", true, 255},       {"0x1f", true, 31},
      {"-$10", true, -16},      {"$FFFFFFFF", true, -1},  {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483648LL},               {"2147483648", false, 0},
      {"-2147483649", false, 0}, {"12 ", false, 0},       {"", false, 0},
      {" ", false, 0},          {"1,5", false, 0},        {"abc", false, 0},
      {"-", false, 0},          {"$", false, 0},          {"1e3", false, 0},
      {"$1FFFFFFFF", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 99;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    // The value is compared only after success; the 0 in the refused rows is a filler.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError) << c.text;
      EXPECT_EQ(StrToIntDef(c.text, -7), -7) << c.text;
    }
  }
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  // The hex rule again at 64 bits: a full pattern is taken as two's complement, while one past the
  // decimal maximum is refused below.
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(StrToInt64Def("x", 5), 5);
  try {
    StrToInt("12a");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
  }

  // The minimum is built as -max - 1 because 9223372036854775808 without its sign does not fit a
  // long long literal.
  EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum and never cuts: -1 asked for with 2 digits still gives eight. The
  // argument's type sets the width, so the same -1 as int64_t gives sixteen, and an int16_t is
  // first widened with its sign to 32 bits.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t(-1), 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t(0x123456789A), 0), "123456789A");
  EXPECT_EQ(IntToHex(uint32_t(0xFFFFFFFF), 0), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int16_t(-2), 0), "FFFFFFFE");
  EXPECT_EQ(IntToHex(-2LL, 0), "FFFFFFFFFFFFFFFE");
  EXPECT_EQ(IntToStr(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(IntToStr(uint32_t(4000000000u)), "4000000000");
  EXPECT_EQ(IntToStr(-5), "-5");
}

// Integers are written as the standard conversion writes them, at every digit count and on
// both sides of every power of ten, signed and unsigned, up to the ends of the range.
TEST(SysUtilsInt, IntToStrWritesTheStandardDigits) {
  std::vector<int64_t> signed_values = {0, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max()};
  std::vector<uint64_t> unsigned_values = {0, std::numeric_limits<uint64_t>::max()};
  // The last step leaves p at 10^19, which still fits uint64_t, so the loop ends without wrapping
  // round.
  for (uint64_t p = 1; p <= 1000000000000000000ull; p *= 10)
    for (uint64_t d : {p - 1, p, p + 1, 5 * p, 9 * p + p - 1}) {
      // For p = 10^18 the last d is 9999999999999999999, beyond the signed range, and the cast
      // yields a negative number. That does no harm, as the same v goes to both conversions
      // compared below.
      signed_values.push_back(int64_t(d));
      signed_values.push_back(-int64_t(d));
      unsigned_values.push_back(d);
      // This product may pass 2^64; unsigned arithmetic then wraps by definition and simply yields
      // another value to test.
      unsigned_values.push_back(d * 10 + 7);
    }
  for (int64_t v : signed_values) EXPECT_EQ(IntToStr(v), std::to_string(v));
  for (uint64_t v : unsigned_values) EXPECT_EQ(UIntToStr(v), std::to_string(v));
}

// The Czech settings: decimal comma, no-break space between thousands, "Kč" after the number.
const AnsiString kNbsp = "\xA0";
AnsiString Kc() { return CZ("Kč"); }

// A whole number is written as the general format of fifteen digits writes it, on both
// sides of the fifteen-digit bound and for values a double cannot tell from their neighbours.
TEST(SysUtilsFloat, WholeNumbersAreWrittenAsTheGeneralFormatWritesThem) {
  std::vector<long double> values = {0, -0.0L, 1, -1, 9, 10, 99, 100, 4294967296.0L, 9007199254740993.0L};
  for (long double p = 1; p <= 1e17L; p *= 10)
    for (long double d : {-1.0L, 0.0L, 1.0L}) {
      // The neighbours of each power matter most at 10^15: one less is still written in full,
      // while 10^15 itself takes the exponent form.
      values.push_back(p + d);
      values.push_back(-(p + d));
    }
  uint64_t x = 88172645463325252ull;  // a fixed xorshift sequence
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The modulus 2·10^15 spreads the values over both sides of the 10^15 bound where the exponent
    // form starts.
    const auto magnitude = static_cast<long double>(x % 2000000000000000ull);
    values.push_back(i % 2 == 0 ? magnitude : -magnitude);
    // The magnitude is below 2^53, so the double holds it exactly and the quotient has a fraction
    // unless the number is a multiple of 8.
    values.push_back(static_cast<double>(magnitude) / 8);  // some with a fraction
  }
  for (long double v : values) EXPECT_EQ(FloatToStr(v), FloatToStrF(v, ffGeneral, 15, 0)) << double(v);
}

// A fixed xorshift sequence: the same values on every run.
struct XorShift {
  // The seed must not be zero, since shifts and xors of zero give zero for ever.
  uint64_t x;
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// A number with a fraction is written as the general format of fifteen digits writes it:
// short fractions, values that round at the fifteenth digit (up, down, carrying into a new
// digit), tiny, subnormal and huge magnitudes, negatives, both sides of the bounds where the
// exponent form starts, and doubles of every exponent drawn from their bits.
TEST(SysUtilsFloat, NumbersWithAFractionAreWrittenAsTheGeneralFormatWritesThem) {
  std::vector<long double> values = {
      0.1, 0.5, 0.25, 0.125, 1.5, 12.34, 0.3, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0, 0.7, 99.99,
      123.456, 1e-3, 1e-4, 1.5e-4, 9.99e-5, 1e-5, 0.000123456789012345, 0.00012345678901234567,
      0.1234567890123455, 0.1234567890123445, 0.12345678901234549, 0.99999999999999944,
      0.99999999999999955, 9.9999999999999947, 99999999999999.95, 99999999999999.94,
      999999999999999.5, 123456789012345.6, 12345678901234.56, 1234567890123456.7,
      1.7976931348623157e308, 2.2250738585072014e-308, 2.2250738585072009e-308, 5e-324,
      4.9406564584124654e-322, 1e-300, 1.23e-200, 1e300, 6.02214076e23, 1.602176634e-19,
      3.141592653589793, 2.718281828459045, 1e16 + 2, 1e15 + 0.5, 1e21, 1.5e15,
      static_cast<long double>(0.1) + 1e-30L, 0.1L, 1.0L / 3.0L};
  for (long double p = 1e-20L; p < 1e20L; p *= 10)
    for (long double f : {1.1L, 1.5L, 2.25L, 9.875L, 0.999L}) values.push_back(p * f);
  XorShift next{0x9E3779B97F4A7C15ull};
  for (int i = 0; i < 20000; ++i) {
    // Short decimals: a whole number of up to eighteen digits over a power of ten.
    const uint64_t whole = next() % 1000000000000000000ull >> (next() % 60);
    // The modulus binds tighter than the shift, so whole is a number below 10^18 cut by 0 to 59
    // bits. Without the shift nearly all would have 17 or 18 digits; with it, short numbers come
    // up as well.
    values.push_back(static_cast<double>(whole) / std::pow(10.0, double(next() % 20)));
    // Any double but the infinities and NaN, drawn from its bits.
    const uint64_t bits = next();
    double d;
    // Copying the bytes turns the bits into a double without breaking the aliasing rules, as a
    // pointer cast would.
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  // n is taken once, before the loop, because the vector grows inside it; testing against size()
  // would never end.
  for (size_t i = 0, n = values.size(); i < n; ++i) values.push_back(-values[i]);
  for (long double v : values) {
    // ASSERT ends the test at the first mismatch, where EXPECT could print tens of thousands of
    // them.
    ASSERT_EQ(FloatToStr(v), FloatToStrF(v, ffGeneral, 15, 0)) << double(v);
    ASSERT_EQ(FloatToStr(v), FormatFloat("", v)) << double(v);
  }
}

// The key of a fixed number of decimals is what the pattern of as many zeros writes: the text
// made from the key is the pattern's text (so equal keys are equal texts and unequal keys
// unequal ones), over halves at the last place and the doubles beside them, values whose
// eighteen digits round up to such a half, tiny, subnormal and large magnitudes up to the
// bound, negatives and doubles of every exponent drawn from their bits.
TEST(SysUtilsFloat, FixedDecimalsKeyIsWhatTheFixedPatternWrites) {
  std::vector<double> values = {0, -0.0, 1, 0.5, 0.05, 0.00005, 0.00015, 0.00025, 1.00005, 2.50005,
      0.12345, 0.99995, 9.99995, 99999.99995, 0.0000499999, 0.00014999999999999999,
      0.00015000000000000001, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0, 123.456789, 1e-7, 4.9e-324,
      2.2250738585072014e-308, 5e-5 - 1e-20, 99999999999999.9999, 99999999999999.99995,
      999999999999.99995, 9999999999999.9, 1e14 - 0.5, 1e14, 1e15, 1e18, 1e300,
      std::numeric_limits<double>::max()};
  for (double p = 1e-8; p < 1e16; p *= 10)
    for (double f : {0.5, 1.5, 2.5, 5.0, 9.5, 1.2345, 9.99995, 0.99999}) values.push_back(p * f);
  XorShift next{0x2545F4914F6CDD1Dull};
  for (int i = 0; i < 20000; ++i) {
    // Short decimals, and halves at one of the places a pattern rounds at.
    const uint64_t whole = next() % 1000000000000000000ull >> (next() % 60);
    values.push_back(static_cast<double>(whole) / std::pow(10.0, double(next() % 20)));
    // Adding 0.5 before the division makes a decimal that ends in 5 just past a rounding place:
    // whole 12 with power 3 gives 0.0125, a half at three decimals.
    values.push_back((static_cast<double>(whole % 100000000) + 0.5) / std::pow(10.0, double(next() % 8)));
    const uint64_t bits = next();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  for (size_t i = 0, n = values.size(); i < n; ++i) {
    values.push_back(std::nextafter(values[i], 0.0));
    // Above the largest double the next value is infinity, so the list now holds a value the key
    // must refuse.
    values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
  }
  for (size_t i = 0, n = values.size(); i < n; ++i) values.push_back(-values[i]);
  const char separator = FormatSettings().DecimalSeparator;
  for (int decimals : {0, 1, 2, 4, 6}) {
    const std::string pattern = decimals == 0 ? "0" : "0." + std::string(size_t(decimals), '0');
    // Counts the values that got a key. Without the lower bound checked after the loop, a function
    // that refused everything would pass.
    int written = 0;
    for (double v : values) {
      int64_t key = 0;
      if (!FixedDecimalsKey(v, decimals, key)) {
        // A refusal is accepted only for infinity, NaN or a magnitude from 10^(17 - decimals) up,
        // which is 10^13 for four decimals. Any smaller value must get a key.
        ASSERT_TRUE(!std::isfinite(v) || std::fabs(v) >= std::pow(10.0, 17 - decimals)) << v;
        continue;
      }
      ++written;
      // The sign is removed in unsigned arithmetic because negating the lowest int64_t would
      // overflow.
      const uint64_t magnitude = key < 0 ? uint64_t(0) - uint64_t(key) : uint64_t(key);
      uint64_t scale = 1;
      for (int i = 0; i < decimals; ++i) scale *= 10;
      // The sign comes from the key and not from v: a small negative that rounds to zero has key 0
      // and gets no minus, just as the pattern writes it.
      std::string text = key < 0 ? "-" : "";
      text += std::to_string(magnitude / scale);
      if (decimals > 0) {
        // The remainder loses its leading zeros and has to be padded: with four decimals, key
        // 10005 splits into 1 and 5, and the text must read 1,0005.
        const std::string fraction = std::to_string(magnitude % scale);
        text += separator + std::string(size_t(decimals) - fraction.size(), '0') + fraction;
      }
      ASSERT_EQ(text, FormatFloat(pattern, v)) << pattern << " " << v;
    }
    EXPECT_GT(written, 40000) << pattern;
  }
  int64_t key = 7;
  EXPECT_FALSE(FixedDecimalsKey(std::nan(""), 4, key));
  EXPECT_FALSE(FixedDecimalsKey(std::numeric_limits<double>::infinity(), 4, key));
  // A refused call must leave the caller's key as it was.
  EXPECT_EQ(key, 7);
}

TEST(SysUtilsFloat, FloatToStrAndFloatToStrF) {
  struct Case {
    long double v;
    const char* text;
  };
  // Rounding to fifteen digits comes before the choice of form: 999999999999999.5 rounds up to
  // 10^15 and is therefore written 1E15. The plain form reaches down to 0,0001. The sum 0.1 + 0.2
  // gives 0,3 because its error lies beyond the fifteenth digit.
  const Case general[] = {
      {0, "0"},
      {1234.5L, "1234,5"},
      {-2.5L, "-2,5"},
      {0.1, "0,1"},
      {1.0 / 3.0, "0,333333333333333"},
      {2.0 / 3.0, "0,666666666666667"},
      {0.0001L, "0,0001"},
      {0.00001L, "1E-5"},
      {123456789012345.0L, "123456789012345"},
      {1234567890123456.0L, "1,23456789012346E15"},
      {1e20L, "1E20"},
      {-1.5e-10L, "-1,5E-10"},
      {0.1 + 0.2, "0,3"},
      {100, "100"},
      {-0.0L, "0"},
      {-7, "-7"},
      {1e14L, "100000000000000"},
      {999999999999999.0L, "999999999999999"},
      {-999999999999999.0L, "-999999999999999"},
      {1e15L, "1E15"},
      {-1e15L, "-1E15"},
      {999999999999999.5L, "1E15"},
  };
  for (const Case& c : general) EXPECT_EQ(FloatToStr(c.v), c.text) << double(c.v);
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(FloatToStr(std::nan("")), "NAN");

  EXPECT_EQ(FloatToStrF(1234.567L, ffFixed, 15, 2), "1234,57");
  // A negative that rounds to zero loses its minus.
  EXPECT_EQ(FloatToStrF(-0.001L, ffFixed, 15, 2), "0,00");
  EXPECT_EQ(FloatToStrF(0.125L, ffFixed, 15, 2), "0,13");  // half away from zero
  EXPECT_EQ(FloatToStrF(1234567.891L, ffNumber, 15, 2), "1" + kNbsp + "234" + kNbsp + "567,89");
  // Rounding has to precede grouping, since 999.999 gains a digit and with it a thousands
  // separator.
  EXPECT_EQ(FloatToStrF(999.999L, ffNumber, 15, 2), "1" + kNbsp + "000,00");
  EXPECT_EQ(FloatToStrF(1234.5L, ffCurrency, 15, 2), "1" + kNbsp + "234,50 " + Kc());
  EXPECT_EQ(FloatToStrF(-1234.5L, ffCurrency, 15, 2), "-1" + kNbsp + "234,50 " + Kc());
  // In the exponent form the last number is the least count of exponent digits, so 2 gives E+03
  // and 3 gives E-004. The precision counts all digits of the mantissa: 5 gives 1,2345.
  EXPECT_EQ(FloatToStrF(1234.5L, ffExponent, 5, 2), "1,2345E+03");
  EXPECT_EQ(FloatToStrF(-0.00012L, ffExponent, 3, 3), "-1,20E-004");
  EXPECT_EQ(FloatToStrF(0.125L, ffGeneral, 2, 0), "0,13");

  TFormatSettings us = CzechFormatSettings();
  us.DecimalSeparator = '.';
  us.ThousandSeparator = ',';
  us.CurrencyString = "$";
  // Format 0 puts the symbol straight before the number, and negative format 0 uses parentheses in
  // place of a minus.
  us.CurrencyFormat = 0;
  us.NegCurrFormat = 0;
  EXPECT_EQ(FloatToStr(1234.5L, us), "1234.5");
  EXPECT_EQ(FloatToStrF(-1234.5L, ffCurrency, 15, 2, us), "($1,234.50)");
  EXPECT_EQ(FloatToStrF(1234.5L, ffCurrency, 15, 2, us), "$1,234.50");
}

TEST(SysUtilsFloat, FormatFloatPatterns) {
  struct Case {
    const char* format;
    long double v;
    std::string text;
  };
  // Up to three sections, split by semicolons, serve positive, negative and zero values. The zero
  // section is chosen after rounding, so 0.001 under 0.00 gives nula; an empty negative section
  // falls back to the first with a minus. A # shows a digit only where one is needed, so 0.5 gives
  // ",5" and 0 gives nothing, while 0 forces the digit. Halves round away from zero: 2.5 gives 3
  // and -2.5 gives -3.
  const Case cases[] = {
      {"0.00", 1234.5L, "1234,50"},
      {"0.00", 0.125L, "0,13"},
      {"0.00", -0.004L, "0,00"},
      {"#,##0.00", 1234567.5L, "1" + kNbsp + "234" + kNbsp + "567,50"},
      {"#,##0", 999.5L, "1" + kNbsp + "000"},
      {"#,##0.00", -1234.5L, "-1" + kNbsp + "234,50"},
      {"0.###", 1.5L, "1,5"},
      {"0.###", 2, "2"},
      {"#.##", 0.5L, ",5"},
      {"#", 0, ""},
      {"000", 7, "007"},
      {"0", 2.5L, "3"},
      {"0", -2.5L, "-3"},
      {"0.00E+00", 12345, "1,23E+04"},
      {"0.00E-00", 0.00012345L, "1,23E-04"},
      {"0.0E+0", 0, "0,0E+0"},
      {"0.00;(0.00)", -5.5L, "(5,50)"},
      {"0.00;(0.00);'nula'", 0, "nula"},
      {"0.00;(0.00);'nula'", 0.001L, "nula"},
      {"0.00;;'nula'", -3, "-3,00"},
      {"'Kč' 0.00", 5, "Kč 5,00"},
      {"0.00 \"ks\"", 5, "5,00 ks"},
      {"", 1.5L, "1,5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(c.format, c.v), c.text) << c.format << " " << double(c.v);
  // A raw Currency counts ten-thousandths, so 12345678 is 1234.5678 and rounds to 1234,57.
  EXPECT_EQ(FormatCurr("#,##0.00", Currency::FromRaw(12345678)), "1" + kNbsp + "234,57");
  EXPECT_EQ(FormatCurr("0.0000", Currency::FromRaw(-1)), "-0,0001");
}

TEST(SysUtilsFloat, StrToFloat) {
  struct Case {
    const char* text;
    bool ok;
    long double v;
  };
  // Blanks may surround the number but not split it, and a thousands separator is not accepted.
  // Digits may be missing on one side of the comma, not on both. An exponent needs digits before
  // and after its letter, and a value too large, as 1e99999, is refused and not turned into
  // infinity.
  const Case cases[] = {
      {"1,5", true, 1.5L},     {"  -1,5e3  ", true, -1500}, {"+0,25", true, 0.25L},
      {",5", true, 0.5L},       {"5,", true, 5},             {"1E-2", true, 0.01L},
      {"1.5", false, 0},       {"", false, 0},              {"1,5x", false, 0},
      {"e5", false, 0},        {"1e", false, 0},            {"1 000", false, 0},
      {",", false, 0},         {"1,2,3", false, 0},         {"1e99999", false, 0},
  };
  for (const Case& c : cases) {
    long double v = 0;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(double(v), double(c.v), 1e-12) << c.text;
    } else {
      EXPECT_THROW(StrToFloat(c.text), EConvertError) << c.text;
    }
  }
  EXPECT_EQ(StrToFloatDef("x", 2.5), 2.5);
  TFormatSettings us = CzechFormatSettings();
  us.DecimalSeparator = '.';
  EXPECT_EQ(StrToFloat("1.25", us), 1.25L);
  EXPECT_FALSE([&] { long double v; return TryStrToFloat("1,25", v, us); }());
  // Text written by FloatToStr reads back to the same double.
  for (double d : {0.1, 1.0 / 3.0, 123456.789, 1e-300, 6.02214076e23, -2.5e-7}) {
    double back = 0;
    // Seventeen digits tell every double from its neighbours. With fifteen, 1.0 / 3.0 would be
    // written 0,333333333333333 and read back as a different double.
    ASSERT_TRUE(TryStrToFloat(FloatToStrF(d, ffGeneral, 17, 0), back));
    EXPECT_EQ(back, d);
  }
}

TEST(SysUtilsFormat, Specifiers) {
  struct Case {
    const char* fmt;
    std::vector<TVarRec> args;
    std::string text;
  };
  const AnsiString name = CZ("Žába");
  int dummy = 0;
  // For integers the precision is a least digit count without the sign (-5 gives -005), for
  // strings a greatest length. An index also moves the running position: after %0:s a plain %s
  // takes argument 1, hence "b a b". Each star uses up an argument before the value, so 7, 1, 2.25
  // means width 7, one decimal and the number. The %g exponent has at least three digits, unlike
  // that of FloatToStr.
  const Case cases[] = {
      {"%d", {42}, "42"},
      {"%5d|%-5d|", {42, 42}, "   42|42   |"},
      {"%.3d", {-5}, "-005"},
      {"%d", {int64_t(-9223372036854775807LL - 1)}, "-9223372036854775808"},
      {"%u", {-1}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {int64_t(-1)}, "FFFFFFFFFFFFFFFF"},
      {"%s", {name}, name},
      {"%s|%s", {"a", 'b'}, "a|b"},
      {"%.2s", {"abcdef"}, "ab"},
      {"%-6s|%6s", {"ab", "cd"}, "ab    |    cd"},
      {"%f", {1234.5}, "1234,50"},
      {"%.0f", {2.5}, "3"},
      {"%.3f", {-0.0005}, "-0,001"},
      {"%n", {1234567.891}, "1" + kNbsp + "234" + kNbsp + "567,89"},
      {"%m", {1234.5}, "1" + kNbsp + "234,50 " + Kc()},
      {"%m", {Currency::FromRaw(-15000)}, "-1,50 " + Kc()},
      {"%e", {1234.5}, "1,23450000000000E+003"},
      {"%.3e", {1234.5}, "1,23E+003"},
      {"%g", {1234.5}, "1234,5"},
      {"%g", {0.00001}, "1E-005"},
      {"%.3g", {1234.5}, "1,23E003"},
      {"%10.2f|", {3.14159}, "      3,14|"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d", {4, 7}, "   7"},
      {"%-*.*f|", {7, 1, 2.25}, "2,3    |"},
      {"100%%", {}, "100%"},
      {"%s", {std::string_view("view")}, "view"},
      {"%d", {uint64_t(18446744073709551615ULL)}, "18446744073709551615"},
      {"%d", {3u}, "3"},
  };
  (void)dummy;
  for (const Case& c : cases) {
    // Format takes an initializer list; rebuild one from the stored arguments.
    AnsiString text;
    // The length of an initializer list is fixed in the source, so each argument count needs its
    // own branch. The default reads exactly three; a row with four arguments needs a new case.
    switch (c.args.size()) {
      case 0: text = Format(c.fmt, {}); break;
      case 1: text = Format(c.fmt, {c.args[0]}); break;
      case 2: text = Format(c.fmt, {c.args[0], c.args[1]}); break;
      default: text = Format(c.fmt, {c.args[0], c.args[1], c.args[2]}); break;
    }
    EXPECT_EQ(text, c.text) << c.fmt;
  }
  EXPECT_EQ(Format("%p", {static_cast<const void*>(nullptr)}), "0000000000000000");
}

TEST(SysUtilsFormat, BadFormatsRaise) {
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {5}), EConvertError);
  // Types are not converted: an integer is refused by %f, a floating-point number by %d, and a
  // bool by %d.
  EXPECT_THROW(Format("%f", {5}), EConvertError);
  EXPECT_THROW(Format("%d", {1.5}), EConvertError);
  EXPECT_THROW(Format("%d", {true}), EConvertError);
  EXPECT_THROW(Format("%d %d", {1}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
  EXPECT_THROW(Format("abc %", {1}), EConvertError);
  // Index 5 points past the only argument.
  EXPECT_THROW(Format("%5:d", {1}), EConvertError);
  try {
    // The first check of this test covers the throw itself; this one is about the message, which
    // quotes the whole format.
    Format("%d", {"x"});
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
  }
}

TEST(SysUtilsFormat, ExplicitSettingsAndProcessDefault) {
  TFormatSettings us = CzechFormatSettings();
  us.DecimalSeparator = '.';
  us.ThousandSeparator = ',';
  // The settings passed in hold for this call alone, as the default separator checked next shows.
  EXPECT_EQ(Format("%.2f %n", {1.5, 1234.0}, us), "1.50 1,234.00");
  EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(FormatSettings().CurrencyString, CZ("Kč"));
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(FormatSettings().LongTimeFormat, "hh:mm:ss");
  // Both name arrays start at index 0, with January for the months and Sunday for the days.
  EXPECT_EQ(FormatSettings().LongMonthNames[0], CZ("leden"));
  EXPECT_EQ(FormatSettings().LongDayNames[0], CZ("neděle"));
}

TEST(SysUtilsCurrency, TextConversions) {
  EXPECT_EQ(CurrToStr(Currency::FromRaw(12345000)), "1234,5");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(-1)), "-0,0001");
  EXPECT_EQ(CurrToStr(Currency()), "0");
  // The ends of the range need all nineteen digits, more than a double carries, so the conversion
  // must stay exact. The minimum also has no positive counterpart in int64_t.
  EXPECT_EQ(CurrToStr(Currency::FromRaw(std::numeric_limits<int64_t>::max())),
            "922337203685477,5807");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(std::numeric_limits<int64_t>::min())),
            "-922337203685477,5808");
  EXPECT_EQ(CurrToStrF(Currency::FromRaw(12345000), ffCurrency, 2), "1" + kNbsp + "234,50 " + Kc());
  EXPECT_EQ(CurrToStrF(Currency::FromRaw(12345678), ffFixed, 2), "1234,57");

  struct Case {
    const char* text;
    bool ok;
    int64_t raw;
  };
  // The fifth decimal decides the rounding, and a tie goes to the even neighbour, unlike
  // FormatFloat, which goes away from zero. Anything past the tie rounds up, as 0,000051 does. One
  // step beyond the maximum is refused, while a value too small to show, as 1E-30, is a valid 0.
  const Case cases[] = {
      {"1234,5", true, 12345000},
      {" -0,0001 ", true, -1},
      {"0,00005", true, 0},     // half to even
      {"0,00015", true, 2},     // half to even
      {"0,000051", true, 1},
      {"-0,00025", true, -2},
      {"1,5E3", true, 15000000},
      {"922337203685477,5807", true, std::numeric_limits<int64_t>::max()},
      {"-922337203685477,5808", true, std::numeric_limits<int64_t>::min()},
      {"922337203685477,5808", false, 0},
      {"1E20", false, 0},
      {"1E-30", true, 0},
      {"1.5", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    Currency v;
    EXPECT_EQ(TryStrToCurr(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v.Raw(), c.raw) << c.text;
    } else {
      EXPECT_THROW(StrToCurr(c.text), EConvertError) << c.text;
    }
  }
}

TEST(SysUtilsBool, Conversions) {
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_TRUE(StrToBool("true"));
  EXPECT_FALSE(StrToBool("FALSE"));
  EXPECT_TRUE(StrToBool("-1"));
  // Any number other than zero counts as true, and it is read with the decimal comma.
  EXPECT_TRUE(StrToBool("2,5"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_THROW(StrToBool("ano"), EConvertError);
  EXPECT_TRUE(StrToBoolDef("x", true));
}

TEST(SysUtilsFiles, NamesAndFileSystem) {
  EXPECT_EQ(ExtractFileName("/data/db/file.fdb"), "file.fdb");
  EXPECT_EQ(ExtractFileName("C:\\Data\\FILE.GDB"), "FILE.GDB");
  // Backslash and colon end a folder part just as the slash does, so Windows and server paths
  // yield their file name on this platform too.
  EXPECT_EQ(ExtractFileName("server:C:\\a.gdb"), "a.gdb");
  EXPECT_EQ(ExtractFilePath("/data/db/file.fdb"), "/data/db/");
  EXPECT_EQ(ExtractFileDir("/data/db/file.fdb"), "/data/db");
  // The folder loses its trailing slash except at the root, where nothing would be left.
  EXPECT_EQ(ExtractFileDir("/file"), "/");
  EXPECT_EQ(ExtractFileDir("file"), "");
  // A dot in a folder's name does not start an extension; ChangeFileExt below therefore appends to
  // /x.d/a and leaves the folder alone.
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("archiv.tar.gz"), ".gz");
  EXPECT_EQ(ChangeFileExt("/x/a.txt", ".bak"), "/x/a.bak");
  EXPECT_EQ(ChangeFileExt("/x.d/a", ".bak"), "/x.d/a.bak");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x"), "/x/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x/"), "/x/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/x/"), "/x");
  EXPECT_EQ(ExpandFileName("/a/b/../c/./d"), "/a/c/d");
  EXPECT_EQ(ExpandFileName("rel"), IncludeTrailingPathDelimiter(GetCurrentDir()) + "rel");

  test::TempDir tmp;
  const AnsiString dir = Utf8ToAnsi(tmp.Path()) + "/" + CZ("složka/vnořená");
  EXPECT_FALSE(DirectoryExists(dir));
  // Two levels are missing here, and one call must make both.
  EXPECT_TRUE(ForceDirectories(dir));
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_THROW(ForceDirectories(""), EInOutError);
  const AnsiString file = dir + "/" + CZ("žába.txt");
  EXPECT_FALSE(FileExists(file));
  {
    // The inner block closes the stream, so the file is complete and no longer held open when it
    // is tested and renamed.
    TFileStream f(file, fmCreate);
    f.WriteBuffer("x", 1);
  }
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir));
  const AnsiString renamed = dir + "/b.txt";
  EXPECT_TRUE(RenameFile(file, renamed));
  EXPECT_FALSE(FileExists(file));
  {
    // The source is made anew so that the refusal below can only come from the existing target,
    // not from a missing source.
    TFileStream f(file, fmCreate);
  }
  EXPECT_FALSE(RenameFile(file, renamed));  // the target exists
  EXPECT_TRUE(DeleteFile(renamed));
  // A file already gone and a folder both give false, not an exception.
  EXPECT_FALSE(DeleteFile(renamed));
  EXPECT_FALSE(DeleteFile(dir));
}

}  // namespace
}  // namespace pelvar
