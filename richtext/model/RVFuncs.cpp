/*
 * Turns the document's strings, fonts, colours and coordinates into the text and numbers that
 * HTML, CSS, RTF and printing need. Most functions take values and return a new string or number;
 * the string editors change their argument in place, and one RTF writer sends its result to a
 * stream. Escaping is layered: small helpers replace characters or add backslashes, and the higher
 * ones call them in a fixed order, because a later step would otherwise escape the output of an
 * earlier one. UTF-16 text arrives as raw bytes in a std::string and is widened before being
 * examined. The only shared state is two replaceable globals, one for the screen resolution and
 * one for URL recognition.
 */
#include "richtext/model/RVFuncs.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

// Zero or less means not set: RV_GetScreenPPI then answers the platform's constant.
int32_t RVCustomScreenPPI = 0;
// May stay empty; RV_IsURL checks for that first, since calling an empty std::function throws.
std::function<bool(const AnsiString&)> RVCustomURLTest;

// ---- Strings -------------------------------------------------------------------------------
AnsiString RV_ReplaceTabsA(const AnsiString& s, int32_t spaces) {
  // A negative count is taken as 0, which removes the tabs; cast to size_t unchecked, it would ask
  // for an enormous string.
  AnsiString out;
  for (char c : s) {
    if (c == '\t')
      out.append(static_cast<size_t>(spaces > 0 ? spaces : 0), ' ');
    else
      out.push_back(c);
  }
  return out;
}

std::string RV_ReplaceTabsW(const std::string& s, int32_t spaces) {
  // Tabs are looked for in whole 16-bit units. A byte search for 9 would also hit half of another
  // character, such as U+0109.
  WideString w = RVU_RawUnicodeToWideString(s);
  WideString out;
  for (char16_t c : w) {
    if (c == u'\t')
      out.append(static_cast<size_t>(spaces > 0 ? spaces : 0), u' ');
    else
      out.push_back(c);
  }
  return RVU_WideStringToRawUnicode(out);
}

// Looks at exactly count bytes and does not stop at a zero byte, so p must have that many
// readable. A count of 0 or less gives 0.
int32_t RV_CharPos(const char* p, char ch, int32_t count) {
  if (!p) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (p[i] == ch) return i + 1;
  return 0;
}

void RV_ReplaceAllOnce(AnsiString& s, const AnsiString& sub, const AnsiString& new_text) {
  // An empty sub is found at every position without advancing pos, so the loop would not end.
  if (sub.empty()) return;
  AnsiString out;
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(sub, pos);
    if (at == AnsiString::npos) break;
    out.append(s, pos, at - pos);
    out += new_text;
    // Continues behind the match in the untouched source, so inserted text is not searched. That
    // lets new_text contain sub, as when "&" becomes "&amp;".
    pos = at + sub.size();
  }
  out.append(s, pos, AnsiString::npos);
  s = out;
}

void RV_ReplaceAll(AnsiString& s, const AnsiString& sub, const AnsiString& new_text) {
  if (sub.empty()) return;
  // A replacement that holds the searched text would be found again for ever.
  if (new_text.find(sub) != AnsiString::npos) {
    RV_ReplaceAllOnce(s, sub, new_text);
    return;
  }
  // Searching again from the start finds nothing before where a new occurrence can begin:
  // one that overlaps the text just inserted.
  size_t from = 0;
  // Each replacement can form a new match with its surroundings. With two spaces replaced by
  // "&nbsp; ", three spaces first give "&nbsp;" and two spaces, and the next pass turns those into
  // "&nbsp;&nbsp; ".
  for (;;) {
    const size_t at = s.find(sub, from);
    if (at == AnsiString::npos) break;
    s.replace(at, sub.size(), new_text);
    // Steps back by one less than the length of sub, the furthest a match touching the inserted
    // text can begin before it. Near the start this would go below zero, and size_t would wrap,
    // hence the test.
    from = at >= sub.size() - 1 ? at - (sub.size() - 1) : 0;
  }
}

// The separator goes only between two non-empty parts, so lists built by repeated calls have none
// at either end and none doubled.
void RV_AddStrEx(AnsiString& s, const AnsiString& add, const AnsiString& separator) {
  if (s.empty())
    s = add;
  else if (!add.empty())
    s += separator + add;
}

