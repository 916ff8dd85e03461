// The editor's current text and paragraph styles (what typed, pasted and inserted text, new
// paragraphs and inserted items take) hold only numbers the style sheet holds. A number the
// application gives that the sheet does not hold, plainly or after a read made the sheet
// shorter, given through the current-style properties, Enter's next styles or a dropped
// link's style, leaves the current styles as they were and tells the application nothing;
// whatever is then typed, pasted or inserted, in the body or in an open cell editor, has
// styles of the sheet and the native save reads back as the same document. The numbers the
// sheet does hold, the last of each kind and the mark of the paragraph's default text style
// among them, are taken. A link read from RTF takes the style its OnReadHyperlink gives on the
// same terms, its text in that style's encoding.
#include <gtest/gtest.h>

#include <QApplication>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/dataobject.h"
#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/model/RVConst.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/RVDragDrop.h"
#include "tests/richtext/edit/document_shape.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

const TRVFOptions kSaving{rvfoSavePicturesBody, rvfoSaveTextStyles, rvfoSaveParaStyles};

std::string Shape(TCustomRVData& d) { return test::DocumentShape(d); }

// The items of the document and of its cells whose text, associated text or paragraph style
// the style sheet does not hold.
std::string OutsideTheSheet(TCustomRVData& d, TRVStyle& style) {
  auto text_held = [&](int32_t s) { return s == rvsDefStyle || (s >= 0 && s < style.TextStyles()->Count()); };
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    TCustomRVItemInfo* it = d.GetItem(i);
    if ((it->StyleNo >= 0 && !text_held(it->StyleNo)) ||
        (it->GetAssociatedTextStyleNo() >= 0 && !text_held(it->GetAssociatedTextStyleNo())) || it->ParaNo < 0 ||
        it->ParaNo >= style.ParaStyles()->Count())
      out += " item " + std::to_string(i) + " p" + std::to_string(it->ParaNo) + "s" + std::to_string(it->StyleNo);
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(it))
      t->ForEachCell([&](TRVTableCellData* c) { out += OutsideTheSheet(*c, style); });
  }
  return out;
}

class EditCurrentStyles : public viewtest::TQtSuite {
 protected:
  void SetUp() override { previous_clipboard_ = SetClipboard(&clipboard_); }
  void TearDown() override { SetClipboard(previous_clipboard_); }

  // Exactly `texts` text styles: 0 plain, 1 bold, 2 UTF-16, then plain ones; exactly `paras`
  // paragraph styles: 0 plain, 1 indented, then plain ones.
  static void Fill(TRVStyle& style, int32_t texts, int32_t paras) {
    while (style.TextStyles()->Count() > texts) style.TextStyles()->Delete(texts);
    while (style.ParaStyles()->Count() > paras) style.ParaStyles()->Delete(paras);
    while (style.TextStyles()->Count() < texts) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Style.Include(fsBold);
    style.TextStyles()->Items(2)->Unicode = true;
    while (style.ParaStyles()->Count() < paras) style.ParaStyles()->Add();
    style.ParaStyles()->Items(1)->LeftIndent = 20;
  }

  static std::unique_ptr<TDocViewEdit> Make(TRVStyle& style) {
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(500, 400);
    e->HandleNeeded();
    e->RVFOptions = kSaving;
    return e;
  }

  // "first" in bold and indented, a table of two cells, "last"; the caret behind "first".
  static void Build(TDocViewEdit& e) {
    TCustomRVData* d = e.RVData.get();
    d->AddTextItem("first", 1, 1);
    auto* table = new TRVTableItemInfo(d, 1, 2);
    for (int32_t c = 0; c < 2; ++c) {
      TRVTableCellData* cell = table->GetCells(0, c);
      cell->Clear();
      cell->AddTextItem("cell" + std::to_string(c), c, c);
    }
    d->AddItem("", table);
    d->AddTextItem("last", 0, 0);
    e.Format();
    e.EditData()->SetCaretAt(0, 6);
  }

