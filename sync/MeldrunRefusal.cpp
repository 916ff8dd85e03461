/*
 * Turns the text of a failed database write into words for an administrator. RefusalReason joins
 * the two parts: RefusalClause picks a Czech clause by searching the raw message for known
 * phrases, and EngineWords filters the same message line by line down to the server's own wording.
 * The functions keep no state between calls and touch no database; everything is derived from the
 * message string and the in_main flag.
 */
#include "sync/MeldrunRefusal.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Case is ignored byte by byte, so the phrases searched for should stay plain ASCII.
bool Has(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

bool StartsWith(const AnsiString& line, std::string_view head) {
  // The length test comes first; a match inside a prefix exactly as long as head can then only be
  // at its start.
  return line.size() >= head.size() && Has(line.substr(0, head.size()), head);
}

// The lines of a text, trimmed, the empty ones left out.
std::vector<AnsiString> LinesOf(const AnsiString& text) {
  std::vector<AnsiString> out;
  size_t from = 0;
  // The bound is <= so that text after the last break is still read; at the end from becomes size
  // + 1 and the loop stops. A "\r\n" pair yields an empty piece between its two characters, which
  // the empty test drops.
  while (from <= text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == AnsiString::npos) end = text.size();
    const AnsiString line = Trim(text.substr(from, end - from));
    if (!line.empty()) out.push_back(line);
    from = end + 1;
  }
  return out;
}

// The text between the first pair of quotes after head in line ("" none).
AnsiString QuotedAfter(const AnsiString& text, std::string_view head) {
  // This search is case-sensitive, unlike Has, so a message in other letter case gives "".
  const size_t at = text.find(head);
  if (at == AnsiString::npos) return AnsiString();
  const size_t open = text.find('"', at + head.size());
  if (open == AnsiString::npos) return AnsiString();
  const size_t close = text.find('"', open + 1);
  if (close == AnsiString::npos) return AnsiString();
  return text.substr(open + 1, close - open - 1);
}

}  // namespace

AnsiString EngineWords(const AnsiString& message) {
  const std::vector<AnsiString> lines = LinesOf(message);
  AnsiString out;
  // The engine's message: the server's lines follow "ISC ERROR MESSAGE:", and what comes
  // from "STATEMENT:" or the SQL parts on is the program's.
  bool engine = false;
  for (const AnsiString& l : lines)
    if (StartsWith(l, "ISC ERROR CODE:") || StartsWith(l, "ISC ERROR MESSAGE:")) engine = true;
  // Without engine headings the words start at once; with them, nothing counts until the first
  // "ISC ERROR MESSAGE:". For example "ISC ERROR CODE:1", "ISC ERROR MESSAGE:", "lock conflict",
  // "deadlock", "STATEMENT:", "TREZQuery1" gives "lock conflict / deadlock".
  bool in_words = !engine;
  for (const AnsiString& l : lines) {
    if (StartsWith(l, "ISC ERROR MESSAGE:")) {
      in_words = true;
      continue;
    }
    if (StartsWith(l, "ISC ERROR CODE:") || StartsWith(l, "STATEMENT:") || StartsWith(l, "SQL ERROR CODE:") ||
        StartsWith(l, "SQL ERROR MESSAGE:") || StartsWith(l, "//>>>")) {
      in_words = false;
      continue;
    }
    if (!in_words) continue;
    // A component's name, as the program's classes put it in their messages.
    if (StartsWith(l, "TREZ") || StartsWith(l, "TIB_")) continue;
    out += (out.empty() ? "" : " / ") + l;
  }
  // If the filter leaves nothing, the whole trimmed message is returned, so the detail is blank
  // only when the message is.
  return out.empty() ? Trim(message) : out;
}

