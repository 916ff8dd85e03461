// The native format with styles named rather than numbered: a document saved with its style
// tables and style names and inserted into another document (whose style sheet numbers its
// styles otherwise) keeps every item, each in the style and paragraph style of its name, in
// text and in binary form.
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVStyle.h"

namespace pelvar {
namespace rvfstylenames_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() {
    data.SetRVStyle(&style);
    data.SetFlags(0x100);
  }
};

TEST(RVFStyleNames, ADocumentInsertedIntoAnotherKeepsItsNamedStyles) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    Doc source;
    TFontInfo* mine = source.style.TextStyles()->Add();
    mine->StyleName = "Mine";
    mine->Size = 30;
    TFontInfo* other = source.style.TextStyles()->Add();
    other->StyleName = "Other";
    other->Size = 40;
    TParaInfo* indented = source.style.ParaStyles()->Add();
    indented->StyleName = "Indented";
    indented->LeftIndent = 24;
    source.data.AddTextItem("mine", 6, 2);
    source.data.AddTextItem("other", 7, 0);
    source.data.AddTextItem("heading", 1, 1);
    auto line = std::make_unique<TRVBreakItemInfo>(&source.data);
    line->StyleNo = rvsBreak;
    line->ParaNo = 2;
    source.data.AddItem("", line.release());
    TRVFOptions o = source.data.GetRVFOptions();
    o.Include(rvfoSaveTextStyles).Include(rvfoSaveParaStyles).Include(rvfoUseStyleNames);
    o.Set(rvfoSaveBinary, binary);
    source.data.SetRVFOptions(o);
    TMemoryStream saved;
    ASSERT_TRUE(source.data.SaveRVFToStream(saved, false, nullptr, nullptr, clNone));

    // The receiving sheet has a style of its own in each place the incoming ones took.
    Doc target;
    target.style.TextStyles()->Add()->StyleName = "Zed";
    target.style.ParaStyles()->Add()->StyleName = "Wide";
    target.data.AddTextItem("zed", 6, 2);
    saved.SetPosition(0);
    int32_t index = target.data.ItemCount();
    TColor color = clNone;
    ASSERT_TRUE(target.data.InsertRVFFromStream(saved, index, nullptr, nullptr, color, false, false, false, 0));

    ASSERT_EQ(target.data.ItemCount(), 5);
    const struct {
      const char* text;
      const char* style;
      int32_t size;
      const char* para;
    } expected[] = {{"zed", "Zed", 10, "Wide"},
                    {"mine", "Mine", 30, "Indented"},
                    {"other", "Other", 40, "Paragraph Style"},
                    {"heading", "Heading", 10, "Centered"}};
    for (int32_t i = 0; i < 4; ++i) {
      TCustomRVItemInfo* item = target.data.GetItem(i);
      EXPECT_EQ(target.data.GetItemTextRaw(i), expected[i].text);
      EXPECT_EQ(target.style.TextStyles()->Items(item->StyleNo)->StyleName, expected[i].style) << expected[i].text;
      EXPECT_EQ(target.style.TextStyles()->Items(item->StyleNo)->Size, expected[i].size) << expected[i].text;
      EXPECT_EQ(target.style.ParaStyles()->Items(item->ParaNo)->StyleName, expected[i].para) << expected[i].text;
    }
    TCustomRVItemInfo* last = target.data.GetItem(4);
    EXPECT_EQ(last->StyleNo, rvsBreak);
    EXPECT_EQ(target.style.ParaStyles()->Items(last->ParaNo)->StyleName, "Indented");
  }
}

}  // namespace rvfstylenames_test
}  // namespace pelvar
