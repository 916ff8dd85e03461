// The index of a station's key mappings without a database: the first or the last line of
// a table and old key gives the key as asked, lines added after a look-up are found at the
// next, a shorter or another list is read again from its start, and only lines whose old
// key is written as a key is written (and whose new key is a number) map a row.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sync/KeyMappingIndex.h"

namespace pelvar::test {
namespace {

std::vector<std::unique_ptr<TStringList>> Lists(std::initializer_list<const char*> lines) {
  std::vector<std::unique_ptr<TStringList>> lists;
  lists.push_back(nullptr);  // station 0 keeps no list
  lists.push_back(std::make_unique<TStringList>());
  for (const char* line : lines) lists[1]->Add(line);
  return lists;
}

int32_t Mapped(TKeyMappingIndex& index, const std::vector<std::unique_ptr<TStringList>>& lists, const char* table,
               int32_t old_key, int32_t station = 1) {
  int32_t mapped = 0;
  return index.Find(lists, station, table, old_key, mapped) ? mapped : -999;
}

TEST(TKeyMappingIndex, TheWinnerOfRepeatedLinesIsTheOneAskedFor) {
  const auto lists = Lists({"PARTNER|5|50", "PARTNER|5|51", "PACIENT|5|60", "PARTNER|-3|7"});
  TKeyMappingIndex first(TKeyMappingIndex::TWinner::First), last(TKeyMappingIndex::TWinner::Last);
  EXPECT_EQ(Mapped(first, lists, "PARTNER", 5), 50);
  EXPECT_EQ(Mapped(last, lists, "PARTNER", 5), 51);
  EXPECT_EQ(Mapped(first, lists, "PACIENT", 5), 60);
  EXPECT_EQ(Mapped(last, lists, "PARTNER", -3), 7);
  EXPECT_EQ(Mapped(first, lists, "PARTNER", 6), -999);
  EXPECT_EQ(Mapped(first, lists, "partner", 5), -999);  // table names as written
  EXPECT_EQ(Mapped(first, lists, "PARTNER", 5, 0), -999);
  EXPECT_EQ(Mapped(first, lists, "PARTNER", 5, 2), -999);
  EXPECT_EQ(Mapped(first, lists, "PARTNER", 5, -1), -999);
}

TEST(TKeyMappingIndex, OnlyLinesOfAKeyAndANumberMap) {
  const auto lists = Lists({"PARTNER|007|1", "PARTNER|+8|2", "PARTNER|-0|3", "PARTNER| 9|4", "PARTNER|10|x",
                            "PARTNER|11", "PARTNER", "PARTNER||5", "PARTNER|99999999999|6", "|12|13", "PARTNER|0|14",
                            "A|B|15|16"});
  TKeyMappingIndex index(TKeyMappingIndex::TWinner::Last);
  for (int32_t key : {7, 8, 9, 10, 11}) EXPECT_EQ(Mapped(index, lists, "PARTNER", key), -999) << key;
  EXPECT_EQ(Mapped(index, lists, "PARTNER", 0), 14);
  EXPECT_EQ(Mapped(index, lists, "", 12), 13);
  EXPECT_EQ(Mapped(index, lists, "A|B", 15), -999);
  EXPECT_EQ(Mapped(index, lists, "A", 0), -999);
}

TEST(TKeyMappingIndex, LinesAddedLaterAreFoundAndAnotherListIsReadAgain) {
  auto lists = Lists({"UZIVATEL_NEW|4|40"});
  TKeyMappingIndex first(TKeyMappingIndex::TWinner::First), last(TKeyMappingIndex::TWinner::Last);
  EXPECT_EQ(Mapped(first, lists, "UZIVATEL_NEW", 5), -999);
  EXPECT_EQ(Mapped(last, lists, "UZIVATEL_NEW", 4), 40);
  lists[1]->Add("UZIVATEL_NEW|5|41");
  lists[1]->Add("UZIVATEL_NEW|4|42");
  EXPECT_EQ(Mapped(first, lists, "UZIVATEL_NEW", 5), 41);
  EXPECT_EQ(Mapped(first, lists, "UZIVATEL_NEW", 4), 40);
  EXPECT_EQ(Mapped(last, lists, "UZIVATEL_NEW", 4), 42);
  // A table first looked up after its lines were read past for another.
  lists[1]->Add("ODDELENI|1|2");
  lists[1]->Add("ODDELENI|1|3");
  EXPECT_EQ(Mapped(first, lists, "UZIVATEL_NEW", 1), -999);
  EXPECT_EQ(Mapped(last, lists, "UZIVATEL_NEW", 1), -999);
  lists[1]->Add("ODDELENI|1|4");
  EXPECT_EQ(Mapped(first, lists, "ODDELENI", 1), 2);
  EXPECT_EQ(Mapped(last, lists, "ODDELENI", 1), 4);
  // The list emptied and filled again with fewer lines: read from its start.
  lists[1]->Clear();
  lists[1]->Add("UZIVATEL_NEW|4|43");
  EXPECT_EQ(Mapped(first, lists, "UZIVATEL_NEW", 4), 43);
  EXPECT_EQ(Mapped(first, lists, "UZIVATEL_NEW", 5), -999);
  // Another list in the station's place.
  auto other = std::make_unique<TStringList>();
  other->Add("UZIVATEL_NEW|5|44");
  lists[1] = std::move(other);
  EXPECT_EQ(Mapped(last, lists, "UZIVATEL_NEW", 5), 44);
  EXPECT_EQ(Mapped(last, lists, "UZIVATEL_NEW", 4), -999);
  // Cleared: the same list read again.
  last.Clear();
  EXPECT_EQ(Mapped(last, lists, "UZIVATEL_NEW", 5), 44);
}

}  // namespace
}  // namespace pelvar::test
