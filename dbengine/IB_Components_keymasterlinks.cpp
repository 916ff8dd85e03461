// The key and master data links of a dataset.
#include "dbengine/IB_Components_keymasterlinks.h"

#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Parse.h"
#include "dbengine/IB_Parse_filter.h"
#include "platform/checked.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// Turns what a data link hears from a key source or a master into calls on the dataset that owns
// the link. Going is true when that owner is null or being destroyed, and both links ask it
// through Quiet before they touch the owner. The key link works both ways: the search text of a
// searching key dataset moves the look-up, and SyncSearchCriteria writes the look-up's row back as
// criteria. The criteria lock and syncing_ keep the two directions from feeding each other. The
// master link settles the detail before its master posts, and adds the detail's criteria to the
// master's SQL.
bool Going(TIB_Dataset* D) {
  return D == nullptr || D->ComponentState().Contains(csDestroying);
}

}  // namespace

// --- Key data link ------------------------------------------------------------------------------

TIB_KeyDataLink::TIB_KeyDataLink(TIB_Dataset* Owner) : TIB_DataLink(nullptr), owner_(Owner) {}

bool TIB_KeyDataLink::Quiet() const { return Going(owner_); }

// A key dataset Orders owned by Main gives "KLNK.Main.Orders"; if the owner has no name, the
// result is "KLNK.Orders", without an empty middle part.
AnsiString TIB_KeyDataLink::GetLinkIdentifier() const {
  TIB_Dataset* key = GetDataset();
  if (key == nullptr) return AnsiString();
  if (key->Owner() != nullptr && !key->Owner()->Name().empty()) {
    return "KLNK." + key->Owner()->Name() + "." + key->Name();
  }
  return "KLNK." + key->Name();
}

void TIB_KeyDataLink::ProcessEvent(uint8_t Code, intptr_t Argument) {
  TIB_DataLink::ProcessEvent(Code, Argument);
  if (Quiet()) return;
  switch (Code) {
    case setAfterAssignment:
      // Unbinding comes first, so that the two calls after it do not work with links bound to the
      // previous dataset.
      owner_->UnbindKeyLinks();
      owner_->LinkStateChanged();
      owner_->KeySourceDataChange();
      break;
    case setPreparedChanged:
    case setLayoutChanged:
      owner_->UnbindKeyLinks();
      break;
    default:
      break;
  }
}

void TIB_KeyDataLink::SysStateChanged() {
  TIB_DataLink::SysStateChanged();
  // An unprepared look-up is left alone here, even when the key dataset has started to search.
  if (Quiet() || !owner_->Prepared()) return;
  owner_->LinkStateChanged();
  TIB_Dataset* key = GetDataset();
  if (key == nullptr || key->GetState() != dstSearch) return;
  // The key dataset searches: the look-up shows the row its criteria were taken from.
  LockCriteria();
  // SyncSearchCriteria returns while the criteria are locked, so moving the look-up here cannot
  // overwrite the text it is following. Both ways out release the lock, since one left behind
  // would stop the syncing for good.
  try {
    FollowSearchText();
  } catch (...) {
    UnlockCriteria();
    throw;
  }
  UnlockCriteria();
}

void TIB_KeyDataLink::FollowSearchText() {
  if (owner_->Active()) {
    // An active look-up follows an empty text too, whereas a closed one is opened only when there
    // is a text to go to.
    owner_->SetBookmark(GetSearchText());
  } else if (!GetSearchText().empty()) {
    owner_->Open();
    owner_->SetBookmark(GetSearchText());
  }
}

void TIB_KeyDataLink::SetSearchText(const AnsiString& Text) {
  TIB_DataLink::SetSearchText(Text);
  // The base class has stored the text by now. With syncing_ set the text came from the look-up's
  // own bookmark, so there is nothing to move to.
  if (Quiet() || !owner_->Active() || syncing_ || owner_->KeyFollowingHeld()) return;
  LockCriteria();
  try {
    // A look-up already on the wanted row needs neither a move nor new SQL in the key dataset.
    if (owner_->GetBookmark() != GetSearchText()) {
      if (GetState() == dstSearch) {
        owner_->SetBookmark(GetSearchText());
      } else if (GetPrepared()) {
        GetDataset()->InvalidateSQL();
      }
    }
  } catch (...) {
    UnlockCriteria();
    throw;
  }
  UnlockCriteria();
}

