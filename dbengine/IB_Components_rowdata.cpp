// TIB_Row: the buffers' data, the row state, change notifications, values by column
// names and the per-column blob caches around posting.
#include <algorithm>
#include <cstring>

#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_columns.h"
#include "dbengine/IB_Components_rows.h"
#include "dbengine/IB_Parse.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Keeps a row as two flat buffers, the current and the old image, with the row state, the change
// notices and the blob caches in step. A fetched row may wait in a third, staging buffer until
// MaterializeStaged copies it over. Changes are reported through DataChanged, at once or, inside
// an update block, collected until the outermost EndUpdate flushes them. tails_known_ says that
// the recorded VARCHAR padding still matches the row buffer, so code that rewrites that buffer
// clears it. Around a post, PostBlobs stores edited blobs first and AfterPostBlobs then settles or
// undoes their ids; CancelBlobs drops the edits instead.
int16_t ReadShort(const void* P) {
  int16_t v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

// The copy through memcpy works at any address, so an indicator or length need not be aligned for
// int16_t.
void WriteShort(void* P, int16_t V) { std::memcpy(P, &V, sizeof V); }

}  // namespace

// --- Row data as text --------------------------------------------------------------------------

AnsiString TIB_Row::GetRowData() const {
  // An empty row gives empty text instead of the hex of a blank buffer. A managed row gives its
  // bytes whatever its state.
  if (!managed_ && row_state_ == rsEmpty) return {};
  return BinaryToHexText(row_buffer_.get(), buffer_size_);
}

AnsiString TIB_Row::GetOldRowData() const {
  if (!managed_ && row_state_ == rsEmpty) return {};
  return BinaryToHexText(old_buffer_.get(), buffer_size_);
}

void TIB_Row::DecodeInto(const AnsiString& Text, char* Buffer, const char* Where) {
  // Empty text leaves the buffer as it is, so the result of GetRowData for an empty row can be
  // passed back without an error.
  if (Text.empty()) return;
  try {
    if (buffer_size_ > 0 && Buffer == nullptr) throw Exception();
    HexTextToBinary(Text, Buffer, buffer_size_);
  } catch (const std::exception&) {
    throw EIB_StatementError(statement_, IB_Message(TIB_Msg::InvalidBookmark) + Where);
  }
}

void TIB_Row::SetRowData(const AnsiString& Text) {
  // Cleared before decoding, so the flag is also right when the decoding fails after writing part
  // of the buffer.
  tails_known_ = false;
  DecodeInto(Text, row_buffer_.get(), " in SetRowData()");
}

void TIB_Row::SetOldRowData(const AnsiString& Text) {
  // tails_known_ stays as it is, because the recorded tails describe the row buffer and not the
  // old one.
  DecodeInto(Text, old_buffer_.get(), " in SetOldRowData()");
}

// --- Buffers and state ---------------------------------------------------------------------------

void TIB_Row::MakeBlankImage() {
  // The former image goes first. If this method returns early there is none, and InitBuffers
  // blanks the buffers column by column.
  blank_buffer_.reset();
  if (buffer_size_ == 0) return;
  std::unique_ptr<char[]> blank(new char[static_cast<size_t>(buffer_size_)]());
  const char* const start = row_buffer_.get();
  XSQLVAR* const vars = PSQLDA()->sqlvar;
  const int32_t n = PSQLDA()->sqln;
  for (int32_t i = 0; i < n; ++i) {
    const char* ind = reinterpret_cast<const char*>(vars[i].sqlind);
    if (ind == nullptr) continue;
    // Both bytes of the indicator must lie inside the row buffer: with 100 bytes the last valid
    // offset is 98. One indicator elsewhere means that a single image cannot blank the row.
    if (ind < start || ind - start > buffer_size_ - 2) return;
    WriteShort(blank.get() + (ind - start), -1);
  }
  blank_buffer_ = std::move(blank);
}

