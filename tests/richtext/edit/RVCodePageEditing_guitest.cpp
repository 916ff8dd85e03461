// Editing text held in code pages whose characters take several bytes (double-byte pages,
// EUC, GB18030, UTF-8, Johab, and a damaged byte) with the keys of an editor (offscreen, the
// test font): Left and Right stop only between whole characters as the conversion library
// reads them, Backspace and Delete remove a whole character, a typed character goes in whole,
// and the text always reads back as the characters expected, never a broken one.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <map>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/edit/cell_editors.h"
#include "tests/richtext/view/codepage_words.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace codepage_editing_guitest {

std::u16string Read(uint32_t cp, const std::string& bytes) {
  return RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, bytes));
}

// The text as the code page's bytes: each character the page has, ASCII letters between.
std::string Sample(uint32_t cp) {
  std::string out = "a";
  for (const char16_t* ch : {u"日", u"本", u"한", u"中", u"ソ", u"é", u"\U0001F600"}) {
    const std::u16string w(ch);
    const std::string enc = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(w));
    if (enc.find('?') != std::string::npos || Read(cp, enc) != w) continue;
    out += enc + "b";
  }
  return out;
}

// The byte offsets (1-based item offsets) between the characters of a text that reads whole:
// those before which the bytes read without a damaged character at their end.
std::vector<int32_t> Boundaries(uint32_t cp, const std::string& bytes) {
  std::vector<int32_t> out;
  for (size_t n = 0; n <= bytes.size(); ++n)
    if (Read(cp, bytes.substr(0, n)).find(u'?') == std::u16string::npos) out.push_back(static_cast<int32_t>(n) + 1);
  return out;
}

class CodePageEditingTest : public viewtest::TQtSuite {
 protected:
  std::unique_ptr<TDocViewEdit> Make(uint32_t cp, const std::string& bytes) {
    style.DefCodePage = cp;
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(400, 200);
    e->HandleNeeded();
    e->RVData->AddTextItem(bytes, 0, 0);
    e->Format();
    e->show();
    return e;
  }
  // A press, a release, a double click and its release at (x, y) of w.
  static void DoubleClick(QWidget* w, int32_t x, int32_t y) {
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      const QPointF p(x, y);
      const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
      QMouseEvent ev(type, p, w->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &ev);
    }
  }
  static void Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent ev(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(w, &ev);
  }
  // An editor (300 x 400, the test font or else Qt's) whose text item "bytes" stands first in
  // the main text, in a cell or in a nested cell; the editor that edits it, or nullptr.
  using Where = edittest::TEditorPlace;
  static constexpr Where kBody = edittest::kBody, kCell = edittest::kCell, kNestedCell = edittest::kNestedCell;
  TCustomDocViewEdit* OpenEditor(Where where, const std::string& bytes, std::unique_ptr<TDocViewEdit>& e,
                                 bool test_font = true) {
    return edittest::OpenEditorAt(
        where, &style, test_font ? std::make_shared<viewtest::TTestFont>() : nullptr, 300, 400,
        [&](TCustomRVData& d) { d.AddTextItem(bytes, 0, 0); }, [] { Pump(); }, e);
  }
  TRVStyle style{nullptr};
};

const uint32_t kCodePages[] = {932, 936, 949, 950, 1361, 20932, 51932, 51936, 51949, 54936, 65001};

TEST_F(CodePageEditingTest, ArrowKeysStopBetweenWholeCharacters) {
  for (uint32_t cp : kCodePages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    const std::string bytes = Sample(cp);
    ASSERT_GT(bytes.size(), 4u);
    const std::vector<int32_t> stops = Boundaries(cp, bytes);
    auto e = Make(cp, bytes);
    e->EditData()->SetCaretAt(0, 1);
    std::vector<int32_t> seen = {e->CaretItemOffset()};
    for (size_t k = 0; k + 1 < stops.size(); ++k) {
      Key(e.get(), Qt::Key_Right);
      seen.push_back(e->CaretItemOffset());
    }
    EXPECT_EQ(seen, stops);
    std::vector<int32_t> back = {e->CaretItemOffset()};
    for (size_t k = 0; k + 1 < stops.size(); ++k) {
      Key(e.get(), Qt::Key_Left);
      back.push_back(e->CaretItemOffset());
    }
    EXPECT_EQ(back, std::vector<int32_t>(stops.rbegin(), stops.rend()));
  }
}

TEST_F(CodePageEditingTest, BackspaceAndDeleteRemoveWholeCharacters) {
  for (uint32_t cp : kCodePages) {
    for (bool backspace : {true, false}) {
      SCOPED_TRACE("code page " + std::to_string(cp) + (backspace ? ", Backspace" : ", Delete"));
      const std::string bytes = Sample(cp);
      std::u16string text = Read(cp, bytes);
      auto e = Make(cp, bytes);
      e->EditData()->SetCaretAt(0, backspace ? static_cast<int32_t>(bytes.size()) + 1 : 1);
      // Down to one character: each key takes exactly one character off its end.
      while (text.size() > 2) {
        const bool pair = backspace ? text.size() >= 2 && text[text.size() - 1] >= 0xDC00 && text[text.size() - 1] <= 0xDFFF
                                    : text[0] >= 0xD800 && text[0] <= 0xDBFF;
        const size_t n = pair ? 2 : 1;
        text = backspace ? text.substr(0, text.size() - n) : text.substr(n);
        Key(e.get(), backspace ? Qt::Key_Backspace : Qt::Key_Delete);
        ASSERT_EQ(Read(cp, e->RVData->GetItemTextRaw(0)), text);
      }
    }
  }
}

// A damaged byte (a Shift-JIS lead byte before a digit it cannot lead) is one character.
TEST_F(CodePageEditingTest, ADamagedByteIsOneCharacter) {
  const std::string bytes = "a\x83" "1\x93\xFA";  // a, a damaged byte, 1, 日
  auto e = Make(932, bytes);
  e->EditData()->SetCaretAt(0, 1);
  std::vector<int32_t> seen = {e->CaretItemOffset()};
  for (int k = 0; k < 4; ++k) {
    Key(e.get(), Qt::Key_Right);
    seen.push_back(e->CaretItemOffset());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 6}));
}

