// RTF import into documents: a document exported to RTF and imported again gives the same
// text, styles, tabs and breaks; styles are found or added (and not added twice);
// sub- and superscript at half their size; hidden text, hyperlinks and line breaks; and RTF
// written by independent tools (pandoc from Markdown, LibreOffice from an ODT document).
#include "richtext/model/RVRTFProps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "platform/codepage.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvrtfprops_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

std::string Rtf(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

uint8_t Import(TRVRTFReaderProperties& p, TCustomRVData& d, const std::string& rtf, int32_t index = 0) {
  TMemoryStream m;
  m.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  m.SetPosition(0);
  return p.ReadRTFFromStream(m, &d, index);
}

// The paragraphs of a document as text, one line each ("\t" for tab items).
std::string Text(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    if (i > 0 && !d.GetItem(i)->GetSameAsPrev()) out += d.GetItem(i)->GetBR() ? "|" : "\n";
    if (d.GetItem(i)->StyleNo == rvsTab)
      out += "\t";
    else if (d.GetItem(i)->ItemOptions.Contains(rvioUnicodeText))
      out += Utf16ToUtf8(RVU_RawUnicodeToWideString(d.GetItemTextRaw(i)));
    else
      out += RVU_AnsiToUTF8(d.GetStyleCodePage(d.GetItemStyle(i)), d.GetItemTextRaw(i));
  }
  return out;
}

void FillSample(TRVStyle& st, TCustomRVData& d) {
  TFontInfo* bold = st.TextStyles()->Add();  // 6
  bold->Style.Include(fsBold);
  bold->Size = 14;
  TFontInfo* it = st.TextStyles()->Add();  // 7
  it->Style.Include(fsItalic);
  it->Color = clRed;
  it->FontName = "Courier New";
  TParaInfo* right = st.ParaStyles()->Add();  // 2
  right->Alignment = rvaRight;
  right->LeftIndent = 20;
  d.AddTextItem(CZ("Příliš žluťoučký "), 0, 0);
  d.AddTextItem(CZ("kůň"), 6, -1);
  d.AddTextItem(CZ(" úpěl"), 7, -1);
  auto tab = std::make_unique<TRVTabItemInfo>(&d);
  tab->StyleNo = rvsTab;
  tab->TextStyleNo = 0;
  tab->ParaNo = -1;
  d.AddItem("", tab.release());
  d.AddTextItem(CZ("ďábelské ódy"), 0, -1);
  d.AddTextItem(CZ("na střed"), 0, 1);
  d.AddTextItem(CZ("nový řádek"), 6, 1);
  d.GetItem(d.ItemCount() - 1)->SetBR(true);
  d.AddTextItem("vpravo", 7, 2);
}

TEST(RTFImport, ExportThenImportGivesSameTextAndStyles) {
  Doc a;
  FillSample(a.style, a.data);
  const std::string rtf = Rtf(a.data);
  for (TRVReaderStyleMode mode : {rvrsUseClosest, rvrsAddIfNeeded}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Doc b;
    TRVStyle& st = b.style;
    st.TextStyles()->Add()->Style.Include(fsBold);
    st.TextStyles()->Items(6)->Size = 14;
    TFontInfo* it = st.TextStyles()->Add();
    it->Style.Include(fsItalic);
    it->Color = clRed;
    it->FontName = "Courier New";
    TParaInfo* right = st.ParaStyles()->Add();
    right->Alignment = rvaRight;
    right->LeftIndent = 20;
    TRVRTFReaderProperties p;
    p.TextStyleMode = mode;
    p.ParaStyleMode = mode;
    ASSERT_EQ(Import(p, b.data, rtf), rtf_ec_OK);
    EXPECT_EQ(Text(b.data), Text(a.data));
    ASSERT_EQ(b.data.ItemCount(), a.data.ItemCount());
    for (int32_t i = 0; i < a.data.ItemCount(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(b.data.GetItem(i)->StyleNo, a.data.GetItem(i)->StyleNo);
      EXPECT_EQ(b.data.GetItemPara(i), a.data.GetItemPara(i));
      EXPECT_EQ(b.data.GetItem(i)->ItemOptions.ToBits(), a.data.GetItem(i)->ItemOptions.ToBits());
    }
    // Every style the RTF needs exists already: nothing is added.
    EXPECT_EQ(st.TextStyles()->Count(), 8);
    EXPECT_EQ(st.ParaStyles()->Count(), 3);
  }
}

TEST(RTFImport, AddedStylesAreNotAddedTwice) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fnil\\fcharset238 Georgia;}}{\\colortbl;\\red0\\green128\\blue0;}"
      "\\pard\\qc\\li720\\sb120 \\plain\\f0\\fs36\\b\\cf1 Zelen\\'e1\\par \\plain\\f0\\fs24\\i kurz\\'edva}";
  Doc d;
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
  EXPECT_EQ(Text(d.data), "Zelená\nkurzíva");
  const int32_t texts = d.style.TextStyles()->Count(), paras = d.style.ParaStyles()->Count();
  TFontInfo* f = d.style.TextStyles()->Items(d.data.GetItemStyle(0));
  EXPECT_EQ(f->FontName, "Georgia");
  EXPECT_EQ(f->Size, 18);
  EXPECT_TRUE(f->Style.Contains(fsBold));
  EXPECT_EQ(f->Color, clGreen);
  EXPECT_FALSE(f->Standard);
  TParaInfo* pi = d.style.ParaStyles()->Items(d.data.GetItemPara(0));
  EXPECT_EQ(pi->Alignment, rvaCenter);
  EXPECT_EQ(pi->LeftIndent, 48);
  EXPECT_EQ(pi->SpaceBefore, 8);
  ASSERT_EQ(Import(p, d.data, rtf, d.data.ItemCount()), rtf_ec_OK);
  EXPECT_EQ(d.style.TextStyles()->Count(), texts);
  EXPECT_EQ(d.style.ParaStyles()->Count(), paras);
}

