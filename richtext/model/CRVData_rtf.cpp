// RTF export of a document: the header with the font, colour and style-sheet tables built
// from the style sheet, then the paragraphs and items, checkpoints as bookmarks and
// hyperlinks as HYPERLINK fields. Non-text items write themselves; a nested call (a table
// cell) shares the tables of the outermost one.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

namespace {
// Points at a local of the outermost SaveRTFToStream, which sets it and whose Scope puts the old
// value back, so nobody may keep the pointer past that call. Being thread-local, it keeps exports
// on different threads from seeing each other's tables.
thread_local const TRVRTFSaveTables* g_rtf_tables = nullptr;

// A font name in the font table: backslashes and braces escaped, a ';' (which would end the
// entry) and bytes outside printable ASCII as hex escapes, so that the name reads back as it
// stands.
AnsiString RTFFontNameStr(const AnsiString& name) {
  AnsiString out;
  char buf[8];
  for (char c : name) {
    // Without the cast a signed char from 0x80 up would be sign-extended in the hex output and
    // give more than two digits.
    const uint8_t b = static_cast<uint8_t>(c);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += c;
    } else if (c == ';' || b < 32 || b >= 128) {
      // A ';' (0x3B) becomes \'3b: four characters and the terminator, which fit the buffer.
      std::snprintf(buf, sizeof buf, "\\'%.2x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

// Null unless a level 0 export is running on this thread.
const TRVRTFSaveTables* RVCurrentRTFTables() { return g_rtf_tables; }

// The index found is the \f number. Names are compared without regard to case but the charset must
// be equal, so one face used with two charsets takes two entries.
int32_t TRVRTFFontTable::Find(const AnsiString& name, int32_t charset) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].Charset == charset && AnsiSameText(items_[static_cast<size_t>(i)].FontName, name))
      return i;
  return -1;
}

// Entries are only appended, so numbers handed out earlier stay valid.
int32_t TRVRTFFontTable::AddUnique(const AnsiString& name, int32_t charset) {
  int32_t i = Find(name, charset);
  if (i >= 0) return i;
  items_.push_back(TRVRTFFontTableItem{name, charset});
  return Count() - 1;
}

// With all_styles the colour list and the override counts are rebuilt from nothing; without it the
// list keeps what it holds and only the items add their colours. The order of the entries is the
// numbering that \cf, \chcbpat, \cbpat and \brdrcf refer to.
void TCustomRVData::MakeRTFTables(TRVColorList& color_list, TRVIntegerList* override_counts, bool all_styles) {
  TRVStyle* st = GetRVStyle();
  if (all_styles) {
    color_list.Clear();
    if (override_counts) override_counts->Clear();
    // clWindowText must come first: entry 0 is written as the empty default entry of the colour
    // table, and ColorIndex searches from 1.
    for (TColor c : {clWindowText, clBlack, clBlue, clAqua, clLime, clFuchsia, clRed, clYellow, clWhite, clNavy,
                     clTeal, clGreen, clPurple, clMaroon, clOlive, clGray, clSilver})
      color_list.Add(c);
    if (st) {
      for (int32_t i = 0; i < st->TextStyles()->Count(); ++i) {
        TFontInfo* f = st->TextStyles()->Items(i);
        color_list.AddUnique(f->Color);
        color_list.AddUnique(f->BackColor);
        color_list.AddUnique(f->HoverColor);
        color_list.AddUnique(f->HoverBackColor);
      }
      for (int32_t i = 0; i < st->ParaStyles()->Count(); ++i) {
        TParaInfo* p = st->ParaStyles()->Items(i);
        if (p->Border().Style != rvbNone) color_list.AddUnique(p->Border().Color);
        color_list.AddUnique(p->Background().Color);
      }
      for (int32_t i = 0; i < st->ListStyles()->Count(); ++i) {
        // One for the plain override that each list gets; SaveRTFToStream then adds one for each
        // restarting marker.
        if (override_counts) override_counts->Add(1);
        TRVListLevelCollection* levels = st->ListStyles()->Items(i)->Levels();
        for (int32_t l = 0; l < levels->Count(); ++l)
          if (levels->Items(l)->UsesFont()) color_list.AddUnique(levels->Items(l)->Font()->Color());
      }
    }
  }
  for (int32_t i = 0; i < ItemCount(); ++i) GetItem(i)->FillRTFTables(color_list, this);
}

namespace {

// An exact match wins, then the default, then a match by RGB value; a colour found nowhere falls
// back to 0, the default entry. With the fixed colours of MakeRTFTables, clRed is the seventh
// entry and gives 6.
int32_t ColorIndex(const TRVColorList& list, TColor c) {
  for (int32_t i = 1; i < list.Count(); ++i)
    if (list.Items(i) == c) return i;
  // Must stand before the comparison by value: where window text is black it would otherwise match
  // clBlack and lose its meaning as the reader's default colour.
  if (c == clWindowText) return 0;
  // A system colour may stand in the table by its value.
  const TColor rgb = ColorToRGB(c);
  for (int32_t i = 1; i < list.Count(); ++i)
    if (ColorToRGB(list.Items(i)) == rgb) return i;
  return 0;
}

// What the property writers need from one SaveRTFToStream call. The pointers are borrowed from
// that call or, in a nested one, from its caller.
struct RTFContext {
  TRVRTFFontTable* fonts;
  TRVIntegerList* font_numbers;
  TRVColorList* colors;
  // Twips per pixel, 1440 divided by the screen's pixels per inch: 15 at 96.
  double twips;
  // Whether \s and \cs may be written; they refer to a style sheet that stands in the header only
  // under this option.
  bool style_sheet;
  int32_t lang0;  // language of text style 0's charset
  // Charset of text style 0. Its language is the document's \deflang, so TextProperties writes
  // \lang only for styles with another charset.
  int32_t charset0;
};

// Rounds to the nearest twip: 10 pixels at 15 twips each give 150.
int32_t Tw(int32_t pixels, double twips) { return static_cast<int32_t>(std::lround(pixels * twips)); }

// \levelnfc of a list type.
int32_t LevelNfc(TRVListType t) {
  switch (t) {
    case rvlstDecimal:
    case rvlstImageListCounter: return 0;
    case rvlstLowerAlpha: return 4;
    case rvlstUpperAlpha: return 3;
    case rvlstLowerRoman: return 2;
    case rvlstUpperRoman: return 1;
    // Types not listed above take 23, and WriteListTables tests for that value to leave out
    // \levelstartat.
    default: return 23;
  }
}

// The indents of a list level as RTF paragraph properties.
AnsiString LevelIndents(const TRVListLevel* l, double twips) {
  // \fi counts from \li, so the marker's place goes out as a difference, mostly negative. At 15
  // twips a pixel, a left indent of 48, a marker indent of 24 and a first indent of 0 give
  // \li720\fi-360 and a tab at 720.
  return Format("\\li%d\\fi%d\\jclisttab\\tx%d", {Tw(l->LeftIndent, twips), Tw(l->MarkerIndent - l->LeftIndent, twips),
                                                   Tw(l->LeftIndent + l->FirstIndent, twips)});
}

AnsiString Hex2(int32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\'%.2x", static_cast<unsigned>(v & 0xFF));
  return buf;
}

// \leveltext and \levelnumbers of a level (without the groups around them).
void LevelText(TRVListLevel* l, uint32_t code_page, AnsiString& text, AnsiString& numbers) {
  text.clear();
  numbers.clear();
  if (RVIsNumberedType(l->ListType)) {
    // The placeholders of the nine levels become the bytes 0 to 8; their places are the
    // level numbers (1-based, after the length byte).
    std::vector<AnsiString> args;
    // Each argument is a string of one byte; the length is given explicitly, so that the zero byte
    // of the first level counts too.
    for (int32_t i = 0; i < 9; ++i) args.emplace_back(1, static_cast<char>(i));
    const AnsiString t = RVFormatLevelString(l->FormatString, args);
    // The length has to fit the one byte in front of the text. The loop below stops at the same
    // cut, so no level number points past the text. For placeholder 0, a dot, placeholder 1 and a
    // dot, the length is \'04 and the numbers are \'01\'03.
    const int32_t len = static_cast<int32_t>(std::min<size_t>(t.size(), 255));
    text = Hex2(len) + RV_MakeRTFStr(t.substr(0, static_cast<size_t>(len)), false, false);
    for (int32_t i = 0; i < len; ++i)
      if (static_cast<uint8_t>(t[static_cast<size_t>(i)]) < 9) numbers += Hex2(i + 1);
  } else if (l->ListType == rvlstBullet) {
    // A bullet has no placeholders, so numbers stays empty.
    const AnsiString t = l->FormatString.substr(0, 255);
    text = Hex2(static_cast<int32_t>(t.size())) + RV_MakeRTFStr(t, false, false);
  } else if (l->ListType == rvlstUnicodeBullet) {
    const WideString w = l->FormatStringW.substr(0, 255);
    TMemoryStream m;
    RV_WriteUnicodeRTFStr(m, RVU_WideStringToRawUnicode(w), code_page, true, false);
    text = Hex2(static_cast<int32_t>(w.size())) +
           AnsiString(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  } else {
    // A level without marker text still needs its length byte, here zero.
    text = "\\'00";
  }
}

// Serves both the style sheet (body false) and the paragraphs of the text (body true). A marker
// level replaces the paragraph's own indents. Only settings that differ from the defaults are
// written for many properties, so in the text the caller puts \pard in front.
AnsiString ParaProperties(TCustomRVData* d, TParaInfo* p, const RTFContext& c, int32_t level, bool body,
                          const TRVListLevel* marker_level = nullptr) {
  AnsiString s;
  // With \slmult1 a single line is 240, so 150 percent gives \sl360. Percentages up to 100 write
  // nothing.
  if (p->LineSpacingType == rvlsPercent && p->LineSpacing > 100)
    s += Format("\\sl%d\\slmult1", {p->LineSpacing * 240 / 100});
  if (p->Options.Contains(rvpaoKeepLinesTogether)) s += "\\keep";
  if (p->Options.Contains(rvpaoKeepWithNext)) s += "\\keepn";
  int32_t tabs_from = 0;
  if (marker_level) {
    s += LevelIndents(marker_level, c.twips);
    // The position of the tab that LevelIndents has just written for the text after the marker.
    tabs_from = marker_level->LeftIndent + marker_level->FirstIndent;
  } else {
    s += Format("\\fi%d\\li%d", {Tw(p->FirstIndent, c.twips), Tw(p->LeftIndent, c.twips)});
  }
  for (int32_t i = 0; i < p->Tabs().Count(); ++i) {
    TRVTabInfo* t = p->Tabs().Items(i);
    // Tabs up to the marker's own tab are dropped, or the text after the marker would stop at one
    // of them first. Without a marker the limit is 0.
    if (t->Position() <= tabs_from) continue;
    // Alignment and leader words apply to the next \tx, so they have to precede it.
    if (t->Align == rvtaRight) s += "\\tqr";
    if (t->Align == rvtaCenter) s += "\\tqc";
    if (!t->Leader.empty()) {
      // Only the first character of the leader counts; one that has no RTF word of its own becomes
      // dots.
      switch (t->Leader[0]) {
        case '-': s += "\\tlhyph"; break;
        case '=': s += "\\tleq"; break;
        case '_': s += "\\tlul"; break;
        case '\xB7': s += "\\tlmdot"; break;
        default: s += "\\tldot"; break;
      }
    }
    s += Format("\\tx%d", {Tw(t->Position(), c.twips)});
  }
  // In the order of the alignment values; the mask below keeps the index inside the array.
  static const char* const kAlign[] = {"l", "r", "c", "j"};
  s += Format("\\q%s\\ri%d\\sb%d\\sa%d", {kAlign[p->Alignment & 3], Tw(p->RightIndent, c.twips),
                                          Tw(p->SpaceBefore, c.twips), Tw(p->SpaceAfter, c.twips)});
  // The paragraph's own direction wins over the document's. When both are unspecified neither word
  // is written and the reader decides.
  const TRVBiDiMode bidi = p->BiDiMode != rvbdUnspecified ? p->BiDiMode : d->GetBiDiMode();
  if (bidi == rvbdLeftToRight) s += "\\ltrpar";
  if (bidi == rvbdRightToLeft) s += "\\rtlpar";
  if (p->Background().Color != clNone) s += Format("\\cbpat%d", {ColorIndex(*c.colors, p->Background().Color)});
  const TRVBorder& b = p->Border();
  if (b.Style != rvbNone && b.Color != clNone) {
    s += "\\brdrbtw";
    struct Side {
      bool vis;
      const char* word;
      int32_t offs;
      bool rb;
    } sides[] = {{b.VisibleBorders().Left, "\\brdrl", b.BorderOffsets().Left, false},
                 {b.VisibleBorders().Top, "\\brdrt", b.BorderOffsets().Top, false},
                 {b.VisibleBorders().Right, "\\brdrr", b.BorderOffsets().Right, true},
                 {b.VisibleBorders().Bottom, "\\brdrb", b.BorderOffsets().Bottom, true}};
    for (const Side& side : sides) {
      if (!side.vis) continue;
      s += Format("%s\\brsp%d", {side.word, Tw(side.offs, c.twips)});
      switch (b.Style) {
        case rvbSingle: s += "\\brdrs"; break;
        case rvbDouble: s += "\\brdrdb"; break;
        case rvbTriple: s += "\\brdrtriple"; break;
        // Right and bottom take the opposite word to left and top, so that the thick line stays on
        // the same side of the frame all round.
        case rvbThickInside: s += side.rb ? "\\brdrtnthmg" : "\\brdrthtnmg"; break;
        case rvbThickOutside: s += side.rb ? "\\brdrthtnmg" : "\\brdrtnthmg"; break;
        default: break;
      }
      const bool thick = b.Style == rvbThickInside || b.Style == rvbThickOutside;
      // The styles with one thick line are given twice the width: a width of 1 at 15 twips a pixel
      // gives \brdrw15 for a single line and \brdrw30 for these.
      s += Format("\\brdrcf%d\\brdrw%d", {ColorIndex(*c.colors, b.Color), Tw(b.Width * (thick ? 2 : 1), c.twips)});
    }
  }
  // Level 0 is the document itself; paragraphs in a table cell must name their nesting depth, and
  // the style sheet never does.
  if (body && level > 0) s += Format("\\itap%d\\intbl", {level});
  AnsiString extra;
  // The extra words follow the built-in ones, so where they set the same property again the later
  // value holds.
  d->DoSaveRTFExtra(1 /* paragraph style */, p, -1, -1, !body, extra);
  s += extra;
  // The space ends the last control word; without it the letters of a following text or style name
  // would be read as part of that word.
  s += " ";
  return s;
}

// Writes mostly what differs from plain text and resets nothing itself, so in the text it has to
// follow a \plain, as in write_text_style.
AnsiString TextProperties(TCustomRVData* d, TFontInfo* f, int32_t style_no, const RTFContext& c, bool in_style_sheet) {
  AnsiString s;
  // font_numbers is indexed by text style number; a style past its end falls back to the first
  // font.
  const int32_t fn = style_no < c.font_numbers->Count() ? c.font_numbers->Items(style_no) : 0;
  s += Format("\\f%d", {fn});
  if (f->Style.Contains(fsBold)) s += "\\b";
  if (f->Style.Contains(fsItalic)) s += "\\i";
  if (f->Style.Contains(fsUnderline)) s += "\\ul";
  if (f->Style.Contains(fsStrikeOut)) s += "\\strike";
  // Only the sign of the shift goes out, not its amount.
  if (f->VShift < 0) s += "\\sub";
  if (f->VShift > 0) s += "\\super";
  if (f->CharScale != 100) s += Format("\\charscalex%d", {f->CharScale});
  if (f->CharSpacing != 0) s += Format("\\expndtw%d", {Tw(f->CharSpacing, c.twips)});
  if (f->StyleEx.Contains(rvfsAllCaps)) s += "\\caps";
  if (f->BiDiMode == rvbdLeftToRight) s += "\\ltrch";
  if (f->BiDiMode == rvbdRightToLeft) s += "\\rtlch";
  if (f->Charset != DEFAULT_CHARSET && f->Charset != c.charset0) {
    const int32_t lang = RVU_CharsetToLanguage(f->Charset);
    if (lang != 0) s += Format("\\lang%d", {lang});
  }
  // Half points; a raised or lowered style twice that: readers show sub- and superscript
  // text smaller than its size says, the viewer draws it at its size (the reader halves it).
  s += Format("\\fs%d", {f->Size * (f->VShift != 0 ? 4 : 2)});
  if (f->BackColor != clNone) s += Format("\\chcbpat%d", {ColorIndex(*c.colors, f->BackColor)});
  // Window text is what \plain leaves in force, so it needs no word.
  if (f->Color != clWindowText) s += Format("\\cf%d", {ColorIndex(*c.colors, f->Color)});
  AnsiString extra;
  d->DoSaveRTFExtra(0 /* text style */, f, style_no, -1, in_style_sheet, extra);
  s += extra;
  s += " ";
  return s;
}

}  // namespace

// The counterpart of TextProperties for the font of a list marker. The font and colour tables may
// be null, in which case the words that need them are left out.
AnsiString RVRTFLevelFontProps(const TRVRTFSaveTables& t, TRVListLevel* l) {
  TRVMarkerFont* f = l->Font();
  AnsiString s;
  if (t.FontTable) {
    // Looks up without adding: a font added after the font table was written would have a number
    // that the reader cannot resolve. SaveRTFToStream enters the marker fonts beforehand.
    const int32_t fn = t.FontTable->Find(f->Name(), f->Charset());
    if (fn >= 0) s += Format("\\f%d", {fn});
  }
  if (f->Style().Contains(fsBold)) s += "\\b";
  if (f->Style().Contains(fsItalic)) s += "\\i";
  if (f->Style().Contains(fsUnderline)) s += "\\ul";
  if (f->Style().Contains(fsStrikeOut)) s += "\\strike";
  s += Format("\\fs%d", {f->Size() * 2});
  if (f->Charset() != DEFAULT_CHARSET && f->Charset() != t.Charset0) {
    const int32_t lang = RVU_CharsetToLanguage(f->Charset());
    if (lang != 0) s += Format("\\lang%d", {lang});
  }
  if (f->Color() != clWindowText && t.ColorList) s += Format("\\cf%d", {ColorIndex(*t.ColorList, f->Color())});
  return s;
}

// Decides which markers need a list override of their own. The counting in SaveRTFToStream and the
// writing in WriteListTables both go by this test and have to agree, or restarts would be left
// without an override.
bool RVRTFMarkerHasOwnOverride(const TRVMarkerItemInfo* marker, TRVStyle* style) {
  if (!marker->Reset) return false;
  TRVListLevel* l = GetLevelInfo(marker, style);
  return l && l->HasNumbering() && l->ListType != rvlstImageListCounter;
}

// The \ls number for a marker. One that does not restart gets the first number of its list; one
// that restarts takes the next number of that list. Say list 0 has \ls1 to \ls3 and list 1 starts
// at \ls4: restarts in list 0 get 2, then 3, and a further one falls back to 1. Without counts, or
// with a list number out of range, the result is 0. The counts must already hold first numbers, as
// WriteListTables leaves them.
int32_t RVRTFOverrideNumber(const TRVRTFSaveTables& t, int32_t list_no, bool restarting) {
  if (!t.OverrideCounts || list_no < 0 || list_no >= t.OverrideCounts->Count()) return 0;
  if (restarting && t.OverrideCounters && list_no < t.OverrideCounters->Count()) {
    const int32_t n = t.OverrideCounters->Items(list_no) + 1;
    // Never beyond the numbers the list's overrides took.
    const int32_t last_of_list = list_no + 1 < t.OverrideCounts->Count() ? t.OverrideCounts->Items(list_no + 1) - 1
                                                                          : std::numeric_limits<int32_t>::max();
    if (n <= last_of_list) {
      // Each restarting call uses up a number, so ask once per marker and in the order in which
      // WriteListTables wrote the overrides.
      t.OverrideCounters->SetItem(list_no, n);
      return n;
    }
  }
  return t.OverrideCounts->Items(list_no);
}

namespace {

// The list table and the list-override table. The override counts become each list's first
// \ls number; the running numbers of restarting markers start there.
void WriteListTables(TStream& stream, TCustomRVData* d, TRVStyle* st, const TRVRTFSaveTables& t, double twips) {
  TRVListInfos* lists = st->ListStyles();
  TRVIntegerList& ids = *t.ListIds;
  ids.Clear();
  std::vector<int32_t> used;
  // Template ids and list ids come from the same pool, so that no two in the document are alike; a
  // repeated random number is drawn again.
  auto fresh_id = [&]() {
    int32_t id;
    do id = RVRandomId();
    while (std::find(used.begin(), used.end(), id) != used.end());
    used.push_back(id);
    return id;
  };
  RVFWrite(stream, "{\\*\\listtable");
  for (int32_t i = 0; i < lists->Count(); ++i) {
    TRVListLevelCollection* levels = lists->Items(i)->Levels();
    const int32_t template_id = fresh_id();
    RVFWriteLine(stream, Format("{\\list\\listtemplateid%d", {template_id}) + (levels->Count() == 1 ? "\\listsimple1" : ""));
    // An RTF list has either one level, marked \listsimple1, or nine. A style with three levels is
    // therefore written with nine, and one without levels writes none.
    const int32_t n = levels->Count() == 0 ? 0 : (levels->Count() == 1 ? 1 : 9);
    for (int32_t l = 0; l < n; ++l) {
      // The levels that the style lacks repeat its last one: of three levels, the third also
      // stands for the fourth to the ninth.
      TRVListLevel* lv = levels->Items(std::min(l, levels->Count() - 1));
      // The second and third alignments change places, because \leveljc numbers centre before
      // right.
      static const int32_t kJc[] = {0, 2, 1};
      const int32_t nfc = LevelNfc(lv->ListType);
      AnsiString line = Format("{\\listlevel\\levelnfc%d\\leveljc%d", {nfc, kJc[lv->MarkerAlignment % 3]}) +
                        LevelIndents(lv, twips);
      if (nfc != 23) line += Format("\\levelstartat%d", {lv->StartFrom});
      if (lv->Options.Contains(rvloLegalStyleNumbering)) line += "\\levellegal1";
      // The option says that the level starts again, the RTF word that it does not, hence the
      // negation.
      if (!lv->Options.Contains(rvloLevelReset)) line += "\\levelnorestart1";
      AnsiString text, numbers;
      LevelText(lv, st->DefCodePage, text, numbers);
      // The ';' ends each of the two lists; it is not part of the marker text and does not count
      // in its length.
      line += "{\\leveltext" + text + ";}{\\levelnumbers" + numbers + ";}";
      if (lv->UsesFont()) line += RVRTFLevelFontProps(t, lv);
      RVFWriteLine(stream, line + "}");
    }
    const int32_t list_id = fresh_id();
    // Added in list order, so that ids.Items(i) below is the id of list i.
    ids.Add(list_id);
    RVFWriteLine(stream, Format("\\listid%d}", {list_id}));
  }
  RVFWriteLine(stream, "}");
  RVFWriteLine(stream, "{\\*\\listoverridetable");
  TRVIntegerList& counts = *t.OverrideCounts;
  auto* markers = d->GetMarkers(false);
  // The \ls numbers run on over all lists and start at 1.
  int32_t ls = 1;
  for (int32_t i = 0; i < lists->Count(); ++i) {
    // The plain override, used by markers that go on counting. It has to be the first of its list,
    // since its number is the one kept in the counts.
    RVFWriteLine(stream, Format("{\\listoverride\\listid%d\\listoverridecount0\\ls%d}", {ids.Items(i), ls}));
    const int32_t first = ls++;
    if (i < counts.Count() && counts.Items(i) > 1 && markers) {
      // The overrides of one list get consecutive numbers in marker order, which lets
      // RVRTFOverrideNumber find them by counting up.
      for (TRVMarkerItemInfo* m : *markers) {
        if (m->ListNo != i || !RVRTFMarkerHasOwnOverride(m, st)) continue;
        const int32_t lvl = std::min(m->Level, 8);  // RTF lists have nine levels
        AnsiString o = Format("{\\listoverride\\listid%d\\listoverridecount%d", {ids.Items(i), lvl + 1});
        // The \lfolevel groups are read by position, so empty ones stand for the levels above the
        // restarting one. A restart at level 2 gives a count of 3: two empty groups and one with
        // the start number.
        for (int32_t k = 0; k < lvl; ++k) o += "{\\lfolevel}";
        o += Format("{\\lfolevel\\listoverridestartat\\levelstartat%d}\\ls%d}", {m->StartFrom, ls++});
        RVFWriteLine(stream, o);
      }
    }
    // From here the entry holds the list's first \ls number instead of how many overrides it has;
    // counts of 3 and 1 turn into 1 and 4. The test of the count above has to come before this.
    if (i < counts.Count()) counts.SetItem(i, first);
    if (i < t.OverrideCounters->Count())
      t.OverrideCounters->SetItem(i, first);
    else
      t.OverrideCounters->Add(first);
  }
  RVFWriteLine(stream, "}");
}

}  // namespace

// At level 0 the tables and the twips factor passed in are ignored and made anew, and the header
// is written; a nested call must be given those of its caller and writes only its content. False
// means that there is no style, the numbering does not fit or something threw; in the last case
// the stream may already hold part of the document.
bool TCustomRVData::SaveRTFToStream(TStream& stream, const AnsiString& path, double twips_factor,
                                    TRVRTFFontTable* font_table, TRVIntegerList* font_numbers,
                                    TRVIntegerList* override_counts, TRVIntegerList* list_ids,
                                    TRVColorList* color_list, int32_t level, TColor background_color,
                                    bool selection_only) {
  // When the selection lies inside a nested document, such as a cell being edited, that document
  // writes it in place of this one.
  if (selection_only) {
    if (TCustomRVData* chosen = GetChosenRVData())
      return chosen->SaveRTFToStream(stream, path, twips_factor, font_table, font_numbers, override_counts, list_ids,
                                     color_list, level, background_color, true);
  }
  // A document whose list numbering runs past the largest number is not written: its
  // markers have no text to give, and the native reader refuses the document.
  if (level == 0 && !RVDocumentNumberingFits(this)) return false;
  std::unique_ptr<TRVRTFFontTable> own_fonts;
  std::unique_ptr<TRVIntegerList> own_numbers, own_overrides, own_ids;
  std::unique_ptr<TRVColorList> own_colors;
  // The loop below uses a bit of State as a flag, so the value is put back on success and on an
  // exception alike.
  const uint32_t old_state = State;
  try {
    TRVStyle* st = GetRVStyle();
    if (!st) return false;
    const TRVRTFOptions ropts = GetRTFOptions();
    if (level == 0) {
      own_fonts = std::make_unique<TRVRTFFontTable>();
      own_numbers = std::make_unique<TRVIntegerList>();
      own_overrides = std::make_unique<TRVIntegerList>();
      own_ids = std::make_unique<TRVIntegerList>();
      own_colors = std::make_unique<TRVColorList>();
      font_table = own_fonts.get();
      font_numbers = own_numbers.get();
      override_counts = own_overrides.get();
      list_ids = own_ids.get();
      color_list = own_colors.get();
      const int32_t ppi = RVCustomScreenPPI > 0 ? RVCustomScreenPPI : RV_GetScreenPPI();
      // 1440 twips make an inch, so 96 pixels per inch give a factor of 15.
      twips_factor = 1440.0 / ppi;
      for (int32_t i = 0; i < st->TextStyles()->Count(); ++i) {
        TFontInfo* f = st->TextStyles()->Items(i);
        // One number per text style, in style order; styles that share a font share its number.
        font_numbers->Add(font_table->AddUnique(f->FontName, f->Charset));
      }
      // Marker fonts go only into the font table; RVRTFLevelFontProps finds them there by name and
      // charset.
      for (int32_t i = 0; i < st->ListStyles()->Count(); ++i) {
        TRVListLevelCollection* levels = st->ListStyles()->Items(i)->Levels();
        for (int32_t l = 0; l < levels->Count(); ++l)
          if (levels->Items(l)->UsesFont())
            font_table->AddUnique(levels->Items(l)->Font()->Name(), levels->Items(l)->Font()->Charset());
      }
      // Has to run before the count of restarting markers, as it sets the count of each list back
      // to 1.
      MakeRTFTables(*color_list, override_counts, true);
      // Every marker that restarts a numbered level needs a list override of its own.
      if (auto* markers = GetMarkers(false))
        for (TRVMarkerItemInfo* m : *markers)
          if (m->ListNo >= 0 && m->ListNo < override_counts->Count() && RVRTFMarkerHasOwnOverride(m, st))
            override_counts->SetItem(m->ListNo, override_counts->Items(m->ListNo) + 1);
      if (background_color != clWindow) color_list->AddUnique(background_color);
    }
    std::unique_ptr<TRVIntegerList> own_counters;
    const TRVRTFSaveTables* outer = RVCurrentRTFTables();
    // A nested call goes on with the running numbers of the outermost one, so that a restarting
    // marker in a cell does not get a number already used outside it.
    TRVIntegerList* counters = level > 0 && outer ? outer->OverrideCounters : nullptr;
    if (!counters) {
      own_counters = std::make_unique<TRVIntegerList>();
      counters = own_counters.get();
    }
    TRVRTFSaveTables shared{path, font_table, font_numbers, override_counts, list_ids, color_list, counters,
                            st->TextStyles()->Items(0)->Charset};
    // Puts the former tables back on every way out, exceptions included. It is declared after
    // shared and so destroyed before it, which means the global never points at a dead object. A
    // level 0 export started inside another one gives the outer its tables back.
    struct Scope {
      const TRVRTFSaveTables* old;
      bool set;
      ~Scope() {
        if (set) g_rtf_tables = old;
      }
    } scope{g_rtf_tables, level == 0};
    if (level == 0) g_rtf_tables = &shared;
    RTFContext c{font_table, font_numbers, color_list, twips_factor, ropts.Contains(rvrtfSaveStyleSheet), 0, 0};
    TFontInfo* f0 = st->TextStyles()->Items(0);
    c.charset0 = f0->Charset;
    c.lang0 = RVU_CharsetToLanguage(f0->Charset);
    if (level == 0) {
      AnsiString h = Format("{\\rtf1\\ansi\\ansicpg%d\\uc1\\deff0\\deflang%d\\deflangfe%d",
                            {static_cast<int32_t>(st->DefCodePage ? st->DefCodePage : 1250), c.lang0, c.lang0});
      if (GetBiDiMode() == rvbdLeftToRight) h += "\\ltrdoc";
      if (GetBiDiMode() == rvbdRightToLeft) h += "\\rtldoc";
      RVFWrite(stream, h);
      RVFWrite(stream, "{\\fonttbl");
      for (int32_t i = 0; i < font_table->Count(); ++i)
        RVFWrite(stream, Format("{\\f%d\\fnil\\fcharset%d %s;}",
                                {i, font_table->Items(i).Charset, RTFFontNameStr(font_table->Items(i).FontName)}));
      RVFWrite(stream, "}");
      // The ';' straight after \colortbl is the empty entry 0, the reader's default colour. The
      // loop therefore starts at 1, which keeps the positions equal to the indexes from
      // ColorIndex.
      RVFWrite(stream, "{\\colortbl;");
      for (int32_t i = 1; i < color_list->Count(); ++i) {
        // Red is in the lowest byte of a TColor: 0x0000FF gives \red255\green0\blue0.
        const TColor rgb = ColorToRGB(color_list->Items(i));
        RVFWrite(stream, Format("\\red%d\\green%d\\blue%d;", {rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF}));
      }
      RVFWrite(stream, "}");
      if (c.style_sheet) {
        RVFWrite(stream, "{\\stylesheet");
        const int32_t np = st->ParaStyles()->Count();
        for (int32_t i = 0; i < np; ++i) {
          TParaInfo* p = st->ParaStyles()->Items(i);
          // Only standard styles have an entry; the text makes the same test before it refers to
          // one with \s or \cs.
          if (!p->Standard) continue;
          RVFWrite(stream, Format("{\\s%d", {i}) + ParaProperties(this, p, c, 0, false) +
                               RV_MakeRTFStr(p->StyleName, false, false) + ";}");
        }
        for (int32_t i = 0; i < st->TextStyles()->Count(); ++i) {
          TFontInfo* f = st->TextStyles()->Items(i);
          if (!f->Standard) continue;
          // Character styles are numbered after the paragraph styles, because both share one range
          // of numbers: with five paragraph styles, text style 2 is \cs7. write_text_style forms
          // the same sum.
          RVFWrite(stream, Format("{\\*\\cs%d", {i + np}) + TextProperties(this, f, i, c, true) +
                               RV_MakeRTFStr(f->StyleName, false, false) + ";}");
        }
        RVFWrite(stream, "}");
      }
      // The list tables use font and colour numbers, so they come after those tables. With no
      // lists only the line is ended.
      if (st->ListStyles()->Count() == 0)
        RVFWriteLine(stream, AnsiString());
      else
        WriteListTables(stream, this, st, shared, twips_factor);
      AnsiString extra;
      DoSaveRTFExtra(2 /* document */, nullptr, -1, -1, false, extra);
      RVFWrite(stream, extra);
      RVFWriteLine(stream, AnsiString());
      RVFWrite(stream, ropts.Contains(rvrtfDuplicateUnicode) ? "\\uc1" : "\\uc0");
    }
    // If end_no stays at -1 the item loop does not run.
    int32_t start_no = 0, start_offs = 0, end_no = -1, end_offs = 0;
    TRVMultiDrawItemPart *start_part, *end_part;
    GetSelectionBounds(selection_only ? 1 : 0, start_no, start_offs, end_no, end_offs, start_part, end_part);
    // cur_text is the text style whose look is in force in the output; -1 means unknown, and the
    // next text writes its look again.
    int32_t cur_para = -1, cur_text = -1, bookmark_no = 0;
    const TRVListLevel* cur_list_level = nullptr;
    bool prev_para_marker = false;
    // The selection starts in the middle of a paragraph, so the loop would never come to the
    // marker at its beginning.
    if (selection_only && start_no > 0 && start_no < ItemCount() && !IsParaStart(start_no)) {
      // The paragraph's list marker first, so that the saved text keeps its list.
      const int32_t first = GetFirstParaItem(start_no);
      if (first < start_no && GetItem(first)->StyleNo == rvsListMarker) {
        TCustomRVItemInfo* m = GetItem(first);
        TRVListLevel* lvl = GetLevelInfo(static_cast<TRVMarkerItemInfo*>(m), st);
        AnsiString pard = "\\pard";
        TParaInfo* p = st->ParaStyles()->Items(m->ParaNo);
        if (c.style_sheet && p->Standard) pard += Format("\\s%d", {m->ParaNo});
        RVFWrite(stream, pard + ParaProperties(this, p, c, level, true, lvl));
        m->SaveRTF(stream, this, first, GetItemTextRaw(first), twips_factor, level, *color_list);
        State &= ~0x10000u;
        cur_para = m->ParaNo;
        // Remembered as if the loop had written the marker, so that a following paragraph of the
        // same style and list level needs no new \pard.
        cur_list_level = lvl;
        prev_para_marker = true;
      }
    }
    // Set while no item has been written yet: there is no paragraph to end, so the first one gets
    // no \par before it. Items left out by the selection test do not clear it.
    State |= 0x10000;
    const bool tags_str = GetOptions().Contains(rvoTagsArePChars);
    (void)tags_str;
    for (int32_t i = start_no; i >= 0 && i <= end_no && i < ItemCount(); ++i) {
      TCustomRVItemInfo* it = GetItem(i);
      AnsiString text = GetItemTextRaw(i);
      const bool is_text = it->StyleNo >= 0;
      const int32_t len = ItemLength(i);
      // An end of the selection that holds nothing of its item leaves it out (a table the
      // selection ends just before).
      if (start_no != end_no && (!text.empty() || !is_text)) {
        // Text offsets run from 1 to len + 1, and an item that is not text has 0 before it and 1
        // after it. For a text of five characters, a start at 6 is already behind the last one.
        if (i == start_no && start_offs >= (is_text ? len + 1 : 1)) continue;
        // The mirror case: the selection stops at 1 before the first character of a text, or at 0
        // before another item.
        if (i == end_no && end_offs <= (is_text ? 1 : 0)) continue;
      }
      if (is_text) {
        // Only the first and the last item are cut; offsets 3 to 6 within one item take the three
        // characters from the third on.
        const int32_t from = i == start_no ? std::max(start_offs, 1) : 1;
        const int32_t to = i == end_no ? std::min(end_offs, len + 1) : len + 1;
        if (from != 1 || to != len + 1) text = RVU_Copy(text, from, std::max(0, to - from), it->ItemOptions.ToBits());
      }
      const bool is_table = it->StyleNo == rvsTable;
      // The test against start_no keeps a table outside the saved range from counting as the one
      // that ended the paragraph.
      const bool after_table = i > start_no && GetItem(i - 1)->StyleNo == rvsTable;
      if (!it->GetSameAsPrev()) {
        RVFWriteLine(stream, AnsiString());
        const bool full_line = dynamic_cast<TRVFullLineItemInfo*>(it) != nullptr;
        if (full_line && it->GetPageBreakBefore()) RVFWrite(stream, "\\page ");
        // A forced line break stays in the same paragraph, so neither \par nor \pard is written
        // and the text look stays in force.
        if (it->GetBR()) {
          RVFWrite(stream, "\\line ");
        } else {
          const bool marker = it->StyleNo == rvsListMarker;
          TRVListLevel* lvl = marker ? GetLevelInfo(static_cast<TRVMarkerItemInfo*>(it), st) : nullptr;
          // A table ends its own last paragraph.
          if ((State & 0x10000) == 0 && !after_table) RVFWrite(stream, prev_para_marker ? "\\plain\\par " : "\\par ");
          // After a table (which ended its own paragraph) the page break still goes out.
          if (!full_line && it->GetPageBreakBefore() && ((State & 0x10000) == 0 || after_table))
            RVFWrite(stream, "\\page ");
          // A list paragraph like the one before keeps its paragraph properties.
          const bool same_list_para = marker && lvl && it->ParaNo == cur_para && lvl == cur_list_level;
          // A table writes its own paragraph properties. For a list paragraph like the last one,
          // \par carries the properties over, so repeating them is not needed.
          if (!is_table && !same_list_para) {
            AnsiString pard = "\\pard";
            TParaInfo* p = st->ParaStyles()->Items(it->ParaNo);
            if (c.style_sheet && p->Standard) pard += Format("\\s%d", {it->ParaNo});
            RVFWrite(stream, pard + ParaProperties(this, p, c, level, true, lvl));
          }
          cur_para = it->ParaNo;
          cur_list_level = lvl;
          prev_para_marker = marker;
          // The new paragraph writes its text look afresh, even when the style is the same as
          // before.
          cur_text = -1;
        }
      }
      // From now on there is a paragraph to end, so the next paragraph start writes \par.
      State &= ~0x10000u;
      if (it->Checkpoint) {
        // The number counts named checkpoints too: an unnamed one in third place becomes
        // DocViewCheckpoint2.
        AnsiString name = it->Checkpoint->Name.empty() ? AnsiString("DocViewCheckpoint") + IntToStr(bookmark_no)
                                                       : RV_MakeRTFBookmarkNameStr(it->Checkpoint->Name);
        ++bookmark_no;
        // Start and end stand together, so the bookmark marks a place and covers no text.
        RVFWrite(stream, Format("{\\*\\bkmkstart %s}{\\*\\bkmkend %s}", {name, name}));
      }
      // An item that is not text may still have a text style linked to it; a negative number means
      // that it has none.
      int32_t tstyle = is_text ? it->GetActualStyleNo(st) : it->GetAssociatedTextStyleNo();
      // A style number past the style table (a damaged document) is written in style 0:
      // the screen's error marking is no formatting of the text.
      if (tstyle >= st->TextStyles()->Count()) tstyle = 0;
      TFontInfo* f = tstyle >= 0 ? st->TextStyles()->Items(tstyle) : nullptr;
      // With both code options set the RTF option wins, and the text goes out as RTF code.
      const bool html_code = f && f->Options.Contains(rvteoHTMLCode) && !f->Options.Contains(rvteoRTFCode);
      // Needs f to be set. The \plain clears the look of the text before, which TextProperties
      // does not undo by itself.
      auto write_text_style = [&]() {
        AnsiString pl = "\\plain ";
        if (c.style_sheet && f->Standard) pl += Format("\\cs%d", {tstyle + st->ParaStyles()->Count()});
        RVFWrite(stream, pl + TextProperties(this, f, tstyle, c, false));
        // After an item that is not text the look is not relied on, so the next text writes its
        // own again.
        cur_text = is_text ? tstyle : -1;
      };
      bool link = false;
      if (it->GetBoolValueEx(1, st)) {
        AnsiString target, extras;
        DoWriteHyperlink(it->JumpID + FirstJumpNo, this, i, rvsfRTF, target, extras);
        // Without a target and extras there is nothing to link to, and the item is written as
        // ordinary content.
        if (!target.empty() || !extras.empty()) {
          AnsiString ex = extras.empty() ? AnsiString() : " " + RV_MakeRTFStr(extras, false, false);
          // A quote would end the target early: it goes as its URL escape. The target is in
          // the document's code page; its letters outside ASCII go as Unicode.
          AnsiString quoted_target = target;
          RV_ReplaceAll(quoted_target, "\"", "%22");
          // The text's look comes before the field and the instruction stands in a group of
          // its own: pandoc drops a link's text when the instruction is bare, and forgets the
          // link at a "\\plain" inside its result.
          if (f && !html_code && f->VShift <= 0 && tstyle != cur_text) write_text_style();
          // Letters outside ASCII carry one twin byte each: where the document skips none
          // after \u (\uc0), the instruction's own group sets a skip of one.
          const bool wide =
              std::any_of(quoted_target.begin(), quoted_target.end(), [](char ch) { return (ch & 0x80) != 0; });
          const char* skip = wide && !ropts.Contains(rvrtfDuplicateUnicode) ? "\\uc1 " : "";
          RVFWrite(stream, Format("{\\field{\\*\\fldinst{%sHYPERLINK \"%s\"%s}}{\\fldrslt ",
                                  {AnsiString(skip), RV_MakeRTFUnicodeFileNameStr(quoted_target, GetDefaultCodePage()), ex}));
          link = true;
        }
      }
      if (tstyle < 0 || html_code) {
        // Items without a text style and items in HTML code write themselves: the owner's
        // RTF when it gives some, else the item's own (nothing for text: HTML code has no
        // place in RTF).
        AnsiString own;
        if (SaveItemToFile(path, this, i, rvsfRTF, false, own)) {
          RVFWrite(stream, own);
        } else {
          const bool rtl = GetParaBiDiMode(it->ParaNo) == rvbdRightToLeft;
          // In a right-to-left paragraph the item is written with the direction switched to
          // left-to-right, and the paragraph's own direction is set again after it.
          if (rtl) RVFWrite(stream, "\\ltrpar");
          it->SaveRTF(stream, this, i, text, twips_factor, level, *color_list);
          if (rtl) RVFWrite(stream, "\\rtlpar");
        }
        // The item may have left any look behind.
        cur_text = -1;
      } else {
        // Raised text stands in a group of its own: LibreOffice keeps a "\\super" that is
        // not closed by a group's end open over the rest of the paragraph and loses its text
        // and the paragraph break after it.
        const bool raised = f->VShift > 0;
        if (raised) RVFWrite(stream, "{");
        // Raised text writes its look even if the style has not changed, since every raised piece
        // gets a new group.
        if (tstyle != cur_text || raised) write_text_style();
        AnsiString own;
        const bool rtf_code = f->Options.Contains(rvteoRTFCode);
        if (SaveItemToFile(path, this, i, rvsfRTF, it->ItemOptions.Contains(rvioUnicodeText), own)) {
          RVFWrite(stream, own);
        } else if (!is_text) {
          it->SaveRTF(stream, this, i, text, twips_factor, level, *color_list);
        } else if (it->ItemOptions.Contains(rvioUnicodeText) ||
                   (!rtf_code && std::any_of(text.begin(), text.end(), [](char ch) { return (ch & 0x80) != 0; }))) {
          // Letters beyond ASCII go out as Unicode characters, each followed by its ANSI
          // equivalent inside a group that skips one byte: readers that ignore the code page
          // or the skip count still get them right.
          const uint32_t cp = GetStyleCodePage(tstyle);
          // Unicode items are stored in that form already; other text is converted with the code
          // page of its style.
          const std::string w = it->ItemOptions.Contains(rvioUnicodeText) ? text : RVU_AnsiToUnicode(cp, text);
          const bool dup = ropts.Contains(rvrtfDuplicateUnicode);
          if (!dup && !rtf_code) RVFWrite(stream, "{\\uc1 ");
          RV_WriteUnicodeRTFStr(stream, w, cp, dup || !rtf_code, rtf_code);
          if (!dup && !rtf_code) RVFWrite(stream, "}");
        } else {
          // Left for this branch are plain ASCII text and RTF code that is not Unicode.
          RVFWrite(stream, RV_MakeRTFStr(text, rtf_code, true));
        }
        if (raised) {
          RVFWrite(stream, "}");
          // The end of the group brings back the look from before it, which is not this style's.
          cur_text = -1;
        }
      }
      if (link) {
        // Closes the field's result and the field itself; the look set inside them ends here too.
        RVFWrite(stream, "}}");
        cur_text = -1;
      }
    }
    (void)cur_para;
    // A checkpoint behind the last item belongs to no item. It is written only when the saved
    // range reaches the end of the document.
    if (NotAddedCP() && end_no == ItemCount() - 1) {
      AnsiString name = NotAddedCP()->Name.empty() ? AnsiString("DocViewCheckpoint") + IntToStr(bookmark_no)
                                                   : RV_MakeRTFBookmarkNameStr(NotAddedCP()->Name);
      RVFWrite(stream, Format("{\\*\\bkmkstart %s}{\\*\\bkmkend %s}", {name, name}));
    }
    // An empty last paragraph has no content to show that it exists, so it gets a \par of its own.
    // A range of a single item is left as it is.
    if (start_no != end_no && end_no >= 0 && end_no < ItemCount() && GetItem(end_no)->StyleNo >= 0 &&
        GetItemTextRaw(end_no).empty() && GetItem(end_no)->IsParaStart())
      RVFWrite(stream, "\\par");
    // Closes the group opened with \rtf1; a nested call writes into its caller's group and must
    // not close it.
    if (level == 0) RVFWrite(stream, "}");
    State = old_state;
    return true;
  } catch (...) {
    // Every exception ends here and becomes a false result; what has reached the stream stays
    // there.
    State = old_state;
    return false;
  }
}

}  // namespace pelvar
