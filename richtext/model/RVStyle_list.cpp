/*
 * Implements the list styles of a style sheet as a tree: the sheet creates its collection on first
 * request, each list style in it owns a collection of levels, and a level finds its sheet by
 * walking back up the owners. Comparison runs down the same tree, with a strict equality test and
 * a graded closeness score, both of which draw a missing list id on the way. Levels also write
 * themselves as HTML list tags and as INI keys. INI reading rebuilds each level from its keys and
 * bounds the values last, so the numbers in a file are limited before the level is used.
 */
#include "richtext/model/RVStyle_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <random>
#include <string_view>
#include <typeinfo>

#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/sysutils.h"
#include "richtext/model/RVConst.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"

namespace pelvar {

bool DoNotStoreListIds = false;

namespace {
// One engine serves the whole program. It is built at the first call, so a seed given by
// RVSetRandomSeed replaces the clock seed before any number is drawn from it or restarts the
// sequence later.
std::minstd_rand& Generator() {
  static std::minstd_rand gen(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return gen;
}
}  // namespace

void RVSetRandomSeed(uint32_t seed) { Generator().seed(seed); }

int32_t RVRandomId() {
  std::uniform_int_distribution<int32_t> dist(0, 2147483646);
  int32_t r;
  // Zero is drawn again because GetListId reads 0 as "no id yet"; a list given 0 would get a
  // different id at its next request.
  do r = dist(Generator());
  while (r == 0);
  return r;
}

// ---- Marker font -------------------------------------------------------------------------------

TRVMarkerFont::TRVMarkerFont() {
  SetName("Arial");
  SetSize(8);
}

bool TRVMarkerFont::IsDefault() const {
  return Size() == 8 && Color() == clWindowText && Charset() == DEFAULT_CHARSET && Style().Empty() &&
         AnsiCompareText(Name(), "Arial") == 0;
}

// ---- Level -------------------------------------------------------------------------------------

TRVListLevel::TRVListLevel(TCollection* collection) : TCollectionItem(collection) {}

// Climbs from level to level collection, list style, style collection and sheet. Each cast gives
// nullptr when its link is missing or of another class, and the steps after it then pass the
// nullptr on, so a level outside a sheet yields nullptr.
TRVStyle* TRVListLevel::GetRVStyle() const {
  auto* levels = dynamic_cast<TRVListLevelCollection*>(Collection());
  auto* info = levels ? dynamic_cast<TRVListInfo*>(levels->Owner()) : nullptr;
  auto* infos = info ? dynamic_cast<TRVListInfos*>(info->Collection()) : nullptr;
  return infos ? dynamic_cast<TRVStyle*>(infos->Owner()) : nullptr;
}

void TRVListLevel::SetImageList(TObject* value) {
  ImageList = value;
  // The notification is requested only for a component, and only when the level already hangs in a
  // style sheet. Writing the ImageList field directly skips this request, so code that stores a
  // new list should come through here.
  if (auto* c = dynamic_cast<TComponent*>(value))
    if (TRVStyle* style = GetRVStyle()) c->FreeNotification(style);
}

TRVMarkerFont* TRVListLevel::Font() {
  if (!font_) font_ = std::make_unique<TRVMarkerFont>();
  return font_.get();
}

void TRVListLevel::SetFont(const TFont* value) {
  // nullptr removes the font object altogether, which SameFont treats like a font with default
  // values and WriteIni leaves out of the file.
  if (!value) {
    font_.reset();
    return;
  }
  Font()->Assign(*value);
}

void TRVListLevel::SetPicture(std::shared_ptr<TGraphic> value) {
  if (!value || value->Empty()) {
    // An empty graphic is stored as no picture.
    picture_.reset();
    return;
  }
  // The level keeps a copy of its own, drawn transparent (a bitmap leaves out the colour
  // of its bottom-left pixel): the caller's picture stays as it was.
  std::shared_ptr<TGraphic> copy = RVCopyGraphic(value.get());
  if (!copy) copy = std::move(value);  // a class the family cannot copy is taken as it is
  if (auto* bitmap = dynamic_cast<TBitmap*>(copy.get())) bitmap->SetTransparent(true);
  picture_ = std::move(copy);
}

void TRVListLevel::Assign(TPersistent* source) {
  auto* s = dynamic_cast<TRVListLevel*>(source);
  if (!s) {
    TCollectionItem::Assign(source);
    return;
  }
  ListType = s->ListType;
  // Goes through the setter rather than copying the pointer, so that the sheet of this level,
  // which may differ from the source's sheet, asks to be told when the image list is destroyed.
  SetImageList(s->ImageList);
  ImageIndex = s->ImageIndex;
  FormatString = s->FormatString;
  FormatStringW = s->FormatStringW;
  LeftIndent = s->LeftIndent;
  FirstIndent = s->FirstIndent;
  MarkerIndent = s->MarkerIndent;
  MarkerAlignment = s->MarkerAlignment;
  Options = s->Options;
  StartFrom = s->StartFrom;
  // Passes the raw pointer instead of calling s->Font(), which would create a font in the source.
  // A source without a font object leaves this level without one too.
  SetFont(s->font_.get());
  picture_ = s->picture_;  // graphics are not changed in place: sharing is a copy by value
}

AnsiString TRVListLevel::DisplayName() const {
  return Format("%s %d/%d/%d", {RVListTypeStr[ListType], LeftIndent, MarkerIndent, FirstIndent});
}

bool TRVListLevel::SameFont(const TRVListLevel* v) const {
  // A missing font and a font still at its defaults count as the same, because Font() creates the
  // object on a mere read. Without this, two equal levels would differ once one of them had been
  // asked for its font.
  const bool a_def = !font_ || font_->IsDefault(), b_def = !v->font_ || v->font_->IsDefault();
  if (a_def && b_def) return true;
  // At least one side is not default here, so a missing font on the other side means they differ.
  if (!font_ || !v->font_) return false;
  return font_->Height() == v->font_->Height() && font_->Style() == v->font_->Style() &&
         font_->Color() == v->font_->Color() && font_->Charset() == v->font_->Charset() &&
         AnsiCompareText(font_->Name(), v->font_->Name()) == 0;
}

bool TRVListLevel::SamePicture(const TRVListLevel* v) const {
  const bool a = HasPicture(), b = v->HasPicture();
  // Two levels without a picture are equal; a picture on one side only is a difference.
  if (!a || !b) return a == b;
  // Levels copied by Assign share one graphic, so the pointer test settles the usual copy without
  // writing out any image. Class and size are compared next, and only then are both pictures saved
  // to memory and compared byte by byte.
  if (picture_ == v->picture_) return true;
  if (typeid(*picture_) != typeid(*v->picture_) || picture_->Width() != v->picture_->Width() ||
      picture_->Height() != v->picture_->Height())
    return false;
  TMemoryStream s1, s2;
  picture_->SaveToStream(s1);
  v->picture_->SaveToStream(s2);
  return s1.Size() == s2.Size() && std::equal(s1.Memory(), s1.Memory() + s1.Size(), s2.Memory());
}

bool TRVListLevel::IsEqual(const TRVListLevel* v) const {
  return ListType == v->ListType && StartFrom == v->StartFrom && ImageList == v->ImageList &&
         ImageIndex == v->ImageIndex && FormatString == v->FormatString && FormatStringW == v->FormatStringW &&
         LeftIndent == v->LeftIndent && FirstIndent == v->FirstIndent && MarkerIndent == v->MarkerIndent &&
         MarkerAlignment == v->MarkerAlignment && Options == v->Options && SameFont(v) && SamePicture(v);
}

// The weights make the list type decide first: the other matches add up to at most 11 * 100 + 200
// = 1300, far below the 5000 for an equal type. Two identical levels score 6300. A property added
// to the array raises these totals, which TRVListInfo::Closeness sums up.
int32_t TRVListLevel::Closeness(const TRVListLevel* v) const {
  int32_t r = 0;
  if (ListType == v->ListType) r += 5000;
  const bool same[] = {StartFrom == v->StartFrom,       ImageList == v->ImageList,
                       ImageIndex == v->ImageIndex,     FormatString == v->FormatString,
                       FormatStringW == v->FormatStringW, LeftIndent == v->LeftIndent,
                       MarkerIndent == v->MarkerIndent, MarkerAlignment == v->MarkerAlignment,
                       Options == v->Options,           SameFont(v),
                       SamePicture(v)};
  for (bool b : same)
    if (b) r += 100;
  if (FirstIndent == v->FirstIndent) r += 200;
  return r;
}

// A marker left of the text needs a negative first-line indent, and the padding gives that room
// back. With LeftIndent 24 and MarkerIndent 0, d is -24 and the result is text-indent -24,
// padding-left 24, margin-left 0. With LeftIndent 20 and MarkerIndent 30 it is text-indent 10 and
// margin-left 20, without padding.
AnsiString TRVListLevel::GetHTMLListCSS() const {
  const int32_t d = MarkerIndent - LeftIndent;
  if (d >= 0) return Format("text-indent: %dpx; margin-left: %dpx;", {d, LeftIndent});
  return Format("text-indent: %dpx; padding-left: %dpx; margin-left: %dpx;", {d, -d, MarkerIndent});
}

namespace {

// The character a bullet level shows (a Symbol or Wingdings code as the character that font
// draws there), 0 when the level is no bullet of one character.
char16_t BulletCharacter(const TRVListLevel& level) {
  // Font() creates the font object when there is none, hence the const_cast: a level written to
  // HTML may own a default font afterwards. SameFont does not see that as a change.
  const AnsiString& face = const_cast<TRVListLevel&>(level).Font()->Name();
  char16_t ch = 0;
  if (level.ListType == rvlstUnicodeBullet) {
    if (level.FormatStringW.size() != 1) return 0;
    ch = level.FormatStringW[0];
  } else if (level.ListType == rvlstBullet) {
    if (level.FormatString.size() != 1) return 0;
    // The cast to uint8_t comes first so that a byte above 0x7F is not sign-extended where char is
    // signed: the default bullet '\xB7' must become 0x00B7, not 0xFFB7.
    const char16_t code = static_cast<uint8_t>(level.FormatString[0]);
    if (const char16_t shown = SymbolFontCharToUnicode(face, code)) return shown;
    // For a face without a symbol mapping the byte is read in the font's charset. A result that is
    // not exactly one character counts as no bullet.
    const WideString w = CharsetTextToWide(level.FormatString, const_cast<TRVListLevel&>(level).Font()->Charset());
    return w.size() == 1 ? w[0] : 0;
  } else {
    return 0;
  }
  if (const char16_t shown = SymbolFontCharToUnicode(face, ch)) return shown;
  return ch;
}

// A browser's own marker for a bullet: "disc", "circle" or "square"; nullptr for any other.
const char* BulletListStyleType(char16_t ch) {
  switch (ch) {
    case 0x2022: case 0x25CF: case 0x00B7: case 0x2219: return "disc";
    case 0x25E6: case 0x25CB: case u'o': return "circle";
    case 0x25AA: case 0x25A0: case 0x25FE: case 0x25FC: return "square";
    default: return nullptr;
  }
}

}  // namespace

void TRVListLevel::WriteHTMLOpenTag(TStream& stream, bool use_css, bool xhtml, bool rtl) const {
  // A bullet list shows the level's bullet: the browser's marker of that shape, or (with
  // CSS) the character itself, instead of the marker the nesting depth would choose.
  // The shape that the nesting depth gives anyway (disc, circle, then square) is not written.
  const char16_t bullet = HasNumbering() ? 0 : BulletCharacter(*this);
  const char* bullet_type = BulletListStyleType(bullet);
  // The index in the collection stands for the nesting depth, and a level outside a collection is
  // treated as the outermost one.
  const int32_t depth = Collection() ? Index() : 0;
  const char* by_depth = depth == 0 ? "disc" : depth == 1 ? "circle" : "square";
  const bool own_shape = bullet_type && std::string_view(bullet_type) != by_depth;
  AnsiString attr;
  if (use_css) {
    // Nested HTML lists add up their margins, so each level writes only its distance from the
    // level before it. With LeftIndent 24 and 48 on the first two levels, both write a margin of
    // 24.
    int32_t prev_left = 0;
    if (Collection() && Index() > 0)
      prev_left = static_cast<TRVListLevel*>(Collection()->Items(Index() - 1))->LeftIndent;
    AnsiString css;
    // An outside marker stands left of the item's box: a negative text indent would pull
    // the first line's text over it.
    if (MarkerIndent < LeftIndent)
      css = Format("text-indent: %dpx; margin-left: %dpx; list-style-position: outside;",
                   {std::max<int32_t>(FirstIndent, 0), LeftIndent - prev_left});
    else
      css = Format("text-indent: %dpx; margin-left: %dpx; list-style-position: inside;",
                   {MarkerIndent - LeftIndent, LeftIndent - prev_left});
    if (bullet_type) {
      // A shape equal to the one for this depth is left out, but it still keeps the branch below
      // from writing the character itself.
      if (own_shape) css += Format(" list-style-type: %s;", {bullet_type});
    } else if (bullet >= 0x20 && !(bullet >= 0xD800 && bullet <= 0xDFFF)) {
      // A char16_t has at most four hexadecimal digits, so the backslash, the digits and the
      // terminator fit easily. Control characters and lone surrogates were excluded above, since
      // neither can stand as a marker.
      char code[16];
      std::snprintf(code, sizeof code, "\\%X", static_cast<unsigned>(bullet));
      // Two spaces follow the escape on purpose: CSS takes the first as the end of the hexadecimal
      // code, and the second remains as the gap between marker and text. The single quotes keep
      // the string valid inside the double-quoted style attribute.
      css += Format(" list-style-type: '%s  ';", {code});
    }
    // A right-to-left list is indented at the right, where its markers stand.
    if (const size_t at = css.find("margin-left:"); rtl && at != AnsiString::npos) css.replace(at, 11, "margin-right");
    attr = " style=\"" + css + "\"";
  } else if (own_shape) {
    attr = xhtml ? Format(" type=\"%s\"", {bullet_type}) : Format(" type=%s", {bullet_type});
  }
  if (rtl) attr = (xhtml ? " dir=\"rtl\"" : " dir=rtl") + attr;
  if (HasNumbering()) {
    // Stays nullptr for decimal and image-list counters, which then get a plain ol tag with the
    // browser's default numbering.
    const char* letter = nullptr;
    switch (ListType) {
      case rvlstLowerAlpha: letter = "a"; break;
      case rvlstUpperAlpha: letter = "A"; break;
      case rvlstLowerRoman: letter = "i"; break;
      case rvlstUpperRoman: letter = "I"; break;
      default: break;
    }
    const AnsiString type = !letter ? AnsiString() : xhtml ? Format(" type=\"%s\"", {letter}) : Format(" type=%s", {letter});
    RV_StreamWrite(stream, Format("<ol%s%s>", {type, attr}));
  } else {
    RV_StreamWrite(stream, Format("<ul%s>", {attr}));
  }
}

// Chooses the tag by the same test as the opening tag, so ListType must not change between the two
// calls.
void TRVListLevel::WriteHTMLCloseTag(TStream& stream) const { RV_StreamWrite(stream, HasNumbering() ? "</ol>" : "</ul>"); }

// ---- Level collection --------------------------------------------------------------------------

TRVListLevelCollection::TRVListLevelCollection(TPersistent* owner)
    : TCollection(ItemClass<TRVListLevel>()), owner_(owner) {}

TRVListLevel* TRVListLevelCollection::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return static_cast<TRVListLevel*>(TCollection::Items(index));
}

bool TRVListLevelCollection::IsEqual(const TRVListLevelCollection* v) const {
  // The counts are compared first because Items raises an exception for an index the shorter
  // collection lacks.
  if (Count() != v->Count()) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(v->Items(i))) return false;
  return true;
}

