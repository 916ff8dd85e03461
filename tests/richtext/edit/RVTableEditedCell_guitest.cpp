// A table cell open in its in-place editor: its items stand in the editor's document
// meanwhile. Every way the whole document's content leaves the program (RTF, HTML, plain
// text, a selection saved or copied, printing) and the queries that walk the document (the
// cell's current document, the enumeration of items, the control's text) must see the text
// the editor holds, typed there with real keys after a real click opened the editor. Text
// pasted there brings no page break into the cell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <functional>
#include <string>

#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/clipboard.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/model/RVConst.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class EditedCellTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(500, 400);
    e->HandleNeeded();
    e->RVData->AddTextItem("before", 0, 0);
    table = new TRVTableItemInfo(e->RVData.get(), 2, 2);
    table->CellPadding = 4;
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
    OpenAndType();
  }
  void TearDown() override { e.reset(); }

  static void Type(QWidget* w, const char* text) {
    for (const char* p = text; *p; ++p) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_A + (*p - 'a'), Qt::NoModifier, QString(QChar(*p)));
      QCoreApplication::sendEvent(w, &key);
    }
  }
  // A click on cell (1, 1) opens its editor; Home puts the caret at the start and "zq" is typed.
  void OpenAndType() {
    int32_t cx = 0, cy = 0;
    table->GetItemClientCoords(cx, cy);
    TRVTableCellData* cell = table->GetCells(1, 1);
    const int32_t x = cx + cell->Left + cell->Width / 2, y = cy + cell->Top + cell->Height / 2;
    SendLeftMouse(e.get(), QEvent::MouseMove, x, y, Qt::NoButton);
    SendLeftMouse(e.get(), QEvent::MouseButtonPress, x, y, Qt::LeftButton);
    if (table->CellEditor) SendLeftMouse(table->CellEditor, QEvent::MouseButtonRelease, 1, 1, Qt::NoButton);
    Pump();
    editor = table->CellEditor;
    ASSERT_NE(editor, nullptr);
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &home);
    Type(editor, "zq");
    Pump();
    ASSERT_EQ(table->CellEditor, editor);
    ASSERT_EQ(Text(editor->RVData.get()), "zqc11");
  }
  static std::string Text(TCustomRVData* d) {
    std::string s;
    for (int32_t i = 0; i < d->ItemCount(); ++i) s += d->GetItemTextRaw(i);
    return s;
  }
  static std::string Str(TMemoryStream& m) {
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }
  // The editor is still open over the same cell and holds what was typed.
  void ExpectEditorUntouched() {
    EXPECT_EQ(table->CellEditor, editor);
    EXPECT_EQ(Text(editor->RVData.get()), "zqc11");
  }

  TRVStyle style{nullptr};
  std::unique_ptr<TDocViewEdit> e;
  TRVTableItemInfo* table = nullptr;
  TRVTableInplaceEdit* editor = nullptr;
};

// RTF, HTML (plain and with CSS) and plain text of the whole document, and of a selection
// running across the whole table, carry the edited cell's text beside the other cells'.
TEST_F(EditedCellTest, DocumentWritersCarryTheTextTheEditorHolds) {
  struct TWriter {
    const char* name;
    std::function<bool(TMemoryStream&)> write;
  };
  const std::vector<TWriter> writers = {
      {"RTF", [&](TMemoryStream& m) { return e->SaveRTFToStream(m, false); }},
      {"HTML",
       [&](TMemoryStream& m) {
         int32_t no = 0;
         return e->RVData->SaveHTMLToStream(m, "", "t", "img", 0, clWhite, no, 0, 0, 0, 0, nullptr);
       }},
      {"HTML with CSS",
       [&](TMemoryStream& m) {
         int32_t no = 0;
         TColor cur = clNone;
         return e->RVData->SaveHTMLToStreamEx(m, "", "t", "img", "", "", "", 0, clWhite, cur, no, 0, 0, 0, 0, nullptr);
       }},
      {"text", [&](TMemoryStream& m) { return e->SaveTextToStream("", m, 80, false, false); }},
      {"selected RTF",
       [&](TMemoryStream& m) {
         e->RVData->SelectAll();
         return e->SaveRTFToStream(m, true);
       }},
      {"selected text",
       [&](TMemoryStream& m) {
         e->RVData->SelectAll();
         return e->SaveTextToStream("", m, 80, true, false);
       }},
  };
  for (const TWriter& w : writers) {
    SCOPED_TRACE(w.name);
    TMemoryStream m;
    ASSERT_TRUE(w.write(m));
    const std::string out = Str(m);
    EXPECT_NE(out.find("zqc11"), std::string::npos) << out;
    for (const char* other : {"c00", "c01", "c10", "before", "after"}) EXPECT_NE(out.find(other), std::string::npos);
    ExpectEditorUntouched();
  }
}

