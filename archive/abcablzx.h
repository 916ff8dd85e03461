// LZX compression of a cabinet folder: the folder's data as one LZX stream of 32 KB
// frames, each frame one data block of the cabinet. Matches come from the deflate
// encoder's match finder (a history of 64 KB, inside the larger LZX window); each frame
// is written as a verbatim block with Huffman trees built for it, or as an uncompressed
// block when that is smaller. No call translation (E8) is applied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/abdfinw.h"
#include "platform/streams.h"

namespace pelvar {

class TAbLzxEncoder {
 public:
  // WindowBits: the folder's window, 15..21 (2^WindowBits bytes), as its compression
  // type gives it. The source is read from its position to its end.
  TAbLzxEncoder(TStream* Source, int32_t WindowBits);
  TAbLzxEncoder(const TAbLzxEncoder&) = delete;
  TAbLzxEncoder& operator=(const TAbLzxEncoder&) = delete;

  // Compresses the next frame (at most 32768 bytes of the source) into Frame, as a data
  // block of the cabinet stores it, and returns the bytes it covers; 0 at the end.
  uint32_t NextFrame(std::string& Frame);

  static constexpr uint32_t kFrameSize = 32768;

 private:
  struct Token {
    uint32_t len;   // 0: a literal
    uint32_t dist;  // the literal's byte, or the match's distance
  };
  void Gather(std::vector<Token>& tokens, uint32_t& covered);
  void WriteUncompressed(const uint8_t* data, uint32_t n, std::string& out) const;

  TAbDfInputWindow window_;
  int32_t main_elements_;
  uint32_t max_distance_;  // the farthest a match may reach back in the folder's window
  bool first_ = true;
  uint32_t r_[3] = {1, 1, 1};
  // The tree lengths of the last verbatim block: the next block's lengths are coded
  // against them.
  std::vector<uint8_t> main_lens_;
  std::vector<uint8_t> length_lens_;
  // The bytes already compressed, as far back as a match reaches, then the frame's.
  std::vector<uint8_t> history_;
};

}  // namespace pelvar
