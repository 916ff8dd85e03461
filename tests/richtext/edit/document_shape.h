// The shape of a document, for comparing a document with what it became (read back, undone,
// converted): the paragraphs of the document and of its cells, each item's paragraph and text
// style, its text, its associated text style, what kind of non-text item it is (list marker,
// bullet, tab, control, picture) and its checkpoint.
#pragma once

#include <string>

#include "richtext/edit/RVTable.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVMarker.h"

namespace pelvar::test {

inline std::string DocumentShape(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    TCustomRVItemInfo* it = d.GetItem(i);
    out += it->IsParaStart() ? "\n" : it->GetSameAsPrev() ? " " : "^";
    out += "p" + std::to_string(it->ParaNo) + "s" + std::to_string(it->StyleNo);
    if (it->StyleNo >= 0) {
      out += "'" + RVFStringToHex(d.GetItemTextRaw(i)) + "'";
    } else if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(it)) {
      out += "L" + std::to_string(m->ListNo) + "." + std::to_string(m->Level);
    } else if (auto* b = dynamic_cast<TRVBulletItemInfo*>(it)) {
      out += "I" + std::to_string(b->ImageIndex) + (b->ImageList ? "+" : "-");
    } else if (auto* tab = dynamic_cast<TRVTabItemInfo*>(it)) {
      out += "T" + std::to_string(tab->TextStyleNo);
    } else if (auto* c = dynamic_cast<TRVControlItemInfo*>(it)) {
      out += c->Control ? "C" : "C-";
    } else if (auto* g = dynamic_cast<TRVGraphicItemInfo*>(it)) {
      out += g->Image ? "G" + std::to_string(g->Image->Width()) : "G-";
    }
    if (it->GetAssociatedTextStyleNo() >= 0) out += "t" + std::to_string(it->GetAssociatedTextStyleNo());
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(it)) {
      out += "{";
      t->ForEachCell([&](TRVTableCellData* c) { out += DocumentShape(*c) + "|"; });
      out += "}";
    }
    if (it->Checkpoint) out += "@" + it->Checkpoint->Name;
  }
  return out;
}

}  // namespace pelvar::test
