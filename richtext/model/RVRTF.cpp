/*
 * Reads RTF from a stream and hands its text, pictures, objects, table events, headers and footers
 * to the owner's handlers. ParseLoop splits the input into braces, keywords and plain bytes;
 * TranslateKeyword looks a word up in a sorted table and makes it a character, a destination
 * change, a property or a special action. The current group's state decides where a byte or
 * property goes: an opening brace saves a copy, and the closing brace finishes the destination and
 * restores it. Text gathers in one of two pending buffers and is flushed before its formatting or
 * position changes, since handlers get just the text and its position.
 */
#include "richtext/model/RVRTF.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/iconv_cache.h"
#include "platform/streams.h"
#include "richtext/model/RVCodePages.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVStyle.h"

namespace pelvar {

namespace {

// ---- Property codes of the keyword table --------------------------------------------

enum TRVRTFProp : uint8_t {
  // character formatting
  ipropBold, ipropItalic, ipropUnderline, ipropStrike, ipropCharScaleX, ipropExpndTw,
  // Words that differ in a fixed value share one code: "sub", "super" and "nosupersub" arrive as
  // ipropVShift with 1, 2 and 0. Raise and Lower both end up in VOffset, with opposite signs.
  ipropVShift, ipropRaise, ipropLower, ipropCaps, ipropFontSize, ipropTextColor, ipropTextBackColor, ipropHighlight,
  ipropLanguage, ipropPlain, ipropFontNum, ipropFontCharset, ipropHidden,
  // paragraph formatting
  ipropLineSpacing, ipropLineSpacingMulti, ipropLeftInd, ipropRightInd, ipropFirstInd,
  ipropSpaceBefore, ipropSpaceAfter, ipropJust, ipropParD, ipropParaColor, ipropParaFColor,
  ipropShading, ipropKeep, ipropKeepN, ipropParaRtl, ipropRowRtl, ipropTX, ipropTabKind, ipropTabLeader, ipropListTab,
  ipropListOverride, ipropListLevel, ipropNoOverlap, ipropBrdrSide, ipropTrBrdrSide,
  // The width, colour and style codes name no side themselves. They apply to the paragraph, row or
  // cell side that was named by the side word read last, so the order of words in the document
  // matters.
  ipropClBrdrSide, ipropBrdrWidth, ipropBrdrColor, ipropBrdrSpace, ipropBrdrStyle,
  // document, section, code page
  ipropDefLang, ipropDefFont, ipropAnsiCodePage, ipropUnicode, ipropUnicodeSkip, ipropPage,
  ipropSectD, ipropCols, ipropPgnX, ipropPgnY, ipropHeaderY, ipropFooterY, ipropPaperW,
  ipropPaperH, ipropMargL, ipropMargR, ipropMargT, ipropMargB, ipropPgnStart, ipropFacingP,
  // Both codes take their value from the keyword table, not from the document: 0 to 4 for the kind
  // of section break and 0 to 4 for the page number format.
  ipropLandscape, ipropSBK, ipropPGN,
  // tables
  ipropFontFamily, ipropRed, ipropGreen, ipropBlue, ipropStyleNo, ipropCharStyleNo,
  ipropSectStyleNo, ipropBasedOn, ipropNext, ipropAdditive, ipropSHidden,
  // pictures and objects
  ipropPicW, ipropPicH, ipropPicScaleX, ipropPicScaleY, ipropPicWGoal, ipropPicHGoal,
  // ipropPicType comes from words with a fixed value. None of them carries 5, because
  // ipropWMetafile sets picture type 5 itself and uses its parameter for the mapping mode.
  ipropWBMWidthBytes, ipropWBMBitsPixel, ipropWBMPlanes, ipropPicType, ipropWMetafile,
  ipropPicBmp, ipropObjType, ipropObjW, ipropObjH,
  // old-style numbering
  ipropPNLevel, ipropPNHang, ipropPNType, ipropPNBold, ipropPNItalic, ipropPNUnderline,
  ipropPNStrike, ipropPNColor, ipropPNFont, ipropPNFontSize, ipropPNIndent, ipropPNSp,
  ipropPNAlign, ipropPNStart, ipropPNSecLvl,
  // lists
  ipropListId, ipropListSimple, ipropLevelStartAt, ipropLevelNfc, ipropLevelJc, ipropLevelOld,
  ipropLevelIndent, ipropLevelSpace, ipropLevelFollow, ipropLevelLegal, ipropLevelNoRestart,
  ipropLOCount, ipropLOStart,
  // table rows and cells
  ipropRowD, ipropRowEnd, ipropCellEnd, ipropInTbl, ipropItap, ipropRowAlign, ipropTrGaph,
  // Padding and spacing have two codes per side: one for the value and one with an F for its unit.
  // The value counts as given when the unit is 3, so the two words may come in either order.
  ipropTrLeft, ipropTrRH, ipropTrHdr, ipropTrPaddL, ipropTrPaddR, ipropTrPaddT, ipropTrPaddB,
  ipropTrPaddFL, ipropTrPaddFR, ipropTrPaddFT, ipropTrPaddFB, ipropTrSpdL, ipropTrSpdR,
  ipropTrSpdT, ipropTrSpdB, ipropTrSpdFL, ipropTrSpdFR, ipropTrSpdFT, ipropTrSpdFB,
  ipropTrWWidth, ipropTrFtsWidth, ipropCLVMerge, ipropCLHMerge, ipropCLVAlign, ipropCLWWidth,
  ipropCLFtsWidth, ipropCLColor, ipropCLFColor, ipropCLShading, ipropCellX, ipropOwnCBW,
  // These two and ipropOwnCBW store their value as it stands, without the unit word that governs
  // the other widths, and mark the row with UseOwnExtensions.
  ipropOwnCBH, ipropOwnTBW,
  // The number of codes, and so the size of kMeasureProperty. A new code must go before it.
  ipropMax
};
static_assert(ipropMax < 256, "property codes are bytes");

// Actions that are neither a character nor a property: binary data, a hex escape, the "\*" marker
// and the footnote mark. TranslateKeyword carries them out; in a skipped group it still obeys
// ipfnBin and passes over the rest.
enum TRVRTFSpecial : uint8_t { ipfnBin, ipfnHex, ipfnSkipDest, ipfnFootnoteMark };

// What a property word changes. TranslateKeyword acts on kAffectChar: text that is still pending
// goes out before the change, so that it keeps the formatting it was read with. The other two
// values cause no flush there.
constexpr int32_t kAffectNone = 0, kAffectChar = 1, kAffectPara = 2;

// The macros fill an entry in this order: word, default value, whether the default is fixed, kind,
// index, and what it affects. A character word keeps its byte in the index.
#define CH(w, c) {w, 0, false, rtf_kwd_Char, c, kAffectNone}
// A wide character uses the default value field for its UTF-16 unit and the index for the ANSI
// byte that replaces it where wide text has no taker.
#define WC(w, u, a) {w, u, false, rtf_kwd_WideChar, a, kAffectNone}
#define DS(w, d) {w, 0, false, rtf_kwd_Dest, d, kAffectNone}
// With "fixed" true the table's value wins over a number in the document, so "qc" means 2 however
// it is written. With it false the default serves when no number follows: "b" gives 1, "b0" gives
// 0.
#define PC(w, def, fixed, p) {w, def, fixed, rtf_kwd_Prop, p, kAffectChar}
#define PP(w, def, fixed, p) {w, def, fixed, rtf_kwd_Prop, p, kAffectPara}
// For words of the document, section, tables, pictures and lists. They cause no flush in
// TranslateKeyword; those that need the text out first, such as "cell" and "page", flush when they
// are applied.
#define PN(w, def, fixed, p) {w, def, fixed, rtf_kwd_Prop, p, kAffectNone}
#define SP(w, s) {w, 0, false, rtf_kwd_Spec, s, kAffectNone}

// The entries stand in order of topic, while lookup is a binary search: the list is of no use to
// RTFFindKeyword until SortKeywordTable has run. A word should be entered once, since a search
// returns a single entry.
std::vector<TRVRTFsymbol> MakeKeywordTable() {
  return {
      // characters
      CH("par", 10), CH("\n", 10), CH("\r", 10), CH("line", 13), CH("tab", 9), CH("~", 160),
      CH("bullet", 149), CH("{", 123), CH("}", 125), CH("\\", 92),
      // Unicode characters: UTF-16 value and ANSI fallback
      WC("emspace", 8195, 32), WC("enspace", 8194, 32), WC("qmspace", 8197, 32),
      WC("lquote", 8216, 145), WC("rquote", 8217, 146), WC("ldblquote", 8220, 147),
      WC("rdblquote", 8221, 148), WC("endash", 8211, 150), WC("emdash", 8212, 151),
      WC("-", 173, 173),
      // the non-breaking hyphen; a plain hyphen where the code page has none
      WC("_", 8209, 45),
      // destinations
      DS("fonttbl", rdsFontTable), DS("colortbl", rdsColorTable),
      DS("stylesheet", rdsStyleSheet), DS("pict", rdsPict), DS("shppict", rdsShpPict),
      DS("nonshppict", rdsNonShpPict), DS("object", rdsObject), DS("objdata", rdsObjData),
      DS("shp", rdsShp), DS("shpinst", rdsShpInst), DS("sp", rdsShpProp), DS("sn", rdsShpPropName),
      DS("sv", rdsShpPropValue), DS("shprslt", rdsShpResult), DS("shptxt", rdsShpTxt),
      DS("result", rdsResult), DS("field", rdsField), DS("fldinst", rdsFldInst),
      DS("fldrslt", rdsFldRslt), DS("nesttableprops", rdsNestTableProps),
      DS("header", rdsHeader), DS("footer", rdsFooter), DS("pn", rdsPN),
      DS("pntxta", rdsPNTextAfter), DS("pntxtb", rdsPNTextBefore),
      DS("listtable", rdsListTable), DS("list", rdsList), DS("listname", rdsListName),
      DS("listlevel", rdsListLevel), DS("leveltext", rdsLevelText),
      DS("levelnumbers", rdsLevelNumbers), DS("listoverridetable", rdsLOTable),
      DS("listoverride", rdsLO), DS("lfolevel", rdsLOLevel),
      DS("nonesttables", rdsSkip), DS("author", rdsSkip), DS("buptim", rdsSkip),
      DS("comment", rdsSkip), DS("creatim", rdsSkip), DS("doccomm", rdsSkip),
      DS("footerf", rdsSkip), DS("footerl", rdsSkip), DS("footerr", rdsSkip),
      DS("footnote", rdsFootnote), DS("ftncn", rdsSkip), DS("ftnsep", rdsSkip),
      DS("ftnsepc", rdsSkip), DS("headerf", rdsSkip), DS("headerl", rdsSkip),
      DS("headerr", rdsSkip), DS("info", rdsSkip), DS("keywords", rdsSkip),
      DS("operator", rdsSkip), DS("printim", rdsSkip), DS("private1", rdsSkip),
      DS("revtim", rdsSkip), DS("rxe", rdsSkip), DS("subject", rdsSkip), DS("tc", rdsSkip),
      DS("title", rdsSkip), DS("txe", rdsSkip), DS("xe", rdsSkip), DS("pntext", rdsSkip),
      DS("listtext", rdsSkip),
      // character formatting
      PC("b", 1, false, ipropBold), PC("i", 1, false, ipropItalic),
      PC("ul", 1, false, ipropUnderline), PC("ulnone", 0, true, ipropUnderline),
      PC("strike", 1, false, ipropStrike), PC("charscalex", 100, false, ipropCharScaleX),
      PC("expndtw", 0, false, ipropExpndTw), PC("sub", 1, true, ipropVShift),
      PC("super", 2, true, ipropVShift), PC("nosupersub", 0, true, ipropVShift),
      PC("up", 6, false, ipropRaise), PC("dn", 6, false, ipropLower),
      PC("caps", 1, false, ipropCaps), PC("fs", 24, false, ipropFontSize),
      PC("cf", 0, false, ipropTextColor), PC("chcbpat", 0, false, ipropTextBackColor),
      PC("highlight", 0, false, ipropHighlight), PC("lang", 0, false, ipropLanguage),
      PC("plain", 0, false, ipropPlain), PC("f", 0, false, ipropFontNum),
      PC("fcharset", 0, false, ipropFontCharset), PC("v", 1, false, ipropHidden),
      // paragraph formatting
      PP("sl", 240, false, ipropLineSpacing), PP("slmult", 1, false, ipropLineSpacingMulti),
      PP("li", 0, false, ipropLeftInd), PP("ri", 0, false, ipropRightInd),
      PP("fi", 0, false, ipropFirstInd), PP("sb", 0, false, ipropSpaceBefore),
      PP("sa", 0, false, ipropSpaceAfter), PP("qc", 2, true, ipropJust),
      PP("ql", 0, true, ipropJust), PP("qr", 1, true, ipropJust), PP("qj", 3, true, ipropJust),
      PP("pard", 0, false, ipropParD), PP("cbpat", 0, false, ipropParaColor),
      PP("cfpat", 0, false, ipropParaFColor), PP("shading", 0, false, ipropShading),
      PP("keep", 1, true, ipropKeep), PP("keepn", 1, true, ipropKeepN),
      PP("rtlpar", 1, true, ipropParaRtl), PP("ltrpar", 0, true, ipropParaRtl),
      PN("rtlrow", 1, true, ipropRowRtl), PN("ltrrow", 0, true, ipropRowRtl),
      PP("tx", 0, false, ipropTX), PP("tqr", 1, true, ipropTabKind),
      PP("tqc", 2, true, ipropTabKind), PP("tqdec", 3, true, ipropTabKind),
      PP("tldot", 1, true, ipropTabLeader), PP("tlmdot", 2, true, ipropTabLeader),
      PP("tlhyph", 3, true, ipropTabLeader), PP("tlul", 4, true, ipropTabLeader),
      PP("tlth", 4, true, ipropTabLeader), PP("tleq", 5, true, ipropTabLeader),
      PP("jclisttab", 0, false, ipropListTab), PP("ls", 1, false, ipropListOverride),
      PP("ilvl", 1, false, ipropListLevel), PP("absnoovrlp", 0, false, ipropNoOverlap),
      PP("brdrl", 0, true, ipropBrdrSide), PP("brdrt", 1, true, ipropBrdrSide),
      PP("brdrr", 2, true, ipropBrdrSide), PP("brdrb", 3, true, ipropBrdrSide),
      PP("trbrdrl", 0, true, ipropTrBrdrSide), PP("trbrdrt", 1, true, ipropTrBrdrSide),
      PP("trbrdrr", 2, true, ipropTrBrdrSide), PP("trbrdrb", 3, true, ipropTrBrdrSide),
      PP("clbrdrl", 0, true, ipropClBrdrSide), PP("clbrdrt", 1, true, ipropClBrdrSide),
      PP("clbrdrr", 2, true, ipropClBrdrSide), PP("clbrdrb", 3, true, ipropClBrdrSide),
      PP("brdrw", 1, false, ipropBrdrWidth), PP("brdrcf", 0, false, ipropBrdrColor),
      PP("brsp", 0, false, ipropBrdrSpace),
      PP("brdrnone", 0, true, ipropBrdrStyle), PP("brdrs", 1, true, ipropBrdrStyle),
      PP("brdrth", 2, true, ipropBrdrStyle), PP("brdrsh", 3, true, ipropBrdrStyle),
      PP("brdrdb", 4, true, ipropBrdrStyle), PP("brdrdot", 5, true, ipropBrdrStyle),
      PP("brdrdash", 6, true, ipropBrdrStyle), PP("brdrhair", 7, true, ipropBrdrStyle),
      PP("brdrdashsm", 8, true, ipropBrdrStyle), PP("brdrdashd", 9, true, ipropBrdrStyle),
      PP("brdrdashdd", 10, true, ipropBrdrStyle), PP("brdrtriple", 11, true, ipropBrdrStyle),
      PP("brdrtnthsg", 12, true, ipropBrdrStyle), PP("brdrthtnsg", 13, true, ipropBrdrStyle),
      PP("brdrtnthtnsg", 14, true, ipropBrdrStyle), PP("brdrtnthmg", 15, true, ipropBrdrStyle),
      PP("brdrthtnmg", 16, true, ipropBrdrStyle), PP("brdrtnthtnmg", 17, true, ipropBrdrStyle),
      PP("brdrtnthlg", 18, true, ipropBrdrStyle), PP("brdrthtnlg", 19, true, ipropBrdrStyle),
      PP("brdrtnthtnlg", 20, true, ipropBrdrStyle), PP("brdrwavy", 21, true, ipropBrdrStyle),
      PP("brdrwavydb", 22, true, ipropBrdrStyle), PP("brdrdashdotstr", 23, true, ipropBrdrStyle),
      PP("brdremboss", 24, true, ipropBrdrStyle), PP("brdrengrave", 24, true, ipropBrdrStyle),
      PP("brdrinset", 26, true, ipropBrdrStyle), PP("brdroutset", 27, true, ipropBrdrStyle),
      // document, section and code page
      PN("deflang", 0, false, ipropDefLang), PN("deff", 0, false, ipropDefFont),
      PN("ansicpg", 0, false, ipropAnsiCodePage), PN("u", 0, false, ipropUnicode),
      PN("uc", 1, false, ipropUnicodeSkip), PN("page", 0, false, ipropPage),
      PN("sectd", 0, false, ipropSectD), PN("cols", 1, false, ipropCols),
      PN("pgnx", 0, false, ipropPgnX), PN("pgny", 0, false, ipropPgnY),
      PN("headery", 720, false, ipropHeaderY), PN("footery", 720, false, ipropFooterY),
      PN("paperw", 12240, false, ipropPaperW), PN("paperh", 15480, false, ipropPaperH),
      PN("margl", 1800, false, ipropMargL), PN("margr", 1800, false, ipropMargR),
      PN("margt", 1440, false, ipropMargT), PN("margb", 1440, false, ipropMargB),
      PN("pgnstart", 1, false, ipropPgnStart), PN("facingp", 1, true, ipropFacingP),
      PN("landscape", 1, true, ipropLandscape),
      PN("sbknone", 0, true, ipropSBK), PN("sbkcol", 1, true, ipropSBK),
      PN("sbkeven", 2, true, ipropSBK), PN("sbkodd", 3, true, ipropSBK),
      PN("sbkpage", 4, true, ipropSBK), PN("pgndec", 0, true, ipropPGN),
      PN("pgnucrm", 1, true, ipropPGN), PN("pgnlcrm", 2, true, ipropPGN),
      PN("pgnucltr", 3, true, ipropPGN), PN("pgnlcltr", 4, true, ipropPGN),
      // tables
      PN("fnil", 0, true, ipropFontFamily), PN("froman", 1, true, ipropFontFamily),
      PN("fswiss", 2, true, ipropFontFamily), PN("fmodern", 3, true, ipropFontFamily),
      PN("fscript", 4, true, ipropFontFamily), PN("fdecor", 5, true, ipropFontFamily),
      PN("ftech", 6, true, ipropFontFamily), PN("fbidi", 7, true, ipropFontFamily),
      PN("red", 0, false, ipropRed), PN("green", 0, false, ipropGreen),
      PN("blue", 0, false, ipropBlue), PN("s", 0, false, ipropStyleNo),
      PN("cs", 0, false, ipropCharStyleNo), PN("ds", 0, false, ipropSectStyleNo),
      PN("sbasedon", 0, false, ipropBasedOn), PN("snext", 0, false, ipropNext),
      PN("additive", 0, false, ipropAdditive), PN("shidden", 0, false, ipropSHidden),
      // pictures and objects
      PN("picw", 0, false, ipropPicW), PN("pich", 0, false, ipropPicH),
      PN("picscalex", 100, false, ipropPicScaleX), PN("picscaley", 100, false, ipropPicScaleY),
      PN("picwgoal", 0, false, ipropPicWGoal), PN("pichgoal", 0, false, ipropPicHGoal),
      PN("wbmwidthbytes", 0, false, ipropWBMWidthBytes),
      PN("wbmbitspixel", 1, false, ipropWBMBitsPixel), PN("wbmplanes", 1, false, ipropWBMPlanes),
      PN("emfblip", 0, true, ipropPicType), PN("pngblip", 1, true, ipropPicType),
      PN("jpegblip", 2, true, ipropPicType), PN("macpict", 3, true, ipropPicType),
      PN("pmmetafile", 4, true, ipropPicType), PN("dibitmap", 6, true, ipropPicType),
      PN("wbitmap", 7, true, ipropPicType), PN("wmetafile", 1, false, ipropWMetafile),
      PN("picbmp", 1, false, ipropPicBmp),
      PN("objemb", 0, true, ipropObjType), PN("objlink", 1, true, ipropObjType),
      PN("objautlink", 2, true, ipropObjType), PN("objsub", 3, true, ipropObjType),
      PN("objpub", 4, true, ipropObjType), PN("objicemb", 5, true, ipropObjType),
      PN("objhtml", 6, true, ipropObjType), PN("objocx", 7, true, ipropObjType),
      PN("objw", 0, false, ipropObjW), PN("objh", 0, false, ipropObjH),
      // old-style numbering
      PN("pnlvl", 1, false, ipropPNLevel), PN("pnlvlblt", 11, true, ipropPNLevel),
      PN("pnlvlbody", 10, true, ipropPNLevel), PN("pnhang", 1, false, ipropPNHang),
      PN("pndec", 1, true, ipropPNType), PN("pnlcltr", 2, true, ipropPNType),
      PN("pnucltr", 3, true, ipropPNType), PN("pnlcrm", 4, true, ipropPNType),
      PN("pnucrm", 5, true, ipropPNType), PN("pnb", 1, false, ipropPNBold),
      PN("pni", 1, false, ipropPNItalic), PN("pnul", 1, false, ipropPNUnderline),
      PN("pnuld", 1, false, ipropPNUnderline), PN("pnuldash", 1, false, ipropPNUnderline),
      PN("pnuldashd", 1, false, ipropPNUnderline), PN("pnuldashdd", 1, false, ipropPNUnderline),
      PN("pnuldb", 1, false, ipropPNUnderline), PN("pnulhair", 1, false, ipropPNUnderline),
      PN("pnulth", 1, false, ipropPNUnderline), PN("pnulwave", 1, false, ipropPNUnderline),
      PN("pnulw", 1, false, ipropPNUnderline), PN("pnulnone", 0, true, ipropPNUnderline),
      PN("pnstrike", 1, false, ipropPNStrike), PN("pncf", 0, false, ipropPNColor),
      PN("pnf", 0, false, ipropPNFont), PN("pnfs", 0, false, ipropPNFontSize),
      PN("pnindent", 0, false, ipropPNIndent), PN("pnsp", 0, false, ipropPNSp),
      PN("pnql", 0, true, ipropPNAlign), PN("pnqr", 1, true, ipropPNAlign),
      PN("pnqc", 2, true, ipropPNAlign), PN("pnstart", 1, false, ipropPNStart),
      PN("pnseclvl", 1, false, ipropPNSecLvl),
      // lists
      PN("listid", 0, false, ipropListId), PN("listsimple", 1, false, ipropListSimple),
      PN("levelstartat", 1, false, ipropLevelStartAt), PN("levelnfc", 0, false, ipropLevelNfc),
      PN("leveljc", 0, false, ipropLevelJc), PN("levelold", 1, false, ipropLevelOld),
      PN("levelindent", 0, false, ipropLevelIndent), PN("levelspace", 0, false, ipropLevelSpace),
      PN("levelfollow", 0, false, ipropLevelFollow), PN("levellegal", 1, false, ipropLevelLegal),
      PN("levelnorestart", 1, false, ipropLevelNoRestart),
      PN("listoverridecount", 0, false, ipropLOCount),
      PN("listoverridestartat", 1, false, ipropLOStart),
      // table rows and cells
      PN("trowd", 0, false, ipropRowD), PN("row", 0, true, ipropRowEnd),
      PN("nestrow", 1, true, ipropRowEnd), PN("cell", 0, true, ipropCellEnd),
      PN("nestcell", 1, true, ipropCellEnd), PN("intbl", 0, false, ipropInTbl),
      PN("itap", 1, false, ipropItap), PN("trql", 0, true, ipropRowAlign),
      PN("trqr", 1, true, ipropRowAlign), PN("trqc", 2, true, ipropRowAlign),
      PN("trgaph", 0, false, ipropTrGaph), PN("trleft", 0, false, ipropTrLeft),
      PN("trrh", 0, false, ipropTrRH), PN("trhdr", 1, false, ipropTrHdr),
      PN("trpaddl", 0, false, ipropTrPaddL), PN("trpaddr", 0, false, ipropTrPaddR),
      PN("trpaddt", 0, false, ipropTrPaddT), PN("trpaddb", 0, false, ipropTrPaddB),
      PN("trpaddfl", 0, false, ipropTrPaddFL), PN("trpaddfr", 0, false, ipropTrPaddFR),
      PN("trpaddft", 0, false, ipropTrPaddFT), PN("trpaddfb", 0, false, ipropTrPaddFB),
      PN("trspdl", 0, false, ipropTrSpdL), PN("trspdr", 0, false, ipropTrSpdR),
      PN("trspdt", 0, false, ipropTrSpdT), PN("trspdb", 0, false, ipropTrSpdB),
      PN("trspdfl", 0, false, ipropTrSpdFL), PN("trspdfr", 0, false, ipropTrSpdFR),
      PN("trspdft", 0, false, ipropTrSpdFT), PN("trspdfb", 0, false, ipropTrSpdFB),
      PN("trwWidth", 0, false, ipropTrWWidth), PN("trftsWidth", 0, false, ipropTrFtsWidth),
      PN("clvmgf", 1, true, ipropCLVMerge), PN("clvmrg", 2, true, ipropCLVMerge),
      PN("clmgf", 1, true, ipropCLHMerge), PN("clmrg", 2, true, ipropCLHMerge),
      PN("clvertalt", 0, true, ipropCLVAlign), PN("clvertalb", 1, true, ipropCLVAlign),
      PN("clvertalc", 2, true, ipropCLVAlign), PN("clwWidth", 0, false, ipropCLWWidth),
      PN("clftsWidth", 0, false, ipropCLFtsWidth), PN("clcbpat", 0, false, ipropCLColor),
      PN("clcbpatraw", 0, false, ipropCLColor), PN("clcfpat", 0, false, ipropCLFColor),
      PN("clshdng", 0, false, ipropCLShading), PN("cellx", 0, false, ipropCellX),
      PN("docviewcbw", 0, false, ipropOwnCBW), PN("docviewcbh", 0, false, ipropOwnCBH),
      PN("docviewtbw", 0, false, ipropOwnTBW),
      // specials
      SP("bin", ipfnBin), SP("chftn", ipfnFootnoteMark), SP("'", ipfnHex), SP("*", ipfnSkipDest),
  };
}

#undef CH
#undef WC
#undef DS
#undef PC
#undef PP
#undef PN
#undef SP

// The one order used by both the sort and the binary search. If the two differed, words that are
// in the table would not be found.
bool KeywordLess(const TRVRTFsymbol& a, const TRVRTFsymbol& b) {
  return std::strcmp(a.Keyword, b.Keyword) < 0;  // strcmp compares as unsigned char
}

// Built on first use rather than at program start, so it does not matter in which order the static
// objects of the program are made.
std::vector<TRVRTFsymbol>& KeywordTableStorage() {
  static std::vector<TRVRTFsymbol> table = MakeKeywordTable();
  return table;
}

std::once_flag g_keywordsSorted;

// Sorts the shared table once, even when readers on several threads arrive here together; later
// calls return at once. The code here does not change the table after that, so readers share it
// without a lock.
void SortKeywordTable() {
  std::call_once(g_keywordsSorted, [] {
    auto& t = KeywordTableStorage();
    std::sort(t.begin(), t.end(), KeywordLess);
  });
}

bool IsHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked the byte with IsHexDigit. Whatever is neither a digit nor a letter
// from a to f is treated as a capital A to F.
uint8_t HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}

// ASCII letters alone, whatever the locale. A locale-aware test could take accented bytes of the
// text for part of a keyword.
bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// V/2 rounded to the nearest integer, halves to even.
int32_t HalfRounded(int32_t v) { return static_cast<int32_t>(std::nearbyint(v / 2.0)); }

// The RGB value used when blending shading: "no colour" counts as white.
TColor BlendBase(TColor c) {
  if (c == clNone || c == clDefault) return clWhite;
  return ColorToRGB(c);
}

// Lays the pattern colour over the background in hundredths of a percent, channel by channel: 0
// leaves the background, 10000 gives the pattern, and values outside are clamped. A shading of
// 2500 with black on white gives 255 * 7500 / 10000 = 191 in each channel.
TColor BlendShading(TColor back, TColor pattern, int32_t shading) {
  const TColor b = BlendBase(back);
  // A missing pattern colour counts as the text colour, whereas a missing background counts as
  // white in BlendBase.
  const TColor p = ColorToRGB(pattern == clNone ? clWindowText : pattern);
  const int64_t s = std::clamp(shading, 0, 10000);
  // Works on the byte found at the shift and puts the result back there. The two weights add up to
  // 10000, so a blended channel stays within 255 and cannot spill into its neighbour.
  auto mix = [&](int shift) {
    const int64_t bc = (static_cast<uint32_t>(b) >> shift) & 0xFF;
    const int64_t pc = (static_cast<uint32_t>(p) >> shift) & 0xFF;
    return static_cast<uint32_t>((bc * (10000 - s) + pc * s) / 10000) << shift;
  };
  return static_cast<TColor>(mix(0) | mix(8) | mix(16));
}

// ---- Code pages through iconv ---------------------------------------------------------

std::string IconvName(uint32_t cp) {
  // 0 to 3 are the numbers Windows uses in place of a real code page. Here they have fixed
  // meanings that do not follow the machine's locale. 1200 and 1201 are UTF-16 in its two byte
  // orders.
  switch (cp) {
    case 0:
    case 3: return "CP1250";  // the process's (and thread's) ANSI code page
    case 1: return "CP852";   // OEM code page
    case 2: return "MACINTOSH";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    default: return RVWindowsCodePageIconvName(cp);
  }
}

// The thread's cached converter between two encodings (opened once, see iconv_cache.h).
class TIconv {
 public:
  // Borrows the converter from the cache and does not close it, so copies of this object and later
  // conversions can go on using the same one.
  TIconv(const std::string& to, const std::string& from) : cd_(CachedIconv(to, from)) {}
  // A failed open is marked by the value -1, as iconv_open does, and not by null.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts bytes of one encoding into UTF-16LE bytes; an invalid or incomplete sequence
// becomes '?' for its first byte. Returns false when the code page is unknown.
bool MultiToWide(const AnsiString& text, uint32_t cp, WideString& out) {
  TIconv cv("UTF-16LE", IconvName(cp));
  if (!cv.ok()) return false;
  out.clear();
  // iconv asks for a pointer to non-const input but does not write through it, so the cast leaves
  // the caller's text unchanged.
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  // Room for four output bytes per input byte, plus a little for very short text. If that should
  // not be enough, the loop empties the buffer and goes round again.
  std::string buf(text.size() * 4 + 16, '\0');
  while (inLeft > 0) {
    char* outp = buf.data();
    size_t outLeft = buf.size();
    const size_t rc = iconv(cv.get(), &in, &inLeft, &outp, &outLeft);
    const size_t produced = buf.size() - outLeft;
    // The units are put together from a low and a high byte by hand, so the result does not depend
    // on the byte order of the machine.
    for (size_t i = 0; i + 1 < produced; i += 2)
      out.push_back(static_cast<char16_t>(static_cast<uint8_t>(buf[i]) |
                                          (static_cast<uint8_t>(buf[i + 1]) << 8)));
    if (rc == static_cast<size_t>(-1)) {
      // The output buffer was full. What it held has been taken above and iconv has moved the
      // input pointer on, so the next round continues where this one stopped.
      if (errno == E2BIG) continue;
      out.push_back(u'?');  // EILSEQ or EINVAL: skip one byte
      ++in;
      --inLeft;
      // Brings the converter back to its initial state, so that the broken sequence does not
      // affect how the rest of the text is read.
      iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

// Converts UTF-16 into a code page; characters it lacks become '?'.
bool WideToMulti(const WideString& text, uint32_t cp, AnsiString& out) {
  TIconv cv(IconvName(cp), "UTF-16LE");
  if (!cv.ok()) return false;
  out.clear();
  std::string src;
  src.reserve(text.size() * 2);
  // Lays the units out low byte first, to match the UTF-16LE named to iconv above, whatever the
  // machine's own byte order.
  for (char16_t c : text) {
    src.push_back(static_cast<char>(c & 0xFF));
    src.push_back(static_cast<char>(c >> 8));
  }
  char* in = src.data();
  size_t inLeft = src.size();
  std::string buf(text.size() * 8 + 16, '\0');
  while (inLeft > 0) {
    char* outp = buf.data();
    size_t outLeft = buf.size();
    const size_t rc = iconv(cv.get(), &in, &inLeft, &outp, &outLeft);
    out.append(buf.data(), buf.size() - outLeft);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      out.push_back('?');
      // skip one UTF-16 unit, or a whole surrogate pair
      size_t skip = 2;
      // A surrogate pair is one character and gets one '?': U+1F600, stored as D83D DE00, is
      // passed over whole. Skipping half of it would leave a lone surrogate, which would fail
      // again and give a second '?'.
      if (inLeft >= 4) {
        const uint16_t u = static_cast<uint8_t>(in[0]) | (static_cast<uint8_t>(in[1]) << 8);
        const uint16_t v = static_cast<uint8_t>(in[2]) | (static_cast<uint8_t>(in[3]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && v >= 0xDC00 && v < 0xE000) skip = 4;
      }
      skip = std::min(skip, inLeft);
      in += skip;
      inLeft -= skip;
      // As in MultiToWide, the converter starts afresh after a character it could not convert.
      iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  // finish a stateful encoding
  char* outp = buf.data();
  size_t outLeft = buf.size();
  // Null input asks iconv for the bytes that lead back to the initial shift state. An encoding
  // without shift states adds nothing here.
  iconv(cv.get(), nullptr, nullptr, &outp, &outLeft);
  out.append(buf.data(), buf.size() - outLeft);
  return true;
}

}  // namespace

// Sorts before returning, so a caller may count on the entries being in strcmp order.
const std::vector<TRVRTFsymbol>& RTFKeywordTable() {
  SortKeywordTable();
  return KeywordTableStorage();
}

// Looks for an exact match, capitals included ("clwWidth"), and returns null for an unknown word.
// The pointer stays good for the life of the program, as it points into the static table.
const TRVRTFsymbol* RTFFindKeyword(const std::string& word) {
  const auto& t = RTFKeywordTable();
  // KeywordLess looks at the word alone, so the other fields are fillers. The key points into
  // "word", which outlives the search.
  TRVRTFsymbol key{word.c_str(), 0, false, rtf_kwd_Char, 0, 0};
  auto it = std::lower_bound(t.begin(), t.end(), key, KeywordLess);
  // lower_bound stops at the first entry that is not less, which for an unknown word is some other
  // word. The comparison tells the two cases apart.
  if (it == t.end() || word != it->Keyword) return nullptr;
  return &*it;
}

// ---- Property objects --------------------------------------------------------------

TRVRTFBorderSide& TRVRTFParaBorder::Side(int32_t i) {
  // Makes a side when it is first asked for, so a side that no word mentioned stays null. Sides
  // are numbered left 0, top 1, right 2, bottom 3, as in the keyword table; an index outside goes
  // to the nearest of them.
  auto& s = sides_[std::clamp(i, 0, 3)];
  if (!s) s = std::make_unique<TRVRTFBorderSide>();
  return *s;
}

// For reading: it makes no side, and it gives null both for a side nobody set and for an index
// outside 0 to 3.
const TRVRTFBorderSide* TRVRTFParaBorder::SideOrNull(int32_t i) const {
  return (i < 0 || i > 3) ? nullptr : sides_[i].get();
}

// Resets the sides that exist but keeps their objects, so SideOrNull goes on returning them.
// Assign, by contrast, removes sides that its source does not have.
void TRVRTFParaBorder::Reset() {
  for (auto& s : sides_)
    if (s) s->Reset();
}

// Copies the sides by value, so the two borders share nothing afterwards. This matters for the
// group stack, where a saved state must not change along with the current one.
void TRVRTFParaBorder::Assign(const TRVRTFParaBorder& src) {
  for (int i = 0; i < 4; ++i) {
    if (src.sides_[i])
      Side(i) = *src.sides_[i];
    else
      sides_[i].reset();
  }
}

// Style 0 is what "brdrnone" sets. A side with a width or a colour but without a style does not
// count as visible.
bool TRVRTFParaBorder::HasVisibleSide() const {
  for (const auto& s : sides_)
    if (s && s->Style != 0) return true;
  return false;
}

// Used for "\plain". Formatting goes back to the defaults of the class, except that language and
// font come from the document's own defaults, which the caller passes in.
void TRVRTFCharProperties::Reset(int32_t language, int32_t fontIndex) {
  *this = TRVRTFCharProperties();
  Language = language;
  FontIndex = fontIndex;
}

// Copies everything except the language and the font override, which stay as the target has them.
// A language set inside a group therefore remains in force after the group ends. Callers that want
// the language too copy it themselves after this call.
void TRVRTFCharProperties::Assign(const TRVRTFCharProperties& src) {
  const int32_t language = Language;
  AnsiString override = std::move(FontNameOverride);
  *this = src;
  Language = language;
  FontNameOverride = std::move(override);
}

void TRVRTFCustomMarkerProperties::Reset() {
  ListType = 0;
  FontIndex = -1;
  Indent = Space = Start = 0;
  FontStyle = 0;
  Color = clWindowText;
  Alignment = 0;
  // Bits for the colour, font and size that the marker's own words have set. With 0 all three
  // follow the text, as TakeCharFormatting shows.
  FixedProperties = 0;
  FontSize = 12;
}

// Gives a marker the look of the text beside it. Colour, font and size are taken unless the
// marker's own words fixed them; bold, italic and strikeout are taken in every case; underline
// stays as the marker has it.
void TRVRTFCustomMarkerProperties::TakeCharFormatting(const TRVRTFCharProperties& cp) {
  if (!(FixedProperties & rtf_mf_Color)) Color = cp.Color;
  if (!(FixedProperties & rtf_mf_Font)) FontIndex = cp.FontIndex;
  if (!(FixedProperties & rtf_mf_Size)) FontSize = cp.Size;
  const uint8_t taken = rtf_fs_Bold | rtf_fs_Italic | rtf_fs_StrikeOut;
  FontStyle = static_cast<uint8_t>((FontStyle & ~taken) | (cp.FontStyle & taken));
}

void TRVRTFMarkerProperties::Reset() {
  TRVRTFCustomMarkerProperties::Reset();
  Level = 0;
  Hanging = false;
  TextAfter.clear();
  TextBefore.clear();
}

// Copies a marker's settings and texts. With keepFixed the target keeps its own Level, which
// ApplyPNProperty sets right after this call.
void TRVRTFMarkerProperties::CopyFrom(const TRVRTFMarkerProperties& src, bool keepFixed) {
  ListType = src.ListType;
  Alignment = src.Alignment;
  Indent = src.Indent;
  Space = src.Space;
  Start = src.Start;
  FixedProperties = src.FixedProperties;
  if (!keepFixed) {
    FontIndex = src.FontIndex;
    FontStyle = src.FontStyle;
    Color = src.Color;
    FontSize = src.FontSize;
    Level = src.Level;
  } else {
    if (!(FixedProperties & rtf_mf_Color)) Color = src.Color;
    if (!(FixedProperties & rtf_mf_Font)) FontIndex = src.FontIndex;
    if (!(FixedProperties & rtf_mf_Size)) FontSize = src.FontSize;
    FontStyle = src.FontStyle;
  }
  TextBefore = src.TextBefore;
  TextAfter = src.TextAfter;
  Hanging = src.Hanging;
}

// Made on first access. Calling this just to look would give the paragraph a border object that it
// did not have before.
TRVRTFParaBorder& TRVRTFParaProperties::Border() {
  if (!border_) border_ = std::make_unique<TRVRTFParaBorder>();
  return *border_;
}

// Made on first access too. UpdateMarker goes through MarkerOrNull instead, so that a paragraph
// without numbering does not gain a marker.
TRVRTFMarkerProperties& TRVRTFParaProperties::Marker() {
  if (!marker_) marker_ = std::make_unique<TRVRTFMarkerProperties>();
  return *marker_;
}

// While words are being read, the last item is an open tab that is still being described and is no
// real tab yet. Finalize takes it away.
TRVRTFTabList& TRVRTFParaProperties::Tabs() {
  if (!tabs_) tabs_ = std::make_unique<TRVRTFTabList>();
  return *tabs_;
}

// The state after "\pard". Spacing of 240 with the multiple flag at 1 is single line spacing, and
// -1 stands for no list. NestingLevel is 1 although InTable is false, so that a following "\intbl"
// alone means a table of the first level.
void TRVRTFParaProperties::Reset() {
  LeftIndent = RightIndent = FirstIndent = SpaceBefore = SpaceAfter = 0;
  Alignment = 0;
  CurBorderSide = 0;
  LineSpacing = 240;
  LineSpacingMulti = 1;
  Color = clNone;
  NestingLevel = 1;
  InTable = false;
  Shading = 0;
  ForeColor = 0;
  ListOverrideIndex = -1;
  ListLevel = 0;
  KeepLinesTogether = KeepWithNext = NoOverlap = false;
  RightToLeft = false;
  TabsFinalized = false;
  border_.reset();
  marker_.reset();
  tabs_.reset();
}

void TRVRTFParaProperties::Assign(const TRVRTFParaProperties& src) {
  LeftIndent = src.LeftIndent;
  RightIndent = src.RightIndent;
  FirstIndent = src.FirstIndent;
  SpaceBefore = src.SpaceBefore;
  SpaceAfter = src.SpaceAfter;
  Alignment = src.Alignment;
  CurBorderSide = src.CurBorderSide;
  LineSpacing = src.LineSpacing;
  LineSpacingMulti = src.LineSpacingMulti;
  Color = src.Color;
  NestingLevel = src.NestingLevel;
  InTable = src.InTable;
  Shading = src.Shading;
  ForeColor = src.ForeColor;
  ListOverrideIndex = src.ListOverrideIndex;
  ListLevel = src.ListLevel;
  KeepLinesTogether = src.KeepLinesTogether;
  KeepWithNext = src.KeepWithNext;
  NoOverlap = src.NoOverlap;
  RightToLeft = src.RightToLeft;
  TabsFinalized = src.TabsFinalized;
  if (src.border_)
    Border().Assign(*src.border_);
  else
    border_.reset();
  if (src.marker_)
    Marker().CopyFrom(*src.marker_, false);
  else
    marker_.reset();
  // A source list without items counts as no list. The items are copied by value, so later tab
  // words in a group do not reach the saved copy.
  if (src.tabs_ && src.tabs_->Count() > 0) {
    auto& t = Tabs();
    t.Clear();
    for (int32_t i = 0; i < src.tabs_->Count(); ++i) *t.Add() = *src.tabs_->Items(i);
  } else {
    tabs_.reset();
  }
}

// Turns what the words described into final values, and is called before text, pictures and
// objects are delivered. It may run many times for one paragraph: by the second call Shading is 0
// and TabsFinalized is set, so nothing changes.
void TRVRTFParaProperties::Finalize() {
  if (Shading != 0) {
    Color = BlendShading(Color, ForeColor, Shading);
    // Cleared because the colour now contains it. Otherwise each further delivery of the paragraph
    // would blend the pattern in once more.
    Shading = 0;
  }
  if (tabs_ && !TabsFinalized) {
    // "\tx" places the open tab and adds a new one behind it, so the last item is unfinished.
    // "\tx720\tx1440" leaves three items, and the third is dropped here.
    if (tabs_->Count() > 0) tabs_->Delete(tabs_->Count() - 1);  // the open tab
    // Runs from the end, so that deleting an item does not shift those still to be looked at.
    for (int32_t i = tabs_->Count() - 1; i >= 0; --i)
      if (tabs_->Items(i)->IsListTab) tabs_->Delete(i);
    TabsFinalized = true;
  }
}

// Levels run from 1 to 11; 10 and 11 are what the table gives "pnlvlbody" and "pnlvlblt". The
// eleven markers are made together on first use. A level outside the range raises, which Parse
// reports as rtf_ec_Exception.
TRVRTFMarkerProperties& TRVRTFSectionProperties::NumberingDefault(int32_t level) {
  if (level < 1 || level > 11)
    throw EListError("Invalid numbering level " + std::to_string(level));
  if (defaults_.empty())
    for (int i = 0; i < 11; ++i) defaults_.push_back(std::make_unique<TRVRTFMarkerProperties>());
  return *defaults_[static_cast<size_t>(level - 1)];
}

// The state after "\sectd". A break of 4 is the "sbkpage" kind, and the distances of 720 twips are
// half an inch.
void TRVRTFSectionProperties::Reset() {
  ColumnCount = 1;
  SectionBreak = 4;
  PageNumberX = PageNumberY = 720;
  PageNumberFormat = 0;
  HeaderY = FooterY = 720;
  defaults_.clear();
}

void TRVRTFSectionProperties::Assign(const TRVRTFSectionProperties& src) {
  ColumnCount = src.ColumnCount;
  PageNumberX = src.PageNumberX;
  PageNumberY = src.PageNumberY;
  PageNumberFormat = src.PageNumberFormat;
  SectionBreak = src.SectionBreak;
  // The numbering defaults are rebuilt as new objects, so the copy on the group stack and the
  // current section do not share markers.
  defaults_.clear();
  for (const auto& d : src.defaults_) {
    defaults_.push_back(std::make_unique<TRVRTFMarkerProperties>());
    defaults_.back()->CopyFrom(*d, false);
  }
}

void TRVRTFCellProperties::Assign(const TRVRTFCellProperties& src) {
  HMerge = src.HMerge;
  VMerge = src.VMerge;
  BestWidth = src.BestWidth;
  Color = src.Color;
  VAlign = src.VAlign;
  Border.Assign(src.Border);
  CurBorderSide = src.CurBorderSide;
  RightBoundary = src.RightBoundary;
  ForeColor = src.ForeColor;
  Shading = src.Shading;
  BestHeight = src.BestHeight;
}

// The cell now being described is the last in the list. Its words (borders, colour, merging) stand
// before the "\cellx" that ends it, so during reading the list holds one cell more than have been
// ended.
TRVRTFCellProperties& TRVRTFRowProperties::OpenCell() {
  if (Cells.Count() == 0) Cells.Add();
  return *Cells.Last();
}

void TRVRTFRowProperties::Reset() {
  GapH = Left = Height = BestWidth = 0;
  for (int i = 0; i < 4; ++i) {
    Padding[i] = Spacing[i] = 0;
    PaddingGiven[i] = SpacingGiven[i] = false;
  }
  BestWidthInPercent = false;
  Heading = false;
  RightToLeft = false;
  CurBorderSide = 0;
  Border.Reset();
  Cells.Clear();
  // The open cell for the words that come before the first "\cellx". LastCellOpen tells Finalize
  // that such an unfinished cell is there to be removed.
  Cells.Add();
  CellsNeedFinalizing = true;
  LastCellOpen = true;
  UseOwnExtensions = false;
}

void TRVRTFRowProperties::Assign(const TRVRTFRowProperties& src) {
  GapH = src.GapH;
  Left = src.Left;
  Height = src.Height;
  BestWidth = src.BestWidth;
  Border.Assign(src.Border);
  CurBorderSide = src.CurBorderSide;
  Cells.Clear();
  for (int32_t i = 0; i < src.Cells.Count(); ++i) {
    TRVRTFCellProperties* c = Cells.Add();
    c->Assign(*src.Cells.Items(i));
    // The cell's own Assign leaves this flag out, so it is carried over here. Without it a width
    // in percent would lose its unit.
    c->BestWidthInPercent = src.Cells.Items(i)->BestWidthInPercent;
  }
  CellsNeedFinalizing = src.CellsNeedFinalizing;
  LastCellOpen = src.LastCellOpen;
  UseOwnExtensions = src.UseOwnExtensions;
  RightToLeft = src.RightToLeft;
  for (int i = 0; i < 4; ++i) {
    Padding[i] = src.Padding[i];
    Spacing[i] = src.Spacing[i];
    PaddingGiven[i] = src.PaddingGiven[i];
    SpacingGiven[i] = src.SpacingGiven[i];
  }
}

// Runs at each row end. It drops the open cell behind the last "\cellx", then blends the shading:
// after "\trowd\cellx2000\cellx4000" three cells are listed and two remain. The two flags keep a
// second call from cutting a real cell when the next row comes without a new "\trowd".
void TRVRTFRowProperties::Finalize() {
  if (LastCellOpen && Cells.Count() > 0) Cells.Delete(Cells.Count() - 1);
  LastCellOpen = false;
  if (CellsNeedFinalizing) {
    for (int32_t i = 0; i < Cells.Count(); ++i) {
      TRVRTFCellProperties* c = Cells.Items(i);
      if (c->Shading > 0) {
        c->Color = BlendShading(c->Color, c->ForeColor, c->Shading);
        c->Shading = 0;
      }
    }
    CellsNeedFinalizing = false;
  }
}

void TRVRTFListLevel97::Reset() {
  TRVRTFCustomMarkerProperties::Reset();
  Start = 1;  // numbering starts at 1 unless "levelstartat" says otherwise
  Old = Legal = NoRestart = false;
  Text.clear();
  Numbers.clear();
  TextW.clear();
  Follow = 0;
}

TRVRTFReaderState::TRVRTFReaderState() { Reset(); }

// Made on first use. Until a row word is read, saving a state at an opening brace has no row to
// copy.
TRVRTFRowProperties& TRVRTFReaderState::RowProps() {
  if (!row_) row_ = std::make_unique<TRVRTFRowProperties>();
  return *row_;
}

void TRVRTFReaderState::Reset() {
  DefLanguage = 0;
  CharProps.Reset(0, 0);
  ParaProps.Reset();
  SectProps.Reset();
  DocProps.Reset();
  row_.reset();
  FieldCode.clear();
  FieldPictureIncluded = false;
  BorderType = rtf_bt_Para;
  Destination = rdsNorm;
  InputState = rtf_is_Normal;
  DefFontNumber = 0;
  // -1 means not looked up yet. DefFontIndex fills it in on first need.
  DefFontIndex = -1;
  HFType = rtf_hf_MainText;
  UnicodeSkipWidth = 1;
}

// Copies what a group saves and restores. FieldCode, FieldPictureIncluded and the two default font
// members are left out, so they outlive the group that sets them. This is needed for fields: the
// instruction's group sets FieldPictureIncluded, and the result's group, which comes after it,
// reads it.
void TRVRTFReaderState::Assign(const TRVRTFReaderState& src) {
  CharProps.Assign(src.CharProps);
  ParaProps.Assign(src.ParaProps);
  SectProps.Assign(src.SectProps);
  DocProps = src.DocProps;
  if (src.row_)
    RowProps().Assign(*src.row_);
  else
    row_.reset();
  DefLanguage = src.DefLanguage;
  Destination = src.Destination;
  InputState = src.InputState;
  BorderType = src.BorderType;
  HFType = src.HFType;
  UnicodeSkipWidth = src.UnicodeSkipWidth;
}

// ---- The reader --------------------------------------------------------------------

TRVRTFReader::TRVRTFReader(TComponent* owner)
    : TComponent(owner), state_(std::make_unique<TRVRTFReaderState>()) {}

TRVRTFReader::~TRVRTFReader() { Reset(); }

// Puts the reader back to where it was before a document, so that nothing left from a failed
// reading reaches the next one. What the owner configured, such as the handlers, the picture
// folders and the default code page, is kept.
void TRVRTFReader::Reset() {
  SortKeywordTable();
  fontTable_.Clear();
  colorTable_.Clear();
  colorPending_ = false;
  styleSheet_.Clear();
  listTable_.Clear();
  listOverrideTable_.Clear();
  stack_.clear();
  state_->Reset();
  invalidFieldPicture_.reset();
  pendingText_.clear();
  pendingTextW_.clear();
  // The first text of a document starts a paragraph rather than continuing one.
  position_ = rtf_ts_NewPara;
  pushedBack_ = false;
  picture_.reset();
  object_.reset();
  pendingMarker_.reset();
  codePage_ = defCodePage_;
  skipCount_ = 0;
  depth_ = 0;
  tableLevel_ = 0;
  regionReturns_.clear();
  forceFlush_ = false;
  if (pixelsPerInch_ == 0) pixelsPerInch_ = 96;  // the family works at 96 DPI
  skipNonShpPict_ = false;
  skipResult_ = false;
  shapePropName_.clear();
  shapePicture_ = false;
  shapeTextDepth_ = 0;
  // Counts deliveries to the handlers. A field compares the count at its start and at its end to
  // find out whether it has shown anything.
  delivered_ = 0;
  fields_.clear();
  pictureBytes_ = 0;
  pictureRefused_ = false;
  skipDestIfUnknown_ = false;
  binRemaining_ = 0;
  lastParam_ = 0;
  hexCount_ = 0;
  rowAlign_ = 0;
  rowAlignGiven_ = false;
  rowAlignStack_.clear();
  pnSecLevel_ = 0;
  footnotes_.clear();
  noteCapture_.reset();
  nextFootnote_ = 0;
  footnoteCount_ = 0;
  footnoteNumber_ = 0;
  replay_.clear();
  replayPos_ = 0;
}

// Turns a font number, which documents choose freely, into a position in the font table. With
// fonts numbered 0, 5 and 7 and default 5, number 7 gives 2 and the unknown 9 gives 1. If the
// default is missing too, the result is 0, even when the table is empty.
int32_t TRVRTFReader::FontIndexOf(int32_t number, int32_t defNumber) const {
  int32_t defIndex = -1;
  for (int32_t i = 0; i < fontTable_.Count(); ++i) {
    if (fontTable_.Items(i)->Number == number) return i;
    if (defIndex < 0 && fontTable_.Items(i)->Number == defNumber) defIndex = i;
  }
  if (number == defNumber) return 0;
  return defIndex >= 0 ? defIndex : 0;
}

// Looked up when "\plain" first needs it, not at "\deff", which stands before the font table in a
// document's header. The result is then kept until the next reset.
int32_t TRVRTFReader::DefFontIndex() {
  if (state_->DefFontIndex < 0)
    state_->DefFontIndex = FontIndexOf(state_->DefFontNumber, state_->DefFontNumber);
  return state_->DefFontIndex;
}

// Text that is not empty gives a result that is not empty: if the code page is unknown or yields
// nothing, code page 0 is tried, and after that one '?' stands for each byte.
WideString TRVRTFReader::AnsiToWide(const AnsiString& text, uint32_t codePage) {
  if (text.empty()) return {};
  WideString out;
  if (MultiToWide(text, codePage, out) && !out.empty()) return out;
  if (codePage != 0 && MultiToWide(text, 0, out) && !out.empty()) return out;
  return WideString(text.size(), u'?');
}

// The reverse of AnsiToWide with the same steps of retreat; the last one gives a '?' for each
// UTF-16 unit.
AnsiString TRVRTFReader::WideToAnsi(const WideString& text, uint32_t codePage) {
  if (text.empty()) return {};
  AnsiString out;
  if (WideToMulti(text, codePage, out) && !out.empty()) return out;
  if (codePage != 0 && WideToMulti(text, 0, out) && !out.empty()) return out;
  return AnsiString(text.size(), '?');
}

// ---- Input -------------------------------------------------------------------------

bool TRVRTFReader::GetByte(uint8_t& b) {
  // The single source of input for the parser: first a byte that was put back, then the bytes of a
  // footnote being replayed, then the stream through its buffer. The parsing code thus treats a
  // replayed note like the file itself.
  if (pushedBack_) {
    pushedBack_ = false;
    b = lastByte_;
    if (noteCapture_) noteCapture_->Bytes.push_back(static_cast<char>(b));
    return true;
  }
  // Replayed bytes are not recorded again. No recording can be running at this point anyway,
  // because ChangeDest starts none while a note is being replayed.
  if (replayPos_ < replay_.size()) {  // a kept footnote, read again
    b = lastByte_ = static_cast<uint8_t>(replay_[replayPos_++]);
    return true;
  }
  if (bufPos_ >= bufLen_) {
    const int64_t pos = stream_->Position();
    if (pos >= streamSize_) return false;
    // Reported when the buffer is refilled, not for each byte. Adding half the size before the
    // division rounds the percentage to the nearest whole number.
    if (progress_ && OnProgress && streamSize_ > 0)
      OnProgress(this, rvprtfprRunning, static_cast<uint8_t>((pos * 100 + streamSize_ / 2) / streamSize_));
    // Asks for no more than what is left of the size taken at the start, so data added to the
    // stream while it is read is not looked at.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(4096, streamSize_ - pos));
    const int32_t got = stream_->Read(buffer_.data(), want);
    if (got <= 0) return false;
    bufLen_ = static_cast<size_t>(got);
    bufPos_ = 0;
  }
  // Remembered so that a byte put back with UngetByte can be given out a second time.
  b = lastByte_ = static_cast<uint8_t>(buffer_[bufPos_++]);
  if (noteCapture_) noteCapture_->Bytes.push_back(static_cast<char>(b));
  return true;
}

// Reads one document, starting at the stream's current position. An exception raised while
// parsing, by the reader or by a handler, does not leave this method but becomes rtf_ec_Exception.
uint8_t TRVRTFReader::Parse(TStream& stream) {
  Reset();
  stream_ = &stream;
  streamSize_ = stream.Size();
  buffer_.assign(4096, '\0');
  bufLen_ = bufPos_ = 0;
  // Input of up to 20480 bytes is read without any progress events.
  progress_ = streamSize_ > 20480 && static_cast<bool>(OnProgress);
  uint8_t result;
  try {
    if (progress_) OnProgress(this, rvprtfprStarting, 0);
    result = ParseLoop();
  } catch (...) {
    result = rtf_ec_Exception;
  }
  // A picture refused for its size does not stop the reading. It shows in the result instead, and
  // there it gives way to an error that did stop it.
  if (result == rtf_ec_OK && pictureRefused_) result = rtf_ec_InvalidPicture;
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (progress_) {
    // The ending event also comes after a failed reading, so an owner that shows progress can
    // finish. An exception thrown from it does not hide an earlier error.
    try {
      OnProgress(this, rvprtfprEnding, 0);
    } catch (...) {
      if (result == rtf_ec_OK) result = rtf_ec_Exception;
    }
  }
  progress_ = false;
  stream_ = nullptr;
  return result;
}

// The main loop. It ends at the brace that closes the outermost group, so whatever follows that
// brace is not read; it also ends when the input runs out, which the checks at the bottom sort
// out.
uint8_t TRVRTFReader::ParseLoop() {
  uint8_t c;
  uint8_t r;
  while (GetByte(c)) {
    // Must be tested first: binary data may contain line breaks, backslashes and braces, and none
    // of them has a meaning there.
    if (state_->InputState == rtf_is_Binary) {
      if ((r = ParseChar(c)) != rtf_ec_OK) return r;
      continue;
    }
    // Line breaks in the file merely wrap its lines. Breaks in the text arrive as the words "\par"
    // and "\line", or as a backslash before the line break.
    if (c == 13 || c == 10) continue;
    if (c == '\\') {
      if ((r = ParseKeyword()) != rtf_ec_OK) return r;
      continue;
    }
    if (c == '{') {
      skipCount_ = 0;
      if ((r = PushState()) != rtf_ec_OK) return r;
      continue;
    }
    if (c == '}') {
      skipCount_ = 0;
      // The depth was noted inside the note's own group, so braces of groups within the note do
      // not end the recording.
      if (noteCapture_ && depth_ == noteCapture_->Depth) {  // the kept footnote ends
        noteCapture_->Bytes.pop_back();                      // without this brace
        footnotes_.push_back(std::move(noteCapture_));
      }
      // At depth 1 this brace would close the document. Each pass starts one note, and the second
      // brace added to the replayed bytes leads back here for the next. When none is left, the
      // brace closes the document.
      if (depth_ == 1 && nextFootnote_ < footnotes_.size()) {
        // the main text ends: the kept footnotes come first, then this brace again
        if ((r = StartNextFootnote()) != rtf_ec_OK) return r;
        continue;
      }
      if ((r = PopState()) != rtf_ec_OK) return r;
      if (depth_ == 0) break;
      continue;
    }
    switch (state_->InputState) {
      case rtf_is_Normal:
        if (skipCount_ > 0) {
          --skipCount_;
          continue;
        }
        if ((r = ParseChar(c)) != rtf_ec_OK) return r;
        break;
      case rtf_is_Hex:
        if (!IsHexDigit(c)) return rtf_ec_InvalidHex;
        hexValue_ = static_cast<uint8_t>((hexValue_ << 4) | HexValue(c));
        if (++hexCount_ == 2) {
          state_->InputState = rtf_is_Normal;
          hexCount_ = 0;
          if (skipCount_ > 0) {
            --skipCount_;
            continue;
          }
          hexByte_ = true;
          r = ParseChar(hexValue_);
          hexByte_ = false;
          if (r != rtf_ec_OK) return r;
        }
        break;
      default:
        return rtf_ec_Assertion;
    }
  }
  UpdateMarker();
  // Tables still open when the input ends are closed here, from the innermost outwards, so that
  // their starts are matched by ends.
  while (tableLevel_ > 0) {
    FireTable(rvf_tbl_TableEnd);
    --tableLevel_;
  }
  // The entry opened after the last ';' belongs to no colour: only that one goes.
  if (colorPending_) colorTable_.DeleteLast();
  colorPending_ = false;
  if (depth_ < 0) return rtf_ec_StackUnderflow;
  // The input ran out inside a group. What was read before that has already been delivered.
  if (depth_ > 0) return rtf_ec_UnmatchedBrace;
  return FlushText(0, false, false);
}

// Reads what follows a backslash: either one character that is not a letter, or a run of letters
// with an optional signed number. "\fi-360 " gives "fi" and -360 and takes the blank with it;
// "\b0x" gives "b" and 0 and leaves the x as text.
uint8_t TRVRTFReader::ParseKeyword() {
  uint8_t c;
  if (!GetByte(c)) return rtf_ec_EndOfFile;
  if (!IsLetter(c)) return TranslateKeyword(std::string(1, static_cast<char>(c)), 0, false);
  std::string word(1, static_cast<char>(c));
  bool more = GetByte(c);
  while (more && IsLetter(c)) {
    word.push_back(static_cast<char>(c));
    more = GetByte(c);
  }
  bool negative = false;
  if (more && c == '-') {
    negative = true;
    more = GetByte(c);
  }
  bool fParam = false;
  int64_t value = 0;
  while (more && c >= '0' && c <= '9') {
    fParam = true;
    value = value * 10 + (c - '0');
    // Tested at each digit, so that a long run of digits cannot overflow the 64-bit value.
    // 2147483648 itself is let through because it is valid with a minus sign; the range test after
    // the loop refuses it without one.
    if (value > 2147483648LL) throw EConvertError("RTF parameter out of range");
    more = GetByte(c);
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) throw EConvertError("RTF parameter out of range");
  // One blank after a word belongs to the word and disappears. Any other byte is text or the start
  // of the next token and has to be read again.
  if (more && c != ' ') UngetByte();
  // Kept for "\bin", which takes its count of bytes from here.
  lastParam_ = static_cast<int32_t>(value);
  return TranslateKeyword(word, lastParam_, fParam);
}

// Gives the owner the first say, then looks the word up and acts by its kind. The value of a
// property word is the table's if it is fixed or if the document gives no number.
uint8_t TRVRTFReader::TranslateKeyword(const std::string& word, int32_t param, bool fParam) {
  if (OnTranslateKeyword) {
    AnsiString text;
    bool doDefault = true;
    OnTranslateKeyword(this, word, param, fParam, text, doDefault);
    // The handler's text takes the same way as characters of the document, so it lands in whatever
    // destination is current.
    for (char ch : text) {
      const uint8_t r = ParseChar(static_cast<uint8_t>(ch));
      if (r != rtf_ec_OK) return r;
    }
    if (!doDefault) return rtf_ec_OK;
  }
  const TRVRTFsymbol* sym = RTFFindKeyword(word);
  if (!sym) {
    // An unknown word is passed over and its group is read on. If "\*" stood before it, the
    // document itself says that the group can be ignored, so the whole group is skipped.
    if (skipDestIfUnknown_) state_->Destination = rdsSkip;
    skipDestIfUnknown_ = false;
    return rtf_ec_OK;
  }
  // Any known word ends the "\*" look-ahead too, so that an unknown word later in a
  // group that began with "\*\knownword" does not skip that group.
  if (!(sym->Kind == rtf_kwd_Spec && sym->Index == ipfnSkipDest)) skipDestIfUnknown_ = false;
  switch (sym->Kind) {
    case rtf_kwd_Char:
      if (skipCount_ > 0) {
        --skipCount_;
        return rtf_ec_OK;
      }
      return ParseChar(static_cast<uint8_t>(sym->Index));
    case rtf_kwd_WideChar:
      if (skipCount_ > 0) {
        --skipCount_;
        return rtf_ec_OK;
      }
      // The Unicode form is used in the text when the owner takes wide text. Otherwise, and in the
      // other destinations, the ANSI byte goes on: "\emdash" becomes 8212 or 151.
      if (state_->Destination == rdsNorm && OnNewUnicodeText)
        return AppendWide(static_cast<char16_t>(sym->DefValue));
      return ParseChar(static_cast<uint8_t>(sym->Index));
    case rtf_kwd_Dest:
      return ChangeDest(static_cast<TRVRTFDestination>(sym->Index));
    case rtf_kwd_Prop: {
      const int32_t v = (sym->UseDef || !fParam) ? sym->DefValue : param;
      // Text read so far has to go out under its old formatting: in "a\b b" the "a" is delivered
      // before bold is set.
      if (sym->Affect == kAffectChar && state_->Destination == rdsNorm) {
        const uint8_t r = FlushText(0, true, false);
        if (r != rtf_ec_OK) return r;
      }
      return ApplyProperty(sym->Index, v, fParam, param);
    }
    case rtf_kwd_Spec:
      // In a skipped group "\bin" still counts. Its data may contain braces and backslashes, and
      // reading those as RTF would end the skipping at the wrong place.
      if (state_->Destination == rdsSkip && sym->Index != ipfnBin) return rtf_ec_OK;
      switch (sym->Index) {
        case ipfnBin:
          state_->InputState = rtf_is_Binary;
          binRemaining_ = lastParam_;
          return rtf_ec_OK;
        case ipfnHex:
          state_->InputState = rtf_is_Hex;
          hexCount_ = 0;
          hexValue_ = 0;
          return rtf_ec_OK;
        case ipfnSkipDest:
          skipDestIfUnknown_ = true;
          return rtf_ec_OK;
        case ipfnFootnoteMark:
          return FootnoteMark();
        default:
          return rtf_ec_BadTable;
      }
  }
  return rtf_ec_BadTable;
}

// A byte from text, a hex escape, a character keyword or binary data.
uint8_t TRVRTFReader::ParseChar(uint8_t b) {
  const uint8_t r = PassCharToDest(b);
  // Counted after the byte has been passed on, because the picture and object destinations look at
  // InputState to tell binary bytes from hex digits.
  if (state_->InputState == rtf_is_Binary) {
    if (binRemaining_ < 2) {  // the count drops below 1 (also for a negative "bin")
      binRemaining_ = 0;
      state_->InputState = rtf_is_Normal;
    } else {
      --binRemaining_;
    }
  }
  return r;
}

// Stores one byte as the current destination requires. Destinations without a case here, the
// skipped ones among them, drop it.
uint8_t TRVRTFReader::PassCharToDest(uint8_t b) {
  switch (state_->Destination) {
    case rdsNorm: {
      // The marker is updated on both sides of a break: first for the paragraph or line that ends,
      // with the formatting in force there, and again once its text has gone out.
      if ((b == 10 || b == 13) && OnUpdateMarker) {
        UpdateMarker();
        const uint8_t r = AppendAnsi(b);
        UpdateMarker();
        return r;
      }
      return AppendAnsi(b);
    }
    case rdsFontTable:
      // Bytes before the first font (blanks between the groups) have no font to go to. A ';'
      // written as a hex escape is part of the name.
      if ((b != ';' || hexByte_) && fontTable_.Count() > 0) fontTable_.Last()->Name.push_back(static_cast<char>(b));
      return rtf_ec_OK;
    case rdsColorTable:
      // A ';' ends one colour and opens the next, which holds clWindowText for "automatic" until a
      // component word comes. ";\red255\green0\blue0;" opens three entries; ParseLoop removes the
      // last at the end, leaving automatic as 0 and red as 1.
      if (b == ';') {
        colorTable_.Add(clWindowText);
        colorPending_ = true;
      }
      return rtf_ec_OK;
    case rdsStyleSheetEntry:
      // The name ends at the entry's last ';' (cut when the entry ends): a name may hold ';'.
      if (styleSheet_.Count() > 0) styleSheet_.Last()->Name.push_back(static_cast<char>(b));
      return rtf_ec_OK;
    case rdsPict:
      if (state_->InputState == rtf_is_Binary) {
        if (picture_) picture_->Data.WriteBuffer(&b, 1);
        return rtf_ec_OK;
      }
      return ReadPictureHex(b);
    case rdsObjData:
      if (state_->InputState == rtf_is_Binary) {
        if (object_) object_->Data.WriteBuffer(&b, 1);
        return rtf_ec_OK;
      }
      // Stricter than picture data: a byte that is not a hex digit fails the document here. Raw
      // line breaks do not reach this point, since ParseLoop drops them.
      if (!IsHexDigit(b)) return rtf_ec_InvalidPicture;
      // Object data comes one digit per call, so the first digit of a pair waits in dataNibble_
      // until the second arrives. ChangeDest sets the phase when the data begins.
      if (dataHighPhase_) {
        dataNibble_ = HexValue(b);
        dataHighPhase_ = false;
      } else {
        const uint8_t v = static_cast<uint8_t>((dataNibble_ << 4) | HexValue(b));
        if (object_) object_->Data.WriteBuffer(&v, 1);
        dataHighPhase_ = true;
      }
      return rtf_ec_OK;
    case rdsFldInst:
      state_->FieldCode.push_back(static_cast<char>(b));
      return rtf_ec_OK;
    case rdsShpPropName:
      // The name is cut at 64 characters, which is ample for the comparison with "pib" and keeps a
      // very long name from using memory.
      if (b != ' ' && b != 10 && b != 13 && shapePropName_.size() < 64) shapePropName_.push_back(static_cast<char>(b));
      return rtf_ec_OK;
    case rdsPNTextAfter:
      if (pendingMarker_) pendingMarker_->TextAfter.push_back(static_cast<char>(b));
      return rtf_ec_OK;
    case rdsPNTextBefore:
      if (pendingMarker_) pendingMarker_->TextBefore.push_back(static_cast<char>(b));
      return rtf_ec_OK;
    case rdsListName:
      // ";" ends the name, as in the font table and the style sheet
      if (b != ';' && listTable_.Count() > 0) listTable_.Last()->Name.push_back(static_cast<char>(b));
      return rtf_ec_OK;
    case rdsLevelText:
      if (listTable_.Count() > 0 && listTable_.Last()->Count() > 0) {
        TRVRTFListLevel97* level = listTable_.Last()->Last();
        level->Text.push_back(static_cast<char>(b));
        // Once a level has wide text, plain bytes must go into both forms. Otherwise the two would
        // drift apart and the length character would no longer fit TextW.
        if (!level->TextW.empty())
          level->TextW += AnsiToWide(AnsiString(1, static_cast<char>(b)), codePage_);
      }
      return rtf_ec_OK;
    case rdsLevelNumbers:
      if (listTable_.Count() > 0 && listTable_.Last()->Count() > 0)
        listTable_.Last()->Last()->Numbers.push_back(static_cast<char>(b));
      return rtf_ec_OK;
    default:
      return rtf_ec_OK;
  }
}

// Hex picture data: read on from the input directly, pairing digits into bytes; the
// first byte that is not a hex digit ends the run and goes back to the main loop.
uint8_t TRVRTFReader::ReadPictureHex(uint8_t first) {
  if (!IsHexDigit(first)) return rtf_ec_OK;  // a stray byte between data runs
  std::string out;
  // Bytes are gathered into blocks of 65536 before they are written, instead of one write for each
  // byte as with binary data.
  out.reserve(65536);
  auto write = [&] {
    if (picture_ && !out.empty()) picture_->Data.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    out.clear();
  };
  uint8_t nibble = HexValue(first);
  bool high = false;  // "first" was the high nibble
  uint8_t c;
  while (GetByte(c)) {
    if (c == 10 || c == 13) continue;
    if (!IsHexDigit(c)) {
      // This may be the group's closing brace or the backslash of a word, and both have to be
      // handled by ParseLoop.
      UngetByte();
      break;
    }
    if (high) {
      nibble = HexValue(c);
      high = false;
    } else {
      out.push_back(static_cast<char>((nibble << 4) | HexValue(c)));
      high = true;
      if (out.size() == 65536) write();
    }
  }
  // Writes the last, partly filled block. A single digit left without a partner is dropped.
  write();
  return rtf_ec_OK;
}

// ---- Groups ----------------------------------------------------------------------------

uint8_t TRVRTFReader::PushState() {
  // Tested before anything is copied. Each level keeps a full copy of the state, so this limit
  // bounds the memory used for nesting as well as the depth.
  if (depth_ >= RTF_MAX_GROUP_DEPTH) return rtf_ec_StackOverflow;
  auto saved = std::make_unique<TRVRTFReaderState>();
  saved->Assign(*state_);
  stack_.push_back(std::move(saved));
  // The new group inherits the formatting and destination of the outer one but not a half-read
  // escape or binary run.
  state_->InputState = rtf_is_Normal;
  ++depth_;
  // A group directly inside the style sheet is one style, and no word announces it, so its entry
  // is made at the brace. Groups inside the entry find the destination already changed and make no
  // further one.
  if (state_->Destination == rdsStyleSheet) {
    styleSheet_.Add();
    state_->Destination = rdsStyleSheetEntry;
  }
  return rtf_ec_OK;
}

uint8_t TRVRTFReader::PopState() {
  // Closes a group. The order matters: text and destination are finished while the ended group's
  // state is still in force, then a header or footer is closed, then the outer state returns. An
  // error on the way leaves the group on the stack.
  if (stack_.empty()) return rtf_ec_StackUnderflow;
  if (stack_.size() == 1) {
    UpdateMarker();
    if (OnEndParsing) OnEndParsing(this);
  }
  TRVRTFReaderState& saved = *stack_.back();
  const TRVRTFDestination ended = state_->Destination;
  // Groups nested in a style entry end with the same destination. Comparing with the saved one
  // finds the brace that really ends the entry, when its name and formatting are complete.
  if (ended == rdsStyleSheetEntry && saved.Destination == rdsStyleSheet && styleSheet_.Count() > 0) {
    TRVRTFStyleSheetEntry* e = styleSheet_.Last();
    const size_t end = e->Name.rfind(';');
    if (end != std::string::npos) e->Name.erase(end);
    e->ParaProps.Assign(state_->ParaProps);
    e->CharProps.Assign(state_->CharProps);
    // Added by hand, because Assign leaves the language out.
    e->CharProps.Language = state_->CharProps.Language;
  }
  // Has to happen before the state is restored: the pending text still belongs to the formatting
  // of the group that ends.
  if (ended == rdsNorm) {
    const uint8_t r = FlushText(0, false, false);
    if (r != rtf_ec_OK) return r;
  }
  // If the destination is the same outside, just a nested group has ended, and the closing action
  // waits for the group that set the destination. A picture with inner groups is thus finished
  // once.
  if (ended != saved.Destination) {
    const uint8_t r = EndGroupAction(ended);
    if (r != rtf_ec_OK) return r;
  }
  if (state_->HFType != saved.HFType && (state_->HFType == rtf_hf_Header || state_->HFType == rtf_hf_Footer)) {
    // Tables opened inside the header or footer end with it. The level must be back at 0 before
    // the table level of the surrounding text is put back below.
    for (; tableLevel_ > 0; --tableLevel_) FireTable(rvf_tbl_TableEnd);
    bool supported = false;
    if (OnHeaderFooter) OnHeaderFooter(this, state_->HFType, false, supported);
    // Takes back what ChangeDest set aside when the region began, so text after a header goes on
    // in the same paragraph and table cell as before it.
    if (!regionReturns_.empty()) {
      TRegionReturn& back = regionReturns_.back();
      position_ = back.position;
      tableLevel_ = back.tableLevel;
      rowAlign_ = back.rowAlign;
      rowAlignGiven_ = back.rowAlignGiven;
      rowAlignStack_ = std::move(back.rowAlignStack);
      regionReturns_.pop_back();
    }
  }
  state_->Assign(saved);
  // The marker belongs to the paragraph around the "\pn" group, so it is attached after the outer
  // state has returned. Set any earlier, it would be overwritten by that state.
  if (ended == rdsPN && state_->Destination != rdsPN && pendingMarker_) {
    state_->ParaProps.Marker().CopyFrom(*pendingMarker_, false);
    pendingMarker_.reset();
  }
  stack_.pop_back();
  --depth_;
  // The group that began the text box has ended, as the depth is now below the one noted there.
  // Text after the box must not run on in the box's last paragraph.
  if (shapeTextDepth_ > depth_) {
    shapeTextDepth_ = 0;
    return StartNewParagraph();
  }
  return rtf_ec_OK;
}

// Switches the current group to another destination; the old one comes back with the closing
// brace. A destination word in the wrong place, such as "\sv" outside "\sp", mostly sends its
// group to rdsSkip instead of failing the document.
uint8_t TRVRTFReader::ChangeDest(TRVRTFDestination dest) {
  TRVRTFReaderState& s = *state_;
  // No destination word brings a skipped group back; that takes the end of the group.
  if (s.Destination == rdsSkip) return rtf_ec_OK;
  // Text not yet delivered belongs where it was read: it goes before the destination
  // changes (a header or footer group that begins would otherwise take it in).
  if (s.Destination == rdsNorm && (!pendingText_.empty() || !pendingTextW_.empty())) {
    const uint8_t r = FlushText(0, false, false);
    if (r != rtf_ec_OK) return r;
  }
  switch (dest) {
    case rdsFontTable:
      fontTable_.Clear();
      s.Destination = rdsFontTable;
      break;
    case rdsStyleSheet:
      styleSheet_.Clear();
      s.Destination = rdsStyleSheet;
      break;
    case rdsColorTable:
      colorTable_.Clear();
      // One colour is open before the first component word, so a table that begins with ';' has
      // the automatic colour at index 0.
      colorTable_.Add(clWindowText);
      colorPending_ = true;
      s.Destination = rdsColorTable;
      break;
    case rdsShp:
      // A shape of the main text; its own destinations below.
      if (shapeTextDepth_ == 0) shapePicture_ = false;
      break;
    case rdsShpTxt:
      // A text box: its paragraphs (pictures included) are read as text where the shape
      // stands; the shape's result, which repeats them, is passed over.
      if (s.Destination == rdsShpInst) {
        // The box's text stands in paragraphs of its own, apart from the text around it.
        if (shapeTextDepth_ == 0) {
          const uint8_t r = StartNewParagraph();
          if (r != rtf_ec_OK) return r;
          // Notes the depth of the outermost text box. Boxes nested in it do not change the value,
          // and PopState compares against it to find the end.
          shapeTextDepth_ = depth_;
        }
        s.Destination = rdsNorm;
        shapePicture_ = true;
      } else {
        s.Destination = rdsSkip;
      }
      break;
    case rdsShpInst:
      // Properties of a shape are read when the shape stands in the text. Anywhere else its group
      // is passed over.
      s.Destination = s.Destination == rdsNorm ? rdsShpInst : rdsSkip;
      break;
    case rdsShpProp:
      if (s.Destination == rdsShpInst) {
        s.Destination = rdsShpProp;
        shapePropName_.clear();
      } else {
        s.Destination = rdsSkip;
      }
      break;
    case rdsShpPropName:
      s.Destination = s.Destination == rdsShpProp ? rdsShpPropName : rdsSkip;
      break;
    case rdsShpPropValue:
      // Only the shape's picture: the floating picture becomes an inline one.
      s.Destination = s.Destination == rdsShpProp && shapePropName_ == "pib" ? rdsShpPropValue : rdsSkip;
      break;
    case rdsShpResult:
      if (shapePicture_) s.Destination = rdsSkip;
      break;
    case rdsPict:
      // A picture that has not been finished is still held, so this one lies inside it. The data
      // of the two could not be told apart.
      if (picture_) return rtf_ec_InvalidPicture;
      if (s.Destination == rdsShpPropValue) shapePicture_ = true;
      // If nobody takes pictures, no object is made to hold one. The data is still read, because
      // the end of the group has to be found, but it is dropped.
      if (OnNewPicture) {
        picture_ = std::make_unique<TRVRTFPicture>();
        // Noted before the destination changes below. EndPicture uses it to decide whether the
        // "\nonshppict" copy of the picture is still wanted.
        picture_->ShpPict = s.Destination == rdsShpPict;
      }
      s.Destination = rdsPict;
      dataHighPhase_ = true;
      break;
    case rdsShpPict:
      s.Destination = rdsShpPict;
      break;
    case rdsNonShpPict:
      // Writers give the same picture twice, the second time for programs that do not know
      // "\shppict". It is read here only if the first one was not inserted.
      s.Destination = skipNonShpPict_ ? rdsSkip : rdsNorm;
      break;
    case rdsObject:
      if (OnNewObject) {
        object_ = std::make_unique<TRVRTFObject>();
        s.Destination = rdsObject;
      } else {
        // Without a taker for objects the group is read as text, so that the object's "\result" is
        // shown. Its data is then skipped, as it no longer finds itself inside rdsObject.
        s.Destination = rdsNorm;
      }
      break;
    case rdsObjData:
      if (s.Destination == rdsObject) {
        // The result counts as wanted until the object has been offered. EndObjectData sets the
        // flag when the handler has taken it.
        skipResult_ = false;
        dataHighPhase_ = true;
        s.Destination = rdsObjData;
      } else {
        s.Destination = rdsSkip;
      }
      break;
    case rdsResult:
      s.Destination = skipResult_ ? rdsSkip : rdsNorm;
      break;
    case rdsField: {
      const uint8_t r = FlushText(0, true, true);
      if (r != rtf_ec_OK) return r;
      // Stores the count of deliveries, so that the end of the field can tell whether it showed
      // anything. A second "\field" within the same field adds no entry, since the end of the
      // field removes just one.
      if (s.Destination != rdsField) fields_.push_back({delivered_, s.Destination == rdsNorm, AnsiString()});
      s.Destination = rdsField;
      break;
    }
    case rdsFldInst:
      if (s.Destination == rdsField) {
        // Cleared by hand for each new instruction, since these members are not restored when a
        // group ends.
        s.FieldCode.clear();
        s.FieldPictureIncluded = false;
        invalidFieldPicture_.reset();
        s.Destination = rdsFldInst;
      }
      break;
    case rdsFldRslt:
    case rdsNestTableProps:
      s.Destination = rdsNorm;
      break;
    case rdsFootnote:
      // Kept whole and read after the main text (footnotes inside a kept note are text of it).
      if (s.Destination == rdsNorm && !noteCapture_ && footnoteNumber_ == 0) {
        noteCapture_ = std::make_unique<TFootnote>();
        // Notes are numbered in the order in which they are met. FootnoteMark relies on this when
        // it gives the mark before a note the next number.
        noteCapture_->Number = ++footnoteCount_;
        noteCapture_->Depth = depth_;
        noteCapture_->CharProps.Assign(s.CharProps);
        noteCapture_->CharProps.Language = s.CharProps.Language;
      }
      // Either way the group is passed over for now. While it is skipped, GetByte records the
      // note's bytes for StartNextFootnote.
      s.Destination = rdsSkip;
      break;
    case rdsHeader:
    case rdsFooter: {
      const TRVRTFHeaderFooterType region = dest == rdsHeader ? rtf_hf_Header : rtf_hf_Footer;
      // A group of another region than the text around it (a header inside the body or
      // inside a footer; a header inside a header goes on in the same region).
      if (s.HFType != region) {
        // Sets aside the text's place in its paragraph and tables, so that a header met in the
        // middle of a table cell is read as a text of its own. PopState puts it back.
        regionReturns_.push_back({position_, tableLevel_, rowAlign_, rowAlignGiven_, std::move(rowAlignStack_)});
        position_ = rtf_ts_NewPara;
        // The vector has been moved from and its content is not guaranteed, so it is emptied
        // explicitly.
        rowAlignStack_.clear();
        tableLevel_ = 0;
        rowAlignGiven_ = false;
        // The table flag was inherited from the text around the group. Left set, it would open a
        // table at the first character of the header.
        s.ParaProps.InTable = false;
        s.ParaProps.NestingLevel = 1;
      }
      s.HFType = region;
      bool supported = false;
      if (OnHeaderFooter) OnHeaderFooter(this, s.HFType, true, supported);
      // Without a handler, or when the handler declines, the content of the header or footer is
      // skipped and does not end up in the text.
      if (!supported) s.Destination = rdsSkip;
      break;
    }
    case rdsPN:
      s.Destination = rdsPN;
      // Held apart from the paragraph until the group ends. Discarding any earlier one here also
      // starts each "\pn" group from defaults.
      pendingMarker_ = std::make_unique<TRVRTFMarkerProperties>();
      break;
    case rdsPNTextAfter:
    case rdsPNTextBefore:
      s.Destination = s.Destination == rdsPN ? dest : rdsSkip;
      break;
    case rdsPNSecLvl:
      s.Destination = rdsPNSecLvl;
      break;
    case rdsListTable:
      listTable_.Clear();
      s.Destination = rdsListTable;
      break;
    case rdsList:
      if (s.Destination == rdsListTable) {
        listTable_.Add();
        s.Destination = rdsList;
      } else {
        s.Destination = rdsSkip;
      }
      break;
    case rdsListName:
      if (s.Destination == rdsList) s.Destination = rdsListName;
      break;
    case rdsListLevel:
      if (s.Destination == rdsList && listTable_.Count() > 0) {
        // A level starts from its defaults, in particular with numbering at 1, and the words that
        // follow fill it in.
        listTable_.Last()->Add()->Reset();
        s.Destination = rdsListLevel;
      } else {
        s.Destination = rdsSkip;
      }
      break;
    case rdsLevelText:
    case rdsLevelNumbers:
      s.Destination = s.Destination == rdsListLevel ? dest : rdsSkip;
      break;
    case rdsLOTable:
      listOverrideTable_.Clear();
      s.Destination = rdsLOTable;
      break;
    case rdsLO:
      if (s.Destination == rdsLOTable) {
        listOverrideTable_.Add();
        s.Destination = rdsLO;
      } else {
        s.Destination = rdsSkip;
      }
      break;
    case rdsLOLevel:
      if (s.Destination == rdsLO && listOverrideTable_.Count() > 0) {
        listOverrideTable_.Last()->Add();
        s.Destination = rdsLOLevel;
      } else {
        s.Destination = rdsSkip;
      }
      break;
    case rdsStyleSheetEntry:
      s.Destination = rdsStyleSheetEntry;
      break;
    default:
      s.Destination = rdsSkip;
      break;
  }
  return rtf_ec_OK;
}

namespace {

// Cuts a list level's text to its length character plus that many characters.
template <class S>
void CutToLength(S& text) {
  if (text.empty()) return;
  // The first character holds the length. With 2 in front, two more characters are kept and the
  // closing ';' is cut. The unsigned step matters for plain char, where a length of 200 would
  // otherwise be read as negative.
  const size_t len = 1 + static_cast<size_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(text[0]));
  if (text.size() > len) text.resize(len);
}

// Turns the name of a font's charset version into that of its family: "Arial CE" with charset 238
// becomes "Arial". The suffix must match the font's own charset, so the same name with charset 0
// stays whole. Capitals make no difference.
void RemoveCharsetSuffix(TRVRTFFont& font) {
  const char* suffix = nullptr;
  switch (font.Charset) {
    case 161: suffix = "greek"; break;
    case 162: suffix = "tur"; break;
    case 186: suffix = "baltic"; break;
    case 204: suffix = "cyr"; break;
    case 238: suffix = "ce"; break;
    default: return;
  }
  const size_t n = std::strlen(suffix) + 1;  // a blank and the suffix
  if (font.Name.size() < n) return;
  std::string tail = font.Name.substr(font.Name.size() - n);
  for (auto& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (tail == std::string(" ") + suffix) font.Name.resize(font.Name.size() - n);
}

}  // namespace

// Called by PopState when the group that set a destination ends, and before the outer state
// returns. state_ therefore still holds the formatting of the ended group, which pictures and
// empty fields are delivered with.
uint8_t TRVRTFReader::EndGroupAction(TRVRTFDestination dest) {
  switch (dest) {
    case rdsFontTable:
      // Done when the table is complete, as both the name and the charset of a font must be known
      // to recognise the suffix.
      for (int32_t i = 0; i < fontTable_.Count(); ++i) RemoveCharsetSuffix(*fontTable_.Items(i));
      return rtf_ec_OK;
    case rdsPict:
      return EndPicture();
    case rdsObjData:
      return EndObjectData();
    case rdsObject:
      // The object lives until its whole group ends, not just its data, and is then freed whether
      // or not a handler was called.
      object_.reset();
      return rtf_ec_OK;
    case rdsFldInst:
      return EndFieldInstruction();
    case rdsField: {
      // A linked picture that was read but marked invalid is offered at the latest here. That
      // counts as a delivery, so the field is not shown by its name as well.
      uint8_t r = OfferInvalidFieldPicture();
      if (r == rtf_ec_OK && !fields_.empty()) {
        // Copied before the entry is removed, as it is used afterwards. An unchanged delivery
        // count means that neither text nor picture nor object came out of the field.
        const TOpenField f = fields_.back();
        fields_.pop_back();
        if (f.InText && f.Delivered == delivered_) r = ShowEmptyField(f.Instruction);
      }
      state_->FieldCode.clear();
      state_->FieldPictureIncluded = false;
      return r;
    }
    case rdsLevelText:
      if (listTable_.Count() > 0 && listTable_.Last()->Count() > 0) {
        TRVRTFListLevel97* level = listTable_.Last()->Last();
        CutToLength(level->Text);
        CutToLength(level->TextW);
      }
      return rtf_ec_OK;
    case rdsLevelNumbers:
      if (listTable_.Count() > 0 && listTable_.Last()->Count() > 0)
        CutToLength(listTable_.Last()->Last()->Numbers);
      return rtf_ec_OK;
    default:
      return rtf_ec_OK;
  }
}

namespace {

// Builds headers byte by byte, lowest first, so the result depends neither on the machine's byte
// order nor on how a struct is padded.
void AppendLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Bytes beyond the end read as zero instead of failing. Callers check the size themselves where a
// zero would mislead them.
uint32_t GetLe(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && at + i < s.size(); ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

std::string StreamBytes(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

}  // namespace

namespace {

// The one bitmap a Windows metafile draws (records of the metafile header on), as a bitmap
// file; empty when the metafile draws anything else, more than one bitmap, or a bitmap
// record that does not parse. The records that only set up the drawing are passed over.
std::string WmfSingleBitmap(const std::string& wmf) {
  // The metafile header has 18 bytes, and its second word gives that size in words, 9. Anything
  // else is not a header this function can walk from.
  if (wmf.size() < 18 || GetLe(wmf, 2, 2) != 9) return std::string();
  std::string found;
  size_t at = 18;
  while (at + 6 <= wmf.size()) {
    const uint64_t words = GetLe(wmf, at, 4);
    const uint32_t function = GetLe(wmf, at + 4, 2);
    // A record gives its size in 16-bit words, its own six bytes included. Fewer than 3 words is
    // no record, and with 0 the loop would stay in one place.
    if (words < 3 || at + words * 2 > wmf.size()) return std::string();
    const size_t params = at + 6, end = at + static_cast<size_t>(words) * 2;
    switch (function) {
      case 0x0000:  // end of file
        // Reaching the end record is what makes the result count. A metafile that breaks off
        // earlier gives an empty string.
        return found;
      case 0x020C: case 0x020B: case 0x020E: case 0x020D:  // window and viewport extent and origin
      case 0x0103: case 0x0107:                            // map mode, stretch mode
      case 0x0209: case 0x0201: case 0x0102:               // text and background colour, background mode
      case 0x001E: case 0x0127:                            // save and restore the context
      case 0x012D: case 0x0234: case 0x0035:               // select an object or palette, realize it
      case 0x0626: case 0x012C:                            // escape (comments), clip region
      case 0x01F0: case 0x02FA: case 0x02FB: case 0x01F9:  // objects made and deleted
        break;
      case 0x0F43: case 0x0B41: case 0x0D33: case 0x0940: {
        // StretchDIB, DIBStretchBlt, SetDIBitsToDevice, DIBBitBlt: the bitmap after the
        // record's own parameters.
        if (!found.empty()) return std::string();
        // The bytes of the record's own parameters, which differ by function and stand before the
        // bitmap: 22 for StretchDIB, 20 for DIBStretchBlt, 18 for SetDIBitsToDevice and 16 for
        // DIBBitBlt.
        const size_t fixed = function == 0x0F43 ? 22 : function == 0x0B41 ? 20 : function == 0x0D33 ? 18 : 16;
        const size_t dib = params + fixed;
        if (dib + 40 > end) return std::string();
        const uint32_t header = GetLe(wmf, dib, 4), bpp = GetLe(wmf, dib + 14, 2);
        const uint32_t compression = GetLe(wmf, dib + 16, 4), used = GetLe(wmf, dib + 32, 4);
        if (header < 40 || dib + header > end) return std::string();
        // Where the pixels begin in the finished file: after the 14-byte file header, the bitmap's
        // own header, three colour masks if they follow it, and the palette. With 8 bits and no
        // colour count this is 14 + 40 + 4 * 256 = 1078.
        uint64_t offset = 14 + uint64_t{header};
        if (header == 40 && compression == 3) offset += 12;
        if (bpp <= 8) offset += 4 * uint64_t{used ? used : (1u << bpp)};
        const size_t dib_size = end - dib;
        found = "BM";
        AppendLe(found, static_cast<uint32_t>(14 + dib_size), 4);
        AppendLe(found, 0, 4);
        AppendLe(found, static_cast<uint32_t>(std::min<uint64_t>(offset, UINT32_MAX)), 4);
        found.append(wmf, dib, dib_size);
        break;
      }
      default:
        return std::string();
    }
    at = end;
  }
  return std::string();
}

// The 16 colours of a 4-bit and the 20 fixed colours of an 8-bit device bitmap (the others
// of 8 bits are black), as 0xRRGGBB.
constexpr uint32_t kDeviceColours16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                           0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                           0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// The first ten entries of the 256-colour palette. The array after it holds the last ten, entries
// 246 to 255.
constexpr uint32_t kDeviceColours256Low[10] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                                               0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0};
constexpr uint32_t kDeviceColours256High[10] = {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                                                0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// A device-dependent bitmap ("wbitmap": rows top-down, each padded to a 16-bit word, in
// the device's colours) as a bitmap file; raises when the data is shorter than the rows
// its size asks for or the depth is none a device has.
std::string DeviceBitmapFile(const TRVRTFPicture& pic, const std::string& bits) {
  const int64_t w = pic.PicW, h = pic.PicH;
  const int64_t bpp = int64_t{pic.WBMBitsPixel} * pic.WBMPlanes;
  // Sides of at most 65535 and the listed depths keep the row sizes and their products below far
  // within 64 bits.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || pic.WBMPlanes != 1 ||
      (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
    throw EInvalidGraphic("Bitmap image is not valid");
  // Source rows are padded to 16 bits, rows in a bitmap file to 32. Ten pixels of 8 bits take (80
  // + 15) / 16 * 2 = 10 bytes in the source and (80 + 31) / 32 * 4 = 12 in the file.
  const int64_t in_line = (w * bpp + 15) / 16 * 2, out_line = (w * bpp + 31) / 32 * 4;
  // Checked before any row is copied, so that each row taken in the loop at the end lies inside
  // the data.
  if (in_line * h > static_cast<int64_t>(bits.size())) throw EInvalidGraphic("Bitmap image is not valid");
  std::string colours;
  if (bpp <= 8) {
    for (int32_t i = 0; i < (1 << bpp); ++i) {
      uint32_t c = 0;
      if (bpp == 1)
        c = i ? 0xFFFFFF : 0;
      else if (bpp == 4)
        c = kDeviceColours16[i];
      else if (i < 10)
        c = kDeviceColours256Low[i];
      else if (i >= 246)
        c = kDeviceColours256High[i - 246];
      // Written lowest byte first, 0xRRGGBB becomes blue, green, red and a zero, which is the
      // order a bitmap's palette uses.
      AppendLe(colours, c, 4);
    }
  }
  std::string f = "BM";
  const uint64_t data = static_cast<uint64_t>(out_line * h), offset = 14 + 40 + colours.size();
  AppendLe(f, static_cast<uint32_t>(std::min<uint64_t>(offset + data, UINT32_MAX)), 4);
  AppendLe(f, 0, 4);
  AppendLe(f, static_cast<uint32_t>(offset), 4);
  // The 40-byte header starts here: its size, width, height, one plane, depth, no compression,
  // size of the pixels, and four fields left at 0 (two resolutions and two colour counts, where 0
  // means the full palette).
  AppendLe(f, 40, 4);
  AppendLe(f, static_cast<uint32_t>(w), 4);
  AppendLe(f, static_cast<uint32_t>(-h), 4);  // top-down
  AppendLe(f, 1, 2);
  AppendLe(f, static_cast<uint32_t>(bpp), 2);
  AppendLe(f, 0, 4);
  AppendLe(f, static_cast<uint32_t>(data), 4);
  AppendLe(f, 0, 4);
  AppendLe(f, 0, 4);
  AppendLe(f, 0, 4);
  AppendLe(f, 0, 4);
  f += colours;
  for (int64_t row = 0; row < h; ++row) {
    // Rows are copied one at a time, because the extra zero bytes have to go in after each.
    f.append(bits, static_cast<size_t>(row * in_line), static_cast<size_t>(in_line));
    f.append(static_cast<size_t>(out_line - in_line), '\0');
  }
  return f;
}

}  // namespace

// The picture of a picture group in the class of its data: PNG and JPEG pictures and
// enhanced metafiles keep their bytes, a device-independent bitmap gets its file header, a
// device-dependent one becomes a bitmap in the device's colours, a Windows metafile gets its
// placeable header (from the source size); other kinds have no class here (nullptr).
namespace {

// The pixels a picture's own header announces (bitmap file, PNG, JPEG); 0 when it has none.
int64_t AnnouncedPixels(const std::string& b, uint8_t pic_type) {
  auto be = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return static_cast<int64_t>(v);
  };
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
  };
  // Recognised by its first bytes and not by the picture type, because device bitmaps too have
  // been made into bitmap files when this is called.
  if (b.size() >= 14 + 12 && b[0] == 'B' && b[1] == 'M') {
    if (le(14, 4) == 12) return static_cast<int64_t>(le(18, 2)) * static_cast<int64_t>(le(20, 2));
    if (b.size() < 14 + 16) return 0;
    // Read as signed numbers: a negative height marks a bitmap stored from the top down, and its
    // absolute value is the number of rows.
    const int64_t w = static_cast<int32_t>(le(18, 4)), h = static_cast<int32_t>(le(22, 4));
    return std::abs(w) * std::abs(h);
  }
  // A PNG file has 8 signature bytes and the first chunk's length before "IHDR" at 12; width and
  // height follow at 16 and 20, highest byte first.
  if (pic_type == 1 && b.size() >= 24 && b.compare(12, 4, "IHDR") == 0) {
    // Each side is a 32-bit number: their product may pass what 64 bits hold, and any such
    // picture is past every budget.
    const int64_t w = be(16, 4), h = be(20, 4);
    return w > 0 && h > INT64_MAX / w ? INT64_MAX : w * h;
  }
  if (pic_type == 2) {
    // The first frame header (SOF0..SOF15 less DHT, JPG and DAC) gives height and width.
    size_t at = 2;
    // Steps from segment to segment. The length after a marker includes its own two bytes but not
    // the marker's, hence the 2 added to it. In a frame header one byte of sample precision comes
    // first, so height is at 5 and width at 7.
    while (at + 9 <= b.size() && static_cast<uint8_t>(b[at]) == 0xFF) {
      const uint8_t marker = static_cast<uint8_t>(b[at + 1]);
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return be(at + 5, 2) * be(at + 7, 2);
      at += 2 + static_cast<size_t>(be(at + 2, 2));
    }
  }
  // For metafiles and data whose header is not recognised. The budget check lets 0 through, and
  // what happens to the data is up to the class that loads it.
  return 0;
}

}  // namespace

// Reserves four bytes per pixel from one allowance shared by the document's pictures, which grows
// with the size of the document. What is taken is not given back during the reading. Dividing the
// rest by 4, rather than multiplying the pixels, keeps a count near INT64_MAX from overflowing.
bool TRVRTFReader::TakePictureBudget(int64_t pixels) {
  const int64_t budget = RTF_PICTURE_BUDGET_BASE + RTF_PICTURE_BUDGET_PER_BYTE * std::max<int64_t>(streamSize_, 0);
  if (pixels > (budget - pictureBytes_) / 4) {
    pictureRefused_ = true;
    return false;
  }
  pictureBytes_ += pixels * 4;
  return true;
}

// Gives null for kinds without a class and for pictures past the budget; the handler then receives
// the raw data alone. Other failures are thrown, and EndPicture turns them into
// rtf_ec_InvalidPicture.
std::unique_ptr<TGraphic> TRVRTFReader::MakePictureGraphic(TRVRTFPicture& pic) {
  std::unique_ptr<TGraphic> g;
  std::string bytes = StreamBytes(pic.Data);
  switch (pic.PicType) {
    case 1: g = RVCreateGraphic("TPNGImage"); break;
    case 2: g = RVCreateGraphic("TJPEGImage"); break;
    case 6: {
      // The file header before the bitmap's own header, colour masks and palette.
      // The old 12-byte header has 3-byte colour entries and a colour for every value.
      if (bytes.size() < 14 + 12) throw EInvalidGraphic("Bitmap image is not valid");
      // The first 14 bytes are the gap that ApplyProperty left when it read "\dibitmap", so the
      // bitmap's own header begins at 14.
      const uint32_t header = GetLe(bytes, 14, 4);
      const bool core = header == 12;
      if (!core && bytes.size() < 14 + 40) throw EInvalidGraphic("Bitmap image is not valid");
      const uint32_t bpp = GetLe(bytes, core ? 14 + 10 : 14 + 14, 2);
      const uint32_t compression = core ? 0 : GetLe(bytes, 14 + 16, 4), used = core ? 0 : GetLe(bytes, 14 + 32, 4);
      // The start of the pixels, as in WmfSingleBitmap but with the old header's 3-byte colours as
      // well: an 8-bit bitmap with the 12-byte header has 14 + 12 + 3 * 256 = 794.
      uint64_t offset = 14 + uint64_t{header};
      if (header == 40 && compression == 3) offset += 12;
      if (bpp <= 8) offset += (core ? 3 : 4) * uint64_t{used ? std::min(used, 256u) : (1u << bpp)};
      std::string h = "BM";
      AppendLe(h, static_cast<uint32_t>(bytes.size()), 4);
      AppendLe(h, 0, 4);
      AppendLe(h, static_cast<uint32_t>(std::min<uint64_t>(offset, UINT32_MAX)), 4);
      bytes.replace(0, 14, h);
      // The picture's data is a bitmap file too, for a handler that reads the data itself.
      pic.Data.SetPosition(0);
      pic.Data.WriteBuffer(h.data(), static_cast<int64_t>(h.size()));
      g = RVCreateGraphic("TBitmap");
      break;
    }
    case 5: {
      // The placeable header: bounding box in twips from the source size (0.01 mm for the
      // scalable mapping modes, else pixels), 1440 units per inch.
      const bool scalable = pic.MetafileMapMode == 7 || pic.MetafileMapMode == 8;
      // In the scalable modes 2540 units of 0.01 mm are one inch and give 1440 twips. Without a
      // size the goal, already in twips, is used. The header's fields are signed 16-bit numbers,
      // hence the limit of 32767.
      auto twips = [&](int32_t v, int32_t goal) -> uint32_t {
        double t = scalable ? v * 1440.0 / 2540 : v * 1440.0 / std::max(pixelsPerInch_, 1);
        if (v <= 0) t = goal;
        return static_cast<uint32_t>(std::clamp(std::nearbyint(t), 0.0, 32767.0));
      };
      std::string h;
      AppendLe(h, 0x9AC6CDD7u, 4);
      AppendLe(h, 0, 2);
      AppendLe(h, 0, 4);
      AppendLe(h, twips(pic.PicW, pic.PicWGoal), 2);
      AppendLe(h, twips(pic.PicH, pic.PicHGoal), 2);
      AppendLe(h, 1440, 2);
      AppendLe(h, 0, 4);
      uint16_t check = 0;
      // The checksum of a placeable header is the XOR of the ten words before it.
      for (size_t i = 0; i < 20; i += 2) check ^= static_cast<uint16_t>(GetLe(h, i, 2));
      AppendLe(h, check, 2);
      if (extractMetafileBitmaps_) {
        // A metafile that only draws one bitmap arrives as that bitmap (when it loads).
        const std::string bmp = WmfSingleBitmap(bytes);
        // (Past the budget the bitmap is not made: the metafile stays, drawn when shown.)
        const bool refused_before = pictureRefused_;
        if (!bmp.empty() && TakePictureBudget(AnnouncedPixels(bmp, 6))) {
          std::unique_ptr<TGraphic> bitmap = RVCreateGraphic("TBitmap");
          TStringStream bin(bmp);
          try {
            bitmap->LoadFromStream(bin);
            return bitmap;
          } catch (const Exception&) {
            // Kept as the metafile.
          }
        }
        // A refusal of the extracted bitmap loses nothing, since the metafile is used instead. It
        // must not make Parse report an invalid picture.
        pictureRefused_ = refused_before;
      }
      bytes.insert(0, h);
      g = RVCreateGraphic("TMetafile");
      break;
    }
    case 0: g = RVCreateGraphic("TMetafile"); break;
    case 7:
      // The bytes become a bitmap file at this point, so the pixel count and the loader below see
      // the same form as for other bitmaps.
      bytes = DeviceBitmapFile(pic, bytes);
      g = RVCreateGraphic("TBitmap");
      break;
    default: return nullptr;
  }
  if (!g) return nullptr;
  // Bitmaps (device-dependent ones made a bitmap file above), PNG and JPEG: the pixels their
  // headers announce; metafiles draw when shown.
  if (!TakePictureBudget(AnnouncedPixels(bytes, pic.PicType))) return nullptr;
  TStringStream in(bytes);
  if (pic.PicType == 1) {
    // A PNG picture that does not load is delivered as its raw data, without a graphic, as
    // kinds without a class here are; reading goes on.
    try {
      g->LoadFromStream(in);
    } catch (const Exception&) {
      return nullptr;
    }
    return g;
  }
  // The remaining kinds let a failed load out of this method, and EndPicture reports the picture
  // as invalid.
  g->LoadFromStream(in);
  return g;
}

uint8_t TRVRTFReader::EndPicture() {
  // Opens the tables that the picture's paragraph lies in and sends the text before the picture,
  // so that the handler receives them in document order.
  uint8_t r = FlushText(0, true, false);
  if (r != rtf_ec_OK) return r;
  // The field's instruction has already brought in the linked file. The picture in the field's
  // result is a stored copy of it and would appear twice.
  if (state_->FieldPictureIncluded) {
    picture_.reset();
    invalidFieldPicture_.reset();
    return rtf_ec_OK;
  }
  if (!OnNewPicture) return rtf_ec_OK;
  if (!picture_) return rtf_ec_InvalidPicture;
  // Moved out of the member first, so that the next "\pict" does not find an unfinished picture,
  // whichever way this method returns.
  std::unique_ptr<TRVRTFPicture> pic = std::move(picture_);
  // Display sizes come from the input: they are bounded, so that no size taken from a
  // hostile file overflows or makes a handler allocate without limit.
  auto bounded = [](double v) {
    return static_cast<int32_t>(std::clamp(std::nearbyint(v), 0.0, static_cast<double>(RTF_MAX_PICTURE_SIZE)));
  };
  // In mapping modes 7 and 8 the source size is in hundredths of a millimetre: 2540 is an inch and
  // gives 96 pixels at 96 DPI.
  if ((pic->MetafileMapMode == 7 || pic->MetafileMapMode == 8) && pic->PicW > 0 && pic->PicH > 0) {
    pic->SuggestedWidth = bounded(pic->PicW * static_cast<double>(pixelsPerInch_) / 2540);
    pic->SuggestedHeight = bounded(pic->PicH * static_cast<double>(pixelsPerInch_) / 2540);
  }
  // The goal size, in twips, replaces the size found above if both of its sides are given. A goal
  // of 2880 at 96 DPI gives 192 pixels.
  if (pic->PicWGoal != 0 && pic->PicHGoal != 0) {
    pic->SuggestedWidth = bounded(pic->PicWGoal * static_cast<double>(pixelsPerInch_) / 1440);
    pic->SuggestedHeight = bounded(pic->PicHGoal * static_cast<double>(pixelsPerInch_) / 1440);
  }
  std::unique_ptr<TGraphic> graphic;
  try {
    graphic = MakePictureGraphic(*pic);
  } catch (...) {
    return rtf_ec_InvalidPicture;
  }
  if (graphic && RVPictureReadHook) RVPictureReadHook(graphic.get());
  state_->ParaProps.Finalize();
  pic->Data.SetPosition(0);
  bool inserted = false;
  try {
    // Counted before the call and whether or not the picture is taken, so a field whose picture
    // was offered is not also shown by its name.
    ++delivered_;
    OnNewPicture(this, pic.get(), graphic.get(), position_, AnsiString(), inserted);
  } catch (...) {
    if (inserted) graphic.release();  // the handler took it before it failed
    return rtf_ec_Aborted;
  }
  // The handler owns the graphic once it has set "inserted". Otherwise it is freed at the end of
  // this method.
  if (inserted) graphic.release();
  // Remembered for the "\nonshppict" group that may follow with the same picture.
  if (pic->ShpPict) skipNonShpPict_ = inserted;
  if (inserted) position_ = rtf_ts_ContinuePara;
  // A field's linked picture that was invalid stands in for a result picture not taken.
  r = inserted ? rtf_ec_OK : OfferInvalidFieldPicture();
  invalidFieldPicture_.reset();
  return r;
}

namespace {

// The first argument of a field instruction, after the field name and its switches.
AnsiString FieldArgument(const AnsiString& instr) {
  // Skips the field's name and the switches right after it, then takes one word or one quoted
  // string. INCLUDEPICTURE "a b.png" \d gives a b.png. A quote ends the string if a blank or the
  // end follows it, so a quote in the middle of a name is kept.
  size_t i = 0;
  while (i < instr.size() && instr[i] != ' ') ++i;
  while (i < instr.size()) {
    while (i < instr.size() && instr[i] == ' ') ++i;
    if (i < instr.size() && instr[i] == '\\') {
      while (i < instr.size() && instr[i] != ' ') ++i;
      continue;
    }
    break;
  }
  const size_t start = i;
  if (i < instr.size() && instr[i] == '"') {
    ++i;
    while (i < instr.size() && !(instr[i] == '"' && (i + 1 >= instr.size() || instr[i + 1] == ' '))) ++i;
    if (i < instr.size()) ++i;
  } else {
    while (i < instr.size() && instr[i] != ' ') ++i;
  }
  AnsiString arg = instr.substr(start, i - start);
  if (arg.size() > 1 && arg.front() == '"') {
    arg = arg.substr(1);
    if (!arg.empty() && arg.back() == '"') arg.pop_back();
  }
  return arg;
}

AnsiString TrimSpaces(const AnsiString& s) {
  // Control characters such as tabs count as blanks here, since they lie below the blank in ASCII.
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

AnsiString Upper(AnsiString s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The path with "." and ".." resolved lexically (the file need not exist).
std::string Normalize(const std::string& path) {
  // Works on the text alone: "/a/./b/../c" becomes "/a/c". A ".." at the root stays at the root,
  // and the result begins with '/' in every case.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace

bool TRVRTFReader::LinkedPictureAllowed(const AnsiString& location) const {
  // Says whether a location lies inside the folder the owner allows. Without such a folder nothing
  // is allowed, and both paths must be absolute, as a relative one would depend on the current
  // directory.
  if (pictureAllowedFolder_.empty() || location.empty()) return false;
  std::string loc = location;
  for (char& c : loc)
    if (c == '\\') c = '/';
  std::string root = pictureAllowedFolder_;
  for (char& c : root)
    if (c == '\\') c = '/';
  if (loc.front() != '/' || root.front() != '/') return false;
  // Symbolic links are followed where the files exist, so that no link leads outside.
  char buf[PATH_MAX];
  // realpath works for files that exist. For others the path is resolved by its text alone, so the
  // comparison below still has no ".." in it.
  std::string real_root = realpath(root.c_str(), buf) ? std::string(buf) : Normalize(root);
  std::string real_loc = realpath(loc.c_str(), buf) ? std::string(buf) : Normalize(loc);
  // With the slash at the end, "/pics" does not also match "/pics2/a.png".
  if (real_root.back() != '/') real_root += '/';
  return real_loc.compare(0, real_root.size(), real_root) == 0;
}

namespace {

// Largest picture file read for a linked picture.
constexpr int64_t kMaxLinkedPictureFile = int64_t{64} << 20;

// A picture file read here when no handler gives one: its class from its first bytes.
std::unique_ptr<TGraphic> ReadPictureFile(const std::string& path) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(path, fmOpenRead);
  } catch (const Exception&) {
    return nullptr;
  }
  const int64_t size = file->Size();
  // Eight bytes are the longest signature compared below. The upper limit is tested before the
  // memory for the file is allocated.
  if (size < 8 || size > kMaxLinkedPictureFile) return nullptr;
  std::string bytes(static_cast<size_t>(size), '\0');
  file->ReadBuffer(bytes.data(), size);
  const auto starts = [&](const char* sig, size_t n) { return bytes.compare(0, n, sig, n) == 0; };
  std::unique_ptr<TGraphic> g;
  if (starts("\x89PNG\r\n\x1a\n", 8))
    g = RVCreateGraphic("TPNGImage");
  else if (starts("\xFF\xD8", 2))
    g = RVCreateGraphic("TJPEGImage");
  else if (starts("BM", 2))
    g = RVCreateGraphic("TBitmap");
  else if (starts("\xD7\xCD\xC6\x9A", 4))
    g = RVCreateGraphic("TMetafile");
  if (!g) return nullptr;
  TStringStream in(bytes);
  try {
    g->LoadFromStream(in);
  } catch (const Exception&) {
    return nullptr;
  }
  return g;
}

}  // namespace

// Asks the owner's handler first and reads the file itself if that gives nothing. "invalid" can
// become true through the handler alone; a file read here either loads or gives null.
std::unique_ptr<TGraphic> TRVRTFReader::LoadLinkedPicture(const AnsiString& location, bool& invalid) {
  invalid = false;
  // Comes before the handler is called, so the handler too is asked just for locations inside the
  // allowed folder.
  if (!LinkedPictureAllowed(location)) return nullptr;
  if (OnImportPicture) {
    TGraphic* graphic = nullptr;
    OnImportPicture(this, location, graphic, invalid);
    // A graphic returned by the handler belongs to the reader from here on and is freed unless
    // another handler takes it.
    if (graphic) return std::unique_ptr<TGraphic>(graphic);
  }
  std::string path = location;
  for (char& c : path)
    if (c == '\\') c = '/';
  return ReadPictureFile(path);
}

uint8_t TRVRTFReader::OfferInvalidFieldPicture() {
  // Taken out of the member at once, so the picture is offered at most one time, whatever happens
  // next.
  std::unique_ptr<TGraphic> graphic = std::move(invalidFieldPicture_);
  if (!graphic || !OnNewPicture) return rtf_ec_OK;
  state_->ParaProps.Finalize();
  if (RVPictureReadHook) RVPictureReadHook(graphic.get());
  bool inserted = false;
  try {
    ++delivered_;
    // A linked picture has no picture group of its own, so the handler gets null in place of the
    // group's data.
    OnNewPicture(this, nullptr, graphic.get(), position_, AnsiString(), inserted);
  } catch (...) {
    if (inserted) graphic.release();
    return rtf_ec_Aborted;
  }
  if (inserted) graphic.release();
  position_ = rtf_ts_ContinuePara;
  return rtf_ec_OK;
}

uint8_t TRVRTFReader::EndFieldInstruction() {
  AnsiString instr = TrimSpaces(state_->FieldCode);
  if (!instr.empty() && instr[0] == '\\') instr = instr.substr(1);
  // Kept with the open field, because ShowEmptyField needs it if the field ends without having
  // shown anything.
  if (!fields_.empty()) fields_.back().Instruction = instr;
  // Fourteen characters are the length of "INCLUDEPICTURE". For "IMPORT" the first six are
  // compared.
  const AnsiString head = Upper(instr.substr(0, 14));
  if (OnNewPicture && (head == "INCLUDEPICTURE" || head.compare(0, 6, "IMPORT") == 0)) {
    AnsiString name = FieldArgument(instr);
    // Field instructions write a backslash twice. One of the two is removed, and the search goes
    // on behind the other, so that it is not paired again.
    for (size_t at = name.find("\\\\"); at != AnsiString::npos; at = name.find("\\\\", at + 1)) name.erase(at, 1);
    const AnsiString& base = pictureBasePath_;
    // Base path and name would meet with two separators; the one in front of the name is dropped.
    if (!base.empty() && (base.back() == '/' || base.back() == '\\') && !name.empty() &&
        (name.front() == '/' || name.front() == '\\'))
      name.erase(0, 1);
    // A colon marks a name that is complete in itself, with a drive letter or a scheme. Other
    // names are joined to the base path.
    if (name.find(':') == AnsiString::npos) name = base + name;
    // A linked picture is loaded only from inside the folder the caller allows (none unless
    // one is set): a document cannot make the program read files elsewhere. A name that
    // gives no valid picture is tried again with its URL escapes decoded.
    try {
      bool invalid = false;
      std::unique_ptr<TGraphic> owned = LoadLinkedPicture(name, invalid);
      if (!owned || invalid) {
        const AnsiString decoded = RV_DecodeURL(name);
        if (decoded != name) {
          bool invalid2 = false;
          if (std::unique_ptr<TGraphic> second = LoadLinkedPicture(decoded, invalid2)) {
            owned = std::move(second);
            invalid = invalid2;
            name = decoded;
          }
        }
      }
      if (owned && !invalid) {
        state_->ParaProps.Finalize();
        if (RVPictureReadHook) RVPictureReadHook(owned.get());
        bool inserted = false;
        try {
          ++delivered_;
          OnNewPicture(this, nullptr, owned.get(), position_, name, inserted);
        } catch (...) {
          if (inserted) owned.release();
          throw;
        }
        if (inserted) owned.release();
        position_ = rtf_ts_ContinuePara;
        // Tells EndPicture to pass over the picture stored in the field's result.
        state_->FieldPictureIncluded = true;
      } else if (owned) {
        // Held back for now. EndPicture offers it if the result's picture is not inserted, and
        // otherwise the end of the field does.
        invalidFieldPicture_ = std::move(owned);
      }
    } catch (...) {
      // Failures of linked pictures are not failures of the document.
    }
    return rtf_ec_OK;
  }
  if (Upper(instr.substr(0, 6)) == "SYMBOL" && instr.size() > 7) {
    // SYMBOL code [\f "font"] [\s size]: one character, of that font (else the current
    // one) at that size (else the current one).
    const AnsiString rest = instr.substr(7);
    const size_t sp = rest.find(' ');
    // Without a blank the search result is npos, and substr then takes the whole rest as the code.
    const AnsiString code_text = rest.substr(0, sp);
    char* end = nullptr;
    errno = 0;
    const long code = std::strtol(code_text.c_str(), &end, 10);
    // The character code must be a number: anything else fails the document as a
    // malformed parameter does.
    if (code_text.empty() || *end != 0 || errno == ERANGE || code < INT32_MIN || code > INT32_MAX)
      return rtf_ec_Exception;
    TRVRTFCharProperties& cp = state_->CharProps;
    const int32_t old_size = cp.Size;
    const AnsiString old_override = cp.FontNameOverride;
    AnsiString font = old_override;
    int32_t new_size = old_size;
    // The pattern is four characters long, so the font's name starts four behind its position. If
    // the closing quote is missing, the current font stays.
    if (const size_t f = rest.find("\\f \""); f != AnsiString::npos)
      if (const size_t fe = rest.find('"', f + 4); fe != AnsiString::npos) font = rest.substr(f + 4, fe - f - 4);
    if (const size_t s = rest.find("\\s "); s != AnsiString::npos) {
      const AnsiString size_text = rest.substr(s + 3, rest.find(' ', s + 3) - (s + 3));
      // The field's number has a point whatever the locale the program runs in.
      double size = 0;
      const char* first = size_text.data();
      const char* last = first + size_text.size();
      const auto [stop, ec] = std::from_chars(first, last, size, std::chars_format::fixed);
      // The size is used if the whole text is a number in range, and is then rounded to whole
      // points. Otherwise the current size stays.
      if (!size_text.empty() && ec == std::errc() && stop == last && size > 0 && size < 1639)
        new_size = static_cast<int32_t>(std::nearbyint(size));
    }
    // Two flushes keep the symbol apart from its surroundings: this one sends the earlier text
    // under the old font, the second sends the symbol alone under its own. After that the old font
    // and size come back.
    uint8_t r = FlushText(0, false, false);
    if (r != rtf_ec_OK) return r;
    cp.FontNameOverride = font;
    cp.Size = new_size;
    pendingText_.push_back(static_cast<char>(code & 0xFF));
    r = FlushText(0, false, false);
    cp.Size = old_size;
    cp.FontNameOverride = old_override;
    return r;
  }
  return rtf_ec_OK;
}

// A field in the text whose result is empty shows what it stands for: a merge field or a
// document variable its name in guillemets (an unfilled placeholder of a template), a
// hyperlink its target, a button field its text, any other field its name in guillemets. Fields that show no
// result by their nature (index and contents entries, bookmarks set, merge rules, form
// fields, pictures and symbols, which are read on their own) show nothing.
uint8_t TRVRTFReader::ShowEmptyField(const AnsiString& instr) {
  // The name ends at a blank or at a backslash, so a switch written directly behind it does not
  // become part of it.
  size_t end = 0;
  while (end < instr.size() && instr[end] != ' ' && instr[end] != '\\') ++end;
  const AnsiString name = Upper(instr.substr(0, end));
  static const char* const kSilent[] = {"XE", "TC", "TA", "RD", "PRIVATE", "ADDIN", "SET", "SKIPIF", "NEXT",
                                        "NEXTIF", "FORMTEXT", "FORMCHECKBOX", "FORMDROPDOWN", "INCLUDEPICTURE",
                                        "INCLUDETEXT", "IMPORT", "SYMBOL", "SEQ", "ASK",
                                        "LISTNUM", "AUTONUM", "AUTONUMLGL", "AUTONUMOUT", "EQ", "ADVANCE", "PAGEREF",
                                        "NOTEREF", "BIDIOUTLINE", "DATA", "DDE", "DDEAUTO", "LINK", "EMBED", "SHAPE",
                                        "MERGEREC", "MERGESEQ", "TOC", "TOA", "INDEX", "BARCODE", "DISPLAYBARCODE"};
  // Names with anything but letters, such as the "=" of a formula, show nothing.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return rtf_ec_OK;
  for (const char* silent : kSilent)
    if (name == silent) return rtf_ec_OK;
  AnsiString shown;
  bool plain = false;  // shown as it is, not in guillemets
  if (name == "MACROBUTTON" || name == "GOTOBUTTON") {
    // The button's own text, after the macro's name or the bookmark.
    size_t at = end;
    while (at < instr.size() && instr[at] == ' ') ++at;
    while (at < instr.size() && instr[at] != ' ') ++at;
    // For "MACROBUTTON Run Click here" the macro's name is stepped over and "Click here" is shown.
    shown = TrimSpaces(instr.substr(std::min(at, instr.size())));
    plain = true;
  } else if (name == "HYPERLINK") {
    shown = FieldArgument(instr);
    RV_ReplaceAll(shown, "\\\\", "\\");
  } else if (name == "MERGEFIELD" || name == "DOCVARIABLE" || name == "DOCPROPERTY" || name == "FILLIN" ||
             name == "REF") {
    // "MERGEFIELD City" is shown as City in guillemets. Without an argument the field's own name
    // takes its place.
    const AnsiString arg = FieldArgument(instr);
    shown = arg.empty() ? name : arg;
  } else {
    shown = name;
  }
  if (shown.empty()) return rtf_ec_OK;
  plain = plain || name == "HYPERLINK";
  WideString text = plain ? WideString() : WideString(1, u'\u00AB');
  text += AnsiToWide(shown, codePage_);
  if (!plain) text += u'\u00BB';
  // The characters go in through the same methods as text of the document, so tables are opened
  // and earlier text is flushed as usual. An owner without a handler for wide text gets them
  // converted.
  if (OnNewUnicodeText) {
    for (char16_t c : text) {
      const uint8_t r = AppendWide(c);
      if (r != rtf_ec_OK) return r;
    }
  } else {
    for (char c : WideToAnsi(text)) {
      const uint8_t r = AppendAnsi(static_cast<uint8_t>(c));
      if (r != rtf_ec_OK) return r;
    }
  }
  // Sent at once, since the field's group is about to end and the text should have the formatting
  // in force inside it.
  return FlushText(0, false, false);
}

uint8_t TRVRTFReader::EndObjectData() {
  // Sends the text before the object first, after opening the tables that its paragraph lies in.
  const uint8_t r = FlushText(0, true, false);
  if (r != rtf_ec_OK) return r;
  if (!object_ || !OnNewObject) return rtf_ec_OK;
  state_->ParaProps.Finalize();
  // Writing left the position at the end. The handler is to read from the start.
  object_->Data.SetPosition(0);
  bool inserted = false;
  try {
    ++delivered_;
    OnNewObject(this, object_.get(), position_, inserted);
  } catch (...) {
    return rtf_ec_Aborted;
  }
  skipResult_ = inserted;
  position_ = rtf_ts_ContinuePara;
  return rtf_ec_OK;
}

// ---- Text delivery -------------------------------------------------------------------

void TRVRTFReader::UpdateMarker() {
  // Lets the marker follow the formatting of the text now in force, then tells the owner. The
  // handler is called whether or not the paragraph has a marker.
  if (!OnUpdateMarker) return;
  if (TRVRTFMarkerProperties* m = state_->ParaProps.MarkerOrNull())
    m->TakeCharFormatting(state_->CharProps);
  OnUpdateMarker(this);
}

void TRVRTFReader::FireTable(TRVRTFTableEventKind kind) {
  UpdateMarker();
  // The row words of a table stand before its first cell's text, so the alignment read
  // before a table at the top level starts is that table's; it is forgotten when the table
  // ends, so that the next table starts without it. A nested table's rows are defined after
  // its cells: it starts without one and hands its enclosing table's back when it ends.
  if (kind == rvf_tbl_TableStart && tableLevel_ > 0) {
    rowAlignStack_.emplace_back(rowAlign_, rowAlignGiven_);
    rowAlignGiven_ = false;
  }
  if (OnTable) OnTable(this, kind);
  if (kind == rvf_tbl_TableEnd) {
    // The callers lower tableLevel_ after this call, so a value above 1 means that a nested table
    // is ending and that its enclosing table's alignment is on the stack.
    if (tableLevel_ > 1 && !rowAlignStack_.empty()) {
      std::tie(rowAlign_, rowAlignGiven_) = rowAlignStack_.back();
      rowAlignStack_.pop_back();
    } else {
      rowAlignGiven_ = false;
      rowAlignStack_.clear();
    }
  }
}

void TRVRTFReader::UpdateTableLevel(bool allowClose) {
  const TRVRTFParaProperties& p = state_->ParaProps;
  // The level the paragraph asks for, limited to MaxTableNesting. Outside a table it is 0,
  // whatever NestingLevel says. Going from 0 to 2 fires two table starts.
  const int32_t wanted = p.InTable ? std::clamp(p.NestingLevel, 0, std::max(MaxTableNesting, 0)) : 0;
  while (tableLevel_ < wanted) {
    FireTable(rvf_tbl_TableStart);
    ++tableLevel_;
  }
  // Tables are closed when the caller allows it and the paragraph does not carry the "\absnoovrlp"
  // mark, which keeps the current table open.
  if (allowClose && !p.NoOverlap) {
    while (tableLevel_ > wanted) {
      FireTable(rvf_tbl_TableEnd);
      --tableLevel_;
    }
  }
}

// "\chftn": the number of the footnote the mark belongs to, as text.
uint8_t TRVRTFReader::FootnoteMark() {
  if (state_->Destination != rdsNorm) return rtf_ec_OK;
  // Inside a replayed note this is the note's own number. In the main text the mark stands before
  // its note, which is not counted yet: the first mark finds a count of 0 and shows 1, the number
  // the note then receives.
  const int32_t number = footnoteNumber_ > 0 ? footnoteNumber_ : footnoteCount_ + 1;
  for (char ch : std::to_string(number)) {
    const uint8_t r = ParseChar(static_cast<uint8_t>(ch));
    if (r != rtf_ec_OK) return r;
  }
  return rtf_ec_OK;
}

// Reads the next kept footnote as a group of paragraphs of its own after the main text:
// a new paragraph, the formatting in force where the note was met (paragraph and table
// properties from their defaults), the note's bytes, its closing brace and then the
// outermost closing brace that brought us here.
uint8_t TRVRTFReader::StartNextFootnote() {
  TFootnote& note = *footnotes_[nextFootnote_++];
  // Ends the last paragraph if something has been put into it. If a new paragraph is due already,
  // another break would leave an empty one before the note.
  if (state_->Destination == rdsNorm &&
      (position_ == rtf_ts_ContinuePara || !pendingText_.empty() || !pendingTextW_.empty())) {
    const uint8_t r = ParseChar(10);
    if (r != rtf_ec_OK) return r;
  }
  // The group keeps the note's formatting to itself. The first brace added to the replayed bytes
  // closes it again.
  const uint8_t r = PushState();
  if (r != rtf_ec_OK) return r;
  TRVRTFReaderState& s = *state_;
  s.Destination = rdsNorm;
  s.HFType = rtf_hf_MainText;
  s.ParaProps.Reset();
  s.BorderType = rtf_bt_Para;
  s.CharProps.Assign(note.CharProps);
  s.CharProps.Language = note.CharProps.Language;
  footnoteNumber_ = note.Number;
  replay_ = std::move(note.Bytes);
  replay_ += "}}";
  replayPos_ = 0;
  return rtf_ec_OK;
}

// Delivers the pending text with the formatting now in the state, then records in position_ how
// the next text begins; callers pass 0 where it simply goes on. With tableUpdate the open tables
// are first brought in line with the paragraph.
uint8_t TRVRTFReader::FlushText(int32_t nextPos, bool tableUpdate, bool allowClose) {
  if (tableUpdate) UpdateTableLevel(allowClose);
  // With no text there are three cases. After a picture the new position is just noted. A break
  // that is already due stays due if nextPos is 0. A second break on top of it goes on to deliver
  // empty text, so that "\par\par" gives an empty paragraph.
  if (!forceFlush_ && pendingText_.empty() && pendingTextW_.empty()) {
    if (position_ == rtf_ts_ContinuePara) {
      position_ = static_cast<TRVRTFPosition>(nextPos);
      return rtf_ec_OK;
    }
    if (nextPos == 0) return rtf_ec_OK;  // keeps the pending position
  }
  state_->ParaProps.Finalize();
  ++delivered_;
  try {
    // An empty paragraph has no wide text, so it reaches OnNewText even when the owner takes wide
    // text.
    if (OnNewUnicodeText && !pendingTextW_.empty())
      OnNewUnicodeText(this, pendingTextW_, position_);
    else if (OnNewText)
      OnNewText(this, pendingText_, position_);
  } catch (...) {
    // The buffers are emptied after a failure too, so that the same text is not offered again.
    pendingText_.clear();
    pendingTextW_.clear();
    forceFlush_ = false;
    return rtf_ec_Aborted;
  }
  pendingText_.clear();
  pendingTextW_.clear();
  forceFlush_ = false;
  position_ = static_cast<TRVRTFPosition>(nextPos);
  return rtf_ec_OK;
}

// The next text starts a paragraph, unless it does already.
uint8_t TRVRTFReader::StartNewParagraph() {
  if (pendingText_.empty() && pendingTextW_.empty() && position_ != rtf_ts_ContinuePara) return rtf_ec_OK;
  return FlushText(rtf_ts_NewPara, false, false);
}

uint8_t TRVRTFReader::AppendAnsi(uint8_t b) {
  UpdateTableLevel(true);
  // At most one of the two buffers holds text at a time. Sending the wide text before a plain byte
  // is added keeps both kinds in document order; AppendWide does the reverse.
  if (!pendingTextW_.empty()) {
    const uint8_t r = FlushText(0, false, false);
    if (r != rtf_ec_OK) return r;
  }
  switch (b) {
    // 10 and 13 are the bytes the keyword table gives "\par" and "\line". They are not stored but
    // set how the next text begins.
    case 10:
      return FlushText(rtf_ts_NewPara, false, false);
    case 13:
      return FlushText(rtf_ts_NewLine, false, false);
    case 9:
      // A tab goes out as a text of its own: one flush for what stands before it and one for the
      // tab itself.
      if (tabAsSeparateChar_) {
        uint8_t r = FlushText(0, false, false);
        if (r != rtf_ec_OK) return r;
        pendingText_.push_back('\t');
        return FlushText(0, false, false);
      }
      break;
    default:
      break;
  }
  pendingText_.push_back(static_cast<char>(b));
  return rtf_ec_OK;
}

uint8_t TRVRTFReader::AppendWide(char16_t c) {
  UpdateTableLevel(true);
  if (!pendingText_.empty()) {
    const uint8_t r = FlushText(0, false, false);
    if (r != rtf_ec_OK) return r;
  }
  pendingTextW_.push_back(c);
  return rtf_ec_OK;
}

// ---- Properties ------------------------------------------------------------------------

TRVRTFBorderSide* TRVRTFReader::BorderTargetSide() {
  // Finds the side that border words now refer to. The side word read last set BorderType and the
  // current side; row, cell, border and side are made if they do not exist yet.
  TRVRTFReaderState& s = *state_;
  switch (s.BorderType) {
    case rtf_bt_Row: {
      TRVRTFRowProperties& row = s.RowProps();
      return &row.Border.Side(row.CurBorderSide);
    }
    case rtf_bt_Cell: {
      TRVRTFCellProperties& cell = s.RowProps().OpenCell();
      return &cell.Border.Side(cell.CurBorderSide);
    }
    default:
      return &s.ParaProps.Border().Side(s.ParaProps.CurBorderSide);
  }
}

uint8_t TRVRTFReader::ApplyUnicode(int32_t value) {
  // RTF writes the unit as a signed 16-bit number: -3913 stands for 65536 - 3913 = 61623, which is
  // F0B7 in hexadecimal.
  const char16_t unit = static_cast<char16_t>(static_cast<uint32_t>(value) & 0xFFFF);
  TRVRTFReaderState& s = *state_;
  const int32_t width = s.UnicodeSkipWidth;
  // The bytes go directly to ParseChar, which does not look at skipCount_. The count set before
  // the call therefore applies to the input that follows and not to these bytes.
  auto passAnsi = [&](const AnsiString& text) -> uint8_t {
    for (char ch : text) {
      const uint8_t r = ParseChar(static_cast<uint8_t>(ch));
      if (r != rtf_ec_OK) return r;
    }
    return rtf_ec_OK;
  };
  switch (s.Destination) {
    case rdsNorm:
      // The character itself is dropped here and no skipping is set up, so its replacement
      // characters in the document are read as text instead.
      if (!OnNewUnicodeText) return rtf_ec_OK;
      skipCount_ = width;
      return AppendWide(unit);
    case rdsPNTextAfter:
    case rdsPNTextBefore: {
      bool symbol = false;
      if (pendingMarker_ && pendingMarker_->FontIndex >= 0 && pendingMarker_->FontIndex < fontTable_.Count()) {
        std::string name = fontTable_.Items(pendingMarker_->FontIndex)->Name;
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        symbol = name == "symbol";
      }
      // Characters of symbol fonts are written in the range F000 to F0FF. The low byte is the
      // character's code in the font, so F0B7 becomes B7 without passing through a code page.
      if (symbol && unit >= 0xF000 && unit <= 0xF0FF) {
        skipCount_ = width;
        return ParseChar(static_cast<uint8_t>(unit & 0xFF));
      }
      if (width <= 0) return rtf_ec_OK;
      skipCount_ = width;
      return passAnsi(WideToAnsi(WideString(1, unit), codePage_));
    }
    case rdsLevelText: {
      skipCount_ = width;
      if (listTable_.Count() > 0 && listTable_.Last()->Count() > 0) {
        TRVRTFListLevel97* level = listTable_.Last()->Last();
        // The first Unicode character of this level: the text read so far is converted, so that
        // TextW holds all of it and not just the part from here on.
        if (level->TextW.empty()) level->TextW = AnsiToWide(level->Text, codePage_);
        level->TextW.push_back(unit);
        level->Text += WideToAnsi(WideString(1, unit), codePage_);
      }
      return rtf_ec_OK;
    }
    default:
      if (width <= 0) return rtf_ec_OK;
      skipCount_ = width;
      return passAnsi(WideToAnsi(WideString(1, unit), codePage_));
  }
}

// Serves both the marker of a "\pn" group and the numbering defaults of a section, which use the
// same words.
uint8_t TRVRTFReader::ApplyPNProperty(TRVRTFMarkerProperties& m, int32_t code, int32_t v) {
  auto setBit = [&](uint8_t bit) {
    if (v != 0)
      m.FontStyle |= bit;
    else
      m.FontStyle = static_cast<uint8_t>(m.FontStyle & ~bit);
  };
  switch (code) {
    case ipropPNLevel:
      if (state_->SectProps.HasNumberingDefaults()) {
        TRVRTFMarkerProperties& d = state_->SectProps.NumberingDefault(v);  // raises outside 1..11
        // While the section's defaults are being read, the marker may be the very entry that was
        // looked up. Copying it onto itself is avoided.
        if (&d != &m) m.CopyFrom(d, true);
      }
      m.Level = v;
      break;
    case ipropPNHang: m.Hanging = true; break;
    case ipropPNType: m.ListType = static_cast<uint8_t>(v); break;
    case ipropPNBold: setBit(rtf_fs_Bold); break;
    case ipropPNItalic: setBit(rtf_fs_Italic); break;
    case ipropPNUnderline: setBit(rtf_fs_Underline); break;
    case ipropPNStrike: setBit(rtf_fs_StrikeOut); break;
    case ipropPNColor:
      if (colorTable_.ValidIndex(v)) {
        m.Color = colorTable_.Items(v);
        // Marks the colour as the marker's own, so that TakeCharFormatting does not replace it
        // with the text's. Font and size below do the same.
        m.FixedProperties |= rtf_mf_Color;
      }
      break;
    case ipropPNFont:
      m.FontIndex = FontIndexOf(v, state_->DefFontNumber);
      m.FixedProperties |= rtf_mf_Font;
      break;
    case ipropPNFontSize:
      m.FontSize = HalfRounded(v);
      m.FixedProperties |= rtf_mf_Size;
      break;
    case ipropPNIndent: m.Indent = v; break;
    case ipropPNSp: m.Space = v; break;
    case ipropPNStart: m.Start = v; break;
    case ipropPNAlign: m.Alignment = static_cast<uint8_t>(v); break;
    default: break;
  }
  return rtf_ec_OK;
}

// Inside "\listlevel" the usual character and paragraph words describe the level and its marker.
// They reuse the codes of the text's properties but leave the current text formatting alone.
uint8_t TRVRTFReader::ApplyListLevelProperty(int32_t code, int32_t v) {
  if (listTable_.Count() == 0 || listTable_.Last()->Count() == 0) return rtf_ec_OK;
  TRVRTFListLevel97& l = *listTable_.Last()->Last();
  auto setBit = [&](uint8_t bit) {
    if (v != 0)
      l.FontStyle |= bit;
    else
      l.FontStyle = static_cast<uint8_t>(l.FontStyle & ~bit);
  };
  switch (code) {
    case ipropBold: setBit(rtf_fs_Bold); break;
    case ipropItalic: setBit(rtf_fs_Italic); break;
    case ipropUnderline: setBit(rtf_fs_Underline); break;
    case ipropStrike: setBit(rtf_fs_StrikeOut); break;
    case ipropFontSize:
      l.FontSize = HalfRounded(v);
      l.FontSizeDefined = true;
      break;
    case ipropTextColor:
      if (colorTable_.ValidIndex(v)) l.Color = colorTable_.Items(v);
      break;
    case ipropFontNum: l.FontIndex = FontIndexOf(v, state_->DefFontNumber); break;
    case ipropLeftInd: l.LeftIndent = v; break;
    case ipropFirstInd: l.FirstIndent = v; break;
    case ipropTX: l.TabPos = v; break;
    case ipropLevelStartAt: l.Start = v; break;
    case ipropLevelNfc:
      // Translates number formats into the list types that the old numbering words use: 5 is
      // "pnucrm", 4 "pnlcrm", 3 "pnucltr", 2 "pnlcltr" and 1 "pndec". Format 23 is a bullet and
      // becomes 6; formats not listed count as decimal.
      switch (v) {
        case 1: l.ListType = 5; break;
        case 2: l.ListType = 4; break;
        case 3: l.ListType = 3; break;
        case 4: l.ListType = 2; break;
        case 23: l.ListType = 6; break;
        default: l.ListType = 1; break;
      }
      break;
    // Here 1 is centred and 2 is right, while Alignment has them the other way round, as "pnqr"
    // and "pnqc" show.
    case ipropLevelJc:
      if (v == 0) l.Alignment = 0;
      else if (v == 1) l.Alignment = 2;
      else if (v == 2) l.Alignment = 1;
      break;
    case ipropLevelOld: l.Old = v != 0; break;
    case ipropLevelLegal: l.Legal = v != 0; break;
    case ipropLevelNoRestart: l.NoRestart = v != 0; break;
    case ipropLevelIndent: l.Indent = v; break;
    case ipropLevelSpace: l.Space = v; break;
    case ipropLevelFollow: l.Follow = static_cast<uint8_t>(v); break;
    default: break;
  }
  return rtf_ec_OK;
}

namespace {

// Property words whose parameter is a length, a size or a scale: a document takes them into
// sums and products (pixels, percentages, half-points doubled again on export), so values
// no document needs are clamped here, where they enter, and no later arithmetic overflows.
constexpr std::array<bool, ipropMax> MeasureProperties() {
  std::array<bool, ipropMax> m{};
  for (uint8_t p : {ipropCharScaleX, ipropExpndTw, ipropLineSpacing, ipropLeftInd, ipropRightInd, ipropFirstInd,
                    ipropSpaceBefore, ipropSpaceAfter, ipropTX, ipropBrdrWidth, ipropBrdrSpace, ipropPgnX,
                    ipropPgnY, ipropHeaderY, ipropFooterY, ipropPaperW, ipropPaperH, ipropMargL, ipropMargR,
                    ipropMargT, ipropMargB, ipropPicW, ipropPicH, ipropPicScaleX, ipropPicScaleY, ipropPicWGoal,
                    ipropPicHGoal, ipropObjW, ipropObjH, ipropPNIndent, ipropPNSp, ipropLevelIndent,
                    ipropLevelSpace, ipropTrGaph, ipropTrLeft, ipropTrRH, ipropTrPaddL, ipropTrPaddR,
                    ipropTrPaddT, ipropTrPaddB, ipropTrSpdL, ipropTrSpdR, ipropTrSpdT, ipropTrSpdB,
                    ipropTrWWidth, ipropCLWWidth, ipropCellX, ipropOwnCBW, ipropOwnCBH, ipropOwnTBW})
    m[p] = true;
  return m;
}
// Worked out at compile time, with one flag per property code. A new word that carries a length
// has to be added to the list above to be bounded.
constexpr std::array<bool, ipropMax> kMeasureProperty = MeasureProperties();

int32_t BoundedParameter(int32_t code, int32_t v) {
  if (code == ipropFontSize || code == ipropPNFontSize) return std::clamp(v, -RTF_MAX_FONT_HALF_POINTS, RTF_MAX_FONT_HALF_POINTS);
  if (code >= 0 && code < ipropMax && kMeasureProperty[static_cast<size_t>(code)])
    return std::clamp(v, -RTF_MAX_MEASURE, RTF_MAX_MEASURE);
  return v;
}

}  // namespace

// The destination decides what a word means: "\b" makes text bold in the main text, the marker
// bold in a list level, and does nothing in the font table's colours. Destinations without a case
// of their own use ApplyGeneralProperty.
uint8_t TRVRTFReader::ApplyProperty(int32_t code, int32_t v, bool /*fParam*/, int32_t /*param*/) {
  v = BoundedParameter(code, v);
  TRVRTFReaderState& s = *state_;
  switch (s.Destination) {
    case rdsSkip:
      return rtf_ec_OK;
    case rdsColorTable: {
      if (code != ipropRed && code != ipropGreen && code != ipropBlue) return rtf_ec_OK;
      if (colorTable_.Count() == 0) colorTable_.Add(clWindowText);
      // With a component word the open entry becomes a real colour, so ParseLoop must not remove
      // it even if no ';' follows.
      colorPending_ = false;
      TColor& c = colorTable_[colorTable_.Count() - 1];
      // The first component clears the "automatic" placeholder, because the components are
      // combined by OR. Red goes in the lowest byte: red 255, green 128, blue 0 give 0x0080FF.
      if (c == clWindowText) c = 0;
      const int shift = code == ipropRed ? 0 : code == ipropGreen ? 8 : 16;
      c = static_cast<TColor>(static_cast<uint32_t>(c) | (static_cast<uint32_t>(std::clamp(v, 0, 255)) << shift));
      return rtf_ec_OK;
    }
    case rdsStyleSheetEntry: {
      if (styleSheet_.Count() == 0) return rtf_ec_OK;
      TRVRTFStyleSheetEntry* e = styleSheet_.Last();
      // Searches the entries read so far, the current one included. A reference to a style that
      // comes later in the sheet gives null.
      auto find = [&](int32_t n) -> TRVRTFStyleSheetEntry* {
        for (int32_t i = 0; i < styleSheet_.Count(); ++i)
          if (styleSheet_.Items(i)->Number == n) return styleSheet_.Items(i);
        return nullptr;
      };
      switch (code) {
        case ipropStyleNo: e->Number = v; e->StyleType = 1; break;
        case ipropCharStyleNo: e->Number = v; e->StyleType = 0; break;
        case ipropSectStyleNo: e->Number = v; e->StyleType = 2; break;
        case ipropBasedOn: e->BasedOn = find(v); break;
        case ipropNext: e->Next = find(v); break;
        case ipropAdditive: e->Additive = true; break;
        case ipropSHidden: e->Hidden = true; break;
        default: break;
      }
      return rtf_ec_OK;
    }
    case rdsPict: {
      if (!picture_) return rtf_ec_OK;
      TRVRTFPicture& p = *picture_;
      switch (code) {
        case ipropPicW: p.PicW = v; break;
        case ipropPicH: p.PicH = v; break;
        case ipropPicScaleX: p.PicScaleX = v; break;
        case ipropPicScaleY: p.PicScaleY = v; break;
        case ipropPicWGoal: p.PicWGoal = v; break;
        case ipropPicHGoal: p.PicHGoal = v; break;
        case ipropWBMWidthBytes: p.WBMWidthBytes = v; break;
        case ipropWBMBitsPixel: p.WBMBitsPixel = v; break;
        case ipropWBMPlanes: p.WBMPlanes = v; break;
        case ipropPicType:
          p.PicType = static_cast<uint8_t>(v);
          if (v == 6) p.Data.SetPosition(14);  // room for the bitmap file header
          break;
        case ipropWMetafile:
          p.PicType = 5;
          // Modes 2 to 8 are kept. Any other value counts as 1, the mode in which the size is in
          // pixels.
          p.MetafileMapMode = (v >= 2 && v <= 8) ? v : 1;
          break;
        case ipropPicBmp: p.MetafileWithBitmap = true; break;
        default: break;
      }
      return rtf_ec_OK;
    }
    case rdsObject: {
      if (!object_) return rtf_ec_OK;
      switch (code) {
        case ipropObjType: object_->ObjType = static_cast<uint8_t>(v); break;
        case ipropObjW: object_->Width = v; break;
        case ipropObjH: object_->Height = v; break;
        default: break;
      }
      return rtf_ec_OK;
    }
    case rdsPN:
      if (pendingMarker_) return ApplyPNProperty(*pendingMarker_, code, v);
      return rtf_ec_OK;
    case rdsPNSecLvl:
      return ApplyPNProperty(s.SectProps.NumberingDefault(pnSecLevel_), code, v);
    case rdsList:
      if (listTable_.Count() > 0) {
        if (code == ipropListId) listTable_.Last()->Id = v;
        else if (code == ipropListSimple) listTable_.Last()->Simple = v != 0;
      }
      return rtf_ec_OK;
    case rdsListLevel:
      return ApplyListLevelProperty(code, v);
    case rdsLO:
      if (listOverrideTable_.Count() > 0) {
        TRVRTFListOverride97* o = listOverrideTable_.Last();
        if (code == ipropListId) {
          // The override refers to its list by identifier; the position in the list table is
          // stored instead. It stays -1 if no list read so far has that identifier.
          o->ListIndex = -1;
          for (int32_t i = 0; i < listTable_.Count(); ++i)
            if (listTable_.Items(i)->Id == v) {
              o->ListIndex = i;
              break;
            }
        } else if (code == ipropLOCount) {
          o->OverrideCount = v;
        } else if (code == ipropListOverride) {
          o->Number = v;
        }
      }
      return rtf_ec_OK;
    case rdsLOLevel:
      if (listOverrideTable_.Count() > 0 && listOverrideTable_.Last()->Count() > 0) {
        TRVRTFListOverrideLevel97* l = listOverrideTable_.Last()->Last();
        if (code == ipropLevelStartAt) l->Start = v;
        else if (code == ipropLOStart) l->UseStart = true;
      }
      return rtf_ec_OK;
    default:
      return ApplyGeneralProperty(code, v);
  }
}

namespace {
// The paragraph's cell lies in a table nested deeper than the reader opens tables.
bool TooDeepForTables(const TRVRTFParaProperties& p, int32_t max_nesting) {
  return p.InTable && p.NestingLevel > max_nesting;
}
}  // namespace

uint8_t TRVRTFReader::ApplyGeneralProperty(int32_t code, int32_t v) {
  TRVRTFReaderState& s = *state_;
  TRVRTFCharProperties& cp = s.CharProps;
  TRVRTFParaProperties& pp = s.ParaProps;
  auto setBit = [&](uint8_t& set, uint8_t bit) {
    if (v != 0)
      set |= bit;
    else
      set = static_cast<uint8_t>(set & ~bit);
  };
  // The words for kind and leader come before the position. In "\tqr\tldot\tx5000" all three act
  // on the same open tab, and "\tx" then completes it.
  auto openTab = [&]() -> TRVRTFTab& {
    TRVRTFTabList& tabs = pp.Tabs();
    if (tabs.Count() == 0 || pp.TabsFinalized) {
      // after finalising, the list holds real tabs only: open a new one
      tabs.Add();
      pp.TabsFinalized = false;
    }
    return *tabs.Last();
  };
  // Unit 2 is percent, kept as a negative width, and 3 is twips. Unit and width may come in either
  // order: "\clftsWidth2\clwWidth2500" and the reverse both give -2500, which is 50 percent in
  // fiftieths. Other units mean no preferred width.
  auto cellWidth = [](bool& percent, int32_t& width, int32_t fts) {
    if (fts == 2) {
      if (!percent) {
        percent = true;
        width = -width;
      }
    } else if (fts != 3) {
      width = 0;
    }
  };
  switch (code) {
    // character formatting
    case ipropBold: setBit(cp.FontStyle, rtf_fs_Bold); break;
    case ipropItalic: setBit(cp.FontStyle, rtf_fs_Italic); break;
    case ipropUnderline: setBit(cp.FontStyle, rtf_fs_Underline); break;
    case ipropStrike: setBit(cp.FontStyle, rtf_fs_StrikeOut); break;
    case ipropCaps: setBit(cp.FontStyleEx, 1); break;
    case ipropCharScaleX: cp.HScale = std::clamp(v, 1, RV_MAX_CHAR_SCALE); break;
    case ipropExpndTw: cp.CharSpacing = v; break;
    case ipropVShift:
      cp.VShift = static_cast<uint8_t>(v);
      if (v == 0) cp.VOffset = 0;
      break;
    case ipropRaise: cp.VOffset = std::clamp(v, -3200, 3200); break;
    case ipropLower: cp.VOffset = -std::clamp(v, -3200, 3200); break;
    case ipropFontSize: cp.Size = HalfRounded(v); break;
    case ipropTextColor:
      if (colorTable_.ValidIndex(v)) cp.Color = colorTable_.Items(v);
      break;
    case ipropTextBackColor:
      if (colorTable_.ValidIndex(v)) {
        cp.BackColor = colorTable_.Items(v);
        // The automatic colour as a background means that there is none, not a background in the
        // colour of the text.
        if (cp.BackColor == clWindowText) cp.BackColor = clNone;
      }
      break;
    case ipropHighlight:
      switch (convertHighlight_) {
        case rtf_hl_Ignore: break;
        case rtf_hl_ColorTable:
          if (colorTable_.ValidIndex(v)) {
            cp.BackColor = colorTable_.Items(v);
            if (cp.BackColor == clWindowText) cp.BackColor = clNone;
          }
          break;
        case rtf_hl_FixedColors: {
          static constexpr TColor kHighlight[16] = {
              0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0xFF00FF, 0x0000FF, 0x00FFFF, 0xFFFFFF,
              0x800000, 0x808000, 0x008000, 0x800080, 0x000080, 0x008080, 0x808080, 0xC0C0C0};
          // The parameter counts from 1, and the colours have red in the lowest byte: 2 gives
          // 0xFF0000, which is blue. Values outside 1 to 16 remove the background.
          cp.BackColor = (v >= 1 && v <= 16) ? kHighlight[v - 1] : clNone;
          break;
        }
      }
      break;
    case ipropLanguage: cp.Language = v; break;
    case ipropHidden:
      if (v != 0 && !cp.Hidden) {
        // Makes the next flush call the handler even if there is no text to send.
        forceFlush_ = true;
        cp.Hidden = true;
      } else if (v == 0 && cp.Hidden) {
        cp.Hidden = false;
      }
      break;
    case ipropPlain: cp.Reset(s.DefLanguage, DefFontIndex()); break;
    case ipropFontNum:
      // The same word has several uses: it selects a font in the text, begins a new entry in the
      // font table, and sets the font of a style in the style sheet.
      if (s.Destination == rdsNorm) {
        cp.FontIndex = FontIndexOf(v, s.DefFontNumber);
      } else if (s.Destination == rdsFontTable) {
        fontTable_.Add()->Number = v;
      } else if (s.Destination == rdsStyleSheet && styleSheet_.Count() > 0) {
        styleSheet_.Last()->CharProps.FontIndex = FontIndexOf(v, s.DefFontNumber);
      }
      break;
    case ipropFontCharset:
      if (s.Destination == rdsFontTable && fontTable_.Count() > 0)
        fontTable_.Last()->Charset = (v >= 0 && v < 256) ? static_cast<uint8_t>(v) : 77;
      break;
    case ipropFontFamily:
      if (s.Destination == rdsFontTable && fontTable_.Count() > 0)
        fontTable_.Last()->Family = static_cast<uint8_t>(v);
      break;
    // paragraph formatting
    case ipropLineSpacing: pp.LineSpacing = v; break;
    case ipropLineSpacingMulti: pp.LineSpacingMulti = static_cast<uint8_t>(v & 0xFF); break;
    case ipropLeftInd: pp.LeftIndent = v; break;
    case ipropRightInd: pp.RightIndent = v; break;
    case ipropFirstInd: pp.FirstIndent = v; break;
    case ipropSpaceBefore: pp.SpaceBefore = v; break;
    case ipropSpaceAfter: pp.SpaceAfter = v; break;
    case ipropJust: pp.Alignment = static_cast<uint8_t>(v); break;
    case ipropParD: pp.Reset(); break;
    case ipropParaColor:
      if (colorTable_.ValidIndex(v)) pp.Color = colorTable_.Items(v);
      break;
    case ipropParaFColor:
      if (colorTable_.ValidIndex(v)) pp.ForeColor = colorTable_.Items(v);
      break;
    case ipropShading: pp.Shading = v; break;
    case ipropKeep: pp.KeepLinesTogether = true; break;
    case ipropKeepN: pp.KeepWithNext = true; break;
    case ipropParaRtl: pp.RightToLeft = v != 0; break;
    case ipropInTbl: pp.InTable = true; break;
    case ipropItap:
      pp.NestingLevel = v;
      // A level of 0 does not switch InTable off; "\pard" does that.
      if (v > 0) pp.InTable = true;
      break;
    case ipropNoOverlap: pp.NoOverlap = true; break;
    case ipropListOverride:
      pp.ListOverrideIndex = -1;
      // The paragraph names its list override by number, and its position in the table is stored.
      // Without a match it stays -1, no list.
      for (int32_t i = 0; i < listOverrideTable_.Count(); ++i)
        if (listOverrideTable_.Items(i)->Number == v) {
          pp.ListOverrideIndex = i;
          break;
        }
      break;
    case ipropListLevel: pp.ListLevel = v; break;
    case ipropTX: {
      // Bounds the list, whose count includes the open tab. Further positions are dropped and the
      // tabs read before them stay.
      if (pp.TabsOrNull() && pp.TabsOrNull()->Count() > RTF_MAX_TABS) break;
      openTab().Position = v;
      pp.Tabs().Add();
      break;
    }
    case ipropTabKind: openTab().Kind = static_cast<uint8_t>(v); break;
    case ipropTabLeader: openTab().Leader = static_cast<uint8_t>(v); break;
    case ipropListTab: openTab().IsListTab = true; break;
    case ipropBrdrSide:
      s.BorderType = rtf_bt_Para;
      pp.CurBorderSide = static_cast<uint8_t>(v);
      break;
    case ipropTrBrdrSide:
      s.BorderType = rtf_bt_Row;
      s.RowProps().CurBorderSide = static_cast<uint8_t>(v);
      break;
    case ipropClBrdrSide:
      s.BorderType = rtf_bt_Cell;
      s.RowProps().OpenCell().CurBorderSide = static_cast<uint8_t>(v);
      break;
    case ipropBrdrStyle: {
      TRVRTFBorderSide* side = BorderTargetSide();
      // The first style given for a side stays; later style words do not replace it.
      if (side->Style == 0) side->Style = static_cast<uint8_t>(v);
      break;
    }
    case ipropBrdrWidth: BorderTargetSide()->Width = v; break;
    case ipropBrdrColor:
      if (colorTable_.ValidIndex(v)) BorderTargetSide()->Color = colorTable_.Items(v);
      break;
    // Unlike width, colour and style, the space goes to the paragraph's border even when the last
    // side word named a row or a cell.
    case ipropBrdrSpace: pp.Border().Side(pp.CurBorderSide).Spacing = v; break;
    // document, section, code page
    case ipropDefLang: s.DefLanguage = v; break;
    case ipropDefFont:
      if (s.Destination == rdsNorm) s.DefFontNumber = v;
      break;
    case ipropAnsiCodePage: codePage_ = static_cast<uint32_t>(v); break;
    case ipropUnicode: return ApplyUnicode(v);
    case ipropUnicodeSkip: s.UnicodeSkipWidth = std::max(v, 0); break;
    case ipropPage:
      if (OnRequiredPageBreak) {
        // Text and tables are settled first, so the break comes after everything that stands
        // before it in the document.
        const uint8_t r = FlushText(0, true, true);
        if (r != rtf_ec_OK) return r;
        OnRequiredPageBreak(this);
      }
      break;
    case ipropSectD: s.SectProps.Reset(); break;
    case ipropCols: s.SectProps.ColumnCount = v; break;
    case ipropPgnX: s.SectProps.PageNumberX = v; break;
    case ipropPgnY: s.SectProps.PageNumberY = v; break;
    case ipropHeaderY: s.SectProps.HeaderY = v; break;
    case ipropFooterY: s.SectProps.FooterY = v; break;
    case ipropSBK: s.SectProps.SectionBreak = static_cast<uint8_t>(v); break;
    case ipropPGN: s.SectProps.PageNumberFormat = static_cast<uint8_t>(v); break;
    case ipropPaperW: s.DocProps.PaperWidth = v; break;
    case ipropPaperH: s.DocProps.PaperHeight = v; break;
    case ipropMargL: s.DocProps.LeftMargin = v; break;
    case ipropMargR: s.DocProps.RightMargin = v; break;
    case ipropMargT: s.DocProps.TopMargin = v; break;
    case ipropMargB: s.DocProps.BottomMargin = v; break;
    case ipropPgnStart: s.DocProps.PageNumberStart = v; break;
    case ipropFacingP: s.DocProps.FacingPages = true; break;
    case ipropLandscape: s.DocProps.Landscape = true; break;
    // style sheet words outside an entry
    case ipropStyleNo:
    case ipropCharStyleNo:
    case ipropSectStyleNo:
      if (s.Destination == rdsStyleSheet) {
        // For a style described directly in the style sheet's group, without braces of its own.
        // The entry is made here, and the rest of the group is then read as that entry.
        if (styleSheet_.Count() == 0) styleSheet_.Add();
        TRVRTFStyleSheetEntry* e = styleSheet_.Last();
        e->Number = v;
        e->StyleType = code == ipropStyleNo ? 1 : code == ipropCharStyleNo ? 0 : 2;
        return ChangeDest(rdsStyleSheetEntry);
      }
      break;
    // old-style numbering level of the section
    case ipropPNSecLvl:
      // Kept in the reader, because the words that describe this level follow one by one under the
      // new destination.
      pnSecLevel_ = v;
      return ChangeDest(rdsPNSecLvl);
    // table rows and cells
    case ipropRowD: s.RowProps().Reset(); break;
    case ipropRowEnd: {
      // The open cell must be gone and the colours blended before the handler is told of the row's
      // end and looks at the cells.
      s.RowProps().Finalize();
      UpdateTableLevel(true);
      // A row of a table nested deeper than tables open ends no row: its cells' text stays
      // in the deepest open cell, as paragraphs (rows of the open table's own would make
      // its grid grow with every deeper row).
      if (TooDeepForTables(pp, MaxTableNesting)) break;
      FireTable(rvf_tbl_RowEnd);
      break;
    }
    case ipropCellEnd: {
      // Also needed for an empty cell, where no character has opened the table yet.
      UpdateTableLevel(true);
      const uint8_t r = FlushText(0, true, true);
      // The next cell begins with a paragraph of its own. This is set, and the cell's end
      // reported, even if the flush failed; its result is returned afterwards.
      position_ = rtf_ts_NewPara;
      if (!TooDeepForTables(pp, MaxTableNesting)) FireTable(rvf_tbl_CellEnd);
      return r;
    }
    case ipropRowAlign:
      // Kept in the reader and not in the row, because it belongs to the table: FireTable saves
      // and restores it around nested tables.
      rowAlign_ = static_cast<uint8_t>(v);
      rowAlignGiven_ = true;
      break;
    case ipropTrGaph: s.RowProps().GapH = v; break;
    case ipropTrLeft: s.RowProps().Left = v; break;
    // The sign of a row height is dropped and the amount kept. The smallest 32-bit number has no
    // positive counterpart, so it is handled apart.
    case ipropTrRH: s.RowProps().Height = v == INT32_MIN ? INT32_MAX : std::abs(v); break;
    case ipropTrHdr: s.RowProps().Heading = true; break;
    case ipropRowRtl: s.RowProps().RightToLeft = v != 0; break;
    // The four sides have the same numbers as in borders: left 0, top 1, right 2, bottom 3.
    case ipropTrPaddL: s.RowProps().Padding[0] = v; break;
    case ipropTrPaddT: s.RowProps().Padding[1] = v; break;
    case ipropTrPaddR: s.RowProps().Padding[2] = v; break;
    case ipropTrPaddB: s.RowProps().Padding[3] = v; break;
    case ipropTrPaddFL: s.RowProps().PaddingGiven[0] = v == 3; break;
    case ipropTrPaddFT: s.RowProps().PaddingGiven[1] = v == 3; break;
    case ipropTrPaddFR: s.RowProps().PaddingGiven[2] = v == 3; break;
    case ipropTrPaddFB: s.RowProps().PaddingGiven[3] = v == 3; break;
    case ipropTrSpdL: s.RowProps().Spacing[0] = v; break;
    case ipropTrSpdT: s.RowProps().Spacing[1] = v; break;
    case ipropTrSpdR: s.RowProps().Spacing[2] = v; break;
    case ipropTrSpdB: s.RowProps().Spacing[3] = v; break;
    case ipropTrSpdFL: s.RowProps().SpacingGiven[0] = v == 3; break;
    case ipropTrSpdFT: s.RowProps().SpacingGiven[1] = v == 3; break;
    case ipropTrSpdFR: s.RowProps().SpacingGiven[2] = v == 3; break;
    case ipropTrSpdFB: s.RowProps().SpacingGiven[3] = v == 3; break;
    case ipropTrWWidth: {
      TRVRTFRowProperties& row = s.RowProps();
      row.BestWidth = row.BestWidthInPercent ? -v : v;
      break;
    }
    case ipropTrFtsWidth: {
      TRVRTFRowProperties& row = s.RowProps();
      cellWidth(row.BestWidthInPercent, row.BestWidth, v);
      break;
    }
    case ipropOwnTBW: {
      TRVRTFRowProperties& row = s.RowProps();
      row.BestWidth = v;
      row.UseOwnExtensions = true;
      break;
    }
    case ipropCellX: {
      TRVRTFRowProperties& row = s.RowProps();
      // Bounds the cells of a row, counting the open one. Further cell ends are passed over.
      if (row.Cells.Count() > RTF_MAX_ROW_CELLS) break;
      row.OpenCell().RightBoundary = v;
      row.Cells.Add();
      row.LastCellOpen = true;
      break;
    }
    case ipropCLVMerge: {
      TRVRTFCellProperties& c = s.RowProps().OpenCell();
      // 1 marks the first cell of a merged range. Once set, a word for a continued cell does not
      // change it, and the same holds for merging across columns below.
      if (c.VMerge != 1) c.VMerge = static_cast<uint8_t>(v);
      break;
    }
    case ipropCLHMerge: {
      TRVRTFCellProperties& c = s.RowProps().OpenCell();
      if (c.HMerge != 1) c.HMerge = static_cast<uint8_t>(v);
      break;
    }
    case ipropCLVAlign: s.RowProps().OpenCell().VAlign = static_cast<uint8_t>(v); break;
    case ipropCLWWidth: {
      TRVRTFCellProperties& c = s.RowProps().OpenCell();
      c.BestWidth = c.BestWidthInPercent ? -v : v;
      break;
    }
    case ipropCLFtsWidth: {
      TRVRTFCellProperties& c = s.RowProps().OpenCell();
      cellWidth(c.BestWidthInPercent, c.BestWidth, v);
      break;
    }
    case ipropCLColor:
      if (colorTable_.ValidIndex(v)) {
        TRVRTFCellProperties& c = s.RowProps().OpenCell();
        c.Color = colorTable_.Items(v);
        // The automatic colour leaves the cell without a background, as it does for text.
        if (c.Color == clWindowText) c.Color = clNone;
      }
      break;
    case ipropCLFColor:
      if (colorTable_.ValidIndex(v)) s.RowProps().OpenCell().ForeColor = colorTable_.Items(v);
      break;
    case ipropCLShading: s.RowProps().OpenCell().Shading = v; break;
    case ipropOwnCBW: {
      TRVRTFRowProperties& row = s.RowProps();
      row.OpenCell().BestWidth = v;
      row.UseOwnExtensions = true;
      break;
    }
    case ipropOwnCBH: {
      TRVRTFRowProperties& row = s.RowProps();
      row.OpenCell().BestHeight = v;
      row.UseOwnExtensions = true;
      break;
    }
    default:
      break;  // words of other destinations are ignored here
  }
  return rtf_ec_OK;
}

}  // namespace pelvar
