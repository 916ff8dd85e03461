// The statement's field property lists: finding a column's entry, turning entries into
// the column's display and editing settings, applying them after a prepare, on a change
// of a list and at the end of a layout bracket; the order of the columns by FieldsIndex;
// attribute keywords with the connection's defaults; and the read-only rule.
#include <string_view>
#include <utility>

#include "dbengine/IB_Components_statement.h"
#include "dbengine/IB_Parse.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Raises a layout nesting count for a scope; the count goes down again also on failure.
class LayoutLevelGuard {
 public:
  explicit LayoutLevelGuard(int32_t& Level) : level_(Level) { ++level_; }
  ~LayoutLevelGuard() { --level_; }
  // A copy would lower the count a second time when it goes out of scope, so copying is ruled out.
  LayoutLevelGuard(const LayoutLevelGuard&) = delete;
  LayoutLevelGuard& operator=(const LayoutLevelGuard&) = delete;

 private:
  // Refers to the caller's counter, which must outlive the guard.
  int32_t& level_;
};

// The SQL type text of a column without its length or precision.
AnsiString TypeEntryName(const TIB_Column* Column) {
  // The position counts from 1: in VARCHAR(30) the parenthesis is at 8, so 7 characters remain and
  // the entry name is VARCHAR. A type without a parenthesis is kept whole.
  AnsiString type = const_cast<TIB_Column*>(Column)->GetSQLTypeSource(true);
  const int32_t paren = CharPosOutsideQuotes('(', type);
  if (paren > 0) type.resize(static_cast<size_t>(paren - 1));
  return Trim(type);
}

// A null list counts as empty, since ConnectionFieldsList returns null without a connection.
bool EmptyList(const TIB_StringList* List) { return List == nullptr || List->Count() == 0; }

bool LinkValue(const TIB_StringList* List, const AnsiString& Name, AnsiString& Value) {
  // An empty name is never looked up, so a column without a domain name cannot hit an entry by
  // accident.
  return List != nullptr && !Name.empty() && List->GetLinkValue(Name, Value);
}

// Names whose display settings apply to parameters as well.
bool AppliesToParams(int32_t Index) {
  switch (Index) {
    case TIB_Statement::flDisplayFormat:
    case TIB_Statement::flDisplayLabel:
    case TIB_Statement::flGridLabel:
    case TIB_Statement::flGridTitleHint:
    case TIB_Statement::flEditMask:
    case TIB_Statement::flVisible:
      return true;
    default:
      return false;
  }
}

}  // namespace

// --- Look-ups -------------------------------------------------------------------------------

TIB_StringList* TIB_Statement::ConnectionFieldsList(int32_t Index) const {
  TIB_Connection* c = IB_Connection();
  if (c == nullptr) return nullptr;
  switch (Index) {
    case flAlignment: return c->FieldsAlignment();
    case flCharCase: return c->FieldsCharCase();
    case flDisplayFormat: return c->FieldsDisplayFormat();
    case flDisplayLabel: return c->FieldsDisplayLabel();
    case flGridLabel: return c->FieldsGridLabel();
    case flGridTitleHint: return c->FieldsGridTitleHint();
    case flDisplayWidth: return c->FieldsDisplayWidth();
    case flEditMask: return c->FieldsEditMask();
    case flReadOnly: return c->FieldsReadOnly();
    case flTrimming: return c->FieldsTrimming();
    case flVisible: return c->FieldsVisible();
    // The column order, flIndex, ends here: it has no list on the connection.
    default: return nullptr;
  }
}

