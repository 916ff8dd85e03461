// The play steps of the code lists of the first cycle: price lists, banks, diagnoses,
// phrases, ratings, units, postcodes, the recipe book, stores, sexes, texts, housing
// types, cadastral areas and patient categories. A code whose natural key the main
// database has already is skipped with the log line, unless it is the station's edit of
// main's own row (same key and natural key), which is merged into that row; diagnoses
// always merge. Every source selects its table's key, so that such an edit is told.
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "sync/MeldrunFields.h"

namespace pelvar {

namespace {

using play::Is;

std::function<AnsiString(TDataSet*)> RawColumn(const char* name) {
  return [name](TDataSet* d) {
    TField* f = d->FieldByName(name);
    return f->IsNull() ? AnsiString() : f->AsString();
  };
}

// The parent of a tree's row that main gave the station, named by the station's reference
// (ref) with the natural key (text, as the delivered keys hold it) the station was given it
// under: main's row of that key, whatever main calls it now, while it is still of the
// parent's level (level: a condition on the row); else Null, and the parent is found by
// its name. A parent without a name names none.
Variant GivenTreeParent(TDMMeldrun& dm, TDataSet* src, const AnsiString& table, const AnsiString& key_field,
                        const AnsiString& text_sql, const char* ref, const AnsiString& name, const AnsiString& text,
                        const AnsiString& level) {
  TField* station = src->FindField(ref);
  if (station == nullptr || station->IsNull() || KeyWithoutBlanks(name).empty()) return Variant::MakeNull();
  const Variant given = dm.EmptiedCodeParent(table, key_field, text_sql, station->AsVariant(), text);
  if (given.IsNull() || given.IsEmpty()) return Variant::MakeNull();
  const Variant n = dm.SelectPrepared(
      false, "select count(*) from " + table + " where " + key_field + " = :P0 and " + level, {given});
  return !n.IsNull() && !n.IsEmpty() && n.AsInteger() == 1 ? given : Variant::MakeNull();
}

// Whether main holds under parent a row other than own whose name_column is name (the
// blanks around either not counting), among the rows of one level (level: a condition).
bool NameTakenUnder(TDMMeldrun& dm, const AnsiString& table, const AnsiString& key_field,
                    const AnsiString& name_column, const AnsiString& level, const Variant& parent,
                    const AnsiString& name, const Variant& own) {
  const Variant n = dm.SelectPrepared(false,
                                      "select count(*) from " + table + " where ID_PREDEK = :P0 and trim(" +
                                          name_column + ") = :P1 and " + key_field + " <> :P2 and " + level,
                                      {parent, Variant(Trim(name)), own});
  return !n.IsNull() && !n.IsEmpty() && n.AsInteger() > 0;
}

const char* const kMovedOntoName =
    "stanice záznam přesunula pod předka, který v hlavní databázi už má záznam stejného názvu. Záznam zůstává na "
    "stanici označený. Co dělat: přejmenujte jeden z nich (nebo přesun vraťte) a záznam se sehraje při příštím "
    "sehrávání.";

constexpr const char* kRecipeText = "snvl(OBLAST, '')||'/'||snvl(SKUPINA, '')||'/'||snvl(RECEPTAR, '')";

}  // namespace

void TMeldrun::PlayCodeList(const TStepConfig& c, const AnsiString& test_field, const AnsiString& lookup_key,
                            const AnsiString& lookup_sql, const std::function<AnsiString(TDataSet*)>& key_of,
                            const TImportFieldEvent& others, const std::function<void()>& prepare_more,
                            const std::function<std::map<AnsiString, Variant>(TDataSet*)>& moved_parent) {
  RunStep(
      c,
      [this, lookup_key, lookup_sql, prepare_more] {
        KeyLookup().SetQuery(lookup_key, lookup_sql);
        if (prepare_more) prepare_more();
      },
      [this, c, test_field, key_of, others, moved_parent,
       // The row's key column: a step that draws no keys (the station's are copied) names
       // none, and its table's key is ID_ and the table's name.
       row_key = c.KeyField.empty() ? "ID_" + c.Table : c.KeyField](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, test_field)) {
          // The key field stays empty and gets a new key; another tested field is copied.
          handled = !c.KeyField.empty() && Is(field, c.KeyField);
          const AnsiString key = key_of(src);
          std::string scratch;
          if (KeyNamesNoRow(key, KeyLookup().PartsJoinedBy())) {
            // A new entry without a code comes in under a new key.
            if (!SettleEmptyKey()) pending_natural_key_ = key;
            return;
          }
          const bool in_main = KeyLookup().Find(key);
          const bool given_edit = GivenRowEdit(src, row_key);
          // A row main gave the station that the station hung on another parent: main's row
          // takes that parent, its key and its name alike (the row waits where main lacks
          // the parent or has a row of the name under it).
          std::map<AnsiString, Variant> parent;
          if (given_edit && moved_parent) {
            parent = moved_parent(src);
            if (ImportTable().RowDecided()) return;
          }
          AnsiString kept;
          TStringList references;
          TDMMeldrun::SplitToList(&references, ReferenceFields(src, row_key), ',');
          for (int32_t i = 0; i < references.Count(); ++i) {
            const AnsiString name = Trim(references.Strings(i));
            if (parent.count(AnsiUpperCase(name)) == 0) kept += (kept.empty() ? "" : ",") + name;
          }
          // A row main gave the station is main's row of the key it was given under, also
          // where its natural key repeats a parent's name that main changed since (a
          // sub-category's parent, a recipe group's area): never a second row beside it.
          if ((in_main || given_edit) &&
              MergeStationEdit(
                  src, row_key, [key_of, key](TDataSet* main_row) { return key_of(main_row) == key; }, "", kept,
                  parent)) {
            if (!c.NewKeyColumn.empty()) MapToMain(c.Table, c.KeyField, src, KeyOf(src, c.KeyField), c.NewKeyColumn);
          } else if (in_main ||
                     step_keys_.count(AnsiString(KeyPartsWithoutBlanks(key, scratch, KeyLookup().PartsJoinedBy()))) >
                         0) {
            ImportTable().SkipRecord(true);
            if (!c.NewKeyColumn.empty()) {
              const int32_t main_key = in_main ? KeyLookup().GetValue(1).AsInteger() : StepKey(key);
              MapToMain(c.Table, c.KeyField, src, main_key, c.NewKeyColumn);
            }
          } else {
            pending_natural_key_ = key;
          }
          return;
        }
        if (others) {
          others(field, src, handled);
        } else {
          handled = false;
        }
      });
}

