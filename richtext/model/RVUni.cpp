/*
 * Works on the text of document items, kept as byte strings that hold either narrow text of some
 * code page or UTF-16LE, as the rvioUnicode bit of the options tells. Conversions run through
 * cached iconv converters, with UTF-16 as the middle form and question marks as the last resort.
 * On top of them stand measuring, caret and selection geometry, display text, HTML output and line
 * breaking. Caret positions, range coordinates and selection drawing share one layout step, which
 * rejects a layout whose width disagrees with the width the caller expects. The per-page byte
 * tables are filled on first use and kept, one kind per thread and the other behind a mutex.
 */
#include "richtext/model/RVUni.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <array>
#include <map>
#include <mutex>

#include <QChar>

#include "platform/codepage.h"
#include "platform/iconv_cache.h"
#include "platform/iconv_chars.h"
#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/RVCodePages.h"

namespace pelvar {

bool RVU_PlatformNT = true;

namespace {

// IconvName(0) and the 1250 test in RVU_CodePageDecoder name the same page as this constant, so
// the three have to change together.
constexpr uint32_t kSystemAnsiCodePage = 1250;
constexpr uint32_t kSystemOemCodePage = 852;

bool IsUnicode(uint8_t options) { return (options & rvioUnicode) != 0; }

// The iconv name of a Windows code page (0, 1, 2: the system's ANSI, OEM, Macintosh).
std::string IconvName(uint32_t code_page) {
  // The values 0, 1 and 2 are placeholders, not real page numbers. RVU_CharsetToCodePage returns
  // them too, so each page number has to pass through here before it reaches iconv.
  switch (code_page) {
    case 0: return "CP1250";
    case 1: return "CP852";
    case 2: return "MACINTOSH";
    default: return RVWindowsCodePageIconvName(code_page);
  }
}

// The thread's cached converter between two encodings (opened once, see iconv_cache.h).
class TIconv {
 public:
  // The descriptor belongs to the cache, hence no destructor and no iconv_close here. As it is
  // reused, it may still hold the state of an earlier conversion; the code that converts with it
  // resets it first.
  TIconv(const std::string& to, const std::string& from) : cd_(CachedIconv(to, from)) {}
  // The value (iconv_t)-1 is how iconv_open reports a pair of encodings it cannot convert between.
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Narrow text -> UTF-16; a byte (or an incomplete sequence) the code page lacks becomes
// "?". False when the code page is unknown.
bool NarrowToWide(uint32_t code_page, const std::string& s, WideString& out) {
  // UTF-16LE is named with its byte order so that iconv writes no byte order mark and the bytes
  // come out low first on every machine.
  TIconv cd("UTF-16LE", IconvName(code_page));
  if (!cd.Ok()) return false;
  // iconv takes a pointer to non-const characters, so it is given a copy of the input.
  std::string in(s);
  // Four output bytes per input byte, that is two UTF-16 units, plus 16 spare for what the final
  // flush writes. Three input bytes get a buffer of 28.
  std::string buf(in.size() * 4 + 16, '\0');
  char* inp = in.data();
  size_t inleft = in.size();
  char* outp = buf.data();
  size_t outleft = buf.size();
  // The cached converter starts afresh. Code pages with combining marks (1255, 1258) hold
  // back the last character until they know nothing combines with it: the flush at the end
  // writes it.
  iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
  while (inleft > 0) {
    // iconv stops at the first byte it cannot read, with inp and outp already moved past the good
    // part. Any result but -1 means the whole input was consumed.
    if (iconv(cd.Get(), &inp, &inleft, &outp, &outleft) != static_cast<size_t>(-1)) break;
    // EILSEQ is a bad byte and EINVAL a sequence cut off by the end of the text; both are replaced
    // below. Any other error, such as a full buffer (E2BIG), fails the whole conversion, since
    // skipping a byte would not cure it.
    if (errno != EILSEQ && errno != EINVAL) return false;
    if (outleft < 2) return false;
    *outp++ = '?';
    *outp++ = '\0';
    // The replacement was written by hand, so the counters must follow it by hand as well. Just
    // one input byte is skipped: a bad byte in the middle of good text costs one "?", and reading
    // resumes at the very next byte.
    outleft -= 2;
    ++inp;
    --inleft;
  }
  if (iconv(cd.Get(), nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1)) return false;
  size_t bytes = buf.size() - outleft;
  out.clear();
  // The units are put together from bytes, low byte first, so the result does not depend on the
  // byte order of the machine.
  for (size_t i = 0; i + 1 < bytes; i += 2)
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(buf[i]) | (static_cast<uint8_t>(buf[i + 1]) << 8)));
  return true;
}

// UTF-16 -> narrow text; a character the code page lacks becomes "?" (a combining mark
// that cannot be written is dropped, as the non-spacing characters are discarded). False
// when the code page is unknown.
bool WideToNarrow(uint32_t code_page, const WideString& w, std::string& out) {
  // The text is converted one character at a time, so that a failure can be pinned to its
  // character and the rest is still written.
  TIconv cd(IconvName(code_page), "UTF-16LE");
  if (!cd.Ok()) return false;
  out.clear();
  char buf[16];
  for (size_t i = 0; i < w.size(); ++i) {
    char16_t unit[2] = {w[i], 0};
    size_t units = 1;
    // A surrogate pair must reach iconv as one character, since neither half converts alone. A
    // half without its partner goes in as a single unit and takes the failure branch below.
    if (w[i] >= 0xD800 && w[i] <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      unit[1] = w[i + 1];
      units = 2;
    }
    char in[4];
    for (size_t k = 0; k < units; ++k) {
      // Low byte first, to match the UTF-16LE the converter was opened for: U+20AC goes in as AC
      // 20.
      in[2 * k] = static_cast<char>(unit[k] & 0xFF);
      in[2 * k + 1] = static_cast<char>(unit[k] >> 8);
    }
    char* inp = in;
    size_t inleft = units * 2;
    char* outp = buf;
    size_t outleft = sizeof buf;
    // Each character starts from the initial shift state. Together with the flush after it, this
    // makes the bytes of every character complete in themselves, at the price of repeated shift
    // sequences in stateful code pages.
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd.Get(), &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft != 0) {
      if (!RVU_IsNonSpacingMark(RVU_CodePointAt(w.data(), w.size(), i))) out.push_back('?');
    } else {
      // Flush any shift state of a stateful code page.
      iconv(cd.Get(), nullptr, nullptr, &outp, &outleft);
      out.append(buf, sizeof buf - outleft);
    }
    // Steps over the second half of a pair; the loop's own increment covers the first.
    i += units - 1;
  }
  return true;
}

