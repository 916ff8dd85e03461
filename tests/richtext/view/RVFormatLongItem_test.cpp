// Formatting one long UTF-16 item of alternating Hebrew and Latin runs (surrogate pairs among
// them) into many lines with the test font: the lines cover the item in order, each within the
// width and breaking between words, and the text measured while fitting the item into its lines
// adds up to a few times the item's length (its advances are measured once; the lines are not
// each measured again with the whole rest of the item). The figure is a count of measured
// characters, not a time: speed belongs to bench/richtext_view_format.cpp.
#include <gtest/gtest.h>

#include <QChar>

#include <atomic>
#include <string>

#include "platform/codepage.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/view/codepage_words.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace format_long_item_test {

// The test font, counting the characters it measures.
class TCountingFont : public viewtest::TTestFont {
 public:
  int64_t Measured = 0;
  std::vector<int32_t> GetAdvances(const TFont& font, std::u16string_view text) override {
    Measured += static_cast<int64_t>(text.size());
    return viewtest::TTestFont::GetAdvances(font, text);
  }
};

// The bytes allocated while counting is on, from the sanitizers' allocation hook (the test
// programs are built with AddressSanitizer; without it the hook is missing and nothing counts).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_allocated{0};
void CountAllocation(const volatile void*, size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocated.fetch_add(static_cast<int64_t>(size));
}
void CountFree(const volatile void*) {}
bool AllocationsCounted() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountFree) != 0;
  return installed;
}

class TLongDoc : public TCustomRVFormattedData {
 public:
  TLongDoc(TRVStyle* style, std::shared_ptr<TCountingFont> font) : Font(font), Canvas(1024, 768, font) {
    SetRVStyle(style);
    SetFlags(0x0D03);
  }
  std::shared_ptr<TCountingFont> Font;
  TRecordingCanvas Canvas;
  TCanvas* GetCanvas() override { return &Canvas; }
  int32_t AreaWidth = 300;
  int32_t GetAreaWidth() override { return AreaWidth; }
  int32_t GetAreaHeight() override { return 400; }
};

TEST(FormatLongItem, AnItemIsMeasuredOnceNotOncePerLine) {
  TRVStyle style(nullptr);
  while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
  style.TextStyles()->Items(1)->Unicode = true;
  auto font = std::make_shared<TCountingFont>();
  TLongDoc doc(&style, font);
  std::u16string w;
  for (int i = 0; i < 2000; ++i) {
    w += i % 2 ? u"\u05E9\u05DC\u05D5\u05DD " : u"shalom ";
    if (i % 10 == 9) w += u"\U0001F600 ";
  }
  doc.AddTextItem(RVU_WideStringToRawUnicode(w), 1, 0);
  font->Measured = 0;
  doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
  ASSERT_GT(doc.DrawLines.Count(), 100);
  // The lines cover the item in order, within the width, each ending after a space.
  int32_t next = 1;
  for (int32_t d = 0; d < doc.DrawLines.Count(); ++d) {
    const TRVDrawLineInfo* line = doc.DrawLines[d];
    SCOPED_TRACE("line " + std::to_string(d));
    EXPECT_GE(line->Offs, next);
    EXPECT_LE(line->Offs, next + 1);  // a space dropped at the wrap at most
    EXPECT_LE(line->Width, 300);
    next = line->Offs + line->Length;
    if (d + 1 < doc.DrawLines.Count())
      EXPECT_TRUE(w[static_cast<size_t>(next - 2)] == u' ' || w[static_cast<size_t>(next - 1)] == u' ');
  }
  EXPECT_EQ(next, static_cast<int32_t>(w.size()) + 1);
  EXPECT_LE(font->Measured, 4 * static_cast<int64_t>(w.size()));
}

// The same for a long item of code-page text (the default character set: a byte a
// character): fitted into its lines by its advances measured once.
TEST(FormatLongItem, ACodePageItemIsMeasuredOnceNotOncePerLine) {
  TRVStyle style(nullptr);
  auto font = std::make_shared<TCountingFont>();
  TLongDoc doc(&style, font);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += i % 3 ? "shalom " : "\xE8" "esk\xFD ";
  doc.AddTextItem(text, 0, 0);
  font->Measured = 0;
  doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
  ASSERT_GT(doc.DrawLines.Count(), 100);
  int32_t next = 1;
  for (int32_t d = 0; d < doc.DrawLines.Count(); ++d) {
    const TRVDrawLineInfo* line = doc.DrawLines[d];
    SCOPED_TRACE("line " + std::to_string(d));
    EXPECT_GE(line->Offs, next);
    EXPECT_LE(line->Offs, next + 1);
    EXPECT_LE(line->Width, 300);
    // The width is that of the line's text: 7 pixels a letter, 4 a space.
    int32_t width = 0;
    for (int32_t k = 0; k < line->Length; ++k)
      width += text[static_cast<size_t>(line->Offs - 1 + k)] == ' ' ? 4 : 7;
    EXPECT_EQ(line->Width, width);
    next = line->Offs + line->Length;
    if (d + 1 < doc.DrawLines.Count())
      EXPECT_TRUE(text[static_cast<size_t>(next - 2)] == ' ' || text[static_cast<size_t>(next - 1)] == ' ');
  }
  EXPECT_EQ(next, static_cast<int32_t>(text.size()) + 1);
  EXPECT_LE(font->Measured, 4 * static_cast<int64_t>(text.size()));
}

