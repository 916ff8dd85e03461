// The rows a station was given: in a delivery of this practice marked by this version's
// finishing, a station row that the station neither added (its journal says so) nor got
// carried to it alone (a key from the delivery's carried keys up) is main's row under
// main's key, whatever the station changed in it since, its natural key included.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/sysutils.h"

namespace pelvar {

class TDMMeldrun;

// The tables whose given rows the play-in finds by a date or time that main or a station
// may change (visits, document items, examinations, transfers, deposits, details, lab
// results, trips, images, receipts, reports): the key and the columns of that natural key
// beside the row's parent.
struct TDatedKey {
  const char* Table;
  const char* KeyField;
  const char* Columns;  // comma-separated
};
const std::vector<TDatedKey>& DatedKeys();
// The natural key of a dated table's row as one text, the same on every database that
// holds the row (an SQL expression over the table's own columns).
AnsiString DatedKeyText(const TDatedKey& t);
// Per table (upper case) and key: a text of the row as the delivery gave it.
using TGivenTexts = std::map<AnsiString, std::map<int32_t, AnsiString>>;

// A column's value of a held row as the station was given it: its text,
// or for a value the delivered-keys file cannot hold as text (a blob, a memo, a text with
// line breaks or tabs) its digest (HeldValueDigest); no text: null.
struct THeldBaseValue {
  std::optional<AnsiString> Text;
  bool Digest = false;
};
// The digest a held row's base keeps of a value it cannot hold as text: equal values give
// equal digests, and a change of the value changes it but for a chance of 2^-64.
AnsiString HeldValueDigest(const AnsiString& value);
// Held rows as the station was given them, by table (upper case) and key: column (upper
// case) and its value; no column: not known.
using THeldBases = std::map<AnsiString, std::map<int32_t, std::map<AnsiString, THeldBaseValue>>>;
// A row as the station was given it: column (upper case) and its value.
using TGivenRowValues = std::map<AnsiString, THeldBaseValue>;

class TField;
// What a merge of a station's row into main's row does with one column of main's row:
// main's value stays because it is what the station's row has (or the station's row
// does not change it: kmvKeep), because main changed it and the station did not
// (kmvKeepMain: main's value is written back), or the station's value replaces a value
// of main's that differs (kmvReplaced: the log names main's value). With base, the row as
// the station was given it: a column main did not change since plays the station's value
// without a word; without it (null), which side changed a column cannot be told, and
// every differing value of main's is replaced and named. With ignore_blanks, texts that
// differ only by the blanks around them count as equal (where no base tells).
enum TMainValueFate { kmvKeep, kmvKeepMain, kmvReplaced };
TMainValueFate MainValueFate(TField* main, TField* station, const TGivenRowValues* base, bool ignore_blanks);
// The same for a value the play-in decided for the station's row (a reference as main
// names its parent, a key read by a text): null for none.
TMainValueFate MainValueFate(TField* main, const std::optional<AnsiString>& station, const TGivenRowValues* base,
                             bool ignore_blanks);

struct TGivenRows {
  // Per table (upper case), the lowest key the delivery's carried rows took.
  std::map<AnsiString, int32_t> CarriedFrom;
  // The rows the station's journal says it added since (table upper case, key).
  std::set<std::pair<AnsiString, int32_t>> Inserted;
  // The end of main's journal when the delivery was made (0: not known): main's own edits
  // since are its journal rows above it.
  int64_t MainJournalEnd = 0;
  // The natural keys (DatedKeyText) of the dated tables' rows as the delivery gave them
  // (none: not known).
  std::shared_ptr<const TGivenTexts> DatedTexts;
  // The station's rows held in an earlier round and delivered back under main's key (none:
  // not known).
  std::shared_ptr<const TGivenTexts> HeldBefore;
  // Those rows as the station was given them (none: not known).
  std::shared_ptr<const THeldBases> HeldBases;

  // The station's row of table under key is a row main gave it.
  bool IsGiven(const AnsiString& table, int32_t key) const;
  // Main's journal (the data module's Dst) records a change of main's row of table under
  // key since the delivery was made (false when that cannot be told).
  bool MainChanged(TDMMeldrun& dm, const AnsiString& table, int32_t key) const;
  // The station's row of table under key (the data module's Src) has the natural key
  // (DatedKeyText) the delivery gave it: the station did not change it (false when that
  // cannot be told).
  bool KeyAsGiven(TDMMeldrun& dm, const AnsiString& table, int32_t key) const;
  // The same for main's row of that key (the data module's Dst): main did not change it
  // (false when that cannot be told).
  bool MainKeyAsGiven(TDMMeldrun& dm, const AnsiString& table, int32_t key) const;
  // The natural key of the row of table under key is known as the delivery gave it, and
  // the station's row or main's row of that key has another now (one side changed it).
  bool KeyMoved(TDMMeldrun& dm, const AnsiString& table, int32_t key) const;
  // The station's row and main's row of table under key have one natural key now (both
  // changed it the same way, or neither did).
  static bool KeysAgree(TDMMeldrun& dm, const AnsiString& table, int32_t key);
  // The row was held for the station in an earlier round and delivered back to it.
  bool WasHeld(const AnsiString& table, int32_t key) const;
  // Main's row of table (upper case) under key as the delivery gave it, read from the
  // data of the last finishing (null: not at hand, or no such row).
  std::function<std::shared_ptr<const TGivenRowValues>(const AnsiString& table, int32_t key)> GivenRow;
};

}  // namespace pelvar
