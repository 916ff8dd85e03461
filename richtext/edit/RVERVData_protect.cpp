// Protection questions the editing code asks before it changes anything: protected text
// styles, paragraph options, read-only paragraphs, items that stick together and whether
// text may be inserted at a position.
#include "richtext/edit/RVERVData.h"

namespace pelvar {

namespace {
// The questions below asked of any document's items (a table cell's too, which is no editable
// document while it is not edited).
bool ItemProtected(TCustomRVData& d, int32_t item_no, TRVProtectOption option) {
  TCustomRVItemInfo* item = d.GetItem(item_no);
  TRVStyle* style = d.GetRVStyle();
  int32_t style_no = item->StyleNo >= 0 ? d.GetActualStyle(item) : item->GetAssociatedTextStyleNo();
  if (item->StyleNo < 0 && option == rvprDeleteProtect) {
    auto* non_text = dynamic_cast<TRVNonTextItemInfo*>(item);
    if (non_text && non_text->Unremovable) return true;
  }
  if (!style || style_no < 0 || style_no >= style->TextStyles()->Count()) return false;
  return style->TextStyles()->Items(style_no)->Protection.Contains(option);
}

bool ItemsStick(TCustomRVData& d, int32_t item_no) {
  const int32_t n = d.ItemCount();
  if (n == 0) return false;
  if (item_no == -1) return ItemProtected(d, 0, rvprStickToTop);
  if (item_no == n - 1) return ItemProtected(d, item_no, rvprStickToBottom);
  if (item_no >= 0 && item_no < n - 1)
    return ItemProtected(d, item_no, rvprSticking) && ItemProtected(d, item_no + 1, rvprSticking);
  return false;
}
}  // namespace

bool RVCanInsertAt(TCustomRVData& d, int32_t item_no, int32_t offs) {
  TRVStyle* style = d.GetRVStyle();
  const int32_t para_no = d.GetItemPara(item_no);
  if (style && para_no >= 0 && para_no < style->ParaStyles()->Count() &&
      style->ParaStyles()->Items(para_no)->Options.Contains(rvpaoReadOnly))
    return false;
  if (offs <= d.GetOffsBeforeItem(item_no)) return !ItemsStick(d, item_no - 1);
  if (offs < d.GetOffsAfterItem(item_no)) return !ItemProtected(d, item_no, rvprModifyProtect);
  return !ItemsStick(d, item_no);
}

bool TRVEditRVData::IsProtected(int32_t item_no, TRVProtectOption option) {
  return ItemProtected(*this, item_no, option);
}

bool TRVEditRVData::ParaHasOption(int32_t para_no, TRVParaOption option) {
  TRVStyle* style = GetRVStyle();
  if (!style || para_no < 0 || para_no >= style->ParaStyles()->Count()) return false;
  return style->ParaStyles()->Items(para_no)->Options.Contains(option);
}

bool TRVEditRVData::IsSticking(int32_t item_no, bool silent) {
  const bool r = ItemsStick(*this, item_no);
  if (r && !silent) Beep();
  return r;
}

bool TRVEditRVData::CanInsertHere(int32_t item_no, int32_t offs) { return RVCanInsertAt(*this, item_no, offs); }

}  // namespace pelvar
