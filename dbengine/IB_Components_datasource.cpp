/*
 * Carries a dataset's events down to its data sources and on to the data links, and carries
 * requests to edit or insert back up. A source forwards an event to its links before firing its
 * own handlers, and a link turns the code into handler calls, modify state, criteria and colours.
 * State changes take another path: NotifyStateChanged finds the sources in a process-wide table
 * keyed by dataset, which SetStatement keeps in step with the attachment. Handlers may attach and
 * detach things while an event is under way, so several loops walk copies or check membership
 * again. Criteria texts are changed under a lock count, so that several changes invalidate the SQL
 * once.
 */
#include "dbengine/IB_Components_datasource.h"

#include <algorithm>
#include <map>

#include "dbclient/IB_Constants.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_NodeList.h"
#include "platform/codepage.h"

namespace pelvar {

namespace {

// The data sources attached to each dataset, in order of attachment.
std::map<const TIB_Dataset*, std::vector<TIB_DataSource*>>& SourceLists() {
  // Built on the first call, so the table exists whichever unit asks for it first.
  static std::map<const TIB_Dataset*, std::vector<TIB_DataSource*>> lists;
  return lists;
}

// Uses the dataset only as a key and never dereferences it, so it also works for a dataset that is
// being destroyed. An emptied list is removed from the table, which ends the life of any reference
// DataSourcesOf returned for it.
void Leave(const TIB_Dataset* Dataset, TIB_DataSource* Source) {
  if (Dataset == nullptr) return;
  auto& lists = SourceLists();
  auto it = lists.find(Dataset);
  if (it == lists.end()) return;
  auto& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), Source), v.end());
  if (v.empty()) lists.erase(it);
}

// Restores a counter whatever happens.
struct CountGuard {
  explicit CountGuard(int32_t& c) : c_(c) { ++c_; }
  ~CountGuard() { --c_; }
  int32_t& c_;
};

}  // namespace

// --- Data source ------------------------------------------------------------------------------

TIB_DataSource::TIB_DataSource(TComponent* Owner) : TIB_StatementLink(Owner) {}

TIB_DataSource::~TIB_DataSource() {
  // Marked first: the detaching below tells the links, but fires none of the source's
  // own handlers into an object that is going away.
  Destroying();
  // Done while links_ is still filled, so that the links hear of it. The loop that follows ends
  // because SetDataSource(nullptr) makes each link take itself out of links_.
  SetDataset(nullptr);
  while (!links_.empty()) links_.front()->SetDataSource(nullptr);
}

TComponent* TIB_DataSource::StatusDataset() const { return GetDataset(); }

// Null both when nothing is attached and when the attached statement no longer casts to a dataset,
// so callers test for null and not for the cause.
TIB_Dataset* TIB_DataSource::GetDataset() const {
  return dynamic_cast<TIB_Dataset*>(Statement());
}

void TIB_DataSource::SetDataset(TIB_Dataset* Value) {
  // A dataset that is (or whose masters are) led by this source would be its own master.
  TIB_Dataset* d = Value;
  // Climbs from the new dataset through its masters. If Value's master is M and M is led by this
  // source, the first pass finds nothing, the second reaches M and throws. The limit of 1000 steps
  // ends the climb when the masters form a ring that does not include this source.
  for (int32_t guard = 0; d != nullptr && guard < 1000; ++guard) {
    if (d->MasterSource() == this) throw EIB_DatasetError(IB_Message(TIB_Msg::CircularReference));
    d = d->GetMasterDataset();
  }
  // Comes after the check, so setting the same dataset again still throws if its masters have
  // since been led back to this source.
  if (Value == GetDataset()) return;
  // SetStatement moves the source from the old dataset's list to the new one's.
  SetStatement(Value);
}

void TIB_DataSource::SetStatement(TIB_Statement* Value) {
  // Refused before the base class is called, so a wrong type leaves the present attachment as it
  // was.
  if (Value != nullptr && dynamic_cast<TIB_Dataset*>(Value) == nullptr) {
    throw EIB_DatasetError(CZ("Chybný typ třídy"));
  }
  TIB_StatementLink::SetStatement(Value);
  // Read back from Statement() and not taken from Value, so the table follows what the base class
  // recorded. Comparing with joined_ keeps a source from being listed twice when the same dataset
  // is set again.
  TIB_Dataset* now = Value == nullptr ? nullptr : dynamic_cast<TIB_Dataset*>(Statement());
  if (now != joined_) {
    Leave(joined_, this);
    joined_ = now;
    if (now != nullptr) SourceLists()[now].push_back(this);
  }
}

