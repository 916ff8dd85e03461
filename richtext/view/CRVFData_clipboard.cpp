// Copying the selection of a formatted document to the clipboard: the export range of the
// selection, the five producers and the copy command that runs them in their fixed order.
#include <memory>

#include "platform/clipboard.h"
#include "richtext/model/RVConst.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/CRVFData.h"
#include "richtext/view/RVClipboard.h"

namespace pelvar {

namespace {
// A block for the clipboard; "No memory" when it cannot be had.
HGLOBAL ClipboardBlock(const std::string& data) {
  // The Windows clipboard takes its data in moveable global memory, so the bytes are copied into
  // such a block first.
  HGLOBAL block = GlobalAllocCopy(GMEM_MOVEABLE | GMEM_DDESHARE, data);
  if (!block) throw EDocViewError("No memory");
  return block;
}

// Takes the whole stream by its size, whatever its position, so zero bytes inside UTF-16 text or
// binary data survive.
std::string StreamBytes(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Null when no inner document is chosen or the chosen one is not a formatted document; callers
// then work on themselves.
TCustomRVFormattedData* ActiveSubDocument(TCustomRVFormattedData* data) {
  return dynamic_cast<TCustomRVFormattedData*>(data->GetChosenRVData());
}
}  // namespace

// For kind 1, a partially selected item stands for the whole selection and is reported from its
// first offset to its last; other kinds keep the base behaviour.
void TCustomRVFormattedData::GetSelectionBounds(int32_t kind, int32_t& start_item_no, int32_t& start_offs,
                                                int32_t& end_item_no, int32_t& end_offs,
                                                TRVMultiDrawItemPart*& start_part, TRVMultiDrawItemPart*& end_part) {
  if (kind != 1) {
    TCustomRVData::GetSelectionBounds(kind, start_item_no, start_offs, end_item_no, end_offs, start_part, end_part);
    return;
  }
  start_part = end_part = nullptr;
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetItem(i)->IsPartiallySelected()) {
      start_item_no = end_item_no = i;
      start_offs = GetOffsBeforeItem(i);
      end_offs = GetOffsAfterItem(i);
      return;
    }
  // With no selection the draw item numbers are out of range, and both item numbers come back as
  // -1.
  GetSelBounds(start_item_no, end_item_no, start_offs, end_offs, true);
}

// With unicode set, the result holds raw UTF-16 bytes without a terminator; CopyUnicodeText adds
// one.
AnsiString TCustomRVFormattedData::GetSelTextAs(bool unicode) {
  if (TCustomRVFormattedData* sub = ActiveSubDocument(this)) return sub->GetSelTextAs(unicode);
  if (!SelectionExists(false)) return AnsiString();
  TMemoryStream stream;
  SaveSelectionText(stream, unicode);
  return StreamBytes(stream);
}

// Saves the selected part of a single item as RVF and loads it into a separate document, which can
// then be exported whole. Null means the selection is not of this kind or the round trip failed,
// and callers export the selection directly.
std::unique_ptr<TCustomRVData> TCustomRVFormattedData::PartialSelectionDocument() {
  int32_t si = -1, so = 0, ei = -1, eo = 0;
  TRVMultiDrawItemPart *start_part = nullptr, *end_part = nullptr;
  GetSelectionBounds(1, si, so, ei, eo, start_part, end_part);
  if (si < 0 || si != ei || si >= ItemCount() || !GetItem(si)->IsPartiallySelected()) return nullptr;
  TMemoryStream m;
  if (!SaveRVFToStream(m, true, nullptr, nullptr, clNone)) return nullptr;
  auto copy = std::make_unique<TCustomRVData>();
  copy->SetRVStyle(GetRVStyle());
  copy->SetOptions(GetOptions());
  copy->SetRVFOptions(GetRVFOptions());
  copy->SetRTFOptions(GetRTFOptions());
  // The styles are this document's own: the copy keeps their numbers and the style sheet stays.
  copy->SetRVFTextStylesReadMode(rvf_sIgnore);
  copy->SetRVFParaStylesReadMode(rvf_sIgnore);
  // Saving left the position at the end of the stream; loading has to start from the beginning.
  m.SetPosition(0);
  TColor color = clNone;
  try {
    if (!copy->LoadRVFFromStream(m, color, nullptr, nullptr)) return nullptr;
  } catch (const Exception&) {
    // A failed load is not an error for the caller: it falls back to the ordinary export.
    return nullptr;
  }
  return copy;
}

// The temporary copy holds nothing but the selection, so it is saved whole; this document is saved
// with the selection flag set.
void TCustomRVFormattedData::SaveSelectionText(TStream& stream, bool unicode) {
  if (std::unique_ptr<TCustomRVData> part = PartialSelectionDocument())
    part->SaveTextToStream(AnsiString(), stream, 80, false, false, unicode, false);
  else
    SaveTextToStream(AnsiString(), stream, 80, true, false, unicode, false);
}

void TCustomRVFormattedData::SaveSelectionRTF(TStream& stream, TColor color) {
  if (std::unique_ptr<TCustomRVData> part = PartialSelectionDocument())
    part->SaveRTFToStream(stream, AnsiString(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, color, false);
  else
    SaveRTFToStream(stream, AnsiString(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, color, true);
}

// Finds the one non-text item the selection covers exactly. The ends may also rest on the touching
// edges of its neighbours, hence the cases for one, two and three items.
TGraphic* TCustomRVFormattedData::GetSelectedImage() {
  if (TCustomRVFormattedData* sub = ActiveSubDocument(this)) return sub->GetSelectedImage();
  int32_t si, ei, so, eo;
  GetSelBounds(si, ei, so, eo, true);
  if (si < 0 || ei < 0) return nullptr;
  int32_t item = -1;
  if (si == ei) {
    if (so <= 0 && eo >= 1) item = si;
  } else if (ei == si + 1) {
    // A start beyond the first item's beginning must be at its very end, which leaves the second
    // item. After "abc" (offset 4) with an end offset of 1 on a picture, the picture is taken.
    if (so > GetOffsBeforeItem(si)) {
      if (so >= GetOffsAfterItem(si) && eo >= GetOffsAfterItem(ei)) item = ei;
    } else if (eo <= GetOffsBeforeItem(ei)) {
      item = si;
    }
  } else if (ei == si + 2) {
    // Both outer items are only touched at their inner edges, so the middle one alone is selected.
    if (so >= GetOffsAfterItem(si) && eo <= GetOffsBeforeItem(ei)) item = si + 1;
  }
  if (item < 0 || GetItem(item)->StyleNo >= 0) return nullptr;
  return GetItem(item)->AsImage();
}

void TCustomRVFormattedData::CopyRVF(TColor color, TRVBackground* background) {
  TMemoryStream stream;
  // Four bytes are kept free at the front for the length, which is known only after saving.
  const uint32_t zero = 0;
  stream.WriteBuffer(&zero, 4);
  SaveRVFToStream(stream, true, nullptr, background, color);
  std::string data = StreamBytes(stream);
  const uint32_t n = static_cast<uint32_t>(data.size() - 4);
  // The length is written lowest byte first and leaves out the prefix itself: 300 bytes of RVF
  // give 2C 01 00 00.
  for (int i = 0; i < 4; ++i) data[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  Clipboard().SetAsHandle(CFRV_RVF(), ClipboardBlock(data));
}

void TCustomRVFormattedData::CopyText() {
  if (SelectionExists(true)) Clipboard().SetAsText(GetSelTextAs(false));
}

void TCustomRVFormattedData::CopyUnicodeText() {
  if (!SelectionExists(true)) return;
  std::string data = GetSelTextAs(true);
  // CF_UNICODETEXT needs a two-byte terminator: "Hi" becomes six bytes.
  data.append(2, '\0');
  Clipboard().SetAsHandle(CF_UNICODETEXT, ClipboardBlock(data));
}

void TCustomRVFormattedData::CopyImage() {
  TGraphic* graphic = GetSelectedImage();
  if (!graphic) return;
  try {
    RVAssignGraphicToClipboard(Clipboard(), *graphic);
  } catch (const Exception&) {
    // A picture without a clipboard form: the other formats are still written.
  }
}

void TCustomRVFormattedData::CopyRTF(TColor color, TRVBackground* /*background*/) {
  TMemoryStream stream;
  SaveSelectionRTF(stream, color);
  Clipboard().SetAsHandle(CFRV_RTF(), ClipboardBlock(StreamBytes(stream)));
}

// The result tells whether a format or a copy handler is enabled, not whether anything was copied:
// with an empty selection it can be true while the clipboard keeps its contents.
bool TCustomRVFormattedData::CopyToClipboard(TColor color, TRVBackground* background) {
  if (TCustomRVFormattedData* sub = ActiveSubDocument(this)) return sub->CopyToClipboard(clNone, nullptr);
  const TRVOptions options = GetOptions();
  const bool result = options.Contains(rvoAutoCopyText) || options.Contains(rvoAutoCopyRVF) ||
                      options.Contains(rvoAutoCopyUnicodeText) || options.Contains(rvoAutoCopyRTF) ||
                      options.Contains(rvoAutoCopyImage) || IsAssignedCopy();
  if (!result || !SelectionExists(true)) return result;
  TClipboard& clipboard = Clipboard();
  // The old contents go once, before the first producer; clearing later would drop formats already
  // written.
  clipboard.Clear();
  clipboard.Open();
  // The clipboard is closed again whatever a producer raises (a failed allocation, an
  // export error); the exception still reaches the caller.
  try {
    // An inner document hands the copy event to its outermost document when that is a formatted
    // one, ahead of the built-in formats.
    if (auto* root = dynamic_cast<TCustomRVFormattedData*>(GetAbsoluteRootData()))
      root->DoCopy();
    else
      DoCopy();
    if (options.Contains(rvoAutoCopyRVF)) CopyRVF(color, background);
    // Windows itself derives plain text from CF_UNICODETEXT, so the ANSI form is left out when the
    // Unicode one will follow.
    if (options.Contains(rvoAutoCopyText) && !(RVU_PlatformNT && options.Contains(rvoAutoCopyUnicodeText)))
      CopyText();
    if (options.Contains(rvoAutoCopyImage)) CopyImage();
    if (options.Contains(rvoAutoCopyUnicodeText)) CopyUnicodeText();
    if (options.Contains(rvoAutoCopyRTF)) CopyRTF(color, background);
  } catch (...) {
    clipboard.Close();
    throw;
  }
  clipboard.Close();
  return result;
}

}  // namespace pelvar