// ---- List style --------------------------------------------------------------------------------

TRVListInfo::TRVListInfo(TCollection* collection) : TCustomRVInfo(collection), levels_(this) {
  StyleName = "List Style";
}

// The stored 0 means that no id was given, so SetListId(0) makes the next request draw a new one.
// Comparing styles also comes through here and can fix an id.
int32_t TRVListInfo::GetListId() {
  if (list_id_ == 0) list_id_ = RVRandomId();
  return list_id_;
}

bool TRVListInfo::HasNumbering() const {
  for (int32_t i = 0; i < levels_.Count(); ++i)
    if (levels_.Items(i)->HasNumbering()) return true;
  return false;
}

// Unlike HasNumbering, this does not count image-list counters, which number with pictures instead
// of text.
bool TRVListInfo::HasTextNumbering() const {
  for (int32_t i = 0; i < levels_.Count(); ++i)
    if (RVIsTextNumberedType(levels_.Items(i)->ListType)) return true;
  return false;
}

// The list id is not copied here: the target keeps its own, so a copy with equal levels still
// differs in SameProperties unless the caller ignores ids.
void TRVListInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVListInfo*>(source)) {
    levels_.Assign(&s->levels_);
    OneLevelPreview = s->OneLevelPreview;
  }
  TCustomRVInfo::Assign(source);
}

