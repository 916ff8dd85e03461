// Bullets and hotspots: an image of an image list inline in the text, a hotspot being a
// bullet that is a hyperlink with its own image while hot. Their size, painting, native
// format (the list named by its Tag), RTF picture and HTML image, and the shared routines
// that write list images to RTF and to the picture files of an HTML export.
#include <algorithm>

#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVBounds.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

// ---- Size and properties ---------------------------------------------------------------------

int32_t TRVBulletItemInfo::GetImageIndex(bool) const { return ImageIndex; }

// With no image list both size methods give 0, so callers need no check of their own and such a
// bullet takes up just its spacing.
int32_t TRVBulletItemInfo::GetImageWidth(TRVStyle*) const { return ImageList ? ImageList->Width() : 0; }

int32_t TRVBulletItemInfo::GetImageHeight(TRVStyle*) const { return ImageList ? ImageList->Height() : 0; }

// Spacing counts on both sides: a 16-pixel image with Spacing 1 needs 18 pixels. When sad is
// given, the sum is converted to device pixels, otherwise it is returned as it is.
int32_t TRVBulletItemInfo::GetMinWidth(const TRVScreenAndDevice* sad, TCanvas*, TCustomRVData*) {
  const int32_t w = GetImageWidth() + 2 * Spacing;
  return sad ? RV_XToDevice(w, *sad) : w;
}

bool TRVBulletItemInfo::GetBoolValue(int32_t ordinal) const {
  switch (ordinal) {
    case 1: return ImageList != nullptr;
    case 3: return true;
    default: return TRVRectItemInfo::GetBoolValue(ordinal);
  }
}

// The list pointer is copied, not the list, so both items then draw from the same images.
void TRVBulletItemInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVBulletItemInfo*>(source)) {
    ImageList = s->ImageList;
    ImageIndex = s->ImageIndex;
    NoHTMLImageSize = s->NoHTMLImageSize;
  }
  // A source that is some other rectangular item still passes on its alignment, shift and spacing,
  // while the image fields above keep their values.
  if (auto* r = dynamic_cast<TRVRectItemInfo*>(source)) {
    MinHeightOnPage = r->MinHeightOnPage;
    VAlign = r->VAlign;
    VShift = r->VShift;
    VShiftAbs = r->VShiftAbs;
    Spacing = r->Spacing;
  }
  TRVRectItemInfo::Assign(source);
}

// Copying from a plain bullet leaves HotImageIndex as it was, since such a source has no hot image
// to give.
void TRVHotspotItemInfo::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVHotspotItemInfo*>(source)) HotImageIndex = s->HotImageIndex;
  TRVBulletItemInfo::Assign(source);
}

bool TRVHotspotItemInfo::GetBoolValueEx(int32_t ordinal, TRVStyle* rvstyle) const {
  switch (ordinal) {
    case 1:
    case 2:
    case 4: return true;
    // A hotspot whose two indexes are equal looks the same hot or not, so this answer is false for
    // it.
    case 3: return ImageIndex != HotImageIndex;
    default: return TRVBulletItemInfo::GetBoolValueEx(ordinal, rvstyle);
  }
}

// JumpID counts from the document's FirstJumpNo: with FirstJumpNo 10 and JumpID 3 the jump
// reported is 13. Without rvdata nothing happens.
void TRVHotspotItemInfo::Execute(TCustomRVData* rvdata) {
  if (rvdata) rvdata->DoJump(rvdata->FirstJumpNo + JumpID);
}

void TRVHotGraphicItemInfo::Execute(TCustomRVData* rvdata) {
  if (rvdata) rvdata->DoJump(rvdata->FirstJumpNo + JumpID);
}

// ---- Painting ------------------------------------------------------------------------------------

