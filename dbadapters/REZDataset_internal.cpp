// The buffered dataset that serves one adapter, and the server errors it raises.
#include <algorithm>
#include <cstring>

#include "dbadapters/REZDataset.h"
#include "platform/application.h"
#include "platform/sysutils.h"

namespace pelvar {

TREZInternalDataset::TREZInternalDataset(TREZDataset* Owner) : TIB_BDataset(Owner), adapter_(Owner) {
  SetAutoFetchFirst(false);
  SetCallbackInc(-1);
  SetFetchWholeRows(true);
  SetRefreshAction(raKeepDataPos);
  SetRefreshOnParamChange(false);
  SetPreparedEdits(true);
  SetPreparedInserts(false);
  SetBufferSynchroFlags({});
  SetCommitAction(caInvalidateCursor);
  SetKeyLinksAutoDefine(true);
  SetOwnerForEvents(Owner);
  OnCallback = [this](TIB_Dataset*, TIB_CallbackStatus Status, int32_t CursorRowNum, bool& Abort) {
    if (adapter_->OnCallback)
      adapter_->OnCallback(adapter_, Status, CursorRowNum, Abort);
    else
      ShowCallbackDialog(Status);
  };
}

void TREZInternalDataset::HandleError(TComponent* Sender, int32_t ERRCODE, TStringList* ErrorMessage,
                                      TStringList* ErrorCodes, int32_t SQLCODE, TStringList* SQLMessage,
                                      TStringList* SQL, bool& RaiseException) {
  TIB_BDataset::HandleError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                            RaiseException);
  if (RaiseException && adapter_->OnError)
    adapter_->OnError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
  if (!RaiseException) return;
  throw EREZ_ISCError(Sender, REZErrorMessage(SQLCODE, ErrorMessage), ERRCODE, ErrorMessage,
                      ErrorCodes, SQLCODE, SQLMessage, SQL);
}

void TREZInternalDataset::DoBeforePrepare() {
  TIB_BDataset::DoBeforePrepare();
  adapter_->DoBeforePrepare();
}

void TREZInternalDataset::DoPrepareSQL() {
  if (!Repreparing()) adapter_->custom_bool_ = false;
  if (adapter_->OnPrepareSQL) adapter_->OnPrepareSQL(adapter_);
  adapter_->SysPrepareSQL();
  TIB_BDataset::DoPrepareSQL();
}

void TREZInternalDataset::DoAfterPrepare() {
  TIB_BDataset::DoAfterPrepare();
  if (!Repreparing()) {
    TIB_Row* keys = GetKeyFields();
    adapter_->SetBookmarkSize(keys != nullptr ? 2 * keys->RowBufferSize() : 0);
    adapter_->record_size_ = static_cast<uint16_t>(Fields()->RowBufferSize());
    adapter_->descs_.clear();
    if (FieldCount() > 0 && adapter_->FieldDefs().Count() == 0) adapter_->InternalInitFieldDefs();
    adapter_->FreeKeyBuffers();
    if (FieldCount() > 0) adapter_->AllocKeyBuffers();
  }
  adapter_->params_synced_ = false;
  adapter_->RefreshParams();
  adapter_->AdjustParamTypes();
  adapter_->DataEvent(dePropertyChange, 0);
  if (FieldCount() == 0) adapter_->DoAfterPrepare();
}

void TREZInternalDataset::DoAfterUnprepare() {
  if (!Repreparing()) adapter_->custom_bool_ = false;
  TIB_BDataset::DoAfterUnprepare();
  if (!Repreparing()) {
    adapter_->FreeKeyBuffers();
    adapter_->executing_ = false;
    adapter_->index_defs_->SetUpdated(false);
    adapter_->descs_.clear();
    if (!adapter_->Active()) adapter_->FieldDefs().Clear();
    adapter_->DropKeptFields();
  }
}

