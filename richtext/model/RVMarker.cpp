/*
 * Numbers, measures, draws and saves the list markers of a document: bullets, numbers and
 * pictures. The document's list holds the markers in order without owning them, and each marker
 * points back to its list. A renumbering copies that order into a working list, chains the markers
 * of the part before the document to it, and derives each Counter and then its DisplayString from
 * earlier markers. Layout, painting and the text, RTF and HTML output read those results, so
 * numbering has to come first. Batches put renumbering off until the last one on a document ends,
 * and trial numberings tell whether a change would overflow.
 */
#include "richtext/model/RVMarker.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/checked.h"
#include "platform/canvas.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

// A level past the last one falls back to the last: with nine levels, level 12 gives the ninth. A
// missing style sheet, a negative or too large list number, a negative level and a list with no
// levels all give null, so callers must test the result.
TRVListLevel* GetMarkerListLevel(TRVStyle* rvstyle, int32_t list_no, int32_t level) {
  if (!rvstyle || list_no < 0 || level < 0 || list_no >= rvstyle->ListStyles()->Count()) return nullptr;
  TRVListLevelCollection* levels = rvstyle->ListStyles()->Items(list_no)->Levels();
  if (levels->Count() == 0) return nullptr;
  return levels->Items(std::min(level, levels->Count() - 1));
}

// ---- The document's marker list -------------------------------------------------------------

TRVMarkerItemInfo::~TRVMarkerItemInfo() {
  // The list keeps plain pointers, so a dying marker has to take itself out, or the list would go
  // on pointing at freed memory.
  if (holding_.list) holding_.list->Remove(this);
}

TRVDocumentMarkers::~TRVDocumentMarkers() {
  // The markers may outlive the list. Clearing their back pointers keeps their destructors from
  // calling Remove on a list that is gone.
  for (TRVMarkerItemInfo* m : items_) m->holding_.list = nullptr;
}

int32_t TRVDocumentMarkers::IndexOf(const TRVMarkerItemInfo* marker) const {
  if (!Contains(marker)) return -1;
  // The cached place first: renumbering keeps it.
  const int32_t cached = marker->IndexInList;
  if (cached >= 0 && static_cast<size_t>(cached) < items_.size() && items_[static_cast<size_t>(cached)] == marker)
    return cached;
  // Insert and Remove set the place of the one marker they handle, so those behind it hold stale
  // places until the next numbering. The search finds them until then.
  const auto it = std::find(items_.begin(), items_.end(), marker);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

// Takes the marker over from the list that holds it, if any, so that it stands in one list at
// most. Counters and texts wait for a renumbering.
void TRVDocumentMarkers::Insert(size_t index, TRVMarkerItemInfo* marker) {
  if (!marker) return;
  if (TRVDocumentMarkers* old = marker->holding_.list) old->Remove(marker);
  // Clamped only after the removal, which may have shortened this very list. Moving the first of
  // three markers to index 3 leaves two in the list, and the clamp puts the marker at 2, the end;
  // a clamp made earlier would let the insertion run past it.
  index = std::min(index, items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), marker);
  marker->holding_.list = this;
  marker->IndexInList = static_cast<int32_t>(index);
}

void TRVDocumentMarkers::Remove(TRVMarkerItemInfo* marker) {
  const int32_t index = IndexOf(marker);
  if (index < 0) return;
  items_.erase(items_.begin() + index);
  marker->holding_.list = nullptr;
  marker->IndexInList = -1;
}

// The cached place counts only if the marker really stands there. Unlike IndexOf, this stores what
// the search finds, -1 included.
int32_t GetIndexInList(TRVMarkerItemInfo* marker, const TRVMarkerList* list) {
  if (!list) return -1;
  const int32_t i = marker->IndexInList;
  if (i >= 0 && i < list->Count() && (*list)[i] == marker) return i;
  auto it = std::find(list->Items.begin(), list->Items.end(), marker);
  marker->IndexInList = it == list->Items.end() ? -1 : static_cast<int32_t>(it - list->Items.begin());
  return marker->IndexInList;
}

// With no prev_marker, or one that isn't in the list, the place works out as -1 + 1 = 0 and the
// marker goes to the front. Counters stay as they are until RecalcCounters runs.
int32_t InsertMarker(TRVMarkerList& list, TRVMarkerItemInfo* marker, TRVMarkerItemInfo* prev_marker) {
  const int32_t at = prev_marker ? GetIndexInList(prev_marker, &list) + 1 : 0;
  list.Items.insert(list.Items.begin() + at, marker);
  marker->IndexInList = at;
  return at;
}

// Renumbers the markers that share the list number of the one at from_index, from there to the
// end. Numbers are derived from markers already numbered, so those before from_index must be right
// and the walk has to go forwards. With start number 1, markers of levels 0, 1, 1, 0 get 1, 1, 2,
// 2.
void RecalcCounters(TRVMarkerList& list, int32_t from_index, TRVStyle* rvstyle) {
  if (from_index < 0 || from_index >= list.Count() || list[from_index]->ListNo < 0) return;
  const int32_t list_no = list[from_index]->ListNo;
  for (int32_t k = from_index; k < list.Count(); ++k) {
    TRVMarkerItemInfo* m = list[k];
    if (m->ListNo != list_no) continue;
    TRVListLevel* lvl = GetLevelInfo(m, rvstyle);
    if (m->Reset) {
      m->Counter = m->StartFrom;
    } else {
      const int32_t start = lvl ? lvl->StartFrom : 1;
      const bool level_reset = lvl && lvl->Options.Contains(rvloLevelReset);
      m->Counter = start;
      // Back from the marker, on into the markers of the part before the document (a
      // fragment numbers on from them), until a marker of its level or an outer one that
      // resets it.
      bool found = false;
      for (const TRVMarkerList* l = &list; l && !found; l = l->PrevMarkerList) {
        for (int32_t j = (l == &list ? k : l->Count()) - 1; j >= 0 && !found; --j) {
          TRVMarkerItemInfo* p = (*l)[j];
          if (p->ListNo != list_no) continue;
          // A number past the largest is an overflow (a restart read from a document may
          // stand at the largest number already).
          if (p->Level == m->Level) {
            m->Counter = CheckedAdd(p->Counter, 1);
            found = true;
          } else if (p->Level < m->Level) {
            // An outer marker ends the search only when the level restarts under it. The counter
            // then keeps what it has so far: the start number, or one more if a deeper marker
            // stood between. Otherwise the walk goes on to an earlier marker of the same level.
            found = level_reset;
          } else {
            // A deeper marker with none of this level before it has already shown this level's
            // start number as its outer number (see RVGetMarkerText), so this marker takes the
            // next one: after a first marker reading "1.1", the level 0 marker gets 2. A marker of
            // the same level found further back overrides this.
            m->Counter = CheckedAdd(start, 1);
          }
        }
      }
    }
    RVUpdateDisplayString(list, k, rvstyle);
  }
}

