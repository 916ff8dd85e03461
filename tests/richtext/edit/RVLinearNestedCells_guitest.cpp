// Linear selections (EM_SETSEL and SetSelection) inside the cells of a table nested in a
// table's cell, in a viewer and in an editor alike (offscreen, the test font): the range is
// selected in the inner cell, EM_GETSEL answers it back and the selected text is the range's
// text; a range that runs out of the inner cell changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/view/RVLinear.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace linear_nested_cells_guitest {

class LinearNestedCellsTest : public viewtest::TQtSuite {
 protected:
  // "x", then a 1 x 2 table whose cell (0, 0) holds a 1 x 2 table of "in00 a" and "in01 b",
  // and whose cell (0, 1) holds "out"; then "end".
  void Fill(TCustomDocView* v) {
    v->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    v->SetStyle(&style);
    v->resize(500, 300);
    v->HandleNeeded();
    v->RVData->AddTextItem("x", 0, 0);
    auto* outer = new TRVTableItemInfo(v->RVData.get(), 1, 2);
    TRVTableCellData* host = outer->GetCells(0, 0);
    host->Clear();
    auto* inner = new TRVTableItemInfo(host, 1, 2);
    for (int32_t c = 0; c < 2; ++c) {
      inner->GetCells(0, c)->Clear();
      inner->GetCells(0, c)->AddTextItem(c == 0 ? "in00 a" : "in01 b", 0, 0);
    }
    host->AddItem("", inner);
    outer->GetCells(0, 1)->Clear();
    outer->GetCells(0, 1)->AddTextItem("out", 0, 0);
    v->RVData->AddItem("", outer);
    v->RVData->AddTextItem("end", 0, 0);
    v->Format();
    v->show();
  }
  static std::u16string Text(TCustomDocView* v) {
    std::u16string buf(200, u'\0');
    buf.resize(static_cast<size_t>(v->WMGetText(200, buf.data())));
    return buf;
  }
  TRVStyle style{nullptr};
};

TEST_F(LinearNestedCellsTest, ARangeInANestedCellIsSelectedInViewerAndEditor) {
  for (bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "editor" : "viewer");
    std::unique_ptr<TCustomDocView> v(editor ? new TDocViewEdit() : new TCustomDocView());
    Fill(v.get());
    const std::u16string all = Text(v.get());
    for (const char16_t* word : {u"in00", u"in01", u"out"}) {
      SCOPED_TRACE(std::string(word, word + std::char_traits<char16_t>::length(word)));
      const auto at = static_cast<int32_t>(all.find(word));
      ASSERT_GE(at, 0);
      for (bool by_message : {true, false}) {
        if (by_message)
          v->EMSetSel(at + 1, at + 3);
        else
          SetSelection(*v->RVData, at + 1, 2);
        QCoreApplication::processEvents();
        int32_t s = -1, e = -1;
        v->EMGetSel(&s, &e);
        EXPECT_EQ(s, at + 1);
        EXPECT_EQ(e, at + 3);
        // The editor selects in the innermost cell editor open.
        TCustomDocViewEdit* cell_editor = editor ? static_cast<TDocViewEdit*>(v.get())->InplaceEdit() : nullptr;
        while (cell_editor && cell_editor->InplaceEdit()) cell_editor = cell_editor->InplaceEdit();
        const AnsiString selected =
            cell_editor ? cell_editor->RVData->GetSelTextAs(false) : v->RVData->GetSelTextAs(false);
        EXPECT_EQ(selected, std::string(word + 1, word + 3));
      }
    }
    // From the inner cell out to "end": the ends lie in two documents, nothing changes.
    int32_t s0 = -1, e0 = -1;
    v->EMGetSel(&s0, &e0);
    const auto from = static_cast<int32_t>(all.find(u"in01")), to = static_cast<int32_t>(all.find(u"end"));
    v->EMSetSel(from, to + 1);
    int32_t s = -1, e = -1;
    v->EMGetSel(&s, &e);
    EXPECT_EQ(s, s0);
    EXPECT_EQ(e, e0);
  }
}

// A press on a nested cell's text places the position there, in the viewer as in the editor:
// the viewer chooses the inner cell as the editor does, and the linear selection answers the
// position.
TEST_F(LinearNestedCellsTest, APressInANestedCellPlacesTheSelectionThereInViewerAndEditor) {
  for (bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "editor" : "viewer");
    std::unique_ptr<TCustomDocView> v(editor ? new TDocViewEdit() : new TCustomDocView());
    Fill(v.get());
    const std::u16string all = Text(v.get());
    const auto at = static_cast<int32_t>(all.find(u"in01"));
    auto* outer = static_cast<TRVTableItemInfo*>(v->RVData->GetItem(1));
    auto* inner = static_cast<TRVTableItemInfo*>(outer->GetCells(0, 0)->GetItem(0));
    // The inner table stands in the outer cell's content, the cell in the inner table; the
    // cell's text starts after its padding, and every letter of the test font is 7 pixels.
    int32_t x = 0, y = 0;
    outer->GetItemClientCoords(x, y);
    TRVTableCellData* host = outer->GetCells(0, 0);
    TRVDrawLineInfo* inner_d = host->View()->DrawLines[0];
    x += host->Left + outer->CellPadding + inner_d->Left;
    y += host->Top + outer->CellContentTop(host) + inner_d->Top;
    TRVTableCellData* cell = inner->GetCells(0, 1);
    const int32_t left = x + cell->Left + inner->CellPadding, top = y + cell->Top + cell->Height / 2;
    SendLeftMouse(v.get(), QEvent::MouseButtonPress, left + 7 + 1, top, Qt::LeftButton);
    SendLeftMouse(v.get(), QEvent::MouseButtonRelease, left + 7 + 1, top, Qt::NoButton);
    QCoreApplication::processEvents();
    int32_t s = -1, e = -1;
    v->EMGetSel(&s, &e);
    EXPECT_EQ(s, at + 1);
    EXPECT_EQ(e, at + 1);
    // The press chose the inner cell in the viewer.
    if (!editor) EXPECT_EQ(v->ChosenRVData, static_cast<TCustomRVFormattedData*>(cell->View()));
  }
}

}  // namespace linear_nested_cells_guitest
}  // namespace pelvar