void TMeldrun::PlayCenik() {
  TStepConfig c{"CENIK", "Ceník", "select * from CENIK where ST is not NULL", "GEN_CENIK", "ID_CENIK", true,
                "ID_CENIK_NEW"};
  PlayCodeList(c, "ID_CENIK", "CENIK", "select CENIK, ID_CENIK from CENIK", RawColumn("CENIK"));
}

void TMeldrun::PlayBanka() {
  // The key is selected as well, so that the key mapping reads it; a new bank keeps its
  // code (the copy fills it) and gets a new key.
  TStepConfig c{"BANKA", "Banka", "select ID_BANKA, BANKA, BANKA_NAZEV, ST from BANKA where ST is not NULL",
                "GEN_BANKA", "ID_BANKA", true};
  PlayCodeList(c, "ID_BANKA", "BANKA", "select BANKA from BANKA", RawColumn("BANKA"));
}

void TMeldrun::PlayDiagnoza() {
  TStepConfig c{"DIAGNOZA", "Diagnóza", "select * from DIAGNOZA where ST is not NULL", "GEN_DIAGNOZA",
                "ID_DIAGNOZA", true};
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("DIAGNOZA", "select DIAGNOZA from DIAGNOZA");
        ReadMainKeys("DIAGNOZA", "DIAGNOZA", "ID_DIAGNOZA");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        TField* code = src->FieldByName("DIAGNOZA");
        const bool no_code = KeyNamesNoRow(code->AsString());
        if (Is(field, "DIAGNOZA") || (Is(field, "ID_DIAGNOZA") && no_code)) {
          // A new diagnosis without a code cannot be told from main's: it does not arrive,
          // is logged and stays marked. One main gave the station is its row of the key it
          // was given under.
          if (no_code) {
            if (!SettleEmptyKey()) ImportTable().RefuseRecord(CZ("diagnóza nemá kód"));
          } else {
            handled = false;
          }
          return;
        }
        if (!Is(field, "ID_DIAGNOZA")) {
          handled = false;
          return;
        }
        const AnsiString key = code->AsString();
        if (!FindNatural(key)) {
          pending_natural_key_ = key;
          return;
        }
        OpenSearchByCode("DIAGNOZA", "DIAGNOZA", "ID_DIAGNOZA", key);
        StandardOutcome(MergeRow(src, SearchSet(), "", "ID_DIAGNOZA"));
      });
}

