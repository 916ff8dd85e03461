/*
 * Turns drawing calls in logical coordinates into device primitives, decoding charsets and
 * measuring text on the way. A drawing method such as LineTo passes its arguments to Record,
 * shifts its points by the window origin through ToDevice and hands the result to a Dev* hook.
 * Bytes become UTF-16 in Narrow and wide text goes through Shown, so TextOutput and ExtentOf work
 * on one form of text. Font, brush, pen position, window origin, clip and character spacing are
 * state shared between calls, and SaveDC and RestoreDC stack part of it. The recording canvas
 * stores a snapshot of that state with each logged call, and the synthetic metrics compute font
 * sizes by arithmetic alone.
 */
#include "platform/canvas.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/iconv_cache.h"

namespace pelvar {

// A side of zero or less means no pixels rather than an error. The product is formed in 64 bits
// before it meets the limit: 65536 x 65536 is 4294967296, which would wrap to 0 in 32 bits and
// pass the check.
int64_t TPixelImage::PixelCount(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  const int64_t n = int64_t{w} * h;
  if (n > MaxPixels)
    throw EOutOfResources("A picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is too large");
  return n;
}

// Throws before the stream is touched, so a caller that catches the exception finds the stream as
// it was.
void TGraphic::SaveToStream(TStream&) const {
  throw EInvalidOperation("This picture cannot be written to a stream");
}

// Neither the stream nor the picture has changed when the exception leaves.
void TGraphic::LoadFromStream(TStream&) {
  throw EInvalidOperation("This picture cannot be read from a stream");
}


// ---- Synthetic test font --------------------------------------------------------------

int32_t TSyntheticTextMetrics::Em(const TFont& font) {
  // The sign is dropped rather than told apart: -12 gives an em of 12 and 20 gives 20. A height of
  // 0 falls back to 16, so the result is not zero for an unset height.
  int32_t h = font.Height();
  if (h < 0) return -h;
  if (h > 0) return h;
  return 16;
}

// Everything follows from the em and the advance. A font with height -16 and no width gets advance
// 8, descent 4 and ascent 12.
TTextMetric TSyntheticTextMetrics::GetTextMetrics(const TFont& font) {
  const int32_t em = Em(font);
  // An explicit font width wins. Otherwise it is half the em, but at least 1, so that an em of 1
  // does not give characters without width. GetAdvances uses the same formula and the two must
  // stay equal.
  const int32_t advance = font.Width() > 0 ? font.Width() : std::max(1, em / 2);
  TTextMetric tm;
  tm.tmHeight = em;
  tm.tmDescent = em / 4;
  // Taken as the remainder so that ascent and descent add up to the height even when the quarter
  // rounds down: an em of 13 splits into 10 and 3.
  tm.tmAscent = em - tm.tmDescent;
  tm.tmAveCharWidth = advance;
  tm.tmMaxCharWidth = advance;
  // An override can only raise the maximum; the average width ignores overrides.
  for (const auto& [ch, w] : overrides_) tm.tmMaxCharWidth = std::max(tm.tmMaxCharWidth, w);
  tm.tmWeight = font.Style().Contains(fsBold) ? FW_BOLD : FW_NORMAL;
  tm.tmItalic = font.Style().Contains(fsItalic) ? 1 : 0;
  tm.tmUnderlined = font.Style().Contains(fsUnderline) ? 1 : 0;
  tm.tmStruckOut = font.Style().Contains(fsStrikeOut) ? 1 : 0;
  tm.tmCharSet = font.Charset();
  return tm;
}

// Clears the result first, so fields not set below hold their defaults. For an em of 16 the
// underline is 2 thick at -3, and the strikeout is 2 thick at 4.
bool TSyntheticTextMetrics::GetOutlineTextMetrics(const TFont& font, TOutlineTextMetric& otm) {
  otm = TOutlineTextMetric{};
  otm.otmTextMetrics = GetTextMetrics(font);
  const int32_t em = Em(font);
  otm.otmAscent = otm.otmTextMetrics.tmAscent;
  otm.otmDescent = otm.otmTextMetrics.tmDescent;
  otm.otmsUnderscoreSize = 1 + em / 16;
  // Negative because it lies below the baseline, and at least one unit down even when the descent
  // is 0.
  otm.otmsUnderscorePosition = -std::max(1, otm.otmDescent / 2 + 1);
  otm.otmsStrikeoutSize = otm.otmsUnderscoreSize;
  otm.otmsStrikeoutPosition = otm.otmAscent / 3;
  return true;
}

// Gives one advance for each UTF-16 code unit, so a surrogate pair takes two entries. TextOutput
// and ExtentOf depend on this to match advances with text positions.
std::vector<int32_t> TSyntheticTextMetrics::GetAdvances(const TFont& font, std::u16string_view text) {
  const int32_t advance = font.Width() > 0 ? font.Width() : std::max(1, Em(font) / 2);
  std::vector<int32_t> out;
  out.reserve(text.size());
  for (char16_t c : text) {
    auto it = overrides_.find(c);
    out.push_back(it != overrides_.end() ? it->second : advance);
  }
  return out;
}

// ---- Charsets -------------------------------------------------------------------------

int CharsetToCodePage(TFontCharset charset) {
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

namespace {

// Narrow text of a code page glibc knows -> UTF-16; false when the conversion fails.
bool IconvToWide(std::string_view text, const char* from, WideString& out) {
  // A name that iconv does not know gives this error value, and the caller then falls back to
  // another code page. The descriptor belongs to the cache and is not closed here.
  iconv_t cd = CachedIconv("UTF-16LE", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(text);
  // Four output bytes for each input byte leave room for a surrogate pair per byte, and the 8
  // spare bytes serve the flush.
  std::string buf(in.size() * 4 + 8, '\0');
  char* inp = in.data();
  size_t inleft = in.size();
  char* outp = buf.data();
  size_t outleft = buf.size();
  bool ok = true;
  // The cached converter starts afresh; code pages with combining marks (1255, 1258) hold
  // back the last character until the flush below.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (inleft > 0) {
    // iconv moves both pointers and both counts as it goes, so after an error inp stands at the
    // sequence that failed and what came before it is already in buf.
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1)) {
      // EILSEQ is an invalid sequence and EINVAL one cut off at the end of the input. Just one
      // byte is replaced in either case, so a character right after a stray lead byte is still
      // tried on its own. The question mark is written low byte first to match UTF-16LE.
      if (errno == EILSEQ || errno == EINVAL) {
        // A byte the code page lacks: a question mark, and on.
        if (outleft < 2) {
          ok = false;
          break;
        }
        *outp++ = '?';
        *outp++ = '\0';
        outleft -= 2;
        ++inp;
        --inleft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
      } else {
        // Other errors, such as a full buffer, end the conversion, since skipping a byte would not
        // help.
        ok = false;
        break;
      }
    }
  }
  // out is not touched until the flush has succeeded, so on failure the caller's string is
  // unchanged.
  if (!ok || iconv(cd, nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1)) return false;
  size_t bytes = buf.size() - outleft;
  out.clear();
  // Units are put together low byte first whatever the host's byte order: 0x19 0x01 becomes
  // U+0119. The casts to uint8_t keep a byte above 0x7F from being sign-extended over the high
  // half.
  for (size_t i = 0; i + 1 < bytes; i += 2)
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(buf[i]) | (static_cast<uint8_t>(buf[i + 1]) << 8)));
  return true;
}

}  // namespace

