// UpdateMarkerCounters of a document: after a marker's numbering was changed in place (a
// restart at another number, another level), the counters and texts are recalculated from
// that marker on, with or without leave to create the marker list; a marker that is not in
// the list is added only with that leave.
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVStyle_list.h"

namespace pelvar {
namespace rvmarker_update_test {

struct ListDoc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  ListDoc() {
    data.SetRVStyle(&style);
    TRVListInfo* list = style.ListStyles()->Add();
    for (const char* f : {"%0:s.", "%0:s.%1:s"}) {
      TRVListLevel* l = list->Levels()->Add();
      l->ListType = rvlstDecimal;
      l->FormatString = f;
    }
  }
  // A list paragraph; in_list: the marker goes into the marker list.
  void Add(bool in_list = true) {
    auto* m = new TRVMarkerItemInfo(&data);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->ParaNo = 0;
    data.AddItem("", m);
    if (in_list) data.AddMarkerInList(data.ItemCount() - 1);
    data.AddTextItem("item", 0, -1);
  }
  TRVMarkerItemInfo* Marker(int n) { return dynamic_cast<TRVMarkerItemInfo*>(data.GetItem(2 * n)); }
  std::string Texts() {
    std::string out;
    for (int n = 0; 2 * n < data.ItemCount(); ++n) out += Marker(n)->DisplayString + " ";
    return out;
  }
};

TEST(UpdateMarkerCounters, RecalculatesFromTheChangedMarker) {
  for (bool allow_create : {false, true}) {
    SCOPED_TRACE(allow_create);
    ListDoc d;
    for (int i = 0; i < 4; ++i) d.Add();
    ASSERT_EQ(d.Texts(), "1. 2. 3. 4. ");
    d.Marker(1)->Reset = true;
    d.Marker(1)->StartFrom = 10;
    d.data.UpdateMarkerCounters(2, allow_create);
    EXPECT_EQ(d.Texts(), "1. 10. 11. 12. ");
    d.Marker(2)->Level = 1;
    d.data.UpdateMarkerCounters(4, allow_create);
    EXPECT_EQ(d.Texts(), "1. 10. 10.1 11. ");
    // An item that is no marker changes nothing.
    d.data.UpdateMarkerCounters(1, allow_create);
    EXPECT_EQ(d.Texts(), "1. 10. 10.1 11. ");
  }
}

TEST(UpdateMarkerCounters, AddsAMarkerOutsideTheListOnlyWhenAllowed) {
  ListDoc d;
  d.Add();
  d.Add();
  d.Add(false);
  EXPECT_EQ(d.Texts(), "1. 2.  ");
  d.data.UpdateMarkerCounters(4, false);
  EXPECT_EQ(d.Texts(), "1. 2.  ");
  EXPECT_EQ(d.data.GetMarkers(false)->size(), 2u);
  d.data.UpdateMarkerCounters(4, true);
  EXPECT_EQ(d.Texts(), "1. 2. 3. ");
  EXPECT_EQ(d.data.GetMarkers(false)->size(), 3u);
}

}  // namespace rvmarker_update_test
}  // namespace pelvar
