#include "platform/qt/qt_canvas.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPolygon>
#include <QString>
#include <QTextLayout>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace pelvar {

namespace {

// 96 pixels per inch in dots per metre.
constexpr int kDotsPerMeter96 = 3780;

// The device fonts are measured against: an image at 96 pixels per inch.
QPaintDevice* MetricsDevice() {
  static QImage device = [] {
    QImage img(1, 1, QImage::Format_RGB32);
    img.setDotsPerMeterX(kDotsPerMeter96);
    img.setDotsPerMeterY(kDotsPerMeter96);
    return img;
  }();
  return &device;
}

QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  if (rgb == clNone || rgb == clDefault) return QColor(0, 0, 0);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// The on/off runs of a cosmetic pen style, in pixels, from the start of a figure.
const std::vector<int>& PenPattern(TPenStyle style) {
  static const std::vector<int> solid;
  static const std::vector<int> dash{18, 6};
  static const std::vector<int> dot{3, 3};
  static const std::vector<int> dash_dot{9, 6, 3, 6};
  static const std::vector<int> dash_dot_dot{9, 3, 3, 3, 3, 3};
  switch (style) {
    case psDash: return dash;
    case psDot: return dot;
    case psDashDot: return dash_dot;
    case psDashDotDot: return dash_dot_dot;
    default: return solid;
  }
}

bool PatternOn(const std::vector<int>& pattern, int64_t pos) {
  if (pattern.empty()) return true;
  int period = 0;
  for (int p : pattern) period += p;
  int64_t at = pos % period;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (at < pattern[i]) return i % 2 == 0;
    at -= pattern[i];
  }
  return true;
}

Qt::BrushStyle ToQtBrushStyle(TBrushStyle s) {
  switch (s) {
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::BDiagPattern;
    case bsBDiagonal: return Qt::FDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
    case bsClear: return Qt::NoBrush;
    default: return Qt::SolidPattern;
  }
}

QPainter::CompositionMode ToCompositionMode(TPenMode m) {
  switch (m) {
    case pmNot: return QPainter::RasterOp_NotDestination;
    case pmNotCopy: return QPainter::RasterOp_NotSource;
    case pmMergePenNot: return QPainter::RasterOp_SourceOrNotDestination;
    case pmMaskPenNot: return QPainter::RasterOp_SourceAndNotDestination;
    case pmMergeNotPen: return QPainter::RasterOp_NotSourceOrDestination;
    case pmMaskNotPen: return QPainter::RasterOp_NotSourceAndDestination;
    case pmMerge: return QPainter::RasterOp_SourceOrDestination;
    case pmNotMerge: return QPainter::RasterOp_NotSourceAndNotDestination;
    case pmMask: return QPainter::RasterOp_SourceAndDestination;
    case pmNotMask: return QPainter::RasterOp_NotSourceOrNotDestination;
    case pmXor: return QPainter::RasterOp_SourceXorDestination;
    case pmNotXor: return QPainter::RasterOp_NotSourceXorDestination;
    case pmBlack: return QPainter::RasterOp_ClearDestination;
    case pmWhite: return QPainter::RasterOp_SetDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

}  // namespace

// ---- Metrics -------------------------------------------------------------------------------

QString TQtTextMetrics::FamilyFor(const AnsiString& face) {
  QString name = QString::fromLatin1(face.data(), static_cast<int>(face.size())).trimmed().toLower();
  static const char* const kMono[] = {"courier new", "courier", "lucida console", "consolas", "fixedsys", "terminal"};
  static const char* const kSerif[] = {"times new roman", "times", "georgia", "garamond", "book antiqua", "serif"};
  for (const char* m : kMono)
    if (name == QLatin1String(m)) return QStringLiteral("DejaVu Sans Mono");
  for (const char* s : kSerif)
    if (name == QLatin1String(s)) return QStringLiteral("DejaVu Serif");
  if (name == QLatin1String("dejavu sans mono")) return QStringLiteral("DejaVu Sans Mono");
  if (name == QLatin1String("dejavu serif")) return QStringLiteral("DejaVu Serif");
  return QStringLiteral("DejaVu Sans");
}

QFont TQtTextMetrics::ToQFont(const TFont& font) {
  QFont f(FamilyFor(font.Name()));
  f.setStyleStrategy(QFont::PreferDefault);
  f.setKerning(false);
  f.setBold(font.Style().Contains(fsBold));
  f.setItalic(font.Style().Contains(fsItalic));
  f.setUnderline(font.Style().Contains(fsUnderline));
  f.setStrikeOut(font.Style().Contains(fsStrikeOut));
  const int32_t h = font.Height();
  int px;
  if (h < 0) {
    px = -h;
  } else if (h > 0) {
    // A cell height: the em that gives that ascent + descent.
    QFont probe = f;
    probe.setPixelSize(1000);
    QFontMetricsF fm(probe, MetricsDevice());
    const double cell = fm.ascent() + fm.descent();
    px = cell > 0 ? static_cast<int>(std::lround(h * 1000.0 / cell)) : h;
  } else {
    px = MulDiv(8, kScreenPixelsPerInch, 72);
  }
  f.setPixelSize(std::max(1, px));
  if (font.Width() > 0) {
    QFontMetrics fm(f, MetricsDevice());
    const int natural = fm.averageCharWidth();
    if (natural > 0) f.setStretch(std::clamp(font.Width() * 100 / natural, 1, 4000));
  }
  return f;
}

std::shared_ptr<TQtTextMetrics> TQtTextMetrics::Shared() {
  static std::shared_ptr<TQtTextMetrics> shared = std::make_shared<TQtTextMetrics>();
  return shared;
}

TQtTextMetrics::Key TQtTextMetrics::KeyOf(const TFont& font) {
  return Key{font.Name(), font.Height(), font.Style().Bits(), font.Width()};
}

TQtTextMetrics::Entry& TQtTextMetrics::Lookup(const TFont& font) {
  Key key = KeyOf(font);
  auto it = cache_.find(key);
  if (it != cache_.end()) return *it->second;
  // A document uses a handful of fonts; a long run of different ones starts afresh.
  if (cache_.size() >= 256) cache_.clear();
  QFont f = ToQFont(font);
  auto entry = std::make_unique<Entry>(Entry{f, QFontMetrics(f, MetricsDevice()), {}});
  return *cache_.emplace(std::move(key), std::move(entry)).first->second;
}

TTextMetric TQtTextMetrics::GetTextMetrics(const TFont& font) {
  const Entry& e = Lookup(font);
  const QFont& f = e.font;
  const QFontMetrics& fm = e.metrics;
  TTextMetric tm;
  tm.tmAscent = fm.ascent();
  tm.tmDescent = fm.descent();
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - f.pixelSize());
  tm.tmExternalLeading = std::max(0, fm.leading());
  tm.tmAveCharWidth = fm.averageCharWidth();
  tm.tmMaxCharWidth = fm.maxWidth();
  tm.tmWeight = font.Style().Contains(fsBold) ? FW_BOLD : FW_NORMAL;
  tm.tmItalic = font.Style().Contains(fsItalic) ? 1 : 0;
  tm.tmUnderlined = font.Style().Contains(fsUnderline) ? 1 : 0;
  tm.tmStruckOut = font.Style().Contains(fsStrikeOut) ? 1 : 0;
  tm.tmCharSet = font.Charset();
  return tm;
}