bool TRVListInfo::SameProperties(TCustomRVInfo* value, bool, bool ignore_list_id) {
  auto* v = dynamic_cast<TRVListInfo*>(value);
  if (!v) return false;
  // Ids are requested only if the cheaper tests before them pass and the caller wants them
  // compared. Two styles that each drew their own id then normally differ, even with equal levels.
  bool same = OneLevelPreview == v->OneLevelPreview && levels_.Count() == v->levels_.Count() &&
              (ignore_list_id || GetListId() == v->GetListId()) && levels_.IsEqual(&v->levels_);
  if (same && CompareStyleNames) same = StyleName == v->StyleName;
  return same;
}

bool TRVListInfo::SameAsMapped(TCustomRVInfo* value, const TRVIntegerList&) {
  // The index mapping plays no part for list styles, and the ids must match.
  return SameProperties(value, true, false);
}

int32_t TRVListInfo::Closeness(TCustomRVInfo* value) {
  auto* v = dynamic_cast<TRVListInfo*>(value);
  if (!v) return 0;
  int32_t r = 0;
  if (GetListId() == v->GetListId()) r += 50;
  if (OneLevelPreview == v->OneLevelPreview) r += 100;
  const int32_t a = levels_.Count(), b = v->levels_.Count();
  for (int32_t i = 0; i < std::min(a, b); ++i) r += levels_.Items(i)->Closeness(v->levels_.Items(i));
  // Levels without a partner cost 100 each. For styles with different ids and equal previews, two
  // levels against three whose first two are identical give 100 + 2 * 6300 - 100 = 12600. The
  // result can be negative: no levels against three gives 100 - 300 = -200.
  return r - 100 * (std::max(a, b) - std::min(a, b));
}

