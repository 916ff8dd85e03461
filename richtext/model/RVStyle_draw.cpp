// Putting a text style on a canvas: its font (scaled, at a fixed resolution when asked),
// its colours per draw state and print colour mode, and drawing a piece of text with fitting,
// emulated character spacing, the gap before it, its underline and overline, and visible
// marks for spaces and no-break spaces.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/checked.h"
#include "platform/sysutils.h"
#include "richtext/model/RVStyle.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

namespace {

constexpr uint8_t kUnicodeOption = 8;  // item option bit 3: the text is UTF-16

// Computes a * b / c through a 64-bit product, rounding halves away from zero. For size 11 at 96
// pixels per inch, 1056 / 72 gives 14 remainder 48, and twice 48 reaches 72, so the result is 15.
// A zero divisor gives -1.
int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = int64_t{a} * b;
  int64_t q = p / c, r = p % c;
  if (2 * std::abs(r) >= std::abs(int64_t{c})) q += ((p < 0) != (c < 0)) ? -1 : 1;
  return static_cast<int32_t>(q);
}

TRVBiDiMode Effective(TRVBiDiMode own, TRVBiDiMode def) { return own == rvbdUnspecified ? def : own; }

}  // namespace

// A result of 0 means that no fixed resolution applies and the canvas font's own is used. That is
// also the answer for a style outside a TFontInfos collection.
int32_t TCustomRVFontInfo::CustomPPI(bool can_use_custom_ppi) const {
  if (!can_use_custom_ppi) return 0;
  auto* infos = dynamic_cast<TFontInfos*>(Collection());
  return infos ? infos->PixelsPerInch : 0;
}

void TCustomRVFontInfo::ApplyToCanvas(TCanvas& canvas, TRVBiDiMode def_bidi_mode, bool can_use_custom_ppi) {
  TFont& font = canvas.Font();
  if (CharScale == 100) {
    // Each property is compared first, so a font that already matches is left untouched.
    if (!(font.Style() == Style)) font.SetStyle(Style);
    int32_t ppi = CustomPPI(can_use_custom_ppi);
    if (ppi != 0) {
      // A negative font height asks for the character height without internal leading, which is
      // what a point size measures.
      int32_t h = -MulDivRound(Size, ppi, 72);
      if (font.Height() != h) font.SetHeight(h);
    } else if (font.Size() != Size) {
      font.SetSize(Size);
    }
    if (!SameText(font.Name(), FontName)) font.SetName(FontName);
    if (font.Charset() != Charset) font.SetCharset(Charset);
    // A style drawn earlier with another CharScale may have left an explicit width. Zero returns
    // the font to its natural proportions.
    if (font.Width() != 0) font.SetWidth(0);
  } else {
    TLogFont lf;
    AssignToLogFont(lf, canvas, can_use_custom_ppi);
    // A log font record has no colour field, so the colour is carried across the two assignments
    // by hand.
    TColor color = font.Color();
    // The first assignment has width 0, so the average width measured next is the unscaled one.
    // With an average of 7 and a CharScale of 150, the second assignment asks for 1050 / 100 = 10.
    font.AssignLogFont(lf);
    TTextMetric tm = canvas.GetTextMetrics();
    int32_t ave = tm.tmAveCharWidth;
    if (ave <= 0) ave = canvas.TextWidth("x");
    lf.lfWidth = CheckedMul(ave, CharScale) / 100;
    font.AssignLogFont(lf);
    font.SetColor(color);
  }
  ApplyBiDiAndSpacing(canvas, def_bidi_mode);
}

