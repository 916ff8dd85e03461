// The editor's caret as the user sees it (offscreen Qt, the test font): the picture or control
// at the caret is painted as the current item, a hyperlink under the caret is painted in its
// hover look (unless the editor is told not to), the caret that input methods are told of is
// capped in height and stands at the bottom of a tall item, the caret is scrolled into
// view sideways as well as up and down, a click hands the clicked text's tag on to text
// typed there, and Home and End keep the style chosen for typing within the caret's item.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>

#include "platform/beep.h"
#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/model/RVGraphics.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class EditorCaretTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    // Style 1: a hyperlink, red while hovered.
    style.TextStyles()->Items(1)->Jump = true;
    style.TextStyles()->Items(1)->HoverColor = kRed;
  }
  std::unique_ptr<TDocViewEdit> Make(int w = 300, int h = 200) {
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(w, h);
    e->HandleNeeded();
    return e;
  }
  static void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
  }
  // Pixels of exactly the colour c (a TColor) in what the control shows.
  static int CountColour(QWidget* w, TColor c) {
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb want = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if ((img.pixel(x, y) & 0xFFFFFFu) == (want & 0xFFFFFFu)) ++n;
    return n;
  }
  static constexpr TColor kRed = 0x0000FF;
  TRVStyle style{nullptr};
};

// The picture at the caret is the current item, framed in the style sheet's colour; a caret
// moved into text drops the frame again.
TEST_F(EditorCaretTest, ThePictureAtTheCaretIsPaintedAsTheCurrentItem) {
  style.CurrentItemColor = kRed;
  auto e = Make();
  e->RVData->AddTextItem("ab", 0, 0);
  e->Format();
  e->EditData()->SetCaretAt(0, 3);
  ASSERT_TRUE(e->InsertPicture("pic", std::make_unique<TBitmap>(20, 10), 0));
  ASSERT_EQ(e->EditData()->GetItem(1)->StyleNo, rvsPicture);
  // The caret stands behind the inserted picture.
  EXPECT_GT(CountColour(e.get(), kRed), 20);
  Key(e.get(), Qt::Key_Home);
  EXPECT_EQ(CountColour(e.get(), kRed), 0);
  Key(e.get(), Qt::Key_End);
  EXPECT_GT(CountColour(e.get(), kRed), 20);
}

// A hyperlink under the caret is shown in its hover colour; with rvoNoCaretHighlightJumps it is
// not, and moving away removes the highlight.
TEST_F(EditorCaretTest, TheHyperlinkUnderTheCaretIsHighlightedUnlessSwitchedOff) {
  for (bool switched_off : {false, true}) {
    SCOPED_TRACE(switched_off);
    auto e = Make();
    if (switched_off) e->EditorOptions.Include(rvoNoCaretHighlightJumps);
    e->RVData->AddTextItem("plain ", 0, 0);
    e->RVData->AddTextItem("link", 1, -1);
    e->RVData->AddTextItem("text", 0, 0);
    e->Format();
    e->SetSelectionBounds(0, 2, 0, 2);
    EXPECT_EQ(CountColour(e.get(), kRed), 0);
    e->SetSelectionBounds(1, 2, 1, 2);
    if (switched_off)
      EXPECT_EQ(CountColour(e.get(), kRed), 0);
    else
      EXPECT_GT(CountColour(e.get(), kRed), 0);
    Key(e.get(), Qt::Key_Down);  // the next paragraph
    EXPECT_EQ(e->EditData()->CurItemNo(), 2);
    EXPECT_EQ(CountColour(e.get(), kRed), 0);
  }
}

