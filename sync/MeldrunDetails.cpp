// The play steps of the last cycle for the detail tables of patients and variants
// (coprology, attached files, vaccinations, the variants' stock attributes, prices and
// supplier codes), receivables, laboratory results, the travel log, image
// documentation, requests and sales receipts.
//
// Every rule draws new keys from its generator: a station key never becomes a main key.
// A row whose natural key the main database has is merged into the main row that the
// whole natural key finds; the merge never copies the station's own key or its
// references, the references take the parents' main keys (or keep the main row's).
// Natural keys join their parts with separators, so that two different rows never
// build the same text.
#include <algorithm>
#include <set>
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

using play::Str;
using play::Code;

TField* Target(TMeldrun& m, const char* name) { return m.ImportTable().TargetTable()->FieldByName(name); }

const char* const kPatients = "select PACIENT, ID_PACIENT from PACIENT";
const char* const kVariants = "select VARIANTA, ID_VARIANTA from VARIANTA";
// An image group's natural key, as the delivered keys hold it.
const char* const kGroupText = "snvl(NAZEV, '')||'/'||cast(TYP as varchar(10))";

// ID_PACIENT from the station's patient code. Not found (the patient did not arrive):
// refused with the log, and the row stays marked for the run that brings the patient.
bool PatientField(TMeldrun& m, TField* field, TDataSet* src) {
  if (!Is(field, "ID_PACIENT")) return false;
  const AnsiString code = Code(src, "PACIENT");
  if (const Variant patient = m.ParentByCode(m.TargetLookup(), src, "PACIENT", code); !patient.IsNull()) {
    field->SetAsVariant(patient);
  } else {
    if (code.empty()) {
      m.ImportTable().RefuseRecord(CZ("pacient nemá kód"));
    } else {
      m.RefuseMissingParent("PACIENT", code);
    }
  }
  return true;
}


// An owner's-account item: written in this run under the station key (Lookup2), or a
// main item with that key (Lookup3), else -1. Null when the station's item is still
// marked once its step has run: it did not arrive, and main's item of that key is
// another one.
Variant OwnerItem(TMeldrun& m, TDataSet* src) {
  const AnsiString k = Str(src, "ID_DOKLAD_POLOZKA");
  if (m.Lookup2().Find(k)) return m.Lookup2().GetValue(1);
  if (m.HeldAtStation("DOKLAD_POLOZKA_UM", "ID_DOKLAD_POLOZKA", k)) return Null();
  if (m.Lookup3().Find(k)) return m.Lookup3().GetValue(0);
  return Variant(int32_t{-1});
}

// Refuses the row (it stays marked for the run that brings its item) when its item did
// not arrive.
bool RefusedForItem(TMeldrun& m, TDataSet* src, const Variant& item) {
  if (!item.IsNull()) return false;
  m.ImportTable().RefuseRecord(CZ("položka účtu majitele ") + Str(src, "ID_DOKLAD_POLOZKA") +
                               CZ(" stanice nebyla do hlavní databáze přenesena"));
  return true;
}

void AddIfKnown(std::map<AnsiString, Variant>& overrides, const char* field, const Variant& value) {
  if (!value.IsNull() && !value.IsEmpty()) overrides[field] = value;
}

}  // namespace

// --- Shared rules of the last-cycle tables -----------------------------------------------

AnsiString TMeldrun::DateKey(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  return f->IsNull() ? AnsiString() : FormatDateTime("dd.mm.yyyy", f->AsDateTime());
}

AnsiString TMeldrun::TimeKey(TDataSet* d, const char* field) { return play::TimeText(d->FieldByName(field)); }

AnsiString TMeldrun::DatePart(const AnsiString& column) {
  return "snvl(DATETOSTR(" + column + ", '%d.%m.%Y'), '')";
}

AnsiString TMeldrun::WindowStart() const { return FormatDateTime("dd.mm.yyyy", ReferenceDate - 700); }

bool TMeldrun::RemapParentField(TField* field, TDataSet* src, const char* source_field, const char* table,
                                const char* key_field) {
  TField* s = src->FindField(source_field);
  if (s == nullptr || s->IsNull()) return false;
  bool found = false;
  const Variant v = RemapForeignKey(table, key_field, s->AsInteger(), found);
  if (found) field->SetAsVariant(v);
  return found;
}

bool TMeldrun::RemapOrgField(TField* field, TDataSet* src, bool& handled) {
  static const char* const kOrg[][2] = {
      {"ID_ZARIZENI", "ZARIZENI"}, {"ID_ODDELENI", "ODDELENI"}, {"ID_PRACOVISTE", "PRACOVISTE"}};
  for (const auto& p : kOrg) {
    if (!Is(field, p[0])) continue;
    handled = RemapParentField(field, src, p[0], p[1], p[0]);
    return true;
  }
  return false;
}

bool TMeldrun::RemapUserField(TField* field, TDataSet* src, bool& handled) {
  static const char* const kUsers[] = {"ID_ZALOZIL", "ID_MODIFIKOVAL", "ID_VLASTNI_ZASTUPCE",
                                       "ID_ORG_JEDNOTKA_PRO", "ID_ORG_JEDNOTKA_PROVEDL"};
  for (const char* u : kUsers) {
    if (!Is(field, u)) continue;
    handled = RemapParentField(field, src, u, "UZIVATEL_NEW", "ID_UZIVATEL");
    return true;
  }
  return false;
}

AnsiString TMeldrun::OrgRemapList(TDataSet* src) {
  return "ID_ZARIZENI,ZARIZENI,ID_ZARIZENI," + Str(src, "ID_ZARIZENI") + "|" + "ID_ODDELENI,ODDELENI,ID_ODDELENI," +
         Str(src, "ID_ODDELENI") + "|" + "ID_PRACOVISTE,PRACOVISTE,ID_PRACOVISTE," + Str(src, "ID_PRACOVISTE");
}

AnsiString TMeldrun::UserRemapList(TDataSet* src, std::initializer_list<const char*> fields) {
  AnsiString list;
  for (const char* f : fields) {
    if (src->FindField(f) == nullptr) continue;
    list += AnsiString(f) + ",UZIVATEL_NEW,ID_UZIVATEL," + Str(src, f) + "|";
  }
  return list;
}

AnsiString TMeldrun::UnknownReferences(const std::map<AnsiString, Variant>& known,
                                       std::initializer_list<const char*> references) {
  // The parent's code is the source's, no column of the row.
  AnsiString list = "VARIANTA";
  for (const char* r : references)
    if (known.count(r) == 0) list += AnsiString(",") + r;
  return list;
}

bool TMeldrun::ResolveNatural(const AnsiString& key, TDataSet* src, const TNaturalSearch& search,
                              const AnsiString& row_sql, const AnsiString& remaps, const AnsiString& excluded,
                              const std::map<AnsiString, Variant>& overrides) {
  // The main rows of the key, highest key first. A row this step wrote or merged into
  // under the same key is not one of them: two rows the station has under one natural
  // key (two results of one patient on one day) stay two rows.
  std::vector<Variant> found;
  dm_.SelectKeyedAll(false, search.read, search.parts, found);
  std::vector<int32_t> candidates;
  for (const Variant& k : found)
    if (!k.IsNull() && !k.IsEmpty()) candidates.push_back(k.AsInteger());
  std::sort(candidates.rbegin(), candidates.rend());
  std::set<int32_t>& taken = step_touched_[key];
  // A row the station was given and changed keeps main's key: when main's row of that key
  // is one of the rows of the natural key (main holds two it cannot tell apart), the edit
  // goes there and not over its twin. A row the station added has a key of its own.
  const AnsiString& key_field = ImportTable().KeyField();
  TField* own = key_field.empty() ? nullptr : src->FindField(key_field);
  TField* mark = src->FindField("ST");
  if (own != nullptr && !own->IsNull() && (mark == nullptr || Trim(mark->AsString()) != "I") &&
      AnsiUpperCase(row_sql).find("WHERE " + AnsiUpperCase(key_field) + "=") != AnsiString::npos) {
    const int32_t given = own->AsInteger();
    if (std::find(candidates.begin(), candidates.end(), given) != candidates.end() && taken.count(given) == 0) {
      candidates = {given};
    } else if (taken.count(given) == 0 && GivenRowOutside(src, candidates)) {
      // A row main gave the station that main has moved since (another day, number or
      // parent) while a row of its own took the natural key the station's row still has:
      // the edit is main's row of the given key's, never that other row's.
      candidates = {given};
    }
  }
  if (search.highest && candidates.size() > 1) candidates.resize(1);
  const bool any = !candidates.empty() || !taken.empty();
  std::erase_if(candidates, [&taken](int32_t k) { return taken.count(k) > 0; });
  search_set_->Close();
  if (candidates.empty()) {
    if (!any) {
      RefuseUnmatched();
      return true;
    }
    pending_natural_key_ = key;
    return false;
  }
  const auto open_row = [&](int32_t k) {
    std::vector<Variant> keys{Variant(k)};
    keys.insert(keys.end(), search.row_keys.begin(), search.row_keys.end());
    OpenSearchByKeys(row_sql + ":SEARCH_KEY_", keys);
  };
  // Of several rows, the one the station row equals (a replay changes nothing), else
  // the highest key.
  int32_t chosen = candidates.front();
  if (candidates.size() > 1) {
    std::map<AnsiString, Variant> values;
    for (const auto& [name, value] : overrides) values[AnsiUpperCase(name)] = value;
    AnsiString compared = excluded;
    TStringList items;
    TDMMeldrun::SplitToList(&items, remaps, '|');
    for (int32_t i = 0; i < items.Count(); ++i) {
      AnsiString item = items.Strings(i);
      compared += "," + TDMMeldrun::CutToken(item, ',');
    }
    for (int32_t k : candidates) {
      open_row(k);
      if (!SearchSet()->IsEmpty() && !CompareRows(src, SearchSet(), compared, &values)) {
        chosen = k;
        break;
      }
    }
  }
  open_row(chosen);
  taken.insert(chosen);
  StandardOutcome(MergeRow(src, SearchSet(), remaps, excluded, overrides));
  return true;
}