// ---- Collection --------------------------------------------------------------------------------

TRVListInfos::TRVListInfos(TPersistent* owner, ItemFactory item_class)
    : TCustomRVInfos(owner, item_class ? std::move(item_class) : ItemClass<TRVListInfo>()) {}

TRVListInfo* TRVListInfos::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return static_cast<TRVListInfo*>(TCollection::Items(index));
}

void TRVListInfos::BoundValuesRead() {
  for (int32_t i = 0; i < Count(); ++i) {
    TRVListLevelCollection* levels = Items(i)->Levels();
    for (int32_t j = 0; j < levels->Count(); ++j) levels->Items(j)->BoundValues();
  }
}

void TRVListInfos::RemoveImageList(TObject* image_list) {
  for (int32_t i = 0; i < Count(); ++i) {
    TRVListLevelCollection* levels = Items(i)->Levels();
    for (int32_t j = 0; j < levels->Count(); ++j)
      if (levels->Items(j)->ImageList == image_list) levels->Items(j)->ImageList = nullptr;
  }
}

// ---- The style sheet's list styles -------------------------------------------------------------

TRVListInfos* TRVStyle::ListStyles() {
  // The list-style class is taken from classes_ at this moment, so it has to be set before the
  // first request to have an effect on the collection made here.
  if (!list_styles_) list_styles_ = std::make_shared<TRVListInfos>(this, classes_.ListStyleClass);
  return list_styles_.get();
}

}  // namespace pelvar

