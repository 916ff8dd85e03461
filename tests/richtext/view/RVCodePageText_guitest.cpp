// Text of every code page the platform converts (single-byte, double-byte, EUC, GB18030, UTF-8,
// stateful ISO-2022, and damaged bytes) through a viewer's plain-text view and live spelling
// (offscreen, the test font). The item holds the code page's bytes; the conversion library
// (glibc's iconv) is the reference: the length the edit messages answer is the length of the
// text they give, every character position set with EM_SETSEL is answered back by EM_GETSEL
// and stands in the item where the bytes before it convert to exactly that many characters,
// each one-character range is that character, and live spelling cuts words only at whole
// delimiter characters, never at a trail byte that equals one.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/DocView.h"
#include "richtext/view/RVThread.h"
#include "tests/richtext/view/codepage_words.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace codepage_text_guitest {

// Every Windows code page the platform converts: those the RTF reader and the font character
// sets name, the OEM and Macintosh pages, the EUC, ISO and Unicode ones.
const uint32_t kCodePages[] = {
    437,   708,   737,   775,   850,   852,   855,   857,   858,   860,   861,   862,   863,   864,   865,
    866,   869,   874,   932,   936,   949,   950,   1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,
    1258,  1361,  10000, 10029, 10079, 20127, 20866, 20932, 21866, 28591, 28592, 28593, 28594, 28595, 28596,
    28597, 28598, 28599, 28603, 28605, 38598, 50220, 51932, 51936, 51949, 54936, 65001,
};

// Characters of many scripts; each code page takes those it has.
const char16_t kCandidates[] = {u'é', u'ü', u'č', u'ж', u'α', u'א', u'ا', u'ก', u'日', u'本', u'한',
                                u'中', u'ソ', u'€', u'ş', u'ő', u'ø', u'ơ', u'ー', u'語'};

std::u16string Wide(const std::string& item_string) { return RVU_RawUnicodeToWideString(item_string); }
std::string Item(const std::u16string& w) { return RVU_WideStringToRawUnicode(w); }

// The conversion library's reading of code-page bytes, as the edit messages' text gives it.
std::u16string Read(uint32_t cp, const std::string& bytes) { return Wide(RVU_AnsiToUnicode(cp, bytes)); }

// The sample of a code page: ASCII letters around every candidate the page has (as its own
// bytes), a character outside the basic plane where the page has one, and for pages whose
// characters take several bytes a character whose trail byte is a delimiter ("{", "\", "[")
// where one exists, and damaged bytes (a lead byte before a space, a lead byte at the end).
struct TSample {
  std::string Bytes;
  std::string TrailDelimiterChar;  // empty when the page has none
  std::string DamagedLead;         // a lead byte, empty in a page of single bytes
  std::string Whole;               // the sample's bytes before the damaged ones
};

TSample MakeSample(uint32_t cp) {
  TSample s;
  s.Bytes = "ab";
  std::u16string cand(std::begin(kCandidates), std::end(kCandidates));
  cand += u"\U0001F600";
  for (size_t i = 0; i < cand.size(); ++i) {
    std::u16string ch(1, cand[i]);
    if (cand[i] >= 0xD800 && cand[i] <= 0xDBFF) ch += cand[++i];
    const std::string enc = RVU_UnicodeToAnsi(cp, Item(ch));
    if (enc.empty() || enc.find('?') != std::string::npos || Read(cp, enc) != ch) continue;
    s.Bytes += enc + "x";
  }
  // A lead byte: alone a damaged character, with a byte after it one whole character.
  auto whole = [&](const std::string& bytes) {
    const std::u16string w = Read(cp, bytes);
    return !w.empty() && w.size() <= 2 && w.find(u'?') == std::u16string::npos &&
           (w.size() == 1 || (w[0] >= 0xD800 && w[0] <= 0xDBFF));
  };
  auto lead = [&](int b, const std::string& trails) {
    if (Read(cp, std::string(1, static_cast<char>(b))) != u"?") return std::string();
    for (char t : trails)
      if (whole(std::string{static_cast<char>(b), t})) return std::string{static_cast<char>(b), t};
    return std::string();
  };
  for (int b = 0x80; b < 0x100 && s.DamagedLead.empty(); ++b)
    if (!lead(b, "\x41\xA1\x80\x31").empty()) s.DamagedLead = std::string(1, static_cast<char>(b));
  for (int b = 0x80; b < 0x100 && s.TrailDelimiterChar.empty(); ++b) s.TrailDelimiterChar = lead(b, "{\\[");
  s.Bytes += s.TrailDelimiterChar + "y";
  s.Whole = s.Bytes;
  if (!s.DamagedLead.empty()) s.Bytes += s.DamagedLead + " c" + s.DamagedLead;
  return s;
}

class CodePageTextTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Charset = DEFAULT_CHARSET;
  }
  std::unique_ptr<TCustomDocView> Make() {
    auto v = std::make_unique<TCustomDocView>();
    v->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    v->SetStyle(&style);
    v->resize(400, 200);
    v->HandleNeeded();
    return v;
  }
  // A press, a release, a double click and its release at (x, y).
  static void DoubleClick(QWidget* w, int32_t x, int32_t y) {
    SendLeftMouse(w, QEvent::MouseButtonPress, x, y, Qt::LeftButton);
    SendLeftMouse(w, QEvent::MouseButtonRelease, x, y, Qt::NoButton);
    SendLeftMouse(w, QEvent::MouseButtonDblClick, x, y, Qt::LeftButton);
    SendLeftMouse(w, QEvent::MouseButtonRelease, x, y, Qt::NoButton);
  }
  TRVStyle style{nullptr};
};

TEST_F(CodePageTextTest, EditMessagesCountAndPlaceTheCharactersTheConversionReads) {
  for (uint32_t cp : kCodePages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    style.DefCodePage = cp;
    const TSample sample = MakeSample(cp);
    auto v = Make();
    v->RVData->AddTextItem(sample.Bytes, 1, 0);
    v->RVData->AddTextItem("z", 1, 0);
    v->Format();
    const std::u16string expected = Read(cp, sample.Bytes) + u"\rz";
    std::vector<char16_t> buf(expected.size() + 16);
    const int32_t got = v->WMGetText(static_cast<int32_t>(buf.size()), buf.data());
    ASSERT_EQ(std::u16string(buf.data(), static_cast<size_t>(got)), expected);
    EXPECT_EQ(v->WMGetTextLength(), static_cast<int32_t>(expected.size()));
    for (int32_t p = 0; p <= static_cast<int32_t>(expected.size()); ++p) {
      const auto at = static_cast<size_t>(p);
      if (at > 0 && at < expected.size() && expected[at] >= 0xDC00 && expected[at] <= 0xDFFF) continue;
      SCOPED_TRACE("position " + std::to_string(p));
      v->EMSetSel(p, p);
      int32_t s = -1, e = -1;
      v->EMGetSel(&s, &e);
      EXPECT_EQ(s, p);
      EXPECT_EQ(e, p);
      int32_t si, so, ei, eo;
      v->RVData->GetSelBoundsEx(si, so, ei, eo, false);
      if (p <= static_cast<int32_t>(Read(cp, sample.Bytes).size())) {
        EXPECT_EQ(si, 0);
        EXPECT_EQ(Read(cp, sample.Bytes.substr(0, static_cast<size_t>(so - 1))).size(), at);
      }
      if (at < expected.size()) {
        char16_t one[4] = {};
        v->EMGetTextRange(p, p + 1, one, 4);
        EXPECT_EQ(one[0], expected[at]);
      }
    }
  }
}

