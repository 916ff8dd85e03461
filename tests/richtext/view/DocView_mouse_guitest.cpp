// The viewer's selection and mouse behaviours through Qt events (offscreen, the test font):
// deleting items drops the selection that pointed at them, the selection queries in item
// terms, a selected range is scrolled into view, the mouse pointer takes the shape the
// document asks for (a hand over hyperlinks, the control's own cursor elsewhere) and a
// hovered hyperlink loses its hover look when the mouse leaves the control.
#include <gtest/gtest.h>

#include "platform/qt/qt_canvas.h"
#include "richtext/view/DocView.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

using ViewerMouseTest = viewtest::TViewerSuite;

// Deleting items first removes the selection: afterwards nothing is selected, OnSelect tells
// so, and the next layout shows no selection on the items that took the deleted ones' place.
TEST_F(ViewerMouseTest, DeletingItemsRemovesTheSelection) {
  auto v = Make({"alpha", "beta", "gamma", "delta"});
  TDocViewRVData& d = *v->RVData;
  v->SetSelectionBounds(1, 2, 2, 4);
  ASSERT_TRUE(d.SelectionExists(false));
  int selects = 0;
  v->OnSelect = [&](TCustomDocView*) { ++selects; };
  d.DeleteItems(1, 3);
  EXPECT_EQ(selects, 1);
  EXPECT_FALSE(d.SelectionExists(false));
  v->Format();
  EXPECT_FALSE(d.SelectionExists(false));
  EXPECT_EQ(d.GetSelTextAs(false), "");
}

// Clearing the document deselects with an OnSelect event, so that a program that follows
// the selection (a Copy command's state) learns that nothing is selected any more.
TEST_F(ViewerMouseTest, ClearingTheDocumentTellsOnSelect) {
  auto v = Make({"alpha", "beta"});
  v->SetSelectionBounds(0, 2, 1, 3);
  int selects = 0;
  bool selected_then = true;
  v->OnSelect = [&](TCustomDocView* s) {
    ++selects;
    selected_then = s->SelectionExists();
  };
  v->Clear();
  EXPECT_EQ(selects, 1);
  EXPECT_FALSE(selected_then);
  EXPECT_EQ(v->GetItemCount(), 0);
}

// Selecting everything tells OnSelect as any other new selection does (a program's Copy
// command follows it); an empty document has nothing to select and says nothing.
TEST_F(ViewerMouseTest, SelectAllTellsOnSelect) {
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty);
    auto v = empty ? Make({}) : Make({"alpha", "beta"});
    int selects = 0;
    bool selected_then = false;
    v->OnSelect = [&](TCustomDocView* s) {
      ++selects;
      selected_then = s->SelectionExists();
    };
    v->SelectAll();
    EXPECT_EQ(selects, empty ? 0 : 1);
    EXPECT_EQ(selected_then, !empty);
    EXPECT_EQ(v->RVData->GetSelTextAs(false), empty ? "" : "alpha\r\nbeta");
  }
}

// A new layout made without keeping the position (Format) removes the selection: its draw
// items are gone, and the old numbers would point at other text of the new lines. A layout
// that keeps the position (Reformat) keeps the selected text.
TEST_F(ViewerMouseTest, FormatRemovesTheSelectionReformatKeepsIt) {
  auto v = Make({"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda"});
  TDocViewRVData& d = *v->RVData;
  ASSERT_GE(d.DrawLines.Count(), 2);
  v->SetSelectionBounds(0, 45, 0, 56);  // on the second line
  ASSERT_EQ(d.GetSelTextAs(false), "a iota kapp");
  v->MaxTextWidth = 60;
  v->Format();
  EXPECT_FALSE(d.SelectionExists(false));
  EXPECT_EQ(d.GetSelTextAs(false), "");
  v->SetSelectionBounds(0, 45, 0, 56);
  v->MaxTextWidth = 0;
  v->Reformat();
  EXPECT_EQ(d.GetSelTextAs(false), "a iota kapp");
}

// An empty hyperlink paragraph has no hyperlink area: a click on it, even on its left edge
// where a zero-wide area would begin, jumps nowhere (the next link's number included).
TEST_F(ViewerMouseTest, AClickOnAnEmptyHyperlinkJumpsNowhere) {
  auto v = Make({});
  v->RVData->AddTextItem("link", 4, 0);
  v->RVData->AddTextItem("", 4, 0);
  v->RVData->AddTextItem("l2", 4, 0);
  v->Format();
  std::vector<int32_t> fired;
  v->OnJump = [&](TCustomDocView*, int32_t id) { fired.push_back(id); };
  TRVDrawLineInfo* empty = v->RVData->DrawLines[1];
  ASSERT_EQ(empty->Width, 0);
  EXPECT_EQ(v->RVData->GetItem(1)->JumpID, -3);
  for (int32_t x = empty->Left - 1; x <= empty->Left + 2; ++x) Click(v.get(), x, empty->Top + 3);
  EXPECT_TRUE(fired.empty());
  // The links around it still jump.
  Click(v.get(), 10, v->RVData->DrawLines[2]->Top + 3);
  EXPECT_EQ(fired, std::vector<int32_t>{1});
}

