// The typed column classes: storage access and the text conversions of each SQL type.
#include "dbengine/IB_Components_columns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbclient/IB_Utils.h"
#include "dbclient/uRounding.h"
#include "platform/checked.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

namespace pelvar {

// --- Numbers -------------------------------------------------------------------------------------------

TIB_ColumnNumBase::TIB_ColumnNumBase(TIB_Row* Row, XSQLVAR* Var, int16_t FieldNo)
    : TIB_Column(Row, Var, FieldNo) {
  IsNumeric = true;
}

// Picks the conversion route once, from the scale and the column attributes; the getters and
// setters below then follow UseBCD and the pattern.
TIB_ColumnNumeric::TIB_ColumnNumeric(TIB_Row* Row, XSQLVAR* Var, int16_t FieldNo)
    : TIB_ColumnNumBase(Row, Var, FieldNo) {
  const int scale = GetSQLScale();
  // The SQL scale is zero or negative for decimals, so the signs flip here. Scale -2 gives fifteen
  // '#' and "0.00"; scale 0 gives seventeen '#' and "0." with no decimals.
  float_pattern_ = AnsiString(static_cast<size_t>(std::max(0, 17 + scale)), '#') + "0." +
                   AnsiString(static_cast<size_t>(std::max(0, -scale)), '0');
  IsCurrency = IsAttributeSet("CURRENCY");
  // Currency carries four decimals, so just the scales -4 to -1 may take that route; the NOBCD
  // attribute turns it off for a column.
  UseBCD = scale >= -4 && scale < 0 && !IsAttributeSet("NOBCD");
}

// Returns the raw integer with the scale not applied: 123.45 in a column of scale -2 comes back as
// 12345. Floating types end in the error, so callers sort those out first.
int64_t TIB_ColumnNumeric::StoredInt() const {
  switch (BaseType()) {
    case SQL_SHORT: return ReadData<int16_t>();
    case SQL_LONG: return ReadData<int32_t>();
    case SQL_INT64: return ReadData<int64_t>();
    case SQL_QUAD: {
      const ISC_QUAD q = ReadData<ISC_QUAD>();
      // The high word goes through uint32_t before it is widened, so its sign bits don't spread
      // and no negative number is shifted. A stored -1 (high -1, low 4294967295) comes back as -1.
      return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(q.gds_quad_high)) << 32) |
                                  q.gds_quad_low);
    }
    default: RaiseUnsupportedType();
  }
}

// The counterpart of StoredInt: takes a value that is already scaled and narrows it without a
// range check. The caller must have checked the range, cleared the null state and announced the
// change.
void TIB_ColumnNumeric::StoreInt(int64_t Value) {
  switch (BaseType()) {
    case SQL_SHORT: WriteData<int16_t>(static_cast<int16_t>(Value)); break;
    case SQL_LONG: WriteData<int32_t>(static_cast<int32_t>(Value)); break;
    case SQL_INT64: WriteData<int64_t>(Value); break;
    case SQL_QUAD: {
      ISC_QUAD q;
      q.gds_quad_high = static_cast<ISC_LONG>(static_cast<uint64_t>(Value) >> 32);
      q.gds_quad_low = static_cast<ISC_ULONG>(static_cast<uint64_t>(Value));
      WriteData(q);
      break;
    }
    default: RaiseUnsupportedType();
  }
}

// Null reads as zero, so a caller that must tell the two apart has to ask GetIsNull.
long double TIB_ColumnNumeric::GetAsExtended() {
  if (GetIsNull()) return 0;
  switch (BaseType()) {
    case SQL_DOUBLE: return ReadData<double>();
    case SQL_FLOAT: return ReadData<float>();
    default: return ScaleFloat(GetSQLScale(), static_cast<long double>(StoredInt()));
  }
}

Currency TIB_ColumnNumeric::GetAsCurrency() {
  if (GetIsNull()) return Currency();
  switch (BaseType()) {
    case SQL_DOUBLE: return Currency(ReadData<double>());
    case SQL_FLOAT: return Currency(static_cast<double>(ReadData<float>()));
    // Both types fit in 32 bits, so the cast loses nothing; the wider types take the 64-bit
    // conversion below.
    case SQL_SHORT:
    case SQL_LONG: return ScaledIntToCurrency(static_cast<int32_t>(StoredInt()), GetSQLScale());
    default: return ScaledInt64ToCurrency(StoredInt(), GetSQLScale());
  }
}

int64_t TIB_ColumnNumeric::GetAsInt64() {
  if (GetIsNull()) return 0;
  const int16_t t = BaseType();
  if (t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64 || t == SQL_QUAD) {
    // Exact: the stored integer without its decimals, cut toward zero.
    int64_t v = StoredInt();
    // One division for each decimal, each cutting toward zero: at scale -2 a stored -199 goes to
    // -19 and then to -1, the same as one division by 100.
    for (int i = GetSQLScale(); i < 0; ++i) v /= 10;
    return v;
  }
  const long double v = std::trunc(GetAsExtended());
  // Written as a negated range so that a NaN, for which both comparisons are false, raises as
  // well. The upper bound is exclusive because 2^63 is one more than an int64_t holds.
  if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L)) RaiseIntOverflow();
  return static_cast<int64_t>(v);
}

int32_t TIB_ColumnNumeric::GetAsInteger() {
  if (GetIsNull()) return 0;
  // On this route CurrencyToScaledInteger decides what becomes of the decimals, not the plain cut
  // of GetAsInt64.
  if (UseBCD) return CurrencyToScaledInteger(0, GetAsCurrency());
  const int64_t v = GetAsInt64();
  if (v < INT32_MIN || v > INT32_MAX) RaiseIntOverflow();
  return static_cast<int32_t>(v);
}

