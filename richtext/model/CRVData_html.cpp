// Plain-text and HTML export of a document: text in single bytes or UTF-16, HTML with
// presentational markup, and HTML with CSS classes or inline styles (optionally XHTML).
// Non-text items write their own HTML and text; the owner may replace any item's output and
// add code at the four places of the page.
#include <algorithm>
#include <cstdio>

#include "platform/canvas.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

bool RVPageBreaksAsFormFeeds = false;
bool RVHTMLParagraphsAsP = true;

namespace {
// JPEG and PNG pictures are written beside HTML pages as they are (their own bytes).
const bool kHTMLPictureClasses = (RV_RegisterHTMLGraphicFormat("TJPEGImage", ".jpg"),
                                  RV_RegisterHTMLGraphicFormat("TPNGImage", ".png"), true);
}  // namespace

// Text inside an attribute value or the title: every markup character escaped, so that no
// value can end its attribute or element early.
AnsiString RV_HTMLEscapeAttrText(const AnsiString& s) {
  AnsiString r;
  r.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default: r += c;
    }
  }
  return r;
}

namespace {
// The location written for the page's background picture (empty: none): the owner's, or
// the file the picture is saved to beside the page. style: the background's style.
AnsiString BackgroundLocation(TCustomRVData* d, TRVBackground* background, int32_t& style, uint32_t options,
                              const AnsiString& path, const AnsiString& images_prefix, int32_t& image_save_no,
                              TColor color) {
  style = background ? d->GetRVFBackgroundStyle(background) : 0;
  if (style == 0) return AnsiString();
  std::unique_ptr<TGraphic> picture = d->GetRVFBackgroundPicture(background);
  if (!picture || picture->Empty()) return AnsiString();
  AnsiString location;
  bool do_default = true;
  d->DoHTMLSaveImage(d, -1, path, color, location, do_default);
  if (do_default)
    location = d->SavePicture(rvsfHTML, images_prefix, path, image_save_no, (options & 1) != 0, color, picture.get());
  return location.empty() ? location : RV_GetHTMLPath(location, options, d->GetDefaultCodePage());
}
}  // namespace

namespace {

AnsiString EscapeAttr(const AnsiString& s) { return RV_HTMLEscapeAttrText(s); }

// The text of a symbol font as the characters it shows (UTF-16 bytes), as the viewer draws
// it: every byte of a code-page item is the font's own code; in a UTF-16 item the private-
// use twins of the codes (U+F020 to U+F0FF) are.
std::string SymbolTextAsUnicode(const AnsiString& font, const AnsiString& text, bool unicode_item) {
  WideString w;
  if (unicode_item) {
    w = RVU_RawUnicodeToWideString(text);
    for (char16_t& ch : w)
      if (ch >= 0xF020 && ch <= 0xF0FF)
        if (const char16_t shown = SymbolFontCharToUnicode(font, ch)) ch = shown;
  } else {
    w.reserve(text.size());
    for (char c : text) {
      const char16_t shown = SymbolFontCharToUnicode(font, static_cast<uint8_t>(c));
      w.push_back(shown ? shown : static_cast<char16_t>(static_cast<uint8_t>(c)));
    }
  }
  return RVU_WideStringToRawUnicode(w);
}

// HTML output of the whole text in UTF-8 (bit 14) or single bytes.
AnsiString ToOut(const AnsiString& ansi, uint32_t code_page, uint32_t options) {
  return (options & rvsoUTF8) ? RVU_AnsiToUTF8(code_page, ansi) : ansi;
}

// UTF-16 item text: UTF-8 with bit 14, else single bytes with character references for
// all but ASCII. A space is a no-break space where a browser would drop it (first, last,
// after a plain space), so runs of spaces keep their width.
AnsiString WideOut(const std::string& raw, uint32_t code_page, uint32_t options) {
  WideString w = RVU_RawUnicodeToWideString(raw);
  AnsiString out;
  bool prev_space = true;
  for (size_t i = 0; i < w.size(); ++i) {
    const char16_t c = w[i];
    if (c == u' ') {
      const bool nbsp = prev_space || i + 1 == w.size();
      out += nbsp ? "&nbsp;" : " ";
      prev_space = !nbsp;
      continue;
    }
    prev_space = false;
    // A surrogate pair is one character: converted, or referenced, whole.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      const WideString pair = w.substr(i, 2);
      ++i;
      if (options & rvsoUTF8)
        out += Utf16ToUtf8(pair);
      else
        out += "&#" + std::to_string(0x10000 + ((static_cast<int>(c) - 0xD800) << 10) + (pair[1] - 0xDC00)) + ";";
      continue;
    }
    WideString one(1, c);
    AnsiString piece;
    if (c == '&') piece = "&amp;";
    else if (c == '<') piece = "&lt;";
    else if (c == '>') piece = "&gt;";
    if (!piece.empty()) {
      out += piece;
      continue;
    }
    if (options & rvsoUTF8) {
      out += Utf16ToUtf8(one);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      const std::string r = RVU_WideStringToRawUnicode(one);
      if (RVU_CanConvertToCodePage(code_page, r))
        out += RVU_UnicodeToAnsi(code_page, r);
      else
        out += "&#" + std::to_string(static_cast<int>(c)) + ";";
    }
  }
  return out;
}

