/*
 * Performs the undo and redo history of an edited document. TRVUndoList keeps its groups oldest
 * first, and both Undo and Redo go to PerformLast, which opens a group in the opposite list, lets
 * PerformGroup run the newest group's records from last to first, and drops the group once nothing
 * of it is left. Property records write their reverse through RecordReverse, while typing records
 * edit the raw item text and merge into runs through AddTyping and AddUntyping. PerformGroup works
 * out the touched items before anything changes and afterwards lays out either their paragraphs or
 * the whole document. Groups own their records, and a record owns the items it holds until Perform
 * hands them to the document.
 */
#include "richtext/edit/RVUndo.h"

#include <algorithm>
#include <cstdint>

#include "platform/filer.h"
#include "richtext/edit/RVERVData.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/DocView.h"

namespace pelvar {

// ---- Affected ranges ----

void TRVUndoItemNoInfo::GetAffectedItems(int32_t& first_no, int32_t& last_no, TRVEditRVData*) {
  // With a negative ItemNo both outputs stay as the caller set them; PerformGroup presets them to
  // INT32_MIN and takes that as "no items named".
  if (ItemNo < 0) return;
  first_no = ItemNo;
  last_no = RangeEndNo >= 0 ? RangeEndNo : ItemNo;
}

void TRVUndoItemRangeInfo::GetAffectedItems(int32_t& first_no, int32_t& last_no, TRVEditRVData*) {
  first_no = FirstItemNo;
  // Without an explicit end the range reaches one item past the held ones: 3 items held for
  // position 5 give 5 to 8. PerformGroup later cuts the range to the items that exist.
  last_no = RangeEndNo != -1 ? RangeEndNo : FirstItemNo + static_cast<int32_t>(HeldItems.size());
}

void TRVUndoParaListInfo::GetAffectedItems(int32_t& first_no, int32_t& last_no, TRVEditRVData*) {
  first_no = FirstItemNo;
  last_no = FirstItemNo + static_cast<int32_t>(Numbers.size());
}

void TRVUndoParaInfo::GetAffectedItems(int32_t& first_no, int32_t& last_no, TRVEditRVData*) {
  first_no = ItemNo;
  // Here too the range includes the item that follows the changed ones; Perform itself uses
  // ItemCount - 1 for its inclusive end.
  last_no = ItemNo + ItemCount;
}

// ---- Held items ----

static TRVEditRVData* HolderDocument(TRVUndoList* owner) { return owner ? owner->Document : nullptr; }

// Frees the item only if the record still holds it, since Perform clears HeldItem when the
// document takes it back. The document reached through Owner does the freeing when there is one,
// so Owner must name a list that is still alive.
TRVUndoItemInfo::~TRVUndoItemInfo() {
  if (!HeldItem) return;
  if (TRVEditRVData* doc = HolderDocument(Owner))
    doc->FreeHeldItem(HeldItem);
  else
    delete HeldItem;
}

TRVUndoStringItemListInfo::~TRVUndoStringItemListInfo() {
  TRVEditRVData* doc = HolderDocument(Owner);
  for (auto& [text, item] : HeldItems) {
    if (doc)
      doc->FreeHeldItem(item);
    else
      delete item;
  }
}

TRVUndoDeleteCPInfo::~TRVUndoDeleteCPInfo() { delete HeldCheckpoint; }

// ---- Performing ----

void TRVUndoReformateRange::Perform(TRVEditRVData* rvdata) {
  // Nothing but the range and the root flag goes to the document; this record holds no prior value
  // of its own.
  rvdata->RecReformatRange(ItemNo, RangeEndNo, ReformatRoot);
}

void TRVUndoChangeTextInfo::Perform(TRVEditRVData* rvdata) {
  // The width must be read before the text changes, because NeedsFullFormatAfter compares it with
  // the width the item has then. The other records that fill WidthBefore depend on the same order.
  WidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  rvdata->RecChangeText(ItemNo, SavedText);
}

void TRVUndoDeleteItemInfo::Perform(TRVEditRVData* rvdata) {
  TCustomRVItemInfo* item = HeldItem;
  // The pointer is cleared before the insertion, so this record's destructor cannot free an item
  // that now belongs to the document, even if the call throws.
  HeldItem = nullptr;
  AnsiString text = SavedText;
  rvdata->RecInsertItem(ItemNo, text, item, true, FullFormat);
}

void TRVUndoDeleteItemsInfo::Perform(TRVEditRVData* rvdata) {
  // The items are moved out first for the same reason as with a single item: after this the record
  // owns none of them.
  auto items = std::move(HeldItems);
  HeldItems.clear();
  // The end is kept because HeldItems is empty by the time NeedsFullFormatAfter measures the
  // range. With FirstItemNo 4 and 3 items it is 6.
  LastItemNo = FirstItemNo + static_cast<int32_t>(items.size()) - 1;
  rvdata->RecInsertItems(FirstItemNo, items, true, FullFormat);
}

void TRVUndoDeleteSubstringInfo::Perform(TRVEditRVData* rvdata) {
  WidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  rvdata->RecInsertSubstring(ItemNo, CharPos, SavedText);
}

void TRVUndoInsertSubstringInfo::Perform(TRVEditRVData* rvdata) {
  WidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  rvdata->RecDeleteSubstring(ItemNo, CharPos, CharCount);
}

void TRVUndoInsertItemInfo::Perform(TRVEditRVData* rvdata) { rvdata->RecDeleteItem(ItemNo, FullFormat); }

void TRVUndoInsertItemsInfo::Perform(TRVEditRVData* rvdata) {
  // The end is inclusive: ItemNo 4 with ItemCount 3 deletes items 4 to 6.
  rvdata->RecDeleteItems(ItemNo, ItemNo + ItemCount - 1, FullFormat);
}

void TRVUndoNewLineInfo::Perform(TRVEditRVData* rvdata) {
  // An item that went on in the paragraph of the one before it has no paragraph number of its own
  // to restore, so -1 is passed.
  rvdata->RecSetNewLine(ItemNo, PriorSameAsPrev, PriorSameAsPrev ? -1 : PriorParaNo, FullFormat);
}

void TRVUndoBRInfo::Perform(TRVEditRVData* rvdata) {
  bool ff = false;
  rvdata->RecSetBR(ItemNo, PriorBreak, ff);
}

void TRVUndoPageBreakInfo::Perform(TRVEditRVData* rvdata) { rvdata->RecSetPageBreak(ItemNo, PriorPageBreak); }

void TRVUndoParaListInfo::Perform(TRVEditRVData* rvdata) { rvdata->RecSetParaList(FirstItemNo, Numbers, FullFormat); }

void TRVUndoParaInfo::Perform(TRVEditRVData* rvdata) {
  rvdata->RecSetParaRange(ItemNo, ItemNo + ItemCount - 1, PriorParaNo, FullFormat);
}

void TRVUndoStyleNoInfo::Perform(TRVEditRVData* rvdata) {
  WidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  rvdata->RecSetStyleNo(ItemNo, PriorStyleNo);
}

void TRVUndoAssociatedTextStyleNoInfo::Perform(TRVEditRVData* rvdata) {
  WidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  rvdata->RecSetAssocTextStyleNo(ItemNo, PriorStyleNo);
}

void TRVUndoTagInfo::Perform(TRVEditRVData* rvdata) { rvdata->RecSetTag(ItemNo, PriorTag); }

void TRVUndoAddCPInfo::Perform(TRVEditRVData* rvdata) { rvdata->RecDeleteCheckpoint(ItemNo); }

void TRVUndoDeleteCPInfo::Perform(TRVEditRVData* rvdata) {
  TRVCPInfo* cp = HeldCheckpoint;
  HeldCheckpoint = nullptr;
  rvdata->RecAddCheckpoint(ItemNo, cp);
}

void TRVUndoExtraIntProperty::Perform(TRVEditRVData* rvdata) {
  WidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  rvdata->RecSetExtraIntProperty(ItemNo, PropertyId, PriorValue);
}

void TRVUndoResizeInfo::Perform(TRVEditRVData* rvdata) {
  WidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  rvdata->RecResizeControl(ItemNo, PriorWidth, PriorHeight, false);
}

void TRVUndoModifyItemTerminator::Perform(TRVEditRVData* rvdata) {
  // The flag is turned round because a group runs backwards: the closing end of a property run is
  // met first and so opens the run for the reverse.
  rvdata->RecModifyItemTerminator(ItemNo, !IsOpening);
}

// ---- Width tests: may the document's width change with the record? ----

namespace {
// The item's minimal width changed, and it was or now is as wide as the document.
bool ItemWidthChanged(TRVEditRVData* rvdata, int32_t item_no, int32_t before) {
  // Without a layout there is no document width to compare with, so the answer is no.
  if (!rvdata->IsFormattedForUndo()) return false;
  const int32_t after = rvdata->ItemWidthForUndo(item_no), doc = rvdata->DocWidthForUndo();
  // Growth counts only beyond the document and shrinking only from its full width. With a document
  // 500 wide, 300 to 400 gives false, 300 to 520 gives true, and 500 to 450 gives true because
  // this item may have been what held the width.
  return after != before && (after > doc || before >= doc);
}
}  // namespace

bool TRVUndoChangeTextInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return ItemWidthChanged(rvdata, ItemNo, WidthBefore);
}
bool TRVUndoDeleteSubstringInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return ItemWidthChanged(rvdata, ItemNo, WidthBefore);
}
bool TRVRedoTypingInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return ItemWidthChanged(rvdata, ItemNo, WidthBefore);
}
bool TRVUndoInsertSubstringInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return ItemWidthChanged(rvdata, ItemNo, WidthBefore);
}
bool TRVUndoTypingInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  // The typing record keeps its starting width in TypedWidthBefore, which its Perform sets.
  return ItemWidthChanged(rvdata, ItemNo, TypedWidthBefore);
}
bool TRVUndoStyleNoInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return ItemWidthChanged(rvdata, ItemNo, WidthBefore);
}
bool TRVUndoExtraIntProperty::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return ItemWidthChanged(rvdata, ItemNo, WidthBefore);
}
bool TRVUndoResizeInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return ItemWidthChanged(rvdata, ItemNo, WidthBefore);
}