// Decoding does not fail outright: if iconv cannot convert, the text is read as cp1250.
WideString CharsetTextToWide(std::string_view text, TFontCharset charset) {
  // Symbol text has no code page, so each byte keeps its value: 0xE9 becomes U+00E9. This test
  // must come first, because the charset has no entry in CharsetToCodePage and would be decoded as
  // cp1250.
  if (charset == SYMBOL_CHARSET) {
    WideString w;
    for (char c : text) w.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    return w;
  }
  const int cp = CharsetToCodePage(charset);
  // Handled by ToWide without iconv, as is cp852 below.
  if (cp == 0 || cp == 1250) return ToWide(text, TCodePage::cp1250);
  if (cp == 1) return ToWide(text, TCodePage::cp852);
  std::string name = cp == 2 ? "MACINTOSH" : "CP" + std::to_string(cp);
  WideString w;
  if (IconvToWide(text, name.c_str(), w)) return w;
  return ToWide(text, TCodePage::cp1250);
}

namespace {
// The Symbol font's codes 0x20..0xFE as Unicode characters (0: empty in the font).
constexpr char16_t kSymbolFont[0xFF - 0x20] = {
    // 0x20
    u' ', u'!', u'\u2200', u'#', u'\u2203', u'%', u'&', u'\u220B', u'(', u')', u'\u2217', u'+', u',', u'\u2212', u'.', u'/',
    // 0x30
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    // 0x40
    u'\u2245', u'\u0391', u'\u0392', u'\u03A7', u'\u0394', u'\u0395', u'\u03A6', u'\u0393', u'\u0397', u'\u0399',
    u'\u03D1', u'\u039A', u'\u039B', u'\u039C', u'\u039D', u'\u039F',
    // 0x50
    u'\u03A0', u'\u0398', u'\u03A1', u'\u03A3', u'\u03A4', u'\u03A5', u'\u03C2', u'\u03A9', u'\u039E', u'\u03A8',
    u'\u0396', u'[', u'\u2234', u']', u'\u22A5', u'_',
    // 0x60
    u'\u203E', u'\u03B1', u'\u03B2', u'\u03C7', u'\u03B4', u'\u03B5', u'\u03C6', u'\u03B3', u'\u03B7', u'\u03B9',
    u'\u03D5', u'\u03BA', u'\u03BB', u'\u03BC', u'\u03BD', u'\u03BF',
    // 0x70
    u'\u03C0', u'\u03B8', u'\u03C1', u'\u03C3', u'\u03C4', u'\u03C5', u'\u03D6', u'\u03C9', u'\u03BE', u'\u03C8',
    u'\u03B6', u'{', u'|', u'}', u'\u223C', 0,
    // 0x80..0x9F: empty
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    u'\u20AC', u'\u03D2', u'\u2032', u'\u2264', u'\u2044', u'\u221E', u'\u0192', u'\u2663', u'\u2666', u'\u2665',
    u'\u2660', u'\u2194', u'\u2190', u'\u2191', u'\u2192', u'\u2193',
    // 0xB0
    u'\u00B0', u'\u00B1', u'\u2033', u'\u2265', u'\u00D7', u'\u221D', u'\u2202', u'\u2022', u'\u00F7', u'\u2260',
    u'\u2261', u'\u2248', u'\u2026', u'\u23D0', u'\u23AF', u'\u21B5',
    // 0xC0
    u'\u2135', u'\u2111', u'\u211C', u'\u2118', u'\u2297', u'\u2295', u'\u2205', u'\u2229', u'\u222A', u'\u2283',
    u'\u2287', u'\u2284', u'\u2282', u'\u2286', u'\u2208', u'\u2209',
    // 0xD0
    u'\u2220', u'\u2207', u'\u00AE', u'\u00A9', u'\u2122', u'\u220F', u'\u221A', u'\u22C5', u'\u00AC', u'\u2227',
    u'\u2228', u'\u21D4', u'\u21D0', u'\u21D1', u'\u21D2', u'\u21D3',
    // 0xE0
    u'\u25CA', u'\u2329', u'\u00AE', u'\u00A9', u'\u2122', u'\u2211', u'\u239B', u'\u239C', u'\u239D', u'\u23A1',
    u'\u23A2', u'\u23A3', u'\u23A7', u'\u23A8', u'\u23A9', u'\u23AA',
    // 0xF0
    u'\u20AC', u'\u232A', u'\u222B', u'\u2320', u'\u23AE', u'\u2321', u'\u239E', u'\u239F', u'\u23A0', u'\u23A4',
    u'\u23A5', u'\u23A6', u'\u23AB', u'\u23AC', u'\u23AD'};

// The Wingdings font: the shapes that lists and forms use; any other sign shows as a bullet.
char16_t WingdingsChar(uint8_t c) {
  // Exact codes are settled here first, and the ranges after the switch see only what is left. A
  // code added here therefore overrides its range.
  switch (c) {
    case 0x20: return u' ';
    case 0x28: return u'\u260E';
    case 0x2A: return u'\u2709';
    case 0x45: return u'\u261C';
    case 0x46: return u'\u261E';
    case 0x4A: return u'\u263A';
    case 0x4C: return u'\u2639';
    case 0x52: return u'\u263C';
    case 0x6B: return u'&';
    case 0x6C: return u'\u25CF';
    case 0x6D: case 0xA1: case 0xA2: case 0xA3: case 0xA6: return u'\u25CB';
    case 0x6E: return u'\u25A0';
    case 0x6F: case 0x70: case 0x71: case 0x72: case 0x78: case 0x79: case 0x7A: case 0x7F: case 0xA8: return u'\u25A1';
    case 0x73: case 0x74: case 0x77: return u'\u2666';
    case 0x75: case 0x76: return u'\u25C6';
    case 0x9E: return u'\u00B7';
    case 0x9F: return u'\u2022';
    case 0xA0: case 0xA7: return u'\u25AA';
    case 0xA4: case 0xA5: return u'\u25CE';
    case 0xD5: case 0xD7: case 0xDB: case 0xDF: case 0xE7: case 0xEF: return u'\u25C4';
    case 0xD6: case 0xDC: case 0xE0: case 0xE8: case 0xF0: return u'\u25BA';
    case 0xD8: return u'\u27A2';
    case 0xD9: case 0xDD: case 0xE1: case 0xE9: case 0xF1: return u'\u25B2';
    case 0xDA: case 0xDE: case 0xE2: case 0xEA: case 0xF2: return u'\u25BC';
    case 0xF9: case 0xFA: return u'\u25AB';
    case 0xFB: return u'\u2718';
    case 0xFC: return u'\u2714';
    case 0xFD: return u'\u2612';
    case 0xFE: return u'\u2611';
    default: break;
  }
  // Circled digits 0..10, then the same white on black.
  if (c == 0x80) return u'\u24EA';
  // The digits are consecutive in Unicode, so the offset carries over: 0x83 gives 0x2460 + 2, the
  // circled 3.
  if (c >= 0x81 && c <= 0x8A) return static_cast<char16_t>(0x2460 + (c - 0x81));
  if (c == 0x8B) return u'\u24FF';
  // Same offset rule for the dark set: 0x8E gives 0x2776 + 2, the white 3 on black.
  if (c >= 0x8C && c <= 0x95) return static_cast<char16_t>(0x2776 + (c - 0x8C));
  if (c >= 0xA9 && c <= 0xB6) return u'\u2605';
  return u'\u2022';
}

// Compares whole names without regard to case, so "SYMBOL" matches "Symbol" but "Symbol MT" does
// not. The casts matter because tolower is undefined for negative char values.
bool SameName(const AnsiString& a, const char* b) {
  const size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

// Returns 0 when there is no mapping: another font, a code out of range or an empty place in the
// font. Callers take 0 as "keep the original character".
char16_t SymbolFontCharToUnicode(const AnsiString& font_name, char16_t code) {
  // Symbol characters may arrive in the private use area. 0xF0B7 and 0xB7 both end up as 0xB7,
  // which is the bullet U+2022 in the Symbol table.
  if (code >= 0xF020 && code <= 0xF0FF) code = static_cast<char16_t>(code - 0xF000);
  if (code < 0x20 || code > 0xFF) return 0;
  // The table ends at 0xFE, so 0xFF has to be caught before indexing.
  if (SameName(font_name, "Symbol")) return code == 0xFF ? 0 : kSymbolFont[code - 0x20];
  if (SameName(font_name, "Wingdings")) return WingdingsChar(static_cast<uint8_t>(code));
  return 0;
}

// ---- TCanvas -------------------------------------------------------------------------

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

// The plain canvas keeps no log; TRecordingCanvas has the Record that stores calls.
void TCanvas::Record(const char*, std::vector<int32_t>, const WideString*, const std::vector<int32_t>*) {}

// Both corners move by the same amount, so the size is kept: with the origin at (10, 5), the
// rectangle 10, 5, 30, 25 becomes 0, 0, 20, 20.
TRect TCanvas::ToDevice(const TRect& r) const {
  return {r.Left - window_org_.X, r.Top - window_org_.Y, r.Right - window_org_.X, r.Bottom - window_org_.Y};
}

// These must be the names that SymbolFontCharToUnicode has a table for. A name added only here
// would skip charset decoding and leave its bytes unmapped.
bool IsSymbolFontName(const AnsiString& name) { return SameName(name, "Symbol") || SameName(name, "Wingdings"); }

// The font name is tested before the charset. A default decoder, if set, applies only to
// DEFAULT_CHARSET; an explicit charset goes to its own code page.
WideString TCanvas::Narrow(const AnsiString& text) const {
  if (!IsSymbolFontName(font_.Name())) {
    if (default_decoder_ && font_.Charset() == DEFAULT_CHARSET) return default_decoder_(text);
    return CharsetTextToWide(text, font_.Charset());
  }
  // A symbol font's bytes are its own codes, whatever the charset says.
  WideString w;
  w.reserve(text.size());
  for (char c : text) {
    // Each byte gives exactly one character, so per-byte advances in ExtTextOut still fit. A byte
    // without a mapping, such as 0x0A, keeps its value rather than vanish.
    const char16_t shown = SymbolFontCharToUnicode(font_.Name(), static_cast<uint8_t>(c));
    w.push_back(shown ? shown : static_cast<char16_t>(static_cast<uint8_t>(c)));
  }
  return w;
}

// Only codes U+F020 to U+F0FF are mapped: under Symbol, U+F061 becomes alpha while a plain "a"
// stays "a". The length does not change, which callers rely on to match advances and output arrays
// with the original text.
WideString TCanvas::Shown(const WideString& text) const {
  if (!IsSymbolFontName(font_.Name())) return text;
  WideString w = text;
  for (char16_t& ch : w)
    if (ch >= 0xF020 && ch <= 0xF0FF)
      if (const char16_t shown = SymbolFontCharToUnicode(font_.Name(), ch)) ch = shown;
  return w;
}

void TCanvas::MoveTo(int32_t x, int32_t y) {
  Record("MoveTo", {x, y});
  // Kept in logical coordinates, so a SetWindowOrg between MoveTo and LineTo also shifts the start
  // of the line.
  pen_pos_ = {x, y};
}

void TCanvas::LineTo(int32_t x, int32_t y) {
  Record("LineTo", {x, y});
  DevPolyline({ToDevice(pen_pos_.X, pen_pos_.Y), ToDevice(x, y)});
  pen_pos_ = {x, y};
}

// Neither starts from the pen position nor moves it.
void TCanvas::Polyline(const std::vector<TPoint>& points) {
  std::vector<int32_t> args;
  std::vector<TPoint> dev;
  for (const TPoint& p : points) {
    args.push_back(p.X);
    args.push_back(p.Y);
    dev.push_back(ToDevice(p.X, p.Y));
  }
  Record("Polyline", std::move(args));
  // A single point makes no line, yet the call has been logged.
  if (dev.size() >= 2) DevPolyline(dev);
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
  std::vector<int32_t> args;
  std::vector<TPoint> dev;
  for (const TPoint& p : points) {
    args.push_back(p.X);
    args.push_back(p.Y);
    dev.push_back(ToDevice(p.X, p.Y));
  }
  Record("Polygon", std::move(args));
  if (dev.size() >= 2) DevPolygon(dev);
}

void TCanvas::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Record("Rectangle", {left, top, right, bottom});
  DevRectangle(ToDevice(TRect{left, top, right, bottom}));
}

void TCanvas::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Record("Ellipse", {left, top, right, bottom});
  DevEllipse(ToDevice(TRect{left, top, right, bottom}));
}

