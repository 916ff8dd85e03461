// The buffered dataset's bookmarks, key look-ups, row re-reads, posting into the buffer
// and cached updates.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbclient/IB_Components_dmlcache.h"
#include "dbclient/IB_Constants.h"
#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_updatesql.h"
#include "dbengine/IB_Parse.h"
#include "dbengine/ib_bdataset_internal.h"
#include "platform/application.h"
#include "platform/checked.h"
#include "platform/sysutils.h"

namespace pelvar {

using namespace bdataset_detail;

// --- Bookmarks ---------------------------------------------------------------------------------

AnsiString TIB_BDataset::GetBookmark() const {
  if (!Prepared() || node_list_->NodeCount() == 0) return AnsiString();
  TIB_Node* node = node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node)) return AnsiString();
  if (GetState() == dstEdit && !key_column_map_.empty()) return const_cast<TIB_BDataset*>(this)->EditedKeyText(node);
  if (GetIsEditing()) const_cast<TIB_BDataset*>(this)->SysUpdateBufferRow(false);
  return BinaryToHexText(node->Key.data(), static_cast<int32_t>(node->Key.size()));
}

AnsiString TIB_BDataset::EditedKeyText(const TIB_Node* Node) {
  // Worked out in the key row: the node keeps the key the row has on the server until
  // the edit is posted, so that a cancelled edit leaves the row to be found (and read
  // again) by its own key.
  TIB_Row* key = KeyFields();
  const size_t length = static_cast<size_t>(key->RowBufferSize());
  const std::vector<char> kept(key->RowBuffer(), key->RowBuffer() + length);
  std::memcpy(key->RowBuffer(), Node->Key.data(), std::min(length, Node->Key.size()));
  for (const auto& m : key_column_map_) CopyKeyValue(m.first, m.second, false);
  const AnsiString edited = BinaryToHexText(key->RowBuffer(), static_cast<int32_t>(length));
  std::memcpy(key->RowBuffer(), kept.data(), length);
  return edited;
}

void TIB_BDataset::SetBookmark(const AnsiString& Value) {
  CheckBrowseMode();
  if (IsDestroying() || Value == GetBookmark()) return;
  if (Value.empty()) {
    ReopenAtFetchDirection();
    return;
  }
  CheckPrepared();
  if (!Active()) Open();
  TIB_Row* key = KeyFields();
  if (static_cast<int32_t>(Value.size()) != key->RowBufferSize() * 2) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::InvalidBookmark));
  }
  HexTextToBinary(Value, key->RowBuffer(), key->RowBufferSize());
  // A look-up overtaken by a newer one leaves the row where the newer one put it.
  const uint32_t serial = lookup_serial_ + 1;
  if (!LookupKey() && serial == lookup_serial_) ReopenAtFetchDirection();
}

void TIB_BDataset::ReopenAtFetchDirection() {
  // Reading starts again from the end it last started from (a position counts as the
  // start); a look-up then goes back to its key source's row.
  if (fetch_direction_ == 2) GotoEof();
  else GotoBof();
  if (KeySource() != nullptr) KeySourceDataChange();
}

AnsiString TIB_BDataset::GetBufferBookmark() {
  TIB_Node* node = node_list_->BufferNode();
  if (!Prepared() || node == nullptr || node_list_->IsSentinel(node)) return AnsiString();
  if (node == node_list_->RowNode() && GetState() == dstEdit && !key_column_map_.empty()) {
    return EditedKeyText(node);
  }
  if (node == node_list_->RowNode() && GetIsEditing()) SysUpdateBufferRow(false);
  return BinaryToHexText(node->Key.data(), static_cast<int32_t>(node->Key.size()));
}

void TIB_BDataset::SetBufferBookmark(const AnsiString& Value) {
  if (!Value.empty()) {
    CheckPrepared();
    TIB_Row* key = KeyFields();
    if (static_cast<int32_t>(Value.size()) == key->RowBufferSize() * 2) {
      HexTextToBinary(Value, key->RowBuffer(), key->RowBufferSize());
      if (LookupBufferKey()) return;
    }
  }
  SyncBufferRow();
}

bool TIB_BDataset::BookmarkValid(const AnsiString& Value) {
  if (Value.empty() || !Prepared()) return false;
  TIB_NodePosition p;
  return node_list_->LocateHexKey(Value, p);
}

void TIB_BDataset::SysRefreshBookmark(const AnsiString& Value) {
  TIB_NodePosition p;
  if (!node_list_->LocateHexKey(Value, p)) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::InvalidBookmark) + " in InvalidateBookmark()");
  }
  if (p.Node == node_list_->RowNode() && !GetIsEditing()) {
    if (!ReadCurrentRow() && KeysReadable()) RemoveRow(true, true);
  }
  if (p.Node == node_list_->BufferNode()) ReadBufferRow();
  ProcessLinkEvent(dsetRowRefreshed, p.RowNum);
}

