// TIB_Row and the buffered dataset's nodes: packing a row into a node, unpacking it
// again, and the edited blobs that travel in the node's blob chain.
//
// Node format: for each column in buffer order, the 2-byte null indicator, then, unless
// the indicator is -1 on a nullable column, the data: for VARCHAR the 2-byte length and
// that many bytes, for every other type the column's declared length.
//
// An edited blob waits in the node's chain with a zero blob id, its column's index and
// its changed flag set. The changed flag (not a non-zero index) marks it, so that an
// edited blob of the row's first column is kept like any other.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_rows.h"
#include "dbengine/IB_NodeList.h"
#include "dbengine/ib_bdataset_internal.h"

namespace pelvar {

namespace {

// The node row format is the buffered dataset's: one packer serves both.
using bdataset_detail::CopyColumnBytes;
using bdataset_detail::ReadShort;
using bdataset_detail::WriteShort;
using Slot = TIB_Row::BufferSlot;

// Whether the row buffer still holds the VARCHAR tail the slot records: the length is
// the one the last unpack wrote and the tail's first and last bytes are its fill (a value
// written there since wrote its length, or its own padding).
bool TailKept(const Slot& C) {
  if (static_cast<uint16_t>(ReadShort(C.Data)) != C.Tail) return false;
  if (C.Tail < C.Len && (static_cast<uint8_t>(C.Data[2 + C.Tail]) != C.TailFill ||
                         static_cast<uint8_t>(C.Data[1 + C.Len]) != C.TailFill)) {
    return false;
  }
#ifndef NDEBUG
  // Every writer of a row that keeps its tails leaves them as recorded, or says so.
  for (int32_t i = C.Tail; i < C.Len; ++i) {
    assert(static_cast<uint8_t>(C.Data[2 + i]) == C.TailFill && "a VARCHAR tail changed behind the row's back");
  }
#endif
  return true;
}

// A null column with blank data. Known: the slots record the row buffer's tails.
void BlankColumn(Slot& C, bool Known) {
  if (C.Varying) {
    // Only the part of the data not blank already is written.
    const bool kept = Known && C.TailFill == ' ' && TailKept(C);
    WriteShort(C.Ind, -1);
    WriteShort(C.Data, 0);
    std::memset(C.Data + 2, ' ', kept ? C.Tail : C.Len);
    C.Tail = 0;
    C.TailFill = ' ';
  } else {
    WriteShort(C.Ind, -1);
    // Text (the only other type of a pad) is blank, the rest zero.
    std::memset(C.Data, C.Text ? ' ' : 0, static_cast<size_t>(C.Size));
  }
}

// Unpacks Data into the row buffer. Columns the data does not reach (an empty or short
// buffer) are left null and blank instead of being read past its end. Every VARCHAR's
// data past its length is padded up to its declared length; when the slots record the
// tails the buffer holds (Known), only the bytes of the old value past the new length
// are, the rest holding the padding already.
void UnpackRow(std::vector<Slot>& Cols, const std::vector<char>& Data, bool Known) {
  const char* p = Data.data();
  const char* end = p + Data.size();
  bool short_data = false;
  for (Slot& c : Cols) {
    if (short_data || end - p < 2) {
      short_data = true;
      BlankColumn(c, Known);
      continue;
    }
    const int16_t ind = ReadShort(p);
    p += 2;
    if (ind == -1 && c.Nullable) {
      BlankColumn(c, Known);
      continue;
    }
    const int32_t declared = c.Len;
    if (c.Varying) {
      if (end - p < 2) {
        short_data = true;
        BlankColumn(c, Known);
        continue;
      }
      const int32_t stored = static_cast<uint16_t>(ReadShort(p));
      if (end - p - 2 < stored) {
        short_data = true;
        BlankColumn(c, Known);
        continue;
      }
      const int32_t len = std::min(stored, declared);
      const bool kept = Known && c.TailFill == c.Pad && TailKept(c);
      WriteShort(c.Ind, ind);
      WriteShort(c.Data, static_cast<int16_t>(len));
      std::memcpy(c.Data + 2, p + 2, static_cast<size_t>(len));
      if (!kept) {
        std::memset(c.Data + 2 + len, c.Pad, static_cast<size_t>(declared - len));
      } else if (len < c.Tail) {
        std::memset(c.Data + 2 + len, c.Pad, static_cast<size_t>(c.Tail - len));
      }
      c.Tail = static_cast<uint16_t>(len);
      c.TailFill = c.Pad;
      p += 2 + stored;
    } else {
      const int32_t n = c.Size;
      if (end - p < n) {
        short_data = true;
        BlankColumn(c, Known);
        continue;
      }
      WriteShort(c.Ind, ind);
      CopyColumnBytes(c.Data, p, static_cast<size_t>(n));
      p += n;
    }
  }
}

bool IsEditedChainNode(const TIB_BlobCacheNode* N) { return IsNullBlobId(N->BlobId) && N->Changed; }

}  // namespace

TIB_BlobCacheNode** TIB_Row::GetBlobNodes() { return row_node_ != nullptr ? &row_node_->BlobChain : &own_chain_; }

void TIB_Row::LoadFromNode(bool Notify, bool WithBlobs) {
  if (row_node_ == nullptr || row_node_->Row.empty()) {
    throw EIB_StatementError(statement_, "No record data to load");
  }
  if (!buffer_order_kept_) KeepBufferOrder();
  std::vector<BufferSlot>& cols = buffer_slots_;
  const size_t size = static_cast<size_t>(buffer_size_);
  if (!row_node_->OldRow.empty()) {
    UnpackRow(cols, row_node_->OldRow, tails_known_);
    tails_known_ = keep_tails_;
    if (size > 0) std::memcpy(old_buffer_.get(), row_buffer_.get(), size);
  }
  UnpackRow(cols, row_node_->Row, tails_known_);
  tails_known_ = keep_tails_;
  if (row_node_->OldRow.empty() && size > 0) std::memcpy(old_buffer_.get(), row_buffer_.get(), size);
  // The buffers hold the node's row now, not a row fetched into the staging buffer.
  staged_ = false;
  if (WithBlobs && !managed_ && row_type_ == rtFields && blob_nodes_) {
    // The table nodes hold this row's edits and nothing else: an edit of the row shown
    // before must not pass for this row's value. The node keeps its own edits (a copy is
    // handed over) until they are posted or cancelled, however often the row is shown.
    for (int32_t i = 0; i < blob_count_ + array_count_; ++i) ClearBlobNode(&blob_nodes_[static_cast<size_t>(i)]);
    for (TIB_BlobCacheNode* n = row_node_->BlobChain; n != nullptr; n = n->Next) {
      if (!IsEditedChainNode(n)) continue;
      TIB_BlobCacheNode* table = GetBlobNode(n->FieldNo);
      if (table == nullptr) continue;
      CopyBlobNode(n, table, false);
    }
  }
  if (Notify) {
    loaded_change_ = true;
    SetRowState(rsLoaded);
    DataChanged(nullptr);
  }
}

const std::vector<TIB_Column*>& TIB_Row::BufferOrder() {
  if (!buffer_order_kept_) KeepBufferOrder();
  return buffer_order_;
}

void TIB_Row::KeepBufferOrder() {
  buffer_order_ = bdataset_detail::BufferOrderColumns(*this);
  auto slot = [](const TIB_Column* c) {
    return BufferSlot{c->NullIndPtr(),        c->DataPtr(),         c->GetBufferDataSize(), c->GetSQLLen(),
                      c->BaseType() == SQL_VARYING, c->GetIsNullable(), c->PadChar,
                      c->BaseType() == SQL_TEXT, 0, 0};
  };
  tails_known_ = false;
  buffer_slots_.clear();
  buffer_slots_.reserve(buffer_order_.size());
  pack_longest_ = 0;
  for (const TIB_Column* c : buffer_order_) {
    buffer_slots_.push_back(slot(c));
    // The indicator and, at the most, the whole of the data (a VARCHAR's length included).
    pack_longest_ += 2 + static_cast<size_t>(buffer_slots_.back().Size);
  }
  pad_slots_.clear();
  for (const auto& c : columns_) {
    if (c->NullIndPtr() != nullptr) pad_slots_.push_back(slot(c.get()));
  }
  buffer_order_kept_ = true;
}

void TIB_Row::PackBuffer(std::vector<char>& Out) {
  if (!buffer_order_kept_) KeepBufferOrder();
  // One pass into the row's scratch, which holds the longest row the layout packs to, and
  // one copy out: no pass to size the row first and no zeros written into the node's row
  // only to be written over (the hot loop of every fetch). A row that never packs one
  // keeps no scratch.
  if (pack_scratch_size_ < pack_longest_) {
    pack_scratch_.reset(new char[pack_longest_]);
    pack_scratch_size_ = pack_longest_;
  }
  char* const start = pack_scratch_.get();
  char* p = start;
  // A row fetched into the staging buffer is packed from there.
  const ptrdiff_t shift = StageShift();
  for (const BufferSlot& c : buffer_slots_) {
    const int16_t ind = ReadShort(c.Ind + shift);
    WriteShort(p, ind);
    p += 2;
    if (ind == -1 && c.Nullable) continue;
    const char* const data = c.Data + shift;
    if (c.Varying) {
      const int16_t len =
          static_cast<int16_t>(std::clamp<int32_t>(static_cast<uint16_t>(ReadShort(data)), 0, c.Len));
      WriteShort(p, len);
      std::memcpy(p + 2, data + 2, static_cast<size_t>(len));
      p += 2 + len;
    } else {
      CopyColumnBytes(p, data, static_cast<size_t>(c.Size));
      p += c.Size;
    }
  }
  Out.assign(start, p);
}

void TIB_Row::SaveToNode() {
  if (row_node_ == nullptr) return;
  PackBuffer(row_node_->Row);
  if (managed_ || row_type_ != rtFields || !blob_nodes_) return;
  for (int32_t i = 0; i < PSQLDA()->sqln; ++i) {
    TIB_BlobCacheNode* table = GetBlobNode(i);
    if (table == nullptr || !table->Changed) continue;
    // Every edit goes with its row, an empty value included: left in the table node it
    // would be lost to this row and show on the next one.
    table->BlobId = ISC_QUAD{};
    table->FieldNo = static_cast<int16_t>(i);
    // The chain's node for this column takes the buffer (the table node is left empty).
    TIB_BlobCacheNode* kept = nullptr;
    for (TIB_BlobCacheNode* n = row_node_->BlobChain; n != nullptr; n = n->Next) {
      if (IsEditedChainNode(n) && n->FieldNo == i) {
        kept = n;
        break;
      }
    }
    if (kept == nullptr) {
      kept = new TIB_BlobCacheNode{};
      kept->Next = row_node_->BlobChain;
      row_node_->BlobChain = kept;
    }
    CopyBlobNode(table, kept, true);
    kept->Changed = true;
  }
}

void TIB_Row::PurgeNodeBlobs() {
  if (row_node_ == nullptr) return;
  TIB_BlobCacheNode** link = &row_node_->BlobChain;
  while (*link != nullptr) {
    TIB_BlobCacheNode* n = *link;
    if (IsNullBlobId(n->BlobId) && n->FieldNo == 0 && !n->Changed) {
      *link = n->Next;
      FreeBlobNodeBuffer(n);
      delete n;
    } else {
      link = &n->Next;
    }
  }
}

void TIB_Row::DropNodeEdit(int16_t FieldNo) {
  if (row_node_ == nullptr) return;
  TIB_BlobCacheNode** link = &row_node_->BlobChain;
  while (*link != nullptr) {
    TIB_BlobCacheNode* n = *link;
    if (IsEditedChainNode(n) && n->FieldNo == FieldNo) {
      *link = n->Next;
      FreeBlobNodeBuffer(n);
      delete n;
    } else {
      link = &n->Next;
    }
  }
}

void TIB_Row::CancelNodeBlobs() {
  if (blob_count_ + array_count_ == 0 || managed_ || row_type_ != rtFields || row_node_ == nullptr) return;
  bool cleared = false;
  for (TIB_BlobCacheNode* n = row_node_->BlobChain; n != nullptr; n = n->Next) {
    if (IsEditedChainNode(n)) {
      ClearBlobNode(n);
      cleared = true;
    }
  }
  if (cleared) PurgeNodeBlobs();
}

}  // namespace pelvar