// Performing this record deletes the item, so its width can be judged only beforehand. Equality
// counts, since an item exactly as wide as the document may be the one that sets the width.
bool TRVUndoInsertItemInfo::NeedsFullFormatBefore(TRVEditRVData* rvdata) {
  return rvdata->IsFormattedForUndo() && rvdata->ItemWidthForUndo(ItemNo) >= rvdata->DocWidthForUndo();
}
bool TRVUndoInsertItemsInfo::NeedsFullFormatBefore(TRVEditRVData* rvdata) {
  return rvdata->IsFormattedForUndo() &&
         rvdata->RangeWidthForUndo(ItemNo, ItemNo + ItemCount - 1) >= rvdata->DocWidthForUndo();
}
// The item exists in the document only after Perform, and adding it can only widen, so it must be
// strictly wider than the document.
bool TRVUndoDeleteItemInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return FullFormat ||
         (rvdata->IsFormattedForUndo() && rvdata->ItemWidthForUndo(ItemNo) > rvdata->DocWidthForUndo());
}
bool TRVUndoDeleteItemsInfo::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  return FullFormat || (rvdata->IsFormattedForUndo() &&
                        rvdata->RangeWidthForUndo(FirstItemNo, LastItemNo) > rvdata->DocWidthForUndo());
}