// Sub- and superscript text is shown at about half its size: its style gets half.
TEST(RTFImport, SubAndSuperscriptTakeHalfTheirSize) {
  Doc d;
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  ASSERT_EQ(Import(p, d.data, "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 H{\\sub 2}O{\\super 3}}"), rtf_ec_OK);
  ASSERT_EQ(d.data.ItemCount(), 4);
  TFontInfo* sub = d.style.TextStyles()->Items(d.data.GetItemStyle(1));
  TFontInfo* sup = d.style.TextStyles()->Items(d.data.GetItemStyle(3));
  EXPECT_EQ(sub->Size, 5);
  EXPECT_EQ(sub->VShift, -25);
  EXPECT_EQ(sup->Size, 5);
  EXPECT_EQ(sup->VShift, 45);
}

TEST(RTFImport, HiddenTextLineBreaksAndTabs) {
  const std::string rtf = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 a{\\v skryto}b\\line c\\tab d\\par e}";
  Doc d;
  TRVRTFReaderProperties p;
  ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
  EXPECT_EQ(Text(d.data), "ab|c\td\ne");
  Doc e;
  p.SkipHiddenText = false;
  p.LineBreaksAsParagraphs = true;
  ASSERT_EQ(Import(p, e.data, rtf), rtf_ec_OK);
  EXPECT_EQ(Text(e.data), "askrytob\nc\td\ne");
  // With spaces in place of tabs the tab is text.
  Doc f;
  f.style.SpacesInTab = 2;
  TRVRTFReaderProperties q;
  ASSERT_EQ(Import(q, f.data, rtf), rtf_ec_OK);
  EXPECT_EQ(Text(f.data), "ab|c  d\ne");
}

TEST(RTFImport, HyperlinksGetTheBasePath) {
  const std::string rtf =
      "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 {\\field{\\*\\fldinst HYPERLINK \"doc/a b.html\" \\\\o \"tip\"}"
      "{\\fldrslt odkaz}}}";
  for (bool base : {true, false}) {
    Doc d;
    AnsiString seen;
    d.data.OnReadHyperlink = [&](const AnsiString& target, const AnsiString&, TRVLoadFormat, int32_t&, TRVTag&,
                                 AnsiString&) { seen = target; };
    TRVRTFReaderProperties p;
    p.BasePathLinks = base;
    p.ResourceBasePath = "/srv/";
    ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
    EXPECT_EQ(seen, base ? "/srv/doc/a b.html" : "doc/a b.html");
    ASSERT_EQ(d.data.ItemCount(), 1);
    EXPECT_EQ(d.data.GetItemTextRaw(0), "odkaz");
    // A hyperlink takes a jump style.
    EXPECT_TRUE(d.style.TextStyles()->Items(d.data.GetItemStyle(0))->Jump);
  }
}

