// The style sheet component, its CSS style sheet, and the published properties through
// which the component streaming writes and reads every style class.
#include <algorithm>
#include <array>

#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVStyle.h"
#include "richtext/model/RVStyleTemplate.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

uint8_t ShownSpecialCharacters = 0x0F;

// An empty string returns without touching the stream, so callers may pass an optional piece of
// CSS without testing it first.
void RV_StreamWrite(TStream& stream, const AnsiString& s) {
  if (!s.empty()) stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

// The line end is CR LF whatever the platform, so the output has the same bytes everywhere.
void RV_StreamWriteLine(TStream& stream, const AnsiString& s) { RV_StreamWrite(stream, s + "\r\n"); }

// With multiline off the declaration gets no separator at all, and the next one follows straight
// on the same line, so the caller's string must carry its own semicolon and spacing.
void RV_StreamWriteDecl(TStream& stream, const AnsiString& s, bool multiline) {
  RV_StreamWrite(stream, multiline ? s + "\r\n" : s);
}

// ---- Published properties of the style classes ------------------------------------------------
namespace {

// In this table and those below, a name's position is the ordinal of the enumerator it stands for,
// or its bit number in a set. A new enumerator needs its name at the same position, and reordering
// a table changes which value a stored name is read back as.
const std::vector<AnsiString> kBiDiNames = {"rvbdUnspecified", "rvbdLeftToRight", "rvbdRightToLeft"};
const std::vector<AnsiString> kFontStyleNames = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
const std::vector<AnsiString> kFontStyleExNames = {"rvfsOverline", "rvfsAllCaps"};
// Eleven names, so a set published with them needs more than eight bits. PublishSet therefore
// casts to the set's own bit type and not to a fixed byte.
const std::vector<AnsiString> kProtectNames = {
    "rvprStyleProtect",     "rvprStyleSplitProtect", "rvprModifyProtect",    "rvprDeleteProtect",
    "rvprConcateProtect",   "rvprRVFInsertProtect",  "rvprDoNotAutoSwitch",  "rvprParaStartProtect",
    "rvprSticking",         "rvprStickToTop",        "rvprStickToBottom"};
const std::vector<AnsiString> kTextOptionNames = {"rvteoHTMLCode", "rvteoRTFCode"};
const std::vector<AnsiString> kFontPropNames = {
    "rvfiFontName",  "rvfiSize",         "rvfiCharset",       "rvfiUnicode",       "rvfiBold",
    "rvfiItalic",    "rvfiUnderline",    "rvfiStrikeout",     "rvfiOverline",      "rvfiAllCaps",
    "rvfiVShift",    "rvfiColor",        "rvfiBackColor",     "rvfiJump",          "rvfiHoverBackColor",
    "rvfiHoverColor", "rvfiJumpCursor",  "rvfiNextStyleNo",   "rvfiProtection",    "rvfiCharScale",
    "rvfiBaseStyleNo", "rvfiBiDiMode",   "rvfiCharSpacing",   "rvfiHTMLCode",      "rvfiRTFCode",
    "rvfiCustom"};
// The table is indexed by the rvpi enumerators themselves: Slice is called with rvpiFirstIndent,
// rvpiNoWrap and rvpiCustom as positions. It is published in two halves, each for a set field of
// its own, so an entry added before rvpiNoWrap moves the cut as well as the names.
const std::vector<AnsiString> kParaPropNames = {
    "rvpiFirstIndent",          "rvpiLeftIndent",        "rvpiRightIndent",         "rvpiSpaceBefore",
    "rvpiSpaceAfter",           "rvpiAlignment",         "rvpiNextParaNo",          "rvpiDefStyleNo",
    "rvpiLineSpacing",          "rvpiLineSpacingType",   "rvpiBackground_Color",    "rvpiBackground_BO_Left",
    "rvpiBackground_BO_Top",    "rvpiBackground_BO_Right", "rvpiBackground_BO_Bottom", "rvpiBorder_Color",
    "rvpiBorder_Style",         "rvpiBorder_Width",      "rvpiBorder_InternalWidth", "rvpiBorder_BO_Left",
    "rvpiBorder_BO_Top",        "rvpiBorder_BO_Right",   "rvpiBorder_BO_Bottom",    "rvpiBorder_Vis_Left",
    "rvpiBorder_Vis_Top",       "rvpiBorder_Vis_Right",  "rvpiBorder_Vis_Bottom",   "rvpiNoWrap",
    "rvpiReadOnly",             "rvpiStyleProtect",      "rvpiDoNotWantReturns",    "rvpiKeepLinesTogether",
    "rvpiKeepWithNext",         "rvpiTabs",              "rvpiBiDiMode",            "rvpiCustom"};
const std::vector<AnsiString> kAlignNames = {"rvaLeft", "rvaRight", "rvaCenter", "rvaJustify"};
const std::vector<AnsiString> kLineSpacingNames = {"rvlsPercent", "rvlsSpaceBetween"};
const std::vector<AnsiString> kParaOptionNames = {"rvpaoNoWrap",           "rvpaoReadOnly",
                                                  "rvpaoStyleProtect",     "rvpaoDoNotWantReturns",
                                                  "rvpaoKeepLinesTogether", "rvpaoKeepWithNext"};
const std::vector<AnsiString> kBorderStyleNames = {"rvbNone",       "rvbSingle",        "rvbDouble",
                                                   "rvbTriple",     "rvbThickInside",   "rvbThickOutside"};
const std::vector<AnsiString> kTabAlignNames = {"rvtaLeft", "rvtaRight", "rvtaCenter"};
const std::vector<AnsiString> kSelModeNames = {"rvsmChar", "rvsmWord", "rvsmParagraph"};
const std::vector<AnsiString> kSelStyleNames = {"rvssItems", "rvssLines"};

// A set held in a TRVSet field.
template <typename S>
void PublishSet(TPublishedProperties& props, const AnsiString& name, S& field, std::vector<AnsiString> names) {
  // Describes the set as an ordinal property whose number is the bit mask. For example, fields
  // holding the first and third members give 1 + 4 = 5, and the names at positions 0 and 2 are the
  // ones that go with it.
  TPublishedProperty p;
  p.Name = name;
  p.Kind = TPropKind::Set;
  // The accessors capture a pointer to the field itself, so the object that holds the field has to
  // outlive the property list, and a write through the list changes the object at once.
  S* f = &field;
  p.GetOrd = [f] { return static_cast<int64_t>(f->ToBits()); };
  // The cast narrows the 64-bit value to the width of this set, so bits above that width are
  // dropped before FromBits sees them.
  p.SetOrd = [f](int64_t v) { *f = S::FromBits(static_cast<decltype(f->ToBits())>(v)); };
  // The default is the empty set. A class whose constructor starts with members already in the set
  // would need another default here.
  p.OrdDefault = 0;
  p.Names = std::move(names);
  props.Add(std::move(p));
}

// Copies the half-open range from..to, so the name at position to is left out. There is no range
// check: from must not exceed to, and to must not exceed the size of the table.
std::vector<AnsiString> Slice(const std::vector<AnsiString>& v, size_t from, size_t to) {
  return std::vector<AnsiString>(v.begin() + static_cast<ptrdiff_t>(from), v.begin() + static_cast<ptrdiff_t>(to));
}

}  // namespace

// The properties shared by text, paragraph and list styles. Derived classes call this first and
// then add their own, which keeps the shared ones at the front of the list.
void TCustomRVInfo::DefinePublished(TPublishedProperties& props) {
  // A value of -1 means no base style; WriteCSS looks a base up only when the number is 0 or more
  // and below the count of styles.
  props.Integer("BaseStyleNo", BaseStyleNo, -1);
  TPublishedProperty name;
  name.Name = "StyleName";
  name.Kind = TPropKind::String;
  name.GetStr = [this] { return StyleName; };
  name.SetStr = [this](const AnsiString& v) { StyleName = v; };
  // With no default there is no value to compare against, so the name goes out even when it equals
  // the one a new style starts with.
  name.HasDefault = false;
  props.Add(std::move(name));
  props.Boolean("Standard", Standard, true);
  props.Integer("StyleTemplateId", StyleTemplateId, -1);
}

void TCustomRVFontInfo::DefinePublished(TPublishedProperties& props) {
  TCustomRVInfo::DefinePublished(props);
  props.Integer("Charset", Charset, DEFAULT_CHARSET);
  TPublishedProperty font;
  font.Name = "FontName";
  font.Kind = TPropKind::String;
  font.GetStr = [this] { return FontName; };
  font.SetStr = [this](const AnsiString& v) { FontName = v; };
  font.HasDefault = false;
  props.Add(std::move(font));
  props.Integer("Size", Size, 10);
  // This property is built by hand because TFontStyles exposes its mask as Bits(), while
  // PublishSet calls ToBits(). The value is cut to one byte on the way in, which is enough for the
  // four names of kFontStyleNames.
  TPublishedProperty style;
  style.Name = "Style";
  style.Kind = TPropKind::Set;
  style.GetOrd = [this] { return static_cast<int64_t>(Style.Bits()); };
  style.SetOrd = [this](int64_t v) { Style = TFontStyles::FromBits(static_cast<uint8_t>(v)); };
  style.Names = kFontStyleNames;
  props.Add(std::move(style));
  props.Integer("VShift", VShift, 0);
  props.Integer("Color", Color, clWindowText);
  props.Integer("BackColor", BackColor, clNone);
  props.Integer("HoverBackColor", HoverBackColor, clNone);
  props.Integer("HoverColor", HoverColor, clNone);
  PublishSet(props, "StyleEx", StyleEx, kFontStyleExNames);
  props.Boolean("Jump", Jump, false);
  // The default is the constant crJump, not the JumpCursor of the style sheet. A style that took
  // another cursor from the sheet in ResetTextStyles therefore differs from the default.
  props.Integer("JumpCursor", JumpCursor, crJump);
  props.Integer("CharScale", CharScale, 100);
  props.Integer("CharSpacing", CharSpacing, 0);
  props.Enum("BiDiMode", BiDiMode, rvbdUnspecified, kBiDiNames);
  PublishSet(props, "Protection", Protection, kProtectNames);
  PublishSet(props, "Options", Options, kTextOptionNames);
}

void TCustomRVFontInfo::DefineProperties(TFiler* filer) {
  // The older "SingleSymbols" is read and never written.
  filer->DefineProperty(
      "SingleSymbols",
      [this](TReader& reader) {
        // A stored true adds two protection flags to whatever Protection holds already; a stored
        // false changes nothing and removes no flag. The missing writer and the false at the end
        // of the call keep the old name out of new output.
        if (reader.ReadBoolean()) Protection.Include(rvprStyleProtect).Include(rvprDoNotAutoSwitch);
      },
      nullptr, false);
}

// Adds what only the styles of the sheet's own list have. TRVSTFontInfo builds on
// TCustomRVFontInfo instead, so the properties added here do not appear in style templates.
void TFontInfo::DefinePublished(TPublishedProperties& props) {
  TCustomRVFontInfo::DefinePublished(props);
  props.Integer("NextStyleNo", NextStyleNo, -1);
  props.Boolean("Unicode", Unicode, false);
  PublishSet(props, "ModifiedProperties", ModifiedProperties, kFontPropNames);
}

void TRVRect::DefinePublished(TPublishedProperties& props) {
  props.Integer("Top", Top, 0);
  props.Integer("Left", Left, 0);
  props.Integer("Right", Right, 0);
  props.Integer("Bottom", Bottom, 0);
}

void TRVBooleanRect::DefinePublished(TPublishedProperties& props) {
  props.Boolean("Top", Top, true);
  props.Boolean("Left", Left, true);
  props.Boolean("Right", Right, true);
  props.Boolean("Bottom", Bottom, true);
}

void TRVBorder::DefinePublished(TPublishedProperties& props) {
  props.Integer("Width", Width, 1);
  props.Integer("InternalWidth", InternalWidth, 1);
  props.Integer("Color", Color, clWindowText);
  props.Enum("Style", Style, rvbNone, kBorderStyleNames);
  // Nested objects are published by address. They are members of the border, so reading fills the
  // existing object and does not replace it.
  props.Object("VisibleBorders", &visible_borders_);
  props.Object("BorderOffsets", &border_offsets_);
}

void TRVBackgroundRect::DefinePublished(TPublishedProperties& props) {
  props.Integer("Color", Color, clNone);
  props.Object("BorderOffsets", &border_offsets_);
}

void TRVTabInfo::DefinePublished(TPublishedProperties& props) {
  props.Enum("Align", Align, rvtaLeft, kTabAlignNames);
  TPublishedProperty pos;
  pos.Name = "Position";
  pos.Kind = TPropKind::Integer;
  pos.GetOrd = [this] { return static_cast<int64_t>(position_); };
  // Reading goes through SetPosition and not into position_ directly, so that a tab read from a
  // stream passes the same code as one moved by a program.
  pos.SetOrd = [this](int64_t v) { SetPosition(static_cast<int32_t>(v)); };
  props.Add(std::move(pos));
  props.String("Leader", Leader);
}

void TCustomRVParaInfo::DefinePublished(TPublishedProperties& props) {
  TCustomRVInfo::DefinePublished(props);
  props.Integer("FirstIndent", FirstIndent, 0);
  props.Integer("LeftIndent", LeftIndent, 0);
  props.Integer("RightIndent", RightIndent, 0);
  props.Integer("SpaceBefore", SpaceBefore, 0);
  props.Integer("SpaceAfter", SpaceAfter, 0);
  props.Enum("Alignment", Alignment, rvaLeft, kAlignNames);
  props.Object("Border", &border_);
  props.Object("Background", &background_);
  // The 100 belongs with the default LineSpacingType, rvlsPercent: together they mean single
  // spacing. If one of the two defaults changes, the other has to be looked at too.
  props.Integer("LineSpacing", LineSpacing, 100);
  props.Enum("LineSpacingType", LineSpacingType, rvlsPercent, kLineSpacingNames);
  PublishSet(props, "Options", Options, kParaOptionNames);
  props.Enum("BiDiMode", BiDiMode, rvbdUnspecified, kBiDiNames);
  props.Collection("Tabs", &tabs_);
}

void TParaInfo::DefinePublished(TPublishedProperties& props) {
  TCustomRVParaInfo::DefinePublished(props);
  props.Integer("NextParaNo", NextParaNo, -1);
  props.Integer("DefStyleNo", DefStyleNo, -1);
  // Takes the names from rvpiFirstIndent up to, but not including, rvpiNoWrap: 27 names ending
  // with rvpiBorder_Vis_Bottom.
  PublishSet(props, "ModifiedProperties1", ModifiedProperties1, Slice(kParaPropNames, rvpiFirstIndent, rvpiNoWrap));
  // Takes the names from rvpiNoWrap on and stops before rvpiCustom, which leaves eight, the last
  // being rvpiBiDiMode. Position 0 of this slice is rvpiNoWrap, so the names are counted from
  // there and not from the start of the whole table.
  PublishSet(props, "ModifiedProperties2", ModifiedProperties2, Slice(kParaPropNames, rvpiNoWrap, rvpiCustom));
}

// ---- The style sheet ----------------------------------------------------------------------------
TRVStyle::TRVStyle(TComponent* owner) : TRVStyle(owner, TRVStyleClasses()) {}

// The collections get their item classes from the parameter, so an application can have the sheet
// create derived style objects. Both must exist before the two resets below, which fill them with
// the initial styles; a new sheet therefore always has a text style 0 and a paragraph style 0.
TRVStyle::TRVStyle(TComponent* owner, const TRVStyleClasses& classes)
    : TComponent(owner),
      classes_(classes),
      text_styles_(std::make_unique<TFontInfos>(this, classes.TextStyleClass)),
      para_styles_(std::make_unique<TParaInfos>(this, classes.ParaStyleClass)) {
  ResetParaStyles();
  ResetTextStyles();
}

TRVStyle::~TRVStyle() = default;

// The picture is made on first use and then kept. The sheet owns it, so the returned pointer is
// good only until SetInvalidPicture replaces the picture or the sheet is destroyed.
TGraphic* TRVStyle::InvalidPicture() {
  if (!invalid_picture_) invalid_picture_ = RVMakeBadPicture();
  return invalid_picture_.get();
}

// Stores a copy, so the caller keeps its own graphic. If the copy comes out null, the next
// InvalidPicture call makes the built-in picture again.
void TRVStyle::SetInvalidPicture(const TGraphic* value) { invalid_picture_ = RVCopyGraphic(value); }

// Copies the contents into the existing collection; the collection object stays the same, so
// pointers to it remain good. Assigning the collection to itself is skipped, because an Assign
// that clears its target first would wipe out the source. The three setters that follow work the
// same way.
void TRVStyle::SetTextStyles(TFontInfos* value) {
  if (value != text_styles_.get()) text_styles_->Assign(value);
}

void TRVStyle::SetParaStyles(TParaInfos* value) {
  if (value != para_styles_.get()) para_styles_->Assign(value);
}

void TRVStyle::SetListStyles(TRVListInfos* value) {
  if (value != ListStyles()) ListStyles()->Assign(value);
}

void TRVStyle::SetStyleTemplates(TRVStyleTemplateCollection* value) {
  if (value != StyleTemplates()) StyleTemplates()->Assign(value);
}

// Replaces the whole list with two styles. Their order matters, since styles are referred to by
// index: 0 is the plain paragraph, which WriteCSS may turn into the general paragraph rule, and 1
// is the centered one.
void TRVStyle::ResetParaStyles() {
  para_styles_->Clear();
  para_styles_->Add()->StyleName = "Paragraph Style";
  TParaInfo* centered = para_styles_->Add();
  centered->StyleName = "Centered";
  centered->Alignment = rvaCenter;
}

// Replaces the text styles with the six of the table, whose order gives them the indexes 0 to 5.
// Pointers to earlier style objects should not be kept across this call.
void TRVStyle::ResetTextStyles() {
  struct Def {
    const char* name;
    TFontStyles style;
    TColor color;
    bool jump;
  };
  static const Def defs[] = {{"Normal text", {}, clWindowText, false},   {"Heading", {fsBold}, 0xFF0000, false},
                             {"Subheading", {fsBold}, 0x800000, false},  {"Keywords", {fsItalic}, 0x000080, false},
                             {"Jump 1", {fsUnderline}, 0x008000, true},  {"Jump 2", {fsUnderline}, 0x008000, true}};
  text_styles_->Clear();
  for (const Def& d : defs) {
    TFontInfo* f = text_styles_->Add();
    f->StyleName = d.name;
    f->Style = d.style;
    f->Color = d.color;
    // Only links get a cursor from the sheet. The value is copied, so a later change of the
    // sheet's JumpCursor does not reach styles that exist already.
    if (d.jump) {
      f->Jump = true;
      f->JumpCursor = JumpCursor;
    }
  }
}

// Sets the canvas up for text of one style. An OnApplyStyle handler can do the work itself and
// clear do_default, in which case the style's own code is skipped and style_no is not even looked
// up here.
void TRVStyle::ApplyStyle(TCanvas& canvas, int32_t style_no, TRVBiDiMode def_bidi_mode, bool can_use_custom_ppi) {
  bool do_default = true;
  if (OnApplyStyle) OnApplyStyle(this, canvas, style_no, do_default);
  if (do_default) text_styles_->Items(style_no)->ApplyToCanvas(canvas, def_bidi_mode, can_use_custom_ppi);
  // A font of the default character set shows text in the document's code page, which its
  // items are measured and edited in (not in the process's ANSI code page).
  canvas.SetDefaultCharsetDecoder(RVU_CodePageDecoder(DefCodePage));
}

// The counterpart of ApplyStyle for colors, with the same handler protocol. The handler is given
// the draw state but neither printing nor color_mode, so those two reach only the default path.
void TRVStyle::ApplyStyleColor(TCanvas& canvas, int32_t style_no, TRVTextDrawStates draw_state, bool printing,
                               int32_t color_mode) {
  bool do_default = true;
  if (OnApplyStyleColor) OnApplyStyleColor(this, canvas, style_no, draw_state, do_default);
  if (do_default) text_styles_->Items(style_no)->ApplyColor(canvas, this, draw_state, printing, color_mode);
}

void TRVStyle::DrawStyleText(const AnsiString& s, TCanvas& canvas, int32_t item_no, int32_t offset_in_item,
                             int32_t style_no, TCustomRVData* rvdata, int32_t space_before, int32_t left, int32_t top,
                             int32_t width, int32_t height, TRVTextDrawStates draw_state, bool printing,
                             bool preview_correction, int32_t color_mode, TRVBiDiMode def_bidi_mode) {
  bool do_default = true;
  // The event has no parameters for the item, the offset or the document, so they are left in the
  // Drawing fields of the sheet for the handler to read. The fields are set only when a handler
  // exists and are not cleared afterwards, so outside the event they hold the values of some
  // earlier call.
  if (OnDrawStyleText) {
    DrawingItemNo = item_no;
    DrawingOffset = offset_in_item;
    DrawingRVData = rvdata;
    OnDrawStyleText(this, s, canvas, style_no, space_before, left, top, width, height, draw_state, do_default);
  }
  if (do_default)
    text_styles_->Items(style_no)->Draw(s, canvas, style_no, space_before, left, top, width, height, this, draw_state,
                                        printing, preview_correction, color_mode, def_bidi_mode);
}

// There is no default background here: without a handler nothing happens, and the handler's
// do_default is not looked at afterwards. DrawingOffset is not updated, unlike in DrawStyleText.
void TRVStyle::DrawTextBack(TCanvas& canvas, int32_t item_no, int32_t style_no, TCustomRVData* rvdata, int32_t left,
                            int32_t top, int32_t width, int32_t height, TRVTextDrawStates draw_state) {
  if (!OnDrawTextBack) return;
  DrawingItemNo = item_no;
  DrawingRVData = rvdata;
  bool do_default = true;
  OnDrawTextBack(this, canvas, style_no, left, top, width, height, draw_state, do_default);
}

bool TRVStyle::IsStyleHoverSensitive(int32_t style_no) {
  TFontInfo* f = text_styles_->Items(style_no);
  // A style reacts to the mouse if it ends up with a hover text color, or if its hover background
  // differs from its normal one. With no hover color and both backgrounds clNone the answer is
  // false; with HoverBackColor set to another color it is true. The handler then receives this
  // answer and may turn it either way.
  bool sensitive = !(GetHoverColor(f->HoverColor) == clNone && f->HoverBackColor == f->BackColor);
  if (OnStyleHoverSensitive) OnStyleHoverSensitive(this, style_no, sensitive);
  return sensitive;
}

void TRVStyle::DrawCheckpoint(TCanvas& canvas, int32_t x, int32_t y, int32_t left, int32_t width,
                              TCustomRVData* rvdata, int32_t item_no, int32_t x_shift, bool raise_event,
                              TObject* control) {
  bool do_default = true;
  if (OnDrawCheckpoint) {
    DrawingRVData = rvdata;
    DrawingItemNo = item_no;
    OnDrawCheckpoint(this, canvas, x, y, item_no, x_shift, raise_event, control, do_default);
  }
  if (do_default) {
    canvas.Pen().Width = 1;
    canvas.Pen().Color = raise_event ? CheckpointEvColor : CheckpointColor;
    canvas.Brush().SetStyle(bsClear);
    // An item number of -1 means there is no item to mark, so the small circle is left out and
    // just the dotted line is drawn.
    if (item_no != -1) {
      canvas.Pen().Style = psSolid;
      canvas.Ellipse(x - 2, y - 2, x + 2, y + 2);
    }
    canvas.Pen().Style = psDot;
    // Only the line is moved by the scroll offset; x and y of the circle are used as passed. With
    // left 10, width 200 and x_shift 30 the line runs from -20 to 180.
    canvas.MoveTo(left - x_shift, y);
    canvas.LineTo(left + width - x_shift, y);
  }
  // Done even when a handler did the drawing, so the code that paints next finds a solid pen and a
  // clear brush whichever path was taken.
  canvas.Pen().Style = psSolid;
  canvas.Brush().SetStyle(bsClear);
}

void TRVStyle::DrawPageBreak(TCanvas& canvas, int32_t y, int32_t x_shift, TRVPageBreakType type, TObject* control,
                             int32_t client_width) {
  bool do_default = true;
  if (OnDrawPageBreak) OnDrawPageBreak(this, canvas, y, x_shift, type, control, do_default);
  if (do_default) {
    // Every type other than rvpbPageBreak gets the soft color, so a type added later would be
    // drawn as a soft break until it is given a case here.
    canvas.Pen().Color = type == rvpbPageBreak ? PageBreakColor : SoftPageBreakColor;
    canvas.Pen().Width = 1;
    canvas.Pen().Style = psSolid;
    // The right edge after scrolling. With client_width 400 and x_shift 50, r is 350: the line
    // runs from -50 to 342 and the triangle has its corners at (342, y), (350, y + 8) and (342, y
    // + 8), which looks like a turned page corner.
    int32_t r = client_width - x_shift;
    canvas.Brush().SetColor(clWindow);
    canvas.Brush().SetStyle(bsSolid);
    canvas.MoveTo(-x_shift, y);
    canvas.LineTo(r - 8, y);
    canvas.Polygon({{r - 8, y}, {r, y + 8}, {r - 8, y + 8}});
  }
  // As in DrawCheckpoint, the pen and brush are put back to solid and clear even after a handler
  // has drawn.
  canvas.Pen().Style = psSolid;
  canvas.Brush().SetStyle(bsClear);
}

void TRVStyle::DrawParaBack(TCanvas& canvas, int32_t para_no, TRect& rect, bool /*printing*/, int32_t color_mode) {
  bool do_default = true;
  if (OnDrawParaBack) OnDrawParaBack(this, canvas, para_no, rect, do_default);
  if (do_default) para_styles_->Items(para_no)->Background().Draw(rect, canvas, color_mode);
}

// Supplies the paragraph style and the sheet's DefTabWidth to the shared tab search; position,
// leader and align are results.
void TRVStyle::GetNextTab(int32_t para_no, int32_t x, const TRVScreenAndDevice& sd, int32_t& position,
                          AnsiString& leader, TRVTabAlign& align, TRVBiDiMode bidi, int32_t left_ref,
                          int32_t right_ref) {
  RVGetNextTab(para_styles_->Items(para_no), DefTabWidth, x, sd, position, leader, align, bidi, left_ref, right_ref);
}

// Writes one CSS rule for each text style and then one for each paragraph style. The class names
// rvts and rvps carry the index of the style, so HTML that uses this sheet must number its classes
// from the same lists in the same order.
void TRVStyle::WriteCSS(TStream& stream, uint32_t options) {
  const bool relative = options & rvcssCSSRelativeToBase;
  const bool no_default = options & rvcssNoDefaultSelectors;
  const bool utf8 = options & rvcssUTF8;
  // Gives the style's name as a CSS comment to follow the selector, or an empty string for a style
  // that is not Standard.
  auto comment = [&](TCustomRVInfo* info) -> AnsiString {
    if (!info->Standard) return AnsiString();
    // A name is outside data: it neither ends the comment ("*/") nor holds markup that would
    // end the style element of a page or break an XHTML page.
    AnsiString name;
    // Works one byte at a time. A star is changed only when a slash follows: it becomes a star and
    // a space, and the next pass adds the slash, so the two never stand together. In a run of two
    // stars and a slash only the second star gets the space.
    for (size_t i = 0; i < info->StyleName.size(); ++i) {
      const char c = info->StyleName[i];
      if (c == '<')
        name += "&lt;";
      else if (c == '>')
        name += "&gt;";
      else if (c == '&')
        name += "&amp;";
      else if (c == '*' && i + 1 < info->StyleName.size() && info->StyleName[i + 1] == '/')
        name += "* ";
      else
        name += c;
    }
    // The conversion comes last and covers the name alone, since the text around it is plain ASCII
    // and reads the same in UTF-8.
    if (utf8) name = RVU_AnsiToUTF8(DefCodePage, name);
    return " /* " + name + " */";
  };
  TFontInfos& ts = *text_styles_;
  RV_StreamWriteLine(stream, "/* ========== Text Styles ========== */");
  RV_StreamWriteLine(stream, "hr { color: " + RV_GetHTMLColor(ts.Items(0)->Color, false) + "}");
  TFontInfo* s0 = ts.Count() > 0 ? ts.Items(0) : nullptr;
  // Style 0 can serve as the rule for the whole page only if it is not a link and has no
  // background: a background on body would fill the page and not just lie behind the text.
  // Otherwise style 0 gets a span rule like the others.
  const bool s0_is_default = s0 && !s0->Jump && s0->BackColor == clNone && !no_default;
  for (int32_t i = 0; i < ts.Count(); ++i) {
    TFontInfo* f = ts.Items(i);
    AnsiString c = comment(f);
    // Tables are named beside body because browsers in quirks mode do not let a table inherit all
    // font settings from the page.
    if (i == 0 && s0_is_default)
      RV_StreamWriteLine(stream, "body, table" + c);
    else if (f->Jump)
      RV_StreamWriteLine(stream, Format("a.rvts%d, span.rvts%d", {i, i}) + c);
    else
      RV_StreamWriteLine(stream, Format("span.rvts%d", {i}) + c);
    // Picks the style that this rule is compared with. The style's own base wins if the option
    // asks for it and the number is in range; otherwise styles after the first use style 0,
    // provided it was written as the page rule. With six styles, a BaseStyleNo of 7 is out of
    // range and falls through to style 0. If neither applies, base stays null.
    TFontInfo* base = nullptr;
    if (relative && f->BaseStyleNo >= 0 && f->BaseStyleNo < ts.Count())
      base = ts.Items(f->BaseStyleNo);
    else if (i > 0 && s0_is_default)
      base = s0;
    RV_StreamWriteLine(stream, "{");
    f->WriteCSS(stream, base, true, utf8);
    RV_StreamWriteLine(stream, "}");
    // Only links have a hover rule, and only if at least one of the two hover colors is set;
    // otherwise the rule would be empty.
    if (f->Jump && (GetHoverColor(f->HoverColor) != clNone || f->HoverBackColor != clNone)) {
      RV_StreamWrite(stream, Format("a.rvts%d:hover {", {i}));
      TColor hover = GetHoverColor(f->HoverColor);
      // A color is written when the base cannot supply it. If base is a link with the same hover
      // color, nothing is written. If base is not a link it has no hover rule, so a color that is
      // set is written even when both styles agree on it. The background below follows the same
      // logic.
      if (((!base || !base->Jump) && hover != clNone) || (base && GetHoverColor(base->HoverColor) != hover))
        RV_StreamWrite(stream, " color: " + RV_GetCSSColor(hover) + ";");
      if (((!base || !base->Jump) && f->HoverBackColor != clNone) || (base && base->HoverBackColor != f->HoverBackColor))
        RV_StreamWrite(stream, " background-color: " + RV_GetCSSColor(f->HoverBackColor) + ";");
      RV_StreamWriteLine(stream, " }");
    }
  }
  RV_StreamWriteLine(stream, "/* ========== Para Styles ========== */");
  TParaInfos& ps = *para_styles_;
  for (int32_t i = 0; i < ps.Count(); ++i) {
    TParaInfo* p = ps.Items(i);
    AnsiString c = comment(p);
    // Paragraph style 0 becomes the rule for plain p, ul and ol elements, so paragraphs of that
    // style need no class. With no_default on, even style 0 is written as a class and ordinary
    // elements of a host page are left alone.
    if (i > 0 || no_default)
      RV_StreamWriteLine(stream, Format(".rvps%d", {i}) + c);
    else
      RV_StreamWriteLine(stream, "p,ul,ol" + c);
    // The same choice as for text styles, except that style 0 has no further condition to meet: it
    // is the fallback whenever default selectors are on. With them off and no usable BaseStyleNo,
    // there is no base.
    TParaInfo* base = nullptr;
    if (relative && p->BaseStyleNo >= 0 && p->BaseStyleNo < ps.Count())
      base = ps.Items(p->BaseStyleNo);
    else if (i > 0 && !no_default)
      base = ps.Items(0);
    RV_StreamWriteLine(stream, "{");
    p->WriteCSS(stream, base, true, options & rvcssCSSSkipLeftAlignment, false);
    RV_StreamWriteLine(stream, "}");
  }
}

// Lists what the streaming stores for the sheet. The collections are passed as pointers that the
// sheet goes on owning, so the sheet must outlive the list.
void TRVStyle::DefinePublished(TPublishedProperties& props) {
  props.Collection("TextStyles", text_styles_.get());
  props.Collection("ParaStyles", para_styles_.get());
  props.Collection("ListStyles", ListStyles());
  props.Integer("SpacesInTab", SpacesInTab, 0);
  props.Integer("DefTabWidth", DefTabWidth, 48);
  props.Integer("JumpCursor", JumpCursor, crJump);
  props.Integer("LineSelectCursor", LineSelectCursor, crRVFlipArrow);
  props.Boolean("FullRedraw", FullRedraw, false);
  props.Boolean("UseSound", UseSound, true);
  props.Integer("Color", Color, clWindow);
  props.Integer("HoverColor", HoverColor, clNone);
  props.Integer("CurrentItemColor", CurrentItemColor, clNone);
  props.Integer("SelColor", SelColor, clHighlight);
  props.Integer("SelTextColor", SelTextColor, clHighlightText);
  props.Integer("InactiveSelColor", InactiveSelColor, clHighlight);
  props.Integer("InactiveSelTextColor", InactiveSelTextColor, clHighlightText);
  props.Integer("CheckpointColor", CheckpointColor, clGreen);
  props.Integer("CheckpointEvColor", CheckpointEvColor, clLime);
  props.Integer("PageBreakColor", PageBreakColor, clBtnShadow);
  props.Integer("SoftPageBreakColor", SoftPageBreakColor, clBtnFace);
  props.Integer("LiveSpellingColor", LiveSpellingColor, clRed);
  props.Integer("DefUnicodeStyle", DefUnicodeStyle, -1);
  props.Integer("DefCodePage", DefCodePage, 0u);
  props.Enum("SelectionMode", SelectionMode, rvsmWord, kSelModeNames);
  props.Enum("SelectionStyle", SelectionStyle, rvssItems, kSelStyleNames);
  props.Collection("StyleTemplates", StyleTemplates());
  // The collection's own property, under the collection's name.
  props.String("StyleTemplates.DefStyleName", StyleTemplates()->DefStyleName, "Style %d");
}

// Runs when the whole sheet has been read. Parents of templates are settled here and not during
// reading, because a ParentId may name a template that comes later in the stream.
void TRVStyle::Loaded() {
  TComponent::Loaded();
  TextStyles()->BoundValuesRead();
  ParaStyles()->BoundValuesRead();
  ListStyles()->BoundValuesRead();
  StyleTemplates()->UpdateParentReferences();
}

void TRVStyle::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // List levels refer to image lists that they do not own, so a list that is going away must be
  // dropped from them or they would keep a dangling pointer. The field is tested directly because
  // it may be null, and then there is nothing to clean up.
  if (operation == opRemove && list_styles_) list_styles_->RemoveImageList(component);
}