// Looks up with find, so that asking about a dataset without sources adds no entry to the table.
// The reference shows the live list: copy it before running anything that may attach or detach
// sources.
const std::vector<TIB_DataSource*>& TIB_DataSource::DataSourcesOf(const TIB_Dataset* ADataset) {
  static const std::vector<TIB_DataSource*> none;
  auto& lists = SourceLists();
  auto it = lists.find(ADataset);
  return it == lists.end() ? none : it->second;
}

void TIB_DataSource::NotifyStateChanged(TIB_Dataset* ADataset) {
  // A copy: a handler may attach or detach sources.
  std::vector<TIB_DataSource*> copy = DataSourcesOf(ADataset);
  for (TIB_DataSource* s : copy) {
    // Looked up again on each pass, since a handler may have changed or removed the list. With A,
    // B and C attached, if A's handler detaches B, then B is skipped and C is still told. Sources
    // attached during the walk are not in the copy and are not called here.
    const auto& now = DataSourcesOf(ADataset);
    if (std::find(now.begin(), now.end(), s) != now.end()) s->DoStateChanged();
  }
}

// Silences the source's own handlers during loading and destruction; ProcessEvent has forwarded to
// the links before it asks.
bool TIB_DataSource::Quiet() const {
  return ComponentState().Contains(csLoading) || ComponentState().Contains(csDestroying);
}

void TIB_DataSource::DoPrepareSQL() {
  TIB_StatementLink::DoPrepareSQL();
  // Gives each link its turn to add its WHERE text. The size is read again on every pass, so links
  // added meanwhile are reached and no iterator is left dangling.
  for (size_t i = 0; i < links_.size(); ++i) links_[i]->SysPrepareSQL();
}

void TIB_DataSource::ProcessEvent(uint8_t Code, intptr_t Argument) {
  // A disabled source still forwards these four codes, because a link must learn that its dataset
  // or the parameter and field references changed even while it is switched off. Other codes do
  // not reach the links during that time.
  if (disable_count_ <= 0 || Code == setBeforeAssignment || Code == setAfterAssignment ||
      Code == setParamsRefsChanged || Code == setFieldsRefsChanged) {
    for (size_t i = 0; i < links_.size(); ++i) links_[i]->ProcessEvent(Code, Argument);
  }
  TIB_StatementLink::ProcessEvent(Code, Argument);
  if (Quiet()) return;
  switch (Code) {
    case setBeforeAssignment:
      if (BeforeAssignment) BeforeAssignment(this, GetDataset());
      break;
    case setAfterAssignment:
      if (AfterAssignment) AfterAssignment(this, GetDataset());
      DoStateChanged();
      // After an attachment the state goes out first, so that links know whether they may modify
      // before the data change arrives. The argument 0 becomes a null column, meaning no single
      // field. While the source is disabled both steps only leave their pending marks.
      ProcessEvent(dsetDataChange, 0);
      break;
    case dsetDataChange:
      if (disable_count_ <= 0) {
        DoDataChange(reinterpret_cast<TIB_Column*>(Argument));
      } else {
        // Only the fact is kept, not the column: ten changes while disabled end in one
        // DoDataChange(nullptr).
        data_change_pending_ = true;
      }
      break;
    case dsetUpdateData:
      DoUpdateData(reinterpret_cast<TIB_Column*>(Argument));
      break;
    default:
      break;
  }
}

void TIB_DataSource::DoDataChange(TIB_Column* Field) {
  if (OnDataChange) OnDataChange(this, GetDataset(), Field);
}

void TIB_DataSource::DoUpdateData(TIB_Column* Field) {
  if (disable_count_ <= 0 && OnUpdateData) OnUpdateData(this, GetDataset(), Field);
}

void TIB_DataSource::DoStateChanged() {
  if (disable_count_ > 0) {
    state_change_pending_ = true;
    return;
  }
  if (OnStateChanged && !Quiet()) OnStateChanged(this, GetDataset());
  // The copy fixes the first pass, and attached() keeps a link that has left from being called.
  // With links A and B, if A's handler attaches C, the first pass calls A and B, and the second
  // finds C missing from the copy and calls it.
  const std::vector<TIB_DataLink*> copy = links_;
  auto attached = [this](TIB_DataLink* l) {
    return std::find(links_.begin(), links_.end(), l) != links_.end();
  };
  for (TIB_DataLink* l : copy) {
    if (attached(l)) l->SysStateChanged();
  }
  // Links that joined during the first pass.
  for (size_t i = 0; i < links_.size(); ++i) {
    TIB_DataLink* l = links_[i];
    if (std::find(copy.begin(), copy.end(), l) == copy.end()) l->SysStateChanged();
  }
}