// The size is halved rounding down, so an odd last byte is ignored. The public functions that take
// raw Unicode from outside call RV_CheckUnicodeLength before they come here.
WideString ItemToWide(const std::string& s) {
  WideString w(s.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<char16_t>(static_cast<uint8_t>(s[2 * i]) | (static_cast<uint8_t>(s[2 * i + 1]) << 8));
  return w;
}

}  // namespace

// ---- Item strings -----------------------------------------------------------------------------
int32_t RVU_Length(const std::string& s, uint8_t options) {
  // Unicode text is counted in UTF-16 units, not characters: a surrogate pair, four bytes, has
  // length 2.
  return static_cast<int32_t>(IsUnicode(options) ? s.size() / 2 : s.size());
}

namespace {
// The byte range of count characters from the from-th (1-based), clipped to the string.
void ByteRange(const std::string& s, int32_t from, int32_t count, uint8_t options, size_t& start, size_t& len) {
  size_t unit = IsUnicode(options) ? 2 : 1;
  // The part of the range that lies before the first character is cut off the count. With from =
  // -1 and count = 5 the range covers positions -1 to 3, so count becomes 3 and from becomes 1.
  if (from < 1) {
    count += from - 1;
    from = 1;
  }
  if (count < 0) count = 0;
  start = (static_cast<size_t>(from) - 1) * unit;
  // start is clipped before len, so the subtraction for len cannot wrap below zero. Both results
  // are in bytes and stay inside the string, which keeps substr and erase from throwing.
  if (start > s.size()) start = s.size();
  len = static_cast<size_t>(count) * unit;
  if (len > s.size() - start) len = s.size() - start;
}
}  // namespace

std::string RVU_Copy(const std::string& s, int32_t from, int32_t count, uint8_t options) {
  size_t start, len;
  ByteRange(s, from, count, options, start, len);
  return s.substr(start, len);
}

void RVU_Delete(std::string& s, int32_t from, int32_t count, uint8_t options) {
  if (from < 1) return;  // as the framework's Delete: nothing before the first character
  size_t start, len;
  ByteRange(s, from, count, options, start, len);
  s.erase(start, len);
}

// Position 1 inserts before the first character; smaller values count as 1, and positions past the
// end append. The bytes of sub go in unchanged, so sub must be in the same form, narrow or
// UTF-16LE, as s.
void RVU_Insert(const std::string& sub, std::string& s, int32_t at, uint8_t options) {
  size_t unit = IsUnicode(options) ? 2 : 1;
  if (at < 1) at = 1;
  size_t pos = (static_cast<size_t>(at) - 1) * unit;
  if (pos > s.size()) pos = s.size();
  s.insert(pos, sub);
}

// Just U+0020 counts; tabs and no-break spaces do not. An index outside the text gives false, so
// callers may probe beyond either end.
bool RVU_IsSpace(const std::string& s, int32_t index, uint8_t options) {
  if (index < 1) return false;
  if (IsUnicode(options)) {
    size_t i = (static_cast<size_t>(index) - 1) * 2;
    return i + 1 < s.size() && s[i] == ' ' && s[i + 1] == 0;
  }
  return static_cast<size_t>(index) <= s.size() && s[static_cast<size_t>(index) - 1] == ' ';
}

// The Unicode branch goes through RVU_GetTextExtentW and so leaves out the advance of zero-width
// characters; narrow text is measured by the canvas as it is.
int32_t RVU_TextWidth(const std::string& s, TCanvas& canvas, uint8_t options) {
  if (IsUnicode(options)) {
    WideString w = RVU_RawUnicodeToWideString(s);
    TSize size;
    RVU_GetTextExtentW(canvas, w.data(), static_cast<int32_t>(w.size()), size);
    return size.cx;
  }
  return canvas.TextExtent(s).cx;
}

// The search is bounded by count alone and does not stop at a zero unit. The result points into
// the caller's buffer, or is null when ch is not found.
const char16_t* RVU_StrScanW(const char16_t* p, char16_t ch, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (p[i] == ch) return p + i;
  return nullptr;
}

WideString RVU_RawUnicodeToWideString(const std::string& s) {
  RV_CheckUnicodeLength(s.size());
  return ItemToWide(s);
}

// The inverse of ItemToWide: each unit becomes two bytes, low byte first, so U+0160 is stored as
// 60 01.
std::string RVU_WideStringToRawUnicode(const WideString& w) {
  std::string s(w.size() * 2, '\0');
  for (size_t i = 0; i < w.size(); ++i) {
    s[2 * i] = static_cast<char>(w[i] & 0xFF);
    s[2 * i + 1] = static_cast<char>(w[i] >> 8);
  }
  return s;
}

// Swaps in place, so a second call restores the text: 0x4100 becomes 0x0041 and back again.
void RVU_SwapWordBytes(char16_t* p, int32_t count) {
  for (int32_t i = 0; i < count; ++i) p[i] = static_cast<char16_t>((p[i] >> 8) | (p[i] << 8));
}

// Both arguments are changed: the pointer moves past the mark and the count drops by one. A mark
// that reads as 0xFFFE shows that the units are byte-swapped, and the rest of the caller's buffer
// is then swapped in place, so the buffer must be writable. Text without a mark is left alone, and
// one mark at most is removed.
void RVU_ProcessByteOrderMark(char16_t*& p, int32_t& count) {
  if (count <= 0) return;
  if (p[0] == 0xFEFF) {
    ++p;
    --count;
  } else if (p[0] == 0xFFFE) {
    ++p;
    --count;
    RVU_SwapWordBytes(p, count);
  }
}

// ---- Code pages -------------------------------------------------------------------------------
uint32_t RVU_CharsetToCodePage(TFontCharset charset) {
  // The results 1 and 2 (charsets 255 and 77) and the default 0 are the placeholders that
  // IconvName resolves. Charset 0 is page 1252, not the system's page; charset 1 has no case of
  // its own and falls to the system's page.
  switch (charset) {
    case 0: return 1252;
    case 77: return 2;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 1;
    default: return 0;
  }
}

uint16_t RVU_CharsetToLanguage(TFontCharset charset) {
  // Two different answers stand for no particular language: 0 for charsets 1, 178 and 186, and
  // 1024 for charsets without a case.
  switch (charset) {
    case 0: return 1033;
    case 128: return 1041;
    case 129: return 1042;
    case 130: return 2066;
    case 134: return 2052;
    case 136: return 1028;
    case 161: return 1032;
    case 162: return 1055;
    case 163: return 1066;
    case 177: return 1037;
    case 204: return 1049;
    case 222: return 1054;
    case 1: case 178: case 186: return 0;
    default: return 1024;
  }
}

uint32_t RVU_LangToLCID(uint16_t language) { return static_cast<uint32_t>(language) | (1u << 10); }

