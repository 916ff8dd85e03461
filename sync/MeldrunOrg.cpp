// The play steps of the organisation structure (devices, their bank accounts,
// departments, workplaces), the access rights and the users.
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "sync/DlgPrava.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "sync/MeldrunFields.h"

namespace pelvar {

namespace {

using play::Is;

// The value of a _NEW column when not Null, else of the station column.
Variant NewOrOldValue(TDataSet* d, const AnsiString& new_field, const AnsiString& old_field) {
  // The Variant is handed on untyped and may itself be Null when both columns are, so callers that
  // build SQL text from a key use NewOrOld and Num instead.
  TField* n = d->FieldByName(new_field);
  return n->IsNull() ? d->FieldByName(old_field)->AsVariant() : n->AsVariant();
}

// A number part of a search condition ("NULL" for a missing one, which finds nothing).
AnsiString Num(const AnsiString& text) { return text.empty() ? AnsiString("NULL") : text; }

// A row the station inserted: its key came from the station's own generator, which
// every station and main run alike, so another station's new row, or main's, may have
// the same key. Such a row is never found by its key, only by what it holds.
bool InsertedAtStation(TDataSet* d) {
  // FindField gives a null pointer for a source without an ST column, so such a row counts as not
  // inserted instead of failing. The Trim is there because a fixed-width column pads its value,
  // and "I " must count as "I".
  TField* st = d->FindField("ST");
  return st != nullptr && !st->IsNull() && Trim(st->AsString()) == "I";
}

// The main key of a row the station inserted: the row this step wrote for the same
// content (written), else the first main row sql selects; 0 when neither.
int32_t InsertedRowKey(TDMMeldrun& dm, int32_t written, const AnsiString& sql) {
  // The row written by this step is asked for first, so two alike station rows end in one main
  // row: the first is added, the second finds its key here and no query is run.
  if (written != 0) return written;
  const Variant found = dm.SelectDst(sql);
  // An aggregate such as min() returns one row holding Null when nothing matches, and a plain
  // select may return no row. Both become 0, which callers read as "add a new row".
  return found.IsNull() || found.IsEmpty() ? 0 : found.AsInteger();
}

}  // namespace

// The steps that read a table whole see every row the station has; one it did not change
// that main no longer has was deleted in main since the station's copy was made, and it
// stays deleted: the row is passed over without a word.
bool TMeldrun::LeftAloneAndGoneFromMain(TDataSet* src) {
  // On false the caller goes on to add the row as new. The test therefore belongs only where the
  // lookup in main has already failed.
  if (!Unchanged(src)) return false;
  ImportTable().SkipRecord(false);
  return true;
}

// A changed station row refers to its parent by the parent's main key (new_column, set
// when the parent's row was found or written) or, where that is empty, by the station's
// own key, which main shares for rows that came from it. When main has no row of that
// key (main deleted it, and the station left it alone, so it stays deleted) the row would
// be written with a reference to nothing: it is refused instead, naming the parent.
bool TMeldrun::RefusedForGoneParent(TDataSet* src, const AnsiString& parent, const AnsiString& column,
                                    const AnsiString& new_column, const AnsiString& parent_key) {
  // Unchanged rows pass, since they are not written over main's. For the rest the checks run from
  // cheap to costly, and the query on main is reached only by a row with a parent key and no
  // mapping.
  if (Unchanged(src)) return false;
  TField* mapped = src->FindField(new_column);
  if (mapped != nullptr && !mapped->IsNull()) return false;
  const AnsiString key = Text(src, column);
  // An empty reference points at no parent, so there is nothing that could be gone.
  if (key.empty()) return false;
  // Example: a changed workplace has ID_ODDELENI 12 and an empty ID_ODDELENI_NEW. If main counts
  // one department 12, the row may be played; if it counts 0, the row is refused with ODDELENI and
  // 12 named.
  const Variant n = dm_.SelectDst("select count(*) from " + parent + " where " + parent_key + " = " + Num(key));
  if (!n.IsNull() && !n.IsEmpty() && n.AsInteger() > 0) return false;
  RefuseMissingParent(parent, key);
  return true;
}

// Reads every station device, changed or not, and decides each one when the ID_ZARIZENI field
// comes up: same code and name, unchanged, code clash, or new. The ID_ZARIZENI_NEW it leaves
// behind is what the later steps join to, so this step has to run before those for accounts,
// departments and workplaces.
void TMeldrun::PlayZarizeni() {
  TStepConfig c;
  c.Table = "ZARIZENI";
  c.Caption = "Zařízení";
  c.Source =
      "select ID_ZARIZENI, NAZEV, ULICE, PSC, OBEC, ICO, DIC, TELEFON, FAX, EMAIL, PLATCEDPH, REGISTRACE, "
      "POZNAMKA, HASCHILDODD, UROVEN, HLAVICKA, HASCHILDPRAC, HASCHILDPRCV, DOBA_ZURNALU, ME_PRIPADY, "
      "USE_STORNO, ST from ZARIZENI";
  c.Generator = "GEN_ZARIZENI";
  c.KeyField = "ID_ZARIZENI";
  c.NewKeyColumn = "ID_ZARIZENI_NEW";
  RunStep(
      c,
      [this] {
        // snvl is needed because joining a Null name in SQL makes the whole text Null, and a
        // nameless device could then not be matched by its key.
        KeyLookup().SetQuery("ZARIZENI_KEY",
                             AnsiString("select cast(ID_ZARIZENI as varchar(10))") + play::kKeyJoin +
                                 "snvl(NAZEV, '') as ZARIZENI_KEY from ZARIZENI");
        // A second lookup, by the bare code. It tells a code that main uses under another name
        // from a code main does not have.
        TargetLookup().SetQuery("ID_ZARIZENI", "select ID_ZARIZENI from ZARIZENI");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        // The callback runs for each field of the row. The decision about the whole row is taken
        // at the key field, and handled = false gives the other fields back to RunStep.
        handled = true;
        if (!Is(field, "ID_ZARIZENI")) {
          handled = false;
          return;
        }
        const AnsiString code = Text(src, "ID_ZARIZENI");
        // This has to give the same text as the ZARIZENI_KEY query: code first, then the name,
        // with the same joint between them.
        const AnsiString key = play::KeyParts({code, Text(src, "NAZEV")});
        if (FindNatural(key)) {
          ImportTable().SkipRecord(true);
          // StepKey is nonzero when this step itself wrote the device of this text, possibly under
          // a key other than the code. With 0 the match was main's own row, and since the code is
          // part of the matched text, the code is its key.
          const int32_t written = StepKey(key);
          MapToMain("ZARIZENI", "ID_ZARIZENI", src, written != 0 ? written : StrToInt(code), "ID_ZARIZENI_NEW");
          return;
        }
        // A device the station did not change is main's device of its code, whatever main
        // made of it since: it changes nothing and asks nothing. One main no longer has is
        // not brought back.
        if (Unchanged(src)) {
          ImportTable().SkipRecord(false);
          // A device gone from main gets no mapping here. Changed rows beneath it are then caught
          // by RefusedForGoneParent in the department and workplace steps.
          if (!code.empty() && TargetLookup().Find(code))
            MapToMain("ZARIZENI", "ID_ZARIZENI", src, StrToInt(code), "ID_ZARIZENI_NEW");
          return;
        }
        // A code that a device added by this step has taken is no conflict with the main
        // database: the station device is added as well.
        if (!code.empty() && TargetLookup().Find(code) && !WrittenByStep(StrToInt(code))) {
          // The lookup only knows that the code exists. The full row is needed for the question,
          // which names both devices, and as the target of the merge.
          OpenSearch("select * from zarizeni where ID_ZARIZENI = " + code);
          // The lookup and the query can disagree. Without a main row there is nothing to ask
          // about or to replace, so the station row is passed over.
          if (SearchSet()->IsEmpty() || SearchSet()->FieldByName("ID_ZARIZENI")->IsNull()) {
            ImportTable().SkipRecord(false);
            return;
          }
          auto describe = [](TDataSet* d) { return Text(d, "NAZEV") + CZ("  Ičo: ") + Text(d, "ICO"); };
          const AnsiString question = Format(
              CZ("POZOR! Zařízení \"%s\" ze sehrávané databáze má stejný kód jako zařízení \"%s\" z hlavní "
                 "databáze. Pokud se má záznam v hlavní databázi NAHRADIT záznamem ze sehrávané databáze, "
                 "stikněte tlačítko [Ano]. Pokud se má zařízení PŘIDAT do organizační struktury, stikněte "
                 "tlačítko [Ne]!"),
              {describe(src), describe(SearchSet())});
          // Enter keeps main's device and adds the station's beside it: replacing is
          // chosen only deliberately.
          if (MessageDlg(question, mtConfirmation, {mbYes, mbNo}, 0, mbNo) == mrYes) {
            // The station row is merged into main's device of the same code. An outcome of 0
            // leaves the station device unmapped, while any other maps it to that code.
            const int32_t r = MergeRow(src, SearchSet(), "", "ID_ZARIZENI, ID_ZARIZENI_NEW");
            StandardOutcome(r);
            if (r != 0) MapToMain("ZARIZENI", "ID_ZARIZENI", src, StrToInt(code), "ID_ZARIZENI_NEW");
            return;
          }
        }
        // Reached for a code main does not have, for one taken by this step, and after the answer
        // No. The text is kept so that StepKey can later find the row written for it.
        pending_natural_key_ = key;  // a new device with a new key
      });
}

// Only rows with a filled ST are read, so there is no branch for unchanged rows. An account
// inserted at the station is identified by device, bank and number, a changed one by its key. No
// NewKeyColumn is set and no key is mapped back.
void TMeldrun::PlayZarizeniBanka() {
  TStepConfig c;
  c.Table = "ZARIZENI_BANKA";
  c.Caption = "Banka zařízení";
  c.Source = "select * from ZARIZENI_BANKA where ST is not NULL";
  c.Generator = "GEN_ZARIZENI_BANKA";
  c.KeyField = "ID_ZARIZENI_BANKA";
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery(
            "ID", "select cast(ID_ZARIZENI_BANKA as varchar(10)) as ID from ZARIZENI_BANKA");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_ZARIZENI_BANKA")) {
          if (InsertedAtStation(src)) {
            // A new account is the one main has with the same device, bank and number
            // (played before, or added alike elsewhere), else a new row.
            Variant device = src->FieldByName("ID_ZARIZENI")->AsVariant();
            // The source is the bare table without a join to ZARIZENI, so main's key of the device
            // is fetched here for each inserted row. Without a mapping the station's own device
            // key stays in use.
            if (!device.IsNull() && !device.IsEmpty()) {
              const Variant mapped = dm_.SelectSrc(Format("select ID_ZARIZENI_NEW from ZARIZENI where ID_ZARIZENI = %d",
                                                          {device.AsInteger()}));
              if (!mapped.IsNull() && !mapped.IsEmpty()) device = mapped;
            }
            // The device part is main's key, so accounts of two station devices mapped to one main
            // device compare as equals. Station device 3 mapped to 8, bank A and number 55 give
            // "new/8/A/55". The prefix keeps such texts apart from plain keys like "55".
            const AnsiString identity = "new/" + (device.IsNull() || device.IsEmpty() ? AnsiString() : device.AsString()) + "/" +
                                        Text(src, "BANKA") + "/" + Text(src, "UCET");
            // The query narrows the search to one device and the texts of bank and number are
            // compared afterwards. A missing device needs "is null", because "= NULL" is true for
            // no row.
            const int32_t main_key = InsertedRowKeyByTexts(
                StepKey(identity),
                "select ID_ZARIZENI_BANKA, BANKA, UCET from ZARIZENI_BANKA where ID_ZARIZENI " +
                    (device.IsNull() || device.IsEmpty() ? AnsiString("is null") : "= " + IntToStr(device.AsInteger())),
                "ID_ZARIZENI_BANKA", {{"BANKA", Text(src, "BANKA")}, {"UCET", Text(src, "UCET")}});
            // Neither this step nor main has such an account. Keeping the identity lets a second
            // alike row of this run find the first through StepKey.
            if (main_key == 0) {
              pending_natural_key_ = identity;
              return;
            }
            OpenSearch("select * from ZARIZENI_BANKA where ID_ZARIZENI_BANKA = " + IntToStr(main_key));
            // Both keys are named in the list because the main row was found by content: its own
            // key may differ, and its device has already been matched.
            StandardOutcome(MergeRow(src, SearchSet(), "", "ID_ZARIZENI_BANKA,ID_ZARIZENI"));
            return;
          }
          const AnsiString key = Text(src, "ID_ZARIZENI_BANKA");
          // For a changed account the key is enough, as it came from main with the station's copy.
          // A key main does not have leads to a new row.
          if (FindNatural(key)) {
            OpenSearch("select * from ZARIZENI_BANKA where ID_ZARIZENI_BANKA = " + Num(key));
            StandardOutcome(MergeRow(src, SearchSet(), "", "ID_ZARIZENI"));
          } else {
            pending_natural_key_ = key;
          }
        } else if (Is(field, "ID_ZARIZENI")) {
          TField* s = src->FieldByName("ID_ZARIZENI");
          // When the device is empty or has no mapping, handled becomes false and the field goes
          // back to RunStep.
          handled = !s->IsNull() &&
                    SetFieldIfNotNull(field, dm_.SelectSrc(Format("select ID_ZARIZENI_NEW from ZARIZENI where ID_ZARIZENI = %d",
                                                                  {s->AsInteger()})));
        } else {
          handled = false;
        }
      });
}