void TIB_DataSource::SetEnabled(bool Value) {
  // Keeps this property to a single share of the disable count: setting False twice raises it
  // once, so one True is enough to bring it back.
  if (Value == enabled_) return;
  enabled_ = Value;
  if (Value) {
    EnableEvents();
  } else {
    DisableEvents();
  }
}

void TIB_DataSource::DisableEvents() {
  // Marks left from an earlier disabled period must not be replayed at the end of this one.
  if (disable_count_ == 0) {
    state_change_pending_ = false;
    data_change_pending_ = false;
  }
  ++disable_count_;
}

void TIB_DataSource::EnableEvents() {
  --disable_count_;
  if (disable_count_ != 0) return;
  // A pending state change covers a pending data change, since both calls are made anyway. The
  // marks are cleared before the calls, so that a handler which disables the source again starts
  // with its own.
  if (state_change_pending_) {
    state_change_pending_ = false;
    data_change_pending_ = false;
    DoStateChanged();
    DoDataChange(nullptr);
  } else if (data_change_pending_) {
    data_change_pending_ = false;
    DoDataChange(nullptr);
  }
}

// Edit and Insert go through the dataset's own steps, which do nothing where the rights
// refuse, so that a control asking to modify gets an answer rather than an error.
bool TIB_DataSource::Edit() {
  TIB_Dataset* d = GetDataset();
  if (d != nullptr && d->GetState() != dstEdit && d->Prepared() && AutoEdit) d->SysEdit();
  // Answers from the state reached and not from whether SysEdit was called: True when already
  // editing even with AutoEdit off, False when the dataset refused.
  return GetState() == dstEdit;
}

bool TIB_DataSource::Insert() {
  TIB_Dataset* d = GetDataset();
  // A unidirectional dataset that stands on a row is not asked to insert; without a row it may be.
  if (d != nullptr && d->GetState() != dstInsert && d->Prepared() && AutoInsert &&
      !(GetHasRow() && d->GetUnidirectional())) {
    d->SysInsert();
  }
  return GetState() == dstInsert;
}

bool TIB_DataSource::Modify() {
  // Insert is tried only when Edit failed and there is no row, so a row whose editing was refused
  // does not lead to a new one. A dataset already searching, editing or inserting is left as it is
  // and the answer is True.
  if (!GetModifying() && GetDataset() != nullptr && !Edit() && !GetHasRow()) Insert();
  return GetModifying();
}

bool TIB_DataSource::GetModifying() const {
  const TIB_DatasetState s = GetState();
  return s == dstSearch || s == dstEdit || s == dstInsert;
}

void TIB_DataSource::SendDataChange() { ProcessEvent(dsetDataChange, 0); }

TIB_DatasetState TIB_DataSource::GetState() const {
  TIB_Dataset* d = GetDataset();
  return d == nullptr ? dstInactive : d->GetState();
}

bool TIB_DataSource::GetEditing() const {
  TIB_Dataset* d = GetDataset();
  return d != nullptr && d->Prepared() && d->GetIsEditing();
}

// Without a dataset both Eof and Bof are True, so a loop that runs until either one ends at once.
bool TIB_DataSource::GetEof() const {
  TIB_Dataset* d = GetDataset();
  return d == nullptr || d->GetEof();
}

bool TIB_DataSource::GetBof() const {
  TIB_Dataset* d = GetDataset();
  return d == nullptr || d->GetBof();
}

bool TIB_DataSource::GetHasRow() const {
  TIB_Dataset* d = GetDataset();
  return d != nullptr && d->Fields() != nullptr && d->Fields()->RowState() != 0;
}

bool TIB_DataSource::GetReadOnly() const {
  TIB_Dataset* d = GetDataset();
  if (d == nullptr) return true;
  if (d->GetState() == dstSearch) return false;
  return d->GetReadOnly();
}

bool TIB_DataSource::GetCanModify() const {
  TIB_Dataset* d = GetDataset();
  if (d == nullptr || !GetPrepared()) return false;
  if (GetModifying()) return true;
  if (!d->GetCanModify()) return false;
  return GetHasRow() ? AutoEdit : AutoInsert;
}