// The code page's characters as the conversion of RVU_AnsiToUnicode reads them: a code page
// the library does not know is converted as the system's ANSI code page, one byte a character.
std::vector<TIconvChar> RVU_CodePageChars(uint32_t code_page, const std::string& s) {
  return IconvChars(IconvName(code_page), s);
}

bool RVU_IsMultiByteCodePage(uint32_t code_page) { return !IconvOneBytePerChar(IconvName(code_page)); }

WideString RVU_CanvasCharsetText(TCanvas& canvas, const std::string& s) {
  // The decoder set on the canvas is asked only while the font has the default charset, which says
  // nothing about the code page. A font with a definite charset decides for itself.
  if (canvas.DefaultCharsetDecoder() && canvas.Font().Charset() == DEFAULT_CHARSET)
    return canvas.DefaultCharsetDecoder()(s);
  return CharsetTextToWide(s, canvas.Font().Charset());
}

// In these encodings the meaning of a byte depends on the shift sequences before it, so a piece of
// text cannot be read without what precedes it. The rfind call with position 0 tests for a prefix.
bool RVU_IsStatefulCodePage(uint32_t code_page) {
  const std::string name = IconvName(code_page);
  return name.rfind("ISO-2022", 0) == 0 || name == "UTF-7";
}

// Builds the function that turns a piece of narrow item text into UTF-16; lead is the item's text
// before that piece. The lambdas hold their own copies of the page and the lead, so the decoder
// may outlive the arguments.
TCanvas::TNarrowDecoder RVU_CodePageDecoder(uint32_t code_page, std::string lead) {
  if (!RVU_IsStatefulCodePage(code_page)) lead.clear();  // every character reads alike after any other
  // A null decoder stands for the system's ANSI page, under either of its numbers. It is chosen
  // after lead has been cleared for stateless pages, so a leftover lead does not matter here.
  if ((code_page == 0 || code_page == 1250) && lead.empty()) return nullptr;
  if (lead.empty())
    return [code_page](std::string_view text) {
      return RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(code_page, std::string(text)));
    };
  return [code_page, lead = std::move(lead)](std::string_view text) {
    // Read from the item's start; the units of the characters that begin before the text are
    // left out (a shift that opens the text's run belongs to its first character).
    const std::string whole = lead + std::string(text);
    // The lead and the text are converted in one go, so the shift state at the end of the lead
    // carries over into the text.
    const WideString w = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(code_page, whole));
    size_t byte = 0, units = 0;
    for (const TIconvChar& c : RVU_CodePageChars(code_page, whole)) {
      // Counts the units of the characters that start inside the lead. If the lead has 5 bytes and
      // the characters take 5, 2 and 2 bytes, the loop stops after the first, and its units alone
      // are cut. A character that straddles the boundary counts as part of the lead.
      if (byte >= lead.size()) break;
      byte += c.Bytes;
      units += c.Units;
    }
    // The cap is needed because substr throws when its start lies beyond the end, which could
    // happen if the character list counted more units than the conversion produced.
    return w.substr(std::min(units, w.size()));
  };
}

namespace {
// The bytes of a code page of one byte a character that read as a non-spacing or enclosing
// mark, found once per code page and thread.
const std::vector<bool>& MarkBytes(uint32_t code_page) {
  // One table per thread needs no lock, and entries of a std::map keep their address, so the
  // returned reference stays valid when further pages are added.
  thread_local std::map<uint32_t, std::vector<bool>> known;
  auto it = known.find(code_page);
  if (it != known.end()) return it->second;
  std::vector<bool> marks(256, false);
  // The lower half is not examined and stays unmarked. Each upper byte is converted alone, which
  // has a meaning only where one byte is one character; RVU_CodePageClusters makes sure of that
  // before calling.
  for (int b = 0x80; b < 256; ++b) {
    const WideString w = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(code_page, std::string(1, static_cast<char>(b))));
    if (w.size() == 1 && RVU_IsNonSpacingMark(w[0])) marks[static_cast<size_t>(b)] = true;
  }
  return known.emplace(code_page, std::move(marks)).first->second;
}
}  // namespace

// Joins each mark to the character it sits on, so that callers do not split the two. Merging adds
// up the Bytes and Units, so the totals over the text are the same as in the list of
// RVU_CodePageChars.
std::vector<TIconvChar> RVU_CodePageClusters(uint32_t code_page, const std::string& s) {
  std::vector<TIconvChar> chars = RVU_CodePageChars(code_page, s);
  // Whether each character is a mark (read from the units it converts to: a mark outside the
  // basic plane is a surrogate pair).
  std::vector<bool> mark(chars.size(), false);
  bool any = false;
  if (!RVU_IsMultiByteCodePage(code_page)) {
    const std::vector<bool>& bytes = MarkBytes(code_page);
    // With one byte per character, character k is byte k of the text, so the table can be read by
    // the byte directly.
    for (size_t k = 0; k < chars.size() && k < s.size(); ++k) {
      mark[k] = bytes[static_cast<uint8_t>(s[k])];
      any = any || mark[k];
    }
  } else {
    const WideString w = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(code_page, s));
    size_t units = 0;
    for (const TIconvChar& c : chars) units += c.Units;
    if (units != w.size()) return chars;  // not read as its characters say: left as they are
    size_t at = 0;
    for (size_t k = 0; k < chars.size(); ++k) {
      if (chars[k].Units > 0) {
        size_t n = 1;
        const char32_t cp = RVU_CodePointAt(w.data(), w.size(), at, &n);
        // The length test makes sure that a surrogate pair lies wholly within this character's
        // units; otherwise a pair made of two characters' units could pass for a mark.
        mark[k] = n <= chars[k].Units && RVU_IsNonSpacingMark(cp);
      } else {
        mark[k] = k > 0;  // bytes that give nothing of their own stay with the character before
      }
      any = any || mark[k];
      // at is the position in w of the next character's first unit. It stays right only because
      // the unit totals were compared above.
      at += chars[k].Units;
    }
  }
  if (!any) return chars;
  // A mark joins the cluster before it; a mark that starts the text starts one.
  std::vector<TIconvChar> out;
  out.reserve(chars.size());
  for (size_t k = 0; k < chars.size(); ++k) {
    if (mark[k] && !out.empty()) {
      // A letter of 1 byte and 1 unit followed by two such marks ends as a single cluster of 3
      // bytes and 3 units.
      out.back().Bytes += chars[k].Bytes;
      out.back().Units += chars[k].Units;
    } else {
      out.push_back(chars[k]);
    }
  }
  return out;
}

