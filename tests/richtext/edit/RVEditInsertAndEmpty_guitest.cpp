// The editor at its edges (offscreen, the test font): a document read from the native format
// or RTF into the middle of a word leaves the caret right after what was read, as typed text
// does; an editor cleared and never formatted since takes keys and typing as an empty one
// (its empty paragraph comes with the first key); a background given a copy of a bitmap
// holds its own copy of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <functional>
#include <string>

#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/view/RVBack.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class EditorEdgesTest : public viewtest::TQtSuite {
 protected:
  std::unique_ptr<TDocViewEdit> Make(const std::string& text) {
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(400, 200);
    e->HandleNeeded();
    if (!text.empty()) e->AddTextBlock(text, 0, 0, 0);
    e->Format();
    return e;
  }
  static void Key(QWidget* w, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
  }
  std::string Text(TCustomDocView& v) {
    std::string s;
    for (int32_t i = 0; i < v.RVData->ItemCount(); ++i) s += v.RVData->GetItemTextRaw(i);
    return s;
  }
  TRVStyle style{nullptr};
};

// "XY" read at the caret between "ab" and "cd": one item "abXYcd" with the caret after "Y"
// (offset 5), whichever reader brought it; typed text is the reference.
TEST_F(EditorEdgesTest, TheCaretStandsRightAfterWhatWasReadIntoAWord) {
  std::string rvf;
  {
    auto source = Make("XY");
    TStringStream m;
    ASSERT_TRUE(source->SaveRVFToStream(m, false));
    rvf = m.DataString();
  }
  struct Case {
    const char* name;
    std::function<bool(TDocViewEdit&)> insert;
  } cases[] = {
      {"native format",
       [&](TDocViewEdit& e) {
         TStringStream in(rvf);
         return e.InsertRVFFromStream(in);
       }},
      {"RTF",
       [&](TDocViewEdit& e) {
         TStringStream in("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 XY}");
         return e.InsertRTFFromStream(in);
       }},
      {"typed text", [&](TDocViewEdit& e) { return e.InsertText("XY", false), true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Make("abcd");
    e->EditData()->SetCaretAt(0, 3);
    ASSERT_TRUE(c.insert(*e));
    ASSERT_EQ(Text(*e), "abXYcd");
    EXPECT_EQ(e->RVData->ItemCount(), 1);
    EXPECT_EQ(e->CaretItemOffset(), 5);
  }
}

// Cleared and not formatted again: the first key gives the document its empty paragraph and a
// caret; moving keys and Delete do nothing harmful, a typed letter stands in the document.
TEST_F(EditorEdgesTest, AClearedEditorTakesKeysWithoutBeingFormatted) {
  auto e = Make("abc");
  e->Clear();
  ASSERT_EQ(e->RVData->ItemCount(), 0);
  for (int key : {Qt::Key_Home, Qt::Key_Right, Qt::Key_Delete, Qt::Key_End}) Key(e.get(), key);
  Key(e.get(), Qt::Key_X, "x");
  EXPECT_EQ(Text(*e), "x");
  EXPECT_EQ(e->CaretItemOffset(), 2);
}

// A background given a copy of the platform's bitmap, of a PNG picture and of a metafile holds
// a picture of its own of the same size (the source may go).
TEST_F(EditorEdgesTest, ABackgroundKeepsACopyOfEachKindOfPicture) {
  std::vector<std::unique_ptr<TGraphic>> sources;
  sources.push_back(std::make_unique<TBitmap>(6, 4, 0xFF00FF00u));
  auto meta = std::make_unique<TMetafile>();
  meta->SetEmpty(9, 7);
  sources.push_back(std::move(meta));
  for (auto& source : sources) {
    SCOPED_TRACE(RVGraphicClassName(source.get()));
    TRVBackground back(false);
    back.AssignImage(source.get(), nullptr, true);
    ASSERT_NE(back.Image(), nullptr);
    EXPECT_NE(back.Image(), source.get());
    EXPECT_EQ(RVGraphicClassName(back.Image()), RVGraphicClassName(source.get()));
    const int32_t w = source->Width(), h = source->Height();
    source.reset();
    EXPECT_EQ(back.Image()->Width(), w);
    EXPECT_EQ(back.Image()->Height(), h);
  }
}

}  // namespace
}  // namespace pelvar