// Reads all departments, each with main's key of its device from the join, so the devices must
// have been played before. The price list is joined with a left join: a department without one
// must still be read.
void TMeldrun::PlayOddeleni() {
  TStepConfig c;
  c.Table = "ODDELENI";
  c.Caption = "Oddělení";
  c.Source =
      "select z.ID_ZARIZENI_NEW, c.CENIK, o.* from ODDELENI o join ZARIZENI z on o.ID_ZARIZENI = "
      "z.ID_ZARIZENI left JOIN CENIK c on o.ID_CENIK = c.ID_CENIK ";
  c.Generator = "GEN_ODDELENI";
  c.KeyField = "ID_ODDELENI";
  c.NewKeyColumn = "ID_ODDELENI_NEW";
  RunStep(
      c,
      [this] {
        // The text is "department/device", both as main numbers them. The callback has to build it
        // in the same order.
        KeyLookup().SetQuery("ODDELENI",
                             "select trim(cast(ID_ODDELENI as varchar(10))||'/'|| cast(ID_ZARIZENI as varchar(10))) "
                             "as ODDELENI from ODDELENI");
        TargetLookup().SetQuery("CENIK", "select ID_CENIK, CENIK from CENIK");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_ODDELENI")) {
          // This comes before any search, so a department whose device main has lost is neither
          // matched nor added.
          if (RefusedForGoneParent(src, "ZARIZENI", "ID_ZARIZENI", "ID_ZARIZENI_NEW", "ID_ZARIZENI")) return;
          const AnsiString id = Text(src, "ID_ODDELENI");
          const AnsiString device = NewOrOld(src, "ID_ZARIZENI_NEW", "ID_ZARIZENI");
          // The device is put in as main knows it. Station department 12 of device 3, with
          // ID_ZARIZENI_NEW 8, is looked for as "12/8"; with no mapping it would be "12/3".
          AnsiString key = id + "/" + device;
          if (InsertedAtStation(src)) {
            // A new department is the one main has with the same device and name (played
            // before, or added alike elsewhere), else a new row.
            key = "new/" + device + "/" + Text(src, "NAZEV");
            // The key number is left out on purpose, see InsertedAtStation. Only departments of
            // the same main device are compared, so equal names under two devices stay two
            // departments.
            const int32_t main_key = InsertedRowKeyByTexts(
                StepKey(key), "select ID_ODDELENI, NAZEV from ODDELENI where ID_ZARIZENI = " + Num(device),
                "ID_ODDELENI", {{"NAZEV", Text(src, "NAZEV")}});
            if (main_key == 0) {
              pending_natural_key_ = key;
              return;
            }
            OpenSearch("select * from ODDELENI where ID_ODDELENI = " + IntToStr(main_key));
          } else if (!FindNatural(key)) {
            // An unchanged department ends here, while a changed one that main does not have goes
            // on and is added as new.
            if (LeftAloneAndGoneFromMain(src)) return;
            pending_natural_key_ = key;
            return;
          } else {
            OpenSearch("select * from ODDELENI where ID_ODDELENI = " + Num(id) + " and ID_ZARIZENI = " + Num(device));
          }
          // The price list by its code, the one main gave the station under it first; one
          // main does not know by the key written back to the station's price list.
          std::map<AnsiString, Variant> values{{"ID_ZARIZENI", NewOrOldValue(src, "ID_ZARIZENI_NEW", "ID_ZARIZENI")}};
          // The result decides two things below: a list that was found goes into the merge as
          // main's key, and a Null one makes the merge resolve the station key itself.
          const Variant list = ParentByCode(TargetLookup(), src, "CENIK", Text(src, "CENIK"), 0);
          if (!list.IsNull()) values["ID_CENIK"] = list;
          // An unchanged row takes outcome 2 without a merge, so main's values stay, but it still
          // reaches the mapping. With an unknown price list and ID_CENIK 7 the third argument is
          // "ID_CENIK,CENIK,ID_CENIK,7|": column, parent table, its key column and the station's
          // value.
          const int32_t r = Unchanged(src) ? 2 :
              MergeRow(src, SearchSet(), list.IsNull() ? "ID_CENIK,CENIK,ID_CENIK," + Text(src, "ID_CENIK") + "|" : "",
                       "ID_ODDELENI,ID_ZARIZENI_NEW,ID_ODDELENI_NEW,CENIK", values);
          StandardOutcome(r);
          // Main's key is taken from the row that was found, not from the station row, since an
          // inserted department usually has another key there. The workplace step reads this
          // mapping.
          if (r != 0)
            MapToMain("ODDELENI", "ID_ODDELENI", src, SearchSet()->FieldByName("ID_ODDELENI")->AsInteger(),
                      "ID_ODDELENI_NEW");
        } else if (Is(field, "ID_ZARIZENI")) {
          handled = SetFieldIfNotNull(field, src->FieldByName("ID_ZARIZENI_NEW")->AsVariant());
        } else if (Is(field, "ID_CENIK")) {
          // This branch serves a new department; an existing one gets its price list in the merge
          // above.
          if (const Variant list = ParentByCode(TargetLookup(), src, "CENIK", Text(src, "CENIK"), 0); !list.IsNull()) {
            field->SetAsVariant(list);
          } else {
            // The reference is emptied because the station's key of an unknown list could belong
            // to a different list in main.
            field->Clear();
          }
        } else {
          handled = false;
        }
      });
}

