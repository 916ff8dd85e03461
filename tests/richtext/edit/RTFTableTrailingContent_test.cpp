// RTF import of a table whose last paragraphs follow its last row: that content comes out
// where the table stands with its own paragraphs and lines (hand-written RTF; LibreOffice
// and pandoc drop such content, so the check is against the input's paragraphs).
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"

namespace pelvar {
namespace rtftabletrailingcontent_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

// Items as text: '/' before a paragraph, '^' before a line inside a paragraph, '#' a table.
std::string Text(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    if (i > 0 && d.IsParaStart(i)) out += "/";
    if (i > 0 && d.GetItem(i)->GetBR()) out += "^";
    out += d.GetItem(i)->StyleNo < 0 ? "#" : AnsiToUtf8(d.GetItemTextRaw(i));
  }
  return out;
}

TEST(RTFTableTrailingContent, KeepsItsParagraphsAndLines) {
  const std::string row = "\\trowd\\cellx2000\\cellx4000\\pard\\intbl a\\cell b\\cell\\row ";
  struct {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"runs of one paragraph", row + "\\pard\\intbl one {\\b two} three", "x/#/one two three"},
      {"two paragraphs", row + "\\pard\\intbl one {\\b two}\\par\\pard\\intbl three", "x/#/one two/three"},
      {"a line break", row + "\\pard\\intbl one\\line two", "x/#/one^two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard x\\par " + c.body + "}";
    TMemoryStream in;
    in.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
    in.SetPosition(0);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
    // Runs of one style read as one item; the bold run is an item of its own.
    std::string text = Text(d.data);
    EXPECT_EQ(text, c.expected);
  }
}

}  // namespace rtftabletrailingcontent_test
}  // namespace pelvar