// --- The tables ----------------------------------------------------------------------------

void TMeldrun::PlayKoprologie() {
  TStepConfig c{"KOPROLOGIE", "Vyšetření trusu",
                "select PAC.PACIENT, K.* from KOPROLOGIE K, PACIENT PAC where K.ID_PACIENT=PAC.ID_PACIENT and "
                "K.ST is not NULL",
                "GEN_KOPROLOGIE", "ID_KOPROLOGIE", true};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("KOPROLOGIE",
                             "select snvl(PAC.PACIENT, '')||'\\'||snvl(DATETOSTR(K.ZALOZENI_ZAZNAMU, '%d.%m.%Y'), '') "
                             "as KOPROLOGIE from KOPROLOGIE K, PACIENT PAC where K.ID_PACIENT=PAC.ID_PACIENT");
        SetSharedQuery(TargetLookup(), "PACIENT", kPatients, "PACIENT");
        SetSharedQuery(Lookup2(), "ID", "select ID, ID_DOKLAD_POLOZKA from DOKLAD_POLOZKA_UM", "DOKLAD_POLOZKA_UM");
        SetSharedQuery(Lookup3(), "ID_DOKLAD_POLOZKA", "select ID_DOKLAD_POLOZKA from DOKLAD_POLOZKA_UM",
                       "DOKLAD_POLOZKA_UM");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_KOPROLOGIE")) {
          const AnsiString patient = Code(src, "PACIENT");
          const AnsiString date = DateKey(src, "ZALOZENI_ZAZNAMU");
          const AnsiString key = patient + "\\" + date;
          const Variant patient_key = ParentByCode(TargetLookup(), src, "PACIENT", patient);
          const TNaturalSearch search{
              "select PAC.PACIENT, " + DatePart("K.ZALOZENI_ZAZNAMU") +
                  ", K.ID_KOPROLOGIE from KOPROLOGIE K, PACIENT PAC where K.ID_PACIENT=PAC.ID_PACIENT",
              {Variant(patient), Variant(date)}};
          if (GivenRowOfMovedParent(src, "PACIENT", patient) || GivenRowElsewhere(src, search) ||
              !FindNaturalUnder(patient, key)) {
            if (ImportTable().RowDecided()) return;
            if (GivenRowEdit(src, "ID_KOPROLOGIE")) {
              // The station corrected the creation day of a result main gave it, or main
              // calls its patient otherwise now: main's row of its key.
              std::map<AnsiString, Variant> o;
              AddIfKnown(o, "ID_PACIENT", patient_key);
              const Variant item = OwnerItem(*this, src);
              if (RefusedForItem(*this, src, item)) return;
              o["ID_DOKLAD_POLOZKA"] = item;
              if (PlayGivenRowKeyChange(src, "ID_KOPROLOGIE", OrgRemapList(src),
                                        "PACIENT", o))
                return;
            }
            pending_natural_key_ = key;
            return;
          }
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_PACIENT", patient_key);
          const Variant item = OwnerItem(*this, src);
          if (RefusedForItem(*this, src, item)) return;
          o["ID_DOKLAD_POLOZKA"] = item;
          ResolveNatural(key, src, search, "select * from KOPROLOGIE where ID_KOPROLOGIE=", OrgRemapList(src),
                         "ID_KOPROLOGIE,ID_PACIENT", o);
          return;
        }
        if (PatientField(*this, field, src)) return;
        if (Is(field, "ID_DOKLAD_POLOZKA")) {
          const Variant item = OwnerItem(*this, src);
          if (!RefusedForItem(*this, src, item)) field->SetAsVariant(item);
          return;
        }
        if (RemapOrgField(field, src, handled)) return;
        handled = false;
      });
}

void TMeldrun::PlaySoubor() {
  TStepConfig c{"SOUBOR", "Přiložené dokumenty",
                "select PAC.PACIENT, S.* from SOUBOR S, PACIENT PAC where (S.ID_PACIENT = PAC.ID_PACIENT) and "
                "(S.ST is not NULL)",
                "GEN_SOUBOR", "ID_SOUBOR"};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("SOUBOR",
                             "select snvl(PAC.PACIENT, '')||'\\'||snvl(S.POPIS, '')||'\\'||snvl(DATETOSTR(S.DATUM, "
                             "'%d.%m.%Y'), '') as SOUBOR from SOUBOR S, PACIENT PAC where S.ID_PACIENT=PAC.ID_PACIENT");
        SetSharedQuery(TargetLookup(), "PACIENT", kPatients, "PACIENT");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_SOUBOR")) {
          const AnsiString patient = Code(src, "PACIENT");
          const AnsiString popis = Str(src, "POPIS");
          const AnsiString date = DateKey(src, "DATUM");
          const AnsiString key = patient + "\\" + popis + "\\" + date;
          // The description belongs to the key: two files of one patient and day are two rows.
          const TNaturalSearch search{
              "select PAC.PACIENT, snvl(S.POPIS, ''), " + DatePart("S.DATUM") +
                  ", S.ID_SOUBOR from SOUBOR S, PACIENT PAC where (S.ID_PACIENT = PAC.ID_PACIENT)",
              {Variant(patient), Variant(popis), Variant(date)}};
          if (GivenRowOfMovedParent(src, "PACIENT", patient) || GivenRowElsewhere(src, search) ||
              !FindNaturalUnder(patient, key)) {
            if (ImportTable().RowDecided()) return;
            // The description or day one side corrected in a file main gave the station, or
            // main calls its patient otherwise now: main's row of its key.
            const Variant patient_key = ParentByCode(TargetLookup(), src, "PACIENT", patient);
            std::map<AnsiString, Variant> o;
            AddIfKnown(o, "ID_PACIENT", patient_key);
            if (!PlayGivenRowKeyChange(src, "ID_SOUBOR", OrgRemapList(src), "",
                                       o))
              pending_natural_key_ = key;
            return;
          }
          ResolveNatural(key, src, search, "select * from SOUBOR where ID_SOUBOR=", OrgRemapList(src),
                         "ID_SOUBOR,ID_PACIENT");
          return;
        }
        if (PatientField(*this, field, src)) return;
        if (Is(field, "GRAPHIC") || Is(field, "SOUBOR")) {
          field->SetAsVariant(src->FieldByName(field->FieldName())->AsVariant());
          return;
        }
        if (RemapOrgField(field, src, handled)) return;
        handled = false;
      });
}

void TMeldrun::PlayVakcinaceOdcerveni() {
  TStepConfig c{"VAKCINACE_ODCERVENI", "Vakcinace a odčervení",
                "select PAC.PACIENT, VO.* from VAKCINACE_ODCERVENI VO, PACIENT PAC where VO.ID_PACIENT=PAC.ID_PACIENT "
                "and VO.ST is not NULL",
                "GEN_VAKCINACE_ODCERVENI", "ID_VAKCINACE_ODCERVENI", true};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("VAKCINACE_ODCERVENI",
                             "select snvl(PAC.PACIENT, '')||'\\'||snvl(VO.VARIANTA, '')||'\\'||snvl(DATETOSTR(VO.DATUM, "
                             "'%d.%m.%Y'), '') as VAKCINACE_ODCERVENI from VAKCINACE_ODCERVENI VO, PACIENT PAC where "
                             "VO.ID_PACIENT=PAC.ID_PACIENT");
        SetSharedQuery(TargetLookup(), "PACIENT", kPatients, "PACIENT");
        SetSharedQuery(Lookup2(), "ID", "select ID, ID_DOKLAD_POLOZKA from DOKLAD_POLOZKA_UM", "DOKLAD_POLOZKA_UM");
        SetSharedQuery(Lookup3(), "ID_DOKLAD_POLOZKA", "select ID_DOKLAD_POLOZKA from DOKLAD_POLOZKA_UM",
                       "DOKLAD_POLOZKA_UM");
        Lookup4().SetQuery("VARIANTA", "select VARIANTA, VARIANTA_NAZEV, ID_VARIANTA from VARIANTA");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_VAKCINACE_ODCERVENI")) {
          const AnsiString patient = Code(src, "PACIENT");
          const AnsiString variant = Str(src, "VARIANTA");
          const AnsiString date = DateKey(src, "DATUM");
          const AnsiString key = patient + "\\" + variant + "\\" + date;
          const Variant patient_key = ParentByCode(TargetLookup(), src, "PACIENT", patient);
          const Variant variant_key = ParentByCode(Lookup4(), src, "VARIANTA", variant, 2);
          const AnsiString rows = " from VAKCINACE_ODCERVENI VO, PACIENT PAC where VO.ID_PACIENT=PAC.ID_PACIENT";
          const AnsiString parts = "select PAC.PACIENT, snvl(VO.VARIANTA, ''), " + DatePart("VO.DATUM");
          const TNaturalSearch search{parts + ", VO.ID_VAKCINACE_ODCERVENI" + rows,
                                      {Variant(patient), Variant(variant), Variant(date)}};
          // The key names the variant by its code: main's rows of it under another variant
          // (main swapped that code with another variant's) are that variant's.
          if (GivenRowOfMovedParent(src, "PACIENT", patient) || GivenRowElsewhere(src, search) ||
              !FindNaturalUnder(patient, key) ||
              NaturalRowsUnderOtherParent(search, parts + ", VO.ID_VARIANTA" + rows, variant_key)) {
            if (ImportTable().RowDecided()) return;
            if (GivenRowEdit(src, "ID_VAKCINACE_ODCERVENI")) {
              // The station changed the day or the variant of a row main gave it, or main
              // calls its patient otherwise now: main's row of its key.
              std::map<AnsiString, Variant> o;
              AddIfKnown(o, "ID_PACIENT", patient_key);
              AddIfKnown(o, "ID_VARIANTA", variant_key);
              const Variant item = OwnerItem(*this, src);
              if (RefusedForItem(*this, src, item)) return;
              o["ID_DOKLAD_POLOZKA"] = item;
              if (PlayGivenRowKeyChange(src, "ID_VAKCINACE_ODCERVENI",
                                        OrgRemapList(src), "PACIENT", o))
                return;
            }
            pending_natural_key_ = key;
            return;
          }
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_PACIENT", patient_key);
          AddIfKnown(o, "ID_VARIANTA", variant_key);
          const Variant item = OwnerItem(*this, src);
          if (RefusedForItem(*this, src, item)) return;
          o["ID_DOKLAD_POLOZKA"] = item;
          ResolveNatural(key, src, search, "select * from VAKCINACE_ODCERVENI where ID_VAKCINACE_ODCERVENI=",
                         OrgRemapList(src),
                         "ID_VAKCINACE_ODCERVENI,PACIENT,ID_PACIENT,ID_VARIANTA,VARIANTA,VARIANTA_NAZEV", o);
          return;
        }
        if (PatientField(*this, field, src)) return;
        if (Is(field, "ID_DOKLAD_POLOZKA")) {
          const Variant item = OwnerItem(*this, src);
          if (!RefusedForItem(*this, src, item)) field->SetAsVariant(item);
          return;
        }
        if (Is(field, "VARIANTA")) {
          const Variant given = GivenCodeParent(src, "VARIANTA", Str(src, "VARIANTA"));
          if (FindCodeParent(Lookup4(), src, "VARIANTA", Str(src, "VARIANTA"), given, 2)) {
            field->SetAsVariant(Lookup4().GetValue(0));
            Target(*this, "VARIANTA_NAZEV")->SetAsVariant(Lookup4().GetValue(1));
            Target(*this, "ID_VARIANTA")->SetAsVariant(Lookup4().GetValue(2));
          } else if (const Variant& variant = given; !variant.IsNull()) {
            // The variant the station was given under its code, whatever main calls it now:
            // main's variant and code, the station's name.
            field->SetAsVariant(ParentCodeText("VARIANTA", variant, src->FieldByName("VARIANTA")->AsVariant()));
            Target(*this, "VARIANTA_NAZEV")->SetAsVariant(src->FieldByName("VARIANTA_NAZEV")->AsVariant());
            Target(*this, "ID_VARIANTA")->SetAsVariant(variant);
          } else if (ParentHeldOrGone(src, "VARIANTA", Str(src, "VARIANTA"))) {
            // The station's variant has not arrived (the row waits for it), or main gave it
            // and deleted it since: not a hand-written variant.
            RefuseMissingParent("VARIANTA", Str(src, "VARIANTA"));
          } else {
            field->SetAsString(CZ("Ručně"));
            Target(*this, "ID_VARIANTA")->SetAsInteger(-1);
            Target(*this, "VARIANTA_NAZEV")->SetAsVariant(src->FieldByName("VARIANTA_NAZEV")->AsVariant());
          }
          return;
        }
        if (Is(field, "ID_VARIANTA") || Is(field, "VARIANTA_NAZEV")) return;
        if (RemapOrgField(field, src, handled)) return;
        handled = false;
      });
}