void RV_AddStrWithSpace(AnsiString& s, const AnsiString& add) { RV_AddStrEx(s, add, " "); }

// ---- HTML and CSS ---------------------------------------------------------------------------
AnsiString RV_GetHTMLColor(TColor color, bool quoted) {
  // No colour gives an empty string even when quoted is set, so a caller can tell it from a real
  // value. Default text colour is pinned to black instead of following the system's setting.
  if (color == clNone) return AnsiString();
  if (color == clWindowText) color = clBlack;
  TColor rgb = ColorToRGB(color);
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
  return quoted ? AnsiString("\"") + buf + "\"" : AnsiString(buf);
}

AnsiString RV_GetCSSColor(TColor color) {
  // clNone needs its own word here, because RV_GetHTMLColor would return nothing and leave the CSS
  // property without a value.
  return color == clNone ? AnsiString("transparent") : RV_GetHTMLColor(color, false);
}

AnsiString RV_GetHTMLPath(const AnsiString& path, uint32_t save_options, uint32_t code_page) {
  AnsiString r = path;
  for (char& c : r)
    if (c == '\\') c = '/';
  if (save_options & rvsoUTF8) r = RVU_AnsiToUTF8(code_page, r);
  return r;
}

AnsiString RV_HTMLEmptyTagEnd(uint32_t save_options) {
  // Goes just before the closing ">" of a tag without content, giving "<br />" in XHTML and "<br>"
  // otherwise.
  return (save_options & rvsoXHTML) ? AnsiString(" /") : AnsiString();
}

AnsiString RV_HTMLBoolAttr(const AnsiString& name, uint32_t save_options) {
  // XML has no attributes without a value, so XHTML repeats the name: nowrap becomes
  // nowrap="nowrap".
  return (save_options & rvsoXHTML) ? name + "=\"" + name + "\"" : name;
}

AnsiString RV_HTMLIntAttrValue(int32_t n, uint32_t save_options) {
  AnsiString v = std::to_string(n);
  return (save_options & rvsoXHTML) ? "\"" + v + "\"" : v;
}

AnsiString RV_HTMLQuoteAttrValue(const AnsiString& s, uint32_t save_options) {
  if (!(save_options & rvsoXHTML)) return s;
  // A value already in quotes is kept, so that it isn't quoted twice. The length test stops a lone
  // quote character from counting as both ends.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s;
  return "\"" + s + "\"";
}

AnsiString RV_GetHintAttribute(int32_t format, const AnsiString& hint) {
  if (hint.empty()) return AnsiString();
  AnsiString h = hint;
  // The hint ends up between double quotes in both formats, so an inner one would end it early; it
  // becomes an apostrophe.
  for (char& c : h)
    if (c == '"') c = '\'';
  // "&", "<" and ">" are text of the hint, not markup of the page (an XHTML page stays XML).
  if (format == 1) return "title=\"" + RV_HTMLEscapeAttrText(h) + "\"";
  // RTF: the tip's bytes stay as they are: the RTF writer escapes the whole field code it
  // is part of (escaped here too, its letters would come back as escape sequences).
  if (format == 2) {
    // Backslashes and braces are replaced, not escaped, so the later escaping of the whole field
    // code finds none in the hint.
    for (char& c : h)
      if (c == '\\' || c == '{' || c == '}') c = '_';
    return "\\o \"" + h + "\"";
  }
  return AnsiString();
}

AnsiString RV_MakeHTMLStr(const AnsiString& s, bool special_code) {
  // With special_code the text is taken as finished HTML and returned untouched.
  if (special_code) return s;
  AnsiString r = s;
  // The ampersand must go first. After the others, the "&" of "&lt;" would itself be escaped and
  // the page would show "&lt;" as text.
  RV_ReplaceAllOnce(r, "&", "&amp;");
  RV_ReplaceAllOnce(r, ">", "&gt;");
  RV_ReplaceAllOnce(r, "<", "&lt;");
  // HTML collapses runs of spaces, so all but the last space of a run become non-breaking. The
  // last stays ordinary and still allows a line break.
  RV_ReplaceAll(r, "  ", "&nbsp; ");
  return r;
}

