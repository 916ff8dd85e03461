// The rows a station keeps marked after its play-in go back to the station with its
// result. The result is rebuilt from the harmonised data, which hold main's keys, plus
// the station's own tables; a row that did not arrive in main would be gone from it, and
// the next round could not play it again. So each such row is written into the result
// with its mark:
// - a row the result holds under the same key and the same natural key (code, number,
//   creation date) is the station's version of that row and replaces it there;
// - any other row takes a key from the result's own generator, free there and never
//   handed out by it again (a station's new rows share their keys with main's later
//   ones, so its own key may name another row of the result);
// - its references name rows of the result: a parent carried here by the key it got, a
//   parent that arrived in main by the key the play-in gave it (the station's new-key
//   columns, the key mappings, or main's row of the parent's code), any other parent
//   (unchanged at the station) by its own key, which main shares;
// - each new key goes into the station's key mappings, which the journal remap applies
//   to the station's journal copied into the result.
// Tables whose marks the play-in clears are carried by their marks: there a mark left
// means the row did not arrive. Of the tables whose marks the play-in never clears, the
// departments, workplaces and users are carried too, each marked row that got no main
// key (no new key written back into it): rows that name them are held until they
// arrive. The other such tables keep their marks whether their rows arrived or not, and
// carrying those would double rows that did arrive.
#include "sync/MeldrunCarry.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "dbadapters/REZDataset.h"
#include "dbengine/IB_Components_dataset.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/KeyMappingIndex.h"
#include "sync/Meldrun.h"
#include "sync/Qor_Lookup.h"