// ---- Item properties ----

bool TRVUndoModifyItemProps::NeedsFullFormatBefore(TRVEditRVData* rvdata) {
  // Both flags must be set for the width to matter; otherwise the item is not measured at all.
  if (!ChangesWidth || !ChangesSize || !rvdata->IsFormattedForUndo()) return false;
  // MeasuredWidth is stored for NeedsFullFormatAfter, so this test has to run before Perform and
  // the other one after it.
  MeasuredWidth = rvdata->ItemWidthForUndo(ItemNo);
  return MeasuredWidth >= rvdata->DocWidthForUndo();
}

bool TRVUndoModifyItemProps::NeedsFullFormatAfter(TRVEditRVData* rvdata) {
  if (!ChangesWidth || !ChangesSize || !rvdata->IsFormattedForUndo()) return false;
  const int32_t w = rvdata->ItemWidthForUndo(ItemNo);
  // Only growth past the document is tested here; an item that already filled the width was
  // answered for by NeedsFullFormatBefore.
  return w != MeasuredWidth && w > rvdata->DocWidthForUndo();
}

// Adds an empty record of the same kind to the list that records currently go to and returns it
// for the caller to fill, or nullptr when nothing is recorded. The list owns the record, so the
// pointer is only borrowed, and a group must already be open there or AddInfo throws.
TRVUndoModifyItemProps* TRVUndoModifyItemProps::RecordReverse(TRVEditRVData* rvdata) {
  TRVUndoList* list = rvdata->GetUndoDestination();
  if (!list) return nullptr;
  std::unique_ptr<TRVUndoModifyItemProps> rec = NewReverse();
  rec->Kind = rvukModifyItem;
  rec->ItemNo = ItemNo;
  rec->ChangesWidth = ChangesWidth;
  rec->ChangesSize = ChangesSize;
  rec->Target = Target;
  TRVUndoModifyItemProps* raw = rec.get();
  list->AddInfo(rec.release());
  return raw;
}

namespace {
// The published property of that name of the target; EDocViewError when there is none.
TPublishedProperty FindPublished(TPersistent* target, const AnsiString& name) {
  TPublishedProperties props;
  // A null target publishes nothing here, so it ends in the same exception as an unknown name.
  if (target) target->DefinePublished(props);
  const TPublishedProperty* p = props.Find(name);
  if (!p) throw EDocViewError("Property " + name + " does not exist");
  return *p;
}

bool IsStringKind(const TPublishedProperty& p) { return p.Kind == TPropKind::String; }
}  // namespace

