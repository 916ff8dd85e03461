// The memory a test process maps is what the kernel promises whoever runs it: fresh
// private anonymous memory reads as zeros and takes writes, however the memory a
// process gave back before was used or changed. The test run preloads a library that
// hands unmapped memory out again (tests/support/reused_mappings.c); these checks hold
// with it and without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace pelvar::test {
namespace {

void* MapFresh(size_t length) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(p, MAP_FAILED);
  return p;
}

bool AllZero(const void* p, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(ReusedMappings, AFreshMappingIsZeroAndWritableWhateverWasDoneToTheMemoryGivenBack) {
  struct Case {
    const char* name;
    // Uses the mapping of `length` bytes at `p` and gives it back.
    void (*give_back)(unsigned char* p, size_t length);
  };
  const std::vector<Case> cases = {
      {"written and unmapped whole",
       [](unsigned char* p, size_t length) {
         std::memset(p, 0xA5, length);
         munmap(p, length);
       }},
      {"unmapped in two parts",
       [](unsigned char* p, size_t length) {
         std::memset(p, 0x5A, length);
         munmap(p, 4096);
         munmap(p + 4096, length - 4096);
       }},
      {"made read-only, then unmapped",
       [](unsigned char* p, size_t length) {
         std::memset(p, 0x11, length);
         mprotect(p, length, PROT_READ);
         munmap(p, length);
       }},
      {"a page made inaccessible, then unmapped",
       [](unsigned char* p, size_t length) {
         std::memset(p, 0x22, length);
         mprotect(p + length - 4096, 4096, PROT_NONE);
         munmap(p, length);
       }},
      {"advised away, written again, unmapped",
       [](unsigned char* p, size_t length) {
         madvise(p, length, MADV_DONTNEED);
         std::memset(p, 0x33, length);
         munmap(p, length);
       }},
      {"grown by mremap, then unmapped",
       [](unsigned char* p, size_t length) {
         std::memset(p, 0x44, length);
         void* q = mremap(p, length, 2 * length, MREMAP_MAYMOVE);
         ASSERT_NE(q, MAP_FAILED);
         std::memset(q, 0x45, 2 * length);
         munmap(q, 2 * length);
       }},
  };
  for (const size_t length : {size_t{65536}, size_t{69632}, size_t{1} << 20, size_t{3} << 20}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
      for (int round = 0; round < 3; ++round) {
        auto* p = static_cast<unsigned char*>(MapFresh(length));
        ASSERT_NE(p, MAP_FAILED);
        EXPECT_TRUE(AllZero(p, length));
        c.give_back(p, length);
        // Several mappings of the same length at once, each fresh and its own.
        std::vector<unsigned char*> live;
        for (int i = 0; i < 3; ++i) {
          auto* q = static_cast<unsigned char*>(MapFresh(length));
          ASSERT_NE(q, MAP_FAILED);
          EXPECT_TRUE(AllZero(q, length));
          std::memset(q, 0x60 + i, length);
          live.push_back(q);
        }
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(live[i][0], 0x60 + i);
          EXPECT_EQ(live[i][length - 1], 0x60 + i);
          munmap(live[i], length);
        }
      }
    }
  }
}

TEST(ReusedMappings, MemoryMappedAnotherWayIsNeverHandedOutAsAnonymous) {
  // A shared mapping given back must not come back as a private one: a write to it would
  // reach the other side.
  auto* shared = static_cast<unsigned char*>(
      mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::memset(shared, 0x77, 65536);
  munmap(shared, 65536);
  for (int i = 0; i < 4; ++i) {
    auto* p = static_cast<unsigned char*>(MapFresh(65536));
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_TRUE(AllZero(p, 65536));
    std::memset(p, 0x78, 65536);
    munmap(p, 65536);
  }
}

// A child made by a bare clone system call (no fork handlers run, as some browsers make
// theirs) while another thread maps and unmaps memory: it maps memory of its own and
// ends, never waiting for a lock the other thread held when it was made.
TEST(ReusedMappings, AChildClonedWhileAnotherThreadMapsMapsMemoryOfItsOwn) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) {
      void* p = mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) munmap(p, 65536);
    }
  });
  int hung = 0;
  for (int i = 0; i < 300 && hung == 0; ++i) {
    const long pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0);
    if (pid == 0) {
      for (int k = 0; k < 4; ++k) {
        void* p = mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED || !AllZero(p, 65536)) _exit(2);
        munmap(p, 65536);
      }
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ++hung;
        kill(static_cast<pid_t>(pid), SIGKILL);
        waitpid(static_cast<pid_t>(pid), &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (hung == 0) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << i;
  }
  stop = true;
  busy.join();
  EXPECT_EQ(hung, 0) << "a cloned child waited for ever";
}

}  // namespace
}  // namespace pelvar::test