namespace {
// The characters the bytes of code_page stand for alone, read once per page (word delimiters
// are tested a character at a time, from the spelling thread too); entries stay where they are.
const std::array<char16_t, 256>& ByteChars(uint32_t code_page) {
  static std::mutex mu;
  static std::map<uint32_t, std::array<char16_t, 256>> pages;
  // The lock covers both the lookup and the filling. The reference may be used after it is
  // released, because map entries do not move and an array is not changed once it is stored.
  std::lock_guard g(mu);
  auto it = pages.find(code_page);
  if (it == pages.end()) {
    std::array<char16_t, 256> chars{};
    for (int k = 0; k < 256; ++k) {
      WideString w;
      const std::string one(1, static_cast<char>(k));
      // An entry stays 0 when the byte is no character by itself. A lead byte or an undefined byte
      // converts to "?", which is accepted only for the byte "?" itself. For a page iconv does not
      // know, the whole table is 0.
      if (NarrowToWide(code_page, one, w) && w.size() == 1 && (w[0] != u'?' || k == '?')) chars[k] = w[0];
    }
    it = pages.emplace(code_page, chars).first;
  }
  return it->second;
}
}  // namespace

char16_t RVU_CodePageByteChar(uint32_t code_page, uint8_t b) { return ByteChars(code_page)[b]; }

// The delimiters are written in the system's ANSI page, while the text may be in another, so
// characters are compared rather than bytes. The section sign is byte A7 in page 1250 and F5 in
// page 852: byte F5 of a text in 852 reads as U+00A7 and matches the delimiter A7. When ch is 0
// there is no character to compare, and the raw byte decides.
bool RVU_IsDelimiterChar(const std::string& delimiters, char16_t ch, uint8_t byte) {
  const std::array<char16_t, 256>& ansi = ByteChars(kSystemAnsiCodePage);
  for (const char d : delimiters) {
    const uint8_t db = static_cast<uint8_t>(d);
    if (ch == 0 ? db == byte : ansi[db] == ch) return true;
  }
  return false;
}

bool RVU_IsDelimiterByte(const std::string& delimiters, uint32_t code_page, uint8_t b) {
  return RVU_IsDelimiterChar(delimiters, RVU_CodePageByteChar(code_page, b), b);
}

bool RVU_IsLeadByte(uint32_t code_page, uint8_t b) { return IconvLeadByte(IconvName(code_page), b); }

// Gives the bytes from i to the end of the character that contains it, which is less than the full
// length when i is inside the character. With characters of 1 and 2 bytes, i = 1 gives 2 and i = 2
// gives 1. Characters are found by reading from the start, so s must begin at a character
// boundary, and a call costs time in proportion to its length. An index past the end gives 1, so a
// caller's loop still advances.
size_t RVU_CharByteLength(uint32_t code_page, const std::string& s, size_t i) {
  if (i >= s.size() || !RVU_IsMultiByteCodePage(code_page)) return 1;
  size_t at = 0;
  for (const TIconvChar& c : RVU_CodePageChars(code_page, s)) {
    if (i < at + c.Bytes) return at + c.Bytes - i;
    at += c.Bytes;
  }
  return 1;
}

// Text that is not empty never converts to nothing: first the given page is tried, then the
// system's ANSI page, and at last each byte becomes "?". An empty result counts as a failure too,
// as when the input holds nothing but shift sequences.
std::string RVU_AnsiToUnicode(uint32_t code_page, const std::string& s) {
  if (s.empty()) return std::string();
  WideString w;
  if (!NarrowToWide(code_page, s, w) || w.empty()) {
    if (code_page == 0 || !NarrowToWide(0, s, w) || w.empty()) w.assign(s.size(), u'?');
  }
  return RVU_WideStringToRawUnicode(w);
}

std::string RVU_UnicodeToAnsi(uint32_t code_page, const std::string& s) {
  RV_CheckUnicodeLength(s.size());
  if (s.empty()) return std::string();
  WideString w = ItemToWide(s);
  std::string out;
  // The output can be empty although the conversion worked, when the text consists of marks the
  // page lacks, since those are dropped. The system's page is then tried, and after it one "?" per
  // UTF-16 unit.
  if (!WideToNarrow(code_page, w, out) || out.empty()) {
    if (!WideToNarrow(0, w, out) || out.empty()) out.assign(w.size(), '?');
  }
  return out;
}

// Goes by way of UTF-16, so unknown pages and bad bytes are replaced just as in RVU_AnsiToUnicode.
std::string RVU_AnsiToUTF8(uint32_t code_page, const std::string& s) {
  if (s.empty()) return std::string();
  return Utf16ToUtf8(ItemToWide(RVU_AnsiToUnicode(code_page, s)));
}

bool RVU_CanConvertToCodePage(uint32_t, const std::string&) { return false; }

// The keyboard of this system is the system's own locale: Czech, code page 1250.
uint32_t RVU_GetKeyboardCodePage() { return kSystemAnsiCodePage; }
uint16_t RVU_GetKeyboardLanguage() { return 0x0405; }

std::string RVU_KeyboardAnsiToUnicode(const std::string& s) {
  return RVU_AnsiToUnicode(RVU_GetKeyboardCodePage(), s);
}

// ---- Measuring ------------------------------------------------------------------------------------
bool RVU_IsZeroWidth(char16_t ch) { return ch == 0x200B || ch == 0x200D || ch == 0x2060; }

namespace {
// The advance the current font gives to the character alone. Fonts may give visible width to
// characters that should have none, and the measuring functions subtract it.
int32_t SingleWidth(TCanvas& canvas, char16_t ch) { return canvas.TextExtentW(WideString(1, ch)).cx; }
}  // namespace

int32_t RVU_ZeroWidthSpaceWidth(TCanvas& canvas) { return SingleWidth(canvas, 0x200B); }
int32_t RVU_ZeroWidthJoinerWidth(TCanvas& canvas) { return SingleWidth(canvas, 0x200D); }
int32_t RVU_WordJoinerWidth(TCanvas& canvas) { return SingleWidth(canvas, 0x2060); }

// The width without the advances of zero-width characters: if the canvas reports 40 and the text
// holds two U+200B of 3 pixels each, the result is 34. RVU_IsZeroWidth decides which characters
// these are for measuring, caret positions, drawing and display text alike, so a change there
// shifts them all together.
void RVU_GetTextExtentW(TCanvas& canvas, const char16_t* p, int32_t count, TSize& size) {
  if (count <= 0) {
    size = canvas.TextExtentW(WideString());
    return;
  }
  WideString text(p, static_cast<size_t>(count));
  size = canvas.TextExtentW(text);
  std::map<char16_t, int32_t> widths;  // each zero-width character measured once
  for (char16_t ch : text) {
    if (!RVU_IsZeroWidth(ch)) continue;
    auto it = widths.find(ch);
    if (it == widths.end()) it = widths.emplace(ch, SingleWidth(canvas, ch)).first;
    size.cx -= it->second;
  }
}