bool TQtTextMetrics::GetOutlineTextMetrics(const TFont& font, TOutlineTextMetric& otm) {
  otm = TOutlineTextMetric{};
  otm.otmTextMetrics = GetTextMetrics(font);
  const QFontMetrics& fm = Lookup(font).metrics;
  otm.otmAscent = otm.otmTextMetrics.tmAscent;
  otm.otmDescent = otm.otmTextMetrics.tmDescent;
  otm.otmsUnderscoreSize = std::max(1, fm.lineWidth());
  otm.otmsUnderscorePosition = -std::max(1, fm.underlinePos());
  otm.otmsStrikeoutSize = std::max(1, fm.lineWidth());
  otm.otmsStrikeoutPosition = fm.strikeOutPos();
  return true;
}

namespace {

// The direction class of the character at `i` (a surrogate pair as one character, at its
// high unit; its low unit continues it, as a mark does).
QChar::Direction DirectionAt(std::u16string_view text, size_t i) {
  if (QChar::isLowSurrogate(text[i]) && i > 0 && QChar::isHighSurrogate(text[i - 1])) return QChar::DirNSM;
  if (QChar::isHighSurrogate(text[i]) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1]))
    return QChar::direction(QChar::surrogateToUcs4(text[i], text[i + 1]));
  return QChar(text[i]).direction();
}

bool IsRightToLeftAt(std::u16string_view text, size_t i) {
  const QChar::Direction d = DirectionAt(text, i);
  return d == QChar::DirR || d == QChar::DirAL;
}

// One line of text laid out by Qt, starting at x 0 whatever its direction.
void LayOutLine(QTextLayout& layout, const QFont& font, std::u16string_view text, bool rtl) {
  layout.setText(QString(reinterpret_cast<const QChar*>(text.data()), static_cast<int>(text.size())));
  layout.setFont(font);
  QTextOption option;
  option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1000000);
  line.setPosition(QPointF(0, 0));
  layout.endLayout();
}

// The clusters of a line of text (what the layout keeps together: a letter with its marks),
// each shaped as part of the line and put where it stands among the others.
struct TPlacedCluster {
  int from, to;  // its code units in the line
  size_t piece;  // the piece of the line it was shaped in
  qreal left;    // the left edge of its glyphs in its piece's layout
  bool rtl;      // drawn right to left
  QList<QGlyphRun> glyphs;  // its glyphs (none where it shares those of the cluster left of it)
};
struct TPlacedLine {
  std::vector<std::unique_ptr<QTextLayout>> pieces;
  std::vector<TPlacedCluster> visual;  // from left to right
};

bool IsStrong(QChar::Direction d, bool rtl) {
  return rtl ? d == QChar::DirR || d == QChar::DirAL : d == QChar::DirL;
}

// Shapes one piece of a line (its `count` code units from `from` in the line; the first `lead`
// units of `piece` are a direction prefix or a joiner of no cluster of the line, as is a joiner
// after them) and appends its clusters, in their visual order, to the line.
void PlacePiece(const QFont& font, std::u16string_view piece, int from, int count, bool rtl, int lead,
                TPlacedLine& line) {
  const size_t index = line.pieces.size();
  line.pieces.push_back(std::make_unique<QTextLayout>());
  QTextLayout& layout = *line.pieces.back();
  LayOutLine(layout, font, piece, rtl);
  const QTextLine l = layout.lineAt(0);
  const int len = static_cast<int>(piece.size());
  std::vector<TPlacedCluster> clusters;
  for (int at = lead; at < lead + count;) {
    int to = at + 1;
    while (to < len && !layout.isValidCursorPosition(to)) ++to;
    // A joiner after the piece's last letter belongs to its cluster, and to no code unit of the line.
    TPlacedCluster c{from + at - lead, from + std::min(to, lead + count) - lead, index,
                     std::numeric_limits<qreal>::max(), rtl, layout.glyphRuns(at, to - at)};
    for (const QGlyphRun& run : c.glyphs) {
      for (const QPointF& p : run.positions()) c.left = std::min(c.left, p.x());
      c.rtl = run.isRightToLeft();
    }
    // Where its glyphs stand: the x of a position where the direction changes may be that
    // of either side, so it tells the cluster's place only when the cluster has no glyph.
    if (c.left == std::numeric_limits<qreal>::max()) c.left = std::min(l.cursorToX(at), l.cursorToX(to));
    clusters.push_back(std::move(c));
    at = to;
  }
  std::stable_sort(clusters.begin(), clusters.end(), [](const TPlacedCluster& a, const TPlacedCluster& b) {
    if (a.left != b.left) return a.left < b.left;
    return a.rtl && b.rtl ? a.from > b.from : a.from < b.from;
  });
  // A ligature of two clusters (lam with alef) is drawn once, from the left one's cell.
  for (size_t k = clusters.size(); k-- > 1;)
    if (!clusters[k].glyphs.isEmpty() && clusters[k].glyphs == clusters[k - 1].glyphs) clusters[k].glyphs.clear();
  for (TPlacedCluster& c : clusters) line.visual.push_back(std::move(c));
}

// Whether the letter whose code point starts at `before` joins the letter at `after` (cursive
// scripts: Arabic, N'Ko, Syriac and others): a layout that ends between the two would give them
// the forms of a word's ends.
bool Joins(std::u16string_view text, int before, int after) {
  auto joining = [&](int i) {
    const size_t at = static_cast<size_t>(i);
    const bool pair = QChar::isHighSurrogate(text[at]) && at + 1 < text.size() && QChar::isLowSurrogate(text[at + 1]);
    return QChar::joiningType(pair ? QChar::surrogateToUcs4(text[at], text[at + 1]) : char32_t{text[at]});
  };
  const QChar::JoiningType a = joining(before), b = joining(after);
  return (a == QChar::Joining_Dual || a == QChar::Joining_Left || a == QChar::Joining_Causing) &&
         (b == QChar::Joining_Dual || b == QChar::Joining_Right || b == QChar::Joining_Causing);
}

bool IsExplicitMark(QChar::Direction d) {
  switch (d) {
    case QChar::DirLRE: case QChar::DirLRO: case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF:
    case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI: return true;
    default: return false;
  }
}

// A piece of a line shaped on its own: its code units [from, to) in the line, the direction it
// is laid out in, and whether it stands in a run of one level cut from text with explicit
// direction marks (shaped behind an override of its direction, its marks as zero-width
// characters that change no direction).
struct TLinePiece {
  int from, to;
  bool rtl;
  bool marked;
  // Cut inside a word of joining letters: its ends are shaped next to a joiner, so that the
  // letters there keep the forms they have in the whole word.
  bool join_before = false, join_after = false;
};

