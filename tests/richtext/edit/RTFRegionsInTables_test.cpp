// RTF header and footer groups and tables: a group inside a table cell leaves the cell's
// text in the cell, and a table inside a group stays in the group's document and ends with
// it, never in the body. The body and the cells read as LibreOffice reads the same RTF (its
// text export: "ab", "after"; "mainmore"; "ab", "c", "after").
#include <gtest/gtest.h>

#include "richtext/edit/RVTable.h"
#include "richtext/model/RVRTFProps.h"

namespace pelvar {
namespace rtfregionsintables_test {

// The style is declared before the three documents that receive its address, so it is built first
// and destroyed last. Header and footer are separate documents, so text that lands in the wrong
// region shows up in the wrong string.
struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data, header, footer;
  Doc() {
    data.SetRVStyle(&style);
    header.SetRVStyle(&style);
    footer.SetRVStyle(&style);
  }
};

// A document as text: '/' before a paragraph, a table as "[" its rows "]" with '|' between
// cells and ';' between rows.
std::string Text(TCustomRVData& d) {
  // Builds the text by recursion: a cell is itself a document and goes through this same function,
  // so a nested table appears as brackets within brackets, as in "[a/[bc]/d]".
  std::string out;
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    // Items that continue a paragraph are joined without a mark. Text cut in two by a header group
    // therefore reads "ab" however many items hold it, while a wrongly started paragraph would
    // read "a/b".
    if (i > 0 && d.IsParaStart(i)) out += "/";
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d.GetItem(i))) {
      out += "[";
      for (int32_t r = 0; r < t->RowCount(); ++r) {
        if (r > 0) out += ";";
        for (int32_t c = 0; c < t->ColCount(); ++c) {
          if (c > 0) out += "|";
          // A null cell adds nothing, but its separator has already been written, so each row
          // shows the full column count. An empty cell and a null one look the same here.
          if (TRVTableCellData* cell = t->GetCells(r, c)) out += Text(*cell);
        }
      }
      out += "]";
    } else if (d.GetItem(i)->StyleNo >= 0) {
      out += d.GetItemTextRaw(i);
    }
  }
  return out;
}

