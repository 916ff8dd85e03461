// Why a database refused a row the play-in or the delivery wrote, told to the
// administrator: a Czech clause that says what the database holds against the row, and
// the database server's own words without the program's internals (its error code
// lines and the names of the program's classes).
#pragma once

#include "platform/types.h"

namespace pelvar {

// The server's own lines of an engine message, joined by " / "; a message that is not
// the engine's comes back on one line.
AnsiString EngineWords(const AnsiString& message);

// The Czech clause (starting in lower case, no full stop) saying why the database refused
// the row; in_main: the database is the main database (else the station's delivery).
AnsiString RefusalClause(const AnsiString& message, bool in_main);

// The clause with the server's own words in parentheses after it.
AnsiString RefusalReason(const AnsiString& message, bool in_main);

}  // namespace pelvar