// A hyperlink written by the export comes back with its target, quotes, backslashes, braces
// and Czech letters included, and the text after it stays outside the link.
TEST(RTFImport, HyperlinkRoundTrip) {
  for (const AnsiString& written : {AnsiString("C:\\dir\\a \"b\".html"), CZ("C:\\dokumenty\\žádost {1}.doc"),
                                    AnsiString("odkaz{.html"), AnsiString("a}b\\{c")}) {
    SCOPED_TRACE(written);
    Doc a;
    a.style.TextStyles()->Items(4)->Jump = true;
    a.data.AddTextItem("odkaz", 4, 0);
    a.data.AddTextItem(CZ("dál"), 0, -1);
    a.data.OnWriteHyperlink = [&](int32_t, TCustomRVData*, int32_t, TRVSaveFormat, AnsiString& target, AnsiString&) {
      target = written;
    };
    const std::string rtf = Rtf(a.data);
    Doc b;
    AnsiString seen;
    b.data.OnReadHyperlink = [&](const AnsiString& target, const AnsiString&, TRVLoadFormat, int32_t&, TRVTag&,
                                 AnsiString&) { seen = target; };
    TRVRTFReaderProperties p;
    ASSERT_EQ(Import(p, b.data, rtf), rtf_ec_OK) << rtf;
    EXPECT_EQ(seen, written) << rtf;
    ASSERT_EQ(b.data.ItemCount(), 2) << rtf;
    EXPECT_EQ(b.data.GetItemTextRaw(0), "odkaz");
    EXPECT_EQ(b.data.GetItemTextRaw(1), CZ("dál"));
    EXPECT_FALSE(b.style.TextStyles()->Items(b.data.GetItemStyle(1))->Jump);
  }
}

TEST(RTFImport, InsertsAtTheIndexAndReportsTheFirstItem) {
  Doc d;
  d.data.AddTextItem("start", 0, 0);
  d.data.AddTextItem("end", 0, 0);
  TRVRTFReaderProperties p;
  TMemoryStream m;
  const std::string rtf = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 x\\par y}";
  m.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  m.SetPosition(0);
  int32_t index = 1;
  ASSERT_EQ(p.ReadRTFFromStream(m, &d.data, index), rtf_ec_OK);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(p.InsertedCount(), 1);
  EXPECT_EQ(Text(d.data), "start\nx\ny\nend");
  EXPECT_THROW(p.SetTextStyleNo(-1), EDocViewError);
}

