// The rows a station was given: in a delivery of this practice marked by this version's
// finishing, a station row that the station neither added (its journal says so) nor got
// carried to it alone (a key from the delivery's carried keys up) is main's row under
// main's key, whatever the station changed in it since, its natural key included.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "platform/sysutils.h"

namespace pelvar {

class TDMMeldrun;

struct TGivenRows {
  // Per table (upper case), the lowest key the delivery's carried rows took.
  std::map<AnsiString, int32_t> CarriedFrom;
  // The rows the station's journal says it added since (table upper case, key).
  std::set<std::pair<AnsiString, int32_t>> Inserted;
  // The end of main's journal when the delivery was made (0: not known): main's own edits
  // since are its journal rows above it.
  int64_t MainJournalEnd = 0;

  // The station's row of table under key is a row main gave it.
  bool IsGiven(const AnsiString& table, int32_t key) const;
  // Main's journal (the data module's Dst) records a change of main's row of table under
  // key since the delivery was made (false when that cannot be told).
  bool MainChanged(TDMMeldrun& dm, const AnsiString& table, int32_t key) const;
};

}  // namespace pelvar
