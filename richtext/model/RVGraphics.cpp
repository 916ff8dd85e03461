/*
 * Loads, saves, paints, creates and copies the picture classes. A bitmap is decoded into pixels
 * while loading, and Image is replaced only at the end, so a refused file leaves the earlier
 * picture in place. The encoded classes keep the raw bytes: loading calls ParseHeader for the
 * size, and JPEG and PNG pixels are decoded at the first Draw and kept until the next load. A
 * metafile keeps no pixels and plays its records at each Draw. Loading reads to the end of the
 * stream, so nothing else may follow the picture there.
 */
#include "richtext/model/RVGraphics.h"

#include <algorithm>
#include <vector>

#include "platform/sysutils.h"
#include "richtext/model/RVJPEG.h"
#include "richtext/model/RVMetafilePlayer.h"

namespace pelvar {

namespace {
// Reads up to four bytes, lowest first: the bytes 28 00 give 40. The caller must have checked that
// at + bytes lies within s.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}
// The same with the highest byte first, as JPEG and PNG store numbers: the bytes 01 00 give 256.
uint32_t Be(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}
void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::string ReadRest(TStream& stream) {
  const int64_t n = stream.Size() - stream.Position();
  // A position at or beyond the end gives an empty string, which the size checks of the loaders
  // then refuse.
  std::string s(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
  if (n > 0) stream.ReadBuffer(s.data(), n);
  return s;
}
// The canvas keeps the white brush and the grey pen afterwards.
void Placeholder(TCanvas& canvas, const TRect& rect) {
  canvas.Brush().SetColor(clWhite);
  canvas.Pen().Color = clGray;
  canvas.Rectangle(rect);
}
}  // namespace

// ---- Bitmap ------------------------------------------------------------------------------------

TColor TBitmap::TransparentColor() const {
  if (transparent_mode_ == tmFixed) return transparent_color_;
  // An empty bitmap has no corner pixel to read. Draw takes clDefault as a sign that no colour is
  // transparent.
  if (Image.Width <= 0 || Image.Height <= 0) return clDefault;
  // Row 0 of Image is the top one, so the bottom-left pixel is in row Height - 1.
  const uint32_t p = Image.At(0, Image.Height - 1);
  return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
  const TRect src{0, 0, Image.Width, Image.Height};
  const TColor key = transparent_ ? TransparentColor() : clNone;
  if (key == clNone || key == clDefault) {
    canvas.StretchPixels(rect, Image, src);
    return;
  }
  // The pixels of the transparent colour become fully transparent.
  const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(key));
  // A TColor has red in its lowest byte, a pixel has blue there, so the two are swapped: 0x0000FF
  // becomes 0xFF0000.
  const uint32_t argb = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
  // The masking is done on a copy, so that the bitmap keeps its own pixels for saving and for
  // later changes of the transparent colour.
  TPixelImage masked = Image;
  for (uint32_t& p : masked.Pixels)
    if ((p & 0xFFFFFFu) == argb) p = 0;
  canvas.StretchPixels(rect, masked, src);
}

void TBitmap::SaveToStream(TStream& stream) const {
  // A 2 x 2 bitmap has rows of 6 bytes padded to 8, so data_size is 16 and the whole file 70
  // bytes.
  const int32_t line = BytesPerScanLine();
  const uint32_t data_size = static_cast<uint32_t>(line) * static_cast<uint32_t>(Image.Height);
  std::string s;
  s += "BM";
  // The pixels start at 54, the 14 bytes of the file header plus the 40 of the info header. The
  // fields must be written in exactly this order and width.
  PutLe(s, 54 + data_size, 4);
  PutLe(s, 0, 4);
  PutLe(s, 54, 4);
  PutLe(s, 40, 4);
  PutLe(s, static_cast<uint32_t>(Image.Width), 4);
  PutLe(s, static_cast<uint32_t>(Image.Height), 4);
  PutLe(s, 1, 2);
  PutLe(s, 24, 2);
  PutLe(s, 0, 4);
  PutLe(s, data_size, 4);
  PutLe(s, 3780, 4);  // 96 dpi
  PutLe(s, 3780, 4);
  PutLe(s, 0, 4);
  PutLe(s, 0, 4);
  for (int32_t y = Image.Height - 1; y >= 0; --y) {
    const size_t row_start = s.size();
    for (int32_t x = 0; x < Image.Width; ++x) {
      const uint32_t p = Image.At(x, y);
      // Blue, green, red is the byte order of the format; the alpha byte is not saved.
      s += static_cast<char>(p & 0xFF);
      s += static_cast<char>((p >> 8) & 0xFF);
      s += static_cast<char>((p >> 16) & 0xFF);
    }
    // Fills the row up to the line length with zeros. The loader computes its row positions from
    // the same padding.
    s.append(static_cast<size_t>(line) - (s.size() - row_start), '\0');
  }
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

namespace {

[[noreturn]] void InvalidBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }

// A run-length bitmap above this many pixels must hold at least one two-byte code per row
// (the end-of-line code every encoder writes): a header of a few bytes cannot make the
// program fill a picture of millions of pixels. Smaller ones may end early (the rest black).
constexpr int64_t kRleFreePixels = int64_t{1} << 20;

// One colour channel of a pixel under a bit mask, scaled to 8 bits.
uint32_t Channel(uint32_t value, uint32_t mask) {
  // An absent channel reads as 0. The test must come first, since counting the trailing zeros of 0
  // is undefined and the division below would be by zero.
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const uint32_t max = mask >> shift;
  // Adding max / 2 rounds to the nearest value. With the mask 0x7C00 and the value 0x4000 the
  // channel is 16 of 31, and (16 * 255 + 15) / 31 gives 132. The product is 64 bits wide because a
  // mask may cover all 32 bits.
  return static_cast<uint32_t>((uint64_t{(value & mask) >> shift} * 255 + max / 2) / max);
}

// The pixels of a run-length encoded bitmap (8 or 4 bits per pixel), bottom-up; pixels the
// runs skip stay black.
void DecodeRle(const std::string& s, size_t at, int32_t bpp, const std::vector<uint32_t>& palette, TPixelImage& img) {
  // An index beyond the colour table gives opaque black instead of reading past the table.
  const auto colour = [&](uint32_t index) { return index < palette.size() ? palette[index] : 0xFF000000u; };
  int32_t x = 0, row = 0;
  const auto put = [&](uint32_t index) {
    // Pixels past the right edge are dropped while x keeps counting; only an end-of-line code
    // brings x back to 0. Row 0 is the bottom row, hence the flipped y.
    if (x < img.Width && row < img.Height) img.Set(x, img.Height - 1 - row, colour(index));
    ++x;
  };
  // Ends when no complete two-byte code is left or the top row is done. What has been decoded so
  // far stays.
  while (at + 2 <= s.size() && row < img.Height) {
    const uint8_t count = static_cast<uint8_t>(s[at]), value = static_cast<uint8_t>(s[at + 1]);
    at += 2;
    if (count > 0) {
      // At 4 bits the value holds two indices used in turn, the high half first: count 3 with
      // value 0x5A gives 5, 10, 5.
      for (int32_t i = 0; i < count; ++i) put(bpp == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++row;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // move right and up
      if (at + 2 > s.size()) return;
      x += static_cast<uint8_t>(s[at]);
      row += static_cast<uint8_t>(s[at + 1]);
      at += 2;
    } else {  // a run of single pixels, padded to a word
      // Five pixels at 4 bits take 3 bytes, and the position then moves on by 4 to stay on a word
      // boundary.
      const size_t bytes = bpp == 8 ? value : (value + 1u) / 2;
      if (at + bytes > s.size()) return;
      for (int32_t i = 0; i < value; ++i) {
        const uint8_t b = static_cast<uint8_t>(s[at + (bpp == 8 ? i : i / 2)]);
        put(bpp == 8 ? b : (i % 2 == 0 ? b >> 4 : b & 0x0F));
      }
      at += (bytes + 1) / 2 * 2;
    }
  }
}

}  // namespace

// Every uncompressed depth (1, 4 and 8 bits with a colour table, 16, 24 and 32 bits, with
// or without colour masks), run-length encoded 8- and 4-bit bitmaps, and the old 12-byte
// bitmap header with its 3-byte colour table.
void TBitmap::LoadFromStream(TStream& stream) {
  const std::string s = ReadRest(stream);
  // The smallest file accepted is the 14-byte file header with the 12-byte old header. This also
  // covers the fixed reads of the old header below.
  if (s.size() < 14 + 12 || s[0] != 'B' || s[1] != 'M') InvalidBitmap();
  const uint32_t header = Le(s, 14, 4);
  const bool core = header == 12;
  // The sum is made in 64 bits, since a header size near the 32-bit limit would wrap round and
  // pass the test.
  if (!core && (header < 40 || 14 + uint64_t{header} > s.size())) InvalidBitmap();
  int64_t w = 0, h = 0;
  uint32_t bpp = 0, compression = 0, used = 0;
  if (core) {
    w = Le(s, 18, 2);
    h = Le(s, 20, 2);
    bpp = Le(s, 24, 2);
  } else {
    w = static_cast<int32_t>(Le(s, 18, 4));
    h = static_cast<int32_t>(Le(s, 22, 4));
    bpp = Le(s, 28, 2);
    compression = Le(s, 30, 4);
    used = Le(s, 46, 4);
  }
  // A negative height means that the rows are stored from the top down. The 64-bit h lets even the
  // lowest 32-bit value be negated.
  const bool top_down = h < 0;
  if (top_down) h = -h;
  const bool rle = (compression == 1 && bpp == 8) || (compression == 2 && bpp == 4);
  const bool masks = compression == 3 && (bpp == 16 || bpp == 32);
  // These limits also keep the products below within 64 bits and the later casts to int32_t exact.
  // DecodeRle places rows only from the bottom up, so a top-down run-length bitmap is refused.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || (top_down && rle)) InvalidBitmap();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) InvalidBitmap();
  if (compression != 0 && !rle && !masks) InvalidBitmap();
  // As many pixels as a decoded JPEG or PNG picture may have, whatever the depth.
  if (w * h > RV_MAX_DECODED_PIXELS) InvalidBitmap();
  // The colour masks follow a 40-byte header and are part of the longer ones.
  size_t at = 14 + header;
  uint32_t red = 0x00FF0000u, green = 0x0000FF00u, blue = 0x000000FFu;
  // Without masks a 16-bit pixel has 5 bits for each channel and the top bit unused.
  if (bpp == 16) red = 0x7C00, green = 0x03E0, blue = 0x001F;
  if (masks) {
    const size_t m = header == 40 ? at : 14 + 40;
    if (m + 12 > s.size()) InvalidBitmap();
    red = Le(s, m, 4), green = Le(s, m + 4, 4), blue = Le(s, m + 8, 4);
    // Masks that follow the header push the colour table back, so at must step over them before
    // the table is read.
    if (header == 40) at += 12;
  }
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    const size_t entry = core ? 3 : 4;
    // A count of 0 in the header means the full table of the depth, 16 entries for 4 bits. A table
    // cut short by the end of the file leaves the palette smaller, and its missing colours come
    // out black.
    const size_t count = std::min<size_t>(used ? used : (1u << bpp), 256);
    for (size_t i = 0; i < count && at + entry <= s.size(); ++i, at += entry) palette.push_back(0xFF000000u | Le(s, at, 3));
  }
  // The bits start where the file header says, or right after the colour table when the
  // offset leads into the headers or beyond the file.
  uint64_t offset = Le(s, 10, 4);
  // From here on offset is at least at, the end of the headers and colour table.
  if (offset < at || offset >= s.size()) offset = at;
  // The data must be there before the pixels are made.
  const int64_t data_size = static_cast<int64_t>(s.size()) - static_cast<int64_t>(offset);
  if (rle) {
    if (w * h > kRleFreePixels && data_size / 2 < h) InvalidBitmap();
    TPixelImage img(static_cast<int32_t>(w), static_cast<int32_t>(h), 0xFF000000u);
    DecodeRle(s, static_cast<size_t>(offset), static_cast<int32_t>(bpp), palette, img);
    Image = std::move(img);
    return;
  }
  // Rows are padded to 32 bits: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16 bytes.
  const int64_t line = (w * bpp + 31) / 32 * 4;
  // This one test covers every read of s in the loops below, which have no checks of their own.
  if (line * h > data_size) InvalidBitmap();
  TPixelImage img(static_cast<int32_t>(w), static_cast<int32_t>(h), 0xFF000000u);
  const auto colour = [&](uint32_t index) { return index < palette.size() ? palette[index] : 0xFF000000u; };
  for (int64_t row = 0; row < h; ++row) {
    const size_t base = static_cast<size_t>(offset + line * row);
    const int32_t y = static_cast<int32_t>(top_down ? row : h - 1 - row);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = 0;
      switch (bpp) {
        // The leftmost pixel is the highest bit of its byte, so x = 0 shifts by 7 and x = 7 by 0.
        case 1: p = colour((static_cast<uint8_t>(s[base + x / 8]) >> (7 - x % 8)) & 1); break;
        case 4: p = colour((static_cast<uint8_t>(s[base + x / 2]) >> (x % 2 == 0 ? 4 : 0)) & 0x0F); break;
        case 8: p = colour(static_cast<uint8_t>(s[base + x])); break;
        case 24: p = 0xFF000000u | Le(s, base + static_cast<size_t>(x) * 3, 3); break;
        // Depths 16 and 32, through the channel masks. Any alpha in the file is ignored and the
        // pixel made opaque.
        default: {
          const uint32_t v = Le(s, base + static_cast<size_t>(x) * (bpp / 8), static_cast<int>(bpp / 8));
          p = 0xFF000000u | Channel(v, red) << 16 | Channel(v, green) << 8 | Channel(v, blue);
        }
      }
      img.Set(x, y, p);
    }
  }
  Image = std::move(img);
}

