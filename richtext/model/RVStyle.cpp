/*
 * Implements the text and paragraph styles of a rich-text document as collection items that can be
 * copied, compared, scored for likeness, stored under INI keys and written as CSS. Styles name one
 * another by index, so MergeStyles first maps incoming indexes to indexes here and then renumbers
 * the references of the styles it appended. Exact comparison and Closeness are virtual, which lets
 * the shared merging and searching code serve several style kinds. Reading and writing must agree
 * on key names and defaults, since values equal to their default are mostly left out of the file,
 * and reading ends by limiting measures through BoundValues.
 */
#include "richtext/model/RVStyle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/checked.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVStyle_list.h"

namespace pelvar {

// While this is true, SameProperties and SamePropertiesExcept of text and paragraph styles also
// require equal StyleName values, so styles that look alike but are named differently stay apart
// when collections are merged or searched.
bool CompareStyleNames = false;
// Makes MergeStyles clear Standard on the styles it appends. Existing styles that an incoming
// style was matched to keep their flag.
bool ResetStandardOnMerge = true;

namespace {

// Sums go through CheckedAdd because a plain int32_t addition has undefined behaviour on overflow,
// and the Closeness methods add up many large weights.
int32_t Add32(int32_t a, int32_t b) { return static_cast<int32_t>(CheckedAdd(a, b)); }

// Font names are compared through AnsiCompareText, which ignores case, so "Arial" and "ARIAL"
// count as one font. Every font name comparison between styles here uses this helper, which keeps
// equality, scoring and CSS in agreement.
bool SameFontName(const AnsiString& a, const AnsiString& b) { return AnsiCompareText(a, b) == 0; }

}  // namespace

// ---- INI helpers -------------------------------------------------------------------------

AnsiString RVIniKey(const AnsiString& key_format, const AnsiString& name) { return Format(key_format, {name}); }

// A value equal to def is not written, so the reader has to use the same default. Size 10, for
// instance, leaves no key and comes back as 10 because ReadIni also falls back on 10. Changing a
// default on one side alone changes the meaning of existing files.
void RVWriteIniInt(TIniFile& ini, const AnsiString& section, const AnsiString& key, int32_t value, int32_t def) {
  if (value != def) ini.WriteInteger(section, key, value);
}

// Flags are stored as the words Yes and No, the form RVReadIniBool understands. As with integers,
// a flag equal to def leaves no key.
void RVWriteIniBool(TIniFile& ini, const AnsiString& section, const AnsiString& key, bool value, bool def) {
  if (value != def) ini.WriteString(section, key, value ? "Yes" : "No");
}

// The default passes through the same text comparison as a stored value. Upper-casing accepts
// "yes" as well as "Yes", but any other text, such as "1" or "True", reads as false even where def
// is true.
bool RVReadIniBool(const TIniFile& ini, const AnsiString& section, const AnsiString& key, bool def) {
  return UpperCase(ini.ReadString(section, key, def ? "Yes" : "No")) == "YES";
}

// Cuts the value into pieces of at most 500 characters under numbered keys: 1200 characters give
// key_0 and key_1 with 500 each and key_2 with 200. An empty value writes no key at all, which
// RVReadLongString reads back as an empty string.
void RVWriteLongString(TIniFile& ini, const AnsiString& section, const AnsiString& key, const AnsiString& value) {
  constexpr size_t kPiece = 500;
  for (size_t i = 0, n = 0; i < value.size(); i += kPiece, ++n)
    ini.WriteString(section, key + "_" + IntToStr(static_cast<int64_t>(n)), value.substr(i, kPiece));
}

// Joins the pieces key_0, key_1 and so on in number order. There is no stored count, so the pieces
// must be numbered without a gap.
AnsiString RVReadLongString(const TIniFile& ini, const AnsiString& section, const AnsiString& key) {
  AnsiString result;
  for (int64_t n = 0;; ++n) {
    AnsiString piece = ini.ReadString(section, key + "_" + IntToStr(n), "");
    // The first absent or empty piece ends the value. The writer makes a piece only while
    // characters remain, so it produces no empty piece that could stop the reading early.
    if (piece.empty()) break;
    result += piece;
  }
  return result;
}

// ---- TCustomRVInfo -----------------------------------------------------------------------

TCustomRVInfo::TCustomRVInfo(TCollection* collection) : TCollectionItem(collection) {}

// Copies the fields shared by the style kinds. Derived classes copy their own fields first and
// then call this one, so a source of a different style kind still hands over these four. A source
// that is no style at all goes to the inherited Assign.
void TCustomRVInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TCustomRVInfo*>(source)) {
    BaseStyleNo = s->BaseStyleNo;
    StyleName = s->StyleName;
    Standard = s->Standard;
    StyleTemplateId = s->StyleTemplateId;
    return;
  }
  TCollectionItem::Assign(source);
}

// A style kind that does not override this equals nothing, not even itself.
bool TCustomRVInfo::SameProperties(TCustomRVInfo*, bool, bool) { return false; }
// With this default, MergeStyles in mode 0 finds no match for a style and appends it.
bool TCustomRVInfo::SameAsMapped(TCustomRVInfo*, const TRVIntegerList&) { return false; }
// With equal scores for all candidates, the general FindClosest settles on the first style of the
// collection.
int32_t TCustomRVInfo::Closeness(TCustomRVInfo*) { return 0; }

// ---- TCustomRVFontInfo -------------------------------------------------------------------

TCustomRVFontInfo::TCustomRVFontInfo(TCollection* collection) : TCustomRVInfo(collection) {
  StyleName = "Font Style";
}

// There is no early return after the copy: the call at the end has to run for a font style too,
// because the base class copies the name, the base style number, Standard and the template id.
void TCustomRVFontInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TCustomRVFontInfo*>(source)) {
    BiDiMode = s->BiDiMode;
    Jump = s->Jump;
    JumpCursor = s->JumpCursor;
    FontName = s->FontName;
    Size = s->Size;
    Color = s->Color;
    BackColor = s->BackColor;
    HoverColor = s->HoverColor;
    HoverBackColor = s->HoverBackColor;
    Style = s->Style;
    StyleEx = s->StyleEx;
    VShift = s->VShift;
    Charset = s->Charset;
    Protection = s->Protection;
    Options = s->Options;
    CharScale = s->CharScale;
    CharSpacing = s->CharSpacing;
  }
  TCustomRVInfo::Assign(source);
}

// Takes over the five attributes that a TFont shares with a style. Properties such as BackColor,
// CharScale, VShift and the link settings keep their values.
void TCustomRVFontInfo::AssignFont(const TFont& font) {
  FontName = font.Name();
  Size = font.Size();
  Color = font.Color();
  Style = font.Style();
  Charset = font.Charset();
}

// The reverse of AssignFont, covering the same five attributes. Overline, all caps, scaling and
// spacing are not passed on, so code that draws with the font has to handle them separately.
void TCustomRVFontInfo::AssignToFont(TFont& font) const {
  font.SetName(FontName);
  font.SetSize(Size);
  font.SetColor(Color);
  font.SetStyle(Style);
  font.SetCharset(Charset);
}

// Copies just the properties named in mask and leaves the rest as they are. Style, StyleEx and
// Options are sets whose members have their own mask entries, so they are copied member by member:
// with only rvfiBold in the mask, the source's italic flag has no effect here.
void TCustomRVFontInfo::AssignProperties(TCustomRVFontInfo* source, TRVFontInfoProperties mask) {
  // Copies one member in both directions: a bold flag that is absent in the source is removed
  // here, not just added when present.
  auto flag = [&](TRVFontInfoProperty p, TFontStyle fs) {
    if (mask.Contains(p)) {
      if (source->Style.Contains(fs))
        Style.Include(fs);
      else
        Style.Exclude(fs);
    }
  };
  if (mask.Contains(rvfiFontName)) FontName = source->FontName;
  if (mask.Contains(rvfiSize)) Size = source->Size;
  if (mask.Contains(rvfiCharset)) Charset = source->Charset;
  flag(rvfiBold, fsBold);
  flag(rvfiItalic, fsItalic);
  flag(rvfiUnderline, fsUnderline);
  flag(rvfiStrikeout, fsStrikeOut);
  if (mask.Contains(rvfiOverline)) StyleEx.Set(rvfsOverline, source->StyleEx.Contains(rvfsOverline));
  if (mask.Contains(rvfiAllCaps)) StyleEx.Set(rvfsAllCaps, source->StyleEx.Contains(rvfsAllCaps));
  if (mask.Contains(rvfiVShift)) VShift = source->VShift;
  if (mask.Contains(rvfiColor)) Color = source->Color;
  if (mask.Contains(rvfiBackColor)) BackColor = source->BackColor;
  if (mask.Contains(rvfiJump)) Jump = source->Jump;
  if (mask.Contains(rvfiHoverBackColor)) HoverBackColor = source->HoverBackColor;
  if (mask.Contains(rvfiHoverColor)) HoverColor = source->HoverColor;
  if (mask.Contains(rvfiJumpCursor)) JumpCursor = source->JumpCursor;
  if (mask.Contains(rvfiProtection)) Protection = source->Protection;
  if (mask.Contains(rvfiCharScale)) CharScale = source->CharScale;
  if (mask.Contains(rvfiBiDiMode)) BiDiMode = source->BiDiMode;
  if (mask.Contains(rvfiCharSpacing)) CharSpacing = source->CharSpacing;
  if (mask.Contains(rvfiHTMLCode)) Options.Set(rvteoHTMLCode, source->Options.Contains(rvteoHTMLCode));
  if (mask.Contains(rvfiRTFCode)) Options.Set(rvteoRTFCode, source->Options.Contains(rvteoRTFCode));
}

// Compares the visible and behavioural properties. BaseStyleNo, Standard and StyleTemplateId take
// no part at this level. The hover colours and the cursor count only for links, so two ordinary
// text styles with different JumpCursor values are still the same. The two flags are for derived
// classes and are ignored here.
bool TCustomRVFontInfo::SameProperties(TCustomRVInfo* value, bool, bool) {
  auto* v = dynamic_cast<TCustomRVFontInfo*>(value);
  if (v == nullptr) return false;
  bool same = Size == v->Size && Charset == v->Charset && Style == v->Style && StyleEx == v->StyleEx &&
              SameFontName(FontName, v->FontName) && VShift == v->VShift && Color == v->Color &&
              BackColor == v->BackColor && Jump == v->Jump &&
              (!Jump || (HoverColor == v->HoverColor && HoverBackColor == v->HoverBackColor &&
                         JumpCursor == v->JumpCursor)) &&
              Protection == v->Protection && Options == v->Options && CharScale == v->CharScale &&
              CharSpacing == v->CharSpacing && BiDiMode == v->BiDiMode;
  if (same && CompareStyleNames) same = StyleName == v->StyleName;
  return same;
}

// Works like SameProperties, but skips the properties listed in ignore and splits the sets into
// single members, so that bold can be ignored while italic still counts. Unlike SameProperties it
// also compares BaseStyleNo unless told to ignore it.
bool TCustomRVFontInfo::SamePropertiesExcept(TCustomRVInfo* value, TRVFontInfoProperties ignore) {
  auto* v = dynamic_cast<TCustomRVFontInfo*>(value);
  if (v == nullptr) return false;
  // True only for a property that matters and is unequal, so the long conditions below stop at the
  // first real difference.
  auto differs = [&](TRVFontInfoProperty p, bool equal) { return !ignore.Contains(p) && !equal; };
  auto fs = [&](TFontStyle f) { return Style.Contains(f) == v->Style.Contains(f); };
  if (differs(rvfiSize, Size == v->Size) || differs(rvfiCharset, Charset == v->Charset) ||
      differs(rvfiBold, fs(fsBold)) || differs(rvfiItalic, fs(fsItalic)) || differs(rvfiUnderline, fs(fsUnderline)) ||
      differs(rvfiStrikeout, fs(fsStrikeOut)) ||
      differs(rvfiOverline, StyleEx.Contains(rvfsOverline) == v->StyleEx.Contains(rvfsOverline)) ||
      differs(rvfiAllCaps, StyleEx.Contains(rvfsAllCaps) == v->StyleEx.Contains(rvfsAllCaps)) ||
      differs(rvfiFontName, SameFontName(FontName, v->FontName)) || differs(rvfiVShift, VShift == v->VShift) ||
      differs(rvfiColor, Color == v->Color) || differs(rvfiBackColor, BackColor == v->BackColor) ||
      differs(rvfiJump, Jump == v->Jump))
    return false;
  // The link details are tested when this style is a link. When rvfiJump is ignored the other
  // style may not be one, and its stored hover values are compared all the same.
  if (Jump && (differs(rvfiHoverColor, HoverColor == v->HoverColor) ||
               differs(rvfiHoverBackColor, HoverBackColor == v->HoverBackColor) ||
               differs(rvfiJumpCursor, JumpCursor == v->JumpCursor)))
    return false;
  if (differs(rvfiProtection, Protection == v->Protection) ||
      differs(rvfiRTFCode, Options.Contains(rvteoRTFCode) == v->Options.Contains(rvteoRTFCode)) ||
      differs(rvfiHTMLCode, Options.Contains(rvteoHTMLCode) == v->Options.Contains(rvteoHTMLCode)) ||
      differs(rvfiCharScale, CharScale == v->CharScale) || differs(rvfiCharSpacing, CharSpacing == v->CharSpacing) ||
      differs(rvfiBiDiMode, BiDiMode == v->BiDiMode) || differs(rvfiBaseStyleNo, BaseStyleNo == v->BaseStyleNo))
    return false;
  if (CompareStyleNames && StyleName != v->StyleName) return false;
  return true;
}

