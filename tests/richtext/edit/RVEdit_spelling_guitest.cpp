// Live spelling driven by the editor: a typed character, a removed character, a deleted
// selection, Enter and style changes tell the thread what to check again; the thread is
// stopped before the document changes (for every command, undo and redo included) and goes
// on after the change notification. The walk is stepped by hand, except in the last test,
// where the real worker checks the document while keys edit it (this file also runs under
// ThreadSanitizer).
#include "richtext/edit/RVEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/beep.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/RVThread.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

using Marks = std::vector<std::pair<int32_t, int32_t>>;

// The test font, with a probe that runs whenever the document is measured (formatting after
// a change): it sees the thread's state in the middle of every change.
class TProbeFont : public viewtest::TTestFont {
 public:
  std::function<void()> Probe;
  std::vector<int32_t> GetAdvances(const TFont& font, std::u16string_view text) override {
    if (Probe) Probe();
    return viewtest::TTestFont::GetAdvances(font, text);
  }
};

class EditorSpellingTest : public viewtest::TQtSuite {
 protected:

  void SetUp() override {
    previous_sink_ = SetBeepSink([](uint32_t) {});
    previous_class_ = RVWordEnumThreadClass;
    RVWordEnumThreadClass = [] { return std::make_unique<TRVWordEnumThread>(false); };
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Style.Include(fsBold);
  }
  void TearDown() override {
    if (editor) editor->StopLiveSpelling();
    editor.reset();
    RVWordEnumThreadClass = previous_class_;
    SetBeepSink(std::move(previous_sink_));
  }

  // An editor over the paragraphs whose spelling handler marks the words in bad_.
  TDocViewEdit& Make(const std::vector<std::string>& paras) {
    editor = std::make_unique<TDocViewEdit>();
    font = std::make_shared<TProbeFont>();
    editor->SetTextMetrics(font);
    editor->SetStyle(&style);
    editor->resize(400, 300);
    editor->HandleNeeded();
    for (const auto& p : paras) editor->RVData->AddTextItem(p, 0, 0);
    editor->Format();
    editor->OnSpellingCheck = [this](TCustomDocView*, const AnsiString& word, int32_t, bool& misspelled) {
      std::lock_guard g(mu_);
      asked_.push_back(word);
      misspelled = bad_.count(word) > 0;
    };
    return *editor;
  }
  TRVWordEnumThread& Thread() { return *editor->WordEnumThread; }
  // Steps the hand-driven walk until it is over.
  void Walk() {
    for (int i = 0; i < 10000 && Thread().Step(); ++i) {
    }
  }
  Marks MarksOf(int32_t item_no) {
    Marks r;
    if (auto* l = editor->RVData->GetItem(item_no)->WordPaintList())
      for (const auto& p : *l) r.emplace_back(p->StartOffs, p->Length);
    std::sort(r.begin(), r.end());
    return r;
  }
  std::vector<std::string> Asked() {
    std::lock_guard g(mu_);
    return asked_;
  }
  void ClearAsked() {
    std::lock_guard g(mu_);
    asked_.clear();
  }

  TRVStyle style{nullptr};
  std::shared_ptr<TProbeFont> font;
  std::unique_ptr<TDocViewEdit> editor;
  std::set<std::string> bad_ = {"wrold", "teh", "worldd"};
  std::mutex mu_;
  std::vector<std::string> asked_;
  TBeepSink previous_sink_;
  TRVWordEnumThreadFactory previous_class_;
};

TEST_F(EditorSpellingTest, TheFirstChangeStartsLiveSpellingInAnEditor) {
  TDocViewEdit& e = Make({"hello wrold"});
  EXPECT_EQ(e.LiveSpellingMode, rvlspOnChange);
  EXPECT_EQ(e.WordEnumThread, nullptr);
  e.EditData()->SetCaretAt(0, 12);
  e.EditKeyPress("s");
  ASSERT_NE(e.WordEnumThread, nullptr);
  Walk();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"hello", "wrolds"}));

  // A viewer's mode waits for the program to start it.
  TDocViewEdit& m = Make({"hello wrold"});
  m.LiveSpellingMode = rvlspManualStart;
  m.EditData()->SetCaretAt(0, 1);
  m.EditKeyPress("x");
  EXPECT_EQ(m.WordEnumThread, nullptr);
}