// Looks back from index for the nearest marker of the same list number and a lower level, going on
// into the previous lists. A null marker means the one at index.
bool FindPrevOuterMarker(const TRVMarkerList* list, int32_t index, TRVMarkerItemInfo* marker,
                         const TRVMarkerList*& found_list, int32_t& found_index) {
  if (!marker) marker = (*list)[index];
  for (int32_t i = index - 1;; --i) {
    // A loop rather than a single step, as a previous list may be empty and the search must then
    // go to the one before it.
    while (i < 0) {
      list = list->PrevMarkerList;
      if (!list) {
        found_list = nullptr;
        found_index = -1;
        return false;
      }
      i = list->Count() - 1;
    }
    TRVMarkerItemInfo* p = (*list)[i];
    if (p->ListNo == marker->ListNo && p->Level < marker->Level) {
      found_list = list;
      found_index = i;
      return true;
    }
  }
}

AnsiString RVGetCounterText(int32_t n, TRVListType type) {
  switch (type) {
    case rvlstDecimal:
    case rvlstImageListCounter: return IntToStr(n);
    case rvlstLowerAlpha:
    case rvlstUpperAlpha: {
      AnsiString r;
      const char base = type == rvlstLowerAlpha ? 'a' : 'A';
      // Letters count without a zero: 26 is "z" and 27 is "aa". For 28, (28 - 1) % 26 = 1 gives
      // "b", then (28 - 1) / 26 = 1 gives "a" in front of it, so "ab". A number below 1 gives an
      // empty text.
      while (n > 0) {
        r.insert(r.begin(), static_cast<char>(base + (n - 1) % 26));
        n = (n - 1) / 26;
      }
      return r;
    }
    case rvlstLowerRoman:
    case rvlstUpperRoman: {
      if (n < 1) return "?";
      // The table runs from large to small and has the subtractive pairs as entries of their own,
      // so taking the largest that fits is enough: 49 is XL (40) and IX (9). Nothing bounds the
      // thousands, so 4000 comes out as MMMM.
      static const std::pair<int32_t, const char*> table[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"},
                                                              {100, "C"},  {90, "XC"},  {50, "L"},  {40, "XL"},
                                                              {10, "X"},   {9, "IX"},   {5, "V"},   {4, "IV"},
                                                              {1, "I"}};
      AnsiString r;
      for (const auto& [v, s] : table)
        while (n >= v) {
          r += s;
          n -= v;
        }
      if (type == rvlstLowerRoman)
        for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return r;
    }
    default: return AnsiString();
  }
}

namespace {

constexpr int32_t kMaxArgs = 256;

// The framework's Format restricted to string arguments: "%[index:][-][width][.prec]s" and
// "%%"; any other directive is kept as it stands.
AnsiString FormatArgs(const AnsiString& fmt, const std::array<AnsiString, kMaxArgs>& args) {
  AnsiString out;
  // The argument for a directive with no index is the one after the last used: "%1:s%s" takes 1
  // and then 2.
  int32_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    // Reads the digits at j into v, and sets v to 0 even when there are none. The cap at 100000
    // keeps v * 10 from overflowing on a long run of digits and bounds the padding.
    auto number = [&](int32_t& v) {
      bool any = false;
      v = 0;
      while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) {
        v = std::min(v * 10 + (fmt[j++] - '0'), 100000);
        any = true;
      }
      return any;
    };
    int32_t v = 0, width = 0, prec = -1;
    bool left = false;
    // Digits are an index only when a colon follows. In "%5s" none does, so j goes back to the
    // start and the 5 is read again as the width.
    if (number(v) && j < fmt.size() && fmt[j] == ':') {
      next = v;
      ++j;
      v = 0;
    } else {
      j = i + 1;
    }
    if (j < fmt.size() && fmt[j] == '-') left = true, ++j;
    number(width);
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      // A point with no digits after it leaves prec at 0, which cuts the argument to nothing; no
      // point at all leaves it at -1, no limit.
      number(prec);
    }
    if (j >= fmt.size() || std::tolower(static_cast<unsigned char>(fmt[j])) != 's') {
      // The text up to the character that didn't fit is copied, and i is set so that the loop
      // looks at that character next: for "%d" the percent sign is copied here and the "d" then as
      // plain text.
      out += fmt.substr(i, j - i);
      i = j - 1;
      continue;
    }
    AnsiString a = next >= 0 && next < kMaxArgs ? args[static_cast<size_t>(next)] : AnsiString();
    ++next;
    // The cut comes before the padding, so the width counts the shortened text: "%-4.2s" turns
    // "abc" into "ab" and two spaces.
    if (prec >= 0 && static_cast<int32_t>(a.size()) > prec) a.resize(static_cast<size_t>(prec));
    const AnsiString pad(static_cast<size_t>(std::max<int32_t>(0, width - static_cast<int32_t>(a.size()))), ' ');
    out += left ? a + pad : pad + a;
    i = j;
  }
  return out;
}

}  // namespace

AnsiString RVFormatLevelString(const AnsiString& format, const std::vector<AnsiString>& args) {
  std::array<AnsiString, kMaxArgs> a;
  for (size_t i = 0; i < args.size() && i < a.size(); ++i) a[i] = args[i];
  return FormatArgs(format, a);
}

// Fills one argument per level, from the marker's own level outwards, then puts them into the
// level's format string. Say a level 2 marker with counter 3 follows a level 0 marker with counter
// 2, with no level 1 between and 1 as that level's start number: "%0:s.%1:s.%2:s" gives "2.1.3".
AnsiString RVGetMarkerText(const TRVMarkerList& list, int32_t index, TRVStyle* rvstyle) {
  TRVMarkerItemInfo* m = list[index];
  TRVListLevel* lvl = GetLevelInfo(m, rvstyle);
  if (!lvl) return AnsiString();
  std::array<AnsiString, kMaxArgs> args;
  const bool legal = lvl->Options.Contains(rvloLegalStyleNumbering);
  int32_t cur = std::min(m->Level, kMaxArgs - 1);
  TRVMarkerItemInfo* cur_marker = m;
  const TRVMarkerList* cur_list = &list;
  int32_t cur_index = index;
  // Each round goes on to a marker of a strictly lower level, so the walk ends at level 0 or when
  // no outer marker is left.
  for (;;) {
    TRVListLevel* cl = GetLevelInfo(cur_marker, rvstyle);
    TRVListType type = cl ? cl->ListType : rvlstDecimal;
    // Legal style shows the letters and Roman numerals of outer markers as decimals, while the
    // marker's own level keeps its type. The range test relies on these types standing side by
    // side in the enumeration.
    if (cur < m->Level && legal && type >= rvlstLowerAlpha && type <= rvlstUpperRoman) type = rvlstDecimal;
    args[static_cast<size_t>(cur)] = RVGetCounterText(cur_marker->Counter, type);
    if (cur == 0) break;
    const TRVMarkerList* fl = nullptr;
    int32_t fi = -1;
    const bool found = FindPrevOuterMarker(cur_list, cur_index, cur_marker, fl, fi);
    // An outer marker of no level (a negative one, read from a file) stands for no marker:
    // the levels above it take their start numbers, as when none is found.
    const int32_t found_level = found ? std::clamp((*fl)[fi]->Level, -1, kMaxArgs - 1) : -1;
    // The levels skipped between the outer marker and this one have no marker to count, so they
    // show their start numbers. With found_level at -1 that covers level 0 up to the one below
    // cur.
    for (int32_t l = found_level + 1; l < cur; ++l) {
      TRVListLevel* ll = GetMarkerListLevel(rvstyle, m->ListNo, l);
      if (ll) args[static_cast<size_t>(l)] = RVGetCounterText(ll->StartFrom, ll->ListType);
    }
    if (found_level < 0) break;
    cur = found_level;
    cur_marker = (*fl)[fi];
    cur_list = fl;
    cur_index = fi;
  }
  return FormatArgs(lvl->FormatString, args);
}