// A selection across the table saved in the native format and read back holds the edited text.
TEST_F(EditedCellTest, SelectionSavedNativelyHoldsTheEditedText) {
  e->RVData->SelectAll();
  TMemoryStream m;
  ASSERT_TRUE(e->SaveRVFToStream(m, true));
  ExpectEditorUntouched();
  m.SetPosition(0);
  TDocViewEdit other;
  other.SetStyle(&style);
  TColor color = clNone;
  ASSERT_TRUE(other.RVData->LoadRVFFromStream(m, color, nullptr, nullptr));
  TRVTableItemInfo* t = nullptr;
  for (int32_t i = 0; i < other.RVData->ItemCount() && !t; ++i)
    t = dynamic_cast<TRVTableItemInfo*>(other.RVData->GetItem(i));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Text(t->GetCells(1, 1)), "zqc11");
}

// The cell's current document, the enumeration of all items and the control's text (the
// edit-control text message) see the edited text, and the cell is counted once.
TEST_F(EditedCellTest, QueriesOverTheDocumentSeeTheEditedCell) {
  TRVTableCellData* cell = table->GetCells(1, 1);
  EXPECT_EQ(cell->GetRVData(), editor->RVData.get());
  EXPECT_EQ(Text(cell->GetRVData()), "zqc11");

  std::string texts;
  int32_t items = 0;
  e->RVData->EnumItems(
      [&](TCustomRVData* d, int32_t i, bool&, void*) {
        ++items;
        if (d->GetItemStyle(i) >= 0) texts += d->GetItemTextRaw(i) + "|";
      },
      nullptr);
  EXPECT_EQ(texts, "before|c00|c01|c10|zqc11|after|");
  EXPECT_EQ(items, 7);

  char16_t buffer[200] = {};
  const int32_t n = e->WMGetText(200, buffer);
  const std::u16string text(buffer, static_cast<size_t>(n));
  EXPECT_NE(text.find(u"zqc11"), std::u16string::npos);
  EXPECT_EQ(e->WMGetTextLength(), n);
  ExpectEditorUntouched();
}

// The table printed on a 600-dpi canvas (its print record, the layout for the paper and the
// drawing) shows the text the editor holds and is laid out for it; the printed copy stays valid
// after the editor closed.
TEST_F(EditedCellTest, PrintedTableShowsTheTextTheEditorHolds) {
  TRVScreenAndDevice sad;
  sad.ppixDevice = sad.ppiyDevice = 600;
  TRecordingCanvas paper(8000, 8000, std::make_shared<viewtest::TTestFont>());
  std::unique_ptr<TRVTablePrintInfo> info = table->CreatePrintingDrawItem(&paper, sad);
  int32_t dx = 0, descent = 0;
  table->AdjustToDocWidth(3000, info.get(), true, &paper, e->RVData.get(), &sad, dx, descent, false, false);
  ExpectEditorUntouched();
  auto printed = [&] {
    std::u16string all;
    paper.ClearLog();
    table->Print(paper, 0, 0, false, false, *info, -1, 0);
    for (const TCanvasCall& c : paper.Calls("TextOut")) all += c.Text + u"|";
    return all;
  };
  std::u16string text = printed();
  EXPECT_NE(text.find(u"zqc11|"), std::u16string::npos);
  for (const char16_t* other : {u"c00|", u"c01|", u"c10|"}) EXPECT_NE(text.find(other), std::u16string::npos);
  TRVTableCellData* cell = table->GetCells(1, 1);
  table->CloseCellEditor(true);
  Pump();
  ASSERT_EQ(Text(cell), "zqc11");
  text = printed();
  EXPECT_NE(text.find(u"zqc11|"), std::u16string::npos);
  // The paper layout made while the cell was edited is the one made from the cell afterwards.
  std::unique_ptr<TRVTablePrintInfo> after = table->CreatePrintingDrawItem(&paper, sad);
  table->AdjustToDocWidth(3000, after.get(), true, &paper, e->RVData.get(), &sad, dx, descent, false, false);
  EXPECT_EQ(info->PrintLayout.ColumnWidths, after->PrintLayout.ColumnWidths);
  EXPECT_EQ(info->Width, after->Width);
}