// Together with SetAllowFocus keeps the rule that a source announcing focus also allows it:
// turning announcing on turns allowing on, and turning allowing off turns announcing off.
void TIB_DataSource::SetAnnounceFocus(bool Value) {
  announce_focus_ = Value;
  if (Value) allow_focus_ = true;
}

void TIB_DataSource::SetAllowFocus(bool Value) {
  allow_focus_ = Value;
  if (!Value) announce_focus_ = false;
}

void TIB_DataSource::SetFocus() {
  if (allow_focus_ && IB_Session() != nullptr) IB_Session()->SetFocusedDataSource(this);
}

void TIB_DataSource::DoGainFocus() {
  if (OnGainFocus && !Quiet()) OnGainFocus(this, GetDataset());
}

void TIB_DataSource::DoLoseFocus() {
  if (OnLoseFocus && !Quiet()) OnLoseFocus(this, GetDataset());
}

// A link already present keeps its place, so it hears each event once. The order of this list is
// the order in which links are told.
void TIB_DataSource::AddDataLink(TIB_DataLink* Link) {
  if (std::find(links_.begin(), links_.end(), Link) == links_.end()) links_.push_back(Link);
}

void TIB_DataSource::MoveDataLinkToFront(TIB_DataLink* Link) {
  auto it = std::find(links_.begin(), links_.end(), Link);
  if (it == links_.end() || it == links_.begin()) return;
  // Moves one element and keeps the order of the others: A, B, C with C chosen becomes C, A, B.
  std::rotate(links_.begin(), it, it + 1);
}

void TIB_DataSource::MoveToFrontOfDataset() {
  if (joined_ == nullptr) return;
  auto found = SourceLists().find(joined_);
  if (found == SourceLists().end()) return;
  auto& v = found->second;
  auto it = std::find(v.begin(), v.end(), this);
  if (it == v.end() || it == v.begin()) return;
  std::rotate(v.begin(), it, it + 1);
}

void TIB_DataSource::RemoveDataLink(TIB_DataLink* Link) {
  links_.erase(std::remove(links_.begin(), links_.end(), Link), links_.end());
}

// --- Data link --------------------------------------------------------------------------------

TIB_DataLink::TIB_DataLink(TComponent* Owner) : TIB_Component(Owner) {}

TIB_DataLink::~TIB_DataLink() {
  // The hold is given back first, while the link still has its session. Derived parts are already
  // gone here, so the virtual hooks reached from these calls run in their TIB_DataLink form.
  EndSessionFocus();
  SetDataSource(nullptr);
  SetIB_Session(nullptr);
}

void TIB_DataLink::SetDataSource(TIB_DataSource* Value) {
  if (Value == data_source_) return;
  // Handlers before the assignment still find the old source in data_source_, those after it the
  // new one. The link lists change in between, so at both moments source and link agree about each
  // other.
  ProcessEvent(setBeforeAssignment, reinterpret_cast<intptr_t>(Value));
  TIB_DataSource* old = data_source_;
  if (old != nullptr) old->RemoveDataLink(this);
  data_source_ = Value;
  if (Value != nullptr) Value->AddDataLink(this);
  ProcessEvent(setAfterAssignment, reinterpret_cast<intptr_t>(old));
}

void TIB_DataLink::SetIB_Session(TIB_Session* Value) {
  if (Value == session_) return;
  // Must come before the base call, which replaces the session whose list is being left.
  if (session_ != nullptr && !internal_) RemoveFromComponentList(session_->DataLinkList(), this);
  TIB_Component::SetIB_Session(Value);
  if (session_ != nullptr && !internal_) {
    session_->DataLinkList().push_back(this);
    // While the link is being read, its properties, FollowFocusFlag among them, may not be set
    // yet; Loaded follows the focus then.
    if (!ComponentState().Contains(csReading)) FollowFocus(session_->FocusedDataSource());
  }
}

void TIB_DataLink::Loaded() {
  TIB_Component::Loaded();
  if (AssignedSession() != nullptr) FollowFocus(AssignedSession()->FocusedDataSource());
}

void TIB_DataLink::FollowFocus(TIB_Component* Source) {
  if (!FollowFocusFlag) return;
  auto* source = dynamic_cast<TIB_DataSource*>(Source);
  // A focused component that is not a data source is ignored, while null goes on and detaches the
  // link or reaches the handler as null.
  if (Source != nullptr && source == nullptr) return;
  if (OnReceiveFocus) {
    OnReceiveFocus(this, source);
  } else {
    SetDataSource(source);
  }
}

