// The last play steps of the first cycle: the patients' examinations and certificates,
// the animal transfers with their animals, the stock-card variants, the service
// templates with their items and the patients' cases. They find their patients and
// partners in the main database by code, after the partner and patient steps.
#include <algorithm>
#include <map>
#include <tuple>
#include <memory>
#include <vector>

#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "sync/MeldrunFields.h"

namespace pelvar {

namespace {

using play::Is;

using play::DayText;

constexpr const char* kPatientLookup = "select PACIENT, ID_PACIENT from PACIENT";
constexpr const char* kPartnerLookup = "select PARTNER, ID_PARTNER from PARTNER";

// Partner of an examination: none, Null when not found, or -1 when not found.
enum { kNoPartner = 0, kPartnerOrNull = 1, kPartnerOrNone = 2 };

}  // namespace

// --- Examinations and certificates -----------------------------------------------------

void TMeldrun::PlayExamination(const char* table, const char* caption, const char* alias,
                               const char* natural_key, bool map_ids, int32_t partner_mode) {
  const AnsiString t = table;
  const AnsiString a = alias;
  TStepConfig c{t, caption,
                "select PAC.PACIENT, " + a + ".* from PACIENT PAC, " + t + " " + a + " where " + a +
                    ".ID_PACIENT=PAC.ID_PACIENT and " + a + ".ST is not NULL",
                "GEN_" + t, "ID_" + t, map_ids};
  const AnsiString key_sql = "select snvl(PAC.PACIENT, '')||snvl(DATETOSTR(" + a +
                             ".ZALOZENI_ZAZNAMU, '%d.%m.%Y'), '') as " + natural_key + " from PACIENT PAC, " + t +
                             " " + a + " where " + a + ".ID_PACIENT=PAC.ID_PACIENT";
  // With a partner the patients are looked up in Lookup1 and the partners in TargetLookup.
  TQorLookupList& patients = partner_mode == kNoPartner ? TargetLookup() : Lookup1();
  const AnsiString key_field = c.KeyField;
  RunWatchedStep(
      c,
      [this, key_sql, natural_key, partner_mode, &patients] {
        KeyLookup().SetQuery(natural_key, key_sql);
        SetSharedQuery(patients, "PACIENT", kPatientLookup, "PACIENT");
        if (partner_mode != kNoPartner) SetSharedQuery(TargetLookup(), "PARTNER", kPartnerLookup, "PARTNER");
      },
      [this, key_field, partner_mode, &patients](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, key_field.c_str())) {
          const AnsiString key = Text(src, "PACIENT") + DayText(src, "ZALOZENI_ZAZNAMU");
          if (!FindNaturalUnder(Text(src, "PACIENT"), key)) {
            if (ImportTable().RowDecided()) return;
            // A station's edit of a row main gave it whose day one side corrected plays into
            // main's row of its key, or is held.
            if (!MergeEditedExamination(src, key_field, partner_mode, patients, true)) pending_natural_key_ = key;
          } else if (!MergeEditedExamination(src, key_field, partner_mode, patients)) {
            ImportTable().SkipRecord(true);
          }
        } else if (Is(field, "ID_PACIENT")) {
          if (const Variant patient = ParentByCode(patients, src, "PACIENT", Text(src, "PACIENT")); !patient.IsNull()) {
            field->SetAsVariant(patient);
          } else {
            RefuseMissingParent("PACIENT", Text(src, "PACIENT"));
          }
        } else if (partner_mode != kNoPartner && Is(field, "ID_PARTNER")) {
          const AnsiString code = Text(src, "PARTNER");
          if (const Variant partner = ParentByCode(TargetLookup(), src, "PARTNER", code); !partner.IsNull()) {
            field->SetAsVariant(partner);
          } else if (ParentHeldOrGone(src, "PARTNER", code)) {
            RefuseMissingParent("PARTNER", code);
          } else if (partner_mode == kPartnerOrNone) {
            field->SetAsInteger(-1);
          } else {
            field->Clear();
          }
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      });
}

// A row the station edited ("U") came from main and keeps main's key. When the station row
// is found by its natural key and main's row of that key is still the same row (same_row;
// none: any), the edit is merged into that row rather than dropped as a duplicate of
// itself. False: no such row (the caller skips the station row as a duplicate). The merge
// keeps main's key and the excluded fields, and takes the parents' main keys from
// overrides and remaps.
bool TMeldrun::MergeStationEdit(TDataSet* src, const AnsiString& key_field,
                                const std::function<bool(TDataSet* main_row)>& same_row, const AnsiString& remaps,
                                const AnsiString& excluded, const std::map<AnsiString, Variant>& overrides) {
  TField* mark = src->FindField("ST");
  if (mark == nullptr || mark->IsNull() || Trim(mark->AsString()) != "U") return false;
  TField* key = key_field.empty() ? nullptr : src->FindField(key_field);
  if (key == nullptr || key->IsNull()) return false;
  // A row main gave the station whose day, time or serial number one side changed, found
  // by its natural key all the same (the changed key is another row's): main's row of its
  // key takes it by the rules of a changed natural key (main's change stays, both changed:
  // held), never as a plain edit. Where the two sides have one key now, it is an edit.
  if (GivenRowEdit(src, key_field) &&
      Given->KeyMoved(dm_, ImportTable().TargetTable()->TableName(), key->AsInteger()) &&
      !TGivenRows::KeysAgree(dm_, ImportTable().TargetTable()->TableName(), key->AsInteger()))
    return PlayGivenRowKeyChange(src, key_field, remaps, excluded, overrides, nullptr, true);
  OpenSearchByKey("select * from " + ImportTable().TargetTable()->TableName() + " where " + key_field + " = ",
                  Variant(key->AsInteger()));
  TREZTable* main_row = SearchSet();
  // A row main gave the station is main's row of the key it was given under, whatever
  // parent main (or the station) has hung it on since: the row's references are merged as
  // its other columns are, never a second row.
  if (main_row->IsEmpty() || (same_row && !GivenRowEdit(src, key_field) && !same_row(main_row))) return false;
  StandardOutcome(MergeRow(src, main_row, remaps, key_field + (excluded.empty() ? "" : "," + excluded), overrides));
  return true;
}

bool TMeldrun::GivenRowEdit(TDataSet* src, const AnsiString& key_field) {
  if (!FromDelivery || !Given) return false;
  TField* mark = src->FindField("ST");
  if (mark == nullptr || mark->IsNull() || Trim(mark->AsString()) != "U") return false;
  TField* key = key_field.empty() ? nullptr : src->FindField(key_field);
  if (key == nullptr || key->IsNull()) return false;
  return Given->IsGiven(ImportTable().TargetTable()->TableName(), key->AsInteger());
}

bool TMeldrun::StationMovedGivenRow(TDataSet* src, const AnsiString& key_field, const AnsiString& ref) {
  if (!GivenRowEdit(src, key_field)) return false;
  TField* now = src->FindField(ref);
  if (now == nullptr) return false;
  const AnsiString station = now->IsNull() ? AnsiString() : Trim(now->AsString());
  const AnsiString table = AnsiUpperCase(ImportTable().TargetTable()->TableName());
  const int32_t key = src->FieldByName(key_field)->AsInteger();
  if (Given->GivenRow) {
    if (const std::shared_ptr<const TGivenRowValues> base = Given->GivenRow(table, key)) {
      const auto given = base->find(AnsiUpperCase(ref));
      if (given != base->end() && !given->second.Digest)
        return Trim(given->second.Text ? *given->second.Text : AnsiString()) != station;
    }
  }
  bool found = false;
  Variant row;
  dm_.SelectPreparedRow(false, "select " + ref + " from " + table + " where " + key_field + " = :P0", {Variant(key)},
                        found, row);
  if (!found) return false;
  return (row[0].IsNull() || row[0].IsEmpty() ? AnsiString() : Trim(row[0].AsString())) != station;
}