// ---- List styles -----------------------------------------------------------------------------------
namespace {
const std::vector<AnsiString> kListTypeNames = {
    "rvlstBullet",     "rvlstPicture",    "rvlstImageList",  "rvlstDecimal",          "rvlstLowerAlpha",
    "rvlstUpperAlpha", "rvlstLowerRoman", "rvlstUpperRoman", "rvlstImageListCounter", "rvlstUnicodeBullet"};
const std::vector<AnsiString> kMarkerAlignNames = {"rvmaLeft", "rvmaRight", "rvmaCenter"};
const std::vector<AnsiString> kListOptionNames = {"rvloContinuous", "rvloLevelReset", "rvloLegalStyleNumbering"};
const std::vector<AnsiString> kPitchNames = {"fpDefault", "fpVariable", "fpFixed"};

// Builds an ordinal property from a getter and a setter, for values that live behind methods and
// so cannot be bound to a field. Names is left empty; for an enum or a set the caller fills it in
// before adding the property.
TPublishedProperty OrdProp(const AnsiString& name, TPropKind kind, std::function<int64_t()> get,
                           std::function<void(int64_t)> set, int64_t def) {
  TPublishedProperty p;
  p.Name = name;
  p.Kind = kind;
  p.GetOrd = std::move(get);
  p.SetOrd = std::move(set);
  p.OrdDefault = def;
  return p;
}

// The publishing part of TPublishedProperties without the names given.
void PublishWithout(TPublishedProperties& props, const TPublishedProperties& all,
                    std::initializer_list<const char*> left_out) {
  // Copies the entries, including their accessors. These refer to the object and not to the list
  // they came from, so the source list may be a temporary. A name in left_out that matches nothing
  // is ignored.
  for (const TPublishedProperty& p : all.List()) {
    bool skip = false;
    for (const char* n : left_out) skip = skip || p.Name == n;
    if (!skip) props.Add(p);
  }
}
}  // namespace

