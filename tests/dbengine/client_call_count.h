// Counts the calls of one entry of the client library's call table while it lives: the
// entry is swapped for a counting one on construction and put back on destruction.
#pragma once

#include <type_traits>

#include "dbclient/IB_Session.h"

namespace pelvar::test {

template <auto Entry>
class ClientCallCount {
  using Fn = std::remove_reference_t<decltype(ClientCallTable.*Entry)>;

  template <class F>
  struct Counting;
  template <class R, class... A>
  struct Counting<R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static inline int calls = 0;
    static R Call(A... a) {
      ++calls;
      return real(a...);
    }
  };
  using C = Counting<Fn>;

 public:
  ClientCallCount() {
    C::calls = 0;
    C::real = ClientCallTable.*Entry;
    ClientCallTable.*Entry = &C::Call;
  }
  ~ClientCallCount() { ClientCallTable.*Entry = C::real; }
  ClientCallCount(const ClientCallCount&) = delete;
  ClientCallCount& operator=(const ClientCallCount&) = delete;
  int Calls() const { return C::calls; }
};

}  // namespace pelvar::test
