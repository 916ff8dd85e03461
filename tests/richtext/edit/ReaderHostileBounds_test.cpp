// Hostile bounds of the document readers: for every field that the native reader (text and
// binary form) and the RTF reader take from a file, a value below its range, one far above
// it and, where the field nests, one nested too deep. A real document (list markers, a
// picture, a break line, a tab, a bullet, a table with merged cells) is saved, one field of
// the saved file is overwritten, and the file is read back: each case is either refused
// (the read fails, or raises the error the format gives, naming the fault) or clamped to a
// value the document can hold, and the document read is then taken through every output
// (native text and binary, RTF, HTML with and without CSS, plain text) without a crash.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <regex>

#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVRTF.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle_list.h"
#include "tests/support/process.h"

namespace pelvar {
namespace readerhostilebounds_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() {
    data.SetRVStyle(&style);
    TRVListInfo* list = style.ListStyles()->Add();
    for (const char* f : {"%0:s.", "%0:s.%1:s", "%0:s.%1:s.%2:s"}) {
      TRVListLevel* l = list->Levels()->Add();
      l->ListType = rvlstDecimal;
      l->FormatString = f;
    }
    TRVFOptions o = data.GetRVFOptions();
    data.SetRVFOptions(o.Include(rvfoSaveLayout).Include(rvfoLoadLayout).Include(rvfoSavePicturesBody));
  }
};

