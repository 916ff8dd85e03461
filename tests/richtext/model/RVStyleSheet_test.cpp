// The style sheet component: its default styles, its CSS style sheet against a golden file,
// merging of collections, its drawing wrappers and events on the recording canvas, text-style
// painting (fitting, spacing, colours per state and print mode) and its component streaming.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/canvas.h"
#include "platform/codepage.h"
#include "platform/filer.h"
#include "richtext/model/RVStyle.h"
#include "richtext/model/RVStyleTemplate.h"
#include "richtext/model/RVStyle_list.h"

namespace pelvar {
namespace rvstylesheet_test {

// Copies the whole stream whatever its position, so it can be called right after writing without a
// rewind.
std::string Contents(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Binary mode keeps the line ends as they are in the file, which an exact comparison with written
// bytes needs. A file that cannot be opened gives an empty string, so the comparison fails and the
// test does not stop here.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PELVAR_SOURCE_DIR) + "/tests/richtext/model/fixtures/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pins the defaults that a new sheet starts with. The order of the text styles matters, since
// other tests here reach them by index: 0 is the normal text, 4 and 5 are the links. TColor holds
// blue in its high byte, so 0xFF0000 is blue.
TEST(StyleSheetTest, NewSheetHasSixTextStylesAndTwoParagraphStyles) {
  TRVStyle style(nullptr);
  ASSERT_EQ(style.TextStyles()->Count(), 6);
  ASSERT_EQ(style.ParaStyles()->Count(), 2);
  const char* names[] = {"Normal text", "Heading", "Subheading", "Keywords", "Jump 1", "Jump 2"};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(style.TextStyles()->Items(i)->StyleName, names[i]);
  EXPECT_EQ(style.TextStyles()->Items(1)->Color, static_cast<TColor>(0xFF0000));
  EXPECT_EQ(style.TextStyles()->Items(1)->Style, TFontStyles{fsBold});
  EXPECT_EQ(style.TextStyles()->Items(3)->Style, TFontStyles{fsItalic});
  EXPECT_TRUE(style.TextStyles()->Items(4)->Jump);
  EXPECT_EQ(style.TextStyles()->Items(5)->JumpCursor, crJump);
  EXPECT_EQ(style.ParaStyles()->Items(0)->StyleName, "Paragraph Style");
  EXPECT_EQ(style.ParaStyles()->Items(1)->StyleName, "Centered");
  EXPECT_EQ(style.ParaStyles()->Items(1)->Alignment, rvaCenter);
  EXPECT_EQ(style.Color, clWindow);
  EXPECT_EQ(style.SpacesInTab, 0);
  EXPECT_EQ(style.DefTabWidth, 48);
  EXPECT_EQ(style.LineSelectCursor, 106);
  EXPECT_EQ(style.SelectionMode, rvsmWord);

  // Assigning a collection to itself changes nothing; another one is copied.
  style.SetTextStyles(style.TextStyles());
  EXPECT_EQ(style.TextStyles()->Count(), 6);
  TRVStyle other(nullptr);
  other.TextStyles()->Delete(5);
  style.SetTextStyles(other.TextStyles());
  EXPECT_EQ(style.TextStyles()->Count(), 5);
}

// The whole text is compared with the fixture, so any change in selectors, order or line ends
// shows up. The searches after it name the parts that matter: style 0 goes to the page-wide
// selectors, a link style covers both a and span, and no hover rule appears while no hover colour
// is set.
TEST(StyleSheetTest, CssOfANewSheetEqualsTheGoldenFile) {
  TRVStyle style(nullptr);
  TMemoryStream m;
  style.WriteCSS(m, 0);
  const std::string css = Contents(m);
  EXPECT_EQ(css, ReadFixture("new_sheet.css"));
  EXPECT_NE(css.find("body, table /* Normal text */"), std::string::npos);
  EXPECT_NE(css.find("a.rvts4, span.rvts4 /* Jump 1 */"), std::string::npos);
  EXPECT_EQ(css.find(":hover"), std::string::npos);

  // A hover colour on the sheet gives the link styles a hover rule.
  style.HoverColor = clRed;
  TMemoryStream h;
  // With this option, text style 0 and paragraph style 0 get class selectors of their own in place
  // of the page-wide ones. clRed comes out as #ff0000, with the byte order of TColor turned round
  // for CSS.
  style.WriteCSS(h, rvcssNoDefaultSelectors);
  const std::string hover = Contents(h);
  EXPECT_NE(hover.find("a.rvts4:hover { color: #ff0000; }\r\n"), std::string::npos);
  EXPECT_NE(hover.find("span.rvts0 /* Normal text */"), std::string::npos);
  EXPECT_NE(hover.find(".rvps0 /* Paragraph Style */"), std::string::npos);
}

// The mapping holds, for each style of the source collection, the index of its counterpart in the
// target. Two new sheets have equal styles, so each index maps to itself and nothing is added.
TEST(StyleSheetTest, MergingMapsEqualStylesAndClosestStyles) {
  TRVStyle a(nullptr), b(nullptr);
  TRVIntegerList mapping;
  a.TextStyles()->MergeStyles(b.TextStyles(), 0, mapping, nullptr);
  ASSERT_EQ(mapping.Count(), 6);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(mapping.GetItem(i), i);
  EXPECT_EQ(a.TextStyles()->Count(), 6);

  TFontInfos empty;
  TRVIntegerList closest;
  empty.MergeStyles(b.TextStyles(), 1, closest, nullptr);
  ASSERT_EQ(closest.Count(), 6);
  // An empty collection has no closest style to offer, and -1 marks each source style as unmapped.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(closest.GetItem(i), -1);
}

// Covers both ways through the wrappers: an event handler that may stop the default drawing, and
// the default figures when no handler is set. The log is cleared between steps because the checks
// count calls.
TEST(StyleSheetTest, DrawingWrappersFireEventsAndDefaultFigures) {
  TRVStyle style(nullptr);
  TRecordingCanvas canvas;

  // A handler that suppresses the default leaves the canvas font as it made it.
  style.OnApplyStyle = [](TRVStyle*, TCanvas& c, int32_t, bool& do_default) {
    c.Font().SetName("Courier");
    do_default = false;
  };
  // Style 1 would set bold Arial. Courier is still there afterwards, so the default step was
  // skipped once the handler had cleared its flag.
  style.ApplyStyle(canvas, 1, rvbdUnspecified, false);
  EXPECT_EQ(canvas.Font().Name(), "Courier");
  style.OnApplyStyle = nullptr;
  style.ApplyStyle(canvas, 1, rvbdUnspecified, false);
  EXPECT_EQ(canvas.Font().Name(), "Arial");
  EXPECT_TRUE(canvas.Font().Style().Contains(fsBold));

  // Text backgrounds have no default drawing.
  canvas.ClearLog();
  // Without a handler this call does nothing at all, not even a change of brush.
  style.DrawTextBack(canvas, 0, 0, nullptr, 0, 0, 10, 10, {});
  EXPECT_TRUE(canvas.Log().empty());

  // A checkpoint of the document end draws only the dotted line.
  style.DrawCheckpoint(canvas, 50, 20, 10, 100, nullptr, -1, 0, false, nullptr);
  EXPECT_TRUE(canvas.Calls("Ellipse").empty());
  ASSERT_EQ(canvas.Calls("LineTo").size(), 1u);
  EXPECT_EQ(canvas.Calls("LineTo")[0].Pen.Style, psDot);
  EXPECT_EQ(canvas.Calls("LineTo")[0].Pen.Color, clGreen);
  canvas.ClearLog();
  // With an item index of 3 in place of -1 a circle is added, 2 pixels around the point (50,20),
  // hence 48, 18, 52, 22. The pen is now clLime where the first call used clGreen.
  style.DrawCheckpoint(canvas, 50, 20, 10, 100, nullptr, 3, 4, true, nullptr);
  ASSERT_EQ(canvas.Calls("Ellipse").size(), 1u);
  EXPECT_EQ(canvas.Calls("Ellipse")[0].Args, (std::vector<int32_t>{48, 18, 52, 22}));
  EXPECT_EQ(canvas.Calls("Ellipse")[0].Pen.Color, clLime);

  // Page break: a line and a triangle at the right edge.
  canvas.ClearLog();
  // The triangle takes the last 8 pixels of the width, from 200 - 8 = 192, and reaches 8 pixels
  // below the line at 30.
  style.DrawPageBreak(canvas, 30, 0, rvpbPageBreak, nullptr, 200);
  ASSERT_EQ(canvas.Calls("Polygon").size(), 1u);
  EXPECT_EQ(canvas.Calls("Polygon")[0].Args, (std::vector<int32_t>{192, 30, 200, 38, 192, 38}));
  EXPECT_EQ(canvas.Calls("Polygon")[0].Pen.Color, clBtnShadow);
}

// A style reacts to the mouse if it has a hover background of its own or the sheet has a hover
// colour; each is tried alone. The event comes last and can overrule the result, here turning true
// into false.
TEST(StyleSheetTest, HoverSensitivity) {
  TRVStyle style(nullptr);
  EXPECT_FALSE(style.IsStyleHoverSensitive(4));
  style.TextStyles()->Items(4)->HoverBackColor = clYellow;
  EXPECT_TRUE(style.IsStyleHoverSensitive(4));
  style.TextStyles()->Items(4)->HoverBackColor = clNone;
  style.HoverColor = clRed;
  EXPECT_TRUE(style.IsStyleHoverSensitive(4));
  style.OnStyleHoverSensitive = [](TRVStyle*, int32_t, bool& s) { s = false; };
  EXPECT_FALSE(style.IsStyleHoverSensitive(4));
}

// Printing with preview correction spreads the missing pixels over the characters from the
// first on: 7 extra pixels over 3 characters give +2, +2, +3.
TEST(TextStylePaintTest, FittingSpreadsTheDifferenceFromTheFirstCharacter) {
  // The natural width is measured with the style's own font on the same canvas, so the expected
  // figures hold for whatever font the canvas uses.
  TRVStyle style(nullptr);
  TRecordingCanvas canvas;
  TFontInfo* f = style.TextStyles()->Items(0);
  f->ApplyToCanvas(canvas, rvbdUnspecified, false);
  const int32_t natural = canvas.TextWidth("abc");
  std::vector<int32_t> adv;
  {
    std::vector<int32_t> ext;
    int32_t fit = 0;
    // The extents are running totals from the start of the text, so the differences between
    // neighbours give the width of each character. The limit of 1000 is there to let all three
    // fit.
    canvas.GetTextExtentExPoint("abc", 1000, &fit, &ext);
    adv = {ext[0], ext[1] - ext[0], ext[2] - ext[1]};
  }
  canvas.ClearLog();
  f->Draw("abc", canvas, 0, 0, 10, 20, natural + 7, 16, &style, {}, true, true, 0, rvbdUnspecified);
  auto calls = canvas.Calls("ExtTextOut");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Dx, (std::vector<int32_t>{adv[0] + 2, adv[1] + 2, adv[2] + 3}));

  // Natural width already right, or one character: the plain text call.
  canvas.ClearLog();
  // Per-character widths are used only when there is a difference to spread over more than one
  // character. A single "a" in a width of 99 is therefore drawn as it is.
  f->Draw("abc", canvas, 0, 0, 10, 20, natural, 16, &style, {}, true, true, 0, rvbdUnspecified);
  EXPECT_TRUE(canvas.Calls("ExtTextOut").empty());
  EXPECT_EQ(canvas.Calls("TextOut").size(), 1u);
  canvas.ClearLog();
  f->Draw("a", canvas, 0, 0, 10, 20, 99, 16, &style, {}, true, true, 0, rvbdUnspecified);
  EXPECT_TRUE(canvas.Calls("ExtTextOut").empty());
}

// Each step changes one property of the same style and applies it again, so values left on the
// canvas by the step before have to be replaced too. The average width is taken while the scale is
// still 100, as the base for the 50 percent that follow.
TEST(TextStylePaintTest, FontScalingSpacingAndColours) {
  TRVStyle style(nullptr);
  TRecordingCanvas canvas;
  TFontInfo* f = style.TextStyles()->Items(0);
  f->ApplyToCanvas(canvas, rvbdUnspecified, false);
  EXPECT_EQ(canvas.Font().Width(), 0);  // CharScale 100 makes no font of its own
  const int32_t ave = canvas.GetTextMetrics().tmAveCharWidth;
  f->CharScale = 50;
  f->ApplyToCanvas(canvas, rvbdUnspecified, false);
  EXPECT_EQ(canvas.Font().Width(), ave * 50 / 100);

  // Character spacing applies only to text of unspecified reading order.
  f->CharScale = 100;
  f->CharSpacing = 3;
  f->ApplyToCanvas(canvas, rvbdUnspecified, false);
  EXPECT_EQ(canvas.TextCharacterExtra(), 3);
  f->BiDiMode = rvbdRightToLeft;
  f->ApplyToCanvas(canvas, rvbdUnspecified, false);
  // The spacing of 3 is still set on the style, but a right-to-left text resets the canvas to 0
  // and sets the reading-order flag instead.
  EXPECT_EQ(canvas.TextCharacterExtra(), 0);
  EXPECT_EQ(canvas.TextAlign(), TA_RTLREADING);

  // A fixed resolution for font heights.
  f->BiDiMode = rvbdUnspecified;
  style.TextStyles()->PixelsPerInch = 144;
  // The height follows the collection's resolution, not the canvas: 10 points at 144 pixels per
  // inch are 10 x 144 / 72 = 20, negative because it is the character height without the internal
  // leading.
  f->ApplyToCanvas(canvas, rvbdUnspecified, true);
  EXPECT_EQ(canvas.Font().Height(), -20);

  // Selection replaces both colours. Hover changes nothing here, as no hover colour is set. Mode 3
  // goes by brightness: yellow on navy prints white on black, navy on yellow the reverse, and
  // white without a background stays white. Mode 4 prints black and drops the background. Mode 2
  // turns pure red into grey 76, about 30 percent of 255.
  struct Case {
    TRVTextDrawStates state;
    bool printing;
    int32_t mode;
    TColor color, back, text, brush;
    TBrushStyle brush_style;
  } cases[] = {
      {{rvtsSelected, rvtsControlFocused}, false, 0, clRed, clNone, clHighlightText, clHighlight, bsSolid},
      {{rvtsHover}, false, 0, clRed, clNone, clRed, clNone, bsClear},
      {{}, true, 3, clYellow, clNavy, clWhite, clBlack, bsSolid},
      {{}, true, 3, clNavy, clYellow, clBlack, clWhite, bsSolid},
      {{}, true, 3, clWhite, clNone, clWhite, clNone, bsClear},
      {{}, true, 4, clRed, clYellow, clBlack, clNone, bsClear},
      {{}, true, 2, clRed, clNone, RGB(76, 76, 76), clNone, bsClear},
  };
  for (const Case& c : cases) {
    f->Color = c.color;
    f->BackColor = c.back;
    f->ApplyColor(canvas, &style, c.state, c.printing, c.mode);
    EXPECT_EQ(canvas.Font().Color(), c.text) << std::hex << c.color << " " << c.mode;
    EXPECT_EQ(canvas.Brush().Style(), c.brush_style) << std::hex << c.color << " " << c.mode;
    // A clear brush paints no background, so its colour is left unchecked in those rows.
    if (c.brush_style == bsSolid) {
      EXPECT_EQ(canvas.Brush().Color(), c.brush) << std::hex << c.color;
    }
  }
}

// Text of the code pages whose letters may take combining marks (Hebrew 1255, Vietnamese
// 1258) is drawn whole: its last letter too, also when it is the only one.
TEST(TextStylePaintTest, TextInCodePagesWithCombiningMarksIsDrawnWhole) {
  const struct {
    TFontCharset charset;
    const char* bytes;
    const char16_t* text;
  } cases[] = {{177, "\xF9\xEC\xE5\xED", u"\u05E9\u05DC\u05D5\u05DD"}, {177, "\xE0", u"\u05D0"}, {163, "Vi\xEAt", u"Vi\u00EAt"}};
  for (const auto& c : cases) {
    // Each case gets a new sheet and canvas, so the charset and font of one do not carry over to
    // the next.
    TRVStyle style(nullptr);
    TRecordingCanvas canvas;
    TFontInfo* f = style.TextStyles()->Items(0);
    // The charset decides which code page turns the bytes into UTF-16; it has to be set before the
    // style is applied and the text drawn.
    f->Charset = c.charset;
    f->ApplyToCanvas(canvas, rvbdUnspecified, false);
    canvas.ClearLog();
    f->Draw(c.bytes, canvas, 0, 0, 0, 0, 100, 16, &style, {}, false, false, 0, rvbdUnspecified);
    auto outs = canvas.Calls("TextOut");
    // One call with the full text is expected: a split text would give more calls, and a lost last
    // letter a shorter string. For the single Hebrew letter that loss would leave nothing.
    ASSERT_EQ(outs.size(), 1u) << canvas.LogText();
    EXPECT_EQ(outs[0].Text, c.text) << Utf16ToUtf8(outs[0].Text);
  }
}

TEST(TextStylePaintTest, SpecialCharacterMarksAndTheGapBeforeText) {
  TRVStyle style(nullptr);
  TRecordingCanvas canvas;
  TFontInfo* f = style.TextStyles()->Items(0);
  f->ApplyToCanvas(canvas, rvbdUnspecified, false);
  canvas.ClearLog();
  // The text itself and the marks go through different canvas calls, so counting TextOutW finds
  // the marks alone: one middle dot for the one space.
  f->Draw("a b", canvas, 0, 0, 0, 0, 100, 16, &style, {rvtsSpecialCharacters}, false, false, 0, rvbdUnspecified);
  auto outs = canvas.Calls("TextOutW");
  ASSERT_EQ(outs.size(), 1u);  // the mark
  EXPECT_EQ(outs[0].Text, u"\u00B7");

  // ShownSpecialCharacters is global and selects which marks are shown, whatever the draw state
  // asks for. The old value is kept and put back so that the rest of this test and later ones see
  // the usual marks.
  const uint8_t saved = ShownSpecialCharacters;
  ShownSpecialCharacters = 0;
  canvas.ClearLog();
  f->Draw("a b", canvas, 0, 0, 0, 0, 100, 16, &style, {rvtsSpecialCharacters}, false, false, 0, rvbdUnspecified);
  EXPECT_TRUE(canvas.Calls("TextOutW").empty());
  ShownSpecialCharacters = saved;

  // With character spacing each character before the space moves the mark by the spacing
  // once ("ab cd": two characters, 2 x 5 pixels further right than without spacing).
  auto mark_x = [&](int32_t spacing) {
    // The spacing reaches the canvas only through ApplyToCanvas, so the style has to be applied
    // again for each value before drawing.
    f->CharSpacing = spacing;
    f->ApplyToCanvas(canvas, rvbdUnspecified, false);
    canvas.ClearLog();
    f->Draw("ab cd", canvas, 0, 0, 0, 0, 100, 16, &style, {rvtsSpecialCharacters}, false, false, 0, rvbdUnspecified);
    auto marks = canvas.Calls("TextOutW");
    EXPECT_EQ(marks.size(), 1u);
    // Without a mark the check above has already failed; -1 just avoids reading an empty list.
    return marks.empty() ? -1 : marks[0].Args[0];
  };
  const int32_t plain = mark_x(0);
  EXPECT_EQ(mark_x(5) - plain, 10);
  // A negative spacing pulls the mark to the left by the same rule: two characters before the
  // space, 2 x -1 = -2.
  EXPECT_EQ(mark_x(-1) - plain, -2);
  f->CharSpacing = 0;
  f->ApplyToCanvas(canvas, rvbdUnspecified, false);

  // A selected empty piece fills its gap in the unselected background.
  f->BackColor = clYellow;
  // The brush is set to the selection colour first, to show that the gap does not take it over.
  // The gap is 6 wide and starts at 10, so the fill ends at 16 and not at the full width of 20.
  canvas.Brush().SetColor(clHighlight);
  canvas.ClearLog();
  f->Draw("", canvas, 0, 6, 10, 0, 20, 16, &style, {rvtsSelected}, false, false, 0, rvbdUnspecified);
  auto fills = canvas.Calls("FillRect");
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].Args, (std::vector<int32_t>{10, 0, 16, 16}));
  EXPECT_EQ(fills[0].Brush.Color(), clYellow);
}

