// The play-in engine: for one station database (Src of the data module) and one
// work-flow cycle it plays the station's changed rows into the working main database
// (Dst), table by table along a fixed sequence of play steps, through the copy engine
// of the import framework.
//
// The sequence is data (PlaySteps): one row per step with its option gates, its cycle,
// its schema-version threshold, the change marks cleared after it and the new-key
// columns it writes. A row whose table rules are not built yet has no play routine: it
// is reported in NotPlayedSteps and neither plays nor clears its marks.
//
// Rules the engine keeps for every table:
// - A merge into an existing main row never copies the station's key, the station's
//   foreign keys or the change mark "ST" over the main row's values: remapped foreign
//   keys take the parents' main keys, the rest keeps what the main row has.
// - A parent row that is merged into, or skipped as a duplicate of, a main row still
//   writes that main key into its station row's new-key column, so that its children
//   remap to it.
// - The new-key columns are added to the station in the first cycle whatever the
//   options, so that the joins of later steps and of finishing always find them.
// - A natural key met twice in one table finds the row the first one wrote.
// - Station values put into SQL texts are quoted (apostrophes doubled).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/classes.h"
#include "platform/db.h"
#include "platform/sysutils.h"
#include "platform/types.h"
#include "platform/variant.h"
#include "sync/GivenRows.h"
#include "sync/KeyIndex.h"
#include "sync/Qor_Import_New.h"

namespace pelvar {

class TDMMeldrun;


// The natural keys (codes of partners and patients, document numbers) that main's rows
// had in the data a station was given last, by table and main key: what tells main's
// renames since from the station's own.
struct TDeliveredKeys {
  std::map<AnsiString, std::map<int32_t, AnsiString>> Keys;
  // The station's rows held in an earlier round and delivered back under main's key, by
  // table and key: the code the station was given for the row before either side renamed
  // it ("" not known). They are told by it, not by the code main's row had since.
  std::map<AnsiString, std::map<int32_t, AnsiString>> Held;
  // Main's rows that were held for a station when those data were made, as the station was
  // given them before it changed them, by table and key: column (upper case) and its text
  // (no value: null); no column: not known. A held row that finally plays keeps what main
  // (or another station) changed in it since.
  THeldBases Base;
};
// Rows held because their codes cannot be told apart, by table and main key: the code
// the station was given for the row ("" not known).
using THeldRows = std::map<AnsiString, std::map<int32_t, AnsiString>>;
class TMeldrun;

// The option flags that gate the play steps.
enum TPlayFlag : uint8_t {
  pfOrgStruktura = 1,
  pfZaklad = 2,
  pfExPartner = 4,
  pfExPacient = 8,
  pfKarty = 16,
  pfDoklady = 32,
  pfCiselniky = 64,
};

// In which work-flow cycles a step runs.
enum class TPlayCycle : uint8_t { First, Every, Last };
// The schema-version condition of a step on the lowest version met.
enum class TVersionRule : uint8_t { Any, AtLeast, Above };

using TPlayRoutine = void (TMeldrun::*)();

struct TPlayStepDef {
  int32_t Number;
  const char* Tables;        // the table(s) the step plays, as the wizard lists them
  const char* Caption;       // the step's caption (UTF-8)
  uint8_t Flags;             // TPlayFlag bits; the step runs when any of them is set
  TPlayCycle Cycle;
  TVersionRule Rule;
  int32_t Version;
  const char* ClearedMarks;  // comma-separated tables whose "ST" is cleared after it
  bool ClearAlways;          // clearing also when no flag of the step is set
  const char* Group;         // the family of table rules the step belongs to
  const char* NewKeyTable;   // station table that gets new-key columns ("" none)
  const char* NewKeyColumns; // its comma-separated new-key columns
  TPlayRoutine Play;         // nullptr: the table's rules are not built yet
};

// The options, the cycle and the version a run is gated by.
struct TPlayGate {
  uint8_t Flags = 0;
  int32_t CycleIndex = 0;
  bool IsLastCycle = false;
  int32_t LowestVersion = 999999;

  bool CycleAllows(const TPlayStepDef& step) const;
  bool VersionAllows(const TPlayStepDef& step) const;
  // The step plays: a flag of it is set, its cycle and version allow it.
  bool Plays(const TPlayStepDef& step) const;
  // Its change marks are cleared (a step without a play routine clears nothing).
  bool ClearsMarks(const TPlayStepDef& step) const;
};

class TMeldrun : public TImport {
 public:
  // On the data module's Src (station) and Dst (working main database); the data module
  // must exist.
  TMeldrun();
  ~TMeldrun() override;

  // The whole sequence of play steps, in order.
  static std::span<const TPlayStepDef> PlaySteps();

  // The run of one cycle. An exception ends the run and is raised again.
  void Execute() override;

  // Option flags, set by the wizard.
  bool Zaklad = false;
  bool ExPartner = false;
  bool ExPacient = false;
  bool Karty = false;
  bool Uzaverky = false;
  bool Doklady = false;
  bool Ciselniky = false;
  bool AutoChange = false;
  bool OrgStruktura = false;
  // The day the 700-day window of daily records and of examination-like details counts
  // back from: the day the run starts, unless the caller fixes another (a practice
  // generated for a fixed day plays the same on every day).
  TDateTime ReferenceDate;
  // Set by the wizard: the station's database is this practice's delivery, so that its
  // rows the station did not add are main's rows under main's keys; Delivered holds the
  // natural keys main's rows had in that delivery, when the wizard kept them.
  bool FromDelivery = false;
  std::shared_ptr<const TDeliveredKeys> Delivered;
  // Set by the wizard for a delivery marked by this version's finishing: which station
  // rows are main's rows given to it (nullptr: not known, a delivery of an older version
  // or without a journal).
  std::shared_ptr<const TGivenRows> Given;
  // Station rows whose natural key main and the station both changed, or whose change
  // cannot be told to be main's or the station's: held marked and listed in the log.
  int32_t GetHeldRenameCount() const { return held_rename_count_; }
  // Those rows, which the station's delivery carries under main's key.
  const THeldRows& HeldRows() const { return held_rows_; }
  // Main's rows this run changed by merging a station row into them: table and main key.
  const std::vector<std::pair<AnsiString, int32_t>>& MergedRows() const { return merged_rows_; }
  // Main's rows the stations played before this one in the round merged their rows into
  // (table upper case, key): main's rows changed since the delivery as much as those
  // main's own journal names, so a later station's row keeps their columns it did not
  // change and names those it replaces.
  std::set<std::pair<AnsiString, int32_t>> PlayedBefore;
  uint8_t Flags() const;
  TPlayGate Gate() const;