// Finds how many characters fit into max_extent and, if extents is given, the running width after
// each. count is in characters, so in Unicode mode twice as many bytes are read from p. For an
// empty text fit is 0 and the extents are cleared.
void RVU_GetTextExtentExPointPW(TCanvas& canvas, const char* p, int32_t count, int32_t max_extent, int32_t& fit,
                                std::vector<int32_t>* extents, uint8_t options, TSize& size) {
  size = TSize{};
  if (count <= 0) {
    fit = 0;
    if (extents) extents->clear();
    return;
  }
  if (!IsUnicode(options)) {
    size = canvas.GetTextExtentExPoint(AnsiString(p, static_cast<size_t>(count)), max_extent, &fit, extents);
    return;
  }
  WideString text(static_cast<size_t>(count), u'\0');
  std::memcpy(text.data(), p, static_cast<size_t>(count) * 2);
  for (char16_t& c : text) {  // item strings are little-endian whatever the machine
    const auto* b = reinterpret_cast<const uint8_t*>(&c);
    c = static_cast<char16_t>(b[0] | (b[1] << 8));
  }
  std::vector<int32_t> local;
  // The running widths are needed for the correction below even when the caller did not ask for
  // them.
  std::vector<int32_t>& ext = extents ? *extents : local;
  size = canvas.GetTextExtentExPointW(text, max_extent, &fit, &ext);
  int32_t removed = 0;
  bool corrected = false;
  int32_t prev_raw = 0;
  // Turns the canvas's running widths into widths without the zero-width characters. Raw values
  // 10, 14, 24 with a zero-width character in the middle give removed = 4 and the results 10, 10,
  // 20. prev_raw must hold the raw value, as the stored one has already been reduced.
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(ext.size()); ++i) {
    int32_t raw = ext[static_cast<size_t>(i)];
    if (RVU_IsZeroWidth(text[static_cast<size_t>(i)])) {
      removed += raw - prev_raw;
      corrected = true;
    }
    prev_raw = raw;
    ext[static_cast<size_t>(i)] = raw - removed;
  }
  // The canvas chose fit by the raw widths, so after the reduction more characters may fit. In the
  // example above with max_extent 22, the canvas counts 2, but the third now ends at 20 and fit
  // becomes 3.
  if (corrected) {
    size.cx -= removed;
    while (fit < count && ext[static_cast<size_t>(fit)] < max_extent) ++fit;
  }
}

void RVU_GetTextExtentExPoint(TCanvas& canvas, const std::string& s, int32_t max_extent, int32_t& fit,
                              std::vector<int32_t>* extents, uint8_t options) {
  TSize size;
  RVU_GetTextExtentExPointPW(canvas, s.data(), RVU_Length(s, options), max_extent, fit, extents, options, size);
}

// ---- Complex scripts ---------------------------------------------------------------------------------
namespace {

// One laid-out text. The three arrays are indexed by the logical character: order gives its visual
// slot counted from the left, classes its direction class, and advances its width.
struct TPlacement {
  WideString text;
  std::vector<int32_t> order;
  std::vector<uint8_t> classes;
  std::vector<int32_t> advances;
};

// Lays out the text and tells whether the result can be relied on. Its callers return false in
// turn when it fails, before anything is drawn or any position is given out.
bool Place(TCanvas& canvas, const std::string& s, uint8_t options, int32_t expected_width, TPlacement& pl) {
  pl.text = IsUnicode(options) ? RVU_RawUnicodeToWideString(s) : RVU_CanvasCharsetText(canvas, s);
  TSize sz = canvas.GetCharacterPlacementW(pl.text, &pl.order, &pl.classes, &pl.advances);
  size_t n = pl.text.size();
  // The callers index the arrays by character without further tests, so each must have exactly one
  // entry per character.
  if (pl.order.size() != n || pl.classes.size() != n || pl.advances.size() != n) return false;
  // Expected widths come from measurements that ignore the zero-width characters; the
  // layout is judged by the same measure, or a text holding one would never be trusted
  // with a font that gives them an advance.
  int32_t width = sz.cx;
  if (IsUnicode(options))
    for (size_t i = 0; i < n; ++i)
      if (RVU_IsZeroWidth(pl.text[i])) width -= pl.advances[i];
  int32_t diff = width - expected_width;
  // One pixel of difference either way is allowed for rounding: with 100 expected, 99 to 101 pass
  // and 102 does not. A height below 1 means that the canvas laid out nothing.
  return diff >= -1 && diff <= 1 && sz.cy >= 1;
}

constexpr uint8_t kGcpClassRightToLeft = 2;

}  // namespace

// Fills positions with n + 1 boundaries, relative to the left edge of the text; entry k is where
// the caret stands after k characters. Left-to-right advances of 5 and 7 give 0, 5, 12. The same
// advances in right-to-left characters, with slots 1 and 0, give 12, 7, 0.
bool RVU_GetTextCaretPos(TCanvas& canvas, const std::string& s, std::vector<int32_t>& positions, uint8_t options,
                         int32_t expected_width) {
  TPlacement pl;
  if (!Place(canvas, s, options, expected_width, pl)) return false;
  int32_t n = static_cast<int32_t>(pl.text.size());
  positions.assign(static_cast<size_t>(n) + 1, -1);
  std::vector<int32_t> visual(static_cast<size_t>(n), -1);  // visual slot -> logical character
  for (int32_t i = 0; i < n; ++i) {
    int32_t slot = pl.order[static_cast<size_t>(i)];
    // Slots outside the text are ignored, so a character may end up without a visual place; the
    // last loop gives it a position.
    if (slot >= 0 && slot < n) visual[static_cast<size_t>(slot)] = i;
  }
  int32_t x = 0;
  bool unicode = IsUnicode(options);
  for (int32_t slot = 0; slot < n; ++slot) {
    int32_t ch = visual[static_cast<size_t>(slot)];
    if (ch < 0) continue;
    int32_t adv = pl.advances[static_cast<size_t>(ch)];
    if (unicode && RVU_IsZeroWidth(pl.text[static_cast<size_t>(ch)])) adv = 0;
    // After a right-to-left character the caret stands at its left edge, and before it at its
    // right edge. The boundary before the first character belongs to no earlier character, so it
    // is set here separately.
    if (pl.classes[static_cast<size_t>(ch)] == kGcpClassRightToLeft) {
      positions[static_cast<size_t>(ch) + 1] = x;
      if (ch == 0) positions[0] = x + adv;
    } else {
      // The boundary after a left-to-right character is its right edge, where the next
      // character starts (not one pixel beyond it).
      positions[static_cast<size_t>(ch) + 1] = x + adv;
      if (ch == 0) positions[0] = x;
    }
    x += adv;
  }
  // A character without a slot takes the boundary before it, as if it had no width. Going upwards
  // guarantees that the entry before is already filled.
  for (int32_t i = 0; i <= n; ++i)
    if (positions[static_cast<size_t>(i)] == -1) positions[static_cast<size_t>(i)] = i == 0 ? 0 : positions[static_cast<size_t>(i) - 1];
  return true;
}