  // An editor over a sheet of three text and two paragraph styles holding "x", the caret
  // behind it: where the RTF read tests insert.
  static std::unique_ptr<TDocViewEdit> MakeBehindX(TRVStyle& style) {
    Fill(style, 3, 2);
    auto e = Make(style);
    e->RVData->AddTextItem("x", 0, 0);
    e->Format();
    e->EditData()->SetCaretAt(0, 2);
    return e;
  }
  static bool InsertRtf(TDocViewEdit& e, const std::string& rtf) {
    TMemoryStream in;
    in.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
    in.SetPosition(0);
    return e.InsertRTFFromStream(in);
  }

  static std::string Save(TCustomDocView& v) {
    TMemoryStream m;
    EXPECT_TRUE(v.SaveRVFToStream(m, false));
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }
  static bool Load(TCustomDocView& v, const std::string& bytes) {
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    in.SetPosition(0);
    return v.LoadRVFFromStream(in);
  }
  // The editor's native save reads back into a new editor as the document it saved.
  static void ExpectReadsBack(TDocViewEdit& e) {
    const std::string shape = Shape(*e.RVData);
    TRVStyle back_style(nullptr);
    auto back = Make(back_style);
    EXPECT_TRUE(Load(*back, Save(e))) << shape;
    EXPECT_EQ(Shape(*back->RVData), shape);
  }

  // The editor over the first cell of the document's table, opened by a click into it; the
  // caret behind the cell's text.
  TCustomDocViewEdit* OpenCell(TDocViewEdit& e) {
    auto* table = dynamic_cast<TRVTableItemInfo*>(e.RVData->GetItem(1));
    if (!table) return nullptr;
    e.show();
    int32_t cx = 0, cy = 0;
    table->GetItemClientCoords(cx, cy);
    TRVTableCellData* cell = table->GetCells(0, 0);
    const int32_t x = cx + cell->Left + cell->Width / 2, y = cy + cell->Top + cell->Height / 2;
    SendLeftMouse(&e, QEvent::MouseMove, x, y, Qt::NoButton);
    SendLeftMouse(&e, QEvent::MouseButtonPress, x, y, Qt::LeftButton);
    if (table->CellEditor) SendLeftMouse(table->CellEditor, QEvent::MouseButtonRelease, 1, 1, Qt::NoButton);
    Pump();
    if (!table->CellEditor) return nullptr;
    table->CellEditor->EditKeyDown(Qt::Key_End, 0);
    return table->CellEditor;
  }
  static void CloseCell(TDocViewEdit& e) {
    if (auto* table = dynamic_cast<TRVTableItemInfo*>(e.RVData->GetItem(1))) table->CloseCellEditor(true);
    Pump();
  }

  TMemoryClipboard clipboard_;
  TClipboard* previous_clipboard_ = nullptr;
};

// Numbers past the sheet's: the application's own, and where the next styles point.
struct Past {
  int32_t text, para;
};

// How a number the style sheet does not hold reaches the current styles.
struct Setter {
  const char* what;
  std::function<void(TDocViewEdit& root, TCustomDocViewEdit& inner, TRVStyle& style, Past past)> set;
  // Made on the root editor with no cell editor open (a drop into a cell edits the cell).
  bool body_only = false;
};

// What takes the current styles: run on the root editor (which hands its commands to an open
// cell editor) and, for keys, on the innermost editor.
struct Use {
  const char* what;
  std::function<void(TDocViewEdit& root, TCustomDocViewEdit& inner, TMemoryClipboard& clipboard)> run;
};

// A link dropped on the editor at the point, its OnReadHyperlink giving a text style past the
// sheet.
void DropLink(TDocViewEdit& e, Past p, QPoint at) {
  e.AcceptDragDropFormats.Include(rvddURL);
  e.OnReadHyperlink = [p](TCustomDocView*, const AnsiString&, const AnsiString&, TRVLoadFormat, int32_t& style_no,
                          TRVTag&, AnsiString&) { style_no = p.text; };
  TMemoryDataObject data;
  data.Set(CFRV_URL(), std::string("http://x.cz/\0", 13));
  EXPECT_EQ(e.OleDropped(&data, false, 0, TPoint{at.x(), at.y()}, DROPEFFECT_COPY), DROPEFFECT_COPY);
}

