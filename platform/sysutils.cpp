/*
 * Converts between text and numbers, compares and edits Windows-1250 strings, fills in format
 * strings and handles file names. Much of the numeric work meets in Decimal: ToDecimal,
 * CurrencyDecimal and ParseDecimal produce one, RoundToDigits shortens it, and the formatting and
 * DecimalTo functions turn it into text or a value. Case folding and collation read byte tables
 * built once on first use. Overloads without a settings argument use the shared object from
 * FormatSettings(), so changing it changes their later results. For bad text the Try functions
 * return false, the Def functions return the given default, and the plain StrTo functions raise
 * EConvertError.
 */
#include "platform/sysutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/codepage.h"
#include "platform/streams.h"

namespace pelvar {

// =============================================================================================
// Format settings

TFormatSettings CzechFormatSettings() {
  // Only the currency string and the month and day names are set here; the other members keep the
  // defaults of TFormatSettings. Day names start with Sunday at index 0, month names with January.
  TFormatSettings fs;
  fs.CurrencyString = CZ("Kč");
  static const char* const kShortMonths[12] = {"led", "úno", "bře", "dub", "kvě", "čvn",
                                               "čvc", "srp", "zář", "říj", "lis", "pro"};
  static const char* const kLongMonths[12] = {"leden",  "únor",     "březen",   "duben",
                                              "květen", "červen",   "červenec", "srpen",
                                              "září",   "říjen",    "listopad", "prosinec"};
  static const char* const kShortDays[7] = {"ne", "po", "út", "st", "čt", "pá", "so"};
  static const char* const kLongDays[7] = {"neděle",  "pondělí", "úterý", "středa",
                                           "čtvrtek", "pátek",   "sobota"};
  for (int i = 0; i < 12; ++i) {
    fs.ShortMonthNames[i] = CZ(kShortMonths[i]);
    fs.LongMonthNames[i] = CZ(kLongMonths[i]);
  }
  for (int i = 0; i < 7; ++i) {
    fs.ShortDayNames[i] = CZ(kShortDays[i]);
    fs.LongDayNames[i] = CZ(kLongDays[i]);
  }
  return fs;
}

TFormatSettings& FormatSettings() {
  // Built on the first call and handed out by reference, so a caller can change it for the whole
  // program. Such changes are not synchronised between threads.
  static TFormatSettings settings = CzechFormatSettings();
  return settings;
}

// =============================================================================================
// Case tables and collation for Windows-1250

namespace {

// Indexed by the byte value of a character. The weights are compared one level at a time by
// LinguisticCompare, a smaller weight sorting first.
struct CaseTables {
  unsigned char upper[256];
  unsigned char lower[256];
  // Collation weights: primary (letter identity), secondary (diacritic), tertiary (case).
  uint16_t primary[256];
  uint8_t secondary[256];
  uint8_t tertiary[256];
};

// The numeric values double as secondary weights, so the order of these names is the sort order of
// accents on the same base letter. Reordering them changes the collation.
enum Accent : uint8_t {
  kNone, kAcute, kCircumflex, kBreve, kDiaeresis, kCaron, kRing, kOgonek, kCedilla,
  kDoubleAcute, kDotAbove, kStroke, kSharp
};

struct LetterInfo {
  unsigned char upper;  // upper-case byte
  char base;            // base letter, upper case
  Accent accent;
};

// The accented upper-case letters of Windows-1250; the lower-case ones are paired below.
constexpr LetterInfo kLetters[] = {
    {0x8A, 'S', kCaron},     {0x8C, 'S', kAcute},     {0x8D, 'T', kCaron},
    {0x8E, 'Z', kCaron},     {0x8F, 'Z', kAcute},     {0xA3, 'L', kStroke},
    {0xA5, 'A', kOgonek},    {0xAA, 'S', kCedilla},   {0xAF, 'Z', kDotAbove},
    {0xBC, 'L', kCaron},     {0xC0, 'R', kAcute},     {0xC1, 'A', kAcute},
    {0xC2, 'A', kCircumflex}, {0xC3, 'A', kBreve},    {0xC4, 'A', kDiaeresis},
    {0xC5, 'L', kAcute},     {0xC6, 'C', kAcute},     {0xC7, 'C', kCedilla},
    {0xC8, 'C', kCaron},     {0xC9, 'E', kAcute},     {0xCA, 'E', kOgonek},
    {0xCB, 'E', kDiaeresis}, {0xCC, 'E', kCaron},     {0xCD, 'I', kAcute},
    {0xCE, 'I', kCircumflex}, {0xCF, 'D', kCaron},    {0xD0, 'D', kStroke},
    {0xD1, 'N', kAcute},     {0xD2, 'N', kCaron},     {0xD3, 'O', kAcute},
    {0xD4, 'O', kCircumflex}, {0xD5, 'O', kDoubleAcute}, {0xD6, 'O', kDiaeresis},
    {0xD8, 'R', kCaron},     {0xD9, 'U', kRing},      {0xDA, 'U', kAcute},
    {0xDB, 'U', kDoubleAcute}, {0xDC, 'U', kDiaeresis}, {0xDD, 'Y', kAcute},
    {0xDE, 'T', kCedilla},
};

// Valid only for the upper-case bytes listed in kLetters. Most lie 0x20 below their lower case,
// such as 0xC8 and 0xE8, but those under 0xC0 do not follow that distance.
unsigned char LowerOf(unsigned char upper) {
  switch (upper) {
    case 0x8A: case 0x8C: case 0x8D: case 0x8E: case 0x8F: return upper + 0x10;
    case 0xA3: return 0xB3;
    case 0xA5: return 0xB9;
    case 0xAA: return 0xBA;
    case 0xAF: return 0xBF;
    case 0xBC: return 0xBE;
    default: return upper + 0x20;  // 0xC0..0xDE
  }
}

CaseTables BuildTables() {
  // The steps build on each other: first every byte maps to itself, then ASCII letters are paired,
  // then the accented ones replace the defaults of their bytes.
  CaseTables t{};
  for (int b = 0; b < 256; ++b) {
    t.upper[b] = t.lower[b] = static_cast<unsigned char>(b);
    t.secondary[b] = 0;
    t.tertiary[b] = 0;
    // Non-letters sort before digits, digits before letters; each keeps its own weight.
    if (b >= '0' && b <= '9')
      t.primary[b] = uint16_t(600 + (b - '0'));
    else
      t.primary[b] = uint16_t(1 + b);
  }
  // Letters stand 16 apart, which leaves room for the additions: C is 1032, Č is 1040 and D is
  // 1048; S is 1288, Š is 1296, ß is 1300 and T is 1304. The lowest, 1000 for A, lies above the
  // digits at 600 to 609 and the other characters at 256 or less.
  auto letter_primary = [](char base, Accent accent) -> uint16_t {
    uint16_t p = uint16_t(1000 + 16 * (base - 'A'));
    // Č, Ř, Š, Ž are letters of their own in Czech, right after their base letter.
    if (accent == kCaron && (base == 'C' || base == 'R' || base == 'S' || base == 'Z')) p += 8;
    if (accent == kSharp) p += 12;  // ß after s and š
    return p;
  };
  for (int c = 'A'; c <= 'Z'; ++c) {
    const int l = c + 32;
    t.upper[l] = static_cast<unsigned char>(c);
    t.lower[c] = static_cast<unsigned char>(l);
    // Both cases share the primary weight, so case cannot outweigh a difference between letters.
    // It enters only through the tertiary weight, 0 for lower case and 1 for upper.
    t.primary[c] = t.primary[l] = letter_primary(char(c), kNone);
    t.tertiary[c] = 1;
  }
  for (const LetterInfo& li : kLetters) {
    const unsigned char u = li.upper, l = LowerOf(li.upper);
    t.upper[l] = u;
    t.lower[u] = l;
    t.primary[u] = t.primary[l] = letter_primary(li.base, li.accent);
    // An accented letter without a primary weight of its own, such as Á, ties with A on the first
    // level and is told apart here.
    t.secondary[u] = t.secondary[l] = li.accent;
    t.tertiary[u] = 1;
  }
  // ß has no upper-case partner in the code page, so its case entries keep the identity mapping
  // set at the start.
  t.primary[0xDF] = letter_primary('S', kSharp);  // ß, lower case only
  t.secondary[0xDF] = kSharp;
  return t;
}

const CaseTables& Tables() {
  // The local static is built on the first call and then shared, so pointers into it stay valid.
  static const CaseTables tables = BuildTables();
  return tables;
}

inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }

int Sign(int v) { return (v > 0) - (v < 0); }

// Hyphens and apostrophes are ignored but for the last tie-break, so that "co-op" stays next
// to "coop" (the word sort of Windows).
inline bool Ignorable(unsigned char c) { return c == '-' || c == '\''; }

// Compares the weights of the non-ignorable characters of a and b.
template <class Weight>
int CompareLevel(std::string_view a, std::string_view b, Weight weight) {
  size_t i = 0, j = 0;
  while (true) {
    while (i < a.size() && Ignorable(U8(a[i]))) ++i;
    while (j < b.size() && Ignorable(U8(b[j]))) ++j;
    // Reached when one side has run out after skipping. Both ended gives 0 - 0 = 0; if only a has
    // ended the result is 0 - 1 = -1, so the string with characters left is the greater one.
    if (i == a.size() || j == b.size()) return (i == a.size() ? 0 : 1) - (j == b.size() ? 0 : 1);
    const int wa = weight(U8(a[i++])), wb = weight(U8(b[j++]));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
}

// Compares every character.
template <class Weight>
int CompareAll(std::string_view a, std::string_view b, Weight weight) {
  // A common prefix is decided by length, the shorter string first.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int wa = weight(U8(a[i])), wb = weight(U8(b[i]));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Primary (letters, accented ones with their base), secondary (accents), then for the
// case-sensitive order tertiary (lower case first) and the bytes; the case-insensitive order
// ends with the upper-cased bytes, so that it is zero exactly when SameText holds.
int LinguisticCompare(std::string_view a, std::string_view b, bool case_sensitive) {
  // A level runs over the whole strings before the next one is tried. "a" against "á" ties on
  // primary weights and gives -1 on the secondary ones, 0 against 1. "co-op" against "coop" ties
  // on the weight levels and is settled by the bytes, where '-' is below 'o'.
  const CaseTables& t = Tables();
  if (int r = CompareLevel(a, b, [&](unsigned char c) { return int(t.primary[c]); })) return r;
  if (int r = CompareLevel(a, b, [&](unsigned char c) { return int(t.secondary[c]); })) return r;
  if (case_sensitive) {
    if (int r = CompareLevel(a, b, [&](unsigned char c) { return int(t.tertiary[c]); })) return r;
    return CompareAll(a, b, [](unsigned char c) { return int(c); });
  }
  return CompareAll(a, b, [&](unsigned char c) { return int(t.upper[c]); });
}

}  // namespace

const unsigned char* AnsiUpperCaseTable() { return Tables().upper; }

char AnsiUpperChar(char c) { return static_cast<char>(Tables().upper[U8(c)]); }
char AnsiLowerChar(char c) { return static_cast<char>(Tables().lower[U8(c)]); }

// Maps byte for byte, so the result has the same length as the input. StringReplace depends on
// that to use positions found in the upper-cased copy on the original.
AnsiString AnsiUpperCase(std::string_view s) {
  AnsiString r(s);
  const unsigned char* upper = Tables().upper;
  for (char& c : r) c = static_cast<char>(upper[U8(c)]);
  return r;
}

// out must have room for s.size() bytes; no terminating zero is written.
void AnsiUpperCaseTo(std::string_view s, char* out) {
  const unsigned char* upper = Tables().upper;
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(upper[U8(s[i])]);
}

AnsiString AnsiLowerCase(std::string_view s) {
  AnsiString r(s);
  const unsigned char* lower = Tables().lower;
  for (char& c : r) c = static_cast<char>(lower[U8(c)]);
  return r;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  return LinguisticCompare(a, b, false);
}
int AnsiCompareStr(std::string_view a, std::string_view b) {
  return LinguisticCompare(a, b, true);
}
// Goes round the collation weights: equality needs just the folded bytes, and the answer agrees
// with AnsiCompareText returning 0.
bool AnsiSameText(std::string_view a, std::string_view b) { return SameText(a, b); }
bool AnsiSameStr(std::string_view a, std::string_view b) { return a == b; }

// Folds with the Windows-1250 table, so "Č" equals "č". CompareText folds ASCII letters only and
// reports those two as different.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const CaseTables& t = Tables();
  for (size_t i = 0; i < a.size(); ++i)
    if (t.upper[U8(a[i])] != t.upper[U8(b[i])]) return false;
  return true;
}

// compare() promises only the sign of its result, so it is reduced to -1, 0 or 1.
int CompareStr(std::string_view a, std::string_view b) { return Sign(a.compare(b)); }

// Orders by unsigned byte after raising a to z; accented letters are compared by their raw bytes,
// not by Czech order.
int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = U8(a[i]), cb = U8(b[i]);
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Changes ASCII letters only; AnsiUpperCase also handles the accented ones.
AnsiString UpperCase(std::string_view s) {
  AnsiString r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return r;
}

AnsiString LowerCase(std::string_view s) {
  AnsiString r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

// =============================================================================================
// Trimming, searching, replacing, quoting

namespace {
// Control characters count as blanks along with the space. The unsigned conversion matters: where
// char is signed, accented bytes would be negative and pass the test.
inline bool IsBlank(char c) { return U8(c) <= 32; }
}  // namespace

// The result points into s and lives no longer than the text behind it. A text made of blanks
// alone gives an empty view.
std::string_view TrimmedView(std::string_view s) {
  size_t i = 0;
  size_t n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  while (n > i && IsBlank(s[n - 1])) --n;
  return s.substr(i, n - i);
}

AnsiString Trim(std::string_view s) { return AnsiString(TrimmedView(s)); }

AnsiString TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return AnsiString(s.substr(i));
}

AnsiString TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return AnsiString(s.substr(0, n));
}

