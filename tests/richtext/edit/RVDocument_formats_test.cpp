// A whole document through its formats: Czech text in several styles, a list, a tab, a line
// break, a break line, a table with a merged cell and a picture, saved to the native format
// and loaded (equal item for item), and exported to RTF and imported (same text, styles, list
// markers, table and picture); and a LibreOffice document (built here as ODT with Python's
// zipfile: a list, a merged-cell table and a PNG picture) converted to RTF by LibreOffice and
// imported.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/codepage.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvdocument_formats_test {

// Pairs a document with the style tables its items index, so a source and a freshly loaded copy
// start from the same styles and their style numbers can be compared directly. FillDocument puts
// the sample content in, Describe turns the result into one string, and the tests compare such
// strings. The style is declared before the data, so it is built first and destroyed last, and the
// pointer given to SetRVStyle stays valid for the life of the data.
struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() {
    data.SetRVStyle(&style);
    data.SetRVFOptions(data.GetRVFOptions().Include(rvfoSavePicturesBody));
    // Add appends, so the number beside each style is its index after the built-in ones.
    // FillDocument passes 6, 7 and 2 as literals; adding styles in another order would silently
    // change what its text looks like.
    TFontInfo* bold = style.TextStyles()->Add();  // 6
    bold->Style.Include(fsBold);
    bold->Size = 14;
    TFontInfo* italic = style.TextStyles()->Add();  // 7
    italic->Style.Include(fsItalic);
    italic->Color = clRed;
    italic->FontName = "Courier New";
    TParaInfo* right = style.ParaStyles()->Add();  // 2
    right->Alignment = rvaRight;
    TRVListLevel* l = style.ListStyles()->Add()->Levels()->Add();
    l->ListType = rvlstDecimal;
    // %0:s takes the first argument as a string and the dot follows it, as in "1."
    l->FormatString = "%0:s.";
    l->LeftIndent = 24;
  }
};