// ---- Pictures kept as bytes --------------------------------------------------------------------

void TRVEncodedGraphic::Draw(TCanvas& canvas, const TRect& rect) {
  if (!decode_tried_) {
    // Set before decoding, so that bytes that do not decode are tried once and not again at every
    // repaint.
    decode_tried_ = true;
    auto image = std::make_shared<TPixelImage>();
    if (Decode(*image) && image->Width > 0 && image->Height > 0) decoded_ = std::move(image);
  }
  if (decoded_)
    canvas.StretchPixels(rect, *decoded_, TRect{0, 0, decoded_->Width, decoded_->Height});
  else
    Placeholder(canvas, rect);
}

void TRVEncodedGraphic::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
}

void TRVEncodedGraphic::LoadFromStream(TStream& stream) {
  std::string old;
  old.swap(Data);
  Data = ReadRest(stream);
  try {
    // The ParseHeader overrides throw before they change any size field, so putting the old bytes
    // back restores the previous picture whole.
    ParseHeader();
  } catch (...) {
    Data.swap(old);
    throw;
  }
  // Reached only after the new header was accepted; otherwise Draw would go on showing the pixels
  // of the old bytes.
  decoded_.reset();
  decode_tried_ = false;
}

void TJPEGImage::ParseHeader() {
  const std::string& s = Data;
  if (s.size() < 4 || static_cast<uint8_t>(s[0]) != 0xFF || static_cast<uint8_t>(s[1]) != 0xD8)
    throw EInvalidGraphic("JPEG error #53");
  size_t p = 2;
  // Walks from segment to segment until a frame header gives the size.
  while (p + 4 <= s.size()) {
    if (static_cast<uint8_t>(s[p]) != 0xFF) throw EInvalidGraphic("JPEG error #53");
    const uint8_t marker = static_cast<uint8_t>(s[p + 1]);
    // Any number of 0xFF fill bytes may stand before a marker, so step on by one byte only.
    if (marker == 0xFF) {
      ++p;
      continue;
    }
    const uint32_t len = Be(s, p + 2, 2);
    // C4, C8 and CC lie in the range of the frame markers but do not start a frame, so they are
    // skipped like other segments.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (p + 9 > s.size()) break;
      // After the marker and the length, two bytes each, comes one byte of sample precision, then
      // the height before the width.
      height_ = static_cast<int32_t>(Be(s, p + 5, 2));
      width_ = static_cast<int32_t>(Be(s, p + 7, 2));
      return;
    }
    // The length counts its own two bytes, so less than 2 is invalid. A segment at 2 with length
    // 16 leads to the next marker at 20.
    if (len < 2) break;
    p += 2 + len;
  }
  throw EInvalidGraphic("JPEG error #53");
}

