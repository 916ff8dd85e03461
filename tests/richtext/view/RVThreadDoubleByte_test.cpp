// Live spelling of text in a double-byte code page (Shift-JIS): a character whose second byte
// equals a delimiter byte (a backslash, a bracket) is part of its word, so words are cut only
// at whole delimiter characters and the handler never gets half a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/view/RVThread.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class TWordList : public TRVSpellingHost {
 public:
  explicit TWordList(TCustomRVData* root) : root_(root) {}
  std::vector<std::string> Words;
  TCustomRVData* SpellingRootData() override { return root_; }
  bool IsSpellingCheckAssigned() override { return true; }
  void DoSpellingCheck(const AnsiString& word, int32_t, bool& misspelled) override {
    Words.push_back(word);
    misspelled = word == "\x83\x5C\x83\x5Bx";
  }

 private:
  TCustomRVData* root_;
};

TEST(LiveSpellingDoubleByte, WordsAreCutOnlyAtWholeDelimiterCharacters) {
  TRVStyle style(nullptr);
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  style.TextStyles()->Items(1)->Charset = SHIFTJIS_CHARSET;
  viewtest::TTestDoc doc(&style, 400);
  doc.SetDelimiters(" .;,:(){}\"/\\<>!?[]-+*=");
  // "ソー" (second bytes 0x5C '\' and 0x5B '['), "x", a space, "a\b" (a real backslash).
  doc.AddText("\x83\x5C\x83\x5Bx a\\b", 1, 0);
  TWordList host(&doc);
  TRVWordEnumThread t(false);
  t.SetControl(&host);
  t.Resume();
  for (int i = 0; i < 1000 && t.Step(); ++i) {
  }
  EXPECT_EQ(host.Words, (std::vector<std::string>{"\x83\x5C\x83\x5Bx", "a", "b"}));
  auto* marks = doc.GetItem(0)->WordPaintList();
  ASSERT_NE(marks, nullptr);
  ASSERT_EQ(marks->size(), 1u);
  EXPECT_EQ((*marks)[0]->StartOffs, 1);
  EXPECT_EQ((*marks)[0]->Length, 5);
}

}  // namespace
}  // namespace pelvar
