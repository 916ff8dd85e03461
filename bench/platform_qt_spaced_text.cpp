// Drawing one long line of right-to-left text at a character spacing on the Qt image canvas:
// Hebrew with points and Arabic with digits, without a space and with words, and words behind
// direction marks or embedded in the other direction (left-to-right and right-to-left
// embeddings, an override to the end of the line, nested embeddings), of growing length. Each
// cluster's glyphs are looked up once, so the time grows with the line's length.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

#include "platform/qt/qt_canvas.h"
#include "qt_application.h"

namespace {

using namespace pelvar;

void EnsureApplication() { bench::EnsureQtApplication(); }

std::u16string Line(int64_t kind, int64_t length) {
  // 0: pointed Hebrew letters, no space; 1: Hebrew words; 2: Arabic words with digits;
  // 3: Hebrew and Latin words each behind a direction mark; 4: Latin words embedded left to
  // right between Hebrew words; 5: Hebrew words embedded right to left between Latin words;
  // 6: the whole line, Hebrew and Latin words, overridden right to left from its start;
  // 7: Hebrew and Latin words in embeddings nested three deep.
  const std::u16string unit = kind == 0   ? std::u16string(u"\u05E9\u05B8\u05DC")
                              : kind == 1 ? std::u16string(u"\u05E9\u05B8\u05DC\u05D5\u05DD ")
                              : kind == 2 ? std::u16string(u"\u0633\u0644\u0627\u0645 12 ")
                              : kind == 3 ? std::u16string(u"\u200F\u05E9\u05DC\u05D5\u05DD \u200Eshalom ")
                              : kind == 4 ? std::u16string(u"\u05E9\u05DC\u05D5\u05DD \u202Ashalom\u202C ")
                              : kind == 5 ? std::u16string(u"shalom \u202B\u05E9\u05DC\u05D5\u05DD\u202C ")
                              : kind == 6 ? std::u16string(u"\u05E9\u05DC\u05D5\u05DD shalom ")
                                          : std::u16string(u"\u202B\u05E9\u05DC \u202Aab \u202E\u05D5\u05DD cd\u202C\u202C\u202C ");
  std::u16string s = kind == 6 ? std::u16string(u"\u202E") : std::u16string();
  while (static_cast<int64_t>(s.size()) < length) s += unit;
  s.resize(static_cast<size_t>(length));
  return s;
}

void BM_DrawSpacedRightToLeftLine(benchmark::State& state) {
  EnsureApplication();
  const std::u16string text = Line(state.range(0), state.range(1));
  TQtImageCanvas canvas(800, 40);
  canvas.Font().SetName("Arial");
  canvas.Font().SetSize(10);
  canvas.Brush().SetStyle(bsClear);
  canvas.SetTextCharacterExtra(3);
  for (auto _ : state) canvas.TextOutW(0, 5, text);
  state.SetComplexityN(state.range(1));
  state.counters["units/s"] =
      benchmark::Counter(static_cast<double>(text.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawSpacedRightToLeftLine)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1000, 4000, 16000}})
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_PlaceSpacedRightToLeftLine(benchmark::State& state) {
  EnsureApplication();
  const std::u16string text = Line(state.range(0), state.range(1));
  TQtImageCanvas canvas(800, 40);
  canvas.Font().SetName("Arial");
  canvas.Font().SetSize(10);
  canvas.SetTextCharacterExtra(3);
  std::vector<int32_t> order, advances;
  for (auto _ : state) benchmark::DoNotOptimize(canvas.GetCharacterPlacementW(text, &order, nullptr, &advances));
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_PlaceSpacedRightToLeftLine)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1000, 4000, 16000}})
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// The caret positions of one long piece of right-to-left text on the Qt metrics: Hebrew
// letters without a space, Hebrew words, Hebrew and Latin words inside embeddings and an
// override, one long joining Arabic word and one long joining N'Ko word (no letter in them that
// ends a join), of growing length. The line is laid out once in short pieces, so the time grows
// with the piece's length; so do the piece's advances.
// 0: Hebrew letters, no space; 1: Hebrew words; 2: Hebrew and Latin words in embeddings and
// an override; 3: one joining Arabic word; 4: one joining N'Ko word.
std::u16string Piece(int64_t kind, int64_t length) {
  const std::u16string unit = kind == 0   ? std::u16string(u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6\u05D7")
                              : kind == 1 ? std::u16string(u"\u05E9\u05DC\u05D5\u05DD ")
                              : kind == 2 ? std::u16string(u"\u202B\u05E9\u05DC \u202Aab \u202E\u05D5\u05DD cd\u202C\u202C\u202C ")
                              : kind == 3 ? std::u16string(u"\u0633\u0644\u0645\u0628")
                                          : std::u16string(u"\u07CA\u07DE\u07CC\u07D3");
  std::u16string s;
  while (static_cast<int64_t>(s.size()) < length) s += unit;
  s.resize(static_cast<size_t>(length));
  return s;
}

TFont PieceFont() {
  TFont font;
  font.SetName("Arial");
  font.SetSize(10);
  return font;
}

void BM_CursorPositions(benchmark::State& state) {
  EnsureApplication();
  const std::u16string text = Piece(state.range(0), state.range(1));
  TQtTextMetrics& metrics = *TQtTextMetrics::Shared();
  const TFont font = PieceFont();
  for (auto _ : state) benchmark::DoNotOptimize(metrics.CursorPositions(font, text, true));
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_CursorPositions)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4000, 16000}})
    ->Unit(benchmark::kMillisecond);

void BM_Advances(benchmark::State& state) {
  EnsureApplication();
  const std::u16string text = Piece(state.range(0), state.range(1));
  TQtTextMetrics& metrics = *TQtTextMetrics::Shared();
  const TFont font = PieceFont();
  for (auto _ : state) benchmark::DoNotOptimize(metrics.GetAdvances(font, text));
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_Advances)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4000, 16000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
