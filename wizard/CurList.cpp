#include "wizard/CurList.h"

#include <memory>

#include "dbclient/IB_Session.h"

namespace pelvar {

namespace {

std::unique_ptr<TCurList>& Program() {
  static std::unique_ptr<TCurList> list;
  return list;
}

}  // namespace

TCurList::~TCurList() {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    isc_stmt_handle* cursor = Cursor(i);
    Delete(i);
    if (cursor == nullptr) continue;
    // The list's end is the program's end: a cursor that cannot be closed is given up.
    if (*cursor != 0 && ClientCallTable.isc_dsql_free_statement != nullptr) {
      ISC_STATUS_ARRAY status{};
      ClientCallTable.isc_dsql_free_statement(status, cursor, DSQL_drop);
    }
    delete cursor;
  }
}

TCurList* CurList() { return Program().get(); }

void CreateCurList() { Program() = std::make_unique<TCurList>(); }

void FreeCurList() { Program().reset(); }

}  // namespace pelvar
