/*
 * Merges a station database's rows into the main database, one table after another, along a fixed
 * list of steps. Execute walks the list, lets a TPlayGate decide by option, cycle and version
 * whether a step runs, and clears the change marks of the step's tables afterwards. RunStep sets
 * up the shared import table for one target table and hooks in handlers for each field, each
 * posted row and each row that fails. A station row that matches a main row goes through MergeRow,
 * which settles column by column whose value stays. The main key of a row is written back to the
 * station's table and noted as a mapping, and later steps translate their references through it,
 * so parents have to play before their children. The key maps filled while a step runs are emptied
 * when RunStep starts the next one.
 */
#include "sync/Meldrun.h"

#include <cstdio>

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"

namespace pelvar {

namespace {

// The constructor calls this in its initialiser list, before any member exists, so a missing data
// module ends in an exception there instead of a null reference kept in dm_.
TDMMeldrun& DataModule() {
  TDMMeldrun* dm = DMMeldrun();
  if (dm == nullptr) throw Exception(CZ("Datový modul sehrávání neexistuje."));
  return *dm;
}

// A step with several option bits plays as soon as one of them is switched on: a step marked kZC
// runs when only pfCiselniky is set, because TPlayGate::Plays asks for any common bit.
constexpr uint8_t kZC = pfZaklad | pfCiselniky;
constexpr uint8_t kKC = pfKarty | pfCiselniky;
constexpr uint8_t kEC = pfExPartner | pfCiselniky;
using C = TPlayCycle;
using V = TVersionRule;
constexpr const char* kOrg = "organisation";
constexpr const char* kCodes = "code lists";
constexpr const char* kCases = "examinations, variants, templates, cases";
constexpr const char* kPartners = "partners and patients";
constexpr const char* kDocs = "documents and daily records";
constexpr const char* kDetails = "details, laboratory, images, sales";
constexpr const char* kCodes2 = "code lists II, reports, closing items";

// The key of a column in a map of upper-cased names: the name itself when upper-casing would
// leave it as it is (a name of capitals, digits and underscores), else its upper-cased copy
// in held.
const AnsiString& UpperName(const AnsiString& name, AnsiString& held) {
  // "ID_CENIK" passes the scan and comes back as the argument itself, without a copy, while
  // "Id_Cenik" is upper-cased into held. The reference returned may point at either argument, so
  // both must outlive its use.
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return held = AnsiUpperCase(name);
  return name;
}

// The text of a value: a text value's own, read in place; any other's in held.
std::string_view TextOf(const Variant& v, AnsiString& held) {
  // The view points into v or into held. A second call with the same held would overwrite the text
  // behind the first view, which is why CompareRows passes a separate string for each side.
  if (const AnsiString* text = v.StringIf()) return *text;
  held = v.AsString();
  return held;
}

// Entries are trimmed and compared without regard to case, so "ST, ID" holds both names. The name
// asked for is not trimmed.
bool InNameList(const TStringList& list, const AnsiString& name) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (AnsiSameText(TrimmedView(list.StringRef(i)), name)) return true;
  return false;
}

// A value as one line of the log: line breaks and tabs as blanks, a long text cut.
AnsiString OneLine(AnsiString text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  // The cut counts chars: a text of 200 stays whole, and one of 201 becomes its first 200 and
  // three dots.
  constexpr size_t kLongest = 200;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

// A column's value as the log names it: NAME='value' (one line) or NAME=NULL.
AnsiString LoggedValue(const AnsiString& name, TField* field) {
  // Null is written without quotes, so the log tells it apart from a text that happens to read
  // NULL.
  return name + "=" + (field->IsNull() ? AnsiString("NULL") : "'" + OneLine(field->AsString()) + "'");
}

bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo || t == ftFmtMemo;
}

// A value as a comparison with the row as given holds it: its text, none for Null.
std::optional<AnsiString> ValueText(const Variant& v) {
  // None stands for Null or Empty only. A text of length zero still counts as a value and
  // therefore differs from Null in the comparisons below.
  if (v.IsNull() || v.IsEmpty()) return std::nullopt;
  return v.AsString();
}

// Main's values that the station's row replaces, each named with main's value: the columns
// other than ST and those kept (skipped) that MainValueFate gives up to the station's. Every
// column by that one rule, also those whose station value the play-in decided (values on
// entry: a reference as main names the station's parent): those main changed alone (by
// base) go into values with main's value. A column derived from another (derived: column
// and the column it is read from) follows it: where that column keeps main's value, so does
// the derived one; where the station's replaces main's, the derived one is the station's.
AnsiString ReplacedMainValues(TDataSet* source, TDataSet* target, const TStringList& skipped,
                              std::map<AnsiString, Variant>& values, const TGivenRowValues* base, bool ignore_blanks,
                              const std::map<AnsiString, AnsiString>* derived) {
  // values is written inside the loop while station_value must go on reading what was decided
  // before it. Without the copy, a column just set back to main's value would be read as the
  // station's value, and a column derived from it would no longer see that main's value was kept.
  const std::map<AnsiString, Variant> decided = values;
  // The outer optional is empty when the station has no such column, and the column is then passed
  // over. The inner one is empty when the column exists and holds Null.
  const auto station_value = [&](const AnsiString& name) -> std::optional<std::optional<AnsiString>> {
    if (const auto d = decided.find(name); d != decided.end()) return ValueText(d->second);
    TField* s = source->FindField(name);
    if (s == nullptr) return std::nullopt;
    return s->IsNull() ? std::optional<AnsiString>() : std::optional<AnsiString>(s->AsString());
  };
  AnsiString replaced;
  for (int32_t i = 0; i < target->FieldCount(); ++i) {
    TField* t = target->Fields(i);
    const AnsiString name = AnsiUpperCase(t->FieldName());
    if (name == "ST" || InNameList(skipped, name)) continue;
    const auto station = station_value(name);
    if (!station) continue;
    bool follows_station = false;
    if (derived != nullptr) {
      if (const auto d = derived->find(name); d != derived->end()) {
        TField* from = target->FindField(d->second);
        const auto from_station = station_value(AnsiUpperCase(d->second));
        if (from != nullptr && from_station) {
          // MainValueFate answers kmvKeepMain only when it has a base, so without the row as given
          // no derived column is kept for main at this point.
          if (MainValueFate(from, *from_station, base, true) == kmvKeepMain) {
            values[name] = t->AsVariant();
            continue;
          }
          // The source column ends with the station's value. The derived column must not keep
          // main's value then, or the two would contradict each other in one row.
          follows_station = true;
        }
      }
    }
    // With "A" as given and "B" in main, a station value "A" puts main's "B" into values, and a
    // station value "C" leaves values alone and adds NAME='B' to the text for the log.
    switch (MainValueFate(t, *station, base, ignore_blanks)) {
      case kmvKeep: break;
      case kmvKeepMain:
        if (!follows_station) {
          values[name] = t->AsVariant();
          break;
        }
        // Main alone changed this derived column, but the column it is read from comes from the
        // station. The station's derived value wins, and main's is named in the log like any
        // replaced value.
        [[fallthrough]];
      case kmvReplaced: replaced += (replaced.empty() ? "" : ", ") + LoggedValue(name, t); break;
    }
  }
  return replaced;
}

}  // namespace

// --- The sequence -----------------------------------------------------------------------

