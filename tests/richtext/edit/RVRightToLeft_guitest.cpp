// Right-to-left text with the DejaVu fonts through Qt (offscreen): Hebrew and Arabic
// paragraphs are painted as Qt itself draws those strings (in visual order, Arabic letters
// joined, the draw item as wide as the shaped text, a selected part highlighted and a misspelt
// word underlined where its letters stand); in an editor the caret stops stand
// where Qt's layout puts them, Left and Right keys move through Hebrew as it is seen and a
// click at its right edge puts the caret before its first letter; a table in a right-to-left
// paragraph is mirrored, and a point in a cell finds that cell; in a right-to-left paragraph read
// from RTF, the marks of shown spaces and no-break spaces stand in the spaces as Qt lays the
// text out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>
#include <map>

#include "platform/codepage.h"
#include "platform/qt/qt_canvas.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/edit/cell_editors.h"
#include "tests/richtext/view/codepage_words.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

const std::u16string kHebrew = u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";  // "peace, world"
const std::u16string kArabic = u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";

// Code pages that hold Hebrew or Arabic letters: the Windows, DOS and ISO pages of the two
// scripts, UTF-8, GB18030 and UTF-7; and Hebrew with points in its Windows page, where the
// conversion library reads a letter and its point as one character (U+FB2A, U+FB2E).
// Mixed: a Latin word and digits inside the right-to-left words; embedded: the same with
// left-to-right and right-to-left embeddings and their ends (LRE, RLE, PDF) where the page has them.
enum TMix { kPure, kMixed, kEmbedded };
struct TRightToLeftRow {
  uint32_t cp;
  bool pointed;
  TMix mix = kPure;
};
const TRightToLeftRow kRightToLeftRows[] = {
    {1255, false},          {1256, false},         {862, false},          {708, false},          {28596, false},
    {28598, false},         {65001, false},        {54936, false},        {65000, false},        {1255, true},
    {1255, false, kMixed},  {1256, false, kMixed}, {862, false, kMixed},  {708, false, kMixed},  {28598, false, kMixed},
    {65000, false, kMixed}, {65001, false, kEmbedded}, {54936, false, kEmbedded}, {65000, false, kEmbedded}};

// The row's right-to-left text with a Latin word and digits inside, or embeddings.
std::u16string MixedText(const std::u16string& t, TMix mix) {
  const size_t space = t.find(u' ');
  if (mix == kMixed) return t.substr(0, space) + u" abc 123 " + t.substr(space + 1);
  if (mix == kEmbedded) return t.substr(0, space) + u" \u202Aab \u202B" + t.substr(0, 2) + u"\u202C 12\u202C " + t.substr(space + 1);
  return t;
}

// The Hebrew (or else Arabic) paragraph in the row's code page: its text as the conversion
// library reads the bytes, its bytes and the UTF-16 place (0-based) of each byte place that
// stands between two characters. Text empty when the page has neither.
struct TCodePageSample {
  std::u16string Text;
  std::string Bytes;
  std::map<int32_t, int32_t> UnitOfByte;
};
TCodePageSample RightToLeftSample(const TRightToLeftRow& row) {
  const uint32_t cp = row.cp;
  TCodePageSample s;
  const std::u16string pointed = u"\u05E9\u05C1\u05DC\u05D5\u05DD \u05D0\u05B7\u05D1\u05D0";
  if (row.pointed) {
    s.Text = RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, codepage_words::WriteCodePageWhole(cp, pointed)));
    if (s.Text.size() >= pointed.size()) s.Text.clear();  // read as it was written: nothing joined
  }
  for (const std::u16string& whole : {kHebrew, kArabic}) {
    const std::u16string t = MixedText(whole, row.mix);
    if (!row.pointed && s.Text.empty() &&
        RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, codepage_words::WriteCodePageWhole(cp, t))) == t)
      s.Text = t;
  }
  if (s.Text.empty()) return s;
  s.Bytes = codepage_words::WriteCodePageWhole(cp, row.pointed ? pointed : s.Text);
  int32_t byte = 0, unit = 0;
  s.UnitOfByte[0] = 0;
  for (const TIconvChar& c : RVU_CodePageChars(cp, s.Bytes)) {
    byte += static_cast<int32_t>(c.Bytes);
    unit += static_cast<int32_t>(c.Units);
    s.UnitOfByte[byte] = unit;
  }
  return s;
}

class RightToLeftTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    // Paragraph style 1 reads right to left.
    while (style.ParaStyles()->Count() < 2) style.ParaStyles()->Add();
    style.ParaStyles()->Items(1)->BiDiMode = rvbdRightToLeft;
    style.TextStyles()->Items(0)->Unicode = true;
  }
  static void AddWide(TCustomRVData& d, const std::u16string& text, int32_t para) {
    auto* item = new TRVTextItemInfo(&d);
    item->StyleNo = 0;
    item->ParaNo = para;
    item->ItemOptions.Include(rvioUnicodeText);
    d.AddItem(RVU_WideStringToRawUnicode(WideString(text)), item);
  }
  template <class TView>
  std::unique_ptr<TView> Make(const std::vector<std::u16string>& paras, int32_t para = 1) {
    auto v = std::make_unique<TView>();
    v->SetStyle(&style);
    v->resize(400, 200);
    v->HandleNeeded();
    for (const auto& p : paras) AddWide(*v->RVData, p, para);
    v->Format();
    return v;
  }
  // The canvas font of text style 0.
  TFont StyleFont() {
    TQtImageCanvas c(4, 4);
    style.ApplyStyle(c, 0, rvbdRightToLeft, false);
    TFont f;
    f.Assign(c.Font());
    return f;
  }
  static void Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(w, &press);
  }
  // Text style 1: style 0's font for text held in the document's code page.
  void AddCodePageStyle() {
    while (style.TextStyles()->Count() < 2) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Assign(style.TextStyles()->Items(0));
    style.TextStyles()->Items(1)->Unicode = false;
    style.TextStyles()->Items(1)->Charset = DEFAULT_CHARSET;
  }
  TRVStyle style{nullptr};
};

// Each paragraph painted by the viewer against the same string drawn by Qt at the draw
// item's place: the same pixels. (Drawn one glyph per character in logical order, Hebrew
// came out mirrored and Arabic unjoined and wider than the shaped text.)
TEST_F(RightToLeftTest, HebrewAndArabicArePaintedAsQtDrawsThem) {
  auto v = Make<TCustomDocView>({kHebrew, kArabic});
  TCustomRVFormattedData* d = v->RVData.get();
  ASSERT_EQ(d->DrawLines.Count(), 2);
  TQtImageCanvas painted(400, 200, clWhite);
  d->PaintTo(painted, TRect{0, 0, 400, 200});
  const TFont font = StyleFont();
  const QFont qfont = TQtTextMetrics::ToQFont(font);
  const QFontMetrics fm(qfont);
  const std::u16string texts[] = {kHebrew, kArabic};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TRVDrawLineInfo* di = d->DrawLines[i];
    const QString s = QString::fromUtf16(texts[i].data(), static_cast<qsizetype>(texts[i].size()));
    EXPECT_EQ(di->Width, fm.horizontalAdvance(s));
    QImage expected(400, 200, QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
      QPainter p(&expected);
      p.setFont(qfont);
      p.setPen(Qt::black);
      p.setLayoutDirection(Qt::RightToLeft);
      p.drawText(QPointF(di->Left, di->Top + fm.ascent()), s);
    }
    int32_t differing = 0, inked = 0;
    for (int32_t y = di->Top; y < di->Top + di->Height; ++y)
      for (int32_t x = 0; x < 400; ++x) {
        const bool a = qGray(painted.Image().pixel(x, y)) < 128, b = qGray(expected.pixel(x, y)) < 128;
        inked += b;
        differing += a != b;
      }
    EXPECT_GT(inked, 50);
    EXPECT_LE(differing, inked / 20) << "of " << inked << " inked pixels";
  }
}

