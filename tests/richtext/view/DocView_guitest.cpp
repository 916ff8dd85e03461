// The scroller and the viewer control as Qt widgets (offscreen): positions in steps and
// pixels, inserted controls far outside the window, the wheel, the step kept within 32000
// scroll units, vertical alignment, the placeholder caption, painting failures, events
// forwarded through posted messages, and the backgrounds on a real image.
#include "richtext/view/DocView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include "platform/qt/qt_canvas.h"
#include "richtext/model/RVBounds.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/view/RVAnimate.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class ViewerGuiTest : public viewtest::TQtSuite {
 protected:
  void TearDown() override { QApplication::setWheelScrollLines(3); }
};

// The wheel through Qt's wheel events: a notch is 120 eighths of a degree, whether it comes
// in one event or in the small pieces of a high-resolution wheel or a touchpad, and an event
// of two notches moves two notches' worth.
TEST_F(ViewerGuiTest, WheelEventsMoveOneNotchPer120) {
  TRVScroller scroller;
  scroller.resize(200, 100);
  scroller.HandleNeeded();
  scroller.UpdateScrollBars(200, 1000, true, true);
  QApplication::setWheelScrollLines(3);  // one notch: 2 steps
  auto wheel = [&](int delta) {
    const QPointF p(50, 50);
    QWheelEvent e(p, scroller.mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&scroller, &e);
  };
  struct Case {
    const char* name;
    std::vector<int> deltas;
    int32_t moved;
  };
  const Case cases[] = {
      {"one notch down", {-120}, 2},
      {"one notch up", {120}, -2},
      {"two notches in one event", {-240}, 4},
      {"eight pieces of a notch", {-15, -15, -15, -15, -15, -15, -15, -15}, 2},
      {"less than a notch", {-60}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scroller.SetVPos(100, false);
    for (int d : c.deltas) wheel(d);
    EXPECT_EQ(scroller.VPos, 100 + c.moved);
    // What is left of a notch does not carry over into the next case.
    for (int d : c.deltas) wheel(-d);
  }
}

// Dragging the vertical bar's thumb with the mouse: with tracking the view follows the thumb,
// without it the view moves when the thumb is let go (the thumb's final position), to the
// same place.
TEST_F(ViewerGuiTest, DraggingTheThumbScrollsWithOrWithoutTracking) {
  int32_t tracked_to = -1;
  for (bool tracking : {true, false}) {
    SCOPED_TRACE(tracking);
    TRVScroller scroller;
    scroller.resize(200, 200);
    scroller.show();
    QApplication::processEvents();
    scroller.HandleNeeded();
    scroller.UpdateScrollBars(180, 1000, true, true);
    scroller.SetTracking(tracking);
    QScrollBar* bar = nullptr;
    for (QScrollBar* b : scroller.findChildren<QScrollBar*>())
      if (b->orientation() == Qt::Vertical) bar = b;
    ASSERT_NE(bar, nullptr);
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    const QPoint thumb =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar).center();
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
      QMouseEvent e(type, QPointF(p), bar->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(bar, &e);
    };
    int32_t scrolled = 0;
    scroller.OnVScrolled = [&](TRVScroller*) { ++scrolled; };
    send(QEvent::MouseButtonPress, thumb, Qt::LeftButton, Qt::LeftButton);
    for (int dy = 10; dy <= 60; dy += 10) send(QEvent::MouseMove, thumb + QPoint(0, dy), Qt::NoButton, Qt::LeftButton);
    if (tracking) {
      EXPECT_GT(scroller.VPos, 0);
      tracked_to = scroller.VPos;
    } else {
      EXPECT_EQ(scroller.VPos, 0);
      EXPECT_EQ(scrolled, 0);
    }
    send(QEvent::MouseButtonRelease, thumb + QPoint(0, 60), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(scroller.VPos, tracked_to);
  }
}

TEST_F(ViewerGuiTest, ChildControlsKeepTheirTruePositionInTheTag) {
  TRVScroller scroller;
  scroller.resize(200, 100);
  scroller.HandleNeeded();
  scroller.UpdateScrollBars(200, 10000, true, true);
  auto* child = new QWidget(&scroller);
  child->setGeometry(0, 0, 10, 10);
  SetControlTag(child, 25000);
  ApplyControlTopFromTag(child);
  EXPECT_EQ(child->y(), 10000);
  int32_t events = 0;
  scroller.OnVScrolled = [&](TRVScroller*) { ++events; };
  scroller.SetVPos(2000, true);  // 20000 pixels
  EXPECT_EQ(ControlTag(child), 5000);
  EXPECT_EQ(child->y(), 5000);
  EXPECT_EQ(events, 1);
  // The current position again: no event.
  scroller.SetVPos(2000, false);
  EXPECT_EQ(events, 1);
  // Past the end: clamped to the last page.
  scroller.SetVPos(20000, false);
  EXPECT_EQ(scroller.VPos, 10000 - scroller.VScrollPage);
}

TEST_F(ViewerGuiTest, ScrollMessagesWheelAndBars) {
  TRVScroller scroller;
  scroller.resize(200, 100);
  scroller.HandleNeeded();
  scroller.UpdateScrollBars(200, 1000, true, true);
  struct Case {
    int lines;
    int32_t wheel_step;
    int32_t moved;
  };
  for (const Case& c : {Case{3, 2, 2}, Case{1, 2, 1}, Case{6, 2, 4}}) {
    QApplication::setWheelScrollLines(c.lines);
    scroller.SetWheelStep(c.wheel_step);
    scroller.SetVPos(100, false);
    EXPECT_TRUE(scroller.DoMouseWheelDown());
    EXPECT_EQ(scroller.VPos, 100 + c.moved);
    EXPECT_TRUE(scroller.DoMouseWheelUp());
    EXPECT_EQ(scroller.VPos, 100);
  }
  scroller.SetWheelStep(0);
  EXPECT_FALSE(scroller.DoMouseWheelDown());
  // The thumb moves the view only while tracking is on; its final position always.
  scroller.SetTracking(false);
  scroller.WMVScroll(SB_THUMBTRACK, 50);
  EXPECT_EQ(scroller.VPos, 100);
  scroller.WMVScroll(SB_THUMBPOSITION, 50);
  EXPECT_EQ(scroller.VPos, 50);
  scroller.WMVScroll(SB_PAGEDOWN, 0);
  EXPECT_EQ(scroller.VPos, 50 + scroller.ClientHeight() / 10);
  // A shorter document clamps the position on the next update.
  scroller.UpdateScrollBars(200, 20, true, true);
  EXPECT_EQ(scroller.VPos, 20 - scroller.VScrollPage);
  scroller.UpdateScrollBars(200, 2, true, true);
  EXPECT_EQ(scroller.VPos, 0);
  // A hidden horizontal bar keeps the position and shows a page larger than the range.
  scroller.UpdateScrollBars(1000, 20, true, true);
  scroller.SetHPos(30);
  scroller.SetHScrollVisible(false);
  EXPECT_EQ(scroller.HPos, 30);
  EXPECT_EQ(scroller.HBarInfo().Max, 1);
  EXPECT_EQ(scroller.HBarInfo().Page, 2);
  // The same border again does not make the window anew.
  const int32_t gen = scroller.WindowGeneration();
  scroller.SetBorderStyle(scroller.BorderStyle());
  EXPECT_EQ(scroller.WindowGeneration(), gen);
  scroller.SetBorderStyle(bsSingle);
  EXPECT_EQ(scroller.WindowGeneration(), gen + 1);
}

// A full-line item of a given height.
class TTallItem : public TRVFullLineItemInfo {
 public:
  explicit TTallItem(TCustomRVData* d) : TRVFullLineItemInfo(d) { StyleNo = -201; }
  int32_t Height = 100;
  int32_t GetHeight() const override { return Height; }
  int32_t GetWidth() const override { return 10; }
};

// An inline item whose painter raises.
class TFailingItem : public TRVRectItemInfo {
 public:
  explicit TFailingItem(TCustomRVData* d) : TRVRectItemInfo(d) { StyleNo = -202; }
  int32_t GetWidth() const override { return 10; }
  int32_t GetHeight() const override { return 10; }
  void Paint(int32_t, int32_t, TCanvas&, uint32_t, TRVStyle*, TRVDrawLineInfo*) override {
    throw EDocViewError("cannot draw");
  }
};

struct Viewer {
  Viewer(TRVStyle* style) {
    view.setObjectName("Viewer1");
    view.resize(300, 200);
    view.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    view.HandleNeeded();
    view.SetStyle(style);
  }
  TCustomDocView view;
};

TEST_F(ViewerGuiTest, WithoutStyleSheetThePlaceholderCaptionIsPainted) {
  TCustomDocView view;
  view.setObjectName("Viewer1");
  view.resize(600, 100);
  view.HandleNeeded();
  view.AddTextBlock("text", 0, 0, 0);
  view.Format();
  EXPECT_EQ(view.RVData->DrawLines.Count(), 0);
  TRecordingCanvas canvas(600, 100);
  view.PaintOn(canvas, TRect{0, 0, 600, 100});
  std::u16string all;
  for (const auto& c : canvas.Calls("TextOut")) all += c.Text + u"|";
  EXPECT_EQ(all, u"Style is not defined|Create a TRVStyle object and assign it to Viewer1.Style|");
}

TEST_F(ViewerGuiTest, VerticalStepStaysWithin32000Units) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  auto* tall = new TTallItem(v.view.RVData.get());
  tall->Height = 400000;
  v.view.AddItem("", tall);
  v.view.Format();
  EXPECT_EQ(v.view.VSmallStep, 13);
  EXPECT_LE(v.view.YSize, 32000);
  tall->Height = 300000;
  v.view.Format();
  EXPECT_EQ(v.view.VSmallStep, 10);
  // A step that would need more than 32000 units is refused.
  tall->Height = 200000;
  v.view.Format();
  v.view.SetVSmallStep(3);
  EXPECT_EQ(v.view.VSmallStep, 10);
}