std::span<const TPlayStepDef> TMeldrun::PlaySteps() {
  // The order is part of the logic. RemapForeignKey reads keys that earlier steps wrote back to
  // the station, so a table has to stand before the tables that refer to it, as ZARIZENI does
  // before ODDELENI. The array is static because PlaySteps returns a span over it, and the string
  // members are tested through their first character, so an unused one is "" and not a null
  // pointer.
  static const TPlayStepDef steps[] = {
      {1, "ZARIZENI", "Zařízení", pfOrgStruktura, C::First, V::Any, 0, "", false, kOrg,
       "ZARIZENI", "ID_ZARIZENI_NEW", &TMeldrun::PlayZarizeni},
      {2, "ZARIZENI_BANKA", "Banka zařízení", pfOrgStruktura, C::First, V::Any, 0, "ZARIZENI_BANKA",
       true, kOrg, "", "", &TMeldrun::PlayZarizeniBanka},
      {3, "CENIK", "Ceník", kKC, C::First, V::Any, 0, "CENIK", false, kCodes, "CENIK", "ID_CENIK_NEW",
       &TMeldrun::PlayCenik},
      {4, "ODDELENI", "Oddělení", pfOrgStruktura, C::First, V::Any, 0, "", false, kOrg, "ODDELENI",
       "ID_ODDELENI_NEW", &TMeldrun::PlayOddeleni},
      {5, "PRACOVISTE", "Pracoviště", pfOrgStruktura, C::First, V::Any, 0, "", false, kOrg,
       "PRACOVISTE", "ID_PRACOVISTE_NEW", &TMeldrun::PlayPracoviste},
      {6, "PRISTUPOVA_PRAVA", "Přístupová práva", pfOrgStruktura, C::First, V::Any, 0,
       "PRISTUPOVA_PRAVA", true, kOrg, "PRISTUPOVA_PRAVA", "ID_PRISTUPOVA_PRAVA_NEW",
       &TMeldrun::PlayPristupovaPrava},
      {7, "PRISTUP", "Úroveň práv k modulům", pfOrgStruktura, C::First, V::Any, 0, "PRISTUP", true,
       kOrg, "PRISTUP", "ID_PRISTUP_NEW", &TMeldrun::PlayPristup},
      {8, "UZIVATEL_NEW", "Uživatel", pfOrgStruktura, C::First, V::Any, 0, "", false, kOrg,
       "UZIVATEL_NEW", "ID_UZIVATEL_NEW", &TMeldrun::PlayUzivatel},
      {9, "PRACUZIV", "Uživatelé pracoviště", pfOrgStruktura, C::First, V::Any, 0, "", false, kOrg,
       "PRACUZIV", "ID_PRACUZIV_NEW", &TMeldrun::PlayPracUziv},
      {10, "PRISTUP_ORG_JEDNOTKA", "Práva k organizačním jednotkám ", pfOrgStruktura, C::First,
       V::Any, 0, "PRISTUP_ORG_JEDNOTKA", true, kOrg, "PRISTUP_ORG_JEDNOTKA",
       "ID_PRISTUP_ORG_JEDNOTKA_NEW", &TMeldrun::PlayPristupOrgJednotka},
      {11, "BANKA", "Banka", kEC, C::First, V::Any, 0, "BANKA", false, kCodes, "", "",
       &TMeldrun::PlayBanka},
      {12, "DIAGNOZA", "Diagnóza", kZC, C::First, V::Any, 0, "DIAGNOZA", false, kCodes, "", "",
       &TMeldrun::PlayDiagnoza},
      {13, "FRAZE", "Fráze", pfCiselniky, C::First, V::Any, 0, "FRAZE", false, kCodes, "", "",
       &TMeldrun::PlayFraze},
      {14, "HODNOCENI", "Hodnocení", kZC, C::First, V::Any, 0, "HODNOCENI", false, kCodes, "", "",
       &TMeldrun::PlayHodnoceni},
      {15, "MERNA_JEDNOTKA", "Měrná jednotka", kKC, C::First, V::Any, 0, "MERNA_JEDNOTKA", false,
       kCodes, "", "", &TMeldrun::PlayMernaJednotka},
      {16, "PSC", "Psč", kZC, C::First, V::Any, 0, "PSC", false, kCodes, "", "", &TMeldrun::PlayPsc},
      {17, "RECEPTAR", "Receptář", pfCiselniky, C::First, V::Any, 0, "RECEPTAR", false, kCodes, "",
       "", &TMeldrun::PlayReceptar},
      {18, "SKLAD", "Sklad", kKC, C::First, V::Any, 0, "SKLAD", false, kCodes, "", "",
       &TMeldrun::PlaySklad},
      {19, "POHLAVI", "Pohlaví", kZC, C::First, V::Any, 0, "POHLAVI", false, kCodes, "", "",
       &TMeldrun::PlayPohlavi},
      {20, "TEXT", "Text", pfCiselniky, C::First, V::Any, 0, "TEXT", false, kCodes, "", "",
       &TMeldrun::PlayText},
      {21, "TYP_USTAJENI", "Typ ustájení", kZC, C::First, V::Any, 0, "TYP_USTAJENI", false, kCodes,
       "", "", &TMeldrun::PlayTypUstajeni},
      {22, "PARTNER", "Partner", kZC, C::First, V::Any, 0, "PARTNER", false, kPartners, "", "", &TMeldrun::PlayPartner},
      {23, "PARTNER_KONTAKT", "Kontakt na partnera", pfExPartner, C::First, V::Any, 0,
       "PARTNER_KONTAKT", false, kPartners, "", "", &TMeldrun::PlayPartnerKontakt},
      {24, "PARTNER_BANKA", "Účet partnera", pfExPartner, C::First, V::Any, 0, "PARTNER_BANKA", false,
       kPartners, "", "", &TMeldrun::PlayPartnerBanka},
      {25, "FARMA", "Farma", kZC, C::First, V::Any, 0, "FARMA", false, kPartners, "", "", &TMeldrun::PlayFarma},
      {26, "KATASTR", "Katastr", kZC, C::First, V::Any, 0, "KATASTR", false, kCodes, "", "",
       &TMeldrun::PlayKatastr},
      {27, "KATEGORIE_PACIENTA", "Kategorie pacienta", kZC, C::First, V::Any, 0,
       "KATEGORIE_PACIENTA", false, kCodes, "", "", &TMeldrun::PlayKategoriePacienta},
      {28, "PACIENT", "Pacient", pfZaklad, C::First, V::Any, 0, "PACIENT", false, kPartners, "", "",
       &TMeldrun::PlayPacient},
      {29, "VYSETRENI_NA_VZTEKLINU", "Vyšetření na vzteklinu", pfExPacient, C::First, V::Any, 0,
       "VYSETRENI_NA_VZTEKLINU", false, kCases, "", "", &TMeldrun::PlayVysetreniVzteklina},
      {30, "VYSETRENI_NOVOTVARU_MZ", "VYSETRENI_NOVOTVARU_MZ", pfExPacient, C::First, V::Any, 0,
       "VYSETRENI_NOVOTVARU_MZ", false, kCases, "", "", &TMeldrun::PlayVysetreniNovotvar},
      {31, "VYSETRENI_HISTOLOGIE", "VYSETRENI_HISTOLOGIE", pfExPacient, C::First, V::Any, 0,
       "VYSETRENI_HISTOLOGIE", false, kCases, "", "", &TMeldrun::PlayVysetreniHistologie},
      {32, "REVERS", "REVERS", pfExPacient, C::First, V::Any, 0, "REVERS", false, kCases, "", "",
       &TMeldrun::PlayRevers},
      {33, "MEZINARODNI_OSVEDCENI", "MEZINARODNI_OSVEDCENI", pfExPacient, C::First, V::Any, 0,
       "MEZINARODNI_OSVEDCENI", false, kCases, "", "", &TMeldrun::PlayMezinarodniOsvedceni},
      {34, "PREMISTENI_ZVIRETE, PREMISTENI_ZVIRETE_ZVI", "PREMISTENI_ZVIRETE", pfExPacient, C::First,
       V::Any, 0, "PREMISTENI_ZVIRETE,PREMISTENI_ZVIRETE_ZVI", false, kCases, "", "", &TMeldrun::PlayPremisteni},
      {35, "VARIANTA", "Varianta", pfKarty, C::First, V::Any, 0, "VARIANTA", false, kCases, "", "",
       &TMeldrun::PlayVarianta},
      {36, "SABLONA_VYKONU", "Šablona výkonu", pfCiselniky, C::First, V::Any, 0, "SABLONA_VYKONU",
       false, kCases, "", "", &TMeldrun::PlaySablonaVykonu},
      {37, "SABLONA_VYKONU_POLOZKA", "Položka šablony výkonu", pfCiselniky, C::First, V::Any, 0,
       "SABLONA_VYKONU_POLOZKA", false, kCases, "", "", &TMeldrun::PlaySablonaVykonuPolozka},
      {38, "PRIPAD", "Případ", pfZaklad, C::First, V::Any, 0, "PRIPAD", false, kCases, "", "", &TMeldrun::PlayPripad},
      {39, "DOKLAD", "Doklad", pfDoklady, C::Every, V::Any, 0, "DOKLAD", false, kDocs, "", "", &TMeldrun::PlayDoklad},
      {40, "PARTNER_ZALOHA", "Přijatá záloha", pfExPartner, C::Every, V::Any, 0, "PARTNER_ZALOHA",
       false, kPartners, "", "", &TMeldrun::PlayPartnerZaloha},
      {41, "PARTNER_ZALOHA_CERPANI", "Použití záloh k platbám", pfExPartner, C::Every, V::Any, 0,
       "PARTNER_ZALOHA_CERPANI", false, kPartners, "", "", &TMeldrun::PlayPartnerZalohaCerpani},
      {42, "DENNI_ZAZNAM", "Denní záznam", pfZaklad, C::Every, V::Any, 0, "DENNI_ZAZNAM", false, kDocs,
       "", "", &TMeldrun::PlayDenniZaznam},
      {43, "DOKLAD_POLOZKA_FA, _PD, _SK, _UM, _BV", "DOKLAD_POLOZKA", pfDoklady, C::Every, V::Any, 0,
       "DOKLAD_POLOZKA_FA,DOKLAD_POLOZKA_PD,DOKLAD_POLOZKA_SK,DOKLAD_POLOZKA_UM,DOKLAD_POLOZKA_BV",
       false, kDocs, "", "", &TMeldrun::PlayDokladPolozka},
      {44, "DENNI_ZAZNAM_HODNOTA", "Trias", pfExPacient, C::Last, V::Any, 0, "DENNI_ZAZNAM_HODNOTA",
       false, kDocs, "", "", &TMeldrun::PlayDenniZaznamHodnota},
      {45, "DENNI_ZAZNAM_RECEPT", "Vydané recepty", pfExPacient, C::Last, V::Any, 0,
       "DENNI_ZAZNAM_RECEPT", false, kDocs, "", "", &TMeldrun::PlayDenniZaznamRecept},
      {46, "DENNI_ZAZNAM_OFTALMO", "DENNI_ZAZNAM_OFTALMO", pfZaklad, C::Last, V::Any, 0,
       "DENNI_ZAZNAM_OFTALMO", false, kDocs, "", "", &TMeldrun::PlayDenniZaznamOftalmo},
      {47, "DENNI_ZAZNAM_ORTOPED", "DENNI_ZAZNAM_ORTOPED", pfZaklad, C::Last, V::AtLeast, 200625,
       "DENNI_ZAZNAM_ORTOPED", false, kDocs, "", "", &TMeldrun::PlayDenniZaznamOrtoped},
      {48, "DENNI_ZAZNAM_STOMATO", "DENNI_ZAZNAM_STOMATO", pfZaklad, C::Last, V::Any, 0,
       "DENNI_ZAZNAM_STOMATO", false, kDocs, "", "", &TMeldrun::PlayDenniZaznamStomato},
      {49, "DENNI_ZAZNAM_MEKKE_TKANE", "DENNI_ZAZNAM_MEKKE_TKANE", pfZaklad, C::Last, V::Any, 0,
       "DENNI_ZAZNAM_MEKKE_TKANE", false, kDocs, "", "", &TMeldrun::PlayDenniZaznamMekkeTkane},
      {50, "DZS_ZUB", "Denní záznam zuby", pfZaklad, C::Last, V::Any, 0, "DZS_ZUB", false, kDocs, "",
       "", &TMeldrun::PlayDzsZub},
      {51, "DENNI_ZAZNAM_PLAZI", "DENNI_ZAZNAM_PLAZI", pfZaklad, C::Last, V::AtLeast, 200701,
       "DENNI_ZAZNAM_PLAZI", false, kDocs, "", "", &TMeldrun::PlayDenniZaznamPlazi},
      {52, "DENNI_ZAZNAM_DROBNI_SAVCI", "DENNI_ZAZNAM_DROBNI_SAVCI", pfZaklad, C::Last, V::AtLeast,
       200701, "DENNI_ZAZNAM_DROBNI_SAVCI", false, kDocs, "", "", &TMeldrun::PlayDenniZaznamDrobniSavci},
      {53, "KOPROLOGIE", "Vyšetření trusu", pfZaklad, C::Last, V::Any, 0, "KOPROLOGIE", false,
       kDetails, "", "", &TMeldrun::PlayKoprologie},
      {54, "SOUBOR", "Přiložené dokumenty", pfExPacient, C::Last, V::Any, 0, "SOUBOR", false,
       kDetails, "", "", &TMeldrun::PlaySoubor},
      {55, "VAKCINACE_ODCERVENI", "Vakcinace a odčervení", pfZaklad, C::Last, V::Any, 0,
       "VAKCINACE_ODCERVENI", false, kDetails, "", "", &TMeldrun::PlayVakcinaceOdcerveni},
      {56, "VARIANTA_SKLAD", "Skladové atributy", pfKarty, C::Last, V::Any, 0, "VARIANTA_SKLAD",
       false, kDetails, "", "", &TMeldrun::PlayVariantaSklad},
      {57, "VARIANTA_CENIK", "Ceny", pfKarty, C::Last, V::Any, 0, "VARIANTA_CENIK", false, kDetails,
       "", "", &TMeldrun::PlayVariantaCenik},
      {58, "VARIANTA_PARTNER", "Dodavatelské kódy", pfKarty, C::Last, V::Any, 0, "", false, kDetails,
       "", "", &TMeldrun::PlayVariantaPartner},
      {59, "POHLEDAVKA", "Pohledávka", pfDoklady, C::Last, V::Any, 0, "POHLEDAVKA", false, kDetails,
       "", "", &TMeldrun::PlayPohledavka},
      {60, "LABVH, LABVD", "LABVH", pfExPacient, C::Last, V::Any, 0, "LABVH,LABVD", false, kDetails,
       "", "", &TMeldrun::PlayLab},
      {61, "CESTA", "Kniha jízd", pfDoklady, C::Last, V::Any, 0, "CESTA", false, kDetails, "", "",
       &TMeldrun::PlayCesta},
      {62, "SKUPINA_OBRAZOVE_DOKUMENTACE", "Skupina obrazové dokumentace", pfExPacient, C::Last,
       V::Any, 0, "", false, kDetails, "", "", &TMeldrun::PlaySkupinaObrazoveDokumentace},
      {63, "OBRAZOVA_DOKUMENTACE", "Obrazová dokumentace", pfExPacient, C::Last, V::Any, 0,
       "OBRAZOVA_DOKUMENTACE", false, kDetails, "", "", &TMeldrun::PlayObrazovaDokumentace},
      {64, "ZADANKA", "Žádanka", pfExPacient, C::Last, V::Any, 0, "ZADANKA", false, kDetails, "", "",
       &TMeldrun::PlayZadanka},
      {65, "PRODEJKA", "Prodejka", pfKarty, C::Last, V::Any, 0, "PRODEJKA", false, kDetails, "", "",
       &TMeldrun::PlayProdejka},
      {66, "ORD_CINNOST", "ORD_CINNOST", pfCiselniky, C::Last, V::Any, 0, "", false, kCodes2, "", "",
       &TMeldrun::PlayOrdCinnost},
      {67, "CIL_CESTY", "CIL_CESTY", pfCiselniky, C::Last, V::Any, 0, "", false, kCodes2, "", "",
       &TMeldrun::PlayCilCesty},
      {68, "DODATEK", "Dodatek", pfExPacient, C::Last, V::Any, 0, "", false, kCodes2, "", "", &TMeldrun::PlayDodatek},
      {69, "FORMA_UHRADY", "FORMA_UHRADY", pfCiselniky, C::Last, V::Any, 0, "", false, kCodes2, "",
       "", &TMeldrun::PlayFormaUhrady},
      {70, "LABHODN", "LabHodn", pfCiselniky, C::Last, V::Any, 0, "", false, kCodes2, "", "", &TMeldrun::PlayLabHodn},
      {71, "LAB_VAZBY", "LabVazby", pfCiselniky, C::Last, V::Above, 200628, "LAB_VAZBY", false,
       kCodes2, "", "", &TMeldrun::PlayLabVazby},
      {72, "RTG_PROJEKCE", "RTG_PROJEKCE", pfCiselniky, C::Last, V::Any, 0, "RTG_PROJEKCE", false,
       kCodes2, "", "", &TMeldrun::PlayRtgProjekce},
      {73, "RTG_OBLAST", "RTG_OBLAST", pfCiselniky, C::Last, V::Any, 0, "RTG_OBLAST", false, kCodes2,
       "", "", &TMeldrun::PlayRtgOblast},
      {74, "VYROBCE", "VYROBCE", pfCiselniky, C::Last, V::Any, 0, "", false, kCodes2, "", "", &TMeldrun::PlayVyrobce},
      {75, "UMISTENI", "Umístění", pfCiselniky, C::Last, V::Any, 0, "", false, kCodes2, "", "",
       &TMeldrun::PlayUmisteni},
      {76, "OZNACENI_ZAZNAMU", "Označení záznamu", pfCiselniky, C::Last, V::Any, 0, "", false,
       kCodes2, "", "", &TMeldrun::PlayOznaceniZaznamu},
      {77, "ZPRAVA", "Zpráva", pfZaklad, C::Last, V::Any, 0, "ZPRAVA", false, kCodes2, "", "",
       &TMeldrun::PlayZprava},
      {78, "DOKLAD_POLOZKA_UZ", "Položka uzávěrky", pfDoklady, C::Last, V::AtLeast, 200701,
       "DOKLAD_POLOZKA_UZ", false, kCodes2, "", "", &TMeldrun::PlayDokladPolozkaUz},
  };
  return steps;
}

