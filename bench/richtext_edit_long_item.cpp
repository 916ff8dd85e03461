// Working in one long item wrapped into lines at 640 pixels (DejaVu through Qt on an image
// canvas): Hebrew words and Hebrew letters without a space as UTF-16 in a right-to-left
// paragraph, Japanese in the Shift-JIS code page, and Hebrew words in a right-to-left paragraph
// that is not wrapped (one line of the whole item). Each step works on the lines near the
// caret or the point, so its time should not grow with the item's length. Counters:
// milliseconds per caret step (Home and End, a word left and right, a character left and
// right as the text is seen), per hit test and per painting of a screen of a selection.
// The same items in the one cell of a table: formatting the document and painting a screen.
// Args: the kind, the characters (UTF-16 units or double-byte characters).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/qt/qt_canvas.h"
#include "richtext/edit/RVERVData.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVUni.h"
#include "qt_application.h"

namespace {

using namespace pelvar;

enum TKind : int64_t { kHebrewWords, kHebrewLetters, kShiftJis, kHebrewWordsNoWrap };

constexpr int32_t kUnicodeStyle = 1, kShiftJisStyle = 2, kRightToLeftPara = 1, kNoWrapPara = 2;

TRVStyle& Style() {
  static TRVStyle style(nullptr);
  while (style.TextStyles()->Count() <= kShiftJisStyle) style.TextStyles()->Add();
  while (style.ParaStyles()->Count() <= kNoWrapPara) style.ParaStyles()->Add();
  style.ParaStyles()->Items(kNoWrapPara)->BiDiMode = rvbdRightToLeft;
  style.ParaStyles()->Items(kNoWrapPara)->Options.Include(rvpaoNoWrap);
  style.TextStyles()->Items(kUnicodeStyle)->Unicode = true;
  style.TextStyles()->Items(kShiftJisStyle)->Charset = SHIFTJIS_CHARSET;
  style.ParaStyles()->Items(kRightToLeftPara)->BiDiMode = rvbdRightToLeft;
  return style;
}

class TLongItemEditDoc : public TRVEditRVData {
 public:
  TLongItemEditDoc(TKind kind, int32_t chars, bool in_cell = false) : Canvas(640, 800) {
    SetRVStyle(&Style());
    SetFlags(0x0D03);
    TCustomRVData* at = this;
    if (in_cell) {
      auto* table = new TRVTableItemInfo(this, 1, 1);
      AddItem("", table);
      at = table->GetCells(0, 0);
      at->Clear();
    }
    if (kind == kShiftJis) {
      std::string bytes;
      // "あいうえお" in Shift-JIS, no spaces.
      while (static_cast<int32_t>(bytes.size() / 2) < chars) bytes += "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8";
      at->AddTextItem(bytes, kShiftJisStyle, 0);
    } else {
      std::u16string w;
      while (static_cast<int32_t>(w.size()) < chars)
        w += kind == kHebrewLetters ? u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6\u05D7" : u"\u05E9\u05DC\u05D5\u05DD ";
      at->AddTextItem(RVU_WideStringToRawUnicode(w), kUnicodeStyle,
                      kind == kHebrewWordsNoWrap ? kNoWrapPara : kRightToLeftPara);
    }
  }
  TQtImageCanvas Canvas;
  TCanvas* GetCanvas() override { return &Canvas; }
  int32_t GetAreaWidth() override { return 640; }
  int32_t GetAreaHeight() override { return 800; }
};

void BM_WorkInALongItem(benchmark::State& state) {
  bench::EnsureQtApplication();
  const auto kind = static_cast<TKind>(state.range(0));
  const auto chars = static_cast<int32_t>(state.range(1));
  TLongItemEditDoc doc(kind, chars);
  doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
  const int32_t length = static_cast<int32_t>(doc.GetItemTextRaw(0).size()) / (kind == kShiftJis ? 1 : 2);
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  constexpr int kSteps = 10;
  double home_end = 0, words = 0, sideways = 0, hits = 0, paint = 0;
  for (auto _ : state) {
    // Offsets count from 1; in the code page a character's two bytes stay together.
    doc.SetCaretAt(0, kind == kShiftJis ? (length / 2) | 1 : length / 2);
    auto t0 = clock::now();
    for (int k = 0; k < kSteps; ++k) {
      doc.MoveHome(false);
      doc.MoveEnd(false);
    }
    auto t1 = clock::now();
    for (int k = 0; k < kSteps; ++k) {
      doc.MoveLeft(false, true);
      doc.MoveRight(false, true);
    }
    auto t2 = clock::now();
    for (int k = 0; k < kSteps; ++k) {
      doc.MoveSideways(true, kind != kShiftJis, false, false);
      doc.MoveSideways(false, kind != kShiftJis, false, false);
    }
    auto t3 = clock::now();
    const int32_t top = doc.DocumentHeight / 2;
    for (int k = 0; k < kSteps; ++k) {
      int32_t d_item = -1, d_offs = -1;
      doc.FindDrawItemAtPos(20 + 60 * k, top + 3 * k, d_item, d_offs, false);
      benchmark::DoNotOptimize(d_offs);
    }
    auto t4 = clock::now();
    doc.SetSelectionBounds(0, 1, 0, length + 1);
    doc.PaintTo(doc.Canvas, TRect{0, top, 640, top + 800});
    auto t5 = clock::now();
    doc.SetSelectionBounds(0, 1, 0, 1);
    home_end += ms(t0, t1) / (2 * kSteps);
    words += ms(t1, t2) / (2 * kSteps);
    sideways += ms(t2, t3) / (2 * kSteps);
    hits += ms(t3, t4) / kSteps;
    paint += ms(t4, t5);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["home_end_ms"] = home_end / n;
  state.counters["word_ms"] = words / n;
  state.counters["sideways_ms"] = sideways / n;
  state.counters["hit_ms"] = hits / n;
  state.counters["paint_sel_ms"] = paint / n;
}
BENCHMARK(BM_WorkInALongItem)
    ->ArgsProduct({{kHebrewWords, kHebrewLetters, kShiftJis, kHebrewWordsNoWrap}, {25000, 100000}})
    ->Unit(benchmark::kMillisecond);

void BM_FormatLongItemInACell(benchmark::State& state) {
  bench::EnsureQtApplication();
  TLongItemEditDoc doc(static_cast<TKind>(state.range(0)), static_cast<int32_t>(state.range(1)), true);
  using clock = std::chrono::steady_clock;
  double format = 0, paint = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    doc.FormatDocument(false, true, false, 0, &doc.Canvas, false, false, false);
    const auto t1 = clock::now();
    doc.PaintTo(doc.Canvas, TRect{0, doc.DocumentHeight / 2, 640, doc.DocumentHeight / 2 + 800});
    const auto t2 = clock::now();
    format += std::chrono::duration<double, std::milli>(t1 - t0).count();
    paint += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["format_ms"] = format / n;
  state.counters["paint_ms"] = paint / n;
  state.counters["height"] = doc.DocumentHeight;
}
BENCHMARK(BM_FormatLongItemInACell)
    ->ArgsProduct({{kHebrewWords, kHebrewLetters, kShiftJis}, {25000, 100000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
