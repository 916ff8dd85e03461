// The screen utilities' global object of the product's component library: the screen's
// size and resolution, taken when the object is first asked for. The program's end
// (TMakerUnits) frees it.
#pragma once

#include <cstdint>

#include "platform/classes.h"

namespace pelvar {

class TScreenUtils : public TObject {
 public:
  TScreenUtils();
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t PixelsPerInch() const { return pixels_per_inch_; }

 private:
  int32_t width_;
  int32_t height_;
  int32_t pixels_per_inch_;
};

// The global object, made on first use.
TScreenUtils* ScreenUtils();
// Whether the global object exists now.
bool ScreenUtilsAssigned();
// Frees the global object; called by TMakerUnits.
void FreeScreenUtils();

}  // namespace pelvar