// Level types that show no text here get an empty string, so that a text made before the level's
// type changed doesn't linger. A Unicode bullet is read from FormatStringW where it is drawn or
// saved.
void RVUpdateDisplayString(const TRVMarkerList& list, int32_t index, TRVStyle* rvstyle) {
  TRVMarkerItemInfo* m = list[index];
  TRVListLevel* lvl = GetLevelInfo(m, rvstyle);
  if (!lvl)
    m->DisplayString.clear();
  else if (lvl->ListType == rvlstBullet)
    m->DisplayString = lvl->FormatString;
  else if (RVIsNumberedType(lvl->ListType) && lvl->ListType != rvlstImageListCounter)  // that counter picks an image
    m->DisplayString = RVGetMarkerText(list, index, rvstyle);
  else
    m->DisplayString.clear();
}

namespace {
void PutInt(TStream& s, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
  s.WriteBuffer(b, 4);
}
int32_t GetInt(TStream& s) {
  uint8_t b[4];
  s.ReadBuffer(b, 4);
  // The top byte is widened to unsigned first, since a byte of 128 or more shifted by 24 as an int
  // would run into the sign bit.
  return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}
}  // namespace

// A marker takes 4 + 4 + 1 + 4 + 4 = 17 bytes, and the zero and the count before them 8, so two
// markers give a size of 42. The size leaves out its own four bytes. Order and widths must match
// ReadMarkerList.
void WriteMarkerList(const TRVMarkerList& list, TStream& stream, int32_t count, bool with_size) {
  count = std::clamp(count, 0, list.Count());
  if (with_size) PutInt(stream, 17 * count + 8);
  PutInt(stream, 0);
  PutInt(stream, count);
  for (int32_t i = 0; i < count; ++i) {
    TRVMarkerItemInfo* m = list[i];
    PutInt(stream, m->ListNo);
    PutInt(stream, m->Level);
    const uint8_t reset = m->Reset ? 1 : 0;
    stream.WriteBuffer(&reset, 1);
    PutInt(stream, m->StartFrom);
    PutInt(stream, m->Counter);
  }
}

// The list gets plain pointers and owned gets the markers themselves, so owned must live as long
// as the list is in use. Display strings are not in the record.
void ReadMarkerList(TRVMarkerList& list, TStream& stream, TCustomRVData* rvdata, bool with_size,
                    std::vector<std::unique_ptr<TRVMarkerItemInfo>>& owned) {
  list.Items.clear();
  // The size and the integer after it are read only to move past them; the count decides how much
  // is read.
  if (with_size) GetInt(stream);
  GetInt(stream);
  const int32_t count = GetInt(stream);
  // Checked before anything is built from the count. In 64 bits the product can't wrap round to a
  // small number and let a huge count through.
  if (count < 0 || static_cast<int64_t>(count) * 17 > stream.Size() - stream.Position())
    throw EDocViewError("Invalid marker list");
  for (int32_t i = 0; i < count; ++i) {
    auto m = std::make_unique<TRVMarkerItemInfo>(rvdata);
    m->StyleNo = rvsListMarker;
    m->ListNo = GetInt(stream);
    m->Level = GetInt(stream);
    uint8_t reset = 0;
    stream.ReadBuffer(&reset, 1);
    m->Reset = reset != 0;
    m->StartFrom = RVListStartBounds(GetInt(stream));
    m->Counter = GetInt(stream);
    m->IndexInList = i;
    list.Items.push_back(m.get());
    owned.push_back(std::move(m));
  }
}

// The record is built in memory first, as it goes out as one line of hex digits. It carries no
// size, which is also what ReadMarkerListFromHex expects.
void WriteMarkerListHex(const TRVMarkerList& list, TStream& stream, int32_t count) {
  TMemoryStream record;
  WriteMarkerList(list, record, count, false);
  RVFWriteLine(stream, RVFStreamToHex(record));
}

void ReadMarkerListFromString(TRVMarkerList& list, const AnsiString& s, TCustomRVData* rvdata,
                              std::vector<std::unique_ptr<TRVMarkerItemInfo>>& owned) {
  TMemoryStream record;
  record.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
  record.SetPosition(0);
  // Eight bytes are the least a record can have: the zero and the count of an empty list.
  if (record.Size() < 8) throw EDocViewError("Invalid marker list");
  ReadMarkerList(list, record, rvdata, false, owned);
}

void ReadMarkerListFromHex(TRVMarkerList& list, const AnsiString& hex, TCustomRVData* rvdata,
                           std::vector<std::unique_ptr<TRVMarkerItemInfo>>& owned) {
  TMemoryStream record;
  if (!RVFHexToStream(hex, record)) throw EDocViewError("Invalid marker list");
  const AnsiString bytes(reinterpret_cast<const char*>(record.Memory()), static_cast<size_t>(record.Size()));
  ReadMarkerListFromString(list, bytes, rvdata, owned);
}

}  // namespace pelvar

namespace pelvar {

// ---- The marker item -----------------------------------------------------------------------------

void TRVMarkerItemInfo::MarkStylesInUse(TRVDeleteUnusedStylesData& data) {
  TRVRectItemInfo::MarkStylesInUse(data);
  if (ListNo >= 0 && ListNo < data.UsedListStyles.Count()) data.UsedListStyles.SetItem(ListNo, 1);
}

void TRVMarkerItemInfo::UpdateStyles(const TRVDeleteUnusedStylesData& data) {
  TRVRectItemInfo::UpdateStyles(data);
  if (ListNo >= 0) ListNo = data.RenumberList(ListNo);
}

bool TRVMarkerItemInfo::GetBoolValue(int32_t ordinal) const {
  return ordinal == 4 || ordinal == 5 || TRVRectItemInfo::GetBoolValue(ordinal);
}

// Ordinal 0 depends on the list level: true for image lists and for a picture that isn't a
// metafile, false for text markers and for a picture level with no picture.
bool TRVMarkerItemInfo::GetBoolValueEx(int32_t ordinal, TRVStyle* rvstyle) const {
  if (ordinal == 0) {
    TRVListLevel* l = GetLevelInfo(this, rvstyle);
    if (!l) return false;
    return l->ListType == rvlstImageList || l->ListType == rvlstImageListCounter ||
           (l->ListType == rvlstPicture && l->HasPicture() && !dynamic_cast<TMetafile*>(l->Picture()));
  }
  if (ordinal == 5) return true;
  return TRVRectItemInfo::GetBoolValueEx(ordinal, rvstyle);
}

void TRVMarkerItemInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVMarkerItemInfo*>(source)) {
    // Counter, DisplayString and the place in the list are not copied here: they follow from where
    // the copy stands, and a renumbering sets them.
    ListNo = s->ListNo;
    Level = s->Level;
    StartFrom = s->StartFrom;
    Reset = s->Reset;
    NoHTMLImageSize = s->NoHTMLImageSize;
  }
  TRVRectItemInfo::Assign(source);
}