// RTF from independent writers.
TEST(RTFImport, RtfWrittenByPandocAndLibreOffice) {
  test::TempDir dir("rtfimp");
  const std::string md = dir.File("in.md");
  std::ofstream(md) << "Příliš **žluťoučký** kůň *úpěl* ďábelské ódy.\n\n"
                       "- první položka\n- druhá položka\n\n"
                       "| Jméno | Věk |\n|-------|-----|\n| Čert  | 100 |\n\n![](" + dir.File("pic.png") + ")\n";
  // A 12 x 7 PNG picture (Python's zlib makes it).
  test::CommandResult png = test::RunCommand(
      {"python3", "-c",
       "import sys, zlib, struct\n"
       "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
       "rows = b''.join(b'\\0' + b''.join(bytes([x * 20, y * 30, 128]) for x in range(12)) for y in range(7))\n"
       "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 12, 7, 8, 2, 0, 0, 0))"
       " + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n",
       dir.File("pic.png")});
  ASSERT_EQ(png.exit_code, 0) << png.output;
  bool any = false;
  // pandoc writes list markers as text; LibreOffice writes lists (read as list markers) and
  // the picture scaled (16 x 9 at this resolution); pandoc gives only its goal size, and the
  // picture keeps its own size.
  auto check = [&](const std::string& rtf_file, bool lists, int32_t pic_w, int32_t pic_h) {
    Doc d;
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    p.ParaStyleMode = rvrsAddIfNeeded;
    p.UnicodeMode = rvruMixed;
    ASSERT_EQ(Import(p, d.data, test::ReadFile(rtf_file)), rtf_ec_OK);
    const std::string text = Text(d.data);
    EXPECT_NE(text.find("Příliš žluťoučký kůň úpěl ďábelské ódy."), std::string::npos) << text;
    EXPECT_NE(text.find("první položka"), std::string::npos) << text;
    EXPECT_NE(text.find("Čert"), std::string::npos) << text;
    int32_t markers = 0;
    TRVGraphicItemInfo* pic = nullptr;
    for (int32_t i = 0; i < d.data.ItemCount(); ++i) {
      if (auto* g = dynamic_cast<TRVGraphicItemInfo*>(d.data.GetItem(i))) pic = g;
      auto* m = dynamic_cast<TRVMarkerItemInfo*>(d.data.GetItem(i));
      if (!m || i + 1 >= d.data.ItemCount()) continue;
      ++markers;
      TRVListLevel* l = GetLevelInfo(m, &d.style);
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->ListType, rvlstUnicodeBullet);
      EXPECT_EQ(l->FormatStringW, u"\u2022");
    }
    if (lists)
      EXPECT_EQ(markers, 2) << text;
    else
      EXPECT_NE(text.find("•\tprvní položka"), std::string::npos) << text;
    ASSERT_NE(pic, nullptr) << text;
    EXPECT_EQ(RVGraphicClassName(pic->Image.get()), "TPNGImage");
    EXPECT_EQ(pic->GetImageWidth(), pic_w);
    EXPECT_EQ(pic->GetImageHeight(), pic_h);
    // The text of the bold and of the italic items (runs may be split by code page).
    std::string bold, italic;
    for (int32_t i = 0; i < d.data.ItemCount(); ++i) {
      if (d.data.GetItem(i)->StyleNo < 0) continue;
      TFontInfo* f = d.style.TextStyles()->Items(d.data.GetItemStyle(i));
      const std::string t = d.data.GetItem(i)->ItemOptions.Contains(rvioUnicodeText)
                                ? Utf16ToUtf8(RVU_RawUnicodeToWideString(d.data.GetItemTextRaw(i)))
                                : RVU_AnsiToUTF8(d.data.GetStyleCodePage(d.data.GetItemStyle(i)), d.data.GetItemTextRaw(i));
      if (f->Style.Contains(fsBold)) bold += t;
      if (f->Style.Contains(fsItalic)) italic += t;
    }
    EXPECT_NE(bold.find("žluťoučký"), std::string::npos) << bold;
    EXPECT_EQ(bold.find("kůň"), std::string::npos) << bold;
    EXPECT_NE(italic.find("úpěl"), std::string::npos) << italic;
  };
  if (test::HaveProgram("pandoc")) {
    any = true;
    const std::string out = dir.File("pandoc.rtf");
    test::CommandResult r = test::RunCommand({"pandoc", "-s", "-f", "markdown", "-t", "rtf", "-o", out, md});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    check(out, false, 12, 7);
  }
  if (test::HaveProgram("soffice") && test::HaveProgram("pandoc")) {
    const std::string odt = dir.File("in.odt");
    test::CommandResult r = test::RunCommand({"pandoc", "-f", "markdown", "-o", odt, md});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                          "--convert-to", "rtf", "--outdir", dir.Path(), odt});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    check(dir.File("in.rtf"), true, 16, 9);
  }
  if (!any) {
    if (test::InCI()) FAIL() << "pandoc is missing";
    GTEST_SKIP() << "pandoc is not installed (scripts/deps.sh installs it)";
  }
}

}  // namespace rvrtfprops_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfprops_test {

// Lengths and sizes at the ends of the 32-bit range are taken as the reader's bounds: the
// import and the export of what it made do no arithmetic that overflows (the sanitizer
// build stops at any), and the text arrives.
TEST(RTFImportBounds, HugeLengthsAndSizesAreClamped) {
  const char* cases[] = {
      "{\\rtf1 {\\sl2147483647 x}\\par}",
      "{\\rtf1 {\\sl-2147483648\\slmult1 x}\\par}",
      "{\\rtf1 {\\fs2147483647 x}\\par}",
      "{\\rtf1 {\\fs-2147483648 x}\\par}",
      "{\\rtf1 {\\li2147483647\\ri-2147483648\\fi-2147483648\\sb2147483647\\sa2147483647 x}\\par}",
      "{\\rtf1 {\\expndtw2147483647\\charscalex2147483647\\tx2147483647 x}\\par}",
      "{\\rtf1 \\trowd\\trgaph2147483647\\trleft-2147483648\\cellx2147483647 x\\cell\\row}",
  };
  for (const char* rtf : cases) {
    SCOPED_TRACE(rtf);
    Doc d;
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    p.ParaStyleMode = rvrsAddIfNeeded;
    ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
    for (int32_t i = 0; i < d.style.TextStyles()->Count(); ++i)
      EXPECT_LE(d.style.TextStyles()->Items(i)->Size, RTF_MAX_FONT_HALF_POINTS / 2);
    const std::string out = Rtf(d.data);
    Doc back;
    TRVRTFReaderProperties q;
    ASSERT_EQ(Import(q, back.data, out), rtf_ec_OK);
    EXPECT_NE(Text(back.data).find('x'), std::string::npos);
  }
}

