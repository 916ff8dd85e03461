// Tables nested deeper than the readers allow, and as deep as RTF input may nest them.
// BM_NativeDeepTablesRefused: a native file of 2,000 nested tables (one row of two cells:
// a level's text, then the next level; saved as text and as binary) is read and refused;
// counters: the file's size in KB and the seconds until the refusal (goal: 0.1 s).
// BM_RTFDeepTables: well-formed RTF tables nested 100 and 300 deep are imported, the
// document is exported to RTF and saved and read back in the native format; counters: the
// input's size in KB and the seconds of each step (goal for the import: 0.5 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The cell documents are built from the innermost level out, so that building needs no
// deep recursion.
void AddNested(pelvar::TCustomRVData* owner, int levels) {
  pelvar::TCustomRVData* at = owner;
  for (int level = 1; level <= levels; ++level) {
    auto* t = new pelvar::TRVTableItemInfo(at, 1, 2);
    at->AddItem("", t);
    pelvar::TRVTableCellData* text = t->GetCells(0, 0);
    text->Clear();
    text->AddTextItem("level " + std::to_string(level), 0, 0);
    pelvar::TRVTableCellData* next = t->GetCells(0, 1);
    if (level < levels) next->Clear();
    at = next;
  }
}

std::string Bytes(pelvar::TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

void BM_NativeDeepTablesRefused(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const bool binary = state.range(1) != 0;
  pelvar::TRVStyle style(nullptr);
  std::string saved;
  {
    pelvar::TCustomRVData doc;
    doc.SetRVStyle(&style);
    AddNested(&doc, levels);
    pelvar::TRVFOptions o = doc.GetRVFOptions();
    doc.SetRVFOptions(binary ? o.Include(pelvar::rvfoSaveBinary) : o.Exclude(pelvar::rvfoSaveBinary));
    pelvar::TMemoryStream m;
    // A file deeper than the writer writes for itself.
    pelvar::RVFSaveTablesDeeperThanRead = true;
    const bool written = doc.SaveRVFToStream(m, false, nullptr, nullptr, pelvar::clNone);
    pelvar::RVFSaveTablesDeeperThanRead = false;
    if (!written) state.SkipWithError("save failed");
    saved = Bytes(m);
  }
  double seconds = 0;
  int64_t runs = 0, refused = 0;
  for (auto _ : state) {
    pelvar::TCustomRVData back;
    back.SetRVStyle(&style);
    pelvar::TStringStream in(saved);
    pelvar::TColor color = pelvar::clNone;
    const auto t0 = Clock::now();
    try {
      back.LoadRVFFromStream(in, color, nullptr, nullptr);
    } catch (const pelvar::EDocViewError&) {
      ++refused;
    }
    seconds += Seconds(t0);
    ++runs;
  }
  if (refused != runs) state.SkipWithError("the file was not refused");
  state.counters["levels"] = levels;
  state.counters["binary"] = binary;
  state.counters["size_KB"] = static_cast<double>(saved.size()) / 1e3;
  state.counters["refusal_s"] = seconds / static_cast<double>(std::max<int64_t>(runs, 1));
}
BENCHMARK(BM_NativeDeepTablesRefused)->ArgsProduct({{2000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

// Tables nested `levels` deep, each a row of one cell holding its level's text and the next
// level (RTF's nested-table form: "itap" levels, "nestcell" and "nestrow").
std::string NestedRTF(int levels) {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 ";
  for (int l = 1; l <= levels; ++l) rtf += "\\pard\\intbl\\itap" + std::to_string(l) + " L" + std::to_string(l);
  for (int l = levels; l >= 1; --l) {
    if (l == 1) {
      rtf += "\\cell\\trowd\\cellx4000\\row ";
    } else {
      rtf += "\\nestcell{\\*\\nesttableprops\\trowd\\cellx" + std::to_string(4000 - 10 * l) + "\\nestrow}";
      rtf += "\\pard\\intbl\\itap" + std::to_string(l - 1) + " ";
    }
  }
  return rtf + "\\pard after\\par}";
}

void BM_RTFDeepTables(benchmark::State& state) {
  const std::string rtf = NestedRTF(static_cast<int>(state.range(0)));
  double import_s = 0, export_s = 0, native_s = 0;
  int64_t runs = 0;
  int code = 0;
  for (auto _ : state) {
    pelvar::TRVStyle style(nullptr);
    pelvar::TCustomRVData doc;
    doc.SetRVStyle(&style);
    pelvar::TRVRTFReaderProperties props;
    pelvar::TStringStream in(rtf);
    int32_t index = 0;
    auto t0 = Clock::now();
    code = props.ReadRTFFromStream(in, &doc, index);
    import_s += Seconds(t0);
    t0 = Clock::now();
    pelvar::TMemoryStream out;
    if (!doc.SaveRTFToStream(out, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, pelvar::clWindow, false))
      state.SkipWithError("RTF export failed");
    export_s += Seconds(t0);
    t0 = Clock::now();
    pelvar::TMemoryStream native;
    if (!doc.SaveRVFToStream(native, false, nullptr, nullptr, pelvar::clNone)) state.SkipWithError("save failed");
    native.SetPosition(0);
    pelvar::TCustomRVData back;
    back.SetRVStyle(&style);
    pelvar::TColor color = pelvar::clNone;
    if (!back.LoadRVFFromStream(native, color, nullptr, nullptr)) state.SkipWithError("read back failed");
    native_s += Seconds(t0);
    ++runs;
  }
  const double n = static_cast<double>(std::max<int64_t>(runs, 1));
  state.counters["input_KB"] = static_cast<double>(rtf.size()) / 1e3;
  state.counters["code"] = code;
  state.counters["import_s"] = import_s / n;
  state.counters["export_s"] = export_s / n;
  state.counters["native_round_trip_s"] = native_s / n;
}
BENCHMARK(BM_RTFDeepTables)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
