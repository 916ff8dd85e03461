// What a dataset adds to the SQL its statement sends: the editable SQL sections, the
// WHERE criteria (join links, the three criteria lists, master links), the ORDER BY of
// the chosen ordering with its PLAN, FOR UPDATE for a live dataset, and the key links
// with their automatic definition and the key-field row.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "dbclient/IB_Constants.h"
#include "dbclient/IB_SchemaCache.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_updatesql.h"
#include "dbengine/IB_Parse.h"
#include "platform/checked.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Link events of the ordering.
constexpr uint8_t kOrderingItemChanged = 28;
constexpr uint8_t kOrderingLinkChanged = 29;
constexpr uint8_t kSearchingLinkChanged = 30;

// The statement type of SELECT ... FOR UPDATE.
constexpr int32_t kSelectForUpdate = 12;

// Holds a counter one higher for as long as the object lives. The destructor lowers it on an
// exception too, and copying is barred because a copy would lower the same counter a second time.
class Nesting {
 public:
  explicit Nesting(int32_t& Counter) : counter_(Counter) { CheckedInc(counter_); }
  ~Nesting() { --counter_; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  int32_t& counter_;
};

using ClauseWriter = void (*)(AnsiString&, const AnsiString&);
// WriteSection indexes this table directly with the section kind, so its order must follow the ss
// constants. Slot 0 has no writer; 0 also serves elsewhere as the mark for no section.
constexpr ClauseWriter kWriters[10] = {nullptr,          SetSelectClause, SetFromClause,
                                       SetWhereClause,   SetGroupByClause, SetHavingClause,
                                       SetUnionClause,   SetPlanClause,    SetOrderByClause,
                                       SetForUpdateClause};

// Swaps characters one for one, so positions found in the result also hold in the text it came
// from. Searches for words with a leading blank, such as " DESC", then succeed after a line break
// or a tab as well.
AnsiString ControlsToBlanks(AnsiString Text) {
  for (char& c : Text) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return Text;
}

// The position (0-based) of Word (upper case, with its leading blank) in Item outside
// double and single quotes, searched from the end; npos when absent or at the start.
size_t FindTrailingWord(const AnsiString& Upper, const AnsiString& Word) {
  // The scan runs forward, since only that way is it known whether a character stands inside
  // quotes. A later match overwrites an earlier one, which leaves the last.
  size_t at = AnsiString::npos;
  char quote = 0;
  for (size_t i = 0; i < Upper.size(); ++i) {
    const char c = Upper[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (i > 0 && Upper.compare(i, Word.size(), Word) == 0) {
      const size_t end = i + Word.size();
      // The word must end at a blank or at the end of the text, so " DESC" is not found in "A
      // DESCR".
      if (end == Upper.size() || Upper[end] == ' ') at = i;
    }
  }
  return at;
}

// Whether Name occurs in Text as a whole word.
bool HoldsWord(const AnsiString& Text, const AnsiString& Name) {
  auto is_name_char = [](char c) {
    // Bytes from 128 up count as name characters, so a name is not taken as a whole word when it
    // merely borders on a non-ASCII letter.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 128;
  };
  size_t from = 0;
  while ((from = Text.find(Name, from)) != AnsiString::npos) {
    const bool left = from == 0 || !is_name_char(Text[from - 1]);
    const size_t end = from + Name.size();
    const bool right = end >= Text.size() || !is_name_char(Text[end]);
    if (left && right) return true;
    // A hit inside a longer name does not end the search: looking for "ID" in "CUST_ID, ID" passes
    // over the first and accepts the second.
    ++from;
  }
  return false;
}

// Text with every comment turned into one blank (a comment may hold quotes, parentheses
// and words of its own).
AnsiString CommentsToBlanks(const AnsiString& Text) {
  AnsiString r;
  r.reserve(Text.size());
  TIB_ScanState st;
  const auto len = static_cast<int32_t>(Text.size());
  bool blank_put = false;
  for (int32_t pos = 1; pos <= len;) {
    // The state is taken before and after the step. The step that opens a comment is seen by the
    // second test and the one that closes it by the first, so neither mark reaches the result.
    const bool was = st.InComment();
    // At least one character is consumed per round, so the loop ends even if the scanner reports
    // no progress.
    const int32_t step = std::max(ScanSQLChar(Text, pos, st), 1);
    if (was || st.InComment()) {
      if (!blank_put) r += ' ';
      blank_put = true;
    } else {
      // Positions count from 1 while the string counts from 0. The length is cut to what is left,
      // in case the last step reaches beyond the end.
      r.append(Text, static_cast<size_t>(pos - 1), static_cast<size_t>(std::min(step, len - pos + 1)));
      blank_put = false;
    }
    pos += step;
  }
  return r;
}

// Whether Relation is the name of one of the common table expressions the statement Sql
// opens with (WITH name AS (...), ...): the names stand outside the parenthesised bodies.
// Comments before WITH, between the names or inside the bodies are no part of it.
bool IsCommonTableName(const AnsiString& Sql, const AnsiString& Relation, bool Dialect3) {
  int32_t s = 0, e = 0;
  FindSelectClause(Sql, s, e, true);
  // The clause position counts from 1, so 1 or less means that nothing precedes the SELECT and
  // there can be no WITH.
  if (s <= 1) return false;
  // Comments go first, because a quote or parenthesis inside one would mislead the stripping of
  // literals and parentheses that follows.
  const AnsiString head = Trim(AnsiUpperCase(ControlsToBlanks(
      StripLiteralsAndParens(CommentsToBlanks(Sql.substr(0, static_cast<size_t>(s - 1))), Dialect3))));
  if (head.compare(0, 4, "WITH") != 0) return false;
  return HoldsWord(head, AnsiUpperCase(StripQuotes(Relation)));
}

// The items of Text separated by commas outside quotes and parentheses.
std::vector<AnsiString> SplitTopLevel(const AnsiString& Text) {
  // "A, F(B,C)" gives "A" and " F(B,C)": the items keep their blanks and the caller trims them. A
  // text without a comma, even an empty one, gives one item.
  std::vector<AnsiString> items;
  int32_t start = 1;
  while (true) {
    const int32_t comma = CharPosAtTopLevel(',', Text, start);
    if (comma == 0) {
      items.push_back(Text.substr(static_cast<size_t>(start - 1)));
      break;
    }
    items.push_back(Text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(comma - start)));
    start = comma + 1;
  }
  return items;
}

}  // namespace

// --- Lists ---------------------------------------------------------------------------------------