// Linked pictures (INCLUDEPICTURE) of a document read from a file come from the
// document's own folder without any setting; a link that leads out of that folder, or any
// link when the folder is not known, brings nothing; the caller's folder wins when set.
TEST(RTFImportPictures, LinkedPicturesFromTheDocumentsOwnFolder) {
  test::TempDir dir("rtflinks");
  ASSERT_EQ(system(("mkdir -p '" + dir.File("doc") + "'").c_str()), 0);
  const std::string png = test::ReadFile(std::string(PELVAR_SOURCE_DIR) + "/tests/richtext/model/fixtures/red4.png");
  std::ofstream(dir.File("doc/pic.png"), std::ios::binary) << png;
  std::ofstream(dir.File("outside.png"), std::ios::binary) << png;
  struct {
    const char* arg;
    std::string base, allowed;
    bool loaded;
  } cases[] = {
      {"pic.png", dir.File("doc/"), "", true},
      {"../outside.png", dir.File("doc/"), "", false},
      {"pic.png", "", "", false},
      {"pic.png", dir.File("doc/"), dir.Path() + "/elsewhere", false},
      {"../outside.png", dir.File("doc/"), dir.Path(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arg) + " base " + c.base + " allowed " + c.allowed);
    Doc d;
    TRVRTFReaderProperties p;
    p.ResourceBasePath = c.base;
    p.PictureAllowedFolder = c.allowed;
    ASSERT_EQ(Import(p, d.data, std::string("{\\rtf1 a{\\field{\\*\\fldinst INCLUDEPICTURE \"") + c.arg +
                                    "\"}{\\fldrslt }}b\\par}"),
              rtf_ec_OK);
    int32_t pictures = 0;
    for (int32_t i = 0; i < d.data.ItemCount(); ++i) pictures += d.data.GetItem(i)->StyleNo == rvsPicture;
    EXPECT_EQ(pictures, c.loaded ? 1 : 0);
    EXPECT_NE(Text(d.data).find('b'), std::string::npos);
  }
}

}  // namespace rvrtfprops_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfprops_test {

// Runs that the reader splits at every switch between code-page and Unicode characters
// arrive as one text item per run of one style; a change of style still starts an item.
TEST(RTFImport, RunsOfOneStyleAreOneItem) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}}\\f0\\uc1 "
      "P\\u345\\'f8\\u237\\'edli\\u353\\'9a {\\b \\u382\\'9elu\\u357\\'9dou\\u269\\'e8k\\u253\\'fd} k\\u367\\'f9\\u328\\'f2\\par}";
  for (TRVReaderUnicode mode : {rvruOnlyUnicode, rvruNoUnicode}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Doc d;
    TRVRTFReaderProperties p;
    p.UnicodeMode = mode;
    p.TextStyleMode = rvrsAddIfNeeded;
    ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
    EXPECT_EQ(Text(d.data), "Příliš žluťoučký kůň");
    EXPECT_EQ(d.data.ItemCount(), 3);
  }
  // Czech text in a Western font, as a word processor writes it: the letters the font's
  // code page lacks come as Unicode characters, the others as code-page bytes. With mixed
  // Unicode each text of one formatting is still one item (a Unicode one), not a piece per
  // switch; text in the code page alone stays a code-page item.
  const std::string western =
      "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Liberation Serif;}}\\f0\\uc1 "
      "P\\u345\\'3f\\'edli\\u353\\'3f {\\b \\u382\\'3flu\\u357\\'3fou\\u269\\'3fk\\'fd} "
      "k\\u367\\'3f\\u328\\'3f a dost\\par Only Western text\\par}";
  Doc d;
  TRVRTFReaderProperties p;
  p.UnicodeMode = rvruMixed;
  p.TextStyleMode = rvrsAddIfNeeded;
  ASSERT_EQ(Import(p, d.data, western), rtf_ec_OK);
  EXPECT_EQ(Text(d.data), "Příliš žluťoučký kůň a dost\nOnly Western text");
  ASSERT_EQ(d.data.ItemCount(), 4);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(d.data.GetItem(i)->ItemOptions.Contains(rvioUnicodeText)) << i;
  EXPECT_FALSE(d.data.GetItem(3)->ItemOptions.Contains(rvioUnicodeText));
}

