/*
 * Holds the Czech and English word tables of the library and hands out single texts by enum value
 * or index. The Czech tables are UTF-8 literals that LoadMakerTexts converts into one TLoadedTexts
 * object, together with the navigator menu; their accessors read that object through Loaded() and
 * return an empty text while there is none. The filter words, field kinds, partner kinds and digit
 * texts are returned straight from constants and need no loading. Most tables are indexed by the
 * numeric value of an enum, so their order must follow the enum's declaration.
 */
#include "wizard/MakerTexts.h"

#include <iterator>
#include <memory>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// The texts as the sources hold them (UTF-8); loading converts them to Windows-1250.
constexpr const char* kDataSetStateSource[] = {
    "Neaktivní",   // dsInactive
    "Čtení",       // dsBrowse
    "Editace",     // dsEdit
    "Vkládání",    // dsInsert
    "Hledání",     // dsSetKey
    "Počítání",    // dsCalcFields
    "Filtrování",  // dsFilter
    "Aktualizace", // dsNewValue
    "Aktualizace", // dsOldValue
    "Aktualizace", // dsCurValue
    "Čtení",       // dsBlockRead
    "Počítání",    // dsInternalCalc
    "Otvírání",    // dsOpening
};
constexpr const char* kUpdateStatusSource[] = {
    "Čtení",   // usUnmodified
    "Změněn",  // usModified
    "Vložen",  // usInserted
    "Zrušen",  // usDeleted
};
constexpr int32_t kDataSetStates = static_cast<int32_t>(std::size(kDataSetStateSource));
constexpr int32_t kUpdateStatuses = static_cast<int32_t>(std::size(kUpdateStatusSource));
// The tables take their size from their entries, so a state added to an enum without its text, or
// the reverse, stops the build here instead of shifting the lookups.
static_assert(kDataSetStates == dsOpening + 1 && kUpdateStatuses == usDeleted + 1);
static_assert(kDataSetStates + kUpdateStatuses == 17);

// Captions and hints both follow the order of TNavCommand. The array size is fixed: one text too
// many does not compile, but one too few leaves a null pointer at the end. An "&" marks the access
// key of the menu caption.
constexpr const char* kNavigatorSource[NavTextCount] = {
    // Menu captions.
    "&První", "Pře&dchozí", "&Následující", "Pos&lední", "Vlož&it", "&Zrušit", "&Editovat",
    "Ul&ožit", "&Stornovat", "O&bnovit", "Předchozí st&rana", "Následující str&ana",
    "&Připojit", "&Kopie záznamu", "&Hledat…", "Hledat &další", "&Filtr…", "Zr&ušit filtr",
    "Řadit &vzestupně", "Řadit s&estupně", "Zapa&matovat záznam", "Na zapamatovaný &záznam",
    "Vy&brat vše", "Kopírovat do s&chránky", "&Tisk…", "E&xport…", "Počet zá&znamů",
    "Po&le…", "Nápo&věda", "Za&vřít",
    // Hints.
    "Na první záznam", "Na předchozí záznam", "Na následující záznam", "Na poslední záznam",
    "Vložit nový záznam", "Zrušit záznam", "Editovat záznam", "Uložit změny",
    "Stornovat změny", "Obnovit data", "O stranu zpět", "O stranu vpřed",
    "Připojit záznam na konec", "Vložit kopii záznamu", "Hledat záznam",
    "Hledat další záznam", "Filtrovat záznamy", "Zobrazit všechny záznamy",
    "Seřadit vzestupně", "Seřadit sestupně", "Zapamatovat aktuální záznam",
    "Na zapamatovaný záznam", "Vybrat všechny záznamy", "Kopírovat záznamy do schránky",
    "Tisknout záznamy", "Exportovat záznamy", "Zobrazit počet záznamů",
    "Vybrat zobrazená pole", "Zobrazit nápovědu", "Zavřít okno",
};

