// The glyph bitmaps of the product's component library: the ellipsis glyph of the
// edit buttons ("TRI_TECKY") and the eight glyphs of the calendar, calculator and
// spin buttons. The program makes them from the built-in bitmap resources at start and
// frees them at its end (TMakerUnits); the wizard itself draws none of them.
#pragma once

#include "platform/canvas.h"
#include "platform/types.h"

namespace pelvar {

// A new picture from the built-in bitmap resource of that name (exact, upper case);
// raises EResNotFound "Resource NAME not found" for an unknown name. Pixels are ARGB:
// the glyph's strokes black, its background fully transparent.
TPixelImage LoadGlyphResource(const AnsiString& name);

// The glyph made at start from the resource of that name; nullptr before the start,
// after the end, and for a name that is not one of the nine glyphs.
const TPixelImage* Glyph(const AnsiString& name);

// The names of the nine glyphs, in the order they are made.
constexpr const char* GlyphNames[] = {"TRI_TECKY",  "KALENDAR",        "KALENDAR_S",
                                      "CALCULATOR", "CALCULATOR_S",    "CALL",
                                      "CALL_S",     "DOWNARROWBUTTON", "UPARROWBUTTON"};

// Called by TMakerUnits.
void CreateGlyphs();
void FreeGlyphs();

}  // namespace pelvar