// This class holds no reference that the mapping would translate, so plain equality is enough.
// TFontInfo adds the check of NextStyleNo.
bool TCustomRVFontInfo::SameAsMapped(TCustomRVInfo* value, const TRVIntegerList&) {
  return SameProperties(value, true, false);
}

// Adds up a likeness score for FindClosest; a higher score means a better substitute, and the
// figure has meaning only next to other scores for the same style. The weights set priorities: an
// equal font name brings 10000, while each of the six decoration flags brings 50000, so matching
// decoration outweighs matching the font.
int32_t TCustomRVFontInfo::Closeness(TCustomRVInfo* value) {
  auto* v = dynamic_cast<TCustomRVFontInfo*>(value);
  if (v == nullptr) return 0;
  int32_t r = CalcIntSimilarity(v->Size, Size, 10000);
  r = Add32(r, CalcIntSimilarity(v->VShift, VShift, 1000));
  r = Add32(r, CalcIntSimilarity(v->CharScale, CharScale, 300));
  r = Add32(r, CalcIntSimilarity(v->CharSpacing, CharSpacing, 1000));
  r = Add32(r, CalcColorSimilarity(v->Color, Color, 3333, 3000));
  r = Add32(r, CalcColorSimilarity(v->BackColor, BackColor, 10000, 50000));
  if (BiDiMode == v->BiDiMode) r = Add32(r, 10000);
  if (SameFontName(FontName, v->FontName)) r = Add32(r, 10000);
  for (TFontStyle f : {fsBold, fsItalic, fsUnderline, fsStrikeOut})
    if (Style.Contains(f) == v->Style.Contains(f)) r = Add32(r, 50000);
  for (TRVFontStyle f : {rvfsOverline, rvfsAllCaps})
    if (StyleEx.Contains(f) == v->StyleEx.Contains(f)) r = Add32(r, 50000);
  // Rewards agreement on whether there is any decoration at all. Bold against italic differs in
  // two flags, but both styles are decorated and still get these 50000; bold against plain text
  // does not.
  bool plain = Style == TFontStyles() && StyleEx.Empty();
  bool v_plain = v->Style == TFontStyles() && v->StyleEx.Empty();
  if (plain == v_plain) r = Add32(r, 50000);
  // Link details are weighed only between two links, and the hover colours at half the normal
  // colour weight, since they show only while the mouse is over the text.
  if (Jump && v->Jump) {
    if (JumpCursor == v->JumpCursor) r = Add32(r, 5000);
    r = Add32(r, CalcColorSimilarity(v->HoverColor, HoverColor, 3333, 3000) / 2);
    r = Add32(r, CalcColorSimilarity(v->HoverBackColor, HoverBackColor, 10000, 50000) / 2);
  }
  // The one outright deduction in this method: a style with different protection could let
  // protected text be edited or lock text that was free, so it loses 100000. The total may
  // therefore be negative.
  if (Protection != v->Protection) r = static_cast<int32_t>(CheckedSub(r, 100000));
  if (Options.Contains(rvteoHTMLCode) == v->Options.Contains(rvteoHTMLCode)) r = Add32(r, 50000);
  if (Options.Contains(rvteoRTFCode) == v->Options.Contains(rvteoRTFCode)) r = Add32(r, 50000);
  // A default charset is a partial match for a specific one and earns a quarter of the full
  // weight, 12500 instead of 50000. Two different specific charsets earn nothing.
  if (Charset == v->Charset)
    r = Add32(r, 50000);
  else if (Charset == DEFAULT_CHARSET || v->Charset == DEFAULT_CHARSET)
    r = Add32(r, 12500);
  return r;
}

// Writes the style under keys built from kf, a format with one %s for the property name: with
// "Text0%s" the size goes to "Text0Size". Each default given here has to equal the fallback in
// ReadIni.
void TCustomRVFontInfo::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  auto key = [&](const char* k) { return RVIniKey(kf, k); };
  ini.WriteString(section, key("StyleName"), StyleName);
  RVWriteIniInt(ini, section, key("BaseStyleNo"), BaseStyleNo, -1);
  RVWriteIniInt(ini, section, key("Standard"), Standard ? 1 : 0, 1);
  ini.WriteString(section, key("Name"), FontName);
  // Written even when it is No, because ReadIni takes a missing Jump key as a sign to use the
  // caller's defaults for both the link flag and the cursor.
  ini.WriteString(section, key("Jump"), Jump ? "Yes" : "No");
  RVWriteIniInt(ini, section, key("Size"), Size, 10);
  RVWriteIniInt(ini, section, key("Color"), Color, clWindowText);
  RVWriteIniInt(ini, section, key("BackColor"), BackColor, clNone);
  RVWriteIniInt(ini, section, key("HoverBackColor"), HoverBackColor, clNone);
  RVWriteIniInt(ini, section, key("HoverColor"), HoverColor, clNone);
  RVWriteIniInt(ini, section, key("JumpCursor"), JumpCursor, crJump);
  RVWriteIniInt(ini, section, key("Charset"), Charset, DEFAULT_CHARSET);
  RVWriteIniInt(ini, section, key("CharScale"), CharScale, 100);
  RVWriteIniInt(ini, section, key("CharSpacing"), CharSpacing, 0);
  RVWriteIniInt(ini, section, key("BiDiMode"), BiDiMode, rvbdUnspecified);
  RVWriteIniBool(ini, section, key("Bold"), Style.Contains(fsBold), false);
  RVWriteIniBool(ini, section, key("Underline"), Style.Contains(fsUnderline), false);
  RVWriteIniBool(ini, section, key("StrikeOut"), Style.Contains(fsStrikeOut), false);
  RVWriteIniBool(ini, section, key("Italic"), Style.Contains(fsItalic), false);
  RVWriteIniBool(ini, section, key("Overline"), StyleEx.Contains(rvfsOverline), false);
  RVWriteIniBool(ini, section, key("Caps"), StyleEx.Contains(rvfsAllCaps), false);
  // The set is stored as a number limited to its low 11 bits, the same mask that ReadIni applies.
  RVWriteIniInt(ini, section, key("Protection"), Protection.ToBits() & 0x7FF, 0);
  RVWriteIniBool(ini, section, key("RTFCode"), Options.Contains(rvteoRTFCode), false);
  RVWriteIniBool(ini, section, key("HTMLCode"), Options.Contains(rvteoHTMLCode), false);
  RVWriteIniInt(ini, section, key("VShift"), VShift, 0);
}

// Fills the style from INI keys, with a fallback for each missing one. The values jump_by_default
// and def_jump_cursor come from the caller and serve only where the file says nothing about Jump.
void TCustomRVFontInfo::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf,
                                bool jump_by_default, TCursor def_jump_cursor) {
  auto key = [&](const char* k) { return RVIniKey(kf, k); };
  StyleName = ini.ReadString(section, key("StyleName"), "Font Style");
  BaseStyleNo = ini.ReadInteger(section, key("BaseStyleNo"), -1);
  Standard = ini.ReadInteger(section, key("Standard"), 1) != 0;
  FontName = ini.ReadString(section, key("Name"), "Arial");
  // The presence of the Jump key decides where both link settings come from. A JumpCursor key
  // without a Jump key is not looked at.
  if (ini.ValueExists(section, key("Jump"))) {
    Jump = RVReadIniBool(ini, section, key("Jump"), false);
    JumpCursor = static_cast<TCursor>(ini.ReadInteger(section, key("JumpCursor"), crJump));
  } else {
    Jump = jump_by_default;
    JumpCursor = def_jump_cursor;
  }
  Size = ini.ReadInteger(section, key("Size"), 10);
  Color = ini.ReadInteger(section, key("Color"), clWindowText);
  BackColor = ini.ReadInteger(section, key("BackColor"), clNone);
  HoverBackColor = ini.ReadInteger(section, key("HoverBackColor"), clNone);
  HoverColor = ini.ReadInteger(section, key("HoverColor"), clNone);
  Charset = static_cast<TFontCharset>(ini.ReadInteger(section, key("Charset"), DEFAULT_CHARSET));
  CharScale = ini.ReadInteger(section, key("CharScale"), 100);
  CharSpacing = ini.ReadInteger(section, key("CharSpacing"), 0);
  // Read into an integer first, so that the range can be tested before the value becomes an
  // enumerator.
  int32_t bidi = ini.ReadInteger(section, key("BiDiMode"), rvbdUnspecified);
  // An ordinal outside the enumeration would give an invalid value; keep the default.
  BiDiMode = bidi >= rvbdUnspecified && bidi <= rvbdRightToLeft ? static_cast<TRVBiDiMode>(bidi) : rvbdUnspecified;
  // The sets are emptied first because the lines below only add members. Without this, a style
  // that was bold before the call would stay bold when the file has no Bold key.
  Style = TFontStyles();
  StyleEx = TRVFontStyles();
  Options = TRVTextOptions();
  if (RVReadIniBool(ini, section, key("Bold"), false)) Style.Include(fsBold);
  if (RVReadIniBool(ini, section, key("Underline"), false)) Style.Include(fsUnderline);
  if (RVReadIniBool(ini, section, key("StrikeOut"), false)) Style.Include(fsStrikeOut);
  if (RVReadIniBool(ini, section, key("Italic"), false)) Style.Include(fsItalic);
  if (RVReadIniBool(ini, section, key("Overline"), false)) StyleEx.Include(rvfsOverline);
  if (RVReadIniBool(ini, section, key("Caps"), false)) StyleEx.Include(rvfsAllCaps);
  if (RVReadIniBool(ini, section, key("RTFCode"), false)) Options.Include(rvteoRTFCode);
  if (RVReadIniBool(ini, section, key("HTMLCode"), false)) Options.Include(rvteoHTMLCode);
  // Keeps the low 11 bits, so higher bits in an edited file cannot put unknown members into the
  // set. The unsigned cast makes the masking well defined for negative numbers too.
  Protection = TRVProtectOptions::FromBits(
      static_cast<uint16_t>(static_cast<uint32_t>(ini.ReadInteger(section, key("Protection"), 0)) & 0x7FF));
  // WriteIni produces no such key; where a file has it, it switches on two protection options.
  // This has to come after Protection is assigned, since that assignment replaces the whole set.
  if (RVReadIniBool(ini, section, key("SingleSymbols"), false)) {
    Protection.Include(rvprStyleProtect);
    Protection.Include(rvprDoNotAutoSwitch);
  }
  VShift = ini.ReadInteger(section, key("VShift"), 0);
  // A file can hold any number, so size, scaling, spacing and shift are brought into range once
  // everything has been read.
  BoundValues();
}

// Limits the numeric properties through the shared bounds functions. Colours, sets and style
// references are not touched. TFontInfos::BoundValuesRead applies it to a whole collection.
void TCustomRVFontInfo::BoundValues() {
  Size = RVFontSizeBounds(Size);
  CharScale = RVCharScaleBounds(CharScale);
  CharSpacing = RVMeasureBounds(CharSpacing);
  VShift = RVMeasureBounds(VShift);
}

namespace {

// Builds the value of the CSS text-decoration property, joining several decorations with spaces,
// as in "underline overline". With no decoration it gives "none" rather than an empty string, so
// the result can be written and compared directly.
AnsiString Decoration(const TCustomRVFontInfo& f) {
  AnsiString s;
  if (f.Style.Contains(fsUnderline)) RV_AddStrWithSpace(s, "underline");
  if (f.Style.Contains(fsStrikeOut)) RV_AddStrWithSpace(s, "line-through");
  if (f.StyleEx.Contains(rvfsOverline)) RV_AddStrWithSpace(s, "overline");
  return s.empty() ? AnsiString("none") : s;
}

// CSS output keeps just the direction of the shift, not its amount: 5 and 20 both give "super", -5
// gives "sub" and 0 gives an empty string.
AnsiString VAlignWord(int32_t vshift) { return vshift > 0 ? "super" : vshift < 0 ? "sub" : ""; }

}  // namespace

