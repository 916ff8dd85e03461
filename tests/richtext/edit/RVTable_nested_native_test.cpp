// Tables nested in table cells, in the native format: saved as text or binary, the size
// grows by a like amount with every level (no doubling: the cells' documents inside the
// table's binary stream are not turned into hex text again at every level), and the
// document reads back to the same depth, with nested tables read from RTF and written by
// LibreOffice as a peer; the reader refuses tables nested deeper than the RTF reader opens
// them, with an error that says so.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTF.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvtable_nested_native_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

// A table of one row: its level's text in the first cell, the next level in the second.
void AddNested(TCustomRVData* owner, int32_t levels, int32_t level = 1) {
  auto* t = new TRVTableItemInfo(owner, 1, 2);
  owner->AddItem("", t);
  TRVTableCellData* text = t->GetCells(0, 0);
  text->Clear();
  text->AddTextItem("level " + std::to_string(level), 0, 0);
  if (level < levels) {
    TRVTableCellData* inner = t->GetCells(0, 1);
    inner->Clear();
    AddNested(inner, levels, level + 1);
  }
}

// How deep the tables go, following the first table of each document.
int32_t Depth(TCustomRVData* d) {
  for (int32_t i = 0; i < d->ItemCount(); ++i)
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d->GetItem(i))) {
      int32_t deepest = 0;
      for (int32_t c = 0; c < t->ColCount(); ++c)
        if (TRVTableCellData* cell = t->GetCells(0, c)) deepest = std::max(deepest, Depth(cell));
      return deepest + 1;
    }
  return 0;
}

std::string Save(TCustomRVData& d, bool binary) {
  TRVFOptions o = d.GetRVFOptions();
  d.SetRVFOptions(binary ? o.Include(rvfoSaveBinary) : o.Exclude(rvfoSaveBinary));
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  d.SetRVFOptions(o);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

TEST(NestedTablesNative, SizeGrowsLinearlyWithDepthAndReadsBack) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    size_t size[4] = {};
    const int32_t depths[4] = {4, 8, 12, 16};
    for (int k = 0; k < 4; ++k) {
      Doc a;
      AddNested(&a.data, depths[k]);
      ASSERT_EQ(Depth(&a.data), depths[k]);
      const std::string saved = Save(a.data, binary);
      size[k] = saved.size();
      Doc b;
      TStringStream in(saved);
      TColor color = clNone;
      ASSERT_TRUE(b.data.LoadRVFFromStream(in, color, nullptr, nullptr));
      EXPECT_EQ(Depth(&b.data), depths[k]);
      // The deepest level's text is there.
      EXPECT_EQ(Save(b.data, binary), saved);
    }
    // Every four levels add about as much as the four before them.
    const double first = static_cast<double>(size[1] - size[0]);
    for (int k = 2; k < 4; ++k) EXPECT_LT(static_cast<double>(size[k] - size[k - 1]), first * 1.25) << k;
    EXPECT_LT(size[3], 40000u);
  }
}

// Sixteen nested tables read from RTF (about 1 KB) save as text and read back whole.
TEST(NestedTablesNative, SixteenLevelsFromRTF) {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 ";
  const int levels = 16;
  // Level L's cell holds its text and, at the deepest level, ends; every level's row is
  // written after the rows it holds.
  for (int l = 1; l <= levels; ++l) rtf += "\\pard\\intbl\\itap" + std::to_string(l) + " L" + std::to_string(l);
  for (int l = levels; l >= 1; --l) {
    if (l == 1) {
      rtf += "\\cell\\trowd\\cellx4000\\row ";
    } else {
      rtf += "\\nestcell{\\*\\nesttableprops\\trowd\\cellx" + std::to_string(4000 - 100 * l) + "\\nestrow}";
      rtf += "\\pard\\intbl\\itap" + std::to_string(l - 1) + " ";
    }
  }
  rtf += "\\pard after\\par}";
  Doc a;
  TRVRTFReaderProperties p;
  TStringStream in(rtf);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &a.data, index), rtf_ec_OK);
  ASSERT_EQ(Depth(&a.data), levels);
  const std::string text = Save(a.data, false);
  const std::string binary = Save(a.data, true);
  EXPECT_LT(text.size(), 3 * binary.size()) << text.size() << " vs " << binary.size();
  Doc b;
  TStringStream back(text);
  TColor color = clNone;
  ASSERT_TRUE(b.data.LoadRVFFromStream(back, color, nullptr, nullptr));
  EXPECT_EQ(Depth(&b.data), levels);
}

// LibreOffice writes six nested tables; the import saves as text and reads back to six.
TEST(NestedTablesNative, NestedTablesWrittenByLibreOffice) {
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("lonest6");
  std::string html = "<html><body>";
  for (int l = 1; l <= 6; ++l) html += "<table border=1><tr><td>vrstva " + std::to_string(l) + "</td><td>";
  for (int l = 1; l <= 6; ++l) html += "</td></tr></table>";
  html += "</body></html>";
  std::ofstream(dir.File("in.html")) << html;
  for (auto how : {std::vector<std::string>{"--infilter=HTML (StarWriter)", "--convert-to", "odt", dir.File("in.html")},
                   std::vector<std::string>{"--convert-to", "rtf", dir.File("in.odt")}}) {
    std::vector<std::string> argv{"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo"};
    argv.insert(argv.end(), how.begin(), how.end() - 1);
    argv.insert(argv.end(), {"--outdir", dir.Path(), how.back()});
    test::CommandResult r = test::RunCommand(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  Doc a;
  TRVRTFReaderProperties p;
  TStringStream in(test::ReadFile(dir.File("in.rtf")));
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &a.data, index), rtf_ec_OK);
  ASSERT_EQ(Depth(&a.data), 6);
  const std::string text = Save(a.data, false);
  EXPECT_LT(text.size(), 3 * Save(a.data, true).size());
  Doc b;
  TStringStream back(text);
  TColor color = clNone;
  ASSERT_TRUE(b.data.LoadRVFFromStream(back, color, nullptr, nullptr));
  EXPECT_EQ(Depth(&b.data), 6);
}

// As deep as the RTF reader opens tables reads; one level more is refused with an error
// that names the limit, as text and as binary, and nothing of the document is left.
TEST(NestedTablesNative, DepthLimit) {
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    {
      Doc a;
      AddNested(&a.data, RTF_MAX_TABLE_NESTING);
      const std::string saved = Save(a.data, binary);
      Doc b;
      TStringStream in(saved);
      TColor color = clNone;
      ASSERT_TRUE(b.data.LoadRVFFromStream(in, color, nullptr, nullptr));
      EXPECT_EQ(Depth(&b.data), RTF_MAX_TABLE_NESTING);
    }
    Doc a;
    a.data.AddTextItem("before", 0, 0);
    AddNested(&a.data, RTF_MAX_TABLE_NESTING + 1);
    const std::string saved = Save(a.data, binary);
    Doc b;
    TStringStream in(saved);
    TColor color = clNone;
    try {
      b.data.LoadRVFFromStream(in, color, nullptr, nullptr);
      ADD_FAILURE() << "tables nested too deeply were read";
    } catch (const EDocViewError& e) {
      EXPECT_NE(std::string(e.what()).find("nested more than 64"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Depth(&b.data), 0);
  }
}

}  // namespace rvtable_nested_native_test
}  // namespace pelvar