void TIB_KeyDataLink::SyncSearchCriteria() {
  if (Quiet() || CriteriaLockCount() > 0 || syncing_) return;
  // SetSearchText below reads this flag, and it also stops a second sync from starting inside this
  // one. The catch resets it, or later syncs would all return at once.
  syncing_ = true;
  try {
    if (owner_->Active()) {
      SetSearchText(owner_->GetBookmark());
      AnsiString condition;
      // On an empty row the condition stays empty and is still handed to SetSearchWhere, which
      // replaces the text of the row before.
      if (owner_->Fields()->RowState() != rsEmpty) {
        TIB_StringProperty* links = owner_->KeyLinks();
        for (int32_t i = 0; i < links->Count(); ++i) {
          AnsiString one;
          const AnsiString name = Trim(links->GetItemName(i));
          TIB_Column* mine = owner_->FindField(name);
          if (mine == nullptr) mine = owner_->FindKeyField(name);
          // In each link the item name is the look-up's column and the item value the key
          // dataset's column. The SQL compares the key dataset's column with the value the look-up
          // holds.
          ColumnEqualsSQL(Trim(links->GetItemValue(i)), mine, one);
          if (one.empty()) continue;
          // Pairs that gave no text were skipped above, so no stray AND appears: conditions a and
          // b become "(a AND b)", and no conditions leave an empty string without brackets.
          condition += condition.empty() ? "(" : " AND ";
          condition += one;
        }
        if (!condition.empty()) condition += ")";
      }
      SetSearchWhere(condition);
    } else {
      ClearCriteria(false);
    }
  } catch (...) {
    syncing_ = false;
    throw;
  }
  syncing_ = false;
}

void TIB_KeyDataLink::DoBeforeAssignment() {
  TIB_DataLink::DoBeforeAssignment();
  if (Quiet()) return;
  owner_->BeginKeyFollowingGuard();
  try {
    ClearCriteria(false);
  } catch (...) {
    owner_->EndKeyFollowingGuard();
    throw;
  }
  owner_->EndKeyFollowingGuard();
  // The SQL of the dataset being left may still contain the cleared criteria, so it is marked for
  // rebuilding if they changed.
  if (GetDataset() != nullptr && CriteriaChanged()) GetDataset()->InvalidateSQL();
}

void TIB_KeyDataLink::DoPreparedChanged() {
  if (!Quiet()) owner_->UnbindKeyLinks();
  TIB_DataLink::DoPreparedChanged();
  // Runs for an owner that is going as well, as it touches only the link and its key dataset.
  if (GetDataset() != nullptr && !GetDataset()->Prepared()) ClearCriteria(false);
}

void TIB_KeyDataLink::SysRowDataChange(TIB_Column* Field) {
  TIB_DataLink::SysRowDataChange(Field);
  // Every change counts, one column's edit included: the look-up follows a link column
  // while it is being edited, not only once the row is posted.
  if (Quiet()) return;
  owner_->KeySourceDataChange();
}

void TIB_KeyDataLink::SysBeforePost() {
  // The look-up settles its own pending change before the base class handles the key dataset's
  // post.
  if (!Quiet() && owner_->Active()) owner_->CheckBrowseMode();
  TIB_DataLink::SysBeforePost();
}

bool TIB_KeyDataLink::Modify() {
  if (Quiet() || !owner_->Active() || GetReadOnly()) return false;
  TIB_Dataset* key = GetDataset();
  if (key == nullptr || !key->Prepared()) return false;
  owner_->BindKeyLinks();
  for (int32_t i = 0; i < owner_->KeyLinks()->Count(); ++i) {
    const AnsiString value = Trim(owner_->KeyLinks()->GetItemValue(i));
    TIB_Column* c = value.empty() ? nullptr : key->FindField(value);
    // A single link without a value, with an unknown column or with a required column refuses the
    // whole edit. With no links at all the base class decides.
    if (c == nullptr || c->GetIsRequired()) return false;
  }
  return TIB_DataLink::Modify();
}

// --- Master data link --------------------------------------------------------------------------

TIB_MasterDataLink::TIB_MasterDataLink(TIB_Dataset* Owner) : TIB_DataLink(nullptr), owner_(Owner) {}

bool TIB_MasterDataLink::Quiet() const { return Going(owner_); }

