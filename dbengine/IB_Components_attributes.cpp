// Column display settings: labels, widths, edit masks, and the setters that write a
// changed setting back into the statement's Fields lists.
#include <algorithm>
#include <vector>

#include "dbengine/IB_Components_rows.h"
#include "dbengine/IB_Parse.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// "-" shows nothing, "/-" shows a dash; anything else is the label itself.
bool DecodeLabel(const AnsiString& Label, AnsiString& Text) {
  if (Label.empty()) return false;
  if (Label == "-") {
    Text.clear();
  } else if (Label == "/-") {
    Text = "-";
  } else {
    Text = Label;
  }
  return true;
}

AnsiString EncodeLabel(const AnsiString& Label) {
  if (Label.empty()) return "-";
  if (Label == "-") return "/-";
  return Label;
}

// Replaces every occurrence of Pattern, any case, by Replacement.
AnsiString ReplaceAnyCase(const AnsiString& Text, const AnsiString& Pattern,
                          const AnsiString& Replacement) {
  return StringReplace(Text, Pattern, Replacement, TReplaceFlags{rfReplaceAll, rfIgnoreCase});
}

// Removes the first occurrence of Part from Text; false when there is none.
void RemoveFirst(AnsiString& Text, const AnsiString& Part) {
  const size_t at = Text.find(Part);
  if (at != AnsiString::npos) Text.erase(at, Part.size());
}

}  // namespace

bool TIB_RowOwner::ColumnIsAttributeSet(const TIB_Column* Column,
                                        const AnsiString& Keyword) const {
  AnsiString value;
  return GetColumnAttribute(Column, Keyword, value);
}

// --- Labels and widths ---------------------------------------------------------------------

AnsiString TIB_Column::GetDisplayLabel() const {
  AnsiString text;
  if (DecodeLabel(DisplayLabel, text)) return text;
  AnsiString alias = GetAliasName();
  if (IsQuoted(alias, '"')) return StripQuotes(alias);
  std::replace(alias.begin(), alias.end(), '_', ' ');
  return alias;
}

AnsiString TIB_Column::GetGridDisplayLabel() const {
  AnsiString text;
  if (DecodeLabel(GridLabel, text)) return text;
  return GetDisplayLabel();
}

AnsiString TIB_Column::GetGridDisplayName() const {
  AnsiString text;
  if (DecodeLabel(GridLabel, text)) return text;
  return GetDisplayName();
}

int32_t TIB_Column::CalcWidth(bool ForGrid) {
  const AnsiString name = ForGrid ? GetGridDisplayName() : GetDisplayName();
  const auto name_len = static_cast<int32_t>(Trim(name).size());
  const int16_t t = BaseType();
  const int32_t data_len =
      (t == SQL_TIMESTAMP || t == SQL_QUAD || t == SQL_INT64) ? 16 : GetSQLLen();
  return std::clamp(8 * std::max(name_len, data_len), 70, 200);
}

int32_t TIB_Column::GetDisplayWidth() { return DisplayWidth >= 0 ? DisplayWidth : CalcWidth(true); }

// --- Edit mask ----------------------------------------------------------------------------------

AnsiString TIB_Column::GetEditMask() const {
  if (EditMask.empty() && !IsDateTime) return {};
  const TFormatSettings& fs = FormatSettings();
  if (!EditMask.empty()) {
    AnsiString mask = ReplaceAnyCase(EditMask, "%d", AnsiString(1, fs.DateSeparator));
    return ReplaceAnyCase(mask, "%t", AnsiString(1, fs.TimeSeparator));
  }
  if (!IsDateTime) return {};
  if (GetDateOnly()) {
    const AnsiString sep(1, fs.DateSeparator);
    AnsiString rest = AnsiUpperCase(date_format_);
    RemoveFirst(rest, "DD" + sep);
    RemoveFirst(rest, "D" + sep);
    RemoveFirst(rest, "MM" + sep);
    RemoveFirst(rest, "M" + sep);
    RemoveFirst(rest, "YY");
    RemoveFirst(rest, "YY");
    if (rest.empty()) return "!99" + sep + "99" + sep + "9999;1; ";
    return {};
  }
  if (GetTimeOnly()) {
    const AnsiString sep(1, fs.TimeSeparator);
    return "!99" + sep + "99" + sep + "99;1; ";
  }
  return {};
}