void TIB_DataLink::EndSessionFocus() {
  // The flag makes the release happen once, although the destructor, a new assignment and a loss
  // of the prepared state can each ask for it.
  if (!SessionHold) return;
  if (TIB_Session* session = IB_Session()) {
    session->EndBusy();
    session->EndCursorHold();
  }
  SessionHold = false;
}

TIB_Dataset* TIB_DataLink::GetDataset() const {
  return data_source_ == nullptr ? nullptr : data_source_->GetDataset();
}

bool TIB_DataLink::GetPrepared() const {
  return data_source_ != nullptr && data_source_->GetPrepared();
}

bool TIB_DataLink::GetActive() const {
  return data_source_ != nullptr && data_source_->GetActive();
}

TIB_DatasetState TIB_DataLink::GetState() const {
  TIB_Dataset* d = GetDataset();
  if (d == nullptr) return dstInactive;
  // The buffer row is not the row being edited, so an edit or insert in the field row does not
  // show as this link's state.
  if (BufferRow && GetActive()) return dstBrowse;
  return d->GetState();
}

bool TIB_DataLink::GetEditing() const {
  return data_source_ != nullptr && data_source_->GetEditing();
}

bool TIB_DataLink::GetHasRow() const {
  TIB_Dataset* d = GetDataset();
  if (d == nullptr) return false;
  TIB_Row* row = BufferRow ? d->GetBufferFields() : d->Fields();
  return row != nullptr && row->RowState() != 0;
}

bool TIB_DataLink::GetReadOnly() const {
  TIB_Dataset* d = GetDataset();
  if (d == nullptr) return false;
  if (d->GetState() != dstSearch && data_source_->GetReadOnly()) return true;
  // Only the prevention that fits the current state counts: with editing prevented, a browsing
  // link is not read-only for that reason, but becomes so once the state is dstEdit.
  switch (GetState()) {
    case dstSearch: return GetPreventSearching();
    case dstEdit: return GetPreventEditing();
    case dstInsert: return GetPreventInserting();
    default: return false;
  }
}

bool TIB_DataLink::GetPreventDeleting() const {
  TIB_Dataset* d = GetDataset();
  return d == nullptr || d->PreventDeleting();
}

bool TIB_DataLink::GetPreventEditing() const {
  TIB_Dataset* d = GetDataset();
  return d == nullptr || d->PreventEditing();
}

bool TIB_DataLink::GetPreventInserting() const {
  TIB_Dataset* d = GetDataset();
  return d == nullptr || d->PreventInserting();
}

bool TIB_DataLink::GetPreventSearching() const {
  TIB_Dataset* d = GetDataset();
  return d == nullptr || d->PreventSearching();
}

bool TIB_DataLink::GetSourceDisabled() const {
  TIB_Dataset* d = GetDataset();
  // A dataset was found, so data_source_ cannot be null here.
  return d != nullptr && !d->GetUnidirectional() && data_source_->DisableCount() > 0;
}

// --- Search criteria

void TIB_DataLink::SetDataName(const AnsiString& Text) {
  if (Text == GetDataName()) return;
  data_name_ = Text;
  // Under the lock the text is stored but nothing else happens; whoever raised the lock applies
  // the mark afterwards.
  if (criteria_lock_ > 0) {
    criteria_changed_ = true;
    return;
  }
  if (TIB_Dataset* d = GetDataset()) d->InvalidateSQL();
  // Field carries the link's flags as a number here, not the address of a column; with the default
  // flags of 0 it arrives as null.
  if (GetState() == dstSearch) SysRowDataChange(reinterpret_cast<TIB_Column*>(GetLinkFlags()));
  criteria_changed_ = false;
}

void TIB_DataLink::SetSearchDisplay(const AnsiString& Text) {
  if (Text == display_) return;
  display_ = Text;
  if (criteria_lock_ > 0) {
    criteria_changed_ = true;
    return;
  }
  // The display text is not part of the SQL, so a change outside the lock only refreshes the link.
  // Under the lock it sets the common mark, and applying that does invalidate the SQL.
  if (GetState() == dstSearch) SysRowDataChange(reinterpret_cast<TIB_Column*>(GetLinkFlags()));
  criteria_changed_ = false;
}

void TIB_DataLink::SetSearchWhere(const AnsiString& Text) {
  if (Text == where_) return;
  where_ = Text;
  if (criteria_lock_ > 0) {
    criteria_changed_ = true;
    return;
  }
  // The new text gets into the statement at the next prepare, when SysPrepareSQL adds it.
  if (TIB_Dataset* d = GetDataset()) d->InvalidateSQL();
  criteria_changed_ = false;
}