bool TJPEGImage::Decode(TPixelImage& image) const { return RVDecodeJPEG(Data, image); }

bool TPNGImage::Decode(TPixelImage& image) const { return RVDecodePNG(Data, image); }

void TPNGImage::ParseHeader() {
  static const char sig[] = "\x89PNG\r\n\x1a\n";
  // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk name
  // and 4 for each size.
  if (Data.size() < 24 || Data.compare(0, 8, sig, 8) != 0 || Data.compare(12, 4, "IHDR") != 0)
    throw EInvalidGraphic("The PNG image is not valid");
  width_ = static_cast<int32_t>(Be(Data, 16, 4));
  height_ = static_cast<int32_t>(Be(Data, 20, 4));
}

// ---- Metafile ----------------------------------------------------------------------------------

void TMetafile::ParseHeader() {
  // An enhanced metafile: its first record is the header (type 1) with the signature
  // " EMF" and the picture frame (left, top, right, bottom) in 0.01 mm.
  if (Data.size() >= 88 && Le(Data, 0, 4) == 1 && Le(Data, 40, 4) == 0x464D4520u) {
    const uint32_t header = Le(Data, 4, 4);
    // Widened to 64 bits so that the difference of two extreme 32-bit coordinates cannot overflow.
    const auto i32 = [&](size_t at) { return int64_t{static_cast<int32_t>(Le(Data, at, 4))}; };
    const int64_t mw = i32(32) - i32(24), mh = i32(36) - i32(28);
    if (header < 88 || header > Data.size() || mw < 0 || mh < 0 || mw > 10000000 || mh > 10000000)
      throw EInvalidGraphic("Invalid metafile");
    mm_width_ = static_cast<int32_t>(mw);
    mm_height_ = static_cast<int32_t>(mh);
    // Converts 0.01 mm to pixels at 96 dpi; 1270 is half of 2540 and rounds to nearest. A frame
    // 1000 wide gives 97270 / 2540 = 38 pixels, where plain division would give 37.
    width_ = static_cast<int32_t>((mw * 96 + 1270) / 2540);
    height_ = static_cast<int32_t>((mh * 96 + 1270) / 2540);
    Inch = 0;
    Enhanced = true;
    return;
  }
  // Placeable header: key 0x9AC6CDD7, handle, left, top, right, bottom (16-bit), inch.
  if (Data.size() < 22 + 18 || Le(Data, 0, 4) != 0x9AC6CDD7u) throw EInvalidGraphic("Invalid metafile");
  // The box coordinates are signed, as its left and top may be negative.
  const auto i16 = [&](size_t at) { return static_cast<int16_t>(Le(Data, at, 2)); };
  const int32_t w = i16(10) - i16(6), h = i16(12) - i16(8);
  Inch = static_cast<int32_t>(Le(Data, 14, 2));
  // A header with 0 units per inch is measured at 1440, which also avoids a division by zero; Inch
  // itself keeps the 0.
  const int32_t inch = Inch > 0 ? Inch : 1440;
  width_ = w * 96 / inch;
  height_ = h * 96 / inch;
  Enhanced = false;
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
  if (!RVPlayMetafile(Data, Enhanced, canvas, rect)) Placeholder(canvas, rect);
}