void TMeldrun::PlayFraze() {
  TStepConfig c{"FRAZE", "Fráze", "select * from FRAZE where ST is not NULL", "GEN_FRAZE", "ID_FRAZE", true};
  const bool remap = dm_.LowestVersion >= 200625;
  PlayCodeList(c, "ID_FRAZE", "FRAZE", "select FRAZE from FRAZE", RawColumn("FRAZE"),
               [this, remap](TField* field, TDataSet* src, bool& handled) {
                 static const char* const kParents[][3] = {
                     {"ID_ZARIZENI", "ZARIZENI", "ID_ZARIZENI"},
                     {"ID_ODDELENI", "ODDELENI", "ID_ODDELENI"},
                     {"ID_PRACOVISTE", "PRACOVISTE", "ID_PRACOVISTE"},
                     {"ID_ZALOZIL", "UZIVATEL_NEW", "ID_UZIVATEL"},
                     {"ID_MODIFIKOVAL", "UZIVATEL_NEW", "ID_UZIVATEL"},
                     {"ID_ZARIZENI_PLATI_PRO", "ZARIZENI", "ID_ZARIZENI"},
                     {"ID_ODDELENI_PLATI_PRO", "ODDELENI", "ID_ODDELENI"},
                     {"ID_PRACOVISTE_PLATI_PRO", "PRACOVISTE", "ID_PRACOVISTE"}};
                 handled = false;
                 if (!remap) return;
                 for (const auto& p : kParents) {
                   if (!Is(field, p[0])) continue;
                   TField* s = src->FindField(p[0]);
                   if (s == nullptr || s->IsNull()) return;
                   bool found = false;
                   const Variant v = RemapForeignKey(p[1], p[2], s->AsInteger(), found);
                   if (found) field->SetAsVariant(v);
                   handled = found;
                   return;
                 }
               });
}

void TMeldrun::PlayHodnoceni() {
  // No generator: the station's keys are copied.
  // A station key the main database uses already for another rating becomes the next
  // free one, so that the new rating is not lost.
  TStepConfig c{"HODNOCENI", "Hodnocení", "select * from HODNOCENI where ST is not NULL"};
  PlayCodeList(c, "HODNOCENI", "HODNOCENI", "select HODNOCENI from HODNOCENI", RawColumn("HODNOCENI"),
               [this](TField* field, TDataSet* src, bool& handled) {
                 handled = false;
                 TField* key = src->FindField("ID_HODNOCENI");
                 if (!Is(field, "ID_HODNOCENI") || key == nullptr || key->IsNull()) return;
                 const Variant used = dm_.SelectDst(
                     Format("select count(*) from HODNOCENI where ID_HODNOCENI = %d", {key->AsInteger()}));
                 if (used.IsNull() || used.AsInteger() == 0) return;
                 field->SetAsVariant(dm_.SelectDst("select coalesce(max(ID_HODNOCENI), 0) + 1 from HODNOCENI"));
                 handled = true;
               });
}

void TMeldrun::PlayMernaJednotka() {
  TStepConfig c{"MERNA_JEDNOTKA", "Měrná jednotka",
                "select ID_MERNA_JEDNOTKA, MERNA_JEDNOTKA, MERNA_JEDNOTKA_NAZEV, ST from MERNA_JEDNOTKA where ST is not "
                "NULL",
                "GEN_MERNA_JEDNOTKA", "ID_MERNA_JEDNOTKA"};
  PlayCodeList(c, "ID_MERNA_JEDNOTKA", "MERNA_JEDNOTKA", "select MERNA_JEDNOTKA from MERNA_JEDNOTKA",
               RawColumn("MERNA_JEDNOTKA"));
}