// Writes CSS declarations for this style without a selector or braces. With a base, only what
// differs from it is written, on the understanding that the base's rule also applies to the text;
// without one, most properties are spelled out. A property switched off here but on in the base
// needs an explicit declaration, or the base's value would show through.
void TCustomRVFontInfo::WriteCSS(TStream& stream, TCustomRVFontInfo* base, bool multiline, bool utf8) {
  // Every declaration starts with a space, so declarations written on one line stay apart;
  // multiline adds a line break after each.
  auto put = [&](const AnsiString& decl) {
    AnsiString s = " " + decl;
    if (multiline) s += "\r\n";
    stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
  };
  if (base == nullptr || base->Size != Size) put(Format("font-size: %dpt;", {Size}));
  if (base == nullptr ? BiDiMode != rvbdUnspecified : base->BiDiMode != BiDiMode) {
    // Indexed by the enumerator's value, so the order of the words has to follow TRVBiDiMode.
    // ReadIni keeps BiDiMode inside the enumeration, which this lookup relies on.
    static const char* const kDir[] = {"inherit", "ltr", "rtl"};
    put(Format("direction: %s;", {kDir[BiDiMode]}));
  }
  if (base == nullptr || !SameFontName(base->FontName, FontName)) {
    // The name Symbol is replaced by a list of fonts with wide Unicode coverage. That list is
    // already quoted and must not go through RV_CSSQuotedName, which handles a single name; the
    // other names are converted first when the output is UTF-8.
    AnsiString family;
    if (SameText(FontName, "Symbol"))
      family = "'Arial Unicode MS', 'Lucida Sans Unicode', 'Arial'";
    else
      family = RV_CSSQuotedName(utf8 ? AnsiToUtf8(FontName) : FontName);
    put(Format("font-family: %s;", {family}));
  }
  bool italic = Style.Contains(fsItalic), bold = Style.Contains(fsBold);
  // Without a base, "normal" is written out too, so the rule does not depend on what the
  // surrounding element says.
  if (base == nullptr || base->Style.Contains(fsItalic) != italic)
    put(Format("font-style: %s;", {italic ? "italic" : "normal"}));
  if (base == nullptr || base->Style.Contains(fsBold) != bold)
    put(Format("font-weight: %s;", {bold ? "bold" : "normal"}));
  // A browser gives a link its own colour: a link style states its colour even where the
  // base has the same.
  if (base == nullptr || base->Color != Color || Jump) put(Format("color: %s;", {RV_GetHTMLColor(Color, false)}));
  if (base == nullptr ? CharSpacing != 0 : base->CharSpacing != CharSpacing)
    put(Format("letter-spacing: %dpx;", {CharSpacing}));
  // Two one-sided tests: caps are declared when the base lacks them, and cancelled with "none"
  // only when the base has them. Without a base, text without caps needs no declaration.
  bool caps = StyleEx.Contains(rvfsAllCaps);
  bool base_caps = base != nullptr && base->StyleEx.Contains(rvfsAllCaps);
  if (caps && !base_caps) put("text-transform: uppercase;");
  if (!caps && base_caps) put("text-transform: none;");
  // Without a base, a style with no background gets a declaration only in single-line output;
  // multiline output leaves it out. With a base, any difference is written, including a return to
  // no background.
  if (base == nullptr ? (BackColor != clNone || !multiline) : base->BackColor != BackColor)
    put(Format("background-color: %s;", {RV_GetCSSColor(BackColor)}));
  // With a base, the words are compared and not the numbers: shifts of 5 and 10 both mean "super",
  // so nothing needs to be written.
  AnsiString valign = VAlignWord(VShift);
  if (base == nullptr ? VShift != 0 : VAlignWord(base->VShift) != valign) {
    // Where the base is raised or lowered and this style is not, the text returns to the
    // base line.
    put(Format("vertical-align: %s;", {valign.empty() ? AnsiString("baseline") : valign}));
  }
  // A link with no decoration states "none" even where the base agrees, because browsers underline
  // links by themselves.
  AnsiString deco = Decoration(*this);
  if (base == nullptr || Decoration(*base) != deco || (Jump && deco == "none"))
    put(Format("text-decoration: %s;", {deco}));
}

// ---- TFontInfo ----------------------------------------------------------------------------

TFontInfo::TFontInfo(TCollection* collection) : TCustomRVFontInfo(collection) {}

// Copies the fields that only TFontInfo has and lets the base class do the rest, so a plain
// TCustomRVFontInfo source leaves NextStyleNo, Unicode and ModifiedProperties as they were.
void TFontInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TFontInfo*>(source)) {
    NextStyleNo = s->NextStyleNo;
    Unicode = s->Unicode;
    ModifiedProperties = s->ModifiedProperties;
  }
  TCustomRVFontInfo::Assign(source);
}

// Adds the fields of this class to the inherited comparison. With ignore_references the next-style
// index is left out, which is needed when the two styles live in different collections and their
// indexes are numbered differently. Against a value that is not a TFontInfo the inherited answer
// stands.
bool TFontInfo::SameProperties(TCustomRVInfo* value, bool ignore_references, bool ignore_list_id) {
  if (!TCustomRVFontInfo::SameProperties(value, ignore_references, ignore_list_id)) return false;
  if (auto* v = dynamic_cast<TFontInfo*>(value)) {
    return Unicode == v->Unicode && ModifiedProperties == v->ModifiedProperties &&
           StyleTemplateId == v->StyleTemplateId && (ignore_references || NextStyleNo == v->NextStyleNo);
  }
  return true;
}

// The template id and ModifiedProperties are compared whatever ignore contains, so a search by
// mask does not return a style that belongs to another template.
bool TFontInfo::SamePropertiesExcept(TCustomRVInfo* value, TRVFontInfoProperties ignore) {
  if (!TCustomRVFontInfo::SamePropertiesExcept(value, ignore)) return false;
  if (auto* v = dynamic_cast<TFontInfo*>(value)) {
    return (ignore.Contains(rvfiUnicode) || Unicode == v->Unicode) &&
           (ignore.Contains(rvfiNextStyleNo) || NextStyleNo == v->NextStyleNo) &&
           StyleTemplateId == v->StyleTemplateId && ModifiedProperties == v->ModifiedProperties;
  }
  return true;
}

// Compares a style of an incoming collection with one of the receiving collection. The references
// are first left out, because the raw indexes belong to different numberings, and NextStyleNo is
// then translated through the mapping.
bool TFontInfo::SameAsMapped(TCustomRVInfo* value, const TRVIntegerList& mapping) {
  if (!SameProperties(value, true, false)) return false;
  if (auto* v = dynamic_cast<TFontInfo*>(value)) {
    if (NextStyleNo < 0) return true;
    // If this style continues with incoming style 2 and mapping holds 7 at position 2, the other
    // style has to continue with style 7 to count as the same.
    if (NextStyleNo < mapping.Count()) return mapping.Items(NextStyleNo) == v->NextStyleNo;
    NextStyleNo = -1;
  }
  return true;
}

// The inherited part writes the shared keys with the same kf, so the names added here must not
// clash with those.
void TFontInfo::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  TCustomRVFontInfo::WriteIni(ini, section, kf);
  RVWriteIniInt(ini, section, RVIniKey(kf, "NextStyleNo"), NextStyleNo, -1);
  RVWriteIniBool(ini, section, RVIniKey(kf, "Unicode"), Unicode, false);
}

void TFontInfo::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf, bool jump_by_default,
                        TCursor def_jump_cursor) {
  TCustomRVFontInfo::ReadIni(ini, section, kf, jump_by_default, def_jump_cursor);
  NextStyleNo = ini.ReadInteger(section, RVIniKey(kf, "NextStyleNo"), -1);
  Unicode = RVReadIniBool(ini, section, RVIniKey(kf, "Unicode"), false);
}

// ---- Collections ---------------------------------------------------------------------------

TCustomRVInfos::TCustomRVInfos(TPersistent* owner, ItemFactory item_class)
    : TCollection(std::move(item_class)), owner_(owner) {}

// Copying to a string list gives the style names in collection order, so a position in the list is
// also the style's index. Unnamed or equally named styles keep their own line.
void TCustomRVInfos::AssignTo(TPersistent* dest) {
  if (auto* list = dynamic_cast<TStrings*>(dest)) {
    list->Clear();
    for (int32_t i = 0; i < Count(); ++i) list->Add(Info(i)->StyleName);
    return;
  }
  TCollection::AssignTo(dest);
}

