/*
 * Converts the parts of a native-format document between memory and stream: header fields, tags,
 * style references, text, pictures and components. The readers take a cursor into a
 * zero-terminated line and move it past one field and the single space after it, so fields have to
 * be read in the order in which they were written. Pictures and components travel either as hex
 * digits or as binary data; the binary writers put a four-byte length in front. Styles are
 * referred to by number or by quoted name, and the readers accept both.
 */
#include "richtext/model/RVFMisc.h"

#include <cstring>

#include "platform/checked.h"
#include "platform/filer.h"
#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"

namespace pelvar {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Inner quotes are doubled so that RVFReadQuotedString can tell them from the closing one: a"b
// becomes "a""b".
AnsiString Quoted(const AnsiString& s) {
  AnsiString r = "\"";
  for (char c : s) {
    r += c;
    if (c == '"') r += '"';
  }
  return r + "\"";
}

bool AtEnd(const char* p) { return *p == 0; }

// The length is not known until the data is written, so four bytes are reserved first and filled
// in afterwards. This needs a stream that can seek back, and the write callback has to leave the
// position at the end of its data.
void WriteBlock(TStream& stream, const std::function<void(TStream&)>& write) {
  int64_t p = stream.Position();
  int32_t placeholder = 0;
  stream.WriteBuffer(&placeholder, 4);
  write(stream);
  int64_t e = stream.Position();
  int64_t n = e - p - 4;
  if (n > INT32_MAX) throw EWriteError("Binary block too large for the native format");
  int32_t len = static_cast<int32_t>(n);
  // Shifts fix the order at lowest byte first whatever the machine: a length of 300 is stored as
  // 2C 01 00 00.
  uint8_t b[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len >> 16),
                  static_cast<uint8_t>(len >> 24)};
  stream.SetPosition(p);
  stream.WriteBuffer(b, 4);
  // Back to the end of the block; otherwise the next write would overwrite the data just stored.
  stream.SetPosition(e);
}
}  // namespace

// ---- Writing ----------------------------------------------------------------------------------
void RVFWrite(TStream& stream, const AnsiString& s) {
  if (!s.empty()) stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void RVFWriteLine(TStream& stream, const AnsiString& s) { RVFWrite(stream, s + "\r\n"); }

void RVFWriteTextLine(TStream& stream, const AnsiString& s, bool unicode, bool hex_unicode) {
  // The hex form applies only to Unicode text; hex_unicode has no effect when unicode is false.
  if (unicode && hex_unicode)
    RVFWriteLine(stream, RVFStringToHex(s));
  else if (unicode)
    RVFWrite(stream, s + AnsiString("\x29\x20", 2));
  else
    RVFWriteLine(stream, s);
}

AnsiString RVFStringToHex(const AnsiString& s) {
  AnsiString r;
  r.reserve(s.size() * 2);
  for (unsigned char c : s) {
    r += kHex[c >> 4];
    r += kHex[c & 15];
  }
  return r;
}

AnsiString RVFStreamToHex(TMemoryStream& stream) {
  return RVFStringToHex(AnsiString(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size())));
}

// Each unit gives four digits, highest first, so U+0041 becomes 0041. This is the order
// RVFHexToWideString expects, and it does not depend on how the units lie in memory.
AnsiString RVFWideStringToHex(const WideString& ws) {
  AnsiString r;
  r.reserve(ws.size() * 4);
  for (char16_t c : ws)
    for (int shift = 12; shift >= 0; shift -= 4) r += kHex[(c >> shift) & 15];
  return r;
}

AnsiString RVFSavePicture(TGraphic& graphic) {
  TMemoryStream m;
  graphic.SaveToStream(m);
  return RVFStreamToHex(m);
}

void RVFSavePictureBinary(TStream& stream, TGraphic& graphic) {
  WriteBlock(stream, [&](TStream& s) { graphic.SaveToStream(s); });
}