void TRVUndoModifyItemIntProperty::Perform(TRVEditRVData* rvdata) {
  TCustomRVItemInfo* item = rvdata->GetItem(ItemNo);
  TPersistent* target = Target ? Target : item;
  // The property is looked up before anything is recorded or changed, so a wrong name throws with
  // the item untouched.
  const TPublishedProperty p = FindPublished(target, PropName);
  // The current value goes into the reverse record before the old one is written; afterwards it
  // could no longer be read. The cast relies on NewReverse returning this class or one derived
  // from it.
  if (auto* rev = static_cast<TRVUndoModifyItemIntProperty*>(RecordReverse(rvdata))) {
    rev->PropName = PropName;
    if (IsStringKind(p))
      rev->PriorText = p.GetStr();
    else
      rev->PriorValue = static_cast<int32_t>(p.GetOrd());
    TakeReverseRecord(rev);
  }
  // The item is told before and after the change, and the second call is made on an exception too,
  // so the two calls stay paired.
  item->BeforeUndoChangeProperty();
  try {
    if (IsStringKind(p))
      p.SetStr(PriorText);
    else
      p.SetOrd(PriorValue);
  } catch (...) {
    item->AfterUndoChangeProperty();
    throw;
  }
  item->AfterUndoChangeProperty();
}

void TRVUndoModifyItemIntProperties::Perform(TRVEditRVData* rvdata) {
  TCustomRVItemInfo* item = rvdata->GetItem(ItemNo);
  TPersistent* target = Target ? Target : item;
  std::vector<std::pair<TPublishedProperty, int32_t>> props;
  // The values are put back last to first: a list A, B, C is applied as C, B, A. All names are
  // resolved here, so an unknown one throws before the first value is set.
  for (auto it = PriorValues.rbegin(); it != PriorValues.rend(); ++it)
    props.emplace_back(FindPublished(target, it->first), it->second);
  if (auto* rev = static_cast<TRVUndoModifyItemIntProperties*>(RecordReverse(rvdata))) {
    // The reverse keeps the original order and only what really changes.
    for (auto it = props.rbegin(); it != props.rend(); ++it) {
      const int32_t cur = static_cast<int32_t>(it->first.GetOrd());
      // Values that already match are left out: with A at 5 and a prior value of 5, the reverse
      // has no entry for A.
      if (cur != it->second) rev->PriorValues.emplace_back(it->first.Name, cur);
    }
    TakeReverseRecord(rev);
  }
  item->BeforeUndoChangeProperty();
  try {
    for (auto& [p, v] : props) p.SetOrd(v);
  } catch (...) {
    item->AfterUndoChangeProperty();
    throw;
  }
  item->AfterUndoChangeProperty();
}

TRVCompositeUndo::TRVCompositeUndo() = default;
TRVCompositeUndo::~TRVCompositeUndo() = default;

// Undoes only the newest inner group, on the inner list's own document if it has one. If inner
// groups remain, Exhausted says so and the outer group stays for the next step. The count is
// checked because Undo throws on an empty list.
void TRVCompositeUndo::Perform(TRVEditRVData* rvdata) {
  if (InnerList && InnerList->Count() > 0) InnerList->Undo(InnerList->Document ? InnerList->Document : rvdata);
}

static void CheckUnicodeLength(const AnsiString& s) {
  // Unicode text is kept as two bytes per character, so an odd length means the offsets worked out
  // by the typing records would not fall on characters.
  if (s.size() % 2 != 0) throw EDocViewError("Can't perform Unicode operation");
}

// Takes back one character, the last of the run, and leaves the rest for later steps. CharPos is
// the 1-based position of the first typed character and CharCount the characters still in place.
void TRVUndoTypingInfo::Perform(TRVEditRVData* rvdata) {
  TypedWidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  AnsiString s = rvdata->GetItemTextRaw(ItemNo);
  AnsiString removed;
  if (IsUnicode) {
    CheckUnicodeLength(s);
    // Gives the byte offset of the last typed character. For CharPos 3 and CharCount 2 that is
    // character 4, and 5 * 2 - 4 = 6 is its first byte; the one-byte branch gives 3.
    const size_t at = static_cast<size_t>((CharPos + CharCount) * 2 - 3 - 1);
    removed = s.substr(at, 2);
    s.erase(at, 2);
  } else {
    const size_t at = static_cast<size_t>(CharPos + CharCount - 1 - 1);
    removed = s.substr(at, 1);
    s.erase(at, 1);
  }
  --CharCount;
  rvdata->SetItemTextRaw(ItemNo, s);
  // The position passed is the one just after the removed character, counted with the lowered
  // CharCount: 3 + 1 + 1 = 5 for character 4.
  rvdata->RedoList->AddUntyping(removed, ItemNo, CharPos + CharCount + 1);
}

