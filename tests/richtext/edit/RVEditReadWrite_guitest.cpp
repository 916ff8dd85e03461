// Documents read into and written from an editor, and layouts made before an editor is shown
// (offscreen, the test font): a linked picture the owner marks unusable gives way to the
// picture the document carries; a document formatted while its control was hidden fits the
// client area the control shows with; an emptied table ends no paragraph in RTF; style names
// holding ";" survive the RTF style sheet; a document inserted at the caret brings its stored
// background colour to the editor when the editor loads backgrounds.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/application.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVItem.h"
#include "platform/streams.h"
#include "richtext/model/RVRTF.h"
#include "richtext/model/RVRTFProps.h"
#include "support/process.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class EditorReadTest : public viewtest::TQtSuite {
 protected:
  static std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
  TRVStyle style{nullptr};
};

// INCLUDEPICTURE with a picture of its own as the field's result: the owner's OnImportPicture
// answers the link; when the handler marks its answer unusable through the control, the
// field's own picture is read instead; the mark lasts for one answer only.
TEST_F(EditorReadTest, AnImportedPictureMarkedInvalidGivesWayToTheDocumentsOwn) {
  test::TempDir dir("rtfimport");
  const std::string png = test::ReadFile(std::string(PELVAR_SOURCE_DIR) + "/tests/richtext/model/fixtures/red4.png");
  test::WriteFile(dir.File("pic.png"), png);
  const std::string rtf = "{\\rtf1 a{\\field{\\*\\fldinst INCLUDEPICTURE \"pic.png\"}{\\fldrslt {\\pict\\pngblip\\picw4\\pich4 " +
                          Hex(png) + "}}}b\\par}";
  test::WriteFile(dir.File("doc.rtf"), rtf);
  for (const bool mark : {true, false}) {
    SCOPED_TRACE(mark ? "marked invalid" : "valid");
    TDocViewEdit e;
    e.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e.SetStyle(&style);
    e.resize(400, 300);
    e.HandleNeeded();
    e.Format();
    int asked = 0;
    e.OnImportPicture = [&](TCustomDocView* control, const AnsiString&, int32_t, int32_t, TGraphic*& graphic) {
      ++asked;
      EXPECT_EQ(static_cast<TCustomDocView*>(&e)->ImportedPictureInvalid, 0);
      graphic = new TBitmap(8, 2, 0xFF0000FFu);
      if (mark) control->ImportedPictureInvalid = 1;
    };
    e.RTFReadProperties()->PictureAllowedFolder = dir.Path();
    ASSERT_TRUE(e.InsertRTFFromFile(dir.File("doc.rtf")));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(e.ImportedPictureInvalid, 0);
    std::vector<std::pair<int32_t, int32_t>> pictures;
    for (int32_t i = 0; i < e.RVData->ItemCount(); ++i)
      if (auto* pic = dynamic_cast<TRVGraphicItemInfo*>(e.RVData->GetItem(i)); pic && pic->Image)
        pictures.emplace_back(pic->Image->Width(), pic->Image->Height());
    EXPECT_EQ(pictures, (std::vector<std::pair<int32_t, int32_t>>{mark ? std::make_pair(4, 4) : std::make_pair(8, 2)}));
  }
}

// An editor filled and formatted while hidden is laid out for the client area it has once
// shown (its vertical bar, which the editor always shows, takes its place from the start): a
// table of the whole width stands inside the client area, and nothing changes when it shows.
TEST_F(EditorReadTest, ADocumentFormattedBeforeShownFitsTheShownClientArea) {
  for (const bool shown_first : {false, true}) {
    SCOPED_TRACE(shown_first ? "shown, then formatted" : "formatted, then shown");
    TDocViewEdit e;
    e.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e.SetStyle(&style);
    e.resize(600, 300);
    if (shown_first) e.show();
    e.HandleNeeded();
    e.RVData->AddTextItem("before", 0, 0);
    auto* table = new TRVTableItemInfo(e.RVData.get(), 2, 2);
    table->BestWidth = -100;
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 2; ++c) {
        table->GetCells(r, c)->Clear();
        table->GetCells(r, c)->AddTextItem("x", 0, 0);
      }
    e.RVData->AddItem("", table);
    e.Format();
    if (!shown_first) e.show();
    QCoreApplication::processEvents();
    const int32_t area = e.ClientWidth() - e.LeftMargin - e.RightMargin;
    EXPECT_EQ(table->GetWidth(), area) << "client width " << e.ClientWidth();
    EXPECT_EQ(e.RVData->GetAreaWidth(), e.ClientWidth());
  }
}

