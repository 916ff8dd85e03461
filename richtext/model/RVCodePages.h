// The iconv names of the Windows code pages that documents and RTF name ("ansicpg", font
// character sets). Code pages whose iconv name is "CP" and the number are not listed.
#pragma once

#include <cstdint>
#include <string>

namespace pelvar {

// The iconv name of Windows code page cp (a real code page: the system's ANSI, OEM and
// Macintosh code pages 0 to 2 are resolved by the caller).
inline std::string RVWindowsCodePageIconvName(uint32_t cp) {
  switch (cp) {
    case 708: return "ISO-8859-6";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    // The Macintosh double-byte pages are the national standards they extend.
    case 10001: return "SHIFT_JIS";
    case 10002: return "BIG5";
    case 10003:
    case 20949: return "EUC-KR";
    case 10008: return "EUC-CN";
    case 10017: return "MACUKRAINIAN";
    case 10029: return "MAC-CENTRALEUROPE";
    case 10079: return "MAC-IS";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 20932:
    case 51932: return "EUC-JP";
    case 20936:
    case 51936: return "GB2312";
    case 21866: return "KOI8-U";
    case 38598: return "ISO-8859-8";
    case 50220:
    case 50221:
    case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 50227: return "ISO-2022-CN";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    default: break;
  }
  if (cp >= 28591 && cp <= 28599) return "ISO-8859-" + std::to_string(cp - 28590);
  if (cp == 28603) return "ISO-8859-13";
  if (cp == 28605) return "ISO-8859-15";
  return "CP" + std::to_string(cp);
}

}  // namespace pelvar