// The text a piece is shaped as, and how many units in front of it are not of the line.
int PieceText(std::u16string_view text, const std::vector<QChar::Direction>& dir, const TLinePiece& p,
              std::u16string& out) {
  out.clear();
  if (p.marked) out += p.rtl ? u'\u202E' : u'\u202D';
  // The joiner stands behind a grapheme joiner, a mark that joins through: so it takes the
  // level of the override and is shaped with the letters (alone at an end, the layout gives it
  // the paragraph's level and shapes it apart).
  if (p.join_before) out += u"\u034F\u200D";
  const int lead = static_cast<int>(out.size());
  for (int i = p.from; i < p.to; ++i)
    out += p.marked && IsExplicitMark(dir[static_cast<size_t>(i)]) ? u'\u200B' : text[static_cast<size_t>(i)];
  if (p.join_after) {
    out += u"\u200D\u034F";
  } else if (p.marked) {
    // A mark of the piece's direction after it: the piece's last spaces and joiners are not at
    // a line's end, where the layout would put them apart at the line's level (a joiner there
    // shaped alone, the letter before it unjoined), as they are not in the line.
    out += p.rtl ? u'\u200F' : u'\u200E';
  }
  return lead;
}

// Whether a long piece may end inside a word before the letter at `i`, the letter before it
// being at `k` (only marks between): both join on either side, so that a joiner at each end of
// the two pieces gives them the forms of the whole word, and the first is no lam (lam with
// alef is one glyph).
bool JoinedCut(std::u16string_view text, const std::vector<QChar::Direction>& dir, int k, int i) {
  for (int m = k + 1; m < i; ++m)
    if (dir[static_cast<size_t>(m)] != QChar::DirNSM && !QChar::isLowSurrogate(text[static_cast<size_t>(m)])) return false;
  auto dual = [&](int at) {
    const size_t u = static_cast<size_t>(at);
    const bool pair = QChar::isHighSurrogate(text[u]) && u + 1 < text.size() && QChar::isLowSurrogate(text[u + 1]);
    return QChar::joiningType(pair ? QChar::surrogateToUcs4(text[u], text[u + 1]) : char32_t{text[u]}) ==
           QChar::Joining_Dual;
  };
  return text[static_cast<size_t>(k)] != u'\u0644' && dual(k) && dual(i);
}

// Text with explicit direction marks (embeddings, overrides, isolates): the line's runs of one
// level each, in visual order, come from the bidirectional algorithm once; each run is shaped
// on its own in pieces of a few dozen clusters, its direction forced by an override in front
// and its marks shaped as zero-width characters that change no direction, so that each
// cluster's glyphs are looked up in a short layout. A piece ends only between two letters
// (not inside a cluster, never between two Arabic letters nor two letters that join, but
// inside a word of joining letters once it is twice the usual length). False when the
// algorithm cannot run; the line is then shaped whole. levels, when given, receives each code unit's embedding level. all_ltr: the line is taken
// as one left-to-right run whatever its characters.
bool CutMarkedLine(std::u16string_view text, bool rtl, const std::vector<QChar::Direction>& dir,
                   std::vector<TLinePiece>& out, std::vector<UBiDiLevel>* levels = nullptr, bool all_ltr = false) {
  const int n = static_cast<int>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_openSized(n, 0, &status), ubidi_close);
  if (!bidi || U_FAILURE(status)) return false;
  std::vector<UBiDiLevel> forced(all_ltr ? text.size() : 0, UBIDI_LEVEL_OVERRIDE);
  ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.data()), n, rtl ? 1 : 0,
                all_ltr ? forced.data() : nullptr, &status);
  const int32_t runs = U_SUCCESS(status) ? ubidi_countRuns(bidi.get(), &status) : 0;
  if (U_FAILURE(status)) return false;
  if (levels) {
    const UBiDiLevel* all = n > 0 ? ubidi_getLevels(bidi.get(), &status) : nullptr;
    if (U_FAILURE(status)) return false;
    levels->resize(text.size());
    for (int i = 0; i < n; ++i) (*levels)[static_cast<size_t>(i)] = all[i] & ~UBIDI_LEVEL_OVERRIDE;
  }
  // Letters of a run: where a piece may end (dir holds each code point's class at its first
  // unit; a low surrogate or a mark continues the letter before it).
  auto letter = [&](int i) {
    const QChar::Direction d = dir[static_cast<size_t>(i)];
    return !QChar::isLowSurrogate(text[static_cast<size_t>(i)]) &&
           (d == QChar::DirL || d == QChar::DirR || d == QChar::DirAL);
  };
  constexpr int kPieceLength = 64;
  for (int32_t r = 0; r < runs; ++r) {
    int32_t start = 0, length = 0;
    const bool run_rtl = ubidi_getVisualRun(bidi.get(), r, &start, &length) == UBIDI_RTL;
    const int end = start + length;
    std::vector<TLinePiece> pieces;
    bool joined = false;
    for (int from = start; from < end;) {
      int to = from + 1;
      // 0: no end before i; 1: an end between two letters that do not join; 2: an end inside a
      // word of joining letters (only in a piece twice the usual length).
      auto cut_before = [&](int i) {
        if (!letter(i)) return 0;
        int k = i - 1;
        bool space = false;
        while (k > from && !letter(k)) {
          space = space || dir[static_cast<size_t>(k)] == QChar::DirWS;
          --k;
        }
        if (!letter(k)) return 0;
        if (space || ((dir[static_cast<size_t>(k)] != QChar::DirAL || dir[static_cast<size_t>(i)] != QChar::DirAL) &&
                      !Joins(text, k, i)))
          return 1;
        return i - from >= 2 * kPieceLength && JoinedCut(text, dir, k, i) ? 2 : 0;
      };
      int cut = 0;
      while (to < end && (to - from < kPieceLength || (cut = cut_before(to)) == 0)) ++to;
      pieces.push_back(TLinePiece{from, to, run_rtl, true, joined, cut == 2});
      joined = cut == 2;
      from = to;
    }
    if (run_rtl) std::reverse(pieces.begin(), pieces.end());
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  return true;
}

