// Plays the records of a Windows metafile (with its placeable header) or of an enhanced
// metafile onto a canvas, stretched over a rectangle: lines, polylines, polygons, Bézier
// curves and paths, rectangles, ellipses, pixels, text, the pens, brushes and fonts they
// select, the window and viewport mapping (and the world transform of enhanced metafiles),
// clip rectangles and device-independent bitmaps. Records of other kinds are passed over.
//
// Metafiles come from documents users open: every record's size, count, offset and
// coordinate is checked against the record; decoded bitmaps share one pixel budget, and the
// drawing one budget of painted area, so no record makes playing allocate without bound or
// run for long. The drawing is clipped to the rectangle.
#pragma once

#include <string>

#include "platform/canvas.h"

namespace pelvar {

// False (nothing drawn) when data does not start with the header of its kind.
bool RVPlayMetafile(const std::string& data, bool enhanced, TCanvas& canvas, const TRect& dest);

}  // namespace pelvar