void TRVBulletItemInfo::Paint(int32_t x, int32_t y, TCanvas& canvas, uint32_t state, TRVStyle* style,
                              TRVDrawLineInfo*) {
  const int32_t s = Spacing;
  // clNone means the image is drawn without a selection tint. It stays so for a selected bullet
  // when there is no style to take the colour from.
  TColor blend = clNone;
  if ((state & ipsSelected) && style) blend = (state & ipsControlFocused) ? style->SelColor : style->InactiveSelColor;
  // The image is inset by the spacing, which stays unpainted. A plain bullet ignores the hover
  // flag in GetImageIndex and gives the same index either way.
  if (ImageList) ImageList->Draw(canvas, x + s, y + s, GetImageIndex((state & ipsHover) != 0), blend);
  if ((state & ipsCurrent) && style && style->CurrentItemColor != clNone) {
    // Only the outline: a filling brush would hide the image.
    canvas.Pen().Color = style->CurrentItemColor;
    canvas.Pen().Width = 1;
    canvas.Pen().Style = psSolid;
    canvas.Brush().SetStyle(bsClear);
    // The outline encloses the spacing too: a 16 by 16 image with Spacing 1 gets a rectangle 18
    // wide and 18 high, starting at x, y.
    canvas.Rectangle(x, y, x + GetImageWidth() + 2 * s, y + GetImageHeight() + 2 * s);
  }
}

// Draws the normal image at the corner, with neither spacing nor selection colour. The result is
// true even without a list, and the bitmap then keeps what it held.
bool TRVBulletItemInfo::PrintToBitmap(TBitmap& bitmap) {
  if (ImageList) {
    TRVPixelCanvas canvas(bitmap.Image);
    ImageList->Draw(canvas, 0, 0, ImageIndex);
  }
  return true;
}

// ---- Native format -------------------------------------------------------------------------------

int32_t TRVBulletItemInfo::GetRVFExtraPropertyCount() const {
  // SaveRVF puts this count in the item header, so each condition here must match one in
  // SaveRVFExtraProperties; a mismatch would make a reader take the wrong number of lines. The
  // flags add 0 or 1: VShift 3, Spacing 5 and a non-empty Alt add 3 to the base count.
  return TRVRectItemInfo::GetRVFExtraPropertyCount() + (VShift != 0) + VShiftAbs + (Spacing != 1) +
         NoHTMLImageSize + !Alt.empty();
}

void TRVBulletItemInfo::SaveRVFExtraProperties(TStream& stream) {
  TRVRectItemInfo::SaveRVFExtraProperties(stream);
  if (VShift != 0) RVFWriteExtraIntProperty(stream, 1, VShift);
  if (VShiftAbs) RVFWriteExtraIntProperty(stream, 2, 1);
  // A Spacing of 1 is left out, so 1 has to remain the value an item has before its properties are
  // read.
  if (Spacing != 1) RVFWriteExtraIntProperty(stream, 9, Spacing);
  if (NoHTMLImageSize) RVFWriteExtraIntProperty(stream, 12, 1);
  // String properties are numbered apart from the integer ones: 2 is Alt here and VShiftAbs above.
  if (!Alt.empty()) RVFWriteExtraStrProperty(stream, 2, Alt);
}

bool TRVBulletItemInfo::SetExtraIntProperty(int32_t index, int32_t v) {
  switch (index) {
    // Values within the bounds every reader keeps (RVBounds.h).
    case 1: VShift = RVMeasureBounds(v); return true;
    case 2: VShiftAbs = v != 0; return true;
    case 9: Spacing = RVPictureSpacingBounds(v); return true;
    case 12: NoHTMLImageSize = v != 0; return true;
    default: return TRVRectItemInfo::SetExtraIntProperty(index, v);
  }
}

bool TRVBulletItemInfo::GetExtraIntProperty(int32_t index, int32_t& v) const {
  switch (index) {
    case 1: v = VShift; return true;
    case 2: v = VShiftAbs; return true;
    case 9: v = Spacing; return true;
    case 12: v = NoHTMLImageSize; return true;
    default: return TRVRectItemInfo::GetExtraIntProperty(index, v);
  }
}

// The index is that of the string properties, so 2 reaches Alt and not VShiftAbs. The comma
// expression assigns first and then returns true.
bool TRVBulletItemInfo::SetExtraStrProperty(int32_t index, const AnsiString& value) {
  if (index == 2) return Alt = value, true;
  return TRVRectItemInfo::SetExtraStrProperty(index, value);
}