int32_t TMeldrun::MainEmptiedCode(TDataSet* src, const AnsiString& table, const AnsiString& key_field,
                                  const AnsiString& code_field) {
  if (!GivenRowEdit(src, key_field)) return 0;
  const AnsiString code = Text(src, code_field);
  if (KeyWithoutBlanks(code).empty()) return 0;
  const int32_t key = src->FieldByName(key_field)->AsInteger();
  bool found = false;
  Variant row;
  dm_.SelectPreparedRow(false, "select " + key_field + ", " + code_field + " from " + table + " where " + key_field +
                                   " = :P0",
                        {Variant(key)}, found, row);
  if (!found || (!row[1].IsNull() && !row[1].IsEmpty() && !KeyWithoutBlanks(row[1].AsString()).empty())) return 0;
  // The code the station was given for the row tells whether it kept it.
  const AnsiString* given = nullptr;
  if (Delivered) {
    const auto t = Delivered->Keys.find(AnsiUpperCase(table));
    if (t != Delivered->Keys.end()) {
      const auto k = t->second.find(key);
      if (k != t->second.end()) given = &k->second;
    }
  }
  if (given != nullptr && KeyWithoutBlanks(*given) == KeyWithoutBlanks(code)) return key;
  ImportTable().RefuseRecord(
      given == nullptr
          ? Format(CZ("hlavní databáze kód záznamu (klíč %d) vyprázdnila a nelze poznat, zda stanice kód '%s' "
                      "změnila. Co dělat: zadejte kód v hlavní databázi i na stanici tak, aby se shodoval, a záznam "
                      "se při příštím sehrávání sehraje do záznamu hlavní databáze."),
                   {key, code})
          : Format(CZ("hlavní databáze kód záznamu (klíč %d) vyprázdnila a stanice ho změnila z '%s' na '%s'. Co "
                      "dělat: zadejte kód v hlavní databázi i na stanici tak, aby se shodoval, a záznam se při "
                      "příštím sehrávání sehraje do záznamu hlavní databáze."),
                   {key, *given, code}));
  return -1;
}

Variant TMeldrun::EmptiedParent(TDataSet* src, const AnsiString& table, const AnsiString& code,
                                const AnsiString& key_column) {
  if (!FromDelivery || !Given) return Variant::MakeNull();
  // A station's edit of a row main gave it came from main with its parent: were the parent
  // taken here, a row its natural key did not find would come in as a second one.
  if (GivenRowEdit(src, ImportTable().KeyField())) return Variant::MakeNull();
  TField* station_key = src->FindField(key_column.empty() ? "ID_" + table : key_column);
  if (station_key == nullptr || station_key->IsNull()) return Variant::MakeNull();
  // Parents are named by their codes, a service template by its name.
  const AnsiString code_field = AnsiSameText(table, "SABLONA_VYKONU") ? AnsiString("SABLONA_VYKONU_NAZEV") : table;
  return dm_.EmptiedCodeParent(table, "ID_" + table, code_field, station_key->AsVariant(), code);
}

Variant TMeldrun::ParentAsGiven(TDataSet* src, const AnsiString& table, const AnsiString& code,
                                const AnsiString& key_column, const AnsiString& text_column) {
  if (!FromDelivery || !Given || KeyNamesNoRow(code)) return Variant::MakeNull();
  TField* station_key = src->FindField(key_column);
  if (station_key == nullptr || station_key->IsNull()) return Variant::MakeNull();
  const AnsiString key_field = ImportTable().KeyField();
  if (TField* own = key_field.empty() ? nullptr : src->FindField(key_field); own != nullptr && !own->IsNull()) {
    const Variant unchanged =
        dm_.UnchangedParent(ImportTable().TargetTable()->TableName(), key_field, own->AsVariant(), key_column,
                            text_column, table, station_key->AsVariant(), code);
    if (!unchanged.IsNull() && !unchanged.IsEmpty()) return unchanged;
  }
  const AnsiString code_field = AnsiSameText(table, "SABLONA_VYKONU") ? AnsiString("SABLONA_VYKONU_NAZEV") : table;
  return dm_.EmptiedCodeParent(table, "ID_" + table, code_field, station_key->AsVariant(), code);
}

Variant TMeldrun::GivenCodeParent(TDataSet* src, const AnsiString& table, const AnsiString& code,
                                  const AnsiString& key_column) {
  if (!FromDelivery || !Given || KeyNamesNoRow(code)) return Variant::MakeNull();
  TField* station_key = src->FindField(key_column.empty() ? "ID_" + table : key_column);
  if (station_key == nullptr || station_key->IsNull()) return Variant::MakeNull();
  // A station's edit of a row main gave it that goes in as a new row while main still
  // holds that row (its natural key, which names the parent's code, did not find it):
  // under its given parent it would be that row a second time. One main deleted comes
  // back under its given parent.
  if (!pending_natural_key_.empty() && GivenRowEdit(src, ImportTable().KeyField())) {
    const AnsiString& key_field = ImportTable().KeyField();
    const Variant held = dm_.SelectPrepared(false,
                                            "select " + key_field + " from " + ImportTable().TargetTable()->TableName() +
                                                " where " + key_field + " = :P0",
                                            {src->FieldByName(key_field)->AsVariant()});
    if (!held.IsNull() && !held.IsEmpty()) return Variant::MakeNull();
  }
  // Parents are named by their codes, a service template by its name.
  const AnsiString code_field = AnsiSameText(table, "SABLONA_VYKONU") ? AnsiString("SABLONA_VYKONU_NAZEV") : table;
  return dm_.EmptiedCodeParent(table, "ID_" + table, code_field, station_key->AsVariant(), code);
}

Variant TMeldrun::GivenParentWithoutCode(TDataSet* src, const AnsiString& table) {
  TField* station_key = src->FindField("ID_" + AnsiUpperCase(table));
  if (station_key == nullptr || station_key->IsNull()) return Variant::MakeNull();
  // As for a code (GivenCodeParent): a given row that goes in as a new row while main still
  // holds it would be that row a second time under it.
  if (!pending_natural_key_.empty() && GivenRowEdit(src, ImportTable().KeyField())) {
    const AnsiString& own = ImportTable().KeyField();
    if (MainHolds(ImportTable().TargetTable()->TableName(), own, src->FieldByName(own)->AsVariant()))
      return Variant::MakeNull();
  }
  if (FromDelivery && Given) {
    const Variant given = dm_.GivenParentWithoutCode(table, station_key->AsVariant());
    if (!given.IsNull() && !given.IsEmpty()) return given;
  }
  // One the station added without a code that arrived in this play-in: main's row of the
  // key it got.
  return dm_.ArrivedParentWithoutCode(table, station_key->AsVariant());
}