void TIB_Dataset::InitSQLLists() {
  for (auto* list : {&where_first_, &where_mid_, &where_last_}) {
    *list = std::make_unique<TIB_StringProperty>();
  }
  for (auto* list : {&key_links_, &key_desc_links_, &master_links_, &master_param_links_,
                     &ordering_items_, &ordering_links_, &searching_links_}) {
    *list = std::make_unique<TIB_StringProperty>();
    (*list)->OnChange = [this](TObject* Sender) { SQLChanged(Sender); };
  }
  // Has no change handler: BuildOrderBy fills it as a result, one "item=ASC" or "item=DESC" line
  // per ordering item.
  ordering_keys_ = std::make_unique<TIB_StringList>();
}

// Takes the caller's links as explicit ones. Blank lines are removed, since the number of lines
// decides how many key columns SysLayoutRows lays out.
void TIB_Dataset::SetKeyLinks(const TStrings* Value) {
  key_links_->BeginUpdate();
  try {
    key_links_->Assign(const_cast<TStrings*>(Value));
    // Runs backwards so that a deletion does not shift lines that are still to be looked at.
    for (int32_t i = key_links_->Count() - 1; i >= 0; --i) {
      if (Trim(key_links_->Strings(i)).empty()) key_links_->Delete(i);
    }
  } catch (...) {
    key_links_->EndUpdate();
    throw;
  }
  key_links_->EndUpdate();
  // With the mark cleared, DropAutoKeyLinks leaves these links alone. Code that copies links
  // together with their marks must therefore set the marks after this call.
  key_links_auto_defined_ = false;
  key_links_by_db_key_ = false;
}

void TIB_Dataset::SetKeyDescLinks(const TStrings* Value) {
  key_desc_links_->Assign(const_cast<TStrings*>(Value));
}

namespace {
// Trims the text as a whole, not line by line, so blank lines between entries stay and keep their
// index. A null list empties the target.
void AssignTrimmed(TIB_StringList* List, const TStrings* Value) {
  List->SetText(Value != nullptr ? Trim(Value->Text()) : AnsiString());
}
}  // namespace

void TIB_Dataset::SetMasterLinks(const TStrings* Value) { AssignTrimmed(master_links_.get(), Value); }
void TIB_Dataset::SetMasterParamLinks(const TStrings* Value) {
  AssignTrimmed(master_param_links_.get(), Value);
}
void TIB_Dataset::SetOrderingItems(const TStrings* Value) {
  AssignTrimmed(ordering_items_.get(), Value);
}
void TIB_Dataset::SetOrderingLinks(const TStrings* Value) {
  AssignTrimmed(ordering_links_.get(), Value);
}
void TIB_Dataset::SetSearchingLinks(const TStrings* Value) {
  AssignTrimmed(searching_links_.get(), Value);
}

// Without key columns the whole field row stands in for the key.
TIB_Row* TIB_Dataset::GetKeyFields() const {
  return KeyFields()->ColumnCount() > 0 ? KeyFields() : Fields();
}

void TIB_Dataset::AssignSQLFrom(TIB_Dataset* Other) {
  if (Other != nullptr) SetSQL(Other->SQL());
}

// A null source resets the definition. Otherwise the base part is copied first, and the rest only
// if the source is a dataset too.
void TIB_Dataset::AssignDatasetDefinition(TIB_Statement* Source) {
  TIB_Statement::AssignDatasetDefinition(Source);
  if (Source == nullptr) {
    for (TIB_StringList* l : {generator_links_.get(), default_values_.get(),
                              static_cast<TIB_StringList*>(Hints()),
                              static_cast<TIB_StringList*>(JoinLinks()),
                              static_cast<TIB_StringList*>(key_links_.get()),
                              static_cast<TIB_StringList*>(key_desc_links_.get()),
                              static_cast<TIB_StringList*>(master_links_.get()),
                              static_cast<TIB_StringList*>(ordering_items_.get()),
                              static_cast<TIB_StringList*>(searching_links_.get()), EditSQL(),
                              LockSQL(), InsertSQL(), DeleteSQL()}) {
      l->Clear();
    }
    key_links_auto_defined_ = false;
    key_links_by_db_key_ = false;
    get_server_defaults_ = false;
    master_search_ = false;
    SetMasterSource(nullptr);
    SetOrderingItemNo(0);
    SetRequestLive(false);
    SetPreparedEdits(true);
    SetSearchedDeletes(true);
    SetSearchedEdits(true);
    return;
  }
  auto* other = dynamic_cast<TIB_Dataset*>(Source);
  if (other == nullptr) return;
  // This raises the flag on the source itself, not just on the copy; SetRequestLive further down
  // then passes it on.
  if (!other->SQL()->GetSection(ssForUpdate).empty()) other->request_live_ = true;
  generator_links_->Assign(other->generator_links_.get());
  default_values_->Assign(other->default_values_.get());
  get_server_defaults_ = other->get_server_defaults_;
  Hints()->Assign(other->Hints());
  JoinLinks()->Assign(other->JoinLinks());
  SetKeyLinks(other->key_links_.get());
  // Must follow SetKeyLinks, which clears both marks. In the other order, copied automatic links
  // would pass for explicit ones and outlive DropAutoKeyLinks.
  key_links_auto_defined_ = other->key_links_auto_defined_;
  key_links_by_db_key_ = other->key_links_by_db_key_;
  key_desc_links_->Assign(other->key_desc_links_.get());
  master_links_->Assign(other->master_links_.get());
  master_search_ = other->master_search_;
  ordering_items_->Assign(other->ordering_items_.get());
  // The items are in place before the number that selects one of them. The setter is used instead
  // of the field so that the ordering link and the searching link follow.
  SetOrderingItemNo(other->ordering_item_no_);
  SetRequestLive(other->request_live_);
  where_first_->Assign(other->where_first_.get());
  where_mid_->Assign(other->where_mid_.get());
  where_last_->Assign(other->where_last_.get());
  PendingParamValues()->Assign(other->PendingParamValues());
  SetCallbackInc(other->CallbackInc());
  SetCallbackInitInt(other->CallbackInitInt());
  SetCallbackRefreshInt(other->CallbackRefreshInt());
  OnCallback = other->OnCallback;
  EditSQL()->Assign(other->EditSQL());
  LockSQL()->Assign(other->LockSQL());
  InsertSQL()->Assign(other->InsertSQL());
  DeleteSQL()->Assign(other->DeleteSQL());
  SetPreparedEdits(other->PreparedEdits());
  SetSearchedDeletes(other->SearchedDeletes());
  SetSearchedEdits(other->SearchedEdits());
  // A dataset that belongs to another statement ends up without ordering or WHERE text. This comes
  // last because the ordering number was set further up.
  if (OwningStatement() != nullptr) {
    SetOrderingItemNo(0);
    WriteSection(ssWhere, AnsiString());
    WriteSection(ssOrderBy, AnsiString());
  }
}