namespace {
// The level's font (its size at the style sheet's own resolution, when it has one), with no
// character spacing and left-to-right top-left alignment: the text before the marker may
// have left either on the canvas.
void SetUpMarkerFont(TCanvas& canvas, TRVListLevel* l, TRVStyle* style) {
  TRVMarkerFont* f = l->Font();
  // The canvas keeps its resolution (a printer's is not the screen's): the level's font
  // comes out at its size in points there, as text styles do.
  const int32_t ppi = canvas.Font().PixelsPerInch();
  canvas.Font().Assign(*f);
  // A list's number and bullet are text of the process's ANSI code page, not of the document's
  // (which the canvas may have been told to read a text style's text in).
  canvas.SetDefaultCharsetDecoder(nullptr);
  // Points become pixels as size * resolution / 72, so 12 points at 96 per inch give 16; the minus
  // sign asks for character height rather than cell height. In the other branch a height of -16
  // made for 96 per inch becomes -100 at 600.
  if (style && style->TextStyles()->PixelsPerInch > 0 && f->Size() > 0) {
    canvas.Font().SetHeight(-MulDiv(f->Size(), style->TextStyles()->PixelsPerInch, 72));
  } else if (ppi != f->PixelsPerInch()) {
    canvas.Font().SetPixelsPerInch(ppi);
    canvas.Font().SetHeight(MulDiv(f->Height(), ppi, f->PixelsPerInch()));
  }
  canvas.SetTextCharacterExtra(0);
  canvas.SetTextAlign(TA_LEFT | TA_TOP);
}
}  // namespace

// Splits the marker's width at the point it hangs from: before lies left of it, after right of it.
// Without a canvas a text marker has no size, though d is still worked out.
void TRVMarkerItemInfo::Measure(TCanvas* canvas, TCustomRVData* rvdata, const TRVScreenAndDevice* sad,
                                int32_t& before, int32_t& after, int32_t& height, int32_t& descent, int32_t& d) {
  before = after = height = descent = d = 0;
  TRVStyle* style = rvdata ? rvdata->GetRVStyle() : nullptr;
  TRVListLevel* l = ListNo >= 0 && Level >= 0 ? GetLevelInfo(this, style) : nullptr;
  if (!l) return;
  int32_t w = 0;
  auto* images = dynamic_cast<TCustomImageList*>(l->ImageList);
  const bool image_list_type = l->ListType == rvlstImageList || l->ListType == rvlstImageListCounter;
  if (l->ListType == rvlstPicture && l->HasPicture()) {
    w = l->Picture()->Width();
    height = l->Picture()->Height();
    // Picture sizes and indents are converted for the device; text is measured on the canvas
    // itself and needs no conversion.
    if (sad) w = RV_XToDevice(w, *sad), height = RV_YToDevice(height, *sad);
  } else if (image_list_type && images) {
    w = images->Width();
    height = images->Height();
    if (sad) w = RV_XToDevice(w, *sad), height = RV_YToDevice(height, *sad);
  } else if (canvas) {
    // Text, and a picture or image-list level that has nothing to show: the extent of its
    // (empty) text, so its line is as high as the marker font's.
    SetUpMarkerFont(*canvas, l, style);
    const TSize ext = l->ListType == rvlstUnicodeBullet ? canvas->TextExtentW(l->FormatStringW)
                                                        : canvas->TextExtent(DisplayString);
    w = ext.cx;
    height = ext.cy;
    descent = canvas->GetTextMetrics().tmDescent;
  }
  switch (l->MarkerAlignment) {
    case rvmaLeft: after = w; break;
    case rvmaRight: before = w; break;
    case rvmaCenter:
      // With an odd width the spare pixel goes to before, so the two still add up to w: 7 splits
      // into 4 and 3.
      after = w / 2;
      before = w - after;
      break;
  }
  // The room from the marker's indent to the text: LeftIndent 48, FirstIndent 0 and MarkerIndent
  // 24 leave 24.
  d = l->LeftIndent + l->FirstIndent - l->MarkerIndent;
  if (sad) d = RV_XToDevice(d, *sad);
}

int32_t TRVMarkerItemInfo::GetMinWidth(const TRVScreenAndDevice* sad, TCanvas* canvas, TCustomRVData* rvdata) {
  int32_t before, after, height, descent, d;
  Measure(canvas, rvdata, sad, before, after, height, descent, d);
  return std::max(after, d);
}

void TRVMarkerItemInfo::AdjustToDocWidth(int32_t, TRVDrawLineInfo*, bool printing, TCanvas* canvas,
                                         TCustomRVData* rvdata, const TRVScreenAndDevice* sad, int32_t& dx,
                                         int32_t& descent_out, bool, bool) {
  int32_t before, after, height, descent, d;
  Measure(canvas, rvdata, sad, before, after, height, descent, d);
  // Taken before after is widened, as the right-to-left case needs the marker's bare width. For a
  // right-aligned marker 10 wide with d at 24, after grows from 0 to 24 and the whole room is 34;
  // right to left, 34 - 10 = 24 of it is skipped ahead of the marker.
  const int32_t content = before + after;
  after = std::max(after, d);
  // Left to right the marker hangs left of its indent by "before"; right to left it hangs
  // right of it, so its shift points the other way. The line is laid out left to right with
  // the same room either way; the right-to-left line finishing moves it by the shift.
  // Right to left the marker's content stands at the right end of its room (next to the
  // text, which runs leftwards from there): its draw item skips the room before it.
  const bool rtl = rvdata && rvdata->GetParaBiDiMode(ParaNo) == rvbdRightToLeft;
  draw_space_before_ = rtl ? before + after - content : 0;
  draw_hshift_ = rtl ? before : -before;
  dx = -before;
  draw_width_ = before + after;
  draw_height_ = height;
  descent_out = descent;
  // The Cached fields hold the screen layout, which laying out for a printer must not overwrite.
  if (!printing) {
    CachedWidth = draw_width_;
    CachedHeight = height;
    CachedDescent = descent;
    CachedHShift = draw_hshift_;
  }
}

int32_t TRVMarkerItemInfo::GetImageWidth(TRVStyle* rvstyle) const {
  TRVListLevel* l = GetLevelInfo(this, rvstyle);
  if (!l) return 0;
  if (l->ListType == rvlstPicture && l->HasPicture()) return l->Picture()->Width();
  auto* images = dynamic_cast<TCustomImageList*>(l->ImageList);
  if (images && (l->ListType == rvlstImageList || l->ListType == rvlstImageListCounter)) return images->Width();
  return 0;
}

int32_t TRVMarkerItemInfo::GetImageHeight(TRVStyle* rvstyle) const {
  TRVListLevel* l = GetLevelInfo(this, rvstyle);
  if (!l) return 0;
  if (l->ListType == rvlstPicture && l->HasPicture()) return l->Picture()->Height();
  auto* images = dynamic_cast<TCustomImageList*>(l->ImageList);
  if (images && (l->ListType == rvlstImageList || l->ListType == rvlstImageListCounter)) return images->Height();
  return 0;
}

bool TRVMarkerItemInfo::GetDrawItemSize(int32_t& width, int32_t& height) const {
  // These come from the last AdjustToDocWidth, be it for the screen or a printer, so that must
  // have run first.
  width = draw_width_;
  height = draw_height_;
  return true;
}

