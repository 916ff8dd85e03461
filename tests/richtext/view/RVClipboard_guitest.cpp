// The clipboard and drag and drop through Qt (offscreen): a viewer copies to the real
// QClipboard through the adapter (text, RTF, the native block, a single picture as an
// image), what another Qt program reads there, the "HTML Format" source folder read back,
// dragged data offered as QMimeData, and the drop target translating the protocol for a
// control's hooks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include "platform/codepage.h"
#include "richtext/model/RVConst.h"
#include "richtext/model/RVUni.h"
#include "richtext/view/DocView.h"
#include "richtext/view/RVClipboard.h"
#include "richtext/view/RVClipboardQt.h"
#include "richtext/view/RVDragDrop.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

// Shared by the tests below: a formatted viewer and the Qt clipboard adapter, installed as the
// program's clipboard for the length of one test. Members are destroyed in reverse order, so the
// view goes before the style it points to.
class ClipboardGuiTest : public viewtest::TQtSuite {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<TQtClipboard>();
    // SetClipboard hands back the clipboard that was installed before, which TearDown needs to put
    // it back.
    old_ = SetClipboard(qt_.get());
    // The system clipboard outlives a single test, so text left by an earlier one would break
    // checks that nothing was copied.
    QGuiApplication::clipboard()->clear();
    view.resize(300, 200);
    view.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    view.HandleNeeded();
    style.SelectionMode = rvsmChar;
    view.SetStyle(&style);
  }
  // Runs before qt_ is destroyed, so the installed clipboard never points to a dead adapter.
  void TearDown() override { SetClipboard(old_); }
  TRVStyle style{nullptr};
  TCustomDocView view;
  std::unique_ptr<TQtClipboard> qt_;
  TClipboard* old_ = nullptr;
};

TEST_F(ClipboardGuiTest, ViewerCopiesToTheSystemClipboard) {
  view.AddTextBlock(CZ("Žluťoučký kůň"), 0, 0, 0);
  auto* pic = new TRVGraphicItemInfo(view.RVData.get(), std::make_unique<TBitmap>(8, 4, 0xFF336699u), 0);
  pic->ParaNo = 0;
  view.AddItem("", pic);
  view.Format();
  // Offsets in a text item count from 1 and stand before a character: 1 to 10 covers the nine
  // letters of the first word.
  view.RVData->SetSelectionBounds(0, 1, 0, 10);  // "Žluťoučký"

  // Every copy option off: nothing copied.
  view.Options = TRVOptions{rvoAllowSelection};
  EXPECT_FALSE(view.CopyToClipboard());
  const QMimeData* before = QGuiApplication::clipboard()->mimeData();
  // After clear() Qt may return either no object or an empty one, so both count as nothing copied.
  EXPECT_TRUE(!before || !before->hasText());

  // Counting the calls shows that one key press makes exactly one copy.
  int32_t on_copy = 0;
  view.OnCopy = [&](TCustomDocView*) { ++on_copy; };
  view.Options = TRVOptions{rvoAllowSelection, rvoAutoCopyUnicodeText, rvoAutoCopyRVF, rvoAutoCopyRTF,
                            rvoAutoCopyText, rvoAutoCopyImage};
  // The copy shortcut copies.
  view.KeyDown(Qt::Key_C, ssCtrl);
  EXPECT_EQ(on_copy, 1);
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->text(), QString::fromUtf8("Žluťoučký"));
  EXPECT_TRUE(mime->data("text/rtf").startsWith("{\\rtf"));
  // Qt spells a Windows clipboard format without a MIME type of its own this way, with the
  // registered name in quotes.
  EXPECT_TRUE(mime->hasFormat("application/x-qt-windows-mime;value=\"DocView Format\""));
  // rvoAutoCopyImage is on, but the selection holds only text, so no image may be offered.
  EXPECT_FALSE(mime->hasImage());

  // Read back through the adapter as a paste would.
  EXPECT_EQ(RVChoosePasteFormat(*qt_, true), rvpfRVF);
  TMemoryStream stream;
  ASSERT_TRUE(RVReadClipboardRVF(*qt_, stream));
  // A second document loads the native block, so the check covers the stored content and not just
  // the presence of the format.
  viewtest::TTestDoc doc(&style);
  TColor color = clNone;
  ASSERT_TRUE(doc.LoadRVFFromStream(stream, color, nullptr, nullptr));
  EXPECT_EQ(doc.GetItemTextRaw(0), CZ("Žluťoučký"));
  AnsiString text;
  ASSERT_TRUE(RVReadClipboardText(*qt_, text));
  EXPECT_EQ(text, CZ("Žluťoučký"));

  // A single picture is copied as an image.
  view.RVData->SetSelectionBounds(1, 0, 1, 1);
  ASSERT_TRUE(view.CopyToClipboard());
  // The copy replaced the clipboard's contents, and QClipboard owns the object it returns, so the
  // earlier pointer must not be used again.
  mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(mime->hasImage());
  const QImage image = qvariant_cast<QImage>(mime->imageData());
  EXPECT_EQ(image.size(), QSize(8, 4));
  // The bitmap was filled with one colour, so any point inside 8 x 4 serves as the sample.
  EXPECT_EQ(image.pixel(3, 2), 0xFF336699u);
  std::unique_ptr<TBitmap> back = RVReadClipboardBitmap(*qt_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Image.At(3, 2), 0xFF336699u);
}

