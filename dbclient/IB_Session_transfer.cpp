// The session's low-level transfers: blob and array values between the server and
// memory, the blob cache node chains, the rows affected by a statement, and CREATE
// DATABASE.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dbclient/IB_Session.h"
#include "dbclient/IB_Utils.h"
#include "platform/checked.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace pelvar {

// --- Blob cache nodes --------------------------------------------------------------------

TIB_BlobCacheNode* ClearBlobNode(TIB_BlobCacheNode* Node) {
  if (Node != nullptr) {
    // Only the value is reset. Buffer, Capacity and Next stay as they are, so a cleared node can
    // be refilled without a new allocation and remains linked in its chain.
    Node->Size = 0;
    Node->BlobId = ISC_QUAD{};
    Node->FieldNo = 0;
    Node->Changed = false;
  }
  return Node;
}

void FreeBlobNodeBuffer(TIB_BlobCacheNode* Node) {
  if (Node == nullptr) {
    return;
  }
  // The node itself survives, still linked through Next. Buffer and Capacity are reset together
  // because other methods here trust Capacity as the real size of Buffer.
  ClearBlobNode(Node);
  std::free(Node->Buffer);
  Node->Buffer = nullptr;
  Node->Capacity = 0;
}

void FreeBlobNodeChain(TIB_BlobCacheNode*& Head) {
  while (Head != nullptr) {
    TIB_BlobCacheNode* node = Head;
    // Next is read before the node is deleted. Head moves along with the loop, so the caller's
    // pointer ends up null rather than pointing at freed memory.
    Head = node->Next;
    FreeBlobNodeBuffer(node);
    delete node;
  }
}

TIB_BlobCacheNode* FindBlobNode(TIB_BlobCacheNode* Head, const TIB_BlobCacheNode* Probe,
                                int16_t FieldNo, bool OnlyChanged) {
  if (Head == nullptr) {
    return nullptr;
  }
  // The blob id is the stronger key, so it is tried first over the whole chain. A match here
  // ignores both FieldNo and OnlyChanged. A null id identifies no value and skips this pass.
  if (Probe != nullptr && !IsNullBlobId(Probe->BlobId)) {
    for (TIB_BlobCacheNode* n = Head; n != nullptr; n = n->Next) {
      if (SameBlobId(n->BlobId, Probe->BlobId)) {
        return n;
      }
    }
  }
  // Reached with no usable id, or with an id that no node has. The first node of the same field
  // wins, and OnlyChanged limits the choice to nodes marked Changed. With nodes for fields 3
  // (unchanged) and 5 (changed), a search for field 3 with OnlyChanged set finds nothing.
  for (TIB_BlobCacheNode* n = Head; n != nullptr; n = n->Next) {
    if (n->FieldNo == FieldNo && (!OnlyChanged || n->Changed)) {
      return n;
    }
  }
  return nullptr;
}

void CopyBlobNode(TIB_BlobCacheNode* Source, TIB_BlobCacheNode* Dest, bool Move) {
  // The Source == Dest test matters: the next step frees the buffer of Dest, which would destroy
  // the very data to be copied.
  if (Source == nullptr || Dest == nullptr || Source == Dest) {
    return;
  }
  // The old buffer goes first, so Dest starts with a null pointer and capacity 0. That is why
  // ReallocBuffer below can be given 0 as the old size. Next is not touched here, so Dest keeps
  // its place in its chain.
  FreeBlobNodeBuffer(Dest);
  Dest->BlobId = Source->BlobId;
  Dest->FieldNo = Source->FieldNo;
  Dest->Size = Source->Size;
  Dest->Changed = Source->Changed;
  if (Move) {
    // Moving hands over the allocation without copying bytes. Source must then forget the pointer,
    // otherwise both nodes would free the same block.
    Dest->Buffer = Source->Buffer;
    Dest->Capacity = Source->Capacity;
    Source->Buffer = nullptr;
    Source->Capacity = 0;
    ClearBlobNode(Source);
  } else {
    // The copy holds exactly the data: never more than the source has.
    const int32_t size = std::max(0, std::min(Source->Size, Source->Capacity));
    // Replaces the Size taken over above with the limited one. A source with Size 100 and Capacity
    // 60 gives a copy with Size 60 and Capacity 60.
    Dest->Size = size;
    ReallocBuffer(Dest->Buffer, 0, size);
    Dest->Capacity = size;
    if (size > 0) {
      std::memcpy(Dest->Buffer, Source->Buffer, static_cast<size_t>(size));
    }
  }
}