// --- Sections ------------------------------------------------------------------------------------

TIB_StringList* TIB_Dataset::GetSQLSection(int32_t Kind) {
  // Hands out a list that the dataset owns and refills from the SQL on every call; an earlier
  // pointer to the same section shows the new text as well. Changes made to the list flow back
  // through SectionChanged. Kinds outside the range give null.
  if (Kind < ssSelect || Kind > ssForUpdate) return nullptr;
  auto& slot = sections_[Kind];
  if (!slot) {
    slot = std::make_unique<TIB_StringList>();
    slot->OnChange = [this, Kind](TObject*) { SectionChanged(Kind); };
  }
  // Marks the refill, so that the change it raises is not taken by SectionChanged for an edit and
  // written back into the SQL.
  filling_section_ = Kind;
  // Takes the mark away on an exception too; otherwise later edits of this section would be
  // ignored.
  struct Reset {
    int32_t& v;
    ~Reset() { v = 0; }
  } reset{filling_section_};
  slot->SetText(SQL()->GetSection(Kind));
  return slot.get();
}

void TIB_Dataset::SectionChanged(int32_t Kind) {
  if (filling_section_ == Kind) return;
  WriteSection(Kind, sections_[Kind]->Text());
  // SysBuildServerSQL reads this flag: when it is set, the link criteria text is kept, and
  // otherwise it is emptied.
  if (Kind == ssWhere) where_changed_ = true;
  if (Kind == ssOrderBy) order_by_changed_ = true;
}

void TIB_Dataset::WriteSection(int32_t Kind, const AnsiString& Text) {
  // The clause is replaced in a copy of the statement. If the text comes out the same, SQL() is
  // not touched and no change is raised.
  AnsiString sql = SQL()->Text();
  kWriters[Kind](sql, Trim(Text));
  if (sql == SQL()->Text()) return;
  // SysStringsChanged looks at this while the text is being set, to tell a WHERE or ORDER BY
  // rewrite from a new statement. The former value is put back so that nested writes do not lose
  // it.
  const int32_t was = writing_section_;
  writing_section_ = Kind;
  try {
    SQL()->SetText(sql);
  } catch (...) {
    writing_section_ = was;
    throw;
  }
  writing_section_ = was;
}

// Handles changes of the lists known here; Apply goes false for those that need nothing further
// from the caller.
void TIB_Dataset::SysStringsChanged(TObject* List, bool& Apply) {
  TIB_Statement::SysStringsChanged(List, Apply);
  if (List == ordering_items_.get()) {
    if (ordering_item_no_ != 0) {
      const int32_t no = ordering_item_no_;
      // Setting the number it already has would return at once. Going through 0 makes
      // SetOrderingItemNo do its work with the new item texts.
      SetOrderingItemNo(0);
      SetOrderingItemNo(no);
    }
    Apply = false;
  } else if (List == ordering_links_.get()) {
    if (ordering_item_no_ != 0) SyncOrderingLink();
    for (int32_t i = 0; i < Fields()->ColumnCount(); ++i) Fields()->GetColumn(i)->OrderingPos = -999;
    Apply = false;
  } else if (List == searching_links_.get()) {
    if (ordering_item_no_ != 0) SyncSearchingLink();
    Apply = false;
  } else if (List == SQL()) {
    // A rewritten WHERE or ORDER BY just makes the server SQL stale. While preparing not even that
    // happens, because SysBuildServerSQL writes these sections itself and would invalidate its own
    // result.
    if (writing_section_ == ssWhere || writing_section_ == ssOrderBy) {
      Apply = false;
      if (!Preparing()) InvalidateSQL();
    }
    // FOR UPDATE found in the SQL turns the live request on. Preparing is left out, since
    // SysApplyForUpdate may have added the clause by then.
    if (!Preparing() && !SQL()->GetSection(ssForUpdate).empty()) request_live_ = true;
  }
}

// --- RequestLive and FOR UPDATE -----------------------------------------------------------------

void TIB_Dataset::SysApplyForUpdate() {
  // The three lists are collected afresh for each build; what an earlier one left would be added
  // to the WHERE again.
  where_first_->Clear();
  where_mid_->Clear();
  where_last_->Clear();
  // A plan variant stops here, so the change flags of the main build survive it.
  if (BuildingPlanVariant()) return;
  where_changed_ = false;
  order_by_changed_ = false;
  if (read_only_ || CachedUpdates || (prevent_editing_ && prevent_deleting_)) {
    if (!SQL()->GetSection(ssForUpdate).empty() && GetStatementType() == kSelectForUpdate) {
      WriteSection(ssForUpdate, AnsiString());
      return;
    }
  }
  // The clause is needed when edits or deletes are not searched. With SearchedEdits on and
  // SearchedDeletes off it is added; with both on it is not.
  if (!request_live_ || (SearchedEdits() && SearchedDeletes()) || !IsSelectStatement()) return;
  if (SQL()->GetSection(ssForUpdate).empty()) WriteSection(ssForUpdate, "FOR UPDATE");
}

// --- WHERE criteria -----------------------------------------------------------------------------

void TIB_Dataset::AddCriteria(TStrings* List, AnsiString& Where, bool Prepend) {
  // Turns the lines of a list into WHERE conditions. Lines between parentheses gather into one
  // condition, and an AND is put in where two stand without a connective. The lines "(", "A=1",
  // "OR", "B=2", ")", "C=3" give two conditions: "(A=1 OR B=2)" and "C=3".
  int32_t depth = 0;
  bool and_pending = false;
  AnsiString current;
  auto flush = [&]() {
    if (Trim(current).empty()) {
      current.clear();
      return;
    }
    // Prepending works condition by condition, so a later one goes in front of those before it.
    if (Prepend) {
      PrependWhereCondition(Where, current);
    } else {
      AddWhereCondition(Where, current);
    }
    current.clear();
    and_pending = false;
  };
  for (int32_t i = 0; i < List->Count(); ++i) {
    const AnsiString line = Trim(List->Strings(i));
    if (line.empty()) continue;
    if (line == "(") {
      if (and_pending) current += " AND ";
      current += "(";
      ++depth;
      and_pending = false;
    } else if (line == ")") {
      current += ")";
      --depth;
      and_pending = true;
    } else if (depth > 0 && (AnsiSameText(line, "AND") || AnsiSameText(line, "OR"))) {
      current += " " + AnsiUpperCase(line) + " ";
      and_pending = false;
    } else {
      if (and_pending) current += " AND ";
      current += line;
      and_pending = true;
    }
    // One ")" too many leaves the depth at -1, which the check after the loop reports just like a
    // missing one.
    if (depth < 0) break;
    if (depth == 0) flush();
  }
  if (depth != 0) {
    throw EIB_Error(this, IB_Message(TIB_Msg::UnbalancedParentheses) + ":\r\n" + List->Text());
  }
}