// --- Key look-up -------------------------------------------------------------------------------

namespace {

// The reported number of Node: the buffer position is put on it for the answer and
// then goes back.
int32_t ReportedNumberOf(TIB_NodeList& List, const void* Key, TIB_Node*& Node) {
  const int32_t saved = List.BufferRowNum();
  TIB_Node* saved_node = List.BufferNode();
  Node = nullptr;
  int32_t n = NodeNoRow;
  if (List.LocateBufferKey(Key)) {
    Node = List.BufferNode();
    n = List.BufferRowNum();
  }
  if (saved_node != nullptr && List.RowNumOfNode(saved_node) != NodeNoRow) {
    List.SetBufferRowNum(saved);
  }
  return n;
}

}  // namespace

bool TIB_BDataset::PositionAtKey(const std::vector<char>& Wanted) {
  // Read from an ordering position, a row before the position is never reached reading
  // forwards: the row is read by its key (which also tells that it belongs to the
  // result) and reading starts anew from its ordering value.
  if (!OrderingRange() || !Active() || key_column_map_.empty() || !KeysReadable()) return false;
  if (FindParam(range_param_) == nullptr) return false;
  TIB_Row* row = buffer_cursor_->Fields();
  TIB_Row* key = KeyFields();
  TIB_Node probe;
  probe.Key = Wanted;
  AnsiString position;
  bool found = false;
  try {
    found = buffer_cursor_->FetchRowByKey(&probe, true, false);
    if (found) {
      row->SetRowNode(&probe);
      row->LoadFromNode(false, false);
      TIB_Column* c = nullptr;
      found = row->FindColumn(Trim(OrderingLink()), c) && c != nullptr && !c->GetIsNull();
      if (found) position = c->GetAsString();
      row->SetRowNode(nullptr);
    }
  } catch (...) {
    row->SetRowNode(nullptr);
    throw;
  }
  if (!found) return false;
  const int32_t i = OrderingLinks()->IndexOfName(OrderingLink());
  if (i >= 0 && OrderingLinks()->HasItemAttribute(i, "NOCASE")) position = AnsiUpperCase(position);
  SetOrderingPosition(position);
  position_from_program_ = false;
  std::memcpy(key->RowBuffer(), Wanted.data(), std::min<size_t>(Wanted.size(), static_cast<size_t>(key->RowBufferSize())));
  return Active();
}

TIB_Node* TIB_BDataset::FetchToKey(const std::vector<char>& Wanted, int32_t& Number, bool MayReposition) {
  TIB_Node* node = nullptr;
  Number = ReportedNumberOf(*node_list_, Wanted.data(), node);
  // Not buffered yet: read on in blocks, looking again after each; read from an ordering
  // position, from the key's own position when reading forwards does not reach it.
  bool positioned = false;
  const uint32_t serial = lookup_serial_;
  for (;;) {
    const int32_t aborts = FetchAbortCount();
    if (node == nullptr && Active() && !node_list_->EofFetched()) {
      // The rows read on the way are a fetch like any other: with progress callbacks,
      // and with the messages that may start a newer look-up.
      BeginCallbackFetch();
      try {
        while (node == nullptr && Active() && !node_list_->EofFetched() && aborts == FetchAbortCount() &&
               serial == lookup_serial_) {
          const int32_t before = node_list_->NodeCount();
          FetchRows(true, 500);
          if (node_list_->NodeCount() == before && !node_list_->EofFetched()) break;
          Number = ReportedNumberOf(*node_list_, Wanted.data(), node);
        }
      } catch (...) {
        try {
          EndCallbackFetch();
        } catch (...) {
        }
        throw;
      }
      EndCallbackFetch();
    }
    if (node != nullptr || positioned || !MayReposition || aborts != FetchAbortCount() ||
        serial != lookup_serial_ || !PositionAtKey(Wanted))
      break;
    positioned = true;
    Number = ReportedNumberOf(*node_list_, Wanted.data(), node);
  }
  return node;
}

TIB_Node* TIB_BDataset::LookupKeyNode(bool MayReposition, int32_t& Number) {
  CheckPrepared();
  const uint32_t serial = ++lookup_serial_;
  TIB_Row* key = KeyFields();
  const std::vector<char> wanted(key->RowBuffer(), key->RowBuffer() + key->RowBufferSize());
  last_key_text_ = key->GetRowData();
  Number = NodeNoRow;
  TIB_Node* node = nullptr;
  {
    // Re-opened on the way (read from an ordering position), the dataset does not
    // follow its key source meanwhile.
    CheckedInc(lookup_running_);
    struct Back {
      int32_t& n;
      ~Back() { --n; }
    } back{lookup_running_};
    node = FetchToKey(wanted, Number, MayReposition);
  }
  if (serial != lookup_serial_) return nullptr;
  if (node == nullptr || node_list_->IsHidden(node) || Number == NodeNoRow || Number == NodeDetached) return nullptr;
  return node;
}