// Returns the index of the style with the highest Closeness, or -1 for an empty collection. The
// strict comparison keeps the first of several equal scores.
int32_t TCustomRVInfos::FindClosest(TCustomRVInfo* style) {
  int32_t best = -1, best_score = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    int32_t score = style->Closeness(Info(i));
    // The test for best < 0 accepts the first candidate whatever its score. Scores can be
    // negative, so starting from 0 alone would reject a collection in which everything fits badly.
    if (best < 0 || score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

// Translates the base style number from the incoming numbering to this collection's. Negative
// numbers mean no reference and stay. Overrides call this first and then translate their own
// references.
void TCustomRVInfos::FixMergedReferences(TCustomRVInfo* style, const TRVIntegerList& mapping, const TRVIntegerList*) {
  if (style->BaseStyleNo >= 0) style->BaseStyleNo = mapping.Items(style->BaseStyleNo);
}

// Brings the styles of source into this collection and fills mapping so that entry i is the index
// here for source style i. Mode 0 reuses equal styles and appends the others, mode 1 picks the
// closest existing style and appends nothing, and other modes append everything. Example for mode
// 0: with A, B coming in and B, X present, A is appended as 2 and B is found at 0, so mapping
// becomes 2, 0.
void TCustomRVInfos::MergeStyles(TCustomRVInfos* source, int32_t mode, TRVIntegerList& mapping,
                                 const TRVIntegerList* text_mapping) {
  mapping.Clear();
  mapping.SetCapacity(source->Count());
  // Styles from this index on are the ones added by this call. Both the renumbering and the undo
  // step below depend on it, so it has to be taken before the first Add.
  const int32_t first_new = Count();
  // Lists: two numbered incoming lists never share one list of this collection, or their
  // numbering would run together.
  const bool lists = dynamic_cast<TRVListInfos*>(this) != nullptr;
  // Indexes of lists here that already stand for a numbered incoming list. The vector stays empty
  // for text and paragraph styles, so the check has no effect on them.
  std::vector<int32_t> used_lists;
  auto used = [&](int32_t j) { return std::find(used_lists.begin(), used_lists.end(), j) != used_lists.end(); };
  for (int32_t i = 0; i < source->Count(); ++i) {
    TCustomRVInfo* s = source->Info(i);
    int32_t index = -1;
    switch (mode) {
      case 0: {
        // The same position is tried first. When two documents share a style table, each style
        // then keeps its number, even if an equal style stands earlier in the collection.
        if (i < Count() && !used(i) && s->SameAsMapped(Info(i), mapping)) {
          index = i;
        } else {
          for (int32_t j = 0; j < Count() && index < 0; ++j)
            if (!used(j) && s->SameAsMapped(Info(j), mapping)) index = j;
        }
        if (index < 0) {
          // The index is taken before Add, which puts the new style at the end: the old count is
          // exactly the new style's position.
          index = Count();
          auto* added = static_cast<TCustomRVInfo*>(Add());
          added->Assign(s);
          // An added list stays the list it was (copying gives no id).
          if (auto* l = dynamic_cast<TRVListInfo*>(added)) l->SetListId(static_cast<TRVListInfo*>(s)->GetListId());
        }
        // Recorded both for a reused list and for an appended one, since Count grows during the
        // loop and a later incoming list could otherwise match the one just appended.
        if (lists && static_cast<TRVListInfo*>(s)->HasNumbering()) used_lists.push_back(index);
        break;
      }
      case 1:
        // With an empty collection FindClosest returns -1, and that is what goes into the mapping.
        index = FindClosest(s);
        break;
      default:
        index = Count();
        static_cast<TCustomRVInfo*>(Add())->Assign(s);
        break;
    }
    // One entry is added per incoming style, whichever mode ran, so positions in the mapping line
    // up with positions in source. SameAsMapped relies on the entries made so far.
    mapping.Add(index);
  }
  try {
    // References are renumbered in a second pass because a style may refer to one that comes
    // later: if incoming style 0 continues with style 1, the new place of 1 is unknown until the
    // mapping is complete. Reused styles lie before first_new and already hold valid numbers.
    for (int32_t i = first_new; i < Count(); ++i) {
      TCustomRVInfo* style = Info(i);
      if (ResetStandardOnMerge) style->Standard = false;
      FixMergedReferences(style, mapping, text_mapping);
    }
  } catch (...) {
    // A reference outside the incoming collection: leave this collection as it was rather
    // than keep half-merged styles whose references point anywhere.
    while (Count() > first_new) Delete(Count() - 1);
    // The caller still learns of the failure; the added styles have been removed, last one first,
    // so the remaining indexes did not shift.
    throw;
  }
}

// The factory is copied for the base class and then moved into item_class_. Bases are initialised
// before members, so the parameter is still intact when it is copied. The own copy is needed later
// to make the substitute style in Items.
TFontInfos::TFontInfos(TPersistent* owner, ItemFactory item_class)
    : TCustomRVInfos(owner, item_class), item_class_(std::move(item_class)) {}

// The substitute style is made with a null collection, so no collection frees it and it has to be
// deleted here.
TFontInfos::~TFontInfos() { delete invalid_item_; }

// Gives a usable style for any index. An index out of range yields one shared substitute, made on
// first use from style 0 and coloured white on red so that the bad reference shows in the text.
// The collection owns it, and it does not follow later changes to style 0.
TFontInfo* TFontInfos::Items(int32_t index) {
  if (index >= 0 && index < Count()) return static_cast<TFontInfo*>(TCollection::Items(index));
  if (invalid_item_ == nullptr) {
    // The factory may return an item that is not a TFontInfo. In that case the pointer guard frees
    // it at the end of the block and a plain TFontInfo is used instead; otherwise release hands
    // over the ownership.
    std::unique_ptr<TCollectionItem> made(item_class_(nullptr));
    invalid_item_ = dynamic_cast<TFontInfo*>(made.get());
    if (invalid_item_)
      made.release();
    else
      invalid_item_ = new TFontInfo(nullptr);
    if (Count() > 0) invalid_item_->Assign(TCollection::Items(0));
    // Set after the copy from style 0, which would otherwise overwrite the warning colours.
    invalid_item_->BackColor = clRed;
    invalid_item_->Color = clWhite;
  }
  return invalid_item_;
}

// Brings the numbers of the styles already in the collection into range. It changes them in place
// and keeps indexes and references.
void TFontInfos::BoundValuesRead() {
  for (int32_t i = 0; i < Count(); ++i) Items(i)->BoundValues();
}

// Finds a style that agrees with the wanted one in the properties of mask; the rest are ignored.
// The base style is tried first so that text keeps its current style when that already fits.
// Returns -1 when nothing fits, leaving it to the caller to add a style.
int32_t TFontInfos::FindMatchingStyle(int32_t base_style_no, TFontInfo* style, TRVFontInfoProperties mask) {
  TRVFontInfoProperties ignore = RVAllFontInfoProperties - mask;
  if (style->SamePropertiesExcept(Items(base_style_no), ignore)) return base_style_no;
  for (int32_t i = 0; i < Count(); ++i)
    if (i != base_style_no && style->SamePropertiesExcept(Items(i), ignore)) return i;
  return -1;
}

// Finds a non-Unicode style with the given charset that otherwise equals the base style, or
// returns -1. The base itself is the answer when it already has that charset and is not Unicode.
int32_t TFontInfos::FindStyleWithCharset(int32_t base_style_no, TFontCharset charset) {
  TFontInfo* base = Items(base_style_no);
  if (base->Charset == charset && !base->Unicode) return base_style_no;
  for (int32_t i = 0; i < Count(); ++i) {
    TFontInfo* f = Items(i);
    // The cheap tests come first. Only charset and the Unicode flag may differ, so a style with
    // another next style or base style is passed over.
    if (i != base_style_no && f->Charset == charset && !f->Unicode &&
        base->SamePropertiesExcept(f, {rvfiCharset, rvfiUnicode}))
      return i;
  }
  return -1;
}

// Prefers candidates of the same nature over a higher score: a link is replaced by the
// best-scoring link, even when an ordinary style scores better. Styles of another class use the
// general search.
int32_t TFontInfos::FindClosest(TCustomRVInfo* style) {
  auto* s = dynamic_cast<TFontInfo*>(style);
  if (s == nullptr) return TCustomRVInfos::FindClosest(style);
  // Passes of decreasing strictness: same Jump and Unicode, same Jump, same Unicode, all.
  for (int pass = 0; pass < 4; ++pass) {
    int32_t best = -1, best_score = 0;
    for (int32_t i = 0; i < Count(); ++i) {
      TFontInfo* f = Items(i);
      bool jump_ok = f->Jump == s->Jump, uni_ok = f->Unicode == s->Unicode;
      // Each pass scans the whole collection under its own condition. The last accepts everything,
      // so only an empty collection reaches the final -1.
      bool ok = pass == 0 ? jump_ok && uni_ok : pass == 1 ? jump_ok : pass == 2 ? uni_ok : true;
      if (!ok) continue;
      int32_t score = s->Closeness(f);
      if (best < 0 || score > best_score) {
        best = i;
        best_score = score;
      }
    }
    // Any candidate in a strict pass ends the search, and the looser passes are not tried for a
    // better score.
    if (best >= 0) return best;
  }
  return -1;
}

// The next-style number points into the same collection as the style itself, so it goes through
// the same mapping as BaseStyleNo.
void TFontInfos::FixMergedReferences(TCustomRVInfo* style, const TRVIntegerList& mapping,
                                     const TRVIntegerList* text_mapping) {
  TCustomRVInfos::FixMergedReferences(style, mapping, text_mapping);
  auto* f = static_cast<TFontInfo*>(style);
  if (f->NextStyleNo >= 0) f->NextStyleNo = mapping.Items(f->NextStyleNo);
}

// ---- TRVRect --------------------------------------------------------------------------------

void TRVRect::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVRect*>(source)) {
    Top = s->Top;
    Left = s->Left;
    Right = s->Right;
    Bottom = s->Bottom;
    return;
  }
  TPersistent::Assign(source);
}

// Copies only the sides whose flag is true. Note the order of the flags: left, top, right, bottom.
void TRVRect::AssignValidSides(TRVRect* source, bool valid_left, bool valid_top, bool valid_right, bool valid_bottom) {
  if (valid_left) Left = source->Left;
  if (valid_top) Top = source->Top;
  if (valid_right) Right = source->Right;
  if (valid_bottom) Bottom = source->Bottom;
}

void TRVRect::SetAll(int32_t value) { Top = Left = Right = Bottom = value; }

// Treats the four amounts as the fields of a TRect. The result is a set of side widths and not an
// area.
void TRVRect::AssignToRect(TRect& r) const {
  r.Left = Left;
  r.Top = Top;
  r.Right = Right;
  r.Bottom = Bottom;
}

// Here r holds side widths too: each one is raised to this object's value where that is larger,
// and never lowered.
void TRVRect::MaxWith(TRect& r) const {
  r.Left = std::max(r.Left, Left);
  r.Top = std::max(r.Top, Top);
  r.Right = std::max(r.Right, Right);
  r.Bottom = std::max(r.Bottom, Bottom);
}

// Moves the edges outward, so left and top are subtracted while right and bottom are added. Sides
// of 2, 3, 4 and 5 (left, top, right, bottom) turn the rectangle 10, 10, 50, 50 into 8, 7, 54, 55.
void TRVRect::InflateRect(TRect& r) const {
  r.Left -= Left;
  r.Top -= Top;
  r.Right += Right;
  r.Bottom += Bottom;
}

// As InflateRect, for a rectangle in device units. Horizontal and vertical amounts are converted
// separately because a device can have different resolutions in the two directions.
void TRVRect::InflateRectScaled(TRect& r, const TRVScreenAndDevice& sd) const {
  r.Left -= RV_XToDevice(Left, sd);
  r.Top -= RV_YToDevice(Top, sd);
  r.Right += RV_XToDevice(Right, sd);
  r.Bottom += RV_YToDevice(Bottom, sd);
}

bool TRVRect::IsEqual(const TRVRect* v) const {
  return Top == v->Top && Left == v->Left && Right == v->Right && Bottom == v->Bottom;
}

// A true flag means that the side is ignored, the opposite sense of the flags in AssignValidSides.
bool TRVRect::IsEqualExcept(const TRVRect* v, bool il, bool it, bool ir, bool ib) const {
  return (il || Left == v->Left) && (it || Top == v->Top) && (ir || Right == v->Right) && (ib || Bottom == v->Bottom);
}

// Sums the likeness of the four sides. The caller chooses the weight to suit its other terms;
// borders and backgrounds here pass 100.
int32_t TRVRect::Closeness(const TRVRect* v, int32_t weight) const {
  int32_t r = CalcIntSimilarity(Left, v->Left, weight);
  r = Add32(r, CalcIntSimilarity(Top, v->Top, weight));
  r = Add32(r, CalcIntSimilarity(Right, v->Right, weight));
  return Add32(r, CalcIntSimilarity(Bottom, v->Bottom, weight));
}

void TRVRect::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) const {
  RVWriteIniInt(ini, section, RVIniKey(kf, "Left"), Left, 0);
  RVWriteIniInt(ini, section, RVIniKey(kf, "Right"), Right, 0);
  RVWriteIniInt(ini, section, RVIniKey(kf, "Top"), Top, 0);
  RVWriteIniInt(ini, section, RVIniKey(kf, "Bottom"), Bottom, 0);
}

// Missing sides read as 0, which matches the default that WriteIni leaves out. The bounds are
// applied at once, so an owner that reads its offsets this way has them in range.
void TRVRect::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  Left = ini.ReadInteger(section, RVIniKey(kf, "Left"), 0);
  Right = ini.ReadInteger(section, RVIniKey(kf, "Right"), 0);
  Top = ini.ReadInteger(section, RVIniKey(kf, "Top"), 0);
  Bottom = ini.ReadInteger(section, RVIniKey(kf, "Bottom"), 0);
  BoundValues();
}

void TRVRect::BoundValues() {
  for (int32_t* v : {&Left, &Right, &Top, &Bottom}) *v = RVMeasureBounds(*v);
}

// ---- TRVBooleanRect ---------------------------------------------------------------------------

void TRVBooleanRect::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVBooleanRect*>(source)) {
    Top = s->Top;
    Left = s->Left;
    Right = s->Right;
    Bottom = s->Bottom;
    return;
  }
  TPersistent::Assign(source);
}

void TRVBooleanRect::SetAll(bool value) { Top = Left = Right = Bottom = value; }

// Takes the sides in the order left, top, right, bottom, the same as IsEqualToValues. Four
// booleans in a row are easy to swap without the compiler noticing.
void TRVBooleanRect::SetValues(bool left, bool top, bool right, bool bottom) {
  Left = left;
  Top = top;
  Right = right;
  Bottom = bottom;
}

void TRVBooleanRect::AssignValidSides(TRVBooleanRect* source, bool valid_left, bool valid_top, bool valid_right,
                                      bool valid_bottom) {
  if (valid_left) Left = source->Left;
  if (valid_top) Top = source->Top;
  if (valid_right) Right = source->Right;
  if (valid_bottom) Bottom = source->Bottom;
}

bool TRVBooleanRect::IsEqual(const TRVBooleanRect* v) const { return IsEqualToValues(v->Left, v->Top, v->Right, v->Bottom); }

bool TRVBooleanRect::IsEqualToValues(bool left, bool top, bool right, bool bottom) const {
  return Left == left && Top == top && Right == right && Bottom == bottom;
}

bool TRVBooleanRect::IsAllEqual(bool value) const { return IsEqualToValues(value, value, value, value); }

bool TRVBooleanRect::IsEqualExcept(const TRVBooleanRect* v, bool il, bool it, bool ir, bool ib) const {
  return (il || Left == v->Left) && (it || Top == v->Top) && (ir || Right == v->Right) && (ib || Bottom == v->Bottom);
}

// The default is true, unlike most flags in these files: a side is shown unless a key says No.
// ReadIni has to use the same default.
void TRVBooleanRect::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) const {
  RVWriteIniBool(ini, section, RVIniKey(kf, "Left"), Left, true);
  RVWriteIniBool(ini, section, RVIniKey(kf, "Right"), Right, true);
  RVWriteIniBool(ini, section, RVIniKey(kf, "Top"), Top, true);
  RVWriteIniBool(ini, section, RVIniKey(kf, "Bottom"), Bottom, true);
}

void TRVBooleanRect::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  Left = RVReadIniBool(ini, section, RVIniKey(kf, "Left"), true);
  Right = RVReadIniBool(ini, section, RVIniKey(kf, "Right"), true);
  Top = RVReadIniBool(ini, section, RVIniKey(kf, "Top"), true);
  Bottom = RVReadIniBool(ini, section, RVIniKey(kf, "Bottom"), true);
}

// ---- TRVBorder ----------------------------------------------------------------------------------

void TRVBorder::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVBorder*>(source)) {
    Color = s->Color;
    Style = s->Style;
    Width = s->Width;
    InternalWidth = s->InternalWidth;
    visible_borders_.Assign(&s->visible_borders_);
    border_offsets_.Assign(&s->border_offsets_);
    return;
  }
  TPersistent::Assign(source);
}