AnsiString RVFSaveControl(TComponent* component) {
  TMemoryStream m;
  WriteComponentToStream(m, component);
  return RVFStreamToHex(m);
}

void RVFSaveControlBinary(TStream& stream, TComponent* component) {
  WriteBlock(stream, [&](TStream& s) { WriteComponentToStream(s, component); });
}

AnsiString RVFSaveTag(bool tags_are_pchars, const TRVTag& tag) {
  if (!tags_are_pchars) return IntToStr(tag.Int);
  // A missing tag is a bare 0, while a tag whose text is 0 is written with quotes; RVFReadTag
  // relies on the quotes to tell them apart. An empty string is saved as no tag.
  if (tag.IsNil() || tag.Str->empty()) return "0";
  // The header line is one line: a line break of the tag travels encoded.
  return Quoted(RVFEncodeLineBreaks(*tag.Str));
}

AnsiString RVFTextStyleToStr(TRVStyle* rvstyle, bool use_style_names, int32_t style_no) {
  // A negative number has no entry in the collection, so it is written as a number even when names
  // are in use.
  if (use_style_names && style_no >= 0 && rvstyle) return Quoted(rvstyle->TextStyles()->Items(style_no)->StyleName);
  return IntToStr(style_no);
}

AnsiString RVFParaStyleToStr(TRVStyle* rvstyle, bool use_style_names, int32_t para_no) {
  if (use_style_names && para_no >= 0 && rvstyle) return Quoted(rvstyle->ParaStyles()->Items(para_no)->StyleName);
  return IntToStr(para_no);
}

AnsiString RVFSaveParaNo(int32_t para_no, TCustomRVData* rvdata, bool force_continuation) {
  // The -1 also makes RVFParaStyleToStr write a number instead of a style name.
  if (force_continuation) para_no = -1;
  if (!rvdata) return IntToStr(para_no);
  return RVFParaStyleToStr(rvdata->GetRVStyle(), rvdata->GetRVFOptions().Contains(rvfoUseStyleNames), para_no);
}

uint8_t RVFGetItemOptions(TRVItemOptions options, bool force_continuation) {
  // The set was passed by value, so the caller's options keep their page break and line break
  // flags.
  if (force_continuation) options.Include(rvioSameAsPrev).Exclude(rvioPageBreakBefore).Exclude(rvioBR);
  return options.ToBits();
}

AnsiString RVFEncodeLineBreaks(const AnsiString& s) {
  AnsiString r = s;
  for (char& c : r) {
    if (c == '\n')
      c = '\x02';
    else if (c == '\r')
      c = '\x01';
  }
  return r;
}

AnsiString RVFDecodeLineBreaks(const AnsiString& s) {
  AnsiString r = s;
  for (char& c : r) {
    if (c == '\x01')
      c = '\r';
    else if (c == '\x02')
      c = '\n';
  }
  return r;
}

void RVFWriteItemHeader(TStream& stream, int32_t style_no, int32_t line_count, const AnsiString& para,
                        uint8_t options, int32_t read_mode, const AnsiString& tag, const AnsiString& tail) {
  // Only the low four option bits reach the header: 0x35 is written as 5.
  RVFWriteLine(stream, Format("%d %d %s %d %d %s %s", {style_no, line_count, para, static_cast<int32_t>(options & 0x0F),
                                                      read_mode, tag, tail}));
}

// ---- Reading -------------------------------------------------------------------------------------
bool RVFReadInteger(const char*& p, int32_t& value) {
  if (*p != '-' && !(*p >= '0' && *p <= '9')) return false;
  bool negative = *p == '-';
  if (negative) ++p;
  // A negative number is accumulated downwards, so that the smallest 32-bit number reads too.
  int32_t v = 0;
  while (*p >= '0' && *p <= '9') {
    const int32_t digit = static_cast<int32_t>(*p - '0');
    // A number outside 32 bits raises from the checked arithmetic; it is not reported through the
    // false result.
    v = negative ? CheckedSub(CheckedMul(v, 10), digit) : CheckedAdd(CheckedMul(v, 10), digit);
    ++p;
  }
  // The digits must end at a space or at the end of the line, so "12a" is refused.
  if (*p != ' ' && *p != 0) return false;
  if (*p == ' ') ++p;
  value = v;
  return true;
}