// Puts back one character from the end of SavedText, which holds them in the order they were
// removed. If "abcd" lost d and then c, SavedText is "dc" and CharPos is 5, so c goes in first at
// index 5 - 2 - 1 = 2.
void TRVRedoTypingInfo::Perform(TRVEditRVData* rvdata) {
  WidthBefore = rvdata->ItemWidthForUndo(ItemNo);
  AnsiString s = rvdata->GetItemTextRaw(ItemNo);
  const size_t unit = IsUnicode ? 2 : 1;
  const int32_t n = static_cast<int32_t>(SavedText.size() / unit);
  AnsiString ch = SavedText.substr(SavedText.size() - unit);
  if (IsUnicode) {
    CheckUnicodeLength(s);
    // This is the same place in bytes: for two characters, SavedText has 4 bytes and (5 - 1) * 2 -
    // 4 = 4, the start of character 3.
    const size_t at = static_cast<size_t>((CharPos - 1) * 2 - static_cast<int32_t>(SavedText.size()));
    s.insert(at, ch);
  } else {
    s.insert(static_cast<size_t>(CharPos - n - 1), ch);
  }
  SavedText.erase(SavedText.size() - unit);
  rvdata->SetItemTextRaw(ItemNo, s);
  // Here n is still the count before the erase, so CharPos - n is the 1-based position of the
  // restored character. Successive redos pass 3 and then 4, which AddTyping joins into one run.
  rvdata->UndoList->AddTyping(ItemNo, CharPos - n, IsUnicode);
}

// ---- Lists ----

TRVUndoList::~TRVUndoList() { Clear(); }

void TRVUndoList::Clear() {
  // Newest first: a held item may refer to items released after it.
  while (!groups_.empty()) groups_.pop_back();
}

// Destroying the group also destroys its records and the items they still hold; the index must be
// valid.
void TRVUndoList::DeleteGroup(int32_t index) { groups_.erase(groups_.begin() + index); }

// Hands the group over without freeing anything; a bad index throws. Its records still name this
// list as Owner until AddGroup on another list changes that.
std::unique_ptr<TRVUndoInfos> TRVUndoList::ExtractGroup(int32_t index) {
  std::unique_ptr<TRVUndoInfos> group = std::move(groups_.at(static_cast<size_t>(index)));
  groups_.erase(groups_.begin() + index);
  return group;
}

static bool IsSingleTyping(const TRVUndoInfos* g) { return g->Count() == 1 && g->Get(0)->Kind == rvukTyping; }

// Opens a group for the records that follow, or returns false when MaxGroups is 0 and nothing may
// be kept. A negative MaxGroups sets no limit.
bool TRVUndoList::BeginGroup(uint8_t group_type, const AnsiString& title, int32_t caret_item, int32_t caret_offset) {
  if (MaxGroups == 0) return false;
  // Inside a nested operation the records join the group already open, except that a lone typing
  // record takes no company and so forces a new group.
  if (GroupNesting > 0 && !groups_.empty() && !IsSingleTyping(Last())) return true;
  // Room is made for the group to come: with MaxGroups 3 and 3 groups present, the oldest goes.
  if (MaxGroups > 0)
    while (Count() >= MaxGroups) DeleteGroup(0);
  auto group = std::make_unique<TRVUndoInfos>();
  group->GroupType = group_type;
  group->Title = title;
  group->CaretItem = caret_item;
  group->CaretOffset = caret_offset;
  // An empty last group is replaced rather than left as a step that does nothing; its title and
  // caret pass to the new group, which keeps its own type.
  if (TRVUndoInfos* last = Last(); last && last->Count() == 0) {
    group->Title = last->Title;
    group->CaretItem = last->CaretItem;
    group->CaretOffset = last->CaretOffset;
    groups_.pop_back();
  }
  groups_.push_back(std::move(group));
  return true;
}

void TRVUndoList::SetMaxGroups(int32_t value) {
  MaxGroups = value;
  if (value >= 0)
    while (Count() > value) DeleteGroup(0);
}

void TRVUndoList::AddInfo(TRVUndoInfo* info) {
  // The list takes ownership at once, so the record is freed even when one of the checks below
  // throws.
  std::unique_ptr<TRVUndoInfo> guard(info);
  if (groups_.empty()) throw EDocViewError("Can't modify empty undo list");
  // A typing group must stay a single record, since AddTyping, AddUntyping and Exhausted look only
  // at the first record of a group.
  if (IsSingleTyping(Last())) throw EDocViewError("Incorrect adding into undo list");
  info->Owner = this;
  Last()->Records.push_back(std::move(guard));
  ++RecordsAdded;
}

