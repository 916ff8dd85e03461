/*
 * Implements document items: text, breaks and tabs, the base behaviour they share, and the
 * creation, copying and registration of item types. CreateRVItem picks a class from the style
 * number; then Assign or the RVF readers fill the item. Saving writes a header that announces a
 * number of extra property lines, then those lines, so counting and writing must agree. Before
 * unused styles are deleted, items mark the styles they use in a shared TRVDeleteUnusedStylesData,
 * and UpdateStyles later renumbers their references from it. The base class also keeps the word
 * painters, such as misspelling marks, in step with edits.
 */
#include "richtext/model/RVItem.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/checked.h"
#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

// ---- Tags -------------------------------------------------------------------------------------
TRVTag RV_CopyTag(const TRVTag& tag, bool tags_are_pchars) {
  // In string mode the text behind the tag is copied and a nil tag stays nil; otherwise the
  // integer is the whole tag.
  if (tags_are_pchars) return tag.IsNil() ? TRVTag() : TRVTag::FromStr(*tag.Str);
  return TRVTag::FromInt(tag.Int);
}

// String tags are equal by content, not by pointer. Nil equals only nil, so a nil tag differs from
// a tag holding an empty string.
bool RV_CompareTags(const TRVTag& tag1, const TRVTag& tag2, bool tags_are_pchars) {
  if (tags_are_pchars) {
    if (tag1.IsNil() || tag2.IsNil()) return tag1.IsNil() && tag2.IsNil();
    return *tag1.Str == *tag2.Str;
  }
  return tag1.Int == tag2.Int;
}

// ---- Checkpoints ---------------------------------------------------------------------------------
void TRVCPInfo::Assign(const TRVCPInfo& source, bool tags_are_pchars) {
  Name = source.Name;
  RaiseEvent = source.RaiseEvent;
  Persistent = source.Persistent;
  Tag = RV_CopyTag(source.Tag, tags_are_pchars);
}

// The caller owns the copy; CreateRVItemCopy releases it into the raw Checkpoint pointer of the
// new item.
std::unique_ptr<TRVCPInfo> TRVCPInfo::CreateCopy(bool tags_are_pchars) const {
  auto cp = std::make_unique<TRVCPInfo>();
  cp->Assign(*this, tags_are_pchars);
  return cp;
}

// ---- Styles in use ----------------------------------------------------------------------------------
int32_t TRVDeleteUnusedStylesData::Renumber(const TRVIntegerList& shift, bool converted, int32_t no) {
  // shift holds, for each old index, how far that style moves down. With shift {0, 0, 1, 1}, style
  // 3 becomes 2. A kind that is not converted, a negative number or one past the list comes back
  // unchanged.
  if (!converted || no < 0 || no >= shift.Count()) return no;
  return no - shift.GetItem(no);
}

// Prepares the marks once: the Initialized flag makes later calls return at once, so marks already
// set by items survive.
void InitStylesInUse(TRVDeleteUnusedStylesData& data, TRVStyle* style) {
  if (data.Initialized) return;
  // A kind whose unused styles are to be deleted starts at 0 (unused) until something marks it; a
  // kind that is left alone starts at 1, so all its styles count as used.
  auto init = [](TRVIntegerList& list, int32_t count, bool deleting) { list.InitWith(deleting ? 0 : 1, count); };
  init(data.UsedTextStyles, style->TextStyles()->Count(), data.ConvertedTextStyles);
  init(data.UsedParaStyles, style->ParaStyles()->Count(), data.ConvertedParaStyles);
  init(data.UsedListStyles, style->ListStyles()->Count(), data.ConvertedListStyles);
  // DefUnicodeStyle is a reference held by the style object, not by an item, so it is marked here.
  // If it points past the last text style it is reset to -1.
  if (data.ConvertedTextStyles && style->DefUnicodeStyle >= 0) {
    if (style->DefUnicodeStyle < data.UsedTextStyles.Count())
      data.UsedTextStyles.SetItem(style->DefUnicodeStyle, 1);
    else
      style->DefUnicodeStyle = -1;
  }
  // Standard styles are marked even if no item refers to them; the two blocks below do the same
  // for paragraph and list styles.
  if (data.ConvertedTextStyles)
    for (int32_t i = 0; i < style->TextStyles()->Count(); ++i)
      if (style->TextStyles()->Items(i)->Standard) data.UsedTextStyles.SetItem(i, 1);
  if (data.ConvertedParaStyles)
    for (int32_t i = 0; i < style->ParaStyles()->Count(); ++i)
      if (style->ParaStyles()->Items(i)->Standard) data.UsedParaStyles.SetItem(i, 1);
  if (data.ConvertedListStyles)
    for (int32_t i = 0; i < style->ListStyles()->Count(); ++i)
      if (style->ListStyles()->Items(i)->Standard) data.UsedListStyles.SetItem(i, 1);
  data.Initialized = true;
}

namespace {
// Numbers outside the list, such as -1, are ignored, so callers may pass a reference without
// checking it.
void Mark(TRVIntegerList& list, int32_t no) {
  if (no >= 0 && no < list.Count()) list.SetItem(no, 1);
}
// Without an RVData the tags are taken as plain integers.
bool TagsStrings(TCustomRVData* rvdata) { return rvdata && rvdata->GetOptions().Contains(rvoTagsArePChars); }
}  // namespace

// ---- Item base ---------------------------------------------------------------------------------
TCustomRVItemInfo::TCustomRVItemInfo(TCustomRVData*) {}

// The item owns Checkpoint through a raw pointer, so whoever stores one there gives up ownership.
TCustomRVItemInfo::~TCustomRVItemInfo() { delete Checkpoint; }

// CreateRVItemCopy calls this on the source item, so the source's own class decides which type the
// copy has.
std::unique_ptr<TCustomRVItemInfo> TCustomRVItemInfo::NewInstance(TCustomRVData* rvdata) const {
  return std::make_unique<TCustomRVItemInfo>(rvdata);
}

// The three setters below keep rvioSameAsPrev exclusive with rvioBR and rvioPageBreakBefore:
// switching one on clears what conflicts with it, while switching it off touches only its own
// flag. Writing ItemOptions directly bypasses this rule.
void TCustomRVItemInfo::SetSameAsPrev(bool value) {
  ItemOptions.Set(rvioSameAsPrev, value);
  if (value) ItemOptions.Exclude(rvioPageBreakBefore).Exclude(rvioBR);
}

