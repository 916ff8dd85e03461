/* Preloaded into every process of the test run (scripts/test.sh): keeps the private
 * anonymous memory a process unmaps for its next mapping of the same size, instead of
 * giving it back to the kernel at once.
 *
 * The database engine takes its memory in mappings of 64 to 68 KB and unmaps each one
 * as soon as it is free: a wizard round suite maps and unmaps some twelve thousand of
 * them. On the test machines (virtual machines whose every unmapping flushes the
 * address translations through the hypervisor, and whose page faults cost tens of
 * microseconds each) the unmapping and the page faults of touching the next fresh
 * mapping took up to a third of such a suite's CPU time. A mapping kept here is
 * handed out again, cleared to zero as a fresh one would be, to the next request of the
 * same length; nothing else changes.
 *
 * Only what is plainly reusable is kept: memory this library itself mapped with
 * mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), given
 * back whole by munmap with its address and length, never since changed by mprotect,
 * mremap or madvise; every other call goes to the kernel as it stands. A process keeps
 * at most 64 MB so, in mappings of at most 2 MB. It is built without the sanitizers:
 * the peers it is preloaded into carry none, and the sanitizers' own memory does not go
 * through these calls. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

enum {
  kLargestKept = 2 << 20,
  kMostBytesKept = 64 << 20,
  kMostKept = 1024,
  kSlots = 1 << 13, /* mappings followed at once; more are left to the kernel alone */
};

/* The mappings handed out that may be kept when they come back: an open-addressing
 * table by address (0 free, 1 a removed entry). */
static struct {
  uintptr_t address;
  size_t length;
} followed[kSlots];
/* The mappings kept, ready to be handed out again. */
static struct {
  void* address;
  size_t length;
} kept[kMostKept];
static size_t kept_count;
static size_t kept_bytes;
/* The lowest and the highest address followed so far: a change outside them needs no
 * search of the table. */
static uintptr_t lowest = UINTPTR_MAX;
static uintptr_t highest;
/* The tables are used under a lock that names the process whose thread holds it (0:
 * free). A process made by fork, or by a bare clone system call as some programs make
 * their children (no fork handlers run), starts with a copy of its parent's lock and
 * tables, perhaps taken by a thread it does not have and half changed: it takes the lock
 * over and starts with empty tables (what the parent kept stays mapped, unused). */
static atomic_int lock_owner;
static pid_t tables_owner;

static void reset_tables(void) {
  if (highest != 0) memset(followed, 0, sizeof followed);
  kept_count = 0;
  kept_bytes = 0;
  lowest = UINTPTR_MAX;
  highest = 0;
}

static void enter(void) {
  const int self = (int)syscall(SYS_getpid);
  for (;;) {
    int holder = 0;
    if (atomic_compare_exchange_weak(&lock_owner, &holder, self)) break;
    if (holder != 0 && holder != self && atomic_compare_exchange_strong(&lock_owner, &holder, self)) break;
    if (holder == self) sched_yield();
  }
  if (tables_owner != self) {
    if (tables_owner != 0) reset_tables();
    tables_owner = self;
  }
}

static void leave(void) { atomic_store(&lock_owner, 0); }

/* syscall() reads each of its arguments as a long: every one is widened, since an int
 * passed to it leaves the register's or stack slot's upper half undefined. */
static void* kernel_mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
  long result = syscall(SYS_mmap, address, (long)length, (long)prot, (long)flags, (long)fd, (long)offset);
  return result == -1 ? MAP_FAILED : (void*)result;
}

static int kernel_munmap(void* address, size_t length) {
  return (int)syscall(SYS_munmap, address, (long)length);
}

static size_t slot_of(uintptr_t address) {
  return (size_t)((address >> 12) * 0x9E3779B97F4A7C15ull >> 48) & (kSlots - 1);
}

static void follow(uintptr_t address, size_t length) {
  size_t slot = slot_of(address);
  for (size_t probe = 0; probe < kSlots / 4; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    if (followed[slot].address <= 1) {
      followed[slot].address = address;
      followed[slot].length = length;
      if (address < lowest) lowest = address;
      if (address + length > highest) highest = address + length;
      return;
    }
  }
}

