// Printing text that stands in table cells (a recording printer canvas at 600 dpi, the test
// font): in every print colour mode a cell's text prints in the colour that the same text
// style gets in the main text, its hyperlinks and checkpoints are reported to the printing
// component as those of the main text are; and the page background picture is what
// lies under an item printed on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <map>
#include <string>

#include "platform/codepage.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/view/CRVPrintData.h"
#include "richtext/view/DocView.h"
#include "richtext/view/RVBack.h"
#include "tests/richtext/edit/print_fixture.h"

namespace pelvar {
namespace {

using printtest::TOnePagePrinter;

class TableCellPrintTest : public viewtest::TQtSuite {
 protected:
  TableCellPrintTest() {
    view.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    view.SetStyle(&style);
    view.Color = clWindow;
    red = style.TextStyles()->Count();
    TFontInfo* r = style.TextStyles()->Add();
    r->Color = 0x0000FF;
    r->BackColor = 0xFFFF00;
    link = style.TextStyles()->Count();
    TFontInfo* l = style.TextStyles()->Add();
    l->Color = 0xFF0000;
    l->Jump = true;
  }
  // The same content in the main text (names ending in "M") and in the one cell of a table
  // (ending in "C"): red text on a coloured background, a hyperlink, a checkpoint on a word.
  void Fill() {
    auto add = [&](TCustomRVData& d, const std::string& suffix) {
      d.AddTextItem("Red" + suffix, red, 0);
      d.AddTextItem("Link" + suffix, link, 0);
      d.AddCheckpoint("cp" + suffix, false, TRVTag());
      d.AddTextItem("Mark" + suffix, 0, 0);
    };
    add(*view.RVData, "M");
    auto* t = new TRVTableItemInfo(view.RVData.get(), 1, 1);
    TRVTableCellData* cell = t->GetCells(0, 0);
    cell->Clear();
    add(*cell, "C");
    view.RVData->AddItem("", t);
  }
  TRVStyle style{nullptr};
  TCustomDocView view;
  int32_t red = 0, link = 0;
};

// The font and brush colours each word was printed with.
std::map<std::string, std::pair<TColor, TColor>> PrintedColours(const TRecordingCanvas& c) {
  std::map<std::string, std::pair<TColor, TColor>> r;
  for (const TCanvasCall& call : c.Log())
    if (call.HasText && !call.Text.empty()) {
      const std::string text = Utf16ToUtf8(call.Text);
      r[text] = {call.Font.Color(), call.Brush.Style() == bsClear ? clNone : call.Brush.Color()};
    }
  return r;
}

TEST_F(TableCellPrintTest, CellTextPrintsInTheColourModeAndReportsItsLinksAndCheckpoints) {
  Fill();
  for (uint8_t mode : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TOnePagePrinter pc(&view);
    TCustomMainPtblRVData doc(&pc);
    doc.ColorMode = mode;
    pc.Paginate(doc);
    pc.Canvas().ClearLog();
    doc.DrawPage(1, pc.Canvas(), false, false);
    const auto colours = PrintedColours(pc.Canvas());
    for (const char* word : {"Red", "Link", "Mark"}) {
      SCOPED_TRACE(word);
      const std::string m = std::string(word) + "M", c = std::string(word) + "C";
      ASSERT_TRUE(colours.count(m) && colours.count(c));
      EXPECT_EQ(colours.at(c).first, colours.at(m).first);
    }
    // Grey, black and white, and black text: no red left on paper.
    if (mode >= 2) EXPECT_NE(colours.at("RedC").first, static_cast<TColor>(0x0000FF));
    EXPECT_EQ(pc.Links, (std::vector<std::string>{"LinkM", "LinkC"}));
    EXPECT_EQ(pc.Checkpoints, (std::vector<std::string>{"MarkM", "MarkC"}));
  }
}

// A green page background picture: while the page is printed, what lies under an item at
// any place of the printable area is green (not the document's white).
TEST_F(TableCellPrintTest, ThePageBackgroundPictureLiesUnderThePrintedItems) {
  view.RVData->AddTextItem("Text", 0, 0);
  TRVBackground back(false);
  TBitmap green(4, 4, 0xFF00C000u);
  back.AssignImage(&green, nullptr, true);
  back.Style = bsTiled;
  class TProbe : public TCustomMainPtblRVData {
   public:
    using TCustomMainPtblRVData::TCustomMainPtblRVData;
    std::vector<TColor> Under;
    void DoPagePostpaint(TCanvas&, int32_t, bool) override {
      TRVScreenAndDevice sad;
      GetResolutions(*GetCanvas(), sad);
      for (TPoint at : {TPoint{0, 0}, TPoint{37, 11}}) {
        TRVBitmap probe(2, 2, 0xFF000000u);
        DrawBackToBitmap(at.X, at.Y, probe, sad, false);
        const uint32_t argb = probe.Image.At(1, 1);
        Under.push_back(static_cast<TColor>(((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16)));
      }
    }
  };
  TOnePagePrinter pc(&view);
  pc.Background = &back;
  TProbe doc(&pc);
  pc.Paginate(doc);
  doc.DrawPage(1, pc.Canvas(), false, false);
  EXPECT_EQ(doc.Under, (std::vector<TColor>{0x00C000, 0x00C000}));
}

}  // namespace
}  // namespace pelvar