namespace pelvar {

namespace {

// The natural key of a table: what tells its row apart from another of the same key.
struct TNaturalKey {
  const char* table;
  const char* columns;
};
constexpr TNaturalKey kNaturalKeys[] = {
    {"PARTNER", "PARTNER"},
    {"PACIENT", "PACIENT"},
    {"DOKLAD", "DOKLAD,TYP_DOKLADU"},
    {"VARIANTA", "VARIANTA"},
    {"CENIK", "CENIK"},
    {"BANKA", "BANKA"},
    {"DIAGNOZA", "DIAGNOZA"},
    {"FRAZE", "FRAZE"},
    {"HODNOCENI", "HODNOCENI"},
    {"MERNA_JEDNOTKA", "MERNA_JEDNOTKA"},
    {"PSC", "PSC"},
    {"SKLAD", "SKLAD"},
    {"POHLAVI", "POHLAVI"},
    {"KATASTR", "KATASTR"},
    {"TYP_USTAJENI", "TYP_USTAJENI_NAZEV"},
    {"UZIVATEL_NEW", "ZKRATKA"},
    {"PRISTUPOVA_PRAVA", "NAZEV"},
    {"SABLONA_VYKONU", "SABLONA_VYKONU_NAZEV"},
    {"PRODEJKA", "PRODEJKA"},
};

// The other tables whose rows the play-in holds for their natural keys (held rows only).
constexpr TNaturalKey kHeldCodes[] = {
    {"PARTNER_KONTAKT", "ID_PARTNER,PARTNER_KONTAKT"},
    {"PARTNER_BANKA", "PARTNER_BANKA"},
    {"FARMA", "FARMA"},
    {"PRIPAD", "ID_PACIENT,PRIPAD"},
    {"ORD_CINNOST", "ORD_CINNOST_NAZEV"},
    {"LABHODN", "ZKRATKA,HODNOCENI"},
    {"VYROBCE", "VYROBCE"},
    {"UMISTENI", "UMISTENI"},
    {"OZNACENI_ZAZNAMU", "OZNACENI_ZAZNAMU_NAZEV"},
    {"TEXT", "ID_TYP_TEXTU,TEXT"},
    {"KATEGORIE_PACIENTA", "ID_PREDEK,KATEGORIE_PACIENTA"},
    {"RECEPTAR", "OBLAST,SKUPINA,RECEPTAR"},
    {"RTG_PROJEKCE", "PROJEKCE"},
    {"RTG_OBLAST", "OBLAST"},
    {"CIL_CESTY", "CIL_CESTY,VZDALENOST"},
    {"DODATEK", "DODATEK,TABLE_NAME"},
    {"FORMA_UHRADY", "FORMA_UHRADY,FORMA_UHRADY_NAZEV"},
    {"SABLONA_VYKONU_POLOZKA", "SABLONA_VYKONU_NAZEV,VARIANTA"},
    {"DENNI_ZAZNAM_RECEPT", "ID_DENNI_ZAZNAM,PORADOVE_CISLO"},
};

// References whose column is not "ID_" + the parent's table ("*": in every table).
struct TReference {
  const char* table;
  const char* column;
  const char* parent;  // "" the table itself
};
constexpr TReference kReferences[] = {
    {"*", "ID_ZALOZIL", "UZIVATEL_NEW"},
    {"*", "ID_MODIFIKOVAL", "UZIVATEL_NEW"},
    {"*", "ID_ORG_JEDNOTKA", "UZIVATEL_NEW"},
    {"*", "ID_ORG_JEDNOTKA_PRO", "UZIVATEL_NEW"},
    {"*", "ID_ORG_JEDNOTKA_PROVEDL", "UZIVATEL_NEW"},
    {"*", "ID_ZARIZENI_PRO", "ZARIZENI"},
    {"*", "ID_ODDELENI_PRO", "ODDELENI"},
    {"*", "ID_PRACOVISTE_PRO", "PRACOVISTE"},
    {"*", "ID_ZARIZENI_PROVEDL", "ZARIZENI"},
    {"*", "ID_ODDELENI_PROVEDL", "ODDELENI"},
    {"*", "ID_PRACOVISTE_PROVEDL", "PRACOVISTE"},
    {"*", "ID_ZARIZENI_PLATI_PRO", "ZARIZENI"},
    {"*", "ID_ODDELENI_PLATI_PRO", "ODDELENI"},
    {"*", "ID_PRACOVISTE_PLATI_PRO", "PRACOVISTE"},
    {"*", "ID_VLASTNI_ZASTUPCE", "UZIVATEL_NEW"},
    {"*", "ID_UZIVATEL", "UZIVATEL_NEW"},
    {"*", "ID_PREDEK", ""},
    {"*", "ID_DOKLAD_PREDEK", "DOKLAD"},
    {"*", "ID_SKLAD_CIL", "SKLAD"},
    {"VARIANTA", "ID_MERNA_JEDNOTKA_SK", "MERNA_JEDNOTKA"},
    {"VARIANTA", "ID_MERNA_JEDNOTKA_VY", "MERNA_JEDNOTKA"},
    {"OBRAZOVA_DOKUMENTACE", "ID_SKUPINA", "SKUPINA_OBRAZOVE_DOKUMENTACE"},
    {"PACIENT", "ID_TABLE_STATUS", "PRIPAD"},  // the patient's default case
};

// Generators not named "GEN_" + their table.
struct TGenerator {
  const char* table;
  const char* generator;
};
constexpr TGenerator kGenerators[] = {
    {"DOKLAD_POLOZKA_FA", "GEN_DOKLAD_POLOZKA"}, {"DOKLAD_POLOZKA_PD", "GEN_DOKLAD_POLOZKA"},
    {"DOKLAD_POLOZKA_UM", "GEN_DOKLAD_POLOZKA"}, {"DOKLAD_POLOZKA_SK", "GEN_DOKLAD_POLOZKA"},
    {"DOKLAD_POLOZKA_BV", "GEN_DOKLAD_POLOZKA"}, {"DOKLAD_POLOZKA_UZ", "GEN_DOKLAD_POLOZKA"},
    {"SKUPINA_OBRAZOVE_DOKUMENTACE", "GEN_SKUPINA_OBR_DOK"}, {"UZIVATEL_NEW", "GEN_UZIVATEL"},
};

// Columns that only tell who made or changed a row: a user the result does not hold is
// no reason to leave the row out; the column is left empty.
bool TellsWho(const AnsiString& column) {
  for (const char* c : {"ID_ZALOZIL", "ID_MODIFIKOVAL", "ID_ORG_JEDNOTKA", "ID_ORG_JEDNOTKA_PRO",
                        "ID_ORG_JEDNOTKA_PROVEDL"})
    if (column == c) return true;
  return false;
}

AnsiString GeneratorOf(const AnsiString& table) {
  for (const TGenerator& g : kGenerators)
    if (table == g.table) return g.generator;
  return "GEN_" + table;
}

bool IsDbKey(const TField* f) {
  return f->DataType() == ftBytes &&
         (AnsiSameText(f->FieldName(), "DB_KEY") || AnsiSameText(f->FieldName(), "RDB$DB_KEY"));
}

bool NoValue(const Variant& v) { return v.IsNull() || v.IsEmpty(); }

// The first column of every row of sql, trimmed and upper-cased.
std::vector<AnsiString> Names(TREZDatabase* db, const AnsiString& sql) {
  std::vector<AnsiString> out;
  TREZQuery q(nullptr);
  q.SetDatabaseName(db->DatabaseName());
  q.SQL()->SetText(sql);
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) out.push_back(AnsiUpperCase(Trim(q.Fields(0)->AsString())));
  q.Close();
  TIB_Transaction* t = q.IB_Transaction();
  if (t != nullptr && IsTransactionStarted(t)) t->Commit();
  return out;
}

AnsiString Quoted(const AnsiString& name) { return AnsiQuotedStr(name, '"'); }

// Tables whose marks the play-in never clears, carried by the rows that got no main key
// (their new-key column empty), parents first.
struct TUnclearedTable {
  const char* table;
  const char* new_key;
};
constexpr TUnclearedTable kKeyedByNewKey[] = {{"ODDELENI", "ID_ODDELENI_NEW"},
                                              {"PRACOVISTE", "ID_PRACOVISTE_NEW"},
                                              {"UZIVATEL_NEW", "ID_UZIVATEL_NEW"}};

const char* NewKeyColumnOf(const AnsiString& table) {
  for (const TUnclearedTable& t : kKeyedByNewKey)
    if (table == t.table) return t.new_key;
  return nullptr;
}

// The tables carried, parents before children: the departments, workplaces and users,
// then the tables whose marks the play-in clears (the order of the play steps).
std::vector<AnsiString> CarriedTables() {
  std::vector<AnsiString> out;
  std::set<AnsiString> seen;
  for (const TUnclearedTable& t : kKeyedByNewKey) {
    out.push_back(t.table);
    seen.insert(t.table);
  }
  for (const TPlayStepDef& step : TMeldrun::PlaySteps()) {
    if (step.Play == nullptr) continue;
    TStringList tables;
    TDMMeldrun::SplitToList(&tables, step.ClearedMarks, ',');
    for (int32_t i = 0; i < tables.Count(); ++i) {
      const AnsiString t = AnsiUpperCase(Trim(tables.Strings(i)));
      if (!t.empty() && seen.insert(t).second) out.push_back(t);
    }
  }
  return out;
}


// The condition of the rows of table that did not arrive.
AnsiString MarkedRows(const AnsiString& table) {
  const char* new_key = NewKeyColumnOf(table);
  return new_key == nullptr ? AnsiString("ST is not null") : "ST is not null and " + AnsiString(new_key) + " is null";
}

// The carried tables both databases have, with marked rows at the station: columns(station,
// table) are a table's columns in the station's database (true) or the result's, count(sql)
// the number a count of the station's gives.
template <class Columns, class Count>
std::vector<AnsiString> MarkedTablesOf(const std::set<AnsiString>& station_tables, Columns columns, Count count) {
  std::vector<AnsiString> out;
  for (const AnsiString& t : CarriedTables()) {
    if (station_tables.count(t) == 0 || columns(true, t).count("ST") == 0 || columns(false, t).empty()) continue;
    const char* new_key = NewKeyColumnOf(t);
    if (new_key != nullptr && columns(true, t).count(new_key) == 0) continue;  // not played: nothing tells
    if (count("select count(*) from " + t + " where " + MarkedRows(t)) > 0) out.push_back(t);
  }
  return out;
}

const char* const kStationTablesSql =
    "select RDB$RELATION_NAME from RDB$RELATIONS where RDB$SYSTEM_FLAG = 0 and RDB$VIEW_BLR is null";

AnsiString ColumnsSql(const AnsiString& table) {
  return "select RDB$FIELD_NAME from RDB$RELATION_FIELDS where RDB$RELATION_NAME = " + QuotedStr(table);
}

// What the carry knows of the two databases and of the rows it wrote.
class TKeptRows {
 public:
  TKeptRows(TDMMeldrun& dm, int32_t station, const THeldRows& held = {}) : dm_(dm), station_(station), held_(held) {
    for (const AnsiString& t : Names(dm.Src(), kStationTablesSql)) station_tables_.insert(t);
  }

