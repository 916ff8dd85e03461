/*
 * Brings a framework parameter list into line with the parameter names of an SQL text, and writes
 * single parameter or field values into engine columns. The parsed names go into REZMergeParams,
 * which first settles the wanted list apart from Params and then reorders Params in place, so that
 * a parameter found again by name keeps its object. The two assign functions choose a typed reader
 * and writer by the source's data type. They test for null first and, small integers from a
 * parameter aside, compare before writing, so that an equal column is left alone.
 */
#include "dbadapters/REZDataset_params.h"

#include <cmath>
#include <memory>

#include "dbclient/IB_Header.h"
#include "dbengine/IB_Components_columns.h"
#include "dbengine/IB_Components_rows.h"
#include "dbengine/IB_Parse.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// A name shorter than Prefix is compared whole and so does not match; substr from position 0
// accepts a length beyond the end.
bool HasPrefix(const AnsiString& Name, const char* Prefix) {
  return AnsiSameText(Name.substr(0, std::char_traits<char>::length(Prefix)), Prefix);
}

// Looks only at the entries in front of Before. Given an entry's own index, it tells whether the
// same name occurs earlier; given the list's size, it searches the whole list.
int32_t IndexOfName(const std::vector<std::unique_ptr<TParam>>& List, const AnsiString& Name,
                    size_t Before) {
  for (size_t i = 0; i < Before && i < List.size(); ++i)
    if (AnsiSameText(List[i]->Name(), Name)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

std::vector<AnsiString> REZParseParamNames(const AnsiString& SQL) {
  std::vector<AnsiString> names;
  AnsiString server_sql;
  int32_t comment_chars = 0;
  // Of the parser's results only the names are used; server_sql and comment_chars just receive the
  // other two.
  ParseSQLParams(SQL, &names, nullptr, server_sql, ':', false, comment_chars, false);
  return names;
}

bool REZMergeParams(TParams& Params, const std::vector<AnsiString>& Names,
                    int32_t StatementParamCount, bool WithOutputs,
                    const std::vector<AnsiString>& OutputNames) {
  std::vector<std::unique_ptr<TParam>> fresh;
  for (const AnsiString& n : Names) {
    auto p = std::make_unique<TParam>(nullptr, ptInput);
    p->SetName(n);
    fresh.push_back(std::move(p));
  }
  // Runs from the back, so an erase does not shift the entries still to be visited and the last
  // repeat goes first. The size is read anew at each step: A, B, A with a count of 2 loses the A
  // at index 2, after which the sizes agree and the rest stays.
  for (size_t i = fresh.size(); i-- > 0;) {
    const AnsiString& n = fresh[i]->Name();
    if (HasPrefix(n, "RBEG_") || HasPrefix(n, "REND_") || HasPrefix(n, "OLNK_")) {
      fresh.erase(fresh.begin() + static_cast<ptrdiff_t>(i));
    } else if (static_cast<int32_t>(fresh.size()) != StatementParamCount &&
               IndexOfName(fresh, n, i) >= 0) {
      fresh.erase(fresh.begin() + static_cast<ptrdiff_t>(i));
    }
  }
  bool outputs = false;
  if (WithOutputs) {
    // A name already among the inputs becomes input-output. A name found in neither list is
    // appended after the inputs; one that Params already holds is not created a second time.
    for (const AnsiString& f : OutputNames) {
      const int32_t at = IndexOfName(fresh, f, fresh.size());
      if (at >= 0) {
        if (fresh[static_cast<size_t>(at)]->ParamType() == ptInput)
          fresh[static_cast<size_t>(at)]->SetParamType(ptInputOutput);
      } else if (Params.FindParam(f) == nullptr) {
        auto p = std::make_unique<TParam>(nullptr, ptOutput);
        p->SetName(f);
        fresh.push_back(std::move(p));
      }
    }
    outputs = true;
  }
  // Both ways out end the update: the handler below calls EndUpdate before it rethrows.
  Params.BeginUpdate();
  try {
    const int32_t n = static_cast<int32_t>(fresh.size());
    // Before step i, positions 0 to i-1 of Params already stand in their final order. With Params
    // A, B and wanted B, C: B moves from 1 to 0, C is inserted at 1, and A is pushed to the tail
    // at 2.
    for (int32_t i = 0; i < n; ++i) {
      TParam* p = fresh[static_cast<size_t>(i)].get();
      // The kept parameter of that name among those not placed yet (a repeated name
      // finds its own one, not the one placed before).
      int32_t at = -1;
      for (int32_t k = i; k < Params.Count() && at < 0; ++k)
        if (AnsiSameText(Params.Items(k)->Name(), p->Name())) at = k;
      if (at < 0) {
        Params.Insert(i, std::move(fresh[static_cast<size_t>(i)]));
        continue;
      }
      if (at != i) Params.Move(at, i);
      TParam* kept = Params.Items(i);
      // Once no outputs are asked for, a kept input-output parameter is a plain input again.
      if (!outputs && kept->ParamType() == ptInputOutput) kept->SetParamType(ptInput);
    }
    int32_t kept = 0;
    // Clears the tail behind the n placed parameters from the end, where kept counts the outputs
    // left standing. With n = 2 and a tail of input A and output R, R is kept, then A at index 4 -
    // 1 - 1 = 2 is deleted, and 3 = 2 + 1 ends the loop.
    while (Params.Count() > n + kept) {
      TParam* last = Params.Items(Params.Count() - 1 - kept);
      if (last->ParamType() == ptOutput) {
        ++kept;
      } else if (last->ParamType() == ptInputOutput) {
        // Its name has gone from the inputs, so just the output half remains.
        last->SetParamType(ptOutput);
        ++kept;
      } else {
        Params.Delete(Params.Count() - 1 - kept);
      }
    }
  } catch (...) {
    Params.EndUpdate();
    throw;
  }
  Params.EndUpdate();
  return outputs;
}

void REZAssignParamToColumn(const TParam* Param, TIB_Column* Column) {
  // The value is read in place: TParam's readers give the value's own conversion when it
  // is neither Null nor Unassigned (the parameter's null), and a text value as it is.
  const Variant& value = Param->ValueRef();
  if (value.IsNull() || value.IsEmpty()) {
    if (!Column->GetIsNull()) Column->SetIsNull(true);
  } else {
    switch (Param->DataType()) {
      case ftString: case ftBlob: case ftMemo: case ftLargeint: {
        // A text value is compared where it lies; it is copied before any handler of the
        // column can run (one could assign the parameter), as the value was read before.
        // A text column's writer takes its own copy before its handlers run, or reads the
        // text only before any handler.
        AnsiString held;
        const AnsiString* v = value.StringIf();
        if (v == nullptr || Column->OnGetText) {
          held = v == nullptr ? Param->AsString() : *v;
          v = &held;
        }
        // Null is tested first: a value equal to whatever a null column reads as must still be
        // written.
        if (Column->GetIsNull() || !ColumnAsStringEquals(Column, *v)) {
          if (v != &held && !IsTextColumn(Column)) {
            held = *v;
            v = &held;
          }
          Column->SetAsString(*v);
        }
        break;
      }
      case ftSmallint: case ftWord:
        Column->SetAsInteger(value.AsInteger());
        break;
      case ftInteger: case ftAutoInc: {
        const int32_t v = value.AsInteger();
        if (Column->GetIsNull() || Column->GetAsInteger() != v) Column->SetAsInteger(v);
        break;
      }
      case ftBoolean: {
        // The column's base type decides the form of the truth value: true becomes "T" in a text
        // column, true in a boolean one and 1 in the others.
        const int16_t base = Column->BaseType();
        if (base == SQL_VARYING || base == SQL_TEXT) {
          const AnsiString v = value.AsBoolean() ? "T" : "F";
          if (Column->GetIsNull() || !ColumnAsStringEquals(Column, v)) Column->SetAsString(v);
        } else if (base == SQL_BOOLEAN || base == 590) {
          // A column of the server's own boolean type takes the truth value, not 1 or 0.
          const bool v = value.AsBoolean();
          if (Column->GetIsNull() || Column->GetAsBoolean() != v) Column->SetAsBoolean(v);
        } else {
          const int32_t v = value.AsBoolean() ? 1 : 0;
          if (Column->GetIsNull() || Column->GetAsInteger() != v) Column->SetAsInteger(v);
        }
        break;
      }
      case ftFloat: case ftCurrency: {
        // The comparison is exact, without a tolerance, so the smallest difference is written.
        const double v = value.AsDouble();
        if (Column->GetIsNull() || Column->GetAsDouble() != v) Column->SetAsDouble(v);
        break;
      }
      case ftBCD: {
        const Currency v = value.AsCurrency();
        if (Column->GetIsNull() || Column->GetAsCurrency() != v) Column->SetAsCurrency(v);
        break;
      }
      case ftDate: {
        const TDateTime v = value.AsDateTime();
        if (Column->GetIsNull() || Column->GetAsDate() != v) Column->SetAsDate(v);
        break;
      }
      case ftTime: case ftDateTime: {
        const TDateTime v = value.AsDateTime();
        if (Column->GetIsNull() || Column->GetAsDateTime() != v) Column->SetAsDateTime(v);
        break;
      }
      default: {
        const Variant v = Param->Value();
        if (Column->GetIsNull() || !VarSameValue(Column->GetAsVariant(), v)) Column->SetAsVariant(v);
      }
    }
  }
  // Copied last and for null values too, so the column ends with the parameter's own bound state
  // whatever the writes above did to it.
  Column->Bound = Param->Bound();
}

// Leaves the column's Bound flag to the caller; TREZDataset::AssignParamFromMaster clears it
// afterwards.
void REZAssignFieldToColumn(const TField* Field, TIB_Column* Column) {
  if (Field->IsNull()) {
    if (!Column->GetIsNull()) Column->SetIsNull(true);
    return;
  }
  const bool was_null = Column->GetIsNull();
  switch (Field->DataType()) {
    case ftString: case ftBlob: case ftMemo: case ftLargeint: {
      const AnsiString v = Field->AsString();
      if (was_null || Column->GetAsString() != v) Column->SetAsString(v);
      break;
    }
    case ftSmallint: case ftBoolean: {
      const int16_t v = static_cast<int16_t>(Field->DataType() == ftBoolean ? (Field->AsBoolean() ? 1 : 0)
                                                                           : Field->AsInteger());
      if (was_null || Column->GetAsSmallint() != v) Column->SetAsSmallint(v);
      break;
    }
    case ftWord: {
      // Unsigned 16 bits: a value above 32767 stays positive.
      const int32_t v = static_cast<uint16_t>(Field->AsInteger());
      if (was_null || Column->GetAsInteger() != v) Column->SetAsInteger(v);
      break;
    }
    case ftInteger: case ftAutoInc:
      if (was_null || Column->GetAsInteger() != Field->AsInteger()) Column->SetAsInteger(Field->AsInteger());
      break;
    case ftFloat: case ftCurrency:
      if (was_null || Column->GetAsDouble() != Field->AsFloat()) Column->SetAsDouble(Field->AsFloat());
      break;
    case ftBCD:
      if (was_null || Column->GetAsCurrency() != Field->AsCurrency()) Column->SetAsCurrency(Field->AsCurrency());
      break;
    case ftDate: {
      // The time of day is cut off, 45000.75 becoming 45000, so that two moments of one day count
      // as the same date.
      const TDateTime d = std::trunc(Field->AsDateTime());
      if (was_null || Column->GetAsDate() != d) Column->SetAsDate(d);
      break;
    }
    case ftTime: case ftDateTime:
      if (was_null || Column->GetAsDateTime() != Field->AsDateTime()) Column->SetAsDateTime(Field->AsDateTime());
      break;
    default: {
      const Variant v = Field->AsVariant();
      if (was_null || !VarSameValue(Column->GetAsVariant(), v)) Column->SetAsVariant(v);
    }
  }
}

}  // namespace pelvar