// Names the parameter that ties master link Index to the SQL. BindMasterLinks looks the parameter
// up by the same name, so both sides must get it from here. "D.CUST_NO" at index 2 gives
// "MLNK_CUST_NO_2".
AnsiString TIB_Dataset::GetMasterLinkParamName(int32_t Index) {
  const AnsiString name = master_links_->GetItemName(Index);
  const int32_t dot = CharPosOutsideQuotes('.', name);
  AnsiString field = Trim(dot > 0 ? name.substr(static_cast<size_t>(dot)) : name);
  // A quoted field keeps its case and loses its quotes; an unquoted one goes to upper case.
  field = IsQuoted(field, '"') ? StripQuotes(field) : AnsiUpperCase(field);
  const AnsiString index = IntToStr(Index);
  // The index takes its room from the field's 26 characters: index 12 leaves 24. Cutting the field
  // rather than the index keeps the parameters of long, similar names apart.
  const size_t keep = 26 > index.size() ? 26 - index.size() : 0;
  if (field.size() > keep) field.resize(keep);
  const AnsiString param = "MLNK_" + field + "_" + index;
  TIB_Connection* c = IB_Connection();
  // Without a connection to ask, dialect 3 rules are used for the name.
  return c != nullptr && c->GetConnected() ? c->MakeStoredIdent(param)
                                           : StoredIdentForDialect(3, param);
}

// Puts the WHERE together from the SQL's own text, the join links, the three criteria lists and
// the master links, then sets the ordering and FOR UPDATE. A plan variant gets the WHERE lists
// alone: join links, master links, ordering and FOR UPDATE belong to the main build.
void TIB_Dataset::SysBuildServerSQL() {
  const bool first = !BuildingPlanVariant();
  // The section as it stood is kept beside the growing copy, so that at the end it is rewritten
  // only if something was added.
  const AnsiString w = SQL()->GetSection(ssWhere);
  AnsiString w2 = w;
  if (first) {
    // This text collects the SQL's own WHERE and the three lists. Join links and master links go
    // into the statement's WHERE but not in here.
    link_criteria_ = w;
    if (JoinLinks()->Count() > 0) AddCriteria(JoinLinks(), w2, true);
  }
  // While the master searches, a detail that searches with it leaves its criteria to the
  // master's EXISTS condition; they still make up its link-criteria text.
  TIB_Dataset* master = first && master_search_ ? GetMasterDataset() : nullptr;
  const bool to_master_only = master != nullptr && master->GetState() == dstSearch &&
                              master_search_flags_.Contains(msfSearchAppliesToMasterOnly);
  auto add_list = [&](TIB_StringProperty* list, bool prepend) {
    if (list->Count() == 0) return;
    if (!to_master_only) AddCriteria(list, w2, prepend);
    if (first) {
      // Runs even if the criteria were left to the master, because the master still needs them as
      // this detail's text.
      AddCriteria(list, link_criteria_, prepend);
      where_changed_ = true;
    }
  };
  add_list(where_first_.get(), true);
  if (first && TakesMasterLinks()) {
    // Going backwards while prepending leaves the links in list order: link 1 goes in first, then
    // link 0 in front of it.
    for (int32_t i = master_links_->Count() - 1; i >= 0; --i) {
      const AnsiString name = Trim(master_links_->GetItemName(i));
      if (name.empty()) continue;
      PrependWhereCondition(w2, name + "=" + MasterLinkParamMarker(i));
    }
  }
  add_list(where_mid_.get(), false);
  add_list(where_last_.get(), false);
  if (!first) {
    // Rewritten only on a real difference; blanks at the ends do not count as one.
    if (Trim(w2) != Trim(w)) WriteSection(ssWhere, Trim(w2));
    return;
  }
  if (where_changed_) {
    WriteSection(ssWhere, w2);
    const AnsiString criteria = Trim(link_criteria_);
    // Cuts the keyword and the blank after it: "WHERE A=1" becomes "A=1". A text of six characters
    // or fewer holds no condition and gives an empty result.
    link_criteria_ = criteria.size() > 6 ? criteria.substr(6) : AnsiString();
  } else {
    // Join links and master links can change the WHERE without setting the flag, so the difference
    // is still written here.
    if (Trim(w2) != Trim(w)) WriteSection(ssWhere, w2);
    link_criteria_.clear();
    where_changed_ = false;
  }
  if (IsSelectStatement()) {
    BuildOrderBy();
    // FOR UPDATE goes once edits and deletes can both do without it, each by being searched or by
    // having SQL of its own.
    if ((SearchedEdits() || EditSQL()->Count() > 0) &&
        (SearchedDeletes() || DeleteSQL()->Count() > 0)) {
      WriteSection(ssForUpdate, AnsiString());
    }
  }
}

// --- ORDER BY and PLAN ----------------------------------------------------------------------------

AnsiString TIB_Dataset::BuildOrderByText(int32_t ItemNo) {
  if (ItemNo == 0) return SQL()->GetSection(ssOrderBy);
  const int32_t line = ItemNo < 0 ? -ItemNo : ItemNo;
  // A number past the last line yields no text, and so does a negative one whose line has no
  // semicolon.
  if (ordering_items_->Count() < line) return {};
  const AnsiString value = ordering_items_->GetItemValue(line - 1);
  const int32_t semi = CharPosOutsideQuotes(';', value);
  AnsiString text;
  if (ItemNo > 0) {
    text = semi > 0 ? value.substr(0, static_cast<size_t>(semi - 1)) : value;
  } else {
    text = semi > 0 ? value.substr(static_cast<size_t>(semi)) : AnsiString();
  }
  text = Trim(text);
  if (text.empty()) return text;
  // An item may be written with its keywords ("ORDER BY NAME") or without ("NAME"); the
  // keywords are never doubled.
  const AnsiString upper = AnsiUpperCase(ControlsToBlanks(text));
  if (upper.rfind("ORDER ", 0) == 0 && Trim(upper.substr(6)).rfind("BY", 0) == 0) return text;
  return "ORDER BY " + text;
}