TIB_BlobCacheNode* SaveBlobNode(TIB_BlobCacheNode*& Head, TIB_BlobCacheNode* Source, bool Move) {
  if (Source == nullptr) {
    return nullptr;
  }
  // Looks up by id and then by field, changed or not, so a value already cached for the field is
  // overwritten rather than stored twice.
  TIB_BlobCacheNode* node = FindBlobNode(Head, Source, Source->FieldNo, false);
  if (node == nullptr) {
    node = new TIB_BlobCacheNode{};
    // A new node is linked in front before it is filled. The chain owns it from then on, so
    // FreeBlobNodeChain releases it even if the copy throws. The returned pointer is only
    // borrowed.
    node->Next = Head;
    Head = node;
  }
  CopyBlobNode(Source, node, Move);
  return node;
}

bool RestoreBlobNode(TIB_BlobCacheNode*& Head, bool OnlyChanged, TIB_BlobCacheNode* Node) {
  if (Node == nullptr) {
    return false;
  }
  TIB_BlobCacheNode* found = FindBlobNode(Head, Node, Node->FieldNo, OnlyChanged);
  if (found == nullptr) {
    return false;
  }
  // Copied, not moved: the chain keeps its own value and can restore it again. When nothing was
  // found, Node has been left unchanged.
  CopyBlobNode(found, Node, false);
  return true;
}

// --- Blob transfers ----------------------------------------------------------------------

namespace {

constexpr int16_t kBlobSubTypeBLR = 2;
// Segment lengths travel as an unsigned 16-bit number, so 65535 bytes is the most that one read or
// write can carry.
constexpr int32_t kMaxSegment = 65535;

bool IsBLR(const XSQLVAR* PVAR) { return PVAR != nullptr && PVAR->sqlsubtype == kBlobSubTypeBLR; }

// Decodes a little-endian integer as the server sends it, whatever the byte order of this machine:
// the bytes 04 00 with length 2 give 4.
int32_t VaxInteger(const char* p, int length) {
  return CallClient(ClientCallTable.isc_vax_integer, p, static_cast<short>(length));
}

// An XSQLVAR name as a zero-terminated text.
std::string VarName(const char* name, int16_t length) {
  // The length field decides where the name ends. The clamp keeps a negative length from turning
  // into a huge size_t and keeps the read within 31 characters.
  return std::string(name, static_cast<size_t>(std::clamp<int16_t>(length, 0, 31)));
}

}  // namespace

void TIB_SessionBase::GetBlobInfo(int32_t& MaxSegment, int32_t& TotalLength, int32_t& NumSegments,
                                  isc_blob_handle* BlobHandle, const XSQLVAR* PVAR) {
  // The status is dropped here, so a caller cannot tell a failed request from an empty blob: both
  // leave zeros. Code that must know the difference calls BlobInfo.
  BlobInfo(MaxSegment, TotalLength, NumSegments, BlobHandle, PVAR);
}