// Each branch converts before it clears the null state, so a conversion that raises leaves the old
// value and its null flag in place. SysAfterModify is reached just when the value was written.
void TIB_ColumnNumeric::SetAsExtended(long double Value) {
  const int16_t scale = GetSQLScale();
  SysBeforeModify();
  switch (BaseType()) {
    case SQL_SHORT: {
      // The conversion takes a count of decimals, hence the negated scale: 1.5 with scale -2 is
      // stored as 150.
      const int16_t v = FloatToScaledSmallint(static_cast<int16_t>(-scale), Value);
      SysSetIsNull(false);
      StoreInt(v);
      break;
    }
    case SQL_LONG: {
      const int32_t v = FloatToScaledInteger(static_cast<int16_t>(-scale), Value);
      SysSetIsNull(false);
      StoreInt(v);
      break;
    }
    case SQL_INT64:
    case SQL_QUAD: {
      const int64_t v = FloatToScaledInt64(static_cast<int16_t>(-scale), Value);
      SysSetIsNull(false);
      StoreInt(v);
      break;
    }
    case SQL_DOUBLE:
      SysSetIsNull(false);
      // A binary floating type keeps no scale of its own, so the value is rounded to the column's
      // decimals before it is stored.
      WriteData<double>(static_cast<double>(RoundDecimal(-scale, Value)));
      break;
    case SQL_FLOAT:
      SysSetIsNull(false);
      WriteData<float>(static_cast<float>(RoundDecimal(-scale, Value)));
      break;
    default: RaiseUnsupportedType();
  }
  SysAfterModify();
}

// The same steps as SetAsExtended, but integer columns are filled straight from the Currency
// value, with no floating value in between.
void TIB_ColumnNumeric::SetAsCurrency(Currency Value) {
  const int16_t scale = GetSQLScale();
  SysBeforeModify();
  switch (BaseType()) {
    case SQL_SHORT: {
      const int16_t v = CurrencyToScaledSmallint(static_cast<int16_t>(-scale), Value);
      SysSetIsNull(false);
      StoreInt(v);
      break;
    }
    case SQL_LONG: {
      const int32_t v = CurrencyToScaledInteger(static_cast<int16_t>(-scale), Value);
      SysSetIsNull(false);
      StoreInt(v);
      break;
    }
    case SQL_INT64:
    case SQL_QUAD: {
      const int64_t v = CurrencyToScaledInt64(static_cast<int16_t>(-scale), Value);
      SysSetIsNull(false);
      StoreInt(v);
      break;
    }
    case SQL_DOUBLE:
    case SQL_FLOAT: {
      // Both floating types share the rounding, done in long double; the narrowing to the column's
      // own width comes last.
      const long double v = RoundDecimal(-scale, Value.ToLongDouble());
      SysSetIsNull(false);
      if (BaseType() == SQL_DOUBLE) {
        WriteData<double>(static_cast<double>(v));
      } else {
        WriteData<float>(static_cast<float>(v));
      }
      break;
    }
    default: RaiseUnsupportedType();
  }
  SysAfterModify();
}

void TIB_ColumnNumeric::SetAsInteger(int32_t Value) {
  // A whole number goes in by the same route that the other UseBCD conversions take, so reading
  // and writing stay consistent.
  if (UseBCD) {
    SetAsCurrency(Currency(Value));
  } else {
    SetAsExtended(Value);
  }
}

// Null gives an empty text and returns before the handler runs, so a get-text handler on this
// column is not called for null.
AnsiString TIB_ColumnNumeric::GetAsString() {
  if (GetIsNull()) return {};
  AnsiString s;
  const int16_t t = BaseType();
  // 64-bit values are written from the stored integer itself, ahead of the UseBCD test, so that
  // long numbers don't pass through a floating value.
  if (t == SQL_INT64 || t == SQL_QUAD) {
    s = ScaledInt64ToStr(static_cast<int16_t>(-GetSQLScale()), StoredInt());
  } else if (UseBCD) {
    s = CurrToStrF(GetAsCurrency(), ffGeneral, -GetSQLScale());
  } else {
    s = FormatFloat(float_pattern_, GetAsExtended());
  }
  RunGetTextHandler(s);
  return s;
}

// Stores a typed number. The text is tried as it stands first and in a cleaned form second, so
// that a plain number isn't altered by the removal of separators or of a currency symbol.
void TIB_ColumnNumeric::SetAsString(const AnsiString& Value) {
  AnsiString text = Trim(Value);
  // Handlers run before the empty test, so a handler can turn a text into a blank one and have it
  // treated as such.
  RunSetTextHandlers(text);
  if (text.empty()) {
    // A blank becomes null where the column allows it, or on a fields row with BlankIsNull set;
    // otherwise it is stored as zero.
    if (GetIsNullable() || (row_->RowType() == rtFields && BlankIsNull)) {
      SetIsNull(true);
    } else if (UseBCD) {
      SetAsCurrency(Currency());
    } else {
      SetAsExtended(0);
    }
    return;
  }
  const TFormatSettings& fs = FormatSettings();
  // The retry's text: without thousand separators (where that is the no-break space,
  // users type an ordinary blank for it: both go) and without the currency symbol.
  auto clean = [&] {
    const bool nbsp = fs.ThousandSeparator == '\xA0';
    AnsiString cleaned;
    for (char c : text) {
      if (c != fs.ThousandSeparator && !(nbsp && c == ' ')) cleaned += c;
    }
    // The text has already lost its thousand separators, so the symbol must lose them too or it
    // would not be found. With '.' for thousands and ',' for decimals, "1.250,50 kr." becomes
    // "1250,50 kr", the symbol "kr." becomes "kr", and "1250,50" is left.
    AnsiString symbol;
    for (char c : fs.CurrencyString) {
      if (c != fs.ThousandSeparator && c != fs.DecimalSeparator) symbol += c;
    }
    if (!symbol.empty()) {
      const size_t at = cleaned.find(symbol);
      if (at != AnsiString::npos) cleaned.erase(at, symbol.size());
    }
    return Trim(cleaned);
  };
  const int16_t type = BaseType();
  if (type == SQL_DOUBLE || type == SQL_FLOAT) {
    auto store = [&](const AnsiString& s) {
      if (UseBCD) {
        SetAsCurrency(StrToCurr(s));
      } else {
        SetAsExtended(StrToFloat(s));
      }
    };
    // Just a conversion error leads to the second attempt; if the cleaned text fails too, that
    // error goes to the caller.
    try {
      store(text);
    } catch (const EConvertError&) {
      store(clean());
    }
    return;
  }
  // A scaled integer takes the decimal text's exact value, rounded as the server's own
  // conversion rounds (half away from zero): through a binary floating value or the
  // currency's four decimals, 1,005 would become 1,00.
  const int16_t scale = static_cast<int16_t>(-GetSQLScale());
  int64_t v = 0;
  bool overflow = false;
  // The cleaned text is tried when the first attempt failed for its form, not for its size: an
  // overflow ends the chain and is reported below as such. With two decimals, "1,005" gives v =
  // 101.
  if (!TryDecimalTextToScaledInt64(text, scale, fs.DecimalSeparator, v, overflow) && !overflow &&
      !TryDecimalTextToScaledInt64(clean(), scale, fs.DecimalSeparator, v, overflow) && !overflow) {
    throw EConvertError(Format("'%s' is not a valid numeric value for %s: expected a number with '%s' as the "
                               "decimal separator",
                               {text, GetFullName(), AnsiString(1, fs.DecimalSeparator)}));
  }
  // The limits apply to the scaled integer, not to the number typed: a SMALLINT with two decimals
  // takes 327,67 (32767), while 327,68 gives 32768 and raises. This stands before SysBeforeModify,
  // so a rejected text leaves the column as it was.
  if (overflow || (type == SQL_SHORT && (v < -32768 || v > 32767)) ||
      (type == SQL_LONG && (v < INT32_MIN || v > INT32_MAX))) {
    throw Exception(IB_Message(type == SQL_SHORT  ? TIB_Msg::SmallintOverflow
                               : type == SQL_LONG ? TIB_Msg::IntegerOverflow
                                                  : TIB_Msg::Int64Overflow));
  }
  SysBeforeModify();
  SysSetIsNull(false);
  StoreInt(v);
  SysAfterModify();
}