void TREZInternalDataset::DoBeforeExecute() {
  TIB_BDataset::DoBeforeExecute();
  adapter_->BindMasterParams(false);
}

void TREZInternalDataset::SysActivate() {
  // The output values of a singleton execute are taken before the activation clears the
  // field row.
  if (adapter_->output_params_ && OutputRowPresent()) adapter_->FetchOutputParams();
  ++activations_;
  TIB_BDataset::SysActivate();
}

void TREZInternalDataset::SysStringsChanged(TObject* List, bool& Apply) {
  TIB_BDataset::SysStringsChanged(List, Apply);
  adapter_->SQLChanged(List);
}

bool TREZInternalDataset::GetOrderingPlan() {
  return TIB_BDataset::GetOrderingPlan() || adapter_->IsTable();
}

void TREZInternalDataset::SysClose() {
  if (GetRefreshing() || !adapter_->Active() || adapter_->MasterBindingDepth() > 0 ||
      adapter_->ClosingNow() || adapter_->State() == dsOpening) {
    TIB_BDataset::SysClose();
    return;
  }
  adapter_->Close();
}

void TREZInternalDataset::SysPost(bool OnlyIfModified, bool Retaining) {
  if (!GetIsEditing()) return;
  if ((GetState() == dstEdit || GetState() == dstInsert) && !Retaining && !adapter_->PostingNow()) {
    if (adapter_->Active())
      adapter_->Post();
    else
      Cancel();
    return;
  }
  TIB_BDataset::SysPost(OnlyIfModified, Retaining);
}

bool TREZInternalDataset::SysRefresh(bool RefreshRow, bool Reopen) {
  // A refresh the adapter did not ask for (a commit that refreshes the open cursor, a
  // caller of the internal dataset): the adapter's records copy rows that are read anew,
  // so the adapter takes its position from the internal dataset afterwards and reads
  // its records again.
  const bool own = !adapter_->RefreshingNow() && adapter_->Active() && adapter_->State() == dsBrowse;
  if (own) {
    adapter_->UpdateCursorPos();
    adapter_->MoveInternalToBuffer();
  }
  const bool result = TIB_BDataset::SysRefresh(RefreshRow, Reopen);
  if (own && adapter_->Active() && adapter_->State() == dsBrowse) {
    adapter_->current_ = GetRowNum();
    adapter_->CursorPosChanged();
    if (!Active() || (GetBofFetched() && GetEofFetched() && GetBufferRowCount() == 0)) adapter_->ClearBuffers();
    adapter_->Resync({});
  }
  return result;
}

bool TREZInternalDataset::SysPrepare() {
  // A prepare asked for while one is under way (the adapter reads the server SQL while the
  // statement is being prepared) only brings the statement up to date: the buffered
  // dataset's second prepare for keying its rows by db-key comes when the outer prepare
  // has ended, not in the middle of it, where it would leave the adapter with the
  // half-made statement (no parameters, no server SQL).
  if (prepare_depth_ > 0) return TIB_Dataset::SysPrepare();
  // Parameters are looked for when the adapter checks for them or already has some.
  if (!Prepared() || Repreparing()) SetParamCheck(adapter_->ParamCheck() || adapter_->Params().Count() > 0);
  ++prepare_depth_;
  try {
    const bool result = TIB_BDataset::SysPrepare();
    --prepare_depth_;
    return result;
  } catch (...) {
    --prepare_depth_;
    throw;
  }
}

void TREZInternalDataset::SysLayoutRows() {
  ++layout_generation_;
  ++rows_laid_out_;
  try {
    TIB_BDataset::SysLayoutRows();
  } catch (...) {
    ++layout_generation_;
    throw;
  }
  ++layout_generation_;
}

void TREZInternalDataset::ColumnMoved(TIB_Row* Row) {
  TIB_BDataset::ColumnMoved(Row);
  // The descriptions, the fields' memo and the kept default fields go by the places.
  if (Row == Fields()) ++layout_generation_;
}