ISC_STATUS TIB_SessionBase::BlobInfo(int32_t& MaxSegment, int32_t& TotalLength,
                                     int32_t& NumSegments, isc_blob_handle* BlobHandle,
                                     const XSQLVAR* PVAR) {
  // Zeroed before the request, so the results are defined when the call fails or an item is absent
  // from the answer.
  MaxSegment = 0;
  TotalLength = 0;
  NumSegments = 0;
  static const char items[] = {isc_info_blob_max_segment, isc_info_blob_total_length,
                               isc_info_blob_num_segments, isc_info_end};
  char answer[32] = {};
  const ISC_STATUS status =
      CallClient(ClientCallTable.isc_blob_info, status_, BlobHandle,
                 static_cast<short>(sizeof items), items, static_cast<short>(sizeof answer), answer);
  if (status != 0) {
    return status;
  }
  // Item code, 2-byte length, value; never read beyond the answer buffer.
  size_t p = 0;
  while (p + 3 <= sizeof answer) {
    const uint8_t code = static_cast<uint8_t>(answer[p]);
    // Another code, isc_info_end included, ends the loop. With three 4-byte values the position
    // runs 0, 7, 14, and the end mark is met at 21, well inside the 32 bytes.
    if (code != isc_info_blob_num_segments && code != isc_info_blob_max_segment &&
        code != isc_info_blob_total_length) {
      break;
    }
    const int32_t length = VaxInteger(answer + p + 1, 2);
    // A value wider than 4 bytes would not fit the 32-bit results, and one reaching past the
    // buffer must not be decoded.
    if (length < 0 || length > 4 || p + 3 + static_cast<size_t>(length) > sizeof answer) {
      break;
    }
    const int32_t value = VaxInteger(answer + p + 3, length);
    if (code == isc_info_blob_num_segments) {
      NumSegments = value;
    } else if (code == isc_info_blob_max_segment) {
      MaxSegment = value;
    } else {
      TotalLength = value;
    }
    p += 3 + static_cast<size_t>(length);
  }
  // Three segments with 100 bytes in total and 40 in the longest become a total of 106 and a
  // maximum of 42. ReadBlob sizes its buffer from these numbers, so they must agree with the CR LF
  // it appends.
  if (IsBLR(PVAR) && TotalLength >= 1) {
    // Room for the CR LF added after every segment.
    TotalLength = CheckedAdd(TotalLength, CheckedMul(2, NumSegments));
    MaxSegment = CheckedAdd(MaxSegment, 2);
  }
  return 0;
}

ISC_STATUS TIB_SessionBase::ReadBlobOrArray(isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
                                            XSQLVAR* PVAR, const ISC_ARRAY_DESC* ArrayDesc,
                                            TIB_BlobCacheNode* Node,
                                            const TIB_BlobCallbackEvent& Callback) {
  if (PVAR == nullptr) {
    return 0;
  }
  // The lowest bit of sqltype only says that the column may be NULL. Masking it lets nullable and
  // non-nullable columns take the same branch. Other types transfer nothing and return 0.
  switch (PVAR->sqltype & ~1) {
    case SQL_BLOB: return ReadBlob(DBHandle, TRHandle, PVAR, Node, Callback);
    case SQL_ARRAY: return ReadArray(DBHandle, TRHandle, PVAR, ArrayDesc, Node);
    default: return 0;
  }
}

ISC_STATUS TIB_SessionBase::WriteBlobOrArray(isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
                                             XSQLVAR* PVAR, const ISC_ARRAY_DESC* ArrayDesc,
                                             TIB_BlobCacheNode* Node,
                                             const TIB_BlobCallbackEvent& Callback) {
  if (PVAR == nullptr) {
    return 0;
  }
  // The same masking as for reading. PVAR is passed on because WriteArray may have to mark the
  // value as NULL in it.
  switch (PVAR->sqltype & ~1) {
    case SQL_BLOB: return WriteBlob(DBHandle, TRHandle, PVAR, Node, Callback);
    case SQL_ARRAY: return WriteArray(DBHandle, TRHandle, PVAR, ArrayDesc, Node);
    default: return 0;
  }
}

