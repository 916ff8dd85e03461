// A document whose list numbering runs past the largest number (a list or a list item that
// starts near it, with more items than numbers are left) is one the native reader refuses:
// the native save refuses it too instead of reporting success, and whatever it reports as
// saved reads back. The file a refused read leaves behind is part of the same class.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/streams.h"
#include "richtext/edit/RVTable.h"
#include "tests/richtext/edit/edit_fixture.h"

namespace pelvar {
namespace {

const TRVFOptions kSaveAll{rvfoSavePicturesBody, rvfoSaveControlsBody, rvfoSaveTextStyles, rvfoSaveParaStyles,
                           rvfoSaveLayout,       rvfoLoadLayout,       rvfoSaveDocProperties, rvfoLoadDocProperties};

bool Reads(const std::string& rvf) {
  edittest::EditDoc back;
  back.data.SetRVFOptions(kSaveAll);
  TStringStream in(rvf);
  TColor color = clNone;
  try {
    return back.data.LoadRVFFromStream(in, color, nullptr, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

// The document saves natively with success and reads back.
void ExpectSavedAndReadBack(TRVEditRVData& data) {
  TStringStream saved;
  EXPECT_TRUE(data.SaveRVFToStream(saved, false, nullptr, nullptr, clNone));
  EXPECT_TRUE(Reads(saved.DataString()));
}

// A marker of the document's first list, as a user's insertion of a list item makes it.
TRVMarkerItemInfo* ListMarker(TRVEditRVData& data) {
  auto* m = new TRVMarkerItemInfo(&data);
  m->StyleNo = rvsListMarker;
  m->ListNo = 0;
  return m;
}

// Inserts the item at the caret; false where it is refused (a throw fails the test).
bool InsertAtCaret(TRVEditRVData& data, TCustomRVItemInfo* item) {
  AnsiString none;
  try {
    return data.InsertItemAtCaret(item, none, false, false);
  } catch (const std::exception& x) {
    ADD_FAILURE() << "threw: " << x.what();
    return false;
  }
}

TEST(ListNumberingSave, ANumberingTheReaderRefusesIsNeverReportedAsSaved) {
  struct Case {
    const char* name;
    int32_t level_start;
    int32_t items;
    int32_t item_start;  // the first item restarts the numbering there (0: it does not)
    bool saves;
  } cases[] = {
      {"a list from the largest number but one, three items", INT32_MAX - 1, 3, 0, false},
      {"a list from the largest number, two items", INT32_MAX, 2, 0, false},
      {"a list from the largest number, one item", INT32_MAX, 1, 0, true},
      {"an item restarting at the largest number, one more after it", 1, 2, INT32_MAX, false},
      {"a list from the smallest number, three items", INT32_MIN, 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edittest::EditDoc doc;
    doc.data.SetRVFOptions(kSaveAll);
    TRVListLevel* level = doc.style.ListStyles()->Add()->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = "%0:s.";
    level->StartFrom = c.level_start;
    bool overflow = false;
    for (int32_t i = 0; i < c.items; ++i) {
      try {
        doc.AddItemText("M:");
        if (i == 0 && c.item_start != 0) {
          auto* m = static_cast<TRVMarkerItemInfo*>(doc.data.GetItem(doc.data.ItemCount() - 1));
          m->Reset = true;
          m->StartFrom = c.item_start;
        }
      } catch (const EIntOverflow&) {
        overflow = true;
      }
      doc.AddItemText("+:item");
    }
    TStringStream saved;
    const bool ok = doc.data.SaveRVFToStream(saved, false, nullptr, nullptr, clNone);
    EXPECT_EQ(ok, c.saves) << (overflow ? "the numbering overflowed while the items were added" : "");
    if (ok) EXPECT_TRUE(Reads(saved.DataString()));
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A new list item that would take a number past the largest one is not made (Enter at the end
// of the item, inside its text or right after its marker, and text with a new paragraph
// inserted into it): the new paragraph stays out of the list, nothing throws midway, the
// document saves and reads back, and Undo gives back the list as it was. An item before one
// at the largest number counts too; a list from the smallest number goes on.
TEST(ListNumberingSave, AListItemPastTheLargestNumberIsNeverMade) {
  struct Edit {
    const char* name;
    int32_t item, offs;  // the caret
    std::function<void(TRVEditRVData&)> run;
  } edits[] = {
      {"Enter at the end of the item", 1, 5, [](TRVEditRVData& d) { d.EnterKey(false); }},
      {"Enter inside the item's text", 1, 3, [](TRVEditRVData& d) { d.EnterKey(false); }},
      {"Enter right after the marker", 1, 1, [](TRVEditRVData& d) { d.EnterKey(false); }},
      {"a new paragraph inserted", 1, 3, [](TRVEditRVData& d) { d.InsertText("x\r\ny", false, false); }},
  };
  struct List {
    const char* name;
    int32_t start, items;
    bool numbered;  // the new paragraph is a list item
  } lists[] = {
      {"one item at the largest number", INT32_MAX, 1, false},
      {"the first of two items ending at the largest number", INT32_MAX - 1, 2, false},
      {"one item at the smallest number", INT32_MIN, 1, true},
  };
  for (const List& l : lists)
    for (const Edit& e : edits) {
      SCOPED_TRACE(std::string(l.name) + " / " + e.name);
      edittest::EditDoc doc;
      doc.data.SetRVFOptions(kSaveAll);
      for (int32_t i = 0; i < l.items; ++i) {
        doc.AddItemText("M:");
        doc.AddItemText("+:item");
      }
      doc.style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = l.start;
      RVRecalcDocumentMarkers(&doc.data);
      doc.data.Format();
      auto markers = [&] {
        std::string s;
        for (int32_t i = 0; i < doc.data.ItemCount(); ++i)
          if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(doc.data.GetItem(i)))
            s += std::to_string(i) + ":" + std::string(m->DisplayString) + " ";
        return s;
      };
      const std::string before = markers();
      const int32_t count = doc.data.ItemCount();
      doc.data.SetCaretAt(e.item, e.offs);
      try {
        e.run(doc.data);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "threw: " << x.what();
      }
      EXPECT_GT(doc.data.ItemCount(), count);
      int32_t numbers = 0;
      for (int32_t i = 0; i < doc.data.ItemCount(); ++i)
        if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(doc.data.GetItem(i))) {
          ++numbers;
          EXPECT_FALSE(m->DisplayString.empty()) << i;
        }
      EXPECT_EQ(numbers, l.items + (l.numbered ? 1 : 0)) << markers();
      ExpectSavedAndReadBack(doc.data);
      doc.data.Undo();
      EXPECT_EQ(doc.data.ItemCount(), count);
      EXPECT_EQ(markers(), before);
    }
}

}  // namespace
}  // namespace pelvar

#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVRTFProps.h"

namespace pelvar {
namespace {

// Every writer refuses a document whose list numbering runs past the largest number, as the
// native save does: its markers have no text to give (an RTF, HTML or text file with empty
// list numbers was written and reported as saved). A list that fits is written with its
// numbers, at both ends of the range.
TEST(ListNumberingSave, EveryWriterRefusesANumberingPastTheLargestNumber) {
  struct Writer {
    const char* name;
    std::function<bool(TRVEditRVData&, TStringStream&)> save;
  } writers[] = {
      {"native", [](TRVEditRVData& d, TStringStream& m) { return d.SaveRVFToStream(m, false, nullptr, nullptr, clNone); }},
      {"RTF",
       [](TRVEditRVData& d, TStringStream& m) {
         return d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false);
       }},
      {"RTF of the selection",
       [](TRVEditRVData& d, TStringStream& m) {
         d.SelectAll();
         return d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, true);
       }},
      {"HTML",
       [](TRVEditRVData& d, TStringStream& m) {
         int32_t no = 0;
         return d.SaveHTMLToStream(m, "", "t", "", rvsoUTF8, clWhite, no, 0, 0, 0, 0, nullptr);
       }},
      {"HTML with CSS",
       [](TRVEditRVData& d, TStringStream& m) {
         int32_t no = 0;
         TColor cur = clWhite;
         return d.SaveHTMLToStreamEx(m, "", "t", "", "", "", "", rvsoUTF8, clWhite, cur, no, 0, 0, 0, 0, nullptr);
       }},
      {"text", [](TRVEditRVData& d, TStringStream& m) { return d.SaveTextToStream("", m, 80, false, false, false, false); }},
      {"Unicode text",
       [](TRVEditRVData& d, TStringStream& m) { return d.SaveTextToStream("", m, 80, false, false, true, false); }},
      {"text of the selection",
       [](TRVEditRVData& d, TStringStream& m) {
         d.SelectAll();
         return d.SaveTextToStream("", m, 80, true, false, false, false);
       }},
  };
  struct List {
    const char* name;
    int32_t start, items;
    const char* last;  // the last item's number as it is written, or nullptr: refused
  } lists[] = {
      {"from the largest number but one, three items", INT32_MAX - 1, 3, nullptr},
      {"from the largest number, two items", INT32_MAX, 2, nullptr},
      {"from the largest number, one item", INT32_MAX, 1, "2147483647"},
      {"from the largest number but one, two items", INT32_MAX - 1, 2, "2147483647"},
      {"from the smallest number, three items", INT32_MIN, 3, "-2147483646"},
  };
  for (const List& l : lists)
    for (const Writer& w : writers) {
      SCOPED_TRACE(std::string(l.name) + " / " + w.name);
      edittest::EditDoc doc;
      doc.data.SetRVFOptions(kSaveAll);
      for (int32_t i = 0; i < l.items; ++i) {
        doc.AddItemText("M:");
        doc.AddItemText("+:item");
      }
      // The list's start is set on a document already made, as a program or a file may.
      doc.style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = l.start;
      doc.data.Format();
      TStringStream saved;
      const bool ok = w.save(doc.data, saved);
      EXPECT_EQ(ok, l.last != nullptr);
      if (!ok || !l.last) continue;
      std::string out = saved.DataString();
      if (std::string(w.name) == "Unicode text") out = Utf16ToUtf8(RVU_RawUnicodeToWideString(out));
      if (std::string(w.name) == "native")
        EXPECT_TRUE(Reads(out));  // the native file keeps the list's start, not its numbers
      else
        EXPECT_NE(out.find(l.last), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// Deleting a list item that restarts the numbering lets the items after it number on from
// the items before it: where that would run past the largest number the deletion is refused
// (as Enter at the largest number is), whichever way the item goes, and nothing changes: the
// items, their numbers and the undo history (the typing before it is still the one undone).
// Where the numbering still fits the item goes, and the document saves and reads back.
TEST(ListNumberingSave, DeletingAnItemThatRestartsTheNumberingNeverRunsItPastTheLargestNumber) {
  // Items: 0 marker, 1 "a", 2 marker restarting at 1, 3 "b" (or empty), 4 marker, 5 "c".
  struct Edit {
    const char* name;
    bool empty_b;  // the restarting item has no text
    std::function<void(TRVEditRVData&)> run;
  } edits[] = {
      {"Backspace at the start of the item", false,
       [](TRVEditRVData& d) {
         d.SetCaretAt(3, 1);
         d.BackspaceKey(false, false, false);
       }},
      {"Backspace in the empty item", true,
       [](TRVEditRVData& d) {
         d.SetCaretAt(3, 1);
         d.BackspaceKey(false, false, false);
       }},
      {"Delete at the end of the item before", false,
       [](TRVEditRVData& d) {
         d.SetCaretAt(1, 2);
         d.DeleteKey(false);
       }},
      {"Delete before the empty item", true,
       [](TRVEditRVData& d) {
         d.SetCaretAt(1, 2);
         d.DeleteKey(false);
       }},
      {"Delete of a selection across the item's start", false,
       [](TRVEditRVData& d) {
         d.SetSelectionBounds(1, 2, 3, 1);
         d.DeleteSelection();
       }},
      {"Delete of the whole item", false,
       [](TRVEditRVData& d) {
         d.SetSelectionBounds(1, 2, 3, 2);
         d.DeleteSelection();
       }},
      {"Delete of a selection from inside the item before to inside the item", false,
       [](TRVEditRVData& d) {
         d.SetSelectionBounds(1, 1, 3, 2);
         d.DeleteSelection();
       }},
  };
  struct List {
    const char* name;
    int32_t start;
    bool outer;    // the middle item is one of the outer level, which restarts the inner one
    bool deleted;  // the item goes
  } lists[] = {
      {"a list from the largest number", INT32_MAX, false, false},
      {"a list from the largest number but one", INT32_MAX - 1, false, true},
      {"a list from the smallest number", INT32_MIN, false, true},
      {"an inner level from the largest number", INT32_MAX, true, false},
      {"an inner level from the largest number but one", INT32_MAX - 1, true, true},
  };
  for (const List& l : lists)
    for (const Edit& e : edits) {
      SCOPED_TRACE(std::string(l.name) + " / " + e.name);
      edittest::EditDoc doc;
      doc.data.SetRVFOptions(kSaveAll);
      doc.AddItemText("M:");
      doc.AddItemText("+:a");
      doc.AddItemText("M:");
      auto* restart = static_cast<TRVMarkerItemInfo*>(doc.data.GetItem(2));
      if (l.outer) {
        restart->Level = 0;
      } else {
        restart->Reset = true;
        restart->StartFrom = 1;
      }
      doc.AddItemText(e.empty_b ? "+:" : "+:b");
      doc.AddItemText("M:");
      doc.AddItemText("+:c");
      TRVListLevelCollection* levels = doc.style.ListStyles()->Items(0)->Levels();
      if (l.outer) {
        TRVListLevel* inner = levels->Add();
        inner->ListType = rvlstDecimal;
        inner->FormatString = "%1:s.";
        inner->Options.Include(rvloLevelReset);
        for (int32_t i : {0, 4}) static_cast<TRVMarkerItemInfo*>(doc.data.GetItem(i))->Level = 1;
      }
      levels->Items(l.outer ? 1 : 0)->StartFrom = l.start;
      RVRecalcDocumentMarkers(&doc.data);
      doc.data.Format();
      const std::string original = doc.Dump();
      doc.data.SetCaretAt(5, 2);
      ASSERT_TRUE(doc.data.InsertText("z", false, false));
      const std::string typed = doc.Dump();
      try {
        e.run(doc.data);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "threw: " << x.what();
      }
      int32_t markers = 0;
      for (int32_t i = 0; i < doc.data.ItemCount(); ++i)
        if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(doc.data.GetItem(i))) {
          ++markers;
          EXPECT_FALSE(m->DisplayString.empty()) << doc.Dump();
        }
      if (l.deleted) {
        EXPECT_EQ(markers, 2) << doc.Dump();
      } else {
        EXPECT_EQ(doc.Dump(), typed);
        EXPECT_GT(doc.beeps, 0);
      }
      ExpectSavedAndReadBack(doc.data);
      if (l.deleted) {
        doc.data.Undo();
        EXPECT_EQ(doc.Dump(), typed);
      }
      doc.data.Undo();
      EXPECT_EQ(doc.Dump(), original);
    }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A list item inserted at the caret (its marker as an item of its own, or a table with one in
// its cell) takes the next number of its list, and the items after it one more each: where that would run past the largest
// number the insertion is refused and nothing changes (the typing before it is still the one
// undone); where it fits it is made and the document saves and reads back.
TEST(ListNumberingSave, AListItemInsertedAtTheCaretIsNeverNumberedPastTheLargestNumber) {
  struct Case {
    const char* name;
    const char* doc;  // the fixture's items; the marker goes into the empty paragraph
    int32_t start;
    bool inserted;
    bool table = false;  // a table whose cell holds a list item, not a list marker
  } cases[] = {
      {"after the item at the largest number", ":q|M:|+:a|:r|:|:s", INT32_MAX, false},
      {"before the item at the largest number", ":q|:|M:|+:a", INT32_MAX, false},
      {"after the item at the largest number but one", ":q|M:|+:a|:r|:|:s", INT32_MAX - 1, true},
      {"before the item at the largest number but one", ":q|:|M:|+:a", INT32_MAX - 1, true},
      {"after an item at the smallest number", ":q|M:|+:a|:r|:|:s", INT32_MIN, true},
      {"a table before the item at the largest number", ":q|:|M:|+:a", INT32_MAX, false, true},
      {"a table after the item at the largest number", ":q|M:|+:a|:r|:|:s", INT32_MAX, false, true},
      {"a table before the item at the largest number but one", ":q|:|M:|+:a", INT32_MAX - 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edittest::EditDoc doc;
    doc.data.SetRVFOptions(kSaveAll);
    for (std::string rest = c.doc;;) {
      const size_t bar = rest.find('|');
      doc.AddItemText(rest.substr(0, bar));
      if (bar == std::string::npos) break;
      rest = rest.substr(bar + 1);
    }
    doc.style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = c.start;
    RVRecalcDocumentMarkers(&doc.data);
    doc.data.Format();
    const std::string original = doc.Dump();
    const int32_t empty = doc.data.GetItem(1)->StyleNo == rvsListMarker ? 4 : 1;
    doc.data.SetCaretAt(0, 2);
    ASSERT_TRUE(doc.data.InsertText("z", false, false));
    const std::string typed = doc.Dump();
    doc.data.SetCaretAt(empty, 1);
    TCustomRVItemInfo* item = nullptr;
    if (c.table) {
      auto* table = new TRVTableItemInfo(&doc.data, 1, 1);
      TRVTableCellData* cell = table->GetCells(0, 0);
      cell->Clear();
      auto* cm = new TRVMarkerItemInfo(cell);
      cm->StyleNo = rvsListMarker;
      cm->ListNo = 0;
      cell->AddItemAsIs("", cm);
      auto* t = new TRVTextItemInfo(cell);
      t->SetSameAsPrev(true);
      cell->AddItemAsIs("in", t);
      item = table;
    } else {
      item = ListMarker(doc.data);
    }
    const bool ok = InsertAtCaret(doc.data, item);
    EXPECT_EQ(ok, c.inserted) << doc.Dump();
    if (!c.inserted) EXPECT_EQ(doc.Dump(), typed);
    for (int32_t i = 0; i < doc.data.ItemCount(); ++i)
      if (auto* mk = dynamic_cast<TRVMarkerItemInfo*>(doc.data.GetItem(i)))
        EXPECT_FALSE(mk->DisplayString.empty()) << doc.Dump();
    ExpectSavedAndReadBack(doc.data);
    if (c.inserted) {
      doc.data.Undo();
      EXPECT_EQ(doc.Dump(), typed);
    }
    doc.data.Undo();
    EXPECT_EQ(doc.Dump(), original);
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A table holding a list item inserted at the caret takes its number after every list item
// before the caret, those in the cells (and nested cells) of a table the caret stands after
// too: a cell that restarts the numbering near the largest number is read where it stands,
// not skipped (the insertion was let through and raised "Integer overflow", leaving a list
// item without a number). Where the numbering fits the table goes in, the document saves and
// reads back, and Undo takes it out.
TEST(ListNumberingSave, ATableInsertedAfterATableIsNumberedAfterTheListItemsOfItsCells) {
  struct Case {
    const char* name;
    int32_t restart;  // where the list item in the existing table's cell restarts
    bool nested;      // that list item stands in a table nested in the cell
    int32_t caret_item, caret_offs;
    bool inserted;
  } cases[] = {
      {"after the table, its cell restarting at the largest number", INT32_MAX, false, 3, 1, false},
      {"after the table, its nested cell restarting at the largest number", INT32_MAX, true, 3, 1, false},
      {"after the table, its cell restarting at the largest number but one", INT32_MAX - 1, false, 3, 1, true},
      {"after the table, its nested cell restarting at the largest number but one", INT32_MAX - 1, true, 3, 1, true},
      {"before the table, its cell restarting at the largest number", INT32_MAX, false, 3, 0, true},
      {"in the paragraph after the table, its cell restarting at the largest number", INT32_MAX, false, 4, 1, false},
  };
  auto list_cell = [](TRVTableCellData* cell, bool restart, int32_t from) {
    cell->Clear();
    auto* m = new TRVMarkerItemInfo(cell);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->Reset = restart;
    m->StartFrom = from;
    cell->AddItemAsIs("", m);
    auto* t = new TRVTextItemInfo(cell);
    t->SetSameAsPrev(true);
    cell->AddItemAsIs("in", t);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edittest::EditDoc doc;
    doc.data.SetRVFOptions(kSaveAll);
    // Items: 0 "q", 1 marker, 2 "a", 3 the table, 4 "r".
    doc.AddItemText(":q");
    doc.AddItemText("M:");
    doc.AddItemText("+:a");
    auto* table = new TRVTableItemInfo(&doc.data, 1, 1);
    if (c.nested) {
      TRVTableCellData* cell = table->GetCells(0, 0);
      cell->Clear();
      cell->AddItemAsIs("o", new TRVTextItemInfo(cell));
      auto* inner = new TRVTableItemInfo(cell, 1, 1);
      list_cell(inner->GetCells(0, 0), true, c.restart);
      cell->AddItemAsIs("", inner);
    } else {
      list_cell(table->GetCells(0, 0), true, c.restart);
    }
    doc.data.AddItemAsIs("", table);
    doc.AddItemText(":r");
    RVRecalcDocumentMarkers(&doc.data);
    doc.data.Format();
    const std::string original = doc.Dump();
    doc.data.SetCaretAt(0, 2);
    ASSERT_TRUE(doc.data.InsertText("z", false, false));
    const std::string typed = doc.Dump();
    doc.data.SetCaretAt(c.caret_item, c.caret_offs);
    TCustomRVItemInfo* item = nullptr;
    if (c.caret_item == 3) {
      auto* added = new TRVTableItemInfo(&doc.data, 1, 1);
      list_cell(added->GetCells(0, 0), false, 0);
      item = added;
    } else {
      item = ListMarker(doc.data);
    }
    const bool ok = InsertAtCaret(doc.data, item);
    EXPECT_EQ(ok, c.inserted) << doc.Dump();
    if (!c.inserted) {
      EXPECT_EQ(doc.Dump(), typed);
      EXPECT_GT(doc.beeps, 0);
    }
    for (TRVMarkerItemInfo* m : doc.data.GetMarkers(false)->Items()) EXPECT_FALSE(m->DisplayString.empty());
    ExpectSavedAndReadBack(doc.data);
    if (c.inserted) {
      doc.data.Undo();
      EXPECT_EQ(doc.Dump(), typed);
    }
    doc.data.Undo();
    EXPECT_EQ(doc.Dump(), original);
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A table made outside the document, its cells (and the cells of tables nested in them) already
// holding list items, enters the document by AddItem or AddItemAsIs: every list item takes its
// number in document order (the main text's before the table, then the cells' row by row with a
// nested table's where it stands in its cell, then the main text's after it), and the document
// saves and reads back.
TEST(ListNumberingSave, ATableAddedWithListItemsInItsNestedCellsNumbersThemInDocumentOrder) {
  // A cell's content, written as items separated by '|': "L<text>" a list item, "T<text>" a
  // paragraph of text, "[...]" a nested 1x1 table whose cell holds the items between the
  // brackets (separated by ',').
  struct Case {
    const char* name;
    std::vector<std::string> cells;  // the outer table's cells, row by row
    bool as_is;                      // added by AddItemAsIs, else AddItem
    int32_t rows = 1;
    bool filled_after = false;  // the cells are filled after the table entered the document
  } cases[] = {
      {"a nested cell's items alone", {"[Lb,Lc]"}, false},
      {"a nested cell's items after the cell's own", {"Lb|[Lc,Ld]"}, false},
      {"a nested cell's items before the cell's own", {"[Lb,Lc]|Ld"}, false},
      {"a nested cell between the cell's own", {"Lb|[Lc]|Ld"}, false},
      {"a nested cell in the first of two cells", {"[Lb,Lc]", "Ld"}, false},
      {"a nested cell in the second of two cells", {"Lb", "[Lc,Ld]"}, false},
      {"a nested cell after text", {"Tx|[Lb,Lc]|Ld"}, false},
      {"a nested cell's items alone, as is", {"[Lb,Lc]"}, true},
      {"a nested cell between the cell's own, as is", {"Lb|[Lc]|Ld"}, true},
      {"a nested cell in the second of two cells, as is", {"Lb", "[Lc,Ld]"}, true},
      {"nested cells in two rows", {"[Lb]", "Lc", "Ld", "[Le]"}, false, 2},
      {"a cell nested two deep", {"Lb|[Lc|[Ld,Le]|Lf]|Lg"}, false},
      {"a cell nested two deep in the second cell", {"Lb", "[[Lc,Ld]|Le]"}, false},
      {"a nested cell filled in the document", {"Lb|[Lc,Ld]|Le"}, false, 1, true},
      {"nested cells in two rows filled in the document", {"[Lb]", "Lc", "Ld", "[Le]"}, false, 2, true},
  };
  auto list_item = [](TCustomRVData* d, const std::string& text) {
    auto* m = new TRVMarkerItemInfo(d);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    d->AddItem("", m);
    // Joins the numbering where the document already stands in one (a cell of a table not
    // yet in a document joins it when the table enters one).
    d->AddMarkerInList(d->ItemCount() - 1);
    auto* t = new TRVTextItemInfo(d);
    t->ParaNo = -1;
    d->AddItem(text, t);
  };
  // Fills d with the items written in content (see the cases).
  std::function<void(TCustomRVData*, const std::string&)> fill = [&](TCustomRVData* d, const std::string& content) {
    std::vector<std::string> parts;
    int depth = 0;
    std::string cur;
    for (char ch : content) {
      if (ch == '[') ++depth;
      if (ch == ']') --depth;
      if ((ch == '|' || (ch == ',' && depth == 0)) && depth == 0) {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    parts.push_back(cur);
    for (const std::string& p : parts) {
      if (p[0] == 'L') {
        list_item(d, p.substr(1));
      } else if (p[0] == 'T') {
        auto* t = new TRVTextItemInfo(d);
        d->AddItem(p.substr(1), t);
      } else {
        auto* nested = new TRVTableItemInfo(d, 1, 1);
        nested->GetCells(0, 0)->Clear();
        fill(nested->GetCells(0, 0), p.substr(1, p.size() - 2));
        d->AddItem("", nested);
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edittest::EditDoc doc;
    doc.data.SetRVFOptions(kSaveAll);
    doc.AddItemText("M:");
    doc.AddItemText("+:a");
    const auto cols = static_cast<int32_t>(c.cells.size()) / c.rows;
    auto* table = new TRVTableItemInfo(&doc.data, c.rows, cols);
    auto fill_cells = [&] {
      for (size_t k = 0; k < c.cells.size(); ++k) {
        TRVTableCellData* cell = table->GetCells(static_cast<int32_t>(k) / cols, static_cast<int32_t>(k) % cols);
        cell->Clear();
        fill(cell, c.cells[k]);
      }
    };
    if (!c.filled_after) fill_cells();
    if (c.as_is)
      doc.data.AddItemAsIs("", table);
    else
      doc.data.AddItem("", table);
    if (c.filled_after) fill_cells();
    list_item(&doc.data, "z");
    doc.data.Format();
    // The list items' texts in document order, and in the order of their numbers.
    std::vector<std::string> in_document;
    std::function<void(TCustomRVData*)> walk = [&](TCustomRVData* d) {
      for (int32_t i = 0; i < d->ItemCount(); ++i) {
        if (auto* t = dynamic_cast<TRVTableItemInfo*>(d->GetItem(i)))
          t->ForEachCell([&](TRVTableCellData* cell) { walk(cell); });
        else if (d->GetItem(i)->StyleNo == rvsListMarker && i + 1 < d->ItemCount())
          in_document.push_back(d->GetItemTextRaw(i + 1));
      }
    };
    walk(&doc.data);
    std::vector<std::string> by_number(in_document.size());
    std::function<void(TCustomRVData*)> numbers = [&](TCustomRVData* d) {
      for (int32_t i = 0; i < d->ItemCount(); ++i) {
        if (auto* t = dynamic_cast<TRVTableItemInfo*>(d->GetItem(i))) {
          t->ForEachCell([&](TRVTableCellData* cell) { numbers(cell); });
        } else if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(d->GetItem(i))) {
          const int32_t n = std::atoi(m->DisplayString.c_str());
          if (n >= 1 && static_cast<size_t>(n) <= by_number.size() && i + 1 < d->ItemCount())
            by_number[static_cast<size_t>(n - 1)] = d->GetItemTextRaw(i + 1);
          else
            ADD_FAILURE() << "number \"" << m->DisplayString << "\"";
        }
      }
    };
    numbers(&doc.data);
    EXPECT_EQ(by_number, in_document);
    ExpectSavedAndReadBack(doc.data);
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// Native or RTF content with list items pasted at the caret, the importer keeping its list
// markers, where the numbering runs near the largest number (the pasted items join a list of
// the document whose item stands at the largest number, or bring a list of their own that
// starts there): the paste either fits or is refused with a beep, leaving the document as it
// was. Nothing throws, every list item has its number, and the document saves only where it
// reads back; the same after the paste is undone and redone.
TEST(ListNumberingSave, PastedListItemsNearTheLargestNumberFitOrAreRefused) {
  enum Format { kNative, kRTF };
  struct Case {
    const char* name;
    Format format;
    const char* doc;  // the target's items (empty: an empty document)
    int32_t target_start;
    int32_t caret_item, caret_offs;
    int32_t source_start;  // the pasted list's start; two pastes when the target is empty
    TRVReaderStyleMode rtf_mode = rvrsUseClosest;
  } cases[] = {
      {"native, before the item at the largest number", kNative, ":q|:|M:|+:a", INT32_MAX, 1, 1, INT32_MAX},
      {"native, after the item at the largest number", kNative, ":q|M:|+:a|:r|:|:s", INT32_MAX, 4, 1, INT32_MAX},
      {"native, inside the text before the item at the largest number", kNative, ":qq|M:|+:a", INT32_MAX, 0, 2,
       INT32_MAX},
      {"native, before the item at the largest number but one", kNative, ":q|:|M:|+:a", INT32_MAX - 1, 1, 1,
       INT32_MAX - 1},
      {"native, twice a list from the largest number", kNative, "", 1, 0, 0, INT32_MAX},
      {"RTF, before the item at the largest number", kRTF, ":q|:|M:|+:a", INT32_MAX, 1, 1, INT32_MAX},
      {"RTF, after the item at the largest number", kRTF, ":q|M:|+:a|:r|:|:s", INT32_MAX, 4, 1, INT32_MAX},
      {"RTF adding lists, before the item at the largest number", kRTF, ":q|:|M:|+:a", INT32_MAX, 1, 1, INT32_MAX,
       rvrsAddIfNeeded},
      {"RTF adding lists, after the item at the largest number", kRTF, ":q|M:|+:a|:r|:|:s", INT32_MAX, 4, 1, INT32_MAX,
       rvrsAddIfNeeded},
      {"RTF, twice a list from the largest number", kRTF, "", 1, 0, 0, INT32_MAX},
      {"RTF adding lists, twice a list from the largest number", kRTF, "", 1, 0, 0, INT32_MAX, rvrsAddIfNeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pasted content: one list item of a list like the target's.
    edittest::EditDoc source;
    source.data.SetRVFOptions(kSaveAll);
    source.AddItemText("M:");
    source.AddItemText("+:p");
    source.style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = c.source_start;
    RVRecalcDocumentMarkers(&source.data);
    source.data.Format();
    TStringStream content;
    if (c.format == kNative)
      ASSERT_TRUE(source.data.SaveRVFToStream(content, false, nullptr, nullptr, clNone));
    else
      ASSERT_TRUE(source.data.SaveRTFToStream(content, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow,
                                              false));

    edittest::EditDoc doc;
    doc.data.SetRVFOptions(kSaveAll);
    TRVRTFReaderProperties rtf;
    rtf.ParaStyleMode = c.rtf_mode;
    rtf.TextStyleMode = c.rtf_mode;
    doc.data.RTFReadProperties = &rtf;
    for (std::string rest = c.doc; !rest.empty();) {
      const size_t bar = rest.find('|');
      doc.AddItemText(rest.substr(0, bar));
      if (bar == std::string::npos) break;
      rest = rest.substr(bar + 1);
    }
    if (doc.style.ListStyles()->Count() > 0) doc.style.ListStyles()->Items(0)->Levels()->Items(0)->StartFrom = c.target_start;
    RVRecalcDocumentMarkers(&doc.data);
    doc.data.Format();
    const int32_t pastes = std::string(c.doc).empty() ? 2 : 1;
    for (int32_t k = 0; k < pastes; ++k) {
      if (doc.data.ItemCount() > 0 && (k > 0 || std::string(c.doc).empty()))
        doc.data.SetCaretAt(doc.data.ItemCount() - 1, doc.data.GetOffsAfterItem(doc.data.ItemCount() - 1));
      else if (doc.data.ItemCount() > 0)
        doc.data.SetCaretAt(c.caret_item, c.caret_offs);
      const std::string before = doc.Dump();
      const int beeps = doc.beeps;
      TStringStream in(content.DataString());
      bool ok = false;
      try {
        ok = c.format == kNative ? doc.data.InsertRVFAtCaret(in) : doc.data.InsertRTFAtCaret(in);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "threw: " << x.what();
      }
      if (!ok) {
        EXPECT_EQ(doc.Dump(), before) << "paste " << k;
        EXPECT_GT(doc.beeps, beeps);
      }
      for (int32_t i = 0; i < doc.data.ItemCount(); ++i)
        if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(doc.data.GetItem(i)))
          EXPECT_FALSE(m->DisplayString.empty()) << "paste " << k << ": " << doc.Dump();
      TStringStream saved;
      const bool saves = doc.data.SaveRVFToStream(saved, false, nullptr, nullptr, clNone);
      EXPECT_TRUE(saves) << "paste " << k << ": " << doc.Dump();
      if (saves) EXPECT_TRUE(Reads(saved.DataString())) << "paste " << k;
      // Undone and redone, the numbering stays within the numbers and saves where it reads.
      for (const bool undo : {true, false}) {
        if (!ok) break;
        try {
          undo ? doc.data.Undo() : doc.data.Redo();
        } catch (const std::exception& x) {
          ADD_FAILURE() << (undo ? "undo" : "redo") << " threw: " << x.what();
        }
        for (int32_t i = 0; i < doc.data.ItemCount(); ++i)
          if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(doc.data.GetItem(i)))
            EXPECT_FALSE(m->DisplayString.empty()) << (undo ? "undone " : "redone ") << k << ": " << doc.Dump();
        TStringStream again;
        if (doc.data.SaveRVFToStream(again, false, nullptr, nullptr, clNone))
          EXPECT_TRUE(Reads(again.DataString())) << (undo ? "undone " : "redone ") << k;
      }
    }
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// RTF list items read with either paragraph-style mode of the reader: loaded into an empty
// document and pasted at the caret (at the start of an empty paragraph, after text), the
// items keep the same list markers (none where the mode matches the paragraphs to the sheet's
// styles and so adds no list styles, one a paragraph where it adds what is needed), their
// text stays whole, and undo and redo take the markers away and back.
TEST(ListMarkersFromRTF, APasteKeepsTheMarkersALoadKeeps) {
  const std::string lists =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0"
      "\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-360\\li720}\\listid7}}"
      "{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}}"
      "\\pard\\ls1\\ilvl0{\\listtext 1.\\tab}one\\par{\\listtext 2.\\tab}two\\par{\\listtext 3.\\tab}three\\par}";
  const std::string old_style =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1\\pnindent360{\\pntxta .}}"
      "{\\pntext 1.\\tab}one\\par{\\pntext 2.\\tab}two\\par{\\pntext 3.\\tab}three\\par}";
  struct Case {
    const char* name;
    const std::string* rtf;
    TRVReaderStyleMode mode;
    int32_t markers;
  } cases[] = {
      {"list table, closest styles", &lists, rvrsUseClosest, 0},
      {"list table, styles added", &lists, rvrsAddIfNeeded, 3},
      {"old numbering, closest styles", &old_style, rvrsUseClosest, 0},
      {"old numbering, styles added", &old_style, rvrsAddIfNeeded, 3},
  };
  auto markers = [](TCustomRVData& d) {
    int32_t n = 0;
    for (int32_t i = 0; i < d.ItemCount(); ++i)
      if (dynamic_cast<TRVMarkerItemInfo*>(d.GetItem(i))) ++n;
    return n;
  };
  auto text = [](TCustomRVData& d) {
    std::string out;
    for (int32_t i = 0; i < d.ItemCount(); ++i)
      if (d.GetItem(i)->StyleNo >= 0) out += d.GetItemTextRaw(i) + "/";
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* target : {"load", "paste at an empty paragraph", "paste after text"}) {
      SCOPED_TRACE(target);
      edittest::EditDoc doc;
      TRVRTFReaderProperties rtf;
      rtf.ParaStyleMode = c.mode;
      rtf.TextStyleMode = c.mode;
      doc.data.RTFReadProperties = &rtf;
      const std::string t = target;
      if (t == "paste at an empty paragraph") {
        doc.AddItemText(":q");
        doc.AddItemText(":");
      } else if (t == "paste after text") {
        doc.AddItemText(":q");
      }
      doc.data.Format();
      if (doc.data.ItemCount() > 0)
        doc.data.SetCaretAt(doc.data.ItemCount() - 1, doc.data.GetOffsAfterItem(doc.data.ItemCount() - 1));
      TStringStream in(*c.rtf);
      ASSERT_TRUE(doc.data.InsertRTFAtCaret(in)) << doc.Dump();
      EXPECT_EQ(markers(doc.data), c.markers) << doc.Dump();
      const std::string body = text(doc.data);
      EXPECT_NE(body.find("one"), std::string::npos) << body;
      EXPECT_NE(body.find("three/"), std::string::npos) << body;
      doc.data.Undo();
      EXPECT_EQ(markers(doc.data), 0);
      doc.data.Redo();
      EXPECT_EQ(markers(doc.data), c.markers) << doc.Dump();
    }
  }
}

}  // namespace
}  // namespace pelvar