// --- Masked texts ---------------------------------------------------------------------------------

namespace {

// One place of an edit mask: an input place, or a literal character.
struct MaskPlace {
  bool input;
  char literal;
};

struct ParsedMask {
  std::vector<MaskPlace> places;
  bool keep_literals = true;
  bool from_right = false;
};

ParsedMask ParseMask(const AnsiString& Mask) {
  // The fields are separated by semicolons that no backslash escapes: the mask, whether
  // the text keeps the literals ("0": it does not) and the blank character.
  std::vector<AnsiString> fields(1);
  for (size_t i = 0; i < Mask.size(); ++i) {
    if (Mask[i] == '\\' && i + 1 < Mask.size()) {
      fields.back() += Mask.substr(i, 2);
      ++i;
    } else if (Mask[i] == ';' && fields.size() < 3) {
      fields.emplace_back();
    } else {
      fields.back() += Mask[i];
    }
  }
  ParsedMask m;
  if (fields.size() > 1 && !fields[1].empty() && fields[1][0] == '0') m.keep_literals = false;
  const TFormatSettings& fs = FormatSettings();
  const AnsiString& body = fields[0];
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    switch (c) {
      case '\\':
        if (i + 1 < body.size()) m.places.push_back({false, body[++i]});
        break;
      case '!': m.from_right = true; break;
      case '>':
      case '<': break;  // case directives take no place
      case 'L': case 'l': case 'A': case 'a': case 'C': case 'c': case '0': case '9': case '#':
        m.places.push_back({true, 0});
        break;
      case ':': m.places.push_back({false, fs.TimeSeparator}); break;
      case '/': m.places.push_back({false, fs.DateSeparator}); break;
      default: m.places.push_back({false, c}); break;
    }
  }
  return m;
}

}  // namespace

AnsiString FormatMaskText(const AnsiString& EditMask, const AnsiString& Value) {
  const ParsedMask m = ParseMask(EditMask);
  const size_t n = m.places.size();
  // The characters that go into the places, in order; with the literals kept, every
  // place takes the text's character at its own position.
  const size_t wanted = m.keep_literals ? n : static_cast<size_t>(std::count_if(m.places.begin(), m.places.end(), [](const MaskPlace& p) { return p.input; }));
  AnsiString text = Value;
  AnsiString extra;
  if (text.size() > wanted) {
    // What does not fit stays beside the mask's text.
    if (m.from_right) {
      extra = text.substr(0, text.size() - wanted);
      text.erase(0, text.size() - wanted);
    } else {
      extra = text.substr(wanted);
      text.resize(wanted);
    }
  }
  const size_t pad = wanted - text.size();
  AnsiString out;
  out.reserve(n + extra.size());
  size_t next = 0;  // the next place that takes a character
  for (size_t k = 0; k < n; ++k) {
    const MaskPlace& p = m.places[k];
    if (!p.input && !m.keep_literals) {
      out += p.literal;
      continue;
    }
    // Places before the text (from the right) or after it (from the left) stay blank.
    const size_t slot = next++;
    const bool blank = m.from_right ? slot < pad : slot >= text.size();
    if (!p.input) {
      out += p.literal;
    } else {
      out += blank ? ' ' : text[m.from_right ? slot - pad : slot];
    }
  }
  return m.from_right ? extra + out : out + extra;
}

AnsiString TIB_Column::GetMaskEmptyText() const { return FormatMaskText(GetEditMask(), AnsiString()); }

AnsiString TIB_Column::FormatMasked(const AnsiString& Text) const {
  if (!DisplayFormat.empty()) return FormatMaskText(DisplayFormat, Text);
  const AnsiString mask = GetEditMask();
  if (!mask.empty()) return FormatMaskText(mask, Text);
  return Text;
}

// --- Setters --------------------------------------------------------------------------------------

