/*
 * Keeps one screen object in a function-local static pointer. The first ScreenUtils call fills it
 * from FormScreen; after FreeScreenUtils the pointer is null, so another call reads the screen
 * anew.
 */
#include "wizard/ScreenUtils.h"

#include <memory>

#include "wizard/FormModel.h"

namespace pelvar {

namespace {

std::unique_ptr<TScreenUtils>& Global() {
  static std::unique_ptr<TScreenUtils> object;
  return object;
}

}  // namespace

TScreenUtils::TScreenUtils()
    : width_(FormScreen().Width), height_(FormScreen().Height), pixels_per_inch_(FormScreen().PixelsPerInch) {}

TScreenUtils* ScreenUtils() {
  auto& object = Global();
  if (!object) object = std::make_unique<TScreenUtils>();
  return object.get();
}

bool ScreenUtilsAssigned() { return Global() != nullptr; }

void FreeScreenUtils() { Global().reset(); }

}  // namespace pelvar