// Searches from the most specific entry to the most general: the statement's list by alias and
// field name, then the connection's by alias, field name, domain and SQL type. The first hit ends
// the search, so a statement entry overrides the connection's. Value is empty when nothing
// matches.
void TIB_Statement::GetColumnPropertyText(const TIB_Column* Column,
                                          const TIB_StringList* StatementList,
                                          const TIB_StringList* ConnectionList,
                                          AnsiString& Value) const {
  Value.clear();
  // Without entries in either list no column has one: its names are not worked out.
  if (EmptyList(StatementList) && EmptyList(ConnectionList)) return;
  const AnsiString alias = Column->GetQualifiedAliasName();
  const AnsiString field = Column->GetQualifiedFieldName();
  if (LinkValue(StatementList, alias, Value) || LinkValue(StatementList, field, Value)) return;
  TIB_Connection* c = IB_Connection();
  if (c == nullptr || ConnectionList == nullptr || ConnectionList->Count() == 0) {
    Value.clear();
    return;
  }
  if (LinkValue(ConnectionList, alias, Value) || LinkValue(ConnectionList, field, Value)) return;
  // Entries by domain or by type count only if the connection allows that kind of entry, and they
  // are looked for in the connection's list alone.
  if (c->FieldEntryTypes().Contains(fetDomainName) &&
      LinkValue(ConnectionList, Column->GetDomainName(), Value)) {
    return;
  }
  if (c->FieldEntryTypes().Contains(fetSQLType) &&
      LinkValue(ConnectionList, TypeEntryName(Column), Value)) {
    return;
  }
  Value.clear();
}

char TIB_Statement::GetColumnPropertyChar(const TIB_Column* Column,
                                          const TIB_StringList* StatementList,
                                          const TIB_StringList* ConnectionList) const {
  AnsiString value;
  GetColumnPropertyText(Column, StatementList, ConnectionList, value);
  value = Trim(value);
  // Reduces an entry to its first letter in upper case: " true" gives 'T'. A missing or blank
  // entry gives a zero character, which sends the switches in ApplyListToColumn to their default.
  return value.empty() ? '\0' : AnsiUpperChar(value[0]);
}

// Unlike GetColumnPropertyText, an entry that is found but lacks the keyword does not end the
// search; the next name is tried. Domain and type names are looked up in the statement's list as
// well as the connection's.
void TIB_Statement::LookupColumnAttribute(const TIB_Column* Column, const AnsiString& Keyword,
                                          bool& Present, const TIB_StringList* StatementList,
                                          const TIB_StringList* ConnectionList,
                                          AnsiString& Value) const {
  Present = false;
  Value.clear();
  if (EmptyList(StatementList) && EmptyList(ConnectionList)) return;
  auto step = [&](const TIB_StringList* list, const AnsiString& name) {
    // Tolerates a null list because the domain and type steps below pass ConnectionList without
    // checking it.
    if (list == nullptr || name.empty()) return false;
    const int32_t index = list->IndexOfLinkName(name);
    if (index < 0) return false;
    int32_t start = 0, end = 0;
    AnsiString value;
    FindAttribute(list->GetItemValue(index), Keyword, start, value, end);
    // A start of 0 means the keyword is not in the entry. Present is reported apart from Value, so
    // a keyword can count without its value being looked at, as ColumnNoInsert does.
    if (start == 0) return false;
    Present = true;
    Value = value;
    return true;
  };
  const AnsiString alias = Column->GetQualifiedAliasName();
  const AnsiString field = Column->GetQualifiedFieldName();
  if (step(StatementList, alias)) return;
  // A column whose alias equals its field name is looked up once.
  if (field != alias && step(StatementList, field)) return;
  if (ConnectionList != nullptr) {
    if (step(ConnectionList, alias)) return;
    if (field != alias && step(ConnectionList, field)) return;
  }
  TIB_Connection* c = IB_Connection();
  if (c == nullptr) return;
  if (c->FieldEntryTypes().Contains(fetDomainName)) {
    const AnsiString domain = Column->GetDomainName();
    if (step(StatementList, domain) || step(ConnectionList, domain)) return;
  }
  if (c->FieldEntryTypes().Contains(fetSQLType)) {
    const AnsiString type = TypeEntryName(Column);
    if (step(StatementList, type) || step(ConnectionList, type)) return;
  }
}

