// The native format keeps line breaks and page breaks of consecutive like paragraphs and
// lines (which the writer joins into one record) through a save and a load, in text and
// binary mode: an address block read from RTF and paragraphs that each start a page.
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"

namespace pelvar {
namespace rvflineandpagebreaks_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

// '/' before a paragraph, '^' before a line inside a paragraph, '[page]' before a page.
std::string Text(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    if (i > 0 && d.IsParaStart(i)) out += "/";
    if (d.GetItem(i)->GetBR()) out += "^";
    if (d.GetItem(i)->GetPageBreakBefore()) out += "[page]";
    out += d.GetItemTextRaw(i);
  }
  return out;
}

std::string SavedAndLoaded(TCustomRVData& d, bool binary) {
  TRVFOptions o = d.GetRVFOptions();
  if (binary) o.Include(rvfoSaveBinary);
  d.SetRVFOptions(o);
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  m.SetPosition(0);
  TCustomRVData back;
  back.SetRVStyle(d.GetRVStyle());
  TColor color = clNone;
  EXPECT_TRUE(back.LoadRVFFromStream(m, color, nullptr, nullptr));
  return Text(back);
}

TEST(RVFLineAndPageBreaks, AnAddressBlockFromRTFKeepsItsLines) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard Dear customer\\par"
      "\\pard Jan Novak\\line Main Street 1\\line 110 00 Prague\\line Czech Republic\\par\\pard Thanks\\par}";
  Doc d;
  TRVRTFReaderProperties p;
  TMemoryStream in;
  in.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  in.SetPosition(0);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
  const std::string expected = "Dear customer/Jan Novak^Main Street 1^110 00 Prague^Czech Republic/Thanks";
  ASSERT_EQ(Text(d.data), expected);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    EXPECT_EQ(SavedAndLoaded(d.data, binary), expected);
  }
}

TEST(RVFLineAndPageBreaks, ParagraphsThatEachStartAPageKeepTheirBreaks) {
  Doc d;
  d.data.AddTextItem("title", 0, 0);
  for (const char* chapter : {"one", "two", "three"}) {
    d.data.AddTextItem(chapter, 0, 0);
    d.data.GetItem(d.data.ItemCount() - 1)->SetPageBreakBefore(true);
  }
  const std::string expected = "title/[page]one/[page]two/[page]three";
  ASSERT_EQ(Text(d.data), expected);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    EXPECT_EQ(SavedAndLoaded(d.data, binary), expected);
  }
}

}  // namespace rvflineandpagebreaks_test
}  // namespace pelvar