void TCustomRVItemInfo::SetBR(bool value) {
  // Items for which GetBoolValue(0) is true, such as TRVFullLineItemInfo, cannot take the BR flag.
  // The request ends here, before rvioSameAsPrev would be cleared.
  if (value && GetBoolValue(0)) {
    ItemOptions.Exclude(rvioBR);
    return;
  }
  ItemOptions.Set(rvioBR, value);
  if (value) ItemOptions.Exclude(rvioSameAsPrev);
}

void TCustomRVItemInfo::SetPageBreakBefore(bool value) {
  ItemOptions.Set(rvioPageBreakBefore, value);
  if (value) ItemOptions.Exclude(rvioSameAsPrev).Exclude(rvioBR);
}

// rvsDefStyle is a placeholder that resolves to the DefStyleNo of the item's paragraph style. With
// no style object, or a negative DefStyleNo, text style 0 is used.
int32_t TCustomRVItemInfo::GetActualStyleNo(TRVStyle* rvstyle) const {
  if (StyleNo != rvsDefStyle) return StyleNo;
  int32_t def = rvstyle ? rvstyle->ParaStyles()->Items(ParaNo)->DefStyleNo : -1;
  return def >= 0 ? def : 0;
}

int32_t TCustomRVItemInfo::GetMinWidth(const TRVScreenAndDevice* sad, TCanvas*, TCustomRVData*) {
  // The minimum is 20 screen pixels, converted to device pixels when a device is given.
  return sad ? RV_XToDevice(20, *sad) : 20;
}

bool TCustomRVItemInfo::GetBoolValue(int32_t ordinal) const { return ordinal == 1 || ordinal == 2 || ordinal >= 13; }

bool TCustomRVItemInfo::GetBoolValueEx(int32_t ordinal, TRVStyle*) const { return ordinal == 0; }

void TCustomRVItemInfo::Inserting(TCustomRVData* rvdata, AnsiString& text, bool) {
  if (rvdata) rvdata->ItemAction(rviaInserting, this, text, rvdata);
}

// The animator is brought up to date before the rviaInserted action is reported. Without an RVData
// neither happens.
void TCustomRVItemInfo::Inserted(TCustomRVData* rvdata, int32_t) {
  if (!rvdata) return;
  UpdateAnimator(rvdata);
  AnsiString empty;
  rvdata->ItemAction(rviaInserted, this, empty, rvdata);
}

AnsiString TCustomRVItemInfo::SaveRVFHeaderTail(TCustomRVData*) { return AnsiString(); }

// This number goes into the item header, so it must equal the number of lines
// SaveRVFExtraProperties writes. A class that adds a property has to extend both methods under the
// same condition.
int32_t TCustomRVItemInfo::GetRVFExtraPropertyCount() const { return Hint.empty() ? 0 : 1; }

void TCustomRVItemInfo::SaveRVFExtraProperties(TStream& stream) {
  if (!Hint.empty()) RVFWriteExtraStrProperty(stream, 1, Hint);
}

// Copies style, paragraph, options and hint only. Tag, Checkpoint and word painters are left out;
// CreateRVItemCopy handles the first two, because copying a tag depends on whether tags are
// strings.
void TCustomRVItemInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TCustomRVItemInfo*>(source)) {
    StyleNo = s->StyleNo;
    ParaNo = s->ParaNo;
    ItemOptions = s->ItemOptions;
    Hint = s->Hint;
    return;
  }
  TPersistent::Assign(source);
}

// Every line is taken as a name=value property. The result is true even when the line is not
// recognised, so an unknown property does not stop the reading.
bool TCustomRVItemInfo::ReadRVFLine(const AnsiString& s, TCustomRVData*, int32_t&, bool&, AnsiString&, int32_t,
                                    int32_t, int32_t) {
  ReadRVFExtraProperty(s);
  return true;
}

void TCustomRVItemInfo::MovingToUndoList(int32_t item_no, TCustomRVData* rvdata) {
  if (rvdata && item_no >= 0 && item_no < rvdata->ItemCount()) {
    AnsiString text = rvdata->GetItemTextRaw(item_no);
    rvdata->ItemAction(rviaMovingToUndoList, this, text, rvdata);
  }
  // Runs even when the action above was skipped, so an item never takes its spelling marks into
  // the undo list.
  ClearWordPainters(0);
}

TCursor TCustomRVItemInfo::GetHypertextCursor(TRVStyle* rvstyle) const { return rvstyle ? rvstyle->JumpCursor : crJump; }

// Marking must be finished for all items before UpdateStyles runs on any of them, because
// renumbering relies on the complete set of used styles.
void TCustomRVItemInfo::MarkStylesInUse(TRVDeleteUnusedStylesData& data) { Mark(data.UsedParaStyles, ParaNo); }

void TCustomRVItemInfo::UpdateStyles(const TRVDeleteUnusedStylesData& data) { ParaNo = data.RenumberPara(ParaNo); }

// Index 1 is the position of "hint" in kStrNames, counted from 1. Other indexes return false,
// which tells the caller that the item lacks the property.
bool TCustomRVItemInfo::SetExtraStrProperty(int32_t index, const AnsiString& value) {
  if (index != 1) return false;
  Hint = value;
  return true;
}

bool TCustomRVItemInfo::GetExtraStrProperty(int32_t index, AnsiString& value) const {
  if (index != 1) return false;
  value = Hint;
  return true;
}

void TCustomRVItemInfo::ReadRVFExtraProperty(const AnsiString& line) {
  // Only the first equals sign separates name and value, so "hint=a=b" gives the name "hint" and
  // the value "a=b". A line without one is ignored.
  auto eq = line.find('=');
  if (eq == AnsiString::npos) return;
  AnsiString name = line.substr(0, eq), value = line.substr(eq + 1);
  // The lookups return 0 for an unknown name, which makes the test fall through: integer names
  // first, then string names, then the custom handler. An integer value that cannot be parsed
  // becomes 0.
  if (int32_t i = RVGetExtraIntPropertyIndex(name)) {
    SetExtraIntProperty(i, StrToIntDef(value, 0));
  } else if (int32_t j = RVGetExtraStrPropertyIndex(name)) {
    SetExtraStrProperty(j, RVFDecodeLineBreaks(value));
  } else {
    SetExtraCustomProperty(name, value);
  }
}

