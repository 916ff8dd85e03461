// The table's own forms in the document formats: the native-format record (the header line, the
// name, extra properties, "1", then the table's component stream as hex text or a binary block),
// RTF rows with nesting, HTML with or without CSS, and plain text.
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/sysutils.h"
#include "richtext/edit/RVTableLayout.h"
#include "richtext/edit/RVTableStream.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVUni.h"

namespace pelvar {

// Read by SaveRTF just for a table with BestWidth 0: when this flag or the table's
// rvtoRTFAllowAutofit option is on, its rows get \trautofit1. Pixel and percentage widths ignore
// it.
bool TableRTFAutofit = false;

namespace {
// Areas of the owner's extra RTF code for rows and cells.
constexpr int32_t rv_rtfs_RowProps = 3;
// Area codes for DoSaveRTFExtra: the row code is passed with column -1, the cell code with the
// real column.
constexpr int32_t rv_rtfs_CellProps = 4;
// Indexed by the numeric value of a vertical alignment, so the order has to follow that enum. The
// empty entry makes Attr drop the valign attribute altogether.
const char* const TableHTMLVAlignNames[] = {"top", "middle", "bottom", ""};

// Halves to the even neighbour, the product taken in floating point. A position of a table
// as wide as the layout's range passes 32 bits in twips: it is written as the largest number
// an RTF control word holds (the reader bounds each cell's width anyway).
int32_t RoundEven(double v) {
  // Under the default rounding mode 22.5 gives 22 and 23.5 gives 24.
  const double r = std::nearbyint(v);
  // The limits are tested before the cast because converting a double outside the int32_t range is
  // undefined behaviour in C++.
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// The table's component stream (its properties and cells); a damaged stream is a failed read.
bool ReadTableData(TStream& data, TRVTableItemInfo* table) {
  // The exception stops here and becomes a false result for the record reader. The table may by
  // then hold part of the data, so a caller has to treat false as a failed item.
  try {
    RVReadTableFromStream(data, table);
  } catch (const std::exception&) {
    return false;
  }
  // Runs after the whole stream is in, because it works on the measures just read; a failed read
  // returns before it.
  BoundMeasuresRead(*table);
  return true;
}
}  // namespace

// ---- Native format
// ---------------------------------------------------------------------------

void TRVTableItemInfo::WriteRVFRecord(TStream& stream, TCustomRVData* rvdata, int32_t para_no, const AnsiString& name,
                                      TRVTableStreamSaveInfo* range) {
  // Without a document both options count as off: the table goes out as hex text and the tag is
  // not saved as a string.
  const bool binary = rvdata && rvdata->GetRVFOptions().Contains(rvfoSaveBinary);
  const bool tags_str = rvdata && rvdata->GetOptions().Contains(rvoTagsArePChars);
  // Tables always write their own paragraph style and options (no continuation).
  RVFWriteItemHeader(stream, StyleNo, GetRVFExtraPropertyCount() + 3, RVFSaveParaNo(para_no, rvdata, false),
                     ItemOptions.ToBits() & 0x0F, binary ? 2 : 0, RVFSaveTag(tags_str, Tag), "");
  // The header above announces the extra properties plus three lines: this name, the "1" and the
  // table data. ReadRVFLine finds its place by that count. With 2 extra properties there are 5
  // lines: 0 is the name, 1 and 2 the properties, 3 the "1", 4 the data. A line added here needs
  // the same change in the count and in the reader.
  RVFWriteLine(stream, name);
  SaveRVFExtraProperties(stream);
  RVFWriteLine(stream, "1");
  // The table goes to memory first because the binary form puts the size in front of the data, and
  // the hex form needs the bytes to convert.
  TMemoryStream m;
  RVWriteTableToStream(m, this, range);
  if (binary) {
    // The binary form is a 4-byte size in the machine's own byte order followed by the raw bytes,
    // with no line end after them. An empty stream still writes its size of 0.
    const int32_t size = static_cast<int32_t>(m.Size());
    stream.WriteBuffer(&size, 4);
    if (size) stream.WriteBuffer(m.Memory(), size);
  } else {
    RVFWriteLine(stream, RVFStreamToHex(m));
  }
}

// Saves the whole table: the null range sets no limits on rows, columns or selection.
void TRVTableItemInfo::SaveRVF(TStream& stream, TCustomRVData* rvdata, int32_t, int32_t para_no, const AnsiString& name,
                               int32_t, bool) {
  WriteRVFRecord(stream, rvdata, para_no, name, nullptr);
}

// Saves the selected part of the table. The rectangle from GetCellSelectionRectFull narrows the
// range; when there is none, the range keeps the bounds its constructor gave it and only
// SelectionOnly is set.
void TRVTableItemInfo::SaveRVFSelection(TStream& stream, TCustomRVData* rvdata, int32_t item_no, int32_t para_no) {
  TRVTableStreamSaveInfo range(this);
  range.SelectionOnly = true;
  int32_t top = 0, left = 0, cols = 0, rows = 0;
  // The call returns its results in the order top, left, columns, rows, so the column count comes
  // before the row count. Swapping the last two would compile and cut the wrong rectangle.
  if (GetCellSelectionRectFull(false, top, left, cols, rows)) {
    range.StartRow = top;
    range.StartCol = left;
    range.RowCount = rows;
    range.ColCount = cols;
  }
  // The table keeps its name (its text in the document) when part of it is copied.
  const AnsiString name =
      rvdata && item_no >= 0 && item_no < rvdata->ItemCount() ? rvdata->GetItemTextRaw(item_no) : AnsiString();
  WriteRVFRecord(stream, rvdata, para_no, name, &range);
}

// Saves the rows of one printed part, RowCount rows from StartRow, and asks for the heading rows
// as well. The column bounds stay as the constructor of the range set them.
void TRVTableItemInfo::SaveRVFPart(TStream& stream, TCustomRVData* rvdata, int32_t para_no, const AnsiString& name,
                                   const TRVTablePrintPart& part) {
  TRVTableStreamSaveInfo range(this);
  range.SaveHeadingRows = true;
  range.StartRow = part.StartRow;
  range.RowCount = part.RowCount;
  WriteRVFRecord(stream, rvdata, para_no, name, &range);
}

// A table adds nothing of its own to the end of the header line, so the text pointer stays where
// it is and the read goes on.
bool TRVTableItemInfo::ReadRVFHeaderTail(const char*&, TCustomRVData*) { return true; }

// Entry for a record line given as a block of bytes. Only the last line in read mode 2, the binary
// table data, is read straight from the block without a copy; other lines become a string and go
// to ReadRVFLine.
bool TRVTableItemInfo::ReadRVFBlock(std::string_view block, TCustomRVData* rvdata, int32_t& read_state,
                                    bool& next_binary, AnsiString& name, int32_t line_no, int32_t line_count,
                                    int32_t read_mode) {
  // This test is the exact opposite of the one under which ReadRVFLine calls back here. The two
  // have to change together, or the methods would call each other without end.
  if (line_no == 0 || line_no != line_count - 1 || read_mode != 2)
    return ReadRVFLine(AnsiString(block), rvdata, read_state, next_binary, name, line_no, line_count, read_mode);
  // Set before the data is parsed, so the state is 2 after the last line even when reading the
  // table fails. The hex branch in ReadRVFLine does the same.
  read_state = 2;
  TMemoryViewStream data(block.data(), static_cast<int64_t>(block.size()));
  return ReadTableData(data, this);
}

// Takes the record line by line and tells the lines apart by position alone: first the name, last
// the data, last but one the "1", and the extra properties between them. This mirrors the order in
// WriteRVFRecord.
bool TRVTableItemInfo::ReadRVFLine(const AnsiString& s, TCustomRVData* rvdata, int32_t& read_state, bool& next_binary,
                                   AnsiString& name, int32_t line_no, int32_t line_count, int32_t read_mode) {
  // Tested before the last-line case, so in a record of a single line that line is the name and no
  // table data is looked for.
  if (line_no == 0) {
    name = s;
    return true;
  }
  if (line_no == line_count - 1) {
    if (read_mode == 2) return ReadRVFBlock(s, rvdata, read_state, next_binary, name, line_no, line_count, read_mode);
    read_state = 2;
    // The hex text is decoded into memory and then read from its start by the same ReadTableData
    // as the binary form, so both forms share one parser. Text that cannot be decoded fails the
    // read before the table is touched.
    TMemoryStream m;
    if (!RVFHexToStream(s, m)) return false;
    m.SetPosition(0);
    return ReadTableData(m, this);
  }
  // The content of this line is not examined; its position alone matters. In binary mode it is the
  // last chance to tell the caller that what follows is a block of bytes and not a text line.
  if (line_no == line_count - 2) {
    if (read_mode == 2) next_binary = true;
    return true;
  }
  // What remains between the name and the "1" is an extra property. The line is accepted whatever
  // the call makes of it, so a property does not stop the table from being read.
  ReadRVFExtraProperty(s);
  return true;
}

// ---- RTF
// -------------------------------------------------------------------------------------

void TRVTableItemInfo::FillRTFTables(TRVColorList& list, TCustomRVData*) {
  // SaveRTF looks colours up by value and writes 0 for one it does not find, so a colour written
  // there has to be added here too, before the rows are saved.
  list.AddUnique(Color);
  auto styled = [&](TRVTableBorderStyle style, TColor color, TColor light) {
    switch (style) {
      // Raised and lowered borders do not take the table's own two colours, so the three system
      // button colours are added in their place.
      case rvtbRaised:
      case rvtbLowered:
        list.AddUnique(clBtnHighlight);
        list.AddUnique(clBtnShadow);
        list.AddUnique(clBtnFace);
        break;
      case rvtbColor:
        list.AddUnique(color);
        break;
      default:
        list.AddUnique(color);
        list.AddUnique(light);
        break;
    }
  };
  styled(BorderStyle, BorderColor, BorderLightColor);
  styled(CellBorderStyle, CellBorderColor, CellBorderLightColor);
  // A rule of zero width is not drawn, so its colour is left out of the table.
  if (VRuleWidth > 0) list.AddUnique(VRuleColor);
  if (HRuleWidth > 0) list.AddUnique(HRuleColor);
  ForEachCell([&](TRVTableCellData* cell) {
    list.AddUnique(cell->Color);
    list.AddUnique(cell->BorderColor);
    list.AddUnique(cell->BorderLightColor);
    // A transparent cell is shaded in RTF with the colour that shows through it (the table's, its
    // paragraph's or the document's): that colour must be in the table too.
    list.AddUnique(GetCellEffectiveColor(cell));
    // The cell's items add their own colours. A table inside the cell comes back to this method
    // through its item, so nested tables are covered to any depth.
    TCustomRVData* doc = cell->GetRVData();
    for (int32_t i = 0; i < doc->ItemCount(); ++i) doc->GetItem(i)->FillRTFTables(list, doc);
  });
}

// Writes the table as RTF rows. Each row is built as one string of properties, with a \cellx for
// each cell position, and then the cell contents follow for the same positions. The right edges
// come from the layout, which is why it is brought up to date first.
void TRVTableItemInfo::SaveRTF(TStream& stream, TCustomRVData* rvdata, int32_t, const AnsiString&, double twips,
                               int32_t level, TRVColorList& color_list) {
  const TRVRTFSaveTables* tables = RVCurrentRTFTables();
  // The font, list and colour tables of the running save are shared through this call. Without
  // them the cells could not be written, so nothing is, and the document's state is not changed
  // either.
  if (!tables) return;
  // 1. A table never laid out is laid out for 600 pixels; so is one whose layout no longer fits its
  // grid, or that changed in a document that is never formatted (nothing else lays it out again).
  const bool stale = Layout.ColumnLefts.size() != static_cast<size_t>(ColCount()) ||
                     Layout.RowTops.size() != static_cast<size_t>(RowCount()) ||
                     ((TableState & 4) && !dynamic_cast<TCustomRVFormattedData*>(rvdata));
  // An empty grid is not laid out; it also has no rows to write below.
  if ((Layout.TableWidth == 0 || stale) && !grid_->IsEmpty()) {
    TRecordingCanvas canvas;
    int32_t dx = 0, descent = 0;
    AdjustToDocWidth(600, nullptr, false, &canvas, rvdata, nullptr, dx, descent, true, false);
    // Measured on a stand-in canvas: the next layout on screen starts afresh.
    MarkChanged();
  }
  // The factor from pixels to twips. At 96 dots per inch it is 15, so a border of 1 pixel becomes
  // \brdrw15.
  const double T = twips;
  const int32_t P = CellPadding, CB = CellBorderWidth, HS = CellHSpacing, VS = CellVSpacing;
  const bool nested = level > 0;
  AnsiString align;
  if (TRVStyle* s = rvdata ? rvdata->GetRVStyle() : nullptr) {
    // Only right and centre need a word; a row without one stands at the left, which is the RTF
    // default.
    const TRVAlignment a = s->ParaStyles()->Items(ParaNo)->Alignment;
    if (a == rvaRight) align = "\\trqr";
    if (a == rvaCenter) align = "\\trqc";
  }
  // Gives the position of a colour in the list, or 0 when it is missing. The list has to be
  // complete by now, because the numbers refer to a colour table with the same order.
  auto color_index = [&](TColor c) {
    for (int32_t i = 0; i < color_list.Count(); ++i)
      if (color_list.Items(i) == c) return i;
    return 0;
  };
  // Builds the border words of a row (prefix "tr") or a cell (prefix "cl"). The visible array is
  // read in the order left, top, right, bottom. Width 0 gives no words at all; a hidden side is
  // skipped while the others are still written.
  auto borders = [&](const char* prefix, TRVTableBorderStyle style, int32_t w, TColor color, TColor light,
                     const bool* visible) {
    AnsiString out;
    if (w <= 0) return out;
    static const char* const kSide[] = {"l", "t", "r", "b"};
    for (int side = 0; side < 4; ++side) {
      if (!visible[side]) continue;
      AnsiString word;
      if (style == rvtbRaised) {
        word = Format("\\brdroutset\\brdrw%d", {RoundEven(w * T)});
      } else if (style == rvtbLowered) {
        word = Format("\\brdrinset\\brdrw%d", {RoundEven(w * T)});
      } else {
        // Left and top form the lit pair. A raised colour border gives them the light colour and a
        // lowered one the main colour; right and bottom get the other. A plain colour border keeps
        // one colour on four sides.
        const bool first_pair = side == 0 || side == 1;
        TColor c = color;
        if (style == rvtbRaisedColor) c = first_pair ? light : color;
        if (style == rvtbLoweredColor) c = first_pair ? color : light;
        word = Format("\\brdrs\\brdrw%d\\brdrcf%d", {RoundEven(w * T), color_index(c)});
      }
      out += Format("\\%sbrdr%s%s", {AnsiString(prefix), AnsiString(kSide[side]), word});
    }
    return out;
  };
  const int32_t rows = RowCount(), cols = ColCount();
  for (int32_t r = 0; r < rows; ++r) {
    // \trgaph is half the distance between the contents of neighbouring cells: twice padding and
    // border, plus the spacing. With padding 1, border 1, spacing 2 and 15 twips a pixel that is
    // (4 + 2) * 15 / 2 = 45. The \itap number starts at 1 for an outermost table.
    AnsiString row =
        Format("\\trowd%s\\trgaph%d\\trleft%d\\itap%d", {align, RoundEven((2 * (P + CB) + HS) * T / 2), 0, level + 1});
    if (r < HeadingRowCount) row += "\\trhdr";
    // A positive \trrh is a least height, so the row may still grow with its text. Rows without a
    // preferred height leave the word out.
    if (const int32_t h = grid_->GetItem(r)->MaxBestHeight(); h > 0) row += Format("\\trrh%d", {RoundEven(h * T)});
    const int32_t pad = RoundEven(P * T);
    row += Format(
        "\\trpaddl%d\\trpaddt%d\\trpaddr%d\\trpaddb%"
        "d\\trpaddfl3\\trpaddft3\\trpaddfr3\\trpaddfb3",
        {pad, pad, pad, pad});
    // RTF spacing belongs to each cell, so each side gets half: with a spacing of 2 pixels at 15
    // twips, 15 and 15 meet between two cells and make 30. The unit code 3 means twips.
    const int32_t hsp = RoundEven(HS * T / 2);
    row += Format("\\trspdl%d\\trspdr%d\\trspdfl3\\trspdfr3", {hsp, hsp});
    // The top of the first row and the bottom of the last lie against the table's border and use
    // BorderVSpacing; edges between rows use the cell spacing.
    row += Format("\\trspdt%d\\trspdft3", {RoundEven(T * (r == 0 ? BorderVSpacing : VS) / 2)});
    row += Format("\\trspdb%d\\trspdfb3", {RoundEven(T * (r == rows - 1 ? BorderVSpacing : VS) / 2)});
    // Positive widths are pixels and get both outer borders added: 100 with a border of 1 at 15
    // twips is 1530. Negative ones are percentages, which RTF counts in fiftieths: -50 becomes
    // 2500 with unit 2. Zero is an automatic width.
    if (BestWidth > 0)
      row += Format("\\trwWidth%d\\trftsWidth3", {RoundEven((BestWidth + 2 * BorderWidth) * T)});
    else if (BestWidth < 0)
      row += Format("\\trwWidth%d\\trftsWidth2", {-BestWidth * 50});
    else
      row += (TableRTFAutofit || Options.Contains(rvtoRTFAllowAutofit)) ? "\\trftsWidth1\\trautofit1" : "\\trftsWidth1";
    // \trkeep holds a row together on one page, and \trkeepfollow holds it with the next row, so
    // the table as a whole tends to stay in one piece.
    if (!PrintOptions.Contains(rvtoRowsSplit)) row += "\\trkeep\\trkeepfollow";
    // The preferred width as it is stored, unscaled and with its sign, so the choice between
    // pixels and percent is not lost in the conversion to twips.
    row += Format("\\docviewtbw%d", {BestWidth});
    row += borders("tr", BorderStyle, BorderWidth, BorderColor, BorderLightColor, VisibleBorders);
    // The owner's extra code comes after the built-in row words and before the first cell
    // definition, where row properties still belong.
    if (rvdata) {
      AnsiString extra;
      rvdata->DoSaveRTFExtra(rv_rtfs_RowProps, this, r, -1, false, extra);
      row += extra;
    }
    // The positions whose main cell starts in this column.
    std::vector<int32_t> positions;
    // A column is kept when the main cell covering it starts there, even if that cell began in a
    // row above. A cell spanning columns 0 and 1 of three gives the positions 0 and 2. The
    // definitions and the contents both walk this list, so the count of \cellx matches the count
    // of cell ends.
    for (int32_t c = 0; c < cols; ++c) {
      int32_t mr = 0, mc = 0;
      TRVTableCellData* m = GetMainCell(r, c, mr, mc);
      if (m && mc == c) positions.push_back(c);
    }
    for (int32_t c : positions) {
      int32_t mr = 0, mc = 0;
      TRVTableCellData* m = GetMainCell(r, c, mr, mc);
      // Null when the position is covered by a cell from a row above, since columns covered from
      // the left are already out of the list. The first row of a vertical merge is marked \clvmgf,
      // the rows below it \clvmrg.
      TRVTableCellData* stored = GetCells(r, c);
      if (stored && stored->RowSpan > 1) row += "\\clvmgf";
      if (!stored) row += "\\clvmrg";
      if (stored) {
        // Negative widths are percentages in fiftieths, as for the table. A pixel width is written
        // only when the option asks for it; otherwise a width of 0 is given and \cellx alone
        // decides. A covered position has no width words.
        if (stored->BestWidth < 0)
          row += Format("\\clwWidth%d\\clftsWidth2", {-stored->BestWidth * 50});
        else if (stored->BestWidth == 0)
          row += "\\clftsWidth1";
        else if (Options.Contains(rvtoRTFSaveCellPixelBestWidth))
          row += Format("\\clwWidth%d\\clftsWidth3", {RoundEven(stored->BestWidth * T)});
        else
          row += "\\clwWidth0";
        row += Format("\\docviewcbw%d\\docviewcbh%d", {stored->BestWidth, stored->BestHeight});
      }
      // Taken from the main cell, so the continued rows of a merge show the same borders, shading
      // and alignment as its first row. A border colour of the cell wins over the table's unless
      // it is clNone.
      row += borders("cl", CellBorderStyle, CB, m->BorderColor != clNone ? m->BorderColor : CellBorderColor,
                     m->BorderLightColor != clNone ? m->BorderLightColor : CellBorderLightColor, m->VisibleBorders);
      if (const TColor back = GetCellEffectiveColor(m); back != clNone)
        row += Format("\\clcbpat%d", {color_index(back)});
      // Top alignment has no word here, since it is the default of an RTF cell.
      if (m->EffectiveVAlign() == rvcMiddle) row += "\\clvertalc";
      if (m->EffectiveVAlign() == rvcBottom) row += "\\clvertalb";
      if (rvdata) {
        AnsiString extra;
        rvdata->DoSaveRTFExtra(rv_rtfs_CellProps, this, r, c, false, extra);
        row += extra;
      }
      // The last column the cell covers; its right side is the cell's right side. With that column
      // at 100, 50 wide, a spacing of 2 and 15 twips a pixel the edge is 150 * 15 + 15 = 2265.
      const int32_t k = mc + m->ColSpan - 1;
      int32_t right = 0;
      if (k < static_cast<int32_t>(Layout.ColumnLefts.size()))
        right =
            RoundEven((Layout.ColumnLefts[static_cast<size_t>(k)] + Layout.ColumnWidths[static_cast<size_t>(k)]) * T +
                      T * HS / 2);
      // \cellx closes the definition of one cell, so the cell's other words have to stand before
      // it; a word added after it would apply to the next cell.
      row += Format("\\cellx%d", {right});
    }
    // A row of the outermost table: its properties, its cells, "row". A nested row as RTF
    // readers expect it: its cells first, each ended by "nestcell", then its properties in
    // the nested-table destination ended by "nestrow" (a reader that skips the destination
    // still reads every cell's text), and an empty paragraph for readers of no nesting.
    const AnsiString pard = Format("\\pard\\intbl\\itap%d", {level + 1});
    RVFWrite(stream, nested ? pard + "{" : "{" + row + pard + "{");
    // A position covered by a merge from above writes no content but still writes its end mark, or
    // the cells after it would move one place to the left.
    for (int32_t c : positions) {
      RVFWrite(stream, "{");
      if (TRVTableCellData* cell = GetCells(r, c)) {
        // A cell open in its editor: the editor holds its items meanwhile.
        TCustomRVData* doc = cell->GetRVData();
        // The level goes up by one, so a table inside this cell is written in the nested form with
        // a higher \itap.
        doc->SaveRTFToStream(stream, tables->Path, twips, tables->FontTable, tables->FontNumbers,
                             tables->OverrideCounts, tables->ListIds, tables->ColorList, level + 1, clNone, false);
        // A cell that ends with a table comes back to its own level before it ends.
        if (doc->ItemCount() > 0 && doc->GetItem(doc->ItemCount() - 1)->StyleNo == rvsTable)
          RVFWrite(stream, pard + " ");
      }
      RVFWrite(stream, nested ? "\\nestcell}" : "\\cell}");
    }
    if (nested)
      RVFWrite(stream, "}" + pard + "{\\*\\nesttableprops" + row + "\\nestrow}{\\nonesttables\\par}\r\n");
    else
      RVFWrite(stream, "}" + pard + "\\row}\r\n");
  }
  // The table ended its last paragraph: the writer writes no paragraph end (nor a page break
  // of it) before the next item. A table without rows wrote nothing and ended nothing.
  if (rvdata && RowCount() > 0) rvdata->State |= 0x10000;
}

// ---- HTML
// ------------------------------------------------------------------------------------

namespace {
// An empty value means no attribute, which lets callers add optional attributes without a test.
// The quoting follows the save options.
AnsiString Attr(const char* name, const AnsiString& value, uint32_t save_options) {
  if (value.empty()) return AnsiString();
  return Format(" %s=%s", {AnsiString(name), RV_HTMLQuoteAttrValue(value, save_options)});
}
// The length text of a preferred size: empty for 0, a percentage with "%".
AnsiString LengthText(int32_t v) {
  // A stored 120 gives "120" and -50 gives "50%".
  if (v == 0) return AnsiString();
  return v > 0 ? IntToStr(v) : IntToStr(-v) + "%";
}
// A length attribute: a percentage always in double quotes.
AnsiString LengthAttr(const char* name, int32_t v, uint32_t save_options) {
  if (v >= 0) return Attr(name, LengthText(v), save_options);
  return Format(" %s=\"%s\"", {AnsiString(name), LengthText(v)});
}
// Joins declarations with one space. Each part brings its own semicolon, as none is added here.
void AddCSS(AnsiString& s, const AnsiString& part) {
  if (part.empty()) return;
  if (!s.empty()) s += " ";
  s += part;
}
}  // namespace

// Finds the address of a background picture for the page, saving the picture if need be. The
// owner's handler is asked first; if it leaves the default on, the file name is used, and failing
// that the picture is saved. An empty result means no background is written.
AnsiString TRVTableItemInfo::HTMLBackgroundLocation(const TRVBackground* background, const AnsiString& file_name,
                                                    TColor element_color, TCustomRVData* element_doc, int32_t item_no,
                                                    const AnsiString& path, const AnsiString& images_prefix,
                                                    int32_t& image_save_no, TColor current_file_color,
                                                    uint32_t save_options) {
  if (!background || !background->HasVisibleImage() || !host_) return AnsiString();
  // The picture is drawn over the element's own colour, or the page's when the element has none.
  const TColor colour = element_color == clNone ? current_file_color : element_color;
  // Save option 0x1000: a picture that has a file name is named relative to the page.
  auto relative = [&]() -> AnsiString {
    if (file_name.empty() || !(save_options & 0x1000)) return AnsiString();
    // The folder is cut off as plain text, so path needs its closing separator: "out/" and
    // "out/a.png" give "a.png". A name that does not begin with the path is kept whole.
    if (!path.empty() && file_name.compare(0, path.size(), path) == 0) return file_name.substr(path.size());
    return file_name;
  };
  AnsiString location = relative();
  bool do_default = true;
  // The handler receives the relative name as a starting value and may replace it. Its answer
  // counts only if it also turns do_default off; otherwise the location is worked out again below.
  host_->DoHTMLSaveImage(element_doc, item_no, path, colour, location, do_default);
  if (do_default) {
    location = relative();
    if (location.empty())
      location = host_->SavePicture(rvsfHTML, images_prefix, path, image_save_no,
                                    (save_options & rvsoOverrideImages) != 0, colour, background->Image());
  }
  if (location.empty()) return location;
  TRVStyle* style = host_->GetRVStyle();
  return RV_GetHTMLPath(location, save_options, style ? style->DefCodePage : 1250);
}

// Writes the table tag, then rows and cells. Three forms come from two flags: old attributes only,
// attributes plus a style (rvsoForceNonTextCSS without use_css), or mainly styles with use_css.
// The picture counter is passed by reference through backgrounds and cell contents, so numbering
// runs on across the table.
void TRVTableItemInfo::SaveToHTML(TStream& stream, TCustomRVData*, int32_t item_no, const AnsiString&,
                                  const AnsiString& path, const AnsiString& images_prefix, int32_t& image_save_no,
                                  TColor current_file_color, uint32_t save_options, bool use_css) {
  const bool css_mode = use_css || (save_options & rvsoForceNonTextCSS) != 0;
  const bool xhtml = (save_options & rvsoXHTML) != 0;
  // A cell's document is saved as a middle part and never as the first or last, because it lies
  // inside a page that is already open.
  const uint32_t cell_options = (save_options | rvsoMiddleOnly) & ~(rvsoFirstOnly | rvsoLastOnly);
  const int32_t P = CellPadding, CB = CellBorderWidth, B = BorderWidth;
  auto html_color = [&](TColor c) { return RV_GetHTMLColor(c, xhtml); };
  // Inside a style attribute a colour stands bare (a quote there would end the attribute).
  auto css_color = [](TColor c) { return RV_GetHTMLColor(c, false); };
  // Builds the border style of a cell. A null cell stands for one without colours of its own, and
  // the table's cell colours are used.
  auto cell_border_text = [&](const TRVTableCellData* cell) {
    AnsiString s;
    if (!css_mode) return s;
    const TColor color = (cell && cell->BorderColor != clNone) ? cell->BorderColor : CellBorderColor;
    const TColor light = (cell && cell->BorderLightColor != clNone) ? cell->BorderLightColor : CellBorderLightColor;
    // An HTML border attribute above 0 already gives cells a border of 1 pixel, so the width is
    // left out where that is enough. Table 3 with cell 1 writes nothing; table 2 with cell 2
    // writes "2px"; table 0 with cell 1 writes "1px".
    if (!((B == CB && CB <= 1) || (CB == 1 && B > 1))) AddCSS(s, Format("border-width : %dpx;", {CB}));
    if (CB > 0) switch (CellBorderStyle) {
        case rvtbRaised:
          AddCSS(s, "border-style: outset;");
          break;
        case rvtbLowered:
          AddCSS(s, "border-style: inset;");
          break;
        case rvtbColor:
          AddCSS(s, Format("border-color: %s; border-style: solid;", {css_color(color)}));
          break;
        // CSS lists the sides as top, right, bottom, left, so light, main, main, light puts the
        // light colour at top and left, as the RTF border does.
        case rvtbRaisedColor:
          AddCSS(s, Format("border-color : %s %s %s %s; border-style: solid;",
                           {css_color(light), css_color(color), css_color(color), css_color(light)}));
          break;
        case rvtbLoweredColor:
          if (!(color == BorderColor && light == BorderLightColor &&
                (BorderStyle == rvtbRaisedColor || BorderStyle == rvtbLoweredColor)))
            AddCSS(s, Format("border-color : %s %s %s %s; border-style: solid;",
                             {css_color(color), css_color(light), css_color(light), css_color(color)}));
          break;
      }
    return s;
  };
  // Made once and reused for cells that set neither border colour.
  const AnsiString default_cell_style = cell_border_text(nullptr);
  // The cellspacing attribute has one value for both directions, so the two spacings are averaged:
  // 1 and 2 give 1.5, written as 2. A negative average later turns on border-collapse.
  const int32_t cell_spacing = RoundEven((CellVSpacing + CellHSpacing) / 2.0);
  AnsiString open = "<table";
  open += LengthAttr("width", BestWidth, save_options);
  // A zero table border under cell borders: the border attribute keeps the cells' borders and
  // the table's own width goes to zero in its style (one style attribute, written below).
  const bool zero_table_border = css_mode && B <= 0 && CB != 0;
  if (zero_table_border)
    open += " border=" + RV_HTMLIntAttrValue(1, save_options);
  else
    open += " border=" + RV_HTMLIntAttrValue(B, save_options);
  open += Attr("cellpadding", IntToStr(P), save_options);
  if (!use_css) {
    auto color_attr = [&](const char* name, TColor c) {
      return c == clNone ? AnsiString() : Attr(name, html_color(c), save_options);
    };
    // The old attributes name a light and a dark colour; a lowered border swaps the two to turn
    // the light around.
    if (BorderStyle == rvtbColor) open += color_attr("bordercolor", BorderColor);
    if (BorderStyle == rvtbRaisedColor)
      open += color_attr("bordercolorlight", BorderLightColor) + color_attr("bordercolordark", BorderColor);
    if (BorderStyle == rvtbLoweredColor)
      open += color_attr("bordercolorlight", BorderColor) + color_attr("bordercolordark", BorderLightColor);
  }
  open += Attr("cellspacing", IntToStr(cell_spacing), save_options);
  const AnsiString back_location =
      HTMLBackgroundLocation(Background.get(), BackgroundImageFileName, Color, host_, item_no, path, images_prefix,
                             image_save_no, current_file_color, save_options);
  if (!use_css && Color != clNone) open += Attr("bgcolor", html_color(Color), save_options);
  if (!use_css && !back_location.empty()) open += " background=\"" + back_location + "\"";
  if (css_mode) {
    AnsiString style;
    if (zero_table_border) AddCSS(style, "border-width : 0px;");
    if (B > 0) switch (BorderStyle) {
        case rvtbLowered:
          AddCSS(style, "border-style: inset;");
          break;
        // Without use_css the same colour has already gone into the bordercolor attribute.
        case rvtbColor:
          if (use_css) AddCSS(style, Format("border-color: %s; border-style: solid;", {css_color(BorderColor)}));
          break;
        case rvtbRaisedColor:
          AddCSS(style, Format("border-color: %s %s %s %s; border-style: solid;",
                               {css_color(BorderLightColor), css_color(BorderColor), css_color(BorderColor),
                                css_color(BorderLightColor)}));
          break;
        case rvtbLoweredColor:
          AddCSS(style, Format("border-color: %s %s %s %s; border-style: solid;",
                               {css_color(BorderColor), css_color(BorderLightColor), css_color(BorderLightColor),
                                css_color(BorderColor)}));
          break;
        default:
          break;
      }
    if (BackgroundStyle() == rvbsStretched || BackgroundStyle() == rvbsCentered)
      AddCSS(style, "background-position: center center; background-repeat: no-repeat;");
    // Written only with use_css, since otherwise the background attribute above carries the
    // address.
    if (use_css && !back_location.empty()) AddCSS(style, Format("background-image: url('%s');", {back_location}));
    if (Color != clNone) AddCSS(style, Format("background-color: %s;", {css_color(Color)}));
    if (cell_spacing < 0) AddCSS(style, "border-collapse: collapse;");
    if (B > 0) {
      static const char* const kNone[] = {"border-top: none;", "border-right: none;", "border-bottom: none;",
                                          "border-left: none;"};
      // Maps the CSS order top, right, bottom, left to VisibleBorders, which is held as left, top,
      // right, bottom. These declarations must follow border-style, because the later one wins in
      // a style attribute.
      static const int kSide[] = {1, 2, 3, 0};
      for (int i = 0; i < 4; ++i)
        if (!VisibleBorders[kSide[i]]) AddCSS(style, kNone[i]);
    }
    if (!style.empty()) open += " style=\"" + style + "\"";
  }
  RVFWriteLine(stream, open + ">");
  for (int32_t r = 0; r < RowCount(); ++r) {
    RVFWriteLine(
        stream,
        "<tr" + Attr("valign", TableHTMLVAlignNames[static_cast<int>(grid_->GetItem(r)->VAlign)], save_options) + ">");
    for (int32_t c = 0; c < ColCount(); ++c) {
      TRVTableCellData* cell = GetCells(r, c);
      // Positions covered by a merged cell hold no cell and get no tag; the colspan and rowspan of
      // the main cell fill their place.
      if (!cell) continue;
      AnsiString td = "<td";
      if (cell->ColSpan != 1) td += Attr("colspan", IntToStr(cell->ColSpan), save_options);
      if (cell->RowSpan != 1) td += Attr("rowspan", IntToStr(cell->RowSpan), save_options);
      // XHTML with CSS gives the sizes in the style further down instead.
      if (!(use_css && xhtml)) {
        td += LengthAttr("width", cell->BestWidth, save_options);
        td += LengthAttr("height", cell->BestHeight, save_options);
      }
      if (cell->VAlign != rvcVDefault)
        td += Attr("valign", TableHTMLVAlignNames[static_cast<int>(cell->VAlign)], save_options);
      // Item number -1 tells the handler that the picture belongs to the cell itself and not to an
      // item in it.
      const AnsiString cell_back =
          HTMLBackgroundLocation(cell->Background.get(), cell->BackgroundImageFileName, GetCellEffectiveColor(cell),
                                 cell, -1, path, images_prefix, image_save_no, current_file_color, save_options);
      // Compared as written text, so two colour values that come out the same in HTML do not
      // repeat the table's colour.
      if (!use_css && cell->Color != clNone && html_color(cell->Color) != html_color(Color))
        td += Attr("bgcolor", html_color(cell->Color), save_options);
      if (!use_css && !cell_back.empty()) td += " background=\"" + cell_back + "\"";
      if (css_mode) {
        AnsiString style = (cell->BorderColor == clNone && cell->BorderLightColor == clNone) ? default_cell_style
                                                                                             : cell_border_text(cell);
        if (cell->Background && cell->Background->HasVisibleImage()) {
          if (cell->BackgroundStyle() == rvbsStretched || cell->BackgroundStyle() == rvbsCentered)
            AddCSS(style, "background-position: center center; background-repeat: no-repeat;");
          else if (BackgroundStyle() == rvbsStretched || BackgroundStyle() == rvbsCentered)
            AddCSS(style, "background-position: left top; background-repeat: repeat;");
          if (use_css && !cell_back.empty()) AddCSS(style, Format("background-image: url('%s');", {cell_back}));
        }
        if (CB > 0) {
          static const char* const kNone[] = {"border-top: none;", "border-right: none;", "border-bottom: none;",
                                              "border-left: none;"};
          static const int kSide[] = {1, 2, 3, 0};
          for (int i = 0; i < 4; ++i)
            if (!cell->VisibleBorders[kSide[i]]) AddCSS(style, kNone[i]);
        }
        if (cell->Color != Color && cell->Color != clNone)
          AddCSS(style, Format("background-color: %s;", {css_color(cell->Color)}));
        if (use_css && xhtml) {
          // A CSS length needs its unit (a browser drops a bare number): pixels, or percent.
          auto css_length = [](int32_t v) { return v > 0 ? LengthText(v) + "px" : LengthText(v); };
          if (!LengthText(cell->BestWidth).empty()) AddCSS(style, "width: " + css_length(cell->BestWidth) + ";");
          if (!LengthText(cell->BestHeight).empty()) AddCSS(style, "height: " + css_length(cell->BestHeight) + ";");
        }
        if (!style.empty()) td += " style=\"" + style + "\"";
      }
      RVFWrite(stream, td + ">");
      // An empty cell gets a line break so that browsers give it a line of height.
      if (!cell->StoredDocumentHasContent(true)) {
        RVFWriteLine(stream, "<br" + RV_HTMLEmptyTagEnd(save_options) + ">");
      } else {
        // The cell's content lies on the cell's own colour (or what shows through it): pictures
        // drawn for the page (bullets, transparent parts) are drawn on it.
        TColor cur = GetCellEffectiveColor(cell);
        if (cur == clNone) cur = current_file_color;
        TCustomRVData* doc = cell->GetRVData();
        if (use_css)
          doc->SaveHTMLToStreamEx(stream, path, "", images_prefix, "", "", "", cell_options, cur, cur,
                                  image_save_no, 0, 0, 0, 0, nullptr);
        else
          doc->SaveHTMLToStream(stream, path, "", images_prefix, cell_options, cur, image_save_no, 0, 0, 0, 0,
                                nullptr);
      }
      RVFWriteLine(stream, "</td>");
    }
    RVFWriteLine(stream, "</tr>");
  }
  RVFWriteLine(stream, "</table>");
}

// ---- Text
// --------------------------------------------------------------------------------------

AnsiString TRVTableItemInfo::AsText(int32_t line_width, TCustomRVData* rvdata, const AnsiString&,
                                    const AnsiString& path, bool text_only, bool unicode) {
  AnsiString row_sep = TextRowSeparator, col_sep = TextColSeparator;
  if (unicode) {
    TRVStyle* s = rvdata ? rvdata->GetRVStyle() : nullptr;
    const uint32_t cp = s ? s->DefCodePage : 1250;
    // The separators are converted so that they match the Unicode text of the cells; plain
    // one-byte separators among it would shift what follows. Code page 1250 is used when there is
    // no style.
    row_sep = RVU_AnsiToUnicode(cp, row_sep);
    col_sep = RVU_AnsiToUnicode(cp, col_sep);
  }
  TMemoryStream m;
  for (int32_t r = 0; r < RowCount(); ++r) {
    for (int32_t c = 0; c < ColCount(); ++c) {
      if (TRVTableCellData* cell = GetCells(r, c))
        cell->GetRVData()->SaveTextToStream(path, m, line_width, false, text_only, unicode, false);
      // Written even when the position holds no cell, so a merged cell does not move later
      // columns. The column separator stands between cells only, while the row separator ends the
      // last row too: with "|" and ";" a 2 by 2 table gives a|b;c|d;
      if (c < ColCount() - 1) RVFWrite(m, col_sep);
    }
    RVFWrite(m, row_sep);
  }
  return AnsiString(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

}  // namespace pelvar
