// TIB_Column: names, null state, the modification bracket and the text-based
// conversions every typed column falls back to.
#include <cmath>
#include <cstring>
#include <string_view>

#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_columns.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_rows.h"
#include "dbengine/IB_Parse.h"
#include "platform/checked.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// The view points into the descriptor's own buffer, so it copies nothing and is valid only as long
// as that buffer. The length is capped at 32 and the scan stops at a NUL, so a buffer filled to
// its last byte needs no terminator. A zero or negative length gives an empty view.
std::string_view VarNameView(const char (&Buf)[32], int16_t Length) {
  if (Length <= 0) return {};
  return std::string_view(Buf, ::strnlen(Buf, std::min<size_t>(32, static_cast<size_t>(Length))));
}

// Both codes count as boolean, but their storage differs: GetAsBoolean reads one byte for
// SQL_BOOLEAN and a 16-bit integer for the other.
bool IsBooleanType(int16_t t) { return t == 590 || t == SQL_BOOLEAN; }

}  // namespace

// row_ and var_ must be set before the body runs, because the attribute lookups go through the
// row's statement with this column as the key. The BOOLEAN attribute makes any type a boolean;
// without it the SQL type decides.
TIB_Column::TIB_Column(TIB_Row* Row, XSQLVAR* Var, int16_t FieldNo) : row_(Row), field_no_(FieldNo), var_(Var) {
  AnsiString value;
  BlankIsNull = GetAttributeValue("BLANKISNULL", value);
  IsBoolean = GetAttributeValue("BOOLEAN", value);
  if (IsBoolean) {
    const size_t comma = value.find(',');
    // "Y,N" gives the texts Y and N. With no comma, or with nothing before it as in ",N", both
    // texts stay empty and GetBoolTrue and GetBoolFalse choose defaults by type.
    if (comma != AnsiString::npos && comma > 0) {
      bool_true_ = Trim(value.substr(0, comma));
      bool_false_ = Trim(value.substr(comma + 1));
    }
  } else if (IsBooleanType(BaseType())) {
    IsBoolean = true;
  }
  switch (BaseType()) {
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_QUAD:
    case SQL_INT64:
      Alignment = 1;
      break;
    default:
      Alignment = 0;
  }
  // This has to follow the switch: a SMALLINT marked as boolean gets 1 there and must end with 2.
  if (IsBoolean) Alignment = 2;
  SysInitAttributes();
}

TIB_Column::~TIB_Column() = default;

// Events and exceptions are raised on the reporting statement, which can be another object than
// row_->statement_. Rules, attributes and identifiers are asked of row_->statement_ directly.
TIB_RowOwner* TIB_Column::GetStatement() const { return row_->statement_->ReportingStatement(); }

// --- Names -------------------------------------------------------------------------------------------

AnsiString TIB_Column::StoredIdentOf(StoredName& Memo, std::string_view Raw) const {
  // The stamp tells whether a remembered identifier still holds. A hit needs the same stamp and
  // the same raw name; stamp 0 switches the memo off, so the identifier is made anew on each call.
  // The const name getters write to these memos.
  const uint64_t stamp = row_->statement_->IdentStamp();
  if (stamp != 0 && Memo.Stamp == stamp && Memo.Raw == Raw) return Memo.Value;
  AnsiString value = row_->statement_->MakeStoredIdent(AnsiString(Raw));
  if (stamp != 0) {
    Memo.Stamp = stamp;
    Memo.Raw.assign(Raw);
    Memo.Value = value;
  }
  return value;
}

AnsiString TIB_Column::GetFieldName() const {
  const std::string_view name = VarNameView(var_->sqlname, var_->sqlname_length);
  if (name.empty()) return {};
  // The server's short name is replaced by the full one, in any letter case, and bypasses
  // MakeStoredIdent and the memo.
  if (name.size() == 6 && AnsiSameText(AnsiString(name), "DB_KEY")) return "RDB$DB_KEY";
  return StoredIdentOf(field_ident_, name);
}

// Gives the same answer as comparing GetFieldName() with Name, but on a memo hit it compares in
// place and copies no string. Its special cases must stay in step with GetFieldName. The
// comparison with Name is case-sensitive.
bool TIB_Column::FieldNameIs(const AnsiString& Name) const {
  const std::string_view name = VarNameView(var_->sqlname, var_->sqlname_length);
  if (name.empty()) return Name.empty();
  if (name.size() == 6 && AnsiSameText(AnsiString(name), "DB_KEY")) return Name == "RDB$DB_KEY";
  const uint64_t stamp = row_->statement_->IdentStamp();
  if (stamp != 0 && field_ident_.Stamp == stamp && field_ident_.Raw == name) return field_ident_.Value == Name;
  return StoredIdentOf(field_ident_, name) == Name;
}

AnsiString TIB_Column::GetRelName() const {
  const std::string_view name = VarNameView(var_->relname, var_->relname_length);
  return name.empty() ? AnsiString() : StoredIdentOf(rel_ident_, name);
}

// The counterpart of FieldNameIs for the relation: an unnamed relation matches only an empty Name,
// and a valid memo is compared without a copy.
bool TIB_Column::RelNameIs(const AnsiString& Name) const {
  const std::string_view raw = VarNameView(var_->relname, var_->relname_length);
  if (raw.empty()) return Name.empty();
  const uint64_t stamp = row_->statement_->IdentStamp();
  if (stamp != 0 && rel_ident_.Stamp == stamp && rel_ident_.Raw == raw) return rel_ident_.Value == Name;
  return GetRelName() == Name;
}

