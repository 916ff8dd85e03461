// The play steps of the practice's clients and their animals: partners with their
// contacts, bank accounts and farms, patients with their default cases (first cycle),
// and the partners' deposits with their use for payments (every cycle). Partners and
// patients are found by their codes; children find their partner by its code.
//
// Beside the step rules, the helpers these tables share with the examination and case
// steps: organisation and user keys, partner by code, and the watch over rows whose
// play failed, whose change marks stay so that the next run plays them again.
#include <map>
#include <memory>
#include <optional>

#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "sync/MeldrunFields.h"
#include "sync/MeldrunRefusal.h"

namespace pelvar {

namespace {

using play::Is;

// A date as the natural keys write it ("" for Null).
using play::DayText;

// A text of a natural key as snvl gives it in main's key: without its trailing blanks
// ("" for Null), so that a station text with blanks at its end finds main's.
AnsiString KeyPart(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  return f->IsNull() ? AnsiString() : TrimRight(f->AsString());
}

struct TOrgKey {
  const char* Field;
  const char* Table;
  const char* KeyField;
};
// The organisation keys, and the user keys, whose parents got new keys in this run.
constexpr TOrgKey kOrgKeys[] = {{"ID_ZARIZENI", "ZARIZENI", "ID_ZARIZENI"},
                                {"ID_ODDELENI", "ODDELENI", "ID_ODDELENI"},
                                {"ID_PRACOVISTE", "PRACOVISTE", "ID_PRACOVISTE"},
                                {"ID_ZALOZIL", "UZIVATEL_NEW", "ID_UZIVATEL"},
                                {"ID_MODIFIKOVAL", "UZIVATEL_NEW", "ID_UZIVATEL"}};

constexpr const char* kPartnerLookup = "select PARTNER, ID_PARTNER from PARTNER";

}  // namespace

// --- Shared helpers -------------------------------------------------------------------

void TMeldrun::RunWatchedStep(const TStepConfig& config, const std::function<void()>& prepare,
                              TImportFieldEvent handler, const std::function<void(TDataSet*)>& after_post) {
  if (!after_post) {
    RunStep(config, prepare, std::move(handler));
    return;
  }
  // after_post runs behind the step's own write-back, which RunStep sets before the
  // first row is filled.
  auto chained = std::make_shared<bool>(false);
  TImportTable& t = ImportTable();
  RunStep(config, prepare, [chained, handler, after_post, &t](TField* field, TDataSet* src, bool& handled) {
    if (!*chained) {
      TREZTable* target = t.TargetTable();
      auto own = target->AfterPost;
      target->AfterPost = [own, after_post](TDataSet* d) {
        if (own) own(d);
        after_post(d);
      };
      *chained = true;
    }
    handler(field, src, handled);
  });
}

bool TMeldrun::PlayOrgKey(TField* field, TDataSet* source, bool& handled) {
  for (const TOrgKey& k : kOrgKeys) {
    if (!Is(field, k.Field)) continue;
    TField* s = source->FindField(k.Field);
    handled = false;
    if (s == nullptr || s->IsNull()) return true;
    bool found = false;
    const Variant v = RemapForeignKey(k.Table, k.KeyField, s->AsInteger(), found);
    if (found) field->SetAsVariant(v);
    handled = found;
    return true;
  }
  return false;
}

AnsiString TMeldrun::OrgRemaps(TDataSet* source) {
  AnsiString remaps;
  for (const TOrgKey& k : kOrgKeys) {
    TField* s = source->FindField(k.Field);
    if (s == nullptr) continue;
    if (!remaps.empty()) remaps += "|";
    remaps += AnsiString(k.Field) + "," + k.Table + "," + k.KeyField + "," + (s->IsNull() ? AnsiString() : s->AsString());
  }
  return remaps;
}

Variant TMeldrun::PartnerKey(TDataSet* source) {
  const AnsiString code = Text(source, "PARTNER");
  return ParentByCode(TargetLookup(), source, "PARTNER", code);
}

bool TMeldrun::MovedToPartnerNotArrived(TDataSet* source) {
  TField* key = source->FindField("ID_PARTNER");
  if (key == nullptr || key->IsNull() || !SearchSet()->Active() || SearchSet()->IsEmpty()) return false;
  TField* main_owner = SearchSet()->FindField("ID_PARTNER");
  if (main_owner != nullptr && !main_owner->IsNull() && main_owner->AsInteger() == key->AsInteger()) return false;
  const Variant mark =
      dm_.SelectPrepared(true, "select ST from PARTNER where ID_PARTNER = :P0", {Variant(key->AsInteger())});
  return !mark.IsNull() && !mark.IsEmpty() && Trim(mark.AsString()) == "I";
}

void TMeldrun::PartnerByCode(TField* field, TDataSet* source, TQorLookupList& list) {
  // A partner without a code is no partner main can name; one main lacks did not arrive.
  // Either way the row is refused and stays marked.
  const AnsiString code = Text(source, "PARTNER");
  if (const Variant partner = ParentByCode(list, source, "PARTNER", code); !partner.IsNull()) {
    field->SetAsVariant(partner);
  } else {
    if (KeyNamesNoRow(code)) {
      ImportTable().RefuseRecord(CZ("partner nemá kód"));
    } else {
      RefuseMissingParent("PARTNER", code);
    }
  }
}

// --- Partners --------------------------------------------------------------------------

void TMeldrun::PlayPartner() {
  TStepConfig c{"PARTNER", "Partner", "select * from PARTNER where ST is not NULL and ID_PARTNER>0", "GEN_PARTNER",
                "ID_PARTNER", true};
  c.FieldMap = {"ID=ID_PARTNER"};
  RunWatchedStep(
      c,
      [this] {
        KeyLookup().SetQuery("PARTNER", "select PARTNER from PARTNER where ID_PARTNER>-1");
        ReadMainKeys("PARTNER", "PARTNER", "ID_PARTNER");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PARTNER")) {
          const AnsiString code = Text(src, "PARTNER");
          if (HeldRename("PARTNER", src->FieldByName("ID_PARTNER")->AsInteger())) {
            // Logged and held before the steps.
            ImportTable().SkipRecord(false);
            return;
          }
          // A partner main gave the station whose code main alone emptied since: its edit
          // plays into main's row of its key, which keeps main's code.
          const int32_t emptied = MainEmptiedCode(src, "PARTNER", "ID_PARTNER", "PARTNER");
          if (emptied < 0) return;
          if (emptied > 0) {
            OpenSearchByKey("select * from PARTNER where ID_PARTNER=", Variant(emptied));
            StandardOutcome(MergeRow(src, SearchSet(), OrgRemaps(src), "ID_PARTNER,ID,PARTNER"));
            return;
          }
          if (KeyNamesNoRow(code)) {
            // Partners are found by their codes: without one it would merge into any
            // main partner without a code, or come in anew with every play. One main gave
            // the station is its row of the key it was given under.
            if (!SettleEmptyKey()) ImportTable().RefuseRecord(CZ("partner nemá kód"));
            return;
          }
          if (!FindNatural(code)) {
            pending_natural_key_ = code;
            return;
          }
          OpenSearchByCode("PARTNER", "PARTNER", "ID_PARTNER", code);
          StandardOutcome(MergeRow(src, SearchSet(), OrgRemaps(src), "ID_PARTNER,ID"));
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      });
}

// Main's row of the station row's key is the row its natural key found: one under the same
// partner, or, where the natural key is a code of its own (code_column; "" a key within
// the partner), one of that code, which the station moved to the partner given.
std::function<bool(TDataSet*)> TMeldrun::SameOrMoved(const Variant& partner, const AnsiString& code_column) {
  return [this, partner, code_column](TDataSet* main_row) {
    if (SameParent("ID_PARTNER", partner)(main_row)) return true;
    if (code_column.empty() || partner.IsNull() || partner.IsEmpty()) return false;
    TDataSet* src = ImportTable().ActiveSource();
    TField* own = main_row->FindField(code_column);
    TField* station = src == nullptr ? nullptr : src->FindField(code_column);
    return own != nullptr && station != nullptr && !KeyWithoutBlanks(station->AsString()).empty() &&
           KeyWithoutBlanks(own->AsString()) == KeyWithoutBlanks(station->AsString());
  };
}

void TMeldrun::PlayPartnerKontakt() {
  TStepConfig c{"PARTNER_KONTAKT", "Kontakt na partnera",
                "select PA.PARTNER, PAK.* from PARTNER_KONTAKT PAK, PARTNER PA where PAK.ID_PARTNER=PA.ID_PARTNER and "
                "PAK.ST is not NULL",
                "GEN_PARTNER_KONTAKT", "ID_PARTNER_KONTAKT"};
  PlayPartnerDetail(c,
                    "select snvl(PAKO.PARTNER_KONTAKT, '')||snvl(PA.PARTNER, '') as PARTNER_KONTAKT from "
                    "PARTNER_KONTAKT PAKO, PARTNER PA where PAKO.ID_PARTNER=PA.ID_PARTNER",
                    [](TDataSet* src) { return KeyPart(src, "PARTNER_KONTAKT") + KeyPart(src, "PARTNER"); });
}

void TMeldrun::PlayPartnerBanka() {
  TStepConfig c{"PARTNER_BANKA", "Účet partnera",
                "select PA.PARTNER, PAB.* from PARTNER_BANKA PAB, PARTNER PA where PAB.ID_PARTNER=PA.ID_PARTNER and "
                "PAB.ST is not NULL",
                "GEN_PARTNER_BANKA", "ID_PARTNER_BANKA"};
  PlayPartnerDetail(c, "select PARTNER_BANKA from PARTNER_BANKA",
                    [](TDataSet* src) { return Text(src, "PARTNER_BANKA"); });
}

void TMeldrun::PlayPartnerDetail(const TStepConfig& c, const AnsiString& lookup_sql,
                                 const std::function<AnsiString(TDataSet*)>& key_of) {
  // A contact is named within its partner; an account by its number alone (the column
  // of the table's name).
  const bool by_code_alone = !AnsiSameText(c.Table, "PARTNER_KONTAKT");
  RunWatchedStep(
      c,
      [this, c, lookup_sql] {
        KeyLookup().SetQuery(c.Table, lookup_sql);
        SetSharedQuery(TargetLookup(), "PARTNER", kPartnerLookup, "PARTNER");
      },
      [this, c, key_of, by_code_alone](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, c.KeyField)) {
          const AnsiString key = key_of(src);
          // A contact is named within its partner: a partner without a code names none.
          if (by_code_alone ? !FindNatural(key) : !FindNaturalUnder(Text(src, "PARTNER"), key)) {
            // A row main gave the station, which the station moved to another partner
            // or renamed, is main's row of the key it was given under (its natural key
            // now names no main row): merged there, column by column.
            if (ImportTable().RowDecided()) return;
            if (const Variant partner = PartnerKey(src);
                !partner.IsNull() && GivenRowEdit(src, c.KeyField) &&
                MergeStationEdit(src, c.KeyField, nullptr, "", "PARTNER", {{"ID_PARTNER", partner}}))
              return;
            pending_natural_key_ = key;
          } else if (const Variant partner = PartnerKey(src);
                     !MergeStationEdit(src, c.KeyField, SameOrMoved(partner, by_code_alone ? c.Table : ""), "",
                                       "PARTNER", {{"ID_PARTNER", partner}})) {
            ImportTable().SkipRecord(true);
          }
        } else if (Is(field, "ID_PARTNER")) {
          PartnerByCode(field, src, TargetLookup());
        } else {
          handled = false;
        }
      });
}

