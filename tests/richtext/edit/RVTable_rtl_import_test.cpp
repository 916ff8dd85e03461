// A right-to-left row read from RTF with the reader's default settings (closest styles) into
// a style sheet that has no right-to-left paragraph style yet: the row as LibreOffice writes
// it ("\rtlrow" with "\rtlpar" cells) puts its table in a right-to-left paragraph, so that
// the table is laid out mirrored ("second | first"); a left-to-right row stays in a plain
// paragraph and adds no style.
#include <gtest/gtest.h>

#include "richtext/edit/RVTable.h"
#include "richtext/model/RVRTFProps.h"

namespace pelvar {
namespace {

TEST(RTFRightToLeftRows, DefaultSettingsWithoutARightToLeftStyle) {
  const std::string row_start = "\\trowd\\trql";
  const std::string cells = "\\clvertalc\\cellx616\\clvertalc\\cellx1607\\pard\\plain \\s20\\intbl\\ql\\rtlpar first\\cell "
                            "\\pard\\plain \\s20\\intbl\\ql\\rtlpar second\\cell\\row";
  struct {
    const char* name;
    std::string direction;
    bool rtl;
  } cases[] = {{"rtlrow", "\\rtlrow", true}, {"ltrrow", "\\ltrrow", false}, {"no word", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    TCustomRVData data;
    data.SetRVStyle(&style);
    const int32_t styles = style.ParaStyles()->Count();
    TRVRTFReaderProperties p;
    TStringStream in("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 before\\par " + row_start + c.direction + cells +
                     "\\pard after\\par}");
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &data, index), rtf_ec_OK);
    TRVTableItemInfo* t = nullptr;
    for (int32_t i = 0; i < data.ItemCount() && !t; ++i) t = dynamic_cast<TRVTableItemInfo*>(data.GetItem(i));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(data.GetParaBiDiMode(t->ParaNo) == rvbdRightToLeft, c.rtl);
    // The text around the table keeps its own direction.
    EXPECT_NE(data.GetParaBiDiMode(data.GetItem(0)->ParaNo), rvbdRightToLeft);
    if (!c.rtl) {
      EXPECT_EQ(style.ParaStyles()->Count(), styles);
    }
  }
}

}  // namespace
}  // namespace pelvar
