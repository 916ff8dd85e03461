// Right-to-left text inside a draw item, as the Qt canvases lay it out (shaped, in visual
// order): the x of every caret position and the caret position one step to the left or
// right as the text is seen. Text without right-to-left characters, narrow (code-page)
// text and canvases measured by other metrics (the synthetic test font) answer false: their
// text runs left to right, one cell per character.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/canvas.h"

namespace pelvar {

// piece: the draw item's characters as the item stores them (item_options bit 3: UTF-16);
// the canvas holds the item's text style (its reading order included). xs receives the x of
// positions 0..n relative to the piece's left edge.
bool RVRightToLeftCursorXs(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, std::vector<int32_t>& xs);
// The position (0..n) one step left (or right) of pos as the piece is seen; pos at its
// visual edge. -1 when the piece is not right-to-left text of a Qt canvas.
int32_t RVRightToLeftStep(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, int32_t pos, bool left);

}  // namespace pelvar