bool TMeldrun::MainHolds(const AnsiString& table, const AnsiString& key_field, const Variant& key) {
  const Variant count =
      dm_.SelectPrepared(false, "select count(*) from " + table + " where " + key_field + " = :P0", {key});
  return !count.IsNull() && !count.IsEmpty() && count.AsInteger() > 0;
}

bool TMeldrun::FoundAsGiven(const Variant& given, const Variant& found) {
  return given.IsNull() || given.IsEmpty() ||
         (!found.IsNull() && !found.IsEmpty() && found.AsInteger() == given.AsInteger());
}

bool TMeldrun::FindAsGiven(TQorLookupList& list, const AnsiString& code, const Variant& given, int32_t column) {
  try {
    return FindCode(list, code) && FoundAsGiven(given, list.GetValue(column));
  } catch (const EAmbiguousKey&) {
    // Main holds the code twice (blanks apart) and the code alone cannot tell which row is
    // meant: the parent the station was given under it is, by its key.
    if (given.IsNull() || given.IsEmpty()) throw;
    return false;
  }
}

Variant TMeldrun::ParentCodeText(const AnsiString& table, const Variant& key, const Variant& station_code) {
  const AnsiString code_field = AnsiSameText(table, "SABLONA_VYKONU") ? AnsiString("SABLONA_VYKONU_NAZEV") : table;
  const Variant code = dm_.SelectPrepared(
      false, "select " + code_field + " from " + table + " where ID_" + table + " = :P0", {key});
  if (code.IsNull() || code.IsEmpty() || KeyNamesNoRow(code.AsString())) return station_code;
  return code;
}

Variant TMeldrun::ParentByCode(TQorLookupList& list, TDataSet* src, const AnsiString& table, const AnsiString& code,
                               int32_t column) {
  // A row without the code names no parent by it (else it would take main's first row
  // without one); only a parent main gave the station, whose code the station emptied, is
  // still main's row of the key it was given under, and one the station added without a
  // code that arrived in this play-in is main's row of the key it got.
  if (KeyNamesNoRow(code)) return GivenParentWithoutCode(src, table);
  // The parent main gave the station under the code the row still names is main's row of
  // that key, whatever main or an earlier station of the round calls it now (renamed,
  // emptied, swapped with another's code); main's row of the code only for a parent the
  // station made or renamed.
  const Variant given = GivenCodeParent(src, table, code);
  if (!given.IsNull()) return given;
  if (GivenParentGone(src, table, code)) return Variant::MakeNull();
  if (FindCode(list, code)) return list.GetValue(column);
  return Variant::MakeNull();
}

bool TMeldrun::GivenParentGone(TDataSet* src, const AnsiString& table, const AnsiString& code) {
  if (!FromDelivery || !Given) return false;
  TField* station_key = src->FindField("ID_" + table);
  const AnsiString code_field = AnsiSameText(table, "SABLONA_VYKONU") ? AnsiString("SABLONA_VYKONU_NAZEV") : table;
  return station_key != nullptr && !station_key->IsNull() &&
         dm_.GivenParentDeleted(table, "ID_" + table, code_field, station_key->AsVariant(), code);
}

bool TMeldrun::FindCodeParent(TQorLookupList& list, TDataSet* src, const AnsiString& table, const AnsiString& code,
                              const Variant& given, int32_t column) {
  return !GivenParentGone(src, table, code) && FindAsGiven(list, code, given, column);
}

bool TMeldrun::ParentHeldOrGone(TDataSet* src, const AnsiString& table, const AnsiString& code) {
  return HeldAtStation(table, table, code) || GivenParentGone(src, table, code);
}

bool TMeldrun::GivenRowOfMovedParent(TDataSet* src, const AnsiString& table, const AnsiString& code) {
  return GivenRowEdit(src, ImportTable().KeyField()) && GivenParentCalledOtherwise(src, table, code);
}

bool TMeldrun::GivenParentCalledOtherwise(TDataSet* src, const AnsiString& table, const AnsiString& code) {
  const Variant parent = GivenCodeParent(src, table, code);
  if (parent.IsNull() || parent.IsEmpty()) return false;
  const Variant now = ParentCodeText(table, parent, Variant::MakeNull());
  return now.IsNull() || now.IsEmpty() || KeyWithoutBlanks(now.AsString()) != KeyWithoutBlanks(code);
}

bool TMeldrun::GivenRowElsewhere(TDataSet* src, const TNaturalSearch& search) {
  if (!GivenRowEdit(src, ImportTable().KeyField())) return false;
  std::vector<Variant> found;
  dm_.SelectKeyedAll(false, search.read, search.parts, found);
  std::vector<int32_t> rows;
  for (const Variant& k : found)
    if (!k.IsNull() && !k.IsEmpty()) rows.push_back(k.AsInteger());
  return GivenRowOutside(src, rows);
}

bool TMeldrun::GivenRowOutside(TDataSet* src, const std::vector<int32_t>& rows) {
  const AnsiString& key_field = ImportTable().KeyField();
  if (!GivenRowEdit(src, key_field)) return false;
  const int32_t given = src->FieldByName(key_field)->AsInteger();
  return std::find(rows.begin(), rows.end(), given) == rows.end() &&
         MainHolds(ImportTable().TargetTable()->TableName(), key_field, Variant(given));
}

bool TMeldrun::NaturalRowsUnderOtherParent(const TNaturalSearch& search, const AnsiString& parent_read,
                                           const Variant& parent) {
  if (parent.IsNull() || parent.IsEmpty()) return false;
  std::vector<Variant> found;
  dm_.SelectKeyedAll(false, parent_read, search.parts, found);
  if (found.empty()) return false;
  const int32_t named = parent.AsInteger();
  return std::all_of(found.begin(), found.end(), [named](const Variant& k) {
    return !k.IsNull() && !k.IsEmpty() && k.AsInteger() != named;
  });
}

Variant TMeldrun::RowUnderEmptiedParent(const AnsiString& table, const AnsiString& key_field,
                                        const AnsiString& grandparent_field, const Variant& grandparent,
                                        const std::vector<std::pair<AnsiString, Variant>>& columns) {
  if (grandparent.IsNull() || grandparent.IsEmpty()) return Variant::MakeNull();
  AnsiString sql = "select count(*), min(" + key_field + ") from " + table + " where " + grandparent_field + " = :P0";
  std::vector<Variant> params{grandparent};
  for (const auto& [column, value] : columns) {
    sql += " and " + column + " is not distinct from :P" + IntToStr(static_cast<int32_t>(params.size()));
    // A text as the copy writes it.
    params.push_back(value.VarType() == varString ? Variant(Trim(value.AsString())) : value);
  }
  bool found = false;
  Variant row;
  dm_.SelectPreparedRow(false, sql, params, found, row);
  if (!found || row[0].IsNull() || row[0].AsInteger() != 1) return Variant::MakeNull();
  return row[1];
}

Variant TMeldrun::GivenParent(const AnsiString& table, const AnsiString& key_field, const Variant& station_key,
                             const AnsiString& grandparent_field, const Variant& grandparent) {
  const bool by_grandparent = !grandparent_field.empty();
  if (!FromDelivery || !Given || station_key.IsNull() || station_key.IsEmpty() ||
      (by_grandparent && (grandparent.IsNull() || grandparent.IsEmpty())))
    return Variant::MakeNull();
  int32_t key = 0;
  if (!TryStrToInt(Trim(station_key.AsString()), key) || !Given->IsGiven(table, key) ||
      !Given->KeyAsGiven(dm_, table, key))
    return Variant::MakeNull();
  const Variant main_parent =
      dm_.SelectPrepared(false,
                         "select " + (by_grandparent ? grandparent_field : key_field) + " from " + table + " where " +
                             key_field + " = :P0",
                         {Variant(key)});
  if (main_parent.IsNull() || main_parent.IsEmpty() ||
      (by_grandparent && main_parent.AsInteger() != grandparent.AsInteger()))
    return Variant::MakeNull();
  return Variant(key);
}