// A placeable metafile has no frame in millimetres, so its size is worked back from the pixels: 96
// pixels give 2540.
int32_t TMetafile::MMWidth() const { return Enhanced ? mm_width_ : width_ * 2540 / 96; }
int32_t TMetafile::MMHeight() const { return Enhanced ? mm_height_ : height_ * 2540 / 96; }

void TMetafile::SetEmpty(int32_t width, int32_t height) {
  Inch = 1440;
  // At 1440 units per inch and 96 dpi a pixel is 15 units, so a width of 100 becomes 1500.
  const int32_t w = width * 1440 / 96, h = height * 1440 / 96;
  std::string s;
  PutLe(s, 0x9AC6CDD7u, 4);
  PutLe(s, 0, 2);
  PutLe(s, 0, 2);
  PutLe(s, 0, 2);
  PutLe(s, static_cast<uint32_t>(w), 2);
  PutLe(s, static_cast<uint32_t>(h), 2);
  PutLe(s, 1440, 2);
  PutLe(s, 0, 4);
  uint16_t check = 0;
  // The checksum is the exclusive or of the ten 16-bit words before it, so it must be taken when
  // exactly those 20 bytes are written.
  for (size_t i = 0; i < 20; i += 2) check ^= static_cast<uint16_t>(Le(s, i, 2));
  PutLe(s, check, 2);
  // The metafile header (9 words) and the end-of-file record (3 words).
  PutLe(s, 1, 2);
  PutLe(s, 9, 2);
  PutLe(s, 0x0300, 2);
  PutLe(s, 9 + 3, 4);
  PutLe(s, 0, 2);
  PutLe(s, 3, 4);
  PutLe(s, 0, 2);
  PutLe(s, 3, 4);
  PutLe(s, 0, 2);
  Data = s;
  // Reading the bytes back sets the size fields by the same path as a loaded file and clears
  // Enhanced.
  ParseHeader();
}

