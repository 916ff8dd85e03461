// The memory-table import of documents, daily records and document items: the changed
// rows of a station table are loaded into one of the data module's memory tables,
// resolved against the working main database (their own natural keys, the natural keys of
// the rows they refer to, new keys from the generators), linked to the rows imported in
// the same run, and written row by row by an INSERT or UPDATE.
//
// A row is written whole or not at all: a failure while it is resolved, or a reference
// whose natural key the main database does not know, lists the row in ErrorList and marks
// it refused (UPDATE = -1); a refused new row loses its new key so that rows referring to
// it are refused as well instead of pointing at a key that was never written. Statements
// built from station values quote them; the written values are parameters.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <charconv>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbengine/IB_Components_dataset.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/KeyIndex.h"
#include "sync/MeldrunFields.h"
#include "sync/MeldrunRefusal.h"
#include "sync/Qor_Lookup.h"

namespace pelvar {

namespace {
// The order of (database, read) pairs, also for a read given as a view: a look-up copies
// no statement text.
struct TReadLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};
using TReadKey = std::pair<bool, std::string_view>;

// The entry of (station, read) in map, made when there is none; true in made when it was.
template <class Map>
typename Map::iterator ReadEntry(Map& map, bool station, const AnsiString& read, bool& made) {
  auto it = map.find(TReadKey{station, read});
  made = it == map.end();
  if (made) it = map.try_emplace(std::pair<bool, AnsiString>{station, read}).first;
  return it;
}
}  // namespace

struct TDMMeldrun::TMemoryImportState {
  struct Table {
    // Upper-cased names of the columns the station's query delivered.
    std::set<AnsiString> delivered;
    // Per memory record ID: the string and text columns that hold an empty text (the
    // memory table reads an empty text back as null).
    std::map<int32_t, std::set<AnsiString>> empty_texts;
  };
  std::map<const TMemoryData*, Table> tables;
  bool layouts_made = false;
  // The prepared reads of the running pass, by database (true: station) and text.
  std::map<std::pair<bool, AnsiString>, std::unique_ptr<TREZQuery>, TReadLess> prepared;
  // The rows of the keyed look-ups of the running pass, by database and read: the values
  // of the first row of every key.
  // Keys are indexed as they stand and without the blanks around their parts: a key
  // found as it stands wins, the other only where no row has it so.
  struct KeyedRows {
    size_t width = 0;             // values per row
    std::vector<Variant> values;  // the rows one after another
    TKeyIndex by_key;             // the index of a key's first value
    TKeyIndex by_loose;           // the same without the blanks
    // The first values of loose keys that rows of differing keys share (which of them a
    // key without its blanks names cannot be told).
    std::set<size_t> loose_shared;
  };
  std::map<std::pair<bool, AnsiString>, KeyedRows, TReadLess> keyed;
  // The same for the reads that keep every row of a key: the value of each row.
  struct KeyedAll {
    TKeyIndex by_key;                         // the index of a key's values
    std::vector<std::vector<Variant>> values;  // per key, in the order of the rows
    TKeyIndex by_loose;                       // the same without the blanks
    std::vector<std::vector<Variant>> loose_values;
  };
  std::map<std::pair<bool, AnsiString>, KeyedAll, TReadLess> keyed_all;
  // The keyed reads of main whose rows outlive the passes (KeepKeyedReads).
  std::set<AnsiString> kept_reads;
  // Main's documents whose number main emptied (NULL or blanks) that a station's edit
  // plays into by key: main's key and number, written in place of the station's number.
  std::map<int32_t, Variant> emptied_numbers;
};

TDMMeldrun::TMemoryImportState& TDMMeldrun::MemoryState() {
  if (!memory_state_) memory_state_ = std::make_shared<TMemoryImportState>();
  return *memory_state_;
}

namespace {

// "NAME:TYPE" items: I integer, SI smallint, Sn string of n characters, F float, D date,
// T time, B text.
constexpr const char* kDokladLayout =
    "ID_DOKLAD:I ID_PREDEK:I ID_TYP_DOKLADU:I ID_DRUH_DOKLADU:I ID_PARTNER:I ID_SKLAD:I "
    "ID_SKLAD_CIL:I ID_TABLE_STATUS:I ID_CENIK:I ID_VLASTNI_ZASTUPCE:I ID_ZALOZIL:I "
    "ID_MODIFIKOVAL:I TYP_DOKLADU:S10 TABLE_STATUS:S10 PARTNER:S10 PARTNER_NAZEV:S51 TITUL:S10 "
    "ULICE:S30 PSC:S6 OBEC:S30 IDENTIFIKATOR:S11 DIC:S15 BANKA:S4 PARTNER_BANKA:S20 "
    "VLASTNI_ZASTUPCE:S10 ZPUSOB_DOPRAVY:S10 FORMA_UHRADY:S10 DOKLAD:S15 DOKLAD_PUVODNI:S15 "
    "DODATEK:S30 DATUM_DOKLADU:D DATUM_VYSTAVENI:D DATUM_PLNENI:D DATUM_SPLATNOSTI:D POZNAMKA:B "
    "TEXT1:B TEXT2:B VARIABILNI_SYMBOL:S10 KONSTANTNI_SYBOL:S10 SPECIFICKY_SYMBOL:S10 ROUND:S12 "
    "CENIK:S10 SKLAD:S10 SKLAD_CIL:S10 DO_ZAPORU:S1 ZALOZENI_ZAZNAMU:D POSLEDNI_MODIFIKACE:D "
    "CENA:F ZAPLACENO:F ZE_ZALOHY:F CAS:T ID:I ST:S1 ID_ZARIZENI:I ID_ODDELENI:I "
    "ID_PRACOVISTE:I UPDATE:SI ID_DOKLAD_NEW:I ID_PARTNER_NEW:I PARTNER_NAZEV_NEW:S51 "
    "ULICE_NEW:S30 PSC_NEW:S6 OBEC_NEW:S30 ID_PREDEK_NEW:I DOKLAD_PUVODNI_NEW:S15 "
    "ID_SKLAD_NEW:I SKLAD_NEW:S10 ID_CENIK_NEW:I CENIK_NEW:S10 ID_ZARIZENI_NEW:I "
    "ID_ODDELENI_NEW:I ID_PRACOVISTE_NEW:I "
    // The main keys of the references resolved through the station's rows.
    "ID_SKLAD_CIL_NEW:I ID_VLASTNI_ZASTUPCE_NEW:I ID_ZALOZIL_NEW:I ID_MODIFIKOVAL_NEW:I";

constexpr const char* kDenZaznamLayout =
    "ID_DENNI_ZAZNAM:I ID_PACIENT:I ID_ZALOZIL:I ID_MODIFIKOVAL:I ID_ORG_JEDNOTKA:I ID_DOKLAD:I "
    "ID_PRIPAD:I ID_SKLAD:I ID_ZADANKA:I TYP:I DEKURS:B DATUM:D PRIPAD:S50 DIAGNOZA:S10 "
    "DIAGNOZA_NAZEV:S50 DIAGNOZA_POPIS:S100 HODNOCENI:S20 ORG_JEDNOTKA_NAZEV:S51 CAS:T "
    "ZALOZENI_ZAZNAMU:D POSLEDNI_MODIFIKACE:D ID:I ST:S1 DOKLAD_PUVODNI:S15 ID_ZARIZENI:I "
    "ID_ODDELENI:I ID_PRACOVISTE:I ID_DENNI_ZAZNAM_NEW:I ID_DOKLAD_NEW:I ID_PACIENT_NEW:I "
    "ID_PRIPAD_NEW:I PRIPAD_NEW:S50 ID_ZARIZENI_NEW:I ID_ODDELENI_NEW:I ID_PRACOVISTE_NEW:I "
    "DATUM_PRIPADU:D PACIENT:S10 DOKLAD:S15 TYP_DOKLADU:S10 UPDATE:SI "
    "ID_SKLAD_NEW:I ID_ZADANKA_NEW:I ID_ORG_JEDNOTKA_NEW:I ID_ZALOZIL_NEW:I ID_MODIFIKOVAL_NEW:I";

constexpr const char* kDokladPolozkaLayout =
    "ID_DOKLAD_POLOZKA:I ID_DOKLAD:I ID_DOKLAD_PREDEK:I ID_MERNA_JEDNOTKA:I ID_VARIANTA:I "
    "ID_KLASIFIKACE_VYROBKU:I ID_DENNI_ZAZNAM:I ID_SKUPINA:I ID_CENIK:I ID_SKLAD:I "
    "ID_DOKLAD_POLOZKA_PREDEK:I ID_ZALOZIL:I ID_MODIFIKOVAL:I VARIANTA:S10 VARIANTA_NAZEV:S50 "
    "SKUPINA:S10 MERNA_JEDNOTKA:S10 VYROBNI_CISLO:S20 DATUM_EXPIRACE:D TYP_POHYBU:S1 "
    "BEZ_CENY:S1 DO_ZAPORU:S1 CENA_NALEZENA:S1 CENA_ZMENENA:S1 DOKLAD:S15 DOKLAD_PREDEK:S20 "
    "TEXT:B CENA_MJ:F CENA:F CENA_DPH:F CENA_MJ_SMLUVNI:F CENA_MJ_NAKLADOVA:F "
    "CENA_MJ_PRODEJNI:F SAZBA_DPH:F S_DPH:S1 RABAT:F ZNAMENKO:I MNOZSTVI:F "
    "POSLEDNI_MODIFIKACE:D ZALOZENI_ZAZNAMU:D TYP:I CENIK:S10 SKLAD:S10 CAS:T ID:I ST:S1 "
    "PREVOD_JEDNOTEK:F UZAVERKA:S1 PRISTI_APLIKACE:I ID_ZARIZENI:I ID_ODDELENI:I "
    "ID_PRACOVISTE:I STAV:F ID_DOKLAD_POLOZKA_PRIJEM:I ID_DOKLAD_POLOZKA_U:I "
    "VARIANTA_NAZEV_NEW:S50 ID_DOKLAD_POLOZKA_NEW:I ID_DOKLAD_NEW:I ID_DOKLAD_PREDEK_NEW:I "
    "ID_MERNA_JEDNOTKA_NEW:I ID_VARIANTA_NEW:I ID_DENNI_ZAZNAM_NEW:I ID_CENIK_NEW:I "
    "ID_SKLAD_NEW:I ID_DOKLAD_POLOZKA_PREDEK_NEW:I ID_ZARIZENI_NEW:I ID_ODDELENI_NEW:I "
    "ID_PRACOVISTE_NEW:I ID_DOKLAD_POLOZKA_PRIJEM_NEW:I TYP_DOKLADU:S10 UPDATE:SI "
    "ID_ZALOZIL_NEW:I ID_MODIFIKOVAL_NEW:I";

void AddLayoutFields(TMemoryData* table, const char* layout) {
  const AnsiString text = layout;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == AnsiString::npos) end = text.size();
    const AnsiString item = text.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    const AnsiString name = item.substr(0, colon);
    const AnsiString type = item.substr(colon + 1);
    TField* f = nullptr;
    if (type == "I") {
      f = new TIntegerField(table);
    } else if (type == "SI") {
      f = new TSmallintField(table);
    } else if (type[0] == 'S') {
      f = new TStringField(table);
      f->SetSize(StrToInt(type.substr(1)));
    } else if (type == "F") {
      f = new TFloatField(table);
    } else if (type == "D") {
      f = new TDateField(table);
    } else if (type == "T") {
      f = new TTimeField(table);
    } else {
      f = new TMemoField(table);
    }
    f->SetFieldName(name);
    f->SetDataSet(table);
  }
}

bool IsText(const TField* f) {
  return f->DataType() == ftString || f->DataType() == ftFixedChar || f->DataType() == ftMemo ||
         f->DataType() == ftWideString;
}

bool IsNoRow(const Variant& v) { return v.IsNull() || v.IsEmpty(); }

// A reference column that refers to a row: not null and not -1 ("no row").
bool Refers(TField* f) { return f != nullptr && !f->IsNull() && f->AsInteger() != -1; }

AnsiString DateText(TField* f) { return f->IsNull() ? AnsiString() : FormatDateTime("dd.mm.yyyy", f->AsDateTime()); }

// A time as the database casts it to text: 13 characters, 08:05:03.1234.
AnsiString TimeText(TField* f) { return play::TimeText(f); }

// Table and column names come from the program, never from data; anything else in one is
// refused before it reaches a statement.
const AnsiString& CheckName(const AnsiString& name) {
  bool ok = !name.empty();
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) ok = false;
  }
  if (!ok) throw EDatabaseError(Format(CZ("Neplatný název tabulky nebo sloupce \"%s\"."), {name}));
  return name;
}

// The references of one row that the main database could not resolve.
class TUnresolved {
 public:
  void Add(const AnsiString& column, const AnsiString& key_name, const AnsiString& key_value) {
    if (!text_.empty()) text_ += "; ";
    text_ += Format(CZ("%s: %s \"%s\" v hlavní databázi nenalezen"), {column, key_name, key_value});
  }
  void Raise() const {
    if (!text_.empty()) throw EDatabaseError(Message());
  }
  // Where a row is refused in place rather than by a raised error.
  template <class Row>
  void RefuseIn(Row& row) const {
    if (!text_.empty()) row.Refuse(Message());
  }

 private:
  AnsiString Message() const { return CZ("Nevyřešené odkazy záznamu: ") + text_; }
  AnsiString text_;
};

}  // namespace

// --- Helpers of this unit (members reach the module's state) -----------------------------

namespace {

// The ID of the memory table's current record (-1 without one).
int32_t CurrentRecordId(TMemoryData* m) {
  const int32_t n = m->RecNo();
  if (n < 1 || n > m->MemoryRecordCount()) return -1;
  return m->Records(n - 1)->ID();
}

}  // namespace

// The memory tables get their columns once, before their first use.
static void EnsureLayouts(TDMMeldrun& dm, bool& made) {
  if (made) return;
  const std::pair<TMemoryData*, std::pair<const char*, const char*>> tables[] = {
      {dm.MemoryDoklad(), {kDokladLayout, "ID_DOKLAD;DOKLAD;ID_PREDEK"}},
      {dm.MemoryDenZaznam(), {kDenZaznamLayout, "ID_DENNI_ZAZNAM"}},
      {dm.MemoryDokladPolozka(), {kDokladPolozkaLayout, "ID_DOKLAD_POLOZKA;ID_DOKLAD"}},
  };
  for (const auto& [table, layout] : tables) {
    if (table->FieldCount() == 0) AddLayoutFields(table, layout.first);
    table->SetKeyFieldNames(layout.second);
  }
  made = true;
}