namespace {
// "INF", "+INF" and "-INF" (any case, the whole text) are the infinities, as FloatToStr
// writes them, so that what a column shows it reads back; any other text containing
// INF is no number.
bool InfinityText(const AnsiString& Text, double& Value) {
  const AnsiString upper = UpperCase(Text);
  if (upper != "INF" && upper != "+INF" && upper != "-INF") return false;
  // HUGE_VAL is the double infinity; Value is set just when the text matched, so callers must test
  // the result before they use it.
  Value = upper[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  return true;
}
}  // namespace

AnsiString TIB_ColumnFloat::GetAsString() {
  if (GetIsNull()) return {};
  AnsiString s = FloatToStr(ReadData<float>());
  RunGetTextHandler(s);
  return s;
}

void TIB_ColumnFloat::SetAsString(const AnsiString& Value) {
  AnsiString text = Value;
  RunSetTextHandlers(text);
  if (text.empty()) {
    if (GetIsNullable() || (row_->RowType() == rtFields && BlankIsNull)) {
      SetIsNull(true);
    } else {
      SetAsFloat(0);
    }
    return;
  }
  double inf;
  // Tested before StrToFloat so that the infinity texts don't depend on what the number parser
  // accepts.
  if (InfinityText(text, inf)) {
    SetAsFloat(inf);
    return;
  }
  SetAsFloat(static_cast<double>(StrToFloat(text)));
}

double TIB_ColumnFloat::GetAsFloat() { return GetIsNull() ? 0 : ReadData<float>(); }

// Narrows to the stored single precision, so the value read back can differ from the one given:
// 0.1 returns as the nearest float.
void TIB_ColumnFloat::SetAsFloat(double Value) {
  SysBeforeModify();
  SysSetIsNull(false);
  WriteData<float>(static_cast<float>(Value));
  SysAfterModify();
}

AnsiString TIB_ColumnDouble::GetAsString() {
  if (GetIsNull()) return {};
  AnsiString s = FloatToStr(ReadData<double>());
  RunGetTextHandler(s);
  return s;
}

void TIB_ColumnDouble::SetAsString(const AnsiString& Value) {
  AnsiString text = Trim(Value);
  RunSetTextHandlers(text);
  // The text is trimmed before this test, so one made of blanks counts as empty.
  if (text.empty()) {
    if (GetIsNullable() || (row_->RowType() == rtFields && BlankIsNull)) {
      SetIsNull(true);
    } else {
      SetAsDouble(0);
    }
    return;
  }
  double inf;
  if (InfinityText(text, inf)) {
    SetAsDouble(inf);
    return;
  }
  SetAsDouble(static_cast<double>(StrToFloat(text)));
}

double TIB_ColumnDouble::GetAsDouble() { return GetIsNull() ? 0 : ReadData<double>(); }

// The order shared by the plain setters: announce the change, clear the null state, write the
// data, report the change. Readers look at the null state first, so a value written without
// clearing it would still read as null.
void TIB_ColumnDouble::SetAsDouble(double Value) {
  SysBeforeModify();
  SysSetIsNull(false);
  WriteData<double>(Value);
  SysAfterModify();
}

namespace {
// The common empty-text rule of the integer columns: true when handled.
template <class C, class Zero>
bool EmptyNumberText(C* Column, bool FieldRow, const AnsiString& Text, Zero StoreZero) {
  if (!Text.empty()) return false;
  if (Column->GetIsNullable() || (FieldRow && Column->BlankIsNull)) {
    Column->SetIsNull(true);
  } else {
    StoreZero();
  }
  return true;
}
}  // namespace

AnsiString TIB_ColumnSmallInt::GetAsString() {
  if (GetIsNull()) return {};
  AnsiString s = IntToStr(static_cast<int>(ReadData<int16_t>()));
  RunGetTextHandler(s);
  return s;
}

void TIB_ColumnSmallInt::SetAsString(const AnsiString& Value) {
  AnsiString text = Value;
  RunSetTextHandlers(text);
  // Trimmed after the handlers, so blanks that a handler leaves around the number don't matter.
  text = Trim(text);
  if (EmptyNumberText(this, row_->RowType() == rtFields, text, [&] { SetAsSmallint(0); })) return;
  const int32_t v = StrToInt(text);
  // StrToInt accepts 32-bit numbers, so "40000" parses and must be refused here before the cast
  // would turn it into -25536.
  if (v < -32768 || v > 32767) throw EIB_ColumnError(GetStatement(), IB_Message(TIB_Msg::ValueOutOfRange));
  SetAsSmallint(static_cast<int16_t>(v));
}

int16_t TIB_ColumnSmallInt::GetAsSmallint() { return GetIsNull() ? 0 : ReadData<int16_t>(); }

void TIB_ColumnSmallInt::SetAsSmallint(int16_t Value) {
  SysBeforeModify();
  SysSetIsNull(false);
  WriteData<int16_t>(Value);
  SysAfterModify();
}

AnsiString TIB_ColumnInteger::GetAsString() {
  if (GetIsNull()) return {};
  AnsiString s = IntToStr(ReadData<int32_t>());
  RunGetTextHandler(s);
  return s;
}

void TIB_ColumnInteger::SetAsString(const AnsiString& Value) {
  AnsiString text = Value;
  RunSetTextHandlers(text);
  text = Trim(text);
  if (EmptyNumberText(this, row_->RowType() == rtFields, text, [&] { SetAsInteger(0); })) return;
  // The parser's range is the column's own, so no further check is needed before storing.
  SetAsInteger(StrToInt(text));
}

int32_t TIB_ColumnInteger::GetAsInteger() { return GetIsNull() ? 0 : ReadData<int32_t>(); }

void TIB_ColumnInteger::SetAsInteger(int32_t Value) {
  SysBeforeModify();
  SysSetIsNull(false);
  WriteData<int32_t>(Value);
  SysAfterModify();
}

// The getters and setters of TIB_ColumnInt64 reach the buffer through Stored and Store alone;
// TIB_ColumnQuad has its own pair for a value kept as two 32-bit words.
int64_t TIB_ColumnInt64::Stored() const { return ReadData<int64_t>(); }
void TIB_ColumnInt64::Store(int64_t Value) { WriteData<int64_t>(Value); }

int64_t TIB_ColumnQuad::Stored() const {
  const ISC_QUAD q = ReadData<ISC_QUAD>();
  // Joins a signed high word and an unsigned low word: high 1 and low 5 give 4294967301.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(q.gds_quad_high)) << 32) |
                              q.gds_quad_low);
}