void TIB_DataLink::SetSearchText(const AnsiString& Text) {
  // Neither invalidates the SQL nor marks a change, so a recall that alters this text alone
  // refreshes nothing.
  if (Text != search_text_) search_text_ = Text;
}

// Callers hold the criteria lock. If the data name and the WHERE text both differ, the setters
// leave one mark and the SQL is invalidated once; without the lock it would be invalidated for
// each.
void TIB_DataLink::SetCriteria(const Criteria& c) {
  SetDataName(c.data_name);
  SetSearchDisplay(c.display);
  SetSearchWhere(c.where);
  SetSearchText(c.search_text);
}

void TIB_DataLink::ApplyCriteriaChange() {
  if (!criteria_changed_) return;
  if (TIB_Dataset* d = GetDataset()) {
    d->InvalidateSQL();
    if (GetState() == dstSearch) SysRowDataChange(reinterpret_cast<TIB_Column*>(GetLinkFlags()));
  }
  criteria_changed_ = false;
}

void TIB_DataLink::ApplyRecalledCriteria() {
  if (!criteria_changed_) return;
  if (TIB_Dataset* d = GetDataset()) d->InvalidateSQL();
  // Passes null where ApplyCriteriaChange passes the link flags, so handlers see a change of the
  // whole row.
  if (GetState() == dstSearch) SysRowDataChange(nullptr);
  criteria_changed_ = false;
}

void TIB_DataLink::ClearCriteria(bool Apply) {
  {
    CountGuard lock(criteria_lock_);
    SetCriteria({});
  }
  // Runs after the block has released the lock. Without Apply the mark stays until a later apply
  // or an unlocked setter clears it.
  if (Apply) ApplyCriteriaChange();
}

// Keeps the effective display text. With data name NAME and no display text, NAME is saved for
// both, and after a recall the display text is set in its own right.
void TIB_DataLink::SaveCriteria() { kept_ = {GetDataName(), GetSearchDisplay(), where_, search_text_}; }

// A slot of its own, so saving here leaves what SaveCriteria kept untouched.
void TIB_DataLink::SaveLastCriteria() { last_ = {GetDataName(), GetSearchDisplay(), where_, search_text_}; }

void TIB_DataLink::RecallCriteria() {
  {
    CountGuard lock(criteria_lock_);
    SetCriteria(kept_);
  }
  ApplyRecalledCriteria();
}

void TIB_DataLink::RecallLastCriteria() {
  {
    CountGuard lock(criteria_lock_);
    SetCriteria(last_);
  }
  ApplyRecalledCriteria();
}

void TIB_DataLink::WriteCriteria() {
  const AnsiString id = GetLinkIdentifier();
  TIB_Dataset* d = GetDataset();
  TStrings* list = d == nullptr ? nullptr : d->CriteriaInTransfer();
  // A link whose GetLinkIdentifier is empty, as it is by default, takes no part in the transfer.
  if (id.empty() || list == nullptr) return;
  if (!GetDataName().empty()) list->SetValues(id, GetDataName());
  if (!where_.empty()) list->SetValues(id + ".Where", where_);
  if (!search_text_.empty()) list->SetValues(id + ".Data", search_text_);
  // Tests display_ itself, so a display text that merely falls back to the data name is not
  // written. With identifier CITY the keys are CITY, CITY.Where, CITY.Data and CITY.Display.
  if (!display_.empty()) list->SetValues(id + ".Display", GetSearchDisplay());
}

void TIB_DataLink::ReadCriteria() {
  const AnsiString id = GetLinkIdentifier();
  TIB_Dataset* d = GetDataset();
  TStrings* list = d == nullptr ? nullptr : d->CriteriaInTransfer();
  {
    CountGuard lock(criteria_lock_);
    // Returning from inside the block still releases the lock, and the current criteria stay
    // unchanged.
    if (id.empty() || list == nullptr) return;
    SetCriteria({list->Values(id), list->Values(id + ".Display"), list->Values(id + ".Where"),
                 list->Values(id + ".Data")});
  }
  ApplyRecalledCriteria();
}