namespace {

// Sets a memory field from a value, remembering an empty text.
void SetValue(std::map<int32_t, std::set<AnsiString>>& empties, TMemoryData* m, TField* f,
              const Variant& v) {
  const int32_t id = CurrentRecordId(m);
  if (IsNoRow(v)) {
    f->Clear();
  } else {
    f->SetAsVariant(v);
  }
  if (!IsText(f) || id < 0) return;
  const AnsiString name = AnsiUpperCase(f->FieldName());
  if (!IsNoRow(v) && v.AsString().empty()) {
    empties[id].insert(name);
  } else {
    auto it = empties.find(id);
    if (it != empties.end()) it->second.erase(name);
  }
}

Variant FieldValue(const std::map<int32_t, std::set<AnsiString>>* empties, TDataSet* ds, TField* f) {
  if (!f->IsNull()) return f->AsVariant();
  if (empties != nullptr && IsText(f)) {
    auto* m = dynamic_cast<TMemoryData*>(ds);
    const int32_t id = m ? CurrentRecordId(m) : -1;
    auto it = empties->find(id);
    if (it != empties->end() && it->second.count(AnsiUpperCase(f->FieldName())) > 0) return Variant(AnsiString());
  }
  return Variant::MakeNull();
}

}  // namespace

// --- Row readers ---------------------------------------------------------------------------

void TDMMeldrun::SelectDstRow(const AnsiString& sql, bool& found, Variant& values) {
  values = Variant::MakeNull();
  found = false;
  if (Trim(sql).empty()) return;
  TREZQuery* q = ib_query_dst_;
  TIB_Transaction* transaction = q->IB_Transaction();
  try {
    if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
    if (q->Active()) q->Close();
    q->SQL()->SetText(sql);
    q->Prepare();
    q->OpenAndFetchAll();
    if (q->RecordCount() > 0) {
      q->First();
      std::vector<TField*> columns;
      for (TField* f : q->FieldList()) {
        if (f->DataType() == ftBytes &&
            (AnsiSameText(f->FieldName(), "DB_KEY") || AnsiSameText(f->FieldName(), "RDB$DB_KEY")))
          continue;
        columns.push_back(f);
      }
      const auto n = static_cast<int32_t>(columns.size());
      Variant row = VarArrayCreate({0, n - 1}, varVariant);
      for (int32_t i = 0; i < n; ++i) row.PutElement({i}, columns[static_cast<size_t>(i)]->AsVariant());
      values = row;
      found = true;
    }
    if (HoldsWrites(transaction)) transaction->CommitRetaining();
  } catch (...) {
    values = Variant::MakeNull();
    found = false;
    RollbackRetainingQuietly(transaction);
    CloseQuietly(q);
    throw;
  }
  q->Close();
}

namespace {

void SetParams(TREZQuery* q, const std::vector<Variant>& params) {
  for (size_t i = 0; i < params.size(); ++i) q->ParamByName("P" + IntToStr(static_cast<int32_t>(i)))->SetValue(params[i]);
}

// Runs a prepared read: the rows of the statement fetched, or the failure raised after a
// rollback retaining.
template <typename Read>
void RunPrepared(TREZQuery* q, const std::vector<Variant>& params, Read read) {
  TIB_Transaction* transaction = q->IB_Transaction();
  try {
    if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
    if (q->Active()) q->Close();
    SetParams(q, params);
    q->OpenAndFetchAll();
    read(q);
    if (HoldsWrites(transaction)) transaction->CommitRetaining();
  } catch (...) {
    RollbackRetainingQuietly(transaction);
    CloseQuietly(q);
    throw;
  }
  q->Close();
}

}  // namespace

TREZQuery* TDMMeldrun::PreparedQuery(bool station, const AnsiString& sql) {
  bool made = false;
  auto& slot = ReadEntry(MemoryState().prepared, station, sql, made)->second;
  if (!slot) {
    auto q = std::make_unique<TREZQuery>(nullptr);
    q->SetIB_Connection(station ? src_ : dst_);
    q->SetIB_Transaction(station ? rez_transaction_src_ : rez_transaction_dst_);
    q->SQL()->SetText(sql);
    if (!IsTransactionStarted(q->IB_Transaction())) q->IB_Transaction()->StartTransaction();
    q->Prepare();
    slot = std::move(q);
  }
  return slot.get();
}

namespace {
bool StationHasColumn(TDMMeldrun& dm, const AnsiString& table, const AnsiString& column);
}  // namespace

bool TDMMeldrun::StationParentMissing(const AnsiString& table, const AnsiString& key_field, int32_t key) {
  const bool has_new = StationHasColumn(*this, table, key_field + "_NEW");
  bool found = false;
  Variant row;
  SelectPreparedRow(true,
                    "select ST, " + (has_new ? key_field + "_NEW" : AnsiString("cast(null as integer)")) + " from " +
                        table + " where " + key_field + " = :P0",
                    {Variant(key)}, found, row);
  if (!found) return false;
  if (!IsNoRow(row[1])) return false;  // it arrived: it has its main key
  // Added at the station and not arrived: main's row of its key, if any, is another.
  if (!IsNoRow(row[0]) && Trim(row[0].AsString()) == "I") return true;
  // Main's row, changed or not at the station: main holds it unless main deleted it.
  const Variant n =
      SelectPrepared(false, "select count(*) from " + table + " where " + key_field + " = :P0", {Variant(key)});
  return IsNoRow(n) || n.AsInteger() == 0;
}

std::optional<AnsiString> TDMMeldrun::GivenCode(const AnsiString& table, const AnsiString& code_field, int32_t key) {
  // The delivered codes, else the data the station was given.
  const AnsiString t = AnsiUpperCase(table);
  if (DeliveredCodes) {
    if (const auto rows = DeliveredCodes->find(t); rows != DeliveredCodes->end()) {
      if (const auto row = rows->second.find(key); row != rows->second.end()) return row->second;
    }
  }
  if (GivenRows && GivenRows->GivenRow) {
    if (const std::shared_ptr<const TGivenRowValues> values = GivenRows->GivenRow(t, key)) {
      if (const auto value = values->find(AnsiUpperCase(code_field)); value != values->end() && !value->second.Digest)
        return value->second.Text;
    }
  }
  return std::nullopt;
}

bool TDMMeldrun::GivenUnderCode(const AnsiString& table, const AnsiString& code_field, const Variant& station_key,
                                const AnsiString& code) {
  if (!GivenRows || IsNoRow(station_key) || KeyWithoutBlanks(code).empty()) return false;
  const int32_t key = station_key.AsInteger();
  if (!GivenRows->IsGiven(table, key)) return false;
  const std::optional<AnsiString> given = GivenCode(table, code_field, key);
  return given && (*given == code || KeyWithoutBlanks(*given) == KeyWithoutBlanks(code));
}

Variant TDMMeldrun::EmptiedCodeParent(const AnsiString& table, const AnsiString& key_field,
                                      const AnsiString& code_field, const Variant& station_key,
                                      const AnsiString& code) {
  // Only a row main gave the station is main's row under the station's key; a row naming
  // the code it was given under names main's row, whatever main calls it now.
  if (!GivenUnderCode(table, code_field, station_key, code)) return Variant::MakeNull();
  const Variant key(station_key.AsInteger());
  bool found = false;
  Variant row;
  SelectPreparedRow(false,
                    "select " + key_field + ", " + code_field + " from " + table + " where " + key_field + " = :P0",
                    {key}, found, row);
  if (!found) return Variant::MakeNull();
  return key;
}

bool TDMMeldrun::GivenParentDeleted(const AnsiString& table, const AnsiString& key_field,
                                    const AnsiString& code_field, const Variant& station_key,
                                    const AnsiString& code) {
  // A row naming no code names its parent by the station's key alone: any row main gave.
  if (KeyNamesNoRow(code) ? !GivenRows || IsNoRow(station_key) || !GivenRows->IsGiven(table, station_key.AsInteger())
                          : !GivenUnderCode(table, code_field, station_key, code))
    return false;
  const Variant count = SelectPrepared(
      false, "select count(*) from " + table + " where " + key_field + " = :P0", {Variant(station_key.AsInteger())});
  return !IsNoRow(count) && count.AsInteger() == 0;
}

Variant TDMMeldrun::GivenParentWithoutCode(const AnsiString& table, const Variant& station_key) {
  int32_t key = 0;
  if (!GivenRows || IsNoRow(station_key) || !TryStrToInt(Trim(station_key.AsString()), key) ||
      !GivenRows->IsGiven(table, key))
    return Variant::MakeNull();
  if (HeldRenames) {
    if (const auto held = HeldRenames->find(AnsiUpperCase(table));
        held != HeldRenames->end() && held->second.count(key) > 0)
      return Variant::MakeNull();
  }
  const AnsiString key_field = "ID_" + AnsiUpperCase(table);
  const Variant n =
      SelectPrepared(false, "select count(*) from " + table + " where " + key_field + " = :P0", {Variant(key)});
  return !IsNoRow(n) && n.AsInteger() > 0 ? Variant(key) : Variant::MakeNull();
}

Variant TDMMeldrun::ArrivedParentWithoutCode(const AnsiString& table, const Variant& station_key) {
  const AnsiString t = AnsiUpperCase(table);
  int32_t key = 0;
  if ((t != "VARIANTA" && t != "PARTNER" && t != "PACIENT") || IsNoRow(station_key) ||
      !TryStrToInt(Trim(station_key.AsString()), key))
    return Variant::MakeNull();
  bool found = false;
  Variant row;
  SelectPreparedRow(false, "select count(*), min(ID_" + t + ") from " + t + " where ID = :P0", {Variant(key)}, found,
                    row);
  if (!found || IsNoRow(row[0]) || row[0].AsInteger() != 1) return Variant::MakeNull();
  return row[1];
}

Variant TDMMeldrun::UnchangedParent(const AnsiString& child_table, const AnsiString& child_key_field,
                                    const Variant& child_key, const AnsiString& ref_column,
                                    const AnsiString& text_column, const AnsiString& parent_table,
                                    const Variant& station_ref, const AnsiString& text) {
  if (!GivenRows || IsNoRow(child_key) || IsNoRow(station_ref) || KeyWithoutBlanks(text).empty())
    return Variant::MakeNull();
  if (!GivenRows->IsGiven(child_table, child_key.AsInteger())) return Variant::MakeNull();
  bool found = false;
  Variant row;
  SelectPreparedRow(false,
                    "select " + ref_column + ", " + text_column + " from " + child_table + " where " +
                        child_key_field + " = :P0",
                    {Variant(child_key.AsInteger())}, found, row);
  if (!found || IsNoRow(row[0]) || IsNoRow(row[1]) || row[0].AsInteger() != station_ref.AsInteger() ||
      KeyWithoutBlanks(row[1].AsString()) != KeyWithoutBlanks(text))
    return Variant::MakeNull();
  const AnsiString key_field = "ID_" + parent_table;
  const Variant parent = SelectPrepared(false, "select " + key_field + " from " + parent_table + " where " +
                                                   key_field + " = :P0",
                                        {Variant(station_ref.AsInteger())});
  return IsNoRow(parent) ? Variant::MakeNull() : parent;
}

Variant TDMMeldrun::SelectPrepared(bool station, const AnsiString& sql, const std::vector<Variant>& params) {
  Variant result = Variant::MakeNull();
  RunPrepared(PreparedQuery(station, sql), params, [&](TREZQuery* q) {
    if (!q->IsEmpty()) {
      q->First();
      result = q->Fields(0)->AsVariant();
    }
  });
  return result;
}

void TDMMeldrun::SelectPreparedRow(bool station, const AnsiString& sql, const std::vector<Variant>& params,
                                   bool& found, Variant& values) {
  values = Variant::MakeNull();
  found = false;
  try {
    RunPrepared(PreparedQuery(station, sql), params, [&](TREZQuery* q) {
      if (q->RecordCount() <= 0) return;
      q->First();
      std::vector<TField*> columns;
      for (TField* f : q->FieldList()) {
        if (f->DataType() == ftBytes &&
            (AnsiSameText(f->FieldName(), "DB_KEY") || AnsiSameText(f->FieldName(), "RDB$DB_KEY")))
          continue;
        columns.push_back(f);
      }
      const auto n = static_cast<int32_t>(columns.size());
      Variant row = VarArrayCreate({0, n - 1}, varVariant);
      for (int32_t i = 0; i < n; ++i) row.PutElement({i}, columns[static_cast<size_t>(i)]->AsVariant());
      values = row;
      found = true;
    });
  } catch (...) {
    values = Variant::MakeNull();
    found = false;
    throw;
  }
}

void TDMMeldrun::ExecPrepared(bool station, const AnsiString& sql, const std::vector<Variant>& params) {
  TREZQuery* q = PreparedQuery(station, sql);
  TIB_Transaction* transaction = q->IB_Transaction();
  try {
    if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
    SetParams(q, params);
    q->ExecSQL();
    transaction->CommitRetaining();
  } catch (...) {
    RollbackRetainingQuietly(transaction);
    CloseQuietly(q);
    throw;
  }
}

namespace {
// The keyed reads of main tables that the document-item passes read and never write.
constexpr const char* kDocumentsByNumber = "select DOKLAD, TYP_DOKLADU, ID_DOKLAD from DOKLAD";
constexpr const char* kVariantsByCode = "select VARIANTA, VARIANTA_NAZEV, ID_VARIANTA from VARIANTA";

}  // namespace

void TDMMeldrun::ReleasePrepared() {
  if (!memory_state_) return;
  memory_state_->prepared.clear();
  const std::set<AnsiString>& kept = memory_state_->kept_reads;
  std::erase_if(memory_state_->keyed,
                [&kept](const auto& rows) { return rows.first.first || kept.count(rows.first.second) == 0; });
  memory_state_->keyed_all.clear();
}

void TDMMeldrun::KeepKeyedReads(const std::set<AnsiString>& reads) {
  TMemoryImportState& state = MemoryState();
  // Rows read before the keeping starts, and those no longer kept, go.
  std::erase_if(state.keyed, [&](const auto& rows) {
    return !rows.first.first && (state.kept_reads.count(rows.first.second) > 0 || reads.count(rows.first.second) > 0);
  });
  state.kept_reads = reads;
}

void TDMMeldrun::KeepDocumentItemReads(bool keep) {
  KeepKeyedReads(keep ? std::set<AnsiString>{kDocumentsByNumber, kVariantsByCode} : std::set<AnsiString>{});
}