void TIB_ColumnQuad::Store(int64_t Value) {
  ISC_QUAD q;
  // Splits by bits, the reverse of Stored: -2 becomes high -1 and low 4294967294.
  q.gds_quad_high = static_cast<ISC_LONG>(static_cast<uint64_t>(Value) >> 32);
  q.gds_quad_low = static_cast<ISC_ULONG>(static_cast<uint64_t>(Value));
  WriteData(q);
}

AnsiString TIB_ColumnInt64::GetAsString() {
  if (GetIsNull()) return {};
  AnsiString s = IntToStr(Stored());
  RunGetTextHandler(s);
  return s;
}

void TIB_ColumnInt64::SetAsString(const AnsiString& Value) {
  AnsiString text = Value;
  RunSetTextHandlers(text);
  text = Trim(text);
  if (EmptyNumberText(this, row_->RowType() == rtFields, text, [&] { SetAsInt64(0); })) return;
  SetAsInt64(StrToInt64(text));
}

// A value beyond 32 bits raises the overflow error rather than giving its low word.
int32_t TIB_ColumnInt64::GetAsInteger() {
  const int64_t v = GetAsInt64();
  if (v < INT32_MIN || v > INT32_MAX) RaiseIntOverflow();
  return static_cast<int32_t>(v);
}

void TIB_ColumnInt64::SetAsInteger(int32_t Value) { SetAsInt64(Value); }

int64_t TIB_ColumnInt64::GetAsInt64() { return GetIsNull() ? 0 : Stored(); }

void TIB_ColumnInt64::SetAsInt64(int64_t Value) {
  SysBeforeModify();
  SysSetIsNull(false);
  Store(Value);
  SysAfterModify();
}

// One byte 0/1 for the server's BOOLEAN (32764), 16 bits for the older type 590.
AnsiString TIB_ColumnBoolean::GetAsString() {
  // The null state has a text of its own, and the text handler sees it as any other.
  AnsiString s = GetIsNull() ? AnsiString("UNKNOWN") : GetAsBoolean() ? GetBoolTrue() : GetBoolFalse();
  RunGetTextHandler(s);
  return s;
}

// Accepts the column's own true and false texts as well as a fixed set of words, in any case.
// "UNKNOWN", which GetAsString gives for null, reads back as null.
void TIB_ColumnBoolean::SetAsString(const AnsiString& Value) {
  AnsiString text = Trim(AnsiUpperCase(Value));
  RunSetTextHandlers(text);
  // Repeated because a handler may have brought in lower case or blanks, and the comparisons below
  // expect upper case.
  text = Trim(AnsiUpperCase(text));
  int state;  // 1 true, 0 false, -1 null
  if (text.empty()) {
    // Empty text means null where null is allowed, otherwise false.
    state = (GetIsNullable() || (row_->RowType() == rtFields && BlankIsNull)) ? -1 : 0;
  } else if (text == AnsiUpperCase(GetBoolTrue()) || text == "1" || text == "T" || text == "TRUE" ||
             text == "Y" || text == "YES") {
    state = 1;
  } else if (text == AnsiUpperCase(GetBoolFalse()) || text == "0" || text == "F" || text == "FALSE" ||
             text == "N" || text == "NO") {
    state = 0;
  } else if (text == "UNKNOWN" || text == "NULL") {
    state = -1;
  } else {
    // Raised before anything is modified, so a wrong word leaves the old value standing.
    throw Exception(IB_Message(TIB_Msg::InvalidBooleanString) + " " + text);
  }
  if (state < 0) {
    SetIsNull(true);
    return;
  }
  SysBeforeModify();
  SetIndValue(0);  // not SysSetIsNull: that would normalise through this setter again
  // The width written must match the column's type, since the two boolean types occupy one and two
  // bytes.
  if (BaseType() == SQL_BOOLEAN) {
    WriteData<uint8_t>(static_cast<uint8_t>(state));
  } else {
    WriteData<int16_t>(static_cast<int16_t>(state));
  }
  SysAfterModify();
}