// ---- Factory -----------------------------------------------------------------------------------

AnsiString RVGraphicClassName(const TGraphic* g) {
  // The names are those RV_CreateGraphicDefault knows, so a name stored with a picture can make
  // its class again. Null or another class gives an empty string.
  if (dynamic_cast<const TBitmap*>(g)) return "TBitmap";
  if (dynamic_cast<const TJPEGImage*>(g)) return "TJPEGImage";
  if (dynamic_cast<const TPNGImage*>(g)) return "TPNGImage";
  if (dynamic_cast<const TMetafile*>(g)) return "TMetafile";
  return AnsiString();
}

std::function<std::unique_ptr<TGraphic>(const AnsiString&)> RVGraphicFactory = RV_CreateGraphicDefault;

std::unique_ptr<TGraphic> RVCreateGraphic(const AnsiString& name) {
  // A host that clears the factory gets the default classes back.
  return RVGraphicFactory ? RVGraphicFactory(name) : RV_CreateGraphicDefault(name);
}

bool RV_GraphicCanBeTransparent(const TGraphic* graphic) {
  if (dynamic_cast<const TBitmap*>(graphic)) return graphic->Transparent();
  return !dynamic_cast<const TJPEGImage*>(graphic);
}

std::unique_ptr<TGraphic> RV_CreateGraphicDefault(const AnsiString& name) {
  if (SameText(name, "TBitmap")) return std::make_unique<TBitmap>();
  if (SameText(name, "TJPEGImage")) return std::make_unique<TJPEGImage>();
  if (SameText(name, "TPNGImage")) return std::make_unique<TPNGImage>();
  if (SameText(name, "TMetafile")) return std::make_unique<TMetafile>();
  return nullptr;
}