  TQorLookupList& Lookup1() { return *lookups_[0]; }
  TQorLookupList& Lookup2() { return *lookups_[1]; }
  TQorLookupList& Lookup3() { return *lookups_[2]; }
  TQorLookupList& Lookup4() { return *lookups_[3]; }
  TQorLookupList& Lookup5() { return *lookups_[4]; }
  TQorLookupList& KeyLookup() { return *key_lookup_; }
  TREZTable* SearchSet() const { return search_set_; }
  TStringList& PatientCases() { return *patient_cases_; }
  TStringList& DocumentStatuses() { return *document_statuses_; }

  // Step numbers the last Execute played, and those whose gate was open but whose
  // rules are not built yet (nothing was played nor cleared for them).
  const std::vector<int32_t>& PlayedSteps() const { return played_steps_; }
  const std::vector<int32_t>& NotPlayedSteps() const { return not_played_steps_; }

  // --- Routines of the play steps
  // True when the current rows differ (fields of the target compared with the same-
  // named source fields; excluded names, "ST" and auto-increment fields passed over).
  // overrides: target fields compared with the given value instead of the source's.
  bool CompareRows(TDataSet* source, TDataSet* target, const AnsiString& excluded,
                   const std::map<AnsiString, Variant>* overrides = nullptr);
  // Copies the source row (overrides in place of the source's values) into the target
  // row and posts it; never "ST". True.
  bool CopyRowAndPost(TDataSet* source, TDataSet* target, const AnsiString& excluded,
                      const std::map<AnsiString, Variant>* overrides = nullptr);
  // Merges the station row into the main row: 0 when a dataset is not open, 2 when the
  // rows are equal, 1 when the main row was updated (one post). remaps: items
  // "target field,table,key field,old key[,column]" separated by "|"; a remapped field
  // takes the parent's main key, and keeps its main value when the parent has none.
  // derived: columns read from another column of the row (a key read by a text), each with
  // that column: it follows it (it keeps main's value where that column does).
  int32_t MergeRow(TDataSet* source, TDataSet* target, const AnsiString& remaps,
                   const AnsiString& excluded,
                   const std::map<AnsiString, Variant>& overrides = {},
                   const std::map<AnsiString, AnsiString>& derived = {});
  // Adds integer columns to a station table ("alter table %s add %s integer"); a column
  // the table has already is left as it is.
  void AddNewKeyColumns(const AnsiString& table, const AnsiString& column_names);
  // Writes the new keys into the station row with the old key, one column each.
  void WriteBackNewKey(const AnsiString& table, const AnsiString& key_field,
                       const std::vector<int32_t>& new_keys, int32_t old_key,
                       const AnsiString& new_key_columns);
  static bool SetFieldIfNotNull(TField* field, const Variant& value);
  // The parent's new key (column, default key field + "_NEW") of the station row with
  // old_key; found when it is not Null.
  Variant RemapForeignKey(const AnsiString& table, const AnsiString& key_field, int32_t old_key,
                          bool& found, const AnsiString& column = AnsiString());
  void ClearChangeMarks(const AnsiString& table, const AnsiString& condition = AnsiString());
  void ClearSourceIds(const AnsiString& table);
  void FinishTable();
  void ApplyDocumentStatuses();

 protected:
  TDMMeldrun& dm_;

  // --- The pattern of a play step
  struct TStepConfig {
    AnsiString Table;
    AnsiString Caption;
    AnsiString Source;
    AnsiString Generator;
    AnsiString KeyField;
    bool MapIds = false;
    AnsiString NewKeyColumn;  // written back after each post ("" none)
    AnsiString Excluded;
    std::vector<std::pair<AnsiString, Variant>> Defaults;
    std::vector<AnsiString> FieldMap;
    bool KeepKeyGenerator = false;  // the previous table's key setting stays
  };
  // Slots 1-11 of a play step: configures the copy engine, runs it, closes the look-ups
  // and finishes the table. prepare runs after the mapping is reset (look-up queries).
  // Rows that do not arrive, and marked rows whose joined parent is gone on the station,
  // are held marked (HoldRow, HoldOrphans); a new main row never takes the mark "ST".
  void RunStep(const TStepConfig& config, const std::function<void()>& prepare,
               TImportFieldEvent handler);