// The brush style goes along to the device, so a patterned brush keeps its pattern; only bsClear
// draws nothing.
void TCanvas::FillRect(const TRect& r) {
  Record("FillRect", {r.Left, r.Top, r.Right, r.Bottom});
  if (brush_.Style() == bsClear || IsRectEmpty(r)) return;
  DevFillRect(ToDevice(r), ColorToRGB(brush_.Color()), brush_.Style());
}

// Draws with the brush colour, not the pen, and always solid. The four bars are one pixel thick
// and lie inside the rectangle: for 0, 0, 10, 5 they are row 0, row 4, column 0 and column 9. The
// corners are painted twice in the same colour.
void TCanvas::FrameRect(const TRect& r) {
  Record("FrameRect", {r.Left, r.Top, r.Right, r.Bottom});
  if (IsRectEmpty(r)) return;
  const TRect d = ToDevice(r);
  const TColor c = ColorToRGB(brush_.Color());
  DevFillRect({d.Left, d.Top, d.Right, d.Top + 1}, c, bsSolid);
  DevFillRect({d.Left, d.Bottom - 1, d.Right, d.Bottom}, c, bsSolid);
  DevFillRect({d.Left, d.Top, d.Left + 1, d.Bottom}, c, bsSolid);
  DevFillRect({d.Right - 1, d.Top, d.Right, d.Bottom}, c, bsSolid);
}