// A long line of the page's characters without spaces, wrapped in a narrow viewer: every line
// starts between two whole characters.
TEST_F(CodePageTextTest, LinesBreakOnlyBetweenWholeCharacters) {
  for (uint32_t cp : kCodePages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    style.DefCodePage = cp;
    const std::string clean = MakeSample(cp).Whole;
    std::string text;
    for (int i = 0; i < 12; ++i) text += clean;
    auto v = Make();
    v->resize(90, 200);
    v->RVData->AddTextItem(text, 1, 0);
    v->Format();
    ASSERT_GT(v->RVData->DrawLines.Count(), 1);
    for (int32_t d = 0; d < v->RVData->DrawLines.Count(); ++d) {
      const int32_t offs = v->RVData->DrawLines[d]->Offs;
      EXPECT_EQ(Read(cp, text.substr(0, static_cast<size_t>(offs - 1))).find(u'?'), std::u16string::npos)
          << "line " << d << " starts at byte " << offs - 1;
    }
  }
}

// The words the spelling thread hands to the handler.
using codepage_words::SpelledWords;

// A paragraph of two-letter words wraps at its spaces: in UTF-16 and every page of several bytes
// a character, a plain space standing outside or (in a stateful page) inside the shifted run.
// Every line after the first starts with a word (the space at the break is not shown there), and
// the lines' characters with one space at each break are the text: no character lost, none on
// two lines. The lines are those of the same text in UTF-16; so with the ideographic space
// (U+3000), a character of its own that the lines keep as UTF-16 text does.
TEST_F(CodePageTextTest, TheSpaceAtALineBreakIsDroppedOnceWhateverBytesItTakes) {
  const uint32_t kPages[] = {0, 932, 936, 949, 950, 1361, 20932, 51932, 54936, 65001, 50220, 50221, 50222, 65000};
  int rows = 0;
  for (const char16_t sep : {u' ', u'\u3000'}) {
    std::vector<std::u16string> reference;  // the lines of the UTF-16 text
    for (const uint32_t cp : kPages)
      for (const bool inside_run : {false, true}) {
        std::u16string text;
        const std::u16string letters = u"日本中文語ソー日";
        for (int w = 0; w < 6; ++w) {
          if (w) text += sep;
          text += letters[static_cast<size_t>(2 * w) % letters.size()];
          text += letters[static_cast<size_t>(2 * w + 1) % letters.size()];
        }
        std::string raw;
        if (cp == 0) {
          if (inside_run) continue;
          raw = Item(text);
        } else if (inside_run) {
          if (sep != u' ') continue;
          raw = codepage_words::SpacesInsideTheRun(cp, text);
        } else {
          raw = codepage_words::WriteCodePageWhole(cp, text);
        }
        if (raw.empty() || (cp != 0 && Read(cp, raw) != text)) continue;  // the page lacks a character
        SCOPED_TRACE("code page " + std::to_string(cp) + ", space " + std::to_string(sep) +
                     (inside_run ? ", inside the run" : ""));
        ++rows;
        style.DefCodePage = cp == 0 ? 1252 : cp;
        viewtest::TTestDoc doc(&style, 40);
        if (cp == 0)
          doc.AddTextW(text, 0, 0);
        else
          doc.AddText(raw, 0, 0);
        doc.Format();
        // The characters of each line.
        std::vector<std::u16string> lines;
        for (const viewtest::DI& d : viewtest::DrawItems(doc)) {
          if (cp == 0) {
            lines.push_back(text.substr(static_cast<size_t>(d.Offs - 1), static_cast<size_t>(d.Length)));
            continue;
          }
          const std::u16string before = Read(cp, raw.substr(0, static_cast<size_t>(d.Offs - 1)));
          const std::u16string upto = Read(cp, raw.substr(0, static_cast<size_t>(d.Offs - 1 + d.Length)));
          lines.push_back(upto.substr(std::min(before.size(), upto.size())));
        }
        ASSERT_GE(lines.size(), 2u);
        if (cp == 0)
          reference = lines;
        else
          EXPECT_EQ(lines, reference);
        if (sep != u' ') continue;
        std::u16string joined;
        for (size_t k = 0; k < lines.size(); ++k) {
          if (k) {
            EXPECT_FALSE(!lines[k].empty() && lines[k][0] == sep) << "line " << k << " starts with the space";
            joined += sep;
          }
          EXPECT_FALSE(!lines[k].empty() && lines[k].back() == sep) << "line " << k << " ends with the space";
          joined += lines[k];
        }
        EXPECT_EQ(joined, text);
      }
  }
  EXPECT_GE(rows, 20);
}

