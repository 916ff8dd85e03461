/*
 * Implements the part of a rich-text document that holds its items: a string list pairs each
 * item's text with its item object, and beside it stand a chain of checkpoints, the numbering of
 * list markers and the settings. Settings and events climb to the root or parent document first,
 * so nested documents follow the one that holds them. Text comes in through calls that resolve the
 * style and convert encoding and tabs, and ends in one append step that also attaches a waiting
 * checkpoint. Item numbers are plain positions in the list, so numbers kept elsewhere go stale on
 * insertion or deletion and are refreshed before use. Style cleanup marks the styles in use,
 * deletes the others and then renumbers what refers to them, in that order.
 */
#include "richtext/model/CRVData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <typeinfo>

#include "platform/beep.h"
#include "platform/sysutils.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVJPEG.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

// Raw UTF-16 text lies in a byte string with two bytes to a unit, so an odd size cannot be such
// text: 6 bytes pass as three units, 7 throw.
void RV_CheckUnicodeLength(size_t length) {
  if (length % 2 != 0) throw EDocViewError("Can't perform Unicode operation");
}

namespace {
// Bit of the raw item-options byte by which IsDelimiter knows UTF-16 text. It has to agree with
// the bit rvioUnicodeText sets in the byte from GetItemOptions, which GetItemDelimiters passes on.
constexpr uint8_t kUnicodeOption = 8;
// True for a folder of that name as well, since just the success of stat counts. A path that
// cannot be reached reads as not existing.
bool FileExists(const AnsiString& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
// A missing file gives true too, because access fails for it, so GetNextFileName asks this after
// FileExists has said yes.
bool FileIsReadOnly(const AnsiString& path) { return ::access(path.c_str(), W_OK) != 0; }
}  // namespace

// ---- HTML graphic classes ----
namespace {
// Guards the class table below. Both are function-local statics built on first use, so a
// registration made during static initialization elsewhere finds them ready.
std::mutex& HTMLGraphicLock() {
  static std::mutex m;
  return m;
}
std::map<AnsiString, AnsiString>& HTMLGraphicClasses() {
  static std::map<AnsiString, AnsiString> m;
  return m;
}
// Uses the dynamic type and cuts everything up to the last "::", so pelvar::TBitmap gives TBitmap.
// When demangling fails the mangled name is used as it stands; a null graphic gives an empty name.
AnsiString GraphicClassName(const TGraphic* graphic) {
  if (!graphic) return AnsiString();
  int status = 0;
  const char* mangled = typeid(*graphic).name();
  // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  AnsiString name = status == 0 && dem ? AnsiString(dem.get()) : AnsiString(mangled);
  auto sep = name.rfind("::");
  return sep == AnsiString::npos ? name : name.substr(sep + 2);
}
// An empty result means the class is not registered; a class registered with an empty extension
// reads the same. The lock is held until the string has been copied out of the map.
AnsiString HTMLGraphicExt(const TGraphic* graphic) {
  std::lock_guard<std::mutex> g(HTMLGraphicLock());
  auto it = HTMLGraphicClasses().find(GraphicClassName(graphic));
  return it == HTMLGraphicClasses().end() ? AnsiString() : it->second;
}
}  // namespace

// Give the class name without its namespace, the form GraphicClassName looks up, and the extension
// with its dot, since file names are built as number plus extension. Registering a class again
// replaces its extension.
void RV_RegisterHTMLGraphicFormat(const AnsiString& class_name, const AnsiString& ext) {
  std::lock_guard<std::mutex> g(HTMLGraphicLock());
  HTMLGraphicClasses()[class_name] = ext;
}

bool RV_IsHTMLGraphicClass(const TGraphic* graphic) { return !HTMLGraphicExt(graphic).empty(); }

// ---- Construction --------------------------------------------------------------------------------
TCustomRVData::TCustomRVData() {
  // items_ is the list the methods work on and may later point at another document's list, while
  // own_items_ keeps owning this document's own one. Comparing the two tells whether the items are
  // borrowed.
  own_items_ = std::make_unique<TStringList>();
  items_ = own_items_.get();
}

TCustomRVData::~TCustomRVData() {
  // Set before anything is freed, so that StandsInDocument answers no for this document and for
  // those nested in it while the items go.
  State |= rvstDestroying;
  // A shared list belongs to the document that owns it: only an own list is cleared.
  if (items_ == own_items_.get()) {
    try {
      Clear();
    } catch (...) {
      // A handler that raises while the document goes away cannot stop it.
    }
  }
  // Usually null by now, as Clear frees it. This covers a borrowed list, for which Clear is not
  // called, and a Clear cut short by an exception.
  delete not_added_cp_;
  not_added_cp_ = nullptr;
}

// ---- Owner-answered operations ---------------------------------------------------------------------
// Each asks the root document; a document that is its own root answers from its settings.
#define RV_ASK_ROOT(call)                              \
  do {                                                 \
    TCustomRVData* root = GetRootData();               \
    if (root && root != this) return root->call;       \
  } while (0)

// options_ is read when GetRootData gives null or this document itself. In a nested document the
// field is ignored, so a value stored before nesting has no effect while the nesting lasts.
TRVOptions TCustomRVData::GetOptions() {
  RV_ASK_ROOT(GetOptions());
  return options_;
}
// Writes where GetOptions reads, so a call on a nested document changes the setting for the whole
// tree under that root.
void TCustomRVData::SetOptions(TRVOptions value) {
  TCustomRVData* root = GetRootData();
  if (root && root != this) return root->SetOptions(value);
  options_ = value;
}
TRVFOptions TCustomRVData::GetRVFOptions() {
  RV_ASK_ROOT(GetRVFOptions());
  return rvf_options_;
}
void TCustomRVData::SetRVFOptions(TRVFOptions value) {
  TCustomRVData* root = GetRootData();
  if (root && root != this) return root->SetRVFOptions(value);
  rvf_options_ = value;
}
TRVRTFOptions TCustomRVData::GetRTFOptions() {
  RV_ASK_ROOT(GetRTFOptions());
  return rtf_options_;
}
void TCustomRVData::SetRTFOptions(TRVRTFOptions value) {
  TCustomRVData* root = GetRootData();
  if (root && root != this) return root->SetRTFOptions(value);
  rtf_options_ = value;
}
uint32_t TCustomRVData::GetRVFWarnings() {
  RV_ASK_ROOT(GetRVFWarnings());
  return rvf_warnings_;
}
void TCustomRVData::SetRVFWarnings(uint32_t value) {
  TCustomRVData* root = GetRootData();
  if (root && root != this) return root->SetRVFWarnings(value);
  rvf_warnings_ = value;
}
TRVFReaderStyleMode TCustomRVData::GetRVFTextStylesReadMode() {
  RV_ASK_ROOT(GetRVFTextStylesReadMode());
  return text_read_mode_;
}
TRVFReaderStyleMode TCustomRVData::GetRVFParaStylesReadMode() {
  RV_ASK_ROOT(GetRVFParaStylesReadMode());
  return para_read_mode_;
}
uint16_t TCustomRVData::GetFlags() {
  RV_ASK_ROOT(GetFlags());
  return flags_;
}
void TCustomRVData::SetFlags(uint16_t value) {
  TCustomRVData* root = GetRootData();
  if (root && root != this) return root->SetFlags(value);
  flags_ = value;
}
// The length limit is asked of the absolute root, unlike the settings above, which ask
// GetRootData.
int32_t TCustomRVData::GetMaxLength() {
  TCustomRVData* root = GetAbsoluteRootData();
  if (root && root != this) return root->GetMaxLength();
  return max_length_;
}
// Climbs one parent at a time instead of going straight to the root, so each level answers through
// its own GetRVStyle. The result is null when no style sheet is attached, and callers have to
// allow for that.
TRVStyle* TCustomRVData::GetRVStyle() {
  TCustomRVData* parent = GetParentData();
  if (parent && parent != this) return parent->GetRVStyle();
  return rvstyle_;
}
// With no root to ask, palettes are off: this answer goes together with the null results of
// GetRVPalette and GetRVLogPalette.
TRVPaletteAction TCustomRVData::GetDoInPaletteMode() {
  RV_ASK_ROOT(GetDoInPaletteMode());
  return rvpaDoNothing;
}
TRVBiDiMode TCustomRVData::GetBiDiMode() {
  RV_ASK_ROOT(GetBiDiMode());
  return bidi_mode_;
}
AnsiString TCustomRVData::GetDelimiters() {
  RV_ASK_ROOT(GetDelimiters());
  return delimiters_;
}
TObject* TCustomRVData::GetParentControl() {
  RV_ASK_ROOT(GetParentControl());
  return nullptr;
}
// Hands out pointers to the root's three lists, so the documents of one tree fill and read the
// same mappings. The lists stay owned by the root.
void TCustomRVData::InitStyleMappings(TRVIntegerList*& text_mapping, TRVIntegerList*& para_mapping,
                                      TRVIntegerList*& list_mapping) {
  TCustomRVData* root = GetRootData();
  if (root && root != this) return root->InitStyleMappings(text_mapping, para_mapping, list_mapping);
  text_mapping = &text_mapping_;
  para_mapping = &para_mapping_;
  list_mapping = &list_mapping_;
}
// The macro returns a void expression here, which is valid in a void method; the handler line
// below it is reached at the root alone.
void TCustomRVData::DoURLNeeded(int32_t id, AnsiString& url) {
  RV_ASK_ROOT(DoURLNeeded(id, url));
  if (OnURLNeeded) OnURLNeeded(id, url);
}
TGraphic* TCustomRVData::DoRVFPictureNeeded(const AnsiString& name, const TRVTag& tag) {
  RV_ASK_ROOT(DoRVFPictureNeeded(name, tag));
  return OnRVFPictureNeeded ? OnRVFPictureNeeded(name, tag) : nullptr;
}
TObject* TCustomRVData::DoRVFControlNeeded(const AnsiString& name, const TRVTag& tag) {
  RV_ASK_ROOT(DoRVFControlNeeded(name, tag));
  return OnRVFControlNeeded ? OnRVFControlNeeded(name, tag) : nullptr;
}

// style_no, item_tag and item_name travel up by reference, so what a handler changes comes back to
// the caller. Without a handler they keep the caller's values.
void TCustomRVData::DoReadHyperlink(const AnsiString& target, const AnsiString& extras, TRVLoadFormat doc_format,
                                    int32_t& style_no, TRVTag& item_tag, AnsiString& item_name) {
  RV_ASK_ROOT(DoReadHyperlink(target, extras, doc_format, style_no, item_tag, item_name));
  if (OnReadHyperlink) OnReadHyperlink(target, extras, doc_format, style_no, item_tag, item_name);
}
TObject* TCustomRVData::DoRVFImageListNeeded(int32_t image_list_tag) {
  RV_ASK_ROOT(DoRVFImageListNeeded(image_list_tag));
  return OnRVFImageListNeeded ? OnRVFImageListNeeded(image_list_tag) : nullptr;
}
void* TCustomRVData::GetRVPalette() {
  RV_ASK_ROOT(GetRVPalette());
  return nullptr;
}
void* TCustomRVData::GetRVLogPalette() {
  RV_ASK_ROOT(GetRVLogPalette());
  return nullptr;
}

#undef RV_ASK_ROOT

// Forwarded to the absolute root.
#define RV_ASK_ABS_ROOT(call)                          \
  do {                                                 \
    TCustomRVData* root = GetAbsoluteRootData();       \
    if (root && root != this) return root->call;       \
  } while (0)

// Without a handler the answer is false and out stays as the caller passed it.
bool TCustomRVData::SaveComponentToFile(const AnsiString& path, TObject* control, TRVSaveFormat format,
                                        AnsiString& out) {
  RV_ASK_ABS_ROOT(SaveComponentToFile(path, control, format, out));
  return OnSaveComponentToFile ? OnSaveComponentToFile(path, control, format, out) : false;
}
// Tells about the absolute root's handler, the one DoProgress would call, and not about one set on
// this nested document.
bool TCustomRVData::IsAssignedOnProgress() {
  RV_ASK_ABS_ROOT(IsAssignedOnProgress());
  return static_cast<bool>(OnProgress);
}
void TCustomRVData::DoProgress(int32_t operation, int32_t stage, uint8_t percent) {
  RV_ASK_ABS_ROOT(DoProgress(operation, stage, percent));
  if (OnProgress) OnProgress(operation, stage, percent);
}
// image_save_no goes by reference so that a handler writing its own file can take a number. If
// do_default is still true afterwards, SavePicture writes the file itself and replaces location.
void TCustomRVData::DoSaveImage2(TGraphic* graphic, TRVSaveFormat format, const AnsiString& path,
                                 const AnsiString& image_prefix, int32_t& image_save_no, AnsiString& location,
                                 bool& do_default) {
  RV_ASK_ABS_ROOT(DoSaveImage2(graphic, format, path, image_prefix, image_save_no, location, do_default));
  if (OnSaveImage2) OnSaveImage2(graphic, format, path, image_prefix, image_save_no, location, do_default);
}
// One marker list serves the whole tree and lives at the absolute root, which lets numbering run
// on through nested documents. With allow_create false the result may be null, also after the last
// marker has left, because RemoveMarkerFromList drops an empty list.
TRVDocumentMarkers* TCustomRVData::GetMarkers(bool allow_create) {
  RV_ASK_ABS_ROOT(GetMarkers(allow_create));
  if (!markers_ && allow_create) markers_ = std::make_unique<TRVDocumentMarkers>();
  return markers_.get();
}
void TCustomRVData::DestroyMarkers() {
  RV_ASK_ABS_ROOT(DestroyMarkers());
  markers_.reset();
}
// Null stands for no markers, so callers test the pointer and not the size. The markers in the
// vector are owned by the root and last until SetPrevMarkers or Clear replaces them.
std::vector<TRVMarkerItemInfo*>* TCustomRVData::GetPrevMarkers() {
  RV_ASK_ABS_ROOT(GetPrevMarkers());
  return prev_markers_.empty() ? nullptr : &prev_markers_;
}
// Takes over markers that precede the document, from which its numbering continues, and stores
// them at the absolute root.
void TCustomRVData::SetPrevMarkers(std::vector<std::unique_ptr<TRVMarkerItemInfo>> markers) {
  TCustomRVData* root = GetAbsoluteRootData();
  if (root && root != this) {
    root->SetPrevMarkers(std::move(markers));
    return;
  }
  // prev_markers_ holds bare pointers to objects owned by prev_marker_items_. It is refilled with
  // the new ones before the old owners are replaced, so it does not point at freed markers in
  // between.
  prev_markers_.clear();
  for (auto& m : markers) prev_markers_.push_back(m.get());
  prev_marker_items_ = std::move(markers);
  RVRecalcDocumentMarkers(this);
}

void TCustomRVData::DoSaveRTFExtra(int32_t area, TObject* obj, int32_t index1, int32_t index2, bool in_style_sheet,
                                   AnsiString& rtf_code) {
  RV_ASK_ABS_ROOT(DoSaveRTFExtra(area, obj, index1, index2, in_style_sheet, rtf_code));
  if (OnSaveRTFExtra) OnSaveRTFExtra(area, obj, index1, index2, in_style_sheet, rtf_code);
}
void TCustomRVData::DoSaveHTMLExtra(int32_t area, bool css_version, AnsiString& html_code) {
  RV_ASK_ABS_ROOT(DoSaveHTMLExtra(area, css_version, html_code));
  if (OnSaveHTMLExtra) OnSaveHTMLExtra(area, css_version, html_code);
}
void TCustomRVData::DoWriteHyperlink(int32_t id, TCustomRVData* rvdata, int32_t item_no, TRVSaveFormat format,
                                     AnsiString& target, AnsiString& extras) {
  RV_ASK_ABS_ROOT(DoWriteHyperlink(id, rvdata, item_no, format, target, extras));
  if (OnWriteHyperlink) OnWriteHyperlink(id, rvdata, item_no, format, target, extras);
}
void TCustomRVData::DoHTMLSaveImage(TCustomRVData* rvdata, int32_t item_no, const AnsiString& path, TColor back_color,
                                    AnsiString& location, bool& do_default) {
  RV_ASK_ABS_ROOT(DoHTMLSaveImage(rvdata, item_no, path, back_color, location, do_default));
  if (OnHTMLSaveImage) OnHTMLSaveImage(rvdata, item_no, path, back_color, location, do_default);
}
TGraphic* TCustomRVData::DoImportPicture(const AnsiString& location, int32_t width, int32_t height, bool& invalid) {
  RV_ASK_ABS_ROOT(DoImportPicture(location, width, height, invalid));
  return OnImportPicture ? OnImportPicture(location, width, height) : nullptr;
}
bool TCustomRVData::SaveItemToFile(const AnsiString& path, TCustomRVData* rvdata, int32_t item_no,
                                   TRVSaveFormat format, bool unicode, AnsiString& out) {
  RV_ASK_ABS_ROOT(SaveItemToFile(path, rvdata, item_no, format, unicode, out));
  return OnSaveItemToFile ? OnSaveItemToFile(path, rvdata, item_no, format, unicode, out) : false;
}

#undef RV_ASK_ABS_ROOT

// Climbs to the outermost document, which presets the item's own Hint and then lets the handler
// change it. item_no counts in rvdata, the document holding the item; a negative number leaves
// hint as it came in.
void TCustomRVData::DoItemHint(TCustomRVData* rvdata, int32_t item_no, AnsiString& hint) {
  TCustomRVData* parent = GetAbsoluteParentData();
  if (parent && parent != this) return parent->DoItemHint(rvdata, item_no, hint);
  if (item_no >= 0 && rvdata) hint = rvdata->GetItem(item_no)->Hint;
  if (OnItemHint) OnItemHint(rvdata, item_no, hint);
}

// item_no is passed up unchanged and counts in the document where the action began, so a handler
// identifies the control by its pointer.
void TCustomRVData::DoControlAction(TRVControlAction action, int32_t item_no, TObject* control) {
  TCustomRVData* root = GetAbsoluteRootData();
  if (root && root != this) return root->DoControlAction(action, item_no, control);
  if (OnControlAction) OnControlAction(action, item_no, control);
}

// text is a reference that a handler may alter, but what becomes of the change is up to the
// caller: DestroyItem passes a local copy and drops it.
void TCustomRVData::ItemAction(TRVItemAction action, TCustomRVItemInfo* item, AnsiString& text,
                               TCustomRVData* rvdata) {
  TCustomRVData* root = GetAbsoluteRootData();
  if (root && root != this) return root->ItemAction(action, item, text, rvdata);
  if (OnItemAction) OnItemAction(action, item, text, rvdata);
}

// Reports the whole content as selected, from before item 0 to after the last one; a last text
// item of 5 characters gives end offset 6. An empty document gives items 0 to -1, so a loop over
// the range does nothing.
void TCustomRVData::GetSelectionBounds(int32_t, int32_t& start_item_no, int32_t& start_offs, int32_t& end_item_no,
                                       int32_t& end_offs, TRVMultiDrawItemPart*& start_part,
                                       TRVMultiDrawItemPart*& end_part) {
  start_part = end_part = nullptr;
  start_item_no = 0;
  end_item_no = ItemCount() - 1;
  if (ItemCount() == 0) {
    start_offs = end_offs = 0;
    return;
  }
  start_offs = GetOffsBeforeItem(0);
  end_offs = GetOffsAfterItem(end_item_no);
}

// The answer of a document that no item holds. ComparePositions and FindPreviousMarkerIf stop
// climbing on the negative number.
void TCustomRVData::GetParentInfo(int32_t& parent_item_no, std::unique_ptr<TRVStoreSubRVData>& location) {
  parent_item_no = -1;
  location.reset();
}

// ---- Construction and removal ---------------------------------------------------------------------
void TCustomRVData::FreeItem(TCustomRVItemInfo* item, bool clearing) {
  // The marker leaves its list before the delete, because that list holds bare pointers and a
  // later renumbering would read the freed item.
  RemoveMarkerFromList(item, clearing);
  if (item->Checkpoint) {
    // FreeCheckpoint sets only this local copy to null, so the item's own pointer is cleared by
    // hand before the item is deleted.
    TRVCPInfo* cp = item->Checkpoint;
    FreeCheckpoint(cp, true, true);
    item->Checkpoint = nullptr;
  }
  delete item;
}

void TCustomRVData::ItemControlAction(TRVControlAction action, int32_t item_no, TCustomRVItemInfo* item) {
  if (auto* c = dynamic_cast<TRVControlItemInfo*>(item)) DoControlAction(action, item_no, c->Control);
}

// Frees the item but keeps its slot with a null object, so the numbers of other items hold while
// Clear walks the list; removing the slot is left to the caller. The events come before the free,
// so handlers see a live item, and one that raises leaves the item in place.
void TCustomRVData::DestroyItem(int32_t item_no, bool clearing) {
  TCustomRVItemInfo* item = GetItem(item_no);
  AnsiString text = GetItemTextRaw(item_no);
  ItemAction(rviaDestroying, item, text, this);
  ItemControlAction(rvcaDestroy, item_no, item);
  FreeItem(item, clearing);
  items_->PutObject(item_no, nullptr);
}

void TCustomRVData::Clear() {
  // Remembers whether a clear was already under way, so that a nested call does not switch the
  // flag off for the outer one.
  const uint32_t old = State & rvstClearing;
  State |= rvstClearing;
  State &= ~(rvstContinuesList | rvstLastParaContinues);
  // A cleared document continues no part before it.
  prev_markers_.clear();
  prev_marker_items_.clear();
  // With borrowed items the objects stay untouched, and just the state, the checkpoint fields and
  // the document properties are reset.
  if (!ShareItems()) {
    items_->BeginUpdate();
    // Declared outside the try so that the catch can go on from the item whose event raised, which
    // has not been freed yet.
    int32_t i = 0;
    try {
      for (; i < items_->Count(); ++i) DestroyItem(i, true);
    } catch (...) {
      // A handler raised: the rest go without events, so that nothing is left behind.
      for (int32_t j = i; j < items_->Count(); ++j)
        if (TCustomRVItemInfo* item = GetItem(j)) {
          // The slot is emptied first, so that nothing reached from FreeItem can find the dying
          // item through the list.
          items_->PutObject(j, nullptr);
          FreeItem(item, true);
        }
      items_->Clear();
      items_->EndUpdate();
      // Restored before the rethrow, or the document would count as being cleared from then on and
      // StandsInDocument would keep refusing it.
      State = (State & ~rvstClearing) | old;
      throw;
    }
    items_->Clear();
    items_->EndUpdate();
  }
  // unlink is false because a waiting checkpoint is not in the chain yet, though it is counted.
  FreeCheckpoint(not_added_cp_, false, true);
  first_cp_ = last_cp_ = nullptr;
  cp_count_ = 0;
  if (TStringList* props = GetDocProperties()) props->Clear();
  State = (State & ~rvstClearing) | old;
}

// A first number out of range or a count of zero or less does nothing, and count is cut to what is
// there: from item 8 of 10, a count of 5 deletes two items.
void TCustomRVData::DeleteItems(int32_t first_item_no, int32_t count) {
  if (ShareItems() || first_item_no < 0 || first_item_no >= ItemCount() || count <= 0) return;
  count = std::min(count, ItemCount() - first_item_no);
  items_->BeginUpdate();
  try {
    for (int32_t k = 0; k < count; ++k) {
      // The index stays the same, since each Delete moves the next item into this slot. Passing
      // false for clearing has the numbering recalculated after a deleted marker.
      DestroyItem(first_item_no, false);
      items_->Delete(first_item_no);
    }
  } catch (...) {
    // Items deleted so far stay deleted; the one whose event raised and those after it are still
    // in the list.
    items_->EndUpdate();
    throw;
  }
  items_->EndUpdate();
}

// ---- Adding --------------------------------------------------------------------------------------------
void TCustomRVData::AddEmptyItemAfterMarker() {
  // Gives a line that has a marker and nothing else an empty text item of style 0. ParaNo -1 asks
  // AddItem to put it on the marker's line.
  auto item = CreateRVItem(0, this);
  item->ParaNo = -1;
  AddItem("", item.release());
}

// ParaNo -1 asks to continue the last item's paragraph: the item takes that paragraph's number and
// the same-as-previous flag. In an empty document, or after an item that answers true to
// GetBoolValue(0), it starts a paragraph instead, with number 0. Ownership passes in at the call,
// and the guard frees the item if something raises on the way.
void TCustomRVData::AddItem(const AnsiString& text, TCustomRVItemInfo* item) {
  std::unique_ptr<TCustomRVItemInfo> guard(item);
  const int32_t n = ItemCount();
  if (item->ParaNo == -1 && n > 0 && !GetItem(n - 1)->GetBoolValue(0)) {
    item->SetSameAsPrev(true);
    item->ParaNo = GetItem(n - 1)->ParaNo;
  } else {
    // A new paragraph begins right after a list marker, so the marker's line is first completed
    // with an empty text item.
    if (n > 0 && GetItem(n - 1)->StyleNo == rvsListMarker) AddEmptyItemAfterMarker();
    item->ItemOptions.Exclude(rvioSameAsPrev);
    // While allow_new_para_ is off, an item that would start a paragraph becomes a line break
    // inside the current one. An item answering true to GetBoolValue(0) does not get the break
    // flag.
    bool br = (item->GetBR() || !allow_new_para_) && !item->GetBoolValue(0);
    item->ItemOptions.Set(rvioBR, br);
    if (item->ParaNo == -1) item->ParaNo = 0;
  }
  AddItemAsIs(text, guard.release());
}

// Last step of adding. The paragraph number and flags must be right already, as nothing here sets
// them. Inserting may rewrite the text through s before it is stored, and Inserted runs once the
// item has its number.
void TCustomRVData::AddItemAsIs(const AnsiString& text, TCustomRVItemInfo* item) {
  std::unique_ptr<TCustomRVItemInfo> guard(item);
  if (item->Checkpoint) {
    // The checkpoint the item carries becomes the pending one (unless one is pending).
    TRVCPInfo* carried = item->Checkpoint;
    item->Checkpoint = nullptr;
    if (!not_added_cp_) {
      carried->ItemInfo = nullptr;
      carried->Next = carried->Prev = nullptr;
      not_added_cp_ = carried;
      // cp_count_ includes a waiting checkpoint. The carried one is new to this document, so it is
      // counted as it starts to wait, and attaching it below does not count it again.
      ++cp_count_;
    } else {
      delete carried;
    }
  }
  AttachPendingCheckpoint(item, last_cp_, not_added_cp_);
  item->UpdatePaletteInfo(GetDoInPaletteMode(), false);
  AnsiString s = text;
  item->Inserting(this, s, false);
  items_->AddObject(s, guard.release());
  item->Inserted(this, ItemCount() - 1);
}

// Expects text already in the encoding of its style and leaves tabs alone. A negative para_no
// continues the last paragraph, so the default style is resolved against the last item's paragraph
// in that case.
void TCustomRVData::AddTextItemTagAsIs(const AnsiString& text, int32_t style_no, int32_t para_no, const TRVTag& tag) {
  auto item = CreateRVItem(style_no < 0 ? rvsDefStyle : style_no, this);
  item->ParaNo = para_no;
  item->Tag = tag;
  if (TRVStyle* style = GetRVStyle()) {
    int32_t eff = GetActualStyle2(item->StyleNo, para_no >= 0 ? para_no : (ItemCount() ? GetItemPara(ItemCount() - 1) : 0));
    // The flag follows the resolved style and not the stored number, so text of the default style
    // is marked as UTF-16 when the paragraph's default text style is Unicode.
    if (style->TextStyles()->Items(eff)->Unicode) item->ItemOptions.Include(rvioUnicodeText);
  }
  AddItem(text, item.release());
}

// Same encoding rule as AddTextItemTagAsIs, but tabs become spaces first. The style is resolved
// here because ReplaceTabs looks it up by index.
void TCustomRVData::AddTextItemTag(const AnsiString& text, int32_t style_no, int32_t para_no, const TRVTag& tag) {
  int32_t eff = GetActualStyle2(style_no < 0 ? rvsDefStyle : style_no,
                                para_no >= 0 ? para_no : (ItemCount() ? GetItemPara(ItemCount() - 1) : 0));
  TRVStyle* style = GetRVStyle();
  bool unicode = style && style->TextStyles()->Items(eff)->Unicode;
  AddTextItemTagAsIs(ReplaceTabs(text, eff, unicode), style_no, para_no, tag);
}

void TCustomRVData::AddTextItem(const AnsiString& text, int32_t style_no, int32_t para_no) {
  AddTextItemTag(text, style_no, para_no, TRVTag());
}

// Takes 8-bit text in the code page of the resolved style and turns it into UTF-16 when that style
// is Unicode. Tabs stay in the text.
void TCustomRVData::AddAnsiTextItemTagAsIs(const AnsiString& text, int32_t style_no, int32_t para_no,
                                           const TRVTag& tag) {
  int32_t eff = GetActualStyle2(style_no < 0 ? rvsDefStyle : style_no,
                                para_no >= 0 ? para_no : (ItemCount() ? GetItemPara(ItemCount() - 1) : 0));
  TRVStyle* style = GetRVStyle();
  if (style && style->TextStyles()->Items(eff)->Unicode)
    AddTextItemTagAsIs(RVU_AnsiToUnicode(GetStyleCodePage(eff), text), style_no, para_no, tag);
  else
    AddTextItemTagAsIs(text, style_no, para_no, tag);
}

// The conversion has to come before the tabs are replaced: ReplaceTabs chooses its wide version by
// the style, so it must be given text that is UTF-16 already.
void TCustomRVData::AddAnsiTextItemTag(const AnsiString& text, int32_t style_no, int32_t para_no, const TRVTag& tag) {
  int32_t eff = GetActualStyle2(style_no < 0 ? rvsDefStyle : style_no,
                                para_no >= 0 ? para_no : (ItemCount() ? GetItemPara(ItemCount() - 1) : 0));
  TRVStyle* style = GetRVStyle();
  if (style && style->TextStyles()->Items(eff)->Unicode)
    AddTextItemTag(RVU_AnsiToUnicode(GetStyleCodePage(eff), text), style_no, para_no, tag);
  else
    AddTextItemTag(text, style_no, para_no, tag);
}

// style_no must be a resolved index, not rvsDefStyle. is_unicode counts just when there is no
// style sheet, with 8 in place of SpacesInTab; otherwise the style decides.
AnsiString TCustomRVData::ReplaceTabs(const AnsiString& text, int32_t style_no, bool is_unicode) {
  TRVStyle* style = GetRVStyle();
  if (!style) return is_unicode ? RV_ReplaceTabsW(text, 8) : RV_ReplaceTabsA(text, 8);
  bool unicode = style->TextStyles()->Items(style_no)->Unicode;
  return unicode ? RV_ReplaceTabsW(text, style->SpacesInTab) : RV_ReplaceTabsA(text, style->SpacesInTab);
}

// Fixes two switches of AddTextBlock: the text is 8-bit and gets converted, and each line may
// start a paragraph of its own.
bool TCustomRVData::AddTextBlockTag(const AnsiString& text, int32_t style_no, int32_t first_para_no, int32_t para_no,
                                    const TRVTag& tag) {
  return AddTextBlock(text, style_no, first_para_no, para_no, tag, true, false);
}

// Cuts the text at line breaks and form feeds, and at tabs when SpacesInTab is 0 or less, and adds
// the pieces as items. The first uses first_para_no, where a negative number continues the last
// paragraph, and later lines use para_no: two lines "a" and "b" with 2 and 5 give paragraphs of
// style 2 and 5. False means that adding raised; pieces added before that stay.
bool TCustomRVData::AddTextBlock(const AnsiString& text, int32_t style_no, int32_t first_para_no, int32_t para_no,
                                 const TRVTag& tag, bool convert, bool single_para) {
  const bool saved_allow = allow_new_para_;
  const bool page_breaks = PageBreaksAllowed();
  TRVStyle* style = GetRVStyle();
  const bool tab_items = style && style->SpacesInTab <= 0;
  const bool pchars = TagsArePChars();
  bool result = true;
  try {
    int32_t cur_para = first_para_no;
    bool new_para = first_para_no >= 0;
    bool page_break = false;
    bool added_one = false;
    // An empty piece is added just when it begins a line, so a blank line becomes an empty item
    // while an empty piece after a tab gives nothing.
    auto flush = [&](size_t from, size_t to) {
      AnsiString seg = text.substr(from, to - from);
      if (!seg.empty() || new_para) {
        int32_t p = (new_para || page_break) ? cur_para : -1;
        // The caller's tag is used again for the next piece, so each item gets a copy of it.
        TRVTag t = RV_CopyTag(tag, pchars);
        // In this mode the tabs have been cut out as items of their own, so there is nothing in
        // the piece for ReplaceTabs to do.
        if (tab_items) {
          if (convert)
            AddAnsiTextItemTagAsIs(seg, style_no, p, t);
          else
            AddTextItemTagAsIs(seg, style_no, p, t);
        } else {
          if (convert)
            AddAnsiTextItemTag(seg, style_no, p, t);
          else
            AddTextItemTag(seg, style_no, p, t);
        }
        // Switched off after the first piece, which may still start a paragraph; AddItem then
        // turns the later lines into line breaks of that paragraph.
        if (single_para && !added_one) allow_new_para_ = false;
        added_one = true;
      }
      new_para = false;
      // A form feed also sets new_para, so the line after it gives an item, if only an empty one,
      // and that item carries the page break.
      if (page_break) {
        if (ItemCount() > 0) GetItem(ItemCount() - 1)->SetPageBreakBefore(true);
        page_break = false;
      }
    };
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\n' || c == '\r' || c == '\f' || (c == '\t' && tab_items)) {
        flush(start, i);
        if (c == '\t') {
          auto tab = std::make_unique<TRVTabItemInfo>(this);
          tab->StyleNo = rvsTab;
          tab->TextStyleNo = style_no < 0 ? rvsDefStyle : style_no;
          tab->ParaNo = new_para ? cur_para : -1;
          tab->Tag = RV_CopyTag(tag, pchars);
          AddItem("", tab.release());
          new_para = false;
        } else {
          new_para = true;
          cur_para = para_no;
          if (c == '\f' && page_breaks) page_break = true;
          if ((c == '\r' || c == '\n') && i + 1 < text.size() &&
              ((c == '\r' && text[i + 1] == '\n') || (c == '\n' && text[i + 1] == '\r')))
            ++i;  // CR LF and LF CR are one break
        }
        // For CR LF the index already stands on the second character, so the next piece begins
        // after both.
        start = i + 1;
      }
    }
    // The last piece has no break after it. Text ending in a break gives an empty last line here:
    // "a" with a line feed adds the item "a" and an empty one.
    flush(start, text.size());
  } catch (...) {
    result = false;
  }
  // Put back on both paths, or later AddItem calls would go on turning paragraphs into line
  // breaks.
  allow_new_para_ = saved_allow;
  return result;
}