// Sets values at several depths (sets, nested border and background objects, a tab collection) and
// expects them back after a round trip. The reader creates the component from the class name in
// the stream, so the class has to be registered before reading.
TEST(StyleSheetStreamingTest, StylesStreamAndReadBack) {
  RegisterClass<TRVStyle>("TRVStyle");
  TRVStyle style(nullptr);
  style.SetName("Sheet");
  style.SpacesInTab = 4;
  TFontInfo* f = style.TextStyles()->Items(2);
  f->Protection = {rvprStickToBottom, rvprModifyProtect};
  f->ModifiedProperties = {rvfiColor};
  f->BiDiMode = rvbdRightToLeft;
  TParaInfo* p = style.ParaStyles()->Items(1);
  p->Border().Style = rvbDouble;
  p->Border().VisibleBorders().Top = false;
  p->Background().BorderOffsets().Left = 7;
  p->Tabs().Add()->SetPosition(40);
  p->ModifiedProperties2 = {rvpiTabs};

  TMemoryStream m;
  WriteComponentToStream(m, &style);
  const std::string bytes = Contents(m);
  // Defaults stay out; names of styles are always written.
  EXPECT_EQ(bytes.find("DefTabWidth"), std::string::npos);
  EXPECT_NE(bytes.find("Normal text"), std::string::npos);
  // Nested properties are stored under their dotted path, and only the side that differs from the
  // default is needed.
  EXPECT_NE(bytes.find("Border.VisibleBorders.Top"), std::string::npos);

  m.SetPosition(0);
  std::unique_ptr<TComponent> read(ReadComponentFromStream(m, nullptr));
  auto* back = dynamic_cast<TRVStyle*>(read.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->SpacesInTab, 4);
  // A new sheet already has six text styles of its own. The count is still six after reading, so
  // the streamed collection replaces them and is not added to them.
  ASSERT_EQ(back->TextStyles()->Count(), 6);
  EXPECT_TRUE(back->TextStyles()->Items(2)->SameProperties(f, false, false));
  EXPECT_EQ(back->TextStyles()->Items(2)->StyleName, "Subheading");
  ASSERT_EQ(back->ParaStyles()->Count(), 2);
  EXPECT_TRUE(back->ParaStyles()->Items(1)->SameProperties(p, false, false));
  EXPECT_EQ(back->ParaStyles()->Items(1)->Tabs().Items(0)->Position(), 40);
  UnRegisterClass("TRVStyle");
}