// The result is sixteen hex digits, a colon and the length in bytes, so a text of three bytes ends
// in ":3". MainValueFate compares it for equality with the digest held in the row as given. A
// change of the formula or the format would make every value held as a digest look changed.
AnsiString HeldValueDigest(const AnsiString& value) {
  // FNV-1a over the bytes, with the length: a digest, not a guard against a made-up value.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : value) {
    // Where char is signed, a byte above 127 would be sign-extended and set the upper bits of the
    // hash as well. The cast keeps the digest the same on every platform.
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ull;
  }
  // Sixteen hex digits, the colon, at most twenty digits of a 64-bit length and the closing zero
  // need 38 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%016llx:%zu", static_cast<unsigned long long>(hash), value.size());
  return AnsiString(text);
}

// Reduces the station's field to its text, or to none for Null, and leaves the decision to the
// overload below.
TMainValueFate MainValueFate(TField* main, TField* station, const TGivenRowValues* base, bool ignore_blanks) {
  return MainValueFate(main, station->IsNull() ? std::nullopt : std::optional<AnsiString>(station->AsString()), base,
                       ignore_blanks);
}

// Compares three states of one column: as the station was given it (base), as main has it now, and
// as the station sends it. kmvKeep asks nothing of the caller: the values agree, or only the
// station's change counts and is copied as usual. kmvKeepMain means main alone changed the value,
// and kmvReplaced that main's value gives way and has to be named. With "A" as given, main "A" and
// station "C" make kmvKeep, main "B" and station "A" kmvKeepMain, main "B" and station "C"
// kmvReplaced.
TMainValueFate MainValueFate(TField* main, const std::optional<AnsiString>& station, const TGivenRowValues* base,
                             bool ignore_blanks) {
  if (base == nullptr) {
    // Without a base nobody can tell who changed the value, so only equal or different remains.
    // The test for Null comes first because *station may be read only when it holds a text.
    if (main->IsNull() == !station.has_value() &&
        (main->IsNull() ||
         (ignore_blanks ? Trim(main->AsString()) == Trim(*station) : main->AsString() == *station)))
      return kmvKeep;
    return kmvReplaced;
  }
  const auto then = base->find(AnsiUpperCase(main->FieldName()));
  if (then == base->end()) return kmvKeep;  // not known as given: the station's value plays
  // Compared as the base holds the value: as text, or by its digest.
  const bool digest = then->second.Digest;
  // None stays none and is not digested, so Null can only equal Null, also in a column whose base
  // is a digest.
  const auto held = [digest](const std::optional<AnsiString>& text) {
    if (!text) return std::optional<AnsiString>();
    return std::optional<AnsiString>(digest ? HeldValueDigest(*text) : *text);
  };
  const std::optional<AnsiString> now = held(main->IsNull() ? std::nullopt : std::optional<AnsiString>(main->AsString()));
  if (now == then->second.Text) return kmvKeep;  // main did not change it
  const std::optional<AnsiString> from_station = held(station);
  if (from_station == then->second.Text) return kmvKeepMain;  // the station did not
  // Both sides changed the value. The same new value on both sides is no conflict and nothing gets
  // logged; otherwise the station's value replaces main's.
  return from_station == now ? kmvKeep : kmvReplaced;
}

// In a run of a single cycle, where CycleIndex is 0 and IsLastCycle holds, steps of all three
// kinds play. With more cycles a First step is over after cycle 0 and a Last step waits for the
// final one.
bool TPlayGate::CycleAllows(const TPlayStepDef& step) const {
  switch (step.Cycle) {
    case TPlayCycle::First: return CycleIndex == 0;
    case TPlayCycle::Every: return true;
    case TPlayCycle::Last: return IsLastCycle;
  }
  // Only a value outside the enumeration gets here, and a step with such a rule does not play.
  return false;
}

// LowestVersion equal to the step's version is enough for AtLeast but not for Above: 200701 lets
// step 51 play, while step 71 needs more than 200628, for instance 200629.
bool TPlayGate::VersionAllows(const TPlayStepDef& step) const {
  switch (step.Rule) {
    case TVersionRule::Any: return true;
    case TVersionRule::AtLeast: return LowestVersion >= step.Version;
    case TVersionRule::Above: return LowestVersion > step.Version;
  }
  return false;
}

bool TPlayGate::Plays(const TPlayStepDef& step) const {
  return (Flags & step.Flags) != 0 && CycleAllows(step) && VersionAllows(step);
}

// This is a separate question from Plays. A step with ClearAlways has its tables' marks cleared
// even when its option is off, but still only in its cycle and for a version it allows. A step
// without a routine or without a list of tables clears nothing.
bool TPlayGate::ClearsMarks(const TPlayStepDef& step) const {
  if (step.Play == nullptr || step.ClearedMarks[0] == '\0') return false;
  if (!CycleAllows(step) || !VersionAllows(step)) return false;
  return (Flags & step.Flags) != 0 || step.ClearAlways;
}

// --- The engine -------------------------------------------------------------------------

TMeldrun::TMeldrun()
    : TImport(DataModule().Src(), DataModule().Dst()),
      dm_(DataModule()),
      key_lookup_(std::make_unique<TQorLookupList>(dm_.Dst())),
      search_set_(dm_.IBDataSetDSearch()),
      patient_cases_(std::make_unique<TStringList>()),
      document_statuses_(std::make_unique<TStringList>()) {
  ReferenceDate = Date();
  ImportTable().Options = 2;
  // These look-up lists, like key_lookup_, read from main (Dst), so a hit in one of them is a row
  // main holds and not one of the station's.
  for (auto& l : lookups_) l = std::make_unique<TQorLookupList>(dm_.Dst());
  // Station texts arrive in main without their surrounding blanks, and the server finds a
  // text with trailing blanks equal to one without: a code is the same code whatever blanks
  // surround it, on either side.
  key_lookup_->SetBlanksIgnored(true);
  TargetLookup().SetBlanksIgnored(true);
  for (auto& l : lookups_) l->SetBlanksIgnored(true);
  // Read now, while no step holds a statement of the station open.
  if (dm_.KeepsMappings()) dm_.JournalKeyColumn("ZURNAL");
}

TMeldrun::~TMeldrun() {
  // A run that ended in an exception left its step's statements prepared.
  dm_.ReleasePrepared();
  // The handlers RunStep installs capture this. The import table belongs to the base class and
  // outlives this part of the object, so they are taken off before the members they use are gone.
  ImportTable().TargetTable()->AfterPost = nullptr;
  ImportTable().OnField = nullptr;
}

uint8_t TMeldrun::Flags() const {
  uint8_t f = 0;
  if (OrgStruktura) f |= pfOrgStruktura;
  if (Zaklad) f |= pfZaklad;
  if (ExPartner) f |= pfExPartner;
  if (ExPacient) f |= pfExPacient;
  if (Karty) f |= pfKarty;
  if (Doklady) f |= pfDoklady;
  if (Ciselniky) f |= pfCiselniky;
  return f;
}

// The gate is a copy of the options and the cycle state. Execute takes it once, so the steps of
// one cycle are all judged by the same values.
TPlayGate TMeldrun::Gate() const {
  return TPlayGate{Flags(), dm_.CycleIndex, dm_.IsLastCycle, dm_.LowestVersion};
}

