// The editing keys on formatted documents: a scenario table of document, caret and key with
// the resulting document, caret and beep count; typing and its undo groups; Enter in list
// items; refusals that change nothing.
#include <gtest/gtest.h>

#include "richtext/edit/RVTable.h"
#include "tests/richtext/edit/edit_fixture.h"

namespace pelvar {
namespace {

using edittest::EditDoc;

// Gives back a key function that sends the bytes of s one at a time to TypeChar. The string is
// captured by value, so the function still holds it after the table row's temporary is gone. A
// byte above 127 goes through unchanged: "\x9a" typed into a Unicode style is expected to come out
// as the UTF-8 pair C5 A1.
std::function<void(TRVEditRVData&)> Type(const std::string& s) {
  return [s](TRVEditRVData& d) {
    for (char c : s) d.TypeChar(c);
  };
}
void Enter(TRVEditRVData& d) { d.EnterKey(false); }
// The true flag makes the new line stay in the same paragraph, which the dump shows as "br" on the
// second item instead of a new paragraph start.
void ShiftEnter(TRVEditRVData& d) { d.EnterKey(true); }
// The first flag of BackspaceKey asks for a whole word and the second for a whole cluster. With
// both false it takes one character, though never half of a surrogate pair: "a" and an emoji with
// the caret at 4 leave "a" with the caret at 2.
void Back(TRVEditRVData& d) { d.BackspaceKey(false, false, false); }
void CtrlBack(TRVEditRVData& d) { d.BackspaceKey(true, false, false); }
void BackCluster(TRVEditRVData& d) { d.BackspaceKey(false, true, false); }
void Del(TRVEditRVData& d) { d.DeleteKey(false); }

// Runs each row on a document of its own: build the items, place the caret, send the key, then
// compare the dump, the caret and the beeps. Rows share no state, so they can be added, moved or
// removed freely.
TEST(RVEditKeys, Scenarios) {
  struct Case {
    const char* name;
    const char* items;
    // Text offsets start at 1, before the first character, and end at the length plus one. They
    // count the units the item stores: bytes in a code page item, UTF-16 units in style 2. So "xa"
    // with a mark outside the basic plane is 1 + 1 + 2 units and its end is offset 5, while in
    // UTF-8 "xe" with a two-byte and a four-byte mark ends at offset 9.
    int32_t item, offs;
    std::function<void(TRVEditRVData&)> key;
    // One bracket for an item: its text, text style and paragraph style. "cont" means the item
    // goes on in the line of the one before, so an expected dump checks where paragraphs start as
    // well as the text. An empty item shows as "[ s0 p0]".
    const char* dump;
    // Item and offset after the key, as "item:offset". A break item has offset 0 before it and 1
    // behind it, which is why Delete in front of a break ends at "1:0" and Backspace behind it at
    // "0:1".
    const char* caret;
    int beeps;
    uint32_t cp = 0;  // the code page of the items of style 0 (0: the system's)
  };
  // A letter with 300 marks, in UTF-16 and in code pages (the marks in front of "x").
  auto repeated = [](const std::string& head, const std::string& mark, const std::string& tail) {
    // Joins head, 300 copies of the mark and tail. The mark may be several bytes long, and it is
    // repeated whole, so a multibyte sequence is never cut.
    std::string out = head;
    for (int i = 0; i < 300; ++i) out += mark;
    return out + tail;
  };
  // These strings have to be declared before the table and live as long as it does, because the
  // rows keep only the pointers from c_str(). A temporary passed there instead would leave a
  // dangling pointer by the time the loop reads it.
  const std::string many_utf16 = repeated("s2:e", "\u0301", "x"), many_utf8 = repeated(":e", "\xCC\x81", "x"),
                    many_874 = repeated(":\xA1", "\xD4", "x"), many_gb = repeated(":e", "\x81\x30\xBC\x37", "x");
  // The caret offsets of the rows using these follow from the unit counts. A mark outside the
  // basic plane takes two UTF-16 units, so "xe" and 300 marks are 2 + 600 = 602 units and the
  // caret behind them is 603. In code page 874 a mark is one byte, which gives 302 bytes and
  // offset 303.
  const std::string many_utf16_back = repeated("s2:xe", "\U0001D167", ""), many_874_back = repeated(":x\xA1", "\xE8", "");
  // A row reads: name, items, caret item and offset, key, expected dump, expected caret, beeps
  // and, if needed, the code page. In ":abcd" offset 3 lies between "b" and "c", so Enter gives
  // "ab" and "cd" with the caret at 1:1. The text behind a hex escape begins with "x" because that
  // is no hex digit; a letter from a to f there would be read as part of the escape.
  const std::vector<Case> cases = {
      {"enter inside a word", ":abcd", 0, 3, Enter, "[ab s0 p0][cd s0 p0]", "1:1", 0},
      {"enter at a line end", ":ab|cd", 0, 3, Enter, "[ab s0 p0][ s0 p0][cd s0 p0]", "1:1", 0},
      {"enter at a line start", ":ab|cd", 1, 1, Enter, "[ab s0 p0][ s0 p0][cd s0 p0]", "2:1", 0},
      {"shift+enter inside a word", ":abcd", 0, 3, ShiftEnter, "[ab s0 p0][cd s0 p0 br]", "1:1", 0},
      {"enter before an item of the line", ":ab|+s1:cd", 1, 1, Enter, "[ab s0 p0][cd s1 p0]", "1:1", 0},
      {"enter refused by the paragraph", "p2:abcd", 0, 3, Enter, "[abcd s0 p2]", "0:3", 1},
      {"enter inside a modify-protected word", "s4:abcd", 0, 3, Enter, "[abcd s4 p0]", "0:3", 1},
      {"enter at the end of a modify-protected word", "s4:abcd", 0, 5, Enter, "[abcd s4 p0][ s0 p0]", "1:1", 0},
      {"backspace inside a word", ":abc", 0, 3, Back, "[ac s0 p0]", "0:2", 0},
      {"backspace at a paragraph start joins", ":ab|cd", 1, 1, Back, "[abcd s0 p0]", "0:3", 0},
      {"backspace removes only a page break", ":ab|#:cd", 1, 1, Back, "[ab s0 p0][cd s0 p0]", "1:1", 0},
      {"backspace at a paragraph start of another style", ":ab|s1:cd", 1, 1, Back, "[ab s0 p0][cd s1 p0 cont]",
       "0:3", 0},
      {"backspace in an empty paragraph", ":ab|:|cd", 1, 1, Back, "[ab s0 p0][cd s0 p0]", "0:3", 0},
      {"backspace at the document start", ":ab", 0, 1, Back, "[ab s0 p0]", "0:1", 0},
      {"backspace after a break only moves", "=:|:ab", 1, 1, Back, "[= p0][ab s0 p0]", "0:1", 0},
      {"backspace in a read-only paragraph", "p1:abc", 0, 3, Back, "[abc s0 p1]", "0:3", 1},
      {"backspace of the last character of an item in a line", ":ab|+s1:c", 1, 2, Back, "[ab s0 p0]", "0:3", 0},
      {"backspace of a delete-protected item", ":ab|+s5:c", 1, 2, Back, "[ab s0 p0][c s5 p0 cont]", "1:2", 1},
      {"ctrl+backspace takes the second word", ":one two", 0, 8, CtrlBack, "[one  s0 p0]", "0:5", 0},
      {"ctrl+backspace takes a punctuation mark alone", ":one two,", 0, 9, CtrlBack, "[one two s0 p0]", "0:8", 0},
      {"backspace removes a whole surrogate pair", "s2:a\xF0\x9F\x98\x80", 0, 4, Back, "[a s2 p0]", "0:2", 0},
      {"delete removes a whole cluster", "s2:e\xCC\x81x", 0, 1, Del, "[x s2 p0]", "0:1", 0},
      {"delete removes a whole surrogate pair", "s2:\xF0\x9F\x98\x80x", 0, 1, Del, "[x s2 p0]", "0:1", 0},
      {"delete takes a Hebrew letter with its points", "s2:\u05E9\u05C1\u05B8x", 0, 1, Del, "[x s2 p0]", "0:1", 0},
      {"delete takes an Arabic letter with its vowels", "s2:\u0628\u0651\u064Ex", 0, 1, Del, "[x s2 p0]", "0:1", 0},
      {"delete takes a Thai consonant with its vowel and tone", "s2:\u0E01\u0E34\u0E48x", 0, 1, Del, "[x s2 p0]",
       "0:1", 0},
      {"delete takes a Devanagari letter with its sign", "s2:\u0915\u0947\u0902x", 0, 1, Del, "[x s2 p0]", "0:1",
       0},
      {"delete takes a letter with an enclosing mark", "s2:a\u0488x", 0, 1, Del, "[x s2 p0]", "0:1", 0},
      {"delete takes a letter with a mark outside the basic plane", "s2:a\U0001D167x", 0, 1, Del, "[x s2 p0]", "0:1",
       0},
      {"delete takes a Brahmi letter with its anusvara", "s2:\U00011013\U00011001x", 0, 1, Del, "[x s2 p0]", "0:1",
       0},
      {"delete takes an Adlam letter with marks of both planes", "s2:\U0001E900\U0001E944\u0301\U0001E945x", 0, 1,
       Del, "[x s2 p0]", "0:1", 0},
      {"whole-cluster backspace takes a letter with a mark outside the basic plane", "s2:xa\U000101FD", 0, 5,
       BackCluster, "[x s2 p0]", "0:2", 0},
      {"whole-cluster backspace takes a Brahmi letter with its marks", "s2:x\U00011013\U00011001\u0301", 0, 7,
       BackCluster, "[x s2 p0]", "0:2", 0},
      // A letter keeps its marks in an item of a code page too: one byte a character, a page
      // that composes, UTF-8 (a mark outside the basic plane too) and GB18030.
      {"delete takes a Hebrew letter with its points in code page 1255", ":\xF9\xD1\xC8x", 0, 1, Del,
       "[x s0 p0]", "0:1", 0, 1255},
      {"delete takes an Arabic letter with its vowels in code page 1256", ":\xC8\xF8\xF3x", 0, 1, Del,
       "[x s0 p0]", "0:1", 0, 1256},
      {"delete takes a Thai consonant with its vowel and tone in code page 874", ":\xA1\xD4\xE8x", 0, 1, Del,
       "[x s0 p0]", "0:1", 0, 874},
      {"delete takes a letter with a mark it does not compose with in code page 1258", ":b\xECx", 0, 1, Del,
       "[x s0 p0]", "0:1", 0, 1258},
      {"delete takes a letter with its mark in a UTF-8 item", ":e\xCC\x81x", 0, 1, Del, "[x s0 p0]", "0:1", 0,
       65001},
      {"delete takes a letter with a mark outside the basic plane in a UTF-8 item", ":a\xF0\x9D\x85\xA7x", 0, 1,
       Del, "[x s0 p0]", "0:1", 0, 65001},
      {"delete takes a letter with its mark in GB18030", ":e\x81\x30\xBC\x37x", 0, 1, Del, "[x s0 p0]", "0:1", 0,
       54936},
      {"delete takes a Thai cluster in GB18030", ":\x81\x32\xCE\x39\x81\x32\xD4\x30\x81\x32\xD6\x30x", 0, 1,
       Del, "[x s0 p0]", "0:1", 0, 54936},
      {"delete takes a letter with a mark outside the basic plane in GB18030", ":a\x94\x32\xC5\x37x", 0, 1, Del,
       "[x s0 p0]", "0:1", 0, 54936},
      {"whole-cluster backspace takes a Thai cluster in code page 874", ":x\xA1\xD4\xE8", 0, 5, BackCluster,
       "[x s0 p0]", "0:2", 0, 874},
      {"whole-cluster backspace takes a Hebrew letter with its points in code page 1255", ":x\xF9\xD1\xC8", 0, 5,
       BackCluster, "[x s0 p0]", "0:2", 0, 1255},
      {"whole-cluster backspace takes a letter with its marks in a UTF-8 item", ":xe\xCC\x81\xF0\x9D\x85\xA7", 0,
       9, BackCluster, "[x s0 p0]", "0:2", 0, 65001},
      {"whole-cluster backspace takes a letter with its mark in GB18030", ":xe\x81\x30\xBC\x37", 0, 7,
       BackCluster, "[x s0 p0]", "0:2", 0, 54936},
      // Marks with no letter before them (at the item's start) go together; a letter with
      // hundreds of marks goes whole.
      {"delete takes the marks that start an item", "s2:\u0301\U0001D167\u0302x", 0, 1, Del, "[x s2 p0]", "0:1", 0},
      {"delete takes the marks that start a UTF-8 item", ":\xCC\x81\xF0\x9D\x85\xA7x", 0, 1, Del, "[x s0 p0]",
       "0:1", 0, 65001},
      {"delete takes the marks that start an item of code page 874", ":\xD4\xE8x", 0, 1, Del, "[x s0 p0]", "0:1",
       0, 874},
      {"delete takes a letter with 300 marks", many_utf16.c_str(), 0, 1, Del, "[x s2 p0]", "0:1", 0},
      {"delete takes a letter with 300 marks in a UTF-8 item", many_utf8.c_str(), 0, 1, Del, "[x s0 p0]", "0:1", 0,
       65001},
      {"delete takes a letter with 300 marks in code page 874", many_874.c_str(), 0, 1, Del, "[x s0 p0]", "0:1", 0,
       874},
      {"delete takes a letter with 300 marks in GB18030", many_gb.c_str(), 0, 1, Del, "[x s0 p0]", "0:1", 0, 54936},
      {"whole-cluster backspace takes a letter with 300 marks outside the basic plane", many_utf16_back.c_str(), 0,
       603, BackCluster, "[x s2 p0]", "0:2", 0},
      {"whole-cluster backspace takes a letter with 300 marks in code page 874", many_874_back.c_str(), 0, 303,
       BackCluster, "[x s0 p0]", "0:2", 0, 874},
      {"delete at a line end joins", ":ab|cd", 0, 3, Del, "[abcd s0 p0]", "0:3", 0},
      {"delete before a break only moves", ":ab|=:", 0, 3, Del, "[ab s0 p0][= p0]", "1:0", 0},
      {"delete at the document end", ":ab", 0, 3, Del, "[ab s0 p0]", "0:3", 0},
      {"delete in an empty paragraph before a break", ":ab|:|=:", 1, 1, Del, "[ab s0 p0][= p0]", "1:0", 0},
      {"backspace in an empty paragraph after a break", "=:|:", 1, 1, Back, "[= p0]", "0:1", 0},
      {"shift+enter at the start of a list item", "M:|+:one", 1, 1, ShiftEnter,
       "[M 1. p0][ s0 p0 cont][one s0 p0 br]", "2:1", 0},
      {"delete of an empty paragraph before text", ":|:ab", 0, 1, Del, "[ab s0 p0]", "0:1", 0},
      {"typing into an item of the current style", ":ab", 0, 3, Type("xy"), "[abxy s0 p0]", "0:5", 0},
      {"typing at the end of a word of another style", "s1:ab", 0, 3,
       [](TRVEditRVData& d) {
         // The current style is changed after the caret is placed and before typing. The first
         // character then has to open a new item in style 0, and the second has to join that item
         // instead of opening another, hence one item "xy" with the caret at 1:3.
         d.SetCurTextStyleNo(0);
         d.TypeChar('x');
         d.TypeChar('y');
       },
       "[ab s1 p0][xy s0 p0 cont]", "1:3", 0},
      {"typing into a concatenation-protected style makes a new item", "s3:ab", 0, 3, Type("x"),
       "[ab s3 p0][x s3 p0 cont]", "1:2", 0},
      {"typing inside a modify-protected word", "s4:ab", 0, 2, Type("x"), "[ab s4 p0]", "0:2", 1},
      {"typing in a read-only paragraph", "p1:ab", 0, 2, Type("x"), "[ab s0 p1]", "0:2", 1},
      {"typing into a Unicode style", "s2:ab", 0, 3, Type("\x9a"), "[ab\xC5\xA1 s2 p0]", "0:4", 0},
  };
  for (const Case& c : cases) {
    // A new document for each row keeps beeps, undo groups and the code page of one row out of the
    // next.
    EditDoc doc;
    // Set before Build, so that the page is already in force when the items are made from the
    // row's bytes.
    if (c.cp != 0) doc.style.DefCodePage = c.cp;
    doc.Build(c.items);
    doc.At(c.item, c.offs);
    c.key(doc.data);
    // The checks are EXPECT, not ASSERT, so one failing row still lets the others run; the row's
    // name is the only hint to which one failed.
    EXPECT_EQ(doc.Dump(), c.dump) << c.name;
    EXPECT_EQ(doc.Caret(), c.caret) << c.name;
    EXPECT_EQ(doc.beeps, c.beeps) << c.name;
    // The layout after the partial reformat is the one a full formatting gives.
    auto partial = viewtest::DrawItems(doc.data);
    // The draw items have to be copied before this call, since Format lays the document out anew
    // and the result of the partial reformat is lost.
    doc.data.Format();
    EXPECT_EQ(viewtest::DrawItems(doc.data), partial) << c.name;
  }
}

// One Undo after one key has to restore the dump and leave the undo list empty, which shows that
// the key recorded a single group even where it changed several items. Redo then has to reach the
// same dump as the key did.
TEST(RVEditKeys, EveryKeyIsOneUndoStepThatRestoresTheDocument) {
  struct Case {
    const char* items;
    int32_t item, offs;
    std::function<void(TRVEditRVData&)> key;
  };
  const std::vector<Case> cases = {
      {":abcd", 0, 3, Enter},      {":ab|cd", 0, 3, Enter},     {":abcd", 0, 3, ShiftEnter},
      {":ab|cd", 1, 1, Back},      {":ab|#:cd", 1, 1, Back},    {":ab|:|cd", 1, 1, Back},
      {":one two", 0, 8, CtrlBack}, {":ab|cd", 0, 3, Del},      {":ab|+s1:c", 1, 2, Back},
      {":|:ab", 0, 1, Del},        {"s1:ab", 0, 3, [](TRVEditRVData& d) {
                                     // Just one character is typed here, since Undo takes typed
                                     // text back a character at a time; with two, a single Undo
                                     // would not restore the document.
                                     d.SetCurTextStyleNo(0);
                                     d.TypeChar('x');
                                   }},
  };
  for (const Case& c : cases) {
    EditDoc doc;
    doc.Build(c.items);
    const std::string before = doc.Dump();
    doc.At(c.item, c.offs);
    c.key(doc.data);
    const std::string after = doc.Dump();
    // Guards the checks below: a key that changed nothing would make the comparison after Undo
    // pass without proving anything.
    ASSERT_NE(after, before) << c.items;
    doc.data.Undo();
    EXPECT_EQ(doc.Dump(), before) << c.items;
    // An empty list means the one Undo used up all that the key recorded. A second group left
    // behind would show here even if the dump already matched.
    EXPECT_EQ(doc.data.UndoList->Count(), 0) << c.items;
    doc.data.Redo();
    EXPECT_EQ(doc.Dump(), after) << c.items;
  }
}

// Typed characters share one undo record that counts them, yet each Undo removes only the last one
// and lowers the caret by one. The group count alone therefore doesn't tell how many Undo calls
// are needed.
TEST(RVEditKeys, TypingIsOneGroupGivenBackCharByChar) {
  EditDoc doc;
  doc.Build(":");
  doc.At(0, 1);
  for (char c : std::string("abc")) doc.data.TypeChar(c);
  // Asserted before the list is read, because Get(0) below relies on a group being there.
  ASSERT_EQ(doc.data.UndoList->Count(), 1);
  // The first record of the only group. The cast gives null if typing was recorded as another kind
  // of change, and the assertion after it stops the test before the pointer is used.
  auto* t = dynamic_cast<TRVUndoTypingInfo*>(doc.data.UndoList->Get(0)->Get(0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->CharCount, 3);
  // The caret after each Undo: "ab" is left with the caret at 3, then "a" at 2, then an empty item
  // at 1.
  for (const char* expect : {"0:3", "0:2", "0:1"}) {
    doc.data.Undo();
    EXPECT_EQ(doc.Caret(), expect);
  }
  EXPECT_EQ(doc.Dump(), "[ s0 p0]");
  // Redo works by the character too, so it takes three calls to bring "abc" back.
  for (int i = 0; i < 3; ++i) doc.data.Redo();
  EXPECT_EQ(doc.Dump(), "[abc s0 p0]");
  EXPECT_EQ(doc.Caret(), "0:4");
  EXPECT_EQ(doc.data.RedoList->Count(), 0);
}

TEST(RVEditKeys, TypingIntoAnEmptyItemOfAnotherParagraphStyleIsUndoneWithItsStyle) {
  EditDoc doc;
  doc.Build(":ab|p3:");
  doc.At(1, 1);
  // The caret stands in an empty paragraph of style 3 while the current paragraph style is 0.
  // Typing there gives the paragraph the current style along with the text, so the change has two
  // parts.
  doc.data.SetCurParaStyleNo(0);
  doc.data.TypeChar('x');
  EXPECT_EQ(doc.Dump(), "[ab s0 p0][x s0 p0]");
  EXPECT_EQ(doc.Caret(), "1:2");
  // A single Undo has to revert both parts. If only the character were taken back, the dump would
  // end in p0 instead of p3.
  doc.data.Undo();
  EXPECT_EQ(doc.Dump(), "[ab s0 p0][ s0 p3]");
}

TEST(RVEditKeys, ATypedStringLeavesTheCaretBehindIt) {
  EditDoc doc;
  doc.Build(":ab");
  doc.At(0, 2);
  // The string goes in at offset 2, between "a" and "b", and three characters move the caret to 2
  // + 3 = 5, before the "b".
  doc.data.TypeText("xyz", 'x');
  EXPECT_EQ(doc.Dump(), "[axyzb s0 p0]");
  EXPECT_EQ(doc.Caret(), "0:5");
}

TEST(RVEditKeys, EnterInListItems) {
  // At the end of a list item: a copy of the marker with numbering continued.
  EditDoc doc;
  doc.Build("M:|+:one");
  doc.data.GetMarkers(false);
  // The cast relies on item 0 being the marker, as "M:" comes first in the items. Reset shows as
  // "r" in the dump and lets the test see that Enter doesn't copy it: the new marker is "M 2.",
  // with no "r" and the next number.
  static_cast<TRVMarkerItemInfo*>(doc.data.GetItem(0))->Reset = true;
  doc.At(1, 4);
  doc.data.EnterKey(false);
  EXPECT_EQ(doc.Dump(), "[Mr 1. p0][one s0 p0 cont][M 2. p0][ s0 p0 cont]");
  // Enter adds two items, the marker at 2 and an empty text item at 3, and the caret goes into the
  // text, not onto the marker.
  EXPECT_EQ(doc.Caret(), "3:1");
  // Enter in the new, empty list item takes it out of the list.
  doc.data.EnterKey(false);
  // The marker "2." is gone and two plain empty paragraphs follow the first list item, neither of
  // them marked "cont".
  EXPECT_EQ(doc.Dump(), "[Mr 1. p0][one s0 p0 cont][ s0 p0][ s0 p0]");
  EXPECT_EQ(doc.beeps, 0);
  // Backspace at the start of a list item removes the marker, one Undo brings it back.
  EditDoc doc2;
  doc2.Build("M:|+:one|M:|+:two");
  // Item 3 is the text behind the second marker. Offset 1 is its start, so the thing in front of
  // the caret is the marker itself.
  doc2.At(3, 1);
  doc2.data.BackspaceKey(false, false, false);
  // With its marker gone the text has to start the paragraph itself, so "two" loses its "cont".
  EXPECT_EQ(doc2.Dump(), "[M 1. p0][one s0 p0 cont][two s0 p0]");
  doc2.data.Undo();
  EXPECT_EQ(doc2.Dump(), "[M 1. p0][one s0 p0 cont][M 2. p0][two s0 p0 cont]");
}

// An edit that adds or removes a list item renumbers the items after it; a number that gets
// wider or narrower ("9." to "10.") moves its paragraph's text. The layout after the edit,
// after Undo and after Redo is the layout a full formatting gives.
TEST(RVEditKeys, RenumberedMarkersAreFormattedAgain) {
  struct Case {
    const char* name;
    int32_t item, offs;
    std::function<void(TRVEditRVData&)> edit;
    const char* last;  // the number of the last list item afterwards
    const char* first_text = "ab";
  };
  // Ten list items give markers at the even item numbers 0 to 18 and their texts at 1 to 19, which
  // is how the carets are chosen. The expected number is ten plus the markers added or minus those
  // removed: Enter gives 11, joining two items gives 9, and the two line ends in "x\ny\nz" give
  // 12.
  const Case cases[] = {
      {"Enter at the end of the first item", 1, 3, Enter, "11."},
      {"Backspace before the second item's text", 3, 1, Back, "9."},
      {"Delete at the end of the first item", 1, 3, Del, "9."},
      {"a selection over two items deleted", 1, 2,
       [](TRVEditRVData& d) {
         // From the text of the first list item to the text of the third, so the markers at 2 and
         // 4 lie inside the selection and go with it: 10 - 2 = 8.
         d.SetSelectionBounds(1, 2, 5, 2);
         d.DeleteSelection();
       },
       "8."},
      {"Delete in an empty first item", 1, 1, Del, "9.", ""},
      {"two lines pasted as text into the first item", 1, 3,
       [](TRVEditRVData& d) { d.InsertText("x\ny\nz", false, false); }, "12."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditDoc doc;
    std::string paragraphs;
    // Only the first item takes first_text, which lets one case begin with an empty list item; the
    // other nine hold "ab".
    for (int k = 0; k < 10; ++k) paragraphs += std::string(k ? "|M:|+:ab" : "M:|+:") + (k ? "" : c.first_text);
    // A long word makes the document wider than any list item: the edits reformat only
    // the paragraphs they touch.
    doc.Build(paragraphs + "|:abcdefghijklmnop");
    // The marker is as wide as its number.
    doc.style.ListStyles()->Items(0)->Levels()->Items(0)->LeftIndent = 0;
    // The indent was changed after Build, so the layout has to be made again before the edit.
    // Otherwise the later comparison would mix two indents.
    doc.data.Format();
    auto layout = [&] { return viewtest::DrawItems(doc.data); };
    // Formats the whole document as a side effect, so layout() has to be saved in a variable
    // before full() runs. Calling both inside EXPECT_EQ would leave their order open. It also
    // means that Undo and Redo below each start from a full layout.
    auto full = [&] {
      doc.data.Format();
      return viewtest::DrawItems(doc.data);
    };
    doc.At(c.item, c.offs);
    c.edit(doc.data);
    auto* markers = doc.data.GetMarkers(false);
    ASSERT_NE(markers, nullptr);
    // The last marker is farthest from most of the edits, so its number shows that the renumbering
    // reached the end of the list.
    EXPECT_EQ(markers->back()->DisplayString, c.last);
    const auto edited = layout();
    EXPECT_EQ(edited, full()) << "after the edit";
    doc.data.Undo();
    const auto undone = layout();
    EXPECT_EQ(undone, full()) << "after Undo";
    doc.data.Redo();
    const auto redone = layout();
    EXPECT_EQ(redone, full()) << "after Redo";
    EXPECT_EQ(doc.beeps, 0);
  }
}

// The steps in turn: Enter splits "abcd", "x" is typed and removed, the paste puts "q" before a
// new line that starts "rcd", the first selection deletes "a" and the second turns "b" to style 1.
// Both lists have to stay empty through all of it.
TEST(RVEditKeys, WithUndoLimitZeroEverythingWorksAndNothingIsRecorded) {
  EditDoc doc;
  doc.Build(":abcd|ef");
  doc.data.SetUndoLimit(0);
  doc.At(0, 3);
  doc.data.EnterKey(false);
  doc.data.TypeChar('x');
  doc.data.BackspaceKey(false, false, false);
  doc.data.InsertText("q\r\nr", true, false);
  doc.data.SetSelectionBounds(0, 1, 0, 2);
  doc.data.DeleteSelection();
  doc.data.SetSelectionBounds(0, 1, 0, 2);
  // The conversion callback hands the new style back through its reference parameter; this one
  // gives style 1 whatever the old style was.
  doc.data.StyleConversion = [](int32_t, int32_t, int32_t, bool, int32_t& n, bool) { n = 1; };
  doc.data.ApplyTextStyleConversion(1, 1, false);
  EXPECT_EQ(doc.Dump(), "[b s1 p0][q s0 p0][rcd s0 p0][ef s0 p0]");
  EXPECT_EQ(doc.data.UndoList->Count(), 0);
  EXPECT_EQ(doc.data.RedoList->Count(), 0);
}

TEST(RVEditKeys, DeleteAndBackspaceNextToATableOnlyMoveTheCaret) {
  EditDoc doc;
  doc.Build(":ab");
  auto* table = new TRVTableItemInfo(&doc.data, 1, 2);
  table->ParaNo = 0;
  // Puts the table between the two texts as item 1, so that Delete can reach it from the end of
  // item 0 and Backspace from the start of item 2.
  doc.data.AddItemAsIs("", table);
  doc.AddItemText(":cd");
  doc.data.Format();
  const std::string before = doc.Dump();
  doc.At(0, 3);
  doc.data.DeleteKey(false);
  EXPECT_EQ(doc.Dump(), before);
  // Offset 0 is the side before the table and 1, checked below, the side behind it. The caret
  // stops at the near side in both cases, and no beep sounds because a move is not a refusal.
  EXPECT_EQ(doc.Caret(), "1:0");
  doc.At(2, 1);
  doc.data.BackspaceKey(false, false, false);
  EXPECT_EQ(doc.Dump(), before);
  EXPECT_EQ(doc.Caret(), "1:1");
  EXPECT_EQ(doc.beeps, 0);
}

TEST(RVEditKeys, EnterTakesTheNextStyles) {
  EditDoc doc;
  // Text style 1 is followed by 0 and paragraph style 0 by 3, both different from the styles in
  // use, so each part of the switch can be seen in the dump.
  doc.style.TextStyles()->Items(1)->NextStyleNo = 0;
  doc.style.ParaStyles()->Items(0)->NextParaNo = 3;
  doc.Build("s1:Title");
  doc.At(0, 6);
  doc.data.EnterKey(false);
  EXPECT_EQ(doc.Dump(), "[Title s1 p0][ s0 p3]");
  // The current styles have to change along with the new paragraph, since text typed next is given
  // them.
  EXPECT_EQ(doc.data.CurParaStyleNo, 3);
  EXPECT_EQ(doc.data.CurTextStyleNo, 0);
}

TEST(RVEditKeys, RefusedChangesBeepAndChangeNothing) {
  EditDoc doc;
  doc.Build(":ab|cd");
  doc.data.ReadOnly = true;
  // At the start of the second paragraph each of the four inputs would have something to change: a
  // line to split, a join, the "c" to delete and an "x" to insert. So an unchanged dump does come
  // from the refusal.
  doc.At(1, 1);
  const std::string before = doc.Dump();
  doc.data.EnterKey(false);
  doc.data.BackspaceKey(false, false, false);
  doc.data.DeleteKey(false);
  doc.data.TypeChar('x');
  EXPECT_EQ(doc.Dump(), before);
  EXPECT_EQ(doc.beeps, 4);
  EXPECT_EQ(doc.data.UndoList->Count(), 0);
  // UseSound off: refusals are silent.
  doc.style.UseSound = false;
  doc.data.TypeChar('x');
  EXPECT_EQ(doc.beeps, 4);
}

// A letter that ends an item and the marks that start the next items are one character for
// Delete: it goes whole or not at all. Where the letter's item or one of the marks' items is
// protected against the change Delete would make (a part of a modify-protected item, a whole
// delete-protected item), nothing changes, the caret stays before the letter and the typing
// before is still the one undone (the marks went and the protected letter stayed, or the
// outer marks went around a protected one).
TEST(RVEditKeys, DeleteOfALetterAndItsMarksAcrossItemsGoesWholeOrNotAtAll) {
  // Extra styles: 9 UTF-16 modify-protected, 10 UTF-16 delete-protected.
  struct Case {
    const char* name;
    const char* doc;
    bool deleted;
  } cases[] = {
      {"the letter's item modify-protected", "s9:xe|+s2:\u0301y", false},
      {"the letter alone in a delete-protected item", "s2:x|+s10:e|+s2:\u0301y", false},
      {"the marks' item modify-protected", "s2:xe|+s9:\u0301y", false},
      {"a middle item of marks delete-protected", "s2:xe|+s10:\u0301|+s2:\u0323y", false},
      {"the last item of marks modify-protected", "s2:xe|+s2:\u0301|+s9:\u0323y", false},
      {"a middle item of marks modify-protected, going whole", "s2:xe|+s9:\u0301|+s2:\u0323y", true},
      {"nothing protected", "s2:xe|+s2:\u0301|+s2:\u0323y", true},
      {"nothing protected, the letter alone in its item", "s2:x|+s2:e|+s2:\u0301y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditDoc doc;
    // Styles are numbered in the order they are added, so these two have to be added in this order
    // and before Build for s9 and s10 in the rows to mean them.
    TFontInfo* modify = doc.style.TextStyles()->Add();
    modify->Unicode = true;
    modify->Protection.Include(rvprModifyProtect);
    TFontInfo* del = doc.style.TextStyles()->Add();
    del->Unicode = true;
    del->Protection.Include(rvprDeleteProtect);
    doc.Build(c.doc);
    const std::string original = doc.Dump();
    // Joins the texts of the items, so that the check of a successful Delete doesn't depend on how
    // the rest is divided into items.
    auto text = [&doc] {
      std::string all;
      for (int32_t i = 0; i < doc.data.ItemCount(); ++i) all += doc.Text(i);
      return all;
    };
    // Typing at the end, then Delete before the "e".
    const int32_t last = doc.data.ItemCount() - 1;
    doc.data.SetCaretAt(last, doc.data.GetOffsAfterItem(last));
    // Leaves an undo group behind before Delete is tried. If a refused Delete recorded anything,
    // the Undo at the end would meet that first and the "z" would stay.
    doc.data.TypeChar('z');
    const std::string typed = doc.Dump();
    const std::string typed_text = text();
    // The letter is in item 0 behind "x", at offset 2, or alone in item 1, at offset 1. The first
    // item's text tells the two kinds of row apart.
    const int32_t letter_item = doc.Text(0) == "x" ? 1 : 0;
    doc.data.SetCaretAt(letter_item, letter_item == 0 ? 2 : 1);
    const int32_t beeps = doc.beeps;
    // An exception is reported as a failure of this row, and the loop goes on to the remaining
    // ones.
    try {
      doc.data.DeleteKey(false);
    } catch (const std::exception& x) {
      ADD_FAILURE() << "threw: " << x.what();
    }
    if (c.deleted) {
      EXPECT_EQ(text(), "xyz") << doc.Dump();
      doc.data.Undo();
      EXPECT_EQ(text(), typed_text);
    } else {
      EXPECT_EQ(doc.Dump(), typed);
      EXPECT_GT(doc.beeps, beeps);
      // Before the letter: inside its item or at the end of the item before.
      const int32_t at = doc.data.CurItemNo(), offs = doc.data.OffsetInCurItem();
      // With the letter alone in item 1, the end of item 0 and the start of item 1 are the same
      // place in the text, so either is accepted.
      EXPECT_TRUE((at == letter_item && offs == (letter_item == 0 ? 2 : 1)) ||
                  (letter_item == 1 && at == 0 && offs == doc.data.GetOffsAfterItem(0)))
          << at << " " << offs;
    }
    // In both branches the typing is now the next thing to undo: a Delete that worked was already
    // taken back above, and a refused one has to have left no group.
    doc.data.Undo();
    EXPECT_EQ(doc.Dump(), original);
  }
}

}  // namespace
}  // namespace pelvar