  // Natural keys written by the current step (without their surrounding blanks, as the
  // look-up lists compare them), with the main key they got (write them through
  // NoteStepKey, which keeps step_key_uses_).
  std::unordered_map<AnsiString, int32_t> step_keys_;
  // Per main key, how many natural keys of step_keys_ have it.
  std::unordered_map<int32_t, int32_t> step_key_uses_;
  void NoteStepKey(const AnsiString& natural, int32_t key);
  // Per natural key, the main rows the current step wrote or merged into under it.
  std::unordered_map<AnsiString, std::set<int32_t>> step_touched_;
  // The parents' new keys read from the station during the current step, by table (upper
  // case), column and old key. The station copy changes only through this engine: a
  // write-back forgets its table's keys, added columns, cleared marks and the end of a
  // step forget them all.
  // Per table, per "READ|KEY" column pair (both upper case), per old key.
  using TRemapKeys = std::unordered_map<int32_t, Variant>;
  std::map<AnsiString, std::map<AnsiString, TRemapKeys>> remapped_;
  // The keys of remapped_ a call's table, column and key field name as the call spells
  // them ("table\0column\0key_field"), so that a look-up neither folds case nor joins
  // texts anew; emptied with remapped_ (ForgetRemaps), whose entries it points to.
  struct TSpelledHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, TRemapKeys*, TSpelledHash, std::equal_to<>> remap_spelled_;
  std::string remap_spelling_;  // the look-up's key, built in place
  TRemapKeys& RemapKeys(const AnsiString& table, const AnsiString& column_pair);
  void ForgetRemaps();
  void ForgetRemaps(const AnsiString& table);
  // Look-up lists read whole that a later step may take over unread, by key field and SQL
  // text, with the one table each reads: kept until a step that writes that table runs
  // (Execute forgets them before it).
  struct TSharedRows {
    AnsiString table;
    std::shared_ptr<const TQorLookupRows> rows;
  };
  std::map<std::pair<AnsiString, AnsiString>, TSharedRows> shared_rows_;
  // The lists of the current step set by SetSharedQuery, with their key field, SQL text
  // and table; the tables the current step writes.
  struct TSharedList {
    TQorLookupList* list;
    AnsiString key_field;
    AnsiString sql;
    AnsiString table;
  };
  std::vector<TSharedList> sharing_lists_;
  std::set<AnsiString> step_writes_;
  // SetQuery of list, whose sql reads table alone; its rows are those an earlier step
  // read by the same query while no step since wrote table, and what this step reads is
  // kept for the next steps unless this step writes table itself.
  void SetSharedQuery(TQorLookupList& list, const AnsiString& key_field, const AnsiString& sql,
                      const AnsiString& table);
  // Keeps the rows the current step's shared lists read.
  void KeepSharedRows();
  // The main tables a step may write rows of (upper case): those it plays and whose marks
  // it clears, and those its rules write besides.
  static std::set<AnsiString> WrittenTables(const TPlayStepDef& step);
  // The natural key of the row being filled (recorded with its new key after its post).
  AnsiString pending_natural_key_;
  // Searches the natural key in KeyLookup and among the rows the step wrote.
  bool FindNatural(const AnsiString& key);
  // The same for a natural key that leads with the code of the row's parent: where that
  // code is empty (NULL, '' or blanks) the key names no row, whatever its other parts (a day,
  // a time), as an empty key does (SettleEmptyKey); main's row of another parent without a
  // code is never this one.
  // With parent_table: a parent main gave the station under that code and calls otherwise
  // now (GivenParentCalledOtherwise) is named by none of main's rows of the key either (a
  // new row of it is new under it, never merged into the row of the parent main gave its
  // code to).
  bool FindNaturalUnder(const AnsiString& parent_code, const AnsiString& key,
                        const AnsiString& parent_table = AnsiString());
 public:
  // A row's parent (or the row a text names) by its code in a look-up list: a code that
  // names no row (KeyNamesNoRow) finds none, whatever main holds.
  static bool FindCode(TQorLookupList& list, const AnsiString& code) {
    return !KeyNamesNoRow(code, list.PartsJoinedBy()) && list.Find(code);
  }
  // A row by a key that holds the code of the row's parent (patient, partner, variant) in a
  // look-up list other than the step's own natural keys: an empty parent code (NULL, '' or
  // blanks, KeyNamesNoRow) names no parent, so the key names no row whatever its other
  // parts, as in FindNaturalUnder.
  static bool FindUnder(TQorLookupList& list, const AnsiString& parent_code, const AnsiString& key) {
    return !KeyNamesNoRow(parent_code) && FindCode(list, key);
  }

 protected:
  // For the row being played whose natural key names no row (KeyNamesNoRow): a row the
  // station left alone is dropped silently, a row main gave it is merged into main's row
  // of the key it was given under; true when so decided, false for a new row (which comes
  // in under a new key or is refused, by the step's rules). row_key: the row's key column
  // where the step draws no keys; overrides: references the step maps to main's keys;
  // kept: references that keep main's value whatever the station's (its own keys of rows
  // main does not take).
  bool SettleEmptyKey(const AnsiString& row_key = "", const std::map<AnsiString, Variant>& overrides = {},
                      const AnsiString& kept = "");
  // The natural key as main's row holds it, for a search by it in SQL: the text of
  // KeyLookup's key column when KeyLookup has the key (main's other writers may have left
  // blanks around it, which the look-up ignores and SQL's equality does not), else key
  // (a row the step wrote holds it as the copy wrote it).
  AnsiString MainNaturalKey(const AnsiString& key);
  // The main key of a row the station inserted: written (the row this step wrote for the
  // same content) when not 0, else the lowest key_column of the rows candidates reads
  // whose columns (name, text) hold the texts without the blanks and control characters
  // around them (a null as an empty text), as every key look-up compares; 0 when none.
  // Reads through the search set.
  int32_t InsertedRowKeyByTexts(int32_t written, const AnsiString& candidates, const AnsiString& key_column,
                                const std::vector<std::pair<AnsiString, AnsiString>>& texts);
  // The main key of a natural key the step wrote (0 when it wrote none).
  int32_t StepKey(const AnsiString& key) const;
  // True when the step wrote a row under this main key.
  bool WrittenByStep(int32_t key) const;
  // Main's keys by code, read once for a step whose table has no index on its code: the
  // first row of the table's order, as a search by the code finds it; by the code as it
  // stands (main_exact_keys_), and without the blanks around it (main_keys_), which the
  // look-up lists compare only where no code matches as it stands.
  void ReadMainKeys(const AnsiString& table, const AnsiString& code_column, const AnsiString& key_column);
  // Opens SearchSet on the main row of the code: by its key where ReadMainKeys or the
  // step knows it, else by the code.
  void OpenSearchByCode(const AnsiString& table, const AnsiString& code_column, const AnsiString& key_column,
                        const AnsiString& code);
  std::map<AnsiString, int32_t> main_keys_;
  std::map<AnsiString, int32_t> main_exact_keys_;
  // Opens SearchSet on sql.
  void OpenSearch(const AnsiString& sql);
  // Opens SearchSet on row_sql (a text that ends where the row's key belongs) with key as a
  // parameter: the rows of one table reuse the prepared statement.
  void OpenSearchByKey(const AnsiString& row_sql, const Variant& key);
  // Opens SearchSet on sql, whose parameters :SEARCH_KEY_, :SEARCH_KEY2_, ... take the
  // values in order: the rows of one table reuse the prepared statement.
  void OpenSearchByKeys(const AnsiString& sql, const std::vector<Variant>& keys);
  // A station row read with its change mark that has none: unchanged on the station.
  // The steps that read all rows only map such a row to its main row: merging it would
  // put the station's old values over the main database's own later changes.
  static bool Unchanged(TDataSet* source);
  // An unchanged station row that main does not have: skipped (true), so that a row main
  // deleted is not brought back.
  bool LeftAloneAndGoneFromMain(TDataSet* src);
  // A changed station row whose parent (its main key in new_column, else the station's
  // key in column) main does not hold: refused (true), naming the parent.
  bool RefusedForGoneParent(TDataSet* src, const AnsiString& parent, const AnsiString& column,
                            const AnsiString& new_column, const AnsiString& parent_key);
  // The standard outcome of a merge result.
  void StandardOutcome(int32_t merge_result);
  // The station row's key value.
  static int32_t KeyOf(TDataSet* source, const AnsiString& field);
  // Records for the journal remap that the station row source is main_row in main:
  // table's journal key column in both, when both have it.
  void NoteMainRow(const AnsiString& table, TDataSet* source, TDataSet* main_row);
  // Records station_key -> main_key of table when key_field is the column table's journal
  // rows name it by.
  void NoteMainKey(const AnsiString& table, const AnsiString& key_field, int32_t station_key, int32_t main_key);
  // Writes main_key into the station row's new-key column (merged or duplicate parents).
  void MapToMain(const AnsiString& table, const AnsiString& key_field, TDataSet* source,
                 int32_t main_key, const AnsiString& new_key_column);
  // A station value as an SQL literal.
  static AnsiString Sql(const AnsiString& value) { return QuotedStr(value); }
  // The text of a field, "" when Null.
  static AnsiString Text(TDataSet* d, std::string_view field);
  // The _NEW value when not Null, else the station value, as text.
  static AnsiString NewOrOld(TDataSet* d, std::string_view new_field, std::string_view old_field);