  // The cleared tables both databases have, with marked rows at the station.
  std::vector<AnsiString> MarkedTables() {
    return MarkedTablesOf(
        station_tables_,
        [this](bool station, const AnsiString& table) -> const std::set<AnsiString>& { return ColumnsOf(station, table); },
        [this](const AnsiString& sql) {
          const Variant n = dm_.SelectSrc(sql);
          return NoValue(n) ? 0 : n.AsInteger();
        });
  }

  const std::vector<TLeftOutRow>& LeftOut() const { return left_out_; }
  // Per table (upper case), the lowest key the result's generator gave a carried row.
  const std::map<AnsiString, int32_t>& OwnKeysFrom() const { return own_keys_from_; }

  void CarryTable(const AnsiString& table) {
    const std::vector<AnsiString>& key = KeyOf(table);
    const std::set<AnsiString>& target = ColumnsOf(false, table);
    const bool own_keys = key.size() == 1 && HasGenerator(table);
    TREZQuery q(nullptr);
    q.SetDatabaseName(dm_.Src()->DatabaseName());
    AnsiString order;
    for (const AnsiString& k : key) order += (order.empty() ? " order by " : ", ") + k;
    q.SQL()->SetText("select * from " + table + " where " + Marked(table) + order);
    q.Open();
    // The window's events on a person's clock between the rows (a close request among
    // them), the application's own messages per row: a table of many kept rows takes
    // seconds.
    TPace pace;
    for (q.First(); !q.Eof(); q.Next()) {
      if (pace.Due()) {
        Application()->ProcessMessages();
      } else {
        Application()->DispatchPending();
      }
      const size_t deferred_before = deferred_.size();
      // The columns the result has, with the values they take there.
      std::vector<std::pair<AnsiString, Variant>> values;
      Variant station_key;
      // Every reference of a delivered row names a row of the result; a row whose parent
      // the result does not hold (main deleted it, or it was left out itself) can never
      // arrive and is left out, named with the reason.
      AnsiString missing_column, missing_parent, reason;
      for (TField* f : q.FieldList()) {
        if (IsDbKey(f)) continue;
        const AnsiString column = AnsiUpperCase(f->FieldName());
        if (target.count(column) == 0) continue;
        Variant v = f->IsNull() ? Variant::MakeNull() : f->AsVariant();
        if (own_keys && column == key[0]) {
          station_key = v;  // the key is chosen below
          continue;
        }
        if (!NoValue(v)) {
          const AnsiString parent = ParentOf(table, column);
          if (!parent.empty() && missing_column.empty()) {
            const int32_t old_key = v.AsInteger();
            if (CarriedLater(table, parent, old_key)) {
              // The row it names is carried after this one (a patient's default case):
              // its key there is set once that row has one.
              deferred_.push_back({table, column, parent, old_key, {}});
            } else if (left_out_keys_.count({parent, old_key}) != 0) {
              missing_column = column;
              missing_parent = parent;
              reason = Format(CZ("odkazuje na záznam %d tabulky %s, který také nelze sehrát"), {old_key, parent});
            } else {
              v = ResultKey(parent, old_key);
              // A reference the station itself left without its row stays as the
              // station had it: the row may still arrive by what else it holds.
              if (!InResult(parent, v) && AtStation(parent, old_key)) {
                if (TellsWho(column)) {
                  v = Variant::MakeNull();
                } else {
                  missing_column = column;
                  missing_parent = parent;
                  reason = Format(CZ("odkazuje na záznam %d tabulky %s, který hlavní databáze nemá (byl v ní "
                                     "smazán nebo do ní nepřišel)"),
                                  {old_key, parent});
                }
              }
            }
          }
        }
        values.emplace_back(column, v);
      }
      if (!missing_column.empty()) {
        deferred_.resize(deferred_before);
        LeaveOut(table, key, q, TLeftOutRow{table, {}, missing_column, missing_parent, reason, {}, {}});
        continue;
      }
      try {
        // A held row of a table keyed by one column without a generator (its key copied)
        // goes back under main's key too, and under main's code where its own is another
        // row's of the result.
        if (!own_keys && key.size() == 1) {
          TField* k = q.FindField(key[0]);
          if (k != nullptr && !k->IsNull()) HeldUnderMainsKey(table, key[0], k->AsInteger(), values);
        }
        const Variant written = own_keys ? CarryOwnKey(table, key[0], station_key, q, values) : CarryByKey(table, key, values);
        for (size_t i = deferred_before; i < deferred_.size(); ++i) deferred_[i].row_key = written;
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception& e) {
        deferred_.resize(deferred_before);
        // The database refused the row (a key main's generator handed out again, a rule
        // of its own): the statement alone is undone, and the row stays behind like one
        // that names a row the result lacks, with the database's words.
        AnsiString error = Trim(MessageOf(e));
        LeaveOut(table, key, q,
                 TLeftOutRow{table, {}, {}, {}, CZ("nepodařilo se ho zapsat do sehraných dat stanice"), {}, error});
      }
    }
    q.Close();
    TIB_Transaction* t = q.IB_Transaction();
    if (t != nullptr && IsTransactionStarted(t)) t->Commit();
    pending_.erase(table);
  }

