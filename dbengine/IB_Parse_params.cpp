// SQL parameters and macros: the parser that turns named and unnamed parameters into
// server markers and collects the select items, the way back from markers to names, and
// macro expansion.
#include <algorithm>
#include <array>

#include "dbengine/IB_Parse.h"
#include "dbengine/ib_parse_internal.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace pelvar {

using namespace ib_parse_detail;

namespace {

// Tests for a whole word at the 1-based pos, whatever the letter case of s; word itself must be
// given in capitals. The character after it has to be a word break, or s has to end there. The
// character before pos is not looked at, so the caller must pass a position where a word can
// begin.
bool WordAt(const AnsiString& s, int32_t pos, const char* word) {
  const int32_t n = static_cast<int32_t>(std::char_traits<char>::length(word));
  if (pos < 1 || pos + n - 1 > Len(s)) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (AsciiUpperChar(s[static_cast<size_t>(pos - 1 + i)]) != word[i]) return false;
  }
  return pos + n > Len(s) || WordBreakChar(CharAt(s, pos + n), false);
}

// Removes leading blanks and ALL, DISTINCT, FIRST value and SKIP value from a select item.
AnsiString CleanFirstItem(AnsiString item) {
  // Each round takes off one prefix, so DISTINCT FIRST 5 A needs three rounds, the last finding
  // nothing to remove. The bound of 16 ends the loop whatever the text holds.
  for (int guard = 0; guard < 16; ++guard) {
    item = TrimLeft(item);
    if (WordAt(item, 1, "ALL")) {
      item.erase(0, 3);
    } else if (WordAt(item, 1, "DISTINCT")) {
      item.erase(0, 8);
    } else if (WordAt(item, 1, "FIRST") || WordAt(item, 1, "SKIP")) {
      const int32_t wl = WordAt(item, 1, "FIRST") ? 5 : 4;
      int32_t s = wl + 1, e = 0;
      AnsiString v;
      // With e = 0 the value may run to the end of the item; on return e is the position just
      // after it. In "FIRST 10 NAME" the read starts at 6 and stops on the N at 10, so 9
      // characters go and NAME is left. When s and e both come back 0, what follows is no value
      // and only the keyword goes.
      ReadValueExpr(item, s, e, v, true);
      if (s == 0 && e == 0) {
        item.erase(0, static_cast<size_t>(wl));
      } else {
        item.erase(0, static_cast<size_t>(std::clamp(e - 1, wl, Len(item))));
      }
    } else {
      break;
    }
  }
  return item;
}

}  // namespace