// The order before the loop matters: the key columns must exist before a step reads or writes
// them, and main's edits must be read before MergeRow asks about them. What is handed to the data
// module here applies to this one cycle and is taken back after the loop.
void TMeldrun::Execute() {
  played_steps_.clear();
  not_played_steps_.clear();
  const TPlayGate gate = Gate();
  // The columns are added to the station's tables once, and the later cycles find them there.
  if (gate.CycleIndex == 0) PlayNewKeyColumns();
  if (FromDelivery) HarmoniseRenames();
  // Every cycle's steps merge rows (the last cycle's the detail tables): each names what
  // it replaces of main's edits.
  ReadMainEdits();
  // Rows in PlayedBefore count as edited by main. A merge into one of them then keeps or names
  // main's values instead of replacing them silently.
  main_edited_.insert(PlayedBefore.begin(), PlayedBefore.end());
  dm_.MemoryMergedRows.clear();
  dm_.HeldOverwritten.clear();
  dm_.GivenRows = FromDelivery ? Given : nullptr;
  // The data module gets a copy, so rows added to held_renames_ while the steps run do not reach
  // it in this cycle.
  dm_.HeldRenames = std::make_shared<const std::map<AnsiString, std::set<int32_t>>>(held_renames_);
  using TCodes = std::map<AnsiString, std::map<int32_t, AnsiString>>;
  // The pointer addresses Delivered->Keys but shares ownership of the whole Delivered object, so
  // the codes stay alive as long as the data module holds it.
  dm_.DeliveredCodes = FromDelivery && Delivered ? std::shared_ptr<const TCodes>(Delivered, &Delivered->Keys) : nullptr;
  dm_.MainEditedRows = main_edited_;
  dm_.GivenRowsHeld.clear();
  shared_rows_.clear();
  for (const TPlayStepDef& step : PlaySteps()) {
    // The lists of a table this step writes are read again by the steps after it.
    step_writes_ = WrittenTables(step);
    // This happens whether or not the step plays. Dropping rows that are still current costs only
    // another read, while keeping outdated ones would hide new main rows from the next look-up.
    std::erase_if(shared_rows_, [this](const auto& kept) { return step_writes_.count(kept.second.table) > 0; });
    if (gate.Plays(step)) {
      if (step.Play != nullptr) {
        (this->*step.Play)();
        played_steps_.push_back(step.Number);
      } else {
        // A step the gate lets through but that has no routine is recorded here. A step the gate
        // stops appears in neither list.
        not_played_steps_.push_back(step.Number);
      }
    }
    // The marks go only after the step has run. Unchanged takes a row with Null in ST for one the
    // station left alone, so clearing first would make the station's edits look like untouched
    // rows.
    if (gate.ClearsMarks(step)) {
      // The rows that did not arrive keep their marks (ClearChangeMarks leaves them out).
      TStringList tables;
      TDMMeldrun::SplitToList(&tables, step.ClearedMarks, ',');
      for (int32_t i = 0; i < tables.Count(); ++i) ClearChangeMarks(Trim(tables.Strings(i)));
    }
  }
  // Main's ID columns stay filled through the earlier cycles and are emptied only once the steps
  // of the last cycle have run.
  if (gate.IsLastCycle) {
    for (const char* table : {"PARTNER", "PACIENT", "VARIANTA", "PRIPAD", "DENNI_ZAZNAM", "DOKLAD",
                              "DOKLAD_POLOZKA_BV", "DOKLAD_POLOZKA_FA", "DOKLAD_POLOZKA_PD",
                              "DOKLAD_POLOZKA_SK", "DOKLAD_POLOZKA_UM"})
      ClearSourceIds(table);
    dm_.CommitBoth();
    Application()->ProcessMessages();
  }
  // The memory-table import's rows held for natural keys both sides changed go back to
  // the station under main's key (counted among the rows that did not arrive already).
  for (const auto& [table, rows] : dm_.GivenRowsHeld) held_rows_[table].insert(rows.begin(), rows.end());
  dm_.GivenRowsHeld.clear();
  for (const auto& [table, text] : dm_.HeldOverwritten) ImportTable().LogOverwritten(table, text);
  dm_.HeldOverwritten.clear();
  dm_.GivenRows.reset();
  dm_.HeldRenames.reset();
  dm_.MainEditedRows.clear();
  merged_rows_.insert(merged_rows_.end(), dm_.MemoryMergedRows.begin(), dm_.MemoryMergedRows.end());
  dm_.MemoryMergedRows.clear();
  // The steps only collect patients and document statuses. Both lists are worked off after the
  // loop, when the rows of all steps of this cycle are in main.
  if (patient_cases_->Count() > 0) {
    dm_.FixActiveCases(patient_cases_.get());
    patient_cases_->Clear();
    Application()->ProcessMessages();
  }
  if (document_statuses_->Count() > 0) ApplyDocumentStatuses();
}

std::set<AnsiString> TMeldrun::WrittenTables(const TPlayStepDef& step) {
  std::set<AnsiString> tables;
  // Both lists are needed. Step 43 shortens its tables to "_PD", "_SK" and so on, which match no
  // table, and its ClearedMarks carries the full names. The names are kept in capitals because
  // SetSharedQuery stores its table the same way.
  for (const char* list : {step.Tables, step.ClearedMarks}) {
    TStringList names;
    TDMMeldrun::SplitToList(&names, list, ',');
    for (int32_t i = 0; i < names.Count(); ++i) tables.insert(AnsiUpperCase(Trim(names.Strings(i))));
  }
  // Rows their rules write into other tables: a new patient's default case, the request
  // a daily record names.
  if (step.Play == &TMeldrun::PlayPacient) tables.insert("PRIPAD");
  if (step.Play == &TMeldrun::PlayZadanka) tables.insert("DENNI_ZAZNAM");
  return tables;
}

void TMeldrun::SetSharedQuery(TQorLookupList& list, const AnsiString& key_field, const AnsiString& sql,
                              const AnsiString& table) {
  // The list gets its query first and then, if an earlier step kept rows for exactly this key
  // field and SQL text, those rows in place of a read of its own. The texts are compared as they
  // stand, so a query spelled differently is read separately.
  list.SetQuery(key_field, sql);
  if (const auto kept = shared_rows_.find({key_field, sql}); kept != shared_rows_.end())
    list.UseRows(kept->second.rows);
  // The entry keeps a bare pointer to the list and is meant for the running step only. RunStep
  // empties sharing_lists_ before and after each step.
  sharing_lists_.push_back({&list, key_field, sql, AnsiUpperCase(table)});
}

void TMeldrun::KeepSharedRows() {
  for (const TSharedList& shared : sharing_lists_) {
    // Rows of a table this step writes were read before its inserts and may lack them, so they are
    // not passed on to later steps.
    if (step_writes_.count(shared.table) > 0) continue;
    // A list without rows to share returns null and is left out, so a later step with the same
    // query reads for itself.
    if (auto rows = shared.list->Rows()) shared_rows_[{shared.key_field, shared.sql}] = {shared.table, std::move(rows)};
  }
}

bool TMeldrun::TableExists(const AnsiString& table) {
  // The server keeps unquoted names in capitals in its system tables, so a name in lower case
  // would not be found without the conversion.
  const Variant n = dm_.SelectSrc("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = " +
                                  Sql(AnsiUpperCase(table)));
  return !n.IsNull() && n.AsInteger() > 0;
}

void TMeldrun::PlayNewKeyColumns() {
  // Whatever the options: the joins of later steps and finishing read these columns.
  for (const TPlayStepDef& step : PlaySteps()) {
    // The version is asked but neither the option nor the cycle. An option that is off still needs
    // its columns, while a table the station's version does not reach is left alone.
    if (step.NewKeyTable[0] == '\0' || !Gate().VersionAllows(step)) continue;
    // Altering a table the station's database lacks would fail and end the run.
    if (!TableExists(step.NewKeyTable)) continue;
    AddNewKeyColumns(step.NewKeyTable, step.NewKeyColumns);
  }
}

// --- Routines ----------------------------------------------------------------------------

bool TMeldrun::CompareRows(TDataSet* source, TDataSet* target, const AnsiString& excluded,
                           const std::map<AnsiString, Variant>* overrides) {
  // Returns true at the first column in which the rows differ. An entry in overrides stands for
  // the station's value, so the comparison is made with what CopyRowAndPost would write and not
  // with the raw station row.
  TStringList names;
  TDMMeldrun::SplitToList(&names, excluded, ',');
  for (int32_t i = 0; i < target->FieldCount(); ++i) {
    TField* t = target->Fields(i);
    const AnsiString& name = t->FieldName();
    if (AnsiSameText(name, "ST") || InNameList(names, name)) continue;
    if (t->DataType() == ftAutoInc) continue;
    Variant sv;
    // An empty map of values holds none of the names: the name is not upper-cased for it.
    AnsiString upper;
    // With no overrides the iterator is default-constructed and must not be compared with end().
    // The test further down repeats the same condition for that reason.
    const auto o = overrides && !overrides->empty() ? overrides->find(UpperName(name, upper))
                                                    : std::map<AnsiString, Variant>::const_iterator();
    if (overrides && !overrides->empty() && o != overrides->end()) {
      sv = o->second;
    } else {
      TField* s = source->FindField(name);
      // A column main has and the station lacks cannot differ. CopyRowAndPost leaves it as it is,
      // too.
      if (s == nullptr) continue;
      sv = s->AsVariant();
    }
    const Variant tv = t->AsVariant();
    // Null and Empty count as the same absence of a value. If only one side has a value the rows
    // differ, and if neither has one the column is settled without a conversion.
    const bool sn = sv.IsNull() || sv.IsEmpty();
    const bool tn = tv.IsNull() || tv.IsEmpty();
    if (sn != tn) return true;
    if (sn) continue;
    try {
      if (t->DataType() == ftFloat) {
        // Equal numbers have equal texts: only numbers that differ are compared as their
        // texts of four decimals, by the keys of those texts where both have one.
        const double sd = sv.AsDouble();
        const double td = tv.AsDouble();
        if (sd != td) {
          int64_t sk = 0, tk = 0;
          // The numeric keys are used when both numbers have one, otherwise the formatted texts
          // decide. 1.00001 and 1.00002 both become 1.0000 and count as equal, while 1.2 and 1.3
          // differ.
          if (FixedDecimalsKey(sd, 4, sk) && FixedDecimalsKey(td, 4, tk) ? sk != tk
                  : FormatFloat("0.0000", sd) != FormatFloat("0.0000", td))
            return true;
        }
      } else if (IsTextType(t->DataType())) {
        AnsiString sh, th;
        if (TrimmedView(TextOf(sv, sh)) != TrimmedView(TextOf(tv, th))) return true;
      } else if (!Variant::Equal(sv, tv)) {
        return true;
      }
    } catch (const std::exception&) {
      // A value that cannot be converted to the type of main's column counts as a difference, so
      // the row goes on to be written and is not passed over as equal.
      return true;
    }
  }
  return false;
}

