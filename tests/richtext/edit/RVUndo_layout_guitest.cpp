// Undo and redo on formatted documents that hold tables: the layout left by an undone or
// redone step is the one a full formatting gives, the document's width included.
#include <gtest/gtest.h>

#include "richtext/edit/RVTable.h"
#include "tests/richtext/edit/edit_fixture.h"

namespace pelvar {
namespace {

using edittest::EditDoc;

class RVUndoLayout : public viewtest::TQtSuite {};

// The document is as wide as its widest unbreakable piece. Text typed into a list item (its
// marker and the first word cannot part) or after a tab widens it; undoing the typing narrows
// it again, and a table and the tab positions below follow that width.
TEST_F(RVUndoLayout, UndoThatNarrowsTheDocumentLaysItOutAsAFullFormat) {
  struct Case {
    const char* first;  // the first paragraph, before the tab when there is one
    bool tab;
    const char* rest;
    int32_t item, offs;
    const char* typed;
  } cases[] = {
      {"M:", false, "+:item one|:after", 1, 1, "rsrs"},
      {"M:", false, "+:item one|M:|+:item two|:after", 1, 1, "rs"},
      {":ab", true, "+:cd|:after", 2, 1, "xyzxyzxyzxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    EditDoc doc;
    doc.data.Area = 80;
    doc.AddItemText(c.first);
    if (c.tab) {
      auto* tab = new TRVTabItemInfo(&doc.data);
      tab->StyleNo = rvsTab;
      tab->SetSameAsPrev(true);
      doc.data.AddItemAsIs("", tab);
    }
    doc.Build(c.rest);
    auto* table = new TRVTableItemInfo(&doc.data, 1, 2);
    table->GetCells(0, 0)->Clear();
    table->GetCells(0, 0)->AddTextItem("cell", 0, 0);
    doc.data.AddItemAsIs("", table);
    doc.AddItemText(":x");
    doc.data.Format();
    const int32_t width0 = doc.data.DocumentWidth;
    const auto layout0 = viewtest::DrawItems(doc.data);
    doc.At(c.item, c.offs);
    ASSERT_TRUE(doc.data.InsertText(c.typed, true, false));
    const int32_t width1 = doc.data.DocumentWidth;
    ASSERT_GT(width1, width0);
    const auto layout1 = viewtest::DrawItems(doc.data);
    doc.data.Format();
    ASSERT_EQ(viewtest::DrawItems(doc.data), layout1);

    doc.data.Undo();
    EXPECT_EQ(doc.data.DocumentWidth, width0);
    EXPECT_EQ(viewtest::DrawItems(doc.data), layout0);
    doc.data.Redo();
    EXPECT_EQ(doc.data.DocumentWidth, width1);
    EXPECT_EQ(viewtest::DrawItems(doc.data), layout1);
  }
}

}  // namespace
}  // namespace pelvar