// The scroll ranges of documents as tall and as wide as the layout reaches (paragraph
// spacings at their bound over many paragraphs, one unbroken line at the largest character
// spacing, a tall item at the largest height, their margins at the bound too): every scroll
// message and scroll call reaches both ends, the position stays within the range, and the
// document's end comes into view.
TEST_F(ViewerGuiTest, ScrollRangesOfTheTallestAndWidestDocumentsReachBothEnds) {
  struct Case {
    const char* name;
    std::function<void(TRVStyle&, TCustomDocView&)> build;
  } cases[] = {
      {"20,000 paragraphs spaced at the bound",
       [](TRVStyle& s, TCustomDocView& v) {
         s.ParaStyles()->Items(0)->SpaceBefore = 65535;
         s.ParaStyles()->Items(0)->SpaceAfter = 65535;
         for (int i = 0; i < 20000; ++i) v.RVData->AddTextItem("a", 0, 0);
       }},
      {"tall items of the layout's largest height",
       [](TRVStyle&, TCustomDocView& v) {
         for (int i = 0; i < 300; ++i) {
           auto* tall = new TTallItem(v.RVData.get());
           tall->Height = RVLayoutBounds.Max;
           v.AddItem("", tall);
         }
       }},
      {"one unbroken line at the largest character spacing",
       [](TRVStyle& s, TCustomDocView& v) {
         s.TextStyles()->Items(0)->CharSpacing = 65535;
         s.ParaStyles()->Items(0)->Options.Include(rvpaoNoWrap);
         v.RVData->AddTextItem(std::string(33000, 'a'), 0, 0);
       }},
      {"margins at the stored layout's bound around a tall document",
       [](TRVStyle& s, TCustomDocView& v) {
         s.ParaStyles()->Items(0)->SpaceBefore = 65535;
         for (int i = 0; i < 20000; ++i) v.RVData->AddTextItem("a", 0, 0);
         v.LeftMargin = v.RightMargin = v.TopMargin = v.BottomMargin = 65535;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    Viewer v(&style);
    c.build(style, v.view);
    ASSERT_NO_THROW(v.view.Format());
    EXPECT_GT(v.view.RVData->DocumentHeight, 0);
    EXPECT_GE(v.view.VScrollMax, 0);
    EXPECT_GE(v.view.HScrollMax, 0);
    // Within the thumb's signed 16-bit positions.
    EXPECT_LE(v.view.YSize, 32767);
    auto in_range = [&](const char* what) {
      EXPECT_GE(v.view.VPos, 0) << what;
      EXPECT_LE(v.view.VPos, std::max(0, v.view.VScrollMax)) << what;
      EXPECT_GE(v.view.HPos, 0) << what;
      EXPECT_LE(v.view.HPos, std::max(0, v.view.HScrollMax)) << what;
    };
    for (const int32_t code : {SB_BOTTOM, SB_PAGEDOWN, SB_LINEDOWN, SB_PAGEUP, SB_LINEUP, SB_TOP}) {
      ASSERT_NO_THROW(v.view.WMVScroll(code, 0)) << code;
      in_range("vertical");
      ASSERT_NO_THROW(v.view.WMHScroll(code, 0)) << code;
      in_range("horizontal");
    }
    ASSERT_NO_THROW(v.view.WMVScroll(SB_BOTTOM, 0));
    if (v.view.RVData->DocumentHeight > v.view.ClientHeight()) EXPECT_GT(v.view.VPos, 0);
    // The document's end comes into view at the bottom position (a window lower than one
    // step too).
    EXPECT_GE(static_cast<int64_t>(v.view.VPos) * v.view.VSmallStep + v.view.ClientHeight(),
              v.view.RVData->DocumentHeight);
    ASSERT_NO_THROW(v.view.ScrollToY(INT32_MAX));
    in_range("scrolled to the largest y");
    ASSERT_NO_THROW(v.view.ScrollTo(INT32_MIN));
    in_range("scrolled to the smallest position");
    ASSERT_NO_THROW(v.view.SetHPos(INT32_MAX));
    in_range("to the largest x");
    v.view.repaint();
  }
}

// A document tall enough for steps longer than some windows: in a window lower than one step,
// as high as one, or a little or much higher, the last scroll position shows the document's
// end and not a window below it; so it does after the window grows at that position, and after
// the document shrinks there.
TEST_F(ViewerGuiTest, TheLastScrollPositionShowsTheEndOfATallDocument) {
  struct Case {
    const char* name;
    int32_t height;  // of the document
    int32_t client;  // the window's client height, from the step (negative: below it)
    int32_t grow;    // then the window grows by this much
    int32_t shrink;  // or the document shrinks by this much
  } cases[] = {
      {"a window a third of a step", 4800077, -100, 0, 0},
      {"a window one pixel below a step", 4800077, -1, 0, 0},
      {"a window of one step", 4800077, 0, 0, 0},
      {"a window one pixel above a step", 4800077, 1, 0, 0},
      {"a window of three steps and more", 4800077, 301, 0, 0},
      {"a document of whole steps, a low window", 4800000, -100, 0, 0},
      {"a document of whole steps, a window of one step", 4800000, 0, 0, 0},
      {"a low window that grows by one pixel", 4800077, -100, 1, 0},
      {"a low window that grows above a step", 4800077, -100, 120, 0},
      {"a low window, the document shrinks by a pixel", 4800077, -100, 0, 1},
      {"a low window, the document shrinks by two steps", 4800077, -100, 0, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVStyle style(nullptr);
    Viewer v(&style);
    auto* tall = new TTallItem(v.view.RVData.get());
    tall->Height = c.height;
    v.view.AddItem("", tall);
    v.view.Format();
    const int32_t step = v.view.VSmallStep;
    ASSERT_GT(step, 100);
    const int32_t frame = v.view.height() - v.view.ClientHeight();
    v.view.resize(300, step + c.client + frame);
    v.view.Format();
    ASSERT_EQ(v.view.VSmallStep, step);
    ASSERT_EQ(v.view.ClientHeight(), step + c.client);
    v.view.WMVScroll(SB_BOTTOM, 0);
    if (c.grow) {
      v.view.resize(300, v.view.height() + c.grow);
      v.view.Format();
    }
    if (c.shrink) {
      tall->Height -= c.shrink;
      v.view.Format();
    }
    const int32_t doc = v.view.RVData->DocumentHeight, top = v.view.RVData->GetVOffs();
    // Some of the document is in the window, down to its end.
    EXPECT_LT(top, doc) << "step " << step << ", window " << v.view.ClientHeight();
    EXPECT_GE(static_cast<int64_t>(top) + v.view.ClientHeight(), doc)
        << "step " << step << ", window " << v.view.ClientHeight();
    // One position up shows what is above.
    const int32_t last = v.view.VPos;
    v.view.WMVScroll(SB_LINEUP, 0);
    EXPECT_LT(v.view.VPos, last);
    EXPECT_LT(v.view.RVData->GetVOffs(), top);
    v.view.WMVScroll(SB_BOTTOM, 0);
    EXPECT_EQ(v.view.RVData->GetVOffs(), top);
  }
}

TEST_F(ViewerGuiTest, BottomAlignedShortDocumentHasNegativeOffset) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  v.view.VAlign = tlBottom;
  v.view.AddTextBlock("one line", 0, 0, 0);
  v.view.Format();
  const int32_t free_space = v.view.ClientHeight() - v.view.RVData->DocumentHeight;
  ASSERT_GT(free_space, 0);
  EXPECT_EQ(v.view.RVData->GetVOffs(), -free_space);
}

TEST_F(ViewerGuiTest, PaintingFailureShowsTheErrorInRed) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  v.view.AddTextBlock("ab", 0, 0, 0);
  auto* bad = new TFailingItem(v.view.RVData.get());
  bad->ParaNo = -1;
  v.view.AddItem("", bad);
  v.view.Format();
  TRecordingCanvas canvas(300, 200);
  v.view.PaintOn(canvas, TRect{0, 0, 300, 200});
  // The picture painted before the failure is copied, then the message written over it.
  EXPECT_EQ(canvas.Calls("StretchPixels").size(), 1u);
  const auto texts = canvas.Calls("TextOut");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, u"Error:cannot draw");
  EXPECT_EQ(texts[0].Args, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(texts[0].Font.Color(), 255);
  EXPECT_EQ(texts[0].Font.Name(), "Arial");
  EXPECT_EQ(texts[0].Brush.Color(), 0xFFFFFF);
}

TEST_F(ViewerGuiTest, ForwardedEventsArriveWhenTheLoopRuns) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  std::vector<std::string> fired;
  auto& w = v.view;
  w.OnRVDblClick = [&](TCustomDocView*, const AnsiString& word, int32_t s) { fired.push_back("dbl:" + word + ":" + std::to_string(s)); };
  w.OnJump = [&](TCustomDocView*, int32_t id) { fired.push_back("jump:" + std::to_string(id)); };
  w.OnRVMouseUp = [&](TCustomDocView*, TMouseButton, TShiftState, int32_t item, int32_t x, int32_t y) {
    fired.push_back("up:" + std::to_string(item) + "," + std::to_string(x) + "," + std::to_string(y));
  };
  w.OnRVMouseDown = [&](TCustomDocView*, TMouseButton b, TShiftState, int32_t, int32_t, int32_t) {
    fired.push_back("down:" + std::to_string(b));
  };
  w.OnClick = [&](TCustomDocView*) { fired.push_back("click"); };
  w.OnDblClick = [&](TCustomDocView*) { fired.push_back("dblclick"); };
  w.OnMouseMove = [&](TCustomDocView*, TShiftState, int32_t x, int32_t) { fired.push_back("move:" + std::to_string(x)); };
  w.OnDragDrop = [&](TCustomDocView*, TObject*, int32_t x, int32_t) { fired.push_back("drop:" + std::to_string(x)); };
  w.OnEndDrag = [&](TCustomDocView*, TObject*, int32_t x, int32_t) { fired.push_back("enddrag:" + std::to_string(x)); };
  auto post = [&](TRVMessageData* d) {
    ASSERT_TRUE(PostMessage(w.MessageHandle(), WM_RVEVENT, reinterpret_cast<WPARAM>(d), 0));
  };
  auto* dbl = new TRVDblClickMessageData;
  dbl->ClickedWord = "slovo";
  dbl->StyleNo = 3;
  post(dbl);
  auto* jump = new TRVJumpMessageData;
  jump->id = 7;
  post(jump);
  auto* up = new TRVMouseUpDownMessageData(2);
  up->ItemNo = 1, up->X = 2, up->Y = 3;
  post(up);
  auto* down = new TRVMouseUpDownMessageData(3);
  down->Button = mbRight;
  post(down);
  post(new TRVClickMessageData(4));
  post(new TRVClickMessageData(5));
  auto* move = new TRVMouseMoveMessageData(6);
  move->X = 11;
  post(move);
  auto* drop = new TRVDNDMessageData(7);
  drop->X = 12;
  post(drop);
  auto* end = new TRVDNDMessageData(8);
  end->X = 13;
  post(end);
  post(new TRVMessageData(9));  // unknown: freed, no effect
  EXPECT_TRUE(fired.empty());
  Application()->ProcessMessages();
  const std::vector<std::string> expected = {"dbl:slovo:3", "jump:7",   "up:1,2,3",  "down:1",     "click",
                                             "dblclick",    "move:11",  "drop:12",   "enddrag:13"};
  EXPECT_EQ(fired, expected);
}

