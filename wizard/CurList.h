// The list of open database cursors of the product's component library. A cursor is a
// statement handle of the client library held in memory of its own (allocated with new);
// whoever opens one adds that memory to the list. When the list is destroyed, every
// cursor still in it is closed (the statement dropped through the client library) and
// its memory freed, from the last to the first. The program makes one list at start and
// destroys it at its end (TMakerUnits); the wizard itself adds no cursor.
#pragma once

#include "dbclient/IB_Header.h"
#include "platform/classes.h"

namespace pelvar {

class TCurList : public TList {
 public:
  TCurList() = default;
  ~TCurList() override;

  int32_t AddCursor(isc_stmt_handle* cursor) { return Add(cursor); }
  isc_stmt_handle* Cursor(int32_t index) const { return static_cast<isc_stmt_handle*>(Items(index)); }
};

// The program's list; nullptr before the start and after the end.
TCurList* CurList();

// Called by TMakerUnits.
void CreateCurList();
void FreeCurList();

}  // namespace pelvar