// ---- Word painters ------------------------------------------------------------------------------------
namespace {
// The end is exclusive: a painter at offset 3 with length 4 ends at 7.
int32_t EndOf(const TRVWordPainter& p) { return p.StartOffs + p.Length; }
}  // namespace

void TCustomRVItemInfo::AddMisspelling(int32_t start_offs, int32_t length) {
  // The list is created on first use, and the methods that remove painters reset it once it is
  // empty, so a null pointer means the item has no painters.
  if (!word_paint_list_) word_paint_list_ = std::make_unique<TRVWordPainterList>();
  word_paint_list_->push_back(std::make_unique<TRVWordMisspellPainter>(start_offs, length));
}

bool TCustomRVItemInfo::IsMisspelled(int32_t offs) const {
  if (!word_paint_list_) return false;
  for (const auto& p : *word_paint_list_)
    if (p->StartOffs <= offs && offs < EndOf(*p)) return true;
  return false;
}

// Unlike IsMisspelled, this also accepts the offset just after the word, where a caret at its end
// stands: a word at 3 with length 4 matches 3 to 7 instead of 3 to 6. The search runs backwards,
// so the painter added last wins. On false the output arguments are unchanged.
bool TCustomRVItemInfo::GetMisspelling(int32_t offs, int32_t& start_offs, int32_t& length) const {
  if (!word_paint_list_) return false;
  for (auto it = word_paint_list_->rbegin(); it != word_paint_list_->rend(); ++it) {
    const auto& p = **it;
    if (p.StartOffs <= offs && offs < EndOf(p) + 1) {
      start_offs = p.StartOffs;
      length = p.Length;
      return true;
    }
  }
  return false;
}

// Removes only misspelling painters; painters of other kinds stay. The item also loses its checked
// state, so it no longer counts as spell-checked.
void TCustomRVItemInfo::ClearLiveSpellingResult() {
  ItemState.Exclude(rvisSpellChecked);
  if (!word_paint_list_) return;
  std::erase_if(*word_paint_list_,
                [](const auto& p) { return dynamic_cast<TRVWordMisspellPainter*>(p.get()) != nullptr; });
  if (word_paint_list_->empty()) word_paint_list_.reset();
}

void TCustomRVItemInfo::ClearWordPainters(int32_t index) {
  ItemState.Exclude(rvisSpellChecked);
  if (!word_paint_list_) return;
  if (index > 1) {
    // Painters ending at or before index are kept, those reaching beyond it go. With index 5, a
    // painter ending at 5 stays and one covering 3 to 7 is removed. An index of 1 or less drops
    // the whole list.
    std::erase_if(*word_paint_list_, [index](const auto& p) { return index < EndOf(*p); });
    if (!word_paint_list_->empty()) return;
  }
  word_paint_list_.reset();
}

bool TCustomRVItemInfo::AdjustWordPaintersOnInsert(int32_t index, char16_t ch, TCustomRVData* rvdata) {
  // ch: a UTF-16 unit of Unicode text, else a byte of the item's code page, read as that page
  // reads it.
  bool delim = false;
  if (rvdata && ItemOptions.Contains(rvioUnicodeText)) {
    delim = rvdata->IsDelimiterW(ch);
  } else if (rvdata && ch <= 0xFF) {
    const uint32_t cp = rvdata->GetStyleCodePage(rvdata->GetActualStyle(this));
    delim = RVU_IsDelimiterByte(rvdata->GetDelimiters(), cp, static_cast<uint8_t>(ch));
  }
  // k widens the affected range by one for a non-delimiter, because a letter next to a word
  // changes that word. For a word at 3 with length 4, a letter inserted at 3 to 7 removes the
  // mark; a delimiter does so only at 4 to 6. An insertion further left shifts the mark by one,
  // and one further right leaves it alone.
  const int32_t k = delim ? 0 : 1;
  bool removed = false;
  if (word_paint_list_) {
    auto& list = *word_paint_list_;
    // Walking from the end keeps the remaining positions valid when an entry is erased.
    for (size_t i = list.size(); i-- > 0;) {
      TRVWordPainter& p = *list[i];
      if (index >= EndOf(p) + k) continue;
      if (index + k > p.StartOffs) {
        list.erase(list.begin() + static_cast<ptrdiff_t>(i));
        removed = true;
      } else {
        ++p.StartOffs;
      }
    }
    if (list.empty()) word_paint_list_.reset();
  }
  // True if a delimiter was typed, even when no mark was affected, or if a mark was removed.
  return delim || removed;
}

// Marks behind the deleted range move back by count, and marks it touches are removed. For a word
// at 3 with length 4, deleting one character at 1 moves it to 2. Deleting two characters at 1
// removes the mark, since the word now adjoins whatever stood before the range; deleting at 7 does
// the same at its other end.
bool TCustomRVItemInfo::AdjustWordPaintersOnDelete(int32_t index, int32_t count) {
  if (!word_paint_list_ || count <= 0) return false;
  bool removed = false;
  auto& list = *word_paint_list_;
  for (size_t i = list.size(); i-- > 0;) {
    TRVWordPainter& p = *list[i];
    if (index >= EndOf(p) + 1) continue;           // wholly before the deletion
    if (p.StartOffs > index + count) {             // after it: moves back
      p.StartOffs -= count;
    } else {                                       // touched by the deleted range
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
      removed = true;
    }
  }
  if (list.empty()) word_paint_list_.reset();
  return removed;
}

// ---- Extra properties ---------------------------------------------------------------------------------
namespace {
// The position in this table plus one is the property index used in the code: "unremovable" is the
// eleventh name and so index 11. Inserting or reordering names would break the literal indexes in
// the item classes, so new names belong at the end.
const char* const kIntNames[] = {"vshift",     "vshiftabs", "width",   "height",      "transparent",
                                 "tmode",      "tcolor",    "minheightonpage", "spacing", "resizable",
                                 "unremovable", "nohtmlsize", "ainterval", "visible"};
// Numbered from 1 separately from the integer names, so index 1 here is the hint and not "vshift".
const char* const kStrNames[] = {"hint", "alt", "filename"};
}  // namespace

// The match is exact and case-sensitive. Zero means not found, which is why the indexes start at
// 1.
int32_t RVGetExtraIntPropertyIndex(const AnsiString& name) {
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kIntNames)); ++i)
    if (name == kIntNames[i]) return i + 1;
  return 0;
}