TEST(RTFImport, MacintoshCentralEuropeanDocument) {
  // A Macintosh writer names its own code page; its bytes are Czech letters there.
  const std::string rtf =
      "{\\rtf1\\mac\\ansicpg10029{\\fonttbl{\\f0\\fnil Geneva;}}\\f0 "
      "P\\'de\\'92li\\'e4 \\'eclu\\'e9ou\\'8bk\\'f9 k\\'f3\\'cb\\par}";
  Doc d;
  TRVRTFReaderProperties p;
  p.UnicodeMode = rvruOnlyUnicode;
  p.TextStyleMode = rvrsAddIfNeeded;
  ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
  EXPECT_EQ(Text(d.data), "Příliš žluťoučký kůň");
}

}  // namespace rvrtfprops_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfprops_test {

bool IsSuperscript(TCustomRVData& d, int32_t item) {
  return d.GetItem(item)->StyleNo >= 0 && d.GetRVStyle()->TextStyles()->Items(d.GetItemStyle(item))->VShift > 0;
}

// The superscript pieces of a document's text, joined by "|".
std::string Superscripts(TCustomRVData& d) {
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    if (!IsSuperscript(d, i)) continue;
    if (!out.empty()) out += "|";
    out += d.GetItem(i)->ItemOptions.Contains(rvioUnicodeText)
               ? Utf16ToUtf8(RVU_RawUnicodeToWideString(d.GetItemTextRaw(i)))
               : d.GetItemTextRaw(i);
  }
  return out;
}

