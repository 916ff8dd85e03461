// A header or footer group standing inside body text takes none of the body's text and does
// not split the body's paragraph: the body reads as LibreOffice reads the same RTF (its text
// export, one line per paragraph), the header and footer documents get the groups' own
// paragraphs.
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rvrtfheadergroups_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  TCustomRVData header, footer;
  Doc() {
    data.SetRVStyle(&style);
    header.SetRVStyle(&style);
    footer.SetRVStyle(&style);
  }
};

// The paragraphs of a document, joined with '|' (a paragraph's items joined as they stand).
std::string Paragraphs(TCustomRVData& d) {
  std::string s;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    if (i > 0 && d.GetItem(i)->IsParaStart()) s += '|';
    if (d.GetItemStyle(i) >= 0) s += d.GetItemTextRaw(i);
  }
  return s;
}

struct Case {
  const char* rtf;
  const char* body;  // paragraphs joined with '|'
  const char* header;
  const char* footer;
};

const Case kCases[] = {
    {"{\\rtf1\\ansi main text{\\header head\\par}more\\par}", "main textmore", "head", ""},
    {"{\\rtf1\\ansi main text{\\footer foot\\par}more\\par}", "main textmore", "", "foot"},
    {"{\\rtf1\\ansi one\\par two{\\header h1\\par h2\\par}three\\par four\\par}", "one|twothree|four", "h1|h2", ""},
    {"{\\rtf1\\ansi first\\par{\\header head\\par}second\\par}", "first|second", "head", ""},
    {"{\\rtf1\\ansi a{\\header x\\par}b{\\footer y\\par}c\\par}", "abc", "x", "y"},
};

TEST(RTFHeaderGroups, AGroupInsideBodyTextNeitherTakesNorSplitsTheBodysParagraph) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rtf);
    Doc d;
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    p.ParaStyleMode = rvrsAddIfNeeded;
    p.HeaderDocument = &d.header;
    p.FooterDocument = &d.footer;
    TStringStream in(c.rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
    EXPECT_EQ(Paragraphs(d.data), c.body);
    EXPECT_EQ(Paragraphs(d.header), c.header);
    EXPECT_EQ(Paragraphs(d.footer), c.footer);
    // Without header and footer documents the groups are passed over alike.
    Doc bare;
    TRVRTFReaderProperties q;
    TStringStream again(c.rtf);
    index = 0;
    ASSERT_EQ(q.ReadRTFFromStream(again, &bare.data, index), rtf_ec_OK);
    EXPECT_EQ(Paragraphs(bare.data), c.body);
  }
}

// LibreOffice, the outside reader, reads the body of each case alike (all converted by one run).
TEST(RTFHeaderGroupsReadByLibreOffice, TheBodyHasTheParagraphsLibreOfficeGives) {
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  test::TempDir dir("rtfheadergroups");
  std::vector<std::string> args = {"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                   "--convert-to", "txt:Text", "--outdir", dir.Path()};
  const size_t n = std::size(kCases);
  for (size_t i = 0; i < n; ++i) {
    const std::string file = dir.File("case" + std::to_string(i) + ".rtf");
    test::WriteFile(file, kCases[i].rtf);
    args.push_back(file);
  }
  test::CommandResult r = test::RunCommand(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kCases[i].rtf);
    std::string text = test::ReadFile(dir.File("case" + std::to_string(i) + ".txt"));
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::string lines;
    for (char ch : text)
      if (ch != '\r') lines += ch == '\n' ? '|' : ch;
    while (!lines.empty() && lines.back() == '|') lines.pop_back();
    Doc d;
    TRVRTFReaderProperties p;
    p.HeaderDocument = &d.header;
    p.FooterDocument = &d.footer;
    TStringStream in(kCases[i].rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
    EXPECT_EQ(Paragraphs(d.data), lines);
  }
}

}  // namespace rvrtfheadergroups_test
}  // namespace pelvar