void TMeldrun::PlayFarma() {
  // A new farm keeps its code (the copy fills it) and gets a new key. Its cadastral area
  // is read with its code: main has the area under a key of its own.
  TStepConfig c{"FARMA", "Farma",
                "select PA.PARTNER, K.KATASTR as KATASTR_KOD, FA.* from FARMA FA join PARTNER PA on "
                "FA.ID_PARTNER=PA.ID_PARTNER left join KATASTR K on K.ID_KATASTR = FA.ID_KATASTR where FA.ST is not "
                "NULL",
                "GEN_FARMA", "ID_FARMA"};
  // The farm's area as main has it: none as the station says none (Null, -1), -1 for an
  // area the station lacks or cannot name, the area main gave the station under the code
  // the farm names (whatever main calls it now), main's key of the area's code, or nothing
  // when main does not have the area yet (it plays after the farms: a new farm takes it
  // once the areas are played, see PlayKatastr).
  auto area = [this](TDataSet* src) -> std::optional<Variant> {
    TField* own = src->FieldByName("ID_KATASTR");
    if (own->IsNull() || own->AsInteger() <= 0) return own->AsVariant();
    const AnsiString code = Text(src, "KATASTR_KOD");
    if (code.empty()) return Variant(int32_t{-1});
    if (const Variant given = GivenCodeParent(src, "KATASTR", code); !given.IsNull()) return given;
    if (Lookup1().Find(code)) return Variant(Lookup1().GetValue(1));
    return std::nullopt;
  };
  RunWatchedStep(
      c,
      [this] {
        KeyLookup().SetQuery("FARMA", "select FARMA from FARMA");
        SetSharedQuery(TargetLookup(), "PARTNER", kPartnerLookup, "PARTNER");
        SetSharedQuery(Lookup1(), "KATASTR", "select KATASTR, ID_KATASTR from KATASTR", "KATASTR");
      },
      [this, area](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "FARMA")) {
          const AnsiString key = Text(src, "FARMA");
          const bool found = FindNatural(key);
          if (!found && ImportTable().RowDecided()) return;
          // A farm main gave the station, renamed by it (moved to another partner or
          // not), is main's row of the key it was given under.
          const Variant partner = PartnerKey(src);
          const bool given = !found && !partner.IsNull() && GivenRowEdit(src, "ID_FARMA");
          if (found || given) {
            std::map<AnsiString, Variant> overrides{{"ID_PARTNER", partner}};
            AnsiString excluded = "PARTNER,KATASTR_KOD";
            // An area main does not have yet is given to main's farm once the areas are
            // played.
            const auto a = area(src);
            if (a) {
              overrides["ID_KATASTR"] = *a;
            } else {
              excluded += ",ID_KATASTR";
            }
            if (!MergeStationEdit(src, "ID_FARMA", found ? SameOrMoved(partner, "FARMA") : nullptr, OrgRemaps(src),
                                  excluded, overrides)) {
              if (found) {
                ImportTable().SkipRecord(true);
              } else {
                pending_natural_key_ = key;
                handled = false;
              }
            } else if (!a) {
              farms_awaiting_area_.emplace_back(KeyOf(src, "ID_FARMA"), Text(src, "KATASTR_KOD"));
            }
          } else {
            pending_natural_key_ = key;
            handled = false;
          }
        } else if (Is(field, "ID_PARTNER")) {
          PartnerByCode(field, src, TargetLookup());
        } else if (Is(field, "ID_KATASTR")) {
          if (const auto a = area(src)) {
            field->SetAsVariant(*a);
          } else {
            field->SetAsInteger(-1);
            farm_area_pending_ = Text(src, "KATASTR_KOD");
          }
        } else if (Is(field, "ID_FARMA")) {
          farm_area_pending_.clear();  // a new row
        } else {
          handled = false;
        }
      },
      [this](TDataSet* d) {
        if (farm_area_pending_.empty()) return;
        farms_awaiting_area_.emplace_back(d->FieldByName("ID_FARMA")->AsInteger(), farm_area_pending_);
        farm_area_pending_.clear();
      });
  farm_area_pending_.clear();
}

