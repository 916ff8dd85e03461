// A test's single select read in this process through the client library's own C
// interface (not this project's client layer), each value written as isql-fb's list
// output ("set list on") writes it. Starting isql-fb costs half a second of processor
// time and more (its engine loads and unloads dozens of libraries on every start); an
// attachment in this process costs a few milliseconds.
#pragma once

#include <optional>
#include <string>

namespace pelvar::test {

// isql-fb's list output of the one select statement sql (a trailing semicolon allowed)
// on database, a file reached by the engine in this process, connected as SYSDBA with
// UTF8 as the connection character set: every result column named V, row by row, as
// "V" and the value. Nothing when this cannot answer for isql-fb: any other database
// string, text that is not exactly one select, a statement the engine does not prepare
// (isql-fb then says why), a column of a type written otherwise. Throws
// std::runtime_error when the select fails while it runs.
std::optional<std::string> DirectListQuery(const std::string& database, const std::string& sql);

// isql-fb's list output of a script that sets list output ("set list on;" and a line end)
// and then runs selects, each ending in a semicolon at the end of a line, on database as
// above: every column of every row, as its name and the value, in one attachment. Nothing
// when this cannot answer for isql-fb for any of its selects (as above).
std::optional<std::string> DirectListScript(const std::string& database, const std::string& script);

// While one lives, the reads above keep their attachment of each database open, each read
// in a transaction of its own, instead of attaching (and loading the database's metadata)
// and detaching for every read: for checks of many selects on a few files that nothing
// else changes meanwhile. The attachments end when the last one goes, and before any peer
// program starts (RunCommand, support/process.h): a program with its own engine cannot
// open a file this process holds. Code of this process that replaces or copies such a
// file calls EndKeptAttachments first.
class KeptAttachments {
 public:
  KeptAttachments();
  ~KeptAttachments();
  KeptAttachments(const KeptAttachments&) = delete;
  KeptAttachments& operator=(const KeptAttachments&) = delete;
};
// Detaches every kept attachment (the next read attaches again while one lives).
void EndKeptAttachments();

}  // namespace pelvar::test