TEST_F(CodePageTextTest, LiveSpellingCutsWordsOnlyAtWholeDelimiterCharacters) {
  int with_trail_delimiters = 0;
  for (uint32_t cp : kCodePages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    style.DefCodePage = cp;
    const TSample sample = MakeSample(cp);
    viewtest::TTestDoc doc(&style, 400);
    doc.SetDelimiters(" .;,:(){}\"/\\<>!?[]-+*=");
    // A word holding the character whose trail byte equals a delimiter, a damaged word, a plain one.
    std::string text = "a" + sample.TrailDelimiterChar + "b";
    std::vector<std::string> words = {text};
    if (!sample.DamagedLead.empty()) {
      text += " d" + sample.DamagedLead;
      words.push_back("d" + sample.DamagedLead);
    }
    text += " e{f";
    words.push_back("e");
    words.push_back("f");
    doc.AddText(text, 1, 0);
    EXPECT_EQ(SpelledWords(doc), words);
    if (!sample.TrailDelimiterChar.empty()) ++with_trail_delimiters;
  }
  // Shift-JIS, GBK, Big5, Johab and GB18030 have such characters.
  EXPECT_EQ(with_trail_delimiters, 5);
}

// The bytes that are delimiters of the default set in the Western page: its four typographic
// quotes and the no-break space. In a page that reads such a byte as another character (a
// Hebrew letter in DOS Hebrew, a Cyrillic one in DOS Cyrillic) it is a letter of the word; where
// the page reads it as one of those characters, or cannot read it, it stays a delimiter.
const uint8_t kWesternDelimiterBytes[] = {0x91, 0x92, 0x93, 0x94, 0xA0};

bool ReadsAsDelimiter(uint32_t cp, uint8_t b) {
  const std::u16string w = Read(cp, std::string(1, static_cast<char>(b)));
  return w == u"?" || w == u"\u2018" || w == u"\u2019" || w == u"\u201C" || w == u"\u201D" || w == u"\u00A0";
}

