// Natural keys renamed since a station was given main's data. Partners and patients are
// found by their codes and documents by their numbers, so a station row whose code main
// changed meanwhile would find no main row and come in again beside main's, with its
// children; one whose code the station changed likewise. A station's database that is
// this practice's delivery holds main's rows under main's keys, so main's row of the same
// key is the row the station changed. Before the steps, for each such pair whose codes
// differ, the code the rows had in the delivery tells which side changed it:
// - main alone: the station's copy takes main's code (and so do the station rows that
//   repeat it: a document's partner code, a predecessor's number), so that the station's
//   edit and its children play into main's row;
// - the station alone: main's row takes the station's code, unless another main row
//   has that code already;
// - both, or no delivered code known for a row the station changed, or a clash: the
//   row is held marked (not played, kept for the next round) and listed in the log with
//   what to do, and its children, which name a code main lacks, are held with it.
// A row the station did not change has the code main gave it: only main changed it.
// A held row goes back to the station under main's key (sync/MeldrunCarry.cpp) with the
// code it was given then (the wizard keeps it): the next round tells it by that code, so
// it is held again until both sides agree on its code, and then plays into main's row.
// Renames to a code another main row gives up in the same round (a chain) play whole.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "dbadapters/REZDataset.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "sync/Qor_Lookup.h"