void TMeldrun::PlayVariantaSklad() {
  TStepConfig c{"VARIANTA_SKLAD", "Skladové atributy",
                "select VA.VARIANTA, VAS.* from VARIANTA VA, VARIANTA_SKLAD VAS where VA.ID_VARIANTA=VAS.ID_VARIANTA "
                "and VAS.ST is not NULL",
                "GEN_VARIANTA_SKLAD", "ID_VARIANTA_SKLAD", true};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("VARIANTA_SKLAD",
                             "select snvl(VA.VARIANTA, '')||'\\'||snvl(VAS.SKLAD, '') as VARIANTA_SKLAD from VARIANTA "
                             "VA, VARIANTA_SKLAD VAS where VA.ID_VARIANTA=VAS.ID_VARIANTA");
        SetSharedQuery(TargetLookup(), "VARIANTA", kVariants, "VARIANTA");
        Lookup2().SetQuery("SKLAD", "select SKLAD, ID_SKLAD from SKLAD");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_VARIANTA_SKLAD")) {
          const AnsiString variant = Str(src, "VARIANTA");
          const AnsiString store = Str(src, "SKLAD");
          const AnsiString key = variant + "\\" + store;
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_VARIANTA", ParentByCode(TargetLookup(), src, "VARIANTA", variant));
          AddIfKnown(o, "ID_SKLAD", ParentByCode(Lookup2(), src, "SKLAD", store));
          // A row main gave the station is main's row of its key first, whatever variant
          // either side has hung it on since (its natural key would name none, or another
          // row); its references merge as its other columns do, those main does not know
          // stay main's.
          if (GivenRowEdit(src, "ID_VARIANTA_SKLAD") &&
              MergeStationEdit(src, "ID_VARIANTA_SKLAD", {}, "", UnknownReferences(o, {"ID_VARIANTA", "ID_SKLAD"}), o))
            return;
          if (GivenRowOfMovedParent(src, "VARIANTA", variant)) {
            // Main calls the variant otherwise now: main's row of its key.
            if (!MergeStationEdit(src, "ID_VARIANTA_SKLAD", SameParent("ID_VARIANTA", o["ID_VARIANTA"]), "",
                                  "VARIANTA,ID_VARIANTA,ID_SKLAD", o))
              pending_natural_key_ = key;
            return;
          }
          if (!FindNaturalUnder(variant, key, "VARIANTA")) {
            if (ImportTable().RowDecided()) return;
            pending_natural_key_ = key;
            return;
          }
          ResolveNatural(key, src,
                         {"select VA.VARIANTA, snvl(VAS.SKLAD, ''), VAS.ID_VARIANTA_SKLAD from VARIANTA VA, "
                          "VARIANTA_SKLAD VAS where VAS.ID_VARIANTA=VA.ID_VARIANTA",
                          {Variant(variant), Variant(store)}},
                         "select * from VARIANTA_SKLAD where ID_VARIANTA_SKLAD=", "",
                         "ID_VARIANTA_SKLAD,VARIANTA,ID_VARIANTA,ID_SKLAD", o);
          return;
        }
        if (Is(field, "ID_VARIANTA")) {
          if (const Variant variant = ParentByCode(TargetLookup(), src, "VARIANTA", Str(src, "VARIANTA"));
              !variant.IsNull()) {
            field->SetAsVariant(variant);
          } else {
            RefuseMissingParent("VARIANTA", Str(src, "VARIANTA"));
          }
          return;
        }
        if (Is(field, "SKLAD")) {
          const Variant given = GivenCodeParent(src, "SKLAD", Str(src, "SKLAD"));
          if (FindCodeParent(Lookup2(), src, "SKLAD", Str(src, "SKLAD"), given)) {
            field->SetAsVariant(Lookup2().GetValue(0));
            Target(*this, "ID_SKLAD")->SetAsVariant(Lookup2().GetValue(1));
          } else if (const Variant& store = given; !store.IsNull()) {
            // The store the station was given under its code, whatever main calls it now.
            field->SetAsVariant(ParentCodeText("SKLAD", store, src->FieldByName("SKLAD")->AsVariant()));
            Target(*this, "ID_SKLAD")->SetAsVariant(store);
          } else {
            RefuseMissingParent("SKLAD", Str(src, "SKLAD"));
          }
          return;
        }
        if (Is(field, "ID_SKLAD")) return;
        handled = false;
      });
}

void TMeldrun::PlayVariantaCenik() {
  TStepConfig c{"VARIANTA_CENIK", "Ceny",
                "select VA.VARIANTA, VAC.* from VARIANTA VA, VARIANTA_CENIK VAC where VA.ID_VARIANTA=VAC.ID_VARIANTA "
                "and VAC.ST is not NULL",
                "GEN_VARIANTA_CENIK", "ID_VARIANTA_CENIK", true};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("VARIANTA_CENIK",
                             "select snvl(VA.VARIANTA, '')||'\\'||snvl(VAC.SKLAD, '')||'\\'||snvl(VAC.CENIK, '') as "
                             "VARIANTA_CENIK from VARIANTA VA, VARIANTA_CENIK VAC where VA.ID_VARIANTA=VAC.ID_VARIANTA");
        SetSharedQuery(TargetLookup(), "VARIANTA", kVariants, "VARIANTA");
        // Stores and price lists by their codes: a station's own store or price list has
        // another key in the main database.
        Lookup2().SetQuery("SKLAD", "select SKLAD, ID_SKLAD from SKLAD");
        Lookup3().SetQuery("CENIK", "select CENIK, ID_CENIK from CENIK");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_VARIANTA_CENIK")) {
          const AnsiString variant = Str(src, "VARIANTA");
          const AnsiString store = Str(src, "SKLAD");
          const AnsiString list = Str(src, "CENIK");
          const AnsiString key = variant + "\\" + store + "\\" + list;
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_VARIANTA", ParentByCode(TargetLookup(), src, "VARIANTA", variant));
          AddIfKnown(o, "ID_SKLAD", ParentByCode(Lookup2(), src, "SKLAD", store));
          AddIfKnown(o, "ID_CENIK", ParentByCode(Lookup3(), src, "CENIK", list));
          // A row main gave the station is main's row of its key first, whatever variant
          // either side has hung it on since (its natural key would name none, or another
          // row); its references merge as its other columns do, those main does not know
          // stay main's.
          if (GivenRowEdit(src, "ID_VARIANTA_CENIK") &&
              MergeStationEdit(src, "ID_VARIANTA_CENIK", {}, "", UnknownReferences(o, {"ID_VARIANTA", "ID_SKLAD", "ID_CENIK"}), o))
            return;
          if (GivenRowOfMovedParent(src, "VARIANTA", variant)) {
            // Main calls the variant otherwise now: main's row of its key.
            if (!MergeStationEdit(src, "ID_VARIANTA_CENIK", SameParent("ID_VARIANTA", o["ID_VARIANTA"]), "",
                                  "VARIANTA,ID_VARIANTA,ID_SKLAD,ID_CENIK", o))
              pending_natural_key_ = key;
            return;
          }
          if (!FindNaturalUnder(variant, key, "VARIANTA")) {
            if (ImportTable().RowDecided()) return;
            pending_natural_key_ = key;
            return;
          }
          ResolveNatural(key, src,
                         {"select VA.VARIANTA, snvl(VAC.SKLAD, ''), snvl(VAC.CENIK, ''), VAC.ID_VARIANTA_CENIK from "
                          "VARIANTA VA, VARIANTA_CENIK VAC where VAC.ID_VARIANTA=VA.ID_VARIANTA",
                          {Variant(variant), Variant(store), Variant(list)}},
                         "select * from VARIANTA_CENIK where ID_VARIANTA_CENIK=", "",
                         "ID_VARIANTA_CENIK,VARIANTA,ID_VARIANTA,ID_SKLAD,ID_CENIK", o);
          return;
        }
        if (Is(field, "ID_VARIANTA")) {
          if (const Variant variant = ParentByCode(TargetLookup(), src, "VARIANTA", Str(src, "VARIANTA"));
              !variant.IsNull()) {
            field->SetAsVariant(variant);
          } else {
            RefuseMissingParent("VARIANTA", Str(src, "VARIANTA"));
          }
          return;
        }
        static const char* const kParents[][3] = {{"ID_SKLAD", "SKLAD", "2"}, {"ID_CENIK", "CENIK", "3"}};
        for (const auto& p : kParents) {
          if (!Is(field, p[0])) continue;
          TQorLookupList& list = p[2][0] == '2' ? Lookup2() : Lookup3();
          const AnsiString code = Str(src, p[1]);
          const Variant given = GivenCodeParent(src, p[1], code);
          if (FindCodeParent(list, src, p[1], code, given)) {
            field->SetAsVariant(list.GetValue(1));
            Target(*this, p[1])->SetAsVariant(list.GetValue(0));
          } else if (const Variant& key = given; !key.IsNull()) {
            // The one the station was given under its code, whatever main calls it now.
            field->SetAsVariant(key);
            Target(*this, p[1])->SetAsVariant(ParentCodeText(p[1], key, src->FieldByName(p[1])->AsVariant()));
          } else if (code.empty() && (src->FieldByName(p[0])->IsNull() || src->FieldByName(p[0])->AsInteger() == -1)) {
            // A price for no particular store (or list) stays so.
            field->SetAsVariant(src->FieldByName(p[0])->AsVariant());
          } else {
            RefuseMissingParent(p[1], code);
          }
          return;
        }
        if (Is(field, "SKLAD") || Is(field, "CENIK")) return;
        handled = false;
      });
}