// Makes a checkpoint that waits for the next item added. One can wait at a time: a second call
// before an item arrives changes nothing and returns the index of the one waiting. With two
// counted already, the new one gets index 2.
int32_t TCustomRVData::AddCheckpoint(const AnsiString& name, bool raise_event, const TRVTag& tag) {
  if (not_added_cp_) return cp_count_ - 1;
  not_added_cp_ = new TRVCPInfo();
  not_added_cp_->Name = name;
  not_added_cp_->RaiseEvent = raise_event;
  not_added_cp_->Tag = tag;
  return cp_count_++;
}

// Moves the items over and leaves the source empty. Both documents must use the same kind of tags,
// because the tags pass over unconverted.
void TCustomRVData::AppendFrom(TCustomRVData* source) {
  if (!source) return;
  if (TagsArePChars() != source->TagsArePChars())
    throw EDocViewError("Can't assign DocView to DocView - tags types mismatch");
  TStringList& src = source->Items();
  // The list markers moved join the numbering at their new places (renumbered once).
  TRVMarkerRecalcBatch renumber_once(this);
  for (int32_t i = 0; i < src.Count(); ++i) {
    auto* item = static_cast<TCustomRVItemInfo*>(src.Objects(i));
    // The source gives up its pointer before this document takes the item, so the two lists do not
    // both hold it.
    src.PutObject(i, nullptr);
    auto* marker = dynamic_cast<TRVMarkerItemInfo*>(item);
    if (marker) {
      // The marker still stands in the source's list at this point. Passing true skips renumbering
      // the source, which is about to be empty.
      source->RemoveMarkerFromList(marker, true);
      marker->Counter = -1;
    }
    // AddItem reads -1 as a continuation, so an item that continued its paragraph in the source
    // does so here. One that started a paragraph keeps its number, which is then read against this
    // document's style sheet.
    if (item->GetSameAsPrev()) item->ParaNo = -1;
    // The checkpoint moves with its item.
    if (TRVCPInfo* cp = item->Checkpoint) {
      item->Checkpoint = nullptr;
      // Made anew as the waiting checkpoint, so that AddItem below attaches it and it joins this
      // document's chain and count.
      AddCheckpoint(cp->Name, cp->RaiseEvent, cp->Tag);
      if (not_added_cp_) not_added_cp_->Persistent = cp->Persistent;
      delete cp;
    }
    AddItem(src.Get(i), item);
    // Done after AddItem, since the marker needs its item number here to find its place among the
    // other markers.
    if (marker) AddMarkerInList(ItemCount() - 1);
  }
  // The source's pending checkpoint stays pending here, for the next item added.
  if (source->not_added_cp_ && !not_added_cp_) {
    not_added_cp_ = source->not_added_cp_;
    source->not_added_cp_ = nullptr;
    ++cp_count_;
  }
  // The items and their checkpoints have left the source, so its slots and chain ends are dropped
  // before its Clear, which would otherwise work on empty slots and freed checkpoints.
  src.Clear();
  source->first_cp_ = source->last_cp_ = nullptr;
  delete source->not_added_cp_;
  source->not_added_cp_ = nullptr;
  source->cp_count_ = 0;
  source->Clear();
}