// The menu: moves, edits, the rest.
constexpr int32_t kSeparator = -1;
// 6 moves, a separator, 8 edits, a separator and 16 others make the 32 items. If the list were
// shorter than NavMenuItemCount, the remaining places would be 0, which is ncFirst and not a
// separator.
constexpr int32_t kMenuOrder[NavMenuItemCount] = {
    ncFirst, ncPrior, ncNext, ncLast, ncPriorPage, ncNextPage, kSeparator,
    ncInsert, ncAppend, ncCopyRecord, ncDelete, ncEdit, ncPost, ncCancel, ncRefresh, kSeparator,
    ncFind, ncFindNext, ncFilter, ncClearFilter, ncSortAscending, ncSortDescending,
    ncSetBookmark, ncGotoBookmark, ncSelectAll, ncCopy, ncPrint, ncExport, ncRecordCount,
    ncFields, ncHelp, ncClose,
};

// Indexed by TFilterOperator. The words are plain ASCII, so they need no code page conversion and
// can be returned as literals.
constexpr const char* kFilterWords[FilterOperatorCount] = {
    "NOTDEFINED", "ISBLANK", "NOTBLANK", " = ", " <> ", " > ", " < ", " >= ", " <= ", "NOT",
    "AND", "OR", "TUPLE2", "FIELD2", "CONST2", "MINUS", "ADD", "SUB", "MUL", "DIV", "MOD",
    "REM", "SUM", "COUNT", "MIN", "MAX", "AVG", "CONT", "UDF2", "CONTINUE2", "LIKE", "IN",
    "LIST2", "UPPER", "LOWER", "FUNC2", "LISTELEM2", "ASSIGN",
};

constexpr const char* kFieldKinds[] = {"Data", "Calculated", "Lookup", "InternalCalc", "Aggregate"};
static_assert(std::size(kFieldKinds) == fkAggregate + 1);

// The length of this table is also the upper bound checked in PartnerKindText, so a new partner
// kind raises EListError until its word is added here.
constexpr const char* kPartnerKinds[] = {"Firma", "Osoba", "Skupina"};

constexpr int32_t kNumberGroups = 4;
// The row is the TNumberWordGroup value and the column is the digit less one. Ten itself is the
// first of the tens; the teens row starts at eleven.
constexpr const char* kNumberSource[kNumberGroups][9] = {
    {"jedna", "dva", "tři", "čtyři", "pět", "šest", "sedm", "osm", "devět"},
    {"deset", "dvacet", "třicet", "čtyřicet", "padesát", "šedesát", "sedmdesát", "osmdesát",
     "devadesát"},
    {"jedenáct", "dvanáct", "třináct", "čtrnáct", "patnáct", "šestnáct", "sedmnáct", "osmnáct",
     "devatenáct"},
    {"sto", "dvěstě", "třista", "čtyřista", "pětset", "šestset", "sedmset", "osmset",
     "devětset"},
};

// The loaded texts; empty outside the program's run.
struct TLoadedTexts {
  AnsiString DataSetStates[kDataSetStates];
  AnsiString UpdateStatuses[kUpdateStatuses];
  AnsiString Navigator[NavTextCount];
  AnsiString Numbers[kNumberGroups][9];
  std::array<TNavMenuItem, NavMenuItemCount> Menu;
};

// Null means not loaded. The accessors test this pointer, so no separate flag has to be kept in
// step with it.
std::unique_ptr<TLoadedTexts>& Loaded() {
  static std::unique_ptr<TLoadedTexts> texts;
  return texts;
}

// The accessors return references, so the empty text has to be an object that outlives the call;
// it is also independent of loading and releasing.
const AnsiString& Empty() {
  static const AnsiString empty;
  return empty;
}

// Always throws. The callers have no return after it and rely on this to keep a bad index from
// reaching their arrays.
void RaiseIndex(int32_t index) {
  throw EListError(Format("List index out of bounds (%d)", {index}));
}

}  // namespace

