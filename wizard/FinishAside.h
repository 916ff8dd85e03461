// Database work of finishing that runs on a thread of its own, in attachments of its own,
// while the main thread processes the window's events and makes no database call: a
// statement or a search that works for seconds leaves the window answering (a close
// request among its events).
#pragma once

#include <functional>

#include "dbclient/IB_Components.h"
#include "platform/types.h"

namespace pelvar {

// Where a connection is attached, for an attachment of another thread to the same
// database: the same file through the same server, the same character set, and the same
// attachment options (during finishing the working database's connection leaves the
// garbage of the rows it deletes to later readers, and so does the other).
struct TAttachmentPlace {
  AnsiString path, server, charset;
  TIB_Protocol protocol = cpLocal;
  TIB_CustomizeDPBEvent customize;
};

TAttachmentPlace PlaceOf(TIB_Connection* connection);

// A connection owned by owner, attached to place as the administrator (owner and the
// connection belong to the thread that makes them).
TIB_Connection* AttachAside(TComponent& owner, const TAttachmentPlace& place);

// Runs work on a thread of its own while the main thread processes the window's events;
// work's failure is raised here.
void RunAside(const std::function<void()>& work);

}  // namespace pelvar
