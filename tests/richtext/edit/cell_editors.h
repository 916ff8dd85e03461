// Shared by the editor tests that run one case in the main text, in an open cell editor and in
// the editor of a nested cell: an editor whose document (or cell, or nested cell) the caller
// fills, formatted, shown, and the cell editors opened.
#pragma once

#include <functional>
#include <memory>

#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"

namespace pelvar {
namespace edittest {

enum TEditorPlace { kBody, kCell, kNestedCell };

// e: a new editor of size w x h with the style sheet and (when given) text metrics; fill adds
// the case's items to the document that place stands for: the main text, cell (0, 0) of a
// table of two cells, or the one cell of a table nested in that cell. pump lets
// the posted messages run. Answers the editor that edits the filled document, or nullptr when
// a cell editor did not open.
inline TCustomDocViewEdit* OpenEditorAt(TEditorPlace where, TRVStyle* style,
                                        const std::shared_ptr<TTextMetrics>& metrics, int w, int h,
                                        const std::function<void(TCustomRVData&)>& fill,
                                        const std::function<void()>& pump, std::unique_ptr<TDocViewEdit>& e) {
  e = std::make_unique<TDocViewEdit>();
  if (metrics) e->SetTextMetrics(metrics);
  e->SetStyle(style);
  e->resize(w, h);
  e->HandleNeeded();
  TCustomRVData* d = e->RVData.get();
  TRVTableItemInfo* table = nullptr;
  TRVTableItemInfo* inner = nullptr;
  if (where == kBody) {
    fill(*d);
  } else {
    table = new TRVTableItemInfo(d, 1, 2);
    TRVTableCellData* cell = table->GetCells(0, 0);
    cell->Clear();
    if (where == kCell) {
      fill(*cell);
    } else {
      inner = new TRVTableItemInfo(cell, 1, 1);
      inner->GetCells(0, 0)->Clear();
      fill(*inner->GetCells(0, 0));
      cell->AddItem("", inner);
    }
    d->AddItem("", table);
  }
  e->Format();
  e->show();
  pump();
  TCustomDocViewEdit* target = e.get();
  for (TRVTableItemInfo* t : {table, inner}) {
    if (!t) continue;
    t->ChooseCell(0, 0);
    pump();
    if (!t->CellEditor) return nullptr;
    target = t->CellEditor;
  }
  return target;
}

}  // namespace edittest
}  // namespace pelvar