void TMeldrun::PlayVariantaPartner() {
  TStepConfig c{"VARIANTA_PARTNER", "Dodavatelské kódy",
                "select VA.VARIANTA, VAP.* from VARIANTA VA, VARIANTA_PARTNER VAP where VA.ID_VARIANTA=VAP.ID_VARIANTA",
                "GEN_VARIANTA_PARTNER", "ID_VARIANTA_PARTNER", true};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("VARIANTA_PARTNER",
                             "select snvl(VA.VARIANTA, '')||'/'||snvl(VAP.PARTNER, '')||'/'||snvl(VAP.OBJEDNACI_KOD, '') "
                             "as VARIANTA_PARTNER from VARIANTA VA, VARIANTA_PARTNER VAP where "
                             "VA.ID_VARIANTA=VAP.ID_VARIANTA");
        SetSharedQuery(TargetLookup(), "VARIANTA", kVariants, "VARIANTA");
        SetSharedQuery(Lookup2(), "PARTNER", "select PARTNER, ID_PARTNER from PARTNER", "PARTNER");
        Lookup3().SetQuery("KEY_PORADI",
                           "select cast(ID_VARIANTA as varchar(10))||'/'|| cast(PORADI as varchar(10)) as KEY_PORADI "
                           "from VARIANTA_PARTNER");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_VARIANTA_PARTNER")) {
          // Every row is read: one the station has not changed changes nothing in main
          // (a price main or another station set since is not put back).
          if (Unchanged(src)) {
            ImportTable().SkipRecord(false);
            return;
          }
          const AnsiString variant = Str(src, "VARIANTA");
          const AnsiString partner = Code(src, "PARTNER");
          const AnsiString code = Str(src, "OBJEDNACI_KOD");
          const AnsiString key = variant + "/" + partner + "/" + code;
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_VARIANTA", ParentByCode(TargetLookup(), src, "VARIANTA", variant));
          AddIfKnown(o, "ID_PARTNER", ParentByCode(Lookup2(), src, "PARTNER", partner));
          if (GivenRowOfMovedParent(src, "VARIANTA", variant) || GivenRowOfMovedParent(src, "PARTNER", partner)) {
            // Main calls the variant or the partner otherwise now: main's row of its key.
            if (!MergeStationEdit(src, "ID_VARIANTA_PARTNER", SameParent("ID_VARIANTA", o["ID_VARIANTA"]), "",
                                  "VARIANTA,PORADI,ID_VARIANTA,ID_PARTNER", o))
              pending_natural_key_ = key;
            return;
          }
          if (!FindNaturalUnder(variant, key, "VARIANTA")) {
            if (ImportTable().RowDecided()) return;
            pending_natural_key_ = key;
            return;
          }
          ResolveNatural(key, src,
                         {"select VA.VARIANTA, snvl(VAP.PARTNER, ''), snvl(VAP.OBJEDNACI_KOD, ''), "
                          "VAP.ID_VARIANTA_PARTNER from VARIANTA VA, VARIANTA_PARTNER VAP where "
                          "VAP.ID_VARIANTA=VA.ID_VARIANTA",
                          {Variant(variant), Variant(partner), Variant(code)}},
                         "select * from VARIANTA_PARTNER where ID_VARIANTA_PARTNER=", "",
                         "ID_VARIANTA_PARTNER,VARIANTA,PORADI,ID_VARIANTA,ID_PARTNER", o);
          return;
        }
        if (Is(field, "ID_VARIANTA")) {
          // The order number is taken for the variant's main key already: skipped.
          const Variant main_variant = ParentByCode(TargetLookup(), src, "VARIANTA", Str(src, "VARIANTA"));
          if (main_variant.IsNull()) {
            RefuseMissingParent("VARIANTA", Str(src, "VARIANTA"));
            return;
          }
          if (Lookup3().Find(main_variant.AsString() + "/" + Str(src, "PORADI"))) {
            ImportTable().SkipRecord(true);
            return;
          }
          field->SetAsVariant(main_variant);
          return;
        }
        if (Is(field, "PARTNER")) {
          const Variant given = GivenCodeParent(src, "PARTNER", Code(src, "PARTNER"));
          if (FindCodeParent(Lookup2(), src, "PARTNER", Code(src, "PARTNER"), given)) {
            field->SetAsVariant(Lookup2().GetValue(0));
            Target(*this, "ID_PARTNER")->SetAsVariant(Lookup2().GetValue(1));
          } else if (const Variant& partner = given; !partner.IsNull()) {
            // The partner the station was given under its code, whatever main calls it now.
            field->SetAsVariant(ParentCodeText("PARTNER", partner, src->FieldByName("PARTNER")->AsVariant()));
            Target(*this, "ID_PARTNER")->SetAsVariant(partner);
          } else {
            RefuseMissingParent("PARTNER", Code(src, "PARTNER"));
          }
          return;
        }
        if (Is(field, "ID_PARTNER")) return;
        handled = false;
      });
}

void TMeldrun::PlayPohledavka() {
  TStepConfig c{"POHLEDAVKA", "Pohledávka",
                "select PA.PARTNER, D.DOKLAD, D.TYP_DOKLADU, P.* from PARTNER PA, DOKLAD D, POHLEDAVKA P where "
                "P.ID_PARTNER=PA.ID_PARTNER and P.ID_DOKLAD=D.ID_DOKLAD and P.ST is not NULL",
                "GEN_POHLEDAVKA", "ID_POHLEDAVKA", true};
  RunStep(
      c,
      [this] {
        // A document is known by its number and type: numbers repeat across types.
        KeyLookup().SetQuery("KEY_POHLEDAVKA",
                             "select snvl(PA.PARTNER, '')||'\\'||snvl(D.DOKLAD, '')||'\\'||snvl(D.TYP_DOKLADU, '')||'\\'||"
                             "snvl(P.POHLEDAVKA, '') as KEY_POHLEDAVKA from PARTNER PA, DOKLAD D, POHLEDAVKA P where "
                             "P.ID_PARTNER=PA.ID_PARTNER and P.ID_DOKLAD=D.ID_DOKLAD");
        SetSharedQuery(TargetLookup(), "PARTNER", "select PARTNER, ID_PARTNER from PARTNER", "PARTNER");
        Lookup2().SetQuery("DOKLAD",
                           "select snvl(DOKLAD, '')||'\\'||snvl(TYP_DOKLADU, '') as DOKLAD, ID_DOKLAD from DOKLAD");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        const AnsiString document = Str(src, "DOKLAD") + "\\" + Str(src, "TYP_DOKLADU");
        // A document is found by its number and type; the one main gave the station under
        // the number the row names, by that number as it was given.
        const auto main_document = [&]() -> Variant {
          const Variant given = GivenCodeParent(src, "DOKLAD", Str(src, "DOKLAD"));
          if (!given.IsNull()) return given;
          return Lookup2().Find(document) ? Lookup2().GetValue(1) : Variant::MakeNull();
        };
        if (Is(field, "ID_POHLEDAVKA")) {
          const AnsiString partner = Code(src, "PARTNER");
          const AnsiString receivable = Str(src, "POHLEDAVKA");
          const AnsiString key = partner + "\\" + document + "\\" + receivable;
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_PARTNER", ParentByCode(TargetLookup(), src, "PARTNER", partner));
          AddIfKnown(o, "ID_DOKLAD", main_document());
          if (GivenRowOfMovedParent(src, "PARTNER", partner) || GivenRowOfMovedParent(src, "DOKLAD", Str(src, "DOKLAD"))) {
            // Main calls the partner or the document otherwise now: main's row of its key.
            if (!MergeStationEdit(src, "ID_POHLEDAVKA", SameParent("ID_PARTNER", o["ID_PARTNER"]), OrgRemapList(src),
                                  "ID_PARTNER,ID_DOKLAD", o))
              pending_natural_key_ = key;
            return;
          }
          if (!FindNaturalUnder(partner, key)) {
            if (ImportTable().RowDecided()) return;
            pending_natural_key_ = key;
            return;
          }
          ResolveNatural(key, src,
                         {"select PA.PARTNER, D.DOKLAD, snvl(D.TYP_DOKLADU, ''), snvl(P.POHLEDAVKA, ''), "
                          "P.ID_POHLEDAVKA from PARTNER PA, DOKLAD D, POHLEDAVKA P where "
                          "P.ID_PARTNER=PA.ID_PARTNER and P.ID_DOKLAD=D.ID_DOKLAD",
                          {Variant(partner), Variant(Str(src, "DOKLAD")), Variant(Str(src, "TYP_DOKLADU")),
                           Variant(receivable)}},
                         "select * from POHLEDAVKA where ID_POHLEDAVKA=", OrgRemapList(src),
                         "ID_POHLEDAVKA,ID_PARTNER,ID_DOKLAD", o);
          return;
        }
        if (Is(field, "ID_PARTNER")) {
          if (const Variant partner = ParentByCode(TargetLookup(), src, "PARTNER", Code(src, "PARTNER"));
              !partner.IsNull()) {
            field->SetAsVariant(partner);
          } else {
            RefuseMissingParent("PARTNER", Code(src, "PARTNER"));
          }
          return;
        }
        if (Is(field, "ID_DOKLAD")) {
          if (const Variant key = main_document(); !key.IsNull()) {
            field->SetAsVariant(key);
          } else {
            RefuseMissingParent("DOKLAD", document);
          }
          return;
        }
        if (RemapOrgField(field, src, handled)) return;
        handled = false;
      });
}

