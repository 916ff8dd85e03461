/*
 * Compresses a stream into Deflate or Deflate64 blocks and returns the checksum of the input.
 * Deflate copies and normalises the settings, puts an encrypting stream in front of the
 * destination if there is a pass phrase, and picks a strategy from the low three option bits. The
 * matching strategies search an input window, collect literals and matches in an LZ stream, and
 * write a block whenever that stream is full; its symbol counts then decide the codes and, if
 * allowed, the block type. With threads, pieces of the input are compressed into memory side by
 * side and joined in order.
 */
#include "archive/abdfenc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "archive/abdfcrys.h"
#include "archive/abdfinw.h"
#include "archive/abdfpkmg.h"
#include "archive/abdfxlat.h"

namespace pelvar {

namespace {

// The order in which the code-length code's own lengths are sent; InflateDynamicBlock reads them
// back in the same order. Zeros at the end of this order can be left out.
constexpr uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

void WriteEndOfBlock(const TAbDfDecodeHuffmanTree& LitLenTree, TAbDfOutBitStream& OutBits) {
  // The code is in bits 0-15 and its length in bits 16-23; the mask cuts off the extra-bit count
  // above them.
  const uint32_t e = LitLenTree.Encode(256);
  OutBits.PutBits(e & 0xFFFF, (e >> 16) & 0xFF);
}

// Copies the input covered by the LZ stream unchanged. A stored block's length field has 16 bits,
// so longer input is split: 70000 bytes become blocks of 65535 and 4465, and only the second can
// carry the final bit.
void WriteStoredBlocks(bool Final, TAbDfLZStream& LZ, TAbDfOutBitStream& OutBits) {
  int64_t left = LZ.InputCovered();
  std::vector<uint8_t> transfer(65535);
  while (left > 0) {
    const int32_t len = static_cast<int32_t>(left < 65535 ? left : 65535);
    left -= len;
    OutBits.PutBits((Final && left == 0) ? 1 : 0, 3);
    OutBits.PadToByteBoundary();
    // Length and complement, low byte first: 5 is written as 05 00 FA FF. InflateStoredBlock
    // checks the pair.
    const uint8_t header[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                               static_cast<uint8_t>(~len), static_cast<uint8_t>(~len >> 8)};
    OutBits.WriteBuffer(header, 4);
    LZ.ReadRawInput(transfer.data(), len);
    OutBits.WriteBuffer(transfer.data(), len);
  }
}

void WriteStaticBlock(bool Final, bool Deflate64, TAbDfLZStream& LZ, TAbDfOutBitStream& OutBits) {
  // The lowest bit is the final flag and the two above it are the block type, here 1: 1 + 1 * 2 =
  // 3 for a final block, 2 for any other.
  OutBits.PutBits(Final ? 3 : 2, 3);
  LZ.Encode(OutBits, AbStaticLitLenTree(), Deflate64, AbStaticDistTree());
  WriteEndOfBlock(AbStaticLitLenTree(), OutBits);
}

int64_t CalcDynamicBitCount(bool Deflate64, const uint8_t* LitLengths, int32_t HLit, const uint32_t* LitFreq,
                            const uint8_t* DistLengths, int32_t HDist, const uint32_t* DistFreq,
                            const uint8_t* CodeLenLengths, int32_t HCLen, const uint32_t* CodeLenFreq) {
  // The 14 bits are the three counts of 5, 5 and 4 bits; each code-length length sent after them
  // takes 3 bits.
  int64_t bits = 14 + 3 * static_cast<int64_t>(HCLen);
  // Symbols 16, 17 and 18 are followed by 2, 3 and 7 bits of repeat count, which are paid at each
  // use on top of the code itself.
  static constexpr int kRepeatExtra[3] = {2, 3, 7};
  for (int s = 16; s <= 18; ++s)
    bits += static_cast<int64_t>(CodeLenFreq[s]) * (CodeLenLengths[s] + kRepeatExtra[s - 16]);
  for (int i = 0; i < HCLen; ++i) {
    const int s = kCodeLenOrder[i];
    if (s < 16) bits += static_cast<int64_t>(CodeLenFreq[s]) * CodeLenLengths[s];
  }
  for (int s = 0; s < HLit; ++s) {
    if (!LitFreq[s]) continue;
    int extra = s >= 257 ? dfc_LengthExtraBits[s - 257] : 0;
    // Symbol 285 depends on the format, so the table value is replaced: 16 extra bits in
    // Deflate64, none in Deflate. A symbol used 10 times with a 7-bit code and 2 extra bits adds
    // 90 bits.
    if (s == 285) extra = Deflate64 ? 16 : 0;
    bits += static_cast<int64_t>(LitFreq[s]) * (LitLengths[s] + extra);
  }
  for (int d = 0; d < HDist; ++d)
    bits += static_cast<int64_t>(DistFreq[d]) * (DistLengths[d] + dfc_DistanceExtraBits[d]);
  return bits;
}

void WriteDynamicBlock(bool Final, bool Deflate64, bool MayChoose, TAbDfLZStream& LZ, TAbDfOutBitStream& OutBits) {
  // Literal/length lengths, then the distance lengths right after them.
  uint8_t lengths[286 + 32] = {};
  GenerateCodeLengths(15, LZ.LitFreq(), 286, lengths, 0);
  // Trailing unused codes are not sent, but the format cannot express fewer than 257. The distance
  // lengths are then generated at hlit, directly behind the last length kept, because the decoder
  // reads both as one sequence.
  int32_t hlit = 286;
  while (hlit > 257 && lengths[hlit - 1] == 0) --hlit;
  GenerateCodeLengths(15, LZ.DistFreq(), Deflate64 ? 32 : 30, lengths, hlit);
  int32_t hdist = Deflate64 ? 32 : 30;
  while (hdist > 1 && lengths[hlit + hdist - 1] == 0) --hdist;

  TAbDfCodeLenStream codes;
  // Codes both sets in one pass, so a run of equal lengths may cross from the literals into the
  // distances.
  codes.RunLengthCode(lengths, hlit + hdist);
  uint8_t cl_lengths[19] = {};
  GenerateCodeLengths(7, codes.Freq(), 19, cl_lengths, 0);
  int32_t hclen = 19;
  while (hclen > 4 && cl_lengths[kCodeLenOrder[hclen - 1]] == 0) --hclen;

  // Compares estimated sizes in bits. The stored size is the raw bytes plus 4 for the length
  // fields, so 1000 bytes count as 8032 bits. Another type must be strictly smaller than the
  // dynamic block to replace it; on a tie the dynamic block is written.
  if (MayChoose) {
    const int64_t dynamic = CalcDynamicBitCount(Deflate64, lengths, hlit, LZ.LitFreq(), lengths + hlit, hdist,
                                                LZ.DistFreq(), cl_lengths, hclen, codes.Freq());
    const int64_t fixed = LZ.StaticBlockBits();
    const int64_t stored = (LZ.InputCovered() + 4) * 8;
    if (fixed < dynamic) {
      if (stored < fixed)
        WriteStoredBlocks(Final, LZ, OutBits);
      else
        WriteStaticBlock(Final, Deflate64, LZ, OutBits);
      return;
    }
    if (stored < dynamic) {
      WriteStoredBlocks(Final, LZ, OutBits);
      return;
    }
  }

  TAbDfDecodeHuffmanTree cl_tree(19, huEncoding, 7);
  cl_tree.Build(cl_lengths, 0, 19, nullptr, 0);
  TAbDfDecodeHuffmanTree lit_tree(286, huEncoding, 15);
  lit_tree.Build(lengths, 0, hlit, dfc_LengthExtraBits, 257);
  TAbDfDecodeHuffmanTree dist_tree(Deflate64 ? 32 : 30, huEncoding, 15);
  dist_tree.Build(lengths, hlit, hdist, dfc_DistanceExtraBits, 0);

  OutBits.PutBits(Final ? 5 : 4, 3);
  // Packs the counts in the order InflateDynamicBlock reads them, each less its minimum. The
  // largest Deflate values, 286, 30 and 19, give 29 + 29 * 32 + 15 * 1024 = 16317, which fits 14
  // bits.
  OutBits.PutBits(static_cast<uint32_t>((hlit - 257) + (hdist - 1) * 32 + (hclen - 4) * 1024), 14);
  for (int i = 0; i < hclen; ++i) OutBits.PutBits(cl_lengths[kCodeLenOrder[i]], 3);
  codes.WriteCodes(OutBits, cl_tree);
  LZ.Encode(OutBits, lit_tree, Deflate64, dist_tree);
  WriteEndOfBlock(lit_tree, OutBits);
}

namespace {

uint32_t DeflateStoredOnly(TStream* source, TStream* dest, const TAbDeflateHelper& helper) {
  const bool crc32 = (helper.Options() & dfc_UseAdler32) == 0;
  // CRC-32 starts with all bits set and is inverted at the end; Adler-32 starts at 1 and is
  // returned as it is.
  uint32_t checksum = crc32 ? 0xFFFFFFFF : 1;
  int64_t amount = helper.InputSize() > 0 ? helper.InputSize() : source->Size() - source->Position();
  const int64_t percent_base = helper.InputSize() > 0 ? helper.InputSize() : amount;
  std::vector<uint8_t> buffer(65535);
  int64_t done = 0;
  for (;;) {
    // At most 65535 bytes, the largest stored block. The block header below uses got, so a short
    // read just makes a smaller block.
    const int32_t want = static_cast<int32_t>(amount - done < 65535 ? amount - done : 65535);
    const int32_t got = want > 0 ? source->Read(buffer.data(), want) : 0;
    if (got <= 0) {
      // An empty input, or a source shorter than announced: an empty final block ends
      // the stream so that it stays readable.
      static const uint8_t kEmptyFinal[5] = {1, 0, 0, 0xFF, 0xFF};
      dest->WriteBuffer(kEmptyFinal, 5);
      break;
    }
    done += got;
    if (helper.OnStepProgress() && percent_base > 0)
      helper.OnStepProgress()(AbDfRoundPercent(done, percent_base));
    if (crc32)
      AbCrc32Buffer(checksum, buffer.data(), got);
    else
      AbAdler32Buffer(checksum, buffer.data(), got);
    // The final flag goes on the block that reaches the announced amount, so no empty block has to
    // follow in that case.
    const bool final_chunk = done >= amount;
    const uint8_t header[5] = {static_cast<uint8_t>(final_chunk ? 1 : 0), static_cast<uint8_t>(got),
                               static_cast<uint8_t>(got >> 8), static_cast<uint8_t>(~got),
                               static_cast<uint8_t>(~got >> 8)};
    dest->WriteBuffer(header, 5);
    dest->WriteBuffer(buffer.data(), got);
    if (final_chunk) break;
  }
  return crc32 ? ~checksum : checksum;
}

// Deflates the source from `prime` bytes on: the bytes before are history the matches may
// reach back into, not written. The last piece of a stream ends with a final block; any
// other ends with an empty stored block, on a byte boundary. Returns the checksum of
// everything the window read (the history included).
uint32_t DeflatePiece(TStream* source, TStream* dest, TAbDeflateHelper& helper, bool fixed_only, bool may_choose,
                      int64_t input_size, int32_t prime, bool last_piece) {
  const bool deflate64 = (helper.Options() & dfc_UseDeflate64) != 0;
  TAbDfInputWindow window(source, (helper.Options() & dfc_UseAdler32) == 0, deflate64, helper.MaxChainSteps(),
                          helper.HistorySize(), input_size, helper.OnStepProgress());
  // Moves the window past the history without putting anything into the LZ stream, so those bytes
  // can be matched but are not written again.
  if (prime > 0) window.Advance(prime, prime);
  TAbDfOutBitStream out(dest);
  TAbDfLZStream lz(&window, nullptr, deflate64);

  auto write_block = [&](bool final_block) {
    if (fixed_only)
      WriteStaticBlock(final_block, deflate64, lz, out);
    else
      WriteDynamicBlock(final_block, deflate64, may_choose, lz, out);
  };

  // The loop matches lazily: a match found at one position stays pending while the next position
  // is searched. If that search finds a match too, the pending one shrinks to its first byte as a
  // literal; otherwise the pending match is written.
  int32_t sufficient = helper.SufficientMatch();
  int32_t lazy_limit = helper.LazyLimit();
  int32_t pending_len = 0, pending_dist = 0;
  uint8_t pending_lit = 0;
  bool checked = false;
  bool full = false;
  TAbDfMatch m;
  while (window.LookAheadCount() >= 3) {
    if (!checked && lz.InputCovered() == 1024) {
      // Text without zero bytes at the normal preset: search harder.
      checked = true;
      if (helper.PresetLetter() == 'n' && !lz.ZeroLiteralSeen()) {
        helper.SetSufficientMatch(helper.SufficientMatch() * 2);
        helper.SetLazyLimit(helper.LazyLimit() * 2);
        helper.SetMaxChainSteps(helper.MaxChainSteps() * 2);
        // The loop uses local copies and the window has its own chain limit, so all three must be
        // set for the harder search to take effect.
        sufficient = helper.SufficientMatch();
        lazy_limit = helper.LazyLimit();
        window.SetChainLimit(helper.MaxChainSteps());
      }
    }
    // A full block is written only when the loop comes round again. If the input ends first, the
    // closing write_block takes it and can still mark it final. A pending match is not in the LZ
    // stream yet and moves on to the next block.
    if (full) {
      write_block(false);
      lz.StartBlock();
      full = false;
    }
    bool found = window.SearchMatch(sufficient, m, pending_len);
    // A three-byte match this far back needs at least 11 extra distance bits besides its two
    // codes, so it can easily cost more than three literals.
    if (found && m.maLen == 3 && m.maDist > 4096) found = false;
    if (found) {
      if (pending_len > 0) full = lz.PutLiteral(pending_lit);
      pending_len = m.maLen;
      pending_dist = m.maDist;
      pending_lit = m.maLit;
      window.StepOne();
      // With a lazy limit of 0, which Deflate sets when lazy matching is off, each match is
      // written at once.
      if (pending_len >= lazy_limit) {
        // The call has to stand left of the ||: with full first, a true value would skip PutMatch
        // and lose the match.
        full = lz.PutMatch(pending_len, pending_dist) || full;
        window.Advance(pending_len - 1, pending_len - 1);
        pending_len = 0;
      }
    } else if (pending_len > 0) {
      full = lz.PutMatch(pending_len, pending_dist);
      // The pending match began one byte back, so a match of 10 has 9 bytes left to pass. The
      // second count is one lower than in the branch above because SearchMatch has already run at
      // this position, which it had not done there.
      window.Advance(pending_len - 1, pending_len - 2);
      pending_len = 0;
    } else {
      full = lz.PutLiteral(m.maLit);
      window.StepOne();
    }
  }
  // Fewer than 3 bytes are left here, and one byte of the pending match has already been passed,
  // so it is a match of 3 that covers exactly the two remaining bytes.
  if (pending_len > 0) {
    lz.PutMatch(pending_len, pending_dist);
    window.Advance(window.LookAheadCount(), window.LookAheadCount());
  } else {
    while (window.LookAheadCount() > 0) lz.PutLiteral(window.TakeByte());
  }
  write_block(last_piece);
  if (!last_piece) {
    // An empty stored block: the next piece starts on a byte boundary.
    out.PutBits(0, 3);
    out.PadToByteBoundary();
    static const uint8_t kEmptyStored[4] = {0, 0, 0xFF, 0xFF};
    out.WriteBuffer(kEmptyStored, 4);
  }
  out.Flush();
  return window.InputChecksum();
}

// Handles the whole input as a single piece without history that is also the last.
uint32_t DeflateStaticDynamic(TStream* source, TStream* dest, TAbDeflateHelper& helper, bool fixed_only,
                              bool may_choose, int64_t input_size) {
  return DeflatePiece(source, dest, helper, fixed_only, may_choose, input_size, 0, true);
}

// A window onto bytes held elsewhere, read only.
class TPieceReadStream : public TStream {
 public:
  // The bytes are not copied and must outlive the stream. Each stream has its own position, so
  // several can read overlapping parts of one buffer at the same time.
  TPieceReadStream(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, size_ - position_));
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
    // Keeping the position within 0 and size_ means that Read never computes a negative remainder.
    position_ = std::clamp<int64_t>(base + offset, 0, size_);
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
};

// The input in pieces (see TAbDeflateHelper::Threads): a batch of pieces is read, its
// pieces are deflated side by side, each into memory, and written in their order. The
// checksum is taken here, over the input once.
uint32_t DeflateInPieces(TStream* source, TStream* dest, TAbDeflateHelper& helper, bool fixed_only, bool may_choose,
                         int64_t input_size) {
  const bool deflate64 = (helper.Options() & dfc_UseDeflate64) != 0;
  const bool crc32 = (helper.Options() & dfc_UseAdler32) == 0;
  uint32_t checksum = crc32 ? 0xFFFFFFFF : 1;
  const size_t history = TAbDfInputWindow::WindowSizeFor(helper.HistorySize(), deflate64);
  const size_t piece = static_cast<size_t>(TAbDeflateHelper::kDeflatePieceSize);
  const size_t threads = static_cast<size_t>(std::max(1, helper.Threads()));
  // The history before the batch, then the batch's pieces.
  std::vector<uint8_t> buffer(history + threads * piece);
  size_t kept = 0;  // history bytes at the buffer's start
  int64_t done = 0;
  bool wrote_last = false;
  // The first byte past the input, read ahead to tell the last piece.
  bool ahead_valid = false;
  uint8_t ahead = 0;
  while (!wrote_last) {
    size_t got = 0;
    if (ahead_valid) {
      // The byte read ahead after the previous batch belongs to this one, so it goes in front and
      // counts as read.
      buffer[kept] = ahead;
      got = 1;
      ahead_valid = false;
    }
    const size_t want = threads * piece;
    while (got < want) {
      // Read takes a 32-bit count, so one request is capped at 1 GiB and the loop asks again for
      // the rest.
      const int32_t n = source->Read(buffer.data() + kept + got, static_cast<int32_t>(std::min<size_t>(want - got, 1u << 30)));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // The last piece has to be known before it is compressed, because only it gets the final
    // block. An input that exactly fills the batch shows no short read, so one more byte is tried.
    bool at_end = got < want;
    if (!at_end) at_end = source->Read(&ahead, 1) <= 0;
    ahead_valid = !at_end;
    if (crc32)
      AbCrc32Buffer(checksum, buffer.data() + kept, static_cast<int64_t>(got));
    else
      AbAdler32Buffer(checksum, buffer.data() + kept, static_cast<int64_t>(got));
    // Rounds up, so one byte more than two pieces makes three. An empty input still gets one empty
    // piece, which writes the final block.
    const size_t count = got == 0 ? 1 : (got + piece - 1) / piece;
    // Both vectors have their full size before a thread starts, and each run touches only its own
    // elements, so no lock is needed.
    std::vector<TMemoryStream> packed(count);
    std::vector<std::exception_ptr> failures(count);
    const auto run = [&](size_t i) {
      try {
        const size_t from = kept + i * piece;
        const size_t to = std::min(kept + got, from + piece);
        // Later pieces take their history from the raw bytes of the piece before them in the
        // buffer, not from its output, which is why all can run at once. The very first piece has
        // none.
        const size_t prime = std::min(history, from);
        TPieceReadStream in(buffer.data() + from - prime, static_cast<int64_t>(to - from + prime));
        TAbDeflateHelper own;
        // DeflatePiece may double the search settings in its helper, so each piece needs its own
        // copy. Without the callback, progress is not reported from the worker threads.
        own.CopyFrom(helper);
        own.SetOnStepProgress(nullptr);
        DeflatePiece(&in, &packed[i], own, fixed_only, may_choose, 0, static_cast<int32_t>(prime),
                     at_end && i + 1 == count);
      } catch (...) {
        // An exception that left a thread's function would end the program, so it is kept here and
        // thrown again on the calling thread.
        failures[i] = std::current_exception();
      }
    };
    std::vector<std::thread> workers;
    for (size_t i = 1; i < count; ++i) workers.emplace_back(run, i);
    // The calling thread takes piece 0, so a batch starts count - 1 threads.
    run(0);
    // All threads are joined before a failure is rethrown, as they use the buffer and the locals
    // of this call by reference.
    for (std::thread& t : workers) t.join();
    for (const std::exception_ptr& f : failures)
      if (f) std::rethrow_exception(f);
    {
      // Through the encoder's own output stream, so that a short write fails as it does
      // for one stream.
      TAbDfOutBitStream out(dest);
      // Pieces can simply be put one after another, since all but the last of the input end on a
      // byte boundary.
      for (TMemoryStream& p : packed) out.WriteBuffer(p.Memory(), static_cast<int32_t>(p.Size()));
    }
    done += static_cast<int64_t>(got);
    wrote_last = at_end;
    if (helper.OnStepProgress() && input_size > 0)
      helper.OnStepProgress()(AbDfRoundPercent(done, input_size));
    // The batch's last bytes are the next one's history.
    const size_t end = kept + got;
    const size_t keep = std::min(history, end);
    // Source and target can overlap when little was read, hence memmove and not memcpy.
    std::memmove(buffer.data(), buffer.data() + end - keep, keep);
    kept = keep;
  }
  return crc32 ? ~checksum : checksum;
}

}  // namespace

uint32_t Deflate(TStream* Source, TStream* Dest, TAbDeflateHelper* Helper) {
  AbAssert(Source != nullptr, "Deflate: aSource stream cannot be nil");
  AbAssert(Dest != nullptr, "Deflate: aDest stream cannot be nil");
  TAbDeflateHelper helper;
  if (Helper) helper.CopyFrom(*Helper);
  // The low three bits enable stored, static and dynamic blocks. At least one is needed for the
  // switch below.
  AbAssert((helper.Options() & 7) != 0, "Deflate: aHelper.Options must enable some kind of archiving");

  const int64_t source_start = Source->Position();
  const int64_t dest_start = Dest->Position();
  int64_t input_size = helper.InputSize();
  if (!helper.OnStepProgress())
    input_size = 0;
  else if (input_size == -1)
    input_size = Source->Size() - source_start;
  helper.SetInputSize(static_cast<int32_t>(input_size));
  if (!(helper.Options() & dfc_UseLazy)) helper.SetLazyLimit(0);
  // A setting of -1 means no limit; the largest int32_t lets the loops compare without a special
  // case.
  if (helper.SufficientMatch() == -1) helper.SetSufficientMatch(INT32_MAX);
  if (helper.LazyLimit() == -1) helper.SetLazyLimit(INT32_MAX);
  if (helper.MaxChainSteps() == -1) helper.SetMaxChainSteps(INT32_MAX);

  std::unique_ptr<TAbLogger> log;
  if (!helper.LogFileName().empty()) {
    log = std::make_unique<TAbLogger>(helper.LogFileName());
    log->LogLine("DEFLATING STREAM...");
    log->LogLine("Need to recompile the app with UseLogging turned on");
  }
  std::unique_ptr<TAbDfEncryptStream> encrypt;
  TStream* output = Dest;
  if (!helper.Passphrase().empty()) {
    // The constructor writes the 12-byte header to Dest. dest_start was taken earlier, so
    // CompressedCount includes it.
    encrypt = std::make_unique<TAbDfEncryptStream>(Dest, helper.Passphrase(), helper.Checksum());
    output = encrypt.get();
  }

  uint32_t result;
  try {
    // A single bit forces that block type; any mix, such as 6, goes to the default and lets each
    // block choose by size. Threads apply only to the last two cases.
    switch (helper.Options() & 7) {
      case 1: result = DeflateStoredOnly(Source, output, helper); break;
      case 2: result = DeflateStaticDynamic(Source, output, helper, true, false, input_size); break;
      case 4:
        result = helper.Threads() > 0 ? DeflateInPieces(Source, output, helper, false, false, input_size)
                                      : DeflateStaticDynamic(Source, output, helper, false, false, input_size);
        break;
      default:
        result = helper.Threads() > 0 ? DeflateInPieces(Source, output, helper, false, true, input_size)
                                      : DeflateStaticDynamic(Source, output, helper, false, true, input_size);
        break;
    }
  } catch (const EAbInternalDeflateError& e) {
    throw EAbDeflateError(e.Message());
  }
  // Skipped when an exception leaves the switch, so the caller's counts change only after a
  // complete run.
  if (Helper) {
    Helper->SetUncompressedCount(static_cast<int32_t>(Source->Position() - source_start));
    Helper->SetCompressedCount(static_cast<int32_t>(Dest->Position() - dest_start));
  }
  return result;
}

}  // namespace pelvar