bool TIB_Column::HasRelName() const {
  const std::string_view name = VarNameView(var_->relname, var_->relname_length);
  // A name made up of blanks counts as no relation here, although GetRelName would still pass it
  // on to be made into an identifier.
  return !name.empty() && name.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

AnsiString TIB_Column::GetRelAlias() const { return rel_alias_.empty() ? GetRelName() : rel_alias_; }

AnsiString TIB_Column::GetAliasName() const {
  const std::string_view name = VarNameView(var_->aliasname, var_->aliasname_length);
  if (!name.empty()) return StoredIdentOf(alias_ident_, name);
  // Below dialect 3 an unnamed output column gets a made-up name from its field number, such as
  // COLUMN3. From dialect 3 on the alias stays empty, so callers must cope with an empty name.
  if (row_->statement_->SQLDialect() < 3) return "COLUMN" + IntToStr(static_cast<int>(field_no_));
  return {};
}

AnsiString TIB_Column::GetQualifiedAliasName() const {
  const AnsiString rel = GetRelAlias();
  if (!rel.empty()) return rel + "." + GetAliasName();
  return GetAliasName();
}

// The relation is put in front only when both parts exist; an expression without a field name
// gives an empty result, not a lone "REL.".
AnsiString TIB_Column::GetQualifiedFieldName() const {
  const AnsiString rel = GetRelName();
  const AnsiString field = GetFieldName();
  if (!rel.empty() && !field.empty()) return rel + "." + field;
  return field;
}

AnsiString TIB_Column::GetFullName() const {
  // The qualifier is needed only when columns of several relations can share a name: with one
  // relation the result is NAME, with two it is E.NAME.
  return row_->GetRelationCount() < 2 ? GetAliasName() : GetQualifiedAliasName();
}

AnsiString TIB_Column::GetDisplayName() const {
  // A label of "-" hides the caption, so "/-" is the way to show a real dash. Other non-empty
  // labels are used as they are, and an empty one falls back to the alias without its quotes.
  if (DisplayLabel == "-") return {};
  if (DisplayLabel == "/-") return "-";
  if (!DisplayLabel.empty()) return DisplayLabel;
  return StripQuotes(GetAliasName());
}

AnsiString TIB_Column::GetDomainName() const {
  if (!domain_name_.empty()) return domain_name_;
  if (!field_domain_loaded_) {
    // The flag is set before the lookup, so the statement is asked at most once, even if it finds
    // no domain or throws. A domain given by attribute wins and skips the lookup. Parameters,
    // expressions and aliases starting with RDB$ are not looked up.
    field_domain_loaded_ = true;
    if (row_->RowType() == rtFields && !GetIsExpression() &&
        AnsiUpperCase(StripQuotes(GetAliasName())).rfind("RDB$", 0) != 0) {
      field_domain_ = row_->statement_->FieldDomain(this);
    }
  }
  return field_domain_;
}

void TIB_Column::RequestFocus() {
  // The request goes out as a link event with the column's address as its argument. When the
  // reporting object is not a TIB_Statement, nothing happens.
  if (auto* st = dynamic_cast<TIB_Statement*>(GetStatement())) {
    st->ProcessLinkEvent(dlnkFocusColumn, reinterpret_cast<intptr_t>(this));
  }
}

const AnsiString& TIB_Column::GetBDEFieldName() {
  // The flag belongs to the row, not to this column, so the names are built on first use by
  // whichever column is asked first.
  if (!row_->field_names_made_) row_->MakeBDEFieldNames();
  return bde_field_name_;
}

const AnsiString& TIB_Column::GetBDEShortName() {
  if (!row_->field_names_made_) row_->MakeBDEFieldNames();
  return bde_short_name_;
}

// Searches the row by identity and returns -1 when the row does not list this column. The cost
// grows with the column count, so avoid it in inner loops.
int32_t TIB_Column::GetIndex() const {
  for (int32_t i = 0; i < row_->ColumnCount(); ++i) {
    if (row_->GetColumn(i) == this) return i;
  }
  return -1;
}

// --- Type and rules --------------------------------------------------------------------------------

int16_t TIB_Column::IndValue() const {
  // ind_ is a plain char pointer into a buffer, so the value is copied out bytewise instead of
  // being read through an int16_t pointer that might be misaligned.
  int16_t v;
  std::memcpy(&v, ind_, sizeof v);
  return v;
}

void TIB_Column::SetIndValue(int16_t Value) { std::memcpy(ind_, &Value, sizeof Value); }

bool TIB_Column::GetOldIsNull() const {
  // A column without an old buffer counts as null. The GetOld methods rely on this check before
  // they point the column at its old buffers.
  if (old_ind_ == nullptr) return true;
  int16_t v;
  std::memcpy(&v, old_ind_, sizeof v);
  return v == -1;
}

bool TIB_Column::RowEmpty() const { return row_->RowState() == rsEmpty && !row_->Managed(); }

bool TIB_Column::GetIsExpression() const {
  if (row_->RowType() != rtFields) return false;
  // A name is empty when its length is not positive or it starts with its end; only a
  // name starting D or R can be one of the three that count as expressions (asked for
  // every column of every posted row: no name is measured when it cannot be one).
  auto empty = [](const char* Name, int16_t Length) { return Length <= 0 || Name[0] == '\0'; };
  // A result such as COUNT(*) comes without a relation or field name, which is what marks it as an
  // expression.
  if (empty(var_->relname, var_->relname_length) || empty(var_->sqlname, var_->sqlname_length)) return true;
  if (var_->sqlname[0] != 'D' && var_->sqlname[0] != 'R') return false;
  const std::string_view field = VarNameView(var_->sqlname, var_->sqlname_length);
  return field == "DB_KEY" || field == "RDB$DB_KEY" || field == "RPL$SYNC_ID";
}

// The remembered answer has three states: negative is unknown, 0 is no and 1 is yes. The COMPUTED
// attribute is honoured for field rows only and comes before the expression test; otherwise the
// statement decides.
bool TIB_Column::GetComputed() const {
  const TIB_RowOwner::ColumnRuleStamp stamp = row_->statement_->GetColumnRuleStamp();
  const bool keep = RuleMemoFor(stamp);
  if (keep && rule_memo_.Computed >= 0) return rule_memo_.Computed != 0;
  bool computed;
  if (row_->RowType() == rtFields && IsAttributeSet("COMPUTED")) computed = true;
  else if (GetIsExpression()) computed = false;
  else computed = row_->statement_->IsComputedField(this);
  // The stamp taken before the lookup is checked again, so an answer found while the rules were
  // changing is returned but not remembered.
  if (keep && RuleMemoStill(stamp)) rule_memo_.Computed = computed ? 1 : 0;
  return computed;
}

bool TIB_Column::GetReadOnly() const {
  // Either of the column's own flags is enough; the statement is asked only when both are off.
  if (read_only_list_ || read_only_dataset_) return true;
  return row_->statement_->GetColumnReadOnly(this);
}

bool TIB_Column::GetIsRequired() const { return required_ || row_->statement_->GetColumnRequired(this); }

bool TIB_Column::GetRequired() const {
  // A NOT NULL column is required unless NOTREQUIRED is set. A nullable column or an expression is
  // the reverse: it is required only when REQUIRED is set.
  if (!GetIsNullable() && !GetIsExpression()) return !IsAttributeSet("NOTREQUIRED");
  return IsAttributeSet("REQUIRED");
}

bool TIB_Column::GetHasServerDefault() const {
  if (GetIsExpression() || GetComputed()) return false;
  return row_->statement_->HasServerDefault(this);
}

bool TIB_Column::GetAttributeValue(const AnsiString& Keyword, AnsiString& Value) const {
  // Callers reuse one string for several lookups, as the constructor does, so it is emptied first
  // to keep an earlier attribute's text from leaking into this one.
  Value.clear();
  return row_->statement_->GetColumnAttribute(this, Keyword, Value);
}

bool TIB_Column::IsAttributeSet(const AnsiString& Keyword) const {
  return row_->statement_->ColumnIsAttributeSet(this, Keyword);
}

AnsiString TIB_Column::GetBoolTrue() const {
  if (!bool_true_.empty()) return bool_true_;
  // Once the other text is set, a missing one stays empty and gets no type default. An attribute
  // "Y," thus gives Y for true and an empty text for false, not a mix such as Y and F.
  if (!bool_false_.empty()) return {};
  if (IsBooleanType(BaseType())) return "TRUE";
  if (IsNumeric) return "1";
  if (IsText) return "T";
  return {};
}

AnsiString TIB_Column::GetBoolFalse() const {
  if (!bool_false_.empty()) return bool_false_;
  if (!bool_true_.empty()) return {};
  if (IsBooleanType(BaseType())) return "FALSE";
  if (IsNumeric) return "0";
  if (IsText) return "F";
  return {};
}

// The NOTIME and NODATE attributes may carry a format of their own. If they are set without one,
// DisplayFormat is used, and if that is empty too, the system's short format.
void TIB_Column::SysInitAttributes() {
  AnsiString value;
  if (GetAttributeValue("DOMAIN", value)) domain_name_ = value;
  if (BaseType() == SQL_TYPE_DATE) {
    // A DATE column is date-only by its type; NOTIME's format is for the other columns.
    date_format_ = DisplayFormat.empty() ? FormatSettings().ShortDateFormat : DisplayFormat;
  } else if (GetAttributeValue("NOTIME", value)) {
    date_format_ = value;
    if (date_format_.empty()) date_format_ = DisplayFormat.empty() ? FormatSettings().ShortDateFormat : DisplayFormat;
  }
  if (GetAttributeValue("NODATE", value)) {
    time_format_ = value;
    if (time_format_.empty()) time_format_ = DisplayFormat.empty() ? FormatSettings().ShortTimeFormat : DisplayFormat;
  }
}

void TIB_Column::RaiseUnsupportedType() const {
  throw EIB_Error(GetStatement(), Format(IB_Message(TIB_Msg::UnsupportedColumnType), {static_cast<int>(BaseType())}));
}

bool TIB_Column::IsDateTimeColumn() const { return IsDateTime; }

// --- Null state and the modification bracket ------------------------------------------------------

void TIB_Column::SysSetIsNull(bool Null) {
  if (Null) {
    // The low bit of sqltype says that a value may be null. A parameter described as NOT NULL must
    // get that bit before a null can be sent for it, for example 448 becomes 449 for a VARCHAR.
    if (row_->RowType() == rtParams && !GetIsNullable()) {
      var_->sqltype = static_cast<int16_t>(var_->sqltype | 1);
      // The entries of the same name that share this column's buffers send the null too.
      if (const XSQLDA* da = row_->PSQLDA()) {
        for (int32_t i = 0; i < da->sqld; ++i) {
          XSQLVAR* v = row_->Var(i);
          if (v != var_ && v->sqlind == var_->sqlind) v->sqltype = static_cast<int16_t>(v->sqltype | 1);
        }
      }
      row_->ForgetBufferOrder();
    }
    SetIndValue(-1);
    // A VARCHAR starts with a two-byte length, which must be zero and not PadChar; only the text
    // area behind it is padded. Clearing the whole buffer leaves no bytes of the former value
    // behind the null.
    if (BaseType() == SQL_VARYING) {
      std::memset(data_, 0, 2);
      std::memset(data_ + 2, PadChar, GetSQLLen());
    } else {
      std::memset(data_, PadChar, static_cast<size_t>(GetBufferDataSize()));
    }
    return;
  }
  if (IndValue() == 0) return;
  // The indicator is changed before the boolean step below, so a nested call with false from
  // SetAsString returns at the test above and does not recurse.
  SetIndValue(0);
  // A column that has just left null holds cleared bytes, which may be neither boolean text. With
  // "Y,N" a blank CHAR reads as false, its text is not N, and so N is written.
  if (IsBoolean) {
    if (GetAsBoolean()) {
      if (GetAsString() != GetBoolTrue()) SetAsString(GetBoolTrue());
    } else if (GetAsString() != GetBoolFalse()) {
      SetAsString(GetBoolFalse());
    }
  }
}

void TIB_Column::SetIsNull(bool Null) {
  // Setting the same state again does nothing, with one exception: a null for a NOT NULL parameter
  // must go through, because SysSetIsNull still has to mark the parameter as nullable.
  if (Null == GetIsNull() && !(Null && row_->RowType() == rtParams && !GetIsNullable())) return;
  SysBeforeModify();
  SysSetIsNull(Null);
  SysAfterModify();
}

void TIB_Column::SysBeforeModify() {
  // The two extra bytes are the indicator. The bracket relies on the data following it directly,
  // so that one copy from ind_ covers both.
  const size_t size = static_cast<size_t>(GetBufferDataSize()) + 2;
  if (before_copy_.size() != size) before_copy_.assign(size, 0);
  // While a validation handler runs, the copy is left alone. Changes the handler makes to this
  // column then do not replace the value that a rejection must bring back.
  if (!in_validation_) std::memcpy(before_copy_.data(), ind_, size);
}

// Closes the bracket opened by SysBeforeModify: validate, notify the row, then report the change.
// An exception from validation or from the modify handlers puts back the earlier indicator and
// data before it goes on to the caller.
void TIB_Column::SysAfterModify() {
  const size_t size = static_cast<size_t>(GetBufferDataSize()) + 2;
  auto restore = [&] {
    if (before_copy_.size() == size) std::memcpy(ind_, before_copy_.data(), size);
  };
  // A validation handler may set this column itself; the flag keeps that nested change from
  // starting validation again, while its notifications still run.
  if (!in_validation_) {
    in_validation_ = true;
    try {
      if (OnValidate) OnValidate(this);
      TIB_RowOwner* st = GetStatement();
      if (st->OnValidateField) st->OnValidateField(st, row_, this);
    } catch (...) {
      restore();
      in_validation_ = false;
      throw;
    }
    in_validation_ = false;
  }
  const bool changed = SysValueChanged();
  // A direct write is reported even if the value is the same. Within Assign the level is above
  // zero, so only a real change gets through.
  if (changed || row_->AssignLevel() == 0) {
    TIB_RowOwner* st = GetStatement();
    const bool calculated = field_no_ < 0;
    const bool in_pass = st->GetCalculatingFields();
    bool kept = false;
    try {
      // Handlers may move or overwrite the row's buffer contents while browsing, so the new value
      // is kept aside and written back after them. A calculated column, which has a negative field
      // number, skips this and OnColumnChanging while the calculation pass is running.
      if ((!calculated || !in_pass) && st->IsBrowsingDataset()) {
        new_copy_.assign(ind_, ind_ + size);
        kept = true;
      }
      if (OnAfterModify) OnAfterModify(this);
      if ((!calculated || !in_pass) && row_->OnColumnChanging) row_->OnColumnChanging(row_, this);
      if (kept) {
        std::memcpy(ind_, new_copy_.data(), size);
        new_copy_.clear();
      }
    } catch (...) {
      new_copy_.clear();
      restore();
      throw;
    }
    if (!IsArray) row_->ColumnModified(this);
  }
  Bound = !GetIsNull();
  // This runs last, when the row already knows of the change, and outside the restoring block: an
  // exception from here leaves the new value in place.
  if (changed && OnChange) OnChange(this);
}

bool TIB_Column::SysValueChanged() {
  const size_t size = static_cast<size_t>(GetBufferDataSize()) + 2;
  if (before_copy_.size() != size) return true;
  int16_t before_ind;
  std::memcpy(&before_ind, before_copy_.data(), 2);
  // If either side is null, only the indicators are compared, so leftover or padding bytes do not
  // make two nulls differ.
  if (GetIsNull() || before_ind == -1) return std::memcmp(before_copy_.data(), ind_, 2) != 0;
  if (BaseType() == SQL_VARYING) {
    uint16_t len;
    std::memcpy(&len, data_, 2);
    // Compares the indicator, the length word and the used text only. For "ab" that is 2 + 2 + 2 =
    // 6 bytes; padding behind the text is ignored, and a change of length shows up in the length
    // word.
    const size_t n = 4 + std::min<size_t>(len, GetSQLLen());
    return std::memcmp(before_copy_.data(), ind_, n) != 0;
  }
  return std::memcmp(before_copy_.data(), ind_, size) != 0;
}

// Compares with the old buffers over the full data size, including the bytes behind a VARCHAR's
// text, so the padding that writers leave there matters. Without old buffers the column counts as
// unmodified.
bool TIB_Column::GetIsModified() {
  if (!ind_ || !old_ind_) return false;
  return std::memcmp(ind_, old_ind_, 2) != 0 ||
         std::memcmp(data_, old_data_, static_cast<size_t>(GetBufferDataSize())) != 0;
}

// --- Old values ----------------------------------------------------------------------------------

namespace {
// Points a column at its old buffers for the lifetime of the guard.
class OldValueView {
 public:
  // Holds references to the column's own pointers, so the ordinary getters read the old value
  // without knowing it. The column must outlive the guard, and nothing should write to it
  // meanwhile.
  OldValueView(char*& Ind, char*& Data, char* OldInd, char* OldData) : ind_(Ind), data_(Data), saved_ind_(Ind), saved_data_(Data) {
    Ind = OldInd;
    Data = OldData;
  }
  // Restoring in the destructor also covers a getter that throws, which would otherwise leave the
  // column on its old buffers.
  ~OldValueView() {
    ind_ = saved_ind_;
    data_ = saved_data_;
  }

 private:
  char*& ind_;
  char*& data_;
  char* saved_ind_;
  char* saved_data_;
};
}  // namespace

AnsiString TIB_Column::GetOldAsString() {
  if (GetOldIsNull()) return {};
  OldValueView view(ind_, data_, old_ind_, old_data_);
  return GetAsString();
}

Variant TIB_Column::GetOldAsVariant() {
  // An old null comes back as unassigned, whereas GetAsVariant gives Null for a current null.
  if (GetOldIsNull()) return Unassigned();
  OldValueView view(ind_, data_, old_ind_, old_data_);
  return GetAsVariant();
}

// --- Text-based conversions ------------------------------------------------------------------------

AnsiString TIB_Column::GetAsRawString() {
  if (GetIsNull()) return {};
  if (BaseType() == SQL_VARYING) {
    // The stored length is capped at the declared one, so a bad length word cannot make the copy
    // run past the buffer.
    const uint16_t len = std::min<uint16_t>(ReadData<uint16_t>(), GetSQLLen());
    return AnsiString(data_ + 2, len);
  }
  // A CHAR ends at its first NUL or at its declared length; trailing blanks are kept.
  if (BaseType() == SQL_TEXT) return AnsiString(data_, ::strnlen(data_, GetSQLLen()));
  return GetAsString();
}

void TIB_Column::SetAsRawString(const AnsiString& Value) {
  const int16_t t = BaseType();
  if (t != SQL_VARYING && t != SQL_TEXT) {
    SetAsString(Value);
    return;
  }
  // The length is checked before the bracket opens, so text that is too long leaves the column
  // untouched.
  if (Value.size() > GetSQLLen()) {
    throw Exception(IB_Message(TIB_Msg::StringTruncation) + " " + GetFullName());
  }
  SysBeforeModify();
  const bool null = Value.empty() && BlankIsNull;
  if (t == SQL_VARYING) {
    std::memset(data_ + 2, PadChar, GetSQLLen());
    // Leaving null can write a default boolean text into the buffer, so the value's own length and
    // bytes must be copied after this call.
    SysSetIsNull(null);
    if (!null) {
      WriteData<uint16_t>(static_cast<uint16_t>(Value.size()));
      std::memcpy(data_ + 2, Value.data(), Value.size());
    }
  } else {
    std::memset(data_, PadChar, GetSQLLen());
    SysSetIsNull(null);
    if (!null) std::memcpy(data_, Value.data(), Value.size());
  }
  SysAfterModify();
}

AnsiString TIB_Column::GetAsXML() {
  const AnsiString tag = AnsiLowerCase(GetAliasName());
  return "<" + tag + ">\r\n" + GetAsString() + "\r\n</" + tag + ">\r\n";
}

WideString TIB_Column::GetAsWideString() { throw Exception(IB_Message(TIB_Msg::NotImplemented)); }
void TIB_Column::SetAsWideString(const WideString&) { throw Exception(IB_Message(TIB_Msg::NotImplemented)); }

TDateTime TIB_Column::GetAsDate() {
  const AnsiString s = GetAsString();
  return s.empty() ? 0 : std::trunc(StrToDateTime(s));
}

TDateTime TIB_Column::GetAsDateTime() {
  const AnsiString s = GetAsString();
  return s.empty() ? 0 : StrToDateTime(s);
}

AnsiString TIB_Column::GetAsDateTimeText() {
  const AnsiString s = GetAsString();
  // The parsed result is dropped and the text is returned unchanged; an error from the parser
  // comes before the return.
  TimestampStrToDateTime(s);
  return s;
}

int32_t TIB_Column::GetAsInteger() {
  const AnsiString s = Trim(GetAsString());
  if (s.empty()) return 0;
  int32_t v;
  if (TryStrToInt(s, v)) return v;
  // Text that is no plain integer is cut toward zero: "12.9" gives 12 and "-12.9" gives -12. The
  // range is tested before the cast, so "3000000000" raises an overflow.
  const long double f = std::trunc(StrToFloat(s));
  if (f < INT32_MIN || f > INT32_MAX) RaiseIntOverflow();
  return static_cast<int32_t>(f);
}

double TIB_Column::GetAsFloat() {
  const AnsiString s = GetAsString();
  return s.empty() ? 0 : static_cast<double>(StrToFloat(s));
}

// Unlike GetAsInteger, this has no step for fractions. A whole number outside the range, such as
// 40000, raises an overflow and is not wrapped.
int16_t TIB_Column::GetAsSmallint() {
  const AnsiString s = Trim(GetAsString());
  if (s.empty()) return 0;
  const int32_t v = StrToInt(s);
  if (v < INT16_MIN || v > INT16_MAX) RaiseIntOverflow();
  return static_cast<int16_t>(v);
}

double TIB_Column::GetAsDouble() { return GetAsFloat(); }

Currency TIB_Column::GetAsCurrency() {
  const AnsiString s = GetAsString();
  return s.empty() ? Currency() : StrToCurr(s);
}

int64_t TIB_Column::GetAsComp() {
  const AnsiString s = GetAsString();
  if (s.empty()) return 0;
  const long double v = StrToFloat(s);
  if (!(v > -9.3e18L && v < 9.3e18L)) RaiseIntOverflow();
  // Rounds where GetAsInteger truncates; in the default rounding mode halves go to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(v));
}

long double TIB_Column::GetAsExtended() {
  const AnsiString s = GetAsString();
  if (s.empty()) return 0;
  switch (BaseType()) {
    case SQL_DOUBLE: return GetAsDouble();
    case SQL_FLOAT: return GetAsFloat();
    default: break;
  }
  // An unscaled 64-bit value is taken as an integer; scaled values and the remaining types are
  // parsed from their text.
  if (GetSQLScale() == 0 && BaseType() == SQL_INT64) return static_cast<long double>(GetAsInt64());
  return StrToFloat(s);
}

int64_t TIB_Column::GetAsInt64() {
  const AnsiString s = Trim(GetAsString());
  return s.empty() ? 0 : StrToInt64(s);
}

void TIB_Column::SetAsInt64(int64_t Value) { SetAsString(IntToStr(Value)); }
void TIB_Column::SetAsDate(TDateTime Value) { SetAsString(DateTimeToStr(std::trunc(Value))); }
void TIB_Column::SetAsDateTime(TDateTime Value) { SetAsString(DateTimeToStr(Value)); }
void TIB_Column::SetAsDateTimeText(const AnsiString& Value) {
  // Parsing comes first, so text that the parser rejects raises before the column is changed.
  TimestampStrToDateTime(Value);
  SetAsString(Value);
}
void TIB_Column::SetAsInteger(int32_t Value) { SetAsString(IntToStr(Value)); }
void TIB_Column::SetAsFloat(double Value) { SetAsString(FloatToStr(Value)); }
void TIB_Column::SetAsSmallint(int16_t Value) { SetAsString(IntToStr(Value)); }
void TIB_Column::SetAsDouble(double Value) { SetAsString(FloatToStr(Value)); }
void TIB_Column::SetAsCurrency(Currency Value) { SetAsString(CurrToStr(Value)); }
void TIB_Column::SetAsComp(int64_t Value) { SetAsString(FloatToStr(static_cast<long double>(Value))); }
void TIB_Column::SetAsExtended(long double Value) { SetAsString(FloatToStr(Value)); }
void TIB_Column::SetAsBuffer(const void* Buffer, int32_t Length) {
  // A negative length is treated as zero and stores an empty text.
  SetAsString(AnsiString(static_cast<const char*>(Buffer), static_cast<size_t>(std::max(Length, 0))));
}

void TIB_Column::LoadFromFile(const AnsiString&) { throw Exception(IB_Message(TIB_Msg::NotImplementedAtLevel)); }
void TIB_Column::SaveToFile(const AnsiString&) { throw Exception(IB_Message(TIB_Msg::NotImplementedAtLevel)); }

bool TIB_Column::GetAsBoolean() {
  if (GetIsNull()) return false;
  const int16_t t = BaseType();
  if (IsBooleanType(t)) {
    // The two boolean codes differ in width, so each is read at its own size. Values other than 0
    // and 1 raise an error.
    const int v = t == SQL_BOOLEAN ? ReadData<uint8_t>() : ReadData<int16_t>();
    if (v == 1) return true;
    if (v == 0) return false;
    throw Exception(IB_Message(TIB_Msg::UnexpectedBoolean));
  }
  // Letter case and surrounding blanks do not matter: with "Y,N" the text "y " is true. Other text
  // counts as false, without an error.
  return AnsiSameText(Trim(GetAsString()), GetBoolTrue());
}

void TIB_Column::SetAsBoolean(bool Value) { SetAsString(Value ? GetBoolTrue() : GetBoolFalse()); }

AnsiString TIB_Column::GetColData() const {
  if (GetIsNull() || RowEmpty()) return {};
  return AnsiString(data_, static_cast<size_t>(GetBufferDataSize()));
}

AnsiString TIB_Column::GetOldColData() const {
  if (GetOldIsNull() || RowEmpty()) return {};
  return AnsiString(old_data_, static_cast<size_t>(GetBufferDataSize()));
}

// Takes back what GetColData returns: an empty string is null, and data of the exact size makes
// the column non-null. Two bytes more means the indicator comes first, so a 4-byte buffer accepts
// 4 or 6 bytes. The bytes go in without the modification bracket, so no validation or change event
// runs.
void TIB_Column::SetColData(const AnsiString& Bytes) {
  const size_t size = static_cast<size_t>(GetBufferDataSize());
  if (Bytes.empty()) {
    SetIndValue(-1);
  } else if (Bytes.size() == size) {
    SetIndValue(0);
    std::memcpy(data_, Bytes.data(), size);
  } else if (Bytes.size() == size + 2) {
    std::memcpy(ind_, Bytes.data(), size + 2);
  } else {
    throw EIB_ColumnError(GetStatement(), IB_Message(TIB_Msg::InvalidColData));
  }
}

// --- Variants ------------------------------------------------------------------------------------

Variant TIB_Column::GetAsVariant() {
  // An empty row that is not managed has no value at all and gives unassigned; a null in a real
  // row gives Null.
  if (row_->RowState() == rsEmpty && !row_->Managed()) return Unassigned();
  if (GetIsNull()) return Null();
  const int16_t scale = GetSQLScale();
  switch (BaseType()) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_NULL:
    case SQL_BLOB: return Variant(GetAsString());
    case SQL_DOUBLE: return Variant(GetAsDouble());
    case SQL_FLOAT: return Variant(GetAsFloat());
    case SQL_LONG:
      if (scale == 0) return Variant(GetAsInteger());
      // With UseBCD a scaled number travels as text and keeps its decimal digits; otherwise it
      // becomes a double. The other scaled integer types follow the same rule.
      return UseBCD ? Variant(GetAsString()) : Variant(static_cast<double>(GetAsExtended()));
    case SQL_SHORT:
      if (scale == 0) return Variant(GetAsSmallint());
      return UseBCD ? Variant(GetAsString()) : Variant(static_cast<double>(GetAsExtended()));
    case SQL_QUAD:
    case SQL_INT64:
      // A 64-bit integer is handed over as text because a double cannot hold every whole number
      // above 2^53.
      if (scale == 0) return Variant(GetAsString());
      return UseBCD ? Variant(GetAsString()) : Variant(static_cast<double>(GetAsExtended()));
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME: return Variant::FromDateTime(GetAsDateTime());
    case SQL_TYPE_DATE: return Variant::FromDateTime(GetAsDate());
    case 590:
    case SQL_BOOLEAN: return Variant(GetAsBoolean());
    default: RaiseUnsupportedType();
  }
}