ISC_STATUS TIB_SessionBase::ReadBlob(isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
                                     const XSQLVAR* PVAR, TIB_BlobCacheNode* Node,
                                     const TIB_BlobCallbackEvent& Callback) {
  const bool blr = IsBLR(PVAR);
  // A BLR blob goes through the server's filter, which turns it into readable text.
  static const ISC_UCHAR blr_bpb[] = {isc_bpb_version1, isc_bpb_target_type, 1, 1,
                                      isc_bpb_source_type, 1, 2};
  // The client library expects a zero handle on opening. Once the open succeeds, the handle has to
  // be closed on each way out, which ReadBlobToEnd does for its own path.
  isc_blob_handle blob = 0;
  last_result_ = CallClient(ClientCallTable.isc_open_blob2, status_, DBHandle, TRHandle, &blob,
                            &Node->BlobId, static_cast<ISC_USHORT>(blr ? sizeof blr_bpb : 0),
                            blr ? blr_bpb : nullptr);
  if (last_result_ != 0) {
    return last_result_;
  }

  // Only a callback must hear the length before the first read. Otherwise the value is
  // read to its end into a buffer that grows as needed, and its length is what was read:
  // asking the server first would cost a round trip per value.
  if (!Callback) {
    return ReadBlobToEnd(blob, blr, Node);
  }

  int32_t max_seg = 0;
  int32_t total = 0;
  int32_t num_seg = 0;
  if (const ISC_STATUS info = BlobInfo(max_seg, total, num_seg, &blob, PVAR); info != 0) {
    // Without its length the value cannot be read: the failure is reported, never an
    // empty value.
    ISC_STATUS_ARRAY ignored{};
    // Closed with a separate status array, so the error details of the failed request stay in
    // status_ for the error handling.
    CallClient(ClientCallTable.isc_close_blob, ignored, &blob);
    last_result_ = info;
    return info;
  }
  Node->Size = total;
  // An empty value ends here: the callback is not called at all, and the node's buffer is kept as
  // it was.
  if (total == 0) {
    last_result_ = CallClient(ClientCallTable.isc_close_blob, status_, &blob);
    return last_result_;
  }

  int32_t seg = max_seg;
  Callback(PVAR, bcsInitGet, total, seg);
  if (seg < 1) {
    // The column's declared segment size, or 4096 when it cannot be looked up.
    seg = 4096;
    if (PVAR != nullptr) {
      // A local status array again: a failed lookup is no error for the read and must not disturb
      // status_.
      ISC_STATUS_ARRAY status{};
      ISC_BLOB_DESC desc{};
      const std::string relation = VarName(PVAR->relname, PVAR->relname_length);
      const std::string column = VarName(PVAR->sqlname, PVAR->sqlname_length);
      if (CallClient(ClientCallTable.isc_blob_lookup_desc, status, DBHandle, TRHandle,
                     reinterpret_cast<const ISC_UCHAR*>(relation.c_str()),
                     reinterpret_cast<const ISC_UCHAR*>(column.c_str()), &desc,
                     static_cast<ISC_UCHAR*>(nullptr)) == 0 &&
          desc.blob_desc_segment_size > 0) {
        seg = desc.blob_desc_segment_size;
      }
    }
  }
  // A callback can make the read segments smaller, never larger.
  if (seg > 0 && seg < max_seg) {
    max_seg = seg;
  }
  // One read asks for at most what its 16-bit length can say.
  max_seg = std::clamp(max_seg, 1, kMaxSegment);

  // The spare max_seg leaves room for the read that discovers the end. For a total of 100 and
  // segments of 40 the capacity is 140: the reads give 40, 40 and 20, and a fourth one reports
  // isc_segstr_eof. A value that fits one read needs no spare.
  int32_t capacity = total == max_seg ? total : CheckedAdd(total, max_seg);
  if (Node->Capacity < capacity) {
    ReallocBuffer(Node->Buffer, Node->Capacity, capacity);
    Node->Capacity = capacity;
  }
  // A larger buffer left from an earlier value is used in full.
  capacity = Node->Capacity;
  char* const buffer = static_cast<char*>(Node->Buffer);
  int32_t stored = 0;
  ISC_STATUS read_status = 0;
  auto read_one = [&]() {
    // Never past the buffer, whatever the server's answer says.
    const int32_t room = capacity - stored - (blr ? 2 : 0);
    // A full buffer is reported as the end of the value, which also stops the loop below.
    if (room <= 0) {
      read_status = isc_segstr_eof;
      return;
    }
    unsigned short actual = 0;
    read_status = CallClient(ClientCallTable.isc_get_segment, status_, &blob, &actual,
                             static_cast<unsigned short>(std::min(max_seg, room)),
                             buffer + stored);
    stored += actual;
    // The line end follows a complete segment only. The status isc_segment means that the segment
    // did not fit and its rest comes with the next read, so a CR LF there would split a line.
    if (blr && (read_status == 0 || (read_status == isc_segstr_eof && actual != 0))) {
      buffer[stored++] = '\r';
      buffer[stored++] = '\n';
    }
    // The callback gets a copy, so the segment size chosen at bcsInitGet holds for the whole read.
    int32_t ignored = max_seg;
    Callback(PVAR, bcsRefreshGet, stored, ignored);
  };
  // One read suffices here and leaves read_status at 0. A BLR blob with a single 10-byte segment
  // has total and max_seg 12: 10 bytes are read and 2 are added.
  if (max_seg == total) {
    read_one();
  } else {
    do {
      read_one();
    } while (read_status == 0 || read_status == isc_segment);
  }

  Callback(PVAR, bcsFinalGet, stored, seg);
  last_result_ = CallClient(ClientCallTable.isc_close_blob, status_, &blob);
  // After the loop this is normally isc_segstr_eof, not 0, so callers must accept both as success.
  const ISC_STATUS result = read_status == 0 ? last_result_ : read_status;
  if (total < Node->Capacity) {
    ReallocBuffer(Node->Buffer, Node->Capacity, total);
    Node->Capacity = total;
  }
  return result;
}