bool TRVBulletItemInfo::GetExtraStrProperty(int32_t index, AnsiString& value) const {
  if (index == 2) return value = Alt, true;
  return TRVRectItemInfo::GetExtraStrProperty(index, value);
}

AnsiString TRVBulletItemInfo::SaveRVFHeaderTail(TCustomRVData*) {
  // The list is saved by its Tag, not its contents, so the owner must find the same list from that
  // number on reading. A bullet without a list writes 0.
  const int32_t tag = ImageList ? static_cast<int32_t>(ImageList->Tag()) : 0;
  return Format("%d %d", {tag, ImageIndex});
}

AnsiString TRVHotspotItemInfo::SaveRVFHeaderTail(TCustomRVData* rvdata) {
  // The hot index goes last, so the start of the tail can be read as that of a plain bullet. List
  // 7 with images 2 and 3 gives "7 2 3".
  return Format("%s %d", {TRVBulletItemInfo::SaveRVFHeaderTail(rvdata), HotImageIndex});
}

// With no list there is nothing to check against, and the index is accepted as read. An index at
// or past the end of the list sets warning bit 8, whether or not the read then goes on.
bool TRVBulletItemInfo::ReadImageIndex(const char*& p, TCustomRVData* rvdata, int32_t& index) {
  if (!RVFReadInteger(p, index)) return false;
  if (!ImageList || index < ImageList->Count()) return true;
  if (rvdata) rvdata->SetRVFWarnings(rvdata->GetRVFWarnings() | 8);
  // The option decides between giving up and using the first image. With a list of 4 images, index
  // 4 becomes 0 when the option is set; otherwise the read fails.
  if (!rvdata || !rvdata->GetRVFOptions().Contains(rvfoConvLargeImageIdxToZero)) return false;
  index = 0;
  return true;
}

bool TRVBulletItemInfo::ReadRVFHeaderTail(const char*& p, TCustomRVData* rvdata) {
  int32_t tag = 0;
  if (!RVFReadInteger(p, tag)) return false;
  // The list first, so that the index can be checked against it.
  const char* q = p;
  // A trial read through q, leaving p in place, so that a tail with no index fails before the
  // owner is asked for a list. ReadImageIndex then reads the same number again from p.
  int32_t index = 0;
  if (!RVFReadInteger(q, index)) return false;
  ImageList = rvdata ? dynamic_cast<TCustomImageList*>(rvdata->DoRVFImageListNeeded(tag)) : nullptr;
  return ReadImageIndex(p, rvdata, ImageIndex);
}

bool TRVHotspotItemInfo::ReadRVFHeaderTail(const char*& p, TCustomRVData* rvdata) {
  if (!TRVBulletItemInfo::ReadRVFHeaderTail(p, rvdata)) return false;
  const char* q = p;
  while (*q == ' ') ++q;
  // A tail that ends after the normal index is accepted, and the hotspot then shows the same image
  // when hot. Thus "7 2" reads like "7 2 2".
  if (*q == 0 || *q == '\r' || *q == '\n') {
    HotImageIndex = ImageIndex;
    return true;
  }
  return ReadImageIndex(p, rvdata, HotImageIndex);
}

bool TRVBulletItemInfo::ReadRVFLine(const AnsiString& s, TCustomRVData*, int32_t&, bool&, AnsiString& name,
                                    int32_t line_no, int32_t, int32_t) {
  // The lines come in the order SaveRVF writes them: the name first, then one property a line.
  if (line_no == 0)
    name = s;
  else
    ReadRVFExtraProperty(s);
  return true;
}

void TRVBulletItemInfo::SaveRVF(TStream& stream, TCustomRVData* rvdata, int32_t, int32_t para_no,
                                const AnsiString& name, int32_t, bool force_same_as_prev) {
  const bool tags_strings = rvdata && rvdata->GetOptions().Contains(rvoTagsArePChars);
  // The 1 added to the property count stands for the name line, which follows the header.
  RVFWriteItemHeader(stream, StyleNo, GetRVFExtraPropertyCount() + 1,
                     RVFSaveParaNo(para_no, rvdata, force_same_as_prev),
                     RVFGetItemOptions(ItemOptions, force_same_as_prev), 0, RVFSaveTag(tags_strings, Tag),
                     SaveRVFHeaderTail(rvdata));
  RVFWriteLine(stream, name);
  SaveRVFExtraProperties(stream);
}