// Footnotes are not dropped: each reference mark stays where it stood (its number for an
// automatic mark, as superscript text), and each note's text follows the main text as
// paragraphs of its own that begin with the same mark. A document saved again keeps both.
TEST(RTFImport, FootnotesKeepTheirMarkAndText) {
  struct Case {
    const char* name;
    const char* rtf;
    const char* text;
    const char* marks;
  };
  const Case cases[] = {
      {"automatic marks",
       "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 Jedna{\\super\\chftn{\\footnote\\pard\\plain{\\super\\chftn} prvn\\'ed}} "
       "dva{\\super\\chftn}{\\footnote\\pard\\plain{\\super\\chftn} druh\\'e1\\par a dal\\'9a\\'ed}.\\par Konec.\\par}",
       "Jedna1 dva2.\nKonec.\n1 první\n2 druhá\na další", "1|2|1|2"},
      {"own mark, no closing paragraph",
       "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 Text{\\super *}{\\*\\footnote\\pard\\plain{\\super *} Pozn\\'e1mka.}}",
       "Text*\n* Poznámka.", "*|*"},
      {"in a table cell", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\trowd\\cellx1000\\intbl A{\\super\\chftn}{\\footnote "
       "{\\super\\chftn} B}\\cell\\row\\pard Po tabulce\\par}",
       "A1\nPo tabulce\n1 B", "1|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    ASSERT_EQ(Import(p, d.data, c.rtf), rtf_ec_OK);
    EXPECT_EQ(Text(d.data), c.text);
    EXPECT_EQ(Superscripts(d.data), c.marks);
    Doc again;
    ASSERT_EQ(Import(p, again.data, Rtf(d.data)), rtf_ec_OK);
    EXPECT_EQ(Text(again.data), Text(d.data));
    EXPECT_EQ(Superscripts(again.data), c.marks);
  }
}

TEST(RTFImport, FootnotesOfLibreOfficeSurviveASaveAndReload) {
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("rtffn");
  std::ofstream(dir.File("fn.fodt"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
         "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
         "<text:p>První věta<text:note text:id=\"n1\" text:note-class=\"footnote\"><text:note-citation>1"
         "</text:note-citation><text:note-body><text:p>Poznámka jedna.</text:p></text:note-body></text:note>"
         " a druhá<text:note text:id=\"n2\" text:note-class=\"footnote\"><text:note-citation>2</text:note-citation>"
         "<text:note-body><text:p>Poznámka dvě.</text:p></text:note-body></text:note>.</text:p>"
         "<text:p>Konec.</text:p></office:text></office:body></office:document>\n";
  test::CommandResult r =
      test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                        "--convert-to", "rtf", "--outdir", dir.Path(), dir.File("fn.fodt")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string rtf = test::ReadFile(dir.File("fn.rtf"));
  ASSERT_NE(rtf.find("\\footnote"), std::string::npos) << "LibreOffice wrote no footnote";
  for (TRVReaderUnicode mode : {rvruMixed, rvruOnlyUnicode}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Doc d;
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    p.ParaStyleMode = rvrsAddIfNeeded;
    p.UnicodeMode = mode;
    ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
    const std::string expected = "První věta1 a druhá2.\nKonec.\n1\tPoznámka jedna.\n2\tPoznámka dvě.";
    EXPECT_EQ(Text(d.data), expected);
    EXPECT_EQ(Superscripts(d.data), "1|2|1|2");
    Doc again;
    ASSERT_EQ(Import(p, again.data, Rtf(d.data)), rtf_ec_OK);
    EXPECT_EQ(Text(again.data), expected);
    EXPECT_EQ(Superscripts(again.data), "1|2|1|2");
  }
}


// The reader's progress over a long document reaches the owner as the progress of loading:
// a start, rising percentages and an end.
TEST(RTFImport, ProgressReachesTheOwner) {
  std::string rtf = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 ";
  while (rtf.size() < 60000) rtf += "Dlouhy odstavec textu, ktery se opakuje.\\par ";
  rtf += "}";
  Doc d;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> calls;
  d.data.OnProgress = [&](int32_t operation, int32_t stage, uint8_t percent) {
    calls.emplace_back(operation, stage, percent);
  };
  TRVRTFReaderProperties p;
  ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), std::make_tuple(int32_t{rvloLoading}, int32_t{rvpstgStarting}, 0));
  EXPECT_EQ(std::get<1>(calls.back()), rvpstgEnding);
  int32_t last = -1;
  for (size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(std::get<0>(calls[i]), rvloLoading);
    EXPECT_EQ(std::get<1>(calls[i]), rvpstgRunning);
    EXPECT_GE(std::get<2>(calls[i]), last);
    last = std::get<2>(calls[i]);
  }
  EXPECT_GT(last, 50);
}

// The closest paragraph style of a paragraph with a border is the one whose border is most
// like it, side by side: width, internal width, colour and kind count, not the kind alone.
TEST(RTFImport, ClosestParagraphStyleWeighsTheBorderSides) {
  Doc d;
  auto bordered = [&](int32_t width, TColor color) {
    TParaInfo* p = d.style.ParaStyles()->Add();
    p->Assign(d.style.ParaStyles()->Items(0));
    p->Border().Style = rvbSingle;
    p->Border().Width = width;
    p->Border().Color = color;
    return d.style.ParaStyles()->Count() - 1;
  };
  const int32_t thin_black = bordered(1, clBlack);
  const int32_t thick_red = bordered(3, clRed);
  ASSERT_LT(thin_black, thick_red);
  TRVRTFReaderProperties p;
  const std::string side = "\\brdrs\\brdrw45\\brdrcf1";  // 3 pixels, red
  ASSERT_EQ(Import(p, d.data,
                   "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\pard\\brdrt" + side +
                       "\\brdrl" + side + "\\brdrb" + side + "\\brdrr" + side + " ramecek\\par}"),
            rtf_ec_OK);
  ASSERT_GE(d.data.ItemCount(), 1);
  EXPECT_EQ(d.data.GetItemPara(0), thick_red);
}
}  // namespace rvrtfprops_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfprops_test {

// "rtlpar" makes a paragraph read right to left: its style is a right-to-left one (added,
// or the closest of the sheet), "ltrpar" and "pard" go back to the default order; the
// writer's "rtlpar" reads back so.
TEST(RTFImport, RightToLeftParagraphs) {
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\pard\\rtlpar {\\uc1\\u1513?\\u1500?\\u1493?\\u1501?} shalom\\par"
      "\\pard\\ltrpar left\\par\\pard\\rtlpar again\\par\\pard plain\\par}";
  auto directions = [](TCustomRVData& d) {
    std::string out;
    for (int32_t i = 0; i < d.ItemCount(); ++i)
      if (d.IsParaStart(i))
        out += d.GetRVStyle()->ParaStyles()->Items(d.GetItem(i)->ParaNo)->BiDiMode == rvbdRightToLeft ? "R" : "L";
    return out;
  };
  {
    Doc d;
    TRVRTFReaderProperties p;
    p.ParaStyleMode = rvrsAddIfNeeded;
    p.UnicodeMode = rvruOnlyUnicode;
    ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
    EXPECT_EQ(directions(d.data), "RLRL");
    // Written and read again.
    Doc back;
    ASSERT_EQ(Import(p, back.data, Rtf(d.data)), rtf_ec_OK);
    EXPECT_EQ(directions(back.data), "RLRL");
  }
  {
    // The closest style of a sheet that has a right-to-left one.
    Doc d;
    d.style.ParaStyles()->Add()->BiDiMode = rvbdRightToLeft;
    TRVRTFReaderProperties p;
    ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
    EXPECT_EQ(directions(d.data), "RLRL");
  }
}

}  // namespace rvrtfprops_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtfprops_test {

