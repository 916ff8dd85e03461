// Rows a station deleted. The play-in copies the rows a station marked as changed; a row
// the station deleted is no row of it any more, and nothing of it is played: main keeps
// it, and the station's result, rebuilt from main's data, brings it back. Where the
// station's journal recorded the deletes, the station's log names each such row, so that
// the administrator can delete it in main where it is to go: also a row the station
// created in an earlier round, which its delivered journal names under main's key.
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "dbadapters/REZDataset.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/GivenRows.h"
#include "wizard/MldrMain.h"

namespace pelvar {

namespace {

// The rows of sql on database db: each row's columns as text ("" for a null).
std::vector<std::vector<AnsiString>> Rows(TREZDatabase* db, const AnsiString& sql) {
  std::vector<std::vector<AnsiString>> out;
  TREZQuery q(nullptr);
  q.SetDatabaseName(db->DatabaseName());
  q.SQL()->SetText(sql);
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<AnsiString> row;
    for (int32_t i = 0; i < q.FieldCount(); ++i) row.push_back(q.Fields(i)->IsNull() ? AnsiString() : q.Fields(i)->AsString());
    out.push_back(std::move(row));
  }
  q.Close();
  if (IsTransactionStarted(q.IB_Transaction())) q.IB_Transaction()->Commit();
  return out;
}

// Main's row of table under key as "COLUMN=value, ..." (no blobs, no nulls); empty when
// main holds none.
AnsiString MainRow(TREZDatabase* db, const AnsiString& table, const AnsiString& key, int32_t value) {
  TREZQuery q(nullptr);
  q.SetDatabaseName(db->DatabaseName());
  q.SQL()->SetText(Format("select * from %s where %s = %d", {table, key, value}));
  q.Open();
  AnsiString out;
  if (!q.Eof()) {
    for (TField* f : q.FieldList()) {
      if (f->IsNull() || f->DataType() == ftBlob || f->DataType() == ftMemo || f->DataType() == ftBytes ||
          f->DataType() == ftGraphic)
        continue;
      const AnsiString name = AnsiUpperCase(f->FieldName());
      if (name == "DB_KEY" || name == "RDB$DB_KEY") continue;
      out += (out.empty() ? "" : ", ") + name + "=" + Trim(f->AsString());
    }
    if (out.empty()) out = key + "=" + IntToStr(value);
  }
  q.Close();
  if (IsTransactionStarted(q.IB_Transaction())) q.IB_Transaction()->Commit();
  return out;
}

}  // namespace

void TFrmMldrMain::EditsOfRowsMainDeleted(const TDeliveredJournal& given,
                                          const std::set<std::pair<AnsiString, int32_t>>& added,
                                          std::vector<AnsiString>& lines) {
  // Only this practice's delivery, marked by this version, holds main's rows under main's
  // keys and tells the rows carried to it alone (a key from CarriedFrom up) apart.
  if (!from_delivery_ || !given.End) return;
  TDMMeldrun* dm = MakeDataModule();
  // The station's tables with a change mark and a key of one column.
  std::vector<std::vector<AnsiString>> tables;
  try {
    tables = Rows(dm->Src(),
                  "select trim(f.RDB$RELATION_NAME), (select trim(max(s.RDB$FIELD_NAME)) from RDB$RELATION_CONSTRAINTS c "
                  "join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME where c.RDB$RELATION_NAME = "
                  "f.RDB$RELATION_NAME and c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' having count(*) = 1) from "
                  "RDB$RELATION_FIELDS f join RDB$RELATIONS r on r.RDB$RELATION_NAME = f.RDB$RELATION_NAME where "
                  "f.RDB$FIELD_NAME = 'ST' and r.RDB$SYSTEM_FLAG = 0 and r.RDB$VIEW_BLR is null order by 1");
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    return;
  }
  for (const auto& t : tables) {
    if (t.size() < 2 || t[1].empty()) continue;
    const AnsiString table = AnsiUpperCase(t[0]);
    const AnsiString column = t[1];
    const auto carried = given.CarriedFrom.find(table);
    try {
      // Rows the station was given (under main's keys) and changed.
      std::vector<int32_t> keys;
      for (const auto& row : Rows(dm->Src(), Format("select %s from %s where ST = 'U' and %s > 0%s", {column, table, column,
                                                        carried == given.CarriedFrom.end()
                                                            ? AnsiString()
                                                            : Format(" and %s < %d", {column, carried->second})}))) {
        int32_t key = 0;
        if (!row.empty() && TryStrToInt(row[0], key) && added.count({table, key}) == 0) keys.push_back(key);
      }
      for (size_t i = 0; i < keys.size(); i += 1000) {
        AnsiString list;
        for (size_t j = i; j < keys.size() && j < i + 1000; ++j) list += (list.empty() ? "" : ",") + IntToStr(keys[j]);
        std::set<int32_t> in_main;
        for (const auto& row : Rows(dm->Dst(), Format("select %s from %s where %s in (%s)", {column, table, column, list}))) {
          int32_t key = 0;
          if (!row.empty() && TryStrToInt(row[0], key)) in_main.insert(key);
        }
        for (size_t j = i; j < keys.size() && j < i + 1000; ++j) {
          if (in_main.count(keys[j]) != 0) continue;
          ++revived_rows_;
          revived_.push_back({table, column, keys[j], AnsiString()});
          lines.push_back(Format(CZ("Obnoveno           : %s, %s = %d, %s (stanice změnila záznam, který hlavní "
                                    "databáze smazala: sehrávání ho do hlavní databáze vrací jako nový záznam; nemá-li "
                                    "v praxi zůstat, smažte ho v hlavní databázi znovu)"),
                                 {table, column, keys[j], MainRow(dm->Src(), table, column, keys[j])}));
          revived_.back().Line = lines.back();
        }
      }
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // A table one of the two databases cannot read tells nothing.
    }
  }
}