bool TMeldrun::PlayGivenRowKeyChange(TDataSet* src, const AnsiString& key_field, const AnsiString& remaps,
                                     const AnsiString& excluded, const std::map<AnsiString, Variant>& overrides,
                                     int32_t* merged, bool onto_other_row) {
  if (merged != nullptr) *merged = -1;
  if (!GivenRowEdit(src, key_field)) return false;
  const AnsiString table = AnsiUpperCase(ImportTable().TargetTable()->TableName());
  const int32_t given = src->FieldByName(key_field)->AsInteger();
  OpenSearchByKey("select * from " + table + " where " + key_field + " = ", Variant(given));
  TREZTable* main_row = SearchSet();
  // Main's row of the given key is the row, whatever parent either side has hung it on
  // since (a re-pointed row would otherwise come in a second time).
  if (main_row->IsEmpty()) return false;
  std::map<AnsiString, Variant> values = overrides;
  AnsiString kept = key_field + (excluded.empty() ? "" : "," + excluded);
  if (Given->WasHeld(table, given)) {
    // Held in an earlier round for the same reason: it stays held until the two sides
    // agree on the natural key (then main finds it by that key).
    held_rows_[table][given] = AnsiString();
    if (Gate().CycleIndex == 0) ++held_rename_count_;
    ImportTable().RefuseRecord(
        CZ("záznam byl na stanici držen už při minulém sehrávání a jeho přirozený klíč (datum, čas, název) se na "
           "stanici a v hlavní databázi stále liší. Záznam zůstává na stanici označený ke sehrání a dostane ho zpět. "
           "Co dělat: rozhodněte, které údaje platí, opravte záznam v hlavní databázi i na stanici tak, aby se "
           "shodoval, a při příštím sehrávání se sehraje do záznamu hlavní databáze."));
    return true;
  }
  if (Given->KeyAsGiven(dm_, table, given)) {
    // The station's row has the natural key it was given, main's row another: main alone
    // changed it. The station's edit plays into main's row under main's natural key: its
    // columns stay main's, untouched and replacing nothing.
    for (const TDatedKey& d : DatedKeys()) {
      if (table != d.Table) continue;
      TStringList columns;
      TDMMeldrun::SplitToList(&columns, d.Columns, ',');
      for (int32_t i = 0; i < columns.Count(); ++i) {
        TField* f = main_row->FindField(Trim(columns.Strings(i)));
        if (f == nullptr) continue;
        const AnsiString name = AnsiUpperCase(f->FieldName());
        values.erase(name);
        kept += "," + name;
        // A variant named by its code is main's variant of main's code.
        if (name == "VARIANTA" && main_row->FindField("ID_VARIANTA") != nullptr) {
          values.erase("ID_VARIANTA");
          kept += ",ID_VARIANTA";
        }
      }
    }
  } else if (!TGivenRows::KeysAgree(dm_, table, given) && Given->MainChanged(dm_, table, given) &&
             (onto_other_row || !Given->MainKeyAsGiven(dm_, table, given))) {
    // Both sides changed the natural key (or the station moved it onto another row's of
    // main, and main changed the row): which one holds cannot be told. It stays marked at
    // the station and goes back to it under main's key until they agree. Where main kept
    // the key it gave and changed other columns, the station's key plays, and main's
    // other changes stay as a merge keeps them.
    held_rows_[table][given] = AnsiString();
    if (Gate().CycleIndex == 0) ++held_rename_count_;
    ImportTable().RefuseRecord(
        CZ("stanice změnila přirozený klíč (datum, čas, název) záznamu, který dostala z hlavní databáze, a hlavní "
           "databáze tento záznam od posledního sehrání změnila také. Záznam zůstává na stanici označený ke sehrání "
           "a dostane ho zpět. Co dělat: rozhodněte, které údaje platí, opravte záznam v hlavní databázi i na stanici "
           "tak, aby se shodoval, a při příštím sehrávání se sehraje do záznamu hlavní databáze."));
    return true;
  }
  const int32_t result = MergeRow(src, main_row, remaps, kept, values);
  if (merged != nullptr) *merged = result;
  StandardOutcome(result);
  return true;
}

AnsiString TMeldrun::ReferenceFields(TDataSet* source, const AnsiString& key_field) {
  AnsiString list;
  for (int32_t i = 0; i < source->FieldCount(); ++i) {
    const AnsiString name = source->Fields(i)->FieldName();
    if (name.size() > 3 && AnsiUpperCase(name.substr(0, 3)) == "ID_" && !AnsiSameText(name, key_field))
      list += (list.empty() ? "" : ",") + name;
  }
  return list;
}

std::function<bool(TDataSet*)> TMeldrun::SameParent(const AnsiString& parent_field, const Variant& parent) {
  return [parent_field, parent](TDataSet* main_row) {
    TField* f = main_row->FindField(parent_field);
    return f != nullptr && !f->IsNull() && !parent.IsNull() && !parent.IsEmpty() && f->AsInteger() == parent.AsInteger();
  };
}

bool TMeldrun::MergeEditedExamination(TDataSet* src, const AnsiString& key_field, int32_t partner_mode,
                                      TQorLookupList& patients, bool key_changed) {
  const Variant patient = ParentByCode(patients, src, "PACIENT", Text(src, "PACIENT"));
  if (patient.IsNull()) return false;
  std::map<AnsiString, Variant> overrides;
  AnsiString excluded = "PACIENT";
  if (partner_mode != kNoPartner) {
    // The partner as main has it; one main does not know leaves main's reference alone.
    if (const Variant partner = ParentByCode(TargetLookup(), src, "PARTNER", Text(src, "PARTNER"));
        !partner.IsNull()) {
      overrides["ID_PARTNER"] = partner;
    } else {
      excluded += ",ID_PARTNER";
    }
  }
  overrides["ID_PACIENT"] = patient;
  if (key_changed)
    return PlayGivenRowKeyChange(src, key_field, OrgRemaps(src), excluded,
                                 overrides);
  return MergeStationEdit(src, key_field, SameParent("ID_PACIENT", patient), OrgRemaps(src), excluded, overrides);
}

void TMeldrun::PlayVysetreniVzteklina() {
  PlayExamination("VYSETRENI_NA_VZTEKLINU", "Vyšetření na vzteklinu", "V", "VYSETRENI", true, kNoPartner);
}

void TMeldrun::PlayVysetreniNovotvar() {
  PlayExamination("VYSETRENI_NOVOTVARU_MZ", "Vyšetření novotvaru mléčné žlázy", "V", "VYSETRENI", true,
                  kPartnerOrNull);
}

void TMeldrun::PlayVysetreniHistologie() {
  PlayExamination("VYSETRENI_HISTOLOGIE", "Vyšetření histologie", "V", "VYSETRENI", true, kPartnerOrNone);
}

void TMeldrun::PlayRevers() { PlayExamination("REVERS", "Revers", "R", "REVERS", false, kNoPartner); }

