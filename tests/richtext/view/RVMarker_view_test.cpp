// List markers in a formatted document: numbered as they are added and removed, sized
// from their text (or their image list) and the level's indents, painted with their text
// or the image their counter picks.
#include <gtest/gtest.h>

#include "richtext/model/RVImageList.h"
#include "richtext/model/RVMarker.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

// A level numbered "1.", "2.", ... of a new list of style, with its marker, left and
// first-line indents.
TRVListLevel* AddDecimalLevel(TRVStyle& style, int32_t marker_indent, int32_t left_indent, int32_t first_indent) {
  TRVListLevel* level = style.ListStyles()->Add()->Levels()->Add();
  level->ListType = rvlstDecimal;
  level->FormatString = "%0:s.";
  level->MarkerIndent = marker_indent;
  level->LeftIndent = left_indent;
  level->FirstIndent = first_indent;
  return level;
}

TEST(MarkerLayoutTest, NumberedSizedAndPainted) {
  TRVStyle style(nullptr);
  AddDecimalLevel(style, 0, 20, 10);
  viewtest::TTestDoc doc(&style, 400);
  std::vector<TRVMarkerItemInfo*> markers;
  for (int i = 0; i < 3; ++i) {
    auto* m = new TRVMarkerItemInfo(&doc);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->ParaNo = 0;
    doc.AddItem("", m);
    doc.AddMarkerInList(doc.ItemCount() - 1);
    markers.push_back(m);
    doc.AddText("item", 0, -1);
  }
  EXPECT_EQ(markers[2]->DisplayString, "3.");
  doc.Format();
  int32_t d = doc.FindDrawItemOfItem(2);
  ASSERT_GE(d, 0);
  EXPECT_EQ(doc.DrawLines[d]->Width, 30);  // LeftIndent + FirstIndent beyond the 14-pixel text
  EXPECT_EQ(doc.DrawLines[d + 1]->Left, doc.DrawLines[d]->Left + 30);
  doc.PaintTo(doc.Canvas, TRect{0, 0, 400, 400});
  std::u16string texts;
  for (const auto& c : doc.Canvas.Calls("TextOut")) texts += c.Text + u"|";
  EXPECT_NE(texts.find(u"2.|"), std::u16string::npos) << std::string(texts.begin(), texts.end());
  // Removing the first marker renumbers the others.
  doc.RemoveMarkerFromList(markers[0], false);
  EXPECT_EQ(markers[1]->DisplayString, "1.");
  EXPECT_EQ(markers[2]->DisplayString, "2.");
}