// --- Dates and times -----------------------------------------------------------------------------------

namespace {
// Letters, digits and "_", not starting with a digit.
bool IsDateWordCandidate(const AnsiString& Text) {
  // A leading digit marks a date or time literal, which is left to the parser.
  if (Text.empty() || (Text[0] >= '0' && Text[0] <= '9')) return false;
  for (char c : Text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

TIB_ColumnDateTime::TIB_ColumnDateTime(TIB_Row* Row, XSQLVAR* Var, int16_t FieldNo)
    : TIB_Column(Row, Var, FieldNo) {
  IsDateTime = true;
}

// Null reads as 0, which is also a real TDateTime (midnight of day zero), so text output tests for
// null before it calls this.
TDateTime TIB_ColumnDateTime::ReadValue() const {
  if (GetIsNull()) return 0;
  switch (BaseType()) {
    case SQL_TIMESTAMP: return ISCTimestampToDateTime(ReadData<ISC_TIMESTAMP>());
    case SQL_TYPE_TIME: {
      // The time counts tenths of a millisecond since midnight, 36000000 to the hour: 432000000
      // units are noon and read as 0.5.
      const uint32_t n = ReadData<uint32_t>();
      // Every tenth of a millisecond the server keeps; a time past the day raises below.
      if (n < kISCTimeUnitsPerDay) return static_cast<double>(n) / kISCTimeUnitsPerDay;
      return EncodeTime(static_cast<uint16_t>(n / 36000000), static_cast<uint16_t>((n / 600000) % 60),
                        static_cast<uint16_t>((n / 10000) % 60), static_cast<uint16_t>((n % 10000) / 10));
    }
    // Day numbers of the server and of TDateTime start at different dates; the offset is taken off
    // here and added again in WriteValue.
    case SQL_TYPE_DATE: return static_cast<TDateTime>(ReadData<int32_t>() - IB_DateOffset);
    default: RaiseUnsupportedType();
  }
}

// Common end of the date and time setters. Each branch converts first and clears the null state
// after, so a value that can't be converted leaves the stored one intact.
void TIB_ColumnDateTime::WriteValue(TDateTime Value) {
  SysBeforeModify();
  switch (BaseType()) {
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      // A date-only column stored as a timestamp loses its time of day here, whichever setter the
      // value came through.
      DateTimeToISCTimestamp(ts, GetDateOnly() ? std::trunc(Value) : Value);
      SysSetIsNull(false);
      WriteData(ts);
      break;
    }
    case SQL_TYPE_TIME: {
      const ISC_TIME t = DateTimeToISCTime(Value);
      SysSetIsNull(false);
      WriteData<uint32_t>(t);
      break;
    }
    case SQL_TYPE_DATE: {
      const long double day = std::trunc(static_cast<long double>(Value)) + IB_DateOffset;
      // Checked in floating point before the cast, because converting a number outside the int32_t
      // range is undefined in C++.
      if (day < INT32_MIN || day > INT32_MAX) RaiseIntOverflow();
      SysSetIsNull(false);
      WriteData<int32_t>(static_cast<int32_t>(day));
      break;
    }
    default: RaiseUnsupportedType();
  }
  SysAfterModify();
}

TDateTime TIB_ColumnDateTime::GetAsDateTime() { return ReadValue(); }
void TIB_ColumnDateTime::SetAsDateTime(TDateTime Value) { WriteValue(Value); }
TDateTime TIB_ColumnDateTime::GetAsDate() { return std::trunc(ReadValue()); }
void TIB_ColumnDateTime::SetAsDate(TDateTime Value) { WriteValue(std::trunc(Value)); }
// This text form and its setter below go past the text handlers and the column's display formats,
// so neither can change what is exchanged.
AnsiString TIB_ColumnDateTime::GetAsDateTimeText() {
  return GetIsNull() ? AnsiString() : DateTimeToTimestampStr(ReadValue());
}
void TIB_ColumnDateTime::SetAsDateTimeText(const AnsiString& Value) { WriteValue(TimestampStrToDateTime(Value)); }

AnsiString TIB_ColumnDateTime::GetAsString() {
  if (GetIsNull()) return {};
  const TDateTime v = ReadValue();
  AnsiString s;
  // The SQL type is asked before the date-only and time-only settings: a true DATE column takes
  // the standard date text, while a date-only timestamp is shown in the column's own format.
  if (BaseType() == SQL_TYPE_DATE) {
    s = DateToStr(v);
  } else if (GetDateOnly()) {
    s = FormatDateTime(date_format_, v);
  } else if (BaseType() == SQL_TYPE_TIME) {
    s = TimeToStr(v);
  } else if (GetTimeOnly()) {
    s = FormatDateTime(time_format_, v);
  } else {
    s = DateTimeToStr(v);
  }
  RunGetTextHandler(s);
  return s;
}

void TIB_ColumnDateTime::SetAsString(const AnsiString& Value) {
  AnsiString text = Trim(Value);
  RunSetTextHandlers(text);
  // An empty text, or what an edit with the column's mask shows for no value.
  if (text.empty() || (GetIsMasked() && text == Trim(GetMaskEmptyText()))) {
    SetIsNull(true);
    return;
  }
  if (IsDateWordCandidate(text)) {
    // Date words, tested as prefixes in this order: TODAY, TOMORROW and YESTERDAY work,
    // and CURRENT_TIMESTAMP is tested before CURRENT_TIME.
    const AnsiString word = UpperCase(text);
    const TDateTime now = Now();
    // Today is derived from the same clock reading as now, so the two can't fall on different days
    // around midnight.
    const TDateTime today = std::trunc(now);
    // rfind with position 0 looks at the start alone, so "TOMORROW" matches "TOM" while "MYTOM"
    // does not.
    auto starts = [&](const char* prefix) { return word.rfind(prefix, 0) == 0; };
    if (starts("NOW")) {
      WriteValue(now);
    } else if (starts("TOD")) {
      WriteValue(today);
    } else if (starts("TOM")) {
      WriteValue(today + 1);
    } else if (starts("YES")) {
      WriteValue(today - 1);
    } else if (starts("LASTW")) {
      WriteValue(today - 7);
    } else if (starts("NEXTW")) {
      WriteValue(today + 7);
    } else if (starts("CURRENT_DATE")) {
      WriteValue(Date());
    } else if (starts("CURRENT_TIMESTAMP")) {
      WriteValue(now);
    } else if (starts("CURRENT_TIME")) {
      WriteValue(Time());
    } else if (starts("NULL")) {
      SetIsNull(true);
    }
    return;  // an identifier that is no date word changes nothing
  }
  TDateTime v;
  if (BaseType() == SQL_TYPE_TIME) {
    v = StrToTime(text);
  } else if (GetTimeOnly()) {
    // A time typed into a time-only column keeps the stored day: 45000.25 with "18:00" gives
    // 45000.75. A null column counts as day zero, because ReadValue gives 0 for it.
    v = std::trunc(ReadValue()) + StrToTime(text);
  } else {
    v = StrToDateTime(text);
  }
  WriteValue(v);
}

// --- Text ---------------------------------------------------------------------------------------------

TIB_ColumnText::TIB_ColumnText(TIB_Row* Row, XSQLVAR* Var, int16_t FieldNo) : TIB_Column(Row, Var, FieldNo) {
  IsText = true;
  const TIB_RowOwner* st = Row->Statement();
  Trimming = st->DefaultNoTrimming() ? ctNone : ctRight;
  // Each trimming rule is followed in the enumeration by its length-checking partner, so adding
  // one switches the check on. The odd-value tests in TrimInPlace and PlainToStore rely on this
  // layout; new values must keep it.
  if (!st->DefaultNoLengthCheck()) Trimming = static_cast<TIB_ColumnTrimming>(Trimming + 1);
  // Binary columns are filled up with zero bytes, since a blank would be data there.
  PadChar = IsAttributeSet("BINARY") ? 0 : ' ';
  AnsiString nocase;
  // A NOCASE attribute with a value names the expression to use; with no value, an UPPER call over
  // the column's qualified name is built.
  if (GetAttributeValue("NOCASE", nocase)) {
    NoCaseFieldName = nocase.empty() ? "UPPER( " + GetQualifiedAliasName() + " )" : nocase;
  }
}

bool TIB_ColumnText::UsesUtf8() const { return row_->Statement()->ConnectionUsesUtf8(); }

AnsiString TIB_ColumnText::ApplyCase(const AnsiString& Text) const {
  AnsiString s = Text;
  CaseInPlace(s);
  return s;
}

// Leaves the text alone unless the column forces upper or lower case. The text comes in and goes
// out in the connection's encoding.
void TIB_ColumnText::CaseInPlace(AnsiString& Text) const {
  if (CharCase != ccUpper && CharCase != ccLower) return;
  auto convert = [&](const AnsiString& t) { return CharCase == ccUpper ? AnsiUpperCase(t) : AnsiLowerCase(t); };
  // The case rules are the code page's: UTF-8 bytes go through it and back.
  if (UsesUtf8()) Text = AnsiToUtf8(convert(Utf8ToAnsi(Text)));
  else Text = convert(Text);
}

namespace {
// The unsigned cast matters where char is signed: an accented letter such as byte 0xE9 would be
// -23 and be cut as a control character.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

// Trim's, TrimLeft's and TrimRight's cuts (blanks and control characters) made in place.
void TrimBlanksRight(AnsiString& s) {
  size_t n = s.size();
  while (n > 0 && IsBlankOrControl(s[n - 1])) --n;
  if (n != s.size()) s.resize(n);
}

void TrimBlanksLeft(AnsiString& s) {
  // Counts first and erases once, so the rest of the text is moved a single time.
  size_t i = 0;
  while (i < s.size() && IsBlankOrControl(s[i])) ++i;
  if (i != 0) s.erase(0, i);
}

// Leading and trailing blanks go; inside, a run of blanks keeps one blank, or two
// after a full stop.
AnsiString SentenceTrim(const AnsiString& Text) {
  // Works on the blank character alone, so tabs and line breaks stay. "  End.   Next   word "
  // becomes "End.  Next word".
  size_t b = Text.find_first_not_of(' ');
  if (b == AnsiString::npos) return {};
  const size_t e = Text.find_last_not_of(' ');
  AnsiString out;
  out.reserve(e - b + 1);
  for (size_t i = b; i <= e;) {
    if (Text[i] != ' ') {
      out += Text[i++];
      continue;
    }
    // This inner loop needs no bound: the last position taken, e, holds a character that is not a
    // blank, so a run always ends before it.
    size_t run = 0;
    while (Text[i] == ' ') ++run, ++i;
    const size_t keep = (!out.empty() && out.back() == '.') ? std::min<size_t>(run, 2) : 1;
    out.append(keep, ' ');
  }
  return out;
}
}  // namespace

AnsiString TIB_ColumnText::ApplyTrimming(const AnsiString& Text) const {
  AnsiString s = Text;
  TrimInPlace(s);
  return s;
}

// Applies the column's trimming rule, then the length check if the rule carries one. CutTrimming
// must make the same cuts, as the faster paths depend on the two agreeing.
void TIB_ColumnText::TrimInPlace(AnsiString& s) const {
  if (s.empty()) return;
  switch (Trimming) {
    case ctBoth:
    case ctBothCheckLen:
      TrimBlanksRight(s);
      TrimBlanksLeft(s);
      break;
    case ctLeft:
    case ctLeftCheckLen:
      TrimBlanksLeft(s);
      break;
    case ctRight:
    case ctRightCheckLen:
      TrimBlanksRight(s);
      break;
    case ctAll:
    case ctAllCheckLen:
      // Removes blanks everywhere, but no other control characters, unlike the cuts at the ends.
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      break;
    case ctSentence:
    case ctSentenceCheckLen:
      s = SentenceTrim(s);
      break;
    default:
      break;
  }
  // Measured after trimming, so excess blanks don't count: twelve bytes with four trailing blanks
  // fit a length of ten when they are trimmed at the right. Rules without the check let SysSetText
  // cut the excess silently.
  if ((Trimming % 2) == 1 && s.size() > GetSQLLen()) RaiseOverrun(s.size());
}

void TIB_ColumnText::RaiseOverrun(size_t Length) const {
  throw EIB_StatementError(GetStatement(),
                           Format(IB_Message(TIB_Msg::BufferOverrun),
                                  {GetFullName(), IntToStr(static_cast<int>(GetSQLLen())),
                                   IntToStr(static_cast<int64_t>(Length))}));
}

// Makes TrimInPlace's cuts at the ends by narrowing the view, with no copy. Returns false, with
// the view untouched, for the rules that also change the inside of a text; the length check is
// left to the caller.
inline bool TIB_ColumnText::CutTrimming(std::string_view& s) const {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  switch (Trimming) {
    case ctAll: case ctAllCheckLen: case ctSentence: case ctSentenceCheckLen:
      return false;
    case ctBoth: case ctBothCheckLen: case ctRight: case ctRightCheckLen:
      while (!s.empty() && blank(s.back())) s.remove_suffix(1);
      // Trimming at the right alone ends here; trimming at both ends goes on into the left cut.
      if (Trimming == ctRight || Trimming == ctRightCheckLen) return true;
      [[fallthrough]];
    case ctLeft: case ctLeftCheckLen:
      while (!s.empty() && blank(s.front())) s.remove_prefix(1);
      return true;
    default:
      return true;
  }
}

// True means that the view, perhaps narrowed, can be stored as it is; false sends the caller to a
// rewritten copy. A managed row skips both trimming and the length check, but not the case rule.
bool TIB_ColumnText::PlainToStore(std::string_view& s) const {
  if (CharCase == ccUpper || CharCase == ccLower) return false;
  if (row_->Managed()) return true;
  if (!CutTrimming(s)) return false;
  if ((Trimming % 2) == 1 && s.size() > GetSQLLen()) RaiseOverrun(s.size());
  return true;
}

std::string_view TIB_ColumnText::StoredText() const {
  // A fixed-length column has no stored length, so the text ends at the first zero byte or at the
  // declared length. Trailing blanks are still in it. The view points into the column's buffer and
  // holds until the buffer is next written.
  return std::string_view(data_, ::strnlen(data_, GetSQLLen()));
}

AnsiString TIB_ColumnText::SysGetText() {
  AnsiString s(StoredText());
  CaseInPlace(s);
  if (!row_->Managed()) TrimInPlace(s);
  return s;
}

void TIB_ColumnText::SysSetText(const AnsiString& Value) {
  // A text the rules only cut is stored from where it lies; others are rewritten in a copy.
  std::string_view text = Value;
  // Declared outside the branch because the view may point into it until the final copy.
  AnsiString rewritten;
  if (!PlainToStore(text)) {  // may raise before anything changes
    rewritten = Value;
    CaseInPlace(rewritten);
    if (!row_->Managed()) TrimInPlace(rewritten);  // may raise before anything changes
    text = rewritten;
  }
  SysBeforeModify();
  // The whole field is padded before the copy, so a shorter text leaves no remains of the old one:
  // "abc" in five bytes is stored with two blanks behind it.
  std::memset(data_, PadChar, GetSQLLen());
  if (text.empty() && BlankIsNull) {
    SysSetIsNull(true);
  } else {
    SysSetIsNull(false);
    // The cut guards the buffer for texts that came through without a length check.
    std::memcpy(data_, text.data(), std::min<size_t>(text.size(), GetSQLLen()));
  }
  SysAfterModify();
}

AnsiString TIB_ColumnText::GetAsString() {
  if (GetIsNull()) return {};
  AnsiString s = SysGetText();
  // Stored bytes are in the connection's encoding; the conversion comes before the handler, so
  // handlers work on code page text.
  if (UsesUtf8()) s = Utf8ToAnsi(s);
  RunGetTextHandler(s);
  return s;
}

namespace {
// No byte of the text is 0x80 or above (read eight bytes at a time).
bool AllAscii(std::string_view s) {
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    // Copied with memcpy because the text may start at an address not aligned for a 64-bit read.
    // The words are just OR-ed together, so byte order plays no part.
    std::memcpy(&w, s.data() + i, 8);
    bits |= w;
  }
  for (; i < s.size(); ++i) bits |= static_cast<unsigned char>(s[i]);
  // The mask picks the top bit of each of the eight bytes. The bytes of the tail were added into
  // the lowest one, which the mask covers too.
  return (bits & 0x8080808080808080ULL) == 0;
}
}  // namespace

// Gives the same answer as comparing with GetAsString, but without building the text where the
// stored bytes can be compared directly. A change to GetAsString, to the trimming or to the case
// rules must be matched here.
bool TIB_ColumnText::AsStringEquals(const AnsiString& Text) {
  // GetAsString gives an empty text for null, so null equals an empty text.
  if (GetIsNull()) return Text.empty();
  // Rules that would change the stored bytes: the text is built as GetAsString builds it.
  if (CharCase == ccUpper || CharCase == ccLower || OnGetText) return GetAsString() == Text;
  std::string_view s = StoredText();
  // TrimInPlace's cuts; its length check cannot fail on a text read from the buffer.
  if (!row_->Managed() && !CutTrimming(s)) return GetAsString() == Text;
  // Plain ASCII is the same text in UTF-8 and in the code page; other bytes of a UTF-8
  // connection are converted.
  if (!AllAscii(s) && UsesUtf8()) return GetAsString() == Text;
  return s == std::string_view(Text);
}

bool ColumnAsStringEquals(TIB_Column* Column, const AnsiString& Text) {
  // The type test is what makes the static_cast valid; other columns are compared through their
  // text.
  if (IsTextColumn(Column)) return static_cast<TIB_ColumnText*>(Column)->AsStringEquals(Text);
  return Column->GetAsString() == Text;
}

void TIB_ColumnText::SetAsString(const AnsiString& Value) {
  // No set-text handler and no UTF-8 conversion to make (plain ASCII is the same text in
  // both): the value is stored as given, without a copy.
  if (!assign_source_handler_ && !OnSetText && (AllAscii(Value) || !UsesUtf8())) {
    SysSetText(Value);
    return;
  }
  // The handlers get code page text, and the conversion to UTF-8 follows, so the length check in
  // SysSetText counts the UTF-8 bytes that will be stored.
  AnsiString text = Value;
  RunSetTextHandlers(text);
  if (UsesUtf8()) text = AnsiToUtf8(text);
  SysSetText(text);
}

WideString TIB_ColumnText::GetAsWideString() {
  if (GetIsNull()) return {};
  // Takes the buffer as raw 16-bit units, padding included, with no trimming, case rule or
  // handler. An odd last byte is left out.
  WideString w(static_cast<size_t>(GetBufferDataSize() / 2), u'\0');
  std::memcpy(w.data(), data_, w.size() * 2);
  return w;
}

void TIB_ColumnText::SetAsWideString(const WideString& Value) {
  SysBeforeModify();
  SysSetIsNull(false);
  std::memset(data_, PadChar, static_cast<size_t>(GetBufferDataSize()));
  // Two bytes for each unit, cut at the buffer's size: a ten-byte buffer takes five units, and a
  // longer text loses its end without an error.
  std::memcpy(data_, Value.data(), std::min<size_t>(Value.size() * 2, static_cast<size_t>(GetBufferDataSize())));
  SysAfterModify();
}

std::string_view TIB_ColumnVarText::StoredText() const {
  // The buffer starts with a two-byte length and the characters follow at offset 2. The length is
  // limited to the declared one, so a larger number can't lead the read past the field.
  const size_t len = std::min<size_t>(ReadData<uint16_t>(), GetSQLLen());
  return std::string_view(data_ + 2, ::strnlen(data_ + 2, len));
}

AnsiString TIB_ColumnVarText::SysGetText() {
  AnsiString s(StoredText());
  if (!row_->Managed()) TrimInPlace(s);
  CaseInPlace(s);
  return s;
}

void TIB_ColumnVarText::SysSetText(const AnsiString& Value) {
  std::string_view text = Value;
  AnsiString rewritten;
  if (!PlainToStore(text)) {  // may raise first
    rewritten = Value;
    if (!row_->Managed()) TrimInPlace(rewritten);  // may raise first
    CaseInPlace(rewritten);
    text = rewritten;
  }
  SysBeforeModify();
  std::memset(data_ + 2, PadChar, GetSQLLen());
  if (text.empty() && BlankIsNull) {
    SysSetIsNull(true);
  } else {
    SysSetIsNull(false);
    const size_t n = std::min<size_t>(text.size(), GetSQLLen());
    // The same n is written as the length and used for the copy, so the prefix always matches the
    // bytes placed behind it, even when the text was cut.
    WriteData<uint16_t>(static_cast<uint16_t>(n));
    std::memcpy(data_ + 2, text.data(), n);
  }
  SysAfterModify();
}

WideString TIB_ColumnVarText::GetAsWideString() {
  if (GetIsNull()) return {};
  const size_t len = std::min<size_t>(ReadData<uint16_t>(), GetSQLLen());
  // An odd byte at the end is dropped: a stored length of 7 gives three units.
  WideString w(len / 2, u'\0');
  std::memcpy(w.data(), data_ + 2, w.size() * 2);
  return w;
}

void TIB_ColumnVarText::SetAsWideString(const WideString& Value) {
  SysBeforeModify();
  SysSetIsNull(false);
  std::memset(data_ + 2, PadChar, GetSQLLen());
  // The length prefix counts bytes, not 16-bit units, hence the doubling.
  const size_t n = std::min<size_t>(Value.size() * 2, GetSQLLen());
  WriteData<uint16_t>(static_cast<uint16_t>(n));
  std::memcpy(data_ + 2, Value.data(), n);
  SysAfterModify();
}

TIB_ColumnDB_KEY::TIB_ColumnDB_KEY(TIB_Row* Row, XSQLVAR* Var, int16_t FieldNo) : TIB_Column(Row, Var, FieldNo) {
  PadChar = 0;
}

AnsiString TIB_ColumnDB_KEY::GetAsString() {
  if (GetIsNull()) return {};
  // Two hex digits for each byte, so an eight-byte key shows as sixteen characters.
  AnsiString s = BinaryToHexText(data_, GetSQLLen());
  RunGetTextHandler(s);
  return s;
}

void TIB_ColumnDB_KEY::SetAsString(const AnsiString& Value) {
  AnsiString text = Value;
  RunSetTextHandlers(text);
  if (text.empty()) {
    SysBeforeModify();
    SysSetIsNull(true);
    // The key's bytes are cleared along with setting null, so the old key does not stay in the
    // buffer.
    std::memset(data_, 0, GetSQLLen());
    SysAfterModify();
    return;
  }
  // The text is decoded into a separate buffer first; if decoding raises, the column still holds
  // its old key.
  std::vector<char> bytes(GetSQLLen());
  HexTextToBinary(text, bytes.data(), static_cast<int32_t>(bytes.size()));
  SysBeforeModify();
  SysSetIsNull(false);
  std::memcpy(data_, bytes.data(), bytes.size());
  SysAfterModify();
}

int32_t TIB_ColumnDB_KEY::GetDefaultWidth() {
  const int32_t n = static_cast<int32_t>(Trim(GetDisplayName()).size());
  // Eight per character, for the longer of the title and the hex text, which has two characters
  // per byte. An eight-byte key titled "DB_KEY" gives 16 * 8 = 128; a title of thirty characters
  // gives 240, which the clamp lowers to 200.
  const int32_t w = n > 2 * GetSQLLen() ? 8 * n : 16 * GetSQLLen();
  return std::clamp(w, 70, 200);
}

}  // namespace pelvar