namespace {

// One part of a keyed look-up's key: the text the server compares (trailing blanks do not
// count), behind its length; false for a null, which never matches.
// A key part compares without the blanks around it, on both sides of every look-up, as
// the play-in's look-up lists compare their keys: the copy writes a code without them
// (" LB1" arrives as "LB1"), and a row naming it by its station text must find it.
// With exact, the part as it stands (the look-ups try that first).
bool AppendKeyPart(std::string& key, const Variant& v, bool exact = false) {
  if (IsNoRow(v)) return false;
  const std::string text = v.AsString();
  const std::string_view part = exact ? std::string_view(text) : KeyWithoutBlanks(text);
  char length[16];
  const auto end = std::to_chars(length, length + sizeof(length), static_cast<int32_t>(part.size())).ptr;
  key.append(length, end);
  key.push_back(':');
  key.append(part);
  return true;
}

// The rule of every natural key and every code a row names its parent by (KeyNamesNoRow),
// for a keyed look-up: a key whose every part is empty (NULL, '' or blanks) names no row,
// not main's row whose key is empty too (a refused station patient's visit would land on
// main's patient without a code).
bool KeyPartsNameNoRow(const std::vector<Variant>& key) {
  for (const Variant& part : key)
    if (!IsNoRow(part) && !KeyNamesNoRow(part.AsString())) return false;
  return true;
}

}  // namespace

void TDMMeldrun::SelectKeyedRow(bool station, const AnsiString& read, int32_t key_count,
                                const std::vector<Variant>& key, bool& found, Variant& values) {
  found = false;
  values = Variant::MakeNull();
  size_t width = 0;
  if (const Variant* row = KeyedRow(station, read, key_count, key, width)) {
    found = true;
    const auto n = static_cast<int32_t>(width);
    values = VarArrayCreate({0, n - 1}, varVariant);
    for (int32_t i = 0; i < n; ++i) values.PutElement({i}, row[i]);
  }
}

const Variant* TDMMeldrun::KeyedRow(bool station, const AnsiString& read, int32_t key_count,
                                    const std::vector<Variant>& key, size_t& width) {
  bool made = false;
  const auto rows = ReadEntry(MemoryState().keyed, station, read, made);
  if (made) {
    try {
      RunPrepared(PreparedQuery(station, read), {}, [&](TREZQuery* q) {
        const std::vector<TField*> columns = q->FieldList();
        TMemoryImportState::KeyedRows& kept = rows->second;
        kept.width = columns.size() > static_cast<size_t>(key_count) ? columns.size() - key_count : 0;
        // Every row is fetched already: room for all of them at once.
        const auto count = static_cast<size_t>(std::max(q->RecordCount(), 0));
        kept.by_key.Reserve(count);
        kept.values.reserve(count * kept.width);
        for (q->First(); !q->Eof(); q->Next()) {
          std::string k, loose;
          bool complete = true;
          for (int32_t i = 0; i < key_count && complete; ++i) {
            const Variant part = columns[static_cast<size_t>(i)]->AsVariant();
            complete = AppendKeyPart(k, part, true) && AppendKeyPart(loose, part);
          }
          if (!complete) continue;
          if (!kept.by_key.Add(k, kept.values.size())) continue;
          const size_t first = kept.by_loose.FindOrAdd(loose, kept.values.size());
          if (first != kept.values.size()) kept.loose_shared.insert(first);
          for (size_t i = static_cast<size_t>(key_count); i < columns.size(); ++i)
            kept.values.push_back(columns[i]->AsVariant());
        }
        kept.by_key.ShrinkToFit();
        kept.by_loose.ShrinkToFit();
      });
    } catch (...) {
      MemoryState().keyed.erase({station, read});
      throw;
    }
  }
  width = rows->second.width;
  if (KeyPartsNameNoRow(key)) return nullptr;
  std::string k, loose;
  for (const Variant& part : key)
    if (!AppendKeyPart(k, part, true) || !AppendKeyPart(loose, part)) return nullptr;
  size_t hit = rows->second.by_key.Find(k);
  if (hit == TKeyIndex::npos) {
    hit = rows->second.by_loose.Find(loose);
    if (hit != TKeyIndex::npos && rows->second.loose_shared.count(hit) != 0) {
      AnsiString shown;
      for (const Variant& part : key) shown += (shown.empty() ? "" : "/") + part.AsString();
      throw EAmbiguousKey(Format(CZ("klíč %s nelze jednoznačně přiřadit: žádný záznam hlavní databáze ho nemá přesně "
                                    "a více záznamů má klíč, který se od něj liší jen mezerami na začátku nebo na "
                                    "konci; nelze poznat, který z nich je míněn. Co dělat: opravte klíče v hlavní "
                                    "databázi tak, aby se nelišily jen mezerami, a záznam se sehraje při příštím "
                                    "sehrávání."),
                                 {QuotedStr(shown)}));
    }
  }
  return hit == TKeyIndex::npos ? nullptr : rows->second.values.data() + hit;
}

void TDMMeldrun::SelectKeyedAll(bool station, const AnsiString& read, const std::vector<Variant>& key,
                                std::vector<Variant>& values) {
  values.clear();
  bool made = false;
  const auto rows = ReadEntry(MemoryState().keyed_all, station, read, made);
  if (made) {
    try {
      RunPrepared(PreparedQuery(station, read), {}, [&](TREZQuery* q) {
        const std::vector<TField*> columns = q->FieldList();
        const size_t parts = columns.size() - 1;
        for (q->First(); !q->Eof(); q->Next()) {
          std::string k, loose;
          bool complete = true;
          for (size_t i = 0; i < parts && complete; ++i) {
            const Variant part = columns[i]->AsVariant();
            complete = AppendKeyPart(k, part, true) && AppendKeyPart(loose, part);
          }
          if (!complete) continue;
          TMemoryImportState::KeyedAll& kept = rows->second;
          const Variant value = columns[parts]->AsVariant();
          const size_t at = kept.by_key.FindOrAdd(k, kept.values.size());
          if (at == kept.values.size()) kept.values.emplace_back();
          kept.values[at].push_back(value);
          const size_t loose_at = kept.by_loose.FindOrAdd(loose, kept.loose_values.size());
          if (loose_at == kept.loose_values.size()) kept.loose_values.emplace_back();
          kept.loose_values[loose_at].push_back(value);
        }
      });
    } catch (...) {
      MemoryState().keyed_all.erase({station, read});
      throw;
    }
  }
  // The rows of the key as it stands; without its blanks only where no row has it so.
  if (KeyPartsNameNoRow(key)) return;
  std::string k, loose;
  for (const Variant& part : key)
    if (!AppendKeyPart(k, part, true) || !AppendKeyPart(loose, part)) return;
  if (const size_t hit = rows->second.by_key.Find(k); hit != TKeyIndex::npos) {
    values = rows->second.values[hit];
  } else if (const size_t loose_hit = rows->second.by_loose.Find(loose); loose_hit != TKeyIndex::npos) {
    values = rows->second.loose_values[loose_hit];
  }
}

Variant TDMMeldrun::SelectKeyed(bool station, const AnsiString& read, int32_t key_count,
                                const std::vector<Variant>& key) {
  size_t width = 0;
  const Variant* row = KeyedRow(station, read, key_count, key, width);
  if (row == nullptr) return Variant::MakeNull();
  if (width == 0) throw EVariantError("Variant or safe array index out of bounds");
  return row[0];
}

void TDMMeldrun::SelectNewKey(const AnsiString& table_name, const AnsiString& key_field,
                              Variant& value, int32_t old_key) {
  value = SelectSrc(Format("select %s_NEW from %s where %s = %d",
                           {CheckName(key_field), CheckName(table_name), key_field, old_key}));
}

void TDMMeldrun::DumpRecord(TDataSet* dataset, AnsiString& text) {
  text.clear();
  if (dataset == nullptr || !dataset->Active()) return;
  for (TField* f : dataset->FieldList()) text += f->FieldName() + ": " + f->AsString() + " | ";
}

// --- Filling ---------------------------------------------------------------------------------

bool TDMMeldrun::FillMemoryTable(const AnsiString& table_name, TMemoryData* memory_table) {
  TMemoryImportState& state = MemoryState();
  EnsureLayouts(*this, state.layouts_made);
  TREZQuery* src = ib_query_src_other_;
  try {
    const Variant count =
        SelectTmpSrc(Format("select count(*) from %s where st is not null", {CheckName(table_name)}));
    main_form_.SetProgressMax(IsNoRow(count) ? 0 : count.AsInteger());
    main_form_.SetCountText(CZ("Plnění paměťové tabulky"));
    main_form_.RepaintProgress();
    if (!memory_table->Active()) memory_table->Open();
    TMemoryImportState::Table& t = state.tables[memory_table];
    // The columns the station delivers: appended rows must share them with those held.
    std::set<AnsiString> delivered;
    std::vector<std::pair<TField*, TField*>> pairs;
    for (TField* f : memory_table->FieldList()) {
      if (TField* s = src->FindField(f->FieldName())) {
        pairs.emplace_back(f, s);
        delivered.insert(AnsiUpperCase(f->FieldName()));
      }
    }
    if (memory_table->RecordCount() == 0) {
      t.empty_texts.clear();
      t.delivered = delivered;
    } else {
      std::set<AnsiString> both;
      for (const AnsiString& n : t.delivered)
        if (delivered.count(n) > 0) both.insert(n);
      t.delivered = std::move(both);
    }
    int32_t i = 0;
    // The bar follows every row; it is repainted and the window system's events are
    // processed on a person's clock, not per row (the application's own messages per row).
    TPace pace;
    for (src->First(); !src->Eof(); src->Next(), ++i) {
      main_form_.SetProgressPosition(i);
      if (pace.Due()) {
        main_form_.RepaintProgress();
        Application()->ProcessMessages();
      } else {
        Application()->DispatchPending();
      }
      memory_table->Append();
      std::vector<AnsiString> empties;
      for (auto& [f, s] : pairs) {
        if (s->IsNull()) {
          f->Clear();
          continue;
        }
        const Variant v = s->AsVariant();
        f->SetAsVariant(v);
        if (IsText(f) && v.AsString().empty()) empties.push_back(AnsiUpperCase(f->FieldName()));
      }
      memory_table->Post();
      if (!empties.empty()) {
        const int32_t id = CurrentRecordId(memory_table);
        t.empty_texts[id].insert(empties.begin(), empties.end());
      }
    }
    main_form_.RepaintProgress();  // where the fill ended
  } catch (...) {
    CloseQuietly(src);
    throw;
  }
  src->Close();
  return true;
}

// --- Resolution ------------------------------------------------------------------------------

namespace {

// Main's lowest key of the rows whose code column holds code, the two texts compared
// without the blanks and control characters around them, in memory (the rule of every key
// look-up of the play-in and of the copy, which writes a text without them; SQL's trim
// removes spaces alone, so a code main's other writer left with a tab after it would be
// missed). The code list is read once per pass: a pass writes no code list.
// The key column is ID_<table> unless named.
Variant LowestKeyOfCode(TDMMeldrun& dm, const AnsiString& table, const AnsiString& code_column, const Variant& code,
                        const AnsiString& key_column = AnsiString()) {
  std::vector<Variant> keys;
  dm.SelectKeyedAll(false,
                    Format("select %s, %s from %s", {code_column, key_column.empty() ? "ID_" + table : key_column, table}),
                    {code}, keys);
  Variant lowest = Variant::MakeNull();
  for (const Variant& k : keys)
    if (!IsNoRow(k) && (IsNoRow(lowest) || k.AsInteger() < lowest.AsInteger())) lowest = k;
  return lowest;
}

// Whether main's document of the key has the number, compared as LowestKeyOfCode compares.
bool DocumentHasNumber(TDMMeldrun& dm, int32_t document, const AnsiString& number) {
  const Variant held = dm.SelectPrepared(false, "select DOKLAD from DOKLAD where ID_DOKLAD = :P0", {Variant(document)});
  return !IsNoRow(held) && KeyWithoutBlanks(held.AsString()) == KeyWithoutBlanks(number);
}


// Frees the prepared reads of a resolution pass when it ends, however it ends.
struct TPreparedPass {
  explicit TPreparedPass(TDMMeldrun& dm) : dm(dm) { dm.ReleasePrepared(); }
  ~TPreparedPass() { dm.ReleasePrepared(); }
  TPreparedPass(const TPreparedPass&) = delete;
  TPreparedPass& operator=(const TPreparedPass&) = delete;
  TDMMeldrun& dm;
};

// What the resolution passes share: the table, its empty texts and the refusal of a row.
struct TPass {
  TDMMeldrun& dm;
  TMemoryData* m;
  std::map<int32_t, std::set<AnsiString>>& empties;
  AnsiString key_field;  // the row's own key column
  AnsiString table;      // the table the rows are played into ("": not told)

  // The field of the name. A pass asks for the same few columns on every row: while the
  // table is open its fields stay the same objects (they are made when it opens, and a pass
  // closes it only to end), so the field found for a name is kept by the address the name
  // was given at (a literal's is the same on every row) and taken again when the field's
  // own name is that text. A closed table is asked as the dataset is asked, and so is a
  // name never found (a name it lacks fails there, every time, as before).
  TField* F(const char* name) const {
    if (!m->Active()) return m->FieldByName(name);
    TFoundAt& at = found_at_[(reinterpret_cast<uintptr_t>(name) >> 3) % kFoundSlots];
    if (at.address == name && std::strcmp(at.field->FieldName().c_str(), name) == 0) return at.field;
    TField* field = m->FieldByName(name);
    at = TFoundAt{name, field};
    return field;
  }
  // Forgets the fields found: called when the table is opened by the pass.
  void ForgetFields() { found_at_.fill(TFoundAt{}); }
  bool Empty(const char* name) const { return F(name)->IsNull(); }
  AnsiString Text(const char* name) const { return F(name)->AsString(); }
  void Set(const char* name, const Variant& v) { SetValue(empties, m, F(name), v); }
  void EditRow() {
    if (m->State() != dsEdit) m->Edit();
  }
  void PostRow() {
    if (m->State() == dsEdit || m->State() == dsInsert) m->Post();
  }
  // Lists the current row in ErrorList and marks it refused; a new row loses its new key.
  void Refuse(const AnsiString& message) {
    EditRow();
    TField* update = F("UPDATE");
    if (update->IsNull() || update->AsInteger() == 0) F((key_field + "_NEW").c_str())->Clear();
    update->SetAsInteger(-1);
    PostRow();
    AnsiString dump;
    TDMMeldrun::DumpRecord(m, dump);
    dm.ErrorList().Add(message + CZ(" zdrojová data: ") + dump);
  }
  bool Refused() const { return !F("UPDATE")->IsNull() && F("UPDATE")->AsInteger() == -1; }
  // The row's position on the bar; repainted (and the window system's events
  // processed) on a person's clock, not per row; the application's own messages per row.
  void Progress(int32_t i, bool messages) {
    dm.MainForm().SetProgressPosition(i);
    if (!pace.Due()) {
      if (messages) Application()->DispatchPending();
      return;
    }
    dm.MainForm().RepaintProgress();
    if (messages) Application()->ProcessMessages();
  }
  // After the last row: the bar shows where the pass ended.
  void Ended() { dm.MainForm().RepaintProgress(); }
  TPace pace = TPace();

