// Mouse handling of a formatted document with the test font (7 px glyphs, 4 px spaces,
// 13 px lines): clicks on hyperlinks fire the jump only for a press and release on the same
// link with nothing selected before; selection by characters, words and lines; the word
// under a point.
#include <gtest/gtest.h>

#include "richtext/view/CRVFData.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace crvfdata_mouse_test {

class TMouseDoc : public viewtest::TTestDoc {
 public:
  using TTestDoc::TTestDoc;
  std::vector<int32_t> JumpsFired, Moves;
  std::vector<std::string> DblClicks;
  bool IsAssignedOnJump() override { return true; }
  bool IsAssignedOnRVDblClick() override { return true; }
  void DoJump(int32_t id) override { JumpsFired.push_back(id); }
  void DoRVMouseMove(int32_t id) override { Moves.push_back(id); }
  void DoRVDblClick(const AnsiString& word, int32_t) override { DblClicks.push_back(word); }
  void Click(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    MouseDown(rvmbLeft, rvssLeft, x1, y1);
    MouseMove(rvssLeft, x2, y2);
    MouseUp(rvmbLeft, 0, x2, y2);
  }
};

class MouseTest : public ::testing::Test {
 protected:
  TRVStyle style{nullptr};
  void SetUp() override { style.SelectionMode = rvsmChar; }
};

// "ab" (link) " " "cd" (link): link 0 at x 0..14, link 1 at x 18..32.
TEST_F(MouseTest, JumpFiresOnlyForPressAndReleaseOnTheSameLinkWithoutSelection) {
  TMouseDoc doc(&style, 400);
  doc.SetOptions(TRVOptions{rvoAllowSelection});
  doc.FirstJumpNo = 100;
  doc.AddText("ab", 4, 0);
  doc.AddText(" ", 0, -1);
  doc.AddText("cd", 5, -1);
  doc.AddText("plain text", 0, 0);
  doc.Format();
  ASSERT_EQ(doc.Jumps.size(), 2u);

  doc.Click(3, 5, 3, 5);
  EXPECT_EQ(doc.JumpsFired, std::vector<int32_t>{100});
  doc.Click(19, 5, 31, 5);  // a drag inside one link selects characters
  EXPECT_EQ(doc.JumpsFired, std::vector<int32_t>{100});
  doc.Deselect(nullptr, false);
  doc.Click(22, 5, 22, 5);
  EXPECT_EQ(doc.JumpsFired, (std::vector<int32_t>{100, 101}));
  // Press on one link, release on the other: nothing.
  doc.MouseDown(rvmbLeft, 0, 3, 5);
  doc.MouseUp(rvmbLeft, 0, 22, 5);
  EXPECT_EQ(doc.JumpsFired.size(), 2u);
  // Text selected before the click: no jump.
  doc.SetSelectionBounds(3, 1, 3, 6);
  doc.MouseDown(rvmbLeft, 0, 3, 5);
  doc.MouseUp(rvmbLeft, 0, 3, 5);
  EXPECT_EQ(doc.JumpsFired.size(), 2u);
}

TEST_F(MouseTest, HoverMovesFromLinkToLinkAndOff) {
  TMouseDoc doc(&style, 400);
  doc.FirstJumpNo = 10;
  doc.AddText("ab", 4, 0);
  doc.AddText("cd", 5, -1);
  doc.AddText("xyz", 0, -1);
  doc.Format();
  doc.MouseMove(0, 3, 5);
  doc.MouseMove(0, 5, 5);   // the same link: no new event
  doc.MouseMove(0, 17, 5);  // straight onto the next link
  doc.MouseMove(0, 40, 5);  // off the links
  EXPECT_EQ(doc.Moves, (std::vector<int32_t>{10, 11, -1}));
  EXPECT_EQ(doc.LastJumpMovedAbove, -1);
}

// A new layout forgets the hovered hyperlink: the owner hears -1, and the next hover over
// a link is announced and repainted at once.
TEST_F(MouseTest, ANewLayoutForgetsTheHoveredLink) {
  style.TextStyles()->Items(4)->HoverColor = clRed;  // the link changes its look when hovered
  TMouseDoc doc(&style, 400);
  doc.FirstJumpNo = 10;
  doc.AddText("ab", 4, 0);
  doc.AddText("xyz", 0, -1);
  doc.Format();
  doc.MouseMove(0, 3, 5);
  ASSERT_EQ(doc.Moves, std::vector<int32_t>{10});
  ASSERT_TRUE(doc.State & rvstHoverDrawn);
  doc.Format();
  EXPECT_EQ(doc.Moves, (std::vector<int32_t>{10, -1}));
  EXPECT_FALSE(doc.State & rvstHoverDrawn);
  doc.Invalidated.clear();
  doc.MouseMove(0, 3, 5);
  EXPECT_EQ(doc.Moves, (std::vector<int32_t>{10, -1, 10}));
  EXPECT_TRUE(doc.State & rvstHoverDrawn);
  EXPECT_FALSE(doc.Invalidated.empty());
}