// Positions count from 1, so that 0 can mean "not found": looking for "b" in "abc" gives 2. An
// empty sub also gives 0.
int Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  const size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : int(p) + 1;
}

int AnsiPos(std::string_view sub, std::string_view s) { return Pos(sub, s); }

AnsiString StringReplace(std::string_view s, std::string_view old_pattern,
                         std::string_view new_pattern, TReplaceFlags flags) {
  // An empty pattern would match without moving forward, and replacing all matches would never
  // end.
  if (old_pattern.empty()) return AnsiString(s);
  const bool ignore_case = flags.Contains(rfIgnoreCase);
  const AnsiString hay = ignore_case ? AnsiUpperCase(s) : AnsiString();
  const AnsiString pat = ignore_case ? AnsiUpperCase(old_pattern) : AnsiString();
  // When case is ignored, the search runs over upper-cased copies while the pieces are cut from s,
  // so the untouched text keeps its case.
  const std::string_view search = ignore_case ? std::string_view(hay) : s;
  const std::string_view pattern = ignore_case ? std::string_view(pat) : old_pattern;
  AnsiString r;
  size_t from = 0;
  while (true) {
    const size_t p = search.find(pattern, from);
    if (p == std::string_view::npos) break;
    r.append(s.substr(from, p - from));
    r.append(new_pattern);
    // The search resumes behind the match in the source, so inserted text is not searched again:
    // replacing all "aa" by "b" in "aaa" gives "ba".
    from = p + pattern.size();
    if (!flags.Contains(rfReplaceAll)) break;
  }
  r.append(s.substr(from));
  return r;
}

AnsiString QuotedStr(std::string_view s) { return AnsiQuotedStr(s, '\''); }

AnsiString AnsiQuotedStr(std::string_view s, char quote) {
  AnsiString r;
  r.reserve(s.size() + 2);
  r.push_back(quote);
  for (char c : s) {
    r.push_back(c);
    // A quote inside the text is doubled, so it's becomes 'it''s', which AnsiExtractQuotedStr
    // turns back.
    if (c == quote) r.push_back(c);
  }
  r.push_back(quote);
  return r;
}