int32_t RV_FontSizeToHTML(int32_t size) {
  // Each limit belongs to the smaller step: 10 gives 2, 11 gives 3, and anything above 24 gives 7.
  if (size <= 8) return 1;
  if (size <= 10) return 2;
  if (size <= 12) return 3;
  if (size <= 14) return 4;
  if (size <= 18) return 5;
  if (size <= 24) return 6;
  return 7;
}

AnsiString RV_CSSQuotedName(const AnsiString& name) {
  AnsiString r = "'";
  for (char c : name) {
    // The space after the hex digits ends the escape. For A'b the result is 'A\27 b'; without the
    // space, CSS would read \27b as a single character.
    if (c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')
      r += Format("\\%x ", {static_cast<int32_t>(static_cast<uint8_t>(c))});
    else
      r += c;
  }
  return r + "'";
}

AnsiString RV_GetMarkerFontCSS(const TFont& font, bool with_name) {
  AnsiString r;
  TFontStyles st = font.Style();
  if (st.Contains(fsBold)) RV_AddStrWithSpace(r, "font-weight: bold;");
  if (st.Contains(fsItalic)) RV_AddStrWithSpace(r, "font-style: italic;");
  // A size below 1 is no usable point size, so the height is written in pixels instead.
  if (font.Size() < 1)
    RV_AddStrWithSpace(r, Format("font-size: %dpx;", {font.Height()}));
  else
    RV_AddStrWithSpace(r, Format("font-size: %dpt;", {font.Size()}));
  if (with_name) {
    AnsiString family;
    // These two symbol fonts are not named in the CSS; a list of ordinary text fonts stands in for
    // them.
    if (AnsiSameText(font.Name(), "Symbol") || AnsiSameText(font.Name(), "Wingdings"))
      family = "'Arial Unicode MS', 'Lucida Sans Unicode', 'Arial'";
    else
      family = RV_CSSQuotedName(font.Name());
    // The family is passed as an argument and not joined into the format string, so a "%" in a
    // font name is not read as a placeholder.
    RV_AddStrWithSpace(r, Format("font-family: %s;", {family}));
  }
  // Both lines must share one declaration, since a second text-decoration would override the
  // first.
  if (st.Contains(fsUnderline) || st.Contains(fsStrikeOut)) {
    AnsiString deco;
    if (st.Contains(fsUnderline)) RV_AddStrWithSpace(deco, "underline");
    if (st.Contains(fsStrikeOut)) RV_AddStrWithSpace(deco, "line-through");
    r = Format("%s text-decoration: %s;", {r, deco});
  }
  return Format("%s color: %s;", {r, RV_GetHTMLColor(font.Color(), false)});
}

AnsiString RV_CharsetToHTMLName(TFontCharset charset) {
  // A charset without a case here gives an empty string, not a default name.
  switch (charset) {
    case 128: return "shift_jis";
    case 129: return "EUC-KR";
    case 130: return "CP1361";
    case 134: return "gb2312";
    case 136: return "big5";
    case 161: return "Windows-1253";
    case 162: return "Windows-1254";
    case 163: return "Windows-1258";
    case 177: return "Windows-1255";
    case 178: return "Windows-1256";
    case 186: return "Windows-1257";
    case 204: return "Windows-1251";
    case 222: return "Windows-874";
    case 238: return "Windows-1250";
    case 255: return "ascii";
    default: return AnsiString();
  }
}

namespace {

// The Symbol font's bytes 32..254 as HTML: a one-character entry is the character
// itself, a longer one an entity name, an empty one nothing.
const char* SymbolEntry(uint8_t b) {
  static const char* const kNames[] = {
      /*32*/ " ", "!", "forall", "#", "exist", "%", "&", "?", "(", ")", "*", "+", ",", "-", ".", "/",
      /*48*/ "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
      /*64*/ "cong", "Alpha", "Beta", "Chi", "Delta", "Epsilon", "Phi", "Gamma", "Eta", "Iota", "#977", "Kappa",
      "Lambda", "Mu", "Nu", "Omicron",
      /*80*/ "Pi", "Theta", "Rho", "Sigma", "Tau", "Upsilon", "sigmaf", "Omega", "Xi", "Psi", "Zeta", "[",
      "there4", "]", "perp", "_",
      /*96*/ "-", "alpha", "beta", "chi", "delta", "epsilon", "#981", "gamma", "eta", "iota", "phi", "kappa",
      "lambda", "mu", "nu", "omicron",
      /*112*/ "pi", "theta", "rho", "sigma", "tau", "upsilon", "#982", "omega", "xi", "psi", "zeta", "{", "|",
      "}", "~", "",
      /*128*/ "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
      /*144*/ "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
      /*160*/ "", "#978", "prime", "le", "frasl", "infin", "fnof", "clubs", "diams", "hearts", "spades", "harr",
      "larr", "uarr", "rarr", "darr",
      /*176*/ "\xB0", "plusmn", "Prime", "ge", "times", "prop", "part", "#8226", "divide", "ne", "equiv", "asymp",
      "hellip", "|", "-", "crarr",
      /*192*/ "alefsym", "image", "real", "weierp", "otimes", "oplus", "empty", "cap", "cup", "sup", "supe",
      "nsub", "sub", "sube", "isin", "notin",
      /*208*/ "ang", "nabla", "reg", "copy", "trade", "prod", "radic", "sdot", "not", "and", "or", "hArr",
      "lArr", "uArr", "rArr", "dArr",
      /*224*/ "loz", "lang", "reg", "copy", "trade", "sum", "/", "|", "\\", "/", "|", "\\", "/", "{", "\\", "|",
      /*240*/ "euro", "rang", "int", "#8992", "|", "#8993", "\\", "|", "/", "\\", "|", "/", "\\", "}", "/"};
  // A missing or extra entry would shift every character after it. 254 - 32 + 1 = 223 entries are
  // needed.
  static_assert(sizeof kNames / sizeof kNames[0] == 223, "one entry per byte 32..254");
  // Callers may pass any byte, so this test keeps the index b - 32 inside the table.
  if (b < 32 || b > 254) return "";
  return kNames[b - 32];
}

void AppendSymbol(AnsiString& out, uint8_t b) {
  // The length of the entry picks the form: byte 97 has "alpha" and gives "&alpha;", "#977" gives
  // the numeric reference "&#977;", one character is copied, and an empty entry adds nothing.
  const char* e = SymbolEntry(b);
  size_t len = std::char_traits<char>::length(e);
  // The font's own "&", "<" and ">" are text: written as they are they would start entities
  // and markup in the page.
  if (b == '&')
    out += "&amp;";
  else if (b == '<')
    out += "&lt;";
  else if (b == '>')
    out += "&gt;";
  else if (len == 1)
    out += e;
  else if (len > 1)
    out += AnsiString("&") + e + ";";
}

}  // namespace

AnsiString RV_SymbolToHTML(const AnsiString& s) {
  AnsiString out;
  for (char c : s) AppendSymbol(out, static_cast<uint8_t>(c));
  return out;
}

AnsiString RV_SymbolToHTMLW(const std::string& s) {
  WideString w = RVU_RawUnicodeToWideString(s);
  AnsiString out;
  for (char16_t c : w) {
    // For example 0xF061 + 0x1000 is 0x10061, cut to 16 bits 0x61, which comes out as "&alpha;".
    // Units still outside 32..254 afterwards are dropped.
    if (c >= 0xF000) c = static_cast<char16_t>(c + 0x1000);  // 16-bit wrap-around: moves down by 0xF000
    if (c >= 32 && c <= 254) AppendSymbol(out, static_cast<uint8_t>(c));
  }
  return out;
}

AnsiString RV_DecodeURL(const AnsiString& s) {
  AnsiString out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a "%" with two hex digits behind it is decoded; anything else, such as the end of
    // "100%", is copied. This check also means std::stoi gets valid digits and cannot throw.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      // Skips the digits just used, so decoded output is not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// ---- RTF -----------------------------------------------------------------------------------
void RV_EscapeRTFBytes(AnsiString& s, bool use_named_chars) {
  AnsiString out;
  out.reserve(s.size());
  char buf[8];
  for (char c : s) {
    uint8_t b = static_cast<uint8_t>(c);
    // Backslashes and braces fall in this range and pass through. Callers must have escaped or
    // replaced them already, and must do so before this step: afterwards the backslashes of the
    // \'hh forms would be hit too.
    if (b >= 32 && b < 128) {
      out.push_back(c);
    } else if (use_named_chars && b == 0x95) {
      // The space ends the control word and is swallowed by the reader; without it a following
      // letter would join the word. "\~" is a control symbol and needs none.
      out += "\\bullet ";
    } else if (use_named_chars && b == 0xA0) {
      out += "\\~";
    } else {
      std::snprintf(buf, sizeof buf, "\\'%.2x", b);
      out += buf;
    }
  }
  s = out;
}

namespace {
// Searches chars by its length, without the terminator, so a zero byte in s gets no backslash.
AnsiString BackslashBefore(const AnsiString& s, const char* chars) {
  AnsiString out;
  for (char c : s) {
    if (std::char_traits<char>::find(chars, std::char_traits<char>::length(chars), c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool IsAnsiAlphaNumeric(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  if (b < 128) return std::isalnum(b) != 0;
  if (b == 0xDF) return true;  // sharp s has no capital in the code page
  AnsiString one(1, c);
  // Above ASCII, a byte counts as a letter when its upper and lower case differ, so the answer
  // depends on the code page those conversions use.
  return AnsiUpperCase(one) != AnsiLowerCase(one);
}
}  // namespace

AnsiString RV_MakeRTFStr(const AnsiString& s, bool special_code, bool use_named_chars) {
  // With special_code, s is already RTF and keeps its backslashes and braces; bytes outside
  // 32..127 are still written as \'hh.
  AnsiString r = special_code ? s : BackslashBefore(s, "\\{}");
  RV_EscapeRTFBytes(r, use_named_chars);
  return r;
}

AnsiString RV_MakeRTFFileNameStr(const AnsiString& s) {
  // A field instruction doubles its backslashes, and the RTF text then escapes backslashes
  // and braces: a backslash becomes four, a brace one escaped brace. (Escaping the braces
  // first and doubling afterwards would leave a bare brace that opens or closes a group.)
  AnsiString r = BackslashBefore(BackslashBefore(s, "\\"), "\\{}");
  RV_EscapeRTFBytes(r, false);
  return r;
}

AnsiString RV_MakeRTFUnicodeFileNameStr(const AnsiString& s, uint32_t code_page) {
  const WideString w = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(code_page, s));
  AnsiString out;
  for (char16_t c : w) {
    if (c > 0 && c < 128) {
      out += RV_MakeRTFFileNameStr(AnsiString(1, static_cast<char>(c)));
      continue;
    }
    // The twin that readers without \u take and others skip: the character in the code
    // page, "?" when it has none there, every byte as \'hh so that nothing runs into the
    // number; a twin of another length than one says so with \uc.
    AnsiString twin = RVU_UnicodeToAnsi(code_page, RVU_WideStringToRawUnicode(WideString(1, c)));
    if (twin.empty()) twin = "?";
    if (twin.size() != 1) out += "\\uc" + std::to_string(twin.size());
    out += "\\u" + std::to_string(static_cast<int16_t>(c));
    char hex[8];
    for (char b : twin) {
      std::snprintf(hex, sizeof hex, "\\'%.2x", static_cast<uint8_t>(b));
      out += hex;
    }
    if (twin.size() != 1) out += "\\uc1 ";
  }
  return out;
}

AnsiString RV_MakeRTFIdentifierStr(const AnsiString& s) {
  AnsiString r = s;
  // Replaced and not escaped, so the identifier holds no RTF syntax characters; the remaining
  // bytes go through the usual \'hh step.
  for (char& c : r)
    if (c == '\\' || c == '{' || c == '}') c = '_';
  RV_EscapeRTFBytes(r, false);
  return r;
}

AnsiString RV_MakeRTFBookmarkNameStr(const AnsiString& s) {
  AnsiString r = s;
  // Must run before the byte escaping, which would otherwise have its own backslashes and
  // apostrophes turned into underscores.
  for (char& c : r)
    if (!IsAnsiAlphaNumeric(c)) c = '_';
  RV_EscapeRTFBytes(r, false);
  return r;
}

void RV_WriteUnicodeRTFStr(TStream& stream, const std::string& s, uint32_t code_page, bool duplicate_ansi,
                           bool special_code) {
  WideString w = RVU_RawUnicodeToWideString(s);
  AnsiString out;
  for (size_t i = 0; i < w.size(); ++i) {
    const char16_t c = w[i];
    if (duplicate_ansi && c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // A character outside the basic plane: its two units, then its twin in the code page
      // (a page of UTF-8 or GB18030 holds it), which a reader skips after the second unit
      // only; each unit's own "?" lost the character for a reader that takes the twins.
      const AnsiString a = RVU_UnicodeToAnsi(code_page, RVU_WideStringToRawUnicode(w.substr(i, 2)));
      out += "\\uc0\\u" + std::to_string(static_cast<int16_t>(c)) + " \\uc" + std::to_string(a.size()) + "\\u" +
             std::to_string(static_cast<int16_t>(w[i + 1])) + " " + RV_MakeRTFStr(a, false, false);
      if (a.size() != 1) out += "\\uc1 ";
      // The second unit has been written along with the first, so the loop must pass over it.
      ++i;
      continue;
    }
    if (c > 0 && c < 128) {
      out += RV_MakeRTFStr(AnsiString(1, static_cast<char>(c)), special_code, true);
      continue;
    }
    if (!special_code) {
      const char* word = nullptr;
      switch (c) {
        case 149: word = "\\bullet "; break;
        case 160: word = "\\~"; break;
        case 173: word = "\\-"; break;
        // The en, em and four-per-em spaces go as \u: readers drop their control words.
        case 0x2013: word = "\\endash "; break;
        case 0x2014: word = "\\emdash "; break;
        case 0x2018: word = "\\lquote "; break;
        case 0x2019: word = "\\rquote "; break;
        case 0x201C: word = "\\ldblquote "; break;
        case 0x201D: word = "\\rdblquote "; break;
        default: break;
      }
      if (word) {
        out += word;
        continue;
      }
    }
    AnsiString a;
    if (duplicate_ansi) {
      a = RVU_UnicodeToAnsi(code_page, RVU_WideStringToRawUnicode(WideString(1, c)));
      // An empty twin sets the width to 0, so the reader skips nothing after the number.
      if (a.size() != 1) out += "\\uc" + std::to_string(a.size());
    }
    // The space ends the number. Otherwise a digit following in the text or starting the twin
    // would be read as part of it.
    out += "\\u" + std::to_string(static_cast<int16_t>(c)) + " ";
    if (duplicate_ansi) {
      // The twin as a byte, never a control word: readers take "\bullet" after "\u8226" for
      // a second bullet (one of them dropping the character after it instead).
      if (!a.empty()) out += RV_MakeRTFStr(a, false, false);
      if (a.size() != 1) out += "\\uc1 ";
    }
  }
  // The text is collected first and written in one call; an empty string leaves the stream
  // untouched.
  if (!out.empty()) stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// ---- URLs -------------------------------------------------------------------------------------
bool RV_IsURL(const AnsiString& s) {
  // The custom test can only add URLs: when it answers false, the prefixes below still decide.
  if (RVCustomURLTest && RVCustomURLTest(s)) return true;
  static const char* const kPrefixes[] = {"http://", "ftp://",  "file://", "gopher://", "mailto:", "https://",
                                          "news:",   "telnet:", "wais:",   "www.",      "ftp."};
  AnsiString lower = AnsiLowerCase(s);
  for (const char* p : kPrefixes) {
    size_t n = std::char_traits<char>::length(p);
    if (lower.size() > n && lower.compare(0, n, p) == 0) return true;
  }
  return false;
}

bool RV_IsEmail(const AnsiString& s) {
  size_t at = s.find('@');
  if (at == AnsiString::npos) return false;
  size_t dot = s.rfind('.');
  return dot != AnsiString::npos && dot > at;
}

// ---- Units -------------------------------------------------------------------------------------
int32_t RV_XToDevice(int32_t x, const TRVScreenAndDevice& sd) { return MulDiv(x, sd.ppixDevice, sd.ppixScreen); }
// All four conversions multiply by the target resolution and divide by the source one: 48 screen
// pixels at 96 per inch are 300 at 600. The source resolution must not be 0.
int32_t RV_YToDevice(int32_t y, const TRVScreenAndDevice& sd) { return MulDiv(y, sd.ppiyDevice, sd.ppiyScreen); }
int32_t RV_XToScreen(int32_t x, const TRVScreenAndDevice& sd) { return MulDiv(x, sd.ppixScreen, sd.ppixDevice); }
int32_t RV_YToScreen(int32_t y, const TRVScreenAndDevice& sd) { return MulDiv(y, sd.ppiyScreen, sd.ppiyDevice); }

void RV_RectToScreen(TRect& r, const TRVScreenAndDevice& sd) {
  // Edges are converted, not widths, so two rectangles that share an edge still share it
  // afterwards.
  r.Left = RV_XToScreen(r.Left, sd);
  r.Top = RV_YToScreen(r.Top, sd);
  r.Right = RV_XToScreen(r.Right, sd);
  r.Bottom = RV_YToScreen(r.Bottom, sd);
}

void RV_GetScreenAndDeviceResolution(TCanvas& canvas, TRVScreenAndDevice& sd) {
  sd.ppixDevice = canvas.GetDeviceCaps(LOGPIXELSX);
  sd.ppiyDevice = canvas.GetDeviceCaps(LOGPIXELSY);
  // The screen side is the platform's constant; RVCustomScreenPPI has no effect here.
  sd.ppixScreen = kScreenPixelsPerInch;
  sd.ppiyScreen = kScreenPixelsPerInch;
}

int32_t RV_GetScreenPPI() { return RVCustomScreenPPI > 0 ? RVCustomScreenPPI : kScreenPixelsPerInch; }

bool RV_PointInRect(int32_t x, int32_t y, int32_t left, int32_t top, int32_t width, int32_t height) {
  // The right and bottom edges are outside: left 10 with width 5 covers 10 to 14, and a width or
  // height of 0 contains no point.
  return left <= x && x < left + width && top <= y && y < top + height;
}

// ---- Colours for printing ----------------------------------------------------------------------------
int32_t RV_GetLuminance(TColor color) {
  // Exact in hundredths, rounded half to even as the family rounds everywhere.
  TColor rgb = ColorToRGB(color);
  // The weights add up to 100, so white gives 25500 and thus 255, and a grey keeps its own level.
  int32_t h = 30 * GetRValue(rgb) + 59 * GetGValue(rgb) + 11 * GetBValue(rgb);
  int32_t q = h / 100, r = h % 100;
  // An exact half goes to the even neighbour: full red is 7650 and stays 76, while green 50 is
  // 2950 and goes from 29 to 30.
  if (r > 50 || (r == 50 && (q & 1))) ++q;
  return q;
}

TColor RV_GetGrayColor(TColor color) {
  // No colour must stay no colour; computing a luminance from it would yield a visible grey.
  if (color == clNone) return clNone;
  int32_t l = RV_GetLuminance(color);
  if (l > 255) l = 255;
  return RGB(static_cast<uint8_t>(l), static_cast<uint8_t>(l), static_cast<uint8_t>(l));
}

TColor RV_MapSystemColorForPrint(TColor color) {
  // Listed system colours get fixed print values, so they don't vary with the screen's colour
  // scheme. Any other colour, system or not, passes through unchanged.
  if (color == clScrollBar || color == clBtnFace) return 0xC0C0C0;
  if (color == clWindow || color == clBtnHighlight) return 0xFFFFFF;
  if (color == clWindowText) return 0;
  if (color == clBtnShadow) return 0x808080;
  return color;
}

TColor RV_ColorForPrintMode(TColor color, int32_t mode) {
  if (color == clNone) return clNone;
  switch (mode) {
    case 0: return color;
    case 1: return RV_MapSystemColorForPrint(color);
    // Maps first and greys second, so a system colour is greyed from its print value and not from
    // its screen value.
    case 2: return RV_GetGrayColor(RV_MapSystemColorForPrint(color));
    // Every other mode is pure black and white: only exact white stays white, so even a pale
    // yellow prints black.
    default: return ColorToRGB(RV_MapSystemColorForPrint(color)) == clWhite ? clWhite : clBlack;
  }
}

TColor RV_BackColorForPrintMode(TColor color, int32_t mode) {
  if (color == clNone) return clNone;
  // Backgrounds differ from text only outside modes 0 to 2: there they all become white, so that
  // text turned black stays readable on them.
  if (mode >= 0 && mode <= 2) return RV_ColorForPrintMode(color, mode);
  return clWhite;
}

}  // namespace pelvar
