// SELECT statement clauses: the keyword and terminator search, one finder, reader and
// writer per clause, and the range routines they share.
#include <algorithm>
#include <array>
#include <string_view>

#include "dbengine/IB_Parse.h"
#include "dbengine/ib_parse_internal.h"
#include "platform/sysutils.h"

namespace pelvar {

using namespace ib_parse_detail;

namespace {

struct Pattern {
  AnsiString word;   // decoded, marks removed
  AnsiString upper;  // the word in upper case, for the comparisons
  bool lead_pct = false;
  bool trail_pct = false;
  bool first_half = false;
  bool second_half = false;
  bool stop = false;         // a one-character stop terminator
  bool end_of_text = false;  // the empty terminator
};

Pattern MakePattern(const AnsiString& raw, bool terminator) {
  Pattern p;
  if (terminator && raw.empty()) {
    p.end_of_text = true;
    return p;
  }
  if (terminator && raw.size() == 1) {
    p.stop = true;
    p.word = raw;
    return p;
  }
  AnsiString w = raw;
  if (!w.empty() && w.front() == '%') {
    p.lead_pct = true;
    w.erase(0, 1);
  } else if (!w.empty() && w.front() == '-') {
    p.second_half = true;
    w.erase(0, 1);
  }
  if (!w.empty() && w.back() == '%') {
    p.trail_pct = true;
    w.pop_back();
  } else if (!w.empty() && w.back() == '-') {
    p.first_half = true;
    w.pop_back();
  }
  p.word = DecodeAttributeValue(w);
  p.upper = p.word;
  for (char& ch : p.upper) ch = AnsiUpperChar(ch);
  return p;
}

// Upper case of every character, copied once from the system's table so that the
// scanner's comparisons stay inline.
struct UpperTable {
  unsigned char map[256];
  UpperTable() {
    for (int i = 0; i < 256; ++i) {
      map[i] = static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(i)));
    }
  }
  char operator()(char c) const { return static_cast<char>(map[static_cast<unsigned char>(c)]); }
};
const UpperTable& Upper() {
  static const UpperTable table;
  return table;
}

// Walks a text with the scanner; a comment that ends is passed over with its closing
// characters, and the position after it is flagged.
struct Walker {
  const AnsiString* s;
  int32_t pos;
  TIB_ScanState st;
  int32_t step = 0;
  bool comment_ended = false;

  void Classify() {
    comment_ended = false;
    const bool was = st.InComment();
    step = ScanStep(*s, pos, st);
    if (was && !st.InComment()) {
      pos += step > 0 ? step : 1;
      comment_ended = true;
      step = ScanStep(*s, pos, st);
    }
  }
  void Next() {
    pos += step > 0 ? step : 1;
    Classify();
  }
  // Moves past count characters, then past blanks and comments.
  void SkipWordAndBlanks(int32_t count) {
    const int32_t target = pos + count;
    while (pos < target) Next();
    const int32_t len = Len(*s);
    while (pos <= len && (st.InComment() || IsBlank(CharAt(*s, pos)))) Next();
  }
};

bool SameTextAt(const AnsiString& s, int32_t pos, std::string_view word) {
  const auto n = static_cast<int32_t>(word.size());
  if (pos < 1 || pos + n - 1 > Len(s)) return false;
  const UpperTable& up = Upper();
  const char* at = s.data() + (pos - 1);
  for (int32_t i = 0; i < n; ++i) {
    if (up(at[i]) != up(word[static_cast<size_t>(i)])) return false;
  }
  return true;
}

// Word (already in upper case) at pos, any case.
bool SameUpperTextAt(const AnsiString& s, int32_t pos, const AnsiString& upper) {
  const int32_t n = Len(upper);
  if (pos < 1 || pos + n - 1 > Len(s)) return false;
  const UpperTable& up = Upper();
  const char* at = s.data() + (pos - 1);
  for (int32_t i = 0; i < n; ++i) {
    if (up(at[i]) != upper[static_cast<size_t>(i)]) return false;
  }
  return true;
}