// Works as the department step does, with one more parent. Both joins are inner and deliver main's
// keys, so devices and departments have to be played first, and a workplace without either parent
// in the station is not read.
void TMeldrun::PlayPracoviste() {
  TStepConfig c;
  c.Table = "PRACOVISTE";
  c.Caption = "Pracoviště";
  c.Source =
      "select z.ID_ZARIZENI_NEW, o.ID_ODDELENI_NEW, p.* from PRACOVISTE p join ZARIZENI z on p.ID_ZARIZENI = "
      "z.ID_ZARIZENI join ODDELENI o on p.ID_ODDELENI = o.ID_ODDELENI";
  c.Generator = "GEN_PRACOVISTE";
  c.KeyField = "ID_PRACOVISTE";
  c.NewKeyColumn = "ID_PRACOVISTE_NEW";
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("PRACOVISTE",
                             "select cast(ID_PRACOVISTE as varchar(10))||'/'|| cast(ID_ODDELENI as varchar(10))||'/'|| "
                             "cast(ID_ZARIZENI as varchar(10)) as PRACOVISTE from PRACOVISTE");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PRACOVISTE")) {
          // The || stops at the first missing parent, so a workplace that has lost both its device
          // and its department is refused once and not twice.
          if (RefusedForGoneParent(src, "ZARIZENI", "ID_ZARIZENI", "ID_ZARIZENI_NEW", "ID_ZARIZENI") ||
              RefusedForGoneParent(src, "ODDELENI", "ID_ODDELENI", "ID_ODDELENI_NEW", "ID_ODDELENI"))
            return;
          const AnsiString id = Text(src, "ID_PRACOVISTE");
          const AnsiString department = NewOrOld(src, "ID_ODDELENI_NEW", "ID_ODDELENI");
          const AnsiString device = NewOrOld(src, "ID_ZARIZENI_NEW", "ID_ZARIZENI");
          // The order is workplace, department, device, as in the lookup query. Workplace 5 whose
          // department 12 is mapped to 20 and device 3 to 8 gives "5/20/8".
          AnsiString key = id + "/" + department + "/" + device;
          if (InsertedAtStation(src)) {
            // A new workplace is the one main has in the same department with the same name.
            key = "new/" + department + "/" + device + "/" + Text(src, "NAZEV");
            // Two workplaces of one name in different departments are not the same, so both
            // parents are in the step's text and in the condition on main.
            const int32_t main_key =
                InsertedRowKeyByTexts(StepKey(key),
                                      "select ID_PRACOVISTE, NAZEV from PRACOVISTE where ID_ZARIZENI = " + Num(device) +
                                          " and ID_ODDELENI = " + Num(department),
                                      "ID_PRACOVISTE", {{"NAZEV", Text(src, "NAZEV")}});
            if (main_key == 0) {
              pending_natural_key_ = key;
              return;
            }
            // From here on main's own key is used. The station's ID_PRACOVISTE could name an
            // unrelated workplace in main.
            OpenSearch("select * from PRACOVISTE where ID_PRACOVISTE = " + IntToStr(main_key));
          } else if (!FindNatural(key)) {
            // The lookup covers the parents too, so this is also reached when main still has the
            // workplace but under another department or device.
            if (LeftAloneAndGoneFromMain(src)) return;
            pending_natural_key_ = key;
            return;
          } else {
            OpenSearch("select * from PRACOVISTE where ID_PRACOVISTE = " + Num(id) + " and ID_ZARIZENI = " +
                       Num(device) + " and ID_ODDELENI = " + Num(department));
          }
          // The parent columns are overridden with main's keys, since the station row still holds
          // the station's numbers. The joined _NEW columns are in the list because they are not
          // columns of the workplace itself.
          const int32_t r = Unchanged(src) ? 2 : MergeRow(src, SearchSet(), "", "ID_PRACOVISTE,ID_ZARIZENI_NEW,ID_PRACOVISTE_NEW,ID_ODDELENI_NEW",
                                     {{"ID_ZARIZENI", NewOrOldValue(src, "ID_ZARIZENI_NEW", "ID_ZARIZENI")},
                                      {"ID_ODDELENI", NewOrOldValue(src, "ID_ODDELENI_NEW", "ID_ODDELENI")}});
          StandardOutcome(r);
          if (r != 0)
            MapToMain("PRACOVISTE", "ID_PRACOVISTE", src, SearchSet()->FieldByName("ID_PRACOVISTE")->AsInteger(),
                      "ID_PRACOVISTE_NEW");
        } else if (Is(field, "ID_ZARIZENI")) {
          // For a new row the parents are set field by field, here and in the next branch. The
          // overrides above serve only the merge.
          handled = SetFieldIfNotNull(field, src->FieldByName("ID_ZARIZENI_NEW")->AsVariant());
        } else if (Is(field, "ID_ODDELENI")) {
          handled = SetFieldIfNotNull(field, src->FieldByName("ID_ODDELENI_NEW")->AsVariant());
        } else {
          handled = false;
        }
      });
}