namespace pelvar {

namespace {
// Puts the property name in place of the pattern's %s: "Lvl%s0" with "ListType" gives
// "LvlListType0".
AnsiString Key(const AnsiString& kf, const char* name) { return Format(kf, {name}); }

// The colour names of the framework's colour-to-string conversion: a named colour is
// written by its name, any other as "$" and eight upper-case hexadecimal digits.
const std::pair<TColor, const char*> kColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clActiveBorder, "clActiveBorder"},
    {clActiveCaption, "clActiveCaption"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clBackground, "clBackground"},
    {clBtnFace, "clBtnFace"},
    {clBtnHighlight, "clBtnHighlight"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnText, "clBtnText"},
    {clCaptionText, "clCaptionText"},
    {clDefault, "clDefault"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clGrayText, "clGrayText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clHotLight, "clHotLight"},
    {clInactiveBorder, "clInactiveBorder"},
    {clInactiveCaption, "clInactiveCaption"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clInfoBk, "clInfoBk"},
    {clInfoText, "clInfoText"},
    {clMenu, "clMenu"},
    {clMenuBar, "clMenuBar"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuText, "clMenuText"},
    {clNone, "clNone"},
    {clScrollBar, "clScrollBar"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clWindowText, "clWindowText"}};

AnsiString ColorText(TColor c) {
  for (const auto& [v, n] : kColorNames)
    if (v == c) return n;
  return Format("$%.8x", {static_cast<uint32_t>(c)});
}

TColor ColorFromText(const AnsiString& s) {
  for (const auto& [v, n] : kColorNames)
    if (SameText(s, n)) return v;
  // The digits are read as unsigned so that values with the top bit set, up to FFFFFFFF, are still
  // accepted.
  if (!s.empty() && s[0] == '$') return static_cast<TColor>(std::stoul(s.substr(1), nullptr, 16));
  return static_cast<TColor>(StrToInt(s));
}
}  // namespace