namespace {

// Makes one pass over the text, with ScanStep keeping the quote, comment and nesting state, and
// writes server_sql, the names and the items as it goes. The outputs are cleared first, so sql
// must not be the same string as server_sql. The result is the number of names moved to the end of
// the list, which stays 0 unless select_params_last is set.
int32_t ParseSQLParamsOnce(const AnsiString& sql, std::vector<AnsiString>* param_names,
                           std::vector<AnsiString>* select_items, AnsiString& server_sql,
                           char param_char, bool keep_comments, int32_t& comment_chars,
                           bool select_params_last) {
  if (param_names) param_names->clear();
  if (select_items) select_items->clear();
  server_sql.clear();
  comment_chars = 0;
  const int32_t len = Len(sql);
  if (len == 0) return 0;
  server_sql.reserve(sql.size() + 32);

  int32_t limit = len;
  bool is_block = false;
  int32_t block_begin = 0;
  int32_t sel_start = 0, sel_end = 0;  // the select region [sel_start, sel_end)
  {
    int32_t s = 1, e = 0;
    AnsiString f;
    // Only the header of an EXECUTE BLOCK is searched for parameters: limit stops the scan just
    // before BEGIN, and the body is appended unchanged after the loop. A block leaves sel_start at
    // 0, so it has no select region and gives no items.
    if (FindSQLKeyword(sql, "EXECUTE", kSqlKeyFirstWord | kSqlKeyNextIsTerm, {"BLOCK"}, s, e, f)) {
      is_block = true;
      int32_t bs = 0, be = 0;
      FindSQLKeyword(sql, "BEGIN", 0, {"END"}, bs, be, f);
      if (bs > 0) {
        block_begin = bs;
        limit = bs - 1;
      }
    } else {
      int32_t ss = 0, se = 0;
      FindSelectClause(sql, ss, se, false);
      if (ss > 0 && WordAt(sql, ss, "SELECT")) {
        sel_start = ss + 6;
        sel_end = se;
      }
    }
  }

  std::vector<AnsiString> names, select_names;
  int32_t index = 0;
  bool collecting = false;
  AnsiString name;
  int32_t param_pos = 0;

  const bool want_items = select_items != nullptr && sel_start > 0;
  int32_t item_start = sel_start;
  bool first_item = true;
  bool items_done = false;
  AnsiString saved;

  int32_t comment_start = 0;
  bool comment_is_line = false;
  bool prev_is_delim = false;
  int32_t last_comment_end = -1;

  TIB_ScanState st;
  auto in_region = [&](int32_t p) { return sel_start > 0 && p >= sel_start && p < sel_end; };
  // Completes the marker whose "?" is already written, by adding the name in a comment of the
  // exact form that ParamMarkersToNames reads back. index counts named and unnamed parameters
  // alike, so in "A = :X AND B = ?" the second one becomes PRM_1.
  auto add_param = [&]() {
    if (name.empty()) name = "PRM_" + IntToStr(index);
    server_sql += " /* ";
    server_sql += name;
    server_sql += " */ ";
    // The place of the marker decides, not the place where the name ended. With "SELECT :A FROM T
    // WHERE X = :B" the names come out as B, A and the function returns 1. A marker in a FIRST or
    // SKIP value lies before the moved sel_start and so keeps its place in front.
    if (select_params_last && in_region(param_pos)) {
      select_names.push_back(name);
    } else {
      names.push_back(name);
    }
    ++index;
    collecting = false;
    name.clear();
  };
  auto add_item = [&](int32_t upto) {
    AnsiString text = saved + Mid(sql, item_start, upto - item_start);
    select_items->push_back(EncodeAttributeValue(text));
    saved.clear();
  };
  // Moves sel_start past one blank or prefix; the scan calls it again on reaching the new
  // sel_start, so a row of prefixes is passed step by step. In "SELECT FIRST 10 NAME FROM T"
  // sel_start goes from 7 to 8 and then, past the value, to 17, where NAME begins.
  auto skip_prefix = [&](int32_t pos) {
    const char c = CharAt(sql, pos);
    // A leading star is the first select item, not a prefix.
    if (IsTokenDelimiter(c) && c != '(' && c != '*') {
      sel_start = pos + 1;
    } else if (WordAt(sql, pos, "ALL")) {
      sel_start = pos + 3;
    } else if (WordAt(sql, pos, "DISTINCT")) {
      sel_start = pos + 8;
    } else if (WordAt(sql, pos, "FIRST") || WordAt(sql, pos, "SKIP")) {
      const int32_t wl = WordAt(sql, pos, "FIRST") ? 5 : 4;
      int32_t s = pos + wl, e = sel_end - 1;
      AnsiString v;
      ReadValueExpr(sql, s, e, v, true);
      sel_start = (s == 0 && e == 0) ? pos + wl : std::max(e, pos + wl);
    }
    // After the first comma item_start belongs to a later item and must not be pulled back.
    if (first_item) item_start = sel_start;
  };

  int32_t pos = 1;
  while (pos <= limit) {
    if (want_items && !items_done && pos >= sel_end) {
      add_item(sel_end);
      items_done = true;
    }
    const bool was_comment = st.InComment();
    // The scan state moves on before the character is handled, so st describes the text including
    // this step while was_comment holds the state before it. Comparing the two shows where a
    // comment begins and ends. A step of 0 still advances by one, or the loop would not end.
    const int32_t step = ScanStep(sql, pos, st);
    const int32_t n = step > 0 ? step : 1;

    if (!was_comment && st.InComment()) {  // a comment begins
      if (collecting) add_param();
      comment_start = pos;
      comment_is_line = st.InLineComment;
      // When another comment ended right here, the character before is that comment's closing one
      // and says nothing about the word in front of it, so it does not count as a delimiter.
      prev_is_delim = pos == 1 || (last_comment_end != pos && IsTokenDelimiter(CharAt(sql, pos - 1)));
      if (want_items && !items_done && in_region(pos) && pos >= item_start) {
        saved += Mid(sql, item_start, pos - item_start);
        item_start = pos;
      }
      if (keep_comments) {
        server_sql += "/*";
        comment_chars += 2;
      }
      pos += n;
      continue;
    }
    if (was_comment && st.InComment()) {  // inside a comment
      if (keep_comments) {
        const char c = CharAt(sql, pos);
        if (comment_is_line && c == '/' && CharAt(sql, pos - 1) == '*' && pos - 1 > comment_start + 1) {
          server_sql += ' ';
          ++comment_chars;
        }
        server_sql += c;
        ++comment_chars;
      }
      pos += n;
      continue;
    }
    if (was_comment) {  // the comment ends with the characters at pos
      const AnsiString closing = Mid(sql, pos, step);
      if (comment_is_line) {
        if (keep_comments) {
          server_sql += " */";
          comment_chars += 3;
        }
        server_sql += closing;
      } else if (keep_comments) {
        server_sql += closing;
        comment_chars += Len(closing);
      }
      const int32_t after = pos + n;
      if (!comment_is_line && !prev_is_delim && !WordBreakChar(CharAt(sql, after), false)) {
        if (!keep_comments) server_sql += ' ';
        if (!saved.empty() && !WordBreakChar(saved.back(), false)) saved += ' ';
      }
      if (item_start == comment_start) item_start = after;
      // The scan jumps over the comment, so a sel_start left on its first character would not be
      // met again and the prefixes behind it would stay in the item.
      if (sel_start == comment_start) sel_start = after;
      last_comment_end = after;
      pos = after;
      continue;
    }

    // An ordinary character.
    const char c = CharAt(sql, pos);
    // The delimiter that ends a name is also ordinary text. The second round handles it as such,
    // so that in ":A, :B" the comma still closes the select item.
    bool again = true;
    while (again) {
      again = false;
      if (!collecting) {
        if (!st.InQuotes() && st.BracketDepth < 1 && (c == '?' || (param_char != 0 && c == param_char))) {
          server_sql += '?';
          collecting = true;
          name.clear();
          param_pos = pos;
          break;
        }
        if (!is_block && pos == sel_start) skip_prefix(pos);
        if (want_items && !items_done && in_region(pos) && pos >= item_start && st.ParenDepth < 1 &&
            st.BracketDepth < 1 && !st.InQuotes()) {
          // Commas and stars inside literals, quoted names and brackets belong to the item.
          if (c == ',') {
            add_item(pos);
            item_start = pos + 1;
            first_item = false;
          } else if (c == '*' && pos < sel_end - 1) {
            select_items->push_back("<*>");
          }
        }
        server_sql += c;
        break;
      }
      if (!st.InDoubleQuotes) {
        // st already includes this character, so the quote seen here is a closing one. A dot
        // behind it continues the name, as in :"A"."B"; anything else ends the parameter at once.
        // Blanks and other delimiters within the quotes stay in the name.
        if (c == '"') {  // closes a quoted part of the name
          name += c;
          if (pos + 1 <= limit && CharAt(sql, pos + 1) == '.') {
            name += '.';
            ++pos;
          } else {
            add_param();
          }
          break;
        }
        if (IsTokenDelimiter(c)) {
          add_param();
          again = true;
          continue;
        }
      }
      name += c;
    }
    ++pos;
  }

  if (collecting) add_param();
  if (st.InLineComment && keep_comments && limit == len) {
    // A line comment that runs to the end of the text is closed as well.
    server_sql += " */";
    comment_chars += 3;
  }
  if (want_items && !items_done) {
    // The text ended inside a comment that began at item_start. The item is then just what was
    // saved before it, or the comment's text would become part of the item.
    if (st.InComment() && item_start == comment_start) {
      select_items->push_back(EncodeAttributeValue(saved));
    } else {
      add_item(std::min(sel_end, limit + 1));
    }
  }
  if (is_block && block_begin > 0) server_sql += From(sql, block_begin);

  const int32_t moved = static_cast<int32_t>(select_names.size());
  names.insert(names.end(), select_names.begin(), select_names.end());
  if (param_names) *param_names = std::move(names);

  // The items are held encoded, so the first one is decoded before its prefix words can be
  // recognised and is encoded again afterwards.
  if (select_items && !select_items->empty()) {
    (*select_items)[0] = EncodeAttributeValue(CleanFirstItem(DecodeAttributeValue((*select_items)[0])));
  }
  return moved;
}

// One parse with its inputs and results. The result depends on nothing but the inputs,
// and the same text is parsed again when a dataset's SQL changes and after its prepare.
struct KeptParse {
  AnsiString sql;
  char param_char = 0;
  bool keep_comments = false;
  bool select_params_last = false;
  // Whether names and items were asked for is part of the key: an entry made without them holds
  // empty lists, which must not answer a call that wants them.
  bool with_names = false;
  bool with_items = false;
  std::vector<AnsiString> names, items;
  AnsiString server_sql;
  int32_t comment_chars = 0;
  int32_t result = 0;
  bool used = false;
};

// Texts longer than this are parsed each time rather than copied.
constexpr size_t kMaxKeptSQL = 16384;

}  // namespace