const std::vector<Setter>& Setters() {
  static const std::vector<Setter> setters = {
      {"text style past the sheet",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past p) { e.SetCurrentTextStyle(p.text); }},
      {"text style -1", [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past) { e.SetCurrentTextStyle(-1); }},
      {"text style of the least number",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past) { e.SetCurrentTextStyle(INT32_MIN); }},
      {"text style just below the default-style mark",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past) { e.SetCurrentTextStyle(rvsDefStyle - 1); }},
      {"paragraph style past the sheet",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past p) { e.SetCurrentParaStyle(p.para); }},
      {"paragraph style -1", [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past) { e.SetCurrentParaStyle(-1); }},
      {"paragraph style of the greatest number",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past) { e.SetCurrentParaStyle(INT32_MAX); }},
      {"both past the sheet",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past p) {
         e.SetCurrentTextStyle(p.text);
         e.SetCurrentParaStyle(p.para);
       }},
      // Enter at the end of text in the current style moves to the style's next styles.
      {"Enter into next styles past the sheet",
       [](TDocViewEdit&, TCustomDocViewEdit& inner, TRVStyle& style, Past p) {
         for (int32_t i = 0; i < style.TextStyles()->Count(); ++i) style.TextStyles()->Items(i)->NextStyleNo = p.text;
         for (int32_t i = 0; i < style.ParaStyles()->Count(); ++i) style.ParaStyles()->Items(i)->NextParaNo = p.para;
         inner.EditKeyDown(Qt::Key_End, 0);
         inner.EditKeyDown(Qt::Key_Return, 0);
       }},
      // A link dropped takes the text style its OnReadHyperlink gives: where the caret
      // stands, and into a cell of the table (which the drop edits).
      {"dropped link in a style past the sheet",
       [](TDocViewEdit& e, TCustomDocViewEdit& inner, TRVStyle&, Past p) {
         int32_t x = 0, y = 0;
         inner.EditData()->GetCaretClientPos(x, y);
         DropLink(e, p, QPoint(x + 1, y + 4));
       },
       true},
      {"link dropped into a cell in a style past the sheet",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TRVStyle&, Past p) {
         auto* table = dynamic_cast<TRVTableItemInfo*>(e.RVData->GetItem(1));
         ASSERT_NE(table, nullptr);
         int32_t cx = 0, cy = 0;
         table->GetItemClientCoords(cx, cy);
         TRVTableCellData* cell = table->GetCells(0, 1);
         DropLink(e, p, QPoint(cx + cell->Left + cell->Width - 2, cy + cell->Top + cell->Height / 2));
       },
       true},
  };
  return setters;
}

const std::vector<Use>& Uses() {
  static const std::vector<Use> uses = {
      {"typed text", [](TDocViewEdit&, TCustomDocViewEdit& inner, TMemoryClipboard&) { inner.EditKeyPress("xy"); }},
      {"Enter and typed text",
       [](TDocViewEdit&, TCustomDocViewEdit& inner, TMemoryClipboard&) {
         inner.EditKeyDown(Qt::Key_Return, 0);
         inner.EditKeyPress("z");
       }},
      {"pasted text",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TMemoryClipboard& clipboard) {
         clipboard.Open();
         clipboard.SetAsText("pa\r\nste");
         clipboard.Close();
         e.Paste();
       }},
      {"inserted text", [](TDocViewEdit& e, TCustomDocViewEdit&, TMemoryClipboard&) { e.InsertText("in\r\nserted"); }},
      {"inserted tagged text", [](TDocViewEdit& e, TCustomDocViewEdit&,
                                  TMemoryClipboard&) { e.InsertTaggedText("tagged", TRVTag::FromInt(5)); }},
      {"inserted tab", [](TDocViewEdit& e, TCustomDocViewEdit&, TMemoryClipboard&) { e.InsertTab(); }},
      {"inserted picture",
       [](TDocViewEdit& e, TCustomDocViewEdit&, TMemoryClipboard&) {
         e.InsertPicture("pic", std::make_unique<TBitmap>(6, 4, 0xFF00FF00u), 0);
       }},
      {"inserted line",
       [](TDocViewEdit& e, TCustomDocViewEdit& inner, TMemoryClipboard&) {
         auto* line = new TRVBreakItemInfo(inner.EditData());
         line->StyleNo = rvsBreak;
         e.InsertItem("", line);
       }},
  };
  return uses;
}

