// The viewer control (offscreen Qt) with what hostile or unusual documents bring: a lone high
// surrogate before a right-to-left letter is measured with the real fonts, a style table
// whose character scale is out of all measure is read and formatted, sizes and positions
// that overflow are refused before the scroller changes anything, text in a double-byte code
// page is counted in characters by the edit-control messages, a control item made by its
// constructor is laid out as its control, and the document's operations and HTML paragraph
// hook are reached through the viewer.
#include <gtest/gtest.h>

#include <QPushButton>
#include <climits>

#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/view/DocView.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class ViewerHostileInputTest : public viewtest::TQtSuite {
 protected:
  // A viewer with the suite's style sheet; the test font unless real_fonts.
  std::unique_ptr<TCustomDocView> Make(bool real_fonts = false) {
    auto v = std::make_unique<TCustomDocView>();
    if (!real_fonts) v->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    v->SetStyle(&style);
    v->resize(300, 200);
    v->HandleNeeded();
    return v;
  }
  TRVStyle style{nullptr};
};

TEST_F(ViewerHostileInputTest, ALoneHighSurrogateBeforeAHebrewLetterIsMeasured) {
  auto v = Make(true);
  TRVRTFReaderProperties p;
  p.UnicodeMode = rvruOnlyUnicode;
  p.TextStyleMode = rvrsAddIfNeeded;
  style.TextStyles()->Items(0)->Unicode = true;
  for (const char* rtf :
       {"{\\rtf1\\ansi\\uc0 a\\u-10179\\u1488 b\\par}", "{\\rtf1\\ansi\\uc0 \\u-10179\\u1488\\u-10179}",
        "{\\rtf1\\ansi\\uc0 \\u1488\\u-10179 \\u-9216\\u1489}"}) {
    SCOPED_TRACE(rtf);
    v->Clear();
    TStringStream in(rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, v->RVData.get(), index), rtf_ec_OK);
    ASSERT_TRUE(v->GetItem(0)->ItemOptions.Contains(rvioUnicodeText));
    v->Format();
    ASSERT_GT(v->RVData->DrawLines.Count(), 0);
    EXPECT_GT(v->RVData->DrawLines[0]->Width, 0);
  }
}