// Used twice: loaded as an image by FillDocument, and written to disk for the ODT package.
std::string PngBytes() {
  // A 2 x 1 PNG picture.
  static const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7B, 0x40, 0xE8, 0xDD, 0x00, 0x00, 0x00,
      0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0x00, 0x04, 0xFF, 0x01, 0x07, 0x00, 0x01, 0xFF,
      0xE2, 0x23, 0x9E, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The length is given explicitly because the data contains zero bytes, at which a plain C string
  // conversion would stop.
  return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

// Starts a list paragraph using the one list style that Doc creates, at index 0. The caller adds
// the text after it with paragraph number -1, so that it continues the marker's paragraph.
void AddMarker(TCustomRVData& d) {
  auto* m = new TRVMarkerItemInfo(&d);
  m->StyleNo = rvsListMarker;
  m->ListNo = 0;
  m->ParaNo = 0;
  d.AddItem("", m);
  // Registration goes by item index, so it has to follow AddItem, when the marker is the last
  // item.
  d.AddMarkerInList(d.ItemCount() - 1);
}

// Builds the sample for both round trips. A paragraph number of -1 continues the current
// paragraph, while 0 or 2 starts a new one in that paragraph style. Pass false for with_break_line
// when the target format cannot hold a break line.
void FillDocument(TCustomRVData& d, bool with_break_line = true) {
  d.AddTextItem(CZ("Příliš žluťoučký "), 0, 0);
  d.AddTextItem(CZ("kůň"), 6, -1);
  d.AddTextItem(CZ(" úpěl"), 7, -1);
  auto* tab = new TRVTabItemInfo(&d);
  tab->StyleNo = rvsTab;
  // AddItem takes no paragraph number, so for non-text items it is set on the item itself; -1
  // keeps the tab on the line of the words around it.
  tab->ParaNo = -1;
  d.AddItem("", tab);
  d.AddTextItem(CZ("ďábelské ódy"), 0, -1);
  d.AddTextItem(CZ("nový řádek"), 6, 0);
  // The text was added with paragraph number 0, as if it opened a paragraph; this flag turns that
  // start into a line break instead.
  d.GetItem(d.ItemCount() - 1)->SetBR(true);
  AddMarker(d);
  d.AddTextItem(CZ("první bod"), 0, -1);
  AddMarker(d);
  d.AddTextItem(CZ("druhý bod"), 7, -1);
  auto* t = new TRVTableItemInfo(&d, 2, 3);
  t->GetCells(0, 0)->AddTextItem(CZ("sloučená buňka"), 6, 0);
  t->GetCells(0, 2)->AddTextItem("b", 0, 0);
  t->GetCells(1, 0)->AddTextItem("c", 0, 0);
  t->GetCells(1, 1)->AddTextItem(CZ("ď"), 0, 0);
  t->GetCells(1, 2)->AddTextItem("e", 0, 0);
  // The cells are filled before merging. A grid position swallowed by the merge has no cell of its
  // own afterwards, and Describe prints it as "-".
  t->MergeCells(0, 0, 1, 2);
  t->CellBorderWidth = 1;
  d.AddItem("", t);
  d.AddTextItem(CZ("Obrázek: "), 0, 0);
  auto png = std::make_unique<TPNGImage>();
  TStringStream in(PngBytes());
  png->LoadFromStream(in);
  auto* pic = new TRVGraphicItemInfo(&d, std::move(png), 0);
  // Differs from the picture's own width of 2 pixels, so a round trip that lost the display size
  // and fell back to the image's would show up in Describe.
  pic->ImageWidth = 4;
  pic->ParaNo = -1;
  d.AddItem("", pic);
  if (with_break_line) {
    auto* line = new TRVBreakItemInfo(&d);
    line->StyleNo = rvsBreak;
    d.AddItem("", line);
  }
  d.AddTextItem(CZ("Závěr"), 0, 2);
}

// Returns the text as UTF-8 whichever way the item stores it, so Unicode and ANSI items compare
// equal. A negative StyleNo marks an item that is not text, such as a marker, tab, table or
// picture, and gives an empty string.
std::string ItemText(TCustomRVData* d, int32_t i) {
  if (d->GetItem(i)->StyleNo < 0) return std::string();
  if (d->GetItem(i)->ItemOptions.Contains(rvioUnicodeText))
    return Utf16ToUtf8(RVU_RawUnicodeToWideString(d->GetItemTextRaw(i)));
  return AnsiToUtf8(d->GetItemTextRaw(i));
}

// Joins the cell's items without separators. A null cell, as left by a merge, gives an empty
// string.
std::string CellText(TCustomRVData* cell) {
  std::string out;
  for (int32_t i = 0; cell && i < cell->ItemCount(); ++i) out += ItemText(cell, i);
  return out;
}

// The text of the paragraph from item i on.
std::string ParagraphText(TCustomRVData* d, int32_t i) {
  std::string out;
  // Item i is taken whatever its own flag says; the following ones are added only while they
  // continue the same paragraph. This lets a caller start in the middle, for instance just after a
  // list marker.
  for (int32_t k = i; k < d->ItemCount() && (k == i || d->GetItem(k)->GetSameAsPrev()); ++k) out += ItemText(d, k);
  return out;
}

// One line per item: kind, styles, flags and what the kind holds.
std::string Describe(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    TCustomRVItemInfo* it = d.GetItem(i);
    // Only the three lowest option bits are compared; differences in the higher ones go unnoticed.
    out += std::to_string(it->StyleNo) + " p" + std::to_string(it->ParaNo) + " o" +
           std::to_string(it->ItemOptions.ToBits() & 7) + " ";
    if (it->StyleNo >= 0) {
      out += it->ItemOptions.Contains(rvioUnicodeText) ? Utf16ToUtf8(RVU_RawUnicodeToWideString(d.GetItemTextRaw(i)))
                                                        : AnsiToUtf8(d.GetItemTextRaw(i));
    } else if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(it)) {
      out += "list" + std::to_string(m->ListNo) + "." + std::to_string(m->Level) + " " + m->DisplayString;
    } else if (auto* g = dynamic_cast<TRVGraphicItemInfo*>(it)) {
      TMemoryStream bytes;
      // The image is written out just to learn its size: the description holds the byte count, not
      // the bytes, so a failed comparison stays readable.
      g->Image->SaveToStream(bytes);
      out += RVGraphicClassName(g->Image.get()) + " " + std::to_string(bytes.Size()) + "B " +
             std::to_string(g->GetImageWidth()) + "x" + std::to_string(g->GetImageHeight());
    } else if (auto* t = dynamic_cast<TRVTableItemInfo*>(it)) {
      for (int32_t r = 0; r < t->RowCount(); ++r)
        for (int32_t c = 0; c < t->ColCount(); ++c) {
          TRVTableCellData* cell = t->GetCells(r, c);
          // A cell with text "b" and a ColSpan of 1 prints as "[b 1]". Rows are not separated, so
          // the string shows the cells in row order only.
          out += cell ? "[" + CellText(cell) + " " + std::to_string(cell->ColSpan) + "]" : "-";
        }
    }
    out += "\n";
  }
  return out;
}

