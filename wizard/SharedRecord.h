// A small record file in a folder that several OS users of the practice share (the
// working directory): written whole, read whole, and taken over by whoever runs next.
// In a shared sticky folder only a file's owner may remove it or rename over it, so a
// record another user's ended run left could neither be removed nor replaced. Here a
// record is written beside itself and renamed into place where the system lets this
// user, and otherwise written in place (the record, made like its folder, is writable
// by the practice's users); the copy beside it stays whole meanwhile, so a process
// ended while it writes in place leaves the record readable. A record that cannot be
// removed is emptied: an empty record is none.
#pragma once

#include "platform/types.h"

namespace pelvar {

// Writes `text` as the record `file` (its whole lines; a line marking its end is added).
// Raises EInOutError with a Czech sentence naming the file when it cannot be written.
void SaveSharedRecord(const AnsiString& text, const AnsiString& file);

// The record's text (without the end line), or empty when there is none (no file, an
// emptied one). A record written before records carried their end line is read as it
// stands.
AnsiString LoadSharedRecord(const AnsiString& file);

// Whether there is a record (a file with content).
bool SharedRecordKept(const AnsiString& file);

// Removes the record (or, where this user may not remove it, empties it); the copy
// beside it first.
void DropSharedRecord(const AnsiString& file);

// The copy of the record written beside it.
AnsiString SharedRecordCopy(const AnsiString& file);

}  // namespace pelvar
