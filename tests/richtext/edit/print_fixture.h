// Shared by the printing tests of the editor's folder: a printing component that prints a
// whole document on one 600-dpi page of a recording canvas (the test font) and keeps every
// hyperlink and checkpoint the printing reports.
#pragma once

#include <string>
#include <vector>

#include "richtext/view/CRVPrintData.h"
#include "richtext/view/DocView.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace printtest {

constexpr int32_t kDpi = 600, kPageW = 3 * kDpi, kPageH = 6 * kDpi, kMargin = kDpi / 4;

class TOnePagePrinter : public TRVPrintComponent {
 public:
  explicit TOnePagePrinter(TCustomDocView* view)
      : view_(view), canvas_(kPageW, kPageH, std::make_shared<viewtest::TTestFont>()) {
    canvas_.Font().SetPixelsPerInch(kDpi);
  }
  TCustomDocView* SourceView() override { return view_; }
  TCanvas* PrinterCanvas() override { return &canvas_; }
  void GetDeviceResolution(int32_t& ppix, int32_t& ppiy) override { ppix = ppiy = kDpi; }
  TRVBackground* GetBackground() override { return Background; }
  // The reports name the item by its text (non-text items by the name they carry).
  void HyperlinkPrinted(TCustomRVData* rvdata, int32_t item_no, const TRect&) override {
    Links.push_back(rvdata->GetItemTextRaw(item_no));
  }
  void CheckpointPrinted(TCustomRVData* rvdata, int32_t item_no, int32_t, int32_t) override {
    Checkpoints.push_back(rvdata->GetItemTextRaw(item_no));
  }
  // Laid out for the page; the one page starts at the document's top.
  void Paginate(TCustomMainPtblRVData& d) {
    d.TmpLM = d.TmpTM = kMargin;
    d.PageWidth = kPageW - 2 * kMargin;
    d.PageHeight = kPageH - 2 * kMargin;
    d.FormatForPrinting();
    d.Pages.Clear();
    d.Pages.Add();
  }
  TRecordingCanvas& Canvas() { return canvas_; }
  TRVBackground* Background = nullptr;
  std::vector<std::string> Links, Checkpoints;

 private:
  TCustomDocView* view_;
  TRecordingCanvas canvas_;
};

}  // namespace printtest
}  // namespace pelvar