void TMeldrun::GiveFarmsTheirAreas() {
  for (const auto& [farm, code] : farms_awaiting_area_) {
    const Variant area = dm_.SelectDst("select min(ID_KATASTR) from KATASTR where KATASTR = " + Sql(code));
    if (area.IsNull() || area.IsEmpty()) continue;  // the area did not arrive: the farm names none
    dm_.ExecDst(Format("update FARMA set ID_KATASTR = %d where ID_FARMA = %d", {area.AsInteger(), farm}));
  }
  farms_awaiting_area_.clear();
}

// --- Patients --------------------------------------------------------------------------

void TMeldrun::PlayPacient() {
  step_default_cases_.clear();
  step_refused_default_cases_.clear();
  TStepConfig c{"PACIENT", "Pacient",
                "select PA.PARTNER, PAC.* from PARTNER PA, PACIENT PAC where PAC.ID_PARTNER=PA.ID_PARTNER and PAC.ST is "
                "not NULL",
                "GEN_PACIENT", "ID_PACIENT", true};
  c.FieldMap = {"ID=ID_PACIENT"};
  c.Excluded = "ID_PARTNER";
  RunWatchedStep(
      c,
      [this] {
        KeyLookup().SetQuery("PACIENT", "select PACIENT from PACIENT");
        ReadMainKeys("PACIENT", "PACIENT", "ID_PACIENT");
        SetSharedQuery(TargetLookup(), "PARTNER", kPartnerLookup, "PARTNER");
        Lookup2().SetQuery("KATEGORIE_PACIENTA",
                           "select KATEGORIE_PACIENTA, ID_KATEGORIE_PACIENTA from KATEGORIE_PACIENTA where "
                           "ID_PREDEK=-1");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PACIENT")) {
          const AnsiString code = Text(src, "PACIENT");
          if (HeldRename("PACIENT", src->FieldByName("ID_PACIENT")->AsInteger())) {
            // Logged and held before the steps.
            ImportTable().SkipRecord(false);
            return;
          }
          // A patient main gave the station whose code main alone emptied since: its edit
          // plays into main's row of its key, which keeps main's code.
          const int32_t emptied = MainEmptiedCode(src, "PACIENT", "ID_PACIENT", "PACIENT");
          if (emptied < 0) return;
          if (emptied > 0) {
            OpenSearchByKey("select * from PACIENT where ID_PACIENT=", Variant(emptied));
          } else {
            if (KeyNamesNoRow(code)) {
              // Patients are found by their codes: one without a code is not written (main
              // keeps no patient without a code), it is refused and stays marked. One main
              // gave the station is its row of the key it was given under.
              std::map<AnsiString, Variant> keys;
              if (const Variant owner = PartnerKey(src); !owner.IsNull()) keys["ID_PARTNER"] = owner;
              keys["ID_DRUH"] =
                  FindCode(Lookup2(), Text(src, "DRUH")) ? Variant(Lookup2().GetValue(1)) : Variant::MakeNull();
              if (!SettleEmptyKey("", keys, "ID_TABLE_STATUS")) ImportTable().RefuseRecord(CZ("pacient nemá kód"));
              return;
            }
            if (!FindNatural(code)) {
              pending_natural_key_ = code;
              return;
            }
            OpenSearchByCode("PACIENT", "PACIENT", "ID_PACIENT", code);
          }
          // The main patient keeps its default case. Its owner is main's partner of the
          // station owner's code; an owner main does not know leaves main's as it is: the
          // station's key of a partner is never written into main. Its species key is read
          // from its species name and follows it: main's where the name stays main's, else
          // the main root category of the station's name (none for a name main does not
          // know, as a new patient gets), so that the row never names two species.
          AnsiString excluded = emptied > 0 ? "ID_PACIENT,ID,ID_TABLE_STATUS,PACIENT" : "ID_PACIENT,ID,ID_TABLE_STATUS";
          std::map<AnsiString, Variant> keys;
          if (const Variant owner = PartnerKey(src); !owner.IsNull()) {
            keys["ID_PARTNER"] = owner;
          } else if (MovedToPartnerNotArrived(src)) {
            // It follows its owner: it waits with it, never keeps main's owner unsaid.
            RefuseMissingParent("PARTNER", Text(src, "PARTNER"));
            return;
          } else {
            excluded += ",ID_PARTNER";
          }
          keys["ID_DRUH"] = FindCode(Lookup2(), Text(src, "DRUH")) ? Variant(Lookup2().GetValue(1)) : Variant::MakeNull();
          StandardOutcome(MergeRow(src, SearchSet(), OrgRemaps(src), excluded, keys, {{"ID_DRUH", "DRUH"}}));
          // A patient written in an earlier round while main refused its default case
          // (its mark kept for that) gets the case now. Main's default cases are read once
          // for the step (PRIPAD has no index on its patient); those the step writes are
          // kept aside.
          if (!SearchSet()->IsEmpty()) {
            const int32_t main_patient = SearchSet()->FieldByName("ID_PACIENT")->AsInteger();
            std::vector<Variant> cases;
            dm_.SelectKeyedAll(false, "select ID_PACIENT, ID_PRIPAD from PRIPAD where AKTIVNI = 'O'",
                               {Variant(main_patient)}, cases);
            AnsiString failure;
            if (cases.empty() && step_default_cases_.count(main_patient) == 0 &&
                !WriteDefaultCase(main_patient, src, failure)) {
              step_refused_default_cases_.insert(AnsiString(KeyWithoutBlanks(Text(src, "PACIENT"))));
              ImportTable().LogRefused("PRIPAD", src, failure);
              HoldRow("PACIENT", src);
            }
          }
        } else if (Is(field, "ID_PARTNER")) {
          PartnerByCode(field, src, TargetLookup());
        } else if (Is(field, "ID_DRUH")) {
          if (FindCode(Lookup2(), Text(src, "DRUH"))) {
            field->SetAsVariant(Lookup2().GetValue(1));
          } else {
            field->Clear();
          }
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      },
      [this](TDataSet* d) {
        const int32_t key = d->FieldByName("ID_PACIENT")->AsInteger();
        TField* code = d->FieldByName("PACIENT");
        if (code->IsNull() || code->AsString().empty()) return;
        // The posted row's own key: a code the main database holds twice must not give
        // the case to the other patient.
        AnsiString failure;
        // Told by the copy in the row's line; the row keeps its mark, and a later round
        // writes the case.
        if (!WriteDefaultCase(key, d, failure)) {
          step_refused_default_cases_.insert(AnsiString(KeyWithoutBlanks(code->AsString())));
          throw Exception(failure);
        }
      });
}