int32_t RVGetExtraStrPropertyIndex(const AnsiString& name) {
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kStrNames)); ++i)
    if (name == kStrNames[i]) return i + 1;
  return 0;
}

AnsiString RVGetExtraIntPropertyName(int32_t index) {
  return index >= 1 && index <= static_cast<int32_t>(std::size(kIntNames)) ? kIntNames[index - 1] : "";
}

AnsiString RVGetExtraStrPropertyName(int32_t index) {
  return index >= 1 && index <= static_cast<int32_t>(std::size(kStrNames)) ? kStrNames[index - 1] : "";
}

// Writes one line such as "unremovable=1", the form ReadRVFExtraProperty splits again.
void RVFWriteExtraIntProperty(TStream& stream, int32_t index, int32_t value) {
  RVFWriteLine(stream, Format("%s=%d", {RVGetExtraIntPropertyName(index), value}));
}

void RVFWriteExtraStrProperty(TStream& stream, int32_t index, const AnsiString& value) {
  // One line per property: a line break of a hint or an alternative text travels encoded.
  RVFWriteLine(stream, Format("%s=%s", {RVGetExtraStrPropertyName(index), RVFEncodeLineBreaks(value)}));
}

// ---- Text items ------------------------------------------------------------------------------------------
bool TRVTextItemInfo::GetBoolValueEx(int32_t ordinal, TRVStyle* rvstyle) const {
  // These answers come from the text style and not from the item: ordinals 1, 2 and 4 need a style
  // with Jump set, and ordinal 3 also needs that style to be hover-sensitive. Without a style
  // object all four are false.
  switch (ordinal) {
    case 1:
    case 2:
    case 4:
      return rvstyle && rvstyle->TextStyles()->Items(GetActualStyleNo(rvstyle))->Jump;
    case 3: {
      if (!rvstyle) return false;
      int32_t s = GetActualStyleNo(rvstyle);
      return rvstyle->TextStyles()->Items(s)->Jump && rvstyle->IsStyleHoverSensitive(s);
    }
    default:
      return TCustomRVItemInfo::GetBoolValueEx(ordinal, rvstyle);
  }
}

void TRVTextItemInfo::Execute(TCustomRVData* rvdata) {
  // JumpID is relative to its RVData, so FirstJumpNo is added to get the number that DoJump
  // expects. Text whose style is not a jump does nothing.
  if (rvdata && GetBoolValueEx(1, rvdata->GetRVStyle())) rvdata->DoJump(rvdata->FirstJumpNo + JumpID);
}

bool TRVTextItemInfo::ReadRVFHeaderTail(const char*& p, TCustomRVData*) {
  // The hint is optional: at the end of the line Hint keeps its value and reading still succeeds.
  if (*p != 0 && *p != '\r' && *p != '\n') {
    AnsiString hint;
    RVFReadQuotedString(p, hint);
    Hint = RVFDecodeLineBreaks(hint);
  }
  return true;
}

void TRVTextItemInfo::MarkStylesInUse(TRVDeleteUnusedStylesData& data) {
  TCustomRVItemInfo::MarkStylesInUse(data);
  // rvsDefStyle is not an index into the text styles, so it is neither marked here nor renumbered
  // in UpdateStyles.
  if (StyleNo != rvsDefStyle) Mark(data.UsedTextStyles, StyleNo);
}

void TRVTextItemInfo::UpdateStyles(const TRVDeleteUnusedStylesData& data) {
  TCustomRVItemInfo::UpdateStyles(data);
  if (StyleNo != rvsDefStyle) StyleNo = data.RenumberText(StyleNo);
}

// ---- Non-text items --------------------------------------------------------------------------------------
void TRVNonTextItemInfo::Assign(TPersistent* source) {
  // The class's own field is copied only from a matching class, while the base call still copies
  // the common fields from any other kind of item.
  if (auto* s = dynamic_cast<TRVNonTextItemInfo*>(source)) Unremovable = s->Unremovable;
  TCustomRVItemInfo::Assign(source);
}

bool TRVNonTextItemInfo::SetExtraIntProperty(int32_t index, int32_t value) {
  // Index 11 is "unremovable" in kIntNames; any nonzero value switches it on.
  if (index == 11) {
    Unremovable = value != 0;
    return true;
  }
  return TCustomRVItemInfo::SetExtraIntProperty(index, value);
}

bool TRVNonTextItemInfo::GetExtraIntProperty(int32_t index, int32_t& value) const {
  if (index == 11) {
    value = Unremovable ? 1 : 0;
    return true;
  }
  return TCustomRVItemInfo::GetExtraIntProperty(index, value);
}

int32_t TRVNonTextItemInfo::GetRVFExtraPropertyCount() const {
  // Only a set flag is counted, matching SaveRVFExtraProperties, which writes no line when it is
  // off.
  return TCustomRVItemInfo::GetRVFExtraPropertyCount() + (Unremovable ? 1 : 0);
}

void TRVNonTextItemInfo::SaveRVFExtraProperties(TStream& stream) {
  TCustomRVItemInfo::SaveRVFExtraProperties(stream);
  if (Unremovable) RVFWriteExtraIntProperty(stream, 11, 1);
}

bool TRVFullLineItemInfo::GetBoolValue(int32_t ordinal) const {
  // Ordinal 0 is the question SetBR asks, so a full-line item refuses the BR flag.
  return ordinal == 0 ? true : TRVNonTextItemInfo::GetBoolValue(ordinal);
}

// ---- Breaks --------------------------------------------------------------------------------------------------
void TRVBreakItemInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVBreakItemInfo*>(source)) {
    LineWidth = s->LineWidth;
    Style = s->Style;
    Color = s->Color;
  }
  TRVFullLineItemInfo::Assign(source);
}

bool TRVBreakItemInfo::GetBoolValueEx(int32_t ordinal, TRVStyle* rvstyle) const {
  return ordinal == 0 ? false : TRVFullLineItemInfo::GetBoolValueEx(ordinal, rvstyle);
}