void TIB_DataLink::SearchCriteriaEvent(intptr_t SubCode) {
  // Asks the consumer to hand over its pending input first, so that a save or write includes it.
  if (GetState() == dstSearch) SysUpdateData(nullptr);
  switch (SubCode) {
    case 0: ClearCriteria(true); break;
    case 1: SaveCriteria(); break;
    case 2: RecallCriteria(); break;
    case 3: SaveLastCriteria(); break;
    case 4: RecallLastCriteria(); break;
    case 5: WriteCriteria(); break;
    case 6: ReadCriteria(); break;
    default: break;
  }
}

// --- State colours

TColor TIB_DataLink::GetEditingColor() {
  return GetReadOnly() ? IB_Session()->ReadOnlyColor() : IB_Session()->EditingColor();
}

TColor TIB_DataLink::GetInsertingColor() {
  return GetReadOnly() ? IB_Session()->ReadOnlyColor() : IB_Session()->InsertingColor();
}

TColor TIB_DataLink::GetSearchingColor() {
  return GetReadOnly() ? IB_Session()->ReadOnlyColor() : IB_Session()->SearchingColor();
}

TColor TIB_DataLink::GetDeletingColor() { return IB_Session()->DeletingColor(); }

TColor TIB_DataLink::GetInvalidColor() { return IB_Session()->InvalidColor(); }

TColor TIB_DataLink::GetBrowsingColor() {
  if (!GetHasRow()) return IB_Session()->PreparedColor();
  return GetReadOnly() ? IB_Session()->ReadOnlyColor() : IB_Session()->BrowsingColor();
}

TColor TIB_DataLink::GetStateColor() {
  TColor color;
  if (BufferRow) {
    color = GetBrowsingColor();
  } else if (SearchingColorFlag) {
    color = GetSearchingColor();
  } else {
    switch (GetState()) {
      case dstPrepared:
      case dstBrowse: {
        const uint16_t flags = [this]() -> uint16_t {
          auto* b = dynamic_cast<TIB_BDataset*>(GetDataset());
          return b == nullptr ? 0 : b->RowNodeFlags();
        }();
        // The first match wins: a row flagged both inserted and modified gets the inserting
        // colour. For datasets that are not a TIB_BDataset the flags are 0, which leads to the
        // browsing colour.
        if (flags & nfInserted) {
          color = GetInsertingColor();
        } else if (flags & nfDeleted) {
          color = GetDeletingColor();
        } else if (flags & nfModified) {
          color = GetEditingColor();
        } else {
          color = GetBrowsingColor();
        }
        break;
      }
      case dstSearch: color = GetSearchingColor(); break;
      case dstEdit: color = GetEditingColor(); break;
      case dstInsert: color = GetInsertingColor(); break;
      case dstDelete: color = GetDeletingColor(); break;
      default: color = GetInvalidColor(); break;
    }
  }
  IB_Session()->DoGetDataLinkColor(this, color);
  return color;
}

// --- Events

void TIB_DataLink::SysPrepareSQL() {
  DoPrepareSQL();
  TIB_Dataset* d = GetDataset();
  if (d != nullptr && !where_.empty()) d->WhereCriteria()->Add(where_);
}

void TIB_DataLink::SetModifyState(bool Value) {
  if (Value == modify_state_) return;
  // Stored before the hook and the handler run, so both read the new value from ModifyState.
  modify_state_ = Value;
  SysModifyStateHook();
  if (OnModifyStateChanged) OnModifyStateChanged(this, data_source_);
}

void TIB_DataLink::SysStateChanged() {
  SetModifyState((GetEditing() || GetState() == dstSearch) && !GetReadOnly());
  if (OnStateChanged) OnStateChanged(this, data_source_);
}

void TIB_DataLink::SysRowDataChange(TIB_Column* Field) {
  // Such changes are dropped, not queued. During an update a refresh could overwrite the very
  // input being handed over, and a handler that changes data would otherwise call itself.
  if (updating_ || reentry_ > 0 || GetSourceDisabled()) return;
  CountGuard guard(reentry_);
  if (OnDataChange) OnDataChange(this, data_source_, Field);
}

void TIB_DataLink::SysUpdateData(TIB_Column* Field) {
  if (updating_) return;
  // Cleared by the destructor, so a handler that throws does not leave the link deaf to later data
  // changes.
  struct Flag {
    bool& f;
    explicit Flag(bool& b) : f(b) { f = true; }
    ~Flag() { f = false; }
  } flag(updating_);
  if (OnUpdateData) OnUpdateData(this, data_source_, Field);
  TIB_Dataset* d = GetDataset();
  // The flag is still set here, so data changes raised by the calculation do not reach this link's
  // OnDataChange.
  if (d != nullptr && d->CalculateAllFields()) d->DoCalculateFields(d->Fields(), nullptr);
}