// Draws around rect without scaling. The rectangle is first widened by the offsets, so the lines
// stand off from the text by those distances; DoDraw then adds further lines outward.
void TRVBorder::Draw(const TRect& rect, TCanvas& canvas) const {
  if (Style == rvbNone) return;
  TRect r = rect;
  border_offsets_.InflateRect(r);
  DoDraw(r, canvas, Width, InternalWidth, 1, 0);
}

// The line width, the gap and the one-pixel step are all converted with the vertical scale. Using
// one scale gives the four sides the same thickness on a device with unequal resolutions, while
// the offsets keep their own direction.
void TRVBorder::DrawScaled(const TRect& rect, TCanvas& canvas, int32_t color_mode, const TRVScreenAndDevice& sd) const {
  if (Style == rvbNone) return;
  TRect r = rect;
  border_offsets_.InflateRectScaled(r, sd);
  DoDraw(r, canvas, RV_YToDevice(Width, sd), RV_YToDevice(InternalWidth, sd), RV_YToDevice(1, sd), color_mode);
}

// Draws one frame per line of the border, from the inside outward, growing the rectangle between
// frames. It is passed by value, so the caller's copy stays unchanged. The width, gap and
// one_pixel arguments are in device units.
void TRVBorder::DoDraw(TRect r, TCanvas& canvas, int32_t width, int32_t internal_width, int32_t one_pixel,
                       int32_t color_mode) const {
  TPen& pen = canvas.Pen();
  pen.Style = psInsideFrame;
  // Colour modes from 3 upward draw in black, so the border stays visible; lower modes leave the
  // choice to RV_ColorForPrintMode.
  pen.Color = color_mode >= 3 ? clBlack : RV_ColorForPrintMode(Color, color_mode);
  // Both thick styles consist of two lines, like the double one; one of them is drawn at twice the
  // width.
  int32_t lines = Style == rvbSingle ? 1 : Style == rvbTriple ? 3 : 2;
  for (int32_t i = 0; i < lines; ++i) {
    // Frame 0 is the innermost, so the thick line is the first frame for rvbThickInside and the
    // last one for rvbThickOutside.
    bool thick = (Style == rvbThickInside && i == 0) || (Style == rvbThickOutside && i == lines - 1);
    pen.Width = thick ? 2 * width : width;
    // Each side is drawn there and back: LineTo leaves out its end point, and the return stroke
    // starts on that point, so the corners get filled.
    if (visible_borders_.Top) {
      canvas.MoveTo(r.Left, r.Top);
      canvas.LineTo(r.Right, r.Top);
      canvas.LineTo(r.Left, r.Top);
    }
    if (visible_borders_.Right) {
      canvas.MoveTo(r.Right, r.Top);
      canvas.LineTo(r.Right, r.Bottom);
      canvas.LineTo(r.Right, r.Top);
    }
    if (visible_borders_.Bottom) {
      canvas.MoveTo(r.Right, r.Bottom);
      canvas.LineTo(r.Left, r.Bottom);
      canvas.LineTo(r.Right, r.Bottom);
    }
    if (visible_borders_.Left) {
      canvas.MoveTo(r.Left, r.Bottom);
      canvas.LineTo(r.Left, r.Top);
      canvas.LineTo(r.Left, r.Bottom);
    }
    // The extra pixel makes the gap come out right. With lines of width 1 and a gap of 2, the left
    // lines stand at 10 and 7, leaving pixels 8 and 9 free.
    int32_t grow = internal_width + one_pixel;
    r.Left -= grow;
    r.Top -= grow;
    r.Right += grow;
    r.Bottom += grow;
    // Tests the unscaled Width, so screen and printer take the same branch. A line of width 1
    // drawn at double width cannot be centred on a pixel, and the shift by one pixel on two sides
    // evens out the gap.
    if (Width == 1) {
      if (Style == rvbThickOutside) {
        r.Right += one_pixel;
        r.Bottom += one_pixel;
      } else if (Style == rvbThickInside) {
        r.Left -= one_pixel;
        r.Top -= one_pixel;
      }
    }
  }
  pen.Width = 1;
}

bool TRVBorder::IsEqual(const TRVBorder* v) const {
  return Style == v->Style && Color == v->Color && Width == v->Width && InternalWidth == v->InternalWidth &&
         border_offsets_.IsEqual(&v->border_offsets_) && visible_borders_.IsEqual(&v->visible_borders_);
}

// Each side of the offsets and of the visibility has its own entry in the set, so a single side
// can be ignored. The entries are passed on in the order left, top, right, bottom.
bool TRVBorder::IsEqualExcept(const TRVBorder* v, TRVParaInfoProperties ig) const {
  return (ig.Contains(rvpiBorder_Style) || Style == v->Style) && (ig.Contains(rvpiBorder_Color) || Color == v->Color) &&
         (ig.Contains(rvpiBorder_Width) || Width == v->Width) &&
         (ig.Contains(rvpiBorder_InternalWidth) || InternalWidth == v->InternalWidth) &&
         border_offsets_.IsEqualExcept(&v->border_offsets_, ig.Contains(rvpiBorder_BO_Left),
                                       ig.Contains(rvpiBorder_BO_Top), ig.Contains(rvpiBorder_BO_Right),
                                       ig.Contains(rvpiBorder_BO_Bottom)) &&
         visible_borders_.IsEqualExcept(&v->visible_borders_, ig.Contains(rvpiBorder_Vis_Left),
                                        ig.Contains(rvpiBorder_Vis_Top), ig.Contains(rvpiBorder_Vis_Right),
                                        ig.Contains(rvpiBorder_Vis_Bottom));
}

// Copies the parts named in vp. The casts remove const only because AssignValidSides takes a plain
// pointer; it reads from the source and does not change it.
void TRVBorder::AssignValidProperties(const TRVBorder* s, TRVParaInfoProperties vp) {
  if (vp.Contains(rvpiBorder_Style)) Style = s->Style;
  if (vp.Contains(rvpiBorder_Color)) Color = s->Color;
  if (vp.Contains(rvpiBorder_Width)) Width = s->Width;
  if (vp.Contains(rvpiBorder_InternalWidth)) InternalWidth = s->InternalWidth;
  border_offsets_.AssignValidSides(const_cast<TRVRect*>(&s->border_offsets_), vp.Contains(rvpiBorder_BO_Left),
                                   vp.Contains(rvpiBorder_BO_Top), vp.Contains(rvpiBorder_BO_Right),
                                   vp.Contains(rvpiBorder_BO_Bottom));
  visible_borders_.AssignValidSides(const_cast<TRVBooleanRect*>(&s->visible_borders_),
                                    vp.Contains(rvpiBorder_Vis_Left), vp.Contains(rvpiBorder_Vis_Top),
                                    vp.Contains(rvpiBorder_Vis_Right), vp.Contains(rvpiBorder_Vis_Bottom));
}

// Scores the borders side by side, counting a side as shown only if the style is not rvbNone. Two
// paragraphs without borders get 4 times 20000, that is 80000; no border against a full box gets
// -80000. So having a border or not weighs more than its exact look.
int32_t TRVBorder::Closeness(const TRVBorder* v) const {
  const bool mine[4] = {visible_borders_.Left, visible_borders_.Top, visible_borders_.Right, visible_borders_.Bottom};
  const bool theirs[4] = {v->visible_borders_.Left, v->visible_borders_.Top, v->visible_borders_.Right,
                          v->visible_borders_.Bottom};
  const int32_t off_mine[4] = {border_offsets_.Left, border_offsets_.Top, border_offsets_.Right, border_offsets_.Bottom};
  const int32_t off_theirs[4] = {v->border_offsets_.Left, v->border_offsets_.Top, v->border_offsets_.Right,
                                 v->border_offsets_.Bottom};
  bool shown_a[4], shown_b[4];
  int32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    shown_a[k] = Style != rvbNone && mine[k];
    shown_b[k] = v->Style != rvbNone && theirs[k];
    if (shown_a[k] && shown_b[k]) ++n;
  }
  int32_t r = 0;
  if (n > 0) {
    int32_t one = CalcColorSimilarity(Color, v->Color, 3333, 3000);
    one = Add32(one, CalcIntSimilarity(Width, v->Width, 1000));
    one = Add32(one, CalcIntSimilarity(InternalWidth, v->InternalWidth, 1000));
    if (Style == v->Style) one = Add32(one, 1000);
    // The likeness of colour, widths and style counts once for each side shown in both borders, so
    // a difference in a full box matters more than one in a single line.
    r = static_cast<int32_t>(CheckedMul(one, n));
  }
  // Offsets are compared only where both borders show the side, because on a hidden side they are
  // not visible.
  for (int k = 0; k < 4; ++k) {
    if (!shown_a[k] && !shown_b[k])
      r = Add32(r, 20000);
    else if (shown_a[k] != shown_b[k])
      r = static_cast<int32_t>(CheckedSub(r, 20000));
    else
      r = Add32(r, CalcIntSimilarity(off_mine[k], off_theirs[k], 100));
  }
  return r;
}

// Gives the thickness of one side with all its lines and gaps. A thick style has one line of
// double width and one of single width, hence three widths and one gap. With Width 1 and
// InternalWidth 2, a triple border comes to 3 + 4 = 7.
int32_t TRVBorder::GetTotalWidth() const {
  switch (Style) {
    case rvbSingle: return Width;
    case rvbDouble: return 2 * Width + InternalWidth;
    case rvbTriple: return 3 * Width + 2 * InternalWidth;
    case rvbThickInside:
    case rvbThickOutside: return 3 * Width + InternalWidth;
    default: return 0;
  }
}

void TRVBorder::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) const {
  RVWriteIniInt(ini, section, RVIniKey(kf, "Width"), Width, 1);
  RVWriteIniInt(ini, section, RVIniKey(kf, "Style"), Style, rvbNone);
  RVWriteIniInt(ini, section, RVIniKey(kf, "Color"), Color, clWindowText);
  RVWriteIniInt(ini, section, RVIniKey(kf, "InternalWidth"), InternalWidth, 1);
  // The name passed in carries its own %s, so the result is again a key format: "Border%s" becomes
  // "BorderOffsets%s", and the rectangle makes "BorderOffsetsLeft" from that.
  border_offsets_.WriteIni(ini, section, RVIniKey(kf, "Offsets%s"));
  visible_borders_.WriteIni(ini, section, RVIniKey(kf, "Visible%s"));
}

void TRVBorder::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  Width = ini.ReadInteger(section, RVIniKey(kf, "Width"), 1);
  int32_t style = ini.ReadInteger(section, RVIniKey(kf, "Style"), rvbNone);
  // An ordinal outside the enumeration is no border style; it reads as none.
  Style = style >= rvbNone && style <= rvbThickOutside ? static_cast<TRVBorderStyle>(style) : rvbNone;
  Color = ini.ReadInteger(section, RVIniKey(kf, "Color"), clWindowText);
  InternalWidth = ini.ReadInteger(section, RVIniKey(kf, "InternalWidth"), 1);
  border_offsets_.ReadIni(ini, section, RVIniKey(kf, "Offsets%s"));
  visible_borders_.ReadIni(ini, section, RVIniKey(kf, "Visible%s"));
  BoundValues();
}

void TRVBorder::BoundValues() {
  Width = RVBorderWidthBounds(Width);
  InternalWidth = RVBorderWidthBounds(InternalWidth);
  border_offsets_.BoundValues();
}

// ---- TRVBackgroundRect ------------------------------------------------------------------------

void TRVBackgroundRect::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVBackgroundRect*>(source)) {
    Color = s->Color;
    border_offsets_.Assign(&s->border_offsets_);
    return;
  }
  TPersistent::Assign(source);
}

// Draw does not add the offsets itself: the caller widens the rectangle with this method, or with
// PrepareDrawScaled on a device, and passes the result on.
void TRVBackgroundRect::PrepareDraw(TRect& r) const { border_offsets_.InflateRect(r); }

void TRVBackgroundRect::PrepareDrawScaled(TRect& r, const TRVScreenAndDevice& sd) const {
  border_offsets_.InflateRectScaled(r, sd);
}

// Fills the given rectangle, unless there is no colour or colour mode 3 or 4 asks for no
// background. It leaves a solid pen and a clear brush behind rather than the previous settings.
void TRVBackgroundRect::Draw(const TRect& rect, TCanvas& canvas, int32_t color_mode) const {
  if (Color == clNone || color_mode == 3 || color_mode == 4) return;
  canvas.Brush().SetStyle(bsSolid);
  canvas.Brush().SetColor(RV_ColorForPrintMode(Color, color_mode));
  canvas.Pen().Style = psClear;
  // Rectangle leaves out the right and bottom edges, and with a clear pen nothing else covers
  // them, hence the extra pixel.
  canvas.Rectangle(rect.Left, rect.Top, rect.Right + 1, rect.Bottom + 1);
  canvas.Pen().Style = psSolid;
  canvas.Brush().SetStyle(bsClear);
}