namespace {

// Writes Value as the column's entry of list Which of its statement; without such a list
// the column takes the setting itself through Apply.
template <class ApplyFn>
void WriteSetting(TIB_Column* Column, int32_t Which, const AnsiString& Value, ApplyFn Apply) {
  TIB_RowOwner* owner = Column->Row()->Statement();
  TIB_StringList* list = owner->ColumnPropertyList(Which);
  if (list == nullptr) {
    Apply();
    return;
  }
  owner->SetColumnListValue(Column, list, Value);
}

const char* const kTrimmingNames[] = {"NONE",  "CNONE",  "ALL",   "CALL",     "BOTH",
                                      "CBOTH", "LEFT",   "CLEFT", "RIGHT",    "CRIGHT",
                                      "SENTENCE", "CSENTENCE"};

}  // namespace

void TIB_Column::SetAlignment(uint8_t Value) {
  if (Value == Alignment) return;
  static const char* const names[] = {"LEFT", "RIGHT", "CENTER"};
  WriteSetting(this, clAlignment, names[std::min<uint8_t>(Value, 2)], [&] { Alignment = Value; });
}

void TIB_Column::SetCharCase(TIB_CharCase Value) {
  if (Value == CharCase) return;
  const char* text = Value == ccUpper ? "UPPER" : Value == ccLower ? "LOWER"
                   : Value == ccProper ? "PROPER" : "NORMAL";
  WriteSetting(this, clCharCase, text, [&] { CharCase = Value; });
}

void TIB_Column::SetDisplayFormat(const AnsiString& Value) {
  if (Value == DisplayFormat) return;
  WriteSetting(this, clDisplayFormat, Value, [&] { DisplayFormat = Value; });
}

void TIB_Column::SetDisplayLabel(const AnsiString& Value) {
  const AnsiString encoded = EncodeLabel(Value);
  if (encoded == DisplayLabel) return;
  WriteSetting(this, clDisplayLabel, encoded, [&] { DisplayLabel = encoded; });
}

void TIB_Column::SetGridDisplayLabel(const AnsiString& Value) {
  const AnsiString encoded = EncodeLabel(Value);
  if (encoded == GridLabel) return;
  WriteSetting(this, clGridLabel, encoded, [&] { GridLabel = encoded; });
}

void TIB_Column::SetGridTitleHint(const AnsiString& Value) {
  if (Value == GridTitleHint) return;
  WriteSetting(this, clGridTitleHint, Value, [&] { GridTitleHint = Value; });
}

void TIB_Column::SetDisplayWidth(int32_t Value) {
  if (Value == DisplayWidth) return;
  if (Value == GetDefaultWidth()) {
    // The default width is no setting of its own: the entry goes.
    WriteSetting(this, clDisplayWidth, AnsiString(), [] {});
    DisplayWidth = -1;
    return;
  }
  WriteSetting(this, clDisplayWidth, IntToStr(static_cast<int64_t>(Value)),
               [&] { DisplayWidth = Value; });
}

void TIB_Column::SetEditMask(const AnsiString& Value) {
  if (Value == EditMask) return;
  WriteSetting(this, clEditMask, Value, [&] { EditMask = Value; });
}

void TIB_Column::SetTrimming(TIB_ColumnTrimming Value) {
  if (Value == Trimming) return;
  // The column takes the mode at once; the statement writes its list without applying
  // the lists again.
  Trimming = Value;
  WriteSetting(this, clTrimming, kTrimmingNames[Value], [] {});
}

void TIB_Column::SetVisible(bool Value) {
  if (Value == Visible) return;
  WriteSetting(this, clVisible, Value ? AnsiString() : AnsiString("FALSE"),
               [&] { Visible = Value; });
}

void TIB_Column::SetIndex(int32_t Position) {
  const int32_t count = row_->ColumnCount();
  if (count == 0) return;
  Position = std::clamp(Position, 0, count - 1);
  const int32_t current = GetIndex();
  if (current < 0 || current == Position) return;
  row_->MoveColumn(current, Position);
  if (row_->RowType() == rtFields && row_->Statement()->GetLayoutLevel() == 0) {
    row_->Statement()->ColumnIndexChanged();
  }
}

}  // namespace pelvar