TEST_F(MouseTest, WordModeDragOntoNextWordSelectsBothWordsWhole) {
  style.SelectionMode = rvsmWord;
  TMouseDoc doc(&style, 400);
  doc.SetOptions(TRVOptions{rvoAllowSelection});
  // "hello world again": hello 0..35, space 35..39, world 39..74, space, again 78..
  doc.AddText("hello world again", 0, 0);
  doc.Format();
  int32_t si, ei, so, eo;
  // Press inside "hello" (after "he"), drag into "world" (after "wo").
  doc.MouseDown(rvmbLeft, rvssLeft, 14, 5);
  doc.MouseMove(rvssLeft, 53, 5);
  doc.MouseUp(rvmbLeft, 0, 53, 5);
  doc.GetSelBounds(si, ei, so, eo, false);
  EXPECT_EQ(so, 1);
  EXPECT_EQ(eo, 12);  // after "world"
  // Dragging back into the pressed word returns to a character selection from the press.
  doc.MouseDown(rvmbLeft, rvssLeft, 14, 5);
  doc.MouseMove(rvssLeft, 53, 5);
  doc.MouseMove(rvssLeft, 28, 5);
  doc.GetSelBounds(si, ei, so, eo, false);
  EXPECT_EQ(so, 3);
  EXPECT_EQ(eo, 5);
  doc.MouseUp(rvmbLeft, 0, 28, 5);
  // Dragging left from inside "world" onto "hello" keeps all of "world" and snaps to the
  // start of "hello".
  doc.MouseDown(rvmbLeft, rvssLeft, 53, 5);
  doc.MouseMove(rvssLeft, 14, 5);
  doc.MouseUp(rvmbLeft, 0, 14, 5);
  doc.GetSelBounds(si, ei, so, eo, false);
  EXPECT_EQ(so, 12);
  EXPECT_EQ(eo, 1);
}