// Access rights are matched by name alone, so the way a row came into the station makes no
// difference. A name main already has goes to DecideRight; any other is added.
void TMeldrun::PlayPristupovaPrava() {
  TStepConfig c;
  c.Table = "PRISTUPOVA_PRAVA";
  c.Caption = "Přístupová práva";
  c.Source = "select * from PRISTUPOVA_PRAVA where ST is not null";
  c.Generator = "GEN_PRISTUPOVA_PRAVA";
  c.KeyField = "ID_PRISTUPOVA_PRAVA";
  c.NewKeyColumn = "ID_PRISTUPOVA_PRAVA_NEW";
  RunStep(
      c, [this] { KeyLookup().SetQuery("NAZEV", "select NAZEV from PRISTUPOVA_PRAVA"); },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (!Is(field, "ID_PRISTUPOVA_PRAVA")) {
          handled = false;
          return;
        }
        const AnsiString name = Text(src, "NAZEV");
        if (FindNatural(name)) {
          DecideRight(src);
        } else {
          pending_natural_key_ = name;
        }
      });
}

// Settles a right whose name exists in both databases: merge it, add it under a new name, or leave
// main's as it is. Each way maps the station's right to a main one where it can, and those that
// leave main's right alone also record the station key in rights_not_taken_, which the later steps
// for levels and units consult.
void TMeldrun::DecideRight(TDataSet* src) {
  TImportTable& t = ImportTable();
  const AnsiString name = Text(src, "NAZEV");
  OpenSearch("select * from PRISTUPOVA_PRAVA where NAZEV = " + Sql(MainNaturalKey(name)));
  // A match in the lookup without a row in the table leaves nothing to compare or merge with, so
  // the row is refused before the key is read.
  if (SearchSet()->IsEmpty()) {
    RefuseUnmatched();
    return;
  }
  // Read before the decision, because adding a right closes this same search set and uses it for
  // the insert.
  const int32_t main_id = SearchSet()->FieldByName("ID_PRISTUPOVA_PRAVA")->AsInteger();
  const int32_t station_id = KeyOf(src, "ID_PRISTUPOVA_PRAVA");
  // Users and levels of access later find their right through this mapping, so it matters even
  // where the right itself is not written.
  auto map_to = [&](int32_t key) {
    WriteBackNewKey("PRISTUPOVA_PRAVA", "ID_PRISTUPOVA_PRAVA", {key}, station_id, "ID_PRISTUPOVA_PRAVA_NEW");
  };
  // In an automatic run nobody can answer, so the decision is set to 0, the merge. Setting it also
  // clears whatever an earlier right left in dm_.
  if (dm_.MainForm().AutoContinue()) {
    dm_.RightsDecision = 0;
  } else {
    // The dialog returns nothing directly. Its answer is read from dm_ afterwards: RightsDecision,
    // and with it RightsNewName or RightsTargetId.
    TFrmDialogPrava dialog(&dm_);
    // One function for both sides keeps the five values in the same order, so the dialog shows
    // like beside like.
    auto show = [](TFrmDialogPrava& d, TDataSet* row, bool station) {
      const AnsiString values[] = {Text(row, "NAZEV"), Text(row, "ADMINISTRATOR"), Text(row, "DATABAZE"),
                                   Text(row, "NASTAVENI"), Text(row, "POZNAMKA")};
      if (station) {
        d.ShowStationRight(values[0], values[1], values[2], values[3], values[4]);
      } else {
        d.ShowMainRight(values[0], values[1], values[2], values[3], values[4]);
      }
    };
    show(dialog, src, true);
    show(dialog, SearchSet(), false);
    dialog.ShowModal();
  }
  switch (dm_.RightsDecision) {
    case 0: {
      // Counted as changed only when the main right did change.
      const int32_t r = MergeRow(src, SearchSet(), "", "ID_PRISTUPOVA_PRAVA");
      StandardOutcome(r);
      if (r != 0) map_to(main_id);
      break;
    }
    case 1: {
      // gen_id raises the generator and returns the new value, and RDB$Database serves as a table
      // with one row. The key is needed before the insert so that it can be mapped afterwards.
      const Variant id = dm_.SelectDst("select gen_id(gen_pristupova_prava, 1) from RDB$Database");
      if (!id.IsNull()) {
        TREZTable* s = SearchSet();
        s->Close();
        s->SQL()->SetText(
            "insert into PRISTUPOVA_PRAVA (ID_PRISTUPOVA_PRAVA, NAZEV, ADMINISTRATOR, POZNAMKA, NASTAVENI, DATABAZE) "
            "values (:ID_PRISTUPOVA_PRAVA, :NAZEV, :ADMINISTRATOR, :POZNAMKA, :NASTAVENI, :DATABAZE)");
        s->Prepare();
        s->ParamByName("ID_PRISTUPOVA_PRAVA")->SetAsInteger(id.AsInteger());
        // The name comes from the dialog, as the station's own name is already taken in main. The
        // other four values are the station's.
        s->ParamByName("NAZEV")->SetAsString(dm_.RightsNewName);
        for (const char* f : {"ADMINISTRATOR", "POZNAMKA", "NASTAVENI", "DATABAZE"})
          s->ParamByName(f)->SetValue(src->FieldByName(f)->AsVariant());
        TIB_Transaction* transaction = s->IB_Transaction();
        // The insert bypasses the import table, so it has to see to an open transaction itself;
        // one already running is joined and not restarted.
        if (!IsTransactionStarted(transaction)) transaction->StartTransaction();
        s->ExecSQL();
        map_to(id.AsInteger());
      }
      // The right was inserted by hand above, and without the skip the step would go on to add it
      // a second time. Its key is not put in rights_not_taken_, so its levels are played under the
      // new right.
      t.SkipRecord(false);
      break;
    }
    case 2:
      // A negative target means none was chosen, and the main right of the same name is used. Zero
      // counts as a chosen key.
      map_to(dm_.RightsTargetId >= 0 ? dm_.RightsTargetId : main_id);
      // The station's key is recorded, not main's: the rows of the later steps refer to the
      // station's right, and another station right may map to the same main one.
      rights_not_taken_.insert(station_id);
      t.SkipRecord(false);
      break;
    default:
      // Every other decision keeps main's right of this name, with the station's users still
      // pointed at it.
      map_to(main_id);
      rights_not_taken_.insert(station_id);
      t.SkipRecord(false);
      break;
  }
}