  struct TFoundAt {
    const char* address = nullptr;
    TField* field = nullptr;
  };
  static constexpr size_t kFoundSlots = 64;
  mutable std::array<TFoundAt, kFoundSlots> found_at_{};
};

AnsiString MessageOf(const std::exception& e) {
  const auto* ex = dynamic_cast<const Exception*>(&e);
  return ex ? ex->Message() : AnsiString(e.what());
}

// Whether the station table carries the new-key column that the play-in adds.
bool StationHasColumn(TDMMeldrun& dm, const AnsiString& table, const AnsiString& column) {
  const Variant n = dm.SelectSrc(Format(
      "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = %s and RDB$FIELD_NAME = %s",
      {QuotedStr(AnsiUpperCase(table)), QuotedStr(AnsiUpperCase(column))}));
  return !IsNoRow(n) && n.AsInteger() > 0;
}

struct TOrgUnits {
  bool has[3] = {false, false, false};
  static constexpr const char* kTables[3] = {"ZARIZENI", "ODDELENI", "PRACOVISTE"};
  static constexpr const char* kKeys[3] = {"ID_ZARIZENI", "ID_ODDELENI", "ID_PRACOVISTE"};
  static constexpr const char* kNew[3] = {"ID_ZARIZENI_NEW", "ID_ODDELENI_NEW", "ID_PRACOVISTE_NEW"};

  explicit TOrgUnits(TDMMeldrun& dm) {
    for (int i = 0; i < 3; ++i) has[i] = StationHasColumn(dm, kTables[i], kNew[i]);
  }
  // The new keys the play-in wrote into the station's organisation tables. A unit with no
  // new key is the same in both databases, unless it did not arrive (refused, not played,
  // or deleted in main): then the row is unresolved, so that it does not arrive with a key
  // main does not hold. A station whose organisation structure was not played (no new-key
  // column) keeps its keys. Each unit is read once per pass: a pass writes nothing to the
  // station's organisation tables.
  void Resolve(TDMMeldrun& dm, TPass& p, TUnresolved& unresolved) const {
    for (int i = 0; i < 3; ++i) {
      TField* f = p.F(kKeys[i]);
      if (!has[i] || !Refers(f)) continue;
      const int32_t key = f->AsInteger();
      auto at = known[i].find(key);
      if (at == known[i].end()) {
        Variant v = dm.SelectPrepared(
            true, Format("select %s_NEW from %s where %s = :P0", {kKeys[i], kTables[i], kKeys[i]}), {Variant(key)});
        missing[i][key] = IsNoRow(v) && dm.StationParentMissing(kTables[i], kKeys[i], key);
        at = known[i].emplace(key, std::move(v)).first;
      }
      if (!IsNoRow(at->second)) {
        p.Set(kNew[i], at->second);
      } else if (missing[i][key]) {
        unresolved.Add(kKeys[i], kKeys[i], IntToStr(key));
      }
    }
  }
  mutable std::unordered_map<int32_t, Variant> known[3];
  mutable std::unordered_map<int32_t, bool> missing[3];
};

// A parent a row names by a code main holds no row of: main's row of the station's key of
// it (the row's column), when the row is one main gave the station that still names it
// as main's row does (TDMMeldrun::UnchangedParent; code_column: the row's column of the
// code, none: the parent table's name), or when the station was given that parent with
// that code, whatever main calls it since (TDMMeldrun::EmptiedCodeParent); Null otherwise.
Variant EmptiedParentOf(TDMMeldrun& dm, const TPass& p, const AnsiString& table, const AnsiString& column,
                        const AnsiString& code, const AnsiString& code_column = AnsiString()) {
  TField* key = p.m->FindField(column);
  if (key == nullptr || key->IsNull()) return Variant::MakeNull();
  if (!p.table.empty()) {
    TField* own = p.m->FindField(p.key_field);
    if (own != nullptr && !own->IsNull()) {
      const Variant v = dm.UnchangedParent(p.table, p.key_field, own->AsVariant(), column,
                                           code_column.empty() ? table : code_column, table, key->AsVariant(), code);
      if (!IsNoRow(v)) return v;
    }
  }
  return dm.EmptiedCodeParent(table, "ID_" + table, table, key->AsVariant(), code);
}

// References that the memory rows carry as the station's keys, resolved as the copy engine
// resolves them: a user through the new key the play-in wrote into the station's user
// (else the user main gave the station under its short name, else the user of the same
// short name in main), a store through its code. A reference
// that neither finds is unresolved: the row is refused rather than written with a key
// that names another row of main, or none.
struct TStationRefs {
  bool user_new_keys = false;

  explicit TStationRefs(TDMMeldrun& dm) : user_new_keys(StationHasColumn(dm, "UZIVATEL_NEW", "ID_UZIVATEL_NEW")) {}

  // Each user is resolved once per pass: a pass writes no user, at the station or in main.
  Variant User(TDMMeldrun& dm, int32_t station_key) const {
    auto at = users.find(station_key);
    if (at == users.end()) at = users.emplace(station_key, ReadUser(dm, station_key)).first;
    return at->second;
  }
  mutable std::unordered_map<int32_t, Variant> users;

  Variant ReadUser(TDMMeldrun& dm, int32_t station_key) const {
    if (user_new_keys) {
      const Variant v = dm.SelectPrepared(true, "select ID_UZIVATEL_NEW from UZIVATEL_NEW where ID_UZIVATEL = :P0",
                                          {Variant(station_key)});
      if (!IsNoRow(v)) return v;
    }
    const Variant code =
        dm.SelectPrepared(true, "select ZKRATKA from UZIVATEL_NEW where ID_UZIVATEL = :P0", {Variant(station_key)});
    if (IsNoRow(code)) return Variant::MakeNull();
    // The user main gave the station under that short name first, whatever main calls it now.
    if (const Variant given =
            dm.EmptiedCodeParent("UZIVATEL_NEW", "ID_UZIVATEL", "ZKRATKA", Variant(station_key), code.AsString());
        !IsNoRow(given))
      return given;
    return LowestKeyOfCode(dm, "UZIVATEL_NEW", "ZKRATKA", code, "ID_UZIVATEL");
  }

  // A reference that carries no code of its own (column ID_<table>): the code of the
  // station's row of that key, and main's row of that code.
  static void ByStationCode(TDMMeldrun& dm, TPass& p, TUnresolved& unresolved, const char* column,
                            const AnsiString& table, const AnsiString& code_field) {
    TField* f = p.F(column);
    if (!Refers(f)) return;
    bool held = false;
    Variant row;
    dm.SelectPreparedRow(true, Format("select ID_%s, %s from %s where ID_%s = :P0", {table, code_field, table, table}),
                         {Variant(f->AsInteger())}, held, row);
    const Variant code = held ? Variant(row[1]) : Variant::MakeNull();
    Variant v;
    if (!IsNoRow(code) && !KeyNamesNoRow(code.AsString())) {
      // The row main gave the station under that code first, whatever main calls it now.
      v = dm.EmptiedCodeParent(table, "ID_" + table, code_field, f->AsVariant(), code.AsString());
      if (IsNoRow(v)) v = LowestKeyOfCode(dm, table, code_field, code);
    } else if (held) {
      // The station's row has no code (NULL, '' or blanks): main's row of its key, when main
      // gave it to the station; never main's row of another key without a code.
      v = dm.GivenParentWithoutCode(table, f->AsVariant());
      if (IsNoRow(v)) v = dm.ArrivedParentWithoutCode(table, f->AsVariant());
    }
    if (IsNoRow(v)) {
      unresolved.Add(column, code_field, IsNoRow(code) ? IntToStr(f->AsInteger()) : code.AsString());
    } else {
      p.Set((AnsiString(column) + "_NEW").c_str(), v);
    }
  }

  // Each user column of the row that refers to a user: its main key into column_NEW.
  void Users(TDMMeldrun& dm, TPass& p, TUnresolved& unresolved, std::initializer_list<const char*> columns) const {
    for (const char* column : columns) {
      TField* f = p.F(column);
      if (!Refers(f)) continue;
      const Variant v = User(dm, f->AsInteger());
      if (IsNoRow(v)) {
        unresolved.Add(column, "ID_UZIVATEL", IntToStr(f->AsInteger()));
      } else {
        p.Set((AnsiString(column) + "_NEW").c_str(), v);
      }
    }
  }

  // A store column with the code column beside it; a column that refers to no store
  // (-1) leaves the code text alone.
  static void StoreColumn(TDMMeldrun& dm, TPass& p, TUnresolved& unresolved, const char* column,
                          const char* code_column) {
    if (!Refers(p.F(column))) return;
    if (KeyNamesNoRow(p.Text(code_column))) {
      ByStationCode(dm, p, unresolved, column, "SKLAD", "SKLAD");
      return;
    }
    Variant v = EmptiedParentOf(dm, p, "SKLAD", column, p.Text(code_column), code_column);
    if (IsNoRow(v)) v = LowestKeyOfCode(dm, "SKLAD", "SKLAD", Variant(p.Text(code_column)));
    if (IsNoRow(v)) {
      unresolved.Add(column, "SKLAD", p.Text(code_column));
    } else {
      p.Set((AnsiString(column) + "_NEW").c_str(), v);
    }
  }
};

// The main keys of the code lists a row names by code (price list, store, unit), each code
// read once per pass: a pass writes no code list. A row without the code takes main's entry
// of its station entry's code; a code main lacks leaves the row unresolved.
class TCodeKeys {
 public:
  explicit TCodeKeys(TDMMeldrun& dm) : dm_(dm) {}

  void Resolve(TPass& p, TUnresolved& unresolved, const char* code) {
    const AnsiString c = code;
    if (KeyNamesNoRow(p.Text(code))) {
      TStationRefs::ByStationCode(dm_, p, unresolved, ("ID_" + c).c_str(), c, c);
      return;
    }
    const std::pair<AnsiString, AnsiString> at{c, p.Text(code)};
    // The parent the row was given with first (the same code may name another row of main's
    // now), then main's row of the code.
    Variant key = EmptiedParentOf(dm_, p, c, "ID_" + c, at.second);
    if (IsNoRow(key)) {
      auto known = keys_.find(at);
      if (known == keys_.end()) known = keys_.emplace(at, LowestKeyOfCode(dm_, c, c, Variant(at.second))).first;
      key = known->second;
    }
    if (!IsNoRow(key)) {
      p.Set(("ID_" + c + "_NEW").c_str(), key);
    } else {
      unresolved.Add("ID_" + c, c, p.Text(code));
    }
  }

 private:
  TDMMeldrun& dm_;
  std::map<std::pair<AnsiString, AnsiString>, Variant> keys_;
};

}  // namespace

namespace {

// Runs body for every row of the pass in a per-row protected block: a failure refuses the
// row (the values set before it are kept, for the dump). A failure outside the rows closes
// the table and goes on.
template <typename Body>
void ForEachRow(TPass& p, Body body) {
  try {
    if (!p.m->Active()) p.m->Open();
    p.ForgetFields();
    int32_t i = 0;
    for (p.m->First(); !p.m->Eof(); p.m->Next(), ++i) {
      p.Progress(i, true);
      try {
        body();
        p.PostRow();
      } catch (const std::exception& e) {
        // One line per record: the server's own words, none of the program's internals.
        p.Refuse(EngineWords(MessageOf(e)));
      }
    }
    p.Ended();
  } catch (...) {
    CloseQuietly(p.m);
    throw;
  }
}

}  // namespace