bool MatchWordAt(const AnsiString& s, int32_t pos, bool word_start, const Pattern& p) {
  const int32_t n = Len(p.word);
  if (n == 0) return false;
  if (!p.lead_pct && !word_start) return false;
  if (!SameUpperTextAt(s, pos, p.upper)) return false;
  if (!p.trail_pct && pos + n <= Len(s) && !WordBreakChar(CharAt(s, pos + n), true)) return false;
  return true;
}

bool WordStartAfterSkip(const AnsiString& s, const Walker& w) {
  return w.comment_ended || WordBreakChar(CharAt(s, w.pos - 1), true);
}

const std::vector<AnsiString> kSelectTerms = {"FROM", "WHERE", "GROUP-", "-BY", "HAVING",
                                              "UNION", "PLAN", "ORDER-", "-BY", "ROWS",
                                              "FOR-", "-UPDATE", ";", ""};
// WITH LOCK closes every clause before it: the server takes it also without FOR UPDATE,
// at the end of the statement, and it belongs to none of them.
const std::vector<AnsiString> kFromTerms = {"WHERE", "GROUP-", "-BY", "HAVING", "UNION",
                                            "PLAN", "ORDER-", "-BY", "ROWS", "FOR-",
                                            "-UPDATE", "WITH-", "-LOCK", ";", ""};
// ROWS closes a WHERE clause as it closes the other clauses before it.
const std::vector<AnsiString> kWhereTerms = {"ORDER-", "-BY", "GROUP-", "-BY", "HAVING",
                                             "UNION", "PLAN", "ROWS", "FOR-", "-UPDATE",
                                             "WITH-", "-LOCK", ";", ""};
const std::vector<AnsiString> kGroupByTerms = {"HAVING", "UNION", "PLAN", "ORDER-", "-BY",
                                               "ROWS", "FOR-", "-UPDATE", "WITH-", "-LOCK",
                                               ";", ""};
const std::vector<AnsiString> kHavingTerms = {"UNION", "PLAN", "ORDER-", "-BY", "ROWS",
                                              "FOR-", "-UPDATE", "WITH-", "-LOCK", ";", ""};
const std::vector<AnsiString> kUnionTerms = {"PLAN", "ORDER-", "-BY", "ROWS", "FOR-",
                                             "-UPDATE", "WITH-", "-LOCK", ";", ""};
const std::vector<AnsiString> kPlanTerms = {"ORDER-", "-BY", "ROWS", "FOR-", "-UPDATE",
                                            "WITH-", "-LOCK", ";", ""};
const std::vector<AnsiString> kOrderByTerms = {"ROWS", "FOR-", "-UPDATE", "WITH-", "-LOCK", ";", ""};
const std::vector<AnsiString> kForUpdateTerms = {"WITH", "LOCK", ";", ""};

AnsiString ReadClause(const AnsiString& sql, void (*finder)(const AnsiString&, int32_t&, int32_t&),
                      int32_t* start_out, int32_t* end_out) {
  int32_t s = 0, e = 0;
  finder(sql, s, e);
  if (start_out) *start_out = s;
  if (end_out) *end_out = e;
  return s == 0 ? AnsiString() : Trim(CopyRange(sql, s, e));
}

using Finder = void (*)(const AnsiString&, int32_t&, int32_t&);

void OwnSelect(const AnsiString& sql, int32_t& s, int32_t& e) { FindSelectClause(sql, s, e, true); }

// Replaces the clause when present; otherwise inserts it at the end of the nearest
// preceding clause that is present, or in front of the text.
void WriteClause(AnsiString& sql, const AnsiString& clause, Finder own,
                 std::initializer_list<Finder> preceding) {
  int32_t s = 0, e = 0;
  own(sql, s, e);
  if (s != 0) {
    ReplaceRange(sql, clause, s, e);
    return;
  }
  for (Finder f : preceding) {
    int32_t ps = 0, pe = 0;
    f(sql, ps, pe);
    if (ps != 0) {
      ReplaceRange(sql, clause, pe, pe);
      return;
    }
  }
  ReplaceRange(sql, clause, 1, 1);
}

}  // namespace

