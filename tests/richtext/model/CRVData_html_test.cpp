// Plain-text and HTML export: the text export against a golden file and in UTF-16 with its
// byte-order mark; the HTML pages with and without CSS parsed by Python's HTML parser and
// loaded by headless Chromium (paragraphs, span classes, escaped title and attributes).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/codepage.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "platform/iconv_cache.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"
#include "tests/support/process.h"

namespace pelvar {
namespace crvdata_html_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

std::string Bytes(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

void FillSample(TCustomRVData& d) {
  d.AddTextItem(CZ("Příliš žluťoučký"), 0, 0);
  d.AddTextItem(CZ(" kůň"), 1, -1);
  d.AddTextItem(" a < b & c", 1, -1);
  auto tab = std::make_unique<TRVTabItemInfo>(&d);
  tab->StyleNo = rvsTab;
  tab->TextStyleNo = 0;
  tab->ParaNo = -1;
  d.AddItem("", tab.release());
  d.AddTextItem("po tabu", 0, -1);
  auto br = std::make_unique<TRVBreakItemInfo>(&d);
  br->StyleNo = rvsBreak;
  d.AddItem("", br.release());
  d.AddTextItem("", 0, 0);
  d.AddTextItem(CZ("poslední řádek"), 2, 0);
}

TEST(TextExport, EqualsGoldenFile) {
  Doc d;
  FillSample(d.data);
  TMemoryStream m;
  ASSERT_TRUE(d.data.SaveTextToStream("", m, 10, false, false, false, false));
  const std::string golden = test::ReadFile(std::string(PELVAR_SOURCE_DIR) + "/tests/richtext/model/fixtures/export_sample.txt");
  EXPECT_EQ(AnsiToUtf8(Bytes(m)), golden);
}

// A long document in a code page of its own converts every item: the converter is opened
// once, not once per item (an open costs more than the conversion of a short item).
TEST(TextExport, ConvertsItemsWithOneConverterPerCodePage) {
  Doc d;
  d.style.TextStyles()->Items(0)->Charset = 204;  // Windows-1251
  for (int i = 0; i < 300; ++i) d.data.AddTextItem("\xCF\xF0\xE8\xE2\xE5\xF2", 0, 0);  // "Привет"
  TMemoryStream first;
  ASSERT_TRUE(d.data.SaveTextToStream("", first, 0, false, false, true, false));
  const int64_t opened = IconvDescriptorsOpened();
  TMemoryStream second;
  ASSERT_TRUE(d.data.SaveTextToStream("", second, 0, false, false, true, false));
  EXPECT_EQ(IconvDescriptorsOpened(), opened);
  const std::string bytes = Bytes(second);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 12), std::string("\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04", 12));
  EXPECT_EQ(bytes, Bytes(first));
}

TEST(TextExport, Utf16StartsWithByteOrderMark) {
  Doc d;
  d.data.AddTextItem(CZ("ř"), 0, 0);
  TMemoryStream m;
  ASSERT_TRUE(d.data.SaveTextToStream("", m, 0, false, false, true, true));
  EXPECT_EQ(Bytes(m), std::string("\xFF\xFE\x59\x01", 4));
}

std::string Html(TCustomRVData& d, bool css, uint32_t options, const std::string& title) {
  TMemoryStream m;
  int32_t no = 0;
  TColor cur = clNone;
  bool ok = css ? d.SaveHTMLToStreamEx(m, "", title, "img", "", "", "", options, clWhite, cur, no, 5, 5, 5, 5, nullptr)
                : d.SaveHTMLToStream(m, "", title, "img", options, clWhite, no, 5, 5, 5, 5, nullptr);
  EXPECT_TRUE(ok);
  return Bytes(m);
}

