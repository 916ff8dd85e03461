// What a numeric field of a document may hold once a reader took it from a file: one rule per
// field, and every reader (the native format, RTF, the style INI, the style sheet's component
// streaming) brings what it reads within the same rule. A layout adds and multiplies these
// values (indents and spacings over every line, font sizes by character scales, intervals
// into milliseconds), so values beyond what a page or a timer can use would overflow there;
// the bounds lie well beyond anything a document needs and every writer writes them as a
// number its reader takes again.
#pragma once

#include <cstdint>

namespace pelvar {

struct TRVFieldBounds {
  int32_t Min;
  int32_t Max;
  constexpr int32_t operator()(int32_t v) const { return v < Min ? Min : (v > Max ? Max : v); }
  constexpr int32_t operator()(int64_t v) const {
    return v < Min ? Min : (v > Max ? Max : static_cast<int32_t>(v));
  }
};

// Text styles: the font size in points (either sign; 3,276 half points in RTF), the character
// scale in percent.
inline constexpr TRVFieldBounds RVFontSizeBounds{-1638, 1638};
inline constexpr TRVFieldBounds RVCharScaleBounds{1, 10000};
// Every other length or percentage of a style, either sign: indents, paragraph spacings, line
// spacing, border and background offsets, character spacing, vertical shifts,
// list-level indents (pixels or percent).
inline constexpr TRVFieldBounds RVMeasureBounds{-65535, 65535};
// Tab stops (pixels from the paragraph's edge; a stop before it is none).
inline constexpr TRVFieldBounds RVTabPositionBounds{0, 65535};
// Border lines of paragraphs (pixels).
inline constexpr TRVFieldBounds RVBorderWidthBounds{0, 255};
// The number a list level or a list marker starts from: any 32-bit number (the numbering
// counts on from it overflow-checked, and refuses a document whose counter would wrap).
inline constexpr TRVFieldBounds RVListStartBounds{INT32_MIN, INT32_MAX};
// Tables: borders, padding and rules (pixels); spacings between cells and around them (-1:
// neighbouring borders overlap); preferred widths (pixels, negative: percent); preferred
// heights (pixels).
inline constexpr TRVFieldBounds RVTableLineBounds{0, 255};
inline constexpr TRVFieldBounds RVTableSpacingBounds{-1, 255};
inline constexpr TRVFieldBounds RVTableWidthBounds{-100, 65535};
inline constexpr TRVFieldBounds RVTableHeightBounds{0, 65535};
// Pictures and other inserted items: the width and height given in place of the picture's
// own (0: the picture's), the spacing around them, the least height on a printed page
// (pixels), and the vertical shift (pixels or percent, as the measures above).
inline constexpr TRVFieldBounds RVPictureSizeBounds{0, 32767};
inline constexpr TRVFieldBounds RVPictureSpacingBounds{0, 65535};
inline constexpr TRVFieldBounds RVPictureMinHeightBounds{0, 65535};
// An animated picture's frame interval in hundredths of a second: the animator counts it in
// milliseconds in 32 bits.
inline constexpr TRVFieldBounds RVAnimationIntervalBounds{0, INT32_MAX / 10};
// The owning control's layout stored with a document: margins and text widths (pixels).
inline constexpr TRVFieldBounds RVLayoutMeasureBounds{0, 65535};

// A position or extent in a laid-out document (pixels): the layout sums the values above over
// every character, line, paragraph, row and page in 64 bits and keeps each sum within this
// range, so that a position plus an extent plus a spacing still fits 32 bits. What a document
// taller or wider than that holds beyond it is laid out at its edge.
inline constexpr TRVFieldBounds RVLayoutBounds{-(1 << 29), 1 << 29};
constexpr int32_t RV_LayoutSum(int64_t a, int64_t b, int64_t c = 0, int64_t d = 0, int64_t e = 0) {
  return RVLayoutBounds(a + b + c + d + e);
}
// A place on paper: a page top or an item's top on its page. A page may start below the
// layout's range by the parts of items split over the pages before it (each within the range,
// together within it too), less the page's edges, header and title block; the sums are
// taken in 64 bits and kept to 32.
inline constexpr TRVFieldBounds RVPageBounds{INT32_MIN, INT32_MAX};
// a * b / c rounded as MulDiv rounds (halves away from zero), for shares of sums that pass 32
// bits (a width share of many columns' widths); c 0 answers 0.
constexpr int64_t RV_LayoutMulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  __int128 p = static_cast<__int128>(a) * b;
  const bool negative = (p < 0) != (c < 0);
  if (p < 0) p = -p;
  const __int128 q = c < 0 ? -static_cast<__int128>(c) : static_cast<__int128>(c);
  const __int128 r = (p + q / 2) / q;
  return static_cast<int64_t>(negative ? -r : r);
}

}  // namespace pelvar
