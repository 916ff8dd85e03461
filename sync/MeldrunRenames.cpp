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
  const char* CodeField;  // the natural key's column, or an SQL text of its columns
  const char* What;       // how the log names the natural key
  std::vector<TKeyCopy> Copies;
  // The columns the natural key is made of, which a side that takes the other's key
  // copies ("": CodeField is the column); only the rows the station changed are told.
  const char* Columns = "";
  // The parent column within which the natural key names one row ("": the whole table).
  const char* Scope = "";
  // The natural key leads with its parent's code (up to the first '/'): where that code is
  // empty the key names no row, whatever its other parts.
  bool LeadsWithParentCode = false;
  // A tree's rows (the recipe book): the natural key's columns are the names of the levels
  // down to the row's own (its last non-empty part when given); those above are its
  // parents' names, which follow a rename of the parent.
  bool Tree = false;
};

// A lab value's natural key, as its step looks it up.
constexpr const char* kLabValueKey = "snvl(ZKRATKA, '')||'/'||snvl(HODNOCENI, '')";
// The other natural keys of more than one column, as their steps compare them.
constexpr const char* kRecipeKey = "snvl(OBLAST, '')||'/'||snvl(SKUPINA, '')||'/'||snvl(RECEPTAR, '')";
constexpr const char* kTripTargetKey = "snvl(CIL_CESTY, '')||'\\'||snvl(cast(VZDALENOST as varchar(11)), '')";
constexpr const char* kPaymentFormKey = "snvl(FORMA_UHRADY, '')||'/'||snvl(FORMA_UHRADY_NAZEV, '')";
constexpr const char* kTemplateItemKey = "snvl(SABLONA_VYKONU_NAZEV, '')||'/'||snvl(VARIANTA, '')";
constexpr const char* kPrescriptionKey = "cast(PORADOVE_CISLO as varchar(11))";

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
      // Every other table the steps find by a natural key of its own columns: a row main
      // gave the station is found by the key it was given under, whichever side renamed it.
      {"CENIK", "ID_CENIK", "CENIK", "kód ceníku", {}, "CENIK"},
      {"PRISTUPOVA_PRAVA", "ID_PRISTUPOVA_PRAVA", "NAZEV", "název přístupového práva", {}, "NAZEV"},
      {"UZIVATEL_NEW", "ID_UZIVATEL", "ZKRATKA", "zkratka uživatele", {}, "ZKRATKA"},
      {"BANKA", "ID_BANKA", "BANKA", "kód banky", {}, "BANKA"},
      {"DIAGNOZA", "ID_DIAGNOZA", "DIAGNOZA", "kód diagnózy", {}, "DIAGNOZA"},
      {"FRAZE", "ID_FRAZE", "FRAZE", "fráze", {}, "FRAZE"},
      {"MERNA_JEDNOTKA", "ID_MERNA_JEDNOTKA", "MERNA_JEDNOTKA", "kód měrné jednotky", {}, "MERNA_JEDNOTKA"},
      {"PSC", "ID_PSC", "PSC", "PSČ", {}, "PSC"},
      {"SKLAD", "ID_SKLAD", "SKLAD", "kód skladu", {}, "SKLAD"},
      {"POHLAVI", "ID_POHLAVI", "POHLAVI", "pohlaví", {}, "POHLAVI"},
      {"TYP_USTAJENI", "ID_TYP_USTAJENI", "TYP_USTAJENI_NAZEV", "typ ustájení", {}, "TYP_USTAJENI_NAZEV"},
      {"PARTNER_KONTAKT", "ID_PARTNER_KONTAKT", "PARTNER_KONTAKT", "kontakt partnera", {}, "PARTNER_KONTAKT",
       "ID_PARTNER"},
      {"PARTNER_BANKA", "ID_PARTNER_BANKA", "PARTNER_BANKA", "účet partnera", {}, "PARTNER_BANKA"},
      {"FARMA", "ID_FARMA", "FARMA", "kód farmy", {}, "FARMA"},
      {"KATASTR", "ID_KATASTR", "KATASTR", "kód katastru", {}, "KATASTR"},
      {"VARIANTA", "ID_VARIANTA", "VARIANTA", "kód varianty", {}, "VARIANTA"},
      {"SABLONA_VYKONU", "ID_SABLONA_VYKONU", "SABLONA_VYKONU_NAZEV", "název šablony výkonu", {},
       "SABLONA_VYKONU_NAZEV"},
      {"PRIPAD", "ID_PRIPAD", "PRIPAD", "název případu", {}, "PRIPAD", "ID_PACIENT"},
      {"ORD_CINNOST", "ID_ORD_CINNOST", "ORD_CINNOST_NAZEV", "ordinační činnost", {}, "ORD_CINNOST_NAZEV"},
      {"LABHODN", "ID_LABHODN", kLabValueKey, "zkratka a hodnocení laboratorní hodnoty", {}, "ZKRATKA,HODNOCENI"},
      {"VYROBCE", "ID_VYROBCE", "VYROBCE", "výrobce", {}, "VYROBCE"},
      {"UMISTENI", "ID_UMISTENI", "UMISTENI", "umístění", {}, "UMISTENI"},
      {"OZNACENI_ZAZNAMU", "ID_OZNACENI_ZAZNAMU", "OZNACENI_ZAZNAMU_NAZEV", "označení záznamu", {},
       "OZNACENI_ZAZNAMU_NAZEV"},
      {"HODNOCENI", "ID_HODNOCENI", "HODNOCENI", "hodnocení", {}, "HODNOCENI"},
      {"TEXT", "ID_TEXT", "TEXT", "text", {}, "TEXT", "ID_TYP_TEXTU"},
      // A category within its parent (a root's parent is -1); a subcategory repeats its
      // parent's name, which follows a rename of the parent.
      {"KATEGORIE_PACIENTA", "ID_KATEGORIE_PACIENTA", "KATEGORIE_PACIENTA", "kategorie pacienta",
       {{"KATEGORIE_PACIENTA", "ID_PREDEK", "PREDEK"}}, "KATEGORIE_PACIENTA", "ID_PREDEK"},
      // Areas, groups and recipes alike: the names of the levels down to the row's own.
      {"RECEPTAR", "ID_RECEPTAR", kRecipeKey, "oblast, skupina a název receptu", {}, "OBLAST,SKUPINA,RECEPTAR", "",
       false, true},
      {"RTG_PROJEKCE", "ID_RTG_PROJEKCE", "PROJEKCE", "RTG projekce", {}, "PROJEKCE"},
      {"RTG_OBLAST", "ID_RTG_OBLAST", "OBLAST", "RTG oblast", {}, "OBLAST"},
      {"CIL_CESTY", "ID_CIL_CESTY", kTripTargetKey, "cíl cesty a vzdálenost", {}, "CIL_CESTY,VZDALENOST"},
      {"DODATEK", "ID_DODATEK", "DODATEK", "dodatek", {}, "DODATEK", "TABLE_NAME"},
      {"FORMA_UHRADY", "ID_FORMA_UHRADY", kPaymentFormKey, "kód a název formy úhrady", {},
       "FORMA_UHRADY,FORMA_UHRADY_NAZEV"},
      // An item by its template's name (which the item repeats) and its variant.
      {"SABLONA_VYKONU_POLOZKA", "ID_SABLONA_VYKONU_POLOZKA", kTemplateItemKey, "šablona výkonu a varianta položky",
       {}, "SABLONA_VYKONU_NAZEV,VARIANTA", "", true},
      // A prescription by its serial number within its daily record.
      {"DENNI_ZAZNAM_RECEPT", "ID_DENNI_ZAZNAM_RECEPT", kPrescriptionKey, "pořadové číslo receptu", {},
       "PORADOVE_CISLO", "ID_DENNI_ZAZNAM"},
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
  AnsiString Scope;  // the parent within which the code names one row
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
      if (query->FieldCount() > 3 && !query->Fields(3)->IsNull()) row.Scope = query->Fields(3)->AsString();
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
  // A held row is told of in the first cycle its table's step plays in.
  const auto first_play = [&gate](const char* table) {
    for (const TPlayStepDef& step : PlaySteps())
      if (AnsiSameText(step.Tables, table)) return step.Cycle == TPlayCycle::Last ? gate.IsLastCycle : gate.CycleIndex == 0;
    return gate.CycleIndex == 0;
  };
  for (const TRenamedTable& t : RenamedTables()) {
    const bool tells = first_play(t.Table);
    const bool by_columns = *t.Columns != '\0';
    if (!plays(t.Table) || !has_column(t.Table, t.KeyField) || !has_column(t.Table, "ST")) continue;
    TStringList columns;
    TDMMeldrun::SplitToList(&columns, by_columns ? t.Columns : t.CodeField, ',');
    bool complete = true;
    for (int32_t i = 0; i < columns.Count(); ++i) complete = complete && has_column(t.Table, Trim(columns.Strings(i)));
    if (*t.Scope != '\0') complete = complete && has_column(t.Table, t.Scope);
    // Those rows are told to be main's by the marks of this version's delivery only.
    if (!complete || (by_columns && !Given)) continue;
    const AnsiString scope = *t.Scope != '\0' ? AnsiString(t.Scope) : AnsiString("cast(null as integer)");
    const std::map<int32_t, AnsiString>* delivered = nullptr;
    if (Delivered) {
      const auto d = Delivered->Keys.find(t.Table);
      if (d != Delivered->Keys.end()) delivered = &d->second;
    }
    // Rows the station added (ST "I") have keys of the station's own that main may have
    // given to other rows: only main's rows are compared.
    // (The tables told by their columns: only the rows the station changed play.)
    const std::vector<TKeyedCode> station = ReadCodes(
        dm_.IBQueryTmpSrc(), Format("select %s, %s, ST, %s from %s where %s > 0 and (ST is null or ST = 'U')%s",
                                    {t.KeyField, t.CodeField, scope, t.Table, t.KeyField,
                                     by_columns ? AnsiString(" and ST = 'U'") : AnsiString()}));
    // Main's codes, each within its parent: a code names one row of the parent.
    const auto scoped = [](const AnsiString& parent, const AnsiString& code) {
      return parent + "\x1E" + Compared(code);
    };
    std::map<int32_t, AnsiString> main_codes, main_scopes;
    std::map<AnsiString, int32_t> main_keys;
    // An empty code names no row: never one a station's rename would clash with.
    const auto names_no_row = [&t](const AnsiString& code) {
      return Compared(code).empty() || (t.LeadsWithParentCode && Compared(code.substr(0, code.find('/'))).empty());
    };
    for (TKeyedCode& row :
         ReadCodes(dm_.IBQueryDstOther(), Format("select %s, %s, cast(null as char(1)), %s from %s where %s > 0",
                                                 {t.KeyField, t.CodeField, scope, t.Table, t.KeyField}))) {
      if (!names_no_row(row.Code)) main_keys.emplace(scoped(row.Scope, row.Code), row.Key);
      main_codes[row.Key] = std::move(row.Code);
      main_scopes[row.Key] = std::move(row.Scope);
    }
    // One side takes the other's natural key in its row of key: the columns it is made of.
    const auto take_columns = [&](bool into_station, int32_t key) {
      AnsiString read, write;
      for (int32_t i = 0; i < columns.Count(); ++i) {
        const AnsiString c = Trim(columns.Strings(i));
        read += (i == 0 ? "" : ", ") + c;
        write += (i == 0 ? "" : ", ") + c + " = :P" + IntToStr(i);
      }
      bool found = false;
      Variant values;
      dm_.SelectPreparedRow(!into_station, Format("select %s from %s where %s = :P0", {read, t.Table, t.KeyField}),
                            {Variant(key)}, found, values);
      if (!found) return;
      std::vector<Variant> params;
      for (int32_t i = 0; i < columns.Count(); ++i) params.push_back(values[i]);
      params.push_back(Variant(key));
      dm_.ExecPrepared(into_station,
                       Format("update %s set %s where %s = :P%d", {t.Table, write, t.KeyField, columns.Count()}),
                       params);
    };
    std::vector<TKeyCopy> copies;
    for (const TKeyCopy& c : t.Copies)
      if (has_column(c.Table, c.KeyColumn) && has_column(c.Table, c.TextColumn)) copies.push_back(c);
    // The station rows that repeat row key's code from, and the row itself, take to.
    const auto station_takes = [&](int32_t key, const AnsiString& from, const AnsiString& to, bool row) {
      if (row && by_columns) {
        take_columns(true, key);
      } else if (row)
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
      if (!tells) return;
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
    // A tree's row whose parent's name main changed (with the row's copy of it) while the
    // station renamed the row itself, or the other way round: no rename by both. Each side
    // takes the part the other changed, unless both changed one part (the row's own name
    // at all, a parent's name differently) or the key so made is another main row's.
    const auto merge_tree_parts = [&](const TKeyedCode& row, const AnsiString& given) {
      if (!t.Tree) return false;
      const auto split = [](const AnsiString& key) {
        std::vector<AnsiString> parts;
        for (size_t from = 0;;) {
          const size_t at = key.find('/', from);
          parts.push_back(key.substr(from, at == AnsiString::npos ? AnsiString::npos : at - from));
          if (at == AnsiString::npos) return parts;
          from = at + 1;
        }
      };
      const std::vector<AnsiString> g = split(given), m = split(main_codes[row.Key]), s = split(row.Code);
      const auto n = static_cast<size_t>(columns.Count());
      if (g.size() != n || m.size() != n || s.size() != n) return false;  // a name holding '/'
      size_t own = 0;
      for (size_t i = 0; i < n; ++i)
        if (!Compared(g[i]).empty()) own = i;
      // Per part: 1 main takes the station's, 2 the station takes main's.
      std::vector<int> takes(n, 0);
      AnsiString merged;
      for (size_t i = 0; i < n; ++i) {
        const bool by_main = Compared(m[i]) != Compared(g[i]);
        const bool by_station = Compared(s[i]) != Compared(g[i]);
        if (by_main && by_station && (i == own || Compared(m[i]) != Compared(s[i]))) return false;
        if (by_station && !by_main) takes[i] = 1;
        if (by_main && !by_station) takes[i] = 2;
        merged += (i == 0 ? "" : "/") + (takes[i] == 1 ? s[i] : m[i]);
      }
      const auto taken = main_keys.find(scoped(row.Scope, merged));
      if (taken != main_keys.end() && taken->second != row.Key) return false;
      bool into_main = false;
      for (size_t i = 0; i < n; ++i) {
        if (takes[i] == 0) continue;
        const AnsiString c = Trim(columns.Strings(static_cast<int32_t>(i)));
        const bool into_station = takes[i] == 2;
        into_main = into_main || !into_station;
        const Variant value = dm_.SelectPrepared(
            !into_station, Format("select %s from %s where %s = :P0", {c, t.Table, t.KeyField}), {Variant(row.Key)});
        dm_.ExecPrepared(into_station, Format("update %s set %s = :P0 where %s = :P1", {t.Table, c, t.KeyField}),
                         {value, Variant(row.Key)});
      }
      if (into_main && AnsiSameText(dm_.JournalKeyColumn(t.Table), t.KeyField))
        merged_rows_.emplace_back(AnsiUpperCase(t.Table), row.Key);
      const auto was = main_keys.find(scoped(row.Scope, main_codes[row.Key]));
      if (was != main_keys.end() && was->second == row.Key) main_keys.erase(was);
      if (!names_no_row(merged)) main_keys[scoped(row.Scope, merged)] = row.Key;
      main_codes[row.Key] = merged;
      return true;
    };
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
        if (!tells) continue;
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
      if (by_columns && !Given->IsGiven(t.Table, row.Key)) continue;  // the station's own row
      const auto in_main = main_codes.find(row.Key);
      if (in_main == main_codes.end()) {
        // Main deleted the row it gave the station: it comes back under a new key, named,
        // unless its code (renamed by the station, or not known to be the code it was
        // given) now names another main row, which it would be merged into.
        if (!row.Marked || !Given || !Given->IsGiven(t.Table, row.Key)) continue;
        const AnsiString cs = Compared(row.Code);
        if (cs.empty()) continue;
        std::optional<AnsiString> cd;
        if (delivered) {
          const auto d = delivered->find(row.Key);
          if (d != delivered->end()) cd = Compared(d->second);
        }
        if (cd && *cd == cs) continue;
        if (main_keys.count(scoped(row.Scope, row.Code)) == 0) continue;
        // Held at the station: main has no row of its key to carry it back under.
        held_renames_[t.Table].insert(row.Key);
        HoldKey(t.Table, t.KeyField, row.Key);
        if (!tells) continue;
        ++held_rename_count_;
        TREZQuery* q = dm_.IBQueryTmpSrc();
        if (q->Active()) q->Close();
        q->SQL()->SetText(Format("select * from %s where %s = %d", {t.Table, t.KeyField, row.Key}));
        q->Open();
        ImportTable().LogRefused(
            t.Table, q,
            Format(CZ("záznam (klíč %d) hlavní databáze smazala a stanice ho změnila; jeho %s '%s' má v hlavní "
                       "databázi jiný záznam, do kterého se sehrát nesmí."),
                    {row.Key, CZ(t.What), cs}) +
                 CZ(" Záznam zůstává na stanici označený a dostane ho zpět. Co dělat: má-li záznam v praxi zůstat, "
                    "zadejte jeho změny do hlavní databáze ručně (nebo mu na stanici dejte jiný údaj); jinak ho na "
                    "stanici smažte."));
        q->Close();
        continue;
      }
      // A row the station moved to another parent is no rename: the step decides it.
      if (*t.Scope != '\0' && main_scopes[row.Key] != row.Scope) continue;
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
      // A station row without a code is found by its step under the key it was given
      // under (an empty code names no row).
      if (cs == cm || cs.empty()) continue;
      std::optional<AnsiString> cd;
      const auto was_held = held_before == nullptr ? std::map<int32_t, AnsiString>::const_iterator()
                                                    : held_before->find(row.Key);
      if (held_before != nullptr && was_held != held_before->end() && row.Marked) {
        // Held before and delivered back under main's key: the code it was given then
        // tells, not the code main's row had when the delivery was made.
        if (!Compared(was_held->second).empty()) cd = Compared(was_held->second);
      } else if (const auto d = delivered ? delivered->find(row.Key) : std::map<int32_t, AnsiString>::const_iterator();
                 delivered && d != delivered->end()) {
        cd = Compared(d->second);
      } else if (delivered && !by_columns) {
        // Not main's row when the station was given its data (a row carried for the
        // station under a key of the delivery's own): main's row of that key is another.
        continue;
      } else if (by_columns && columns.Count() == 1 && Given->GivenRow) {
        // A delivered-keys file of an earlier version kept no codes of this table, and no
        // file lists a row whose code was null: the row as the station was given it tells.
        if (const std::shared_ptr<const TGivenRowValues> given = Given->GivenRow(t.Table, row.Key)) {
          const auto v = given->find(AnsiUpperCase(Trim(columns.Strings(0))));
          if (v != given->end() && !v->second.Digest) cd = Compared(v->second.Text ? *v->second.Text : AnsiString());
        }
      }
      // A code main emptied since (or an earlier station of the round): a partner's,
      // patient's or document's step tells it (their codes repeated in other rows must
      // stay the given ones, by which those rows find them); the other tables' rows take
      // main's empty code and their steps find them by their keys.
      if (cm.empty() && !by_columns && !(cd && cd->empty())) continue;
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
      if (*cd != cm && merge_tree_parts(row, *cd)) continue;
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
        const AnsiString cs = scoped(row.Scope, row.Code);
        const auto taken = main_keys.find(cs);
        if (taken != main_keys.end() && taken->second != row.Key) {
          still.push_back(c);
          continue;
        }
        AnsiString& in_main = main_codes[row.Key];
        if (by_columns) {
          take_columns(false, row.Key);
        } else {
          dm_.ExecPrepared(false, Format("update %s set %s = :P0 where %s = :P1", {t.Table, t.CodeField, t.KeyField}),
                           {Variant(row.Code), Variant(row.Key)});
        }
        // Played into main's row: a later station of the round that changes the row too
        // finds it changed since its delivery (its step may find nothing else to write).
        if (AnsiSameText(dm_.JournalKeyColumn(t.Table), t.KeyField))
          merged_rows_.emplace_back(AnsiUpperCase(t.Table), row.Key);
        const auto own = main_keys.find(scoped(row.Scope, in_main));
        if (own != main_keys.end() && own->second == row.Key) main_keys.erase(own);
        if (!names_no_row(row.Code)) main_keys[cs] = row.Key;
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