// Text in the code pages whose letters may take combining marks (Hebrew 1255, Vietnamese
// 1258) keeps its last letter in the Unicode text export and the UTF-8 page, a text of one
// letter included (it is not read in the system code page instead).
TEST(TextExport, HebrewAndVietnameseKeepTheirLastLetter) {
  const struct {
    TFontCharset charset;
    const char* bytes;
    const char* utf8;
  } cases[] = {{177, "\xF9\xEC\xE5\xED", "שלום"}, {177, "\xE0", "א"}, {163, "Vi\xEAt", "Viêt"}, {163, "abc", "abc"}};
  for (const auto& c : cases) {
    Doc d;
    d.style.TextStyles()->Items(0)->Charset = c.charset;
    d.data.AddTextItem(c.bytes, 0, 0);
    TMemoryStream m;
    ASSERT_TRUE(d.data.SaveTextToStream("", m, 0, false, false, true, false));
    const std::string utf16 = Bytes(m);
    WideString w;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2)
      w.push_back(static_cast<char16_t>(static_cast<uint8_t>(utf16[i]) | (static_cast<uint8_t>(utf16[i + 1]) << 8)));
    EXPECT_EQ(Utf16ToUtf8(w), c.utf8);
    const std::string page = Html(d.data, true, rvsoUTF8, "t");
    EXPECT_NE(page.find(std::string(">") + c.utf8 + "<"), std::string::npos) << c.utf8 << "\n" << page;
  }
}

TEST(HTMLExport, EscapesTitleTextAndAttributes) {
  Doc d;
  d.data.AddTextItem("<i>x</i>", 0, 0);
  d.data.GetItem(0)->Hint = "say \"hi\" & <go>";
  TFontInfo* code = d.style.TextStyles()->Add();
  code->Options.Include(rvteoHTMLCode);
  d.data.AddTextItem("<b>raw</b>", d.style.TextStyles()->Count() - 1, 0);
  for (bool css : {false, true}) {
    const std::string s = Html(d.data, css, rvsoUTF8, "A </title><script>x</script>");
    EXPECT_NE(s.find("<title>A &lt;/title&gt;&lt;script&gt;x&lt;/script&gt;</title>"), std::string::npos) << s;
    EXPECT_NE(s.find("&lt;i&gt;x&lt;/i&gt;"), std::string::npos);
    EXPECT_NE(s.find("title=\"say &quot;hi&quot; &amp; &lt;go&gt;\""), std::string::npos) << s;
    EXPECT_NE(s.find("<b>raw</b>"), std::string::npos);
  }
}

TEST(HTMLExport, EmptyParagraphAndSpans) {
  Doc d;
  d.data.AddTextItem("", 0, 0);
  d.data.AddTextItem("a", 1, 0);
  d.data.AddTextItem("b", 1, -1);
  d.data.AddTextItem("c", 1, -1);
  EXPECT_NE(Html(d.data, false, rvsoXHTML, "t").find("<p><br />"), std::string::npos);
  const std::string s = Html(d.data, true, 0, "t");
  EXPECT_NE(s.find("<p><span class=rvts1>abc</span></p>"), std::string::npos) << s;
  // Only the head part.
  const std::string h = Html(d.data, true, rvsoFirstOnly, "t");
  EXPECT_EQ(h.find("</body>"), std::string::npos);
  EXPECT_NE(h.find("<body>"), std::string::npos);
}

