// Windows and enhanced metafiles written record by record for the tests, and the drawing
// both kinds hold in the tests: a 1000 x 500 logical picture (200 x 100 pixels) with a red
// rectangle (100, 100)-(400, 300) drawn with a red pen, the text "Kůň" 150 units high at
// (500, 50), a blue 2 x 2 bitmap stretched over (600, 300)-(900, 450), and in green the
// upper right quarter (a pie slice counterclockwise from east to north) of the ellipse in
// (100, 320)-(300, 480).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace pelvar::mftest {

inline void Put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::string Words(std::initializer_list<int32_t> words) {
  std::string s;
  for (int32_t w : words) Put(s, static_cast<uint32_t>(w), 2);
  return s;
}
inline std::string Dwords(std::initializer_list<int64_t> dwords) {
  std::string s;
  for (int64_t d : dwords) Put(s, static_cast<uint32_t>(d), 4);
  return s;
}

// A device-independent bitmap (40-byte header, 24 bits) of one colour (0xRRGGBB).
inline std::string Dib(int32_t w, int32_t h, uint32_t rgb) {
  std::string s = Dwords({40, w, h}) + Words({1, 24}) + Dwords({0, 0, 3780, 3780, 0, 0});
  const int32_t line = (w * 3 + 3) / 4 * 4;
  for (int32_t y = 0; y < h; ++y) {
    std::string row;
    for (int32_t x = 0; x < w; ++x) Put(row, rgb, 3);
    row.resize(static_cast<size_t>(line), '\0');
    s += row;
  }
  return s;
}

// A Windows metafile: records added one by one; Records() is what RTF holds, File() the
// file with its placeable header.
class Wmf {
 public:
  Wmf& Rec(uint16_t function, const std::string& params) {
    Put(records_, static_cast<uint32_t>(3 + (params.size() + 1) / 2), 4);
    Put(records_, function, 2);
    records_ += params;
    if (params.size() % 2) records_ += '\0';
    return *this;
  }
  // A record whose size word is given as it is.
  Wmf& Raw(const std::string& bytes) {
    records_ += bytes;
    return *this;
  }
  std::string Records(uint16_t objects = 8) const {
    std::string s = Words({1, 9, 0x0300});
    Put(s, static_cast<uint32_t>((18 + records_.size() + 6) / 2), 4);
    s += Words({objects});
    Put(s, 0, 4);
    s += Words({0});
    return s + records_ + Dwords({3}) + Words({0});
  }
  std::string File(int16_t right, int16_t bottom, uint16_t inch) const {
    std::string h = Dwords({static_cast<int64_t>(0x9AC6CDD7u)}) + Words({0, 0, 0, right, bottom, inch}) + Dwords({0});
    uint16_t check = 0;
    for (size_t i = 0; i < 20; i += 2)
      check ^= static_cast<uint16_t>(static_cast<uint8_t>(h[i]) | static_cast<uint8_t>(h[i + 1]) << 8);
    Put(h, check, 2);
    return h + Records();
  }

 private:
  std::string records_;
};

// The test drawing as Windows metafile records.
inline Wmf TestWmf() {
  Wmf w;
  w.Rec(0x0103, Words({8}))                      // anisotropic
      .Rec(0x020B, Words({0, 0}))                // window origin
      .Rec(0x020C, Words({500, 1000}))           // window extent
      .Rec(0x02FC, Words({0}) + Dwords({0x0000FF}) + Words({0}))  // red brush: object 0
      .Rec(0x02FA, Words({0, 0, 0}) + Dwords({0x0000FF}))         // red pen: object 1
      .Rec(0x012D, Words({0}))
      .Rec(0x012D, Words({1}))
      .Rec(0x041B, Words({300, 400, 100, 100}));  // rectangle (bottom, right, top, left)
  std::string font = Words({-150, 0, 0, 0, 400}) + std::string("\0\0\0\xEE\0\0\0\0", 8) + "DejaVu Sans";
  font.resize(18 + 32, '\0');
  w.Rec(0x02FB, font)  // object 2
      .Rec(0x012D, Words({2}))
      .Rec(0x0209, Dwords({0}))
      .Rec(0x0102, Words({1}))
      .Rec(0x012E, Words({0}))
      .Rec(0x0521, Words({3}) + std::string("K\xF9\xF2\0", 4) + Words({50, 500}))  // "Kůň" in 1250
      .Rec(0x0F43, Dwords({0x00CC0020}) + Words({0, 2, 2, 0, 0, 150, 300, 300, 600}) + Dib(2, 2, 0x0000FF))
      .Rec(0x02FC, Words({0}) + Dwords({0x00FF00}) + Words({0}))  // green brush: object 3
      .Rec(0x02FA, Words({0, 0, 0}) + Dwords({0x00FF00}))         // green pen: object 4
      .Rec(0x012D, Words({3}))
      .Rec(0x012D, Words({4}))
      .Rec(0x081A, Words({320, 200, 400, 300, 480, 300, 320, 100}));  // pie
  return w;
}