namespace {

// The keywords and terminators of a search turned into patterns, with what they say
// about parentheses, brackets, quotes and stop characters. A search depends only on
// these texts and the flags, so the searches the clause finders repeat on every text
// are compiled once.
struct CompiledSearch {
  AnsiString keywords;
  std::vector<AnsiString> terminators;
  uint8_t compile_flags = 0;
  std::vector<Pattern> kw, terms;
  bool track_parens = true;
  bool skip_brackets = false;
  bool track_brackets = false;
  bool look_literals = false;
  bool look_names = false;
  bool any_lead_pct = false;
  bool has_end_term = false;
  std::array<bool, 256> is_stop{};  // the one-character stop terminators
};

// The flags that shape the compiled form.
constexpr uint8_t kCompileFlags = kSqlKeyInParens | kSqlKeySkipBrackets;

// Blanks do not count around a quoted pattern, as IsQuoted trims them.
bool QuotedWith(const AnsiString& raw, char quote) {
  size_t i = 0, n = raw.size();
  while (i < n && IsBlank(raw[i])) ++i;
  while (n > i && IsBlank(raw[n - 1])) --n;
  return n - i >= 2 && raw[i] == quote && raw[n - 1] == quote;
}

CompiledSearch Compile(const AnsiString& keywords, uint8_t flags,
                       const std::vector<AnsiString>& terminators) {
  CompiledSearch c;
  c.keywords = keywords;
  c.terminators = terminators;
  c.compile_flags = static_cast<uint8_t>(flags & kCompileFlags);
  std::vector<AnsiString> raw_words;
  {
    size_t i = 0;
    while (i < keywords.size()) {
      while (i < keywords.size() && IsBlank(keywords[i])) ++i;
      size_t j = i;
      while (j < keywords.size() && !IsBlank(keywords[j])) ++j;
      if (j > i) raw_words.push_back(keywords.substr(i, j - i));
      i = j;
    }
  }
  c.track_parens = (flags & kSqlKeyInParens) == 0;
  c.skip_brackets = (flags & kSqlKeySkipBrackets) != 0;
  c.track_brackets = c.skip_brackets;
  // A pattern that is an opening parenthesis, or is put in parentheses, is looked for
  // inside parentheses as well; the same for square brackets.
  auto opens_and_closes = [](const AnsiString& raw, char open, char close) {
    return !raw.empty() && raw.front() == open && (raw.size() == 1 || raw.back() == close);
  };
  auto note_raw = [&](const AnsiString& raw) {
    if (opens_and_closes(raw, '(', ')')) c.track_parens = false;
    if (opens_and_closes(raw, '[', ']')) c.track_brackets = false;
    if (QuotedWith(raw, '\'')) c.look_literals = true;
    if (QuotedWith(raw, '"')) c.look_names = true;
  };
  for (const AnsiString& w : raw_words) {
    note_raw(w);
    c.kw.push_back(MakePattern(w, false));
    c.any_lead_pct = c.any_lead_pct || c.kw.back().lead_pct;
  }
  for (const AnsiString& t : terminators) {
    note_raw(t);
    c.terms.push_back(MakePattern(t, true));
    const Pattern& p = c.terms.back();
    c.any_lead_pct = c.any_lead_pct || p.lead_pct;
    if (p.end_of_text) c.has_end_term = true;
    if (p.stop) c.is_stop[static_cast<unsigned char>(p.word[0])] = true;
  }
  return c;
}

// The compiled form of a search by its texts: the last few searches are kept, as the
// callers repeat a small set of them.
const CompiledSearch& CompiledFor(const AnsiString& keywords, uint8_t flags,
                                  const std::vector<AnsiString>& terminators) {
  constexpr size_t kKept = 8;
  thread_local std::vector<CompiledSearch> kept;
  thread_local size_t next = 0;
  if (kept.empty()) kept.reserve(kKept);
  const auto compile_flags = static_cast<uint8_t>(flags & kCompileFlags);
  for (const CompiledSearch& c : kept) {
    if (c.compile_flags == compile_flags && c.keywords == keywords && c.terminators == terminators) {
      return c;
    }
  }
  if (kept.size() < kKept) {
    kept.push_back(Compile(keywords, flags, terminators));
    return kept.back();
  }
  CompiledSearch& slot = kept[next];
  next = (next + 1) % kKept;
  slot = Compile(keywords, flags, terminators);
  return slot;
}

bool RunSearch(const CompiledSearch& c, const AnsiString& sql, uint8_t flags, int32_t& start_pos,
               int32_t& end_pos, AnsiString& found);

}  // namespace

