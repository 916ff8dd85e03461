// The table item and the RTF import of tables: grid operations with spans; RTF rows placed on
// shared column boundaries (splits, 1-twip tolerance, horizontal and vertical merges, rows
// starting further right, content after the last row, nested tables, tables ignored, page
// breaks inside a cell); a document with a merged-cell table through the native format and
// through RTF; the HTML table read by Chromium; and a merged-cell table written by LibreOffice.
#include "richtext/edit/RVTable.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/codepage.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvtable_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

std::string CellText(TCustomRVData* cell) {
  std::string out;
  for (int32_t i = 0; cell && i < cell->ItemCount(); ++i) {
    if (i > 0 && cell->IsParaStart(i)) out += "/";
    out += AnsiToUtf8(cell->GetItemTextRaw(i));
  }
  return out;
}

// The grid as text: rows separated by ';', cells by ',', a covered position as '-', a cell
// with spans as text[rows x cols].
std::string Grid(TRVTableItemInfo* t) {
  std::string out;
  for (int32_t r = 0; r < t->RowCount(); ++r) {
    if (r) out += ";";
    for (int32_t c = 0; c < t->ColCount(); ++c) {
      if (c) out += ",";
      TRVTableCellData* cell = t->GetCells(r, c);
      if (!cell) {
        out += "-";
        continue;
      }
      out += CellText(cell);
      if (cell->RowSpan > 1 || cell->ColSpan > 1)
        out += "[" + std::to_string(cell->RowSpan) + "x" + std::to_string(cell->ColSpan) + "]";
    }
  }
  return out;
}

// A new cell holds one empty paragraph: the cell's text replaces it.
void SetCell(TRVTableItemInfo* t, int32_t r, int32_t c, const AnsiString& text, int32_t style_no = 0) {
  TRVTableCellData* cell = t->GetCells(r, c);
  cell->Clear();
  cell->AddTextItem(text, style_no, 0);
}

TEST(RVTable, GridOperations) {
  Doc d;
  TRVTableItemInfo t(&d.data, 3, 3);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) SetCell(&t, r, c, std::to_string(r * 3 + c));
  t.MergeCells(0, 0, 2, 2);
  EXPECT_EQ(Grid(&t), "0/1/3/4[2x2],-,2;-,-,5;6,7,8");
  // A rectangle that cuts the merged cell is refused.
  t.MergeCells(1, 1, 2, 1);
  EXPECT_EQ(Grid(&t), "0/1/3/4[2x2],-,2;-,-,5;6,7,8");
  // A column inserted inside the merged cell widens it.
  t.InsertCols(1, 1, -1);
  EXPECT_EQ(Grid(&t), "0/1/3/4[2x3],-,-,2;-,-,-,5;6,,7,8");
  t.InsertRows(1, 1, -1);
  EXPECT_EQ(Grid(&t), "0/1/3/4[3x3],-,-,2;-,-,-,;-,-,-,5;6,,7,8");
  EXPECT_THROW(t.InsertRows(9, 1, -1), EDocViewError);
  t.DeleteCols(3, 1, false);
  EXPECT_EQ(Grid(&t), "0/1/3/4[3x3],-,-;-,-,-;-,-,-;6,,7");
  t.DeleteEmptyRows();
  EXPECT_EQ(Grid(&t), "0/1/3/4[1x3],-,-;6,,7");
}

TRVTableItemInfo* ImportTable(TCustomRVData& d, const std::string& body, int32_t item = -1,
                              TRVRTFReaderProperties* props = nullptr) {
  TRVRTFReaderProperties own;
  TRVRTFReaderProperties& p = props ? *props : own;
  TStringStream in("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 " + body + "}");
  int32_t index = d.ItemCount();
  EXPECT_EQ(p.ReadRTFFromStream(in, &d, index), rtf_ec_OK);
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d.GetItem(i)))
      if (item < 0 || i == item) return t;
  return nullptr;
}