// The pieces of a line in visual order (dir receives each code point's direction class at its
// first unit). The line is shaped in pieces of a few dozen clusters, so that each cluster's glyphs are
// looked up in a short layout (the layout finds a range's glyphs by going over its line from
// the start: one layout of a whole long line would take time growing with the square of its
// length). A piece ends only where the line's visual order keeps the pieces whole and in turn:
// between two letters of the line's base direction (the spaces after the first one with it;
// on a right-to-left base digits too), never between two Arabic letters or two letters that
// join (N'Ko); text with explicit direction marks is cut by its runs of one level. Text of no
// left-to-right letter on a left-to-right line is right to left between its first and last
// right-to-left letter, the rest stays at either side. A piece twice the usual length may end
// inside a word of joining letters.
std::vector<TLinePiece> CutLine(std::u16string_view text, bool rtl, std::vector<QChar::Direction>& dir) {
  const int n = static_cast<int>(text.size());
  dir.assign(text.size(), QChar::DirON);
  bool explicit_marks = false, any_ltr = false;
  int first_rtl = -1, last_rtl = -1;
  for (int i = 0; i < n;) {
    const bool pair = QChar::isHighSurrogate(text[i]) && i + 1 < n && QChar::isLowSurrogate(text[i + 1]);
    const char32_t cp = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i];
    const QChar::Direction d = QChar::direction(cp);
    dir[static_cast<size_t>(i)] = d;
    switch (d) {
      case QChar::DirLRE: case QChar::DirLRO: case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF:
      case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI: explicit_marks = true; break;
      case QChar::DirL: any_ltr = true; break;
      case QChar::DirR: case QChar::DirAL:
        if (first_rtl < 0) first_rtl = i;
        last_rtl = i + (pair ? 2 : 1);
        break;
      default: break;
    }
    i += pair ? 2 : 1;
  }
  // The middle part and the base direction of its pieces.
  int mid_from = 0, mid_to = n;
  bool base = rtl;
  bool cuts = !explicit_marks;
  if (cuts && !rtl && !any_ltr && first_rtl >= 0) {
    // Before the first right-to-left letter, European digits and neutrals stand left to right
    // at the line's level; after the last one that is no neutral, neutrals do. Anything else
    // there (Arabic digits) and the line is shaped whole.
    auto neutral = [](QChar::Direction d) {
      return d == QChar::DirWS || d == QChar::DirON || d == QChar::DirS || d == QChar::DirB || d == QChar::DirBN ||
             d == QChar::DirNSM;
    };
    for (int i = 0; i < first_rtl; ++i) {
      const QChar::Direction d = dir[static_cast<size_t>(i)];
      if (!neutral(d) && d != QChar::DirEN && d != QChar::DirES && d != QChar::DirET && d != QChar::DirCS &&
          !QChar::isLowSurrogate(text[i]))
        cuts = false;
    }
    mid_from = first_rtl;
    mid_to = n;
    while (mid_to > last_rtl &&
           (neutral(dir[static_cast<size_t>(mid_to - 1)]) || QChar::isLowSurrogate(text[mid_to - 1])))
      --mid_to;
    // A mark keeps to the letter before it.
    while (mid_to < n && dir[static_cast<size_t>(mid_to)] == QChar::DirNSM) ++mid_to;
    base = true;
  }
  if (!cuts) {
    mid_from = 0;
    mid_to = n;
    base = rtl;
  }
  std::vector<TLinePiece> pieces;
  if (explicit_marks && CutMarkedLine(text, rtl, dir, pieces)) return pieces;
  pieces.clear();
  constexpr int kPieceLength = 64;
  // 0: no end before i; 1: an end between two letters that do not join; 2: an end inside a word
  // of joining letters (only in a piece twice the usual length).
  int from = mid_from;
  auto cut_before = [&](int i) {
    if (!IsStrong(dir[static_cast<size_t>(i)], base) || QChar::isLowSurrogate(text[i])) return 0;
    int k = i - 1;
    bool space = false;
    while (k > mid_from && (dir[static_cast<size_t>(k)] == QChar::DirNSM || QChar::isLowSurrogate(text[k]) ||
                            dir[static_cast<size_t>(k)] == QChar::DirWS)) {
      space = space || dir[static_cast<size_t>(k)] == QChar::DirWS;
      --k;
    }
    // Digits on a right-to-left base take its direction for the neutrals after them, as a
    // right-to-left letter does.
    const QChar::Direction before = dir[static_cast<size_t>(k)];
    if (!IsStrong(before, base) && !(base && (before == QChar::DirEN || before == QChar::DirAN))) return 0;
    if (space ||
        ((dir[static_cast<size_t>(k)] != QChar::DirAL || dir[static_cast<size_t>(i)] != QChar::DirAL) && !Joins(text, k, i)))
      return 1;
    return i - from >= 2 * kPieceLength && IsStrong(before, base) && JoinedCut(text, dir, k, i) ? 2 : 0;
  };
  std::vector<TLinePiece> middle;
  bool joined = false;
  while (from < mid_to) {
    int to = from + 1;
    int cut = 0;
    while (to < mid_to && (!cuts || to - from < kPieceLength || (cut = cut_before(to)) == 0)) ++to;
    middle.push_back(TLinePiece{from, to, base, false, joined, cut == 2});
    joined = cut == 2;
    if (!cuts) break;
    from = to;
  }
  if (cuts && base) std::reverse(middle.begin(), middle.end());
  if (mid_from > 0) pieces.push_back(TLinePiece{0, mid_from, false, false});
  pieces.insert(pieces.end(), middle.begin(), middle.end());
  if (mid_to < n) pieces.push_back(TLinePiece{mid_to, n, false, false});
  return pieces;
}

TPlacedLine PlaceClusters(const QFont& font, std::u16string_view text, bool rtl) {
  std::vector<QChar::Direction> dir;
  TPlacedLine line;
  std::u16string piece;
  for (const TLinePiece& p : CutLine(text, rtl, dir)) {
    const int lead = PieceText(text, dir, p, piece);
    PlacePiece(font, piece, p.from, p.to - p.from, p.rtl, lead, line);
  }
  return line;
}

}  // namespace

bool TQtTextMetrics::HasRightToLeft(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (IsRightToLeftAt(text, i)) return true;
  return false;
}

namespace {
// The longest line whose caret positions come from one layout of it (code units): the layout
// goes over the line from its start for each position.
constexpr int kShortLine = 256;
}  // namespace