void TRVMarkerItemInfo::Paint(int32_t x, int32_t y, TCanvas& canvas, uint32_t, TRVStyle* style, TRVDrawLineInfo*) {
  Print(x, y, canvas, style, 0);
}

void TRVMarkerItemInfo::Print(int32_t x, int32_t y, TCanvas& canvas, TRVStyle* style, int32_t color_mode) {
  TRVListLevel* l = GetLevelInfo(this, style);
  if (!l) return;
  if (l->ListType == rvlstPicture) {
    if (l->HasPicture()) canvas.StretchDraw(TRect{x, y, x + l->Picture()->Width(), y + l->Picture()->Height()},
                                            l->Picture());
    return;
  }
  if (l->ListType == rvlstImageList || l->ListType == rvlstImageListCounter) {
    if (auto* images = dynamic_cast<TCustomImageList*>(l->ImageList)) {
      // A counter picks the image: the first number shows ImageIndex.
      const int64_t index = l->ListType == rvlstImageList ? l->ImageIndex : int64_t{l->ImageIndex} + Counter - 1;
      if (index >= 0 && index < images->Count()) images->Draw(canvas, x, y, static_cast<int32_t>(index));
    }
    return;
  }
  SetUpMarkerFont(canvas, l, style);
  // Has to come after SetUpMarkerFont, which assigns the whole font, colour included.
  if (color_mode != 0) canvas.Font().SetColor(RV_ColorForPrintMode(l->Font()->Color(), color_mode));
  canvas.Brush().SetStyle(bsClear);
  if (l->ListType == rvlstUnicodeBullet)
    canvas.TextOutW(x, y, l->FormatStringW);
  else
    canvas.TextOut(x, y, DisplayString);
}

bool TRVMarkerItemInfo::PrintToBitmap(TBitmap& bitmap, TRVStyle* style) const {
  TRVListLevel* l = GetLevelInfo(this, style);
  if (!l) return false;
  const bool image_list = l->ListType == rvlstImageList || l->ListType == rvlstImageListCounter;
  auto* images = image_list ? dynamic_cast<TCustomImageList*>(l->ImageList) : nullptr;
  const bool picture = l->ListType == rvlstPicture && l->HasPicture();
  if (!images && !picture) return false;
  const int32_t w = GetImageWidth(style), h = GetImageHeight(style);
  if (w <= 0 || h <= 0) return false;
  // Transparent where the image leaves the page showing.
  bitmap.Image = TPixelImage(w, h, 0);
  TRVPixelCanvas canvas(bitmap.Image);
  if (picture) {
    canvas.StretchDraw(TRect{0, 0, w, h}, l->Picture());
  } else {
    // An index outside the image list still returns true, with a bitmap that is transparent
    // throughout.
    const int32_t index = RVMarkerImageIndex(this, l);
    if (index >= 0 && index < images->Count()) images->Draw(canvas, 0, 0, index);
  }
  return true;
}

AnsiString TRVMarkerItemInfo::SaveRVFHeaderTail(TCustomRVData*) {
  return Format("%d %d %d %d", {ListNo, Level, StartFrom, Reset ? 1 : 0});
}

bool TRVMarkerItemInfo::ReadRVFHeaderTail(const char*& p, TCustomRVData*) {
  // The numbers go into locals first, so a line that breaks off halfway leaves the marker's fields
  // as they were. "2 0 1 0" is list 2, level 0, start number 1 and no restart, in the order
  // SaveRVFHeaderTail writes them.
  int32_t list_no, level, start_from, reset;
  if (!RVFReadInteger(p, list_no) || !RVFReadInteger(p, level) || !RVFReadInteger(p, start_from) ||
      !RVFReadInteger(p, reset))
    return false;
  ListNo = list_no;
  Level = level;
  StartFrom = RVListStartBounds(start_from);
  Reset = reset != 0;
  return true;
}

// ---- The document's markers ----------------------------------------------------------------------

namespace {
// The documents whose renumbering is put off on this thread: how many batches hold each and
// whether a renumbering was asked for.
struct TDeferredRecalc {
  TCustomRVData* root;
  int32_t holders;
  bool pending;
};
// Kept per thread, so a batch puts off only the renumberings asked for on its own thread. It must
// end there too, or it won't find its record.
thread_local std::vector<TDeferredRecalc> g_deferred;

TDeferredRecalc* FindDeferred(TCustomRVData* root) {
  for (auto& d : g_deferred)
    if (d.root == root) return &d;
  return nullptr;
}
}  // namespace

// Batches may nest: a further one on the same document only adds a holder, and the numbering waits
// until the last is gone.
TRVMarkerRecalcBatch::TRVMarkerRecalcBatch(TCustomRVData* rvdata) : root_(rvdata->GetAbsoluteRootData()) {
  if (TDeferredRecalc* d = FindDeferred(root_))
    ++d->holders;
  else
    g_deferred.push_back({root_, 1, false});
}

TRVMarkerRecalcBatch::~TRVMarkerRecalcBatch() {
  TDeferredRecalc* d = FindDeferred(root_);
  if (!d || --d->holders > 0) return;
  const bool pending = d->pending;
  // The record has to go before the numbering: RVRecalcDocumentMarkers would otherwise find it,
  // set pending again and return without numbering. The flag is copied first, as d is no longer
  // valid after the erase.
  g_deferred.erase(g_deferred.begin() + (d - g_deferred.data()));
  if (pending) {
    try {
      RVRecalcDocumentMarkers(root_);
    } catch (...) {
      // A destructor raises nothing; the counters stay as they were.
    }
  }
}

namespace {
void RecalcDocumentMarkersNow(TCustomRVData* rvdata);
// Numbers the markers given (a document's list, or a part of it) in their order.
void NumberMarkers(TCustomRVData* rvdata, const std::vector<TRVMarkerItemInfo*>& items);
}  // namespace

// Within a batch only the request is noted, so Counter and DisplayString may be out of date until
// the batch ends. However often it is asked for, the numbering then runs once.
void RVRecalcDocumentMarkers(TCustomRVData* rvdata) {
  if (!g_deferred.empty()) {
    if (TDeferredRecalc* d = FindDeferred(rvdata->GetAbsoluteRootData())) {
      d->pending = true;
      return;
    }
  }
  RecalcDocumentMarkersNow(rvdata);
}

// Numbers the document for real, even within a batch: on success the new counters and texts stay,
// whereas RVNumberingFitsInOrder puts the old ones back either way.
bool RVDocumentNumberingFits(TCustomRVData* rvdata) {
  TCustomRVData* root = rvdata->GetAbsoluteRootData();
  if (!root) root = rvdata;
  auto* markers = root->GetMarkers(false);
  if (!markers) return true;
  // Numbered again as the reader numbers them; the counters and texts stay as they were
  // when the numbering runs past the largest number.
  std::vector<std::pair<int32_t, AnsiString>> kept;
  for (TRVMarkerItemInfo* m : markers->Items()) kept.emplace_back(m->Counter, m->DisplayString);
  try {
    RecalcDocumentMarkersNow(root);
    return true;
  } catch (const EIntOverflow&) {
    size_t k = 0;
    for (TRVMarkerItemInfo* m : markers->Items()) {
      if (k >= kept.size()) break;
      m->Counter = kept[k].first;
      m->DisplayString = kept[k].second;
      ++k;
    }
    return false;
  }
}