void TIB_Column::SetAsVariant(const Variant& Value) {
  if (VarIsNullOrEmpty(Value)) {
    if (!GetIsNull()) SetIsNull(true);
    return;
  }
  const bool was_null = GetIsNull();
  // Leaves null without the bracket, so that the getters below can compare the cleared buffer with
  // the new value. The end of the method and the catch block put the null back where needed.
  if (was_null) SysSetIsNull(false);
  bool set = false;
  try {
    if (VarType(Value) == varString) {
      if (GetAsString() != Value.AsString()) {
        SetAsString(Value.AsString());
        set = true;
      }
    } else {
      const int16_t scale = GetSQLScale();
      switch (BaseType()) {
        case SQL_TEXT:
        case SQL_VARYING:
        case SQL_NULL:
        case SQL_BLOB: {
          const AnsiString s = VarToStr(Value);
          if (GetAsString() != s) {
            SetAsString(s);
            set = true;
          }
          break;
        }
        case SQL_DOUBLE: {
          const double v = Value.AsDouble();
          if (GetAsDouble() != v) {
            SetAsDouble(v);
            set = true;
          }
          break;
        }
        case SQL_FLOAT: {
          const double v = Value.AsDouble();
          // The comparison is made in single precision: 0.1 as a double differs from 0.1 stored as
          // a float, and would otherwise look like a change each time.
          if (GetAsFloat() != static_cast<double>(static_cast<float>(v))) {
            SetAsFloat(v);
            set = true;
          }
          break;
        }
        case SQL_LONG:
        case SQL_SHORT:
          if (scale == 0) {
            const int32_t v = Value.AsInteger();
            if (BaseType() == SQL_LONG) {
              if (GetAsInteger() != v) {
                SetAsInteger(v);
                set = true;
              }
            } else if (GetAsSmallint() != v) {
              if (v < INT16_MIN || v > INT16_MAX) RaiseIntOverflow();
              SetAsSmallint(static_cast<int16_t>(v));
              set = true;
            }
            break;
          }
          // Scaled LONG and SHORT columns share the 64-bit code below; as their scale is not zero,
          // they take its floating branch.
          [[fallthrough]];
        case SQL_QUAD:
        case SQL_INT64: {
          if (scale == 0) {
            const int64_t v = Value.AsInt64();
            if (GetAsInt64() != v) {
              SetAsInt64(v);
              set = true;
            }
          } else {
            const long double v = Value.AsDouble();
            if (GetAsExtended() != v) {
              SetAsExtended(v);
              set = true;
            }
          }
          break;
        }
        case SQL_TIMESTAMP: {
          const TDateTime v = Value.AsDateTime();
          if (GetAsDateTime() != v) {
            SetAsDateTime(v);
            set = true;
          }
          break;
        }
        case SQL_TYPE_TIME: {
          const TDateTime v = Value.AsDateTime();
          // Only the time of day counts for a TIME column: 2.75 becomes 0.75.
          const TDateTime frac = v - std::trunc(v);
          if (GetAsDateTime() != frac) {
            SetAsDateTime(frac);
            set = true;
          }
          break;
        }
        case SQL_TYPE_DATE: {
          const TDateTime v = std::trunc(Value.AsDateTime());
          if (GetAsDate() != v) {
            SetAsDate(v);
            set = true;
          }
          break;
        }
        case 590:
        case SQL_BOOLEAN: {
          const bool v = Value.AsBoolean();
          if (GetAsBoolean() != v) {
            SetAsBoolean(v);
            set = true;
          }
          break;
        }
        default:
          RaiseUnsupportedType();
      }
    }
  } catch (...) {
    // If no setter finished, the column goes back to the null it had on entry.
    if (was_null && !set) SysSetIsNull(true);
    throw;
  }
  // The cleared buffer already equalled the value, for example 0 for an integer that reads as 0,
  // so no setter ran and nobody was told. The null is put back and then removed through SetIsNull,
  // which runs validation and events.
  if (!set && was_null) {
    SysSetIsNull(true);
    SetIsNull(false);
  }
}