bool TMeldrun::CopyRowAndPost(TDataSet* source, TDataSet* target, const AnsiString& excluded,
                              const std::map<AnsiString, Variant>* overrides) {
  // The excluded names and the overrides have to be those CompareRows was given. With other ones a
  // row would be judged by values that differ from the ones written.
  TStringList names;
  TDMMeldrun::SplitToList(&names, excluded, ',');
  target->Edit();
  try {
    for (int32_t i = 0; i < target->FieldCount(); ++i) {
      TField* t = target->Fields(i);
      const AnsiString& name = t->FieldName();
      // The change mark stays the main row's own.
      if (AnsiSameText(name, "ST") || InNameList(names, name)) continue;
      if (overrides && !overrides->empty()) {
        AnsiString upper;
        const auto o = overrides->find(UpperName(name, upper));
        if (o != overrides->end()) {
          // An override wins even where the station row has a column of the same name, so a
          // reference already translated to main's key is not overwritten with the station's own.
          t->SetAsVariant(o->second);
          continue;
        }
      }
      TField* s = source->FindField(name);
      if (s != nullptr) t->SetAsVariant(s->AsVariant());
    }
    target->Post();
  } catch (...) {
    // A failed assignment or post would leave the dataset in edit state. The edit is dropped so
    // that the dataset can be used for the next row, and the exception goes on to the caller.
    if (target->State() != dsBrowse) target->Cancel();
    throw;
  }
  return true;
}

// Merges the station's row into the main row target stands on. The result is 0 when there is no
// row to merge into, 2 when nothing differs and 1 when the row was written; StandardOutcome turns
// these into the fate of the station row. Values gather in one map in this order: the caller's
// overrides, derived columns, translated references and last the values of main that stay. The
// comparison and the copy both use that finished map.
int32_t TMeldrun::MergeRow(TDataSet* source, TDataSet* target, const AnsiString& remaps,
                           const AnsiString& excluded,
                           const std::map<AnsiString, Variant>& overrides,
                           const std::map<AnsiString, AnsiString>& derived) {
  if (!source->Active() || !target->Active() || target->IsEmpty()) return 0;
  std::map<AnsiString, Variant> values;
  // The later look-ups search this map by names in capitals, so an override passed in another
  // spelling would be missed if it were not converted here.
  for (const auto& [name, value] : overrides) values[AnsiUpperCase(name)] = value;
  std::map<AnsiString, AnsiString> derived_from;
  for (const auto& [column, from] : derived) {
    const AnsiString name = AnsiUpperCase(column);
    derived_from[name] = AnsiUpperCase(from);
    // The text it is read from stays main's: so does the column.
    TField* main_text = target->FindField(from);
    TField* station_text = source->FindField(from);
    TField* main_value = target->FindField(column);
    // Texts that differ only in surrounding blanks count as unchanged. Main's own derived value
    // goes into values, so this column can neither show a difference nor be overwritten.
    if (main_text != nullptr && station_text != nullptr && main_value != nullptr &&
        main_text->IsNull() == station_text->IsNull() &&
        (main_text->IsNull() || Trim(main_text->AsString()) == Trim(station_text->AsString())))
      values[name] = main_value->AsVariant();
  }
  merge_derived_ = derived_from.empty() ? nullptr : &derived_from;
  // merge_derived_ points at a local map. The guard resets it on every way out, exceptions
  // included, so no later call can follow a pointer into a map that is gone.
  struct TForget {
    const std::map<AnsiString, AnsiString>*& derived;
    ~TForget() { derived = nullptr; }
  } forget{merge_derived_};
  AnsiString kept = excluded;
  if (!remaps.empty()) {
    TStringList items;
    // Items are separated by bars, and each reads FIELD,TABLE,KEY_FIELD,OLD_KEY,COLUMN with the
    // last part optional. "ID_CENIK,CENIK,ID_CENIK,12" reads ID_CENIK_NEW of the station's CENIK
    // row 12 and, if it is filled, writes that value to ID_CENIK.
    TDMMeldrun::SplitToList(&items, remaps, '|');
    for (int32_t i = 0; i < items.Count(); ++i) {
      AnsiString item = items.Strings(i);
      const AnsiString field = TDMMeldrun::CutToken(item, ',');
      const AnsiString table = TDMMeldrun::CutToken(item, ',');
      const AnsiString key_field = TDMMeldrun::CutToken(item, ',');
      const AnsiString old_key = Trim(TDMMeldrun::CutToken(item, ','));
      const AnsiString column = TDMMeldrun::CutToken(item, ',');
      bool found = false;
      Variant value;
      if (!old_key.empty()) value = RemapForeignKey(table, key_field, StrToInt(old_key), found, column);
      // Only an item without an old key looks at the station's field. That separates a reference
      // the station cleared, which is cleared in main as well, from a parent whose main key is not
      // known, where main keeps its own.
      TField* from = old_key.empty() ? source->FindField(field) : nullptr;
      if (found && target->FindField(field) != nullptr) {
        values[AnsiUpperCase(field)] = value;
      } else if (from != nullptr && from->IsNull() && target->FindField(field) != nullptr) {
        // The station row names no parent (the station cleared the reference): the row
        // arrives as it stands, without it.
        values[AnsiUpperCase(field)] = Variant::MakeNull();
      } else {
        // No main key for the parent: the main row keeps its own reference.
        kept += "," + field;
      }
    }
  }
  // A row held until now names what it overwrites by the row main had when it was held.
  const auto main_row = MainRowKey(target);
  // This has to be read before KeepLaterEdits, which removes the row from released_. Read
  // afterwards it would be false, and main's replaced values would be named a second time below.
  const bool held_until_now = main_row && released_.count(*main_row) != 0;
  KeepLaterEdits(source, target, kept, values);
  // A row main changed since the station was given it: by the row as given, main's own
  // changes stay; without it, what the station's row replaces is named once the rows
  // differ.
  const std::optional<AnsiString> by_base =
      held_until_now ? std::nullopt : KeepMainEdits(source, target, kept, values);
  // The station row is main's row now, whether or not a value differs.
  NoteMainRow(ImportTable().TargetTable()->TableName(), source, target);
  // Main's kept values are already in values. If the station row differed only in columns that
  // main alone changed, the two now count as equal and nothing is written or logged.
  if (!CompareRows(source, target, kept, &values)) return 2;
  if (by_base) {
    if (!by_base->empty())
      ImportTable().LogOverwritten(
          MainRowKey(target)->first,
          Format(CZ("klíč %d: hlavní databáze záznam od posledního předání dat stanici změnila; údaje, které změnila "
                    "i stanice, nahradil záznam stanice (byly: %s); ostatní změny hlavní databáze zůstaly."),
                 {MainRowKey(target)->second, *by_base}));
  } else if (!held_until_now) {
    // It is called only for rows that differ, so a row that arrives unchanged leaves no line in
    // the log.
    NameMainEdits(source, target, kept, values);
  }
  CopyRowAndPost(source, target, kept, &values);
  {
    // Told to the wizard: a later station's merge into the same row overwrites this one.
    const AnsiString table = AnsiUpperCase(ImportTable().TargetTable()->TableName());
    // Without a known key column, or with Null in it, the merge still stands, but the row cannot
    // be reported as merged.
    const AnsiString& column = dm_.JournalKeyColumn(table);
    TField* key = column.empty() ? nullptr : target->FindField(column);
    if (key != nullptr && !key->IsNull()) merged_rows_.emplace_back(table, key->AsInteger());
  }
  return 1;
}

// The table name comes from the import table, since target may be the result of a search query.
// None is returned when the table has no known key column or its value is Null, and the callers
// then do nothing for main's edits.
std::optional<std::pair<AnsiString, int32_t>> TMeldrun::MainRowKey(TDataSet* target) {
  const AnsiString table = AnsiUpperCase(ImportTable().TargetTable()->TableName());
  const AnsiString& column = dm_.JournalKeyColumn(table);
  TField* key = column.empty() ? nullptr : target->FindField(column);
  if (key == nullptr || key->IsNull()) return std::nullopt;
  return std::make_pair(table, key->AsInteger());
}

std::optional<AnsiString> TMeldrun::KeepMainEdits(TDataSet* source, TDataSet* target, const AnsiString& kept,
                                                  std::map<AnsiString, Variant>& values) {
  // Each return of none from here on means that main's edits cannot be kept by comparison.
  // MergeRow then falls back on naming what the station's row replaces.
  if (main_edited_.empty() || !Given || !Given->GivenRow) return std::nullopt;
  const auto row = MainRowKey(target);
  if (!row || main_edited_.count(*row) == 0) return std::nullopt;
  // Only the row main gave the station has a state it was given (a row the station added
  // that matches main's by its natural key has none).
  TField* own = source->FindField(dm_.JournalKeyColumn(row->first));
  // The station's key must be main's key as well. If station row 40 matched main's row 57 by its
  // code, a comparison with the row given as 57 would take the differences of two separate rows
  // for edits.
  if (own == nullptr || own->IsNull() || own->AsInteger() != row->second || !Given->IsGiven(row->first, row->second))
    return std::nullopt;
  const std::shared_ptr<const TGivenRowValues> base = Given->GivenRow(row->first, row->second);
  if (!base) return std::nullopt;
  TStringList skipped;
  TDMMeldrun::SplitToList(&skipped, kept, ',');
  return ReplacedMainValues(source, target, skipped, values, base.get(), false, merge_derived_);
}

// Without a base MainValueFate never answers kmvKeepMain, so values leaves this call as it came
// in. The call only produces the log line.
void TMeldrun::NameMainEdits(TDataSet* source, TDataSet* target, const AnsiString& kept,
                             std::map<AnsiString, Variant>& values) {
  if (main_edited_.empty()) return;
  const auto row = MainRowKey(target);
  if (!row || main_edited_.count(*row) == 0) return;
  TStringList skipped;
  TDMMeldrun::SplitToList(&skipped, kept, ',');
  // Which of the columns that differ main changed cannot be told (the row as the station
  // was given it is not at hand): each is named with main's value.
  const AnsiString replaced = ReplacedMainValues(source, target, skipped, values, nullptr, false, merge_derived_);
  if (!replaced.empty())
    ImportTable().LogOverwritten(
        row->first, Format(CZ("klíč %d: hlavní databáze záznam od posledního předání dat stanici změnila; sehrál se "
                              "záznam stanice a nahradil tyto její údaje (byly: %s)."),
                           {row->second, replaced}));
}

