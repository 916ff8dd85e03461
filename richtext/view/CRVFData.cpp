// Formatting pass, line finishing, tabs and the text-metric caches.
#include "richtext/view/CRVFData.h"
#include "richtext/view/RVMultiPrint.h"
#include "richtext/view/RVAnimate.h"
#include "richtext/view/RVDragDrop.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/checked.h"
#include "richtext/model/RVBounds.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

bool ShowSwallowedSpaces = false;

namespace {

int32_t MulDiv32(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  return static_cast<int32_t>(std::llround(static_cast<double>(a) * b / c));
}

bool IsRectItem(TCustomRVItemInfo* item) { return dynamic_cast<TRVRectItemInfo*>(item) != nullptr; }

// Direction class of one character: 1 left to right, 2 right to left, 0 neither.
int32_t CharDirection(char16_t ch) {
  if ((ch >= 0x0590 && ch <= 0x08FF) || (ch >= 0xFB1D && ch <= 0xFDFF) || (ch >= 0xFE70 && ch <= 0xFEFF)) return 2;
  if ((ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || (ch >= 0x00C0 && ch <= 0x024F && ch != 0x00D7 &&
                                                                    ch != 0x00F7) ||
      (ch >= 0x0370 && ch <= 0x058F))
    return 1;
  return 0;
}


}  // namespace

// ---- Caches ---------------------------------------------------------------------------------

TRVFontInfoCache::TRVFontInfoCache(TCustomRVData* owner, bool can_use_custom_ppi, TCanvas* canvas,
                                   TRVStyle* rvstyle)
    : Canvas(canvas), RVStyle(rvstyle), CanUseCustomPPI(can_use_custom_ppi), Owner(owner) {
  items_.resize(static_cast<size_t>(rvstyle->TextStyles()->Count()));
}

TRVFontInfoCacheItem* TRVFontInfoCache::Slot(int32_t style_no) {
  if (style_no < 0) style_no = 0;
  if (static_cast<size_t>(style_no) >= items_.size()) items_.resize(static_cast<size_t>(style_no) + 1);
  return items_[static_cast<size_t>(style_no)].get();
}

void TRVFontInfoCache::Measure(TRVFontInfoCacheItem& item, int32_t style_no) {
  TCanvas& c = *item.Canvas;
  item.FontInfo = RVStyle->TextStyles()->Items(style_no);
  item.TextMetric = c.GetTextMetrics();
  item.VShiftPixels = MulDiv32(item.TextMetric.tmHeight, item.FontInfo->VShift, 100);
  const TSize hyphen = c.TextExtent("-");
  item.HyphenHeight = hyphen.cy;
  item.HyphenWidth = hyphen.cx;
}

TRVFontInfoCacheItem* TRVFontInfoCacheFast::GetItem(int32_t style_no) {
  if (style_no < 0) style_no = 0;
  TRVFontInfoCacheItem* item = Slot(style_no);
  if (!item) {
    auto fresh = std::make_unique<TRVFontInfoCacheItem>();
    fresh->OwnCanvas = std::make_unique<TRVMeasureCanvas>(Canvas->Metrics(), Canvas->SurfaceSize());
    fresh->Canvas = fresh->OwnCanvas.get();
    fresh->BiDiMode = BiDiMode;
    RVStyle->ApplyStyle(*fresh->Canvas, style_no, BiDiMode, CanUseCustomPPI);
    Measure(*fresh, style_no);
    item = fresh.get();
    items_[static_cast<size_t>(style_no)] = std::move(fresh);
  } else if (item->BiDiMode != BiDiMode) {
    item->BiDiMode = BiDiMode;
    item->FontInfo->ApplyBiDiAndSpacing(*item->Canvas, BiDiMode);
  }
  return item;
}

TRVFontInfoCacheItem* TRVFontInfoCacheLowResource::GetItem(int32_t style_no) {
  if (style_no < 0) style_no = 0;
  TRVFontInfoCacheItem* item = Slot(style_no);
  bool fresh_item = false;
  if (!item) {
    auto fresh = std::make_unique<TRVFontInfoCacheItem>();
    fresh->Canvas = Canvas;
    fresh->BiDiMode = BiDiMode;
    item = fresh.get();
    items_[static_cast<size_t>(style_no)] = std::move(fresh);
    fresh_item = true;
  }
  if (fresh_item || style_no != AppliedStyle || item->BiDiMode != BiDiMode) {
    item->BiDiMode = BiDiMode;
    RVStyle->ApplyStyle(*Canvas, style_no, BiDiMode, CanUseCustomPPI);
    AppliedStyle = style_no;
  }
  if (fresh_item) Measure(*item, style_no);
  return item;
}

// ---- Construction -----------------------------------------------------------------------------

TCustomRVFormattedData::TCustomRVFormattedData() = default;

TCustomRVFormattedData::~TCustomRVFormattedData() {
  if (DropSource) DropSource->Forget();
  DrawLines.Clear();
  Jumps.clear();
}

void TCustomRVFormattedData::ClearJumps() {
  Jumps.clear();
  // The hovered hyperlink goes with its area; the owner hears that none is hovered now.
  const bool hovered = LastJumpMovedAbove >= 0;
  LastJumpMovedAbove = -1;
  State &= ~rvstHoverDrawn;
  if (hovered && !(State & rvstDestroying)) DoRVMouseMove(-1);
}

void TCustomRVFormattedData::ClearTemporal() {
  // The selection is kept in draw items: it goes with them (a layout that keeps the
  // position remembers it in item terms first and puts it back).
  FSelStartNo = FSelEndNo = -1;
  FSelStartOffs = FSelEndOffs = 0;
  DrawLines.Clear();
  ClearJumps();
  // The focus among the items goes with the layout that showed it: the focused item (a
  // table remembers its own place in its cells) is told it is left.
  if (FocusedItem >= 0 && FocusedItem < ItemCount()) GetItem(FocusedItem)->LeaveItem();
  FocusedItem = -1;
  JumpCount = 0;
  DocumentHeight = GetTopMargin() + GetBottomMargin();
  if (!ShareItems())
    for (int32_t i = 0; i < ItemCount(); ++i) GetItem(i)->DrawItemNo = -1;
}

void TCustomRVFormattedData::Clear() {
  const uint32_t saved = State & rvstClearing;
  State |= rvstClearing;
  try {
    Deselect(nullptr, true);
    ClearTemporal();
    TCustomRVData::Clear();
  } catch (...) {
    State = (State & ~rvstClearing) | saved;
    throw;
  }
  State = (State & ~rvstClearing) | saved;
  LastFormattedItem = -1;
}

void TCustomRVFormattedData::GetResolutions(TCanvas& canvas, TRVScreenAndDevice& sad) {
  RV_GetScreenAndDeviceResolution(canvas, sad);
}

TRVFontInfoCache* TCustomRVFormattedData::CreateFontInfoCache(TCanvas* /*canvas*/) { return nullptr; }

TRVFontInfoCache* TCustomRVFormattedData::GetFontInfoCache(TCanvas* canvas, TCustomRVFormattedData* requester) {
  if (auto* parent = dynamic_cast<TCustomRVFormattedData*>(GetParentData()))
    return parent->GetFontInfoCache(canvas, requester);
  const bool ppi = (GetFlags() & rvflCustomPPI) != 0;
  return new TRVFontInfoCacheLowResource(requester, ppi, canvas, GetRVStyle());
}

void TCustomRVFormattedData::DestroyFontInfoCache(TRVFontInfoCache*& cache) {
  if (cache && cache->Owner == this) delete cache;
  cache = nullptr;
}

TColor TCustomRVFormattedData::GetColor() {
  TRVStyle* s = GetRVStyle();
  return s ? s->Color : clWindow;
}

bool TCustomRVFormattedData::IsFullLineItem(int32_t item_no) {
  TCustomRVItemInfo* item = GetItem(item_no);
  return item->StyleNo < 0 && !IsRectItem(item);
}

AnsiString TCustomRVFormattedData::DisplayText(int32_t item_no, bool ends_wrapped_line) {
  TCustomRVItemInfo* item = GetItem(item_no);
  const int32_t style = GetActualStyle(item);
  TFontInfo* fi = GetRVStyle()->TextStyles()->Items(style);
  return RVU_PrepareDisplayText(GetItemTextRaw(item_no), fi->StyleEx.Contains(rvfsAllCaps),
                                item->ItemOptions.ToBits(), ends_wrapped_line,
                                GetOptions().Contains(rvoShowSpecialCharacters), false, ShownSpecialCharacters);
}

AnsiString TCustomRVFormattedData::DrawItemDisplayText(int32_t d_item_no, bool ends_wrapped_line) {
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  TCustomRVItemInfo* item = GetItem(d->ItemNo);
  const uint8_t opts = item->ItemOptions.ToBits();
  TFontInfo* fi = GetRVStyle()->TextStyles()->Items(GetActualStyle(item));
  AnsiString text = RVU_PrepareDisplayText(RVU_Copy(Items().StringRef(d->ItemNo), d->Offs, d->Length, opts),
                                           fi->StyleEx.Contains(rvfsAllCaps), opts, ends_wrapped_line,
                                           GetOptions().Contains(rvoShowSpecialCharacters), false,
                                           ShownSpecialCharacters);
  if (ends_wrapped_line && item->ItemOptions.Contains(rvioUnicodeText) && text.size() >= 2 &&
      static_cast<uint8_t>(text[text.size() - 2]) == 0xAD && text[text.size() - 1] == 0)
    text[text.size() - 2] = '-';
  return text;
}

std::vector<TIconvChar> TCustomRVFormattedData::DrawItemCodePageChars(int32_t d_item_no) {
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  TCustomRVItemInfo* item = GetItem(d->ItemNo);
  if (item->StyleNo < 0 || item->ItemOptions.Contains(rvioUnicodeText)) return {};
  const int32_t style_no = GetActualStyle(item);
  const uint32_t cp = GetStyleCodePage(style_no);
  if (!RVU_IsMultiByteCodePage(cp)) return {};
  // A symbol font shows a sign per byte, in whatever code page: the characters stay whole (as
  // the editor keeps them), each as wide as its bytes' signs.
  TRVStyle* style = GetRVStyle();
  const bool signs = style && style_no >= 0 && style_no < style->TextStyles()->Count() &&
                     IsSymbolFontName(style->TextStyles()->Items(style_no)->FontName);
  const AnsiString& raw = Items().StringRef(d->ItemNo);
  const size_t begin = std::min(raw.size(), static_cast<size_t>(std::max(d->Offs - 1, 0)));
  const size_t end = std::min(raw.size(), begin + static_cast<size_t>(std::max(d->Length, 0)));
  // A stateful page is read from the item's start; in the others every character reads alike
  // wherever the piece starts.
  const size_t from = RVU_IsStatefulCodePage(cp) ? 0 : begin;
  std::vector<TIconvChar> out;
  size_t byte = from;
  for (const TIconvChar& c : RVU_CodePageClusters(cp, raw.substr(from, end - from))) {
    if (byte >= begin)
      out.push_back(signs ? TIconvChar{c.Bytes, c.Bytes} : c);
    else if (byte + c.Bytes > begin)
      out.push_back({static_cast<uint32_t>(byte + c.Bytes - begin), signs ? static_cast<uint32_t>(byte + c.Bytes - begin) : 0});
    byte += c.Bytes;
  }
  return out;
}

TRVItemPieceReading::TRVItemPieceReading(TCustomRVData& data, TCanvas& canvas, int32_t item_no, int32_t offs)
    : canvas_(canvas) {
  if (offs <= 1 || item_no < 0 || item_no >= data.ItemCount()) return;
  TCustomRVItemInfo* item = data.GetItem(item_no);
  if (item->StyleNo < 0 || item->ItemOptions.Contains(rvioUnicodeText)) return;
  const uint32_t cp = data.GetStyleCodePage(data.GetActualStyle(item));
  if (!RVU_IsStatefulCodePage(cp)) return;
  const AnsiString& raw = data.Items().StringRef(item_no);
  saved_ = canvas.DefaultCharsetDecoder();
  canvas.SetDefaultCharsetDecoder(RVU_CodePageDecoder(cp, raw.substr(0, std::min(raw.size(), static_cast<size_t>(offs - 1)))));
  set_ = true;
}

TRVItemPieceReading::~TRVItemPieceReading() {
  if (set_) canvas_.SetDefaultCharsetDecoder(std::move(saved_));
}

// ---- Indents ---------------------------------------------------------------------------------------

void TCustomRVFormattedData::GetLineIndents(int32_t item_no, bool is_first_line, int32_t& first_para_item,
                                            int32_t& line_indent, int32_t& right_indent, int32_t& tab_left) {
  TCustomRVParaInfo* p = Para(item_no);
  if (first_para_item < 0) first_para_item = GetFirstParaItem(item_no);
  const bool continues_list = (State & rvstContinuesList) && first_para_item == 0;
  if (continues_list) is_first_line = false;
  const bool rtl = GetParaBiDiMode(GetItem(item_no)->ParaNo) == rvbdRightToLeft;
  auto marker_level = [&](int32_t i) -> TRVListLevel* {
    if (i < 0 || i >= ItemCount() || GetItem(i)->StyleNo != rvsListMarker) return nullptr;
    return GetLevelInfo(static_cast<TRVMarkerItemInfo*>(GetItem(i)), GetRVStyle());
  };
  // A list paragraph takes its level's indents instead of its own: the marker line starts
  // at the marker indent, every other line at the level's left indent (right to left, on
  // the right side).
  auto level_indents = [&](int32_t indent) {
    if (rtl) {
      right_indent = indent;
      line_indent = tab_left = p->LeftIndent;
    } else {
      line_indent = tab_left = indent;
      right_indent = p->RightIndent;
    }
  };
  if (TRVListLevel* l = is_first_line ? marker_level(item_no) : nullptr) {
    level_indents(l->MarkerIndent);
    return;
  }
  TRVListLevel* l = marker_level(first_para_item);
  if (!l && !is_first_line && continues_list) l = GetContinuedListLevel();
  if (l) {
    level_indents(l->LeftIndent);
    return;
  }
  if (is_first_line) {
    line_indent = p->LeftIndent;
    TCustomRVItemInfo* item = GetItem(item_no);
    if (!item->GetBR() && !IsFullLineItem(item_no)) line_indent += p->FirstIndent;
    tab_left = p->LeftIndent;
    right_indent = p->RightIndent;
  } else {
    line_indent = tab_left = p->LeftIndent;
    right_indent = p->RightIndent;
  }
}

// ---- The pass --------------------------------------------------------------------------------------

void TCustomRVFormattedData::InitState(TRVLineBuildState& st, TCanvas* canvas, bool width_flag1, bool width_flag2) {
  st = TRVLineBuildState();
  GetResolutions(*canvas, st.SAD);
  st.SAD.LeftMargin = RV_XToDevice(GetLeftMargin(), st.SAD);
  st.SAD.RightMargin = RV_XToDevice(GetRightMargin(), st.SAD);
  st.Y = RV_YToDevice(GetTopMargin(), st.SAD);
  st.LineTop = st.Y;
  st.DrawItemNo = DrawLines.Count();
  st.MaxLength = GetMaxLength();
  st.WidthFlag1 = width_flag1;
  st.WidthFlag2 = width_flag2;
  st.Canvas = canvas;
}

void TCustomRVFormattedData::FormatDocument(bool keep_position, bool force, bool no_scroll, int32_t depth,
                                            TCanvas* canvas, bool only_tail, bool width_flag1, bool width_flag2) {
  if (FormatGuard) {
    FormatGuard = false;
    return;
  }
  if (depth > 1 || !GetRVStyle() || (State & rvstFormatting)) return;
  if (!canvas) canvas = GetCanvas();
  if (!canvas) return;
  if (depth == 0) BeginFormat();
  bool done = false;
  try {
    TRVScreenAndDevice sad;
    GetResolutions(*canvas, sad);
    const int32_t lm = RV_XToDevice(GetLeftMargin(), sad);
    const int32_t rm = RV_XToDevice(GetRightMargin(), sad);
    const int32_t old_doc_width = DocumentWidth, old_text_width = TextWidth;
    const int32_t min_text = RV_XToDevice(GetMinTextWidth(), sad);
    const int32_t max_text = RV_XToDevice(GetMaxTextWidth(), sad);
    DocumentWidth = CalcDocumentWidth(canvas);
    // Lines wrap at the width the window shows (a word longer than a line is cut where the
    // line is full): an item that cannot be narrower than the window (a picture, a table, a
    // paragraph that does not wrap) stands out beyond it alone, and the document scrolls
    // sideways only as far as something stands out (below), not every line at its width.
    const int32_t shown_width = std::max(GetAreaWidth() - (lm + rm), min_text);
    if (GetOptions().Contains(rvoClientTextWidth) || GetMaxTextWidth() <= 0 || max_text >= shown_width)
      TextWidth = shown_width;
    else
      TextWidth = max_text;
    // Remembered positions.
    int32_t sel_si = -1, sel_ei = -1, sel_so = 0, sel_eo = 0;
    int32_t top_item = -1, top_dist = 0, old_voffs = 0;
    if (keep_position && depth == 0) {
      GetSelBounds(sel_si, sel_ei, sel_so, sel_eo, false);
      if (!no_scroll && DrawLines.Count() > 0) {
        const int32_t d = FindDrawItemByY(GetVOffs(), 1);
        top_item = DrawLines[d]->ItemNo;
        top_dist = GetVOffs() - DrawLines[d]->Top;
      }
    }
    if (only_tail) old_voffs = GetVOffs();
    if (force || !keep_position || old_doc_width != DocumentWidth || old_text_width != TextWidth) {
      TRVLineBuildState st;
      int32_t first = 0;
      if (only_tail && LastFormattedItem >= 0 && LastFormattedItem < ItemCount()) {
        InitState(st, canvas, width_flag1, width_flag2);
        first = LastFormattedItem + 1;
        st.Y = DocumentHeight - RV_YToDevice(GetBottomMargin(), sad) -
               RV_YToDevice(Para(LastFormattedItem)->SpaceAfter, sad);
      } else {
        only_tail = false;
        ClearTemporal();
        InitState(st, canvas, width_flag1, width_flag2);
      }
      st.Cache = GetFontInfoCache(canvas, this);
      try {
        FormatRange(first, ItemCount() - 1, st);
      } catch (...) {
        DestroyFontInfoCache(st.Cache);
        throw;
      }
      DestroyFontInfoCache(st.Cache);
      const int32_t after = ItemCount() > 0 ? RV_YToDevice(Para(ItemCount() - 1)->SpaceAfter, sad) : 0;
      DocumentHeight =
          std::max(RV_LayoutSum(st.LineExtra, RV_YToDevice(GetBottomMargin(), sad), st.Below, st.Y, after), 0);
      AdjustVScrollUnits();
      AdjustJumpsCoords();
      // Step 10.
      FormatGuard = true;
      // The area is as wide as the window, or as what stands out beyond it.
      int32_t extent = std::max(GetAreaWidth() - (lm + rm), min_text);
      for (int32_t i = 0; i < DrawLines.Count(); ++i)
        extent = std::max(extent, DrawLines[i]->Left + DrawLines[i]->Width - lm);
      const bool changed = SetDocumentAreaSize(extent + lm + rm, DocumentHeight, true);
      FormatGuard = false;
      if (changed) {
        EndFormat();
        FormatDocument(keep_position, true, no_scroll, depth + 1, canvas, false, width_flag1, width_flag2);
        BeginFormat();
      }
      if (depth == 0) {
        if (keep_position && !no_scroll) {
          int32_t d = -1;
          if (top_item >= 0 && top_item < ItemCount()) GetFirstDrawItemOfItem(top_item, d);
          ScrollTo(d >= 0 ? DrawLines[d]->Top + top_dist : 0, false);
        }
        RepositionControls();
        // Pictures inserted while animation was not allowed get their animators now (a
        // printed document shares the screen's items and animates nothing).
        if (!ShareItems() && AllowAnimation())
          for (int32_t i = first; i < ItemCount(); ++i)
            if (auto* picture = dynamic_cast<TRVGraphicItemInfo*>(GetItem(i)); picture && !picture->Animator)
              picture->UpdateAnimator(this);
        if (only_tail) {
          if (GetOptions().Contains(rvoScrollToEnd))
            ScrollTo(DocumentHeight, true);
          else
            ScrollTo(old_voffs, false);
        }
        if (keep_position && sel_si >= 0 && sel_ei >= 0 && sel_si < ItemCount() && sel_ei < ItemCount())
          StoreSelectionBounds(sel_si, sel_ei, sel_so, sel_eo);
      }
    }
    done = true;
    if (depth == 0) EndFormat();
    LastFormattedItem = ItemCount() - 1;
    AfterFormatRange(0, ItemCount() - 1, false);
  } catch (...) {
    if (!done) {
      if (depth == 0) EndFormat();
      LastFormattedItem = ItemCount() - 1;
      AfterFormatRange(0, ItemCount() - 1, false);
    }
    throw;
  }
}

void TCustomRVFormattedData::FormatRange(int32_t first, int32_t last, TRVLineBuildState& st) {
  const bool show_special = GetOptions().Contains(rvoShowSpecialCharacters);
  for (int32_t i = first; i <= last; ++i) {
    TCustomRVItemInfo* item = GetItem(i);
    if (!item->GetSameAsPrev() && !item->GetBR()) st.FirstParaItem = i;
    if (item->StyleNo < 0) {
      if (IsRectItem(item))
        PlaceRectItem(i, st);
      else
        FormatFullLineItem(i, st);
    } else if (Para(i)->Alignment == rvaJustify) {
      FormatWords(i, st);
    } else {
      (void)show_special;
      const AnsiString display = DisplayText(i, false);
      FormatItem(display, GetItemTextRaw(i), 0, ItemLength(i), i, st);
    }
  }
  FinishPendingTab(st);
  int32_t extra = 0;
  const bool para_end = !(State & rvstLastParaContinues);
  FinishScreenLine(st, st.LineLeft + st.LineWidth, para_end, extra);
  st.LineExtra = extra;
}

// The canvas a non-text item measures and formats itself on: the pass's own canvas. A
// table formats its cells there and pictures and markers select their fonts; with a
// measuring canvas per text style, that of the style loaded before the item would keep
// the item's font, and the text after the item would be measured in it.
TCanvas* TCustomRVFormattedData::ItemCanvas(TRVLineBuildState& st) {
  return st.Cache && st.Cache->Canvas ? st.Cache->Canvas : st.Canvas;
}

void TCustomRVFormattedData::LoadStyle(int32_t style_no, int32_t item_no, TRVLineBuildState& st) {
  if (style_no == st.CurStyle) return;
  st.Cache->BiDiMode = GetParaBiDiMode(GetItem(item_no)->ParaNo);
  st.Cache->AppliedStyle = st.CurStyle;
  TRVFontInfoCacheItem* ci = st.Cache->GetItem(style_no);
  st.Metric = ci->TextMetric;
  st.VShift = ci->VShiftPixels;
  st.Canvas = ci->Canvas;
  st.CurStyle = style_no;
  TFontInfo* fi = ci->FontInfo;
  if (fi->CharSpacing != 0 && st.SAD.ppixDevice != st.SAD.ppixScreen && GetItemBiDiMode(item_no) == rvbdUnspecified)
    st.Canvas->SetTextCharacterExtra(RV_XToDevice(fi->CharSpacing, st.SAD));
}

TSize TCustomRVFormattedData::Measure(TCanvas& canvas, const AnsiString& display, bool unicode, int32_t from,
                                      int32_t count) {
  TSize sz{0, 0};
  if (unicode) {
    const WideString w = RVU_RawUnicodeToWideString(display.substr(static_cast<size_t>(from) * 2,
                                                                   static_cast<size_t>(count) * 2));
    RVU_GetTextExtentW(canvas, w.data(), static_cast<int32_t>(w.size()), sz);
  } else {
    sz = canvas.TextExtent(display.substr(static_cast<size_t>(from), static_cast<size_t>(count)));
  }
  return sz;
}

TSize TCustomRVFormattedData::MeasureRun(TRVLineBuildState& st, int32_t item_no, const AnsiString& display,
                                         bool unicode, int32_t from, int32_t count) {
  if (st.AdvItemNo != item_no || st.AdvCanvas != st.Canvas || st.AdvStyle != st.CurStyle ||
      st.AdvDisplaySize != display.size()) {
    const size_t units = unicode ? display.size() / 2 : display.size();
    std::vector<int32_t> ext;
    int32_t fit = 0;
    TSize size;
    if (unicode)
      RVU_GetTextExtentExPointPW(*st.Canvas, display.data(), static_cast<int32_t>(units), INT32_MAX, fit, &ext,
                                 rvioUnicode, size);
    else
      size = st.Canvas->GetTextExtentExPoint(display, INT32_MAX, &fit, &ext);
    st.AdvByUnits = unicode || ext.size() == units;
    st.AdvPrefix.assign(1, 0);
    st.AdvCharEnd.clear();
    // A code page whose characters may take several bytes (or combine with the next byte):
    // its characters, read once for the whole item; and where its clusters begin (a character
    // with its marks, told by the whole character: a mark read from a surrogate pair too).
    const uint32_t cp = unicode ? 0 : GetStyleCodePage(st.CurStyle);
    const std::vector<TIconvChar> chars =
        !unicode && RVU_IsMultiByteCodePage(cp) ? RVU_CodePageChars(cp, display) : std::vector<TIconvChar>();
    const std::vector<TIconvChar> clusters = unicode ? std::vector<TIconvChar>() : RVU_CodePageClusters(cp, display);
    size_t unit_sum = 0, byte_sum = 0;
    for (const TIconvChar& ch : chars) unit_sum += ch.Units, byte_sum += ch.Bytes;
    auto mark_starts = [&] {
      size_t at = 0;
      for (const TIconvChar& ch : clusters) {
        if (at < st.AdvCharEnd.size()) st.AdvCharEnd[at] = true;
        at += ch.Bytes;
      }
    };
    if (st.AdvByUnits) {
      st.AdvPrefix.insert(st.AdvPrefix.end(), ext.begin(), ext.end());
      // Where its characters begin, for the fitting (not before a mark).
      if ((!chars.empty() && byte_sum == units) || clusters.size() != units) {
        st.AdvCharEnd.assign(units + 1, false);
        mark_starts();
        st.AdvCharEnd[units] = true;
      }
    } else {
      // The font measured characters of several bytes: each character's advance goes to its
      // last byte, so a width up to a byte inside a character is that of the whole characters
      // before it; where the characters begin is kept for the fitting.
      if (!chars.empty() && unit_sum == ext.size() && byte_sum == units) {
        st.AdvByUnits = true;
        st.AdvPrefix.reserve(units + 1);
        st.AdvCharEnd.assign(units + 1, false);
        size_t unit = 0;
        for (const TIconvChar& ch : chars) {
          const int32_t before = st.AdvPrefix.back();
          unit += ch.Units;
          for (uint32_t b = 1; b < ch.Bytes; ++b) st.AdvPrefix.push_back(before);
          st.AdvPrefix.push_back(unit >= 1 ? ext[unit - 1] : before);
        }
        mark_starts();
        st.AdvCharEnd[units] = true;
      }
    }
    st.AdvPrefix.resize(units + 1, st.AdvPrefix.back());
    st.AdvHeight = size.cy != 0 ? size.cy
                                : (unicode ? st.Canvas->TextExtentW(WideString()) : st.Canvas->TextExtent(AnsiString())).cy;
    st.AdvItemNo = item_no;
    st.AdvCanvas = st.Canvas;
    st.AdvStyle = st.CurStyle;
    st.AdvDisplaySize = display.size();
    st.AdvHyphens.clear();
    if (unicode) {
      const AnsiString& raw = Items().StringRef(item_no);
      for (size_t i = 0; i + 1 < raw.size(); i += 2)
        if (static_cast<uint8_t>(raw[i]) == 0xAD && raw[i + 1] == 0) st.AdvHyphens.push_back(static_cast<int32_t>(i / 2));
    }
  }
  if (!st.AdvByUnits) return Measure(*st.Canvas, display, unicode, from, count);
  const auto n = static_cast<int32_t>(st.AdvPrefix.size()) - 1;
  const int32_t a = std::clamp(from, 0, n), b = std::clamp(from + std::max(count, 0), a, n);
  return TSize{st.AdvPrefix[static_cast<size_t>(b)] - st.AdvPrefix[static_cast<size_t>(a)], st.AdvHeight};
}

namespace {
// A line may break between two characters: after a space, or where the line-breaking
// classes of the pair allow it without a space.
// Characters are told whole: one outside the basic plane by its code point.
bool BreakAllowedBetween(char32_t a, char32_t b) {
  if (a == u' ') return true;
  if (b == u' ') return false;
  char16_t pair[5] = {};
  int32_t n = 0;
  auto put = [&](char32_t c) {
    if (c > 0xFFFF) {
      pair[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      pair[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      pair[n++] = static_cast<char16_t>(c);
    }
  };
  put(a);
  const int32_t last = n - 1;
  put(b);
  return RVU_FindLineBreak(pair, last + 1, false) == last;
}

bool IsHighSurrogateUnit(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogateUnit(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
char32_t PairCodePoint(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}
}  // namespace

char32_t TCustomRVFormattedData::ItemCodePointAt(int32_t item_no, int32_t index) {
  const char16_t u = ItemChar(item_no, index);
  if (IsHighSurrogateUnit(u)) {
    const char16_t next = ItemChar(item_no, index + 1);
    if (IsLowSurrogateUnit(next)) return PairCodePoint(u, next);
  }
  return u;
}

char32_t TCustomRVFormattedData::ItemCodePointBefore(int32_t item_no, int32_t index) {
  const char16_t u = ItemChar(item_no, index - 1);
  if (index >= 2 && IsLowSurrogateUnit(u)) {
    const char16_t prev = ItemChar(item_no, index - 2);
    if (IsHighSurrogateUnit(prev)) return PairCodePoint(prev, u);
  }
  return u;
}

bool TCustomRVFormattedData::ItemBreakAllowedAt(int32_t item_no, int32_t index) {
  // Never between the two units of a pair.
  if (index > 0 && IsLowSurrogateUnit(ItemChar(item_no, index)) && IsHighSurrogateUnit(ItemChar(item_no, index - 1)))
    return false;
  return BreakAllowedBetween(ItemCodePointBefore(item_no, index), ItemCodePointAt(item_no, index));
}

char16_t TCustomRVFormattedData::ItemChar(int32_t item_no, int32_t index) {
  const AnsiString& raw = Items().StringRef(item_no);
  const size_t at = static_cast<size_t>(index) * 2;
  return at + 1 < raw.size() ? static_cast<char16_t>(static_cast<uint8_t>(raw[at]) |
                                                      (static_cast<uint8_t>(raw[at + 1]) << 8))
                             : u' ';
}

std::vector<std::pair<int32_t, char32_t>> TCustomRVFormattedData::CodePageItemChars(int32_t item_no) {
  const AnsiString& raw = Items().StringRef(item_no);
  const uint32_t cp = GetStyleCodePage(GetActualStyle(GetItem(item_no)));
  const WideString w = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, raw));
  std::vector<std::pair<int32_t, char32_t>> out;
  size_t byte = 0, unit = 0;
  for (const TIconvChar& c : RVU_CodePageClusters(cp, raw)) {
    byte += c.Bytes;
    // Bytes that give no character (a shift alone) are no character of the word.
    if (c.Units > 0)
      out.emplace_back(static_cast<int32_t>(byte), unit < w.size() ? RVU_CodePointAt(w.data(), w.size(), unit) : u'?');
    else if (!out.empty()) out.back().first = static_cast<int32_t>(byte);
    unit += c.Units;
  }
  return out;
}

bool TCustomRVFormattedData::ReadCodePageItem(int32_t item_no, const AnsiString& text, TRVLineBuildState& st) {
  if (st.CpItemNo == item_no && st.CpSize == text.size()) return !st.CpUnitAt.empty();
  st.CpItemNo = item_no;
  st.CpSize = text.size();
  st.CpUnitAt.clear();
  st.CpCharEnd.clear();
  st.CpByteOfUnit.clear();
  const uint32_t cp = GetStyleCodePage(GetActualStyle(GetItem(item_no)));
  st.CpWide = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, text));
  std::vector<int32_t> unit_at, char_end, byte_of_unit;
  unit_at.reserve(text.size() + 1);
  char_end.reserve(text.size() + 1);
  byte_of_unit.reserve(st.CpWide.size() + 1);
  int32_t byte = 0, unit = 0;
  for (const TIconvChar& c : RVU_CodePageChars(cp, text)) {
    const int32_t end = byte + static_cast<int32_t>(c.Bytes);
    for (int32_t b = byte; b < end; ++b) unit_at.push_back(unit), char_end.push_back(end);
    for (uint32_t u = 0; u < c.Units; ++u) byte_of_unit.push_back(byte);
    byte = end;
    unit += static_cast<int32_t>(c.Units);
  }
  if (static_cast<size_t>(byte) != text.size() || static_cast<size_t>(unit) != st.CpWide.size()) return false;
  unit_at.push_back(unit);
  char_end.push_back(byte);
  byte_of_unit.push_back(byte);
  st.CpUnitAt = std::move(unit_at);
  st.CpCharEnd = std::move(char_end);
  st.CpByteOfUnit = std::move(byte_of_unit);
  return true;
}

int32_t TCustomRVFormattedData::LastClusterUnits(int32_t item_no, int32_t from, int32_t count) {
  if (count <= 0) return 0;
  const int32_t end = from + count;
  if (IsUnicodeItem(item_no)) {
    const WideString w = RVU_RawUnicodeToWideString(
        Items().StringRef(item_no).substr(static_cast<size_t>(from) * 2, static_cast<size_t>(count) * 2));
    size_t start = 0;
    for (size_t i = 0; i < w.size();) {
      size_t units = 1;
      const char32_t cp = RVU_CodePointAt(w.data(), w.size(), i, &units);
      if (i == 0 || !RVU_IsNonSpacingMark(cp)) start = i;
      i += units;
    }
    return count - static_cast<int32_t>(start);
  }
  int32_t start = from;
  for (const auto& c : CodePageItemChars(item_no)) {
    if (c.first >= end) break;
    if (c.first > from) start = c.first;
  }
  return end - start;
}

namespace {
// A cut `cut` units into the text w, moved to the nearest start of a whole cluster at or before
// it; the end of the first cluster when none starts before it.
int32_t ClusterCut(const std::u16string& w, int32_t cut) {
  const auto count = static_cast<int32_t>(w.size());
  if (cut <= 0 || cut >= count) return cut;
  const QString q = QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
  // 0: a whole cluster, a conjunct joined by a virama with it; 1: a whole cluster; 2: a letter
  // with its marks (a chain of clusters longer than the line is cut between its letters).
  auto starts_cluster = [&](int32_t k, int level) {
    const auto at = static_cast<size_t>(k);
    if (IsLowSurrogateUnit(w[at]) && IsHighSurrogateUnit(w[at - 1])) return false;
    // A mark, spacing or not, stays with its letter at every level: a vowel sign drawn apart
    // from its consonant is shown on a dotted circle.
    if (RVU_MarkUnitsAt(w.data(), w.size(), at) != 0 ||
        QChar::category(RVU_CodePointAt(w.data(), w.size(), at)) == QChar::Mark_SpacingCombining)
      return false;
    if (level == 2) return true;
    finder.setPosition(k);
    if (!finder.isAtBoundary()) return false;
    return level == 1 || !(QChar::combiningClass(w[at - 1]) == 9 && QChar(w[at]).isLetter());
  };
  for (const int level : {0, 1, 2})
    for (int32_t k = cut; k >= 1; --k)
      if (starts_cluster(k, level)) return k;
  for (int32_t k = cut + 1; k < count; ++k)
    if (starts_cluster(k, 2)) return k;
  return count;
}
}  // namespace

int32_t TCustomRVFormattedData::ClusterCutOfLine(int32_t item_no, const AnsiString& item_text, bool unicode,
                                                 TRVLineBuildState& st, int32_t from, int32_t count, int32_t cut) {
  if (cut <= 0 || cut >= count) return cut;
  // The line's text and a few units after the cut decide; the rest of the item only when no
  // cluster starts among those (a long run of marks). Reading the whole rest of the item at
  // every line would make a long item's layout grow with the square of its length.
  constexpr int32_t kLookAhead = 32;
  if (unicode) {
    for (int32_t window = std::min(count, cut + kLookAhead);; window = count) {
      const WideString w = RVU_RawUnicodeToWideString(
          item_text.substr(static_cast<size_t>(from) * 2, static_cast<size_t>(window) * 2));
      if (w.size() != static_cast<size_t>(window)) return cut;
      // A place found in the last units of the window might depend on what follows them.
      const int32_t k = ClusterCut(w, cut);
      if (window == count) return k;
      if (k < window - 2) return k;
    }
  }
  // A code-page item, told by its characters: the cut moved between the units, then mapped back
  // to the bytes where its character starts.
  if (!ReadCodePageItem(item_no, item_text, st)) return cut;
  const auto at = [](int32_t byte) { return static_cast<size_t>(byte); };
  if (st.CpCharEnd[at(from + cut - 1)] != from + cut) return cut;  // inside a character
  const int32_t u0 = st.CpUnitAt[at(from)], u1 = st.CpUnitAt[at(from + count)], uc = st.CpUnitAt[at(from + cut)];
  if (u0 >= uc || uc >= u1) return cut;
  for (int32_t end = std::min(u1, uc + kLookAhead);; end = u1) {
    const int32_t k = ClusterCut(st.CpWide.substr(at(u0), at(end - u0)), uc - u0);
    if (end == u1) return k >= end - u0 ? count : st.CpByteOfUnit[at(u0 + k)] - from;
    if (k < end - u0 - 2) return st.CpByteOfUnit[at(u0 + k)] - from;
  }
}

int32_t TCustomRVFormattedData::WordContinuationWidth(int32_t item_no, TRVLineBuildState& st, bool* mark_first) {
  if (mark_first) *mark_first = false;
  const int32_t len = ItemLength(item_no);
  if (len == 0) return 0;
  // Read by the character (a letter with its marks), in every code page: a trail byte or the
  // bytes of a shift are no letter or delimiter of their own.
  char32_t prev = u' ';
  if (IsUnicodeItem(item_no)) {
    prev = ItemCodePointBefore(item_no, len);
  } else {
    const std::vector<std::pair<int32_t, char32_t>> chars = CodePageItemChars(item_no);
    if (!chars.empty()) prev = chars.back().second;
  }
  int32_t width = 0;
  const int32_t cur = st.CurStyle;
  bool other_style = false;
  for (int32_t j = item_no + 1; j < ItemCount(); ++j) {
    TCustomRVItemInfo* next = GetItem(j);
    if (next->StyleNo < 0 || !next->GetSameAsPrev()) break;
    const int32_t n = ItemLength(j);
    int32_t k = 0;  // the item's units that go on with the word
    if (IsUnicodeItem(j)) {
      while (k < n) {
        const char32_t ch = ItemCodePointAt(j, k);
        if (ch == u' ' || BreakAllowedBetween(prev, ch)) break;
        prev = ch;
        k += ch > 0xFFFF ? 2 : 1;
      }
    } else {
      for (const auto& [end, ch] : CodePageItemChars(j)) {
        if (ch == u' ' || BreakAllowedBetween(prev, ch)) break;
        prev = ch;
        k = end;
      }
    }
    if (k > 0 && j == item_no + 1 && mark_first) {
      // Whether the word goes on with a mark of the letter that ends item_no.
      const WideString w = RVU_RawUnicodeToWideString(
          IsUnicodeItem(j) ? Items().StringRef(j)
                           : RVU_AnsiToUnicode(GetStyleCodePage(GetActualStyle(next)), Items().StringRef(j)));
      *mark_first = !w.empty() && RVU_MarkUnitsAt(w.data(), w.size(), 0) != 0;
    }
    if (k > 0) {
      const int32_t style = GetActualStyle(next);
      other_style = other_style || style != cur;
      TRVFontInfoCacheItem* ci = st.Cache->GetItem(style);
      width += Measure(*ci->Canvas, DisplayText(j, false), IsUnicodeItem(j), 0, k).cx;
    }
    if (k < n) break;
  }
  if (other_style && cur >= 0) {
    // The measuring selected other fonts: the current style is loaded again.
    st.CurStyle = -1;
    LoadStyle(cur, item_no, st);
  }
  return width;
}

int32_t TCustomRVFormattedData::FitChars(const AnsiString& display, bool unicode, int32_t from, int32_t count,
                                         int32_t width, TRVLineBuildState& st, int32_t item_no) {
  if (Para(item_no)->Options.Contains(rvpaoNoWrap)) return count;
  // A piece that ends on a soft hyphen shows a hyphen when the line breaks there: it is
  // measured with it (unless the soft hyphen is shown as a special character anyway). A
  // whole rest that ends the paragraph never breaks there.
  int32_t hyphen = 0;
  MeasureRun(st, item_no, display, unicode, from, 0);  // measures the item once
  // The soft hyphens among the characters to fit, from the item's positions found once (the
  // rest of a long item is not read again for every line or word).
  const auto first_hyphen = std::lower_bound(st.AdvHyphens.begin(), st.AdvHyphens.end(), from);
  if (unicode && first_hyphen != st.AdvHyphens.end() && *first_hyphen < from + count) {
    const bool shown = GetOptions().Contains(rvoShowSpecialCharacters) && (ShownSpecialCharacters & rvscSoftHyphen);
    if (!shown) hyphen = st.Cache->GetItem(GetActualStyle(GetItem(item_no)))->HyphenWidth;
  }
  // Whether the n-th character to fit (0-based) is a soft hyphen.
  auto is_hyphen = [&](int32_t n) {
    return n >= 0 && n < count && std::binary_search(first_hyphen, st.AdvHyphens.end(), from + n);
  };
  const bool rest_continues = item_no + 1 < ItemCount() && GetItem(item_no + 1)->GetSameAsPrev();
  auto ends_on_hyphen = [&](int32_t n) {
    return hyphen > 0 && n > 0 && is_hyphen(n - 1) && (n < count || rest_continues);
  };
  auto measure = [&](int32_t n) {
    const int32_t w = MeasureRun(st, item_no, display, unicode, from, n).cx;
    return ends_on_hyphen(n) ? w + hyphen : w;
  };
  int32_t fit = 0;
  if (st.SAD.ppixDevice != 0 && (GetFlags() & rvflExactMeasure) && unicode) {
    // The most characters whose advances end within the width.
    while (fit < count && MeasureRun(st, item_no, display, unicode, from, fit + 1).cx <= width) ++fit;
    if (ends_on_hyphen(fit) && measure(fit) > width) --fit;
  } else {
    const int32_t all = measure(count);
    if (all >= 0 && all <= width) return count;
    int32_t lo = 0, lo_w = 0, hi = count, hi_w = all;
    while (lo + 1 < hi) {
      if (hi_w == lo_w) ++hi_w;
      int32_t guess = lo + static_cast<int32_t>(static_cast<int64_t>(width - lo_w) * (hi - lo) / (hi_w - lo_w));
      guess = std::clamp(guess, lo + 1, hi - 1);
      const int32_t w = measure(guess);
      if (w == width) {
        lo = guess;
        break;
      }
      if (w > 0 && w < width) {
        lo = guess;
        lo_w = w;
      } else {
        hi = guess;
        hi_w = w;
      }
    }
    fit = lo;
  }
  if (!unicode && fit > 0 && fit < count && !st.AdvCharEnd.empty()) {
    // Never inside a character of several bytes, nor between a letter and its mark: back to
    // where the character began, as the item's measuring split it.
    while (fit > 0 && !st.AdvCharEnd[static_cast<size_t>(from + fit)]) --fit;
  } else if (!unicode && fit > 0 && fit < count) {
    // Never inside a character of several bytes (a double-byte code page, UTF-8, ...).
    const uint32_t cp = GetStyleCodePage(GetActualStyle(GetItem(item_no)));
    if (RVU_IsMultiByteCodePage(cp)) {
      int32_t at = 0;
      for (const TIconvChar& ch : RVU_CodePageChars(cp, display.substr(static_cast<size_t>(from),
                                                                      static_cast<size_t>(count)))) {
        if (at + static_cast<int32_t>(ch.Bytes) > fit) break;
        at += static_cast<int32_t>(ch.Bytes);
      }
      fit = at;
    }
  }
  // A fit that stops just before a soft hyphen leaves the hyphen's word to the break search.
  if (hyphen > 0 && fit > 0 && fit < count && is_hyphen(fit)) --fit;
  if (unicode && fit > 0 && fit < count) {
    // Never between a surrogate pair's halves, nor before a mark (a combining accent, a Hebrew
    // point, an Arabic vowel, ...).
    auto unit_at = [&](int32_t p) {
      const size_t at = static_cast<size_t>(from + p) * 2;
      return static_cast<char16_t>(static_cast<uint8_t>(display[at]) | (static_cast<uint8_t>(display[at + 1]) << 8));
    };
    auto inside = [&](int32_t p) {
      const char16_t ch = unit_at(p);
      // A low half right after a high one (a lone half is a character of its own).
      if (ch >= 0xDC00 && ch <= 0xDFFF) {
        const char16_t before = unit_at(p - 1);
        if (before >= 0xD800 && before <= 0xDBFF) return true;
      }
      // A mark outside the basic plane is read from its surrogate pair.
      const char16_t pair[2] = {ch, p + 1 < count ? unit_at(p + 1) : u'\0'};
      return RVU_MarkUnitsAt(pair, p + 1 < count ? 2 : 1, 0) != 0;
    };
    if (inside(fit)) {
      int32_t next = fit;
      while (next < count && inside(next)) ++next;
      if (MeasureRun(st, item_no, display, unicode, from, next).cx <= width) {
        fit = next;
      } else {
        while (fit > 0 && inside(fit)) --fit;
      }
    }
  }
  return fit;
}

void TCustomRVFormattedData::RaiseAscent(int32_t ascent, TRVLineBuildState& st) {
  if (st.Above >= ascent) return;
  const int32_t d = ascent - st.Above;
  for (int32_t i = st.LineStart; i < st.DrawItemNo; ++i) DrawLines[i]->Top += d;
  st.Y = RV_LayoutSum(st.Y, d);
  st.Above = ascent;
}

void TCustomRVFormattedData::InsertDrawItem(std::unique_ptr<TRVDrawLineInfo> d, TRVLineBuildState& st) {
  TCustomRVItemInfo* item = GetItem(d->ItemNo);
  const int32_t index = st.DrawItemNo;
  const bool first_of_item = index == 0 || !DrawLines.GetItem(index - 1) ||
                             DrawLines[index - 1]->ItemNo != d->ItemNo;
  if (d->FromNewLine) st.LineStart = index;
  DrawLines.InsertDrawItem(index, std::move(d));
  ++st.DrawItemNo;
  if (first_of_item && !ShareItems()) item->DrawItemNo = index;
}

void TCustomRVFormattedData::AddJump(int32_t d_item_no, int32_t id, TCursor cursor) {
  auto j = std::make_unique<TRVJumpInfo>();
  TRVDrawLineInfo* d = DrawLines[d_item_no];
  j->RVData = this;
  j->Width = d->Width;
  j->Height = d->Height;
  j->Id = id;
  j->DrawItemNo = d_item_no;
  j->Cursor = cursor;
  Jumps.push_back(std::move(j));
}

void TCustomRVFormattedData::StartNewLine(int32_t item_no, bool is_continuation, TRVLineBuildState& st) {
  TRVStyle* rvstyle = GetRVStyle();
  // 1. A trailing space at the wrap.
  if (is_continuation && !st.SpaceDropped && st.DrawItemNo > 0 && (GetFlags() & rvflDropWrapSpace)) {
    TRVDrawLineInfo* prev = DrawLines[st.DrawItemNo - 1];
    const int32_t pitem = prev->ItemNo;
    const bool first_after_marker = st.DrawItemNo >= 2 && DrawLines[st.DrawItemNo - 2]->FromNewLine &&
                                    GetItem(DrawLines[st.DrawItemNo - 2]->ItemNo)->StyleNo == rvsListMarker;
    if (GetItem(pitem)->StyleNo >= 0 && prev->Length > 0 && !prev->FromNewLine && !first_after_marker &&
        RVU_IsSpace(Items().StringRef(pitem), prev->Offs + prev->Length - 1, GetItemOptions(pitem))) {
      if (prev->Length == 1 && st.DrawItemNo >= 2 && DrawLines[st.DrawItemNo - 2]->ItemNo == pitem) {
        // The space of a link goes with its area: left behind, the area would take its
        // place number from the next line's first draw item, and a click there would
        // follow this link. It is the area added last, as the space was placed last.
        if ((GetFlags() & rvflJumps) && !Jumps.empty() && Jumps.back()->DrawItemNo == st.DrawItemNo - 1 &&
            GetRVStyle()->TextStyles()->Items(GetActualStyle(GetItem(pitem)))->Jump)
          Jumps.pop_back();
        DrawLines.DeleteDrawItem(st.DrawItemNo - 1);
        --st.DrawItemNo;
      } else {
        --prev->Length;
        const int32_t style = GetActualStyle(GetItem(pitem));
        const int32_t cur = st.CurStyle;
        TRVFontInfoCacheItem* ci = st.Cache->GetItem(style);
        // The line's own text, as shown (not the whole item's again for every line).
        const AnsiString disp = DrawItemDisplayText(st.DrawItemNo - 1, false);
        TRVItemPieceReading reading(*this, *ci->Canvas, pitem, prev->Offs);
        prev->Width = Measure(*ci->Canvas, disp, IsUnicodeItem(pitem), 0, prev->Length).cx + prev->SpaceBefore;
        if (cur != style && cur >= 0) {
          st.CurStyle = -1;
          st.Cache->AppliedStyle = style;
          LoadStyle(cur, item_no, st);
        }
      }
      st.SpaceDropped = true;
    }
  }
  // 2. A soft hyphen at the end of the previous line becomes visible.
  if (is_continuation && st.DrawItemNo > 0) {
    TRVDrawLineInfo* prev = DrawLines[st.DrawItemNo - 1];
    if (prev->Length > 0 && IsUnicodeItem(prev->ItemNo) && GetItem(prev->ItemNo)->StyleNo >= 0) {
      const int32_t last = prev->Offs + prev->Length - 2;
      const bool shown = GetOptions().Contains(rvoShowSpecialCharacters) && (ShownSpecialCharacters & rvscSoftHyphen);
      if (last >= 0 && ItemChar(prev->ItemNo, last) == 0x00AD && !shown)
        prev->Width += st.Cache->GetItem(GetActualStyle(GetItem(prev->ItemNo)))->HyphenWidth;
    }
  }
  // 3. Finish the previous line.
  FinishPendingTab(st);
  int32_t extra = 0;
  FinishScreenLine(st, st.LineLeft + st.LineWidth, st.ParaStart, extra);
  st.LineExtra = extra;
  // 4. Indents and paragraph spacing.
  int32_t line_indent = 0, right_indent = 0, tab_left = 0;
  GetLineIndents(item_no, st.ParaStart, st.FirstParaItem, line_indent, right_indent, tab_left);
  line_indent = RV_XToDevice(line_indent, st.SAD);
  right_indent = RV_XToDevice(right_indent, st.SAD);
  st.TabLeft = RV_XToDevice(tab_left, st.SAD);
  st.RightIndent = right_indent;
  if (st.ParaStart && !GetItem(item_no)->GetBR()) {
    if (item_no > 0) st.Below += RV_YToDevice(rvstyle->ParaStyles()->Items(GetItem(item_no - 1)->ParaNo)->SpaceAfter, st.SAD);
    st.Below += RV_YToDevice(Para(item_no)->SpaceBefore, st.SAD);
  }
  // 5. The line's frame.
  st.LineWidth = (Para(item_no)->Options.Contains(rvpaoNoWrap) ? DocumentWidth : TextWidth) -
                 (right_indent + line_indent);
  st.LineLeft = st.SAD.LeftMargin + line_indent;
  st.CharsInLine = 0;
  st.HasAbsAligned = false;
}

void TCustomRVFormattedData::FormatItem(const AnsiString& display, const AnsiString& item_text, int32_t start_offs,
                                        int32_t length, int32_t item_no, TRVLineBuildState& st) {
  TCustomRVItemInfo* item = GetItem(item_no);
  const bool unicode = item->ItemOptions.Contains(rvioUnicodeText);
  const uint8_t opts = item->ItemOptions.ToBits();
  const uint16_t flags = GetFlags();
  bool new_line = false;
  if (!item->GetSameAsPrev() && start_offs == 0) {
    st.ParaStart = true;
    st.SpaceDropped = false;
    new_line = true;
  }
  const int32_t style = GetActualStyle(item);
  LoadStyle(style, item_no, st);
  TFontInfo* fi = GetRVStyle()->TextStyles()->Items(style);
  const int32_t ascent = st.Metric.tmAscent + ((flags & rvflExternalLeading) ? st.Metric.tmExternalLeading : 0) +
                         st.VShift;
  const int32_t descent = st.Metric.tmDescent - st.VShift;
  const bool prev_is_marker = item_no > 0 && GetItem(item_no - 1)->StyleNo == rvsListMarker;
  const bool jump_areas = (flags & rvflJumps) && fi->Jump;
  const int32_t jump_id = start_offs > 0 ? JumpCount - 1 : JumpCount;

  auto place = [&](int32_t pos, int32_t count, int32_t width, int32_t height) {
    auto d = std::make_unique<TRVDrawLineInfo>();
    d->ItemNo = item_no;
    d->Offs = pos + 1;
    d->Length = count;
    d->Width = width;
    d->Height = height;
    if (new_line) {
      d->FromNewLine = true;
      st.X = 0;
      st.Y = RV_LayoutSum(st.Y, st.LineExtra);
      st.LineExtra = 0;
      d->Top = st.NewLineTop();
      st.Above = ascent;
      st.Y = RV_LayoutSum(st.Y, st.Below, st.Above);
      st.Below = descent;
    } else {
      RaiseAscent(ascent, st);
      d->Top = st.Y - ascent;
      st.Below = std::max(st.Below, descent);
    }
    d->Left = RV_LayoutSum(st.X, st.LineLeft);
    st.X = RV_LayoutSum(st.X, width);
    st.CharsInLine += count;
    st.ParaStart = false;
    const int32_t index = st.DrawItemNo;
    InsertDrawItem(std::move(d), st);
    // An empty hyperlink item has no area (its id is -3): a zero-wide box would still take
    // a click on its edge for the next link's id.
    if (jump_areas && count > 0) AddJump(index, jump_id, fi->JumpCursor);
    new_line = false;
  };

  if (length == 0) {
    const int32_t h = st.Cache->GetItem(style)->HyphenHeight;
    if (item->GetSameAsPrev()) {
      new_line = false;
    } else {
      StartNewLine(item_no, !st.ParaStart, st);
      new_line = true;
    }
    place(start_offs, 0, 0, h);
    if (fi->Jump) item->JumpID = -3;
    return;
  }

  // Where the character whose last byte is `last` starts, when it is a space of several bytes
  // of a code-page item (a space written inside a shifted run); else -1. A line that breaks
  // after such a space ends before it, and the next line's start drops it whole.
  auto code_page_space_start = [&](int32_t last) -> int32_t {
    if (unicode || !ReadCodePageItem(item_no, item_text, st) || last < 0) return -1;
    const auto at = static_cast<size_t>(last);
    if (at >= st.CpCharEnd.size() || st.CpCharEnd[at] != last + 1) return -1;
    const auto u = static_cast<size_t>(st.CpUnitAt[at]);
    const int32_t first = u < st.CpByteOfUnit.size() ? st.CpByteOfUnit[u] : -1;
    if (first < 0 || first == last || u >= st.CpWide.size() || st.CpWide[u] != u' ' ||
        st.CpUnitAt[static_cast<size_t>(last + 1)] != static_cast<int32_t>(u) + 1)
      return -1;
    return first;
  };
  int32_t pos = start_offs;
  int32_t remaining = length;
  bool first_run = true;
  while (remaining > 0) {
    if (new_line) {
      StartNewLine(item_no, !st.ParaStart, st);
      st.X = 0;
      if ((flags & rvflDropWrapSpace) && !st.SpaceDropped && !st.ParaStart && remaining > 1) {
        // The space the line would start with: one byte, or all the bytes of a space character
        // of a code page (written inside a shifted run).
        int32_t space = RVU_IsSpace(item_text, pos + 1, opts) ? 1 : 0;
        if (space == 0 && !unicode && ReadCodePageItem(item_no, item_text, st)) {
          const auto at = static_cast<size_t>(pos);
          const auto u = static_cast<size_t>(st.CpUnitAt[at]);
          if (st.CpByteOfUnit[u] == pos && u < st.CpWide.size() && st.CpWide[u] == u' ' &&
              st.CpUnitAt[static_cast<size_t>(st.CpCharEnd[at])] == static_cast<int32_t>(u) + 1)
            space = st.CpCharEnd[at] - pos;
        }
        if (space > 0 && space < remaining) {
          pos += space;
          remaining -= space;
        }
      }
      st.SpaceDropped = false;
    }
    const int32_t avail = std::max(st.LineWidth - st.X, 0);
    int32_t count = remaining;
    if (st.MaxLength > 0) count = std::max(0, std::min(count, st.MaxLength - st.CharsInLine));
    int32_t fit = (st.MaxLength > 0 && st.CharsInLine >= st.MaxLength) || count == 0
                      ? 0
                      : FitChars(display, unicode, pos, count, avail, st, item_no);
    if (fit == 0) {
      if (new_line || (first_run && prev_is_marker)) {
        fit = 1;
        if (unicode && remaining > 1) {
          const WideString w = RVU_RawUnicodeToWideString(item_text.substr(static_cast<size_t>(pos) * 2, 4));
          if (w.size() == 2 && w[0] >= 0xD800 && w[0] <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF) fit = 2;
        } else if (!unicode && remaining > 1) {
          // The whole first character, all its bytes.
          const uint32_t cp = GetStyleCodePage(GetActualStyle(GetItem(item_no)));
          if (RVU_IsMultiByteCodePage(cp)) {
            const std::vector<TIconvChar> chars =
                RVU_CodePageChars(cp, item_text.substr(static_cast<size_t>(pos), std::min<size_t>(remaining, 16)));
            if (!chars.empty()) fit = std::min(static_cast<int32_t>(chars.front().Bytes), remaining);
          }
        }
        // A letter goes with its marks (and a character with all its bytes), however narrow
        // the line.
        if (unicode) {
          auto unit_at = [&](int32_t k) {
            const auto at = static_cast<size_t>(pos + k) * 2;
            return static_cast<char16_t>(static_cast<uint8_t>(item_text[at]) |
                                         (static_cast<uint8_t>(item_text[at + 1]) << 8));
          };
          while (fit < remaining) {
            // A mark outside the basic plane is read from its surrogate pair.
            const char16_t pair[2] = {unit_at(fit), fit + 1 < remaining ? unit_at(fit + 1) : u'\0'};
            const size_t m = RVU_MarkUnitsAt(pair, fit + 1 < remaining ? 2 : 1, 0);
            if (m == 0) break;
            fit += static_cast<int32_t>(m);
          }
        } else if (st.AdvItemNo == item_no && st.AdvCharEnd.size() > static_cast<size_t>(pos + remaining)) {
          while (fit < remaining && !st.AdvCharEnd[static_cast<size_t>(pos + fit)]) ++fit;
        }
      } else {
        st.X = 0;
        st.ParaStart = false;
        new_line = true;
        first_run = false;
        continue;
      }
    }
    int32_t piece = fit;
    bool dropped = false;
    if (fit < remaining) {
      int32_t b = -1;
      const bool one_beyond = remaining == fit + 1;
      bool by_chars = false;
      if (unicode) {
        // The search looks back from the first character that does not fit.
        // The character that does not fit is read whole (both units of a pair).
        const WideString w = RVU_RawUnicodeToWideString(item_text.substr(
            static_cast<size_t>(pos) * 2, static_cast<size_t>(std::min(remaining, fit + 2)) * 2));
        b = RVU_FindLineBreak(w.c_str(), fit, one_beyond);
        if (b >= fit + 1) b = -1;
      } else if ((by_chars = ReadCodePageItem(item_no, item_text, st))) {
        // Told by the characters, as for a UTF-16 item: the units from the line's first
        // character to the end of the one that does not fit, the break found among them
        // mapped back to the bytes of its character.
        const auto at = [&](int32_t byte) { return static_cast<size_t>(byte); };
        const int32_t u0 = st.CpUnitAt[at(pos)];
        const int32_t uf = st.CpUnitAt[at(pos + fit)];
        const int32_t after = std::min(st.CpCharEnd[at(pos + fit)], pos + remaining);
        const std::u16string w = st.CpWide.substr(at(u0), at(st.CpUnitAt[at(after)] - u0));
        const int32_t u = RVU_FindLineBreak(w.c_str(), uf - u0, after == pos + remaining);
        // b: the last byte of the character after which the line breaks (a space is one
        // byte in every page read so, and is dropped below as in a page of one byte a character).
        if (u >= 0 && u < uf - u0) b = st.CpCharEnd[at(st.CpByteOfUnit[at(u0 + u)])] - 1 - pos;
      }
      if (!unicode && b < 0) {
        // The last space; where the characters were read, only spaces the piece starts with
        // (after the previous item, a break the search above does not look at).
        const int32_t upto = std::min(one_beyond ? fit : fit + 1, remaining);
        if (by_chars) {
          for (int32_t k = 0; k < upto && item_text[static_cast<size_t>(pos + k)] == ' '; ++k) b = k;
        } else {
          for (int32_t k = upto - 1; k >= 0; --k)
            if (item_text[static_cast<size_t>(pos + k)] == ' ') {
              b = k;
              break;
            }
        }
      }
      if (b < 0 && (flags & rvflDropWrapSpace) && RVU_IsSpace(item_text, pos + fit + 1, opts)) {
        const bool last_char = fit == remaining - 1;
        const bool next_starts_line = item_no + 1 >= ItemCount() || !GetItem(item_no + 1)->GetSameAsPrev();
        if (!(last_char && next_starts_line)) b = fit;
      }
      if (b >= 0) {
        const int32_t wide_space = (flags & rvflDropWrapSpace) ? code_page_space_start(pos + b) : -1;
        if ((flags & rvflDropWrapSpace) && b > 0 && RVU_IsSpace(item_text, pos + b + 1, opts)) {
          piece = b;
          dropped = true;
        } else if (wide_space > pos) {
          piece = wide_space - pos;
        } else {
          piece = b + 1;
        }
      } else if (!new_line && !(prev_is_marker && first_run)) {
        st.X = 0;
        st.ParaStart = false;
        new_line = true;
        first_run = false;
        continue;
      }
    }
    // The rest fits, but the word at its end goes on in the next items: the word must fit
    // whole, else the line breaks before it (a word at a line start stays, as it would be
    // cut anyway).
    if (piece == remaining && start_offs + length == ItemLength(item_no) &&
        !Para(item_no)->Options.Contains(rvpaoNoWrap)) {
      bool mark_follows = false;
      const int32_t more = WordContinuationWidth(item_no, st, &mark_follows);
      if (more > 0 && MeasureRun(st, item_no, display, unicode, pos, remaining).cx + more > avail) {
        int32_t b = -1;
        const bool by_chars = !unicode && ReadCodePageItem(item_no, item_text, st);
        // Between the characters of a code-page item, told by them as in a UTF-16 item.
        auto code_page_break_at = [&](int32_t byte) {
          if (st.CpCharEnd[static_cast<size_t>(byte - 1)] != byte) return false;  // inside a character
          const auto u = static_cast<size_t>(st.CpUnitAt[static_cast<size_t>(byte)]);
          const std::u16string& w = st.CpWide;
          if (u == 0 || u >= w.size()) return false;
          const size_t before = u >= 2 && IsLowSurrogateUnit(w[u - 1]) && IsHighSurrogateUnit(w[u - 2]) ? u - 2 : u - 1;
          return BreakAllowedBetween(RVU_CodePointAt(w.data(), w.size(), before), RVU_CodePointAt(w.data(), w.size(), u));
        };
        for (int32_t k = remaining - 1; k >= 1 && b < 0; --k)
          if (unicode    ? ItemBreakAllowedAt(item_no, pos + k)
              : by_chars ? code_page_break_at(pos + k)
                         : item_text[static_cast<size_t>(pos + k - 1)] == ' ')
            b = k - 1;
        if (b >= 0) {
          dropped = (flags & rvflDropWrapSpace) && b > 0 && RVU_IsSpace(item_text, pos + b + 1, opts);
          const int32_t wide_space = (flags & rvflDropWrapSpace) && !dropped ? code_page_space_start(pos + b) : -1;
          piece = dropped ? b : wide_space > pos ? wide_space - pos : b + 1;
        } else if (!new_line && !(prev_is_marker && first_run)) {
          st.X = 0;
          st.ParaStart = false;
          new_line = true;
          first_run = false;
          continue;
        } else if (mark_follows) {
          // The word is cut anyway where the line ends: not between the letter that ends this
          // item and the mark that starts the next one, the letter goes on the next line.
          const int32_t last = LastClusterUnits(item_no, pos, remaining);
          if (last < remaining) piece = remaining - last;
        }
      }
    }
    // A line never ends inside a cluster: its pieces would be shaped apart.
    if (!dropped && piece > 0 && piece < remaining)
      piece = ClusterCutOfLine(item_no, item_text, unicode, st, pos, remaining, piece);
    TSize sz;
    {
      TRVItemPieceReading reading(*this, *st.Canvas, item_no, pos + 1);
      sz = Measure(*st.Canvas, display, unicode, pos, piece);
    }
    // A soft hyphen that ends the line gets its width when the next line starts.
    place(pos, piece, sz.cx, sz.cy);
    first_run = false;
    pos += piece + (dropped ? 1 : 0);
    remaining -= piece + (dropped ? 1 : 0);
    if (dropped) st.SpaceDropped = true;
    if (remaining > 0) {
      st.X = 0;
      st.ParaStart = false;
      new_line = true;
    }
  }
  if (start_offs == 0 && fi->Jump && remaining == 0) {
    item->JumpID = JumpCount;
    ++JumpCount;
  }
}

namespace {
// The space characters of a code-page item (GetItemSpaces), kept for the item whose lines are
// being justified: asked once per line, read once per text.
const std::vector<bool>& CodePageItemSpaces(TCustomRVData& data, int32_t item_no, const std::string& text,
                                            uint32_t cp) {
  thread_local uint32_t kept_cp = 0;
  thread_local std::string kept_text;
  thread_local std::vector<bool> kept_spaces;
  if (kept_cp != cp || kept_text != text) {
    kept_spaces = data.GetItemSpaces(item_no);
    kept_cp = cp;
    kept_text = text;
  }
  return kept_spaces;
}
}  // namespace

void TCustomRVFormattedData::FormatWords(int32_t item_no, TRVLineBuildState& st) {
  const AnsiString display = DisplayText(item_no, false);
  const AnsiString text = GetItemTextRaw(item_no);
  const int32_t len = ItemLength(item_no);
  TCustomRVItemInfo* item = GetItem(item_no);
  if (len == 0) {
    FormatItem(display, text, 0, 0, item_no, st);
    return;
  }
  const uint8_t opts = item->ItemOptions.ToBits();
  TFontInfo* fi = GetRVStyle()->TextStyles()->Items(GetActualStyle(item));
  // In a page whose characters may take several bytes a word ends at a character that is a
  // space, however it is written (inside a shifted run too), never at a space byte inside a
  // character: as lines are broken.
  const bool uni = item->ItemOptions.Contains(rvioUnicodeText);
  const uint32_t cp = uni ? 0 : GetStyleCodePage(GetActualStyle(item));
  std::vector<bool> spaces, starts;  // of each byte: a space's; the first of a character
  if (!uni && RVU_IsMultiByteCodePage(cp)) {
    spaces = GetItemSpaces(item_no);
    starts.assign(text.size() + 1, false);
    size_t at = 0;
    for (const TIconvChar& c : RVU_CodePageChars(cp, text)) {
      if (at < starts.size()) starts[at] = true;
      at += c.Bytes;
    }
  }
  auto space_at = [&](int32_t k) {
    return spaces.empty() ? RVU_IsSpace(display, k + 1, opts)
                          : static_cast<size_t>(k) < spaces.size() && spaces[static_cast<size_t>(k)];
  };
  auto next_char = [&](int32_t k) {
    ++k;
    while (!starts.empty() && k < len && !starts[static_cast<size_t>(k)]) ++k;
    return k;
  };
  int32_t done = 0;
  while (done < len) {
    int32_t end = done;
    if (space_at(end)) end = next_char(end);
    while (end < len && !space_at(end)) end = next_char(end);
    FormatItem(display, text, done, end - done, item_no, st);
    done = end;
  }
  // The whole item is one hyperlink: one id for all its words.
  if (fi->Jump && item->JumpID != JumpCount - 1) {
    item->JumpID = JumpCount;
    ++JumpCount;
  }
}

void TCustomRVFormattedData::FormatFullLineItem(int32_t item_no, TRVLineBuildState& st) {
  TCustomRVItemInfo* item = GetItem(item_no);
  TRVStyle* rvstyle = GetRVStyle();
  FinishPendingTab(st);
  int32_t extra = 0;
  FinishScreenLine(st, st.LineLeft + st.LineWidth, true, extra);
  st.Y = RV_LayoutSum(st.Y, extra);
  st.LineExtra = 0;
  st.SkipFinish = true;
  if (item_no > 0) st.Below += RV_YToDevice(rvstyle->ParaStyles()->Items(GetItem(item_no - 1)->ParaNo)->SpaceAfter, st.SAD);
  st.Below += RV_YToDevice(Para(item_no)->SpaceBefore, st.SAD);
  // Laid out for printing, an item with a print record of its own (a table, cut into parts
  // between rows over pages) gets that record as its draw item.
  std::unique_ptr<TRVDrawLineInfo> d;
  if (!(GetFlags() & rvflPrintingDrawItems) || !item->CreatePrintingDrawItem(this, st.SAD, d) || !d)
    d = std::make_unique<TRVDrawLineInfo>();
  d->ItemNo = item_no;
  d->FromNewLine = true;
  if (item->StyleNo == rvsBreak) {
    st.Below += RV_YToDevice(rvstyle->ParaStyles()->Items(0)->SpaceBefore, st.SAD);
    const int32_t h = RV_YToDevice(5, st.SAD);
    d->Left = st.SAD.LeftMargin;
    d->Top = st.NewLineTop();
    d->Width = TextWidth;
    d->Height = 2 * h + 1;
    st.Y = d->Top + h + 1;
    st.Below = st.Above = h;
  } else {
    TCustomRVParaInfo* p = Para(item_no);
    const int32_t li = RV_XToDevice(p->LeftIndent, st.SAD), ri = RV_XToDevice(p->RightIndent, st.SAD);
    st.LineWidth = TextWidth - (li + ri);
    int32_t dx = 0, descent = 1;
    auto* nt = static_cast<TRVNonTextItemInfo*>(item);
    nt->AdjustToDocWidth(st.LineWidth, d.get(), (GetFlags() & rvflExactMeasure) != 0, ItemCanvas(st), this, &st.SAD, dx,
                         descent, st.WidthFlag1, st.WidthFlag2);
    d->SetSize(RV_XToDevice(nt->GetWidth(), st.SAD), RV_YToDevice(nt->GetHeight(), st.SAD));
    d->Left = st.SAD.LeftMargin + li + dx;
    // An item wider than its line stays at the line's start (never before the left margin).
    if (p->Alignment == rvaRight)
      d->Left += std::max(st.LineWidth - d->Width, 0);
    else if (p->Alignment == rvaCenter)
      d->Left += std::max((st.LineWidth - d->Width) / 2, 0);
    d->Top = st.NewLineTop();
    st.Y = RV_LayoutSum(st.Y, st.Below, d->Height);
    st.Above = d->Height;
    st.Below = 0;
  }
  const int32_t index = st.DrawItemNo;
  InsertDrawItem(std::move(d), st);
  if (item->StyleNo != rvsBreak)
    item->BuildJumps(this, index, JumpCount, (GetFlags() & rvflJumps) ? &Jumps : nullptr);
  st.ParaStart = false;
  st.CharsInLine = 0;
  if (item->StyleNo != rvsBreak && item->GetBoolValue(4)) st.CurStyle = -1;
}

void TCustomRVFormattedData::PlaceRectItem(int32_t item_no, TRVLineBuildState& st) {
  TCustomRVItemInfo* item = GetItem(item_no);
  auto* ri = static_cast<TRVRectItemInfo*>(item);
  TRVStyle* rvstyle = GetRVStyle();
  TCustomRVParaInfo* p = Para(item_no);
  // Laid out for printing, a picture that may continue over pages gets a record of parts.
  std::unique_ptr<TRVDrawLineInfo> d = (GetFlags() & rvflPrintingDrawItems) && !dynamic_cast<TRVTabItemInfo*>(item)
                                           ? CreatePrintingDrawItem(ri, st.SAD)
                                           : std::make_unique<TRVDrawLineInfo>();
  d->ItemNo = item_no;
  int32_t dx = 0, descent = 1;
  const int32_t doc_width = TextWidth - RV_XToDevice(p->LeftIndent + p->RightIndent + p->FirstIndent, st.SAD);
  ri->AdjustToDocWidth(doc_width, d.get(), (GetFlags() & rvflExactMeasure) != 0, ItemCanvas(st), this, &st.SAD, dx,
                       descent, st.WidthFlag1, st.WidthFlag2);
  if (int32_t w, h; ri->GetDrawItemSize(w, h)) d->SetSize(w, h);
  d->SpaceBefore = ri->GetDrawItemSpaceBefore();
  int32_t width, height;
  if (item->GetBoolValueEx(5, rvstyle)) {
    width = d->Width;
    height = d->Height;
  } else {
    width = RV_XToDevice(ri->GetWidth(), st.SAD);
    height = RV_YToDevice(ri->GetHeight(), st.SAD);
    descent = RV_YToDevice(descent, st.SAD);
  }
  auto* tab = dynamic_cast<TRVTabItemInfo*>(item);
  TRVTabAlign tab_align = rvtaLeft;
  int32_t tab_stop = 0;
  AnsiString leader;
  const TRVBiDiMode bidi = GetParaBiDiMode(item->ParaNo);
  if (tab) {
    FinishPendingTab(st);
    const int32_t ts = tab->GetActualTextStyleNo(rvstyle);
    TRVFontInfoCacheItem* ci = st.Cache->GetItem(ts);
    height = ci->TextMetric.tmHeight;
    descent = ci->TextMetric.tmDescent;
    st.CurStyle = -1;
    rvstyle->GetNextTab(item->ParaNo, st.X + st.LineLeft, st.SAD, tab_stop, leader, tab_align, bidi, st.TabLeft,
                        st.RightIndent);
    width = tab_stop - (st.X + st.LineLeft);
    if (st.LineWidth >= st.X + width) {
      if (tab_align == rvtaRight)
        width = 0;
      else if (tab_align == rvtaCenter)
        width = std::max(width - (st.LineLeft + st.LineWidth - tab_stop), 0);
    }
  }
  // The vertical shift: the associated text style's, as a percentage of the item's height.
  int32_t shift = 0;
  const int32_t assoc = item->GetAssociatedTextStyleNo();
  if (assoc >= 0 && !tab) shift = height * rvstyle->TextStyles()->Items(assoc)->VShift / 100;
  const uint8_t valign = ri->GetVAlign();
  const bool absolute = valign >= 2 && valign <= 4;
  const bool on_line = item->GetSameAsPrev() &&
                       ((st.LineWidth >= st.X + width && !(st.MaxLength > 0 && st.CharsInLine == st.MaxLength)) ||
                        p->Options.Contains(rvpaoNoWrap) ||
                        (item_no > 0 && GetItem(item_no - 1)->StyleNo == rvsListMarker));
  const int32_t ascent = absolute ? 0 : valign == 1 ? height / 2 : height - descent;
  if (on_line) {
    RaiseAscent(ascent + shift, st);
    d->Top = st.Y - ascent - shift;
    if (!absolute) st.Below = std::max(st.Below, height - ascent - shift);
  } else {
    st.ParaStart = !item->GetSameAsPrev();
    StartNewLine(item_no, item->GetSameAsPrev(), st);
    st.X = 0;
    st.Y = RV_LayoutSum(st.Y, st.LineExtra);
    st.LineExtra = 0;
    d->Top = st.NewLineTop();
    st.Above = ascent + shift;
    st.Y = RV_LayoutSum(st.Y, st.Below, st.Above);
    st.Below = absolute ? 0 : height - st.Above;
    d->FromNewLine = true;
  }
  if (absolute) st.HasAbsAligned = true;
  d->Left = RV_LayoutSum(st.X, st.LineLeft, dx);
  d->Width = width;
  d->Height = height;
  d->Offs = d->Length = 0;
  st.X = RV_LayoutSum(st.X, width, dx);
  st.CharsInLine += 1;
  st.ParaStart = false;
  const int32_t index = st.DrawItemNo;
  InsertDrawItem(std::move(d), st);
  if (tab) {
    TRVDrawLineInfo* td = DrawLines[index];
    rvstyle->GetNextTab(item->ParaNo, td->Left, st.SAD, tab_stop, leader, tab_align, bidi, st.TabLeft,
                        st.RightIndent);
    tab->Leader = leader;
    int32_t w = tab_stop - td->Left;
    if (tab_align == rvtaRight || tab_align == rvtaCenter) {
      w = tab_align == rvtaRight ? 0 : std::max(w - (st.LineLeft + st.LineWidth - tab_stop), 0);
      st.PendingTab = index;
      st.TabAlign = tab_align;
      st.TabPos = tab_stop;
    }
    st.X += w - td->Width;
    td->Width = w;
  }
  if (item->GetBoolValueEx(1, rvstyle)) {
    if (GetFlags() & rvflJumps) AddJump(index, JumpCount, item->GetHypertextCursor(rvstyle));
    item->JumpID = JumpCount++;
  }
  if (item->GetBoolValue(4)) st.CurStyle = -1;
}

// ---- Finishing lines -------------------------------------------------------------------------------

void TCustomRVFormattedData::FinishPendingTab(TRVLineBuildState& st) {
  if (st.PendingTab < 0) return;
  TRVDrawLineInfo* s = DrawLines[st.PendingTab];
  TRVDrawLineInfo* last = DrawLines[st.DrawItemNo - 1];
  const int32_t r = last->Left + last->Width;
  const int32_t tab_pos = std::min(st.TabPos, st.LineLeft + st.LineWidth);
  int32_t m = 0;
  if (st.TabAlign == rvtaRight)
    m = tab_pos - r;
  else if (st.TabAlign == rvtaCenter)
    m = (2 * tab_pos - s->Left - s->Width - r) / 2;
  m = std::max(m, 0);
  s->Width += m;
  for (int32_t i = st.PendingTab + 1; i < st.DrawItemNo; ++i) DrawLines[i]->Left += m;
  st.X += m;
  st.PendingTab = -1;
}

void TCustomRVFormattedData::AlignAbsoluteItems(int32_t first, int32_t last, int32_t& growth) {
  auto valign = [&](int32_t i) -> uint8_t {
    auto* ri = dynamic_cast<TRVRectItemInfo*>(GetItem(DrawLines[i]->ItemNo));
    return ri ? ri->GetVAlign() : 0;
  };
  auto is_abs = [&](int32_t i) { return valign(i) >= 2 && valign(i) <= 4; };
  int32_t t0 = DrawLines[first]->Top, b0 = DrawLines[first]->Top;
  bool any = false;
  for (int32_t i = first; i <= last; ++i) {
    if (is_abs(i)) continue;
    TRVDrawLineInfo* d = DrawLines[i];
    t0 = any ? std::min(t0, d->Top) : d->Top;
    b0 = std::max(b0, d->Top + d->Height);
    any = true;
  }
  for (int32_t i = first; i <= last; ++i) {
    if (!is_abs(i)) continue;
    TRVDrawLineInfo* d = DrawLines[i];
    switch (valign(i)) {
      case 2: d->Top = t0; break;
      case 3: d->Top = b0 - d->Height; break;
      default: d->Top = (t0 + b0 - d->Height) / 2; break;
    }
  }
  int32_t t1 = INT32_MAX, b1 = INT32_MIN;
  for (int32_t i = first; i <= last; ++i) {
    t1 = std::min(t1, DrawLines[i]->Top);
    b1 = std::max(b1, DrawLines[i]->Top + DrawLines[i]->Height);
  }
  if (t1 < t0) {
    for (int32_t i = first; i <= last; ++i) DrawLines[i]->Top += t0 - t1;
    b1 += t0 - t1;
  }
  growth = std::max(b1 - b0, 0);
}

void TCustomRVFormattedData::FinishScreenLine(TRVLineBuildState& st, int32_t right_edge, bool is_para_end,
                                              int32_t& extra) {
  extra = 0;
  if (st.SkipFinish) {
    st.SkipFinish = false;
    return;
  }
  const int32_t count = st.DrawItemNo;
  if (count == 0) return;
  TRVDrawLineInfo* d = DrawLines[count - 1];
  if (IsFullLineItem(d->ItemNo)) return;
  int32_t first = count - 1;
  while (first > 0 && !DrawLines[first]->FromNewLine) --first;
  TCustomRVParaInfo* p = Para(d->ItemNo);
  const TRVBiDiMode b = GetParaBiDiMode(GetItem(d->ItemNo)->ParaNo);
  TRVAlignment a = p->Alignment;
  if (a == rvaJustify && b != rvbdUnspecified) a = rvaLeft;
  int32_t f = 0;
  if (!(a == rvaLeft || (a == rvaJustify && is_para_end))) {
    f = right_edge - (d->Left + d->Width);
    if (a == rvaCenter) f = std::max(f / 2, 0);
    // A line wider than the room it has, aligned to the right, starts at the left margin at
    // the earliest (centred it never moves left).
    if (a == rvaRight) f = std::max(f, std::min(st.SAD.LeftMargin - DrawLines[first]->Left, 0));
  }
  int32_t growth = 0;
  if (st.HasAbsAligned) AlignAbsoluteItems(first, count - 1, growth);
  int32_t l = 0;
  if (p->LineSpacingType == rvlsSpaceBetween) {
    l = p->LineSpacing >= 0 ? RV_YToDevice(p->LineSpacing, st.SAD) : 0;
  } else if (p->LineSpacing >= 50) {
    int32_t top = INT32_MAX, bottom = INT32_MIN;
    for (int32_t i = first; i < count; ++i) {
      TRVDrawLineInfo* di = DrawLines[i];
      if (GetItem(di->ItemNo)->StyleNo < 0) continue;
      top = std::min(top, di->Top);
      bottom = std::max(bottom, di->Top + di->Height);
    }
    if (top != INT32_MAX) l = RVLayoutBounds((int64_t{bottom} - top) * (p->LineSpacing - 100) / 100);
  }
  if (l != 0)
    for (int32_t i = first; i < count; ++i) DrawLines[i]->ExtraSpaceBelow = l;
  extra = RV_LayoutSum(l, growth);
  if (a != rvaJustify || is_para_end) {
    if (f != 0)
      for (int32_t i = first; i < count; ++i) DrawLines[i]->Left += f;
  } else if (count - 1 > first) {
    int32_t last_tab = first;
    for (int32_t i = count - 1; i > first; --i)
      if (GetItem(DrawLines[i]->ItemNo)->StyleNo == rvsTab) {
        last_tab = i;
        break;
      }
    auto starts_with_space = [&](int32_t i) {
      TRVDrawLineInfo* di = DrawLines[i];
      TCustomRVItemInfo* item = GetItem(di->ItemNo);
      if (item->StyleNo < 0 || di->Length <= 0) return false;
      const uint32_t cp = item->ItemOptions.Contains(rvioUnicodeText) ? 0 : GetStyleCodePage(GetActualStyle(item));
      if (cp != 0 && RVU_IsMultiByteCodePage(cp)) {
        // A space character, however its page writes it (inside a shifted run too).
        const std::vector<bool>& spaces = CodePageItemSpaces(*this, di->ItemNo, Items().StringRef(di->ItemNo), cp);
        return static_cast<size_t>(di->Offs - 1) < spaces.size() && spaces[static_cast<size_t>(di->Offs - 1)];
      }
      return RVU_IsSpace(Items().StringRef(di->ItemNo), di->Offs, GetItemOptions(di->ItemNo));
    };
    int32_t n = 0;
    for (int32_t i = count - 1; i > last_tab; --i)
      if (starts_with_space(i)) ++n;
    for (int32_t i = last_tab + 1; i < count; ++i) {
      TRVDrawLineInfo* di = DrawLines[i];
      if (n > 0 && starts_with_space(i)) {
        const int32_t t = f / n;
        di->SpaceBefore = t;
        di->Width += t;
        f -= t;
        --n;
      }
      if (!di->FromNewLine) di->Left = DrawLines[i - 1]->Left + DrawLines[i - 1]->Width;
    }
  }
  if (b != rvbdUnspecified) ReorderBiDiLine(first, count - 1, b, p, st.SAD);
}

void TCustomRVFormattedData::ReorderBiDiLine(int32_t first, int32_t last, TRVBiDiMode para_bidi,
                                             TCustomRVParaInfo* para, const TRVScreenAndDevice& sad) {
  TRVDrawLineInfo* d0 = DrawLines[first];
  TCustomRVItemInfo* item0 = GetItem(d0->ItemNo);
  if (para_bidi == rvbdRightToLeft && !item0->GetSameAsPrev() && (item0->StyleNo < 0 || d0->Offs <= 1)) {
    // A paragraph's first line moves left by its first-line indent; a list item's marker
    // line has its place from the level's indents and moves right by the marker's own
    // right-to-left shift (the part of the marker beyond its indent).
    // The marker's shift of this pass: printing lays out in device pixels.
    const int32_t fi = item0->StyleNo == rvsListMarker
                           ? -static_cast<TRVMarkerItemInfo*>(item0)->GetDrawItemHShift()
                           : RV_XToDevice(para->FirstIndent, sad);
    for (int32_t i = first; i <= last; ++i) DrawLines[i]->Left -= fi;
  }
  const int32_t n = last - first + 1;
  if (n <= 1) return;
  std::vector<int32_t> start_dir(static_cast<size_t>(n)), gap(static_cast<size_t>(n));
  const int32_t bdir = para_bidi == rvbdRightToLeft ? 2 : 1;
  for (int32_t k = 0; k < n; ++k) {
    TRVDrawLineInfo* d = DrawLines[first + k];
    TCustomRVItemInfo* item = GetItem(d->ItemNo);
    int32_t def = bdir;
    if (item->StyleNo >= 0) {
      TFontInfo* fi = GetRVStyle()->TextStyles()->Items(GetActualStyle(item));
      if (fi->BiDiMode != rvbdUnspecified) def = fi->BiDiMode == rvbdRightToLeft ? 2 : 1;
    }
    start_dir[static_cast<size_t>(k)] = def;
    if (item->StyleNo >= 0 && d->Length > 0) {
      const AnsiString piece = DrawLines.GetSubString(first + k, this);
      WideString w = IsUnicodeItem(d->ItemNo)
                         ? RVU_RawUnicodeToWideString(piece)
                         : RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(GetStyleCodePage(GetActualStyle(item)), piece));
      // The item's direction: that of its first strong character (a leading space or
      // digit does not decide it).
      for (char16_t ch : w)
        if (const int32_t dir = CharDirection(ch)) {
          start_dir[static_cast<size_t>(k)] = dir;
          break;
        }
    }
    gap[static_cast<size_t>(k)] =
        k == 0 ? 0 : d->Left - DrawLines[first + k - 1]->Left - DrawLines[first + k - 1]->Width;
  }
  // Visual order by embedding levels, item by item: the paragraph's direction is level 0
  // (left to right) or 1 (right to left); an item of the other direction goes one level
  // up. From the highest level down to 1, every run of items at that level or above is
  // reversed. A run of the other direction thus stays whole, in its own order, where it
  // stands (inserting each item next to the previous one would split it).
  const int32_t base = bdir == 2 ? 1 : 0;
  std::vector<int32_t> level(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const bool rtl_item = start_dir[static_cast<size_t>(k)] == 2;
    level[static_cast<size_t>(k)] = rtl_item == (base == 1) ? base : base + 1;
  }
  std::vector<int32_t> visual(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) visual[static_cast<size_t>(k)] = k;
  for (int32_t lv = base + 1; lv >= 1; --lv) {
    for (int32_t i = 0; i < n;) {
      if (level[static_cast<size_t>(visual[static_cast<size_t>(i)])] < lv) {
        ++i;
        continue;
      }
      int32_t j = i;
      while (j < n && level[static_cast<size_t>(visual[static_cast<size_t>(j)])] >= lv) ++j;
      std::reverse(visual.begin() + i, visual.begin() + j);
      i = j;
    }
  }
  int32_t x = d0->Left;
  for (int32_t k : visual) {
    TRVDrawLineInfo* d = DrawLines[first + k];
    d->Left = x;
    x += d->Width + gap[static_cast<size_t>(k)];
  }
}

}  // namespace pelvar
