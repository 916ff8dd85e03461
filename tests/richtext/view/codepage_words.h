// Shared by the code-page tables of the viewer and the editor: every Windows code page the
// platform converts, the conversion library's reading of their bytes, and for each page a
// word of its own characters whose bytes hold delimiter bytes where the page has such
// characters (a trail byte "{", "\" or "[" of a double-byte character; a UTF-8 continuation
// byte 0x91 to 0x94 or 0xA0, which are delimiter bytes of the default delimiters).
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "platform/iconv_cache.h"
#include "richtext/model/RVCodePages.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/RVThread.h"

namespace pelvar {
namespace codepage_words {

// Those the RTF reader and the font character sets name, the OEM and Macintosh pages, the
// EUC, ISO and Unicode ones.
inline const uint32_t kConvertedCodePages[] = {
    437,   708,   737,   775,   850,   852,   855,   857,   858,   860,   861,   862,   863,   864,   865,
    866,   869,   874,   932,   936,   949,   950,   1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,
    1258,  1361,  10000, 10029, 10079, 20127, 20866, 20932, 21866, 28591, 28592, 28593, 28594, 28595, 28596,
    28597, 28598, 28599, 28603, 28605, 38598, 50220, 51932, 51936, 51949, 54936, 65001,
};

// The viewer's default delimiters.
inline const std::string kDefaultDelimiters = std::string(" .;,:(){}\"/\\<>!?[]\x91\x92\x93\x94-+*=\xA0");

inline std::u16string ReadCodePage(uint32_t cp, const std::string& bytes) {
  return RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, bytes));
}

// Text in code page cp as one conversion writes it: a stateful page's shifted run goes on
// over all the characters it holds (RVU_UnicodeToAnsi closes it after each character).
inline std::string WriteCodePageWhole(uint32_t cp, const std::u16string& text) {
  iconv_t cd = CachedIconv(RVWindowsCodePageIconvName(cp), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string in = RVU_WideStringToRawUnicode(text);
  std::string out(in.size() * 4 + 16, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inleft = in.size(), outleft = out.size();
  if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1))
    return std::string();
  out.resize(out.size() - outleft);
  return out;
}

// Text of the stateful pages with its spaces inside the shifted run: ISO-2022's space byte in
// the middle of a double-byte run; UTF-7's space written in the run's base64 (the whole text
// one run). Empty when the page writes its characters otherwise.
inline std::string SpacesInsideTheRun(uint32_t cp, const std::u16string& text) {
  if (cp == 65000) {
    std::string be;
    for (char16_t u : text) {
      be += static_cast<char>(u >> 8);
      be += static_cast<char>(u & 0xFF);
    }
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "+";
    uint32_t bits = 0;
    int n = 0;
    for (char c : be) {
      bits = (bits << 8) | static_cast<uint8_t>(c);
      for (n += 8; n >= 6; n -= 6) out += kBase64[(bits >> (n - 6)) & 63];
    }
    if (n > 0) out += kBase64[(bits << (6 - n)) & 63];
    return out + "-";
  }
  // The run of the text without its spaces, a space byte put between the pairs where a space
  // stood.
  std::u16string letters;
  for (char16_t u : text)
    if (u != u' ') letters += u;
  const std::string run = WriteCodePageWhole(cp, letters);
  const size_t tail = run.size() >= 3 && run.compare(run.size() - 3, 3, "\x1b(B") == 0 ? 3
                      : !run.empty() && run.back() == '\x0f'                          ? 1
                                                                                      : 0;
  if (run.size() < tail + 2 * letters.size()) return std::string();
  size_t at = run.size() - tail - 2 * letters.size();
  std::string out = run.substr(0, at);
  for (char16_t u : text) {
    if (u == u' ') {
      out += ' ';
      continue;
    }
    out += run.substr(at, 2);
    at += 2;
  }
  out += run.substr(at);
  return ReadCodePage(cp, out) == text ? out : std::string();
}

// A character of several bytes whose last byte is "{", "\" or "[" (empty where the page has
// none).
inline std::string TrailDelimiterChar(uint32_t cp) {
  for (int b = 0x80; b < 0x100; ++b) {
    if (ReadCodePage(cp, std::string(1, static_cast<char>(b))) != u"?") continue;
    for (char t : std::string("{\\[")) {
      const std::string two{static_cast<char>(b), t};
      const std::u16string w = ReadCodePage(cp, two);
      if (w.size() == 1 && w[0] != u'?') return two;
    }
  }
  return std::string();
}

// A word of the page's own characters, none of which is a delimiter: ASCII letters around
// every candidate the page has whose bytes are not one delimiter byte, then the trail-delimiter
// character.
inline std::string WordOfCodePage(uint32_t cp) {
  static const char16_t* const kCandidates[] = {u"é", u"ü", u"č", u"ж", u"α", u"א", u"ا", u"ก", u"日", u"本",
                                                u"한", u"中", u"ソ", u"€", u"ş", u"ő", u"ø", u"ơ", u"à", u"ー",
                                                u"語", u"Ñ", u"\U0001F600"};
  std::string word = "ab";
  for (const char16_t* c : kCandidates) {
    const std::u16string ch(c);
    const std::string enc = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(ch));
    if (enc.empty() || enc.find('?') != std::string::npos || ReadCodePage(cp, enc) != ch) continue;
    if (enc.size() == 1 && kDefaultDelimiters.find(enc[0]) != std::string::npos) continue;
    word += enc + "x";
  }
  return word + TrailDelimiterChar(cp) + "y";
}

// The live-spelling walk over a document: the words it hands the handler, of which the one
// given as Misspelled (if any) is marked.
class TWordList : public TRVSpellingHost {
 public:
  explicit TWordList(TCustomRVData* root) : root_(root) {}
  std::vector<std::string> Words;
  std::string Misspelled;
  TCustomRVData* SpellingRootData() override { return root_; }
  bool IsSpellingCheckAssigned() override { return true; }
  void DoSpellingCheck(const AnsiString& word, int32_t, bool& misspelled) override {
    Words.push_back(word);
    misspelled = !Misspelled.empty() && word == Misspelled;
  }

 private:
  TCustomRVData* root_;
};

// The words the live-spelling walk gives the handler, the walk stepped to its end.
inline std::vector<std::string> SpelledWords(TCustomRVData& doc) {
  TWordList host(&doc);
  TRVWordEnumThread t(false);
  t.SetControl(&host);
  t.Resume();
  for (int i = 0; i < 1000 && t.Step(); ++i) {
  }
  return host.Words;
}

}  // namespace codepage_words
}  // namespace pelvar
