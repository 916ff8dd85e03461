#include "wizard/SharedRecord.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/sharedfiles.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// The last line of every record written whole.
const char* const kEndLine = "End=1";

// Never through a link nor from a pipe another user of the folder put under the name
// (that is no record and goes).
AnsiString ReadWhole(const AnsiString& file) {
  AnsiString text;
  if (ReadOwnFile(file, text) != kOwnReadText) return AnsiString();
  return text;
}

// The text without its end line when it has one; `whole` tells whether it had.
AnsiString WithoutEnd(const AnsiString& text, bool& whole) {
  AnsiString body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  const size_t line = body.find_last_of('\n');
  const AnsiString last = line == AnsiString::npos ? body : body.substr(line + 1);
  whole = last == kEndLine;
  if (!whole) return text;
  body.erase(line == AnsiString::npos ? 0 : line + 1);
  return body;
}

// Removes the file, or empties it where it cannot be removed.
void RemoveOrEmpty(const AnsiString& file) {
  if (!FileExists(file)) return;
  if (std::remove(SysFileName(file).c_str()) == 0 || !FileExists(file)) return;
  try {
    SaveSharedText(AnsiString(), file);
  } catch (const std::exception&) {
    // Neither removed nor emptied: what reads it next tells it from the run it names.
  }
}

}  // namespace

AnsiString SharedRecordCopy(const AnsiString& file) { return file + ".new"; }

void SaveSharedRecord(const AnsiString& text, const AnsiString& file) {
  AnsiString whole = text;
  if (!whole.empty() && whole.back() != '\n') whole += "\r\n";
  whole += AnsiString(kEndLine) + "\r\n";
  const AnsiString copy = SharedRecordCopy(file);
  SaveSharedText(whole, copy);
  if (std::rename(SysFileName(copy).c_str(), SysFileName(file).c_str()) == 0) return;
  // Another user's record (or copy) in a sticky folder: written in place; the copy stays
  // whole beside it until the record is.
  SaveSharedText(whole, file);
}

AnsiString LoadSharedRecord(const AnsiString& file) {
  bool whole = false;
  const AnsiString text = ReadWhole(file);
  const AnsiString body = WithoutEnd(text, whole);
  if (whole) return body;
  // The record written in place when the process ended: its copy is whole.
  bool copy_whole = false;
  const AnsiString copy = WithoutEnd(ReadWhole(SharedRecordCopy(file)), copy_whole);
  if (copy_whole) return copy;
  return text;
}

bool SharedRecordKept(const AnsiString& file) { return !LoadSharedRecord(file).empty(); }

void DropSharedRecord(const AnsiString& file) {
  RemoveOrEmpty(SharedRecordCopy(file));
  RemoveOrEmpty(file);
}

}  // namespace pelvar
