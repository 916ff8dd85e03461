// Length-limited Huffman code lengths by the package-merge algorithm.
#pragma once

#include <cstdint>

namespace pelvar {

// Code lengths of at most LengthLimit (1..15) bits for Count (1..286) weights, written
// to CodeLengths[First .. First + Count). Symbols with weight 0 get length 0, except
// that with no or one used symbol two symbols get length 1: the used one (or the
// first) and the lowest other. So the lengths always fill the code space exactly
// (Count 1 aside, which can give only one code).
void GenerateCodeLengths(int32_t LengthLimit, const uint32_t* Weights, int32_t Count, uint8_t* CodeLengths,
                         int32_t First);

}  // namespace pelvar