void TRVUndoList::AddGroup(TRVUndoInfos* group) {
  std::unique_ptr<TRVUndoInfos> guard(group);
  // The records now belong to this list, and items they still hold must be freed through its
  // document. MaxGroups is not applied here; the next BeginGroup or SetMaxGroups trims the list.
  for (auto& r : group->Records) r->Owner = this;
  groups_.push_back(std::move(guard));
}

void TRVUndoList::DropEmptyGroup() {
  // While operations are nested, an empty group may still receive records, so it is kept.
  if (!groups_.empty() && GroupNesting == 0 && Last()->Count() == 0) groups_.pop_back();
}

void TRVUndoList::AddTyping(int32_t item_no, int32_t char_pos, bool is_unicode) {
  if (MaxGroups == 0) return;
  // An empty group on top would hide the run below it and stop the new character from joining it.
  if (Last() && Last()->Count() == 0) groups_.pop_back();
  if (TRVUndoInfos* last = Last(); last && last->Count() > 0)
    if (auto* t = dynamic_cast<TRVUndoTypingInfo*>(last->Get(0));
        t && t->ItemNo == item_no && char_pos == t->CharPos + t->CharCount) {
      // The character directly follows the run, for example position 5 after CharPos 3 and
      // CharCount 2. The caret offset moves along, so undoing puts the caret where the newest
      // character was typed.
      ++t->CharCount;
      ++last->CaretOffset;
      return;
    }
  if (!BeginGroup(rvutTyping, AnsiString(), item_no, char_pos)) return;
  auto* rec = new TRVUndoTypingInfo();
  rec->Kind = rvukTyping;
  rec->ItemNo = item_no;
  rec->CharPos = char_pos;
  rec->CharCount = 1;
  rec->IsUnicode = is_unicode;
  AddInfo(rec);
}

void TRVUndoList::AddUntyping(const AnsiString& chars, int32_t item_no, int32_t char_pos) {
  if (MaxGroups == 0) return;
  if (Last() && Last()->Count() == 0) groups_.pop_back();
  if (TRVUndoInfos* last = Last(); last && last->Count() > 0)
    if (auto* t = dynamic_cast<TRVRedoTypingInfo*>(last->Get(0)); t && t->ItemNo == item_no) {
      const int32_t n = static_cast<int32_t>(t->SavedText.size() / (chars.size() > 1 ? 2 : 1));
      // CharPos stays at the place of the first removed character and the run grows leftwards:
      // with CharPos 5 and one character saved, the next must come from position 4. The unit size
      // is taken from chars, as Unicode characters arrive as two bytes.
      if (t->CharPos - n == char_pos) {
        t->SavedText += chars;
        --last->CaretOffset;
        return;
      }
    }
  if (!BeginGroup(rvutTyping, AnsiString(), item_no, char_pos)) return;
  auto* rec = new TRVRedoTypingInfo();
  rec->Kind = rvukTyping;
  rec->ItemNo = item_no;
  rec->CharPos = char_pos;
  rec->SavedText = chars;
  rec->IsUnicode = chars.size() > 1;
  AddInfo(rec);
}

void TRVUndoList::Undo(TRVEditRVData* rvdata) { PerformLast(rvdata, true); }
void TRVUndoList::Redo(TRVEditRVData* rvdata) { PerformLast(rvdata, false); }

// Tells whether a group has nothing left to perform. Typing and composite groups are used up in
// steps; other records are performed in full the first time, hence the final true.
static bool Exhausted(TRVUndoInfos* g) {
  if (g->Count() == 0) return true;
  TRVUndoInfo* first = g->Get(0);
  if (auto* t = dynamic_cast<TRVUndoTypingInfo*>(first)) return t->CharCount == 0;
  if (auto* t = dynamic_cast<TRVRedoTypingInfo*>(first)) return t->SavedText.empty();
  if (auto* c = dynamic_cast<TRVCompositeUndo*>(first)) return !c->InnerList || c->InnerList->Count() == 0;
  return true;
}