void TCanvas::DrawFocusRect(const TRect& r) {
  Record("DrawFocusRect", {r.Left, r.Top, r.Right, r.Bottom});
  if (IsRectEmpty(r)) return;
  DevFocusRect(ToDevice(r));
}

// Reads are not logged and ignore the clip. The right and bottom limits are exclusive, so DevPixel
// gets only coordinates on the surface.
TColor TCanvas::Pixel(int32_t x, int32_t y) {
  const TPoint d = ToDevice(x, y);
  const TSize s = SurfaceSize();
  if (d.X < 0 || d.Y < 0 || d.X >= s.cx || d.Y >= s.cy) return clNone;
  return DevPixel(d.X, d.Y);
}

void TCanvas::SetPixel(int32_t x, int32_t y, TColor color) {
  Record("SetPixel", {x, y, color});
  const TPoint d = ToDevice(x, y);
  // The clip is in device coordinates, so it is tested against the shifted point; a null pointer
  // means no clip. The surface check is still needed after it for that case.
  if (const TRect* clip = DeviceClip(); clip && !PtInRect(*clip, d)) return;
  const TSize s = SurfaceSize();
  if (d.X < 0 || d.Y < 0 || d.X >= s.cx || d.Y >= s.cy) return;
  DevSetPixel(d.X, d.Y, ColorToRGB(color));
}