TEST_F(EditorSpellingTest, TheWalkChecksTableCellsInOrder) {
  TDocViewEdit& e = Make({"before wrold"});
  auto* table = new TRVTableItemInfo(e.RVData.get(), 2, 2);
  const char* texts[2][2] = {{"first celll", "second"}, {"third", "fourth teh"}};
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 2; ++c) {
      TRVTableCellData* cell = table->GetCells(r, c);
      cell->Clear();
      cell->AddTextItem(texts[r][c], 0, 0);
    }
  e.RVData->AddItem("", table);
  e.RVData->AddTextItem("after", 0, 0);
  e.Format();
  bad_ = {"wrold", "celll", "teh"};
  e.StartLiveSpelling();
  Walk();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"before", "wrold", "first", "celll", "second", "third", "fourth",
                                               "teh", "after"}));
  Marks cell_marks;
  if (auto* l = table->GetCells(0, 0)->GetItem(0)->WordPaintList())
    for (const auto& p : *l) cell_marks.emplace_back(p->StartOffs, p->Length);
  EXPECT_EQ(cell_marks, (Marks{{7, 5}}));  // offsets count from 1
}

TEST_F(EditorSpellingTest, TypingRechecksTheEditedWord) {
  TDocViewEdit& e = Make({"hello wrold", "teh world end"});
  e.StartLiveSpelling();
  Walk();
  ASSERT_EQ(MarksOf(0), (Marks{{7, 5}}));
  ASSERT_EQ(MarksOf(1), (Marks{{1, 3}}));

  // A character typed into a marked word removes the mark; the word is checked again after
  // the typing delay, the words still marked elsewhere are not asked again.
  ClearAsked();
  e.EditData()->SetCaretAt(0, 12);
  e.EditKeyPress("s");
  EXPECT_EQ(MarksOf(0), Marks{});
  EXPECT_TRUE(Thread().DelayMode());
  Walk();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"hello", "wrolds"}));
  EXPECT_EQ(MarksOf(0), Marks{});
  EXPECT_EQ(MarksOf(1), (Marks{{1, 3}}));

  // A character typed into an unmarked word is checked when the caret leaves the word.
  ClearAsked();
  e.EditData()->SetCaretAt(1, 10);
  e.EditKeyPress("d");
  EXPECT_TRUE(Thread().WordModified());
  Walk();
  EXPECT_EQ(Asked(), std::vector<std::string>{});
  e.EditKeyDown(Qt::Key_Right, 0);
  EXPECT_FALSE(Thread().WordModified());
  Walk();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"worldd", "end"}));
  EXPECT_EQ(MarksOf(1), (Marks{{1, 3}, {5, 6}}));

  // A delimiter typed inside a marked word splits it: both halves are checked.
  ClearAsked();
  e.EditData()->SetCaretAt(1, 3);
  e.EditKeyPress(" ");
  Walk();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"te", "h", "end"}));
  EXPECT_EQ(MarksOf(1), (Marks{{6, 6}}));
}