// The copy command of the control while the editor is open copies from the editor (nothing is
// selected there: the clipboard stays as it was); the document's own copy of a selection across
// the table puts the edited text in every text format (plain, RTF, native).
TEST_F(EditedCellTest, CopiedSelectionAcrossTheTableHoldsTheEditedText) {
  TMemoryClipboard board;
  TClipboard* previous = SetClipboard(&board);
  board.SetAsText("old");
  e->RVData->SelectAll();
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
  QCoreApplication::sendEvent(e.get(), &copy);
  Pump();
  EXPECT_EQ(board.AsText(), "old");
  ExpectEditorUntouched();

  EXPECT_TRUE(e->RVData->CopyToClipboard(clWhite, nullptr));
  ExpectEditorUntouched();
  EXPECT_NE(board.AsText().find("zqc11"), std::string::npos) << board.AsText();
  for (uint16_t format : {CFRV_RTF(), CFRV_RVF()}) {
    HGLOBAL block = board.GetAsHandle(format);
    ASSERT_NE(block, nullptr) << format;
    EXPECT_NE(block->Data.find("zqc11"), std::string::npos) << format;
  }
  SetClipboard(previous);
}


// A cell never holds a page break: a form feed in text, or a page break in RTF or in the
// native format, pasted into the open cell starts a new paragraph there, not a new page, and
// the RTF of the document has no page break inside the table.
TEST_F(EditedCellTest, APageBreakPastedIntoACellIsNone) {
  struct Case {
    const char* name;
    std::function<void(TMemoryClipboard&)> fill;
  } cases[] = {
      {"text", [](TMemoryClipboard& b) { b.SetAsText("a\fb"); }},
      {"rtf", [](TMemoryClipboard& b) {
         b.Open();
         b.SetAsHandle(CFRV_RTF(), GlobalAllocCopy(0, "{\\rtf1\\ansi a\\par\\page b}"));
         b.Close();
       }},
      // Copied from the document: "a", then "b" on a new page.
      {"rvf", [this](TMemoryClipboard&) {
         e->RVData->AddTextItem("a", 0, 0);
         e->RVData->AddTextItem("b", 0, 0);
         e->RVData->GetItem(e->RVData->ItemCount() - 1)->SetPageBreakBefore(true);
         e->Format();
         e->SetSelectionBounds(e->RVData->ItemCount() - 2, 1, e->RVData->ItemCount() - 1, 2);
         ASSERT_TRUE(e->RVData->CopyToClipboard(clWhite, nullptr));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    table->CloseCellEditor(true);
    Pump();
    table->GetCells(1, 1)->Clear();
    table->GetCells(1, 1)->AddTextItem("c11", 0, 0);
    e->Format();
    TMemoryClipboard board;
    TClipboard* previous = SetClipboard(&board);
    k.fill(board);
    OpenAndType();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "v");
    QCoreApplication::sendEvent(editor, &paste);
    Pump();
    SetClipboard(previous);
    TCustomRVData* d = editor->RVData.get();
    ASSERT_EQ(Text(d).substr(0, 4), "zqab") << "the text went into the cell: " << Text(d);
    for (int32_t i = 0; i < d->ItemCount(); ++i) EXPECT_FALSE(d->GetItem(i)->GetPageBreakBefore()) << i;
    TMemoryStream m;
    ASSERT_TRUE(e->RVData->SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
    const std::string rtf = Str(m);
    const size_t table_end = rtf.rfind("\\row");
    EXPECT_EQ(rtf.substr(0, table_end).find("\\page"), std::string::npos) << rtf;
    table->CloseCellEditor(true);
    Pump();
    TRVTableCellData* cell = table->GetCells(1, 1);
    for (int32_t i = 0; i < cell->ItemCount(); ++i) EXPECT_FALSE(cell->GetItem(i)->GetPageBreakBefore()) << i;
  }
}

// A press that opens the editor of another cell is reported once, by that cell's editor, in
// the main control's coordinates; the main document does not report it as well.
TEST_F(EditedCellTest, APressIntoACellIsReportedOnce) {
  std::vector<std::string> log;
  auto report = [&](const char* what) {
    return [&log, what](TCustomDocView*, TMouseButton, TShiftState, int32_t item_no, int32_t x, int32_t y) {
      log.push_back(std::string(what) + " " + std::to_string(item_no) + " " +
                    std::to_string(x) + "," + std::to_string(y));
    };
  };
  e->OnRVMouseDown = report("down");
  e->OnRVMouseUp = report("up");
  int32_t cx = 0, cy = 0;
  table->GetItemClientCoords(cx, cy);
  TRVTableCellData* cell = table->GetCells(0, 0);
  const int32_t x = cx + cell->Left + cell->Width / 2, y = cy + cell->Top + cell->Height / 2;
  SendLeftMouse(e.get(), QEvent::MouseMove, x, y, Qt::NoButton);
  SendLeftMouse(e.get(), QEvent::MouseButtonPress, x, y, Qt::LeftButton);
  ASSERT_NE(table->CellEditor, nullptr);
  ASSERT_NE(table->CellEditor, editor);
  Pump();
  EXPECT_EQ(log, (std::vector<std::string>{"down 1 " + std::to_string(x) + "," + std::to_string(y)}));
}

}  // namespace
}  // namespace pelvar