// Every way a number the sheet does not hold reaches the current styles, plainly and after
// a read replaced the sheet with a shorter one, in the body and in an open cell editor; after
// each, every way of typing, pasting and inserting.
TEST_F(EditCurrentStyles, ANumberTheStyleSheetDoesNotHoldLeavesTheCurrentStylesAsTheyWere) {
  for (const bool after_read : {false, true}) {
    for (const bool in_cell : {false, true}) {
      for (const Setter& setter : Setters()) {
        if (in_cell && setter.body_only) continue;
        SCOPED_TRACE(std::string(after_read ? "after a shortening read, " : "plainly, ") +
                     (in_cell ? "in a cell, " : "in the body, ") + setter.what);
        TRVStyle style(nullptr);
        std::unique_ptr<TDocViewEdit> e;
        Past past{};
        if (after_read) {
          // The application knew a longer sheet: its last numbers are past the one read.
          TRVStyle file_style(nullptr);
          Fill(file_style, 3, 2);
          auto source = Make(file_style);
          Build(*source);
          Fill(style, 8, 5);
          e = Make(style);
          e->SetCurrentTextStyle(7);
          e->SetCurrentParaStyle(4);
          ASSERT_EQ(e->CurrentTextStyle(), 7);
          ASSERT_EQ(e->CurrentParaStyle(), 4);
          ASSERT_TRUE(Load(*e, Save(*source)));
          ASSERT_EQ(style.TextStyles()->Count(), 3);
          ASSERT_EQ(style.ParaStyles()->Count(), 2);
          e->EditData()->SetCaretAt(0, 6);
          past = {7, 4};
        } else {
          Fill(style, 3, 2);
          e = Make(style);
          Build(*e);
          past = {5, 3};
        }
        TCustomDocViewEdit* inner = e.get();
        if (in_cell) {
          inner = OpenCell(*e);
          ASSERT_NE(inner, nullptr);
        }
        int32_t told = 0;
        e->OnCurTextStyleChanged = [&](TCustomDocViewEdit*) { ++told; };
        e->OnCurParaStyleChanged = [&](TCustomDocViewEdit*) { ++told; };
        inner->OnCurTextStyleChanged = e->OnCurTextStyleChanged;
        inner->OnCurParaStyleChanged = e->OnCurParaStyleChanged;
        for (const Use& use : Uses()) {
          SCOPED_TRACE(use.what);
          const int32_t text = e->CurrentTextStyle(), para = e->CurrentParaStyle();
          const int32_t told_before = told;
          setter.set(*e, *inner, style, past);
          if (e->InnermostEditor() == inner) {
            EXPECT_EQ(e->CurrentTextStyle(), text);
            EXPECT_EQ(e->CurrentParaStyle(), para);
            EXPECT_EQ(told, told_before);
          } else {
            // A drop into a cell edits the cell: what follows goes where the drop left the caret.
            ASSERT_FALSE(in_cell);
            inner = e->InnermostEditor();
          }
          use.run(*e, *inner, clipboard_);
          EXPECT_EQ(OutsideTheSheet(*inner->RVData, style), "");
        }
        if (in_cell) CloseCell(*e);
        EXPECT_EQ(OutsideTheSheet(*e->RVData, style), "");
        ExpectReadsBack(*e);
      }
    }
  }
}