// rvdata is the document the items are about to enter. The text is copied out and written back
// because Inserting may change it.
void TCustomRVData::NotifyItemsInserting(TCustomRVData* rvdata, bool safe) {
  for (int32_t i = 0; i < ItemCount(); ++i) {
    AnsiString s = GetItemTextRaw(i);
    GetItem(i)->Inserting(rvdata, s, safe);
    SetItemTextRaw(i, s);
  }
}

// Follows AddItemAsIs in calling Inserting before the item is stored and Inserted after, but
// attaches no waiting checkpoint. The list holds the item from InsertObject on. index is not
// advanced, so a caller adding several items in a row moves it on itself.
bool TCustomRVData::InsertRVFItem(int32_t& index, AnsiString& text, TCustomRVItemInfo* item, bool, int32_t& a,
                                  int32_t& b) {
  item->Inserting(this, text, false);
  items_->InsertObject(index, text, item);
  item->Inserted(this, index);
  AddMarkerInList(index);
  a = -1;
  b = 0;
  return true;
}

// ---- Checkpoints -------------------------------------------------------------------------------------------
void TCustomRVData::AttachPendingCheckpoint(TCustomRVItemInfo* item, TRVCPInfo*& prev, TRVCPInfo*& pending) {
  // Puts the waiting checkpoint after prev, or at the head when prev is null, and ties it to the
  // item. The count is left alone, as the checkpoint was counted when it began to wait.
  if (!pending) return;
  TRVCPInfo* cp = pending;
  cp->Prev = prev;
  if (prev) {
    cp->Next = prev->Next;
    prev->Next = cp;
  } else {
    cp->Next = first_cp_;
    first_cp_ = cp;
  }
  if (cp->Next) cp->Next->Prev = cp;
  // prev can be a reference to last_cp_ itself, as AddItemAsIs passes it, so this assignment may
  // change prev as well; do not read prev after this line.
  if (prev == last_cp_ || !last_cp_) last_cp_ = cp;
  cp->ItemInfo = item;
  item->Checkpoint = cp;
  pending = nullptr;
}

