#include "richtext/view/RVLinear.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "richtext/model/RVUni.h"

namespace pelvar {

int32_t LinearParaBreakLength = 1;
char LinearNonTextChar = ' ';

namespace {

bool HasSubDocs(TCustomRVItemInfo* item) {
  std::unique_ptr<TRVStoreSubRVData> st;
  return item->GetSubRVData(st, rvdFirst) != nullptr;
}

// Sub-documents of an item in their enumeration order, each as the data that currently
// represents it.
template <typename F>
bool ForEachSubDoc(TCustomRVItemInfo* item, F&& f) {
  std::unique_ptr<TRVStoreSubRVData> st;
  for (TCustomRVData* s = item->GetSubRVData(st, rvdFirst); s; s = item->GetSubRVData(st, rvdNext))
    if (f(s->GetRVData())) return true;
  return false;
}

// The item's text as UTF-16, whatever its storage.
WideString ItemTextW(TCustomRVData* rvdata, int32_t item_no) {
  TCustomRVItemInfo* item = rvdata->GetItem(item_no);
  const AnsiString raw = rvdata->GetItemTextRaw(item_no);
  if (item->ItemOptions.Contains(rvioUnicodeText)) return RVU_RawUnicodeToWideString(raw);
  return RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(rvdata->GetStyleCodePage(rvdata->GetActualStyle(item)), raw));
}

// The document the walk meets is the one asked for, or the one a view lays out (a view
// shares the item list of the document it stands for).
// Characters and bytes of a text item: a UTF-16 item's offsets count code units, which are
// the characters of the linear text; a code-page item's count bytes, which the linear text
// counts as the UTF-16 units that converting the item's text gives (ItemTextW): a character
// of several bytes (double-byte code pages, UTF-8, EUC, GB18030) counts its units, a byte
// the code page cannot read one, as its "?". CharsOfBytes: the units of the whole characters
// in the first bytes of the item; BytesOfChars: the bytes of the characters that end within
// the first chars units (the item's length at most).
// The code page of a code-page item whose characters are not each one byte; 0 for a UTF-16
// item and for code pages of one byte a character.
uint32_t MultiByteCodePage(TCustomRVData* rvdata, TCustomRVItemInfo* item) {
  if (item->ItemOptions.Contains(rvioUnicodeText)) return 0;
  const uint32_t cp = rvdata->GetStyleCodePage(rvdata->GetActualStyle(item));
  return RVU_IsMultiByteCodePage(cp) ? cp : 0;
}

int32_t CharsOfBytes(TCustomRVData* rvdata, int32_t item_no, int32_t bytes) {
  const uint32_t cp = MultiByteCodePage(rvdata, rvdata->GetItem(item_no));
  if (cp == 0) return bytes;
  const AnsiString raw = rvdata->GetItemTextRaw(item_no);
  const size_t end = std::min(static_cast<size_t>(std::max(bytes, 0)), raw.size());
  size_t at = 0;
  int32_t units = 0;
  for (const TIconvChar& c : RVU_CodePageChars(cp, raw)) {
    if (at + c.Bytes > end) break;
    at += c.Bytes;
    units += static_cast<int32_t>(c.Units);
  }
  return units;
}

int32_t BytesOfChars(TCustomRVData* rvdata, int32_t item_no, int32_t chars) {
  const uint32_t cp = MultiByteCodePage(rvdata, rvdata->GetItem(item_no));
  if (cp == 0) return chars;
  const AnsiString raw = rvdata->GetItemTextRaw(item_no);
  size_t at = 0;
  int32_t units = 0;
  for (const TIconvChar& c : RVU_CodePageChars(cp, raw)) {
    if (units + static_cast<int32_t>(c.Units) > chars) break;
    units += static_cast<int32_t>(c.Units);
    at += c.Bytes;
  }
  return static_cast<int32_t>(at);
}

bool IsSameDocument(TCustomRVData* walked, TCustomRVData* target) {
  return walked == target || &walked->Items() == &target->Items();
}

void AppendBreak(WideString& out) {
  out += u'\r';
  if (LinearParaBreakLength != 1) out += u'\n';
}

// The document's linear text; the first item's break counted only when first_break.
void AppendText(TCustomRVData* rvdata, WideString& out) {
  for (int32_t i = 0; i < rvdata->ItemCount(); ++i) {
    TCustomRVItemInfo* item = rvdata->GetItem(i);
    if (i > 0 && !item->GetSameAsPrev()) AppendBreak(out);
    if (rvdata->GetActualStyle(item) >= 0) {
      out += ItemTextW(rvdata, i);
    } else if (HasSubDocs(item)) {
      ForEachSubDoc(item, [&](TCustomRVData* sub) {
        AppendBreak(out);
        AppendText(sub, out);
        return false;
      });
      AppendBreak(out);
    } else {
      out += item->StyleNo == rvsTab ? u'\t' : static_cast<char16_t>(static_cast<uint8_t>(LinearNonTextChar));
    }
  }
}

}  // namespace

