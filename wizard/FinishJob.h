// A piece of finishing that runs on a thread of its own: a station result's backup, a
// station's archive, the check restore of the harmonised backup. Its body touches
// nothing of the form, the data module or the progress windows (all of them belong to
// the main thread): it is given what it needs as values, counts its progress into
// Count, and leaves its outcome for the main thread, which takes it once the job ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "platform/types.h"

namespace pelvar {

class TFinishJob {
 public:
  using TBody = std::function<bool(TFinishJob&)>;

  explicit TFinishJob(TBody body) : thread_([this, body = std::move(body)] { Run(body); }) {}
  ~TFinishJob() { Join(); }
  TFinishJob(const TFinishJob&) = delete;
  TFinishJob& operator=(const TFinishJob&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the end; the body's result, or its failure raised again.
  bool Outcome() {
    Join();
    if (failure_) std::rethrow_exception(failure_);
    return ok_;
  }
  bool Failed() {
    Join();
    return failure_ != nullptr || !ok_;
  }

  // Lines of a service's output, or a zip entry's percentage.
  std::atomic<int32_t> Count{0};
  // Written by the body, read after the end (a zip entry's failure).
  AnsiString FailureText;
  bool ZipFailed = false;
  // Written by the body, read after the end: how far a body of several parts came (the
  // harmonised backup's job: 0 backing up, 1 restoring the backup).
  int32_t Part = 0;

 private:
  void Run(const TBody& body) {
    try {
      ok_ = body(*this);
    } catch (...) {
      failure_ = std::current_exception();
    }
    done_.store(true, std::memory_order_release);
  }

  bool ok_ = false;
  std::exception_ptr failure_;
  std::atomic<bool> done_{false};
  // Last: the thread starts once everything it uses exists.
  std::thread thread_;
};

}  // namespace pelvar