// A letter keeps its marks in an item of every code page, as in a UTF-16 item: the arrows
// pass the letter with its marks, Delete removes them together and Undo brings them back;
// Backspace after them, its Undo and Redo; in the document, in a table cell's editor and in
// the editor of a cell of a table nested in a cell. The text saved in the native format, in
// RTF and as UTF-16 text reads back as it stood, and a UTF-8 page holds it.
TEST_F(CodePageEditingTest, ALetterKeepsItsMarksInEveryCodePage) {
  struct TCase {
    uint32_t cp;
    std::u16string cluster;  // a letter with its marks
  };
  const TCase cases[] = {
      {1255, u"\u05E9\u05C1\u05B8"},              // composes the dot, not the qamats
      {1256, u"\u0628\u0651\u064E"},              // one byte a character
      {874, u"\u0E01\u0E34\u0E48"},               // one byte a character
      {1258, u"b\u0301"},                         // composes nothing
      {708, u"\u0628\u064E"},                     // ISO 8859-6
      {65001, u"e\u0301\U0001D167"},              // UTF-8, a mark outside the basic plane
      {54936, u"\u0E01\u0E34\u0E48"},             // GB18030, four bytes each
      {54936, u"a\U0001D167\u0301"},
      {65000, u"e\u0301\u0323"},                // UTF-7: the marks in a shifted run
  };
  for (const int nesting : {0, 1, 2})
  for (const TCase& c : cases) {
    const bool in_cell = nesting > 0;
    SCOPED_TRACE(std::string(nesting == 1 ? "in a cell editor, " : nesting == 2 ? "in a nested cell editor, " : "") +
                 "code page " + std::to_string(c.cp) + ", " + Utf16ToUtf8(c.cluster));
    const std::u16string text = u"x" + c.cluster + u"y";
    const std::string bytes = RVU_UnicodeToAnsi(c.cp, RVU_WideStringToRawUnicode(text));
    // As the page reads it (1255 reads a letter with its dot as one character).
    const std::u16string read = Read(c.cp, bytes);
    ASSERT_EQ(read.front(), u'x');
    ASSERT_EQ(read.back(), u'y');
    const int32_t after = static_cast<int32_t>(bytes.size());  // the offset before "y"
    std::unique_ptr<TDocViewEdit> host = Make(c.cp, in_cell ? "" : bytes);
    TCustomDocViewEdit* e = host.get();
    if (in_cell) {
      auto* t = new TRVTableItemInfo(host->RVData.get(), 1, 1);
      TRVTableItemInfo* inner = nullptr;
      t->GetCells(0, 0)->Clear();
      if (nesting == 2) {
        t->GetCells(0, 0)->AddTextItem("o", 0, 0);
        inner = new TRVTableItemInfo(t->GetCells(0, 0), 1, 1);
        inner->GetCells(0, 0)->Clear();
        inner->GetCells(0, 0)->AddTextItem(bytes, 0, 0);
        t->GetCells(0, 0)->AddItem("", inner);
      } else {
        t->GetCells(0, 0)->AddTextItem(bytes, 0, 0);
      }
      host->RVData->Clear();
      host->RVData->AddItem("", t);
      host->Format();
      t->ChooseCell(0, 0);
      Pump();
      if (inner) {
        inner->ChooseCell(0, 0);
        Pump();
      }
      e = (inner ? inner : t)->CellEditor;
      ASSERT_NE(e, nullptr);
    }
    e->EditData()->SetCaretAt(0, 2);
    Key(e, Qt::Key_Right);
    EXPECT_EQ(e->CaretItemOffset(), after);
    Key(e, Qt::Key_Left);
    EXPECT_EQ(e->CaretItemOffset(), 2);
    // A caret put between the letter and a mark stands before the letter.
    e->EditData()->SetCaretAt(0, after - 1);
    EXPECT_EQ(e->CaretItemOffset(), 2);
    Key(e, Qt::Key_Delete);
    EXPECT_EQ(Read(c.cp, e->RVData->GetItemTextRaw(0)), u"xy");
    EXPECT_EQ(e->CaretItemOffset(), 2);
    e->Undo();
    EXPECT_EQ(Read(c.cp, e->RVData->GetItemTextRaw(0)), read);
    e->Redo();
    EXPECT_EQ(Read(c.cp, e->RVData->GetItemTextRaw(0)), u"xy");
    e->Undo();
    ASSERT_EQ(Read(c.cp, e->RVData->GetItemTextRaw(0)), read);
    e->EditData()->SetCaretAt(0, after);
    Key(e, Qt::Key_Backspace);
    const std::u16string erased = Read(c.cp, e->RVData->GetItemTextRaw(0));
    EXPECT_NE(erased, read);
    EXPECT_EQ(erased.front(), u'x');
    EXPECT_EQ(erased.back(), u'y');
    e->Undo();
    EXPECT_EQ(Read(c.cp, e->RVData->GetItemTextRaw(0)), read);
    e->Redo();
    EXPECT_EQ(Read(c.cp, e->RVData->GetItemTextRaw(0)), erased);
    e->Undo();
    if (in_cell) continue;
    // Saved and read back.
    auto text_of = [](TCustomDocView& v) {
      std::vector<char16_t> buf(64);
      return std::u16string(buf.data(), static_cast<size_t>(v.WMGetText(static_cast<int32_t>(buf.size()), buf.data())));
    };
    ASSERT_EQ(text_of(*host), read);
    {
      TStringStream m;
      ASSERT_TRUE(host->SaveRVFToStream(m, false));
      std::unique_ptr<TDocViewEdit> back = Make(c.cp, "");
      TStringStream in(m.DataString());
      EXPECT_TRUE(back->LoadRVFFromStream(in));
      EXPECT_EQ(text_of(*back), read) << "native";
    }
    {
      TStringStream m;
      ASSERT_TRUE(host->SaveRTFToStream(m, false));
      std::unique_ptr<TDocViewEdit> back = Make(c.cp, "");
      back->RVData->Clear();
      back->Format();
      TStringStream in(m.DataString());
      EXPECT_TRUE(back->InsertRTFFromStream(in));
      EXPECT_EQ(text_of(*back).substr(0, read.size()), read) << "RTF " << m.DataString();
    }
    {
      TStringStream m;
      ASSERT_TRUE(host->SaveTextToStreamW("", m, 80, false, true));
      const std::u16string w = RVU_RawUnicodeToWideString(m.DataString());
      EXPECT_EQ(w.substr(0, read.size()), read) << "text";
    }
    {
      TStringStream m;
      int32_t image_no = 0;
      ASSERT_TRUE(host->RVData->SaveHTMLToStream(m, "", "t", "img", rvsoUTF8, clWhite, image_no, 5, 5, 5, 5, nullptr));
      EXPECT_NE(m.DataString().find(Utf16ToUtf8(read)), std::string::npos) << "HTML " << m.DataString();
    }
  }
}