/* The length a followed mapping starting at address was handed out with, forgotten
 * from now on; 0 if it is not followed. */
static size_t unfollow(uintptr_t address) {
  size_t slot = slot_of(address);
  for (size_t probe = 0; probe < kSlots / 4; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    if (followed[slot].address == 0) return 0;
    if (followed[slot].address == address) {
      followed[slot].address = 1;
      return followed[slot].length;
    }
  }
  return 0;
}

/* Forgets every followed mapping that overlaps [address, address + length): its memory
 * has been or is about to be changed, so it goes back to the kernel when unmapped. */
static void unfollow_range(uintptr_t address, size_t length) {
  if (address >= highest || address + length <= lowest) return;
  for (size_t slot = 0; slot < kSlots; ++slot) {
    const uintptr_t start = followed[slot].address;
    if (start > 1 && start < address + length && address < start + followed[slot].length)
      followed[slot].address = 1;
  }
}

static int reusable(void* address, int prot, int flags, int fd, off_t offset) {
  return address == NULL && prot == (PROT_READ | PROT_WRITE) &&
         flags == (MAP_PRIVATE | MAP_ANONYMOUS) && fd == -1 && offset == 0;
}

void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
  if (!reusable(address, prot, flags, fd, offset) || length == 0 || length > kLargestKept)
    return kernel_mmap(address, length, prot, flags, fd, offset);
  const size_t rounded = (length + 4095) & ~(size_t)4095;
  void* found = NULL;
  enter();
  for (size_t i = kept_count; i-- > 0;) {
    if (kept[i].length == rounded) {
      found = kept[i].address;
      kept[i] = kept[--kept_count];
      kept_bytes -= rounded;
      break;
    }
  }
  leave();
  if (found != NULL) {
    memset(found, 0, rounded);
  } else {
    found = kernel_mmap(NULL, rounded, prot, flags, -1, 0);
    if (found == MAP_FAILED) return found;
  }
  enter();
  follow((uintptr_t)found, rounded);
  leave();
  return found;
}

void* mmap64(void* address, size_t length, int prot, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

int munmap(void* address, size_t length) {
  const size_t rounded = (length + 4095) & ~(size_t)4095;
  int keep = 0;
  enter();
  const size_t handed = unfollow((uintptr_t)address);
  if (handed != 0 && handed == rounded && kept_count < kMostKept &&
      kept_bytes + rounded <= kMostBytesKept) {
    kept[kept_count].address = address;
    kept[kept_count].length = rounded;
    ++kept_count;
    kept_bytes += rounded;
    keep = 1;
  } else if (handed == 0 && length != 0) {
    /* Part of a followed mapping, or one that starts elsewhere and reaches into one. */
    unfollow_range((uintptr_t)address, rounded);
  }
  leave();
  return keep ? 0 : kernel_munmap(address, length);
}

int mprotect(void* address, size_t length, int prot) {
  enter();
  unfollow_range((uintptr_t)address, length);
  leave();
  return (int)syscall(SYS_mprotect, address, (long)length, (long)prot);
}

int madvise(void* address, size_t length, int advice) {
  enter();
  unfollow_range((uintptr_t)address, length);
  leave();
  return (int)syscall(SYS_madvise, address, (long)length, (long)advice);
}

void* mremap(void* address, size_t old_length, size_t new_length, int flags, ...) {
  void* new_address = NULL;
  if (flags & MREMAP_FIXED) {
    __builtin_va_list args;
    __builtin_va_start(args, flags);
    new_address = __builtin_va_arg(args, void*);
    __builtin_va_end(args);
  }
  enter();
  unfollow_range((uintptr_t)address, old_length);
  leave();
  long result = syscall(SYS_mremap, address, (long)old_length, (long)new_length, (long)flags, new_address);
  return result == -1 ? MAP_FAILED : (void*)result;
}