// Rewrites the chosen ordering in one uniform form, with a direction on each item, and fills
// ordering_keys_ alongside. "NAME DESC NULLS LAST, ID" becomes the items "NAME DESC NULLS LAST"
// and "ID ASC", with the keys "NAME=DESC" and "ID=ASC".
void TIB_Dataset::BuildOrderBy() {
  AnsiString text =
      ordering_item_no_ != 0 ? BuildOrderByText(ordering_item_no_) : Trim(SQL()->GetSection(ssOrderBy));
  // Drops "ORDER" and then "BY", trimming in between, so the number of blanks or line breaks
  // separating them does not matter.
  text = Trim(text.size() > 5 ? text.substr(5) : AnsiString());
  text = Trim(text.size() > 2 ? text.substr(2) : AnsiString());
  // Comments in the server's form (a line comment closed as a block comment, so that the
  // text may stand on one line), parameters as written: the whole statement is parsed for
  // them when it is prepared, and a parameter already turned into a marker here would
  // come back from that parse unnamed ("PRM_n"), its own name lost.
  auto server_form = [&](const AnsiString& t) {
    int32_t chars = 0;
    AnsiString out;
    ParseSQLParams(t, static_cast<TStrings*>(nullptr), nullptr, nullptr, out, '\0', true, chars,
                   false);
    // Only the unnamed markers are left: "? /* PRM_n */ " goes back to "?".
    AnsiString named;
    // The control character 1 stands in for a marker, so that the loop below can tell it from a
    // question mark in the text.
    ParamMarkersToNames(out, named, '\x01');
    AnsiString r;
    r.reserve(named.size());
    for (size_t i = 0; i < named.size(); ++i) {
      if (named[i] != '\x01') {
        r += named[i];
        continue;
      }
      r += '?';
      if (named.compare(i + 1, 4, "PRM_") == 0) {
        // This lands on the underscore, and the loop then swallows the digits: the mark followed
        // by "PRM_12" leaves a plain "?".
        i += 4;
        while (i + 1 < named.size() && named[i + 1] >= '0' && named[i + 1] <= '9') ++i;
      }
    }
    return r;
  };
  // Line breaks must be blanks before the items are split, as the searches for NULLS, DESC and ASC
  // expect a blank in front of the word.
  text = ControlsToBlanks(server_form(text));
  while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
  // Emptied before the early return, so that a dataset without ordering does not keep the keys of
  // an earlier one.
  ordering_keys_->Clear();
  // With no ordering text the ORDER BY section of the SQL is left untouched.
  if (Trim(text).empty()) return;
  AnsiString order = "ORDER BY ";
  bool first = true;
  for (AnsiString item : SplitTopLevel(text)) {
    item = Trim(item);
    AnsiString nulls;
    AnsiString upper = AnsiUpperCase(item);
    // NULLS stands behind the direction, so it has to come off first; DESC and ASC are then looked
    // for at the very end of what remains.
    const size_t at_nulls = FindTrailingWord(upper, " NULLS");
    if (at_nulls != AnsiString::npos) {
      const AnsiString rest = Trim(upper.substr(at_nulls + 6));
      if (rest == "FIRST" || rest == "LAST") nulls = rest;
      item = Trim(item.substr(0, at_nulls));
      upper = AnsiUpperCase(item);
    }
    bool descending = false;
    const size_t at_desc = FindTrailingWord(upper, " DESC");
    const size_t at_asc = FindTrailingWord(upper, " ASC");
    // The word counts as a direction only if it closes the item: in "NAME DESC" it is found at 4,
    // and 4 + 5 is the full length of 9.
    if (at_desc != AnsiString::npos && at_desc + 5 == upper.size()) {
      descending = true;
      item = Trim(item.substr(0, at_desc));
    } else if (at_asc != AnsiString::npos && at_asc + 4 == upper.size()) {
      item = Trim(item.substr(0, at_asc));
    }
    item = Trim(server_form(item));
    const AnsiString written = item;
    // A column with a NOCASE value is ordered by that value on the server, while ordering_keys_
    // keeps the item as it was written.
    if (HasColumnAttribute(item, "NOCASE")) {
      AnsiString value;
      GetColumnAttributeValue(item, "NOCASE", value);
      if (!Trim(value).empty()) item = Trim(value);
    }
    order += first ? item : "\r\n       , " + item;
    order += descending ? " DESC" : " ASC";
    if (!nulls.empty()) order += " NULLS " + nulls;
    ordering_keys_->Add(written + (descending ? "=DESC" : "=ASC"));
    first = false;
  }
  WriteSection(ssOrderBy, order);
}

int32_t TIB_Dataset::OrderingLinkItemNo(int32_t Index) const {
  AnsiString value;
  // The number comes from the ITEM attribute or, without one, from the whole value. Text that is
  // no number gives 0, which matches no ordering item.
  if (!ordering_links_->GetItemAttributeValue(Index, "ITEM", value)) {
    value = ordering_links_->GetItemValue(Index);
  }
  return StrToIntDef(Trim(value), 0);
}

// Answers whether the ordering brings a plan of its own. The sign of the item number chooses
// between PLANASC and PLANDESC, and SysApplyOrderingPlan has to choose the same way.
bool TIB_Dataset::GetOrderingPlan() {
  if (TIB_Statement::GetOrderingPlan()) return true;
  if (ordering_item_no_ == 0 || ordering_link_.empty()) return false;
  const int32_t i = ordering_links_->IndexOfName(ordering_link_);
  if (i < 0) return false;
  return ordering_links_->HasItemAttribute(i, ordering_item_no_ > 0 ? "PLANASC" : "PLANDESC");
}

void TIB_Dataset::SysApplyOrderingPlan() {
  if (ordering_item_no_ == 0 || ordering_link_.empty()) return;
  const int32_t i = ordering_links_->IndexOfName(ordering_link_);
  AnsiString plan;
  if (i >= 0 && ordering_links_->GetItemAttributeValue(
                    i, ordering_item_no_ > 0 ? "PLANASC" : "PLANDESC", plan)) {
    WriteSection(ssPlan, "PLAN " + plan);
  }
}