// In a justified paragraph a link's trailing space at a wrap is a piece of its own and is
// dropped with the wrap; the next link, which starts the new line there, is the one a click
// on its first letters follows.
TEST_F(ViewerMouseTest, AClickOnALinkStartingAJustifiedLineFollowsThatLink) {
  TRVStyle justified(nullptr);
  while (justified.TextStyles()->Count() < 6) justified.TextStyles()->Add();
  justified.TextStyles()->Items(4)->Jump = true;
  justified.TextStyles()->Items(5)->Jump = true;
  justified.ParaStyles()->Items(0)->Alignment = rvaJustify;
  TCustomDocView v;
  v.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  v.SetStyle(&justified);
  v.resize(300, 200);
  v.HandleNeeded();
  v.Format();
  // The first link fills the line up to less than a letter before the edge, its space
  // included; the second link does not fit after it.
  const int32_t letters = (v.RVData->TextWidth - 4) / 7;
  v.RVData->AddTextItem(AnsiString(static_cast<size_t>(letters), 'a') + " ", 4, 0);
  v.RVData->AddTextItem("bbbbbbbbbb", 5, -1);
  v.Format();
  std::vector<int32_t> fired;
  v.OnJump = [&](TCustomDocView*, int32_t id) { fired.push_back(id); };
  TDocViewRVData& d = *v.RVData;
  const int32_t second = d.DrawLines.Count() - 1;
  ASSERT_EQ(d.DrawLines[second]->ItemNo, 1);
  ASSERT_TRUE(d.DrawLines[second]->FromNewLine);
  for (int32_t x : {1, 3, 20}) Click(&v, d.DrawLines[second]->Left + x, d.DrawLines[second]->Top + 3);
  EXPECT_EQ(fired, (std::vector<int32_t>{d.GetItem(1)->JumpID, d.GetItem(1)->JumpID, d.GetItem(1)->JumpID}));
}

// A drag over text shown in capitals selects up to the character under the mouse as the
// capitals stand, not as the narrower small letters would.
TEST_F(ViewerMouseTest, ADragOverAllCapsTextEndsAtTheCapitalUnderTheMouse) {
  TRVStyle caps(nullptr);
  caps.TextStyles()->Items(0)->StyleEx.Include(rvfsAllCaps);
  caps.SelectionMode = rvsmChar;
  TCustomDocView v;  // DejaVu through Qt: capitals are wider than small letters
  v.SetStyle(&caps);
  v.resize(600, 200);
  v.HandleNeeded();
  v.RVData->AddTextItem("wwwwwwwwwwiiiiiiiiii", 0, 0);
  v.Format();
  TQtImageCanvas measure(10, 10);
  caps.ApplyStyle(measure, 0, rvbdUnspecified, false);
  TRVDrawLineInfo* d = v.RVData->DrawLines[0];
  for (int32_t chars : {4, 10, 13}) {
    SCOPED_TRACE(chars);
    v.Deselect();
    const AnsiString shown = AnsiString(static_cast<size_t>(std::min(chars, 10)), 'W') +
                             AnsiString(static_cast<size_t>(std::max(chars - 10, 0)), 'I');
    const int32_t x = d->Left + measure.TextExtent(shown).cx;
    SendMouse(&v, QEvent::MouseButtonPress, d->Left, d->Top + 3, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&v, QEvent::MouseMove, x, d->Top + 3, Qt::NoButton, Qt::LeftButton);
    SendMouse(&v, QEvent::MouseButtonRelease, x, d->Top + 3, Qt::LeftButton, Qt::NoButton);
    int32_t si, so, ei, eo;
    v.RVData->GetSelBounds(si, ei, so, eo, true);
    EXPECT_EQ((std::vector<int32_t>{si, so, ei, eo}), (std::vector<int32_t>{0, 1, 0, chars + 1}));
  }
}