// Inserts by item number to keep the chain in document order: with checkpoints on items 2, 5 and
// 9, one for item 6 goes between 5 and 9. Raising the count and setting the item's Checkpoint
// pointer are left to the caller.
void TCustomRVData::LinkCheckpoint(TRVCPInfo* cp, int32_t item_no) {
  if (item_no == -1 || !cp) return;
  // Stored numbers go stale when items are inserted or deleted, and the comparisons below would
  // then pick a wrong place.
  UpdateCheckpointItemNumbers();
  cp->ItemNo = item_no;
  cp->ItemInfo = GetItem(item_no);
  if (!first_cp_) {
    cp->Prev = cp->Next = nullptr;
    first_cp_ = last_cp_ = cp;
  } else if (item_no < first_cp_->ItemNo) {
    cp->Prev = nullptr;
    cp->Next = first_cp_;
    first_cp_->Prev = cp;
    first_cp_ = cp;
  } else if (item_no >= last_cp_->ItemNo) {
    cp->Next = nullptr;
    cp->Prev = last_cp_;
    last_cp_->Next = cp;
    last_cp_ = cp;
  } else {
    TRVCPInfo* after = first_cp_;
    while (after->Next && after->Next->ItemNo <= item_no) after = after->Next;
    cp->Prev = after;
    cp->Next = after->Next;
    if (after->Next) after->Next->Prev = cp;
    after->Next = cp;
  }
}

// Takes the checkpoint out of the chain without freeing it, so it can be linked again. The item's
// Checkpoint pointer still names it afterwards, and the caller has to clear that.
void TCustomRVData::UnlinkCheckpoint(TRVCPInfo* cp, bool dec_count) {
  if (!cp) return;
  cp->ItemInfo = nullptr;
  if (first_cp_ == cp) first_cp_ = cp->Next;
  if (last_cp_ == cp) last_cp_ = cp->Prev;
  if (cp->Prev) cp->Prev->Next = cp->Next;
  if (cp->Next) cp->Next->Prev = cp->Prev;
  cp->Prev = cp->Next = nullptr;
  if (dec_count) --cp_count_;
}

// The pointer is set to null through the reference, so a second call does nothing.
// UnlinkCheckpoint gets false for dec_count because the count is lowered here, once.
void TCustomRVData::FreeCheckpoint(TRVCPInfo*& cp, bool unlink, bool dec_count) {
  if (!cp) return;
  if (unlink) UnlinkCheckpoint(cp, false);
  delete cp;
  cp = nullptr;
  if (dec_count) --cp_count_;
}

// Ends early once as many checkpoints are found as are counted. A waiting one is counted but sits
// on no item, so with one waiting the scan runs to the last item.
void TCustomRVData::UpdateCheckpointItemNumbers() {
  if (cp_count_ == 0) return;
  int32_t found = 0;
  for (int32_t i = 0; i < ItemCount() && found < cp_count_; ++i)
    if (TRVCPInfo* cp = GetItem(i)->Checkpoint) {
      cp->ItemNo = i;
      ++found;
    }
}

// Relies on the chain being in document order and stops at the first checkpoint at or past
// item_no: with checkpoints on 2 and 5, asking for item 5 gives the one on 2. Null when there is
// none before it.
TRVCPInfo* TCustomRVData::FindCheckpointBefore(int32_t item_no) {
  UpdateCheckpointItemNumbers();
  TRVCPInfo* result = nullptr;
  for (TRVCPInfo* cp = first_cp_; cp && cp->ItemNo < item_no; cp = cp->Next) result = cp;
  return result;
}

// ---- Accessors -----------------------------------------------------------------------------------------------
AnsiString TCustomRVData::GetItemTextA(int32_t item_no) {
  TCustomRVItemInfo* item = GetItem(item_no);
  AnsiString s = GetItemTextRaw(item_no);
  if (item->ItemOptions.Contains(rvioUnicodeText)) return RVU_UnicodeToAnsi(GetStyleCodePage(GetActualStyle(item)), s);
  return s;
}

int32_t TCustomRVData::GetActualStyle(const TCustomRVItemInfo* item) { return GetActualStyle2(item->StyleNo, item->ParaNo); }

// rvsDefStyle stands for the paragraph's default text style: a DefStyleNo of 3 gives 3, and -1 or
// a missing style sheet gives 0. Other numbers pass through, negative ones of non-text items
// included. para_no must be a valid index when the default has to be looked up.
int32_t TCustomRVData::GetActualStyle2(int32_t style_no, int32_t para_no) {
  if (style_no != rvsDefStyle) return style_no;
  TRVStyle* style = GetRVStyle();
  int32_t def = style ? style->ParaStyles()->Items(para_no)->DefStyleNo : -1;
  return def >= 0 ? def : 0;
}

// An item that is not text counts as one position. UTF-16 text is measured in units, so 10 bytes
// give 5, and a surrogate pair counts as two.
int32_t TCustomRVData::ItemLength(int32_t item_no) const {
  TCustomRVItemInfo* item = GetItem(item_no);
  if (item->StyleNo < 0) return 1;
  // The text's size, not a copy of it: formatting asks for every word of a long item.
  const auto n = static_cast<int32_t>(ItemTextRawRef(item_no).size());
  return item->ItemOptions.Contains(rvioUnicodeText) ? n / 2 : n;
}

// Offsets in text start at 1 before the first character, so a text of 5 ends at 6. The position
// after another kind of item is 1.
int32_t TCustomRVData::GetOffsAfterItem(int32_t item_no) {
  return IsTextItem(item_no) ? ItemLength(item_no) + 1 : 1;
}

// On a line that begins with a list marker the marker holds the page break, so the item right
// after it answers with the marker's flag.
bool TCustomRVData::PageBreaksBeforeItem(int32_t item_no) const {
  if (item_no < 0 || item_no >= ItemCount()) throw EDocViewError("Item index is out of bounds");
  if (item_no > 0 && GetItem(item_no - 1)->StyleNo == rvsListMarker) return GetItem(item_no - 1)->GetPageBreakBefore();
  return GetItem(item_no)->GetPageBreakBefore();
}

// For a line that begins with a list marker pass the marker's number, since PageBreaksBeforeItem
// reads the flag there.
void TCustomRVData::SetItemPageBreakBefore(int32_t item_no, bool value) {
  if (item_no < 0 || item_no >= ItemCount()) throw EDocViewError("Item index is out of bounds");
  GetItem(item_no)->ItemOptions.Set(rvioPageBreakBefore, value);
}