AnsiString AnsiExtractQuotedStr(std::string_view s, size_t& pos, char quote) {
  AnsiString r;
  // pos must stand on the opening quote; otherwise the result is empty and pos does not move.
  if (pos >= s.size() || s[pos] != quote) return r;
  ++pos;
  while (pos < s.size()) {
    // A doubled quote yields one character, a single one ends the text and leaves pos just behind
    // it. For 'a''b',c the result is a'b and pos goes from 0 to 6. Without a closing quote the
    // rest of s is taken.
    if (s[pos] == quote) {
      if (pos + 1 < s.size() && s[pos + 1] == quote) {
        r.push_back(quote);
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    r.push_back(s[pos++]);
  }
  return r;
}

AnsiString AnsiDequotedStr(std::string_view s, char quote) {
  if (s.empty() || s[0] != quote) return AnsiString(s);
  size_t pos = 0;
  // Whatever follows the closing quote is dropped, because pos is not looked at afterwards.
  return AnsiExtractQuotedStr(s, pos, quote);
}

// =============================================================================================
// Integers

namespace {

[[noreturn]] void RaiseInvalidInteger(std::string_view s) {
  throw EConvertError("'" + AnsiString(s) + "' is not a valid integer value");
}

// The framework's Val for integers: leading blanks, sign, decimal or "$"/"0x" hexadecimal.
// A hexadecimal value may use all bits of the type (it wraps to negative).
template <class T>
bool ParseInteger(std::string_view s, T& out) {
  using U = std::make_unsigned_t<T>;
  // Only spaces are skipped, and only in front; a trailing blank makes the text invalid. The sign
  // comes before the prefix, so "-$10" is -16. out is written on success alone.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches an empty text as well as a bare sign or prefix, such as "-" or "$".
  if (i >= s.size()) return false;
  U value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else
      return false;
    const unsigned base = hex ? 16 : 10;
    // Tests before multiplying, so the unsigned value cannot wrap. For 32 bits and value
    // 429496729, the digit 5 passes with (4294967295 - 5) / 10 = 429496729, while 6 gives
    // 429496728 and is refused.
    if (value > (std::numeric_limits<U>::max() - d) / base) return false;
    value = U(value * base + d);
  }
  if (hex) {
    // For 32 bits "$FFFFFFFF" becomes -1.
    const T v = static_cast<T>(value);  // two's complement wrap
    // The lowest value has no positive counterpart, so negating it would overflow; it is returned
    // as it is.
    if (neg && v == std::numeric_limits<T>::min()) {
      out = v;
      return true;
    }
    out = neg ? T(-v) : v;
    return true;
  }
  // The negative side reaches one further: for 32 bits -2147483648 is accepted and 2147483648 is
  // not.
  const U limit = neg ? U(U(std::numeric_limits<T>::max()) + 1) : U(std::numeric_limits<T>::max());
  if (value > limit) return false;
  out = neg ? static_cast<T>(U(0) - value) : static_cast<T>(value);
  return true;
}

AnsiString HexDigits(uint64_t v, int digits) {
  char buf[17];
  int n = 0;
  // The digits come out lowest first and are reversed below. Running the body before the test
  // gives "0" for zero, and the 16 digits of a full 64-bit value fit the buffer.
  do {
    buf[n++] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v != 0);
  AnsiString r;
  // digits is a minimum width, not a limit: 255 with 4 gives "00FF", and with 1 it gives "FF".
  if (digits > n) r.append(size_t(digits - n), '0');
  while (n > 0) r.push_back(buf[--n]);
  return r;
}

}  // namespace

namespace {

// The decimal digits of v, written backwards from end; returns where they start.
char* DigitsBefore(char* end, uint64_t v) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Takes two digits per division: 12345 writes "45", then "23", and leaves 1 for the code below.
  // No terminating zero is written, so callers work with the length.
  while (v >= 100) {
    const auto pair = static_cast<size_t>(v % 100) * 2;
    v /= 100;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  }
  if (v >= 10) {
    const auto pair = static_cast<size_t>(v) * 2;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  } else {
    *--end = char('0' + v);
  }
  return end;
}

}  // namespace

// The text is built in a buffer and stored at once (no fill of the string first).
AnsiString IntToStr(int64_t v) {
  char buf[24];
  char* const end = buf + sizeof buf;
  // The magnitude is formed in unsigned arithmetic, so the lowest int64_t, which cannot be negated
  // as a signed value, is handled too. Its 19 digits and sign fit the 24 bytes.
  char* p = DigitsBefore(end, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v));
  if (v < 0) *--p = '-';
  return AnsiString(p, size_t(end - p));
}
AnsiString UIntToStr(uint64_t v) {
  char buf[24];
  char* const end = buf + sizeof buf;
  char* const p = DigitsBefore(end, v);
  return AnsiString(p, size_t(end - p));
}

AnsiString IntToHex(uint64_t bits, int digits) { return HexDigits(bits, digits); }

// v keeps its previous value when the text is refused.
bool TryStrToInt(std::string_view s, int32_t& v) { return ParseInteger(s, v); }
bool TryStrToInt64(std::string_view s, int64_t& v) { return ParseInteger(s, v); }

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!ParseInteger(s, v)) RaiseInvalidInteger(s);
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!ParseInteger(s, v)) RaiseInvalidInteger(s);
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  // The default covers malformed text and values outside the type's range alike.
  return ParseInteger(s, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  int64_t v;
  return ParseInteger(s, v) ? v : def;
}

// =============================================================================================
// Decimal representation of numbers, shared by the float and currency conversions

namespace {

// value = 0.d1d2d3... * 10^exp; digits has no leading or trailing zeros; empty means zero.
struct Decimal {
  // For example, 12.5 is digits "125" with exp 2, and 0.05 is "5" with exp -1. Functions that
  // change digits finish with Normalize, since IsZero relies on zero having no digits.
  bool negative = false;
  bool nan = false;
  bool inf = false;
  int exp = 0;
  std::string digits;
  bool IsZero() const { return !nan && !inf && digits.empty(); }
};

void Normalize(Decimal& d) {
  size_t lead = 0;
  while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
  // Dropping a leading zero moves the point: "0125" with exp 4 becomes "125" with exp 3. Trailing
  // zeros carry no value and leave exp alone.
  d.digits.erase(0, lead);
  d.exp -= int(lead);
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exp = 0;
}

// 18 significant digits of a floating-point value (locale independent).
Decimal ToDecimal(long double v) {
  Decimal d;
  if (std::isnan(v)) {
    d.nan = true;
    return d;
  }
  d.negative = std::signbit(v);
  if (std::isinf(v)) {
    d.inf = true;
    return d;
  }
  if (v == 0) {
    // Minus zero is turned into plain zero, so no formatter meets a signed one here.
    d.negative = false;
    return d;
  }
  char buf[64];
  // Seventeen significant digits, correctly rounded, are the same digits whichever type
  // holds the value; a value a double holds exactly (every float field's) takes the
  // double's conversion, many times quicker than the long double's.
  const long double magnitude = std::fabs(v);
  const auto narrow = static_cast<double>(magnitude);
  // Precision 17 counts the digits after the point, so with the one before it eighteen are
  // written: 1.5 gives "1.50000000000000000e+00".
  const auto res = static_cast<long double>(narrow) == magnitude
                       ? std::to_chars(buf, buf + sizeof buf, narrow, std::chars_format::scientific, 17)
                       : std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
  const std::string_view text(buf, size_t(res.ptr - buf));
  const size_t e = text.find('e');
  // The digits are gathered first and stored at once.
  char digits[32];
  size_t n = 0;
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') digits[n++] = c;
  d.digits.assign(digits, n);
  int exp10 = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp10);
  // The text has one digit before the point, while Decimal has none, hence one more: 1.5 has
  // exponent 0 and exp 1.
  d.exp = exp10 + 1;
  Normalize(d);
  return d;
}

Decimal CurrencyDecimal(Currency c) {
  Decimal d;
  const int64_t raw = c.Raw();
  d.negative = raw < 0;
  const uint64_t mag = raw < 0 ? uint64_t(0) - uint64_t(raw) : uint64_t(raw);
  d.digits = std::to_string(mag);
  // The raw value counts ten-thousandths, so the point stands four digits from the right: raw
  // 125000 has six digits, exp is 2, and normalizing leaves "125", which is 12.5.
  d.exp = int(d.digits.size()) - 4;
  Normalize(d);
  if (d.digits.empty()) d.negative = false;
  return d;
}

// Keeps at most `keep` significant digits, rounding half up (away from zero).
void RoundToDigits(Decimal& d, int keep) {
  if (d.nan || d.inf || int(d.digits.size()) <= keep) return;
  // The value is under a tenth of the last place kept, so it vanishes: 0.004 to one decimal has
  // exp -2 and keep -1.
  if (keep < 0) {
    d.digits.clear();
    Normalize(d);
    return;
  }
  // keep may be 0, and the first digit then decides: 0.06 to one decimal has exp -1 and keep 0,
  // and rounding up inserts a 1 and raises exp to 0, giving 0.1.
  const bool up = d.digits[size_t(keep)] >= '5';
  d.digits.resize(size_t(keep));
  if (up) {
    // A carry runs left through nines. For 9.96 kept to two digits, "99" becomes "00", a 1 is put
    // in front and exp goes from 1 to 2, which makes 10.
    int i = keep - 1;
    while (i >= 0 && d.digits[size_t(i)] == '9') d.digits[size_t(i--)] = '0';
    if (i >= 0) {
      ++d.digits[size_t(i)];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exp;
    }
  }
  Normalize(d);
}