// Ctrl+Left, Ctrl+Right and Ctrl+Backspace over a word of the page's own characters between
// "e{f " and " g": the word is passed and removed whole, whatever delimiter bytes its
// characters hold (a trail "{" or "\\" of a double-byte character, a UTF-8 continuation byte
// 0xA0 or 0x91).
TEST_F(CodePageEditingTest, WordKeysPassAndRemoveTheWholeWordOfEveryCodePage) {
  for (uint32_t cp : codepage_words::kConvertedCodePages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    const std::string word = codepage_words::WordOfCodePage(cp);
    const int32_t start = 5, end = start + static_cast<int32_t>(word.size());
    auto e = Make(cp, "e{f " + word + " g");
    e->EditData()->SetCaretAt(0, end);
    Key(e.get(), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(e->CaretItemOffset(), start) << "Ctrl+Left";
    Key(e.get(), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(e->CaretItemOffset(), end + 1) << "Ctrl+Right";
    e->EditData()->SetCaretAt(0, end);
    Key(e.get(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(e->RVData->GetItemTextRaw(0), "e{f  g") << "Ctrl+Backspace";
  }
}

// In the stateful code pages (ISO-2022-JP and -KR) a character's bytes may open or close a
// shifted run. Backspace after, and Delete before, every character of a text whose
// shifted run holds several characters removes that character alone: the text left reads as
// the other characters, never as later text read in the wrong state.
const uint32_t kStatefulCodePages[] = {50220, 50221, 50222, 50225, 50227, 65000};

// Three characters of the stateful page cp that take a shifted run, with ASCII around them.
std::u16string ShiftedRunText(uint32_t cp) {
  const std::u16string candidates = u"あい中文한국語日本";
  std::u16string own;
  for (char16_t c : candidates) {
    const std::string enc = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(std::u16string(1, c)));
    if (own.size() < 3 && enc.size() > 1 && Read(cp, enc) == std::u16string(1, c)) own += c;
  }
  return own.size() == 3 ? u"a" + own + u" b" : std::u16string();
}

TEST_F(CodePageEditingTest, BackspaceAndDeleteInAShiftedRunLeaveTheOtherCharacters) {
  for (uint32_t cp : kStatefulCodePages) {
    const std::u16string text = ShiftedRunText(cp);
    ASSERT_FALSE(text.empty()) << "code page " << cp;
    const std::string bytes = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(text));
    ASSERT_EQ(Read(cp, bytes), text) << "code page " << cp;
    std::vector<int32_t> ends;  // 1-based offsets after each character
    int32_t at = 1;
    for (const TIconvChar& c : RVU_CodePageChars(cp, bytes)) ends.push_back(at += static_cast<int32_t>(c.Bytes));
    ASSERT_EQ(ends.size(), text.size()) << "code page " << cp;
    for (size_t k = 0; k < text.size(); ++k) {
      for (bool backspace : {true, false}) {
        SCOPED_TRACE("code page " + std::to_string(cp) + ", character " + std::to_string(k) +
                     (backspace ? ", Backspace" : ", Delete"));
        auto e = Make(cp, bytes);
        e->EditData()->SetCaretAt(0, backspace ? ends[k] : (k == 0 ? 1 : ends[k - 1]));
        Key(e.get(), backspace ? Qt::Key_Backspace : Qt::Key_Delete);
        const std::u16string left = text.substr(0, k) + text.substr(k + 1);
        EXPECT_EQ(Read(cp, e->RVData->GetItemTextRaw(0)), left);
        // Typed at the caret the key left, a character stands where the removed one stood;
        // undone twice, the text is as it was.
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(e.get(), &typed);
        EXPECT_EQ(Read(cp, e->RVData->GetItemTextRaw(0)), text.substr(0, k) + u"x" + text.substr(k + 1));
        e->Undo();
        e->Undo();
        EXPECT_EQ(Read(cp, e->RVData->GetItemTextRaw(0)), text);
      }
    }
  }
}

// A character typed from the keyboard into text of a code page goes in whole, with every
// byte the page needs for it, between any two characters (inside a shifted run of a
// stateful page too), and the text around it reads as before; Undo takes it out again.
TEST_F(CodePageEditingTest, ACharacterTypedBetweenAnyTwoCharactersGoesInWhole) {
  std::vector<uint32_t> pages(std::begin(kCodePages), std::end(kCodePages));
  pages.insert(pages.end(), std::begin(kStatefulCodePages), std::end(kStatefulCodePages));
  for (uint32_t cp : pages) {
    const std::string bytes = Sample(cp);
    const std::u16string text = Read(cp, bytes);
    ASSERT_EQ(RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(text)).empty(), false);
    // The page's own character to type: the first one the sample holds beyond ASCII.
    char16_t typed = 0;
    for (char16_t c : text)
      if (c > 0x7F && (c < 0xD800 || c > 0xDFFF)) {
        typed = c;
        break;
      }
    ASSERT_NE(typed, 0) << "code page " << cp;
    std::vector<int32_t> stops = {1};  // 1-based offsets before each character, and the end
    std::vector<size_t> units = {0};
    for (const TIconvChar& c : RVU_CodePageChars(cp, bytes)) {
      stops.push_back(stops.back() + static_cast<int32_t>(c.Bytes));
      units.push_back(units.back() + c.Units);
    }
    for (size_t k = 0; k < stops.size(); ++k) {
      SCOPED_TRACE("code page " + std::to_string(cp) + ", typed before character " + std::to_string(k));
      auto e = Make(cp, bytes);
      try {
        e->EditData()->SetCaretAt(0, stops[k]);
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(typed)));
        QCoreApplication::sendEvent(e.get(), &key);
        std::u16string expected = text;
        expected.insert(units[k], 1, typed);
        EXPECT_EQ(Read(cp, e->RVData->GetItemTextRaw(0)), expected);
        e->Undo();
        EXPECT_EQ(Read(cp, e->RVData->GetItemTextRaw(0)), text) << "undone";
      } catch (const std::exception& ex) {
        ADD_FAILURE() << "raised: " << ex.what();
      }
    }
  }
}