TEST_F(ViewerHostileInputTest, AStyleTableWithAHugeCharacterScaleIsReadAndFormatted) {
  TRVStyle written(nullptr);
  written.TextStyles()->Items(0)->CharScale = 400000000;
  TCustomRVData doc;
  doc.SetRVStyle(&written);
  doc.AddTextItem("scaled", 0, 0);
  doc.SetRVFOptions(TRVFOptions{rvfoSaveTextStyles, rvfoSaveParaStyles});
  doc.SetFlags(doc.GetFlags() | 0x100);  // the style tables are written
  TMemoryStream m;
  ASSERT_TRUE(doc.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  auto v = Make();
  v->RVFTextStylesReadMode = rvf_sInsertMerge;
  m.SetPosition(0);
  bool read = false;
  EXPECT_NO_THROW(read = v->LoadRVFFromStream(m));
  EXPECT_TRUE(read);
  ASSERT_EQ(v->GetItemCount(), 1);
  EXPECT_EQ(style.TextStyles()->Items(v->GetItemStyle(0))->CharScale, RV_MAX_CHAR_SCALE);
  EXPECT_GT(v->RVData->DrawLines.Count(), 0);
}

TEST_F(ViewerHostileInputTest, OverflowingSizesAndPositionsChangeNothing) {
  auto v = Make();
  for (int i = 0; i < 30; ++i) v->AddTextBlock("line", 0, 0, 0);
  v->Format();
  const int32_t x = v->XSize, y = v->YSize;
  for (auto [xs, ys] : {std::pair{INT32_MIN, 10}, std::pair{10, INT32_MIN}, std::pair{INT32_MIN + 1, INT32_MIN + 1}}) {
    EXPECT_THROW(v->UpdateScrollBars(xs, ys, true, true), EIntOverflow);
    EXPECT_EQ(v->XSize, x);
    EXPECT_EQ(v->YSize, y);
  }
  // A position whose pixel distance overflows: neither the position nor the bar moves.
  v->UpdateScrollBars(v->XSize, INT32_MAX / 2, true, true);
  v->SetVSmallStep(8);
  v->UpdateScrollBars(v->XSize, INT32_MAX / 2, true, true);
  const int32_t pos = v->VPos;
  int scrolled = 0;
  v->OnVScrolled = [&](TRVScroller*) { ++scrolled; };
  EXPECT_THROW(v->SetVPos(INT32_MAX / 4, true), EIntOverflow);
  EXPECT_EQ(v->VPos, pos);
  EXPECT_EQ(v->VBarInfo().Pos, pos);
  EXPECT_EQ(scrolled, 0);
  // Within range it scrolls as before.
  v->SetVPos(100, true);
  EXPECT_EQ(v->VPos, 100);
  EXPECT_EQ(scrolled, 1);
}

TEST_F(ViewerHostileInputTest, DoubleByteTextIsCountedInCharacters) {
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  style.TextStyles()->Items(1)->Charset = SHIFTJIS_CHARSET;
  auto v = Make();
  // "日本ab" and "ソx": the second byte of "ソ" is a backslash.
  v->RVData->AddTextItem("\x93\xFA\x96\x7B" "ab", 1, 0);
  v->RVData->AddTextItem("\x83\x5Cx", 1, 0);
  v->Format();
  EXPECT_EQ(v->WMGetTextLength(), 7);
  char16_t buf[16] = {};
  EXPECT_EQ(v->WMGetText(16, buf), 7);
  EXPECT_EQ(std::u16string(buf), u"日本ab\rソx");
  // Characters 1 to 3: from after "日" to after "a".
  v->EMSetSel(1, 3);
  int32_t si, so, ei, eo;
  v->RVData->GetSelBoundsEx(si, so, ei, eo, false);
  EXPECT_EQ(si, 0);
  EXPECT_EQ(so, 3);
  EXPECT_EQ(ei, 0);
  EXPECT_EQ(eo, 6);
  int32_t s = -1, e = -1;
  v->EMGetSel(&s, &e);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(e, 3);
  // In the second paragraph: after "ソ".
  v->EMSetSel(6, 6);
  v->RVData->GetSelBoundsEx(si, so, ei, eo, false);
  EXPECT_EQ(si, 1);
  EXPECT_EQ(so, 3);
  v->EMGetSel(&s, &e);
  EXPECT_EQ(s, 6);
}

class TTallButton : public QPushButton, public TObject {
 public:
  TTallButton() : QPushButton("OK") { resize(50, 60); }
};

TEST_F(ViewerHostileInputTest, AControlItemMadeByItsConstructorIsLaidOutAsItsControl) {
  auto v = Make();
  auto* item = new TRVControlItemInfo(v->RVData.get());
  item->Control = new TTallButton();
  v->AddItem("ctl1", item);
  v->Format();
  ASSERT_EQ(v->RVData->DrawLines.Count(), 1);
  EXPECT_GE(v->RVData->DrawLines[0]->Height, 60);
  EXPECT_GE(v->RVData->DrawLines[0]->Width, 50);
}

TEST_F(ViewerHostileInputTest, TheDocumentsOperationsAndHTMLParagraphHookAreReachedThroughTheViewer) {
  auto v = Make();
  v->AddTextBlock("first\nsecond", 0, 0, 0);
  v->Format();
  EXPECT_EQ(v->GetItem(1), v->RVData->GetItem(1));
  EXPECT_EQ(v->GetItemStyle(1), 0);
  EXPECT_EQ(v->IsTextItem(1), 1);
  EXPECT_EQ(v->GetOffsAfterItem(1), 7);
  EXPECT_TRUE(v->IsFromNewLine(1));
  int32_t value = -1;
  EXPECT_FALSE(v->GetItemExtraIntProperty(1, 0, value));
  EXPECT_EQ(v->GetSelectedImage(), nullptr);

  std::vector<int32_t> closed;
  v->OnSaveHTMLParaCode = [&](TCustomDocView* sender, TCustomRVData*, int32_t item_no, bool, bool opening,
                              AnsiString& code) {
    EXPECT_EQ(sender, v.get());
    if (!opening) closed.push_back(item_no);
    code = "<!--p" + IntToStr(item_no) + "-->";
  };
  TCustomDocView other;
  other.AssignEvents(v.get());
  EXPECT_TRUE(static_cast<bool>(other.OnSaveHTMLParaCode));
  TMemoryStream html;
  TColor cur = clNone;
  int32_t image_no = 0;
  ASSERT_TRUE(v->RVData->SaveHTMLToStreamEx(html, "", "t", "img", "", "", "", rvsoUTF8, clNone, cur, image_no, 0, 0, 0,
                                            0, nullptr));
  const std::string out(reinterpret_cast<const char*>(html.Memory()), static_cast<size_t>(html.Size()));
  EXPECT_EQ(closed, (std::vector<int32_t>{0, 1}));
  EXPECT_NE(out.find("<!--p1-->"), std::string::npos) << out;
}

}  // namespace
}  // namespace pelvar