TEST(RTFTableImport, RowsOnSharedBoundaries) {
  struct {
    const char* name;
    const char* rtf;
    const char* grid;
  } cases[] = {
      {"plain", "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row\\trowd\\cellx1000\\cellx2000\\intbl c\\cell d\\cell\\row",
       "a,b;c,d"},
      {"split", "\\trowd\\cellx2000\\cellx4000\\intbl a\\cell b\\cell\\row\\trowd\\cellx1000\\cellx2000\\cellx4000\\intbl c\\cell "
                "d\\cell e\\cell\\row",
       "a[1x2],-,b;c,d,e"},
      {"1 twip apart", "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row\\trowd\\cellx1001\\cellx1999\\intbl c\\cell d\\cell\\row",
       "a,b;c,d"},
      {"2 twips apart", "\\trowd\\cellx1000\\intbl a\\cell\\row\\trowd\\cellx1002\\intbl c\\cell\\row", "a,;c[1x2],-"},
      {"vertical merge", "\\trowd\\clvmgf\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row\\trowd\\clvmrg\\cellx1000\\cellx2000\\intbl "
                         "\\cell d\\cell\\row",
       "a[2x1],b;-,d"},
      {"horizontal merge", "\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx3000\\intbl a\\cell\\cell b\\cell\\row",
       "a[1x2],-,b"},
      {"row further right", "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row\\trowd\\trleft1000\\cellx2000\\intbl c\\cell\\row",
       "a,b;,c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVTableItemInfo* t = ImportTable(d.data, c.rtf);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Grid(t), c.grid);
    EXPECT_EQ(d.data.ItemCount(), 1);
  }
}

TEST(RTFTableImport, ContentAfterTheLastRowNestedTablesAndIgnoredTables) {
  {
    Doc d;
    TRVTableItemInfo* t = ImportTable(d.data, "\\intbl x\\par y");
    EXPECT_EQ(t, nullptr);
    ASSERT_EQ(d.data.ItemCount(), 2);
    EXPECT_EQ(d.data.GetItemTextRaw(0), "x");
    EXPECT_EQ(d.data.GetItemTextRaw(1), "y");
  }
  {
    Doc d;
    TRVTableItemInfo* t = ImportTable(
        d.data,
        "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell \\pard\\intbl\\itap2 i\\nestcell{\\*\\nesttableprops\\trowd\\cellx500"
        "\\nestrow}\\pard\\intbl b\\cell\\row\\pard after");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ColCount(), 2);
    TRVTableCellData* inner_cell = t->GetCells(0, 1);
    ASSERT_NE(inner_cell, nullptr);
    auto* inner = dynamic_cast<TRVTableItemInfo*>(inner_cell->GetItem(0));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Grid(inner), "i");
    EXPECT_EQ(CellText(t->GetCells(0, 0)), "a");
    EXPECT_EQ(d.data.GetItemTextRaw(d.data.ItemCount() - 1), "after");
  }
  {
    Doc d;
    TRVRTFReaderProperties p;
    p.IgnoreTables = true;
    EXPECT_EQ(ImportTable(d.data, "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row", -1, &p), nullptr);
    EXPECT_GE(d.data.ItemCount(), 2);
    EXPECT_EQ(d.data.GetItemTextRaw(0), "a");
  }
}

// A document with Czech text, a tab, a break and a table with a merged cell.
void FillSample(TCustomRVData& d) {
  d.AddTextItem(CZ("Úvod: kůň"), 0, 0);
  auto* t = new TRVTableItemInfo(&d, 2, 3);
  SetCell(t, 0, 0, CZ("sloučená buňka"), 1);
  SetCell(t, 0, 2, "b");
  SetCell(t, 1, 0, "c");
  SetCell(t, 1, 1, CZ("ď"));
  SetCell(t, 1, 2, "e");
  t->MergeCells(0, 0, 2, 1);
  t->CellBorderWidth = 1;
  d.AddItem("", t);
  d.AddTextItem(CZ("Závěr"), 0, 0);
}

// A page break inside a cell starts only a new paragraph there: a cell holds no page
// breaks. The one after the table still breaks the page.
TEST(RTFTableImport, PageBreaksInsideACellAreParagraphs) {
  Doc c;
  TRVRTFReaderProperties p;
  TStringStream in(
      "{\\rtf1\\ansi x\\par\\trowd\\cellx2000\\cellx4000\\pard\\intbl a\\par\\page b\\cell c\\cell\\row"
      "\\pard\\page y}");
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &c.data, index), rtf_ec_OK);
  ASSERT_EQ(c.data.ItemCount(), 3);
  auto* t = dynamic_cast<TRVTableItemInfo*>(c.data.GetItem(1));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Grid(t), "a/b,c");
  TRVTableCellData* cell = t->GetCells(0, 0);
  for (int32_t i = 0; i < cell->ItemCount(); ++i) EXPECT_FALSE(cell->GetItem(i)->GetPageBreakBefore()) << i;
  EXPECT_TRUE(c.data.GetItem(2)->GetPageBreakBefore());
}

