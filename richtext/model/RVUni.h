// Text services for item strings that hold either ANSI bytes of a code page or UTF-16
// code units (two bytes each, low byte first; item option bit 3 = rvioUnicode):
// character counts and edits, code-page conversions, measurement that ignores the
// zero-width characters, caret positions in the visual layout, HTML escaping and the
// line-break search of formatting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/graphics.h"
#include "platform/iconv_chars.h"
#include "platform/types.h"

namespace pelvar {

// The item option bit that marks a UTF-16 text.
constexpr uint8_t rvioUnicode = 8;

// Set at start-up: the platform is of the NT family (true here).
extern bool RVU_PlatformNT;

// ---- Item strings (positions 1-based, in characters) ------------------------------------
int32_t RVU_Length(const std::string& s, uint8_t options);
std::string RVU_Copy(const std::string& s, int32_t from, int32_t count, uint8_t options);
void RVU_Delete(std::string& s, int32_t from, int32_t count, uint8_t options);
void RVU_Insert(const std::string& sub, std::string& s, int32_t at, uint8_t options);
bool RVU_IsSpace(const std::string& s, int32_t index, uint8_t options);
int32_t RVU_TextWidth(const std::string& s, TCanvas& canvas, uint8_t options);
// The first position of ch among count code units; nullptr when absent.
const char16_t* RVU_StrScanW(const char16_t* p, char16_t ch, uint32_t count);
// Byte copies between item strings and wide strings (odd lengths raise EDocViewError).
WideString RVU_RawUnicodeToWideString(const std::string& s);
std::string RVU_WideStringToRawUnicode(const WideString& w);
void RVU_SwapWordBytes(char16_t* p, int32_t count);
// Skips a leading U+FEFF; a leading U+FFFE is skipped and the bytes of the remaining
// count - 1 units are swapped. p and count are moved past the mark.
void RVU_ProcessByteOrderMark(char16_t*& p, int32_t& count);

// ---- Code pages ----------------------------------------------------------------------------
// 0 means the system's ANSI code page (1250), 1 the OEM code page (852), 2 the Macintosh one.
uint32_t RVU_CharsetToCodePage(TFontCharset charset);
uint16_t RVU_CharsetToLanguage(TFontCharset charset);
uint32_t RVU_LangToLCID(uint16_t language);
// ANSI bytes -> UTF-16 item string; bytes the code page lacks become "?".
std::string RVU_AnsiToUnicode(uint32_t code_page, const std::string& s);
// The characters of ANSI text s as RVU_AnsiToUnicode reads it (bytes and UTF-16 units of
// each, by the conversion library's own rules for the code page; a damaged byte is one
// character of one unit).
std::vector<TIconvChar> RVU_CodePageChars(uint32_t code_page, const std::string& s);
// The clusters of ANSI text s in code_page, as RVU_CodePageChars gives characters: each a
// character with the non-spacing and enclosing marks after it (its bytes and units summed).
// Marks that start the text are a cluster of their own.
std::vector<TIconvChar> RVU_CodePageClusters(uint32_t code_page, const std::string& s);
// Whether a character of code_page may take more than one byte, or combine with the next.
bool RVU_IsMultiByteCodePage(uint32_t code_page);
// Whether code_page is a stateful encoding (ISO-2022, UTF-7): the meaning of a byte depends on
// the shifts before it, so a piece of an item reads right only in the state the item's earlier
// bytes leave.
bool RVU_IsStatefulCodePage(uint32_t code_page);
// How a canvas is to read narrow text of code_page with a font of the default character set
// (TCanvas::SetDefaultCharsetDecoder): unset for the system's ANSI code page, which the canvas
// reads itself; lead: the item's bytes before the text, which a stateful page reads the text
// after (the text's characters alone are given).
TCanvas::TNarrowDecoder RVU_CodePageDecoder(uint32_t code_page, std::string lead = {});
// Narrow text s as the canvas reads it with the font in force: by the font's charset, or by
// the canvas's default-charset decoder where the font has the default charset.
WideString RVU_CanvasCharsetText(TCanvas& canvas, const std::string& s);
// The character byte b stands for alone in code_page (0 where the page cannot read it alone:
// a lead byte, a byte the page lacks).
char16_t RVU_CodePageByteChar(uint32_t code_page, uint8_t b);
// Whether a character of code-page text is a word delimiter: the delimiters are characters,
// written in the system's ANSI code page (so the quotes and the no-break space of the default
// set are those characters in every page, and a letter whose byte equals theirs in another
// page is none). ch: the character as the item's page reads it, 0 where the page cannot read
// it; a byte that either page cannot read is compared as a byte, as it always was.
bool RVU_IsDelimiterChar(const std::string& delimiters, char16_t ch, uint8_t byte);
// The same for the one-byte character b of code_page.
bool RVU_IsDelimiterByte(const std::string& delimiters, uint32_t code_page, uint8_t b);
// Whether b starts a character of more than one byte in code_page.
bool RVU_IsLeadByte(uint32_t code_page, uint8_t b);
// The bytes from s[i] to the end of the character that holds it (1 past the text's end).
size_t RVU_CharByteLength(uint32_t code_page, const std::string& s, size_t i);
// UTF-16 item string -> ANSI bytes; characters the code page lacks become "?".
std::string RVU_UnicodeToAnsi(uint32_t code_page, const std::string& s);
std::string RVU_AnsiToUTF8(uint32_t code_page, const std::string& s);
bool RVU_CanConvertToCodePage(uint32_t code_page, const std::string& s);
uint32_t RVU_GetKeyboardCodePage();
uint16_t RVU_GetKeyboardLanguage();
std::string RVU_KeyboardAnsiToUnicode(const std::string& s);

// ---- Measuring (the canvas's selected font) ---------------------------------------------------
int32_t RVU_ZeroWidthSpaceWidth(TCanvas& canvas);
int32_t RVU_ZeroWidthJoinerWidth(TCanvas& canvas);
int32_t RVU_WordJoinerWidth(TCanvas& canvas);
bool RVU_IsZeroWidth(char16_t ch);
void RVU_GetTextExtentW(TCanvas& canvas, const char16_t* p, int32_t count, TSize& size);
// Extents (may be nullptr) receives the width of every prefix; fit = the characters that
// end within max_extent.
void RVU_GetTextExtentExPointPW(TCanvas& canvas, const char* p, int32_t count, int32_t max_extent, int32_t& fit,
                                std::vector<int32_t>* extents, uint8_t options, TSize& size);
void RVU_GetTextExtentExPoint(TCanvas& canvas, const std::string& s, int32_t max_extent, int32_t& fit,
                              std::vector<int32_t>* extents, uint8_t options);

// ---- Complex scripts ---------------------------------------------------------------------------
// positions (characters + 1) = caret x of every character boundary in the visual layout;
// false when the layout's width is more than 1 pixel off expected_width.
bool RVU_GetTextCaretPos(TCanvas& canvas, const std::string& s, std::vector<int32_t>& positions, uint8_t options,
                         int32_t expected_width);
bool RVU_GetTextRangeCoords(TCanvas& canvas, const std::string& s, int32_t from, int32_t count, uint8_t options,
                            int32_t expected_width, int32_t& left, int32_t& right);
bool RVU_DrawSelectedTextEx(int32_t x, int32_t y, int32_t expected_width, int32_t height, const std::string& s,
                            TCanvas& canvas, int32_t first_char, int32_t last_char, uint8_t options,
                            bool use_complex);

// ---- Display text ----------------------------------------------------------------------------------
// The bit of the shown special characters that stands for the soft hyphen.
constexpr uint32_t rvscSoftHyphen = 8;
// The text as drawn: upper-cased for an all-caps style; in a UTF-16 text every soft
// hyphen becomes invisible (U+200B), or the visible sign U+00AC when special characters
// are shown and soft hyphens among them; a soft hyphen that ends a wrapped line stays
// (it is drawn as a hyphen); remove_zero_width deletes U+200B, U+200D and U+2060.
// shown_special: the library-wide set of shown special characters.
std::string RVU_PrepareDisplayText(const std::string& s, bool all_caps, uint8_t options, bool ends_wrapped_line,
                                   bool show_special_characters, bool remove_zero_width, uint32_t shown_special);

// ---- HTML ------------------------------------------------------------------------------------
// s is a UTF-16 item string. Results are ASCII (entities) or UTF-8 text.
std::string RVU_CharToHTML(char16_t ch, bool& prev_space, bool as_is, bool is_last);
std::string RVU_UnicodeToHTML(const std::string& s, bool as_is);
std::string RVU_UnicodeToHTMLUTF8(const std::string& s, bool as_is);

// ---- Line breaking -------------------------------------------------------------------------------
enum TRVLineBreakClass : uint8_t {
  rvlbOP, rvlbCL, rvlbQU, rvlbGL, rvlbNS, rvlbEX, rvlbSY, rvlbIS, rvlbPR, rvlbPO,
  rvlbNU, rvlbAL, rvlbID, rvlbIN, rvlbHY, rvlbBA, rvlbBB, rvlbB2, rvlbZW, rvlbCM
};
// The class of a whole character (a character outside the basic plane by its code point, not
// by a unit of its surrogate pair).
TRVLineBreakClass RVU_GetLineBreakClass(char32_t ch);
// A mark that belongs to the character before it: every non-spacing and enclosing mark
// (combining accents, Hebrew points, Arabic vowels and Quranic marks, Thai and Indic vowel
// signs, ...). A line never begins with one and a letter keeps its marks.
bool RVU_IsNonSpacingMark(char32_t ch);
// The code point that starts at w[i] of a UTF-16 text of len units (i < len): a surrogate
// pair is read whole. units, when given, receives the units it takes (1 or 2).
char32_t RVU_CodePointAt(const char16_t* w, size_t len, size_t i, size_t* units = nullptr);
// The UTF-16 units of the non-spacing or enclosing mark that starts at w[i] (a mark outside
// the basic plane takes 2), or 0 when none starts there.
size_t RVU_MarkUnitsAt(const char16_t* w, size_t len, size_t i);
// p: UTF-16 text (ending with a 0 unit); index: the position (0-based) of the first unit
// that does not fit. The index of the last unit to keep on the line, or -1 when there is no
// break opportunity. Characters are read whole: a surrogate pair is one character, never
// parted, and a pair cut by index does not fit whole.
int32_t RVU_FindLineBreak(const char16_t* p, int32_t index, bool last_char_only);

}  // namespace pelvar