void TREZInternalDataset::DoMacroSubstitute(const AnsiString& ATextBlock, AnsiString& ATextResult) {
  if (!OnMacroSubstitute) {
    TIB_BDataset::DoMacroSubstitute(ATextBlock, ATextResult);
    return;
  }
  // The handler sees the adapter and the reference as written; one it leaves alone stays
  // in the text between single marks, which are no macro any more (so it is not expanded
  // again).
  const AnsiString begin = GetMacroBegin(), end = GetMacroEnd();
  const AnsiString twice_begin = begin.size() == 1 ? begin + begin : begin;
  const AnsiString twice_end = end.size() == 1 ? end + end : end;
  ATextResult = twice_begin + ATextBlock + twice_end;
  const AnsiString asked = ATextResult;
  OnMacroSubstitute(adapter_, ATextBlock, ATextResult);
  if (ATextResult == asked) {
    ATextResult = (begin.empty() ? AnsiString() : begin.substr(0, 1)) + ATextBlock +
                  (end.empty() ? AnsiString() : end.substr(end.size() - 1));
  }
}

void TREZInternalDataset::SysAfterParamChange(TIB_Row* Row, TIB_Column* Column) {
  TIB_BDataset::SysAfterParamChange(Row, Column);
  // A parameter set on the statement itself shows in the adapter's Params, which stay
  // not bound (the statement's value is the one used).
  if (Column == nullptr || adapter_->AssigningParams()) return;
  TParam* p = adapter_->Params().FindParam(Column->GetAliasName());
  if (p == nullptr || p->Bound()) return;
  p->SetValue(Column->GetAsVariant());
  p->SetBound(false);
}

void TREZInternalDataset::SysCancel() {
  if (!GetIsEditing()) return;
  if ((GetState() == dstEdit || GetState() == dstInsert) && adapter_->Active() &&
      !adapter_->CancellingNow()) {
    adapter_->Cancel();
    return;
  }
  TIB_BDataset::SysCancel();
}

bool TREZInternalDataset::GetColumnReadOnly(const TIB_Column* Column) const {
  bool read_only = TIB_BDataset::GetColumnReadOnly(Column);
  TREZUpdateSQL* u = adapter_->UpdateObject();
  if (read_only || u == nullptr) return read_only;
  auto names_column = [&](TStringList* text) {
    if (text->Count() == 0) return true;  // no own statement: the engine's rule holds
    const std::vector<AnsiString> names = REZParseParamNames(text->Text());
    for (const AnsiString& n : names)
      if (AnsiSameText(n, Column->GetFieldName())) return true;
    return false;
  };
  switch (GetState()) {
    case dstBrowse:
    case dstEdit:
      if (u->ModifySQL()->Count() == 0) return read_only;
      return !names_column(u->ModifySQL());
    case dstPrepared:
    case dstInsert:
      if (u->InsertSQL()->Count() == 0) return read_only;
      return !names_column(u->InsertSQL());
    default:
      return true;
  }
}

