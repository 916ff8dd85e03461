/* Preloaded into every process of the test run (scripts/test.sh) and into the server it
 * starts: reads of the database engine's message file (firebird.msg) are served from
 * one read-only mapping of it instead of the kernel's file calls.
 *
 * The engine's client library looks each message up in that file with a seek and a
 * read for the index's root, for its leaf and for the text: six system calls a message.
 * A backup or a restore with verbose output formats some ten thousand messages, and a
 * wizard round makes several of each in the test process, in the restore child and in
 * the server; on the test machines (virtual machines whose every system call costs a
 * trip through the hypervisor) those calls were a twentieth of a round suite's CPU time.
 *
 * A file is served so when it is opened read-only by a name whose last part is
 * "firebird.msg" and it is a regular file: its descriptor is noted with a position of
 * its own, and lseek, read and pread on it answer from the mapping; the kernel's
 * descriptor stays open, so that every other call on it acts as before. A descriptor
 * is forgotten, its position handed to the kernel, when it is closed (close,
 * close_range, closefrom) or replaced (dup2, dup3) through these calls; and when an open
 * here returns its number again (it was closed some other way). Everything
 * else goes to the kernel as it stands. Built without the sanitizers: the peers it is
 * preloaded into carry none.
 *
 * The kernel's calls are made with syscall(), every argument widened to a long: the
 * variadic call passes an int as it stands, with whatever the register's upper half
 * held. */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE /* the calls are defined here, not wrapped */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { kServed = 8 };

/* The served descriptors: fd -1 is a free place. */
static struct {
  int fd;
  off_t position;
  const char* data;
  size_t size;
} served[kServed] = {{-1, 0, NULL, 0}, {-1, 0, NULL, 0}, {-1, 0, NULL, 0}, {-1, 0, NULL, 0},
                     {-1, 0, NULL, 0}, {-1, 0, NULL, 0}, {-1, 0, NULL, 0}, {-1, 0, NULL, 0}};
/* How many places are taken: the calls on other descriptors look no further while 0. */
static atomic_int served_count;
static atomic_flag lock = ATOMIC_FLAG_INIT;

static void enter(void) {
  while (atomic_flag_test_and_set_explicit(&lock, memory_order_acquire)) sched_yield();
}
static void leave(void) { atomic_flag_clear_explicit(&lock, memory_order_release); }

/* A child made by fork may start with a copy of the lock that a thread it does not have
 * held: it starts unlocked (the table, copied whole, names descriptors the child has too).
 * A child made by a bare clone system call runs no fork handler; only a process that
 * has the message file open ever takes the lock, and none of the run's such processes
 * (the test programs, the restore child, gbak, isql-fb, the server) makes children so. */
static void unlock_in_child(void) { atomic_flag_clear(&lock); }
__attribute__((constructor)) static void install_fork_handler(void) { pthread_atfork(NULL, NULL, unlock_in_child); }

/* The place of fd, or -1; called under the lock. */
static int place_of(int fd) {
  for (int i = 0; i < kServed; ++i)
    if (served[i].fd == fd) return i;
  return -1;
}

/* Forgets the served descriptors from first to last, before the kernel closes or
 * replaces them: each is first moved to its own position in the kernel too (the mapping
 * stays for the process's life: a message file is small). A child that vfork made runs
 * in its parent's memory, and the parent's descriptors share their positions with the
 * child's: when the child closes one, the parent reads it through the kernel from then
 * on, from where it was. */
static void forget_descriptors(unsigned first, unsigned last, int hand_position) {
  if (atomic_load(&served_count) == 0) return;
  enter();
  for (int i = 0; i < kServed; ++i) {
    if (served[i].fd >= 0 && (unsigned)served[i].fd >= first && (unsigned)served[i].fd <= last) {
      if (hand_position) syscall(SYS_lseek, (long)served[i].fd, (long)served[i].position, (long)SEEK_SET);
      served[i].fd = -1;
      atomic_fetch_sub(&served_count, 1);
    }
  }
  leave();
}

static void forget_range(unsigned first, unsigned last) { forget_descriptors(first, last, 1); }

static void forget(int fd) {
  if (fd >= 0) forget_range((unsigned)fd, (unsigned)fd);
}

static int is_message_file(const char* path) {
  if (path == NULL) return 0;
  const char* last = strrchr(path, '/');
  return strcmp(last != NULL ? last + 1 : path, "firebird.msg") == 0;
}

/* Called with what the kernel's open returned: forgets the number's old use, and serves
 * the file when it is the message file opened read-only. */
