// Tables nested 16, 32 and 64 levels deep (one row of two cells: a level's text, then the
// next level), saved in the native format as text and as binary and read back. Counters:
// the saved size in KB and the seconds of a save and of a read; the text form stays about
// twice the binary one, and both grow in step with the depth.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"

namespace {

void AddNested(pelvar::TCustomRVData* owner, int levels, int level = 1) {
  auto* t = new pelvar::TRVTableItemInfo(owner, 1, 2);
  owner->AddItem("", t);
  pelvar::TRVTableCellData* text = t->GetCells(0, 0);
  text->Clear();
  text->AddTextItem("level " + std::to_string(level), 0, 0);
  if (level < levels) {
    pelvar::TRVTableCellData* inner = t->GetCells(0, 1);
    inner->Clear();
    AddNested(inner, levels, level + 1);
  }
}

void BM_NestedTablesNative(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const bool binary = state.range(1) != 0;
  pelvar::TRVStyle style(nullptr);
  pelvar::TCustomRVData doc;
  doc.SetRVStyle(&style);
  AddNested(&doc, levels);
  pelvar::TRVFOptions o = doc.GetRVFOptions();
  doc.SetRVFOptions(binary ? o.Include(pelvar::rvfoSaveBinary) : o.Exclude(pelvar::rvfoSaveBinary));
  double save_s = 0, load_s = 0;
  int64_t size = 0, runs = 0;
  for (auto _ : state) {
    pelvar::TMemoryStream m;
    const auto t0 = std::chrono::steady_clock::now();
    if (!doc.SaveRVFToStream(m, false, nullptr, nullptr, pelvar::clNone)) state.SkipWithError("save failed");
    const auto t1 = std::chrono::steady_clock::now();
    size = m.Size();
    m.SetPosition(0);
    pelvar::TCustomRVData back;
    back.SetRVStyle(&style);
    pelvar::TColor color = pelvar::clNone;
    if (!back.LoadRVFFromStream(m, color, nullptr, nullptr)) state.SkipWithError("read failed");
    const auto t2 = std::chrono::steady_clock::now();
    save_s += std::chrono::duration<double>(t1 - t0).count();
    load_s += std::chrono::duration<double>(t2 - t1).count();
    ++runs;
  }
  const double n = static_cast<double>(std::max<int64_t>(runs, 1));
  state.counters["levels"] = levels;
  state.counters["binary"] = binary;
  state.counters["size_KB"] = static_cast<double>(size) / 1e3;
  state.counters["save_s"] = save_s / n;
  state.counters["read_s"] = load_s / n;
}
BENCHMARK(BM_NestedTablesNative)
    ->ArgsProduct({{16, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
