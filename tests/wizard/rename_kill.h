// Kills the process (SIGKILL) at one rename, or makes that rename fail: a system-call
// filter traps every rename of every thread from the moment it is set; the one onto a
// given path from a file whose path ends in a given text kills the process (or fails
// with a given error), every other is made as asked (through renameat2, which the filter
// lets through). For tests that end a child process at an exact step of the wizard's
// file moves (the backups' rotation), or stop that step as a file the user may not move
// would.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace pelvar::test {

namespace rename_kill_detail {

inline char g_target[4096];
inline char g_from_end[4096];
inline int g_fail_errno = 0;  // 0: kill

inline bool EndsWith(const char* text, const char* end) {
  const size_t t = std::strlen(text), e = std::strlen(end);
  return t >= e && std::strcmp(text + t - e, end) == 0;
}

inline void OnTrappedRename(int, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* regs = uc->uc_mcontext.gregs;
  long old_dir = AT_FDCWD, new_dir = AT_FDCWD;
  const char* from;
  const char* to;
  if (info->si_syscall == SYS_rename) {
    from = reinterpret_cast<const char*>(regs[REG_RDI]);
    to = reinterpret_cast<const char*>(regs[REG_RSI]);
  } else {
    old_dir = regs[REG_RDI];
    from = reinterpret_cast<const char*>(regs[REG_RSI]);
    new_dir = regs[REG_RDX];
    to = reinterpret_cast<const char*>(regs[REG_R10]);
  }
  if (std::strcmp(to, g_target) == 0 && EndsWith(from, g_from_end)) {
    if (g_fail_errno != 0) {
      regs[REG_RAX] = -g_fail_errno;
      return;
    }
    ::syscall(SYS_kill, ::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  const int saved = errno;
  const long r = ::syscall(SYS_renameat2, old_dir, from, new_dir, to, 0);
  regs[REG_RAX] = r < 0 ? -errno : r;
  errno = saved;
}

}  // namespace rename_kill_detail

// From now on the rename onto `target` (the full path) from a path that ends in
// `from_end` kills the process, or, with fail_errno, fails with that error (each time it
// is tried). False when the filter could not be set.
inline bool KillAtRename(const std::string& target, const std::string& from_end, int fail_errno = 0) {
  using namespace rename_kill_detail;
  g_fail_errno = fail_errno;
  std::snprintf(g_target, sizeof g_target, "%s", target.c_str());
  std::snprintf(g_from_end, sizeof g_from_end, "%s", from_end.c_str());
  struct sigaction action {};
  action.sa_sigaction = OnTrappedRename;
  action.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

}  // namespace pelvar::test
