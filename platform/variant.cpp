/*
 * Holds one dynamically typed value as a type tag plus a payload, and converts, compares and
 * indexes it. Integers, booleans and currency share a 64-bit integer payload, floats and dates a
 * double; texts and arrays have their own storage, and for Empty and Null only the tag tells them
 * apart. The private To... conversions do the work for the As... accessors, VarAsType and Compare,
 * taking a target type that serves only to word the error. Arrays own a flat vector of Variants
 * reached through Offset, and failures surface as EVariantError. The free functions at the end
 * mostly forward to these members.
 */
#include "platform/variant.h"

#include <cmath>
#include <limits>

#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

namespace pelvar {

// Storage behind an array Variant. The number of elements equals the product of the bound counts,
// and unless element_type is varVariant each element carries exactly that type.
struct Variant::ArrayData {
  TVarType element_type = varVariant;
  // An index range kept as start and length, so a length of 0 can describe an empty dimension.
  struct Bound {
    int32_t low;
    int32_t count;
  };
  std::vector<Bound> bounds;
  // First index varies fastest (the order of the framework's safe arrays).
  std::vector<Variant> elements;
};

namespace {

const char kInvalidCast[] = "Invalid variant type conversion";
const char kInvalidOp[] = "Invalid variant operation";
const char kArrayCreate[] = "Error creating variant or safe array";
const char kArrayBounds[] = "Variant or safe array index out of bounds";

// Types whose payload is the plain number itself. Boolean and currency also sit in an integer
// payload but are left out, because they need converting first: True becomes -1 and currency is
// scaled.
bool IsIntegral(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

// Dates count as floats here because they are stored as a double number of days.
bool IsFloat(TVarType t) { return t == varSingle || t == varDouble || t == varDate; }
bool IsStringType(TVarType t) { return t == varString || t == varOleStr; }
bool IsNumber(TVarType t) { return IsIntegral(t) || IsFloat(t) || t == varCurrency; }

// The types an array may have as its element type, besides varVariant. Empty and Null are
// excluded, since no value could be converted to them and kept.
bool IsSimpleType(TVarType t) {
  return IsNumber(t) || IsStringType(t) || t == varBoolean;
}

// Rounds half to even, as the framework's Round does under the default FPU mode.
bool RoundToInt64(double d, int64_t& out) {
  if (!std::isfinite(d)) return false;
  // nearbyint follows the current rounding mode, which by default sends ties to the even
  // neighbour: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(d);
  // The limits are -2^63 and 2^63, both exact as doubles. The upper one is excluded because the
  // largest int64_t, 2^63 - 1, has no exact double, and casting a value out of range is undefined.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// The initial value of an array element. Numeric types go through VarAsType so that the zero
// carries the requested tag; for varDate it is day 0, 1899-12-30.
Variant DefaultElement(TVarType t) {
  switch (t) {
    case varVariant:
      return Variant();
    case varBoolean:
      return Variant(false);
    case varString:
      return Variant(AnsiString());
    case varOleStr:
      return Variant(WideString());
    default:
      return VarAsType(Variant(0), t);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
Variant::Variant() = default;
// Defaulted here, where ArrayData is a complete type, because unique_ptr needs the full definition
// to delete it.
Variant::~Variant() = default;
Variant::Variant(Variant&& other) noexcept : type_(other.type_), data_(std::move(other.data_)) {
  // A moved-from payload keeps its alternative, for an array a null pointer. Resetting tag and
  // payload together leaves the source a proper Empty value.
  other.type_ = varEmpty;
  other.data_ = std::monostate{};
}

// Written out because unique_ptr cannot be copied: an array is cloned with all its elements, so
// two Variants never share storage. Empty and Null match no branch and only pass on their tag.
Variant::Variant(const Variant& other) : type_(other.type_) {
  if (auto* a = std::get_if<std::unique_ptr<ArrayData>>(&other.data_))
    data_ = std::make_unique<ArrayData>(**a);
  else if (auto* i = std::get_if<int64_t>(&other.data_))
    data_ = *i;
  else if (auto* d = std::get_if<double>(&other.data_))
    data_ = *d;
  else if (auto* s = std::get_if<AnsiString>(&other.data_))
    data_ = *s;
  else if (auto* w = std::get_if<WideString>(&other.data_))
    data_ = *w;
}

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  // A scalar, or a text over a text (whose storage is reused), is assigned in place.
  if (auto* i = std::get_if<int64_t>(&other.data_)) {
    data_ = *i;
  } else if (auto* d = std::get_if<double>(&other.data_)) {
    data_ = *d;
  } else if (std::holds_alternative<std::monostate>(other.data_)) {
    data_ = std::monostate{};
  } else if (auto* s = std::get_if<AnsiString>(&other.data_); s != nullptr && std::holds_alternative<AnsiString>(data_)) {
    std::get<AnsiString>(data_) = *s;
  } else {
    // Arrays, wide texts and a text replacing another kind of payload are copied in full first, so
    // a failed allocation leaves the target as it was.
    Variant copy(other);
    *this = std::move(copy);
    return *this;
  }
  type_ = other.type_;
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  // Without this test a self-move would end by clearing the value to Empty.
  if (this != &other) {
    type_ = other.type_;
    data_ = std::move(other.data_);
    other.type_ = varEmpty;
    other.data_ = std::monostate{};
  }
  return *this;
}

// True is stored as 1, yet it reads as -1 when converted to a number; see ToInt64.
Variant::Variant(bool v) : type_(varBoolean), data_(int64_t{v ? 1 : 0}) {}
Variant::Variant(signed char v) : type_(varShortInt), data_(int64_t{v}) {}
Variant::Variant(unsigned char v) : type_(varByte), data_(int64_t{v}) {}
Variant::Variant(int16_t v) : type_(varSmallint), data_(int64_t{v}) {}
Variant::Variant(uint16_t v) : type_(varWord), data_(int64_t{v}) {}
Variant::Variant(int v) : type_(varInteger), data_(int64_t{v}) {}
Variant::Variant(unsigned v) : type_(varLongWord), data_(int64_t{v}) {}
Variant::Variant(long v) : type_(varInt64), data_(int64_t{v}) {}
Variant::Variant(long long v) : type_(varInt64), data_(int64_t{v}) {}
Variant::Variant(unsigned long v) : type_(varInt64) {
  // There is no unsigned 64-bit tag, so values above the int64_t maximum are refused rather than
  // wrapped to negative ones.
  if (v > static_cast<unsigned long>(std::numeric_limits<int64_t>::max()))
    throw EVariantError("Overflow while converting variant of type (UInt64) into type (Int64)");
  data_ = static_cast<int64_t>(v);
}
// Relies on unsigned long being as wide as unsigned long long, as on 64-bit Linux, so that the
// range check sees the whole value.
Variant::Variant(unsigned long long v) : Variant(static_cast<unsigned long>(v)) {}
Variant::Variant(float v) : type_(varSingle), data_(double{v}) {}
Variant::Variant(double v) : type_(varDouble), data_(v) {}
Variant::Variant(long double v) : type_(varDouble), data_(static_cast<double>(v)) {}
// Keeps the scaled integer, so the amount is exact; readers must go through Currency::FromRaw.
Variant::Variant(Currency v) : type_(varCurrency), data_(v.Raw()) {}
Variant::Variant(const AnsiString& v) : type_(varString), data_(v) {}
Variant::Variant(AnsiString&& v) noexcept : type_(varString), data_(std::move(v)) {}
Variant::Variant(const char* v) : type_(varString), data_(AnsiString(v ? v : "")) {}
Variant::Variant(const WideString& v) : type_(varOleStr), data_(v) {}
Variant::Variant(const char16_t* v) : type_(varOleStr), data_(WideString(v ? v : u"")) {}

Variant Variant::FromDateTime(TDateTime v) {
  Variant r;
  r.type_ = varDate;
  r.data_ = v;
  return r;
}

// Null has no payload, like Empty, and differs from it only in the tag.
Variant Variant::MakeNull() {
  Variant r;
  r.type_ = varNull;
  return r;
}

// For an array the result combines the element type with the varArray bit, so tests for a plain
// type fail on arrays.
TVarType Variant::VarType() const {
  if (IsArray()) return static_cast<TVarType>(Array().element_type | varArray);
  return type_;
}

// Every element access goes through here: a Variant that holds no array is a bad cast.
const Variant::ArrayData& Variant::Array() const {
  if (!IsArray()) throw EVariantError(kInvalidCast);
  return *std::get<std::unique_ptr<ArrayData>>(data_);
}
Variant::ArrayData& Variant::Array() {
  if (!IsArray()) throw EVariantError(kInvalidCast);
  return *std::get<std::unique_ptr<ArrayData>>(data_);
}

// Both paths throw, so the conversions can end on this call without returning a value. Arrays get
// the general message, which names no types.
void Variant::CastError(TVarType to) const {
  if (IsArray() || (to & varArray) != 0) throw EVariantError(kInvalidCast);
  throw EVariantError("Could not convert variant of type (" + VarTypeAsText(type_) +
                      ") into type (" + VarTypeAsText(to) + ")");
}

void Variant::OverflowError(TVarType to) const {
  throw EVariantError("Overflow while converting variant of type (" + VarTypeAsText(type_) +
                      ") into type (" + VarTypeAsText(to) + ")");
}

// ---------------------------------------------------------------------------
int64_t Variant::ToInt64(TVarType target) const {
  // Empty converts to 0, while Null and arrays reach the default branch and raise a cast error.
  if (type_ == varEmpty) return 0;
  if (IsIntegral(type_)) return IntValue();
  int64_t out = 0;
  switch (type_) {
    case varBoolean:
      return IntValue() ? -1 : 0;
    case varCurrency:
      return Currency::FromRaw(IntValue()).Round();
    case varSingle:
    case varDouble:
    case varDate:
      if (!RoundToInt64(DoubleValue(), out)) OverflowError(target);
      return out;
    case varString:
    case varOleStr: {
      AnsiString s = ToString(target);
      // The integer parse comes first so that large 64-bit numbers stay exact, which a detour
      // through double would not ensure. Other numeric text is then rounded: with the Czech
      // separator, "2,5" gives 2.
      if (TryStrToInt64(s, out)) return out;
      double d;
      if (TryStrToFloat(s, d)) {
        if (!RoundToInt64(d, out)) OverflowError(target);
        return out;
      }
      CastError(target);
    }
    default:
      CastError(target);
  }
}

double Variant::ToDouble(TVarType target) const {
  if (type_ == varEmpty) return 0;
  if (IsIntegral(type_)) return static_cast<double>(IntValue());
  switch (type_) {
    case varBoolean:
      return IntValue() ? -1 : 0;
    case varCurrency:
      return Currency::FromRaw(IntValue()).ToDouble();
    case varSingle:
    case varDouble:
    case varDate:
      return DoubleValue();
    case varString:
    case varOleStr: {
      double d;
      if (TryStrToFloat(ToString(target), d)) return d;
      CastError(target);
    }
    default:
      CastError(target);
  }
}

Currency Variant::ToCurrency(TVarType target) const {
  if (type_ == varCurrency) return Currency::FromRaw(IntValue());
  if (type_ == varEmpty) return Currency();
  if (IsIntegral(type_) || type_ == varBoolean) {
    int64_t v = ToInt64(target);
    // The limits are divided by the scale beforehand, because the multiplication below could
    // itself overflow.
    if (v > std::numeric_limits<int64_t>::max() / Currency::kScale ||
        v < std::numeric_limits<int64_t>::min() / Currency::kScale)
      OverflowError(target);
    return Currency::FromRaw(v * Currency::kScale);
  }
  if (IsStringType(type_)) {
    Currency c;
    // Text is parsed exactly if possible; what this parse rejects falls through to the double
    // path, which raises the cast error if it is no number either.
    if (TryStrToCurr(ToString(target), c)) return c;
  }
  if (IsFloat(type_) || IsStringType(type_)) {
    double d = ToDouble(target);
    // Beyond about 9.2e14 the scaled value leaves the 64-bit range.
    if (!std::isfinite(d) || std::fabs(d) >= 922337203685477.0) OverflowError(target);
    try {
      return Currency(d);
    } catch (const Exception&) {
      // Turns whatever framework exception the Currency constructor raises into the variant
      // overflow error, so callers have one kind to handle.
      OverflowError(target);
    }
  }
  CastError(target);
}

TDateTime Variant::ToDateTime(TVarType target) const {
  if (IsStringType(type_)) {
    TDateTime t;
    // Text must parse as a date or time; there is no fallback to reading it as a number of days.
    if (TryStrToDateTime(ToString(target), t)) return t;
    CastError(target);
  }
  if (type_ == varBoolean) CastError(target);
  return ToDouble(target);
}

bool Variant::ToBoolean(TVarType target) const {
  if (type_ == varEmpty) return false;
  // The raw currency integer can be tested directly, because scaling does not change whether it is
  // zero.
  if (IsIntegral(type_) || type_ == varBoolean || type_ == varCurrency) return IntValue() != 0;
  if (IsFloat(type_)) return DoubleValue() != 0;
  if (IsStringType(type_)) {
    bool b;
    if (TryStrToBool(ToString(target), b)) return b;
  }
  CastError(target);
}

// Numbers and dates are written with the process default format settings. Empty gives an empty
// text, but Null raises a cast error; VarToStr is the lenient way.
AnsiString Variant::ToString(TVarType target) const {
  if (IsIntegral(type_)) return IntToStr(IntValue());
  switch (type_) {
    case varEmpty:
      return {};
    case varBoolean:
      return IntValue() ? "True" : "False";
    case varSingle:
      return FloatToStr(static_cast<float>(DoubleValue()));
    case varDouble:
      return FloatToStr(DoubleValue());
    case varDate:
      return DateTimeToStr(DoubleValue());
    case varCurrency:
      return CurrToStr(Currency::FromRaw(IntValue()));
    case varString:
      return std::get<AnsiString>(data_);
    case varOleStr:
      return FromWide(std::get<WideString>(data_));
    default:
      CastError(target);
  }
}

int32_t Variant::AsInteger() const {
  int64_t v = ToInt64(varInteger);
  // ToInt64 only guarantees 64 bits, so 3000000000 gets this far and is refused here.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    OverflowError(varInteger);
  return static_cast<int32_t>(v);
}
int64_t Variant::AsInt64() const { return ToInt64(varInt64); }
double Variant::AsDouble() const { return ToDouble(varDouble); }
Currency Variant::AsCurrency() const { return ToCurrency(varCurrency); }
TDateTime Variant::AsDateTime() const { return ToDateTime(varDate); }
bool Variant::AsBoolean() const { return ToBoolean(varBoolean); }
AnsiString Variant::AsString() const { return ToString(varString); }
WideString Variant::AsWideString() const {
  // Returned directly, since going through ToString would lose characters that Windows-1250 lacks.
  if (type_ == varOleStr) return std::get<WideString>(data_);
  return ToWide(ToString(varOleStr));
}

// ---------------------------------------------------------------------------
int Variant::DimCount() const { return IsArray() ? static_cast<int>(Array().bounds.size()) : 0; }

int32_t Variant::LowBound(int dim) const {
  if (!IsArray()) throw EVariantError(kInvalidCast);
  const auto& b = Array().bounds;
  // Dimensions are numbered from 1, as are the checks in HighBound.
  if (dim < 1 || dim > static_cast<int>(b.size())) throw EVariantError(kArrayBounds);
  return b[dim - 1].low;
}

int32_t Variant::HighBound(int dim) const {
  if (!IsArray()) throw EVariantError(kInvalidCast);
  const auto& b = Array().bounds;
  if (dim < 1 || dim > static_cast<int>(b.size())) throw EVariantError(kArrayBounds);
  // Computed in 64 bits so the intermediate sum cannot overflow. An empty dimension gives one less
  // than its low bound, for example -1 for low 0.
  return static_cast<int32_t>(int64_t{b[dim - 1].low} + b[dim - 1].count - 1);
}

size_t Variant::Offset(const std::vector<int32_t>& indices) const {
  if (!IsArray()) throw EVariantError(kInvalidCast);
  const ArrayData& a = Array();
  // Exactly one index per dimension is required; a partial index does not select a slice.
  if (indices.size() != a.bounds.size()) throw EVariantError(kArrayBounds);
  size_t offset = 0;
  size_t stride = 1;
  // Turns the indices into a position in the flat storage. With bounds 0..2 and 1..2, indices (2,
  // 2) give 2 * 1 from the first dimension and 1 * 3 from the second: offset 5, the last of six
  // elements.
  for (size_t d = 0; d < indices.size(); ++d) {
    int64_t k = int64_t{indices[d]} - a.bounds[d].low;
    if (k < 0 || k >= a.bounds[d].count) throw EVariantError(kArrayBounds);
    offset += static_cast<size_t>(k) * stride;
    stride *= static_cast<size_t>(a.bounds[d].count);
  }
  return offset;
}

Variant Variant::GetElement(const std::vector<int32_t>& indices) const {
  return Array().elements[Offset(indices)];
}

void Variant::PutElement(const std::vector<int32_t>& indices, const Variant& value) {
  // Done first, so a value that is no array or a bad index raises before anything changes.
  size_t offset = Offset(indices);
  ArrayData& a = Array();
  if (a.element_type == varVariant)
    a.elements[offset] = value;
  else
    a.elements[offset] = VarAsType(value, a.element_type);
}

// For one-dimensional arrays only, as Offset rejects a single index on others. The reference
// points into the array's storage, so it does not outlast a redimensioning or the array itself.
const Variant& Variant::operator[](int32_t index) const {
  return Array().elements[Offset({index})];
}

// ---------------------------------------------------------------------------
namespace {

// 0 Null, 1 Unassigned, 2 a value.
int Rank(const Variant& v) { return v.IsNull() ? 0 : v.IsEmpty() ? 1 : 2; }

// Reads v as an exact integer if it is an integer, a boolean (True is -1) or a text holding a
// whole number. False tells Compare to try another common type.
bool IntegralValue(const Variant& v, int64_t& out) {
  TVarType t = v.VarType();
  if (IsIntegral(t) || t == varBoolean) {
    out = v.AsInt64();
    return true;
  }
  if (IsStringType(t)) return TryStrToInt64(v.AsString(), out);
  return false;
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Orders two values by picking a common type; the tests run from the most specific pairing to
// plain double, so their order matters. Text that cannot be converted to the chosen type raises a
// cast error. Only the sign of the result counts.
int Variant::Compare(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) throw EVariantError(kInvalidOp);
  int ra = Rank(a);
  int rb = Rank(b);
  // Null sorts before Unassigned and both before any value, so Null against 5 gives 0 - 2 = -2.
  if (ra != 2 || rb != 2) return ra - rb;
  TVarType ta = a.type_;
  TVarType tb = b.type_;
  if (IsStringType(ta) && IsStringType(tb)) {
    int c = AnsiCompareStr(a.AsString(), b.AsString());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (ta == varBoolean || tb == varBoolean) {
    // Two booleans compare as 0 and 1, which puts False before True; their numeric values 0 and -1
    // would reverse that. A boolean against a number falls through and does use -1, so True is
    // less than 1.
    if (ta == varBoolean && tb == varBoolean)
      return Sign<int>(a.IntValue() != 0, b.IntValue() != 0);
    if (IsStringType(ta) || IsStringType(tb))
      return Sign<int>(a.ToBoolean(varBoolean), b.ToBoolean(varBoolean));
  }
  if ((ta == varDate || tb == varDate) && (IsStringType(ta) || IsStringType(tb)))
    return Sign(a.ToDateTime(varDate), b.ToDateTime(varDate));
  int64_t ia, ib;
  // Integers are compared without passing through double, which cannot tell apart all values
  // beyond 2^53. The text "12" equals the number 12 here.
  if (IntegralValue(a, ia) && IntegralValue(b, ib)) return Sign(ia, ib);
  // Currency against an integer, boolean or text stays exact; once a float is involved both sides
  // become doubles.
  if ((ta == varCurrency || tb == varCurrency) && !IsFloat(ta) && !IsFloat(tb))
    return Sign(a.ToCurrency(varCurrency), b.ToCurrency(varCurrency));
  return Sign(a.ToDouble(varDouble), b.ToDouble(varDouble));
}

bool Variant::Equal(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) throw EVariantError(kInvalidOp);
  if (Rank(a) != 2 || Rank(b) != 2) return Rank(a) == Rank(b);
  if (IsStringType(a.type_) && IsStringType(b.type_)) {
    // Two wide texts are compared as they are, because converting to Windows-1250 could make
    // different characters alike.
    if (a.type_ == varOleStr && b.type_ == varOleStr)
      return std::get<WideString>(a.data_) == std::get<WideString>(b.data_);
    // Texts are equal only if identical byte for byte; the linguistic order that Compare uses
    // plays no part.
    return a.AsString() == b.AsString();
  }
  return Compare(a, b) == 0;
}

// ---------------------------------------------------------------------------
Variant Null() { return Variant::MakeNull(); }
Variant Unassigned() { return Variant(); }

TVarType VarType(const Variant& v) { return v.VarType(); }
bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
bool VarIsArray(const Variant& v) { return v.IsArray(); }
bool VarIsNullOrEmpty(const Variant& v) { return v.IsNull() || v.IsEmpty(); }
bool VarIsStr(const Variant& v) { return IsStringType(v.VarType()); }
// Dates and booleans do not count as numeric here, although both can be converted to numbers.
bool VarIsNumeric(const Variant& v) {
  TVarType t = v.VarType();
  return IsIntegral(t) || t == varSingle || t == varDouble || t == varCurrency;
}

AnsiString VarToStr(const Variant& v) { return VarToStrDef(v, AnsiString()); }

// The default covers both Null and Empty; for Null, AsString would raise an error.
AnsiString VarToStrDef(const Variant& v, const AnsiString& def) {
  if (v.IsNull() || v.IsEmpty()) return def;
  return v.AsString();
}

Variant VarFromDateTime(TDateTime v) { return Variant::FromDateTime(v); }
TDateTime VarToDateTime(const Variant& v) { return v.AsDateTime(); }

Variant VarAsType(const Variant& v, TVarType type) {
  // An array converts only to its own array type; there is no element-by-element conversion.
  if ((type & varArray) != 0) {
    if (v.IsArray() && v.VarType() == type) return v;
    v.CastError(type);
  }
  // These three targets come before the Null and array check, so they accept any value: varVariant
  // keeps it unchanged, the other two discard it.
  if (type == varVariant) return v;
  if (type == varEmpty) return Variant();
  if (type == varNull) return Null();
  if (v.type_ == type) return v;
  if (v.IsNull() || v.IsArray()) v.CastError(type);
  // Rounds first and checks the range afterwards: for varShortInt 127.4 becomes 127 and fits,
  // while 127.5 becomes 128 and overflows.
  auto ranged = [&](int64_t lo, int64_t hi) {
    int64_t i = v.ToInt64(type);
    if (i < lo || i > hi) v.OverflowError(type);
    return i;
  };
  switch (type) {
    case varSmallint:
      return Variant(static_cast<int16_t>(ranged(INT16_MIN, INT16_MAX)));
    case varInteger:
      return Variant(static_cast<int>(ranged(INT32_MIN, INT32_MAX)));
    case varShortInt:
      return Variant(static_cast<signed char>(ranged(INT8_MIN, INT8_MAX)));
    case varByte:
      return Variant(static_cast<unsigned char>(ranged(0, UINT8_MAX)));
    case varWord:
      return Variant(static_cast<uint16_t>(ranged(0, UINT16_MAX)));
    case varLongWord:
      return Variant(static_cast<unsigned>(ranged(0, UINT32_MAX)));
    case varInt64:
      return Variant(static_cast<long>(v.ToInt64(type)));
    case varSingle: {
      double d = v.ToDouble(type);
      // Only finite values can overflow; infinities and NaN exist in single precision too and pass
      // through.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        v.OverflowError(type);
      return Variant(static_cast<float>(d));
    }
    case varDouble:
      return Variant(v.ToDouble(type));
    case varCurrency:
      return Variant(v.ToCurrency(type));
    case varDate:
      return Variant::FromDateTime(v.ToDateTime(type));
    case varBoolean:
      return Variant(v.ToBoolean(type));
    case varString:
      return Variant(v.ToString(type));
    case varOleStr:
      return Variant(v.AsWideString());
    default:
      throw EVariantError(kInvalidCast);
  }
}

AnsiString VarTypeAsText(TVarType type) {
  AnsiString name;
  switch (type & varTypeMask) {
    case varEmpty: name = "Empty"; break;
    case varNull: name = "Null"; break;
    case varSmallint: name = "Smallint"; break;
    case varInteger: name = "Integer"; break;
    case varSingle: name = "Single"; break;
    case varDouble: name = "Double"; break;
    case varCurrency: name = "Currency"; break;
    case varDate: name = "Date"; break;
    case varOleStr: name = "OleStr"; break;
    case varBoolean: name = "Boolean"; break;
    case varVariant: name = "Variant"; break;
    case varShortInt: name = "ShortInt"; break;
    case varByte: name = "Byte"; break;
    case varWord: name = "Word"; break;
    case varLongWord: name = "LongWord"; break;
    case varInt64: name = "Int64"; break;
    case varString: name = "String"; break;
    // Unknown types appear as a hexadecimal code of at least four digits, so an error message can
    // still be built for them.
    default: name = "$" + IntToHex(static_cast<int32_t>(type & varTypeMask), 4); break;
  }
  if ((type & varArray) != 0) name = "Array " + name;
  return name;
}

// Unlike Compare, this gives Null and Empty no order: each equals only its own kind, and anything
// else is vrNotEqual, never less or greater.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  if (a.IsEmpty()) return b.IsEmpty() ? vrEqual : vrNotEqual;
  if (a.IsNull()) return b.IsNull() ? vrEqual : vrNotEqual;
  if (b.IsEmpty() || b.IsNull()) return vrNotEqual;
  if (a == b) return vrEqual;
  return a < b ? vrLessThan : vrGreaterThan;
}

bool VarSameValue(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }

// ---------------------------------------------------------------------------
Variant VarArrayCreate(const std::vector<int32_t>& bounds, TVarType element_type) {
  // The bounds come as low, high pairs, one per dimension: {0, 2, 1, 2} makes a 3 by 2 array.
  if (bounds.empty() || bounds.size() % 2 != 0 || bounds.size() / 2 > kVarArrayMaxDims)
    throw EVariantError(kArrayCreate);
  if (element_type != varVariant && !IsSimpleType(element_type)) throw EVariantError(kArrayCreate);
  auto data = std::make_unique<Variant::ArrayData>();
  data->element_type = element_type;
  int64_t total = 1;
  for (size_t i = 0; i < bounds.size(); i += 2) {
    int64_t count = int64_t{bounds[i + 1]} - bounds[i] + 1;
    // A high bound one below the low one is allowed and makes an empty dimension; anything lower
    // is an error.
    if (count < 0 || count > std::numeric_limits<int32_t>::max()) throw EVariantError(kArrayCreate);
    total *= count;
    // Checked after every factor, so the running product stays within 32 bits and the next
    // multiplication cannot overflow 64.
    if (total > std::numeric_limits<int32_t>::max()) throw EVariantError(kArrayCreate);
    data->bounds.push_back({bounds[i], static_cast<int32_t>(count)});
  }
  data->elements.assign(static_cast<size_t>(total), DefaultElement(element_type));
  Variant v;
  v.type_ = static_cast<TVarType>(element_type | varArray);
  v.data_ = std::move(data);
  return v;
}

Variant VarArrayOf(const std::vector<Variant>& values) {
  // An empty list gives the bounds 0 to -1, which VarArrayCreate accepts as an array without
  // elements.
  Variant v = VarArrayCreate({0, static_cast<int32_t>(values.size()) - 1}, varVariant);
  for (size_t i = 0; i < values.size(); ++i) v.PutElement({static_cast<int32_t>(i)}, values[i]);
  return v;
}

int VarArrayDimCount(const Variant& v) { return v.DimCount(); }
int32_t VarArrayLowBound(const Variant& v, int dim) { return v.LowBound(dim); }
int32_t VarArrayHighBound(const Variant& v, int dim) { return v.HighBound(dim); }

// Changes the high bound of the last dimension only. The strides of the others stay the same, so
// surviving elements keep their offsets: growing 3 by 2 to 3 by 4 leaves the first six in place
// and appends six defaults.
void VarArrayRedim(Variant& v, int32_t high_bound) {
  if (!v.IsArray()) throw EVariantError(kInvalidCast);
  Variant::ArrayData& a = v.Array();
  auto& last = a.bounds.back();
  int64_t count = int64_t{high_bound} - last.low + 1;
  if (count < 0) throw EVariantError(kArrayBounds);
  int64_t stride = 1;
  for (size_t d = 0; d + 1 < a.bounds.size(); ++d) stride *= a.bounds[d].count;
  if (stride * count > std::numeric_limits<int32_t>::max()) throw EVariantError(kArrayCreate);
  // The last dimension varies slowest, so its elements form the tail of the storage.
  a.elements.resize(static_cast<size_t>(stride * count), DefaultElement(a.element_type));
  // Updated only once the resize has succeeded, so bounds and storage still agree if it throws.
  last.count = static_cast<int32_t>(count);
}

Variant VarArrayGet(const Variant& v, const std::vector<int32_t>& indices) {
  return v.GetElement(indices);
}

void VarArrayPut(Variant& v, const Variant& value, const std::vector<int32_t>& indices) {
  v.PutElement(indices, value);
}

}  // namespace pelvar