void TMeldrun::PlayLab() {
  // The time is cast to a varying text: a fixed-length cast would pad it with blanks
  // the station's text does not have.
  const AnsiString head_key =
      "snvl(PAC.PACIENT, '')||'\\'||snvl(LVH.NAZEV, '')||'\\'||snvl(DATETOSTR(LVH.DATUM, '%d.%m.%Y'), '')||'\\'||"
      "snvl(cast(LVH.CAS as varchar(13)), '')";
  TStepConfig heads{"LABVH", "Laboratorní výsledky",
                    "select PAC.PACIENT, LVH.* from PACIENT PAC, LABVH LVH where PAC.ID_PACIENT=LVH.ID_PACIENT and "
                    "LVH.ST is not NULL",
                    "GEN_LABVH", "ID_LABVH"};
  RunStep(
      heads,
      [this, head_key] {
        KeyLookup().SetQuery("LABVH", "select " + head_key +
                                          " as LABVH from LABVH LVH, PACIENT PAC where LVH.ID_PACIENT=PAC.ID_PACIENT");
        SetSharedQuery(TargetLookup(), "PACIENT", kPatients, "PACIENT");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_LABVH")) {
          const AnsiString patient = Code(src, "PACIENT");
          const AnsiString name = Str(src, "NAZEV");
          const AnsiString date = DateKey(src, "DATUM");
          const AnsiString time = TimeKey(src, "CAS");
          const AnsiString key = patient + "\\" + name + "\\" + date + "\\" + time;
          const Variant patient_key = ParentByCode(TargetLookup(), src, "PACIENT", patient);
          const TNaturalSearch search{"select PAC.PACIENT, " + DatePart("LVH.DATUM") +
                                          ", snvl(LVH.NAZEV, ''), snvl(cast(LVH.CAS as varchar(13)), ''), LVH.ID_LABVH "
                                          "from PACIENT PAC, LABVH LVH where LVH.ID_PACIENT = PAC.ID_PACIENT",
                                      {Variant(patient), Variant(date), Variant(name), Variant(time)}};
          if (GivenRowOfMovedParent(src, "PACIENT", patient) || GivenRowElsewhere(src, search) ||
              !FindNaturalUnder(patient, key)) {
            if (ImportTable().RowDecided()) return;
            // The station changed the name, day or time of a result main gave it, or main
            // calls its patient otherwise now: main's row of its key.
            std::map<AnsiString, Variant> o;
            AddIfKnown(o, "ID_PACIENT", patient_key);
            if (PlayGivenRowKeyChange(src, "ID_LABVH", "", "PACIENT", o)) return;
            pending_natural_key_ = key;
            return;
          }
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_PACIENT", patient_key);
          ResolveNatural(key, src, search, "select * from LABVH where ID_LABVH=", "", "ID_LABVH,PACIENT,ID_PACIENT", o);
          return;
        }
        if (PatientField(*this, field, src)) return;
        handled = false;
      });

  // Items are numbered 1, 2, ... within their head.
  TStepConfig items{"LABVD", "Položky laboratorních výsledků",
                    "select lvd.id_labvh, pac.pacient, lvh.id_pacient, lvh.nazev, lvh.datum as datum, lvh.cas, "
                    "lvd.id_labvd, lvd.kod, lvd.typ, lvd.vysledek, lvd.hodnoceni, lvd.trend, lvd.jednotka, lvd.text, "
                    "lvd.st, lvd.jednkonv, lvd.indikator, lvd.zkratka, lvd.metoda, lvd.min_reference, "
                    "lvd.max_reference from  labvd lvd "
                    "join labvh lvh on (lvd.id_labvh = lvh.id_labvh) join pacient pac on (lvh.id_pacient = "
                    "pac.id_pacient) where (lvd.st is not null) ",
                    "GEN_LABVD", "ID_LABVD"};
  std::map<int32_t, int32_t> numbers;  // head -> the highest item number given in this step
  RunStep(
      items,
      [this, head_key] {
        // An item is its head's (by main's key) and its code's.
        KeyLookup().SetQuery("LABVD",
                             "select cast(LVD.ID_LABVH as varchar(10))||'\\'||snvl(LVD.KOD, '') as LABVD from LABVD LVD");
        TargetLookup().SetQuery("LABVH", "select " + head_key +
                                             " as LABVH, LVH.ID_LABVH from LABVH LVH, PACIENT PAC where "
                                             "LVH.ID_PACIENT = PAC.ID_PACIENT");
        SetSharedQuery(Lookup1(), "PACIENT", kPatients, "PACIENT");
      },
      [this, &numbers](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        const AnsiString head = Code(src, "PACIENT") + "\\" + Str(src, "NAZEV") + "\\" + DateKey(src, "DATUM") + "\\" +
                                TimeKey(src, "CAS");
        if (Is(field, "ID_LABVH")) {
          // Main's head: the one main gave the station, whose name, day and time the station
          // kept, whatever main changed in it since (its patient too), else by its natural
          // key, else the head of a patient whose code main emptied, by that patient's main key.
          Variant main_head = GivenParent("LABVH", "ID_LABVH", src->FieldByName("ID_LABVH")->AsVariant(), "", Null());
          if (main_head.IsNull() && TargetLookup().Find(head)) main_head = TargetLookup().GetValue(1);
          if (main_head.IsNull())
            main_head = RowUnderEmptiedParent("LABVH", "ID_LABVH", "ID_PACIENT",
                                              EmptiedParent(src, "PACIENT", Code(src, "PACIENT")),
                                              {{"NAZEV", src->FieldByName("NAZEV")->AsVariant()},
                                               {"DATUM", src->FieldByName("DATUM")->AsVariant()},
                                               {"CAS", src->FieldByName("CAS")->AsVariant()}});
          if (!main_head.IsNull()) {
            field->SetAsVariant(main_head);
          } else {
            RefuseMissingParent("LABVH", head);
          }
          return;
        }
        if (!Is(field, "ID_LABVD")) {
          handled = false;
          return;
        }
        TField* head_field = Target(*this, "ID_LABVH");
        const int32_t main_head = head_field->IsNull() ? 0 : head_field->AsInteger();
        const AnsiString code = Str(src, "KOD");
        // The head belongs to the item's key: the same code under another head is another item.
        const AnsiString key = IntToStr(main_head) + "\\" + code;
        if (FindNatural(key) &&
            ResolveNatural(key, src,
                           {"select ID_LABVH, snvl(KOD, ''), ID_LABVD from LABVD",
                            {Variant(main_head), Variant(code)},
                            false,
                            {Variant(main_head)}},
                           "select * from LABVD where ID_LABVH = :SEARCH_KEY2_ and ID_LABVD = ", "",
                           "ID_LABVD,ID_LABVH,PACIENT,NAZEV,DATUM"))
          return;
        const Variant max =
            dm_.SelectPrepared(false, "select max(lvd.id_labvd) from labvd lvd where (lvd.id_labvh = :P0)",
                               {Variant(main_head)});
        int32_t next = max.IsNull() || max.IsEmpty() ? 1 : max.AsInteger() + 1;
        auto given = numbers.find(main_head);
        if (given != numbers.end() && given->second >= next) next = given->second + 1;
        numbers[main_head] = next;
        field->SetAsInteger(next);
        pending_natural_key_ = key;
      });
}