// --- Assign ----------------------------------------------------------------------------------------

bool TIB_Column::TakesDbKeyBytesFrom(const TIB_Column* Source) const {
  // The low byte of a CHAR's subtype is its character set. The key's raw bytes are taken only by a
  // plain text column of octets with exactly the key's length; two key columns do not use this
  // path.
  return dynamic_cast<const TIB_ColumnDB_KEY*>(Source) != nullptr &&
         dynamic_cast<const TIB_ColumnDB_KEY*>(this) == nullptr && BaseType() == SQL_TEXT &&
         (var_->sqlsubtype & 0xFF) == 1 && GetSQLLen() == Source->GetSQLLen();
}

// A scale other than zero on either side rules this out, as does a text handler on either column;
// such copies go through text.
bool TIB_Column::TakesBinaryFloatFrom(const TIB_Column* Source) const {
  auto floating = [](const TIB_Column* c) {
    return (c->BaseType() == SQL_DOUBLE || c->BaseType() == SQL_FLOAT) && c->GetSQLScale() == 0;
  };
  // Text handlers see the text of a copy; without them nothing needs it.
  return floating(this) && floating(Source) && !Source->OnSetText && !OnSetText;
}

void TIB_Column::Assign(TObject* Source) {
  auto* src = dynamic_cast<TIB_Column*>(Source);
  if (src == nullptr) {
    throw EIB_ColumnError(GetStatement(), Format(IB_Message(TIB_Msg::CannotAssignTo),
                                                 {Source ? Source->ClassName() : AnsiString("nil")}));
  }
  // While the level is raised, SysAfterModify passes on real changes only. Both exits must lower
  // it again, or later direct writes of an equal value would no longer be reported.
  row_->IncAssignLevel();
  try {
    if (src->GetIsNull()) {
      if (!GetIsNull()) Clear();
    } else {
      if (GetIsNull()) SetIsNull(false);
      // The order of these cases matters. Two booleans are copied by meaning, so Y in a "Y,N"
      // column can become 1 in a numeric one; copying the text would carry over the wrong word.
      if (IsBoolean && src->IsBoolean) {
        SetAsBoolean(src->GetAsBoolean());
      } else if (IsDateTime || GetDateOnly() || GetTimeOnly()) {
        SetAsDateTime(src->GetAsDateTime());
      } else if (IsArray || src->IsArray) {
        SetAsVariant(src->GetAsVariant());
      } else if (TakesBinaryFloatFrom(src)) {
        // A floating value goes over whole: its text has 15 digits, which changes a
        // DOUBLE PRECISION key (a detail would miss its master's rows) and turns the
        // largest double into infinity.
        if (BaseType() == SQL_DOUBLE)
          SetAsDouble(src->GetAsDouble());
        else
          SetAsFloat(src->GetAsDouble());
      } else if (TakesDbKeyBytesFrom(src)) {
        // A parameter compared with RDB$DB_KEY is described as unnamed octets of the
        // key's length: the key goes in as its bytes, not as its hex text.
        SysBeforeModify();
        SysSetIsNull(false);
        std::memcpy(data_, src->DataPtr(), static_cast<size_t>(GetSQLLen()));
        SysAfterModify();
      } else {
        // The source's handler is lent to this column for one SetAsString and cleared on both
        // exits, so that later writes do not run the handler of a column that may be gone.
        assign_source_handler_ = src->OnSetText;
        assign_source_ = src;
        try {
          SetAsString(src->GetAsString());
        } catch (...) {
          assign_source_handler_ = nullptr;
          assign_source_ = nullptr;
          throw;
        }
        assign_source_handler_ = nullptr;
        assign_source_ = nullptr;
      }
    }
  } catch (...) {
    row_->DecAssignLevel();
    throw;
  }
  row_->DecAssignLevel();
}