bool TRVBackgroundRect::IsEqual(const TRVBackgroundRect* v) const {
  return Color == v->Color && border_offsets_.IsEqual(&v->border_offsets_);
}

bool TRVBackgroundRect::IsEqualExcept(const TRVBackgroundRect* v, TRVParaInfoProperties ig) const {
  return (ig.Contains(rvpiBackground_Color) || Color == v->Color) &&
         border_offsets_.IsEqualExcept(&v->border_offsets_, ig.Contains(rvpiBackground_BO_Left),
                                       ig.Contains(rvpiBackground_BO_Top), ig.Contains(rvpiBackground_BO_Right),
                                       ig.Contains(rvpiBackground_BO_Bottom));
}

void TRVBackgroundRect::AssignValidProperties(const TRVBackgroundRect* s, TRVParaInfoProperties vp) {
  if (vp.Contains(rvpiBackground_Color)) Color = s->Color;
  border_offsets_.AssignValidSides(const_cast<TRVRect*>(&s->border_offsets_), vp.Contains(rvpiBackground_BO_Left),
                                   vp.Contains(rvpiBackground_BO_Top), vp.Contains(rvpiBackground_BO_Right),
                                   vp.Contains(rvpiBackground_BO_Bottom));
}

// The colour dominates with weights of 10000 and 50000, against 100 for each side of the offsets.
int32_t TRVBackgroundRect::Closeness(const TRVBackgroundRect* v) const {
  return Add32(CalcColorSimilarity(Color, v->Color, 10000, 50000), border_offsets_.Closeness(&v->border_offsets_, 100));
}

void TRVBackgroundRect::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) const {
  RVWriteIniInt(ini, section, RVIniKey(kf, "Color"), Color, clNone);
  border_offsets_.WriteIni(ini, section, RVIniKey(kf, "Offsets%s"));
}

void TRVBackgroundRect::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  Color = ini.ReadInteger(section, RVIniKey(kf, "Color"), clNone);
  border_offsets_.ReadIni(ini, section, RVIniKey(kf, "Offsets%s"));
}

// ---- Tab stops ------------------------------------------------------------------------------

void TRVTabInfo::SetPosition(int32_t value) {
  // An unchanged position returns early, which avoids sorting the whole collection for nothing.
  if (value == position_) return;
  position_ = value;
  // A new position can change the order, so the collection is sorted at once and this stop may get
  // another index. Code that sets positions in a loop has to allow for that. A stop outside a
  // TRVTabInfos just stores the value.
  if (auto* tabs = dynamic_cast<TRVTabInfos*>(Collection())) tabs->SortTabs();
}

void TRVTabInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVTabInfo*>(source)) {
    // Sorting may move this stop to another index, but the object stays the same, so the two
    // assignments after it still reach the right stop.
    SetPosition(s->position_);
    Align = s->Align;
    Leader = s->Leader;
    return;
  }
  TCollectionItem::Assign(source);
}

// Makes a readable label, for example "left at 48 (......)" for a stop with a dot as leader, which
// is repeated six times. An alignment beyond the table reads as "left"; the table has to follow
// the order of TRVTabAlign.
AnsiString TRVTabInfo::DisplayName() const {
  static const char* const kAlign[] = {"left", "right", "center"};
  AnsiString r = AnsiString(kAlign[Align <= rvtaCenter ? Align : rvtaLeft]) + " at " + IntToStr(position_);
  if (!Leader.empty()) {
    r += " (";
    for (int i = 0; i < 6; ++i) r += Leader;
    r += ")";
  }
  return r;
}

// Puts the stops in ascending order of position, as RVGetNextTab needs. The pointers are gathered
// and sorted first because SetIndex changes the collection's own order during the second loop. The
// stable sort keeps stops at equal positions in their previous order.
void TRVTabInfos::SortTabs() {
  std::vector<TRVTabInfo*> tabs;
  for (int32_t i = 0; i < Count(); ++i) tabs.push_back(Items(i));
  std::stable_sort(tabs.begin(), tabs.end(),
                   [](const TRVTabInfo* a, const TRVTabInfo* b) { return a->Position() < b->Position(); });
  BeginUpdate();
  try {
    // Filling the places from the front means that a stop already placed is not moved again by the
    // later ones.
    for (int32_t i = 0; i < static_cast<int32_t>(tabs.size()); ++i) tabs[i]->SetIndex(i);
  } catch (...) {
    // BeginUpdate must be matched by EndUpdate on this path too, or the collection would stay in
    // its updating state.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Compares by index, which works because both collections are kept in order of position.
bool TRVTabInfos::IsEqual(const TRVTabInfos* value) const {
  if (Count() != value->Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    const TRVTabInfo* a = Items(i);
    const TRVTabInfo* b = value->Items(i);
    if (a->Position() != b->Position() || a->Align != b->Align || a->Leader != b->Leader) return false;
  }
  return true;
}

// Compares stops pairwise by index and charges 400 for each stop without a partner. With three
// stops against one, a single pair is scored and the two others cost 800, so the result can be
// negative.
int32_t TRVTabInfos::Closeness(const TRVTabInfos* value) const {
  const int32_t m = std::min(Count(), value->Count());
  int32_t r = 0;
  for (int32_t i = 0; i < m; ++i) {
    const TRVTabInfo* a = Items(i);
    const TRVTabInfo* b = value->Items(i);
    r = Add32(r, CalcIntSimilarity(a->Position(), b->Position(), 200));
    if (a->Align == b->Align) r = Add32(r, 100);
    if (a->Leader == b->Leader) r = Add32(r, 50);
  }
  int32_t extra = Count() - m + value->Count() - m;
  return static_cast<int32_t>(CheckedSub(r, static_cast<int32_t>(CheckedMul(extra, int32_t{400}))));
}

// The number follows the property name. With kf "Para0Tab%s", the count goes to "Para0TabTabCount"
// and the position of the first stop to "Para0TabTabPos0"; the doubled Tab is part of the file
// format, and ReadIni builds the same keys.
void TRVTabInfos::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) const {
  RVWriteIniInt(ini, section, RVIniKey(kf, "TabCount"), Count(), 0);
  const AnsiString item_format = RVIniKey(kf, "") + "Tab%s";
  for (int32_t i = 0; i < Count(); ++i) {
    const TRVTabInfo* t = Items(i);
    const AnsiString n = IntToStr(i);
    RVWriteIniInt(ini, section, RVIniKey(item_format, "Pos") + n, t->Position(), 0);
    RVWriteIniInt(ini, section, RVIniKey(item_format, "Align") + n, t->Align, 0);
    if (!t->Leader.empty()) ini.WriteString(section, RVIniKey(item_format, "Leader") + n, t->Leader);
  }
}

void TRVTabInfos::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  // Existing stops are removed first, so reading replaces the list and does not add to it.
  Clear();
  // Bounded before any tab stop is made: a file may name any count.
  const int32_t count = std::clamp(ini.ReadInteger(section, RVIniKey(kf, "TabCount"), 0), 0, RV_MAX_INI_TAB_COUNT);
  const AnsiString item_format = RVIniKey(kf, "") + "Tab%s";
  for (int32_t i = 0; i < count; ++i) {
    const AnsiString n = IntToStr(i);
    TRVTabInfo* t = Add();
    int32_t align = ini.ReadInteger(section, RVIniKey(item_format, "Align") + n, 0);
    t->Align = align >= rvtaLeft && align <= rvtaCenter ? static_cast<TRVTabAlign>(align) : rvtaLeft;
    t->Leader = ini.ReadString(section, RVIniKey(item_format, "Leader") + n, "");
    // The position comes last because setting it sorts the collection. The loop uses the number in
    // the key and the pointer t, not the stop's index, so a move does no harm, and stops may stand
    // in the file in any order.
    t->SetPosition(RVTabPositionBounds(ini.ReadInteger(section, RVIniKey(item_format, "Pos") + n, 0)));
  }
}

void TRVTabInfos::BoundValues() {
  // Bounding keeps the order of the stops (the bound is monotonic).
  for (int32_t i = 0; i < Count(); ++i) Items(i)->SetPosition(RVTabPositionBounds(Items(i)->Position()));
}

// ---- Paragraph styles -------------------------------------------------------------------------

TCustomRVParaInfo::TCustomRVParaInfo(TCollection* collection) : TCustomRVInfo(collection), tabs_(this) {
  StyleName = "Paragraph Style";
}

// Copies the paragraph properties, with the border, background and tab stops copied through their
// own Assign. The inherited call at the end runs for each source and adds the general style
// fields.
void TCustomRVParaInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TCustomRVParaInfo*>(source)) {
    FirstIndent = s->FirstIndent;
    LeftIndent = s->LeftIndent;
    RightIndent = s->RightIndent;
    SpaceBefore = s->SpaceBefore;
    SpaceAfter = s->SpaceAfter;
    LineSpacing = s->LineSpacing;
    LineSpacingType = s->LineSpacingType;
    Alignment = s->Alignment;
    border_.Assign(&s->border_);
    background_.Assign(&s->background_);
    Options = s->Options;
    BiDiMode = s->BiDiMode;
    tabs_.Assign(&s->tabs_);
  }
  TCustomRVInfo::Assign(source);
}

// Copies just the properties named in mask. The border and the background receive the whole mask
// and pick out their own entries, down to single sides, while the tab stops are replaced as one
// list.
void TCustomRVParaInfo::AssignProperties(TCustomRVParaInfo* s, TRVParaInfoProperties mask) {
  if (mask.Contains(rvpiFirstIndent)) FirstIndent = s->FirstIndent;
  if (mask.Contains(rvpiLeftIndent)) LeftIndent = s->LeftIndent;
  if (mask.Contains(rvpiRightIndent)) RightIndent = s->RightIndent;
  if (mask.Contains(rvpiSpaceBefore)) SpaceBefore = s->SpaceBefore;
  if (mask.Contains(rvpiSpaceAfter)) SpaceAfter = s->SpaceAfter;
  if (mask.Contains(rvpiAlignment)) Alignment = s->Alignment;
  if (mask.Contains(rvpiLineSpacing)) LineSpacing = s->LineSpacing;
  if (mask.Contains(rvpiLineSpacingType)) LineSpacingType = s->LineSpacingType;
  background_.AssignValidProperties(&s->background_, mask);
  border_.AssignValidProperties(&s->border_, mask);
  // Pairs each mask entry with its option. An option added here also belongs in
  // SamePropertiesExcept, or searches by mask would not notice it.
  static constexpr std::pair<TRVParaInfoProperty, TRVParaOption> kOptions[] = {
      {rvpiNoWrap, rvpaoNoWrap},
      {rvpiReadOnly, rvpaoReadOnly},
      {rvpiStyleProtect, rvpaoStyleProtect},
      {rvpiDoNotWantReturns, rvpaoDoNotWantReturns},
      {rvpiKeepLinesTogether, rvpaoKeepLinesTogether},
      {rvpiKeepWithNext, rvpaoKeepWithNext}};
  for (auto [p, o] : kOptions)
    if (mask.Contains(p)) Options.Set(o, s->Options.Contains(o));
  if (mask.Contains(rvpiTabs)) tabs_.Assign(&s->tabs_);
  if (mask.Contains(rvpiBiDiMode)) BiDiMode = s->BiDiMode;
}

// Tells whether the spacing departs from normal single lines. The neutral value depends on the
// type: 100 for percent, 0 for the other types.
bool TCustomRVParaInfo::IsLineSpacingSet() const {
  return LineSpacingType == rvlsPercent ? LineSpacing != 100 : LineSpacing > 0;
}

// Compares the paragraph settings including borders and tabs. Name, Standard, base style and
// template id are not part of it, apart from the name while CompareStyleNames is set.
bool TCustomRVParaInfo::SameProperties(TCustomRVInfo* value, bool, bool) {
  auto* v = dynamic_cast<TCustomRVParaInfo*>(value);
  if (v == nullptr) return false;
  bool same = Alignment == v->Alignment && FirstIndent == v->FirstIndent && LeftIndent == v->LeftIndent &&
              RightIndent == v->RightIndent && SpaceBefore == v->SpaceBefore && SpaceAfter == v->SpaceAfter &&
              LineSpacing == v->LineSpacing && LineSpacingType == v->LineSpacingType && Options == v->Options &&
              BiDiMode == v->BiDiMode && background_.IsEqual(&v->background_) && tabs_.IsEqual(&v->tabs_) &&
              border_.IsEqual(&v->border_);
  if (same && CompareStyleNames) same = StyleName == v->StyleName;
  return same;
}