void TCanvas::TextOut(int32_t x, int32_t y, const AnsiString& text) {
  WideString w = Narrow(text);
  // The log receives the decoded text, not the bytes.
  Record("TextOut", {x, y}, &w);
  TextOutput(x, y, 0, nullptr, w, nullptr, true);
}

void TCanvas::TextOutW(int32_t x, int32_t y, const WideString& text) {
  // The text is logged as the caller gave it; the symbol mapping applies only to what is drawn.
  Record("TextOutW", {x, y}, &text);
  TextOutput(x, y, 0, nullptr, Shown(text), nullptr, true);
}

void TCanvas::ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect* rect, const AnsiString& text,
                         const std::vector<int32_t>* dx) {
  WideString w = Narrow(text);
  std::vector<int32_t> args{x, y, static_cast<int32_t>(options)};
  if (rect) args.insert(args.end(), {rect->Left, rect->Top, rect->Right, rect->Bottom});
  // dx is logged as passed in, even when the count check below leaves it out of the drawing. The
  // argument list has three numbers, or seven with a rectangle.
  Record("ExtTextOut", std::move(args), &w, dx);
  // Advances are per byte; a multibyte code page changes the count, and then the
  // font's own advances are used.
  const std::vector<int32_t>* use_dx = dx && w.size() == text.size() ? dx : nullptr;
  TextOutput(x, y, options, rect, w, use_dx, true);
}

void TCanvas::ExtTextOutW(int32_t x, int32_t y, uint32_t options, const TRect* rect, const WideString& text,
                          const std::vector<int32_t>* dx) {
  std::vector<int32_t> args{x, y, static_cast<int32_t>(options)};
  if (rect) args.insert(args.end(), {rect->Left, rect->Top, rect->Right, rect->Bottom});
  Record("ExtTextOutW", std::move(args), &text, dx);
  // No count check is needed here: dx is per code unit and Shown keeps the length.
  TextOutput(x, y, options, rect, Shown(text), dx, true);
}

// Paints in layers, and the order matters: the opaque rectangle, then the background of the text
// cell, then the characters, each over the one before.
void TCanvas::TextOutput(int32_t x, int32_t y, uint32_t options, const TRect* rect, const WideString& text,
                         const std::vector<int32_t>* dx, bool brush_background) {
  if ((options & ETO_OPAQUE) && rect && !IsRectEmpty(*rect))
    DevFillRect(ToDevice(*rect), ColorToRGB(brush_.Color()), bsSolid);
  // Must follow the opaque fill, since a call with empty text still paints its rectangle.
  if (text.empty()) return;
  std::vector<int32_t> advances = Metrics().GetAdvances(font_, text);
  // Given advances replace the font's own and switch off the character spacing. If dx is shorter
  // than the text, the remaining characters keep the font's advances; surplus entries are ignored.
  if (dx) {
    for (size_t i = 0; i < advances.size(); ++i)
      if (i < dx->size()) advances[i] = (*dx)[i];
  }
  // The character spacing is added in the 64-bit sum below: an advance and a spacing at the
  // ends of their range add up past 32 bits.
  const int64_t extra = dx ? 0 : char_extra_;
  const TPoint origin = ToDevice(x, y);
  // The advances are summed in 64 bits: a long run of wide characters may pass the 32-bit
  // range, and its characters there stand at the range's edge (off any device).
  std::vector<int32_t> positions;
  positions.reserve(text.size() + 1);
  auto within = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // From origin 10 with advances 8, 8 and a spacing of 1, the positions are 10, 19 and 28: one
  // left edge per code unit plus the final right edge. Clamping is applied to the stored values
  // only, so the running sum stays exact.
  int64_t sum = origin.X;
  for (int32_t a : advances) {
    positions.push_back(within(sum));
    sum += a + extra;
  }
  const int32_t pos = within(sum);
  positions.push_back(pos);  // the last cell's right edge
  const TRect dev_rect = rect ? ToDevice(*rect) : TRect{};
  if (brush_background && brush_.Style() != bsClear) {
    // Negative advances can carry the end to the left of the origin, so the edges are put in order
    // before filling.
    TRect cell{std::min(origin.X, pos), origin.Y, std::max(origin.X, pos),
               origin.Y + Metrics().GetTextMetrics(font_).tmHeight};
    if ((options & ETO_CLIPPED) && rect) IntersectRect(cell, cell, dev_rect);
    // Only the part on the surface is filled: a cell from one end of the 32-bit range to the
    // other is wider than a width holds.
    const TSize surface = SurfaceSize();
    // Cuts the sides only, with one pixel to spare on each; top and bottom stay as they are. A
    // cell wholly beside the surface becomes empty and is skipped.
    IntersectRect(cell, cell, TRect{-1, cell.Top, surface.cx + 1, cell.Bottom});
    if (!IsRectEmpty(cell)) DevFillRect(cell, ColorToRGB(brush_.Color()), bsSolid);
  }
  DevText(origin.X, origin.Y, text, positions, (options & ETO_CLIPPED) && rect ? &dev_rect : nullptr);
}