// Takes an open handle and closes it after the last read. The result is the status of that read,
// while the status of the close goes to last_result_ only.
ISC_STATUS TIB_SessionBase::ReadBlobToEnd(isc_blob_handle& blob, bool blr, TIB_BlobCacheNode* Node) {
  // The node's buffer as it is, grown by doubling when a read finds it full.
  const int32_t original = Node->Capacity;
  int32_t capacity = Node->Capacity;
  int32_t stored = 0;
  ISC_STATUS read_status = 0;
  do {
    const int32_t reserve = blr ? 2 : 0;  // CR LF after every segment
    // Guarantees space for at least one byte plus the CR LF. An empty buffer grows to 8192, then
    // 16384, 32768 and so on, which keeps the number of reallocations low for long values.
    if (capacity - stored - reserve < 1) {
      // Grown without zeroing: the value is trimmed to what the reads wrote below, so no
      // byte past them is ever kept.
      const int32_t grown = std::max(CheckedAdd(capacity, capacity), 8192);
      void* block = std::realloc(Node->Buffer, static_cast<size_t>(grown));
      if (block == nullptr) throw EOutOfMemory("Out of memory");
      // Stored only after realloc has succeeded. On failure the old block is still valid and still
      // belongs to the node, with its Capacity unchanged.
      Node->Buffer = block;
      Node->Capacity = capacity = grown;
    }
    char* const buffer = static_cast<char*>(Node->Buffer);
    const int32_t room = std::min(capacity - stored - reserve, kMaxSegment);
    unsigned short actual = 0;
    read_status = CallClient(ClientCallTable.isc_get_segment, status_, &blob, &actual,
                             static_cast<unsigned short>(room), buffer + stored);
    // The count is limited to the space offered, so stored cannot pass the capacity even if the
    // answer claims more.
    stored += std::min<int32_t>(actual, room);
    if (blr && (read_status == 0 || (read_status == isc_segstr_eof && actual != 0))) {
      buffer[stored++] = '\r';
      buffer[stored++] = '\n';
    }
  } while (read_status == 0 || read_status == isc_segment);

  last_result_ = CallClient(ClientCallTable.isc_close_blob, status_, &blob);
  // Normally isc_segstr_eof, the end of the value; otherwise the failed read's status.
  Node->Size = stored;
  // Trimmed to the value; an empty value leaves the buffer as it was.
  const int32_t keep = stored > 0 ? stored : original;
  // A 5000-byte value read into a new 8192-byte buffer is cut to 5000. If the value is empty and
  // the node began without a buffer, keep is 0 and the growth is undone.
  if (keep < Node->Capacity) {
    if (keep > 0) {
      // A shrink keeps the block's front: no copy, no zeroing.
      if (void* block = std::realloc(Node->Buffer, static_cast<size_t>(keep))) Node->Buffer = block;
    } else {
      // A size of 0 is not given to realloc, whose behaviour for it differs between C libraries.
      ReallocBuffer(Node->Buffer, Node->Capacity, keep);
    }
    Node->Capacity = keep;
  }
  return read_status;
}

