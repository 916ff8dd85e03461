// Tables nested as deep as the readers read (64 levels), inserted into a table cell open in its
// editor, as a native file and as RTF: the document never nests deeper than a saved file may
// (the native insertion is refused, the RTF one keeps its innermost content a level higher),
// and a native save that reports success reads back in a new editor.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <string>

#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/model/RVRTF.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace deep_tables_in_cell_guitest {

// A table of one row: its level's text in the first cell, the next level in the second.
void AddNested(TCustomRVData* owner, int32_t levels, int32_t level = 1) {
  auto* t = new TRVTableItemInfo(owner, 1, 2);
  owner->AddItem("", t);
  TRVTableCellData* text = t->GetCells(0, 0);
  text->Clear();
  text->AddTextItem("level " + std::to_string(level), 0, 0);
  if (level < levels) {
    TRVTableCellData* inner = t->GetCells(0, 1);
    inner->Clear();
    AddNested(inner, levels, level + 1);
  }
}

// How deep the tables of a document go.
int32_t Depth(TCustomRVData* d) {
  int32_t deepest = 0;
  for (int32_t i = 0; i < d->ItemCount(); ++i)
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d->GetItem(i)))
      for (int32_t r = 0; r < t->RowCount(); ++r)
        for (int32_t c = 0; c < t->ColCount(); ++c)
          if (TRVTableCellData* cell = t->GetCells(r, c)) deepest = std::max(deepest, Depth(cell->GetRVData()) + 1);
  return deepest;
}

class DeepTablesInCellTest : public viewtest::TQtSuite {
 protected:
  std::unique_ptr<TDocViewEdit> MakeEditor() {
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(500, 400);
    e->HandleNeeded();
    return e;
  }
  // A document of 64 nested tables, written natively or as RTF.
  std::string DeepFile(bool rtf) {
    auto src = MakeEditor();
    AddNested(src->RVData.get(), RTF_MAX_TABLE_NESTING);
    src->Format();
    TMemoryStream m;
    EXPECT_TRUE(rtf ? src->SaveRTFToStream(m, false) : src->SaveRVFToStream(m, false));
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }
  TRVStyle style{nullptr};
};

TEST_F(DeepTablesInCellTest, DeepContentInsertedIntoACellSavesOnlyWhatReadsBack) {
  for (bool rtf : {false, true}) {
    SCOPED_TRACE(rtf ? "RTF" : "native");
    const std::string file = DeepFile(rtf);
    auto e = MakeEditor();
    auto* table = new TRVTableItemInfo(e->RVData.get(), 1, 1);
    e->RVData->AddItem("", table);
    e->Format();
    table->ChooseCell(0, 0);
    Pump();
    ASSERT_NE(table->CellEditor, nullptr);
    TMemoryStream in;
    in.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    in.SetPosition(0);
    const bool inserted =
        rtf ? table->CellEditor->InsertRTFFromStream(in) : table->CellEditor->InsertRVFFromStream(in);
    EXPECT_EQ(inserted, rtf);  // the native file cannot fit; the RTF one is read a level flatter
    table->CloseCellEditor(true);
    Pump();
    EXPECT_LE(Depth(e->RVData.get()), RTF_MAX_TABLE_NESTING);

    TMemoryStream saved;
    const bool save_ok = e->SaveRVFToStream(saved, false);
    EXPECT_TRUE(save_ok);
    saved.SetPosition(0);
    auto reopened = MakeEditor();
    EXPECT_EQ(reopened->LoadRVFFromStream(saved), save_ok);
    EXPECT_EQ(Depth(reopened->RVData.get()), Depth(e->RVData.get()));
  }
}

// A document that nests deeper than a file may (built by a program) is not saved as a success.
TEST_F(DeepTablesInCellTest, SavingTablesDeeperThanTheReaderReadsFails) {
  auto e = MakeEditor();
  AddNested(e->RVData.get(), RTF_MAX_TABLE_NESTING + 1);
  e->Format();
  TMemoryStream saved;
  EXPECT_FALSE(e->SaveRVFToStream(saved, false));
}

}  // namespace deep_tables_in_cell_guitest
}  // namespace pelvar
