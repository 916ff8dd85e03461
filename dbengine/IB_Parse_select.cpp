// SELECT analysis and rewriting: relation aliases of the FROM clause, FIRST/SKIP, the
// FOR UPDATE OF columns, the counting and key look-up statements and added conditions.
#include <algorithm>

#include "dbengine/IB_Parse.h"
#include "dbengine/ib_parse_internal.h"
#include "platform/classes.h"
#include "platform/sysutils.h"

namespace pelvar {

using namespace ib_parse_detail;

// Moves pos past blanks and comments, and past parentheses, brackets, literals or quoted names
// where the flags allow it. It stops on the first other character, or beyond limit when there is
// none. limit is inclusive, and 0 or less means the whole text.
void SkipSQLBlanks(const AnsiString& sql, int32_t& pos, int32_t limit, bool skip_parens,
                   bool skip_brackets, bool skip_literals, bool skip_quoted_names) {
  const int32_t len = Len(sql);
  if (limit <= 0 || limit > len) limit = len;
  if (pos < 1) pos = 1;
  TIB_ScanState st;
  while (pos <= limit) {
    const TIB_ScanState was = st;
    const int32_t step = ScanStep(sql, pos, st);
    const char c = CharAt(sql, pos);
    // The flags matter only where a group opens at the outer level; pos then stays on the opening
    // character. Whatever lies inside a group already entered is passed without asking.
    if (!was.InComment() && !was.InQuotes() && was.ParenDepth < 1 && was.BracketDepth < 1) {
      if (c == '(' && !skip_parens) return;
      if (c == '[' && !skip_brackets) return;
      if (st.InSingleQuotes && !skip_literals) return;
      if (st.InDoubleQuotes && !skip_quoted_names) return;
    }
    // Both the state before and the state after the step are needed: the first covers the closing
    // character of a group, the second its opening one.
    const bool inside = was.InComment() || st.InComment() || was.InQuotes() || st.InQuotes() ||
                        was.ParenDepth > 0 || st.ParenDepth > 0 || was.BracketDepth > 0 ||
                        st.BracketDepth > 0;
    if (inside) {
      pos += step > 0 ? step : 1;
      continue;
    }
    if (!IsBlank(c)) return;
    ++pos;
  }
}

// Reads from pos up to a blank, "(", a comma or a comment, and leaves pos on that character.
// Leading blanks are not skipped, so pos on a blank gives an empty word. Quotes stay in the word
// and protect what they enclose: "My Table" T is read as "My Table" with its quotes.
void ReadSQLWord(const AnsiString& sql, int32_t& pos, int32_t limit, AnsiString& word) {
  word.clear();
  const int32_t len = Len(sql);
  if (limit <= 0 || limit > len) limit = len;
  if (pos < 1) pos = 1;
  bool in_double = false, in_single = false;
  while (pos <= limit) {
    const char c = CharAt(sql, pos);
    const char n = CharAt(sql, pos + 1);
    if (!in_double && !in_single) {
      if (IsBlank(c) || c == '(' || c == ',') break;
      if (c == '/' && (n == '*' || n == '/')) break;
      if (c == '-' && n == '-') break;
    }
    if (c == '"' && !in_single) in_double = !in_double;
    else if (c == '\'' && !in_double) in_single = !in_single;
    word += c;
    ++pos;
  }
}

// Gives one ALIAS=RELATION line per relation, in the order of the FROM clause. Each round finds
// the next terminator, takes the relation and alias before it and goes on behind it: FROM CUSTOMER
// C JOIN ORDERS O ON ... gives C=CUSTOMER and O=ORDERS. Without a FROM clause the result is empty.
std::vector<AnsiString> ParseRelationAliases(const AnsiString& sql) {
  std::vector<AnsiString> lines;
  int32_t fs = 0, fe = 0;
  FindFromClause(sql, fs, fe);
  if (fs == 0) return lines;
  const int32_t clause_end = fe - 1;
  int32_t pos = fs + 4;
  SkipSQLBlanks(sql, pos, clause_end, false, false, false, false);
  const int32_t first = pos;
  static const std::vector<AnsiString> kTerms = {"(", "JOIN", "LEFT", "RIGHT", "OUTER", "INNER", "ON", ",", ""};
  static const std::vector<AnsiString> kAfterArgs = {"JOIN", "LEFT", "RIGHT", "OUTER", "INNER", "ON", ",", ""};
  static const std::vector<AnsiString> kAfterOn = {"JOIN", ","};

  auto add_line = [&](const AnsiString& relation_in, bool parenthesised, const AnsiString& alias_in) {
    if (relation_in.empty()) return;
    AnsiString relation = relation_in;
    // Unquoted names are put in capitals, while quoted names and the text of a derived table stay
    // as written. A relation without an alias stands for itself, as in ORDERS=ORDERS; a derived
    // table without one gives no line, having no name to use.
    if (!parenthesised && !IsQuoted(relation, '"')) relation = AnsiUpperCase(relation);
    AnsiString alias = alias_in;
    if (!alias.empty() && !IsQuoted(alias, '"')) alias = AnsiUpperCase(alias);
    if (alias.empty()) {
      if (parenthesised) return;
      alias = relation;
    }
    lines.push_back(alias + "=" + relation);
  };
  // The alias: the next word between p and the terminator at term_pos.
  auto read_alias = [&](int32_t p, int32_t term_pos) {
    AnsiString alias;
    SkipSQLBlanks(sql, p, term_pos - 1, false, false, false, false);
    if (p < term_pos) ReadSQLWord(sql, p, term_pos - 1, alias);
    // "T AS X" names the alias after the AS.
    if (AnsiSameText(alias, "AS")) {
      alias.clear();
      SkipSQLBlanks(sql, p, term_pos - 1, false, false, false, false);
      if (p < term_pos) ReadSQLWord(sql, p, term_pos - 1, alias);
    }
    return alias;
  };

  while (pos <= clause_end) {
    int32_t s = pos, e = clause_end;
    AnsiString found;
    if (!FindSQLKeyword(sql, "", 0, kTerms, s, e, found)) break;
    int32_t term_pos = e;
    if (found == "(") {
      int32_t p = term_pos;
      // A parenthesis as the first thing in the clause opens a derived table. At a later place it
      // is read as the argument list of the name before it, so PROC(1, 2) P gives P=PROC.
      if (term_pos == first) {
        // A derived table: the parenthesised part with what follows it up to the alias.
        SkipSQLBlanks(sql, p, clause_end, true, false, false, false);
        const AnsiString relation = CopyRange(sql, term_pos, p);
        int32_t s2 = p, e2 = clause_end;
        AnsiString f2;
        FindSQLKeyword(sql, "", 0, kAfterArgs, s2, e2, f2);
        add_line(relation, true, read_alias(p, e2));
        term_pos = e2;
        found = f2;
      } else {
        // A procedure with input arguments.
        const AnsiString relation = Trim(CopyRange(sql, pos, term_pos));
        SkipSQLBlanks(sql, p, clause_end, true, false, true, true);
        if (p <= term_pos) p = term_pos + 1;
        int32_t s2 = p, e2 = clause_end;
        AnsiString f2;
        FindSQLKeyword(sql, "", 0, kAfterArgs, s2, e2, f2);
        AnsiString word;
        int32_t wp = 1;
        ReadSQLWord(relation, wp, 0, word);
        add_line(word, false, read_alias(p, e2));
        term_pos = e2;
        found = f2;
      }
    } else {
      int32_t p = pos;
      SkipSQLBlanks(sql, p, term_pos - 1, false, false, false, false);
      // Between two terminators there may be nothing but blanks, as between LEFT and JOIN; then no
      // line is added.
      if (p < term_pos) {
        AnsiString relation;
        ReadSQLWord(sql, p, term_pos - 1, relation);
        add_line(relation, false, read_alias(p, term_pos));
      }
    }
    if (found.empty() || term_pos > clause_end) break;
    int32_t next = term_pos + Len(found);
    if (found == "ON") {
      // The join condition is passed over up to the next JOIN or comma. Words such as LEFT or
      // INNER in front of that JOIN go with it, so no part of the condition is taken for a
      // relation.
      int32_t s3 = next, e3 = clause_end;
      AnsiString f3;
      if (!FindSQLKeyword(sql, "", 0, kAfterOn, s3, e3, f3)) break;
      next = e3 + Len(f3);
    }
    // The next round must start further on, or the loop would not end.
    if (next <= pos) break;
    pos = next;
  }
  return lines;
}

void ParseRelationAliases(const AnsiString& sql, TStrings* list) {
  if (list == nullptr) return;
  list->BeginUpdate();
  try {
    list->Clear();
    for (const AnsiString& s : ParseRelationAliases(sql)) list->Add(s);
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

// Reads one value expression, such as a number, a parameter, a parenthesised term or several
// joined by operators. On entry end is the last position allowed, with 0 for the whole text; on
// return it is the position just after the value. "10 + 5 NAME" gives "10 + 5 " with end = 8. When
// the text is no value, start and end are both 0.
void ReadValueExpr(const AnsiString& text, int32_t& start, int32_t& end, AnsiString& value,
                   bool give_back_star) {
  value.clear();
  const int32_t len = Len(text);
  if (start < 1) start = 1;
  if (end <= 0 || end > len) end = len;
  // pending means an operand has begun, complete that it has ended and only an operator may extend
  // the expression. numeric marks an operand begun with a digit, which a letter ends. depth counts
  // open parentheses, within which blanks and commas end nothing.
  bool pending = false, complete = false, numeric = false, operator_seen = false;
  int32_t depth = 0;
  char quote = 0;
  int32_t i = start;
  for (; i <= end; ++i) {
    const char c = CharAt(text, i);
    if (quote != 0) {
      value += c;
      if (c == quote) {
        quote = 0;
        if (depth == 0) complete = true;
      }
      continue;
    }
    if (IsBlank(c)) {
      // A blank ends the operand but not the expression, since an operator may still follow it.
      if (pending && depth == 0) complete = true;
      value += c;
      continue;
    }
    bool stop = false;
    switch (c) {
      case '\'':
      case '"':
        if (complete) {
          stop = true;
        } else {
          quote = c;
          pending = true;
        }
        break;
      case '(':
        if (complete) {
          stop = true;
        } else {
          ++depth;
          pending = true;
        }
        break;
      case ')':
        if (complete) {
          stop = true;
        } else {
          --depth;
          if (depth < 1) complete = true;
        }
        break;
      case '*': case '+': case '-': case '/': case '|': {
        const bool pair = c == '|' && CharAt(text, i + 1) == '|' && i + 1 <= end;
        if (c == '|' && !pair) {
          if (pending && depth == 0 && (numeric || complete)) stop = true;
          else if (!pending) {
            pending = true;
            numeric = false;
          }
          break;
        }
        // An operator needs an operand before it and then waits for the next one. Without one at
        // the outer level the reading stops, so a star that opens a select list is not taken into
        // a value. For "||" the first bar is added here and the second at the end of the round.
        if (pending || complete) {
          pending = false;
          complete = false;
          operator_seen = true;
          if (pair) {
            value += c;
            ++i;
          }
        } else if (depth == 0) {
          stop = true;
        }
        break;
      }
      case ',':
      case ';':
        if (depth == 0) stop = true;
        break;
      case ':':
      case '?':
        if (complete || (pending && depth == 0)) {
          stop = true;
        } else {
          pending = true;
          numeric = false;
        }
        break;
      default:
        if (c >= '0' && c <= '9') {
          if (complete) {
            stop = true;
          } else if (!pending) {
            pending = true;
            numeric = true;
          }
        } else if (pending) {
          // Letters go on with a name already begun. After a number or a finished operand they
          // belong to the next item, as the N in "10 NAME".
          if (depth == 0 && (numeric || complete)) stop = true;
        } else {
          pending = true;
          numeric = false;
        }
    }
    if (stop) break;
    value += c;
  }
  const int32_t stop_pos = i;
  const AnsiString trimmed = Trim(value);
  // Only text that begins with a digit or holds ":", "(" or "?" counts as a value. A plain name is
  // refused, so in "FIRST NAME" the column is not used up as the value of FIRST. An empty result
  // is not refused: start stays and end is where the reading stopped.
  if (value.find_first_of(":(?") == AnsiString::npos && !trimmed.empty() &&
      !(trimmed[0] >= '0' && trimmed[0] <= '9')) {
    value.clear();
    start = 0;
    end = 0;
    return;
  }
  // In "FIRST 10 *" the star looks like a multiplication but is the select item. No operand
  // followed it, so it is given back: for " 10 *" the value is " 10 " and end is 5, the place of
  // the star.
  if (give_back_star && operator_seen && !trimmed.empty() && trimmed.back() == '*') {
    int32_t p = stop_pos - 1;
    while (p > start && IsBlank(CharAt(text, p))) --p;
    end = p;  // on the star
    value = Mid(text, start, p - start);
    return;
  }
  end = stop_pos;
}

// Returns the limits as text to put into another select list: "SELECT FIRST 10 SKIP 5 NAME FROM T"
// gives "FIRST 10 SKIP 5 ". The text is read from a copy in capitals, so parameter names in the
// values come back in capitals too.
AnsiString GetFirstSkip(const AnsiString& select_text) {
  const AnsiString up = AnsiUpperCase(select_text);
  const int32_t fp = FindSQLText("FIRST", up, 1, true);
  const int32_t sp = FindSQLText("SKIP", up, 1, true);
  if (fp == 0 && sp == 0) return {};
  // The values end with the select list at the latest, so that a star item or the FROM
  // of a whole statement is never taken for a part of them.
  int32_t ss = 0, se = 0;
  FindSelectClause(up, ss, se, false);
  const int32_t limit = ss > 0 && se > ss ? se - 1 : 0;
  AnsiString first_value, skip_value;
  if (fp > 0) {
    // With SKIP after FIRST, everything between the two words is the value of FIRST and needs no
    // reading as an expression.
    if (sp > fp) {
      first_value = CopyRange(up, fp + 5, sp);
    } else {
      int32_t s = fp + 5, e = limit;
      ReadValueExpr(up, s, e, first_value, true);
    }
  }
  if (sp > 0) {
    int32_t s = sp + 4, e = limit;
    ReadValueExpr(up, s, e, skip_value, true);
  }
  AnsiString r;
  if (!first_value.empty()) r = "FIRST" + first_value;
  if (!skip_value.empty()) r += "SKIP" + skip_value;
  return r;
}

// Takes out ROWS as well as FIRST and SKIP with their values, and leaves the rest of the statement
// in place. Without a select clause only the ROWS part is handled.
void DropRowLimits(AnsiString& sql) {
  // ROWS closes the statement, before FOR UPDATE.
  int32_t s = 1, e = 0;
  AnsiString found;
  if (FindSQLText("ROWS", AnsiUpperCase(sql), 1, true) > 0 &&
      FindSQLKeyword(sql, "ROWS", 0, {"FOR-", "-UPDATE", ";", ""}, s, e, found)) {
    ReplaceRange(sql, "", s, e);
  }
  int32_t ss = 0, se = 0;
  const AnsiString select = GetSelectClause(sql, &ss, &se);
  if (ss == 0) return;
  // Positions found in the copy in capitals are used to cut select itself, so the two must match
  // character for character.
  const AnsiString up = AnsiUpperCase(select);
  const int32_t fp = FindSQLText("FIRST", up, 1, true);
  const int32_t sp = FindSQLText("SKIP", up, 1, true);
  if (fp == 0 && sp == 0) return;
  // The same reading of the values as GetFirstSkip: each ends where its expression does,
  // the select list at the latest.
  int32_t ls = 0, le = 0;
  FindSelectClause(up, ls, le, false);
  const int32_t limit = ls > 0 && le > ls ? le - 1 : 0;
  std::vector<std::pair<int32_t, int32_t>> cut;  // [from, to) in select
  if (fp > 0) {
    if (sp > fp) {
      cut.emplace_back(fp, sp);
    } else {
      int32_t vs = fp + 5, ve = limit;
      AnsiString value;
      ReadValueExpr(up, vs, ve, value, true);
      // Without a readable value the word is kept, since it may then be a column name.
      if (!value.empty()) cut.emplace_back(fp, ve);
    }
  }
  if (sp > 0) {
    int32_t vs = sp + 4, ve = limit;
    AnsiString value;
    ReadValueExpr(up, vs, ve, value, true);
    if (!value.empty()) cut.emplace_back(sp, ve);
  }
  if (cut.empty()) return;
  AnsiString kept = select;
  // Cutting from the back keeps the earlier positions valid. The blank put in for each range keeps
  // the neighbouring words apart.
  std::sort(cut.begin(), cut.end());
  for (auto it = cut.rbegin(); it != cut.rend(); ++it) {
    kept.replace(static_cast<size_t>(it->first - 1), static_cast<size_t>(it->second - it->first), " ");
  }
  SetSelectClause(sql, kept);
}

// Fills list with the names after FOR UPDATE OF, and leaves it empty when that clause or its OF is
// missing. The search runs on the server text, from which the comments are gone.
void GetForUpdateColumns(const AnsiString& sql, TStrings* list) {
  AnsiString server;
  MakeServerSQL(sql, server);
  const AnsiString clause = GetForUpdateClause(server);
  if (list == nullptr) return;
  list->BeginUpdate();
  try {
    list->Clear();
    if (!clause.empty()) {
      int32_t s = 1, e = 0;
      AnsiString f;
      if (FindSQLKeyword(clause, "FOR", kSqlKeyNextIsTerm, {"UPDATE"}, s, e, f)) {
        int32_t os = e + 5, oe = 0;
        AnsiString f2;
        if (FindSQLKeyword(clause, "OF", 0, {";", ""}, os, oe, f2)) {
          AnsiString cols;
          bool inside = false;
          for (char c : From(clause, os + 3)) {
            if (c == '"') inside = !inside;
            // Blanks outside quoted names are dropped, so "A, B" is split as "A,B", while a quoted
            // name keeps its own.
            if (c == ' ' && !inside) continue;
            cols += c;
          }
          list->SetCommaText(cols);
        }
      }
    }
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

// Wraps the whole statement in a counting SELECT where its own select list cannot give the right
// number, and otherwise replaces the select list by COUNT( * ) or COUNT( DISTINCT ... ). In both
// cases PLAN and FOR UPDATE are removed.
AnsiString MakeCountSQL(const AnsiString& select_text, int32_t column_count) {
  AnsiString result = select_text;
  // A grouped statement gives one row per group, FIRST/SKIP limit the rows it gives, a
  // union adds the rows of its later parts, and a DISTINCT row may hold nulls (which a
  // count of concatenated columns passes over): a count in its own select list would
  // count the first group's rows (or fail with more than one row), pass over the limits
  // and the later parts and miss the rows with a null; without the select list its
  // parameters would be missing. Such a statement is counted as a
  // whole, its columns named in the derived table's column list (an expression has none).
  int32_t gs = 0, ge = 0, us = 0, ue = 0;
  FindGroupByClause(select_text, gs, ge);
  FindUnionClause(select_text, us, ue);
  const AnsiString own_select = GetSelectClause(select_text);
  // A parameter of the select list stays where the statement's parameters expect it.
  std::vector<AnsiString> select_params;
  AnsiString ignored;
  int32_t comment_chars = 0;
  // With no parameter character only "?" markers are found, so the names in select_text must
  // already have been turned into markers.
  ParseSQLParams(own_select, &select_params, nullptr, ignored, '\0', false, comment_chars, false);
  // ROWS closes the statement and limits its rows as FIRST and SKIP do; left after a
  // count in the statement's own select list it would limit the single count row instead.
  const bool rows_limit = FindSQLText("ROWS", AnsiUpperCase(select_text), 1, true) > 0;
  // The statement's parameters are passed to the count as they stand, one per marker: an
  // ORDER BY that holds markers stays, and the count takes the whole statement.
  std::vector<AnsiString> order_params;
  ParseSQLParams(GetOrderByClause(select_text), &order_params, nullptr, ignored, '\0', false, comment_chars,
                 false);
  const bool keep_order = rows_limit || !order_params.empty();
  // The derived table needs a name for each column, so this way is open only when column_count is
  // known; 3 columns give C1, C2, C3. With 0 the count goes into the statement's own select list
  // below.
  if (column_count > 0 &&
      (gs != 0 || us != 0 || rows_limit || !select_params.empty() || !order_params.empty() ||
       !GetFirstSkip(own_select).empty() || FindSQLText("DISTINCT", AnsiUpperCase(own_select), 1, true) > 1)) {
    SetPlanClause(result, "");
    if (!keep_order) SetOrderByClause(result, "");
    SetForUpdateClause(result, "");
    AnsiString names;
    for (int32_t i = 1; i <= column_count; ++i) names += (i > 1 ? ", C" : "C") + IntToStr(i);
    return "SELECT COUNT( * ) FROM (\r\n" + Trim(result) + "\r\n) COUNTED_ROWS ( " + names + " )";
  }
  AnsiString count_list = "SELECT COUNT( * )";
  const AnsiString sel = GetSelectClause(select_text);
  // DISTINCT and UNION count only as whole words outside literals, quoted names, comments
  // and parentheses; names that merely contain them are left alone.
  const int32_t dp = FindSQLText("DISTINCT", AnsiUpperCase(sel), 1, true);
  if (dp > 1) {
    AnsiString list = Trim(From(sel, dp + 9));
    AnsiString rewritten;
    int32_t last = 1;
    // The columns are joined into one value, with a separator so that "AB", "C" and "A", "BC" stay
    // different: A, B becomes '.zZz.' || A || '.zZz.' || B. Only commas at the top level are
    // replaced, which leaves function arguments whole.
    for (int32_t p = CharPosAtTopLevel(',', list, 1); p > 0; p = CharPosAtTopLevel(',', list, p + 1)) {
      rewritten += Mid(list, last, p - last) + " || '.zZz.' ||";
      last = p + 1;
    }
    rewritten += From(list, last);
    count_list = "SELECT COUNT( DISTINCT '.zZz.' || " + Trim(rewritten) + " )";
  }
  SetSelectClause(result, count_list);
  SetPlanClause(result, "");
  SetOrderByClause(result, "");
  SetForUpdateClause(result, "");
  const int32_t up = FindSQLText("UNION", AnsiUpperCase(result), 1, true);
  // Only the first part of a union remains here, since the new select list was put into that part
  // alone.
  if (up > 1) result.resize(static_cast<size_t>(up - 1));
  return Trim(result);
}

// Builds the statement that fetches a row by its keys, one "?" per key. The return value is the
// number of parameters in the FROM clause, which come before the key markers; select_params is the
// number in the replaced select list. Together they let the caller line up the old parameters with
// the new statement.
int32_t MakeKeyLookupSQL(const AnsiString& select_text, const AnsiString& new_select,
                         const std::vector<AnsiString>& keys, int32_t& select_params,
                         AnsiString& statement) {
  AnsiString result = select_text;
  const AnsiString kept_select = GetSelectClause(select_text);
  SetSelectClause(result, new_select);
  SetPlanClause(result, "");
  SetOrderByClause(result, "");
  SetForUpdateClause(result, "");

  AnsiString condition;
  for (size_t i = 0; i < keys.size(); ++i) {
    const AnsiString& k = keys[i];
    // A key may be given as NAME=VALUE, of which only the part before the first "=" outside quotes
    // is used. The keys ID and NO give "ID=?" and "NO=?" joined by AND.
    const int32_t eq = CharPosOutsideQuotes('=', k, 1);
    const AnsiString name = eq > 0 ? k.substr(0, static_cast<size_t>(eq - 1)) : k;
    if (i > 0) condition += "\r\n  AND ";
    condition += name + "=?";
  }
  AnsiString where = GetWhereClause(result);
  // The keys go in front of the old conditions, so that their markers follow the FROM parameters
  // directly and the returned count gives their place.
  PrependWhereCondition(where, condition);
  SetWhereClause(result, where);

  std::vector<AnsiString> params;
  AnsiString server;
  int32_t comment_chars = 0;
  ParseSQLParams(GetFromClause(result), &params, nullptr, server, '\0', true, comment_chars, false);
  const int32_t from_params = static_cast<int32_t>(params.size());
  ParseSQLParams(kept_select, &params, nullptr, server, '\0', true, comment_chars, false);
  select_params = static_cast<int32_t>(params.size());
  statement = result;
  return from_params;
}

int32_t MakeKeyLookupSQL(const AnsiString& select_text, const AnsiString& new_select,
                         const TStrings* keys, int32_t& select_params, AnsiString& statement) {
  std::vector<AnsiString> k;
  if (keys) {
    for (int32_t i = 0; i < keys->Count(); ++i) k.push_back(keys->Get(i));
  }
  return MakeKeyLookupSQL(select_text, new_select, k, select_params, statement);
}

namespace {

// A plain text search that may answer yes too often: COLOR and ORDER_NO both hold "OR". That costs
// no more than a needless pair of parentheses.
bool HoldsOrOrComment(const AnsiString& text) {
  return text.find("//") != AnsiString::npos || text.find("--") != AnsiString::npos ||
         AnsiUpperCase(text).find("OR") != AnsiString::npos;
}

}  // namespace

// where must be empty or begin with WHERE and one blank, as the old condition is taken from the
// seventh character on. An empty condition leaves it untouched.
void AddWhereCondition(AnsiString& where, const AnsiString& condition) {
  const AnsiString w = Trim(where);
  const AnsiString c = Trim(condition);
  if (c.empty()) return;
  if (w.empty()) {
    where = "WHERE " + c;
    return;
  }
  const AnsiString old = From(w, 7);
  // Without the parentheses, A=1 OR B=2 followed by AND C=3 would be read as A=1 OR (B=2 AND C=3).
  // The closing one stands on its own line, so a line comment at the end of the old text cannot
  // swallow it.
  if (!HoldsOrOrComment(old) && !HoldsOrOrComment(c)) {
    where = w + "\r\n  AND " + c;
  } else {
    where = " WHERE (\r\n      " + old + "\r\n      )\r\n  AND " + c;
  }
}

// Like AddWhereCondition, but the new condition comes first, so its parameters come before those
// of the old one. If either side may hold an OR or a line comment, both get parentheses.
void PrependWhereCondition(AnsiString& where, const AnsiString& condition) {
  const AnsiString w = Trim(where);
  const AnsiString c = Trim(condition);
  if (c.empty()) return;
  if (w.empty()) {
    where = "WHERE " + c;
    return;
  }
  const AnsiString old = Trim(From(w, 7));
  if (!HoldsOrOrComment(old) && !HoldsOrOrComment(c)) {
    where = "WHERE " + c + "\r\n  AND " + old;
  } else {
    where = "WHERE ( " + c + " ) \r\n  AND  ( " + old + "\r\n)";
  }
}

// Turns a union into SELECT * FROM ( union ) with an alias, so that where applies to the rows of
// all its parts. where is inserted as it stands and must bring its own WHERE. Text before the
// SELECT stays in front. Without a union sql is unchanged and the result is false.
bool SelectFromCompound(AnsiString& sql, const AnsiString& where) {
  int32_t ss = 0, se = 0, us = 0, ue = 0;
  FindSelectClause(sql, ss, se, true);
  FindUnionClause(sql, us, ue);
  if (ss <= 0 || us <= ss || ue <= us) return false;
  const int32_t end = Len(sql) + 1;
  // A PLAN after the last part belongs to that part.
  int32_t tail = std::min(ue, end);
  int32_t ps = 0, pe = 0;
  FindPlanClause(sql, ps, pe);
  if (ps >= ue && pe > ps) tail = std::min(pe, end);
  AnsiString condition = Trim(where);
  // The positions refer to the old text, which is read completely before the assignment replaces
  // it. What follows the union, such as an ORDER BY, goes behind the new condition.
  sql = sql.substr(0, static_cast<size_t>(ss - 1)) + "SELECT * FROM (\r\n" + CopyRange(sql, ss, tail) +
        "\r\n) " + kCompoundAlias + (condition.empty() ? AnsiString() : "\r\n" + condition) + "\r\n" +
        CopyRange(sql, tail, end);
  return true;
}

}  // namespace pelvar