void TIB_Statement::GetColumnAttributeValue(const AnsiString& Name, const AnsiString& Attribute,
                                            AnsiString& Value) const {
  Value.clear();
  column_attributes_->GetLinkAttributeValue(Name, Attribute, Value);
  TIB_Connection* c = IB_Connection();
  // An empty value in the statement's list does not hide the connection's: the connection is asked
  // whenever nothing has come back so far.
  if (Value.empty() && c != nullptr) {
    c->ColumnAttributes()->GetLinkAttributeValue(Name, Attribute, Value);
  }
}

bool TIB_Statement::HasColumnAttribute(const AnsiString& Name, const AnsiString& Attribute) const {
  if (column_attributes_->HasLinkAttribute(Name, Attribute)) return true;
  TIB_Connection* c = IB_Connection();
  return c != nullptr && c->ColumnAttributes()->Count() > 0 &&
         c->ColumnAttributes()->HasLinkAttribute(Name, Attribute);
}

// --- Attribute keywords with the connection's defaults -------------------------------------------

bool TIB_Statement::ColumnDefaultNoCase() const {
  TIB_Connection* c = IB_Connection();
  return c != nullptr && c->DefaultNoCase();
}

bool TIB_Statement::ColumnDefaultNoTrailing() const {
  TIB_Connection* c = IB_Connection();
  return c != nullptr && c->DefaultNoTrailing();
}

bool TIB_Statement::ColumnIsAttributeSet(const TIB_Column* Column,
                                         const AnsiString& Keyword) const {
  // Without any entry only a keyword the connection sets by default can be set; this
  // is asked for every column often (COMPUTED in the read-only rule).
  {
    TIB_Connection* c = IB_Connection();
    if ((column_attributes_ == nullptr || column_attributes_->Count() == 0) &&
        (c == nullptr || c->ColumnAttributes() == nullptr || c->ColumnAttributes()->Count() == 0) &&
        !ColumnDefaultNoCase() && !ColumnDefaultNoTrailing()) {
      return false;
    }
  }
  const AnsiString key = AnsiUpperCase(Keyword);
  AnsiString opposite;
  // Boolean columns and the BOOLEAN keyword are left out of the connection's defaults and follow
  // the plain rule of the base class.
  if (key != "BOOLEAN" && !Column->IsBoolean) {
    if (key == "NOCASE" && ColumnDefaultNoCase()) opposite = "YESCASE";
    if (key == "NOTRAILING" && ColumnDefaultNoTrailing()) opposite = "YESTRAILING";
  }
  if (opposite.empty()) return TIB_RowOwner::ColumnIsAttributeSet(Column, Keyword);
  // The connection sets the keyword by default: the first entry that names the keyword
  // or its opposite decides; without one the keyword is set.
  const AnsiString alias = Column->GetQualifiedAliasName();
  const AnsiString field = Column->GetQualifiedFieldName();
  // Returns whether this list settles the question, with the answer in result; the comma
  // expressions assign the answer and then return true. Both names are tried for the keyword
  // before its opposite, so within one list NOCASE under the field name beats YESCASE under the
  // alias.
  auto decide = [&](const TIB_StringList* list, bool& result) {
    if (list->HasLinkAttribute(alias, key)) return result = true, true;
    if (field != alias && list->HasLinkAttribute(field, key)) return result = true, true;
    if (list->HasLinkAttribute(alias, opposite)) return result = false, true;
    if (field != alias && list->HasLinkAttribute(field, opposite)) return result = false, true;
    return false;
  };
  bool result = true;
  // The statement's list is asked first, so its YESCASE overrides a NOCASE in the connection's
  // list.
  if (decide(column_attributes_.get(), result)) return result;
  TIB_Connection* c = IB_Connection();
  if (c != nullptr && c->ColumnAttributes()->Count() > 0) {
    if (decide(c->ColumnAttributes(), result)) return result;
    const AnsiString domain = Column->GetDomainName();
    // Domain entries are the last resort and come from the connection's list alone.
    if (c->FieldEntryTypes().Contains(fetDomainName) && !domain.empty()) {
      if (c->ColumnAttributes()->HasLinkAttribute(domain, key)) return true;
      if (c->ColumnAttributes()->HasLinkAttribute(domain, opposite)) return false;
    }
  }
  return true;
}

