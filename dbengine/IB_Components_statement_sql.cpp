// What a statement knows about its SQL: the select items, relation aliases and the key
// relation, the questions other components ask of the text (aggregates, procedures,
// EXECUTE BLOCK), the server text with its parameter names put back; and the SQL
// strings' clause cache and definition copy.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "dbengine/IB_Components_statement.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbclient/IB_SchemaCache.h"
#include "dbengine/IB_Parse.h"
#include "dbengine/IB_SchemaFacts.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Works on its own copy and swaps bytes one for one, so the length and every position stay the
// same. Callers use it so that a search for a blank also matches where the text has a tab or a
// line break.
AnsiString ControlsToBlanks(AnsiString Text) {
  for (char& c : Text) {
    // Without the cast, a char type that is signed would make bytes from 128 up negative, and
    // accented letters would turn into blanks.
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return Text;
}

// The position (1-based) of the last blank outside literals, quoted names, comments,
// parentheses and brackets; 0 when there is none.
int32_t LastTopLevelBlank(const AnsiString& Item) {
  TIB_ScanState st;
  int32_t last = 0;
  const int32_t len = static_cast<int32_t>(Item.size());
  for (int32_t i = 1; i <= len;) {
    // The state is read before ScanSQLChar consumes character i, so it describes what surrounds
    // that character. In "a (b c) d" the blank at 5 is inside the parentheses and is passed over;
    // the result is 8.
    const bool outside = !st.InQuotes() && !st.InComment() && st.ParenDepth == 0 &&
                         st.BracketDepth == 0;
    if (outside && static_cast<unsigned char>(Item[static_cast<size_t>(i - 1)]) <= 32) last = i;
    const int32_t step = ScanSQLChar(Item, i, st);
    // A step below 1 would leave i where it is and loop forever, so the walk advances by at least
    // one character.
    i += std::max(step, 1);
  }
  return last;
}

// Whether a word can be an alias written without AS: a double-quoted name, or a plain
// identifier that is no reserved word (END of a CASE, a collation's name after COLLATE and
// the like end expressions, they are no aliases).
bool CanBeAlias(const AnsiString& Word, const AnsiString& Before) {
  if (Word.empty()) return false;
  if (Word.size() >= 2 && Word.front() == '"' && Word.back() == '"') return true;
  const auto ident = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 128;
  };
  // A word that starts with a digit is a number, hence part of the expression.
  if (std::isdigit(static_cast<unsigned char>(Word.front()))) return false;
  if (!std::all_of(Word.begin(), Word.end(), ident)) return false;
  const auto& words = ReservedWords();
  // The binary search needs ReservedWords() sorted and in upper case; an unsorted entry could be
  // missed and then be stripped as if it were an alias.
  if (std::binary_search(words.begin(), words.end(), AnsiUpperCase(Word))) return false;
  // The word after an operator or a keyword such as COLLATE is an operand.
  const AnsiString prev = AnsiUpperCase(Before);
  // With nothing before it, the word is the whole expression and must stay.
  if (prev.empty()) return false;
  const char last = prev.back();
  // In "A + B" the text before B ends in "+", so B is an operand; in "A B" it ends in a letter and
  // B can be an alias.
  if (std::strchr("|+-*/=<>,.(:", last) != nullptr) return false;
  const size_t word_start = prev.find_last_of(" \t\r\n");
  const AnsiString prev_word = word_start == AnsiString::npos ? prev : prev.substr(word_start + 1);
  return prev_word != "COLLATE";
}

// The item text without its alias: the part before AS, else, when the last word (after the
// last blank outside parentheses, brackets, literals and quoted names) is an alias, the part
// before it.
AnsiString StripItemAlias(const AnsiString& Item) {
  // The position found in the upper-case copy is used to cut the original, so both must have the
  // same length.
  const AnsiString upper = AnsiUpperCase(Item);
  const int32_t as = FindSQLText("AS", upper, 1, true);
  if (as > 1) return Trim(Item.substr(0, static_cast<size_t>(as - 1)));
  const int32_t blank = LastTopLevelBlank(Item);
  // Positions are 1-based while substr counts from 0. For "SUM(A) TOTAL" the blank is at 7:
  // substr(0, 6) gives "SUM(A)" and substr(7) gives "TOTAL". A blank at position 1 has no
  // expression before it.
  if (blank > 1) {
    const AnsiString before = Trim(Item.substr(0, static_cast<size_t>(blank - 1)));
    if (CanBeAlias(Trim(Item.substr(static_cast<size_t>(blank))), before)) return before;
  }
  return Item;
}

