// A click in UTF-16 text puts the caret at the character boundary nearest the click (the test
// font, offscreen Qt): the left half of a paragraph's first letter is before that letter, so
// typing there puts the character first, and a mouse selection started there holds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "richtext/edit/RVEdit.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class EditorUnicodeClickTest : public viewtest::TQtSuite {
 protected:
  std::unique_ptr<TDocViewEdit> Make(const std::u16string& text) {
    style.TextStyles()->Items(0)->Unicode = true;
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(300, 200);
    e->HandleNeeded();
    auto* item = new TRVTextItemInfo(e->RVData.get());
    item->ItemOptions.Include(rvioUnicodeText);
    e->RVData->AddItem(RVU_WideStringToRawUnicode(WideString(text)), item);
    e->Format();
    return e;
  }
  static std::u16string Text(TDocViewEdit& e) {
    return RVU_RawUnicodeToWideString(e.RVData->GetItemTextRaw(0));
  }
  TRVStyle style{nullptr};
};

TEST_F(EditorUnicodeClickTest, TypingAfterAClickOnALettersLeftHalfGoesBeforeIt) {
  struct {
    int32_t dx;  // from the line's left edge; every letter is 7 px wide
    const char16_t* expected;
  } cases[] = {{1, u"Xword"}, {3, u"Xword"}, {4, u"wXord"}, {8, u"wXord"}, {26, u"wordX"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dx);
    auto e = Make(u"word");
    TRVDrawLineInfo* line = e->EditData()->DrawLines[0];
    SendLeftMouse(e.get(), QEvent::MouseButtonPress, line->Left + c.dx, line->Top + 3, Qt::LeftButton);
    SendLeftMouse(e.get(), QEvent::MouseButtonRelease, line->Left + c.dx, line->Top + 3, Qt::NoButton);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "X");
    QApplication::sendEvent(e.get(), &press);
    EXPECT_EQ(Text(*e), c.expected);
  }
}

TEST_F(EditorUnicodeClickTest, AMouseSelectionStartedOnTheFirstLettersLeftHalfHoldsIt) {
  auto e = Make(u"word");
  TRVDrawLineInfo* line = e->EditData()->DrawLines[0];
  SendLeftMouse(e.get(), QEvent::MouseButtonPress, line->Left + 2, line->Top + 3, Qt::LeftButton);
  SendLeftMouse(e.get(), QEvent::MouseMove, line->Left + 27, line->Top + 3, Qt::LeftButton);
  SendLeftMouse(e.get(), QEvent::MouseButtonRelease, line->Left + 27, line->Top + 3, Qt::NoButton);
  int32_t si, so, ei, eo;
  e->RVData->GetSelBoundsEx(si, so, ei, eo, true);
  EXPECT_EQ(so, 1);
  EXPECT_EQ(eo, 5);
}

}  // namespace
}  // namespace pelvar