// ---- RTF -------------------------------------------------------------------------------------------
namespace {

// Writes the lowest byte first and drops what does not fit in the given bytes: 0x020B in 2 bytes
// becomes 0B 02.
void AppendLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The device-independent bitmap of a bitmap file: the file without its 14-byte header.
std::string DibOf(const TBitmap& b) {
  TMemoryStream m;
  b.SaveToStream(m);
  std::string bytes(static_cast<size_t>(m.Size()), '\0');
  m.SetPosition(0);
  if (!bytes.empty()) m.ReadBuffer(bytes.data(), m.Size());
  // A result of 14 bytes or fewer holds no bitmap data, and substr would throw if there were fewer
  // than 14, so an empty string is returned instead.
  return bytes.size() > 14 ? bytes.substr(14) : std::string();
}

// A metafile (no placeable header) that paints the bitmap at its own size: window origin
// and extent, one stretched-DIB record, the end record.
std::string MetafileOfBitmap(const TBitmap& b) {
  const std::string dib = DibOf(b);
  const uint16_t w = static_cast<uint16_t>(b.Width()), h = static_cast<uint16_t>(b.Height());
  std::string recs;
  // Record sizes are counted in 16-bit words and include their own 4-byte size and 2-byte function
  // number, hence the 6. The window origin has 4 bytes of parameters, so its size is (6 + 4) / 2 =
  // 5 words.
  auto record = [&](uint16_t func, const std::string& params) {
    AppendLe(recs, static_cast<uint32_t>((6 + params.size()) / 2), 4);
    AppendLe(recs, func, 2);
    recs += params;
  };
  std::string p;
  AppendLe(p, 0, 2), AppendLe(p, 0, 2);
  record(0x020B, p);  // SETWINDOWORG y, x
  p.clear();
  AppendLe(p, h, 2), AppendLe(p, w, 2);
  record(0x020C, p);  // SETWINDOWEXT y, x
  p.clear();
  AppendLe(p, 0x00CC0020u, 4);  // SRCCOPY
  AppendLe(p, 0, 2);            // DIB_RGB_COLORS
  AppendLe(p, h, 2), AppendLe(p, w, 2), AppendLe(p, 0, 2), AppendLe(p, 0, 2);  // source height, width, y, x
  AppendLe(p, h, 2), AppendLe(p, w, 2), AppendLe(p, 0, 2), AppendLe(p, 0, 2);  // destination height, width, y, x
  p += dib;
  // The header must state the size of the largest record. That is this one: even before the bitmap
  // its parameters take 22 bytes, making 14 words, against 5 or 3 for the others.
  const uint32_t max_record = static_cast<uint32_t>((6 + p.size()) / 2);
  record(0x0F43, p);  // STRETCHDIB
  record(0x0000, std::string());  // EOF
  std::string mf;
  AppendLe(mf, 1, 2);       // in memory
  AppendLe(mf, 9, 2);       // header words
  AppendLe(mf, 0x0300, 2);  // version
  // The whole length in words, including the 18 bytes of this header. It needs the finished
  // records, which is why they are built first in a string of their own.
  AppendLe(mf, static_cast<uint32_t>((18 + recs.size()) / 2), 4);
  AppendLe(mf, 0, 2);  // objects
  AppendLe(mf, max_record, 4);
  AppendLe(mf, 0, 2);
  return mf + recs;
}

}  // namespace