// A picture that cannot be written as a file (an empty 0 x 0 metafile, as documents carry
// for missing images) is left out, its alternative text in its place, and the page goes on
// to its end; the pictures that can be written still are.
TEST(HTMLExport, GoesOnPastAPictureThatCannotBeWritten) {
  const std::string empty_metafile =
      "{\\pict\\wmetafile8\\picw0\\pich0 0100090000030c0000000000030000000000030000000000}";
  const std::string rtf = "{\\rtf1 p\\u345?ed " + empty_metafile + " po\\par druh\\u253? " +
                          "{\\pict\\dibitmap0\\picw1\\pich1 280000000100000001000000010018000000000004000000"
                          "00000000000000000000000000000000ff000000}\\par konec\\par}";
  for (bool css : {false, true}) {
    SCOPED_TRACE(css ? "css" : "plain");
    Doc d;
    TRVRTFReaderProperties p;
    p.UnicodeMode = rvruOnlyUnicode;
    TStringStream in(rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
    test::TempDir dir("htmlpict");
    const std::string path = dir.Path() + "/";
    TMemoryStream m;
    int32_t no = 0;
    TColor cur = clNone;
    const bool ok = css ? d.data.SaveHTMLToStreamEx(m, path, "t", "img", "", "", "", rvsoUTF8, clWhite, cur, no, 5,
                                                    5, 5, 5, nullptr)
                        : d.data.SaveHTMLToStream(m, path, "t", "img", rvsoUTF8, clWhite, no, 5, 5, 5, 5, nullptr);
    EXPECT_TRUE(ok);
    const std::string page = Bytes(m);
    EXPECT_NE(page.find("po"), std::string::npos) << page;
    EXPECT_NE(page.find("konec"), std::string::npos) << page;
    EXPECT_NE(page.find("</html>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), page.rfind("<img")) << page;  // one picture written: the bitmap
    EXPECT_NE(page.find("<img"), std::string::npos) << page;
  }
}

// The page read by an HTML parser: its paragraphs with their text and span classes.
TEST(HTMLExport, ParsedByPythonAndChromium) {
  Doc d;
  FillSample(d.data);
  test::TempDir dir("htmlexp");
  for (bool css : {false, true}) {
    SCOPED_TRACE(css ? "css" : "plain");
    const std::string file = dir.File(css ? "css.html" : "plain.html");
    std::ofstream(file, std::ios::binary) << Html(d.data, css, rvsoUTF8, CZ("Zkouška"));
    const char* script = R"(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(s):
        super().__init__(); s.out=[]; s.depth=0; s.title=False
    def handle_starttag(s, tag, attrs):
        a=dict(attrs)
        if tag=='p': s.out.append('P:')
        if tag=='span' and 'class' in a: s.out.append('[%s]' % a['class'])
        if tag=='title': s.title=True
    def handle_endtag(s, tag):
        if tag=='title': s.title=False
    def handle_data(s, data):
        if s.title: s.out.append('T:'+data)
        elif data.strip('\r\n'): s.out.append(data)
p=P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); print('|'.join(p.out))
)";
    test::CommandResult r = test::RunCommand({"python3", "-c", script, file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("T:Zkouška"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Příliš žluťoučký"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" a < b & c"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("poslední řádek"), std::string::npos) << r.output;
    if (css) {
      EXPECT_NE(r.output.find("[rvts1]| kůň a < b & c"), std::string::npos) << r.output;
    }
    const char* browser = test::HaveProgram("chromium") ? "chromium" : nullptr;
    if (browser) {
      test::CommandResult c = test::RunCommand({browser, "--headless", "--no-sandbox", "--disable-gpu",
                                                "--user-data-dir=" + dir.Path() + "/chr", "--dump-dom",
                                                "file://" + file});
      ASSERT_EQ(c.exit_code, 0) << c.output;
      EXPECT_NE(c.output.find("<title>Zkouška</title>"), std::string::npos) << c.output;
      EXPECT_NE(c.output.find("poslední řádek"), std::string::npos) << c.output;
      if (css) {
        EXPECT_NE(c.output.find("<span class=\"rvts1\"> kůň a &lt; b &amp; c</span>"), std::string::npos)
            << c.output;
      }
    }
  }
}

}  // namespace crvdata_html_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_html_test {

// Picture files go where the images prefix says: a relative prefix beside the page, an
// absolute one (a Linux path) where it points, and the page names the file written.
TEST(HTMLExport, PicturesFollowARelativeOrAbsoluteImagesPrefix) {
  test::TempDir dir("htmlprefix");
  ASSERT_EQ(std::system(("mkdir -p " + dir.File("page") + " " + dir.File("pics")).c_str()), 0);
  const std::string rtf = "{\\rtf1 a{\\pict\\dibitmap0\\picw1\\pich1 280000000100000001000000010018000000000004000000"
                          "00000000000000000000000000000000ff000000}b\\par}";
  struct Case {
    std::string prefix, file, src;
  };
  const Case cases[] = {
      {"img", dir.File("page/img1.jpg"), "img1.jpg"},
      {dir.File("pics/obr"), dir.File("pics/obr1.jpg"), dir.File("pics/obr1.jpg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Doc d;
    TRVRTFReaderProperties p;
    TStringStream in(rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
    TMemoryStream m;
    int32_t no = 0;
    ASSERT_TRUE(d.data.SaveHTMLToStream(m, dir.File("page") + "/", "t", c.prefix, 0, clWhite, no, 5, 5, 5, 5, nullptr));
    const std::string page = Bytes(m);
    EXPECT_TRUE(std::ifstream(c.file).good()) << c.file;
    EXPECT_NE(page.find("src=\"" + c.src + "\""), std::string::npos) << page;
  }
}

}  // namespace crvdata_html_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_html_test {

// A font name is outside data (an imported RTF names any font it likes): in the font tag
// and in the style sheet it stays inside its quotes, so it can neither end the attribute or
// the style element nor open a script; a Czech name reaches a UTF-8 page as UTF-8.
TEST(HTMLExport, FontNamesStayInsideTheirQuotes) {
  Doc d;
  TFontInfo* evil = d.style.TextStyles()->Add();
  evil->FontName = "X\"><script>alert(1)</script>'</style><i>";
  d.data.AddTextItem("a", d.style.TextStyles()->Count() - 1, 0);
  TFontInfo* cz = d.style.TextStyles()->Add();
  cz->FontName = CZ("Písmo");
  d.data.AddTextItem("b", d.style.TextStyles()->Count() - 1, 0);
  for (bool css : {false, true}) {
    SCOPED_TRACE(css);
    const std::string s = Html(d.data, css, rvsoUTF8, "t");
    EXPECT_EQ(s.find("<script>"), std::string::npos) << s;
    EXPECT_EQ(s.find("</style><i>"), std::string::npos) << s;
    EXPECT_EQ(s.find("<i>"), std::string::npos) << s;
    EXPECT_NE(s.find("Písmo"), std::string::npos) << s;
  }
  EXPECT_NE(Html(d.data, false, rvsoUTF8, "t").find("face=\"X&quot;&gt;&lt;script&gt;"), std::string::npos);
  // In CSS the markup characters and quotes are hexadecimal escapes of the one string.
  EXPECT_NE(Html(d.data, true, rvsoUTF8, "t")
                .find("font-family: 'X\\22 \\3E \\3C script\\3E alert(1)\\3C /script\\3E \\27 \\3C /style\\3E \\3C i\\3E ';"),
            std::string::npos);
  // The page read by Python's HTML parser: the name is one attribute value, no script element.
  test::TempDir dir("fontname");
  const std::string page = dir.File("p.html");
  std::ofstream(page, std::ios::binary) << Html(d.data, false, rvsoUTF8, "t");
  const test::CommandResult r = test::RunCommand(
      {"python3", "-c",
       "import sys, html.parser\n"
       "class P(html.parser.HTMLParser):\n"
       "  def handle_starttag(self, tag, attrs):\n"
       "    if tag == 'script': print('SCRIPT')\n"
       "    for k, v in attrs:\n"
       "      if k == 'face': print('FACE', v)\n"
       "P().feed(open(sys.argv[1], encoding='utf-8').read())\n",
       page});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "FACE Arial\nFACE X\"><script>alert(1)</script>'</style><i>\nFACE Písmo\n");
}

}  // namespace crvdata_html_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_html_test {

// An XHTML page is XML: Python's XML parser reads both variants of a page with a right-aligned
// right-to-left paragraph and an unnamed checkpoint (every attribute value quoted). The
// page-break style of a plain paragraph is written only when asked for (bit 7).
TEST(HTMLExport, XhtmlPagesAreWellFormedXml) {
  Doc d;
  TParaInfo* right = d.style.ParaStyles()->Add();
  right->Alignment = rvaRight;
  right->BiDiMode = rvbdRightToLeft;
  d.data.AddCheckpoint("", false, TRVTag());
  d.data.AddTextItem("a", 0, 0);
  d.data.AddTextItem("b", 0, d.style.ParaStyles()->Count() - 1);
  d.data.GetItem(1)->SetPageBreakBefore(true);
  test::TempDir dir("xhtml");
  for (bool css : {false, true}) {
    SCOPED_TRACE(css);
    const std::string page = dir.File(css ? "css.html" : "plain.html");
    const std::string s = Html(d.data, css, rvsoXHTML | rvsoUTF8, "t");
    std::ofstream(page, std::ios::binary) << s;
    const test::CommandResult r = test::RunCommand(
        {"python3", "-c",
         "import sys, xml.dom.minidom\n"
         "doc = xml.dom.minidom.parse(sys.argv[1])\n"
         "print(len(doc.getElementsByTagName('p')))\n",
         page});
    EXPECT_EQ(r.exit_code, 0) << r.output << s;
    EXPECT_EQ(r.output, "2\n") << s;
  }
  const std::string plain = Html(d.data, false, 0, "t");
  EXPECT_NE(plain.find("<p align=right dir=rtl>b"), std::string::npos) << plain;
  EXPECT_NE(plain.find("<a name=DocViewCheckpoint0></a>"), std::string::npos) << plain;
  EXPECT_NE(Html(d.data, false, rvsoForceNonTextCSS, "t").find("<p align=right dir=rtl style=\"page-break-before: always;\">b"),
            std::string::npos);
  EXPECT_NE(Html(d.data, false, rvsoXHTML, "t").find("<p align=\"right\" dir=\"rtl\">b"), std::string::npos);
}

}  // namespace crvdata_html_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_html_test {

// With inline styles (bit 10) the page has no style block of the sheet's classes, so every
// paragraph, list item and text run carries its style in a style attribute: Python's HTML
// parser finds each text under elements whose styles make it bold and red, centred, and so
// on, and no class at all.
TEST(HTMLExport, InlineStylesStandInTheElements) {
  Doc d;
  TFontInfo* bold = d.style.TextStyles()->Add();
  bold->Style.Include(fsBold);
  bold->Color = clRed;
  const int32_t bold_no = d.style.TextStyles()->Count() - 1;
  TParaInfo* centred = d.style.ParaStyles()->Add();
  centred->Alignment = rvaCenter;
  centred->LeftIndent = 20;
  const int32_t centred_no = d.style.ParaStyles()->Count() - 1;
  TRVListLevel* level = d.style.ListStyles()->Add()->Levels()->Add();
  level->ListType = rvlstDecimal;
  level->FormatString = "%0:s.";
  d.data.AddTextItem("plain ", 0, centred_no);
  d.data.AddTextItem("bold", bold_no, -1);
  auto* m = new TRVMarkerItemInfo(&d.data);
  m->StyleNo = rvsListMarker;
  m->ListNo = 0;
  m->ParaNo = centred_no;
  d.data.AddItem("", m);
  d.data.AddMarkerInList(d.data.ItemCount() - 1);
  d.data.AddTextItem("listed", 0, -1);
  const char* script = R"(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(s):
        super().__init__(); s.stack=[]; s.body=False
    def handle_starttag(s, tag, attrs):
        a=dict(attrs)
        if tag=='body': s.body=True
        if s.body and 'class' in a: print('CLASS', tag, a['class'])
        s.stack.append((tag, a.get('style', '')))
    def handle_endtag(s, tag):
        while s.stack and s.stack.pop()[0]!=tag: pass
    def handle_data(s, data):
        if s.body and data.strip():
            print(data.strip(), '=', ' | '.join(t+':'+st for t, st in s.stack if t in ('p','li','span')))
    def handle_startendtag(s, tag, attrs): pass
for f in sys.argv[1:]:
    print('FILE')
    P().feed(open(f, encoding='utf-8').read())
)";
  test::TempDir dir("inlinecss");
  std::vector<std::string> args = {"python3", "-c", script};
  for (uint32_t markers : {0u, rvsoMarkersAsText}) {
    const std::string page = Html(d.data, true, rvsoInlineCSS | rvsoUTF8 | markers, "t");
    EXPECT_EQ(page.find("rvts"), std::string::npos) << page;
    args.push_back(dir.File(markers ? "text.html" : "list.html"));
    std::ofstream(args.back(), std::ios::binary) << page;
  }
  const test::CommandResult r = test::RunCommand(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("CLASS"), std::string::npos) << r.output;
  std::vector<std::map<std::string, std::string>> pages;  // text: the styles around it
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find(" = ");
    if (line == "FILE")
      pages.emplace_back();
    else if (eq != std::string::npos && !pages.empty())
      pages.back()[line.substr(0, eq)] = line.substr(eq + 3);
  }
  ASSERT_EQ(pages.size(), 2u) << r.output;
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k == 0 ? "list items" : "markers as text");
    auto& styles = pages[k];
    ASSERT_EQ(styles.count("bold"), 1u) << r.output;
    EXPECT_NE(styles["bold"].find("p:text-align: center;"), std::string::npos) << r.output;
    EXPECT_NE(styles["bold"].find("span:font-size: 10pt;"), std::string::npos) << r.output;
    EXPECT_NE(styles["bold"].find("font-weight: bold;"), std::string::npos) << r.output;
    EXPECT_NE(styles["bold"].find("color: #ff0000;"), std::string::npos) << r.output;
    EXPECT_NE(styles["plain"].find("font-weight: normal;"), std::string::npos) << r.output;
    ASSERT_EQ(styles.count("listed"), 1u) << r.output;
    EXPECT_NE(styles["listed"].find(k == 0 ? "li:text-align: center;" : "p:text-align: center;"), std::string::npos)
        << r.output;
    EXPECT_NE(styles["listed"].find("span:font-size: 10pt;"), std::string::npos) << r.output;
  }
}