 private:
  void PlayNewKeyColumns();
  // Before each cycle's steps: the station's rows whose natural key main renamed
  // take main's key in the station's copy (and the copies of it in other station rows);
  // main's rows whose key the station renamed take the station's; what cannot be told
  // apart or clashes is held.
  void HarmoniseRenames();
  // The station keys of table that HarmoniseRenames held.
  bool HeldRename(const AnsiString& table, int32_t key) const;
  // " and <key_field> not in (...)" over the held keys of table ("" none).
  AnsiString HeldRenameFilter(const AnsiString& table, const AnsiString& key_field) const;
  std::map<AnsiString, std::set<int32_t>> held_renames_;
  // Rows held in an earlier round that play now (both sides agree on their codes), by
  // table and main key: the row as the station was given it (Delivered->Base; null: not
  // known).
  std::map<std::pair<AnsiString, int32_t>, const std::map<AnsiString, THeldBaseValue>*> released_;
  // In a merge of such a row: the values main changed meanwhile into values (unless kept
  // lists them, or the station changed them too, which the log names).
  void KeepLaterEdits(TDataSet* source, TDataSet* target, const AnsiString& kept, std::map<AnsiString, Variant>& values);
  // Main's rows (table upper case, key) its journal records a change of since the station
  // was given its data (main's other writers; the play-in writes with the journal off),
  // read as a station's play-in starts.
  std::set<std::pair<AnsiString, int32_t>> main_edited_;
  // Through a merge: its derived columns (upper case) and the columns they are read from.
  const std::map<AnsiString, AnsiString>* merge_derived_ = nullptr;
  void ReadMainEdits();
  // Before a merge overwrites main's row target with the station's row, where main changed
  // the row since the station was given it and the row as given is at hand (Given->GivenRow):
  // the columns main changed and the station did not go into values with main's value; the
  // result names main's values that the station changed too (nullopt: it cannot tell).
  std::optional<AnsiString> KeepMainEdits(TDataSet* source, TDataSet* target, const AnsiString& kept,
                                          std::map<AnsiString, Variant>& values);
  // The same without the row as given: the log names main's values the station's replace
  // (those not in kept or values).
  void NameMainEdits(TDataSet* source, TDataSet* target, const AnsiString& kept, std::map<AnsiString, Variant>& values);
  // Main's table (upper case) and key of the row target, if its table has a journal key.
  std::optional<std::pair<AnsiString, int32_t>> MainRowKey(TDataSet* target);
  int32_t held_rename_count_ = 0;
  THeldRows held_rows_;
  std::vector<std::pair<AnsiString, int32_t>> merged_rows_;
  bool TableExists(const AnsiString& table);

  // --- Organisation structure and access rights
  void PlayZarizeni();
  void PlayZarizeniBanka();
  void PlayOddeleni();
  void PlayPracoviste();
  void PlayPristupovaPrava();
  void PlayPristup();
  void PlayUzivatel();
  void PlayPracUziv();
  void PlayPristupOrgJednotka();
  void DecideRight(TDataSet* source);
  // Whether the station's module right (its key) belongs to an access right whose
  // changes the user chose not to take (assigned to another main right, or ignored).
  bool OfRightNotTaken(int32_t station_pristup);
  // The station keys of those access rights.
  std::set<int32_t> rights_not_taken_;
  // --- Code lists
  void PlayCenik();
  void PlayBanka();
  void PlayDiagnoza();
  void PlayFraze();
  void PlayHodnoceni();
  void PlayMernaJednotka();
  void PlayPsc();
  void PlayReceptar();
  void PlaySklad();
  void PlayPohlavi();
  void PlayText();
  void PlayTypUstajeni();
  void PlayKatastr();
  // The new farms whose cadastral area main did not have when they were played (their
  // main key and the area's code), and the area of the farm being filled: after the areas
  // are played, each such farm takes its area's main key.
  std::vector<std::pair<int32_t, AnsiString>> farms_awaiting_area_;
  AnsiString farm_area_pending_;
  void GiveFarmsTheirAreas();
  void PlayKategoriePacienta();
  // A code list whose duplicates are skipped with the log: the natural key (key_of) is
  // tested when test_field is filled, in KeyLookup keyed lookup_key over lookup_sql (its
  // column 1, when it has one, the main key a new-key column is given); other fields go
  // to others, or to the copy.
  void PlayCodeList(const TStepConfig& config, const AnsiString& test_field,
                    const AnsiString& lookup_key, const AnsiString& lookup_sql,
                    const std::function<AnsiString(TDataSet*)>& key_of,
                    const TImportFieldEvent& others = {},
                    const std::function<void()>& prepare_more = {},
                    const std::function<std::map<AnsiString, Variant>(TDataSet*)>& moved_parent = {});