std::string Bytes(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

void AddMarker(TCustomRVData& d, int32_t level) {
  auto* m = new TRVMarkerItemInfo(&d);
  m->StyleNo = rvsListMarker;
  m->ListNo = 0;
  m->Level = level;
  m->ParaNo = 0;
  d.AddItem("", m);
  d.AddMarkerInList(d.ItemCount() - 1);
  d.AddTextItem("bod " + std::to_string(level), 0, -1);
}

// The sample: markers at levels 0, 1, 2, 1 (the second one is the field the marker cases
// change), text, a break line and a table with a merged cell.
void Fill(TCustomRVData& d) {
  d.AddTextItem("start", 0, 0);
  auto* tab = new TRVTabItemInfo(&d);
  tab->StyleNo = rvsTab;
  tab->ParaNo = -1;
  d.AddItem("", tab);
  auto* pic = new TRVGraphicItemInfo(&d, std::make_unique<TBitmap>(4, 3, 0xFF00FF00u), 0);
  pic->ParaNo = -1;
  pic->ImageWidth = 8;
  pic->ImageHeight = 6;
  pic->VShift = 2;
  pic->Spacing = 3;
  d.AddItem("", pic);
  for (int32_t level : {0, 1, 2, 1}) AddMarker(d, level);
  auto* line = new TRVBreakItemInfo(&d);
  line->StyleNo = rvsBreak;
  line->LineWidth = 3;
  d.AddItem("", line);
  auto* t = new TRVTableItemInfo(&d, 2, 2);
  t->GetCells(0, 0)->AddTextItem("a", 0, 0);
  t->GetCells(1, 0)->AddTextItem("c", 0, 0);
  t->GetCells(1, 1)->AddTextItem("d", 0, 0);
  t->MergeCells(0, 0, 2, 1);
  d.AddItem("", t);
  d.AddTextItem("end", 0, 0);
}

// The document in the native format; with saved given, whether the save reported success
// (else that is expected).
std::string SaveNative(TCustomRVData& d, bool binary, bool* saved = nullptr) {
  TRVFOptions o = d.GetRVFOptions();
  d.SetRVFOptions(binary ? o.Include(rvfoSaveBinary) : o.Exclude(rvfoSaveBinary));
  TMemoryStream m;
  const bool ok = d.SaveRVFToStream(m, false, nullptr, nullptr, clNone);
  if (saved)
    *saved = ok;
  else
    EXPECT_TRUE(ok);
  d.SetRVFOptions(o);
  return Bytes(m);
}

std::string SaveRTF(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  return Bytes(m);
}

// Every output of the document; none may crash, and the native form of a document read
// whole reads back.
void AllOutputs(TCustomRVData& d, bool read_whole) {
  // A numbering past the largest number is refused by every writer, the others' outputs too.
  const bool numbering_fits = RVDocumentNumberingFits(&d);
  if (read_whole) EXPECT_TRUE(numbering_fits);
  for (bool binary : {false, true}) {
    // A document read whole saves; what a refused read left may be refused by the save
    // too (a numbering past the largest number), but what is saved reads back.
    bool ok = false;
    const std::string saved = SaveNative(d, binary, &ok);
    if (read_whole) EXPECT_TRUE(ok) << binary;
    if (!ok) continue;
    Doc back;
    TStringStream in(saved);
    TColor color = clNone;
    bool again = false;
    try {
      again = back.data.LoadRVFFromStream(in, color, nullptr, nullptr);
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(again) << binary;
  }
  {
    TMemoryStream m;
    EXPECT_EQ(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false),
              numbering_fits);
    EXPECT_EQ(m.Size() > 0, numbering_fits);
  }
  test::TempDir dir("hostilehtml");  // the pictures go beside the page
  for (bool css : {false, true}) {
    TMemoryStream m;
    int32_t no = 0;
    TColor cur = clNone;
    const std::string path = dir.Path() + "/";
    const bool ok = css ? d.SaveHTMLToStreamEx(m, path, "t", "img", "", "", "", 0, clWhite, cur, no, 5, 5, 5, 5, nullptr)
                        : d.SaveHTMLToStream(m, path, "t", "img", 0, clWhite, no, 5, 5, 5, 5, nullptr);
    EXPECT_EQ(ok, numbering_fits) << css;
  }
  for (bool unicode : {false, true}) {
    TMemoryStream m;
    EXPECT_EQ(d.SaveTextToStream("", m, 80, false, false, unicode, false), numbering_fits);
  }
}

enum Form { NativeText, NativeBinary, RTF };
enum Outcome {
  Clamped,  // read; the check below holds
  Refused,  // the read fails (False, an RTF error code, or an exception naming the fault)
};

struct Case {
  const char* name;
  Form form;
  // The file: the saved sample with the first match of `pattern` replaced by `with` ("$01"
  // is the first group), or, where `pattern` is empty, `with` itself.
  const char* pattern;
  std::string with;
  Outcome outcome;
  std::function<void(TCustomRVData&)> check;
  const char* error = "";  // a refusal by exception: part of its message
  // Changes the sample before it is saved (a value no editing gives, kept by the file).
  std::function<void(TCustomRVData&)> mutate = nullptr;
};

std::string Input(const Case& c) {
  if (!*c.pattern && !c.mutate) return c.with;
  Doc sample;
  Fill(sample.data);
  if (c.mutate) c.mutate(sample.data);
  const std::string saved = c.form == RTF ? SaveRTF(sample.data) : SaveNative(sample.data, c.form == NativeBinary);
  if (!*c.pattern) return saved;
  std::smatch m;
  const std::regex re(c.pattern);
  if (!std::regex_search(saved, m, re)) {
    ADD_FAILURE() << c.name << ": the sample holds no " << c.pattern << "\n" << saved.substr(0, 2000);
    return saved;
  }
  return m.prefix().str() + m.format(c.with) + m.suffix().str();
}

TRVMarkerItemInfo* NthMarker(TCustomRVData& d, int n) {
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(d.GetItem(i)); m && n-- == 0) return m;
  return nullptr;
}

