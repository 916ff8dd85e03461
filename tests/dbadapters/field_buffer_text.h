// A text field's value as its zero-padded native buffer holds it: what a read through the
// dataset's GetFieldData gives, to compare the direct text reads with.
#pragma once

#include <string>
#include <vector>

#include "platform/db.h"

namespace pelvar::testing {

// What a text field's zero-padded buffer holds, up to its last non-zero byte; "<null>"
// when the field reads as null.
inline std::string BufferText(const TField* f) {
  std::vector<char> b(static_cast<size_t>(f->DataSize()) + 1, '\x7f');
  if (!f->GetData(b.data())) return "<null>";
  size_t n = static_cast<size_t>(f->Size());
  while (n > 0 && b[n - 1] == '\0') --n;
  return std::string(b.data(), n);
}

}  // namespace pelvar::testing