// Digit i (0-based from the first significant one), '0' beyond the stored ones.
inline char DigitAt(const Decimal& d, int i) {
  // Indexes outside the stored digits, negative ones included, read as '0', so the formatters need
  // no padding of their own.
  return i >= 0 && i < int(d.digits.size()) ? d.digits[size_t(i)] : '0';
}

AnsiString SpecialText(const Decimal& d) {
  if (d.nan) return "NAN";
  return d.negative ? "-INF" : "INF";
}

// Integer digits of d (at least "0"), optionally with thousand separators.
AnsiString IntegerPart(const Decimal& d, char thousand_sep, bool group) {
  AnsiString digits;
  // Fills with zeros when exp exceeds the stored digits: "1" with exp 3 gives "100". With exp at 0
  // or below the loop does not run and "0" is used.
  for (int i = 0; i < d.exp; ++i) digits.push_back(DigitAt(d, i));
  if (digits.empty()) digits = "0";
  if (!group || thousand_sep == '\0') return digits;
  AnsiString r;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    r.push_back(digits[i]);
    // A separator follows a digit when a multiple of three digits remains: in 1234567 that is
    // after the 1 (six left) and after the 4 (three left).
    const size_t left = n - 1 - i;
    if (left > 0 && left % 3 == 0) r.push_back(thousand_sep);
  }
  return r;
}

AnsiString FractionPart(const Decimal& d, int decimals) {
  AnsiString r;
  // For 0.05 exp is -1, so the first decimal reads index -1, a '0', and the second reads index 0,
  // the '5'.
  for (int i = 0; i < decimals; ++i) r.push_back(DigitAt(d, d.exp + i));
  return r;
}

AnsiString ExponentText(int exponent, int min_digits, bool show_plus) {
  AnsiString r;
  if (exponent < 0)
    r.push_back('-');
  else if (show_plus)
    r.push_back('+');
  AnsiString digits = std::to_string(exponent < 0 ? -exponent : exponent);
  // min_digits pads with zeros and does not cut: exponent 5 with 3 digits and a plus gives "+005".
  if (int(digits.size()) < min_digits) digits.insert(0, size_t(min_digits) - digits.size(), '0');
  return r + digits;
}

AnsiString FormatGeneral(Decimal d, int precision, int digits, const TFormatSettings& fs) {
  if (d.nan || d.inf) return SpecialText(d);
  // Rounding comes before the choice of form, because a carry may raise exp across the limit.
  RoundToDigits(d, precision);
  if (d.IsZero()) return "0";
  AnsiString r = d.negative ? "-" : "";
  // 0.0001 has exp -3 and is still written out; 0.00001 has exp -4 and becomes "1E-5".
  // GeneralText15 uses the same limits for fifteen digits and has to be kept in step.
  if (d.exp > precision || d.exp < -3) {
    r.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
      r.push_back(fs.DecimalSeparator);
      r.append(d.digits, 1, std::string::npos);
    }
    r.push_back('E');
    r += ExponentText(d.exp - 1, std::clamp(digits, 0, 4), false);
    return r;
  }
  r += IntegerPart(d, 0, false);
  const int decimals = int(d.digits.size()) - d.exp;
  if (decimals > 0) {
    r.push_back(fs.DecimalSeparator);
    r += FractionPart(d, decimals);
  }
  return r;
}

AnsiString FormatExponent(Decimal d, int precision, int digits, const TFormatSettings& fs) {
  if (d.nan || d.inf) return SpecialText(d);
  // The mantissa keeps its full length, zeros included: 1234 with precision 3 and digits 3 gives
  // 1, the separator, "23E+003".
  RoundToDigits(d, precision);
  AnsiString r = d.negative && !d.IsZero() ? "-" : "";
  r.push_back(DigitAt(d, 0));
  if (precision > 1) {
    r.push_back(fs.DecimalSeparator);
    for (int i = 1; i < precision; ++i) r.push_back(DigitAt(d, i));
  }
  r.push_back('E');
  r += ExponentText(d.IsZero() ? 0 : d.exp - 1, std::clamp(digits, 0, 4), true);
  return r;
}

// Indexed by NegCurrFormat. '$' stands for the currency string and '1' for the formatted number
// without a sign; other characters are copied. The order of the entries is therefore part of the
// meaning of that setting.
const char* const kNegCurrPatterns[16] = {
    "($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
    "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
const char* const kCurrPatterns[4] = {"$1", "1$", "$ 1", "1 $"};

// Fixed, number (grouped) and currency formats.
AnsiString FormatFixed(Decimal d, TFloatFormat format, int precision, int digits,
                       const TFormatSettings& fs) {
  if (d.nan || d.inf) return SpecialText(d);
  digits = std::clamp(digits, 0, 18);
  // With more whole digits than the precision carries, the fixed form would show invented zeros,
  // so the general format takes over.
  if (d.exp > precision) return FormatGeneral(d, precision, 0, fs);
  // Keeps the whole digits plus the decimals wanted: 1234.567 with 2 decimals has exp 4 and keeps
  // 6 digits, giving 123457.
  RoundToDigits(d, std::min(precision, d.exp + digits));
  AnsiString number = IntegerPart(d, fs.ThousandSeparator, format != ffFixed);
  if (digits > 0) {
    number.push_back(fs.DecimalSeparator);
    number += FractionPart(d, digits);
  }
  // Judged after rounding, so -0.001 with two decimals is written without a minus.
  const bool negative = d.negative && !d.IsZero();
  if (format != ffCurrency) return negative ? "-" + number : number;
  // The masks keep the indexes inside the tables of 16 and 4 patterns.
  const char* pattern = negative ? kNegCurrPatterns[fs.NegCurrFormat & 15]
                                 : kCurrPatterns[fs.CurrencyFormat & 3];
  AnsiString r;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$')
      r += fs.CurrencyString;
    else if (*p == '1')
      r += number;
    else
      r.push_back(*p);
  }
  return r;
}

AnsiString FormatDecimal(const Decimal& d, TFloatFormat format, int precision, int digits,
                         const TFormatSettings& fs) {
  switch (format) {
    case ffGeneral: return FormatGeneral(d, precision, digits, fs);
    case ffExponent: return FormatExponent(d, precision, digits, fs);
    default: return FormatFixed(d, format, precision, digits, fs);
  }
}

// ---- FormatFloat patterns -----------------------------------------------------------------

// Splits a pattern into its sections (at ';' outside quotes).
std::vector<std::string_view> SplitSections(std::string_view format) {
  // Returns at least one section, even for an empty pattern, so callers may use the first without
  // a check. Empty sections are kept: "0;;x" gives three.
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(format.substr(start));
  return sections;
}

// For "#,##0.00" this holds int_placeholders 4, int_min 1, dec_placeholders 2, dec_min 2 and
// thousands set.
struct PatternInfo {
  int int_placeholders = 0;  // '0' and '#' before the decimal point
  int int_min = 0;           // from the first '0' before the point on
  int dec_placeholders = 0;  // '0' and '#' after the point
  int dec_min = 0;           // up to the last '0' after the point
  bool thousands = false;
  bool scientific = false;
};

PatternInfo AnalysePattern(std::string_view p) {
  PatternInfo info;
  bool after_point = false;
  int first_zero = -1;
  char quote = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '"': case '\'': quote = c; break;
      case '0': case '#':
        if (after_point) {
          ++info.dec_placeholders;
          // The last '0' decides, and placeholders before it count as required too: "0.0#" needs 1
          // decimal, "0.#0" needs 2.
          if (c == '0') info.dec_min = info.dec_placeholders;
        } else {
          if (c == '0' && first_zero < 0) first_zero = info.int_placeholders;
          ++info.int_placeholders;
        }
        break;
      case '.': after_point = true; break;
      case ',': if (!after_point) info.thousands = true; break;
      case 'E': case 'e':
        // An E without a sign behind it is plain text. ApplyPattern makes the same test, and the
        // two must agree.
        if (i + 1 < p.size() && (p[i + 1] == '+' || p[i + 1] == '-')) {
          info.scientific = true;
          // The exponent's digits are not mantissa placeholders.
          i += 2;
          while (i < p.size() && p[i] == '0') ++i;
          // Steps back by one because the for loop advances again.
          --i;
        }
        break;
      default: break;
    }
  }
  if (first_zero >= 0) info.int_min = info.int_placeholders - first_zero;
  return info;
}

struct PreparedNumber {
  Decimal d;
  int exponent = 0;  // scientific: the exponent written after E
};