// OnSelect fires only once the viewer has its window: selecting and deselecting before say
// nothing.
TEST_F(ViewerMouseTest, OnSelectWaitsForTheWindow) {
  TCustomDocView v;
  v.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
  v.SetStyle(&style);
  v.resize(300, 200);
  v.RVData->AddTextItem("alpha", 0, 0);
  v.RVData->AddTextItem("beta", 0, 0);
  int selects = 0;
  v.OnSelect = [&](TCustomDocView*) { ++selects; };
  ASSERT_FALSE(v.HandleAllocated());
  v.SetSelectionBounds(0, 1, 1, 3);
  v.Deselect();
  EXPECT_EQ(selects, 0);
  v.HandleNeeded();
  v.Format();
  v.SetSelectionBounds(0, 1, 1, 3);
  EXPECT_EQ(selects, 1);
  EXPECT_TRUE(v.RVData->SelectionExists(false));
  v.Deselect();
  EXPECT_EQ(selects, 2);
}

// IsInSelection compares item positions on the normalised selection, with or without its
// edges; an empty selection holds nothing.
TEST_F(ViewerMouseTest, IsInSelectionInItemTerms) {
  auto v = Make({"alpha", "beta", "gamma"});
  TDocViewRVData& d = *v->RVData;
  v->SetSelectionBounds(2, 3, 0, 2);  // made backwards
  struct TCase {
    int32_t item, offs;
    bool edges, inside;
  };
  const TCase cases[] = {
      {0, 1, true, false}, {0, 2, true, true},  {0, 2, false, false}, {0, 3, false, true}, {1, 1, false, true},
      {2, 3, true, true},  {2, 3, false, false}, {2, 4, true, false},  {2, 2, false, true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(d.IsInSelection(c.item, c.offs, c.edges), c.inside) << c.item << ":" << c.offs << " " << c.edges;
  v->SetSelectionBounds(1, 2, 1, 2);
  EXPECT_FALSE(d.IsInSelection(1, 2, true));
}

// Selecting a range brings it into view by the scrolling rule of ShowRectangle: a rectangle
// below the view is shown at the bottom plus one step, one above it at the top.
TEST_F(ViewerMouseTest, SelectItemRangeScrollsTheRangeIntoView) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) lines.push_back("line" + std::to_string(i));
  auto v = Make(lines, 300, 100);
  TDocViewRVData& d = *v->RVData;
  ASSERT_EQ(v->VPos, 0);
  d.SelectItemRange(40, 1, 3, false);
  int32_t d_item = 0;
  d.GetFirstDrawItemOfItem(40, d_item);
  TRVDrawLineInfo* line = d.DrawLines[d_item];
  const int32_t step = v->VSmallStep, h = v->ClientHeight();
  EXPECT_EQ(v->VPos, (line->Top + line->Height - h + step) / step);
  EXPECT_TRUE(d.IsInSelection(40, 2, false));
  // Above the view: its top becomes the view's top.
  d.SelectItemRange(5, 1, 2, false);
  d.GetFirstDrawItemOfItem(5, d_item);
  EXPECT_EQ(v->VPos, d.DrawLines[d_item]->Top / step);
  // Reversed: the anchor is the range's end.
  d.SelectItemRange(6, 1, 2, true);
  int32_t si, so, ei, eo;
  d.GetSelBounds(si, ei, so, eo, false);
  EXPECT_EQ(std::vector<int32_t>({si, so, ei, eo}), std::vector<int32_t>({6, 3, 6, 1}));
}

