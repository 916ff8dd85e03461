// Every editing operation, its undo and its redo in an editor in every state it can be in
// when the user starts editing (offscreen, the test font): fresh with a style sheet, shown
// or not, never formatted; cleared after editing and not formatted since; loaded from the
// native format or given a text block and not formatted; formatted. After each operation,
// Undo gives back the document as it stood before, Redo the one the operation made, and
// typing goes on at a valid caret; nothing throws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <functional>
#include <string>

#include "platform/clipboard.h"
#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVUndo.h"
#include "richtext/model/RVConst.h"
#include "richtext/view/RVClipboard.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class EditorStatesTest : public viewtest::TQtSuite {
 protected:
  std::unique_ptr<TDocViewEdit> Make(bool shown) {
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(400, 200);
    if (shown) e->show();
    return e;
  }
  static void Key(QWidget* w, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
  }
  // The document as paragraphs of items ("text" per item, '/' between paragraphs, '^'
  // before a line break); no items at all read as the one empty paragraph they stand for.
  static std::string Doc(TCustomDocView& v) {
    std::string s;
    TCustomRVData* d = v.RVData.get();
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      TCustomRVItemInfo* item = d->GetItem(i);
      if (i > 0) s += item->GetBR() ? "^" : (item->GetSameAsPrev() ? "+" : "/");
      s += "[" + d->GetItemTextRaw(i) + " s" + std::to_string(item->StyleNo) + " p" + std::to_string(item->ParaNo) + "]";
    }
    return s.empty() ? "[ s0 p0]" : s;
  }
  static std::string Native(const std::string& text) {
    auto source = std::make_unique<TDocViewEdit>();
    source->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    TRVStyle st{nullptr};
    source->SetStyle(&st);
    source->AddTextBlock(text, 0, 0, 0);
    source->Format();
    TStringStream m;
    source->SaveRVFToStream(m, false);
    return m.DataString();
  }
  TRVStyle style{nullptr};
};

TEST_F(EditorStatesTest, EveryOperationUndoesAndRedoesInEveryState) {
  TMemoryClipboard clipboard;
  TClipboard* previous = SetClipboard(&clipboard);
  const std::string rvf = Native("NV");
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 RT}";
  struct State {
    const char* name;
    bool shown;
    std::function<void(TDocViewEdit&)> prepare;
  } states[] = {
      {"fresh, shown, not formatted", true, [](TDocViewEdit&) {}},
      {"fresh, never shown", false, [](TDocViewEdit&) {}},
      {"cleared, not formatted", true,
       [](TDocViewEdit& e) {
         e.Format();
         e.InsertText("old", false);
         e.Clear();
       }},
      {"cleared after typing, not formatted", true,
       [](TDocViewEdit& e) {
         e.Format();
         Key(&e, Qt::Key_O, "o");
         e.Clear();
       }},
      {"loaded from the native format, not formatted", true,
       [&](TDocViewEdit& e) {
         TStringStream in(rvf);
         e.LoadRVFFromStream(in);
       }},
      {"given a text block, formatted", true,
       [](TDocViewEdit& e) {
         e.AddTextBlock("ab", 0, 0, 0);
         e.Format();
       }},
  };
  struct Operation {
    const char* name;
    std::function<void(TDocViewEdit&)> run;
    bool removes = false;  // may find nothing to remove at the caret
  } operations[] = {
      {"InsertText", [](TDocViewEdit& e) { e.InsertText("xyz", false); }},
      {"typed key", [](TDocViewEdit& e) { Key(&e, Qt::Key_X, "x"); }},
      {"Return", [](TDocViewEdit& e) { Key(&e, Qt::Key_Return, "\r"); }},
      {"Backspace", [](TDocViewEdit& e) { Key(&e, Qt::Key_Backspace); }, true},
      {"Delete", [](TDocViewEdit& e) { Key(&e, Qt::Key_Delete); }, true},
      {"InsertRTFFromStream",
       [&](TDocViewEdit& e) {
         TStringStream in(rtf);
         e.InsertRTFFromStream(in);
       }},
      {"InsertRVFFromStream",
       [&](TDocViewEdit& e) {
         TStringStream in(rvf);
         e.InsertRVFFromStream(in);
       }},
      {"text paste",
       [&](TDocViewEdit& e) {
         clipboard.Clear();
         clipboard.SetAsText("pa\r\nste");
         e.Paste();
       }},
      {"RTF paste",
       [&](TDocViewEdit& e) {
         clipboard.Clear();
         clipboard.SetAsHandle(CFRV_RTF(), GlobalAllocCopy(0, rtf));
         e.Paste();
       }},
      {"native paste",
       [&](TDocViewEdit& e) {
         clipboard.Clear();
         clipboard.SetAsHandle(CFRV_RVF(), GlobalAllocCopy(0, RVMakeRVFBlock(rvf)));
         e.Paste();
       }},
      {"table inserted",
       [](TDocViewEdit& e) { e.InsertItem("", new TRVTableItemInfo(e.RVData.get(), 2, 2)); }},
      {"paragraph style", [](TDocViewEdit& e) { e.SetSelectionParaStyle(1); }, true},
      {"text style", [](TDocViewEdit& e) { e.SetSelectionTextStyle(1); }, true},
  };
  while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  for (const State& s : states)
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(s.name) + " / " + op.name);
      auto e = Make(s.shown);
      try {
        s.prepare(*e);
        TRVUndoList& undo = *e->EditData()->UndoList;
        const std::string before = Doc(*e);
        const int32_t steps0 = undo.Count();
        op.run(*e);
        const std::string after = Doc(*e);
        const bool recorded = undo.Count() > steps0;
        if (!op.removes) EXPECT_NE(after, before);
        EXPECT_EQ(recorded, after != before) << before << " -> " << after;
        if (recorded) {
          e->Undo();
          EXPECT_EQ(Doc(*e), before);
          e->Redo();
          EXPECT_EQ(Doc(*e), after);
        }
        // Typing goes on at the caret the redo left, and both steps go back.
        Key(e.get(), Qt::Key_K, "k");
        const std::string typed = Doc(*e);
        EXPECT_NE(typed, after);
        EXPECT_NE(typed.find('k'), std::string::npos) << typed;
        e->Undo();
        EXPECT_EQ(Doc(*e), after);
        if (recorded) {
          e->Undo();
          EXPECT_EQ(Doc(*e), before);
          e->Redo();
          e->Redo();
          EXPECT_EQ(Doc(*e), typed);
        }
      } catch (const std::exception& x) {
        ADD_FAILURE() << "threw: " << x.what();
      }
    }
  SetClipboard(previous);
}

}  // namespace
}  // namespace pelvar