// from counts from 1, and the range is the span between the boundaries before its first and after
// its last character. In right-to-left text the first of these is on the right, hence the swap:
// for boundaries 12, 7, 0, the second character alone gives 7 and 0, returned as left 0 and right
// 7. On failure left and right are not touched.
bool RVU_GetTextRangeCoords(TCanvas& canvas, const std::string& s, int32_t from, int32_t count, uint8_t options,
                            int32_t expected_width, int32_t& left, int32_t& right) {
  std::vector<int32_t> pos;
  if (!RVU_GetTextCaretPos(canvas, s, pos, options, expected_width)) return false;
  int32_t n = static_cast<int32_t>(pos.size()) - 1;
  int32_t a = from - 1, b = from - 1 + count;
  if (a < 0 || b > n || count < 0) return false;
  left = pos[static_cast<size_t>(a)];
  right = pos[static_cast<size_t>(b)];
  if (left > right) std::swap(left, right);
  return true;
}

// Draws characters first_char to last_char, counted from 1 and both included, with the shapes and
// places they have in the whole text. A false result means that nothing was drawn and the caller
// has to draw in another way; an empty range returns true without drawing.
bool RVU_DrawSelectedTextEx(int32_t x, int32_t y, int32_t expected_width, int32_t height, const std::string& s,
                            TCanvas& canvas, int32_t first_char, int32_t last_char, uint8_t options,
                            bool use_complex) {
  if (!use_complex) return false;
  TPlacement pl;
  if (!Place(canvas, s, options, expected_width, pl)) return false;
  int32_t n = static_cast<int32_t>(pl.text.size());
  if (first_char < 1) first_char = 1;
  if (last_char > n) last_char = n;
  std::vector<bool> todo(static_cast<size_t>(n), false);
  int32_t left_to_draw = 0;
  for (int32_t i = first_char - 1; i <= last_char - 1; ++i) {
    todo[static_cast<size_t>(i)] = true;
    ++left_to_draw;
  }
  std::vector<int32_t> visual(static_cast<size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    int32_t slot = pl.order[static_cast<size_t>(i)];
    if (slot >= 0 && slot < n) visual[static_cast<size_t>(slot)] = i;
  }
  bool unicode = IsUnicode(options);
  auto adv = [&](int32_t ch) {
    if (unicode && RVU_IsZeroWidth(pl.text[static_cast<size_t>(ch)])) return 0;
    return pl.advances[static_cast<size_t>(ch)];
  };
  while (left_to_draw > 0) {
    bool drew = false;
    int32_t px = 0;
    for (int32_t slot = 0; slot < n; ++slot) {
      int32_t ch = visual[static_cast<size_t>(slot)];
      if (ch < 0) continue;
      if (todo[static_cast<size_t>(ch)]) {
        // The run of selected characters adjacent both logically and visually.
        int32_t first = ch, last = ch;
        // A run grows while the neighbouring character is selected and its slot is the
        // neighbouring one in the same direction. In right-to-left text the slots fall as the
        // characters rise, so there each character is drawn as a run of its own.
        auto selected = [&](int32_t c) { return c >= 0 && c < n && todo[static_cast<size_t>(c)]; };
        while (selected(last + 1) && pl.order[static_cast<size_t>(last) + 1] == pl.order[static_cast<size_t>(last)] + 1) ++last;
        while (selected(first - 1) && pl.order[static_cast<size_t>(first) - 1] + 1 == pl.order[static_cast<size_t>(first)]) --first;
        int32_t width = 0;
        for (int32_t c = first; c <= last; ++c) width += adv(c);
        // The run starts at the leftmost visual slot among its characters.
        int32_t run_x = px;
        // Slots rise along a run, so the character met first is normally the run's first and
        // nothing is subtracted.
        for (int32_t c = first; c < ch; ++c) run_x -= adv(c);
        TRect r = Rect(x + run_x, y, x + run_x + width, y + height);
        // The whole text is output from its usual origin, with the rectangle clipping it to the
        // run. Drawing the run's characters alone could lose the joining and shaping that depend
        // on their neighbours.
        if (unicode)
          canvas.ExtTextOutW(x, y, ETO_OPAQUE | ETO_CLIPPED, &r, pl.text);
        else
          canvas.ExtTextOut(x, y, ETO_OPAQUE | ETO_CLIPPED, &r, s);
        for (int32_t c = first; c <= last; ++c) {
          todo[static_cast<size_t>(c)] = false;
          --left_to_draw;
        }
        drew = true;
      }
      px += adv(ch);
    }
    // Selected characters without a visual slot are never met by the loop over the slots; without
    // this exit the outer loop would not end.
    if (!drew) break;
  }
  return true;
}

// ---- Display text ----------------------------------------------------------------------------------
namespace {
char16_t UpperWide(char16_t c) {
  // The locale is created once and used explicitly, so the result does not depend on the program's
  // current locale. If it cannot be created, only a to z are raised.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Half of a surrogate pair is not a character, so characters outside the basic plane keep their
  // case. Units map one to one, and the text keeps its length.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  if (utf8) return static_cast<char16_t>(towupper_l(static_cast<wint_t>(c), utf8));
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}
}  // namespace

std::string RVU_PrepareDisplayText(const std::string& s, bool all_caps, uint8_t options, bool ends_wrapped_line,
                                   bool show_special_characters, bool remove_zero_width, uint32_t shown_special) {
  // Soft hyphens and zero-width characters are handled in Unicode text only; narrow text gets at
  // most the capitals.
  if (!IsUnicode(options)) return all_caps ? AnsiUpperCase(s) : s;
  WideString w = RVU_RawUnicodeToWideString(s);
  if (all_caps)
    for (char16_t& c : w) c = UpperWide(c);
  bool visible_sign = show_special_characters && (shown_special & rvscSoftHyphen) != 0;
  // A soft hyphen has three outcomes: shown as U+00AC when special characters are visible, kept
  // when it is the last character of a wrapped line, where the hyphen is really used, and
  // otherwise turned into U+200B. Each replacement is one unit for one, so character positions
  // still match the item's text.
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] != 0x00AD) continue;
    if (visible_sign)
      w[i] = 0x00AC;
    else if (!(ends_wrapped_line && i + 1 == w.size()))
      w[i] = 0x200B;
  }
  // Has to follow the soft hyphen step, since hidden soft hyphens have become U+200B by now and
  // are removed here too. This is the one step that shortens the text, after which positions no
  // longer match the item's.
  if (remove_zero_width) {
    WideString kept;
    for (char16_t c : w)
      if (!RVU_IsZeroWidth(c)) kept.push_back(c);
    w = kept;
  }
  return RVU_WideStringToRawUnicode(w);
}