AnsiString RVFontToIniText(const TFont& f) {
  AnsiString styles;
  if (f.Style().Contains(fsBold)) styles += "B";
  if (f.Style().Contains(fsItalic)) styles += "I";
  if (f.Style().Contains(fsUnderline)) styles += "U";
  if (f.Style().Contains(fsStrikeOut)) styles += "S";
  // The order of the fields is the file format, and RVIniTextToFont reads them by position. A bold
  // italic font may give "Arial,-11,BI,0,clWindowText,1".
  return Format("%s,%d,%s,%d,%s,%d",
                {f.Name(), f.Height(), styles, static_cast<int32_t>(f.Pitch()), ColorText(f.Color()),
                 static_cast<int32_t>(f.Charset())});
}

void RVIniTextToFont(const AnsiString& text, TFont& font) {
  std::vector<AnsiString> parts;
  size_t p = 0;
  // Empty parts are kept so that later fields stay in place: in "Arial,-11,,0" the third part is
  // empty, which means no styles, and the pitch is still the fourth. Fields missing at the end
  // leave the font's present values alone.
  for (;;) {
    const size_t c = text.find(',', p);
    parts.push_back(text.substr(p, c == AnsiString::npos ? AnsiString::npos : c - p));
    if (c == AnsiString::npos) break;
    p = c + 1;
  }
  const size_t n = parts.size();
  if (n > 0) font.SetName(parts[0]);
  if (n > 1) font.SetHeight(StrToInt(parts[1]));
  if (n > 2) {
    TFontStyles st;
    for (char ch : parts[2]) {
      switch (std::toupper(static_cast<unsigned char>(ch))) {
        case 'B': st.Include(fsBold); break;
        case 'I': st.Include(fsItalic); break;
        case 'U': st.Include(fsUnderline); break;
        case 'S': st.Include(fsStrikeOut); break;
        default: break;
      }
    }
    font.SetStyle(st);
  }
  if (n > 3) font.SetPitch(static_cast<TFontPitch>(StrToInt(parts[3])));
  if (n > 4) {
    // std::stoul reports bad or too large numbers with standard exceptions, which are turned into
    // EConvertError here so that callers meet one kind of error for every field.
    try {
      font.SetColor(ColorFromText(parts[4]));
    } catch (const std::exception&) {
      throw EConvertError(Format("'%s' is not a valid integer value", {parts[4]}));
    }
  }
  if (n > 5) font.SetCharset(static_cast<TFontCharset>(StrToInt(parts[5])));
}