ISC_STATUS TIB_SessionBase::WriteBlob(isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
                                      const XSQLVAR* PVAR, TIB_BlobCacheNode* Node,
                                      const TIB_BlobCallbackEvent& Callback) {
  isc_blob_handle blob = 0;
  // A new blob is created for each write, and the library puts its id into the node. An empty
  // value therefore still yields a blob, just one without segments.
  last_result_ = CallClient(ClientCallTable.isc_create_blob2, status_, DBHandle, TRHandle, &blob,
                            &Node->BlobId, short{0}, static_cast<const ISC_SCHAR*>(nullptr));
  if (last_result_ != 0) {
    return last_result_;
  }
  const int32_t size = std::max(0, std::min(Node->Size, Node->Capacity));
  const char* const buffer = static_cast<const char*>(Node->Buffer);
  // Zero only for an empty value, which skips the writing and the callbacks below. Otherwise
  // 100000 bytes go out as one segment of 65535 and a last one of 34465, unless a callback changes
  // the size.
  int32_t seg = std::min(size, kMaxSegment);
  // A handler's segment size is kept within what one write can carry.
  auto call = [&](TIB_BlobCallbackStatus status, int32_t bytes) {
    if (Callback) {
      Callback(PVAR, status, bytes, seg);
      // The lower limit matters as much as the upper: with a segment size of 0 the loop below
      // would never advance.
      seg = std::clamp(seg, 1, kMaxSegment);
    }
  };
  ISC_STATUS write_status = 0;
  if (seg != 0) {
    call(bcsInitPut, size);
    int32_t sent = 0;
    // The condition is evaluated anew with the current seg, because the callback may change it
    // after each segment.
    while (size - sent >= seg) {
      write_status = CallClient(ClientCallTable.isc_put_segment, status_, &blob,
                                static_cast<unsigned short>(seg), buffer + sent);
      if (write_status != 0) {
        break;
      }
      sent += seg;
      call(bcsRefreshPut, sent);
    }
    // The remainder shorter than seg. It also carries the whole value when the callback has raised
    // seg above size.
    if (write_status == 0 && sent < size) {
      write_status = CallClient(ClientCallTable.isc_put_segment, status_, &blob,
                                static_cast<unsigned short>(size - sent), buffer + sent);
      if (write_status == 0) {
        call(bcsRefreshPut, size);
      }
    }
    if (Callback) {
      // A copy, since nothing is written after this call and a changed size would have no use.
      int32_t final_seg = seg;
      Callback(PVAR, bcsFinalPut, size, final_seg);
    }
  }
  last_result_ = CallClient(ClientCallTable.isc_close_blob, status_, &blob);
  // The first failure is the one returned: an error while writing takes precedence over the result
  // of closing.
  return write_status != 0 ? write_status : last_result_;
}

// --- Array transfers ---------------------------------------------------------------------

int32_t ArraySliceSize(const ISC_ARRAY_DESC* Desc) {
  if (Desc == nullptr) {
    return 0;
  }
  int32_t element = Desc->array_desc_length;
  // Varying strings carry a 2-byte length in front of the characters, which the declared length
  // does not include.
  if (Desc->array_desc_dtype == blr_varying || Desc->array_desc_dtype == blr_varying2) {
    element = CheckedAdd(element, 2);
  }
  int32_t size = 1;
  // The descriptor holds 16 bounds at most, so the count is kept within that array.
  const int dims = std::clamp<int>(Desc->array_desc_dimensions, 0, 16);
  for (int i = 0; i < dims; ++i) {
    const ISC_ARRAY_BOUND& b = Desc->array_desc_bounds[i];
    const int32_t extent =
        CheckedAdd(CheckedSub(int32_t{b.array_bound_upper}, int32_t{b.array_bound_lower}), 1);
    // Both bounds belong to the dimension, hence the 1 added above. Bounds 1..3 and 0..4 give 3 *
    // 5 = 15 elements; as varying strings of length 10 they take 15 * 12 = 180 bytes.
    size = CheckedMul(size, extent);
  }
  return CheckedMul(size, element);
}