bool TDMMeldrun::ResolveDocumentValues() {
  TMemoryImportState& state = MemoryState();
  const TPreparedPass pass(*this);
  EnsureLayouts(*this, state.layouts_made);
  main_form_.SetCountText(CZ("Aktualizace hodnot tabulky"));
  // The statuses kept belong to this import only.
  document_statuses_->Clear();
  TMemoryData* m = memory_doklad_;
  TPass p{*this, m, state.tables[m].empty_texts, "ID_DOKLAD", "DOKLAD"};
  const TOrgUnits org(*this);
  const TStationRefs refs(*this);
  TCodeKeys codes(*this);
  // The new keys given in this pass by number and type: a second station document of the
  // same number is written over the first, as a duplicate merges in the other tables.
  std::map<std::pair<AnsiString, AnsiString>, Variant> new_documents;
  state.emptied_numbers.clear();
  // A station's edit of a document main gave it whose number main alone emptied since
  // (NULL or blanks; another program of main's): main's row of its key, whose number stays,
  // as a partner's or a patient's edit plays. Refused (held, with what to do) when the
  // station's number is not the one it was given, or that cannot be told.
  const auto emptied_by_main = [&]() -> std::optional<std::pair<int32_t, Variant>> {
    TField* own = p.F("ID_DOKLAD");
    if (!GivenRows || own->IsNull() || Trim(p.Text("ST")) != "U" || !GivenRows->IsGiven("DOKLAD", own->AsInteger()))
      return std::nullopt;
    const int32_t key = own->AsInteger();
    bool in_main = false;
    Variant main_row;
    SelectPreparedRow(false, "select ID_DOKLAD, DOKLAD from DOKLAD where ID_DOKLAD = :P0", {Variant(key)}, in_main,
                      main_row);
    if (!in_main || (!IsNoRow(main_row[1]) && !KeyWithoutBlanks(main_row[1].AsString()).empty())) return std::nullopt;
    const AnsiString number = p.Text("DOKLAD");
    const AnsiString* given = nullptr;
    if (GivenRows->DatedTexts) {
      const auto t = GivenRows->DatedTexts->find("DOKLAD");
      if (t != GivenRows->DatedTexts->end()) {
        const auto k = t->second.find(key);
        if (k != t->second.end()) given = &k->second;
      }
    }
    if (given == nullptr || KeyWithoutBlanks(*given) != KeyWithoutBlanks(number))
      throw EDatabaseError(
          given == nullptr
              ? Format(CZ("hlavní databáze číslo dokladu (klíč %d) vyprázdnila a nelze poznat, zda stanice číslo '%s' "
                          "změnila. Co dělat: zadejte číslo v hlavní databázi i na stanici tak, aby se shodovalo, a "
                          "doklad se při příštím sehrávání sehraje do dokladu hlavní databáze."),
                       {key, number})
              : Format(CZ("hlavní databáze číslo dokladu (klíč %d) vyprázdnila a stanice ho změnila z '%s' na '%s'. "
                          "Co dělat: zadejte číslo v hlavní databázi i na stanici tak, aby se shodovalo, a doklad se "
                          "při příštím sehrávání sehraje do dokladu hlavní databáze."),
                       {key, *given, number}));
    return std::make_pair(key, main_row[1]);
  };
  ForEachRow(p, [&] {
    TUnresolved unresolved;
    p.EditRow();
    p.Set("ID", p.F("ID_DOKLAD")->AsVariant());
    bool found = false;
    Variant row;
    // A document is known by its number: one without a number cannot be told from main's
    // documents, and written as new it would stand beside main's own as a duplicate.
    if (p.Empty("DOKLAD") || Trim(p.Text("DOKLAD")).empty()) throw EDatabaseError(CZ("doklad nemá číslo"));
    const auto emptied = emptied_by_main();
    if (!emptied) {
      SelectKeyedRow(false,
                     "select DOKLAD, TYP_DOKLADU, ID_DOKLAD, ID_DRUH_DOKLADU, ID_TABLE_STATUS, POSLEDNI_MODIFIKACE, "
                     "TABLE_STATUS from DOKLAD",
                     2, {Variant(p.Text("DOKLAD")), Variant(p.Text("TYP_DOKLADU"))}, found, row);
    }
    if (emptied) {
      p.Set("ID_DOKLAD_NEW", Variant(emptied->first));
      p.Set("UPDATE", Variant(int16_t{1}));
      state.emptied_numbers[emptied->first] = emptied->second;
    } else if (found) {
      p.Set("ID_DOKLAD_NEW", row[0]);
      p.Set("UPDATE", Variant(int16_t{1}));
      const Variant& kind = row[1];
      const Variant& status = row[2];
      const Variant& modified = row[3];
      const int32_t own_status = p.F("ID_TABLE_STATUS")->IsNull() ? 0 : p.F("ID_TABLE_STATUS")->AsInteger();
      const double own_modified =
          p.F("POSLEDNI_MODIFIKACE")->IsNull() ? 0 : p.F("POSLEDNI_MODIFIKACE")->AsDateTime();
      if (!IsNoRow(kind) && kind.AsInteger() == 1110 &&
          (IsNoRow(status) || status.AsInteger() != own_status) && !IsNoRow(modified) &&
          modified.AsDateTime() > own_modified) {
        document_statuses_->Add(row[0].AsString() + "|" + (IsNoRow(status) ? AnsiString() : status.AsString()) +
                                "|" + (IsNoRow(row[4]) ? AnsiString() : row[4].AsString()) + "|");
      }
    } else if (const auto earlier = new_documents.find({p.Text("DOKLAD"), p.Text("TYP_DOKLADU")});
               earlier != new_documents.end()) {
      p.Set("ID_DOKLAD_NEW", earlier->second);
      p.Set("UPDATE", Variant(int16_t{1}));
    } else {
      const Variant key = SelectPrepared(false, "select gen_id(gen_doklad, 1) from rdb$database");
      p.Set("ID_DOKLAD_NEW", key);
      p.Set("UPDATE", Variant(int16_t{0}));
      new_documents[{p.Text("DOKLAD"), p.Text("TYP_DOKLADU")}] = key;
    }
    if (!KeyNamesNoRow(p.Text("PARTNER"))) {
      // The partner the document was given with (or the one given under its code), whatever
      // main calls it now; else main's partner of the code.
      found = false;
      const Variant partner = EmptiedParentOf(*this, p, "PARTNER", "ID_PARTNER", p.Text("PARTNER"));
      if (!IsNoRow(partner))
        SelectPreparedRow(false,
                          "select ID_PARTNER, PARTNER_NAZEV, ULICE, PSC, OBEC from PARTNER where ID_PARTNER = :P0",
                          {partner}, found, row);
      if (!found)
        SelectKeyedRow(false, "select PARTNER, ID_PARTNER, PARTNER_NAZEV, ULICE, PSC, OBEC from PARTNER", 1,
                       {Variant(p.Text("PARTNER"))}, found, row);
      if (found) {
        const char* names[] = {"ID_PARTNER_NEW", "PARTNER_NAZEV_NEW", "ULICE_NEW", "PSC_NEW", "OBEC_NEW"};
        for (int32_t i = 0; i < 5; ++i) p.Set(names[i], row[i]);
      } else {
        unresolved.Add("ID_PARTNER", "PARTNER", p.Text("PARTNER"));
      }
    } else {
      TStationRefs::ByStationCode(*this, p, unresolved, "ID_PARTNER", "PARTNER", "PARTNER");
    }
    for (const char* code : {"CENIK", "SKLAD"}) codes.Resolve(p, unresolved, code);
    TStationRefs::StoreColumn(*this, p, unresolved, "ID_SKLAD_CIL", "SKLAD_CIL");
    refs.Users(*this, p, unresolved, {"ID_VLASTNI_ZASTUPCE", "ID_ZALOZIL", "ID_MODIFIKOVAL"});
    org.Resolve(*this, p, unresolved);
    unresolved.Raise();
  });
  return true;
}

bool TDMMeldrun::ResolveDocumentParents() {
  TMemoryImportState& state = MemoryState();
  const TPreparedPass pass(*this);
  EnsureLayouts(*this, state.layouts_made);
  main_form_.SetCountText(CZ("Aktualizace vazeb na předky"));
  TMemoryData* m = memory_doklad_;
  TPass p{*this, m, state.tables[m].empty_texts, "ID_DOKLAD", "DOKLAD"};
  try {
    if (!m->Active()) m->Open();
    p.ForgetFields();
    int32_t i = 0;
    for (m->First(); !m->Eof(); m->Next(), ++i) {
      p.Progress(i, false);
      if (p.Refused() || p.Empty("DOKLAD_PUVODNI")) continue;
      const AnsiString number = p.Text("DOKLAD_PUVODNI");
      const TBookmark here = m->GetBookmark();
      Variant key;
      if (m->Locate("DOKLAD", Variant(number), TLocateOptions{loCaseInsensitive})) key = m->FieldByName("ID_DOKLAD_NEW")->AsVariant();
      m->GotoBookmark(here);
      if (!IsNoRow(key)) {
        p.EditRow();
        p.Set("ID_PREDEK_NEW", key);
        p.Set("DOKLAD_PUVODNI_NEW", Variant(number));
        p.PostRow();
        continue;
      }
      // Not imported now: the station's key stands when the main database holds that
      // predecessor under it (a document the station did not change keeps its key).
      if (!Refers(p.F("ID_PREDEK"))) continue;
      if (DocumentHasNumber(*this, p.F("ID_PREDEK")->AsInteger(), number)) continue;
      // One whose number main emptied: the station was given it with that number.
      if (!IsNoRow(EmptiedCodeParent("DOKLAD", "ID_DOKLAD", "DOKLAD", p.F("ID_PREDEK")->AsVariant(), number))) continue;
      TUnresolved u;
      u.Add("ID_PREDEK", "DOKLAD_PUVODNI", number);
      u.RefuseIn(p);
    }
    p.Ended();
  } catch (...) {
    CloseQuietly(m);
    throw;
  }
  return true;
}

namespace {

// The new key of a document: among the documents imported in this run, else in the main
// database by its number and type; Null when neither knows it.
Variant DocumentKey(TDMMeldrun& dm, const AnsiString& number, const AnsiString& type) {
  TMemoryData* docs = dm.MemoryDoklad();
  if (docs->Active() &&
      docs->Locate("DOKLAD;TYP_DOKLADU", VarArrayOf({Variant(number), Variant(type)}),
                   TLocateOptions{loCaseInsensitive})) {
    const Variant v = docs->FieldByName("ID_DOKLAD_NEW")->AsVariant();
    // A refused new document has no key: nothing was written under it.
    if (!IsNoRow(v)) return v;
    return Variant::MakeNull();
  }
  return dm.SelectKeyed(false, kDocumentsByNumber, 2, {Variant(number), Variant(type)});
}

// The main row of a natural key that main may hold more than once (two rows that the key
// does not tell apart): for a row the station was given and changed, the one under its
// own key when it is among them; else the first. (A row the station added has a key of
// the station's own, which names no row of main.)
Variant OwnOrFirst(const std::vector<Variant>& keys, TField* own, TField* mark) {
  if (keys.empty()) return Variant::MakeNull();
  if (!own->IsNull() && Trim(mark->AsString()) != "I") {
    const int32_t station_key = own->AsInteger();
    for (const Variant& key : keys)
      if (!IsNoRow(key) && key.AsInteger() == station_key) return key;
  }
  return keys.front();
}

// A station edit ("U") of a row main gave it whose natural key main finds no row of (the
// station or main changed its date or time): main's row of the station's key, when main
// still holds it under the same parent (parent_field read there equals parent); Null when
// the row is no such row. The delivered natural key tells who changed it: where the
// station's row still has it, main did, and the row plays under main's. Where the station
// changed it and main changed that row and its natural key too since the delivery, or the row was held for
// that in an earlier round and the two still differ, the row is refused (held marked,
// listed with what to do) and recorded to go back to the station under main's key.
Variant GivenRowOfKeyChange(TDMMeldrun& dm, TPass& p, const AnsiString& table, const AnsiString& parent_field,
                            const Variant& parent) {
  if (!dm.GivenRows || IsNoRow(parent)) return Variant::MakeNull();
  TField* mark = p.F("ST");
  TField* own = p.F(p.key_field.c_str());
  if (mark->IsNull() || Trim(mark->AsString()) != "U" || own->IsNull()) return Variant::MakeNull();
  const int32_t key = own->AsInteger();
  if (!dm.GivenRows->IsGiven(table, key)) return Variant::MakeNull();
  const Variant mains = dm.SelectPrepared(
      false, Format("select %s from %s where %s = :P0", {parent_field, table, p.key_field}), {Variant(key)});
  if (IsNoRow(mains) || mains.AsInteger() != parent.AsInteger()) return Variant::MakeNull();
  if (dm.GivenRows->WasHeld(table, key)) {
    // Held in an earlier round for the same reason: it stays held until the two sides agree
    // on the natural key (then main finds it by that key).
    dm.GivenRowsHeld[AnsiUpperCase(table)][key] = AnsiString();
    throw EDatabaseError(CZ("záznam byl na stanici držen už při minulém sehrávání a jeho přirozený klíč (datum, čas) "
                            "se na stanici a v hlavní databázi stále liší. Záznam zůstává na stanici označený ke "
                            "sehrání a dostane ho zpět. Co dělat: rozhodněte, které údaje platí, opravte záznam v "
                            "hlavní databázi i na stanici tak, aby se shodoval, a při příštím sehrávání se sehraje do "
                            "záznamu hlavní databáze."));
  }
  if (dm.GivenRows->KeyAsGiven(dm, table, key)) {
    // The station's row has the natural key it was given, main's row another: main alone
    // changed it (another program's correction). The station's edit plays into main's row
    // under main's natural key.
    for (const TDatedKey& d : DatedKeys()) {
      if (!AnsiSameText(table, d.Table)) continue;
      TStringList columns;
      TDMMeldrun::SplitToList(&columns, d.Columns, ',');
      for (int32_t i = 0; i < columns.Count(); ++i) {
        const AnsiString column = Trim(columns.Strings(i));
        if (p.m->FindField(column) == nullptr) continue;
        p.Set(column.c_str(), dm.SelectPrepared(false, Format("select %s from %s where %s = :P0",
                                                              {column, table, p.key_field}),
                                                {Variant(key)}));
      }
    }
    return Variant(key);
  }
  // Main changed the row since, its natural key too: which key holds cannot be told. (Main
  // kept the key it gave: the station's plays, main's other changes stay as the merge
  // keeps them.)
  if (dm.GivenRows->MainChanged(dm, table, key) && !dm.GivenRows->MainKeyAsGiven(dm, table, key)) {
    dm.GivenRowsHeld[AnsiUpperCase(table)][key] = AnsiString();
    throw EDatabaseError(
        CZ("stanice změnila přirozený klíč (datum, čas) záznamu, který dostala z hlavní databáze, a hlavní databáze "
           "tento záznam od posledního sehrání změnila také. Záznam zůstává na stanici označený ke sehrání a dostane "
           "ho zpět. Co dělat: rozhodněte, které údaje platí, opravte záznam v hlavní databázi i na stanici tak, aby "
           "se shodoval, a při příštím sehrávání se sehraje do záznamu hlavní databáze."));
  }
  return Variant(key);
}

}  // namespace