// A press between words selects from the press: a drag onto a word on either side snaps
// the end to that word's far edge.
TEST_F(MouseTest, WordModeDragFromBetweenWordsSnapsToTheWordUnderTheMouse) {
  style.SelectionMode = rvsmWord;
  TMouseDoc doc(&style, 400);
  doc.SetOptions(TRVOptions{rvoAllowSelection});
  // "aaa bbb ccc": bbb 25..46, the space after it 46..50, ccc 50..71.
  doc.AddText("aaa bbb ccc", 0, 0);
  doc.Format();
  struct Case {
    const char* name;
    int32_t to_x;
    int32_t end_offs;
  };
  const Case cases[] = {{"left onto bbb: its start", 32, 5}, {"right onto ccc: its end", 60, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc.MouseDown(rvmbLeft, rvssLeft, 46, 5);  // after "bbb", before the space
    doc.MouseMove(rvssLeft, c.to_x, 5);
    doc.MouseUp(rvmbLeft, 0, c.to_x, 5);
    int32_t si, ei, so, eo;
    doc.GetSelBounds(si, ei, so, eo, false);
    EXPECT_EQ((std::vector<int32_t>{si, so, ei, eo}), (std::vector<int32_t>{0, 8, 0, c.end_offs}));
  }
}

// The word under the point is the word of the character the point is on, also on the right
// half of a word's last character.
TEST_F(MouseTest, TheWordUnderThePointIsThatOfTheCharacterUnderIt) {
  TMouseDoc doc(&style, 400);
  doc.SetOptions(TRVOptions{rvoAllowSelection, rvoDblClickSelectsWord});
  doc.AddText("one two", 0, 0);  // o n e: 0..21, the space 21..25, t w o: 25..46
  doc.Format();
  struct Case {
    int32_t x;
    const char* word;
  };
  const Case cases[] = {{2, "one"}, {19, "one"}, {22, ""}, {24, ""}, {26, "two"}, {45, "two"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    AnsiString word;
    int32_t item_no, offs, style_no;
    ASSERT_TRUE(doc.GetWordAt(c.x, 5, word, item_no, offs, style_no));
    EXPECT_EQ(word, c.word);
  }
  doc.DblClickAt(19, 5);
  doc.MouseUp(rvmbLeft, 0, 19, 5);
  int32_t si, ei, so, eo;
  doc.GetSelBounds(si, ei, so, eo, true);
  EXPECT_EQ((std::vector<int32_t>{si, so, ei, eo}), (std::vector<int32_t>{0, 1, 0, 4}));
}

TEST_F(MouseTest, CharacterDragLineSelectionAndWordUnderPoint) {
  TMouseDoc doc(&style, 400);
  doc.SetOptions(TRVOptions{rvoAllowSelection, rvoDblClickSelectsWord});
  doc.LM = 10;
  doc.AddText("one two", 0, 0);
  doc.AddText("three", 0, 0);
  doc.Format();
  int32_t si, ei, so, eo;
  doc.Click(10 + 7, 5, 10 + 14, 18);  // from after "o" to after "th"
  doc.GetSelBounds(si, ei, so, eo, false);
  EXPECT_EQ((std::vector<int32_t>{si, so, ei, eo}), (std::vector<int32_t>{0, 2, 1, 3}));
  // A press in the left margin selects the whole line (line selection cursor set).
  doc.MouseDown(rvmbLeft, rvssLeft, 2, 18);
  doc.MouseUp(rvmbLeft, 0, 2, 18);
  doc.GetSelBounds(si, ei, so, eo, true);
  EXPECT_EQ((std::vector<int32_t>{si, so, ei, eo}), (std::vector<int32_t>{1, 1, 1, 6}));

  AnsiString word;
  int32_t item_no, offs, style_no;
  ASSERT_TRUE(doc.GetWordAt(10 + 36, 5, word, item_no, offs, style_no));  // inside "two"
  EXPECT_EQ(word, "two");
  EXPECT_EQ(offs, 5);
  ASSERT_TRUE(doc.GetWordAt(10 + 22, 5, word, item_no, offs, style_no));  // on the space
  EXPECT_EQ(word, "");
  EXPECT_FALSE(doc.GetWordAt(300, 100, word, item_no, offs, style_no));
  // A double click selects the word; the release after it leaves it selected.
  doc.DblClickAt(10 + 36, 5);
  doc.MouseUp(rvmbLeft, 0, 10 + 36, 5);
  doc.GetSelBounds(si, ei, so, eo, true);
  EXPECT_EQ((std::vector<int32_t>{si, so, ei, eo}), (std::vector<int32_t>{0, 5, 0, 8}));
  EXPECT_EQ(doc.DblClicks, std::vector<std::string>{"two"});
}

}  // namespace crvfdata_mouse_test
}  // namespace pelvar

#include <algorithm>
#include <map>

#include "platform/codepage.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/view/codepage_words.h"