TEST(MarkerLayoutTest, ImageListMarkersAreSizedByTheListAndPickTheirImageByCounter) {
  TRVStyle style(nullptr);
  TCustomImageList list(nullptr, 5, 3);
  const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  for (uint32_t c : colours) list.AddPixels(TPixelImage(5, 3, c));
  TRVListLevel* level = style.ListStyles()->Add()->Levels()->Add();
  level->SetImageList(&list);
  level->ImageIndex = 1;
  level->FirstIndent = 0;
  viewtest::TTestDoc doc(&style, 400);
  std::vector<int32_t> marker_items;
  for (int i = 0; i < 3; ++i) {
    auto* m = new TRVMarkerItemInfo(&doc);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->ParaNo = 0;
    doc.AddItem("", m);
    marker_items.push_back(doc.ItemCount() - 1);
    doc.AddMarkerInList(doc.ItemCount() - 1);
    doc.AddText("item", 0, -1);
  }
  struct Case {
    TRVListType type;
    uint32_t pixels[3];  // what the three markers show
  } cases[] = {
      {rvlstImageList, {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u}},
      // Counters 1, 2, 3 from ImageIndex 1: images 1, 2, then none (past the list).
      {rvlstImageListCounter, {0xFF00FF00u, 0xFF0000FFu, 0xFF000000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    level->ListType = c.type;
    doc.RemoveMarkerFromList(doc.GetItem(marker_items[0]), false);
    doc.AddMarkerInList(marker_items[0]);  // renumbered for the new type
    doc.Format();
    TPixelImage surface(400, 60, 0xFF000000u);
    TRVPixelCanvas canvas(surface);
    doc.PaintTo(canvas, TRect{0, 0, 400, 60});
    for (int i = 0; i < 3; ++i) {
      const int32_t d = doc.FindDrawItemOfItem(marker_items[static_cast<size_t>(i)]);
      ASSERT_GE(d, 0);
      EXPECT_EQ(doc.DrawLines[d]->Width, 5);
      EXPECT_EQ(doc.DrawLines[d]->Height, 3);
      EXPECT_EQ(surface.At(doc.DrawLines[d]->Left + 2, doc.DrawLines[d]->Top + 1), c.pixels[i]) << i;
    }
    EXPECT_EQ(doc.GetItem(marker_items[0])->GetImageWidth(&style), 5);
  }
}

// A picture level without a picture, and an image-list level without a list, show nothing
// but measure as their text, which is empty (an image-list counter picks an image, it
// is not shown as text): no width, the height and descent of the level's font (24
// points: 32 pixels, descent 8), which sets the height of the marker's line.
TEST(MarkerLayoutTest, PictureAndImageListLevelsWithNothingToShowMeasureAsEmptyText) {
  for (TRVListType type : {rvlstPicture, rvlstImageList, rvlstImageListCounter}) {
    SCOPED_TRACE(static_cast<int>(type));
    TRVStyle style(nullptr);
    TRVListLevel* level = style.ListStyles()->Add()->Levels()->Add();
    level->ListType = type;
    level->Font()->SetSize(24);
    level->LeftIndent = level->FirstIndent = level->MarkerIndent = 0;
    viewtest::TTestDoc doc(&style, 400);
    auto* m = new TRVMarkerItemInfo(&doc);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->ParaNo = 0;
    doc.AddItem("", m);
    doc.AddMarkerInList(0);
    doc.AddText("item", 0, -1);
    doc.AddText("next", 0, 0);
    doc.Format();
    const int32_t d = doc.FindDrawItemOfItem(0);
    ASSERT_GE(d, 0);
    EXPECT_EQ(m->DisplayString, "");
    EXPECT_EQ(doc.DrawLines[d]->Width, 0);
    EXPECT_EQ(doc.DrawLines[d]->Height, 32);
    EXPECT_EQ(m->CachedHeight, 32);
    EXPECT_EQ(m->CachedDescent, 8);
    EXPECT_EQ(doc.DrawLines[doc.FindDrawItemOfItem(2)]->Top, 32);
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A list paragraph takes its level's indents, not its own: the marker's line starts at the
// marker indent with the text at the level's left plus first indent, and every wrapped
// line at the level's left indent; right to left the same indents stand on the right.
TEST(MarkerLayoutTest, ListParagraphsTakeTheIndentsOfTheirLevel) {
  TRVStyle style(nullptr);
  AddDecimalLevel(style, 10, 40, 0);
  style.ParaStyles()->Items(0)->LeftIndent = 100;
  style.ParaStyles()->Items(0)->FirstIndent = 50;
  style.ParaStyles()->Items(0)->RightIndent = 7;
  for (TRVBiDiMode mode : {rvbdUnspecified, rvbdRightToLeft}) {
    SCOPED_TRACE(mode);
    style.ParaStyles()->Items(0)->BiDiMode = mode;
    viewtest::TTestDoc doc(&style, 300);
    auto* m = new TRVMarkerItemInfo(&doc);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->ParaNo = 0;
    doc.AddItem("", m);
    doc.AddMarkerInList(0);
    doc.AddText("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll", 0, -1);
    doc.Format();
    ASSERT_GE(doc.DrawLines.Count(), 3);
    int32_t wrapped = -1;
    for (int32_t i = 2; i < doc.DrawLines.Count() && wrapped < 0; ++i)
      if (doc.DrawLines[i]->FromNewLine) wrapped = i;
    ASSERT_GT(wrapped, 0);
    TRVDrawLineInfo* marker = doc.DrawLines[0];
    TRVDrawLineInfo* text = doc.DrawLines[1];
    TRVDrawLineInfo* next = doc.DrawLines[wrapped];
    EXPECT_EQ(marker->Width, 30);  // left + first - marker indent
    if (mode == rvbdUnspecified) {
      EXPECT_EQ(marker->Left, 10);
      EXPECT_EQ(text->Left, 40);
      EXPECT_EQ(next->Left, 40);
      // Both lines end before the paragraph's right indent.
      EXPECT_LE(text->Left + text->Width, 300 - 7);
    } else {
      // The marker's line ends at 300 - 10, the wrapped line at 300 - 40; both start at the
      // paragraph's left indent.
      int32_t right = 0;
      for (int32_t i = 0; i < wrapped; ++i) right = std::max(right, doc.DrawLines[i]->Left + doc.DrawLines[i]->Width);
      EXPECT_LE(right, 300 - 10);
      EXPECT_GE(std::min(marker->Left, text->Left), 100);
      int32_t right2 = 0;
      for (int32_t i = wrapped; i < doc.DrawLines.Count() && (i == wrapped || !doc.DrawLines[i]->FromNewLine); ++i)
        right2 = std::max(right2, doc.DrawLines[i]->Left + doc.DrawLines[i]->Width);
      EXPECT_LE(right2, 300 - 40);
      EXPECT_GE(next->Left, 100);
    }
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// The minimal width of a list paragraph counts its level's indents, not the paragraph's.
TEST(MarkerLayoutTest, MinimalWidthOfAListParagraphUsesTheLevelsIndents) {
  TRVStyle style(nullptr);
  AddDecimalLevel(style, 0, 40, 10);
  style.ParaStyles()->Items(0)->LeftIndent = 100;
  style.ParaStyles()->Items(0)->RightIndent = 5;
  viewtest::TTestDoc doc(&style, 400);
  auto* m = new TRVMarkerItemInfo(&doc);
  m->StyleNo = rvsListMarker;
  m->ListNo = 0;
  m->ParaNo = 0;
  doc.AddItem("", m);
  doc.AddMarkerInList(0);
  doc.AddText("abc", 0, -1);
  doc.Format();
  // Indents 40 + 10 + 5; the text (21) with the marker before it (40 + 10 - 0 = 50).
  EXPECT_EQ(doc.CalcMinDocWidth(nullptr, &doc.Canvas), 55 + 21 + 50);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// Right to left a marker hangs over the other side of its indent: its shift points right,
// and its line still ends at the marker indent plus that shift.
TEST(MarkerLayoutTest, RightToLeftMarkersShiftTheOtherWay) {
  struct Case {
    TRVBiDiMode mode;
    TRVMarkerAlignment alignment;
    int32_t width, hshift, space_before;
  } cases[] = {
      // "1." is 14 pixels; the level's indents give the marker 30 pixels after its indent.
      // Right to left the number is painted past the room before it (before + after - 14).
      {rvbdUnspecified, rvmaLeft, 30, 0, 0},
      {rvbdRightToLeft, rvmaLeft, 30, 0, 16},
      {rvbdUnspecified, rvmaRight, 44, -14, 0},
      {rvbdRightToLeft, rvmaRight, 44, 14, 30},
      {rvbdRightToLeft, rvmaCenter, 37, 7, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.alignment));
    TRVStyle style(nullptr);
    TRVListLevel* level = AddDecimalLevel(style, 10, 40, 0);
    level->MarkerAlignment = c.alignment;
    style.ParaStyles()->Items(0)->BiDiMode = c.mode;
    viewtest::TTestDoc doc(&style, 300);
    auto* m = new TRVMarkerItemInfo(&doc);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->ParaNo = 0;
    doc.AddItem("", m);
    doc.AddMarkerInList(0);
    doc.AddText("item", 0, -1);
    doc.Format();
    const int32_t d = doc.FindDrawItemOfItem(0);
    ASSERT_GE(d, 0);
    TRVDrawLineInfo* marker = doc.DrawLines[d];
    EXPECT_EQ(marker->Width, c.width);
    EXPECT_EQ(m->GetHShift(), c.hshift);
    EXPECT_EQ(marker->SpaceBefore, c.space_before);
    doc.Canvas.ClearLog();
    doc.PaintTo(doc.Canvas, TRect{0, 0, 300, 100});
    int32_t number_x = -1;
    for (const TCanvasCall& call : doc.Canvas.Calls("TextOut"))
      if (call.Text == u"1.") number_x = call.Args.at(0);
    EXPECT_EQ(number_x, marker->Left + c.space_before);
    if (c.mode == rvbdUnspecified) {
      EXPECT_EQ(marker->Left, 10 + c.hshift);
    } else {
      // The marker is the line's rightmost draw item; the text stands left of it.
      EXPECT_EQ(doc.DrawLines[d + 1]->Left + doc.DrawLines[d + 1]->Width, marker->Left);
    }
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A marker is measured and painted with no character spacing, whatever the letter-spaced
// text before it left on the canvas.
TEST(MarkerLayoutTest, MarkerTextIgnoresTheCharacterSpacingOfTheTextBeforeIt) {
  TRVStyle style(nullptr);
  AddDecimalLevel(style, 0, 0, 0);
  style.TextStyles()->Add()->CharSpacing = 5;
  const int32_t spaced_no = style.TextStyles()->Count() - 1;
  viewtest::TTestDoc doc(&style, 300);
  doc.AddText("spaced text", spaced_no, 0);
  auto* m = new TRVMarkerItemInfo(&doc);
  m->StyleNo = rvsListMarker;
  m->ListNo = 0;
  m->ParaNo = 0;
  doc.AddItem("", m);
  doc.AddMarkerInList(1);
  doc.AddText("item", 0, -1);
  doc.Format();
  const int32_t d = doc.FindDrawItemOfItem(1);
  ASSERT_GE(d, 0);
  EXPECT_EQ(doc.DrawLines[d]->Width, 14);  // "1." in the test font: 2 x 7 pixels
  doc.Canvas.ClearLog();
  doc.PaintTo(doc.Canvas, TRect{0, 0, 300, 100});
  bool painted = false;
  for (const TCanvasCall& call : doc.Canvas.Calls("TextOut"))
    if (call.Text == u"1.") {
      painted = true;
      EXPECT_EQ(call.CharExtra, 0);
    }
  EXPECT_TRUE(painted);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A right-to-left marker is placed by the shift of the pass that lays it out, also in the
// exact (printing) mode, which keeps nothing in the marker's cached figures.
TEST(MarkerLayoutTest, RightToLeftMarkerPlaceDoesNotDependOnTheCachedShift) {
  TRVStyle style(nullptr);
  TRVListLevel* level = AddDecimalLevel(style, 10, 40, 0);
  level->MarkerAlignment = rvmaRight;
  style.ParaStyles()->Items(0)->BiDiMode = rvbdRightToLeft;
  style.ParaStyles()->Items(0)->Alignment = rvaRight;
  auto marker_right = [&](uint16_t extra_flags) {
    viewtest::TTestDoc doc(&style, 300);
    doc.SetFlags(static_cast<uint16_t>(doc.GetFlags() | extra_flags));
    auto* m = new TRVMarkerItemInfo(&doc);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->ParaNo = 0;
    doc.AddItem("", m);
    doc.AddMarkerInList(0);
    doc.AddText("item", 0, -1);
    doc.Format();
    TRVDrawLineInfo* d = doc.DrawLines[doc.FindDrawItemOfItem(0)];
    return d->Left + d->Width;
  };
  // The line ends at 300 - 10; the number (14 pixels) hangs beyond it.
  EXPECT_EQ(marker_right(0), 300 - 10 + 14);
  EXPECT_EQ(marker_right(rvflExactMeasure), 300 - 10 + 14);
}

}  // namespace
}  // namespace pelvar