namespace {
// A 3-D frame of width lines: top and left in one colour, bottom and right in the other.
void Frame3D(TCanvas& canvas, TRect r, TColor top_left, int32_t width, TColor bottom_right) {
  if (width <= 0) width = 1;
  // Decided once, from the original height. A rectangle lower than the frame width gets only its
  // left and top lines and shrinks vertically; otherwise both colours are drawn and each round
  // moves in by one pixel on every side. A break with LineWidth 1 gives height 0 against a frame
  // of 1, so a single line appears.
  const bool tall = r.Bottom - r.Top >= width;
  for (int32_t i = 0; i < width; ++i) {
    canvas.Pen().Color = top_left;
    canvas.Polyline({{r.Left, r.Bottom}, {r.Left, r.Top}, {r.Right, r.Top}});
    if (tall) {
      canvas.Pen().Color = bottom_right;
      canvas.Polyline({{r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom}});
      r = TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    } else {
      r = TRect{r.Left, r.Top + 1, r.Right, r.Bottom - 1};
    }
  }
}
}  // namespace

// Shared by screen painting and printing; the caller supplies sizes and colours already converted
// for its device. Any Style other than 1 to 4 draws a plain line with a pen as wide as w.
void TRVBreakItemInfo::DrawFigure(TCanvas& canvas, int32_t x1, int32_t x2, int32_t y, int32_t w, TColor color,
                                  int32_t frame_width, TColor top_left, TColor bottom_right, int32_t pen_width1) {
  canvas.Pen().Color = color;
  canvas.Pen().Style = psInsideFrame;
  // y is the middle of the figure: for y 10 and w 5 it covers 8 up to, but not including, 13.
  const int32_t y0 = y - w / 2;
  switch (Style) {
    case 1:
      canvas.Pen().Width = pen_width1;
      canvas.Brush().SetStyle(bsClear);
      canvas.Rectangle(x1, y0, x2, y0 + w);
      break;
    case 2:
      canvas.Pen().Width = 1;
      Frame3D(canvas, TRect{x1, y0, x2 - 1, y0 + w - 1}, top_left, frame_width, bottom_right);
      break;
    case 3:
      canvas.Brush().SetColor(color);
      canvas.Brush().SetStyle(bsSolid);
      canvas.Pen().Style = psClear;
      // With w 0 the step would be 0 and the loop would never end. Dots are w wide with gaps of w,
      // and one is drawn only if it ends before x2: from 0 to 20 with w 4 they start at 0 and 8,
      // as one at 16 would reach 20.
      if (w > 0)
        for (int32_t x = x1; x + w < x2; x += 2 * w) {
          // Dots of one or two pixels are drawn as filled squares, larger ones as ellipses.
          if (w > 2)
            canvas.Ellipse(x, y0, x + w + 1, y0 + w + 1);
          else
            canvas.FillRect(TRect{x, y0, x + w, y0 + w});
        }
      break;
    case 4:
      canvas.Brush().SetColor(color);
      canvas.Brush().SetStyle(bsSolid);
      canvas.Pen().Style = psClear;
      // Dashes are 2w long with gaps of w, and the last is cut at x2: from 0 to 18 with w 4 they
      // cover 0 to 8 and 12 to 18. The guard again prevents a step of 0.
      if (w > 0)
        for (int32_t x = x1; x < x2; x += 3 * w) canvas.FillRect(TRect{x, y0, std::min(x + 2 * w, x2), y0 + w});
      break;
    default:
      canvas.Pen().Width = w;
      canvas.MoveTo(x1, y);
      canvas.LineTo(x2, y);
      break;
  }
  // Pen and brush go back to a thin solid line and no fill. PaintFullWidth relies on this when it
  // draws the selection rectangle, which would otherwise cover the figure.
  canvas.Pen().Style = psSolid;
  canvas.Pen().Width = 1;
  canvas.Brush().SetStyle(bsClear);
}

void TRVBreakItemInfo::PaintFullWidth(int32_t left, int32_t right, int32_t top, TCanvas& canvas, uint32_t state,
                                      TRVStyle* style, const TRect&) {
  const int32_t x1 = left + 5, x2 = right - 5, y = top + 5, w = LineWidth;
  // A break without a colour of its own takes the colour of text style 0.
  TColor color = Color == clNone && style ? style->TextStyles()->Items(0)->Color : Color;
  DrawFigure(canvas, x1, x2, y, w, color, 1, clBtnShadow, clBtnFace, 1);
  if ((state & ipsSelected) && style) {
    // The selection is an outline one pixel above and below the figure, in a colour that depends
    // on focus. A selection colour of clNone draws nothing.
    TColor sel = (state & ipsControlFocused) ? style->SelColor : style->InactiveSelColor;
    if (sel != clNone) {
      canvas.Pen().Color = sel;
      canvas.Rectangle(x1, y - w / 2 - 1, x2, y - w / 2 + w + 1);
    }
  }
}

void TRVBreakItemInfo::Print(TCanvas& canvas, int32_t left, int32_t right, int32_t top, const TRVScreenAndDevice& sad,
                             TRVStyle* style, int32_t color_mode) {
  canvas.Pen().Mode = pmCopy;
  const int32_t x1 = left + RV_XToDevice(5, sad), x2 = right - RV_XToDevice(5, sad);
  const int32_t y = top + RV_YToDevice(5, sad), w = RV_YToDevice(LineWidth, sad);
  // Device pixels per screen pixel, used for the thin outlines so that they keep their apparent
  // thickness on paper: 600 by 96 is 6.25, giving 6.
  const int32_t one = static_cast<int32_t>(RoundHalfEven(static_cast<long double>(sad.ppiyDevice) / sad.ppiyScreen));
  TColor color = Color == clNone && style ? style->TextStyles()->Items(0)->Color : Color;
  DrawFigure(canvas, x1, x2, y, w, RV_ColorForPrintMode(color, color_mode), one,
             RV_ColorForPrintMode(clBtnShadow, color_mode), RV_ColorForPrintMode(clBtnFace, color_mode), one);
}

// The order colour, style, width is the one ReadRVFHeaderTail expects.
AnsiString TRVBreakItemInfo::SaveRVFHeaderTail(TCustomRVData*) {
  return Format("%d %d %d", {Color, static_cast<int32_t>(Style), static_cast<int32_t>(LineWidth)});
}

bool TRVBreakItemInfo::ReadRVFHeaderTail(const char*& p, TCustomRVData*) {
  // An empty tail is valid and stands for a plain one-pixel line without its own colour.
  if (*p == 0 || *p == '\r' || *p == '\n') {
    Color = clNone;
    Style = 0;
    LineWidth = 1;
    return true;
  }
  // The numbers go into locals first, so a failed read leaves the item as it was.
  int32_t c = 0, s = 0, w = 0;
  if (!RVFReadInteger(p, c) || !RVFReadInteger(p, s) || !RVFReadInteger(p, w)) return false;
  Color = c;
  Style = static_cast<uint8_t>(s);
  LineWidth = static_cast<uint8_t>(w);
  return true;
}

