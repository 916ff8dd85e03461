// The safe release of the product's component library: at the program's end
// (TMakerUnits) it takes the library's global object out of its variable, atomically
// leaving nothing there, and frees it only when the address is an object that still
// lives (one freed already, or an address that never was an object, is left alone); then
// it deletes its critical section when one was created, calls the registered end
// callback and releases its three interface references. Nothing it does at the end
// throws: a failure while freeing is swallowed, the program is ending.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/classes.h"
#include "platform/oslayer.h"

namespace pelvar {

// An object the safe release may free: every instance is known from its construction
// to its destruction, which is what makes an address checkable.
class TSafeObject : public TObject {
 public:
  TSafeObject();
  ~TSafeObject() override;
};

// True when the address is a TSafeObject that lives now.
bool IsValidObject(const void* address);

// The global object (owned by whoever stores it until the end takes it).
std::atomic<TSafeObject*>& SafeGlobalObject();

// The release's critical section, created on first use; the end deletes it.
TRTLCriticalSection& SafeReleaseLock();
bool SafeReleaseLockCreated();

// The callback the end calls once (after the critical section is gone).
void SetSafeEndCallback(std::function<void()> callback);

// The three interface references the end releases.
std::array<std::shared_ptr<void>, 3>& SafeInterfaceRefs();

// The end part; called by TMakerUnits.
void SafeRelease();

}  // namespace pelvar