bool TMeldrun::WriteDefaultCase(int32_t patient, TDataSet* row, AnsiString& failure) {
  // The case's key is drawn from its generator first (as the table's trigger would draw
  // it), so that no search for the case is needed.
  const auto value = [row](const char* name) {
    TField* f = row->FindField(name);
    return f == nullptr || f->IsNull() ? Variant::MakeNull() : f->AsVariant();
  };
  try {
    const Variant case_key = dm_.SelectPrepared(false, "select gen_id(GEN_PRIPAD, 1) from rdb$database");
    // One statement for the step, its values as parameters.
    dm_.ExecPrepared(false,
                     "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, ID_ZALOZIL, ID_MODIFIKOVAL, PRIPAD, AKTIVNI, "
                     "HOSPITALIZACE, ZALOZENI_ZAZNAMU, POSLEDNI_MODIFIKACE, ST) values(:P0, :P1, :P2, :P3, " +
                         Sql(CZ("Nezařazené návštěvy")) + ", 'O', 'N', :P4, :P5, 'I')",
                     {Variant(case_key.AsInteger()), Variant(patient), value("ID_ZALOZIL"), value("ID_MODIFIKOVAL"),
                      value("ZALOZENI_ZAZNAMU"), value("POSLEDNI_MODIFIKACE")});
    PatientCases().Add(IntToStr(patient) + "|" + IntToStr(case_key.AsInteger()));
    step_default_cases_.insert(patient);
    return true;
  } catch (const Exception& e) {
    failure = CZ("výchozí případ pacienta nezapsán: ") + RefusalReason(e.Message(), true);
    return false;
  }
}