void TMeldrun::PlayMezinarodniOsvedceni() {
  PlayExamination("MEZINARODNI_OSVEDCENI", "Mezinárodní osvědčení", "MZ", "MEZINARODNI_OSVEDCENI", true,
                  kNoPartner);
}

// --- Animal transfers ------------------------------------------------------------------

void TMeldrun::PlayPremisteni() {
  TStepConfig transfers{"PREMISTENI_ZVIRETE", "Přemístění zvířete",
                        "select PA.PARTNER, PZ.* from PARTNER PA, PREMISTENI_ZVIRETE PZ where "
                        "PZ.ID_PARTNER=PA.ID_PARTNER and PZ.ST is not NULL",
                        "GEN_PREMISTENI_ZVIRETE", "ID_PREMISTENI_ZVIRETE", true};
  RunWatchedStep(
      transfers,
      [this] {
        KeyLookup().SetQuery("PREMISTENI_ZVIRETE",
                             AnsiString("select snvl(PA.PARTNER, '')") + play::kKeyJoin + "snvl(PZ.PORADOVE_CISLO, '')" +
                                 play::kKeyJoin +
                                 "snvl(DATETOSTR(PZ.DATUM, '%d.%m.%Y'), '') as PREMISTENI_ZVIRETE from PARTNER PA, "
                                 "PREMISTENI_ZVIRETE PZ where PZ.ID_PARTNER=PA.ID_PARTNER");
        SetSharedQuery(TargetLookup(), "PARTNER", kPartnerLookup, "PARTNER");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PREMISTENI_ZVIRETE")) {
          const AnsiString key =
              play::KeyParts({Text(src, "PARTNER"), Text(src, "PORADOVE_CISLO"), DayText(src, "DATUM")});
          const Variant partner = ParentByCode(TargetLookup(), src, "PARTNER", Text(src, "PARTNER"));
          if (!FindNaturalUnder(Text(src, "PARTNER"), key)) {
            if (ImportTable().RowDecided()) return;
            // The serial number or day one side corrected in a transfer main gave the station.
            if (!PlayGivenRowKeyChange(src, "ID_PREMISTENI_ZVIRETE", OrgRemaps(src),
                                       "PARTNER", {{"ID_PARTNER", partner}}))
              pending_natural_key_ = key;
          } else if (!MergeStationEdit(src, "ID_PREMISTENI_ZVIRETE", SameParent("ID_PARTNER", partner), OrgRemaps(src),
                                       "PARTNER", {{"ID_PARTNER", partner}})) {
            ImportTable().SkipRecord(true);
          }
        } else if (Is(field, "ID_PARTNER")) {
          PartnerByCode(field, src, TargetLookup());
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      });

  TStepConfig animals{"PREMISTENI_ZVIRETE_ZVI", "Přemístění zvířete - zvíře",
                      "select PA.PARTNER, PZ.ID_PARTNER, PZ.PORADOVE_CISLO, PZ.DATUM, PZZ.* from "
                      "PREMISTENI_ZVIRETE_ZVI PZZ, PARTNER PA, PREMISTENI_ZVIRETE PZ where "
                      "PZZ.ID_PREMISTENI_ZVIRETE=PZ.ID_PREMISTENI_ZVIRETE and PZ.ID_PARTNER=PA.ID_PARTNER and "
                      "PZZ.ST is not NULL",
                      "GEN_PREMISTENI_ZVIRETE_ZVI", "ID_PREMISTENI_ZVIRETE_ZVI", true};
  RunWatchedStep(
      animals,
      [this] {
        // A transfer is its partner's, serial number's and day's: two transfers of one
        // partner may share a serial number on different days, and each animal belongs to
        // its own. An animal is its transfer's (by main's key) and its number's.
        KeyLookup().SetQuery("PREMISTENI_ZVIRETE_ZVI_KEY",
                             AnsiString("select cast(PZZ.ID_PREMISTENI_ZVIRETE as varchar(10))") + play::kKeyJoin +
                                 "snvl(PZZ.IDENTIFIKACNI_CISLO, '') as PREMISTENI_ZVIRETE_ZVI_KEY from "
                                 "PREMISTENI_ZVIRETE_ZVI PZZ");
        TargetLookup().SetQuery("PREMISTENI_ZVIRETE",
                                AnsiString("select snvl(PA.PARTNER, '')") + play::kKeyJoin +
                                    "snvl(PZ.PORADOVE_CISLO, '')" + play::kKeyJoin +
                                    "snvl(DATETOSTR(PZ.DATUM, '%d.%m.%Y'), '') as PREMISTENI_ZVIRETE, "
                                    "PZ.ID_PREMISTENI_ZVIRETE from "
                                    "PARTNER PA, PREMISTENI_ZVIRETE PZ where PZ.ID_PARTNER=PA.ID_PARTNER");
        SetSharedQuery(Lookup1(), "PARTNER", kPartnerLookup, "PARTNER");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        const AnsiString transfer =
            play::KeyParts({Text(src, "PARTNER"), Text(src, "PORADOVE_CISLO"), DayText(src, "DATUM")});
        // Main's transfer: by its natural key, else the one main gave the station when main
        // alone corrected its serial number or day since.
        // A transfer of a partner whose code main emptied: by that partner's main key.
        const auto main_transfer = [&]() -> Variant {
          if (FindUnder(TargetLookup(), Text(src, "PARTNER"), transfer)) return TargetLookup().GetValue(1);
          const Variant given =
              GivenParent("PREMISTENI_ZVIRETE", "ID_PREMISTENI_ZVIRETE",
                          src->FieldByName("ID_PREMISTENI_ZVIRETE")->AsVariant(), "ID_PARTNER",
                          ParentByCode(Lookup1(), src, "PARTNER", Text(src, "PARTNER")));
          if (!given.IsNull()) return given;
          return RowUnderEmptiedParent("PREMISTENI_ZVIRETE", "ID_PREMISTENI_ZVIRETE", "ID_PARTNER",
                                       EmptiedParent(src, "PARTNER", Text(src, "PARTNER")),
                                       {{"PORADOVE_CISLO", src->FieldByName("PORADOVE_CISLO")->AsVariant()},
                                        {"DATUM", src->FieldByName("DATUM")->AsVariant()}});
        };
        if (Is(field, "ID_PREMISTENI_ZVIRETE_ZVI")) {
          const Variant parent = main_transfer();
          if (parent.IsNull()) return;  // the transfer's field refuses the row
          const AnsiString key = play::KeyParts({IntToStr(parent.AsInteger()), Text(src, "IDENTIFIKACNI_CISLO")});
          if (!FindNatural(key)) {
            pending_natural_key_ = key;
          } else if (!MergeStationEdit(src, "ID_PREMISTENI_ZVIRETE_ZVI", SameParent("ID_PREMISTENI_ZVIRETE", parent),
                                       OrgRemaps(src), "PARTNER,PORADOVE_CISLO,DATUM",
                                       {{"ID_PREMISTENI_ZVIRETE", parent}})) {
            ImportTable().SkipRecord(true);
          }
        } else if (Is(field, "ID_PREMISTENI_ZVIRETE")) {
          const Variant parent = main_transfer();
          if (!parent.IsNull()) {
            field->SetAsVariant(parent);
          } else {
            RefuseMissingParent("PREMISTENI_ZVIRETE", transfer);
          }
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      });
}

// --- Variants ----------------------------------------------------------------------------

void TMeldrun::PlayVarianta() {
  TStepConfig c{"VARIANTA", "Varianta", "select * from VARIANTA where ST is not NULL", "GEN_VARIANTA", "ID_VARIANTA",
                true};
  c.FieldMap = {"ID=ID_VARIANTA"};
  // A unit by its code: its main key and code, or -1 when the main database lacks it.
  // The unit the variant was given with comes first, whatever main calls it now: main's row
  // of the code may be another unit since (renamed, swapped codes).
  auto unit = [this](TDataSet* src, const char* code_field, std::map<AnsiString, Variant>& values) {
    const AnsiString suffix = AnsiString(code_field).substr(AnsiString(code_field).size() - 3);
    const AnsiString code = Text(src, code_field);
    if (const Variant given = ParentAsGiven(src, "MERNA_JEDNOTKA", code, "ID_MERNA_JEDNOTKA" + suffix, code_field);
        !given.IsNull()) {
      values["ID_MERNA_JEDNOTKA" + suffix] = given;
    } else if (FindCode(TargetLookup(), code)) {
      values["ID_MERNA_JEDNOTKA" + suffix] = TargetLookup().GetValue(1);
      values[code_field] = TargetLookup().GetValue(0);
    } else if (const Variant emptied = code.empty() ? Variant::MakeNull()
                                                    : EmptiedParent(src, "MERNA_JEDNOTKA", code,
                                                                    "ID_MERNA_JEDNOTKA" + suffix);
               !emptied.IsNull()) {
      // A unit whose code main emptied: main's unit, the station's code.
      values["ID_MERNA_JEDNOTKA" + suffix] = emptied;
    } else {
      values["ID_MERNA_JEDNOTKA" + suffix] = Variant(int32_t{-1});
    }
  };
  RunWatchedStep(
      c,
      [this] {
        KeyLookup().SetQuery("VARIANTA", "select VARIANTA from VARIANTA");
        ReadMainKeys("VARIANTA", "VARIANTA", "ID_VARIANTA");
        TargetLookup().SetQuery("MERNA_JEDNOTKA", "select MERNA_JEDNOTKA, ID_MERNA_JEDNOTKA from MERNA_JEDNOTKA ");
      },
      [this, unit](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_VARIANTA")) {
          const AnsiString code = Text(src, "VARIANTA");
          if (!FindNatural(code)) {
            pending_natural_key_ = code;
            return;
          }
          // The main variant keeps main units: the station's unit keys are not copied.
          std::map<AnsiString, Variant> units;
          unit(src, "MERNA_JEDNOTKA_SK", units);
          unit(src, "MERNA_JEDNOTKA_VY", units);
          OpenSearchByCode("VARIANTA", "VARIANTA", "ID_VARIANTA", code);
          StandardOutcome(MergeRow(src, SearchSet(), OrgRemaps(src), "ID_VARIANTA,ID", units));
        } else if (Is(field, "ID_MERNA_JEDNOTKA_SK") || Is(field, "ID_MERNA_JEDNOTKA_VY")) {
          std::map<AnsiString, Variant> units;
          const bool sk = Is(field, "ID_MERNA_JEDNOTKA_SK");
          const char* code_field = sk ? "MERNA_JEDNOTKA_SK" : "MERNA_JEDNOTKA_VY";
          unit(src, code_field, units);
          for (const auto& [name, value] : units) ImportTable().TargetTable()->FieldByName(name)->SetAsVariant(value);
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      });
}

// --- Service templates -------------------------------------------------------------------

void TMeldrun::PlaySablonaVykonu() {
  TStepConfig c{"SABLONA_VYKONU", "Šablona výkonu", "select * from SABLONA_VYKONU where ST is not NULL",
                "GEN_SABLONA_VYKONU", "ID_SABLONA_VYKONU"};
  RunWatchedStep(
      c, [this] { KeyLookup().SetQuery("SABLONA_VYKONU_NAZEV", "select SABLONA_VYKONU_NAZEV from SABLONA_VYKONU"); },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_SABLONA_VYKONU")) {
          const AnsiString key = Text(src, "SABLONA_VYKONU_NAZEV");
          if (!FindNatural(key)) {
            pending_natural_key_ = key;
          } else if (!MergeStationEdit(src, "ID_SABLONA_VYKONU", {}, OrgRemaps(src), "")) {
            ImportTable().SkipRecord(true);
          }
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      });
}