// Measures with the current font and spacing. With advances 8, 8, 8, a spacing of 1 and max_extent
// 20, the extents are 9, 18, 27 and fit is 2. Extents are running totals, not single widths.
TSize TCanvas::ExtentOf(const WideString& text, int32_t max_extent, int32_t* fit, std::vector<int32_t>* extents) {
  const int32_t height = Metrics().GetTextMetrics(font_).tmHeight;
  std::vector<int32_t> advances = Metrics().GetAdvances(font_, text);
  int64_t total = 0;
  int32_t fitted = 0;
  bool fitting = true;
  if (extents) extents->clear();
  for (int32_t a : advances) {
    // Summed in 64 bits and kept within kMaxTextExtent: a long text at a large spacing or
    // scale stays as wide as can be shown instead of wrapping.
    total = std::clamp<int64_t>(total + a + char_extra_, -kMaxTextExtent, kMaxTextExtent);
    if (extents) extents->push_back(static_cast<int32_t>(total));
    // Once a character does not fit, counting stops for good, so fit is the length of a leading
    // part even if a negative advance brings the total back under the limit.
    if (fitting && total <= max_extent)
      ++fitted;
    else
      fitting = false;
  }
  if (fit) *fit = fitted;
  return {static_cast<int32_t>(total), height};
}

TSize TCanvas::TextExtent(const AnsiString& text) {
  WideString w = Narrow(text);
  Record("TextExtent", {}, &w);
  // The limit of 0 has no effect, because fit is not asked for.
  return ExtentOf(w, 0, nullptr, nullptr);
}

TSize TCanvas::TextExtentW(const WideString& text) {
  Record("TextExtentW", {}, &text);
  return ExtentOf(Shown(text), 0, nullptr, nullptr);
}

TSize TCanvas::GetTextExtentExPoint(const AnsiString& text, int32_t max_extent, int32_t* fit,
                                    std::vector<int32_t>* extents) {
  WideString w = Narrow(text);
  Record("GetTextExtentExPoint", {max_extent}, &w);
  // fit and the extents count decoded UTF-16 units, which can be fewer than the bytes in a
  // multibyte charset.
  return ExtentOf(w, max_extent, fit, extents);
}

TSize TCanvas::GetTextExtentExPointW(const WideString& text, int32_t max_extent, int32_t* fit,
                                     std::vector<int32_t>* extents) {
  Record("GetTextExtentExPointW", {max_extent}, &text);
  return ExtentOf(Shown(text), max_extent, fit, extents);
}

TTextMetric TCanvas::GetTextMetrics() {
  Record("GetTextMetrics", {});
  return Metrics().GetTextMetrics(font_);
}

bool TCanvas::GetOutlineTextMetrics(TOutlineTextMetric& otm) {
  Record("GetOutlineTextMetrics", {});
  return Metrics().GetOutlineTextMetrics(font_, otm);
}

namespace {
// Narrows a 64-bit sum to the same symmetric range that ExtentOf uses; the limit has to fit in 32
// bits for the cast to hold.
int32_t WithinExtent(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -TCanvas::kMaxTextExtent, TCanvas::kMaxTextExtent));
}
}  // namespace