// ---- HTML --------------------------------------------------------------------------------------------
std::string RVU_CharToHTML(char16_t ch, bool& prev_space, bool as_is, bool is_last) {
  // Keeps the low byte only, which is the whole character for the values below 128 that
  // RVU_UnicodeToHTML passes.
  char c = static_cast<char>(ch);
  if (as_is) return std::string(1, c);
  switch (ch) {
    case u'&': prev_space = false; return "&amp;";
    case u'<': prev_space = false; return "&lt;";
    case u'>': prev_space = false; return "&gt;";
    case u' ':
      // HTML collapses runs of spaces, so plain and no-break spaces alternate: three spaces after
      // a letter become a space, "&nbsp;" and a space. Resetting prev_space after "&nbsp;" is what
      // lets the next one be plain. The last space of the text is always written as "&nbsp;",
      // since a trailing one could vanish.
      if (is_last || prev_space) {
        prev_space = false;
        return "&nbsp;";
      }
      prev_space = true;
      return " ";
    default:
      prev_space = false;
      return std::string(1, c);
  }
}

std::string RVU_UnicodeToHTML(const std::string& s, bool as_is) {
  WideString w = RVU_RawUnicodeToWideString(s);
  std::string out;
  // Starts as true so that a space at the very beginning becomes "&nbsp;"; a browser would drop a
  // plain one there.
  bool prev_space = true;
  for (size_t i = 0; i < w.size(); ++i) {
    char16_t ch = w[i];
    if (ch < 128)
      out += RVU_CharToHTML(ch, prev_space, as_is, i + 1 == w.size());
    else if (ch == 0xA0) {
      out += "&nbsp;";
      prev_space = false;
    } else {
      // A surrogate pair is one character and gets one reference.
      uint32_t code = ch;
      if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
        // For the pair D83D DE00 this gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as
        // "&#128512;".
        code = 0x10000 + ((static_cast<uint32_t>(ch) - 0xD800) << 10) + (w[i + 1] - 0xDC00);
        ++i;
      }
      out += "&#" + std::to_string(code) + ";";
      prev_space = false;
    }
  }
  return out;
}

std::string RVU_UnicodeToHTMLUTF8(const std::string& s, bool as_is) {
  WideString w = RVU_RawUnicodeToWideString(s);
  // Text taken as it is gets no entities at all, not even for the markup characters.
  if (as_is) return Utf16ToUtf8(w);
  std::string out;
  // Ordinary characters are collected and converted together, which also keeps the halves of a
  // surrogate pair in one conversion. The run has to be flushed before each entity to keep the
  // order, and once more at the end.
  WideString run;
  auto flush = [&] {
    out += Utf16ToUtf8(run);
    run.clear();
  };
  bool prev_plain_space = false;
  for (size_t i = 0; i < w.size(); ++i) {
    char16_t ch = w[i];
    const char* entity = nullptr;
    bool plain_space = false;
    if (ch == u'&') entity = "&amp;";
    else if (ch == u'<') entity = "&lt;";
    else if (ch == u'>') entity = "&gt;";
    else if (ch == 0xA0) entity = "&nbsp;";
    else if (ch == u' ') {
      // A space is protected at either end of the text and after a plain space. An entity sets
      // prev_plain_space back to false, so here too plain and no-break spaces alternate.
      if (i == 0 || i + 1 == w.size() || prev_plain_space) entity = "&nbsp;";
      else plain_space = true;
    }
    if (entity) {
      flush();
      out += entity;
    } else {
      run.push_back(ch);
    }
    prev_plain_space = plain_space;
  }
  flush();
  return out;
}

// ---- Line breaking -------------------------------------------------------------------------------------
namespace {

// before \ after, in the order of TRVLineBreakClass: 0 break, 1 only with spaces, 2 never.
constexpr uint8_t kPairTable[20][20] = {
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1},  // OP
    {0, 2, 1, 1, 2, 2, 2, 2, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 2, 1},  // CL
    {2, 2, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1},  // QU
    {1, 2, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1},  // GL
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 1},  // NS
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 1},  // EX
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 2, 1},  // SY
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 2, 1},  // IS
    {1, 2, 1, 1, 1, 2, 2, 2, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 2, 1},  // PR
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 1},  // PO
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 2, 1},  // NU
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 2, 1},  // AL
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 2, 1},  // ID
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 2, 1},  // IN
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 1},  // HY
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 1},  // BA
    {1, 2, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1},  // BB
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 2, 1},  // B2
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1},  // ZW
    {0, 2, 1, 1, 1, 2, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 2, 1},  // CM
};

bool IsDecimalDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return true;
  // The zero of each script's digits; the ten digits follow one another, so 0x0966 covers 0x0966
  // to 0x096F.
  static constexpr char16_t kZeros[] = {0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
                                        0x0C66, 0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0,
                                        0x1810, 0xFF10};
  for (char16_t z : kZeros)
    if (c >= z && c <= z + 9) return true;
  return false;
}

// Besides the small letters this takes in the sound marks and the iteration and length marks. They
// get class NS, which the pair table keeps with an ideograph before them unless a space stands
// between.
bool IsSmallKana(char16_t c) {
  switch (c) {
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: case 0x3063: case 0x3083:
    case 0x3085: case 0x3087: case 0x308E: case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7:
    case 0x30A9: case 0x30C3: case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE: case 0x30F5:
    case 0x30F6: case 0x30FC: case 0x309B: case 0x309C: case 0x309D: case 0x309E: case 0x30FD:
    case 0x30FE: case 0x3005:
      return true;
    default:
      return (c >= 0xFF67 && c <= 0xFF70);
  }
}

}  // namespace

// Spacing combining marks (category Mc) give false: they take up width of their own.
bool RVU_IsNonSpacingMark(char32_t c) {
  // The character's general category (Mn, Me) as the Unicode data gives it.
  const QChar::Category k = QChar::category(c);
  return k == QChar::Mark_NonSpacing || k == QChar::Mark_Enclosing;
}

// i must be below len. A surrogate without its partner is returned as it is, with one unit, so a
// caller that steps by units always moves on.
char32_t RVU_CodePointAt(const char16_t* w, size_t len, size_t i, size_t* units) {
  const char16_t c = w[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
    if (units) *units = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00);
  }
  if (units) *units = 1;
  return c;
}

// The length of the mark at i in units, 1 or 2, and 0 for another character or the end of the
// text. A caller can add the result to i until it gets 0 and so pass over several marks in a row.
size_t RVU_MarkUnitsAt(const char16_t* w, size_t len, size_t i) {
  if (i >= len) return 0;
  size_t units = 1;
  return RVU_IsNonSpacingMark(RVU_CodePointAt(w, len, i, &units)) ? units : 0;
}