// --- Ordering and searching links ------------------------------------------------------------------

void TIB_Dataset::DoOrderingChanged() {
  if (OnOrderingChanged && !IsLoading() && !IsDestroying()) OnOrderingChanged(this);
}

// Selects the ordering: the sign is the direction and 0 means the SQL's own ORDER BY. The server
// SQL is made stale first, then the links follow, and an active dataset is refreshed last.
void TIB_Dataset::SetOrderingItemNo(int32_t Value) {
  if (Value == ordering_item_no_) return;
  ordering_item_no_ = Value;
  {
    // While this is raised, a link handler that calls SetOrderingLink cannot set the number again
    // or start a refresh.
    Nesting nest(ordering_item_nesting_);
    if (!Preparing()) InvalidateSQL();
    ProcessLinkEvent(kOrderingItemChanged, 0);
    SyncOrderingLink();
    // When the call comes from SetOrderingLink or SetSearchingLink, those refresh by themselves
    // once their own fields are set; refreshing here too would fetch twice.
    if (GetActive() && ordering_link_nesting_ == 0 && searching_link_nesting_ == 0) Refresh();
  }
  // Stands outside the block so that the counter has dropped again; the event fires from the
  // outermost call alone.
  if (ordering_item_nesting_ == 0) DoOrderingChanged();
}

// Derives the link from the item number, the reverse of SetOrderingLink, and does nothing while
// that method runs. Both directions share one link: 2 and -2 look for the same entry.
void TIB_Dataset::SyncOrderingLink() {
  if (ordering_link_nesting_ != 0) return;
  const int32_t wanted = ordering_item_no_ < 0 ? -ordering_item_no_ : ordering_item_no_;
  AnsiString link;
  for (int32_t i = 0; i < ordering_links_->Count() && wanted != 0; ++i) {
    if (OrderingLinkItemNo(i) == wanted) {
      link = ordering_links_->GetItemName(i);
      break;
    }
  }
  if (link != ordering_link_) {
    ordering_link_ = link;
    ordering_field_ = link.empty() ? nullptr : FindField(link);
  }
  // Runs even if the link stayed the same, because the searching links may be what changed.
  SyncSearchingLink();
}

// Chooses the ordering by its link name. An unknown name clears the link and sets the item number
// to 0.
void TIB_Dataset::SetOrderingLink(const AnsiString& Name) {
  if (Name == ordering_link_ || ordering_link_nesting_ != 0) return;
  const AnsiString old = ordering_link_;
  {
    Nesting nest(ordering_link_nesting_);
    const int32_t i = ordering_links_->IndexOfName(Name);
    const int32_t no = i >= 0 ? OrderingLinkItemNo(i) : 0;
    ordering_link_ = i >= 0 ? ordering_links_->GetItemName(i) : AnsiString();
    const int32_t current = ordering_item_no_ < 0 ? -ordering_item_no_ : ordering_item_no_;
    // The comparison ignores the direction, so choosing a link whose item is already in use keeps
    // a descending order: with -2 current and a link to item 2 nothing changes.
    if (no != current && ordering_item_nesting_ == 0) SetOrderingItemNo(no);
    if (ordering_link_ != old) ProcessLinkEvent(kOrderingLinkChanged, 0);
    ordering_field_ = ordering_link_.empty() ? nullptr : FindField(ordering_link_);
    SyncSearchingLink();
    // The refresh waits until the link, its field and the searching link agree, and is left out if
    // the server SQL is still current.
    if (GetActive() && !ServerSQLCurrent() && ordering_item_nesting_ == 0) Refresh();
  }
}

// The searching link follows the ordering link of the same name, ignoring case. Without a match
// the link, the parameter name and the parameter are all cleared.
void TIB_Dataset::SyncSearchingLink() {
  if (searching_link_nesting_ != 0) return;
  AnsiString link, param;
  for (int32_t i = 0; i < searching_links_->Count(); ++i) {
    if (AnsiSameText(searching_links_->GetItemName(i), ordering_link_) && !ordering_link_.empty()) {
      link = searching_links_->GetItemName(i);
      param = Trim(searching_links_->GetItemValue(i));
      break;
    }
  }
  searching_link_ = link;
  searching_param_name_ = param;
  searching_param_ = param.empty() ? nullptr : FindParam(param);
}

// Chooses a searching link and brings the ordering along. An entry without a parameter name counts
// as no link.
void TIB_Dataset::SetSearchingLink(const AnsiString& Name) {
  if (Name == searching_link_ || searching_link_nesting_ != 0) return;
  const AnsiString old = searching_link_;
  {
    Nesting nest(searching_link_nesting_);
    const int32_t i = searching_links_->IndexOfName(Name);
    const AnsiString value = i >= 0 ? Trim(searching_links_->GetItemValue(i)) : AnsiString();
    searching_param_name_ = value;
    searching_link_ = value.empty() ? AnsiString() : Name;
    searching_param_ = value.empty() ? nullptr : FindParam(value);
    if (!value.empty()) {
      // SyncSearchingLink, reached through this call, returns at once because of the counter
      // above, so the fields just set are not overwritten.
      if (ordering_link_nesting_ == 0) SetOrderingLink(Name);
      // Searching needs an ordering to go with it: if none came of the name, the searching link is
      // withdrawn.
      if (ordering_link_.empty()) {
        searching_link_.clear();
        searching_param_name_.clear();
        searching_param_ = nullptr;
      }
    }
    if (searching_link_ != old) ProcessLinkEvent(kSearchingLinkChanged, 0);
    if (GetActive() && !ServerSQLCurrent() && ordering_item_nesting_ == 0 &&
        ordering_link_nesting_ == 0) {
      Refresh();
    }
  }
}

void TIB_Dataset::ClearSearchingLinkParams() {
  for (int32_t i = 0; i < searching_links_->Count(); ++i) {
    const AnsiString name = Trim(searching_links_->GetItemValue(i));
    if (name.empty()) continue;
    if (TIB_Column* p = FindParam(name)) p->SetAsString(AnsiString());
  }
}

// --- Key relation and key links ---------------------------------------------------------------------