// The marker font of a level as the streaming sees it: written only when the level has a
// font object; reading a font property creates one.
class TRVListLevelFontProps : public TPersistent {
 public:
  explicit TRVListLevelFontProps(TRVListLevel* level) : level_(level) {}
  void DefinePublished(TPublishedProperties& props) override {
    // The accessors capture the level itself and not this wrapper, so they do not depend on the
    // wrapper staying where it is.
    TRVListLevel* l = level_;
    static const TRVMarkerFont def;
    // Looks at font_ each time it is called. Without a font object it returns the shared default
    // font, so asking for a value never creates one; the setters call Font() instead, which does.
    auto font = [l]() -> const TFont& { return l->font_ ? static_cast<const TFont&>(*l->font_) : def; };
    props.Add(OrdProp(
        "Charset", TPropKind::Integer, [font] { return int64_t{font().Charset()}; },
        [l](int64_t v) { l->Font()->SetCharset(static_cast<TFontCharset>(v)); }, DEFAULT_CHARSET));
    props.Add(OrdProp(
        "Color", TPropKind::Integer, [font] { return int64_t{font().Color()}; },
        [l](int64_t v) { l->Font()->SetColor(static_cast<TColor>(v)); }, clWindowText));
    // The default is taken from the same default font that the getter falls back on, so a level
    // without a font compares equal and has nothing to write.
    props.Add(OrdProp(
        "Height", TPropKind::Integer, [font] { return int64_t{font().Height()}; },
        [l](int64_t v) { l->Font()->SetHeight(static_cast<int32_t>(v)); }, def.Height()));
    TPublishedProperty name;
    name.Name = "Name";
    name.Kind = TPropKind::String;
    name.GetStr = [font] { return font().Name(); };
    name.SetStr = [l](const AnsiString& v) { l->Font()->SetName(v); };
    // Has to agree with the name a new TRVMarkerFont carries. If the two differed, a level without
    // a font object would have its name written, and reading it back would create a font.
    name.StrDefault = "Arial";
    props.Add(std::move(name));
    TPublishedProperty pitch = OrdProp(
        "Pitch", TPropKind::Enum, [font] { return int64_t{font().Pitch()}; },
        [l](int64_t v) { l->Font()->SetPitch(static_cast<TFontPitch>(v)); }, fpDefault);
    pitch.Names = kPitchNames;
    props.Add(std::move(pitch));
    TPublishedProperty style = OrdProp(
        "Style", TPropKind::Set, [font] { return int64_t{font().Style().Bits()}; },
        [l](int64_t v) { l->Font()->SetStyle(TFontStyles::FromBits(static_cast<uint8_t>(v))); }, 0);
    style.Names = kFontStyleNames;
    props.Add(std::move(style));
  }