bool TDMMeldrun::ResolveDailyRecordValues() {
  TMemoryImportState& state = MemoryState();
  const TPreparedPass pass(*this);
  EnsureLayouts(*this, state.layouts_made);
  main_form_.SetCountText(CZ("Aktualizace hodnot tabulky"));
  TMemoryData* m = memory_den_zaznam_;
  TPass p{*this, m, state.tables[m].empty_texts, "ID_DENNI_ZAZNAM", "DENNI_ZAZNAM"};
  const TOrgUnits org(*this);
  const TStationRefs refs(*this);
  ForEachRow(p, [&] {
    TUnresolved unresolved;
    const AnsiString date = DateText(p.F("DATUM"));
    const AnsiString time = TimeText(p.F("CAS"));
    const AnsiString case_date = DateText(p.F("DATUM_PRIPADU"));
    // The daily records of main by patient code, date and time as the database formats them.
    const AnsiString sql =
        "select PAC.PACIENT, snvl(DATETOSTR(DZ.DATUM, '%d.%m.%Y'), ''), snvl(cast(DZ.CAS as char(13)), ''), "
        "DZ.ID_DENNI_ZAZNAM from DENNI_ZAZNAM DZ join PACIENT PAC on DZ.ID_PACIENT = PAC.ID_PACIENT";
    p.EditRow();
    p.Set("ID", p.F("ID_DENNI_ZAZNAM")->AsVariant());
    std::vector<Variant> same;
    // A record is named within its patient: a patient without a code (NULL, '' or blanks)
    // names none, so main's record of another patient without one is never this one (nor
    // the record its items and requests are hung on).
    if (!KeyNamesNoRow(p.Text("PACIENT")))
      SelectKeyedAll(false, sql, {Variant(p.Text("PACIENT")), Variant(date), Variant(time)}, same);
    Variant own = OwnOrFirst(same, p.F("ID_DENNI_ZAZNAM"), p.F("ST"));
    // Main's patient of the record's code, else the one main gave the station whose code
    // main alone emptied since.
    Variant patient = SelectKeyed(false, "select PACIENT, ID_PACIENT from PACIENT", 1, {Variant(p.Text("PACIENT"))});
    // The station's patient without a code (NULL, '' or blanks): the patient main gave it
    // under its key, whatever main calls it.
    const bool unnamed_patient = KeyNamesNoRow(p.Text("PACIENT"));
    const bool emptied_patient = IsNoRow(patient) && !unnamed_patient;
    if (emptied_patient) patient = EmptiedParentOf(*this, p, "PACIENT", "ID_PACIENT", p.Text("PACIENT"));
    if (unnamed_patient) patient = GivenParentWithoutCode("PACIENT", p.F("ID_PACIENT")->AsVariant());
    if (IsNoRow(own)) own = GivenRowOfKeyChange(*this, p, "DENNI_ZAZNAM", "ID_PACIENT", patient);
    // A station's edit of a record main gave it that main's row was not found for is not
    // put under the patient a second time: it waits, as before, for its patient's code.
    if (IsNoRow(own) && (emptied_patient || unnamed_patient) && !IsNoRow(patient) && Trim(p.Text("ST")) == "U" &&
        GivenRows->IsGiven("DENNI_ZAZNAM", p.F("ID_DENNI_ZAZNAM")->AsInteger()))
      patient = Variant::MakeNull();
    if (!IsNoRow(own)) {
      p.Set("ID_DENNI_ZAZNAM_NEW", own);
      p.Set("UPDATE", Variant(int16_t{1}));
    } else {
      p.Set("ID_DENNI_ZAZNAM_NEW", SelectPrepared(false, "select gen_id(gen_denni_zaznam, 1) from rdb$database"));
      p.Set("UPDATE", Variant(int16_t{0}));
    }
    if (!p.Empty("ID_PACIENT")) {
      if (!IsNoRow(patient)) {
        p.Set("ID_PACIENT_NEW", patient);
      } else {
        unresolved.Add("ID_PACIENT", "PACIENT", p.Text("PACIENT"));
      }
    }
    if (!p.Empty("ID_PACIENT_NEW")) {
      const Variant v = SelectKeyed(false, "select id_pacient, id_pripad from pripad where aktivni = 'O'", 1,
                                    {Variant(p.F("ID_PACIENT_NEW")->AsInteger())});
      if (!IsNoRow(v)) p.Set("ID_PRIPAD_NEW", v);
    }
    if (!p.Empty("DOKLAD")) {
      Variant v = DocumentKey(*this, p.Text("DOKLAD"), p.Text("TYP_DOKLADU"));
      if (IsNoRow(v)) v = EmptiedParentOf(*this, p, "DOKLAD", "ID_DOKLAD", p.Text("DOKLAD"));
      if (!IsNoRow(v)) {
        p.Set("ID_DOKLAD_NEW", v);
      } else {
        unresolved.Add("ID_DOKLAD", "DOKLAD", p.Text("DOKLAD"));
      }
    } else {
      p.Set("ID_DOKLAD", Variant(-1));
    }
    if (!p.Empty("PRIPAD")) {
      // The case the record was given in (or the one given under its name), when it is the
      // patient's, whatever main calls it now; else main's case of the name.
      Variant v;
      if (!IsNoRow(patient)) {
        const Variant given = EmptiedParentOf(*this, p, "PRIPAD", "ID_PRIPAD", p.Text("PRIPAD"), "PRIPAD");
        if (!IsNoRow(given) &&
            !IsNoRow(SelectPrepared(false, "select ID_PRIPAD from PRIPAD where ID_PRIPAD = :P0 and ID_PACIENT = :P1",
                                    {given, patient})))
          v = given;
      }
      if (IsNoRow(v))
        v = SelectKeyed(
            false,
            "select P.PRIPAD, PAC.PACIENT, snvl(DATETOSTR(P.ZALOZENI_ZAZNAMU, '%d.%m.%Y'), ''), P.ID_PRIPAD from "
            "PRIPAD P join PACIENT PAC on P.ID_PACIENT = PAC.ID_PACIENT",
            3, {Variant(p.Text("PRIPAD")), Variant(p.Text("PACIENT")), Variant(case_date)});
      if (IsNoRow(v) && (emptied_patient || unnamed_patient) && !IsNoRow(patient)) {
        // The case of a patient whose code main or the station emptied: among that
        // patient's cases.
        v = SelectKeyed(false,
                        "select P.PRIPAD, cast(P.ID_PACIENT as varchar(11)), snvl(DATETOSTR(P.ZALOZENI_ZAZNAMU, "
                        "'%d.%m.%Y'), ''), P.ID_PRIPAD from PRIPAD P",
                        3, {Variant(p.Text("PRIPAD")), Variant(IntToStr(patient.AsInteger())), Variant(case_date)});
      }
      if (!IsNoRow(v)) {
        p.Set("ID_PRIPAD_NEW", v);
      } else {
        p.Set("PRIPAD_NEW", Variant(CZ("Nezařazené návštěvy")));
        // Its case is nowhere in main: the record goes into the patient's default case, named.
        HeldOverwritten.emplace_back(
            "DENNI_ZAZNAM",
            Format(CZ("záznam (klíč %s, %s %s) případ '%s' pacienta '%s' v hlavní databázi není, záznam je zařazen do "
                      "případu 'Nezařazené návštěvy'"),
                   {p.Text("ID_DENNI_ZAZNAM"), date, time, p.Text("PRIPAD"), p.Text("PACIENT")}));
      }
    }
    if (Refers(p.F("ID_PRIPAD")) && p.Empty("ID_PRIPAD_NEW")) unresolved.Add("ID_PRIPAD", "PRIPAD", p.Text("PRIPAD"));
    TStationRefs::ByStationCode(*this, p, unresolved, "ID_SKLAD", "SKLAD", "SKLAD");
    refs.Users(*this, p, unresolved, {"ID_ORG_JEDNOTKA", "ID_ZALOZIL", "ID_MODIFIKOVAL"});
    if (Refers(p.F("ID_ZADANKA"))) {
      // The request by its natural key (patient and request number) in main. A request
      // main does not have yet is played after the daily records and points its daily
      // record at itself then: a new record waits with -1, a record main has keeps its
      // link.
      bool found = false;
      Variant request;
      SelectPreparedRow(true,
                        "select PAC.PACIENT, Z.ZADANKA, Z.ID_PACIENT from ZADANKA Z join PACIENT PAC on "
                        "Z.ID_PACIENT = PAC.ID_PACIENT where Z.ID_ZADANKA = :P0",
                        {Variant(p.F("ID_ZADANKA")->AsInteger())}, found, request);
      Variant v = Variant::MakeNull();
      if (found && !IsNoRow(request[1])) {
        // Main's patients of the code as every look-up finds them, then their requests
        // read anew for each record (this pass writes requests), the numbers compared
        // in memory by the same rule: main's other writers may have left blanks or
        // control characters around either text, which SQL's equality keeps.
        std::vector<Variant> patients;
        SelectKeyedAll(false, "select PACIENT, ID_PACIENT from PACIENT", {request[0]}, patients);
        // A patient whose code main emptied: main's patient the station was given; one
        // whose code the station emptied: the patient main gave it under its key.
        if (patients.empty())
          patients.push_back(IsNoRow(request[0]) || KeyNamesNoRow(request[0].AsString())
                                 ? GivenParentWithoutCode("PACIENT", request[2])
                                 : EmptiedCodeParent("PACIENT", "ID_PACIENT", "PACIENT", request[2],
                                                     request[0].AsString()));
        const AnsiString number = request[1].AsString();
        const std::string_view wanted = KeyWithoutBlanks(number);
        for (const Variant& patient : patients) {
          if (IsNoRow(patient)) continue;
          RunPrepared(PreparedQuery(false, "select ID_ZADANKA, ZADANKA from ZADANKA where ID_PACIENT = :P0"),
                      {patient}, [&](TREZQuery* q) {
                        for (q->First(); !q->Eof(); q->Next()) {
                          if (q->Fields(1)->IsNull()) continue;
                          const AnsiString held = q->Fields(1)->AsString();
                          if (KeyWithoutBlanks(held) != wanted) continue;
                          const int32_t key = q->Fields(0)->AsInteger();
                          if (IsNoRow(v) || key < v.AsInteger()) v = Variant(key);
                        }
                      });
        }
      }
      if (IsNoRow(v) && p.F("UPDATE")->AsInteger() == 1) {
        v = SelectPrepared(false, "select ID_ZADANKA from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = :P0",
                           {Variant(p.F("ID_DENNI_ZAZNAM_NEW")->AsInteger())});
      }
      p.Set("ID_ZADANKA_NEW", IsNoRow(v) ? Variant(-1) : v);
    }
    org.Resolve(*this, p, unresolved);
    unresolved.Raise();
  });
  return true;
}

bool TDMMeldrun::ResolveDocumentItemValues(const AnsiString& item_table) {
  TMemoryImportState& state = MemoryState();
  const TPreparedPass pass(*this);
  EnsureLayouts(*this, state.layouts_made);
  main_form_.SetCountText(CZ("Aktualizace hodnot tabulky"));
  CheckName(item_table);
  TMemoryData* m = memory_doklad_polozka_;
  TPass p{*this, m, state.tables[m].empty_texts, "ID_DOKLAD_POLOZKA", AnsiUpperCase(item_table)};
  const TOrgUnits org(*this);
  const TStationRefs refs(*this);
  TCodeKeys codes(*this);
  ForEachRow(p, [&] {
    TUnresolved unresolved;
    // The items of main by document number, variant, creation date and time as the database
    // formats them.
    const AnsiString sql = "select d.DOKLAD, dp.VARIANTA, snvl(DATETOSTR(dp.ZALOZENI_ZAZNAMU, '%d.%m.%Y'), ''), "
                           "snvl(cast(dp.CAS as char(13)), ''), dp.ID_DOKLAD_POLOZKA from " +
                           item_table + " dp join DOKLAD d on dp.ID_DOKLAD = d.ID_DOKLAD";
    p.EditRow();
    p.Set("ID", p.F("ID_DOKLAD_POLOZKA")->AsVariant());
    std::vector<Variant> same;
    // An item is named within its document: a document without a number names none.
    if (!KeyNamesNoRow(p.Text("DOKLAD")))
      SelectKeyedAll(false, sql,
                     {Variant(p.Text("DOKLAD")), Variant(p.Text("VARIANTA")),
                      Variant(DateText(p.F("ZALOZENI_ZAZNAMU"))), Variant(TimeText(p.F("CAS")))},
                     same);
    // The key names the variant by its code: main's items of it that hang on another variant
    // than the one the station's item names (main swapped that code with another
    // variant's, and the items' copies of it) are that variant's, not this item.
    if (!same.empty() && !KeyNamesNoRow(p.Text("VARIANTA"))) {
      const Variant named = EmptiedParentOf(*this, p, "VARIANTA", "ID_VARIANTA", p.Text("VARIANTA"));
      std::vector<Variant> variants;
      if (!IsNoRow(named))
        SelectKeyedAll(false, "select d.DOKLAD, dp.VARIANTA, snvl(DATETOSTR(dp.ZALOZENI_ZAZNAMU, '%d.%m.%Y'), ''), "
                              "snvl(cast(dp.CAS as char(13)), ''), dp.ID_DOKLAD_POLOZKA || '|' || "
                              "coalesce(dp.ID_VARIANTA, -1) from " +
                              item_table + " dp join DOKLAD d on dp.ID_DOKLAD = d.ID_DOKLAD",
                       {Variant(p.Text("DOKLAD")), Variant(p.Text("VARIANTA")),
                        Variant(DateText(p.F("ZALOZENI_ZAZNAMU"))), Variant(TimeText(p.F("CAS")))},
                       variants);
      std::set<int32_t> elsewhere;
      for (const Variant& v : variants) {
        const AnsiString pair = v.AsString();
        const size_t bar = pair.find('|');
        int32_t item = 0, variant = 0;
        if (bar != AnsiString::npos && TryStrToInt(pair.substr(0, bar), item) &&
            TryStrToInt(pair.substr(bar + 1), variant) && variant > 0 && variant != named.AsInteger())
          elsewhere.insert(item);
      }
      // The station's own item main gave it is this item whichever variant it hangs on in
      // main: the station may have moved it to this one.
      TField* own_key = p.F("ID_DOKLAD_POLOZKA");
      if (!own_key->IsNull() && Trim(p.Text("ST")) != "I") elsewhere.erase(own_key->AsInteger());
      std::erase_if(same, [&elsewhere](const Variant& k) { return !IsNoRow(k) && elsewhere.count(k.AsInteger()) > 0; });
    }
    // A station's edit of an item main gave it and still holds, not among main's items of
    // the key (the station moved it to another variant or time, where main has an item of
    // its own): those are other items; the edit is the given item's.
    if (TField* own_key = p.F("ID_DOKLAD_POLOZKA");
        !same.empty() && !own_key->IsNull() && Trim(p.Text("ST")) != "I" && GivenRows &&
        GivenRows->IsGiven(item_table, own_key->AsInteger()) &&
        std::none_of(same.begin(), same.end(),
                     [&own_key](const Variant& k) { return !IsNoRow(k) && k.AsInteger() == own_key->AsInteger(); })) {
      const Variant held = SelectPrepared(
          false, "select count(*) from " + item_table + " where ID_DOKLAD_POLOZKA = :P0", {own_key->AsVariant()});
      if (!IsNoRow(held) && held.AsInteger() > 0) same.clear();
    }
    Variant own = OwnOrFirst(same, p.F("ID_DOKLAD_POLOZKA"), p.F("ST"));
    // Main's document of the item's number and type, else the one main gave the station
    // whose number main alone emptied since.
    Variant document =
        p.Empty("DOKLAD") ? Variant::MakeNull() : DocumentKey(*this, p.Text("DOKLAD"), p.Text("TYP_DOKLADU"));
    const bool emptied_document = IsNoRow(document) && !p.Empty("DOKLAD");
    if (emptied_document) document = EmptiedParentOf(*this, p, "DOKLAD", "ID_DOKLAD", p.Text("DOKLAD"));
    if (IsNoRow(own) && !p.Empty("DOKLAD")) own = GivenRowOfKeyChange(*this, p, item_table, "ID_DOKLAD", document);
    // A station's edit of an item main gave it that main's row was not found for is not put
    // under the document a second time: it waits, as before, for its document's number.
    if (IsNoRow(own) && emptied_document && !IsNoRow(document) && Trim(p.Text("ST")) == "U" &&
        GivenRows->IsGiven(item_table, p.F("ID_DOKLAD_POLOZKA")->AsInteger()))
      document = Variant::MakeNull();
    if (!IsNoRow(own)) {
      p.Set("ID_DOKLAD_POLOZKA_NEW", own);
      p.Set("UPDATE", Variant(int16_t{1}));
    } else {
      p.Set("ID_DOKLAD_POLOZKA_NEW", SelectPrepared(false, "select gen_id(gen_doklad_polozka, 1) from rdb$database"));
      p.Set("UPDATE", Variant(int16_t{0}));
    }
    if (!p.Empty("DOKLAD")) {
      if (!IsNoRow(document)) {
        p.Set("ID_DOKLAD_NEW", document);
      } else {
        unresolved.Add("ID_DOKLAD", "DOKLAD", p.Text("DOKLAD"));
      }
    } else if (Refers(p.F("ID_DOKLAD"))) {
      // The item of a document without a number: the document is refused, so is the item.
      unresolved.Add("ID_DOKLAD", "DOKLAD", AnsiString());
    }
    if (!KeyNamesNoRow(p.Text("VARIANTA"))) {
      bool found = false;
      Variant row;
      // The variant the item was given with (or the one given under its code), whatever main
      // calls it now; else main's variant of the code.
      const Variant variant = EmptiedParentOf(*this, p, "VARIANTA", "ID_VARIANTA", p.Text("VARIANTA"));
      if (!IsNoRow(variant))
        SelectPreparedRow(false, "select VARIANTA_NAZEV, ID_VARIANTA from VARIANTA where ID_VARIANTA = :P0",
                          {variant}, found, row);
      // Main's variant of the code, but for one main gave the station under it and deleted since.
      if (!found && !GivenParentDeleted("VARIANTA", "ID_VARIANTA", "VARIANTA", p.F("ID_VARIANTA")->AsVariant(),
                                        p.Text("VARIANTA")))
        SelectKeyedRow(false, kVariantsByCode, 1, {Variant(p.Text("VARIANTA"))}, found, row);
      if (found) {
        p.Set("ID_VARIANTA_NEW", row[1]);
        p.Set("VARIANTA_NAZEV_NEW", row[0]);
      } else {
        unresolved.Add("ID_VARIANTA", "VARIANTA", p.Text("VARIANTA"));
      }
    } else {
      TStationRefs::ByStationCode(*this, p, unresolved, "ID_VARIANTA", "VARIANTA", "VARIANTA");
    }
    for (const char* code : {"MERNA_JEDNOTKA", "SKLAD", "CENIK"}) codes.Resolve(p, unresolved, code);
    if (Refers(p.F("ID_DENNI_ZAZNAM"))) {
      const int32_t day = p.F("ID_DENNI_ZAZNAM")->AsInteger();
      TMemoryData* days = memory_den_zaznam_;
      Variant v;
      if (days->Active() && days->Locate("ID_DENNI_ZAZNAM", Variant(day), TLocateOptions{})) {
        v = days->FieldByName("ID_DENNI_ZAZNAM_NEW")->AsVariant();
      } else {
        // A daily record the station did not change keeps its key in the main database.
        const Variant n = SelectPrepared(false, "select count(*) from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = :P0", {Variant(day)});
        if (!IsNoRow(n) && n.AsInteger() > 0) v = Variant(day);
      }
      if (!IsNoRow(v)) {
        p.Set("ID_DENNI_ZAZNAM_NEW", v);
      } else {
        unresolved.Add("ID_DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", IntToStr(day));
      }
    }
    refs.Users(*this, p, unresolved, {"ID_ZALOZIL", "ID_MODIFIKOVAL"});
    org.Resolve(*this, p, unresolved);
    unresolved.Raise();
  });
  return true;
}