// Text copied or dragged out of a viewer reaches other programs with the line ends of this
// platform (a line feed alone): carriage returns would stand as stray characters in a
// terminal or an editor that pastes it.
TEST_F(ClipboardGuiTest, CopiedAndDraggedTextEndsItsLinesWithLineFeeds) {
  view.AddTextBlock("alpha\nbeta\ngamma", 0, 0, 0);
  view.Format();
  // Each line became its own item, so the selection runs from the start of item 0 to offset 6 of
  // item 2, after the fifth letter of "gamma".
  view.RVData->SetSelectionBounds(0, 1, 2, 6);
  // Each text option is tried alone, so the Unicode and the narrow form are both checked for line
  // ends.
  for (TRVOptions options : {TRVOptions{rvoAllowSelection, rvoAutoCopyUnicodeText},
                             TRVOptions{rvoAllowSelection, rvoAutoCopyText}}) {
    view.Options = options;
    view.KeyDown(Qt::Key_C, ssCtrl);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->text().toStdString(), "alpha\nbeta\ngamma");
  }
  // Dragging takes the selection straight from the document without the clipboard, so its line
  // ends need a check of their own. The source is declared first because the MIME object keeps
  // using it.
  TRVDropSource source(view.RVData.get());
  TRVMimeData dragged(&source);
  EXPECT_EQ(dragged.text().toStdString(), "alpha\nbeta\ngamma");
}

TEST_F(ClipboardGuiTest, OtherProgramsDataIsReadThroughTheAdapter) {
  auto* mime = new QMimeData();
  mime->setText(QString::fromUtf8("plain kůň"));
  mime->setData("text/rtf", "{\\rtf1 kun}");
  mime->setData("application/x-qt-windows-mime;value=\"HTML Format\"",
                "Version:0.9\r\nSourceURL:file:///C:/d/x.html\r\n<html></html>");
  // The clipboard takes ownership of the object here, so the test does not delete it.
  QGuiApplication::clipboard()->setMimeData(mime);
  EXPECT_EQ(RVChoosePasteFormat(*qt_, false), rvpfRTF);  // RTF over text
  TMemoryStream rtf;
  ASSERT_TRUE(RVReadClipboardRTF(*qt_, rtf));
  // The eleven characters of {\rtf1 kun}, with no length prefix or terminator added.
  EXPECT_EQ(rtf.Size(), 11);
  EXPECT_EQ(RVGetClipboardHTMLSourceFolder(*qt_), "C:\\d\\");
  AnsiString raw;
  ASSERT_TRUE(RVReadClipboardUnicodeText(*qt_, raw));
  EXPECT_EQ(RVU_RawUnicodeToWideString(raw), u"plain kůň");
  EXPECT_EQ(qt_->AsText(), CZ("plain kůň"));
}