PreparedNumber PrepareNumber(Decimal d, const PatternInfo& info) {
  PreparedNumber n;
  if (info.scientific) {
    if (!d.IsZero()) {
      const int total = std::max(1, info.int_placeholders + info.dec_placeholders);
      // Rounding precedes the exponent, as a carry may raise exp. For 12345 and "0.00E+00" three
      // digits are kept, "123" with exp 5; one whole digit leaves exponent 4 and sets exp to 1,
      // which reads 1.23 and E+04.
      RoundToDigits(d, total);
      const int int_digits = std::max(1, info.int_placeholders);
      n.exponent = d.exp - int_digits;
      d.exp = int_digits;
    }
  } else {
    // Counts digits from the first significant one, so exp is added: 2.345 with two decimals keeps
    // 1 + 2 = 3 digits.
    RoundToDigits(d, d.exp + info.dec_placeholders);
  }
  n.d = d;
  return n;
}

AnsiString ApplyPattern(std::string_view p, const PatternInfo& info, const PreparedNumber& n,
                        bool with_minus, const TFormatSettings& fs) {
  const Decimal& d = n.d;
  AnsiString int_digits;
  // A value below 1 gives no whole digits here; only a '0' in the pattern asks for them through
  // int_min. So 0.5 shows no leading zero with "#.00".
  for (int i = 0; i < d.exp; ++i) int_digits.push_back(DigitAt(d, i));
  if (int(int_digits.size()) < info.int_min)
    int_digits.insert(0, size_t(info.int_min) - int_digits.size(), '0');
  int decimals = std::max(0, int(d.digits.size()) - d.exp);
  // Takes the decimals the value has, within what the pattern demands and allows: 2.5 has one,
  // "0.00" raises it to two and "0.##" leaves it at one.
  decimals = std::clamp(decimals, info.dec_min, info.dec_placeholders);

  AnsiString r = with_minus ? "-" : "";
  const int nd = int(int_digits.size());
  auto emit_int_digit = [&](int idx) {
    r.push_back(int_digits[size_t(idx)]);
    const int left = nd - 1 - idx;
    if (info.thousands && left > 0 && left % 3 == 0) r.push_back(fs.ThousandSeparator);
  };
  int int_seen = 0, dec_seen = 0;
  bool after_point = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    switch (c) {
      case '"': case '\'': {
        const size_t end = p.find(c, i + 1);
        // An unclosed quote reaches to the end of the pattern, as it does in AnalysePattern.
        const size_t stop = end == std::string_view::npos ? p.size() : end;
        r.append(p.substr(i + 1, stop - i - 1));
        i = stop;
        break;
      }
      case '0': case '#':
        if (!after_point) {
          // Whole digits beyond the number of placeholders go out in front of the first one: 1234
          // with "0" writes 1, 2 and 3 here, and the placeholder itself writes the 4.
          if (int_seen == 0)
            for (int k = 0; k < nd - info.int_placeholders; ++k) emit_int_digit(k);
          const int idx = nd - info.int_placeholders + int_seen;
          // A negative index means the number is shorter than the pattern; the '#' then writes
          // nothing, as the first one does for 5 with "##".
          if (idx >= 0) emit_int_digit(idx);
          ++int_seen;
        } else {
          if (dec_seen < decimals) r.push_back(DigitAt(d, d.exp + dec_seen));
          ++dec_seen;
        }
        break;
      case '.':
        if (!after_point) {
          after_point = true;
          // A pattern such as ".00" has no placeholder for whole digits, so they are written when
          // the point is reached.
          if (int_seen == 0 && info.int_placeholders == 0)
            for (int k = 0; k < nd; ++k) emit_int_digit(k);
          // No separator is written unless decimals follow: 3 with "0.##" is just "3".
          if (decimals > 0) r.push_back(fs.DecimalSeparator);
        }
        break;
      case ',': break;
      case 'E': case 'e':
        if (i + 1 < p.size() && (p[i + 1] == '+' || p[i + 1] == '-')) {
          const bool plus = p[i + 1] == '+';
          i += 2;
          int zeros = 0;
          while (i < p.size() && p[i] == '0') {
            ++zeros;
            ++i;
          }
          --i;
          r.push_back(c);
          // The number of zeros after the sign is the minimum width of the exponent, at most four.
          r += ExponentText(n.exponent, std::min(zeros, 4), plus);
        } else {
          r.push_back(c);
        }
        break;
      default: r.push_back(c); break;
    }
  }
  return r;
}

AnsiString FormatPattern(std::string_view format, const Decimal& value,
                         const TFormatSettings& fs) {
  if (value.nan || value.inf) return SpecialText(value);
  const std::vector<std::string_view> sections = SplitSections(format);
  std::string_view section = sections[0];
  bool with_minus = value.negative;
  // A section for negative values brings its own sign or brackets, so no minus is added: -5 with
  // "0;(0)" gives "(5)".
  if (value.negative && sections.size() > 1 && !sections[1].empty()) {
    section = sections[1];
    with_minus = false;
  }
  PatternInfo info = AnalysePattern(section);
  PreparedNumber n = PrepareNumber(value, info);
  // Decided after rounding with the chosen section: -0.3 with "0;(0);zero" rounds to nothing under
  // "(0)" and then takes "zero". Without a third section the first one is used, again without a
  // minus.
  if (n.d.IsZero()) {
    with_minus = false;
    if (sections.size() > 2 && !sections[2].empty()) {
      section = sections[2];
      info = AnalysePattern(section);
      n = PrepareNumber(Decimal{}, info);
    } else if (section != sections[0]) {
      section = sections[0];
      info = AnalysePattern(section);
      n = PrepareNumber(Decimal{}, info);
    }
  }
  // Eighteen digits are what ToDecimal delivers, so a longer whole number leaves the pattern aside
  // for the general format.
  if (!info.scientific && n.d.exp > 18) return FormatGeneral(value, 15, 0, fs);
  return ApplyPattern(section, info, n, with_minus, fs);
}

// ---- Parsing --------------------------------------------------------------------------------

// The framework's text-to-number syntax: blanks, sign, digits with one decimal separator,
// an exponent, blanks. Returns the exact decimal.
bool ParseDecimal(std::string_view s, const TFormatSettings& fs, Decimal& out) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  Decimal d;
  if (i < n && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  bool any_digit = false, seen_point = false;
  int int_digits = 0;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      d.digits.push_back(c);
      // Leading zeros are counted as well, and Normalize sets that right: "007.5" with a point as
      // separator has digits "0075" and three whole digits, and becomes "75" with exp 1.
      if (!seen_point) ++int_digits;
    } else if (c == fs.DecimalSeparator && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  // One digit on either side of the separator is enough, while a lone sign or separator is
  // refused.
  if (!any_digit) return false;
  int exp10 = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) exp_neg = s[i++] == '-';
    if (i >= n || s[i] < '0' || s[i] > '9') return false;
    // Goes on consuming digits but stops adding them once exp10 reaches 100000, so a very long
    // exponent cannot overflow the int.
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i)
      if (exp10 < 100000) exp10 = exp10 * 10 + (s[i] - '0');
    if (exp_neg) exp10 = -exp10;
  }
  while (i < n && s[i] == ' ') ++i;
  // Anything left over, a thousand separator for instance, makes the text invalid, and out stays
  // as it was.
  if (i != n) return false;
  d.exp = int_digits + exp10;
  Normalize(d);
  if (d.digits.empty()) d.negative = false;
  out = d;
  return true;
}

template <class T>
bool DecimalToFloat(const Decimal& d, T& v) {
  if (d.IsZero()) {
    v = 0;
    return true;
  }
  // The text always has a point, whatever the settings say, because from_chars does not look at
  // the locale. Handing over the complete digits leaves a single rounding, into the target type T.
  std::string text = "0." + d.digits + "e" + std::to_string(d.exp);
  T r = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), r);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow gives zero; overflow is an error.
    if (d.exp < 0) {
      v = 0;
      return true;
    }
    return false;
  }
  if (res.ec != std::errc() || std::isinf(r)) return false;
  v = d.negative ? -r : r;
  return true;
}

