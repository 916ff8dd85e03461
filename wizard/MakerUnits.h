// The start-up and end work of the library units the program links. A static library's
// static initialisers may be dropped by the linker, so the program's main() creates one
// TMakerUnits before anything else and lets it go last. In the order of the units:
//   start: the client-library name supplier is installed (the client layer then loads
//          "GDS32.dll", which resolves to the real client library, and nothing else) and
//          its empty object list made; the texts of the dataset states, of the data
//          navigator and its menu are loaded; the character tables are built; the glyph
//          bitmaps are made; the number words are loaded and the cursor list made;
//   end:   in reverse order: the screen utilities' global object is freed; the safe
//          release runs; the cursor list is destroyed (closing what cursors it still
//          holds) and the number words released; the glyphs are freed; the texts
//          released; the client-library unit frees its object list, hides the windows
//          of the application still shown, switches hints off, marks the application as
//          being destroyed and frees the components it owns; the client layer gets back
//          the name hook it had before.
// Nested instances do nothing: each part runs once. A later first instance starts again
// (the application's hints on, its destroying mark cleared).
#pragma once

#include "platform/classes.h"

namespace pelvar {

class TMakerUnits {
 public:
  TMakerUnits();
  ~TMakerUnits();
  TMakerUnits(const TMakerUnits&) = delete;
  TMakerUnits& operator=(const TMakerUnits&) = delete;

  // True while an instance is alive.
  static bool Initialized();
};

// The client-library unit's object list: empty at start, freed at the end; nullptr
// outside the program's run.
TList* ClientUnitObjects();

}  // namespace pelvar