// A table whose rows were all deleted writes nothing to RTF and ends no paragraph: the page
// break of the paragraph after it is written, and the paragraphs around it stay apart
// (LibreOffice reads "before" and "after" as two paragraphs, as the family's reader does).
TEST_F(EditorReadTest, AnEmptiedTableEndsNoParagraphInRTF) {
  TDocViewEdit e;
  e.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  e.SetStyle(&style);
  e.resize(400, 300);
  e.HandleNeeded();
  e.RVData->AddTextItem("before", 0, 0);
  auto* table = new TRVTableItemInfo(e.RVData.get(), 2, 2);
  e.RVData->AddItem("", table);
  e.RVData->AddTextItem("after", 0, 0);
  e.RVData->GetItem(2)->SetPageBreakBefore(true);
  e.Format();
  table->DeleteRows(0, 2, false);
  ASSERT_EQ(table->RowCount(), 0);
  TMemoryStream m;
  ASSERT_TRUE(e.SaveRTFToStream(m, false));
  const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  EXPECT_EQ(rtf.find("\\row"), std::string::npos) << rtf;
  // The page break before "after" is written: no table ended the paragraph before it.
  EXPECT_NE(rtf.find("\\page"), std::string::npos) << rtf;

  TDocViewEdit back;
  back.SetStyle(&style);
  back.resize(400, 300);
  back.HandleNeeded();
  TStringStream in(rtf);
  ASSERT_TRUE(back.InsertRTFFromStream(in));
  std::vector<std::string> paragraphs;
  for (int32_t i = 0; i < back.RVData->ItemCount(); ++i)
    if (back.RVData->GetItem(i)->StyleNo >= 0) {
      if (back.RVData->IsParaStart(i) || paragraphs.empty()) paragraphs.emplace_back();
      paragraphs.back() += back.RVData->GetItemTextRaw(i);
    }
  EXPECT_EQ(paragraphs, (std::vector<std::string>{"before", "after"})) << rtf;

  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("emptytable");
  test::WriteFile(dir.File("t.rtf"), rtf);
  test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                            "--convert-to", "txt:Text", "--outdir", dir.Path(), dir.File("t.rtf")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string text = test::ReadFile(dir.File("t.txt"));
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::string joined;
  for (char c : text)
    if (c != '\r') joined += c == '\n' ? '|' : c;
  EXPECT_EQ(joined.substr(0, 13), "before|after|") << text;
}

// Style names holding ";" written into the RTF style sheet come back whole: the family's
// reader and LibreOffice read each name up to the last ";" of its entry.
TEST_F(EditorReadTest, StyleNamesWithSemicolonsSurviveRTF) {
  TRVStyle named{nullptr};
  while (named.TextStyles()->Count() < 2) named.TextStyles()->Add();
  while (named.ParaStyles()->Count() < 2) named.ParaStyles()->Add();
  named.ParaStyles()->Items(1)->StyleName = "Body; main";
  named.TextStyles()->Items(1)->StyleName = "Stress;strong";
  named.TextStyles()->Items(1)->Style.Include(fsBold);
  TDocViewEdit e;
  e.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  e.SetStyle(&named);
  e.resize(400, 300);
  e.HandleNeeded();
  e.RTFOptions.Include(rvrtfSaveStyleSheet);
  e.RVData->AddTextItem("plain", 0, 1);
  e.RVData->AddTextItem("bold", 1, -1);
  e.Format();
  TMemoryStream m;
  ASSERT_TRUE(e.SaveRTFToStream(m, false));
  const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));

  TRVRTFReader reader(nullptr);
  TStringStream in(rtf);
  ASSERT_EQ(reader.Parse(in), rtf_ec_OK) << rtf;
  std::vector<std::string> names;
  for (int32_t i = 0; i < reader.StyleSheet().Count(); ++i) names.push_back(reader.StyleSheet().Items(i)->Name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Body; main"), names.end()) << rtf;
  EXPECT_NE(std::find(names.begin(), names.end(), "Stress;strong"), names.end()) << rtf;

  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("stylenames");
  test::WriteFile(dir.File("s.rtf"), rtf);
  test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                            "--convert-to", "fodt", "--outdir", dir.Path(), dir.File("s.rtf")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string fodt = test::ReadFile(dir.File("s.fodt"));
  EXPECT_NE(fodt.find("style:display-name=\"Body; main\""), std::string::npos);
  EXPECT_NE(fodt.find("style:display-name=\"Stress;strong\""), std::string::npos);
}

// A document saved with its background colour and inserted at the caret: an editor that
// loads backgrounds takes the colour (and paints it), one that does not keeps its own; the
// text arrives either way.
TEST_F(EditorReadTest, AnInsertedDocumentBringsItsBackgroundColourWhenAsked) {
  constexpr TColor kYellow = 0x00FFFF;
  auto make = [&](const char* text) {
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(200, 100);
    e->HandleNeeded();
    e->RVData->AddTextItem(text, 0, 0);
    e->Format();
    return e;
  };
  auto source = make("ab");
  source->Color = kYellow;
  source->RVFOptions.Include(rvfoSaveBack);
  TMemoryStream saved;
  ASSERT_TRUE(source->SaveRVFToStream(saved, false));
  for (const bool load_back : {true, false}) {
    SCOPED_TRACE(load_back);
    auto e = make("xy");
    e->Color = clWhite;
    if (load_back) e->RVFOptions.Include(rvfoLoadBack);
    e->EditData()->SetCaretAt(0, 3);
    saved.SetPosition(0);
    ASSERT_TRUE(e->InsertRVFFromStream(saved));
    EXPECT_EQ(e->RVData->GetItemTextRaw(0), "xyab");
    EXPECT_EQ(e->Color, load_back ? kYellow : clWhite);
    const QImage shown = e->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xFFFFFFu, load_back ? 0xFFFF00u : 0xFFFFFFu);
  }
}

}  // namespace
}  // namespace pelvar