// --- Applying the lists -----------------------------------------------------------------------

bool TIB_Statement::ColumnNoInsert(const TIB_Column* Column) const {
  bool present = false;
  AnsiString value;
  // The keyword is looked for in the read-only lists, not among the column attributes.
  // ColumnNoEdit and ColumnNoSearch work in the same way with their own keywords.
  LookupColumnAttribute(Column, "NOINSERT", present, FieldsReadOnly(),
                        ConnectionFieldsList(flReadOnly), value);
  return present;
}

bool TIB_Statement::ColumnNoEdit(const TIB_Column* Column) const {
  bool present = false;
  AnsiString value;
  LookupColumnAttribute(Column, "NOEDIT", present, FieldsReadOnly(),
                        ConnectionFieldsList(flReadOnly), value);
  return present;
}

bool TIB_Statement::ColumnNoSearch(const TIB_Column* Column) const {
  bool present = false;
  AnsiString value;
  LookupColumnAttribute(Column, "NOSEARCH", present, FieldsReadOnly(),
                        ConnectionFieldsList(flReadOnly), value);
  return present;
}

// Sets one property of one column from its entry, or to a default when there is no entry. Writing
// the default matters: it is how a setting disappears from the column after its entry has been
// removed.
void TIB_Statement::ApplyListToColumn(int32_t Index, TIB_Column* Column) {
  const TIB_StringList* own = fields_lists_[Index].get();
  const TIB_StringList* conn = ConnectionFieldsList(Index);
  AnsiString text;
  switch (Index) {
    case flAlignment:
      switch (GetColumnPropertyChar(Column, own, conn)) {
        case 'C': Column->Alignment = 2; break;
        case 'L': Column->Alignment = 0; break;
        case 'R': Column->Alignment = 1; break;
        // Without a usable letter the type decides: boolean columns are centred (2), numeric ones
        // go right (1), others left (0).
        default: Column->Alignment = Column->IsBoolean ? 2 : Column->IsNumeric ? 1 : 0;
      }
      break;
    case flCharCase:
      switch (GetColumnPropertyChar(Column, own, conn)) {
        case 'U': Column->CharCase = ccUpper; break;
        case 'L': Column->CharCase = ccLower; break;
        case 'P': Column->CharCase = ccProper; break;
        default: Column->CharCase = ccNormal;
      }
      break;
    case flDisplayFormat:
      GetColumnPropertyText(Column, own, conn, Column->DisplayFormat);
      break;
    case flDisplayLabel:
      GetColumnPropertyText(Column, own, conn, Column->DisplayLabel);
      break;
    case flGridLabel:
      GetColumnPropertyText(Column, own, conn, Column->GridLabel);
      break;
    case flGridTitleHint:
      GetColumnPropertyText(Column, own, conn, Column->GridTitleHint);
      break;
    case flDisplayWidth:
      GetColumnPropertyText(Column, own, conn, text);
      text = Trim(text);
      // A width of -1 marks a column without an entry.
      Column->DisplayWidth = text.empty() ? -1 : StrToInt(text);
      break;
    case flEditMask:
      GetColumnPropertyText(Column, own, conn, Column->EditMask);
      break;
    case flReadOnly:
      // Only an entry beginning with T makes the column read-only here. One that starts with
      // NOINSERT does not, but the next three lines pick out such keywords. The dataset's own flag
      // is passed through as it stands.
      Column->SetReadOnlyFlags(GetColumnPropertyChar(Column, own, conn) == 'T',
                               Column->ReadOnlyFromDataset());
      Column->NoInsert = ColumnNoInsert(Column);
      Column->NoEdit = ColumnNoEdit(Column);
      Column->NoSearch = ColumnNoSearch(Column);
      break;
    case flTrimming: {
      GetColumnPropertyText(Column, own, conn, text);
      text = AnsiUpperCase(Trim(text));
      // The blank stands in for a missing entry, so the first character can be read without a
      // check and leads to the default branch.
      const char first = text.empty() ? ' ' : text[0];
      const AnsiString two = text.substr(0, 2);
      TIB_ColumnTrimming mode;
      switch (first) {
        case 'A': mode = ctAll; break;
        case 'B': mode = ctBoth; break;
        case 'L': mode = ctLeft; break;
        case 'N': mode = ctNone; break;
        case 'R': mode = ctRight; break;
        case 'S': mode = ctSentence; break;
        default:
          // C is no mode by itself but a prefix for length checking, so its second letter decides:
          // "CR" gives ctRightCheckLen, while "R" gives ctRight above.
          if (two == "CN") mode = ctNoneCheckLen;
          else if (two == "CA") mode = ctAllCheckLen;
          else if (two == "CB") mode = ctBothCheckLen;
          else if (two == "CL") mode = ctLeftCheckLen;
          else if (two == "CR") mode = ctRightCheckLen;
          else if (two == "CS") mode = ctSentenceCheckLen;
          else if (Column->IsText) {
            mode = DefaultNoTrimming() ? ctNone : ctRight;
            // The statement's length-check rule, as the text columns take it at creation.
            if (!DefaultNoLengthCheck()) mode = static_cast<TIB_ColumnTrimming>(mode + 1);
          } else {
            mode = ctNone;
          }
      }
      Column->Trimming = mode;
      break;
    }
    case flVisible:
      // Columns are visible unless an entry begins with F, so a missing or unknown entry shows the
      // column.
      Column->Visible = GetColumnPropertyChar(Column, own, conn) != 'F';
      break;
    // The order concerns the row as a whole and is handled by ApplyFieldsIndex.
    case flIndex:
      break;
    default:
      break;
  }
}

