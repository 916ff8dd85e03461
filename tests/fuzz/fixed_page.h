// A layout that does not depend on the machine: text measured by fixed advances and pages
// laid out on a recording canvas, for the targets that format and print documents.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/canvas.h"
#include "richtext/view/CRVPrintData.h"

namespace pelvar::fuzzpage {

// Every glyph 7 px, a space 4 px: formatting does not depend on installed fonts.
class TFixedFont : public TSyntheticTextMetrics {
 public:
  std::vector<int32_t> GetAdvances(const TFont&, std::u16string_view text) override {
    std::vector<int32_t> r;
    r.reserve(text.size());
    for (char16_t ch : text) r.push_back(ch == u' ' ? 4 : 7);
    return r;
  }
};

// A printing component that lays the document out on pages of a recording canvas at 300 dpi.
class TPagePrinter : public TRVPrintComponent {
 public:
  explicit TPagePrinter(TCustomDocView* view) : view_(view), canvas_(1000, 1400, std::make_shared<TFixedFont>()) {
    canvas_.Font().SetPixelsPerInch(300);
  }
  TCustomDocView* SourceView() override { return view_; }
  TCanvas* PrinterCanvas() override { return &canvas_; }
  void GetDeviceResolution(int32_t& ppix, int32_t& ppiy) override { ppix = ppiy = 300; }
  TRecordingCanvas& Canvas() { return canvas_; }

 private:
  TCustomDocView* view_;
  TRecordingCanvas canvas_;
};

// Lays the view's document out on pages of 880 x 1280 with margins of 60 and draws the
// first page (as a preview or as printed).
inline void PrintFirstPage(TCustomDocView* view, bool preview) {
  TPagePrinter printer(view);
  TCustomMainPtblRVData doc(&printer);
  doc.TmpLM = doc.TmpTM = 60;
  doc.PageWidth = 880;
  doc.PageHeight = 1280;
  doc.FormatForPrinting();
  doc.Pages.Clear();
  doc.Pages.Add();
  doc.DrawPage(1, printer.Canvas(), preview, false);
}

}  // namespace pelvar::fuzzpage