void TRVBreakItemInfo::SaveRVF(TStream& stream, TCustomRVData* rvdata, int32_t, int32_t para_no, const AnsiString&,
                               int32_t, bool) {
  // Only the low four option bits are stored. The property count comes before the lines it
  // announces, so the header has to be written first.
  RVFWriteItemHeader(stream, StyleNo, GetRVFExtraPropertyCount(), RVFSaveParaNo(para_no, rvdata, false),
                     ItemOptions.ToBits() & 0x0F, 0, RVFSaveTag(TagsStrings(rvdata), Tag), SaveRVFHeaderTail(rvdata));
  SaveRVFExtraProperties(stream);
}

AnsiString TRVBreakItemInfo::AsText(int32_t line_width, TCustomRVData*, const AnsiString&, const AnsiString&, bool,
                                    bool) {
  // At least one character is written, whatever line_width is; a thickness of 2 or more uses the
  // equals sign.
  return AnsiString(static_cast<size_t>(std::max(line_width, 1)), LineWidth < 2 ? '-' : '=');
}

// Must run before SaveRTF, which looks the colour up in this list to get its index.
void TRVBreakItemInfo::FillRTFTables(TRVColorList& color_list, TCustomRVData*) { color_list.AddUnique(Color); }

void TRVBreakItemInfo::SaveRTF(TStream& stream, TCustomRVData*, int32_t, const AnsiString&, double twips_per_pixel,
                               int32_t level, TRVColorList& color_list) {
  AnsiString lvl = level == 0 ? AnsiString() : level == 1 ? AnsiString("\\intbl\\itap1") : Format("\\itap%d", {level});
  // Index 0 is used when the break has no colour, and also when the colour is not in the list.
  int32_t color_index = Color == clNone ? 0 : color_list.IndexOf(reinterpret_cast<void*>(static_cast<intptr_t>(Color)));
  if (color_index < 0) color_index = 0;
  // Converts pixels to twips: a width of 2 at 15 twips per pixel gives 30.
  int32_t width = static_cast<int32_t>(RoundHalfEven(static_cast<long double>(LineWidth) * twips_per_pixel));
  // The line is the bottom border of an empty paragraph. The second \pard clears that border for
  // the text that follows, and since it also clears the table nesting, the level codes are
  // repeated after it.
  RVFWrite(stream, Format("\\pard%s\\plain\\fs6\\brdrb\\brdrs\\brdrw%d\\brdrcf%d\\par\\pard%s",
                          {lvl, width, color_index, lvl}));
}

void TRVBreakItemInfo::SaveToHTML(TStream& stream, TCustomRVData* rvdata, int32_t, const AnsiString&,
                                  const AnsiString&, const AnsiString&, int32_t&, TColor, uint32_t save_options,
                                  bool use_css) {
  AnsiString title;
  if (!Hint.empty()) {
    title = RV_GetHintAttribute(1, Hint) + " ";
    if (save_options & rvsoUTF8) title = RVU_AnsiToUTF8(rvdata ? rvdata->GetDefaultCodePage() : 0, title);
  }
  AnsiString css;
  // css can stay empty even here, when the break has no colour and is neither dotted nor dashed;
  // the attribute forms below are then used.
  if ((save_options & 0x80) || use_css) {
    if (Color != clNone) css = "color : " + RV_GetHTMLColor(Color, false);
    if (Style == 3) RV_AddStrEx(css, "border-style: dotted", "; ");
    if (Style == 4) RV_AddStrEx(css, "border-style: dashed", "; ");
  }
  AnsiString noshade = (save_options & rvsoXHTML) ? "noshade=\"noshade\"" : "noshade";
  AnsiString size = RV_HTMLIntAttrValue(LineWidth, save_options);
  AnsiString end = RV_HTMLEmptyTagEnd(save_options);
  AnsiString out;
  if (!css.empty())
    out = "<hr " + noshade + " size=" + size + " " + title + "style=\"" + css + "\"" + end + ">";
  else if (Color == clNone)
    out = "<hr " + noshade + " " + title + "size=" + size + end + ">";
  else
    out = "<hr " + noshade + " size=" + size + " " + title + "color=" + RV_GetHTMLColor(Color, true) + end + ">";
  RVFWrite(stream, out);
}

// ---- Tabs -----------------------------------------------------------------------------------------------------
int32_t TRVTabItemInfo::GetActualTextStyleNo(TRVStyle* rvstyle) const {
  // A tab's StyleNo says that it is a tab, so its text style is held separately, with the same
  // fallback as GetActualStyleNo: the paragraph's DefStyleNo, then style 0.
  if (TextStyleNo != rvsDefStyle) return TextStyleNo;
  int32_t def = rvstyle ? rvstyle->ParaStyles()->Items(ParaNo)->DefStyleNo : -1;
  return def >= 0 ? def : 0;
}

void TRVTabItemInfo::ApplyStyleConversion(TCustomRVData* rvdata, int32_t user_data, int32_t code) {
  // The default is replaced by the style it currently resolves to, before the base class does the
  // conversion. From then on the tab no longer follows its paragraph's default.
  if (TextStyleNo == rvsDefStyle && rvdata) TextStyleNo = GetActualTextStyleNo(rvdata->GetRVStyle());
  TRVRectItemInfo::ApplyStyleConversion(rvdata, user_data, code);
}

void TRVTabItemInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVTabItemInfo*>(source)) {
    TextStyleNo = s->TextStyleNo;
    Leader = s->Leader;
  }
  TRVRectItemInfo::Assign(source);
}

bool TRVTabItemInfo::GetBoolValue(int32_t ordinal) const {
  return ordinal == 4 || ordinal == 6 || ordinal == 13 || TRVRectItemInfo::GetBoolValue(ordinal);
}

bool TRVTabItemInfo::GetBoolValueEx(int32_t ordinal, TRVStyle* rvstyle) const {
  if (ordinal == 0) return false;
  if (ordinal == 5) return true;
  return TRVRectItemInfo::GetBoolValueEx(ordinal, rvstyle);
}