 private:
  TRVListLevel* level_;
};

// The marker picture of a level: "Data" holds the graphic's class name (a short string)
// and the graphic's own bytes.
class TRVListLevelPictureProps : public TPersistent {
 public:
  explicit TRVListLevelPictureProps(TRVListLevel* level) : level_(level) {}

 protected:
  void DefineProperties(TFiler* filer) override {
    TRVListLevel* l = level_;
    filer->DefineBinaryProperty(
        "Data",
        [l](TStream& stream) {
          // The layout is one length byte, that many bytes of class name, then the graphic's data
          // up to the end of the stream. For a name of seven characters the data starts at offset
          // 8.
          uint8_t n = 0;
          if (stream.Read(&n, 1) != 1) throw EReadError("Invalid picture data of a list level");
          AnsiString class_name(n, '\0');
          if (n) stream.ReadBuffer(class_name.data(), n);
          std::shared_ptr<TGraphic> g(RVCreateGraphic(class_name));
          // The name decides which class reads the bytes, so for an unknown name there is nothing
          // that could load them and reading stops with an error.
          if (!g) throw EReadError("Unknown picture class " + class_name + " of a list level");
          // The rest is copied into a stream of its own so that the graphic finds its data at
          // position 0 and the end of the stream at the end of the data, whatever stood before it.
          TMemoryStream rest;
          const int64_t size = stream.Size() - stream.Position();
          rest.CopyFrom(stream, size);
          rest.SetPosition(0);
          g->LoadFromStream(rest);
          // Assigned last: if creating or loading the graphic throws, the level keeps the picture
          // it had.
          l->picture_ = std::move(g);
        },
        [l](TStream& stream) {
          const AnsiString class_name = RVGraphicClassName(l->picture_.get());
          // The length has to fit the single byte written next, so a longer name is cut to 255
          // characters and just that many are written.
          const uint8_t n = static_cast<uint8_t>(std::min<size_t>(class_name.size(), 255));
          stream.WriteBuffer(&n, 1);
          if (n) stream.WriteBuffer(class_name.data(), n);
          l->picture_->SaveToStream(stream);
        },
        l->picture_ != nullptr);
  }

