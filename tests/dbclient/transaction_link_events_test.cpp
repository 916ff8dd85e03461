// Which links a transaction's events reach (no server needed): every link in the list when
// the event starts, less those that left while it was handed round (even one that left and
// came back is reached again), none that joined meanwhile, and only links that take the
// event's code.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbclient/IB_Components.h"
#include "platform/application.h"

namespace pelvar::test {
namespace {

struct Links {
  TComponent form{nullptr};
  TIB_Session* session = new TIB_Session(&form);
  TIB_Transaction* tr = new TIB_Transaction(&form);
  std::vector<std::string> heard;

  TIB_TransactionLink* Add(const std::string& Name, std::function<void()> OnState = nullptr) {
    auto* link = new TIB_TransactionLink(&form);
    link->OnProcessEvent = [this, Name, OnState](TIB_TransactionLink*, uint8_t e) {
      if (e != tetStateChanged) return;
      heard.push_back(Name);
      if (OnState) OnState();
    };
    link->SetIB_Transaction(tr);
    return link;
  }
};

TEST(TransactionLinkEvents, LinksLeavingAndJoiningDuringAnEvent) {
  Links l;
  TIB_TransactionLink* c = nullptr;
  TIB_TransactionLink* d = nullptr;
  TIB_TransactionLink* late = nullptr;
  bool first = true;
  l.Add("a", [&] {
    if (!first) return;
    first = false;
    c->SetIB_Transaction(nullptr);  // leaves: not reached
    d->SetIB_Transaction(nullptr);  // leaves and comes back: reached
    d->SetIB_Transaction(l.tr);
    late = l.Add("late");  // joins: reached from the next event on
  });
  l.Add("b");
  c = l.Add("c");
  d = l.Add("d");
  l.tr->ProcessLinkEvent(tetStateChanged);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"a", "b", "d"}));

  l.heard.clear();
  l.tr->ProcessLinkEvent(tetStateChanged);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"a", "b", "d", "late"}));

  // Nothing left or joined: every link is reached in order.
  l.heard.clear();
  c->SetIB_Transaction(l.tr);
  l.tr->ProcessLinkEvent(tetStateChanged);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"a", "b", "d", "late", "c"}));
  EXPECT_NE(late, nullptr);
}

// An event handed round inside another ("(" ... ")"): a link that leaves during the inner
// one is reached by neither afterwards, a link that joins during it by neither, and a
// link that leaves after both have passed it moves none of the others.
TEST(TransactionLinkEvents, LinksLeavingAndJoiningDuringAnEventInsideAnother) {
  enum Change { kCLeaves, kLateJoins, kALeaves };
  struct Case {
    const char* what;
    Change change;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"c leaves", kCLeaves, {"a", "(", "a", "b", ")", "b"}},
      {"late joins", kLateJoins, {"a", "(", "a", "b", "c", ")", "b", "c"}},
      {"a leaves", kALeaves, {"a", "(", "a", "b", "c", ")", "b", "c"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Links l;
    TIB_TransactionLink* a = nullptr;
    TIB_TransactionLink* c = nullptr;
    bool inner = false;
    a = l.Add("a", [&] {
      if (inner) return;
      inner = true;
      l.heard.push_back("(");
      l.tr->ProcessLinkEvent(tetStateChanged);
      l.heard.push_back(")");
      inner = false;
    });
    l.Add("b", [&] {
      if (!inner) return;
      switch (k.change) {
        case kCLeaves: c->SetIB_Transaction(nullptr); break;
        case kLateJoins: l.Add("late"); break;
        case kALeaves: a->SetIB_Transaction(nullptr); break;
      }
    });
    c = l.Add("c");
    l.tr->ProcessLinkEvent(tetStateChanged);
    EXPECT_EQ(l.heard, k.heard);
  }
}

// A handler that throws ends the event; the next one reaches every link again, and one
// leaving in it is not reached.
TEST(TransactionLinkEvents, AnEventEndedByAnExceptionLeavesTheNextOneWhole) {
  Links l;
  bool fail = true;
  TIB_TransactionLink* c = nullptr;
  l.Add("a");
  l.Add("b", [&] {
    if (fail) throw std::runtime_error("refused");
  });
  c = l.Add("c");
  EXPECT_THROW(l.tr->ProcessLinkEvent(tetStateChanged), std::runtime_error);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"a", "b"}));

  l.heard.clear();
  fail = false;
  l.tr->ProcessLinkEvent(tetStateChanged);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"a", "b", "c"}));

  l.heard.clear();
  l.Add("d", [&] { c->SetIB_Transaction(nullptr); });
  l.tr->ProcessLinkEvent(tetStateChanged);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"a", "b", "c", "d"}));
  l.heard.clear();
  l.tr->ProcessLinkEvent(tetStateChanged);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"a", "b", "d"}));
}

TEST(TransactionLinkEvents, OnlyLinksTakingTheCodeAreReached) {
  Links l;
  l.Add("all");
  TIB_TransactionLink* some = l.Add("some");
  some->SetEventsTaken(uint64_t{1} << tetBeforeAssignment);
  l.tr->ProcessLinkEvent(tetStateChanged);
  EXPECT_EQ(l.heard, std::vector<std::string>{"all"});

  l.heard.clear();
  some->SetEventsTaken(some->EventsTaken() | (uint64_t{1} << tetStateChanged));
  l.tr->ProcessLinkEvent(tetStateChanged);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"all", "some"}));
}

}  // namespace
}  // namespace pelvar::test