// A block item (a table) in a right-aligned or centred paragraph of the CSS page: the block
// element is followed by an alignment wrapper (not in XHTML), closed with it.
class TBlockItem : public TRVFullLineItemInfo {
 public:
  using TRVFullLineItemInfo::TRVFullLineItemInfo;
  bool GetBoolValue(int32_t ordinal) const override {
    return ordinal == 12 || TRVFullLineItemInfo::GetBoolValue(ordinal);
  }
  void SaveToHTML(TStream& stream, TCustomRVData*, int32_t, const AnsiString&, const AnsiString&, const AnsiString&,
                  int32_t&, TColor, uint32_t, bool) override {
    RVFWrite(stream, "<table><tr><td>cell</td></tr></table>");
  }
};

TEST(HTMLExport, BlocksOfAlignedParagraphsGetAnAlignmentWrapper) {
  struct Case {
    TRVAlignment align;
    uint32_t options;
    const char* expected;
  } cases[] = {
      {rvaCenter, 0, "<div class=rvps1><div align=center><table><tr><td>cell</td></tr></table></div></div>"},
      {rvaRight, 0, "<div class=rvps1><div align=right><table>"},
      {rvaLeft, 0, "<div class=rvps1><table><tr><td>cell</td></tr></table></div><p>"},
      {rvaCenter, rvsoXHTML, "<div class=\"rvps1\"><table><tr><td>cell</td></tr></table></div><p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Doc d;
    d.style.ParaStyles()->Items(1)->Alignment = c.align;
    auto* block = new TBlockItem(&d.data);
    block->StyleNo = rvsBreak - 70;
    block->ParaNo = 1;
    d.data.AddItem("", block);
    d.data.AddTextItem("after", 0, 0);
    const std::string s = Html(d.data, true, c.options, "t");
    EXPECT_NE(s.find(c.expected), std::string::npos) << s;
  }
}

// The switch that makes paragraphs of the page without CSS "p" elements: on at start; off,
// they are "div" elements, closed as such.
TEST(HTMLExport, ParagraphElementSwitch) {
  EXPECT_TRUE(RVHTMLParagraphsAsP);
  Doc d;
  d.data.AddTextItem("one", 0, 0);
  d.data.AddTextItem("two", 0, 0);
  EXPECT_NE(Html(d.data, false, 0, "t").find("<p>one</p><p>two</p>"), std::string::npos);
  RVHTMLParagraphsAsP = false;
  const std::string s = Html(d.data, false, 0, "t");
  RVHTMLParagraphsAsP = true;
  EXPECT_NE(s.find("<div>one</div><div>two</div>"), std::string::npos) << s;
  EXPECT_EQ(s.find("<p>"), std::string::npos) << s;
}

}  // namespace crvdata_html_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_html_test {

