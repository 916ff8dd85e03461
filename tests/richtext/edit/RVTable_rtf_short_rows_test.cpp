// RTF import of a table whose rows have fewer cells than the table: each missing cell of a
// short row is an empty cell of its own (one grid column each, no borders), not one cell
// merged across the missing columns; the table then writes to RTF and reads back with the
// same grid.
#include <gtest/gtest.h>

#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"

namespace pelvar {
namespace rvtable_rtf_short_rows_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

// The grid row by row: a cell as its text and column span, a position another cell covers
// as "-".
std::string Grid(TCustomRVData& d) {
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d.GetItem(i))) {
      std::string out;
      for (int32_t r = 0; r < t->RowCount(); ++r) {
        for (int32_t c = 0; c < t->ColCount(); ++c) {
          TRVTableCellData* cell = t->GetCells(r, c);
          if (!cell) {
            out += "-";
            continue;
          }
          std::string text;
          for (int32_t k = 0; k < cell->ItemCount(); ++k) text += cell->GetItemTextRaw(k);
          out += "[" + text + (cell->ColSpan > 1 ? "*" + std::to_string(cell->ColSpan) : "") + "]";
        }
        out += "\n";
      }
      return out;
    }
  return "no table";
}

std::string Import(TCustomRVData& d, const std::string& rtf) {
  TRVRTFReaderProperties p;
  TStringStream in(rtf);
  int32_t index = 0;
  EXPECT_EQ(p.ReadRTFFromStream(in, &d, index), rtf_ec_OK);
  return Grid(d);
}

TEST(RTFTableShortRows, MissingCellsAreEmptyCellsOfTheirOwn) {
  const std::string row3 = "\\trowd\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl a\\cell b\\cell c\\cell\\row ";
  const struct {
    const char* name;
    std::string rtf;
    const char* grid;
  } cases[] = {
      {"one cell of three", row3 + "\\trowd\\cellx1000\\pard\\intbl d\\cell\\row ", "[a][b][c]\n[d][][]\n"},
      {"two cells of three", row3 + "\\trowd\\cellx1000\\cellx2000\\pard\\intbl d\\cell e\\cell\\row ",
       "[a][b][c]\n[d][e][]\n"},
      {"a short row between full ones",
       row3 + "\\trowd\\cellx1000\\pard\\intbl d\\cell\\row " + row3, "[a][b][c]\n[d][][]\n[a][b][c]\n"},
      // A cell that spans the boundaries of two columns is one merged cell: it is given.
      {"a wide cell is given, not missing", row3 + "\\trowd\\cellx3000\\pard\\intbl w\\cell\\row ",
       "[a][b][c]\n[w*3]--\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    EXPECT_EQ(Import(d.data, "{\\rtf1 " + c.rtf + "\\pard after\\par}"), c.grid);
    // Written to RTF and read back, the grid stays.
    TMemoryStream rtf;
    ASSERT_TRUE(d.data.SaveRTFToStream(rtf, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
    Doc back;
    EXPECT_EQ(Import(back.data, std::string(reinterpret_cast<const char*>(rtf.Memory()), static_cast<size_t>(rtf.Size()))),
              c.grid);
  }
}

}  // namespace rvtable_rtf_short_rows_test
}  // namespace pelvar