// The numbers the sheet holds are taken and told, the last of each kind and the mark of the
// paragraph's default text style among them: typed text takes them and reads back.
TEST_F(EditCurrentStyles, EveryNumberTheStyleSheetHoldsIsTaken) {
  struct Case {
    const char* what;
    int32_t text, para;
  } cases[] = {
      {"the first styles", 0, 0},
      {"the last styles", 2, 1},
      {"the paragraph's default text style", rvsDefStyle, 1},
  };
  for (const bool in_cell : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(in_cell ? "in a cell, " : "in the body, ") + c.what);
      TRVStyle style(nullptr);
      Fill(style, 3, 2);
      auto e = Make(style);
      Build(*e);
      TCustomDocViewEdit* inner = e.get();
      if (in_cell) {
        inner = OpenCell(*e);
        ASSERT_NE(inner, nullptr);
        // The cell's text is in style 0, paragraph style 0: the other numbers are changes.
        inner->EditKeyPress("q");
        inner->EditData()->SetCurTextStyleNo(1);
        inner->EditData()->SetCurParaStyleNo(1);
      }
      int32_t told = 0;
      inner->OnCurTextStyleChanged = [&](TCustomDocViewEdit*) { ++told; };
      inner->OnCurParaStyleChanged = [&](TCustomDocViewEdit*) { ++told; };
      const int32_t text_before = e->CurrentTextStyle(), para_before = e->CurrentParaStyle();
      e->SetCurrentTextStyle(c.text);
      e->SetCurrentParaStyle(c.para);
      EXPECT_EQ(e->CurrentTextStyle(), c.text);
      EXPECT_EQ(e->CurrentParaStyle(), c.para);
      EXPECT_EQ(told, (text_before != c.text) + (para_before != c.para));
      // A new paragraph in them.
      e->InsertText("\r\nnew");
      TCustomRVData* d = inner->RVData.get();
      int32_t i = d->ItemCount() - 1;
      while (i >= 0 && d->GetItemTextRaw(i) != "new" && d->GetItemTextRaw(i) != RVU_WideStringToRawUnicode(u"new")) --i;
      ASSERT_GE(i, 0) << Shape(*d);
      EXPECT_EQ(d->GetItem(i)->StyleNo, c.text) << Shape(*d);
      EXPECT_EQ(d->GetItem(i)->ParaNo, c.para) << Shape(*d);
      if (in_cell) CloseCell(*e);
      ExpectReadsBack(*e);
    }
}

// A link read from RTF (inserted, or pasted) takes the text style its OnReadHyperlink gives
// only when the style sheet holds it or it is the mark of the paragraph's default style;
// otherwise, and for a negative number, the reader's own style stays. The link's text is held
// in the encoding of the style it ends in, whether the reader made it ANSI or UTF-16.
TEST_F(EditCurrentStyles, ALinkReadFromRtfTakesOnlyAStyleOfTheSheetFromItsEvent) {
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 see {\\field{\\*\\fldinst HYPERLINK \"http://x.cz/\"}"
      "{\\fldrslt link\\'e8}} end\\par}";
  const std::string link_text = "link\xE8";  // Windows-1250: "link" and c with caron
  const int32_t kOwn = -100;                 // the reader's own style is expected
  const int32_t kPast = -101;                // two past the sheet as it is when the event runs
  struct Case {
    const char* what;
    int32_t given, expected;
  } cases[] = {
      {"left as the reader gave it", kOwn, kOwn},
      {"the plain style of the sheet", 0, 0},
      {"the UTF-16 style of the sheet", 2, 2},
      {"the mark of the paragraph's default style", rvsDefStyle, rvsDefStyle},
      {"a style past the sheet", kPast, kOwn},
      {"a style far past the sheet", INT32_MAX - 1, kOwn},
      {"-1", -1, kOwn},
      {"the least number", INT32_MIN, kOwn},
  };
  for (const TRVReaderUnicode unicode_mode : {rvruNoUnicode, rvruOnlyUnicode})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(unicode_mode == rvruOnlyUnicode ? "read as UTF-16, " : "read as ANSI, ") + c.what);
      TRVStyle style(nullptr);
      auto e = MakeBehindX(style);
      int32_t own = -1;
      e->OnReadHyperlink = [&](TCustomDocView*, const AnsiString& target, const AnsiString&, TRVLoadFormat,
                               int32_t& style_no, TRVTag&, AnsiString&) {
        EXPECT_EQ(target, "http://x.cz/");
        own = style_no;
        if (c.given == kPast)
          style_no = style.TextStyles()->Count() + 2;
        else if (c.given != kOwn)
          style_no = c.given;
      };
      // Links get a style of their own, added where the sheet has none.
      e->RTFReadProperties()->TextStyleMode = rvrsAddIfNeeded;
      e->RTFReadProperties()->UnicodeMode = unicode_mode;
      ASSERT_TRUE(InsertRtf(*e, rtf));
      // The reader's own style may be one it added for links.
      const int32_t texts = style.TextStyles()->Count();
      ASSERT_GE(own, 0);
      ASSERT_LT(own, texts);
      EXPECT_EQ(OutsideTheSheet(*e->RVData, style), "");
      TCustomRVData* d = e->RVData.get();
      int32_t found = -1;
      for (int32_t i = 0; i < d->ItemCount(); ++i) {
        const TCustomRVItemInfo* it = d->GetItem(i);
        if (it->StyleNo < 0) continue;
        const bool unicode = it->ItemOptions.Contains(rvioUnicodeText);
        EXPECT_EQ(unicode, style.TextStyles()->Items(d->GetActualStyle(d->GetItem(i)))->Unicode) << Shape(*d);
        const std::string raw = d->GetItemTextRaw(i);
        if (raw.find(link_text) != std::string::npos ||
            raw.find(RVU_WideStringToRawUnicode(u"link\u010D")) != std::string::npos)
          found = i;
      }
      ASSERT_GE(found, 0) << Shape(*d);
      EXPECT_EQ(d->GetItem(found)->StyleNo, c.expected == kOwn ? own : c.expected);
      ExpectReadsBack(*e);
    }
}