// Every other editing operation at every character stop of a text whose shifted run holds
// several characters of a stateful page (ISO-2022-JP and -KR, UTF-7): text inserted
// (InsertText, as a paste inserts it), a paragraph split by Enter and joined again by
// Backspace or Delete, two characters deleted as a selection or given another text style.
// The text always reads as the characters expected, and undo and redo give each step back.
// In the body and in an open table-cell editor alike.
TEST_F(CodePageEditingTest, EveryEditInsideAShiftedRunLeavesTheOtherCharacters) {
  style.TextStyles()->Add()->Style.Include(fsBold);  // style 1, of the same code page
  for (const bool in_cell : {false, true})
  for (uint32_t cp : kStatefulCodePages) {
    // The editor the keys go to, holding the text: the document's, or the editor of the one
    // cell of a table that holds it.
    struct TOpen {
      std::unique_ptr<TDocViewEdit> host;
      TCustomDocViewEdit* e = nullptr;
      TCustomDocViewEdit* get() const { return e; }
      TCustomDocViewEdit* operator->() const { return e; }
    };
    auto open = [&](uint32_t page, const std::string& b) {
      TOpen o;
      if (!in_cell) {
        o.host = Make(page, b);
        o.e = o.host.get();
        return o;
      }
      o.host = Make(page, "");
      auto* t = new TRVTableItemInfo(o.host->RVData.get(), 1, 1);
      t->GetCells(0, 0)->Clear();
      t->GetCells(0, 0)->AddTextItem(b, 0, 0);
      o.host->RVData->Clear();
      o.host->RVData->AddItem("", t);
      o.host->Format();
      t->ChooseCell(0, 0);
      Pump();
      o.e = t->CellEditor;
      return o;
    };
    const std::u16string text = ShiftedRunText(cp);
    ASSERT_FALSE(text.empty()) << "code page " << cp;
    const std::string bytes = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(text));
    const std::u16string inserted = text.substr(2, 1) + u"x";
    const std::string inserted_bytes = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(inserted));
    std::vector<int32_t> stops = {1};  // 1-based offsets before each character, and the end
    for (const TIconvChar& c : RVU_CodePageChars(cp, bytes)) stops.push_back(stops.back() + static_cast<int32_t>(c.Bytes));
    ASSERT_EQ(stops.size(), text.size() + 1) << "code page " << cp;
    auto all = [&](TCustomDocViewEdit* e) {
      std::u16string out;
      for (int32_t i = 0; i < e->RVData->ItemCount(); ++i) {
        if (i > 0 && e->RVData->IsParaStart(i)) out += u"|";
        out += Read(cp, e->RVData->GetItemTextRaw(i));
      }
      return out;
    };
    for (size_t k = 0; k < stops.size(); ++k) {
      const std::string at = std::string(in_cell ? "in a cell editor, " : "") + "code page " + std::to_string(cp) +
                             ", character " + std::to_string(k);
      try {
        {
          SCOPED_TRACE(at + ", InsertText");
          auto e = open(cp, bytes);
          ASSERT_NE(e.get(), nullptr);
          e->EditData()->SetCaretAt(0, stops[k]);
          e->InsertText(inserted_bytes);
          const std::u16string done = text.substr(0, k) + inserted + text.substr(k);
          EXPECT_EQ(all(e.get()), done);
          e->InsertText("y");
          EXPECT_EQ(all(e.get()), text.substr(0, k) + inserted + u"y" + text.substr(k)) << "typed after it";
          e->Undo();
          e->Undo();
          EXPECT_EQ(all(e.get()), text) << "undone";
          e->Redo();
          EXPECT_EQ(all(e.get()), done) << "redone";
        }
        for (bool backspace : {true, false}) {
          if (k == 0 || k >= text.size()) break;
          SCOPED_TRACE(at + ", Enter, then " + (backspace ? "Backspace" : "Delete"));
          auto e = open(cp, bytes);
          ASSERT_NE(e.get(), nullptr);
          e->EditData()->SetCaretAt(0, stops[k]);
          Key(e.get(), Qt::Key_Return);
          const std::u16string split = text.substr(0, k) + u"|" + text.substr(k);
          EXPECT_EQ(all(e.get()), split);
          if (!backspace) e->EditData()->SetCaretAt(0, e->EditData()->GetOffsAfterItem(0));
          Key(e.get(), backspace ? Qt::Key_Backspace : Qt::Key_Delete);
          EXPECT_EQ(all(e.get()), text) << "joined";
          e->Undo();
          EXPECT_EQ(all(e.get()), split) << "join undone";
          e->Undo();
          EXPECT_EQ(all(e.get()), text) << "split undone";
          e->Redo();
          EXPECT_EQ(all(e.get()), split) << "split redone";
        }
        if (k + 2 <= text.size()) {
          SCOPED_TRACE(at + ", selection deleted");
          auto e = open(cp, bytes);
          ASSERT_NE(e.get(), nullptr);
          e->RVData->SetSelectionBounds(0, stops[k], 0, stops[k + 2]);
          Key(e.get(), Qt::Key_Delete);
          const std::u16string left = text.substr(0, k) + text.substr(k + 2);
          EXPECT_EQ(all(e.get()), left);
          e->Undo();
          EXPECT_EQ(all(e.get()), text) << "undone";
          e->Redo();
          EXPECT_EQ(all(e.get()), left) << "redone";
        }
        if (k + 2 <= text.size()) {
          SCOPED_TRACE(at + ", selection given another text style");
          auto e = open(cp, bytes);
          ASSERT_NE(e.get(), nullptr);
          e->RVData->SetSelectionBounds(0, stops[k], 0, stops[k + 2]);
          e->SetSelectionTextStyle(1);
          EXPECT_EQ(all(e.get()), text);
          e->Undo();
          EXPECT_EQ(all(e.get()), text) << "undone";
          EXPECT_EQ(e->RVData->ItemCount(), 1) << "undone";
          e->Redo();
          EXPECT_EQ(all(e.get()), text) << "redone";
        }
        // A word deleted from the caret (Ctrl+Backspace, Ctrl+Delete) takes the characters the
        // same key takes from the same text in UTF-8, a page without shifts.
        for (const bool backward : {true, false}) {
          if (backward ? k == 0 : k >= text.size()) continue;
          SCOPED_TRACE(at + (backward ? ", Ctrl+Backspace" : ", Ctrl+Delete"));
          auto word_deleted = [&](uint32_t page) {
            const std::string b = RVU_UnicodeToAnsi(page, RVU_WideStringToRawUnicode(text));
            int32_t stop = 1;
            size_t n = 0;
            for (const TIconvChar& c : RVU_CodePageChars(page, b)) {
              if (n++ == k) break;
              stop += static_cast<int32_t>(c.Bytes);
            }
            auto e = open(page, b);
            e->EditData()->SetCaretAt(0, stop);
            Key(e.get(), backward ? Qt::Key_Backspace : Qt::Key_Delete, Qt::ControlModifier);
            const std::u16string left = Read(page, e->RVData->GetItemTextRaw(0));
            e->Undo();
            EXPECT_EQ(Read(page, e->RVData->GetItemTextRaw(0)), text) << "undone, code page " << page;
            return left;
          };
          const std::u16string expected = word_deleted(65001);
          EXPECT_NE(expected, text);
          EXPECT_EQ(word_deleted(cp), expected);
        }
      } catch (const std::exception& ex) {
        ADD_FAILURE() << at << " raised: " << ex.what();
      }
    }
    // The shifted word selected by a double click and deleted: the space and the last word
    // are left.
    {
      SCOPED_TRACE(std::string(in_cell ? "in a cell editor, " : "") + "code page " + std::to_string(cp) +
                   ", a word selected by a double click and deleted");
      auto e = open(cp, bytes);
          ASSERT_NE(e.get(), nullptr);
      // The test font: a 7-pixel glyph a byte; the word starts at the line's left.
      const TRVDrawLineInfo* d = e->RVData->DrawLines[0];
      const int32_t x = d->Left + 3, y = d->Top + 3;
      for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                      QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const QPointF p(x, y);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent ev(type, p, e->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(e.get(), &ev);
      }
      Key(e.get(), Qt::Key_Delete);
      const std::u16string left = text.substr(text.find(u' '));
      EXPECT_EQ(all(e.get()), left);
      e->Undo();
      EXPECT_EQ(all(e.get()), text) << "undone";
      e->Redo();
      EXPECT_EQ(all(e.get()), left) << "redone";
    }
  }
}

// Ctrl+Backspace and Ctrl+Delete at the bound of two items (of two text styles in one line,
// or two paragraphs) whose shifted runs meet there, in the body and in an open table-cell
// editor: the key takes what it takes from the same text in UTF-8, and undo gives it back.
TEST_F(CodePageEditingTest, WordKeysAtAnItemOrParagraphBoundLeaveTheShiftedRunsWhole) {
  style.TextStyles()->Add()->Style.Include(fsBold);  // style 1, of the same code page
  for (const bool in_cell : {false, true})
  for (const bool new_para : {false, true})
  for (const bool backward : {true, false})
  for (uint32_t cp : kStatefulCodePages) {
    const std::u16string text = ShiftedRunText(cp);
    ASSERT_FALSE(text.empty()) << "code page " << cp;
    const std::u16string first = text.substr(0, 4), second = text.substr(1);  // "aXYZ", "XYZ b"
    SCOPED_TRACE(std::string(in_cell ? "in a cell editor, " : "") + (new_para ? "two paragraphs, " : "two items, ") +
                 (backward ? "Ctrl+Backspace, " : "Ctrl+Delete, ") + "code page " + std::to_string(cp));
    auto run = [&](uint32_t page) {
      const auto enc = [&](const std::u16string& w) { return RVU_UnicodeToAnsi(page, RVU_WideStringToRawUnicode(w)); };
      std::unique_ptr<TDocViewEdit> host = Make(page, in_cell ? "" : enc(first));
      TCustomDocViewEdit* e = host.get();
      if (in_cell) {
        auto* t = new TRVTableItemInfo(host->RVData.get(), 1, 1);
        t->GetCells(0, 0)->Clear();
        t->GetCells(0, 0)->AddTextItem(enc(first), 0, 0);
        t->GetCells(0, 0)->AddTextItem(enc(second), 1, new_para ? 0 : -1);
        host->RVData->Clear();
        host->RVData->AddItem("", t);
        host->Format();
        t->ChooseCell(0, 0);
        Pump();
        e = t->CellEditor;
      } else {
        host->RVData->AddTextItem(enc(second), 1, new_para ? 0 : -1);
        host->Format();
      }
      std::u16string before, after;
      auto all = [&] {
        std::u16string out;
        for (int32_t i = 0; i < e->RVData->ItemCount(); ++i) {
          if (i > 0 && e->RVData->IsParaStart(i)) out += u"|";
          out += Read(page, e->RVData->GetItemTextRaw(i));
        }
        return out;
      };
      if (e == nullptr) {
        ADD_FAILURE() << "no cell editor";
        return after;
      }
      before = all();
      if (backward)
        e->EditData()->SetCaretAt(1, e->EditData()->GetOffsBeforeItem(1));
      else
        e->EditData()->SetCaretAt(0, e->EditData()->GetOffsAfterItem(0));
      Key(e, backward ? Qt::Key_Backspace : Qt::Key_Delete, Qt::ControlModifier);
      after = all();
      EXPECT_NE(after, before) << "the key took nothing, code page " << page;
      e->Undo();
      EXPECT_EQ(all(), before) << "undone, code page " << page;
      return after;
    };
    try {
      const std::u16string expected = run(65001);
      EXPECT_EQ(run(cp), expected);
    } catch (const std::exception& ex) {
      ADD_FAILURE() << "raised: " << ex.what();
    }
  }
}