void TIB_Row::InitBuffers() {
  // Blank buffers hold zeros past every VARCHAR's length, not the padding of an unpack.
  tails_known_ = false;
  // A managed row keeps its data here; only its record of the tails is dropped.
  if (managed_ || buffer_size_ == 0) return;
  staged_ = false;
  const size_t size = static_cast<size_t>(buffer_size_);
  if (blank_buffer_) {
    // Zeros with every indicator -1: a buffer already blank (a row cleared again, or one
    // whose fetched rows went no further than the staging buffer) is not written again.
    const char* blank = blank_buffer_.get();
    if (std::memcmp(row_buffer_.get(), blank, size) != 0) std::memcpy(row_buffer_.get(), blank, size);
    if (std::memcmp(old_buffer_.get(), blank, size) != 0) std::memcpy(old_buffer_.get(), blank, size);
    return;
  }
  std::memset(row_buffer_.get(), 0, size);
  // The descriptor is read once: the indicators lie in the row buffer, never in it.
  XSQLVAR* const vars = PSQLDA()->sqlvar;
  const int32_t n = PSQLDA()->sqln;
  for (int32_t i = 0; i < n; ++i) {
    if (ISC_SHORT* ind = vars[i].sqlind) WriteShort(ind, -1);
  }
  // Copied after the indicators are set, so that the old image reads as null as well.
  std::memcpy(old_buffer_.get(), row_buffer_.get(), size);
}

// Moves the descriptor's pointers between the row buffer and the staging buffer by their distance.
// With the buffers at 1000 and 5000, Into adds 4000 and the way back subtracts it. Calls must
// alternate, since a second one in the same direction would shift the pointers again.
void TIB_Row::StageVars(bool Into) {
  const ptrdiff_t shift = stage_buffer_.get() - row_buffer_.get();
  const ptrdiff_t by = Into ? shift : -shift;
  XSQLVAR* const vars = PSQLDA()->sqlvar;
  const int32_t n = PSQLDA()->sqld;
  for (int32_t i = 0; i < n; ++i) {
    XSQLVAR& v = vars[i];
    if (v.sqldata != nullptr) v.sqldata += by;
    if (v.sqlind != nullptr) v.sqlind = reinterpret_cast<ISC_SHORT*>(reinterpret_cast<char*>(v.sqlind) + by);
  }
}

void TIB_Row::MaterializeStaged() {
  // With nothing staged the row buffer is already current, so callers need not check first.
  if (!staged_) return;
  staged_ = false;
  tails_known_ = false;
  // What fetching the row into the row buffer would have left: padded, and the same in
  // the old buffer.
  const size_t size = static_cast<size_t>(buffer_size_);
  std::memcpy(row_buffer_.get(), stage_buffer_.get(), size);
  PadBuffers(true);
  if (!managed_) std::memcpy(old_buffer_.get(), row_buffer_.get(), size);
}

void TIB_Row::ClearRow(uint8_t State) {
  // A parameter row has no empty state: clearing it blanks the values and leaves it loaded.
  if (row_type_ == rtParams) State = rsLoaded;
  if (managed_) return;
  InitBuffers();
  if (HasBlobsOrArrays()) ResetBlobNodes(false);
  // Compared before SetRowState, which stores the new state and would make the two equal every
  // time.
  loaded_change_ = State != row_state_;
  SetRowState(State);
  DataChanged(nullptr);
}

void TIB_Row::RevertRow(bool FreeChain) {
  if (managed_) return;
  // While a row is staged the old buffer does not hold it yet, so it has to be brought over before
  // the old buffer is copied back.
  MaterializeStaged();
  tails_known_ = false;
  if (buffer_size_ > 0) std::memcpy(row_buffer_.get(), old_buffer_.get(), static_cast<size_t>(buffer_size_));
  if (HasBlobsOrArrays()) ResetBlobNodes(FreeChain);
  loaded_change_ = false;
  SetRowState(rsLoaded);
  DataChanged(nullptr);
}

void TIB_Row::SetRowLoaded(bool Loaded, bool ResetBlobs, bool Calculate) {
  // A row fetched into the row buffer left the old value's bytes past a shorter length.
  tails_known_ = false;
  if (staged_) {
    // A row may stay staged only if nothing needs it in the row buffer now: no blobs or arrays to
    // reset, no fields to calculate, and no buffers managed elsewhere.
    if (Loaded && !managed_ && !HasBlobsOrArrays() && (!Calculate || calculated_count_ == 0)) {
      // The row stays in the staging buffer: of the padding only what its node keeps (a
      // column that cannot be null reads as not null) is done there; the rest is done
      // if the row is ever wanted in the row buffers (MaterializeStaged). State and
      // notifications are the same as for a row fetched into the row buffer.
      if (!buffer_order_kept_) KeepBufferOrder();
      // The slots hold addresses in the row buffer; the shift turns them into the same places in
      // the staging buffer.
      const ptrdiff_t shift = StageShift();
      for (const BufferSlot& c : pad_slots_) {
        if (!c.Nullable) WriteShort(c.Ind + shift, 0);
      }
      loaded_change_ = true;
      SetRowState(rsLoaded);
      DataChanged(nullptr);
      return;
    }
    MaterializeStaged();
  }
  // Padding precedes the copy to the old buffer, so both images agree in the unused bytes too.
  if (Loaded) PadBuffers(true);
  if (ResetBlobs && HasBlobsOrArrays()) ResetBlobNodes(Loaded);
  if (!managed_) {
    if (buffer_size_ > 0) std::memcpy(old_buffer_.get(), row_buffer_.get(), static_cast<size_t>(buffer_size_));
    loaded_change_ = Loaded;
  }
  SetRowState(rsLoaded);
  // The state is set before the calculation, and ColumnModified leaves it alone while calculating_
  // is on, so calculated values do not turn a fresh row into a modified one.
  if (Calculate && calculated_count_ > 0) CalculateFields();
  DataChanged(nullptr);
}