// The position of ".*" outside double quotes (1-based), 0 when none.
int32_t StarSuffixPos(const AnsiString& Item) {
  bool quoted = false;
  for (size_t i = 0; i + 1 < Item.size(); ++i) {
    // A doubled quote inside a quoted name flips the flag twice and so leaves it unchanged. For
    // C.* the dot is at index 1 and the result is 2.
    if (Item[i] == '"') quoted = !quoted;
    if (!quoted && Item[i] == '.' && Item[i + 1] == '*') return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

}  // namespace

// --- Select items ----------------------------------------------------------------------------

TIB_StringList* TIB_Statement::GetSQLSelectItems() {
  // Expansion waits until someone asks, since it may need schema data. The list handed out is the
  // statement's own, not a copy.
  if (select_items_stale_) ExpandSelectItems();
  return select_items_.get();
}

// Walks the list once, editing it in place. An entry "<*>" marks the next entry as a star: the
// marker is deleted and the star replaced by the relation's field names. Other entries lose their
// alias. With fields ID and NAME, the entries "<*>", "C.*", "X" become "ID", "NAME", "X".
void TIB_Statement::ExpandSelectItems() {
  // The flag falls before the work, so a call to GetSQLSelectItems during the walk returns the
  // list instead of starting a second expansion.
  select_items_stale_ = false;
  TIB_StringList* list = select_items_.get();
  list->BeginUpdate();
  try {
    int32_t i = 0;
    while (i < list->Count()) {
      const AnsiString item = Trim(ControlsToBlanks(DecodeAttributeValue(list->Strings(i))));
      if (item != "<*>") {
        const AnsiString plain = EncodeAttributeValue(StripItemAlias(item));
        if (plain != list->Strings(i)) list->Put(i, plain);
        ++i;
        continue;
      }
      list->Delete(i);
      // The marker was the last entry, so there is no star to read at i.
      if (i >= list->Count()) break;
      const AnsiString star = Trim(ControlsToBlanks(DecodeAttributeValue(list->Strings(i))));
      AnsiString relation;
      if (star == "*") {
        // A bare star is resolved through the key relation alone. If that gives no relation, the
        // name stays empty and the star is kept.
        relation = GetRelationByAlias(GetEffectiveKeyRelation());
      } else if (const int32_t at = StarSuffixPos(star); at > 0) {
        relation = GetRelationByAlias(star.substr(0, static_cast<size_t>(at - 1)));
      }
      std::vector<AnsiString> names;
      TIB_Connection* c = IB_Connection();
      if (!relation.empty() && c != nullptr && SchemaTableFields(c, relation, names) &&
          !names.empty()) {
        // The star goes only once the names are in hand. Each insert moves i on, so the new names
        // are not walked again as items.
        list->Delete(i);
        for (const AnsiString& name : names) {
          list->Insert(i, EncodeAttributeValue(name));
          ++i;
        }
      }
      // Otherwise the star stays and the walk treats it as a plain item next.
    }
  } catch (...) {
    // EndUpdate must match BeginUpdate on the failing path too, or the list would stay in its
    // update state.
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

// --- Key relation and aliases ------------------------------------------------------------------

void TIB_Statement::SetKeyRelation(const AnsiString& Value) {
  // The comparison is exact, so a change of letter case alone also unprepares the statement.
  if (Value == key_relation_) return;
  ColumnRulesChanged();
  // The preparation made under the old key relation is dropped before the new value is stored.
  SysUnprepare();
  key_relation_ = Value;
}

// An explicit KeyRelation wins; otherwise the sole relation of the fields is taken. With two
// relations and no explicit value the result is empty, and callers must cope with that.
void TIB_Statement::GetEffectiveKeyRelation(AnsiString& Relation) {
  Relation = key_relation_;
  if (Relation.empty() && fields_->GetRelationCount() == 1) {
    Relation = fields_->GetRelationName(0);
  }
}

// An empty result means the alias is unknown. TIB_UpdateSQL relies on this: alias C of CUSTOMER
// yields "CUSTOMER C" in its UPDATE, while an unknown name is used as it stands.
void TIB_Statement::GetRelationByAlias(const AnsiString& Alias, AnsiString& Relation) const {
  Relation.clear();
  if (!relation_aliases_->GetLinkValue(Alias, Relation)) Relation.clear();
}

void TIB_Statement::SysParseRelationAliases() {
  if (!relation_aliases_stale_) return;
  relation_aliases_->Clear();
  ParseRelationAliases(sql_->Text(), relation_aliases_.get());
  // Cleared last, so a parse that throws leaves the aliases marked stale and the next call parses
  // again.
  relation_aliases_stale_ = false;
}

// Fills gaps left by the text parse with what the columns report, as "alias=relation" entries.
// Aliases already listed keep their entry.
void TIB_Statement::SysCompleteRelationAliases() {
  for (int32_t i = 0; i < fields_->ColumnCount(); ++i) {
    TIB_Column* c = fields_->GetColumn(i);
    const AnsiString alias = c->GetRelAlias();
    if (!alias.empty() && relation_aliases_->IndexOfLinkName(alias) < 0) {
      relation_aliases_->Add(alias + "=" + c->GetRelName());
    }
  }
}

// --- Questions about the SQL ----------------------------------------------------------------------

bool TIB_Statement::IsAggregateSelect() {
  // Answers from the cheapest evidence to the dearest: a GROUP BY, then DISTINCT, then the lack of
  // any parenthesis, and only then the select items one by one. Macros are substituted in a local
  // copy, so the SQL list is untouched by this step.
  AnsiString text = sql_->Text();
  if (OnMacroSubstitute) SubstituteMacros(text, text);
  if (!Trim(GetGroupByClause(text)).empty()) return true;
  // The added blanks let " DISTINCT " match at either end of the clause, and the control
  // characters are blanked so that a line break after the word counts as a separator.
  const AnsiString select = " " + AnsiUpperCase(ControlsToBlanks(GetSelectClause(text))) + " ";
  if (FindSQLText(" DISTINCT ", select) > 0 || FindSQLText(" DISTINCT(", select) > 0) return true;
  // An aggregate is a call, so a clause without "(" cannot hold one and the items need not be
  // built.
  if (select.find('(') == AnsiString::npos) return false;
  if (select_items_->Count() == 0) {
    if (preparing_) {
      int32_t chars = 0;
      AnsiString ignored;
      // During a prepare the items are parsed straight from the current SQL text; the full build
      // below is run only outside a prepare.
      ParseSQLParams(sql_->Text(), param_names_.get(), select_items_.get(), third_list_.get(),
                     ignored, param_check_ ? param_char_ : '\0', true, chars, false);
    } else {
      // The build edits the SQL list in place (macros, the links' additions); the
      // user's texts come back afterwards, as after a prepare.
      const AnsiString user_sql = sql_->Text();
      const AnsiString user_join_links = join_links_->Text();
      const bool was_ignoring = ignore_sql_changes_;
      // Set before the build and put back only after the texts are restored, so that neither the
      // build's edits nor the restoring count as a change made by the user.
      ignore_sql_changes_ = true;
      auto restore = [&]() {
        // The text is set again only if it differs, which spares the list a needless change.
        if (sql_->Text() != user_sql) sql_->SetText(user_sql);
        if (join_links_->Text() != user_join_links) join_links_->SetText(user_join_links);
        ignore_sql_changes_ = was_ignoring;
      };
      try {
        SysPrepareServerSQL();
      } catch (...) {
        restore();
        throw;
      }
      restore();
    }
  }
  static const char* const kAggregates[] = {"COUNT(", "MAX(", "MIN(", "AVG(", "SUM("};
  for (int32_t i = 0; i < select_items_->Count(); ++i) {
    AnsiString item = AnsiUpperCase(DecodeAttributeValue(select_items_->Strings(i)));
    if (item.find('(') == AnsiString::npos) continue;
    // Turns "COUNT (" into "COUNT(" so that the names in the table match.
    item = StringReplace(item, " (", "(", TReplaceFlags{rfReplaceAll});
    size_t at = AnsiString::npos;
    for (const char* agg : kAggregates) {
      // A whole word: the name must not continue an identifier on its left.
      size_t from = 0;
      while ((from = item.find(agg, from)) != AnsiString::npos) {
        const char before = from == 0 ? ' ' : item[from - 1];
        // In "DISCOUNT(X)" the text "COUNT(" is found at index 3, but the S before it continues an
        // identifier, so the search goes on from index 4.
        if (!(std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '$')) {
          break;
        }
        ++from;
      }
      if (from != AnsiString::npos) {
        at = from;
        break;
      }
    }
    if (at == AnsiString::npos) continue;
    // An aggregate inside a sub-select of the item does not count.
    if (item.substr(0, at).find("SELECT ") == AnsiString::npos) return true;
  }
  return false;
}

// Decides first from the text, then from the schema. The text is enough for a procedure called
// with arguments; one named without parentheses looks like a table and is recognised only by its
// name.
bool TIB_Statement::IsSelectFromProcedure() {
  int32_t chars = 0;
  AnsiString from;
  ParseSQLParams(GetFromClause(sql_->Text()), static_cast<TStrings*>(nullptr), nullptr, nullptr,
                 from, param_char_, true, chars, false);
  from = AnsiUpperCase(from);
  // "FROM GET_ROWS(:ID)" passes. Parentheses can also come from a join, so a clause with ON or
  // JOIN is not taken for a call here.
  bool result = from.find('(') != AnsiString::npos && from.find(" ON ") == AnsiString::npos &&
                from.find(" JOIN ") == AnsiString::npos;
  CheckConnection(false);
  TIB_Connection* c = IB_Connection();
  if (c == nullptr || result) return result;
  // The schema check concerns the effective key relation only; if there is none, the answer is
  // false.
  const AnsiString key = GetEffectiveKeyRelation();
  if (key.empty()) return false;
  std::vector<AnsiString> names;
  if (!SchemaProcedureNames(c, names)) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](const AnsiString& n) { return AnsiSameText(n, key); });
}

// The first word must be EXECUTE with BLOCK as its next term, which keeps EXECUTE PROCEDURE out.
// The positions and the found word are needed by the call but not used afterwards.
bool TIB_Statement::IsExecuteBlock() {
  int32_t chars = 0;
  AnsiString text;
  ParseSQLParams(Trim(sql_->Text()), static_cast<TStrings*>(nullptr), nullptr, nullptr, text,
                 param_char_, true, chars, false);
  int32_t s = 1, e = 0;
  AnsiString found;
  return FindSQLKeyword(text, "EXECUTE", kSqlKeyFirstWord | kSqlKeyNextIsTerm, {"BLOCK"}, s, e,
                        found);
}

// Unprepared, the user's text is returned as it is. Prepared, the markers in the server text are
// replaced by names introduced by param_char_.
void TIB_Statement::GetServerSQLText(AnsiString& Text) {
  if (!prepared_) {
    Text = sql_->Text();
    return;
  }
  // On a prepared statement this getter is not a plain read: it runs the before-execute step and
  // SysPrepare first, and the text is taken from their result.
  DoBeforeExecute();
  SysPrepare();
  ParamMarkersToNames(server_sql_no_plan_, Text, param_char_);
}

// Domain is cleared first, so it comes back empty when there is no connection, look-ups are off,
// or the statement is no select or selects from a procedure.
void TIB_Statement::GetFieldDomain(const AnsiString& Relation, const AnsiString& Field,
                                   AnsiString& Domain) {
  Domain.clear();
  TIB_Connection* c = IB_Connection();
  if (c == nullptr || !allow_domain_lookups_ || !IsSelectStatement() || IsSelectFromProcedure()) {
    return;
  }
  SchemaFieldDomain(c, Relation, Field, Domain);
}

// A column without a relation name, such as an expression, has no table field to look up and gives
// an empty string.
AnsiString TIB_Statement::FieldDomain(const TIB_Column* Column) {
  AnsiString domain;
  if (Column->HasRelName()) GetFieldDomain(Column->GetRelName(), Column->GetFieldName(), domain);
  return domain;
}

bool TIB_Statement::IsComputedField(const TIB_Column* Column) const {
  TIB_Connection* c = IB_Connection();
  if (c == nullptr || !allow_domain_lookups_ || !c->GetConnected()) return false;
  // Most schemas have no computed column: the list is looked at before any name is made.
  if (!Column->HasRelName()) return false;
  // An empty list answers before the relation and field strings are built.
  TIB_StringList* computed = c->SchemaCache()->Computed();
  if (computed->Count() == 0) return false;
  const AnsiString relation = Column->GetRelName();
  if (relation.empty()) return false;
  // The key is field first, then a comma: "TOTAL,ORDERS". HasServerDefault uses the other order
  // with a dot, "ORDERS.TOTAL", so the two keys cannot be interchanged.
  return computed->IndexOfLinkName(Column->GetFieldName() + "," + relation) >= 0;
}

// Looks only in the connection's schema cache. TIB_UpdateSQL asks about server defaults when it
// leaves out a null column, to decide whether the row must be refreshed after the insert.
bool TIB_Statement::HasServerDefault(const TIB_Column* Column) const {
  TIB_Connection* c = IB_Connection();
  if (c == nullptr || !allow_domain_lookups_ || !c->GetConnected()) return false;
  const AnsiString relation = Column->GetRelName();
  if (relation.empty()) return false;
  return c->SchemaCache()->Defaults()->IndexOfLinkName(relation + "." + Column->GetFieldName()) >= 0;
}

// Returns the trimmed default source of a procedure parameter, or an empty string as soon as a
// condition fails: connection, look-ups, statement type, ODS version or procedure name.
AnsiString TIB_Statement::ProcParamDefault(const TIB_Column* Column) {
  TIB_Connection* c = IB_Connection();
  if (c == nullptr || !c->GetConnected() || !allow_domain_lookups_) return {};
  if (GetStatementType() != isc_info_sql_stmt_exec_procedure) return {};
  if (c->LoadedCharacteristics().dbODS_Version < 10) return {};
  AnsiString proc = Column->GetRelName();
  if (proc.empty()) {
    // The server names no relation for the parameters of EXECUTE PROCEDURE: the
    // procedure is the one the text names.
    const AnsiString text = SQL()->Text();
    int32_t pos = 1;
    AnsiString word;
    // Reads three words in a row, pos moving along. The first two must be EXECUTE and PROCEDURE;
    // after the third pass, word holds the procedure name.
    for (int32_t i = 0; i < 3; ++i) {
      SkipSQLBlanks(text, pos, 0, false, false, false, false);
      ReadSQLWord(text, pos, 0, word);
      if (i == 0 && !AnsiSameText(word, "EXECUTE")) return {};
      if (i == 1 && !AnsiSameText(word, "PROCEDURE")) return {};
    }
    proc = word;
  }
  if (proc.empty()) return {};
  TStringList result;
  c->SchemaCache()->GetProcParamDefault(proc, Column->GetAliasName(), &result);
  return Trim(result.Values("DEFAULT_SOURCE"));
}

// --- SQL strings -----------------------------------------------------------------------------------

void TIB_SQLStrings::Changing() {
  TIB_StringList::Changing();
  std::fill(std::begin(clause_start_), std::end(clause_start_), 0);
  std::fill(std::begin(clause_end_), std::end(clause_end_), 0);
}

// The joined text is rebuilt only when the change count has moved. The reference points at the
// cached string, so its content does not outlast the next rebuild.
const AnsiString& TIB_SQLStrings::TextRef() const {
  // Every change of the lines counts once before and once after it.
  if (text_stamp_ != ChangeCount()) {
    text_ = TIB_StringList::Text();
    text_stamp_ = ChangeCount();
  }
  return text_;
}

// Clauses are numbered 1 to 9; any other number gives an empty text. The first request for a
// clause searches the text, and later ones cut it out by the cached positions until the lines
// change.
void TIB_SQLStrings::GetSection(int32_t Number, AnsiString& Text) {
  Text.clear();
  if (Number < 1 || Number > 9) return;
  const AnsiString& text = TextRef();
  if (clause_start_[Number] != 0) {
    if (clause_start_[Number] > 0) {
      Text = Trim(CopyRange(text, clause_start_[Number], clause_end_[Number]));
    }
    return;
  }
  using Getter = AnsiString (*)(const AnsiString&, int32_t*, int32_t*);
  // The order here fixes the numbering: 1 is SELECT, 3 is WHERE, 9 is FOR UPDATE. Slot 0 is null
  // and is kept from being called by the range check above.
  static const Getter getters[10] = {nullptr,          GetSelectClause, GetFromClause,
                                     GetWhereClause,   GetGroupByClause, GetHavingClause,
                                     GetUnionClause,   GetPlanClause,    GetOrderByClause,
                                     GetForUpdateClause};
  int32_t start = 0, end = 0;
  // Counts real searches only; answers from the cache return earlier.
  ++section_searches_;
  Text = Trim(getters[Number](text, &start, &end));
  if (start > 0) {
    clause_start_[Number] = start;
    clause_end_[Number] = end;
  } else {
    // Absence is remembered as well, so a missing clause is not searched for at each request.
    clause_start_[Number] = -1;
    clause_end_[Number] = -1;
  }
}

void TIB_SQLStrings::AssignTo(TPersistent* Dest) {
  // Only a string list can take the lines; anything else would hand the copy straight
  // back here.
  if (dynamic_cast<TStrings*>(Dest) != nullptr) {
    Dest->Assign(this);
  } else {
    TIB_StringList::AssignTo(Dest);
  }
}

// Besides the lines, this carries over the owning statement's definition. SQL strings of another
// statement bring its column settings and handlers; a plain list or a null source clears the
// settings; SQL strings without a statement, or of this same one, leave them alone.
void TIB_SQLStrings::Assign(TPersistent* Source) {
  TIB_Statement* own = statement_;
  // The statement is unprepared before its text is replaced.
  if (own != nullptr) own->SetPrepared(false);
  auto* other = dynamic_cast<TIB_SQLStrings*>(Source);
  TIB_Statement* source_statement = other != nullptr ? other->Statement() : nullptr;
  if (own != nullptr && source_statement != nullptr && source_statement != own) {
    // A prepared source holds its current values in its parameters, so they are saved first;
    // otherwise the copy below would miss them.
    if (source_statement->Prepared()) source_statement->SaveParamValues();
    own->SavedParamValues()->Assign(source_statement->SavedParamValues());
  }
  if (Source == nullptr) {
    Clear();
  } else {
    TIB_StringList::Assign(Source);
  }
  if (own == nullptr) return;
  if (source_statement != nullptr && source_statement != own) {
    own->CalculatedFields()->Assign(source_statement->CalculatedFields());
    own->ColumnAttributes()->Assign(source_statement->ColumnAttributes());
    own->FieldsAlignment()->Assign(source_statement->FieldsAlignment());
    own->FieldsCharCase()->Assign(source_statement->FieldsCharCase());
    own->FieldsDisplayFormat()->Assign(source_statement->FieldsDisplayFormat());
    own->FieldsDisplayLabel()->Assign(source_statement->FieldsDisplayLabel());
    own->FieldsGridLabel()->Assign(source_statement->FieldsGridLabel());
    own->FieldsGridTitleHint()->Assign(source_statement->FieldsGridTitleHint());
    own->FieldsDisplayWidth()->Assign(source_statement->FieldsDisplayWidth());
    own->FieldsEditMask()->Assign(source_statement->FieldsEditMask());
    own->FieldsIndex()->Assign(source_statement->FieldsIndex());
    own->FieldsReadOnly()->Assign(source_statement->FieldsReadOnly());
    own->FieldsTrimming()->Assign(source_statement->FieldsTrimming());
    own->FieldsVisible()->Assign(source_statement->FieldsVisible());
    // Handlers are copied from a source statement, but the clearing branch leaves this statement's
    // own handlers in place.
    own->OnMacroSubstitute = source_statement->OnMacroSubstitute;
    own->OnCalculateField = source_statement->OnCalculateField;
  } else if (other == nullptr) {
    own->CalculatedFields()->Clear();
    own->ColumnAttributes()->Clear();
    own->FieldsAlignment()->Clear();
    own->FieldsCharCase()->Clear();
    own->FieldsDisplayFormat()->Clear();
    own->FieldsDisplayLabel()->Clear();
    own->FieldsGridLabel()->Clear();
    own->FieldsGridTitleHint()->Clear();
    own->FieldsDisplayWidth()->Clear();
    own->FieldsEditMask()->Clear();
    own->FieldsIndex()->Clear();
    own->FieldsReadOnly()->Clear();
    own->FieldsTrimming()->Clear();
    own->FieldsVisible()->Clear();
  }
  if (source_statement != nullptr && source_statement != own) {
    // Comes after the text and the column settings. A plain string list reaches neither branch and
    // so keeps the dataset definition; only a null source resets it.
    own->AssignDatasetDefinition(source_statement);
  } else if (Source == nullptr) {
    own->AssignDatasetDefinition(nullptr);
  }
}

// Does a full Assign, then replaces the WHERE clause by the source's server-side one with the
// generated link conditions cut out. The dataset adds those conditions itself from the links it
// has just taken over, so leaving them in would put them in the text twice.
void TIB_SQLStrings::AssignWithoutLinkCriteria(TPersistent* Source) {
  Assign(Source);
  auto* other = dynamic_cast<TIB_SQLStrings*>(Source);
  TIB_Statement* source_statement = other != nullptr ? other->Statement() : nullptr;
  auto* own = dynamic_cast<TIB_Dataset*>(statement_);
  // In these cases the plain Assign above is the whole result.
  if (source_statement == nullptr || own == nullptr || !source_statement->IsSelectStatement()) return;
  // The previous value is restored on both ways out, so a caller that had already switched change
  // handling off finds it still off.
  const bool was_ignoring = own->IgnoreSQLChanges();
  own->SetIgnoreSQLChanges(true);
  try {
    AnsiString where = GetWhereClause(source_statement->GetServerSQLText());
    if (!where.empty()) {
      // The first of the three places a generated condition can stand in goes.
      auto drop = [&where](const AnsiString& Condition) {
        // The search runs on upper-case copies and the position found is used to erase from the
        // original, which needs both to have equal length.
        const AnsiString upper = AnsiUpperCase(where);
        // The forms are tried in order: with an AND before it, with an AND after it, or alone. For
        // the condition "X=:P", the clause "WHERE A = 1\r\n  AND X=:P" matches the first form and
        // becomes "WHERE A = 1".
        for (const AnsiString& form : {"\r\n  AND " + Condition, Condition + "\r\n  AND ", "WHERE " + Condition}) {
          const size_t at = upper.find(AnsiUpperCase(form));
          if (at != AnsiString::npos) {
            where.erase(at, form.size());
            return;
          }
        }
      };
      // The server text names its parameters with the source's parameter character.
      const AnsiString marker(1, source_statement->ParamChar());
      for (int32_t i = 0; i < own->MasterLinks()->Count(); ++i) {
        // The condition must be spelled exactly as in the server text apart from letter case, as
        // "item=:param" without blanks; any other spelling is not found and stays.
        drop(own->MasterLinks()->GetItemName(i) + "=" + marker + own->GetMasterLinkParamName(i));
      }
      // Join links are stored as complete conditions and are searched for as they stand.
      for (int32_t i = 0; i < own->JoinLinks()->Count(); ++i) drop(own->JoinLinks()->Strings(i));
    }
    // When the link conditions were all there was, the text is empty by now and the WHERE section
    // is set to nothing.
    own->GetSQLSection(ssWhere)->SetText(where);
  } catch (...) {
    own->SetIgnoreSQLChanges(was_ignoring);
    throw;
  }
  own->SetIgnoreSQLChanges(was_ignoring);
}

}  // namespace pelvar