  // --- Details, laboratory, images and sales: KOPROLOGIE, SOUBOR, VAKCINACE_ODCERVENI,
  //     VARIANTA_SKLAD, VARIANTA_CENIK, VARIANTA_PARTNER, POHLEDAVKA, LABVH, LABVD, CESTA,
  //     SKUPINA_OBRAZOVE_DOKUMENTACE, OBRAZOVA_DOKUMENTACE, ZADANKA, PRODEJKA
  //     (MeldrunDetails.cpp); code lists II, reports and closing items: ORD_CINNOST,
  //     CIL_CESTY, DODATEK, FORMA_UHRADY, LABHODN, LAB_VAZBY, RTG_PROJEKCE, RTG_OBLAST,
  //     VYROBCE, UMISTENI, OZNACENI_ZAZNAMU, ZPRAVA, DOKLAD_POLOZKA_UZ (MeldrunCodes2.cpp)
  void PlayKoprologie();
  void PlaySoubor();
  void PlayVakcinaceOdcerveni();
  void PlayVariantaSklad();
  void PlayVariantaCenik();
  void PlayVariantaPartner();
  void PlayPohledavka();
  void PlayLab();
  void PlayCesta();
  void PlaySkupinaObrazoveDokumentace();
  void PlayObrazovaDokumentace();
  void PlayZadanka();
  void PlayProdejka();
  void PlayOrdCinnost();
  void PlayCilCesty();
  void PlayDodatek();
  void PlayFormaUhrady();
  void PlayLabHodn();
  void PlayLabVazby();
  void PlayRtgProjekce();
  void PlayRtgOblast();
  void PlayVyrobce();
  void PlayUmisteni();
  void PlayOznaceniZaznamu();
  void PlayZprava();
  void PlayDokladPolozkaUz();
  // A code list whose natural key (key_of, in KeyLookup keyed lookup_key over
  // lookup_sql) the main database has is skipped (logged when log_duplicates); a new
  // one gets a generator key.
  void PlayNamedCodeList(const TStepConfig& config, const AnsiString& lookup_key, const AnsiString& lookup_sql,
                         const std::function<AnsiString(TDataSet*)>& key_of, bool log_duplicates);
  // The main rows of a natural key, without a statement per station row: read lists
  // every main row of the table as the parts of its natural key followed by its key, and
  // runs once per play step (kept by key: texts compare without their trailing blanks, a
  // null part matches nothing); parts are the station row's values of those parts. With
  // highest only the highest key of the natural key is one.
  struct TNaturalSearch {
    AnsiString read;
    std::vector<Variant> parts;
    bool highest = false;
    // The values of row_sql's parameters :SEARCH_KEY2_, ... (the row's key is the last one).
    std::vector<Variant> row_keys;
  };
  // A station row whose natural key the main database (or this step) has: merged into a
  // main row of the key that search finds, never into one this step wrote or merged into
  // under the key; the row the station row equals, else the highest key. No such row:
  // skipped with the log when main has none at all, else the row is new (false: the
  // caller fills its key). The merge keeps the main key (excluded) and takes the parents'
  // main keys from overrides.
  bool ResolveNatural(const AnsiString& key, TDataSet* source, const TNaturalSearch& search,
                      const AnsiString& row_sql, const AnsiString& remaps, const AnsiString& excluded,
                      const std::map<AnsiString, Variant>& overrides = {});
  // The parent's new key of a station reference (not found: false, the field untouched).
  bool RemapParentField(TField* field, TDataSet* source, const char* source_field, const char* table,
                        const char* key_field);
  // ID_ZARIZENI, ID_ODDELENI, ID_PRACOVISTE (and the user columns) through their
  // parents' new keys; true when the field is one of them.
  bool RemapOrgField(TField* field, TDataSet* source, bool& handled);
  bool RemapUserField(TField* field, TDataSet* source, bool& handled);
  // The remap-list items of the organisation columns and of the named user columns.
  static AnsiString OrgRemapList(TDataSet* source);
  static AnsiString UserRemapList(TDataSet* source, std::initializer_list<const char*> fields);
  // A date of a natural key as "dd.mm.yyyy", a time as the database's text of it,
  // "hh:mm:ss.zzzz" to the tenth of a millisecond ("" for Null);
  // the part of a natural-key read for a date column, the same text of its date ("" for
  // Null) that DateKey gives a station row; the start of the 700-day window.
  static AnsiString DateKey(TDataSet* d, const char* field);
  static AnsiString TimeKey(TDataSet* d, const char* field);
  static AnsiString DatePart(const AnsiString& column);
  AnsiString WindowStart() const;