void TIB_MasterDataLink::ProcessEvent(uint8_t Code, intptr_t Argument) {
  TIB_DataLink::ProcessEvent(Code, Argument);
  if (Quiet()) return;
  switch (Code) {
    case setAfterAssignment:
      owner_->UnbindMasterLinks();
      // The detail hears of its master's changes before the master's other listeners,
      // which may read the detail's rows.
      if (GetDataset() != nullptr && DataSource() != nullptr) {
        // Both steps are needed: the first puts the data source ahead of the dataset's other
        // sources, the second puts this link ahead of the source's other links.
        DataSource()->MoveToFrontOfDataset();
        DataSource()->MoveDataLinkToFront(this);
      }
      owner_->MasterDataChange(nullptr);
      break;
    case setPreparedChanged:
    case setLayoutChanged:
      owner_->UnbindMasterLinks();
      break;
    default:
      break;
  }
}

void TIB_MasterDataLink::SysStateChanged() {
  TIB_DataLink::SysStateChanged();
  if (!Quiet()) owner_->LinkStateChanged();
}

void TIB_MasterDataLink::SysRowDataChange(TIB_Column* Field) {
  TIB_DataLink::SysRowDataChange(Field);
  if (Quiet()) return;
  owner_->MasterDataChange(Field);
}

void TIB_MasterDataLink::SysBeforePost() {
  TIB_DataLink::SysBeforePost();
  // Settling the detail can lead back here. Two levels may run, taking nesting_ from 0 to 2, and a
  // third call returns before it counts itself.
  if (Quiet() || !owner_->Active() || nesting_ >= 2) return;
  CheckedInc(nesting_);
  // The destructor lowers the count on every way out, the early return below and exceptions
  // included.
  struct Back {
    int32_t& n;
    ~Back() { --n; }
  } back{nesting_};
  TIB_Dataset* master = GetDataset();
  if (master == nullptr) return;
  // When a master insert is being posted and the detail is inserting too, the detail is not
  // settled: the master row it belongs to is not stored yet.
  if (!(master->GetState() == dstInsert && master->Posting() && owner_->GetState() == dstInsert)) {
    owner_->CheckBrowseMode();
  }
  // The master row goes (deleted, or its cached insert reverted): the detail's cached
  // changes made for it go too, before anything could send them under another master.
  auto* buffered = dynamic_cast<TIB_BDataset*>(master);
  // The cast gives null for a master that is not a buffered dataset, and then only the delete case
  // below can apply.
  const bool insert_reverted = buffered != nullptr && buffered->Reverting() && (buffered->RowNodeFlags() & nfInserted) != 0;
  if ((master->Posting() && master->GetState() == dstDelete) || insert_reverted) owner_->UpdateCachedDetailRows(0, nullptr);
}

void TIB_MasterDataLink::SysPrepareSQL() {
  if (Quiet()) return;
  TIB_Dataset* master = GetDataset();
  if (master == nullptr || !owner_->MasterSearch() || !owner_->Prepared()) return;
  // A closed detail with outdated SQL is prepared first, because the criteria tested and read
  // below come from that preparation.
  if (!owner_->Active() && !owner_->ServerSQLCurrent()) owner_->Prepare();
  // Only criteria make the detail a condition of its master; its own WHERE alone does not.
  if (!owner_->HasGeneratedCriteria()) return;
  const AnsiString criteria = Trim(owner_->LinkCriteriaText());
  AnsiString where;
  // Blank lines are dropped before the keyword is chosen, so the first real line gets WHERE and
  // the later ones AND. Links "D.ID = M.ID" and "D.K = E.K" give "WHERE D.ID = M.ID", then "AND
  // D.K = E.K" on the next line.
  auto add_line = [&](const AnsiString& line) {
    if (Trim(line).empty()) return;
    where += where.empty() ? "WHERE " : "\r\n  AND ";
    where += Trim(line);
  };
  for (int32_t i = 0; i < owner_->MasterLinks()->Count(); ++i) add_line(owner_->MasterLinks()->Strings(i));
  for (int32_t i = 0; i < owner_->JoinLinks()->Count(); ++i) add_line(owner_->JoinLinks()->Strings(i));
  // Without a link line nothing would tie the subquery to the master's row, so no EXISTS is added.
  if (where.empty()) return;
  AddWhereCondition(where, criteria);
  const AnsiString from = Trim(owner_->SQL()->GetSection(ssFrom));
  master->WhereCriteriaLast()->Add("EXISTS ( \r\n\r\nSELECT * " + from + "\r\n" + Trim(where) + ")\r\n\r\n");
  // The parameters the detail's criteria use get their values in the master's statement.
  TIB_StringProperty* pending = owner_->PendingParamValues();
  for (int32_t i = 0; i < pending->Count(); ++i) master->PendingParamValues()->Add(pending->Strings(i));
}

}  // namespace pelvar