// A shifted run of a stateful page longer than the line goes on at the next line: the caret
// stops there at every character of the run as the whole item reads it (the line's bytes
// alone would read as other characters), then at the run's end and at the ASCII after it;
// Left comes back over the same stops.
TEST_F(CodePageEditingTest, TheCaretStopsAtEveryCharacterOfAShiftedRunCutAtTheLineEnd) {
  for (uint32_t cp : kStatefulCodePages) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    const std::u16string three = ShiftedRunText(cp);
    ASSERT_FALSE(three.empty());
    std::u16string text = u"a";
    for (int i = 0; i < 30; ++i) text += three.substr(1, 3);
    text += u" b";
    const std::string bytes = codepage_words::WriteCodePageWhole(cp, text);
    ASSERT_EQ(Read(cp, bytes), text);
    auto e = Make(cp, bytes);
    TRVEditRVData* d = e->EditData();
    ASSERT_GE(d->DrawLines.Count(), 2);
    const int32_t line_start = d->DrawLines[1]->Offs, line_end = line_start + d->DrawLines[1]->Length;
    ASSERT_EQ(d->DrawLines[1]->ItemNo, 0);
    // The 1-based offsets between the item's characters, on the second line.
    std::vector<int32_t> stops;
    int32_t at = 1;
    for (const TIconvChar& c : RVU_CodePageChars(cp, bytes)) {
      if (at >= line_start && at <= line_end) stops.push_back(at);
      at += static_cast<int32_t>(c.Bytes);
    }
    if (at <= line_end) stops.push_back(at);
    ASSERT_GT(stops.size(), 3u);
    ASSERT_EQ(stops.front(), line_start) << "the line starts between two characters";
    // On the second line, at its start (that offset also ends the first line).
    d->SetCaretAt(0, stops[1]);
    Key(e.get(), Qt::Key_Home);
    std::vector<int32_t> seen = {e->CaretItemOffset()};
    for (size_t k = 0; k + 1 < stops.size(); ++k) {
      Key(e.get(), Qt::Key_Right);
      seen.push_back(e->CaretItemOffset());
    }
    EXPECT_EQ(seen, stops);
    std::vector<int32_t> back = {e->CaretItemOffset()};
    for (size_t k = 0; k + 1 < stops.size(); ++k) {
      Key(e.get(), Qt::Key_Left);
      back.push_back(e->CaretItemOffset());
    }
    EXPECT_EQ(back, std::vector<int32_t>(stops.rbegin(), stops.rend()));
  }
}