// The stream is built by hand: the length 13, the 13 letters of the name, a value byte and a zero
// that ends the property list. TFontInfo no longer has this as a value of its own; reading it sets
// two protection options instead.
TEST(StyleSheetStreamingTest, OldSingleSymbolsIsReadIntoProtection) {
  TFontInfos infos;
  TFontInfo* f = infos.Add();
  std::string bytes = std::string(1, 13) + "SingleSymbols" + std::string(1, 9) + std::string(1, 0);
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  m.SetPosition(0);
  TReader r(m);
  r.ReadProperties(f);
  EXPECT_EQ(f->Protection, (TRVProtectOptions{rvprStyleProtect, rvprDoNotAutoSwitch}));
}

}  // namespace rvstylesheet_test
}  // namespace pelvar

namespace pelvar {
namespace rvstylesheet_test {

// A style sheet of a program's own style classes: every style its collections make, the
// invalid-index styles and the styles read back by the component streaming are of its
// classes, and a published property of its own travels with them.
class TMarkedFontInfo : public TFontInfo {
 public:
  using TFontInfo::TFontInfo;
  // Equal to the default given in DefinePublished, so a style that never sets it does not write
  // it.
  int32_t Mark = 0;
  void DefinePublished(TPublishedProperties& props) override {
    // The inherited properties have to be declared as well, or the streamed style would carry
    // nothing but Mark.
    TFontInfo::DefinePublished(props);
    props.Integer("Mark", Mark, 0);
  }
};
// Adds nothing to its base; the separate type is what lets dynamic_cast tell whether the
// collection made the right class. The list class below serves the same purpose.
class TMarkedParaInfo : public TParaInfo {
 public:
  using TParaInfo::TParaInfo;
};
class TMarkedListInfo : public TRVListInfo {
 public:
  using TRVListInfo::TRVListInfo;
};
class TMarkedStyle : public TRVStyle {
 public:
  // The classes are handed to the base constructor because the default styles are made there, when
  // a virtual function of this class could not yet be reached. Classes is static for the same
  // reason: it runs before the object exists.
  explicit TMarkedStyle(TComponent* owner) : TRVStyle(owner, Classes()) {}
  static TRVStyleClasses Classes() {
    TRVStyleClasses c;
    c.TextStyleClass = TCollection::ItemClass<TMarkedFontInfo>();
    c.ParaStyleClass = TCollection::ItemClass<TMarkedParaInfo>();
    c.ListStyleClass = TCollection::ItemClass<TMarkedListInfo>();
    return c;
  }
};

// Goes through each way a style can come into being: the defaults made by the constructor, Add, an
// index out of range, and reading from a stream.
TEST(StyleSheetTest, ADescendantSheetMakesStylesOfItsOwnClasses) {
  TMarkedStyle style(nullptr);
  ASSERT_EQ(style.TextStyles()->Count(), 6);
  for (int32_t i = 0; i < 6; ++i) EXPECT_NE(dynamic_cast<TMarkedFontInfo*>(style.TextStyles()->Items(i)), nullptr);
  EXPECT_EQ(style.TextStyles()->Items(4)->StyleName, "Jump 1");
  EXPECT_NE(dynamic_cast<TMarkedParaInfo*>(style.ParaStyles()->Items(1)), nullptr);
  EXPECT_NE(dynamic_cast<TMarkedListInfo*>(style.ListStyles()->Add()), nullptr);
  // The invalid-index styles are of the same classes (and still look invalid).
  TFontInfo* bad = style.TextStyles()->Items(99);
  EXPECT_NE(dynamic_cast<TMarkedFontInfo*>(bad), nullptr);
  EXPECT_EQ(bad->BackColor, clRed);
  EXPECT_NE(dynamic_cast<TMarkedParaInfo*>(style.ParaStyles()->Items(-1)), nullptr);

  // 42 differs from the default 0, so it has to be written, and finding it again proves that the
  // reader made the derived class and knew its property.
  static_cast<TMarkedFontInfo*>(style.TextStyles()->Items(3))->Mark = 42;
  RegisterClass<TMarkedStyle>("TMarkedStyle");
  TMemoryStream m;
  WriteComponentToStream(m, &style);
  m.SetPosition(0);
  std::unique_ptr<TComponent> read(ReadComponentFromStream(m, nullptr));
  // Done straight after reading, before the assertions that can end the test early, so the
  // registration does not remain for other tests.
  UnRegisterClass("TMarkedStyle");
  auto* back = dynamic_cast<TMarkedStyle*>(read.get());
  ASSERT_NE(back, nullptr);
  auto* f = dynamic_cast<TMarkedFontInfo*>(back->TextStyles()->Items(3));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Mark, 42);
  EXPECT_EQ(back->ListStyles()->Count(), 1);
  EXPECT_NE(dynamic_cast<TMarkedListInfo*>(back->ListStyles()->Items(0)), nullptr);
}

// The list-style and template setters copy another collection's contents; the sheet's own
// collection given to itself changes nothing.
TEST(StyleSheetTest, ListStyleAndTemplateSettersCopy) {
  TRVStyle a(nullptr), b(nullptr);
  b.ListStyles()->Add()->StyleName = "Bullets";
  b.ListStyles()->Add()->StyleName = "Numbers";
  b.StyleTemplates()->Add()->SetName("Heading");
  a.SetListStyles(b.ListStyles());
  a.SetStyleTemplates(b.StyleTemplates());
  ASSERT_EQ(a.ListStyles()->Count(), 2);
  EXPECT_EQ(a.ListStyles()->Items(1)->StyleName, "Numbers");
  // Different addresses show that the styles themselves were copied, so each sheet owns its own
  // and can be destroyed without the other.
  EXPECT_NE(a.ListStyles()->Items(1), b.ListStyles()->Items(1));
  ASSERT_EQ(a.StyleTemplates()->Count(), 1);
  // As with the text styles, a collection given to itself must survive: the counts stay at 2 and
  // 1.
  a.SetListStyles(a.ListStyles());
  a.SetStyleTemplates(a.StyleTemplates());
  EXPECT_EQ(a.ListStyles()->Count(), 2);
  EXPECT_EQ(a.StyleTemplates()->Count(), 1);
}

}  // namespace rvstylesheet_test
}  // namespace pelvar
