// Field data exchange: type mapping, column -> field buffer, field buffer -> column.
#include "dbadapters/REZDataset_fields.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dbclient/IB_Constants.h"
#include "dbclient/IB_Session.h"
#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_columns.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;

// A date-time field's milliseconds (day number * 86,400,000 + milliseconds, tenths of a
// millisecond as the fraction) as the day and the server's time units (tenths of a
// millisecond); a time that rounds up to midnight is the next day.
struct DayAndUnits {
  int32_t Day;
  uint32_t Units;
};
// The day is rounded down, not towards zero, so that the time part stays positive before day 0: -1
// ms gives day -1 and 863,999,990 units. 86,399,999.96 ms rounds to 864,000,000 units, a whole
// day, and becomes the next day with 0 units.
DayAndUnits SplitFieldMSecs(double MSecs) {
  double days = std::floor(MSecs / kMSecsPerDay);
  int64_t units = std::llround((MSecs - days * kMSecsPerDay) * 10);
  if (units >= int64_t{kISCTimeUnitsPerDay}) {
    units -= kISCTimeUnitsPerDay;
    days += 1;
  } else if (units < 0) {
    // The division can round up to the next whole day, which leaves a remainder just below zero;
    // it counts as midnight.
    units = 0;
  }
  // The range test is negated so that a NaN, for which both comparisons are false, is refused too.
  // It has to come before the cast, which is undefined for a double that does not fit.
  if (!(days >= std::numeric_limits<int32_t>::min() && days <= std::numeric_limits<int32_t>::max()))
    throw EConvertError("Date out of range");
  return {static_cast<int32_t>(days), static_cast<uint32_t>(units)};
}

// These helpers are noreturn, so a switch branch may end in one of them without a break or a
// return value.
[[noreturn]] void Unsupported() { throw EIB_Error(IB_Message(TIB_Msg::UnsupportedColumnConversion)); }
[[noreturn]] void InvalidBufferValue() { throw Exception("Invalid buffer value"); }
[[noreturn]] void Overflow(TIB_Msg Msg) { throw Exception(IB_Message(Msg)); }

// Row and field buffers are plain bytes with no promise of alignment, so values are copied in and
// out instead of reached through a cast pointer. T must have exactly the width that is stored
// there.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Whole part of a float towards zero; beyond 64 bits (or NaN) the 64-bit overflow.
int64_t TruncFloat(long double v) {
  // The test precedes the cast because converting a float outside the range is undefined. The
  // upper bound is 2^63 itself, which no longer fits, hence the strict comparison.
  if (!(v > -9223372036854775809.0L && v < 9223372036854775808.0L)) Overflow(TIB_Msg::Int64Overflow);
  return static_cast<int64_t>(v);
}

// A whole number that must fit 16 or 32 bits: the overflow of that size otherwise.
int16_t To16(int64_t v) {
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    Overflow(TIB_Msg::SmallintOverflow);
  return static_cast<int16_t>(v);
}
int32_t To32(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    Overflow(TIB_Msg::IntegerOverflow);
  return static_cast<int32_t>(v);
}

// Moves a day number between the server's count and the field's count: reading adds REZDayOffset,
// writing adds its negative. The sum is made in 64 bits so that an overflow is seen before the
// result is narrowed.
int32_t AddDays(int64_t a, int64_t b) {
  const int64_t r = a + b;
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(r);
}

bool IsIntType(int16_t t) { return t == SQL_LONG || t == SQL_SHORT || t == SQL_QUAD || t == SQL_INT64; }
// The two boolean codes differ in storage: 590 is read and written as 16 bits, SQL_BOOLEAN as a
// single byte.
bool IsBoolType(int16_t t) { return t == 590 || t == SQL_BOOLEAN; }

// Writes a whole number into the 16-bit native buffer of the small integer types.
void Put16(void* Buffer, int64_t v) { Store<int16_t>(Buffer, static_cast<int16_t>(v)); }

// The framework's field value of the small integer types, read from its buffer. A
// boolean's True (any non-zero value) counts as 1.
int64_t SmallFieldValue(TFieldType ft, const void* Buffer) {
  switch (ft) {
    case ftSmallint: return Load<int16_t>(Buffer);
    case ftWord: return Load<uint16_t>(Buffer);
    case ftBoolean: return Load<int16_t>(Buffer) != 0 ? 1 : 0;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return Load<int32_t>(Buffer);
    case ftLargeint: return Load<int64_t>(Buffer);
    default: Unsupported();
  }
}