// --- Deposits --------------------------------------------------------------------------

// The amounts enter the natural keys as the database casts them: a cast wide enough for
// every NUMERIC(15,2), so that 100,000.00 and more are found as well.
void TMeldrun::PlayPartnerZaloha() {
  TStepConfig c{"PARTNER_ZALOHA", "Přijatá záloha",
                "select PA.PARTNER, cast(PAZ.CASTKA as varchar(20)) as CASTKA_KEY, PAZ.* from PARTNER_ZALOHA PAZ join "
                "PARTNER PA on (PAZ.ID_PARTNER = PA.ID_PARTNER) where (PAZ.ST is not NULL)",
                "GEN_PARTNER_ZALOHA", "ID_PARTNER_ZALOHA", true, "ID_PARTNER_ZALOHA_NEW"};
  RunWatchedStep(
      c,
      [this] {
        KeyLookup().SetQuery("PARTNER_ZALOHA",
                             "select snvl(P.PARTNER, '') || '\\' || snvl(cast(PZ.CASTKA as varchar(20)), '') || '\\' || "
                             "DATETOSTR(PZ.DATUM, '%d.%m.%Y') as PARTNER_ZALOHA, PZ.ID_PARTNER_ZALOHA from PARTNER P, "
                             "PARTNER_ZALOHA PZ where (PZ.ID_PARTNER = P.ID_PARTNER) ");
        SetSharedQuery(TargetLookup(), "PARTNER", kPartnerLookup, "PARTNER");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PARTNER_ZALOHA")) {
          const AnsiString key =
              KeyPart(src, "PARTNER") + "\\" + KeyPart(src, "CASTKA_KEY") + "\\" + DayText(src, "DATUM");
          // A deposit is named within its partner: a partner without a code names none.
          const bool no_partner = KeyNamesNoRow(Text(src, "PARTNER"));
          const bool in_main = !no_partner && KeyLookup().Find(key);
          if (!in_main && (no_partner || StepKey(key) == 0)) {
            // The amount or day one side corrected in a deposit main gave the station.
            const Variant partner = PartnerKey(src);
            int32_t merged = -1;
            if (!PlayGivenRowKeyChange(src, "ID_PARTNER_ZALOHA", OrgRemaps(src),
                                       "ID_PARTNER_ZALOHA_NEW", {{"ID_PARTNER", partner}}, &merged)) {
              pending_natural_key_ = key;
            } else if (merged > 0) {
              MapToMain("PARTNER_ZALOHA", "ID_PARTNER_ZALOHA", src, src->FieldByName("ID_PARTNER_ZALOHA")->AsInteger(),
                        "ID_PARTNER_ZALOHA_NEW");
            }
            return;
          }
          // The main row the natural key matched, whatever key it has.
          const int32_t main_key = in_main ? KeyLookup().GetValue(1).AsInteger() : StepKey(key);
          const Variant partner = ParentByCode(TargetLookup(), src, "PARTNER", Text(src, "PARTNER"));
          if (partner.IsNull()) {
            RefuseMissingParent("PARTNER", Text(src, "PARTNER"));
            return;
          }
          OpenSearchByKey("select * from PARTNER_ZALOHA where ID_PARTNER_ZALOHA = ", Variant(main_key));
          const int32_t r = MergeRow(src, SearchSet(), OrgRemaps(src), "ID_PARTNER_ZALOHA,ID_PARTNER_ZALOHA_NEW",
                                     {{"ID_PARTNER", partner}});
          StandardOutcome(r);
          if (r != 0) MapToMain("PARTNER_ZALOHA", "ID_PARTNER_ZALOHA", src, main_key, "ID_PARTNER_ZALOHA_NEW");
        } else if (Is(field, "ID_PARTNER")) {
          PartnerByCode(field, src, TargetLookup());
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      });
}

