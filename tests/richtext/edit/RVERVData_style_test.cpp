// Applying text and paragraph styles: the selected part of a word becomes an item of its own
// and one Undo gives the single item back, split protection converts the whole item, ANSI
// and UTF-16 text is converted with the right style's code page, converted neighbours of one
// style merge, and paragraph conversions undo per item.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/richtext/edit/edit_fixture.h"

namespace pelvar {
namespace {

using edittest::EditDoc;

// Applies style `to` to text (keeping style-protected styles, as the editor does).
void ApplyStyle(EditDoc& doc, int32_t to) {
  doc.data.StyleConversion = [&doc, to](int32_t style_no, int32_t, int32_t, bool applied_to_text, int32_t& new_style,
                                        bool) {
    if (applied_to_text && doc.style.TextStyles()->Items(style_no)->Protection.Contains(rvprStyleProtect)) return;
    new_style = to;
  };
  doc.data.BeginUndoGroup(rvutStyleNo, true);
  doc.data.ApplyTextStyleConversion(to, 1, false);
}

TEST(RVEditStyle, TextStyles) {
  struct Case {
    const char* name;
    const char* items;
    int32_t si, so, ei, eo, to;
    const char* dump;
  };
  const std::vector<Case> cases = {
      {"middle of a word", ":abcde", 0, 2, 0, 4, 1, "[a s0 p0][bc s1 p0 cont][de s0 p0 cont]"},
      {"head of a word", ":abcde", 0, 1, 0, 3, 1, "[ab s1 p0][cde s0 p0 cont]"},
      {"tail of a word", ":abcde", 0, 3, 0, 6, 1, "[ab s0 p0][cde s1 p0 cont]"},
      {"a whole item", ":ab|+s1:cd", 0, 1, 0, 3, 1, "[abcd s1 p0]"},
      {"split protection converts the whole item", "s6:abcde", 0, 2, 0, 4, 1, "[abcde s1 p0]"},
      {"over several items", ":abc|+s1:de|+:fgh", 0, 2, 2, 3, 8,
       "[a s0 p0][bc\xC5\xA1" "defg s8 p0 cont][h s0 p0 cont]"},
      {"ANSI to Unicode with the old style's code page", ":a\x9a" "b", 0, 2, 0, 3, 2,
       "[a s0 p0][\xC5\xA1 s2 p0 cont][b s0 p0 cont]"},
      {"Unicode to ANSI with the new style's code page", "s2:a\xC5\xA1\xE2\x82\xAC", 0, 2, 0, 4, 0,
       "[a s2 p0][\xC5\xA1\xE2\x82\xAC s0 p0 cont]"},
  };
  for (const Case& c : cases) {
    EditDoc doc;
    // "over several items": the middle item is Unicode-converted from bold ANSI with a s-caron.
    std::string items = c.items;
    if (std::string(c.name) == "over several items") items = ":abc|+s1:\x9a" "de|+:fgh";
    doc.Build(items);
    doc.data.SetSelectionBounds(c.si, c.so, c.ei, c.eo);
    const std::string before = doc.Dump();
    ApplyStyle(doc, c.to);
    EXPECT_EQ(doc.Dump(), c.dump) << c.name;
    EXPECT_EQ(doc.data.CurTextStyleNo, c.to) << c.name;
    doc.data.Undo();
    EXPECT_EQ(doc.Dump(), before) << c.name;
  }
}

TEST(RVEditStyle, BoldOnTheMiddleOfAWordIsThreeItemsAndOneUndoGivesOne) {
  EditDoc doc;
  doc.Build(":abcde");
  doc.data.SetSelectionBounds(0, 2, 0, 4);
  ApplyStyle(doc, 1);
  EXPECT_EQ(doc.data.ItemCount(), 3);
  // The selection stays on the converted characters.
  int32_t si, so, ei, eo;
  doc.data.GetSelBoundsEx(si, so, ei, eo, true);
  EXPECT_EQ(doc.data.GetItemTextRaw(si).substr(static_cast<size_t>(so - 1), static_cast<size_t>(eo - so)), "bc");
  doc.data.Undo();
  EXPECT_EQ(doc.data.ItemCount(), 1);
  EXPECT_EQ(doc.data.UndoList->Count(), 0);
}

TEST(RVEditStyle, WithoutSelectionOnlyTheCurrentStyleChangesExceptInAnEmptyItem) {
  EditDoc doc;
  doc.Build(":ab|:");
  doc.At(0, 2);
  ApplyStyle(doc, 1);
  EXPECT_EQ(doc.Dump(), "[ab s0 p0][ s0 p0]");
  EXPECT_EQ(doc.data.CurTextStyleNo, 1);
  doc.At(1, 1);
  ApplyStyle(doc, 1);
  EXPECT_EQ(doc.Dump(), "[ab s0 p0][ s1 p0]");
  EXPECT_EQ(doc.Caret(), "1:1");
  // A document wider than its area is formatted whole after the change: the caret stays in
  // the empty item all the same.
  EditDoc wide;
  wide.data.Area = 80;
  wide.Build(":qqqqqqqqqqqqbone|:here|^:");
  wide.At(2, 1);
  ApplyStyle(wide, 1);
  EXPECT_EQ(wide.Dump(), "[qqqqqqqqqqqqbone s0 p0][here s0 p0][ s1 p0 br]");
  EXPECT_EQ(wide.Caret(), "2:1");
  EXPECT_EQ(wide.data.CharPositions[static_cast<size_t>(wide.data.CaretOffs)].DItemNo, wide.data.CaretDrawItemNo);
  // The style-protected style keeps its text, the current style still changes.
  EditDoc p;
  p.style.TextStyles()->Items(6)->Protection.Include(rvprStyleProtect);
  p.Build("s6:abc");
  p.data.SetSelectionBounds(0, 1, 0, 4);
  ApplyStyle(p, 1);
  EXPECT_EQ(p.Dump(), "[abc s6 p0]");
  EXPECT_EQ(p.data.CurTextStyleNo, 1);
}

TEST(RVEditStyle, ParagraphStyles) {
  EditDoc doc;
  doc.data.Area = 60;
  doc.Build(":aaaa bbbb cccc|p3:x");
  doc.At(0, 12);  // on the second line of the wrapped paragraph
  doc.data.BeginUndoGroup(rvutPara, true);
  doc.data.ApplyParaStyle(2, 0);
  EXPECT_EQ(doc.Dump(), "[aaaa bbbb cccc s0 p2][x s0 p3]");
  doc.data.Undo();
  EXPECT_EQ(doc.Dump(), "[aaaa bbbb cccc s0 p0][x s0 p3]");
  // A conversion giving the paragraphs of one range different styles undoes each of them.
  doc.data.SetSelectionBounds(0, 1, 1, 2);
  doc.data.StyleConversion = [](int32_t s, int32_t, int32_t, bool, int32_t& n, bool) { n = s == 0 ? 3 : 0; };
  doc.data.BeginUndoGroup(rvutPara, true);
  doc.data.ApplyParaStyle(0, 2);
  EXPECT_EQ(doc.Dump(), "[aaaa bbbb cccc s0 p3][x s0 p0]");
  doc.data.Undo();
  EXPECT_EQ(doc.Dump(), "[aaaa bbbb cccc s0 p0][x s0 p3]");
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A tab that takes its paragraph's default text style is converted from that style: the
// conversion is asked with the style it shows (here the paragraph's default, bold 1), never
// with the "paragraph default" mark, and the tab then shows the converted style.
TEST(RVEditStyle, TabWithTheParagraphsDefaultStyleConvertsFromTheStyleItShows) {
  EditDoc doc;
  doc.style.ParaStyles()->Items(3)->DefStyleNo = 1;
  doc.Build("p3:ab");
  auto* tab = new TRVTabItemInfo(&doc.data);
  tab->StyleNo = rvsTab;
  tab->TextStyleNo = rvsDefStyle;
  tab->ParaNo = 3;
  tab->SetSameAsPrev(true);
  doc.data.AddItemAsIs("", tab);
  doc.data.Format();
  std::vector<int32_t> asked;
  doc.data.StyleConversion = [&](int32_t style_no, int32_t, int32_t, bool applied_to_text, int32_t& new_style, bool) {
    if (applied_to_text) asked.push_back(style_no);
    new_style = style_no == 1 ? 8 : 2;  // bold -> Unicode bold, others -> Unicode
  };
  doc.data.SetSelectionBounds(0, 1, 1, 1);
  doc.data.BeginUndoGroup(rvutStyleNo, true);
  doc.data.ApplyTextStyleConversion(0, 1, false);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 1), 1);  // the tab's
  EXPECT_EQ(std::count(asked.begin(), asked.end(), rvsDefStyle), 0);
  EXPECT_EQ(tab->GetActualTextStyleNo(&doc.style), 8);
}

}  // namespace
}  // namespace pelvar
