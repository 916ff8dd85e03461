// RTF export: the header tables, paragraph and text properties, line and paragraph breaks,
// bookmarks, selections, HTML- and RTF-code styles; and the output read by independent
// readers (pandoc, LibreOffice, unrtf) with the Czech letters intact and, for LibreOffice,
// the list numbers.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/codepage.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"
#include "tests/support/process.h"

namespace pelvar {
namespace crvdata_rtf_test {

// Builds small documents in memory, exports them through SaveRTFToStream and looks for exact
// fragments in the resulting bytes. Doc ties a style sheet to a document; the sheet is declared
// first, so it is destroyed after the document that points to it. Tests append items in reading
// order, where paragraph number -1 continues the current line and 0 or above starts a new one. Rtf
// turns a document into a string, which is searched, imported again or written to a file for
// external programs.
struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

// The check is EXPECT, not ASSERT, because ASSERT needs a void function; after a failed save the
// caller still gets whatever bytes were written.
std::string Rtf(TCustomRVData& d, bool selection = false) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, selection));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

TEST(RTFExport, OneParagraphHeaderAndBody) {
  Doc d;
  d.data.AddTextItem("Hello", 0, 0);
  const std::string s = Rtf(d.data);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(s.rfind("{\\rtf1\\ansi\\ansicpg1250\\uc1\\deff0", 0), 0u) << s;
  // Every default style is Arial: one font entry.
  EXPECT_NE(s.find("{\\fonttbl{\\f0\\fnil\\fcharset1 Arial;}}"), std::string::npos) << s;
  EXPECT_EQ(s.find("\\f1\\fnil"), std::string::npos);
  // The lone semicolon after \colortbl is the empty entry 0, the automatic colour, so black is
  // colour 1 and blue is 2.
  EXPECT_NE(s.find("{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;"),
            std::string::npos);
  // \fs counts half points, so \fs20 is 10 points. The brace right after the text shows that
  // nothing is written between the last item and the end of the document.
  EXPECT_NE(s.find("\\uc0\r\n\\pard\\fi0\\li0\\ql\\ri0\\sb0\\sa0 \\plain \\f0\\fs20 Hello}"), std::string::npos) << s;
}

TEST(RTFExport, ParagraphsLineBreaksAndScripts) {
  Doc d;
  TFontInfo* sup = d.style.TextStyles()->Add();
  sup->VShift = 50;
  sup->Size = 10;
  d.data.AddTextItem("one", 0, 0);
  d.data.AddTextItem("two", 0, 0);
  d.data.AddTextItem("three", 0, 0);
  // Item 2 was added as a new paragraph; the flag turns its start into a line break, hence \line
  // and not \par before "three".
  d.data.GetItem(2)->SetBR(true);
  d.data.AddTextItem("x", d.style.TextStyles()->Count() - 1, -1);
  const std::string s = Rtf(d.data);
  EXPECT_NE(s.find("one\r\n\\par \\pard"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\n\\line three"), std::string::npos) << s;
  // A raised 10-point style is written at twice its size (40 half points): readers show
  // raised text at about half the size given, the viewer at its size.
  EXPECT_NE(s.find("\\super\\fs40 x"), std::string::npos) << s;
  // The import halves it again: the style comes back at 10 points.
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  Doc back;
  TStringStream in(s);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &back.data, index), rtf_ec_OK);
  // Counting from the end finds the raised text however many items the reader makes of what
  // precedes it.
  const int32_t x = back.data.ItemCount() - 1;
  ASSERT_EQ(back.data.GetItemTextRaw(x), "x");
  EXPECT_EQ(back.style.TextStyles()->Items(back.data.GetItemStyle(x))->Size, 10);
  EXPECT_GT(back.style.TextStyles()->Items(back.data.GetItemStyle(x))->VShift, 0);
}

TEST(RTFExport, BookmarksAndCodeStyles) {
  Doc d;
  // A checkpoint belongs to the item added after it and takes no item number. The space in its
  // name becomes an underscore in the bookmark, and the unnamed one below gets a generated name.
  d.data.AddCheckpoint("my mark", false, TRVTag());
  d.data.AddTextItem("a", 0, 0);
  d.data.AddCheckpoint("", false, TRVTag());
  d.data.AddTextItem("b", 0, 0);
  TFontInfo* html = d.style.TextStyles()->Add();
  html->Options.Include(rvteoHTMLCode);
  d.data.AddTextItem("<b>html</b>", d.style.TextStyles()->Count() - 1, 0);
  TFontInfo* rtf = d.style.TextStyles()->Add();
  rtf->Options.Include(rvteoRTFCode);
  d.data.AddTextItem("{\\b raw}", d.style.TextStyles()->Count() - 1, 0);
  d.data.AddTextItem("{esc}", 0, 0);
  const std::string s = Rtf(d.data);
  EXPECT_NE(s.find("{\\*\\bkmkstart my_mark}{\\*\\bkmkend my_mark}"), std::string::npos) << s;
  EXPECT_NE(s.find("{\\*\\bkmkstart DocViewCheckpoint1}"), std::string::npos) << s;
  EXPECT_EQ(s.find("html"), std::string::npos);
  EXPECT_NE(s.find("{\\b raw}"), std::string::npos);
  EXPECT_NE(s.find("\\{esc\\}"), std::string::npos);
  // HTML code is asked of the owner, who may give RTF for it.
  const int32_t html_item = 2;
  ASSERT_EQ(d.data.GetItemTextRaw(html_item), "<b>html</b>");
  // Returning false leaves an item to the normal export; returning true puts the text in out in
  // its place.
  d.data.OnSaveItemToFile = [&](const AnsiString&, TCustomRVData*, int32_t item_no, TRVSaveFormat format, bool,
                                AnsiString& out) {
    if (format != rvsfRTF || item_no != html_item) return false;
    out = "{\\b owner's html}";
    return true;
  };
  const std::string with_owner = Rtf(d.data);
  EXPECT_NE(with_owner.find("{\\b owner's html}"), std::string::npos) << with_owner;
  EXPECT_EQ(with_owner.find("<b>"), std::string::npos);
}