TEST_F(ClipboardGuiTest, DraggedDataIsOfferedAsMimeData) {
  view.AddTextBlock("drag me", 0, 0, 0);
  view.Format();
  // Offsets 1 to 5 select the four letters "drag".
  view.RVData->SetSelectionBounds(0, 1, 0, 5);
  TRVDropSource source(view.RVData.get());
  TRVMimeData mime(&source);
  const QStringList formats = mime.formats();
  EXPECT_TRUE(formats.contains("text/plain"));
  EXPECT_TRUE(formats.contains("text/rtf"));
  EXPECT_TRUE(formats.contains("application/x-qt-windows-mime;value=\"DocView Format\""));
  EXPECT_EQ(mime.text(), "drag");
  EXPECT_TRUE(mime.data("text/rtf").startsWith("{\\rtf"));
  // Dropped back as data from another program, the same formats are offered.
  TQtMimeDataObject dropped(mime);
  AnsiString text;
  ASSERT_TRUE(TRVDropTarget::GetAsText(&dropped, CF_TEXT, text));
  EXPECT_EQ(text, "drag");
  EXPECT_TRUE(TRVDropTarget::GetAsStream(&dropped, CFRV_RVF()));
}

// A control that records the drop hooks.
class TRecordingControl : public TRVScroller {
 public:
  std::vector<uint16_t> Asked;
  bool Accepts = true, Allowed = true, Movable = true, Dragging = false;
  uint32_t DropResult = DROPEFFECT_COPY;
  std::vector<std::string> Calls;
  // Notes each format asked about but takes only CF_TEXT, so a target that tries Unicode first has
  // to go on to the next format.
  bool OleFormatAccepted(uint16_t f) override {
    Asked.push_back(f);
    return Accepts && f == CF_TEXT;
  }
  bool OleDragEnterAllowed(int32_t x, int32_t y) override {
    Calls.push_back("enter " + std::to_string(x) + "," + std::to_string(y));
    return Allowed;
  }
  bool OleDragMoved(int32_t, int32_t) override { return Movable; }
  void OleDragLeft() override { Calls.push_back("left"); }
  // Stands for a drag that began in this same control, which turns the default effect from copy to
  // move.
  bool OleIsDragging() override { return Dragging; }
  // Reads the text during the call, while the data object is at hand, and returns DropResult as
  // the effect the control claims to have carried out.
  uint32_t OleDropped(IDataObject* data, bool move, uint32_t, TPoint pt, uint32_t possible) override {
    Calls.push_back(std::string("drop ") + (move ? "move " : "copy ") + std::to_string(possible));
    LastDrop = pt;
    TRVDropTarget::GetAsText(data, CF_TEXT, DroppedText);
    return DropResult;
  }
  TPoint LastDrop;
  AnsiString DroppedText;
};