// Dates and times are 32-bit integers in the buffer as well but do not count as whole numbers
// here. A write path that accepts them has to name them itself, as the one for SQL_DOUBLE does.
bool IsWholeFieldType(TFieldType ft) {
  switch (ft) {
    case ftSmallint: case ftWord: case ftBoolean: case ftInteger: case ftAutoInc: case ftLargeint:
      return true;
    default:
      return false;
  }
}

// The text of a string field's buffer of size + 1 bytes, zero-padded: it runs to the last
// non-zero byte, so that a NUL inside a text (Firebird keeps it) does not end the text.
AnsiString FieldText(const void* Buffer, int32_t FieldSize) {
  const char* s = static_cast<const char*>(Buffer);
  size_t n = static_cast<size_t>(FieldSize > 0 ? FieldSize : 0);
  while (n > 0 && s[n - 1] == '\0') --n;
  return AnsiString(s, n);
}

// Cuts a text that is too long without an error and fills the rest with zeros, which FieldText
// relies on to find the end. The buffer must have FieldSize + 1 bytes: "abc" with FieldSize 5
// writes 3 characters and 3 zeros.
void PutFieldText(void* Buffer, int32_t FieldSize, const char* Text, size_t Length) {
  const size_t size = static_cast<size_t>(FieldSize > 0 ? FieldSize : 0);
  const size_t n = std::min<size_t>(Length, size);
  std::memcpy(Buffer, Text, n);
  std::memset(static_cast<char*>(Buffer) + n, 0, size + 1 - n);
}

void PutFieldText(void* Buffer, int32_t FieldSize, const AnsiString& Text) {
  PutFieldText(Buffer, FieldSize, Text.data(), Text.size());
}

[[noreturn]] void TextTooLong(const TREZColumnDesc& Col, size_t Size) {
  throw EIB_StatementError(nullptr, Format(IB_Message(TIB_Msg::BufferOverrun),
                                           {Col.Name, IntToStr(static_cast<int>(Col.Length)),
                                            IntToStr(static_cast<int64_t>(Size))}));
}