// Tells whether a level of access belongs to a right that DecideRight left to main. PlayPristup
// has the right in its row and checks the set directly; the step for organisational units has only
// ID_PRISTUP and needs this detour.
bool TMeldrun::OfRightNotTaken(int32_t station_pristup) {
  // Avoids a query on the station for each row when no right was left out.
  if (rights_not_taken_.empty()) return false;
  const Variant right = dm_.SelectSrc(Format("select ID_PRISTUPOVA_PRAVA from PRISTUP where ID_PRISTUP = %d", {station_pristup}));
  return !right.IsNull() && !right.IsEmpty() && rights_not_taken_.count(right.AsInteger()) > 0;
}

// Plays the changed levels of access under the right as main numbers it. It relies on
// PlayPristupovaPrava having filled both ID_PRISTUPOVA_PRAVA_NEW and rights_not_taken_.
void TMeldrun::PlayPristup() {
  TStepConfig c;
  c.Table = "PRISTUP";
  c.Caption = "Úroveň práv k modulům";
  c.Source =
      "select P.*, PP.ID_PRISTUPOVA_PRAVA_NEW from PRISTUP P join PRISTUPOVA_PRAVA PP on P.ID_PRISTUPOVA_PRAVA = "
      "PP.ID_PRISTUPOVA_PRAVA where P.ST is not NULL";
  c.Generator = "GEN_PRISTUP";
  c.KeyField = "ID_PRISTUP";
  c.NewKeyColumn = "ID_PRISTUP_NEW";
  RunStep(
      c,
      [this] {
        // The row's own ID_PRISTUP is not part of the text: a level is identified by its right and
        // its ID_PRISTPRAV.
        KeyLookup().SetQuery("PRISTUP",
                             "select ID_PRISTUP, cast(ID_PRISTUPOVA_PRAVA as varchar(10)) ||'/'|| "
                             "cast(ID_PRISTPRAV as varchar(10)) as PRISTUP from PRISTUP");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PRISTUP")) {
          // The levels of a right whose changes were not taken stay main's: the main right
          // it maps to keeps its own.
          if (TField* own = src->FieldByName("ID_PRISTUPOVA_PRAVA");
              !own->IsNull() && rights_not_taken_.count(own->AsInteger()) > 0) {
            ImportTable().SkipRecord(false);
            return;
          }
          const AnsiString right = NewOrOld(src, "ID_PRISTUPOVA_PRAVA_NEW", "ID_PRISTUPOVA_PRAVA");
          const AnsiString level = Text(src, "ID_PRISTPRAV");
          // Example: station right 9 mapped to 41 with ID_PRISTPRAV 3 is looked for as "41/3".
          // Since the station's row key plays no part, inserted rows need no separate path here.
          const AnsiString key = right + "/" + level;
          if (!FindNatural(key)) {
            pending_natural_key_ = key;
            return;
          }
          OpenSearch("select * from PRISTUP where ID_PRISTUPOVA_PRAVA = " + Num(right) + " and ID_PRISTPRAV = " +
                     Num(level));
          // ID_PRISTUP is in the list because main's row may have another key, and the mapping
          // below records which.
          const int32_t r =
              MergeRow(src, SearchSet(), "", "ID_PRISTUP,ID_PRISTUPOVA_PRAVA_NEW",
                       {{"ID_PRISTUPOVA_PRAVA", NewOrOldValue(src, "ID_PRISTUPOVA_PRAVA_NEW", "ID_PRISTUPOVA_PRAVA")}});
          StandardOutcome(r);
          if (r != 0)
            MapToMain("PRISTUP", "ID_PRISTUP", src, SearchSet()->FieldByName("ID_PRISTUP")->AsInteger(), "ID_PRISTUP_NEW");
        } else if (Is(field, "ID_PRISTUPOVA_PRAVA")) {
          // The new row refers to the access right as the main database has it.
          handled = SetFieldIfNotNull(field, src->FieldByName("ID_PRISTUPOVA_PRAVA_NEW")->AsVariant());
        } else {
          handled = false;
        }
      });
}