void TIB_Dataset::GetEffectiveKeyRelation(AnsiString& Relation) {
  // Keeps the answer of WorkOutKeyRelation for as long as the stamp stays the same. Generation 0
  // means there is no stamp to rely on, so nothing is kept or reused.
  const ColumnRuleStamp stamp = GetColumnRuleStamp();
  auto same = [](const ColumnRuleStamp& a, const ColumnRuleStamp& b) {
    return a.Generation == b.Generation && a.Ident == b.Ident;
  };
  if (stamp.Generation != 0 && same(stamp, key_relation_stamp_)) {
    Relation = key_relation_kept_;
    return;
  }
  WorkOutKeyRelation(Relation);
  // The stamp is read again because working out the relation may itself change it; an answer is
  // kept only if it belongs to one unchanged stamp.
  if (stamp.Generation != 0 && same(stamp, GetColumnRuleStamp())) {
    key_relation_stamp_ = stamp;
    key_relation_kept_ = Relation;
  }
}

void TIB_Dataset::WorkOutKeyRelation(AnsiString& Relation) {
  // Sources are tried in order: the KeyRelation property, the single relation of the FROM clause,
  // then the base class. With two relations in a join the second step is skipped.
  Relation = KeyRelation();
  if (Relation.empty()) {
    // The single relation of the FROM clause under its alias, so that generated DML and
    // key links name the relation as the SELECT does.
    SysParseRelationAliases();
    if (RelationAliases()->Count() == 1) Relation = RelationAliases()->GetItemName(0);
  }
  if (Relation.empty()) TIB_Statement::GetEffectiveKeyRelation(Relation);
  if (Relation.empty()) return;
  if (OnMacroSubstitute) SubstituteMacros(Relation, Relation);
  TIB_Connection* c = IB_Connection();
  if (c != nullptr && c->GetConnected()) Relation = c->MakeIdent(Relation);
}

// Removes links that were found automatically and leaves explicit ones in place.
void TIB_Dataset::DropAutoKeyLinks() {
  if (key_links_auto_defined_) {
    // The handler is taken off meanwhile, so that clearing the list is not reported as a change to
    // the SQL.
    auto handler = std::move(key_links_->OnChange);
    key_links_->OnChange = nullptr;
    key_links_->Clear();
    key_links_->OnChange = std::move(handler);
  }
  key_links_auto_defined_ = false;
  key_links_by_db_key_ = false;
  // Lets the next prepare look for key links again.
  key_links_unbuildable_ = false;
}

// Returns the list as it is, except while preparing with an empty list and automatic definition
// on: then it is filled from the schema's keys or, failing that, with the db-key. The counter
// keeps a call from within the search from starting another.
TIB_StringProperty* TIB_Dataset::GetKeyLinks() {
  if (key_links_nesting_ != 0 || !Preparing() || !key_links_auto_define_ || key_links_unbuildable_ ||
      key_links_->Count() > 0 || OwningStatement() != nullptr) {
    return key_links_.get();
  }
  Nesting nest(key_links_nesting_);
  // Rows of these statements do not stand for single table rows, so no links are defined, and
  // SysLayoutRows falls back to one row number column.
  if (!IsSelectStatement() || IsAggregateSelect() || IsExecuteBlock() || IsSelectFromProcedure() ||
      !SQL()->GetSection(ssUnion).empty()) {
    return key_links_.get();
  }
  const AnsiString effective = GetEffectiveKeyRelation();
  // The schema knows the table by its own name, not by the alias. A name that starts with a
  // parenthesis is a derived table and has no keys to look up.
  AnsiString relation = GetRelationByAlias(effective);
  if (relation.empty()) relation = effective;
  if (relation.empty() || relation[0] == '(') return key_links_.get();
  // A common table expression is no table: it has neither keys nor db-keys, and its rows
  // go by their numbers as those of a union do.
  if (IsCommonTableName(SQL()->Text(), relation, SQLDialect() >= 3)) return key_links_.get();
  auto handler = std::move(key_links_->OnChange);
  key_links_->OnChange = nullptr;
  // Puts the handler back on every way out, exceptions included; without it later edits of the
  // list would go unnoticed.
  struct Restore {
    TIB_StringProperty* list;
    std::function<void(TObject*)>& handler;
    ~Restore() { list->OnChange = std::move(handler); }
  } restore{key_links_.get(), handler};
  TIB_Connection* c = IB_Connection();
  if (c != nullptr && c->GetConnected()) {
    c->SchemaCache()->GetTableKeys(relation, key_links_.get());
    // A quoted name that is upper case anyway is the same table unquoted, so "ORDERS" in quotes is
    // looked up a second time as plain ORDERS.
    if (key_links_->Count() == 0 && IsQuoted(relation, '"') &&
        StripQuotes(relation) == AnsiUpperCase(StripQuotes(relation))) {
      c->SchemaCache()->GetTableKeys(StripQuotes(relation), key_links_.get());
    }
  }
  if (key_links_->Count() > 0) {
    int32_t chars = 0;
    AnsiString select;
    ParseSQLParams(GetSelectClause(SQL()->Text()), static_cast<TStrings*>(nullptr), nullptr,
                   nullptr, select, ParamCheck() ? ParamChar() : '\0', true, chars, false);
    select = AnsiUpperCase(ControlsToBlanks(StripLiteralsAndParens(select, SQLDialect() >= 3)));
    // Without a star the select list must name every key column. If one is missing the whole set
    // is dropped, since part of a key does not identify a row, and the db-key takes its place.
    if (select.find('*') == AnsiString::npos) {
      for (int32_t i = 0; i < key_links_->Count(); ++i) {
        const AnsiString field = AnsiUpperCase(key_links_->GetItemField(i));
        if (!HoldsWord(select, field)) {
          key_links_->Clear();
          break;
        }
      }
    }
    // The keys come back under the table's name, but the statement knows it by its alias: for
    // CUSTOMER with alias C, "CUSTOMER.ID" becomes "C.ID".
    if (!AnsiSameText(relation, effective)) {
      for (int32_t i = 0; i < key_links_->Count(); ++i) {
        if (AnsiSameText(key_links_->GetItemRelation(i), relation)) {
          key_links_->Put(i, effective + "." + key_links_->GetItemField(i));
        }
      }
    }
  }
  if (key_links_->Count() == 0) {
    key_links_->Add(effective + ".RDB$DB_KEY");
    // Tells SysDescribeRow that it may describe this column itself when the select list does not
    // carry it.
    key_links_by_db_key_ = true;
  }
  key_links_auto_defined_ = key_links_->Count() > 0;
  return key_links_.get();
}

// --- Rows -------------------------------------------------------------------------------------------

