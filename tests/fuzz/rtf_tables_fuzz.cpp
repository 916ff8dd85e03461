// libFuzzer target for the RTF import with the table item of the editor registered: rows,
// cells, merges and nested tables become real table items (the plain import target has no
// table class and lets cell text flow as paragraphs). Reading errors in the middle of open
// tables, nested ones included, must leave a document that is written as RTF and in the
// native format, which reads back. Any result code is fine; a crash, an escaped exception
// other than the project's own, or a hang is not.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelvar;
  RVRegisterTableItem();
  TRVStyle style(nullptr);
  TCustomRVData doc;
  doc.SetRVStyle(&style);
  doc.AddTextItem("before", 0, 0);
  TRVRTFReaderProperties props;
  props.TextStyleMode = static_cast<TRVReaderStyleMode>(size % 3);
  props.ParaStyleMode = static_cast<TRVReaderStyleMode>((size / 3) % 3);
  props.UnicodeMode = static_cast<TRVReaderUnicode>((size / 9) % 3);
  props.AutoHideTableGridLines = (size & 0x20) != 0;
  try {
    TStringStream in(std::string(reinterpret_cast<const char*>(data), size));
    int32_t index = 1;
    (void)props.ReadRTFFromStream(in, &doc, index);
    TMemoryStream rtf, rvf;
    (void)doc.SaveRTFToStream(rtf, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false);
    if (doc.SaveRVFToStream(rvf, false, nullptr, nullptr, clNone)) {
      rvf.SetPosition(0);
      TCustomRVData back;
      back.SetRVStyle(&style);
      TColor c = clNone;
      (void)back.LoadRVFFromStream(rvf, c, nullptr, nullptr);
    }
  } catch (const Exception&) {
    // The project's own errors are answers, not findings.
  }
  return 0;
}