void TMeldrun::PlayCesta() {
  // The trips and items are looked up over all their dates: their keys hold the date, so
  // an old one is never taken for a new one, and a trip of any age the station changed
  // finds its main row and its item (a window left older ones to be added again).
  TStepConfig c{"CESTA", "Kniha jízd",
                // A journey without a variant (-1) is played too.
                "select C.*, VA.VARIANTA, DP.ZALOZENI_ZAZNAMU as ZALOZENI_DP, DP.CAS from CESTA C left join "
                "DOKLAD_POLOZKA_UM DP on (C.ID_DOKLAD_POLOZKA=DP.ID_DOKLAD_POLOZKA) left join VARIANTA VA on "
                "(VA.ID_VARIANTA=C.ID_VARIANTA) where C.ST is not NULL",
                "GEN_CESTA", "ID_CESTA", true};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery(
            "CESTA",
            "select snvl(DATETOSTR(C.DATUM, '%d.%m.%Y'), '')||'\\'||snvl(cast(C.HODINA_ODJEZDU as varchar(13)), '')||'\\'||"
            "snvl(cast(C.HODINA_PRIJEZDU as varchar(13)), '')||'\\'||snvl(VA.VARIANTA, '') as CESTA from CESTA C left "
            "join VARIANTA VA on C.ID_VARIANTA=VA.ID_VARIANTA");
        TargetLookup().SetQuery("VARIANTA", "select VARIANTA, ID_VARIANTA from VARIANTA where ID_VARIANTA>0");
        Lookup2().SetQuery("DOKLAD_POLOZKA",
                           "select snvl(DATETOSTR(DP.ZALOZENI_ZAZNAMU, '%d.%m.%Y'), '')||'\\'||snvl(cast(DP.CAS as "
                           "varchar(13)), '')||'\\'||snvl(DP.VARIANTA, '') as DOKLAD_POLOZKA, DP.ID_DOKLAD_POLOZKA from "
                           "DOKLAD_POLOZKA_UM DP");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        const AnsiString variant = Str(src, "VARIANTA");
        // The owner's-account item main gave the station, whose day and time the station
        // kept, is main's item of that key, whatever main changed in it since; else the item
        // by its day, time and variant; Null when the station's item did not arrive (held):
        // the trip waits for it; else none.
        auto item = [&]() -> Variant {
          TField* s = src->FieldByName("ID_DOKLAD_POLOZKA");
          if (!s->IsNull() && s->AsInteger() == -1) return Variant(int32_t{-1});
          if (!s->IsNull()) {
            const Variant given = GivenParent("DOKLAD_POLOZKA_UM", "ID_DOKLAD_POLOZKA", s->AsVariant(), "", Null());
            if (!given.IsNull()) return given;
          }
          const AnsiString k = DateKey(src, "ZALOZENI_DP") + "\\" + TimeKey(src, "CAS") + "\\" + variant;
          if (Lookup2().Find(k)) return Lookup2().GetValue(1);
          if (s->IsNull()) return Variant(int32_t{-1});
          if (HeldAtStation("DOKLAD_POLOZKA_UM", "ID_DOKLAD_POLOZKA", s->AsString())) return Null();
          return Variant(int32_t{-1});
        };
        // A trip without a variant stays so; one of a variant whose code is empty is of the
        // variant the station has under its key (given, or arrived in this play-in): an empty
        // code names no variant, and a trip of one is not a trip of none.
        auto main_variant = [&]() -> Variant {
          TField* own = src->FieldByName("ID_VARIANTA");
          if (variant.empty() && (own->IsNull() || own->AsInteger() <= 0)) return Variant(int32_t{-1});
          return ParentByCode(TargetLookup(), src, "VARIANTA", variant);
        };
        if (Is(field, "ID_CESTA")) {
          // A trip of a variant main does not hold (deleted since it gave it) is no trip of
          // the variant main's code names now.
          if (main_variant().IsNull()) {
            RefuseMissingParent("VARIANTA", variant);
            return;
          }
          const AnsiString date = DateKey(src, "DATUM");
          const AnsiString out = TimeKey(src, "HODINA_ODJEZDU");
          const AnsiString in = TimeKey(src, "HODINA_PRIJEZDU");
          const AnsiString key = date + "\\" + out + "\\" + in + "\\" + variant;
          const AnsiString parts = "select " + DatePart("C.DATUM") +
                                   ", snvl(cast(C.HODINA_ODJEZDU as varchar(13)), ''), snvl(cast(C.HODINA_PRIJEZDU as "
                                   "varchar(13)), ''), snvl(VA.VARIANTA, '')";
          const AnsiString rows = " from CESTA C left join VARIANTA VA on C.ID_VARIANTA=VA.ID_VARIANTA";
          const TNaturalSearch search{parts + ", C.ID_CESTA" + rows,
                                      {Variant(date), Variant(out), Variant(in), Variant(variant)}};
          // The key names the variant by its code: main's trips of it under another variant
          // (main swapped that code with another variant's) are that variant's. A trip main
          // gave the station, not among main's trips of the key (the station moved it to
          // another day, time or variant where main has a trip of its own), is its own row.
          if (GivenRowOfMovedParent(src, "VARIANTA", variant) || GivenRowElsewhere(src, search) || !FindNatural(key) ||
              NaturalRowsUnderOtherParent(search, parts + ", coalesce(C.ID_VARIANTA, -1)" + rows, main_variant())) {
            if (GivenRowEdit(src, "ID_CESTA")) {
              // The station changed the day or the times of a trip main gave it, or main
              // calls its variant otherwise now: main's row of its key.
              std::map<AnsiString, Variant> o;
              AddIfKnown(o, "ID_VARIANTA", main_variant());
              o["ID_DOKLAD_POLOZKA"] = item();
              if (RefusedForItem(*this, src, o["ID_DOKLAD_POLOZKA"])) return;
              if (PlayGivenRowKeyChange(src, "ID_CESTA", OrgRemapList(src), "", o)) return;
            }
            pending_natural_key_ = key;
            return;
          }
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_VARIANTA", main_variant());
          o["ID_DOKLAD_POLOZKA"] = item();
          if (RefusedForItem(*this, src, o["ID_DOKLAD_POLOZKA"])) return;
          ResolveNatural(key, src, search, "select * from CESTA where ID_CESTA=", OrgRemapList(src),
                         "ID_CESTA,ID_VARIANTA,ID_DOKLAD_POLOZKA", o);
          return;
        }
        if (Is(field, "ID_VARIANTA")) {
          const Variant v = main_variant();
          if (!v.IsNull()) {
            field->SetAsVariant(v);
          } else {
            RefuseMissingParent("VARIANTA", variant);
          }
          return;
        }
        if (Is(field, "ID_DOKLAD_POLOZKA")) {
          const Variant i = item();
          if (!RefusedForItem(*this, src, i)) field->SetAsVariant(i);
          return;
        }
        if (RemapOrgField(field, src, handled)) return;
        handled = false;
      });
}

void TMeldrun::PlaySkupinaObrazoveDokumentace() {
  TStepConfig c{"SKUPINA_OBRAZOVE_DOKUMENTACE", "Skupina obrazové dokumentace",
                "select * from SKUPINA_OBRAZOVE_DOKUMENTACE", "GEN_SKUPINA_OBR_DOK", "ID_SKUPINA"};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("SKUPINA_OBRAZOVE_DOKUMENTACE",
                             "select snvl(NAZEV, '')||'/'||cast(TYP as varchar(10)) as SKUPINA_OBRAZOVE_DOKUMENTACE "
                             "from SKUPINA_OBRAZOVE_DOKUMENTACE");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (!Is(field, "ID_SKUPINA")) {
          handled = false;
          return;
        }
        const AnsiString key = Str(src, "NAZEV") + "/" + Str(src, "TYP");
        // Every group is read: one main gave the station under the name and type it still
        // has is main's group of that key, whatever main calls it now (never a second one
        // under the old name).
        if (!dm_.EmptiedCodeParent("SKUPINA_OBRAZOVE_DOKUMENTACE", "ID_SKUPINA", kGroupText,
                                   src->FieldByName("ID_SKUPINA")->AsVariant(), key)
                 .IsNull() ||
            FindNatural(key)) {
          ImportTable().SkipRecord(false);
        } else {
          pending_natural_key_ = key;
        }
      });
}