void TIB_Row::PadBuffers(bool ForceNotNull) {
  tails_known_ = false;
  if (!buffer_order_kept_) KeepBufferOrder();
  for (const BufferSlot& c : pad_slots_) {
    if (ForceNotNull && !c.Nullable) WriteShort(c.Ind, 0);
    // Read after the indicator may have been forced to 0, so a column that cannot be null is
    // padded as a value.
    const bool null = ReadShort(c.Ind) == -1;
    const int32_t len = c.Len;
    if (c.Varying) {
      if (null) {
        // A null VARCHAR gets length 0 and padding over its whole data, which starts after the two
        // length bytes.
        WriteShort(c.Data, 0);
        std::memset(c.Data + 2, c.Pad, static_cast<size_t>(len));
      } else {
        // The length is read as unsigned, so a large one does not turn negative, and is held to
        // the declared length. With Len 10 and a stored length of 4, the 6 bytes from Data + 6 are
        // filled.
        const int32_t stored = std::clamp<int32_t>(static_cast<uint16_t>(ReadShort(c.Data)), 0, len);
        std::memset(c.Data + 2 + stored, c.Pad, static_cast<size_t>(len - stored));
      }
    } else if (null) {
      std::memset(c.Data, c.Pad, static_cast<size_t>(c.Size));
    }
  }
}

void TIB_Row::SetRowState(uint8_t State) {
  // The event fires only on a real change, so setting the same state again is silent.
  if (State == row_state_) return;
  row_state_ = State;
  if (OnRowStateChanged) OnRowStateChanged(this);
}

void TIB_Row::ColumnModified(TIB_Column* Column) {
  tails_known_ = false;
  loaded_change_ = false;
  if (!calculating_) SetRowState(rsModified);
  DataChanged(Column);
}

// A null Column stands for the whole row. Inside an update block the notice is only recorded, and
// a column changed several times is listed once.
void TIB_Row::DataChanged(TIB_Column* Column) {
  if (update_level_ == 0) {
    if (OnDataChange) OnDataChange(this, Column);
    if (row_type_ == rtParams) SetRowState(rsLoaded);
    return;
  }
  if (Column == nullptr) {
    whole_row_changed_ = true;
    // loaded_change_ may be reset by a later edit in the same block, so the fact that a row was
    // loaded is kept apart for the flush.
    if (loaded_change_) pending_loaded_change_ = true;
  } else if (std::find(changed_columns_.begin(), changed_columns_.end(), Column) == changed_columns_.end()) {
    changed_columns_.push_back(Column);
  }
}

void TIB_Row::EndUpdate(bool WholeRowIfMany) {
  // A surplus call is ignored, so the level cannot drop below zero; only the outermost call
  // flushes.
  if (update_level_ == 0) return;
  if (--update_level_ == 0) FlushChanges(WholeRowIfMany);
}

void TIB_Row::FlushChanges(bool WholeRowIfMany) {
  // Two columns set through SetValues give one notice with a null column, while a single column
  // gets a notice of its own.
  if (whole_row_changed_ || (WholeRowIfMany && changed_columns_.size() > 1)) {
    if (whole_row_changed_ && !loaded_change_) {
      loaded_change_ = pending_loaded_change_;
      pending_loaded_change_ = false;
    }
    if (OnDataChange) OnDataChange(this, nullptr);
    loaded_change_ = false;
  } else {
    // A handler may change more columns; deliver the ones collected so far.
    const std::vector<TIB_Column*> changed = changed_columns_;
    for (TIB_Column* c : changed) {
      if (OnDataChange) OnDataChange(this, c);
    }
  }
  changed_columns_.clear();
  whole_row_changed_ = false;
  if (row_type_ == rtParams) SetRowState(rsLoaded);
}