// Text in the Symbol font goes out as entities (its letters are Greek), but the font's digits
// and punctuation are text as they are: "<", "&" and ">" stay text for Python's HTML parser, and the degree sign
// (the font's own byte) is a character of the page, also of a UTF-8 page. The same holds
// for 8-bit and UTF-16 text items and for a list marker in the Symbol font.
TEST(HTMLExport, SymbolFontTextStaysTextInEveryPage) {
  Doc d;
  TFontInfo* sym = d.style.TextStyles()->Add();
  sym->FontName = "Symbol";
  TFontInfo* sym_w = d.style.TextStyles()->Add();
  sym_w->FontName = "Symbol";
  sym_w->Unicode = true;
  d.data.AddTextItem("25\xB0 1<!2>3 &#65;", 6, 0);
  d.data.AddTextItem(RVU_AnsiToUnicode(1250, "9\xB0<?1>&"), 7, 0);
  TRVListLevel* level = d.style.ListStyles()->Add()->Levels()->Add();
  level->ListType = rvlstDecimal;
  level->FormatString = "%0:s\xB0<!";
  level->Font()->SetName("Symbol");
  auto* marker = new TRVMarkerItemInfo(&d.data);
  marker->StyleNo = rvsListMarker;
  marker->ListNo = 0;
  marker->Level = 0;
  d.data.AddItem("", marker);
  d.data.AddMarkerInList(d.data.ItemCount() - 1);
  d.data.AddTextItem("item", 0, -1);
  test::TempDir dir("htmlsymbol");
  std::vector<std::string> args = {"python3", "-c", R"(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(s):
        super().__init__(convert_charrefs=True); s.text = ''
    def handle_starttag(s, tag, attrs): s.text += '|' if tag == 'p' else ''
    def handle_data(s, data): s.text += data
for name, enc in zip(sys.argv[1::2], sys.argv[2::2]):
    p = P(); p.feed(open(name, encoding=enc, errors='strict').read()); p.close()
    body = p.text[p.text.find('|25'):]
    print(name, repr(' '.join(body.split())))
)"};
  for (uint32_t utf8 : {0u, rvsoUTF8}) {
    const std::string name = std::string(utf8 ? "utf8" : "cp1250") + ".html";
    std::ofstream(dir.File(name), std::ios::binary) << Html(d.data, true, utf8 | rvsoMarkersAsText, "t");
    args.push_back(dir.File(name));
    args.push_back(utf8 ? "utf-8" : "cp1250");
  }
  test::CommandResult r = test::RunCommand(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string want = "'|25° 1<!2>3 &#65;|9°<?1>&|1°<! item'";
  EXPECT_NE(r.output.find("cp1250.html " + want), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("utf8.html " + want), std::string::npos) << r.output;
}

}  // namespace crvdata_html_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_html_test {

