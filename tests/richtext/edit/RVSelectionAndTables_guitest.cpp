// Selections next to and inside a table, in an editor (offscreen, the test font): a text style
// applied to a selection that ends just before a table (Shift+Down from the line above) touches
// no cell and asks the conversion handler once per converted item; copying two selected cells
// puts the same cells into every format (text, RTF, native), a selection that ends before a
// table puts no table into any; dragging a selection made inside a cell carries what copying
// it carries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/model/RVConst.h"
#include "richtext/view/RVDragDrop.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace selection_and_tables_guitest {

class SelectionAndTablesTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    old_clipboard_ = SetClipboard(&clipboard_);
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Style.Include(fsBold);
    e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(500, 400);
    e->HandleNeeded();
    e->RVData->AddTextItem("line", 0, 0);
    table = new TRVTableItemInfo(e->RVData.get(), 2, 2);
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 2; ++c) {
        TRVTableCellData* cell = table->GetCells(r, c);
        cell->Clear();
        cell->AddTextItem("c" + std::to_string(r) + std::to_string(c), 0, 0);
      }
    e->RVData->AddItem("", table);
    e->RVData->AddTextItem("after", 0, 0);
    e->Format();
    e->show();
  }
  void TearDown() override {
    e.reset();
    Pump();
    SetClipboard(old_clipboard_);
  }
  void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent ev(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(w, &ev);
  }
  // Caret at the start of "line", then Shift+Down: the selection ends just before the table.
  void SelectLineAboveTable() {
    e->RVData->SetSelectionBounds(0, 1, 0, 1);
    Key(e.get(), Qt::Key_Down, Qt::ShiftModifier);
    Pump();
    ASSERT_TRUE(e->SelectionExists());
    ASSERT_EQ(table->CellEditor, nullptr);
  }
  std::string Clip(uint16_t format) {
    HGLOBAL h = Clipboard().GetAsHandle(format);
    return h ? h->Data : std::string();
  }

  TMemoryClipboard clipboard_;
  TClipboard* old_clipboard_ = nullptr;
  TRVStyle style{nullptr};
  std::unique_ptr<TDocViewEdit> e;
  TRVTableItemInfo* table = nullptr;
};

TEST_F(SelectionAndTablesTest, StyleOfASelectionEndingBeforeATableLeavesTheCells) {
  SelectLineAboveTable();
  std::vector<int32_t> text_calls;
  e->OnStyleConversion = [&](TCustomDocViewEdit*, int32_t style_no, int32_t, bool applied_to_text, int32_t& n) {
    if (applied_to_text) text_calls.push_back(style_no);
    n = 1;
  };
  e->ConvertTextStyles(0);
  EXPECT_EQ(e->RVData->GetItem(0)->StyleNo, 1);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(table->GetCells(r, c)->GetItem(0)->StyleNo, 0) << r << c;
  EXPECT_EQ(e->RVData->GetItem(2)->StyleNo, 0);
  // "line" converted whole: the handler is asked once for it.
  EXPECT_EQ(text_calls, std::vector<int32_t>{0});
  e->Undo();
  EXPECT_EQ(e->RVData->GetItem(0)->StyleNo, 0);
}

// Every format of one copy holds the same content.
TEST_F(SelectionAndTablesTest, EveryFormatOfACopyHoldsTheSameContent) {
  struct TCase {
    const char* name;
    std::function<void()> select;
    std::vector<const char*> in, out;
  };
  const std::vector<TCase> cases = {
      {"two cells", [&] { table->SelectCellRange(0, 0, 1, 0); }, {"c00", "c01"}, {"c10", "c11", "line", "after"}},
      {"a selection ending before the table", [&] { SelectLineAboveTable(); }, {"line"},
       {"c00", "c01", "c10", "c11", "after"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    e->Deselect();
    clipboard_.Clear();
    c.select();
    ASSERT_TRUE(e->CopyToClipboard());
    const std::string text = Clip(CF_TEXT), rtf = Clip(CFRV_RTF()), native = Clip(CFRV_RVF());
    for (const std::string* format : {&text, &rtf, &native}) {
      const char* name = format == &text ? "text" : format == &rtf ? "RTF" : "native";
      SCOPED_TRACE(name);
      ASSERT_FALSE(format->empty());
      for (const char* word : c.in) EXPECT_NE(format->find(word), std::string::npos) << *format;
      for (const char* word : c.out) EXPECT_EQ(format->find(word), std::string::npos) << *format;
    }
    if (std::string(c.name) != "two cells") EXPECT_EQ(rtf.find("\\trowd"), std::string::npos);
  }
}

// A selection made with the mouse inside a cell of a viewer and dragged: the drag carries the
// selected text, as a copy of that selection does (the drag starts from the root document).
TEST_F(SelectionAndTablesTest, DraggingASelectionInsideACellCarriesWhatCopyingCarries) {
  TCustomDocView view;
  view.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  view.SetStyle(&style);
  view.resize(500, 400);
  view.HandleNeeded();
  auto* t = new TRVTableItemInfo(view.RVData.get(), 1, 2);
  t->GetCells(0, 0)->Clear();
  t->GetCells(0, 0)->AddTextItem("abc", 0, 0);
  t->GetCells(0, 0)->AddTextItem("xyz", 0, 0);
  t->GetCells(0, 1)->Clear();
  t->GetCells(0, 1)->AddTextItem("ghi", 0, 0);
  view.RVData->AddItem("", t);
  view.Format();
  view.show();
  int32_t cx = 0, cy = 0;
  t->GetItemClientCoords(cx, cy);
  TRVTableCellData* cell = t->GetCells(0, 0);
  // From just before "a" into "c" (the style sheet's selection takes the whole word).
  const int32_t x0 = cx + cell->Left + t->CellPadding + 1, y = cy + cell->Top + t->CellPadding + 3;
  SendLeftMouse(&view, QEvent::MouseMove, x0, y, Qt::NoButton);
  SendLeftMouse(&view, QEvent::MouseButtonPress, x0, y, Qt::LeftButton);
  SendLeftMouse(&view, QEvent::MouseMove, x0 + 14, y, Qt::LeftButton);
  SendLeftMouse(&view, QEvent::MouseButtonRelease, x0 + 14, y, Qt::NoButton);
  Pump();
  ASSERT_TRUE(view.CopyToClipboard());
  const std::string copied = Clipboard().AsText();
  EXPECT_EQ(copied, "abc");
  auto* root = dynamic_cast<TCustomRVFormattedData*>(view.RVData.get());
  ASSERT_NE(root, nullptr);
  TRVDropSource source(root);
  for (uint16_t format : {CF_TEXT, CFRV_RTF()}) {
    std::string dragged;
    ASSERT_TRUE(source.RenderBytes(format, dragged));
    EXPECT_NE(dragged.find(copied), std::string::npos);
    if (format == CF_TEXT) EXPECT_EQ(dragged, copied + std::string(1, '\0'));
    EXPECT_EQ(dragged.find("xyz"), std::string::npos) << dragged;
    EXPECT_EQ(dragged.find("ghi"), std::string::npos) << dragged;
  }
}

}  // namespace selection_and_tables_guitest
}  // namespace pelvar