// Takes the visual layout from the metrics if they can supply one, and otherwise places the
// characters in logical order as Latin. Each output pointer may be null.
TSize TCanvas::GetCharacterPlacementW(const WideString& text, std::vector<int32_t>* order,
                                      std::vector<uint8_t>* classes, std::vector<int32_t>* advances) {
  Record("GetCharacterPlacementW", {}, &text);
  const WideString shown = Shown(text);
  std::vector<int32_t> lefts, widths;
  std::vector<bool> rtl_run;
  // The sizes are checked because the arrays are indexed by text position below; an answer of
  // another length takes the simple path. lefts has one more entry, the right end of the line.
  if (Metrics().GetVisualCells(font_, shown, (text_align_ & TA_RTLREADING) != 0, lefts, widths, rtl_run) &&
      lefts.size() == text.size() + 1 && widths.size() == text.size() && rtl_run.size() == text.size()) {
    // Slots by the cells' left edges; a character without a width of its own (a mark)
    // before the cell that starts where it stands.
    const size_t n = text.size();
    // Maps a slot to its character; order is the reverse, from character to slot. For left edges
    // 16, 0, 8 the sorted slots hold characters 1, 2, 0, so order becomes 2, 0, 1.
    std::vector<size_t> at_slot(n);
    for (size_t i = 0; i < n; ++i) at_slot[i] = i;
    // The sort is stable, so characters equal in both edge and kind of width keep their logical
    // order.
    std::stable_sort(at_slot.begin(), at_slot.end(), [&](size_t a, size_t b) {
      if (lefts[a] != lefts[b]) return lefts[a] < lefts[b];
      return (widths[a] != 0) < (widths[b] != 0);
    });
    if (order) order->assign(n, 0);
    if (advances) advances->assign(n, 0);
    for (size_t slot = 0; slot < n; ++slot) {
      const size_t i = at_slot[slot];
      if (order) (*order)[i] = static_cast<int32_t>(slot);
      // An advance is the distance to the next slot's left edge, or to the line's end for the last
      // slot. With edges 16, 0, 8 and the end at 24, each character gets 8 before spacing.
      const int32_t next = slot + 1 < n ? lefts[at_slot[slot + 1]] : lefts[n];
      // Each code unit takes the character spacing, as the text is measured and drawn.
      if (advances) (*advances)[i] = WithinExtent(static_cast<int64_t>(std::max(next - lefts[i], 0)) + char_extra_);
    }
    if (classes) {
      classes->resize(n);
      for (size_t i = 0; i < n; ++i) (*classes)[i] = rtl_run[i] ? GCPCLASS_RIGHTTOLEFT : GCPCLASS_LATIN;
    }
    // The spacing is counted once per code unit, to agree with the advances above.
    return {WithinExtent(static_cast<int64_t>(lefts[n]) + static_cast<int64_t>(char_extra_) * static_cast<int64_t>(n)),
            Metrics().GetTextMetrics(font_).tmHeight};
  }
  std::vector<int32_t> adv = Metrics().GetAdvances(font_, shown);
  // Summed in 64 bits and kept within the widest extent, as ExtentOf does.
  int64_t sum = 0;
  for (int32_t& a : adv) {
    a = WithinExtent(static_cast<int64_t>(a) + char_extra_);
    sum = std::clamp<int64_t>(sum + a, -kMaxTextExtent, kMaxTextExtent);
  }
  const auto total = static_cast<int32_t>(sum);
  if (order) {
    order->resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) (*order)[i] = static_cast<int32_t>(i);
  }
  if (classes) classes->assign(text.size(), GCPCLASS_LATIN);
  // Moving empties adv, so this has to come after the sum.
  if (advances) *advances = std::move(adv);
  return {total, Metrics().GetTextMetrics(font_).tmHeight};
}

// Both axes report the same resolution, and an index not handled here gives 0.
int32_t TCanvas::GetDeviceCaps(int32_t index) const {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return kScreenPixelsPerInch;
    case HORZRES: return SurfaceSize().cx;
    case VERTRES: return SurfaceSize().cy;
    default: return 0;
  }
}

uint32_t TCanvas::GetFontLanguageInfo() {
  Record("GetFontLanguageInfo", {});
  return 0;
}

// Returns the previous spacing so that a caller can put it back. It affects later measuring and
// drawing, except where explicit advances are given.
int32_t TCanvas::SetTextCharacterExtra(int32_t extra) {
  Record("SetTextCharacterExtra", {extra});
  int32_t old = char_extra_;
  char_extra_ = extra;
  return old;
}

// GetCharacterPlacementW reads the TA_RTLREADING bit from this value to choose the reading
// direction.
uint32_t TCanvas::SetTextAlign(uint32_t align) {
  Record("SetTextAlign", {static_cast<int32_t>(align)});
  uint32_t old = text_align_;
  text_align_ = align;
  return old;
}

TRect TCanvas::ClipRect() const {
  TRect r;
  if (has_clip_) {
    r = clip_;
  } else {
    const TSize s = SurfaceSize();
    r = {0, 0, s.cx, s.cy};
  }
  // The clip is stored in device coordinates, so the origin is added back, the reverse of
  // ToDevice. Without a clip, a 100 x 50 surface with the origin at (10, 5) gives 10, 5, 110, 55.
  OffsetRect(r, window_org_.X, window_org_.Y);
  return r;
}

// Can only narrow the clip; ResetClip or RestoreDC widens it again. As the stored result is in
// device coordinates, a later SetWindowOrg does not move it.
void TCanvas::IntersectClipRect(const TRect& r) {
  Record("IntersectClipRect", {r.Left, r.Top, r.Right, r.Bottom});
  TRect current;
  if (has_clip_) {
    current = clip_;
  } else {
    const TSize s = SurfaceSize();
    current = {0, 0, s.cx, s.cy};
  }
  IntersectRect(clip_, current, ToDevice(r));
  // Set even when the intersection is empty: an empty clip shuts out everything, whereas no clip
  // means the whole surface.
  has_clip_ = true;
}

void TCanvas::ResetClip() {
  Record("ResetClip", {});
  has_clip_ = false;
  clip_ = TRect{};
}

// The pen position and the device clip are not adjusted, so the pen moves on the device with the
// new origin while the clip stays put.
TPoint TCanvas::SetWindowOrg(int32_t x, int32_t y) {
  Record("SetWindowOrg", {x, y});
  TPoint old = window_org_;
  window_org_ = {x, y};
  return old;
}