 private:
  TRVListLevel* level_;
};

void TRVListLevel::DefinePublished(TPublishedProperties& props) {
  // The two wrappers are made once and kept by the level, because the property list holds plain
  // pointers to them after this method returns. Later calls use the same objects.
  if (!font_props_) font_props_ = std::make_unique<TRVListLevelFontProps>(this);
  if (!picture_props_) picture_props_ = std::make_unique<TRVListLevelPictureProps>(this);
  props.Enum("ListType", ListType, rvlstBullet, kListTypeNames);
  props.Integer("StartFrom", StartFrom, 1);
  props.Integer("ImageIndex", ImageIndex, 0);
  props.Integer("LeftIndent", LeftIndent, 0);
  props.Integer("FirstIndent", FirstIndent, 10);
  props.Integer("MarkerIndent", MarkerIndent, 0);
  props.Enum("MarkerAlignment", MarkerAlignment, rvmaLeft, kMarkerAlignNames);
  props.Object("Picture", picture_props_.get());
  props.Object("Font", font_props_.get());
  PublishSet(props, "Options", Options, kListOptionNames);
}

// Climbs from the level to its list style and on to the collection of list styles, which holds the
// document being streamed. A level outside such a chain, or a collection with no document set,
// gives null, and DefineProperties then stores the image list by component name.
TObject* TRVListLevel::StreamingRVData() const {
  auto* levels = dynamic_cast<TRVListLevelCollection*>(Collection());
  auto* info = levels ? dynamic_cast<TRVListInfo*>(levels->Owner()) : nullptr;
  auto* infos = info ? dynamic_cast<TRVListInfos*>(info->Collection()) : nullptr;
  return infos ? infos->RVData : nullptr;
}