TEST_F(ViewerGuiTest, ThePostedDragStartIsAnsweredByTheControl) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  v.view.RVData->State |= rvstDragPending;
  v.view.RVData->PostDragStart();
  EXPECT_TRUE(v.view.RVData->State & rvstDragPending) << "answered only when the loop runs";
  Application()->ProcessMessages();
  EXPECT_FALSE(v.view.RVData->State & rvstDragPending);
}

TEST_F(ViewerGuiTest, TheControlSuppliesImageListsControlsAndControlTexts) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  TCustomImageList list(nullptr, 4, 4);
  list.AddPixels(TPixelImage(4, 4));
  TComponent* button = nullptr;  // the control the document asked for (its item's)
  std::vector<std::string> asked;
  v.view.OnRVFImageListNeeded = [&](TCustomDocView*, int32_t tag, TCustomImageList*& il) {
    asked.push_back("list " + std::to_string(tag));
    il = &list;
  };
  v.view.OnRVFControlNeeded = [&](TCustomDocView*, const AnsiString& name, const TRVTag&, TObject*& c) {
    asked.push_back("control " + name);
    c = button = new TComponent(nullptr);
  };
  v.view.OnSaveComponentToFile = [&](TCustomDocView*, const AnsiString&, TObject* c, TRVSaveFormat, AnsiString& out) {
    if (c && c == button) out = "[OK]";
  };
  const std::string stream = "-8 1 3\r\n-6 1 0 0 0 0 3 0\r\nb\r\n-5 1 0 0 1 0 0\r\nbutton1\r\n";
  TMemoryStream m;
  m.WriteBuffer(stream.data(), static_cast<int64_t>(stream.size()));
  m.SetPosition(0);
  TColor color = clNone;
  ASSERT_TRUE(v.view.RVData->LoadRVFFromStream(m, color, nullptr, nullptr));
  EXPECT_EQ(asked, (std::vector<std::string>{"list 3", "control button1"}));
  ASSERT_EQ(v.view.GetItemCount(), 2);
  EXPECT_EQ(dynamic_cast<TRVBulletItemInfo*>(v.view.RVData->GetItem(0))->ImageList, &list);
  auto* item = dynamic_cast<TRVControlItemInfo*>(v.view.RVData->GetItem(1));
  ASSERT_NE(item, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(item->Control, button);
  EXPECT_EQ(item->AsText(80, v.view.RVData.get(), "", "", false, false), "[OK]");
  v.view.Clear();
}