void TIB_Column::AssignTo(TObject* Dest) {
  if (auto* col = dynamic_cast<TIB_Column*>(Dest)) {
    // The destination does the work, so its own type chooses the conversion.
    col->Assign(this);
  } else if (auto* strings = dynamic_cast<TStrings*>(Dest)) {
    strings->SetText(GetAsString());
  } else {
    throw EIB_ColumnError(GetStatement(), Format(IB_Message(TIB_Msg::CannotAssignFrom),
                                                 {Dest ? Dest->ClassName() : AnsiString("nil")}));
  }
}

void TIB_Column::RunSetTextHandlers(AnsiString& Text) {
  // The source's handler runs first, and this column's handler then sees the text as the source
  // left it.
  if (assign_source_handler_) assign_source_handler_(assign_source_, Text);
  if (OnSetText) OnSetText(this, Text);
}

void TIB_Column::RunGetTextHandler(AnsiString& Text) {
  if (OnGetText) OnGetText(this, Text);
}

// --- Type source, display ----------------------------------------------------------------------------

AnsiString TIB_Column::GetSQLTypeSource(bool WithoutExtras) {
  const AnsiString len = IntToStr(static_cast<int>(GetSQLLen()));
  // Scale is stored as a negative power of ten, so -2 is printed as 2, giving DECIMAL ( 9, 2 ) for
  // a scaled LONG.
  const AnsiString scale = IntToStr(-static_cast<int>(GetSQLScale()));
  AnsiString s;
  switch (BaseType()) {
    case SQL_VARYING: s = "VARCHAR( " + len + " )"; break;
    case SQL_TEXT: s = "CHAR( " + len + " )"; break;
    case SQL_DOUBLE: s = GetSQLScale() == 0 ? AnsiString("DOUBLE PRECISION") : "NUMERIC ( 15, " + scale + " )"; break;
    case SQL_FLOAT: s = GetSQLScale() == 0 ? AnsiString("FLOAT") : "NUMERIC ( 9, " + scale + " )"; break;
    case SQL_LONG: s = GetSQLScale() == 0 ? AnsiString("INTEGER") : "DECIMAL ( 9, " + scale + " )"; break;
    case SQL_SHORT: s = GetSQLScale() == 0 ? AnsiString("SMALLINT") : "DECIMAL ( 4, " + scale + " )"; break;
    // Below dialect 3 the word DATE means a date with a time; TIMESTAMP is the name for it from
    // dialect 3 on.
    case SQL_TIMESTAMP: s = row_->statement_->SQLDialect() < 3 ? "DATE" : "TIMESTAMP"; break;
    case SQL_BLOB: s = "BLOB( 65535, " + IntToStr(static_cast<int>(GetSQLSubType())) + " )"; break;
    case SQL_QUAD:
    case SQL_INT64: s = "DECIMAL ( 18, " + scale + " )"; break;
    case SQL_TYPE_TIME: s = "TIME"; break;
    case SQL_TYPE_DATE: s = "DATE"; break;
    case 590:
    case SQL_BOOLEAN: s = "BOOLEAN"; break;
    // An unknown type gives an empty text here and does not raise, unlike GetAsVariant.
    default: break;
  }
  if (!WithoutExtras && field_no_ < 0) s += " /* CLIENT CALCULATED */";
  if (!WithoutExtras && row_->RowType() == rtParams) {
    // The procedure's default is asked for once and then kept, even if it is empty.
    if (!param_default_loaded_) {
      param_default_ = row_->statement_->ProcParamDefault(this);
      param_default_loaded_ = true;
    }
    if (!param_default_.empty()) s += " " + param_default_;
  }
  return s;
}