// The marker list's numbers as "counter:text" for each marker.
std::string Numbers(TCustomRVData& d) {
  std::string out;
  for (int n = 0; TRVMarkerItemInfo* m = NthMarker(d, n); ++n)
    out += std::to_string(m->Counter) + ":" + m->DisplayString + " ";
  return out;
}

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  const std::string input = Input(c);
  Doc d;
  bool ok = false;
  std::string error;
  try {
    TStringStream in(input);
    if (c.form == RTF) {
      TRVRTFReaderProperties p;
      int32_t index = 0;
      ok = p.ReadRTFFromStream(in, &d.data, index) == rtf_ec_OK;
      error = "code " + std::to_string(p.ErrorCode);
    } else {
      TColor color = clNone;
      TRVLayoutInfo layout;
      ok = d.data.LoadRVFFromStream(in, color, nullptr, &layout);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (c.outcome == Clamped) {
    EXPECT_TRUE(ok) << error;
    if (ok && c.check) c.check(d.data);
  } else {
    EXPECT_FALSE(ok);
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  AllOutputs(d.data, ok);
}

// Native marker fields: ListNo, Level, StartFrom and Reset in the marker's header tail.
TEST(ReaderHostileBounds, NativeListMarkers) {
  // The second marker's header tail is "0 1 1 0" (list, level, start, reset).
  const char* second = R"((-11 \d+ \d+ \d+ \d+ \d+ )0 1 1 0)";
  for (Form f : {NativeText, NativeBinary}) {
    const Case cases[] = {
        {"level far below 0", f, second, "$01" "0 -32768 1 0", Clamped,
         [](TCustomRVData& d) {
           // A marker of no level shows nothing; the numbering takes it as an outer
           // marker, and the texts after it as no marker.
           EXPECT_EQ(NthMarker(d, 1)->DisplayString, "");
           EXPECT_EQ(Numbers(d), "1:1. 2: 1:1.1.1 2:1.2 ");
         }},
        {"level the smallest integer", f, second, "$01" "0 -2147483648 1 0", Clamped,
         [](TCustomRVData& d) { EXPECT_EQ(NthMarker(d, 3)->DisplayString, "1.2"); }},
        {"level far above the last", f, second, "$01" "0 2147483647 1 0", Clamped,
         [](TCustomRVData& d) { EXPECT_EQ(NthMarker(d, 1)->Level, 2147483647); }},
        {"list far below 0", f, second, "$01" "-2147483648 1 1 0", Clamped,
         [](TCustomRVData& d) { EXPECT_EQ(NthMarker(d, 1)->DisplayString, ""); }},
        {"list far above the last", f, second, "$01" "2147483647 1 1 0", Clamped,
         [](TCustomRVData& d) { EXPECT_EQ(NthMarker(d, 1)->ListNo, 0); }},
        // The next marker of that level would count past the largest number.
        {"restart at the largest number", f, second, "$01" "0 1 2147483647 1", Refused, nullptr},
        {"restart at the smallest number", f, second, "$01" "0 1 -2147483648 1", Clamped,
         [](TCustomRVData& d) { EXPECT_EQ(NthMarker(d, 1)->Counter, -2147483648); }},
    };
    for (const Case& c : cases) RunCase(c);
  }
}

constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();

TRVTableItemInfo* FirstTable(TCustomRVData& d) {
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d.GetItem(i))) return t;
  return nullptr;
}

TRVGraphicItemInfo* FirstPicture(TCustomRVData& d) {
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (auto* g = dynamic_cast<TRVGraphicItemInfo*>(d.GetItem(i))) return g;
  return nullptr;
}

// The preceding-markers record (-9) of one marker (list 0) at `level`, then a list
// paragraph at level 1: its text goes through the marker read first.
std::string PrecedingMarkers(int32_t count, int32_t level) {
  std::string body;
  auto put = [&](int32_t v) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
  };
  put(0);
  put(count);
  put(0), put(level), body.push_back('\0'), put(1), put(3);
  std::string hex;
  for (unsigned char ch : body) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[ch >> 4];
    hex += digits[ch & 15];
  }
  return "-8 1 3\r\n-9 2 0 0 0 0 6\r\n\r\n" + hex + "\r\n-11 0 0 0 0 0 0 1 1 0\r\n0 1 -1 1 0 0\r\nitem\r\n";
}

