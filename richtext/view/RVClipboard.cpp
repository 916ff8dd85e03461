/*
 * Moves pictures, native blocks, RTF and text between the program and the clipboard, and chooses
 * which of the offered formats a paste should use. A paste first asks RVChoosePasteFormat or
 * RVChooseTextOrPictureFormat, then calls the reader for the answer. Readers report missing or
 * malformed data by false or null instead of throwing, while putting a picture on the clipboard
 * throws when it cannot be done. The pairs that make and read a block, for bitmaps and for native
 * data, must keep to the same byte layout.
 */
#include "richtext/view/RVClipboard.h"

#include <algorithm>
#include <cctype>

#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "richtext/model/RVConst.h"
#include "richtext/model/RVFuncs.h"

namespace pelvar {

namespace {
// Reads four bytes, lowest first, by starting at the last one and shifting: 05 01 00 00 gives 261.
// The cast to uint8_t keeps bytes above 7F from being sign-extended. The caller must make sure
// that four bytes exist at that position.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}
}  // namespace

// A registered format's id is handed out at run time, so it can't be a constant; the static keeps
// the answer of the first call.
uint16_t CFRV_PNG() {
  static const uint16_t id = RegisterClipboardFormat("PNG");
  return id;
}

uint16_t CFRV_JFIF() {
  static const uint16_t id = RegisterClipboardFormat("JFIF");
  return id;
}

// ---- Pictures -----------------------------------------------------------------------------------

std::string RVBitmapToDIB(const TBitmap& bitmap) {
  TDIBPixels p;
  p.Width = bitmap.Image.Width;
  p.Height = bitmap.Image.Height;
  p.Pixels = bitmap.Image.Pixels;
  return MakePackedDIB(p);
}

// Returns null when the bytes don't parse as a packed DIB. The pixels are moved, not copied, out
// of the temporary.
std::unique_ptr<TBitmap> RVBitmapFromDIB(const std::string& dib) {
  TDIBPixels p;
  if (!ReadPackedDIB(dib, p)) return nullptr;
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->Image.Width = p.Width;
  bitmap->Image.Height = p.Height;
  bitmap->Image.Pixels = std::move(p.Pixels);
  return bitmap;
}

// Gives the clipboard format and bytes for a picture, or false for an empty picture or an
// unsupported type, leaving both outputs untouched.
bool RVGraphicClipboardData(const TGraphic& graphic, uint16_t& format, std::string& data) {
  if (graphic.Empty()) return false;
  if (auto* b = dynamic_cast<const TBitmap*>(&graphic)) {
    // CF_BITMAP carries packed DIB bytes here, not a bitmap handle; RVReadClipboardBitmap relies
    // on that.
    format = CF_BITMAP;
    data = RVBitmapToDIB(*b);
    return true;
  }
  if (auto* m = dynamic_cast<const TMetafile*>(&graphic)) {
    format = m->Enhanced ? CF_ENHMETAFILE : CF_METAFILEPICT;
    data = m->Data;
    return true;
  }
  if (auto* p = dynamic_cast<const TPNGImage*>(&graphic)) {
    format = CFRV_PNG();
    data = p->Data;
    return true;
  }
  if (auto* j = dynamic_cast<const TJPEGImage*>(&graphic)) {
    format = CFRV_JFIF();
    data = j->Data;
    return true;
  }
  return false;
}

void RVAssignGraphicToClipboard(TClipboard& clipboard, const TGraphic& graphic) {
  uint16_t format = 0;
  std::string data;
  // Both failures throw before SetAsHandle, so the clipboard isn't given a partial picture.
  if (!RVGraphicClipboardData(graphic, format, data)) throw EInvalidGraphic("Unsupported clipboard format");
  HGLOBAL block = GlobalAllocCopy(GMEM_MOVEABLE | GMEM_DDESHARE, data);
  if (!block) throw EOutOfMemory("Out of memory");
  clipboard.SetAsHandle(format, block);
}

// ---- Native blocks ------------------------------------------------------------------------------

bool RVReadRVFBlock(const std::string& block, std::string& rvf) {
  if (block.size() < 4) return false;
  const uint64_t n = Le32(block, 0);
  // The length is compared with the bytes after the header; the size test above keeps that
  // subtraction from wrapping. Bytes beyond the stated length are ignored, since a global block
  // may be larger than requested: a 10-byte block with length 5 yields bytes 4 to 8, and length 7
  // is refused.
  if (n > block.size() - 4) return false;
  rvf.assign(block, 4, static_cast<size_t>(n));
  return true;
}

std::string RVMakeRVFBlock(const std::string& rvf) {
  std::string block;
  const uint32_t n = static_cast<uint32_t>(rvf.size());
  // The length goes lowest byte first, as Le32 reads it: 300 is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) block += static_cast<char>((n >> (8 * i)) & 0xFF);
  block += rvf;
  return block;
}

// ---- HTML source folder -------------------------------------------------------------------------

AnsiString RVGetHTMLSourceFolder(const std::string& data) {
  static const std::string kKey = "SourceURL:";
  const size_t at = data.find(kKey);
  if (at == std::string::npos) return AnsiString();
  // The address runs to the end of its line, to a zero byte or to the end of the data, whichever
  // comes first.
  size_t end = at + kKey.size();
  while (end < data.size() && data[end] != '\0' && data[end] != '\n' && data[end] != '\r') ++end;
  std::string line = data.substr(at + kKey.size(), end - at - kKey.size());
  // The scheme is compared in lower case, so its spelling in the data doesn't matter.
  const AnsiString head = AnsiLowerCase(line.substr(0, 7));
  const bool http = head == "http://";
  const bool file = head == "file://";
  // A file URL escapes its path ("%20" for a space, each byte of a UTF-8 letter as "%XX"):
  // the folder on disk is the unescaped one. A web address stays as it is written.
  if (file) line = RV_DecodeURL(line);
  // This must follow the unescaping: the "%XX" bytes of one letter form valid UTF-8 only once they
  // are decoded together.
  AnsiString url = Utf8ToAnsi(line);
  if (http || file) url.erase(0, 7);
  // "file:///C:/d/x.html": the slash before a drive letter belongs to the URL, not to the
  // path.
  if (file && url.size() >= 3 && url[0] == '/' && std::isalpha(static_cast<uint8_t>(url[1])) &&
      (url[2] == ':' || url[2] == '|')) {
    // After the erase the drive letter stands at 0 and its mark at 1, so "/C|/d" becomes "C|/d"
    // and then "C:/d".
    url.erase(0, 1);
    if (url[1] == '|') url[1] = ':';
  }
  // One kind of separator lets a single search find the folder's end: C:/d/x.html becomes
  // C:\d\x.html and is cut to C:\d\. Web addresses get their slashes and scheme back below.
  std::replace(url.begin(), url.end(), '/', '\\');
  const size_t last = url.rfind('\\');
  url = last == AnsiString::npos ? AnsiString() : url.substr(0, last + 1);
  if (http) {
    std::replace(url.begin(), url.end(), '\\', '/');
    url = "http://" + url;
  }
  return url;
}

AnsiString RVGetClipboardHTMLSourceFolder(TClipboard& clipboard) {
  if (!clipboard.HasFormat(CFRV_HTML())) return AnsiString();
  HGLOBAL block = clipboard.GetAsHandle(CFRV_HTML());
  return block ? RVGetHTMLSourceFolder(block->Data) : AnsiString();
}

// ---- Choosing a format -----------------------------------------------------------------------------

TRVPasteFormat RVChooseTextOrPictureFormat(TClipboard& clipboard, bool unicode_style) {
  // Text wins over pictures. When both kinds of text are offered, the style decides; Unicode text
  // alone is taken for either style.
  const bool has_text = clipboard.HasFormat(CF_TEXT);
  if (clipboard.HasFormat(CF_UNICODETEXT)) return unicode_style || !has_text ? rvpfUnicodeText : rvpfText;
  if (has_text) return rvpfText;
  if (clipboard.HasFormat(CF_BITMAP)) return rvpfBitmap;
  if (clipboard.HasFormat(CF_METAFILEPICT)) return rvpfMetafile;
  return rvpfNone;
}

// The richest format is preferred: native data, then RTF, then plain text or a picture.
TRVPasteFormat RVChoosePasteFormat(TClipboard& clipboard, bool unicode_style) {
  if (clipboard.HasFormat(CFRV_RVF())) return rvpfRVF;
  if (clipboard.HasFormat(CFRV_RTF())) return rvpfRTF;
  return RVChooseTextOrPictureFormat(clipboard, unicode_style);
}

// Tests the same formats that RVChoosePasteFormat can answer with, so the two must be changed
// together.
bool RVCanPaste(TClipboard& clipboard) {
  return clipboard.HasFormat(CF_TEXT) || clipboard.HasFormat(CF_UNICODETEXT) || clipboard.HasFormat(CF_BITMAP) ||
         clipboard.HasFormat(CF_METAFILEPICT) || clipboard.HasFormat(CFRV_RTF()) || clipboard.HasFormat(CFRV_RVF());
}

// ---- Readers --------------------------------------------------------------------------------------

namespace {
void Fill(TMemoryStream& stream, const std::string& data) {
  stream.Clear();
  if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Rewinds so that the caller reads from the start and not from the end of what was just written.
  stream.SetPosition(0);
}
}  // namespace

bool RVReadClipboardRVF(TClipboard& clipboard, TMemoryStream& stream) {
  HGLOBAL block = clipboard.GetAsHandle(CFRV_RVF());
  std::string rvf;
  // The stream is only touched after the block has parsed, so a failure leaves its old content. A
  // block of stated length 0 still succeeds, with an empty stream, whereas RVReadClipboardRTF
  // refuses empty data.
  if (!block || !RVReadRVFBlock(block->Data, rvf)) return false;
  Fill(stream, rvf);
  return true;
}

bool RVReadClipboardRTF(TClipboard& clipboard, TMemoryStream& stream) {
  HGLOBAL block = clipboard.GetAsHandle(CFRV_RTF());
  if (!block || block->Data.empty()) return false;
  Fill(stream, block->Data);
  return true;
}

bool RVReadClipboardUnicodeText(TClipboard& clipboard, AnsiString& raw) {
  HGLOBAL block = clipboard.GetAsHandle(CF_UNICODETEXT);
  if (!block) return false;
  const std::string& d = block->Data;
  // The text ends at a zero pair on an even offset, so the bytes 41 00 00 01 are two units and no
  // end. Without a terminator all whole units are taken and an odd last byte is dropped.
  size_t n = 0;
  while (n + 1 < d.size() && !(d[n] == 0 && d[n + 1] == 0)) n += 2;
  raw = d.substr(0, n);
  // Empty text counts as failure here, with raw already overwritten; RVReadClipboardText succeeds
  // whenever CF_TEXT is present.
  return !raw.empty();
}

bool RVReadClipboardText(TClipboard& clipboard, AnsiString& text) {
  if (!clipboard.HasFormat(CF_TEXT)) return false;
  text = clipboard.AsText();
  return true;
}

std::unique_ptr<TBitmap> RVReadClipboardBitmap(TClipboard& clipboard) {
  HGLOBAL block = clipboard.GetAsHandle(CF_BITMAP);
  return block ? RVBitmapFromDIB(block->Data) : nullptr;
}

std::unique_ptr<TMetafile> RVReadClipboardMetafile(TClipboard& clipboard) {
  HGLOBAL block = clipboard.GetAsHandle(CF_METAFILEPICT);
  // The enhanced format is a fallback, as RVGraphicClipboardData may have stored the picture under
  // either one.
  if (!block) block = clipboard.GetAsHandle(CF_ENHMETAFILE);
  if (!block) return nullptr;
  auto metafile = std::make_unique<TMetafile>();
  try {
    TStringStream stream(block->Data);
    metafile->LoadFromStream(stream);
  } catch (const EInvalidGraphic&) {
    // Only bad picture data turns into null; other exceptions pass to the caller.
    return nullptr;
  }
  // The returned metafile therefore has a nonzero Inch even when its data gives none.
  if (metafile->Inch == 0) metafile->Inch = 1440;
  return metafile;
}

}  // namespace pelvar