void TMeldrun::PlayObrazovaDokumentace() {
  TStepConfig c{"OBRAZOVA_DOKUMENTACE", "Obrazová dokumentace",
                "select PAC.PACIENT, SOD.NAZEV as SKUPINA, SOD.TYP as SKUPINA_TYP, O.* from OBRAZOVA_DOKUMENTACE O "
                "join PACIENT PAC on O.ID_PACIENT=PAC.ID_PACIENT join SKUPINA_OBRAZOVE_DOKUMENTACE SOD on O.ID_SKUPINA "
                "= SOD.ID_SKUPINA where O.ST is not NULL",
                "GEN_OBRAZOVA_DOKUMENTACE", "ID_OBRAZOVA_DOKUMENTACE", true};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("OBRAZOVA_DOKUMENTACE",
                             "select snvl(PAC.PACIENT, '')||'\\'||snvl(O.NAZEV, '')||'\\'||snvl(upper(O.TYP_SOUBORU), "
                             "'')||'\\'||snvl(datetostr(O.ZALOZENI_ZAZNAMU, '%d.%m.%Y'), '') as OBRAZOVA_DOKUMENTACE from "
                             "OBRAZOVA_DOKUMENTACE O, PACIENT PAC where O.ID_PACIENT=PAC.ID_PACIENT");
        SetSharedQuery(TargetLookup(), "PACIENT", kPatients, "PACIENT");
        // A group is known by its name and type.
        Lookup2().SetQuery("NAZEV",
                           "select snvl(NAZEV, '')||'/'||cast(TYP as varchar(10)) as NAZEV, ID_SKUPINA, TYP from "
                           "SKUPINA_OBRAZOVE_DOKUMENTACE");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        const AnsiString group = Str(src, "SKUPINA") + "/" + Str(src, "SKUPINA_TYP");
        // The group main gave the station under the name and type the station's group still
        // has is main's group of that key, whatever main calls it now; else main's group of
        // that name and type. Its key and its type, or none.
        auto main_group = [&]() -> std::pair<Variant, Variant> {
          const Variant given =
              dm_.EmptiedCodeParent("SKUPINA_OBRAZOVE_DOKUMENTACE", "ID_SKUPINA", kGroupText,
                                    src->FieldByName("ID_SKUPINA")->AsVariant(), group);
          if (!given.IsNull())
            return {given, dm_.SelectPrepared(
                               false, "select TYP from SKUPINA_OBRAZOVE_DOKUMENTACE where ID_SKUPINA = :P0", {given})};
          if (FindCode(Lookup2(), group)) return {Lookup2().GetValue(1), Lookup2().GetValue(2)};
          return {Null(), Null()};
        };
        if (Is(field, "ID_OBRAZOVA_DOKUMENTACE")) {
          const AnsiString patient = Code(src, "PACIENT");
          const AnsiString name = Str(src, "NAZEV");
          const AnsiString type = AnsiUpperCase(Str(src, "TYP_SOUBORU"));
          const AnsiString date = DateKey(src, "ZALOZENI_ZAZNAMU");
          const AnsiString key = patient + "\\" + name + "\\" + type + "\\" + date;
          const Variant patient_key = ParentByCode(TargetLookup(), src, "PACIENT", patient);
          std::map<AnsiString, Variant> o;
          AddIfKnown(o, "ID_PACIENT", patient_key);
          if (const auto [group_key, type] = main_group(); !group_key.IsNull()) {
            o["ID_SKUPINA"] = group_key;
            o["TYP_ZAZNAMU"] = type;
          }
          const TNaturalSearch search{"select PAC.PACIENT, snvl(O.NAZEV, ''), snvl(upper(O.TYP_SOUBORU), ''), " +
                                          DatePart("O.ZALOZENI_ZAZNAMU") +
                                          ", O.ID_OBRAZOVA_DOKUMENTACE from OBRAZOVA_DOKUMENTACE O, PACIENT PAC where "
                                          "O.ID_PACIENT=PAC.ID_PACIENT",
                                      {Variant(patient), Variant(name), Variant(type), Variant(date)}};
          if (GivenRowOfMovedParent(src, "PACIENT", patient) || GivenRowElsewhere(src, search) ||
              !FindNaturalUnder(patient, key)) {
            if (ImportTable().RowDecided()) return;
            // The name, file type or day one side corrected in an image main gave the station,
            // or main calls its patient otherwise now: main's row of its key.
            if (!PlayGivenRowKeyChange(src, "ID_OBRAZOVA_DOKUMENTACE",
                                       UserRemapList(src, {"ID_ZALOZIL", "ID_MODIFIKOVAL"}) + OrgRemapList(src),
                                       AnsiString("PACIENT,SKUPINA,SKUPINA_TYP") +
                                           (o.count("ID_SKUPINA") != 0 ? "" : ",ID_SKUPINA,TYP_ZAZNAMU"),
                                       o))
              pending_natural_key_ = key;
            return;
          }
          ResolveNatural(key, src, search, "select * from OBRAZOVA_DOKUMENTACE where ID_OBRAZOVA_DOKUMENTACE=",
                         UserRemapList(src, {"ID_ZALOZIL", "ID_MODIFIKOVAL"}) + OrgRemapList(src),
                         "ID_OBRAZOVA_DOKUMENTACE,PACIENT,SKUPINA,SKUPINA_TYP,ID_PACIENT,ID_SKUPINA,TYP_ZAZNAMU", o);
          return;
        }
        if (PatientField(*this, field, src)) return;
        if (Is(field, "ID_SKUPINA")) {
          if (const auto [group_key, type] = main_group(); !group_key.IsNull()) {
            field->SetAsVariant(group_key);
            Target(*this, "TYP_ZAZNAMU")->SetAsVariant(type);
          } else {
            // The group is not in the main database: no group, rather than a station key.
            field->SetAsInteger(-1);
            Target(*this, "TYP_ZAZNAMU")->SetAsVariant(src->FieldByName("TYP_ZAZNAMU")->AsVariant());
          }
          return;
        }
        if (Is(field, "TYP_ZAZNAMU")) return;
        if (RemapUserField(field, src, handled)) return;
        if (RemapOrgField(field, src, handled)) return;
        handled = false;
      });
}

void TMeldrun::PlayZadanka() {
  TStepConfig c{"ZADANKA", "Žádanka",
                "select PAC.PACIENT, Z.* from ZADANKA Z join PACIENT PAC on Z.ID_PACIENT=PAC.ID_PACIENT where Z.ST is "
                "not NULL",
                "GEN_ZADANKA", "ID_ZADANKA", true};
  static const char* const kOrgFor[][3] = {
      {"ID_ZARIZENI_PRO", "ZARIZENI", "ID_ZARIZENI"},       {"ID_ODDELENI_PRO", "ODDELENI", "ID_ODDELENI"},
      {"ID_PRACOVISTE_PRO", "PRACOVISTE", "ID_PRACOVISTE"}, {"ID_ZARIZENI_PROVEDL", "ZARIZENI", "ID_ZARIZENI"},
      {"ID_ODDELENI_PROVEDL", "ODDELENI", "ID_ODDELENI"},   {"ID_PRACOVISTE_PROVEDL", "PRACOVISTE", "ID_PRACOVISTE"}};
  bool back_link = false;
  // The daily record a request belongs to points back to it: after a new request is
  // written, and after a station's request found its main row (a replay of a request
  // whose daily record the station still has without the link).
  const auto link_back = [this](TDataSet* d) {
    TField* record = d->FieldByName("ID_DENNI_ZAZNAM");
    TField* request = d->FieldByName("ID_ZADANKA");
    if (record->IsNull() || request->IsNull()) return;
    dm_.ExecPrepared(false,
                     "update DENNI_ZAZNAM set ID_ZADANKA = :P0 where ID_DENNI_ZAZNAM = :P1 and ID_ZADANKA is distinct "
                     "from :P2",
                     {Variant(request->AsInteger()), Variant(record->AsInteger()), Variant(request->AsInteger())});
  };
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("KEY_ZADANKA",
                             "select snvl(PAC.PACIENT, '')||'\\'||snvl(Z.ZADANKA, '') as KEY_ZADANKA from ZADANKA Z, "
                             "PACIENT PAC where Z.ID_PACIENT=PAC.ID_PACIENT");
        SetSharedQuery(TargetLookup(), "PACIENT", kPatients, "PACIENT");
        Lookup2().SetQuery("IDENTPRIPAD",
                           "select P.PRIPAD, P.ID_PRIPAD, snvl(P.PRIPAD, '')|| '\\' ||snvl(PAC.PACIENT, '') as "
                           "IDENTPRIPAD from PRIPAD P JOIN PACIENT PAC ON P.ID_PACIENT = PAC.ID_PACIENT");
        Lookup3().SetQuery("ID", "select ID, ID_DENNI_ZAZNAM from DENNI_ZAZNAM");
        Lookup4().SetQuery("ID_DENNI_ZAZNAM", "select ID_DENNI_ZAZNAM from DENNI_ZAZNAM");
      },
      [this, &back_link, link_back](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (!back_link) {
          TREZTable* target = ImportTable().TargetTable();
          auto inner = target->AfterPost;
          target->AfterPost = [inner, link_back](TDataSet* d) {
            if (inner) inner(d);
            link_back(d);
          };
          back_link = true;
        }
        const AnsiString patient = Code(src, "PACIENT");
        // The daily record written in this run under the station's key, else main's of
        // that key, unless the station's is one that did not arrive (held).
        auto main_record = [&](bool& found, bool& held) -> Variant {
          const AnsiString k = Str(src, "ID_DENNI_ZAZNAM");
          found = true;
          held = false;
          if (Lookup3().Find(k)) return Lookup3().GetValue(1);
          found = false;
          held = DailyRecordHeld(k);
          if (!held && Lookup4().Find(k)) {
            found = true;
            return Lookup4().GetValue(0);
          }
          return Null();
        };
        // The case: the one main gave the station under the name the request still names,
        // whatever main calls it now; else main's case of that name and patient code.
        auto main_case = [&]() -> std::pair<Variant, Variant> {
          const Variant given = GivenCodeParent(src, "PRIPAD", Str(src, "PRIPAD"));
          if (!given.IsNull())
            return {given, ParentCodeText("PRIPAD", given, src->FieldByName("PRIPAD")->AsVariant())};
          if (FindUnder(Lookup2(), patient, Str(src, "PRIPAD") + "\\" + patient))
            return {Lookup2().GetValue(1), Lookup2().GetValue(0)};
          return {Null(), Null()};
        };
        if (Is(field, "ID_ZADANKA")) {
          const AnsiString request = Str(src, "ZADANKA");
          const AnsiString key = patient + "\\" + request;
          const TNaturalSearch search{
              "select PAC.PACIENT, snvl(Z.ZADANKA, ''), Z.ID_ZADANKA from ZADANKA Z, PACIENT PAC where "
              "Z.ID_PACIENT=PAC.ID_PACIENT",
              {Variant(patient), Variant(request)}};
          // A request main gave the station is main's row of that key, whatever main calls it,
          // its patient or its case now, wherever main moved it.
          const bool given_row = GivenRowElsewhere(src, search);
          if (!given_row && !FindNaturalUnder(patient, key)) {
            if (ImportTable().RowDecided()) return;
            pending_natural_key_ = key;
            return;
          }
          std::map<AnsiString, Variant> o;
          AnsiString kept;
          AddIfKnown(o, "ID_PACIENT", ParentByCode(TargetLookup(), src, "PACIENT", patient));
          if (const auto [case_key, case_name] = main_case(); !case_key.IsNull()) {
            o["ID_PRIPAD"] = case_key;
            o["PRIPAD"] = case_name;
          } else {
            kept += ",ID_PRIPAD,PRIPAD";
          }
          bool found = false;
          bool held = false;
          const Variant record = main_record(found, held);
          if (held) {
            RefuseNoDailyRecord(src);
            return;
          }
          if (found) {
            o["ID_DENNI_ZAZNAM"] = record;
          } else {
            kept += ",ID_DENNI_ZAZNAM";
          }
          AnsiString remaps = UserRemapList(src, {"ID_ZALOZIL", "ID_MODIFIKOVAL"});
          for (int32_t i = 0; i < 6; ++i) {
            remaps += AnsiString(kOrgFor[i][0]) + "," + kOrgFor[i][1] + "," + kOrgFor[i][2] + "," +
                      Str(src, kOrgFor[i][0]) + "|";
            if (i == 2) remaps += UserRemapList(src, {"ID_ORG_JEDNOTKA_PRO"});
          }
          remaps += UserRemapList(src, {"ID_ORG_JEDNOTKA_PROVEDL"});
          if (given_row) {
            if (o.count("ID_PACIENT") == 0) kept += ",ID_PACIENT";
            if (MergeStationEdit(src, "ID_ZADANKA", nullptr, remaps, "PACIENT" + kept, o)) {
              TDataSet* main_row = SearchSet();
              if (main_row->Active() && !main_row->IsEmpty() && main_row->State() == dsBrowse) link_back(main_row);
            }
            return;
          }
          ResolveNatural(key, src, search, "select * from ZADANKA where ID_ZADANKA=", remaps,
                         "ID_ZADANKA,PACIENT,ID_PACIENT,ID_PRIPAD,PRIPAD,ID_DENNI_ZAZNAM", o);
          TDataSet* main_row = SearchSet();
          if (main_row->Active() && !main_row->IsEmpty() && main_row->State() == dsBrowse) link_back(main_row);
          return;
        }
        if (PatientField(*this, field, src)) return;
        if (Is(field, "PRIPAD")) {
          // The case's name as main calls the case.
          if (const auto [case_key, case_name] = main_case(); !case_key.IsNull()) {
            field->SetAsVariant(case_name);
          } else {
            handled = false;
          }
          return;
        }
        if (Is(field, "ID_PRIPAD")) {
          if (const auto [case_key, case_name] = main_case(); !case_key.IsNull()) {
            field->SetAsVariant(case_key);
            Target(*this, "PRIPAD")->SetAsVariant(case_name);
          } else if (const Variant case_key =
                         RowUnderEmptiedParent("PRIPAD", "ID_PRIPAD", "ID_PACIENT",
                                               EmptiedParent(src, "PACIENT", patient),
                                               {{"PRIPAD", src->FieldByName("PRIPAD")->AsVariant()}});
                     !case_key.IsNull()) {
            // A case of a patient whose code main emptied: by that patient's main key.
            field->SetAsVariant(case_key);
          } else {
            handled = false;
          }
          return;
        }
        if (Is(field, "ID_DENNI_ZAZNAM")) {
          bool found = false;
          bool held = false;
          const Variant record = main_record(found, held);
          if (found) {
            field->SetAsVariant(record);
          } else if (held) {
            RefuseNoDailyRecord(src);
          } else {
            handled = false;
          }
          return;
        }
        for (const auto& p : kOrgFor) {
          if (!Is(field, p[0])) continue;
          handled = RemapParentField(field, src, p[0], p[1], p[2]);
          return;
        }
        if (RemapUserField(field, src, handled)) return;
        handled = false;
      });
}

