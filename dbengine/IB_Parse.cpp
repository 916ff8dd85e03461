// SQL text scanning and quoting: the character scanner, quote-aware searches, identifier
// quoting by dialect, the reserved-word table and small text routines.
#include "dbengine/IB_Parse.h"

#include <algorithm>
#include <atomic>

#include "dbengine/ib_parse_internal.h"
#include "platform/classes.h"
#include "platform/sysutils.h"

namespace pelvar {

using namespace ib_parse_detail;

// ---------------------------------------------------------------------------------------
// Scanner

int32_t ScanSQLChar(const AnsiString& text, int32_t pos, TIB_ScanState& st) {
  // Returns how many characters a state-changing token at this 1-based position takes up, or 0
  // when the character leaves the state alone. On 0 the caller has to step forward itself. The
  // state carries over between calls, so a text must be scanned from left to right with the same
  // state object.
  if (pos < 1) return 0;
  const int32_t len = Len(text);
  const char c = CharAt(text, pos);
  const char n = CharAt(text, pos + 1);
  auto is_eol = [](char x) { return x == '\r' || x == '\n'; };

  if (st.InLineComment) {
    if (!is_eol(c)) return 0;
    st.InLineComment = false;
    st.InBlockComment = false;
    // Two line-end characters in a row are taken together, so CR LF inside the text gives 2 and a
    // lone LF followed by other text gives 1.
    int32_t step = is_eol(n) ? 2 : 1;
    if (pos > len) --step;
    if (pos + 1 > len) --step;
    return std::max(step, 0);
  }
  if (st.InBlockComment) {
    if (c == '*' && n == '/') {
      st.InBlockComment = false;
      return 2;
    }
    return 0;
  }
  // A doubled quote needs no special case. In 'it''s' the second quote closes the literal and the
  // third opens it again on the next call, so the state is right after the pair.
  if (st.InSingleQuotes) {
    if (c == '\'') {
      st.InSingleQuotes = false;
      return 1;
    }
    return 0;
  }
  if (st.InDoubleQuotes) {
    if (c == '"') {
      st.InDoubleQuotes = false;
      return 1;
    }
    return 0;
  }
  switch (c) {
    case '-':
      if (n == '-') {
        st.InLineComment = true;
        // Both flags go up here, while // sets only InLineComment. Code that reads the state can
        // thus see InBlockComment set during a -- comment, and the line-end branch clears the two
        // together.
        st.InBlockComment = true;
        return 2;
      }
      return 0;
    case '"':
      st.InDoubleQuotes = true;
      return 1;
    case '\'':
      st.InSingleQuotes = true;
      return 1;
    case '(':
      // The untracked value switches counting off for this kind of bracket. The character then
      // gives 0 like ordinary text, and the field keeps its special value. Parentheses and square
      // brackets are switched separately.
      if (st.ParenDepth == kScanDepthUntracked) return 0;
      ++st.ParenDepth;
      return 1;
    case ')':
      if (st.ParenDepth == kScanDepthUntracked) return 0;
      --st.ParenDepth;
      return 1;
    case '/':
      if (n == '/') {
        st.InLineComment = true;
        return 2;
      }
      if (n == '*') {
        st.InBlockComment = true;
        return 2;
      }
      return 0;
    case '[':
      if (st.BracketDepth == kScanDepthUntracked) return 0;
      ++st.BracketDepth;
      return 1;
    case ']':
      if (st.BracketDepth == kScanDepthUntracked) return 0;
      --st.BracketDepth;
      return 1;
    default:
      return 0;
  }
}

bool IsWordBreak(char c, bool include_comment_starts) {
  return WordBreakChar(c, include_comment_starts);
}

bool IsTokenDelimiter(char c) {
  // The unsigned cast keeps bytes from 128 up out of the test below. Where char is signed they
  // would be negative and count as delimiters. The limit of 33 takes in control characters, the
  // blank and the exclamation mark.
  const auto u = static_cast<unsigned char>(c);
  if (u <= 33) return true;
  switch (c) {
    case '(': case ')': case '*': case ',': case '/':
    case ':': case ';': case '<': case '=': case '>': case '?':
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------
// Searches

int32_t CharPosOutsideQuotes(char c, const AnsiString& text, int32_t start) {
  const int32_t len = Len(text);
  // Only double quotes are followed; an apostrophe is an ordinary character here. The search
  // assumes that start lies outside a quoted part, because a start inside one would swap inside
  // and outside for the rest of the text.
  bool inside = false;
  for (int32_t i = std::max(start, 1); i <= len; ++i) {
    const char x = CharAt(text, i);
    // The flag flips before the comparison, so a search for the double quote itself passes the
    // opening one and returns the closing one. For a comma in a"b,c",d the result is 7, not 4.
    if (x == '"') inside = !inside;
    if (!inside && x == c) return i;
  }
  return 0;
}

int32_t StrPosOutsideQuotes(const AnsiString& sub, const AnsiString& text, int32_t start) {
  if (sub.empty()) return 0;
  if (sub.size() == 1) return CharPosOutsideQuotes(sub[0], text, start);
  // Last position where sub still fits. It is zero or negative when sub is longer than text, and
  // the loop then does not run.
  const int32_t last = Len(text) - Len(sub) + 1;
  bool inside = false;
  for (int32_t i = std::max(start, 1); i <= last; ++i) {
    if (CharAt(text, i) == '"') inside = !inside;
    if (!inside && text.compare(static_cast<size_t>(i - 1), sub.size(), sub) == 0) return i;
  }
  return 0;
}

int32_t CharPosAtTopLevel(char c, const AnsiString& text, int32_t start) {
  const int32_t len = Len(text);
  // Each kind of quote is ignored inside the other, so an apostrophe within a double-quoted name
  // does not open a literal. In f(a,b),c a search for the comma skips position 4 at depth 1 and
  // returns 7.
  bool in_double = false, in_single = false;
  int32_t depth = 0;
  for (int32_t i = std::max(start, 1); i <= len; ++i) {
    const char x = CharAt(text, i);
    if (x == '"' && !in_single) {
      in_double = !in_double;
    } else if (x == '\'' && !in_double) {
      in_single = !in_single;
    }
    if (in_double || in_single) continue;
    // A quote that just closed is compared as well; a ( or ) after the comparison.
    if (x == c && depth <= 0) return i;
    if (x == '(') ++depth;
    else if (x == ')') --depth;
  }
  return 0;
}

int32_t LastCharPosOutsideQuotes(char c, const AnsiString& text, int32_t start,
                                 bool stop_at_delimiter) {
  const int32_t len = Len(text);
  // A start outside the text, zero included, means searching from the last character.
  if (start <= 0 || start > len) start = len;
  bool inside = false;
  for (int32_t i = start; i >= 1; --i) {
    const char x = CharAt(text, i);
    // Walking backwards, the closing quote is met first and turns the flag on, and the opening
    // quote turns it off. A search for the double quote therefore returns the opening one.
    if (x == '"') inside = !inside;
    if (inside) continue;
    // The match is tested before the delimiter, so c may itself be a delimiter. Looking for the
    // dot in "a.b c" from the end gives 0 with stop_at_delimiter, because the blank is reached
    // first, and 2 without it.
    if (x == c) return i;
    if (stop_at_delimiter && IsTokenDelimiter(x)) return 0;
  }
  return 0;
}

int32_t FindSQLText(const AnsiString& sub, const AnsiString& text, int32_t start, bool whole_word) {
  // Finds sub outside comments, quotes and parentheses, comparing case exactly. In SELECT (SELECT
  // X FROM T) FROM U a search for FROM skips the one at 18, which lies at depth 1, and returns 26.
  if (sub.empty()) return 0;
  const int32_t len = Len(text);
  const int32_t sublen = Len(sub);
  // No match can start after this position, so the scan may stop there even with a comment or
  // quote still open.
  const int32_t last = len - sublen + 1;
  bool in_line = false, in_block = false, in_double = false, in_single = false;
  int32_t depth = 0;
  auto is_eol = [](char x) { return x == '\r' || x == '\n'; };
  int32_t i = std::max(start, 1);
  while (i <= last) {
    const char c = CharAt(text, i);
    const char n = CharAt(text, i + 1);
    if (in_line) {
      if (is_eol(c)) {
        in_line = false;
        // Takes CR LF as one line end; the shared increment below then moves past the second
        // character.
        if (is_eol(n)) ++i;
      }
      ++i;
      continue;
    }
    if (in_block) {
      if (c == '*' && n == '/') {
        in_block = false;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    // Comment starts count only outside quotes, so '--' within a literal stays text. They are
    // handled before the comparison, which means a sub that begins with a comment start is not
    // found.
    if (!in_double && !in_single) {
      if (c == '/' && n == '*') {
        in_block = true;
        i += 2;
        continue;
      }
      if ((c == '/' && n == '/') || (c == '-' && n == '-')) {
        in_line = true;
        i += 2;
        continue;
      }
    }
    if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    }
    // The quote flags are already updated here, so an opening quote cannot start a match but a
    // closing one can. Parentheses are counted after the comparison, which lets a sub starting
    // with ( match at the top level.
    if (!in_double && !in_single && depth <= 0 &&
        text.compare(static_cast<size_t>(i - 1), sub.size(), sub) == 0) {
      // A single-character sub is returned without looking at its neighbours, even when whole_word
      // is set.
      if (sublen == 1 || !whole_word) return i;
      // The edges of the text count as word borders. A dot, a plus sign or a quote is no token
      // delimiter, so FROM in A.FROM is not a whole word. After a rejected match the scan goes on
      // one character further.
      const bool before_ok = i == 1 || IsTokenDelimiter(CharAt(text, i - 1));
      const bool after_ok = i + sublen > len || IsTokenDelimiter(CharAt(text, i + sublen));
      if (before_ok && after_ok) return i;
    }
    if (!in_double && !in_single) {
      if (c == '(') ++depth;
      else if (c == ')') --depth;
    }
    ++i;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Quoting

bool IsQuoted(const AnsiString& text, char quote) {
  // Blanks around the quotes do not count.
  size_t from = 0, to = text.size();
  while (from < to && IsBlank(text[from])) ++from;
  while (to > from && IsBlank(text[to - 1])) --to;
  // A lone quote character would otherwise be taken as both its own start and its own end.
  if (to - from < 2) return false;
  const char first = text[from], last = text[to - 1];
  // Any other value of quote, such as the blank passed by StripQuotes, accepts either kind as long
  // as both ends agree. Only the two ends are examined, not what stands between them.
  if (quote == '"' || quote == '\'') return first == quote && last == quote;
  return (first == '\'' && last == '\'') || (first == '"' && last == '"');
}

AnsiString DoubleChar(const AnsiString& text, char c) {
  AnsiString r;
  r.reserve(text.size() + 2);
  for (char x : text) {
    r += x;
    if (x == c) r += x;
  }
  return r;
}

AnsiString QuoteText(const AnsiString& text, char quote) {
  // Text that already carries the quotes comes back unchanged, including blanks around it, so
  // quoting twice does no harm. Otherwise inner quotes are doubled: it's becomes 'it''s'.
  if (IsQuoted(text, quote)) return text;
  return quote + DoubleChar(text, quote) + quote;
}

AnsiString StripQuotes(const AnsiString& text) {
  // The blank asks IsQuoted for either kind of quote. A true result also means that text has at
  // least two characters, which the front and back calls below need.
  if (!IsQuoted(text, ' ')) return text;
  const char q = text.front();
  // IsQuoted trims; the text itself may still carry blanks around its quotes.
  if ((q != '\'' && q != '"') || text.back() != q) {
    // Trim has to remove whatever IsQuoted treats as a blank; otherwise the recursion would come
    // back here with the same text.
    return StripQuotes(Trim(text));
  }
  const AnsiString inner = text.substr(1, text.size() - 2);
  AnsiString r;
  r.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    r += inner[i];
    // Skips the second quote of a doubled pair, undoing DoubleChar: 'it''s' gives it's. A single
    // quote of this kind inside the text is kept.
    if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
  }
  return r;
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Turns a name as a user types it into SQL text. Below dialect 3 it is only trimmed and
// upper-cased. From 3 on, my_table becomes MY_TABLE, a name with a blank inside is quoted with its
// case kept, and an already quoted name passes unchanged.
AnsiString IdentForDialect(uint16_t dialect, const AnsiString& name) {
  const AnsiString t = Trim(name);
  if (t.empty()) return dialect >= 3 ? AnsiString("\"\"") : AnsiString();
  if (dialect < 3) return AnsiUpperCase(t);
  if (IsQuoted(t, '"')) return t;
  bool regular = IsAsciiLetter(t[0]);
  for (size_t i = 1; regular && i < t.size(); ++i) {
    const char c = t[i];
    regular = IsAsciiLetter(c) || IsAsciiDigit(c) || c == '$' || c == '_';
  }
  // This must use t and not an upper-cased copy, since case counts inside double quotes.
  if (!regular) return '"' + DoubleChar(t, '"') + '"';
  const AnsiString up = UpperCase(t);
  // Quoting a reserved word depends on the switch set by SetReservedWordCheck. With it on, order
  // becomes "ORDER" in quotes; with it off, plain ORDER.
  if (IsReservedWord(up)) return '"' + up + '"';
  return up;
}

// Differs from IdentForDialect in taking the name exactly as stored, so lower case is a reason to
// quote rather than to fold: MyTable becomes "MyTable", while MYTABLE stays bare. Double quotes in
// the name are part of it and get doubled.
AnsiString StoredIdentForDialect(uint16_t dialect, const AnsiString& name) {
  const AnsiString t = Trim(name);
  if (t.empty()) return dialect >= 3 ? AnsiString("\"\"") : AnsiString();
  if (dialect < 3) return AnsiUpperCase(t);
  // Tests name and not the trimmed copy, so a leading or trailing blank also forces quoting and is
  // kept within the quotes.
  bool regular = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
  for (size_t i = 1; regular && i < name.size(); ++i) {
    const char c = name[i];
    regular = (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '$' || c == '_';
  }
  if (!regular) return '"' + DoubleChar(name, '"') + '"';
  if (IsReservedWord(name)) return '"' + name + '"';
  return name;
}

// ---------------------------------------------------------------------------------------
// Reserved words

namespace {

// Off at the start, so IsReservedWord answers false for every word until the check is switched on.
// The flag is shared by the whole process, and being atomic it can be set and read from different
// threads.
std::atomic<bool> g_reserved_word_check{false};

// Must stay sorted by byte value, because IsReservedWord searches it by halves. The underscore
// sorts after the capital letters, hence BASENAME before BASE_NAME. Entries must be upper case; a
// repeated one does not disturb the search.
const char* const kReservedWords[] = {
    "ACTION", "ACTIVE", "ADD", "ADMIN", "AFTER", "ALL", "ALTER", "AND", "ANY", "AS", "ASC",
    "ASCENDING", "AT", "AUTO", "AUTODDL", "AVG", "BASED", "BASENAME", "BASE_NAME", "BEFORE",
    "BEGIN", "BETWEEN", "BIGINT", "BIT_LENGTH", "BLOB", "BLOBEDIT", "BOOLEAN", "BOTH", "BREAK",
    "BUFFER", "BY", "CACHE", "CASCADE", "CASE", "CAST", "CHAR", "CHARACTER", "CHARACTER_LENGTH",
    "CHAR_LENGTH", "CHECK", "CHECK_POINT_LEN", "CHECK_POINT_LENGTH", "CLOSE", "COLLATE",
    "COLLATION", "COLUMN", "COMMIT", "COMMITTED", "COMPILETIME", "COMPUTED", "CONDITIONAL",
    "CONNECT", "CONSTRAINT", "CONTAINING", "CONTINUE", "COUNT", "CREATE", "CROSS", "CSTRING",
    "CURRENT", "CURRENT_CONNECTION", "CURRENT_ROLE", "CURRENT_TRANSACTION", "CURRENT_USER",
    "CURSOR", "DATABASE", "DATE", "DAY", "DEBUG", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    "DELETE", "DESC", "DESCENDING", "DESCRIBE", "DESCRIPTOR", "DISCONNECT", "DISPLAY",
    "DISTINCT", "DO", "DOMAIN", "DOUBLE", "DROP", "ECHO", "EDIT", "ELSE", "END", "ENTRY_POINT",
    "ESCAPE", "EVENT", "EXCEPTION", "EXECUTE", "EXISTS", "EXIT", "EXTERN", "EXTERNAL",
    "EXTRACT", "FALSE", "FETCH", "FILE", "FILTER", "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND",
    "FREE_IT", "FROM", "FULL", "FUNCTION", "GDSCODE", "GENERATOR", "GEN_ID", "GLOBAL", "GOTO",
    "GRANT", "GROUP", "GROUP_COMMIT_", "GROUP_COMMIT_WAIT", "HAVING", "HELP", "IF", "IMMEDIATE",
    "IN", "INACTIVE", "INDEX", "INDICATOR", "INIT", "INNER", "INPUT", "INPUT_TYPE", "INSERT",
    "INT", "INTEGER", "INTO", "IS", "ISOLATION", "ISQL", "JOIN", "KEY", "LC_MESSAGES",
    "LC_TYPE", "LEADING", "LEFT", "LENGTH", "LENGTH", "LEV", "LEVEL", "LIKE", "LOGFILE",
    "LOG_BUFFER_SIZE", "LOG_BUF_SIZE", "LONG", "LOWER", "MANUAL", "MAX", "MAXIMUM",
    "MAXIMUM_SEGMENT", "MAX_SEGMENT", "MENT", "MERGE", "MESSAGE", "MIN", "MINIMUM",
    "MODULE_NAME", "MONTH", "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NO", "NOAUTO", "NOT",
    "NULL", "NUMERIC", "NUM_LOG_BUFFERS", "NUM_LOG_BUFS", "OCTET_LENGTH", "OF", "ON", "ONLY",
    "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT", "OUTPUT_TYPE", "OVERFLOW", "PAGE",
    "PAGES", "PAGE_SIZE", "PARAMETER", "PASSWORD", "PERCENT", "PLAN", "POSITION", "POST_EVENT",
    "PRECISION", "PREPARE", "PRIMARY", "PRIVILEGES", "PROCEDURE", "PROTECTED", "PUBLIC", "QUIT",
    "RAW_PARTITIONS", "READ", "REAL", "RECORD_VERSION", "RECREATE", "REFERENCES", "RELEASE",
    "RESERV", "RESERVING", "RESTRICT", "RETAIN", "RETURN", "RETURNING_VALUES", "RETURNS",
    "REVOKE", "RIGHT", "ROLE", "ROLLBACK", "ROWS", "ROW_COUNT", "RUNTIME", "SAVEPOINT",
    "SCHEMA", "SEGMENT", "SELECT", "SET", "SHADOW", "SHARED", "SHELL", "SHOW", "SINGULAR",
    "SIZE", "SKIP", "SMALLINT", "SNAPSHOT", "SOME", "SORT", "SQL", "SQLCODE", "SQLERROR",
    "SQLWARNING", "STABILITY", "STARTING", "STARTS", "STATE", "STATIC", "STATISTICS",
    "SUBSTRING", "SUB_TYPE", "SUM", "SUSPEND", "TABLE", "TEMPORARY", "TERMINATOR", "THEN",
    "TIES", "TIME", "TIMESTAMP", "TO", "TRAILING", "TRANSACTION", "TRANSLATE", "TRANSLATION",
    "TRIGGER", "TRIM", "TRUE", "TYPE", "UNCOMMITTED", "UNION", "UNIQUE", "UNKNOWN", "UPDATE",
    "UPPER", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARIABLE", "VARYING", "VERSION",
    "VIEW", "WAIT", "WAIT_TIME", "WHEN", "WHENEVER", "WHERE", "WHILE", "WITH", "WORK", "WRITE",
    "YEAR",
};

}  // namespace

bool ReservedWordCheck() { return g_reserved_word_check.load(); }
void SetReservedWordCheck(bool on) { g_reserved_word_check.store(on); }

const std::vector<AnsiString>& ReservedWords() {
  // Built on the first call and then shared; C++ makes the initialisation of a local static
  // thread-safe.
  static const std::vector<AnsiString> words(std::begin(kReservedWords), std::end(kReservedWords));
  return words;
}

bool IsReservedWord(const AnsiString& word) {
  if (!ReservedWordCheck() || word.empty()) return false;
  // The table holds upper case only, so folding the word first makes the lookup ignore case for
  // ASCII letters.
  const AnsiString up = AsciiUpper(word);
  const auto& words = ReservedWords();
  return std::binary_search(words.begin(), words.end(), up);
}

// ---------------------------------------------------------------------------------------
// Lists and small routines

std::vector<AnsiString> SplitToStrings(const AnsiString& text) {
  // Cuts at commas, semicolons and line ends outside double quotes and trims each item, leaving
  // its quotes in place. Empty items in the middle are kept: a,,b gives three. A separator at the
  // very end adds none, so "a," gives one, and an empty text gives an empty list.
  std::vector<AnsiString> items;
  const int32_t len = Len(text);
  int32_t pos = 1;
  auto skip_spaces = [&] {
    while (pos <= len && CharAt(text, pos) == ' ') ++pos;
  };
  while (pos <= len) {
    bool inside = false;
    int32_t end = pos;
    for (; end <= len; ++end) {
      const char c = CharAt(text, end);
      if (c == '"') inside = !inside;
      if (!inside && (c == ',' || c == ';' || c == '\r' || c == '\n')) break;
    }
    items.push_back(Trim(text.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(end - pos))));
    pos = end;
    // One comma or semicolon, one CR and one LF, in that order and with blanks between them, pass
    // as a single separator. A comma followed by CR LF thus yields no empty item, while two LFs in
    // a row do. The inner loop stops only at one of these four characters or at the end, so each
    // round moves forward.
    if (pos <= len && (CharAt(text, pos) == ',' || CharAt(text, pos) == ';')) {
      ++pos;
      skip_spaces();
    }
    if (pos <= len && CharAt(text, pos) == '\r') {
      ++pos;
      skip_spaces();
    }
    if (pos <= len && CharAt(text, pos) == '\n') {
      ++pos;
      skip_spaces();
    }
  }
  return items;
}

void SplitToStrings(const AnsiString& text, TStrings* list) {
  if (list == nullptr) return;
  list->BeginUpdate();
  try {
    list->Clear();
    for (const AnsiString& item : SplitToStrings(text)) list->Add(item);
  } catch (...) {
    // EndUpdate must match BeginUpdate on this path too, or the list would be left in its update
    // state when the exception goes on to the caller.
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

int32_t RemoveChar(const AnsiString& text, char c, AnsiString& result) {
  // Collecting into a local string lets the caller pass the same object as text and result.
  AnsiString r;
  r.reserve(text.size());
  for (char x : text) {
    if (x != c) r += x;
  }
  result = std::move(r);
  return Len(result);
}

void ReplaceChars(AnsiString& text, const AnsiString& chars, char replacement) {
  for (char& x : text) {
    if (chars.find(x) != AnsiString::npos) x = replacement;
  }
}

void ReplaceText(AnsiString& text, const AnsiString& sub, const AnsiString& replacement) {
  // An empty sub would be found at every position, and the loop could then go on without end.
  if (sub.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(sub, pos)) != AnsiString::npos) {
    text.replace(pos, sub.size(), replacement);
    // Continues behind the inserted text, so a replacement that contains sub is not replaced
    // again. Turning a into aa therefore ends, and gives aaaa for aa.
    pos += replacement.size();
  }
}

AnsiString MakeCharString(char c, int32_t count) {
  // Zero and negative counts give an empty string; without the test, a negative count would turn
  // into a huge size in the cast.
  return count > 0 ? AnsiString(static_cast<size_t>(count), c) : AnsiString();
}

AnsiString PadText(const AnsiString& text, char pad, int32_t length, bool cut) {
  AnsiString r = text;
  // A negative length counts as 0. With abc and a star as pad, length 5 gives abc**; length 2
  // gives ab when cut is set and leaves abc otherwise.
  const size_t want = length > 0 ? static_cast<size_t>(length) : 0;
  if (cut && r.size() > want) r.resize(want);
  if (r.size() < want) r.append(want - r.size(), pad);
  return r;
}

AnsiString SkipLeadingBelow(const AnsiString& text, uint8_t limit) {
  // The loop below stops at the last character, so a non-empty text never becomes empty: three
  // blanks with limit 33 leave one blank. An empty text is returned as it is.
  size_t i = 0;
  while (i + 1 < text.size() && static_cast<unsigned char>(text[i]) < limit) ++i;
  return text.substr(i);
}

AnsiString StripLiteralsAndParens(const AnsiString& text, bool keep_double_quoted) {
  AnsiString r;
  r.reserve(text.size());
  // Quotes are followed inside parentheses as well, so a ) within a literal does not close a
  // level. A(1, ')') + "B" becomes A + "B" when double-quoted names are kept; otherwise the name
  // goes too.
  bool in_single = false, in_double = false;
  int32_t depth = 0;
  for (char c : text) {
    if (in_single) {
      if (c == '\'') in_single = false;
      continue;
    }
    if (in_double) {
      if (c == '"') in_double = false;
      // Double-quoted text is kept only at depth 0, quotes included; within parentheses it is
      // dropped like the rest.
      if (keep_double_quoted && depth == 0) r += c;
      continue;
    }
    switch (c) {
      case '\'':
        in_single = true;
        break;
      case '"':
        in_double = true;
        if (keep_double_quoted && depth == 0) r += c;
        break;
      case '(':
        ++depth;
        break;
      case ')':
        // A ) without a partner is dropped and leaves the depth at 0. A negative depth would
        // suppress the text after it, since only depth 0 is copied.
        if (depth > 0) --depth;
        break;
      default:
        if (depth == 0) r += c;
    }
  }
  return r;
}

}  // namespace pelvar