std::vector<int32_t> TQtTextMetrics::CursorPositions(const TFont& font, std::u16string_view text, bool rtl) {
  if (static_cast<int64_t>(text.size()) <= kShortLine) return LayOutCursorPositions(font, text, rtl);
  const Key key = KeyOf(font);
  for (size_t k = 0; k < positions_.size(); ++k) {
    if (positions_[k].rtl != rtl || positions_[k].font != key || positions_[k].text != text) continue;
    std::rotate(positions_.begin(), positions_.begin() + static_cast<std::ptrdiff_t>(k),
                positions_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    return positions_.front().xs;
  }
  std::vector<int32_t> xs = LayOutCursorPositions(font, text, rtl);
  constexpr size_t kKept = 4;
  if (positions_.size() >= kKept) positions_.pop_back();
  positions_.insert(positions_.begin(), Positions{key, rtl, std::u16string(text), xs});
  return xs;
}

std::vector<int32_t> TQtTextMetrics::LayOutCursorPositions(const TFont& font, std::u16string_view text, bool rtl) {
  const Entry& e = Lookup(font);
  const int n = static_cast<int>(text.size());
  std::vector<int32_t> xs(static_cast<size_t>(n) + 1, 0);
  if (n == 0) return xs;
  if (n <= kShortLine) {
    // A short line is laid out whole: each position's x as the layout gives it.
    QTextLayout layout;
    LayOutLine(layout, e.font, text, rtl);
    const QTextLine line = layout.lineAt(0);
    int last_valid = 0;
    for (int i = 0; i <= n; ++i) {
      if (i == 0 || i == n || layout.isValidCursorPosition(i)) last_valid = i;
      xs[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(line.cursorToX(last_valid)));
    }
    return xs;
  }
  std::vector<QChar::Direction> dir(text.size(), QChar::DirON);
  for (int i = 0; i < n;) {
    const bool pair = QChar::isHighSurrogate(text[i]) && i + 1 < n && QChar::isLowSurrogate(text[i + 1]);
    dir[static_cast<size_t>(i)] = QChar::direction(pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i]);
    i += pair ? 2 : 1;
  }
  // The line is laid out in short pieces of its runs of one level, one after another in visual
  // order (a layout finds a position's x by going over its line from the start: one layout of
  // a long line would take time growing with the square of its length). Each cluster's edges
  // come from its piece: its leading edge (where a caret before it stands) and its trailing one.
  // Qt's layout orders a left-to-right line by the bidirectional algorithm only when a code
  // unit of it is a right-to-left letter, an Arabic digit or an explicit direction mark: right-to-
  // left letters beyond the first 65,536 characters alone stand left to right.
  bool ordered = rtl;
  for (int i = 0; i < n && !ordered; ++i) {
    switch (QChar(text[static_cast<size_t>(i)]).direction()) {
      case QChar::DirR: case QChar::DirAL: case QChar::DirAN: case QChar::DirLRE: case QChar::DirLRO:
      case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF: case QChar::DirLRI: case QChar::DirRLI:
      case QChar::DirFSI: case QChar::DirPDI: ordered = true; break;
      default: break;
    }
  }
  std::vector<TLinePiece> pieces;
  std::vector<UBiDiLevel> levels;
  if (!CutMarkedLine(text, rtl, dir, pieces, &levels, !ordered)) {
    pieces.assign(1, TLinePiece{0, n, rtl, false});
    levels.assign(text.size(), rtl ? 1 : 0);
  }
  std::vector<qreal> leading(text.size(), 0), trailing(text.size(), 0);
  std::vector<bool> starts(text.size(), false);  // a cluster starts there
  std::vector<bool> continues(text.size(), false);  // ... in its piece only: it goes on the one before
  std::u16string piece;
  std::vector<qreal> at;
  std::vector<int> bounds;
  qreal left = 0;
  for (const TLinePiece& p : pieces) {
    const int lead = PieceText(text, dir, p, piece);
    QTextLayout layout;
    LayOutLine(layout, e.font, piece, p.rtl);
    const QTextLine line = layout.lineAt(0);
    // The x of each cluster start and of the piece's end, from the piece's visual left edge.
    at.clear();
    bounds.clear();
    qreal low = std::numeric_limits<qreal>::max(), high = std::numeric_limits<qreal>::lowest();
    for (int i = p.from; i <= p.to; ++i) {
      if (i != p.from && i != p.to && !layout.isValidCursorPosition(i - p.from + lead)) continue;
      const qreal x = line.cursorToX(i - p.from + lead);
      bounds.push_back(i);
      at.push_back(x);
      low = std::min(low, x);
      high = std::max(high, x);
    }
    // A joiner or a tag character at a line's end or before a space goes to the line's level
    // and so to a piece of its own, yet it stays in the cluster of the character before it.
    if (p.from > 0) {
      const size_t u = static_cast<size_t>(p.from);
      const bool pair = QChar::isHighSurrogate(text[u]) && u + 1 < text.size() && QChar::isLowSurrogate(text[u + 1]);
      const int gcb = u_getIntPropertyValue(pair ? QChar::surrogateToUcs4(text[u], text[u + 1]) : UChar32{text[u]},
                                            UCHAR_GRAPHEME_CLUSTER_BREAK);
      continues[u] = gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
    }
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      const size_t c = static_cast<size_t>(bounds[k]);
      starts[c] = true;
      leading[c] = left + at[k] - low;
      trailing[c] = left + at[k + 1] - low;
    }
    left += high - low;
  }
  // Where the whole line's layout puts a caret: at the leading edge of the cluster after it;
  // at the line's end, the trailing edge of the last cluster; where a run against the line's
  // direction starts after a run of another level, the trailing edge of the cluster before it.
  // An embedding or override mark (no level of its own) stands at the level of the character
  // before it, right after that character (at the line's start: at its start); the mark that
  // ends one at the level of the character after it, right before that character (at the
  // line's end: at its end). A mark that ends none (more of them than were opened, or inside an
  // isolate opened after the last embedding) changes no level: it stands as an opening one does.
  std::vector<bool> closes(text.size(), false);
  {
    struct TEntry {
      int level;
      bool isolate;
    };
    std::vector<TEntry> stack{TEntry{rtl ? 1 : 0, false}};
    int overflow_isolates = 0, overflow_embeddings = 0, valid_isolates = 0;
    for (int i = 0; i < n; ++i) {
      const QChar::Direction d = dir[static_cast<size_t>(i)];
      switch (d) {
        case QChar::DirRLE: case QChar::DirRLO: case QChar::DirLRE: case QChar::DirLRO:
        case QChar::DirRLI: case QChar::DirLRI: case QChar::DirFSI: {
          const bool odd = d == QChar::DirRLE || d == QChar::DirRLO || d == QChar::DirRLI;
          const bool isolate = d == QChar::DirRLI || d == QChar::DirLRI || d == QChar::DirFSI;
          const int level = stack.back().level;
          const int next = odd ? (level + 1) | 1 : (level + 2) & ~1;
          if (next <= UBIDI_MAX_EXPLICIT_LEVEL && overflow_isolates == 0 && overflow_embeddings == 0) {
            stack.push_back(TEntry{next, isolate});
            if (isolate) ++valid_isolates;
          } else if (isolate) {
            ++overflow_isolates;
          } else if (overflow_isolates == 0) {
            ++overflow_embeddings;
          }
          break;
        }
        case QChar::DirPDI:
          if (overflow_isolates > 0) {
            --overflow_isolates;
          } else if (valid_isolates > 0) {
            overflow_embeddings = 0;
            while (!stack.back().isolate) stack.pop_back();
            stack.pop_back();
            --valid_isolates;
          }
          break;
        case QChar::DirPDF:
          if (overflow_isolates > 0) break;
          if (overflow_embeddings > 0) {
            --overflow_embeddings;
            closes[static_cast<size_t>(i)] = true;
          } else if (!stack.back().isolate && stack.size() >= 2) {
            stack.pop_back();
            closes[static_cast<size_t>(i)] = true;
          }
          break;
        case QChar::DirB:
          stack.resize(1);
          overflow_isolates = overflow_embeddings = valid_isolates = 0;
          break;
        default: break;
      }
    }
  }
  auto mark = [&](int i, bool opens) {
    const QChar::Direction d = dir[static_cast<size_t>(i)];
    if (d == QChar::DirPDF) return opens != closes[static_cast<size_t>(i)];
    return opens && (d == QChar::DirLRE || d == QChar::DirRLE || d == QChar::DirLRO || d == QChar::DirRLO);
  };
  const qreal start_x = rtl ? left : 0, end_x = rtl ? 0 : left;
  for (int i = 0; i < n; ++i) {
    if (!mark(i, true)) continue;
    const size_t c = static_cast<size_t>(i);
    levels[c] = i > 0 ? levels[c - 1] : (rtl ? 1 : 0);
    int k = i - 1;
    while (k >= 0 && !starts[static_cast<size_t>(k)]) --k;
    leading[c] = trailing[c] = k >= 0 ? trailing[static_cast<size_t>(k)] : start_x;
  }
  for (int i = n; i-- > 0;) {
    if (!mark(i, false)) continue;
    const size_t c = static_cast<size_t>(i);
    levels[c] = i + 1 < n ? levels[c + 1] : (rtl ? 1 : 0);
    leading[c] = trailing[c] = i + 1 < n ? leading[c + 1] : end_x;
  }
  int cluster = 0;  // the start of the cluster the position stands in
  int before = -1;  // the start of the cluster before it
  int last = 0;     // the start of the last cluster of a piece
  for (int i = 0; i <= n; ++i) {
    if (i < n && starts[static_cast<size_t>(i)]) {
      last = i;
      if (!continues[static_cast<size_t>(i)]) {
        if (i > 0) before = cluster;
        cluster = i;
      }
    }
    qreal x = 0;
    if (i == n) {
      x = trailing[static_cast<size_t>(last)];
    } else {
      const size_t c = static_cast<size_t>(cluster);
      const bool against = (levels[c] % 2 != 0) != rtl;
      if (against && before >= 0 && levels[static_cast<size_t>(cluster - 1)] != levels[c])
        x = trailing[static_cast<size_t>(before)];
      else
        x = leading[c];
    }
    xs[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(x));
  }
  return xs;
}