std::vector<AnsiString> TFrmMldrMain::DeletesThatComeBack() {
  revived_rows_ = 0;
  revived_.clear();
  given_rows_.reset();
  TDMMeldrun* dm = MakeDataModule();
  std::vector<AnsiString> lines;
  // The journal the station was given ends at a mark of its result: the rows above it
  // are what the station did since. Its rows up to the mark name the station's inserts
  // of earlier rounds under the keys their rows took in main, the rows main held when it
  // was given them; a key its kept rows took in its result alone (CarriedFrom) is none of
  // main's. A database without the mark counts its whole journal as this round's.
  TDeliveredJournal given = ReadDeliveredJournal();
  if (given.End) {
    // A journal restarted below the mark (a database made anew, its journal's generator
    // started again) holds the station's own work under keys the mark counts as given:
    // it counts as a journal without the mark.
    const Variant station_end = dm->SelectSrc(
        "select max(K) from (select gen_id(GEN_ZURNAL, 0) as K from RDB$DATABASE union all select max(ID_ZURNAL) "
        "from ZURNAL)");
    if (station_end.IsNull() || station_end.IsEmpty() || station_end.AsInt64() < *given.End) {
      given.End.reset();
      given.CarriedFrom.clear();
    }
  }
  std::shared_ptr<TGivenRows> given_rows;
  if (from_delivery_ && given.End) {
    given_rows = std::make_shared<TGivenRows>();
    given_rows->CarriedFrom = given.CarriedFrom;
    given_rows->MainJournalEnd = given.MainJournalEnd;
    given_rows_ = given_rows;
  }
  // The journal's inserts and deletes, as the station's journal keys were read with them
  // (ReadStationMarks): trimmed table name, key, action, in the journal's order.
  std::vector<std::vector<AnsiString>> journal;
  if (auto changes = dm->TakeStationJournalChanges()) {
    journal = std::move(*changes);
  } else {
    EditsOfRowsMainDeleted(given, {}, lines);
    return lines;  // no journal to read: nothing more to tell by
  }
  const auto this_round = [&given](const std::vector<AnsiString>& row) {
    int32_t id = 0;
    return !given.End || (row.size() > 3 && TryStrToInt(row[3], id) && id > *given.End);
  };
  // A key the station added a row under is its own: main's row of that key is another.
  // Those added in this round are the rows the station's delivery was not given.
  std::set<std::pair<AnsiString, int32_t>> added;
  std::vector<std::pair<AnsiString, int32_t>> deleted;  // in the journal's order
  std::set<std::pair<AnsiString, int32_t>> deleted_met;
  for (const auto& row : journal) {
    int32_t key = 0;
    if (row.size() < 3 || !TryStrToInt(row[1], key)) continue;
    const std::pair<AnsiString, int32_t> id{AnsiUpperCase(row[0]), key};
    if (Trim(row[2]) == "I") {
      if (this_round(row)) {
        added.insert(id);
        if (given_rows) given_rows->Inserted.insert(id);
      } else {
        const auto carried = given.CarriedFrom.find(id.first);
        if (carried != given.CarriedFrom.end() && key >= carried->second) added.insert(id);
      }
    } else if (this_round(row) && deleted_met.insert(id).second) {
      deleted.push_back(id);
    }
  }
  EditsOfRowsMainDeleted(given, added, lines);
  for (const auto& [table, key] : deleted) {
    if (added.count({table, key}) != 0) continue;
    const AnsiString column = dm->JournalKeyColumn(table);
    if (column.empty()) continue;
    try {
      // Still (or again) at the station: nothing deleted.
      if (!Rows(dm->Src(), Format("select 1 from %s where %s = %d", {table, column, key})).empty()) continue;
      const AnsiString row = MainRow(dm->Dst(), table, column, key);
      if (row.empty()) continue;  // main has none either
      lines.push_back(Format(CZ("Smazáno na stanici : %s, %s = %d, %s (sehrávání smazání nepřenáší: hlavní "
                                "databáze záznam má dál a stanice ho dostane zpět se sehranými daty; nemá-li v praxi "
                                "zůstat, smažte ho v hlavní databázi)"),
                             {table, column, key, row}));
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // A table one of the two databases cannot read tells nothing.
    }
  }
  return lines;
}

}  // namespace pelvar