TEST(RVTable, NativeFormatRoundTrip) {
  Doc a;
  FillSample(a.data);
  TMemoryStream m;
  ASSERT_TRUE(a.data.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  m.SetPosition(0);
  Doc b;
  TColor c = clNone;
  ASSERT_TRUE(b.data.LoadRVFFromStream(m, c, nullptr, nullptr));
  ASSERT_EQ(b.data.ItemCount(), 3);
  auto* ta = dynamic_cast<TRVTableItemInfo*>(a.data.GetItem(1));
  auto* tb = dynamic_cast<TRVTableItemInfo*>(b.data.GetItem(1));
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(Grid(tb), Grid(ta));
  EXPECT_EQ(tb->GetCells(0, 0)->GetItemStyle(0), 1);
  EXPECT_EQ(tb->CellBorderWidth, 1);
  EXPECT_EQ(b.data.GetItemTextRaw(2), CZ("Závěr"));
}

TEST(RVTable, RTFRoundTripAndPeers) {
  Doc a;
  FillSample(a.data);
  // A vertical merge too: "b" over both rows of the last column.
  dynamic_cast<TRVTableItemInfo*>(a.data.GetItem(1))->MergeCells(0, 2, 1, 2);
  TMemoryStream m;
  ASSERT_TRUE(a.data.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  Doc c;
  TRVRTFReaderProperties p;
  TStringStream in(rtf);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &c.data, index), rtf_ec_OK);
  ASSERT_EQ(c.data.ItemCount(), 3) << rtf;
  auto* tc = dynamic_cast<TRVTableItemInfo*>(c.data.GetItem(1));
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(Grid(tc), Grid(dynamic_cast<TRVTableItemInfo*>(a.data.GetItem(1))));
  EXPECT_EQ(tc->GetCells(0, 0)->GetItemStyle(0), 1);
  EXPECT_EQ(c.data.GetItemTextRaw(2), CZ("Závěr"));

  test::TempDir dir("rtftable");
  const std::string file = dir.File("t.rtf");
  std::ofstream(file, std::ios::binary) << rtf;
  if (test::HaveProgram("pandoc")) {
    test::CommandResult r = test::RunCommand({"pandoc", "-f", "rtf", "-t", "html", file});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("<table"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("sloučená buňka"), std::string::npos) << r.output;
  }
  if (test::HaveProgram("soffice")) {
    test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                              "--convert-to", "html", "--outdir", dir.Path(), file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string html = test::ReadFile(dir.File("t.html"));
    EXPECT_NE(html.find("colspan=\"2\""), std::string::npos) << html;
    EXPECT_NE(html.find("rowspan=\"2\""), std::string::npos) << html;
  }
}

// A table's width, spacing and border colours written to RTF come back: the family's own
// width in pixels as given, the spacing between cells and around them from the rows'
// spacing, one border colour making a plain coloured border. A table whose rows give no
// spacing gets the default spacing (-1).
TEST(RTFTableImport, WidthSpacingAndBorderColoursTravelThroughRTF) {
  Doc a;
  a.data.AddTextItem("a", 0, 0);
  auto* t = new TRVTableItemInfo(&a.data, 2, 2);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 2; ++c) SetCell(t, r, c, "x");
  t->BestWidth = 300;
  t->CellHSpacing = 4;
  t->CellVSpacing = 6;
  t->BorderVSpacing = 8;
  t->BorderWidth = 1;
  t->CellBorderWidth = 1;
  t->BorderStyle = rvtbColor;
  t->BorderColor = t->BorderLightColor = clRed;
  t->CellBorderStyle = rvtbColor;
  t->CellBorderColor = t->CellBorderLightColor = clBlue;
  a.data.AddItem("", t);
  TMemoryStream m;
  ASSERT_TRUE(a.data.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  Doc b;
  TRVRTFReaderProperties p;
  TStringStream in(rtf);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &b.data, index), rtf_ec_OK);
  ASSERT_EQ(b.data.ItemCount(), 2) << rtf;
  auto* back = dynamic_cast<TRVTableItemInfo*>(b.data.GetItem(1));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->BestWidth, 300);
  EXPECT_EQ(back->CellHSpacing, 4);
  EXPECT_EQ(back->BorderHSpacing, 4);
  EXPECT_EQ(back->CellVSpacing, 6);
  EXPECT_EQ(back->BorderVSpacing, 8);
  EXPECT_EQ(back->BorderWidth, 1);
  EXPECT_EQ(back->BorderStyle, rvtbColor);
  EXPECT_EQ(back->BorderColor, clRed);
  EXPECT_EQ(back->BorderLightColor, clRed);
  EXPECT_EQ(back->CellBorderStyle, rvtbColor);
  EXPECT_EQ(back->GetCells(0, 0)->BorderColor, clBlue);

  Doc c;
  TStringStream plain("{\\rtf1\\trowd\\trgaph108\\cellx1440\\cellx2880\\intbl a\\cell b\\cell\\row}");
  index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(plain, &c.data, index), rtf_ec_OK);
  auto* t2 = dynamic_cast<TRVTableItemInfo*>(c.data.GetItem(0));
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->CellHSpacing, -1);
  EXPECT_EQ(t2->CellVSpacing, -1);
  EXPECT_EQ(t2->BorderVSpacing, 0);
}

