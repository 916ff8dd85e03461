// RTF export read back by LibreOffice and pandoc: raised text keeps its characters and the
// paragraph break after it (LibreOffice's text export); hyperlinks keep their text and
// their targets (pandoc's and LibreOffice's HTML).
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "tests/support/process.h"

namespace pelvar {
namespace rtfexportreadbypeers_test {

// Builds small documents in memory, saves them as RTF into a temporary directory and checks what
// outside converters make of them. Each Doc ties its data to its own style sheet, and style is
// declared before data so that it is destroyed after the data that points to it. Tests add their
// text styles first, because items refer to styles by index.
struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

// The document as RTF, converted by LibreOffice to plain text (lines joined with '|').
std::string LibreOfficeText(TCustomRVData& d) {
  TMemoryStream m;
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning
  // std::string can't do.
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  test::TempDir dir("rtfexport");
  test::WriteFile(dir.File("doc.rtf"),
                  std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())));
  // A profile inside the temporary directory keeps the run apart from the user's own LibreOffice
  // profile and from an instance already using it.
  test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                            "--convert-to", "txt:Text", "--outdir", dir.Path(), dir.File("doc.rtf")});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string text = test::ReadFile(dir.File("doc.txt"));
  // A UTF-8 byte order mark would otherwise stand before the first character and break the
  // comparison.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::string out;
  for (char ch : text) {
    // Dropping CR makes CRLF and LF line ends both come out as a single '|'.
    if (ch == '\r') continue;
    out += ch == '\n' ? '|' : ch;
  }
  return out;
}

// In CI a missing program is recorded as a failure, and the test still counts as failed although
// the caller then skips it.
bool HaveLibreOffice() {
  if (test::HaveProgram("soffice")) return true;
  if (test::InCI()) ADD_FAILURE() << "LibreOffice is missing";
  return false;
}

TEST(RTFExportReadByLibreOffice, RaisedTextKeepsItsCharactersAndTheParagraphBreakAfterIt) {
  if (!HaveLibreOffice()) GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  Doc d;
  TFontInfo* sup = d.style.TextStyles()->Add();
  sup->VShift = 50;
  // The new style is the last one, so its index must be taken before the next Add.
  const int32_t raised = d.style.TextStyles()->Count() - 1;
  TFontInfo* sub = d.style.TextStyles()->Add();
  sub->VShift = -50;
  const int32_t lowered = d.style.TextStyles()->Count() - 1;
  // A raised run at a paragraph's end, one in the middle, one followed by a lowered run.
  d.data.AddTextItem("E=mc", 0, 0);
  // Paragraph -1 continues the current paragraph, while 0 starts a new one; the break after this
  // "2" comes from "x" being added with 0.
  d.data.AddTextItem("2", raised, -1);
  d.data.AddTextItem("x", 0, 0);
  d.data.AddTextItem("2", raised, -1);
  d.data.AddTextItem("+y", 0, -1);
  d.data.AddTextItem("a", 0, 0);
  d.data.AddTextItem("n", raised, -1);
  d.data.AddTextItem("i", lowered, -1);
  d.data.AddTextItem("last", 0, 0);
  // Four items were added with paragraph 0, hence four lines, each closed by '|', the last one
  // included.
  EXPECT_EQ(LibreOfficeText(d.data), "E=mc2|x2+y|ani|last|");
}

// The document as RTF (a file in dir).
std::string SaveRtf(TCustomRVData& d, test::TempDir& dir) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  const std::string file = dir.File("doc.rtf");
  test::WriteFile(file, std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())));
  return file;
}

TEST(RTFExportReadByPeers, HyperlinksKeepTheirTextAndTargets) {
  // Either program is enough to run the test; each one found makes its own checks on the same
  // file.
  const bool pandoc = test::HaveProgram("pandoc"), office = test::HaveProgram("soffice");
  if (!pandoc && !office) {
    if (test::InCI()) FAIL() << "pandoc and LibreOffice are missing";
    GTEST_SKIP() << "neither pandoc nor LibreOffice is installed (scripts/deps.sh installs them)";
  }
  Doc d;
  TFontInfo* link = d.style.TextStyles()->Add();
  link->Jump = true;
  // The <u> expected in pandoc's output comes from this underline.
  link->Style.Include(fsUnderline);
  const int32_t link_style = d.style.TextStyles()->Count() - 1;
  d.data.AddTextItem("see ", 0, 0);
  d.data.AddTextItem("our page", link_style, -1);
  d.data.AddTextItem(" and ", 0, -1);
  d.data.AddTextItem("write", link_style, -1);
  d.data.AddTextItem(" to us", 0, -1);
  // Items count from 0, so the links are items 1 ("our page") and 3 ("write"); whatever isn't 1
  // gets the mail target.
  d.data.OnWriteHyperlink = [](int32_t, TCustomRVData*, int32_t item_no, TRVSaveFormat, AnsiString& target,
                               AnsiString&) { target = item_no == 1 ? "http://example.cz/page" : "mailto:info@example.cz"; };
  test::TempDir dir("rtflinks");
  const std::string file = SaveRtf(d.data, dir);
  if (pandoc) {
    // Without --wrap=none pandoc could break a line inside the searched text.
    test::CommandResult r = test::RunCommand({"pandoc", "--wrap=none", "-f", "rtf", "-t", "html", file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("see <u><a href=\"http://example.cz/page\">our page</a></u>"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("<a href=\"mailto:info@example.cz\">write</a>"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("to us"), std::string::npos) << r.output;
  }
  if (office) {
    test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                              "--convert-to", "html", "--outdir", dir.Path(), file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string html = test::ReadFile(dir.File("doc.html"));
    // Only the opening tag is matched, so markup LibreOffice puts around the link text doesn't
    // matter.
    EXPECT_NE(html.find("<a href=\"http://example.cz/page\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<a href=\"mailto:info@example.cz\">"), std::string::npos) << html;
  }
}

}  // namespace rtfexportreadbypeers_test
}  // namespace pelvar
