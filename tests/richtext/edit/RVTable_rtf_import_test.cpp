// The RTF import of tables, beyond their grids: reading errors while tables are open,
// nested ones included (the import returns the reader's error code, the document keeps what
// came before the broken table and can be written and read back, nothing of the open tables
// is left behind; hand-written cases and a document LibreOffice writes, with one byte
// changed); and rows that read right to left.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/codepage.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvtable_rtf_import_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

std::string Text(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    if (i > 0 && d.IsParaStart(i)) out += "/";
    out += d.GetItem(i)->StyleNo < 0 ? "#" : d.GetItemTextRaw(i);
  }
  return out;
}

// The document written as RTF and in the native format reads back with as many items.
void ExpectWritesAndReadsBack(TCustomRVData& d) {
  TMemoryStream rtf;
  ASSERT_TRUE(d.SaveRTFToStream(rtf, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  rtf.SetPosition(0);
  Doc back;
  TRVRTFReaderProperties p;
  int32_t index = 0;
  EXPECT_EQ(p.ReadRTFFromStream(rtf, &back.data, index), rtf_ec_OK);
  EXPECT_EQ(Text(back.data), Text(d));
  TMemoryStream rvf;
  ASSERT_TRUE(d.SaveRVFToStream(rvf, false, nullptr, nullptr, clNone));
  rvf.SetPosition(0);
  // The native format refers to the styles the import added: read with the same sheet.
  TCustomRVData again;
  again.SetRVStyle(d.GetRVStyle());
  TColor color = clNone;
  ASSERT_TRUE(again.LoadRVFFromStream(rvf, color, nullptr, nullptr));
  EXPECT_EQ(Text(again), Text(d));
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RTFTableImportErrors, ReadingErrorInsideOpenTablesReturnsTheErrorAndKeepsTheDocument) {
  const std::string inner_start = "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell \\pard\\intbl\\itap2 ";
  const std::string inner_row = "{\\*\\nesttableprops\\trowd\\cellx500\\nestrow}";
  const std::string lists = "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc23{\\leveltext\\'01\\'b7;}}"
                            "\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}";
  struct {
    const char* name;
    std::string body;
    bool lists;
    uint8_t code;
  } cases[] = {
      {"bad hex escape in a cell at nesting level 2", inner_start + "i\\'3$ j\\nestcell" + inner_row, false,
       rtf_ec_InvalidHex},
      {"bad hex escape in a list item of a nested cell", inner_start + "\\ls1\\ilvl0 i\\'3$ j\\nestcell" + inner_row, true,
       rtf_ec_InvalidHex},
      {"bad hex escape after a nested row", inner_start + "i\\nestcell" + inner_row + "\\pard\\intbl\\itap2 k\\'3$",
       false, rtf_ec_InvalidHex},
      {"bad hex escape in the outer row after a finished nested table",
       inner_start + "i\\nestcell" + inner_row + "\\pard\\intbl b\\cell\\row\\pard\\intbl c\\'3$", false,
       rtf_ec_InvalidHex},
      {"bad hex escape at nesting level 3",
       inner_start + "i\\nestcell\\pard\\intbl\\itap3 x\\'3$", false, rtf_ec_InvalidHex},
      {"1,100 nested cells open in one row", inner_start + Repeat("i\\nestcell ", 1100), false, rtf_ec_Exception},
      {"input ending inside a nested cell", inner_start + "{i", false, rtf_ec_UnmatchedBrace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    p.ParaStyleMode = rvrsAddIfNeeded;
    p.TextStyleMode = rvrsAddIfNeeded;
    TStringStream in("{\\rtf1{\\fonttbl{\\f0 Arial;}}" + std::string(c.lists ? lists : "") +
                     "\\f0 before\\par " + c.body + "}");
    int32_t index = 0;
    EXPECT_EQ(p.ReadRTFFromStream(in, &d.data, index), c.code);
    // What stood before the table is in; no part of a table that never ended is.
    ASSERT_GE(d.data.ItemCount(), 1);
    EXPECT_EQ(d.data.GetItemTextRaw(0), "before");
    for (int32_t i = 0; i < d.data.ItemCount(); ++i)
      EXPECT_EQ(dynamic_cast<TRVTableItemInfo*>(d.data.GetItem(i)), nullptr) << i;
    ExpectWritesAndReadsBack(d.data);
    // The same reader reads a sound document after the failed one.
    Doc next;
    TStringStream good("{\\rtf1\\f0 " + inner_start + "i\\nestcell" + inner_row + "\\pard\\intbl b\\cell\\row}");
    index = 0;
    EXPECT_EQ(p.ReadRTFFromStream(good, &next.data, index), rtf_ec_OK);
    ASSERT_EQ(next.data.ItemCount(), 1);
    EXPECT_NE(dynamic_cast<TRVTableItemInfo*>(next.data.GetItem(0)), nullptr);
  }
}

// A nested table written by LibreOffice, one byte of a nested cell's text changed into a
// character that is no hex digit.
TEST(RTFTableImportErrors, NestedTableWrittenByLibreOfficeWithOneByteChanged) {
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("lonested");
  const std::string html = dir.File("in.html");
  std::ofstream(html) << "<html><body><p>Před tabulkou</p><table border=1><tr><td>vnější</td><td>"
                         "<table border=1><tr><td>vnitřní 1</td><td>vnitřní 2</td></tr></table>"
                         "</td></tr></table><p>Za tabulkou</p></body></html>";
  auto convert = [&](const std::string& file, const std::vector<std::string>& how) {
    std::vector<std::string> argv{"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo"};
    argv.insert(argv.end(), how.begin(), how.end());
    argv.insert(argv.end(), {"--outdir", dir.Path(), file});
    test::CommandResult r = test::RunCommand(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  };
  convert(html, {"--infilter=HTML (StarWriter)", "--convert-to", "odt"});
  convert(dir.File("in.odt"), {"--convert-to", "rtf"});
  const std::string rtf = test::ReadFile(dir.File("in.rtf"));
  ASSERT_NE(rtf.find("\\nestcell"), std::string::npos) << "LibreOffice wrote no nested table";
  {
    // The document as written reads whole, the nested table in the outer table's cell.
    Doc d;
    TRVRTFReaderProperties p;
    TStringStream in(rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
    TRVTableItemInfo* outer = nullptr;
    for (int32_t i = 0; i < d.data.ItemCount() && !outer; ++i)
      outer = dynamic_cast<TRVTableItemInfo*>(d.data.GetItem(i));
    ASSERT_NE(outer, nullptr);
    bool nested = false;
    for (int32_t c = 0; c < outer->ColCount(); ++c) {
      TRVTableCellData* cell = outer->GetCells(0, c);
      for (int32_t i = 0; cell && i < cell->ItemCount(); ++i)
        nested = nested || dynamic_cast<TRVTableItemInfo*>(cell->GetItem(i)) != nullptr;
    }
    EXPECT_TRUE(nested);
  }
  // "vnitřní": the "ř" is written as a Unicode escape with a hex escape for readers without
  // Unicode ("\'3f"); its second digit becomes "$".
  const size_t word = rtf.find("vnit");
  ASSERT_NE(word, std::string::npos);
  const size_t hex = rtf.find("\\'3f", word);
  ASSERT_NE(hex, std::string::npos);
  ASSERT_LT(hex, rtf.find("\\nestcell", word));
  std::string damaged = rtf;
  damaged[hex + 3] = '$';
  Doc d;
  TRVRTFReaderProperties p;
  p.UnicodeMode = rvruMixed;
  TStringStream in(damaged);
  int32_t index = 0;
  EXPECT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_InvalidHex);
  EXPECT_EQ(Text(d.data).rfind(CZ("Před tabulkou"), 0), 0u) << Text(d.data);
  ExpectWritesAndReadsBack(d.data);
}

}  // namespace rvtable_rtf_import_test
}  // namespace pelvar

namespace pelvar {
namespace rvtable_rtf_import_test {

// "rtlrow" makes a table read right to left: it stands in a right-to-left paragraph, which
// mirrors it (its first column on the right); "ltrrow" and rows without it do not.
TEST(RTFTableImport, RightToLeftRows) {
  struct {
    const char* name;
    const char* row;
    TRVReaderStyleMode mode;
    bool rtl;
  } cases[] = {
      {"rtlrow, styles added", "\\trowd\\rtlrow\\cellx1000\\cellx2000", rvrsAddIfNeeded, true},
      {"rtlrow, closest style", "\\trowd\\rtlrow\\cellx1000\\cellx2000", rvrsUseClosest, true},
      {"ltrrow", "\\trowd\\ltrrow\\cellx1000\\cellx2000", rvrsAddIfNeeded, false},
      {"no word", "\\trowd\\cellx1000\\cellx2000", rvrsAddIfNeeded, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    d.style.ParaStyles()->Add()->BiDiMode = rvbdRightToLeft;
    TRVRTFReaderProperties p;
    p.ParaStyleMode = c.mode;
    TStringStream in(std::string("{\\rtf1\\f0 ") + c.row + "\\intbl a\\cell b\\cell\\row\\pard after\\par}");
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
    TRVTableItemInfo* t = nullptr;
    for (int32_t i = 0; i < d.data.ItemCount() && !t; ++i) t = dynamic_cast<TRVTableItemInfo*>(d.data.GetItem(i));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(d.data.GetParaBiDiMode(t->ParaNo) == rvbdRightToLeft, c.rtl);
  }
}

}  // namespace rvtable_rtf_import_test
}  // namespace pelvar

namespace pelvar {
namespace rvtable_rtf_import_test {

// Hairline borders (no width, "brdrhair", or a width of a few twips) are borders: the grid
// shows them one pixel wide; a table without borders has none.
TEST(RTFTableImport, HairlineBordersShow) {
  struct {
    const char* name;
    const char* border;
    int32_t width;
  } cases[] = {
      {"brdrhair", "\\brdrhair", 1},
      {"single, 1 twip", "\\brdrs\\brdrw1", 1},
      {"single, no width", "\\brdrs", 1},
      {"single, 30 twips", "\\brdrs\\brdrw30", 2},
      {"none", "\\brdrnone", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    std::string cell;
    for (const char* side : {"\\clbrdrl", "\\clbrdrt", "\\clbrdrr", "\\clbrdrb"}) cell += std::string(side) + c.border;
    const std::string row = "\\trowd\\trbrdrl" + std::string(c.border) + "\\trbrdrt" + c.border + cell + "\\cellx1000" +
                            cell + "\\cellx2000\\intbl a\\cell b\\cell\\row";
    TStringStream in("{\\rtf1\\f0 " + row + row + "\\pard after\\par}");
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
    TRVTableItemInfo* t = nullptr;
    for (int32_t i = 0; i < d.data.ItemCount() && !t; ++i) t = dynamic_cast<TRVTableItemInfo*>(d.data.GetItem(i));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->CellBorderWidth, c.width);
    if (c.width > 0) EXPECT_TRUE(t->GetCells(0, 0)->VisibleBorders[0]);
  }
}

}  // namespace rvtable_rtf_import_test
}  // namespace pelvar
