// Right-to-left text inside a draw item, as the Qt canvases lay it out (shaped, in visual
// order): the x of every caret position and the caret position one step to the left or
// right as the text is seen. Text without right-to-left characters, text in a symbol font
// and canvases measured by other metrics (the synthetic test font) answer false: their text
// runs left to right, one cell per character.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/canvas.h"
#include "platform/iconv_chars.h"

namespace pelvar {

// piece: the draw item's characters as the item stores them (item_options bit 3: UTF-16);
// the canvas holds the item's text style (its reading order included) and, for a code-page
// piece, the reading of its bytes. chars: the characters of a code-page piece whose characters
// may take several bytes (each one's bytes and units); without them such a piece counts only
// when each byte reads as one unit. xs receives the x of positions 0..n relative to the
// piece's left edge (n: units, or bytes of a code-page piece; a place inside a character
// stands at its start).
bool RVRightToLeftCursorXs(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, std::vector<int32_t>& xs,
                           const std::vector<TIconvChar>* chars = nullptr);
// The position (0..n) one step left (or right) of pos as the piece is seen; pos at its
// visual edge. -1 when the piece is not right-to-left text of a Qt canvas.
int32_t RVRightToLeftStep(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, int32_t pos, bool left,
                          const std::vector<TIconvChar>* chars = nullptr);

}  // namespace pelvar
