// The RTF import of tables brings their measures within what the native reader allows
// (borders, spacings and padding a page can show, preferred widths a page can hold), so a
// hostile border width does not make painting draw for minutes; and a table of one row
// keeps the alignment its row gives, as a table of two rows does.
#include <gtest/gtest.h>

#include "richtext/edit/RVTable.h"
#include "richtext/model/RVRTFProps.h"

namespace pelvar {
namespace rvtable_rtf_measures_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

TRVTableItemInfo* ImportTable(Doc& d, const std::string& rtf) {
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  TStringStream in(rtf);
  int32_t index = 0;
  EXPECT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
  for (int32_t i = 0; i < d.data.ItemCount(); ++i)
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d.data.GetItem(i))) return t;
  return nullptr;
}

TEST(RTFTableMeasures, BordersSpacingsAndWidthsAreBoundedAsTheNativeReaderBoundsThem) {
  const char* cases[] = {
      "{\\rtf1\\trowd\\clbrdrt\\brdrs\\brdrw10000000\\cellx1000\\pard\\intbl a\\cell\\row}",
      "{\\rtf1\\trowd\\trbrdrt\\brdrs\\brdrw10000000\\trbrdrl\\brdrs\\brdrw10000000\\clbrdrl\\brdrs\\brdrw20"
      "\\cellx1000\\pard\\intbl a\\cell\\row}",
      "{\\rtf1\\trowd\\trspdl10000000\\trspdfl3\\trspdt10000000\\trspdft3\\trpaddl10000000\\trpaddfl3"
      "\\cellx1000\\pard\\intbl a\\cell\\row\\trowd\\trspdl10000000\\trspdfl3\\trspdt10000000\\trspdft3"
      "\\cellx1000\\pard\\intbl b\\cell\\row}",
      "{\\rtf1\\trowd\\trwWidth10000000\\trftsWidth3\\clwWidth10000000\\clftsWidth3\\cellx10000000"
      "\\pard\\intbl a\\cell\\row}",
  };
  for (const char* rtf : cases) {
    SCOPED_TRACE(rtf);
    Doc d;
    TRVTableItemInfo* t = ImportTable(d, rtf);
    ASSERT_NE(t, nullptr);
    for (int32_t v : {t->BorderWidth, t->CellBorderWidth, t->CellPadding, t->CellHSpacing, t->CellVSpacing,
                      t->BorderHSpacing, t->BorderVSpacing}) {
      EXPECT_GE(v, -1);
      EXPECT_LE(v, 255);
    }
    EXPECT_LE(t->BestWidth, 65535);
    EXPECT_GE(t->BestWidth, -100);
    for (int32_t r = 0; r < t->RowCount(); ++r)
      for (int32_t c = 0; c < t->ColCount(); ++c)
        if (TRVTableCellBase* cell = t->GetCells(r, c)) {
          EXPECT_LE(cell->BestWidth, 65535);
          EXPECT_LE(cell->BestHeight, 65535);
        }
  }
  // Ordinary measures are kept as they convert.
  Doc d;
  TRVTableItemInfo* t = ImportTable(d, "{\\rtf1\\trowd\\clbrdrt\\brdrs\\brdrw30\\cellx1000\\pard\\intbl a\\cell\\row}");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->CellBorderWidth, 2);
}

TEST(RTFTableAlignment, ATableOfOneRowKeepsItsRowsAlignment) {
  struct {
    const char* rows;
    TRVAlignment align;
  } cases[] = {
      {"\\trowd\\trqc\\cellx1000\\pard\\intbl a\\cell\\row", rvaCenter},
      {"\\trowd\\trqr\\cellx1000\\pard\\intbl a\\cell\\row", rvaRight},
      {"\\trowd\\trqc\\cellx1000\\pard\\intbl a\\cell\\row"
       "\\trowd\\trqc\\cellx1000\\pard\\intbl b\\cell\\row",
       rvaCenter},
      {"\\trowd\\cellx1000\\pard\\intbl a\\cell\\row", rvaLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    Doc d;
    // A table before it with its own alignment: the next table starts without it.
    TRVTableItemInfo* t = ImportTable(d, std::string("{\\rtf1 ") + c.rows + "\\pard after\\par}");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(int(d.style.ParaStyles()->Items(t->ParaNo)->Alignment), int(c.align));
  }
  Doc d;
  ASSERT_NE(ImportTable(d, "{\\rtf1 \\trowd\\trqr\\cellx1000\\pard\\intbl a\\cell\\row\\pard mid\\par"
                           "\\trowd\\cellx1000\\pard\\intbl b\\cell\\row\\pard end\\par}"),
            nullptr);
  std::vector<TRVAlignment> aligns;
  for (int32_t i = 0; i < d.data.ItemCount(); ++i)
    if (d.data.GetItem(i)->StyleNo == rvsTable)
      aligns.push_back(d.style.ParaStyles()->Items(d.data.GetItem(i)->ParaNo)->Alignment);
  EXPECT_EQ(aligns, (std::vector<TRVAlignment>{rvaRight, rvaLeft}));
}

}  // namespace rvtable_rtf_measures_test
}  // namespace pelvar
