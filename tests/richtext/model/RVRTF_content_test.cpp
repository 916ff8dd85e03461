// What an RTF document shows comes into the document whole: the text and pictures of text
// boxes, and fields without a result show a placeholder where a reader expects one ("Dear
// «FirstName»," rather than "Dear ,", a button's own text); a fax template of LibreOffice's,
// written as RTF by LibreOffice itself, checked against what LibreOffice reads from it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/codepage.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvrtf_content_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

uint8_t Import(TCustomRVData& d, const std::string& rtf, TRVReaderUnicode unicode = rvruMixed) {
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  p.UnicodeMode = unicode;
  TStringStream in(rtf);
  int32_t index = 0;
  return p.ReadRTFFromStream(in, &d, index);
}

// The document as UTF-8 plain text, paragraphs on lines of their own.
std::string PlainText(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveTextToStream("", m, 80, false, false, true, false));
  const std::string raw(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  std::u16string w(raw.size() / 2, u'\0');
  std::memcpy(w.data(), raw.data(), w.size() * 2);
  return Utf16ToUtf8(w);
}

int32_t Pictures(TCustomRVData& d) {
  int32_t n = 0;
  for (int32_t i = 0; i < d.ItemCount(); ++i)
    if (d.GetItem(i)->StyleNo == rvsPicture || d.GetItem(i)->StyleNo == rvsHotPicture) ++n;
  return n;
}