  // The tables still to carry, in the order they are carried.
  void WillCarry(const std::vector<AnsiString>& tables) { pending_.insert(tables.begin(), tables.end()); }

  // The references to rows carried after the rows naming them get those rows' keys in
  // the result; one whose row was not carried names none.
  void ResolveDeferred() {
    for (const TDeferred& d : deferred_) {
      if (NoValue(d.row_key)) continue;
      const std::vector<AnsiString>& key = KeyOf(d.table);
      if (key.size() != 1) continue;
      const auto carried = carried_.find({d.parent, d.old_key});
      const Variant v = carried == carried_.end() ? Variant::MakeNull() : Variant(carried->second);
      dm_.ExecPrepared(false, "update " + d.table + " set " + Quoted(d.column) + " = :P0 where " + Quoted(key[0]) +
                                  " = :P1",
                       {v, d.row_key});
    }
    deferred_.clear();
  }

 private:
  // A reference of table to a row of parent that is carried later in this run.
  bool CarriedLater(const AnsiString& table, const AnsiString& parent, int32_t old_key) {
    if (parent == table || pending_.count(parent) == 0 || old_key <= 0) return false;
    if (carried_.count({parent, old_key}) != 0 || KeyOf(table).size() != 1) return false;
    const std::vector<AnsiString>& k = KeyOf(parent);
    if (k.size() != 1) return false;
    const Variant n = dm_.SelectPrepared(
        true, "select count(*) from " + parent + " where " + Quoted(k[0]) + " = :P0 and " + Marked(parent),
        {Variant(old_key)});
    return !NoValue(n) && n.AsInteger() > 0;
  }

  static AnsiString MessageOf(const std::exception& e) {
    const auto* ex = dynamic_cast<const Exception*>(&e);
    return ex ? ex->Message() : AnsiString(e.what());
  }

  // The station's row at source is left out of the result, named by its values and its
  // key; the rows that name it follow it.
  void LeaveOut(const AnsiString& table, const std::vector<AnsiString>& key, TDataSet& source, TLeftOutRow out) {
    for (TField* f : source.FieldList()) {
      if (IsDbKey(f) || f->IsNull() || f->DataType() == ftBlob || f->DataType() == ftMemo) continue;
      const AnsiString column = AnsiUpperCase(f->FieldName());
      if (column.size() > 4 && column.compare(column.size() - 4, 4, "_NEW") == 0) continue;
      out.Row += AnsiString(out.Row.empty() ? "" : ", ") + column + "=" + f->AsString();
    }
    for (const AnsiString& k : key) {
      TField* f = source.FindField(k);
      out.Key += AnsiString(out.Key.empty() ? "" : ", ") + k + " = " +
                 (f == nullptr || f->IsNull() ? AnsiString("NULL") : f->AsString());
    }
    left_out_.push_back(std::move(out));
    if (key.size() == 1 && !source.FieldByName(key[0])->IsNull())
      left_out_keys_.insert({table, source.FieldByName(key[0])->AsInteger()});
  }

  // The condition of the rows of table that did not arrive.
  static AnsiString Marked(const AnsiString& table) { return MarkedRows(table); }

  // A table keyed by one column with a generator: the station's version of the result's
  // row of the same key and natural key, else a row under a new key.
  // The key the row has in the result (none: not written).
  Variant CarryOwnKey(const AnsiString& table, const AnsiString& key, const Variant& station_key, TDataSet& source,
                      std::vector<std::pair<AnsiString, Variant>>& values) {
    if (NoValue(station_key)) return Variant::MakeNull();
    const int32_t old_key = station_key.AsInteger();
    if (SameRowInResult(table, key, old_key, source) || HeldUnderMainsKey(table, key, old_key, values)) {
      Update(table, {key}, values, {station_key});
      carried_[{table, old_key}] = old_key;
      carried_keys_.insert({table, old_key});
      return Variant(old_key);
    }
    if (int32_t arrived = 0; ArrivedInMain(table, key, old_key, source, arrived)) {
      // Written into main, it is held only for what main refused beside it (a patient
      // whose default case main refused): it is main's row of the key it got there, and
      // replaces that row rather than standing beside it as a second one.
      Update(table, {key}, values, {Variant(arrived)});
      carried_[{table, old_key}] = arrived;
      carried_keys_.insert({table, arrived});
      return Variant(arrived);
    }
    const Variant next = dm_.SelectDst("select gen_id(" + Quoted(GeneratorOf(table)) + ", 1) from RDB$DATABASE");
    const int32_t new_key = next.AsInteger();
    values.emplace_back(key, Variant(new_key));
    Insert(table, values);
    carried_[{table, old_key}] = new_key;
    carried_keys_.insert({table, new_key});
    // Also where the generator gives the row the key it had (a row carried under a key of
    // an earlier result's own comes back under the same one while main's generator stands
    // still): the key is none of main's all the same.
    const auto [from, first] = own_keys_from_.emplace(AnsiUpperCase(table), new_key);
    if (!first && new_key < from->second) from->second = new_key;
    if (new_key != old_key) dm_.AddIdMapping(table, IntToStr(old_key), IntToStr(new_key));
    return Variant(new_key);
  }