// Style names are outside data (an imported document names its styles): standing in the
// comments of the page's style sheet, a name holding "*/", "</style>" or markup ends neither
// the comment nor the style element. Python's HTML parser finds no element in the head but
// the page's own, the style sheet without its comments holds no rule of a name, and an XHTML
// page stays XML.
TEST(HTMLExport, StyleNamesStayInsideTheirCssComments) {
  Doc d;
  d.style.TextStyles()->Items(1)->StyleName = "a */ p { color: red } /* </style><b>bold</b> &amp";
  d.style.ParaStyles()->Items(1)->StyleName = "c */ body { display: none } /* <i>";
  d.data.AddTextItem("x", 1, 1);
  test::TempDir dir("htmlstylenames");
  for (uint32_t xhtml : {0u, rvsoXHTML}) {
    SCOPED_TRACE(xhtml ? "xhtml" : "html");
    const std::string file = dir.File(xhtml ? "x.html" : "h.html");
    std::ofstream(file, std::ios::binary) << Html(d.data, true, xhtml | rvsoUTF8, "t");
    const test::CommandResult r = test::RunCommand({"python3", "-c", R"(
import sys, re, html.parser, xml.dom.minidom
class P(html.parser.HTMLParser):
    def __init__(s):
        super().__init__(); s.tags = []; s.css = ''; s.in_style = False
    def handle_starttag(s, tag, attrs):
        s.tags.append(tag); s.in_style = tag == 'style'
    def handle_endtag(s, tag):
        if tag == 'style': s.in_style = False
    def handle_data(s, data):
        if s.in_style: s.css += data
text = open(sys.argv[1], encoding='utf-8').read()
p = P(); p.feed(text); p.close()
print('tags=' + ','.join(t for t in p.tags if t not in ('html', 'head', 'title', 'meta', 'style', 'body', 'p', 'span')))
rules = re.sub(r'/\*.*?\*/', '', p.css, flags=re.S)
print('red=%d none=%d' % (rules.count('red'), rules.count('display')))
if sys.argv[2] == 'x': xml.dom.minidom.parseString(text.encode('utf-8')); print('xml')
)", file, xhtml ? "x" : "h"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("tags=\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("red=0 none=0"), std::string::npos) << r.output;
    if (xhtml) {
      EXPECT_NE(r.output.find("xml"), std::string::npos) << r.output;
    }
  }
}

}  // namespace crvdata_html_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_html_test {