void TIB_Row::CalculateFields() {
  // A handler that sets fields may lead back here; the flag ends that recursion, and the catch
  // resets it so that later calculations still run.
  if (calculating_) return;
  calculating_ = true;
  try {
    // The statement is called either once for the row, with a null column, or once for each
    // calculated column.
    if (statement_->CalculateAllFields()) {
      statement_->DoCalculateFields(this, nullptr);
    } else {
      for (TIB_Column* c : calculated_columns_) statement_->DoCalculateFields(this, c);
    }
  } catch (...) {
    calculating_ = false;
    throw;
  }
  calculating_ = false;
}

// --- Values by column names -------------------------------------------------------------------

void TIB_Row::GetColumnList(std::vector<TIB_Column*>& List, const AnsiString& Names) {
  List.clear();
  const AnsiString names = Trim(Names);
  // Empty names mean all columns here, but IsNameList does not count them as a list, so GetValues
  // and SetValues pass an empty name to ColumnByName.
  if (names.empty() || names == "*") {
    for (auto& c : columns_) List.push_back(c.get());
    return;
  }
  for (const AnsiString& item : SplitToStrings(names)) List.push_back(ColumnByName(item));
}

namespace {
bool IsNameList(const AnsiString& Names) {
  // A semicolon inside quotes belongs to a name: A;B is a list of two, while "A;B" in quotes is
  // one column.
  return Trim(Names) == "*" || CharPosOutsideQuotes(';', Names) > 0;
}
}  // namespace

Variant TIB_Row::GetValues(const AnsiString& Names) {
  statement_->EnsurePrepared();
  // Unassigned means there is no row, which a caller can tell from Null, a row whose column is
  // null.
  if (row_state_ == rsEmpty) return Unassigned();
  if (IsNameList(Names)) {
    std::vector<TIB_Column*> list;
    GetColumnList(list, Names);
    std::vector<Variant> values;
    values.reserve(list.size());
    for (TIB_Column* c : list) values.push_back(c->GetIsNull() ? Null() : c->GetAsVariant());
    return VarArrayOf(values);
  }
  TIB_Column* c = ColumnByName(Names);
  return c->GetIsNull() ? Null() : c->GetAsVariant();
}

void TIB_Row::SetValues(const AnsiString& Names, const Variant& Values) {
  statement_->EnsurePrepared();
  if (IsNameList(Names)) {
    std::vector<TIB_Column*> list;
    GetColumnList(list, Names);
    BeginUpdate();
    try {
      const bool is_array = VarIsArray(Values);
      // Arrays need not start at 0: with a low bound of 1, the first column takes element 1. A
      // value that is not an array goes to every column in the list.
      const int32_t low = is_array ? VarArrayLowBound(Values, 1) : 0;
      for (size_t i = 0; i < list.size(); ++i) {
        list[i]->SetAsVariant(is_array ? VarArrayGet(Values, {low + static_cast<int32_t>(i)}) : Values);
      }
    } catch (...) {
      // The block must be closed on failure too, or later notices would only be collected. Columns
      // set before the error keep their new values and are reported.
      EndUpdate(true);
      throw;
    }
    EndUpdate(true);
    return;
  }
  TIB_Column* c = ColumnByName(Names);
  // An array column takes the array whole; any other column takes its first element.
  if (c->IsArray || !VarIsArray(Values)) {
    c->SetAsVariant(Values);
  } else {
    c->SetAsVariant(VarArrayGet(Values, {VarArrayLowBound(Values, 1)}));
  }
}

Variant TIB_Row::GetOldValues(const AnsiString& Names) {
  statement_->EnsurePrepared();
  // The row state is not tested here, so an empty row gives values from the old buffer instead of
  // Unassigned.
  if (IsNameList(Names)) {
    std::vector<TIB_Column*> list;
    GetColumnList(list, Names);
    std::vector<Variant> values;
    values.reserve(list.size());
    for (TIB_Column* c : list) values.push_back(c->GetOldAsVariant());
    return VarArrayOf(values);
  }
  return ColumnByName(Names)->GetOldAsVariant();
}

// --- Blob caches ---------------------------------------------------------------------------------

TIB_BlobCacheNode* TIB_Row::GetBlobNode(int32_t Index) const {
  // Index is a field number, which blob_node_index_ maps to a place in the node table. A negative
  // entry means the column has no node, so callers must expect null.
  if (!blob_nodes_ || Index < 0 || static_cast<size_t>(Index) >= blob_node_index_.size()) return nullptr;
  const int32_t n = blob_node_index_[static_cast<size_t>(Index)];
  return n < 0 ? nullptr : &blob_nodes_[static_cast<size_t>(n)];
}