// A letter that ends an item and the marks that start the next item (or items) are one
// character, as they are inside one item: the arrows pass them together, a caret put between
// them stands before the letter, Delete removes them together, Backspace takes what it takes
// inside one item, and Undo and Redo give back each state. Every step is compared with the
// same text held in one UTF-16 item; every kind of item on either side.
TEST_F(CodePageEditingTest, ALetterAndTheMarksThatStartTheNextItemsAreOneCharacter) {
  constexpr uint32_t kUtf16 = 0;
  struct TPart {
    std::u16string text;
    uint32_t cp;  // kUtf16 for a UTF-16 item
  };
  struct TCase {
    const char* name;
    std::vector<TPart> parts;  // "x", the letter | its marks, "y"
  };
  const TCase cases[] = {
      {"UTF-16", {{u"xe", kUtf16}, {u"\u0301y", kUtf16}}},
      {"UTF-16, two marks", {{u"xe", kUtf16}, {u"\u0301\u0323y", kUtf16}}},
      {"UTF-16, the marks over two items", {{u"xe", kUtf16}, {u"\u0301", kUtf16}, {u"\u0323y", kUtf16}}},
      {"UTF-16, a mark outside the basic plane", {{u"xa", kUtf16}, {u"\U0001D167y", kUtf16}}},
      {"UTF-8", {{u"xe", 65001}, {u"\u0301y", 65001}}},
      {"UTF-8, the marks over two items", {{u"xe", 65001}, {u"\u0301", 65001}, {u"\u0323y", 65001}}},
      {"GB18030, two marks", {{u"xe", 54936}, {u"\u0301\u0323y", 54936}}},
      {"1255, Hebrew with qamats", {{u"x\u05E9", 1255}, {u"\u05B8y", 1255}}},
      {"1252 letter, UTF-16 mark", {{u"xe", 1252}, {u"\u0301y", kUtf16}}},
      {"UTF-16 letter, UTF-8 mark", {{u"xe", kUtf16}, {u"\u0301y", 65001}}},
  };
  // An editor over the parts, each in a style of its own, or over their text in one item; in
  // the body, in a table cell's editor or in the editor of a cell of a table nested in a cell.
  std::unique_ptr<TDocViewEdit> host;
  auto make = [&](const TCase& c, bool one_item, int nesting) -> TCustomDocViewEdit* {
    style.TextStyles()->Clear();
    style.DefCodePage = 0;
    for (const TPart& p : c.parts)
      if (p.cp == 65001 || p.cp == 54936) style.DefCodePage = p.cp;
    host = std::make_unique<TDocViewEdit>();
    host->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    host->SetStyle(&style);
    host->resize(400, 200);
    host->HandleNeeded();
    TCustomRVData* data = host->RVData.get();
    TRVTableItemInfo* table = nullptr;
    TRVTableItemInfo* inner = nullptr;
    if (nesting > 0) {
      style.TextStyles()->Add();  // style 0 for the table's own text
      table = new TRVTableItemInfo(host->RVData.get(), 1, 1);
      data = table->GetCells(0, 0);
      data->Clear();
      if (nesting == 2) {
        data->AddTextItem("o", 0, 0);
        inner = new TRVTableItemInfo(data, 1, 1);
        inner->GetCells(0, 0)->Clear();
        static_cast<TCustomRVData*>(data)->AddItem("", inner);
        data = inner->GetCells(0, 0);
      }
    }
    std::u16string all;
    for (const TPart& p : c.parts) all += p.text;
    for (size_t k = 0; k < (one_item ? 1 : c.parts.size()); ++k) {
      const TPart p = one_item ? TPart{all, kUtf16} : c.parts[k];
      TFontInfo* f = style.TextStyles()->Add();
      f->Size = 10 + static_cast<int>(k);
      f->Unicode = p.cp == kUtf16;
      f->Charset = p.cp == 1252 ? ANSI_CHARSET : p.cp == 1255 ? HEBREW_CHARSET : DEFAULT_CHARSET;
      const std::string raw = RVU_WideStringToRawUnicode(p.text);
      data->AddTextItem(p.cp == kUtf16 ? raw : RVU_UnicodeToAnsi(p.cp, raw), style.TextStyles()->Count() - 1,
                        k == 0 ? 0 : -1);
    }
    if (table) host->RVData->AddItem("", table);
    host->Format();
    host->show();
    if (!table) return host.get();
    table->ChooseCell(0, 0);
    Pump();
    if (inner) {
      inner->ChooseCell(0, 0);
      Pump();
    }
    return (inner ? inner : table)->CellEditor;
  };
  auto item_text = [](TCustomDocViewEdit& e, int32_t k, std::vector<TIconvChar>* chars = nullptr) {
    TCustomRVItemInfo* item = e.RVData->GetItem(k);
    const std::string& raw = e.RVData->GetItemTextRaw(k);
    if (item->ItemOptions.Contains(rvioUnicodeText)) return RVU_RawUnicodeToWideString(raw);
    const uint32_t cp = e.RVData->GetStyleCodePage(e.RVData->GetActualStyle(item));
    if (chars) *chars = RVU_CodePageChars(cp, raw);
    return Read(cp, raw);
  };
  auto text = [&](TCustomDocViewEdit& e) {
    std::u16string all;
    for (int32_t k = 0; k < e.RVData->ItemCount(); ++k) all += item_text(e, k);
    return all;
  };
  // The caret as a place in that text (UTF-16 units), and back.
  auto units_before = [&](TCustomDocViewEdit& e, int32_t k, int32_t offs) {
    std::vector<TIconvChar> chars;
    const std::u16string w = item_text(e, k, &chars);
    if (e.RVData->GetItem(k)->ItemOptions.Contains(rvioUnicodeText)) return offs - 1;
    int32_t units = 0, at = 0;
    for (const TIconvChar& ch : chars) {
      if (at + static_cast<int32_t>(ch.Bytes) > offs - 1) break;
      at += static_cast<int32_t>(ch.Bytes);
      units += static_cast<int32_t>(ch.Units);
    }
    return units;
  };
  auto caret = [&](TCustomDocViewEdit& e) {
    const int32_t item_no = e.EditData()->CurItemNo();
    int32_t before = 0;
    for (int32_t k = 0; k < item_no; ++k) before += static_cast<int32_t>(item_text(e, k).size());
    return before + units_before(e, item_no, e.CaretItemOffset());
  };
  auto put = [&](TCustomDocViewEdit& e, int32_t units) {
    for (int32_t k = 0; k < e.RVData->ItemCount(); ++k) {
      const auto n = static_cast<int32_t>(item_text(e, k).size());
      if (units <= n || k + 1 == e.RVData->ItemCount()) {
        int32_t offs = 1;
        while (units_before(e, k, offs) < units && offs <= e.RVData->ItemLength(k)) ++offs;
        e.EditData()->SetCaretAt(k, offs);
        return;
      }
      units -= n;
    }
  };
  enum TStep { kRight, kLeft, kBetween, kDelete, kBackspaceBetween, kBackspaceAfter };
  const std::pair<TStep, const char*> steps[] = {
      {kRight, "Right from before the letter"}, {kLeft, "Left from after the marks"},
      {kBetween, "a caret put between the letter and its marks"}, {kDelete, "Delete before the letter"},
      {kBackspaceBetween, "Backspace put between the letter and its marks"},
      {kBackspaceAfter, "Backspace after the marks"}};
  for (const int nesting : {0, 1, 2})
  for (const TCase& c : cases)
    for (const auto& step_row : steps) {
      const TStep step = step_row.first;
      SCOPED_TRACE(std::string(nesting == 1 ? "in a cell editor, " : nesting == 2 ? "in a nested cell editor, " : "") +
                   c.name + ", " + step_row.second);
      // Each step's states: the text and the caret after it, after its Undo and its Redo.
      auto run = [&](bool one_item) {
        std::vector<std::pair<std::u16string, int32_t>> states;
        TCustomDocViewEdit* e = make(c, one_item, nesting);
        if (e == nullptr) {
          ADD_FAILURE() << "no cell editor";
          return states;
        }
        const auto letter = static_cast<int32_t>(c.parts[0].text.size()) - 1;  // units before the letter
        int32_t marks = 0;
        for (size_t k = 1; k < c.parts.size(); ++k) marks += static_cast<int32_t>(c.parts[k].text.size());
        marks -= 1;  // without the "y"
        const int32_t between = letter + 1, after = between + marks;
        try {
          switch (step) {
            case kRight: put(*e, letter); Key(e, Qt::Key_Right); break;
            case kLeft: put(*e, after); Key(e, Qt::Key_Left); break;
            case kBetween: put(*e, between); break;
            case kDelete: put(*e, letter); Key(e, Qt::Key_Delete); break;
            case kBackspaceBetween: put(*e, between); Key(e, Qt::Key_Backspace); break;
            case kBackspaceAfter: put(*e, after); Key(e, Qt::Key_Backspace); break;
          }
          states.emplace_back(text(*e), caret(*e));
          if (step >= kDelete) {
            e->Undo();
            states.emplace_back(text(*e), -1);
            e->Redo();
            states.emplace_back(text(*e), -1);
          }
        } catch (const std::exception& x) {
          ADD_FAILURE() << "raised: " << x.what();
        }
        return states;
      };
      const auto expected = run(true);
      const auto seen = run(false);
      ASSERT_EQ(seen.size(), expected.size());
      for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(Utf16ToUtf8(seen[k].first), Utf16ToUtf8(expected[k].first)) << "state " << k;
        EXPECT_EQ(seen[k].second, expected[k].second) << "caret, state " << k;
      }
    }
}

}  // namespace codepage_editing_guitest
}  // namespace pelvar