std::unique_ptr<TBitmap> RVMakeBadPicture() {
  constexpr int32_t n = 20;
  auto b = std::make_unique<TBitmap>(n, n);
  for (int32_t i = 0; i < n; ++i) {
    b->Image.Set(i, 0, 0xFF808080u), b->Image.Set(i, n - 1, 0xFF808080u);
    b->Image.Set(0, i, 0xFF808080u), b->Image.Set(n - 1, i, 0xFF808080u);
    // Both diagonals at once: at i = 4 the pixels (4, 4) and (15, 4) are set, so the cross keeps 4
    // pixels from the edges.
    if (i >= 4 && i < n - 4) b->Image.Set(i, i, 0xFFFF0000u), b->Image.Set(n - 1 - i, i, 0xFFFF0000u);
  }
  return b;
}

// A class not listed here gives nullptr just as a null picture does, so callers must test the
// result. Copies of encoded pictures take the bytes and share pixels already decoded.
std::unique_ptr<TGraphic> RVCopyGraphic(const TGraphic* g) {
  if (!g) return nullptr;
  if (auto* b = dynamic_cast<const TBitmap*>(g)) return std::make_unique<TBitmap>(*b);
  if (auto* j = dynamic_cast<const TJPEGImage*>(g)) return std::make_unique<TJPEGImage>(*j);
  if (auto* p = dynamic_cast<const TPNGImage*>(g)) return std::make_unique<TPNGImage>(*p);
  if (auto* m = dynamic_cast<const TMetafile*>(g)) return std::make_unique<TMetafile>(*m);
  return nullptr;
}

}  // namespace pelvar