// The caret that an input method is told of: two pixels taller than an ordinary line and
// ending at its bottom; at a picture taller than 1000 pixels, 1000 pixels ending at the
// picture's bottom.
TEST_F(EditorCaretTest, TheCaretIsCappedAndStandsAtTheBottomOfATallItem) {
  auto e = Make(300, 2000);
  e->RVData->AddTextItem("ab", 0, 0);
  e->Format();
  TRVEditRVData* d = e->EditData();
  d->SetCaretAt(0, 2);
  TRVDrawLineInfo* line = d->DrawLines[0];
  QRect r = static_cast<QWidget*>(e.get())->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_EQ(r.height(), line->Height + 2);
  EXPECT_EQ(r.top() + r.height(), line->Top + line->Height);
  d->SetCaretAt(0, 3);
  ASSERT_TRUE(e->InsertPicture("tall", std::make_unique<TBitmap>(20, 1500), 0));
  const int32_t di = d->CaretStop().DItemNo;
  ASSERT_EQ(d->GetItem(d->DrawLines[di]->ItemNo)->StyleNo, rvsPicture);
  TRVDrawLineInfo* pic = d->DrawLines[di];
  e->ScrollTo(0);
  r = static_cast<QWidget*>(e.get())->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_EQ(r.height(), 1000);
  EXPECT_EQ(r.top() + r.height(), pic->Top + pic->Height - d->GetVOffs());
}

// A caret moved past the right edge of the view scrolls the document sideways, and back.
TEST_F(EditorCaretTest, TheCaretIsScrolledIntoViewSideways) {
  auto e = Make(200, 150);
  e->RVData->AddTextItem("ab", 0, 0);
  e->Format();
  e->EditData()->SetCaretAt(0, 3);
  ASSERT_TRUE(e->InsertPicture("wide", std::make_unique<TBitmap>(600, 10), 0));
  ASSERT_GT(e->EditData()->DocumentWidth, 500);
  e->ScrollTo(0);
  e->SetHPos(0);
  Key(e.get(), Qt::Key_Home);
  EXPECT_EQ(e->EditData()->GetHOffs(), 0);
  Key(e.get(), Qt::Key_End);
  int32_t x = 0, y = 0;
  e->EditData()->GetCaretClientPos(x, y);
  EXPECT_GT(e->EditData()->GetHOffs(), 0);
  EXPECT_GE(x, 0);
  EXPECT_LT(x, e->EditData()->GetAreaWidth());
  Key(e.get(), Qt::Key_Home);
  EXPECT_EQ(e->EditData()->GetHOffs(), 0);
}

// Saving RTF or HTML from an editor numbers the hyperlinks as a user clicking them with Ctrl
// held sees them (in document order, from 0), also after typing laid out a paragraph anew;
// the hyperlinks are not left switched on.
TEST_F(EditorCaretTest, ExportNumbersTheHyperlinksAsTheyAreClicked) {
  auto e = Make(400, 200);
  e->RVData->AddTextItem("x ", 0, 0);
  e->RVData->AddTextItem("one", 1, -1);
  e->RVData->AddTextItem("y ", 0, 0);
  e->RVData->AddTextItem("two", 1, -1);
  e->Format();
  std::vector<std::pair<int32_t, int32_t>> written;  // (id, item)
  e->RVData->OnWriteHyperlink = [&](int32_t id, TCustomRVData*, int32_t item_no, TRVSaveFormat, AnsiString& target,
                                    AnsiString&) {
    written.emplace_back(id, item_no);
    target = "http://example.invalid/" + std::to_string(id);
  };
  // Typing in both paragraphs lays them out again one by one.
  e->EditData()->SetCaretAt(2, 1);
  Key(e.get(), Qt::Key_Z, Qt::NoModifier, "z");
  e->EditData()->SetCaretAt(0, 1);
  Key(e.get(), Qt::Key_Z, Qt::NoModifier, "z");
  ASSERT_EQ(e->EditData()->GetItemTextRaw(0), "zx ");
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 1}, {1, 3}};
  TMemoryStream rtf;
  ASSERT_TRUE(e->SaveRTFToStream(rtf, false));
  EXPECT_EQ(written, expected);
  written.clear();
  TMemoryStream html;
  ASSERT_TRUE(e->RVData->SaveHTMLToStream(html, "", "t", "img", 0, clWhite, e->ImageSaveNo, 0, 0, 0, 0, nullptr));
  EXPECT_EQ(written, expected);
  EXPECT_EQ(e->EditData()->GetFlags() & rvflJumps, 0);
  // Ctrl+click numbers them the same.
  std::vector<int32_t> jumps;
  e->OnJump = [&](TCustomDocView*, int32_t id) { jumps.push_back(id); };
  e->EditData()->ShowJumps(false);
  for (int32_t item : {3, 1}) {
    int32_t d = 0, d_offs = 0;
    e->EditData()->ItemPosToDrawItemPos(item, 2, d, d_offs);
    TRVDrawLineInfo* line = e->EditData()->DrawLines[d];
    e->EditData()->MouseDown(rvmbLeft, rvssLeft | 4u, line->Left + 2, line->Top + 2);
    e->EditData()->MouseUp(rvmbLeft, 4u, line->Left + 2, line->Top + 2);
  }
  EXPECT_EQ(jumps, std::vector<int32_t>({1, 0}));
}