void TRVListLevel::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  // The last argument is the default, and it must stay equal to the one ReadIni passes for the
  // same key, such as 10 for FirstIndent; otherwise a key left out of the file would read back as
  // another value.
  RVWriteIniInt(ini, section, Key(kf, "ListType"), ListType, 0);
  RVWriteIniInt(ini, section, Key(kf, "ImageIndex"), ImageIndex, 0);
  ini.WriteString(section, Key(kf, "FormatString"), FormatString);
  RVWriteIniInt(ini, section, Key(kf, "LeftIndent"), LeftIndent, 0);
  RVWriteIniInt(ini, section, Key(kf, "FirstIndent"), FirstIndent, 10);
  RVWriteIniInt(ini, section, Key(kf, "MarkerIndent"), MarkerIndent, 0);
  RVWriteIniInt(ini, section, Key(kf, "MarkerAlignment"), MarkerAlignment, 0);
  if (HasPicture()) {
    const AnsiString cls = RVGraphicClassName(picture_.get());
    // The class name is what lets ReadIni create the right graphic before loading its data, so a
    // picture whose class has no name is not written at all.
    if (!cls.empty()) {
      ini.WriteString(section, Key(kf, "GraphicClass"), cls);
      TMemoryStream m;
      picture_->SaveToStream(m);
      RVWriteLongString(ini, section, Key(kf, "Picture"), RVFStreamToHex(m));
    }
  }
  if (font_) ini.WriteString(section, Key(kf, "Font"), RVFontToIniText(*font_));
  RVWriteIniBool(ini, section, Key(kf, "Continuous"), Options.Contains(rvloContinuous), true);
  RVWriteIniBool(ini, section, Key(kf, "LevelReset"), Options.Contains(rvloLevelReset), true);
  if (!FormatStringW.empty()) {
    TMemoryStream m;
    for (char16_t c : FormatStringW) {
      // Each character is stored low byte first, whatever the byte order of the machine: U+2022
      // becomes the bytes 22 20. ReadIni puts them together in the same order.
      const uint8_t b[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
      m.WriteBuffer(b, 2);
    }
    ini.WriteString(section, Key(kf, "FormatStringW"), RVFStreamToHex(m));
  }
}

