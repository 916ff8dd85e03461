// An animated picture in a short document that the viewer aligns to its top, centre or bottom
// (offscreen, the test font): each frame change repaints the picture where the viewer shows
// it, and the new frame is painted there.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QRegion>

#include "richtext/view/DocView.h"
#include "richtext/view/RVAnimate.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace animate_aligned_guitest {

class AnimateAlignedTest : public viewtest::TQtSuite {};

// The repaints the control receives.
struct TPaints : QObject {
  QRegion region;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
};

TEST_F(AnimateAlignedTest, AFrameChangeRepaintsThePictureWhereTheAlignedDocumentShowsIt) {
  for (TTextLayout align : {tlTop, tlCenter, tlBottom}) {
    SCOPED_TRACE(static_cast<int>(align));
    TRVStyle style(nullptr);
    TCustomDocView view;
    view.resize(300, 240);
    view.SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    view.HandleNeeded();
    view.SetStyle(&style);
    view.VAlign = align;
    view.RVData->AddTextItem("above", 0, 0);
    // Two frames of 32 x 32 side by side: red, then blue.
    auto bitmap = std::make_unique<TBitmap>(64, 32, 0xFFFF0000u);
    for (int y = 0; y < 32; ++y)
      for (int x = 32; x < 64; ++x) bitmap->Image.Set(x, y, 0xFF0000FFu);
    auto* pic = new TRVGraphicItemInfo(view.RVData.get(), std::move(bitmap), 0);
    pic->ImageWidth = pic->ImageHeight = 32;
    pic->Interval = 10;
    pic->ParaNo = 0;
    view.AddItem("", pic);
    view.SetAnimationMode(rvaniOnFormat);
    view.Format();
    view.show();
    QCoreApplication::processEvents();
    ASSERT_NE(view.RVData->AnimatorList, nullptr);
    ASSERT_EQ(view.RVData->AnimatorList->Count(), 1);
    int32_t px = 0, py = 0;
    ASSERT_TRUE(view.RVData->GetItemClientCoords(1, px, py));
    if (align != tlTop) {
      ASSERT_GT(py, 100);  // the short document stands aligned low
    }
    const QPoint middle(px + pic->Spacing + 16, py + pic->Spacing + 16);

    TPaints paints;
    view.installEventFilter(&paints);
    view.RVData->AnimatorList->Tick();
    QCoreApplication::processEvents();
    view.removeEventFilter(&paints);
    EXPECT_EQ(static_cast<TRVAnimator*>(pic->Animator.get())->FrameIndex, 1);
    const QRect painted = paints.region.boundingRect();
    EXPECT_TRUE(paints.region.contains(middle))
        << "picture at " << middle.x() << "," << middle.y() << ", painted " << painted.x() << "," << painted.y()
        << " " << painted.width() << "x" << painted.height();
    // What the control shows there now is the second frame.
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixel(middle) & 0xFFFFFFu, 0x0000FFu);
  }
}

}  // namespace animate_aligned_guitest
}  // namespace pelvar