void TIB_Statement::ApplyColumnAlignment(TIB_Column* C) { ApplyListToColumn(flAlignment, C); }
void TIB_Statement::ApplyColumnCharCase(TIB_Column* C) { ApplyListToColumn(flCharCase, C); }
void TIB_Statement::ApplyColumnDisplayFormat(TIB_Column* C) { ApplyListToColumn(flDisplayFormat, C); }
void TIB_Statement::ApplyColumnDisplayLabel(TIB_Column* C) { ApplyListToColumn(flDisplayLabel, C); }
void TIB_Statement::ApplyColumnGridLabel(TIB_Column* C) { ApplyListToColumn(flGridLabel, C); }
void TIB_Statement::ApplyColumnGridTitleHint(TIB_Column* C) { ApplyListToColumn(flGridTitleHint, C); }
void TIB_Statement::ApplyColumnDisplayWidth(TIB_Column* C) { ApplyListToColumn(flDisplayWidth, C); }
void TIB_Statement::ApplyColumnEditMask(TIB_Column* C) { ApplyListToColumn(flEditMask, C); }
void TIB_Statement::ApplyColumnReadOnly(TIB_Column* C) { ApplyListToColumn(flReadOnly, C); }
void TIB_Statement::ApplyColumnTrimming(TIB_Column* C) { ApplyListToColumn(flTrimming, C); }
void TIB_Statement::ApplyColumnVisible(TIB_Column* C) { ApplyListToColumn(flVisible, C); }

