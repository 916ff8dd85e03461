// Paragraph borders in the HTML export with a style sheet, shown by Chromium: a double border
// of one-pixel lines (the default widths) is drawn as two lines on each side, as the viewer
// draws it, not as one.
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVStyle.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

// Takes a screenshot of the page and prints, for the column x = 150, the number of runs of
// dark pixels from the top of the page down.
const char* kColumnScript = R"(
import sys, subprocess, zlib, struct, os
page, shot = sys.argv[1], sys.argv[2]
subprocess.run(['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
                '--user-data-dir=' + os.path.dirname(shot) + '/chr', '--window-size=300,300',
                '--screenshot=' + shot, 'file://' + page], capture_output=True, timeout=120)
data = open(shot, 'rb').read()
pos, idat = 8, b''
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos+4]); kind = data[pos+4:pos+8]; body = data[pos+8:pos+8+n]
    if kind == b'IHDR': w, h, bd, ct = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
    pos += 12 + n
bpp = 4 if ct == 6 else 3
raw = zlib.decompress(idat); stride = w * bpp; prev = bytearray(stride); i = 0; runs = 0; dark = False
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
    now = sum(line[150*bpp:150*bpp+3]) < 3 * 128
    if now and not dark: runs += 1
    dark = now; prev = line
print('runs=%d' % runs)
)";

TEST(HTMLParagraphBorders, BrowserDrawsADoubleBorderOfThinLinesAsTwoLines) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TParaInfo* framed = style.ParaStyles()->Add();
  framed->Border().Style = rvbDouble;  // Width and InternalWidth stay 1
  framed->Border().Color = clBlack;
  framed->Border().BorderOffsets().SetAll(4);
  framed->SpaceBefore = 20;
  data.AddTextItem("x", 0, style.ParaStyles()->Count() - 1);
  TMemoryStream m;
  TColor current = clNone;
  int32_t images = 0;
  ASSERT_TRUE(data.SaveHTMLToStreamEx(m, "", "border", "", "", "", "", rvsoUTF8, clWindow, current, images, 0, 0, 0, 0,
                                      nullptr));
  const std::string html(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  test::TempDir dir("htmlborders");
  test::WriteFile(dir.File("border.html"), html);
  test::CommandResult r =
      test::RunCommand({"python3", "-c", kColumnScript, dir.File("border.html"), dir.File("border.png")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Two lines above the text and two below it.
  EXPECT_NE(r.output.find("runs=4"), std::string::npos) << r.output << html;
}

}  // namespace
}  // namespace pelvar
