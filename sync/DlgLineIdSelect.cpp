/*
 * Drives a row selection through one process-wide runner: SetLines opens the rows, ShowModal lends
 * the dialog to the runner, and a button handler sets the result that ends it.
 */
#include "sync/DlgLineIdSelect.h"

#include "platform/codepage.h"

namespace pelvar {

namespace {
TVyberIdRunner& VyberIdRunner() {
  static TVyberIdRunner runner;
  return runner;
}
}  // namespace

TVyberIdRunner SetVyberIdRunner(TVyberIdRunner runner) {
  TVyberIdRunner previous = std::move(VyberIdRunner());
  VyberIdRunner() = std::move(runner);
  return previous;
}

TFrmVyberId::TFrmVyberId(TComponent* owner) : TComponent(owner), caption_(CZ("Výběr")) {
  SetName("FrmVyberId");
}

void TFrmVyberId::SetLines(TDataSet* dataset) {
  lines_ = dataset;
  if (lines_ == nullptr) return;
  if (lines_->Active()) lines_->Close();
  lines_->Open();
}

void TFrmVyberId::ButtonOKClick() {
  // Cleared first, so a closed or empty dataset, or a NULL first column, gives -1.
  selected_id_ = -1;
  if (lines_ != nullptr && lines_->Active()) {
    if (!lines_->IsEmpty() && lines_->FieldCount() > 0 && !lines_->Fields(0)->IsNull())
      selected_id_ = lines_->Fields(0)->AsInteger();
    lines_->Close();
  }
  modal_result_ = mrOk;
}

// Leaves the dataset open, unlike OK, so the caller must close it.
void TFrmVyberId::ButtonCancelClick() { modal_result_ = mrCancel; }

TModalResult TFrmVyberId::ShowModal() {
  modal_result_ = mrNone;
  if (VyberIdRunner()) VyberIdRunner()(*this);
  if (modal_result_ == mrNone) ButtonCancelClick();
  return modal_result_;
}

}  // namespace pelvar
