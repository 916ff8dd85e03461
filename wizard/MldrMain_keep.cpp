// The rows a station keeps marked after its play-in go back to the station with its
// result (sync/MeldrunCarry.cpp carries them); the form shows the progress and lists the
// rows that can never arrive.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/sharedfiles.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "sync/MeldrunCarry.h"
#include "sync/MeldrunRefusal.h"
#include "wizard/FinishAside.h"
#include "wizard/MldrMain.h"

namespace pelvar {

// Settles what happens to the rows a played station still keeps, working on the station at
// station_index_. StationKeepsRows searches both databases and remembers the tables it found;
// CarryKeptRows must follow for the same station, since it takes that list once and hands it to
// the carrying function. The rows that come back as left out go through two steps: they are
// written to a text file with message boxes for failed writes, then the station's log and its
// count of revived rows are corrected to match. The held and revived rows used here are the ones
// RunStation stored under the same index.
AnsiString TFrmMldrMain::LeftOutRowsPath(int32_t index) const { return StationWorkFile("Nesehratelne", index); }

namespace {

// The database's words on one line.
AnsiString OneLine(const AnsiString& text) {
  // Trimming comes first, so line breaks at the ends vanish instead of turning into spaces; a CR
  // LF inside the text becomes two spaces.
  AnsiString out = Trim(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

// A row with an empty Error refers to a record main lacks; a row with Error set could not be
// written. Both kinds go into the list, but only the second raises boxes and sets
// carry_write_failed_.
void TFrmMldrMain::ListRowsThatCannotArrive(const std::vector<TLeftOutRow>& rows) {
  const AnsiString file = LeftOutRowsPath(station_index_);
  // Deleted before the check for no rows, so a list from an earlier play of this station does not
  // outlive a play that leaves nothing out.
  DeleteFile(file);
  if (station_index_ >= 0) {
    // Grown on demand with zeros: index 2 on an empty vector makes three entries. The count is
    // stored for an empty list too, which resets an earlier number.
    if (static_cast<size_t>(station_index_) >= rows_not_delivered_.size())
      rows_not_delivered_.resize(static_cast<size_t>(station_index_) + 1, 0);
    rows_not_delivered_[static_cast<size_t>(station_index_)] = static_cast<int32_t>(rows.size());
  }
  if (rows.empty()) return;
  const AnsiString ident = station_idents_->Strings(station_index_);
  bool write_failed = false;
  for (const TLeftOutRow& r : rows) write_failed = write_failed || !r.Error.empty();
  TStringList text;
  text.Add(Format(CZ("Stanice \"%s\" (soubor %s): záznamy, které do hlavní databáze nepřišly a nikdy přijít "
                     "nemohou, protože odkazují na záznam, který hlavní databáze nemá."),
                  {ident, station_sources_->Strings(station_index_)}));
  if (write_failed)
    text.Add(CZ("Některé z nich se nepodařilo zapsat do sehraných dat stanice; důvod, který uvedla databáze, je "
                "v závorce za nimi."));
  text.Add(CZ("Do sehraných dat stanice nebyly předány. Mají-li v praxi zůstat, zadejte je na stanici znovu do "
              "sehraných dat (s platným odkazem, případně i se záznamem, na který odkazují); původní data stanice "
              "zůstala v souboru .old na jejím médiu."));
  text.Add("");
  for (const TLeftOutRow& r : rows) {
    if (r.Error.empty()) {
      text.Add(Format(CZ("Tabulka %s, sloupec %s: %s."), {r.Table, r.Column, r.Reason}));
    } else {
      text.Add(Format(CZ("Tabulka %s: %s, protože %s (%s)."),
                      {r.Table, r.Reason, RefusalClause(r.Error, false), OneLine(EngineWords(r.Error))}));
    }
    text.Add("  " + r.Row);
  }
  SaveSharedText(text.Text(), file);
  never_arrive_lists_.push_back(ExtractFileName(file));
  if (!write_failed) return;
  carry_write_failed_ = true;
  // A box for each table whose rows could not be written, naming its first such row;
  // the list, which the run's archive keeps, names them all.
  const AnsiString kept = IncludeTrailingPathDelimiter(settings_.ReadArchiveDir()) + ExtractFileName(file);
  // Tables in order of their first failed row, each once, so the boxes follow the order of the
  // list.
  std::vector<AnsiString> tables;
  for (const TLeftOutRow& r : rows)
    if (!r.Error.empty() && std::find(tables.begin(), tables.end(), r.Table) == tables.end()) tables.push_back(r.Table);
  for (const AnsiString& table : tables) {
    // Cannot stay null: the table was taken from a row that passes the same two tests as this
    // loop.
    const TLeftOutRow* first = nullptr;
    int32_t count = 0;
    for (const TLeftOutRow& r : rows) {
      if (r.Error.empty() || r.Table != table) continue;
      if (first == nullptr) first = &r;
      ++count;
    }
    AnsiString box = Format(CZ("Záznam %s tabulky %s ze stanice \"%s\" se nepodařilo zapsat do sehraných dat stanice, "
                               "protože %s."),
                            {first->Key, table, ident, RefusalClause(first->Error, false)});
    // The count includes the row named above: three failed rows of one table give one box that
    // names the first and says 3.
    if (count > 1)
      box += " " + Format(CZ("Počet záznamů této tabulky, u kterých zápis selhal: %d."), {count});
    box += " " + Format(CZ("Do hlavní databáze nepřišly a stanice je se sehranými daty nedostane, stejně jako "
                           "záznamy, které na ně odkazují. Zůstaly v původních datech stanice (soubor .old na jejím "
                           "médiu) a jsou vypsány v souboru %s; zadejte je na stanici znovu."),
                        {kept});
    AnsiString reason = EngineWords(first->Error);
    for (char& c : reason)
      if (c == '\r') c = ' ';
    box += "\r(" + reason + ")";
    MessageDlg(box, mtError, {mbOK});
  }
}

// Returns whether any table has kept rows, and leaves the tables with their station's index for
// CarryKeptRows.
bool TFrmMldrMain::StationKeepsRows() {
  TDMMeldrun* dm = MakeDataModule();
  // Tens of statements on both databases, some of them counting large tables: searched
  // on a thread of its own, in attachments of its own, while the window answers.
  const TAttachmentPlace station = PlaceOf(dm->Src());
  const TAttachmentPlace result = PlaceOf(dm->Dst());
  std::vector<AnsiString> tables;
  // The lambda fills a local by reference and the result is moved out right after, so this relies
  // on RunAside returning only once the work has ended.
  RunAside([&] {
    TComponent owner(nullptr);
    TIB_Connection* at_station = AttachAside(owner, station);
    TIB_Connection* at_result = AttachAside(owner, result);
    tables = KeptRowTables(at_station, at_result);
    at_station->Close();
    at_result->Close();
  });
  kept_tables_ = std::move(tables);
  kept_tables_station_ = station_index_;
  return !kept_tables_.empty();
}

std::map<AnsiString, int32_t> TFrmMldrMain::CarryKeptRows() {
  TDMMeldrun* dm = MakeDataModule();
  // A search made for another station must not be used here; without a matching one the list
  // passed on is empty.
  const std::vector<AnsiString> tables =
      kept_tables_station_ == station_index_ ? kept_tables_ : std::vector<AnsiString>();
  // The list is good for one carry: a second call without a new search gets no tables.
  kept_tables_station_ = -1;
  std::map<AnsiString, int32_t> own_keys_from;
  const std::vector<TLeftOutRow> left_out =
      pelvar::CarryKeptRows(*dm, station_index_, tables, trigger_state_,
                            [this](int32_t n, int32_t count, const AnsiString& table) {
                              FinishProgress(n, count,
                                             Format(CZ("Přenos neodehraných záznamů : %s do výsledku stanice."), {table}));
                            },
                            static_cast<size_t>(station_index_) < held_rows_.size()
                                ? held_rows_[static_cast<size_t>(station_index_)]
                                : THeldRows(),
                            &own_keys_from);
  ListRowsThatCannotArrive(left_out);
  RevivedThatCannotArrive(left_out);
  return own_keys_from;
}

// Corrects log lines that say a deleted record was revived when that record turns out to be among
// the rows left out.
void TFrmMldrMain::RevivedThatCannotArrive(const std::vector<TLeftOutRow>& left_out) {
  if (station_index_ < 0 || static_cast<size_t>(station_index_) >= revived_of_station_.size()) return;
  const std::vector<TRevivedRow>& revived = revived_of_station_[static_cast<size_t>(station_index_)];
  std::map<AnsiString, AnsiString> told;  // a revived row's log line: what it says instead
  for (const TRevivedRow& r : revived) {
    // Built in the form of the left-out row's Key, for example "ID = 17", so that the two can be
    // compared as text. The table test upper-cases only the left-out side, so r.Table has to be in
    // upper case already.
    const AnsiString key = r.Column + " = " + IntToStr(r.Key);
    for (const TLeftOutRow& row : left_out) {
      if (AnsiUpperCase(row.Table) != r.Table || AnsiUpperCase(row.Key) != AnsiUpperCase(key)) continue;
      told[r.Line] = Format(row.Error.empty()
                                ? CZ("Nesehratelné      : %s, %s, %s (stanice změnila záznam, který hlavní databáze "
                                     "smazala; do hlavní databáze se nevrátil, protože odkazuje na záznam, který "
                                     "hlavní databáze nemá: je uveden v souboru %s)")
                                : CZ("Nesehratelné      : %s, %s, %s (stanice změnila záznam, který hlavní databáze "
                                     "smazala; do hlavní databáze se nevrátil a do sehraných dat stanice ho zapsat "
                                     "nešlo: je uveden v souboru %s)"),
                            {r.Table, key, row.Row, ExtractFileName(LeftOutRowsPath(station_index_))});
      break;
    }
  }
  if (told.empty()) return;
  // The station's log, its lines as written (each ends with CR LF).
  const AnsiString log = StationLogPath(station_index_);
  std::vector<std::string> lines;
  {
    // The inner block closes the reader before the same file is opened again for truncation.
    std::ifstream in;
    if (!OpenOwnRead(in, log)) return;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  int32_t fixed = 0;
  for (std::string& line : lines) {
    // getline drops the LF but keeps the CR, while the keys of told have neither; the CR is put
    // back on replacement.
    const std::string bare = !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    const auto at = told.find(bare);
    if (at == told.end()) continue;
    line = at->second + "\r";
    // One replacement for each entry: a later identical line stays as it is.
    told.erase(at);
    ++fixed;
  }
  std::ofstream out;
  // The test for no replacements comes first, because opening with trunc would already empty the
  // log. If the opening fails, the count below stays unchanged too.
  if (fixed == 0 || !OpenShared(out, log, std::ios::trunc)) return;
  for (const std::string& line : lines) out << line << "\n";
  out.close();
  // RunStation grows this vector before revived_of_station_, so the range check at the top covers
  // it. With 3 revived rows and 1 line replaced, 2 remain; the count never drops below zero.
  int32_t& count = revived_by_station_[static_cast<size_t>(station_index_)];
  count = std::max<int32_t>(count - fixed, 0);
}

}  // namespace pelvar