bool RVFReadWord(const char*& p, AnsiString& s) {
  s.clear();
  while (*p != 0 && *p != ' ') s += *p++;
  if (*p == ' ') ++p;
  return !s.empty();
}

// Reads one field and undoes the doubling done by Quoted: from "a""b" 7 it takes a"b and leaves
// the cursor on the 7. If the closing quote is missing, the text runs to the end of the line.
void RVFReadQuotedString(const char*& p, AnsiString& s) {
  s.clear();
  if (*p != '"') {
    // The framework's extraction gives the text up to the end when no quote starts it.
    while (*p != 0) s += *p++;
    return;
  }
  ++p;
  while (*p != 0) {
    if (*p == '"') {
      if (p[1] == '"') {
        s += '"';
        p += 2;
        continue;
      }
      ++p;
      break;
    }
    s += *p++;
  }
  if (*p == ' ') ++p;
}

bool RVFReadTag(const char*& p, bool tags_are_pchars, bool quoted_allowed, TRVTag& tag) {
  AnsiString field;
  bool quoted = false;
  if (quoted_allowed && *p == '"') {
    RVFReadQuotedString(p, field);
    quoted = true;
  } else if (!RVFReadWord(p, field)) {
    return false;
  }
  if (tags_are_pchars) {
    // Only an unquoted 0 means no tag. The line breaks that RVFSaveTag encoded are restored here.
    tag = (!quoted && field == "0") ? TRVTag() : TRVTag::FromStr(RVFDecodeLineBreaks(field));
    return true;
  }
  const char* q = field.c_str();
  int32_t v = 0;
  // The whole field has to be a number. The cursor p has already passed the field by now, even
  // when this fails.
  if (!RVFReadInteger(q, v) || !AtEnd(q)) return false;
  tag = TRVTag::FromInt(v);
  return true;
}

namespace {
// Accepts a style number or a name. A quoted name fails the integer test on its first character,
// which leaves the cursor on the quote for the string reader. A number is passed on as read,
// without comparing it with count; an unknown name gives style 0, and among equal names the first
// wins.
template <typename GetName>
bool ReadStyleRef(const char*& p, int32_t& value, int32_t count, GetName name_of) {
  if (RVFReadInteger(p, value)) return true;
  AnsiString name;
  RVFReadQuotedString(p, name);
  value = 0;
  for (int32_t i = 0; i < count; ++i)
    if (name_of(i) == name) {
      value = i;
      break;
    }
  return true;
}
}  // namespace

bool RVFReadTextStyle(TRVStyle* rvstyle, const char*& p, int32_t& style_no) {
  // Without a style sheet the count is 0, so the lambda that uses rvstyle is not called.
  int32_t count = rvstyle ? rvstyle->TextStyles()->Count() : 0;
  return ReadStyleRef(p, style_no, count, [&](int32_t i) { return rvstyle->TextStyles()->Items(i)->StyleName; });
}

bool RVFReadParaStyle(TRVStyle* rvstyle, const char*& p, int32_t& para_no) {
  int32_t count = rvstyle ? rvstyle->ParaStyles()->Count() : 0;
  return ReadStyleRef(p, para_no, count, [&](int32_t i) { return rvstyle->ParaStyles()->Items(i)->StyleName; });
}

namespace {
// Decodes pairs into out; false at the first invalid pair.
bool DecodeHex(const AnsiString& hex, AnsiString& out) {
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: 4A gives 4 * 16 + 10 = 74.
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}
}  // namespace