TEST(RVTable, HTMLTableInChromium) {
  Doc a;
  FillSample(a.data);
  test::TempDir dir("htmltable");
  for (bool css : {false, true}) {
    TMemoryStream m;
    int32_t no = 0;
    TColor cur = clNone;
    ASSERT_TRUE(css ? a.data.SaveHTMLToStreamEx(m, "", "t", "img", "", "", "", rvsoUTF8, clNone, cur, no, 0, 0, 0, 0,
                                                nullptr)
                    : a.data.SaveHTMLToStream(m, "", "t", "img", rvsoUTF8, clNone, no, 0, 0, 0, 0, nullptr));
    const std::string html(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    EXPECT_NE(html.find("<td colspan=2"), std::string::npos) << html;
    if (!test::HaveProgram("chromium")) continue;
    const std::string file = dir.File(css ? "css.html" : "plain.html");
    std::ofstream(file, std::ios::binary) << html;
    test::CommandResult r = test::RunCommand({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                              "--user-data-dir=" + dir.Path() + "/chr", "--dump-dom", "file://" + file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    auto count = [&](const std::string& what) {
      size_t n = 0;
      for (size_t at = r.output.find(what); at != std::string::npos; at = r.output.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("<table"), 1u) << r.output;
    EXPECT_EQ(count("<tr"), 2u) << r.output;
    EXPECT_EQ(count("<td"), 5u) << r.output;
    EXPECT_NE(r.output.find("sloučená buňka"), std::string::npos);
  }
}

TEST(RTFTableImport, MergedCellTableWrittenByLibreOffice) {
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("lotable");
  const std::string html = dir.File("in.html");
  std::ofstream(html) << "<html><body><p>Před tabulkou</p><table border=1>"
                         "<tr><td colspan=2>Sloučeno</td><td>c</td></tr>"
                         "<tr><td>d</td><td>e</td><td>f</td></tr></table><p>Za tabulkou</p></body></html>";
  auto convert = [&](const std::string& file, const std::vector<std::string>& how) {
    std::vector<std::string> argv{"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo"};
    argv.insert(argv.end(), how.begin(), how.end());
    argv.insert(argv.end(), {"--outdir", dir.Path(), file});
    test::CommandResult r = test::RunCommand(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  };
  // The HTML page becomes a Writer document (ODT), and that document RTF.
  convert(html, {"--infilter=HTML (StarWriter)", "--convert-to", "odt"});
  convert(dir.File("in.odt"), {"--convert-to", "rtf"});
  Doc d;
  TRVRTFReaderProperties p;
  p.UnicodeMode = rvruMixed;
  TStringStream in(test::ReadFile(dir.File("in.rtf")));
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
  TRVTableItemInfo* t = nullptr;
  for (int32_t i = 0; i < d.data.ItemCount() && !t; ++i) t = dynamic_cast<TRVTableItemInfo*>(d.data.GetItem(i));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Grid(t), "Sloučeno[1x2],-,c;d,e,f");
}

}  // namespace rvtable_test
}  // namespace pelvar

namespace pelvar {
namespace rvtable_test {

// Tables nested three deep, written as RTF: LibreOffice reads every cell's text at every
// depth (its text export shows them all, in order) and the cells keep their fonts; our own
// reader gives back the same nesting. A reader that skips the nested-table destination
// must still find the nested cells' text outside it.
TEST(RVTable, NestedTablesThreeDeepReadByLibreOffice) {
  Doc a;
  TFontInfo* mono = a.style.TextStyles()->Add();
  mono->FontName = "Courier New";
  const int32_t mono_no = a.style.TextStyles()->Count() - 1;
  a.data.AddTextItem(CZ("před"), 0, 0);
  auto* t1 = new TRVTableItemInfo(&a.data, 1, 2);
  SetCell(t1, 0, 0, "L1a");
  SetCell(t1, 0, 1, "L1b");
  auto* t2 = new TRVTableItemInfo(t1->GetCells(0, 0), 1, 2);
  SetCell(t2, 0, 0, "L2a", mono_no);
  SetCell(t2, 0, 1, "L2b");
  auto* t3 = new TRVTableItemInfo(t2->GetCells(0, 1), 1, 2);
  SetCell(t3, 0, 0, "L3a", mono_no);
  SetCell(t3, 0, 1, "L3b");
  t2->GetCells(0, 1)->AddItem("", t3);
  t1->GetCells(0, 0)->AddItem("", t2);
  a.data.AddItem("", t1);
  a.data.AddTextItem("po", 0, 0);
  TMemoryStream m;
  ASSERT_TRUE(a.data.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));

  // Our reader: the same tables, nested the same way.
  Doc b;
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  TStringStream in(rtf);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &b.data, index), rtf_ec_OK);
  ASSERT_EQ(b.data.ItemCount(), 3) << rtf;
  auto* u1 = dynamic_cast<TRVTableItemInfo*>(b.data.GetItem(1));
  ASSERT_NE(u1, nullptr) << rtf;
  ASSERT_EQ(Grid(u1), "L1a/,L1b") << rtf;
  TCustomRVData* c1 = u1->GetCells(0, 0);
  ASSERT_EQ(c1->ItemCount(), 2) << rtf;
  auto* u2 = dynamic_cast<TRVTableItemInfo*>(c1->GetItem(1));
  ASSERT_NE(u2, nullptr) << rtf;
  EXPECT_EQ(Grid(u2), "L2a,L2b/") << rtf;
  auto* u3 = dynamic_cast<TRVTableItemInfo*>(u2->GetCells(0, 1)->GetItem(1));
  ASSERT_NE(u3, nullptr) << rtf;
  EXPECT_EQ(Grid(u3), "L3a,L3b") << rtf;
  EXPECT_EQ(b.style.TextStyles()->Items(u3->GetCells(0, 0)->GetItemStyle(0))->FontName, "Courier New");
  EXPECT_EQ(b.style.TextStyles()->Items(u2->GetCells(0, 0)->GetItemStyle(0))->FontName, "Courier New");

  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("lonested");
  const std::string file = dir.File("t.rtf");
  std::ofstream(file, std::ios::binary) << rtf;
  for (const char* format : {"txt:Text (encoded):UTF8", "html"}) {
    test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                              "--convert-to", format, "--outdir", dir.Path(), file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  std::string text = test::ReadFile(dir.File("t.txt"));
  std::string words;
  for (char ch : text) words += (ch == '\n' || ch == '\r' || ch == '\t') ? ' ' : ch;
  size_t at = 0;
  for (const char* word : {"před", "L1a", "L2a", "L3a", "L3b", "L1b", "po"}) {
    const size_t found = words.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << " in: " << words << "\n" << rtf;
    at = found;
  }
  // The fonts of the nested cells as LibreOffice shows them.
  const std::string html = test::ReadFile(dir.File("t.html"));
  for (const char* word : {"L2a", "L3a"}) {
    const size_t w = html.find(std::string(word) + "<");
    ASSERT_NE(w, std::string::npos) << html;
    const size_t cell = html.rfind("<td", w);
    ASSERT_NE(cell, std::string::npos) << html;
    EXPECT_NE(html.substr(cell, w - cell).find("Courier New"), std::string::npos) << word << ": " << html.substr(cell, w - cell + 4);
  }
}

}  // namespace rvtable_test
}  // namespace pelvar

