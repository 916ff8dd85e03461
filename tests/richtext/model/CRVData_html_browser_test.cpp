// HTML export as headless Chromium lays it out and paints it: the bullets and numbers of a
// right-to-left list stand inside the window at the right of their text, a marker written
// as text keeps the item's first word or picture on its own line, also when that word or
// picture is wider than the window, and a picture shows on its paragraph's background.
#include <gtest/gtest.h>

#include <fstream>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

// Reads RTF into a new document (styles added as the text needs them).
struct RtfDoc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  explicit RtfDoc(const std::string& rtf) {
    data.SetRVStyle(&style);
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    p.ParaStyleMode = rvrsAddIfNeeded;
    p.UnicodeMode = rvruMixed;
    TStringStream in(rtf);
    int32_t index = 0;
    EXPECT_EQ(p.ReadRTFFromStream(in, &data, index), rtf_ec_OK);
  }
};

// Writes the page (CSS or plain) into dir under name.
std::string SavePage(TCustomRVData& d, const test::TempDir& dir, const std::string& name, bool css, uint32_t options) {
  TMemoryStream m;
  int32_t no = 0;
  TColor cur = clNone;
  const uint32_t o = options | rvsoUTF8;
  EXPECT_TRUE(css ? d.SaveHTMLToStreamEx(m, dir.Path() + "/", "t", "img", "", "", "", o, clWhite, cur, no, 5, 5, 5, 5,
                                         nullptr)
                  : d.SaveHTMLToStream(m, dir.Path() + "/", "t", "img", o, clWhite, no, 5, 5, 5, 5, nullptr));
  std::ofstream(dir.File(name), std::ios::binary)
      << std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  return dir.File(name);
}

// For every page: two screenshots, one with the text transparent (the list markers' ink)
// and one with the markers transparent (the text's ink). Prints, per page, the rows of marker
// ink found as bands, and how many of them have their ink right of the text's ink on the
// same rows.
const char* kMarkerSideScript = R"(
import sys, subprocess, zlib, struct, os
def png(path):
    data = open(path, 'rb').read()
    pos, idat, w, h, ct = 8, b'', 0, 0, 0
    while pos < len(data):
        n, = struct.unpack('>I', data[pos:pos+4]); kind = data[pos+4:pos+8]; body = data[pos+8:pos+8+n]
        if kind == b'IHDR': w, h, bd, ct = struct.unpack('>IIBB', body[:10])
        if kind == b'IDAT': idat += body
        pos += 12 + n
    bpp = 4 if ct == 6 else 3
    raw = zlib.decompress(idat); stride = w * bpp; rows = []; prev = bytearray(stride); i = 0
    for y in range(h):
        f = raw[i]; line = bytearray(raw[i+1:i+1+stride]); i += 1 + stride
        for x in range(stride):
            a = line[x-bpp] if x >= bpp else 0; b = prev[x]; c = prev[x-bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([x for x in range(w) if sum(line[x*bpp:x*bpp+3]) < 3 * 160]); prev = line
    return rows
for page in sys.argv[1:]:
    html = open(page, encoding='utf-8').read()
    ink = {}
    for name, css in (('markers', 'li * { color: transparent !important; }'),
                      ('text', 'li::marker { color: transparent !important; }')):
        with open(page + '.' + name + '.html', 'w', encoding='utf-8') as f:
            f.write(html.replace('</head>', '<style>' + css + '</style></head>'))
        subprocess.run(['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
                        '--user-data-dir=' + os.path.dirname(page) + '/chr', '--window-size=400,200',
                        '--screenshot=' + page + '.' + name + '.png', 'file://' + page + '.' + name + '.html'],
                       capture_output=True, timeout=120)
        ink[name] = png(page + '.' + name + '.png')
    bands, right, inside, band_right = 0, 0, False, False
    for marks, text in zip(ink['markers'], ink['text']):
        if marks and not inside: bands += 1; band_right = False
        if marks and text and min(marks) > max(text) and not band_right: right += 1; band_right = True
        inside = bool(marks)
    print(os.path.basename(page), 'markers=%d' % bands, 'right-of-text=%d' % right)
)";