void TREZInternalDataset::SysFilterRow(TIB_Node* Node, bool& Accept) {
  Accept = true;
  if (adapter_->OnCheckCachedInsert) {
    // The handler reads the node's row through the adapter's fields, calculated
    // fields included.
    TRecordBuffer temp = adapter_->TempBuffer();
    std::memset(temp, 0, adapter_->record_size_);
    TIB_Row* probe = GetBufferFields();
    if (Node != nullptr && Node->Row.empty() && BufferCursor() != nullptr) {
      BufferCursor()->FetchRowByKey(Node, false, false);
    }
    if (Node != nullptr && !Node->Row.empty() && probe != nullptr && probe->ColumnCount() > 0) {
      probe->SetRowNode(Node);
      probe->LoadFromNode(false, false);
      probe->SetRowState(rsLoaded);
      std::memcpy(temp, probe->RowBuffer(), std::min<size_t>(static_cast<size_t>(adapter_->record_size_), static_cast<size_t>(probe->RowBufferSize())));
      probe->SetRowNode(nullptr);
    }
    TREZDataset::RowInfo* info = adapter_->Info(temp);
    info->Node = Node;
    info->RowNum = NodeNoRow;
    info->Flag = bfCurrent;
    try {
      adapter_->GetCalcFields(temp);
    } catch (...) {
      adapter_->InternalHandleException();
    }
    const TDataSetState st = adapter_->SetTempState(dsFilter);
    adapter_->filter_record_ = temp;
    adapter_->filter_node_ = Node;
    try {
      adapter_->OnCheckCachedInsert(adapter_, Accept);
    } catch (...) {
      adapter_->InternalHandleException();
    }
    adapter_->filter_record_ = nullptr;
    adapter_->filter_node_ = nullptr;
    adapter_->RestoreState(st);
  }
  else if (Node != nullptr && !Node->Row.empty()) {
    // A row kept in the buffer across a reopen (a cached insert of a detail) shows under
    // the master row it belongs to: its columns named like the parameters the master
    // supplies must hold the parameters' values.
    TDataSet* master = adapter_->master_link_->DataSet();
    TIB_Row* probe = GetBufferFields();
    if (master != nullptr && master->Active() && probe != nullptr && probe->ColumnCount() > 0) {
      probe->SetRowNode(Node);
      probe->LoadFromNode(false, false);
      probe->SetRowState(rsLoaded);
      TIB_Row* params = Params();
      for (int32_t i = 0; i < params->ColumnCount() && Accept; ++i) {
        TIB_Column* p = params->GetColumn(i);
        const AnsiString name = p->GetAliasName();
        TIB_Column* c = nullptr;
        if (master->FindField(name) != nullptr && probe->FindColumn(name, c) && c != nullptr &&
            c->GetAsString() != p->GetAsString())
          Accept = false;
      }
      probe->SetRowNode(nullptr);
    }
  }
  if (Accept) TIB_BDataset::SysFilterRow(Node, Accept);
}

bool TREZInternalDataset::HasUpdateRecordHandler() const {
  return static_cast<bool>(adapter_->OnUpdateRecord) || TIB_BDataset::HasUpdateRecordHandler();
}

void TREZInternalDataset::DoUpdateRecord(int32_t UpdateKind, int32_t& UpdateAction) {
  if (adapter_->OnUpdateRecord) {
    // The handler reads the row being applied through the adapter's fields: its
    // calculated fields are those of that row.
    if (CachedUpdates && adapter_->CalcFieldsSize() > 0) adapter_->GetCalcFields(adapter_->TempBuffer());
    adapter_->OnUpdateRecord(adapter_, UpdateKind, UpdateAction);
    return;
  }
  TIB_BDataset::DoUpdateRecord(UpdateKind, UpdateAction);
}

bool TREZInternalDataset::HasCustomDML(int32_t Kind) const {
  if (TIB_BDataset::HasCustomDML(Kind)) return true;
  TREZUpdateSQL* u = adapter_->UpdateObject();
  return u != nullptr && Kind >= 0 && Kind <= 2 && u->SQLText(Kind)->Count() > 0;
}

void TREZInternalDataset::SysApplyUpdate(int32_t UpdateKind, int32_t& UpdateAction,
                                         const TIB_ApplyRoutine& Routine, TIB_BDataset* Data) {
  TREZUpdateSQL* u = adapter_->UpdateObject();
  if (u != nullptr && UpdateKind >= 0 && UpdateKind <= 2 && u->SQLText(UpdateKind)->Count() > 0) {
    u->Apply(UpdateKind);
    return;
  }
  TIB_BDataset::SysApplyUpdate(UpdateKind, UpdateAction, Routine, Data);
}

// ---------------------------------------------------------------------------------------------
// The adapter's side of preparing

void TREZDataset::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}

void TREZDataset::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}

}  // namespace pelvar
