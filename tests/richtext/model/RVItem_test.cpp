// Items: the factory and the kind registry, paragraph flags, extra properties, word
// painters, checkpoints and item copies; breaks and tabs in the native format, RTF, HTML
// and text, and their figures on the recording canvas.
#include "richtext/model/RVItem.h"

#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/RVFMisc.h"

namespace pelvar {
namespace rvitem_test {

// The length is passed explicitly, so zero bytes in the stream are kept, and the whole content is
// returned wherever the stream's position stands.
std::string Contents(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// This class and the next have the same body and differ only in type, so the registry has to
// compare the class itself to tell a repeated registration from a conflicting one.
class TTestKindA : public TRVNonTextItemInfo {
 public:
  using TRVNonTextItemInfo::TRVNonTextItemInfo;
};
class TTestKindB : public TRVNonTextItemInfo {
 public:
  using TRVNonTextItemInfo::TRVNonTextItemInfo;
};

// Nothing here takes a registration back, so the steps build on each other: -70 is refused to a
// second class only because the first already holds it, and -71 stays a number no class was given.
TEST(ItemRegistryTest, FactoryAndRegistration) {
  TCustomRVData data;
  auto text = CreateRVItem(5, &data);
  ASSERT_NE(dynamic_cast<TRVTextItemInfo*>(text.get()), nullptr);
  EXPECT_EQ(text->StyleNo, 5);
  // A negative number without a class gives a null item, not an exception, so callers have to test
  // the result. Zero and above are text styles, as 5 was.
  EXPECT_EQ(CreateRVItem(-2, &data), nullptr);
  auto hot = CreateRVItem(-10, &data);
  ASSERT_NE(dynamic_cast<TRVHotGraphicItemInfo*>(hot.get()), nullptr);
  EXPECT_EQ(hot->StyleNo, -10);
  // The lambdas capture nothing and so convert to plain function pointers, which lets each row
  // carry its own dynamic_cast in an aggregate.
  struct Kind {
    int32_t no;
    bool (*is)(TCustomRVItemInfo*);
  } kinds[] = {{-1, [](TCustomRVItemInfo* i) { return dynamic_cast<TRVBreakItemInfo*>(i) != nullptr; }},
               {-3, [](TCustomRVItemInfo* i) { return dynamic_cast<TRVGraphicItemInfo*>(i) != nullptr; }},
               {-11, [](TCustomRVItemInfo* i) { return dynamic_cast<TRVMarkerItemInfo*>(i) != nullptr; }},
               {-12, [](TCustomRVItemInfo* i) { return dynamic_cast<TRVTabItemInfo*>(i) != nullptr; }}};
  for (const Kind& k : kinds) {
    auto item = CreateRVItem(k.no, &data);
    ASSERT_NE(item, nullptr) << k.no;
    EXPECT_TRUE(k.is(item.get())) << k.no;
    EXPECT_EQ(item->StyleNo, k.no);
  }

  // Both -9 and 0 are refused for a new class with the same exception that a number already taken
  // raises below.
  EXPECT_THROW(RegisterRVItemClass<TTestKindA>(-9), EDocViewError);
  EXPECT_THROW(RegisterRVItemClass<TTestKindA>(0), EDocViewError);
  RegisterRVItemClass<TTestKindA>(-70);
  RegisterRVItemClass<TTestKindA>(-70);  // the same class again is accepted
  EXPECT_THROW(RegisterRVItemClass<TTestKindB>(-70), EDocViewError);
  // The refused registration must leave the earlier one in place: -70 still creates the first
  // class.
  auto a = CreateRVItem(-70, &data);
  EXPECT_NE(dynamic_cast<TTestKindA*>(a.get()), nullptr);
  EXPECT_EQ(a->StyleNo, -70);
  EXPECT_EQ(CreateRVItem(-71, &data), nullptr);
}

TEST(ItemTest, ParagraphFlagsAndActualStyle) {
  TCustomRVData data;
  TRVBreakItemInfo br(&data);
  br.SetBR(true);
  EXPECT_FALSE(br.GetBR());  // full-line items never get BR
  TRVTextItemInfo t(&data);
  t.SetBR(true);
  // Page break and BR exclude each other: setting the page break takes off the BR set one line
  // before.
  t.SetPageBreakBefore(true);
  EXPECT_FALSE(t.GetBR());
  t.SetBR(true);
  // The option is included directly because SetPageBreakBefore would take BR off again. With both
  // flags present, the comparison of the whole set shows that SetSameAsPrev clears the two of them
  // and leaves only its own.
  t.ItemOptions.Include(rvioPageBreakBefore);
  t.SetSameAsPrev(true);
  EXPECT_EQ(t.ItemOptions, TRVItemOptions{rvioSameAsPrev});
  EXPECT_FALSE(t.IsParaStart());

  TRVStyle style(nullptr);
  // rvsDefStyle is resolved through the item's paragraph style: ParaNo 1 has DefStyleNo -1 at
  // first, which falls back to text style 0, and after it is set to 3 the same item resolves to 3.
  t.StyleNo = rvsDefStyle;
  t.ParaNo = 1;
  EXPECT_EQ(t.GetActualStyleNo(&style), 0);  // DefStyleNo -1
  style.ParaStyles()->Items(1)->DefStyleNo = 3;
  EXPECT_EQ(t.GetActualStyleNo(&style), 3);
}

TEST(ItemTest, ExtraPropertiesFromNameValueLines) {
  TCustomRVData data;
  TRVTabItemInfo item(&data);
  // Only the first "=" separates name from value, so the value may itself contain one.
  item.ReadRVFExtraProperty("hint=a=b");
  EXPECT_EQ(item.Hint, "a=b");
  item.ReadRVFExtraProperty("unremovable=1");
  EXPECT_TRUE(item.Unremovable);
  // The property is true before this line, so the false that follows proves that the bad value was
  // stored as 0 and not skipped.
  item.ReadRVFExtraProperty("unremovable=x");  // not a number: 0
  EXPECT_FALSE(item.Unremovable);
  item.ReadRVFExtraProperty("hint");  // no "=": nothing
  EXPECT_EQ(item.Hint, "a=b");
  // Index 0 means that the name is unknown, so a real property can't have it.
  EXPECT_EQ(RVGetExtraIntPropertyIndex("spacing"), 9);
  EXPECT_EQ(RVGetExtraIntPropertyIndex("Spacing"), 0);  // names are case-sensitive
  EXPECT_EQ(RVGetExtraStrPropertyIndex("filename"), 3);
}

TEST(ItemTest, WordPaintersFollowInsertionsAndDeletions) {
  TCustomRVData data;
  TRVTextItemInfo item(&data);
  // A mark is given as start and length: 3 and 4 cover 3 to 3 + 4 - 1 = 6. IsMisspelled stops
  // there, while GetMisspelling also accepts offset 7, the caret position right behind the word.
  item.AddMisspelling(3, 4);  // offsets 3..6
  EXPECT_TRUE(item.IsMisspelled(6));
  EXPECT_FALSE(item.IsMisspelled(7));
  int32_t s = 0, l = 0;
  EXPECT_TRUE(item.GetMisspelling(7, s, l));  // just after the word
  EXPECT_EQ(s, 3);
  // A delimiter just after the word keeps the mark; a letter removes it.
  EXPECT_TRUE(item.AdjustWordPaintersOnInsert(7, u' ', &data));
  EXPECT_TRUE(item.IsMisspelled(3));
  EXPECT_TRUE(item.AdjustWordPaintersOnInsert(7, u'x', &data));
  // When the last mark goes, the list itself becomes null instead of staying empty, so code that
  // walks it must check the pointer first.
  EXPECT_EQ(item.WordPaintList(), nullptr);

  // A mark after a deleted range moves back by the count; one the range touches goes.
  item.AddMisspelling(10, 3);
  // The deletion below removes offsets 3 and 4. This mark covers 2 and 3 and overlaps it, so it is
  // dropped; the one at 10 lies wholly behind and moves to 10 - 2 = 8.
  item.AddMisspelling(2, 2);
  EXPECT_TRUE(item.AdjustWordPaintersOnDelete(3, 2));
  ASSERT_NE(item.WordPaintList(), nullptr);
  ASSERT_EQ(item.WordPaintList()->size(), 1u);
  EXPECT_EQ((*item.WordPaintList())[0]->StartOffs, 8);
  item.ClearLiveSpellingResult();
  EXPECT_EQ(item.WordPaintList(), nullptr);
}

TEST(ItemTest, CopiesCarryCheckpointAndTagCopies) {
  TCustomRVData data;
  data.SetOptions({rvoTagsArePChars});
  TRVTabItemInfo src(&data);
  src.StyleNo = rvsTab;
  src.TextStyleNo = 4;
  src.Leader = ".";
  src.Hint = "h";
  src.Tag = TRVTag::FromStr("tag");
  TRVCPInfo cp;
  cp.Name = "mark";
  cp.Tag = TRVTag::FromStr("cp");
  // The link points at the checkpoint itself so that a copy made field by field would show a
  // non-null Next; the copy has to come out unlinked.
  cp.Next = &cp;
  src.Checkpoint = &cp;
  auto copy = CreateRVItemCopy(&src, &data, true);
  // cp is declared after src and is therefore destroyed before it. Clearing the pointer here,
  // ahead of the ASSERT that may leave the test early, keeps src from holding a dead checkpoint.
  src.Checkpoint = nullptr;
  auto* tab = dynamic_cast<TRVTabItemInfo*>(copy.get());
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->TextStyleNo, 4);
  EXPECT_EQ(tab->Leader, ".");
  EXPECT_EQ(tab->Hint, "h");
  EXPECT_EQ(*tab->Tag.Str, "tag");
  ASSERT_NE(tab->Checkpoint, nullptr);
  // The copy owns a separate checkpoint with equal name and tag, not a second pointer to the same
  // one.
  EXPECT_NE(tab->Checkpoint, &cp);
  EXPECT_EQ(tab->Checkpoint->Name, "mark");
  EXPECT_EQ(*tab->Checkpoint->Tag.Str, "cp");
  EXPECT_EQ(tab->Checkpoint->Next, nullptr);  // no links until inserted
  EXPECT_EQ(tab->Checkpoint->ItemInfo, nullptr);

  TRVCPInfo plain;
  plain.Tag = TRVTag::FromInt(7);
  EXPECT_EQ(plain.CreateCopy(false)->Tag.Int, 7);
}

TEST(BreakItemTest, TextRtfHtmlAndNativeForms) {
  TCustomRVData data;
  TRVBreakItemInfo br(&data);
  br.StyleNo = rvsBreak;
  br.LineWidth = 3;
  // The line width picks the character, "=" for 3 and "-" for 1. The first argument gives the
  // number of characters, and 0 still yields one.
  EXPECT_EQ(br.AsText(0, &data, "", "", false, false), "=");
  br.LineWidth = 1;
  EXPECT_EQ(br.AsText(4, &data, "", "", false, false), "----");

  TRVColorList colors;
  colors.AddUnique(clRed);
  br.Color = clRed;
  br.LineWidth = 2;
  TMemoryStream rtf;
  // The border width is pixels times twips per pixel, 2 * 15.0 = 30 in \brdrw30, and \brdrcf0 is
  // red's index in the colour list. The table nesting level 2 is written again after the closing
  // \pard.
  br.SaveRTF(rtf, &data, 0, "", 15.0, 2, colors);
  EXPECT_EQ(Contents(rtf), "\\pard\\itap2\\plain\\fs6\\brdrb\\brdrs\\brdrw30\\brdrcf0\\par\\pard\\itap2");

  // The rows show that clNone writes no colour at all, that the CSS form moves the colour into the
  // style attribute and adds the border style there, and that XHTML quotes its values and closes
  // the tag.
  struct Html {
    TColor color;
    uint8_t style;
    uint32_t options;
    bool css;
    const char* html;
  } cases[] = {
      {clNone, 0, 0, false, "<hr noshade size=2>"},
      {clRed, 0, 0, false, "<hr noshade size=2 color=\"#ff0000\">"},
      {clRed, 3, 0, true, "<hr noshade size=2 style=\"color : #ff0000; border-style: dotted\">"},
      {clNone, 0, rvsoXHTML, false, "<hr noshade=\"noshade\" size=\"2\" />"},
  };
  for (const Html& c : cases) {
    br.Color = c.color;
    br.Style = c.style;
    TMemoryStream m;
    int32_t n = 0;
    br.SaveToHTML(m, &data, 0, "", "", "", n, clNone, c.options, c.css);
    EXPECT_EQ(Contents(m), c.html);
  }

  // Native format: header with the tail; an empty tail reads as clNone, style 0, width 1.
  br.Color = clBlue;
  br.Style = 4;
  br.LineWidth = 5;
  br.Hint = "x";
  TMemoryStream rvf;
  br.SaveRVF(rvf, &data, 0, 1, "", 0, true);
  // The second number counts the body lines that follow, here the hint alone. The last three are
  // the tail: clBlue as 16711680 (0xFF0000, blue in the high byte), style 4 and width 5.
  EXPECT_EQ(Contents(rvf), "-1 1 1 0 0 0 16711680 4 5\r\nhint=x\r\n");
  TRVBreakItemInfo back(&data);
  const char* tail = "";
  EXPECT_TRUE(back.ReadRVFHeaderTail(tail, &data));
  EXPECT_EQ(back.Color, clNone);
  EXPECT_EQ(back.LineWidth, 1);
  // A tail with some but not all of its three numbers is refused, unlike an empty one.
  const char* bad = "1 2";
  EXPECT_FALSE(back.ReadRVFHeaderTail(bad, &data));
}

TEST(BreakItemTest, FiguresOnTheCanvas) {
  TCustomRVData data;
  TRVStyle style(nullptr);
  style.TextStyles()->Items(0)->Color = clMaroon;
  TRVBreakItemInfo br(&data);
  br.Color = clNone;
  br.LineWidth = 1;
  br.Style = 3;
  TRecordingCanvas canvas;
  // The figure is inset by 5 pixels at both ends, so a right edge of 30 ends it at 25. The last
  // square starts at 23, which makes (23 - 5) / 2 + 1 = 10.
  br.PaintFullWidth(0, 30, 0, canvas, 0, &style, TRect{});
  // Width 1: one-pixel squares every 2 pixels from x1 = 5 while x + w < 25; width 4: circles
  // every 8 pixels.
  auto squares = canvas.Calls("FillRect");
  ASSERT_EQ(squares.size(), 10u);
  EXPECT_EQ(squares[0].Args, (std::vector<int32_t>{5, 5, 6, 6}));
  EXPECT_EQ(squares[1].Args, (std::vector<int32_t>{7, 5, 8, 6}));
  // A break whose own colour is clNone is drawn in the colour of text style 0.
  EXPECT_EQ(squares[0].Brush.Color(), clMaroon);

  // The log gathers calls over all paintings, so it is emptied before each new one to keep the
  // counts below exact.
  canvas.ClearLog();
  br.LineWidth = 4;
  br.PaintFullWidth(0, 40, 0, canvas, 0, &style, TRect{});
  auto circles = canvas.Calls("Ellipse");
  ASSERT_EQ(circles.size(), 4u);  // x = 5, 13, 21, 29 while x + w < 35
  // The box is one pixel larger than the line width, 13 to 18, and is centred on the line at y =
  // 5.
  EXPECT_EQ(circles[1].Args, (std::vector<int32_t>{13, 3, 18, 8}));

  canvas.ClearLog();
  br.Style = 0;
  br.PaintFullWidth(0, 40, 0, canvas, ipsSelected | ipsControlFocused, &style, TRect{});
  auto rects = canvas.Calls("Rectangle");
  ASSERT_EQ(rects.size(), 1u);
  // When selected and focused, the highlight colour replaces the break's own.
  EXPECT_EQ(rects[0].Pen.Color, clHighlight);
}

TEST(TabItemTest, HtmlTextAndNativeFormKeepLeaderAndHint) {
  TCustomRVData data;
  TRVStyle style(nullptr);
  data.SetRVStyle(&style);
  style.SpacesInTab = 8;
  TRVTabItemInfo tab(&data);
  tab.StyleNo = rvsTab;
  auto html = [&]() {
    TMemoryStream m;
    int32_t n = 0;
    tab.SaveToHTML(m, &data, 0, "", "", "", n, clNone, 0, false);
    return Contents(m);
  };
  // Eight columns come out as four pairs of a plain and a no-break space; a browser would collapse
  // eight plain spaces into one.
  EXPECT_EQ(html(), " &nbsp; &nbsp; &nbsp; &nbsp;");
  tab.Leader = ".";
  EXPECT_EQ(html(), "........");
  tab.Leader = "<";
  // The leader is escaped for HTML and still repeated once for each of the eight columns.
  EXPECT_EQ(html(), "&lt;&lt;&lt;&lt;&lt;&lt;&lt;&lt;");
  // Plain text and RTF write just the tab: the leader set above does not appear in either.
  EXPECT_EQ(tab.AsText(0, &data, "", "", false, false), "\t");
  TMemoryStream rtf;
  TRVColorList colors;
  tab.SaveRTF(rtf, &data, 0, "", 15, 0, colors);
  EXPECT_EQ(Contents(rtf), "\\tab ");

  tab.TextStyleNo = rvsDefStyle;
  tab.Leader = ".-";
  tab.Hint = "tip";
  TMemoryStream rvf;
  tab.SaveRVF(rvf, &data, 0, 0, "", 0, false);
  // Hint and leader each take a body line, hence the count 2, and rvsDefStyle is stored as its
  // number, 2147483647.
  EXPECT_EQ(Contents(rvf), "-12 2 0 0 0 0 2147483647\r\nhint=tip\r\nleader=.-\r\n");

  // Read back the way the native-format reader does: header tail, then the body lines.
  TRVTabItemInfo back(&data);
  const char* tail = "2147483647";
  EXPECT_TRUE(back.ReadRVFHeaderTail(tail, &data));
  int32_t state = 0;
  bool binary = false;
  AnsiString name;
  // The two body lines go in as numbers 0 and 1 of 2, with the same state variables handed to both
  // calls.
  back.ReadRVFLine("hint=tip", &data, state, binary, name, 0, 2, 0);
  back.ReadRVFLine("leader=.-", &data, state, binary, name, 1, 2, 0);
  EXPECT_EQ(back.TextStyleNo, rvsDefStyle);
  EXPECT_EQ(back.Leader, ".-");
  EXPECT_EQ(back.Hint, "tip");
}

TEST(TabItemTest, PaintsInTheParagraphsDefaultStyleWithArrowAndLeader) {
  TCustomRVData data;
  TRVStyle style(nullptr);
  style.ParaStyles()->Items(0)->DefStyleNo = 3;
  TRVTabItemInfo tab(&data);
  tab.TextStyleNo = rvsDefStyle;
  EXPECT_EQ(tab.GetActualTextStyleNo(&style), 3);
  TRecordingCanvas canvas;
  tab.Paint(0, 0, 20, 10, canvas, ipsSpecialCharacters | ipsRightToLeft, &style, false, 0);
  EXPECT_TRUE(canvas.Font().Style().Contains(fsItalic));  // style 3 "Keywords"
  // c = 10, tip t = 15, y = 5: the shaft from 5 to 15; head strokes at 6, 7, 8 (pointing left).
  auto moves = canvas.Calls("MoveTo");
  // One MoveTo starts the shaft and three start the head strokes, each one pixel further right and
  // one higher than the last.
  ASSERT_EQ(moves.size(), 4u);
  EXPECT_EQ(moves[0].Args, (std::vector<int32_t>{5, 5}));
  EXPECT_EQ(moves[1].Args, (std::vector<int32_t>{6, 4}));
  EXPECT_EQ(moves[2].Args, (std::vector<int32_t>{7, 3}));

  canvas.ClearLog();
  tab.Leader = ".";
  tab.Paint(0, 0, 100, 10, canvas, 0, &style, false, 0);
  // The leader keeps one leader width free at both ends. The font's width decides how many fit, so
  // the end is checked as a bound and not as an exact position.
  const int32_t lw = canvas.TextWidth(".");
  auto dots = canvas.Calls("TextOut");
  ASSERT_FALSE(dots.empty());
  EXPECT_EQ(dots.front().Args[0], lw);
  EXPECT_LE(dots.back().Args[0] + lw, 100 - lw);
}

}  // namespace rvitem_test
}  // namespace pelvar