  // --- Partners and patients: PARTNER, PARTNER_KONTAKT, PARTNER_BANKA, FARMA, PACIENT,
  // PARTNER_ZALOHA, PARTNER_ZALOHA_CERPANI; examinations, certificates, transfers,
  // variants, templates and cases: VYSETRENI_NA_VZTEKLINU, VYSETRENI_NOVOTVARU_MZ,
  // VYSETRENI_HISTOLOGIE, REVERS, MEZINARODNI_OSVEDCENI, PREMISTENI_ZVIRETE(_ZVI),
  // VARIANTA, SABLONA_VYKONU, SABLONA_VYKONU_POLOZKA, PRIPAD.
 public:
  // Station rows of a table that did not arrive (failed, refused, parent missing), as
  // their station keys (the values of a key of several columns joined by ","): their
  // change marks stay, so that the next run plays them again.
  std::map<AnsiString, std::vector<AnsiString>> FailedRows() const;
  // The station condition that keeps the marks of those rows ("" none).
  AnsiString KeptMarks(const AnsiString& table) const;
  // From a field handler: the row cannot arrive because main lacks the row it refers to
  // (parent names that row's table, reference the station's code or key of it). The row
  // is refused: logged as skipped with the reason, counted and held marked, so that it
  // plays in the run that brings its parent.
  void RefuseMissingParent(const AnsiString& parent, const AnsiString& reference);
  // The parent (table, its code column and key column named as the table and ID_ + table)
  // a station row names by its code (code) and refers to by the station's key (the row's
  // column ID_ + table, or key_column), when no row of main has that code: main's row of
  // that key whose code main alone emptied since, which the station was given with that
  // code (TDMMeldrun::EmptiedCodeParent). Null otherwise, and for a station's edit of a row
  // main gave it (its natural key, which names the parent's code, did not find main's row:
  // taken here, the row would come in a second time).
  Variant EmptiedParent(TDataSet* source, const AnsiString& table, const AnsiString& code,
                        const AnsiString& key_column = AnsiString());
  // The parent (table) a station row names by its code (code, the row's column text_column)
  // and refers to by the station's key of it (the row's column key_column) when it is the
  // one the station was given: the row is one main gave the station that still names it as
  // main's own row does (TDMMeldrun::UnchangedParent), or main gave the station that parent
  // under that code (TDMMeldrun::EmptiedCodeParent). Main's key of it, whatever main calls
  // it now (renamed, emptied, swapped with another's code); Null otherwise. Asked before
  // main's row of the code, for rows whose own natural key does not hold the code.
  Variant ParentAsGiven(TDataSet* source, const AnsiString& table, const AnsiString& code,
                        const AnsiString& key_column, const AnsiString& text_column);
  // A parent a station row names by a natural key that holds the code of the parent's own
  // parent, when main emptied that code (so that main's natural key of the row no longer
  // holds it): main's row of table (key column key_field) under the grandparent's main key
  // (grandparent_field, grandparent) with the station's values of the natural key's other
  // columns (a text as the copy writes it, without the blanks around it). Null when main
  // holds none or several.
  Variant RowUnderEmptiedParent(const AnsiString& table, const AnsiString& key_field,
                                const AnsiString& grandparent_field, const Variant& grandparent,
                                const std::vector<std::pair<AnsiString, Variant>>& columns);
  // The parent (table, its code column and key column named as the table and ID_ + table)
  // a station row names by its code (code) and refers to by the station's key (the row's
  // column ID_ + table, or key_column) when main gave the station that parent under that
  // code and main still holds it: main's row of that key, whatever main or an earlier
  // station of the round calls it now (renamed, emptied, blanked, swapped with another's
  // code). Null otherwise: a parent the station made or whose code it changed is found by
  // its code, one main deleted is missing.
  // (Null too for a station's edit of a row main gave it that goes in as a new row while
  // main still holds that row: its natural key, which names the parent's code, did not
  // find it.)
  Variant GivenCodeParent(TDataSet* source, const AnsiString& table, const AnsiString& code,
                          const AnsiString& key_column = AnsiString());
  // A row a look-up by code found (found: its main key) is the parent the station was given
  // under that code (given, GivenCodeParent), or no parent was so given.
  static bool FoundAsGiven(const Variant& given, const Variant& found);
  // A parent by its code in a look-up list (its main key in column) where the station may
  // have been given a parent under that code (given, GivenCodeParent; Null: none): true
  // when the list finds that parent (or, none given, any); false when it finds another or
  // none, and when main holds the code twice (blanks apart) and a parent was given, which
  // then is the one meant (the caller takes given). A code main holds twice and no parent
  // given under it stays ambiguous (EAmbiguousKey).
  static bool FindAsGiven(TQorLookupList& list, const AnsiString& code, const Variant& given, int32_t column = 1);
  // Whether the parent the row names by code (its station key in the row's column ID_ +
  // table) is one main gave the station under that code (a row naming no code: under any)
  // and deleted since: main's row of the code now is another parent.
  bool GivenParentGone(TDataSet* source, const AnsiString& table, const AnsiString& code);
  // FindAsGiven for a parent that is not GivenParentGone (that one names no row of main).
  bool FindCodeParent(TQorLookupList& list, TDataSet* source, const AnsiString& table, const AnsiString& code,
                      const Variant& given, int32_t column = 1);
  // A parent the row names by code (its code column named as the table) that main holds
  // no row for: the station's own row of that code has not arrived (HeldAtStation), or main
  // gave it to the station and deleted it since (GivenParentGone). The row waits or is
  // refused, never written without that parent or under another.
  bool ParentHeldOrGone(TDataSet* source, const AnsiString& table, const AnsiString& code);
  // The code a row copies of its parent (table) of main's key: main's code of it, or where
  // main's row names it by none (main emptied it), the station's (station_code).
  Variant ParentCodeText(const AnsiString& table, const Variant& key, const Variant& station_code);
  // A parent main gave the station that the station row names by no code (NULL, '' or
  // blanks: the station emptied it) and refers to by the station's key (the row's column
  // ID_ + table): main's row of that key while main holds it and its code is not held;
  // likewise one the station added without a code that arrived in this play-in under a
  // new key (TDMMeldrun::ArrivedParentWithoutCode). Null otherwise, and for a given row
  // that goes in as a new row while main holds it.
  Variant GivenParentWithoutCode(TDataSet* source, const AnsiString& table);
  // Main's key of that parent: GivenCodeParent first, else the key the row list finds
  // under code (in the list's column, the second by default); for no code,
  // GivenParentWithoutCode.
  Variant ParentByCode(TQorLookupList& list, TDataSet* source, const AnsiString& table, const AnsiString& code,
                       int32_t column = 1);
  // A station's edit of a row main gave it that names its parent (table) by the code main
  // gave the station that parent under, where main calls that parent otherwise now
  // (renamed, emptied, swapped with another's code): the row's natural key, which holds the
  // parent's code, names another row of main or none. Such a row is main's row of the key
  // it was given under (while that row is still the parent's).
  bool GivenRowOfMovedParent(TDataSet* source, const AnsiString& table, const AnsiString& code);
  // The parent (table) main gave the station under the code a station row names it by is
  // called otherwise by main now (renamed, emptied, swapped with another's code): a
  // natural key holding that code names main's rows of another parent, or none.
  bool GivenParentCalledOtherwise(TDataSet* source, const AnsiString& table, const AnsiString& code);
  // A station's edit of a row main gave it whose row main still holds under that key, where
  // the rows search finds by the station's natural key are others of main (main moved the
  // row to another parent or day, and has a row of its own under the natural key the
  // station's row still has): the edit belongs to main's row of the given key, not to those.
  bool GivenRowElsewhere(TDataSet* source, const TNaturalSearch& search);
  // The same asked of main's rows of the natural key as read already (rows: their keys).
  bool GivenRowOutside(TDataSet* source, const std::vector<int32_t>& rows);
  // Whether main's rows of the natural key search finds all hang on another parent than the
  // one the station's row names (parent: main's key of it, as the row's reference resolves
  // it; parent_read: search.read with the parent's key column in place of the row's key):
  // the key holds a parent's code that main has given to another parent since (a swap),
  // and those rows are that other parent's, never the station row's. A row without the
  // parent, or no parent known, tells nothing.
  bool NaturalRowsUnderOtherParent(const TNaturalSearch& search, const AnsiString& parent_read, const Variant& parent);
  // Main holds a row of table whose key_field is key.
  bool MainHolds(const AnsiString& table, const AnsiString& key_field, const Variant& key);
  // From a field handler: the row cannot arrive because the main row its natural key
  // named could not be read or merged. Refused like a row whose parent is missing.
  void RefuseUnmatched();
  // True when the station still holds a marked row of table whose column is value: a
  // row that has not arrived in main (its step kept it back, or has not played it yet).
  // A reference to such a row keeps its child back rather than letting it arrive
  // without the link.
  bool HeldAtStation(const AnsiString& table, const AnsiString& column, const AnsiString& value);
  // The station's daily record of that key is still marked once its step has run: it did
  // not arrive, and a main daily record of the same key is another one.
  bool DailyRecordHeld(const AnsiString& station_key);
  // After the field handler of table left field to the copy: a workplace, department,
  // device or user reference (ID_ZARIZENI, ID_ODDELENI, ID_PRACOVISTE, ID_ZALOZIL,
  // ID_MODIFIKOVAL) whose station row did not arrive in main (no main key written back,
  // and TDMMeldrun::StationParentMissing) refuses the row, held marked (handled), so that
  // it names neither a row main lacks nor another row of that key. Anything else is left
  // to the copy as the step's rules say.
  void SettleOrgReference(const AnsiString& table, TField* field, TDataSet* source, bool& handled);