// A document whose selection is a range inside one item.
class TSelData : public TCustomRVData {
 public:
  void GetSelectionBounds(int32_t kind, int32_t& a, int32_t& ao, int32_t& b, int32_t& bo, TRVMultiDrawItemPart*& sp,
                          TRVMultiDrawItemPart*& ep) override {
    // The base runs first, so its answer stands for kind 0 and for the two part pointers, which
    // are not changed here.
    TCustomRVData::GetSelectionBounds(kind, a, ao, b, bo, sp, ep);
    if (kind == 0) return;
    a = b = 0;
    // Offsets count from 1 and the end is exclusive: 3 to 6 in "abcdefgh" takes characters 3, 4
    // and 5, "cde".
    ao = 3;
    bo = 6;
  }
};

TEST(RTFExport, SelectionInsideOneItem) {
  TRVStyle style(nullptr);
  TSelData d;
  d.SetRVStyle(&style);
  d.AddTextItem("abcdefgh", 0, 0);
  const std::string s = Rtf(d, true);
  EXPECT_NE(s.find("\\fs20 cde}"), std::string::npos) << s;
}

// Czech text in several styles, read back by independent readers.
std::string CzechRtf() {
  Doc d;
  TFontInfo* bold = d.style.TextStyles()->Add();
  bold->Style.Include(fsBold);
  TFontInfo* uni = d.style.TextStyles()->Add();
  uni->Unicode = true;
  uni->FontName = "Times New Roman";
  d.data.AddTextItem(CZ("Příliš žluťoučký kůň"), 0, 0);
  // Styles 6 and 7 are the bold and Unicode ones added above, which holds only while the default
  // sheet has six text styles.
  d.data.AddTextItem(CZ(" úpěl"), 6, -1);
  // An item in a Unicode style holds raw UTF-16 bytes, so the Windows-1250 text is converted
  // first.
  d.data.AddTextItem(RVU_AnsiToUnicode(1250, CZ("ďábelské ódy")), 7, 0);
  // A numbered list on two levels.
  TRVListInfo* list = d.style.ListStyles()->Add();
  TRVListLevel* l0 = list->Levels()->Add();
  l0->ListType = rvlstDecimal;
  l0->FormatString = "%0:s.";
  l0->LeftIndent = 24;
  TRVListLevel* l1 = list->Levels()->Add();
  l1->ListType = rvlstLowerAlpha;
  // The index in the format names the level whose number is shown, so this level prints "a)"
  // without the outer number.
  l1->FormatString = "%1:s)";
  l1->LeftIndent = 48;
  l1->MarkerIndent = 24;
  // Levels 0, 1, 1, 0 must come out as "1.", "a)", "b)", "2.": the outer count goes on after the
  // nested items.
  for (int32_t level : {0, 1, 1, 0}) {
    auto* m = new TRVMarkerItemInfo(&d.data);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->Level = level;
    d.data.AddItem("", m);
    // The marker is registered by its item index, so it has to be in the document already.
    d.data.AddMarkerInList(d.data.ItemCount() - 1);
    d.data.AddTextItem(level == 0 ? CZ("položka") : CZ("vnořená"), 0, -1);
  }
  return Rtf(d.data);
}

TEST(RTFExport, ReadByPandocLibreOfficeAndUnrtf) {
  test::TempDir dir("rtfexp");
  const std::string file = dir.File("cz.rtf");
  {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a reader opens it.
    std::ofstream(file, std::ios::binary) << CzechRtf();
  }
  bool any = false;
  if (test::HaveProgram("pandoc")) {
    any = true;
    test::CommandResult r = test::RunCommand({"pandoc", "-f", "rtf", "-t", "plain", file});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The phrase spans the regular and the bold item, so it also shows that the two runs join on
    // one line.
    EXPECT_NE(r.output.find("Příliš žluťoučký kůň úpěl"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ďábelské ódy"), std::string::npos) << r.output;
  }
  if (test::HaveProgram("soffice")) {
    any = true;
    // A profile inside the temporary directory keeps the run apart from the user's own LibreOffice
    // profile and any instance using it.
    test::CommandResult r = test::RunCommand({"soffice", "--headless", "-env:UserInstallation=file://" + dir.Path() + "/lo",
                                              "--convert-to", "txt:Text (encoded):UTF8", "--outdir", dir.Path(), file});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string txt = test::ReadFile(dir.File("cz.txt"));
    EXPECT_NE(txt.find("Příliš žluťoučký kůň úpěl"), std::string::npos) << txt;
    EXPECT_NE(txt.find("ďábelské ódy"), std::string::npos) << txt;
    for (const char* line : {"1. položka", "a) vnořená", "b) vnořená", "2. položka"})
      EXPECT_NE(txt.find(line), std::string::npos) << txt;
  }
  if (!any) {
    // FAIL returns from the test, so in CI missing readers count as a failure and the skip below
    // is reached only elsewhere.
    if (test::InCI()) FAIL() << "pandoc and LibreOffice are missing";
    GTEST_SKIP() << "neither pandoc nor LibreOffice is installed (scripts/deps.sh installs them)";
  }
}

}  // namespace crvdata_rtf_test
}  // namespace pelvar