TEST_F(ViewerGuiTest, AutoScrollDirectionOutsideTheClientArea) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  struct Case {
    int32_t y, dy;
  };
  for (const Case& c : {Case{-5, -1}, Case{-25, -10}, Case{50, 0}, Case{v.view.ClientHeight() + 5, 1},
                        Case{v.view.ClientHeight() + 25, 10}}) {
    v.view.MouseMove(0, 10, c.y);
    EXPECT_EQ(v.view.ScrollDY, c.dy) << c.y;
  }
}

TEST_F(ViewerGuiTest, TiledBackgroundOnAnImage) {
  // A 16 x 16 tile, white with one black pixel at its top left corner.
  auto make = [] {
    auto b = std::make_unique<TRVBitmap>(16, 16, 0xFFFFFFFFu);
    b->Image.Set(0, 0, 0xFF000000u);
    return b;
  };
  struct Case {
    TBackgroundStyle style;
    int32_t first_dark_row;
  };
  for (const Case& c : {Case{bsTiled, 0}, Case{bsTiledAndScrolled, 9}}) {
    TRVBackground back(false);
    back.SetImage(make());
    back.Style = c.style;
    TQtImageCanvas canvas(32, 32);
    back.Draw(canvas, TRect{0, 0, 32, 32}, false, clNone, 32, 32, 0, 0, 7, 0);
    int32_t row = -1;
    for (int32_t y = 0; y < 32 && row < 0; ++y)
      if (canvas.PixelAt(0, y) == 0) row = y;
    EXPECT_EQ(row, c.first_dark_row) << c.style;
  }
}

TEST_F(ViewerGuiTest, DejaVuFormattingAndPaintingOfAParagraph) {
  TRVStyle style(nullptr);
  TCustomDocView view;
  view.resize(200, 200);
  view.HandleNeeded();
  view.SetStyle(&style);
  view.AddTextBlock("The horse drinks water and eats hay.", 0, 0, 0);
  view.Format();
  ASSERT_GT(view.RVData->DrawLines.Count(), 1);
  for (int32_t i = 0; i < view.RVData->DrawLines.Count(); ++i)
    EXPECT_LE(view.RVData->DrawLines[i]->Left + view.RVData->DrawLines[i]->Width, view.ClientWidth() - 5);
  TQtImageCanvas canvas(200, 200);
  view.PaintOn(canvas, TRect{0, 0, 200, 200});
  int32_t dark = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 150; ++x)
      if (qGray(canvas.Image().pixel(x, y)) < 100) ++dark;
  EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