void RTFImageListImage(TStream& stream, TCustomImageList* image_list, int32_t image_index, uint8_t rtf_options) {
  // Nothing is written for a missing list or an index outside it, so no empty picture group gets
  // into the RTF.
  if (!image_list || image_index < 0 || image_index >= image_list->Count()) return;
  TBitmap b;
  image_list->GetBitmap(image_index, b);
  auto w = [&](const AnsiString& s) { RV_StreamWrite(stream, s); };
  w("{\\pict");
  if (TRVRTFOptions::FromBits(rtf_options).Contains(rvrtfSaveBitmapDefault)) {
    const AnsiString hex = RVFSavePicture(b);
    // The goal sizes are in twips, 1440 to the inch, so 15 a pixel assumes 96 pixels to the inch:
    // a 16-pixel image gets 240.
    w(Format("\\dibitmap0\\wbmwidthbytes%d\\picw%d\\pich%d\\picwgoal%d\\pichgoal%d ",
             {b.BytesPerScanLine(), b.Width(), b.Height(), b.Width() * 15, b.Height() * 15}));
    // The first 28 hex digits are the 14-byte header of a bitmap file, which the RTF bitmap must
    // not contain. Shorter data leaves the picture empty.
    w(hex.size() > 28 ? hex.substr(28) : AnsiString());
  } else {
    // No metafile recorder here: the metafile carries the bitmap itself, so the image is
    // kept whole either way. The goal size (twips) gives the size to show: readers take
    // the pixel sizes of a metafile for hundredths of millimetres.
    w(Format("\\wmetafile1\\picw%d\\pich%d\\picwgoal%d\\pichgoal%d ",
             {b.Width(), b.Height(), b.Width() * 15, b.Height() * 15}));
    w(RVFStringToHex(MetafileOfBitmap(b)));
  }
  w("}");
}

void TRVBulletItemInfo::SaveRTF(TStream& stream, TCustomRVData* rvdata, int32_t, const AnsiString&, double, int32_t,
                                TRVColorList&) {
  // Without rvdata the options are an empty set, which selects the metafile form.
  RTFImageListImage(stream, ImageList, ImageIndex, rvdata ? rvdata->GetRTFOptions().ToBits() : 0);
}

// ---- HTML ------------------------------------------------------------------------------------------

void HTMLBulletLocation(TCustomImageList* image_list, int32_t image_index, TGraphic* graphic,
                        TRVHTMLBulletList& bullet_list, uint32_t save_options, TColor back_color,
                        int32_t& image_counter, const AnsiString& image_prefix, const AnsiString& path,
                        TCustomRVData* rvdata, AnsiString& location) {
  // An image already written with the same list, index, graphic and background is reused, so a
  // bullet repeated in a long list costs one picture file. The background belongs to the key
  // because it is painted into the file.
  for (const TRVHTMLBulletInfo& b : bullet_list.Items)
    if (b.ImageList == image_list && b.ImageIndex == image_index && b.Graphic == graphic &&
        b.BackColor == back_color) {
      location = b.FileName;
      return;
    }
  TBitmap bmp;
  // The list takes precedence when both sources are given. With neither, the bitmap keeps its
  // initial size.
  if (image_list) {
    bmp.Image = TPixelImage(image_list->Width(), image_list->Height());
  } else if (graphic) {
    bmp.Image = TPixelImage(graphic->Width(), graphic->Height());
  }
  {
    // The background is painted first so that it shows through the transparent parts of the image.
    // The pen takes the same colour, or the rectangle would leave an outline around the picture.
    TRVPixelCanvas canvas(bmp.Image);
    canvas.Brush().SetColor(back_color);
    canvas.Pen().Color = back_color;
    canvas.Rectangle(0, 0, bmp.Width(), bmp.Height());
    if (image_list)
      image_list->Draw(canvas, 0, 0, image_index);
    else if (graphic)
      canvas.Draw(0, 0, graphic);
  }
  location.clear();
  if (rvdata)
    location = RV_GetHTMLPath(rvdata->SavePicture(rvsfHTML, image_prefix, path, image_counter, (save_options & 1) != 0,
                                                  back_color, &bmp),
                              save_options, 0);
  // Remembered under the same four values the search at the top compares, so the next call for
  // this image returns this location.
  bullet_list.Items.push_back({location, image_list, image_index, back_color, graphic});
}

