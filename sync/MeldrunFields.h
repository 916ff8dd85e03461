// Small field helpers that the play-in's table rules share.
#pragma once

#include <initializer_list>

#include "platform/db.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

namespace pelvar::play {

// Whether the field is the named column (names compare as the server does, without case).
inline bool Is(TField* field, std::string_view name) { return AnsiSameText(field->FieldName(), name); }

// The field's text without trailing blanks; "" for Null.
inline AnsiString Str(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  return f->IsNull() ? AnsiString() : Trim(f->AsString());
}

// A date of a natural key as "dd.mm.yyyy"; "" for Null or a field the table lacks.
inline AnsiString DayText(TDataSet* d, const char* field) {
  TField* f = d->FindField(field);
  return f == nullptr || f->IsNull() ? AnsiString() : FormatDateTime("dd.mm.yyyy", f->AsDateTime());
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
