// RTF export of a paragraph that starts a new page right after a table: the page break is
// written and read back (by our reader; LibreOffice ignores a page break there whoever
// wrote it, pandoc ignores page breaks).
#include <gtest/gtest.h>

#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"

namespace pelvar {
namespace rtfexportpagebreakaftertable_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

// '/' before a paragraph, '#' a table, '[page]' before a page.
std::string Text(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    if (i > 0 && d.IsParaStart(i)) out += "/";
    if (d.PageBreaksBeforeItem(i)) out += "[page]";
    out += d.GetItem(i)->StyleNo < 0 ? "#" : d.GetItemTextRaw(i);
  }
  return out;
}

TEST(RTFExportPageBreakAfterTable, IsWrittenAndReadBack) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard before\\par"
      "\\trowd\\cellx2000\\cellx4000\\pard\\intbl a\\cell b\\cell\\row"
      "\\pard\\page after\\par\\pard\\page last\\par}";
  Doc d;
  TRVRTFReaderProperties p;
  TMemoryStream in;
  in.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  in.SetPosition(0);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
  const std::string expected = "before/#/[page]after/[page]last";
  ASSERT_EQ(Text(d.data), expected);
  TMemoryStream out;
  ASSERT_TRUE(d.data.SaveRTFToStream(out, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  out.SetPosition(0);
  Doc back;
  TRVRTFReaderProperties q;
  index = 0;
  ASSERT_EQ(q.ReadRTFFromStream(out, &back.data, index), rtf_ec_OK);
  EXPECT_EQ(Text(back.data), expected);
}

}  // namespace rtfexportpagebreakaftertable_test
}  // namespace pelvar
