// Every kind of item through every output, as one table of cases: text in several styles,
// pictures of each format (bitmap, PNG, JPEG, Windows and enhanced metafiles), a hot picture,
// a bullet, a hotspot, a hyperlink, a checkpoint, an inserted control, a break line, a tab, a
// list marker, a table and a nested table, each once in the main text and once alone in a
// table cell; the outputs: the screen painted on the recording canvas, print in each colour
// mode (on a recording 600-dpi page), RTF (written and read back by the RTF reader), HTML
// with and without CSS, plain text and the native format (written and read back). What each
// output holds is read back or inspected: the item shows, prints in the colours of the mode,
// reports its link and checkpoint, and comes back as its own kind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPushButton>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/codepage.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/edit/print_fixture.h"
#include "tests/richtext/view/metafile_builder.h"
#include "tests/support/process.h"

namespace pelvar {
namespace itemoutputs_guitest {

using printtest::TOnePagePrinter;

// What an application inserts: a widget that is also a control object of the family.
class TButtonControl : public QPushButton, public TObject {
 public:
  TButtonControl() : QPushButton("OK") { resize(40, 16); }
};

std::string Jpeg() {
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(QColor(200, 30, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

template <class T>
std::unique_ptr<TGraphic> Load(const std::string& bytes) {
  auto g = std::make_unique<T>();
  TStringStream in(bytes);
  g->LoadFromStream(in);
  return g;
}

// The text styles of the document.
enum : int32_t { sPlain = 0, sBold, sRaised, sWide, sLink, sRed };

struct Env {
  TCustomImageList* images;
};

struct Kind {
  const char* name;
  // Adds the item (with a word of text around it where the kind needs one) to d.
  std::function<void(TCustomRVData& d, Env& env)> add;
  int32_t style_no;     // the item's StyleNo (a text style for text kinds)
  const char* word;     // text the outputs show ("" for none)
  const char* rtf;      // in the RTF
  const char* html;     // in the HTML (both forms)
  int32_t rtf_back;     // the kind the RTF reader gives back (rvsDefault: not read back)
  bool native_back;     // comes back from the native format as its kind
  bool link;            // reported to the printing component as a hyperlink
  bool checkpoint;      // reported as a checkpoint
};

constexpr int32_t kNone = 1000;

void AddPicture(TCustomRVData& d, std::unique_ptr<TGraphic> g, bool hot = false) {
  TRVGraphicItemInfo* pic = hot ? new TRVHotGraphicItemInfo(&d, std::move(g), 0) : new TRVGraphicItemInfo(&d, std::move(g), 0);
  pic->ParaNo = 0;
  d.AddItem(hot ? "hot" : "pic", pic);
}

void AddTableOf(TCustomRVData& d, const std::function<void(TCustomRVData&)>& fill) {
  auto* t = new TRVTableItemInfo(&d, 1, 1);
  t->CellBorderWidth = 1;
  t->BorderWidth = 1;
  TRVTableCellData* cell = t->GetCells(0, 0);
  cell->Clear();
  fill(*cell);
  d.AddItem("", t);
}

std::vector<Kind> Kinds() {
  auto text = [](int32_t style, std::string word) {
    return [style, word](TCustomRVData& d, Env&) {
      if (style == sWide) {
        auto* item = new TRVTextItemInfo(&d);
        item->StyleNo = style;
        item->ParaNo = 0;
        item->ItemOptions.Include(rvioUnicodeText);
        d.AddItem(RVU_WideStringToRawUnicode(WideString(Utf8ToUtf16(word))), item);
      } else {
        d.AddTextItem(CZ(word), style, 0);
      }
    };
  };
  const mftest::Wmf wmf = mftest::TestWmf();
  const std::string wmf_bytes = wmf.File(1000, 500, 1440);
  const std::string emf_bytes = mftest::TestEmf().File();
  const std::string jpeg = Jpeg();
  return {
      {"plain text", text(sPlain, "Plain"), sPlain, "Plain", "Plain", "Plain", sPlain, true, false, false},
      {"bold text", text(sBold, "Bold"), sBold, "Bold", "\\b", "Bold", sBold, true, false, false},
      {"raised text", text(sRaised, "Raised"), sRaised, "Raised", "\\super", "Raised", sRaised, true, false, false},
      {"Unicode text", text(sWide, "Kůň"), sWide, "Kůň", "\\u", "", sWide, true, false, false},
      {"red text", text(sRed, "Red"), sRed, "Red", "\\cf", "Red", sRed, true, false, false},
      {"hyperlink", text(sLink, "Link"), sLink, "Link", "Link", "Link", sLink, true, true, false},
      {"checkpoint",
       [](TCustomRVData& d, Env&) {
         d.AddCheckpoint("mark", false, TRVTag());
         d.AddTextItem("Marked", sPlain, 0);
       },
       sPlain, "Marked", "Marked", "Marked", sPlain, true, false, true},
      {"bitmap", [](TCustomRVData& d, Env&) { AddPicture(d, std::make_unique<TBitmap>(8, 6, 0xFF2080C0u)); },
       rvsPicture, "", "\\pict", "<img", rvsPicture, true, false, false},
      {"PNG", [](TCustomRVData& d, Env&) {
         AddPicture(d, Load<TPNGImage>(test::ReadFile(std::string(PELVAR_SOURCE_DIR) + "/tests/richtext/model/fixtures/red4.png")));
       },
       rvsPicture, "", "\\pngblip", "<img", rvsPicture, true, false, false},
      {"JPEG", [jpeg](TCustomRVData& d, Env&) { AddPicture(d, Load<TJPEGImage>(jpeg)); }, rvsPicture, "", "\\jpegblip",
       "<img", rvsPicture, true, false, false},
      {"Windows metafile", [wmf_bytes](TCustomRVData& d, Env&) { AddPicture(d, Load<TMetafile>(wmf_bytes)); },
       rvsPicture, "", "\\wmetafile", "<img", rvsPicture, true, false, false},
      {"enhanced metafile",
       [emf_bytes](TCustomRVData& d, Env&) {
         auto m = std::make_unique<TMetafile>();
         m->Enhanced = true;
         TStringStream in(emf_bytes);
         m->LoadFromStream(in);
         AddPicture(d, std::move(m));
       },
       rvsPicture, "", "\\emfblip", "<img", rvsPicture, true, false, false},
      {"hot picture", [](TCustomRVData& d, Env&) { AddPicture(d, std::make_unique<TBitmap>(8, 6, 0xFF2080C0u), true); },
       rvsHotPicture, "", "\\pict", "<img", rvsPicture, true, true, false},
      {"bullet",
       [](TCustomRVData& d, Env& env) {
         auto* b = new TRVBulletItemInfo(&d);
         b->ImageList = env.images;
         b->ImageIndex = 0;
         b->ParaNo = 0;
         d.AddItem("bullet", b);
       },
       rvsBullet, "", "\\pict", "<img", rvsPicture, true, false, false},
      {"hotspot",
       [](TCustomRVData& d, Env& env) {
         auto* h = new TRVHotspotItemInfo(&d);
         h->ImageList = env.images;
         h->ImageIndex = 0;
         h->HotImageIndex = 1;
         h->ParaNo = 0;
         d.AddItem("spot", h);
       },
       rvsHotspot, "", "\\pict", "<img", rvsPicture, true, true, false},
      {"control",
       [](TCustomRVData& d, Env&) {
         auto* item = new TRVControlItemInfo(&d);
         item->StyleNo = rvsComponent;
         item->ParaNo = 0;
         item->Control = new TButtonControl;
         d.AddItem("button", item);
       },
       rvsComponent, "", "", "", kNone, false, false, false},
      {"break line",
       [](TCustomRVData& d, Env&) {
         auto* line = new TRVBreakItemInfo(&d);
         line->StyleNo = rvsBreak;
         d.AddItem("", line);
       },
       rvsBreak, "", "\\brdrb", "<hr", kNone, true, false, false},
      {"tab",
       [](TCustomRVData& d, Env&) {
         d.AddTextItem("Tab", sPlain, 0);
         auto* tab = new TRVTabItemInfo(&d);
         tab->StyleNo = rvsTab;
         tab->ParaNo = -1;
         d.AddItem("", tab);
       },
       rvsTab, "Tab", "\\tab", "Tab", rvsTab, true, false, false},
      {"list marker",
       [](TCustomRVData& d, Env&) {
         auto* m = new TRVMarkerItemInfo(&d);
         m->StyleNo = rvsListMarker;
         m->ListNo = 0;
         m->ParaNo = 0;
         d.AddItem("", m);
         d.AddMarkerInList(d.ItemCount() - 1);
         d.AddTextItem("Point", sPlain, -1);
       },
       rvsListMarker, "Point", "\\ls", "<li", rvsListMarker, true, false, false},
      {"table", [](TCustomRVData& d, Env&) { AddTableOf(d, [](TCustomRVData& c) { c.AddTextItem("Inner", sRed, 0); }); },
       rvsTable, "Inner", "\\trowd", "<table", rvsTable, true, false, false},
      {"nested table",
       [](TCustomRVData& d, Env&) {
         AddTableOf(d, [](TCustomRVData& c) {
           AddTableOf(c, [](TCustomRVData& cc) { cc.AddTextItem("Deep", sRed, 0); });
         });
       },
       rvsTable, "Deep", "\\nesttableprops", "<table", rvsTable, true, false, false},
  };
}

// The items of a document and of every cell in it.
void Walk(TCustomRVData& d, const std::function<void(TCustomRVData&, int32_t)>& visit) {
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    visit(d, i);
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d.GetItem(i)))
      for (int32_t r = 0; r < t->RowCount(); ++r)
        for (int32_t c = 0; c < t->ColCount(); ++c)
          if (TRVTableCellData* cell = t->GetCells(r, c)) Walk(*cell, visit);
  }
}

std::string ItemText(TCustomRVData& d, int32_t i) {
  if (d.GetItem(i)->StyleNo < 0) return std::string();
  if (d.GetItem(i)->ItemOptions.Contains(rvioUnicodeText))
    return Utf16ToUtf8(RVU_RawUnicodeToWideString(d.GetItemTextRaw(i)));
  return AnsiToUtf8(d.GetItemTextRaw(i));
}

// How many items of the kind (a non-text StyleNo, or text holding the word), tables counted
// as such also when they stand in cells.
int32_t Count(TCustomRVData& d, const Kind& k, int32_t style_no) {
  int32_t n = 0;
  Walk(d, [&](TCustomRVData& doc, int32_t i) {
    TCustomRVItemInfo* it = doc.GetItem(i);
    if (style_no < 0 ? it->StyleNo == style_no : (it->StyleNo >= 0 && ItemText(doc, i).find(k.word) != std::string::npos))
      ++n;
  });
  return n;
}

std::string Texts(const TRecordingCanvas& c) {
  std::string out;
  for (const TCanvasCall& call : c.Log())
    if (call.HasText) out += Utf16ToUtf8(call.Text) + "\n";
  return out;
}

// Calls that put pictures, lines and areas on the canvas.
size_t Drawings(const TRecordingCanvas& c) {
  static const std::set<std::string> ops = {"Draw",    "StretchDraw", "StretchPixels", "LineTo",    "Polyline",
                                            "Polygon", "Rectangle",   "Ellipse",       "FrameRect", "FillRect"};
  size_t n = 0;
  for (const TCanvasCall& call : c.Log()) n += ops.count(call.Op);
  return n;
}

bool IsGrey(TColor c) {
  const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(c));
  return (rgb & 0xFF) == ((rgb >> 8) & 0xFF) && (rgb & 0xFF) == ((rgb >> 16) & 0xFF);
}

class ItemOutputsTest : public viewtest::TQtSuite {
 protected:
  ItemOutputsTest() : images(nullptr, 6, 4) {
    images.AddPixels(TPixelImage(6, 4, 0xFFC02020u));
    images.AddPixels(TPixelImage(6, 4, 0xFF2020C0u));
    TFontInfos* ts = style.TextStyles();
    while (ts->Count() <= sRed) ts->Add();
    for (int32_t i = sPlain; i <= sRed; ++i) {
      TFontInfo* f = ts->Items(i);
      f->Jump = false;
      f->Unicode = false;
      f->Color = clWindowText;
      f->BackColor = clNone;
      f->VShift = 0;
      f->Size = 10;
      f->Style = TFontStyles();
      f->StyleEx = TRVFontStyles();
    }
    ts->Items(sBold)->Style.Include(fsBold);
    ts->Items(sRaised)->VShift = 45;
    ts->Items(sRaised)->Size = 6;
    ts->Items(sWide)->Unicode = true;
    ts->Items(sLink)->Jump = true;
    ts->Items(sLink)->Color = 0xC00000;
    ts->Items(sRed)->Color = 0x0000FF;
    ts->Items(sRed)->BackColor = 0x00FFFF;
    TRVListLevel* level = style.ListStyles()->Add()->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = "%0:s.";
    level->LeftIndent = 24;
  }
  std::unique_ptr<TCustomDocView> NewView() {
    auto v = std::make_unique<TCustomDocView>();
    v->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    v->SetStyle(&style);
    v->resize(500, 400);
    v->HandleNeeded();
    v->Options.Include(rvoShowCheckpoints);
    v->RVData->OnRVFImageListNeeded = [this](int32_t) -> TObject* { return &images; };
    return v;
  }
  // A document: "Before", the kind (in the main text, or alone in the one cell of a table),
  // "After".
  std::unique_ptr<TCustomDocView> Build(const Kind* k, bool in_cell) {
    auto v = NewView();
    Env env{&images};
    v->RVData->AddTextItem("Before", sPlain, 0);
    if (in_cell)
      AddTableOf(*v->RVData, [&](TCustomRVData& cell) {
        if (k) k->add(cell, env);
      });
    else if (k)
      k->add(*v->RVData, env);
    v->RVData->AddTextItem("After", sPlain, 0);
    v->Format();
    return v;
  }
  TCustomImageList images;
  TRVStyle style{nullptr};
};

TEST_F(ItemOutputsTest, EveryItemKindThroughEveryOutput) {
  test::TempDir dir("outputs");
  for (const Kind& k : Kinds()) {
    for (const bool in_cell : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (in_cell ? " in a cell" : " in the main text"));
      auto v = Build(&k, in_cell);
      auto bare = Build(nullptr, in_cell);
      const bool nested = std::string(k.name) == "nested table";
      ASSERT_EQ(Count(*v->RVData, k, k.style_no) - Count(*bare->RVData, k, k.style_no), nested ? 2 : 1);
      // What shows of a non-text item: a tab is blank space, a list marker its number; the
      // others draw pictures, lines or areas.
      const bool blank = k.style_no == rvsTab || k.style_no == rvsComponent;
      const bool numbered = k.style_no == rvsListMarker;

      // Screen: painted, with its words.
      TRecordingCanvas screen(500, 400, std::make_shared<viewtest::TTestFont>()), bare_screen(500, 400);
      v->RVData->PaintTo(screen, TRect{0, 0, 500, 400});
      bare->RVData->PaintTo(bare_screen, TRect{0, 0, 500, 400});
      // An inserted control is a window of its own: the document does not paint it.
      if (k.style_no < 0 && !blank && !numbered) EXPECT_GT(Drawings(screen), Drawings(bare_screen)) << "screen";
      if (numbered) EXPECT_NE(Texts(screen).find("1."), std::string::npos) << "screen";
      if (*k.word) EXPECT_NE(Texts(screen).find(k.word), std::string::npos) << "screen";

      // Print in every colour mode.
      for (uint8_t mode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE("print mode " + std::to_string(mode));
        TOnePagePrinter pc(v.get()), bare_pc(bare.get());
        TCustomMainPtblRVData doc(&pc), bare_doc(&bare_pc);
        doc.ColorMode = bare_doc.ColorMode = mode;
        pc.Paginate(doc);
        bare_pc.Paginate(bare_doc);
        pc.Canvas().ClearLog();
        bare_pc.Canvas().ClearLog();
        doc.DrawPage(1, pc.Canvas(), false, false);
        bare_doc.DrawPage(1, bare_pc.Canvas(), false, false);
        if (k.style_no < 0 && k.style_no != rvsTab && !numbered)
          EXPECT_GT(Drawings(pc.Canvas()), Drawings(bare_pc.Canvas()));
        const std::string printed = Texts(pc.Canvas());
        if (numbered) EXPECT_NE(printed.find("1."), std::string::npos) << printed;
        if (*k.word) EXPECT_NE(printed.find(k.word), std::string::npos) << printed;
        if (mode >= 2)
          for (const TCanvasCall& call : pc.Canvas().Log())
            if (call.HasText) EXPECT_TRUE(IsGrey(call.Font.Color())) << Utf16ToUtf8(call.Text) << " in " << std::hex << call.Font.Color();
        EXPECT_EQ(pc.Links.size(), k.link ? 1u : 0u);
        EXPECT_EQ(pc.Checkpoints.size(), k.checkpoint ? 1u : 0u);
      }

      // RTF, read back.
      TStringStream rtf;
      ASSERT_TRUE(v->SaveRTFToStream(rtf, false));
      if (*k.rtf) EXPECT_NE(rtf.DataString().find(k.rtf), std::string::npos) << "RTF";
      if (k.rtf_back != kNone) {
        auto back = NewView();
        TRVRTFReaderProperties p;
        p.TextStyleMode = rvrsAddIfNeeded;
        p.ParaStyleMode = rvrsAddIfNeeded;
        rtf.SetPosition(0);
        int32_t index = 0;
        ASSERT_EQ(p.ReadRTFFromStream(rtf, back->RVData.get(), index), rtf_ec_OK);
        EXPECT_GE(Count(*back->RVData, k, k.rtf_back < 0 ? k.rtf_back : 0), 1) << "RTF read back\n" << rtf.DataString();
        if (k.style_no == rvsTable && std::string(k.name) == "nested table")
          EXPECT_EQ(Count(*back->RVData, k, rvsTable), in_cell ? 3 : 2) << "RTF read back";
      }

      // HTML with and without CSS.
      for (const bool css : {false, true}) {
        SCOPED_TRACE(css ? "HTML with CSS" : "HTML");
        TStringStream html;
        int32_t no = 0;
        TColor current = clNone;
        const AnsiString path = dir.Path() + "/";
        const bool ok = css ? v->RVData->SaveHTMLToStreamEx(html, path, "t", "img", "", "", "", rvsoUTF8, clWhite, current,
                                                           no, 5, 5, 5, 5, nullptr)
                            : v->RVData->SaveHTMLToStream(html, path, "t", "img", rvsoUTF8, clWhite, no, 5, 5, 5, 5, nullptr);
        ASSERT_TRUE(ok);
        const std::string& h = html.DataString();
        if (*k.html) EXPECT_NE(h.find(k.html), std::string::npos) << h;
        if (*k.word) EXPECT_NE(h.find(k.word), std::string::npos) << h;
        if (std::string(k.name) == "nested table") {
          size_t tables = 0;
          for (size_t at = h.find("<table"); at != std::string::npos; at = h.find("<table", at + 1)) ++tables;
          EXPECT_EQ(tables, in_cell ? 3u : 2u);
        }
      }

      // Plain text.
      TStringStream text;
      ASSERT_TRUE(v->SaveTextToStreamW("", text, 80, false, false));
      const std::string plain = Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text.DataString().data()),
                                                           text.DataString().size() / 2));
      if (*k.word) EXPECT_NE(plain.find(k.word), std::string::npos) << plain;

      // The native format, read back.
      if (k.native_back) {
        TStringStream rvf;
        ASSERT_TRUE(v->SaveRVFToStream(rvf, false));
        auto back = NewView();
        rvf.SetPosition(0);
        ASSERT_TRUE(back->LoadRVFFromStream(rvf));
        EXPECT_EQ(Count(*back->RVData, k, k.style_no), Count(*v->RVData, k, k.style_no)) << "native";
        EXPECT_EQ(Count(*back->RVData, k, rvsTable), Count(*v->RVData, k, rvsTable)) << "native";
      }
    }
  }
}

}  // namespace itemoutputs_guitest
}  // namespace pelvar
