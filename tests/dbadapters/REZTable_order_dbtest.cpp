// A table adapter's default order for a provider, on the practice schema in Firebird 3
// (embedded): the index named, the index of the ordering fields, else the primary index,
// also when the ordering fields have no index of their own.
#include <gtest/gtest.h>

#include <memory>

#include "adapter_practice.h"
#include "dbadapters/REZDataset.h"

namespace pelvar::test {
namespace {

TEST(REZTableOrderDb, FieldsWithoutAnIndexOfTheirOwnOrderByThePrimaryIndex) {
  AdapterDb a;
  auto* t = new TREZTable(&a.form);
  t->SetIB_Connection(a.db);
  t->SetIB_Transaction(a.tr);
  t->SetTableName("PARTNER");
  t->Open();
  t->SetIndexFieldNames("PARTNER_NAZEV");
  std::unique_ptr<TIndexDef> order;
  ASSERT_NO_THROW(order = t->PSGetDefaultOrder());
  ASSERT_NE(order, nullptr);
  EXPECT_TRUE(order->Options().Contains(ixPrimary));
  EXPECT_EQ(order->Fields(), "ID_PARTNER");

  t->SetIndexFieldNames("ID_PARTNER");
  order = t->PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "ID_PARTNER");
}

}  // namespace
}  // namespace pelvar::test
