// The carrying of the rows a station keeps marked after its play-in (they did not arrive
// in main) into the station's result, so that the next round plays them again. The
// result is the harmonised data (main's keys) plus the station's own tables, open as
// the data module's Dst; the station database, played, is its Src.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/sysutils.h"

namespace pelvar {

class TDMMeldrun;
class TIB_Connection;

// A kept row that is not carried: it names a row the result does not hold (main deleted
// it, or it was left out itself), so it can never arrive; or writing it into the result
// failed. Row: its values as "COLUMN=value, ..."; Key: its station key as "COLUMN =
// value"; Column and Parent: the reference and the table it names (empty for a write
// that failed); Reason: why, in Czech; Error: the database's own text of the failed
// write (empty otherwise).
struct TLeftOutRow {
  AnsiString Table, Row, Column, Parent, Reason, Key, Error;
};

// The tables of the station database (Src) that hold rows it keeps: marked rows of a
// table whose marks the play-in clears, and marked departments, workplaces and users
// that got no main key. Parents before children.
std::vector<AnsiString> KeptRowTables(TDMMeldrun& dm);
// The same through open connections of the caller's own to the station database and to
// the result (a thread of its own searches while the window answers).
std::vector<AnsiString> KeptRowTables(TIB_Connection* station, TIB_Connection* result);

// Progress of the carrying: the table being carried, its number and the count of tables.
using TCarryProgress = std::function<void(int32_t number, int32_t count, const AnsiString& table)>;

// Writes the rows station keeps, marked, into the result (Dst): a changed row the result
// holds under the same key and natural key (or, lacking a natural key, under the same
// key) is the station's version of it and replaces it; any other row takes a new key
// from the result's generator. References follow the rows they name into the result
// (rows carried here, the parents' keys the play-in gave, parents found by their codes);
// each new key is recorded as the station's key mapping, so that the station's journal
// follows it too. A row whose write fails (the database refuses it) is left out with the
// database's text, and so are the rows that name it; the others are still carried. tables: as KeptRowTables gave them (empty: read again). The result's
// journal triggers, in state journal_triggers (0 off), are off while it writes. The rows left out, which the
// caller lists for the user.
// held: the station's rows the play-in held because their codes could not be told apart
// (table, main key): each replaces main's row of its key in the result, whatever its code,
// so that the next round finds it by that key; where its code stands on another row of
// the result that is not held too, it keeps main's code there, so that no code stands
// twice.
// own_keys_from (if given): per table (upper case), the lowest key the result's own
// generator gave a carried row, whether or not it differs from the row's station key: the
// keys from there up are none of main's.
std::vector<TLeftOutRow> CarryKeptRows(TDMMeldrun& dm, int32_t station, const std::vector<AnsiString>& tables,
                                       int32_t journal_triggers, const TCarryProgress& progress,
                                       const std::map<AnsiString, std::map<int32_t, AnsiString>>& held = {},
                                       std::map<AnsiString, int32_t>* own_keys_from = nullptr);

}  // namespace pelvar