void TIB_DataLink::SysRefreshAll() {
  SysStateChanged();
  SysRowDataChange(nullptr);
}

void TIB_DataLink::DoBeforeAssignment() {
  if (BeforeAssignment) BeforeAssignment(this, data_source_);
}

void TIB_DataLink::DoAfterAssignment() {
  SysLinkChanged();
  if (AfterAssignment) AfterAssignment(this, data_source_);
  // A hold taken under the old source must not outlive it when the new one is not prepared, or
  // when there is none.
  if (!GetPrepared()) EndSessionFocus();
  SysActiveHook();
}

void TIB_DataLink::DoPreparedChanged() {
  if (OnPreparedChanged) OnPreparedChanged(this, data_source_);
  if (!GetPrepared()) EndSessionFocus();
}

void TIB_DataLink::DoLayoutChanged() {
  if (OnLayoutChanged) OnLayoutChanged(this, data_source_);
}

void TIB_DataLink::ProcessEvent(uint8_t Code, intptr_t Argument) {
  auto fire = [this](const TIB_DataLinkEvent& h) {
    if (h) h(this, data_source_);
  };
  switch (Code) {
    case setBeforeAssignment: DoBeforeAssignment(); break;
    case setAfterAssignment: DoAfterAssignment(); break;
    case setBeforeExecute: fire(BeforeExecute); break;
    case setAfterExecute: fire(AfterExecute); break;
    case setPreparedChanged: DoPreparedChanged(); break;
    case setActiveChange:
      SysActiveHook();
      fire(OnActiveChanged);
      break;
    case dsetBeforePost: SysBeforePost(); break;
    case setLayoutChanged: DoLayoutChanged(); break;
    case dsetDataChange: SysRowDataChange(reinterpret_cast<TIB_Column*>(Argument)); break;
    case dsetUpdateData: SysUpdateData(reinterpret_cast<TIB_Column*>(Argument)); break;
    case setFieldsRefsChanged: SysReset(); break;
    case dsetRowRefreshed: {
      TIB_Dataset* d = GetDataset();
      // For this code the argument is a row number and not a pointer; a refresh of another row is
      // ignored.
      if (d != nullptr && Argument == d->GetRowNum()) SysRowDataChange(nullptr);
      break;
    }
    case dlnkFocusColumn: FocusColumn(reinterpret_cast<TIB_Column*>(Argument)); break;
    case dlnkOrderingItemChanged: fire(OnOrderingItemChanged); break;
    case dlnkOrderingLinkChanged: fire(OnOrderingLinkChanged); break;
    case dlnkSearchingLinkChanged: fire(OnSearchingLinkChanged); break;
    case dlnkSearchCriteria: SearchCriteriaEvent(Argument); break;
    default: break;
  }
  // Reached for every code, including those the switch does not handle.
  if (EventHook) SysEventHook(Code, Argument);
}

// --- Operations

void TIB_DataLink::Append() {
  TIB_Dataset* d = GetDataset();
  if (!GetPrepared() || d == nullptr || !d->GetCanInsert()) return;
  // Keeps the links quiet during the post and the move to the end. Both the normal and the
  // throwing path must enable them again, and Insert comes after that so its events are heard.
  d->DisableLinkEvents();
  try {
    if (d->GetIsEditing()) d->Post();
    if (auto* b = dynamic_cast<TIB_BDataset*>(d); b != nullptr && !b->GetUnidirectional()) b->GotoEof();
  } catch (...) {
    d->EnableLinkEvents();
    throw;
  }
  d->EnableLinkEvents();
  Insert();
}

void TIB_DataLink::Insert() {
  if (data_source_ != nullptr) data_source_->Insert();
}

bool TIB_DataLink::Modify() {
  // Raises the count SysRowDataChange tests, so data changes caused by entering the edit do not
  // refresh this link while its consumer is starting to modify.
  CountGuard guard(reentry_);
  if (GetReadOnly()) return false;
  return data_source_ != nullptr && data_source_->Modify();
}

void TIB_DataLink::RefreshData() {
  if (data_source_ != nullptr) SysRowDataChange(nullptr);
}

void TIB_DataLink::SetFocus() {
  if (data_source_ != nullptr) data_source_->SetFocus();
}

void TIB_DataLink::UpdateData() {
  if (data_source_ != nullptr) SysUpdateData(nullptr);
}

}  // namespace pelvar
