// Helpers shared by the buffered dataset's source files: the node row format and key
// copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/IB_Components_rows.h"

namespace pelvar::bdataset_detail {

inline int16_t ReadShort(const char* P) {
  int16_t v;
  std::memcpy(&v, P, sizeof v);
  return v;
}
inline void WriteShort(char* P, int16_t V) { std::memcpy(P, &V, sizeof V); }
// A fixed-width column's bytes: the common widths are copied inline rather than by a
// library call per column (every fetched row is packed and unpacked column by column).
inline void CopyColumnBytes(char* To, const char* From, size_t N) {
  switch (N) {
    case 2: std::memcpy(To, From, 2); return;
    case 4: std::memcpy(To, From, 4); return;
    case 8: std::memcpy(To, From, 8); return;
    default: std::memcpy(To, From, N); return;
  }
}
// The row's columns in the order of their buffers (the node format's order).
std::vector<TIB_Column*> BufferOrderColumns(const TIB_Row& Row);
// Packs the columns' current values in the node row format.
void PackColumns(const std::vector<TIB_Column*>& Cols, std::vector<char>& Out);
// Key := Source's value (or its value before the edit); unused bytes are zero. Shift
// moves the places of the current value (a row fetched into its row's staging buffer).
void CopyKeyValue(TIB_Column* Key, const TIB_Column* Source, bool Old, ptrdiff_t Shift = 0);

}  // namespace pelvar::bdataset_detail