static int opened(int fd, const char* path, int flags) {
  if (fd < 0) return fd;
  /* A number the kernel gave again: the served descriptor was closed some other way, and
   * the number names another file now. */
  forget_descriptors((unsigned)fd, (unsigned)fd, 0);
  if (!is_message_file(path) || (flags & O_ACCMODE) != O_RDONLY) return fd;
  struct stat st;
  if (syscall(SYS_fstat, (long)fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return fd;
  const long mapped = syscall(SYS_mmap, NULL, (long)st.st_size, (long)PROT_READ, (long)MAP_PRIVATE, (long)fd, 0L);
  if (mapped == -1) return fd;
  enter();
  int i = place_of(-1);
  if (i >= 0) {
    served[i].fd = fd;
    served[i].position = 0;
    served[i].data = (const char*)mapped;
    served[i].size = (size_t)st.st_size;
    atomic_fetch_add(&served_count, 1);
  }
  leave();
  if (i < 0) syscall(SYS_munmap, mapped, (long)st.st_size);
  return fd;
}

static int mode_wanted(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

static int kernel_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return (int)syscall(SYS_openat, (long)dirfd, path, (long)flags, (long)mode);
}

/* The mode argument that follows the flags when they create a file (0 otherwise). The
 * open calls are variadic, so each reads its own arguments. */
#define MODE_AFTER(flags)                        \
  mode_t mode = 0;                               \
  if (mode_wanted(flags)) {                      \
    va_list args;                                \
    va_start(args, flags);                       \
    mode = (mode_t)va_arg(args, int);            \
    va_end(args);                                \
  }

int openat(int dirfd, const char* path, int flags, ...) {
  MODE_AFTER(flags)
  return opened(kernel_openat(dirfd, path, flags, mode), path, flags);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_AFTER(flags)
  return opened(kernel_openat(dirfd, path, flags, mode), path, flags);
}

int open(const char* path, int flags, ...) {
  MODE_AFTER(flags)
  return opened(kernel_openat(AT_FDCWD, path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
  MODE_AFTER(flags)
  return opened(kernel_openat(AT_FDCWD, path, flags, mode), path, flags);
}

/* The checked variants that fortified programs call (no mode: O_CREAT needs the
 * three-argument form). */
int __open_2(const char* path, int flags) { return opened(kernel_openat(AT_FDCWD, path, flags, 0), path, flags); }
int __open64_2(const char* path, int flags) { return opened(kernel_openat(AT_FDCWD, path, flags, 0), path, flags); }

int close(int fd) {
  forget(fd);
  return (int)syscall(SYS_close, (long)fd);
}

int close_range(unsigned first, unsigned last, int flags) {
  /* Descriptors only marked close-on-exec stay open and served. */
  if ((flags & CLOSE_RANGE_CLOEXEC) == 0) forget_range(first, last);
  return (int)syscall(SYS_close_range, (long)first, (long)last, (long)flags);
}

void closefrom(int lowfd) {
  if (lowfd < 0) lowfd = 0;
  forget_range((unsigned)lowfd, ~0u);
  if (syscall(SYS_close_range, (long)lowfd, (long)~0u, 0L) == 0) return;
  /* A kernel without close_range: each descriptor in turn. */
  const long most = sysconf(_SC_OPEN_MAX);
  for (long fd = lowfd; fd < (most > 0 ? most : 1024); ++fd) syscall(SYS_close, fd);
}

int dup2(int oldfd, int newfd) {
  if (oldfd != newfd) forget(newfd);
  return (int)syscall(SYS_dup2, (long)oldfd, (long)newfd);
}

int dup3(int oldfd, int newfd, int flags) {
  forget(newfd);
  return (int)syscall(SYS_dup3, (long)oldfd, (long)newfd, (long)flags);
}

/* Copies from a served descriptor's mapping at position into buffer; -2 when fd is not
 * served. Moves the descriptor's own position when move is set. */
static ssize_t served_read(int fd, void* buffer, size_t count, off_t at, int move) {
  if (atomic_load(&served_count) == 0) return -2;
  enter();
  const int i = place_of(fd);
  if (i < 0) {
    leave();
    return -2;
  }
  const off_t position = move ? served[i].position : at;
  size_t n = 0;
  if (position >= 0 && (size_t)position < served[i].size) {
    n = served[i].size - (size_t)position;
    if (n > count) n = count;
    memcpy(buffer, served[i].data + position, n);
  }
  if (move) served[i].position = position + (off_t)n;
  leave();
  return (ssize_t)n;
}

ssize_t read(int fd, void* buffer, size_t count) {
  const ssize_t n = served_read(fd, buffer, count, 0, 1);
  return n != -2 ? n : (ssize_t)syscall(SYS_read, (long)fd, buffer, (long)count);
}

extern void __chk_fail(void) __attribute__((noreturn));

/* read as fortified programs call it: a count beyond the buffer ends the program. */
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size) {
  if (count > buffer_size) __chk_fail();
  return read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  const ssize_t n = served_read(fd, buffer, count, offset, 0);
  return n != -2 ? n : (ssize_t)syscall(SYS_pread64, (long)fd, buffer, (long)count, (long)offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) { return pread(fd, buffer, count, offset); }

off_t lseek(int fd, off_t offset, int whence) {
  if (atomic_load(&served_count) != 0) {
    enter();
    const int i = place_of(fd);
    if (i >= 0) {
      off_t base = -1;
      if (whence == SEEK_SET) base = 0;
      if (whence == SEEK_CUR) base = served[i].position;
      if (whence == SEEK_END) base = (off_t)served[i].size;
      const off_t target = base + offset;
      if (base < 0 || target < 0) {
        leave();
        errno = EINVAL;
        return -1;
      }
      served[i].position = target;
      leave();
      return target;
    }
    leave();
  }
  return (off_t)syscall(SYS_lseek, (long)fd, (long)offset, (long)whence);
}

off_t lseek64(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