int32_t TCustomRVData::FindControlItemNo(TObject* control) const {
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetItem(i)->OwnsControl(control)) return i;
  return -1;
}

// The lower bound is tested last, so an empty document gives 0 and not -1; no item has that number
// then.
void TCustomRVData::ClampItemNo(int32_t& item_no) const {
  if (item_no > ItemCount() - 1) item_no = ItemCount() - 1;
  if (item_no < 0) item_no = 0;
}

// offs is the 1-based position before a character. For "e", a combining acute U+0301 and "x",
// offset 1 gives 3, stepping over the letter with its mark. At the end of the text the result is
// still offs + 1, so callers check it against the end themselves.
int32_t TCustomRVData::NextCharOffs(const AnsiString& text, int32_t item_no, int32_t offs) const {
  if (!GetItem(item_no)->ItemOptions.Contains(rvioUnicodeText)) return offs + 1;
  // A surrogate pair or a base character with its combining marks is one character.
  WideString w = RVU_RawUnicodeToWideString(text);
  size_t i = static_cast<size_t>(std::max(offs, 1) - 1);
  if (i >= w.size()) return offs + 1;
  size_t j = i + 1;
  if (w[i] >= 0xD800 && w[i] <= 0xDBFF && j < w.size() && w[j] >= 0xDC00 && w[j] <= 0xDFFF) ++j;
  while (const size_t m = RVU_MarkUnitsAt(w.data(), w.size(), j)) j += m;
  return static_cast<int32_t>(j) + 1;
}

// Mirror of NextCharOffs: for "e", U+0301 and "x", offset 3 gives 1. In UTF-16 text the result
// does not fall below 1, while for 8-bit text it is simply offs - 1.
int32_t TCustomRVData::PrevCharOffs(const AnsiString& text, int32_t item_no, int32_t offs) const {
  if (!GetItem(item_no)->ItemOptions.Contains(rvioUnicodeText)) return offs - 1;
  WideString w = RVU_RawUnicodeToWideString(text);
  int32_t i = offs - 1;  // 0-based position of the boundary
  if (i <= 0) return 1;
  // j is the last unit before the boundary, capped to the text so that an offset past the end
  // still reads inside the string.
  int32_t j = std::min<int32_t>(i, static_cast<int32_t>(w.size())) - 1;
  // Step back over the marks (a mark outside the basic plane is a surrogate pair).
  while (j > 0) {
    int32_t start = j;
    if (w[static_cast<size_t>(j)] >= 0xDC00 && w[static_cast<size_t>(j)] <= 0xDFFF &&
        w[static_cast<size_t>(j - 1)] >= 0xD800 && w[static_cast<size_t>(j - 1)] <= 0xDBFF)
      start = j - 1;
    if (!RVU_IsNonSpacingMark(RVU_CodePointAt(w.data(), w.size(), static_cast<size_t>(start)))) break;
    j = start - 1;
  }
  // Negative for an empty text, or when the text begins with a mark that takes a surrogate pair.
  if (j < 0) j = 0;
  // The base character may itself be a surrogate pair; stepping to its first half keeps the offset
  // from splitting it.
  if (j > 0 && w[static_cast<size_t>(j)] >= 0xDC00 && w[static_cast<size_t>(j)] <= 0xDFFF &&
      w[static_cast<size_t>(j - 1)] >= 0xD800 && w[static_cast<size_t>(j - 1)] <= 0xDBFF)
    --j;
  return j + 1;
}

int32_t TCustomRVData::GetFirstParaItem(int32_t item_no) const {
  while (item_no > 0 && !IsParaStart(item_no)) --item_no;
  return item_no;
}

// Stops at an item that starts a new line, while GetFirstParaItem goes on to the start of the
// paragraph.
int32_t TCustomRVData::GetFirstParaSectionItem(int32_t item_no) const {
  while (item_no > 0 && !IsFromNewLine(item_no)) --item_no;
  return item_no;
}

// Widens a range to whole paragraphs, both ends inclusive. With nine items and paragraphs starting
// at 0, 3 and 7, the range 4 to 5 becomes 3 to 6.
void TCustomRVData::ExpandToPara(int32_t item_no1, int32_t item_no2, int32_t& first_item_no,
                                 int32_t& last_item_no) const {
  first_item_no = GetFirstParaItem(item_no1);
  last_item_no = item_no2 + 1;
  while (last_item_no < ItemCount() && !IsParaStart(last_item_no)) ++last_item_no;
  --last_item_no;
}

void TCustomRVData::ExpandToParaSection(int32_t item_no1, int32_t item_no2, int32_t& first_item_no,
                                        int32_t& last_item_no) const {
  first_item_no = GetFirstParaSectionItem(item_no1);
  last_item_no = item_no2 + 1;
  while (last_item_no < ItemCount() && !IsFromNewLine(last_item_no)) ++last_item_no;
  --last_item_no;
}

// The items of a paragraph share the number of its first item, and this restores that after an
// edit has joined paragraphs. A number past the end is taken as the last item, so one left over
// from a deletion still works.
void TCustomRVData::FixParaNoOfParagraph(int32_t item_no) {
  if (ItemCount() == 0) return;
  item_no = std::min(item_no, ItemCount() - 1);
  int32_t first = GetFirstParaItem(item_no);
  int32_t para = GetItem(first)->ParaNo;
  for (int32_t i = first + 1; i < ItemCount() && !IsParaStart(i); ++i) GetItem(i)->ParaNo = para;
}

// The first specified mode wins, from text style to paragraph style to the document. Items with a
// negative style number go straight to the paragraph.
TRVBiDiMode TCustomRVData::GetItemBiDiMode(int32_t item_no) {
  TCustomRVItemInfo* item = GetItem(item_no);
  TRVStyle* style = GetRVStyle();
  int32_t s = GetActualStyle(item);
  if (style && s >= 0) {
    TRVBiDiMode m = style->TextStyles()->Items(s)->BiDiMode;
    if (m != rvbdUnspecified) return m;
  }
  return GetParaBiDiMode(item->ParaNo);
}

TRVBiDiMode TCustomRVData::GetParaBiDiMode(int32_t para_no) {
  TRVStyle* style = GetRVStyle();
  if (style) {
    TRVBiDiMode m = style->ParaStyles()->Items(para_no)->BiDiMode;
    if (m != rvbdUnspecified) return m;
  }
  return GetBiDiMode();
}

// Gives 0 without a style sheet, and the sheet's default page for a negative style number or
// DEFAULT_CHARSET. Resolve a default text style with GetActualStyle first, or its own charset is
// not looked at.
uint32_t TCustomRVData::GetStyleCodePage(int32_t style_no) {
  TRVStyle* style = GetRVStyle();
  if (!style) return 0;
  if (style_no < 0) return style->DefCodePage;
  TFontCharset cs = style->TextStyles()->Items(style_no)->Charset;
  if (cs == DEFAULT_CHARSET) return style->DefCodePage;
  return RVU_CharsetToCodePage(cs);
}

uint32_t TCustomRVData::GetDefaultCodePage() {
  TRVStyle* style = GetRVStyle();
  return style ? style->DefCodePage : 0;
}

uint32_t TCustomRVData::RVGetStyleLocale(int32_t style_no) {
  TRVStyle* style = GetRVStyle();
  if (!style || style_no < 0) return RVU_LangToLCID(0);
  return RVU_LangToLCID(RVU_CharsetToLanguage(style->TextStyles()->Items(style_no)->Charset));
}

// Compares the raw byte without regard to its code page. GetItemDelimiters asks
// RVU_IsDelimiterByte for 8-bit text, which takes the page into account.
bool TCustomRVData::IsDelimiterA(char ch) { return GetDelimiters().find(ch) != AnsiString::npos; }

// A UTF-16 character is a delimiter when it is the character of a delimiter byte, as the code
// page items are told (the Western quote byte 0x92 and U+2019 alike).
bool TCustomRVData::IsDelimiterW(char16_t ch) { return ch != 0 && RVU_IsDelimiterChar(GetDelimiters(), ch, 0); }

// index is 1-based and counts units, not bytes: in UTF-16 text, index 3 reads bytes 4 and 5, low
// byte first. An index outside the text gives false.
bool TCustomRVData::IsDelimiter(const AnsiString& s, int32_t index, uint8_t item_options) {
  if (item_options & kUnicodeOption) {
    size_t at = static_cast<size_t>(index - 1) * 2;
    if (index < 1 || at + 1 >= s.size()) return false;
    // The casts through uint8_t keep a byte of 0x80 or more from being sign-extended and
    // overwriting the other half of the unit.
    char16_t ch = static_cast<char16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
    return IsDelimiterW(ch);
  }
  if (index < 1 || static_cast<size_t>(index) > s.size()) return false;
  return IsDelimiterA(s[static_cast<size_t>(index - 1)]);
}

namespace {
// Offset units of a text item that hold a character of their own: every unit of a UTF-16 item
// and of an 8-bit item in a code page of one byte a character; in other code pages only the
// bytes that are a whole character alone.
std::vector<bool> SingleUnitChars(TCustomRVData& data, int32_t item_no, const AnsiString& s) {
  TCustomRVItemInfo* item = data.GetItem(item_no);
  if (item->ItemOptions.Contains(rvioUnicodeText)) return std::vector<bool>(s.size() / 2, true);
  const uint32_t cp = data.GetStyleCodePage(data.GetActualStyle(item));
  if (!RVU_IsMultiByteCodePage(cp)) return std::vector<bool>(s.size(), true);
  // Bytes of longer characters stay false, trailing ones included: a one-byte letter followed by a
  // two-byte character gives true, false, false.
  std::vector<bool> single(s.size(), false);
  size_t at = 0;
  for (const TIconvChar& c : RVU_CodePageChars(cp, s)) {
    if (c.Bytes == 1 && at < single.size()) single[at] = true;
    at += c.Bytes;
  }
  return single;
}
}  // namespace

// Gives one flag for each offset unit of the text, byte or UTF-16 unit, where flag k belongs to
// offset k + 1. Non-text items give an empty vector. Text in a multi-byte page is judged by
// decoded character, other 8-bit text byte by byte, and UTF-16 text through IsDelimiter.
std::vector<bool> TCustomRVData::GetItemDelimiters(int32_t item_no) {
  if (GetItemStyle(item_no) < 0) return {};
  const AnsiString s = GetItemTextRaw(item_no);
  TCustomRVItemInfo* item = GetItem(item_no);
  const uint32_t cp = item->ItemOptions.Contains(rvioUnicodeText) ? 0 : GetStyleCodePage(GetActualStyle(item));
  if (!item->ItemOptions.Contains(rvioUnicodeText) && RVU_IsMultiByteCodePage(cp)) {
    // A delimiter is told by the character, whatever bytes it takes (a shift sequence with
    // it): each of its bytes is a delimiter.
    std::vector<bool> flags(s.size(), false);
    size_t at = 0;
    const AnsiString delimiters = GetDelimiters();
    for (const TIconvChar& c : RVU_CodePageChars(cp, s)) {
      // A character of one byte that the page cannot read is told by its byte.
      const char16_t ch = c.Units == 1 && c.First != u'?' ? c.First : 0;
      const bool delim = c.Bytes == 1 ? RVU_IsDelimiterChar(delimiters, ch, static_cast<uint8_t>(s[at]))
                                      : ch != 0 && RVU_IsDelimiterChar(delimiters, ch, 0);
      // A letter followed by a two-byte delimiter gives false, true, true. The second bound keeps
      // the writes inside the vector if the decoded lengths add up to more than the text.
      for (size_t k = at; k < at + c.Bytes && k < flags.size(); ++k) flags[k] = delim;
      at += c.Bytes;
    }
    return flags;
  }
  std::vector<bool> flags = SingleUnitChars(*this, item_no, s);
  if (!item->ItemOptions.Contains(rvioUnicodeText)) {
    // A byte is the character its page reads it as (0x92 is a letter in DOS Hebrew, a quote
    // in the Western page).
    const AnsiString delimiters = GetDelimiters();
    for (size_t k = 0; k < flags.size(); ++k) flags[k] = RVU_IsDelimiterByte(delimiters, cp, static_cast<uint8_t>(s[k]));
    return flags;
  }
  const uint8_t opts = GetItemOptions(item_no);
  for (size_t k = 0; k < flags.size(); ++k)
    if (flags[k]) flags[k] = IsDelimiter(s, static_cast<int32_t>(k) + 1, opts);
  return flags;
}