bool DecimalToCurrency(const Decimal& d, Currency& c) {
  if (d.IsZero()) {
    c = Currency();
    return true;
  }
  // Bounds keep to 20 digits, which the 128-bit raw value holds with ease; the exact range is
  // tested at the end.
  if (d.exp > 16) return false;
  // raw = 0.digits * 10^(exp + 4), rounded half to even.
  const int len = int(d.digits.size());
  const int keep = d.exp + 4;  // digits that land before the raw value's point
  __int128 raw = 0;
  for (int i = 0; i < std::min(keep, len); ++i) raw = raw * 10 + (d.digits[size_t(i)] - '0');
  // Fills up to four decimals: 12.5 is "125" with exp 2, so keep is 6 and raw goes from 125 to
  // 125000.
  for (int i = len; i < keep; ++i) raw *= 10;
  if (keep >= 0 && keep < len) {
    const char f = d.digits[size_t(keep)];
    const bool more = keep + 1 < len;  // digits are normalized: anything after is non-zero
    // 0.00015 has raw 1 and a lone 5 after it; 1 is odd, so it becomes 2, which is 0.0002. 0.00005
    // has raw 0, which is even, and stays zero.
    if (f > '5' || (f == '5' && (more || (raw % 2) != 0))) ++raw;
  }
  if (d.negative) raw = -raw;
  // Tested after the sign is applied, because the negative range is one larger.
  if (raw > std::numeric_limits<int64_t>::max() || raw < std::numeric_limits<int64_t>::min())
    return false;
  c = Currency::FromRaw(int64_t(raw));
  return true;
}

[[noreturn]] void RaiseInvalidFloat(std::string_view s) {
  throw EConvertError("'" + AnsiString(s) + "' is not a valid floating point value");
}

// The eighteen correctly rounded significant digits of a positive finite magnitude, as
// ToDecimal finds them, into Digits (room for 24); Exp is where the point stands (the
// magnitude is 0.d1d2... * 10^Exp). Returns how many digits were written.
int CorrectlyRoundedDigits(double magnitude, char* digits, int& exp) {
  // Differs from ToDecimal in that trailing zeros stay and no terminating zero is written: 1.5
  // gives a 1, a 5 and sixteen zeros, with exp 1.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
  int n = 0;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  ++p;  // 'e'
  const bool exp_negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int exp10 = 0;
  for (; p < res.ptr; ++p) exp10 = exp10 * 10 + (*p - '0');
  exp = (exp_negative ? -exp10 : exp10) + 1;
  return n;
}

// The general format of fifteen significant digits of a double, as FormatGeneral writes it
// from ToDecimal, without the decimal string: the fifteen digits are found in a buffer.
//
// A value with a short decimal (a price, a rate) is found from that decimal: when m / 10^k
// gives the value back for a whole m below 10^15 (m and 10^k are exact, so the division is
// the correctly rounded decimal), m·10^-k lies within half a unit in the last place of the
// value, which for a normal double is under 0.12 of a unit in the fifteenth digit, and the
// eighteen correctly rounded digits lie within 0.005 of it: rounding those to fifteen gives
// m's digits. Any other value takes the eighteen digits and rounds them half up to fifteen,
// as RoundToDigits does.
AnsiString GeneralText15(double v, char decimal_separator) {
  // Ends at 1e22 because that is the highest power of ten a double holds exactly, and the argument
  // above needs exact powers.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double magnitude = std::fabs(v);
  char digits[24];
  int n = 0;
  int exp = 0;  // value = 0.d1d2... * 10^exp
  // Zero and subnormal values skip the short way, as the half-unit bound above holds for normal
  // doubles.
  if (std::isnormal(magnitude)) {
    for (int k = 0; k <= 22; ++k) {
      // For 12.5, k = 0 gives m = 13, which does not give the value back; k = 1 gives 125, and 125
      // / 10 does. The digits are then "125" and exp is 3 - 1 = 2.
      const double m = std::round(magnitude * kPow10[k]);
      // Larger powers only make m larger, so there is no point in going on.
      if (m >= 1e15) break;
      if (m >= 1 && m / kPow10[k] == magnitude) {
        auto whole = static_cast<uint64_t>(m);
        char rev[20];
        int r = 0;
        while (whole != 0) {
          rev[r++] = char('0' + whole % 10);
          whole /= 10;
        }
        exp = r - k;
        while (r > 0) digits[n++] = rev[--r];
        break;
      }
    }
  }
  if (n == 0) {
    n = CorrectlyRoundedDigits(magnitude, digits, exp);
    if (n > 15) {
      const bool up = digits[15] >= '5';
      n = 15;
      if (up) {
        int i = n - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) {
          ++digits[i];
        } else {
          // Fifteen nines rounded up become a single 1 one place higher; the zeros behind it need
          // not be kept.
          digits[0] = '1';
          n = 1;
          ++exp;
        }
      }
    }
  }
  while (n > 0 && digits[n - 1] == '0') --n;
  if (n == 0) return "0";

  char text[48];
  size_t len = 0;
  if (v < 0) text[len++] = '-';
  // The limits and the layout must match FormatGeneral with precision 15 and digits 0: no plus
  // sign and no padding in the exponent.
  if (exp > 15 || exp < -3) {
    text[len++] = digits[0];
    if (n > 1) {
      text[len++] = decimal_separator;
      for (int i = 1; i < n; ++i) text[len++] = digits[i];
    }
    text[len++] = 'E';
    int shown = exp - 1;
    if (shown < 0) {
      text[len++] = '-';
      shown = -shown;
    }
    char rev[8];
    int r = 0;
    do {
      rev[r++] = char('0' + shown % 10);
      shown /= 10;
    } while (shown != 0);
    while (r > 0) text[len++] = rev[--r];
  } else if (exp <= 0) {
    text[len++] = '0';
    text[len++] = decimal_separator;
    // exp at or below zero means that many zeros between the point and the first digit: 0.05 has
    // exp -1 and gets one.
    for (int i = exp; i < 0; ++i) text[len++] = '0';
    for (int i = 0; i < n; ++i) text[len++] = digits[i];
  } else {
    for (int i = 0; i < exp; ++i) text[len++] = i < n ? digits[i] : '0';
    if (n > exp) {
      text[len++] = decimal_separator;
      for (int i = exp; i < n; ++i) text[len++] = digits[i];
    }
  }
  return AnsiString(text, len);
}

}  // namespace

// =============================================================================================
// Floating point and currency conversions

AnsiString FloatToStr(long double v) { return FloatToStr(v, FormatSettings()); }
// Three routes lead to the same format of fifteen digits, from quickest to most general. NaN fails
// the comparisons and infinity the finite test, so both end in FormatGeneral, which writes their
// names.
AnsiString FloatToStr(long double v, const TFormatSettings& fs) {
  // A whole number of at most fifteen digits is written as its digits (the general format
  // of fifteen significant digits takes an exponent only from sixteen on): the common
  // value, a price or a count, without the decimal expansion. Minus zero is "0" either way.
  if (v > -1e15L && v < 1e15L && std::trunc(v) == v) return IntToStr(static_cast<int64_t>(v));
  // A number with a fraction that a double holds (every float field's) is written from its
  // digits in a buffer; a long double beyond a double's precision takes the decimal string.
  const auto narrow = static_cast<double>(v);
  if (std::isfinite(narrow) && narrow != 0 && static_cast<long double>(narrow) == v)
    return GeneralText15(narrow, fs.DecimalSeparator);
  return FormatGeneral(ToDecimal(v), 15, 0, fs);
}

AnsiString FloatToStrF(long double v, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(v, format, precision, digits, FormatSettings());
}
AnsiString FloatToStrF(long double v, TFloatFormat format, int precision, int digits,
                       const TFormatSettings& fs) {
  // ToDecimal supplies eighteen digits, so a higher precision would have nothing to show.
  precision = std::clamp(precision, 1, 18);
  return FormatDecimal(ToDecimal(v), format, precision, digits, fs);
}

AnsiString FormatFloat(std::string_view format, long double v) {
  return FormatFloat(format, v, FormatSettings());
}
AnsiString FormatFloat(std::string_view format, long double v, const TFormatSettings& fs) {
  if (format.empty()) return FormatGeneral(ToDecimal(v), 15, 0, fs);
  return FormatPattern(format, ToDecimal(v), fs);
}

// The pattern rounds the eighteen correctly rounded digits that ToDecimal gives, half up at
// the last decimal place (RoundToDigits): the key is those digits up to that place, plus one
// when the next is five or more, signed unless it is zero (the pattern writes no minus for a
// value that rounds to zero). A value of at most 18 - decimals whole digits keeps at most
// eighteen after rounding, within the pattern's own bound and an int64_t.
bool FixedDecimalsKey(double v, int decimals, int64_t& key) {
  if (!std::isfinite(v) || decimals < 0 || decimals > 6) return false;
  if (v == 0) {
    key = 0;
    return true;
  }
  char digits[24];
  int exp = 0;  // value = 0.d1d2... * 10^exp
  const int n = CorrectlyRoundedDigits(std::fabs(v), digits, exp);
  // Refuses values whose key would need more than eighteen digits: with 2 decimals at most 16
  // whole digits pass. key is left unset then.
  if (exp > 18 - decimals) return false;
  const int keep = exp + decimals;
  uint64_t k = 0;
  for (int i = 0; i < keep; ++i) k = k * 10 + uint64_t(i < n ? digits[i] - '0' : 0);
  // 2.5 with no decimals has keep 1 and a following 5, so the key is 3, and -2.5 gives -3. With
  // keep 0 the first digit alone decides: 0.06 to one decimal gives 1.
  if (keep >= 0 && keep < n && digits[keep] >= '5') ++k;
  key = v < 0 ? -static_cast<int64_t>(k) : static_cast<int64_t>(k);
  return true;
}