void LoadMakerTexts() {
  // The texts are built in a local object and published only when complete, so an exception on the
  // way leaves what was loaded before unchanged.
  auto texts = std::make_unique<TLoadedTexts>();
  for (int32_t i = 0; i < kDataSetStates; ++i) texts->DataSetStates[i] = CZ(kDataSetStateSource[i]);
  for (int32_t i = 0; i < kUpdateStatuses; ++i) texts->UpdateStatuses[i] = CZ(kUpdateStatusSource[i]);
  for (int32_t i = 0; i < NavTextCount; ++i) texts->Navigator[i] = CZ(kNavigatorSource[i]);
  for (int32_t g = 0; g < kNumberGroups; ++g)
    for (int32_t d = 0; d < 9; ++d) texts->Numbers[g][d] = CZ(kNumberSource[g][d]);
  for (int32_t i = 0; i < NavMenuItemCount; ++i) {
    const int32_t command = kMenuOrder[i];
    // A command's number is also its caption index, and its hint lies NavCommandCount further on.
    // Menu position 7 holds ncInsert, which is 4, giving caption 4 "Vlož&it" and hint 34 "Vložit
    // nový záznam". A separator keeps the default -1 in all three fields.
    texts->Menu[static_cast<size_t>(i)] =
        command == kSeparator ? TNavMenuItem{}
                              : TNavMenuItem{command, command, NavCommandCount + command};
  }
  // Loading again destroys the former object, and with it the texts and menu that earlier
  // references and pointers lead to.
  Loaded() = std::move(texts);
}

// References and menu pointers obtained earlier become invalid here, so users of the texts must be
// finished first. Calling it with nothing loaded does nothing.
void ReleaseMakerTexts() { Loaded().reset(); }

const AnsiString& DataSetStateText(TDataSetState state) {
  const auto& texts = Loaded();
  const int32_t i = static_cast<int32_t>(state);
  // A state outside the table gives the empty text and does not raise, unlike the navigator and
  // number lookups.
  if (!texts || i < 0 || i >= kDataSetStates) return Empty();
  return texts->DataSetStates[i];
}

const AnsiString& UpdateStatusText(TUpdateStatus status) {
  const auto& texts = Loaded();
  const int32_t i = static_cast<int32_t>(status);
  if (!texts || i < 0 || i >= kUpdateStatuses) return Empty();
  return texts->UpdateStatuses[i];
}

const AnsiString& NavigatorText(int32_t index) {
  // The range is checked before the loaded state, so a wrong index raises even when no texts are
  // loaded.
  if (index < 0 || index >= NavTextCount) RaiseIndex(index);
  const auto& texts = Loaded();
  return texts ? texts->Navigator[index] : Empty();
}

const AnsiString& NavCaption(TNavCommand command) { return NavigatorText(command); }

// ncFind is 14, so its hint is text 44, "Hledat záznam".
const AnsiString& NavHint(TNavCommand command) { return NavigatorText(NavCommandCount + command); }

const std::array<TNavMenuItem, NavMenuItemCount>* NavMenuItems() {
  const auto& texts = Loaded();
  // The array is part of the loaded object, so the caller must not keep the pointer past a release
  // or a new load.
  return texts ? &texts->Menu : nullptr;
}

const char* FilterOperatorWord(TFilterOperator op) {
  const int32_t i = static_cast<int32_t>(op);
  if (i < 0 || i >= FilterOperatorCount) RaiseIndex(i);
  return kFilterWords[i];
}

const char* FieldKindName(TFieldKind kind) {
  const int32_t i = static_cast<int32_t>(kind);
  if (i < 0 || i >= static_cast<int32_t>(std::size(kFieldKinds))) RaiseIndex(i);
  return kFieldKinds[i];
}

const char* DigitText(bool one) { return one ? "1" : "0"; }

const char* PartnerKindText(TPartnerKind kind) {
  const int32_t i = static_cast<int32_t>(kind);
  if (i < 0 || i >= static_cast<int32_t>(std::size(kPartnerKinds))) RaiseIndex(i);
  return kPartnerKinds[i];
}

const AnsiString& NumberWord(TNumberWordGroup group, int32_t digit) {
  const int32_t g = static_cast<int32_t>(group);
  if (g < 0 || g >= kNumberGroups) RaiseIndex(g);
  // Zero has no word in any group, so callers must leave out zero digits themselves.
  if (digit < 1 || digit > 9) RaiseIndex(digit);
  const auto& texts = Loaded();
  // For nwTeens and digit 3 this reads row 2, column 2: "třináct".
  return texts ? texts->Numbers[g][digit - 1] : Empty();
}

}  // namespace pelvar