namespace pelvar {
namespace crvfdata_mouse_test {

// Text of a code page other than the process's ANSI one, in a font of the default character set
// (the document's code page) or of a national one, wrapped over several lines: single-byte,
// double-byte, EUC, UTF-8 and the stateful pages (ISO-2022, UTF-7), whose long shifted run wraps
// so that a line starts inside it. Each line is laid out as wide as its own characters (the
// shifts take no room), drawn as those characters, and a point at each place between two of
// them finds that place (it was read as Windows-1250 bytes, and a line inside a shifted run
// without the run's state).
TEST_F(MouseTest, CodePageLinesAreMeasuredDrawnAndHitAsTheirOwnCharacters) {
  struct Case {
    uint32_t def_code_page;
    TFontCharset charset;
  } cases[] = {
      {1251, DEFAULT_CHARSET},  {1253, DEFAULT_CHARSET},  {932, DEFAULT_CHARSET},   {936, DEFAULT_CHARSET},
      {949, DEFAULT_CHARSET},   {950, DEFAULT_CHARSET},   {51932, DEFAULT_CHARSET}, {54936, DEFAULT_CHARSET},
      {65001, DEFAULT_CHARSET}, {50220, DEFAULT_CHARSET}, {50221, DEFAULT_CHARSET}, {50222, DEFAULT_CHARSET},
      {50225, DEFAULT_CHARSET}, {50227, DEFAULT_CHARSET}, {65000, DEFAULT_CHARSET}, {50220, RUSSIAN_CHARSET},
      {0, SHIFTJIS_CHARSET},
  };
  // Words of several scripts; each page takes the first it can write whole.
  const std::u16string words[] = {u"日本語の文字列です漢字", u"한국어문장입니다한국", u"中文字符串测试中文", u"中文字元測試中文字",
                                  u"жизньжизнь", u"αβγδεζηθ"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.def_code_page) + " charset " + std::to_string(c.charset));
    TRVStyle st(nullptr);
    st.DefCodePage = c.def_code_page;
    st.TextStyles()->Items(0)->Charset = c.charset;
    TMouseDoc doc(&st, 60);
    const uint32_t cp = doc.GetStyleCodePage(0);
    std::u16string word;
    for (const std::u16string& w : words)
      if (codepage_words::ReadCodePage(cp, codepage_words::WriteCodePageWhole(cp, w)) == w) {
        word = w;
        break;
      }
    ASSERT_FALSE(word.empty());
    const std::u16string text = u"ab " + word + u" c " + word;
    const std::string bytes = codepage_words::WriteCodePageWhole(cp, text);
    ASSERT_EQ(codepage_words::ReadCodePage(cp, bytes), text);
    doc.AddText(bytes, 0, 0);
    doc.Format();
    ASSERT_GT(doc.DrawLines.Count(), 2);
    // The characters of the item: their byte ranges and text.
    struct Char {
      size_t from, to;
      std::u16string text;
    };
    std::vector<Char> chars;
    {
      size_t byte = 0, unit = 0;
      for (const TIconvChar& ch : RVU_CodePageChars(cp, bytes)) {
        chars.push_back({byte, byte + ch.Bytes, text.substr(unit, ch.Units)});
        byte += ch.Bytes;
        unit += ch.Units;
      }
    }
    doc.Canvas.ClearLog();
    doc.PaintTo(doc.Canvas, TRect{0, 0, 1000, 1000});
    for (int32_t i = 0; i < doc.DrawLines.Count(); ++i) {
      TRVDrawLineInfo* d = doc.DrawLines[i];
      SCOPED_TRACE("line " + std::to_string(i));
      const size_t begin = static_cast<size_t>(d->Offs - 1), end = begin + static_cast<size_t>(d->Length);
      // The line's characters: those that begin in its bytes.
      std::u16string shown;
      std::vector<std::pair<int32_t, int32_t>> stops;  // x, offset in the draw item, at each place
      int32_t x = 0;
      stops.push_back({0, 1});
      for (const Char& ch : chars) {
        if (ch.from < begin || ch.from >= end) continue;
        shown += ch.text;
        for (char16_t u : ch.text) x += u == u' ' ? 4 : 7;
        stops.push_back({x, static_cast<int32_t>(std::min(ch.to, end) - begin) + 1});
      }
      // The width of the line (its trailing spaces left aside, as the layout may leave them).
      std::u16string trimmed = shown;
      int32_t trailing = 0;
      while (!trimmed.empty() && trimmed.back() == u' ') trimmed.pop_back(), trailing += 4;
      EXPECT_TRUE(d->Width == x || d->Width == x - trailing) << d->Width << " for " << Utf16ToUtf8(shown);
      // Drawn as those characters.
      std::u16string drawn;
      for (const TCanvasCall& call : doc.Canvas.Log())
        if ((call.Op == "ExtTextOut" || call.Op == "ExtTextOutW" || call.Op == "TextOut") && call.Args.size() >= 2 &&
            call.Args[1] == d->Top && call.Args[0] >= d->Left && call.Args[0] < d->Left + std::max(d->Width, 1))
          drawn += call.Text;
      EXPECT_EQ(Utf16ToUtf8(drawn), Utf16ToUtf8(shown));
      // The word under a point in each character is the word that holds it: it starts between
      // two characters (never inside one's bytes) and takes that character's bytes.
      {
        int32_t cx = 0;
        for (const Char& ch : chars) {
          if (ch.from < begin || ch.from >= end || ch.text.empty()) continue;
          const int32_t cw = ch.text[0] == u' ' ? 4 : 7;
          if (ch.text[0] != u' ' && cx + cw / 2 < d->Width) {
            AnsiString w;
            int32_t item_no = -1, offs = -1, style_no = -1;
            ASSERT_TRUE(doc.GetWordAt(d->Left + cx + cw / 2, d->Top + 1, w, item_no, offs, style_no));
            const size_t start = static_cast<size_t>(offs - 1);
            EXPECT_TRUE(std::any_of(chars.begin(), chars.end(), [&](const Char& o) { return o.from == start; }))
                << "the word starts at byte " << start;
            EXPECT_TRUE(start <= ch.from && ch.from < start + w.size()) << "x " << cx << ", word at " << start;
          }
          for (char16_t u : ch.text) cx += u == u' ' ? 4 : 7;
        }
      }
      // A point at each place finds that place (where places share an x, the last of them).
      std::map<int32_t, int32_t> at_x;
      for (const auto& [sx, offs] : stops) at_x[sx] = offs;
      for (const auto& [sx, offs] : at_x) {
        if (sx >= d->Width && i + 1 < doc.DrawLines.Count() && doc.DrawLines[i + 1]->Top == d->Top) continue;
        int32_t found = -1, d_offs = -1;
        doc.FindDrawItemAtPos(d->Left + sx, d->Top + 1, found, d_offs, false);
        EXPECT_EQ(found, i) << "x " << sx;
        EXPECT_EQ(d_offs, offs) << "x " << sx;
      }
    }
  }
}

}  // namespace crvfdata_mouse_test
}  // namespace pelvar