// Users are matched by the key main once gave them, then by short name. The whole table is read,
// so that unchanged users also get the mapping that PlayPracUziv joins to. Rights must come
// earlier, as the user row refers to one.
void TMeldrun::PlayUzivatel() {
  TStepConfig c;
  c.Table = "UZIVATEL_NEW";
  c.Caption = "Uživatel";
  c.Source = "select * from UZIVATEL_NEW";
  c.Generator = "GEN_UZIVATEL";
  c.KeyField = "ID_UZIVATEL";
  c.MapIds = true;
  c.NewKeyColumn = "ID_UZIVATEL_NEW";
  RunStep(
      c, [this] { KeyLookup().SetQuery("UZIVATEL", "select snvl(ZKRATKA, '') as UZIVATEL from UZIVATEL_NEW"); },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_UZIVATEL")) {
          const AnsiString code = Text(src, "ZKRATKA");
          // A user main gave the station under the short name it still has is main's user of
          // that key, whatever main calls it now (renamed, swapped with another's).
          const Variant given = dm_.EmptiedCodeParent("UZIVATEL_NEW", "ID_UZIVATEL", "ZKRATKA",
                                                      src->FieldByName("ID_UZIVATEL")->AsVariant(), code);
          // The given key is tried before the short name. If main has swapped the names of two
          // users, a search by name would find the wrong one.
          if (!given.IsNull() && !given.IsEmpty()) {
            OpenSearch("select * from UZIVATEL_NEW where ID_UZIVATEL = " + IntToStr(given.AsInteger()));
          } else if (!FindNatural(code)) {
            if (LeftAloneAndGoneFromMain(src)) return;
            pending_natural_key_ = code;
            return;
          } else {
            OpenSearch("select * from UZIVATEL_NEW where ZKRATKA = " + Sql(MainNaturalKey(code)));
          }
          // The right is passed as column, parent table, key column and station value, so with
          // right 9 the text ends in "ID_PRISTUPOVA_PRAVA,9|". ZKRATKA is in the other list, so a
          // user found by key keeps the short name main has now.
          const int32_t r = Unchanged(src) ? 2 : MergeRow(
              src, SearchSet(),
              "ID_PRISTUPOVA_PRAVA,PRISTUPOVA_PRAVA,ID_PRISTUPOVA_PRAVA," + Text(src, "ID_PRISTUPOVA_PRAVA") + "|",
              "ID_UZIVATEL,ID_UZIVATEL_NEW,ZKRATKA");
          StandardOutcome(r);
          if (r != 0)
            MapToMain("UZIVATEL_NEW", "ID_UZIVATEL", src, SearchSet()->FieldByName("ID_UZIVATEL")->AsInteger(),
                      "ID_UZIVATEL_NEW");
        } else if (Is(field, "ID_PRISTUPOVA_PRAVA")) {
          // A user's access right as the main database has it.
          TField* s = src->FieldByName("ID_PRISTUPOVA_PRAVA");
          bool found = false;
          // An empty right is not looked up, found stays false, and the field goes back to
          // RunStep.
          const Variant v =
              s->IsNull() ? Variant::MakeNull() : RemapForeignKey("PRISTUPOVA_PRAVA", "ID_PRISTUPOVA_PRAVA", s->AsInteger(), found);
          handled = found && SetFieldIfNotNull(field, v);
        } else {
          handled = false;
        }
      });
}