bool TQtTextMetrics::GetVisualCells(const TFont& font, std::u16string_view text, bool rtl, std::vector<int32_t>& lefts,
                                    std::vector<int32_t>& widths, std::vector<bool>& right_to_left) {
  if (!HasRightToLeft(text)) return false;
  const size_t n = text.size();
  lefts.assign(n + 1, 0);
  widths.assign(n, 0);
  right_to_left.assign(n, false);
  // Each cluster's cell is as wide as its own advance, the cells in the clusters' visual
  // order one after another from 0 (as the text is drawn); the code unit that ends the cluster
  // gets its whole width and the others none.
  const std::vector<int32_t> advances = GetAdvances(font, text);
  int64_t x = 0;
  for (const TPlacedCluster& c : PlaceClusters(Lookup(font).font, text, rtl).visual) {
    int64_t width = 0;
    for (int i = c.from; i < c.to; ++i) {
      lefts[static_cast<size_t>(i)] = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
      right_to_left[static_cast<size_t>(i)] = c.rtl;
      width += advances[static_cast<size_t>(i)];
    }
    widths[static_cast<size_t>(c.to - 1)] = static_cast<int32_t>(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX));
    x += width;
  }
  lefts[n] = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
  return true;
}

int32_t TQtTextMetrics::VisualStep(const TFont& font, std::u16string_view text, bool rtl, int32_t pos, bool left) {
  const Entry& e = Lookup(font);
  QTextLayout layout;
  LayOutLine(layout, e.font, text, rtl);
  return left ? layout.leftCursorPosition(pos) : layout.rightCursorPosition(pos);
}

namespace {
// The longest right-to-left run shaped at once (code units).
constexpr size_t kLongRun = 256;
}  // namespace

std::vector<int32_t> TQtTextMetrics::GetAdvances(const TFont& font, std::u16string_view text) {
  Entry& e = Lookup(font);
  std::vector<int32_t> out(text.size(), 0);
  if (HasRightToLeft(text)) {
    // Every right-to-left run (its marks and the neutrals inside it included) is shaped on its
    // own; the run's width goes to the code units that start its clusters, so that the
    // advances of the run add up to what is drawn.
    size_t i = 0;
    while (i < text.size()) {
      if (!IsRightToLeftAt(text, i)) {
        // A character that is no right-to-left letter alone, a surrogate pair as one: it is
        // measured without coming back here. A high surrogate with no low one after it is a
        // character of its own.
        const size_t n = QChar::isHighSurrogate(text[i]) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1])
                             ? 2
                             : 1;
        out[i] = GetAdvances(font, text.substr(i, n))[0];
        i += n;
        continue;
      }
      size_t j = i + 1;
      for (size_t k = j; k < text.size(); ++k) {
        const QChar::Direction d = DirectionAt(text, k);
        if (d == QChar::DirR || d == QChar::DirAL) {
          j = k + 1;
          if (k + 1 < text.size() && DirectionAt(text, k + 1) == QChar::DirNSM && QChar::isLowSurrogate(text[k + 1]))
            j = ++k + 1;
        } else if (d == QChar::DirNSM || d == QChar::DirWS || d == QChar::DirON || d == QChar::DirCS ||
                   d == QChar::DirBN || d == QChar::DirAN) {
          continue;  // belongs to the run when a right-to-left letter follows
        } else {
          break;
        }
      }
      // Marks right behind the run's last letter belong to it.
      while (j < text.size() && DirectionAt(text, j) == QChar::DirNSM) ++j;
      // A long run is shaped in pieces that end after a space (the layout finds each cursor's
      // place by going over the run from its start, so one piece of a whole paragraph would
      // take time growing with the square of its length); letters do not join across a space.
      // A piece without a space ends before a letter that does not join the one before it
      // (past the usual length when there is none before), never before a mark or a low
      // surrogate.
      auto can_end = [&](size_t at) {
        if (QChar(text[at]).direction() == QChar::DirNSM || QChar::isLowSurrogate(text[at])) return false;
        size_t k = at - 1;
        while (k > i && (QChar(text[k]).direction() == QChar::DirNSM || QChar::isLowSurrogate(text[k]))) --k;
        return !Joins(text, static_cast<int>(k), static_cast<int>(at));
      };
      while (i < j) {
        size_t end = j;
        if (j - i > kLongRun) {
          end = i + kLongRun;
          size_t space = end;
          while (space > i + 1 && QChar(text[space - 1]).direction() != QChar::DirWS) --space;
          if (space > i + 1) {
            end = space;
          } else {
            while (end > i + 1 && !can_end(end)) --end;
            if (!can_end(end)) {
              end = i + kLongRun;
              while (end < j && !can_end(end)) ++end;
            }
          }
        }
        const std::u16string_view run = text.substr(i, end - i);
        const std::vector<int32_t> xs = CursorPositions(font, run, true);
        const int32_t right = xs.front();
        int32_t prev = 0;
        for (size_t k = 0; k < run.size(); ++k) {
          const int32_t done = right - xs[k + 1];
          out[i + k] = done - prev;
          prev = done;
        }
        i = end;
      }
    }
    return out;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1])) {
      const QChar pair[2] = {QChar(c), QChar(text[i + 1])};
      out[i] = e.metrics.horizontalAdvance(QString(pair, 2));
      ++i;  // the low surrogate keeps 0
    } else {
      auto it = e.advances.find(c);
      if (it == e.advances.end()) it = e.advances.emplace(c, e.metrics.horizontalAdvance(QChar(c))).first;
      out[i] = it->second;
    }
  }
  return out;
}

