// RTF export read back by LibreOffice (text export of the RTF we write): raised text keeps
// its characters and the paragraph break after it.
#include <gtest/gtest.h>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

// The document as RTF, converted by LibreOffice to plain text (lines joined with '|').
std::string LibreOfficeText(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  test::TempDir dir("rtfexport");
  test::WriteFile(dir.File("doc.rtf"),
                  std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())));
  test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                            "--convert-to", "txt:Text", "--outdir", dir.Path(), dir.File("doc.rtf")});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string text = test::ReadFile(dir.File("doc.txt"));
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::string out;
  for (char ch : text) {
    if (ch == '\r') continue;
    out += ch == '\n' ? '|' : ch;
  }
  return out;
}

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
  const int32_t raised = d.style.TextStyles()->Count() - 1;
  TFontInfo* sub = d.style.TextStyles()->Add();
  sub->VShift = -50;
  const int32_t lowered = d.style.TextStyles()->Count() - 1;
  // A raised run at a paragraph's end, one in the middle, one followed by a lowered run.
  d.data.AddTextItem("E=mc", 0, 0);
  d.data.AddTextItem("2", raised, -1);
  d.data.AddTextItem("x", 0, 0);
  d.data.AddTextItem("2", raised, -1);
  d.data.AddTextItem("+y", 0, -1);
  d.data.AddTextItem("a", 0, 0);
  d.data.AddTextItem("n", raised, -1);
  d.data.AddTextItem("i", lowered, -1);
  d.data.AddTextItem("last", 0, 0);
  EXPECT_EQ(LibreOfficeText(d.data), "E=mc2|x2+y|ani|last|");
}

}  // namespace
}  // namespace pelvar