namespace pelvar {
namespace rvtable_test {

// Grids no document needs are refused with the reader's code for a failed event, quickly
// and without building them (a row of thousands of cells); a large table that a real
// document has still arrives whole.
TEST(RTFTableImport, AbsurdGridsAreRefused) {
  auto row_of_cells = [](int cells) {
    std::string rtf = "{\\rtf1 \\trowd\\cellx1000\\pard\\intbl ";
    for (int i = 0; i < cells; ++i) rtf += "x\\cell ";
    return rtf + "\\row}";
  };
  auto plain_table = [](int rows, int cols) {
    std::string rtf = "{\\rtf1 ";
    for (int r = 0; r < rows; ++r) {
      rtf += "\\trowd";
      for (int c = 1; c <= cols; ++c) rtf += "\\cellx" + std::to_string(c * 500);
      rtf += "\\pard\\intbl ";
      for (int c = 0; c < cols; ++c) rtf += std::to_string(r) + "\\cell ";
      rtf += "\\row ";
    }
    return rtf + "}";
  };
  struct {
    std::string name, rtf;
    uint8_t code;
  } cases[] = {
      {"a row of 5,000 cells", row_of_cells(5000), rtf_ec_Exception},
      {"a row of 60 cells", row_of_cells(60), rtf_ec_OK},
      {"200 rows of 30 columns", plain_table(200, 30), rtf_ec_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    TStringStream in(c.rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), c.code);
    if (c.code != rtf_ec_OK) continue;
    auto* t = dynamic_cast<TRVTableItemInfo*>(d.data.GetItem(0));
    ASSERT_NE(t, nullptr);
    EXPECT_GE(t->ColCount(), 30);
  }
}

// Grids that grow row by row: rows that each split the last column once more, and a column
// merged down a long table. The grid limit refuses the first when it grows past the input's
// share, quickly; below that it arrives whole, each earlier row's cells over the same
// boundaries; the merged column is one cell however many rows it spans.
TEST(RTFTableImport, GridsGrowingRowByRow) {
  // Row r: "a<r>" up to 10 (r + 1) twips, "b<r>" from there to the right edge.
  auto splitting_rows = [](int rows) {
    std::string rtf = "{\\rtf1 ";
    for (int r = 0; r < rows; ++r)
      rtf += "\\trowd\\cellx" + std::to_string(10 * (r + 1)) + "\\cellx40000\\pard\\intbl a" + std::to_string(r) +
             "\\cell b" + std::to_string(r) + "\\cell\\row ";
    return rtf + "}";
  };
  // Row 0 starts a merged first column that every later row continues.
  auto merged_column = [](int rows) {
    std::string rtf = "{\\rtf1 ";
    for (int r = 0; r < rows; ++r)
      rtf += std::string(r ? "\\trowd\\clvmrg" : "\\trowd\\clvmgf") + "\\cellx1000\\cellx2000\\pard\\intbl " +
             (r ? "" : "top") + "\\cell b" + std::to_string(r) + "\\cell\\row ";
    return rtf + "}";
  };
  struct {
    std::string name, rtf;
    uint8_t code;
    int rows;
    bool merged_column;
  } cases[] = {
      {"150 rows splitting the last column", splitting_rows(150), rtf_ec_OK, 150, false},
      {"2,000 rows splitting the last column", splitting_rows(2000), rtf_ec_Exception, 0, false},
      {"a column merged down 2,000 rows", merged_column(2000), rtf_ec_OK, 2000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    TStringStream in(c.rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), c.code);
    if (c.code != rtf_ec_OK) continue;
    ASSERT_EQ(d.data.ItemCount(), 1);
    auto* t = dynamic_cast<TRVTableItemInfo*>(d.data.GetItem(0));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->RowCount(), c.rows);
    if (c.merged_column) {
      ASSERT_EQ(t->ColCount(), 2);
      EXPECT_EQ(t->GetCells(0, 0)->RowSpan, c.rows);
      EXPECT_EQ(CellText(t->GetCells(0, 0)), "top");
      for (int r = 0; r < c.rows; ++r) {
        if (r > 0) {
          ASSERT_EQ(t->GetCells(r, 0), nullptr) << r;
        }
        ASSERT_EQ(CellText(t->GetCells(r, 1)), "b" + std::to_string(r));
      }
      continue;
    }
    ASSERT_EQ(t->ColCount(), c.rows + 1);
    for (int r = 0; r < c.rows; ++r) {
      TRVTableCellData* a = t->GetCells(r, 0);
      TRVTableCellData* b = t->GetCells(r, r + 1);
      ASSERT_TRUE(a && b) << r;
      ASSERT_EQ(CellText(a) + " " + CellText(b), "a" + std::to_string(r) + " b" + std::to_string(r));
      ASSERT_EQ(a->ColSpan, r + 1);
      ASSERT_EQ(b->ColSpan, c.rows - r);
    }
  }
}

}  // namespace rvtable_test
}  // namespace pelvar
