// How the conversion library (glibc's iconv) reads the bytes of a narrow encoding as
// characters: where each character's bytes end and how many UTF-16 code units it gives. The
// lead and trail bytes of the double-byte code pages, UTF-8 sequences, four-byte GB18030
// characters and the shift sequences of stateful encodings all come from the library itself,
// so that every encoding it converts is split as its conversion reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelvar {

struct TIconvChar {
  uint32_t Bytes;  // at least 1
  uint32_t Units;  // UTF-16 code units the character converts to (2 outside the basic plane)
  // The first of those units ('?' for a byte the encoding cannot read); 0 where every byte
  // is a character of its own (the byte tells the character there).
  char16_t First = 0;
};

// The characters of s in encoding (an iconv name), in order; their bytes add up to s's size.
// A byte the encoding cannot read (damaged text, a lead byte without its trail) is one
// character of one unit, as a conversion that puts "?" for it reads it. Bytes that give no
// character of their own (a shift sequence) belong to the run they close: to the character
// before them when the character after them reads alike without them (they returned to the
// encoding's initial state), else to the character after them (they open its run); a character
// held back until the next one tells whether they combine (code pages with combining marks)
// takes the bytes that combined into it. An encoding the library does not know has one
// character per byte.
std::vector<TIconvChar> IconvChars(const std::string& encoding, std::string_view s);

// Whether every byte of the encoding stands for one character of one unit (or is one the
// encoding cannot read): no byte leads a longer sequence and none combines with the next.
// True for an encoding the library does not know.
bool IconvOneBytePerChar(const std::string& encoding);

// Whether byte b alone is the incomplete start of a longer character of the encoding.
bool IconvLeadByte(const std::string& encoding, uint8_t b);

}  // namespace pelvar