void TMeldrun::PlaySablonaVykonuPolozka() {
  TStepConfig c{"SABLONA_VYKONU_POLOZKA", "Položka šablony výkonu",
                "select SV.SABLONA_VYKONU_NAZEV as NAZEV_ORIG, SVP.* from SABLONA_VYKONU_POLOZKA SVP join "
                "SABLONA_VYKONU SV on SVP.ID_SABLONA_VYKONU = SV.ID_SABLONA_VYKONU where SVP.ST is not NULL",
                "GEN_SABLONA_VYKONU_POLOZKA", "ID_SABLONA_VYKONU_POLOZKA"};
  RunWatchedStep(
      c,
      [this] {
        KeyLookup().SetQuery("KEY_VARIANTA", AnsiString("select snvl(SABLONA_VYKONU_NAZEV, '')") + play::kKeyJoin +
                                                 "snvl(VARIANTA, '') as KEY_VARIANTA from SABLONA_VYKONU_POLOZKA");
        TargetLookup().SetQuery("SABLONA_VYKONU_NAZEV",
                                "select SABLONA_VYKONU_NAZEV, ID_SABLONA_VYKONU from SABLONA_VYKONU");
        SetSharedQuery(Lookup1(), "VARIANTA", "select VARIANTA, ID_VARIANTA from VARIANTA", "VARIANTA");
        Lookup2().SetQuery("MERNA_JEDNOTKA", "select MERNA_JEDNOTKA, ID_MERNA_JEDNOTKA from MERNA_JEDNOTKA");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        auto by_code = [&](TQorLookupList& list, const char* code_field, const char* parent) {
          if (const Variant key = ParentByCode(list, src, parent, Text(src, code_field)); !key.IsNull()) {
            field->SetAsVariant(key);
          } else {
            RefuseMissingParent(parent, Text(src, code_field));
          }
        };
        if (Is(field, "ID_SABLONA_VYKONU_POLOZKA")) {
          const AnsiString key = play::KeyParts({Text(src, "SABLONA_VYKONU_NAZEV"), Text(src, "VARIANTA")});
          // A template without a name names no item of main's own nameless template.
          if (!FindNaturalUnder(Text(src, "SABLONA_VYKONU_NAZEV"), key)) {
            if (ImportTable().RowDecided()) return;
            pending_natural_key_ = key;
            return;
          }
          // The key names the variant by its code: main's items of it under another variant
          // (main swapped that code with another variant's, and the items' copies of it)
          // are that variant's, and the station's new item is a new row.
          if (!GivenRowEdit(src, "ID_SABLONA_VYKONU_POLOZKA")) {
            const AnsiString parts = "select snvl(SABLONA_VYKONU_NAZEV, ''), snvl(VARIANTA, '')";
            const AnsiString rows = " from SABLONA_VYKONU_POLOZKA";
            const TNaturalSearch search{parts + ", ID_SABLONA_VYKONU_POLOZKA" + rows,
                                        {Variant(Text(src, "SABLONA_VYKONU_NAZEV")), Variant(Text(src, "VARIANTA"))}};
            if (NaturalRowsUnderOtherParent(search, parts + ", ID_VARIANTA" + rows,
                                            ParentByCode(Lookup1(), src, "VARIANTA", Text(src, "VARIANTA")))) {
              pending_natural_key_ = key;
              return;
            }
          }
          // The variant and unit as main has them; one main does not know leaves main's
          // reference alone.
          std::map<AnsiString, Variant> references;
          AnsiString kept = "NAZEV_ORIG";
          for (auto [list, code_field, key_field] :
               {std::tuple<TQorLookupList*, const char*, const char*>{&Lookup1(), "VARIANTA", "ID_VARIANTA"},
                {&Lookup2(), "MERNA_JEDNOTKA", "ID_MERNA_JEDNOTKA"}}) {
            const Variant k = ParentByCode(*list, src, code_field, Text(src, code_field));
            if (k.IsNull()) {
              kept += AnsiString(",") + key_field;
            } else {
              references[key_field] = k;
            }
          }
          const Variant parent = ParentByCode(TargetLookup(), src, "SABLONA_VYKONU", Text(src, "NAZEV_ORIG"));
          references["ID_SABLONA_VYKONU"] = parent;
          if (!MergeStationEdit(src, "ID_SABLONA_VYKONU_POLOZKA", SameParent("ID_SABLONA_VYKONU", parent), "", kept,
                                references))
            ImportTable().SkipRecord(true);
        } else if (Is(field, "ID_VARIANTA")) {
          by_code(Lookup1(), "VARIANTA", "VARIANTA");
        } else if (Is(field, "ID_MERNA_JEDNOTKA")) {
          by_code(Lookup2(), "MERNA_JEDNOTKA", "MERNA_JEDNOTKA");
        } else if (Is(field, "ID_SABLONA_VYKONU")) {
          by_code(TargetLookup(), "NAZEV_ORIG", "SABLONA_VYKONU");
        } else {
          handled = false;
        }
      });
}

