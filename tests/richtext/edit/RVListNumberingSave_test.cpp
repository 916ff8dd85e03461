// A document whose list numbering runs past the largest number (a list or a list item that
// starts near it, with more items than numbers are left) is one the native reader refuses:
// the native save refuses it too instead of reporting success, and whatever it reports as
// saved reads back. The file a refused read leaves behind is part of the same class.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "platform/streams.h"
#include "tests/richtext/edit/edit_fixture.h"

namespace pelvar {
namespace {

const TRVFOptions kSaveAll{rvfoSavePicturesBody, rvfoSaveControlsBody, rvfoSaveTextStyles, rvfoSaveParaStyles,
                           rvfoSaveLayout,       rvfoLoadLayout,       rvfoSaveDocProperties, rvfoLoadDocProperties};

bool Reads(const std::string& rvf) {
  edittest::EditDoc back;
  back.data.SetRVFOptions(kSaveAll);
  TStringStream in(rvf);
  TColor color = clNone;
  try {
    return back.data.LoadRVFFromStream(in, color, nullptr, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

TEST(ListNumberingSave, ANumberingTheReaderRefusesIsNeverReportedAsSaved) {
  struct Case {
    const char* name;
    int32_t level_start;
    int32_t items;
    int32_t item_start;  // the first item restarts the numbering there (0: it does not)
    bool saves;
  } cases[] = {
      {"a list from the largest number but one, three items", INT32_MAX - 1, 3, 0, false},
      {"a list from the largest number, two items", INT32_MAX, 2, 0, false},
      {"a list from the largest number, one item", INT32_MAX, 1, 0, true},
      {"an item restarting at the largest number, one more after it", 1, 2, INT32_MAX, false},
      {"a list from the smallest number, three items", INT32_MIN, 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edittest::EditDoc doc;
    doc.data.SetRVFOptions(kSaveAll);
    TRVListLevel* level = doc.style.ListStyles()->Add()->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = "%0:s.";
    level->StartFrom = c.level_start;
    bool overflow = false;
    for (int32_t i = 0; i < c.items; ++i) {
      try {
        doc.AddItemText("M:");
        if (i == 0 && c.item_start != 0) {
          auto* m = static_cast<TRVMarkerItemInfo*>(doc.data.GetItem(doc.data.ItemCount() - 1));
          m->Reset = true;
          m->StartFrom = c.item_start;
        }
      } catch (const EIntOverflow&) {
        overflow = true;
      }
      doc.AddItemText("+:item");
    }
    TStringStream saved;
    const bool ok = doc.data.SaveRVFToStream(saved, false, nullptr, nullptr, clNone);
    EXPECT_EQ(ok, c.saves) << (overflow ? "the numbering overflowed while the items were added" : "");
    if (ok) EXPECT_TRUE(Reads(saved.DataString()));
  }
}

}  // namespace
}  // namespace pelvar