// Looks for the same inputs among the four parses kept per thread and copies their results out;
// otherwise it parses into the slot at next, which goes round so that the slot filled longest ago
// is replaced. Long and empty texts go straight to ParseSQLParamsOnce.
int32_t ParseSQLParams(const AnsiString& sql, std::vector<AnsiString>* param_names,
                       std::vector<AnsiString>* select_items, AnsiString& server_sql,
                       char param_char, bool keep_comments, int32_t& comment_chars,
                       bool select_params_last) {
  if (sql.size() > kMaxKeptSQL || sql.empty()) {
    return ParseSQLParamsOnce(sql, param_names, select_items, server_sql, param_char,
                              keep_comments, comment_chars, select_params_last);
  }
  constexpr size_t kKept = 4;
  thread_local std::array<KeptParse, kKept> kept;
  thread_local size_t next = 0;
  const bool with_names = param_names != nullptr, with_items = select_items != nullptr;
  for (const KeptParse& k : kept) {
    if (k.used && k.param_char == param_char && k.keep_comments == keep_comments &&
        k.select_params_last == select_params_last && k.with_names == with_names &&
        k.with_items == with_items && k.sql.size() == sql.size() && k.sql == sql) {
      if (param_names) *param_names = k.names;
      if (select_items) *select_items = k.items;
      server_sql = k.server_sql;
      comment_chars = k.comment_chars;
      return k.result;
    }
  }
  KeptParse& k = kept[next];
  next = (next + 1) % kKept;
  // The slot counts as unused until its parse has finished, so an exception on the way cannot
  // leave a half-filled entry to be found later.
  k.used = false;
  k.sql = sql;
  k.param_char = param_char;
  k.keep_comments = keep_comments;
  k.select_params_last = select_params_last;
  k.with_names = with_names;
  k.with_items = with_items;
  k.result = ParseSQLParamsOnce(sql, with_names ? &k.names : nullptr,
                                with_items ? &k.items : nullptr, k.server_sql, param_char,
                                keep_comments, k.comment_chars, select_params_last);
  // The parse got no vector to clear in this case, so the names from the slot's former use are
  // removed here.
  if (!with_names) k.names.clear();
  if (!with_items) k.items.clear();
  k.used = true;
  if (param_names) *param_names = k.names;
  if (select_items) *select_items = k.items;
  server_sql = k.server_sql;
  comment_chars = k.comment_chars;
  return k.result;
}