void TIB_Dataset::SysLayoutRows() {
  // The bound links hold column pointers, which must be dropped before the base class lays the
  // rows out again.
  UnbindMasterLinks();
  UnbindKeyLinks();
  TIB_Statement::SysLayoutRows();
  if (!Prepared()) {
    searching_param_ = nullptr;
    ordering_param_ = nullptr;
    ordering_field_ = nullptr;
  }
  // A re-prepare in place keeps the field and key rows; the parameter row is laid out
  // anew every time, so the parameter columns are looked up again below.
  if (!Repreparing()) {
    // A procedure call's output row is a row of the dataset too: it gets a row number key.
    const bool procedure_row =
        Prepared() && FieldCount() > 0 && GetStatementType() == isc_info_sql_stmt_exec_procedure;
    const bool keyed =
        Prepared() && IsSelectStatement() && FieldCount() > 0 && OwningStatement() == nullptr;
    int32_t n = 0;
    if (keyed) {
      TIB_StringProperty* links = GetKeyLinks();
      // Key columns found from the schema that the select list names only inside an
      // expression cannot key the rows: the dataset goes without a key (row numbers).
      if (key_links_auto_defined_ && !key_links_by_db_key_) {
        for (int32_t i = 0; i < links->Count(); ++i) {
          TIB_Column* f = nullptr;
          if (Fields()->FindColumn(Trim(links->GetItemName(i)), f) && f != nullptr) continue;
          auto handler = std::move(links->OnChange);
          links->OnChange = nullptr;
          links->Clear();
          links->OnChange = std::move(handler);
          key_links_auto_defined_ = false;
          // Stops GetKeyLinks from finding the same unusable columns again; DropAutoKeyLinks lifts
          // the mark.
          key_links_unbuildable_ = true;
          break;
        }
      }
      // An empty list still needs one column, the row number that SysDescribeRow calls KEYROWNUM.
      n = std::max<int32_t>(1, links->Count());
    }
    if (procedure_row) n = 1;
    KeyFields()->SetColumnCount(static_cast<int16_t>(n));
  }
  if (!Prepared()) return;
  searching_param_ = searching_param_name_.empty() ? nullptr : FindParam(searching_param_name_);
  if (!Repreparing()) ordering_field_ = ordering_link_.empty() ? nullptr : FindField(ordering_link_);
  ordering_param_ = nullptr;
  // An ordering link "C.NAME" looks for the parameter "OLNK_NAME": the part up to the dot and the
  // quotes go, and the name is cut to 31 characters.
  if (!ordering_link_.empty()) {
    const int32_t dot = CharPosOutsideQuotes('.', ordering_link_);
    AnsiString name = dot > 0 ? ordering_link_.substr(static_cast<size_t>(dot)) : ordering_link_;
    name = "OLNK_" + StripQuotes(Trim(name));
    if (name.size() > 31) name.resize(31);
    ordering_param_ = FindParam(MakeStoredIdent(name));
  }
}

// Describes the key row, leaving other rows to the base class. Each column copies the field its
// link names, or is made up here as a db-key or a row number.
void TIB_Dataset::SysDescribeRow(TIB_Row* Row) {
  if (Row != KeyFields()) {
    TIB_Statement::SysDescribeRow(Row);
    return;
  }
  const int32_t n = Row->PSQLDA()->sqld;
  if (key_links_->Count() == 0) {
    // SysLayoutRows gives one column when there are no links, so another count means that the two
    // no longer agree.
    if (n != 1) {
      throw EIB_Error(this, Format(IB_Message(TIB_Msg::InvalidKeyLinks), {AnsiString("<BLANK>")}));
    }
    XSQLVAR& v = *Row->Var(0);
    v = XSQLVAR{};
    v.sqltype = SQL_LONG;
    v.sqllen = 4;
    v.sqlname_length = -1;
    v.relname_length = -1;
    v.ownname_length = -1;
    std::memcpy(v.aliasname, "KEYROWNUM", 9);
    v.aliasname_length = 9;
    return;
  }
  for (int32_t i = 0; i < n && i < key_links_->Count(); ++i) {
    const AnsiString name = Trim(key_links_->GetItemName(i));
    XSQLVAR& v = *Row->Var(i);
    TIB_Column* f = nullptr;
    if (Fields()->FindColumn(name, f) && f != nullptr) {
      v = *f->PSQLVAR();
    } else if (key_links_by_db_key_) {
      // The db-key of the key relation, which the select list need not carry: a buffered
      // dataset reads it through its own key SELECT.
      v = XSQLVAR{};
      v.sqltype = SQL_TEXT;
      v.sqllen = 8;
      std::memcpy(v.sqlname, "DB_KEY", 6);
      v.sqlname_length = 6;
      const AnsiString rel = StripQuotes(GetRelationByAlias(key_links_->GetItemRelation(i)).empty()
                                             ? key_links_->GetItemRelation(i)
                                             : GetRelationByAlias(key_links_->GetItemRelation(i)));
      // The name is cut to the size of the descriptor's array, so a longer one cannot write past
      // it.
      const size_t len = std::min<size_t>(rel.size(), sizeof v.relname);
      std::memcpy(v.relname, rel.data(), len);
      v.relname_length = static_cast<ISC_SHORT>(len);
      std::memcpy(v.aliasname, "DB_KEY", 6);
      v.aliasname_length = 6;
    } else {
      throw EIB_Error(this, Format(IB_Message(TIB_Msg::InvalidKeyLinks), {key_links_->Strings(i)}));
    }
    // A copied descriptor still points at the field row's buffers; key values written through it
    // would overwrite the field.
    v.sqldata = nullptr;
    v.sqlind = nullptr;
    // Both ways may leave the short name here, the copied field and the one made up above. The
    // full name is the one that can be used in SQL.
    if (v.sqlname_length == 6 && std::memcmp(v.sqlname, "DB_KEY", 6) == 0) {
      std::memcpy(v.sqlname, "RDB$DB_KEY", 10);
      v.sqlname_length = 10;
    }
  }
}

void TIB_Dataset::SysPrepareFailed() {
  // Read before the base class runs, in case its clean-up ends the re-prepare.
  const bool reprepare = Repreparing();
  TIB_Statement::SysPrepareFailed();
  where_first_->Clear();
  where_mid_->Clear();
  where_last_->Clear();
  searching_param_ = nullptr;
  ordering_param_ = nullptr;
  // A re-prepare in place has kept the field and key rows, so what refers to them stays. Otherwise
  // the automatic links go too, and the next prepare defines them anew.
  if (!reprepare) {
    ordering_field_ = nullptr;
    DropAutoKeyLinks();
    KeyFields()->SetColumnCount(0);
  }
}

}  // namespace pelvar
