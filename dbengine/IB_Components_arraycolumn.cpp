// Array columns: the whole slice lives in the row's blob cache nodes and travels to and
// from the application as a Variant array with the server's dimensions and bounds.
#include <cmath>
#include <cstring>
#include <vector>

#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_columns.h"
#include "dbengine/ib_columns_content.h"
#include "platform/checked.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

namespace pelvar {

using columns_content::ContentWriter;

namespace {

int Dimensions(const ISC_ARRAY_DESC& D) { return D.array_desc_dimensions; }
int32_t Lower(const ISC_ARRAY_DESC& D, int Dim) { return D.array_desc_bounds[Dim].array_bound_lower; }
int32_t Upper(const ISC_ARRAY_DESC& D, int Dim) { return D.array_desc_bounds[Dim].array_bound_upper; }
// Both bounds belong to the dimension, so 0:4 has 4 - 0 + 1 = 5 elements. An upper bound below the
// lower one gives zero or less, which the callers treat as an empty dimension.
int32_t Extent(const ISC_ARRAY_DESC& D, int Dim) { return Upper(D, Dim) - Lower(D, Dim) + 1; }

bool IsVarying(uint8_t T) { return T == blr_varying || T == blr_varying2; }
bool IsFixedText(uint8_t T) { return T == blr_text || T == blr_text2 || T == blr_cstring || T == blr_cstring2; }

// Calls Visit(indices) for every element in the order of the slice: the last dimension
// varies fastest (row-major, the order of a descriptor whose flags are 0).
template <class F>
void ForEachElement(const ISC_ARRAY_DESC& D, F Visit) {
  // A descriptor without dimensions would still get one visit, with an empty index list, so
  // GetAsVariant returns before it comes here.
  const int dims = Dimensions(D);
  std::vector<int32_t> idx(static_cast<size_t>(dims));
  for (int i = 0; i < dims; ++i) {
    // The loop below visits before it tests a bound, so an empty dimension has to end the walk
    // here.
    if (Extent(D, i) <= 0) return;
    idx[static_cast<size_t>(i)] = Lower(D, i);
  }
  for (;;) {
    Visit(idx);
    int d = dims - 1;
    // Counts like an odometer: a dimension past its upper bound goes back to its lower one and
    // carries into the dimension before it. With bounds 1:2 and 1:3 the step after (1,3) is (2,1),
    // and the carry out of dimension 0 after (2,3) ends the walk.
    while (d >= 0) {
      if (++idx[static_cast<size_t>(d)] <= Upper(D, d)) break;
      idx[static_cast<size_t>(d)] = Lower(D, d);
      --d;
    }
    if (d < 0) return;
  }
}

// Chooses the element type of the array GetAsVariant creates, so it has to suit what ReadElement
// returns for the same descriptor. Scaled integers become doubles because their values have
// decimals; texts go into varVariant elements.
TVarType ElementVarType(uint8_t T, int8_t Scale) {
  switch (T) {
    case blr_short: return Scale < 0 ? varDouble : varSmallint;
    case blr_long: return Scale < 0 ? varDouble : varInteger;
    case blr_float: return varSingle;
    case blr_d_float:
    case blr_double: return varDouble;
    case blr_sql_date:
    case blr_sql_time:
    case blr_timestamp: return varDate;
    default: return varVariant;
  }
}

[[noreturn]] void RaiseUnsupported() { throw Exception(IB_Message(TIB_Msg::UnsupportedArrayVariant)); }

// The bytes are copied because P points into a plain char buffer, where reading through a cast
// pointer would need an alignment that nothing guarantees.
template <class T>
T Load(const char* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

template <class T>
void Store(char* P, T V) {
  std::memcpy(P, &V, sizeof V);
}

// A scaled SMALLINT or INTEGER element (NUMERIC and DECIMAL arrays) is the stored integer
// times 10^scale.
Variant ScaledElement(int64_t Stored, int8_t Scale) {
  if (Scale >= 0) return Variant();
  // A stored 12345 with scale -2 reads as 123.45.
  return Variant(static_cast<double>(ScaleFloat(Scale, static_cast<long double>(Stored))));
}

// Turns the bytes of one element into a Variant; WriteElement is the reverse and must keep the
// same layout. P must have ElementSize() readable bytes, as the whole element is read whatever it
// holds.
Variant ReadElement(const ISC_ARRAY_DESC& D, const char* P) {
  const uint8_t t = D.array_desc_dtype;
  const int8_t scale = static_cast<int8_t>(D.array_desc_scale);
  switch (t) {
    case blr_short:
      return scale < 0 ? ScaledElement(Load<int16_t>(P), scale) : Variant(Load<int16_t>(P));
    case blr_long:
      return scale < 0 ? ScaledElement(Load<int32_t>(P), scale) : Variant(static_cast<int>(Load<int32_t>(P)));
    case blr_float: return Variant(Load<float>(P));
    case blr_d_float:
    case blr_double: return Variant(Load<double>(P));
    case blr_sql_date: {
      ISC_TIMESTAMP ts{};
      ts.timestamp_date = Load<ISC_DATE>(P);
      return Variant::FromDateTime(ISCTimestampToDateTime(ts));
    }
    case blr_sql_time: {
      ISC_TIMESTAMP ts{};
      // The element holds a time of day alone, while the conversion takes a full timestamp, so the
      // date part is filled in with a constant.
      ts.timestamp_date = IB_DateOffset;
      ts.timestamp_time = Load<ISC_TIME>(P);
      return Variant::FromDateTime(ISCTimestampToDateTime(ts));
    }
    case blr_timestamp: return Variant::FromDateTime(ISCTimestampToDateTime(Load<ISC_TIMESTAMP>(P)));
    default: break;
  }
  // A fixed text comes back at its full length, with the padding WriteElement gave it.
  if (IsFixedText(t)) return Variant(AnsiString(P, D.array_desc_length));
  if (IsVarying(t)) {
    // The client library hands VARCHAR elements over as zero-terminated strings in
    // length + 2 bytes, not as a length word and characters.
    return Variant(AnsiString(P, ::strnlen(P, static_cast<size_t>(D.array_desc_length) + 2)));
  }
  RaiseUnsupported();
}

// A number element: numbers directly, texts parsed (an empty text is 0). A text that is
// no number raises rather than storing a silent 0.
long double NumberOf(const Variant& V) {
  if (VarIsStr(V)) {
    const AnsiString s = Trim(VarToStr(V));
    return s.empty() ? 0 : StrToFloat(s);
  }
  if (VarIsNullOrEmpty(V)) return 0;
  return V.AsDouble();
}

// Turns a value into the stored integer by undoing the scale: 1.25 with scale -2 is stored as 125.
// The limits apply to the scaled number, so a SMALLINT with scale -2 holds at most 327.67, and 400
// (40000 once scaled) raises.
int64_t WholeNumberOf(const Variant& V, int8_t Scale, int64_t Min, int64_t Max) {
  long double v = NumberOf(V);
  for (int i = Scale; i < 0; ++i) v *= 10;
  v = std::nearbyint(v);
  // Tested after rounding and before the cast, which is undefined for a value out of range. The
  // negated form also catches NaN, for which both comparisons are false.
  if (!(v >= static_cast<long double>(Min) && v <= static_cast<long double>(Max))) RaiseIntOverflow();
  return static_cast<int64_t>(v);
}

// Writes one element in the layout ReadElement expects, into ElementSize() bytes at P. It raises
// when the value cannot be converted, so callers should write into a buffer of their own rather
// than into live data.
void WriteElement(const ISC_ARRAY_DESC& D, const Variant& V, char* P, uint8_t PadChar) {
  const uint8_t t = D.array_desc_dtype;
  const int8_t scale = static_cast<int8_t>(D.array_desc_scale);
  switch (t) {
    case blr_short: Store<int16_t>(P, static_cast<int16_t>(WholeNumberOf(V, scale, INT16_MIN, INT16_MAX))); return;
    case blr_long: Store<int32_t>(P, static_cast<int32_t>(WholeNumberOf(V, scale, INT32_MIN, INT32_MAX))); return;
    case blr_float: Store<float>(P, static_cast<float>(NumberOf(V))); return;
    case blr_d_float:
    case blr_double: Store<double>(P, static_cast<double>(NumberOf(V))); return;
    case blr_sql_date:
    case blr_sql_time:
    case blr_timestamp: {
      TDateTime dt;
      if (VarIsStr(V)) {
        const AnsiString s = Trim(VarToStr(V));
        if (s.empty()) {
          // An empty text is stored as zero bytes: the element has no null flag of its own. A
          // timestamp takes 8 bytes, a date or a time 4.
          std::memset(P, 0, t == blr_timestamp ? sizeof(ISC_TIMESTAMP) : 4);
          return;
        }
        dt = StrToDateTime(s);
      } else {
        dt = V.AsDateTime();
      }
      if (t == blr_sql_time) {
        Store<ISC_TIME>(P, DateTimeToISCTime(dt));
        return;
      }
      // A DATE keeps the day of the value, as a DATE column does.
      ISC_TIMESTAMP ts{};
      DateTimeToISCTimestamp(ts, t == blr_sql_date ? std::trunc(dt) : dt);
      if (t == blr_sql_date) {
        Store(P, ts.timestamp_date);
      } else {
        Store(P, ts);
      }
      return;
    }
    default: break;
  }
  const size_t len = D.array_desc_length;
  if (IsFixedText(t)) {
    const AnsiString s = VarToStr(V);
    // Padding goes in first and the text over it: for a length of 5, "ab" becomes "ab" and three
    // pad characters, while "abcdefg" is cut to "abcde" without an error.
    std::memset(P, PadChar, len);
    std::memcpy(P, s.data(), std::min(s.size(), len));
    return;
  }
  if (IsVarying(t)) {
    // Zero-terminated (see ReadElement); the text is cut to the element length.
    const AnsiString s = VarToStr(V);
    // Clearing all len + 2 bytes leaves a terminator even after a text of full length. The copy
    // stops at a zero byte inside the text, since ReadElement would end the string there as well.
    std::memset(P, 0, len + 2);
    std::memcpy(P, s.data(), std::min(::strnlen(s.data(), s.size()), len));
    return;
  }
  RaiseUnsupported();
}

}  // namespace

TIB_ColumnArray::TIB_ColumnArray(TIB_Row* Row, XSQLVAR* Var, int16_t FieldNo) : TIB_Column(Row, Var, FieldNo) {
  IsArray = true;
  PadChar = IsAttributeSet("BINARY") ? 0 : ' ';
  // A failed look-up leaves a descriptor without dimensions.
  if (!Row->Statement()->LookupArrayBounds(Var, desc_)) desc_ = ISC_ARRAY_DESC{};
  // The descriptor has room for 16 bounds, and the loops index it by this count. With the count at
  // 0, GetAsVariant returns Unassigned.
  if (desc_.array_desc_dimensions < 0 || desc_.array_desc_dimensions > 16) desc_.array_desc_dimensions = 0;
}

// Distance in bytes from one element to the next in the slice; reading and writing both step by
// it. A VARCHAR element of length 10 takes 12 bytes.
int32_t TIB_ColumnArray::ElementSize() const {
  return desc_.array_desc_length + (IsVarying(desc_.array_desc_dtype) ? 2 : 0);
}

// Bounds 1:3 and 0:4 give 3 * 5 = 15. An empty dimension counts as 0 rather than as a negative
// factor, so the product is 0.
int32_t TIB_ColumnArray::ElementCount() const {
  int32_t n = 1;
  for (int i = 0; i < Dimensions(desc_); ++i) n = CheckedMul(n, std::max(Extent(desc_, i), 0));
  return n;
}

// The text only tells whether there is a value: lower case for null, upper case otherwise.
AnsiString TIB_ColumnArray::GetAsString() { return GetIsNull() ? "(array)" : "(ARRAY)"; }
AnsiString TIB_ColumnArray::GetOldAsString() { return GetOldIsNull() ? "(array)" : "(ARRAY)"; }

void TIB_ColumnArray::SetAsString(const AnsiString&) {
  throw EIB_ColumnError(GetStatement(), IB_Message(TIB_Msg::ArrayAsString));
}

void TIB_ColumnArray::Clear() {
  ContentWriter writer(this);
  writer.Finish();
}

Variant TIB_ColumnArray::GetAsVariant() {
  if (RowEmpty() || GetIsNull()) return Unassigned();
  const int dims = Dimensions(desc_);
  if (dims < 1) return Unassigned();
  std::vector<int32_t> bounds;
  // The bounds go in as a low and high pair for each dimension: 1:3 and 0:4 become 1, 3, 0, 4.
  for (int i = 0; i < dims; ++i) {
    bounds.push_back(Lower(desc_, i));
    bounds.push_back(Upper(desc_, i));
  }
  Variant result = VarArrayCreate(bounds, ElementVarType(desc_.array_desc_dtype, desc_.array_desc_scale));
  // Without a node or a buffer nothing is available, and the array is still filled, with elements
  // read from zero bytes.
  const TIB_BlobCacheNode* node = columns_content::CurrentNode(this, &desc_);
  const char* data = node && node->Buffer ? static_cast<const char*>(node->Buffer) : nullptr;
  const int32_t available = data ? node->Size : 0;
  const int32_t size = ElementSize();
  std::vector<char> element(static_cast<size_t>(size));
  int32_t offset = 0;
  ForEachElement(desc_, [&](const std::vector<int32_t>& idx) {
    // Bytes beyond what the server returned read as zeros.
    std::fill(element.begin(), element.end(), 0);
    if (offset < available) {
      // Copies only the part of the element that is there: with 10 bytes available and 4-byte
      // elements, the third gets 2 bytes and later ones none.
      std::memcpy(element.data(), data + offset, static_cast<size_t>(std::min(size, available - offset)));
    }
    result.PutElement(idx, ReadElement(desc_, element.data()));
    offset += size;
  });
  return result;
}

// Replaces the whole array; there is no partial update. The Variant must have the column's number
// of dimensions and the same number of elements in each, but its bounds may start elsewhere.
void TIB_ColumnArray::SetAsVariant(const Variant& Value) {
  if (VarIsNullOrEmpty(Value)) {
    Clear();
    return;
  }
  if (!VarIsArray(Value)) throw Exception(IB_Message(TIB_Msg::VariantNotArray));
  const int dims = Dimensions(desc_);
  if (VarArrayDimCount(Value) != dims) throw Exception(IB_Message(TIB_Msg::DimensionsDiffer));
  std::vector<int32_t> shift(static_cast<size_t>(dims));
  for (int i = 0; i < dims; ++i) {
    // Variant arrays count their dimensions from 1, the descriptor from 0.
    const int32_t low = VarArrayLowBound(Value, i + 1);
    if (VarArrayHighBound(Value, i + 1) - low + 1 != Extent(desc_, i)) {
      throw Exception(IB_Message(TIB_Msg::DimensionElementsDiffer));
    }
    // What to add to a column index to get the Variant's: for a column 1:5 and a Variant 0:4 it is
    // -1, so column element 1 is taken from Variant element 0.
    shift[static_cast<size_t>(i)] = low - Lower(desc_, i);
  }
  // The whole slice is converted first: a failing element stores nothing.
  const int32_t size = ElementSize();
  std::vector<char> slice(static_cast<size_t>(CheckedMul(ElementCount(), size)));
  int32_t offset = 0;
  std::vector<int32_t> at(static_cast<size_t>(dims));
  ForEachElement(desc_, [&](const std::vector<int32_t>& idx) {
    for (int i = 0; i < dims; ++i) at[static_cast<size_t>(i)] = idx[static_cast<size_t>(i)] + shift[static_cast<size_t>(i)];
    WriteElement(desc_, VarArrayGet(Value, at), slice.data() + offset, PadChar);
    offset += size;
  });
  ContentWriter writer(this);
  writer.Write(slice.data(), static_cast<int32_t>(slice.size()));
  writer.Finish();
}

// Builds the declaration from the descriptor: an INTEGER array with bounds 1:3 and 1:4 gives
// "INTEGER[ 3, 4 ]".
AnsiString TIB_ColumnArray::GetSQLTypeSource(bool WithoutExtras) {
  const AnsiString len = IntToStr(static_cast<int>(desc_.array_desc_length));
  AnsiString type;
  switch (desc_.array_desc_dtype) {
    case blr_short: type = "SMALLINT"; break;
    case blr_long: type = "INTEGER"; break;
    case blr_float: type = "FLOAT"; break;
    case blr_d_float:
    case blr_double: type = "DOUBLE PRECISION"; break;
    case blr_text:
    case blr_text2:
    case blr_cstring:
    case blr_cstring2: type = "CHAR( " + len + " )"; break;
    // Below dialect 3, DATE is the SQL name of the type that holds both date and time.
    case blr_timestamp: type = row_->Statement()->SQLDialect() < 3 ? "DATE" : "TIMESTAMP"; break;
    case blr_sql_date: type = "DATE"; break;
    case blr_sql_time: type = "TIME"; break;
    case blr_varying:
    case blr_varying2: type = "VARCHAR( " + len + " )"; break;
    default: break;
  }
  AnsiString s = type + "[ ";
  for (int i = 0; i < Dimensions(desc_); ++i) {
    if (i > 0) s += ", ";
    s += IntToStr(static_cast<int>(Upper(desc_, i)));
  }
  s += " ]";
  if (!WithoutExtras) {
    s += " ";
    if (type.empty()) s += TIB_Column::GetSQLTypeSource(false);
  }
  return s;
}

}  // namespace pelvar