 private:
  void PlayPartner();
  void PlayPartnerKontakt();
  void PlayPartnerBanka();
  // Whether main's row of a station row's key is the row its natural key found (under the
  // same partner, or of the same code_column the station moved to partner).
  std::function<bool(TDataSet*)> SameOrMoved(const Variant& partner, const AnsiString& code_column);
  // A partner's contact or account: skipped when the main database has its natural key
  // (key_of the station row, in KeyLookup over lookup_sql); its partner by code.
  void PlayPartnerDetail(const TStepConfig& config, const AnsiString& lookup_sql,
                         const std::function<AnsiString(TDataSet*)>& key_of);
  void PlayFarma();
  void PlayPacient();
  // Writes main's default case ("Nezařazené návštěvy") of main's patient, its user and
  // date columns from row; false, with the reason in one Czech line, when main refuses it.
  bool WriteDefaultCase(int32_t patient, TDataSet* row, AnsiString& failure);
  // The main patients whose default case the patient step wrote.
  std::set<int32_t> step_default_cases_;
  // The codes (without the blanks around them) of the patients the patient step wrote or
  // found in main while main refused their default case: their default case at the
  // station is held for a later round, the patient being in main.
  std::set<AnsiString> step_refused_default_cases_;
  void PlayPartnerZaloha();
  void PlayPartnerZalohaCerpani();
  void PlayVysetreniVzteklina();
  void PlayVysetreniNovotvar();
  void PlayVysetreniHistologie();
  void PlayRevers();
  void PlayMezinarodniOsvedceni();
  void PlayPremisteni();
  void PlayVarianta();
  void PlaySablonaVykonu();
  void PlaySablonaVykonuPolozka();
  void PlayPripad();
  // The default cases ("Nezařazené návštěvy", AKTIVNI 'O') of patients still marked at the
  // station (they did not arrive) are logged and held marked.
  void HoldDefaultCasesOfHeldPatients();
  // A station's edit of a default case: into main's default case of its key, or held.
  void PlayEditedDefaultCase(TDataSet* src);
  // A station's edit of a case main gave it, played into main's row of its key with the
  // patient the station gave it (an active one noted in active). False: not such an edit,
  // or main has no row of its key.
  bool PlayGivenCase(TDataSet* src, std::vector<std::pair<int32_t, int32_t>>& active);
  // RunStep with after_post chained behind the step's own after-post write-back.
  void RunWatchedStep(const TStepConfig& config, const std::function<void()>& prepare,
                      TImportFieldEvent handler,
                      const std::function<void(TDataSet*)>& after_post = {});
  // Organisation and user keys: the parent's main key when the station has one, else
  // the station value is copied. False when field is none of them.
  bool PlayOrgKey(TField* field, TDataSet* source, bool& handled);
  // The remap list of the organisation and user keys of the station row.
  static AnsiString OrgRemaps(TDataSet* source);
  // Partner by code (TargetLookup keyed PARTNER): the field takes its main key, or the
  // row is skipped with the log line.
  void PartnerByCode(TField* field, TDataSet* source, TQorLookupList& list);
  // The main key of the source row's partner (ParentByCode over TargetLookup, keyed
  // PARTNER), Null when main has none.
  Variant PartnerKey(TDataSet* source);
  // A patient the station moved (its owner is not main's row's, SearchSet) to a partner the
  // station added that has not arrived in main (refused: one without a code; or not played).
  bool MovedToPartnerNotArrived(TDataSet* source);
  // An examination or certificate (patient code + creation day).
  void PlayExamination(const char* table, const char* caption, const char* alias,
                       const char* natural_key, bool map_ids, int32_t partner_mode);
  // A station edit ("U") found by its natural key: merged into main's row of the station's
  // key when same_row accepts that row (none: any; a row main gave the station: always, it
  // is that row whatever parent either side has hung it on since); false when main has no
  // such row.
  bool MergeStationEdit(TDataSet* source, const AnsiString& key_field,
                        const std::function<bool(TDataSet* main_row)>& same_row, const AnsiString& remaps,
                        const AnsiString& excluded, const std::map<AnsiString, Variant>& overrides = {});
  // A station edit ("U") of a row main gave it (Given) whose natural key main finds no row
  // of (the station changed the row's date, time or name): it is main's row of the
  // station's key, and the edit plays into it whatever parent either side has hung it on
  // since; when main changed that row and its natural key too since the delivery, it is
  // held marked and named in the log (and carried back under main's key) instead. False (nothing done) when the row is no such
  // row, or main holds no row of its key (main deleted it: the row comes in anew).
  // The station row is an edit ("U") of a row main gave it (see Given).
  bool GivenRowEdit(TDataSet* source, const AnsiString& key_field);
  // Whether the station hung a row main gave it on another parent (its reference ref): the
  // station's reference differs from the one the row was given with (where the row as given
  // is not known, from the one main's row of its key has).
  bool StationMovedGivenRow(TDataSet* source, const AnsiString& key_field, const AnsiString& ref);
  // A station edit of a row main gave it whose code main alone emptied since (NULL or
  // blanks; another program of main's): main's key of that row, so that the edit plays
  // into it by key and main's code stays. -1: main emptied it and the station's code is
  // not the one it was given (or that cannot be told): the row is refused with the reason
  // and held. 0: no such row.
  int32_t MainEmptiedCode(TDataSet* source, const AnsiString& table, const AnsiString& key_field,
                          const AnsiString& code_field);
  // merged: MergeRow's result when the edit played, -1 when the row was held.
  // onto_other_row: the station's natural key of the row is another row's of main.
  bool PlayGivenRowKeyChange(TDataSet* source, const AnsiString& key_field, const AnsiString& remaps,
                             const AnsiString& excluded, const std::map<AnsiString, Variant>& overrides = {},
                             int32_t* merged = nullptr, bool onto_other_row = false);
  // The parent a station row refers to by the station's key (station_key of table, key
  // column key_field) when main's natural key of that parent no longer finds it: a row
  // main gave the station whose natural key main alone changed since (the station's row
  // still has the one it was given), which main still holds under the same grandparent
  // (its grandparent_field equals grandparent; none: any): main's key of it. Null otherwise (the
  // station changed the parent's key too: the parent is held, and the row waits for it).
  Variant GivenParent(const AnsiString& table, const AnsiString& key_field, const Variant& station_key,
                      const AnsiString& grandparent_field, const Variant& grandparent);
  // The reference columns (ID_...) of a source row other than its key: a code-list edit
  // merged into main's row keeps main's references.
  static AnsiString ReferenceFields(TDataSet* source, const AnsiString& key_field);
  // The columns a merge of a variant's row keeps main's value of: the variant's code and
  // those of references whose main key is not known (not in known).
  static AnsiString UnknownReferences(const std::map<AnsiString, Variant>& known,
                                      std::initializer_list<const char*> references);
  // Main's row hangs on the parent of main key parent through parent_field.
  static std::function<bool(TDataSet*)> SameParent(const AnsiString& parent_field, const Variant& parent);
  // The same for an examination (its patient, and its partner where it has one); with
  // key_changed, for one whose natural key main finds no row of (PlayGivenRowKeyChange).
  bool MergeEditedExamination(TDataSet* source, const AnsiString& key_field, int32_t partner_mode,
                              TQorLookupList& patients, bool key_changed = false);
  // Makes the patient's other cases (cases: all its cases in main) inactive.
  void ActivateCase(int32_t patient, int32_t case_key, const std::vector<int32_t>& cases);
  // Main's cases by (patient code, case name), blanks at the end cut as the server's
  // comparison ignores them: the first of the table's order.
  struct TCaseKeys {
    std::unordered_map<int32_t, AnsiString> patients;  // ID_PACIENT -> code
    // By patient code and case name (Name): the index of the case's key in keys.
    TKeyIndex by_name;
    std::vector<int32_t> keys;
    void Add(TField* patient, TField* name, TField* key);
    static std::string Name(const AnsiString& patient, const AnsiString& name);
  };
  void ReadCaseKeys(TCaseKeys& keys);
  // The cases in main by patient.
  std::map<int32_t, std::vector<int32_t>> CasesOfPatients();