AnsiString RVFHexToString(const AnsiString& hex) {
  if (hex.size() % 2 != 0) return AnsiString();
  AnsiString out;
  // The result is ignored on purpose of the return type: a bad pair ends the text and what came
  // before it is returned, so 41ZZ gives A.
  DecodeHex(hex, out);
  return out;
}

WideString RVFHexToWideString(const AnsiString& hex) {
  // Four digits make one unit, so any other length gives an empty string. An invalid digit later
  // on returns the units completed before it.
  if (hex.size() % 4 != 0) return WideString();
  WideString out;
  for (size_t i = 0; i < hex.size(); i += 4) {
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = HexValue(hex[i + k]);
      if (d < 0) return out;
      v = v * 16 + d;
    }
    out += static_cast<char16_t>(v);
  }
  return out;
}

bool RVFHexToStream(const AnsiString& hex, TMemoryStream& stream) {
  if (hex.size() % 2 != 0) return false;
  AnsiString out;
  bool ok = DecodeHex(hex, out);
  // What was decoded before an invalid pair is still written, although the result is false; an odd
  // length writes nothing.
  RVFWrite(stream, out);
  return ok;
}

bool RVFLoadPicture(const AnsiString& hex, TGraphic& graphic) {
  TMemoryStream m;
  if (!RVFHexToStream(hex, m)) return false;
  // Writing left the position at the end, so it goes back to the start for the graphic to read its
  // data.
  m.SetPosition(0);
  graphic.LoadFromStream(m);
  return true;
}

void RVFLoadPictureFromBinaryString(const AnsiString& s, TGraphic& graphic) {
  TMemoryStream m;
  RVFWrite(m, s);
  m.SetPosition(0);
  graphic.LoadFromStream(m);
}

void RVFLoadPictureBinary(TStream& stream, TGraphic& graphic) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  // The top byte is widened to unsigned before the shift, because moving it into the sign bit of
  // an int could overflow. A length with that bit set comes out negative and is refused below.
  int32_t n = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
  // The length is compared with what the stream still holds before memory is reserved for it.
  if (n < 0 || n > stream.Size() - stream.Position()) throw EReadError("Invalid picture size in the native format");
  AnsiString data(static_cast<size_t>(n), '\0');
  if (n) stream.ReadBuffer(data.data(), n);
  RVFLoadPictureFromBinaryString(data, graphic);
}

namespace {
// With a class name, a new component replaces whatever control held, and an unregistered name
// fails with control empty. Without one, an existing control is filled from the stream, or the
// stream reader creates the component if there is none.
bool LoadControl(TMemoryStream& m, bool ok, std::unique_ptr<TComponent>& control, const AnsiString& class_name) {
  try {
    if (!class_name.empty()) {
      control = CreateRegistered<TComponent>(class_name);
      if (!control) return false;
    }
    m.SetPosition(0);
    if (control) {
      ReadComponentFromStream(m, control.get());
    } else {
      control.reset(ReadComponentFromStream(m, nullptr));
    }
    return ok;
  } catch (const std::exception&) {
    // A component that failed halfway through reading is freed, so the caller gets either a fully
    // read one or none.
    control.reset();
    return false;
  }
}
}  // namespace

bool RVFLoadControl(const AnsiString& hex, std::unique_ptr<TComponent>& control, const AnsiString& class_name) {
  TMemoryStream m;
  bool ok = RVFHexToStream(hex, m);
  if (!ok) {
    // Bad hex also frees a control the caller passed in, matching what a failed read does.
    control.reset();
    return false;
  }
  return LoadControl(m, ok, control, class_name);
}

bool RVFLoadControlBinary(const AnsiString& s, std::unique_ptr<TComponent>& control, const AnsiString& class_name) {
  TMemoryStream m;
  RVFWrite(m, s);
  return LoadControl(m, true, control, class_name);
}

}  // namespace pelvar