// A numbered and a bulleted list of right-to-left paragraphs (as word processors write them: \rtlpar,
// the text indent \li and a hanging first line), read from RTF and exported with and
// without CSS. Every item shows its marker inside the window, at the right of its text, as
// the viewer draws it. (The lists were indented on the left: the bullets stood outside the
// window's right edge, and without CSS the items ran left to right.)
TEST(HTMLInTheBrowser, RightToLeftListsShowTheirMarkersAtTheRight) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset177 Arial;}}"
      "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}"
      "\\fi-360\\li720}\\listid1}"
      "{\\list\\listtemplateid2{\\listlevel\\levelnfc23{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}\\fi-360\\li720}"
      "\\listid2}}"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}"
      "{\\listoverride\\listid2\\listoverridecount0\\ls2}}";
  for (int i = 0; i < 3; ++i)
    rtf += "\\pard\\rtlpar\\qr\\ls1\\ilvl0\\fi-360\\li720 {\\f1\\rtlch \\u1513?\\u1500?\\u1493?\\u1501?}\\par";
  for (int i = 0; i < 2; ++i)
    rtf += "\\pard\\rtlpar\\qr\\ls2\\ilvl0\\fi-360\\li720 {\\f1\\rtlch \\u1505?\\u1508?\\u1512?}\\par";
  rtf += "}";
  RtfDoc doc(rtf);
  test::TempDir dir("htmlrtllist");
  const test::CommandResult r = test::RunCommand({"python3", "-c", kMarkerSideScript,
                                                  SavePage(doc.data, dir, "css.html", true, 0),
                                                  SavePage(doc.data, dir, "plain.html", false, 0)});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("css.html markers=5 right-of-text=5"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("plain.html markers=5 right-of-text=5"), std::string::npos) << r.output;
}

// Places the marker written as text (the paragraph's first text) against what follows it
// (the next text or picture) and prints, for each paragraph of more than one piece, "same"
// when that piece starts on the marker's line and "next" when it was moved below it.
const char* kMarkerLineScript = R"(
import sys, subprocess, os
probe = """<script>
const rect = n => { if (n.nodeName === 'IMG') return n.getBoundingClientRect();
  const r = document.createRange(); r.selectNodeContents(n); return r.getClientRects()[0]; };
const found = [...document.querySelectorAll('p')].map(p => {
  const w = document.createTreeWalker(p, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT); const pieces = [];
  while (w.nextNode()) { const n = w.currentNode;
    if ((n.nodeType === 3 && n.data.replace(/[\\s\\u00a0]/g, '') !== '') || n.nodeName === 'IMG') pieces.push(n); }
  return pieces.length < 2 ? null : rect(pieces[1]).top < rect(pieces[0]).bottom ? 'same' : 'next';
}).filter(x => x);
document.body.insertAdjacentHTML('beforeend', '<pre id=out>' + found.join(',') + '</pre>');
</script>"""
for page in sys.argv[1:]:
    html = open(page, encoding='utf-8').read()
    with open(page + '.dom.html', 'w', encoding='utf-8') as f: f.write(html.replace('</body>', probe + '</body>'))
    dom = subprocess.run(['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
                          '--user-data-dir=' + os.path.dirname(page) + '/chr', '--window-size=360,300',
                          '--dump-dom', 'file://' + page + '.dom.html'], capture_output=True, text=True,
                         timeout=120).stdout
    start = dom.find('<pre id="out">') + 14
    print(os.path.basename(page), dom[start:dom.find('</pre>', start)])
)";