// Compares descriptions rather than streams: the source is described once, and each loaded copy
// must give the same string.
TEST(DocumentFormats, NativeFormatAndRTFRoundTrips) {
  Doc a;
  FillDocument(a.data);
  std::string want = Describe(a.data);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    TMemoryStream m;
    // The option stays set on the shared source document, so the pass without it has to come
    // first.
    if (binary) a.data.SetRVFOptions(a.data.GetRVFOptions().Include(rvfoSaveBinary));
    ASSERT_TRUE(a.data.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
    // Saving leaves the position at the end; loading must begin at the start.
    m.SetPosition(0);
    Doc b;
    TColor color = clNone;
    ASSERT_TRUE(b.data.LoadRVFFromStream(m, color, nullptr, nullptr));
    EXPECT_EQ(Describe(b.data), want);
  }
  // RTF has no break lines: the document without one goes through RTF.
  Doc r;
  FillDocument(r.data, false);
  want = Describe(r.data);
  TMemoryStream m;
  ASSERT_TRUE(r.data.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  Doc c;
  TRVRTFReaderProperties p;
  // Lets the import add a paragraph style when none of those in c fits, which the list paragraphs
  // need.
  p.ParaStyleMode = rvrsAddIfNeeded;
  TStringStream in(rtf);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &c.data, index), rtf_ec_OK);
  // The text styles and the list are the same; a list paragraph takes its indents from the
  // RTF paragraph, which gives it a paragraph style of its own.
  std::string got = Describe(c.data);
  // Both strings get the same masking, so the paragraph style numbers of list paragraphs drop out
  // of the comparison while everything else still counts.
  for (std::string* s : {&got, &want}) {
    // "-11" is the style number printed for a list marker. Masking leaves "-11 p" itself in place,
    // so the search must resume at at + 1 or it would find the same marker forever.
    for (size_t at = s->find("-11 p"); at != std::string::npos; at = s->find("-11 p", at + 1)) {
      const size_t line_end = s->find('\n', at);
      // The masked range covers two lines, the marker and the text item after it. It relies on a
      // line following each marker, as FillDocument provides.
      const size_t next_end = s->find('\n', line_end + 1);
      // "p0" and "p3" both become "pL". Only one digit is replaced, so the numbers must stay below
      // 10 to match. A "p" in the text, as in "první", is left alone because no digit follows. The
      // cast matters because the bytes of Czech letters may be negative as char, which isdigit
      // does not accept.
      for (size_t k = at; k < next_end; ++k)
        if ((*s)[k] == 'p' && k + 1 < next_end && std::isdigit(static_cast<unsigned char>((*s)[k + 1])))
          (*s)[k + 1] = 'L';
    }
  }
  EXPECT_EQ(got, want) << rtf;
  // Doc c already has one list style, so a count of 1 means the import matched it and added no
  // duplicate.
  EXPECT_EQ(c.style.ListStyles()->Count(), 1);
}

