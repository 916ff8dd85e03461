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
class TWordList : public TRVSpellingHost {
 public:
  explicit TWordList(TCustomRVData* root) : root_(root) {}
  std::vector<std::string> Words;
  TCustomRVData* SpellingRootData() override { return root_; }
  bool IsSpellingCheckAssigned() override { return true; }
  void DoSpellingCheck(const AnsiString& word, int32_t, bool&) override { Words.push_back(word); }

 private:
  TCustomRVData* root_;
};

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
    TWordList host(&doc);
    TRVWordEnumThread t(false);
    t.SetControl(&host);
    t.Resume();
    for (int i = 0; i < 1000 && t.Step(); ++i) {
    }
    EXPECT_EQ(host.Words, words);
    if (!sample.TrailDelimiterChar.empty()) ++with_trail_delimiters;
  }
  // Shift-JIS, GBK, Big5, Johab and GB18030 have such characters.
  EXPECT_EQ(with_trail_delimiters, 5);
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
      SendLeftMouse(v.get(), QEvent::MouseButtonPress, x, y, Qt::LeftButton);
      SendLeftMouse(v.get(), QEvent::MouseButtonRelease, x, y, Qt::NoButton);
      SendLeftMouse(v.get(), QEvent::MouseButtonDblClick, x, y, Qt::LeftButton);
      SendLeftMouse(v.get(), QEvent::MouseButtonRelease, x, y, Qt::NoButton);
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

}  // namespace codepage_text_guitest
}  // namespace pelvar