void TRVListLevel::DefineProperties(TFiler* filer) {
  // The marker format is stored as hex digits, so bytes outside ASCII survive in a text form. It
  // is left out when it equals the one-byte default; an empty format differs from that default and
  // is therefore written.
  filer->DefineProperty(
      "FormatStringCode", [this](TReader& r) { FormatString = RVFHexToString(r.ReadString()); },
      [this](TWriter& w) { w.WriteString(RVFStringToHex(FormatString)); }, FormatString != AnsiString(1, '\xB7'));
  // The wide format is independent of the one above and is stored only when it is not empty.
  filer->DefineProperty(
      "FormatStringWCode", [this](TReader& r) { FormatStringW = RVFHexToWideString(r.ReadString()); },
      [this](TWriter& w) { w.WriteString(RVFWideStringToHex(FormatStringW)); }, !FormatStringW.empty());
  if (TObject* rvdata = StreamingRVData()) {
    // A document names image lists by their Tag and asks its owner for them when reading.
    auto* data = dynamic_cast<TCustomRVData*>(rvdata);
    auto* list = dynamic_cast<TComponent*>(ImageList);
    filer->DefineProperty(
        "ILTag", [this, data](TReader& r) { SetImageList(data ? data->DoRVFImageListNeeded(r.ReadInteger()) : nullptr); },
        [list](TWriter& w) { w.WriteInteger(list->Tag()); }, list != nullptr);
    // Leaving here keeps the two ways of naming an image list apart: a level offers either ILTag
    // or ImageList, never both.
    return;
  }
  // Otherwise by the name of the component, found among the components of the root read.
  auto* list = dynamic_cast<TComponent*>(ImageList);
  filer->DefineProperty(
      "ImageList",
      [this](TReader& r) {
        // The name may be that of the root itself or of a component the root owns, compared
        // without regard to case. If there is no root or no match, found stays null and the level
        // ends up without an image list.
        const AnsiString name = r.ReadIdent();
        TComponent* root = r.Root();
        TComponent* found = nullptr;
        if (root) found = SameText(root->Name(), name) ? root : root->FindComponent(name);
        SetImageList(found);
      },
      [list](TWriter& w) { w.WriteIdent(list->Name()); }, list != nullptr && !list->Name().empty());
}

