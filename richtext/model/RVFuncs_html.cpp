// The HTML font tags of text styles and list markers, and drawing pictures on a device.
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVStyle.h"

namespace pelvar {

// Builds the opening and closing HTML tags for text styles and list markers, and draws a picture
// scaled for a device. Each opening function has a closing partner that repeats its comparisons,
// so both must be called with the same styles and flags or the tags will not pair up. In relative
// mode, and for markers, only the differences from the surrounding style are written: a style bit
// that is off inside is closed first and opened again afterwards. The hook starts as a callable
// that does nothing.
std::function<void(TGraphic*)> RVPictureReadHook = [](TGraphic*) {};

namespace {

// Closing tags in the order </s>, </u>, </i>, </b>; opening tags <b>, <i>, <u>, <s>.
AnsiString CloseBits(TFontStyles bits) {
  AnsiString r;
  if (bits.Contains(fsStrikeOut)) r += "</s>";
  if (bits.Contains(fsUnderline)) r += "</u>";
  if (bits.Contains(fsItalic)) r += "</i>";
  if (bits.Contains(fsBold)) r += "</b>";
  return r;
}

AnsiString OpenBits(TFontStyles bits) {
  AnsiString r;
  if (bits.Contains(fsBold)) r += "<b>";
  if (bits.Contains(fsItalic)) r += "<i>";
  if (bits.Contains(fsUnderline)) r += "<u>";
  if (bits.Contains(fsStrikeOut)) r += "<s>";
  return r;
}

// Keeps the bits of a that b lacks: {bold, italic} minus {italic, underline} leaves {bold}. The
// cast is needed because ~ widens to int.
TFontStyles Minus(TFontStyles a, TFontStyles b) { return TFontStyles::FromBits(a.Bits() & static_cast<uint8_t>(~b.Bits())); }

AnsiString FontTag(bool size, int32_t html_size, bool color, TColor c, bool face, const AnsiString& name,
                   uint32_t save_options) {
  AnsiString attrs;
  if (size) attrs += " size=" + RV_HTMLIntAttrValue(html_size, save_options);
  if (color) attrs += " color=" + RV_GetHTMLColor(c, true);
  // The name is outside data (an imported document names any font): escaped, so that it
  // stays the attribute's value, and in UTF-8 on a UTF-8 page like the rest of the text.
  if (face)
    attrs += " face=\"" + RV_HTMLEscapeAttrText((save_options & rvsoUTF8) ? AnsiToUtf8(name) : name) + "\"";
  // With all three flags false there is no tag at all, so the closing functions must test the same
  // conditions before writing </font>.
  return attrs.empty() ? AnsiString() : "<font" + attrs + ">";
}

}  // namespace

AnsiString RV_HTMLOpenFontTag(const TCustomRVFontInfo& style, const TCustomRVFontInfo* base, bool relative,
                              uint32_t save_options) {
  // Without a base there is nothing to compare with, so a relative request then writes the full
  // tags.
  const bool rel = relative && base;
  // Sizes are compared after conversion to HTML sizes, so two font sizes that map to the same HTML
  // size need no size attribute.
  const int32_t size = RV_FontSizeToHTML(style.Size);
  AnsiString r = FontTag(!rel || size != RV_FontSizeToHTML(base->Size), size, !rel || style.Color != base->Color,
                         style.Color, !rel || !AnsiSameText(style.FontName, base->FontName), style.FontName,
                         save_options);
  // With a bold base and an italic style this writes </b><i>, and the closing function answers
  // with </i><b>.
  if (rel)
    r += CloseBits(Minus(base->Style, style.Style)) + OpenBits(Minus(style.Style, base->Style));
  else
    r += OpenBits(style.Style);
  if (style.VShift < 0) r += "<sub>";
  if (style.VShift > 0) r += "<sup>";
  return r;
}

AnsiString RV_HTMLCloseFontTag(const TCustomRVFontInfo& style, const TCustomRVFontInfo* base, bool relative) {
  const bool rel = relative && base;
  AnsiString r;
  // The shift tag was opened last, so it is closed first.
  if (style.VShift < 0) r += "</sub>";
  if (style.VShift > 0) r += "</sup>";
  if (rel)
    r += CloseBits(Minus(style.Style, base->Style)) + OpenBits(Minus(base->Style, style.Style));
  else
    r += CloseBits(style.Style);
  // When not relative, the opening function sets all three attributes, so there is a font tag to
  // close every time.
  if (!rel || RV_FontSizeToHTML(style.Size) != RV_FontSizeToHTML(base->Size) || style.Color != base->Color ||
      !AnsiSameText(style.FontName, base->FontName))
    r += "</font>";
  return r;
}

// The marker is compared with the text style around it. Passing with_name as false leaves a
// differing font name out, and the closing call must get the same value.
AnsiString RV_HTMLOpenMarkerFontTag(const TFont& marker_font, const TCustomRVFontInfo& style, bool with_name,
                                    uint32_t save_options) {
  const int32_t size = RV_FontSizeToHTML(marker_font.Size());
  AnsiString r = FontTag(size != RV_FontSizeToHTML(style.Size), size, marker_font.Color() != style.Color,
                         marker_font.Color(), with_name && !AnsiSameText(marker_font.Name(), style.FontName),
                         marker_font.Name(), save_options);
  return r + CloseBits(Minus(style.Style, marker_font.Style())) + OpenBits(Minus(marker_font.Style(), style.Style));
}

AnsiString RV_HTMLCloseMarkerFontTag(const TFont& marker_font, const TCustomRVFontInfo& style, bool with_name) {
  AnsiString r = CloseBits(Minus(marker_font.Style(), style.Style)) + OpenBits(Minus(style.Style, marker_font.Style()));
  if (RV_FontSizeToHTML(marker_font.Size()) != RV_FontSizeToHTML(style.Size) || marker_font.Color() != style.Color ||
      (with_name && !AnsiSameText(marker_font.Name(), style.FontName)))
    r += "</font>";
  return r;
}

void RV_DrawGraphicOnDevice(TCanvas& canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                            const TRVScreenAndDevice& sd, TGraphic* graphic) {
  if (!graphic) return;
  // A negative width or height stands for the picture's own size, filled in before scaling so that
  // both kinds are converted alike. The position x, y is used as given.
  if (width < 0) width = graphic->Width();
  if (height < 0) height = graphic->Height();
  width = RV_XToDevice(width, sd);
  height = RV_YToDevice(height, sd);
  canvas.StretchDraw(TRect{x, y, x + width, y + height}, graphic);
}

}  // namespace pelvar