void TRVTabItemInfo::MarkStylesInUse(TRVDeleteUnusedStylesData& data) {
  TRVRectItemInfo::MarkStylesInUse(data);
  // The tab holds a second style reference beside its paragraph; unless it is marked here and
  // renumbered in UpdateStyles, deleting styles would leave it pointing at the wrong one.
  if (TextStyleNo != rvsDefStyle) Mark(data.UsedTextStyles, TextStyleNo);
}

void TRVTabItemInfo::UpdateStyles(const TRVDeleteUnusedStylesData& data) {
  TRVRectItemInfo::UpdateStyles(data);
  if (TextStyleNo != rvsDefStyle) TextStyleNo = data.RenumberText(TextStyleNo);
}

void TRVTabItemInfo::Paint(int32_t x, int32_t y, int32_t width, int32_t height, TCanvas& canvas, uint32_t state,
                           TRVStyle* style, bool printing, int32_t color_mode) {
  if (!style) return;
  const int32_t s = GetActualTextStyleNo(style);
  TRVTextDrawStates ds;
  if (state & ipsSelected) ds.Include(rvtsSelected);
  if (state & ipsHover) ds.Include(rvtsHover);
  if (state & ipsControlFocused) ds.Include(rvtsControlFocused);
  style->ApplyStyleColor(canvas, s, ds, printing, color_mode);
  style->ApplyStyle(canvas, s, rvbdUnspecified, (state & ipsControlFlag) != 0);
  // The background is filled only if the applied style left a visible brush.
  if (canvas.Brush().Style() != bsClear && canvas.Brush().Color() != clNone)
    canvas.FillRect(TRect{x, y, x + width, y + height});
  // A tab has no characters for the font to underline, so the line is drawn by hand. It is skipped
  // if the font has no outline metrics.
  if (canvas.Font().Style().Contains(fsUnderline)) {
    TOutlineTextMetric otm;
    if (canvas.GetOutlineTextMetrics(otm)) {
      canvas.Pen().Color = canvas.Font().Color();
      canvas.Pen().Width = otm.otmsUnderscoreSize;
      canvas.Pen().Style = psInsideFrame;
      // The underscore position is measured upwards from the baseline and is normally negative:
      // with ascent 15, position -2 and size 1, the line lies 17 below y.
      int32_t yu = y + otm.otmTextMetrics.tmAscent - otm.otmsUnderscorePosition + otm.otmsUnderscoreSize / 2;
      // Reaching one pixel past each side closes the gap to the underlines of neighbouring text.
      canvas.MoveTo(x - 1, yu);
      canvas.LineTo(x + width + 1, yu);
      canvas.Pen().Style = psSolid;
    }
  }
  if ((state & ipsSpecialCharacters) && !printing) {
    canvas.Pen().Color = canvas.Font().Color();
    canvas.Pen().Width = 1;
    canvas.Pen().Style = psSolid;
    const int32_t l = x, r = x + width, t = y, b = y + height;
    // The arrow is 5 to 10 pixels long and centred. A tab 40 wide at 0 gets a shaft from 15 to 25;
    // in one narrower than 5 the arrow sticks out.
    const int32_t c = std::clamp(r - l, 5, 10);
    const int32_t tip = (l + r + c) / 2, yy = (t + b) / 2;
    canvas.MoveTo(tip - c, yy);
    canvas.LineTo(tip + 1, yy);
    // Draws a vertical stroke of 2 * half + 1 pixels; the extra 1 is there because LineTo leaves
    // out its end point. Three strokes of 3, 5 and 5 pixels next to the tip form the arrowhead.
    auto stroke = [&](int32_t xs, int32_t half) {
      canvas.MoveTo(xs, yy - half);
      canvas.LineTo(xs, yy + half + 1);
    };
    // Right-to-left text puts the arrowhead at the left end of the same shaft.
    if (state & ipsRightToLeft) {
      stroke(tip - c + 1, 1);
      stroke(tip - c + 2, 2);
      stroke(tip - c + 3, 2);
    } else {
      stroke(tip - 1, 1);
      stroke(tip - 2, 2);
      stroke(tip - 3, 2);
    }
  }
  if (!Leader.empty()) {
    style->ApplyStyle(canvas, s, rvbdUnspecified, (state & ipsControlFlag) != 0);
    const int32_t lw = canvas.TextWidth(Leader);
    // A leader of zero width would keep the loop below from advancing.
    if (lw > 0) {
      // The background was painted above, so the leader text must not fill its own.
      canvas.Brush().SetStyle(bsClear);
      // One leader width stays free at each end: in a tab 50 wide with a leader of 10, copies
      // start at 10, 20 and 30.
      for (int32_t xl = x + lw; xl + lw <= x + width - lw; xl += lw) canvas.TextOut(xl, y, Leader);
    }
  }
}

AnsiString TRVTabItemInfo::SaveRVFHeaderTail(TCustomRVData*) { return IntToStr(TextStyleNo); }

bool TRVTabItemInfo::ReadRVFHeaderTail(const char*& p, TCustomRVData*) {
  // A missing tail is accepted and leaves TextStyleNo as it was.
  if (*p == 0 || *p == '\r' || *p == '\n') return true;
  int32_t v = 0;
  if (!RVFReadInteger(p, v)) return false;
  TextStyleNo = v;
  return true;
}

void TRVTabItemInfo::SaveRVF(TStream& stream, TCustomRVData* rvdata, int32_t, int32_t para_no, const AnsiString&,
                             int32_t, bool) {
  // The leader and the hint are kept as extra property lines after the header.
  int32_t count = GetRVFExtraPropertyCount() + (Leader.empty() ? 0 : 1);
  RVFWriteItemHeader(stream, StyleNo, count, RVFSaveParaNo(para_no, rvdata, false), ItemOptions.ToBits() & 0x0F, 0,
                     RVFSaveTag(TagsStrings(rvdata), Tag), SaveRVFHeaderTail(rvdata));
  SaveRVFExtraProperties(stream);
  // The leader is not part of GetRVFExtraPropertyCount, so it is added to the count above under
  // this same condition.
  if (!Leader.empty()) RVFWriteLine(stream, "leader=" + RVFEncodeLineBreaks(Leader));
}

bool TRVTabItemInfo::SetExtraCustomProperty(const AnsiString& name, const AnsiString& value) {
  // "leader" is in neither name table, so ReadRVFExtraProperty hands it to this method.
  if (name != "leader") return TRVRectItemInfo::SetExtraCustomProperty(name, value);
  Leader = RVFDecodeLineBreaks(value);
  return true;
}