// Works in two passes: the columns first go back to the order of their field numbers, then the
// listed ones are placed from the front. With columns A, B, C and the list C, B, C is set to 0 and
// B to 1. Without the first pass the outcome would depend on the previous order.
void TIB_Statement::ApplyFieldsIndex() {
  // While the level is raised, a list change that comes back through FieldsPropertyChanged neither
  // applies the lists again nor notifies.
  LayoutLevelGuard level(layout_level_);
  const int32_t n = fields_->ColumnCount();
  for (int32_t no = 0; no < n; ++no) {
    TIB_Column* c = nullptr;
    if (fields_->FindColumnByFieldNo(static_cast<int16_t>(no), c) && c->GetIndex() != no) {
      c->SetIndex(no);
    }
  }
  int32_t position = 0;
  TIB_StringList* index = FieldsIndex();
  for (int32_t i = 0; i < index->Count(); ++i) {
    const AnsiString name = Trim(index->Strings(i));
    TIB_Column* c = nullptr;
    // Blank names and names not in this result are passed over without using up a position, so the
    // list may hold columns of another query.
    if (name.empty() || !fields_->FindColumn(name, c)) continue;
    c->SetIndex(position++);
  }
}

// The order list and the column attributes count too. A single entry on the statement or its
// connection is enough to make the full pass over the columns necessary.
bool TIB_Statement::AllFieldsListsEmpty() const {
  for (const auto& list : fields_lists_) {
    if (list->Count() > 0) return false;
  }
  if (column_attributes_->Count() > 0) return false;
  TIB_Connection* c = IB_Connection();
  if (c == nullptr) return true;
  if (c->ColumnAttributes()->Count() > 0) return false;
  for (int32_t i = 0; i < flCount; ++i) {
    const TIB_StringList* list = ConnectionFieldsList(i);
    if (list != nullptr && list->Count() > 0) return false;
  }
  return true;
}

void TIB_Statement::ApplyFieldsProperties(bool Initial) {
  TIB_Statement* owner = OwningStatement();
  ++layout_level_;
  // The owner's level is raised as well, so changes reaching it during the pass do not start an
  // apply or a notification of its own. The lambda below undoes both on success and on failure.
  if (owner != nullptr) ++owner->layout_level_;
  auto lower = [&]() {
    if (owner != nullptr) --owner->layout_level_;
    --layout_level_;
  };
  // Every pass ends with the layout-changed notification, a first prepare's included: the
  // links learn the new columns from it even when no list applies to them.
  try {
    // Skipping is limited to the first pass. On a later one, lists that have become empty must
    // still put the columns back to their defaults.
    const bool skip_columns = Initial && AllFieldsListsEmpty();
    auto apply_all = [&](TIB_Column* c) {
      for (int32_t i = 0; i < flCount; ++i) {
        if (i != flIndex) ApplyListToColumn(i, c);
      }
      c->SysInitAttributes();
    };
    if (fields_->ColumnCount() > 0) {
      // On a first prepare an empty order list needs no work. Later the order is applied even when
      // the list is empty, which brings back the order of the field numbers.
      if (!Initial || FieldsIndex()->Count() > 0) {
        ApplyFieldsIndex();
      }
      if (!skip_columns) {
        for (int32_t i = 0; i < fields_->ColumnCount(); ++i) apply_all(fields_->GetColumn(i));
      }
    }
    if (set_param_attribs_ && params_->ColumnCount() > 0 && !skip_columns) {
      for (int32_t i = 0; i < params_->ColumnCount(); ++i) apply_all(params_->GetColumn(i));
    }
  } catch (...) {
    lower();
    throw;
  }
  lower();
  // Inside an outer bracket the notification is left to that bracket, so nested passes do not each
  // announce a change.
  if (layout_level_ == 0) DoLayoutChanged();
}

void TIB_Statement::BeginLayout() { ++layout_level_; }

// Brackets nest: after two BeginLayout calls the first EndLayout lowers the level from 2 to 1 and
// applies nothing, the second reaches 0 and applies the lists. An extra EndLayout leaves the level
// at 0 and applies them once more.
void TIB_Statement::EndLayout() {
  if (layout_level_ > 0) --layout_level_;
  if (layout_level_ == 0) ApplyAllFieldsProperties();
}