// Every page in which such a byte stands alone as one character (or an unreadable byte), with
// the default delimiters: live spelling, the word bounds, the word under a point and a double
// click take "ab?cd" as one word or cut it at the byte, as the page reads the byte.
TEST_F(CodePageTextTest, AByteIsADelimiterOnlyWhereThePageReadsItAsOne) {
  int pages = 0, letters = 0;
  for (uint32_t cp : codepage_words::kConvertedCodePages) {
    for (uint8_t b : kWesternDelimiterBytes) {
      const std::string text = std::string("ab") + static_cast<char>(b) + "cd ef";
      const std::vector<TIconvChar> chars = RVU_CodePageChars(cp, text);
      if (chars.size() != text.size()) continue;  // the byte leads a longer character
      SCOPED_TRACE("code page " + std::to_string(cp) + ", byte " + std::to_string(b));
      const bool delim = ReadsAsDelimiter(cp, b);
      if (b == 0x91) ++pages;
      if (!delim) ++letters;
      const std::string word = delim ? std::string("cd") : text.substr(0, 5);
      style.DefCodePage = cp;
      // Live spelling.
      {
        viewtest::TTestDoc doc(&style, 400);
        doc.SetDelimiters(codepage_words::kDefaultDelimiters);
        doc.AddText(text, 1, 0);
        EXPECT_EQ(SpelledWords(doc), delim ? (std::vector<std::string>{"ab", "cd", "ef"})
                                    : (std::vector<std::string>{text.substr(0, 5), "ef"}));
      }
      auto v = Make();
      v->RVData->AddTextItem(text, 1, 0);
      v->Format();
      // Word bounds and the inside of a word, before, at and after the byte.
      int32_t from = 0, to = 0;
      v->RVData->GetWordBounds(0, 2, from, to);
      EXPECT_EQ(from, 1);
      EXPECT_EQ(to, delim ? 3 : 6);
      v->RVData->GetWordBounds(0, 5, from, to);
      EXPECT_EQ(from, delim ? 4 : 1);
      EXPECT_EQ(to, 6);
      EXPECT_EQ(v->RVData->IsInsideWord(0, 3), !delim);
      EXPECT_EQ(v->RVData->IsInsideWord(0, 4), !delim);
      EXPECT_TRUE(v->RVData->IsInsideWord(0, 2));
      // The word under a point in "d" (the test font: 7 pixels a character).
      TRVDrawLineInfo* d = v->RVData->DrawLines[0];
      const int32_t x = d->Left + 4 * 7 + 3, y = d->Top + 3;
      AnsiString under;
      int32_t item_no = -1, offs = 0, style_no = 0;
      EXPECT_TRUE(v->RVData->GetWordAt(x, y, under, item_no, offs, style_no));
      EXPECT_EQ(under, word);
      // A double click there reports and selects the word.
      std::vector<std::string> reported;
      v->OnRVDblClick = [&](TCustomDocView*, const AnsiString& w, int32_t) { reported.push_back(w); };
      DoubleClick(v.get(), x, y);
      EXPECT_EQ(reported, std::vector<std::string>{word});
      int32_t si, so, ei, eo;
      v->RVData->GetSelBoundsEx(si, so, ei, eo, false);
      EXPECT_EQ(so, delim ? 4 : 1);
      EXPECT_EQ(eo, 6);
    }
  }
  // Every page of one byte a character, the Windows pages among them, and letters in the DOS
  // and Macintosh pages.
  EXPECT_GE(pages, 40);
  EXPECT_GE(letters, 60);
}

// A double click on a word of the page's own characters selects the whole word and reports it,
// from its first character and from its last: bytes of its characters that equal delimiter
// bytes (a trail "{" or "\\", a UTF-8 continuation byte 0xA0) cut nothing. The word stands
// between "e{f " and " g", whose delimiters do end it.
TEST_F(CodePageTextTest, DoubleClickSelectsTheWholeWordOfEveryCodePage) {
  for (uint32_t cp : codepage_words::kConvertedCodePages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    style.DefCodePage = cp;
    const std::string word = codepage_words::WordOfCodePage(cp);
    const std::string text = "e{f " + word + " g";
    auto v = Make();
    v->resize(2000, 200);
    v->RVData->AddTextItem(text, 1, 0);
    v->Format();
    std::vector<std::string> reported;
    v->OnRVDblClick = [&](TCustomDocView*, const AnsiString& w, int32_t) { reported.push_back(w); };
    // The text is shown as the characters of the page: the test font gives each of their
    // UTF-16 units its advance (7 pixels a letter, a space 4); the text starts at the left
    // margin.
    TRVDrawLineInfo* d = v->RVData->DrawLines[0];
    const int32_t word_left = d->Left + 3 * 7 + 4;
    int32_t word_width = 0;
    for (int32_t a : viewtest::TTestFont().GetAdvances(TFont(), codepage_words::ReadCodePage(cp, word))) word_width += a;
    const int32_t y = d->Top + 3;
    for (int32_t x : {word_left + 3, word_left + word_width - 3}) {
      SCOPED_TRACE("x " + std::to_string(x));
      reported.clear();
      DoubleClick(v.get(), x, y);
      EXPECT_EQ(reported, std::vector<std::string>{word});
      int32_t si, so, ei, eo;
      v->RVData->GetSelBoundsEx(si, so, ei, eo, false);
      EXPECT_EQ(so, 5);
      EXPECT_EQ(eo, 5 + static_cast<int32_t>(word.size()));
    }
  }
}