bool TIB_BDataset::LookupKey() {
  // The current row may be sought from the key's own position (reopening the cursor);
  // the buffer row only among the rows read.
  int32_t n = NodeNoRow;
  TIB_Node* node = LookupKeyNode(true, n);
  if (node == nullptr) return false;
  SetRowNum(n);
  return node_list_->RowNode() == node;
}

bool TIB_BDataset::LookupBufferKey() {
  int32_t n = NodeNoRow;
  TIB_Node* node = LookupKeyNode(false, n);
  if (node == nullptr) return false;
  SetBufferRowNum(n);
  return node_list_->BufferNode() == node;
}

void TIB_BDataset::SysUpdateBufferRow(bool SaveOldKey) {
  TIB_Node* node = node_list_->Processing() ? node_list_->NodeUnderProcessing() : node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node) || key_column_map_.empty()) return;
  TIB_Row* key = KeyFields();
  const size_t length = static_cast<size_t>(key->RowBufferSize());
  if (SaveOldKey && !node->HasOldKey()) node->OldKey.assign(node->Key.data(), node->Key.data() + node->Key.size());
  std::memcpy(key->RowBuffer(), node->Key.data(), std::min(length, node->Key.size()));
  for (const auto& m : key_column_map_) CopyKeyValue(m.first, m.second, false);
  node->Key.assign(key->RowBuffer(), key->RowBuffer() + length);
  if (node->HasOldKey() && node->OldKey.size() == node->Key.size() &&
      std::equal(node->OldKey.begin(), node->OldKey.end(), node->Key.data())) {
    node->OldKey.clear();
  }
}

// --- Editing -----------------------------------------------------------------------------------

void TIB_BDataset::SysEdit() {
  TIB_Dataset::SysEdit();
  // An edit of a dataset with cached updates is work its transaction has to apply, not
  // commit: the transaction is told as soon as the edit starts.
  UpdatePendingState();
}

void TIB_BDataset::SysInsert() {
  // An insert asked for while one is being started (from OnNewRecord) must not post the
  // half-built row: it is ignored, as the base does.
  if (!GetCanInsert() || starting_insert_) return;
  // The change in progress goes first; the new row then gets a node of its own at the
  // current position.
  SysPost(false, false);
  if (GetIsEditing()) return;
  TIB_Node* shown = Fields()->RowNode();
  Fields()->SetRowNode(nullptr);
  starting_insert_ = true;
  try {
    TIB_Dataset::SysInsert();
  } catch (...) {
    starting_insert_ = false;
    throw;
  }
  starting_insert_ = false;
  if (GetState() != dstInsert) {
    if (shown != nullptr && node_list_->RowNumOfNode(shown) != NodeNoRow) Fields()->SetRowNode(shown);
    return;
  }
  if (!Prepared()) return;
  TIB_Node* node = node_list_->InsertNode();
  if (key_column_map_.empty()) {
    CheckedInc(synthetic_key_);
    TIB_Row* key = KeyFields();
    TIB_Column* k = key->GetColumn(0);
    WriteShort(k->NullIndPtr(), 0);
    const ISC_LONG v = synthetic_key_;
    std::memcpy(k->DataPtr(), &v, sizeof v);
    node->Key.assign(key->RowBuffer(), key->RowBuffer() + key->RowBufferSize());
  }
  Fields()->SetRowNode(node);
  current_node_shown_ = node;
  PackColumns(pack_columns_, node->Row);
  UpdatePendingState();
}

void TIB_BDataset::SysCancel() {
  const TIB_DatasetState was = GetState();
  TIB_Node* node = node_list_->RowNode();
  // Asked before the cancel: a new row posted retaining is deleted on the server by the
  // cancel, and that delete takes its node out of the buffer already.
  const bool unposted_new_row = was == dstInsert && !starting_insert_ && node != nullptr &&
                                !node_list_->IsSentinel(node) && (node->Flags & nfInserted) == 0 &&
                                !PostedRetaining();
  TIB_Dataset::SysCancel();
  if (was == dstInsert && starting_insert_) {
    // The new row failed before it got its node: the node list's current row is the row
    // shown before, which stays and is shown again.
    node_list_->MoveRowBy(0);
    ReadCurrentRow();
  } else if (unposted_new_row) {
    // The new row was never posted: its node goes.
    Fields()->SetRowNode(nullptr);
    current_node_shown_ = nullptr;
    try {
      node_list_->DeleteRow();
    } catch (...) {
    }
    node_list_->MoveRowBy(0);
    ReadCurrentRow();
  } else if (was == dstEdit || was == dstDelete) {
    if (node != nullptr && !node_list_->IsSentinel(node) && !node->Row.empty()) LoadNodeIntoFields(node);
  }
  UpdatePendingState();
}