void TIB_Statement::ApplyFieldsProperty(TObject* List) {
  if (layout_level_ > 0) return;
  int32_t index = -1;
  for (int32_t i = 0; i < flCount; ++i) {
    // The list is recognised by its address, not by its contents; an object that is none of the
    // statement's lists is ignored.
    if (fields_lists_[i].get() == List) index = i;
  }
  if (index < 0) return;
  {
    LayoutLevelGuard level(layout_level_);
    if (index == flIndex) {
      ApplyFieldsIndex();
    } else {
      for (int32_t i = 0; i < fields_->ColumnCount(); ++i) {
        ApplyListToColumn(index, fields_->GetColumn(i));
      }
      if (set_param_attribs_ && AppliesToParams(index)) {
        for (int32_t i = 0; i < params_->ColumnCount(); ++i) {
          ApplyListToColumn(index, params_->GetColumn(i));
        }
      }
    }
  }
  TIB_Statement* owner = OwningStatement();
  // The changed list is copied to the owning statement too, with the owner's level raised so that
  // the copy does not start another round there. An owner inside a layout bracket does not get the
  // copy.
  if (owner != nullptr && owner->layout_level_ == 0) {
    LayoutLevelGuard level(owner->layout_level_);
    owner->fields_lists_[index]->Assign(fields_lists_[index].get());
  }
}

void TIB_Statement::FieldsPropertyChanged(TObject* List) {
  // Before a prepare there is nothing to apply the entry to; the pass after the prepare does it.
  // The notification goes out in both cases, unless a layout bracket is open.
  if (prepared_) ApplyFieldsProperty(List);
  if (layout_level_ == 0) DoLayoutChanged();
}

// --- Column setters write back into the lists --------------------------------------------------------

TIB_StringList* TIB_Statement::ColumnPropertyList(int32_t Which) {
  return Which >= 0 && Which < flCount ? fields_lists_[Which].get() : nullptr;
}

// Stores a column's setting under its full name. An empty value removes the entry instead of
// storing an empty one, so the connection's entry or the default can take effect again.
void TIB_Statement::SetColumnListValue(const TIB_Column* Column, TIB_StringList* List,
                                       const AnsiString& Value) {
  const AnsiString name = Column->GetFullName();
  // Writing a trimming entry does not apply the lists again: the column already holds
  // the new mode.
  const bool silent = List == FieldsTrimming();
  auto handler = List->OnChange;
  // The handler is taken off for the write and put back on both ways out; if it stayed off, later
  // changes to the trimming list would go unnoticed.
  if (silent) List->OnChange = nullptr;
  try {
    if (Value.empty()) {
      // Loops because the list may hold the same name more than once; deleting one entry would let
      // the next take its place.
      int32_t index;
      while ((index = List->IndexOfLinkName(name)) >= 0) List->Delete(index);
    } else {
      List->SetLinkValue(name, Value);
    }
  } catch (...) {
    if (silent) List->OnChange = handler;
    throw;
  }
  if (silent) List->OnChange = handler;
}

void TIB_Statement::ColumnIndexChanged() {
  {
    // The list is rewritten from the present column order. With the level raised, the change
    // message at EndUpdate does not lead back to ApplyFieldsIndex, which would move the columns
    // again in the middle of the change.
    LayoutLevelGuard level(layout_level_);
    TIB_StringList* index = FieldsIndex();
    index->BeginUpdate();
    try {
      index->Clear();
      for (int32_t i = 0; i < fields_->ColumnCount(); ++i) {
        index->Add(fields_->GetColumn(i)->GetFullName());
      }
    } catch (...) {
      // An update bracket left open after an exception would hold back the list's later change
      // messages.
      index->EndUpdate();
      throw;
    }
    index->EndUpdate();
  }
  DoLayoutChanged();
}