// Every field of an item record's header, of the kinds' header tails and extra properties,
// of the preceding-markers record and of the table's properties; tables nested too deep.
TEST(ReaderHostileBounds, NativeFields) {
  // The header of the last text record ("end"): StyleNo, DataCount, ParaNo, then Options,
  // ReadType and Tag.
  const char* end = R"(([^0-9-])0 1 0 (\d+ \d+ \S+)\r\nend)";
  for (Form f : {NativeText, NativeBinary}) {
    const Case cases[] = {
        // (2147483647 itself is the paragraph's default style.)
        {"text style far above the last", f, end, "$01" "2147483646 1 0 $02\r\nend", Refused, nullptr},
        {"item kind far below the known ones", f, end, "$01" "-2147483648 1 0 $02\r\nend", Refused, nullptr},
        {"more lines than the file has", f, end, "$01" "0 2147483647 0 $02\r\nend", Refused, nullptr},
        {"fewer than no lines", f, end, "$01" "0 -2147483648 0 $02\r\nend", Refused, nullptr},
        {"paragraph style far above the last", f, end, "$01" "0 1 2147483647 $02\r\nend", Refused, nullptr},
        {"paragraph style far below 0", f, end, "$01" "0 1 -2147483648 $02\r\nend", Refused, nullptr},
        // All option bits: the line is read as UTF-16 up to its end mark, which it lacks.
        {"options and read type far above", f, end, "$01" "0 1 0 2147483647 2147483647 0\r\nend", Refused, nullptr},
        {"read type far above", f, end, "$01" "0 1 0 0 2147483647 0\r\nend", Clamped,
         [](TCustomRVData& d) { EXPECT_EQ(d.GetItemTextRaw(d.ItemCount() - 1), "end"); }},
        {"options far below", f, end, "$01" "0 1 0 -2147483648 -2147483648 -2147483648\r\nend", Clamped, nullptr},
        // Break line: colour, style, width.
        {"break line values far out", f, R"((-1 0 \d+ \d+ \d+ \S+ )\S+ \S+ \S+)", "$01" "-2147483648 2147483647 2147483647",
         Clamped, nullptr},
        // Tab: its text style.
        {"tab text style far above", f, R"((-12 \d+ -1 \d+ \d+ \S+ )\S+)", "$01" "2147483647", Clamped, nullptr},
        {"tab text style far below", f, R"((-12 \d+ -1 \d+ \d+ \S+ )\S+)", "$01" "-2147483648", Clamped, nullptr},
        // Picture: vertical alignment and the extra properties.
        {"picture alignment far out", f, R"((-3 \d+ -1 \d+ \d+ \S+ )\S+)", "$01" "2147483647", Clamped, nullptr},
        {"picture size the largest", f, "width=8", "width=2147483647", Clamped,
         [](TCustomRVData& d) { EXPECT_GT(FirstPicture(d)->ImageWidth, 0); }},
        {"picture size the smallest", f, "height=6", "height=-2147483648", Clamped, nullptr},
        {"picture shift the smallest", f, "vshift=2", "vshift=-2147483648", Clamped, nullptr},
        {"picture spacing the largest", f, "spacing=3", "spacing=2147483647", Clamped, nullptr},
        // The markers of the part before the document.
        {"preceding marker far below level 0", f, "", PrecedingMarkers(1, -32768), Clamped,
         [](TCustomRVData& d) { EXPECT_EQ(NthMarker(d, 0)->DisplayString, "1.1"); }},
        {"preceding marker far above the last level", f, "", PrecedingMarkers(1, kMax), Clamped, nullptr},
        {"more preceding markers than the file has", f, "", PrecedingMarkers(kMax, 0), Refused, nullptr},
        {"fewer than no preceding markers", f, "", PrecedingMarkers(kMin, 0), Refused, nullptr},
    };
    for (const Case& c : cases) {
      if (f == NativeBinary && !*c.pattern) continue;  // a hand-written file has one form
      RunCase(c);
    }
  }
}