void TMeldrun::PlayPsc() {
  TStepConfig c{"PSC", "Psč", "select ID_PSC, PSC, PSC_NAZEV, ST from PSC where ST is not NULL", "GEN_PSC", "ID_PSC"};
  PlayCodeList(c, "ID_PSC", "PSC", "select PSC from PSC", RawColumn("PSC"));
}

void TMeldrun::PlayReceptar() {
  // Every level gets new keys: a station key copied into the main database could
  // collide with the main database's own rows and would leave its generator behind.
  // Parents are found by their names among the rows of the parent level only.
  TStepConfig areas{"RECEPTAR", "Receptář",
                    "select ID_RECEPTAR, OBLAST, ST from RECEPTAR where SKUPINA is null and ST is not NULL",
                    "GEN_RECEPTAR", "ID_RECEPTAR", true};
  areas.Defaults = {{"ID_PREDEK", Variant(int32_t{-1})}, {"IS_RECEPT", Variant("N")}};
  PlayCodeList(areas, "ID_RECEPTAR", "OBLAST", "select distinct OBLAST from RECEPTAR", RawColumn("OBLAST"));

  TStepConfig groups = areas;
  groups.Source =
      "select ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, ST from RECEPTAR where not SKUPINA is null and IS_RECEPT='N' "
      "and ST is not NULL";
  groups.Defaults = {{"IS_RECEPT", Variant("N")}};
  PlayCodeList(
      groups, "ID_RECEPTAR", "KEY_SKUPINA", AnsiString("select snvl(OBLAST, '')") + play::kKeyJoin + "snvl(SKUPINA, '') as KEY_SKUPINA from RECEPTAR",
      [](TDataSet* d) { return play::KeyParts({Text(d, "OBLAST"), Text(d, "SKUPINA")}); },
      [this](TField* field, TDataSet* src, bool& handled) {
        if (Is(field, "OBLAST")) return;  // filled with the parent
        if (!Is(field, "ID_PREDEK")) {
          handled = false;
          return;
        }
        const AnsiString area = Text(src, "OBLAST");
        if (const Variant given = GivenTreeParent(dm_, src, "RECEPTAR", "ID_RECEPTAR", kRecipeText, "ID_PREDEK", area,
                                                  area + "//", "SKUPINA is null");
            !given.IsNull()) {
          // The area main gave the station, as main calls it now.
          field->SetAsVariant(given);
          ImportTable().TargetTable()->FieldByName("OBLAST")->SetAsVariant(
              dm_.SelectPrepared(false, "select OBLAST from RECEPTAR where ID_RECEPTAR = :P0", {given}));
        } else if (FindCode(TargetLookup(), area)) {
          field->SetAsVariant(TargetLookup().GetValue(1));
          ImportTable().TargetTable()->FieldByName("OBLAST")->SetAsVariant(TargetLookup().GetValue(0));
        } else {
          RefuseMissingParent("RECEPTAR", Text(src, "OBLAST"));
        }
      },
      [this] { TargetLookup().SetQuery("OBLAST", "select OBLAST, ID_RECEPTAR from RECEPTAR where SKUPINA is null"); },
      [this](TDataSet* src) -> std::map<AnsiString, Variant> {
        if (!StationMovedGivenRow(src, "ID_RECEPTAR", "ID_PREDEK")) return {};
        const AnsiString area = Text(src, "OBLAST");
        Variant key = GivenTreeParent(dm_, src, "RECEPTAR", "ID_RECEPTAR", kRecipeText, "ID_PREDEK", area, area + "//",
                                      "SKUPINA is null");
        Variant name;
        if (!key.IsNull()) {
          name = dm_.SelectPrepared(false, "select OBLAST from RECEPTAR where ID_RECEPTAR = :P0", {key});
        } else if (FindCode(TargetLookup(), area)) {
          key = TargetLookup().GetValue(1);
          name = TargetLookup().GetValue(0);
        } else {
          RefuseMissingParent("RECEPTAR", area);
          return {};
        }
        if (NameTakenUnder(dm_, "RECEPTAR", "ID_RECEPTAR", "SKUPINA", "IS_RECEPT = 'N'", key, Text(src, "SKUPINA"),
                           src->FieldByName("ID_RECEPTAR")->AsVariant())) {
          ImportTable().RefuseRecord(CZ(kMovedOntoName));
          return {};
        }
        return {{"ID_PREDEK", key}, {"OBLAST", name}};
      });

  TStepConfig recipes = areas;
  recipes.Source = "select * from RECEPTAR where IS_RECEPT='A' and ST is not NULL";
  recipes.Defaults = {{"IS_RECEPT", Variant("A")}};
  recipes.MapIds = false;
  PlayCodeList(
      recipes, "ID_RECEPTAR", "KEY_RECEPTAR",
      AnsiString("select snvl(OBLAST, '')") + play::kKeyJoin + "snvl(SKUPINA, '')" + play::kKeyJoin +
          "snvl(RECEPTAR, '') as KEY_RECEPTAR from RECEPTAR",
      [](TDataSet* d) { return play::KeyParts({Text(d, "OBLAST"), Text(d, "SKUPINA"), Text(d, "RECEPTAR")}); },
      [this](TField* field, TDataSet* src, bool& handled) {
        if (Is(field, "OBLAST") || Is(field, "SKUPINA")) return;  // filled with the parent
        if (!Is(field, "ID_PREDEK")) {
          handled = false;
          return;
        }
        TDataSet* target = ImportTable().TargetTable();
        if (const Variant given =
                GivenTreeParent(dm_, src, "RECEPTAR", "ID_RECEPTAR", kRecipeText, "ID_PREDEK", Text(src, "SKUPINA"),
                                Text(src, "OBLAST") + "/" + Text(src, "SKUPINA") + "/",
                                "SKUPINA is not null and IS_RECEPT = 'N'");
            !given.IsNull()) {
          // The group main gave the station, as main calls it and its area now.
          bool found = false;
          Variant row;
          dm_.SelectPreparedRow(false, "select OBLAST, SKUPINA from RECEPTAR where ID_RECEPTAR = :P0", {given}, found,
                                row);
          field->SetAsVariant(given);
          target->FieldByName("OBLAST")->SetAsVariant(row[0]);
          target->FieldByName("SKUPINA")->SetAsVariant(row[1]);
        } else if (FindCode(TargetLookup(), play::KeyParts({Text(src, "OBLAST"), Text(src, "SKUPINA")}))) {
          field->SetAsVariant(TargetLookup().GetValue(1));
          target->FieldByName("OBLAST")->SetAsVariant(TargetLookup().GetValue(2));
          target->FieldByName("SKUPINA")->SetAsVariant(TargetLookup().GetValue(3));
        } else {
          RefuseMissingParent("RECEPTAR", Text(src, "OBLAST") + "/" + Text(src, "SKUPINA"));
        }
      },
      [this] {
        TargetLookup().SetQuery("KEY_RECEPTAR",
                                AnsiString("select snvl(OBLAST, '')") + play::kKeyJoin +
                                    "snvl(SKUPINA, '') as KEY_RECEPTAR, ID_RECEPTAR, OBLAST, "
                                "SKUPINA  from RECEPTAR where not SKUPINA is null and IS_RECEPT='N'");
      },
      [this](TDataSet* src) -> std::map<AnsiString, Variant> {
        if (!StationMovedGivenRow(src, "ID_RECEPTAR", "ID_PREDEK")) return {};
        Variant key = GivenTreeParent(dm_, src, "RECEPTAR", "ID_RECEPTAR", kRecipeText, "ID_PREDEK",
                                      Text(src, "SKUPINA"), Text(src, "OBLAST") + "/" + Text(src, "SKUPINA") + "/",
                                      "SKUPINA is not null and IS_RECEPT = 'N'");
        Variant area, group;
        if (!key.IsNull()) {
          bool found = false;
          Variant row;
          dm_.SelectPreparedRow(false, "select OBLAST, SKUPINA from RECEPTAR where ID_RECEPTAR = :P0", {key}, found,
                                row);
          area = row[0];
          group = row[1];
        } else if (FindCode(TargetLookup(), play::KeyParts({Text(src, "OBLAST"), Text(src, "SKUPINA")}))) {
          key = TargetLookup().GetValue(1);
          area = TargetLookup().GetValue(2);
          group = TargetLookup().GetValue(3);
        } else {
          RefuseMissingParent("RECEPTAR", Text(src, "OBLAST") + "/" + Text(src, "SKUPINA"));
          return {};
        }
        if (NameTakenUnder(dm_, "RECEPTAR", "ID_RECEPTAR", "RECEPTAR", "IS_RECEPT = 'A'", key, Text(src, "RECEPTAR"),
                           src->FieldByName("ID_RECEPTAR")->AsVariant())) {
          ImportTable().RefuseRecord(CZ(kMovedOntoName));
          return {};
        }
        return {{"ID_PREDEK", key}, {"OBLAST", area}, {"SKUPINA", group}};
      });
}