// Laid out like the result of GetItemDelimiters. Just the plain space U+0020 counts, so tabs and
// no-break spaces are not flagged.
std::vector<bool> TCustomRVData::GetItemSpaces(int32_t item_no) {
  if (GetItemStyle(item_no) < 0) return {};
  const AnsiString s = GetItemTextRaw(item_no);
  TCustomRVItemInfo* item = GetItem(item_no);
  const uint32_t cp = item->ItemOptions.Contains(rvioUnicodeText) ? 0 : GetStyleCodePage(GetActualStyle(item));
  if (!item->ItemOptions.Contains(rvioUnicodeText) && RVU_IsMultiByteCodePage(cp)) {
    // A space is told by the character, as a delimiter is: a shift sequence that closes the
    // run before it (in a page that gives the shift to the character after it) is part of
    // the space, each of its bytes a space.
    std::vector<bool> flags(s.size(), false);
    size_t at = 0;
    for (const TIconvChar& c : RVU_CodePageChars(cp, s)) {
      const bool space = c.Bytes == 1 ? s[at] == ' ' : c.Units == 1 && c.First == u' ';
      for (size_t k = at; k < at + c.Bytes && k < flags.size(); ++k) flags[k] = space;
      at += c.Bytes;
    }
    return flags;
  }
  std::vector<bool> flags = SingleUnitChars(*this, item_no, s);
  const bool uni = GetItem(item_no)->ItemOptions.Contains(rvioUnicodeText);
  // UTF-16 unit k lies in bytes 2k and 2k + 1, low byte first, so a space is 0x20 followed by 0.
  for (size_t k = 0; k < flags.size(); ++k)
    if (flags[k]) flags[k] = uni ? s[2 * k] == ' ' && s[2 * k + 1] == 0 : s[k] == ' ';
  return flags;
}

// Works byte by byte and so suits 8-bit text alone: plain Latin letters in UTF-16 have a zero high
// byte, which would be replaced too.
void TCustomRVData::ReplaceNullChars(AnsiString& text) { std::replace(text.begin(), text.end(), '\0', '?'); }

void TCustomRVData::Beep() {
  TRVStyle* style = GetRVStyle();
  if (style && style->UseSound) MessageBeep(0);
}

// ---- Sharing and palette ------------------------------------------------------------------------------------------
void TCustomRVData::ShareItemsFrom(TCustomRVData* source) {
  // Takes effect just for a document whose ShareItems is already true. Clear then resets its own
  // state and leaves the items it borrowed before alone. The list stays the source's, which must
  // outlive its use here.
  if (!ShareItems() || !source) return;
  Clear();
  items_ = source->items_;
}

// Borrows the list without the ShareItems test and without clearing first; this document's own
// items stay in own_items_. The source must outlive the use of its list.
void TCustomRVData::AssignItemList(TCustomRVData* source) {
  if (source) items_ = source->items_;
}

void TCustomRVData::UpdateItemsPaletteInfo() {
  if (ShareItems()) return;
  for (int32_t i = 0; i < ItemCount(); ++i) GetItem(i)->UpdatePaletteInfo(GetDoInPaletteMode(), false);
}

// ---- Maintenance and search -------------------------------------------------------------------------------------
bool TCustomRVData::EnumItems(const TRVEnumItemsProc& proc, void* user_data) {
  // Goes depth first, an item before the contents of its sub-documents. When proc clears cont, the
  // false result ends the walk in each outer call as well.
  bool cont = true;
  for (int32_t i = 0; i < ItemCount() && cont; ++i) {
    proc(this, i, cont, user_data);
    if (!cont) break;
    std::unique_ptr<TRVStoreSubRVData> state;
    for (TCustomRVData* sub = GetItem(i)->GetSubRVData(state, rvdFirst); sub;
         sub = GetItem(i)->GetSubRVData(state, rvdNext)) {
      // GetRVData is walked instead of sub itself, since a cell being edited answers with its
      // editor's document.
      if (!sub->GetRVData()->EnumItems(proc, user_data)) {
        cont = false;
        break;
      }
    }
  }
  return cont;
}

// Negative, zero or positive as the first position lies before, at or after the second. The second
// climbs until it meets the first one's document; if it does not, the first climbs one level and
// the second starts again from the bottom. Item 4 against a cell of a table at item 7 of the same
// document gives 4 - 7 = -3.
int32_t TCustomRVData::ComparePositions(int32_t item_no1, TCustomRVData* rvdata2, int32_t item_no2) {
  TCustomRVData* d1 = GetSourceRVData();
  TCustomRVData* d2_start = rvdata2->GetSourceRVData();
  std::unique_ptr<TRVStoreSubRVData> loc1;
  for (;;) {
    TCustomRVData* d2 = d2_start;
    int32_t i2 = item_no2;
    std::unique_ptr<TRVStoreSubRVData> loc2;
    while (d2 != d1) {
      int32_t parent_item = -1;
      std::unique_ptr<TRVStoreSubRVData> loc;
      d2->GetParentInfo(parent_item, loc);
      TCustomRVData* parent = d2->GetAbsoluteParentData();
      if (!parent || parent_item < 0) break;
      d2 = parent->GetSourceRVData();
      i2 = parent_item;
      loc2 = std::move(loc);
    }
    if (d2 == d1) {
      // Both positions are now numbered in one document. With the same item, two places inside it
      // are compared with each other, and the item itself comes before what it contains.
      if (item_no1 != i2) return item_no1 - i2;
      if (loc1 && loc2) return loc1->Compare(loc2.get());
      if (loc1) return 1;
      if (loc2) return -1;
      return 0;
    }
    // Not met: the first position climbs one level.
    int32_t parent_item = -1;
    std::unique_ptr<TRVStoreSubRVData> loc;
    d1->GetParentInfo(parent_item, loc);
    TCustomRVData* parent = d1->GetAbsoluteParentData();
    // The first position has reached the top without a meeting, so the two do not share a
    // document.
    if (!parent || parent_item < 0) throw EDocViewError("Error when comparing positions in the document");
    d1 = parent->GetSourceRVData();
    item_no1 = parent_item;
    loc1 = std::move(loc);
  }
}

// Returns the number of this document's item that is obj or holds it at some depth, where obj may
// be an item or a sub-document. A negative start_no begins at 0, and -1 means not found.
int32_t TCustomRVData::FindItemFrom(int32_t start_no, const TObject* obj) {
  std::function<bool(TCustomRVData*)> contains = [&](TCustomRVData* d) -> bool {
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      if (d->GetItem(i) == obj) return true;
      std::unique_ptr<TRVStoreSubRVData> st;
      for (TCustomRVData* s = d->GetItem(i)->GetSubRVData(st, rvdFirst); s; s = d->GetItem(i)->GetSubRVData(st, rvdNext))
        if (s == obj || contains(s->GetRVData())) return true;
    }
    return false;
  };
  for (int32_t i = std::max(start_no, 0); i < ItemCount(); ++i) {
    if (GetItem(i) == obj) return i;
    std::unique_ptr<TRVStoreSubRVData> st;
    for (TCustomRVData* s = GetItem(i)->GetSubRVData(st, rvdFirst); s; s = GetItem(i)->GetSubRVData(st, rvdNext))
      if (s == obj || contains(s->GetRVData())) return i;
  }
  return -1;
}

void TCustomRVData::MarkStylesInUse(TRVDeleteUnusedStylesData& data) {
  for (int32_t i = 0; i < ItemCount(); ++i) GetItem(i)->MarkStylesInUse(data);
}

void TCustomRVData::UpdateStyles(const TRVDeleteUnusedStylesData& data) {
  for (int32_t i = 0; i < ItemCount(); ++i) GetItem(i)->UpdateStyles(data);
}

namespace {
// Marks every style reachable from a marked one through link(style).
template <typename Link>
void CloseOver(TRVIntegerList& used, int32_t count, Link link) {
  // visited ends the walk on a cycle, such as two styles that name each other as next. With style
  // 1 marked, 1 linking to 4 and 4 to 2, styles 4 and 2 become marked as well.
  std::vector<bool> visited(static_cast<size_t>(count), false);
  std::vector<int32_t> stack;
  for (int32_t i = 0; i < count; ++i)
    if (used.GetItem(i)) stack.push_back(i);
  while (!stack.empty()) {
    int32_t s = stack.back();
    stack.pop_back();
    if (visited[static_cast<size_t>(s)]) continue;
    visited[static_cast<size_t>(s)] = true;
    used.SetItem(s, 1);
    for (int32_t next : link(s))
      if (next >= 0 && next < count && !visited[static_cast<size_t>(next)]) stack.push_back(next);
  }
}

// Turns used-flags into shift counts (deleted styles before each index) and deletes the
// unused styles from the collection, last first. Returns whether anything was deleted.
bool DeleteUnused(TRVIntegerList& used, TCollection* collection) {
  // Flags 1, 0, 1, 0, 1 turn into shifts 0, 0, 1, 1, 2, so old style 4 becomes 4 - 2 = 2.
  int32_t deleted = 0;
  // A copy, because the loop overwrites the flags with shifts while they are still needed here and
  // for the deletion below.
  TRVIntegerList flags = used;
  for (int32_t i = 0; i < used.Count(); ++i) {
    used.SetItem(i, deleted);
    if (!flags.GetItem(i)) ++deleted;
  }
  for (int32_t i = flags.Count() - 1; i >= 0; --i)
    if (!flags.GetItem(i)) collection->Delete(i);
  return deleted > 0;
}

// Gives -1 for no reference, one out of range or one to a deleted style. The flags must be a copy
// from before DeleteUnused, as the shifts no longer tell which styles stayed: with flags 1, 0, 1,
// 0, 1, reference 4 gives 2 and 3 gives -1.
int32_t FixRef(int32_t ref, const TRVIntegerList& flags_before, const TRVIntegerList& shift) {
  if (ref < 0 || ref >= shift.Count()) return -1;
  if (!flags_before.GetItem(ref)) return -1;
  return ref - shift.GetItem(ref);
}
}  // namespace