// The pointer over a hyperlink is a hand, elsewhere the control's cursor; leaving the control
// drops the hovered hyperlink and its hover look.
TEST_F(ViewerMouseTest, PointerShapeAndHoverFollowTheMouse) {
  auto v = Make({"plain"});
  TDocViewRVData& d = *v->RVData;
  d.AddTextItem("link", 4, 0);
  v->Format();
  int32_t link_d = 0;
  d.GetFirstDrawItemOfItem(1, link_d);
  TRVDrawLineInfo* link = d.DrawLines[link_d];
  std::vector<int32_t> moved;
  v->OnRVMouseMove = [&](TCustomDocView*, int32_t id) { moved.push_back(id); };
  // OnMouseMove comes first, before the document handles the move.
  std::vector<std::string> order;
  v->OnMouseMove = [&](TCustomDocView*, TShiftState, int32_t, int32_t) {
    order.push_back("move:" + std::to_string(moved.size()));
  };
  Move(v.get(), link->Left + 3, link->Top + 3);
  EXPECT_EQ(order, std::vector<std::string>({"move:0"}));
  v->OnMouseMove = nullptr;
  EXPECT_EQ(v->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(d.LastJumpMovedAbove, 0);
  TRVDrawLineInfo* text = d.DrawLines[0];
  Move(v.get(), text->Left + 3, text->Top + 3);
  EXPECT_EQ(v->cursor().shape(), Qt::ArrowCursor);
  v->Cursor = crIBeam;
  Move(v.get(), text->Left + 4, text->Top + 3);
  EXPECT_EQ(v->cursor().shape(), Qt::IBeamCursor);
  // Back on the link, then out of the control.
  Move(v.get(), link->Left + 3, link->Top + 3);
  ASSERT_EQ(d.LastJumpMovedAbove, 0);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(v.get(), &leave);
  EXPECT_EQ(d.LastJumpMovedAbove, -1);
  EXPECT_FALSE(d.State & rvstHoverDrawn);
  EXPECT_EQ(moved, std::vector<int32_t>({0, -1, 0}));
}

// A selection changed by the mouse is shown at once: dragging over the text, and a right
// click that collapses the selection with rvoRClickDeselects, paint the control before the
// mouse event returns, not when the event loop comes round to it.
TEST_F(ViewerMouseTest, MouseSelectionRepaintsAtOnce) {
  for (bool right_click : {false, true}) {
    SCOPED_TRACE(right_click);
    auto v = Make({"alpha beta", "gamma"});
    v->Options.Include(rvoRClickDeselects);
    v->show();
    QCoreApplication::processEvents();
    TRVDrawLineInfo* first = v->RVData->DrawLines[0];
    int paints = 0;
    v->OnPaint = [&](TCustomDocView*, TCanvas&, bool) { ++paints; };
    const int y = first->Top + 3;
    if (right_click) {
      v->SetSelectionBounds(0, 1, 0, 6);
      QCoreApplication::processEvents();
      paints = 0;
      SendMouse(v.get(), QEvent::MouseButtonPress, first->Left + 7 * 8 + 3, y, Qt::RightButton, Qt::RightButton);
      SendMouse(v.get(), QEvent::MouseButtonRelease, first->Left + 7 * 8 + 3, y, Qt::RightButton, Qt::NoButton);
      EXPECT_FALSE(v->RVData->SelectionExists(false));
    } else {
      SendMouse(v.get(), QEvent::MouseButtonPress, first->Left + 1, y, Qt::LeftButton, Qt::LeftButton);
      QCoreApplication::processEvents();
      paints = 0;
      SendMouse(v.get(), QEvent::MouseMove, first->Left + 7 * 3 + 1, y, Qt::NoButton, Qt::LeftButton);
      EXPECT_TRUE(v->RVData->SelectionExists(false));
    }
    EXPECT_GT(paints, 0);
    v->OnPaint = nullptr;
  }
}

// With rvoShowItemHints the item under the mouse shows its hint as the control's tool tip
// (OnItemHint may change it); over an item without a hint, or below the text, the tool tip
// goes. Without the option nothing is shown.
TEST_F(ViewerMouseTest, ItemHintsFollowTheMouse) {
  auto v = Make({"alpha", "beta"});
  TDocViewRVData& d = *v->RVData;
  d.GetItem(0)->Hint = "first";
  TRVDrawLineInfo* first = d.DrawLines[0];
  TRVDrawLineInfo* second = d.DrawLines[1];
  Move(v.get(), first->Left + 3, first->Top + 3);
  EXPECT_TRUE(v->toolTip().isEmpty());
  v->Options.Include(rvoShowItemHints);
  Move(v.get(), first->Left + 3, first->Top + 3);
  EXPECT_EQ(v->toolTip(), QStringLiteral("first"));
  Move(v.get(), second->Left + 3, second->Top + 3);
  EXPECT_TRUE(v->toolTip().isEmpty());
  v->OnItemHint = [](TCustomDocView*, TCustomRVData*, int32_t item_no, AnsiString& hint) {
    if (item_no == 1) hint = "second";
  };
  Move(v.get(), second->Left + 3, second->Top + 3);
  EXPECT_EQ(v->toolTip(), QStringLiteral("second"));
  Move(v.get(), 10, second->Top + second->Height + 40);
  EXPECT_TRUE(v->toolTip().isEmpty());
}

// The draw-item predicates on a paragraph wrapped into two lines and a second paragraph:
// where items, lines and paragraphs start and end, and the space the wrap swallowed.
TEST_F(ViewerMouseTest, DrawItemPredicatesOfWrappedLines) {
  auto v = Make({"aaaa bbbb", "cc"}, 70, 200);
  TDocViewRVData& d = *v->RVData;
  ASSERT_EQ(viewtest::DrawItems(d).size(), 3u) << ::testing::PrintToString(viewtest::DrawItems(d));
  struct Case {
    int32_t d_item;
    bool item_start, from_new_line, line_start, para_start, para_end, wrapped_end, swallowed;
  };
  const Case cases[] = {
      {0, true, true, true, true, false, true, true},
      {1, false, false, true, false, true, false, false},
      {2, true, true, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d_item);
    EXPECT_EQ(d.IsDrawItemItemStart(c.d_item), c.item_start);
    EXPECT_EQ(d.IsDrawItemFromNewLine(c.d_item), c.from_new_line);
    EXPECT_EQ(d.IsDrawItemLineStart(c.d_item), c.line_start);
    EXPECT_EQ(d.IsDrawItemParaStart(c.d_item), c.para_start);
    EXPECT_EQ(d.IsDrawItemParaEnd(c.d_item), c.para_end);
    EXPECT_EQ(d.IsWrappedLineEnd(c.d_item), c.wrapped_end);
    EXPECT_EQ(d.HasSwallowedTail(c.d_item), c.swallowed);
  }
  // The coordinates of an item: its first draw item's, in the document and in the client
  // area after scrolling; an item without a draw item has none.
  int32_t left = 0, top = 0;
  ASSERT_TRUE(d.GetItemCoords(1, left, top));
  EXPECT_EQ(left, d.DrawLines[2]->Left);
  EXPECT_EQ(top, d.DrawLines[2]->Top);
  ASSERT_TRUE(d.GetItemClientCoords(1, left, top));
  EXPECT_EQ(top, d.DrawLines[2]->Top - d.GetVOffs());
  EXPECT_FALSE(d.GetItemCoords(2, left, top));
}

// A double click fires the control's OnDblClick first, then the document selects the word
// under the mouse ("alpha " is 39 pixels wide after the 5-pixel margin).
TEST_F(ViewerMouseTest, DoubleClickFiresOnDblClickBeforeTheWordIsSelected) {
  auto v = Make({"alpha beta"});
  std::string seen = "none";
  v->OnDblClick = [&](TCustomDocView* s) { seen = s->RVData->GetSelTextAs(false); };
  const int x = 5 + 45, y = 10;
  Click(v.get(), x, y);
  SendMouse(v.get(), QEvent::MouseButtonDblClick, x, y, Qt::LeftButton, Qt::LeftButton);
  SendMouse(v.get(), QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(seen, "");
  EXPECT_EQ(v->RVData->GetSelTextAs(false), "beta");
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

using ViewerClickTest = viewtest::TViewerSuite;

// A right click reports the word under the mouse with the point in screen coordinates, as a
// handler needs them to place its own menu.
TEST_F(ViewerClickTest, RightClickReportsTheWordAtScreenCoordinates) {
  auto v = Make({"alpha beta"});
  v->move(120, 70);
  TRVDrawLineInfo* d = v->RVData->DrawLines[0];
  const int x = d->Left + 7 * 5 + 4 + 10, y = d->Top + 3;  // inside "beta"
  std::vector<std::string> got;
  v->OnRVRightClick = [&](TCustomDocView*, const AnsiString& word, int32_t style_no, int32_t sx, int32_t sy) {
    got.push_back(word + "/" + std::to_string(style_no) + "/" + std::to_string(sx) + "," + std::to_string(sy));
  };
  Click(v.get(), x, y, Qt::RightButton);
  const QPoint screen = v->mapToGlobal(QPoint(x, y));
  ASSERT_NE(screen, QPoint(x, y));
  EXPECT_EQ(got, (std::vector<std::string>{"beta/0/" + std::to_string(screen.x()) + "," + std::to_string(screen.y())}));
}

// A click on an item that takes the focus (a hyperlink) makes it the focused item, so that
// Tab goes on from it.
TEST_F(ViewerClickTest, AClickOnAHyperlinkFocusesIt) {
  auto v = Make({});
  TDocViewRVData& d = *v->RVData;
  d.AddTextItem("a", 0, 0);
  d.AddTextItem("one", 4, -1);
  d.AddTextItem("b", 0, -1);
  d.AddTextItem("two", 4, -1);
  d.AddTextItem("c", 0, -1);
  d.AddTextItem("three", 4, -1);
  v->Format();
  int32_t l, t;
  ASSERT_TRUE(d.GetItemClientCoords(3, l, t));
  Click(v.get(), l + 3, t + 3);
  EXPECT_EQ(d.FocusedItem, 3);
  d.State &= ~rvstFocusByMouse;
  EXPECT_TRUE(d.DoTabNavigation(false));
  EXPECT_EQ(d.FocusedItem, 5);
}

}  // namespace
}  // namespace pelvar