namespace pelvar {
namespace codepage_editing_guitest {

// A shifted run of a stateful page wrapped over several lines, in the main text, in an open cell
// editor and in the editor of a nested cell: every line is drawn as the characters the whole
// item reads there, and a point at each place between two characters of a line (a click's
// hit test) finds that place, on lines that start inside the run too (their bytes alone read
// as other characters, or as nothing).
TEST_F(CodePageEditingTest, EveryLineOfAShiftedRunIsDrawnAndHitAsItsCharactersInEveryEditor) {
  for (uint32_t cp : kStatefulCodePages)
    for (Where where : {kBody, kCell, kNestedCell}) {
      SCOPED_TRACE("code page " + std::to_string(cp) + ", editor " + std::to_string(where));
      const std::u16string three = ShiftedRunText(cp);
      ASSERT_FALSE(three.empty());
      std::u16string text = u"a";
      for (int i = 0; i < 40; ++i) text += three.substr(1, 3);
      text += u" b";
      const std::string bytes = codepage_words::WriteCodePageWhole(cp, text);
      ASSERT_EQ(Read(cp, bytes), text);
      style.DefCodePage = cp;
      std::unique_ptr<TDocViewEdit> e;
      TCustomDocViewEdit* target = OpenEditor(where, bytes, e);
      ASSERT_NE(target, nullptr);
      TRVEditRVData* data = target->EditData();
      const int32_t item = 0;  // the text item, first in its document
      ASSERT_GE(data->DrawLines.Count(), 2);
      std::vector<std::pair<size_t, std::u16string>> chars;  // each character's first byte and text
      {
        size_t byte = 0, unit = 0;
        for (const TIconvChar& c : RVU_CodePageChars(cp, bytes)) {
          chars.push_back({byte, text.substr(unit, c.Units)});
          byte += c.Bytes;
          unit += c.Units;
        }
      }
      TRecordingCanvas rec(2000, 2000, std::make_shared<viewtest::TTestFont>());
      data->PaintTo(rec, TRect{0, 0, 2000, 2000});
      int32_t lines = 0;
      for (int32_t i = 0; i < data->DrawLines.Count(); ++i) {
        TRVDrawLineInfo* dl = data->DrawLines[i];
        if (dl->ItemNo != item) continue;
        ++lines;
        SCOPED_TRACE("line " + std::to_string(i));
        const size_t begin = static_cast<size_t>(dl->Offs - 1), end = begin + static_cast<size_t>(dl->Length);
        std::u16string shown;
        std::map<int32_t, int32_t> at_x;  // a place's x -> its offset in the draw item (the last at that x)
        int32_t x = 0;
        at_x[0] = 1;
        for (size_t k = 0; k < chars.size(); ++k) {
          if (chars[k].first < begin || chars[k].first >= end) continue;
          shown += chars[k].second;
          for (char16_t u : chars[k].second) x += u == u' ' ? 4 : 7;
          const size_t next = k + 1 < chars.size() ? chars[k + 1].first : bytes.size();
          at_x[x] = static_cast<int32_t>(std::min(next, end) - begin) + 1;
        }
        std::u16string drawn;
        for (const TCanvasCall& call : rec.Log())
          if ((call.Op == "ExtTextOut" || call.Op == "ExtTextOutW" || call.Op == "TextOut") && call.Args.size() >= 2 &&
              call.Args[1] == dl->Top - data->GetVOffs() && call.Args[0] >= dl->Left - data->GetHOffs() &&
              call.Args[0] < dl->Left - data->GetHOffs() + std::max(dl->Width, 1))
            drawn += call.Text;
        EXPECT_EQ(Utf16ToUtf8(drawn), Utf16ToUtf8(shown));
        for (const auto& [sx, offs] : at_x) {
          if (sx >= dl->Width) continue;
          int32_t found = -1, d_offs = -1;
          data->FindDrawItemAtPos(dl->Left + sx, dl->Top + 1, found, d_offs, false);
          EXPECT_EQ(found, i) << "x " << sx;
          EXPECT_EQ(d_offs, offs) << "x " << sx;
        }
      }
      EXPECT_GE(lines, 2);
      e.reset();
    }
}


// A byte that is a delimiter of the default set in the Western page (its typographic quotes and
// no-break space) is a letter of the word where the page reads it as a letter: the word under a
// point, a double click's word, the word bounds and the inside of a word take "ab?cd" whole, in
// the main text, a cell editor and a nested cell's; where the page reads it as one of those
// characters (or cannot read it) the word ends there.
TEST_F(CodePageEditingTest, AWesternDelimiterByteCutsAWordOnlyWhereThePageReadsItAsOneInEveryEditor) {
  int rows = 0;
  for (uint32_t cp : codepage_words::kConvertedCodePages)
    for (const uint8_t b : {0x91, 0x92, 0x93, 0x94, 0xA0}) {
      const std::string bytes = std::string("ab") + static_cast<char>(b) + "cd ef";
      if (RVU_CodePageChars(cp, bytes).size() != bytes.size()) continue;  // the byte leads a longer character
      const std::u16string ch = Read(cp, std::string(1, static_cast<char>(b)));
      const bool delim = ch == u"?" || ch == u"\u2018" || ch == u"\u2019" || ch == u"\u201C" || ch == u"\u201D" ||
                         ch == u"\u00A0";
      const std::string word = delim ? std::string("cd") : bytes.substr(0, 5);
      for (Where where : {kBody, kCell, kNestedCell}) {
        // (A nested cell's editor for a few pages: it asks the same document data.)
        if (where == kNestedCell && cp != 862 && cp != 866 && cp != 1252 && cp != 10000) continue;
        SCOPED_TRACE("code page " + std::to_string(cp) + ", byte " + std::to_string(b) + ", editor " +
                     std::to_string(where));
        ++rows;
        style.DefCodePage = cp;
        std::unique_ptr<TDocViewEdit> e;
        TCustomDocViewEdit* target = OpenEditor(where, bytes, e);
        ASSERT_NE(target, nullptr);
        TRVEditRVData* data = target->EditData();
        int32_t from = 0, to = 0;
        data->GetWordBounds(0, 2, from, to);
        EXPECT_EQ(to, delim ? 3 : 6);
        EXPECT_EQ(data->IsInsideWord(0, 4), !delim);
        // In "d" (the test font: 7 pixels a character).
        const TRVDrawLineInfo* dl = data->DrawLines[0];
        const int32_t x = dl->Left - data->GetHOffs() + 4 * 7 + 3, y = dl->Top - data->GetVOffs() + 3;
        AnsiString under;
        int32_t item_no = -1, offs = 0, style_no = 0;
        EXPECT_TRUE(data->GetWordAt(x, y, under, item_no, offs, style_no));
        EXPECT_EQ(under, word);
        std::vector<std::string> reported;
        e->OnRVDblClick = [&](TCustomDocView*, const AnsiString& w, int32_t) { reported.push_back(w); };
        DoubleClick(target, x, y);
        Pump();  // a cell editor tells it through the event queue
        EXPECT_EQ(reported, std::vector<std::string>{word});
        int32_t si, so, ei, eo;
        data->GetSelBoundsEx(si, so, ei, eo, false);
        EXPECT_EQ(so, delim ? 4 : 1);
        EXPECT_EQ(eo, 6);
        e.reset();
      }
    }
  EXPECT_GE(rows, 2 * 40 * 5 / 2);
}

// The typographic quotes and the no-break space are delimiters of the default set as characters,
// whatever holds them: a UTF-16 item, a page of one byte a character, a double-byte page, UTF-8,
// a stateful page's shifted run. "ab" + c + "cd ef" is cut at c alike everywhere: word bounds,
// the inside of a word, Ctrl+Left and Ctrl+Right (as at a full stop), a double click's word and
// the live-spelling walk's words, in the main text, a cell editor and a nested cell's.
TEST_F(CodePageEditingTest, ATypographicDelimiterCutsTheWordAsAFullStopInUnicodeAndEveryCodePage) {
  const char16_t kChars[] = {u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u00A0', u'.'};
  // 0: UTF-16 text under a Western style.
  const uint32_t kEncodings[] = {0,   1250, 1251,  1252,  1253,  1255,  1256,  932,   936,  949,
                                 950, 1361, 54936, 51932, 65001, 50220, 50221, 50222, 65000};
  int rows = 0;
  for (const uint32_t cp : kEncodings)
    for (const char16_t c : kChars) {
      const std::u16string text = u"ab" + std::u16string(1, c) + u"cd ef";
      // The item's bytes and where "cd" starts (1-based item offset).
      std::string raw;
      int32_t cd = 0;
      if (cp == 0) {
        raw = RVU_WideStringToRawUnicode(text);
        cd = 4;
      } else {
        raw = codepage_words::WriteCodePageWhole(cp, text);
        if (raw.empty() || Read(cp, raw) != text) continue;  // the page has no such character
        cd = static_cast<int32_t>(codepage_words::WriteCodePageWhole(cp, text.substr(0, 3)).size()) + 1;
      }
      const std::string word_cd = cp == 0 ? std::string("cd") : raw.substr(static_cast<size_t>(cd - 1), 2);
      for (Where where : {kBody, kCell, kNestedCell}) {
        SCOPED_TRACE("code page " + std::to_string(cp) + ", character " + std::to_string(c) + ", editor " +
                     std::to_string(where));
        ++rows;
        style.TextStyles()->Items(0)->Unicode = cp == 0;
        style.DefCodePage = cp == 0 ? 1252 : cp;
        std::unique_ptr<TDocViewEdit> e;
        TCustomDocViewEdit* target = edittest::OpenEditorAt(
            where, &style, std::make_shared<viewtest::TTestFont>(), 300, 400,
            [&](TCustomRVData& d) {
              auto* item = new TRVTextItemInfo(&d);
              if (cp == 0) item->ItemOptions.Include(rvioUnicodeText);
              d.AddItem(raw, item);
            },
            [] { Pump(); }, e);
        ASSERT_NE(target, nullptr);
        TRVEditRVData* data = target->EditData();
        int32_t from = 0, to = 0;
        data->GetWordBounds(0, 2, from, to);
        EXPECT_EQ(std::make_pair(from, to), std::make_pair(1, 3)) << "bounds of ab";
        data->GetWordBounds(0, cd + 1, from, to);
        EXPECT_EQ(std::make_pair(from, to), std::make_pair(cd, cd + 2)) << "bounds of cd";
        EXPECT_FALSE(data->IsInsideWord(0, 3));
        EXPECT_FALSE(data->IsInsideWord(0, cd));
        EXPECT_TRUE(data->IsInsideWord(0, cd + 1));
        // Word moves: from the start to the end of "ab" (before c); back from "cd"'s end to its
        // start.
        data->SetCaretAt(0, 1);
        Key(target, Qt::Key_Right, Qt::ControlModifier);
        EXPECT_EQ(target->CaretItemOffset(), 3) << "Ctrl+Right";
        data->SetCaretAt(0, cd + 2);
        Key(target, Qt::Key_Left, Qt::ControlModifier);
        EXPECT_EQ(target->CaretItemOffset(), cd) << "Ctrl+Left";
        // A double click on "d" (the test font: 7 pixels a character).
        const TRVDrawLineInfo* dl = data->DrawLines[0];
        const int32_t x = dl->Left - data->GetHOffs() + 4 * 7 + 3, y = dl->Top - data->GetVOffs() + 3;
        std::vector<std::string> reported;
        e->OnRVDblClick = [&](TCustomDocView*, const AnsiString& w, int32_t) { reported.push_back(w); };
        DoubleClick(target, x, y);
        Pump();
        EXPECT_EQ(reported.size(), 1u);
        int32_t si, so, ei, eo;
        data->GetSelBoundsEx(si, so, ei, eo, false);
        EXPECT_EQ(std::make_pair(so, eo), std::make_pair(cd, cd + 2)) << "double click";
        // The walk's words.
        if (where == kBody) {
          const std::vector<std::string> words = codepage_words::SpelledWords(*e->RVData);
          EXPECT_EQ(words.size(), 3u) << "live spelling";
          if (words.size() == 3u) EXPECT_EQ(words[1], word_cd);
        }
        e.reset();
      }
    }
  EXPECT_GE(rows, 3 * 6 * 15);
  style.TextStyles()->Items(0)->Unicode = false;
}

// Every caret stop of a wrapped text item stands where a click finds it: the caret put at each
// place between two characters is drawn at an x that the hit test maps back to that place. In
// single-byte, right-to-left, double-byte, UTF-8 and stateful pages, in a symbol font (a sign
// for each byte, whatever the page) and an ordinary one, at the item's ends, inside it and on
// lines that start inside a shifted run, in the main text, a cell editor and a nested cell's.
TEST_F(CodePageEditingTest, EveryCaretStopIsWhereAClickFindsItInEveryCodePageAndFont) {
  std::vector<uint32_t> pages = {1250, 1251, 1253, 1255, 1256, 862, 708, 28598, 932, 936, 949, 950, 1361, 54936, 51932, 65001};
  pages.insert(pages.end(), std::begin(kStatefulCodePages), std::end(kStatefulCodePages));
  int in_run_rows = 0;
  for (uint32_t cp : pages)
    for (const char* font : {"Arial", "Symbol", "Symbol (Qt)", "Arial (Qt)", "Arial, spaces in the run"})
      for (Where where : {kBody, kCell, kNestedCell}) {
        SCOPED_TRACE("code page " + std::to_string(cp) + ", font " + font + ", editor " + std::to_string(where));
        // Fonts also measured by Qt: the symbol font's advances tell a mark's byte from its
        // zero-width character (the test font gives both the same width); an ordinary font lays
        // right-to-left letters out as Qt orders them.
        const std::string name(font);
        const bool qt = name.size() > 5 && name.compare(name.size() - 5, 5, " (Qt)") == 0;
        const bool right_to_left_page = cp == 1255 || cp == 1256 || cp == 862 || cp == 708 || cp == 28598 || cp == 65001;
        if (name == "Arial (Qt)" && !right_to_left_page) continue;
        // Words of a stateful page whose spaces stand inside the shifted run (UTF-7's written in
        // its base64): the space where a line wraps takes several bytes.
        const bool in_run = name == "Arial, spaces in the run";
        if (in_run && !RVU_IsStatefulCodePage(cp)) continue;
        std::string bytes;
        if (in_run) {
          const std::u16string three = ShiftedRunText(cp).substr(1, 3);
          std::u16string text = three;
          for (int i = 0; i < 12; ++i) text += u" " + three;
          bytes = codepage_words::SpacesInsideTheRun(cp, text);
          if (bytes.empty()) continue;  // the page writes its spaces otherwise
          ASSERT_EQ(Read(cp, bytes), text);
          ++in_run_rows;
        } else if (RVU_IsStatefulCodePage(cp)) {
          const std::u16string three = ShiftedRunText(cp);
          ASSERT_FALSE(three.empty());
          std::u16string text = u"a";
          for (int i = 0; i < 30; ++i) text += three.substr(1, 3);
          text += u" b";
          bytes = codepage_words::WriteCodePageWhole(cp, text);
          ASSERT_EQ(Read(cp, bytes), text);
        } else {
          // With a letter and its mark where the page has marks (the mark's own byte).
          std::string mark;
          for (const char16_t* m : {u"\u05B4", u"\u064E", u"\u0301"}) {
            const std::string enc = RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(std::u16string(m)));
            if (mark.empty() && enc.size() == 1 && enc != "?") mark = "b" + enc;
          }
          for (int i = 0; i < 8; ++i) bytes += codepage_words::WordOfCodePage(cp) + mark + " ";
        }
        style.DefCodePage = cp;
        style.TextStyles()->Items(0)->FontName = qt ? name.substr(0, name.size() - 5) : in_run ? "Arial" : name;
        std::unique_ptr<TDocViewEdit> e;
        TCustomDocViewEdit* target = OpenEditor(where, bytes, e, !qt);
        ASSERT_NE(target, nullptr);
        TRVEditRVData* data = target->EditData();
        ASSERT_GE(data->DrawLines.Count(), 2) << "the item wraps";
        std::vector<int32_t> places = {1};  // 1-based item offsets between whole characters
        for (const TIconvChar& c : RVU_CodePageClusters(cp, bytes))
          places.push_back(places.back() + static_cast<int32_t>(c.Bytes));
        for (int32_t offs : places) {
          target->SetSelectionBounds(0, offs, 0, offs);
          ASSERT_EQ(target->CaretItemOffset(), offs);
          ASSERT_TRUE(data->CaretOffs >= 0 && data->CaretOffs < static_cast<int32_t>(data->CharPositions.size()))
              << "offset " << offs;
          // Where the caret is drawn (document coordinates).
          const TRVCharPos& stop = data->CaretStop();
          const int32_t di = stop.DItemNo;
          const int32_t x = stop.Left + stop.CaretShift - 1;
          int32_t found = -1, d_offs = -1;
          data->FindDrawItemAtPos(x, data->DrawLines[di]->Top + 1, found, d_offs, false);
          ASSERT_GE(found, 0) << "offset " << offs;
          EXPECT_EQ(data->DrawLines[found]->Offs + d_offs - 1, offs) << "caret x " << x;
        }
        e.reset();
      }
  style.TextStyles()->Items(0)->FontName = "Arial";
  EXPECT_GE(in_run_rows, 2 * 3) << "UTF-7 and ISO-2022-JP at least, in every editor";
}

}  // namespace codepage_editing_guitest
}  // namespace pelvar
