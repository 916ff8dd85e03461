// The editor control as a Qt widget (offscreen, the test font): keys posted to the Qt event
// queue edit the document, read-only mode and a refusing OnChanging make every command beep
// and change nothing, Tab navigation is refused, a cell editor in place takes inserted text
// (Unicode included), and the change notifications.
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QLocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

#include "platform/beep.h"
#include "platform/clipboard.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVStyleTemplate.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class EditorGuiTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    previous_sink_ = SetBeepSink([this](uint32_t) { ++beeps; });
    while (style.TextStyles()->Count() < 3) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Style.Include(fsBold);
    style.TextStyles()->Items(2)->Unicode = true;
    while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
  }
  void TearDown() override { SetBeepSink(std::move(previous_sink_)); }
  TBeepSink previous_sink_;

  std::unique_ptr<TDocViewEdit> Make(const std::vector<std::string>& paras) {
    auto e = std::make_unique<TDocViewEdit>();
    e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    e->SetStyle(&style);
    e->resize(300, 200);
    e->HandleNeeded();
    for (const auto& p : paras) e->RVData->AddTextItem(p, 0, 0);
    e->Format();
    return e;
  }
  static std::string Dump(TCustomDocViewEdit& e) {
    std::string out;
    TRVEditRVData* d = e.EditData();
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      TCustomRVItemInfo* it = d->GetItem(i);
      if (i > 0) out += it->GetSameAsPrev() ? "+" : "|";
      out += it->StyleNo == rvsTab ? std::string("<tab>") : d->GetItemTextRaw(i);
      if (it->StyleNo > 0) out += "/s" + std::to_string(it->StyleNo);
    }
    return out;
  }
  static void Post(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, key, mods, text));
  }
  TRVStyle style{nullptr};
  int beeps = 0;
};

TEST_F(EditorGuiTest, KeysThroughTheEventQueue) {
  struct Key {
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<std::string> doc;
    int32_t item, offs;
    std::vector<Key> keys;
    const char* dump;
    const char* caret;
    int beeps;
  };
  const std::vector<Case> cases = {
      {"typing", {"ab"}, 0, 3, {{Qt::Key_X, Qt::NoModifier, "x"}, {Qt::Key_Y, Qt::NoModifier, "y"}}, "abxy", "0:5", 0},
      {"enter and backspace",
       {"abcd"},
       0,
       3,
       {{Qt::Key_Return, Qt::NoModifier, ""}, {Qt::Key_Backspace, Qt::NoModifier, ""}, {Qt::Key_Backspace, Qt::NoModifier, ""}},
       "acd",
       "0:2",
       0},
      {"shift+left selects, typing replaces",
       {"abcd"},
       0,
       4,
       {{Qt::Key_Left, Qt::ShiftModifier, ""}, {Qt::Key_Left, Qt::ShiftModifier, ""}, {Qt::Key_Z, Qt::NoModifier, "z"}},
       "azd",
       "0:3",
       0},
      {"ctrl+backspace", {"one two"}, 0, 8, {{Qt::Key_Backspace, Qt::ControlModifier, ""}}, "one ", "0:5", 0},
      {"delete at the end joins", {"ab", "cd"}, 0, 3, {{Qt::Key_Delete, Qt::NoModifier, ""}}, "abcd", "0:3", 0},
      {"ctrl+z undoes the typing", {"ab"}, 0, 3,
       {{Qt::Key_X, Qt::NoModifier, "x"}, {Qt::Key_Z, Qt::ControlModifier, ""}}, "ab", "0:3", 0},
      {"tab is typed as a tab item", {"ab"}, 0, 3, {{Qt::Key_Tab, Qt::NoModifier, ""}}, "ab+<tab>", "1:1", 0},
      {"down on the last line", {"ab"}, 0, 2, {{Qt::Key_Down, Qt::NoModifier, ""}}, "ab", "0:2", 0},
      {"a character missing from the code page", {"ab"}, 0, 3, {{Qt::Key_unknown, Qt::NoModifier, "\u4e2d"}}, "ab?",
       "0:4", 0},
  };
  for (const Case& c : cases) {
    auto e = Make(c.doc);
    e->EditData()->SetCaretAt(c.item, c.offs);
    for (const Key& k : c.keys) Post(e.get(), k.key, k.mods, QString::fromUtf8(k.text));
    QCoreApplication::processEvents();
    EXPECT_EQ(Dump(*e), c.dump) << c.name;
    EXPECT_EQ(std::to_string(e->CaretItemIndex()) + ":" + std::to_string(e->CaretItemOffset()), c.caret) << c.name;
    EXPECT_EQ(beeps, c.beeps) << c.name;
    beeps = 0;
  }
}