// A tab's leader is text of the page like any other: a middle-dot leader (the one that the
// formatting gives a tab from a tab stop read from RTF) comes out as middle dots in a
// Windows-1250 page and in a UTF-8 page, both read by Python's HTML parser as strict text.
TEST(HTMLExport, TabLeaderIsTextOfThePageInEveryEncoding) {
  Doc d;
  d.data.AddTextItem("a", 0, 0);
  auto tab = std::make_unique<TRVTabItemInfo>(&d.data);
  tab->StyleNo = rvsTab;
  tab->TextStyleNo = 0;
  tab->ParaNo = -1;
  tab->Leader = "\xB7";
  d.data.AddItem("", tab.release());
  d.data.AddTextItem("b", 0, -1);
  test::TempDir dir("htmlleader");
  std::vector<std::string> args = {"python3", "-c", R"(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(s):
        super().__init__(); s.text = ''; s.body = False
    def handle_starttag(s, tag, attrs): s.body = s.body or tag == 'body'
    def handle_data(s, data): s.text += data if s.body else ''
for name, enc in zip(sys.argv[1::2], sys.argv[2::2]):
    p = P(); p.feed(open(name, encoding=enc, errors='strict').read()); p.close()
    print(name[-10:], repr(p.text.strip()))
)"};
  for (uint32_t utf8 : {0u, rvsoUTF8}) {
    for (bool css : {false, true}) {
      const std::string name = std::string(css ? "c-" : "p-") + (utf8 ? "utf8.html" : "1250.html");
      std::ofstream(dir.File(name), std::ios::binary) << Html(d.data, css, utf8, "t");
      args.push_back(dir.File(name));
      args.push_back(utf8 ? "utf-8" : "cp1250");
    }
  }
  const test::CommandResult r = test::RunCommand(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* name : {"p-1250.html", "c-1250.html", "p-utf8.html", "c-utf8.html"})
    EXPECT_NE(r.output.find(std::string(name).substr(std::string(name).size() - 10) + " 'a········b'"),
              std::string::npos)
        << name << "\n" << r.output;
}

}  // namespace crvdata_html_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_html_test {