void TIB_BDataset::SysLockRow() {
  // Without searched edits the row is not found again by its old values when it is
  // written: it is read afresh before the edit, as bsBeforeEdit asks, and the server
  // cursor stays on it for the positioned lock and UPDATE.
  TIB_Node* node = node_list_->RowNode();
  if (!CachedUpdates && (buffer_synchro_flags_.Contains(bsBeforeEdit) || !SearchedEdits()) && KeysReadable()) {
    if (!row_cursor_->FetchRowByKey(node, true, !SearchedEdits())) {
      throw EIB_DatasetError(this, IB_Message(TIB_Msg::UnableToEditRow));
    }
    LoadNodeIntoFields(node);
  }
  if (PessimisticLocking && !CachedUpdates && !SearchedEdits()) PositionRowCursor(node);
  TIB_Dataset::SysLockRow();
}

AnsiString TIB_BDataset::PositionedCursorName() const {
  return row_cursor_ != nullptr && row_cursor_->CursorOpen() ? row_cursor_->CursorName() : AnsiString();
}

void TIB_BDataset::PositionRowCursor(TIB_Node* Node) {
  if (Node == nullptr || node_list_->IsSentinel(Node)) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::RecordKeyLost));
  }
  if (row_cursor_->OpenNode() == Node) return;
  // A dataset that cannot read its rows by key has no cursor to stand on its row: the
  // change is refused rather than reported as made.
  if (!KeysReadable()) throw EIB_DatasetError(this, IB_Message(TIB_Msg::UnableToEditRow));
  // The read only places the cursor: the node keeps the row it buffers (an edit or a
  // cached change waiting to be sent).
  std::vector<char> row = Node->Row, old_row = Node->OldRow;
  const bool old_row_edited = Node->OldRowEdited;
  bool read = false;
  try {
    read = row_cursor_->FetchRowByKey(Node, true, true);
  } catch (...) {
    Node->Row.swap(row);
    Node->OldRow.swap(old_row);
    Node->OldRowEdited = old_row_edited;
    throw;
  }
  Node->Row.swap(row);
  Node->OldRow.swap(old_row);
  Node->OldRowEdited = old_row_edited;
  if (!read || !row_cursor_->CursorOpen()) {
    row_cursor_->CloseCursor();
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::RecordKeyLost));
  }
}

void TIB_BDataset::SysPost(bool OnlyIfModified, bool Retaining) {
  if (CachedUpdates && Retaining && GetIsEditing()) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::PostRetainingCachedUpdates));
  }
  const TIB_DatasetState was = GetState();
  after_post_remove_ = false;
  TIB_Dataset::SysPost(OnlyIfModified, Retaining);
  if (after_post_remove_ && !GetIsEditing()) {
    // The row left the dataset's result with the change: it leaves the buffer too.
    after_post_remove_ = false;
    RemoveRow(true, true);
  } else if (was == dstEdit || was == dstInsert) {
    if (PostSucceeded() && !GetIsEditing()) {
      // A posted row that the client filter now rejects leaves the view.
      if (on_filter_record_ && node_list_->RowNode() != nullptr && !node_list_->IsSentinel(node_list_->RowNode())) {
        const bool hidden = !DoFilterRecord(Fields());
        if (node_list_->SetRowFiltered(hidden)) {
          Fields()->SetRowNode(nullptr);
          current_node_shown_ = nullptr;
          node_list_->MoveRowBy(0);
          ReadCurrentRow();
          ProcessLinkEvent(dsetDataChange, 0);
        }
      }
    }
  }
  UpdatePendingState();
}

void TIB_BDataset::SysExecPostWithRetry() {
  if (!CachedUpdates) {
    const bool deleting = GetState() == dstDelete;
    TIB_Dataset::SysExecPostWithRetry();
    // The delete moved the buffer onto the row that took the deleted row's place, and a
    // forward-only dataset then blanks its field row as one without a buffer does: it
    // shows that row again, or the next step would pass over it unseen.
    if (deleting && GetUnidirectional()) ReadCurrentRow();
    return;
  }
  TIB_Node* node = node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node)) return;
  switch (GetState()) {
    case dstEdit:
      node_list_->MarkUpdate(node, nmkModify);
      break;
    case dstInsert:
      node_list_->MarkUpdate(node, nmkInsert);
      break;
    case dstDelete:
      if (!ConfirmDelete()) Abort();
      if ((node->Flags & (nfInserted | nfApplied)) == nfInserted) {
        // A row inserted and deleted before it was applied leaves nothing to send.
        Fields()->RevertRow(false);
        RemoveRow(true, true);
        UpdatePendingState();
        return;
      }
      Fields()->RevertRow(false);
      node_list_->MarkUpdate(node, nmkDelete);
      if (node_list_->HideDeleted()) {
        Fields()->SetRowNode(nullptr);
        current_node_shown_ = nullptr;
        node_list_->MoveRowBy(0);
        ReadCurrentRow();
        ProcessLinkEvent(dsetDataChange, 0);
      }
      UpdatePendingState();
      return;
    default:
      return;
  }
  SysUpdateBufferRow(true);
  Fields()->SetRowNode(node);
  Fields()->SaveToNode();
  UpdatePendingState();
}