// Four phases in a fixed order: items mark the styles they use, references between styles extend
// the marks, the sheet is cut, and the items take the new numbers. A use missed in the first two
// phases would lose its style in the third. EnumItems carries marking and updating into nested
// documents.
void TCustomRVData::DeleteUnusedStyles(bool text_styles, bool para_styles, bool list_styles) {
  TRVStyle* style = GetRVStyle();
  if (!style) return;
  TRVDeleteUnusedStylesData data;
  data.ConvertedTextStyles = text_styles;
  data.ConvertedParaStyles = para_styles;
  data.ConvertedListStyles = list_styles;
  InitStylesInUse(data, style);
  TRVEnumItemsProc mark = [&data](TCustomRVData* d, int32_t i, bool&, void*) { d->GetItem(i)->MarkStylesInUse(data); };
  EnumItems(mark, nullptr);
  MarkOwnStylesInUse(data);
  // The lists the numbering of the part before the document runs in stay as well.
  std::vector<TRVMarkerItemInfo*>* prev_markers = GetPrevMarkers();
  if (prev_markers)
    for (TRVMarkerItemInfo* m : *prev_markers)
      if (m->ListNo >= 0 && m->ListNo < data.UsedListStyles.Count()) data.UsedListStyles.SetItem(m->ListNo, 1);
  TParaInfos& ps = *style->ParaStyles();
  TFontInfos& ts = *style->TextStyles();
  // Comes before the text styles, because each marked paragraph style also marks its default text
  // style below, and that mark has to be there before the text closure runs.
  if (para_styles) {
    for (int32_t i = 0; i < ps.Count(); ++i) {
      TParaInfo* p = ps.Items(i);
      if (p->BaseStyleNo >= ps.Count()) p->BaseStyleNo = -1;
      if (p->NextParaNo >= ps.Count()) p->NextParaNo = -1;
    }
    CloseOver(data.UsedParaStyles, ps.Count(), [&](int32_t s) {
      return std::vector<int32_t>{ps.Items(s)->BaseStyleNo, ps.Items(s)->NextParaNo};
    });
  }
  if (text_styles) {
    for (int32_t i = 0; i < ps.Count(); ++i)
      if (data.UsedParaStyles.GetItem(i)) {
        int32_t d = ps.Items(i)->DefStyleNo;
        if (d >= 0 && d < ts.Count()) data.UsedTextStyles.SetItem(d, 1);
      }
    if (style->DefUnicodeStyle >= ts.Count()) style->DefUnicodeStyle = -1;
    // The style sheet itself refers to this style, so it stays even when no item uses it.
    if (style->DefUnicodeStyle >= 0) data.UsedTextStyles.SetItem(style->DefUnicodeStyle, 1);
    for (int32_t i = 0; i < ts.Count(); ++i) {
      TFontInfo* f = ts.Items(i);
      if (f->BaseStyleNo >= ts.Count()) f->BaseStyleNo = -1;
      if (f->NextStyleNo >= ts.Count()) f->NextStyleNo = -1;
    }
    CloseOver(data.UsedTextStyles, ts.Count(), [&](int32_t s) {
      return std::vector<int32_t>{ts.Items(s)->BaseStyleNo, ts.Items(s)->NextStyleNo};
    });
  }
  if (list_styles) {
    TRVListInfos& ls = *style->ListStyles();
    for (int32_t i = 0; i < ls.Count(); ++i)
      if (ls.Items(i)->BaseStyleNo >= ls.Count()) ls.Items(i)->BaseStyleNo = -1;
    CloseOver(data.UsedListStyles, ls.Count(), [&](int32_t s) { return std::vector<int32_t>{ls.Items(s)->BaseStyleNo}; });
  }
  // From here on the lists of the converted kinds in data hold shifts and not flags, so nothing
  // may mark or test usage after this call.
  RebuildStylesAfterDelete(data);
  TRVEnumItemsProc update = [&data](TCustomRVData* d, int32_t i, bool&, void*) { d->GetItem(i)->UpdateStyles(data); };
  EnumItems(update, nullptr);
  if (prev_markers)
    for (TRVMarkerItemInfo* m : *prev_markers)
      if (m->ListNo >= 0) m->ListNo = data.RenumberList(m->ListNo);
  AfterDeleteStyles(data);
}

void TCustomRVData::RebuildStylesAfterDelete(TRVDeleteUnusedStylesData& data) {
  TRVStyle* style = GetRVStyle();
  TParaInfos& ps = *style->ParaStyles();
  TFontInfos& ts = *style->TextStyles();
  TRVListInfos& ls = *style->ListStyles();
  // Copies of the flags, taken before DeleteUnused turns the originals into shifts; FixRef needs
  // both.
  const TRVIntegerList text_flags = data.UsedTextStyles, para_flags = data.UsedParaStyles,
                       list_flags = data.UsedListStyles;
  if (data.ConvertedTextStyles) DeleteUnused(data.UsedTextStyles, &ts);
  if (data.ConvertedParaStyles) DeleteUnused(data.UsedParaStyles, &ps);
  if (data.ConvertedListStyles) DeleteUnused(data.UsedListStyles, &ls);
  // References inside the sheet follow the new numbers.
  if (data.ConvertedTextStyles) {
    // The collection is already shortened, so this visits the styles that stayed, but their
    // references still hold old numbers.
    for (int32_t i = 0; i < ts.Count(); ++i) {
      TFontInfo* f = ts.Items(i);
      f->BaseStyleNo = FixRef(f->BaseStyleNo, text_flags, data.UsedTextStyles);
      f->NextStyleNo = FixRef(f->NextStyleNo, text_flags, data.UsedTextStyles);
    }
    // Belongs to the text styles: paragraph styles hold text style numbers and need this even when
    // they are not being cleaned up themselves.
    for (int32_t i = 0; i < ps.Count(); ++i)
      ps.Items(i)->DefStyleNo = FixRef(ps.Items(i)->DefStyleNo, text_flags, data.UsedTextStyles);
    if (style->DefUnicodeStyle >= 0)
      style->DefUnicodeStyle = FixRef(style->DefUnicodeStyle, text_flags, data.UsedTextStyles);
  }
  if (data.ConvertedParaStyles)
    for (int32_t i = 0; i < ps.Count(); ++i) {
      TParaInfo* p = ps.Items(i);
      p->BaseStyleNo = FixRef(p->BaseStyleNo, para_flags, data.UsedParaStyles);
      p->NextParaNo = FixRef(p->NextParaNo, para_flags, data.UsedParaStyles);
    }
  if (data.ConvertedListStyles)
    for (int32_t i = 0; i < ls.Count(); ++i)
      ls.Items(i)->BaseStyleNo = FixRef(ls.Items(i)->BaseStyleNo, list_flags, data.UsedListStyles);
}

// Non-text items do not merge. force waives just the condition that item2 continues item1's
// paragraph. When either text is empty, style, tag, hint and protection are not compared, and that
// paragraph condition and the checkpoint decide alone.
bool TCustomRVData::CanMergeItems(int32_t item_no, TCustomRVItemInfo* item1, bool force, TCustomRVItemInfo* item2) {
  if (!item1 || !item2 || item1->StyleNo < 0 || item2->StyleNo < 0) return false;
  // Item1 stands at item_no and item2 after it.
  const bool empty1 = item_no >= 0 && item_no < ItemCount() && GetItemTextRaw(item_no).empty();
  const bool empty2 = item_no + 1 < ItemCount() && GetItemTextRaw(item_no + 1).empty();
  // A checkpoint on the second item would be freed with it: such an item is never merged.
  if (empty1 || empty2) return (force || item2->GetSameAsPrev()) && !item2->Checkpoint;
  if (item1->StyleNo != item2->StyleNo) return false;
  if (!force && !item2->GetSameAsPrev()) return false;
  TRVStyle* style = GetRVStyle();
  if (style) {
    // Equal style numbers can still resolve to different styles: rvsDefStyle depends on the
    // paragraph, and a forced merge may join two paragraphs.
    TFontInfo* f1 = style->TextStyles()->Items(GetActualStyle(item1));
    TFontInfo* f2 = style->TextStyles()->Items(GetActualStyle(item2));
    if (f1->Unicode != f2->Unicode) return false;
  }
  if (item1->Hint != item2->Hint) return false;
  if (!RV_CompareTags(item1->Tag, item2->Tag, TagsArePChars())) return false;
  if (item2->Checkpoint) return false;
  if (style) {
    TFontInfo* f1 = style->TextStyles()->Items(GetActualStyle(item1));
    if (f1->Protection.Contains(rvprModifyProtect) || f1->Protection.Contains(rvprConcateProtect)) return false;
  }
  return true;
}

// Appends the next item's text to this one and removes the next item. item2 must be the item at
// item_no + 1, and CanMergeItems should have agreed first, because item2 is freed here with
// whatever is attached to it.
void TCustomRVData::MergeItems(int32_t item_no, TCustomRVItemInfo* item2) {
  TCustomRVItemInfo* item1 = GetItem(item_no);
  AnsiString text2 = GetItemTextRaw(item_no + 1);
  if (GetItemTextRaw(item_no).empty() && !text2.empty()) {
    // An empty item that takes the text of another item takes its style with it (style,
    // encoding, tag and hint), so that the text keeps its formatting.
    item1->StyleNo = item2->StyleNo;
    item1->ItemOptions.Set(rvioUnicodeText, item2->ItemOptions.Contains(rvioUnicodeText));
    item1->Tag = RV_CopyTag(item2->Tag, TagsArePChars());
    item1->Hint = item2->Hint;
  }
  // The text is stored in the surviving item's encoding, never as the other encoding's bytes.
  const bool u1 = item1->ItemOptions.Contains(rvioUnicodeText), u2 = item2->ItemOptions.Contains(rvioUnicodeText);
  // The encodings are read after the style takeover above, so text moving into an empty item finds
  // them equal and is not converted.
  if (u1 && !u2)
    text2 = RVU_AnsiToUnicode(GetStyleCodePage(GetActualStyle(item2)), text2);
  else if (!u1 && u2)
    text2 = RVU_UnicodeToAnsi(GetStyleCodePage(GetActualStyle(item1)), text2);
  SetItemTextRaw(item_no, GetItemTextRaw(item_no) + text2);
  FreeItem(item2, false);
  items_->PutObject(item_no + 1, nullptr);
  items_->Delete(item_no + 1);
}

// Goes from last to first, so a merge shifts just items already handled and i - 1 stays valid. For
// mergeable items 4, 5 and 6, item 6 joins 5 and the result joins 4.
void TCustomRVData::NormalizeItems(int32_t from_item_no, int32_t to_item_no) {
  from_item_no = std::max(from_item_no, 0);
  to_item_no = std::min(to_item_no, ItemCount() - 1);
  for (int32_t i = to_item_no; i > from_item_no; --i) {
    NormalizeSubDocuments(i);
    // An empty first item takes the second one's text and style; its own object stays.
    if (CanMergeItems(i - 1, GetItem(i - 1), false, GetItem(i))) MergeItems(i - 1, GetItem(i));
  }
  // The loop ends before the first item, so its sub-documents are done here. The test skips this
  // when the document is empty.
  if (from_item_no < ItemCount()) NormalizeSubDocuments(from_item_no);
}

void TCustomRVData::NormalizeSubDocuments(int32_t item_no) {
  std::unique_ptr<TRVStoreSubRVData> st;
  TCustomRVItemInfo* item = GetItem(item_no);
  for (TCustomRVData* s = item->GetSubRVData(st, rvdFirst); s; s = item->GetSubRVData(st, rvdNext)) {
    TCustomRVData* d = s->GetRVData();
    d->NormalizeItems(0, d->ItemCount() - 1);
  }
}

TRVMarkerItemInfo* TCustomRVData::FindPreviousMarker(int32_t item_no) {
  return FindPreviousMarkerIf(item_no, [](const TRVMarkerItemInfo*) { return true; });
}