TEST(RTFTextBoxes, TextAndPicturesOfTextBoxesAreRead) {
  const std::string pict =
      "{\\pict\\pngblip\\picw1\\pich1\\picwgoal15\\pichgoal15 "
      "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
      "1f15c4890000000d4944415478da63f8cfc0f01f0005000201ad2b5b5b0000000049454e44ae426082}";
  struct {
    const char* name;
    std::string body;
    const char* text;
    int32_t pictures;
  } cases[] = {
      {"a text box with two paragraphs",
       "before{\\shp{\\*\\shpinst\\shpleft0\\shpright100{\\sp{\\sn shapeType}{\\sv 202}}"
       "{\\shptxt \\pard Heading\\par \\pard Second line\\par}}}after\\par",
       "before\nHeading\nSecond line\nafter", 0},
      {"a text box holding a picture shape and text",
       "{\\shp{\\*\\shpinst{\\sp{\\sn shapeType}{\\sv 202}}{\\shptxt \\pard {\\shp{\\*\\shpinst{\\sp{\\sn pib}{\\sv " +
           pict + "}}}}Logo\\par}}}\\pard end\\par",
       "Logo\nend", 1},
      {"the shape's result repeats the text box and is passed over",
       "{\\shp{\\*\\shpinst{\\shptxt \\pard Boxed\\par}}{\\*\\shprslt{\\pard Boxed copy\\par}}}\\pard end\\par",
       "Boxed\nend", 0},
      {"a shape without text keeps its result",
       "{\\shp{\\*\\shpinst{\\sp{\\sn shapeType}{\\sv 1}}}{\\shprslt Drawn\\par}}\\pard end\\par", "Drawn\nend", 0},
      {"shptxt outside a shape is passed over", "{\\*\\shptxt hidden}shown\\par", "shown", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    ASSERT_EQ(Import(d.data, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 " + c.body + "}"), rtf_ec_OK);
    std::string text = PlainText(d.data);
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n")) text.replace(at, 2, "\n");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    while (!text.empty() && text.front() == '\n') text.erase(0, 1);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Pictures(d.data), c.pictures);
  }
}

// LibreOffice's fax template, written as RTF by LibreOffice: the words of its text frame
// and of its button field, which LibreOffice reads back from the RTF, are read.
TEST(RTFTextBoxes, FaxTemplateWrittenByLibreOffice) {
  const std::string ott = "/usr/lib/libreoffice/share/template/common/wizard/fax/pri-fax_f.ott";
  if (!test::HaveProgram("soffice") || !std::filesystem::exists(ott)) {
    if (test::InCI()) FAIL() << "LibreOffice or its templates are missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("lofax");
  std::filesystem::copy_file(ott, dir.File("fax.ott"));
  auto convert = [&](const std::string& file, const std::string& to) {
    test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                              "--convert-to", to, "--outdir", dir.Path(), file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  };
  convert(dir.File("fax.ott"), "rtf");
  const std::string rtf = test::ReadFile(dir.File("fax.rtf"));
  ASSERT_NE(rtf.find("\\shptxt"), std::string::npos) << "LibreOffice wrote no text box";
  // What LibreOffice itself reads from its RTF: its HTML export holds the frames' words.
  convert(dir.File("fax.rtf"), "html");
  const std::string html = test::ReadFile(dir.File("fax.html"));
  Doc d;
  ASSERT_EQ(Import(d.data, rtf), rtf_ec_OK);
  const std::string text = PlainText(d.data);
  // "Important!" stands in a text box, "Enter your text here" is a button field without a
  // result; the frame's word comes once.
  for (const char* word : {"Important!", "Enter your text here"}) {
    EXPECT_NE(html.find(word), std::string::npos) << "LibreOffice lost " << word;
    EXPECT_NE(text.find(word), std::string::npos) << word << " in:\n" << text;
    EXPECT_EQ(text.find(word), text.rfind(word)) << word;
  }
}

TEST(RTFFields, EmptyResultShowsAPlaceholder) {
  struct {
    const char* name;
    std::string field;
    const char* shown;
  } cases[] = {
      {"merge field", "{\\field{\\*\\fldinst MERGEFIELD FirstName}{\\fldrslt }}", "«FirstName»"},
      {"merge field, quoted name and switch", "{\\field{\\*\\fldinst { MERGEFIELD \"Last Name\" \\\\* MERGEFORMAT }}{\\fldrslt }}",
       "«Last Name»"},
      {"no result group at all", "{\\field{\\*\\fldinst USERNAME}}", "«USERNAME»"},
      {"a field of its own name", "{\\field\\fldlock{\\*\\fldinst  USERADDRESS }{\\fldrslt }}", "«USERADDRESS»"},
      {"hyperlink shows its target", "{\\field{\\*\\fldinst HYPERLINK \"http://example.com/\"}{\\fldrslt }}",
       "http://example.com/"},
      {"a result is shown as it is", "{\\field{\\*\\fldinst MERGEFIELD FirstName}{\\fldrslt Jana}}", "Jana"},
      {"an index entry shows nothing", "{\\field{\\*\\fldinst XE \"entry\"}{\\fldrslt }}", ""},
      {"a contents entry shows nothing", "{\\field{\\*\\fldinst TC \"entry\"}}", ""},
      {"a button shows its text", "{\\field{\\*\\fldinst MACROBUTTON  None Your name}}", "Your name"},
      {"a formula shows nothing", "{\\field{\\*\\fldinst = 1 + 2}{\\fldrslt }}", ""},
      {"a field inside an instruction shows nothing",
       "{\\field{\\*\\fldinst IF {\\field{\\*\\fldinst MERGEFIELD A}} = 1 x}{\\fldrslt }}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (TRVReaderUnicode mode : {rvruMixed, rvruNoUnicode}) {
      Doc d;
      ASSERT_EQ(Import(d.data, "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0 Arial;}}\\f0 Dear " + c.field + ",\\par}", mode),
                rtf_ec_OK);
      std::string text = PlainText(d.data);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      EXPECT_EQ(text, std::string("Dear ") + c.shown + ",");
    }
  }
}

// The hyperlink of an empty result is still a link to its target.
TEST(RTFFields, EmptyHyperlinkIsALink) {
  Doc d;
  ASSERT_EQ(Import(d.data, "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 see {\\field{\\*\\fldinst HYPERLINK \"http://example.com/\"}"
                           "{\\fldrslt }} now\\par}"),
            rtf_ec_OK);
  bool link = false;
  for (int32_t i = 0; i < d.data.ItemCount(); ++i) {
    TCustomRVItemInfo* it = d.data.GetItem(i);
    if (it->StyleNo >= 0 && d.style.TextStyles()->Items(it->StyleNo)->Jump)
      link = link || d.data.GetItemTextA(i) == "http://example.com/";
  }

  EXPECT_TRUE(link);
}

}  // namespace rvrtf_content_test
}  // namespace pelvar

namespace pelvar {
namespace rvrtf_content_test {

// Wingdings and Symbol text and a Symbol bullet, read from RTF, come out in HTML (UTF-8 and
// single bytes, with and without CSS) and in plain text as the characters they show: ▪ ✔ ►
// and •, not the Latin letters of their byte codes ("§ ü č").
TEST(SymbolFontExport, WingdingsAndSymbolTextAndBullets) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Wingdings;}{\\f2\\fcharset2 Symbol;}}"
      "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc23\\levelstartat1{\\leveltext\\'01\\'b7;}"
      "{\\levelnumbers;}\\f2\\fi-360\\li720}\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}"
      "\\f0 Marks {\\f1 \\'a7\\'fc\\'e8} and {\\f2 \\'61\\'b3}\\par"
      "\\pard\\ls1\\fi-360\\li720 item\\par}";
  Doc d;
  ASSERT_EQ(Import(d.data, rtf), rtf_ec_OK);
  const std::string shown = "▪✔►";
  // Symbol a is alpha, \'b3 is the greater-or-equal sign.
  const std::string greek = "α≥";
  std::string text = PlainText(d.data);
  EXPECT_NE(text.find(shown), std::string::npos) << text;
  EXPECT_NE(text.find(greek), std::string::npos) << text;
  EXPECT_NE(text.find("• item"), std::string::npos) << text;
  for (bool css : {false, true})
    for (uint32_t options : {rvsoUTF8, 0u}) {
      SCOPED_TRACE(std::string(css ? "css" : "plain") + (options ? " utf-8" : " code page"));
      TMemoryStream m;
      int32_t no = 0;
      TColor cur = clNone;
      const bool ok = css ? d.data.SaveHTMLToStreamEx(m, "", "t", "img", "", "", "", options, clWhite, cur, no, 5, 5,
                                                      5, 5, nullptr)
                          : d.data.SaveHTMLToStream(m, "", "t", "img", options, clWhite, no, 5, 5, 5, 5, nullptr);
      ASSERT_TRUE(ok);
      const std::string html(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
      const std::string wing = options ? shown : "&#9642;&#10004;&#9658;";
      EXPECT_NE(html.find(wing), std::string::npos) << html;
      EXPECT_EQ(html.find(options ? "§ü" : "\xA7\xFC"), std::string::npos) << html;
    }
}

}  // namespace rvrtf_content_test
}  // namespace pelvar