  // The station row arrived in main under the key the play-in gave it (its new-key column
  // or its key mapping), and the result's row of that key has the row's natural key (a
  // table without one: the key alone tells).
  bool ArrivedInMain(const AnsiString& table, const AnsiString& key, int32_t old_key, TDataSet& source,
                     int32_t& arrived) {
    arrived = 0;
    if (HasColumn(true, table, key + "_NEW")) {
      const Variant v = dm_.SelectPrepared(
          true, "select " + Quoted(key + "_NEW") + " from " + table + " where " + Quoted(key) + " = :P0",
          {Variant(old_key)});
      if (!NoValue(v)) arrived = v.AsInteger();
    }
    if (arrived <= 0 && !MappedKey(table, old_key, arrived)) return false;
    if (arrived <= 0) return false;
    const std::vector<AnsiString> code = NaturalKeyOf(table);
    AnsiString read;
    for (const AnsiString& c : code) read += AnsiString(read.empty() ? "" : ", ") + Quoted(c);
    bool found = false;
    Variant row;
    dm_.SelectPreparedRow(false, "select " + (read.empty() ? Quoted(key) : read) + " from " + table + " where " +
                                     Quoted(key) + " = :P0",
                          {Variant(arrived)}, found, row);
    if (!found) return false;
    for (size_t i = 0; i < code.size(); ++i) {
      TField* f = source.FindField(code[i]);
      const Variant& held = row[static_cast<int32_t>(i)];
      if (f == nullptr || f->IsNull() || NoValue(held)) return false;
      if (KeyWithoutBlanks(f->AsString()) != KeyWithoutBlanks(held.AsString())) return false;
    }
    return true;
  }

  // A table keyed otherwise (by its parent's key, by several columns, without a
  // generator): the row of the same key in the result is replaced, else it is added.
  Variant CarryByKey(const AnsiString& table, const std::vector<AnsiString>& key,
                     const std::vector<std::pair<AnsiString, Variant>>& values) {
    std::vector<Variant> key_values;
    AnsiString where;
    for (const AnsiString& k : key) {
      Variant v = Variant::MakeNull();
      for (const auto& [column, value] : values)
        if (column == k) v = value;
      if (NoValue(v)) return Variant::MakeNull();  // no key, no row to write
      where += AnsiString(where.empty() ? "" : " and ") + Quoted(k) + " = :P" +
               IntToStr(static_cast<int32_t>(key_values.size()));
      key_values.push_back(v);
    }
    const Variant n = dm_.SelectPrepared(false, "select count(*) from " + table + " where " + where, key_values);
    if (!NoValue(n) && n.AsInteger() > 0) {
      Update(table, key, values, key_values);
    } else {
      Insert(table, values);
    }
    if (key.size() != 1) return Variant::MakeNull();
    carried_[{table, key_values[0].AsInteger()}] = key_values[0].AsInteger();
    carried_keys_.insert({table, key_values[0].AsInteger()});
    return key_values[0];
  }

  // A row the play-in held for its code is main's row of its key, renamed: it replaces
  // that row (when the result still holds it), under the station's code unless another
  // row of the result, not held too, has that code; then under main's.
  bool HeldUnderMainsKey(const AnsiString& table, const AnsiString& key, int32_t old_key,
                         std::vector<std::pair<AnsiString, Variant>>& values) {
    const auto held = held_.find(table);
    if (held == held_.end() || held->second.count(old_key) == 0) return false;
    const std::vector<AnsiString> code = HeldCodeOf(table);
    AnsiString read, where;
    std::vector<Variant> params;
    for (const AnsiString& c : code) {
      const auto v = std::find_if(values.begin(), values.end(), [&c](const auto& cv) { return cv.first == c; });
      if (v == values.end()) return false;
      read += AnsiString(read.empty() ? "" : ", ") + Quoted(c);
      where += AnsiString(where.empty() ? "" : " and ") + Quoted(c) + " = :P" + IntToStr(static_cast<int32_t>(params.size()));
      params.push_back(v->second);
    }
    bool found = false;
    Variant mains;
    dm_.SelectPreparedRow(false, "select " + (read.empty() ? Quoted(key) : read) + " from " + table + " where " +
                                     Quoted(key) + " = :P0",
                          {Variant(old_key)}, found, mains);
    if (!found) return false;
    if (code.empty()) return true;
    // Main's row and the held ones are replaced: any other row of the code clashes. Texts
    // of the code compare as every key look-up does, without the blanks and control
    // characters around them (a row of " X1" clashes with "X1"): the rows whose texts
    // contain the code's are read one by one and compared so.
    AnsiString replaced = IntToStr(old_key);
    for (const auto& [other, given] : held->second) replaced += ", " + IntToStr(other);
    std::vector<AnsiString> texts(code.size());
    // The parts that are NULL: as the steps compare them, a row whose part is NULL or
    // blanks has the same part (a recipe area has no group and no recipe name).
    std::vector<bool> none(code.size(), false);
    size_t nones = 0;
    AnsiString around;
    std::vector<Variant> candidates{Variant(0)};
    bool by_rule = true;
    for (size_t i = 0; i < code.size(); ++i) {
      const Variant& v = params[i];
      const TVarType type = v.VarType() & varTypeMask;
      if (NoValue(v) && code.size() > 1) {
        none[i] = true;
        ++nones;
      } else if (!NoValue(v) && (type == varString || type == varOleStr)) {
        texts[i] = AnsiString(KeyWithoutBlanks(v.AsString()));
        by_rule = by_rule && !texts[i].empty();
        around += " and " + Quoted(code[i]) + " containing :P" + IntToStr(static_cast<int32_t>(candidates.size()));
        candidates.push_back(Variant(texts[i]));
      } else {
        around += " and " + Quoted(code[i]) + " = :P" + IntToStr(static_cast<int32_t>(candidates.size()));
        candidates.push_back(v);
      }
    }
    bool clash = false;
    if (nones == code.size()) {
      // A code of no part names no row.
    } else if (!by_rule) {
      // An empty code is told by the database's own comparison.
      const Variant others = dm_.SelectPrepared(
          false, "select count(*) from " + table + " where " + where + " and " + Quoted(key) + " not in (" + replaced + ")",
          params);
      clash = !NoValue(others) && others.AsInteger() > 0;
    } else {
      const AnsiString next = "select first 1 " + Quoted(key) + ", " + read + " from " + table + " where " + Quoted(key) +
                              " > :P0 and " + Quoted(key) + " not in (" + replaced + ")" + around + " order by " +
                              Quoted(key);
      for (int32_t after = std::numeric_limits<int32_t>::min(); !clash;) {
        bool more = false;
        Variant row;
        candidates[0] = Variant(after);
        dm_.SelectPreparedRow(false, next, candidates, more, row);
        if (!more) break;
        after = row[0].AsInteger();
        clash = true;
        for (size_t i = 0; i < code.size(); ++i) {
          const Variant& part = row[static_cast<int32_t>(i + 1)];
          if (none[i] && !NoValue(part) && !KeyWithoutBlanks(part.AsString()).empty()) clash = false;
          if (!texts[i].empty() && (NoValue(part) || KeyWithoutBlanks(part.AsString()) != texts[i])) clash = false;
        }
      }
    }
    if (clash)
      for (size_t i = 0; i < code.size(); ++i)
        for (auto& [column, value] : values)
          if (column == code[i]) value = mains[static_cast<int32_t>(i)];
    return true;
  }