// Reads a text boolean's first byte (the only one when the fixed texts apply).
bool ReadTextBool(const TREZColumnDesc& Col, const AnsiString& Text, void* Buffer) {
  // With custom texts the whole value counts, without the blanks that pad a CHAR column: "YES  "
  // matches "YES". With the fixed texts only the first byte is compared, so an empty text matches
  // neither.
  const AnsiString t = Col.CustomBool ? TrimRight(Text) : Text.substr(0, 1);
  // Both results of the conditional are temporary strings, a copy of the column's text or the
  // literal; binding them to a const reference keeps them alive until the function ends.
  const AnsiString& yes = Col.CustomBool ? Col.BoolTrue : AnsiString("T");
  const AnsiString& no = Col.CustomBool ? Col.BoolFalse : AnsiString("F");
  int16_t v;
  if (t == yes)
    v = -1;
  else if (t == no)
    v = 0;
  else
    return false;
  if (Buffer != nullptr) Store<int16_t>(Buffer, v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Column description

int32_t TREZColumnDesc::DataSize() const {
  switch (SQLType) {
    // A VARCHAR is stored as a 16-bit length followed by Length bytes, so a Length of 10 takes 12
    // bytes in the row.
    case SQL_VARYING: return Length + 2;
    default: return Length;
  }
}

TREZColumnDesc TREZColumnDesc::FromColumn(TIB_Column* Column, bool CustomBool) {
  TREZColumnDesc d;
  // REZReadColumn and WriteInto compare this code directly with the even base codes, so it must
  // not carry the nullable bit.
  d.SQLType = Column->BaseType();
  d.Scale = Column->GetSQLScale();
  d.SubType = Column->GetSQLSubType();
  d.Length = Column->GetSQLLen();
  d.Name = Column->GetFullName();
  TIB_RowOwner* owner = Column->Row()->Statement();
  d.Utf8 = AnsiSameText(owner->ConnectionCharSet(), "UTF8");
  d.NoTrimming = owner->DefaultNoTrimming();
  // This has to be the flag that REZMapColumn settled for the same column; otherwise reading and
  // writing would use other boolean texts than the mapping assumed.
  d.CustomBool = CustomBool;
  if (Column->IsBoolean) {
    d.BoolTrue = Column->GetBoolTrue();
    d.BoolFalse = Column->GetBoolFalse();
  }
  return d;
}

// ---------------------------------------------------------------------------------------------
// Type mapping

TREZFieldMapping REZMapColumnType(int16_t SQLType, int16_t Scale, int16_t SubType,
                                  uint16_t Length, const AnsiString& FieldName, bool IsBoolean,
                                  const AnsiString& BoolTrue, const AnsiString& BoolFalse,
                                  bool KeepsBCD, bool AttrBCD, bool& CustomBool) {
  // The low bit of a server type code only says that the column may be NULL: 497 is a nullable
  // SQL_LONG, 496. Without it one case label covers both.
  const int16_t t = static_cast<int16_t>(SQLType & ~1);
  TREZFieldMapping m;
  auto text_boolean = [&] {
    m.DataType = ftBoolean;
    m.Size = 0;
    // The flag is only raised here, never cleared, so the caller must set it before the call. "T"
    // and "F" in a one-byte column leave it as it is; "Y" and "N", or a longer column, turn it on.
    if (!CustomBool && !(BoolTrue == "T" && BoolFalse == "F" && Length == 1)) CustomBool = true;
  };
  if (IsBoolType(t)) {
    m.DataType = ftBoolean;
    return m;
  }
  if (IsBoolean) {
    // A numeric column becomes a boolean only with the texts "1" and "0" and no decimals. One
    // marked with other texts falls through to the switch below and is mapped as an ordinary
    // number.
    const bool number = IsIntType(t) || t == SQL_DOUBLE || t == SQL_FLOAT;
    if (number && BoolTrue == "1" && BoolFalse == "0" && Scale == 0) {
      text_boolean();
      return m;
    }
    if (t == SQL_VARYING || t == SQL_TEXT) {
      text_boolean();
      return m;
    }
  }
  switch (t) {
    case SQL_VARYING:
    case SQL_TEXT:
      // Firebird's record key is binary although it arrives as a text type, so it is picked out by
      // name before the length decides between string and memo.
      if (AnsiSameText(FieldName, "DB_KEY") || AnsiSameText(FieldName, "RDB$DB_KEY")) {
        m.DataType = ftBytes;
        m.Size = Length;
      } else if (Length > 255) {
        // Length counts bytes, not characters: a VARCHAR(100) in UTF-8 can take 400 bytes and so
        // becomes a memo.
        m.DataType = ftMemo;
        m.Size = Length;
      } else {
        m.DataType = ftString;
        // A column of length 0 still gets a string field of size 1.
        m.Size = Length < 1 ? 1 : Length;
      }
      break;
    case SQL_DOUBLE:
    case SQL_FLOAT:
      m.DataType = ftFloat;
      break;
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_QUAD:
    case SQL_INT64:
      if (Scale == 0) {
        m.DataType = t == SQL_LONG ? ftInteger : t == SQL_SHORT ? ftSmallint : ftLargeint;
      } else if (KeepsBCD) {
        m.DataType = ftBCD;
        // The server stores the scale as a negative power of ten, the field wants the number of
        // decimals: Scale -2 gives Size 2.
        m.Size = -Scale;
      } else {
        m.DataType = ftFloat;
      }
      break;
    case SQL_TIMESTAMP: m.DataType = ftDateTime; break;
    case SQL_BLOB:
      m.DataType = SubType == 1 ? ftMemo : ftBlob;
      // The row holds only the 8-byte identifier of a blob or an array, not its contents; reading
      // and writing copy just these 8 bytes.
      m.Size = 8;
      break;
    case SQL_ARRAY:
      m.DataType = ftBytes;
      m.Size = 8;
      break;
    case SQL_TYPE_TIME: m.DataType = ftTime; break;
    case SQL_TYPE_DATE: m.DataType = ftDate; break;
    default: m.DataType = ftUnknown; break;
  }
  // The BCD attribute acts on whatever came out as a float: DOUBLE and FLOAT columns, and scaled
  // integers that were denied BCD above. It therefore wins over NOBCD, while integers without
  // decimals are not affected.
  if (m.DataType == ftFloat && AttrBCD) {
    m.DataType = ftBCD;
    m.Size = -Scale;
  }
  // For the integer types this is the number of decimal digits that always fit: 16 bits end at
  // 32,767, so only four digits are certain, with nine for 32 bits and 18 for 64.
  if (m.DataType == ftBCD) {
    switch (t) {
      case SQL_DOUBLE: m.Precision = 15; break;
      case SQL_FLOAT: case SQL_LONG: m.Precision = 9; break;
      case SQL_SHORT: m.Precision = 4; break;
      case SQL_QUAD: case SQL_INT64: m.Precision = 18; break;
      default: m.Precision = 0;
    }
  }
  return m;
}

TREZFieldMapping REZMapColumn(TIB_Column* Column, bool& CustomBool) {
  if (Column == nullptr) return {};
  // Values of BCD fields travel as Currency, which has four decimals. A column with Scale -4 still
  // fits; one with -5 would lose a digit and is left to the float mapping.
  const bool keeps_bcd = Column->GetSQLScale() < 0 && Column->GetSQLScale() >= -4 &&
                         !Column->IsAttributeSet("NOBCD");
  return REZMapColumnType(Column->BaseType(), Column->GetSQLScale(), Column->GetSQLSubType(),
                          Column->GetSQLLen(), Column->GetFieldName(), Column->IsBoolean,
                          Column->GetBoolTrue(), Column->GetBoolFalse(), keeps_bcd,
                          Column->IsAttributeSet("BCD"), CustomBool);
}

// ---------------------------------------------------------------------------------------------
// Column -> field buffer

bool REZReadColumn(const TREZColumnDesc& Col, const char* Data, TFieldType ft, int32_t FieldSize,
                   void* Buffer) {
  // The two bytes in front of the value are its NULL indicator, -1 for NULL. Data must therefore
  // point behind the indicator, not at it.
  const int16_t ind = Load<int16_t>(Data - 2);
  // A call without a buffer only asks whether there is a value; it returns before any type check,
  // so it raises no conversion error.
  if (Buffer == nullptr) return ind != -1;
  // This test comes before the one for NULL, so a scaled column read as a boolean is refused in
  // every row. Other unsupported pairs raise an error only once a row holds a value.
  if (ft == ftBoolean && Col.Scale != 0) Unsupported();
  if (ind == -1) return false;
  const int16_t t = Col.SQLType;
  switch (t) {
    case SQL_VARYING:
    case SQL_TEXT: {
      if (ft == ftString && !Col.Utf8) {
        // The text goes from the row straight into the field's buffer (no conversion).
        const char* p = Data;
        size_t n = Col.Length;
        if (t == SQL_VARYING) {
          p = Data + 2;
          // The stored length is limited to the column's length, so that a wrong prefix cannot
          // lead the copy beyond the column.
          n = std::min<size_t>(Load<uint16_t>(Data), Col.Length);
        } else {
          // A CHAR column is padded with blanks (with zeros in a binary character set).
          while (n > 0 && p[n - 1] == '\0') --n;
          // Zeros at the end go in any case; NoTrimming keeps only the blanks. A VARCHAR does not
          // come through here, as its trailing blanks belong to the value.
          if (!Col.NoTrimming)
            while (n > 0 && p[n - 1] == ' ') --n;
        }
        PutFieldText(Buffer, FieldSize, p, n);
        return true;
      }
      AnsiString text;
      if (t == SQL_VARYING) {
        const size_t n = std::min<size_t>(Load<uint16_t>(Data), Col.Length);
        text.assign(Data + 2, n);
      } else {
        text.assign(Data, Col.Length);
      }
      switch (ft) {
        case ftString: {
          if (t == SQL_TEXT) {
            // A CHAR column is padded with blanks (with zeros in a binary character set).
            const size_t e = text.find_last_not_of('\0');
            text.resize(e == AnsiString::npos ? 0 : e + 1);
          }
          // The conversion comes before PutFieldText cuts the text to the field's size, so the cut
          // cannot fall inside a UTF-8 sequence.
          if (Col.Utf8) text = Utf8ToAnsi(text);
          if (t == SQL_TEXT && !Col.NoTrimming) {
            const size_t e = text.find_last_not_of(' ');
            text.resize(e == AnsiString::npos ? 0 : e + 1);
          }
          if (Buffer != nullptr) PutFieldText(Buffer, FieldSize, text);
          return true;
        }
        case ftBoolean:
          // A text that is neither of the two boolean texts gives false, the same result as NULL,
          // and leaves the buffer untouched.
          return ReadTextBool(Col, text, Buffer);
        case ftVarBytes:
          if (t != SQL_VARYING) Unsupported();
          if (Buffer != nullptr) {
            // FieldSize does not include the 16-bit length in front of the bytes: a 10-byte value
            // in a field of size 6 is stored as the length 6 and its first 6 bytes.
            const uint16_t n = static_cast<uint16_t>(std::min<size_t>(text.size(), FieldSize > 0 ? FieldSize : 0));
            Store<uint16_t>(Buffer, n);
            std::memcpy(static_cast<char*>(Buffer) + 2, text.data(), n);
          }
          return true;
        case ftBytes:
          if (t != SQL_TEXT) Unsupported();
          // Bytes are copied untrimmed, because zeros and blanks at the end are data here.
          if (Buffer != nullptr)
            std::memcpy(Buffer, Data, std::min<size_t>(Col.Length, FieldSize > 0 ? FieldSize : 0));
          return true;
        default:
          Unsupported();
      }
    }
    case SQL_DOUBLE:
    case SQL_FLOAT: {
      const double v = t == SQL_DOUBLE ? Load<double>(Data) : Load<float>(Data);
      switch (ft) {
        case ftSmallint: case ftWord: case ftBoolean: Put16(Buffer, To16(TruncFloat(v))); return true;
        case ftInteger: case ftAutoInc: Store<int32_t>(Buffer, To32(TruncFloat(v))); return true;
        case ftDate: case ftTime:
          // The number is taken as the field's own day number or time units, without REZDayOffset.
          // WriteInto stores it back the same way, so the two must change together.
          if (t != SQL_DOUBLE) Unsupported();
          Store<int32_t>(Buffer, To32(TruncFloat(v)));
          return true;
        case ftLargeint: Store<int64_t>(Buffer, TruncFloat(v)); return true;
        case ftFloat: case ftCurrency: Store<double>(Buffer, v); return true;
        case ftDateTime:
          if (t != SQL_DOUBLE) Unsupported();
          Store<double>(Buffer, v);
          return true;
        case ftBCD: Store<Currency>(Buffer, Currency(v)); return true;
        default: Unsupported();
      }
    }
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_QUAD:
    case SQL_INT64: {
      const int64_t v = t == SQL_LONG    ? Load<int32_t>(Data)
                        : t == SQL_SHORT ? Load<int16_t>(Data)
                                         : Load<int64_t>(Data);
      const bool wide = t == SQL_QUAD || t == SQL_INT64;
      if (Col.Scale != 0) {
        switch (ft) {
          case ftInteger: case ftAutoInc:
            // A stored 12345 with Scale -2 stands for 123.45: an integer field gets 123, a float
            // field 123.45. Each result still passes the range check of its size.
            Store<int32_t>(Buffer, To32(TruncFloat(ScaleFloat(Col.Scale, static_cast<long double>(v)))));
            return true;
          case ftLargeint:
            Store<int64_t>(Buffer, TruncFloat(ScaleFloat(Col.Scale, static_cast<long double>(v))));
            return true;
          case ftFloat: case ftCurrency:
            Store<double>(Buffer, static_cast<double>(ScaleFloat(Col.Scale, static_cast<long double>(v))));
            return true;
          case ftBCD:
            Store<Currency>(Buffer, wide ? ScaledInt64ToCurrency(v, Col.Scale)
                                         : ScaledIntToCurrency(static_cast<int32_t>(v), Col.Scale));
            return true;
          default: Unsupported();
        }
      }
      switch (ft) {
        case ftString: {
          if (t == SQL_SHORT) Unsupported();
          if (Buffer != nullptr) PutFieldText(Buffer, FieldSize, IntToStr(v));
          return true;
        }
        case ftSmallint: case ftWord: case ftBoolean:
          // A word field takes 0 to 65,535, so 40,000 is stored as its 16 bits and SmallFieldValue
          // reads it back unsigned. In a smallint field the same number raises the overflow error.
          Put16(Buffer, ft == ftWord && v >= 0 && v <= 0xFFFF ? v : To16(v));
          return true;
        case ftInteger: case ftAutoInc: Store<int32_t>(Buffer, To32(v)); return true;
        case ftDate: case ftTime:
          if (t == SQL_SHORT) Unsupported();
          Store<int32_t>(Buffer, To32(v));
          return true;
        case ftFloat: case ftCurrency: Store<double>(Buffer, static_cast<double>(v)); return true;
        case ftBCD: Store<Currency>(Buffer, Currency(static_cast<long long>(v))); return true;
        case ftLargeint: Store<int64_t>(Buffer, v); return true;
        default: Unsupported();
      }
    }
    case SQL_TIMESTAMP: {
      const int32_t day = Load<int32_t>(Data);
      const uint32_t time = Load<uint32_t>(Data + 4);
      switch (ft) {
        case ftDate: Store<int32_t>(Buffer, AddDays(day, REZDayOffset)); return true;
        // A time field holds the server's units, tenths of a millisecond, so the value needs no
        // conversion.
        case ftTime: Store<int32_t>(Buffer, static_cast<int32_t>(time)); return true;
        case ftDateTime:
          // The time is divided as a double to keep the tenth of a millisecond: 432,000,001 units,
          // just past noon, add 43,200,000.1 ms to the day. SplitFieldMSecs undoes this when
          // writing.
          Store<double>(Buffer, static_cast<double>(AddDays(day, REZDayOffset)) * kMSecsPerDay + time / 10.0);
          return true;
        default: Unsupported();
      }
    }
    case SQL_BLOB:
    case SQL_ARRAY:
      if (Buffer != nullptr) std::memcpy(Buffer, Data, 8);
      return true;
    case SQL_TYPE_TIME: {
      const uint32_t time = Load<uint32_t>(Data);
      switch (ft) {
        case ftTime: Store<int32_t>(Buffer, static_cast<int32_t>(time)); return true;
        // A time alone becomes a date-time on day 0 of the field's count.
        case ftDateTime: Store<double>(Buffer, time / 10.0); return true;
        default: Unsupported();
      }
    }
    case SQL_TYPE_DATE: {
      const int32_t day = Load<int32_t>(Data);
      switch (ft) {
        case ftDate: Store<int32_t>(Buffer, AddDays(day, REZDayOffset)); return true;
        case ftDateTime:
          Store<double>(Buffer, static_cast<double>(AddDays(day, REZDayOffset)) * kMSecsPerDay);
          return true;
        default: Unsupported();
      }
    }
    case 590:
    case SQL_BOOLEAN: {
      if (ft != ftBoolean) Unsupported();
      const int v = t == 590 ? Load<int16_t>(Data) : static_cast<uint8_t>(*Data);
      if (v != 0 && v != 1) InvalidBufferValue();
      // True is stored as -1, the framework's 16-bit True with all bits set; the column itself
      // holds 1.
      if (Buffer != nullptr) Store<int16_t>(Buffer, v == 1 ? -1 : 0);
      return true;
    }
    default:
      Unsupported();
  }
}

// ---------------------------------------------------------------------------------------------
// Field buffer -> column

namespace {

// The text of a text column: Text must fit, blanks pad a CHAR column, zeros a VARCHAR's.
void PutColumnText(const TREZColumnDesc& Col, char* Out, const AnsiString& Text) {
  // Size and limit are bytes in the column's character set, so a UTF-8 text has to be converted
  // before it comes here.
  if (Text.size() > Col.Length) TextTooLong(Col, Text.size());
  if (Col.SQLType == SQL_VARYING) {
    // The whole text area is cleared first, so that a shorter value leaves nothing of the longer
    // one before it: "abc" in a Length of 10 is followed by 7 zeros.
    std::memset(Out + 2, 0, Col.Length);
    std::memcpy(Out + 2, Text.data(), Text.size());
    Store<uint16_t>(Out, static_cast<uint16_t>(Text.size()));
  } else {
    std::memset(Out, ' ', Col.Length);
    std::memcpy(Out, Text.data(), Text.size());
  }
}

// A scaled column's stored integer for a float value: more than 4 decimals scale the
// float itself, otherwise the value goes through a Currency.
int64_t ScaledFromFloat(int16_t Decimals, double v, bool Wide, bool Short) {
  // A Currency would reduce 1.234567 to four decimals, so a column with six has to scale the
  // double itself to reach 1234567.
  if (Decimals > 4) {
    if (Wide) return FloatToScaledInt64(Decimals, v);
    return Short ? FloatToScaledSmallint(Decimals, v) : FloatToScaledInteger(Decimals, v);
  }
  const Currency c(v);
  if (Wide) return CurrencyToScaledInt64(Decimals, c);
  return Short ? CurrencyToScaledSmallint(Decimals, c) : CurrencyToScaledInteger(Decimals, c);
}

// The counterpart of REZReadColumn. Out is the working copy made by REZWriteColumn, which may be
// left half written when a conversion throws, and Buffer must not be null.
void WriteInto(const TREZColumnDesc& Col, char* Out, TFieldType ft, int32_t FieldSize, const void* Buffer) {
  const int16_t t = Col.SQLType;
  switch (t) {
    case SQL_VARYING:
    case SQL_TEXT:
      switch (ft) {
        case ftString: {
          AnsiString text = FieldText(Buffer, FieldSize);
          if (Col.Utf8) text = AnsiToUtf8(text);
          PutColumnText(Col, Out, text);
          return;
        }
        case ftBoolean: {
          const bool v = Load<int16_t>(Buffer) != 0;
          if (Col.CustomBool) {
            PutColumnText(Col, Out, v ? Col.BoolTrue : Col.BoolFalse);
          } else {
            // The fixed texts are a single letter, so they are accepted only by a column of
            // exactly one byte.
            if (Col.Length != 1) Unsupported();
            PutColumnText(Col, Out, v ? "T" : "F");
          }
          return;
        }
        case ftVarBytes: {
          if (t != SQL_VARYING) Unsupported();
          const uint16_t n = Load<uint16_t>(Buffer);
          if (n > Col.Length) TextTooLong(Col, n);
          std::memset(Out + 2, 0, Col.Length);
          // Field and column share one layout, length first, so the prefix and the bytes are
          // copied together. The check above must come first, since n is taken from the buffer.
          std::memcpy(Out, Buffer, n + 2u);
          return;
        }
        case ftBytes:
          if (t != SQL_TEXT) Unsupported();
          // Bytes are padded with zeros, not with the blanks of a CHAR text.
          std::memset(Out, 0, Col.Length);
          std::memcpy(Out, Buffer, std::min<size_t>(Col.Length, FieldSize > 0 ? FieldSize : 0));
          return;
        default:
          Unsupported();
      }
    case SQL_DOUBLE:
    case SQL_FLOAT: {
      double v;
      switch (ft) {
        case ftBCD: v = Load<Currency>(Buffer).ToDouble(); break;
        case ftFloat: case ftCurrency: v = Load<double>(Buffer); break;
        case ftDateTime:
          if (t != SQL_DOUBLE) Unsupported();
          v = Load<double>(Buffer);
          break;
        case ftDate: case ftTime:
          if (t != SQL_DOUBLE) Unsupported();
          v = static_cast<double>(Load<int32_t>(Buffer));
          break;
        default:
          if (!IsWholeFieldType(ft)) Unsupported();
          v = static_cast<double>(SmallFieldValue(ft, Buffer));
      }
      if (t == SQL_DOUBLE)
        Store<double>(Out, v);
      else
        Store<float>(Out, static_cast<float>(v));
      return;
    }
    case SQL_LONG:
    case SQL_SHORT: {
      const bool Short = t == SQL_SHORT;
      int64_t v;
      if (Col.Scale != 0) {
        // The conversion functions take the number of decimals as a positive count: Scale -2
        // becomes 2.
        const int16_t dec = static_cast<int16_t>(-Col.Scale);
        if (ft == ftBCD)
          v = Short ? CurrencyToScaledSmallint(dec, Load<Currency>(Buffer))
                    : CurrencyToScaledInteger(dec, Load<Currency>(Buffer));
        else if (ft == ftFloat || ft == ftCurrency)
          v = ScaledFromFloat(dec, Load<double>(Buffer), false, Short);
        else
          Unsupported();
      } else if (ft == ftBCD) {
        v = Load<Currency>(Buffer).Trunc();
      } else if (ft == ftFloat || ft == ftCurrency) {
        // A 16-bit column drops the fraction, so 2.7 becomes 2; a 32-bit column leaves the
        // fraction to CurrencyToScaledInteger.
        v = Short ? TruncFloat(Load<double>(Buffer)) : CurrencyToScaledInteger(0, Currency(Load<double>(Buffer)));
      } else if (IsWholeFieldType(ft)) {
        v = SmallFieldValue(ft, Buffer);
      } else {
        Unsupported();
      }
      // The last range check for all branches above: a word field's 40,000 raises the overflow
      // error in a SMALLINT column and fits an INTEGER one.
      if (Short)
        Store<int16_t>(Out, To16(v));
      else
        Store<int32_t>(Out, To32(v));
      return;
    }
    case SQL_QUAD:
    case SQL_INT64: {
      int64_t v;
      if (Col.Scale != 0) {
        const int16_t dec = static_cast<int16_t>(-Col.Scale);
        if (ft == ftBCD)
          v = CurrencyToScaledInt64(dec, Load<Currency>(Buffer));
        else if (ft == ftFloat || ft == ftCurrency)
          v = ScaledFromFloat(dec, Load<double>(Buffer), true, false);
        else
          Unsupported();
      } else {
        switch (ft) {
          // Blanks around the digits are accepted; a text that is not a whole number raises the
          // conversion error of StrToInt64.
          case ftString: v = StrToInt64(Trim(FieldText(Buffer, FieldSize))); break;
          case ftBCD: v = Load<Currency>(Buffer).Trunc(); break;
          case ftFloat: case ftCurrency: v = TruncFloat(Load<double>(Buffer)); break;
          default:
            if (!IsWholeFieldType(ft)) Unsupported();
            v = SmallFieldValue(ft, Buffer);
        }
      }
      Store<int64_t>(Out, v);
      return;
    }
    case SQL_TIMESTAMP:
      switch (ft) {
        case ftDate:
          Store<int32_t>(Out, AddDays(Load<int32_t>(Buffer), -REZDayOffset));
          Store<uint32_t>(Out + 4, 0);
          return;
        case ftTime:
          // A time without a date goes to the field's day 0, so that REZReadColumn, adding the
          // offset again, returns day 0.
          Store<int32_t>(Out, -REZDayOffset);
          Store<uint32_t>(Out + 4, static_cast<uint32_t>(Load<int32_t>(Buffer)));
          return;
        case ftDateTime: {
          const DayAndUnits ts = SplitFieldMSecs(Load<double>(Buffer));
          Store<int32_t>(Out, AddDays(ts.Day, -REZDayOffset));
          Store<uint32_t>(Out + 4, ts.Units);
          return;
        }
        default: Unsupported();
      }
    case SQL_BLOB:
    case SQL_ARRAY:
      std::memcpy(Out, Buffer, 8);
      return;
    case SQL_TYPE_TIME:
      switch (ft) {
        case ftTime: Store<uint32_t>(Out, static_cast<uint32_t>(Load<int32_t>(Buffer))); return;
        // The day is dropped, so a time that rounds up to midnight is stored as 0.
        case ftDateTime: Store<uint32_t>(Out, SplitFieldMSecs(Load<double>(Buffer)).Units); return;
        default: Unsupported();
      }
    case SQL_TYPE_DATE:
      switch (ft) {
        case ftDate: Store<int32_t>(Out, AddDays(Load<int32_t>(Buffer), -REZDayOffset)); return;
        case ftDateTime: {
          // Rounding to whole milliseconds comes before the split, so it can decide the date:
          // 86,399,999.6 ms becomes 86,400,000 and counts as the next day.
          const TTimeStamp ts = MSecsToTimeStamp(std::nearbyint(Load<double>(Buffer)));
          Store<int32_t>(Out, AddDays(ts.Date, -REZDayOffset));
          return;
        }
        default: Unsupported();
      }
    case 590:
    case SQL_BOOLEAN: {
      if (ft != ftBoolean) Unsupported();
      const int16_t v = Load<int16_t>(Buffer);
      const int16_t b = v == 0 ? 0 : 1;
      if (t == 590)
        Store<int16_t>(Out, b);
      else
        *Out = static_cast<char>(b);
      return;
    }
    default:
      // A column of a type without conversions keeps its bytes.
      return;
  }
}

}  // namespace

void REZWriteColumn(const TREZColumnDesc& Col, char* Data, TFieldType ft, int32_t FieldSize,
                    const void* Buffer) {
  if (Buffer == nullptr) {
    // Only the indicator changes; the old value's bytes stay in the row and count for nothing
    // while it is -1.
    Store<int16_t>(Data - 2, -1);
    return;
  }
  if (ft == ftBoolean && Col.Scale != 0) Unsupported();
  // Converted into a copy first: a failure leaves the column as it was. The copy of a
  // short column lives on the stack (every field write of every row comes here).
  const size_t size = static_cast<size_t>(Col.DataSize());
  // At least 8 bytes, the widest fixed-size value WriteInto stores, so that such a store stays
  // inside the copy even if the column's length is smaller. Only the column's own size is copied
  // back.
  const size_t n = std::max<size_t>(size, 8);
  char local[128];
  std::vector<char> heap;
  char* copy = local;
  if (n > sizeof local) {
    heap.resize(n);
    copy = heap.data();
  }
  // The copy starts with the column's present bytes, because WriteInto leaves the bytes of some
  // types as they are and they are all copied back below.
  std::memcpy(copy, Data, size);
  std::memset(copy + size, 0, n - size);
  WriteInto(Col, copy, ft, FieldSize, Buffer);
  std::memcpy(Data, copy, size);
  // The indicator is cleared last: a column that was NULL stays NULL when the conversion throws.
  Store<int16_t>(Data - 2, 0);
}

// ---------------------------------------------------------------------------------------------
// Field classes

void TREZStringField::SetAsString(const AnsiString& Value) {
  // Raises an error where PutFieldText would cut the text silently; a text of exactly Size() bytes
  // still passes. The message names the field's origin if there is one, otherwise the field.
  if (static_cast<int64_t>(Value.size()) > Size()) {
    const AnsiString name = Origin().empty() ? FieldName() : Origin();
    throw EIB_StatementError(nullptr, Format(IB_Message(TIB_Msg::BufferOverrun),
                                             {name, IntToStr(Size()), IntToStr(static_cast<int64_t>(Value.size()))}));
  }
  TStringField::SetAsString(Value);
}

void TREZFloatField::SetTextImpl(const AnsiString& Text) {
  AnsiString s;
  s.reserve(Text.size());
  // The separators of a formatted number are removed before it is parsed: with a comma as
  // separator "1,234.5" becomes "1234.5".
  const char sep = FormatSettings().ThousandSeparator;
  for (char c : Text)
    if (c != sep) s += c;
  TFloatField::SetTextImpl(s);
}

void TREZLargeIntField::SetAsVariant(const Variant& Value) {
  if (VarIsNullOrEmpty(Value)) {
    Clear();
    return;
  }
  // The value goes through its text form, so a string and a number are accepted alike, and a text
  // that is not a whole number raises a conversion error.
  SetAsLargeInt(StrToInt64(Trim(VarToStr(Value))));
}

}  // namespace pelvar
