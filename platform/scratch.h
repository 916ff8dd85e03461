// A zeroed work buffer for a value read or written row after row: on the stack when it
// fits, on the heap only for the rare larger one.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace pelvar {

template <size_t N>
class TScratchBuffer {
 public:
  explicit TScratchBuffer(size_t size) {
    if (size > N) {
      large_.assign(size, 0);
      data_ = large_.data();
    } else {
      std::memset(small_, 0, size);
    }
  }
  TScratchBuffer(const TScratchBuffer&) = delete;
  TScratchBuffer& operator=(const TScratchBuffer&) = delete;

  unsigned char* data() { return data_; }
  char* chars() { return reinterpret_cast<char*>(data_); }

 private:
  alignas(16) unsigned char small_[N];
  std::vector<unsigned char> large_;
  unsigned char* data_ = small_;
};

}  // namespace pelvar