// Deals with a row that was held back earlier and plays now. released_ maps it to the state the
// station was given, or to null where that state is not known. Each entry is used once: a second
// merge into the same row is treated like any other merge.
void TMeldrun::KeepLaterEdits(TDataSet* source, TDataSet* target, const AnsiString& kept,
                              std::map<AnsiString, Variant>& values) {
  if (released_.empty()) return;
  const auto row = MainRowKey(target);
  if (!row) return;
  const AnsiString& table = row->first;
  const auto released = released_.find(*row);
  if (released == released_.end()) return;
  TStringList skipped;
  TDMMeldrun::SplitToList(&skipped, kept, ',');
  // Blanks are ignored here, unlike in the other calls, so a text that differs only in surrounding
  // blanks is not listed as replaced.
  if (released->second == nullptr) {
    // No base: every value of main's the station's row replaces is named.
    const AnsiString replaced = ReplacedMainValues(source, target, skipped, values, nullptr, true, merge_derived_);
    if (!replaced.empty())
      ImportTable().LogOverwritten(
          table, Format(CZ("klíč %d: záznam, který byl držen na stanici, se sehrál; jak ho stanice dostala, průvodce "
                           "neuchoval (zadržela ho starší verze), proto nelze poznat, které údaje mezitím změnila "
                           "hlavní databáze: záznam stanice nahradil tyto její údaje (byly: %s)."),
                        {row->second, replaced}));
    // The entry goes even when nothing was replaced. row is a copy of the key, so table, which
    // refers to it, does not depend on the erased entry.
    released_.erase(released);
    return;
  }
  // A column main (or another station) changed while the row was held: main's value stays
  // where the station's is still the one main had then; where the station changed it too,
  // the station's wins and the log names what main's value was.
  const AnsiString lost = ReplacedMainValues(source, target, skipped, values, released->second, false, merge_derived_);
  if (!lost.empty())
    ImportTable().LogOverwritten(
        table, Format(CZ("klíč %d: záznam, který byl držen na stanici, se sehrál a přepsal údaje, které hlavní databáze "
                         "mezitím změnila (byly: %s); ostatní změny hlavní databáze zůstaly."),
                      {row->second, lost}));
  released_.erase(released);
}

// Records which main key a station row has, for example 12 to 57. Nothing is recorded when
// mappings are not kept, when the table has no key column, or when either side lacks the column or
// holds Null in it.
void TMeldrun::NoteMainRow(const AnsiString& table, TDataSet* source, TDataSet* main_row) {
  if (!dm_.KeepsMappings()) return;
  const AnsiString& column = dm_.JournalKeyColumn(table);
  if (column.empty()) return;
  TField* from = source->FindField(column);
  TField* to = main_row->FindField(column);
  if (from == nullptr || to == nullptr || from->IsNull() || to->IsNull()) return;
  dm_.AddIdMapping(AnsiUpperCase(table), IntToStr(from->AsInteger()), IntToStr(to->AsInteger()));
}

void TMeldrun::NoteMainKey(const AnsiString& table, const AnsiString& key_field, int32_t station_key,
                           int32_t main_key) {
  // Some callers pass a column that is not the table's own key. A mapping made from it would link
  // the wrong rows, so only the known key column is accepted.
  if (!dm_.KeepsMappings() || !AnsiSameText(dm_.JournalKeyColumn(table), key_field)) return;
  dm_.AddIdMapping(AnsiUpperCase(table), IntToStr(station_key), IntToStr(main_key));
}

void TMeldrun::AddNewKeyColumns(const AnsiString& table, const AnsiString& column_names) {
  ForgetRemaps();
  TStringList columns;
  TDMMeldrun::SplitToList(&columns, column_names, ',');
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const AnsiString column = Trim(columns.Strings(i));
    if (column.empty()) continue;
    const Variant n = dm_.SelectSrc(
        "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = " +
        Sql(AnsiUpperCase(table)) + " and RDB$FIELD_NAME = " + Sql(AnsiUpperCase(column)));
    // A column that exists already keeps its contents. That lets RunStep ask again for columns
    // PlayNewKeyColumns has added, without losing keys written meanwhile.
    if (!n.IsNull() && n.AsInteger() > 0) continue;
    // The new column starts as Null in each row, which RemapForeignKey reads as a row that has no
    // main key yet.
    dm_.ExecSrc(Format("alter table %s add %s integer", {table, column}));
  }
}

void TMeldrun::WriteBackNewKey(const AnsiString& table, const AnsiString& key_field,
                               const std::vector<int32_t>& new_keys, int32_t old_key,
                               const AnsiString& new_key_columns) {
  // Only one new key gives a plain pair of station key and main key. A row written to several main
  // keys has no single counterpart to note.
  if (new_keys.size() == 1) NoteMainKey(table, key_field, old_key, new_keys[0]);
  // RemapForeignKey may have remembered Null for this very key before the row arrived. Without
  // forgetting it, the children would go on being told that their parent has no main key.
  ForgetRemaps(table);
  AnsiString columns = new_key_columns;
  // Keys and columns are paired by position: {57, 58} with "A_NEW,B_NEW" writes 57 to the first
  // column and 58 to the second. The caller must name at least as many columns as it passes keys.
  for (int32_t key : new_keys) {
    const AnsiString column = TDMMeldrun::CutToken(columns, ',');
    dm_.ExecPrepared(true, Format("update %s set %s = :P0 where %s = :P1 ", {table, column, key_field}),
                     {Variant(key), Variant(old_key)});
  }
}

// False tells the caller that the field was left untouched and that a value may still have to come
// from elsewhere.
bool TMeldrun::SetFieldIfNotNull(TField* field, const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return false;
  field->SetAsVariant(value);
  return true;
}

// Creates the map on first use. The reference stays good until ForgetRemaps drops the table, so it
// must not be held across a write-back.
TMeldrun::TRemapKeys& TMeldrun::RemapKeys(const AnsiString& table, const AnsiString& column_pair) {
  return remapped_[AnsiUpperCase(table)][column_pair];
}

void TMeldrun::ForgetRemaps() {
  remap_spelled_.clear();
  remapped_.clear();
}

// remap_spelled_ holds pointers into remapped_ and does not group them by table, so all of it is
// cleared before the table's maps are erased. For other tables only the shortcut is lost, and
// their remembered keys stay.
void TMeldrun::ForgetRemaps(const AnsiString& table) {
  remap_spelled_.clear();
  remapped_.erase(AnsiUpperCase(table));
}

Variant TMeldrun::RemapForeignKey(const AnsiString& table, const AnsiString& key_field,
                                  int32_t old_key, bool& found, const AnsiString& column) {
  // The call's names are joined in a reused buffer that serves as the key of a shortcut to the
  // right map. The zero bytes keep "AB" with "C" apart from "A" with "BC".
  remap_spelling_.assign(table);
  remap_spelling_.push_back('\0');
  remap_spelling_.append(column);
  remap_spelling_.push_back('\0');
  remap_spelling_.append(key_field);
  auto spelled = remap_spelled_.find(std::string_view(remap_spelling_));
  if (spelled == remap_spelled_.end()) {
    // Without a column the key's own name with "_NEW" is read, so ID_CENIK gives ID_CENIK_NEW. The
    // map behind the shortcut is named in capitals, so calls that spell the same names differently
    // share one set of keys.
    const AnsiString read = column.empty() ? key_field + "_NEW" : column;
    TRemapKeys& keys = RemapKeys(table, AnsiUpperCase(read) + "|" + AnsiUpperCase(key_field));
    spelled = remap_spelled_.emplace(remap_spelling_, &keys).first;
  }
  TRemapKeys& known = *spelled->second;
  auto it = known.find(old_key);
  // Each station key is read once, and a Null or missing result is remembered as well. That is why
  // a write-back has to call ForgetRemaps.
  if (it == known.end()) {
    const AnsiString read = column.empty() ? key_field + "_NEW" : column;
    const AnsiString sql = Format("select %s from %s where %s = :P0", {read, table, key_field});
    it = known.emplace(old_key, dm_.SelectPrepared(true, sql, {Variant(old_key)})).first;
  }
  // A parent without a main key yields found == false together with an empty value. Callers must
  // look at found before they use the result.
  found = !(it->second.IsNull() || it->second.IsEmpty());
  return it->second;
}

namespace {
void ExecCommitted(TREZQuery* q, const AnsiString& sql) {
  TIB_Transaction* transaction = q->IB_Transaction();
  if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
  if (q->Active()) q->Close();
  q->SQL()->SetText(sql);
  q->ExecSQL();
  // The commit also covers whatever else this transaction had pending. A later error in the run
  // does not take the statement back.
  transaction->CommitRetaining();
  q->Close();
  // One such statement goes through a whole table: the window answers after each.
  Application()->ProcessMessages();
}
}  // namespace

// The station keeps the marks of rows that KeptMarksCondition names, so they come again next time.
// The brackets around both conditions matter, since an "or" inside one would otherwise escape the
// test on ST.
void TMeldrun::ClearChangeMarks(const AnsiString& table, const AnsiString& condition) {
  ForgetRemaps();
  AnsiString sql = "update " + table + " set ST=NULL where (ST is not NULL) ";
  if (!condition.empty()) sql += "and (" + condition + ") ";
  const AnsiString kept = KeptMarksCondition(table);
  if (!kept.empty()) sql += "and (" + kept + ") ";
  ExecCommitted(dm_.IBQuerySSearch(), sql);
  // Neither the caller's condition nor the one for kept rows applies to main: every mark in main's
  // table goes.
  ExecCommitted(dm_.IBQueryDSearch(), "update " + table + " set ST=NULL where not ST is NULL");
}

void TMeldrun::ClearSourceIds(const AnsiString& table) {
  ExecCommitted(dm_.IBQueryDSearch(), "update " + table + " set ID=NULL where not ID is NULL");
}

// RunStep gets here only after its cleanup has closed the look-up lists and taken off the
// handlers. When a step throws, this is not reached, so the failed step is not committed here.
void TMeldrun::FinishTable() {
  ForgetRemaps();
  dm_.ReleasePrepared();
  dm_.CommitBoth();
  key_lookup_->EndTransaction();
  TargetLookup().EndTransaction();
  for (auto& l : lookups_) l->EndTransaction();
}

void TMeldrun::ApplyDocumentStatuses() {
  for (int32_t i = 0; i < document_statuses_->Count(); ++i) {
    // Each line reads ID|STATUS_ID|STATUS, and CutToken takes the parts off its front one by one.
    // "120|3|X" sets status 3 with the text X on document 120.
    AnsiString line = document_statuses_->Strings(i);
    const AnsiString id = TDMMeldrun::CutToken(line, '|');
    const AnsiString status_id = TDMMeldrun::CutToken(line, '|');
    const AnsiString status = TDMMeldrun::CutToken(line, '|');
    // Numbers only where the statement takes numbers; the text quoted.
    dm_.ExecDst(Format("update doklad set id_table_status = %d, table_status = %s where (id_doklad = %d)",
                       {StrToInt(status_id), Sql(status), StrToInt(id)}));
  }
}

// --- The pattern of a play step ----------------------------------------------------------

