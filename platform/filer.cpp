/*
 * Saves components to a tagged binary stream and loads them back. An instance describes itself
 * through DefinePublished, which lists accessors bound to its fields, and DefineProperties, whose
 * callbacks handle other data; writer and reader call both, so one set of declarations serves both
 * directions. A component is stored as class name, name, properties and children, with one
 * terminator after the properties and another after the children, and loading has to meet these
 * parts in the same order. Child components are created through factories registered by class name
 * and handed to the root being read.
 */
#include "platform/filer.h"

#include <cfloat>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Opens a stream: WriteSignature puts these four bytes first and ReadSignature refuses a stream
// that starts otherwise.
constexpr char kSignature[4] = {'T', 'P', 'F', '0'};
// Deeper nesting than this is no form a writer makes: refused before the stack runs out.
constexpr int32_t kMaxDepth = 256;

// Counts one level of recursion for as long as it lives, so the count also falls back when an
// exception unwinds the reader.
struct DepthGuard {
  int32_t& depth;
  explicit DepthGuard(int32_t& d) : depth(d) {
    if (++depth > kMaxDepth) {
      // A constructor that throws gets no destructor call, so the increment has to be undone here.
      --depth;
      throw EReadError("Component stream nested too deeply");
    }
  }
  ~DepthGuard() { --depth; }
};

// Folds only a to z; accented Windows-1250 letters keep their bytes, so class names that differ in
// the case of such a letter are different keys.
AnsiString Upper(const AnsiString& s) {
  AnsiString r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

struct Registry {
  std::mutex lock;
  std::map<AnsiString, std::pair<AnsiString, TPersistentFactory>> classes;  // by upper-cased name
};
// Built on first use, so a class can be registered from a static initializer in another source
// file, whatever the order of initialization.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

// The sub-object and the rest of a dotted property path ("Font.Name" -> Font, "Name").
TPersistent* WalkPath(TPersistent* instance, AnsiString& name) {
  for (;;) {
    auto dot = name.find('.');
    if (dot == AnsiString::npos) return instance;
    TPublishedProperties props;
    instance->DefinePublished(props);
    const TPublishedProperty* p = props.Find(name.substr(0, dot));
    // A segment that names no object ends the walk with the dot still in name. ReadProperty then
    // looks up that whole remainder, and reports the full path if nobody knows it.
    if (!p || p->Kind != TPropKind::Object || !p->Object) return instance;
    instance = p->Object;
    name = name.substr(dot + 1);
  }
}

}  // namespace

// ---- Published properties ------------------------------------------------------------------
void TPublishedProperties::Int64(const AnsiString& name, int64_t& field, int64_t def) {
  Ordinal(name, TPropKind::Int64, field, def);
}

void TPublishedProperties::Boolean(const AnsiString& name, bool& field, bool def) {
  Ordinal(name, TPropKind::Boolean, field, def ? 1 : 0);
}

// The accessors capture the address of the caller's field, not its value. The list must therefore
// not outlive the instance; the reader and writer build a fresh one for each use.
void TPublishedProperties::String(const AnsiString& name, AnsiString& field, const AnsiString& def) {
  TPublishedProperty p;
  p.Name = name;
  p.Kind = TPropKind::String;
  AnsiString* f = &field;
  p.GetStr = [f] { return *f; };
  p.SetStr = [f](const AnsiString& v) { *f = v; };
  p.StrDefault = def;
  list_.push_back(std::move(p));
}

void TPublishedProperties::WideStr(const AnsiString& name, WideString& field) {
  TPublishedProperty p;
  p.Name = name;
  p.Kind = TPropKind::WideString;
  WideString* f = &field;
  p.GetWide = [f] { return *f; };
  p.SetWide = [f](const WideString& v) { *f = v; };
  list_.push_back(std::move(p));
}

void TPublishedProperties::Float(const AnsiString& name, double& field, double def) {
  TPublishedProperty p;
  p.Name = name;
  p.Kind = TPropKind::Float;
  double* f = &field;
  p.GetFloat = [f] { return static_cast<long double>(*f); };
  p.SetFloat = [f](long double v) { *f = static_cast<double>(v); };
  p.FloatDefault = def;
  list_.push_back(std::move(p));
}