int32_t ItemLinearLength(TCustomRVData* rvdata, int32_t item_no) {
  TCustomRVItemInfo* item = rvdata->GetItem(item_no);
  int32_t r = item->GetSameAsPrev() ? 0 : LinearParaBreakLength;
  if (rvdata->GetActualStyle(item) >= 0) {
    const int32_t length = RVU_Length(rvdata->GetItemTextRaw(item_no), item->ItemOptions.ToBits());
    return r + CharsOfBytes(rvdata, item_no, length);
  }
  if (!HasSubDocs(item)) return r + 1;
  ForEachSubDoc(item, [&](TCustomRVData* sub) {
    r += RVDataLinearLength(sub);  // its first item's break stands for the cell's
    return false;
  });
  return r + LinearParaBreakLength;
}

int32_t RVDataLinearLength(TCustomRVData* rvdata) {
  int32_t r = 0;
  for (int32_t i = 0; i < rvdata->ItemCount(); ++i) r += ItemLinearLength(rvdata, i);
  return r;
}

bool ItemPosToLinear(TCustomRVData* rvdata, TCustomRVData* target, int32_t item_no, int32_t offs, int32_t& pos) {
  pos = 0;
  if (IsSameDocument(rvdata, target)) {
    for (int32_t i = 0; i < item_no; ++i) pos += ItemLinearLength(rvdata, i);
    const bool new_line = rvdata->IsFromNewLine(item_no);
    if (rvdata->GetItemStyle(item_no) >= 0) {
      if (new_line) pos += LinearParaBreakLength;
      pos += CharsOfBytes(rvdata, item_no, offs - 1);
    } else if (offs > 0) {
      pos += ItemLinearLength(rvdata, item_no);
    } else if (new_line) {
      pos += LinearParaBreakLength;
    }
    return true;
  }
  for (int32_t i = 0; i < rvdata->ItemCount(); ++i) {
    TCustomRVItemInfo* item = rvdata->GetItem(i);
    if (!HasSubDocs(item)) {
      pos += ItemLinearLength(rvdata, i);
      continue;
    }
    if (!item->GetSameAsPrev()) pos += LinearParaBreakLength;
    const bool found = ForEachSubDoc(item, [&](TCustomRVData* sub) {
      int32_t p = 0;
      const bool in_sub = ItemPosToLinear(sub, target, item_no, offs, p);
      pos += in_sub ? p : RVDataLinearLength(sub);
      return in_sub;
    });
    if (found) return true;
    pos += LinearParaBreakLength;
  }
  return false;
}

