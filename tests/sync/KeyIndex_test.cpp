// The key index of the look-ups against a plain map of the same keys: every key found
// with its first value after many growths, absent keys (empty, prefixes, texts with NUL
// bytes and blanks) not found, and the index reserved up front behaving the same.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sync/KeyIndex.h"

namespace pelvar::test {
namespace {

TEST(TKeyIndex, FindsWhatAPlainMapFinds) {
  for (const bool reserved : {false, true}) {
    TKeyIndex index;
    std::map<std::string, size_t> expected;
    if (reserved) index.Reserve(5000);
    EXPECT_EQ(index.Find("x"), TKeyIndex::npos);
    for (size_t i = 0; i < 5000; ++i) {
      // Every third key is met again with another value: the first one stays.
      const std::string key = "5:" + std::to_string(i % 3 == 0 ? i / 3 : i);
      const bool fresh = expected.emplace(key, i).second;
      EXPECT_EQ(index.Add(key, i), fresh) << key;
    }
    EXPECT_EQ(index.Size(), expected.size());
    for (const auto& [key, value] : expected) EXPECT_EQ(index.Find(key), value) << key;
    EXPECT_EQ(index.FindOrAdd("5:7", 99999), expected["5:7"]);
    for (const std::string absent : {std::string(), std::string("5:"), std::string("5:1 "),
                                     std::string("5:1\0", 4), std::string("x")})
      EXPECT_EQ(index.Find(absent), TKeyIndex::npos) << absent;
  }
}

TEST(TKeyIndex, EmptyAndBinaryKeysAreKeysOfTheirOwn) {
  TKeyIndex index;
  EXPECT_TRUE(index.Add("", 1));
  EXPECT_TRUE(index.Add(std::string("a\0b", 3), 2));
  EXPECT_TRUE(index.Add("a", 3));
  EXPECT_FALSE(index.Add("", 4));
  EXPECT_EQ(index.Find(""), 1u);
  EXPECT_EQ(index.Find(std::string("a\0b", 3)), 2u);
  EXPECT_EQ(index.Find("a"), 3u);
  index.Clear();
  EXPECT_EQ(index.Find(""), TKeyIndex::npos);
  EXPECT_TRUE(index.Add("", 5));
  EXPECT_EQ(index.Find(""), 5u);
}

}  // namespace
}  // namespace pelvar::test