// ---- Painter canvas ----------------------------------------------------------------------

TQtPainterCanvas::TQtPainterCanvas(QPainter* painter, QSize surface) { Attach(painter, surface); }

void TQtPainterCanvas::Attach(QPainter* painter, QSize surface) {
  painter_ = painter;
  surface_ = surface;
  painter_->setRenderHint(QPainter::Antialiasing, false);
  painter_->setBackgroundMode(Qt::TransparentMode);
}

void TQtPainterCanvas::ApplyClip(const TRect* extra) {
  TRect clip{0, 0, surface_.width(), surface_.height()};
  if (const TRect* c = DeviceClip()) IntersectRect(clip, clip, *c);
  if (extra) IntersectRect(clip, clip, *extra);
  painter_->setClipRect(ToQRect(clip));
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->setBrushOrigin(BrushOrigin().X, BrushOrigin().Y);
}

void TQtPainterCanvas::ApplyPenMode() { painter_->setCompositionMode(ToCompositionMode(Pen().Mode)); }

void TQtPainterCanvas::PlotPenPixel(int32_t x, int32_t y, const QColor& c) {
  const bool on = PatternOn(PenPattern(Pen().Style), pattern_pos_++);
  if (on) {
    painter_->fillRect(QRect(x, y, 1, 1), c);
  } else if (Brush().Style() != bsClear) {
    // The gaps of a styled pen take the background colour when the brush is not clear.
    painter_->fillRect(QRect(x, y, 1, 1), ToQColor(Brush().Color()));
  }
}

void TQtPainterCanvas::WideSegment(TPoint a, TPoint b) {
  QPen pen(ToQColor(Pen().Color));
  pen.setWidth(std::max(1, Pen().Width));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter_->setPen(pen);
  painter_->setBrush(Qt::NoBrush);
  painter_->drawLine(QPoint(a.X, a.Y), QPoint(b.X, b.Y));
}

void TQtPainterCanvas::DevPolyline(const std::vector<TPoint>& points) {
  if (Pen().Style == psClear || Pen().Mode == pmNop || points.size() < 2) return;
  ApplyClip();
  ApplyPenMode();
  const QColor c = ToQColor(Pen().Color);
  pattern_pos_ = 0;
  const bool cosmetic = Pen().Width <= 1 || (Pen().Style != psSolid && Pen().Style != psInsideFrame);
  // Only the pixels inside the surface and the clip are plotted; the pattern counts the others
  // on. The ends may lie anywhere in 32 bits: the steps are counted in 64.
  TRect clip{0, 0, surface_.width(), surface_.height()};
  if (const TRect* dc = DeviceClip()) IntersectRect(clip, clip, *dc);
  const auto inside = [&](int64_t x, int64_t y) {
    return x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom;
  };
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const TPoint a = points[i];
    const TPoint b = points[i + 1];
    if (!cosmetic) {
      WideSegment(a, b);
      continue;
    }
    const int64_t dx = std::abs(int64_t{b.X} - a.X), sx = a.X < b.X ? 1 : -1;
    const int64_t dy = -std::abs(int64_t{b.Y} - a.Y), sy = a.Y < b.Y ? 1 : -1;
    if (dx == 0 || dy == 0) {
      // Across or down: the steps whose pixels lie inside are found at once, the end point
      // left out.
      const int64_t steps = dx - dy;
      int64_t lo = 0, hi = steps;
      const auto keep = [&](int64_t from, int64_t step, int64_t min, int64_t end) {
        if (step == 0) {
          if (from < min || from >= end) hi = lo;
        } else if (step > 0) {
          lo = std::max(lo, min - from);
          hi = std::min(hi, end - from);
        } else {
          lo = std::max(lo, from - end + 1);
          hi = std::min(hi, from - min + 1);
        }
      };
      keep(a.X, dx == 0 ? 0 : sx, clip.Left, clip.Right);
      keep(a.Y, dy == 0 ? 0 : sy, clip.Top, clip.Bottom);
      const int64_t start = pattern_pos_;
      for (int64_t k = lo; k < hi; ++k) {
        pattern_pos_ = start + k;
        PlotPenPixel(static_cast<int32_t>(a.X + (dx == 0 ? 0 : sx * k)), static_cast<int32_t>(a.Y + (dy == 0 ? 0 : sy * k)), c);
      }
      pattern_pos_ = start + steps;
      continue;
    }
    // Bresenham from a to b, the end point left out.
    int64_t x = a.X, y = a.Y, err = dx + dy;
    while (!(x == b.X && y == b.Y)) {
      if (inside(x, y))
        PlotPenPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), c);
      else
        ++pattern_pos_;
      const int64_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TQtPainterCanvas::DevPolygon(const std::vector<TPoint>& points) {
  if (Pen().Mode == pmNop) return;
  ApplyClip();
  ApplyPenMode();
  QPolygon poly;
  for (const TPoint& p : points) poly << QPoint(p.X, p.Y);
  if (Brush().Style() != bsClear) {
    painter_->setPen(Qt::NoPen);
    painter_->setBrush(QBrush(ToQColor(Brush().Color()), ToQtBrushStyle(Brush().Style())));
    painter_->drawPolygon(poly);
  }
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (Pen().Style != psClear) {
    std::vector<TPoint> outline = points;
    outline.push_back(points.front());
    DevPolyline(outline);
  }
}

void TQtPainterCanvas::FrameBand(const TRect& outer, int32_t width, const QColor& c) {
  const int32_t w = std::max(1, width);
  TRect r = outer;
  if (r.Width() <= 2 * w || r.Height() <= 2 * w) {
    painter_->fillRect(ToQRect(r), c);
    return;
  }
  painter_->fillRect(QRect(r.Left, r.Top, r.Width(), w), c);
  painter_->fillRect(QRect(r.Left, r.Bottom - w, r.Width(), w), c);
  painter_->fillRect(QRect(r.Left, r.Top + w, w, r.Height() - 2 * w), c);
  painter_->fillRect(QRect(r.Right - w, r.Top + w, w, r.Height() - 2 * w), c);
}

