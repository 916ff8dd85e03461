// What the viewer control shows when Qt paints it (offscreen, the widget grabbed to an
// image): the marks of special characters chosen by the program-wide switch, compared
// pixel by pixel with the same document painted without them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "richtext/model/RVStyle.h"
#include "richtext/view/DocView.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace {

class ViewerPaintGuiTest : public viewtest::TViewerSuite {
 protected:
  static QImage Shot(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Whether two grabs differ inside the rectangle.
  static bool Differ(const QImage& a, const QImage& b, const TRect& r) {
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x)
        if (a.pixel(x, y) != b.pixel(x, y)) return true;
    return false;
  }
  void TearDown() override { ShownSpecialCharacters = 0x0F; }
};

// The switch holds one value per kind: 1 spaces, 2 no-break spaces, 4 paragraph marks,
// 8 soft hyphens. A space or a no-break space gets its mark only when its own kind is
// chosen, whatever the other kinds are.
TEST_F(ViewerPaintGuiTest, SpaceMarksFollowTheirOwnKindOfTheSwitch) {
  struct Case {
    const char* name;
    const char* text;
    uint8_t shown;
    bool marked;
  };
  const Case cases[] = {
      {"spaces chosen, a space", "a b", 1, true},
      {"no-break spaces chosen, a space", "a b", 2, false},
      {"no-break spaces chosen, a no-break space", "a\xA0" "b", 2, true},
      {"spaces chosen, a no-break space", "a\xA0" "b", 1, false},
      {"paragraph marks chosen, a no-break space", "a\xA0" "b", 4, false},
      {"soft hyphens chosen, a space", "a b", 8, false},
      {"all chosen, a space", "a b", 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Make({c.text});
    v->Options.Include(rvoShowSpecialCharacters);
    const TRVDrawLineInfo* d = v->RVData->DrawLines[0];
    // The text's own cells: the paragraph mark stands after them.
    const TRect text{d->Left, d->Top, d->Left + d->Width, d->Top + d->Height};
    ShownSpecialCharacters = 0;
    const QImage plain = Shot(v.get());
    ShownSpecialCharacters = c.shown;
    const QImage shown = Shot(v.get());
    EXPECT_EQ(Differ(plain, shown, text), c.marked);
  }
}

}  // namespace
}  // namespace pelvar