bool FindSQLKeyword(const AnsiString& sql, const AnsiString& keywords, uint8_t flags,
                    const std::vector<AnsiString>& terminators, int32_t& start_pos,
                    int32_t& end_pos, AnsiString& found) {
  if (sql.empty()) return false;
  return RunSearch(CompiledFor(keywords, flags, terminators), sql, flags, start_pos, end_pos,
                   found);
}

namespace {

bool RunSearch(const CompiledSearch& cs, const AnsiString& sql, uint8_t flags, int32_t& start_pos,
               int32_t& end_pos, AnsiString& found) {
  const int32_t len = Len(sql);
  if (len == 0) return false;
  const int32_t limit = end_pos <= 0 || end_pos > len ? len : end_pos;
  const int32_t start = std::max(start_pos, 1);
  if (start > limit) return false;
  found.clear();

  const std::vector<Pattern>& kw = cs.kw;
  const std::vector<Pattern>& terms = cs.terms;
  const bool track_parens = cs.track_parens;
  const bool skip_brackets = cs.skip_brackets;
  const bool track_brackets = cs.track_brackets;
  const bool look_literals = cs.look_literals, look_names = cs.look_names;
  const bool any_lead_pct = cs.any_lead_pct, has_end_term = cs.has_end_term;
  const std::array<bool, 256>& is_stop = cs.is_stop;

  bool keyword_phase = !kw.empty();
  if (!keyword_phase) start_pos = start;
  int32_t nest = 0;
  const bool psql = (flags & kSqlKeyPsqlBlocks) != 0;

  Walker w{&sql, start, {}};
  w.st.ParenDepth = track_parens ? 0 : kScanDepthUntracked;
  w.st.BracketDepth = track_brackets ? 0 : kScanDepthUntracked;
  w.Classify();

  auto whole_word = [&](int32_t pos, const char* word) {
    const int32_t n = static_cast<int32_t>(std::char_traits<char>::length(word));
    return SameTextAt(sql, pos, word) && (pos + n > len || WordBreakChar(CharAt(sql, pos + n), true));
  };

  while (w.pos <= limit) {
    const char c = CharAt(sql, w.pos);
    const bool eligible = !w.st.InComment() && !IsBlank(c) &&
                          (!w.st.InSingleQuotes || look_literals) &&
                          (!w.st.InDoubleQuotes || look_names) &&
                          (!track_parens || w.st.ParenDepth < 1) &&
                          (!skip_brackets || !track_brackets || w.st.BracketDepth < 1);
    if (!eligible) {
      w.Next();
      continue;
    }
    if (!w.st.InQuotes() && nest == 0 && is_stop[static_cast<unsigned char>(c)]) {
      found = AnsiString(1, c);
      end_pos = w.pos;
      if (keyword_phase) {
        start_pos = w.pos;
        return false;
      }
      return true;
    }
    const bool word_start = w.pos == start || w.comment_ended || WordBreakChar(CharAt(sql, w.pos - 1), true);
    if (!word_start && !any_lead_pct) {
      w.Next();
      continue;
    }
    if (psql && word_start && !w.st.InQuotes()) {
      if (whole_word(w.pos, "BEGIN") || whole_word(w.pos, "CASE")) {
        ++nest;
        w.Next();
        continue;
      }
      if (nest > 0 && whole_word(w.pos, "END")) {
        --nest;
        w.Next();
        continue;
      }
    }
    if (nest > 0) {
      w.Next();
      continue;
    }
    if (keyword_phase) {
      Walker m = w;
      bool ok = true;
      bool ws = word_start;
      for (size_t i = 0; i < kw.size() && ok; ++i) {
        if (i > 0) {
          m.SkipWordAndBlanks(Len(kw[i - 1].word));
          ws = WordStartAfterSkip(sql, m);
        }
        ok = m.pos <= len && !m.st.InComment() && MatchWordAt(sql, m.pos, ws, kw[i]);
      }
      if (ok) {
        start_pos = w.pos;
        keyword_phase = false;
        const int32_t target = m.pos + Len(kw.back().word);
        while (m.pos < target) m.Next();
        w = m;
        continue;
      }
      if (flags & kSqlKeyFirstWord) return false;
      w.Next();
      continue;
    }
    // Terminating phase: the terminator list in its order.
    {
      AnsiString prefix;
      Walker cur = w;
      bool cur_ws = word_start;
      for (const Pattern& p : terms) {
        if (p.stop || p.end_of_text) continue;
        if (p.second_half && prefix.empty()) continue;
        const bool ok = cur.pos <= len && !cur.st.InComment() && MatchWordAt(sql, cur.pos, cur_ws, p);
        if (!ok) {
          if (!prefix.empty()) {
            prefix.clear();
            cur = w;
            cur_ws = word_start;
          }
          continue;
        }
        if (p.first_half) {
          prefix = prefix.empty() ? p.word : prefix + " " + p.word;
          cur.SkipWordAndBlanks(Len(p.word));
          cur_ws = WordStartAfterSkip(sql, cur);
          continue;
        }
        if (p.second_half) {
          end_pos = w.pos;
          found = prefix + " " + p.word;
        } else {
          end_pos = cur.pos;
          found = p.word;
        }
        return true;
      }
    }
    if ((flags & kSqlKeyNextIsTerm) == 0) {
      w.Next();
      continue;
    }
    if (flags & kSqlKeyFirstWord) {
      found.clear();
      return false;
    }
    if (kw.empty()) {
      // No keyword to look for again: the search goes on to the terminator.
      w.Next();
      continue;
    }
    keyword_phase = true;  // look for the keyword again at this same position
  }

  end_pos = limit + 1;
  bool result = false;
  if (has_end_term) {
    result = !keyword_phase;
    found.clear();
  }
  return result;
}

}  // namespace

