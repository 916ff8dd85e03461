// Hyperlink targets with Czech letters in an RTF export, read by LibreOffice: the target it
// finds is the one the document holds (a letter outside ASCII was written as a byte of the
// document's code page, which LibreOffice reads in the link text's font charset, so "ř" came
// out as a replacement character or as "ø"). pandoc reads no letter outside ASCII in a link
// target, not even from its own files, so it is no judge here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"
#include "tests/support/process.h"

namespace pelvar {
namespace {

TEST(RTFLinkTargetsReadByPeers, CzechLettersInTargetsReachThePeersUnchanged) {
  if (!test::HaveProgram("soffice")) {
    if (test::InCI()) FAIL() << "LibreOffice is missing";
    GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it)";
  }
  TRVStyle style{nullptr};
  style.DefCodePage = 1250;
  TCustomRVData data;
  data.SetRVStyle(&style);
  TFontInfo* link = style.TextStyles()->Add();
  link->Jump = true;
  const int32_t link_style = style.TextStyles()->Count() - 1;
  data.AddTextItem("viz ", 0, 0);
  data.AddTextItem("objedn\xE1vka", link_style, -1);
  data.AddTextItem(" a ", 0, -1);
  data.AddTextItem("p\xF8" "ehled", link_style, -1);
  // Texts and targets in the document's code page (1250): "https://example.cz/řeč?kód=1" and
  // "soubory/přehled.pdf".
  const std::vector<std::string> targets = {"https://example.cz/\xF8" "e\xE8?k\xF3" "d=1", "soubory/p\xF8" "ehled.pdf"};
  data.OnWriteHyperlink = [&](int32_t, TCustomRVData*, int32_t item_no, TRVSaveFormat, AnsiString& target, AnsiString&) {
    target = targets[item_no == 1 ? 0 : 1];
  };
  // With and without the ANSI twin of each Unicode character (and so one or no byte skipped
  // after each \u).
  for (const bool duplicate : {false, true}) {
    SCOPED_TRACE(duplicate ? "with ANSI twins" : "without ANSI twins");
    TRVRTFOptions options = data.GetRTFOptions();
    if (duplicate)
      options.Include(rvrtfDuplicateUnicode);
    else
      options.Exclude(rvrtfDuplicateUnicode);
    data.SetRTFOptions(options);
    TMemoryStream m;
    ASSERT_TRUE(data.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
    const std::string rtf(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    test::TempDir dir("rtflinkcz");
    const std::string file = dir.File("doc.rtf");
    test::WriteFile(file, rtf);
    test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                              "--convert-to", "html", "--outdir", dir.Path(), file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // LibreOffice gives the targets as URL-escaped UTF-8 or as the letters themselves.
    const std::string html = test::ReadFile(dir.File("doc.html"));
    auto has_target = [&](const std::string& escaped, const std::string& plain) {
      return html.find("href=\"" + escaped) != std::string::npos || html.find("href=\"" + plain) != std::string::npos;
    };
    EXPECT_TRUE(has_target("https://example.cz/%C5%99e%C4%8D?k%C3%B3d=1", "https://example.cz/řeč?kód=1")) << html;
    EXPECT_TRUE(has_target("soubory/p%C5%99ehled.pdf", "soubory/přehled.pdf")) << html;
    // The document's own import reads the same targets back.
    TCustomRVData back;
    back.SetRVStyle(&style);
    std::vector<std::string> read;
    back.OnReadHyperlink = [&](const AnsiString& target, const AnsiString&, TRVLoadFormat, int32_t&, TRVTag&, AnsiString&) {
      read.push_back(target);
    };
    TRVRTFReaderProperties p;
    TStringStream in(rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, &back, index), rtf_ec_OK);
    EXPECT_EQ(read, targets);
  }
}

}  // namespace
}  // namespace pelvar