ISC_STATUS TIB_SessionBase::ReadArray(isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
                                      const XSQLVAR*, const ISC_ARRAY_DESC* Desc,
                                      TIB_BlobCacheNode* Node) {
  Node->Size = ArraySliceSize(Desc);
  // The buffer only grows here. A larger one is kept, so Capacity may exceed Size after the read.
  if (Node->Capacity < Node->Size) {
    ReallocBuffer(Node->Buffer, Node->Capacity, Node->Size);
    Node->Capacity = Node->Size;
  }
  // Size is passed by address: it tells the library how much space there is, and the library may
  // set it to the length delivered.
  last_result_ = CallClient(ClientCallTable.isc_array_get_slice, status_, DBHandle, TRHandle,
                            &Node->BlobId, Desc, Node->Buffer, &Node->Size);
  return last_result_;
}

ISC_STATUS TIB_SessionBase::WriteArray(isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
                                       XSQLVAR* PVAR, const ISC_ARRAY_DESC* Desc,
                                       TIB_BlobCacheNode* Node) {
  if (Node->Size != 0) {
    // The slice the server reads is the node's data, never more than the buffer holds.
    ISC_LONG length = std::min(Node->Size, Node->Capacity);
    // The length is a local variable because the library takes its address; the node's own Size
    // stays as it was.
    last_result_ = CallClient(ClientCallTable.isc_array_put_slice, status_, DBHandle, TRHandle,
                              &Node->BlobId, Desc, Node->Buffer, &length);
    return last_result_;
  }
  // An empty array is stored as NULL.
  if (PVAR != nullptr) {
    // The data area is cleared as well, so no old array id remains behind the NULL mark. No server
    // call is made on this path, and last_result_ keeps its earlier value.
    if (PVAR->sqldata != nullptr && PVAR->sqllen > 0) {
      std::memset(PVAR->sqldata, 0, static_cast<size_t>(PVAR->sqllen));
    }
    if (PVAR->sqlind != nullptr) {
      *PVAR->sqlind = -1;
    }
  }
  return 0;
}

// --- Rows affected -----------------------------------------------------------------------

void GetRowsAffected(isc_stmt_handle* StatementHandle, TIB_RowsAffected& Counts) {
  // Reset first, so the early returns below report zero rows instead of the counts of an earlier
  // statement.
  Counts = TIB_RowsAffected{};
  if (StatementHandle == nullptr || *StatementHandle == 0 ||
      ClientCallTable.isc_dsql_sql_info == nullptr) {
    return;
  }
  char items[11] = {};
  items[0] = static_cast<char>(isc_info_sql_records);
  char answer[256] = {};
  ISC_STATUS_ARRAY status{};
  // A refused request, or an answer of another kind, quietly leaves the counts at zero. Only an
  // answer that starts correctly and then proves malformed raises an exception.
  if (CallClient(ClientCallTable.isc_dsql_sql_info, status, StatementHandle,
                 static_cast<short>(sizeof items), items, static_cast<short>(sizeof answer),
                 answer) != 0 ||
      static_cast<uint8_t>(answer[0]) != isc_info_sql_records) {
    return;
  }
  const int32_t length = VaxInteger(answer + 1, 2);
  if (length < 0 || length > 255) {
    throw EIB_Error(IB_Message(TIB_Msg::RowsAffectedBuffer));
  }
  // The items lie between the fourth byte and the end the length gives (and never
  // beyond the answer buffer).
  const size_t end = std::min<size_t>(3 + static_cast<size_t>(length), sizeof answer);
  // Byte 0 is the item code and bytes 1 and 2 are the length, so the nested items start at 3. With
  // a length of 29 the end is 32: four 7-byte items take p through 3, 10, 17 and 24 to 31, where
  // the end mark is read.
  size_t p = 3;
  while (true) {
    // Running out of bytes before isc_info_end means a truncated answer, which is an error here,
    // unlike in BlobInfo.
    if (p >= end) {
      throw EIB_Error(IB_Message(TIB_Msg::RowsAffectedBuffer2));
    }
    const uint8_t code = static_cast<uint8_t>(answer[p]);
    if (code == isc_info_end) {
      break;
    }
    if (p + 3 > end) {
      throw EIB_Error(IB_Message(TIB_Msg::RowsAffectedBuffer2));
    }
    const int32_t n = VaxInteger(answer + p + 1, 2);
    if (n < 0 || n > 4 || p + 3 + static_cast<size_t>(n) > end) {
      throw EIB_Error(IB_Message(TIB_Msg::RowsAffectedBuffer2));
    }
    const int32_t value = VaxInteger(answer + p + 3, n);
    switch (code) {
      case isc_info_req_select_count: Counts.SelectCount = value; break;
      case isc_info_req_insert_count: Counts.InsertCount = value; break;
      case isc_info_req_update_count: Counts.UpdateCount = value; break;
      case isc_info_req_delete_count: Counts.DeleteCount = value; break;
      default: throw EIB_Error(IB_Message(TIB_Msg::RowsAffectedBuffer2));
    }
    // The item header of 3 bytes plus its value. The step is at least 3, so the loop advances even
    // over an empty value.
    p += 3 + static_cast<size_t>(n);
  }
}

