// Live spelling of text in a double-byte code page (Shift-JIS): a character whose second byte
// equals a delimiter byte (a backslash, a bracket) is part of its word, so words are cut only
// at whole delimiter characters and the handler never gets half a character. In every
// stateful and double-byte code page the word before a space ends there, also where the
// page shifts back before the space (ISO-2022-JP, UTF-7): for live spelling and for the word
// bounds, as the conversion library (glibc's iconv) reads the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/model/RVUni.h"
#include "richtext/view/RVThread.h"
#include "tests/richtext/view/codepage_words.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

using codepage_words::TWordList;

TEST(LiveSpellingDoubleByte, WordsAreCutOnlyAtWholeDelimiterCharacters) {
  TRVStyle style(nullptr);
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  style.TextStyles()->Items(1)->Charset = SHIFTJIS_CHARSET;
  viewtest::TTestDoc doc(&style, 400);
  doc.SetDelimiters(" .;,:(){}\"/\\<>!?[]-+*=");
  // "ソー" (second bytes 0x5C '\' and 0x5B '['), "x", a space, "a\b" (a real backslash).
  doc.AddText("\x83\x5C\x83\x5Bx a\\b", 1, 0);
  TWordList host(&doc);
  host.Misspelled = "\x83\x5C\x83\x5Bx";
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

TEST(WordsOfStatefulAndDoubleByteCodePages, EndAtTheSpaceAfterThem) {
  const uint32_t pages[] = {50220, 50221, 50222, 65000, 50225, 50227, 932,   936,   949,   950,  1361,
                            10001, 20932, 51932, 51936, 51949, 54936, 65001, 10002, 10003, 10008};
  const std::u16string candidates = u"あい中文한국語ソー日本";
  for (uint32_t cp : pages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    // Two characters of the page's own that take more than one byte each.
    std::u16string chars;
    for (char16_t c : candidates) {
      const std::string raw = RVU_WideStringToRawUnicode(std::u16string(1, c));
      const std::string enc = RVU_UnicodeToAnsi(cp, raw);
      if (chars.size() < 2 && enc.size() > 1 && RVU_AnsiToUnicode(cp, enc) == raw) chars += c;
    }
    ASSERT_EQ(chars.size(), 2u);
    const std::string word = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(chars));
    const std::string text = word + " ab";
    ASSERT_EQ(RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, text)), chars + u" ab");
    TRVStyle style(nullptr);
    style.DefCodePage = cp;
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    viewtest::TTestDoc doc(&style, 400);
    doc.SetDelimiters(" .;,:(){}\"/\\<>!?[]-+*=");
    doc.AddText(text, 1, 0);
    // Live spelling: the two words, each read back as its characters.
    TWordList host(&doc);
    TRVWordEnumThread t(false);
    t.SetControl(&host);
    t.Resume();
    for (int i = 0; i < 1000 && t.Step(); ++i) {
    }
    std::vector<std::u16string> words;
    for (const std::string& w : host.Words) words.push_back(RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, w)));
    EXPECT_EQ(words, (std::vector<std::u16string>{chars, u"ab"}));
    // Word bounds: the word ends where the space starts, the space is no word, "ab" is one.
    doc.Format();
    const int32_t n = static_cast<int32_t>(word.size());
    int32_t from = 0, to = 0;
    doc.GetWordBounds(0, 2, from, to);
    EXPECT_EQ(to, n + 1);
    doc.GetWordBounds(0, n + 3, from, to);
    EXPECT_EQ(from, n + 2);
    EXPECT_EQ(to, n + 4);
    EXPECT_TRUE(doc.IsInsideWord(0, 2));
    EXPECT_FALSE(doc.IsInsideWord(0, n + 1));
    EXPECT_FALSE(doc.IsInsideWord(0, n + 2));
    EXPECT_TRUE(doc.IsInsideWord(0, n + 3));
  }
}


// An apostrophe or a delimiter is told by the character, not by a byte of a shifted character:
// a word of ISO-2022-JP whose last character ends in the byte 0x27 (its run left unclosed, as a
// file may hold it) reaches the handler whole, and so does one whose shifted character starts
// with it, or one with JIS-Roman's yen sign (a backslash's byte); the word bounds say the same.
TEST(WordsOfStatefulAndDoubleByteCodePages, AByteOfAShiftedCharacterIsNoApostropheOrDelimiter) {
  struct TCase {
    const char* name;
    std::string text;
    std::vector<std::u16string> words;
    int32_t first_word_end;  // the offset after the first word's bytes (its shifts with them)
  };
  const TCase cases[] = {
      {"a run left open, its last byte 0x27", "ab \x1B$B$\"$'", {u"ab", u"\u3042\u3047"}, 3},
      {"0x27 ending and starting characters", "\x1B$B$''!\x1B(B x", {u"\u3047\u0410", u"x"}, 11},
      {"real apostrophes around a word", "'ab' \x1B$B$\"\x1B(B'", {u"ab", u"\u3042"}, 5},
      // JIS-Roman: the byte of a backslash (a delimiter) is a yen sign there.
      {"a yen sign at a backslash's byte", "\x1B(Ja\\b\x1B(B c", {u"a\u00A5b", u"c"}, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    style.DefCodePage = 50220;
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    viewtest::TTestDoc doc(&style, 400);
    doc.SetDelimiters(" .;,:(){}\"/\\<>!?[]-+*=");
    doc.AddText(c.text, 1, 0);
    TWordList host(&doc);
    TRVWordEnumThread t(false);
    t.SetControl(&host);
    t.Resume();
    for (int i = 0; i < 1000 && t.Step(); ++i) {
    }
    std::vector<std::u16string> words;
    for (const std::string& w : host.Words) words.push_back(RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(50220, w)));
    EXPECT_EQ(words, c.words);
    // Word bounds: from within the first word's first character, the word ends where its
    // bytes do.
    doc.Format();
    int32_t from = 0, to = 0;
    doc.GetWordBounds(0, 2, from, to);
    EXPECT_EQ(to, c.first_word_end);
  }
}

}  // namespace
}  // namespace pelvar