  // A station row held marked: (column, SQL literal) pairs that select it; no pairs
  // when the row could not be told apart (the table keeps all its marks).
  using THeldRow = std::vector<std::pair<AnsiString, AnsiString>>;
  std::map<AnsiString, std::vector<THeldRow>> failed_rows_;
  // Primary-key columns and plain (integer and text) columns of station tables.
  std::map<AnsiString, std::vector<AnsiString>> station_keys_;
  std::map<AnsiString, std::vector<AnsiString>> station_columns_;
  const std::vector<AnsiString>& StationKeyColumns(const AnsiString& table);
  const std::vector<AnsiString>& StationPlainColumns(const AnsiString& table);
  // Holds the source row of a table marked: by its station key, or, when the source
  // does not deliver the key, by its plain values.
  void HoldRow(const AnsiString& table, TDataSet* source);
  void HoldKey(const AnsiString& table, const AnsiString& column, int32_t key);
  // Marked station rows of a table that the step's source never reads because a parent
  // it joins is missing on the station: each is counted and logged as skipped with the
  // parent it misses, and held marked.
  void HoldOrphans(const AnsiString& table);

  // --- Documents, daily records, document items (DOKLAD, DENNI_ZAZNAM,
  // DOKLAD_POLOZKA_FA/_PD/_UM/_SK through the memory tables) and the daily records'
  // detail tables (DENNI_ZAZNAM_HODNOTA, _RECEPT, _OFTALMO, _ORTOPED, _STOMATO,
  // _MEKKE_TKANE, _PLAZI, _DROBNI_SAVCI, DZS_ZUB)
  void PlayDoklad();
  void PlayDenniZaznam();
  void PlayDokladPolozka();
  void PlayDenniZaznamHodnota();
  void PlayDenniZaznamRecept();
  void PlayDenniZaznamOftalmo();
  void PlayDenniZaznamOrtoped();
  void PlayDenniZaznamStomato();
  void PlayDenniZaznamMekkeTkane();
  void PlayDzsZub();
  void PlayDenniZaznamPlazi();
  void PlayDenniZaznamDrobniSavci();
  void PlayDailyValues(const char* table, const char* caption, const char* key_field, const char* second,
                       const char* lookup_sql);
  void PlayDailyDetail(const char* suffix, const char* caption, bool dzs);
  void RefuseNoDailyRecord(TDataSet* src);
  // Opens IBQuerySrcOther on sql (true when it has rows); commits and closes it.
  bool OpenMemorySource(const AnsiString& sql);
  void CloseMemorySource();
  static void EmptyMemory(class TMemoryData* memory);
  // Station keys of the memory rows that were refused or failed: their change marks are
  // not cleared, so that the next run plays them again. The rows written are counted with
  // the copy engine's (new rows as saved, rows written over main's as changed).
  void HoldFailedMarks(const AnsiString& table, class TMemoryData* memory, const char* key_field);
  // The condition of ClearChangeMarks that keeps those marks ("" none).
  AnsiString KeptMarksCondition(const AnsiString& table) const;

  std::unique_ptr<TQorLookupList> lookups_[5];
  std::unique_ptr<TQorLookupList> key_lookup_;
  TREZTable* search_set_;
  std::unique_ptr<TStringList> patient_cases_;
  std::unique_ptr<TStringList> document_statuses_;
  std::vector<int32_t> played_steps_;
  std::vector<int32_t> not_played_steps_;
};

}  // namespace pelvar