void TMeldrun::PlayPartnerZalohaCerpani() {
  TStepConfig c{"PARTNER_ZALOHA_CERPANI", "Použití záloh k platbám",
                "select PZ.CASTKA as ZALOHA, cast(PZ.CASTKA as varchar(20)) as ZALOHA_KEY, PZ.ID_PARTNER_ZALOHA_NEW, "
                "PZC.* from PARTNER_ZALOHA_CERPANI PZC join PARTNER_ZALOHA PZ on (PZC.ID_PARTNER_ZALOHA = "
                "PZ.ID_PARTNER_ZALOHA) where (PZC.ST is not NULL)",
                "GEN_PARTNER_ZALOHA_CERPANI", "ID_PARTNER_ZALOHA_CERPANI", true};
  // The deposit: its new key from this run, else its station key when a main deposit has it.
  // A deposit still marked at the station has not arrived: main's deposit of that key is
  // another one (main and the stations draw keys alike), so the payment waits for its own.
  auto deposit = [this](TDataSet* src, Variant& value) {
    const AnsiString fresh = Text(src, "ID_PARTNER_ZALOHA_NEW");
    if (!fresh.empty() && TargetLookup().Find(fresh)) {
      value = TargetLookup().GetValue(0);
      return true;
    }
    const AnsiString own = Text(src, "ID_PARTNER_ZALOHA");
    if (!own.empty() && HeldAtStation("PARTNER_ZALOHA", "ID_PARTNER_ZALOHA", own)) return false;
    if (!own.empty() && TargetLookup().Find(own)) {
      value = TargetLookup().GetValue(0);
      return true;
    }
    return false;
  };
  RunWatchedStep(
      c,
      [this] {
        KeyLookup().SetQuery("PARTNER_ZALOHA_CERPANI",
                             "select snvl(PZC.DOKLAD, '') || '\\' || snvl(cast(PZ.CASTKA as varchar(20)), '') || '\\' "
                             "|| DATETOSTR(PZC.DATUM, '%d.%m.%Y') as PARTNER_ZALOHA_CERPANI, "
                             "PZC.ID_PARTNER_ZALOHA_CERPANI from PARTNER_ZALOHA PZ, PARTNER_ZALOHA_CERPANI PZC where "
                             "(PZ.ID_PARTNER_ZALOHA = PZC.ID_PARTNER_ZALOHA)");
        TargetLookup().SetQuery("ID_PARTNER_ZALOHA", "select ID_PARTNER_ZALOHA from PARTNER_ZALOHA");
      },
      [this, deposit](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PARTNER_ZALOHA_CERPANI")) {
          const AnsiString key =
              KeyPart(src, "DOKLAD") + "\\" + KeyPart(src, "ZALOHA_KEY") + "\\" + DayText(src, "DATUM");
          const bool in_main = KeyLookup().Find(key);
          if (!in_main && StepKey(key) == 0) {
            // The document or day one side corrected in a use main gave the station.
            Variant parent;
            if (!GivenRowEdit(src, "ID_PARTNER_ZALOHA_CERPANI") || !deposit(src, parent) ||
                !PlayGivenRowKeyChange(src, "ID_PARTNER_ZALOHA_CERPANI",
                                       OrgRemaps(src), "ZALOHA", {{"ID_PARTNER_ZALOHA", parent}}))
              pending_natural_key_ = key;
            return;
          }
          const int32_t main_key = in_main ? KeyLookup().GetValue(1).AsInteger() : StepKey(key);
          Variant parent;
          if (!deposit(src, parent)) {
            RefuseMissingParent("PARTNER_ZALOHA", Text(src, "ID_PARTNER_ZALOHA"));
            return;
          }
          OpenSearchByKey("select * from PARTNER_ZALOHA_CERPANI where ID_PARTNER_ZALOHA_CERPANI = ",
                          Variant(main_key));
          StandardOutcome(MergeRow(src, SearchSet(), OrgRemaps(src), "ID_PARTNER_ZALOHA_CERPANI,ZALOHA",
                                   {{"ID_PARTNER_ZALOHA", parent}}));
        } else if (Is(field, "ID_PARTNER_ZALOHA")) {
          Variant parent;
          if (deposit(src, parent)) {
            field->SetAsVariant(parent);
          } else {
            RefuseMissingParent("PARTNER_ZALOHA", Text(src, "ID_PARTNER_ZALOHA"));
          }
        } else if (!PlayOrgKey(field, src, handled)) {
          handled = false;
        }
      });
}

}  // namespace pelvar
