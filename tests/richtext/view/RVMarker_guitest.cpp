// List markers in a viewer with the DejaVu fonts, painted offscreen: in a right-to-left
// paragraph the number stands at the right end of the marker's room, next to the text that
// runs leftwards from it, whatever the level's marker alignment.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/qt/qt_canvas.h"
#include "richtext/model/RVMarker.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class MarkerGuiTest : public viewtest::TQtSuite {};

TEST_F(MarkerGuiTest, RightToLeftNumberStandsAtTheRightEndOfItsRoom) {
  for (TRVMarkerAlignment alignment : {rvmaLeft, rvmaCenter, rvmaRight}) {
    SCOPED_TRACE(alignment);
    TRVStyle style(nullptr);
    TRVListLevel* level = style.ListStyles()->Add()->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = "%0:s.";
    level->MarkerIndent = 10;
    level->LeftIndent = 50;
    level->FirstIndent = 0;
    level->MarkerAlignment = alignment;
    style.ParaStyles()->Items(0)->BiDiMode = rvbdRightToLeft;
    style.ParaStyles()->Items(0)->Alignment = rvaRight;
    TCustomDocView view;
    view.resize(300, 100);
    view.HandleNeeded();
    view.SetStyle(&style);
    TCustomRVData* doc = view.RVData.get();
    auto* m = new TRVMarkerItemInfo(doc);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->ParaNo = 0;
    doc->AddItem("", m);
    doc->AddMarkerInList(0);
    auto* text = new TRVTextItemInfo(doc);
    text->StyleNo = 0;
    text->ParaNo = 0;
    text->SetSameAsPrev(true);
    text->ItemOptions.Include(rvioUnicodeText);
    doc->AddItem(RVU_WideStringToRawUnicode(WideString(u"\u05E9\u05DC\u05D5\u05DD")), text);
    view.Format();
    ASSERT_EQ(m->DisplayString, "1.");
    const int32_t d = view.RVData->FindDrawItemOfItem(0);
    ASSERT_GE(d, 0);
    const TRVDrawLineInfo* marker = view.RVData->DrawLines[d];
    const int32_t right = marker->Left + marker->Width;
    // The room reaches the level's left indent (50 - 10 = 40 pixels beyond the number).
    ASSERT_GE(marker->Width, 40);

    TQtImageCanvas canvas(300, 100);
    view.PaintOn(canvas, TRect{0, 0, 300, 100});
    // The ink inside the marker's room (a few pixels off its left end, where the text ends).
    int32_t ink_min = INT32_MAX, ink_max = INT32_MIN;
    for (int32_t y = marker->Top; y < marker->Top + marker->Height; ++y)
      for (int32_t x = marker->Left + 3; x < right + 3; ++x)
        if (qGray(canvas.Image().pixel(x, y)) < 128) {
          ink_min = std::min(ink_min, x);
          ink_max = std::max(ink_max, x);
        }
    ASSERT_NE(ink_min, INT32_MAX) << "the number is not painted";
    // "1." is about 12 pixels wide in DejaVu Sans at 10 points: it ends at the room's right
    // end and nothing of it stands in the rest of the room.
    EXPECT_GE(ink_max, right - 4) << marker->Left << ".." << right;
    EXPECT_GE(ink_min, right - 20) << marker->Left << ".." << right;
    EXPECT_LE(ink_max, right) << marker->Left << ".." << right;
  }
}

}  // namespace
}  // namespace pelvar