// Searches backwards from item_no itself, entering sub-documents from last to first. Then it
// climbs to the earlier sub-documents of the parent item and the parent's items before that, so
// from inside a table cell it still finds the nearest accepted marker before it.
TRVMarkerItemInfo* TCustomRVData::FindPreviousMarkerIf(int32_t item_no,
                                                      const std::function<bool(const TRVMarkerItemInfo*)>& accept) {
  std::function<TRVMarkerItemInfo*(TCustomRVData*, int32_t)> search_back = [&](TCustomRVData* d,
                                                                                int32_t from) -> TRVMarkerItemInfo* {
    for (int32_t i = std::min(from, d->ItemCount() - 1); i >= 0; --i) {
      TCustomRVItemInfo* item = d->GetItem(i);
      // A document being cleared has freed its items up to the one going now.
      if (!item) continue;
      if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(item)) {
        // A marker the caller rejects does not end the search; the walk goes on to earlier items.
        if (accept(m)) return m;
        continue;
      }
      std::unique_ptr<TRVStoreSubRVData> st;
      for (TCustomRVData* s = item->GetSubRVData(st, rvdLast); s; s = item->GetSubRVData(st, rvdPrev)) {
        TCustomRVData* sd = s->GetRVData();
        if (TRVMarkerItemInfo* m = search_back(sd, sd->ItemCount() - 1)) return m;
      }
    }
    return nullptr;
  };
  if (TRVMarkerItemInfo* m = search_back(this, item_no)) return m;
  // Not found: the sub-documents of the parent item before this one, then the parent.
  int32_t parent_item = -1;
  std::unique_ptr<TRVStoreSubRVData> loc;
  GetParentInfo(parent_item, loc);
  TCustomRVData* parent = GetAbsoluteParentData();
  if (!parent || parent == this || parent_item < 0 || parent_item >= parent->ItemCount()) return nullptr;
  TCustomRVItemInfo* owner = parent->GetItem(parent_item);
  if (!owner) return nullptr;
  std::unique_ptr<TRVStoreSubRVData> st;
  // The sub-documents are walked from last to first, so those met after this document's own place
  // are the ones that lie before it.
  bool before = false;
  // This document's place among the item's: the sub-document itself, or the one it stands for
  // (an edited cell: this is its editor's document, which the cell answers as its own).
  TCustomRVData* source = GetSourceRVData();
  for (TCustomRVData* s = owner->GetSubRVData(st, rvdLast); s; s = owner->GetSubRVData(st, rvdPrev)) {
    if (s == this || s == source || s->GetRVData() == this) {
      before = true;
      continue;
    }
    if (before) {
      TCustomRVData* sd = s->GetRVData();
      if (TRVMarkerItemInfo* m = search_back(sd, sd->ItemCount() - 1)) return m;
    }
  }
  // Starts one item earlier, because the parent item's own sub-documents have just been searched.
  return parent->FindPreviousMarkerIf(parent_item - 1, accept);
}

// True when no document on the way up is being cleared or destroyed and each nested one has a
// place in its parent's item. AddMarkerInList relies on this to keep a marker out of the numbering
// until its document is in place.
bool TCustomRVData::StandsInDocument() {
  TCustomRVData* d = this;
  // Deeper than any document can nest (the readers refuse far less): a loop in the chain.
  for (int32_t depth = 0; depth < 4096; ++depth) {
    if (d->State & (rvstClearing | rvstDestroying)) return false;
    TCustomRVData* parent = d->GetAbsoluteParentData();
    if (!parent || parent == d) return true;
    int32_t parent_item = -1;
    std::unique_ptr<TRVStoreSubRVData> location;
    d->GetParentInfo(parent_item, location);
    // The item must hold the document at a place of its own (a copy of a cell, or a cell
    // out of its grid, names the table but no place in it).
    if (parent_item < 0 || parent_item >= parent->ItemCount() || !parent->GetItem(parent_item) || !location)
      return false;
    d = parent;
  }
  return false;
}

// 0 for a document without a parent and 1 for one nested directly in it. The limit of 4096 ends
// the count if the parent chain loops.
int32_t TCustomRVData::NestingLevel() {
  int32_t level = 0;
  TCustomRVData* d = this;
  for (TCustomRVData* p = d->GetAbsoluteParentData(); p && p != d && level < 4096; p = d->GetAbsoluteParentData()) {
    ++level;
    d = p;
  }
  return level;
}

// Registers the marker at its place in document order and renumbers. Nothing happens for an item
// that is not a marker, for a marker already listed, or while the document does not stand in its
// tree.
void TCustomRVData::AddMarkerInList(int32_t item_no) {
  auto* marker = dynamic_cast<TRVMarkerItemInfo*>(GetItem(item_no));
  if (!marker || !StandsInDocument()) return;
  TRVDocumentMarkers* list = GetMarkers(true);
  if (list->Contains(marker)) return;
  // The nearest marker before it that the list holds (the first item of a cell still has
  // markers before it: those of the document around the table).
  TRVMarkerItemInfo* prev =
      FindPreviousMarkerIf(item_no - 1, [list](const TRVMarkerItemInfo* m) { return list->Contains(m); });
  // Goes right behind the earlier marker, so one found at index 3 puts the new one at 4; with none
  // before it, it becomes the first.
  list->Insert(prev ? static_cast<size_t>(list->IndexOf(prev)) + 1 : 0, marker);
  RVRecalcDocumentMarkers(this);
}

// With allow_create false a marker not yet in the list is left out and nothing is recalculated,
// even if a list exists.
void TCustomRVData::UpdateMarkerCounters(int32_t item_no, bool allow_create) {
  auto* marker = dynamic_cast<TRVMarkerItemInfo*>(GetItem(item_no));
  if (!marker) return;
  if (allow_create) AddMarkerInList(item_no);
  auto* list = GetMarkers(false);
  if (list && list->Contains(marker)) RVRecalcDocumentMarkers(this);
}

void TCustomRVData::RemoveMarkerFromList(TCustomRVItemInfo* item, bool clearing) {
  auto* marker = dynamic_cast<TRVMarkerItemInfo*>(item);
  if (!marker) return;
  // The marker is asked for its list instead of the document, because an item moved between
  // documents can still stand in the other one's list.
  TRVDocumentMarkers* holding = marker->HoldingList();
  if (!holding) return;
  holding->Remove(marker);
  // Another document's list (the marker came from there) is that document's to renumber.
  if (holding != GetMarkers(false)) return;
  // DestroyMarkers frees the list that holding points at, so holding must not be used afterwards.
  if (holding->empty()) {
    DestroyMarkers();
    return;
  }
  // When the whole document goes, renumbering after each marker would be wasted work.
  if (!clearing) RVRecalcDocumentMarkers(this);
}

// start_index and the result count in the marker list, not among the items. start_index itself is
// excluded, so -1 searches the whole list; -1 as a result means none was found.
int32_t TCustomRVData::FindLastMarkerOfLists(int32_t start_index, const TRVIntegerList& list_nos) {
  auto* list = GetMarkers(false);
  if (!list) return -1;
  for (int32_t i = static_cast<int32_t>(list->size()) - 1; i > start_index; --i) {
    int32_t no = (*list)[static_cast<size_t>(i)]->ListNo;
    for (int32_t k = 0; k < list_nos.Count(); ++k)
      if (list_nos.GetItem(k) == no) return i;
  }
  return -1;
}

// ---- Pictures beside exports ---------------------------------------------------------------------------------
AnsiString TCustomRVData::GetNextFileName(const AnsiString& images_prefix, const AnsiString& path,
                                          const AnsiString& ext, int32_t& image_save_no, bool override_files) {
  // A backslash in the prefix separates folders, as the page's link has it ("pics\\bg":
  // the file bg1.jpg in the folder pics), not a character of the file's name.
  AnsiString prefix = images_prefix;
  std::replace(prefix.begin(), prefix.end(), '\\', '/');
  // A prefix with a drive (Windows) or from the root (Linux) names its own place.
  const bool absolute = prefix.find(':') != AnsiString::npos || (!prefix.empty() && prefix[0] == '/');
  // path and prefix are joined as they stand, so path has to bring its own separator at the end.
  AnsiString stem = absolute ? prefix : path + prefix;
  AnsiString name;
  // The number is raised before the first try and goes back through image_save_no, so the next
  // picture continues the series: 4 passed in gives 5 if that name is free. Existing files are
  // skipped, or with override_files just those that cannot be written.
  do {
    ++image_save_no;
    name = stem + IntToStr(image_save_no) + ext;
  } while (FileExists(name) && (!override_files || FileIsReadOnly(name)));
  return name;
}

// When a handler turns do_default off, its location is returned as it stands, even if empty.
AnsiString TCustomRVData::SavePicture(TRVSaveFormat format, const AnsiString& images_prefix, const AnsiString& path,
                                      int32_t& image_save_no, bool override_files, TColor color, TGraphic* graphic) {
  AnsiString location;
  bool do_default = true;
  DoSaveImage2(graphic, format, path, images_prefix, image_save_no, location, do_default);
  if (do_default)
    location = DoSavePicture(format, images_prefix, path, image_save_no, override_files, color, graphic);
  return location;
}

// Writes the picture to a numbered file and returns the link to it, not the full path. A null
// graphic throws.
AnsiString TCustomRVData::DoSavePicture(TRVSaveFormat format, const AnsiString& images_prefix, const AnsiString& path,
                                        int32_t& image_save_no, bool override_files, TColor color,
                                        TGraphic* graphic) {
  if (!graphic) throw EDocViewError("Can't save an empty picture");
  // HTML: JPEG and the classes listed for HTML as they are; every other picture as a JPEG
  // of it (drawn on the colour given, white for clNone). Other formats: a bitmap file.
  const bool html = format == rvsfHTML;
  const bool as_is = html && (dynamic_cast<TJPEGImage*>(graphic) || RV_IsHTMLGraphicClass(graphic));
  const AnsiString ext = !html ? AnsiString(".bmp") : as_is ? HTMLGraphicExt(graphic) : AnsiString(".jpg");
  std::unique_ptr<TGraphic> converted;
  TGraphic* out_graphic = graphic;
  if (!as_is) {
    // A bitmap is used directly. Other graphics are drawn onto a new bitmap first, since that is
    // what RVBitmapToJPEG takes and what the bitmap file needs.
    auto* bitmap = dynamic_cast<TBitmap*>(graphic);
    std::unique_ptr<TBitmap> drawn;
    if (!bitmap) {
      drawn = std::make_unique<TBitmap>(graphic->Width(), graphic->Height());
      const TColor back = color == clNone ? TColor(0xFFFFFF) : color;
      TRVPixelCanvas canvas(drawn->Image);
      // The whole area is filled before the drawing, so transparent parts of the graphic show this
      // colour and not the bitmap's initial content.
      canvas.Brush().SetColor(back);
      canvas.Pen().Color = back;
      canvas.Rectangle(0, 0, drawn->Width(), drawn->Height());
      canvas.Draw(0, 0, graphic);
      bitmap = drawn.get();
    }
    if (html) {
      converted = RVBitmapToJPEG(*bitmap);
      out_graphic = converted.get();
    } else if (drawn) {
      // drawn goes out of scope at the end of this block, so its bitmap moves to converted to live
      // until it has been written.
      converted = std::move(drawn);
      out_graphic = converted.get();
    }
  }
  // ext is empty for a JPEG whose class has not been registered for HTML; it is saved as .jpg all
  // the same.
  AnsiString file = GetNextFileName(images_prefix, path, ext.empty() ? AnsiString(".jpg") : ext, image_save_no,
                                    override_files);
  TFileStream out(file, fmCreate);
  out_graphic->SaveToStream(out);
  // The link takes its folder from the prefix, with the separators as given there, and the name
  // from the file written: the prefix "pics\bg" and a file ending in pics/bg1.jpg give
  // "pics\bg1.jpg".
  AnsiString dir;
  auto slash = images_prefix.find_last_of("\\/");
  if (slash != AnsiString::npos) dir = images_prefix.substr(0, slash + 1);
  auto fslash = file.find_last_of("\\/");
  return dir + (fslash == AnsiString::npos ? file : file.substr(fslash + 1));
}

}  // namespace pelvar