// Links users to workplaces, so devices, workplaces, users and rights all have to be played
// before. The right is joined with a left join because a link may have none. Note that
// ID_PRISTPRAV holds the key of a PRISTUPOVA_PRAVA row here.
void TMeldrun::PlayPracUziv() {
  TStepConfig c;
  c.Table = "PRACUZIV";
  c.Caption = "Uživatelé pracoviště";
  c.Source =
      "select z.ID_ZARIZENI_NEW, pr.ID_PRACOVISTE_NEW, u.ID_UZIVATEL_NEW, pp.ID_PRISTUPOVA_PRAVA_NEW, p.* from "
      "PRACUZIV p join ZARIZENI z on p.ID_ZARIZENI = z.ID_ZARIZENI join PRACOVISTE pr on p.ID_PRACOVISTE = "
      "pr.ID_PRACOVISTE join UZIVATEL_NEW u on p.ID_UZIVATEL = u.ID_UZIVATEL left join PRISTUPOVA_PRAVA pp on "
      "p.ID_PRISTPRAV = pp.ID_PRISTUPOVA_PRAVA";
  c.Generator = "GEN_PRACUZIV";
  c.KeyField = "ID_PRACUZIV";
  c.NewKeyColumn = "ID_PRACUZIV_NEW";
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("PRACUZIV",
                             "select cast(ID_PRACUZIV as varchar(10))||'/'|| cast(ID_PRACOVISTE as varchar(10))||'/'|| "
                             "cast(ID_ZARIZENI as varchar(10))||'/'|| cast(ID_UZIVATEL as varchar(10)) as PRACUZIV "
                             "from PRACUZIV");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        if (Is(field, "ID_PRACUZIV")) {
          // Three parents are checked and the right is not. The first one missing refuses the row
          // and ends the checks.
          if (RefusedForGoneParent(src, "ZARIZENI", "ID_ZARIZENI", "ID_ZARIZENI_NEW", "ID_ZARIZENI") ||
              RefusedForGoneParent(src, "PRACOVISTE", "ID_PRACOVISTE", "ID_PRACOVISTE_NEW", "ID_PRACOVISTE") ||
              RefusedForGoneParent(src, "UZIVATEL_NEW", "ID_UZIVATEL", "ID_UZIVATEL_NEW", "ID_UZIVATEL"))
            return;
          const AnsiString id = Text(src, "ID_PRACUZIV");
          const AnsiString workplace = NewOrOld(src, "ID_PRACOVISTE_NEW", "ID_PRACOVISTE");
          const AnsiString device = NewOrOld(src, "ID_ZARIZENI_NEW", "ID_ZARIZENI");
          const AnsiString user = NewOrOld(src, "ID_UZIVATEL_NEW", "ID_UZIVATEL");
          // Four parts in the order of the lookup query: the row's own key, workplace, device,
          // user. The last three are main's keys where a mapping exists.
          AnsiString key = id + "/" + workplace + "/" + device + "/" + user;
          if (InsertedAtStation(src)) {
            // A new user of a workplace is the one main has for the same workplace and user.
            key = "new/" + workplace + "/" + device + "/" + user;
            // All parts are numbers, so SQL can compare them and no comparison of texts is needed.
            // min() settles on one row when main has several links for the same workplace and
            // user.
            const int32_t main_key =
                InsertedRowKey(dm_, StepKey(key),
                               "select min(ID_PRACUZIV) from PRACUZIV where ID_ZARIZENI = " + Num(device) +
                                   " and ID_PRACOVISTE = " + Num(workplace) + " and ID_UZIVATEL = " + Num(user));
            if (main_key == 0) {
              pending_natural_key_ = key;
              return;
            }
            OpenSearch("select * from PRACUZIV where ID_PRACUZIV = " + IntToStr(main_key));
          } else if (!FindNatural(key)) {
            if (LeftAloneAndGoneFromMain(src)) return;
            pending_natural_key_ = key;
            return;
          } else {
            OpenSearch("select * from PRACUZIV where ID_PRACUZIV = " + Num(id) + " and ID_ZARIZENI = " + Num(device) +
                       " and ID_PRACOVISTE = " + Num(workplace) + " and ID_UZIVATEL = " + Num(user));
          }
          // All four references are replaced by main's keys. The right crosses names: ID_PRISTPRAV
          // is filled from ID_PRISTUPOVA_PRAVA_NEW.
          const int32_t r = Unchanged(src) ? 2 : MergeRow(
              src, SearchSet(), "",
              "ID_PRACUZIV,ID_ZARIZENI_NEW,ID_PRACUZIV_NEW,ID_PRACOVISTE_NEW,ID_UZIVATEL_NEW,ID_PRISTUPOVA_PRAVA_NEW",
              {{"ID_ZARIZENI", NewOrOldValue(src, "ID_ZARIZENI_NEW", "ID_ZARIZENI")},
               {"ID_PRACOVISTE", NewOrOldValue(src, "ID_PRACOVISTE_NEW", "ID_PRACOVISTE")},
               {"ID_UZIVATEL", NewOrOldValue(src, "ID_UZIVATEL_NEW", "ID_UZIVATEL")},
               {"ID_PRISTPRAV", NewOrOldValue(src, "ID_PRISTUPOVA_PRAVA_NEW", "ID_PRISTPRAV")}});
          StandardOutcome(r);
          if (r != 0)
            MapToMain("PRACUZIV", "ID_PRACUZIV", src, SearchSet()->FieldByName("ID_PRACUZIV")->AsInteger(),
                      "ID_PRACUZIV_NEW");
        } else if (Is(field, "ID_ZARIZENI")) {
          handled = SetFieldIfNotNull(field, src->FieldByName("ID_ZARIZENI_NEW")->AsVariant());
        } else if (Is(field, "ID_PRACOVISTE")) {
          handled = SetFieldIfNotNull(field, src->FieldByName("ID_PRACOVISTE_NEW")->AsVariant());
        } else if (Is(field, "ID_UZIVATEL")) {
          handled = SetFieldIfNotNull(field, src->FieldByName("ID_UZIVATEL_NEW")->AsVariant());
        } else if (Is(field, "ID_PRISTPRAV")) {
          // A link without a right has a Null here from the left join, and the field is then given
          // back to RunStep.
          handled = SetFieldIfNotNull(field, src->FieldByName("ID_PRISTUPOVA_PRAVA_NEW")->AsVariant());
        } else {
          handled = false;
        }
      });
}

