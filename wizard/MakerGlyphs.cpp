/*
 * Builds small two-colour pictures from text patterns compiled into the program and keeps the
 * finished ones for lookup by name. CreateGlyphs passes each entry of GlyphNames through
 * LoadGlyphResource and hands the completed map to Made(), where Glyph finds the pictures without
 * drawing them again. LoadGlyphResource reads only the patterns, so it works whether or not that
 * map exists.
 */
#include "wizard/MakerGlyphs.h"

#include <array>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"

namespace pelvar {

namespace {

// The built-in bitmap resources, drawn row by row: 'X' a black stroke, '.' background.
struct TGlyphResource {
  const char* Name;
  // The loader takes the width from the first row and indexes every row up to it, so a glyph needs
  // at least one row and all its rows must be equally long.
  std::vector<std::string_view> Rows;
};

const std::vector<TGlyphResource>& Resources() {
  static const std::vector<TGlyphResource> resources = {
      {"TRI_TECKY", {"..........", ".XX.XX.XX.", ".XX.XX.XX.", ".........."}},
      {"KALENDAR",
       {"............", ".XXXXXXXXXX.", ".XXXXXXXXXX.", ".X........X.", ".X.X.X.X..X.",
        ".X........X.", ".X.X.X.X..X.", ".X........X.", ".X.X.X.X..X.", ".X........X.",
        ".XXXXXXXXXX.", "............"}},
      {"KALENDAR_S",
       {"XXXXXXXX", "XXXXXXXX", "X......X", "X.X.X..X", "X......X", "X.X.X..X", "X......X",
        "XXXXXXXX"}},
      {"CALCULATOR",
       {"............", ".XXXXXXXXXX.", ".X........X.", ".X.XXXXXX.X.", ".X........X.",
        ".X.X.X.X..X.", ".X........X.", ".X.X.X.X..X.", ".X........X.", ".X.X.X.X..X.",
        ".XXXXXXXXXX.", "............"}},
      {"CALCULATOR_S",
       {"XXXXXXXX", "X......X", "X.XXXX.X", "X......X", "X.X.X..X", "X......X", "X.X.X..X",
        "XXXXXXXX"}},
      {"CALL",
       {"............", "..XX....XX..", ".XXXX..XXXX.", ".XXXXXXXXXX.", "..XX....XX..",
        "...XXXXXX...", "..XXXXXXXX..", "..XX.XX.XX..", "..XXXXXXXX..", "..XX.XX.XX..",
        "..XXXXXXXX..", "............"}},
      {"CALL_S",
       {"XX....XX", "XXXXXXXX", ".X....X.", "..XXXX..", ".XXXXXX.", ".X.XX.X.", ".XXXXXX.",
        "........"}},
      {"DOWNARROWBUTTON", {"XXXXXXX", ".XXXXX.", "..XXX..", "...X..."}},
      {"UPARROWBUTTON", {"...X...", "..XXX..", ".XXXXX.", "XXXXXXX"}},
  };
  return resources;
}

constexpr uint32_t kStroke = 0xFF000000u;      // opaque black
constexpr uint32_t kBackground = 0x00000000u;  // fully transparent

// A null pointer here means that no glyphs are made at present, which Glyph checks before
// searching.
std::unique_ptr<std::map<AnsiString, TPixelImage>>& Made() {
  static std::unique_ptr<std::map<AnsiString, TPixelImage>> glyphs;
  return glyphs;
}

}  // namespace

TPixelImage LoadGlyphResource(const AnsiString& name) {
  for (const TGlyphResource& resource : Resources()) {
    if (name != resource.Name) continue;
    // Rows give the height and characters the width: "TRI_TECKY", with 4 rows of 10 characters,
    // becomes a picture 10 wide and 4 high.
    const auto height = static_cast<int32_t>(resource.Rows.size());
    const auto width = static_cast<int32_t>(resource.Rows.front().size());
    TPixelImage image(width, height, kBackground);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        if (resource.Rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == 'X') image.Set(x, y, kStroke);
    return image;
  }
  throw EResNotFound("Resource " + name + " not found");
}

const TPixelImage* Glyph(const AnsiString& name) {
  const auto& glyphs = Made();
  if (!glyphs) return nullptr;
  const auto it = glyphs->find(name);
  // The pointer leads into the map itself, so it is valid only until FreeGlyphs or the next
  // CreateGlyphs.
  return it == glyphs->end() ? nullptr : &it->second;
}

void CreateGlyphs() {
  auto glyphs = std::make_unique<std::map<AnsiString, TPixelImage>>();
  // Each name in GlyphNames needs an entry in Resources(), or EResNotFound leaves this function.
  // The map is still local at this point, so a failure leaves the previous glyphs in place.
  for (const char* name : GlyphNames) glyphs->emplace(name, LoadGlyphResource(name));
  Made() = std::move(glyphs);
}

void FreeGlyphs() { Made().reset(); }

}  // namespace pelvar