bool TDMMeldrun::ResolveDocumentItemParents() {
  TMemoryImportState& state = MemoryState();
  const TPreparedPass pass(*this);
  EnsureLayouts(*this, state.layouts_made);
  main_form_.SetCountText(CZ("Aktualizace vazeb na předky"));
  TMemoryData* m = memory_doklad_polozka_;
  TPass p{*this, m, state.tables[m].empty_texts, "ID_DOKLAD_POLOZKA"};
  // The items imported so far in this run by their station key (the source-key column
  // ID), read once per item table and pass: nothing in this pass writes to them, and the
  // column has no index, so a read per row would scan the whole table each time. The
  // first row of a key wins, as the single-row read would take it.
  std::map<AnsiString, std::unordered_map<int32_t, Variant>> by_source_key;
  auto imported_item = [&](const char* kind, int32_t source_key) {
    // Named members, not a structured binding: the lambda below uses the iterator.
    const auto emplaced = by_source_key.try_emplace(kind);
    const auto at = emplaced.first;
    if (emplaced.second) {
      RunPrepared(PreparedQuery(false, "select ID, ID_DOKLAD_POLOZKA from doklad_polozka_" + AnsiString(kind) +
                                           " where ID is not null"),
                  {}, [&](TREZQuery* q) {
                    for (q->First(); !q->Eof(); q->Next())
                      at->second.try_emplace(q->Fields(0)->AsInteger(), q->Fields(1)->AsVariant());
                  });
    }
    const auto found = at->second.find(source_key);
    return found == at->second.end() ? Variant::MakeNull() : found->second;
  };
  auto exists = [&](const char* table, int32_t key) {
    const Variant n =
        SelectPrepared(false, "select count(*) from " + AnsiString(table) + " where ID_DOKLAD_POLOZKA = :P0", {Variant(key)});
    return !IsNoRow(n) && n.AsInteger() > 0;
  };
  try {
    if (!m->Active()) m->Open();
    p.ForgetFields();
    int32_t i = 0;
    for (m->First(); !m->Eof(); m->Next(), ++i) {
      p.Progress(i, false);
      if (p.Refused()) continue;
      TUnresolved unresolved;
      bool failed = false;
      // 1. The predecessor document.
      if (Refers(p.F("ID_DOKLAD_PREDEK"))) {
        const int32_t doc = p.F("ID_DOKLAD_PREDEK")->AsInteger();
        Variant v;
        TMemoryData* docs = memory_doklad_;
        if (docs->Active() && docs->Locate("ID_DOKLAD", Variant(doc), TLocateOptions{})) {
          v = docs->FieldByName("ID_DOKLAD_NEW")->AsVariant();
        }
        if (IsNoRow(v) && !p.Empty("DOKLAD_PREDEK")) {
          if (DocumentHasNumber(*this, doc, p.Text("DOKLAD_PREDEK"))) v = Variant(doc);
          // One whose number main emptied: the station was given it with that number.
          if (IsNoRow(v)) v = EmptiedCodeParent("DOKLAD", "ID_DOKLAD", "DOKLAD", Variant(doc), p.Text("DOKLAD_PREDEK"));
        }
        if (!IsNoRow(v)) {
          p.EditRow();
          p.Set("ID_DOKLAD_PREDEK_NEW", v);
        } else {
          unresolved.Add("ID_DOKLAD_PREDEK", "DOKLAD", p.Text("DOKLAD_PREDEK"));
          failed = true;
        }
      }
      // 2. An issue ("V") refers to the item it was issued from and to the receipt.
      if (!failed && p.Text("TYP_POHYBU") == "V") {
        if (Refers(p.F("ID_DOKLAD_POLOZKA_PREDEK"))) {
          const int32_t prev = p.F("ID_DOKLAD_POLOZKA_PREDEK")->AsInteger();
          Variant v;
          for (const char* kind : {"UM", "PD", "FA"}) {
            v = imported_item(kind, prev);
            if (!IsNoRow(v)) break;
          }
          if (IsNoRow(v) && (exists("DOKLAD_POLOZKA_UM", prev) || exists("DOKLAD_POLOZKA_PD", prev) ||
                             exists("DOKLAD_POLOZKA_FA", prev)))
            v = Variant(prev);
          if (!IsNoRow(v)) {
            p.EditRow();
            p.Set("ID_DOKLAD_POLOZKA_PREDEK_NEW", v);
          } else {
            unresolved.Add("ID_DOKLAD_POLOZKA_PREDEK", "ID", IntToStr(prev));
            failed = true;
          }
        }
        if (!failed && Refers(p.F("ID_DOKLAD_POLOZKA_PRIJEM"))) {
          const int32_t receipt = p.F("ID_DOKLAD_POLOZKA_PRIJEM")->AsInteger();
          p.PostRow();
          const TBookmark here = m->GetBookmark();
          Variant v;
          bool in_memory = false;
          if (m->Locate("ID_DOKLAD_POLOZKA", Variant(receipt), TLocateOptions{})) {
            in_memory = true;
            v = m->FieldByName("ID_DOKLAD_POLOZKA_NEW")->AsVariant();
          }
          m->GotoBookmark(here);
          if (!in_memory) {
            for (const char* t : {"DOKLAD_POLOZKA_UM", "DOKLAD_POLOZKA_PD", "DOKLAD_POLOZKA_FA",
                                  "DOKLAD_POLOZKA_SK"}) {
              if (exists(t, receipt)) {
                v = Variant(receipt);
                break;
              }
            }
          }
          if (!IsNoRow(v)) {
            p.EditRow();
            p.Set("ID_DOKLAD_POLOZKA_PRIJEM_NEW", v);
          } else {
            unresolved.Add("ID_DOKLAD_POLOZKA_PRIJEM", "ID_DOKLAD_POLOZKA", IntToStr(receipt));
            failed = true;
          }
        }
      }
      p.PostRow();
      if (failed) unresolved.RefuseIn(p);
    }
    p.Ended();
  } catch (...) {
    CloseQuietly(m);
    throw;
  }
  return true;
}

// --- Import ------------------------------------------------------------------------------------

namespace {

// The main table's columns that the statements write: with a memory table, those it holds
// and the station delivered (or the resolution sets), so that an UPDATE never clears a
// main value the station did not send.
std::vector<AnsiString> WrittenColumns(TDataSet* dataset, TMemoryData* memory_table,
                                       const std::set<AnsiString>* delivered,
                                       const AnsiString& key_field) {
  std::vector<AnsiString> names;
  for (TField* f : dataset->FieldList()) {
    if (f->DataType() == ftBytes &&
        (AnsiSameText(f->FieldName(), "DB_KEY") || AnsiSameText(f->FieldName(), "RDB$DB_KEY")))
      continue;
    const AnsiString name = AnsiUpperCase(f->FieldName());
    if (memory_table != nullptr) {
      if (memory_table->FindField(name) == nullptr) continue;
      const bool set_here = name == "ID" || name == AnsiUpperCase(key_field);
      if (!set_here && delivered != nullptr && delivered->count(name) == 0) continue;
    }
    names.push_back(CheckName(name));
  }
  return names;
}

}  // namespace

void TDMMeldrun::BuildInsertSQL(const AnsiString& table_name, TDataSet* dataset, AnsiString& sql,
                                TMemoryData* memory_table) {
  const auto* table = memory_table ? &MemoryState().tables[memory_table] : nullptr;
  const auto names = WrittenColumns(dataset, memory_table, table ? &table->delivered : nullptr, "");
  AnsiString columns, values;
  for (const AnsiString& n : names) {
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += n;
    values += ":" + n;
  }
  sql = "insert into " + CheckName(table_name) + " (" + columns + ")" + " values (" + values + ")";
}

void TDMMeldrun::BuildUpdateSQL(const AnsiString& table_name, const AnsiString& key_field,
                                AnsiString& sql, TDataSet* dataset, TMemoryData* memory_table) {
  const auto* table = memory_table ? &MemoryState().tables[memory_table] : nullptr;
  const auto names = WrittenColumns(dataset, memory_table, table ? &table->delivered : nullptr, key_field);
  AnsiString set;
  for (const AnsiString& n : names) {
    if (!set.empty()) set += ", ";
    set += n + " = :" + n;
  }
  sql = "update " + CheckName(table_name) + " set " + set + " where (" + CheckName(key_field) + " = ";
}

void TDMMeldrun::BuildImportSQL(AnsiString& insert_sql, AnsiString& update_sql,
                                const AnsiString& key_field, const AnsiString& table_name,
                                TMemoryData* memory_table) {
  TREZQuery* q = ib_query_dst_other_;
  TIB_Transaction* transaction = q->IB_Transaction();
  try {
    if (q->Active()) q->Close();
    if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
    q->SQL()->SetText(Format("select first 1 * from %s ", {CheckName(table_name)}));
    q->Prepare();
    q->Open();
    q->First();
    BuildInsertSQL(table_name, q, insert_sql, memory_table);
    BuildUpdateSQL(table_name, key_field, update_sql, q, memory_table);
    q->Close();
    transaction->Commit();
  } catch (...) {
    CloseQuietly(q);
    try {
      if (IsTransactionStarted(transaction)) transaction->Commit();
    } catch (...) {
    }
    throw;
  }
}

namespace {

// A value as the log names it: NAME='value' on one line (a long text cut) or NAME=NULL.
AnsiString HeldLoggedValue(const AnsiString& name, TField* field) {
  if (field->IsNull()) return name + "=NULL";
  AnsiString text = field->AsString();
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return name + "='" + text + "'";
}

// The row of table under key in database (the station's or main's), open in q.
bool OpenKeyedRow(TREZQuery& q, TREZDatabase* database, const AnsiString& table, const AnsiString& key_field,
                  int32_t key) {
  q.SetDatabaseName(database->DatabaseName());
  q.SQL()->SetText(Format("select * from %s where %s = %d", {table, key_field, key}));
  q.Open();
  return !q.Eof();
}

void CommitRead(TREZQuery& q) {
  if (q.Active()) q.Close();
  TIB_Transaction* t = q.IB_Transaction();
  if (t != nullptr && IsTransactionStarted(t)) t->Commit();
}

}  // namespace