// With word selection, a press inside the word and a drag to the right snap the selection to
// the whole word's end, past every byte that equals a delimiter byte.
TEST_F(CodePageTextTest, WordSelectionSnapsToTheWholeWordOfEveryCodePage) {
  style.SelectionMode = rvsmWord;
  for (uint32_t cp : codepage_words::kConvertedCodePages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    style.DefCodePage = cp;
    const std::string word = codepage_words::WordOfCodePage(cp);
    auto v = Make();
    v->resize(2000, 200);
    v->RVData->AddTextItem("e{f " + word + " g", 1, 0);
    v->Format();
    TRVDrawLineInfo* d = v->RVData->DrawLines[0];
    const int32_t word_left = d->Left + 3 * 7 + 4;
    const int32_t y = d->Top + 3;
    // Pressed in the word's first character, dragged into its second.
    SendLeftMouse(v.get(), QEvent::MouseButtonPress, word_left + 3, y, Qt::LeftButton);
    SendLeftMouse(v.get(), QEvent::MouseMove, word_left + 7 + 3, y, Qt::LeftButton);
    SendLeftMouse(v.get(), QEvent::MouseButtonRelease, word_left + 7 + 3, y, Qt::NoButton);
    int32_t si, so, ei, eo;
    v->RVData->GetSelBoundsEx(si, so, ei, eo, false);
    EXPECT_EQ(so, 5);
    EXPECT_EQ(eo, 5 + static_cast<int32_t>(word.size()));
  }
}



// Letters of the page's own that a stateful page writes as one run (those of a double-byte run
// first), ASCII letters where it has fewer than 5.
std::u16string OwnLetters(uint32_t cp, const std::u16string& candidates) {
  std::u16string own;
  for (char16_t c : candidates) {
    const std::u16string ch(1, c);
    const std::string enc = RVU_UnicodeToAnsi(cp, Item(ch));
    if (!enc.empty() && enc.find('?') == std::string::npos && Read(cp, enc) == ch &&
        Read(cp, codepage_words::WriteCodePageWhole(cp, own + ch)) == own + ch)
      own += c;
  }
  while (own.size() < 5) own += static_cast<char16_t>(u'k' + own.size());
  return own;
}

// A viewer of the given width laid out over one item of style 1: the text in UTF-16, or the
// bytes in the style's code page.
std::unique_ptr<TCustomDocView> LaidOut(std::unique_ptr<TCustomDocView> v, int32_t width, bool unicode,
                                        const std::u16string& text, const std::string& bytes) {
  v->resize(width, 400);
  if (unicode) {
    auto* item = new TRVTextItemInfo(v->RVData.get());
    item->StyleNo = 1;
    item->ItemOptions.Include(rvioUnicodeText);
    v->RVData->AddItem(Item(text), item);
  } else {
    v->RVData->AddTextItem(bytes, 1, 0);
  }
  v->Format();
  return v;
}