TEST_F(ViewerGuiTest, TabMovesBetweenHyperlinksThenLeavesTheDocument) {
  TRVStyle style(nullptr);  // text styles 4 and 5 are hyperlinks
  QWidget form;
  auto* view = new TCustomDocView(&form);
  view->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  view->HandleNeeded();
  view->SetStyle(&style);
  view->AddTextBlock("a", 0, 0, 0);
  view->RVData->AddTextItem("link", 4, -1);
  view->RVData->AddTextItem("b", 0, -1);
  view->RVData->AddTextItem("link2", 5, -1);
  view->Format();
  TDocViewRVData& d = *view->RVData;
  EXPECT_TRUE(d.DoTabNavigation(false));
  EXPECT_EQ(d.FocusedItem, 1);
  std::vector<int32_t> jumps;
  view->OnJump = [&](TCustomDocView*, int32_t id) { jumps.push_back(id); };
  view->KeyDown(Qt::Key_Return, TShiftState());  // Enter follows the focused text link
  EXPECT_TRUE(d.DoTabNavigation(false));
  EXPECT_EQ(d.FocusedItem, 3);
  view->KeyDown(Qt::Key_Enter, TShiftState());
  EXPECT_EQ(jumps, (std::vector<int32_t>{d.GetItem(1)->JumpID + d.FirstJumpNo, d.GetItem(3)->JumpID + d.FirstJumpNo}));
  EXPECT_NE(jumps[0], jumps[1]);
  EXPECT_FALSE(d.DoTabNavigation(false));
  EXPECT_EQ(d.FocusedItem, -1);
  // Backwards from nothing starts at the last one.
  EXPECT_TRUE(d.DoTabNavigation(true));
  EXPECT_EQ(d.FocusedItem, 3);
  // A click brought the focus: the navigation only forgets that once.
  d.State |= rvstFocusByMouse;
  EXPECT_TRUE(d.DoTabNavigation(false));
  EXPECT_EQ(d.FocusedItem, 3);
  // Leaving the document: the next control of the form, if any.
  EXPECT_EQ(FindNextTabControl(&form, view, true), nullptr);
  auto* edit = new QWidget(&form);
  edit->setFocusPolicy(Qt::StrongFocus);
  EXPECT_EQ(FindNextTabControl(&form, view, true), edit);
  EXPECT_EQ(FindNextTabControl(&form, view, false), edit);
  edit->setEnabled(false);
  EXPECT_EQ(FindNextTabControl(&form, view, true), nullptr);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// An inserted control that is a widget is placed at its item after formatting, as a child
// of the viewer (within the item's spacing), and follows the document when it scrolls.
TEST_F(ViewerGuiTest, InsertedControlsArePlacedAtTheirItems) {
  class TBox : public QWidget, public TObject {};
  // The application's control, without a parent: the viewer takes it into its window while
  // the item shows it; the item owns it.
  auto box = std::make_unique<TBox>();
  TBox* tbox = box.get();
  TRVStyle style(nullptr);
  TCustomDocView view;
  view.resize(200, 100);
  view.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  view.SetStyle(&style);
  view.HandleNeeded();
  for (int i = 0; i < 20; ++i) view.AddTextBlock("line", 0, 0, 0);
  tbox->resize(30, 12);
  auto* item = new TRVControlItemInfo(view.RVData.get());
  item->StyleNo = rvsComponent;
  item->ParaNo = 0;
  item->Spacing = 2;
  item->SetSameAsPrev(true);
  item->Control = box.release();
  view.RVData->AddItem("box", item);
  view.Format();
  int32_t d = -1;
  view.RVData->GetFirstDrawItemOfItem(view.GetItemCount() - 1, d);
  ASSERT_GE(d, 0);
  const TRVDrawLineInfo* l = view.RVData->DrawLines[d];
  EXPECT_EQ(tbox->parentWidget(), &view);
  EXPECT_TRUE(tbox->isVisibleTo(&view));
  EXPECT_EQ(tbox->x(), l->Left + 2 - view.HPos);
  EXPECT_EQ(tbox->y(), l->Top + 2 - view.VPos * view.VSmallStep);
  view.ScrollTo(view.VPos + 3);
  EXPECT_EQ(tbox->y(), l->Top + 2 - view.VPos * view.VSmallStep);
}

// A control that takes the focus, inserted into a viewer.
class TFocusBox : public QWidget, public TObject {
 public:
  explicit TFocusBox(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    resize(20, 10);
  }
};

// In a dialog, Enter on a hyperlink that holds the Tab focus follows the link only: the
// control takes every key while one of its items holds the Tab focus, so the dialog's
// default button does not also see it. Without such an item Enter is the dialog's.
TEST_F(ViewerGuiTest, EnterOnATabFocusedLinkInADialogIsTheViewersOnly) {
  TRVStyle style(nullptr);  // text style 4 is a hyperlink
  QDialog dialog;
  dialog.resize(400, 300);
  auto* view = new TCustomDocView(&dialog);
  view->setGeometry(0, 0, 300, 200);
  view->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  view->SetStyle(&style);
  view->AddTextBlock("a", 0, 0, 0);
  view->RVData->AddTextItem("link", 4, -1);
  auto* ok = new QPushButton("OK", &dialog);
  ok->setGeometry(0, 250, 60, 20);
  ok->setDefault(true);
  int32_t presses = 0;
  QObject::connect(ok, &QPushButton::clicked, [&] { ++presses; });
  dialog.show();
  dialog.activateWindow();
  QApplication::processEvents();
  view->Format();
  if (!dialog.isActiveWindow()) GTEST_SKIP() << "the platform activates no window";
  view->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  std::vector<int32_t> jumps;
  view->OnJump = [&](TCustomDocView*, int32_t id) { jumps.push_back(id); };
  auto key = [](int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, k == Qt::Key_Return ? "\r" : "");
    QCoreApplication::sendEvent(QApplication::focusWidget(), &e);
    QApplication::processEvents();
  };
  key(Qt::Key_Tab);
  ASSERT_EQ(view->RVData->FocusedItem, 1);
  key(Qt::Key_Return);
  EXPECT_EQ(jumps.size(), 1u);
  EXPECT_EQ(presses, 0);
  view->RVData->Deselect(nullptr, false);  // no item holds the Tab focus now
  key(Qt::Key_Return);
  EXPECT_EQ(jumps.size(), 1u);
  EXPECT_EQ(presses, 1);
}

using viewtest::PressTab;
using viewtest::TTabForm;

// Tab through real key events in an active window: the viewer takes Tab itself and moves
// between its hyperlinks and inserted controls; Tab in an inserted control comes back to the
// document, which goes on after that control; the focus arriving by Tab from the control
// before the viewer starts at the first focusable item; past the last one the focus leaves
// for the next control of the form. The tab order list puts the viewer before and after
// its inserted control.
TEST_F(ViewerGuiTest, TabThroughHyperlinksAndInsertedControlsWithRealKeys) {
  TRVStyle style(nullptr);  // text style 4 is a hyperlink
  TTabForm f(&style);
  QWidget& form = f.form;
  QWidget* first = f.first;
  TCustomDocView* view = f.view;
  QWidget* last = f.last;
  auto* box = new TFocusBox(view);
  view->AddTextBlock("a", 0, 0, 0);
  view->RVData->AddTextItem("link", 4, -1);
  auto* item = new TRVControlItemInfo(view->RVData.get());
  item->StyleNo = rvsComponent;
  item->ParaNo = 0;
  item->SetSameAsPrev(true);
  item->Control = box;
  view->RVData->AddItem("box", item);
  view->RVData->AddTextItem("link2", 4, -1);
  if (!f.Show()) GTEST_SKIP() << "the platform activates no window";

  std::vector<QWidget*> order;
  GetTabOrderList(&form, order);
  EXPECT_EQ(order, (std::vector<QWidget*>{first, view, view, box, view, last}));

  auto tab = PressTab;
  TDocViewRVData& d = *view->RVData;
  first->setFocus(Qt::OtherFocusReason);
  tab(false);  // into the viewer: its first hyperlink
  EXPECT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(d.FocusedItem, 1);
  tab(false);  // the inserted control takes the focus
  EXPECT_EQ(QApplication::focusWidget(), box);
  EXPECT_EQ(d.FocusedItem, 2);
  tab(false);  // back to the document, after the control
  EXPECT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(d.FocusedItem, 3);
  tab(true);  // Shift+Tab: the control again
  EXPECT_EQ(QApplication::focusWidget(), box);
  EXPECT_EQ(d.FocusedItem, 2);
  tab(true);  // from the control back: the first hyperlink
  EXPECT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(d.FocusedItem, 1);
  tab(false);
  tab(false);
  tab(false);  // past the last hyperlink: the next control of the form
  EXPECT_EQ(QApplication::focusWidget(), last);
  EXPECT_EQ(d.FocusedItem, -1);
  // A hidden inserted control cannot take the focus: the document keeps it.
  box->hide();
  first->setFocus(Qt::OtherFocusReason);
  tab(false);
  tab(false);
  EXPECT_EQ(d.FocusedItem, 2);
  EXPECT_EQ(QApplication::focusWidget(), view);
  EXPECT_NE(form.focusWidget(), box);
  // Nor does it take the focus later, when it is shown.
  box->show();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), view);
  // Without Tab navigation the control keeps no place between its inserted controls.
  view->SetTabNavigation(rvtnNone);
  order.clear();
  GetTabOrderList(&form, order);
  EXPECT_EQ(order, (std::vector<QWidget*>{first, view, box, last}));
}