// Plays the changed rights to organisational units. Such a row consists of four references, all
// delivered by inner joins, so the steps for devices, departments, workplaces and levels must have
// run first.
void TMeldrun::PlayPristupOrgJednotka() {
  TStepConfig c;
  c.Table = "PRISTUP_ORG_JEDNOTKA";
  c.Caption = "Práva k organizačním jednotkám ";
  c.Source =
      "select z.ID_ZARIZENI_NEW, pr.ID_PRACOVISTE_NEW, o.ID_ODDELENI_NEW, pp.ID_PRISTUP_NEW, p.* from "
      "PRISTUP_ORG_JEDNOTKA p join ZARIZENI z on p.ID_ZARIZENI = z.ID_ZARIZENI join PRACOVISTE pr on "
      "p.ID_PRACOVISTE = pr.ID_PRACOVISTE join ODDELENI o on p.ID_ODDELENI = o.ID_ODDELENI join PRISTUP pp on "
      "p.ID_PRISTUP = pp.ID_PRISTUP where p.ST is not NULL";
  c.Generator = "GEN_PRISTUP_ORG_JEDNOTKA";
  c.KeyField = "ID_PRISTUP_ORG_JEDNOTKA";
  c.NewKeyColumn = "ID_PRISTUP_ORG_JEDNOTKA_NEW";
  RunStep(
      c,
      [this] {
        KeyLookup().SetQuery("PRISTUP_ORG_JEDNOTKA",
                             "select cast(ID_PRISTUP as varchar(10))||'/'|| cast(ID_PRACOVISTE as varchar(10))||'/'|| "
                             "cast(ID_ZARIZENI as varchar(10))||'/'|| cast(ID_ODDELENI as varchar(10)) as "
                             "PRISTUP_ORG_JEDNOTKA from PRISTUP_ORG_JEDNOTKA");
      },
      [this](TField* field, TDataSet* src, bool& handled) {
        handled = true;
        // Pairs of the station column and its mapped column. The order is that of the lookup query
        // and fixes the indexes of part below, so the two have to be changed together.
        static const char* const kParts[][2] = {{"ID_PRISTUP", "ID_PRISTUP_NEW"},
                                                {"ID_PRACOVISTE", "ID_PRACOVISTE_NEW"},
                                                {"ID_ZARIZENI", "ID_ZARIZENI_NEW"},
                                                {"ID_ODDELENI", "ID_ODDELENI_NEW"}};
        if (Is(field, "ID_PRISTUP_ORG_JEDNOTKA")) {
          // A unit row of a right left to main is dropped as its levels were; otherwise it would
          // be attached to the main right's level.
          if (TField* own = src->FieldByName("ID_PRISTUP"); !own->IsNull() && OfRightNotTaken(own->AsInteger())) {
            ImportTable().SkipRecord(false);
            return;
          }
          AnsiString part[4];
          for (int i = 0; i < 4; ++i) part[i] = NewOrOld(src, kParts[i][1], kParts[i][0]);
          // Level 2, workplace 5, device 8 and department 20 give "2/5/8/20". The row's own key is
          // absent, so rows inserted at the station take the same path as changed ones.
          const AnsiString key = part[0] + "/" + part[1] + "/" + part[2] + "/" + part[3];
          if (!FindNatural(key)) {
            pending_natural_key_ = key;
            return;
          }
          // The condition names the device before the workplace, so the arguments run 0, 2, 1, 3
          // and not in the order of kParts.
          const AnsiString parts_sql =
              Format("select ID_PRISTUP_ORG_JEDNOTKA from PRISTUP_ORG_JEDNOTKA where (ID_PRISTUP = %s) and "
                     "(ID_ZARIZENI = %s) and (ID_PRACOVISTE = %s) and (ID_ODDELENI = %s)",
                     {Num(part[0]), Num(part[2]), Num(part[1]), Num(part[3])});
          // Of several main rows with these parts, the one with the station's key (the
          // station started as a copy of the main database) comes first.
          OpenSearch(parts_sql + " and ID_PRISTUP_ORG_JEDNOTKA = " + Num(Text(src, "ID_PRISTUP_ORG_JEDNOTKA")));
          // The second search drops the key and takes the first row with the same four parts. If
          // that is empty as well, the lookup matched a row the table does not show, and the
          // station row is refused.
          if (SearchSet()->IsEmpty()) OpenSearch(parts_sql);
          if (SearchSet()->IsEmpty()) {
            RefuseUnmatched();
            return;
          }
          // The searches above select only the key, which is field 0. The full row is then opened
          // by that key, as the merge needs all of its columns.
          const int32_t main_key = SearchSet()->Fields(0)->AsInteger();
          OpenSearch("select * from PRISTUP_ORG_JEDNOTKA where ID_PRISTUP_ORG_JEDNOTKA = " + IntToStr(main_key));
          std::map<AnsiString, Variant> overrides;
          // The same table of pairs serves the key, the merge and the fields of a new row, so all
          // three refer to the same main parents.
          for (const auto& p : kParts) overrides[p[0]] = NewOrOldValue(src, p[1], p[0]);
          const int32_t r = MergeRow(src, SearchSet(), "",
                                     "ID_PRISTUP_ORG_JEDNOTKA,ID_ZARIZENI_NEW,ID_PRISTUP_ORG_JEDNOTKA_NEW,"
                                     "ID_PRACOVISTE_NEW,ID_ODDELENI_NEW,ID_PRISTUP_NEW",
                                     overrides);
          StandardOutcome(r);
          if (r != 0)
            MapToMain("PRISTUP_ORG_JEDNOTKA", "ID_PRISTUP_ORG_JEDNOTKA", src, main_key, "ID_PRISTUP_ORG_JEDNOTKA_NEW");
          return;
        }
        for (const auto& p : kParts) {
          if (Is(field, p[0])) {
            // A reference without a mapping gives handled = false and is left to RunStep. The
            // return keeps the line after the loop from overwriting the result.
            handled = SetFieldIfNotNull(field, src->FieldByName(p[1])->AsVariant());
            return;
          }
        }
        handled = false;
      });
}

}  // namespace pelvar