namespace {

// The clauses a finder looks for; each has its search compiled once.
enum ClauseKind : uint8_t {
  kcStatementSelect,
  kcSelect,
  kcFrom,
  kcWhere,
  kcGroupBy,
  kcHaving,
  kcUnion,
  kcPlan,
  kcOrderBy,
  kcForUpdate,
  kcCount
};

const CompiledSearch& ClauseSearch(ClauseKind kind) {
  static const std::array<CompiledSearch, kcCount> searches = {
      Compile("SELECT", 0, kSelectTerms),     Compile("SELECT", 0, kSelectTerms),
      Compile("FROM", 0, kFromTerms),         Compile("WHERE", 0, kWhereTerms),
      Compile("GROUP BY", 0, kGroupByTerms),  Compile("HAVING", 0, kHavingTerms),
      Compile("UNION", 0, kUnionTerms),       Compile("PLAN", 0, kPlanTerms),
      Compile("ORDER BY", 0, kOrderByTerms),  Compile("FOR UPDATE", 0, kForUpdateTerms)};
  return searches[kind];
}

// Whether the text holds, anywhere and in any case, the first keyword of the search or
// one of its stop characters; without either a search cannot find nor stop at anything.
bool CouldStopOrMatch(const CompiledSearch& cs, const AnsiString& sql) {
  if (cs.kw.empty() || cs.kw[0].lead_pct || cs.kw[0].upper.empty()) return true;
  const AnsiString& word = cs.kw[0].upper;
  const UpperTable& up = Upper();
  const size_t n = word.size();
  const char first = word[0];
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = up(sql[i]);
    if (cs.is_stop[static_cast<unsigned char>(sql[i])]) return true;
    if (c != first || i + n > sql.size()) continue;
    size_t k = 1;
    while (k < n && up(sql[i + k]) == word[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

// A clause's place depends on nothing but the text, and the same text is asked for its
// clauses many times over while a statement is prepared: the places found are kept for
// the last few texts, keyed by the exact text.
struct ClausePlaces {
  AnsiString text;
  std::array<int32_t, kcCount> start{};
  std::array<int32_t, kcCount> end{};
  uint32_t known = 0;
};

// Texts longer than this are searched each time rather than copied.
constexpr size_t kMaxKeptText = 16384;

void FindClausePlace(const AnsiString& sql, ClauseKind kind, int32_t& start_pos,
                     int32_t& end_pos) {
  constexpr size_t kKept = 4;
  thread_local std::array<ClausePlaces, kKept> kept;
  thread_local size_t next = 0;
  ClausePlaces* hit = nullptr;
  if (sql.size() <= kMaxKeptText) {
    for (ClausePlaces& k : kept) {
      if (k.known != 0 && k.text.size() == sql.size() && k.text == sql) {
        hit = &k;
        break;
      }
    }
    if (hit != nullptr && (hit->known & (1u << kind)) != 0) {
      start_pos = hit->start[kind];
      end_pos = hit->end[kind];
      return;
    }
  }
  start_pos = 0;
  end_pos = 0;
  const CompiledSearch& cs = ClauseSearch(kind);
  bool ok = false;
  // (The statement's own SELECT gives up at its first word instead.)
  if (kind != kcStatementSelect && !sql.empty() && !CouldStopOrMatch(cs, sql)) {
    // Neither the keyword nor a stop character anywhere: the search would walk the whole
    // text and end there.
    end_pos = Len(sql) + 1;
  } else {
    AnsiString found;
    ok = RunSearch(cs, sql, kind == kcStatementSelect ? kSqlKeyFirstWord : 0, start_pos, end_pos,
                   found);
  }
  if (kind == kcFrom && !ok) {
    start_pos = 0;
    end_pos = 0;
  }
  if (kind == kcWhere && start_pos != 0) {
    int32_t us = 0, ue = 0;
    FindClausePlace(sql, kcUnion, us, ue);
    if (us != 0 && us < start_pos && ue >= end_pos) start_pos = 0;
  }
  if (sql.size() > kMaxKeptText) return;
  if (hit == nullptr) {
    // The search for the union clause above may have kept this text meanwhile.
    for (ClausePlaces& k : kept) {
      if (k.known != 0 && k.text.size() == sql.size() && k.text == sql) {
        hit = &k;
        break;
      }
    }
  }
  if (hit == nullptr) {
    hit = &kept[next];
    next = (next + 1) % kKept;
    hit->text = sql;
    hit->known = 0;
  }
  hit->start[kind] = start_pos;
  hit->end[kind] = end_pos;
  hit->known |= 1u << kind;
}

}  // namespace

namespace {

// The statement opens with common table expressions: WITH [RECURSIVE] name AS (...), ....
bool StartsWithCommonTables(const AnsiString& sql) {
  // Most statements start with another letter: they are answered without a scan.
  const size_t first = sql.find_first_not_of(" \t\r\n");
  if (first == AnsiString::npos) return false;
  const char c = sql[first];
  if (c != 'W' && c != 'w' && c != '/' && c != '-') return false;
  if (FindSQLText("WITH", AnsiUpperCase(sql), 1, true) == 0) return false;
  int32_t s = 1, e = 0;
  AnsiString found;
  return FindSQLKeyword(sql, "WITH", kSqlKeyFirstWord, {""}, s, e, found);
}

}  // namespace

void FindSelectClause(const AnsiString& sql, int32_t& start_pos, int32_t& end_pos,
                      bool statement_select) {
  // After common table expressions, whose bodies stand in parentheses, the statement's own
  // SELECT is the first one at depth 0.
  if (statement_select && StartsWithCommonTables(sql)) statement_select = false;
  FindClausePlace(sql, statement_select ? kcStatementSelect : kcSelect, start_pos, end_pos);
}
void FindFromClause(const AnsiString& sql, int32_t& start_pos, int32_t& end_pos) {
  FindClausePlace(sql, kcFrom, start_pos, end_pos);
}
void FindWhereClause(const AnsiString& sql, int32_t& start_pos, int32_t& end_pos) {
  FindClausePlace(sql, kcWhere, start_pos, end_pos);
}
void FindGroupByClause(const AnsiString& sql, int32_t& s, int32_t& e) {
  FindClausePlace(sql, kcGroupBy, s, e);
}
void FindHavingClause(const AnsiString& sql, int32_t& s, int32_t& e) {
  FindClausePlace(sql, kcHaving, s, e);
}
void FindUnionClause(const AnsiString& sql, int32_t& s, int32_t& e) {
  FindClausePlace(sql, kcUnion, s, e);
}
void FindPlanClause(const AnsiString& sql, int32_t& s, int32_t& e) {
  FindClausePlace(sql, kcPlan, s, e);
}
void FindOrderByClause(const AnsiString& sql, int32_t& s, int32_t& e) {
  FindClausePlace(sql, kcOrderBy, s, e);
}
void FindForUpdateClause(const AnsiString& sql, int32_t& s, int32_t& e) {
  FindClausePlace(sql, kcForUpdate, s, e);
}

AnsiString GetSelectClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, OwnSelect, s, e); }
AnsiString GetFromClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, FindFromClause, s, e); }
AnsiString GetWhereClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, FindWhereClause, s, e); }
AnsiString GetGroupByClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, FindGroupByClause, s, e); }
AnsiString GetHavingClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, FindHavingClause, s, e); }
AnsiString GetUnionClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, FindUnionClause, s, e); }
AnsiString GetPlanClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, FindPlanClause, s, e); }
AnsiString GetOrderByClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, FindOrderByClause, s, e); }
AnsiString GetForUpdateClause(const AnsiString& sql, int32_t* s, int32_t* e) { return ReadClause(sql, FindForUpdateClause, s, e); }