// A marker's text as a CSS string (with a space after it, as the browser sets its own
// marker off from the text): the characters of the marker font, any but printable ASCII
// as a CSS escape, so the string reads the same in every page encoding; markup characters
// escaped for the attribute that carries it.
AnsiString MarkerTextAsCSSString(TRVListLevel* l, const AnsiString& text) {
  const AnsiString face = l->Font()->Name();
  WideString w = CharsetTextToWide(text, l->Font()->Charset());
  for (size_t i = 0; i < w.size() && i < text.size(); ++i)
    if (const char16_t shown = SymbolFontCharToUnicode(face, static_cast<uint8_t>(text[i]))) w[i] = shown;
  AnsiString r = "'";
  for (char16_t c : w) {
    if (c == u'\\' || c == u'\'') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "\\%X ", static_cast<unsigned>(c));
      r += code;
    }
  }
  return EscapeAttr(r + " '");
}

// The picture files of list images made during one export: kept by the absolute root for
// the export's duration, so that every document of it (table cells too) writes an image on
// one colour once. An export inside another one uses the list that is there.
class ExportBullets {
 public:
  explicit ExportBullets(TCustomRVData* rvdata) : root_(rvdata->GetAbsoluteRootData()) {
    if (!root_->HTMLBullets) root_->HTMLBullets = &own_;
  }
  ~ExportBullets() {
    if (root_->HTMLBullets == &own_) root_->HTMLBullets = nullptr;
  }
  ExportBullets(const ExportBullets&) = delete;
  ExportBullets& operator=(const ExportBullets&) = delete;

 private:
  TCustomRVData* root_;
  TRVHTMLBulletList own_;
};

struct HtmlWriter {
  TCustomRVData* d;
  TRVStyle* st;
  TStream& s;
  uint32_t options;
  bool css;
  AnsiString path, images_prefix, checkpoint_prefix;
  int32_t& image_save_no;
  TColor color;
  int32_t anchor_no = 0;
  // The colour pictures are drawn on: the document's, with CSS the open paragraph's
  // background colour when it has one.
  TColor under = clNone;
  bool para_open = false, div_para = false, align_div = false, li_open = false;
  std::vector<int32_t> kept_items;  // levels whose list item stays open around a deeper list
  int32_t open_item = -1;                    // the item that opened the paragraph or list item
  TRVMarkerItemInfo* open_marker = nullptr;  // the marker of the open list paragraph
  bool open_rtl = false;                      // its lists hold right-to-left paragraphs
  int32_t span_style = -1;
  int32_t nowrap_until = -1;  // the item that closes the no-wrap group of a marker written as text
  AnsiString empty_end() const { return (options & rvsoXHTML) ? " /" : ""; }
  bool xhtml() const { return (options & rvsoXHTML) != 0; }
  void W(const AnsiString& x) { RVFWrite(s, x); }
  uint32_t cp() const { return st->DefCodePage; }

  AnsiString TextOf(int32_t i) {
    TCustomRVItemInfo* it = d->GetItem(i);
    AnsiString own;
    if (d->SaveItemToFile(path, d, i, rvsfHTML, (options & rvsoUTF8) != 0, own)) return own;
    AnsiString text = d->GetItemTextRaw(i);
    const bool para_end = i + 1 >= d->ItemCount() || d->IsParaStart(i + 1);
    if (text.empty() && d->IsParaStart(i) && para_end) return "<br" + empty_end() + ">";
    TFontInfo* f = st->TextStyles()->Items(it->GetActualStyleNo(st));
    const uint32_t code_page = d->GetStyleCodePage(it->GetActualStyleNo(st));
    if (f->Options.Contains(rvteoHTMLCode)) return text;
    // The Symbol font's entities are ASCII but for its degree sign, a byte of the code page.
    auto symbol_out = [&](const AnsiString& html) {
      return (options & rvsoUTF8) ? RVU_AnsiToUTF8(code_page, html) : html;
    };
    // Symbol and Wingdings text as the characters it shows (the Symbol font in CSS output
    // by its entities, below).
    if (IsSymbolFontName(f->FontName) && !(css && AnsiSameText(f->FontName, "Symbol"))) {
      AnsiString w = WideOut(SymbolTextAsUnicode(f->FontName, text, it->ItemOptions.Contains(rvioUnicodeText)),
                             code_page, options);
      RV_ReplaceAll(w, "  ", "&nbsp; ");
      return w;
    }
    if (it->ItemOptions.Contains(rvioUnicodeText)) {
      if (css && AnsiSameText(f->FontName, "Symbol")) return symbol_out(RV_SymbolToHTMLW(text));
      AnsiString w = WideOut(text, code_page, options);
      RV_ReplaceAll(w, "  ", "&nbsp; ");
      return w;
    }
    if (css && AnsiSameText(f->FontName, "Symbol")) return symbol_out(RV_SymbolToHTML(text));
    return ToOut(RV_MakeHTMLStr(text, false), code_page, options);
  }

