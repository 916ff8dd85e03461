// The rows a station keeps marked after its play-in go back to the station with its
// result (sync/MeldrunCarry.cpp carries them); the form shows the progress and lists the
// rows that can never arrive.
#include <vector>

#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/MeldrunCarry.h"
#include "wizard/MldrMain.h"

namespace pelvar {

AnsiString TFrmMldrMain::LeftOutRowsPath(int32_t index) const { return StationWorkFile("Nesehratelne", index); }

void TFrmMldrMain::ListRowsThatCannotArrive(const std::vector<TLeftOutRow>& rows) {
  const AnsiString file = LeftOutRowsPath(station_index_);
  DeleteFile(file);
  if (rows.empty()) return;
  const AnsiString ident = station_idents_->Strings(station_index_);
  TStringList text;
  text.Add(Format(CZ("Stanice \"%s\" (soubor %s): záznamy, které do hlavní databáze nepřišly a nikdy přijít "
                     "nemohou, protože odkazují na záznam, který hlavní databáze nemá."),
                  {ident, station_sources_->Strings(station_index_)}));
  text.Add(CZ("Do sehraných dat stanice nebyly předány. Mají-li v praxi zůstat, zadejte je na stanici znovu do "
              "sehraných dat (s platným odkazem, případně i se záznamem, na který odkazují); původní data stanice "
              "zůstala v souboru .old na jejím médiu."));
  text.Add("");
  for (const TLeftOutRow& r : rows) {
    text.Add(Format(CZ("Tabulka %s, sloupec %s: %s."), {r.Table, r.Column, r.Reason}));
    text.Add("  " + r.Row);
  }
  text.SaveToFile(file);
  never_arrive_lists_.push_back(ExtractFileName(file));
}

bool TFrmMldrMain::StationKeepsRows() {
  kept_tables_ = KeptRowTables(*MakeDataModule());
  kept_tables_station_ = station_index_;
  return !kept_tables_.empty();
}

void TFrmMldrMain::CarryKeptRows() {
  TDMMeldrun* dm = MakeDataModule();
  const std::vector<AnsiString> tables =
      kept_tables_station_ == station_index_ ? kept_tables_ : std::vector<AnsiString>();
  kept_tables_station_ = -1;
  const std::vector<TLeftOutRow> left_out =
      pelvar::CarryKeptRows(*dm, station_index_, tables, trigger_state_,
                            [this](int32_t n, int32_t count, const AnsiString& table) {
                              FinishProgress(n, count,
                                             Format(CZ("Přenos neodehraných záznamů : %s do výsledku stanice."), {table}));
                            });
  ListRowsThatCannotArrive(left_out);
}

}  // namespace pelvar