// A character typed just after a marked word leaves the mark when it is a delimiter and removes
// it when it is a letter: the character as the item's page holds it, in every page of one byte
// a character. The bytes of the Western page's typographic quotes and no-break space are letters
// where the page reads them as letters (DOS Hebrew, DOS Cyrillic, Macintosh), delimiters where it
// reads them as those characters.
TEST_F(EditorSpellingTest, ACharacterTypedAfterAMarkedWordIsADelimiterAsItsPageReadsIt) {
  int letters = 0, delimiters = 0;
  for (uint32_t cp : {437u, 708u, 737u, 850u, 852u, 862u, 864u, 866u, 869u, 874u, 1250u, 1251u, 1252u, 1253u, 1254u,
                      1255u, 1256u, 1257u, 1258u, 10000u, 20866u, 28591u, 28595u}) {
    for (const uint8_t b : {0x91, 0x92, 0x93, 0x94, 0xA0}) {
      const std::string byte(1, static_cast<char>(b));
      const std::u16string ch = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, byte));
      if (ch.size() != 1 || ch == u"?" || RVU_UnicodeToAnsi(cp, RVU_WideStringToRawUnicode(ch)) != byte) continue;
      SCOPED_TRACE("code page " + std::to_string(cp) + ", byte " + std::to_string(b));
      const bool delim = ch == u"\u2018" || ch == u"\u2019" || ch == u"\u201C" || ch == u"\u201D" || ch == u"\u00A0";
      ++(delim ? delimiters : letters);
      style.DefCodePage = cp;
      bad_ = {"teh"};
      TDocViewEdit& e = Make({"teh cd"});
      e.StartLiveSpelling();
      Walk();
      ASSERT_EQ(MarksOf(0), (Marks{{1, 3}}));
      e.EditData()->SetCaretAt(0, 4);
      e.EditKeyPress(QString(QChar(ch[0])));
      ASSERT_EQ(e.RVData->GetItemTextRaw(0), "teh" + byte + " cd");
      EXPECT_EQ(MarksOf(0), delim ? (Marks{{1, 3}}) : Marks{});
      e.StopLiveSpelling();
    }
  }
  EXPECT_GE(letters, 20);
  EXPECT_GE(delimiters, 20);
}

// The same in a UTF-16 item: a typographic quote or a no-break space typed just after a marked
// word is a delimiter as its byte is in the Western page, and leaves the mark; a letter removes
// it.
TEST_F(EditorSpellingTest, ACharacterTypedAfterAMarkedWordInUnicodeTextIsADelimiterAsInTheWesternPage) {
  const struct {
    char16_t ch;
    bool delim;
  } cases[] = {{u'\u2018', true}, {u'\u2019', true}, {u'\u201C', true}, {u'\u201D', true},
               {u'\u00A0', true}, {u'.', true},      {u'x', false},     {u'\u00E9', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ch));
    style.TextStyles()->Items(0)->Unicode = true;
    style.DefCodePage = 1252;
    bad_ = {"teh"};
    TDocViewEdit& e = Make({RVU_WideStringToRawUnicode(WideString(u"teh cd"))});
    e.StartLiveSpelling();
    Walk();
    ASSERT_EQ(MarksOf(0), (Marks{{1, 3}}));
    e.EditData()->SetCaretAt(0, 4);
    e.EditKeyPress(QString(QChar(c.ch)));
    ASSERT_EQ(RVU_RawUnicodeToWideString(e.RVData->GetItemTextRaw(0)), u"teh" + std::u16string(1, c.ch) + u" cd");
    EXPECT_EQ(MarksOf(0), c.delim ? (Marks{{1, 3}}) : Marks{});
    e.StopLiveSpelling();
  }
  style.TextStyles()->Items(0)->Unicode = false;
}