void TRVUndoList::PerformLast(TRVEditRVData* rvdata, bool undo) {
  if (groups_.empty()) throw EDocViewError("Undo buffer is empty");
  TRVUndoInfos* group = Last();
  // The reverse records go to the redo list when undoing and to the undo list when redoing, and
  // the group opened there takes over the type and title.
  if (undo)
    rvdata->BeginRedoGroup(group->GroupType, group->Title);
  else
    rvdata->BeginNamedUndoGroup(group->GroupType, group->Title, true);
  try {
    PerformGroup(rvdata, group, FormatLockCount <= 0);
  } catch (...) {
    // Records performed so far gave their held items back to the document: the group can
    // never be performed again.
    rvdata->UndoDest = 0;
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](auto& g) { return g.get() == group; });
    if (it != groups_.end()) groups_.erase(it);
    throw;
  }
  rvdata->UndoDest = 0;
  // A group that recorded nothing is no step to take back: a cell editor that takes over
  // the step hands it back as a group of its own when it closes.
  TRVUndoList* opposite = undo ? static_cast<TRVUndoList*>(rvdata->RedoList.get()) : rvdata->UndoList.get();
  // The check against this list keeps the group being performed from being removed as an empty
  // opposite one.
  if (opposite && opposite != this && opposite->Last() && opposite->Last()->Count() == 0)
    opposite->DeleteGroup(opposite->Count() - 1);
  // Performing may have changed groups_, so the group is sought by address, and its contents are
  // not touched if it is gone.
  auto it = std::find_if(groups_.begin(), groups_.end(), [&](auto& g) { return g.get() == group; });
  if (it == groups_.end()) return;
  if (Exhausted(group)) {
    groups_.erase(it);
  } else if (dynamic_cast<TRVUndoTypingInfo*>(group->Get(0))) {
    // A run only partly undone loses its next character one place further left, so the caret saved
    // for that step moves too; a partly redone run moves right instead.
    --group->CaretOffset;
  } else {
    ++group->CaretOffset;
  }
}