void TRVListLevel::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  const int32_t type = ini.ReadInteger(section, Key(kf, "ListType"), 0);
  // The number is checked before the cast, so an unknown type in a file becomes a plain bullet
  // instead of an invalid enum value that would later index RVListTypeStr.
  ListType = type >= 0 && type <= rvlstUnicodeBullet ? static_cast<TRVListType>(type) : rvlstBullet;
  ImageIndex = ini.ReadInteger(section, Key(kf, "ImageIndex"), 0);
  FormatString = ini.ReadString(section, Key(kf, "FormatString"), "");
  LeftIndent = ini.ReadInteger(section, Key(kf, "LeftIndent"), 0);
  FirstIndent = ini.ReadInteger(section, Key(kf, "FirstIndent"), 10);
  MarkerIndent = ini.ReadInteger(section, Key(kf, "MarkerIndent"), 0);
  const int32_t align = ini.ReadInteger(section, Key(kf, "MarkerAlignment"), 0);
  MarkerAlignment = align >= 0 && align <= rvmaCenter ? static_cast<TRVMarkerAlignment>(align) : rvmaLeft;
  picture_.reset();
  const AnsiString cls = ini.ReadString(section, Key(kf, "GraphicClass"), "");
  // No class name, or one for which no graphic is created, skips the picture data and leaves the
  // level without a picture.
  if (std::unique_ptr<TGraphic> g = cls.empty() ? nullptr : RVCreateGraphic(cls)) {
    TMemoryStream m;
    try {
      if (RVFHexToStream(RVReadLongString(ini, section, Key(kf, "Picture")), m)) {
        m.SetPosition(0);
        g->LoadFromStream(m);
        // Stored only after loading succeeded, so a failure on the way leaves no half-read picture
        // behind.
        picture_ = std::move(g);
      }
    } catch (const Exception&) {
      // A picture that cannot be loaded is dropped.
    }
  }
  if (ini.ValueExists(section, Key(kf, "Font")))
    RVIniTextToFont(ini.ReadString(section, Key(kf, "Font"), ""), *Font());
  else
    font_.reset();
  Options = TRVListLevelOptions();
  if (RVReadIniBool(ini, section, Key(kf, "Continuous"), true)) Options.Include(rvloContinuous);
  if (RVReadIniBool(ini, section, Key(kf, "LevelReset"), true)) Options.Include(rvloLevelReset);
  FormatStringW.clear();
  const AnsiString wh = ini.ReadString(section, Key(kf, "FormatStringW"), "");
  // Bytes are taken in pairs, and an odd byte at the end is ignored.
  TMemoryStream m;
  if (!wh.empty() && RVFHexToStream(wh, m))
    for (int64_t i = 0; i + 1 < m.Size(); i += 2)
      FormatStringW += static_cast<char16_t>(m.Memory()[i] | (m.Memory()[i + 1] << 8));
  // Has to come last, after the indents and the font were read.
  BoundValues();
}

void TRVListLevel::BoundValues() {
  LeftIndent = RVMeasureBounds(LeftIndent);
  FirstIndent = RVMeasureBounds(FirstIndent);
  MarkerIndent = RVMeasureBounds(MarkerIndent);
  StartFrom = RVListStartBounds(StartFrom);
  if (font_) {
    const int32_t size = font_->Size();
    // The size is set only when it is out of bounds, so a font within them keeps the exact height
    // that was read.
    if (RVFontSizeBounds(size) != size) font_->SetSize(RVFontSizeBounds(size));
  }
}

void TRVListInfo::WriteIni(TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  ini.WriteString(section, Key(kf, "StyleName"), StyleName);
  RVWriteIniInt(ini, section, Key(kf, "BaseStyleNo"), BaseStyleNo, -1);
  RVWriteIniInt(ini, section, Key(kf, "Standard"), Standard ? 1 : 0, 1);
  RVWriteIniInt(ini, section, Key(kf, "LevelsCount"), levels_.Count(), 0);
  RVWriteIniBool(ini, section, "OneLevelPreview", OneLevelPreview, false);
  // Removes the placeholder from the outer pattern so that each level pattern has just one %s
  // again. With "List%s3" the base is "List3", level 0 gets "List3Lvl%s0", and its type is stored
  // under "List3LvlListType0".
  const AnsiString base = Format(kf, {""});
  for (int32_t i = 0; i < levels_.Count(); ++i)
    levels_.Items(i)->WriteIni(ini, section, base + "Lvl%s" + IntToStr(i));
}

void TRVListInfo::ReadIni(const TIniFile& ini, const AnsiString& section, const AnsiString& kf) {
  StyleName = ini.ReadString(section, Key(kf, "StyleName"), "List Style");
  BaseStyleNo = ini.ReadInteger(section, Key(kf, "BaseStyleNo"), -1);
  Standard = ini.ReadInteger(section, Key(kf, "Standard"), 1) != 0;
  OneLevelPreview = RVReadIniBool(ini, section, "OneLevelPreview", false);
  // Bounded before any level is made: a file may name any count.
  const int32_t count = std::clamp(ini.ReadInteger(section, Key(kf, "LevelsCount"), 0), 0, RV_MAX_INI_LIST_LEVELS);
  // Must build the same patterns as WriteIni, or the levels' keys are not found and defaults are
  // read.
  const AnsiString base = Format(kf, {""});
  for (int32_t i = 0; i < count; ++i) levels_.Add()->ReadIni(ini, section, base + "Lvl%s" + IntToStr(i));
}

}  // namespace pelvar
