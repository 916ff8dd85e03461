// The caret positions of one long piece of right-to-left text on the Qt metrics: Hebrew
// letters without a space, Hebrew words, Hebrew and Latin words inside embeddings and an
// override, one long joining Arabic word and one long joining N'Ko word (no letter in them that
// ends a join), of growing length. The line is laid out once in short pieces, so the time grows
// with the piece's length.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

#include "platform/qt/qt_canvas.h"

namespace {

using namespace pelvar;

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
}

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

void BM_CursorPositions(benchmark::State& state) {
  EnsureApplication();
  const std::u16string text = Piece(state.range(0), state.range(1));
  TQtTextMetrics& metrics = *TQtTextMetrics::Shared();
  TFont font;
  font.SetName("Arial");
  font.SetSize(10);
  for (auto _ : state) benchmark::DoNotOptimize(metrics.CursorPositions(font, text, true));
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_CursorPositions)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4000, 16000}})
    ->Unit(benchmark::kMillisecond);

// The advances of the same pieces, as the formatter measures an item.
void BM_Advances(benchmark::State& state) {
  EnsureApplication();
  const std::u16string text = Piece(state.range(0), state.range(1));
  TQtTextMetrics& metrics = *TQtTextMetrics::Shared();
  TFont font;
  font.SetName("Arial");
  font.SetSize(10);
  for (auto _ : state) benchmark::DoNotOptimize(metrics.GetAdvances(font, text));
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_Advances)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4000, 16000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