void TIB_BDataset::SysPostEdit() {
  TIB_Dataset::SysPostEdit();
  if (CachedUpdates && !applying_) return;
  TIB_Node* node = applying_ ? node_list_->NodeUnderProcessing() : node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node)) return;
  SysUpdateBufferRow(false);
  if (!applying_) {
    Fields()->SetRowNode(node);
    PackColumns(pack_columns_, node->Row);
  }
}

void TIB_BDataset::SysPostInsert() {
  TIB_Dataset::SysPostInsert();
  if (CachedUpdates && !applying_) return;
  TIB_Node* node = applying_ ? node_list_->NodeUnderProcessing() : node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node)) return;
  SysUpdateBufferRow(false);
  if (!applying_) {
    Fields()->SetRowNode(node);
    PackColumns(pack_columns_, node->Row);
  }
}

namespace {

// True when a blob or array column of Row holds the temporary id of a value written by
// this client and not yet read back from the stored row.
bool HoldsTemporaryBlobIds(TIB_Row* Row) {
  for (int32_t i = 0; i < Row->ColumnCount(); ++i) {
    TIB_Column* c = Row->GetColumn(i);
    if (!(c->IsBlob || c->IsArray) || c->GetIsNull()) continue;
    ISC_QUAD id{};
    std::memcpy(&id, c->DataPtr(), sizeof id);
    if (id.gds_quad_high == 0 && id.gds_quad_low != 0) return true;
  }
  return false;
}

}  // namespace

void TIB_BDataset::SysExecuteEdit() {
  // A positioned UPDATE runs on the row cursor standing on the row (opened by the edit's
  // re-read, or again now).
  if (!SearchedEdits() && EditSQL()->Count() == 0 && !HasUpdateRecordHandler()) {
    PositionRowCursor(applying_ ? node_list_->NodeUnderProcessing() : node_list_->RowNode());
  }
  CopyKeyFromRow(Fields(), true);
  TIB_Dataset::SysExecuteEdit();
  if (CachedUpdates || applying_) return;
  // A blob or array written by this post is known to the row only by the temporary id it
  // was sent under, which the server no longer answers once the row is stored: the row
  // is read back for the ids it keeps, as after an insert.
  const bool new_ids = HoldsTemporaryBlobIds(Fields());
  if ((buffer_synchro_flags_.Contains(bsAfterEdit) || ServerComputesColumns() || new_ids) && KeysReadable()) {
    TIB_Node* node = node_list_->RowNode();
    SysUpdateBufferRow(false);
    Fields()->SetRowNode(node);
    PackColumns(pack_columns_, node->Row);
    if (!row_cursor_->FetchRowByKey(node, true, false)) {
      after_post_remove_ = true;
    } else {
      LoadNodeIntoFields(node);
    }
  }
}

bool TIB_BDataset::ServerComputesColumns() {
  if (KeyLinks()->Count() == 0) return false;
  TIB_Row* row = Fields();
  for (int32_t i = 0; i < row->ColumnCount(); ++i) {
    if (row->GetColumn(i)->GetComputed()) return true;
  }
  return false;
}

bool TIB_BDataset::RowFoundByKeyAlone() {
  if (Fields()->GetRelationCount() != 1 || Fields()->CalculatedCount() > 0) return false;
  const AnsiString& server = ServerSQLWithoutPlan();
  if (!key_alone_known_ || key_alone_sql_ != server || key_alone_range_ != range_forward_) {
    key_alone_sql_ = server;
    key_alone_range_ = range_forward_;
    key_alone_known_ = true;
    // The row cursor's SELECT: the dataset's own, the range of an ordering position left out.
    AnsiString text;
    ParamMarkersToNames(server, text, ParamChar());
    if (!range_forward_.empty()) {
      const size_t at = text.find(range_forward_);
      if (at != AnsiString::npos) text.erase(at, range_forward_.size());
    }
    AnsiString where = Trim(GetWhereClause(text));
    if (AnsiSameText(where, "WHERE")) where.clear();
    key_alone_ = where.empty() && Trim(GetGroupByClause(text)).empty() && Trim(GetHavingClause(text)).empty() &&
                 Trim(GetUnionClause(text)).empty();
  }
  return key_alone_;
}