void TQtPainterCanvas::DevRectangle(const TRect& r) {
  if (Pen().Mode == pmNop) return;
  ApplyClip();
  ApplyPenMode();
  const bool pen_clear = Pen().Style == psClear;
  if (Brush().Style() != bsClear) {
    TRect fill = r;
    if (pen_clear) {
      fill.Right -= 1;
      fill.Bottom -= 1;
    }
    if (!IsRectEmpty(fill))
      painter_->fillRect(ToQRect(fill), QBrush(ToQColor(Brush().Color()), ToQtBrushStyle(Brush().Style())));
  }
  if (!pen_clear && !IsRectEmpty(r)) {
    const int32_t w = std::max(1, Pen().Width);
    if (Pen().Style == psSolid || Pen().Style == psInsideFrame || w > 1) {
      TRect outer = r;
      if (Pen().Style != psInsideFrame && w > 1) {
        // A wide pen is centred on the figure's edge.
        outer = {r.Left - w / 2, r.Top - w / 2, r.Right - 1 + (w - w / 2), r.Bottom - 1 + (w - w / 2)};
      }
      FrameBand(outer, w, ToQColor(Pen().Color));
    } else {
      painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
      DevPolyline({{r.Left, r.Top}, {r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1}, {r.Left, r.Bottom - 1},
                   {r.Left, r.Top}});
    }
  }
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TQtPainterCanvas::DevEllipse(const TRect& r) {
  if (Pen().Mode == pmNop || IsRectEmpty(r)) return;
  ApplyClip();
  ApplyPenMode();
  if (Brush().Style() != bsClear)
    painter_->setBrush(QBrush(ToQColor(Brush().Color()), ToQtBrushStyle(Brush().Style())));
  else
    painter_->setBrush(Qt::NoBrush);
  if (Pen().Style == psClear) {
    painter_->setPen(Qt::NoPen);
    painter_->drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
  } else {
    const int32_t w = std::max(1, Pen().Width);
    QPen pen(ToQColor(Pen().Color));
    pen.setWidth(w);
    painter_->setPen(pen);
    TRect e = r;
    if (Pen().Style == psInsideFrame && w > 1) InflateRect(e, -(w / 2), -(w / 2));
    painter_->drawEllipse(QRect(e.Left, e.Top, e.Width() - 1, e.Height() - 1));
  }
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TQtPainterCanvas::DevFillRect(const TRect& r, TColor rgb, TBrushStyle style) {
  if (style == bsClear) return;
  ApplyClip();
  painter_->fillRect(ToQRect(r), QBrush(ToQColor(rgb), ToQtBrushStyle(style)));
}

void TQtPainterCanvas::DevFocusRect(const TRect& r) {
  ApplyClip();
  painter_->setCompositionMode(QPainter::RasterOp_NotDestination);
  auto dot = [&](int32_t x, int32_t y) {
    if (((x + y) & 1) == 0) painter_->fillRect(QRect(x, y, 1, 1), Qt::black);
  };
  for (int32_t x = r.Left; x < r.Right; ++x) {
    dot(x, r.Top);
    if (r.Bottom - 1 != r.Top) dot(x, r.Bottom - 1);
  }
  for (int32_t y = r.Top + 1; y < r.Bottom - 1; ++y) {
    dot(r.Left, y);
    if (r.Right - 1 != r.Left) dot(r.Right - 1, y);
  }
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

TColor TQtPainterCanvas::DevPixel(int32_t, int32_t) { return clNone; }

void TQtPainterCanvas::DevSetPixel(int32_t x, int32_t y, TColor rgb) {
  ApplyClip();
  painter_->fillRect(QRect(x, y, 1, 1), ToQColor(rgb));
}

void TQtPainterCanvas::DevText(int32_t x, int32_t y, const WideString& text, const std::vector<int32_t>& x_positions,
                               const TRect* clip) {
  (void)x;
  ApplyClip(clip);
  const TQtTextMetrics::Entry& e = metrics_->Lookup(Font());
  painter_->setFont(e.font);
  painter_->setPen(ToQColor(Font().Color()));
  const int baseline = y + e.metrics.ascent();
  if (TQtTextMetrics::HasRightToLeft(text) && !x_positions.empty()) {
    const bool rtl = (TextAlign() & TA_RTLREADING) != 0;
    // Cells wider or narrower than the glyphs' own (a character spacing, advances given for
    // each character): each cluster's glyphs, still shaped with the line, move to where the
    // cells before it in visual order end.
    const size_t n = text.size();
    bool own = x_positions.size() <= n;
    if (!own) {
      const std::vector<int32_t> natural = metrics_->GetAdvances(Font(), text);
      own = natural.size() == n;
      for (size_t i = 0; own && i < n; ++i)
        own = static_cast<int64_t>(x_positions[i + 1]) - x_positions[i] == natural[i];
    }
    if (own) {
      // Shaped and in visual order, as one line from the first cell's left edge.
      QTextLayout layout;
      LayOutLine(layout, e.font, text, rtl);
      layout.draw(painter_, QPointF(x_positions.front(), baseline - layout.lineAt(0).ascent()));
      return;
    }
    const TPlacedLine placed = PlaceClusters(e.font, text, rtl);
    int64_t cell_left = x_positions.front();
    for (const TPlacedCluster& c : placed.visual) {
      const qreal top = baseline - placed.pieces[c.piece]->lineAt(0).ascent();
      const QPointF at(static_cast<qreal>(cell_left) - c.left, top);
      for (const QGlyphRun& run : c.glyphs) painter_->drawGlyphRun(at, run);
      cell_left +=
          static_cast<int64_t>(x_positions[static_cast<size_t>(c.to)]) - x_positions[static_cast<size_t>(c.from)];
    }
    return;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    QString glyph;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1])) {
      const QChar pair[2] = {QChar(c), QChar(text[i + 1])};
      glyph = QString(pair, 2);
    } else if (QChar::isLowSurrogate(c) || c < 0x20) {
      continue;
    } else {
      glyph = QString(QChar(c));
    }
    painter_->drawText(QPoint(x_positions[i], baseline), glyph);
    if (glyph.size() == 2) ++i;
  }
}

void TQtPainterCanvas::DevStretchPixels(const TRect& dest, const TPixelImage& image, const TRect& src_rect) {
  ApplyClip();
  const QImage src(reinterpret_cast<const uchar*>(image.Pixels.data()), image.Width, image.Height,
                   image.Width * 4, QImage::Format_ARGB32);
  painter_->drawImage(ToQRect(dest), src, ToQRect(src_rect));
}

// ---- Image canvas --------------------------------------------------------------------

TQtImageCanvas::TQtImageCanvas(int32_t width, int32_t height, TColor fill)
    : image_(std::max(1, width), std::max(1, height), QImage::Format_RGB32) {
  image_.setDotsPerMeterX(kDotsPerMeter96);
  image_.setDotsPerMeterY(kDotsPerMeter96);
  image_.fill(ToQColor(fill));
  own_painter_ = std::make_unique<QPainter>(&image_);
  Attach(own_painter_.get(), image_.size());
}

TQtImageCanvas::~TQtImageCanvas() { own_painter_->end(); }

TColor TQtImageCanvas::PixelAt(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return clNone;
  const QRgb p = image_.pixel(x, y);
  return RGB(static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)), static_cast<uint8_t>(qBlue(p)));
}

// ---- Widget canvas -------------------------------------------------------------------

TQtWidgetCanvas::TQtWidgetCanvas(QWidget* widget) : own_painter_(std::make_unique<QPainter>(widget)) {
  Attach(own_painter_.get(), widget->size());
}

TQtWidgetCanvas::~TQtWidgetCanvas() { own_painter_->end(); }

}  // namespace pelvar