void TRVListInfo::DefinePublished(TPublishedProperties& props) {
  TCustomRVInfo::DefinePublished(props);
  // A list style's name defaults to "List Style" (the base writes every name).
  props.Collection("Levels", &levels_);
  props.Boolean("OneLevelPreview", OneLevelPreview, false);
}

void TRVListInfo::DefineProperties(TFiler* filer) {
  TCustomRVInfo::DefineProperties(filer);
  // The identifier goes through its getter and setter. With DoNotStoreListIds on it is not
  // written, but one that is present in the input is still read.
  filer->DefineProperty(
      "LstID", [this](TReader& r) { SetListId(r.ReadInteger()); }, [this](TWriter& w) { w.WriteInteger(GetListId()); },
      !DoNotStoreListIds);
}

// ---- Style templates -------------------------------------------------------------------------------

void TRVSTFontInfo::DefinePublished(TPublishedProperties& props) {
  TPublishedProperties all;
  // The call names the base class, so it runs that version on this object and does not come back
  // here. The entries gathered in the temporary list refer to this object's fields, and those kept
  // go on working after the list is gone.
  TCustomRVFontInfo::DefinePublished(all);
  // A style inside a template has no name or base of its own: the template carries the name and
  // the parent. Leaving the four out keeps that information in one place.
  PublishWithout(props, all, {"StyleTemplateId", "StyleName", "Standard", "BaseStyleNo"});
}

