// Texts and constant tables of the product's component library that the program loads at
// start and releases at its end (TMakerUnits does both): the names of the dataset states
// and record update states, the data navigator's menu captions and hints with the
// navigator menu's item descriptions, the words of filter expressions, the names of the
// field kinds, the two digit texts, the kinds of a partner and the Czech number words. Texts are Windows-1250. Before the start and after
// the end the loaded texts are empty and the navigator menu has no items.
#pragma once

#include <array>
#include <cstdint>

#include "platform/db.h"
#include "platform/types.h"

namespace pelvar {

// --- Dataset states and record update states -------------------------------------------
// Seventeen texts: one per dataset state and one per update state; several states share a
// text ("Aktualizace" for the new, old and current value states, "Čtení" for browsing,
// block reading and an unmodified record, "Počítání" for both kinds of calculated fields).
const AnsiString& DataSetStateText(TDataSetState state);
const AnsiString& UpdateStatusText(TUpdateStatus status);

// --- The data navigator -------------------------------------------------------------------
// The navigator's commands, in the order of their texts.
enum TNavCommand : int32_t {
  ncFirst, ncPrior, ncNext, ncLast, ncInsert, ncDelete, ncEdit, ncPost, ncCancel, ncRefresh,
  ncPriorPage, ncNextPage, ncAppend, ncCopyRecord, ncFind, ncFindNext, ncFilter, ncClearFilter,
  ncSortAscending, ncSortDescending, ncSetBookmark, ncGotoBookmark, ncSelectAll, ncCopy,
  ncPrint, ncExport, ncRecordCount, ncFields, ncHelp, ncClose
};
constexpr int32_t NavCommandCount = ncClose + 1;  // 30
// The 60 texts: the 30 menu captions (index = command), then the 30 hints
// (index = NavCommandCount + command).
constexpr int32_t NavTextCount = 2 * NavCommandCount;
const AnsiString& NavigatorText(int32_t index);  // raises EListError out of range
const AnsiString& NavCaption(TNavCommand command);
const AnsiString& NavHint(TNavCommand command);

// One item of the navigator's pop-up menu: a command with the indexes of its caption and
// hint among the navigator texts, or a separator (Command, Caption and Hint all -1).
struct TNavMenuItem {
  int32_t Command = -1;
  int32_t Caption = -1;
  int32_t Hint = -1;
  bool Separator() const { return Command < 0; }
};
constexpr int32_t NavMenuItemCount = 32;
// The menu's items in menu order (moves, then edits, then searching and the rest, two
// separators between the groups); empty outside the program's run.
const std::array<TNavMenuItem, NavMenuItemCount>* NavMenuItems();

// --- Filter expressions -----------------------------------------------------------------
// The operators of a filter expression's nodes and the words that name them.
enum TFilterOperator : int32_t {
  foNOTDEFINED, foISBLANK, foNOTBLANK, foEQ, foNE, foGT, foLT, foGE, foLE, foNOT, foAND, foOR,
  foTUPLE2, foFIELD2, foCONST2, foMINUS, foADD, foSUB, foMUL, foDIV, foMOD, foREM, foSUM,
  foCOUNT, foMIN, foMAX, foAVG, foCONT, foUDF2, foCONTINUE2, foLIKE, foIN, foLIST2, foUPPER,
  foLOWER, foFUNC2, foLISTELEM2, foASSIGN
};
constexpr int32_t FilterOperatorCount = foASSIGN + 1;  // 38
// "NOTDEFINED", "ISBLANK", …, " = ", " <> ", …, "ASSIGN"; comparisons keep their blanks.
const char* FilterOperatorWord(TFilterOperator op);

// --- Field kinds -------------------------------------------------------------------------
// "Data", "Calculated", "Lookup", "InternalCalc", "Aggregate".
const char* FieldKindName(TFieldKind kind);

// --- The two digit texts ------------------------------------------------------------------
// "0" and "1".
const char* DigitText(bool one);

// --- Partner kinds ------------------------------------------------------------------------
enum TPartnerKind : int32_t { pkFirma, pkOsoba, pkSkupina };
// "Firma", "Osoba", "Skupina".
const char* PartnerKindText(TPartnerKind kind);

// --- Number words -------------------------------------------------------------------------
// Four groups of nine Czech words: the units "jedna" … "devět", the tens "deset" …
// "devadesát", the teens "jedenáct" … "devatenáct", the hundreds "sto" … "devětset".
enum TNumberWordGroup : int32_t { nwUnits, nwTens, nwTeens, nwHundreds };
// The word for digit (1..9) of the group; raises EListError for another digit.
const AnsiString& NumberWord(TNumberWordGroup group, int32_t digit);

// Called by TMakerUnits: loads every text above and the navigator menu; releases them.
void LoadMakerTexts();
void ReleaseMakerTexts();

}  // namespace pelvar