// Saves the origins, clip, spacing and alignment, but not the font, pen, brush or pen position.
// The returned level counts from 1 and is what RestoreDC accepts.
int32_t TCanvas::SaveDC() {
  Record("SaveDC", {});
  saved_.push_back({window_org_, has_clip_, clip_, char_extra_, text_align_, brush_org_});
  return static_cast<int32_t>(saved_.size());
}

bool TCanvas::RestoreDC(int32_t level) {
  Record("RestoreDC", {level});
  // Negative levels count back from the latest: with three saved states, -1 means level 3 and -2
  // means level 2. Level 0 and levels beyond the stack are refused with nothing changed.
  if (level < 0) level = static_cast<int32_t>(saved_.size()) + 1 + level;
  if (level < 1 || level > static_cast<int32_t>(saved_.size())) return false;
  // A copy is needed, because the resize below destroys this entry. The resize also drops states
  // saved after it, so a level can be restored only once.
  const SavedState s = saved_[static_cast<size_t>(level - 1)];
  saved_.resize(static_cast<size_t>(level - 1));
  window_org_ = s.window_org;
  has_clip_ = s.has_clip;
  clip_ = s.clip;
  char_extra_ = s.char_extra;
  text_align_ = s.text_align;
  brush_org_ = s.brush_org;
  return true;
}

TPoint TCanvas::SetBrushOrigin(int32_t x, int32_t y) {
  Record("SetBrushOrigin", {x, y});
  const TPoint old = brush_org_;
  brush_org_ = {x, y};
  return old;
}

// A null graphic leaves no trace in the log, while an empty one is logged but not drawn. The
// graphic paints itself through this canvas at its natural size.
void TCanvas::Draw(int32_t x, int32_t y, TGraphic* graphic) {
  if (!graphic) return;
  const int32_t w = graphic->Width();
  const int32_t h = graphic->Height();
  Record("Draw", {x, y, w, h});
  if (!graphic->Empty()) graphic->Draw(*this, Bounds(x, y, w, h));
}

// Logged even for a null or empty graphic, unlike Draw.
void TCanvas::StretchDraw(const TRect& r, TGraphic* graphic) {
  Record("StretchDraw", {r.Left, r.Top, r.Right, r.Bottom});
  if (graphic && !graphic->Empty()) graphic->Draw(*this, r);
}

void TCanvas::StretchPixels(const TRect& dest, const TPixelImage& image, const TRect& src_rect) {
  Record("StretchPixels", {dest.Left, dest.Top, dest.Right, dest.Bottom, src_rect.Left, src_rect.Top,
                           src_rect.Right, src_rect.Bottom});
  if (IsRectEmpty(dest) || IsRectEmpty(src_rect) || image.Width <= 0 || image.Height <= 0) return;
  // Only the destination moves with the window origin; the source rectangle is in the image's own
  // pixels.
  DevStretchPixels(ToDevice(dest), image, src_rect);
}

// ---- TRecordingCanvas -------------------------------------------------------------------

TRecordingCanvas::TRecordingCanvas(int32_t width, int32_t height, std::shared_ptr<TTextMetrics> metrics)
    : width_(width), height_(height), metrics_(metrics ? std::move(metrics) : std::make_shared<TSyntheticTextMetrics>()) {}

// Copies the arguments and the drawing state, so later changes do not alter the entry. Setters
// call Record before they store the new value, so a SetWindowOrg entry carries the old origin in
// WindowOrg and the new one in Args.
void TRecordingCanvas::Record(const char* op, std::vector<int32_t> args, const WideString* text,
                              const std::vector<int32_t>* dx) {
  TCanvasCall call;
  call.Op = op;
  call.Args = std::move(args);
  if (text) {
    call.Text = *text;
    call.HasText = true;
  }
  if (dx) call.Dx = *dx;
  call.Font = Font();
  call.Pen = Pen();
  call.Brush = Brush();
  call.CharExtra = TextCharacterExtra();
  call.WindowOrg = WindowOrg();
  call.BrushOrigin = BrushOrigin();
  log_.push_back(std::move(call));
}

// Gives one compact form, for example ExtTextOut(0,0,0,"ab",[5,6]). Quotes inside the text are not
// escaped.
std::string TCanvasCall::ToString() const {
  std::string s = Op + "(";
  bool first = true;
  auto sep = [&] {
    if (!first) s += ",";
    first = false;
  };
  for (int32_t a : Args) {
    sep();
    s += std::to_string(a);
  }
  // The flag tells a call with empty text, shown as "", from one that has no text at all.
  if (HasText) {
    sep();
    s += "\"" + Utf16ToUtf8(Text) + "\"";
  }
  if (!Dx.empty()) {
    sep();
    s += "[";
    for (size_t i = 0; i < Dx.size(); ++i) s += (i ? "," : "") + std::to_string(Dx[i]);
    s += "]";
  }
  return s + ")";
}

// Lists the calls in the order they were made, each ended by a newline.
std::string TRecordingCanvas::LogText() const {
  std::string s;
  for (const TCanvasCall& c : log_) s += c.ToString() + "\n";
  return s;
}

// Matches the whole name, so "TextOut" does not find "TextOutW". The entries are copies and stay
// valid while the log grows.
std::vector<TCanvasCall> TRecordingCanvas::Calls(std::string_view op) const {
  std::vector<TCanvasCall> r;
  for (const TCanvasCall& c : log_)
    if (c.Op == op) r.push_back(c);
  return r;
}

}  // namespace pelvar