// "\ansicpg" is the code page of text in a font without "\fcharset" (and of text with no
// font table at all): each page's bytes read as that page's character, as LibreOffice reads
// them (20932 is EUC-JP, which LibreOffice does not know), in every way a style is chosen.
TEST(RTFImport, TextInAFontWithoutCharsetIsReadInTheDocumentCodePage) {
  struct {
    uint32_t cp;
    const char* bytes;
    const char* utf8;
  } pages[] = {
      {1251, "\\'e6", "ж"},          {1253, "\\'e1", "α"},          {874, "\\'a1", "ก"},
      {1252, "\\'f5", "õ"},          {932, "\\'82\\'a0", "あ"},     {936, "\\'d6\\'d0", "中"},
      {949, "\\'b0\\'a1", "가"},     {950, "\\'a4\\'a4", "中"},     {1361, "\\'88\\'61", "가"},
      {51932, "\\'a4\\'a2", "あ"},   {20932, "\\'a4\\'a2", "あ"},   {54936, "\\'d6\\'d0", "中"},
      {10001, "\\'82\\'a0", "あ"},   {10029, "\\'e4", "š"},
  };
  struct {
    TRVReaderUnicode unicode;
    TRVReaderStyleMode styles;
  } modes[] = {{rvruMixed, rvrsUseClosest}, {rvruMixed, rvrsAddIfNeeded}, {rvruOnlyUnicode, rvrsUseClosest}};
  for (const auto& pg : pages) {
    for (bool font_table : {true, false}) {
      const std::string rtf = "{\\rtf1\\ansi\\ansicpg" + std::to_string(pg.cp) +
                              (font_table ? "{\\fonttbl{\\f0\\fswiss Arial;}}\\f0" : "") + " a" + pg.bytes + "b\\par}";
      for (const auto& m : modes) {
        SCOPED_TRACE(rtf + " unicode " + std::to_string(m.unicode) + " styles " + std::to_string(m.styles));
        Doc d;
        d.style.TextStyles()->Add()->Unicode = true;  // the closest style for Unicode text
        TRVRTFReaderProperties p;
        p.UnicodeMode = m.unicode;
        p.TextStyleMode = m.styles;
        ASSERT_EQ(Import(p, d.data, rtf), rtf_ec_OK);
        EXPECT_EQ(Text(d.data), std::string("a") + pg.utf8 + "b");
      }
    }
  }
  // Without Unicode, the bytes stay code-page text in a style of that page's character set:
  // one added for it, or the closest, which the character set decides.
  for (TRVReaderStyleMode styles : {rvrsAddIfNeeded, rvrsUseClosest}) {
    SCOPED_TRACE(styles);
    Doc d;
    d.style.TextStyles()->Add()->Charset = 204;  // 6: Cyrillic
    TRVRTFReaderProperties p;
    p.UnicodeMode = rvruNoUnicode;
    p.TextStyleMode = styles;
    ASSERT_EQ(Import(p, d.data, "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}\\f0 a\\'e6b\\par}"), rtf_ec_OK);
    EXPECT_EQ(Text(d.data), "aжb");
    EXPECT_EQ(d.style.TextStyles()->Items(d.data.GetItem(0)->StyleNo)->Charset, 204);
    EXPECT_FALSE(d.data.GetItem(0)->ItemOptions.Contains(rvioUnicodeText));
  }
  // A page no style can hold, without Unicode: what the style's page lacks is a "?", never
  // another letter.
  Doc d;
  TRVRTFReaderProperties p;
  ASSERT_EQ(Import(p, d.data, "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}\\f0 a\\'e6\\'e0b\\par}"), rtf_ec_OK);
  EXPECT_EQ(Text(d.data), "a??b");
}

}  // namespace rvrtfprops_test
}  // namespace pelvar