  void Anchor(const TRVCPInfo* cp, bool leading_crlf) {
    if (leading_crlf) RVFWriteLine(s, AnsiString());
    if ((options & rvsoUseCheckpointsNames) && !cp->Name.empty())
      W("<a name=\"" + EscapeAttr(ToOut(cp->Name, this->cp(), options)) + "\"></a>");
    else
      W("<a name=" +
        RV_HTMLQuoteAttrValue(
            (checkpoint_prefix.empty() ? AnsiString("DocViewCheckpoint") : EscapeAttr(checkpoint_prefix)) +
                IntToStr(anchor_no),
            options) +
        "></a>");
    ++anchor_no;
  }

  void CloseSpan() {
    if (span_style >= 0) W("</span>");
    span_style = -1;
  }
  void CloseNoWrap() {
    CloseSpan();
    if (nowrap_until < 0) return;
    W("</span>");
    nowrap_until = -1;
  }

  // A list marker written as text stays on one line with what follows it, as the viewer
  // keeps an item after a marker on the marker's line: the marker's closing line break (a
  // place the browser may break the line) becomes a no-break space (as a character
  // reference, which XML readers know too), and a picture or other object after it is kept
  // with it in a group that does not wrap.
  void MarkerAsText(TCustomRVItemInfo* it, int32_t i, int32_t last) {
    TCustomRVItemInfo* next = i + 1 <= last && i + 1 < d->ItemCount() ? d->GetItem(i + 1) : nullptr;
    if (next && next->GetSameAsPrev() && next->StyleNo < 0 && !dynamic_cast<TRVFullLineItemInfo*>(next)) {
      W("<span style=\"white-space: nowrap\">");
      nowrap_until = i + 1;
    }
    TMemoryStream m;
    it->SaveToHTML(m, d, i, d->GetItemTextRaw(i), path, images_prefix, image_save_no, under, options, css);
    AnsiString html(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    if (next && next->GetSameAsPrev() && html.size() >= 2 && html.compare(html.size() - 2, 2, "\r\n") == 0)
      html.replace(html.size() - 2, 2, "&#160;");
    W(html);
  }
  // nests: the next paragraph is a deeper level of the open item's list, whose list then
  // stands inside the item: the item is closed with the deeper list.
  void ClosePara(int32_t item_no, bool nests = false) {
    CloseNoWrap();
    if (li_open) {
      if (nests)
        kept_items.push_back(ShownLevel(open_marker));
      else
        W("</li>");
      li_open = false;
      CloseEvent(item_no);
      return;
    }
    if (!para_open) return;
    W(div_para ? "</div>" : "</p>");
    if (align_div) W("</div>");
    para_open = align_div = false;
    CloseEvent(item_no);
  }
  // The owner's code after a paragraph or list item closes (item_no: the item that opened it).
  void CloseEvent(int32_t item_no) {
    if (item_no < 0) return;
    AnsiString ev;
    d->DoHTMLSaveEvent(d, item_no, ev, css, false);
    W(ev);
  }

  bool RightToLeft(const TCustomRVItemInfo* it) const {
    return st->ParaStyles()->Items(it->ParaNo)->BiDiMode == rvbdRightToLeft;
  }
  // The level of its list a marker's item stands at (levels beyond the last are the last).
  int32_t ShownLevel(TRVMarkerItemInfo* m) const {
    return std::clamp(m->Level, -1, st->ListStyles()->Items(m->ListNo)->Levels()->Count() - 1);
  }
  // Whether the paragraph starting with item it is a deeper level of the open item's list.
  bool NestsInOpenItem(TCustomRVItemInfo* it) const {
    if (!li_open || !open_marker || it->StyleNo != rvsListMarker || (options & rvsoMarkersAsText)) return false;
    auto* m = static_cast<TRVMarkerItemInfo*>(it);
    return GetLevelInfo(m, st) && m->ListNo == open_marker->ListNo && RightToLeft(m) == open_rtl &&
           ShownLevel(m) > ShownLevel(open_marker);
  }
  // The list tags from level from_level to to_level of list (as WriteHTMLListTags writes
  // them); an item kept open around a deeper level's list closes after that list.
  void LevelTags(TRVListInfo* list, int32_t from_level, int32_t to_level, bool rtl) {
    TRVListLevelCollection* levels = list->Levels();
    const int32_t last = levels->Count() - 1;
    const int32_t from = std::clamp(from_level, -1, last), to = std::clamp(to_level, -1, last);
    for (int32_t i = from; i > to; --i) {
      if (i < 0) continue;
      levels->Items(i)->WriteHTMLCloseTag(s);
      if (!kept_items.empty() && kept_items.back() == i - 1) {
        W("</li>");
        kept_items.pop_back();
      }
    }
    // A level skipped on the way in has no item of its own: a list of a deeper level stands
    // in an item without a marker.
    for (int32_t i = from + 1; i <= to; ++i) {
      if (i < 0) continue;
      levels->Items(i)->WriteHTMLOpenTag(s, css, xhtml(), rtl);
      if (i < to) {
        W("<li style=\"list-style-type: none\">");
        kept_items.push_back(i);
      }
    }
    if (from_level != to_level) RVFWriteLine(s, AnsiString());
  }
  // The list levels between the open list paragraph's marker and m (nullptr closes them all).
  // Lists of right-to-left paragraphs are opened as such: their indent and markers at the right.
  void ListTags(TRVMarkerItemInfo* m) {
    TRVMarkerItemInfo* p = open_marker;
    const bool rtl = m && RightToLeft(m);
    if (p && m && p->ListNo == m->ListNo && open_rtl == rtl) {
      LevelTags(st->ListStyles()->Items(m->ListNo), p->Level, m->Level, rtl);
    } else {
      if (p) LevelTags(st->ListStyles()->Items(p->ListNo), p->Level, -1, open_rtl);
      if (m) LevelTags(st->ListStyles()->Items(m->ListNo), -1, m->Level, rtl);
    }
    open_marker = m;
    open_rtl = rtl;
  }
  void CloseLists() {
    if (open_marker) ListTags(nullptr);
  }

  // A list item's own style declarations: the picture or list image of the level as its image.
  AnsiString LIStyle(TRVMarkerItemInfo* m, TRVListLevel* l, int32_t item_no) {
    AnsiString r;
    const AnsiString location =
        RVMarkerImageLocation(m, l, d, item_no, path, images_prefix, image_save_no, under, options);
    if (!location.empty()) r = "list-style-image: url('" + EscapeAttr(location) + "')";
    // A numbered level's text around its number ("Article 1.", "1.a)") is the item's marker
    // as a string; the browser's own marker is only the number and a full stop.
    if (l->ListType >= rvlstDecimal && l->ListType <= rvlstUpperRoman &&
        m->DisplayString != RVGetCounterText(m->Counter, l->ListType) + ".")
      RV_AddStrEx(r, "list-style-type: " + MarkerTextAsCSSString(l, m->DisplayString), "; ");
    // The list's own indent stands in place of the paragraph's on the marker's side.
    if (RightToLeft(m)) {
      if (st->ParaStyles()->Items(m->ParaNo)->RightIndent != 0) RV_AddStrEx(r, "margin-right: 0", "; ");
    } else if (st->ParaStyles()->Items(m->ParaNo)->LeftIndent != 0) {
      RV_AddStrEx(r, "margin-left: 0", "; ");
    }
    // The paragraph's first-line indent would move the text against the list's marker: the
    // item takes the list's.
    if (st->ParaStyles()->Items(m->ParaNo)->FirstIndent != 0) RV_AddStrEx(r, "text-indent: inherit", "; ");
    return r;
  }

  // Styles written into the elements instead of classes of a style block.
  bool inline_css() const { return css && (options & rvsoInlineCSS); }
  static AnsiString Declarations(TMemoryStream& m) {
    AnsiString r(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    return EscapeAttr(Trim(r));
  }
  AnsiString ParaCSS(int32_t para_no) {
    TMemoryStream m;
    st->ParaStyles()->Items(para_no)->WriteCSS(m, nullptr, false, false, false);
    return Declarations(m);
  }
  // The class or the inline style of text style ts.
  AnsiString TextAttr(int32_t ts) {
    if (!inline_css()) return "class=" + RV_HTMLQuoteAttrValue("rvts" + IntToStr(ts), options);
    TMemoryStream m;
    st->TextStyles()->Items(ts)->WriteCSS(m, nullptr, false, (options & rvsoUTF8) != 0);
    return "style=\"" + Declarations(m) + "\"";
  }

  // The class or the inline style of paragraph style para_no, with the page break and the
  // further declarations given.
  AnsiString ParaAttrs(int32_t para_no, bool page_break, const AnsiString& more = AnsiString()) {
    AnsiString a, style;
    if (inline_css())
      style = ParaCSS(para_no);
    else if (para_no != 0 || (options & rvsoNoDefCSSStyle))
      a = "class=" + RV_HTMLQuoteAttrValue("rvps" + IntToStr(para_no), options);
    if (page_break) RV_AddStrEx(style, "page-break-before: always;", " ");
    if (!more.empty()) RV_AddStrEx(style, more, " ");
    if (!style.empty()) a += AnsiString(a.empty() ? "" : " ") + "style=\"" + style + "\"";
    return a;
  }

  bool Items() {
    int32_t a = 0, ao = 0, b = -1, bo = 0;
    TRVMultiDrawItemPart *start_part, *end_part;
    d->GetSelectionBounds(0, a, ao, b, bo, start_part, end_part);
    under = color;
    for (int32_t i = a; i >= 0 && i <= b && i < d->ItemCount(); ++i) {
      TCustomRVItemInfo* it = d->GetItem(i);
      const int32_t ts = it->StyleNo >= 0 ? it->GetActualStyleNo(st) : it->GetAssociatedTextStyleNo();
      TFontInfo* f = ts >= 0 ? st->TextStyles()->Items(ts) : nullptr;
      if (f && f->Options.Contains(rvteoRTFCode) && !f->Options.Contains(rvteoHTMLCode)) continue;
      const bool full_line = dynamic_cast<TRVFullLineItemInfo*>(it) != nullptr;
      if (!it->GetSameAsPrev()) {
        if (it->GetBR()) {
          CloseSpan();
          if (css) RVFWriteLine(s, AnsiString());
          W("<br" + empty_end() + ">");
        } else {
          const bool nothing_open = !para_open && !li_open;
          ClosePara(open_item, NestsInOpenItem(it));
          if (css && nothing_open) RVFWriteLine(s, AnsiString());
          open_item = i;
          const TColor para_color = st->ParaStyles()->Items(it->ParaNo)->Background().Color;
          under = css && para_color != clNone ? para_color : color;
          auto* marker = it->StyleNo == rvsListMarker ? static_cast<TRVMarkerItemInfo*>(it) : nullptr;
          TRVListLevel* lvl = marker ? GetLevelInfo(marker, st) : nullptr;
          if (marker && lvl && !(options & rvsoMarkersAsText)) {
            // A list paragraph: the list levels between the previous list paragraph and this one.
            ListTags(marker);
            AnsiString ev;
            d->DoHTMLSaveEvent(d, i, ev, css, true);
            W(ev);
            AnsiString li = lvl->HasNumbering() ? "<li value=" + RV_HTMLIntAttrValue(marker->Counter, options) : "<li";
            if (css) {
              const AnsiString own = LIStyle(marker, lvl, i);
              if (inline_css()) {
                li += " " + ParaAttrs(it->ParaNo, it->GetPageBreakBefore(), own.empty() ? own : own + ";");
              } else {
                const AnsiString attrs = ParaAttrs(it->ParaNo, it->GetPageBreakBefore());
                if (!attrs.empty()) li += " " + attrs;
                if (!own.empty()) li += " style=\"" + own + "\"";
              }
            } else if ((options & rvsoForceNonTextCSS) && it->GetPageBreakBefore()) {
              li += " style=\"page-break-before: always;\"";
            }
            W(li + ">");
            li_open = true;
          } else if (!full_line || it->StyleNo != rvsBreak) {
            CloseLists();
            AnsiString ev;
            d->DoHTMLSaveEvent(d, i, ev, css, true);
            W(ev);
            TParaInfo* p = st->ParaStyles()->Items(it->ParaNo);
            if (css && marker && lvl) {
              // A marker written as text: an ordinary paragraph indented as its list level.
              AnsiString style = lvl->GetHTMLListCSS();
              if (it->GetPageBreakBefore()) style += " page-break-before: always;";
              AnsiString attrs = ParaAttrs(it->ParaNo, false, style);
              W("<p " + attrs + ">");
              div_para = false;
            } else if (css) {
              AnsiString attrs = ParaAttrs(it->ParaNo, it->GetPageBreakBefore());
              div_para = it->GetBoolValue(12);
              W(AnsiString(div_para ? "<div" : "<p") + (attrs.empty() ? "" : " " + attrs) + ">");
              // A block (a table) does not follow the paragraph's text alignment: a wrapper
              // places it.
              if (div_para && !(options & rvsoXHTML) && (p->Alignment == rvaRight || p->Alignment == rvaCenter)) {
                W("<div align=" + AnsiString(p->Alignment == rvaRight ? "right" : "center") + ">");
                align_div = true;
              }
            } else {
              AnsiString tag = RVHTMLParagraphsAsP ? "<p" : "<div";
              static const char* const kAlign[] = {"", "right", "center", "justify"};
              if (p->Alignment != rvaLeft)
                tag += " align=" + RV_HTMLQuoteAttrValue(kAlign[p->Alignment & 3], options);
              if (p->BiDiMode == rvbdLeftToRight) tag += " dir=" + RV_HTMLQuoteAttrValue("ltr", options);
              if (p->BiDiMode == rvbdRightToLeft) tag += " dir=" + RV_HTMLQuoteAttrValue("rtl", options);
              if ((options & rvsoForceNonTextCSS) && it->GetPageBreakBefore())
                tag += " style=\"page-break-before: always;\"";
              W(tag + ">");
              div_para = !RVHTMLParagraphsAsP;
            }
            para_open = true;
          } else {
            CloseLists();
          }
        }
      }
      if (it->Checkpoint) Anchor(it->Checkpoint, !css);
      bool link = false, link_has_extras = false;
      if (it->GetBoolValueEx(1, st)) {
        AnsiString target, extras;
        d->DoWriteHyperlink(it->JumpID + d->FirstJumpNo, d, i, rvsfHTML, target, extras);
        CloseSpan();
        AnsiString cls;
        if (css && ts >= 0) cls = " " + TextAttr(ts);
        // The extra attributes are text of the document's code page, as the target is.
        AnsiString ex = extras.empty() ? AnsiString() : " " + ToOut(extras, cp(), options);
        if (!target.empty())
          W("<a" + cls + " href=\"" + EscapeAttr(ToOut(target, cp(), options)) + "\"" + ex + ">");
        else
          W("<a" + cls + ex + ">");
        link = true;
        link_has_extras = !extras.empty();
      }
      // A link carries its hint in its extra attributes; a span repeats it only where the
      // link got none (a document without a control), so the tip is never lost nor doubled.
      const AnsiString hint = it->Hint.empty() || link_has_extras
                                  ? AnsiString()
                                  : "title=\"" + EscapeAttr(ToOut(it->Hint, cp(), options)) + "\"";
      if (ts < 0) {
        if (!hint.empty()) W("<span " + hint + ">");
        AnsiString own;
        if (d->SaveItemToFile(path, d, i, rvsfHTML, (options & rvsoUTF8) != 0, own))
          W(own);
        else if (it->StyleNo == rvsListMarker && (options & rvsoMarkersAsText))
          MarkerAsText(it, i, b);
        else
          it->SaveToHTML(s, d, i, d->GetItemTextRaw(i), path, images_prefix, image_save_no, under, options, css);
        if (!hint.empty()) W("</span>");
        if (it->StyleNo == rvsBreak) RVFWriteLine(s, AnsiString());
      } else {
        TFontInfo* f0 = st->TextStyles()->Items(0);
        if (css) {
          const bool needs_span =
              !link && (ts != 0 || f->BackColor != clNone || (options & rvsoNoDefCSSStyle) || inline_css());
          if (!link && ts != span_style) {
            CloseSpan();
            if (needs_span) {
              W("<span " + TextAttr(ts) + ">");
              span_style = ts;
            }
          }
        }
        if (!hint.empty()) W("<span " + hint + ">");
        if (!css) W(RV_HTMLOpenFontTag(*f, f0, true, options));
        if (it->StyleNo < 0) {
          AnsiString own;
          if (d->SaveItemToFile(path, d, i, rvsfHTML, (options & rvsoUTF8) != 0, own))
            W(own);
          else
            it->SaveToHTML(s, d, i, d->GetItemTextRaw(i), path, images_prefix, image_save_no, under, options, css);
        } else {
          W(TextOf(i));
        }
        if (!css) W(RV_HTMLCloseFontTag(*f, f0, true));
        if (!hint.empty()) W("</span>");
        // The style span stays open while the next item continues the line in its style.
        const bool next_same = i + 1 <= b && i + 1 < d->ItemCount() && d->GetItem(i + 1)->GetSameAsPrev() &&
                               d->GetItem(i + 1)->StyleNo >= 0 &&
                               d->GetItem(i + 1)->GetActualStyleNo(st) == ts && !d->GetItem(i + 1)->GetBoolValueEx(1, st);
        if (css && !next_same) CloseSpan();
      }
      if (link) W("</a>");
      if (nowrap_until == i) CloseNoWrap();
    }
    ClosePara(open_item);
    CloseLists();
    if (d->NotAddedCP()) Anchor(d->NotAddedCP(), !css);
    return true;
  }
};

}  // namespace

namespace {
// HTML and text of a document: the outermost save of a thread (a cell's document is written
// inside its table's) checks the document's list numbering once. A document whose numbering
// runs past the largest number has markers with no text and is not written.
thread_local int32_t export_depth = 0;
struct ExportDepth {
  ExportDepth() { ++export_depth; }
  ~ExportDepth() { --export_depth; }
  ExportDepth(const ExportDepth&) = delete;
  ExportDepth& operator=(const ExportDepth&) = delete;
};
bool OutermostNumberingFits(TCustomRVData* rvdata) {
  return export_depth > 1 || RVDocumentNumberingFits(rvdata);
}
}  // namespace

bool TCustomRVData::SaveTextToStream(const AnsiString& path, TStream& stream, int32_t line_width, bool selection_only,
                                     bool text_only, bool unicode, bool unicode_write_bom) {
  ExportDepth depth;
  if (!OutermostNumberingFits(this)) return false;
  try {
    int32_t a = 0, ao = 0, b = -1, bo = 0;
    TRVMultiDrawItemPart *start_part, *end_part;
    GetSelectionBounds(selection_only ? 1 : 0, a, ao, b, bo, start_part, end_part);
    if (a < 0 || b < 0 || ItemCount() == 0) return true;
    TRVStyle* st = GetRVStyle();
    const uint32_t def_cp = st ? st->DefCodePage : 0;
    if (unicode && unicode_write_bom) RVFWrite(stream, AnsiString("\xFF\xFE", 2));
    auto put = [&](const AnsiString& piece, bool is_unicode, uint32_t code_page) {
      if (unicode)
        RVFWrite(stream, is_unicode ? piece : RVU_AnsiToUnicode(code_page, piece));
      else
        RVFWrite(stream, is_unicode ? RVU_UnicodeToAnsi(code_page, piece) : piece);
    };
    if (selection_only) {
      // The paragraph's list marker first when the selection starts inside a list paragraph.
      const int32_t first = GetFirstParaItem(a);
      if (first < a && GetItem(first)->StyleNo == rvsListMarker)
        put(GetItem(first)->AsText(line_width, this, GetItemTextRaw(first), path, text_only, unicode), false, def_cp);
    }
    for (int32_t i = a; i <= b && i < ItemCount(); ++i) {
      TCustomRVItemInfo* it = GetItem(i);
      if (i > a) {
        if (it->GetPageBreakBefore() && RVPageBreaksAsFormFeeds)
          put("\f", false, def_cp);
        else if (!it->GetSameAsPrev())
          put("\r\n", false, def_cp);
      }
      AnsiString own;
      if (SaveItemToFile(path, this, i, rvsfText, unicode, own)) {
        RVFWrite(stream, own);
        continue;
      }
      if (it->StyleNo >= 0) {
        AnsiString text = GetItemTextRaw(i);
        const uint8_t o = it->ItemOptions.ToBits();
        const int32_t len = ItemLength(i);
        const int32_t from = i == a ? std::max(ao, 1) : 1;
        const int32_t to = i == b ? std::min(bo, len + 1) : len + 1;
        if (from != 1 || to != len + 1) text = RVU_Copy(text, from, std::max(0, to - from), o);
        const bool u = it->ItemOptions.Contains(rvioUnicodeText);
        // Symbol and Wingdings text as the characters it shows.
        if (st) {
          const TFontInfo* f = st->TextStyles()->Items(it->GetActualStyleNo(st));
          if (IsSymbolFontName(f->FontName)) {
            put(SymbolTextAsUnicode(f->FontName, text, u), true, def_cp);
            continue;
          }
        }
        put(text, u, u && !unicode ? def_cp : GetStyleCodePage(it->GetActualStyleNo(st)));
        continue;
      }
      if (i == b && bo < 1 && a != b) break;
      if (text_only && !it->GetBoolValue(6)) continue;
      AnsiString t = it->AsText(line_width, this, GetItemTextRaw(i), path, text_only, unicode);
      put(t, unicode && it->GetBoolValue(5), def_cp);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TCustomRVData::SaveHTMLToStream(TStream& stream, const AnsiString& path, const AnsiString& title,
                                     const AnsiString& images_prefix, uint32_t options, TColor color,
                                     int32_t& image_save_no, int32_t left_margin, int32_t top_margin,
                                     int32_t right_margin, int32_t bottom_margin, TRVBackground* background) {
  TRVStyle* st = GetRVStyle();
  if (!st) return false;
  ExportDepth depth;
  if (!OutermostNumberingFits(this)) return false;
  try {
    const bool head = !(options & (rvsoMiddleOnly | rvsoLastOnly));
    const bool body = !(options & (rvsoFirstOnly | rvsoLastOnly));
    const bool tail = !(options & (rvsoFirstOnly | rvsoMiddleOnly));
    const AnsiString e = (options & rvsoXHTML) ? " /" : "";
    TFontInfo* f0 = st->TextStyles()->Items(0);
    const AnsiString charset =
        (options & rvsoUTF8) ? AnsiString("UTF-8") : RV_CharsetToHTMLName(f0->Charset == DEFAULT_CHARSET ? 238 : f0->Charset);
    if (head) {
      if (options & rvsoXHTML) {
        RVFWrite(stream, "<?xml version=\"1.0\"");
        if (!charset.empty()) RVFWrite(stream, " encoding=\"" + charset + "\"");
        RVFWriteLine(stream, "?>");
      }
      RVFWriteLine(stream, "<html><head><title>" + EscapeAttr(ToOut(title, st->DefCodePage, options)) + "</title>");
      if (!charset.empty())
        RVFWriteLine(stream, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\"" + e + ">");
      AnsiString x;
      DoSaveHTMLExtra(0, false, x);
      RVFWrite(stream, x);
      RVFWriteLine(stream, "</head>");
      RVFWrite(stream, "<body");
      if (color != clNone) RVFWrite(stream, " bgcolor=" + RV_GetHTMLColor(color, (options & rvsoXHTML) != 0));
      int32_t bg_style = 0;
      const AnsiString bg =
          BackgroundLocation(this, background, bg_style, options, path, images_prefix, image_save_no, color);
      if (!bg.empty()) {
        RVFWrite(stream, " background=\"" + bg + "\"");
        if (bg_style != 3)  // all but tiled-and-scrolled stay in place
          RVFWrite(stream, " bgproperties=" + RV_HTMLQuoteAttrValue("fixed", options));
      }
      x.clear();
      DoSaveHTMLExtra(1, false, x);
      if (!x.empty()) RVFWrite(stream, " " + x);
      auto q = [&](int32_t v) { return RV_HTMLIntAttrValue(v, options); };
      RVFWriteLine(stream, " leftmargin=" + q(left_margin) + " topmargin=" + q(top_margin) + " rightmargin=" +
                               q(right_margin) + " bottommargin=" + q(bottom_margin) + ">");
      x.clear();
      DoSaveHTMLExtra(2, false, x);
      RVFWrite(stream, x);
    }
    if (body) {
      if (!(options & rvsoDefault0Style)) RVFWriteLine(stream, RV_HTMLOpenFontTag(*f0, nullptr, false, options));
      ExportBullets bullets(this);
      HtmlWriter w{this, st, stream, options, false, path, images_prefix, AnsiString(), image_save_no, color};
      w.Items();
      if (!(options & rvsoDefault0Style)) RVFWriteLine(stream, RV_HTMLCloseFontTag(*f0, nullptr, false));
    }
    if (tail) {
      AnsiString x;
      DoSaveHTMLExtra(3, false, x);
      RVFWrite(stream, x);
      RVFWriteLine(stream, "</body></html>");
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TCustomRVData::SaveHTMLToStreamEx(TStream& stream, const AnsiString& path, const AnsiString& title,
                                       const AnsiString& images_prefix, const AnsiString& extra_styles,
                                       const AnsiString& external_css, const AnsiString& checkpoint_prefix,
                                       uint32_t options, TColor color, TColor& current_file_color,
                                       int32_t& image_save_no, int32_t left_margin, int32_t top_margin,
                                       int32_t right_margin, int32_t bottom_margin, TRVBackground* background) {
  TRVStyle* st = GetRVStyle();
  if (!st) return false;
  current_file_color = color;
  ExportDepth depth;
  if (!OutermostNumberingFits(this)) return false;
  try {
    const bool head = !(options & (rvsoMiddleOnly | rvsoLastOnly));
    const bool body = !(options & (rvsoFirstOnly | rvsoLastOnly));
    const bool tail = !(options & (rvsoFirstOnly | rvsoMiddleOnly));
    const bool xhtml = (options & rvsoXHTML) != 0;
    const AnsiString e = xhtml ? " /" : "";
    TFontInfo* f0 = st->TextStyles()->Items(0);
    const AnsiString charset =
        (options & rvsoUTF8) ? AnsiString("UTF-8") : RV_CharsetToHTMLName(f0->Charset == DEFAULT_CHARSET ? 238 : f0->Charset);
    if (head) {
      if (xhtml) {
        RVFWrite(stream, "<?xml version=\"1.0\"");
        if (!charset.empty()) RVFWrite(stream, " encoding=\"" + charset + "\"");
        RVFWriteLine(stream, "?>");
        RVFWriteLine(stream,
                     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">");
        RVFWriteLine(stream, "<html xmlns=\"http://www.w3.org/1999/xhtml\">");
      } else {
        RVFWriteLine(stream, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
        RVFWriteLine(stream, "<html>");
      }
      RVFWriteLine(stream, "<head><title>" + EscapeAttr(ToOut(title, st->DefCodePage, options)) + "</title>");
      if (!charset.empty())
        RVFWriteLine(stream, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\"" + e + ">");
      RVFWriteLine(stream, "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\"" + e + ">");
      RVFWrite(stream, "<style type=\"text/css\">");
      RVFWriteLine(stream, xhtml ? AnsiString() : AnsiString("<!--"));
      RVFWriteLine(stream, "body {");
      RVFWriteLine(stream, Format("  margin: %dpx %dpx %dpx %dpx;", {top_margin, right_margin, bottom_margin, left_margin}));
      if (color != clNone) RVFWriteLine(stream, "  background-color: " + RV_GetCSSColor(color) + ";");
      int32_t bg_style = 0;
      const AnsiString bg =
          BackgroundLocation(this, background, bg_style, options, path, images_prefix, image_save_no, color);
      if (!bg.empty()) {
        // stretched, tiled, tiled-and-scrolled, centred, then the four corners
        static const char* const kPosition[] = {"", "center center", "", "", "center center",
                                                "top left", "top right", "bottom left", "bottom right"};
        const bool tiled = bg_style == 2 || bg_style == 3;
        RVFWriteLine(stream, "  background-image: url(\"" + bg + "\");");
        RVFWriteLine(stream, AnsiString("  background-repeat: ") + (tiled ? "repeat" : "no-repeat") + ";");
        RVFWriteLine(stream, AnsiString("  background-attachment: ") + (bg_style == 3 ? "scroll" : "fixed") + ";");
        if (bg_style >= 0 && bg_style <= 8 && *kPosition[bg_style])
          RVFWriteLine(stream, AnsiString("  background-position: ") + kPosition[bg_style] + ";");
      }
      RVFWriteLine(stream, "}");
      if (external_css.empty() && !(options & rvsoInlineCSS)) {
        uint32_t css_opts = 0;
        if (options & rvsoNoDefCSSStyle) css_opts |= rvcssNoDefaultSelectors;
        if (options & rvsoUTF8) css_opts |= rvcssUTF8;
        st->WriteCSS(stream, css_opts);
      }
      if (!extra_styles.empty()) RVFWriteLine(stream, extra_styles);
      if (!xhtml) RVFWriteLine(stream, "-->");
      RVFWriteLine(stream, "</style>");
      if (!external_css.empty() && !(options & rvsoInlineCSS))
        RVFWriteLine(stream, "<link type=\"text/css\" href=\"" + EscapeAttr(external_css) + "\" rel=\"stylesheet\"" + e + ">");
      AnsiString x;
      DoSaveHTMLExtra(0, true, x);
      RVFWrite(stream, x);
      RVFWriteLine(stream, "</head>");
      RVFWrite(stream, "<body");
      x.clear();
      DoSaveHTMLExtra(1, true, x);
      if (!x.empty()) RVFWrite(stream, " " + x);
      RVFWrite(stream, ">");
      x.clear();
      DoSaveHTMLExtra(2, true, x);
      RVFWrite(stream, x);
    }
    if (body) {
      ExportBullets bullets(this);
      HtmlWriter w{this, st, stream, options, true, path, images_prefix, checkpoint_prefix, image_save_no, color};
      w.Items();
    }
    if (tail) {
      RVFWriteLine(stream, AnsiString());
      AnsiString x;
      DoSaveHTMLExtra(3, true, x);
      RVFWrite(stream, x);
      RVFWriteLine(stream, "</body></html>");
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace pelvar
