// Formatting and painting a 2,000-paragraph document with the DejaVu fonts on the Qt image
// canvas: a full format, a one-paragraph partial reformat after an edit, and painting one
// screen of the formatted document; formatting one long item of alternating Hebrew and Latin
// runs; formatting one long item of one script or code page (Latin, Hebrew and Arabic as
// UTF-16 and in their code pages, with and without spaces and points, in a right-to-left
// paragraph, Japanese in a double-byte code page, direction marks between words), whose time
// grows with its length.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "platform/qt/qt_canvas.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/CRVFData.h"

namespace {

using namespace pelvar;

constexpr int32_t kParagraphs = 2000;

class TBenchDoc : public TCustomRVFormattedData {
 public:
  explicit TBenchDoc(TRVStyle* style) : Canvas(640, 800) {
    SetRVStyle(style);
    SetFlags(0x0D03);
    for (int32_t i = 0; i < kParagraphs; ++i)
      AddTextItem("Paragraph " + std::to_string(i) +
                      ": the patient was examined, vaccinated and given a prescription for the next "
                      "fourteen days; the owner will call back when the results arrive.",
                  i % 4, i % 2);
  }
  TQtImageCanvas Canvas;
  TCanvas* GetCanvas() override { return &Canvas; }
  int32_t GetAreaWidth() override { return 640; }
  int32_t GetAreaHeight() override { return 800; }
  int32_t GetLeftMargin() override { return 5; }
  int32_t GetRightMargin() override { return 5; }
  int32_t GetTopMargin() override { return 5; }
  int32_t GetBottomMargin() override { return 5; }
};

TRVStyle& Style() {
  static TRVStyle style(nullptr);
  return style;
}

void BM_FormatFull(benchmark::State& state) {
  TBenchDoc doc(&Style());
  for (auto _ : state) {
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    benchmark::DoNotOptimize(doc.DocumentHeight);
  }
  state.counters["paragraphs/s"] = benchmark::Counter(static_cast<double>(kParagraphs) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FormatFull)->Unit(benchmark::kMillisecond);

void BM_ReformatOneParagraph(benchmark::State& state) {
  TBenchDoc doc(&Style());
  doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
  const int32_t item = kParagraphs / 2;
  bool flip = false;
  for (auto _ : state) {
    // An edit in the middle of the document, then its paragraph formatted again.
    AnsiString text = doc.GetItemTextRaw(item);
    text[0] = flip ? 'P' : 'Q';
    flip = !flip;
    doc.SetItemTextRaw(item, text);
    int32_t first = -1, last = -1;
    doc.GetFirstDrawItemOfItem(item, first);
    doc.GetLastDrawItemOfItem(item, last);
    doc.FormatParasExact(first, last, 0, false, false);
  }
  state.counters["paragraphs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReformatOneParagraph)->Unit(benchmark::kMicrosecond);

void BM_PaintScreen(benchmark::State& state) {
  TBenchDoc doc(&Style());
  doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
  for (auto _ : state) {
    doc.DrawBackground(doc.Canvas, TRect{0, 0, 640, 800});
    doc.PaintTo(doc.Canvas, TRect{0, 0, 640, 800});
  }
}
BENCHMARK(BM_PaintScreen)->Unit(benchmark::kMillisecond);

// One paragraph of alternating Hebrew and Latin runs (a character outside the basic plane in
// every tenth run), a single UTF-16 item wrapped into lines at 640 pixels: fitting the item
// into each line measures it by the advances measured once for the item. Arg: the runs.
class TMixedScriptDoc : public TCustomRVFormattedData {
 public:
  TMixedScriptDoc(TRVStyle* style, int32_t runs) : Canvas(640, 800) {
    SetRVStyle(style);
    SetFlags(0x0D03);
    std::u16string w;
    for (int32_t i = 0; i < runs; ++i) {
      w += i % 2 ? u"\u05E9\u05DC\u05D5\u05DD " : u"shalom ";
      if (i % 10 == 9) w += u"\U0001F600 ";
    }
    AddTextItem(RVU_WideStringToRawUnicode(w), kUnicodeStyle, 0);
  }
  static constexpr int32_t kUnicodeStyle = 4;
  TQtImageCanvas Canvas;
  TCanvas* GetCanvas() override { return &Canvas; }
  int32_t GetAreaWidth() override { return 640; }
  int32_t GetAreaHeight() override { return 800; }
};

void BM_FormatMixedScriptRuns(benchmark::State& state) {
  TRVStyle& style = Style();
  while (style.TextStyles()->Count() <= TMixedScriptDoc::kUnicodeStyle) style.TextStyles()->Add();
  style.TextStyles()->Items(TMixedScriptDoc::kUnicodeStyle)->Unicode = true;
  TMixedScriptDoc doc(&style, static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    benchmark::DoNotOptimize(doc.DocumentHeight);
  }
  state.counters["lines"] = static_cast<double>(doc.DrawLines.Count());
}
BENCHMARK(BM_FormatMixedScriptRuns)->Arg(1000)->Arg(5000)->Arg(25000)->Unit(benchmark::kMillisecond);

// One long item of a single script or code page wrapped into lines at 640 pixels: Latin and
// Hebrew words as UTF-16, Hebrew in its single-byte code page, Japanese in the double-byte
// Shift-JIS code page; Hebrew letters without a space, Arabic words as UTF-16 and in their
// code page, Hebrew words between Latin words and numbers, Hebrew words in a right-to-left
// paragraph, pointed Hebrew (letters with marks) as UTF-16 and in its code page, and Hebrew
// letters without a space in the code page. Every line's fit is measured by the item's
// advances measured once, so the time per character stays the same however long the item.
// Args: the kind, the characters (UTF-16 units or code-page bytes).
enum TLongKind : int64_t {
  kLatin,
  kHebrewUnicode,
  kHebrewCodePage,
  kShiftJis,
  kHebrewLetters,
  kArabicUnicode,
  kArabicCodePage,
  kHebrewLatinDigits,
  kHebrewRightToLeftPara,
  kHebrewPointed,
  kHebrewPointedCodePage,
  kHebrewLettersCodePage,
  kHebrewSoftHyphens,
  kHebrewJustified,
  kLatinJustified,
  kDirectionMarks,
};

class TLongItemDoc : public TCustomRVFormattedData {
 public:
  TLongItemDoc(TRVStyle* style, TLongKind kind, int32_t chars) : Canvas(640, 800) {
    SetRVStyle(style);
    SetFlags(0x0D03);
    std::u16string w;
    std::string bytes;
    for (int32_t i = 0; static_cast<int32_t>(kind == kShiftJis ? bytes.size() / 2 : w.size() + bytes.size()) < chars;
         ++i) {
      switch (kind) {
        case kLatin: w += u"shalom "; break;
        case kHebrewUnicode:
        case kHebrewRightToLeftPara: w += u"\u05E9\u05DC\u05D5\u05DD "; break;
        // "shalom " in windows-1255.
        case kHebrewCodePage: bytes += "\xF9\xEC\xE5\xED "; break;
        // "あいうえお" in Shift-JIS, no spaces (Japanese breaks between any two characters).
        case kShiftJis: bytes += "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8"; break;
        case kHebrewLetters: w += u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6\u05D7"; break;
        case kArabicUnicode: w += u"\u0633\u0644\u0627\u0645 "; break;
        // "salaam " in windows-1256.
        case kArabicCodePage: bytes += "\xD3\xE1\xC7\xE3 "; break;
        case kHebrewLatinDigits: w += u"\u05E9\u05DC\u05D5\u05DD shalom " + std::u16string(i % 2 ? u"1234 " : u"12.5 "); break;
        // "shalom" with its points (qamats, shin dot, holam).
        case kHebrewPointed: w += u"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD "; break;
        // The same in windows-1255 (qamats 0xC8, shin dot 0xD1, holam 0xC9).
        case kHebrewPointedCodePage: bytes += "\xF9\xC8\xD1\xEC\xE5\xC9\xED "; break;
        case kHebrewLettersCodePage: bytes += "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7"; break;
        case kHebrewSoftHyphens: w += u"\u05E9\u05DC\u00AD\u05D5\u05DD "; break;
        case kHebrewJustified: w += u"\u05E9\u05DC\u05D5\u05DD "; break;
        case kLatinJustified: w += u"shalom "; break;
        // Hebrew and Latin words behind direction marks and a Latin word embedded left to
        // right, in a right-to-left paragraph.
        case kDirectionMarks: w += u"\u200F\u05E9\u05DC\u05D5\u05DD \u200Eshalom \u202Ashalom\u202C "; break;
      }
    }
    const int32_t para = kind == kHebrewRightToLeftPara || kind == kDirectionMarks ? kRightToLeftPara
                         : kind == kHebrewJustified || kind == kLatinJustified ? kJustifiedPara
                                                                               : 0;
    if (!w.empty())
      AddTextItem(RVU_WideStringToRawUnicode(w), kUnicodeStyle, para);
    else
      AddTextItem(bytes,
                  kind == kShiftJis ? kShiftJisStyle : kind == kArabicCodePage ? kArabicStyle : kHebrewStyle, para);
  }
  static constexpr int32_t kUnicodeStyle = 4, kHebrewStyle = 5, kShiftJisStyle = 6, kArabicStyle = 7;
  static constexpr int32_t kRightToLeftPara = 1, kJustifiedPara = 2;
  TQtImageCanvas Canvas;
  TCanvas* GetCanvas() override { return &Canvas; }
  int32_t GetAreaWidth() override { return 640; }
  int32_t GetAreaHeight() override { return 800; }
};

void FormatLongItem(benchmark::State& state, TLongKind kind, int64_t chars) {
  TRVStyle& style = Style();
  while (style.TextStyles()->Count() <= TLongItemDoc::kArabicStyle) style.TextStyles()->Add();
  while (style.ParaStyles()->Count() <= TLongItemDoc::kJustifiedPara) style.ParaStyles()->Add();
  style.TextStyles()->Items(TLongItemDoc::kUnicodeStyle)->Unicode = true;
  style.TextStyles()->Items(TLongItemDoc::kHebrewStyle)->Charset = HEBREW_CHARSET;
  style.TextStyles()->Items(TLongItemDoc::kShiftJisStyle)->Charset = SHIFTJIS_CHARSET;
  style.TextStyles()->Items(TLongItemDoc::kArabicStyle)->Charset = ARABIC_CHARSET;
  style.ParaStyles()->Items(TLongItemDoc::kRightToLeftPara)->BiDiMode = rvbdRightToLeft;
  style.ParaStyles()->Items(TLongItemDoc::kJustifiedPara)->Alignment = rvaJustify;
  TLongItemDoc doc(&style, kind, static_cast<int32_t>(chars));
  for (auto _ : state) {
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    benchmark::DoNotOptimize(doc.DocumentHeight);
  }
  state.counters["lines"] = static_cast<double>(doc.DrawLines.Count());
  // Linear cost: the same rate at every length.
  state.counters["chars/s"] =
      benchmark::Counter(static_cast<double>(chars) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FormatLongItem(benchmark::State& state) {
  FormatLongItem(state, static_cast<TLongKind>(state.range(0)), state.range(1));
}
BENCHMARK(BM_FormatLongItem)
    ->ArgsProduct({{kLatin, kHebrewUnicode, kHebrewCodePage, kShiftJis, kHebrewLetters, kArabicUnicode,
                    kArabicCodePage, kHebrewLatinDigits, kHebrewRightToLeftPara, kHebrewPointed,
                    kHebrewPointedCodePage, kHebrewLettersCodePage, kHebrewSoftHyphens, kHebrewJustified,
                    kLatinJustified},
                   {5000, 20000, 80000, 320000}})
    ->Unit(benchmark::kMillisecond);

// The long items that were once formatted in a time growing with the square of their length,
// at 1,000, 4,000 and 16,000 characters with the fitted complexity: right-to-left words in a
// right-to-left paragraph, Japanese in the Shift-JIS code page (no spaces), and a line of
// explicit direction marks between Hebrew and Latin words.
// Each is a benchmark of its own, so that the complexity is fitted to each. Arg: the characters.
template <TLongKind kind>
void BM_FormatLongItemGrowth(benchmark::State& state) {
  FormatLongItem(state, kind, state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK_TEMPLATE(BM_FormatLongItemGrowth, kHebrewRightToLeftPara)
    ->Arg(1000)->Arg(4000)->Arg(16000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FormatLongItemGrowth, kShiftJis)
    ->Arg(1000)->Arg(4000)->Arg(16000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FormatLongItemGrowth, kDirectionMarks)
    ->Arg(1000)->Arg(4000)->Arg(16000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