void TRVUndoList::PerformGroup(TRVEditRVData* rvdata, TRVUndoInfos* group, bool allow_format) {
  if (group->Count() == 0) return;
  const bool formatted = rvdata->IsFormattedForUndo();
  // The selection is dropped while the items still match the layout.
  if (formatted) rvdata->Deselect(nullptr, true);
  const int32_t n = rvdata->ItemCount();
  bool needs_format = false, root_format = false;
  // The items the group touches, and how many it adds (negative: removes).
  int32_t first_no = n - 1, last_no = 0, shift = 0;
  // A first pass, in the order of performing, only collects the range and the change in item
  // count; nothing is altered yet.
  for (int32_t i = group->Count() - 1; i >= 0; --i) {
    TRVUndoInfo* r = group->Get(i);
    if (!needs_format) needs_format = r->NeedsFormat();
    root_format = root_format || r->NeedsRootFormat();
    int32_t s = INT32_MIN, e = INT32_MIN;
    r->GetAffectedItems(s, e, rvdata);
    const int32_t d = r->ItemCountChange();
    if (s != INT32_MIN) {
      // The record names items as they stand when it is performed, after the newer
      // records have added or removed theirs: widened by that change, the range covers
      // them in the numbering before the group too.
      e += std::abs(shift);
      if (d > 0) e += d;
      first_no = std::min(first_no, s);
      last_no = std::max(last_no, e);
    }
    shift += d;
  }
  // If no record named an item, the starting values n - 1 and 0 are still there, and the swap
  // turns them into the whole document.
  if (last_no < first_no) std::swap(first_no, last_no);
  first_no = std::max(first_no, 0);
  last_no = std::max(last_no, first_no);
  // After a net removal the range must not end before its start: for 4 to 5 with shift -3, last_no
  // becomes 7, and 7 - 3 gives item 4.
  if (last_no + shift < first_no) last_no = first_no - shift;
  if (last_no >= n) last_no = n - 1;
  // The paragraphs of draw items that hold the touched items now: what is formatted again
  // afterwards, unless the document's width may change.
  int32_t first_d = -1, last_d = -1;
  // Only a layout that matches the items (the last draw item shows the last item) is patched.
  bool layout_current = formatted && n > 0 && rvdata->DrawLines.Count() > 0 &&
                        rvdata->DrawLines[rvdata->DrawLines.Count() - 1]->ItemNo == n - 1;
  if (layout_current) {
    // Items changed without a new layout since (draw items that name text no longer there,
    // hyperlink areas beyond the draw items) are formatted whole.
    const int32_t count = rvdata->DrawLines.Count();
    for (const auto& j : rvdata->Jumps) layout_current = layout_current && j->DrawItemNo < count;
    int32_t prev = 0;
    for (int32_t i = 0; i < count && layout_current; ++i) {
      const TRVDrawLineInfo* dl = rvdata->DrawLines[i];
      layout_current = dl->ItemNo >= prev && dl->ItemNo < n &&
                       (rvdata->GetItem(dl->ItemNo)->StyleNo < 0 ||
                        dl->Offs + dl->Length - 1 <= rvdata->ItemLength(dl->ItemNo));
      prev = dl->ItemNo;
    }
  }
  if (allow_format && layout_current && first_no < n) {
    int32_t f = 0, l = 0;
    rvdata->GetFirstDrawItemOfItem(first_no, f);
    rvdata->GetLastDrawItemOfItem(std::max(last_no, first_no), l);
    const int32_t count = rvdata->DrawLines.Count();
    // Draw item numbers that do not exist fall back to the ends of the layout, which widens the
    // range instead of losing part of it.
    if (f < 0 || f >= count) f = 0;
    if (l < 0 || l >= count) l = count - 1;
    if (l < f) std::swap(f, l);
    rvdata->ExpandToParaDrawItems(f, l, first_d, last_d);
  }
  // Performing, newest record first; a record that may change the document's width asks for
  // the whole document to be formatted. Between the two ends of an item's property run only
  // the run as a whole is judged.
  bool full_format = false, formatted_midway = false;
  int32_t nesting = 0, run_width = 0;
  for (int32_t i = group->Count() - 1; i >= 0; --i) {
    TRVUndoInfo* r = group->Get(i);
    if (nesting == 0 && formatted) full_format = needs_format && (full_format || r->NeedsFullFormatBefore(rvdata));
    if (auto* t = dynamic_cast<TRVUndoModifyItemTerminator*>(r)) {
      if (!t->IsOpening) {
        // The width measured at the closing end, before the run is undone, is carried to the
        // opening end, so its NeedsFullFormatAfter compares the widths across the whole run.
        if (nesting == 0) run_width = t->MeasuredWidth;
        ++nesting;
      } else if (--nesting == 0) {
        t->MeasuredWidth = run_width;
      }
    }
    if (r->NeedsFormatFirst() && allow_format && rvdata->IsFormattedForUndo()) {
      // Some records need a layout that matches the items as the newer records left them. It
      // replaces the draw items that first_d and last_d refer to, so formatted_midway forces a
      // full layout at the end.
      rvdata->ReformatAll(false);
      formatted_midway = true;
    }
    r->Perform(rvdata);
    if (nesting == 0 && formatted) full_format = needs_format && (full_format || r->NeedsFullFormatAfter(rvdata));
  }
  // The touched items are checked again by live spelling (named by the document that holds
  // them: a cell editor's own, where the walk reads a cell that is open in one).
  if (rvdata->ItemCount() > 0) {
    const int32_t count = rvdata->ItemCount();
    int32_t fs = std::clamp(first_no, 0, count - 1);
    // Only removals shorten the range, since added items were already counted in last_no: with
    // last_no 7 and shift -3 it ends at 4. It is then widened to whole paragraphs.
    int32_t ls = std::clamp(last_no + std::min(shift, 0), fs, count - 1);
    rvdata->ExpandToParaSection(fs, ls, fs, ls);
    for (int32_t i = fs; i <= ls; ++i) rvdata->GetItem(i)->ClearLiveSpellingResult();
    if (TCustomDocView* control = rvdata->SpellingControl())
      control->LiveSpellingScheduleFrom(rvdata->GetSourceRVData()->GetRVData(), fs, 0);
  }
  if (allow_format && (needs_format || root_format) && rvdata->IsFormattedForUndo()) {
    // Only the touched paragraphs are laid out again while the document keeps its width.
    bool whole = root_format || formatted_midway || first_d < 0 || rvdata->ItemCount() == 0;
    // The records judge an item alone, so they cannot tell all the changes of the width (its
    // paragraph's indents count too, and another paragraph may be as wide): the width a full
    // formatting gives now decides, whatever they said.
    if (!whole && needs_format)
      whole = rvdata->CalcDocumentWidth(rvdata->GetCanvas()) != rvdata->DocumentWidth;
    if (!whole && needs_format) {
      const int32_t count = rvdata->DrawLines.Count();
      // The draw items still carry the old item numbers, so shift is added to get the new end. If
      // that end lies before the start or beyond the last item, there is no paragraph range to
      // patch.
      whole = last_d >= count || rvdata->DrawLines[last_d]->ItemNo + shift < rvdata->DrawLines[first_d]->ItemNo ||
              rvdata->DrawLines[last_d]->ItemNo + shift >= rvdata->ItemCount();
      // A table among the paragraphs lays its cells out against the whole document.
      if (!whole)
        for (int32_t i = rvdata->DrawLines[first_d]->ItemNo; i <= rvdata->DrawLines[last_d]->ItemNo + shift && !whole;
             ++i)
          whole = rvdata->GetItem(i)->StyleNo == rvsTable;
    }
    if (whole) {
      rvdata->ReformatAll(false);
    } else if (needs_format) {
      // FormatParas gets the old draw item range together with shift, the net change in the number
      // of items.
      rvdata->FormatParas(first_d, last_d, shift, false);
    }
    rvdata->InvalidateControl();
  }
  // The saved caret refers to the items as they stand after the group, so it is set only when
  // every record has been performed.
  rvdata->SetCaretAt(group->CaretItem, group->CaretOffset);
}

}  // namespace pelvar