TEST_F(ViewerGuiTest, StyleSheetGoingAwayIsForgotten) {
  TCustomDocView view;
  view.resize(300, 100);
  view.HandleNeeded();
  {
    TRVStyle style(nullptr);
    view.SetStyle(&style);
    view.AddTextBlock("ab", 0, 0, 0);
    view.Format();
    EXPECT_EQ(view.Style(), &style);
  }
  EXPECT_EQ(view.Style(), nullptr);
  TRecordingCanvas canvas(300, 100);
  view.PaintOn(canvas, TRect{0, 0, 300, 100});
  ASSERT_FALSE(canvas.Calls("TextOut").empty());
  EXPECT_EQ(canvas.Calls("TextOut")[0].Text, u"Style is not defined");
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

TEST_F(ViewerGuiTest, SelectingAboveTheWindowScrollsOneStepPerTick) {
  TRVStyle style(nullptr);
  TTestClock clock;
  Viewer v(&style);
  auto* tall = new TTallItem(v.view.RVData.get());
  tall->Height = 5000;
  v.view.AddItem("", tall);
  v.view.Format();
  v.view.SetVPos(50, false);
  v.view.MouseDown(mbLeft, ssLeft, 10, 10);
  EXPECT_TRUE(v.view.ScrollTimerActive);
  v.view.MouseMove(ssLeft, 10, -5);
  Application()->ProcessMessages();
  EXPECT_EQ(v.view.VPos, 50);  // not yet due
  clock.Advance(100);
  Application()->ProcessMessages();
  EXPECT_EQ(v.view.VPos, 49);
  v.view.MouseUp(mbLeft, 0, 10, -5);
  EXPECT_FALSE(v.view.ScrollTimerActive);
  clock.Advance(1000);
  Application()->ProcessMessages();
  EXPECT_EQ(v.view.VPos, 49);
}

TEST_F(ViewerGuiTest, NavigationKeysScrollTheView) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  auto* tall = new TTallItem(v.view.RVData.get());
  tall->Height = 5000;
  v.view.AddItem("", tall);
  v.view.Format();
  const int32_t page = v.view.ClientHeight() / v.view.VSmallStep;
  struct Case {
    int key;
    int32_t expected;
  };
  for (const Case& c : {Case{Qt::Key_PageDown, page}, Case{Qt::Key_Down, page + 1}, Case{Qt::Key_Up, page},
                        Case{Qt::Key_End, v.view.YSize - v.view.VScrollPage}, Case{Qt::Key_Home, 0}}) {
    v.view.KeyDown(c.key, 0);
    EXPECT_EQ(v.view.VPos, c.expected) << c.key;
  }
  v.view.KeyboardScroll = false;
  v.view.KeyDown(Qt::Key_PageDown, 0);
  EXPECT_EQ(v.view.VPos, 0);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

TEST_F(ViewerGuiTest, DefaultPaletteAndTrueColourScreen) {
  const auto p = CreateDefaultPalette();
  ASSERT_EQ(p->Entries.size(), 216u);
  EXPECT_EQ(p->Version, 0x300);
  const TRVPaletteEntry& e = p->Entries[1 + 6 * 2 + 36 * 5];
  EXPECT_EQ(e.Red, 51);
  EXPECT_EQ(e.Green, 102);
  EXPECT_EQ(e.Blue, 255);
  TRVScroller scroller;
  scroller.SetDoInPaletteMode(rvpaCreateCopiesEx);
  EXPECT_FALSE(scroller.HasPalette());
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

TEST_F(ViewerGuiTest, EditControlTextMessages) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  v.view.AddTextBlock("abcdefgh\nijklmnop", 0, 0, 0);
  v.view.Format();
  EXPECT_EQ(v.view.WMGetTextLength(), 17);
  char16_t buf[5] = {1, 1, 1, 1, 1};
  EXPECT_EQ(v.view.WMGetText(5, buf), 4);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  v.view.EMSetSel(10, 4);
  int32_t s = -1, e = -1;
  const uint32_t packed = v.view.EMGetSel(&s, &e);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(e, 10);
  EXPECT_EQ(packed, 4u | (10u << 16));
  char16_t range[8];
  EXPECT_EQ(v.view.EMGetTextRange(7, 10, range, 8), 3);
  EXPECT_EQ(std::u16string(range), u"h\ri");
  // A range to the end stops at the buffer's capacity.
  EXPECT_EQ(v.view.EMGetTextRange(2, -1, range, 8), 7);
  EXPECT_EQ(std::u16string(range), u"cdefgh\r");
  EXPECT_EQ(v.view.EMGetTextRange(2, -1, range, 0), 0);
  // Setting the text answers success and replaces the document.
  EXPECT_EQ(v.view.WMSetText(nullptr), 0);
  EXPECT_EQ(v.view.WMSetText("xy\nz"), 1);
  EXPECT_EQ(v.view.WMGetTextLength(), 4);
  v.view.Flags &= ~0x0800;
  EXPECT_EQ(v.view.WMGetTextLength(), 0);
  EXPECT_EQ(v.view.WMSetText("q"), 0);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

TEST_F(ViewerGuiTest, AnimationTimerFollowsTheShortestPeriod) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  v.view.SetAnimationMode(rvaniOnFormat);
  auto add = [&](int32_t interval) {
    auto* item = new TRVGraphicItemInfo(v.view.RVData.get(), std::make_unique<TBitmap>(64, 32), 0);
    item->ImageWidth = item->ImageHeight = 32;
    item->Interval = interval;
    item->ParaNo = 0;
    v.view.AddItem("", item);
    return item;
  };
  TRVGraphicItemInfo* a = add(10);
  add(25);
  v.view.Format();
  TRVAnimatorList* list = v.view.RVData->AnimatorList.get();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->TimerActive);
  EXPECT_EQ(list->TimerPeriod, 100);
  v.view.OnAnimationTimer();
  EXPECT_EQ(static_cast<TRVAnimator*>(a->Animator.get())->FrameIndex, 1);
  EXPECT_EQ(list->TimerPeriod, 100);
  // A new background starts the animations again.
  v.view.SetBackgroundStyle(bsTiled);
  EXPECT_EQ(static_cast<TRVAnimator*>(a->Animator.get())->FrameIndex, 0);
  v.view.SetAnimationMode(rvaniDisabled);
  EXPECT_EQ(v.view.RVData->AnimatorList, nullptr);
  EXPECT_EQ(a->Animator, nullptr);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// Clearing the document ends the animation it started itself (rvaniOnFormat); an animation
// the program started by hand goes on with the pictures of the next document.
TEST_F(ViewerGuiTest, ClearingKeepsAnAnimationStartedByHand) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  auto add = [&] {
    auto* item = new TRVGraphicItemInfo(v.view.RVData.get(), std::make_unique<TBitmap>(64, 32), 0);
    item->ImageWidth = item->ImageHeight = 32;
    item->Interval = 10;
    item->ParaNo = 0;
    v.view.AddItem("", item);
    return item;
  };
  for (TRVAnimationMode mode : {rvaniManualStart, rvaniOnFormat}) {
    SCOPED_TRACE(mode);
    v.view.SetAnimationMode(mode);
    add();
    v.view.Format();
    v.view.StartAnimation();
    ASSERT_NE(v.view.RVData->AnimatorList, nullptr);
    EXPECT_TRUE(v.view.RVData->AnimatorList->TimerActive);
    v.view.Clear();
    EXPECT_EQ(v.view.AnimationStarted, mode == rvaniManualStart);
    EXPECT_TRUE(!v.view.RVData->AnimatorList || v.view.RVData->AnimatorList->Count() == 0);
    TRVGraphicItemInfo* next = add();
    v.view.RVData->FormatDocument(false, true, false, 0, v.view.FormatCanvas(), false, true, false);
    ASSERT_NE(next->Animator, nullptr);
    ASSERT_NE(v.view.RVData->AnimatorList, nullptr);
    EXPECT_EQ(v.view.RVData->AnimatorList->TimerActive, mode == rvaniManualStart);
    v.view.OnAnimationTimer();
    EXPECT_EQ(static_cast<TRVAnimator*>(next->Animator.get())->FrameIndex, 1);
    v.view.SetAnimationMode(rvaniDisabled);
    v.view.Clear();
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// The owner events of the document are the control's: items being inserted, hyperlinks
// written by the RTF export and read back by the RTF reader, the text export's item text
// and the extra code of the HTML export reach the viewer's handlers, which take the place
// of the document's own.
TEST_F(ViewerGuiTest, TheControlTakesTheOwnerEventsOfItsDocument) {
  TRVStyle style(nullptr);
  style.TextStyles()->Items(4)->Jump = true;
  Viewer v(&style);
  std::vector<std::string> seen;
  TCustomDocView* sender_seen = nullptr;
  v.view.RVData->OnItemAction = [&](TRVItemAction, TCustomRVItemInfo*, AnsiString&, TCustomRVData*) {
    seen.push_back("document");
  };
  v.view.OnItemAction = [&](TCustomDocView* sender, TRVItemAction a, TCustomRVItemInfo*, AnsiString& text,
                            TCustomRVData*) {
    sender_seen = sender;
    if (a == rviaInserting) text += "!";
    seen.push_back("control " + std::to_string(a));
  };
  v.view.RVData->AddTextItem("odkaz", 4, 0);
  EXPECT_EQ(v.view.RVData->GetItemTextRaw(0), "odkaz!");
  EXPECT_EQ(seen, (std::vector<std::string>{"control 0", "control 1"}));
  EXPECT_EQ(sender_seen, &v.view);

  v.view.OnWriteHyperlink = [](TCustomDocView*, int32_t, TCustomRVData*, int32_t, TRVSaveFormat, AnsiString& target,
                               AnsiString&) { target = "http://example.cz/a"; };
  TMemoryStream rtf;
  ASSERT_TRUE(v.view.SaveRTFToStream(rtf, false));
  const std::string rtf_text(reinterpret_cast<const char*>(rtf.Memory()), static_cast<size_t>(rtf.Size()));
  EXPECT_NE(rtf_text.find("HYPERLINK \"http://example.cz/a\""), std::string::npos) << rtf_text;

  Viewer reader(&style);
  AnsiString read_target;
  reader.view.OnReadHyperlink = [&](TCustomDocView*, const AnsiString& target, const AnsiString&, TRVLoadFormat,
                                    int32_t&, TRVTag&, AnsiString&) { read_target = target; };
  TRVRTFReaderProperties props;
  rtf.SetPosition(0);
  int32_t index = 0;
  ASSERT_EQ(props.ReadRTFFromStream(rtf, reader.view.RVData.get(), index), rtf_ec_OK);
  EXPECT_EQ(read_target, "http://example.cz/a");

  v.view.OnSaveItemToFile = [](TCustomDocView*, const AnsiString&, TCustomRVData*, int32_t, TRVSaveFormat format,
                               bool, AnsiString& out, bool& do_default) {
    EXPECT_TRUE(do_default);
    if (format == rvsfText) out = "[link]", do_default = false;
  };
  TMemoryStream text;
  ASSERT_TRUE(v.view.SaveTextToStream("", text, 80, false, false));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Memory()), static_cast<size_t>(text.Size())), "[link]");

  v.view.OnSaveHTMLExtra = [](TCustomDocView*, int32_t area, bool, AnsiString& code) {
    EXPECT_TRUE(code.empty());
    if (area == 0) code = "<meta name=\"x\">";
  };
  TMemoryStream html;
  int32_t image_no = 0;
  ASSERT_TRUE(v.view.RVData->SaveHTMLToStream(html, "", "t", "", 0, clNone, image_no, 0, 0, 0, 0, nullptr));
  const std::string html_text(reinterpret_cast<const char*>(html.Memory()), static_cast<size_t>(html.Size()));
  EXPECT_NE(html_text.find("<meta name=\"x\"></head>"), std::string::npos) << html_text;

  seen.clear();
  v.view.Clear();
  EXPECT_EQ(seen, (std::vector<std::string>{"control 3"}));
  // A control that takes another's events (as a cell editor takes the main control's).
  Viewer copy(&style);
  copy.view.AssignEvents(&v.view);
  copy.view.RVData->AddTextItem("x", 0, 0);
  EXPECT_EQ(copy.view.RVData->GetItemTextRaw(0), "x!");
  EXPECT_EQ(sender_seen, &copy.view);
  // Its HTML export asks the taken event for the extra code of the head too.
  TMemoryStream copy_html;
  ASSERT_TRUE(copy.view.RVData->SaveHTMLToStream(copy_html, "", "t", "", 0, clNone, image_no, 0, 0, 0, 0, nullptr));
  const std::string copy_text(reinterpret_cast<const char*>(copy_html.Memory()), static_cast<size_t>(copy_html.Size()));
  EXPECT_NE(copy_text.find("<meta name=\"x\"></head>"), std::string::npos) << copy_text;
  copy.view.Clear();
}

