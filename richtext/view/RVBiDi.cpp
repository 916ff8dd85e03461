#include "richtext/view/RVBiDi.h"

#include "platform/qt/qt_canvas.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

namespace {

// The Qt metrics and the UTF-16 text of a right-to-left piece, or nullptr.
TQtTextMetrics* RightToLeftText(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, WideString& text) {
  if (!(item_options & 8)) return nullptr;
  auto* metrics = dynamic_cast<TQtTextMetrics*>(&canvas.Metrics());
  if (!metrics) return nullptr;
  text = RVU_RawUnicodeToWideString(piece);
  return TQtTextMetrics::HasRightToLeft(text) ? metrics : nullptr;
}

}  // namespace

bool RVRightToLeftCursorXs(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, std::vector<int32_t>& xs) {
  WideString text;
  TQtTextMetrics* metrics = RightToLeftText(canvas, piece, item_options, text);
  if (!metrics) return false;
  xs = metrics->CursorPositions(canvas.Font(), text, (canvas.TextAlign() & TA_RTLREADING) != 0);
  return true;
}

int32_t RVRightToLeftStep(TCanvas& canvas, const AnsiString& piece, uint8_t item_options, int32_t pos, bool left) {
  WideString text;
  TQtTextMetrics* metrics = RightToLeftText(canvas, piece, item_options, text);
  if (!metrics) return -1;
  return metrics->VisualStep(canvas.Font(), text, (canvas.TextAlign() & TA_RTLREADING) != 0, pos, left);
}

}  // namespace pelvar