// --- Cases -------------------------------------------------------------------------------

void TMeldrun::ActivateCase(int32_t patient, int32_t case_key, const std::vector<int32_t>& cases) {
  // The patient's cases by their keys (PRIPAD has no index on its patient); one
  // statement per activated case, as ever.
  if (cases.empty() || cases.size() > 1000) {
    dm_.ExecDst(Format("update PRIPAD set AKTIVNI='N' where ID_PACIENT=%d and ID_PRIPAD<>%d and AKTIVNI<>'O'",
                       {patient, case_key}));
    return;
  }
  AnsiString keys;
  for (const int32_t c : cases) keys += (keys.empty() ? "" : ",") + IntToStr(c);
  dm_.ExecDst(Format("update PRIPAD set AKTIVNI='N' where ID_PRIPAD in (%s) and ID_PRIPAD<>%d and AKTIVNI<>'O'",
                     {keys, case_key}));
}

std::string TMeldrun::TCaseKeys::Name(const AnsiString& patient, const AnsiString& name) {
  // The code behind its length: no code and name run together into another pair's.
  return std::to_string(patient.size()) + ":" + patient + name;
}

void TMeldrun::TCaseKeys::Add(TField* patient, TField* name, TField* key) {
  if (patient->IsNull() || name->IsNull() || key->IsNull()) return;
  const auto code = patients.find(patient->AsInteger());
  if (code == patients.end()) return;
  // The first case of a pair stays.
  if (by_name.Add(Name(code->second, TrimRight(name->AsString())), keys.size())) keys.push_back(key->AsInteger());
}

void TMeldrun::ReadCaseKeys(TCaseKeys& keys) {
  keys = TCaseKeys();
  TREZQuery q(nullptr);
  q.SetDatabaseName(dm_.Dst()->DatabaseName());
  q.SQL()->SetText("select ID_PACIENT, PACIENT from PACIENT where PACIENT is not null");
  q.Open();
  for (q.First(); !q.Eof(); q.Next())
    keys.patients.emplace(q.Fields(0)->AsInteger(), TrimRight(q.Fields(1)->AsString()));
  q.Close();
  q.SQL()->SetText("select ID_PACIENT, PRIPAD, ID_PRIPAD from PRIPAD");
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) keys.Add(q.Fields(0), q.Fields(1), q.Fields(2));
  q.Close();
  TIB_Transaction* transaction = q.IB_Transaction();
  if (transaction != nullptr && IsTransactionStarted(transaction)) transaction->CommitRetaining();
}

std::map<int32_t, std::vector<int32_t>> TMeldrun::CasesOfPatients() {
  std::map<int32_t, std::vector<int32_t>> cases;
  TREZQuery q(nullptr);
  q.SetDatabaseName(dm_.Dst()->DatabaseName());
  q.SQL()->SetText("select ID_PACIENT, ID_PRIPAD from PRIPAD where ID_PACIENT is not null");
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) cases[q.Fields(0)->AsInteger()].push_back(q.Fields(1)->AsInteger());
  q.Close();
  TIB_Transaction* transaction = q.IB_Transaction();
  if (transaction != nullptr && IsTransactionStarted(transaction)) transaction->CommitRetaining();
  return cases;
}

void TMeldrun::HoldDefaultCasesOfHeldPatients() {
  // The step never reads a default case: main makes its own for every patient it takes
  // in. A patient that did not arrive is still marked; its default case stays marked
  // with it, so that the delivery carries the two together (with the daily records that
  // hang under the case).
  TREZQuery q(nullptr);
  q.SetDatabaseName(dm_.Src()->DatabaseName());
  q.SQL()->SetText(
      "select PAC.PACIENT, P.* from PRIPAD P join PACIENT PAC on PAC.ID_PACIENT = P.ID_PACIENT where P.AKTIVNI = 'O' "
      "and P.ST is not null and PAC.ST is not null");
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) {
    const AnsiString code = Text(&q, "PACIENT");
    // A patient main took while refusing its default case is in main: the case waits for
    // a later round, which writes it when main takes it.
    ImportTable().LogRefused(
        "PRIPAD", &q,
        step_refused_default_cases_.count(AnsiString(KeyWithoutBlanks(code))) > 0
            ? CZ("pacient ") + QuotedStr(code) +
                  CZ(" je v hlavní databázi, jeho výchozí případ hlavní databáze nepřijala; zapíše se v dalším kole")
            : CZ("nadřazený záznam PACIENT ") + QuotedStr(code) + CZ(" není v hlavní databázi"));
    HoldRow("PRIPAD", &q);
  }
  q.Close();
  TIB_Transaction* transaction = q.IB_Transaction();
  if (transaction != nullptr && IsTransactionStarted(transaction)) transaction->CommitRetaining();
}