namespace {

void FillList(TStrings* list, const std::vector<AnsiString>& items) {
  if (list == nullptr) return;
  list->BeginUpdate();
  try {
    list->Clear();
    for (const AnsiString& s : items) list->Add(s);
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

}  // namespace

// Works through vectors and fills the lists at the end. Both lists are cleared beforehand, so they
// are empty if the parse raises. A null list means that part is not wanted.
int32_t ParseSQLParams(const AnsiString& sql, TStrings* param_names, TStrings* select_items,
                       TStrings* /*ignored*/, AnsiString& server_sql, char param_char,
                       bool keep_comments, int32_t& comment_chars, bool select_params_last) {
  std::vector<AnsiString> names, items;
  if (param_names) param_names->Clear();
  if (select_items) select_items->Clear();
  const int32_t r = ParseSQLParams(sql, param_names ? &names : nullptr, select_items ? &items : nullptr,
                                   server_sql, param_char, keep_comments, comment_chars,
                                   select_params_last);
  FillList(param_names, names);
  FillList(select_items, items);
  return r;
}

void MakeServerSQL(const AnsiString& sql, AnsiString& server_sql) {
  int32_t comment_chars = 0;
  ParseSQLParams(sql, static_cast<std::vector<AnsiString>*>(nullptr), nullptr, server_sql, '\0',
                 false, comment_chars, false);
}

void ParamMarkersToNames(const AnsiString& server_sql, AnsiString& sql, char param_char) {
  sql.clear();
  const int32_t len = Len(server_sql);
  if (len == 0) return;
  sql.reserve(server_sql.size());
  TIB_ScanState st;
  bool slash_comment = false;
  int32_t pos = 1;
  while (pos <= len) {
    const bool was_comment = st.InComment();
    const int32_t step = ScanStep(server_sql, pos, st);
    const int32_t n = step > 0 ? step : 1;
    const char c = CharAt(server_sql, pos);
    // Only a "?" with the marker comment after it carries a name; any other "?" stays.
    if (!was_comment && !st.InComment() && !st.InQuotes() && c == '?' &&
        server_sql.compare(static_cast<size_t>(pos), 4, " /* ") == 0) {
      sql += param_char;
      pos += 5;  // "?" and " /* "
      bool quoted = false;
      // Reads the name without ScanStep, so st never enters the marker's comment and the scan goes
      // on behind it as in plain text.
      while (pos <= len) {
        const char x = CharAt(server_sql, pos);
        if (x == '"') {
          sql += x;
          ++pos;
          if (!quoted) {
            quoted = true;
            continue;
          }
          quoted = false;
          if (CharAt(server_sql, pos) == '.' && pos <= len) {
            sql += '.';
            ++pos;
            continue;
          }
          pos += 3;  // " */"; the blank after the marker stays
          break;
        }
        if (!quoted && IsTokenDelimiter(x)) {
          pos += 4;  // " */ "
          break;
        }
        sql += x;
        ++pos;
      }
      continue;
    }
    if (was_comment || st.InComment()) {
      // The kind of comment shows only in its first two characters, so it is noted here and kept
      // until the comment ends.
      if (!was_comment) slash_comment = c == '/' && CharAt(server_sql, pos + 1) == '/';
      if (!slash_comment) {
        sql += Mid(server_sql, pos, n);
      } else if (was_comment && !st.InComment()) {
        sql += Mid(server_sql, pos, step);  // the line end after a // comment stays
      }
      pos += n;
      continue;
    }
    sql += Mid(server_sql, pos, n);
    pos += n;
  }
}

namespace {

// Appends the expanded text to result and calls itself on each replacement, so macros inside a
// replacement are expanded too. active holds the names being expanded from the outermost inwards;
// a macro may therefore appear twice side by side, but not within itself. Marks inside double
// quotes are plain text, those in single quotes are not.
void ExpandMacrosImpl(const AnsiString& sql, const AnsiString& bm, const AnsiString& em,
                      const TIB_MacroCallback& callback, AnsiString& result,
                      std::vector<AnsiString>& active) {
  const size_t len = sql.size();
  bool in_dq = false;
  size_t pos = 0;
  while (pos < len) {
    if (!in_dq && !bm.empty() && pos + bm.size() < len && sql.compare(pos, bm.size(), bm) == 0) {
      size_t p = pos + bm.size();
      AnsiString macro;
      bool closed = false;
      while (p < len) {
        const char c = sql[p];
        // A quoted part goes into the name whole, quotes included, so blanks or an end mark within
        // it do not end the name. Without a closing quote it takes the rest of the text.
        if (c == '"') {
          const size_t close = sql.find('"', p + 1);
          const size_t stop = close == AnsiString::npos ? len : close + 1;
          macro += sql.substr(p, stop - p);
          p = stop;
          continue;
        }
        if (!em.empty() && sql.compare(p, em.size(), em) == 0) {
          closed = true;
          p += em.size();
          break;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.') {
          macro += c;
          ++p;
          continue;
        }
        break;
      }
      if (closed) {
        if (std::find(active.begin(), active.end(), macro) != active.end()) {
          throw Exception("Macro expansion does not end: " + bm + macro + em + " refers to itself");
        }
        // Names are compared letter for letter above, so a chain whose names keep changing is not
        // caught there; the depth limit ends it.
        if (static_cast<int>(active.size()) >= kMaxMacroDepth) {
          throw Exception("Macro expansion does not end: more than " + IntToStr(kMaxMacroDepth) +
                          " nested macros at " + bm + macro + em);
        }
        AnsiString replacement;
        callback(macro, replacement);
        active.push_back(macro);
        ExpandMacrosImpl(replacement, bm, em, callback, result, active);
        active.pop_back();
        pos = p;
        continue;
      }
      // Not a macro after all: the mark and the name go back as text.
      result += sql.substr(pos, p - pos);
      pos = p;
      continue;
    }
    if (sql[pos] == '"') in_dq = !in_dq;
    result += sql[pos];
    ++pos;
  }
}

}  // namespace

void ExpandMacros(const AnsiString& sql, const AnsiString& begin_mark, const AnsiString& end_mark,
                  const TIB_MacroCallback& callback, AnsiString& result) {
  result.clear();
  if (!callback) return;
  // A mark of one character is doubled: "<" and ">" stand for "<<" and ">>". Longer marks are used
  // as given, and with an empty one nothing is expanded.
  const AnsiString bm = begin_mark.size() == 1 ? begin_mark + begin_mark : begin_mark;
  const AnsiString em = end_mark.size() == 1 ? end_mark + end_mark : end_mark;
  std::vector<AnsiString> active;
  AnsiString out;
  ExpandMacrosImpl(sql, bm, em, callback, out, active);
  result = std::move(out);
}

}  // namespace pelvar
