// RTF import of one paragraph of alternating code-page and Unicode runs (a Latin letter, then
// a Hebrew letter the code page has not): 25,000, 50,000 and 100,000 runs, which the import
// joins into one Unicode item. Counters: seconds per import, runs per second and the items
// made; the time grows in step with the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "richtext/model/RVRTFProps.h"

namespace {

std::string Alternating(int runs) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1250\\uc1{\\fonttbl{\\f0 Arial;}}\\f0 ";
  for (int i = 0; i < runs; ++i) rtf += (i % 2) ? "\\u1488?" : "a";
  return rtf + "\\par}";
}

void BM_AlternatingRuns(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  const std::string rtf = Alternating(runs);
  double seconds = 0;
  int64_t n = 0, items = 0;
  for (auto _ : state) {
    pelvar::TRVStyle style(nullptr);
    pelvar::TCustomRVData doc;
    doc.SetRVStyle(&style);
    pelvar::TRVRTFReaderProperties props;
    props.TextStyleMode = pelvar::rvrsAddIfNeeded;
    props.ParaStyleMode = pelvar::rvrsAddIfNeeded;
    props.UnicodeMode = pelvar::rvruMixed;
    pelvar::TStringStream in(rtf);
    int32_t index = 0;
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(props.ReadRTFFromStream(in, &doc, index));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    items = doc.ItemCount();
    ++n;
  }
  const double s = seconds / static_cast<double>(std::max<int64_t>(n, 1));
  state.counters["runs"] = runs;
  state.counters["import_s"] = s;
  state.counters["runs_per_s"] = runs / s;
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_AlternatingRuns)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