void TMeldrun::RunStep(const TStepConfig& config, const std::function<void()>& prepare,
                       TImportFieldEvent handler) {
  // The sequence is fixed: clear what the last step left, let prepare set up the look-ups, add
  // mappings, defaults and key columns, install the handlers, and only then execute. Cleanup runs
  // on success and on failure alike, but FinishTable with its commit only on success.
  TImportTable& t = ImportTable();
  StartStep(CZ(config.Caption), 0);
  t.SetTargetTable(config.Table);
  t.ResetMapping();
  // These maps describe the rows written by one step. Left over from the step before, a code of
  // another table could pass for a row of this one.
  step_keys_.clear();
  step_key_uses_.clear();
  step_touched_.clear();
  pending_natural_key_.clear();
  sharing_lists_.clear();
  auto cleanup = [this, &t] {
    sharing_lists_.clear();
    key_lookup_->Close();
    TargetLookup().Close();
    for (auto& l : lookups_) l->Close();
    t.TargetTable()->AfterPost = nullptr;
    t.OnField = nullptr;
    t.OnRowFailed = nullptr;
  };
  try {
    if (prepare) prepare();
    for (const AnsiString& line : config.FieldMap) t.FieldMap().Add(line);
    for (const auto& [name, value] : config.Defaults) t.Defaults().Add(name, value);
    // The column is added before the source is set, so a source query that selects it finds it in
    // the table.
    if (!config.NewKeyColumn.empty()) AddNewKeyColumns(config.Table, config.NewKeyColumn);
    t.SetSource(config.Source);
    TREZTable* target = t.TargetTable();
    const AnsiString own_table = AnsiUpperCase(config.Table);
    // A step that names no key field is taken to use "ID_" and the table's name, so FRAZE gives
    // ID_FRAZE. This name serves only to recognise held rows; the step's own key field stays
    // empty.
    const AnsiString row_key = config.KeyField.empty() ? "ID_" + own_table : config.KeyField;
    t.OnField = [this, handler, target, own_table, row_key, &t](TField* field, TDataSet* source, bool& handled) {
      // The first field of the target marks the start of a new row. A natural key still pending
      // there belongs to a row that was never posted and must not be credited to this one.
      if (field == target->Fields(0)) {
        pending_natural_key_.clear();
        // A row held before the steps for its natural key (logged there) plays in no step.
        if (const auto held = held_renames_.find(own_table); held != held_renames_.end() && !held->second.empty()) {
          TField* key = source->FindField(row_key);
          if (key != nullptr && !key->IsNull() && held->second.count(key->AsInteger()) != 0) {
            t.SkipRecord(false);
            handled = true;
            return;
          }
        }
      }
      try {
        handler(field, source, handled);
      } catch (const EAmbiguousKey& e) {
        // A code main holds on several rows that differ only by blanks: the row is held
        // with the reason and counted among those that did not arrive, never guessed into
        // one of them.
        ImportTable().RefuseRecord(e.Message());
        // Counted with the rows held for their renamed keys, since this row, too, waits for
        // someone to settle its natural key.
        ++held_rename_count_;
        handled = true;
        return;
      }
      // A workplace, department, device or user reference that the step leaves to the
      // copy names the station's own row: one that did not arrive in main holds the row
      // back rather than letting it arrive with a key main does not hold, or that main
      // gives another row.
      if (!handled && !t.RowDecided()) SettleOrgReference(own_table, field, source, handled);
    };
    // Every row that does not arrive keeps its change mark at the station.
    t.OnRowFailed = [this, table = config.Table](TDataSet* source) { HoldRow(table, source); };
    t.SetRange(0, 0);
    // Copies for the handler below, which captures them by value and so does not depend on the
    // caller's config.
    const AnsiString key_field = config.KeyField;
    const AnsiString new_key_column = config.NewKeyColumn;
    const AnsiString table = config.Table;
    target->AfterPost = [this, key_field, new_key_column, table, &t](TDataSet* d) {
      TField* key = key_field.empty() ? nullptr : d->FindField(key_field);
      const int32_t new_key = key != nullptr ? key->AsInteger() : 0;
      // The natural key is noted only once the row is posted. A row that fails leaves no trace in
      // step_keys_, so a later row with the same code is not matched to something main does not
      // hold.
      if (!pending_natural_key_.empty()) {
        NoteStepKey(pending_natural_key_, new_key);
        step_touched_[pending_natural_key_].insert(new_key);
      }
      pending_natural_key_.clear();
      // Every written row: its station key and the key it has in main.
      NoteMainRow(table, t.ActiveSource(), d);
      // The station's row learns its main key at once, so rows that refer to it, later in this
      // step or in later ones, can be translated.
      if (!new_key_column.empty())
        WriteBackNewKey(table, key_field, {new_key}, KeyOf(t.ActiveSource(), key_field), new_key_column);
    };
    // With KeepKeyGenerator set, the generator already in place stays as it is.
    if (!config.KeepKeyGenerator) t.SetKeyGenerator(config.Generator, config.KeyField, config.MapIds);
    // A new main row never takes the station's change mark: main would hand it back to
    // every station with the delivery.
    t.Execute(config.Excluded.empty() ? AnsiString("ST") : config.Excluded + ",ST");
    HoldOrphans(config.Table);
    // This has to come before cleanup, which closes the lists and empties sharing_lists_.
    KeepSharedRows();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
  FinishTable();
}

namespace {
// The organisation and user references every table may carry, with their parents.
struct TOrgParent {
  const char* Column;
  const char* Table;
  const char* KeyField;
};
// The column in the row and the parent's key need not share a name: ID_ZALOZIL and ID_MODIFIKOVAL
// both point to ID_UZIVATEL of UZIVATEL_NEW.
constexpr TOrgParent kOrgParents[] = {{"ID_ZARIZENI", "ZARIZENI", "ID_ZARIZENI"},
                                      {"ID_ODDELENI", "ODDELENI", "ID_ODDELENI"},
                                      {"ID_PRACOVISTE", "PRACOVISTE", "ID_PRACOVISTE"},
                                      {"ID_ZALOZIL", "UZIVATEL_NEW", "ID_UZIVATEL"},
                                      {"ID_MODIFIKOVAL", "UZIVATEL_NEW", "ID_UZIVATEL"}};
}  // namespace

void TMeldrun::SettleOrgReference(const AnsiString& table, TField* field, TDataSet* source, bool& handled) {
  for (const TOrgParent& p : kOrgParents) {
    // In the parent's own table the column is not treated as a reference: ID_ZARIZENI in ZARIZENI
    // is the row's own key. For users this also passes over ID_ZALOZIL and ID_MODIFIKOVAL in
    // UZIVATEL_NEW.
    if (!AnsiSameText(field->FieldName(), p.Column) || table == p.Table) continue;
    TField* s = source->FindField(p.Column);
    if (s == nullptr || s->IsNull()) return;
    const int32_t key = s->AsInteger();
    if (key <= 0) return;  // no row (-1)
    // Where the play-in wrote its main key back, the row arrived; the step's own rules
    // say whether the reference takes that key.
    bool found = false;
    RemapForeignKey(p.Table, p.KeyField, key, found);
    if (found) return;
    // Read once per step, with the parents' new keys (the same write-backs change both).
    TRemapKeys& known = RemapKeys(p.Table, AnsiString("#MISSING|") + p.KeyField);
    // The answers 0 and 1 share the parent table's store with the remembered keys. The prefix
    // "#MISSING|" keeps them apart, since an ordinary entry begins with a column name.
    auto it = known.find(key);
    if (it == known.end())
      it = known.emplace(key, Variant(dm_.StationParentMissing(p.Table, p.KeyField, key) ? 1 : 0)).first;
    // 0 means the parent is not missing, and the reference is left to the copy. Otherwise the row
    // is refused with the parent's key as the reason, and handled stops the field from being
    // copied.
    if (it->second.AsInteger() == 0) return;
    RefuseMissingParent(p.Table, IntToStr(key));
    handled = true;
    return;
  }
}

bool TMeldrun::FindNatural(const AnsiString& key) {
  // An empty key must not be searched, or unrelated rows without a code would match each other.
  // SettleEmptyKey may decide the row on the way, so a result of false does not by itself mean
  // that the row is to be inserted.
  if (KeyNamesNoRow(key, key_lookup_->PartsJoinedBy())) {
    SettleEmptyKey();
    return false;
  }
  std::string scratch;
  // The look-up list may have been read before this step's inserts, so rows the step wrote are
  // found through step_keys_. If "A1" was inserted and "A1 " follows, only the second test finds
  // it. The look-up list then stands on no matching row, and the key has to come from StepKey.
  return key_lookup_->Find(key) ||
         step_keys_.count(AnsiString(KeyPartsWithoutBlanks(key, scratch, key_lookup_->PartsJoinedBy()))) > 0;
}

bool TMeldrun::FindNaturalUnder(const AnsiString& parent_code, const AnsiString& key,
                                const AnsiString& parent_table) {
  // A child is identified by its parent's code and its own key together. Without a parent code the
  // key alone could match a child of some other parent, so it is not searched.
  if (KeyNamesNoRow(parent_code)) {
    SettleEmptyKey();
    return false;
  }
  if (!parent_table.empty()) {
    TDataSet* src = ImportTable().ActiveSource();
    if (src != nullptr && GivenParentCalledOtherwise(src, parent_table, parent_code)) return false;
  }
  return FindNatural(key);
}

bool TMeldrun::SettleEmptyKey(const AnsiString& row_key, const std::map<AnsiString, Variant>& overrides,
                              const AnsiString& kept) {
  TImportTable& t = ImportTable();
  TDataSet* src = t.ActiveSource();
  // True means the row's fate is settled, whether skipped, refused or merged, and the handler has
  // nothing left to do. False leaves the row to the rules of the step.
  if (src == nullptr || t.RowDecided()) return t.RowDecided();
  // A row the station left alone changes nothing (steps that read every row).
  if (Unchanged(src)) {
    t.SkipRecord(false);
    return true;
  }
  // A row main gave the station: the row of the key it was given under.
  // (A step that copies the station's keys names no key column: the table's own.)
  AnsiString key_field = row_key.empty() ? t.KeyField() : row_key;
  if (key_field.empty() && src->FindField("ID_" + AnsiUpperCase(t.TargetTable()->TableName())) != nullptr)
    key_field = "ID_" + AnsiUpperCase(t.TargetTable()->TableName());
  // Only a row main gave to the station can be matched by its key. A row the station added has a
  // key that means nothing in main, so it is not settled here.
  if (key_field.empty() || !GivenRowEdit(src, key_field)) return false;
  // Its references: the practice's own (workplace, user) and those the step maps
  // (overrides) are written as main names them; the others keep main's. One of those the
  // station re-pointed cannot be told as main names it here: the row is held, never
  // played without it.
  const AnsiString remaps = OrgRemaps(src);
  TStringList mapped;
  for (const auto& o : overrides) mapped.Add(AnsiUpperCase(o.first));
  TStringList remapped;
  TDMMeldrun::SplitToList(&remapped, remaps, '|');
  for (int32_t i = 0; i < remapped.Count(); ++i) {
    const AnsiString r = remapped.Strings(i);
    // Of a remap such as "ID_PRACOVISTE,PRACOVISTE,..." only the part before the first comma is
    // wanted: the column that gets translated and therefore needs no check below.
    const size_t comma = r.find(',');
    mapped.Add(AnsiUpperCase(comma == AnsiString::npos ? r : r.substr(0, comma)));
  }
  TStringList references;
  TDMMeldrun::SplitToList(&references, ReferenceFields(src, key_field), ',');
  AnsiString excluded = "ID";
  TStringList unchecked;
  TDMMeldrun::SplitToList(&unchecked, AnsiUpperCase(kept), ',');
  const std::shared_ptr<const TGivenRowValues> base =
      Given && Given->GivenRow ? Given->GivenRow(AnsiUpperCase(t.TargetTable()->TableName()),
                                                 src->FieldByName(key_field)->AsInteger())
                               : nullptr;
  for (int32_t i = 0; i < references.Count(); ++i) {
    const AnsiString name = AnsiUpperCase(references.Strings(i));
    if (mapped.IndexOf(name) >= 0) continue;
    // A reference nobody translates is left out of the merge in any case, so main keeps its own.
    // The checks that follow only decide whether the row may be merged at all.
    excluded += "," + name;
    if (!base || unchecked.IndexOf(name) >= 0) continue;
    const auto given = base->find(name);
    TField* f = src->FindField(name);
    // Without a given value, or with only a digest of it, a change of the reference cannot be told
    // here. The row then goes on and main's reference stays.
    if (given == base->end() || f == nullptr || given->second.Digest) continue;
    const std::optional<AnsiString> now = f->IsNull() ? std::nullopt : std::optional<AnsiString>(f->AsString());
    // A reference given as 5 that still reads 5 lets the merge go on. If it reads 9 now, the
    // station re-pointed it, and merging would drop that edit unnoticed, so the row is refused
    // with the column's name.
    if (now != given->second.Text) {
      t.RefuseRecord(Format(CZ("záznam bez kódu změnil odkaz %s, který se podle klíče sehrát nedá"), {name}));
      return true;
    }
  }
  return MergeStationEdit(src, key_field, nullptr, remaps, excluded, overrides);
}

AnsiString TMeldrun::MainNaturalKey(const AnsiString& key) {
  // The look-up ignores surrounding blanks, so "A1 " can find main's "A1". The result is the key
  // as main spells it, or the station's own when main has no such row.
  if (!key_lookup_->Find(key)) return key;
  const auto rows = key_lookup_->Rows();
  // The rows name their columns in the order GetValue counts them, so the index of the matching
  // name is also the index of the value.
  for (size_t i = 0; rows != nullptr && i < rows->columns.size(); ++i) {
    if (AnsiSameText(rows->columns[i], key_lookup_->KeyFieldName())) {
      const Variant& held = key_lookup_->GetValue(static_cast<int32_t>(i));
      return held.IsNull() ? key : held.AsString();
    }
  }
  return key;
}

int32_t TMeldrun::InsertedRowKeyByTexts(int32_t written, const AnsiString& candidates, const AnsiString& key_column,
                                        const std::vector<std::pair<AnsiString, AnsiString>>& texts) {
  // A key already known is returned at once. The search is for a row whose key was not reported
  // when it was inserted.
  if (written != 0) return written;
  OpenSearch(candidates);
  int32_t lowest = 0;
  for (search_set_->First(); !search_set_->Eof(); search_set_->Next()) {
    bool same = true;
    for (size_t i = 0; i < texts.size() && same; ++i) {
      const AnsiString held = search_set_->FieldByName(texts[i].first)->AsString();
      // The query may return more rows than wanted. A row counts only if each of the given texts
      // equals its own once blanks are removed.
      same = KeyWithoutBlanks(held) == KeyWithoutBlanks(texts[i].second);
    }
    const int32_t key = search_set_->FieldByName(key_column)->AsInteger();
    // Among several matching rows the lowest key wins, whatever order the query returns them in. 0
    // means that none matched.
    if (same && (lowest == 0 || key < lowest)) lowest = key;
  }
  search_set_->Close();
  return lowest;
}

int32_t TMeldrun::StepKey(const AnsiString& key) const {
  std::string scratch;
  // The key is reduced in the same way as in NoteStepKey; a different treatment of blanks would
  // miss rows the step wrote. 0 stands for a key this step has not written.
  const auto it = step_keys_.find(AnsiString(KeyPartsWithoutBlanks(key, scratch, key_lookup_->PartsJoinedBy())));
  return it == step_keys_.end() ? 0 : it->second;
}

bool TMeldrun::Unchanged(TDataSet* source) {
  TField* st = source->FindField("ST");
  // A source without an ST column is never taken as unchanged, so its rows are played.
  return st != nullptr && st->IsNull();
}

void TMeldrun::NoteStepKey(const AnsiString& natural, int32_t key) {
  // An empty key names no row, not even one the step wrote.
  if (KeyNamesNoRow(natural, key_lookup_->PartsJoinedBy())) return;
  std::string scratch;
  auto [at, fresh] =
      step_keys_.try_emplace(AnsiString(KeyPartsWithoutBlanks(natural, scratch, key_lookup_->PartsJoinedBy())), key);
  // The natural key was noted before. The same main key needs no second count. If the key moved
  // from 5 to 7, row 5 loses one use and drops out at zero, and 7 gains one below.
  if (!fresh) {
    if (at->second == key) return;
    if (--step_key_uses_[at->second] == 0) step_key_uses_.erase(at->second);
    at->second = key;
  }
  // Several natural keys may lead to the same main row. The count keeps WrittenByStep true until
  // the last of them points elsewhere.
  ++step_key_uses_[key];
}

bool TMeldrun::WrittenByStep(int32_t key) const { return step_key_uses_.count(key) > 0; }

// There is one search dataset for all searches, so opening the next one closes the rows of the
// last. Values still needed have to be read out before.
void TMeldrun::OpenSearch(const AnsiString& sql) {
  search_set_->Close();
  search_set_->SQL()->SetText(sql);
  search_set_->Prepare();
  search_set_->Open();
}

// row_sql must end just where the value belongs, for example in "where ID_PARTNER=", because the
// parameter's name is appended directly.
void TMeldrun::OpenSearchByKey(const AnsiString& row_sql, const Variant& key) {
  OpenSearchByKeys(row_sql + ":SEARCH_KEY_", {key});
}

void TMeldrun::OpenSearchByKeys(const AnsiString& sql, const std::vector<Variant>& keys) {
  search_set_->Close();
  // A statement with the same text that is still prepared is only given new values, which saves a
  // preparation per row. The stored text is trimmed for the comparison and sql is not, so pass sql
  // without surrounding blanks.
  if (Trim(search_set_->SQL()->Text()) != sql || !search_set_->Prepared()) {
    search_set_->SQL()->SetText(sql);
    search_set_->Prepare();
  }
  // The parameters are named SEARCH_KEY_, SEARCH_KEY2_, SEARCH_KEY3_ and so on: the first has no
  // number and the second starts at 2. A query with several keys has to use these names in the
  // order of the values.
  for (size_t i = 0; i < keys.size(); ++i)
    search_set_->ParamByName(i == 0 ? AnsiString("SEARCH_KEY_") : "SEARCH_KEY" + IntToStr(static_cast<int32_t>(i + 1)) + "_")
        ->SetValue(keys[i]);
  search_set_->Open();
}

void TMeldrun::ReadMainKeys(const AnsiString& table, const AnsiString& code_column, const AnsiString& key_column) {
  // RunStep does not clear these maps. A step that uses OpenSearchByCode has to fill them first,
  // or it would search with the keys of a table read earlier.
  main_keys_.clear();
  main_exact_keys_.clear();
  TREZQuery q(nullptr);
  q.SetDatabaseName(dm_.Dst()->DatabaseName());
  q.SQL()->SetText("select " + code_column + ", " + key_column + " from " + table + " where " + code_column +
                   " is not null and " + key_column + " is not null");
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) {
    const AnsiString code = q.Fields(0)->AsString();
    const int32_t key = q.Fields(1)->AsInteger();
    // emplace keeps the first row read for a code. The exact map tells "A1" from "A1 ", while the
    // other treats them as one code.
    main_exact_keys_.emplace(code, key);
    main_keys_.emplace(KeyWithoutBlanks(code), key);
  }
  q.Close();
  // Ends the read's hold on its data while the transaction itself stays usable.
  TIB_Transaction* transaction = q.IB_Transaction();
  if (transaction != nullptr && IsTransactionStarted(transaction)) transaction->CommitRetaining();
}