// The tests read the whole message, not the filtered lines, and the first match wins, so their
// order decides the clause when several phrases occur together.
AnsiString RefusalClause(const AnsiString& message, bool in_main) {
  const AnsiString where = in_main ? CZ("v hlavní databázi") : CZ("v sehraných datech stanice");
  // Two grammatical forms are needed: "where" opens a clause as a place, while "database" is the
  // subject of the sentences it is put into.
  const AnsiString database = in_main ? CZ("hlavní databáze") : CZ("databáze sehraných dat stanice");
  if (Has(message, "duplicate value") || Has(message, "violation of PRIMARY or UNIQUE KEY")) {
    // "Problematic key value is ("DOKLAD" = 'X')": the values that are there already.
    AnsiString value;
    const size_t at = message.find("Problematic key value is (");
    if (at != AnsiString::npos) {
      // 26 is the length of the phrase searched for, its opening parenthesis included; change both
      // together. From "DOKLAD" = 'X') the steps below drop the closing parenthesis, then the
      // double quotes, leaving DOKLAD = 'X'.
      const size_t from = at + 26;
      size_t end = message.find_first_of("\r\n", from);
      if (end == AnsiString::npos) end = message.size();
      value = Trim(message.substr(from, end - from));
      if (!value.empty() && value.back() == ')') value.pop_back();
      value = StringReplace(value, "\"", "", {rfReplaceAll});
    }
    if (Has(message, "PRIMARY")) {
      return where + " " + (value.empty() ? CZ("už je záznam se stejným klíčem")
                                          : Format(CZ("už je záznam se stejným klíčem %s"), {value}));
    }
    return where + " " + (value.empty() ? CZ("už je záznam se stejnou hodnotou, která smí být jen jednou")
                                        : Format(CZ("už je záznam se stejnou hodnotou %s, která smí být jen jednou"),
                                                 {value}));
  }
  if (Has(message, "FOREIGN KEY")) return Format(CZ("odkazuje na záznam, který %s nemá"), {database});
  if (Has(message, "validation error for column")) {
    AnsiString column = QuotedAfter(message, "validation error for column");
    const size_t dot = column.find("\".\"");
    if (dot != AnsiString::npos) column = column.substr(dot + 3);
    return column.empty() ? Format(CZ("hodnota sloupce nesplňuje podmínku, kterou %s klade"), {database})
                          : Format(CZ("hodnota sloupce %s nesplňuje podmínku, kterou %s klade"), {column, database});
  }
  // The client's own check of a parameter longer than its column: "X overrun: 5 bytes
  // expected but 13 bytes found".
  if (Has(message, "string right truncation") || Has(message, "numeric overflow") ||
      Has(message, "string truncation") || Has(message, " overrun: "))
    return Format(CZ("některá jeho hodnota je delší nebo větší, než %s dovoluje"), {database});
  if (Has(message, "lock conflict") || Has(message, "deadlock") || Has(message, "concurrent update"))
    return CZ("záznam současně měnil jiný program");
  if (Has(message, "exception ")) {
    // A rule of the database's own (an exception a trigger raises): its name.
    const std::vector<AnsiString> lines = LinesOf(StringReplace(EngineWords(message), " / ", "\r\n", {rfReplaceAll}));
    AnsiString rule;
    // The name is taken from the line after the one starting with "exception ": "exception 7 /
    // E_LOCKED / text" gives E_LOCKED. The i + 1 bound leaves rule empty when no line follows, and
    // the clause then names no rule.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (StartsWith(lines[i], "exception ")) rule = lines[i + 1];
    return rule.empty() ? Format(CZ("%s ho odmítla svým pravidlem"), {database})
                        : Format(CZ("%s ho odmítla svým pravidlem %s"), {database, rule});
  }
  // No known phrase matched: the clause says only that the database refused the row, and the
  // server's words added by RefusalReason carry the detail.
  return Format(CZ("%s ho odmítla"), {database});
}

AnsiString RefusalReason(const AnsiString& message, bool in_main) {
  return RefusalClause(message, in_main) + " (" + EngineWords(message) + ")";
}

}  // namespace pelvar