void TIB_BDataset::SysExecuteInsert() {
  TIB_Dataset::SysExecuteInsert();
  const bool sent_whole = UpdateSQL()->TakeInsertedAsSent();
  if (CachedUpdates || applying_) return;
  // The generated INSERT names only the columns given a value: the server fills the
  // others with their defaults, which the buffer must show. A row the INSERT wrote whole,
  // as the buffer holds it, is the row the server stores and needs no reading back.
  const bool generated = !PreparedInserts() && InsertSQL()->Count() == 0 && !HasUpdateRecordHandler();
  const bool asked = buffer_synchro_flags_.Contains(bsAfterInsert) || ServerComputesColumns();
  if (!(asked || generated) || !KeysReadable()) return;
  TIB_Node* node = node_list_->RowNode();
  const bool as_sent = !asked && sent_whole && node != nullptr && !node_list_->IsSentinel(node) &&
                       !node->OldRowEdited && RowFoundByKeyAlone();
  SysUpdateBufferRow(false);
  // A key the program left empty (a trigger assigns it) cannot find the new row: it
  // stays in the buffer as posted rather than be taken for a vanished row.
  for (const auto& m : key_column_map_) {
    if (m.second->GetIsNull()) return;
  }
  if (as_sent) {
    // The buffer and the fields take the row as reading it back would bring it. The
    // statement that reads rows by key is made ready as the read would make it, so that
    // it is prepared (and the dataset's BeforeExecute heard) when it was before.
    row_cursor_->PrepareForKey();
    PackColumns(pack_columns_, node->Row);
    LoadNodeIntoFields(node);
  } else if (!row_cursor_->FetchRowByKey(node, true, false)) {
    after_post_remove_ = true;
  } else {
    LoadNodeIntoFields(node);
  }
}

void TIB_BDataset::SysExecuteDelete() {
  const bool positioned = !SearchedDeletes() && DeleteSQL()->Count() == 0 && !HasUpdateRecordHandler();
  if (positioned) PositionRowCursor(applying_ ? node_list_->NodeUnderProcessing() : node_list_->RowNode());
  CopyKeyFromRow(Fields(), true);
  try {
    TIB_Dataset::SysExecuteDelete();
  } catch (...) {
    if (positioned) row_cursor_->CloseCursor();
    throw;
  }
  // The row the cursor stood on is gone.
  if (positioned) row_cursor_->CloseCursor();
  if (CachedUpdates || applying_) return;
  RemoveRow(true, true);
}

void TIB_BDataset::CheckRowsReadableAgain() {
  // Rows that cannot be read by their key (a summary, a join without key links, a union)
  // would be dropped for a read that cannot happen and shown blank: the refresh is refused
  // and the rows stay as they are. A refresh that reopens reads them again anyway.
  if (Prepared() && !KeysReadable() && !GetRefreshing() && Active()) {
    throw EIB_DatasetError(this, IB_Message(TIB_Msg::CursorWithoutKey));
  }
}

void TIB_BDataset::SysRefreshRow() {
  CheckRowsReadableAgain();
  if (Prepared()) node_list_->DropAllRowData();
  TIB_Dataset::SysRefreshRow();
}

void TIB_BDataset::SysRefreshRowNum(int32_t ARowNum) {
  CheckRowsReadableAgain();
  if (Prepared()) {
    const int32_t saved = node_list_->BufferRowNum();
    node_list_->SetBufferRowNum(ARowNum);
    if (node_list_->BufferRowNum() == ARowNum) node_list_->DropRowData(node_list_->BufferNode());
    node_list_->SetBufferRowNum(saved);
  }
  TIB_Dataset::SysRefreshRowNum(ARowNum);
}

// --- Pending state -------------------------------------------------------------------------------

bool TIB_BDataset::GetUpdatesPending() const {
  return node_list_->ModifiedCount() > 0 || node_list_->InsertedCount() > 0 || node_list_->DeletedCount() > 0;
}

int32_t TIB_BDataset::GetUpdateStatus() const {
  TIB_Node* node = node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node)) return 0;
  if (node->Flags & nfDeleted) return 3;
  if (node->Flags & nfInserted) return 2;
  if (node->Flags & nfModified) return 1;
  return 0;
}

bool TIB_BDataset::GetCanEdit() {
  if ((RowNodeFlags() & nfDeleted) != 0) return false;
  return TIB_Dataset::GetCanEdit();
}

uint16_t TIB_BDataset::RowNodeFlags() const {
  TIB_Node* node = node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node)) return 0;
  return node->Flags;
}

void TIB_BDataset::UpdatePendingState() {
  const bool pending = GetUpdatesPending() || (CachedUpdates && GetIsEditing());
  if (pending == updates_pending_reported_) return;
  TIB_Transaction* tr = IB_Transaction();
  if (tr == nullptr) {
    if (!pending) updates_pending_reported_ = false;
    return;
  }
  updates_pending_reported_ = pending;
  tr->AdjustCachedUpdatesPendingCount(pending ? 1 : -1);
}

// --- Cached updates ------------------------------------------------------------------------------

void TIB_BDataset::SetCachedUpdates(bool Value) {
  if (Value == CachedUpdates) return;
  if (!Value) CancelUpdates();
  CachedUpdates = Value;
  UpdatePendingState();
}

