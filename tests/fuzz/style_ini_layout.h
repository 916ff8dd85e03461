// A style sheet kept in an INI file the way a program keeps one (the style classes read and
// write one style each; which sections hold them is the program's): one section per style,
// named TextStyle<n>, ParaStyle<n> or ListStyle<n>, each style's keys plain ("%s"). Used by
// the fuzz target style_ini (reading) and by seed_writer (writing its seeds).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/inifiles.h"
#include "platform/sysutils.h"
#include "richtext/model/RVStyle.h"
#include "richtext/model/RVStyle_list.h"

namespace pelvar::fuzz {

// The program's own bounds: the styles of one kind it takes from a file. Every key a style
// reads reads the whole file again (the INI file's semantics), and a list style may name
// 256 levels of some 15 keys each: a few such list styles in a file of a few kilobytes
// already take seconds under the sanitizers.
constexpr int32_t kMaxIniTextOrParaStyles = 16;
constexpr int32_t kMaxIniListStyles = 4;

inline void WriteStyleSheetIni(TRVStyle& style, TIniFile& ini) {
  for (int32_t i = 0; i < style.TextStyles()->Count(); ++i)
    style.TextStyles()->Items(i)->WriteIni(ini, "TextStyle" + IntToStr(i), "%s");
  for (int32_t i = 0; i < style.ParaStyles()->Count(); ++i)
    style.ParaStyles()->Items(i)->WriteIni(ini, "ParaStyle" + IntToStr(i), "%s");
  for (int32_t i = 0; i < style.ListStyles()->Count(); ++i)
    style.ListStyles()->Items(i)->WriteIni(ini, "ListStyle" + IntToStr(i), "%s");
}

// The sections of the file in their order, each read into a new style of its kind; a kind
// the file has no section of keeps the style sheet's styles. jump_by_default: what a text
// style without the "Jump" key becomes.
inline void ReadStyleSheetIni(const TIniFile& ini, TRVStyle& style, bool jump_by_default) {
  TStringList sections;
  ini.ReadSections(&sections);
  int32_t texts = 0, paras = 0, lists = 0;
  auto is = [](const AnsiString& section, const char* kind) {
    const std::string_view prefix = kind;
    return SameText(std::string_view(section).substr(0, prefix.size()), prefix);
  };
  for (int32_t i = 0; i < sections.Count(); ++i) {
    const AnsiString section = sections.Strings(i);
    if (is(section, "TextStyle") && texts < kMaxIniTextOrParaStyles) {
      if (texts++ == 0) style.TextStyles()->Clear();
      style.TextStyles()->Add()->ReadIni(ini, section, "%s", jump_by_default, crJump);
    } else if (is(section, "ParaStyle") && paras < kMaxIniTextOrParaStyles) {
      if (paras++ == 0) style.ParaStyles()->Clear();
      style.ParaStyles()->Add()->ReadIni(ini, section, "%s");
    } else if (is(section, "ListStyle") && lists < kMaxIniListStyles) {
      if (lists++ == 0) style.ListStyles()->Clear();
      style.ListStyles()->Add()->ReadIni(ini, section, "%s");
    }
  }
}

}  // namespace pelvar::fuzz