// Holds the pointer without owning it. A null object is allowed: WriteProperty writes nothing for
// it and WalkPath does not step into it.
void TPublishedProperties::Object(const AnsiString& name, TPersistent* object) {
  TPublishedProperty p;
  p.Name = name;
  p.Kind = TPropKind::Object;
  p.Object = object;
  list_.push_back(std::move(p));
}

void TPublishedProperties::Collection(const AnsiString& name, TCollection* collection) {
  TPublishedProperty p;
  p.Name = name;
  p.Kind = TPropKind::Collection;
  p.Object = collection;
  list_.push_back(std::move(p));
}

const TPublishedProperty* TPublishedProperties::Find(const AnsiString& name) const {
  for (const auto& p : list_)
    if (SameText(p.Name, name)) return &p;
  return nullptr;
}

// ---- Writer ------------------------------------------------------------------------------------
void TWriter::WriteValue(TValueType value) {
  uint8_t b = value;
  WriteBytes(&b, 1);
}

// One length byte and then the characters, with no type byte. This form serves class names,
// property names and set elements; an empty string is a single zero byte, which also ends a set.
void TWriter::WriteStr(const AnsiString& value) {
  if (value.size() > 255) throw EWriteError("Name too long for a short string: " + value.substr(0, 32) + "...");
  uint8_t n = static_cast<uint8_t>(value.size());
  WriteBytes(&n, 1);
  WriteBytes(value.data(), n);
}