bool TryStrToFloat(std::string_view s, long double& v, const TFormatSettings& fs) {
  Decimal d;
  // v is written only when both steps succeed: the text must parse, and the value must fit the
  // type.
  return ParseDecimal(s, fs, d) && DecimalToFloat(d, v);
}
bool TryStrToFloat(std::string_view s, long double& v) {
  return TryStrToFloat(s, v, FormatSettings());
}
bool TryStrToFloat(std::string_view s, double& v, const TFormatSettings& fs) {
  // Straight to double: no double rounding through long double.
  Decimal d;
  return ParseDecimal(s, fs, d) && DecimalToFloat(d, v);
}
bool TryStrToFloat(std::string_view s, double& v) { return TryStrToFloat(s, v, FormatSettings()); }

long double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }
long double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  long double v;
  if (!TryStrToFloat(s, v, fs)) RaiseInvalidFloat(s);
  return v;
}
long double StrToFloatDef(std::string_view s, long double def) {
  return StrToFloatDef(s, def, FormatSettings());
}
long double StrToFloatDef(std::string_view s, long double def, const TFormatSettings& fs) {
  long double v;
  return TryStrToFloat(s, v, fs) ? v : def;
}

AnsiString CurrToStr(Currency v) { return CurrToStr(v, FormatSettings()); }
AnsiString CurrToStr(Currency v, const TFormatSettings& fs) {
  // Nineteen digits hold any 64-bit raw value, so a currency is written without rounding.
  return FormatGeneral(CurrencyDecimal(v), 19, 0, fs);
}
AnsiString CurrToStrF(Currency v, TFloatFormat format, int digits) {
  return CurrToStrF(v, format, digits, FormatSettings());
}
AnsiString CurrToStrF(Currency v, TFloatFormat format, int digits, const TFormatSettings& fs) {
  if (format == ffGeneral || format == ffExponent) {
    // The framework gives general and exponent formats of a currency all its digits.
    return FormatDecimal(CurrencyDecimal(v), format, format == ffGeneral ? 19 : 18,
                         format == ffGeneral ? 0 : 3, fs);
  }
  // A currency has at most fifteen whole digits, so with precision 19 FormatFixed does not fall
  // back to the general format.
  return FormatFixed(CurrencyDecimal(v), format, 19, digits, fs);
}
AnsiString FormatCurr(std::string_view format, Currency v) {
  return FormatCurr(format, v, FormatSettings());
}
AnsiString FormatCurr(std::string_view format, Currency v, const TFormatSettings& fs) {
  if (format.empty()) return CurrToStr(v, fs);
  return FormatPattern(format, CurrencyDecimal(v), fs);
}

bool TryStrToCurr(std::string_view s, Currency& v, const TFormatSettings& fs) {
  Decimal d;
  // Goes from the decimal digits straight to the scaled integer, so no binary fraction comes
  // between.
  return ParseDecimal(s, fs, d) && DecimalToCurrency(d, v);
}
bool TryStrToCurr(std::string_view s, Currency& v) { return TryStrToCurr(s, v, FormatSettings()); }
Currency StrToCurr(std::string_view s) { return StrToCurr(s, FormatSettings()); }
Currency StrToCurr(std::string_view s, const TFormatSettings& fs) {
  Currency v;
  if (!TryStrToCurr(s, v, fs)) RaiseInvalidFloat(s);
  return v;
}
Currency StrToCurrDef(std::string_view s, Currency def) {
  return StrToCurrDef(s, def, FormatSettings());
}
Currency StrToCurrDef(std::string_view s, Currency def, const TFormatSettings& fs) {
  Currency v;
  return TryStrToCurr(s, v, fs) ? v : def;
}

// =============================================================================================
// Booleans

AnsiString BoolToStr(bool b, bool use_bool_strs) {
  // Either pair of texts can be read back by TryStrToBool.
  if (use_bool_strs) return b ? "True" : "False";
  return b ? "-1" : "0";
}

bool TryStrToBool(std::string_view s, bool& v) {
  if (SameText(s, "True")) {
    v = true;
    return true;
  }
  if (SameText(s, "False")) {
    v = false;
    return true;
  }
  long double f;
  Decimal d;
  // Any other text counts as a number, true unless it is zero. The decimal separator is the one in
  // the shared settings.
  if (ParseDecimal(s, FormatSettings(), d) && DecimalToFloat(d, f)) {
    v = f != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view s) {
  bool v;
  if (!TryStrToBool(s, v))
    throw EConvertError("'" + AnsiString(s) + "' is not a valid boolean value");
  return v;
}

bool StrToBoolDef(std::string_view s, bool def) {
  bool v;
  return TryStrToBool(s, v) ? v : def;
}

// =============================================================================================
// Format

namespace {

[[noreturn]] void RaiseBadFormat(std::string_view fmt) {
  throw EConvertError("Format '" + AnsiString(fmt) + "' invalid or incompatible with argument");
}

[[noreturn]] void RaiseMissingArgument(std::string_view fmt) {
  throw EConvertError("No argument for format '" + AnsiString(fmt) + "'");
}

}  // namespace

AnsiString Format(std::string_view fmt, std::initializer_list<TVarRec> args) {
  return Format(fmt, args, FormatSettings());
}

AnsiString Format(std::string_view fmt, std::initializer_list<TVarRec> args,
                  const TFormatSettings& fs) {
  const TVarRec* const argv = args.begin();
  const size_t argc = args.size();
  // The argument the next specifier takes. It moves on with each one taken, and an explicit index
  // sets it anew.
  size_t next_arg = 0;
  AnsiString out;
  size_t i = 0;
  const size_t n = fmt.size();

  auto take_arg = [&]() -> const TVarRec& {
    if (next_arg >= argc) RaiseMissingArgument(fmt);
    return argv[next_arg++];
  };
  // A number or '*' (taken from the arguments); -1 when neither is there.
  auto read_number = [&]() -> int {
    if (i < n && fmt[i] == '*') {
      ++i;
      const TVarRec& a = take_arg();
      if (a.kind != TVarRec::vtInteger) RaiseBadFormat(fmt);
      return int(a.i);
    }
    if (i >= n || fmt[i] < '0' || fmt[i] > '9') return -1;
    int v = 0;
    while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
      // Checked before multiplying: 100000000 may still grow to 1000000009, which fits an int, but
      // not beyond that.
      if (v > 100000000) RaiseBadFormat(fmt);
      v = v * 10 + (fmt[i++] - '0');
    }
    return v;
  };

  while (i < n) {
    const char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= n) RaiseBadFormat(fmt);
    if (fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // The number may be an argument index or a width, and only a following colon tells. "%5d" has
    // width 5, while "%1:5d" selects argument 1 and then reads width 5.
    int first = read_number();
    if (i < n && fmt[i] == ':') {
      ++i;
      if (first < 0) first = 0;
      // Later specifiers carry on from here: "%1:s %s" uses arguments 1 and 2.
      next_arg = size_t(first);
      first = -1;
    }
    bool left = false;
    int width = first;
    if (width < 0) {
      if (i < n && fmt[i] == '-') {
        left = true;
        ++i;
      }
      width = read_number();
    }
    int prec = -1;
    if (i < n && fmt[i] == '.') {
      ++i;
      prec = read_number();
      if (prec < 0) prec = 0;
    }
    if (i >= n) RaiseBadFormat(fmt);
    // Setting this bit lowers an ASCII letter, so "%D" works like "%d". The case of the letter
    // does not affect the output; hexadecimal digits are upper case either way.
    const char type = char(fmt[i++] | 0x20);
    // Taken after width and precision, because a '*' in either uses up an argument before the
    // value.
    const TVarRec& a = take_arg();

    AnsiString text;
    switch (type) {
      case 'd': case 'u': case 'x': {
        bool neg = false;
        uint64_t mag = 0;
        if (a.kind == TVarRec::vtInteger) {
          const int32_t v = int32_t(a.i);
          if (type == 'd') {
            neg = v < 0;
            mag = neg ? uint64_t(-int64_t(v)) : uint64_t(v);
          } else {
            // Keeps to 32 bits, so -1 shows as FFFFFFFF under 'x' rather than as sixteen digits.
            mag = uint32_t(v);
          }
        } else if (a.kind == TVarRec::vtInt64) {
          if (type == 'd') {
            neg = a.i < 0;
            mag = neg ? uint64_t(0) - uint64_t(a.i) : uint64_t(a.i);
          } else {
            mag = uint64_t(a.i);
          }
        } else if (a.kind == TVarRec::vtUInt64) {
          mag = a.u;
        } else {
          RaiseBadFormat(fmt);
        }
        AnsiString digits = type == 'x' ? HexDigits(mag, 0) : std::to_string(mag);
        // The precision is a minimum number of digits, and the sign is added afterwards: "%.3d"
        // with -5 gives "-005".
        if (prec > int(digits.size())) digits.insert(0, size_t(prec) - digits.size(), '0');
        text = neg ? "-" + digits : digits;
        break;
      }
      case 'e': case 'f': case 'g': case 'n': case 'm': {
        Decimal d;
        // Integers are not converted: passing one to a floating-point specifier raises the format
        // error.
        if (a.kind == TVarRec::vtExtended)
          d = ToDecimal(a.f);
        else if (a.kind == TVarRec::vtCurrency)
          d = CurrencyDecimal(Currency::FromRaw(a.i));
        else
          RaiseBadFormat(fmt);
        switch (type) {
          case 'e':
            // Without a precision fifteen digits are used, and the exponent has at least three.
            text = FormatExponent(d, std::clamp(prec < 0 ? 15 : prec, 1, 18), 3, fs);
            break;
          case 'g':
            text = FormatGeneral(d, std::clamp(prec < 0 ? 15 : prec, 1, 18), 3, fs);
            break;
          case 'f':
            text = FormatFixed(d, ffFixed, 18, prec < 0 ? 2 : prec, fs);
            break;
          case 'n':
            text = FormatFixed(d, ffNumber, 18, prec < 0 ? 2 : prec, fs);
            break;
          default:
            text = FormatFixed(d, ffCurrency, 18, prec < 0 ? fs.CurrencyDecimals : prec, fs);
            break;
        }
        break;
      }
      case 's':
        if (a.kind == TVarRec::vtString)
          text = AnsiString(a.s);
        else if (a.kind == TVarRec::vtChar)
          text = AnsiString(1, char(a.i));
        else
          RaiseBadFormat(fmt);
        // For text the precision is a maximum length in bytes.
        if (prec >= 0 && size_t(prec) < text.size()) text.resize(size_t(prec));
        break;
      case 'p':
        if (a.kind != TVarRec::vtPointer) RaiseBadFormat(fmt);
        text = HexDigits(reinterpret_cast<uintptr_t>(a.p), int(sizeof(void*) * 2));
        break;
      default:
        RaiseBadFormat(fmt);
    }
    // A width widens and does not cut. Text stands on the right unless a '-' was given.
    if (width > int(text.size())) {
      const size_t pad = size_t(width) - text.size();
      if (left)
        text.append(pad, ' ');
      else
        text.insert(0, pad, ' ');
    }
    out += text;
  }
  return out;
}