// An enhanced metafile: records added one by one, File() with its header. The reference
// device has 96 pixels per inch; the frame is 200 x 100 pixels.
class Emf {
 public:
  Emf& Rec(uint32_t type, const std::string& params) {
    std::string p = params;
    while (p.size() % 4) p += '\0';
    Put(records_, type, 4);
    Put(records_, static_cast<uint32_t>(8 + p.size()), 4);
    records_ += p;
    ++count_;
    return *this;
  }
  Emf& Raw(const std::string& bytes) {
    records_ += bytes;
    return *this;
  }
  std::string File(uint16_t handles = 8) const {
    std::string h = Dwords({1, 108, 0, 0, 199, 99, 0, 0, 5292, 2646, 0x464D4520, 0x10000});
    const std::string eof = Dwords({14, 20, 0, 16, 20});
    Put(h, static_cast<uint32_t>(108 + records_.size() + eof.size()), 4);
    Put(h, count_ + 2, 4);
    h += Words({handles, 0});
    h += Dwords({0, 0, 0, 960, 960, 254, 254, 0, 0, 0, 0, 0});
    return h + records_ + eof;
  }

 private:
  std::string records_;
  uint32_t count_ = 0;
};

inline std::string Utf16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) Put(out, c, 2);
  return out;
}

// The test drawing as enhanced metafile records.
inline Emf TestEmf() {
  Emf e;
  e.Rec(17, Dwords({8}))
      .Rec(9, Dwords({1000, 500}))
      .Rec(11, Dwords({200, 100}))
      .Rec(39, Dwords({1, 0, 0x0000FF, 0}))       // red brush: handle 1
      .Rec(37, Dwords({1}))
      .Rec(38, Dwords({2, 0, 0, 0, 0x0000FF}))     // red pen: handle 2
      .Rec(37, Dwords({2}))
      .Rec(43, Dwords({100, 100, 400, 300}));
  std::string font = Dwords({3, -150, 0, 0, 0, 400}) + std::string("\0\0\0\xEE\0\0\0\0", 8) + Utf16(u"DejaVu Sans");
  font.resize(4 + 28 + 64, '\0');
  e.Rec(82, font)
      .Rec(37, Dwords({3}))
      .Rec(24, Dwords({0}))
      .Rec(18, Dwords({1}))
      .Rec(22, Dwords({0}));
  // ExtTextOutW: bounds, graphics mode, scales, then the text record (its string at 76).
  e.Rec(84, Dwords({0, 0, 0, 0, 1, 0, 0, 500, 50, 3, 76, 0, 0, 0, 0, 0, 0}) + Utf16(u"Kůň"));
  // StretchDIBits: the bitmap header at 80, its bits after it.
  const std::string dib = Dib(2, 2, 0x0000FF);
  e.Rec(81, Dwords({0, 0, 0, 0, 600, 300, 0, 0, 2, 2, 80, 40, 120, static_cast<int64_t>(dib.size() - 40), 0,
                    0x00CC0020, 300, 150}) +
                dib);
  e.Rec(39, Dwords({4, 0, 0x00FF00, 0}))
      .Rec(38, Dwords({5, 0, 0, 0, 0x00FF00}))
      .Rec(37, Dwords({4}))
      .Rec(37, Dwords({5}))
      .Rec(47, Dwords({100, 320, 300, 480, 300, 400, 200, 320}));
  return e;
}

}  // namespace pelvar::mftest