  // The result's row under key is the same row as the station's. A row the station added
  // ("I") never is: it did not arrive, and main has given its key to a row of its own. A
  // changed row is when its natural key (or, for a table without one, its creation date)
  // is the station row's. A row whose natural key the station emptied (a document without
  // its number) is told by its creation date and time, and one that lacks those as well
  // by its key alone, as a changed department, workplace or user is: a changed row came
  // from main under that key, and main never hands a key out twice. So a document is
  // delivered whole, whatever natural key it lacks.
  bool SameRowInResult(const AnsiString& table, const AnsiString& key, int32_t old_key, TDataSet& source) {
    TField* mark = source.FindField("ST");
    if (mark != nullptr && !mark->IsNull() && Trim(mark->AsString()) == "I") return false;
    std::vector<AnsiString> columns = NaturalKeyOf(table);
    const auto both_have = [&](const char* column) {
      return HasColumn(false, table, column) && HasColumn(true, table, column);
    };
    const auto has_value = [&](const AnsiString& column) {
      TField* f = source.FindField(column);
      return f != nullptr && !f->IsNull() && !Trim(f->AsString()).empty();
    };
    bool emptied = false;
    for (const AnsiString& c : columns) emptied = emptied || !has_value(c);
    if (emptied) {
      columns.clear();
      for (const char* c : {"ZALOZENI_ZAZNAMU", "CAS"})
        if (both_have(c) && has_value(c)) columns.push_back(c);
    } else {
      if (columns.empty() && both_have("ZALOZENI_ZAZNAMU")) columns.push_back("ZALOZENI_ZAZNAMU");
      // A changed department, workplace or user (no natural key) is main's row of its key.
      if (columns.empty() && NewKeyColumnOf(table) == nullptr) return false;
    }
    AnsiString sql = "select count(*) from " + table + " where " + Quoted(key) + " = :P0";
    std::vector<Variant> params{Variant(old_key)};
    for (const AnsiString& c : columns) {
      if (!has_value(c)) return false;
      sql += " and " + Quoted(c) + " = :P" + IntToStr(static_cast<int32_t>(params.size()));
      params.push_back(source.FindField(c)->AsVariant());
    }
    const Variant n = dm_.SelectPrepared(false, sql, params);
    return !NoValue(n) && n.AsInteger() > 0;
  }

  void Insert(const AnsiString& table, const std::vector<std::pair<AnsiString, Variant>>& values) {
    AnsiString columns, params;
    std::vector<Variant> list;
    for (const auto& [column, value] : values) {
      columns += AnsiString(columns.empty() ? "" : ", ") + Quoted(column);
      params += AnsiString(params.empty() ? ":P" : ", :P") + IntToStr(static_cast<int32_t>(list.size()));
      list.push_back(value);
    }
    dm_.ExecPrepared(false, "insert into " + table + " (" + columns + ") values (" + params + ")", list);
  }

  void Update(const AnsiString& table, const std::vector<AnsiString>& key,
              const std::vector<std::pair<AnsiString, Variant>>& values, const std::vector<Variant>& key_values) {
    AnsiString set, where;
    std::vector<Variant> list;
    for (const auto& [column, value] : values) {
      set += AnsiString(set.empty() ? "" : ", ") + Quoted(column) + " = :P" + IntToStr(static_cast<int32_t>(list.size()));
      list.push_back(value);
    }
    for (size_t i = 0; i < key.size(); ++i) {
      where += AnsiString(where.empty() ? "" : " and ") + Quoted(key[i]) + " = :P" +
               IntToStr(static_cast<int32_t>(list.size()));
      list.push_back(key_values[i]);
    }
    dm_.ExecPrepared(false, "update " + table + " set " + set + " where " + where, list);
  }

  // The parent table a column refers to ("" none).
  AnsiString ParentOf(const AnsiString& table, const AnsiString& column) {
    for (const TReference& r : kReferences) {
      if (AnsiString(r.table) != "*" && table != r.table) continue;
      if (column != r.column) continue;
      return r.parent[0] == '\0' ? table : AnsiString(r.parent);
    }
    if (column.size() <= 3 || column.compare(0, 3, "ID_") != 0) return AnsiString();
    const AnsiString parent = column.substr(3);
    if (station_tables_.count(parent) == 0) return AnsiString();
    // The row's own key is no reference; the key of a detail that is its parent's is.
    const std::vector<AnsiString>& key = KeyOf(table);
    if (parent == table || (key.size() == 1 && key[0] == column && HasGenerator(table))) return AnsiString();
    return parent;
  }

  // The result holds a row of parent under key (a placeholder key, 0 or below, names no
  // row and stands).
  bool InResult(const AnsiString& parent, const Variant& key) {
    if (NoValue(key) || key.AsInteger() <= 0) return true;
    const std::vector<AnsiString>& k = KeyOf(parent);
    if (k.size() != 1 || ColumnsOf(false, parent).empty()) return true;
    const std::pair<AnsiString, int32_t> id{parent, key.AsInteger()};
    if (carried_keys_.count(id) != 0) return true;
    auto known = in_result_.find(id);
    if (known != in_result_.end()) return known->second;
    const Variant n = dm_.SelectPrepared(false, "select count(*) from " + parent + " where " + Quoted(k[0]) + " = :P0",
                                         {Variant(key.AsInteger())});
    return in_result_[id] = !NoValue(n) && n.AsInteger() > 0;
  }