void TIB_Row::ResetBlobNodes(bool FreeChain) {
  for (int32_t i = 0; blob_nodes_ && i < blob_count_ + array_count_; ++i) {
    // For parameters only the blob id is reset; the rest of the node stays.
    if (row_type_ == rtParams) {
      blob_nodes_[static_cast<size_t>(i)].BlobId = ISC_QUAD{};
    } else {
      ClearBlobNode(&blob_nodes_[static_cast<size_t>(i)]);
    }
  }
  if (FreeChain) FreeBlobNodeChain(*GetBlobNodes());
}

void TIB_Row::PostBlobs() {
  // Reset before the early return, so a row without blobs does not show the count of an earlier
  // post.
  new_blob_id_count_ = 0;
  if (!HasBlobsOrArrays() || managed_) return;
  for (int32_t i = 0; i < PSQLDA()->sqld; ++i) {
    TIB_BlobCacheNode* node = GetBlobNode(i);
    TIB_Column* col = nullptr;
    if (!node || !node->Changed || !FindColumnByFieldNo(static_cast<int16_t>(i), col)) continue;
    ISC_QUAD id;
    std::memcpy(&id, col->data_, sizeof id);
    // Only a value without an id is stored, so a blob that already has one in the row is not
    // written twice.
    if (IsNullBlobId(id) && !col->GetIsNull()) {
      statement_->StoreBlobNode(col->var_, col->GetArrayDesc(), node);
      // The new id goes into the row's data, where the column's value is read from, and id is then
      // read again for the count below.
      std::memcpy(col->data_, &node->BlobId, sizeof node->BlobId);
      std::memcpy(&id, col->data_, sizeof id);
    }
    if (id.gds_quad_high == 0 && id.gds_quad_low != 0) ++new_blob_id_count_;
  }
}

void TIB_Row::AfterPostBlobs(bool Success) {
  if (!HasBlobsOrArrays() || managed_) return;
  for (int32_t i = 0; i < PSQLDA()->sqln; ++i) {
    TIB_BlobCacheNode* node = GetBlobNode(i);
    TIB_Column* col = nullptr;
    if (!node || !node->Changed || !FindColumnByFieldNo(static_cast<int16_t>(i), col)) continue;
    ISC_QUAD id;
    std::memcpy(&id, col->data_, sizeof id);
    if (Success && row_type_ == rtFields) {
      node->Changed = false;
      // The edit kept for the row in its node is stored now.
      DropNodeEdit(static_cast<int16_t>(i));
      // A value that is not null goes into the chain under its new id, so it is cached as a stored
      // blob and no longer as an edit.
      if (!IsNullBlobId(id) && !col->GetIsNull()) {
        node->BlobId = id;
        node->FieldNo = static_cast<int16_t>(i);
        SaveBlobNode(*GetBlobNodes(), node, true);
      }
    } else {
      const ISC_QUAD zero{};
      // Clearing the id while Changed stays set makes the next PostBlobs store the value again.
      // Parameter rows come here after a success as well.
      std::memcpy(col->data_, &zero, sizeof zero);
      node->BlobId = zero;
    }
  }
  if (Success) PurgeBlobCache();
}

void TIB_Row::CancelBlobs() {
  if (!HasBlobsOrArrays() || managed_) return;
  for (int32_t i = 0; i < blob_count_ + array_count_; ++i) {
    // Only edited nodes are cleared; cached values that were merely read stay.
    if (blob_nodes_[static_cast<size_t>(i)].Changed) ClearBlobNode(&blob_nodes_[static_cast<size_t>(i)]);
  }
  // Edited values kept in the chain of the row's node go the same way.
  CancelNodeBlobs();
}

void TIB_Row::PurgeBlobCache() {
  // link points at the pointer that leads to the current node, so the first node is unlinked like
  // any other. It moves on only past a node that is kept, because after a removal it already leads
  // to the next one.
  TIB_BlobCacheNode** link = GetBlobNodes();
  while (*link) {
    TIB_BlobCacheNode* node = *link;
    bool used = false;
    for (TIB_Column* c : blob_columns_) {
      ISC_QUAD id;
      std::memcpy(&id, c->data_, sizeof id);
      // A node stays if any blob column of the current row still holds its id.
      if (SameBlobId(id, node->BlobId)) {
        used = true;
        break;
      }
    }
    if (used) {
      link = &node->Next;
    } else {
      *link = node->Next;
      FreeBlobNodeBuffer(node);
      delete node;
    }
  }
}

}  // namespace pelvar
