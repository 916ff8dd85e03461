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
#include "richtext/model/RVUni.h"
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

// Text printed on paper is the text the screen shows: right-to-left text of a code page
// (Hebrew 1255, Arabic 1256) and in UTF-16, Indic conjuncts and Hangul jamo sequences long
// enough to be cut into lines (on the screen and, at other places, on the page), in the main
// text and in a cell. Every character is drawn once on the screen and once on the page, in
// the same order, and no drawn piece starts inside a cluster (before a mark or a jamo vowel
// or final, after a virama): a cluster is shaped whole.
TEST_F(TableCellPrintTest, PrintedTextIsTheScreensCharactersWithItsClustersWhole) {
  const struct {
    const char* name;
    uint32_t code_page;  // 0: UTF-16
    std::u16string word;
  } cases[] = {
      {"Hebrew, code page 1255", 1255, u"שלום עולם "},
      {"Arabic, code page 1256", 1256, u"مرحبا بالعالم "},
      {"Hebrew, UTF-16", 0, u"שָׁלוֹם עוֹלָם "},
      {"Devanagari conjuncts, UTF-16", 0, u"क्षत्रियक्ष्म"},
      {"Hangul jamo, UTF-16", 0, u"\u1112\u1161\u11AB\u1100\u116E\u11A8\u110B\u1165"},
      {"Devanagari conjuncts, UTF-8", 65001, u"क्षत्रियक्ष्म"},
      {"Hangul jamo, UTF-8", 65001, u"\u1112\u1161\u11AB\u1100\u116E\u11A8\u110B\u1165"},
      // One cluster wider than the line, its marks running on far past the cut.
      {"a letter with 60 spacing vowel signs, UTF-16", 0, u"\u0915" + std::u16string(60, u'\u093E')},
      {"a letter with 60 spacing vowel signs, UTF-8", 65001, u"\u0915" + std::u16string(60, u'\u093E')},
  };
  auto inside_cluster = [](char16_t before, char16_t at) {
    const bool mark = (at >= 0x0900 && at <= 0x0903) || (at >= 0x093A && at <= 0x094F) || (at >= 0x05B0 && at <= 0x05C7) ||
                      (at >= 0x064B && at <= 0x065F) || (at >= 0x1160 && at <= 0x11FF);
    return mark || before == 0x094D;
  };
  for (const auto& c : cases)
    for (const bool in_cell : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_cell ? ", in a cell" : ""));
      std::u16string text;
      for (int i = 0; i < 40; ++i) text += c.word;
      view.Clear();
      TFontInfo* f = style.TextStyles()->Items(0);
      f->Unicode = c.code_page == 0;
      style.DefCodePage = c.code_page == 0 ? 1252 : c.code_page;
      const std::string raw = c.code_page == 0 ? RVU_WideStringToRawUnicode(WideString(text))
                                               : RVU_UnicodeToAnsi(c.code_page, RVU_WideStringToRawUnicode(WideString(text)));
      ASSERT_EQ(c.code_page == 0 ? text : RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(c.code_page, raw)), text);
      TCustomRVData* d = view.RVData.get();
      if (in_cell) {
        auto* t = new TRVTableItemInfo(view.RVData.get(), 1, 1);
        t->GetCells(0, 0)->Clear();
        d = t->GetCells(0, 0);
        view.RVData->AddItem("", t);
      }
      d->AddTextItem(raw, 0, 0);
      view.resize(250, 200);
      view.HandleNeeded();
      view.Format();
      // The characters of the pieces drawn, one piece after another.
      auto drawn = [&](const TRecordingCanvas& canvas) {
        std::vector<std::u16string> pieces;
        for (const TCanvasCall& call : canvas.Log())
          if (call.HasText && !call.Text.empty()) pieces.push_back(call.Text);
        return pieces;
      };
      auto chars = [](const std::vector<std::u16string>& pieces) {
        std::u16string all;
        for (const auto& p : pieces)
          for (char16_t ch : p)
            if (ch != u' ') all += ch;
        return all;
      };
      std::u16string letters;
      for (char16_t ch : text)
        if (ch != u' ') letters += ch;
      TRecordingCanvas screen(250, 100000, std::make_shared<viewtest::TTestFont>());
      view.RVData->PaintTo(screen, TRect{0, 0, 250, 100000});
      const std::vector<std::u16string> on_screen = drawn(screen);
      TOnePagePrinter pc(&view);
      TCustomMainPtblRVData doc(&pc);
      pc.Paginate(doc);
      pc.Canvas().ClearLog();
      doc.DrawPage(1, pc.Canvas(), false, false);
      const std::vector<std::u16string> on_paper = drawn(pc.Canvas());
      // In the main text the lines are cut (a cell is as wide as its longest word).
      if (!in_cell) {
        EXPECT_GT(on_screen.size(), 2u);
        EXPECT_GT(on_paper.size(), 1u);
      }
      EXPECT_EQ(chars(on_screen), letters) << "screen";
      EXPECT_EQ(chars(on_paper), letters) << "paper";
      for (const auto* pieces : {&on_screen, &on_paper})
        for (size_t k = 1; k < pieces->size(); ++k) {
          const std::u16string& prev = (*pieces)[k - 1];
          const std::u16string& cur = (*pieces)[k];
          EXPECT_FALSE(inside_cluster(prev.back(), cur.front()))
              << (pieces == &on_screen ? "screen" : "paper") << " piece " << k << ": " << Utf16ToUtf8(prev) << " | " << Utf16ToUtf8(cur);
        }
    }
}

}  // namespace
}  // namespace pelvar