// The first two letters of the Hebrew paragraph selected: the selection is painted over
// their place at its right end, not over the two leftmost glyphs.
TEST_F(RightToLeftTest, APartlySelectedRunIsHighlightedWhereItsLettersStand) {
  auto v = Make<TCustomDocView>({kHebrew});
  TCustomRVFormattedData* d = v->RVData.get();
  d->SetSelectionBounds(0, 1, 0, 3);
  TQtImageCanvas painted(400, 200, clWhite);
  d->PaintTo(painted, TRect{0, 0, 400, 200});
  TRVDrawLineInfo* di = d->DrawLines[0];
  int32_t lo = INT32_MAX, hi = -1;
  for (int32_t y = di->Top; y < di->Top + di->Height; ++y)
    for (int32_t x = 0; x < 400; ++x) {
      const QRgb p = painted.Image().pixel(x, y);
      if (qRed(p) != qBlue(p)) {  // the selection's colour, not white, black or grey
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
  ASSERT_GE(hi, 0);
  EXPECT_GT(lo, di->Left + di->Width / 2);
  EXPECT_LE(hi, di->Left + di->Width);
}

// A misspelt Hebrew word is underlined where its letters stand: the first word of the
// paragraph at the right end, the second at the left (measured from the text's start, both
// marks stood on the wrong side).
TEST_F(RightToLeftTest, AMisspellingMarkStandsUnderItsWordInRightToLeftText) {
  struct Case {
    int32_t start, length;
    bool right_half;
  };
  for (const Case& c : {Case{1, 4, true}, Case{6, 4, false}}) {
    SCOPED_TRACE(c.start);
    auto v = Make<TCustomDocView>({kHebrew});
    TCustomRVFormattedData* d = v->RVData.get();
    d->GetItem(0)->AddMisspelling(c.start, c.length);
    TQtImageCanvas painted(400, 200, clWhite);
    d->PaintTo(painted, TRect{0, 0, 400, 200});
    TRVDrawLineInfo* di = d->DrawLines[0];
    int32_t lo = INT32_MAX, hi = -1;
    for (int32_t y = di->Top; y < di->Top + di->Height + 2; ++y)
      for (int32_t x = 0; x < 400; ++x) {
        const QRgb p = painted.Image().pixel(x, y);
        if (qRed(p) > 160 && qGreen(p) < 100 && qBlue(p) < 100) {  // the mark's red
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
    ASSERT_GE(hi, 0);
    const int32_t middle = di->Left + di->Width / 2;
    if (c.right_half) {
      EXPECT_GT(lo, middle);
      EXPECT_LE(hi, di->Left + di->Width);
    } else {
      EXPECT_GE(lo, di->Left);
      EXPECT_LT(hi, middle);
    }
  }
}

// The caret in a Hebrew word: its first position stands at the word's right edge; Left moves
// it on to the next letter (to the left), Right back; End's stop is at the left edge; a click
// near the right edge puts the caret before the first letter.
TEST_F(RightToLeftTest, CaretStopsKeysAndClicksFollowTheVisualOrder) {
  auto e = Make<TDocViewEdit>({kHebrew});
  TRVEditRVData* d = e->EditData();
  TRVDrawLineInfo* di = d->DrawLines[0];
  const int32_t right = di->Left + di->Width, left = di->Left;
  d->SetCaretAt(0, 1);
  EXPECT_NEAR(d->CaretStop().Left, right, 1);
  Key(e.get(), Qt::Key_Left);
  EXPECT_EQ(e->CaretItemOffset(), 2);
  const int32_t after_one = d->CaretStop().Left;
  EXPECT_LT(after_one, right - 3);
  Key(e.get(), Qt::Key_Left);
  EXPECT_EQ(e->CaretItemOffset(), 3);
  EXPECT_LT(d->CaretStop().Left, after_one);
  Key(e.get(), Qt::Key_Right);
  Key(e.get(), Qt::Key_Right);
  EXPECT_EQ(e->CaretItemOffset(), 1);
  d->SetCaretAt(0, static_cast<int32_t>(kHebrew.size()) + 1);
  EXPECT_NEAR(d->CaretStop().Left, left, 1);
  // A click two pixels inside the right edge.
  const QPointF p(right - 2 - d->GetHOffs(), di->Top + 5 - d->GetVOffs());
  QMouseEvent press(QEvent::MouseButtonPress, p, e->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(e.get(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, e->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(e.get(), &release);
  EXPECT_EQ(e->CaretItemOffset(), 1);
}

// One long item on a line that does not wrap, in a left-to-right paragraph: each caret stop
// (SetCaretAt, as a click or a key puts the caret) stands where one layout of the whole item
// puts it: a mark that ends no embedding (the item starts inside one opened in the item before),
// a joiner that ends the item's last word, letters joined to nothing before a space.
TEST_F(RightToLeftTest, CaretStopsOfALongUnwrappedItemStandWhereItsWholeLayoutPutsThem) {
  style.ParaStyles()->Items(0)->Options = {rvpaoNoWrap};
  auto repeat = [](const std::u16string& word, size_t length, const std::u16string& tail) {
    std::u16string s;
    while (s.size() < length) s += word;
    return s + tail;
  };
  const std::u16string rows[] = {
      repeat(u"\u202C\u05D0 ab ", 600, u""),
      repeat(u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 ", 600, u"\u0645\u06CC\u200C"),
      repeat(u"\u0628\u200D ", 600, u""),
  };
  const QFont font = TQtTextMetrics::ToQFont(StyleFont());
  for (const std::u16string& text : rows) {
    SCOPED_TRACE(Utf16ToUtf8(text.substr(0, 8)));
    auto e = Make<TDocViewEdit>({text}, 0);
    TRVEditRVData* d = e->EditData();
    ASSERT_EQ(d->DrawLines.Count(), 1);
    const TRVDrawLineInfo* di = d->DrawLines[0];
    QTextLayout layout(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), font);
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine().setLineWidth(1000000);
    layout.endLayout();
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t differ = 0, first = -1, last_valid = 0;
    for (int32_t i = 0; i <= n; ++i) {
      if (i == 0 || i == n || layout.isValidCursorPosition(i)) last_valid = i;
      d->SetCaretAt(0, i + 1);
      const int32_t expected = di->Left + static_cast<int32_t>(std::lround(layout.lineAt(0).cursorToX(last_valid)));
      if (d->CaretStop().Left != expected) {
        ++differ;
        if (first < 0) first = i;
      }
    }
    EXPECT_EQ(differ, 0) << "first at offset " << first;
  }
}

// A table of two columns in a right-to-left paragraph has its first column on the right.
TEST_F(RightToLeftTest, ATableInARightToLeftParagraphIsMirrored) {
  for (int32_t para : {0, 1}) {
    SCOPED_TRACE(para);
    auto v = Make<TCustomDocView>({kHebrew});
    auto* table = new TRVTableItemInfo(v->RVData.get(), 1, 2);
    table->ParaNo = para;
    for (int32_t c = 0; c < 2; ++c) {
      table->GetCells(0, c)->Clear();
      AddWide(*table->GetCells(0, c), c == 0 ? u"\u05D0" : u"\u05D1", para);
    }
    table->GetCells(0, 0)->BestWidth = 100;
    table->GetCells(0, 1)->BestWidth = 50;
    v->RVData->AddItem("", table);
    v->Format();
    TRVTableCellData* first = table->GetCells(0, 0);
    TRVTableCellData* second = table->GetCells(0, 1);
    // A point inside each cell finds that cell.
    for (int32_t c = 0; c < 2; ++c) {
      TRVTableCellData* cell = table->GetCells(0, c);
      int32_t row = -1, col = -1;
      EXPECT_TRUE(table->FindCellAt(cell->Left + cell->Width / 2, cell->Top + 3, row, col));
      EXPECT_EQ(col, c);
    }
    if (para == 1) {
      EXPECT_GT(first->Left, second->Left);
      // The same border spacing on the right as on the left.
      EXPECT_EQ(table->GetWidth() - (first->Left + first->Width), second->Left);
    } else {
      EXPECT_LT(first->Left, second->Left);
    }
  }
}

// A canvas that keeps the text calls it gets (position and text) besides drawing them.
class TTextCallCanvas : public TQtImageCanvas {
 public:
  using TQtImageCanvas::TQtImageCanvas;
  struct Call {
    int32_t x, y;
    std::u16string text;
  };
  std::vector<Call> calls;

 protected:
  void Record(const char* op, std::vector<int32_t> args, const WideString* text,
              const std::vector<int32_t>*) override {
    if (std::string(op) == "TextOutW" && text && args.size() >= 2) calls.push_back({args[0], args[1], *text});
  }
};

// Right-to-left paragraphs (rtlpar) of Hebrew with a point (a mark joined to its letter),
// Arabic with vowel marks and a no-break space, and Latin words among them, shown with
// special characters: every space's "·" and the no-break space's "°" is drawn inside the
// cell that Qt's layout of the draw item's text gives that space, also on the lines of a
// wrapped paragraph. (Placed from the text's logical order, the marks fell into the letters
// and left spaces between reordered runs without a mark.)
TEST_F(RightToLeftTest, SpaceMarksStandInTheSpacesOfRightToLeftText) {
  struct Case {
    const char* name;
    const char* rtf_text;
    int width;
  };
  const Case cases[] = {
      {"Hebrew with a Latin word", "\\u1513?\\u1464?\\u1500?\\u1493?\\u1501? \\u1506?\\u1493?\\u1500?\\u1501? abc def \\u1513?\\u1500?\\u1493?\\u1501?",
       400},
      {"the same wrapped", "\\u1513?\\u1464?\\u1500?\\u1493?\\u1501? \\u1506?\\u1493?\\u1500?\\u1501? abc def \\u1513?\\u1500?\\u1493?\\u1501?",
       110},
      {"Arabic with vowel marks and a no-break space",
       "\\u1605?\\u1614?\\u1585?\\u1581?\\u1614?\\u1576?\\u1575? \\u1576?\\u1575?\\u1604?\\u160?\\u1593?\\u1575?\\u1604?\\u1605? xyz "
       "\\u1593?\\u1575?\\u1604?\\u1605?",
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = std::make_unique<TCustomDocView>();
    v->SetStyle(&style);
    v->resize(c.width, 200);
    v->HandleNeeded();
    const std::string rtf = std::string("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\rtlpar ") + c.rtf_text + "\\par}";
    TRVRTFReaderProperties p;
    p.TextStyleMode = rvrsAddIfNeeded;
    p.ParaStyleMode = rvrsAddIfNeeded;
    p.UnicodeMode = rvruOnlyUnicode;
    TStringStream in(rtf);
    int32_t index = 0;
    ASSERT_EQ(p.ReadRTFFromStream(in, v->RVData.get(), index), rtf_ec_OK);
    v->Options.Include(rvoShowSpecialCharacters);
    v->Format();
    TCustomRVFormattedData* d = v->RVData.get();
    ASSERT_EQ(d->GetParaBiDiMode(d->GetItem(0)->ParaNo), rvbdRightToLeft);
    if (c.width < 200) ASSERT_GE(d->DrawLines.Count(), 2);
    TTextCallCanvas painted(c.width, 200, clWhite);
    d->PaintTo(painted, TRect{0, 0, c.width, 200});
    int32_t spaces = 0, marks = 0;
    for (int32_t i = 0; i < d->DrawLines.Count(); ++i) {
      TRVDrawLineInfo* di = d->DrawLines[i];
      const WideString all = RVU_RawUnicodeToWideString(d->GetItemTextRaw(di->ItemNo));
      const std::u16string text = all.substr(static_cast<size_t>(di->Offs - 1), static_cast<size_t>(di->Length));
      // Where Qt puts each character of the draw item's text, read right to left.
      TQtImageCanvas probe(4, 4);
      style.ApplyStyle(probe, d->GetItem(di->ItemNo)->StyleNo, rvbdRightToLeft, false);
      QTextLayout layout(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())),
                         TQtTextMetrics::ToQFont(probe.Font()));
      QTextOption option;
      option.setTextDirection(Qt::RightToLeft);
      option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
      layout.setTextOption(option);
      layout.beginLayout();
      QTextLine line = layout.createLine();
      line.setLineWidth(100000);
      layout.endLayout();
      const int32_t x0 = di->Left + di->SpaceBefore;
      for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != u' ' && text[k] != 0xA0) continue;
        ++spaces;
        const double a = line.cursorToX(static_cast<int>(k)), b = line.cursorToX(static_cast<int>(k) + 1);
        const std::u16string mark = text[k] == u' ' ? u"\u00B7" : u"\u00B0";
        // The mark is centred on the space (a mark wider than its space reaches out of it).
        const double half = QFontMetricsF(TQtTextMetrics::ToQFont(probe.Font()))
                                .horizontalAdvance(QString::fromUtf16(mark.data(), 1)) / 2;
        bool found = false;
        for (const auto& call : painted.calls)
          if (call.text == mark && call.y == di->Top && call.x + half >= x0 + std::min(a, b) - 1 &&
              call.x + half <= x0 + std::max(a, b) + 1)
            found = true;
        EXPECT_TRUE(found) << "line " << i << ", space at " << k << ", cell " << x0 + std::min(a, b) << ".."
                           << x0 + std::max(a, b);
      }
    }
    for (const auto& call : painted.calls) marks += call.text == u"\u00B7" || call.text == u"\u00B0";
    EXPECT_GE(spaces, 2);
    EXPECT_EQ(marks, spaces);
  }
}


// Hebrew or Arabic held in a code page (the Hebrew and Arabic pages of Windows, DOS and ISO,
// UTF-8, GB18030, UTF-7) is drawn as Qt lays it out, as the same text held in UTF-16 is: a
// click at every x of it finds the place the UTF-16 item's click finds there, the caret stop
// of every place stands where the UTF-16 item's does, and Left and Right step through the
// places as they do there; in a right-to-left and a left-to-right paragraph, in the main text,
// an open cell editor and a nested cell's.
TEST_F(RightToLeftTest, CodePageTextIsHitAndStoppedAsTheSameTextInUTF16) {
  AddCodePageStyle();
  for (const TRightToLeftRow& row : kRightToLeftRows) {
    const uint32_t cp = row.cp;
    const TCodePageSample sample = RightToLeftSample(row);
    ASSERT_FALSE(sample.Text.empty()) << "code page " << cp;
    const std::u16string& text = sample.Text;
    const std::string& bytes = sample.Bytes;
    std::map<int32_t, int32_t> unit_of_byte = sample.UnitOfByte;
    style.DefCodePage = cp;
    for (int32_t para : {1, 0})
      for (edittest::TEditorPlace where : {edittest::kBody, edittest::kCell, edittest::kNestedCell}) {
        SCOPED_TRACE("code page " + std::to_string(cp) + (row.pointed ? " pointed" : "") + " mix " + std::to_string(row.mix) + ", paragraph " +
                     std::to_string(para) + ", editor " + std::to_string(where));
        std::unique_ptr<TDocViewEdit> ue, ne;
        TCustomDocViewEdit* u = edittest::OpenEditorAt(
            where, &style, nullptr, 400, 200, [&](TCustomRVData& d) { AddWide(d, text, para); }, [] { Pump(); }, ue);
        TCustomDocViewEdit* n = edittest::OpenEditorAt(
            where, &style, nullptr, 400, 200, [&](TCustomRVData& d) { d.AddTextItem(bytes, 1, para); },
            [] { Pump(); }, ne);
        ASSERT_TRUE(u && n);
        TRVEditRVData* ud = u->EditData();
        TRVEditRVData* nd = n->EditData();
        ASSERT_EQ(ud->DrawLines.Count(), nd->DrawLines.Count());
        TRVDrawLineInfo* ui = ud->DrawLines[0];
        TRVDrawLineInfo* ni = nd->DrawLines[0];
        ASSERT_EQ(ni->Left, ui->Left);
        ASSERT_EQ(ni->Width, ui->Width);
        // A click at every x across the text and a little beyond its ends.
        for (int32_t x = ui->Left - 3; x <= ui->Left + ui->Width + 3; ++x) {
          int32_t uf = -1, uo = -1, nf = -1, no = -1;
          ud->FindDrawItemAtPos(x, ui->Top + 1, uf, uo, false);
          nd->FindDrawItemAtPos(x, ni->Top + 1, nf, no, false);
          ASSERT_TRUE(uf == 0 && nf == 0) << "x " << x;
          ASSERT_TRUE(unit_of_byte.count(no - 1)) << "x " << x << ": inside a character, byte " << no - 1;
          EXPECT_EQ(unit_of_byte[no - 1], uo - 1) << "x " << x;
        }
        // The caret at every place, and a step left and right from it.
        for (const auto& [byte, unit] : unit_of_byte) {
          n->SetSelectionBounds(0, byte + 1, 0, byte + 1);
          u->SetSelectionBounds(0, unit + 1, 0, unit + 1);
          EXPECT_EQ(nd->CaretStop().Left, ud->CaretStop().Left) << "place " << unit;
          for (int key : {Qt::Key_Left, Qt::Key_Right}) {
            n->SetSelectionBounds(0, byte + 1, 0, byte + 1);
            u->SetSelectionBounds(0, unit + 1, 0, unit + 1);
            Key(n, key);
            Key(u, key);
            const int32_t nb = n->CaretItemOffset() - 1;
            ASSERT_TRUE(unit_of_byte.count(nb)) << "place " << unit << ": inside a character, byte " << nb;
            EXPECT_EQ(unit_of_byte[nb], u->CaretItemOffset() - 1)
                << "place " << unit << (key == Qt::Key_Left ? ", Left" : ", Right");
          }
          // Shift with an arrow selects from the place to where the arrow goes; Home and End.
          for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End}) {
            const Qt::KeyboardModifiers shift =
                key == Qt::Key_Left || key == Qt::Key_Right ? Qt::ShiftModifier : Qt::NoModifier;
            n->SetSelectionBounds(0, byte + 1, 0, byte + 1);
            u->SetSelectionBounds(0, unit + 1, 0, unit + 1);
            Key(n, key, shift);
            Key(u, key, shift);
            int32_t nsi, nso, nei, neo, usi, uso, uei, ueo;
            nd->GetSelBoundsEx(nsi, nso, nei, neo, false);
            ud->GetSelBoundsEx(usi, uso, uei, ueo, false);
            ASSERT_TRUE(unit_of_byte.count(nso - 1) && unit_of_byte.count(neo - 1))
                << "place " << unit << ", key " << key << ": inside a character";
            EXPECT_EQ(unit_of_byte[nso - 1], uso - 1) << "place " << unit << ", key " << key;
            EXPECT_EQ(unit_of_byte[neo - 1], ueo - 1) << "place " << unit << ", key " << key;
          }
        }
      }
  }
}


// The same paragraph held in a code page and in UTF-16, in a viewer: a selected part and a
// misspelt word are painted over the same pixels (where the letters stand as Qt lays the text
// out), and a point at every x finds the same word.
TEST_F(RightToLeftTest, CodePageTextIsSelectedMarkedAndReadAsTheSameTextInUTF16) {
  AddCodePageStyle();
  for (const TRightToLeftRow& row : kRightToLeftRows) {
    const uint32_t cp = row.cp;
    const TCodePageSample sample = RightToLeftSample(row);
    ASSERT_FALSE(sample.Text.empty()) << "code page " << cp;
    style.DefCodePage = cp;
    std::map<int32_t, int32_t> byte_of_unit;
    for (const auto& [byte, unit] : sample.UnitOfByte) byte_of_unit[unit] = byte;
    const int32_t n = static_cast<int32_t>(sample.Text.size());
    struct TRange {
      int32_t from, to;  // UTF-16 places, 0-based
      bool misspelt;
    };
    const size_t space = sample.Text.find(u' ');
    const int32_t sp = static_cast<int32_t>(space);
    const TRange ranges[] = {{0, 2, false}, {0, sp, false}, {sp + 1, n, false}, {2, n - 2, false},
                             {0, sp, true}, {sp + 1, n, true}};
    for (int32_t para : {1, 0})
      for (const TRange& r : ranges) {
        SCOPED_TRACE("code page " + std::to_string(cp) + (row.pointed ? " pointed" : "") + " mix " + std::to_string(row.mix) + ", paragraph " +
                     std::to_string(para) + ", places " + std::to_string(r.from) + ".." + std::to_string(r.to) +
                     (r.misspelt ? " misspelt" : ""));
        auto open = [&](bool wide) {
          auto v = std::make_unique<TCustomDocView>();
          v->SetStyle(&style);
          v->resize(400, 200);
          v->HandleNeeded();
          if (wide)
            AddWide(*v->RVData, sample.Text, para);
          else
            v->RVData->AddTextItem(sample.Bytes, 1, para);
          v->Format();
          TCustomRVFormattedData* d = v->RVData.get();
          const auto at = [&](int32_t unit) { return (wide ? unit : byte_of_unit.at(unit)) + 1; };
          if (r.misspelt)
            d->GetItem(0)->AddMisspelling(at(r.from), at(r.to) - at(r.from));
          else
            d->SetSelectionBounds(0, at(r.from), 0, at(r.to));
          return v;
        };
        const auto u = open(true), c = open(false);
        TQtImageCanvas up(400, 200, clWhite), cpainted(400, 200, clWhite);
        u->RVData->PaintTo(up, TRect{0, 0, 400, 200});
        c->RVData->PaintTo(cpainted, TRect{0, 0, 400, 200});
        int32_t differing = 0;
        for (int32_t y = 0; y < 40; ++y)
          for (int32_t x = 0; x < 400; ++x) differing += up.Image().pixel(x, y) != cpainted.Image().pixel(x, y);
        EXPECT_EQ(differing, 0);
        if (r.misspelt || r.from != 0 || r.to != 2) continue;
        TRVDrawLineInfo* di = u->RVData->DrawLines[0];
        for (int32_t x = di->Left; x < di->Left + di->Width; ++x) {
          AnsiString uw, cw;
          int32_t ui = -1, uo = -1, us = -1, ci = -1, co = -1, cs = -1;
          u->RVData->GetWordAt(x, di->Top + 2, uw, ui, uo, us);
          c->RVData->GetWordAt(x, di->Top + 2, cw, ci, co, cs);
          EXPECT_EQ(Utf16ToUtf8(RVU_RawUnicodeToWideString(RVU_AnsiToUnicode(cp, cw))),
                    Utf16ToUtf8(RVU_RawUnicodeToWideString(uw)))
              << "x " << x;
        }
      }
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// The drop caret at every place of right-to-left text stands where the caret of that place
// stands (where Qt's layout puts it): Hebrew and Arabic in UTF-16 and in their code pages, in
// a right-to-left and a left-to-right paragraph, in the main text, an open cell editor and a
// nested cell's.
TEST_F(RightToLeftTest, TheDropCaretStandsWhereTheCaretOfItsPlaceStands) {
  AddCodePageStyle();
  for (const TRightToLeftRow& row : kRightToLeftRows)
    for (const bool utf16 : {true, false}) {
      if (utf16 && (row.cp != 1255 || row.mix != kPure) && (row.cp != 65001 || row.mix != kEmbedded)) continue;
      const TCodePageSample sample = RightToLeftSample(row);
      ASSERT_FALSE(sample.Text.empty()) << "code page " << row.cp;
      style.DefCodePage = row.cp;
      for (int32_t para : {1, 0})
        for (edittest::TEditorPlace where : {edittest::kBody, edittest::kCell, edittest::kNestedCell}) {
          SCOPED_TRACE((utf16 ? std::string("UTF-16 text of code page ") : std::string("code page ")) +
                       std::to_string(row.cp) + (row.pointed ? " pointed" : "") + " mix " + std::to_string(row.mix) +
                       ", paragraph " + std::to_string(para) + ", editor " + std::to_string(where));
          std::unique_ptr<TDocViewEdit> e;
          TCustomDocViewEdit* ed = edittest::OpenEditorAt(
              where, &style, nullptr, 400, 200,
              [&](TCustomRVData& d) {
                if (utf16)
                  AddWide(d, sample.Text, para);
                else
                  d.AddTextItem(sample.Bytes, 1, para);
              },
              [] { Pump(); }, e);
          ASSERT_TRUE(ed);
          TRVEditRVData* d = ed->EditData();
          e->EditData()->BeginDragDropCaret();
          std::vector<int32_t> places;
          if (utf16)
            for (int32_t u = 0; u <= static_cast<int32_t>(sample.Text.size()); ++u) places.push_back(u);
          else
            for (const auto& [byte, unit] : sample.UnitOfByte) places.push_back(byte);
          for (const int32_t place : places) {
            ed->SetSelectionBounds(0, place + 1, 0, place + 1);
            const int32_t stop = d->CaretStop().Left;
            d->SetDragDropCaretPos(0, place + 1);
            TRVDragDropCaretInfo* caret = d->GetDragDropCaretInfo();
            ASSERT_TRUE(caret);
            EXPECT_EQ(caret->X, stop) << "place " << place;
          }
          e->EditData()->EndDragDropCaret();
        }
    }
}

}  // namespace
}  // namespace pelvar
