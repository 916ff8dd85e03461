// Editing sequences run by the editor as the fuzz target edit_sequence runs them (the same
// driver, tests/fuzz/edit_sequence.h): a table of sequences that mix cell editors, native and
// RTF insertions, printing, undo and redo, save and reopen and closing, then every input the
// fuzzer found faults with (tests/fuzz/regressions/edit_sequence). Each runs under the
// sanitizers and must end with every successful save reading back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/edit_sequence.h"
#include "tests/richtext/view/view_fixture.h"

namespace pelvar {
namespace edit_sequence_guitest {

using namespace editseq;

// Builders of an input: one step, a step with data, a step with bytes.
struct TInput {
  // The whole input in the order of the calls: each step is its code byte followed at once by its
  // arguments, with no separator between steps.
  std::string bytes;
  // Returns the object itself so that calls chain. On a temporary the reference is valid only
  // until the full expression ends, so a chain has to be copied, as TCase::input does.
  TInput& Step(TStep op) {
    bytes.push_back(static_cast<char>(op));
    return *this;
  }
  // Writes no count: `{1, 0, 0}` after stOpenCell adds four bytes in all. A constant argument
  // above 255 does not compile, since braces forbid narrowing to uint8_t.
  TInput& Bytes(TStep op, std::initializer_list<uint8_t> args) {
    Step(op);
    for (uint8_t b : args) bytes.push_back(static_cast<char>(b));
    return *this;
  }
  // Puts a two-byte length, low byte first, before the data: "ab" gives the step, 02 00, 61 62,
  // and 300 bytes of data give 2C 01. The field limits data to 65535 bytes. Zero bytes inside a
  // std::string are kept.
  TInput& Data(TStep op, const std::string& data) {
    Step(op);
    bytes.push_back(static_cast<char>(data.size() & 0xFF));
    bytes.push_back(static_cast<char>((data.size() >> 8) & 0xFF));
    bytes += data;
    return *this;
  }
};

// Each call builds its own driver, so no case starts from the editor of the one before. The tests
// take an empty answer as success; any other text shows up in the failure message.
std::string RunSequence(const std::string& input) {
  TEditSequence sequence;
  return sequence.Run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// The built-in document as a native file.
std::string BuiltInNative() {
  TEditSequence sequence;
  TMemoryStream m;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(sequence.Editor()->SaveRVFToStream(m, false));
  // The size is passed because the bytes may contain zeros, and the string copies them before the
  // stream goes away.
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// One table row of two cells, then a paragraph. The list has a single decimal level whose text is
// two characters, the number and a dot, so "one" is numbered "1."; \pard clears the list again
// before "two".
const char* const kListTableRtf =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\listtable{\\list\\listid1{\\listlevel\\levelnfc0"
    "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}"
    "\\trowd\\cellx2000\\cellx4000\\pard\\intbl\\ls1 one\\cell\\pard\\intbl two\\cell\\row\\pard after\\par}";

class EditSequenceTest : public viewtest::TQtSuite {};

TEST_F(EditSequenceTest, SequencesKeepEverySavedDocumentReadable) {
  const std::string native = BuiltInNative();
  // With an empty document the native load and insert steps would carry no data and their cases
  // would test little, so the test stops here.
  ASSERT_FALSE(native.empty());
  struct TCase {
    const char* name;
    TInput input;
  };
  // The order of steps is what a case tests: an undo before stCloseCell meets an open cell editor,
  // one after it does not.
  const std::vector<TCase> cases = {
      {"print twice and undo with the nested cell open",
       TInput()
           .Bytes(stOpenCell, {1, 0, 0})
           .Data(stType, "ab")
           .Bytes(stPrint, {0})
           .Bytes(stPrint, {1})
           .Step(stUndo)
           .Step(stExport)
           .Step(stSaveReopen)},
      {"another document read, then the editor closed, with a cell open",
       TInput().Bytes(stOpenCell, {0, 0, 0}).Data(stLoadNative, native).Bytes(stOpenCell, {0, 0, 0}).Step(stCloseEditor)},
      {"native list table inserted into a cell, closed, saved and reopened",
       TInput()
           .Bytes(stOpenCell, {0, 1, 1})
           .Data(stInsertNative, native)
           .Step(stCloseCell)
           .Step(stSaveReopen)
           .Step(stExport)
           .Data(stLoadNative, native)
           .Step(stExport)},
      {"RTF list table inserted into a nested cell, undone, redone, printed",
       TInput()
           .Bytes(stOpenCell, {1, 0, 1})
           .Data(stInsertRTF, kListTableRtf)
           .Step(stUndo)
           .Step(stRedo)
           .Bytes(stPrint, {0})
           .Step(stSaveReopen)
           .Step(stCloseEditor)},
      {"typing over a selection in a cell, undo, close, save",
       TInput()
           .Bytes(stOpenCell, {0, 1, 1})
           .Bytes(stSelect, {0})
           .Data(stType, "xy\x01z")
           .Step(stUndo)
           .Step(stCloseCell)
           .Step(stUndo)
           .Step(stRedo)
           .Step(stSaveReopen)},
      {"a copied cell pasted with Ctrl+Shift+V at a nested list item's start, rows inserted into the pasted table, "
       "the editor closed, undone",
       TInput()
           .Bytes(stSelectCells, {0, 0, 0, 0, 0})
           .Step(stCopy)
           .Bytes(stOpenCell, {1, 0, 0})
           .Bytes(stPaste, {1})
           .Bytes(stTableOp, {2, 0, 1, 0})
           .Step(stCloseCell)
           .Step(stUndo)
           .Step(stUndo)
           .Step(stRedo)},
      {"a copied cell pasted at the start of a nested list item, a word typed, the editor closed, undone",
       TInput()
           .Bytes(stSelectCells, {0, 0, 0, 0, 0})
           .Step(stCopy)
           .Bytes(stOpenCell, {1, 0, 0})
           .Bytes(stPaste, {0})
           .Data(stType, "word")
           .Step(stCloseCell)
           .Step(stUndo)
           .Step(stRedo)
           .Step(stUndo)},
      {"the same pasted with Ctrl+Shift+V, undone and redone before the editor closes",
       TInput()
           .Bytes(stSelectCells, {0, 0, 0, 0, 0})
           .Step(stCopy)
           .Bytes(stOpenCell, {1, 0, 0})
           .Bytes(stPaste, {1})
           .Data(stType, "word")
           .Step(stUndo)
           .Step(stUndo)
           .Step(stRedo)
           .Step(stRedo)
           .Step(stCloseCell)
           .Step(stUndo)
           .Step(stUndo)},
      {"an RTF document read, every cell edited in turn",
       TInput()
           .Data(stLoadRTF, kListTableRtf)
           .Bytes(stOpenCell, {0, 0, 0})
           .Data(stType, "q")
           .Bytes(stOpenCell, {0, 0, 1})
           .Data(stType, "r")
           .Step(stFormat)
           .Step(stSaveReopen)
           .Step(stUndo)
           .Step(stUndo)
           .Step(stExport)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Not fatal, so one failing sequence doesn't hide the results of the later ones.
    EXPECT_EQ(RunSequence(c.input.bytes), "");
  }
}

// Every input of a fault the fuzzer found runs through without one.
TEST_F(EditSequenceTest, FuzzerFindingsRunClean) {
  // These files hold raw step bytes, while the table above uses the TStep names. Renumbering TStep
  // would silently change what the files do.
  const std::filesystem::path dir = std::filesystem::path(PELVAR_SOURCE_DIR) / "tests/fuzz/regressions/edit_sequence";
  // Checked first because directory_iterator throws on a missing directory.
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  int32_t files = 0;
  // The iteration order is unspecified, so no file may rely on another having run.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    // Binary mode keeps line-end bytes as they are stored.
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    // istreambuf_iterator also skips no whitespace bytes.
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(RunSequence(input), "");
    ++files;
  }
  // Without this an empty directory would pass with nothing run.
  EXPECT_GT(files, 0);
}

}  // namespace edit_sequence_guitest
}  // namespace pelvar