// An XHTML page with numbered lists is XML too: the list type of a Roman or alphabetic level
// is a quoted attribute value, and Python's XML parser reads every list's type back.
TEST(HTMLExport, XhtmlListsAreWellFormedXml) {
  Doc d;
  TRVListInfo* list = d.style.ListStyles()->Add();
  const TRVListType types[] = {rvlstUpperRoman, rvlstLowerAlpha, rvlstLowerRoman, rvlstUpperAlpha};
  for (TRVListType t : types) {
    TRVListLevel* l = list->Levels()->Add();
    l->ListType = t;
    l->FormatString = "%s.";
    l->LeftIndent = 24 * (l->Index() + 1);
  }
  for (int32_t level : {0, 1, 2, 3, 0}) {
    auto* m = new TRVMarkerItemInfo(&d.data);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->Level = level;
    d.data.AddItem("", m);
    d.data.AddMarkerInList(d.data.ItemCount() - 1);
    d.data.AddTextItem("item", 0, -1);
  }
  test::TempDir dir("xhtmllists");
  for (bool css : {false, true}) {
    SCOPED_TRACE(css ? "css" : "plain");
    const std::string file = dir.File(css ? "css.html" : "plain.html");
    const std::string page = Html(d.data, css, rvsoXHTML, "t");
    std::ofstream(file, std::ios::binary) << page;
    const test::CommandResult r = test::RunCommand({"python3", "-c", R"(
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
print(''.join(e.getAttribute('type') for e in doc.getElementsByTagName('ol')))
)", file});
    ASSERT_EQ(r.exit_code, 0) << r.output << page;
    EXPECT_EQ(r.output, "IaiA\n") << page;
  }
}

}  // namespace crvdata_html_test
}  // namespace pelvar