void TMeldrun::PlayEditedDefaultCase(TDataSet* src) {
  // Main writes its own default case for every patient it takes in, so only a station's
  // edit of one main gave it comes this way: it plays into main's row of its key, the
  // default case of the same patient. Any other is held and named, never dropped. (Where
  // the station's rows are not told to be main's, a delivery of an older version or a
  // first round, its default cases are left to main's, as they always were.)
  if (!FromDelivery || !Given) {
    ImportTable().SkipRecord(false);
    return;
  }
  if (GivenRowEdit(src, "ID_PRIPAD")) {
    OpenSearchByKey("select * from PRIPAD where ID_PRIPAD=", Variant(KeyOf(src, "ID_PRIPAD")));
    TREZTable* main_row = SearchSet();
    TField* patient = src->FieldByName("ID_PACIENT");
    if (!main_row->IsEmpty() && !patient->IsNull() && !main_row->FieldByName("ID_PACIENT")->IsNull() &&
        main_row->FieldByName("ID_PACIENT")->AsInteger() == patient->AsInteger()) {
      // The main case stays with its patient.
      StandardOutcome(MergeRow(src, main_row, OrgRemaps(src), "ID_PRIPAD,ID_PACIENT,ID"));
      return;
    }
    ImportTable().RefuseRecord(
        Format(CZ("výchozí případ pacienta '%s' (klíč %d) hlavní databáze smazala nebo dala jinému pacientovi; "
                  "změna stanice nemá kam se sehrát. Co dělat: zadejte ji do výchozího případu pacienta v hlavní "
                  "databázi ručně."),
               {Text(src, "PACIENT"), KeyOf(src, "ID_PRIPAD")}));
    return;
  }
  ImportTable().RefuseRecord(
      Format(CZ("změněný výchozí případ pacienta '%s' (klíč %d) nedala stanici hlavní databáze: nelze poznat, do "
                "kterého případu hlavní databáze se má změna sehrát. Co dělat: zadejte ji do výchozího případu "
                "pacienta v hlavní databázi ručně."),
             {Text(src, "PACIENT"), KeyOf(src, "ID_PRIPAD")}));
}

bool TMeldrun::PlayGivenCase(TDataSet* src, std::vector<std::pair<int32_t, int32_t>>& active) {
  if (!GivenRowEdit(src, "ID_PRIPAD")) return false;
  const Variant patient = ParentByCode(TargetLookup(), src, "PACIENT", Text(src, "PACIENT"));
  if (patient.IsNull()) {
    RefuseMissingParent("PACIENT", Text(src, "PACIENT"));
    return true;
  }
  // The case goes with the patient the station gave it.
  if (!MergeStationEdit(src, "ID_PRIPAD", nullptr, OrgRemaps(src), "PACIENT,ID", {{"ID_PACIENT", patient}}))
    return false;
  if (SearchSet()->FieldByName("AKTIVNI")->AsString() == "A")
    active.emplace_back(patient.AsInteger(), KeyOf(src, "ID_PRIPAD"));
  return true;
}

void TMeldrun::PlayPripad() {
  TStepConfig c{"PRIPAD", "Případ",
                "select PAC.PACIENT, P.* from PACIENT PAC, PRIPAD P where P.ID_PACIENT=PAC.ID_PACIENT and "
                "(P.AKTIVNI<>'O' or (P.ST = 'U' and PAC.ST is NULL)) and P.ST is not NULL",
                "GEN_PRIPAD", "ID_PRIPAD", true};
  c.FieldMap = {"ID=ID_PRIPAD"};
  c.Excluded = "ID_PACIENT";
  // Active cases (patient, case) in the order they were written; the other cases of
  // their patients are made inactive once the step has committed its rows, so that a
  // case written earlier in the step is seen as well.
  auto active = std::make_shared<std::vector<std::pair<int32_t, int32_t>>>();
  // Main's cases by patient code and case name, read once for the step (PRIPAD has no
  // index on its patient): the first case in the table's order, as a search of the table
  // finds it; cases the step adds are added as they are posted.
  auto cases = std::make_shared<TCaseKeys>();
  RunWatchedStep(
      c,
      [this, cases] {
        KeyLookup().SetQuery("KEY_PRIPAD", AnsiString("select snvl(PAC.PACIENT, '')") + play::kKeyJoin +
                                               "snvl(P.PRIPAD, '') as KEY_PRIPAD from PACIENT PAC, PRIPAD P where "
                                               "P.ID_PACIENT=PAC.ID_PACIENT");
        SetSharedQuery(TargetLookup(), "PACIENT", kPatientLookup, "PACIENT");
        ReadCaseKeys(*cases);
      },
      [this, active, cases](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PRIPAD")) {
          if (Text(src, "AKTIVNI") == "O") {
            PlayEditedDefaultCase(src);
            return;
          }
          const AnsiString patient = Text(src, "PACIENT");
          const AnsiString name = Text(src, "PRIPAD");
          const AnsiString natural = play::KeyParts({patient, name});
          // An empty name names no case (every such case of the patient would match it).
          const bool unnamed = KeyWithoutBlanks(name).empty();
          if (unnamed || !FindNaturalUnder(patient, natural)) {
            if (ImportTable().RowDecided()) return;
            // A case main gave the station, whose name is empty or whose natural key names
            // no case of main's (the station moved it to another patient, renamed or not),
            // is main's row of the key it was given under: merged there, column by column.
            if (PlayGivenCase(src, *active)) return;
            pending_natural_key_ = natural;
            return;
          }
          // The case name is shared by every patient's default case: the patient leads.
          // What a search of main for the case would have committed, it commits.
          TIB_Transaction* transaction = dm_.IBQueryDst()->IB_Transaction();
          if (IsTransactionStarted(transaction) && HoldsWrites(transaction)) transaction->CommitRetaining();
          const bool named = !src->FieldByName("PACIENT")->IsNull() && !src->FieldByName("PRIPAD")->IsNull();
          const size_t found = named ? cases->by_name.Find(TCaseKeys::Name(TrimRight(patient), TrimRight(name)))
                                     : TKeyIndex::npos;
          if (found == TKeyIndex::npos) {
            RefuseUnmatched();
            return;
          }
          const Variant key(cases->keys[found]);
          OpenSearchByKey("select * from PRIPAD where ID_PRIPAD=", Variant(key.AsInteger()));
          // The main case stays with its patient.
          const int32_t r = MergeRow(src, SearchSet(), OrgRemaps(src), "ID_PRIPAD,ID_PACIENT,ID");
          StandardOutcome(r);
          if (r == 1 && SearchSet()->FieldByName("AKTIVNI")->AsString() == "A")
            active->emplace_back(SearchSet()->FieldByName("ID_PACIENT")->AsInteger(), key.AsInteger());
        } else if (Is(field, "ID_PACIENT")) {
          if (const Variant patient = ParentByCode(TargetLookup(), src, "PACIENT", Text(src, "PACIENT"));
              !patient.IsNull()) {
            field->SetAsVariant(patient);
          } else {
            RefuseMissingParent("PACIENT", Text(src, "PACIENT"));
          }
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      },
      [active, cases](TDataSet* d) {
        cases->Add(d->FieldByName("ID_PACIENT"), d->FieldByName("PRIPAD"), d->FieldByName("ID_PRIPAD"));
        if (d->FieldByName("AKTIVNI")->AsString() == "A")
          active->emplace_back(d->FieldByName("ID_PACIENT")->AsInteger(), d->FieldByName("ID_PRIPAD")->AsInteger());
      });
  HoldDefaultCasesOfHeldPatients();
  if (active->empty()) return;
  // Whose cases they are is read once, after the step's rows were committed: the
  // activations change no patient and add no case.
  const std::map<int32_t, std::vector<int32_t>> of_patient = CasesOfPatients();
  static const std::vector<int32_t> kNone;
  for (const auto& [patient, case_key] : *active) {
    const auto of = of_patient.find(patient);
    ActivateCase(patient, case_key, of == of_patient.end() ? kNone : of->second);
  }
}

}  // namespace pelvar
