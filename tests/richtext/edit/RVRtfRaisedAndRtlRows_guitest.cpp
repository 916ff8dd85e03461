// RTF as word processors write it, read into a viewer and painted on the recording canvas
// (the test font): text raised with "\up" stands above the line's baseline and text lowered
// with "\dn" below it, at the size the document gives (not on the baseline, as "\super" and
// "\sub" text is not either); a right-to-left row ("\rtlrow") is drawn with its first cell
// on the right.
#include <gtest/gtest.h>

#include <QApplication>
#include <vector>
#include <string>

#include "platform/codepage.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/view/DocView.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class RtfLookTest : public viewtest::TQtSuite {
 protected:
  // The document read with styles added as needed, formatted and painted: each text drawn
  // and where.
  std::vector<std::pair<std::string, TPoint>> Paint(const std::string& rtf, TRVReaderStyleMode mode = rvrsAddIfNeeded) {
    view = std::make_unique<TCustomDocView>();
    view->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    view->SetStyle(&style);
    view->resize(500, 300);
    view->HandleNeeded();
    TRVRTFReaderProperties p;
    p.TextStyleMode = mode;
    p.ParaStyleMode = mode;
    TStringStream in(rtf);
    int32_t index = 0;
    EXPECT_EQ(p.ReadRTFFromStream(in, view->RVData.get(), index), rtf_ec_OK);
    view->Format();
    TRecordingCanvas canvas(500, 300, std::make_shared<viewtest::TTestFont>());
    view->RVData->PaintTo(canvas, TRect{0, 0, 500, 300});
    std::vector<std::pair<std::string, TPoint>> drawn;
    for (const TCanvasCall& call : canvas.Log())
      if (call.HasText && call.Args.size() >= 2) drawn.emplace_back(Utf16ToUtf8(call.Text), TPoint{call.Args[0], call.Args[1]});
    return drawn;
  }
  // Where the text holding the word was drawn.
  static TPoint At(const std::vector<std::pair<std::string, TPoint>>& drawn, const std::string& word) {
    for (const auto& [text, p] : drawn)
      if (text.find(word) != std::string::npos) return p;
    ADD_FAILURE() << word << " not drawn";
    return TPoint{-1000, -1000};
  }
  int32_t StyleOf(const std::string& word) {
    for (int32_t i = 0; i < view->RVData->ItemCount(); ++i)
      if (view->RVData->GetItemTextRaw(i).rfind(word, 0) == 0) return view->RVData->GetItem(i)->StyleNo;
    return -1;
  }
  TRVStyle style{nullptr};
  std::unique_ptr<TCustomDocView> view;
};

TEST_F(RtfLookTest, TextRaisedOrLoweredByADistanceStandsOffTheBaseline) {
  const auto at = Paint(
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 base {\\up6 high} {\\dn6 low} {\\up6\\fs16 small} "
      "{\\super sup} {\\sub sub}\\par}");
  // The same size as the base text: its top stands higher (raised) or lower (lowered).
  EXPECT_LT(At(at, "high").Y, At(at, "base").Y);
  EXPECT_GT(At(at, "low").Y, At(at, "base").Y);
  // Raised text keeps the size it is given (8 points), where superscript text is shown at
  // half the size it is written with.
  TFontInfos* ts = style.TextStyles();
  EXPECT_EQ(ts->Items(StyleOf("small"))->Size, 8);
  EXPECT_GT(ts->Items(StyleOf("small"))->VShift, 0);
  EXPECT_GT(ts->Items(StyleOf("high"))->VShift, 0);
  EXPECT_LT(ts->Items(StyleOf("low"))->VShift, 0);
  EXPECT_EQ(ts->Items(StyleOf("high"))->Size, 12);
  EXPECT_EQ(ts->Items(StyleOf("base"))->VShift, 0);
}

// A row marked right to left, as Word writes it (its properties again before "\\row") and as a
// short writer does: the first cell is drawn on the right, the second on the left, with the
// reader's closest styles and with styles added as needed.
TEST_F(RtfLookTest, ARightToLeftRowIsDrawnFromTheRight) {
  const std::string word_row =
      "\\trowd \\irow0\\irowband0\\rtlrow\\trgaph108\\trleft-108\\cellx1000\\cellx2000\\pard \\rtlpar\\qr \\intbl "
      "first\\cell second\\cell\\pard \\rtlpar\\ql \\intbl {\\trowd \\irow0\\irowband0\\rtlrow\\trgaph108\\trleft-108"
      "\\cellx1000\\cellx2000\\row }";
  const std::string short_row = "\\trowd\\rtlrow\\cellx1000\\cellx2000\\pard\\intbl first\\cell second\\cell\\row";
  for (const std::string& row : {word_row, short_row})
    for (TRVReaderStyleMode mode : {rvrsUseClosest, rvrsAddIfNeeded}) {
      SCOPED_TRACE(row.substr(0, 40) + (mode == rvrsUseClosest ? " closest" : " added"));
      const auto at = Paint("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 before\\par " + row + "\\pard after\\par}", mode);
      EXPECT_GT(At(at, "first").X, At(at, "second").X);
    }
}

}  // namespace
}  // namespace pelvar