void TMeldrun::PlaySklad() {
  TStepConfig c{"SKLAD", "Sklad", "select * from SKLAD where ST is not NULL", "GEN_SKLAD", "ID_SKLAD", true};
  PlayCodeList(c, "ID_SKLAD", "SKLAD", "select SKLAD from SKLAD", RawColumn("SKLAD"));
}

void TMeldrun::PlayPohlavi() {
  // The flags are read as well: a station's edit of them reaches main's row, and a new
  // sex keeps what the station says of it (the defaults fill only what it leaves empty).
  TStepConfig c{"POHLAVI", "Pohlaví", "select ID_POHLAVI, POHLAVI, SAMEC, KASTRAT, ST from POHLAVI where ST is not NULL",
                "GEN_POHLAVI", "ID_POHLAVI"};
  c.Defaults = {{"SAMEC", Variant("A")}, {"KASTRAT", Variant("N")}};
  PlayCodeList(c, "ID_POHLAVI", "POHLAVI", "select POHLAVI from POHLAVI", RawColumn("POHLAVI"));
}

void TMeldrun::PlayText() {
  TStepConfig c{"TEXT", "Text", "select ID_TEXT, ID_TYP_TEXTU, TEXT, TEXT_MEMO, ST from TEXT where ST is not NULL",
                "GEN_TEXT", "ID_TEXT"};
  PlayCodeList(c, "ID_TEXT", "KEY_TEXT",
               AnsiString("select snvl(cast(ID_TYP_TEXTU as char(10)), '')") + play::kKeyJoin +
                   "snvl(TEXT, '') as KEY_TEXT from TEXT",
               [](TDataSet* d) { return play::KeyParts({Text(d, "ID_TYP_TEXTU"), Text(d, "TEXT")}); });
}