void TMeldrun::PlayProdejka() {
  const AnsiString w = WindowStart();
  TStepConfig c{"PRODEJKA", "Prodejka", "select * from PRODEJKA where ST is not NULL", "GEN_PRODEJKA", "ID_PRODEJKA",
                true};
  RunStep(
      c,
      [this, w] {
        KeyLookup().SetQuery("KEY_PRODEJKA", "select snvl(PRODEJKA, '') as KEY_PRODEJKA from PRODEJKA WHERE "
                                             "ZALOZENI_ZAZNAMU > '" + w + "'");
        TargetLookup().SetQuery("PARTNER", "select PARTNER, ID_PARTNER, PARTNER_NAZEV, ULICE, PSC, OBEC from PARTNER");
        Lookup2().SetQuery("SKLAD", "select SKLAD, ID_SKLAD from SKLAD");
        Lookup3().SetQuery("CENIK", "select CENIK, ID_CENIK from CENIK");
      },
      [this, w](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        const AnsiString partner = Code(src, "PARTNER");
        if (Is(field, "ID_PRODEJKA")) {
          const AnsiString number = Str(src, "PRODEJKA");
          // A receipt older than the window the numbers are looked up in (numbers may come
          // round again over the years) is the main receipt of the same number created the
          // same day: the station's edit of it is merged, never added beside it.
          const AnsiString created = DateKey(src, "ZALOZENI_ZAZNAMU");
          const AnsiString old_read = "select snvl(PRODEJKA, ''), " + DatePart("ZALOZENI_ZAZNAMU") +
                                      ", ID_PRODEJKA from PRODEJKA where ZALOZENI_ZAZNAMU <= '" + w + "'";
          const bool recent = FindNatural(number);
          bool old = false;
          if (!recent && !created.empty()) {
            std::vector<Variant> found;
            dm_.SelectKeyedAll(false, old_read, {Variant(number), Variant(created)}, found);
            old = !found.empty();
          }
          std::map<AnsiString, Variant> o;
          if (!partner.empty()) AddIfKnown(o, "ID_PARTNER", ParentByCode(TargetLookup(), src, "PARTNER", partner));
          AddIfKnown(o, "ID_SKLAD", ParentByCode(Lookup2(), src, "SKLAD", Str(src, "SKLAD")));
          AddIfKnown(o, "ID_CENIK", ParentByCode(Lookup3(), src, "CENIK", Str(src, "CENIK")));
          const AnsiString remaps =
              UserRemapList(src, {"ID_ZALOZIL", "ID_MODIFIKOVAL", "ID_VLASTNI_ZASTUPCE"}) + OrgRemapList(src);
          if (!recent && !old) {
            // The number or day one side corrected in a receipt main gave the station.
            if (!PlayGivenRowKeyChange(src, "ID_PRODEJKA", remaps, "ID_PARTNER,ID_SKLAD,ID_CENIK", o))
              pending_natural_key_ = number;
            return;
          }
          // The receipt the key found: the same number within the same window.
          const TNaturalSearch search =
              recent ? TNaturalSearch{"select snvl(PRODEJKA, ''), ID_PRODEJKA from PRODEJKA where ZALOZENI_ZAZNAMU > '" +
                                          w + "'",
                                      {Variant(number)}, false, {}}
                     : TNaturalSearch{old_read, {Variant(number), Variant(created)}, false, {}};
          ResolveNatural(recent ? number : number + "\\" + created, src, search,
                         "select * from PRODEJKA where ID_PRODEJKA=", remaps,
                         "ID_PRODEJKA,ID_PARTNER,ID_SKLAD,ID_CENIK", o);
          return;
        }
        if (Is(field, "ID_PARTNER")) {
          static const std::pair<const char*, int32_t> kColumns[] = {
              {"PARTNER", 0}, {"PARTNER_NAZEV", 2}, {"ULICE", 3}, {"PSC", 4}, {"OBEC", 5}};
          const Variant given = GivenCodeParent(src, "PARTNER", partner);
          if (FindCodeParent(TargetLookup(), src, "PARTNER", partner, given)) {
            field->SetAsVariant(TargetLookup().GetValue(1));
            for (const auto& [name, column] : kColumns) Target(*this, name)->SetAsVariant(TargetLookup().GetValue(column));
          } else if (const Variant& key = given; !key.IsNull()) {
            // The partner the station was given under its code, whatever main calls it now:
            // main's partner with its name and address, its code as main has it (as the
            // station was given it where main emptied it).
            field->SetAsVariant(key);
            bool found = false;
            Variant row;
            dm_.SelectPreparedRow(false, "select PARTNER, ID_PARTNER, PARTNER_NAZEV, ULICE, PSC, OBEC from PARTNER "
                                         "where ID_PARTNER = :P0",
                                  {key}, found, row);
            for (const auto& [name, column] : kColumns)
              Target(*this, name)->SetAsVariant(
                  !found ? src->FieldByName(name)->AsVariant()
                  : column == 0 ? ParentCodeText("PARTNER", key, src->FieldByName(name)->AsVariant())
                                : row[column]);
          } else if (ParentHeldOrGone(src, "PARTNER", partner)) {
            RefuseMissingParent("PARTNER", partner);
          } else {
            const AnsiString ellipsis(1, '\x85');
            field->SetAsInteger(-1);
            Target(*this, "PARTNER")->SetAsString(ellipsis);
            Target(*this, "PARTNER_NAZEV")->SetAsString(ellipsis);
          }
          return;
        }
        static const char* const kCodes[][3] = {{"SKLAD", "ID_SKLAD", "2"}, {"CENIK", "ID_CENIK", "3"}};
        for (const auto& p : kCodes) {
          if (!Is(field, p[0])) continue;
          TQorLookupList& list = p[2][0] == '2' ? Lookup2() : Lookup3();
          const Variant given = GivenCodeParent(src, p[0], Str(src, p[0]));
          if (FindCodeParent(list, src, p[0], Str(src, p[0]), given)) {
            field->SetAsVariant(list.GetValue(0));
            Target(*this, p[1])->SetAsVariant(list.GetValue(1));
          } else if (const Variant& key = given; !key.IsNull()) {
            // The one the station was given under its code, whatever main calls it now.
            field->SetAsVariant(ParentCodeText(p[0], key, src->FieldByName(p[0])->AsVariant()));
            Target(*this, p[1])->SetAsVariant(key);
          } else if (ParentHeldOrGone(src, p[0], Str(src, p[0]))) {
            RefuseMissingParent(p[0], Str(src, p[0]));
          } else {
            // A code main does not know keeps its text; the station's key would name
            // another row of main, or none: the receipt refers to no row (-1).
            field->SetAsVariant(src->FieldByName(p[0])->AsVariant());
            TField* key = src->FieldByName(p[1]);
            if (key->IsNull()) {
              Target(*this, p[1])->Clear();
            } else {
              Target(*this, p[1])->SetAsInteger(-1);
            }
          }
          return;
        }
        for (const char* name : {"PARTNER", "ID_SKLAD", "ID_CENIK", "PARTNER_NAZEV", "OBEC", "ULICE", "PSC"})
          if (Is(field, name)) return;
        if (RemapUserField(field, src, handled)) return;
        if (RemapOrgField(field, src, handled)) return;
        handled = false;
      });
}

}  // namespace pelvar
