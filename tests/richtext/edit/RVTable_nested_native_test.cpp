// Tables nested in table cells, in the native format: saved as text or binary, the size
// grows by a like amount with every level (no doubling: the cells' documents inside the
// table's binary stream are not turned into hex text again at every level), and the
// document reads back to the same depth, with nested tables read from RTF and written by
// LibreOffice as a peer; the reader refuses tables nested deeper than the RTF reader opens
// them, with an error that says so, and reads a cell's document where it lies in its
// table's data: the bytes the read allocates (counted by the sanitizer runtime's allocation
// hook) grow with the file, not with the file times the levels read before the refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <string>

#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTF.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

#if defined(PELVAR_ADDRESS_SANITIZER) || defined(PELVAR_THREAD_SANITIZER)
#define PELVAR_ALLOCATION_HOOK 1
// The sanitizer runtime's allocation hooks (the compiler installs no header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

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
    // A file deeper than the writer writes for itself.
    RVFSaveTablesDeeperThanRead = true;
    const std::string saved = Save(a.data, binary);
    RVFSaveTablesDeeperThanRead = false;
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

#ifdef PELVAR_ALLOCATION_HOOK
// The hook stays installed for the rest of the process: it counts only while asked to.
std::atomic<bool> counting{false};
std::atomic<int64_t> allocated{0};
void CountMalloc(const volatile void*, size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocated.fetch_add(static_cast<int64_t>(size));
}
void CountFree(const volatile void*) {}
#endif

// Tables nested `levels` deep, each a row of one cell: the level's text, then the next level.
std::string SaveNested(int32_t levels, bool binary) {
  Doc d;
  TCustomRVData* at = &d.data;
  for (int32_t level = 1; level <= levels; ++level) {
    auto* t = new TRVTableItemInfo(at, 1, 1);
    at->AddItem("", t);
    at = t->GetCells(0, 0);
    at->Clear();
    at->AddTextItem("level " + std::to_string(level), 0, 0);
  }
  // A file deeper than the writer writes for itself.
  RVFSaveTablesDeeperThanRead = true;
  std::string saved = Save(d.data, binary);
  RVFSaveTablesDeeperThanRead = false;
  return saved;
}

// A file nested twice as deep as another, both beyond the limit, is refused with the same
// error after the same 64 levels; what the read allocates grows by a few bytes for each byte
// the deeper file has more, as text and as binary. Each level's cell document used to be
// copied from its table's data (several times over), so every level read copied the rest
// of the file: about 300 bytes allocated for each byte more.
TEST(NestedTablesNative, RefusalAllocatesInProportionToTheFile) {
#ifndef PELVAR_ALLOCATION_HOOK
  GTEST_SKIP() << "allocations are counted by the sanitizer runtime";
#else
  static const int installed = __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree);
  ASSERT_NE(installed, 0);
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    int64_t bytes[2] = {};
    size_t size[2] = {};
    const int32_t levels[2] = {100, 200};
    for (int k = 0; k < 2; ++k) {
      const std::string saved = SaveNested(levels[k], binary);
      size[k] = saved.size();
      Doc b;
      TStringStream in(saved);
      TColor color = clNone;
      allocated = 0;
      counting = true;
      try {
        b.data.LoadRVFFromStream(in, color, nullptr, nullptr);
        counting = false;
        ADD_FAILURE() << "tables nested " << levels[k] << " deep were read";
      } catch (const EDocViewError& e) {
        counting = false;
        EXPECT_NE(std::string(e.what()).find("nested more than 64"), std::string::npos) << e.what();
      }
      bytes[k] = allocated;
      EXPECT_EQ(Depth(&b.data), 0);
    }
    const auto more_file = static_cast<int64_t>(size[1] - size[0]);
    const int64_t more_allocated = bytes[1] - bytes[0];
    EXPECT_LT(more_allocated, 8 * more_file)
        << "files of " << size[0] << " and " << size[1] << " bytes: " << bytes[0] << " and " << bytes[1]
        << " bytes allocated";
  }
#endif
}

}  // namespace rvtable_nested_native_test
}  // namespace pelvar