// Picks the narrowest type that holds the value. For example, 127 takes vaInt8, while 200 is above
// INT8_MAX and goes out as vaInt16 with the bytes C8 00.
void TWriter::WriteInteger(int64_t value) {
  if (value >= INT8_MIN && value <= INT8_MAX) {
    WriteValue(vaInt8);
    int8_t v = static_cast<int8_t>(value);
    WriteBytes(&v, 1);
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    WriteValue(vaInt16);
    uint16_t v = static_cast<uint16_t>(value);
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    WriteBytes(b, 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    WriteValue(vaInt32);
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    WriteBytes(b, 4);
  } else {
    WriteValue(vaInt64);
    uint64_t v = static_cast<uint64_t>(value);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    WriteBytes(b, 8);
  }
}

namespace {
// Shifts fix the order as low byte first whatever the host: 0x01020304 is stored as 04 03 02 01.
void PutLE32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* b) {
  return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
}  // namespace

void TWriter::WriteString(const AnsiString& value) {
  // Up to 255 characters the length fits the single byte of WriteStr; at 256 the long form starts,
  // with the length bytes 00 01 00 00.
  if (value.size() <= 255) {
    WriteValue(vaString);
    WriteStr(value);
  } else {
    if (value.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError("String too long for the component stream");
    WriteValue(vaLString);
    uint8_t b[4];
    PutLE32(b, static_cast<uint32_t>(value.size()));
    WriteBytes(b, 4);
    WriteBytes(value.data(), static_cast<int64_t>(value.size()));
  }
}

void TWriter::WriteWideString(const WideString& value) {
  // The stored length counts 16-bit units, not bytes. Half of INT32_MAX is the limit so that the
  // byte count, twice as large, still fits 32 bits; ReadWideString checks the same bound.
  if (value.size() > static_cast<size_t>(INT32_MAX / 2)) throw EWriteError("String too long for the component stream");
  WriteValue(vaWString);
  uint8_t b[4];
  PutLE32(b, static_cast<uint32_t>(value.size()));
  WriteBytes(b, 4);
  std::string bytes(value.size() * 2, '\0');
  for (size_t i = 0; i < value.size(); ++i) {
    bytes[2 * i] = static_cast<char>(value[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(value[i] >> 8);
  }
  WriteBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TWriter::WriteFloat(long double value) {
  static_assert(LDBL_MANT_DIG == 64, "the extended type is the 80-bit x87 format");
  WriteValue(vaExtended);
  uint8_t b[16] = {};
  std::memcpy(b, &value, sizeof(long double) < 16 ? sizeof(long double) : 16);
  // The 80-bit format has 10 meaningful bytes; what follows them in a long double is padding and
  // stays out of the stream.
  WriteBytes(b, 10);
}

void TWriter::WriteSingle(float value) {
  WriteValue(vaSingle);
  WriteBytes(&value, 4);
}

void TWriter::WriteDate(double value) {
  WriteValue(vaDate);
  WriteBytes(&value, 8);
}

// These four words have type bytes of their own and are stored without text. ReadIdent turns the
// bytes back into the words, so an enumeration with a value named True still survives the round
// trip.
void TWriter::WriteIdent(const AnsiString& ident) {
  if (SameText(ident, "False"))
    WriteValue(vaFalse);
  else if (SameText(ident, "True"))
    WriteValue(vaTrue);
  else if (SameText(ident, "nil"))
    WriteValue(vaNil);
  else if (SameText(ident, "Null"))
    WriteValue(vaNull);
  else {
    WriteValue(vaIdent);
    WriteStr(ident);
  }
}

void TWriter::WriteBinary(const std::string& bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError("Binary property too large");
  WriteValue(vaBinary);
  uint8_t b[4];
  PutLE32(b, static_cast<uint32_t>(bytes.size()));
  WriteBytes(b, 4);
  WriteBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// prop_path_ is the dotted path of the sub-object being written, so its defined property is stored
// as "Font.Data" and not as a bare "Data" of the owner.
void TWriter::WritePropName(const AnsiString& name) { WriteStr(prop_path_ + name); }

// The reading callback is ignored here, as TReader's version ignores the writing one; that lets an
// instance declare both in a single DefineProperties.
void TWriter::DefineProperty(const AnsiString& name, TReaderProc, TWriterProc write, bool has_data) {
  if (has_data && write) {
    WritePropName(name);
    write(*this);
  }
}

void TWriter::DefineBinaryProperty(const AnsiString& name, TStreamProc, TStreamProc write, bool has_data) {
  if (!has_data || !write) return;
  WritePropName(name);
  // The size stands before the bytes in the stream, so the callback's output is gathered in memory
  // first.
  TMemoryStream data;
  write(data);
  WriteBinary(std::string(reinterpret_cast<const char*>(data.Memory()), static_cast<size_t>(data.Size())));
}

// A value equal to its declared default is left out, name included. Loading touches only the
// properties it finds, so an omitted one keeps what the instance already holds, and a declared
// default has to match the constructor's value.
void TWriter::WriteProperty(const TPublishedProperty& p, const AnsiString& prefix) {
  switch (p.Kind) {
    case TPropKind::Integer:
    case TPropKind::Int64: {
      int64_t v = p.GetOrd();
      if (p.HasDefault && v == p.OrdDefault) return;
      WriteStr(prefix + p.Name);
      WriteInteger(v);
      return;
    }
    case TPropKind::Boolean: {
      int64_t v = p.GetOrd();
      if (p.HasDefault && v == p.OrdDefault) return;
      WriteStr(prefix + p.Name);
      WriteBoolean(v != 0);
      return;
    }
    case TPropKind::Enum: {
      int64_t v = p.GetOrd();
      if (p.HasDefault && v == p.OrdDefault) return;
      // The stream stores the name, not the number, so a value outside Names cannot be expressed
      // and stops the save.
      if (v < 0 || v >= static_cast<int64_t>(p.Names.size()))
        throw EWriteError("Property " + p.Name + ": value " + std::to_string(v) + " has no name");
      WriteStr(prefix + p.Name);
      WriteIdent(p.Names[static_cast<size_t>(v)]);
      return;
    }
    case TPropKind::Set: {
      int64_t v = p.GetOrd();
      if (p.HasDefault && v == p.OrdDefault) return;
      WriteStr(prefix + p.Name);
      WriteValue(vaSet);
      // Bit i stands for Names[i]: with three names, the value 5 writes the first and the third,
      // then the empty string that ends the set. Bits past the names or past 63 are not written.
      for (size_t i = 0; i < p.Names.size() && i < 64; ++i)
        if ((static_cast<uint64_t>(v) >> i) & 1) WriteStr(p.Names[i]);
      WriteStr("");
      return;
    }
    case TPropKind::String: {
      AnsiString v = p.GetStr();
      if (p.HasDefault && v == p.StrDefault) return;
      WriteStr(prefix + p.Name);
      WriteString(v);
      return;
    }
    case TPropKind::WideString: {
      WideString v = p.GetWide();
      if (p.HasDefault && v.empty()) return;
      WriteStr(prefix + p.Name);
      WriteWideString(v);
      return;
    }
    case TPropKind::Float: {
      long double v = p.GetFloat();
      if (p.HasDefault && v == p.FloatDefault) return;
      WriteStr(prefix + p.Name);
      WriteFloat(v);
      return;
    }
    case TPropKind::Object:
      // An object has no value of its own in the stream; its properties appear among the owner's
      // under dotted names, which WalkPath resolves on reading.
      if (p.Object) WritePropertiesPrefixed(p.Object, prefix + p.Name + ".");
      return;
    case TPropKind::Collection: {
      auto* c = static_cast<TCollection*>(p.Object);
      if (!c || (p.HasDefault && c->Count() == 0)) return;
      WriteStr(prefix + p.Name);
      WriteCollection(c);
      return;
    }
  }
}

void TWriter::WritePropertiesPrefixed(TPersistent* instance, const AnsiString& prefix) {
  TPublishedProperties props;
  instance->DefinePublished(props);
  for (const auto& p : props.List()) WriteProperty(p, prefix);
  // A DefineProperties callback may write a collection, and each item's properties set the path to
  // empty. Restoring the saved path keeps the names written after it correct.
  AnsiString saved = prop_path_;
  prop_path_ = prefix;
  instance->DefineProperties(this);
  prop_path_ = saved;
}

void TWriter::WriteProperties(TPersistent* instance) { WritePropertiesPrefixed(instance, ""); }

void TWriter::WriteCollection(TCollection* collection) {
  WriteValue(vaCollection);
  for (int32_t i = 0; i < collection->Count(); ++i) {
    WriteListBegin();
    // Names start afresh inside an item, without the path of the collection's owner, because
    // ReadCollection resolves them against the item.
    WriteProperties(collection->Items(i));
    WriteListEnd();
  }
  WriteListEnd();
}

void TWriter::WriteSignature() { WriteBytes(kSignature, 4); }

void TWriter::WriteComponent(TComponent* component) {
  WriteStr(component->ClassName());
  WriteStr(component->Name());
  WriteProperties(component);
  // Ends the properties; the second terminator below ends the children. Both are written even when
  // there is nothing before them, since ReadComponent expects the two in turn.
  WriteListEnd();
  component->GetChildren([this](TComponent* child) { WriteComponent(child); }, root_);
  WriteListEnd();
}

void TWriter::WriteRootComponent(TComponent* root) {
  // Has to be set before WriteComponent, which passes root_ to GetChildren at every level.
  root_ = root;
  WriteSignature();
  WriteComponent(root);
}

// ---- Reader ------------------------------------------------------------------------------------
TValueType TReader::ReadValue() {
  uint8_t b;
  ReadBytes(&b, 1);
  if (b > vaUTF8String) throw EReadError("Invalid value type " + std::to_string(b) + " in the component stream");
  return static_cast<TValueType>(b);
}

// Peeks by reading and stepping back one byte, so the stream must be able to seek. An unknown type
// byte throws here, which is why EndOfList, where a name length may come next, reads the raw byte
// instead.
TValueType TReader::NextValue() {
  TValueType v = ReadValue();
  stream_.Seek(-1, TSeekOrigin::soCurrent);
  return v;
}

bool TReader::EndOfList() {
  // The byte after a list may be a type byte or the length of a property name.
  uint8_t b;
  ReadBytes(&b, 1);
  stream_.Seek(-1, TSeekOrigin::soCurrent);
  return b == vaNull;
}

void TReader::CheckValue(TValueType expected) {
  TValueType v = ReadValue();
  if (v != expected) {
    // Steps back onto the type byte, so after the error the position is that of the refused value.
    stream_.Seek(-1, TSeekOrigin::soCurrent);
    throw EReadError("Invalid property value: type " + std::to_string(static_cast<int>(v)) + " where " +
                     std::to_string(static_cast<int>(expected)) + " was expected");
  }
}

AnsiString TReader::ReadStr() {
  uint8_t n;
  ReadBytes(&n, 1);
  AnsiString s(n, '\0');
  if (n) ReadBytes(s.data(), n);
  return s;
}

// Accepts each integer width, since the writer chooses it by value and not by field type. The
// signed casts restore the sign: the vaInt16 bytes C8 FF make 0xFFC8, which is -56.
int64_t TReader::ReadInt64() {
  TValueType v = ReadValue();
  switch (v) {
    case vaInt8: {
      int8_t x;
      ReadBytes(&x, 1);
      return x;
    }
    case vaInt16: {
      uint8_t b[2];
      ReadBytes(b, 2);
      return static_cast<int16_t>(b[0] | (b[1] << 8));
    }
    case vaInt32: {
      uint8_t b[4];
      ReadBytes(b, 4);
      return static_cast<int32_t>(GetLE32(b));
    }
    case vaInt64: {
      uint8_t b[8];
      ReadBytes(b, 8);
      uint64_t x = 0;
      for (int i = 7; i >= 0; --i) x = (x << 8) | b[i];
      return static_cast<int64_t>(x);
    }
    default:
      stream_.Seek(-1, TSeekOrigin::soCurrent);
      throw EReadError("Invalid property value: an integer was expected");
  }
}

int32_t TReader::ReadInteger() {
  int64_t v = ReadInt64();
  if (v < INT32_MIN || v > INT32_MAX) throw EReadError("Invalid property value: integer out of range");
  return static_cast<int32_t>(v);
}

bool TReader::ReadBoolean() {
  TValueType v = ReadValue();
  if (v == vaTrue) return true;
  if (v == vaFalse) return false;
  stream_.Seek(-1, TSeekOrigin::soCurrent);
  throw EReadError("Invalid property value: a Boolean was expected");
}

AnsiString TReader::ReadString() {
  TValueType v = ReadValue();
  switch (v) {
    case vaString:
      return ReadStr();
    case vaLString:
    case vaUTF8String: {
      uint8_t b[4];
      ReadBytes(b, 4);
      uint32_t n = GetLE32(b);
      // Compared with the bytes left before anything is allocated, so a damaged length cannot ask
      // for gigabytes.
      if (n > static_cast<uint32_t>(INT32_MAX) || n > stream_.Size() - stream_.Position())
        throw EReadError("Invalid string length in the component stream");
      AnsiString s(n, '\0');
      if (n) ReadBytes(s.data(), n);
      return v == vaUTF8String ? Utf8ToAnsi(s) : s;
    }
    case vaWString: {
      // ReadWideString reads the type byte itself, so it is put back first.
      stream_.Seek(-1, TSeekOrigin::soCurrent);
      return FromWide(ReadWideString());
    }
    default:
      stream_.Seek(-1, TSeekOrigin::soCurrent);
      throw EReadError("Invalid property value: a string was expected");
  }
}

WideString TReader::ReadWideString() {
  TValueType v = ReadValue();
  if (v == vaWString) {
    uint8_t b[4];
    ReadBytes(b, 4);
    uint32_t n = GetLE32(b);
    // Widened to 64 bits before doubling; in 32 bits a large unit count could wrap round and pass
    // the test.
    if (n > static_cast<uint32_t>(INT32_MAX / 2) || int64_t{n} * 2 > stream_.Size() - stream_.Position())
      throw EReadError("Invalid string length in the component stream");
    std::string bytes(n * 2, '\0');
    if (n) ReadBytes(bytes.data(), n * 2);
    WideString w(n, u'\0');
    for (uint32_t i = 0; i < n; ++i)
      w[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return w;
  }
  if (v == vaUTF8String) {
    uint8_t b[4];
    ReadBytes(b, 4);
    uint32_t n = GetLE32(b);
    if (n > static_cast<uint32_t>(INT32_MAX) || n > stream_.Size() - stream_.Position())
      throw EReadError("Invalid string length in the component stream");
    std::string s(n, '\0');
    if (n) ReadBytes(s.data(), n);
    return Utf8ToUtf16(s);
  }
  // Other string types go through ReadString. The two methods cannot call each other endlessly,
  // because ReadString comes back here only for vaWString, which is handled above.
  stream_.Seek(-1, TSeekOrigin::soCurrent);
  return ToWide(ReadString());
}

long double TReader::ReadFloat() {
  TValueType v = ReadValue();
  if (v == vaExtended) {
    uint8_t b[16] = {};
    ReadBytes(b, 10);
    long double x = 0;
    std::memcpy(&x, b, sizeof(long double) < 16 ? sizeof(long double) : 16);
    return x;
  }
  if (v == vaSingle) {
    float f;
    ReadBytes(&f, 4);
    return f;
  }
  if (v == vaDate) {
    double d;
    ReadBytes(&d, 8);
    return d;
  }
  // Integers are accepted too, so a stream that holds 5 for a floating-point property loads as
  // 5.0; any other type fails in ReadInt64.
  stream_.Seek(-1, TSeekOrigin::soCurrent);
  return static_cast<long double>(ReadInt64());
}

float TReader::ReadSingle() {
  // A stored single is taken bit for bit; other numeric types go through ReadFloat and are rounded
  // to float.
  if (NextValue() == vaSingle) {
    ReadValue();
    float f;
    ReadBytes(&f, 4);
    return f;
  }
  return static_cast<float>(ReadFloat());
}

double TReader::ReadDate() {
  if (NextValue() == vaDate) {
    ReadValue();
    double d;
    ReadBytes(&d, 8);
    return d;
  }
  return static_cast<double>(ReadFloat());
}

AnsiString TReader::ReadIdent() {
  TValueType v = ReadValue();
  switch (v) {
    case vaIdent:
      return ReadStr();
    case vaFalse:
      return "False";
    case vaTrue:
      return "True";
    case vaNil:
      return "nil";
    case vaNull:
      return "Null";
    default:
      stream_.Seek(-1, TSeekOrigin::soCurrent);
      throw EReadError("Invalid property value: an identifier was expected");
  }
}

// Leaves the stream on the first data byte, so DefineBinaryProperty can use the bytes in place
// while ReadBinary copies them.
int64_t TReader::ReadBinarySize() {
  CheckValue(vaBinary);
  uint8_t b[4];
  ReadBytes(b, 4);
  uint32_t n = GetLE32(b);
  if (n > static_cast<uint32_t>(INT32_MAX) || n > stream_.Size() - stream_.Position())
    throw EReadError("Invalid binary size in the component stream");
  return n;
}

std::string TReader::ReadBinary() {
  const auto n = static_cast<size_t>(ReadBinarySize());
  std::string s(n, '\0');
  if (n) ReadBytes(s.data(), n);
  return s;
}

// Moves past one value of whatever type without storing it. Lists and collections recurse, so the
// depth guard also bounds a stream made of nothing but nested lists.
void TReader::SkipValue() {
  DepthGuard guard(depth_);
  TValueType v = NextValue();
  switch (v) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
      ReadValue();
      return;
    case vaList:
      ReadValue();
      while (!EndOfList()) SkipValue();
      ReadListEnd();
      return;
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64:
      ReadInt64();
      return;
    case vaExtended:
    case vaSingle:
    case vaDate:
      ReadFloat();
      return;
    case vaCurrency: {
      ReadValue();
      uint8_t b[8];
      ReadBytes(b, 8);
      return;
    }
    case vaString:
    case vaLString:
      ReadString();
      return;
    case vaWString:
    case vaUTF8String:
      ReadWideString();
      return;
    case vaIdent:
      ReadIdent();
      return;
    case vaBinary:
      ReadBinary();
      return;
    case vaSet:
      ReadValue();
      // Set elements carry no type byte, so they are read as short strings up to and including the
      // empty one.
      while (!ReadStr().empty()) {
      }
      return;
    case vaCollection:
      ReadValue();
      while (!EndOfList()) {
        if (NextValue() != vaList) SkipValue();  // an item's order value
        ReadListBegin();
        while (!EndOfList()) {
          // Inside an item each entry is a bare name followed by a typed value, so the name is
          // read as a short string before the value is skipped.
          ReadStr();
          SkipValue();
        }
        ReadListEnd();
      }
      ReadListEnd();
      return;
  }
}

// The instance offers each property it defines in turn, and only the one whose name ReadProperty
// has just read gets its callback run.
void TReader::DefineProperty(const AnsiString& name, TReaderProc read, TWriterProc, bool) {
  if (!prop_handled_ && read && SameText(name, prop_name_)) {
    read(*this);
    // Set after the callback, because a callback that reads nested properties overwrites both this
    // flag and prop_name_. With the flag true, later definitions cannot match the changed name.
    prop_handled_ = true;
  }
}

void TReader::DefineBinaryProperty(const AnsiString& name, TStreamProc read, TStreamProc, bool) {
  if (prop_handled_ || !read || !SameText(name, prop_name_)) return;
  // From a memory stream the bytes are read where they lie: a property that holds a stream
  // of its own holding more such properties (a table cell's document with a nested table)
  // would otherwise be copied once more at every level.
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream_)) {
    const int64_t n = ReadBinarySize();
    const int64_t at = stream_.Position();
    // The view points into the outer stream's memory and lasts only for the callback, which must
    // copy whatever it wants to keep.
    TMemoryViewStream data(memory->Memory() + at, n);
    // Moved past the data before the callback runs, so the next property is found even if the
    // callback leaves bytes unread.
    stream_.SetPosition(at + n);
    read(data);
    prop_handled_ = true;
    return;
  }
  std::string bytes = ReadBinary();
  TMemoryStream data;
  if (!bytes.empty()) data.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing left the position at the end; the callback expects to start at the first byte.
  data.SetPosition(0);
  read(data);
  prop_handled_ = true;
}

void TReader::ReadPropValue(const TPublishedProperty& p) {
  switch (p.Kind) {
    case TPropKind::Integer: {
      // The value must fit the field: a wider value in the stream is refused, not cut.
      int32_t v = ReadInteger();
      p.SetOrd(v);
      // Reading the value back shows whether the field could hold it: if the setter narrows to 8
      // bits, 300 comes back as 44 and is refused. The field has already been changed by then.
      if (p.GetOrd() != v) throw EReadError("Invalid property value: " + std::to_string(v) + " is out of range for " + p.Name);
      return;
    }
    case TPropKind::Int64:
      p.SetOrd(ReadInt64());
      return;
    case TPropKind::Boolean:
      p.SetOrd(ReadBoolean() ? 1 : 0);
      return;
    case TPropKind::Enum: {
      AnsiString ident = ReadIdent();
      for (size_t i = 0; i < p.Names.size(); ++i)
        if (SameText(p.Names[i], ident)) {
          // The ordinal is the position in Names, so reordering names leaves saved streams
          // readable, while renaming one makes the streams that use it fail.
          p.SetOrd(static_cast<int64_t>(i));
          return;
        }
      throw EReadError("Invalid property value " + ident + " of " + p.Name);
    }
    case TPropKind::Set: {
      CheckValue(vaSet);
      uint64_t bits = 0;
      for (AnsiString e = ReadStr(); !e.empty(); e = ReadStr()) {
        size_t i = 0;
        while (i < p.Names.size() && !SameText(p.Names[i], e)) ++i;
        if (i == p.Names.size() || i >= 64) throw EReadError("Invalid property value " + e + " of " + p.Name);
        // Elements may come in any order, and a repeated one just sets the same bit again.
        bits |= uint64_t{1} << i;
      }
      p.SetOrd(static_cast<int64_t>(bits));
      return;
    }
    case TPropKind::String:
      p.SetStr(ReadString());
      return;
    case TPropKind::WideString:
      p.SetWide(ReadWideString());
      return;
    case TPropKind::Float:
      p.SetFloat(ReadFloat());
      return;
    case TPropKind::Object:
      // An object is reached only through dotted names, so its bare name followed by a value is an
      // error.
      throw EReadError("Invalid property value: " + p.Name + " is an object");
    case TPropKind::Collection:
      ReadCollection(static_cast<TCollection*>(p.Object));
      return;
  }
}

// Published properties are tried first and DefineProperties only when none matches, so a published
// name hides a defined one. The full path is kept for the error message because WalkPath shortens
// name.
void TReader::ReadProperty(TPersistent* instance) {
  AnsiString full = ReadStr();
  AnsiString name = full;
  TPersistent* target = WalkPath(instance, name);
  TPublishedProperties props;
  target->DefinePublished(props);
  if (const TPublishedProperty* p = props.Find(name)) {
    ReadPropValue(*p);
    return;
  }
  prop_name_ = name;
  prop_handled_ = false;
  target->DefineProperties(this);
  if (!prop_handled_) throw EReadError("Property " + full + " does not exist");
}

void TReader::ReadProperties(TPersistent* instance) {
  while (!EndOfList()) ReadProperty(instance);
  ReadListEnd();
}

void TReader::ReadCollection(TCollection* collection) {
  DepthGuard guard(depth_);
  CheckValue(vaCollection);
  collection->BeginUpdate();
  try {
    // The stream replaces the collection's items and does not add to them. If reading fails later,
    // the old items are gone and those read so far remain.
    collection->Clear();
    while (!EndOfList()) {
      if (NextValue() != vaList) ReadInteger();  // an item's order value
      ReadListBegin();
      TCollectionItem* item = collection->Add();
      ReadProperties(item);
    }
    ReadListEnd();
  } catch (...) {
    // EndUpdate must match BeginUpdate on the failing path too, or the collection would stay in
    // its updating state.
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
}

void TReader::ReadSignature() {
  char sig[4];
  ReadBytes(sig, 4);
  if (std::memcmp(sig, kSignature, 4) != 0) throw EReadError("Invalid stream format");
}

// With a component given, the stream is loaded into it and its class must match; with null, a new
// one is created from the registry. Until loading succeeds, created owns the new component, so an
// exception deletes it.
TComponent* TReader::ReadComponent(TComponent* component) {
  DepthGuard guard(depth_);
  AnsiString class_name = ReadStr();
  AnsiString name = ReadStr();
  std::unique_ptr<TComponent> created;
  if (component) {
    if (!SameText(component->ClassName(), class_name))
      throw EReadError("Stream holds a " + class_name + " where a " + component->ClassName() + " was expected");
  } else {
    // Looked up separately so that an unregistered class and a registered class that is no
    // component give different messages.
    if (!FindClassFactory(class_name)) throw EClassNotFound("Class " + class_name + " not found");
    created = CreateRegistered<TComponent>(class_name);
    if (!created) throw EClassNotFound("Class " + class_name + " is not a component");
    component = created.get();
  }
  component->BeginLoading();
  try {
    if (!name.empty() && !SameText(component->Name(), name)) component->SetName(name);
    ReadProperties(component);
    while (!EndOfList()) {
      // The result needs no keeping: the nested call has already inserted the child into the root.
      // Children of children also go to root_, not to the component they were nested in.
      TComponent* child = ReadComponent(nullptr);
      (void)child;
    }
    ReadListEnd();
  } catch (...) {
    component->EndLoading();
    throw;
  }
  component->EndLoading();
  if (created) {
    // A child belongs to the root being read; the root itself to its caller.
    if (root_ && root_ != component) root_->InsertComponent(component);
    // Given up only after InsertComponent returns; if that throws, created still deletes the
    // component.
    created.release();
  }
  return component;
}

// A given root stays the caller's, while a newly created one passes to the caller on return. The
// signature is expected at the stream's current position.
TComponent* TReader::ReadRootComponent(TComponent* root) {
  ReadSignature();
  if (root) {
    root_ = root;
    return ReadComponent(root);
  }
  // The root's class is read ahead so that children can be given to it.
  int64_t start = stream_.Position();
  AnsiString class_name = ReadStr();
  // ReadComponent reads the class name again, so the stream goes back to it.
  stream_.SetPosition(start);
  if (!FindClassFactory(class_name)) throw EClassNotFound("Class " + class_name + " not found");
  std::unique_ptr<TComponent> created = CreateRegistered<TComponent>(class_name);
  if (!created) throw EClassNotFound("Class " + class_name + " is not a component");
  // Must be set before the children are read, since each of them is inserted into root_. If
  // reading fails, created deletes the root.
  root_ = created.get();
  ReadComponent(created.get());
  return created.release();
}

// ---- Registry ------------------------------------------------------------------------------------
void RegisterClassFactory(const AnsiString& name, TPersistentFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  // Registering a name again, in whatever ASCII case, replaces the earlier factory.
  r.classes[Upper(name)] = {name, std::move(factory)};
}

void UnRegisterClass(const AnsiString& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.classes.erase(Upper(name));
}

const TPersistentFactory* FindClassFactory(const AnsiString& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.classes.find(Upper(name));
  // Points into the registry itself: map entries do not move when others are added, but the
  // pointer dies once UnRegisterClass removes this name.
  return it == r.classes.end() ? nullptr : &it->second.second;
}

void WriteComponentToStream(TStream& stream, TComponent* component) {
  TWriter writer(stream);
  writer.WriteRootComponent(component);
}

// Passing null makes ReadRootComponent create the component, which the caller then owns.
TComponent* ReadComponentFromStream(TStream& stream, TComponent* component) {
  TReader reader(stream);
  return reader.ReadRootComponent(component);
}

}  // namespace pelvar