// Table properties the file keeps, at both ends of their range: the reader brings them into
// what a page can show, so the layout that every output uses never overflows on them.
TEST(ReaderHostileBounds, NativeTableProperties) {
  for (Form f : {NativeText, NativeBinary}) {
    // Table properties the file keeps, at both ends of their range.
    for (int32_t v : {kMin, kMax}) {
      auto table = [v](std::function<void(TRVTableItemInfo&)> set) {
        return [v, set](TCustomRVData& d) { set(*FirstTable(d)); };
      };
      const Case tables[] = {
          {"table border width", f, "", "", Clamped, nullptr, "", table([v](TRVTableItemInfo& t) { t.BorderWidth = v; })},
          {"cell border width", f, "", "", Clamped, nullptr, "",
           table([v](TRVTableItemInfo& t) { t.CellBorderWidth = v; })},
          {"cell padding", f, "", "", Clamped, nullptr, "", table([v](TRVTableItemInfo& t) { t.CellPadding = v; })},
          {"cell spacing", f, "", "", Clamped, nullptr, "",
           table([v](TRVTableItemInfo& t) { t.CellHSpacing = t.CellVSpacing = v; })},
          {"border spacing", f, "", "", Clamped, nullptr, "",
           table([v](TRVTableItemInfo& t) { t.BorderHSpacing = t.BorderVSpacing = v; })},
          {"table width", f, "", "", Clamped, nullptr, "", table([v](TRVTableItemInfo& t) { t.BestWidth = v; })},
          {"heading rows", f, "", "", Clamped, nullptr, "", table([v](TRVTableItemInfo& t) { t.HeadingRowCount = v; })},
          {"cell sizes", f, "", "", Clamped, nullptr, "", table([v](TRVTableItemInfo& t) {
             t.GetCells(1, 1)->BestWidth = v;
             t.GetCells(1, 1)->BestHeight = v;
           })},
      };
      for (const Case& c : tables) {
        SCOPED_TRACE(v);
        RunCase(c);
      }
    }
  }
}

// Tables nested 200 deep in a native file: refused, with the error that names the limit
// (bench/richtext_edit_deep_tables.cpp times the refusal of 2,000 levels; a document that
// deep is not built here, where the sanitizers' frames make its parent walks overflow the
// stack).
TEST(ReaderHostileBounds, NativeTablesNestedTooDeep) {
  for (Form f : {NativeText, NativeBinary}) {
    Doc deep;
    TCustomRVData* at = &deep.data;
    for (int level = 1; level <= 200; ++level) {
      auto* t = new TRVTableItemInfo(at, 1, 1);
      at->AddItem("", t);
      TRVTableCellData* cell = t->GetCells(0, 0);
      cell->Clear();
      at = cell;
    }
    at->AddTextItem("deepest", 0, 0);
    // A file deeper than the writer writes for itself.
    RVFSaveTablesDeeperThanRead = true;
    const std::string file = SaveNative(deep.data, f == NativeBinary);
    RVFSaveTablesDeeperThanRead = false;
    const Case c{"200 levels", f, "", file, Refused, nullptr, "nested more than 64"};
    RunCase(c);
  }
}

std::string ListRTF(const std::string& list_level, const std::string& para) {
  return "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0" +
         list_level + "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}\\listid1}}" +
         "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}" + "\\pard" + para +
         " one\\par\\pard" + para + " two\\par}";
}

std::string TableRTF(const std::string& row, const std::string& cell) {
  return "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\trowd" + row + cell + "\\cellx2000" + cell +
         "\\cellx4000\\pard\\intbl a\\cell b\\cell\\row\\pard after\\par}";
}

std::string Deep(const std::string& open, int n) {
  std::string s = "{\\rtf1 ";
  for (int i = 0; i < n; ++i) s += open;
  return s + "x}";
}

std::string NestedTablesRTF(int levels) {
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

int32_t TableDepth(TCustomRVData* d) {
  int32_t deepest = 0;
  for (int32_t i = 0; i < d->ItemCount(); ++i)
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d->GetItem(i)))
      for (int32_t r = 0; r < t->RowCount(); ++r)
        for (int32_t c = 0; c < t->ColCount(); ++c)
          if (TRVTableCellData* cell = t->GetCells(r, c)) deepest = std::max(deepest, TableDepth(cell) + 1);
  return deepest;
}

