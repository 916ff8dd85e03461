// libFuzzer target for the style INI reader: arbitrary bytes as an INI file of a style sheet
// (style_ini_layout.h: one section per text, paragraph or list style, read by the style's
// own ReadIni; a text style without "Jump" takes the default the input's length chooses).
// A small document then uses every style read: a paragraph in each paragraph style with
// text in the text styles and a tab, a marker of each list style's first levels, a break.
// It is formatted in a viewer (offscreen, a fixed-advance font), printed on a recording
// canvas at 300 dpi, written as RTF (which must read back without error) and in the native
// format with its style tables (which must read back to as many items). The project's
// own errors while reading the INI are answers; a crash, a sanitizer report, an escaped
// exception, a hang or a written document that does not read back is a finding.
#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixed_page.h"
#include "fuzz_support.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/inifiles.h"
#include "platform/streams.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/CRVPrintData.h"
#include "richtext/view/DocView.h"
#include "style_ini_layout.h"

namespace {

using namespace pelvar;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "style_ini_fuzz: %s\n", what.c_str());
  std::abort();
}

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "style_ini";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

using fuzzpage::TFixedFont;
using fuzzpage::PrintFirstPage;

std::unique_ptr<TCustomDocView> MakeViewer(TRVStyle* style) {
  auto v = std::make_unique<TCustomDocView>();
  v->SetTextMetrics(std::make_shared<TFixedFont>());
  v->SetStyle(style);
  v->resize(400, 300);
  v->HandleNeeded();
  return v;
}

// Text in a text style: UTF-16 (raw) in a Unicode style, as a document holds it.
AnsiString TextIn(TRVStyle& style, int32_t style_no, const AnsiString& text) {
  if (!style.TextStyles()->Items(style_no)->Unicode) return text;
  return RVU_WideStringToRawUnicode(WideString(text.begin(), text.end()));
}

// A paragraph per paragraph style (text, a tab, text), a marker and its text per level of
// the first levels of each list style, a break.
void FillDocument(TCustomRVData* d, TRVStyle& style) {
  const int32_t texts = style.TextStyles()->Count(), paras = style.ParaStyles()->Count();
  auto add = [&](const AnsiString& text, int32_t style_no, int32_t para_no) {
    d->AddTextItem(TextIn(style, style_no, text), style_no, para_no);
  };
  for (int32_t p = 0; p < paras; ++p) {
    add("Para " + IntToStr(p), p % texts, p);
    auto* tab = new TRVTabItemInfo(d);
    tab->StyleNo = rvsTab;
    tab->TextStyleNo = (p + 1) % texts;
    tab->ParaNo = p;
    tab->SetSameAsPrev(true);
    d->AddItem("", tab);
    add("after tab", (p + 1) % texts, -1);
  }
  for (int32_t t = 0; t < texts; ++t) add("Text " + IntToStr(t), t, t % paras);
  for (int32_t l = 0; l < style.ListStyles()->Count(); ++l) {
    const int32_t levels = std::min<int32_t>(style.ListStyles()->Items(l)->Levels()->Count(), 3);
    for (int32_t level = 0; level < levels; ++level) {
      auto* m = new TRVMarkerItemInfo(d);
      m->StyleNo = rvsListMarker;
      m->ListNo = l;
      m->Level = level;
      m->ParaNo = l % paras;
      d->AddItemAsIs("", m);
      d->AddMarkerInList(d->ItemCount() - 1);
      auto* text = new TRVTextItemInfo(d);
      text->StyleNo = level % texts;
      text->ParaNo = l % paras;
      text->SetSameAsPrev(true);
      if (style.TextStyles()->Items(text->StyleNo)->Unicode) text->ItemOptions.Include(rvioUnicodeText);
      d->AddItemAsIs(TextIn(style, text->StyleNo, "item"), text);
    }
  }
  auto* br = new TRVBreakItemInfo(d);
  br->StyleNo = rvsBreak;
  d->AddItem("", br);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureApplication();
  const AnsiString path = fuzz::WriteInput("styles.ini", data, size);
  TRVStyle style(nullptr);
  try {
    TIniFile ini(path);
    fuzz::ReadStyleSheetIni(ini, style, (size & 1) != 0);
  } catch (const Exception&) {
    return 0;  // the project's own errors are answers, not findings
  }
  if (style.TextStyles()->Count() == 0) style.TextStyles()->Add();
  if (style.ParaStyles()->Count() == 0) style.ParaStyles()->Add();

  auto viewer = MakeViewer(&style);
  FillDocument(viewer->RVData.get(), style);
  viewer->Format();

  PrintFirstPage(viewer.get(), false);

  TMemoryStream rtf;
  if (!viewer->SaveRTFToStream(rtf, false)) Fail("the document could not be written as RTF");
  {
    rtf.SetPosition(0);
    TRVStyle back_style(nullptr);
    TCustomRVData back;
    back.SetRVStyle(&back_style);
    TRVRTFReaderProperties props;
    props.TextStyleMode = rvrsAddIfNeeded;
    props.ParaStyleMode = rvrsAddIfNeeded;
    int32_t index = 0;
    const uint8_t result = props.ReadRTFFromStream(rtf, &back, index);
    if (result != rtf_ec_OK) Fail("the RTF written did not read back: error " + std::to_string(result));
  }

  TMemoryStream rvf;
  viewer->RVFOptions.Include(rvfoSaveTextStyles).Include(rvfoSaveParaStyles);
  if (!viewer->SaveRVFToStream(rvf, false)) Fail("the document could not be written in the native format");
  rvf.SetPosition(0);
  TRVStyle back_style(nullptr);
  TCustomRVData back;
  back.SetRVStyle(&back_style);
  back.SetRVFTextStylesReadMode(rvf_sInsertMerge);
  back.SetRVFParaStylesReadMode(rvf_sInsertMerge);
  TColor color = clNone;
  bool read = false;
  try {
    read = back.LoadRVFFromStream(rvf, color, nullptr, nullptr);
  } catch (const Exception& e) {
    Fail("the native document raised on reading back: " + e.Message());
  }
  if (!read) Fail("the native document did not read back");
  if (back.ItemCount() != viewer->GetItemCount()) Fail("the native document read back with another item count");
  return 0;
}
