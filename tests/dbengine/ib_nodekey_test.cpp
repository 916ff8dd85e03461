// The node keys of the buffered dataset's row store, kept in the node when short and on
// the heap when long: keys of every length are found again after nodes are reused by the
// same list, by a list laid out for another key length, and after a key edit is undone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbengine/IB_NodeList.h"

namespace pelvar {
namespace ib_nodekey_test {

std::vector<char> KeyOf(int32_t k, size_t length) {
  std::vector<char> b(length, 0);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<char>((k * 31 + static_cast<int32_t>(i) * 7) & 0x7f);
  std::memcpy(b.data(), &k, std::min<size_t>(4, length));
  return b;
}

// Fills the list with Count rows of keys Base.., checks every key is there byte for byte
// and is found by a look-up.
void FillAndCheck(TIB_NodeList& l, size_t length, int32_t base, int32_t count) {
  SCOPED_TRACE(testing::Message() << "key length " << length << " base " << base);
  for (int32_t k = base; k < base + count; ++k) {
    TIB_Node* n = l.AddKey(KeyOf(k, length).data(), false, false, true);
    ASSERT_NE(n, nullptr);
    n->Row.assign(3, 'r');
  }
  ASSERT_EQ(l.NodeCount(), count);
  int32_t k = base;
  for (TIB_Node* n = l.BofNode()->Next; n != l.EofNode(); n = n->Next, ++k) {
    const std::vector<char> want = KeyOf(k, length);
    ASSERT_EQ(n->Key.size(), length);
    EXPECT_EQ(std::memcmp(n->Key.data(), want.data(), length), 0);
  }
  for (k = base; k < base + count; ++k) {
    TIB_NodePosition p;
    ASSERT_TRUE(l.LocateKey(KeyOf(k, length).data(), false, p)) << k;
    EXPECT_EQ(p.RowNum, k - base + 1);
  }
  TIB_NodePosition p;
  EXPECT_FALSE(l.LocateKey(KeyOf(base + count, length).data(), false, p));
}

TEST(NodeKey, KeysOfEveryLengthSurviveReuse) {
  TIB_NodeList l;
  // Short (in the node), long (on the heap), short again on nodes that had long keys,
  // long again on nodes whose keys were short: each after the nodes went back to the
  // list's pool (a reopen) or to the spare nodes (another layout).
  const size_t lengths[] = {6, 40, 4, 17, 16, 2};
  int32_t base = 1;
  for (size_t length : lengths) {
    l.SetKeyLength(static_cast<uint16_t>(length));
    FillAndCheck(l, length, base, 50);
    l.Release(false, true, true);
    EXPECT_EQ(l.PoolCount(), 50);
    FillAndCheck(l, length, base + 1000, 50);
    base += 100;
  }
}

TEST(NodeKey, UndoneKeyEditRestoresTheKey) {
  TIB_NodeList l;
  l.SetKeyLength(24);
  TIB_Node* n = l.AddKey(KeyOf(7, 24).data(), false, false, true);
  ASSERT_NE(n, nullptr);
  n->Row.assign(3, 'r');
  l.SetRowNum(1);
  // An edit of the key columns: the old key is kept, the node takes the new one.
  n->OldKey.assign(n->Key.data(), n->Key.data() + n->Key.size());
  const std::vector<char> edited = KeyOf(8, 24);
  n->Key.assign(edited.data(), edited.data() + edited.size());
  l.MarkUpdate(n, nmkModify);
  TIB_NodePosition p;
  EXPECT_TRUE(l.LocateKey(KeyOf(7, 24).data(), false, p));
  ASSERT_TRUE(l.RevertNode(n, true));
  const std::vector<char> want = KeyOf(7, 24);
  ASSERT_EQ(n->Key.size(), 24u);
  EXPECT_EQ(std::memcmp(n->Key.data(), want.data(), 24), 0);
  EXPECT_TRUE(n->OldKey.empty());
  // A copy of a key is its own.
  TIB_NodeKey copy = n->Key;
  n->Key.assign(edited.data(), edited.data() + edited.size());
  EXPECT_EQ(std::memcmp(copy.data(), want.data(), 24), 0);
}

}  // namespace ib_nodekey_test
}  // namespace pelvar
