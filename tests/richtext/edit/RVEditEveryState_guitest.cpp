// Every editing operation, its undo and its redo in an editor in every state it can be in
// when the user starts editing (offscreen, the test font): fresh with a style sheet, shown
// or not, never formatted; cleared after editing and not formatted since; loaded from the
// native format or given a text block and not formatted; formatted. After each operation,
// Undo gives back the document as it stood before, Redo the one the operation made, and
// typing goes on at a valid caret; nothing throws. The same in an open table-cell editor
// and in the cell editor of a table nested in a cell, whose document is put in each state
// through the cell editor; a read-only editor changes nothing and records nothing.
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
    std::function<void(TCustomDocViewEdit&)> prepare;
    bool read_only = false;  // the editor (a cell editor's main editor) made read-only after
  } states[] = {
      {"fresh, shown, not formatted", true, [](TCustomDocViewEdit&) {}},
      {"fresh, never shown", false, [](TCustomDocViewEdit&) {}},
      {"cleared, not formatted", true,
       [](TCustomDocViewEdit& e) {
         e.Format();
         e.InsertText("old", false);
         e.Clear();
       }},
      {"cleared after typing, not formatted", true,
       [](TCustomDocViewEdit& e) {
         e.Format();
         Key(&e, Qt::Key_O, "o");
         e.Clear();
       }},
      {"loaded from the native format, not formatted", true,
       [&](TCustomDocViewEdit& e) {
         TStringStream in(rvf);
         e.LoadRVFFromStream(in);
       }},
      {"given a text block, formatted", true,
       [](TCustomDocViewEdit& e) {
         e.AddTextBlock("ab", 0, 0, 0);
         e.Format();
       }},
      {"read-only, formatted", true,
       [](TCustomDocViewEdit& e) {
         e.AddTextBlock("ab", 0, 0, 0);
         e.Format();
       },
       true},
  };
  struct Operation {
    const char* name;
    std::function<void(TCustomDocViewEdit&)> run;
    bool removes = false;  // may find nothing to remove at the caret
  } operations[] = {
      {"InsertText", [](TCustomDocViewEdit& e) { e.InsertText("xyz", false); }},
      {"typed key", [](TCustomDocViewEdit& e) { Key(&e, Qt::Key_X, "x"); }},
      {"Return", [](TCustomDocViewEdit& e) { Key(&e, Qt::Key_Return, "\r"); }},
      {"Backspace", [](TCustomDocViewEdit& e) { Key(&e, Qt::Key_Backspace); }, true},
      {"Delete", [](TCustomDocViewEdit& e) { Key(&e, Qt::Key_Delete); }, true},
      {"InsertRTFFromStream",
       [&](TCustomDocViewEdit& e) {
         TStringStream in(rtf);
         e.InsertRTFFromStream(in);
       }},
      {"InsertRVFFromStream",
       [&](TCustomDocViewEdit& e) {
         TStringStream in(rvf);
         e.InsertRVFFromStream(in);
       }},
      {"text paste",
       [&](TCustomDocViewEdit& e) {
         clipboard.Clear();
         clipboard.SetAsText("pa\r\nste");
         e.Paste();
       }},
      {"RTF paste",
       [&](TCustomDocViewEdit& e) {
         clipboard.Clear();
         clipboard.SetAsHandle(CFRV_RTF(), GlobalAllocCopy(0, rtf));
         e.Paste();
       }},
      {"native paste",
       [&](TCustomDocViewEdit& e) {
         clipboard.Clear();
         clipboard.SetAsHandle(CFRV_RVF(), GlobalAllocCopy(0, RVMakeRVFBlock(rvf)));
         e.Paste();
       }},
      {"table inserted",
       [](TCustomDocViewEdit& e) { e.InsertItem("", new TRVTableItemInfo(e.RVData.get(), 2, 2)); }},
      {"paragraph style", [](TCustomDocViewEdit& e) { e.SetSelectionParaStyle(1); }, true},
      {"text style", [](TCustomDocViewEdit& e) { e.SetSelectionTextStyle(1); }, true},
  };
  while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  for (int nesting : {0, 1, 2})
    for (const State& s : states)
      for (const Operation& op : operations) {
        if (nesting > 0 && !s.shown) continue;  // a cell editor opens in a shown editor
        SCOPED_TRACE(std::string(nesting == 0 ? "body" : nesting == 1 ? "cell editor" : "nested cell editor") +
                     " / " + s.name + " / " + op.name);
        auto host = Make(s.shown);
        TCustomDocViewEdit* e = host.get();
        try {
          if (nesting > 0) {
            host->AddTextBlock("host", 0, 0, 0);
            auto* table = new TRVTableItemInfo(host->RVData.get(), 1, 1);
            TRVTableItemInfo* inner = nullptr;
            if (nesting == 2) {
              inner = new TRVTableItemInfo(table->GetCells(0, 0), 1, 1);
              table->GetCells(0, 0)->AddItem("", inner);
            }
            host->RVData->AddItem("", table);
            host->Format();
            table->ChooseCell(0, 0);
            if (inner) inner->ChooseCell(0, 0);
            e = host->InnermostEditor();
            ASSERT_NE(e, host.get());
          }
          s.prepare(*e);
          if (s.read_only) host->SetReadOnly(true);
          TRVUndoList& undo = *e->EditData()->UndoList;
          const std::string before = Doc(*e);
          const int32_t steps0 = undo.Count();
          op.run(*e);
          const std::string after = Doc(*e);
          const bool recorded = undo.Count() > steps0;
          if (s.read_only) {
            EXPECT_EQ(after, before);
            EXPECT_FALSE(recorded);
            e->Undo();
            e->Redo();
            Key(e, Qt::Key_K, "k");
            EXPECT_EQ(Doc(*e), before);
            continue;
          }
          if (!op.removes) EXPECT_NE(after, before);
          EXPECT_EQ(recorded, after != before) << before << " -> " << after;
          if (recorded) {
            e->Undo();
            EXPECT_EQ(Doc(*e), before);
            e->Redo();
            EXPECT_EQ(Doc(*e), after);
          }
          // Typing goes on at the caret the redo left, and both steps go back.
          Key(e, Qt::Key_K, "k");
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