void TRVTabItemInfo::SaveRTF(TStream& stream, TCustomRVData*, int32_t, const AnsiString&, double, int32_t,
                             TRVColorList&) {
  RVFWrite(stream, "\\tab ");
}

void TRVTabItemInfo::SaveToHTML(TStream& stream, TCustomRVData* rvdata, int32_t, const AnsiString&, const AnsiString&,
                                const AnsiString&, int32_t&, TColor, uint32_t save_options, bool) {
  TRVStyle* style = rvdata ? rvdata->GetRVStyle() : nullptr;
  int32_t n = style ? style->SpacesInTab : 0;
  // Eight spaces are used if there is no style object or SpacesInTab is below 1.
  if (n < 1) n = 8;
  AnsiString piece = Leader.empty() ? AnsiString(" &nbsp;") : RV_MakeHTMLStr(Leader, false);
  // The leader is text in the tab's text style, in UTF-8 in a UTF-8 page like all text.
  if (!Leader.empty() && (save_options & rvsoUTF8) && rvdata)
    piece = RVU_AnsiToUTF8(rvdata->GetStyleCodePage(GetActualTextStyleNo(style)), piece);
  // Length in characters shown, not in HTML code: the default piece is a plain space and a
  // non-breaking one, so it counts as 2 and does not collapse in a browser.
  int32_t len = Leader.empty() ? 2 : static_cast<int32_t>(Leader.size());
  AnsiString out;
  // Rounds up, so the tab is never narrower than n characters: for n 8, a leader of 3 is written 3
  // times and the default piece 4 times.
  for (int32_t i = 0; i < (n + len - 1) / len; ++i) out += piece;
  RVFWrite(stream, out);
}

AnsiString TRVTabItemInfo::AsText(int32_t, TCustomRVData*, const AnsiString&, const AnsiString&, bool, bool) {
  return AnsiString(1, '\t');
}

// ---- Family-wide switches of the native format ----------------------------------------------------------------
bool RVFSkipStyleReferenceChecks = false;
bool RVFSavePartialSubDocuments = true;
bool RVFSaveTablesDeeperThanRead = false;

// ---- Registry ---------------------------------------------------------------------------------------------------
TCustomRVItemInfoClass RVTextItemFactory = [](TCustomRVData* d) -> TCustomRVItemInfo* {
  // The raw pointer passes to CreateRVItem, which puts it into a unique_ptr at once.
  return new TRVTextItemInfo(d);
};

namespace {
struct TDocViewItemTypeInfo {
  int32_t StyleNo;
  AnsiString ClassId;
  TCustomRVItemInfoClass ItemClass;
};
// A static inside a function is created on first use, so types can also be registered from static
// initialisers elsewhere, whatever order those run in.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
// Access only while holding RegistryLock; the vector has no protection of its own.
std::vector<TDocViewItemTypeInfo>& Registry() {
  static std::vector<TDocViewItemTypeInfo> r;
  return r;
}
}  // namespace

void RegisterRVItemClass(int32_t style_no, const AnsiString& class_id, TCustomRVItemInfoClass factory) {
  std::lock_guard<std::mutex> g(RegistryLock());
  // Numbers from -9 upwards are refused, which covers all text styles, since those are 0 and
  // above.
  if (style_no >= -9) throw EDocViewError("Can't register DocView item type - this StyleNo is already registered");
  for (const auto& e : Registry())
    if (e.StyleNo == style_no) {
      // Registering the same number and class id again is harmless and keeps the first factory; a
      // different id for that number raises an error.
      if (e.ClassId == class_id) return;
      throw EDocViewError("Can't register DocView item type - this StyleNo is already registered");
    }
  Registry().push_back({style_no, class_id, std::move(factory)});
}

std::unique_ptr<TCustomRVItemInfo> CreateRVItem(int32_t style_no, TCustomRVData* rvdata) {
  std::unique_ptr<TCustomRVItemInfo> item;
  if (style_no >= 0) {
    item.reset(RVTextItemFactory(rvdata));
  } else {
    switch (style_no) {
      case rvsBreak: item = std::make_unique<TRVBreakItemInfo>(rvdata); break;
      case rvsPicture: item = std::make_unique<TRVGraphicItemInfo>(rvdata); break;
      case rvsHotspot: item = std::make_unique<TRVHotspotItemInfo>(rvdata); break;
      case rvsComponent: item = std::make_unique<TRVControlItemInfo>(rvdata); break;
      case rvsBullet: item = std::make_unique<TRVBulletItemInfo>(rvdata); break;
      case rvsHotPicture: item = std::make_unique<TRVHotGraphicItemInfo>(rvdata); break;
      case rvsListMarker: item = std::make_unique<TRVMarkerItemInfo>(rvdata); break;
      case rvsTab: item = std::make_unique<TRVTabItemInfo>(rvdata); break;
      default: {
        // The factory is copied under the lock but called after it is released. The mutex is not
        // recursive, so a factory that itself created or registered items would otherwise
        // deadlock.
        TCustomRVItemInfoClass factory;
        {
          std::lock_guard<std::mutex> g(RegistryLock());
          for (const auto& e : Registry())
            if (e.StyleNo == style_no) {
              factory = e.ItemClass;
              break;
            }
        }
        // An unregistered negative number gives a null result, which callers must check for.
        if (!factory) return nullptr;
        item.reset(factory(rvdata));
      }
    }
  }
  // Set here because the constructors and factories receive only the RVData, and one text class
  // serves every style number from 0 up.
  item->StyleNo = style_no;
  return item;
}

std::unique_ptr<TCustomRVItemInfo> CreateRVItemCopy(const TCustomRVItemInfo* source, TCustomRVData* rvdata,
                                                    bool copy_checkpoint) {
  std::unique_ptr<TCustomRVItemInfo> item = source->NewInstance(rvdata);
  item->StyleNo = source->StyleNo;
  // Assign takes a non-const source; the versions in the item classes here only read from it.
  item->Assign(const_cast<TCustomRVItemInfo*>(source));
  const bool pchars = TagsStrings(rvdata);
  // The new item becomes the owner and deletes the checkpoint in its destructor. Whether tags are
  // strings is decided by the receiving rvdata, not by the document the source belongs to.
  if (copy_checkpoint && source->Checkpoint) item->Checkpoint = source->Checkpoint->CreateCopy(pchars).release();
  item->Tag = RV_CopyTag(source->Tag, pchars);
  return item;
}

}  // namespace pelvar
