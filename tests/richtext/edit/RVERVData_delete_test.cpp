// Deleting the selection: a scenario table of document and selection with the resulting
// document, caret and beep count, the protection rules that refuse a deletion, and one
// Undo that restores text and list numbers.
#include <gtest/gtest.h>

#include "tests/richtext/edit/edit_fixture.h"

namespace pelvar {
namespace {

using edittest::EditDoc;

// Each row builds a document, selects a range and deletes it. An accepted deletion must then be
// reversed by a single Undo, and a refused one must leave nothing to undo.
TEST(RVEditDelete, Scenarios) {
  struct Case {
    const char* name;
    const char* items;
    // Start item and offset, then end item and offset. Text offsets count from 1, so 2 to 4 in
    // "abcd" covers "bc" and leaves "ad"; the break row runs from 0 to 1.
    int32_t si, so, ei, eo;
    const char* dump;
    const char* caret;
    // Also serves as the expected result: 0 means the deletion succeeds, 1 that it is refused.
    int beeps;
  };
  // The two protections mirror each other: delete protection refuses losing the whole item but
  // allows losing part of it, while modify protection refuses the part and allows the whole. Where
  // "cd" goes from between "ab" and "ef", the neighbours share style 0 and merge into "abef", with
  // the caret at the seam, 0:3.
  const std::vector<Case> cases = {
      {"inside a word", ":abcd", 0, 2, 0, 4, "[ad s0 p0]", "0:2", 0},
      {"a whole paragraph before another", ":ab|cd", 0, 1, 0, 3, "[ s0 p0][cd s0 p0]", "0:1", 0},
      {"from the middle of one paragraph to the middle of the next", ":abc|p3:def", 0, 2, 1, 3,
       "[af s0 p0]", "0:2", 0},
      {"across items of a line", ":ab|+s1:cd|+:ef", 0, 2, 2, 2, "[af s0 p0]", "0:2", 0},
      {"a whole item in a line", ":ab|+s1:cd|+:ef", 1, 1, 1, 3, "[abef s0 p0]", "0:3", 0},
      {"a whole delete-protected item", ":ab|+s5:cd|+:ef", 1, 1, 1, 3, "[ab s0 p0][cd s5 p0 cont][ef s0 p0 cont]",
       "0:1", 1},
      {"part of a delete-protected item", ":ab|+s5:cde", 1, 1, 1, 2, "[ab s0 p0][de s5 p0 cont]", "0:3", 0},
      {"part of a modify-protected item", ":ab|+s4:cde", 1, 1, 1, 2, "[ab s0 p0][cde s4 p0 cont]", "0:1", 1},
      {"a whole modify-protected item", ":ab|+s4:cd", 1, 1, 1, 3, "[ab s0 p0]", "0:3", 0},
      {"part of a read-only paragraph", "p1:abc|:def", 0, 2, 1, 2, "[abc s0 p1][def s0 p0]", "0:1", 1},
      {"a break alone in its paragraph", ":ab|=:|:cd", 1, 0, 1, 1, "[ab s0 p0][ s0 p0][cd s0 p0]", "1:1", 0},
  };
  for (const Case& c : cases) {
    EditDoc doc;
    doc.Build(c.items);
    doc.data.SetSelectionBounds(c.si, c.so, c.ei, c.eo);
    const bool ok = doc.data.DeleteSelection();
    EXPECT_EQ(ok, c.beeps == 0) << c.name;
    // Both calls belong to the if, joined by a comma. The "0:1" caret in the refused rows is
    // therefore the one set here, not one left by the deletion.
    if (c.beeps) doc.data.Deselect(nullptr, false), doc.At(0, 1);
    EXPECT_EQ(doc.Dump(), c.dump) << c.name;
    EXPECT_EQ(doc.Caret(), c.caret) << c.name;
    EXPECT_EQ(doc.beeps, c.beeps) << c.name;
    if (c.beeps == 0) {
      EXPECT_FALSE(doc.data.SelectionExists(false)) << c.name;
      doc.data.Undo();
      // A second document built from the same string gives the expected state after Undo, so the
      // rows need no separate "before" dump.
      EditDoc fresh;
      fresh.Build(c.items);
      EXPECT_EQ(doc.Dump(), fresh.Dump()) << c.name;
    } else {
      EXPECT_EQ(doc.data.UndoList->Count(), 0) << c.name;
    }
  }
}

TEST(RVEditDelete, AcrossListItemsRenumbersAndOneUndoRestores) {
  EditDoc doc;
  doc.Build("M:|+:one|M:|+:two|M:|+:three");
  // Items 0, 2 and 4 are the markers. The range takes "ne", the second marker and "t", so "o" and
  // "wo" join as "owo" and the third marker drops from 3 to 2.
  doc.data.SetSelectionBounds(1, 2, 3, 2);
  ASSERT_TRUE(doc.data.DeleteSelection());
  EXPECT_EQ(doc.Dump(), "[M 1. p0][owo s0 p0 cont][M 2. p0][three s0 p0 cont]");
  doc.data.Undo();
  EXPECT_EQ(doc.Dump(), "[M 1. p0][one s0 p0 cont][M 2. p0][two s0 p0 cont][M 3. p0][three s0 p0 cont]");
}

TEST(RVEditDelete, TypingOverASelectionThatCannotBeDeletedBeeps) {
  EditDoc doc;
  doc.Build(":ab|+s5:cd");
  doc.data.SetSelectionBounds(1, 1, 1, 3);
  doc.data.TypeChar('x');
  // One beep for the whole keystroke, and the "x" must not be inserted beside the surviving item.
  EXPECT_EQ(doc.beeps, 1);
  EXPECT_EQ(doc.Dump(), "[ab s0 p0][cd s5 p0 cont]");
}

// A persistent checkpoint (one the program marked to survive editing) on an item that the
// deleted selection takes away moves to the item where the caret stays, and Undo puts it back
// where it was.
TEST(RVEditDelete, APersistentCheckpointOfADeletedItemMovesToTheCaretItem) {
  struct Case {
    const char* name;
    const char* items;
    int32_t holder;  // the item with the persistent checkpoint
    int32_t si, so, ei, eo;
    const char* dump;
    const char* checkpoints;
  };
  const Case cases[] = {
      {"a whole item in a line", ":ab|+:cd|+s1:ef", 1, 1, 1, 1, 3, "[ab s0 p0][ef s1 p0 cont]", "0:k"},
      {"across the item in a line", ":ab|+:cd|+:ef", 1, 0, 2, 2, 2, "[af s0 p0]", "0:k"},
      {"the last item to its end", ":ab|+s1:cd", 1, 0, 2, 1, 3, "[a s0 p0]", "0:k"},
      {"the first item, part of which stays", ":abc|+s1:de", 0, 0, 2, 1, 2, "[a s0 p0][e s1 p0 cont]", "0:k"},
  };
  // Lists every checkpoint as index:name, so "0:k" also shows that no second copy stayed
  // elsewhere. The dump doesn't show checkpoints, hence the separate check.
  auto checkpoints = [](EditDoc& d) {
    std::string s;
    for (int32_t i = 0; i < d.data.ItemCount(); ++i)
      if (TRVCPInfo* cp = d.data.GetItemCheckpoint(i)) s += (s.empty() ? "" : " ") + std::to_string(i) + ":" + cp->Name;
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditDoc doc;
    doc.Build(c.items);
    auto* cp = new TRVCPInfo;
    cp->Name = "k";
    cp->Persistent = true;
    doc.data.RecAddCheckpoint(c.holder, cp);
    const std::string before = doc.Dump();
    doc.data.SetSelectionBounds(c.si, c.so, c.ei, c.eo);
    ASSERT_TRUE(doc.data.DeleteSelection());
    EXPECT_EQ(doc.Dump(), c.dump);
    EXPECT_EQ(checkpoints(doc), c.checkpoints);
    // Stops the test here on null, since the next line dereferences the pointer.
    ASSERT_NE(doc.data.GetItemCheckpoint(0), nullptr);
    EXPECT_TRUE(doc.data.GetItemCheckpoint(0)->Persistent);
    doc.data.Undo();
    EXPECT_EQ(doc.Dump(), before);
    EXPECT_EQ(checkpoints(doc), std::to_string(c.holder) + ":k");
    // Redo has to move the checkpoint again, not only remove the text.
    doc.data.Redo();
    EXPECT_EQ(checkpoints(doc), c.checkpoints);
  }
}

}  // namespace
}  // namespace pelvar