// --- Database creation -------------------------------------------------------------------

namespace {

// A string literal: the text between apostrophes, each apostrophe in it doubled.
AnsiString Literal(const AnsiString& text) {
  // The name O'Brien becomes 'O''Brien', so an apostrophe in the text cannot end the literal
  // early.
  AnsiString quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') {
      quoted += '\'';
    }
  }
  return quoted + "'";
}

bool IsCharSetName(const AnsiString& name) {
  if (name.empty() || name.size() > 63) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$';
  });
}

}  // namespace

AnsiString CreateDatabaseSQL(const AnsiString& Path, const AnsiString& User,
                             const AnsiString& Password, uint16_t PageSize,
                             const AnsiString& CharSet) {
  // The file name goes to the library as the file system spells it (UTF-8).
  AnsiString text = "CREATE DATABASE " + Literal(AnsiToUtf8(Path));
  // Empty user names and passwords leave out their clause altogether instead of sending an empty
  // literal.
  if (!User.empty()) {
    text += " USER " + Literal(User);
  }
  if (!Password.empty()) {
    text += " PASSWORD " + Literal(Password);
  }
  // Rounded to the nearest multiple of 1024: 1500 gives 1024 and 1536 gives 2048. Below 1024 the
  // clause is omitted and the server chooses the size.
  if (PageSize >= 1024) {
    // Computed in 32 bits: sizes from 65024 up round to 65536.
    const int32_t rounded = (int32_t{PageSize} + 512) / 1024 * 1024;
    text += " PAGE_SIZE = " + IntToStr(rounded);
  }
  if (!CharSet.empty()) {
    if (!IsCharSetName(CharSet)) {
      // Goes into the statement unquoted, so it must be a plain name.
      throw EIB_Error(Format(CZ("Chybná znaková sada: %s"), {CharSet}));
    }
    text += " DEFAULT CHARACTER SET " + CharSet;
  }
  return text;
}

void TIB_SessionBase::CreateDatabase(const AnsiString& Path, const AnsiString& User,
                                     const AnsiString& Password, uint16_t PageSize,
                                     const AnsiString& CharSet, uint16_t Dialect) {
  AnsiString text;
  try {
    // CreateDatabaseSQL knows no session, so its error is raised again with this session attached
    // and the same message.
    text = CreateDatabaseSQL(Path, User, Password, PageSize, CharSet);
  } catch (const EIB_Error& e) {
    throw EIB_Error(this, e.Message());
  }
  // Both handles start at zero because no database is attached yet; the statement itself fills in
  // db.
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  if (ClientCallTable.isc_dsql_execute_immediate == nullptr) {
    // The function table is filled on demand. The pointer is tested again afterwards because
    // loading may not have provided the function.
    EnsureClientAPI();
  }
  if (ClientCallTable.isc_dsql_execute_immediate == nullptr) {
    // No client library: the error handling says so.
    last_result_ = -1;
    HandleException(this);
    return;
  }
  last_result_ = CallClient(ClientCallTable.isc_dsql_execute_immediate, status_, &db, &tr,
                            static_cast<unsigned short>(text.size()), text.c_str(), Dialect,
                            static_cast<const XSQLDA*>(nullptr));
  // The detach result replaces last_result_, so a failure to detach is reported below just like a
  // failure to create.
  if (last_result_ == 0) {
    // The new database is left detached.
    last_result_ = CallClient(ClientCallTable.isc_detach_database, status_, &db);
  }
  if (last_result_ != 0) {
    HandleException(this);
  }
}

}  // namespace pelvar