// RTF read with the styles the application specifies (rvrsUseSpecified): a text or paragraph
// style number the sheet does not hold reads as the properties' default, style 0, in the
// paragraphs and in the table's cells; the numbers the sheet holds are taken.
TEST_F(EditCurrentStyles, RtfReadInSpecifiedStylesTakesOnlyStylesOfTheSheet) {
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 before\\par"
      "\\trowd\\cellx1000\\cellx2000\\pard\\intbl one\\cell\\pard\\intbl two\\cell\\row"
      "\\pard after\\par}";
  struct Case {
    const char* what;
    int32_t text, para;            // specified
    int32_t want_text, want_para;  // what the read items take
  } cases[] = {
      {"text style past the sheet", 3, 1, 0, 1},
      {"paragraph style past the sheet", 1, 2, 1, 0},
      {"both far past the sheet", INT32_MAX - 1, INT32_MAX, 0, 0},
      {"the last styles of the sheet", 2, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRVStyle style(nullptr);
    auto e = MakeBehindX(style);
    TRVRTFReaderProperties* props = e->RTFReadProperties();
    props->TextStyleMode = rvrsUseSpecified;
    props->ParaStyleMode = rvrsUseSpecified;
    props->SetTextStyleNo(c.text);
    props->SetParaStyleNo(c.para);
    ASSERT_TRUE(InsertRtf(*e, rtf));
    EXPECT_EQ(style.TextStyles()->Count(), 3);
    EXPECT_EQ(style.ParaStyles()->Count(), 2);
    const std::string shape = Shape(*e->RVData);
    EXPECT_EQ(OutsideTheSheet(*e->RVData, style), "") << shape;
    // Every item read: the text of the document's first item stays as it was.
    std::function<void(TCustomRVData&, bool)> check = [&](TCustomRVData& d, bool top) {
      for (int32_t i = top ? 1 : 0; i < d.ItemCount(); ++i) {
        TCustomRVItemInfo* it = d.GetItem(i);
        if (it->StyleNo >= 0) EXPECT_EQ(it->StyleNo, c.want_text) << shape;
        // "before" joins the document's first paragraph.
        if (!(top && i == 1 && it->GetSameAsPrev())) EXPECT_EQ(it->ParaNo, c.want_para) << shape;
        if (auto* t = dynamic_cast<TRVTableItemInfo*>(it))
          t->ForEachCell([&](TRVTableCellData* cell) { check(*cell, false); });
      }
    };
    check(*e->RVData, true);
    ExpectReadsBack(*e);
  }
}

}  // namespace
}  // namespace pelvar