void TIB_BDataset::ApplyUpdates() {
  if (!CachedUpdates) return;
  if (GetIsEditing()) SysPost(false, false);
  if (!node_list_->HasPendingUpdates() || applying_) return;
  struct Applying {
    bool& flag;
    ~Applying() { flag = false; }
  } guard{applying_};
  applying_ = true;
  ProcessUpdates(npmApply);
}

void TIB_BDataset::CancelUpdates() {
  if (!CachedUpdates) return;
  if (GetIsEditing()) SysCancel();
  if (!node_list_->HasPendingUpdates()) return;
  ProcessUpdates(npmCancel);
}

void TIB_BDataset::CommitUpdates() {
  if (!node_list_->HasPendingUpdates()) return;
  ProcessUpdates(npmCommit);
}

void TIB_BDataset::ProcessUpdates(int32_t Mode) {
  TIB_BusyBracket busy(*this, false);
  const TIB_DatasetState state = GetState();
  // The state the pass found comes back, the current row is shown again.
  auto finish = [&]() {
    SetState(state);
    Fields()->SetRowNode(nullptr);
    current_node_shown_ = nullptr;
    if (Active()) {
      node_list_->MoveRowBy(0);
      ReadCurrentRow();
      ReadBufferRow();
      ProcessLinkEvent(dsetDataChange, 0);
    }
    UpdatePendingState();
  };
  try {
    node_list_->ProcessUpdates(Mode);
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

void TIB_BDataset::ApplyOneUpdate(TIB_Node* Node, int32_t& Action, int32_t Kind) {
  TIB_Row* row = Fields();
  row->SetRowNode(Node);
  current_node_shown_ = nullptr;
  row->LoadFromNode(false, true);
  // The row holds the node's values now, whatever it showed before (a detail whose
  // master moved on may show no row at all).
  row->SetRowState(rsLoaded);
  struct ResetRow {
    TIB_Row* row;
    ~ResetRow() {
      try {
        row->SetRowState(rsLoaded);
      } catch (...) {
      }
    }
  } reset{row};
  SetState(Kind == nukModify ? dstEdit : Kind == nukInsert ? dstInsert : dstDelete);
  RunUpdateWithRetry(Kind, Action);
  if (Action == nuaApplied) {
    row->SetRowLoaded(false, false, false);
    SysUpdateBufferRow(false);
    if (Kind != nukDelete) {
      PackColumns(pack_columns_, Node->Row);
      // A blob or array sent under a temporary id is kept by the server under another:
      // the node takes the stored row's ids.
      if (HoldsTemporaryBlobIds(row) && KeysReadable()) row_cursor_->FetchRowByKey(Node, true, false);
    }
  }
}

void TIB_BDataset::RunUpdateWithRetry(int32_t Kind, int32_t& Action) {
  TIB_ApplyRoutine routine;
  switch (Kind) {
    case nukModify:
      routine = [this] { TIB_Dataset::SysPostEdit(); };
      break;
    case nukInsert:
      routine = [this] { TIB_Dataset::SysPostInsert(); };
      break;
    default:
      routine = [this] {
        CopyKeyFromRow(Fields(), true);
        TIB_Dataset::SysExecuteDelete();
      };
      break;
  }
  do {
    Action = nuaFail;
    try {
      if (HasUpdateRecordHandler()) {
        DoUpdateRecord(Kind, Action);
      } else {
        SysApplyUpdate(Kind, Action, routine, this);
        Action = nuaApplied;
      }
    } catch (EAbort&) {
      throw;
    } catch (Exception& e) {
      SysHandleUpdateError(e, Kind, Action);
      if (Action == nuaFail) throw;
      if (Action == nuaAbort) Abort();
    }
  } while (Action == nuaRetry);
}

void TIB_BDataset::SysApplyUpdate(int32_t /*UpdateKind*/, int32_t& /*UpdateAction*/,
                                  const TIB_ApplyRoutine& Routine, TIB_BDataset* /*Data*/) {
  if (Routine) Routine();
}

void TIB_BDataset::DoUpdateRecord(int32_t UpdateKind, int32_t& UpdateAction) {
  if (OnUpdateRecord) OnUpdateRecord(this, UpdateKind, UpdateAction);
}

void TIB_BDataset::SysHandleUpdateError(std::exception& E, int32_t UpdateKind, int32_t& UpdateAction) {
  if (OnUpdateError) {
    OnUpdateError(owner_for_events_ != nullptr ? owner_for_events_ : this, E, UpdateKind, UpdateAction);
    return;
  }
  Application()->HandleException(this);
  UpdateAction = nuaAbort;
}

void TIB_BDataset::RevertedNode(TIB_Node* Node) {
  if (Node == nullptr || Node->Row.empty()) return;
  TIB_Row* row = Fields();
  row->SetRowNode(Node);
  current_node_shown_ = nullptr;
  row->LoadFromNode(false, false);
  // The key of the row as the server has it goes back into the node.
  if (!key_column_map_.empty()) {
    TIB_Row* key = KeyFields();
    for (const auto& m : key_column_map_) CopyKeyValue(m.first, m.second, false);
    Node->Key.assign(key->RowBuffer(), key->RowBuffer() + key->RowBufferSize());
    Node->OldKey.clear();
  }
  // The row's values are its old ones again: the record filter judges them anew, so that
  // a row its change took out of view comes back and one it brought into view leaves.
  if (on_filter_record_) {
    row->SetRowState(rsLoaded);
    node_list_->SetNodeFiltered(Node, !DoFilterRecord(row));
  }
}

void TIB_BDataset::RevertRecord() {
  if (GetState() == dstInsert || GetState() == dstEdit) SysCancel();
  if (in_revert_) return;
  TIB_Node* node = node_list_->RowNode();
  if (node == nullptr || node_list_->IsSentinel(node)) return;
  struct Flag {
    bool& f;
    ~Flag() { f = false; }
  } flag{in_revert_};
  in_revert_ = true;
  if ((node->Flags & nfInserted) != 0) {
    ProcessLinkEvent(dsetBeforePost, 0);
    RemoveRow(true, true);
    UpdatePendingState();
    return;
  }
  if ((node->Flags & (nfModified | nfDeleted)) == 0) return;
  ProcessLinkEvent(dsetBeforePost, 0);
  node_list_->RevertNode(node, true);
  RevertedNode(node);
  Fields()->SetRowNode(nullptr);
  node_list_->MoveRowBy(0);
  ReadCurrentRow();
  UpdatePendingState();
  ProcessLinkEvent(dsetDataChange, 0);
}

void TIB_BDataset::ProcessTransactionEvent(TIB_TransactionLink* Sender, uint8_t Event) {
  TIB_Dataset::ProcessTransactionEvent(Sender, Event);
  if ((Event == tetAfterRollback || Event == tetAfterRollbackRetaining || Event == tetAfterLosePoint) &&
      node_list_->HasPendingUpdates()) {
    // Changes the server lost count as pending again; nothing is discarded.
    node_list_->ProcessUpdates(npmReset);
    UpdatePendingState();
  }
}

}  // namespace pelvar

namespace pelvar {

// --- Changes other datasets announce ----------------------------------------------------------

void TIB_BDataset::SysDMLCacheReceivedItem(const TIB_DMLCacheItem& Item) {
  if (!Active() || !KeysReadable()) return;
  TIB_Row* key = KeyFields();
  AnsiString names;
  for (int32_t i = 0; i < key->ColumnCount(); ++i) {
    names += (i == 0 ? "" : ";") + key->GetColumn(i)->GetAliasName();
  }
  if (!AnsiSameText(names, Item.KeyFieldNames)) return;
  const bool many = key->ColumnCount() > 1;
  std::memset(key->RowBuffer(), 0, static_cast<size_t>(key->RowBufferSize()));
  for (int32_t i = 0; i < key->ColumnCount(); ++i) {
    TIB_Column* k = key->GetColumn(i);
    const Variant v = many ? Item.KeyFieldValues.GetElement({VarArrayLowBound(Item.KeyFieldValues, 1) + i})
                           : Item.KeyFieldValues;
    if (VarIsNull(v) || VarIsEmpty(v)) {
      k->SetIsNull(true);
      std::memset(k->DataPtr(), 0, static_cast<size_t>(k->GetBufferDataSize()));
      continue;
    }
    k->SetAsVariant(v);
    if (k->BaseType() == SQL_VARYING) {
      const int32_t len = std::clamp<int32_t>(static_cast<uint16_t>(ReadShort(k->DataPtr())), 0, k->GetSQLLen());
      std::memset(k->DataPtr() + 2 + len, 0, static_cast<size_t>(k->GetSQLLen() - len));
    }
  }
  const AnsiString mark = BinaryToHexText(key->RowBuffer(), key->RowBufferSize());
  // The row being edited here keeps the user's values.
  if (GetIsEditing() && GetBookmark() == mark) return;
  switch (Item.DMLCacheItemType) {
    case ditEdit:
      if (BookmarkValid(mark)) SysRefreshBookmark(mark);
      break;
    case ditInsert:
      AbortFetching();
      Refresh();
      break;
    case ditDelete: {
      TIB_NodePosition p;
      if (!node_list_->LocateKey(key->RowBuffer(), false, p) || p.Node == nullptr) break;
      const int32_t saved = node_list_->BufferRowNum();
      if (!LookupBufferKey()) break;
      const int32_t n = node_list_->BufferRowNum();
      if (n > node_list_->BofRowNum()) {
        RemoveBufferRow(n);
      } else {
        node_list_->SetBufferRowNum(saved);
      }
      break;
    }
  }
}

}  // namespace pelvar