void TRVSTParaInfo::DefinePublished(TPublishedProperties& props) {
  TPublishedProperties all;
  TCustomRVParaInfo::DefinePublished(all);
  PublishWithout(props, all, {"StyleTemplateId", "StyleName", "Standard", "BaseStyleNo"});
}

// A template is a text style and a paragraph style plus three sets of property names, published
// from the same tables and with the same cut at rvpiNoWrap as the ModifiedProperties sets of
// TParaInfo.
void TRVStyleTemplate::DefinePublished(TPublishedProperties& props) {
  props.Object("TextStyle", &TextStyle);
  props.Object("ParaStyle", &ParaStyle);
  PublishSet(props, "ValidTextProperties", ValidTextProperties, kFontPropNames);
  PublishSet(props, "ValidParaProperties1", ValidParaProperties1, Slice(kParaPropNames, rvpiFirstIndent, rvpiNoWrap));
  PublishSet(props, "ValidParaProperties2", ValidParaProperties2, Slice(kParaPropNames, rvpiNoWrap, rvpiCustom));
  TPublishedProperty name;
  name.Name = "Name";
  name.Kind = TPropKind::String;
  name.GetStr = [this] { return Name(); };
  name.SetStr = [this](const AnsiString& v) { SetName(v); };
  props.Add(std::move(name));
  // A ParentId of -1 means no parent. Reading only records the number; TRVStyle::Loaded calls
  // UpdateParentReferences once all templates are there.
  props.Add(OrdProp(
      "ParentId", TPropKind::Integer, [this] { return int64_t{ParentId()}; },
      [this](int64_t v) { SetParentId(static_cast<TRVStyleTemplateId>(v)); }, -1));
}

void TRVStyleTemplate::DefineProperties(TFiler* filer) {
  // Written for every template without a condition, because other templates refer to this one by
  // its number through ParentId, and a number left out could not be matched again after reading.
  filer->DefineProperty(
      "IDProp", [this](TReader& r) { SetIdValue(r.ReadInteger()); }, [this](TWriter& w) { w.WriteInteger(Id()); },
      true);
}

}  // namespace pelvar