namespace pelvar {
namespace crvfdata_mouse_test {

// Items of a code page whose bytes end in a truncated character, hold only a shift, or hold a
// character of several bytes alone, in a narrow window so that lines break inside them: they
// are laid out, drawn and hit without reading past their bytes, each point finds a place
// inside its draw item that starts a character (or the item's end), and the word under every
// point lies inside its item.
TEST_F(MouseTest, OddCodePageItemsAreLaidOutDrawnAndHitInsideTheirBytes) {
  struct Case {
    uint32_t code_page;
    const char* name;
    std::string bytes;
  } cases[] = {
      {932, "a lead byte alone at the end", "ab \x82\xA0\x82\xA2\x82\xA4 \x82"},
      {936, "a lead byte alone at the end", "ab \xD6\xD0\xCE\xC4 \xD6"},
      {949, "only a lead byte", "\xC7"},
      {950, "a lead byte with a bad trail", "ab \xA4\xA4\xA4\x0A"},
      {54936, "a four-byte character cut short", "ab \x81\x30\x81\x30 \x81\x30"},
      {65001, "a three-byte character cut short", "ab \xE6\x97\xA5\xE6\x97\xA5 \xE6\x97"},
      {65001, "a stray continuation byte", "\x80\x80 ab"},
      {50220, "only a shift", "\x1B$B"},
      {50220, "a shift and a cut character", "ab \x1B$B\x46\x7C\x4B\x5C\x38\x6C\x46"},
      {50220, "a shift back only", "\x1B(B"},
      {50221, "a long shifted run without a shift back", "a \x1B$B\x46\x7C\x4B\x5C\x38\x6C\x46\x7C\x4B\x5C\x38\x6C\x46\x7C"},
      {50222, "an escape cut short", "ab \x1B$"},
      {50225, "a shift out without a designation", "ab \x0E\x21\x21 c"},
      {65000, "an open base64 run", "ab +ZeVnLA"},
      {65000, "only a plus", "+"},
      {65000, "a run cut inside a character", "a +ZeVnLGe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_page) + ", " + c.name);
    TRVStyle st(nullptr);
    st.DefCodePage = c.code_page;
    TMouseDoc doc(&st, 24);
    doc.AddText(c.bytes, 0, 0);
    doc.AddText("", 0, 0);
    doc.AddText("zz", 0, 0);
    doc.Format();
    doc.Canvas.ClearLog();
    doc.PaintTo(doc.Canvas, TRect{0, 0, 1000, 1000});
    for (int32_t i = 0; i < doc.DrawLines.Count(); ++i) {
      TRVDrawLineInfo* d = doc.DrawLines[i];
      SCOPED_TRACE("line " + std::to_string(i));
      const std::string raw = doc.GetItemTextRaw(d->ItemNo);
      EXPECT_LE(static_cast<size_t>(d->Offs - 1 + d->Length), raw.size());
      for (int32_t x = d->Left - 2; x <= d->Left + d->Width + 8; ++x) {
        int32_t found = -1, d_offs = -1;
        doc.FindDrawItemAtPos(x, d->Top + 1, found, d_offs, false);
        if (found != i) continue;
        EXPECT_GE(d_offs, 1) << "x " << x;
        EXPECT_LE(d_offs, d->Length + 1) << "x " << x;
        AnsiString w;
        int32_t item_no = -1, offs = -1, style_no = -1;
        if (doc.GetWordAt(x, d->Top + 1, w, item_no, offs, style_no) && item_no >= 0) {
          const std::string item_raw = doc.GetItemTextRaw(item_no);
          EXPECT_GE(offs, 1) << "x " << x;
          EXPECT_LE(static_cast<size_t>(offs - 1) + w.size(), item_raw.size()) << "x " << x;
        }
      }
    }
  }
}

}  // namespace crvfdata_mouse_test
}  // namespace pelvar

namespace pelvar {
namespace crvfdata_mouse_test {

// Text in a symbol font (Symbol, Wingdings) of the default character set, in a document whose
// code page gives a character several bytes or shifts: the canvas shows every byte as a sign
// of its own. A point between two characters of the code page finds that place, a point inside
// one of them finds one of its ends (the editor keeps characters whole), and the word under a
// sign holds its byte (the places were counted as the page's characters, not as the signs).
TEST_F(MouseTest, SymbolFontTextIsHitWhereItsSignsStandInEveryCodePage) {
  struct Case {
    uint32_t code_page;
    const char* font;
    std::string bytes;  // no spaces: every byte is 7 px wide
  } cases[] = {
      {932, "Symbol", "ab\xE0\x41\x42\x82\xA0z"},   {932, "Wingdings", "\x81\x40\x41\xE0\x60\x61"},
      {936, "Symbol", "a\xB1\xB2\xC3\xC4zz"},       {949, "Symbol", "\xB0\xA1\xB0\xA1x"},
      {950, "Symbol", "\xA4\x40\xA4\x41y"},         {54936, "Symbol", "\x81\x30\x81\x30q"},
      {65001, "Symbol", "\xC3\xA1\xE6\x97\xA5w"},   {51932, "Symbol", "\xB0\xA1\xB0\xA2v"},
      {50220, "Symbol", "a\x1B$B\x30\x21\x1B(Bb"}, {65000, "Symbol", "a+ZeV-b"},
      {1361, "Symbol", "\x88\x61\x88\x62u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_page) + " " + c.font);
    TRVStyle st(nullptr);
    st.DefCodePage = c.code_page;
    st.TextStyles()->Items(0)->FontName = c.font;
    st.TextStyles()->Items(0)->Charset = DEFAULT_CHARSET;
    TMouseDoc doc(&st, 400);
    doc.AddText(c.bytes, 0, 0);
    doc.Format();
    ASSERT_EQ(doc.DrawLines.Count(), 1);
    TRVDrawLineInfo* d = doc.DrawLines[0];
    const int32_t n = static_cast<int32_t>(c.bytes.size());
    ASSERT_EQ(d->Width, 7 * n);
    for (int32_t k = 0; k <= n; ++k) {
      int32_t found = -1, d_offs = -1;
      doc.FindDrawItemAtPos(d->Left + 7 * k, d->Top + 1, found, d_offs, false);
      int32_t from = 0;  // the character holding byte k, or the one after it: its bytes
      size_t to = 0;
      for (const TIconvChar& ch : RVU_CodePageChars(c.code_page, c.bytes)) {
        if (to + ch.Bytes > static_cast<size_t>(k)) break;
        to += ch.Bytes;
      }
      from = static_cast<int32_t>(to);
      for (const TIconvChar& ch : RVU_CodePageChars(c.code_page, c.bytes.substr(to))) {
        to += ch.Bytes;
        break;
      }
      if (from == k)
        EXPECT_EQ(d_offs, k + 1) << "x " << 7 * k;
      else
        EXPECT_TRUE(d_offs == from + 1 || d_offs == static_cast<int32_t>(to) + 1)
            << "x " << 7 * k << ": " << d_offs << ", the character's bytes " << from << ".." << to;
      if (k == n) continue;
      AnsiString w;
      int32_t item_no = -1, offs = -1, style_no = -1;
      ASSERT_TRUE(doc.GetWordAt(d->Left + 7 * k + 3, d->Top + 1, w, item_no, offs, style_no));
      EXPECT_TRUE(offs - 1 <= k && k < offs - 1 + static_cast<int32_t>(w.size()))
          << "byte " << k << ": the word at " << offs << " of " << w.size() << " bytes";
    }
  }
}

}  // namespace crvfdata_mouse_test
}  // namespace pelvar
