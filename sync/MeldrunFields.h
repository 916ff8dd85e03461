// Small field helpers that the play-in's table rules share.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "platform/db.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

namespace pelvar::play {

// Trim of a text the caller gives up: trimmed in place, so that a text without blanks
// around it (most are) is returned as it is instead of copied.
inline AnsiString TrimTaken(AnsiString text) {
  const std::string_view kept = TrimmedView(text);
  if (kept.size() != text.size()) {
    const size_t lead = size_t(kept.data() - text.data());
    text.erase(lead + kept.size());
    text.erase(0, lead);
  }
  return text;
}

// Whether the field is the named column (names compare as the server does, without case).
inline bool Is(TField* field, std::string_view name) { return AnsiSameText(field->FieldName(), name); }

// The field's text without trailing blanks; "" for Null.
inline AnsiString Str(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  if (f->IsNull()) return AnsiString();
  // Trimmed in place: most texts have no blanks around them and are returned as read.
  return TrimTaken(f->AsString());
}

// A code a row names its parent by, as it stands (the look-ups try it so before they try
// it without its blanks: main may hold " X1" and "X1" as two rows); "" for Null or a code
// of blanks alone.
inline AnsiString Code(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  if (f->IsNull()) return AnsiString();
  AnsiString text = f->AsString();
  return TrimmedView(text).empty() ? AnsiString() : text;
}

// A date of a natural key as "dd.mm.yyyy"; "" for Null or a field the table lacks.
inline AnsiString DayText(TDataSet* d, const char* field) {
  TField* f = d->FindField(field);
  return f == nullptr || f->IsNull() ? AnsiString() : FormatDateTime("dd.mm.yyyy", f->AsDateTime());
}

// A time of a natural key as the database casts it to text, to the tenth of a millisecond
// the database keeps: "10:20:30.1234" (13 characters); "" for Null.
inline AnsiString TimeText(TField* f) {
  if (f->IsNull()) return AnsiString();
  const double v = f->AsDateTime();
  int64_t units = std::llround(std::fabs(v - std::trunc(v)) * 864000000.0);
  if (units >= 864000000) units = 863999999;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%04d", static_cast<int>(units / 36000000),
                static_cast<int>(units / 600000 % 60), static_cast<int>(units / 10000 % 60),
                static_cast<int>(units % 10000));
  return buf;
}

// A natural key made of several texts: each part without its trailing blanks (as snvl
// gives it), the parts joined by the unit separator, which no code or name holds, so that
// parts that read alike run together ("A" and "BC", "AB" and "C") stay two keys. The
// look-up lists join their parts alike in SQL with kKeyJoin.
constexpr const char* kKeyJoin = "||ascii_char(31)||";
inline AnsiString KeyParts(std::initializer_list<AnsiString> parts) {
  AnsiString key;
  bool first = true;
  for (const AnsiString& part : parts) {
    if (!first) key += AnsiString("\x1f");
    key += TrimRight(part);
    first = false;
  }
  return key;
}

}  // namespace pelvar::play