TEST(DocumentFormats, LibreOfficeDocumentWithListTableAndPicture) {
  // On a developer's machine a missing LibreOffice skips the test, but in CI it is a failure, so
  // the coverage cannot vanish unnoticed.
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("lodoc");
  {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script packs it.
    std::ofstream(dir.File("pic.png"), std::ios::binary) << PngBytes();
  }
  // A minimal ODT: a bold word, a bulleted list, a table whose first row spans two columns,
  // and a PNG shown 2 cm x 1 cm.
  static const char* const kScript = R"PY(
import sys, zipfile
d = sys.argv[1]
content = '''<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2">
<office:automatic-styles>
 <style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <text:list-style style:name="L1"><text:list-level-style-bullet text:level="1" text:bullet-char="•">
  <style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
  <style:list-level-label-alignment text:label-followed-by="listtab" fo:text-indent="-0.25in" fo:margin-left="0.5in"/>
  </style:list-level-properties></text:list-level-style-bullet></text:list-style>
</office:automatic-styles>
<office:body><office:text>
 <text:p>Žluťoučký <text:span text:style-name="B">kůň</text:span> úpěl</text:p>
 <text:list text:style-name="L1"><text:list-item><text:p>první položka</text:p></text:list-item>
  <text:list-item><text:p>druhá položka</text:p></text:list-item></text:list>
 <table:table table:name="T"><table:table-column table:number-columns-repeated="3"/>
  <table:table-row><table:table-cell table:number-columns-spanned="2"><text:p>Sloučeno</text:p></table:table-cell>
   <table:covered-table-cell/><table:table-cell><text:p>c</text:p></table:table-cell></table:table-row>
  <table:table-row><table:table-cell><text:p>d</text:p></table:table-cell><table:table-cell><text:p>e</text:p></table:table-cell>
   <table:table-cell><text:p>f</text:p></table:table-cell></table:table-row></table:table>
 <text:p>Obrázek <draw:frame draw:name="P" text:anchor-type="as-char" svg:width="2cm" svg:height="1cm">
  <draw:image xlink:href="Pictures/pic.png" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame></text:p>
</office:text></office:body></office:document-content>'''
manifest = '''<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="Pictures/pic.png" manifest:media-type="image/png"/>
</manifest:manifest>'''
with zipfile.ZipFile(d + '/doc.odt', 'w') as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.text')
    z.writestr('META-INF/manifest.xml', manifest, zipfile.ZIP_DEFLATED)
    z.writestr('content.xml', content, zipfile.ZIP_DEFLATED)
    z.write(d + '/pic.png', 'Pictures/pic.png')
)PY";
  // The directory reaches the script as sys.argv[1]; it reads pic.png there and leaves doc.odt
  // beside it.
  test::CommandResult r = test::RunCommand({"python3", "-c", kScript, dir.Path()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // A user profile inside the temporary directory keeps the conversion apart from the user's own
  // settings and from any LibreOffice already running.
  r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo", "--convert-to",
                        "rtf", "--outdir", dir.Path(), dir.File("doc.odt")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  Doc d;
  TRVRTFReaderProperties p;
  // The converted file brings styles that Doc does not have. They must be added, since the bold
  // check below looks each text item's style up in d.style.
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  p.UnicodeMode = rvruMixed;
  TStringStream in(test::ReadFile(dir.File("doc.rtf")));
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
  const std::string all = Describe(d.data);
  // The bold word splits the sentence into several items, so the paragraph is compared as joined
  // text.
  EXPECT_EQ(ParagraphText(&d.data, 0), "Žluťoučký kůň úpěl") << all;
  std::string bold;
  int32_t markers = 0;
  TRVTableItemInfo* table = nullptr;
  TRVGraphicItemInfo* pic = nullptr;
  for (int32_t i = 0; i < d.data.ItemCount(); ++i) {
    TCustomRVItemInfo* it = d.data.GetItem(i);
    // The sign test comes first because only text items have a StyleNo that is an index into
    // TextStyles.
    if (it->StyleNo >= 0 && d.style.TextStyles()->Items(it->StyleNo)->Style.Contains(fsBold))
      bold += ItemText(&d.data, i);
    if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(it)) {
      ++markers;
      TRVListLevel* l = GetLevelInfo(m, &d.style);
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->ListType, rvlstUnicodeBullet);
      // At 96 pixels per inch the 0.5in left margin gives 48. The marker hangs 0.25in to the left
      // of that, at 0.25in, which gives 24.
      EXPECT_EQ(l->LeftIndent, 48);
      EXPECT_EQ(l->MarkerIndent, 24);
      // Guards the next line, which reads the item after the marker.
      ASSERT_LT(i + 1, d.data.ItemCount());
      // The counter has already been raised, so 1 means the first marker. Any further one is held
      // to the second text, and the count is checked after the loop.
      EXPECT_EQ(ParagraphText(&d.data, i + 1), markers == 1 ? "první položka" : "druhá položka");
    }
    // Keeps the first match only; later tables or pictures do not replace it.
    if (!table) table = dynamic_cast<TRVTableItemInfo*>(it);
    if (!pic) pic = dynamic_cast<TRVGraphicItemInfo*>(it);
  }
  EXPECT_EQ(bold, "kůň") << all;
  EXPECT_EQ(markers, 2) << all;
  ASSERT_NE(table, nullptr) << all;
  ASSERT_EQ(table->RowCount(), 2);
  ASSERT_EQ(table->ColCount(), 3);
  // The spanned cell keeps its place at column 0, and the last cell of the second row is still
  // column 2, so the merge has not shifted the grid.
  EXPECT_EQ(table->GetCells(0, 0)->ColSpan, 2);
  EXPECT_EQ(CellText(table->GetCells(0, 0)), "Sloučeno");
  EXPECT_EQ(CellText(table->GetCells(1, 2)), "f");
  ASSERT_NE(pic, nullptr) << all;
  EXPECT_EQ(RVGraphicClassName(pic->Image.get()), "TPNGImage");
  // 2 cm x 1 cm at 96 pixels per inch.
  EXPECT_EQ(pic->GetImageWidth(), 76);
  EXPECT_EQ(pic->GetImageHeight(), 38);
}

}  // namespace rvdocument_formats_test
}  // namespace pelvar