void TMeldrun::PlayTypUstajeni() {
  TStepConfig c{"TYP_USTAJENI", "Typ ustájení", "select * from TYP_USTAJENI where ST is not NULL",
                "GEN_TYP_USTAJENI", "ID_TYP_USTAJENI"};
  PlayCodeList(c, "ID_TYP_USTAJENI", "TYP_USTAJENI_NAZEV", "select TYP_USTAJENI_NAZEV from TYP_USTAJENI",
               RawColumn("TYP_USTAJENI_NAZEV"));
}

void TMeldrun::PlayKatastr() {
  TStepConfig c{"KATASTR", "Katastr", "select * from KATASTR where ST is not NULL", "GEN_KATASTR", "ID_KATASTR"};
  PlayCodeList(c, "ID_KATASTR", "KATASTR", "select KATASTR from KATASTR", RawColumn("KATASTR"));
  GiveFarmsTheirAreas();
}

void TMeldrun::PlayKategoriePacienta() {
  TStepConfig roots{"KATEGORIE_PACIENTA", "Kategorie pacienta",
                    "select ID_KATEGORIE_PACIENTA, KATEGORIE_PACIENTA, ST from KATEGORIE_PACIENTA where ST is not NULL and "
                    "ID_PREDEK=-1",
                    "GEN_KATEGORIE_PACIENTA", "ID_KATEGORIE_PACIENTA"};
  roots.Defaults = {{"ID_PREDEK", Variant(int32_t{-1})}};
  PlayCodeList(roots, "ID_KATEGORIE_PACIENTA", "KATEGORIE_PACIENTA",
               "select KATEGORIE_PACIENTA, ID_KATEGORIE_PACIENTA from KATEGORIE_PACIENTA",
               RawColumn("KATEGORIE_PACIENTA"));

  TStepConfig subs = roots;
  subs.Source =
      "select ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA, PREDEK, ST from KATEGORIE_PACIENTA where ST is not "
      "NULL and ID_PREDEK<>-1";
  subs.Defaults.clear();
  subs.KeepKeyGenerator = true;
  PlayCodeList(
      subs, "ID_KATEGORIE_PACIENTA", "KEY_KATEGORIE_PACIENTA",
      AnsiString("select snvl(KATEGORIE_PACIENTA, '')") + play::kKeyJoin +
          "snvl(PREDEK, '') as KEY_KATEGORIE_PACIENTA, ID_KATEGORIE_PACIENTA from KATEGORIE_PACIENTA",
      [](TDataSet* d) { return play::KeyParts({Text(d, "KATEGORIE_PACIENTA"), Text(d, "PREDEK")}); },
      [this](TField* field, TDataSet* src, bool& handled) {
        if (Is(field, "PREDEK")) return;  // filled with the parent
        if (!Is(field, "ID_PREDEK")) {
          handled = false;
          return;
        }
        const AnsiString parent = Text(src, "PREDEK");
        if (const Variant given = GivenTreeParent(dm_, src, "KATEGORIE_PACIENTA", "ID_KATEGORIE_PACIENTA",
                                                  "KATEGORIE_PACIENTA", "ID_PREDEK", parent, parent, "ID_PREDEK = -1");
            !given.IsNull()) {
          // The category main gave the station, as main calls it now.
          field->SetAsVariant(given);
          ImportTable().TargetTable()->FieldByName("PREDEK")->SetAsVariant(dm_.SelectPrepared(
              false, "select KATEGORIE_PACIENTA from KATEGORIE_PACIENTA where ID_KATEGORIE_PACIENTA = :P0", {given}));
        } else if (FindCode(TargetLookup(), parent)) {
          field->SetAsVariant(TargetLookup().GetValue(1));
          ImportTable().TargetTable()->FieldByName("PREDEK")->SetAsString(TargetLookup().GetValue(0).AsString());
        } else {
          RefuseMissingParent("KATEGORIE_PACIENTA", Text(src, "PREDEK"));
        }
      },
      [this] {
        TargetLookup().SetQuery("KATEGORIE_PACIENTA",
                                "select KATEGORIE_PACIENTA, ID_KATEGORIE_PACIENTA from KATEGORIE_PACIENTA where "
                                "ID_PREDEK=-1");
      },
      [this](TDataSet* src) -> std::map<AnsiString, Variant> {
        if (!StationMovedGivenRow(src, "ID_KATEGORIE_PACIENTA", "ID_PREDEK")) return {};
        const AnsiString parent = Text(src, "PREDEK");
        Variant key = GivenTreeParent(dm_, src, "KATEGORIE_PACIENTA", "ID_KATEGORIE_PACIENTA", "KATEGORIE_PACIENTA",
                                      "ID_PREDEK", parent, parent, "ID_PREDEK = -1");
        Variant name;
        if (!key.IsNull()) {
          name = dm_.SelectPrepared(
              false, "select KATEGORIE_PACIENTA from KATEGORIE_PACIENTA where ID_KATEGORIE_PACIENTA = :P0", {key});
        } else if (FindCode(TargetLookup(), parent)) {
          key = TargetLookup().GetValue(1);
          name = TargetLookup().GetValue(0);
        } else {
          RefuseMissingParent("KATEGORIE_PACIENTA", parent);
          return {};
        }
        if (NameTakenUnder(dm_, "KATEGORIE_PACIENTA", "ID_KATEGORIE_PACIENTA", "KATEGORIE_PACIENTA", "1 = 1", key,
                           Text(src, "KATEGORIE_PACIENTA"), src->FieldByName("ID_KATEGORIE_PACIENTA")->AsVariant())) {
          ImportTable().RefuseRecord(CZ(kMovedOntoName));
          return {};
        }
        return {{"ID_PREDEK", key}, {"PREDEK", name}};
      });
}

}  // namespace pelvar