void TCustomRVFontInfo::AssignToLogFont(TLogFont& lf, TCanvas& canvas, bool can_use_custom_ppi) {
  lf = TLogFont();
  int32_t ppi = CustomPPI(can_use_custom_ppi);
  if (ppi == 0) ppi = canvas.Font().PixelsPerInch();
  lf.lfHeight = -MulDivRound(Size, ppi, 72);
  lf.lfWeight = Style.Contains(fsBold) ? 700 : 400;
  lf.lfItalic = Style.Contains(fsItalic) ? 1 : 0;
  lf.lfUnderline = Style.Contains(fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = Style.Contains(fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = Charset;
  // The record holds at most 31 characters of the face name.
  lf.lfFaceName = FontName.substr(0, 31);
}

// CharSpacing takes effect only when neither the style nor the default gives a direction. In that
// case the text alignment is left as it was. Draw tests the same condition before it handles
// spacing itself.
void TCustomRVFontInfo::ApplyBiDiAndSpacing(TCanvas& canvas, TRVBiDiMode def_bidi_mode) {
  switch (Effective(BiDiMode, def_bidi_mode)) {
    case rvbdLeftToRight:
      canvas.SetTextCharacterExtra(0);
      canvas.SetTextAlign(TA_LEFT);
      break;
    case rvbdRightToLeft:
      canvas.SetTextCharacterExtra(0);
      canvas.SetTextAlign(TA_RTLREADING);
      break;
    case rvbdUnspecified:
      canvas.SetTextCharacterExtra(CharSpacing);
      break;
  }
}

void TCustomRVFontInfo::ApplyColor(TCanvas& canvas, TRVStyle* rvstyle, TRVTextDrawStates draw_state, bool printing,
                                   int32_t color_mode) {
  TColor text = Color, back = BackColor;
  // Selection takes precedence over hover, and hover over the print colour modes. With none of
  // them, the style's own colours are used.
  if (draw_state.Contains(rvtsSelected)) {
    const bool focused = draw_state.Contains(rvtsControlFocused);
    back = focused ? rvstyle->SelColor : rvstyle->InactiveSelColor;
    text = focused ? rvstyle->SelTextColor : rvstyle->InactiveSelTextColor;
    if (text == clNone) text = Color;
  } else if (draw_state.Contains(rvtsHover)) {
    // The style's own hover colour comes first, then the sheet's, then the normal text colour. The
    // background has no such fallback, so clNone there means none.
    text = HoverColor != clNone ? HoverColor : rvstyle->HoverColor != clNone ? rvstyle->HoverColor : Color;
    back = HoverBackColor;
  } else if (printing) {
    switch (color_mode) {
      case 0:
        break;
      case 1:
        text = RV_MapSystemColorForPrint(Color);
        back = RV_MapSystemColorForPrint(BackColor);
        break;
      case 2:
        text = RV_GetGrayColor(RV_MapSystemColorForPrint(Color));
        back = RV_GetGrayColor(RV_MapSystemColorForPrint(BackColor));
        break;
      case 3: {
        // Reduces the pair to black and white while keeping the contrast: the darker side becomes
        // black, so yellow on dark blue prints as white on black. Equal luminance also gives white
        // on black. Without a background, only pure white text stays white.
        TColor pt = RV_MapSystemColorForPrint(Color);
        if (BackColor == clNone) {
          back = clNone;
          text = ColorToRGB(pt) == 0xFFFFFF ? clWhite : clBlack;
        } else if (RV_GetLuminance(pt) < RV_GetLuminance(RV_MapSystemColorForPrint(BackColor))) {
          text = clBlack;
          back = clWhite;
        } else {
          text = clWhite;
          back = clBlack;
        }
        break;
      }
      default:
        text = clBlack;
        back = clNone;
        break;
    }
  }
  canvas.Font().SetColor(text);
  // The brush style carries the result on to Draw, which fills backgrounds only when the brush is
  // not clear.
  if (back == clNone) {
    canvas.Brush().SetStyle(bsClear);
  } else {
    canvas.Brush().SetColor(back);
    canvas.Brush().SetStyle(bsSolid);
  }
}

namespace {

// Fitting (fit) or adjusting by extra: answers whether it drew.
bool DrawFitted(const AnsiString& s, TCanvas& canvas, bool unicode, int32_t space_before, int32_t left, int32_t top,
                int32_t width, int32_t extra, bool fit) {
  const uint8_t options = unicode ? kUnicodeOption : 0;
  const int32_t n = RVU_Length(s, options);
  // With one character or none there is nothing to spread. False tells Draw to output the text the
  // plain way.
  if (n <= 1) return false;
  std::vector<int32_t> extents;
  int32_t count_fit = 0;
  // The limit is twice the width, so text that runs wider than its box still gets measured.
  RVU_GetTextExtentExPoint(canvas, s, 2 * width, count_fit, &extents, options);
  // If fewer extents come back than there are characters, the last value is repeated, which gives
  // the rest an advance of 0.
  extents.resize(static_cast<size_t>(n), extents.empty() ? 0 : extents.back());
  std::vector<int32_t> dx(static_cast<size_t>(n));
  dx[0] = extents[0];
  // Extents are running totals, and neighbouring differences turn them into the single advances
  // that the output call expects.
  for (int32_t i = n - 1; i >= 1; --i) dx[static_cast<size_t>(i)] = extents[static_cast<size_t>(i)] - extents[static_cast<size_t>(i - 1)];
  if (fit) {
    int32_t natural = RVU_TextWidth(s, canvas, options);
    int32_t d = width - space_before - natural;
    if (d == 0) return false;
    // Shares the difference so that the advances add up to it exactly. For 7 pixels over 3
    // characters the shares are 2, 2 and 3. A negative difference narrows the text in the same
    // way, and remainders fall to the later characters.
    for (int32_t i = 0, r = n; i < n && d != 0; ++i, --r) {
      int32_t add = d / r;
      dx[static_cast<size_t>(i)] += add;
      d -= add;
    }
  } else {
    for (int32_t& a : dx) a += extra;
  }
  if (unicode)
    canvas.ExtTextOutW(left + space_before, top, 0, nullptr, RVU_RawUnicodeToWideString(s), &dx);
  else
    canvas.ExtTextOut(left + space_before, top, 0, nullptr, s, &dx);
  return true;
}

int32_t HalfEven(int32_t v) {  // v / 2 rounded half to even
  int32_t q = v / 2, r = v % 2;
  // 5 gives 2 and 7 gives 4. The sign of the remainder sets the direction, so -3 gives -2.
  // Negative values arise when the mark is wider than the space it stands for.
  if (r != 0 && (q & 1)) q += r > 0 ? 1 : -1;
  return q;
}

void DrawMarks(const AnsiString& s, TCanvas& canvas, bool unicode, int32_t space_before, int32_t left, int32_t top,
               int32_t width) {
  const bool spaces = ShownSpecialCharacters & rvscSpace;
  const bool nbsp = ShownSpecialCharacters & rvscNBSP;
  WideString text = unicode ? RVU_RawUnicodeToWideString(s) : RVU_CanvasCharsetText(canvas, s);
  const WideString dot(1, u'\u00B7'), ring(1, u'\u00B0');
  std::vector<int32_t> order, advances;
  canvas.GetCharacterPlacementW(text, &order, nullptr, &advances);
  // An order of all zeros for several characters cannot be a real placement. It is taken as a
  // failed call and leads to the simpler branch below.
  bool usable = text.size() <= 1 || std::any_of(order.begin(), order.end(), [](int32_t o) { return o != 0; });
  TBrushStyle saved_style = canvas.Brush().Style();
  TColor saved_color = canvas.Brush().Color();
  // The clear brush keeps a mark from painting a background box over the text. Colour and style
  // are put back because Draw still tests the brush afterwards.
  auto mark = [&](int32_t x, const WideString& m) {
    canvas.Brush().SetStyle(bsClear);
    canvas.TextOutW(x, top, m);
    canvas.Brush().SetColor(saved_color);
    canvas.Brush().SetStyle(saved_style);
  };
  if (usable) {
    std::vector<size_t> at_slot(text.size());
    // Inverts the order array, which gives the visual slot of each character. An order of 1, 2, 0
    // becomes 2, 0, 1, so the loop below can move left to right on screen even when the text runs
    // the other way.
    for (size_t i = 0; i < text.size(); ++i) at_slot[static_cast<size_t>(order[i])] = i;
    int32_t space_off = 0, nbsp_off = 0;
    bool space_done = false, nbsp_done = false;
    int32_t x = left + space_before;
    for (size_t slot = 0; slot < text.size(); ++slot) {
      size_t i = at_slot[slot];
      char16_t ch = text[i];
      if (ch == u' ' && spaces) {
        if (!space_done) {
          // Centres the dot in the space: a space 5 wide and a dot 3 wide give an offset of 1. It
          // is measured once, since the font stays the same throughout the loop.
          space_off = HalfEven(canvas.TextExtentW(WideString(1, u' ')).cx - canvas.TextExtentW(dot).cx);
          space_done = true;
        }
        mark(x + space_off, dot);
      } else if (ch == 0xA0 && nbsp) {
        if (!nbsp_done) {
          nbsp_off = HalfEven(canvas.TextExtentW(WideString(1, 0xA0)).cx - canvas.TextExtentW(ring).cx);
          nbsp_done = true;
        }
        mark(x + nbsp_off, ring);
      }
      x += advances[i];  // the placement's advances hold the character extra
    }
  } else if (spaces) {
    std::vector<int32_t> extents;
    int32_t fit = 0;
    RVU_GetTextExtentExPoint(canvas, s, 2 * width, fit, &extents, unicode ? kUnicodeOption : 0);
    // The extent of the preceding characters is where the space begins. This branch marks plain
    // spaces only, uncentred and in text order.
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == u' ') mark(left + space_before + (i == 0 ? 0 : extents[i - 1]), dot);
  }
}

}  // namespace

void TFontInfo::Draw(const AnsiString& s, TCanvas& canvas, int32_t /*style_no*/, int32_t space_before, int32_t left,
                     int32_t top, int32_t width, int32_t height, TRVStyle* rvstyle, TRVTextDrawStates draw_state,
                     bool printing, bool preview_correction, int32_t color_mode, TRVBiDiMode def_bidi_mode) {
  bool drawn = false;
  if (printing && Effective(BiDiMode, def_bidi_mode) == rvbdUnspecified) {
    // The background is filled once over the whole box, including the gap before the text. The
    // brush is then cleared so that the text output does not paint it again.
    if (canvas.Brush().Style() != bsClear) {
      TPenStyle ps = canvas.Pen().Style;
      canvas.Pen().Style = psClear;
      canvas.FillRect(TRect{left, top, left + width, top + height});
      canvas.Pen().Style = ps;
      canvas.Brush().SetStyle(bsClear);
      canvas.Pen().Style = psSolid;
    }
    if (preview_correction) {
      // The explicit advances already set the position of each character, so extra spacing on the
      // canvas would be added on top of them. The old value returns on both the normal and the
      // exception path.
      int32_t e = canvas.SetTextCharacterExtra(0);
      try {
        drawn = DrawFitted(s, canvas, Unicode, space_before, left, top, width, 0, true);
      } catch (...) {
        canvas.SetTextCharacterExtra(e);
        throw;
      }
      canvas.SetTextCharacterExtra(e);
    } else if (canvas.TextCharacterExtra() != 0) {
      // The spacing taken off the canvas is handed to DrawFitted, which adds it to each advance.
      int32_t e = canvas.SetTextCharacterExtra(0);
      try {
        drawn = DrawFitted(s, canvas, Unicode, space_before, left, top, width, e, false);
      } catch (...) {
        canvas.SetTextCharacterExtra(e);
        throw;
      }
      canvas.SetTextCharacterExtra(e);
    }
  }
  // Reached on screen, for text with a direction, and when DrawFitted declined. The canvas spacing
  // is back in force by now, so plain output applies it.
  if (!drawn) {
    if (Unicode)
      canvas.TextOutW(left + space_before, top, RVU_RawUnicodeToWideString(s));
    else
      canvas.TextOut(left + space_before, top, s);
    if (draw_state.Contains(rvtsSpecialCharacters) && !printing &&
        (ShownSpecialCharacters & (rvscSpace | rvscNBSP)))
      DrawMarks(s, canvas, Unicode, space_before, left, top, width);
  }
  if (space_before != 0 && !printing) {
    // An empty selected item shows its gap in unselected colours. They have to be applied before
    // the brush test below, because they decide whether there is a background to fill.
    if (draw_state.Contains(rvtsSelected) && s.empty()) {
      TRVTextDrawStates unselected = draw_state;
      unselected.Exclude(rvtsSelected);
      rvstyle->ApplyStyleColor(canvas, Index(), unselected, printing, color_mode);
    }
    if (canvas.Brush().Style() != bsClear) canvas.FillRect(TRect{left, top, left + space_before, top + height});
  }
  canvas.Brush().SetStyle(bsClear);
  // The font underlines only the characters it draws, and these start after the gap, so the gap
  // needs a line of its own.
  if (space_before != 0 && canvas.Font().Style().Contains(fsUnderline)) {
    TOutlineTextMetric otm;
    if (canvas.GetOutlineTextMetrics(otm)) {
      // The underscore position is measured from the baseline and is negative below it. With an
      // ascent of 12, a position of -2 and a thickness of 1, the line lies 14 below top. Half the
      // thickness centres the pen on the stroke.
      int32_t y = top + otm.otmTextMetrics.tmAscent - otm.otmsUnderscorePosition + otm.otmsUnderscoreSize / 2;
      canvas.Pen().Color = canvas.Font().Color();
      canvas.Pen().Width = otm.otmsUnderscoreSize;
      canvas.Pen().Style = psInsideFrame;
      canvas.MoveTo(left, y);
      // LineTo leaves out its end point, and the added 1 closes the join with the underline of the
      // text.
      canvas.LineTo(left + space_before + 1, y);
      canvas.Pen().Style = psSolid;
    }
  }
  if (StyleEx.Contains(rvfsOverline)) {
    TOutlineTextMetric otm;
    // The overline borrows the underline thickness of the font, or 1 if the font has no outline
    // metrics. It spans the full width, gap included.
    canvas.Pen().Width = canvas.GetOutlineTextMetrics(otm) ? otm.otmsUnderscoreSize : 1;
    canvas.Pen().Color = canvas.Font().Color();
    canvas.MoveTo(left, top);
    canvas.LineTo(left + width, top);
  }
}

}  // namespace pelvar