// Text typed where a click put the caret takes the tag of the text clicked into, also in
// another current style; the first edit ends that, so later new items get no tag of it.
TEST_F(EditorCaretTest, TextTypedAfterAClickCarriesTheTagOfTheClickedText) {
  auto e = Make();
  e->RVData->AddTextItemTag("abcd", 0, 0, TRVTag::FromInt(9));
  e->Format();
  TRVEditRVData* d = e->EditData();
  TRVDrawLineInfo* line = d->DrawLines[0];
  SendLeftMouse(e.get(), QEvent::MouseButtonPress, line->Left + 15, line->Top + 3, Qt::LeftButton);
  SendLeftMouse(e.get(), QEvent::MouseButtonRelease, line->Left + 15, line->Top + 3, Qt::NoButton);
  ASSERT_EQ(e->CaretItemOffset(), 3);
  e->SetCurrentTextStyle(1);
  Key(e.get(), Qt::Key_X, Qt::NoModifier, "x");
  ASSERT_EQ(d->ItemCount(), 3);
  EXPECT_EQ(d->GetItemTextRaw(1), "x");
  EXPECT_EQ(d->GetItem(1)->StyleNo, 1);
  EXPECT_EQ(d->GetItem(1)->Tag.Int, 9);
  // After the edit: a new item of another style at the end of the tagged text gets no tag.
  Key(e.get(), Qt::Key_End);
  e->SetCurrentTextStyle(1);
  Key(e.get(), Qt::Key_Y, Qt::NoModifier, "y");
  ASSERT_EQ(d->ItemCount(), 4);
  EXPECT_EQ(d->GetItemTextRaw(3), "y");
  EXPECT_EQ(d->GetItem(3)->Tag.Int, 0);
}

// Home and End keep the current text style chosen for the next typing while the caret stays
// in its item, and take the style of the item they move into otherwise.
TEST_F(EditorCaretTest, HomeAndEndKeepTheChosenStyleWithinTheItem) {
  while (style.TextStyles()->Count() < 3) style.TextStyles()->Add();
  style.TextStyles()->Items(2)->Style.Include(fsItalic);
  struct Case {
    int32_t item, offs;
    int key;
    Qt::KeyboardModifiers mods;
    int32_t style_after;
  };
  const Case cases[] = {
      {0, 3, Qt::Key_Home, Qt::NoModifier, 2},      {0, 2, Qt::Key_End, Qt::NoModifier, 1},
      {1, 2, Qt::Key_End, Qt::NoModifier, 2},       {1, 2, Qt::Key_Home, Qt::NoModifier, 0},
      {0, 2, Qt::Key_Home, Qt::ControlModifier, 2}, {0, 2, Qt::Key_End, Qt::ControlModifier, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + ":" + std::to_string(c.offs) + " key " + std::to_string(c.key));
    auto e = Make();
    e->RVData->AddTextItem("abc", 0, 0);
    e->RVData->AddTextItem("de", 1, -1);
    e->Format();
    e->EditData()->SetCaretAt(c.item, c.offs);
    e->SetCurrentTextStyle(2);
    Key(e.get(), c.key, c.mods);
    EXPECT_EQ(e->CurrentTextStyle(), c.style_after);
    // What is typed now comes in that style.
    Key(e.get(), Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_EQ(e->EditData()->GetItem(e->CaretItemIndex())->StyleNo, c.style_after);
  }
}

}  // namespace
}  // namespace pelvar