  // The station holds the row of parent under key unmarked (as main gave it) and the
  // result holds no row of that key (main deleted it).
  bool GivenAndGone(const AnsiString& parent, int32_t key) {
    if (!HasColumn(true, parent, "ST") || InResult(parent, Variant(key)) || !AtStation(parent, key)) return false;
    const Variant n = dm_.SelectPrepared(true, "select count(*) from " + parent + " where " + Quoted(KeyOf(parent)[0]) +
                                                   " = :P0 and ST is not null",
                                         {Variant(key)});
    return !NoValue(n) && n.AsInteger() == 0;
  }

  // The station holds a row of parent under key.
  bool AtStation(const AnsiString& parent, int32_t key) {
    const std::vector<AnsiString>& k = KeyOf(parent);
    if (k.size() != 1) return false;
    const std::pair<AnsiString, int32_t> id{parent, key};
    auto known = at_station_.find(id);
    if (known != at_station_.end()) return known->second;
    const Variant n =
        dm_.SelectPrepared(true, "select count(*) from " + parent + " where " + Quoted(k[0]) + " = :P0", {Variant(key)});
    return at_station_[id] = !NoValue(n) && n.AsInteger() > 0;
  }

  // The key in the result of the parent row the station knows as old_key.
  Variant ResultKey(const AnsiString& parent, int32_t old_key) {
    if (old_key <= 0) return Variant(old_key);  // -1: no row; the placeholders stand
    const auto carried = carried_.find({parent, old_key});
    if (carried != carried_.end()) return Variant(carried->second);
    const auto known = parents_.find({parent, old_key});
    if (known != parents_.end()) return known->second;
    Variant result = Variant(old_key);
    const std::vector<AnsiString>& key = KeyOf(parent);
    if (key.size() == 1) {
      const AnsiString k = key[0];
      bool found = false;
      // The key the play-in wrote into the station's parent.
      if (HasColumn(true, parent, k + "_NEW")) {
        const Variant v = dm_.SelectPrepared(true, "select " + Quoted(k + "_NEW") + " from " + parent + " where " +
                                                       Quoted(k) + " = :P0",
                                             {Variant(old_key)});
        if (!NoValue(v)) {
          result = v;
          found = true;
        }
      }
      // The key mapping the play-in recorded.
      if (!found) {
        int32_t v = 0;
        if (MappedKey(parent, old_key, v)) {
          result = Variant(v);
          found = true;
        }
      }
      // Main's row of the parent's code; but for a parent main gave the station (the
      // station holds it unchanged) and deleted since: whatever main's row of that code is
      // now is another parent, and the row that names it can never arrive.
      const std::vector<AnsiString> code = NaturalKeyOf(parent);
      if (!found && !code.empty() && !GivenAndGone(parent, old_key)) {
        AnsiString read, where;
        for (const AnsiString& c : code) read += AnsiString(read.empty() ? "" : ", ") + Quoted(c);
        bool station_found = false;
        Variant row;
        dm_.SelectPreparedRow(true, "select " + read + " from " + parent + " where " + Quoted(k) + " = :P0",
                              {Variant(old_key)}, station_found, row);
        if (station_found) {
          std::vector<Variant> params;
          bool complete = true;
          for (size_t i = 0; i < code.size(); ++i) {
            const Variant v = row[static_cast<int32_t>(i)];
            if (NoValue(v) || Trim(v.AsString()).empty()) complete = false;
            where += AnsiString(where.empty() ? "" : " and ") + Quoted(code[i]) + " = :P" +
                     IntToStr(static_cast<int32_t>(params.size()));
            params.push_back(v);
          }
          if (complete) {
            const Variant v = dm_.SelectPrepared(
                false, "select min(" + Quoted(k) + ") from " + parent + " where " + where, params);
            if (!NoValue(v)) result = v;
          }
        }
      }
    }
    parents_[{parent, old_key}] = result;
    return result;
  }

  // The key the station's first mapping of table|old_key| gives (its lines indexed as they
  // come: the carrying adds some).
  bool MappedKey(const AnsiString& table, int32_t old_key, int32_t& mapped) {
    return mapped_.Find(dm_.StationMappings(), station_, table, old_key, mapped);
  }

  // The natural key a held row is told by: its table's, or for a table the play-in finds
  // by a code within a parent, the parent's key and that code.
  std::vector<AnsiString> HeldCodeOf(const AnsiString& table) const {
    std::vector<AnsiString> out = NaturalKeyOf(table);
    if (!out.empty()) return out;
    for (const TNaturalKey& n : kHeldCodes) {
      if (table != n.table) continue;
      TStringList columns;
      TDMMeldrun::SplitToList(&columns, n.columns, ',');
      for (int32_t i = 0; i < columns.Count(); ++i) out.push_back(Trim(columns.Strings(i)));
    }
    return out;
  }

  std::vector<AnsiString> NaturalKeyOf(const AnsiString& table) const {
    std::vector<AnsiString> out;
    for (const TNaturalKey& n : kNaturalKeys) {
      if (table != n.table) continue;
      TStringList columns;
      TDMMeldrun::SplitToList(&columns, n.columns, ',');
      for (int32_t i = 0; i < columns.Count(); ++i) out.push_back(Trim(columns.Strings(i)));
    }
    return out;
  }

  const std::vector<AnsiString>& KeyOf(const AnsiString& table) {
    auto it = keys_.find(table);
    if (it != keys_.end()) return it->second;
    return keys_[table] = Names(dm_.Src(),
                                "select s.RDB$FIELD_NAME from RDB$RELATION_CONSTRAINTS c join RDB$INDEX_SEGMENTS s "
                                "on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME where c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
                                "and c.RDB$RELATION_NAME = " + QuotedStr(table) + " order by s.RDB$FIELD_POSITION");
  }