// A shift of 25 percent on a 16-pixel image gives 4px, while an absolute shift of 3 gives 3px. The
// result is empty when there is nothing to shift, when the image has no height, or when VAlign is
// not 0.
AnsiString TRVBulletItemInfo::GetVShiftCSS() const {
  const int32_t h = GetImageHeight();
  if (VShift == 0 || h == 0 || VAlign != 0) return AnsiString();
  // A percentage of the height, rounded to the nearest pixel.
  const int32_t v = VShiftAbs ? VShift : MulDiv(h, VShift, 100);
  // In pixels, as for pictures: a standards-mode page ignores a length without its unit.
  return Format("vertical-align : %dpx", {v});
}

void TRVBulletItemInfo::SaveToHTML(TStream& stream, TCustomRVData* rvdata, int32_t item_no, const AnsiString&,
                                   const AnsiString& path, const AnsiString& images_prefix, int32_t& image_save_no,
                                   TColor color, uint32_t save_options, bool use_css) {
  AnsiString location;
  bool do_default = true;
  // The owner may store the image itself: it then fills in location and clears do_default, and no
  // picture file is written here.
  if (rvdata) rvdata->DoHTMLSaveImage(rvdata, item_no, path, color, location, do_default);
  if (do_default) {
    // Without an image list there is no image to write: the bullet is left out of the page,
    // as a picture with no picture is (a native read leaves a bullet whose image list the
    // owner did not supply without one).
    if (!ImageList) return;
    TRVHTMLBulletList own;
    // The picture list of the root document is shared, so a bullet inside a nested document can
    // reuse a file written elsewhere. Without one, the local list serves for this call alone and
    // nothing is reused later.
    TRVHTMLBulletList* list = rvdata ? rvdata->GetAbsoluteRootData()->HTMLBullets : nullptr;
    HTMLBulletLocation(ImageList, ImageIndex, nullptr, list ? *list : own, save_options, color, image_save_no,
                       images_prefix, path, rvdata, location);
  }
  const bool utf8 = (save_options & (1u << 14)) != 0;
  const uint32_t cp = rvdata ? rvdata->GetDefaultCodePage() : 0;
  auto text = [&](const AnsiString& s) { return utf8 ? AnsiString(RVU_AnsiToUTF8(cp, s)) : s; };
  // The values are quoted in an XHTML page (as every attribute value there).
  AnsiString size = (save_options & (1u << 5)) ? " border=" + RV_HTMLIntAttrValue(0, save_options) + " " : " ";
  // NoHTMLImageSize overrides the save option for this one bullet.
  if ((save_options & (1u << 6)) && !NoHTMLImageSize)
    size += "width=" + RV_HTMLIntAttrValue(GetImageWidth(), save_options) +
            " height=" + RV_HTMLIntAttrValue(GetImageHeight(), save_options) + " ";
  AnsiString attrs;
  if (use_css) {
    const AnsiString css = GetVShiftCSS();
    if (!css.empty()) RV_AddStrWithSpace(attrs, "style=\"" + css + "\"");
  }
  // With CSS the attribute is written even when Alt is empty. The text is escaped before it is
  // converted to UTF-8.
  if (!Alt.empty() || use_css) RV_AddStrWithSpace(attrs, "alt=\"" + text(RV_HTMLEscapeAttrText(Alt)) + "\"");
  if (!Hint.empty()) RV_AddStrWithSpace(attrs, text(RV_GetHintAttribute(1, Hint)));
  if (Spacing > 0)
    RV_AddStrWithSpace(attrs, "hspace=" + RV_HTMLIntAttrValue(Spacing, save_options) +
                                  " vspace=" + RV_HTMLIntAttrValue(Spacing, save_options));
  // The size part already ends in a space, so the tag stays well separated with or without these
  // attributes.
  if (!attrs.empty()) attrs = " " + attrs + " ";
  RV_StreamWrite(stream, "<img" + size + attrs + "src=\"" + RV_HTMLEscapeAttrText(location) + "\"" + RV_HTMLEmptyTagEnd(save_options) + ">");
}

}  // namespace pelvar
