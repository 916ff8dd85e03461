// The reasons the wizard shows an administrator in Czech: the database engine's, the zip
// kit's and the system's own texts (English) get a Czech sentence that says what
// happened and, where there is something to do, what; the original text follows in
// parentheses for support.
#pragma once

#include <cstdint>
#include <exception>

#include "dbclient/IB_Header.h"
#include "platform/types.h"

namespace pelvar {

// The Czech sentence for a reason text, with the text itself in parentheses after it; a
// text the table does not know, or one given a sentence already, comes back as it is.
AnsiString ReasonForAdministrator(const AnsiString& text);
// The same for a failure as it was raised: a status of the database engine is known by
// its code as well as by its words (a status the tables have no row for is still said
// in Czech, with what to do).
AnsiString ReasonForAdministrator(const std::exception& e);

// What the engine's status `code` means, in Czech, with what to do (`words`, the engine's
// message, name the file); empty for a code the wizard has no sentence for.
AnsiString EngineCause(ISC_STATUS code, const AnsiString& words);

// Whether a failure lies on this computer's side (its disk full or read-only, no right
// to a file, a file another program holds) rather than in what was given to it: a
// station's backup that fails to restore for such a reason is no damaged archive.
bool IsWorkingSideFailure(const AnsiString& text);
// The same for a failure as it was raised: an engine's status by its code.
bool IsWorkingSideFailure(const std::exception& e);

// Why the zip kit could not process the entry of an archive (the kit's error code).
AnsiString ZipFailureReason(int32_t code, const AnsiString& entry);

}  // namespace pelvar