void SetSelectClause(AnsiString& sql, const AnsiString& clause) {
  int32_t s = 0, e = 0;
  OwnSelect(sql, s, e);
  if (s != 0) {
    ReplaceRange(sql, clause, s, e);
    return;
  }
  int32_t fs = 0, fe = 0;
  FindFromClause(sql, fs, fe);
  ReplaceRange(sql, clause, 1, fs != 0 ? fs : 1);
}

void SetFromClause(AnsiString& sql, const AnsiString& clause) {
  WriteClause(sql, clause, FindFromClause, {OwnSelect});
}
void SetWhereClause(AnsiString& sql, const AnsiString& clause) {
  WriteClause(sql, clause, FindWhereClause, {FindFromClause, OwnSelect});
}
void SetGroupByClause(AnsiString& sql, const AnsiString& clause) {
  WriteClause(sql, clause, FindGroupByClause, {FindWhereClause, FindFromClause, OwnSelect});
}
void SetHavingClause(AnsiString& sql, const AnsiString& clause) {
  WriteClause(sql, clause, FindHavingClause,
              {FindGroupByClause, FindWhereClause, FindFromClause, OwnSelect});
}
void SetUnionClause(AnsiString& sql, const AnsiString& clause) {
  WriteClause(sql, clause, FindUnionClause,
              {FindHavingClause, FindGroupByClause, FindWhereClause, FindFromClause, OwnSelect});
}
void SetPlanClause(AnsiString& sql, const AnsiString& clause) {
  WriteClause(sql, clause, FindPlanClause,
              {FindUnionClause, FindHavingClause, FindGroupByClause, FindWhereClause,
               FindFromClause, OwnSelect});
}
void SetOrderByClause(AnsiString& sql, const AnsiString& clause) {
  WriteClause(sql, clause, FindOrderByClause,
              {FindPlanClause, FindUnionClause, FindHavingClause, FindGroupByClause,
               FindWhereClause, FindFromClause, OwnSelect});
}
namespace {

// WITH LOCK standing without FOR UPDATE at the end of the statement (the server takes it
// so): its position and that of what ends it (";" or the end of the text).
bool FindLoneWithLock(const AnsiString& sql, int32_t& s, int32_t& e) {
  if (FindSQLText("LOCK", AnsiUpperCase(sql), 1, true) == 0) return false;
  int32_t fs = 0, fe = 0;
  FindFromClause(sql, fs, fe);
  if (fs == 0) return false;
  s = fs;
  e = 0;
  AnsiString found;
  return FindSQLKeyword(sql, "WITH LOCK", 0, {";", ""}, s, e, found);
}

}  // namespace