// --- Read-only rule ------------------------------------------------------------------------------------

bool TIB_Statement::GetColumnReadOnly(const TIB_Column* Column) const {
  // False is the starting value, so a column on which the rule takes no stand is reported as
  // writable.
  bool read_only = false;
  const_cast<TIB_Statement*>(this)->GetColumnReadOnly(Column, read_only);
  return read_only;
}

// ReadOnly is both input and output: when the rule has no verdict (rvLeave) or the column is a
// parameter, the caller's value stays. A verdict already kept for the same stamp is reused without
// any look-up.
void TIB_Statement::GetColumnReadOnly(const TIB_Column* Column, bool& ReadOnly) {
  // Parameters are the caller's to fill: the rule is one of the statement's fields.
  if (Column->Row()->RowType() != rtFields) return;
  const ColumnRuleStamp stamp = GetColumnRuleStamp();
  const bool keep = Column->RuleMemoFor(stamp);
  TIB_Column::RuleVerdict verdict = keep ? Column->rule_memo_.ReadOnly : TIB_Column::rvUnknown;
  if (verdict == TIB_Column::rvUnknown) {
    verdict = TIB_Column::rvLeave;
    if (Column->GetIsExpression()) {
      // An expression has no table column to write to, so it is read-only unless the attribute
      // MODIFIABLE says otherwise.
      verdict = Column->IsAttributeSet("MODIFIABLE") ? TIB_Column::rvWritable : TIB_Column::rvReadOnly;
    } else if (!Column->GetComputed()) {
      const AnsiString key = GetEffectiveKeyRelation();
      if (!key.empty()) {
        // Names compare in their quoted forms (one without any quote is taken quoted).
        auto same = [](std::string_view a, std::string_view b) {
          const bool qa = a.find('"') != std::string_view::npos;
          const bool qb = b.find('"') != std::string_view::npos;
          // If both names are quoted or both are plain, they must match exactly. Otherwise the
          // quoted one is moved into a and its inner text compared: "EMP" with quotes has 5
          // characters, EMP has 3, and 3 + 2 = 5, so these two match.
          if (qa == qb) return a == b;
          if (qb) std::swap(a, b);
          return a.size() == b.size() + 2 && a.front() == '"' && a.back() == '"' &&
                 a.substr(1, b.size()) == b;
        };
        // In a join, the columns of the key relation are writable and those of the other tables
        // read-only. The alias is compared too, since the key relation may be given by it.
        verdict = same(Column->GetRelName(), key) || same(Column->GetRelAlias(), key)
                      ? TIB_Column::rvWritable
                      : TIB_Column::rvReadOnly;
      } else if (IsCursorWithoutRequestLive()) {
        verdict = TIB_Column::rvReadOnly;
      }
    }
    // The look-ups above may run other code, so the stamp is checked again before the verdict is
    // kept; one worked out under an older state is used once and not stored.
    if (keep && Column->RuleMemoStill(stamp)) Column->rule_memo_.ReadOnly = verdict;
  }
  if (verdict != TIB_Column::rvLeave) ReadOnly = verdict == TIB_Column::rvReadOnly;
}

TIB_RowOwner::ColumnRuleStamp TIB_Statement::GetColumnRuleStamp() const {
  // The key relation goes through the application's macro handler; attribute entries
  // may name a column in many ways: then every verdict is worked out afresh.
  if (OnMacroSubstitute || column_attributes_->Count() > 0) return {};
  TIB_Connection* c = IB_Connection();
  if (c == nullptr || !c->GetConnected()) return {};
  if (c->ColumnAttributes() != nullptr && c->ColumnAttributes()->Count() > 0) return {};
  // Ties a kept verdict to the statement's rule generation and the connection's identifier stamp;
  // a change in either makes the kept verdict unusable.
  return {column_rule_generation_, c->IdentStamp()};
}

}  // namespace pelvar