// A link's tip comes from the control as the link's title attribute in the document's code
// page; a UTF-8 page carries it in UTF-8 like the rest of its text, so a browser shows its
// letters, and the tip is written once, on the link.
TEST_F(ViewerGuiTest, ALinksTipIsWrittenInThePagesEncoding) {
  TRVStyle style(nullptr);
  style.TextStyles()->Items(4)->Jump = true;
  Viewer v(&style);
  v.view.RVData->AddTextItem("odkaz", 4, 0);
  v.view.RVData->GetItem(0)->Hint = "Tip \xE8\xF8";  // "Tip čř" in code page 1250
  const auto save = [&](uint32_t options) {
    TMemoryStream html;
    int32_t image_no = 0;
    EXPECT_TRUE(v.view.RVData->SaveHTMLToStream(html, "", "t", "", options, clNone, image_no, 0, 0, 0, 0, nullptr));
    return std::string(reinterpret_cast<const char*>(html.Memory()), static_cast<size_t>(html.Size()));
  };
  const std::string utf8 = save(rvsoUTF8);
  EXPECT_NE(utf8.find("<a title=\"Tip \xC4\x8D\xC5\x99\">"), std::string::npos) << utf8;
  EXPECT_EQ(utf8.find("<span title"), std::string::npos) << "the tip written twice: " << utf8;
  const std::string code_page = save(0);
  EXPECT_NE(code_page.find("<a title=\"Tip \xE8\xF8\">"), std::string::npos) << code_page;
  v.view.Clear();
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A document owned by an item of the viewer's document (as a table cell is), placed at
// (0, Top) of the viewer's document.
class TPlacedCell : public TRVItemFormattedData {
 public:
  using TRVItemFormattedData::TRVItemFormattedData;
  int32_t Top = 0;
  void GetOrigin(int32_t& x, int32_t& y) override { x = 0, y = Top; }
};
class TCellRow : public TRVDataList {
 public:
  TCustomRVData* Parent = nullptr;
  TCustomRVData* GetParentRVData() override { return Parent; }
};

// A document without a control of its own reports its selection to the control of its
// root document and has that control scroll to show a place of it.
TEST_F(ViewerGuiTest, ADocumentInsideAnItemSelectsAndScrollsThroughTheControl) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  for (int i = 0; i < 200; ++i) v.view.RVData->AddTextItem("line", 0, 0);
  v.view.Format();
  ASSERT_EQ(v.view.VPos, 0);
  TCellRow row;
  row.Parent = v.view.RVData.get();
  auto cell = std::make_unique<TPlacedCell>(&row);
  cell->Top = 1000;
  cell->AddTextItem("cell", 0, 0);
  int selects = 0;
  v.view.OnSelect = [&](TCustomDocView*) { ++selects; };
  cell->SetSelectionBounds(0, 1, 0, 3);
  EXPECT_EQ(selects, 1);
  cell->Deselect(nullptr, true);
  EXPECT_EQ(selects, 2);
  // The cell's rectangle (0, 0, 40, 20) stands at 1000 in the viewer's document.
  cell->ShowRectangle(0, 0, 40, 20);
  const int32_t top = v.view.VPos * v.view.VSmallStep;
  EXPECT_LE(top, 1000);
  EXPECT_GE(top + v.view.ClientHeight(), 1020);
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// One word longer than the window (a long address) or a picture wider than the window,
// between paragraphs of ordinary text, in a viewer with the DejaVu fonts. Every line of text
// wraps at the window's width (the long word is cut where the line is full and goes on in the
// next lines, nothing of it lost); the window scrolls sideways only as far as something
// stands beyond it: not at all for the word, to the picture's right edge for the picture.
// (The word or the picture made the document as wide as itself, every line was laid out at
// that width and the window scrolled sideways for all of it.)
TEST_F(ViewerGuiTest, AnOverlongWordOrPictureLeavesTheOtherLinesAtTheWindowsWidth) {
  const AnsiString prose = "The horse drinks water and eats hay in the stable every morning and every evening.";
  const AnsiString address = "https://example.org/" + AnsiString(79, 'a');
  for (bool picture : {false, true}) {
    SCOPED_TRACE(picture ? "picture" : "word");
    TRVStyle style(nullptr);
    TCustomDocView view;
    view.resize(300, 200);
    view.HandleNeeded();
    view.SetStyle(&style);
    view.AddTextBlock(prose, 0, 0, 0);
    if (picture) {
      view.AddItem("", new TRVGraphicItemInfo(view.RVData.get(), std::make_unique<TBitmap>(500, 20), 0));
    } else {
      view.AddTextBlock(address, 0, 0, 0);
    }
    view.AddTextBlock(prose, 0, 0, 0);
    view.Format();
    TCustomRVFormattedData* d = view.RVData.get();
    const int32_t right = view.ClientWidth() - view.RightMargin;
    AnsiString word;
    int32_t stands_out = 0;
    for (int32_t i = 0; i < d->DrawLines.Count(); ++i) {
      TRVDrawLineInfo* di = d->DrawLines[i];
      stands_out = std::max(stands_out, di->Left + di->Width + view.RightMargin);
      if (d->GetItem(di->ItemNo)->StyleNo < 0) continue;
      EXPECT_LE(di->Left + di->Width, right) << "draw item " << i;
      if (!picture && di->ItemNo == 1) word += d->GetItemTextRaw(1).substr(static_cast<size_t>(di->Offs - 1), di->Length);
    }
    if (picture) {
      EXPECT_GE(stands_out, 500 + view.LeftMargin + view.RightMargin);
      EXPECT_EQ(view.HScrollMax + 1, stands_out);
    } else {
      EXPECT_EQ(word, address);
      EXPECT_LE(view.HScrollMax + 1, view.ClientWidth());
    }
  }
}

}  // namespace
}  // namespace pelvar
namespace pelvar {
namespace {

// A new layout (here one made by resizing the window) forgets which item held the Tab
// focus, its rectangle gone with it: the next Tab starts again at the first hyperlink instead
// of going on from the forgotten one (and leaving the control), Shift+Tab from the first
// hyperlink goes to the control before the viewer.
TEST_F(ViewerGuiTest, ANewLayoutForgetsTheTabFocusWhole) {
  TRVStyle style(nullptr);  // text style 4 is a hyperlink
  TTabForm f(&style);
  QWidget* first = f.first;
  TCustomDocView* view = f.view;
  view->AddTextBlock("a", 0, 0, 0);
  view->RVData->AddTextItem("link", 4, -1);
  view->RVData->AddTextItem("b", 0, -1);
  view->RVData->AddTextItem("link2", 4, -1);
  if (!f.Show()) GTEST_SKIP() << "the platform activates no window";
  auto tab = PressTab;
  TDocViewRVData& d = *view->RVData;
  first->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  tab(false);
  tab(false);
  EXPECT_EQ(d.FocusedItem, 3);
  view->resize(250, 200);
  QApplication::processEvents();
  EXPECT_EQ(d.FocusedItem, -1);
  EXPECT_EQ(d.TabNavItemNo, -1);
  tab(false);
  EXPECT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(d.FocusedItem, 1);
  tab(true);
  EXPECT_EQ(QApplication::focusWidget(), first);
  EXPECT_EQ(d.FocusedItem, -1);
}

}  // namespace
}  // namespace pelvar
namespace pelvar {
namespace {

// A picture inserted while animation was switched off animates once it is allowed and the
// document is formatted again; switching it off and on again brings the animation back.
TEST_F(ViewerGuiTest, PicturesAnimateWhenAnimationIsAllowedAtTheNextFormat) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  v.view.SetAnimationMode(rvaniDisabled);
  auto* item = new TRVGraphicItemInfo(v.view.RVData.get(), std::make_unique<TBitmap>(64, 32), 0);
  item->ImageWidth = item->ImageHeight = 32;
  item->Interval = 10;
  item->ParaNo = 0;
  v.view.AddItem("", item);
  v.view.Format();
  EXPECT_EQ(item->Animator, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    v.view.SetAnimationMode(rvaniOnFormat);
    v.view.Format();
    ASSERT_NE(item->Animator, nullptr);
    ASSERT_NE(v.view.RVData->AnimatorList, nullptr);
    EXPECT_TRUE(v.view.RVData->AnimatorList->TimerActive);
    v.view.OnAnimationTimer();
    EXPECT_EQ(static_cast<TRVAnimator*>(item->Animator.get())->FrameIndex, 1);
    v.view.SetAnimationMode(rvaniDisabled);
    EXPECT_EQ(item->Animator, nullptr);
  }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// A right-to-left control shows its whole document: no scroll bar stands over the client
// area, whose origin is the window's left edge (the text at the left margin stays visible).
TEST_F(ViewerGuiTest, NoScrollBarCoversTheDocumentOfARightToLeftControl) {
  TRVStyle style(nullptr);
  Viewer v(&style);
  v.view.SetBorderStyle(bsNone);
  v.view.SetBiDiMode(rvbdRightToLeft);
  for (int i = 0; i < 40; ++i) v.view.AddTextBlock("WWWWWWWW", 0, 0, 0);
  v.view.Format();
  v.view.show();
  Pump();
  for (QScrollBar* bar : v.view.findChildren<QScrollBar*>()) {
    if (!bar->isVisible()) continue;
    const QRect client(0, 0, v.view.ClientWidth(), v.view.ClientHeight());
    EXPECT_FALSE(bar->geometry().intersects(client)) << bar->orientation();
  }
  // The first line's text, from the left margin on, is not under a bar.
  const TRVDrawLineInfo* line = v.view.RVData->DrawLines[0];
  EXPECT_TRUE(v.view.childAt(line->Left + 1, line->Top + 1) == nullptr);
}

}  // namespace
}  // namespace pelvar