namespace {
// A character outside the basic plane: its marks, digits and ideographs (the supplementary
// ideographic planes, kana and Tangut and the like, pictographs) as in the basic plane.
TRVLineBreakClass AstralLineBreakClass(char32_t c) {
  // Marks and digits are tested before the ranges below, so one that lies inside an ideographic
  // range keeps its own class.
  if (RVU_IsNonSpacingMark(c)) return rvlbCM;
  if (QChar::category(c) == QChar::Number_DecimalDigit) return rvlbNU;
  if ((c >= 0x16FE0 && c <= 0x18CFF) || (c >= 0x1B000 && c <= 0x1B2FF) || (c >= 0x1F000 && c <= 0x1FAFF) ||
      (c >= 0x20000 && c <= 0x2FFFD) || (c >= 0x30000 && c <= 0x3FFFD))
    return rvlbID;
  return rvlbAL;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

TRVLineBreakClass RVU_GetLineBreakClass(char32_t ch) {
  if (ch > 0xFFFF) return AstralLineBreakClass(ch);
  const auto c = static_cast<char16_t>(ch);
  // Characters named here win over the ranges after the switch: the fullwidth parenthesis 0xFF08
  // lies between 0xFF00 and 0xFF60 but is OP, not ID. The space has no class of its own and would
  // come out as AL; RVU_FindLineBreak deals with spaces separately.
  switch (c) {
    case u'(': case u'[': case u'{': case 0x201A: case 0x201E: case 0x3008:
    case 0x300A: case 0x300C: case 0x300E: case 0x3010: case 0xFF08: case 0xFF3B: case 0xFF5B:
      return rvlbOP;
    case u')': case u']': case u'}': case 0x3001: case 0x3002: case 0x3009: case 0x300B: case 0x300D:
    case 0x300F: case 0x3011: case 0xFF09: case 0xFF0C: case 0xFF0E: case 0xFF3D: case 0xFF5D:
      return rvlbCL;
    case u'"': case u'\'': case 0x00AB: case 0x00BB: case 0x2018: case 0x2019: case 0x201B: case 0x201C:
    case 0x201D: case 0x201F: case 0x2039: case 0x203A:
      return rvlbQU;
    case 0x00A0: case 0x2007: case 0x2011: case 0x202F: case 0x2060: case 0xFEFF:
      return rvlbGL;
    case u'!': case u'?': case 0xFF01: case 0xFF1F:
      return rvlbEX;
    case u'/':
      return rvlbSY;
    case u',': case u'.': case u':': case u';': case 0x0589:
      return rvlbIS;
    case u'$': case u'+': case u'\\': case 0x00A3: case 0x00A4: case 0x00A5: case 0x00B1: case 0x20AC:
      return rvlbPR;
    case u'%': case 0x00A2: case 0x00B0:
      return rvlbPO;
    case 0x2024: case 0x2025: case 0x2026:
      return rvlbIN;
    case u'-':
      return rvlbHY;
    case u'\t': case u'|': case 0x00AD: case 0x2010: case 0x2012: case 0x2013:
      return rvlbBA;
    case 0x00B4:
      return rvlbBB;
    case 0x2014:
      return rvlbB2;
    case 0x200B:
      return rvlbZW;
    default:
      break;
  }
  if (c >= 0x2030 && c <= 0x2037) return rvlbPO;
  // Small kana and digits must be tested before the ideographic ranges, which contain them:
  // 0xFF11, a fullwidth digit, would otherwise be ID.
  if (IsSmallKana(c)) return rvlbNS;
  if (IsDecimalDigit(c)) return rvlbNU;
  // Control characters act like marks. Tab already has its class from the switch, and 10, 12 and
  // 13 are left out, so they end as AL.
  if (c <= 8 || c == 11 || (c >= 14 && c <= 31) || (c >= 127 && c <= 159)) return rvlbCM;
  // U+200C and U+200D are format characters, not marks by category, so they are named separately.
  if (RVU_IsNonSpacingMark(c) || c == 0x200C || c == 0x200D) return rvlbCM;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3040 && c <= 0x30FF) ||
      (c >= 0x3130 && c <= 0x318F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
      (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6))
    return rvlbID;
  return rvlbAL;
}

// Returns the index of the last unit that stays on the line when the character at index does not
// fit, or -1 when there is no place to break. For "ab cd" and index 4, "c" and "d" may not be
// parted without a space, but "b" and "c" have one between them, so the result is 2: the line
// keeps "ab " and the next starts at "c".
int32_t RVU_FindLineBreak(const char16_t* p, int32_t index, bool last_char_only) {
  if (!p || index < 0) return -1;
  // A space that overflows does not need room itself, so in this mode the search starts from the
  // character before it.
  if (p[index] == u' ' && last_char_only) {
    // Nothing precedes a space at the start of the line.
    if (index <= 1) return -1;
    --index;
  }
  // The character that does not fit, whole: a pair cut by index starts a unit before it.
  int32_t at = index;
  if (at > 0 && IsLowSurrogate(p[at]) && IsHighSurrogate(p[at - 1])) --at;
  auto code_point = [&](int32_t i) {
    return IsHighSurrogate(p[i]) && IsLowSurrogate(p[i + 1])
               ? 0x10000 + ((static_cast<char32_t>(p[i]) - 0xD800) << 10) + (static_cast<char32_t>(p[i + 1]) - 0xDC00)
               : static_cast<char32_t>(p[i]);
  };
  // c is the class of the character after the possible break and a that of the one before it. The
  // search goes backwards, so the first allowed place is the one nearest the end of the line.
  uint8_t c = RVU_GetLineBreakClass(code_point(at));
  for (int32_t i = at - 1; i >= 0; --i) {
    if (p[i] == u' ') continue;
    // i is the last unit of the character before; a pair starts a unit before it.
    const int32_t start = i > 0 && IsLowSurrogate(p[i]) && IsHighSurrogate(p[i - 1]) ? i - 1 : i;
    uint8_t a = RVU_GetLineBreakClass(code_point(start));
    uint8_t t = kPairTable[a][c];
    // The value 1 allows a break only across spaces. i is the last unit before the gap, so if no
    // space follows it the pair is treated as unbreakable.
    if (t == 1 && p[i + 1] != u' ') t = 2;
    // The spaces after the break stay on the upper line, so the next line does not begin with
    // them. Moving forward stops short of the character at which the search began.
    if (t < 2) {
      while (i + 1 < at && p[i + 1] == u' ') ++i;
      return i;
    }
    c = a;
    // Moves to the first unit of a surrogate pair, so the loop's decrement lands on the character
    // before it and not in the middle of the pair.
    i = start;
  }
  return -1;
}

}  // namespace pelvar