void TMeldrun::OpenSearchByCode(const AnsiString& table, const AnsiString& code_column,
                                const AnsiString& key_column, const AnsiString& code) {
  // The code as it stands first, as the step's look-up found it.
  int32_t key = 0;
  // The exact spelling goes first, then the code without blanks, then the rows this step wrote,
  // which the maps read earlier cannot know. For "A1 " main's own "A1 " is preferred, and "A1" is
  // taken only if there is none.
  if (const auto exact = main_exact_keys_.find(code); exact != main_exact_keys_.end()) {
    key = exact->second;
  } else if (const auto loose = main_keys_.find(AnsiString(KeyWithoutBlanks(code))); loose != main_keys_.end()) {
    key = loose->second;
  } else {
    key = StepKey(code);
  }
  // With no key known the search runs on the code column itself, so the dataset is opened either
  // way and is empty if main has no such row.
  if (key != 0) {
    OpenSearchByKey("select * from " + table + " where " + key_column + "=", Variant(key));
  } else {
    OpenSearchByKey("select * from " + table + " where " + code_column + "=", Variant(code));
  }
}

// Takes the result of MergeRow: 2 skips the row as equal, 1 counts it as changed, and 0 refuses
// it, since the main row it was matched to could not be opened.
void TMeldrun::StandardOutcome(int32_t merge_result) {
  switch (merge_result) {
    case 2: ImportTable().SkipRecord(false); break;
    case 1: ImportTable().MarkChanged(); break;
    default: RefuseUnmatched(); break;
  }
}

int32_t TMeldrun::KeyOf(TDataSet* source, const AnsiString& field) {
  TField* f = source->FieldByName(field);
  // Null reads as 0, so callers can use 0 as the sign for a row without a key.
  return f->IsNull() ? 0 : f->AsInteger();
}

void TMeldrun::MapToMain(const AnsiString& table, const AnsiString& key_field, TDataSet* source,
                         int32_t main_key, const AnsiString& new_key_column) {
  // Without a station key there is nothing to map. Read through KeyOf it would turn into 0 and
  // record a mapping for a row that does not exist.
  if (source->FieldByName(key_field)->IsNull()) return;
  // Without a column for the new key only the mapping is noted. Otherwise WriteBackNewKey does
  // both, because it notes a single key itself.
  if (new_key_column.empty()) {
    NoteMainKey(table, key_field, KeyOf(source, key_field), main_key);
    return;
  }
  WriteBackNewKey(table, key_field, {main_key}, KeyOf(source, key_field), new_key_column);
}

AnsiString TMeldrun::Text(TDataSet* d, std::string_view field) {
  TField* f = d->FieldByName(field);
  return f->IsNull() ? AnsiString() : f->AsString();
}

// An empty new value falls back on the old one just as Null does, since Text makes no difference
// between them. A new value of "0" is a text and is used.
AnsiString TMeldrun::NewOrOld(TDataSet* d, std::string_view new_field, std::string_view old_field) {
  const AnsiString n = Text(d, new_field);
  return n.empty() ? Text(d, old_field) : n;
}

}  // namespace pelvar