// Taking markers away can push numbers up: once a marker that restarts at 1 is gone, those after
// it count on from the ones before it, which may already stand near the largest number.
bool RVDocumentNumberingFitsWithout(TCustomRVData* rvdata, const std::vector<const TRVMarkerItemInfo*>& gone) {
  auto* markers = rvdata->GetMarkers(false);
  if (!markers || gone.empty()) return true;
  std::vector<const TRVMarkerItemInfo*> sorted = gone;
  std::sort(sorted.begin(), sorted.end());
  std::vector<TRVMarkerItemInfo*> rest;
  for (TRVMarkerItemInfo* m : markers->Items())
    if (!std::binary_search(sorted.begin(), sorted.end(), m)) rest.push_back(m);
  // None of the markers in gone stands in this document's list, so its numbering wouldn't change.
  if (rest.size() == markers->size()) return true;
  return RVNumberingFitsInOrder(rvdata, rest);
}

bool RVDocumentNumberingFitsWith(TCustomRVData* rvdata, const std::vector<TRVMarkerItemInfo*>& added,
                                 const TRVMarkerItemInfo* after) {
  if (added.empty()) return true;
  std::vector<TRVMarkerItemInfo*> order;
  if (auto* markers = rvdata->GetMarkers(false)) order = markers->Items();
  // With no after, or one the document lacks, the added markers go to the front, the same rule as
  // in InsertMarker.
  auto at = after ? std::find(order.begin(), order.end(), after) : order.end();
  order.insert(at == order.end() ? order.begin() : at + 1, added.begin(), added.end());
  return RVNumberingFitsInOrder(rvdata, order);
}

bool RVNumberingFitsInOrder(TCustomRVData* rvdata, const std::vector<TRVMarkerItemInfo*>& order) {
  // Numbered in that order on trial; every marker (of the document's list and of the order)
  // keeps its counter, text and place.
  std::vector<TRVMarkerItemInfo*> touched = order;
  // A marker in both the document's list and the order is kept twice. Both copies are taken before
  // the trial and hold the same values, so putting it back twice does no harm.
  if (auto* markers = rvdata->GetMarkers(false))
    touched.insert(touched.end(), markers->Items().begin(), markers->Items().end());
  struct TKept {
    int32_t counter, index;
    AnsiString text;
  };
  std::vector<TKept> kept;
  kept.reserve(touched.size());
  for (TRVMarkerItemInfo* m : touched) kept.push_back({m->Counter, m->IndexInList, m->DisplayString});
  bool fits = true;
  try {
    NumberMarkers(rvdata, order);
  } catch (const EIntOverflow&) {
    fits = false;
  }
  for (size_t k = 0; k < touched.size(); ++k) {
    touched[k]->Counter = kept[k].counter;
    touched[k]->IndexInList = kept[k].index;
    touched[k]->DisplayString = kept[k].text;
  }
  return fits;
}

namespace {
void RecalcDocumentMarkersNow(TCustomRVData* rvdata) {
  auto* markers = rvdata->GetMarkers(false);
  if (!markers) return;
  NumberMarkers(rvdata, markers->Items());
}

// Starts each list number once, at its first marker, since RecalcCounters goes on to the end by
// itself. With list numbers 0, 1, 0, 1 it is called for places 0 and 1, and the other two are done
// on the way. A marker with a negative list number gets a place but no counter.
void NumberMarkers(TCustomRVData* rvdata, const std::vector<TRVMarkerItemInfo*>& items) {
  TRVMarkerList list, prev;
  list.Items = items;
  // The numbered texts continue from the markers of the part before the document.
  if (auto* prev_markers = rvdata->GetPrevMarkers()) {
    // The earlier markers are only read, so their counters must be up to date already.
    prev.Items = *prev_markers;
    list.PrevMarkerList = &prev;
  }
  TRVStyle* style = rvdata->GetRVStyle();
  std::vector<int32_t> done;
  for (int32_t i = 0; i < list.Count(); ++i) {
    list[i]->IndexInList = i;
    const int32_t l = list[i]->ListNo;
    if (l < 0 || std::find(done.begin(), done.end(), l) != done.end()) continue;
    done.push_back(l);
    RecalcCounters(list, i, style);
  }
}
}  // namespace

}  // namespace pelvar

namespace pelvar {

AnsiString TRVMarkerItemInfo::AsText(int32_t, TCustomRVData* rvdata, const AnsiString&, const AnsiString&, bool,
                                     bool unicode) {
  TRVListLevel* l = GetLevelInfo(this, rvdata ? rvdata->GetRVStyle() : nullptr);
  if (!l) return AnsiString();
  const uint32_t cp = rvdata ? rvdata->GetDefaultCodePage() : 0;
  auto out = [&](const AnsiString& ansi) { return unicode ? RVU_AnsiToUnicode(cp, ansi) : ansi; };
  switch (l->ListType) {
    case rvlstPicture:
    case rvlstImageList:
    case rvlstImageListCounter: return out("* ");
    case rvlstUnicodeBullet: {
      const WideString w = l->FormatStringW + u" ";
      if (unicode) return RVU_WideStringToRawUnicode(w);
      // Characters the code page lacks become "*", not "?".
      AnsiString a = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(w));
      // A "?" stands for a lost character only when the bullet had another one at that place; a
      // real one stays.
      for (size_t i = 0; i < a.size() && i < w.size(); ++i)
        if (a[i] == '?' && w[i] != u'?') a[i] = '*';
      return a;
    }
    default: {
      AnsiString s = DisplayString;
      // A symbol font's marker as the characters it shows: all of them in UTF-16 text, and
      // in code-page text those of a Wingdings marker, "*" for what the code page lacks.
      const AnsiString face = l->HasFontObject() ? l->Font()->Name() : AnsiString();
      const bool wingdings = AnsiCompareText(face, "Wingdings") == 0;
      if (wingdings || (unicode && AnsiCompareText(face, "Symbol") == 0)) {
        WideString w;
        for (char c : s) {
          const char16_t shown = SymbolFontCharToUnicode(face, static_cast<uint8_t>(c));
          w.push_back(shown ? shown : static_cast<char16_t>(static_cast<uint8_t>(c)));
        }
        w += u" ";
        if (unicode) return RVU_WideStringToRawUnicode(w);
        AnsiString a = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(w));
        for (size_t i = 0; i < a.size() && i < w.size(); ++i)
          if (a[i] == '?' && w[i] != u'?') a[i] = '*';
        return a;
      }
      // Symbol text for a code page goes its own way: some codes become "*" and the arrows are
      // spelt out in ASCII, so the result may be longer than DisplayString.
      if (l->HasFontObject() && AnsiCompareText(l->Font()->Name(), "Symbol") == 0) {
        for (char& c : s) {
          const uint8_t b = static_cast<uint8_t>(c);
          if ((b >= 0xA7 && b <= 0xAA) || b == 0xB7 || b == 0xD7 || b == 0xE0) c = '*';
        }
        RV_ReplaceAll(s, "\xDB", "<=>");
        RV_ReplaceAll(s, "\xDC", "<=");
        RV_ReplaceAll(s, "\xDE", "=>");
        RV_ReplaceAll(s, "\xAB", "<->");
        RV_ReplaceAll(s, "\xAC", "<-");
        RV_ReplaceAll(s, "\xAE", "->");
      }
      return out(s + " ");
    }
  }
}