// A numbered list as LibreOffice writes it, whose first item is one word wider than the
// window (a long address) and whose second holds a picture wider than the window, written
// with the markers as text. The number stays on the line of the word and of the picture,
// with CSS and without, as in the viewer, where an item after a marker always stays on
// its line. (The marker's line break let the browser put the number alone on a line.)
TEST(HTMLInTheBrowser, AMarkerWrittenAsTextKeepsAnOverWideWordOrPictureOnItsLine) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  // A 600 x 40 picture in the window of 360 pixels.
  const std::string picture_hex = [] {
    TBitmap bmp(600, 40, 0xFF2020C0u);
    TMemoryStream m;
    bmp.SaveToStream(m);
    std::string hex;
    const auto* p = static_cast<const uint8_t*>(m.Memory());
    for (int64_t i = 14; i < m.Size(); ++i) {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[p[i] >> 4];
      hex += kDigits[p[i] & 15];
    }
    return hex;
  }();
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}"
      "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}"
      "\\fi-360\\li720}\\listid1}}"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}"
      "\\pard\\ls1\\ilvl0\\fi-360\\li720 "
      "https://example.org/a/very/long/address/that/holds/no/space/anywhere/in/it/at/all/index.html end\\par"
      "\\pard\\ls1\\ilvl0\\fi-360\\li720 {\\pict\\dibitmap0\\picw600\\pich40 " +
      picture_hex +
      "}\\par"
      "\\pard\\ls1\\ilvl0\\fi-360\\li720 Short item\\par}";
  RtfDoc doc(rtf);
  test::TempDir dir("htmlmarkerline");
  const test::CommandResult r =
      test::RunCommand({"python3", "-c", kMarkerLineScript,
                        SavePage(doc.data, dir, "css.html", true, rvsoMarkersAsText),
                        SavePage(doc.data, dir, "plain.html", false, rvsoMarkersAsText)});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("css.html same,same,same"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("plain.html same,same,same"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// Counts, in a screenshot, the white pixels on the rows that show the paragraph's yellow,
// between its first and last yellow pixel.
const char* kWhiteInYellowScript = R"(
import sys, subprocess, zlib, struct, os
page = sys.argv[1]
subprocess.run(['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
                '--user-data-dir=' + os.path.dirname(page) + '/chr', '--window-size=300,140',
                '--screenshot=' + page + '.png', 'file://' + page], capture_output=True, timeout=120)
data = open(page + '.png', 'rb').read()
pos, idat = 8, b''
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos+4]); kind = data[pos+4:pos+8]; body = data[pos+8:pos+8+n]
    if kind == b'IHDR': w, h, bd, ct = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
    pos += 12 + n
bpp = 4 if ct == 6 else 3
raw = zlib.decompress(idat); stride = w * bpp; prev = bytearray(stride); i = 0; yellow_rows = 0; white = 0
for y in range(h):
    f = raw[i]; line = bytearray(raw[i+1:i+1+stride]); i += 1 + stride
    for x in range(stride):
        a = line[x-bpp] if x >= bpp else 0; b = prev[x]; c = prev[x-bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    prev = line
    px = [tuple(line[x*bpp:x*bpp+3]) for x in range(w)]
    ys = [x for x, (r, g, b) in enumerate(px) if r > 240 and g > 240 and b < 30]
    if ys:
        yellow_rows += 1
        white += sum(1 for (r, g, b) in px[min(ys):max(ys)] if r > 240 and g > 240 and b > 240)
print('yellow-rows=%d white=%d' % (yellow_rows, white))
)";

// A metafile (the figure a Windows program draws, most of its area left undrawn) in a
// paragraph shaded yellow, exported with CSS: the browser shows the picture on the
// paragraph's yellow, not as a white box in it. (The picture was drawn on the page's
// colour.)
TEST(HTMLInTheBrowser, APictureIsDrawnOnItsParagraphsBackground) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  const std::string source = test::ReadFile(std::string(PELVAR_SOURCE_DIR) + "/tests/fuzz/corpus/rtf/metafile_wmf.rtf");
  const size_t from = source.find("{\\pict"), to = source.find('}', from);
  ASSERT_NE(to, std::string::npos);
  RtfDoc doc("{\\rtf1\\ansi{\\colortbl;\\red255\\green255\\blue0;}\\pard\\cbpat1 text " +
             source.substr(from, to + 1 - from) + " end\\par}");
  test::TempDir dir("htmlpicturecolour");
  const test::CommandResult r =
      test::RunCommand({"python3", "-c", kWhiteInYellowScript, SavePage(doc.data, dir, "css.html", true, 0)});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("yellow-rows=0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" white=0\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace pelvar