// As SameProperties, but without the properties in ignore, and with the options compared one by
// one. The border and background take the same set and skip single sides.
bool TCustomRVParaInfo::SamePropertiesExcept(TCustomRVInfo* value, TRVParaInfoProperties ignore) {
  auto* v = dynamic_cast<TCustomRVParaInfo*>(value);
  if (v == nullptr) return false;
  auto differs = [&](TRVParaInfoProperty p, bool equal) { return !ignore.Contains(p) && !equal; };
  auto opt = [&](TRVParaOption o) { return Options.Contains(o) == v->Options.Contains(o); };
  if (differs(rvpiAlignment, Alignment == v->Alignment) || differs(rvpiFirstIndent, FirstIndent == v->FirstIndent) ||
      differs(rvpiLeftIndent, LeftIndent == v->LeftIndent) || differs(rvpiRightIndent, RightIndent == v->RightIndent) ||
      differs(rvpiSpaceBefore, SpaceBefore == v->SpaceBefore) || differs(rvpiSpaceAfter, SpaceAfter == v->SpaceAfter) ||
      differs(rvpiLineSpacing, LineSpacing == v->LineSpacing) ||
      differs(rvpiLineSpacingType, LineSpacingType == v->LineSpacingType) ||
      differs(rvpiNoWrap, opt(rvpaoNoWrap)) || differs(rvpiReadOnly, opt(rvpaoReadOnly)) ||
      differs(rvpiStyleProtect, opt(rvpaoStyleProtect)) ||
      differs(rvpiDoNotWantReturns, opt(rvpaoDoNotWantReturns)) ||
      differs(rvpiKeepLinesTogether, opt(rvpaoKeepLinesTogether)) ||
      differs(rvpiKeepWithNext, opt(rvpaoKeepWithNext)) || differs(rvpiBiDiMode, BiDiMode == v->BiDiMode) ||
      differs(rvpiTabs, tabs_.IsEqual(&v->tabs_)))
    return false;
  if (!background_.IsEqualExcept(&v->background_, ignore) || !border_.IsEqualExcept(&v->border_, ignore))
    return false;
  if (CompareStyleNames && StyleName != v->StyleName) return false;
  return true;
}

bool TCustomRVParaInfo::SameAsMapped(TCustomRVInfo* value, const TRVIntegerList&) {
  return SameProperties(value, true, false);
}

// Scores the likeness for FindClosest. ReadOnly has the heaviest weight of the options, 100000,
// since a wrong match would change whether the text can be edited; the two page-break options
// count only 500 each.
int32_t TCustomRVParaInfo::Closeness(TCustomRVInfo* value) {
  auto* v = dynamic_cast<TCustomRVParaInfo*>(value);
  if (v == nullptr) return 0;
  int32_t r = CalcIntSimilarity(FirstIndent, v->FirstIndent, 1000);
  r = Add32(r, CalcIntSimilarity(LeftIndent, v->LeftIndent, 1000));
  r = Add32(r, CalcIntSimilarity(RightIndent, v->RightIndent, 1000));
  r = Add32(r, CalcIntSimilarity(SpaceBefore, v->SpaceBefore, 1000));
  r = Add32(r, CalcIntSimilarity(SpaceAfter, v->SpaceAfter, 1000));
  r = Add32(r, background_.Closeness(&v->background_));
  r = Add32(r, tabs_.Closeness(&v->tabs_));
  r = Add32(r, border_.Closeness(&v->border_));
  if (Alignment == v->Alignment) r = Add32(r, 50000);
  if (BiDiMode == v->BiDiMode) r = Add32(r, 10000);
  static constexpr std::pair<TRVParaOption, int32_t> kOptionWeights[] = {
      {rvpaoNoWrap, 1000},           {rvpaoReadOnly, 100000},        {rvpaoStyleProtect, 1000},
      {rvpaoDoNotWantReturns, 10000}, {rvpaoKeepLinesTogether, 500}, {rvpaoKeepWithNext, 500}};
  for (auto [o, w] : kOptionWeights)
    if (Options.Contains(o) == v->Options.Contains(o)) r = Add32(r, w);
  // Amounts are compared only within one type, because 100 percent and 100 pixels have nothing in
  // common. With different types, 20000 is taken off if just one of the two departs from normal
  // spacing.
  if (LineSpacingType == v->LineSpacingType)
    r = Add32(r, CalcIntSimilarity(LineSpacing, v->LineSpacing, 5000));
  else if (IsLineSpacingSet() != v->IsLineSpacingSet())
    r = static_cast<int32_t>(CheckedSub(r, int32_t{20000}));
  return r;
}

// Border, background and tabs receive nested key formats, so all their keys begin with the style's
// own prefix. The defaults have to stay equal to those in ReadIni, notably 100 for LineSpacing.
void TCustomRVParaInfo::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  auto key = [&](const char* k) { return RVIniKey(kf, k); };
  ini.WriteString(section, key("StyleName"), StyleName);
  RVWriteIniInt(ini, section, key("BaseStyleNo"), BaseStyleNo, -1);
  RVWriteIniInt(ini, section, key("Standard"), Standard ? 1 : 0, 1);
  RVWriteIniInt(ini, section, key("SpaceBefore"), SpaceBefore, 0);
  RVWriteIniInt(ini, section, key("SpaceAfter"), SpaceAfter, 0);
  RVWriteIniInt(ini, section, key("LeftIndent"), LeftIndent, 0);
  RVWriteIniInt(ini, section, key("RightIndent"), RightIndent, 0);
  RVWriteIniInt(ini, section, key("FirstIndent"), FirstIndent, 0);
  RVWriteIniInt(ini, section, key("LineSpacing"), LineSpacing, 100);
  RVWriteIniInt(ini, section, key("LSType"), LineSpacingType, 0);
  RVWriteIniInt(ini, section, key("Alignment"), Alignment, 0);
  RVWriteIniInt(ini, section, key("BiDiMode"), BiDiMode, 0);
  RVWriteIniBool(ini, section, key("NoWrap"), Options.Contains(rvpaoNoWrap), false);
  RVWriteIniBool(ini, section, key("ReadOnly"), Options.Contains(rvpaoReadOnly), false);
  RVWriteIniBool(ini, section, key("StyleProtect"), Options.Contains(rvpaoStyleProtect), false);
  RVWriteIniBool(ini, section, key("DoNotWantReturns"), Options.Contains(rvpaoDoNotWantReturns), false);
  RVWriteIniBool(ini, section, key("KeepLinesTogether"), Options.Contains(rvpaoKeepLinesTogether), false);
  RVWriteIniBool(ini, section, key("KeepWithNext"), Options.Contains(rvpaoKeepWithNext), false);
  border_.WriteIni(ini, section, key("Border%s"));
  background_.WriteIni(ini, section, key("Background%s"));
  tabs_.WriteIni(ini, section, key("Tab%s"));
}

void TCustomRVParaInfo::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  auto key = [&](const char* k) { return RVIniKey(kf, k); };
  // Out-of-range ordinals from a hand-edited file fall back to the defaults.
  auto ordinal = [&](const char* k, int32_t max) {
    int32_t v = ini.ReadInteger(section, key(k), 0);
    return v >= 0 && v <= max ? v : 0;
  };
  StyleName = ini.ReadString(section, key("StyleName"), "Paragraph Style");
  BaseStyleNo = ini.ReadInteger(section, key("BaseStyleNo"), -1);
  Standard = ini.ReadInteger(section, key("Standard"), 1) != 0;
  SpaceBefore = ini.ReadInteger(section, key("SpaceBefore"), 0);
  SpaceAfter = ini.ReadInteger(section, key("SpaceAfter"), 0);
  LeftIndent = ini.ReadInteger(section, key("LeftIndent"), 0);
  RightIndent = ini.ReadInteger(section, key("RightIndent"), 0);
  FirstIndent = ini.ReadInteger(section, key("FirstIndent"), 0);
  LineSpacing = ini.ReadInteger(section, key("LineSpacing"), 100);
  // The upper limit passed to ordinal is the last enumerator. If the enumeration grows, the limit
  // has to move along, or the new value would read back as 0.
  LineSpacingType = static_cast<TRVLineSpacingType>(ordinal("LSType", rvlsSpaceBetween));
  Alignment = static_cast<TRVAlignment>(ordinal("Alignment", rvaJustify));
  BiDiMode = static_cast<TRVBiDiMode>(ordinal("BiDiMode", rvbdRightToLeft));
  Options = {};
  Options.Set(rvpaoNoWrap, RVReadIniBool(ini, section, key("NoWrap"), false));
  Options.Set(rvpaoReadOnly, RVReadIniBool(ini, section, key("ReadOnly"), false));
  Options.Set(rvpaoStyleProtect, RVReadIniBool(ini, section, key("StyleProtect"), false));
  Options.Set(rvpaoDoNotWantReturns, RVReadIniBool(ini, section, key("DoNotWantReturns"), false));
  Options.Set(rvpaoKeepLinesTogether, RVReadIniBool(ini, section, key("KeepLinesTogether"), false));
  Options.Set(rvpaoKeepWithNext, RVReadIniBool(ini, section, key("KeepWithNext"), false));
  border_.ReadIni(ini, section, key("Border%s"));
  background_.ReadIni(ini, section, key("Background%s"));
  tabs_.ReadIni(ini, section, key("Tab%s"));
  BoundValues();
}

// Limits the measures and then the nested parts. LineSpacing goes through the same bounds whether
// it holds a percentage or a distance.
void TCustomRVParaInfo::BoundValues() {
  for (int32_t* v : {&FirstIndent, &LeftIndent, &RightIndent, &SpaceBefore, &SpaceAfter, &LineSpacing})
    *v = RVMeasureBounds(*v);
  border_.BoundValues();
  background_.BoundValues();
  tabs_.BoundValues();
}

namespace {

// Left covers the remaining values, so the function returns a word for any input.
const char* CSSAlignment(TRVAlignment a) {
  switch (a) {
    case rvaRight: return "right";
    case rvaCenter: return "center";
    case rvaJustify: return "justify";
    default: return "left";
  }
}

const char* CSSDirection(TRVBiDiMode m) {
  switch (m) {
    case rvbdLeftToRight: return "ltr";
    case rvbdRightToLeft: return "rtl";
    default: return "inherit";
  }
}

// A border without a colour counts as absent for CSS, even if it has a style. WriteCSS applies
// this test to the style and to its base alike.
bool HasCSSBorder(const TRVBorder& b) { return b.Style != rvbNone && b.Color != clNone; }

// Side amounts in the order that the CSS shorthands for margin and padding expect: top, right,
// bottom, left. The defaulted comparison covers all four.
struct Sides {
  int32_t top = 0, right = 0, bottom = 0, left = 0;
  bool operator==(const Sides&) const = default;
};

Sides SidesOf(const TRVRect& r) { return {r.Top, r.Right, r.Bottom, r.Left}; }

}  // namespace