// One long item of a single script or code page, as the fonts of every character set read it:
// right-to-left letters as UTF-16 and in their single-byte code pages, and every code page of
// two bytes a character (their fonts measure characters, not bytes). Each is fitted into its
// lines by its advances measured once, its lines end between words, never inside a character,
// and each is as wide as its characters.
TEST(FormatLongItem, AnItemOfEveryScriptAndCodePageIsMeasuredOnce) {
  struct TCase {
    const char* name;
    TFontCharset charset;
    bool unicode;
    std::u16string wide_word;  // the word of a UTF-16 item
    std::string word;          // the word of a code-page item
    int32_t bytes_per_char;
  };
  const TCase cases[] = {
      {"Hebrew UTF-16", DEFAULT_CHARSET, true, u"\u05E9\u05DC\u05D5\u05DD", "", 1},
      {"Arabic UTF-16", DEFAULT_CHARSET, true, u"\u0633\u0644\u0627\u0645", "", 1},
      {"Hebrew 1255", HEBREW_CHARSET, false, u"", "\xF9\xEC\xE5\xED", 1},
      {"Arabic 1256", ARABIC_CHARSET, false, u"", "\xD3\xE1\xC7\xE3", 1},
      {"Shift-JIS 932", SHIFTJIS_CHARSET, false, u"", "\x82\xA0\x82\xA2\x82\xA4", 2},
      {"Korean 949", HANGEUL_CHARSET, false, u"", "\xB0\xA1\xB3\xAA\xB4\xD9", 2},
      {"Johab 1361", JOHAB_CHARSET, false, u"", "\x88" "a" "\x90" "a" "\x94" "a", 2},
      {"GBK 936", GB2312_CHARSET, false, u"", "\xD6\xD0\xCE\xC4\xD7\xD6", 2},
      {"Big5 950", CHINESEBIG5_CHARSET, false, u"", "\xA4\xA4\xA4\xE5\xA6" "r", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Unicode = c.unicode;
    style.TextStyles()->Items(1)->Charset = c.charset;
    auto font = std::make_shared<TCountingFont>();
    TLongDoc doc(&style, font);
    std::string text;  // the item's bytes: UTF-16 units or code-page bytes
    std::u16string w;
    for (int i = 0; i < 1500; ++i) {
      w += c.wide_word + u" ";
      text += c.word + " ";
    }
    if (c.unicode) text = RVU_WideStringToRawUnicode(w);
    const int32_t units = c.unicode ? static_cast<int32_t>(w.size()) : static_cast<int32_t>(text.size());
    auto is_space = [&](int32_t k) { return c.unicode ? w[static_cast<size_t>(k)] == u' ' : text[static_cast<size_t>(k)] == ' '; };
    doc.AddTextItem(text, 1, 0);
    font->Measured = 0;
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    ASSERT_GT(doc.DrawLines.Count(), 50);
    int32_t next = 1;
    for (int32_t d = 0; d < doc.DrawLines.Count(); ++d) {
      const TRVDrawLineInfo* line = doc.DrawLines[d];
      SCOPED_TRACE("line " + std::to_string(d));
      EXPECT_GE(line->Offs, next);
      EXPECT_LE(line->Offs, next + 1);  // a space dropped at the wrap at most
      EXPECT_LE(line->Width, 300);
      // Each line begins with a word or the space before it: never inside a character.
      EXPECT_TRUE(line->Offs == 1 || is_space(line->Offs - 2) || is_space(line->Offs - 1));
      // As wide as its characters: 7 pixels a letter, 4 a space.
      int32_t spaces = 0;
      for (int32_t k = 0; k < line->Length; ++k) spaces += is_space(line->Offs - 1 + k) ? 1 : 0;
      EXPECT_EQ(line->Width, 4 * spaces + 7 * ((line->Length - spaces) / c.bytes_per_char));
      next = line->Offs + line->Length;
    }
    EXPECT_EQ(next, units + 1);
    EXPECT_LE(font->Measured, 4 * static_cast<int64_t>(units));
  }
}

// One long item in a justified paragraph (placed word by word) and with soft hyphens, of
// every script and code page: what formatting it allocates (copies of the item's text
// included) grows with the item's length, not with its length times its words or lines, and
// its words are placed in order within the width. Each kind is formatted at two lengths, the
// second four times the first.
TEST(FormatLongItem, AJustifiedOrHyphenatedItemCostsInProportionToItsLength) {
  if (!AllocationsCounted()) GTEST_SKIP() << "no allocation hook in this build";
  struct TCase {
    const char* name;
    TFontCharset charset;
    bool unicode;
    bool justify;
    std::u16string wide_word;  // the word of a UTF-16 item
    std::string word;          // the word of a code-page item
  };
  const TCase cases[] = {
      {"Latin UTF-16", DEFAULT_CHARSET, true, true, u"shalom", ""},
      {"Hebrew UTF-16", DEFAULT_CHARSET, true, true, u"\u05E9\u05DC\u05D5\u05DD", ""},
      {"pointed Hebrew UTF-16", DEFAULT_CHARSET, true, true, u"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", ""},
      {"Arabic UTF-16", DEFAULT_CHARSET, true, true, u"\u0633\u0644\u0627\u0645", ""},
      {"Hebrew UTF-16, soft hyphens", DEFAULT_CHARSET, true, false, u"\u05E9\u05DC\u00AD\u05D5\u05DD", ""},
      {"Hebrew UTF-16, soft hyphens", DEFAULT_CHARSET, true, true, u"\u05E9\u05DC\u00AD\u05D5\u05DD", ""},
      {"Latin 1250", DEFAULT_CHARSET, false, true, u"", "\xE8" "esk\xFD"},
      {"Hebrew 1255", HEBREW_CHARSET, false, true, u"", "\xF9\xEC\xE5\xED"},
      {"pointed Hebrew 1255", HEBREW_CHARSET, false, true, u"", "\xF9\xC8\xD1\xEC\xE5\xC9\xED"},
      {"Arabic 1256", ARABIC_CHARSET, false, true, u"", "\xD3\xE1\xC7\xE3"},
      {"Shift-JIS 932", SHIFTJIS_CHARSET, false, true, u"", "\x82\xA0\x82\xA2\x82\xA4"},
      {"Big5 950", CHINESEBIG5_CHARSET, false, true, u"", "\xA4\xA4\xA4\xE5\xA6" "r"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.justify ? ", justified" : ""));
    int64_t allocated[2] = {0, 0};
    for (int round = 0; round < 2; ++round) {
      const int words = round == 0 ? 500 : 2000;
      TRVStyle style(nullptr);
      while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
      style.TextStyles()->Items(1)->Unicode = c.unicode;
      style.TextStyles()->Items(1)->Charset = c.charset;
      style.ParaStyles()->Items(0)->Alignment = c.justify ? rvaJustify : rvaLeft;
      auto font = std::make_shared<TCountingFont>();
      TLongDoc doc(&style, font);
      std::string text;
      std::u16string w;
      for (int i = 0; i < words; ++i) {
        w += c.wide_word + u" ";
        text += c.word + " ";
      }
      if (c.unicode) text = RVU_WideStringToRawUnicode(w);
      const int32_t units = c.unicode ? static_cast<int32_t>(w.size()) : static_cast<int32_t>(text.size());
      doc.AddTextItem(text, 1, 0);
      g_allocated = 0;
      g_counting = true;
      doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
      g_counting = false;
      allocated[round] = g_allocated.load();
      ASSERT_GT(doc.DrawLines.Count(), 20);
      int32_t next = 1;
      for (int32_t d = 0; d < doc.DrawLines.Count(); ++d) {
        const TRVDrawLineInfo* di = doc.DrawLines[d];
        SCOPED_TRACE("draw item " + std::to_string(d));
        EXPECT_GE(di->Offs, next);
        EXPECT_LE(di->Offs, next + 1);  // a space dropped at the wrap at most
        EXPECT_LE(di->Left + di->Width, 300);
        next = di->Offs + di->Length;
      }
      EXPECT_EQ(next, units + 1);
    }
    // Four times the text, four times the work (and a little more for the growing lists).
    EXPECT_LE(allocated[1], 5 * allocated[0]) << allocated[0] << " bytes for the shorter item";
  }
}

}  // namespace format_long_item_test
}  // namespace pelvar