void SetForUpdateClause(AnsiString& sql, const AnsiString& clause) {
  int32_t s = 0, e = 0;
  FindForUpdateClause(sql, s, e);
  if (s == 0) {
    // A lone WITH LOCK goes with the clause removed, and stands after a clause added.
    int32_t ls = 0, le = 0;
    if (FindLoneWithLock(sql, ls, le)) {
      if (Trim(clause).empty()) ReplaceRange(sql, clause, ls, le);
      else ReplaceRange(sql, clause, ls, ls);
      return;
    }
  }
  if (s != 0) {
    // WITH LOCK ends the clause but cannot stand without it: it goes with a clause
    // removed (a count or a key look-up that kept it would fail on the server).
    if (Trim(clause).empty() && e <= Len(sql)) {
      int32_t ws = e, we = 0;
      AnsiString found;
      if (FindSQLKeyword(sql, "WITH LOCK", kSqlKeyFirstWord, {";", ""}, ws, we, found)) e = we;
    }
    ReplaceRange(sql, clause, s, e);
    return;
  }
  sql = sql + "\r\n" + clause;
}

AnsiString CopyRange(const AnsiString& text, int32_t start, int32_t end) {
  if (start < 1) return {};
  if (end == 0) return From(text, start);
  if (start >= end) return {};
  return Mid(text, start, end - start);
}

void ReplaceRange(AnsiString& sql, const AnsiString& new_text, int32_t start, int32_t end) {
  AnsiString r;
  if (start != 0) r = Trim(Mid(sql, 1, start - 1)) + "\r\n";
  r += Trim(new_text);
  r += "\r\n";
  if (end != 0) r += Trim(From(sql, end));
  sql = std::move(r);
}

bool IsProcedureDDL(const AnsiString& sql) {
  static const std::vector<AnsiString> terms = {"TRIGGER", "PROCEDURE"};
  for (const char* head : {"CREATE", "CREATE OR REPLACE", "CREATE OR ALTER", "ALTER", "DROP", "RECREATE"}) {
    int32_t s = 1, e = 0;
    AnsiString found;
    if (FindSQLKeyword(sql, head, kSqlKeyFirstWord | kSqlKeyNextIsTerm, terms, s, e, found)) return true;
  }
  return false;
}

}  // namespace pelvar