  const std::set<AnsiString>& ColumnsOf(bool station, const AnsiString& table) {
    auto& cache = station ? station_columns_ : result_columns_;
    auto it = cache.find(table);
    if (it != cache.end()) return it->second;
    std::set<AnsiString> columns;
    for (const AnsiString& c : Names(station ? dm_.Src() : dm_.Dst(), ColumnsSql(table))) columns.insert(c);
    return cache[table] = std::move(columns);
  }

  bool HasColumn(bool station, const AnsiString& table, const AnsiString& column) {
    return ColumnsOf(station, table).count(AnsiUpperCase(column)) > 0;
  }

  bool HasGenerator(const AnsiString& table) {
    auto it = generators_.find(table);
    if (it != generators_.end()) return it->second;
    const Variant n = dm_.SelectDst("select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = " +
                                    QuotedStr(GeneratorOf(table)));
    return generators_[table] = !NoValue(n) && n.AsInteger() > 0;
  }

  TDMMeldrun& dm_;
  int32_t station_;
  const THeldRows& held_;
  std::set<AnsiString> station_tables_;
  std::map<AnsiString, std::vector<AnsiString>> keys_;
  std::map<AnsiString, std::set<AnsiString>> station_columns_, result_columns_;
  std::map<AnsiString, bool> generators_;
  // Station rows written into the result: their key there.
  std::map<std::pair<AnsiString, int32_t>, int32_t> carried_;
  // Parents looked up: their key in the result.
  std::map<std::pair<AnsiString, int32_t>, Variant> parents_;
  // The station's key mappings read so far: the key of the first of each table and old key.
  TKeyMappingIndex mapped_{TKeyMappingIndex::TWinner::First};
  // Per table, the lowest key the result's generator gave a carried row.
  std::map<AnsiString, int32_t> own_keys_from_;
  // Keys of rows written into the result, and whether the result holds a key.
  std::set<std::pair<AnsiString, int32_t>> carried_keys_;
  std::map<std::pair<AnsiString, int32_t>, bool> in_result_, at_station_;
  // References to rows carried later: the row (its table and key in the result), the
  // column, and the row it names (its table and station key).
  struct TDeferred {
    AnsiString table, column, parent;
    int32_t old_key;
    Variant row_key;
  };
  std::vector<TDeferred> deferred_;
  std::set<AnsiString> pending_;
  // Kept rows left out, and their station keys.
  std::vector<TLeftOutRow> left_out_;
  std::set<std::pair<AnsiString, int32_t>> left_out_keys_;
};

}  // namespace

std::vector<AnsiString> KeptRowTables(TDMMeldrun& dm) { return TKeptRows(dm, -1).MarkedTables(); }

std::vector<AnsiString> KeptRowTables(TIB_Connection* station, TIB_Connection* result) {
  TComponent owner(nullptr);
  const auto transaction = [&owner](TIB_Connection* connection) {
    auto* t = new TIB_Transaction(&owner);
    t->SetIB_Connection(connection);
    t->SetIsolation(tiCommitted);
    return t;
  };
  TIB_Transaction* at_station = transaction(station);
  TIB_Transaction* at_result = transaction(result);
  // The first column of every row of sql, trimmed and upper-cased.
  const auto names = [&owner](TIB_Transaction* t, const AnsiString& sql) {
    std::vector<AnsiString> out;
    auto* c = new TIB_Cursor(&owner);
    c->SetIB_Connection(t->GetIB_Connection());
    c->SetIB_Transaction(t);
    c->SQL()->SetText(sql);
    c->Open();
    for (c->First(); !c->Eof(); c->Next()) out.push_back(AnsiUpperCase(Trim(c->Fields()->GetColumn(0)->GetAsString())));
    c->Close();
    delete c;
    return out;
  };
  std::set<AnsiString> station_tables;
  for (const AnsiString& t : names(at_station, kStationTablesSql)) station_tables.insert(t);
  std::map<AnsiString, std::set<AnsiString>> known[2];
  const std::vector<AnsiString> out = MarkedTablesOf(
      station_tables,
      [&](bool at, const AnsiString& table) -> const std::set<AnsiString>& {
        auto& cache = known[at ? 0 : 1];
        auto it = cache.find(table);
        if (it != cache.end()) return it->second;
        std::set<AnsiString> columns;
        for (const AnsiString& c : names(at ? at_station : at_result, ColumnsSql(table))) columns.insert(c);
        return cache[table] = std::move(columns);
      },
      [&](const AnsiString& sql) {
        const std::vector<AnsiString> n = names(at_station, sql);
        return n.empty() ? 0 : StrToIntDef(n[0], 0);
      });
  for (TIB_Transaction* t : {at_station, at_result})
    if (IsTransactionStarted(t)) t->Commit();
  return out;
}

std::vector<TLeftOutRow> CarryKeptRows(TDMMeldrun& dm, int32_t station, const std::vector<AnsiString>& tables,
                                       int32_t journal_triggers, const TCarryProgress& progress,
                                       const THeldRows& held, std::map<AnsiString, int32_t>* own_keys_from) {
  if (!dm.Dst()->Connected()) dm.Dst()->SetConnected(true);
  TKeptRows rows(dm, station, held);
  const std::vector<AnsiString> carried = tables.empty() ? rows.MarkedTables() : tables;
  if (carried.empty()) return {};
  // The rows go in as they are: no journal row of the result's own records them.
  if (journal_triggers != 0) dm.SetJournalTriggers(0);
  try {
    int32_t n = 0;
    rows.WillCarry(carried);
    for (const AnsiString& table : carried) {
      if (progress) progress(++n, static_cast<int32_t>(carried.size()), table);
      rows.CarryTable(table);
    }
    rows.ResolveDeferred();
    dm.ReleasePrepared();
    if (IsTransactionStarted(dm.REZTransactionDst())) dm.REZTransactionDst()->Commit();
  } catch (...) {
    dm.ReleasePrepared();
    throw;
  }
  if (journal_triggers != 0) dm.SetJournalTriggers(journal_triggers);
  if (own_keys_from != nullptr) *own_keys_from = rows.OwnKeysFrom();
  return rows.LeftOut();
}

}  // namespace pelvar