// RTF: every numeric control word the reader keeps, at both ends of the integers, and
// nesting beyond the reader's limits.
TEST(ReaderHostileBounds, RTFFields) {
  const std::string lo = "-2147483648", hi = "2147483647";
  std::vector<Case> cases;
  std::deque<std::string> names;  // the cases' names
  for (const std::string& v : {lo, hi}) {
    auto add = [&](const std::string& name, std::string rtf, Outcome o = Clamped) {
      names.push_back(name + " " + v);
      cases.push_back(Case{names.back().c_str(), RTF, "", std::move(rtf), o, nullptr});
    };
    add("list level", ListRTF("", "\\ls1\\ilvl" + v));
    add("list override", ListRTF("", "\\ls" + v));
    add("list start", ListRTF("\\levelstartat" + v, "\\ls1"));
    add("list indents", ListRTF("\\levelindent" + v + "\\levelspace" + v + "\\fi" + v + "\\li" + v, "\\ls1"));
    for (const char* word : {"fs", "f", "cf", "cb", "highlight", "up", "dn", "expnd", "expndtw", "charscalex",
                             "lang", "uc", "deff", "ansicpg", "cpg"})
      add(word, "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\" + std::string(word) + v + " text\\par}");
    for (const char* word : {"li", "ri", "fi", "sb", "sa", "sl", "tx", "tb", "brdrw", "paperw", "paperh", "margl",
                             "margr", "margt", "margb"})
      add(word, "{\\rtf1\\pard\\" + std::string(word) + v + "\\brdrb\\brdrs text\\par}");
    add("unicode character", "{\\rtf1 a\\u" + v + "?b\\par}");
    // More data than the input holds ends the input; a negative length is no data.
    add("binary data length", "{\\rtf1 {\\pict\\pngblip\\bin" + v + " ab}c\\par}", v == hi ? Refused : Clamped);
    add("table left and gap", TableRTF("\\trleft" + v + "\\trgaph" + v, ""));
    add("cell boundary", "{\\rtf1\\trowd\\cellx" + v + "\\cellx4000\\pard\\intbl a\\cell b\\cell\\row}");
    add("row height and width", TableRTF("\\trrh" + v + "\\trwWidth" + v + "\\trftsWidth3", ""));
    add("row padding and spacing",
        TableRTF("\\trpaddl" + v + "\\trpaddfl3\\trpaddt" + v + "\\trpaddft3\\trspdl" + v + "\\trspdfl3", ""));
    add("row borders", TableRTF("\\trbrdrt\\brdrs\\brdrw" + v + "\\trbrdrl\\brdrs\\brdrw" + v, ""));
    add("cell width and borders",
        TableRTF("", "\\clwWidth" + v + "\\clftsWidth3\\clbrdrt\\brdrs\\brdrw" + v + "\\clcbpat" + v));
    add("own-extension widths", TableRTF("\\docviewtbw" + v, "\\docviewcbw" + v + "\\docviewcbh" + v));
    add("table nesting level", "{\\rtf1\\trowd\\cellx2000\\pard\\intbl\\itap" + v + " a\\cell\\row}");
    add("picture sizes", "{\\rtf1 {\\pict\\pngblip\\picw" + v + "\\pich" + v + "\\picwgoal" + v + "\\pichgoal" + v +
                             "\\picscalex" + v + "\\picscaley" + v + " 00}\\par}");
  }
  cases.push_back(Case{"groups nested 100,000 deep", RTF, "", Deep("{", 100000), Refused});
  // Tables open as deep as the reader allows; the deeper ones' rows and cells end no row or
  // cell of the deepest open table (its grid stays one cell), their text is kept there.
  cases.push_back(Case{"tables nested 300 deep", RTF, "", NestedTablesRTF(300), Clamped, [](TCustomRVData& d) {
                         EXPECT_EQ(TableDepth(&d), RTF_MAX_TABLE_NESTING);
                         TCustomRVData* at = &d;
                         TRVTableItemInfo* deepest = nullptr;
                         while (TRVTableItemInfo* t = FirstTable(*at)) {
                           deepest = t;
                           at = t->GetCells(0, 0);
                         }
                         ASSERT_NE(deepest, nullptr);
                         EXPECT_EQ(deepest->RowCount(), 1);
                         EXPECT_EQ(deepest->ColCount(), 1);
                         std::string text;
                         for (int32_t i = 0; i < at->ItemCount(); ++i) text += at->GetItemTextRaw(i) + "|";
                         EXPECT_NE(text.find("L300|"), std::string::npos) << text.substr(0, 200);
                       }});
  for (const Case& c : cases) RunCase(c);
}

}  // namespace readerhostilebounds_test
}  // namespace pelvar