AnsiString TIB_Column::GetDisplayText() {
  // Only the native boolean types show a null as UNKNOWN; a column that is boolean by attribute
  // shows an empty text.
  if (GetIsNull()) return IsBooleanType(BaseType()) ? "UNKNOWN" : "";
  // An explicit format goes first, ahead of the date, mask and currency rules below. For columns
  // that are neither numeric nor date-time it is applied through FormatMasked.
  if (!DisplayFormat.empty()) {
    if (IsNumeric) {
      return UseBCD ? FormatCurr(DisplayFormat, GetAsCurrency()) : FormatFloat(DisplayFormat, GetAsExtended());
    }
    if (IsDateTime) return FormatDateTime(DisplayFormat, GetAsDateTime());
    return FormatMasked(GetAsString());
  }
  if (IsDateTime) {
    const TFormatSettings& fs = FormatSettings();
    // A date-only or time-only column shows just that part, whether its type or an attribute made
    // it so; other date-time columns show both.
    if (BaseType() == SQL_TYPE_DATE || GetDateOnly()) return FormatDateTime(fs.ShortDateFormat, GetAsDateTime());
    if (BaseType() == SQL_TYPE_TIME || GetTimeOnly()) return FormatDateTime(fs.ShortTimeFormat, GetAsDateTime());
    return DateTimeToStr(GetAsDateTime());
  }
  if (GetIsMasked()) return FormatMasked(GetAsString());
  if (IsCurrency) {
    const int digits = FormatSettings().CurrencyDecimals;
    return UseBCD ? CurrToStrF(GetAsCurrency(), ffCurrency, digits) : FloatToStrF(GetAsExtended(), ffCurrency, 18, digits);
  }
  return GetAsString();
}

int32_t TIB_Column::GetDefaultWidth() { return CalcWidth(false); }

}  // namespace pelvar