AnsiString TDMMeldrun::KeepMainEdits(const AnsiString& table, const AnsiString& key_field, TMemoryData* m,
                                     std::map<AnsiString, Variant>& keep) {
  if (!GivenRows) return AnsiString();
  TField* own = m->FindField(key_field);
  TField* mark = m->FindField("ST");
  if (own == nullptr || own->IsNull()) return AnsiString();
  const int32_t key = own->AsInteger();
  Variant main_key;
  ValuePreferNew(key_field, m, main_key);
  if (IsNoRow(main_key)) return AnsiString();
  const int32_t into = main_key.AsInteger();
  const AnsiString name_of_table = AnsiUpperCase(table);
  // Held in an earlier round, it plays into main's row now; else a row main changed since
  // the station was given it.
  const bool held = GivenRows->HeldBefore && mark != nullptr && Trim(mark->AsString()) == "U" && into == key &&
                    GivenRows->WasHeld(table, key);
  if (!held && MainEditedRows.count({name_of_table, into}) == 0) return AnsiString();
  // The row as the station was given it, where it is known: a column main (or another
  // station) changed meanwhile keeps main's value unless the station changed it too, which
  // is named. Where it is not: each of main's values the station's replaces is named.
  const TGivenRowValues* base = nullptr;
  std::shared_ptr<const TGivenRowValues> given;
  if (held) {
    if (GivenRows->HeldBases) {
      const auto t = GivenRows->HeldBases->find(name_of_table);
      if (t != GivenRows->HeldBases->end()) {
        const auto row = t->second.find(key);
        if (row != t->second.end() && !row->second.empty()) base = &row->second;
      }
    }
  } else if (into == key && GivenRows->GivenRow && GivenRows->IsGiven(table, key)) {
    // Only the row main gave the station has a state it was given.
    given = GivenRows->GivenRow(name_of_table, key);
    base = given.get();
  }
  TREZQuery in_main(nullptr), at_station(nullptr);
  try {
    if (!OpenKeyedRow(in_main, Dst(), table, key_field, into) || !OpenKeyedRow(at_station, Src(), table, key_field, key)) {
      CommitRead(in_main);
      CommitRead(at_station);
      return AnsiString();
    }
    AnsiString replaced;
    for (TField* f : in_main.FieldList()) {
      const AnsiString name = AnsiUpperCase(f->FieldName());
      if (name == "ST" || name == "ID" || AnsiSameText(name, key_field)) continue;
      TField* into_field = m->FindField(name);
      TField* s = at_station.FindField(name);
      if (into_field == nullptr || s == nullptr) continue;
      // Main's number it keeps is not the station's to name.
      if (keep.count(name) != 0) continue;
      // A reference is a column like any other: the value the import writes (the parent's
      // main key) against the row as given.
      TField* fresh = m->FindField(name + "_NEW");
      const bool decided = fresh != nullptr && !fresh->IsNull();
      const TMainValueFate fate =
          decided ? MainValueFate(f, std::optional<AnsiString>(fresh->AsString()), base, false)
                  : MainValueFate(f, s, base, false);
      switch (fate) {
        case kmvKeep: break;
        case kmvKeepMain:
          // Written in place of the row's value, which the rows after it in this import
          // may still look their parent up by (a document's number and type).
          keep[name] = f->IsNull() ? Variant::MakeNull() : f->AsVariant();
          break;
        case kmvReplaced: replaced += (replaced.empty() ? "" : ", ") + HeldLoggedValue(name, f); break;
      }
    }
    CommitRead(in_main);
    CommitRead(at_station);
    if (replaced.empty()) return AnsiString();
    if (held)
      return base != nullptr
                 ? Format(CZ("klíč %d: záznam, který byl držen na stanici, se sehrál a přepsal údaje, které hlavní "
                             "databáze mezitím změnila (byly: %s); ostatní změny hlavní databáze zůstaly."),
                          {key, replaced})
                 : Format(CZ("klíč %d: záznam, který byl držen na stanici, se sehrál; jak ho stanice dostala, "
                             "průvodce neuchoval (zadržela ho starší verze), proto nelze poznat, které údaje "
                             "mezitím změnila hlavní databáze: záznam stanice nahradil tyto její údaje (byly: "
                             "%s)."),
                          {key, replaced});
    return base != nullptr
               ? Format(CZ("klíč %d: hlavní databáze záznam od posledního předání dat stanici změnila; údaje, které "
                           "změnila i stanice, nahradil záznam stanice (byly: %s); ostatní změny hlavní databáze "
                           "zůstaly."),
                        {into, replaced})
               : Format(CZ("klíč %d: hlavní databáze záznam od posledního předání dat stanici změnila; sehrál se "
                           "záznam stanice a nahradil tyto její údaje (byly: %s)."),
                        {into, replaced});
  } catch (...) {
    CommitRead(in_main);
    CommitRead(at_station);
    throw;
  }
}

void TDMMeldrun::ValuePreferNew(const AnsiString& field_name, TDataSet* dataset, Variant& value) {
  auto* m = dynamic_cast<TMemoryData*>(dataset);
  const std::map<int32_t, std::set<AnsiString>>* empties = nullptr;
  if (m != nullptr && memory_state_) {
    auto it = memory_state_->tables.find(m);
    if (it != memory_state_->tables.end()) empties = &it->second.empty_texts;
  }
  value = FieldValue(empties, dataset, dataset->FieldByName(field_name));
  if (TField* n = dataset->FindField(field_name + "_NEW")) {
    const Variant v = FieldValue(empties, dataset, n);
    if (!IsNoRow(v)) value = v;
  }
}

bool TDMMeldrun::ImportNewRecords(const AnsiString& table_name, const AnsiString& key_field,
                                  TMemoryData* memory_table) {
  TMemoryImportState& state = MemoryState();
  EnsureLayouts(*this, state.layouts_made);
  main_form_.SetCountText(CZ("Import nových záznamů"));
  AnsiString insert_sql, update_sql;
  BuildImportSQL(insert_sql, update_sql, key_field, table_name, memory_table);
  TMemoryData* m = memory_table;
  TPass p{*this, m, state.tables[m].empty_texts, key_field};
  // Every new row runs the same INSERT and every updated row the same UPDATE, whose key is
  // a parameter as well: each statement is prepared once for the table.
  static const AnsiString kKeyParam = "IMPORT_KEY_";
  TREZQuery* insert = ib_query_dst_other_;
  TIB_Transaction* transaction = insert->IB_Transaction();
  if (insert->Active()) insert->Close();
  insert->SQL()->SetText(insert_sql);
  TREZQuery update(nullptr);
  update.SetIB_Connection(dst_);
  update.SetIB_Transaction(transaction);
  update.SQL()->SetText(update_sql + ":" + kKeyParam + ")");
  // A document written over main's row whose number main emptied keeps main's number: its
  // UPDATE leaves the number out.
  TREZQuery keep_number(nullptr);
  if (AnsiSameText(table_name, "DOKLAD") && !state.emptied_numbers.empty()) {
    AnsiString sql = update_sql;
    for (const char* item : {", DOKLAD = :DOKLAD", "DOKLAD = :DOKLAD, "}) {
      const size_t at = sql.find(item);
      const size_t end = at == AnsiString::npos ? at : at + std::strlen(item);
      if (at != AnsiString::npos && end < sql.size() && (sql[end] == ',' || sql[end] == ' ' || item[0] != ',')) {
        sql.erase(at, std::strlen(item));
        break;
      }
    }
    keep_number.SetIB_Connection(dst_);
    keep_number.SetIB_Transaction(transaction);
    keep_number.SQL()->SetText(sql + ":" + kKeyParam + ")");
  }
  const int32_t station = main_form_.StationIndex();
  const bool has_mappings = station >= 0 && static_cast<size_t>(station) < station_mappings_.size();
  if (!m->Active()) m->Open();
  p.ForgetFields();
  // Where each parameter of a statement takes its value: the memory column of its name
  // and the column's _NEW beside it, looked up once for the table, not for every row.
  struct TParamSource {
    AnsiString name;
    bool key = false;
    TField* field = nullptr;
    TField* fresh = nullptr;
    // For a text column: its name as the empty texts record it (else empty).
    AnsiString field_text;
    AnsiString fresh_text;
  };
  std::map<TREZQuery*, std::vector<TParamSource>> sources;
  const auto sources_of = [&](TREZQuery* q) -> const std::vector<TParamSource>& {
    std::vector<TParamSource>& list = sources[q];
    bool same = list.size() == static_cast<size_t>(q->Params().Count());
    for (size_t k = 0; same && k < list.size(); ++k) same = list[k].name == q->Params().Items(static_cast<int32_t>(k))->Name();
    if (same) return list;
    list.clear();
    for (int32_t k = 0; k < q->Params().Count(); ++k) {
      TParamSource source;
      source.name = q->Params().Items(k)->Name();
      source.key = (q == &update || q == &keep_number) && source.name == kKeyParam;
      const AnsiString column = source.key ? key_field : source.name;
      source.field = m->FindField(column);
      if (source.field != nullptr) source.fresh = m->FindField(column + "_NEW");
      if (source.field != nullptr && IsText(source.field)) source.field_text = AnsiUpperCase(source.field->FieldName());
      if (source.fresh != nullptr && IsText(source.fresh)) source.fresh_text = AnsiUpperCase(source.fresh->FieldName());
      list.push_back(source);
    }
    return list;
  };
  const std::map<int32_t, std::set<AnsiString>>* empties = &state.tables[m].empty_texts;
  // The empty texts of the current row, looked up once per row (read_empties false: not yet).
  const std::set<AnsiString>* row_empties = nullptr;
  bool read_empties = false;
  // A column's value; a null text column that held an empty text gives the empty text.
  const auto column_value = [&](TField* f, const AnsiString& text_name) {
    if (!f->IsNull()) return f->AsVariant();
    if (!text_name.empty()) {
      if (!read_empties) {
        const auto it = empties->find(CurrentRecordId(m));
        row_empties = it == empties->end() ? nullptr : &it->second;
        read_empties = true;
      }
      if (row_empties != nullptr && row_empties->count(text_name) > 0) return Variant(AnsiString());
    }
    return Variant::MakeNull();
  };
  const auto value_of = [&](const TParamSource& source) {
    // The _NEW value when it holds one, else the column's own.
    if (source.fresh != nullptr) {
      Variant v = column_value(source.fresh, source.fresh_text);
      if (!IsNoRow(v)) return v;
    }
    return column_value(source.field, source.field_text);
  };
  int32_t i = 0;
  // The count and the bar follow every row; they are repainted and the window system's
  // events are processed on a person's clock, not per row (the application's own
  // messages per row).
  TPace pace;
  TField* mode_field = nullptr;
  for (m->First(); !m->Eof(); m->Next(), ++i) {
    main_form_.SetCountText(Format(CZ("Import záznamů (%d/%d)"), {i, main_form_.ProgressMax()}));
    main_form_.SetProgressPosition(i);
    if (pace.Due()) {
      main_form_.RepaintProgress();
      Application()->ProcessMessages();
    } else {
      Application()->DispatchPending();
    }
    // The memory table stays open through the pass: its columns are found once.
    if (mode_field == nullptr) mode_field = m->FieldByName("UPDATE");
    const int32_t mode = mode_field->IsNull() ? 0 : mode_field->AsInteger();
    if (mode == -1) continue;  // refused and listed already
    // Main's values that stay in main's row this row is written over, by column.
    std::map<AnsiString, Variant> keep;
    TREZQuery* q = mode == 1 ? &update : insert;
    if (mode == 1 && !state.emptied_numbers.empty() && AnsiSameText(table_name, "DOKLAD")) {
      Variant into;
      ValuePreferNew(key_field, m, into);
      if (!IsNoRow(into))
        if (const auto e = state.emptied_numbers.find(into.AsInteger()); e != state.emptied_numbers.end()) {
          keep["DOKLAD"] = e->second;  // not written, not named
          q = &keep_number;
        }
    }
    if (q->Active()) q->Close();
    try {
      const AnsiString overwritten = mode == 1 ? KeepMainEdits(table_name, key_field, m, keep) : AnsiString();
      const auto fill = [&](TREZQuery* statement) {
        read_empties = false;
        const std::vector<TParamSource>& params = sources_of(statement);
        for (int32_t k = 0; k < statement->Params().Count(); ++k) {
          TParam* param = statement->Params().Items(k);
          const TParamSource& source = params[static_cast<size_t>(k)];
          if (source.key) {
            if (source.field == nullptr) m->FieldByName(key_field);  // raises as a missing column does
            param->SetValue(Variant(value_of(source).AsInteger()));
            continue;
          }
          if (source.field == nullptr) {
            param->Clear();
            continue;
          }
          if (!keep.empty()) {
            if (const auto kept = keep.find(AnsiUpperCase(source.name)); kept != keep.end()) {
              if (kept->second.IsNull()) {
                param->Clear();
              } else {
                param->SetValue(kept->second);
              }
              continue;
            }
          }
          const Variant v = value_of(source);
          if (IsNoRow(v)) {
            param->Clear();
          } else {
            param->SetValue(v);
          }
        }
      };
      fill(q);
      if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
      q->ExecSQL();
      const bool merged = (q == &update || q == &keep_number) && q->GetRowsAffected() > 0;
      if ((q == &update || q == &keep_number) && q->GetRowsAffected() == 0) {
        // The row it was to be written over is not there: an earlier station row of the
        // same natural key that was refused or failed to be written. Written as the new
        // row it is, under the key it was given.
        if (insert->Active()) insert->Close();
        keep.clear();  // no main row to keep values of
        fill(insert);
        insert->ExecSQL();
        p.EditRow();
        p.Set("UPDATE", Variant(int16_t{0}));
        p.PostRow();
      }
      transaction->Commit();
      if (!overwritten.empty()) HeldOverwritten.emplace_back(table_name, overwritten);
      if (merged) {
        Variant into;
        ValuePreferNew(key_field, m, into);
        if (!IsNoRow(into)) MemoryMergedRows.emplace_back(AnsiUpperCase(table_name), into.AsInteger());
      }
      // A written row's station key and main key (a new one, or the main row's it was
      // written over), for the remap of the station's journal (a station whose lists
      // were not made keeps none).
      TField* station_key = m->FieldByName(key_field);
      if (!station_key->IsNull() && has_mappings) {
        Variant key;
        ValuePreferNew(key_field, m, key);
        AddIdMapping(table_name, IntToStr(station_key->AsInteger()), IntToStr(key.AsInteger()));
      }
    } catch (const std::exception& e) {
      CloseQuietly(q);
      try {
        if (IsTransactionStarted(transaction)) transaction->Rollback();
      } catch (...) {
      }
      // Rows that refer to a new row that was not written must not be written either.
      // Listed on one line with the table and why main refused the row, as the copy
      // engine's log tells it.
      p.Refuse(table_name + ": " + RefusalReason(MessageOf(e), true));
    }
  }
  main_form_.RepaintProgress();  // where the import ended
  if (insert->Active()) insert->Close();
  return false;
}

void TDMMeldrun::ApplyDocumentStatuses() {
  for (int32_t i = 0; i < document_statuses_->Count(); ++i) {
    AnsiString rest = document_statuses_->Strings(i);
    const AnsiString line = rest;
    const AnsiString id = CutToken(rest, '|');
    const AnsiString id_status = CutToken(rest, '|');
    const AnsiString status = CutToken(rest, '|');
    int32_t document = 0;
    int32_t status_key = 0;
    if (!TryStrToInt(id, document) || (!id_status.empty() && !TryStrToInt(id_status, status_key))) {
      throw EConvertError(Format(CZ("Chybný záznam stavu dokladu \"%s\"."), {line}));
    }
    ExecDst(Format("update doklad set id_table_status = %s, table_status = %s where (id_doklad = %d)",
                   {id_status.empty() ? AnsiString("null") : IntToStr(status_key), QuotedStr(status), document}));
  }
  document_statuses_->Clear();
}

}  // namespace pelvar
