// Styles applied to the whole document selected (SelectAll) in an editor (offscreen, the test font) reach every paragraph of
// the document, empty ones included, wherever they stand (first, in the middle, last): each
// takes the text style and the paragraph style, text typed there afterwards comes out in the
// applied style, and one undo gives every paragraph its old style back.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <string>
#include <vector>

#include "richtext/edit/RVEdit.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace style_on_empty_paragraphs_guitest {

class StyleOnEmptyParagraphsTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Style.Include(fsBold);
    while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
    style.ParaStyles()->Items(1)->Alignment = rvaCenter;
  }
  std::unique_ptr<TDocViewEdit> Make(const std::vector<std::string>& paragraphs) {
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(400, 300);
    e->HandleNeeded();
    for (const std::string& p : paragraphs) e->RVData->AddTextItem(p, 0, 0);
    e->Format();
    e->show();
    return e;
  }
  static void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent ev(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &ev);
  }
  TRVStyle style{nullptr};
};

// The documents: an empty paragraph first, in the middle, last, alone, and every one empty.
const std::vector<std::vector<std::string>> kDocuments = {
    {"", "one", "two"}, {"one", "", "two"}, {"one", "two", ""}, {"", "one", ""}, {""}, {"", ""}, {"", "", ""},
};

TEST_F(StyleOnEmptyParagraphsTest, SelectAllAndATextStyleReachEveryParagraph) {
  for (const auto& doc : kDocuments) {
    SCOPED_TRACE(::testing::PrintToString(doc));
    auto e = Make(doc);
    const int32_t groups = e->EditData()->UndoList->Count();
    e->SelectAll();
    e->SetSelectionTextStyle(1);
    ASSERT_EQ(e->RVData->ItemCount(), static_cast<int32_t>(doc.size()));
    for (int32_t i = 0; i < e->RVData->ItemCount(); ++i) EXPECT_EQ(e->RVData->GetItem(i)->StyleNo, 1) << i;
    // Text typed into each empty paragraph comes out bold.
    for (int32_t i = 0; i < e->RVData->ItemCount(); ++i) {
      if (!e->RVData->GetItemTextRaw(i).empty()) continue;
      e->SetSelectionBounds(i, 1, i, 1);
      Key(e.get(), Qt::Key_X, Qt::NoModifier, "x");
      EXPECT_EQ(e->RVData->GetItemTextRaw(i), "x") << i;
      EXPECT_EQ(e->RVData->GetItem(i)->StyleNo, 1) << i;
    }
    // Undo back to before the style: every paragraph plain and as it was.
    while (e->EditData()->UndoList->Count() > groups) e->Undo();
    for (int32_t i = 0; i < e->RVData->ItemCount(); ++i) {
      EXPECT_EQ(e->RVData->GetItem(i)->StyleNo, 0) << i;
      EXPECT_EQ(e->RVData->GetItemTextRaw(i), doc[static_cast<size_t>(i)]) << i;
    }
  }
}

TEST_F(StyleOnEmptyParagraphsTest, SelectAllAndAParagraphStyleReachEveryParagraph) {
  for (const auto& doc : kDocuments) {
    SCOPED_TRACE(::testing::PrintToString(doc));
    auto e = Make(doc);
    e->SelectAll();
    e->SetSelectionParaStyle(1);
    for (int32_t i = 0; i < e->RVData->ItemCount(); ++i) EXPECT_EQ(e->RVData->GetItem(i)->ParaNo, 1) << i;
    e->Undo();
    for (int32_t i = 0; i < e->RVData->ItemCount(); ++i) EXPECT_EQ(e->RVData->GetItem(i)->ParaNo, 0) << i;
  }
}

}  // namespace style_on_empty_paragraphs_guitest
}  // namespace pelvar
