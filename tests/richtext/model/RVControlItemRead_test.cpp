// Reading control items from the native format: an item whose control is neither supplied by
// the owner (saved by name) nor made from its saved body (class unknown, ignored by option) is
// left out of the document; the text on its line then starts the paragraph it started.
#include <gtest/gtest.h>

#include "platform/filer.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/RVItem.h"

namespace pelvar {
namespace {

class TReadButton : public TComponent, public TRVControlSize {
 public:
  explicit TReadButton(TComponent* owner) : TComponent(owner) {}
  AnsiString Caption;
  void DefinePublished(TPublishedProperties& props) override { props.String("Caption", Caption); }
  int32_t ControlWidth() const override { return 60; }
  int32_t ControlHeight() const override { return 20; }
  void SetControlWidth(int32_t) override {}
};

std::string SaveDoc(TCustomRVData& d, TRVFOptions options) {
  d.SetRVFOptions(options);
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

bool LoadDoc(TCustomRVData& d, const std::string& bytes, TRVFOptions options) {
  d.SetRVFOptions(options);
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  m.SetPosition(0);
  TColor c = clNone;
  return d.LoadRVFFromStream(m, c, nullptr, nullptr);
}

TEST(ControlItemReadTest, AnItemLeftWithoutAControlIsDroppedByTheReader) {
  RegisterClass<TReadButton>("TReadButton");
  TRVStyle style(nullptr);
  TCustomRVData a;
  a.SetRVStyle(&style);
  a.AddTextItem("before", 0, 0);
  auto* item = new TRVControlItemInfo(&a);
  item->StyleNo = rvsComponent;
  item->Control = new TReadButton(nullptr);
  item->ParaNo = 0;
  a.AddItem("button1", item);
  a.AddTextItem("after", 0, -1);  // on the control's line
  ASSERT_FALSE(a.IsParaStart(2));
  const std::string by_name = SaveDoc(a, TRVFOptions{});
  const std::string with_body = SaveDoc(a, TRVFOptions{rvfoSaveControlsBody});
  UnRegisterClass("TReadButton");

  struct Case {
    const char* what;
    const std::string* bytes;
    TRVFOptions options;
  } cases[] = {
      {"by name, the owner supplies nothing", &by_name, TRVFOptions{}},
      {"with a body of an unknown class, ignored", &with_body, TRVFOptions{rvfoIgnoreUnknownCtrls}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCustomRVData b;
    b.SetRVStyle(&style);
    std::vector<std::string> asked;
    b.OnRVFControlNeeded = [&](const AnsiString& name, const TRVTag&) -> TObject* {
      asked.push_back(name);
      return nullptr;
    };
    ASSERT_TRUE(LoadDoc(b, *c.bytes, c.options));
    ASSERT_EQ(b.ItemCount(), 2);
    EXPECT_EQ(b.GetItemTextRaw(0), "before");
    EXPECT_EQ(b.GetItemTextRaw(1), "after");
    EXPECT_TRUE(b.IsParaStart(1));
    if (c.bytes == &by_name) {
      EXPECT_EQ(asked, std::vector<std::string>{"button1"});
    }
  }
}

}  // namespace
}  // namespace pelvar