TEST(RTFRegionsInTables, ARegionEndsWhereItWasOpenedAndTakesItsTablesAlong) {
  struct {
    const char* name;
    // Only the inside of the RTF document; the loop adds the outer group and its opening control
    // words.
    const char* rtf;
    // Rows with different edges share one grid. With edges 0, 1000, 2000 in the first row and
    // -500, 2000 in the second, the columns start at -500, 0 and 1000: "a" and "b" fill the last
    // two, and "cd" starts in the first and spans all three, giving "[|a|b;cd||]".
    const char* body;
    const char* header;
    const char* footer;
  } cases[] = {
      {"a header inside a cell", "\\trowd\\cellx2000\\pard\\intbl a{\\header h\\par}b\\cell\\row\\pard after\\par",
       "[ab]/after", "h", ""},
      {"a table ends a header", "main{\\header\\trowd\\cellx1000\\pard\\intbl h\\cell\\row\\pard}more\\par", "mainmore",
       "[h]", ""},
      {"a footer with a table inside a cell",
       "\\trowd\\cellx2000\\cellx4000\\pard\\intbl a{\\footer\\trowd\\cellx1000\\pard\\intbl f\\cell\\row\\pard}b\\cell "
       "c\\cell\\row\\pard after\\par",
       "[ab|c]/after", "", "[f]"},
      {"a header whose last paragraph is in its table", "one{\\header\\trowd\\cellx1000\\pard\\intbl h\\cell\\row}two\\par",
       "onetwo", "[h]", ""},
      {"a nested table's cell holds a header",
       "\\trowd\\cellx3000\\pard\\intbl a\\par\\itap2 b{\\header h\\par}c\\nestcell{\\*\\nesttableprops\\trowd"
       "\\cellx2000\\nestrow}\\pard\\intbl d\\cell\\row\\pard after\\par",
       "[a/[bc]/d]/after", "h", ""},
      {"a nested table's cell holds a footer with a table",
       "\\trowd\\cellx3000\\pard\\intbl a\\par\\itap2 b{\\footer\\trowd\\cellx1000\\pard\\intbl f\\cell\\row\\pard}c"
       "\\nestcell{\\*\\nesttableprops\\trowd\\cellx2000\\nestrow}\\pard\\intbl d\\cell\\row\\pard after\\par",
       "[a/[bc]/d]/after", "", "[f]"},
      {"a header inside a footer, each with a table",
       "x{\\footer\\trowd\\cellx1000\\pard\\intbl f{\\header\\trowd\\cellx1000\\pard\\intbl h\\cell\\row\\pard}g\\cell"
       "\\row\\pard}y\\par",
       "xy", "[h]", "[fg]"},
      {"a header in the second row's cell",
       "\\trowd\\cellx2000\\pard\\intbl a\\cell\\row\\trowd\\cellx2000\\pard\\intbl b{\\header h\\par}c\\cell\\row"
       "\\pard after\\par",
       "[a;bc]/after", "h", ""},
      {"a header in the second cell of a row", "\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b{\\header h\\par}c\\cell\\row",
       "[a|bc]", "h", ""},
      {"a footnote inside a cell", "\\trowd\\cellx2000\\pard\\intbl a{\\footnote\\pard f\\par}b\\cell\\row\\pard after\\par",
       "[ab]/after/f", "", ""},
      {"a header in a row that starts before the others",
       "\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row\\trowd\\trleft-500\\cellx2000\\pard\\intbl "
       "c{\\header h\\par}d\\cell\\row\\pard after\\par",
       "[|a|b;cd||]/after", "h", ""},
      {"a footer in a row that starts inside the others",
       "\\trowd\\cellx1000\\cellx3000\\pard\\intbl a\\cell b\\cell\\row\\trowd\\trleft2000\\cellx3000\\pard\\intbl "
       "c{\\footer\\trowd\\cellx1000\\pard\\intbl f\\cell\\row\\pard}d\\cell\\row\\pard after\\par",
       "[a|b|;||cd]/after", "", "[f]"},
      {"a footnote inside a nested cell",
       "\\trowd\\cellx3000\\pard\\intbl a\\par\\itap2 b{\\footnote\\pard f\\par}c\\nestcell{\\*\\nesttableprops\\trowd"
       "\\cellx2000\\nestrow}\\pard\\intbl d\\cell\\row\\pard after\\par",
       "[a/[bc]/d]/after/f", "", ""},
      {"a header in a nested cell of a row that starts before the others",
       "\\trowd\\cellx1000\\cellx4000\\pard\\intbl a\\cell b\\cell\\row\\trowd\\trleft-500\\cellx4000\\pard\\intbl "
       "c\\par\\itap2 e{\\header h\\par}f\\nestcell{\\*\\nesttableprops\\trowd\\cellx2000\\nestrow}\\pard\\intbl g\\cell"
       "\\row\\pard after\\par",
       "[|a|b;c/[ef]/g||]/after", "h", ""},
      {"a header in a nested row that starts before the nested rows",
       "\\trowd\\cellx5000\\pard\\intbl\\itap2 a\\nestcell b\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000"
       "\\nestrow}\\itap2 c{\\header h\\par}d\\nestcell{\\*\\nesttableprops\\trowd\\trleft-500\\cellx2000\\nestrow}"
       "\\pard\\intbl x\\cell\\row\\pard after\\par",
       "[[|a|b;cd||]/x]/after", "h", ""},
  };
  for (const auto& c : cases)
    for (const bool paste : {false, true}) {
      // Pasted: between two paragraphs of a document.
      SCOPED_TRACE(std::string(c.name) + (paste ? ", pasted" : ", loaded"));
      // New documents for each run, so no text from an earlier case can reach the header or footer
      // compared below.
      Doc d;
      if (paste) {
        d.data.AddTextItem("q", 0, 0);
        d.data.AddTextItem("r", 0, 0);
      }
      // Declared after the documents it points to, so it is destroyed before them.
      TRVRTFReaderProperties p;
      p.HeaderDocument = &d.header;
      p.FooterDocument = &d.footer;
      // The space after \ansi ends that control word. Without it a case starting with plain text,
      // such as "main", would be read as part of the word's name.
      TStringStream in(std::string("{\\rtf1\\ansi ") + c.rtf + "}");
      // An item position: 1 puts the content between "q" (item 0) and "r" (item 1).
      int32_t index = paste ? 1 : 0;
      // A failed read ends the whole test, since comparing half-read documents would mean little;
      // the comparisons below let the remaining cases run.
      ASSERT_EQ(p.ReadRTFFromStream(in, &d.data, index), rtf_ec_OK);
      // Pasting must keep both neighbours in paragraphs of their own: "onetwo" becomes
      // "q/onetwo/r". Footnote text comes at the end of the inserted content, not of the document:
      // "q/[ab]/after/f/r".
      EXPECT_EQ(Text(d.data), paste ? "q/" + std::string(c.body) + "/r" : std::string(c.body));
      // The same expectation holds for loading and pasting, because the insertion position
      // concerns only the body.
      EXPECT_EQ(Text(d.header), c.header);
      EXPECT_EQ(Text(d.footer), c.footer);
    }
}

}  // namespace rtfregionsintables_test
}  // namespace pelvar