// The widest word of an item (the least width of a table cell or a document) is the same for
// text in any code page as for the same text held in UTF-16: words end at the characters that
// are spaces however the page writes them, in single-byte, right-to-left, double-byte, UTF-8
// and stateful pages, a space inside a shifted run too.
TEST_F(CodePageTextTest, TheWidestWordIsTheSameInEveryCodePageAsInUnicode) {
  struct TRow {
    uint32_t cp;
    bool spaces_in_run;
  };
  std::vector<TRow> rows;
  for (uint32_t cp : {1250u, 1251u, 1253u, 1255u, 1256u, 932u, 936u, 949u, 950u, 1361u, 54936u, 51932u, 65001u,
                      50220u, 50221u, 50222u, 50225u, 50227u, 65000u}) {
    rows.push_back({cp, false});
    if (RVU_IsStatefulCodePage(cp)) rows.push_back({cp, true});
  }
  int with_spaces_in_run = 0;
  for (const TRow& row : rows) {
    const uint32_t cp = row.cp;
    SCOPED_TRACE("code page " + std::to_string(cp) + (row.spaces_in_run ? ", spaces inside the run" : ""));
    // Words of 2, 5 and 3 of the page's own characters (ASCII letters where it has too few).
    const std::u16string own = OwnLetters(cp, u"日本中文語あいう한국ソéжαאاčş");
    const std::u16string text = own.substr(0, 2) + u" " + own.substr(0, 5) + u" " + own.substr(1, 3);
    const std::string bytes =
        row.spaces_in_run ? codepage_words::SpacesInsideTheRun(cp, text) : codepage_words::WriteCodePageWhole(cp, text);
    if (row.spaces_in_run && bytes.empty()) continue;
    ASSERT_EQ(Utf16ToUtf8(Read(cp, bytes)), Utf16ToUtf8(text));
    if (row.spaces_in_run) ++with_spaces_in_run;
    style.DefCodePage = cp;
    auto width_of = [&](bool unicode) { return LaidOut(Make(), 20, unicode, text, bytes)->RVData->DocumentWidth; };
    EXPECT_EQ(width_of(false), width_of(true));
  }
  EXPECT_GE(with_spaces_in_run, 2) << "UTF-7 and ISO-2022-JP at least";
}

// A justified or right-aligned paragraph of text in any code page is laid out as the same text
// held in UTF-16: each word its own piece, the line's extra space put at the characters that are
// spaces however the page writes them (a space inside a shifted run too), never at a byte of a
// character that equals a space's, and the space where a line wraps left out of both lines.
TEST_F(CodePageTextTest, AJustifiedParagraphIsSpreadAtTheSameSpacesInEveryCodePageAsInUnicode) {
  int with_spaces_in_run = 0;
  for (const TRVAlignment alignment : {rvaJustify, rvaRight}) {
  style.ParaStyles()->Items(0)->Alignment = alignment;
  for (uint32_t cp : {1250u, 1251u, 1253u, 932u, 936u, 949u, 950u, 1361u, 54936u, 51932u, 65001u, 50220u, 50221u,
                      50222u, 50225u, 50227u, 65000u}) {
    for (const bool in_run : {false, true}) {
      if (in_run && !RVU_IsStatefulCodePage(cp)) continue;
      SCOPED_TRACE("code page " + std::to_string(cp) + (in_run ? ", spaces inside the run" : "") +
                   (alignment == rvaRight ? ", right-aligned" : ", justified"));
      const std::u16string own = OwnLetters(cp, u"日本中文語あいう한국ソéжαčş");
      // Words of 2, 3 and 1 characters, over several lines.
      std::u16string text;
      for (int i = 0; i < 6; ++i) text += own.substr(0, 2) + u" " + own.substr(1, 3) + u" " + own.substr(4, 1) + u" ";
      text += own.substr(0, 2);
      const std::string bytes = in_run ? codepage_words::SpacesInsideTheRun(cp, text) : codepage_words::WriteCodePageWhole(cp, text);
      if (in_run && bytes.empty()) continue;
      ASSERT_EQ(Utf16ToUtf8(Read(cp, bytes)), Utf16ToUtf8(text));
      if (in_run) ++with_spaces_in_run;
      style.DefCodePage = cp;
      auto layout = [&](bool unicode) {
        const auto v = LaidOut(Make(), 130, unicode, text, bytes);
        std::vector<std::vector<int32_t>> out;
        for (int32_t i = 0; i < v->RVData->DrawLines.Count(); ++i) {
          const TRVDrawLineInfo* d = v->RVData->DrawLines[i];
          out.push_back({d->Left, d->Top, d->Width, d->SpaceBefore});
        }
        return out;
      };
      const auto expected = layout(true);
      EXPECT_GT(expected.size(), alignment == rvaJustify ? 6u : 2u);
      EXPECT_EQ(layout(false), expected);
    }
  }
  }
  EXPECT_GE(with_spaces_in_run, 4) << "UTF-7 and ISO-2022-JP at least";
}

}  // namespace codepage_text_guitest
}  // namespace pelvar