// Writes the paragraph's CSS declarations, in full without a base and as differences with one.
// Border and background distances become padding, and the spacing around the paragraph becomes
// margins reduced by that padding. With skip_indents, neither the first-line indent nor the left
// margin is written.
void TCustomRVParaInfo::WriteCSS(TStream& stream, TCustomRVParaInfo* base, bool multiline, bool skip_left_alignment,
                                 bool skip_indents) {
  auto put = [&](const AnsiString& decl) {
    AnsiString text = " " + decl;
    if (multiline) text += "\r\n";
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  };
  // The skip flag matters only without a base. With one, a return to left alignment has to be
  // stated, or the base's alignment would remain.
  if (base == nullptr ? !(skip_left_alignment && Alignment == rvaLeft) : Alignment != base->Alignment)
    put(AnsiString("text-align: ") + CSSAlignment(Alignment) + ";");
  if (base == nullptr ? BiDiMode != rvbdUnspecified : BiDiMode != base->BiDiMode)
    put(AnsiString("direction: ") + CSSDirection(BiDiMode) + ";");
  if (!skip_indents && (base == nullptr || FirstIndent != base->FirstIndent))
    put("text-indent: " + IntToStr(FirstIndent) + "px;");
  if (LineSpacingType == rvlsPercent &&
      (base == nullptr ? LineSpacing != 100
                       : base->LineSpacingType == rvlsPercent && LineSpacing != base->LineSpacing)) {
    char frac[8];
    // Two digits are required: 105 percent must give "1.05", and without the leading zero it would
    // read "1.5". 150 percent gives "1.50". The absolute value keeps a minus sign out of the
    // fraction.
    std::snprintf(frac, sizeof frac, "%02d", std::abs(LineSpacing % 100));
    put("line-height: " + IntToStr(LineSpacing / 100) + "." + frac + ";");
  } else if (base != nullptr && base->LineSpacingType == rvlsPercent && base->LineSpacing != 100 &&
             LineSpacingType != rvlsPercent) {
    // Cancels a percentage set by the base when this style measures its line spacing in another
    // way.
    put("line-height: normal;");
  }
  // Declares an option that is on. One that is off needs a declaration only if the base has it, so
  // without a base nothing is written.
  auto option_decl = [&](TRVParaOption o, const char* on, const char* off) {
    if (Options.Contains(o))
      put(on);
    else if (base != nullptr && base->Options.Contains(o))
      put(off);
  };
  option_decl(rvpaoNoWrap, "white-space: nowrap;", "white-space: normal;");
  option_decl(rvpaoKeepLinesTogether, "page-break-inside: avoid;", "page-break-inside: auto;");
  option_decl(rvpaoKeepWithNext, "page-break-after: avoid;", "page-break-after: auto;");
  Sides p;
  if (HasCSSBorder(border_)) {
    put("border-color: " + RV_GetHTMLColor(border_.Color, false) + ";");
    // CSS has no counterpart for the triple and thick styles used here, so they appear as double
    // with their full total width.
    put(AnsiString("border-style: ") + (border_.Style == rvbSingle ? "solid" : "double") + ";");
    // The width of every line and gap together, as for other formats: a browser draws a
    // double border narrower than three pixels as one line.
    put("border-width: " + IntToStr(border_.GetTotalWidth()) + "px;");
    const TRVBooleanRect& vis = border_.VisibleBorders();
    // These come after the border-style and border-width declarations because a later declaration
    // overrides an earlier one: the full box is described first and the hidden sides are then
    // removed.
    if (!vis.Top) put("border-top: none;");
    if (!vis.Right) put("border-right: none;");
    if (!vis.Bottom) put("border-bottom: none;");
    if (!vis.Left) put("border-left: none;");
    p = SidesOf(border_.BorderOffsets());
  } else if (base != nullptr && HasCSSBorder(base->border_)) {
    put("border: none;");
  }
  Sides bp;
  if (base != nullptr && HasCSSBorder(base->border_)) bp = SidesOf(base->border_.BorderOffsets());
  if (base == nullptr ? background_.Color != clNone : background_.Color != base->background_.Color)
    put("background: " + RV_GetCSSColor(background_.Color) + ";");
  // The border and the background can each ask for a distance, but CSS has one padding per side,
  // so the larger wins: offsets of 4 and 6 give 6. Without a visible background its offsets have
  // no effect.
  if (background_.Color != clNone) {
    const TRVRect& o = background_.BorderOffsets();
    p.top = std::max(p.top, o.Top);
    p.right = std::max(p.right, o.Right);
    p.bottom = std::max(p.bottom, o.Bottom);
    p.left = std::max(p.left, o.Left);
  }
  if (base == nullptr || !(p == bp))
    put(Format("padding: %dpx %dpx %dpx %dpx;", {p.top, p.right, p.bottom, p.left}));
  // Padding already moves the text inward, so it is taken off the margin to keep the text where
  // the style puts it. SpaceBefore 10 with an offset of 4 gives padding 4 and margin 6. An offset
  // larger than the spacing gives a negative margin, which CSS allows.
  Sides m{SpaceBefore - p.top, RightIndent - p.right, SpaceAfter - p.bottom, LeftIndent - p.left};
  bool margins_differ = base == nullptr;
  if (base != nullptr) {
    Sides bm{base->SpaceBefore - bp.top, base->RightIndent - bp.right, base->SpaceAfter - bp.bottom,
             base->LeftIndent - bp.left};
    margins_differ = !(m == bm);
  }
  if (margins_differ) {
    // The sides are written one by one here, because the margin shorthand would also set the left
    // margin that the caller asked to leave out.
    if (skip_indents) {
      put("margin-top: " + IntToStr(m.top) + "px;");
      put("margin-right: " + IntToStr(m.right) + "px;");
      put("margin-bottom: " + IntToStr(m.bottom) + "px;");
    } else {
      put(Format("margin: %dpx %dpx %dpx %dpx;", {m.top, m.right, m.bottom, m.left}));
    }
  }
}

void TParaInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TParaInfo*>(source)) {
    NextParaNo = s->NextParaNo;
    DefStyleNo = s->DefStyleNo;
    ModifiedProperties1 = s->ModifiedProperties1;
    ModifiedProperties2 = s->ModifiedProperties2;
  }
  TCustomRVParaInfo::Assign(source);
}

// With ignore_references, the next paragraph style and the default text style are both left out,
// since their numbers mean nothing across two documents.
bool TParaInfo::SameProperties(TCustomRVInfo* value, bool ignore_references, bool ignore_list_id) {
  if (!TCustomRVParaInfo::SameProperties(value, ignore_references, ignore_list_id)) return false;
  if (auto* v = dynamic_cast<TParaInfo*>(value)) {
    return ModifiedProperties1 == v->ModifiedProperties1 && ModifiedProperties2 == v->ModifiedProperties2 &&
           StyleTemplateId == v->StyleTemplateId &&
           (ignore_references || (NextParaNo == v->NextParaNo && DefStyleNo == v->DefStyleNo));
  }
  return true;
}

// NextParaNo and DefStyleNo can be ignored through their own entries; the template id and the two
// ModifiedProperties sets are compared in each case.
bool TParaInfo::SamePropertiesExcept(TCustomRVInfo* value, TRVParaInfoProperties ignore) {
  if (!TCustomRVParaInfo::SamePropertiesExcept(value, ignore)) return false;
  if (auto* v = dynamic_cast<TParaInfo*>(value)) {
    return (ignore.Contains(rvpiNextParaNo) || NextParaNo == v->NextParaNo) &&
           (ignore.Contains(rvpiDefStyleNo) || DefStyleNo == v->DefStyleNo) &&
           StyleTemplateId == v->StyleTemplateId && ModifiedProperties1 == v->ModifiedProperties1 &&
           ModifiedProperties2 == v->ModifiedProperties2;
  }
  return true;
}

// Works as in TFontInfo: equality without references, then the next paragraph style translated
// through the mapping. DefStyleNo points into the text styles, for which this mapping says
// nothing, so it is not compared.
bool TParaInfo::SameAsMapped(TCustomRVInfo* value, const TRVIntegerList& mapping) {
  if (!SameProperties(value, true, false)) return false;
  if (auto* v = dynamic_cast<TParaInfo*>(value)) {
    if (NextParaNo < 0) return true;
    if (NextParaNo < mapping.Count()) return mapping.Items(NextParaNo) == v->NextParaNo;
    NextParaNo = -1;
  }
  return true;
}

void TParaInfo::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  TCustomRVParaInfo::WriteIni(ini, section, kf);
  RVWriteIniInt(ini, section, RVIniKey(kf, "NextParaNo"), NextParaNo, -1);
  RVWriteIniInt(ini, section, RVIniKey(kf, "DefStyleNo"), DefStyleNo, -1);
}

void TParaInfo::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  TCustomRVParaInfo::ReadIni(ini, section, kf);
  NextParaNo = ini.ReadInteger(section, RVIniKey(kf, "NextParaNo"), -1);
  DefStyleNo = ini.ReadInteger(section, RVIniKey(kf, "DefStyleNo"), -1);
}

// Finds where a tab character at x ends. Candidates are the paragraph's own stops, the indent
// edge, which acts as a stop without a leader, and beyond them a regular grid of def_tab_width.
// The stops must be in ascending order, because the first one that fits is taken. Positions are
// converted to device units before comparing.
void RVGetNextTab(const TCustomRVParaInfo* para, int32_t def_tab_width, int32_t x, const TRVScreenAndDevice& sd,
                  int32_t& position, AnsiString& leader, TRVTabAlign& align, TRVBiDiMode bidi, int32_t left_ref,
                  int32_t right_ref) {
  if (bidi == rvbdUnspecified) bidi = para->BiDiMode;
  const bool rtl = bidi == rvbdRightToLeft;
  // From here on g is the current place measured from the margin and h the indent edge on the same
  // scale. For right-to-left text both are moved to the right-hand reference, and the last step of
  // the function takes that shift back.
  int32_t g = x - sd.LeftMargin;
  int32_t h = left_ref;
  if (rtl) {
    g = g + right_ref - left_ref;
    h = right_ref;
  }
  // Set before the search, since the indent edge and the default grid have neither a leader nor a
  // special alignment.
  leader.clear();
  align = rvtaLeft;
  const TRVTabInfos& tabs = para->Tabs();
  bool found = false;
  int32_t result = 0;
  for (int32_t i = 0; i < tabs.Count() && !found; ++i) {
    const TRVTabInfo* t = tabs.Items(i);
    const int32_t p = RV_XToDevice(t->Position(), sd);
    // The indent edge wins when it lies ahead and before this stop. With g 10, h 30 and a stop at
    // 50, the tab ends at 30; with a stop at 20 it ends there. A stop exactly on the edge is
    // preferred, so its alignment and leader apply.
    if (h > g && p > h) {
      result = h;
      found = true;
    } else if (p > g) {
      result = p;
      leader = t->Leader;
      align = t->Align;
      found = true;
    }
  }
  if (!found) {
    // No stop lies ahead at this point. The edge is used if the last stop, where there is one,
    // lies before it.
    if (h > g && (tabs.Count() == 0 || RV_XToDevice(tabs.Items(tabs.Count() - 1)->Position(), sd) < h)) {
      result = h;
    } else {
      // A device coarser than the screen could turn a small width into 0: keep the grid at
      // least one unit wide rather than divide by zero.
      const int32_t w = std::max(1, RV_XToDevice(def_tab_width > 0 ? def_tab_width : 1, sd));
      // Gives the next grid line strictly beyond g for positions from 0 upward. With w 48, g 100
      // gives 148 / 48 = 3 and so 144, and g 96, which is itself on the grid, also moves on to
      // 144. A tab therefore has some width.
      result = (g + w) / w * w;
    }
  }
  position = result + sd.LeftMargin;
  if (rtl) position = position - right_ref + left_ref;
}

// As in TFontInfos, the base class gets a copy of the factory and the member takes the original,
// which Items needs for its substitute style.
TParaInfos::TParaInfos(TPersistent* owner, ItemFactory item_class)
    : TCustomRVInfos(owner, item_class), item_class_(std::move(item_class)) {}

// Frees the substitute, which belongs to no collection.
TParaInfos::~TParaInfos() { delete invalid_item_; }

void TParaInfos::BoundValuesRead() {
  for (int32_t i = 0; i < Count(); ++i) Items(i)->BoundValues();
}

// The paragraph counterpart of TFontInfos::Items: a bad index gives a shared substitute based on
// style 0, marked by a red frame. The pointer stays valid as long as this collection exists, and
// the caller must not delete it.
TParaInfo* TParaInfos::Items(int32_t index) {
  if (index >= 0 && index < Count()) return static_cast<TParaInfo*>(TCollection::Items(index));
  if (invalid_item_ == nullptr) {
    std::unique_ptr<TCollectionItem> made(item_class_(nullptr));
    invalid_item_ = dynamic_cast<TParaInfo*>(made.get());
    if (invalid_item_)
      made.release();
    else
      invalid_item_ = new TParaInfo(nullptr);
    if (Count() > 0) invalid_item_->Assign(TCollection::Items(0));
    // The substitute gets 1 for spacing and indents, equal to the border offsets set below, so the
    // frame has room around the text. These lines must follow the copy from style 0.
    invalid_item_->SpaceBefore = 1;
    invalid_item_->SpaceAfter = 1;
    invalid_item_->LeftIndent = 1;
    invalid_item_->RightIndent = 1;
    TRVBorder& b = invalid_item_->Border();
    b.Style = rvbSingle;
    b.Color = clRed;
    b.Width = 2;
    b.BorderOffsets().SetAll(1);
  }
  return invalid_item_;
}

// Same search as for text styles: the base style first, then the others in order, comparing only
// what mask names. A result of -1 means that the caller has to add a style.
int32_t TParaInfos::FindMatchingStyle(int32_t base_style_no, TParaInfo* style, TRVParaInfoProperties mask) {
  TRVParaInfoProperties ignore = RVAllParaInfoProperties - mask;
  if (style->SamePropertiesExcept(Items(base_style_no), ignore)) return base_style_no;
  for (int32_t i = 0; i < Count(); ++i)
    if (i != base_style_no && style->SamePropertiesExcept(Items(i), ignore)) return i;
  return -1;
}

// Translates two kinds of reference with two mappings: base and next paragraph styles through
// mapping, the default text style through text_mapping. The text styles therefore have to be
// merged before the paragraph styles, so that their mapping is at hand.
void TParaInfos::FixMergedReferences(TCustomRVInfo* style, const TRVIntegerList& mapping,
                                     const TRVIntegerList* text_mapping) {
  TCustomRVInfos::FixMergedReferences(style, mapping, text_mapping);
  auto* p = static_cast<TParaInfo*>(style);
  if (p->NextParaNo >= 0) p->NextParaNo = mapping.Items(p->NextParaNo);
  // Without a text-style mapping the text styles were not renumbered; a reference beyond the
  // incoming text styles names nothing and is dropped.
  if (p->DefStyleNo >= 0 && text_mapping != nullptr)
    p->DefStyleNo = p->DefStyleNo < text_mapping->Count() ? text_mapping->Items(p->DefStyleNo) : -1;
}

}  // namespace pelvar