// The editor's own shortcuts and the typed-character hook, through the event queue: a tab
// types the style sheet's spaces when it asks for them, Ctrl+Tab types a tab even in an
// editor that leaves Tab alone, Alt+Backspace undoes (Shift: redoes), Alt with a character
// types nothing (AltGr does), Ctrl+Down and Ctrl+Up
// scroll and leave the caret, and OnKeyPress may change or swallow a character.
TEST_F(EditorGuiTest, ShortcutsAndTheTypedCharacterHook) {
  struct Case {
    const char* name;
    std::function<void(TDocViewEdit&)> setup;
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    const char* dump;
    const char* caret;
  };
  const auto none = [](TDocViewEdit&) {};
  const std::vector<Case> cases = {
      {"tab with four spaces in a tab", [&](TDocViewEdit&) { style.SpacesInTab = 4; }, {{Qt::Key_Tab, Qt::NoModifier}},
       "ab    ", "0:7"},
      {"tab replaces the selection",
       [&](TDocViewEdit& e) {
         style.SpacesInTab = 2;
         e.EditData()->SetSelectionBounds(0, 1, 0, 2);
       },
       {{Qt::Key_Tab, Qt::NoModifier}}, "  b", "0:3"},
      {"ctrl+tab without want-tabs", [](TDocViewEdit& e) { e.EditorOptions.Exclude(rvoWantTabs); },
       {{Qt::Key_Tab, Qt::ControlModifier}}, "ab+<tab>", "1:1"},
      {"tab without want-tabs", [](TDocViewEdit& e) { e.EditorOptions.Exclude(rvoWantTabs); },
       {{Qt::Key_Tab, Qt::NoModifier}}, "ab", "0:3"},
      {"alt+backspace undoes", none, {{Qt::Key_X, Qt::NoModifier}, {Qt::Key_Backspace, Qt::AltModifier}}, "ab", "0:3"},
      {"shift+alt+backspace redoes", none,
       {{Qt::Key_X, Qt::NoModifier},
        {Qt::Key_Backspace, Qt::AltModifier},
        {Qt::Key_Backspace, Qt::AltModifier | Qt::ShiftModifier}},
       "abx", "0:4"},
      // Alt with a character key is a menu accelerator, never typed; Ctrl+Alt (AltGr) types.
      {"alt+x types nothing", none, {{Qt::Key_X, Qt::AltModifier}}, "ab", "0:3"},
      {"altgr+x types", none, {{Qt::Key_X, Qt::AltModifier | Qt::ControlModifier}}, "abx", "0:4"},
      {"OnKeyPress changes a character",
       [](TDocViewEdit& e) { e.OnKeyPress = [](TCustomDocView*, char16_t& k) { k = k == u'x' ? u'y' : k; }; },
       {{Qt::Key_X, Qt::NoModifier}}, "aby", "0:4"},
      {"OnKeyPress swallows a character", [](TDocViewEdit& e) { e.OnKeyPress = [](TCustomDocView*, char16_t& k) { k = 0; }; },
       {{Qt::Key_X, Qt::NoModifier}, {Qt::Key_Tab, Qt::NoModifier}}, "ab", "0:3"},
  };
  for (const Case& c : cases) {
    style.SpacesInTab = 0;
    auto e = Make({"ab"});
    e->EditData()->SetCaretAt(0, 3);
    c.setup(*e);
    for (const auto& [key, mods] : c.keys) {
      const QString text = key == Qt::Key_X ? QStringLiteral("x") : QString();
      Post(e.get(), key, mods, text);
      QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(Dump(*e), c.dump) << c.name;
    EXPECT_EQ(std::to_string(e->CaretItemIndex()) + ":" + std::to_string(e->CaretItemOffset()), c.caret) << c.name;
  }
  style.SpacesInTab = 0;

  // Ctrl+Down scrolls one step and leaves the caret; Ctrl+Up scrolls back.
  std::vector<std::string> lines(60, "line");
  auto e = Make(lines);
  e->EditData()->SetCaretAt(0, 1);
  ASSERT_EQ(e->VPos, 0);
  Post(e.get(), Qt::Key_Down, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_GT(e->VPos, 0);
  EXPECT_EQ(e->CaretItemIndex(), 0);
  Post(e.get(), Qt::Key_Up, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(e->VPos, 0);
  EXPECT_EQ(e->CaretItemIndex(), 0);
}

// The control's key events: OnKeyDown hears every press once, a character key's too, before
// the editor acts, and a key it clears is not acted on (the character of a character key is
// still typed); OnKeyUp hears every release. The viewer's keyboard scroll obeys it as well.
TEST_F(EditorGuiTest, KeyEventsComeBeforeTheControlActs) {
  auto e = Make({"abc"});
  e->EditData()->SetCaretAt(0, 2);
  std::vector<std::string> heard;
  const auto name = [](const char* what, int key, TShiftState shift) {
    return std::string(what) + " " + std::to_string(key) + ((shift & ssShift) ? "+shift" : "");
  };
  e->OnKeyDown = [&](TCustomDocView*, int& key, TShiftState shift) {
    heard.push_back(name("down", key, shift));
    if (key == Qt::Key_Right) key = 0;
  };
  e->OnKeyUp = [&](TCustomDocView*, int& key, TShiftState shift) { heard.push_back(name("up", key, shift)); };
  Post(e.get(), Qt::Key_Right);
  Post(e.get(), Qt::Key_Left, Qt::ShiftModifier);
  Post(e.get(), Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QCoreApplication::postEvent(e.get(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x"));
  QCoreApplication::processEvents();
  const std::vector<std::string> expected = {name("down", Qt::Key_Right, 0), name("down", Qt::Key_Left, ssShift),
                                             name("down", Qt::Key_X, 0), name("up", Qt::Key_X, 0)};
  EXPECT_EQ(heard, expected);
  // Right was cleared and moved nothing; Shift+Left selected "a", which the x replaced.
  EXPECT_EQ(Dump(*e), "xbc");
  EXPECT_EQ(e->CaretItemOffset(), 2);
  // A control that takes another's events hears its keys too.
  TDocViewEdit other;
  other.AssignEvents(e.get());
  int key = Qt::Key_Right;
  ASSERT_TRUE(other.OnKeyDown && other.OnKeyUp);
  other.OnKeyDown(&other, key, 0);
  EXPECT_EQ(key, 0);

  // A read-only viewer scrolls by Page Down unless the handler clears it.
  TCustomDocView v;
  v.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  v.SetStyle(&style);
  v.resize(300, 100);
  v.HandleNeeded();
  for (int i = 0; i < 60; ++i) v.RVData->AddTextItem("line", 0, 0);
  v.Format();
  bool clear = true;
  v.OnKeyDown = [&](TCustomDocView*, int& key, TShiftState) {
    if (clear) key = 0;
  };
  Post(&v, Qt::Key_PageDown);
  QCoreApplication::processEvents();
  EXPECT_EQ(v.VPos, 0);
  clear = false;
  Post(&v, Qt::Key_PageDown);
  QCoreApplication::processEvents();
  EXPECT_GT(v.VPos, 0);
}

// Undo and redo lay out again only the paragraphs they touch while the document keeps its
// width: the draw items of the first and the last paragraph (marked by a shift the layout
// never makes) outlive the step, and the layout equals a fresh one of the whole document. A
// step that changes the document's width formats it whole.
TEST_F(EditorGuiTest, UndoAndRedoReformatOnlyTheTouchedParagraphs) {
  struct Case {
    const char* name;
    std::function<void(TDocViewEdit&)> edit;
    bool width_changes;
  };
  const std::vector<Case> cases = {
      {"typing", [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(5, 3);
         e.EditKeyPress("xy");
       }, false},
      {"enter", [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(5, 3);
         e.EditKeyDown(Qt::Key_Return, 0);
       }, false},
      {"deleting across paragraphs", [](TDocViewEdit& e) {
         e.EditData()->SetSelectionBounds(3, 2, 6, 2);
         e.EditKeyDown(Qt::Key_Delete, 0);
       }, false},
      {"a word wider than the window", [](TDocViewEdit& e) {
         e.EditData()->SetCaretAt(5, 1);
         e.InsertText(std::string(60, 'w'));
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paras;
    for (int i = 0; i < 20; ++i) paras.push_back("word" + std::to_string(i) + " and more");
    auto e = Make(paras);
    TRVEditRVData* d = e->EditData();
    c.edit(*e);
    for (int step = 0; step < 2; ++step) {
      const int32_t first = 0, last = d->DrawLines.Count() - 1;
      d->DrawLines[first]->Left += 1000;
      d->DrawLines[last]->Left += 1000;
      step == 0 ? e->Undo() : e->Redo();
      const int32_t last_now = d->DrawLines.Count() - 1;
      const bool kept = d->DrawLines[first]->Left >= 1000 && d->DrawLines[last_now]->Left >= 1000;
      EXPECT_EQ(kept, !c.width_changes) << (step == 0 ? "undo" : "redo");
      if (d->DrawLines[first]->Left >= 1000) d->DrawLines[first]->Left -= 1000;
      if (d->DrawLines[last_now]->Left >= 1000) d->DrawLines[last_now]->Left -= 1000;
      const auto layout = viewtest::DrawItems(*d);
      const int32_t width = d->DocumentWidth;
      d->ReformatAll(false);
      EXPECT_EQ(viewtest::DrawItems(*d), layout) << (step == 0 ? "undo" : "redo");
      EXPECT_EQ(d->DocumentWidth, width);
    }
  }
}

// A new keyboard language switches a non-Unicode current style to its copy in the language's
// charset (added once, then found again); without rvoAutoSwitchLang or on a Unicode style
// nothing changes.
TEST_F(EditorGuiTest, InputLanguageChangeSwitchesTheCharset) {
  auto e = Make({"ab"});
  e->EditData()->SetCaretAt(0, 3);
  const int32_t count = style.TextStyles()->Count();
  EXPECT_EQ(SendMessage(e->MessageHandle(), WM_INPUTLANGCHANGE, RUSSIAN_CHARSET, 0), 0);  // option off
  EXPECT_EQ(style.TextStyles()->Count(), count);
  e->EditorOptions.Include(rvoAutoSwitchLang);
  const TFontCharset russian = TCustomDocViewEdit::CharsetOfLocale(QLocale(QLocale::Russian));
  EXPECT_EQ(russian, RUSSIAN_CHARSET);
  EXPECT_EQ(SendMessage(e->MessageHandle(), WM_INPUTLANGCHANGE, russian, 0), 1);
  ASSERT_EQ(style.TextStyles()->Count(), count + 1);
  TFontInfo* added = style.TextStyles()->Items(count);
  EXPECT_EQ(e->CurrentTextStyle(), count);
  EXPECT_EQ(added->Charset, RUSSIAN_CHARSET);
  EXPECT_FALSE(added->Standard);
  e->SetCurrentTextStyle(0);
  EXPECT_EQ(SendMessage(e->MessageHandle(), WM_INPUTLANGCHANGE, russian, 0), 1);
  EXPECT_EQ(style.TextStyles()->Count(), count + 1);  // found, not added again
  EXPECT_EQ(e->CurrentTextStyle(), count);
  e->SetCurrentTextStyle(2);  // Unicode
  EXPECT_EQ(SendMessage(e->MessageHandle(), WM_INPUTLANGCHANGE, GREEK_CHARSET, 0), 0);
  EXPECT_EQ(e->CurrentTextStyle(), 2);
  EXPECT_EQ(TCustomDocViewEdit::CharsetOfLocale(QLocale(QLocale::Czech)), EASTEUROPE_CHARSET);
}

// A typed character takes the byte it has in the code page of the style it is typed in (the
// style a keyboard-language switch chose, or one picked by hand), "?" when that code page
// lacks it.
TEST_F(EditorGuiTest, TypedCharactersTakeTheCodePageOfTheirStyle) {
  struct Case {
    const char* name;
    TFontCharset charset;
    const char* typed;  // UTF-8
    const char* text;   // the typed item read back through its style's code page, UTF-8
  } cases[] = {
      {"Czech into the system's code page", DEFAULT_CHARSET, "čř", "čř"},
      {"Russian into a Russian style", RUSSIAN_CHARSET, "жя", "жя"},
      {"Greek into a Greek style", GREEK_CHARSET, "λΩ", "λΩ"},
      {"Czech into a Greek style", GREEK_CHARSET, "ča", "?a"},
  };
  for (const Case& c : cases) {
    auto e = Make({"ab"});
    TFontInfo* st = style.TextStyles()->Add();
    st->Charset = c.charset;
    const int32_t no = style.TextStyles()->Count() - 1;
    e->EditData()->SetCaretAt(0, 3);
    e->SetCurrentTextStyle(no);
    for (QChar ch : QString::fromUtf8(c.typed)) {
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(e.get(), &key);
    }
    TRVEditRVData* d = e->EditData();
    ASSERT_EQ(d->ItemCount(), 2) << c.name;
    EXPECT_EQ(d->GetItem(1)->StyleNo, no) << c.name;
    EXPECT_EQ(RVU_AnsiToUTF8(d->GetStyleCodePage(no), d->GetItemTextRaw(1)), c.text) << c.name;
  }
}

// In an active window with another control to go to, Tab still reaches an editor that
// wants tabs (it types a tab item and keeps the focus); without rvoWantTabs the focus moves
// on to the next control.
TEST_F(EditorGuiTest, TabInAnActiveWindowIsTypedWhenTheEditorWantsTabs) {
  for (bool want : {true, false}) {
    SCOPED_TRACE(want);
    QWidget form;
    form.resize(400, 300);
    auto e = Make({"ab"});
    e->setParent(&form);
    auto* next = new QWidget(&form);
    next->setFocusPolicy(Qt::StrongFocus);
    next->setGeometry(0, 250, 20, 10);
    if (!want) e->EditorOptions.Exclude(rvoWantTabs);
    form.show();
    form.activateWindow();
    QCoreApplication::processEvents();
    if (!form.isActiveWindow()) GTEST_SKIP() << "the platform activates no window";
    e->setFocus();
    e->EditData()->SetCaretAt(0, 3);
    Post(e.get(), Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(Dump(*e), want ? "ab+<tab>" : "ab");
    EXPECT_EQ(QApplication::focusWidget(), want ? static_cast<QWidget*>(e.get()) : next);
    e->setParent(nullptr);
  }
}

TEST_F(EditorGuiTest, ReadOnlyOrARefusingOnChangingMakesEveryCommandBeep) {
  const std::string path = ::testing::TempDir() + "/rvedit_gui.txt";
  {
    std::ofstream f(path);
    f << "file";
  }
  const std::vector<std::pair<const char*, std::function<void(TDocViewEdit&)>>> commands = {
      {"InsertText", [](TDocViewEdit& e) { e.InsertText("x"); }},
      {"InsertUnicodeText", [](TDocViewEdit& e) { e.InsertUnicodeText(std::string("x\0", 2)); }},
      {"InsertTextFromFile", [&](TDocViewEdit& e) { EXPECT_TRUE(e.InsertTextFromFile(path)); }},
      {"InsertTab", [](TDocViewEdit& e) { EXPECT_FALSE(e.InsertTab()); }},
      {"InsertRVFFromStream",
       [](TDocViewEdit& e) {
         TMemoryStream s;
         EXPECT_TRUE(e.InsertRVFFromStream(s));
       }},
      {"InsertRTFFromStream",
       [](TDocViewEdit& e) {
         TMemoryStream s;
         s.WriteBuffer("{\\rtf1 x}", 9);
         s.SetPosition(0);
         EXPECT_TRUE(e.InsertRTFFromStream(s));
       }},
      {"SetSelectionTextStyle", [](TDocViewEdit& e) { e.SetSelectionTextStyle(1); }},
      {"SetSelectionParaStyle", [](TDocViewEdit& e) { e.SetSelectionParaStyle(1); }},
      {"DeleteSelection",
       [](TDocViewEdit& e) {
         e.EditData()->SetSelectionBounds(0, 1, 0, 2);
         e.DeleteSelection();
         e.Deselect();
       }},
      {"typed key", [](TDocViewEdit& e) { e.EditKeyPress("x"); }},
      {"Enter", [](TDocViewEdit& e) { e.EditKeyDown(Qt::Key_Return, 0); }},
      {"Backspace", [](TDocViewEdit& e) { e.EditKeyDown(Qt::Key_Backspace, 0); }},
      {"Delete", [](TDocViewEdit& e) { e.EditKeyDown(Qt::Key_Delete, 0); }},
  };
  for (int mode = 0; mode < 2; ++mode) {
    auto e = Make({"ab", "cd"});
    e->EditData()->SetCaretAt(0, 2);
    int changes = 0;
    e->OnChange = [&](TCustomDocViewEdit*) { ++changes; };
    if (mode == 0)
      e->SetReadOnly(true);
    else
      e->OnChanging = [](TCustomDocViewEdit*, bool& can_edit) { can_edit = false; };
    for (auto& [name, run] : commands) {
      beeps = 0;
      run(*e);
      EXPECT_EQ(beeps, 1) << name << (mode ? " (OnChanging)" : " (ReadOnly)");
      EXPECT_EQ(Dump(*e), "ab|cd") << name;
    }
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(e->Modified);
    EXPECT_EQ(e->EditData()->UndoList->Count(), 0);
  }
  // Undo and Redo refuse in read-only mode only.
  auto e = Make({"ab"});
  e->EditData()->SetCaretAt(0, 3);
  e->InsertText("x");
  e->SetReadOnly(true);
  beeps = 0;
  e->Undo();
  e->Redo();
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(Dump(*e), "abx");
  e->SetReadOnly(false);
  e->OnChanging = [](TCustomDocViewEdit*, bool& can_edit) { can_edit = false; };
  e->Undo();
  EXPECT_EQ(Dump(*e), "ab");
  std::remove(path.c_str());
}

// An application's OnChanging hears of each command once, whatever the command does inside:
// a click on Bold must not ask twice. A style conversion without a selection only restyles
// what is typed next and asks nothing.
TEST_F(EditorGuiTest, EveryCommandAsksOnChangingOnce) {
  const std::string path = ::testing::TempDir() + "/rvedit_asks.txt";
  {
    std::ofstream f(path);
    f << "file";
  }
  TRVStyleTemplate* bold = style.StyleTemplates()->Add();
  bold->ValidTextProperties = {rvfiBold};
  bold->TextStyle.Style.Include(fsBold);
  struct Case {
    const char* name;
    bool select;
    std::function<void(TDocViewEdit&)> run;
    int asks;
  };
  const std::vector<Case> cases = {
      {"InsertText", false, [](TDocViewEdit& e) { e.InsertText("x"); }, 1},
      {"InsertUnicodeText", false, [](TDocViewEdit& e) { e.InsertUnicodeText(std::string("x\0", 2)); }, 1},
      {"InsertTextFromFile", false, [&](TDocViewEdit& e) { e.InsertTextFromFile(path); }, 1},
      {"InsertTab", false, [](TDocViewEdit& e) { e.InsertTab(); }, 1},
      {"InsertRTFFromStream", true,
       [](TDocViewEdit& e) {
         TMemoryStream s;
         s.WriteBuffer("{\\rtf1 x}", 9);
         s.SetPosition(0);
         e.InsertRTFFromStream(s);
       },
       1},
      {"SetSelectionTextStyle with a selection", true, [](TDocViewEdit& e) { e.SetSelectionTextStyle(1); }, 1},
      {"SetSelectionTextStyle at the caret", false, [](TDocViewEdit& e) { e.SetSelectionTextStyle(1); }, 1},
      {"SetSelectionParaStyle", true, [](TDocViewEdit& e) { e.SetSelectionParaStyle(1); }, 1},
      {"ApplyTextTemplate", true, [](TDocViewEdit& e) { e.ApplyTextTemplate(0, false); }, 1},
      {"ApplyParaTemplate", true, [](TDocViewEdit& e) { e.ApplyParaTemplate(0); }, 1},
      {"ConvertTextStyles with a selection", true, [](TDocViewEdit& e) { e.ConvertTextStyles(1); }, 1},
      {"ConvertTextStyles at the caret", false, [](TDocViewEdit& e) { e.ConvertTextStyles(1); }, 0},
      {"ConvertParaStyles", true, [](TDocViewEdit& e) { e.ConvertParaStyles(1); }, 1},
      {"DeleteSelection", true, [](TDocViewEdit& e) { e.DeleteSelection(); }, 1},
      {"CutToClipboard", true, [](TDocViewEdit& e) { e.CutToClipboard(); }, 1},
      {"Paste", false,
       [](TDocViewEdit& e) {
         Clipboard().SetAsText("pasted");
         e.Paste();
       },
       1},
      {"typed key", false, [](TDocViewEdit& e) { e.EditKeyPress("x"); }, 1},
      {"Backspace", false, [](TDocViewEdit& e) { e.EditKeyDown(Qt::Key_Backspace, 0); }, 1},
  };
  TMemoryClipboard board;
  TClipboard* previous_board = SetClipboard(&board);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Make({"abcd", "ef"});
    e->OnStyleConversion = [](TCustomDocViewEdit*, int32_t, int32_t user_data, bool, int32_t& n) { n = user_data; };
    e->OnParaStyleConversion = [](TCustomDocViewEdit*, int32_t, int32_t user_data, bool, int32_t& n) {
      n = user_data;
    };
    if (c.select)
      e->EditData()->SetSelectionBounds(0, 2, 0, 4);
    else
      e->EditData()->SetCaretAt(0, 3);
    int asks = 0, changes = 0;
    e->OnChanging = [&](TCustomDocViewEdit* sender, bool&) {
      EXPECT_EQ(sender, e.get());
      ++asks;
    };
    e->OnChange = [&](TCustomDocViewEdit*) { ++changes; };
    const std::string before = Dump(*e);
    c.run(*e);
    EXPECT_EQ(asks, c.asks);
    if (c.asks > 0)
      EXPECT_TRUE(Dump(*e) != before || e->CurrentTextStyle() != 0 || e->EditData()->GetItem(0)->ParaNo != 0)
          << "the command did nothing";
    else
      EXPECT_EQ(e->CurrentTextStyle(), 1);  // the next typed text takes the converted style
  }
  SetClipboard(previous_board);
  std::remove(path.c_str());
}

// A stream or file insertion answers false only when loading failed: an editor that refused
// the change (read-only, or a selection that may not be deleted) answers true, so that the
// application does not report an unreadable file. A file that cannot be opened leaves its
// error code in the RTF read properties.
TEST_F(EditorGuiTest, RefusedInsertionsAnswerTrueAndFailedLoadsFalse) {
  const std::string dir = ::testing::TempDir();
  const std::string txt = dir + "/rvedit_ins.txt", rtf = dir + "/rvedit_ins.rtf", rvf = dir + "/rvedit_ins.rvf",
                    missing = dir + "/rvedit_no_such_file.rtf";
  {
    std::ofstream(txt) << "file";
    std::ofstream(rtf) << "{\\rtf1 rtf}";
    auto src = Make({"rvf"});
    TFileStream out(rvf, fmCreate);
    ASSERT_TRUE(src->RVData->SaveRVFToStream(out, false, nullptr, nullptr, clNone));
  }
  while (style.TextStyles()->Count() < 4) style.TextStyles()->Add();
  style.TextStyles()->Items(3)->Protection.Include(rvprModifyProtect);
  auto rvf_stream = [](TDocViewEdit& e, const std::string& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    return e.InsertRVFFromStream(s);
  };
  struct Case {
    const char* name;
    int refusal;  // 0 none, 1 read-only, 2 a protected selection
    std::function<bool(TDocViewEdit&)> run;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"read-only, InsertTextFromFile", 1, [&](TDocViewEdit& e) { return e.InsertTextFromFile(txt); }, true},
      {"read-only, InsertRTFFromFile", 1, [&](TDocViewEdit& e) { return e.InsertRTFFromFile(rtf); }, true},
      {"read-only, InsertRVFFromFile", 1, [&](TDocViewEdit& e) { return e.InsertRVFFromFile(rvf); }, true},
      {"protected selection, InsertRVFFromFile", 2, [&](TDocViewEdit& e) { return e.InsertRVFFromFile(rvf); },
       true},
      {"protected selection, InsertRTFFromFile", 2, [&](TDocViewEdit& e) { return e.InsertRTFFromFile(rtf); },
       true},
      {"InsertTextFromFile of a missing file", 0, [&](TDocViewEdit& e) { return e.InsertTextFromFile(missing); },
       false},
      {"InsertRTFFromFile of a missing file", 0, [&](TDocViewEdit& e) { return e.InsertRTFFromFile(missing); },
       false},
      {"InsertRVFFromFile of a missing file", 0, [&](TDocViewEdit& e) { return e.InsertRVFFromFile(missing); },
       false},
      {"InsertRVFFromStream of bad bytes", 0, [&](TDocViewEdit& e) { return rvf_stream(e, "not a document\r\n"); },
       false},
      {"InsertRTFFromFile", 0, [&](TDocViewEdit& e) { return e.InsertRTFFromFile(rtf); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Make({"ab"});
    e->RVData->AddTextItem("lock", 3, 0);
    e->Format();
    if (c.refusal == 2)
      e->EditData()->SetSelectionBounds(1, 2, 1, 4);
    else
      e->EditData()->SetCaretAt(0, 3);
    if (c.refusal == 1) e->SetReadOnly(true);
    beeps = 0;
    EXPECT_EQ(c.run(*e), c.answer);
    if (c.refusal) {
      EXPECT_EQ(beeps, 1);
      EXPECT_EQ(Dump(*e), "ab|lock/s3");
    }
  }
  // The error code of a file that could not be opened, and of one that was read.
  auto e = Make({"ab"});
  EXPECT_FALSE(e->InsertRTFFromFile(missing));
  EXPECT_EQ(e->RTFReadProperties()->ErrorCode, 8);
  EXPECT_TRUE(e->InsertRTFFromFile(rtf));
  EXPECT_EQ(e->RTFReadProperties()->ErrorCode, 0);
  for (const std::string& p : {txt, rtf, rvf}) std::remove(p.c_str());
}

TEST_F(EditorGuiTest, PropertiesAndNotifications) {
  auto e = Make({"ab"});
  EXPECT_EQ(e->UndoLimit(), -1);
  EXPECT_TRUE(e->EditorOptions.Contains(rvoWantTabs));
  EXPECT_TRUE(e->EditorOptions.Contains(rvoCtrlJumps));
  EXPECT_EQ(e->TabNavigation(), rvtnNone);
  try {
    e->SetTabNavigation(rvtnTab);
    FAIL() << "no error";
  } catch (const EDocViewError& x) {
    EXPECT_STREQ(x.what(), "Not supported in editor");
  }
  EXPECT_NO_THROW(e->SetTabNavigation(rvtnNone));

  int changes = 0, text_style_events = 0;
  e->OnChange = [&](TCustomDocViewEdit* s) {
    EXPECT_EQ(s, e.get());
    ++changes;
  };
  e->OnCurTextStyleChanged = [&](TCustomDocViewEdit*) { ++text_style_events; };
  e->EditData()->SetCaretAt(0, 3);
  e->InsertText("x\r\ny");
  EXPECT_EQ(changes, 1);  // one notification per command
  EXPECT_TRUE(e->Modified);
  EXPECT_EQ(Dump(*e), "abx|y");
  e->Undo();
  EXPECT_EQ(Dump(*e), "ab");
  EXPECT_EQ(e->EditData()->RedoList->Count(), 1);  // Undo keeps the redo list
  e->Redo();
  EXPECT_EQ(Dump(*e), "abx|y");
  e->SetCurrentTextStyle(1);
  e->SetCurrentTextStyle(1);
  EXPECT_EQ(text_style_events, 1);
  EXPECT_EQ(e->CurrentTextStyle(), 1);

  // Bold on the middle of a word, then one Undo.
  auto w = Make({"abcde"});
  w->EditData()->SetSelectionBounds(0, 2, 0, 4);
  w->SetSelectionTextStyle(1);
  EXPECT_EQ(Dump(*w), "a+bc/s1+de");
  w->Undo();
  EXPECT_EQ(Dump(*w), "abcde");

  // AssignEvents copies neither OnChange nor OnChanging.
  auto other = Make({"z"});
  other->AssignEvents(e.get());
  EXPECT_FALSE(other->OnChange);
  EXPECT_TRUE(other->OnCurTextStyleChanged);
}

// An edit hides the smart-popup button (its item may be gone); a right click while the
// caret lies in a misspelled word asks for the menu below that word's line.
TEST_F(EditorGuiTest, SmartPopupAndMenuPositionFollowTheCaret) {
  auto e = Make({"hello wrld", "second", "third"});
  // The button stands at the caret's item, whatever item it was asked for.
  e->EditData()->SetCaretAt(1, 3);
  e->ShowSmartPopup(nullptr, 0);
  ASSERT_NE(e->SmartPopupButton(), nullptr);
  EXPECT_EQ(e->SmartPopupButton()->ItemNo, 1);
  const TRVDrawLineInfo* second = e->EditData()->DrawLines[1];
  EXPECT_EQ(e->SmartPopupButton()->x(), second->Left + second->Width - e->EditData()->GetHOffs());
  QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
  QCoreApplication::sendEvent(e.get(), &key);
  EXPECT_EQ(Dump(*e), "hello wrld|sexcond|third");
  EXPECT_EQ(e->SmartPopupButton(), nullptr);

  TRVEditRVData* d = e->EditData();
  d->GetItem(0)->AddMisspelling(7, 4);  // "wrld"
  std::vector<int32_t> ys;
  e->OnContextPopup = [&](TCustomDocView*, TPoint pt, bool& handled) {
    ys.push_back(pt.Y);
    handled = true;
  };
  const TRVDrawLineInfo* first = d->DrawLines[0];
  auto right_click = [&](const QPointF& at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, e->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(e.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, e->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(e.get(), &release);
  };
  // The right button puts the caret where it is released; in "wrld" the menu comes below
  // the line, elsewhere where the mouse is.
  struct Case {
    int32_t offs;  // a character of the first line: the click goes just behind it
    bool in_word;
  } cases[] = {{8, true}, {10, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offs);
    d->SetCaretAt(0, c.offs);
    int32_t x = 0, y = 0;
    d->GetCaretClientPos(x, y);
    const QPointF at(x + 1, first->Top + 2 - d->GetVOffs());
    d->SetCaretAt(2, 1);
    ys.clear();
    right_click(at);
    EXPECT_EQ(d->CurItemNo(), 0);
    ASSERT_EQ(ys.size(), 1u);
    EXPECT_EQ(ys[0], c.in_word ? first->Top + first->Height - d->GetVOffs() : static_cast<int32_t>(at.y()));
  }
}

// Changing a picture's size lays out again only its own paragraph while the document keeps
// its width, and the whole document once the picture is wider than the text area.
TEST_F(EditorGuiTest, ResizingAnItemFormatsItsParagraphOnly) {
  auto e = Make({"one", "two", "three"});
  TRVEditRVData* d = e->EditData();
  d->SetCaretAt(1, 4);
  ASSERT_TRUE(e->InsertPicture("pic", std::make_unique<TBitmap>(20, 10), 0));  // item 2, in "two"
  ASSERT_EQ(d->GetItem(2)->StyleNo, rvsPicture);
  TRVDrawLineInfo* first = d->DrawLines[0];
  TRVDrawLineInfo* last = d->DrawLines[d->DrawLines.Count() - 1];
  const int32_t last_top = last->Top;
  e->ChangeItemExtraIntProperty(2, 4, 30, true);  // height 10 -> 30
  ASSERT_EQ(d->DrawLines[0], first);  // the untouched paragraphs keep their draw items
  ASSERT_EQ(d->DrawLines[d->DrawLines.Count() - 1], last);
  EXPECT_EQ(last->Top, last_top + 20);
  e->Undo();
  EXPECT_EQ(d->DrawLines[d->DrawLines.Count() - 1]->Top, last_top);
  // Wider than the text area: the document gets wider.
  const int32_t doc_width = d->DocumentWidth;
  e->ChangeItemExtraIntProperty(2, 3, 600, true);
  EXPECT_GT(d->DocumentWidth, doc_width);
  EXPECT_GE(d->DocumentWidth, 600);
  e->Undo();
  EXPECT_EQ(d->DocumentWidth, doc_width);
}

TEST_F(EditorGuiTest, ItemCommandsUndoAndPendingTypes) {
  style.SpacesInTab = 2;
  auto e = Make({"abcd"});
  e->EditData()->SetCaretAt(0, 3);
  EXPECT_TRUE(e->InsertTaggedText("x\ty", TRVTag::FromInt(7)));
  TRVEditRVData* d = e->EditData();
  ASSERT_EQ(d->ItemCount(), 3);
  EXPECT_EQ(d->GetItemTextRaw(1), "x  y");  // a tab became SpacesInTab spaces
  EXPECT_EQ(d->GetItem(1)->Tag.Int, 7);
  EXPECT_EQ(e->PendingUndoType(), rvutInsert);
  EXPECT_TRUE(e->InsertPicture("pic", std::make_unique<TBitmap>(20, 10), 0));
  EXPECT_EQ(d->GetItem(2)->StyleNo, rvsPicture);
  EXPECT_EQ(e->GetCurrentItem(), d->GetItem(2));
  e->ChangeItemExtraIntProperty(2, 3, 40, true);  // the picture's width
  int32_t w = 0;
  ASSERT_TRUE(d->GetItem(2)->GetExtraIntProperty(3, w));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(e->PendingUndoType(), rvutModifyItem);
  e->Undo();
  d->GetItem(2)->GetExtraIntProperty(3, w);
  EXPECT_NE(w, 40);
  e->Undo();
  e->Undo();
  EXPECT_EQ(Dump(*e), "abcd");
  EXPECT_EQ(e->PendingUndoType(), rvutNone);
  EXPECT_EQ(e->PendingRedoType(), rvutInsert);
  // The edit-control messages.
  EXPECT_EQ(SendMessage(e->MessageHandle(), EM_CANREDO, 0, 0), 1);
  EXPECT_EQ(SendMessage(e->MessageHandle(), EM_CANUNDO, 0, 0), 0);
  EXPECT_EQ(SendMessage(e->MessageHandle(), EM_REDO, 0, 0), 1);
  EXPECT_EQ(SendMessage(e->MessageHandle(), EM_CANUNDO, 0, 0), 1);
  EXPECT_EQ(SendMessage(e->MessageHandle(), WM_UNDO, 0, 0), 1);
  e->DiscardUndoHistory();
  EXPECT_EQ(e->PendingRedoType(), rvutNone);
  // Deleting unused styles renumbers the current style and drops the history.
  while (style.TextStyles()->Count() < 6) style.TextStyles()->Add();
  e->SetCurrentTextStyle(5);
  style.TextStyles()->Items(5)->Style.Include(fsItalic);
  e->InsertText("z");
  EXPECT_EQ(e->PendingUndoType(), rvutInsert);
  d->DeleteUnusedStyles(true, false, false);
  EXPECT_EQ(e->PendingUndoType(), rvutNone);
  EXPECT_LT(e->CurrentTextStyle(), style.TextStyles()->Count());
  EXPECT_TRUE(style.TextStyles()->Items(e->CurrentTextStyle())->Style.Contains(fsItalic));
}

TEST_F(EditorGuiTest, StyleTemplates) {
  TRVStyleTemplate* t = style.StyleTemplates()->Add();
  t->ValidParaProperties1 = {rvpiFirstIndent};
  t->ParaStyle.FirstIndent = 17;
  t->ValidTextProperties = {rvfiBold};
  t->TextStyle.Style.Include(fsBold);
  auto e = Make({"abcd", "ef"});
  const int32_t paras = style.ParaStyles()->Count();
  e->EditData()->SetCaretAt(0, 2);
  e->ApplyParaTemplate(0);
  TRVEditRVData* d = e->EditData();
  ASSERT_EQ(style.ParaStyles()->Count(), paras + 1);  // no existing style matched
  EXPECT_EQ(d->GetItem(0)->ParaNo, paras);
  EXPECT_EQ(style.ParaStyles()->Items(paras)->FirstIndent, 17);
  EXPECT_FALSE(style.ParaStyles()->Items(paras)->Standard);
  EXPECT_EQ(d->GetItem(1)->ParaNo, 0);
  e->Undo();
  EXPECT_EQ(d->GetItem(0)->ParaNo, 0);
  // The whole paragraph of the caret takes the text template.
  e->EditData()->SetCaretAt(1, 1);
  e->ApplyTextTemplate(0, true);
  EXPECT_TRUE(style.TextStyles()->Items(d->GetItem(1)->StyleNo)->Style.Contains(fsBold));
  EXPECT_EQ(d->GetItem(0)->StyleNo, 0);
  e->Undo();
  EXPECT_EQ(d->GetItem(1)->StyleNo, 0);
}

// The edit-control selection message of the editor: without a selection it answers the
// caret's position (start and end alike), as an edit control does, also after the caret was
// moved by keys or text was typed; with a selection its two ends in either direction.
TEST_F(EditorGuiTest, TheEditSelectionMessageAnswersTheCaretWithoutASelection) {
  struct Case {
    const char* name;
    std::function<void(TDocViewEdit&)> act;
    int32_t start, end;
  };
  const std::vector<Case> cases = {
      {"caret placed inside the first paragraph", [](TDocViewEdit& e) { e.EditData()->SetCaretAt(0, 3); }, 2, 2},
      {"End on the first line", [](TDocViewEdit& e) { e.EditKeyDown(Qt::Key_End, 0); }, 6, 6},
      {"Down and Right into the second paragraph",
       [](TDocViewEdit& e) {
         e.EditKeyDown(Qt::Key_Down, 0);
         e.EditKeyDown(Qt::Key_Home, 0);
         e.EditKeyDown(Qt::Key_Right, 0);
       },
       8, 8},
      {"typed characters", [](TDocViewEdit& e) { e.EditKeyDown(Qt::Key_Right, 0), e.InsertText("xy"); }, 3, 3},
      {"Shift+Right twice", [](TDocViewEdit& e) {
         e.EditKeyDown(Qt::Key_Right, 0);
         e.EditKeyDown(Qt::Key_Right, ssShift);
         e.EditKeyDown(Qt::Key_Right, ssShift);
       }, 1, 3},
      {"Shift+Left twice from the second paragraph", [](TDocViewEdit& e) {
         e.EditKeyDown(Qt::Key_Down, 0);
         e.EditKeyDown(Qt::Key_Home, 0);
         e.EditKeyDown(Qt::Key_Left, ssShift);
         e.EditKeyDown(Qt::Key_Left, ssShift);
       }, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Make({"abcdef", "gh"});
    e->show();
    c.act(*e);
    int32_t start = -1, end = -1;
    e->EMGetSel(&start, &end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

TEST_F(EditorGuiTest, ACellEditorInPlaceTakesInsertedText) {
  style.DefUnicodeStyle = 2;
  auto outer = Make({"outer"});
  auto cell = Make({"cell"});
  outer->SetInplaceEditor(cell.get());
  cell->EditData()->SetCaretAt(0, 5);
  outer->InsertText("A");
  outer->InsertUnicodeText(std::string("B\0", 2));
  EXPECT_EQ(Dump(*outer), "outer");
  TRVEditRVData* d = cell->EditData();
  EXPECT_EQ(d->GetItemTextRaw(0), "cellA");
  ASSERT_EQ(d->ItemCount(), 2);
  EXPECT_EQ(d->GetItem(1)->StyleNo, 2);  // switched to the Unicode style
  EXPECT_EQ(d->GetItemTextRaw(1), std::string("B\0", 2));
  EXPECT_EQ(outer->CurrentTextStyle(), 2);  // the innermost editor's
  // Undo goes to the cell while it has something to undo.
  outer->Undo();
  outer->Undo();
  EXPECT_EQ(Dump(*cell), "cell");
  EXPECT_EQ(Dump(*outer), "outer");
  // Then the cell editor closes first and the main document undoes afterwards.
  outer->SetInplaceEditor(nullptr);
  outer->EditData()->SetCaretAt(0, 6);
  outer->InsertText("!");
  outer->SetInplaceEditor(cell.get());
  outer->Undo();
  EXPECT_EQ(Dump(*outer), "outer!");  // not inside this call
  Application()->ProcessMessages();
  EXPECT_EQ(Dump(*outer), "outer");
  EXPECT_EQ(outer->GetInplaceEditor(), nullptr);
}

// Keys typed into a table cell ask the main editor's OnChanging once each, as keys in the
// main document do: the cell editor's own checks inside a command ask no more.
TEST_F(EditorGuiTest, KeysInACellAskTheMainEditorOnce) {
  auto e = Make({"x"});
  auto* t = new TRVTableItemInfo(e->EditData(), 1, 1);
  t->GetCells(0, 0)->Clear();
  t->GetCells(0, 0)->AddTextItem("abc", 0, 0);
  e->AddItem("", t);
  e->Format();
  e->EMSetSel(5, 5);  // after "ab" in the cell: its editor opens
  TCustomDocViewEdit* cell = e->InplaceEdit();
  ASSERT_NE(cell, nullptr);
  int asks = 0;
  e->OnChanging = [&](TCustomDocViewEdit*, bool&) { ++asks; };
  struct Case {
    const char* name;
    int key;
    const char* text;
    const char* content;
  };
  for (const Case& c : {Case{"typed key", Qt::Key_Z, "z", "abzc"}, Case{"Backspace", Qt::Key_Backspace, "", "abc"},
                        Case{"Delete", Qt::Key_Delete, "", "ab"}, Case{"Enter", Qt::Key_Return, "", "ab|"}}) {
    SCOPED_TRACE(c.name);
    asks = 0;
    Post(cell, c.key, Qt::NoModifier, QString::fromUtf8(c.text));
    QCoreApplication::processEvents();
    EXPECT_EQ(Dump(*cell), c.content);
    EXPECT_EQ(asks, 1);
  }
}

TEST_F(EditorGuiTest, RandomKeySessionsKeepLayoutCaretAndUndo) {
  struct Key {
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
  };
  const std::vector<Key> keys = {
      {Qt::Key_A, Qt::NoModifier, "a"},        {Qt::Key_Space, Qt::NoModifier, " "},
      {Qt::Key_B, Qt::ShiftModifier, "B"},     {Qt::Key_Return, Qt::NoModifier, ""},
      {Qt::Key_Return, Qt::ShiftModifier, ""}, {Qt::Key_Backspace, Qt::NoModifier, ""},
      {Qt::Key_Backspace, Qt::ControlModifier, ""}, {Qt::Key_Delete, Qt::NoModifier, ""},
      {Qt::Key_Left, Qt::NoModifier, ""},      {Qt::Key_Left, Qt::ShiftModifier, ""},
      {Qt::Key_Right, Qt::ShiftModifier, ""},  {Qt::Key_Right, Qt::ControlModifier, ""},
      {Qt::Key_Up, Qt::NoModifier, ""},        {Qt::Key_Down, Qt::ShiftModifier, ""},
      {Qt::Key_Home, Qt::NoModifier, ""},      {Qt::Key_End, Qt::ShiftModifier, ""},
      {Qt::Key_Z, Qt::ControlModifier, ""},    {Qt::Key_Y, Qt::ControlModifier, ""},
      {Qt::Key_Tab, Qt::NoModifier, ""},       {Qt::Key_unknown, Qt::NoModifier, "\u010d"},
  };
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed);
    auto e = Make({"one two three four five six", "seven", "eight nine"});
    e->resize(120, 200);
    e->Format();
    e->EditData()->SetCaretAt(0, 4);
    const std::string start = Dump(*e);
    std::string log;
    for (int step = 0; step < 150; ++step) {
      const size_t k = rng() % keys.size();
      log += std::to_string(k) + " ";
      Post(e.get(), keys[k].key, keys[k].mods, QString::fromUtf8(keys[k].text));
      QCoreApplication::processEvents();
      TRVEditRVData* d = e->EditData();
      ASSERT_GE(d->CaretOffs, 0) << log;
      ASSERT_LT(d->CaretOffs, static_cast<int32_t>(d->CharPositions.size())) << log;
      const auto partial = viewtest::DrawItems(*d);
      const int32_t ci = d->CurItemNo(), co = d->OffsetInCurItem();
      int32_t s1, s2, e1, e2;
      const bool sel = d->SelectionExists(false);
      d->GetSelBounds(s1, e1, s2, e2, false);
      e->Format();
      ASSERT_EQ(viewtest::DrawItems(*d), partial) << log;
      d->SetCaretAt(ci, co);
      if (sel) d->StoreSelectionBounds(s1, e1, s2, e2);
    }
    while (e->EditData()->RedoList->Count() > 0) e->Redo();
    const std::string end = Dump(*e);
    while (e->EditData()->UndoList->Count() > 0) e->Undo();
    EXPECT_EQ(Dump(*e), start) << log;
    while (e->EditData()->RedoList->Count() > 0) e->Redo();
    EXPECT_EQ(Dump(*e), end) << log;
  }
}

// Deleting the unused styles keeps the current text and paragraph styles, which no item uses
// yet (they style what is typed next), and renumbers them with the others.
TEST_F(EditorGuiTest, DeletingUnusedStylesKeepsTheCurrentStyles) {
  while (style.TextStyles()->Count() < 5) style.TextStyles()->Add();
  style.TextStyles()->Items(3)->Style.Include(fsItalic);
  style.TextStyles()->Items(4)->Style.Include(fsUnderline);
  while (style.ParaStyles()->Count() < 4) style.ParaStyles()->Add();
  style.ParaStyles()->Items(2)->Alignment = rvaCenter;
  for (int32_t i = 1; i < style.TextStyles()->Count(); ++i) style.TextStyles()->Items(i)->Standard = false;
  for (int32_t i = 1; i < style.ParaStyles()->Count(); ++i) style.ParaStyles()->Items(i)->Standard = false;
  auto e = Make({"ab"});
  e->EditData()->GetItem(0)->StyleNo = 4;
  e->Format();
  e->EditData()->SetCaretAt(0, 2);
  e->SetCurrentTextStyle(3);
  e->SetCurrentParaStyle(2);
  e->RVData->DeleteUnusedStyles(true, true, true);
  // Text styles 0, 3 (italic) and 4 (underlined) stay; paragraph styles 0 and 2 (centred).
  ASSERT_EQ(style.TextStyles()->Count(), 3);
  ASSERT_EQ(style.ParaStyles()->Count(), 2);
  EXPECT_EQ(e->CurrentTextStyle(), 1);
  EXPECT_TRUE(style.TextStyles()->Items(e->CurrentTextStyle())->Style.Contains(fsItalic));
  EXPECT_EQ(e->CurrentParaStyle(), 1);
  EXPECT_EQ(style.ParaStyles()->Items(e->CurrentParaStyle())->Alignment, rvaCenter);
  EXPECT_EQ(e->EditData()->GetItem(0)->StyleNo, 2);
  // What is typed now has them.
  Post(e.get(), Qt::Key_X, Qt::NoModifier, "x");
  QCoreApplication::processEvents();
  EXPECT_EQ(Dump(*e), "a/s2+x/s1+b/s2");
}

// Undo and Redo, called from elsewhere in the window (a toolbar button, a menu), give the
// editor the focus back, also when there was nothing to take back.
TEST_F(EditorGuiTest, UndoAndRedoGiveTheEditorTheFocus) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* other = new QLineEdit(&window);
  auto* e = new TDocViewEdit(&window);
  e->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  e->SetStyle(&style);
  layout->addWidget(other);
  layout->addWidget(e);
  window.resize(300, 300);
  window.show();
  window.activateWindow();
  e->RVData->AddTextItem("ab", 0, 0);
  e->Format();
  e->EditData()->SetCaretAt(0, 3);
  e->InsertText("x");
  for (const auto& command : {std::function<void()>([&] { e->Undo(); }), std::function<void()>([&] { e->Redo(); }),
                              std::function<void()>([&] { e->Redo(); })}) {
    other->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), other);
    command();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), e);
  }
  EXPECT_EQ(Dump(*e), "abx");
}

// A stream that brings no item, inserted inside a word (an empty native-format stream, RTF that
// fails before its first item), leaves the word whole: no undo step, and the keys work on the
// layout as before.
TEST_F(EditorGuiTest, AStreamThatInsertsNothingLeavesTheWordWhole) {
  struct Case {
    const char* name;
    bool rtf;
    const char* data;
    bool ok;
    int beeps;
  } cases[] = {{"empty native format", false, "", true, 0}, {"RTF failing at once", true, "{\\rtf1 abc", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Make({"xyzw"});
    e->EditData()->SetCaretAt(0, 3);
    beeps = 0;
    TStringStream stream(c.data);
    EXPECT_EQ(c.rtf ? e->InsertRTFFromStream(stream) : e->InsertRVFFromStream(stream), c.ok);
    EXPECT_EQ(beeps, c.beeps);
    EXPECT_EQ(Dump(*e), "xyzw");
    EXPECT_EQ(e->EditData()->UndoList->Count(), 0);
    for (int key : {Qt::Key_End, Qt::Key_Backspace}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(e.get(), &press);
    }
    EXPECT_EQ(Dump(*e), "xyz");
  }
}

}  // namespace
}  // namespace pelvar
namespace pelvar {
namespace {

// An editor keeps its vertical bar, disabled, while the document fits, from the moment its
// window is made: also in a new empty editor, and after a border change makes the window
// anew, the bar stands and the document is laid out beside it.
TEST_F(EditorGuiTest, TheVerticalBarStandsDisabledFromTheWindowsCreation) {
  auto vertical = [](TCustomDocViewEdit& e) {
    for (QScrollBar* b : e.findChildren<QScrollBar*>())
      if (b->orientation() == Qt::Vertical) return b;
    return static_cast<QScrollBar*>(nullptr);
  };
  TDocViewEdit fresh;
  fresh.SetStyle(&style);
  fresh.resize(300, 200);
  fresh.HandleNeeded();
  ASSERT_NE(vertical(fresh), nullptr);
  EXPECT_TRUE(vertical(fresh)->isVisibleTo(&fresh));
  EXPECT_FALSE(vertical(fresh)->isEnabled());

  auto e = Make({"short"});
  const int32_t width = e->ClientWidth();
  EXPECT_TRUE(vertical(*e)->isVisibleTo(e.get()));
  e->SetBorderStyle(bsNone);
  EXPECT_TRUE(vertical(*e)->isVisibleTo(e.get()));
  EXPECT_FALSE(vertical(*e)->isEnabled());
  EXPECT_EQ(e->ClientWidth(), width + 2);  // only the border's two pixels
}

}  // namespace
}  // namespace pelvar