TEST_F(ClipboardGuiTest, DropTargetTranslatesTheProtocol) {
  TRecordingControl control;
  control.resize(100, 100);
  // The service finds a target by the control's handle, so the handle must exist before
  // registering.
  control.HandleNeeded();
  auto target = std::make_unique<TRVDropTarget>(&control);
  ASSERT_TRUE(target->RegisterTarget());
  EXPECT_EQ(DragDropService().RegisteredTarget(control.MessageHandle()), target.get());
  EXPECT_TRUE(control.acceptDrops());

  TMemoryDataObject data;
  // The lengths are given because a plain literal would end at its first zero byte. This is one
  // UTF-16 letter and its two-byte terminator.
  data.Set(CF_UNICODETEXT, std::string("a\0\0\0", 4));
  data.Set(CF_TEXT, std::string("a\0", 2));
  // The protocol passes screen coordinates, while the control's hooks expect its own. A point 7,9
  // from the origin must therefore arrive as "enter 7,9".
  const QPoint origin = control.mapToGlobal(QPoint(0, 0));
  const TPoint pt{origin.x() + 7, origin.y() + 9};

  struct Case {
    bool accepts, allowed, dragging;
    uint32_t key_state, offered, effect;
  } cases[] = {
      {true, true, false, 0, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
      {true, true, true, 0, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE},  // own drag moves
      {true, true, true, MK_CONTROL, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
      {true, true, false, 0, DROPEFFECT_LINK, DROPEFFECT_LINK},
      {false, true, false, 0, DROPEFFECT_COPY, DROPEFFECT_NONE},  // no format accepted
      {true, false, false, 0, DROPEFFECT_COPY, DROPEFFECT_NONE},  // not here
  };
  for (const Case& c : cases) {
    control.Accepts = c.accepts;
    control.Allowed = c.allowed;
    control.Dragging = c.dragging;
    control.Asked.clear();
    // The effect goes both ways: it enters as what the source offers and leaves as what the target
    // chose, so it is loaded again before DragOver.
    uint32_t effect = c.offered;
    EXPECT_EQ(target->DragEnter(&data, c.key_state, pt, effect), S_OK);
    EXPECT_EQ(effect, c.effect);
    // Both formats are asked about in each row, in the order the data object holds them, even
    // where the position is refused.
    EXPECT_EQ(control.Asked, (std::vector<uint16_t>{CF_UNICODETEXT, CF_TEXT}));
    effect = c.offered;
    // DragOver receives no data object, yet has to reach the same effect as DragEnter did.
    target->DragOver(c.key_state, pt, effect);
    EXPECT_EQ(effect, c.effect);
  }
  EXPECT_EQ(control.Calls[0], "enter 7,9");

  // A drop: the move test, and a copy reported as a link when copying was not offered.
  control.Calls.clear();
  control.Dragging = true;
  // Move is 2 and link is 4, hence the 6 the control sees. An own drag without Ctrl is a move, but
  // the control answers copy, which was not offered, so link is reported.
  uint32_t effect = DROPEFFECT_MOVE | DROPEFFECT_LINK;
  target->Drop(&data, 0, pt, effect);
  EXPECT_EQ(control.Calls, std::vector<std::string>{"drop move 6"});
  EXPECT_EQ(effect, DROPEFFECT_LINK);
  target->DragLeave();
  EXPECT_EQ(control.Calls.back(), "left");

  // Destroying a bound target unbinds it.
  target.reset();
  EXPECT_EQ(DragDropService().RegisteredTarget(control.MessageHandle()), nullptr);
}

TEST_F(ClipboardGuiTest, QtDropEventsReachTheRegisteredTarget) {
  TRecordingControl control;
  control.resize(100, 100);
  control.HandleNeeded();
  QMimeData mime;
  mime.setText(QString::fromUtf8("kůň"));
  {
    // Without a registered target the control takes nothing.
    QDragEnterEvent enter(QPoint(5, 6), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &enter);
    EXPECT_FALSE(enter.isAccepted());
  }
  // Declared after the control, so it is destroyed first, while the control it is bound to still
  // exists.
  TRVDropTarget target(&control);
  ASSERT_TRUE(target.RegisterTarget());
  QDragEnterEvent enter(QPoint(5, 6), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&control, &enter);
  EXPECT_TRUE(enter.isAccepted());
  // Copy and move are both offered, and the drag did not start in this control, so copy is chosen.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  EXPECT_EQ(control.Calls, std::vector<std::string>{"enter 5,6"});
  QDropEvent drop(QPointF(8, 9), Qt::CopyAction | Qt::MoveAction, &mime, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&control, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  EXPECT_EQ(control.LastDrop, (TPoint{8, 9}));
  // The MIME data holds only Unicode text; the control asked for CF_TEXT and got it converted to
  // the narrow form.
  EXPECT_EQ(control.DroppedText, CZ("kůň"));
  // Revoking also switches off Qt's own drop flag, which RegisterTarget had set.
  target.RevokeTarget();
  EXPECT_FALSE(control.acceptDrops());
}

}  // namespace
}  // namespace pelvar