namespace pelvar {

namespace {

// A station column that repeats a renamed row's natural key beside its key.
struct TKeyCopy {
  const char* Table;
  const char* KeyColumn;
  const char* TextColumn;
};

struct TRenamedTable {
  const char* Table;
  const char* KeyField;
  const char* CodeField;
  const char* What;  // how the log names the natural key
  std::vector<TKeyCopy> Copies;
};

const std::vector<TRenamedTable>& RenamedTables() {
  static const std::vector<TRenamedTable> tables = {
      {"PARTNER", "ID_PARTNER", "PARTNER", "kód partnera",
       {{"DOKLAD", "ID_PARTNER", "PARTNER"},
        {"VYSETRENI_NOVOTVARU_MZ", "ID_PARTNER", "PARTNER"},
        {"VYSETRENI_HISTOLOGIE", "ID_PARTNER", "PARTNER"},
        {"VARIANTA_PARTNER", "ID_PARTNER", "PARTNER"},
        {"PRODEJKA", "ID_PARTNER", "PARTNER"}}},
      {"PACIENT", "ID_PACIENT", "PACIENT", "kód pacienta", {}},
      {"DOKLAD", "ID_DOKLAD", "DOKLAD", "číslo dokladu",
       {{"DOKLAD", "ID_PREDEK", "DOKLAD_PUVODNI"}, {"DENNI_ZAZNAM", "ID_DOKLAD", "DOKLAD_PUVODNI"}}},
  };
  return tables;
}

// A code as every key look-up of the play-in compares it: the blanks and control
// characters around it do not count (main's " X1" is the code "X1" a station's row
// names), so a rename, a swap and a delivered code are told by the same rule.
AnsiString Compared(const AnsiString& code) { return AnsiString(KeyWithoutBlanks(code)); }

struct TKeyedCode {
  int32_t Key = 0;
  AnsiString Code;
  bool Marked = false;
};

std::vector<TKeyedCode> ReadCodes(TREZQuery* query, const AnsiString& sql) {
  std::vector<TKeyedCode> rows;
  TIB_Transaction* transaction = query->IB_Transaction();
  if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
  try {
    if (query->Active()) query->Close();
    query->SQL()->SetText(sql);
    query->Prepare();
    query->Open();
    while (!query->Eof()) {
      TKeyedCode row;
      row.Key = query->Fields(0)->AsInteger();
      row.Code = query->Fields(1)->IsNull() ? AnsiString() : query->Fields(1)->AsString();
      row.Marked = query->FieldCount() > 2 && !query->Fields(2)->IsNull();
      rows.push_back(std::move(row));
      query->Next();
    }
  } catch (...) {
    try {
      query->Close();
    } catch (...) {
    }
    throw;
  }
  query->Close();
  return rows;
}

}  // namespace

void TMeldrun::ReadMainEdits() {
  main_edited_.clear();
  if (!FromDelivery || !Given || Given->MainJournalEnd <= 0) return;
  for (TKeyedCode& row : ReadCodes(dm_.IBQueryDstOther(),
                                   Format("select distinct ID_ZAZNAM, TABULKA from ZURNAL where ID_ZURNAL > %s and "
                                          "ID_ZAZNAM is not null",
                                          {IntToStr(Given->MainJournalEnd)})))
    main_edited_.insert({AnsiUpperCase(Trim(row.Code)), row.Key});
}

bool TMeldrun::HeldRename(const AnsiString& table, int32_t key) const {
  const auto it = held_renames_.find(AnsiUpperCase(table));
  return it != held_renames_.end() && it->second.count(key) > 0;
}

AnsiString TMeldrun::HeldRenameFilter(const AnsiString& table, const AnsiString& key_field) const {
  const auto it = held_renames_.find(AnsiUpperCase(table));
  if (it == held_renames_.end() || it->second.empty()) return AnsiString();
  AnsiString list;
  for (int32_t key : it->second) list += (list.empty() ? "" : ",") + IntToStr(key);
  return " and " + key_field + " not in (" + list + ")";
}

void TMeldrun::HarmoniseRenames() {
  released_.clear();
  const TPlayGate gate = Gate();
  const auto plays = [&gate](const char* table) {
    for (const TPlayStepDef& step : PlaySteps())
      if (AnsiSameText(step.Tables, table)) return gate.Plays(step);
    return false;
  };
  const auto has_column = [this](const AnsiString& table, const AnsiString& column) {
    const Variant n = dm_.SelectSrc("select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = " +
                                    Sql(AnsiUpperCase(table)) + " and RDB$FIELD_NAME = " + Sql(AnsiUpperCase(column)));
    return !n.IsNull() && n.AsInteger() > 0;
  };
  for (const TRenamedTable& t : RenamedTables()) {
    if (!plays(t.Table) || !has_column(t.Table, t.CodeField)) continue;
    const std::map<int32_t, AnsiString>* delivered = nullptr;
    if (Delivered) {
      const auto d = Delivered->Keys.find(t.Table);
      if (d != Delivered->Keys.end()) delivered = &d->second;
    }
    // Rows the station added (ST "I") have keys of the station's own that main may have
    // given to other rows: only main's rows are compared.
    const std::vector<TKeyedCode> station =
        ReadCodes(dm_.IBQueryTmpSrc(), Format("select %s, %s, ST from %s where %s > 0 and (ST is null or ST = 'U')",
                                              {t.KeyField, t.CodeField, t.Table, t.KeyField}));
    std::map<int32_t, AnsiString> main_codes;
    std::map<AnsiString, int32_t> main_keys;
    for (TKeyedCode& row : ReadCodes(dm_.IBQueryDstOther(), Format("select %s, %s from %s where %s > 0",
                                                                   {t.KeyField, t.CodeField, t.Table, t.KeyField}))) {
      main_keys.emplace(Compared(row.Code), row.Key);
      main_codes[row.Key] = std::move(row.Code);
    }
    std::vector<TKeyCopy> copies;
    for (const TKeyCopy& c : t.Copies)
      if (has_column(c.Table, c.KeyColumn) && has_column(c.Table, c.TextColumn)) copies.push_back(c);
    // The station rows that repeat row key's code from, and the row itself, take to.
    const auto station_takes = [&](int32_t key, const AnsiString& from, const AnsiString& to, bool row) {
      if (row)
        dm_.ExecPrepared(true, Format("update %s set %s = :P0 where %s = :P1", {t.Table, t.CodeField, t.KeyField}),
                         {Variant(to), Variant(key)});
      for (const TKeyCopy& c : copies)
        dm_.ExecPrepared(true,
                         Format("update %s set %s = :P0 where %s = :P1 and %s = :P2",
                                {c.Table, c.TextColumn, c.KeyColumn, c.TextColumn}),
                         {Variant(to), Variant(key), Variant(from)});
    };
    const std::map<int32_t, AnsiString>* held_before = nullptr;
    if (Delivered) {
      const auto h = Delivered->Held.find(t.Table);
      if (h != Delivered->Held.end()) held_before = &h->second;
    }
    const auto hold = [&](int32_t key, const std::optional<AnsiString>& given, const AnsiString& reason) {
      held_renames_[t.Table].insert(key);
      held_rows_[t.Table][key] = given ? *given : AnsiString();
      HoldKey(t.Table, t.KeyField, key);
      // Every cycle holds it again; the first tells of it.
      if (gate.CycleIndex != 0) return;
      ++held_rename_count_;
      TREZQuery* q = dm_.IBQueryTmpSrc();
      if (q->Active()) q->Close();
      q->SQL()->SetText(Format("select * from %s where %s = %d", {t.Table, t.KeyField, key}));
      q->Open();
      ImportTable().LogRefused(t.Table, q, reason);
      q->Close();
    };
    const AnsiString to_do =
        CZ(" Záznam zůstává na stanici označený ke sehrání a dostane ho zpět. Co dělat: rozhodněte, který údaj "
           "platí, opravte ho v hlavní databázi i na stanici ve stejném záznamu (tak, aby se shodoval), a záznam "
           "se při příštím sehrávání sehraje do záznamu hlavní databáze.");
    // Rows the station renamed to a code another main row has: tried again once the
    // other renames are done (a chain, where one row takes another's old code, plays
    // whole); those still clashing are held.
    struct TClash {
      const TKeyedCode* row;
      AnsiString given;
    };
    std::vector<TClash> clashes;
    // A changed row under a key main did not give the station: a row carried to it alone
    // (a key from the delivery's carried keys up, or, in a delivery without this version's
    // marks, a key the delivered keys do not list; an older version carried the rows it
    // held there). Which main row it is an edit of cannot be told: matched by its code it
    // would merge into another row (two rows' codes swapped) or stand twice. It is held
    // and listed; main's row of that key, if any, is another row.
    // (The delivered keys list main's rows that had a code: a row without one is told
    // by nothing.)
    const auto carried_alone = [&](const TKeyedCode& row) {
      if (Given) {
        if (Given->Inserted.count({AnsiString(t.Table), row.Key}) != 0) return false;
        const auto from = Given->CarriedFrom.find(t.Table);
        return from != Given->CarriedFrom.end() && row.Key >= from->second;
      }
      return delivered != nullptr && !Compared(row.Code).empty() && delivered->find(row.Key) == delivered->end();
    };
    for (const TKeyedCode& row : station) {
      if (row.Marked && carried_alone(row)) {
        held_renames_[t.Table].insert(row.Key);
        HoldKey(t.Table, t.KeyField, row.Key);
        if (gate.CycleIndex != 0) continue;
        ++held_rename_count_;
        TREZQuery* q = dm_.IBQueryTmpSrc();
        if (q->Active()) q->Close();
        q->SQL()->SetText(Format("select * from %s where %s = %d", {t.Table, t.KeyField, row.Key}));
        q->Open();
        ImportTable().LogRefused(
            t.Table, q,
            Format(CZ("změněný záznam stanice (%s '%s') je pod klíčem, který mu dalo minulé sehrávání na stanici, ne "
                      "hlavní databáze: nelze poznat, který záznam hlavní databáze stanice změnila, a podle kódu by se "
                      "mohl sehrát do jiného záznamu nebo podruhé."),
                   {CZ(t.What), Compared(row.Code)}) +
                CZ(" Záznam zůstává na stanici označený a nesehraje se. Co dělat: najděte v hlavní databázi záznam, "
                   "který stanice změnila, zadejte do něj její změny a záznam na stanici smažte."));
        q->Close();
        continue;
      }
      const auto in_main = main_codes.find(row.Key);
      if (in_main == main_codes.end()) continue;  // main has no such row (any more)
      const AnsiString cs = Compared(row.Code);
      const AnsiString cm = Compared(in_main->second);
      if (cs == cm && row.Marked && held_before != nullptr && held_before->count(row.Key) != 0 && Delivered) {
        // Held until now, it plays into main's row: what main changed in it meanwhile stays.
        // Without the row as the station was given it (held by a version that kept none),
        // what main changed cannot be told: each of main's values it replaces is named.
        const std::map<AnsiString, THeldBaseValue>* given = nullptr;
        const auto base = Delivered->Base.find(t.Table);
        if (base != Delivered->Base.end()) {
          const auto values = base->second.find(row.Key);
          if (values != base->second.end() && !values->second.empty()) given = &values->second;
        }
        released_[{AnsiString(t.Table), row.Key}] = given;
      }
      if (cs == cm || cs.empty() || cm.empty()) continue;
      std::optional<AnsiString> cd;
      const auto was_held = held_before == nullptr ? std::map<int32_t, AnsiString>::const_iterator()
                                                    : held_before->find(row.Key);
      if (held_before != nullptr && was_held != held_before->end() && row.Marked) {
        // Held before and delivered back under main's key: the code it was given then
        // tells, not the code main's row had when the delivery was made.
        if (!Compared(was_held->second).empty()) cd = Compared(was_held->second);
      } else if (delivered) {
        const auto d = delivered->find(row.Key);
        // Not main's row when the station was given its data (a row carried for the
        // station under a key of the delivery's own): main's row of that key is another.
        if (d == delivered->end()) continue;
        cd = Compared(d->second);
      }
      if (!row.Marked || (cd && *cd == cs)) {
        // Main renamed it; the station kept the code it was given.
        station_takes(row.Key, row.Code, in_main->second, true);
        continue;
      }
      if (!cd) {
        hold(row.Key, cd,
             Format(CZ("%s je v hlavní databázi '%s', na stanici '%s' a stanice záznam změnila; nelze "
                       "poznat, zda údaj změnila hlavní databáze, nebo stanice."),
                    {CZ(t.What), cm, cs}) +
                 to_do);
        continue;
      }
      if (*cd != cm) {
        hold(row.Key, cd,
             Format(CZ("%s '%s' změnila hlavní databáze na '%s' a stanice na '%s'."), {CZ(t.What), *cd, cm, cs}) +
                 to_do);
        continue;
      }
      clashes.push_back({&row, *cd});
    }
    // The station renamed them: main's row takes the station's code, unless another
    // main row has that code.
    for (bool renamed = true; renamed && !clashes.empty();) {
      renamed = false;
      std::vector<TClash> still;
      for (const TClash& c : clashes) {
        const TKeyedCode& row = *c.row;
        const AnsiString cs = Compared(row.Code);
        const auto taken = main_keys.find(cs);
        if (taken != main_keys.end() && taken->second != row.Key) {
          still.push_back(c);
          continue;
        }
        AnsiString& in_main = main_codes[row.Key];
        dm_.ExecPrepared(false, Format("update %s set %s = :P0 where %s = :P1", {t.Table, t.CodeField, t.KeyField}),
                         {Variant(row.Code), Variant(row.Key)});
        const auto own = main_keys.find(Compared(in_main));
        if (own != main_keys.end() && own->second == row.Key) main_keys.erase(own);
        main_keys[cs] = row.Key;
        in_main = row.Code;
        // Station rows that still repeat the code as delivered follow the station's rename.
        station_takes(row.Key, c.given, row.Code, false);
        renamed = true;
      }
      clashes = std::move(still);
    }
    for (const TClash& c : clashes)
      hold(c.row->Key, c.given,
           Format(CZ("%s '%s' změnila stanice na '%s', který v hlavní databázi už má jiný záznam."),
                  {CZ(t.What), c.given, Compared(c.row->Code)}) +
               to_do);
  }
  dm_.ReleasePrepared();
  dm_.CommitBoth();
}

}  // namespace pelvar
