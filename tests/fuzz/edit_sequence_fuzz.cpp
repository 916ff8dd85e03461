// libFuzzer target for editing sequences (edit_sequence.h): an editor control runs the steps an
// input spells out (reading native and RTF documents, cell editors opened and closed, native
// and RTF content inserted, printing, undo and redo, save and reopen, exports, the editor
// closed), each input in an editor of its own. A crash, a sanitizer report, an escaped
// exception other than the project's own, a hang, or a save reported as success that does
// not read back is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "edit_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault;
  {
    pelvar::editseq::TEditSequence sequence;
    fault = sequence.Run(data, size);
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "edit_sequence: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