bool LinearToItemPos(TCustomRVData* rvdata, int32_t& pos, TCustomRVData*& out_rvdata, int32_t& item_no,
                     int32_t& offs) {
  for (int32_t i = 0; i < rvdata->ItemCount(); ++i) {
    TCustomRVItemInfo* item = rvdata->GetItem(i);
    const bool lead = i > 0 && !item->GetSameAsPrev();
    if (HasSubDocs(item)) {
      if (lead) pos -= LinearParaBreakLength;
      if (pos == 0) {
        out_rvdata = rvdata, item_no = i, offs = 0;
        return true;
      }
      const bool found = ForEachSubDoc(item, [&](TCustomRVData* sub) {
        pos -= LinearParaBreakLength;
        return pos >= 0 && LinearToItemPos(sub, pos, out_rvdata, item_no, offs);
      });
      if (found) return true;
      if (pos < 0) return false;
      pos -= LinearParaBreakLength;
      if (pos == 0) {
        out_rvdata = rvdata, item_no = i, offs = 1;
        return true;
      }
      continue;
    }
    int32_t len = ItemLinearLength(rvdata, i);
    if (i == 0 && !item->GetSameAsPrev()) len -= LinearParaBreakLength;
    if (len >= pos) {
      if (lead) pos -= LinearParaBreakLength;
      const bool text = rvdata->GetItemStyle(i) >= 0;
      offs = text ? BytesOfChars(rvdata, i, pos) + 1 : pos;
      offs = std::max(offs, text ? 1 : 0);
      offs = std::min(offs, rvdata->GetOffsAfterItem(i));
      out_rvdata = rvdata, item_no = i;
      return true;
    }
    pos -= len;
  }
  return false;
}

void GetSelection(TCustomRVFormattedData& root, int32_t& sel_start, int32_t& sel_length) {
  // Down through the chosen sub-documents: an open cell editor, or a cell chosen in a viewer.
  TCustomRVData* inner = &root;
  for (;;) {
    auto* formatted = dynamic_cast<TCustomRVFormattedData*>(inner);
    TCustomRVData* next = formatted ? formatted->GetActiveSubData() : nullptr;
    if (!next) next = inner->GetChosenRVData();
    if (!next || next == inner) break;
    inner = next;
  }
  auto* fd = dynamic_cast<TCustomRVFormattedData*>(inner);
  sel_start = sel_length = 0;
  if (!fd) return;
  int32_t si, ei, so, eo;
  // An editor without a selection answers its caret, as an edit control does.
  fd->GetSelBoundsEx(si, so, ei, eo, false);
  if (si < 0) return;
  int32_t s = 0, e = 0;
  ItemPosToLinear(&root, inner, si, so, s);
  ItemPosToLinear(&root, inner, ei, eo, e);
  sel_start = s - LinearParaBreakLength;
  sel_length = e - s;
}

void SetSelection(TCustomRVFormattedData& root, int32_t sel_start, int32_t sel_length) {
  // A position before the document's start is its start.
  int32_t p1 = std::max(sel_start, 0), p2 = std::max(sel_start + sel_length, 0);
  TCustomRVData *d1 = nullptr, *d2 = nullptr;
  int32_t i1, o1, i2, o2;
  if (!LinearToItemPos(&root, p1, d1, i1, o1) || !LinearToItemPos(&root, p2, d2, i2, o2)) return;
  if (d1 != d2) return;
  auto* fd = dynamic_cast<TCustomRVFormattedData*>(d1->Edit());
  if (!fd) return;
  fd->SetSelectionBounds(i1, o1, i2, o2);
  fd->InvalidateControl();
}

WideString GetTextRange(TCustomRVData& root, int32_t range_start, int32_t range_length) {
  if (range_length == 0) return WideString();
  // A range starting before the document starts at its start.
  range_start = std::max(range_start, 0);
  WideString all;
  AppendText(&root, all);
  if (static_cast<size_t>(range_start) >= all.size()) return WideString();
  const size_t n = range_length < 0 ? WideString::npos : static_cast<size_t>(range_length);
  return all.substr(static_cast<size_t>(range_start), n);
}

int32_t GetTextLength(TCustomRVData& root) {
  const int32_t n = root.ItemCount();
  if (n == 0) return 0;
  int32_t pos = 0;
  ItemPosToLinear(&root, &root, n - 1, root.GetOffsAfterItem(n - 1), pos);
  return std::max(pos - LinearParaBreakLength, 0);
}

}  // namespace pelvar