// The walk went back to an edit in an early paragraph; a later paragraph it had checked on
// an earlier pass is edited before the walk reaches it again: the new words are checked
// all the same, and the marks already there keep to their words. (With the real worker this
// order of events depends on timing; here it is forced.)
TEST_F(EditorSpellingTest, AnEditAheadOfTheWalkIsCheckedWhenTheWalkComesBack) {
  struct Case {
    const char* name;
    std::function<void(TDocViewEdit&)> edit;
    std::string text;
    Marks marks;
  };
  const std::vector<Case> cases = {
      {"a word typed at the end",
       [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(1, 15);
         for (const char* k : {" ", "t", "e", "h"}) e.EditKeyPress(k);
         e.EditKeyDown(Qt::Key_Left, 0);
       },
       "alpha teh beta teh", {{7, 3}, {16, 3}}},
      {"a character typed before a mark",
       [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(1, 1);
         e.EditKeyPress("x");
         e.EditKeyDown(Qt::Key_Right, 0);
       },
       "xalpha teh beta", {{8, 3}}},
      {"a character removed before a mark",
       [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(1, 2);
         e.EditKeyDown(Qt::Key_Backspace, 0);
         e.EditKeyDown(Qt::Key_Right, 0);
       },
       "lpha teh beta", {{6, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDocViewEdit& e = Make({"hello world", "alpha teh beta", "gamma"});
    e.StartLiveSpelling();
    Walk();
    ASSERT_EQ(MarksOf(1), (Marks{{7, 3}}));
    // A word changed in the first paragraph: the walk goes back there and waits.
    e.EditData()->SetCaretAt(0, 6);
    e.EditKeyPress("s");
    e.EditKeyDown(Qt::Key_Left, 0);
    ASSERT_EQ(Thread().CurItem(), 0);
    c.edit(e);
    ASSERT_EQ(e.RVData->GetItemTextA(1), c.text);
    Walk();
    EXPECT_EQ(MarksOf(1), c.marks);
  }
}

TEST_F(EditorSpellingTest, DeletedTextTakesItsMarksAlong) {
  struct Case {
    const char* name;
    std::function<void(TDocViewEdit&)> edit;
    std::vector<std::string> text;  // the items afterwards
    std::vector<Marks> marks;
  };
  const std::vector<Case> cases = {
      {"Backspace in a marked word",
       [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(1, 4);
         e.EditKeyDown(Qt::Key_Backspace, 0);
       },
       {"hello wrold", "te end"},
       {{{7, 5}}, {}}},
      {"Ctrl+Backspace over a marked word",
       [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(1, 5);
         e.EditKeyDown(Qt::Key_Backspace, ssCtrl);
       },
       {"hello wrold", "end"},
       {{{7, 5}}, {}}},
      {"Delete before a mark moves it",
       [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(0, 1);
         e.EditKeyDown(Qt::Key_Delete, 0);
       },
       {"ello wrold", "teh end"},
       {{{6, 5}}, {{1, 3}}}},
      {"a selected word deleted",
       [](TDocViewEdit& e) {
         e.EditData()->SelectItemRange(0, 6, 6, false);
         e.DeleteSelection();
       },
       {"hello", "teh end"},
       {{}, {{1, 3}}}},
      {"a join of two lines",
       [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(0, 12);
         e.EditKeyDown(Qt::Key_Delete, 0);
       },
       {"hello wroldteh end"},
       {{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDocViewEdit& e = Make({"hello wrold", "teh end"});
    e.StartLiveSpelling();
    Walk();
    c.edit(e);
    ASSERT_EQ(e.RVData->ItemCount(), static_cast<int32_t>(c.text.size()));
    for (int32_t i = 0; i < e.RVData->ItemCount(); ++i) EXPECT_EQ(e.RVData->GetItemTextA(i), c.text[i]);
    Walk();
    for (int32_t i = 0; i < e.RVData->ItemCount(); ++i) EXPECT_EQ(MarksOf(i), c.marks[i]) << i;
  }
}

TEST_F(EditorSpellingTest, UndoRestoresTheMarksOfWhatComesBack) {
  TDocViewEdit& e = Make({"hello wrold", "teh end"});
  e.StartLiveSpelling();
  Walk();
  e.EditData()->SelectItemRange(0, 1, 11, false);
  e.DeleteSelection();
  Walk();
  EXPECT_EQ(MarksOf(0), Marks{});
  e.Undo();
  Walk();
  EXPECT_EQ(MarksOf(0), (Marks{{7, 5}}));
  e.Redo();
  Walk();
  EXPECT_EQ(MarksOf(0), Marks{});
}

// Every command stops the thread before it changes the document (seen from the formatting
// that follows the change) and lets it go on, delayed, afterwards; once the walk is over,
// every misspelt word of the edited document carries its mark and nothing else does. The
// commands are given in the body, in an open table-cell editor and in the cell editor of a
// table nested in a cell.
TEST_F(EditorSpellingTest, EveryCommandStopsTheThreadBeforeTheChange) {
  struct Command {
    const char* name;
    std::function<void(TCustomDocViewEdit&)> run;
    std::function<void(TCustomDocViewEdit&)> prepare = [](TCustomDocViewEdit& e) { e.EditData()->SetCaretAt(0, 3); };
  };
  const std::vector<Command> commands = {
      {"typed key", [](TCustomDocViewEdit& e) { e.EditKeyPress("x"); }},
      {"typed delimiter", [](TCustomDocViewEdit& e) { e.EditKeyPress(","); }},
      {"Backspace", [](TCustomDocViewEdit& e) { e.EditKeyDown(Qt::Key_Backspace, 0); }},
      {"Delete", [](TCustomDocViewEdit& e) { e.EditKeyDown(Qt::Key_Delete, 0); }},
      {"Enter", [](TCustomDocViewEdit& e) { e.EditKeyDown(Qt::Key_Return, 0); }},
      {"InsertText", [](TCustomDocViewEdit& e) { e.InsertText("teh x\nwrold"); }},
      {"typing over a selection", [](TCustomDocViewEdit& e) { e.EditKeyPress("q"); },
       [](TCustomDocViewEdit& e) { e.EditData()->SelectItemRange(0, 1, 4, false); }},
      {"DeleteSelection", [](TCustomDocViewEdit& e) { e.DeleteSelection(); },
       [](TCustomDocViewEdit& e) { e.EditData()->SelectItemRange(0, 1, 8, false); }},
      {"SetSelectionTextStyle", [](TCustomDocViewEdit& e) { e.SetSelectionTextStyle(1); },
       [](TCustomDocViewEdit& e) { e.EditData()->SelectItemRange(0, 1, 5, false); }},
      {"Undo", [](TCustomDocViewEdit& e) { e.Undo(); }},
      {"Redo", [](TCustomDocViewEdit& e) { e.Redo(); }},
      {"a checked word made misspelt by a key, then the caret leaves it",
       [](TCustomDocViewEdit& e) {
         e.EditKeyPress("x");
         e.EditKeyDown(Qt::Key_End, 0);
       },
       [](TCustomDocViewEdit& e) { e.EditData()->SetCaretAt(0, 6); }},
  };
  bad_.insert("hellox");
  const std::vector<std::string> paras = {"hello wrold", "teh end", "more teh"};
  for (int nesting : {0, 1, 2}) {
    SCOPED_TRACE(nesting == 0 ? "body" : nesting == 1 ? "cell editor" : "nested cell editor");
    TDocViewEdit& e = Make(nesting == 0 ? paras : std::vector<std::string>{"before"});
    TCustomDocViewEdit* target = &e;
    if (nesting > 0) {
      auto* table = new TRVTableItemInfo(e.RVData.get(), 1, 1);
      TRVTableCellData* cell = table->GetCells(0, 0);
      cell->Clear();
      TRVTableItemInfo* inner = nullptr;
      if (nesting == 2) {
        cell->AddTextItem("outer", 0, 0);
        inner = new TRVTableItemInfo(cell, 1, 1);
        cell->AddItem("", inner);
        cell = inner->GetCells(0, 0);
        cell->Clear();
      }
      for (const auto& p : paras) cell->AddTextItem(p, 0, 0);
      e.RVData->AddItem("", table);
      e.Format();
      table->ChooseCell(0, 0);
      if (inner) inner->ChooseCell(0, 0);
      target = e.InnermostEditor();
      ASSERT_NE(target, &e);
    }
    e.StartLiveSpelling();
    Walk();
    TCustomRVData* doc = target->RVData.get();
    for (const auto& c : commands) {
      SCOPED_TRACE(c.name);
      // The walk is under way when the command comes.
      Thread().RunDelayed();
      Thread().Step();
      ASSERT_FALSE(Thread().Suspended());
      c.prepare(*target);
      int32_t probes = 0, running = 0;
      font->Probe = [&] {
        ++probes;
        if (!e.WordEnumThread->Suspended()) ++running;
      };
      try {
        c.run(*target);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "threw: " << x.what();
      }
      font->Probe = nullptr;
      EXPECT_GT(probes, 0);
      EXPECT_EQ(running, 0);
      EXPECT_FALSE(Thread().Suspended());
      EXPECT_TRUE(Thread().DelayMode());
      Walk();
      for (int32_t i = 0; i < doc->ItemCount(); ++i) {
        if (doc->GetItem(i)->StyleNo < 0) continue;
        const std::string t = doc->GetItemTextA(i);
        Marks want, have;
        for (size_t p = 0; p < t.size();) {
          const size_t q = t.find_first_of(" ,", p);
          const size_t end = q == std::string::npos ? t.size() : q;
          if (end > p && bad_.count(t.substr(p, end - p)))
            want.emplace_back(static_cast<int32_t>(p + 1), static_cast<int32_t>(end - p));
          p = end + 1;
        }
        if (auto* l = doc->GetItem(i)->WordPaintList())
          for (const auto& m : *l) have.emplace_back(m->StartOffs, m->Length);
        std::sort(have.begin(), have.end());
        EXPECT_EQ(have, want) << i << " '" << t << "'";
      }
    }
  }
}

// A paragraph added or removed while the walk is under way, a paragraph the walk has passed
// and must check again, a command that changes nothing: once the walk is over, every
// misspelt word carries its mark. The walk stands where the worker might stand when the
// command comes (with the real worker that depends on timing; here it is forced).
TEST_F(EditorSpellingTest, CommandsAroundTheWalkLeaveNoWordUnchecked) {
  struct Case {
    const char* name;
    std::vector<std::string> paras;
    std::function<void(TDocViewEdit&)> edit;
  };
  // Steps the walk until it checks paragraph item_no (its first word asked).
  auto walk_into = [this](int32_t item_no) {
    for (int i = 0; i < 1000 && Thread().CurItem() < item_no && Thread().Step(); ++i) {
    }
    Thread().Step();
  };
  const std::vector<Case> cases = {
      {"a word typed into a new paragraph, then Enter",
       {"hello world", "more"},
       [&](TDocViewEdit& e) {
         Walk();
         e.EditData()->SetCaretAt(0, 12);
         e.EditKeyDown(Qt::Key_Return, 0);
         Walk();
         for (const char* k : {"t", "e", "h"}) e.EditKeyPress(k);
         e.EditKeyDown(Qt::Key_Return, 0);
       }},
      {"the empty paragraph before the one being checked removed by Backspace",
       {"alpha wrold beta", "gamma teh delta"},
       [&](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(0, 1);
         e.EditKeyDown(Qt::Key_Return, 0);
         walk_into(1);
         ASSERT_EQ(Thread().CurItem(), 1);
         e.EditKeyDown(Qt::Key_Backspace, 0);
       }},
      {"Delete at the end of the document, which changes nothing",
       {"alpha wrold beta", "gamma teh"},
       [&](TDocViewEdit& e) {
         walk_into(0);
         e.EditData()->SetCaretAt(1, 10);
         e.EditKeyDown(Qt::Key_Delete, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDocViewEdit& e = Make(c.paras);
    e.StartLiveSpelling();
    c.edit(e);
    Walk();
    for (int32_t i = 0; i < e.RVData->ItemCount(); ++i) {
      const std::string t = e.RVData->GetItemTextA(i);
      Marks want;
      for (size_t p = 0; p < t.size();) {
        const size_t q = t.find(' ', p);
        const size_t end = q == std::string::npos ? t.size() : q;
        if (end > p && bad_.count(t.substr(p, end - p)))
          want.emplace_back(static_cast<int32_t>(p + 1), static_cast<int32_t>(end - p));
        p = end + 1;
      }
      EXPECT_EQ(MarksOf(i), want) << i << " '" << t << "'";
    }
  }
}

// ---- The real worker ----------------------------------------------------------------------------

template <typename F>
bool PumpUntil(F cond) {
  for (int i = 0; i < 20000; ++i) {
    Application()->ProcessMessages();
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(EditorSpellingTest, TheWorkerChecksWhileKeysEditTheDocument) {
  RVWordEnumThreadClass = [] { return std::make_unique<TRVWordEnumThread>(); };
  std::vector<std::string> paras(120, "alpha wrold beta teh gamma");
  TDocViewEdit& e = Make(paras);
  e.StartLiveSpelling();
  ASSERT_TRUE(PumpUntil([&] { return Asked().size() > 30; }));
  // Keys in the middle of the walk and behind it: every one of them changes the document
  // while the worker may be reading it.
  for (int round = 0; round < 20; ++round) {
    const int32_t item = (round * 7) % e.RVData->ItemCount();
    e.EditData()->SetCaretAt(item, 1);
    e.EditKeyPress("x");
    e.EditKeyDown(Qt::Key_Backspace, 0);
    e.EditKeyDown(Qt::Key_End, 0);
    e.EditKeyPress(" ");
    e.EditKeyPress("t");
    e.EditKeyPress("e");
    e.EditKeyPress("h");
    e.EditKeyDown(Qt::Key_Left, 0);
    if (round % 5 == 0) e.Undo();
    Application()->ProcessMessages();
  }
  ASSERT_TRUE(PumpUntil([&] { return e.WordEnumThread->Suspended() && !e.WordEnumThread->DelayMode(); }));
  for (int32_t i = 0; i < e.RVData->ItemCount(); ++i) {
    const std::string t = e.RVData->GetItemTextA(i);
    Marks want;
    for (size_t p = 0; p < t.size();) {
      const size_t q = t.find(' ', p);
      const size_t end = q == std::string::npos ? t.size() : q;
      if (end > p && bad_.count(t.substr(p, end - p)))
        want.emplace_back(static_cast<int32_t>(p + 1), static_cast<int32_t>(end - p));
      p = end + 1;
    }
    ASSERT_EQ(MarksOf(i), want) << i << " '" << t << "'";
  }
  e.StopLiveSpelling();
  EXPECT_EQ(e.WordEnumThread, nullptr);
  EXPECT_EQ(MarksOf(0), Marks{});

  // An editor destroyed in the middle of the walk ends the worker before any part of it
  // goes.
  Make(paras).StartLiveSpelling();
  ClearAsked();
  ASSERT_TRUE(PumpUntil([&] { return Asked().size() > 10; }));
  editor.reset();
  const size_t asked = Asked().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Application()->ProcessMessages();
  EXPECT_EQ(Asked().size(), asked);
}

// Typing, Backspace and Delete in an open cell editor (of a table in the body, and of a table
// nested in a cell) with live spelling on: each key changes the cell as it does in the body,
// and the walk checks the edited word of the cell again.
TEST_F(EditorSpellingTest, KeysInACellEditorEditTheCellAndTheWalkRechecksIt) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested table" : "table in the body");
    TDocViewEdit& e = Make({"before"});
    auto* table = new TRVTableItemInfo(e.RVData.get(), 1, 1);
    TRVTableCellData* cell = table->GetCells(0, 0);
    cell->Clear();
    TRVTableItemInfo* inner_table = nullptr;
    if (nested) {
      cell->AddTextItem("outer", 0, 0);
      inner_table = new TRVTableItemInfo(cell, 1, 1);
      inner_table->GetCells(0, 0)->Clear();
      inner_table->GetCells(0, 0)->AddTextItem("good wrold", 0, 0);
      cell->AddItem("", inner_table);
    } else {
      cell->AddTextItem("good wrold", 0, 0);
    }
    e.RVData->AddItem("", table);
    e.Format();
    e.StartLiveSpelling();
    Walk();
    table->ChooseCell(0, 0);
    if (inner_table) inner_table->ChooseCell(0, 0);
    TCustomDocViewEdit* in = e.InnermostEditor();
    ASSERT_NE(in, &e);
    TCustomRVData* text_data = (inner_table ? inner_table : table)->GetCells(0, 0);
    auto text = [&] { return std::string(in->RVData->GetItemTextA(0)); };
    ASSERT_EQ(text(), "good wrold");
    try {
      in->EditData()->SetCaretAt(0, 11);
      in->EditKeyPress("s");
      EXPECT_EQ(text(), "good wrolds");
      in->EditKeyDown(Qt::Key_Backspace, 0);
      in->EditKeyDown(Qt::Key_Backspace, 0);
      EXPECT_EQ(text(), "good wrol");
      in->EditData()->SetCaretAt(0, 1);
      in->EditKeyDown(Qt::Key_Delete, 0);
      EXPECT_EQ(text(), "ood wrol");
      in->EditKeyPress("t");
      EXPECT_EQ(text(), "tood wrol");
      // Undo and redo of the keys in the cell, as in the body.
      in->Undo();
      EXPECT_EQ(text(), "ood wrol");
      in->Redo();
      EXPECT_EQ(text(), "tood wrol");
    } catch (const std::exception& x) {
      ADD_FAILURE() << "a key threw: " << x.what();
    }
    bad_ = {"tood"};
    ClearAsked();
    in->EditKeyDown(Qt::Key_End, 0);
    Walk();
    const std::vector<std::string> asked = Asked();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "tood"), asked.end());
    (void)text_data;
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A letter typed inside a word the walk has passed leaves the word to be checked when the
// caret leaves it: by any move key, in the body, in a cell editor and in a nested cell
// editor the word is asked again and its mark follows.
TEST_F(EditorSpellingTest, TheCaretLeavingAWordEditedInACellEditorRechecksIt) {
  const std::pair<const char*, int> keys[] = {
      {"Right", Qt::Key_Right}, {"Left", Qt::Key_Left}, {"Home", Qt::Key_Home}, {"End", Qt::Key_End}};
  for (const int depth : {0, 1, 2})
    for (const auto& [key_name, key] : keys) {
      SCOPED_TRACE(std::string(depth == 0 ? "body" : depth == 1 ? "cell editor" : "nested cell editor") + ", " +
                   key_name);
      TDocViewEdit& e = Make({"before"});
      TRVTableItemInfo* table = nullptr;
      TRVTableItemInfo* inner_table = nullptr;
      if (depth == 0) {
        e.RVData->AddTextItem("good wrold", 0, 0);
      } else {
        table = new TRVTableItemInfo(e.RVData.get(), 1, 1);
        TRVTableCellData* cell = table->GetCells(0, 0);
        cell->Clear();
        if (depth == 2) {
          cell->AddTextItem("outer", 0, 0);
          inner_table = new TRVTableItemInfo(cell, 1, 1);
          inner_table->GetCells(0, 0)->Clear();
          inner_table->GetCells(0, 0)->AddTextItem("good wrold", 0, 0);
          cell->AddItem("", inner_table);
        } else {
          cell->AddTextItem("good wrold", 0, 0);
        }
        e.RVData->AddItem("", table);
      }
      e.Format();
      e.StartLiveSpelling();
      Walk();
      if (table) table->ChooseCell(0, 0);
      if (inner_table) inner_table->ChooseCell(0, 0);
      TCustomDocViewEdit* in = e.InnermostEditor();
      const int32_t item_no = depth == 0 ? 1 : 0;
      ASSERT_EQ(std::string(in->RVData->GetItemTextA(item_no)), "good wrold");
      // "good" bears no mark: a letter typed into it leaves it to the caret's leaving.
      bad_ = {"goxod", "wrold"};
      in->EditData()->SetCaretAt(item_no, 3);
      in->EditKeyPress("x");
      ASSERT_EQ(std::string(in->RVData->GetItemTextA(item_no)), "goxod wrold");
      ClearAsked();
      in->EditKeyDown(key, 0);
      Walk();
      const std::vector<std::string> asked = Asked();
      EXPECT_NE(std::find(asked.begin(), asked.end(), "goxod"), asked.end());
      Marks marks;
      if (auto* l = in->RVData->GetItem(item_no)->WordPaintList())
        for (const auto& p : *l) marks.emplace_back(p->StartOffs, p->Length);
      std::sort(marks.begin(), marks.end());
      EXPECT_EQ(marks, (Marks{{1, 5}, {7, 5}}));
      editor->StopLiveSpelling();
    }
}

}  // namespace
}  // namespace pelvar
