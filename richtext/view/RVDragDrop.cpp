/*
 * Carries a document's selection through the OLE drag protocol and turns dropped data back into
 * streams, text, pictures and names. StartOleDrag has the root document create a source, runs the
 * drag, and then makes the source forget the document; during the drag the source checks a
 * requested format first and renders it on demand. On the receiving side the target converts
 * screen points, negotiates the effect and passes the drop to the control's hooks, while static
 * readers copy the offered blocks out. Drag state and the drop caret belong to the absolute root,
 * so nested documents forward to it, and the caret is drawn by inversion.
 */
#include "richtext/view/RVDragDrop.h"

#include <algorithm>
#include <functional>

#include "platform/classes.h"
#include "platform/codepage.h"
#include "richtext/model/RVConst.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/CRVFData.h"
#include "richtext/view/RVBiDi.h"
#include "richtext/view/RVClipboard.h"
#include "richtext/view/RVScroll.h"

namespace pelvar {

namespace {
// Reads a little-endian number from its highest byte down, so the bytes 14 00 00 00 give 20. There
// is no bounds check here: the caller must know that at + bytes lies inside the string. The
// uint8_t cast keeps a byte above 7F from being sign-extended into the result.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}
// Appends the low bytes of v, lowest first, which is the order Le reads back.
void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::string StreamBytes(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}
// Falls back to the document itself when the root is null or not a formatted document, so callers
// can use the result without a null check and compare it with this to learn whether they are the
// root.
TCustomRVFormattedData* RootOf(TCustomRVFormattedData* d) {
  auto* root = dynamic_cast<TCustomRVFormattedData*>(d->GetAbsoluteRootData());
  return root ? root : d;
}
}  // namespace

// The tymed chosen here is used in three places: requests are built with it, CheckFormat compares
// a caller's mask with it, and GetBlock demands it of the medium that comes back. Changing one
// case therefore changes both the source and the readers.
FORMATETC RVFormatEtc(uint16_t format) {
  FORMATETC f;
  f.cfFormat = format;
  f.ptd = nullptr;
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  switch (format) {
    case CF_BITMAP: f.tymed = TYMED_GDI; break;
    case CF_METAFILEPICT: f.tymed = TYMED_MFPICT; break;
    case CF_ENHMETAFILE: f.tymed = TYMED_ENHMF; break;
    default: f.tymed = TYMED_HGLOBAL; break;
  }
  return f;
}

// ---- Source --------------------------------------------------------------------------------------

TRVDropSource::TRVDropSource(TCustomRVFormattedData* rvdata) : rvdata_(rvdata) {}

// The root holds a plain pointer to its source, so it is cleared here before it can dangle. The
// comparison with this leaves a newer source of the same root in place. After Forget the document
// is null and this step is skipped.
TRVDropSource::~TRVDropSource() {
  if (rvdata_) {
    TCustomRVFormattedData* root = RootOf(rvdata_);
    if (root->DropSource == this) root->DropSource = nullptr;
  }
  // A medium that was rendered ahead but never fetched still belongs to the source.
  if (has_rendered_) ReleaseStgMedium(rendered_);
}

HRESULT TRVDropSource::QueryContinueDrag(bool escape_pressed, uint32_t key_state) {
  // A query with the left button still down marks the drag as really started. StartOleDrag tests
  // this bit afterwards to tell a drag from a plain click.
  if ((key_state & MK_LBUTTON) && rvdata_) rvdata_->State &= ~rvstDragNotStarted;
  // Escape is tested before the button, so pressing it cancels even when the button is released at
  // the same moment.
  if (escape_pressed) return DRAGDROP_S_CANCEL;
  if (key_state & MK_LBUTTON) return S_OK;
  return DRAGDROP_S_DROP;
}

HRESULT TRVDropSource::GiveFeedback(uint32_t) { return DRAGDROP_S_USEDEFAULTCURSORS; }

TGraphic* TRVDropSource::Picture() { return rvdata_ ? rvdata_->GetSelectedImage() : nullptr; }

HRESULT TRVDropSource::CheckFormat(const FORMATETC& format) {
  const uint16_t cf = format.cfFormat;
  TGraphic* picture = nullptr;
  // The picture is looked up only for the two picture formats; the four text and document formats
  // are offered whatever is selected.
  bool offered = cf == CF_TEXT || cf == CF_UNICODETEXT || cf == CFRV_RVF() || cf == CFRV_RTF();
  if (!offered && (cf == CF_BITMAP || cf == CF_ENHMETAFILE)) {
    picture = Picture();
    offered = (cf == CF_BITMAP && dynamic_cast<TBitmap*>(picture)) ||
              (cf == CF_ENHMETAFILE && dynamic_cast<TMetafile*>(picture));
  }
  // Format 0 is refused explicitly because a registered format id that came back as 0 would
  // otherwise match a request for 0.
  if (!offered || cf == 0) return DV_E_FORMATETC;
  if (format.dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // The request's tymed is a bit mask, so one shared bit is enough: a caller that accepts several
  // media passes if the format's own medium is among them.
  if (!(format.tymed & RVFormatEtc(cf).tymed)) return DV_E_TYMED;
  return S_OK;
}

HRESULT TRVDropSource::QueryGetData(const FORMATETC& format) {
  if (has_rendered_) return S_OK;
  return CheckFormat(format);
}

bool TRVDropSource::RenderBytes(uint16_t format, std::string& data) {
  if (!rvdata_) return false;
  // The document whose selection is dragged: a chosen cell's, as a copy takes it.
  TCustomRVFormattedData* d = rvdata_;
  // Follows the chosen nested documents down to the innermost one. The step limit makes the loop
  // end even if the chain were to run in a circle.
  for (int32_t depth = 0; depth < 4096; ++depth) {
    auto* sub = dynamic_cast<TCustomRVFormattedData*>(d->GetChosenRVData());
    if (!sub || sub == d) break;
    d = sub;
  }
  TMemoryStream stream;
  if (format == CF_TEXT || format == CF_UNICODETEXT) {
    const bool unicode = format == CF_UNICODETEXT;
    d->SaveSelectionText(stream, unicode);
    data = StreamBytes(stream);
    // The clipboard text formats end with a zero character, which is two bytes in UTF-16 and one
    // in ANSI. GetAsText and GetAsUnicodeText stop at it.
    data.append(unicode ? 2 : 1, '\0');
    return true;
  }
  if (format == CFRV_RVF()) {
    d->SaveRVFToStream(stream, true, nullptr, d->GetBackground(), d->GetColor());
    // The native format travels with a length prefix, which GetAsStream checks and strips through
    // RVReadRVFBlock.
    data = RVMakeRVFBlock(StreamBytes(stream));
    return true;
  }
  if (format == CFRV_RTF()) {
    d->SaveSelectionRTF(stream, d->GetColor());
    data = StreamBytes(stream);
    return true;
  }
  return false;
}

HRESULT TRVDropSource::GetData(const FORMATETC& format, STGMEDIUM& medium) {
  if (has_rendered_) {
    // Ownership of the held medium passes to the caller. Resetting rendered_ and the flag keeps
    // the destructor from releasing it a second time, and the next GetData call renders from the
    // document again.
    medium = rendered_;
    rendered_ = STGMEDIUM();
    has_rendered_ = false;
    return S_OK;
  }
  const HRESULT check = CheckFormat(format);
  if (check != S_OK) return check;
  const uint16_t cf = format.cfFormat;
  try {
    std::string data;
    if (cf == CF_BITMAP || cf == CF_ENHMETAFILE) {
      TGraphic* picture = Picture();
      uint16_t produced = 0;
      // The picture is fetched again here rather than kept from CheckFormat, so a null result
      // still has to be handled.
      if (!picture || !RVGraphicClipboardData(*picture, produced, data)) return DV_E_FORMATETC;
      // The picture's bytes travel in hGlobal even though tymed says GDI or ENHMF. GetBlock relies
      // on this when it reads hGlobal for those media.
      medium.hGlobal = GlobalAllocCopy(GMEM_DDESHARE | GMEM_ZEROINIT, data);
      if (!medium.hGlobal) return E_OUTOFMEMORY;
      medium.tymed = cf == CF_BITMAP ? TYMED_GDI : TYMED_ENHMF;
      medium.pUnkForRelease.reset();
      return S_OK;
    }
    if (!(format.tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    if (!RenderBytes(cf, data)) return DV_E_FORMATETC;
    medium.hGlobal = GlobalAllocCopy(GMEM_DDESHARE | GMEM_ZEROINIT, data);
    if (!medium.hGlobal) return E_OUTOFMEMORY;
    medium.tymed = TYMED_HGLOBAL;
    medium.pUnkForRelease.reset();
    return S_OK;
  } catch (...) {
    // Data objects answer with codes; an export that failed gives no data.
    return E_FAIL;
  }
}

HRESULT TRVDropSource::GetDataHere(const FORMATETC& format, STGMEDIUM& medium) {
  const uint16_t cf = format.cfFormat;
  if (cf != CF_TEXT && cf != CFRV_RVF() && cf != CFRV_RTF()) return DV_E_FORMATETC;
  // The medium must be exactly HGLOBAL and already allocated, because this call fills the caller's
  // block and does not create one.
  if (format.tymed != TYMED_HGLOBAL || !medium.hGlobal) return DV_E_TYMED;
  try {
    std::string data;
    if (!RenderBytes(cf, data)) return DV_E_FORMATETC;
    // The block is not resized: one that is too small is refused before anything is written, and
    // in a larger one the bytes past the data keep their old values.
    if (medium.hGlobal->Data.size() < data.size()) return STG_E_MEDIUMFULL;
    std::copy(data.begin(), data.end(), medium.hGlobal->Data.begin());
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TRVDropSource::GetCanonicalFormatEtc(const FORMATETC&, FORMATETC& out) {
  out.ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT TRVDropSource::SetData(const FORMATETC&, STGMEDIUM&, bool) { return E_NOTIMPL; }

HRESULT TRVDropSource::EnumFormatEtc(uint32_t direction, std::shared_ptr<IEnumFORMATETC>& out) {
  out.reset();
  if (direction == DATADIR_GET) {
    // The enumerator keeps the picture pointer without owning it and inspects the object whenever
    // it counts or lists formats, so the picture must outlive the enumerator.
    out = std::make_shared<TRVEnumFormatEtc>(Picture(), 0);
    return S_OK;
  }
  if (direction == DATADIR_SET) return E_NOTIMPL;
  return E_INVALIDARG;
}

HRESULT TRVDropSource::DAdvise(const FORMATETC&, uint32_t, void*, uint32_t&) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TRVDropSource::DUnadvise(uint32_t) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TRVDropSource::EnumDAdvise(std::shared_ptr<void>& out) {
  out.reset();
  return OLE_E_ADVISENOTSUPPORTED;
}

bool TRVDropSource::RenderFormat(uint16_t format) {
  // The old medium has to go first: with has_rendered_ still set, GetData would hand that one back
  // instead of rendering the new format.
  if (has_rendered_) {
    ReleaseStgMedium(rendered_);
    has_rendered_ = false;
  }
  STGMEDIUM medium;
  has_rendered_ = GetData(RVFormatEtc(format), medium) == S_OK;
  if (has_rendered_) rendered_ = medium;
  return has_rendered_;
}

// ---- Enumerator -----------------------------------------------------------------------------------

int32_t TRVEnumFormatEtc::Count() const {
  // A null or other kind of graphic fails both casts and leaves the four fixed formats; a bitmap
  // or metafile adds a fifth at index 4.
  return dynamic_cast<TBitmap*>(Graphic) || dynamic_cast<TMetafile*>(Graphic) ? 5 : 4;
}

HRESULT TRVEnumFormatEtc::Next(uint32_t celt, std::vector<FORMATETC>& formats, uint32_t* fetched) {
  formats.clear();
  while (formats.size() < celt && Index < Count()) {
    uint16_t cf = 0;
    switch (Index) {
      case 0: cf = CFRV_RVF(); break;
      case 1: cf = CFRV_RTF(); break;
      case 2: cf = CF_TEXT; break;
      case 3: cf = CF_UNICODETEXT; break;
      default: cf = dynamic_cast<TBitmap*>(Graphic) ? CF_BITMAP : CF_ENHMETAFILE; break;
    }
    formats.push_back(RVFormatEtc(cf));
    ++Index;
  }
  if (fetched) *fetched = static_cast<uint32_t>(formats.size());
  // S_OK means the full number was delivered. With 5 formats and Index 3, asking for 4 yields 2
  // entries and S_FALSE. DragEnter asks for one at a time and stops at the first answer that is
  // not S_OK.
  return formats.size() == celt ? S_OK : S_FALSE;
}

HRESULT TRVEnumFormatEtc::Skip(uint32_t celt) {
  const int64_t left = Count() - Index;
  // The sum is taken in 64 bits so that a huge celt cannot overflow, then clamped to the end. With
  // Count 5 and Index 3, skipping 4 moves to 5 and returns S_FALSE, since only 2 were left.
  Index = static_cast<int32_t>(std::min<int64_t>(Index + int64_t{celt}, Count()));
  return int64_t{celt} <= left ? S_OK : S_FALSE;
}

HRESULT TRVEnumFormatEtc::Reset() {
  Index = 0;
  return S_OK;
}

HRESULT TRVEnumFormatEtc::Clone(std::shared_ptr<IEnumFORMATETC>& out) {
  // The copy starts at the current position, not at the beginning, and then advances
  // independently.
  out = std::make_shared<TRVEnumFormatEtc>(Graphic, Index);
  return S_OK;
}

// ---- Target --------------------------------------------------------------------------------------

TRVDropTarget::TRVDropTarget(TRVScroller* control) : control_(control) {}

TRVDropTarget::~TRVDropTarget() {
  if (!control_) return;
  // A target that goes while still bound is unbound first, so that no drop reaches it.
  if (control_->HandleAllocated() && DragDropService().RegisteredTarget(control_->MessageHandle()) == this)
    RevokeTarget();
  control_->OleForgetTarget();
}

uint32_t TRVDropTarget::ChooseEffect(uint32_t key_state, uint32_t allowed) {
  // A move needs all of these: Ctrl up, move permitted by the source, and a drag that began in
  // this same control. Data from elsewhere is thus copied or linked, which leaves its source
  // untouched.
  if (!(key_state & MK_CONTROL) && (allowed & DROPEFFECT_MOVE) && control_ && control_->OleIsDragging())
    return DROPEFFECT_MOVE;
  return (allowed & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_LINK;
}

HRESULT TRVDropTarget::DragEnter(IDataObject* data_object, uint32_t key_state, TPoint pt, uint32_t& effect) {
  const TPoint p = control_ ? control_->ScreenToClient(pt) : pt;
  // Cleared first so that a permission left from an earlier drag cannot carry over into this one.
  DropAllowed = false;
  // On entry effect holds what the source permits. It is saved because the same variable is
  // overwritten with the answer, and the event hook needs both.
  possible_effects_ = effect;
  bool interested = false;
  std::shared_ptr<IEnumFORMATETC> formats;
  if (data_object && control_ && data_object->EnumFormatEtc(DATADIR_GET, formats) == S_OK && formats) {
    std::vector<FORMATETC> one;
    while (formats->Next(1, one, nullptr) == S_OK)
      if (control_->OleFormatAccepted(one[0].cfFormat)) interested = true;
  }
  // One accepted format is enough to show interest; with none the answer is DROPEFFECT_NONE, and
  // the position is then not asked about unless the effect has changed by the test below.
  effect = interested ? ChooseEffect(key_state, effect) : DROPEFFECT_NONE;
  if (control_) control_->OleDragEnterEvent(data_object, key_state, p, possible_effects_, effect);
  if (effect != DROPEFFECT_NONE) {
    DropAllowed = control_ && control_->OleDragEnterAllowed(p.X, p.Y);
    if (!DropAllowed) effect = DROPEFFECT_NONE;
  }
  return S_OK;
}

HRESULT TRVDropTarget::DragOver(uint32_t key_state, TPoint pt, uint32_t& effect) {
  const TPoint p = control_ ? control_->ScreenToClient(pt) : pt;
  possible_effects_ = effect;
  // DropAllowed was settled by DragEnter. When it is false the short circuit also skips
  // OleDragMoved, so a refused drag does not move anything in the control.
  if (DropAllowed && control_ && control_->OleDragMoved(p.X, p.Y)) {
    effect = ChooseEffect(key_state, effect);
    control_->OleDragOverEvent(key_state, p, possible_effects_, effect);
  } else {
    effect = DROPEFFECT_NONE;
  }
  return S_OK;
}

HRESULT TRVDropTarget::DragLeave() {
  if (control_) control_->OleDragLeft();
  return S_OK;
}

HRESULT TRVDropTarget::Drop(IDataObject* data_object, uint32_t key_state, TPoint pt, uint32_t& effect) {
  const TPoint p = control_ ? control_->ScreenToClient(pt) : pt;
  const uint32_t offered = effect;
  // Repeats the move condition of ChooseEffect, because the control must be told before it inserts
  // whether the data comes from its own selection.
  const bool move = !(key_state & MK_CONTROL) && (offered & DROPEFFECT_MOVE) && control_ && control_->OleIsDragging();
  uint32_t r = control_ ? control_->OleDropped(data_object, move, key_state, p, offered) : DROPEFFECT_NONE;
  // The result must be something the source offered. If it offered just a link and the control
  // reports a copy, the source is told link.
  if (r == DROPEFFECT_COPY && !(offered & DROPEFFECT_COPY)) r = DROPEFFECT_LINK;
  effect = r;
  return S_OK;
}

bool TRVDropTarget::RegisterTarget() {
  if (!control_ || !control_->HandleAllocated()) return false;
  // Qt is told to accept drops only after the registration succeeds, so a failed call leaves the
  // widget as it was.
  if (RegisterDragDrop(control_->MessageHandle(), this) != S_OK) return false;
  control_->setAcceptDrops(true);
  return true;
}

void TRVDropTarget::RevokeTarget() {
  if (control_ && control_->HandleAllocated()) {
    RevokeDragDrop(control_->MessageHandle());
    control_->setAcceptDrops(false);
  }
}

// ---- Readers --------------------------------------------------------------------------------------

bool TRVDropTarget::HasFormat(IDataObject* data_object, uint16_t format) {
  // The zero test covers registered formats whose id could not be had.
  return data_object && format != 0 && data_object->QueryGetData(RVFormatEtc(format)) == S_OK;
}

bool TRVDropTarget::GetMedium(IDataObject* data_object, uint16_t format, STGMEDIUM& medium) {
  if (!data_object || format == 0) return false;
  // Starts from an empty medium so that nothing from earlier use remains. On true the caller owns
  // the medium and must call ReleaseStgMedium.
  medium = STGMEDIUM();
  return data_object->GetData(RVFormatEtc(format), medium) == S_OK;
}

namespace {
// The block of a format when it came through the expected medium.
bool GetBlock(IDataObject* data_object, uint16_t format, std::string& data) {
  STGMEDIUM medium;
  if (!TRVDropTarget::GetMedium(data_object, format, medium)) return false;
  // A source may answer with another medium than the one requested, so both the type and the
  // handle are checked. The bytes are copied before the release, and the release happens even when
  // the check fails.
  const bool ok = medium.tymed == RVFormatEtc(format).tymed && medium.hGlobal;
  if (ok) data = medium.hGlobal->Data;
  ReleaseStgMedium(medium);
  return ok;
}
}  // namespace

std::unique_ptr<TMemoryStream> TRVDropTarget::GetAsStream(IDataObject* data_object, uint16_t format) {
  std::string data;
  if (!GetBlock(data_object, format, data)) return nullptr;
  if (format == CFRV_RVF()) {
    std::string rvf;
    if (data.size() >= 4 && !RVReadRVFBlock(data, rvf)) return nullptr;  // the prefix lies
    data = rvf;                                                            // shorter than 4: empty
  }
  auto stream = std::make_unique<TMemoryStream>();
  if (!data.empty()) stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Writing leaves the position at the end; the reader has to start at 0.
  stream->SetPosition(0);
  return stream;
}

bool TRVDropTarget::GetAsText(IDataObject* data_object, uint16_t format, AnsiString& text) {
  std::string data;
  if (!GetBlock(data_object, format, data)) return false;
  // Without a zero byte find returns npos, and substr then takes the whole block.
  text = data.substr(0, data.find('\0'));
  return true;
}

bool TRVDropTarget::GetAsUnicodeText(IDataObject* data_object, AnsiString& raw) {
  std::string data;
  if (!GetBlock(data_object, CF_UNICODETEXT, data)) return false;
  // Steps by whole characters, so two zero bytes that straddle neighbouring characters do not end
  // the text. The bytes 41 00 00 00 give n = 2. A block without a terminator stops at its last
  // whole pair: 41 00 42 also gives 2, dropping the odd byte.
  size_t n = 0;
  while (n + 1 < data.size() && !(data[n] == 0 && data[n + 1] == 0)) n += 2;
  raw = data.substr(0, n);
  return true;
}

std::unique_ptr<TBitmap> TRVDropTarget::GetAsBitmap(IDataObject* data_object, bool use_dib) {
  if (use_dib) {
    STGMEDIUM medium;
    if (!GetMedium(data_object, CF_DIB, medium)) return nullptr;
    std::unique_ptr<TBitmap> bitmap;
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) bitmap = RVBitmapFromDIB(medium.hGlobal->Data);
    ReleaseStgMedium(medium);
    if (bitmap) return bitmap;
  }
  std::string data;
  if (!GetBlock(data_object, CF_BITMAP, data)) return nullptr;
  // CF_BITMAP blocks are parsed as DIB bytes too, not as a bitmap handle.
  return RVBitmapFromDIB(data);
}

std::unique_ptr<TMetafile> TRVDropTarget::GetAsMetafile(IDataObject* data_object) {
  std::string data;
  if (!GetBlock(data_object, CF_ENHMETAFILE, data)) return nullptr;
  auto metafile = std::make_unique<TMetafile>();
  try {
    TStringStream stream(data);
    metafile->LoadFromStream(stream);
  } catch (const EInvalidGraphic&) {
    return nullptr;
  }
  return metafile;
}

std::unique_ptr<TStringList> TRVDropTarget::GetAsFiles(IDataObject* data_object) {
  std::string data;
  if (!GetBlock(data_object, CF_HDROP, data)) return nullptr;
  std::vector<AnsiString> names;
  if (!RVReadDropFiles(data, names)) return nullptr;
  auto list = std::make_unique<TStringList>();
  for (const AnsiString& n : names) list->Add(n);
  return list;
}

// ---- Blocks ----------------------------------------------------------------------------------------

bool RVReadDropFiles(const std::string& block, std::vector<AnsiString>& names) {
  names.clear();
  // The header fields below are read at offsets 0 and 16, so 20 bytes must exist before Le is
  // called.
  if (block.size() < 20) return false;
  const uint32_t at = Le(block, 0, 4);
  const bool wide = Le(block, 16, 4) != 0;
  // An offset equal to the block size is allowed and gives an empty list. A larger one would make
  // substr throw, and one below 20 would read the header as names.
  if (at < 20 || at > block.size()) return false;
  size_t p = at;
  for (;;) {
    if (wide) {
      std::u16string name;
      size_t q = p;
      // Two bytes must remain for each character read, so an odd byte at the end of the block is
      // ignored.
      while (q + 1 < block.size() && Le(block, q, 2) != 0) {
        name += static_cast<char16_t>(Le(block, q, 2));
        q += 2;
      }
      if (name.empty()) break;
      names.push_back(FromWide(name));
      if (q + 1 >= block.size()) break;  // no terminating zero inside the block
      p = q + 2;
    } else {
      const size_t z = block.find('\0', p);
      // p can reach the block size but not pass it, since z lies inside the block, and substr
      // accepts that as an empty string. For names "a" and "b" at offset 20 the zeros stand at 21,
      // 23 and 24: p goes 20, 22, 24, and the empty name at 24 ends the list.
      const std::string name = block.substr(p, z == std::string::npos ? std::string::npos : z - p);
      if (name.empty()) break;
      names.push_back(name);
      if (z == std::string::npos) break;
      p = z + 1;
    }
  }
  return true;
}

std::string RVMakeDropFiles(const std::vector<AnsiString>& names, bool wide) {
  std::string s;
  // The header is five 4-byte fields, 20 bytes in all, so the names begin right behind it at
  // offset 20.
  PutLe(s, 20, 4);
  PutLe(s, 0, 4);
  PutLe(s, 0, 4);
  PutLe(s, 0, 4);
  PutLe(s, wide ? 1 : 0, 4);
  // Names must not be empty: RVReadDropFiles takes an empty name as the end of the list and would
  // lose those after it.
  for (const AnsiString& n : names) {
    if (wide) {
      for (char16_t c : ToWide(n)) PutLe(s, c, 2);
      PutLe(s, 0, 2);
    } else {
      s += n;
      s += '\0';
    }
  }
  // The extra zero character closes the list. One ANSI name "a" gives 20 + 2 + 1 = 23 bytes, the
  // wide form 20 + 4 + 2 = 26.
  s.append(wide ? 2 : 1, '\0');
  return s;
}

uint16_t CFRV_FileGroupDescriptor() {
  // The static registers the format once, on the first call, and later calls reuse the id.
  static const uint16_t id = RegisterClipboardFormat("FileGroupDescriptor");
  return id;
}

bool RVReadFileGroupDescriptorName(const std::string& block, AnsiString& name) {
  // The name starts at 4 bytes of count plus 72 bytes into the first descriptor, which makes 76.
  constexpr size_t kNameAt = 76, kNameSize = 260;
  // The count is read as signed, so FFFFFFFF is -1 and is refused. The last test guarantees at
  // least one byte of the name field.
  if (block.size() < 4 || static_cast<int32_t>(Le(block, 0, 4)) < 1 || block.size() <= kNameAt) return false;
  // A block cut short inside the name field is still read: one of 80 bytes leaves 4 bytes of name.
  const size_t avail = std::min(kNameSize, block.size() - kNameAt);
  const std::string field = block.substr(kNameAt, avail);
  name = field.substr(0, field.find('\0'));
  return true;
}

AnsiString RVDroppedURLItemName(const AnsiString& url, const AnsiString& descriptor_name) {
  // "Home.url" has 8 characters and becomes "Home". A bare ".url" has exactly 4, which would leave
  // an empty name, so the URL is used instead.
  if (descriptor_name.size() > 4) return descriptor_name.substr(0, descriptor_name.size() - 4);
  return url;
}

// ---- What a drop reads ------------------------------------------------------------------------------

bool RVDropKindOfFormat(uint16_t format, TRVDropKind& kind) {
  // Unregistered formats must not match: if one of the registered ids below were 0, format 0 would
  // be taken for it. On false, kind keeps its old value.
  if (format == 0) return false;
  if (format == CF_TEXT)
    kind = rvdkText;
  else if (format == CF_BITMAP || format == CF_DIB)
    kind = rvdkBitmap;
  else if (format == CF_UNICODETEXT)
    kind = rvdkUnicodeText;
  else if (format == CF_ENHMETAFILE)
    kind = rvdkMetafile;
  else if (format == CF_HDROP)
    kind = rvdkFiles;
  else if (format == CFRV_RTF())
    kind = rvdkRTF;
  else if (format == CFRV_RVF())
    kind = rvdkRVF;
  else if (format == CFRV_URL())
    kind = rvdkURL;
  else
    return false;
  return true;
}

std::vector<TRVDropKind> RVDropTryOrder(bool unicode_style) {
  if (unicode_style) return {rvdkRVF, rvdkRTF, rvdkURL, rvdkUnicodeText, rvdkText, rvdkBitmap, rvdkMetafile, rvdkFiles};
  return {rvdkRVF, rvdkRTF, rvdkURL, rvdkText, rvdkUnicodeText, rvdkBitmap, rvdkMetafile, rvdkFiles};
}

bool RVChooseDropKind(IDataObject* data_object, uint8_t accepted, bool unicode_style, TRVDropKind& kind) {
  for (TRVDropKind k : RVDropTryOrder(unicode_style)) {
    // The accepted set is tested before the data object is asked. With text and Unicode text
    // accepted (bits 4 and 8, a set of 12) and both offered, a Unicode style picks Unicode text
    // and another style picks text.
    if (!(accepted & RVDropKindBit(k))) continue;
    bool offered = false;
    switch (k) {
      case rvdkRVF: offered = TRVDropTarget::HasFormat(data_object, CFRV_RVF()); break;
      case rvdkRTF: offered = TRVDropTarget::HasFormat(data_object, CFRV_RTF()); break;
      case rvdkURL: offered = TRVDropTarget::HasFormat(data_object, CFRV_URL()); break;
      case rvdkText: offered = TRVDropTarget::HasFormat(data_object, CF_TEXT); break;
      case rvdkUnicodeText: offered = TRVDropTarget::HasFormat(data_object, CF_UNICODETEXT); break;
      case rvdkBitmap:
        offered = TRVDropTarget::HasFormat(data_object, CF_DIB) || TRVDropTarget::HasFormat(data_object, CF_BITMAP);
        break;
      case rvdkMetafile: offered = TRVDropTarget::HasFormat(data_object, CF_ENHMETAFILE); break;
      case rvdkFiles: offered = TRVDropTarget::HasFormat(data_object, CF_HDROP); break;
    }
    if (offered) {
      kind = k;
      return true;
    }
  }
  return false;
}

uint16_t RVOwnDragFormat(uint8_t accepted, TGraphic* selected_picture) {
  if (accepted & RVDropKindBit(rvdkRVF)) return CFRV_RVF();
  if (accepted & RVDropKindBit(rvdkRTF)) return CFRV_RTF();
  // Pictures come before the text formats so that a selected picture is not read as text. The cast
  // of a null picture fails, which leads on to the text formats.
  if (dynamic_cast<TBitmap*>(selected_picture) && (accepted & RVDropKindBit(rvdkBitmap))) return CF_BITMAP;
  if (dynamic_cast<TMetafile*>(selected_picture) && (accepted & RVDropKindBit(rvdkMetafile))) return CF_ENHMETAFILE;
  if (accepted & RVDropKindBit(rvdkUnicodeText)) return CF_UNICODETEXT;
  if (accepted & RVDropKindBit(rvdkText)) return CF_TEXT;
  return 0;
}

// ---- The formatted document's side of a drag --------------------------------------------------------

bool TCustomRVFormattedData::CanStartDragging() {
  TCustomRVFormattedData* root = RootOf(this);
  // A document that is its own root gets false here; a nested one passes on its root's answer.
  return root != this && root->CanStartDragging();
}

bool TCustomRVFormattedData::IsDragging() {
  TCustomRVFormattedData* root = RootOf(this);
  return root != this ? root->IsDragging() : DropSource != nullptr;
}

bool TCustomRVFormattedData::InitDragDropSource(std::shared_ptr<TRVDropSource>& source, uint32_t& ok_effects) {
  TCustomRVFormattedData* root = RootOf(this);
  if (root != this) return root->InitDragDropSource(source, ok_effects);
  // One drag at a time: while a source is registered, a second start fails and leaves source and
  // ok_effects as they were.
  if (DropSource) return false;
  source = std::make_shared<TRVDropSource>(this);
  // The caller owns the source through the shared pointer and the root keeps a plain one, so
  // DoneDragDropSource or the source's destructor has to clear it.
  DropSource = source.get();
  ok_effects = DROPEFFECT_COPY;
  return true;
}

void TCustomRVFormattedData::DoneDragDropSource(bool moved) {
  TCustomRVFormattedData* root = RootOf(this);
  if (root != this) return root->DoneDragDropSource(moved);
  // Someone may still hold the source after the drag. Forgetting the document makes RenderBytes
  // and Picture return nothing instead of touching a document that may be gone.
  if (DropSource) DropSource->Forget();
  DropSource = nullptr;
}

TRVDragDropCaretInfo* TCustomRVFormattedData::GetDragDropCaretInfo() {
  TCustomRVFormattedData* root = RootOf(this);
  // A root gets nullptr here, and the caret functions below then do nothing.
  return root != this ? root->GetDragDropCaretInfo() : nullptr;
}

void TCustomRVFormattedData::StartOleDrag() {
  State &= ~rvstDragPending;
  State |= rvstDragging | rvstDragNotStarted;
  // Clears both bits on whichever way the function is left, including the early return and an
  // exception. This happens after the click test at the end, which still needs rvstDragNotStarted.
  struct Clear {
    TCustomRVFormattedData* d;
    ~Clear() { d->State &= ~(rvstDragging | rvstDragNotStarted); }
  } clear{this};
  std::shared_ptr<TRVDropSource> source;
  uint32_t ok_effects = 0;
  if (!InitDragDropSource(source, ok_effects)) return;
  uint32_t effect = DROPEFFECT_NONE;
  DoDragDrop(source.get(), source.get(), ok_effects, effect);
  // A move counts only while rvstDragging is still set; if the bit was cleared during the drag,
  // the move is not reported.
  const bool moved = effect == DROPEFFECT_MOVE && (State & rvstDragging);
  DoneDragDropSource(moved);
  // Both tests are needed: a drag that moved and was then cancelled also ends without an effect,
  // but QueryContinueDrag has cleared the bit by then, and the selection stays.
  if (effect == DROPEFFECT_NONE && (State & rvstDragNotStarted)) {
    // A press inside the selection released before the drag moved: a plain click, the
    // selection collapses at the pointer, in the innermost document there (a table cell's,
    // which is made the one edited).
    TCustomRVFormattedData* doc = nullptr;
    int32_t item_no = -1, offs = 0;
    bool over_control = false;
    // The stored start point is relative to the window, so the scroll offsets are added to get
    // document coordinates.
    FindPositionAt(DragStartX + GetHOffs(), DragStartY + GetVOffs(), doc, item_no, offs, over_control);
    if (doc && item_no >= 0) {
      auto* target = dynamic_cast<TCustomRVFormattedData*>(doc->Edit());
      // When Edit gives no formatted document, the one that was found is used.
      if (!target) target = doc;
      target->SetSelectionBounds(item_no, offs, item_no, offs);
      target->InvalidateControl();
    }
  }
}

// ---- Drop caret ----------------------------------------------------------------------------------------

void TCustomRVFormattedData::SetDragDropCaretPos(int32_t item_no, int32_t offs) {
  TRVDragDropCaretInfo* caret = GetDragDropCaretInfo();
  if (!caret) return;
  caret->RVData = this;
  caret->ItemNo = item_no;
  caret->Offs = offs;
  int32_t d_item = -1, d_offs = 0;
  ItemPosToDrawItemPos(item_no, offs, d_item, d_offs);
  // Without a draw item the caret keeps its previous coordinates, though it already names the new
  // document and position.
  if (d_item < 0) return;
  TRVDrawLineInfo* d = DrawLines[d_item];
  caret->Y = d->Top;
  caret->Height = d->Height;
  // The left edge is the default; it stands for the start of an item and whenever nothing can be
  // measured below.
  caret->X = d->Left;
  if (GetItem(item_no)->StyleNo >= 0) {
    // Right-to-left text: where Qt's layout puts the caret of the place, as the caret stops.
    if (d_offs >= 1 && d->Length > 0 && GetCanvas()) {
      TCanvas& canvas = *GetCanvas();
      if (TRVStyle* st = GetRVStyle()) {
        // The style must be on the canvas before measuring, since the widths depend on its font.
        st->ApplyStyle(canvas, GetActualStyle(GetItem(item_no)), GetParaBiDiMode(GetItem(item_no)->ParaNo),
                       (GetFlags() & rvflCustomPPI) != 0);
        const std::vector<TIconvChar> chars = DrawItemCodePageChars(d_item);
        TRVItemPieceReading reading(*this, canvas, item_no, d->Offs);
        std::vector<int32_t> xs;
        // Offsets in a draw item count from 1, so the place before character d_offs is entry
        // d_offs - 1. If the layout gives no positions or too few, the left-to-right measurement
        // below takes over.
        if (RVRightToLeftCursorXs(canvas, DrawLines.GetSubString(d_item, this), GetItemOptions(item_no), xs, &chars) &&
            d_offs - 1 < static_cast<int32_t>(xs.size())) {
          caret->X = d->Left + d->SpaceBefore + xs[static_cast<size_t>(d_offs - 1)];
          return;
        }
      }
    }
    if (d_offs > 1 && d->Length > 0 && GetCanvas()) {
      // The characters before the position as shown (capitals, hidden soft hyphens), past
      // the room justification keeps in front of the word.
      const uint8_t opts = GetItemOptions(item_no);
      // Takes the d_offs - 1 characters in front of the caret: at offset 4 that is 3 characters.
      // Offset 1 has none and is left at the default edge.
      const AnsiString text = RVU_Copy(DrawItemDisplayText(d_item, IsWrappedLineEnd(d_item)), 1, d_offs - 1, opts);
      TCanvas& canvas = *GetCanvas();
      if (TRVStyle* st = GetRVStyle())
        st->ApplyStyle(canvas, GetActualStyle(GetItem(item_no)), rvbdUnspecified, true);
      // Measured as the line shows it: the item's own code page, read in the state the bytes
      // before the line leave (a line that starts inside a shifted run).
      const bool unicode = IsUnicodeItem(item_no);
      TRVItemPieceReading reading(*this, canvas, item_no, d->Offs);
      // Unicode item text is held as UTF-16 bytes, so 6 bytes are 3 units; other text counts one
      // unit per byte.
      const int32_t units = static_cast<int32_t>(unicode ? text.size() / 2 : text.size());
      const int64_t width = Measure(canvas, text, unicode, 0, units).cx;
      // With Left 20, SpaceBefore 3 and a measured width of 45 the caret stands at 68. The width
      // is capped at ten times the item's, calculated in 64 bits so that neither value overflows
      // before the narrowing cast.
      caret->X = d->Left + d->SpaceBefore + static_cast<int32_t>(std::min<int64_t>(width, int64_t{10} * d->Width));
    }
  } else if (d_offs >= 1) {
    // An item that is not text has two places: offset 0 stays at its left edge, and 1 or more goes
    // to its right edge.
    caret->X = d->Left + d->Width;
  }
}

void TCustomRVFormattedData::MoveDragDropCaret(int32_t x, int32_t y) {
  TRVDragDropCaretInfo* caret = GetDragDropCaretInfo();
  if (!caret) return;
  TCanvas* canvas = GetCanvas();
  // Drawing inverts pixels, so this first call erases the caret at its old place. It must run
  // before the position changes, otherwise the old mark would stay on the screen.
  if (canvas) ToggleDragDropCaret(*canvas);
  // The position nearest the point, in the innermost document there (a table cell's when the
  // point lies in a cell).
  TCustomRVFormattedData* doc = nullptr;
  int32_t item_no = -1, offs = 0;
  std::function<void(TCustomRVFormattedData*, int32_t, int32_t)> find = [&](TCustomRVFormattedData* d, int32_t px,
                                                                            int32_t py) {
    int32_t d_item = -1, d_offs = 0;
    d->FindDrawItemAtPos(px, py, d_item, d_offs, false);
    if (d_item < 0) return;
    TRVDrawLineInfo* l = d->DrawLines[d_item];
    if (d->GetItemStyle(l->ItemNo) < 0) {
      int32_t sx = 0, sy = 0;
      // The point is made relative to the item, and sx and sy receive it in the nested document's
      // coordinates for the recursive call.
      auto* sub = dynamic_cast<TCustomRVFormattedData*>(d->GetItem(l->ItemNo)->GetSubLayoutAt(px - l->Left, py - l->Top, sx, sy));
      if (sub && sub->DrawLines.Count() > 0) {
        find(sub, sx, sy);
        // If the nested search found no place, doc is still null and the position beside the item
        // in this outer document is used.
        if (doc) return;
      }
    }
    doc = d;
    d->DrawItemPosToItemPos(d_item, d_offs, item_no, offs);
  };
  find(this, x + GetHOffs(), y + GetVOffs());
  // The call goes to the document found, so the caret records that document and coordinates within
  // it.
  if (doc && item_no >= 0) doc->SetDragDropCaretPos(item_no, offs);
  // Draws the caret at the new place. If no position was found, this restores the one erased
  // above.
  if (canvas) ToggleDragDropCaret(*canvas);
}

void TCustomRVFormattedData::ToggleDragDropCaret(TCanvas& canvas) {
  TRVDragDropCaretInfo* caret = GetDragDropCaretInfo();
  if (!caret || !caret->RVData) return;
  auto* owner = dynamic_cast<TCustomRVFormattedData*>(caret->RVData);
  if (owner && owner != this) {
    // The caret's coordinates belong to its own document, so that document draws it, on its own
    // canvas.
    if (TCanvas* other = owner->GetCanvas()) owner->ToggleDragDropCaret(*other);
    return;
  }
  TCustomRVFormattedData* root = RootOf(this);
  int32_t ox = 0, oy = 0;
  GetOriginEx(ox, oy);
  // Goes from document to window coordinates: with X 30, an origin of 100 and a scroll offset of
  // 40 the caret is drawn at 90.
  const int32_t x = caret->X + ox - root->GetHOffs();
  const int32_t y0 = caret->Y + oy - GetVAlignOffset() - root->GetVOffs();
  // The inverting pen makes a second identical drawing restore the pixels, which is what lets
  // MoveDragDropCaret erase without repainting.
  canvas.Pen().Mode = pmNot;
  canvas.Pen().Width = 1;
  canvas.Pen().Style = psDot;
  canvas.Brush().SetStyle(bsClear);
  // Draws short dashes on every second row, both ends included: a height of 10 gives 6 dashes.
  for (int32_t y = y0; y <= y0 + caret->Height; y += 2) {
    canvas.MoveTo(x, y);
    canvas.LineTo(x + 2, y);
  }
  // The canvas is shared with other painting, so the pen must not stay dotted or inverting.
  canvas.Pen().Style = psSolid;
  canvas.Pen().Mode = pmCopy;
}

}  // namespace pelvar
