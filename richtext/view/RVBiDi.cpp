#include "richtext/view/RVBiDi.h"

#include <algorithm>

#include "platform/qt/qt_canvas.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

namespace {

// The Qt metrics and the UTF-16 text of a right-to-left piece, or nullptr. unit_at receives,
// for each position 0..n of the piece (UTF-16 units, or bytes of a code-page piece), the
// position in text it stands at: a place inside a character of several bytes stands at the
// character's start.
TQtTextMetrics* RightToLeftText(TCanvas& canvas, const AnsiString& piece, uint8_t item_options,
                                const std::vector<TIconvChar>* chars, WideString& text,
                                std::vector<int32_t>& unit_at) {
  auto* metrics = dynamic_cast<TQtTextMetrics*>(&canvas.Metrics());
  if (!metrics) return nullptr;
  unit_at.clear();
  if (item_options & 8) {
    text = RVU_RawUnicodeToWideString(piece);
  } else {
    // Code-page text as the canvas shows it (a symbol font shows signs, left to right).
    if (IsSymbolFontName(canvas.Font().Name())) return nullptr;
    text = RVU_CanvasCharsetText(canvas, piece);
    if (!TQtTextMetrics::HasRightToLeft(text)) return nullptr;
    if (chars && !chars->empty()) {
      int32_t units = 0;
      for (const TIconvChar& c : *chars) {
        for (uint32_t k = 0; k < c.Bytes; ++k) unit_at.push_back(units);
        units += static_cast<int32_t>(c.Units);
      }
      unit_at.push_back(units);
      if (unit_at.size() != piece.size() + 1 || units != static_cast<int32_t>(text.size())) return nullptr;
    } else if (text.size() != piece.size()) {
      return nullptr;  // characters of several bytes, not told apart: read left to right
    }
  }
  if (unit_at.empty())
    for (size_t k = 0; k <= text.size(); ++k) unit_at.push_back(static_cast<int32_t>(k));
  return TQtTextMetrics::HasRightToLeft(text) ? metrics : nullptr;
}

}  // namespace

bool RVRightToLeftCursorXs(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, std::vector<int32_t>& xs,
                           const std::vector<TIconvChar>* chars) {
  WideString text;
  std::vector<int32_t> unit_at;
  TQtTextMetrics* metrics = RightToLeftText(canvas, piece, item_options, chars, text, unit_at);
  if (!metrics) return false;
  const std::vector<int32_t> unit_xs =
      metrics->CursorPositions(canvas.Font(), text, (canvas.TextAlign() & TA_RTLREADING) != 0);
  xs.clear();
  for (int32_t u : unit_at) xs.push_back(unit_xs[static_cast<size_t>(u)]);
  return true;
}

int32_t RVRightToLeftStep(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, int32_t pos, bool left,
                          const std::vector<TIconvChar>* chars) {
  WideString text;
  std::vector<int32_t> unit_at;
  TQtTextMetrics* metrics = RightToLeftText(canvas, piece, item_options, chars, text, unit_at);
  if (!metrics) return -1;
  const int32_t n = static_cast<int32_t>(unit_at.size()) - 1;
  const int32_t unit = unit_at[static_cast<size_t>(std::clamp(pos, 0, n))];
  const int32_t next =
      metrics->VisualStep(canvas.Font(), text, (canvas.TextAlign() & TA_RTLREADING) != 0, unit, left);
  // Back to the piece's positions: the first that stands at that unit (a character's start).
  for (int32_t k = 0; k <= n; ++k)
    if (unit_at[static_cast<size_t>(k)] == next) return k;
  return pos;
}

}  // namespace pelvar