// Moves from one nesting depth to another, -1 being outside the list: from 2 to 0 closes 2 and
// then 1, innermost first; from -1 to 1 opens 0 and then 1. At most one of the two loops has work
// to do.
void WriteHTMLListTags(TStream& stream, TRVListInfo* list, int32_t from_level, int32_t to_level, bool use_css,
                       bool xhtml, bool rtl) {
  TRVListLevelCollection* levels = list->Levels();
  const int32_t last = levels->Count() - 1;
  // Levels beyond the last one have no tags of their own (and are not counted through).
  const int32_t from = std::clamp(from_level, -1, last), to = std::clamp(to_level, -1, last);
  for (int32_t i = from; i > to; --i)
    if (i >= 0) levels->Items(i)->WriteHTMLCloseTag(stream);
  for (int32_t i = from + 1; i <= to; ++i)
    if (i >= 0) levels->Items(i)->WriteHTMLOpenTag(stream, use_css, xhtml, rtl);
  if (from_level != to_level) RV_StreamWrite(stream, "\r\n");
}

}  // namespace pelvar

namespace pelvar {

namespace {
bool TagsAreStrings(TCustomRVData* d) { return d && d->GetOptions().Contains(rvoTagsArePChars); }

// The Unicode code point a Wingdings character stands for.
int32_t WingdingsCodePoint(uint8_t c) {
  if (c >= 128 && c <= 138) return c - 80;
  if (c >= 139 && c <= 149) return c - 91;
  if ((c >= 111 && c <= 114) || (c >= 120 && c <= 122) || c == 127 || c == 168 || c >= 253) return 9633;
  if ((c >= 161 && c <= 163) || c == 166 || c == 109) return 9675;
  if (c == 164 || c == 165 || (c >= 183 && c <= 194)) return 9678;
  if (c >= 169 && c <= 182) return 9733;
  switch (c) {
    case 40: return 9742;
    case 69: return 9756;
    case 70: return 9758;
    case 74: return 9786;
    case 82: return 9788;
    case 92: return 2384;
    case 107: return 38;
    case 108: return 9679;
    case 110: return 9632;
    case 115: case 116: case 119: return 9830;
    case 117: case 118: return 9670;
    case 158: return 183;
    case 160: case 167: return 9642;
    case 213: case 215: case 219: case 223: case 231: case 239: return 9668;
    case 214: case 216: case 220: case 224: case 232: case 240: return 9658;
    case 217: case 221: case 225: case 233: case 241: return 9650;
    case 218: case 222: case 226: case 234: case 242: return 9660;
    case 249: case 250: return 9643;
    default: return 8226;
  }
}
}  // namespace

// Counter 1 shows ImageIndex itself; with ImageIndex 2, counter 4 gives 2 + 4 - 1 = 5. A counter
// result that is negative or too large for 32 bits becomes -1. Checking against the number of
// images is left to the caller.
int32_t RVMarkerImageIndex(const TRVMarkerItemInfo* marker, const TRVListLevel* level) {
  if (level->ListType != rvlstImageListCounter) return level->ImageIndex;
  const int64_t index = int64_t{level->ImageIndex} + marker->Counter - 1;
  return index < 0 || index > INT32_MAX ? -1 : static_cast<int32_t>(index);
}

AnsiString RVMarkerImageLocation(TRVMarkerItemInfo* marker, TRVListLevel* level, TCustomRVData* rvdata,
                                 int32_t item_no, const AnsiString& path, const AnsiString& images_prefix,
                                 int32_t& image_save_no, TColor color, uint32_t save_options) {
  auto* images = dynamic_cast<TCustomImageList*>(level->ImageList);
  const bool image_list = level->ListType == rvlstImageList || level->ListType == rvlstImageListCounter;
  const int32_t index = image_list ? RVMarkerImageIndex(marker, level) : 0;
  const bool has_image = image_list ? images && index >= 0 && index < images->Count()
                                    : level->ListType == rvlstPicture && level->HasPicture();
  if (!has_image || !rvdata) return AnsiString();
  AnsiString location;
  bool do_default = true;
  // DoHTMLSaveImage has the first say: if it clears do_default, its location is returned as it
  // stands and nothing is saved or remembered here.
  rvdata->DoHTMLSaveImage(rvdata, item_no, path, color, location, do_default);
  if (!do_default) return location;
  TRVHTMLBulletList own;
  TRVHTMLBulletList* bullets = rvdata->GetAbsoluteRootData()->HTMLBullets;
  // The root's list lets markers with the same image share one file. Without it a local list
  // serves this call alone, and nothing is reused.
  if (!bullets) bullets = &own;
  if (image_list) {
    HTMLBulletLocation(images, index, nullptr, *bullets, save_options, color, image_save_no, images_prefix, path,
                       rvdata, location);
    return location;
  }
  TGraphic* graphic = level->Picture();
  if (!dynamic_cast<TRVEncodedGraphic*>(graphic)) {
    HTMLBulletLocation(nullptr, 0, graphic, *bullets, save_options, color, image_save_no, images_prefix, path, rvdata,
                       location);
    return location;
  }
  // JPEG, PNG and metafile pictures have no painter here: redrawn on the colour they would
  // come out as placeholders, so they go out as they are (once per export all the same).
  for (const TRVHTMLBulletInfo& b : bullets->Items)
    if (!b.ImageList && b.Graphic == graphic && b.BackColor == color) return b.FileName;
  location = RV_GetHTMLPath(rvdata->SavePicture(rvsfHTML, images_prefix, path, image_save_no,
                                                (save_options & 1) != 0, color, graphic),
                            save_options, 0);
  // Entered with a null image list, as the search above expects, so the next marker with the same
  // picture and colour takes this location.
  bullets->Items.push_back({location, nullptr, 0, color, graphic});
  return location;
}

// The count goes into the item header ahead of the properties, so it must match what
// SaveRVFExtraProperties writes.
int32_t TRVMarkerItemInfo::GetRVFExtraPropertyCount() const {
  return TRVRectItemInfo::GetRVFExtraPropertyCount() + (NoHTMLImageSize ? 1 : 0);
}

void TRVMarkerItemInfo::SaveRVFExtraProperties(TStream& stream) {
  TRVRectItemInfo::SaveRVFExtraProperties(stream);
  if (NoHTMLImageSize) RVFWriteExtraIntProperty(stream, 12, 1);
}

bool TRVMarkerItemInfo::SetExtraIntProperty(int32_t index, int32_t value) {
  if (index == 12) return NoHTMLImageSize = value != 0, true;
  return TRVRectItemInfo::SetExtraIntProperty(index, value);
}

bool TRVMarkerItemInfo::GetExtraIntProperty(int32_t index, int32_t& value) const {
  if (index == 12) return value = NoHTMLImageSize ? 1 : 0, true;
  return TRVRectItemInfo::GetExtraIntProperty(index, value);
}

void TRVMarkerItemInfo::SaveRVF(TStream& stream, TCustomRVData* rvdata, int32_t, int32_t para_no, const AnsiString&,
                                int32_t, bool) {
  // The header carries the property count and the four numbers that ReadRVFHeaderTail takes, so it
  // goes before the properties. Only the low four bits of the item options are kept.
  RVFWriteItemHeader(stream, StyleNo, GetRVFExtraPropertyCount(), RVFSaveParaNo(para_no, rvdata, false),
                     ItemOptions.ToBits() & 0x0F, 0, RVFSaveTag(TagsAreStrings(rvdata), Tag),
                     SaveRVFHeaderTail(rvdata));
  SaveRVFExtraProperties(stream);
}

void TRVMarkerItemInfo::SaveRTF(TStream& stream, TCustomRVData* rvdata, int32_t, const AnsiString&, double twips,
                                int32_t, TRVColorList&) {
  TRVStyle* st = rvdata ? rvdata->GetRVStyle() : nullptr;
  TRVListLevel* l = GetLevelInfo(this, st);
  // The list numbers come from the tables of the save under way; without them nothing is written,
  // not even a picture.
  const TRVRTFSaveTables* t = RVCurrentRTFTables();
  if (!l || !t) return;
  const uint8_t rtf_options = rvdata->GetRTFOptions().ToBits();
  switch (l->ListType) {
    case rvlstPicture:
      if (l->HasPicture()) RVSaveImageToRTF(stream, l->Picture(), 0, 0, rtf_options, twips);
      return;
    case rvlstImageList:
    case rvlstImageListCounter:
      RTFImageListImage(stream, dynamic_cast<TCustomImageList*>(l->ImageList), RVMarkerImageIndex(this, l), rtf_options);
      return;
    default: break;
  }
  // The \listtext group holds the marker as plain text for readers that don't know RTF lists; the
  // others skip it and number the paragraph from \ls and \ilvl.
  AnsiString s = "{\\listtext\\pard\\plain" + RVRTFLevelFontProps(*t, l) + " ";
  RV_StreamWrite(stream, s);
  if (l->ListType == rvlstUnicodeBullet)
    RV_WriteUnicodeRTFStr(stream, RVU_WideStringToRawUnicode(l->FormatStringW), st->DefCodePage, true, false);
  else
    RV_StreamWrite(stream, RV_MakeRTFStr(DisplayString, false, true));
  const int32_t ls = RVRTFOverrideNumber(*t, ListNo, RVRTFMarkerHasOwnOverride(this, st));
  // RTF has nine list levels, 0 to 8, so level 10 goes out as \ilvl8.
  RV_StreamWrite(stream, Format("\\tab}\\ls%d\\ilvl%d ", {ls, std::clamp(Level, 0, 8)}));
}

void TRVMarkerItemInfo::SaveToHTML(TStream& stream, TCustomRVData* rvdata, int32_t item_no, const AnsiString&,
                                   const AnsiString& path, const AnsiString& images_prefix, int32_t& image_save_no,
                                   TColor color, uint32_t save_options, bool use_css) {
  // Inline only when markers are written as text; otherwise the list structure shows them.
  if (!(save_options & rvsoMarkersAsText) || !rvdata) return;
  TRVStyle* st = rvdata->GetRVStyle();
  TRVListLevel* l = GetLevelInfo(this, st);
  if (!l) return;
  const AnsiString empty_end = RV_HTMLEmptyTagEnd(save_options);
  switch (l->ListType) {
    case rvlstPicture:
    case rvlstImageList:
    case rvlstImageListCounter: {
      const AnsiString location =
          RVMarkerImageLocation(this, l, rvdata, item_no, path, images_prefix, image_save_no, color, save_options);
      if (location.empty()) return;
      int32_t w = 0, h = 0;
      if (l->ListType == rvlstPicture) {
        w = l->Picture()->Width(), h = l->Picture()->Height();
      } else if (auto* images = dynamic_cast<TCustomImageList*>(l->ImageList)) {
        w = images->Width(), h = images->Height();
      }
      // The values are quoted in an XHTML page (as every attribute value there).
      AnsiString size =
          (save_options & rvsoNoHypertextImageBorders) ? " border=" + RV_HTMLIntAttrValue(0, save_options) + " " : " ";
      if ((save_options & rvsoImageSizes) && !NoHTMLImageSize)
        size += "width=" + RV_HTMLIntAttrValue(w, save_options) + " height=" + RV_HTMLIntAttrValue(h, save_options) + " ";
      const AnsiString img = "<img" + size + "src=\"" + RV_HTMLEscapeAttrText(location) + "\"" + empty_end + ">";
      // An image-list marker in CSS output takes the room of the marker's text.
      if (l->ListType != rvlstPicture && use_css && l->MarkerIndent >= l->LeftIndent)
        RV_StreamWrite(stream, Format("<span style=\"width:%dpx\">", {l->LeftIndent + l->FirstIndent - l->MarkerIndent}) +
                                   img + "</span>\r\n");
      else
        RV_StreamWrite(stream, img + "\r\n");
      return;
    }
    default: break;
  }
  TRVMarkerFont* font = l->Font();
  const bool symbol = l->ListType != rvlstUnicodeBullet &&
                      (AnsiCompareText(font->Name(), "Symbol") == 0 || AnsiCompareText(font->Name(), "Wingdings") == 0);
  TFontInfo* f0 = st->TextStyles()->Items(0);
  if (use_css) {
    AnsiString css = RV_GetMarkerFontCSS(*font, !symbol);
    if (save_options & rvsoUTF8) css = RVU_AnsiToUTF8(st->DefCodePage, css);
    AnsiString open = "<span style=\"" + css;
    // A width is given only when the marker doesn't hang left of the text's indent. It is the same
    // room as d in Measure.
    if (l->MarkerIndent >= l->LeftIndent)
      open += Format(" width: %dpx;", {l->LeftIndent + l->FirstIndent - l->MarkerIndent});
    RV_StreamWrite(stream, open + "\">");
  } else {
    RV_StreamWrite(stream, RV_HTMLOpenMarkerFontTag(*font, *f0, !symbol, save_options));
  }
  AnsiString text;
  if (l->ListType == rvlstUnicodeBullet) {
    // UTF-8 in a UTF-8 page, otherwise character references: a bullet the page's code page
    // lacks keeps its character.
    const std::string raw = RVU_WideStringToRawUnicode(l->FormatStringW);
    text = (save_options & rvsoUTF8) ? RVU_UnicodeToHTMLUTF8(raw, false) : RVU_UnicodeToHTML(raw, false);
  } else if (AnsiCompareText(font->Name(), "Symbol") == 0) {
    text = RV_SymbolToHTML(DisplayString);
    if (save_options & rvsoUTF8) text = RVU_AnsiToUTF8(st->DefCodePage, text);
  } else if (AnsiCompareText(font->Name(), "Wingdings") == 0) {
    // Numeric references are plain ASCII, so this branch needs no UTF-8 conversion, unlike its
    // neighbours.
    for (char c : DisplayString) text += Format("&#%d;", {WingdingsCodePoint(static_cast<uint8_t>(c))});
  } else {
    text = RV_MakeHTMLStr(DisplayString, false);
    if (save_options & rvsoUTF8) text = RVU_AnsiToUTF8(st->DefCodePage, text);
  }
  RV_StreamWrite(stream, text);
  if (use_css)
    RV_StreamWrite(stream, "</span>\r\n");
  else
    RV_StreamWrite(stream, RV_HTMLCloseMarkerFontTag(*font, *f0, !symbol) + "\r\n");
}

}  // namespace pelvar
