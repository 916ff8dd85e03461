/*
 * Keeps a registry of living objects and uses it to tear down shared state at the program's end.
 * Constructors and destructors of TSafeObject enter and remove their own address under one mutex,
 * and IsValidObject looks addresses up there without dereferencing them. The other state sits in
 * function-local statics, which SafeRelease empties as it goes, so a repeated call finds nothing
 * left from the first.
 */
#include "wizard/SafeRelease.h"

#include <mutex>
#include <unordered_set>

namespace pelvar {

namespace {

// The living TSafeObject instances.
struct TLiveObjects {
  std::mutex mutex;
  std::unordered_set<const void*> addresses;
};

TLiveObjects& Live() {
  static TLiveObjects* live = new TLiveObjects;  // used until the process ends
  return *live;
}

std::unique_ptr<TRTLCriticalSection>& Lock() {
  static std::unique_ptr<TRTLCriticalSection> lock;
  return lock;
}

std::function<void()>& EndCallback() {
  static std::function<void()> callback;
  return callback;
}

}  // namespace

TSafeObject::TSafeObject() {
  TLiveObjects& live = Live();
  const std::lock_guard<std::mutex> guard(live.mutex);
  // The key is the address of the TSafeObject part, so a lookup must pass that same address, not
  // one of another base.
  live.addresses.insert(static_cast<const void*>(this));
}

TSafeObject::~TSafeObject() {
  TLiveObjects& live = Live();
  const std::lock_guard<std::mutex> guard(live.mutex);
  live.addresses.erase(static_cast<const void*>(this));
}

bool IsValidObject(const void* address) {
  if (address == nullptr) return false;
  TLiveObjects& live = Live();
  const std::lock_guard<std::mutex> guard(live.mutex);
  return live.addresses.count(address) != 0;
}

std::atomic<TSafeObject*>& SafeGlobalObject() {
  static std::atomic<TSafeObject*> object{nullptr};
  return object;
}

TRTLCriticalSection& SafeReleaseLock() {
  auto& lock = Lock();
  if (!lock) {
    lock = std::make_unique<TRTLCriticalSection>();
    InitializeCriticalSection(*lock);
  }
  return *lock;
}

bool SafeReleaseLockCreated() { return Lock() != nullptr; }

void SetSafeEndCallback(std::function<void()> callback) { EndCallback() = std::move(callback); }

std::array<std::shared_ptr<void>, 3>& SafeInterfaceRefs() {
  static std::array<std::shared_ptr<void>, 3> refs;
  return refs;
}

void SafeRelease() {
  TSafeObject* object = SafeGlobalObject().exchange(nullptr);
  try {
    // The check has given the mutex back by the time delete runs; the destructor locks it again,
    // and std::mutex is not recursive.
    if (IsValidObject(object)) delete object;
  } catch (...) {
  }
  if (auto& lock = Lock()) {
    DeleteCriticalSection(*lock);
    lock.reset();
  }
  if (auto callback = std::move(EndCallback())) {
    // A moved-from std::function has an unspecified value, so it is emptied explicitly, before the
    // call, which may register another callback.
    EndCallback() = nullptr;
    try {
      callback();
    } catch (...) {
    }
  }
  for (auto& ref : SafeInterfaceRefs()) ref.reset();
}

}  // namespace pelvar