// =============================================================================================
// File names and files

namespace {

inline bool IsPathDelim(char c) { return c == '/' || c == '\\'; }
// The colon counts too, so the name in "C:file.txt" is "file.txt".
inline bool IsNameDelim(char c) { return IsPathDelim(c) || c == ':'; }

// Gives the index just behind the last delimiter, or 0 without one. ExtractFilePath and
// ExtractFileName split there, so their results joined give back the input.
size_t AfterLastNameDelim(std::string_view s) {
  for (size_t i = s.size(); i > 0; --i)
    if (IsNameDelim(s[i - 1])) return i;
  return 0;
}

std::string Sys(std::string_view name) { return SysFileName(AnsiString(name)); }

}  // namespace

AnsiString IncludeTrailingPathDelimiter(std::string_view s) {
  AnsiString r(s);
  // An empty name gets the delimiter as well, and so becomes the root.
  if (r.empty() || !IsPathDelim(r.back())) r.push_back(PathDelim);
  return r;
}

AnsiString ExcludeTrailingPathDelimiter(std::string_view s) {
  AnsiString r(s);
  // Removes a single delimiter: "a//" becomes "a/", and "/" becomes empty.
  if (!r.empty() && IsPathDelim(r.back())) r.pop_back();
  return r;
}

AnsiString IncludeTrailingBackslash(std::string_view s) { return IncludeTrailingPathDelimiter(s); }
AnsiString ExcludeTrailingBackslash(std::string_view s) { return ExcludeTrailingPathDelimiter(s); }

AnsiString ExtractFileName(std::string_view s) { return AnsiString(s.substr(AfterLastNameDelim(s))); }

AnsiString ExtractFilePath(std::string_view s) { return AnsiString(s.substr(0, AfterLastNameDelim(s))); }

AnsiString ExtractFileDir(std::string_view s) {
  size_t i = AfterLastNameDelim(s);  // length of the path with its delimiter
  // Drops the closing delimiter unless it belongs to a root: "/a/b" gives "/a", while "/x" keeps
  // "/" and "C:\x" keeps "C:\".
  if (i > 1 && IsPathDelim(s[i - 1]) && !IsNameDelim(s[i - 2])) --i;
  return AnsiString(s.substr(0, i));
}

AnsiString ExtractFileExt(std::string_view s) {
  const size_t start = AfterLastNameDelim(s);
  const size_t dot = s.rfind('.');
  // A dot in a directory name does not count: for "/a.b/c" the dot is at 2 and the name starts at
  // 5. The result includes the dot.
  if (dot == std::string_view::npos || dot < start) return {};
  return AnsiString(s.substr(dot));
}

AnsiString ChangeFileExt(std::string_view s, std::string_view ext) {
  const size_t start = AfterLastNameDelim(s);
  size_t dot = s.rfind('.');
  // A name without an extension gets ext appended. ext is used as given, so it has to bring its
  // own dot, and an empty one removes the extension.
  if (dot == std::string_view::npos || dot < start) dot = s.size();
  return AnsiString(s.substr(0, dot)) + AnsiString(ext);
}

bool FileExists(std::string_view name) {
  struct stat st;
  // Anything other than a directory counts as a file here. stat follows symbolic links, so a link
  // is judged by its target.
  return !name.empty() && ::stat(Sys(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view name) {
  struct stat st;
  return !name.empty() && ::stat(Sys(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(std::string_view dir) {
  const AnsiString d = ExcludeTrailingPathDelimiter(dir);
  if (d.empty()) {
    if (!dir.empty()) return true;  // the root
    throw EInOutError("Unable to create directory");
  }
  if (DirectoryExists(d)) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(Sys(d)), ec);
  // The answer comes from looking again rather than from ec, so a directory that someone else made
  // in the meantime counts as success.
  return DirectoryExists(d);
}

bool DeleteFile(std::string_view name) {
  // Refuses a symbolic link to a directory too, since DirectoryExists looks at the link's target.
  if (DirectoryExists(name)) return false;
  return ::unlink(Sys(name).c_str()) == 0;
}

bool RenameFile(std::string_view old_name, std::string_view new_name) {
  // As on Windows, renaming onto an existing file fails.
  struct stat st;
  // lstat looks at the link itself, so even a link with no target blocks the new name.
  if (::lstat(Sys(new_name).c_str(), &st) == 0) return false;
  return ::rename(Sys(old_name).c_str(), Sys(new_name).c_str()) == 0;
}

AnsiString GetCurrentDir() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? AnsiString() : Utf8ToAnsi(p.string());
}

AnsiString ExpandFileName(std::string_view name) {
  AnsiString full(name);
  for (char& c : full)
    if (c == '\\') c = '/';
  // A relative name is completed from the current directory. From there on this works on the text
  // alone: the file need not exist, and links are not resolved.
  if (full.empty() || full[0] != '/') full = IncludeTrailingPathDelimiter(GetCurrentDir()) + full;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(start, end - start);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  AnsiString r;
  for (const std::string& p : parts) r += "/" + p;
  if (r.empty()) r = "/";
  // A closing delimiter in the input is kept: "/a/./b/../c/" becomes "/a/c/".
  if (full.size() > 1 && full.back() == '/' && r != "/") r.push_back('/');
  return r;
}

}  // namespace pelvar