namespace pelvar {
namespace format_long_item_test {

// A font whose letters are 7 pixels and whose marks (Hebrew points, Arabic vowels, combining
// accents) take no room of their own: the cluster's width goes either to the letter, as a
// font measuring character by character gives it, or to the mark that ends the cluster, as a
// shaped right-to-left run gives it.
class TMarkFont : public TCountingFont {
 public:
  explicit TMarkFont(bool width_on_mark) : WidthOnMark(width_on_mark) {}
  bool WidthOnMark;
  static bool IsMark(char16_t ch) {
    const QChar::Category c = QChar::category(static_cast<char32_t>(ch));
    return c == QChar::Mark_NonSpacing || c == QChar::Mark_Enclosing;
  }
  std::vector<int32_t> GetAdvances(const TFont& font, std::u16string_view text) override {
    std::vector<int32_t> r = TCountingFont::GetAdvances(font, text);
    for (size_t i = 0; i < text.size(); ++i) {
      if (!IsMark(text[i])) continue;
      r[i] = 0;
      if (WidthOnMark && (i + 1 == text.size() || !IsMark(text[i + 1]))) {
        // The cluster's end: the letter's width moves here.
        size_t letter = i;
        while (letter > 0 && IsMark(text[letter])) --letter;
        r[i] = r[letter];
        r[letter] = 0;
      }
    }
    return r;
  }
};

// A word of pointed letters longer than the line is cut where the line ends, between two
// letters with their marks: never between a letter and its mark, as UTF-16 and in the
// letters' code pages, whichever character of the cluster the font gives its width to.
TEST(FormatLongItem, AWordLongerThanTheLineIsNeverCutBetweenALetterAndItsMark) {
  struct TCase {
    const char* name;
    TFontCharset charset;
    bool unicode;
    std::u16string wide_cluster;
    std::string cluster;
    uint32_t code_page = 0;  // the document's code page, for an item of the default charset
  };
  const TCase cases[] = {
      {"Hebrew with qamats, UTF-16", DEFAULT_CHARSET, true, u"\u05E9\u05B8", ""},
      {"Hebrew with shin dot and qamats, UTF-16", DEFAULT_CHARSET, true, u"\u05E9\u05C1\u05B8", ""},
      {"Hebrew with holam and sin dot, UTF-16", DEFAULT_CHARSET, true, u"\u05E9\u05C2\u05B9", ""},
      {"Arabic with fatha and shadda, UTF-16", DEFAULT_CHARSET, true, u"\u0633\u0651\u064E", ""},
      {"Latin with acute, UTF-16", DEFAULT_CHARSET, true, u"e\u0301", ""},
      {"Hebrew with rafe, UTF-16", DEFAULT_CHARSET, true, u"\u05D1\u05BF", ""},
      {"Hebrew with qamats qatan, upper and lower dot, UTF-16", DEFAULT_CHARSET, true, u"\u05D1\u05C7\u05C4\u05C5", ""},
      {"Arabic with a honorific sign and superscript alef, UTF-16", DEFAULT_CHARSET, true, u"\u0644\u0610\u061A\u0670",
       ""},
      {"Arabic with Quranic marks, UTF-16", DEFAULT_CHARSET, true, u"\u0645\u06D6\u06E7\u06ED", ""},
      {"Thai with mai han-akat, UTF-16", DEFAULT_CHARSET, true, u"\u0E01\u0E31", ""},
      {"Devanagari with virama, UTF-16", DEFAULT_CHARSET, true, u"\u0915\u094D", ""},
      {"Latin with an enclosing circle, UTF-16", DEFAULT_CHARSET, true, u"a\u20DD", ""},
      {"Latin with a musical tremolo outside the basic plane, UTF-16", DEFAULT_CHARSET, true, u"a\U0001D167", ""},
      {"Brahmi with anusvara, UTF-16", DEFAULT_CHARSET, true, u"\U00011013\U00011001", ""},
      {"Adlam with a lengthener and an acute, UTF-16", DEFAULT_CHARSET, true, u"\U0001E900\U0001E944\u0301", ""},
      {"Hebrew with qamats, 1255", HEBREW_CHARSET, false, u"", "\xF9\xC8"},
      {"Hebrew with holam, 1255", HEBREW_CHARSET, false, u"", "\xEC\xC9"},
      {"Arabic with fatha, 1256", ARABIC_CHARSET, false, u"", "\xD3\xF3"},
      // Told by the whole character in every code page: a mark that converts to a surrogate
      // pair, a mark of a page of one byte a character, a mark a page does not compose.
      {"Thai with a vowel and tone, 874", THAI_CHARSET, false, u"", "\xA1\xD4\xE8"},
      {"Latin with a mark it does not compose with, 1258", VIETNAMESE_CHARSET, false, u"", "b\xEC"},
      {"Arabic with fatha, ISO 8859-6", DEFAULT_CHARSET, false, u"", "\xC8\xEE", 708},
      {"Latin with acute, UTF-8", DEFAULT_CHARSET, false, u"", "e\xCC\x81", 65001},
      {"Latin with a musical tremolo outside the basic plane, UTF-8", DEFAULT_CHARSET, false, u"",
       "a\xF0\x9D\x85\xA7", 65001},
      {"Latin with acute and a musical tremolo, GB18030", DEFAULT_CHARSET, false, u"",
       "e\x81\x30\xBC\x37\x94\x32\xC5\x37", 54936},
  };
  // On a line of 300 pixels and on one narrower than a letter (which takes one letter with all
  // its marks).
  for (const int32_t area : {300, 1})
  for (const TCase& c : cases) {
    for (const bool on_mark : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (on_mark ? ", width on the mark" : ", width on the letter") +
                   (area == 1 ? ", on a line narrower than a letter" : ""));
      TRVStyle style(nullptr);
      while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
      style.TextStyles()->Items(1)->Unicode = c.unicode;
      style.TextStyles()->Items(1)->Charset = c.charset;
      style.DefCodePage = c.code_page;
      TLongDoc doc(&style, std::make_shared<TMarkFont>(on_mark));
      doc.AreaWidth = area;
      std::string text;
      std::u16string w;
      for (int i = 0; i < 400; ++i) {
        w += c.wide_cluster;
        text += c.cluster;
      }
      if (c.unicode) text = RVU_WideStringToRawUnicode(w);
      const auto units = static_cast<int32_t>(c.unicode ? w.size() : text.size());
      const auto per_cluster = static_cast<int32_t>(c.unicode ? c.wide_cluster.size() : c.cluster.size());
      doc.AddTextItem(text, 1, 0);
      doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
      ASSERT_GT(doc.DrawLines.Count(), 5);
      int32_t next = 1;
      for (int32_t d = 0; d < doc.DrawLines.Count(); ++d) {
        const TRVDrawLineInfo* line = doc.DrawLines[d];
        // The first line that goes wrong tells it.
        const bool sound = line->Offs == next && (line->Offs - 1) % per_cluster == 0 &&  // starts with a letter
                           (area == 1 ? line->Length == per_cluster                     // one letter and its marks
                                      : line->Width <= area);
        if (!sound) {
          ADD_FAILURE() << "line " << d << ": offset " << line->Offs << " (expected " << next << "), length "
                        << line->Length << ", width " << line->Width;
          break;
        }
        next = line->Offs + line->Length;
      }
      if (!HasFailure()) EXPECT_EQ(next, units + 1);
    }
  }
}


// A word that goes on in the next item of the line (another style, another code page) must fit
// whole, else the line breaks before it; where a line may break between the last character of
// one item and the first of the next is told by those characters, in every kind of item: never
// by a trail byte, a byte of a shift or a byte of a four-byte character. A mark that starts the
// next item stays with the letter before it.
TEST(FormatWordAcrossItems, WhereTheLineMayBreakIsToldByTheCharactersOnBothSides) {
  struct TSide {
    std::string bytes;  // the item's text (UTF-16 for a UTF-16 item)
    TFontCharset charset = ANSI_CHARSET;
    bool unicode = false;
  };
  struct TCase {
    const char* name;
    TSide end;    // the character that ends the first item (after "aa ")
    TSide start;  // the characters that start the next one (before "yy z")
    uint32_t code_page;  // the document's code page, for an item of the default charset
    bool one_word;
  };
  const std::string u16_b = RVU_WideStringToRawUnicode(u"b");
  const std::string u16_astral = RVU_WideStringToRawUnicode(u"\U00020000");
  const TCase cases[] = {
      {"Shift-JIS katakana (trail byte 'A'), Latin", {"\x83\x41", SHIFTJIS_CHARSET}, {"b"}, 0, false},
      {"Latin, Shift-JIS katakana", {"x"}, {"\x83\x41", SHIFTJIS_CHARSET}, 0, false},
      {"Latin, Shift-JIS Latin", {"x"}, {"b", SHIFTJIS_CHARSET}, 0, true},
      {"GBK ideograph, Latin", {"\xD6\xD0", GB2312_CHARSET}, {"b"}, 0, false},
      {"Latin, GBK ideograph", {"x"}, {"\xD6\xD0", GB2312_CHARSET}, 0, false},
      {"Korean syllable, Latin", {"\xB0\xA1", HANGEUL_CHARSET}, {"b"}, 0, false},
      {"Latin, Korean syllable", {"x"}, {"\xB0\xA1", HANGEUL_CHARSET}, 0, false},
      {"Big5 ideograph, Latin", {"\xA4\xA4", CHINESEBIG5_CHARSET}, {"b"}, 0, false},
      {"Latin, Big5 ideograph", {"x"}, {"\xA4\xA4", CHINESEBIG5_CHARSET}, 0, false},
      {"GB18030 four-byte ideograph (last byte '9'), Latin", {"\x81\x39\xEE\x39", DEFAULT_CHARSET}, {"b"}, 54936,
       false},
      {"Latin, GB18030 four-byte ideograph", {"x"}, {"\x81\x39\xEE\x39", DEFAULT_CHARSET}, 54936, false},
      {"GB18030 sharp s (last byte '8'), Latin", {"\x81\x30\x89\x38", DEFAULT_CHARSET}, {"b"}, 54936, true},
      {"UTF-8 ideograph, Latin", {"\xE6\x97\xA5", DEFAULT_CHARSET}, {"b"}, 65001, false},
      {"Latin, UTF-8 ideograph", {"x"}, {"\xE6\x97\xA5", DEFAULT_CHARSET}, 65001, false},
      {"UTF-8 Cyrillic, Latin", {"\xD0\xB6", DEFAULT_CHARSET}, {"b"}, 65001, true},
      {"ISO-2022-JP hiragana (closing shift 'ESC ( B'), Latin", {"\x1B$B$\"\x1B(B", DEFAULT_CHARSET}, {"b"}, 50220,
       false},
      {"Latin, ISO-2022-JP hiragana", {"x"}, {"\x1B$B$\"\x1B(B", DEFAULT_CHARSET}, 50220, false},
      {"Latin, ISO-2022-JP Latin", {"x"}, {"b", DEFAULT_CHARSET}, 50220, true},
      {"UTF-7 ideograph, Latin", {"+ZeU-", DEFAULT_CHARSET}, {"b"}, 65000, false},
      {"Latin, UTF-7 ideograph", {"x"}, {"+ZeU-", DEFAULT_CHARSET}, 65000, false},
      {"Latin, UTF-7 Latin", {"x"}, {"b", DEFAULT_CHARSET}, 65000, true},
      {"Shift-JIS katakana, UTF-16 Latin", {"\x83\x41", SHIFTJIS_CHARSET}, {u16_b, ANSI_CHARSET, true}, 0, false},
      {"UTF-16 ideograph, Shift-JIS Latin", {RVU_WideStringToRawUnicode(u"\u65E5"), ANSI_CHARSET, true},
       {"b", SHIFTJIS_CHARSET}, 0, false},
      // A character outside the basic plane, by the whole character: an ideograph there
      // (U+20000) is no letter of a Latin word; a letter there (U+10400) is.
      {"Latin, UTF-16 ideograph outside the basic plane", {"x"}, {u16_astral, ANSI_CHARSET, true}, 0, false},
      {"UTF-16 ideograph outside the basic plane, Latin", {u16_astral, ANSI_CHARSET, true}, {"b"}, 0, false},
      {"Latin, UTF-8 ideograph outside the basic plane", {"x"}, {"\xF0\xA0\x80\x80", DEFAULT_CHARSET}, 65001,
       false},
      {"UTF-8 ideograph outside the basic plane, Latin", {"\xF0\xA0\x80\x80", DEFAULT_CHARSET}, {"b"}, 65001,
       false},
      {"Latin, GB18030 ideograph outside the basic plane", {"x"}, {"\x95\x32\x82\x36", DEFAULT_CHARSET}, 54936,
       false},
      {"GB18030 ideograph outside the basic plane, Latin", {"\x95\x32\x82\x36", DEFAULT_CHARSET}, {"b"}, 54936,
       false},
      {"Latin, UTF-16 letter outside the basic plane", {"x"},
       {RVU_WideStringToRawUnicode(u"\U00010400"), ANSI_CHARSET, true}, 0, true},
      {"UTF-8 letter outside the basic plane, Latin", {"\xF0\x90\x90\x80", DEFAULT_CHARSET}, {"b"}, 65001, true},
      {"Latin, Latin", {"x"}, {"b"}, 0, true},
      {"Latin, a space", {"x"}, {" "}, 0, false},
      // A mark that starts the next item: with the letter before it.
      {"Hebrew letter, its qamats in 1255", {"\xF9", HEBREW_CHARSET}, {"\xC8", HEBREW_CHARSET}, 0, true},
      {"Latin, a combining acute in UTF-8", {"e"}, {"\xCC\x81", DEFAULT_CHARSET}, 65001, true},
      {"Latin, a combining acute in GB18030", {"e"}, {"\x81\x30\xBC\x37", DEFAULT_CHARSET}, 54936, true},
      {"Latin, a combining acute in UTF-16", {"e"}, {RVU_WideStringToRawUnicode(u"\u0301"), ANSI_CHARSET, true}, 0,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    while (style.TextStyles()->Count() < 3) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Charset = c.end.charset;
    style.TextStyles()->Items(1)->Unicode = c.end.unicode;
    style.TextStyles()->Items(2)->Charset = c.start.charset;
    style.TextStyles()->Items(2)->Unicode = c.start.unicode;
    style.DefCodePage = c.code_page;
    const std::string aa = c.end.unicode ? RVU_WideStringToRawUnicode(u"aa ") : std::string("aa ");
    const std::string yy = c.start.unicode ? RVU_WideStringToRawUnicode(u"yy z") : std::string("yy z");
    // The first item alone on a wide line gives its width; the line is then made a little wider
    // than that, too narrow for the first item and the word's next letters together.
    int32_t first_width = 0;
    {
      TLongDoc alone(&style, std::make_shared<TMarkFont>(false));
      alone.AreaWidth = 1000;
      alone.AddTextItem(aa + c.end.bytes, 1, 0);
      alone.FormatDocument(false, true, false, 0, &alone.Canvas, false, false, false);
      ASSERT_EQ(alone.DrawLines.Count(), 1);
      first_width = alone.DrawLines[0]->Width;
    }
    TLongDoc doc(&style, std::make_shared<TMarkFont>(false));
    doc.AreaWidth = first_width + 3;
    doc.AddTextItem(aa + c.end.bytes, 1, 0);
    doc.AddTextItem(c.start.bytes + yy, 2, -1);
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    ASSERT_GE(doc.DrawLines.Count(), 2);
    const TRVDrawLineInfo* first = doc.DrawLines[0];
    const TRVDrawLineInfo* second = doc.DrawLines[1];
    ASSERT_EQ(first->ItemNo, 0);
    if (c.one_word) {
      // The line breaks after "aa ": the first item's last word goes on the next line whole.
      EXPECT_LT(first->Length, doc.ItemLength(0)) << first->Length;
      EXPECT_EQ(second->ItemNo, 0);
    } else {
      // The first item ends the line; the next item starts the next one.
      EXPECT_EQ(first->Length, doc.ItemLength(0));
      EXPECT_EQ(second->ItemNo, 1);
      EXPECT_EQ(second->Offs, c.start.bytes == " " ? 2 : 1);  // a space that wraps is dropped
    }
  }
}


// Inside one UTF-16 item, a character outside the basic plane is told whole: the line breaks
// between Latin text and an ideograph there (U+20000) on either side, never between the two
// units of its pair, and a letter there (U+10400) is part of the word.
TEST(FormatWordAcrossItems, ACharacterOutsideTheBasicPlaneIsToldWholeInsideAnItem) {
  struct TCase {
    const char16_t* kept;  // what the first line keeps
    const char16_t* rest;  // what follows it in the item
    const char16_t* first_line;  // the first line as it is laid out
  } cases[] = {
      {u"b aaaa", u"\U00020000\U00020001", u"b aaaa"},
      {u"b \U00020000\U00020001", u"aaaa", u"b \U00020000\U00020001"},
      {u"b \U00020000", u"\U00020001\U00020002", u"b \U00020000"},
      {u"b aaaa", u"\U00010400\U00010401", u"b"},  // one word: on the next line whole (the space dropped)
  };
  for (const TCase& c : cases) {
    const std::u16string kept = c.kept, rest = c.rest;
    SCOPED_TRACE(Utf16ToUtf8(kept) + "|" + Utf16ToUtf8(rest));
    TRVStyle style(nullptr);
    style.TextStyles()->Items(0)->Unicode = true;
    int32_t kept_width = 0;
    {
      TLongDoc alone(&style, std::make_shared<TMarkFont>(false));
      alone.AreaWidth = 1000;
      alone.AddTextItem(RVU_WideStringToRawUnicode(kept), 0, 0);
      alone.FormatDocument(false, true, false, 0, &alone.Canvas, false, false, false);
      ASSERT_EQ(alone.DrawLines.Count(), 1);
      kept_width = alone.DrawLines[0]->Width;
    }
    TLongDoc doc(&style, std::make_shared<TMarkFont>(false));
    doc.AreaWidth = kept_width + 3;
    doc.AddTextItem(RVU_WideStringToRawUnicode(kept + rest), 0, 0);
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    ASSERT_GE(doc.DrawLines.Count(), 2);
    EXPECT_EQ(doc.DrawLines[0]->Length, static_cast<int32_t>(std::u16string(c.first_line).size()));
  }
}

// Inside one code-page item the line breaks where the characters on both sides allow it, as in
// a UTF-16 item: between Latin text and an ideograph either way, between two ideographs, after
// a hyphen; never inside a word. Every code page, single- and double-byte, four-byte and
// stateful (where the line may end at, inside or after a shifted run).
TEST(FormatWordAcrossItems, InsideACodePageItemTheLineBreaksWhereTheCharactersOnBothSidesAllowIt) {
  struct TPlace {
    const char16_t* kept;  // what the first line keeps
    const char16_t* rest;  // what follows it in the item
    const char16_t* first_line;
    bool ideographs;  // a row for the pages that have ideographs
  };
  const TPlace places[] = {
      {u"b aaaa", u"\u65E5\u65E5", u"b aaaa", true},         // before a run of ideographs
      {u"b \u65E5\u65E5", u"aaaa", u"b \u65E5\u65E5", true},  // after it
      {u"b \u65E5", u"\u65E5\u65E5", u"b \u65E5", true},       // inside it
      {u"b aa-", u"aaaa", u"b aa-", false},                    // after a hyphen
      {u"b aaaa", u"aaaa", u"b", false},                       // inside a word: at the space
  };
  const uint32_t pages[] = {1252, 1250, 932, 936, 949, 950, 1361, 54936, 65001, 50220, 65000};
  for (const uint32_t page : pages)
    for (const TPlace& p : places) {
      const bool cjk = page != 1252 && page != 1250;
      if (p.ideographs && !cjk) continue;
      const std::u16string kept = p.kept, rest = p.rest, first_line = p.first_line;
      SCOPED_TRACE(std::to_string(page) + ": " + Utf16ToUtf8(kept) + "|" + Utf16ToUtf8(rest));
      TRVStyle style(nullptr);
      style.DefCodePage = page;
      const std::string text = codepage_words::WriteCodePageWhole(page, kept + rest);
      ASSERT_EQ(RVU_AnsiToUnicode(page, text), RVU_WideStringToRawUnicode(kept + rest));
      // The bytes of the first line's characters and of the kept ones (a shift with the run
      // it closes), as they stand in the item.
      int32_t expected = 0, kept_bytes = 0;
      size_t chars = 0;
      for (const TIconvChar& c : RVU_CodePageChars(page, text)) {
        if (chars < first_line.size()) expected += static_cast<int32_t>(c.Bytes);
        if (chars++ < kept.size()) kept_bytes += static_cast<int32_t>(c.Bytes);
      }
      int32_t kept_width = 0;
      {
        TLongDoc alone(&style, std::make_shared<TMarkFont>(false));
        alone.AreaWidth = 1000;
        alone.AddTextItem(text.substr(0, static_cast<size_t>(kept_bytes)), 0, 0);
        alone.FormatDocument(false, true, false, 0, &alone.Canvas, false, false, false);
        ASSERT_EQ(alone.DrawLines.Count(), 1);
        kept_width = alone.DrawLines[0]->Width;
      }
      TLongDoc doc(&style, std::make_shared<TMarkFont>(false));
      doc.AreaWidth = kept_width + 3;
      doc.AddTextItem(text, 0, 0);
      doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
      ASSERT_GE(doc.DrawLines.Count(), 2);
      EXPECT_EQ(doc.DrawLines[0]->Length, expected);
      // The next line takes the rest from where the first one ended (a space dropped at most).
      const int32_t next = doc.DrawLines[1]->Offs - 1;
      EXPECT_TRUE(next == expected || (next == expected + 1 && text[static_cast<size_t>(expected)] == ' ')) << next;
    }
}

// A word longer than its line whose next item starts with a mark of its last letter: the word
// is cut before that letter, which goes on the next line with its mark, in every kind of item.
TEST(FormatWordAcrossItems, AWordCutAtTheLineEndKeepsItsLastLetterWithTheMarkThatStartsTheNextItem) {
  struct TCase {
    const char* name;
    std::string word;  // the first item, one word (UTF-16 for a UTF-16 item)
    std::string mark;  // the mark that starts the next item
    TFontCharset charset;
    bool unicode;
    uint32_t code_page;
    int32_t last_letter;  // the units of the word's last letter
  };
  const TCase cases[] = {
      {"Hebrew in 1255", std::string(8, '\xF9'), "\xC8", HEBREW_CHARSET, false, 0, 1},
      {"Latin in UTF-8", "bbbbbbbb", "\xCC\x81", DEFAULT_CHARSET, false, 65001, 1},
      {"Cyrillic in UTF-8", "bbbbbbb\xD0\xB6", "\xCC\x81", DEFAULT_CHARSET, false, 65001, 2},
      {"Latin in GB18030", "bbbbbbbb", "\x81\x30\xBC\x37", DEFAULT_CHARSET, false, 54936, 1},
      {"Latin as UTF-16", RVU_WideStringToRawUnicode(u"bbbbbbbb"), RVU_WideStringToRawUnicode(u"\u0301"),
       DEFAULT_CHARSET, true, 0, 1},
      {"Latin with its own mark as UTF-16", RVU_WideStringToRawUnicode(u"bbbbbbbe\u0301"),
       RVU_WideStringToRawUnicode(u"\u0302"), DEFAULT_CHARSET, true, 0, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    while (style.TextStyles()->Count() < 3) style.TextStyles()->Add();
    for (int32_t k : {1, 2}) {
      style.TextStyles()->Items(k)->Charset = c.charset;
      style.TextStyles()->Items(k)->Unicode = c.unicode;
    }
    style.TextStyles()->Items(2)->Size = 12;  // another style
    style.DefCodePage = c.code_page;
    const std::string rest = c.unicode ? RVU_WideStringToRawUnicode(u"yy z") : std::string("yy z");
    int32_t word_width = 0;
    {
      TLongDoc alone(&style, std::make_shared<TMarkFont>(false));
      alone.AreaWidth = 1000;
      alone.AddTextItem(c.word, 1, 0);
      alone.FormatDocument(false, true, false, 0, &alone.Canvas, false, false, false);
      word_width = alone.DrawLines[0]->Width;
    }
    TLongDoc doc(&style, std::make_shared<TMarkFont>(false));
    doc.AreaWidth = word_width + 3;
    doc.AddTextItem(c.word, 1, 0);
    doc.AddTextItem(c.mark + rest, 2, -1);
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    const int32_t len = doc.ItemLength(0);
    if (doc.DrawLines.Count() < 3) {
      ADD_FAILURE() << doc.DrawLines.Count() << " lines: the word's last letter stays apart from its mark";
      continue;
    }
    EXPECT_EQ(doc.DrawLines[0]->ItemNo, 0);
    EXPECT_EQ(doc.DrawLines[0]->Length, len - c.last_letter);
    EXPECT_EQ(doc.DrawLines[1]->ItemNo, 0);
    EXPECT_EQ(doc.DrawLines[1]->Offs, len - c.last_letter + 1);
    EXPECT_TRUE(doc.DrawLines[1]->FromNewLine);
    EXPECT_EQ(doc.DrawLines[2]->ItemNo, 1);
    EXPECT_FALSE(doc.DrawLines[2]->FromNewLine);  // the mark on the letter's line
  }
}

}  // namespace format_long_item_test
}  // namespace pelvar

namespace pelvar {
namespace format_long_item_test {

// A UTF-16 word longer than its line is cut where the line ends between whole characters: a
// surrogate pair is one character, never parted, and a lone half of a pair (text from a file
// or a paste need not be well formed) is a character of its own, neither held to the letter
// before it nor joined to the one after it. The half at every place before, at, inside and
// beyond the line end; every line takes the most whole characters that fit (five letters).
TEST(FormatLongItem, ALoneHalfOfASurrogatePairIsACharacterOfItsOwnWhereAWordIsCut) {
  struct TKind {
    const char* name;
    std::u16string units;
  } kinds[] = {
      {"a lone low half", u"\xDC00"},
      {"a lone high half", u"\xD800"},
      {"a low half before a high half", u"\xDC00\xD800"},
      {"two lone high halves", u"\xD800\xD801"},
      {"two lone low halves", u"\xDC00\xDC01"},
      {"a pair", u"\U00010400"},
      {"a pair after a lone high half", u"\xD800\U00010400"},
      {"a pair before a lone low half", u"\U00010400\xDC00"},
  };
  auto is_high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto is_low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  TRVStyle style(nullptr);
  style.TextStyles()->Items(0)->Unicode = true;
  const std::u16string letters = u"abcdefghijklm";
  for (const TKind& k : kinds)
    for (size_t at = 0; at <= 11; ++at) {
      std::u16string word = letters.substr(0, at) + k.units + letters.substr(at);
      // An item that ends with the half, too.
      if (at == 11) word = letters.substr(0, 9) + k.units;
      SCOPED_TRACE(std::string(k.name) + " after " + std::to_string(at) + " letters");
      // The lines' lengths in units: the most whole characters within five units.
      std::vector<int32_t> expected;
      int32_t line = 0;
      for (size_t i = 0; i < word.size();) {
        const int32_t units = is_high(word[i]) && i + 1 < word.size() && is_low(word[i + 1]) ? 2 : 1;
        if (line + units > 5) {
          expected.push_back(line);
          line = 0;
        }
        line += units;
        i += static_cast<size_t>(units);
      }
      expected.push_back(line);
      TLongDoc doc(&style, std::make_shared<TCountingFont>());
      doc.AreaWidth = 5 * 7 + 3;
      doc.AddTextItem(RVU_WideStringToRawUnicode(word), 0, 0);
      doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
      std::vector<int32_t> lines;
      int32_t next = 1;
      for (int32_t d = 0; d < doc.DrawLines.Count(); ++d) {
        EXPECT_EQ(doc.DrawLines[d]->Offs, next);
        lines.push_back(doc.DrawLines[d]->Length);
        next = doc.DrawLines[d]->Offs + doc.DrawLines[d]->Length;
      }
      EXPECT_EQ(lines, expected);
    }
}

}  // namespace format_long_item_test
}  // namespace pelvar
