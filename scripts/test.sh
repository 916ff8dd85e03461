#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, after installing what the machine lacks and starting the Firebird
# server. Extra arguments go to ctest (for example: -L unit). At the end it prints the
# wall time and the CPU time (user and system, of everything each phase started) of
# each phase.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

# Phase times: the wall clock and this shell's children's CPU times (bash's "times"
# counts every process a phase ran, once it has been waited for; it runs in this shell,
# never in a subshell, whose counts start from nothing).
phases=()
run_wall=$(date +%s.%N)
times_file=$(mktemp)
children_cpu() {  # sets cpu_user and cpu_sys, in seconds
  times >"$times_file"
  read -r cpu_user cpu_sys < <(tail -1 "$times_file" | awk '
    function sec(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
    { printf "%.1f %.1f\n", sec($1), sec($2) }')
}
phase_name=""
phase_begin() {
  phase_name=$1
  phase_wall=$(date +%s.%N)
  children_cpu
  phase_user=$cpu_user phase_sys=$cpu_sys
}
phase_end() {
  [[ -n $phase_name ]] || return 0
  local now user sys
  now=$(date +%s.%N)
  children_cpu
  user=$cpu_user sys=$cpu_sys
  phases+=("$(awk -v n="$phase_name" -v w0="$phase_wall" -v w1="$now" -v u0="$phase_user" -v u1="$user" \
                   -v s0="$phase_sys" -v s1="$sys" \
                   'BEGIN { printf "%-16s %9.0f %9.0f %9.0f", n, w1 - w0, u1 - u0, s1 - s0 }')")
  phase_name=""
}
report_phases() {
  phase_end
  ((${#phases[@]})) || return 0
  echo
  printf '%-16s %9s %9s %9s   (seconds; load average now: %s)\n' phase wall user system \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%s\n' "${phases[@]}"
  children_cpu
  awk -v w0="$run_wall" -v w1="$(date +%s.%N)" -v u="$cpu_user" -v s="$cpu_sys" \
    'BEGIN { printf "%-16s %9.0f %9.0f %9.0f\n", "total", w1 - w0, u, s }'
}

fbserver_started=0
finish() {
  local status=$?
  if ((fbserver_started)); then bash scripts/fbserver.sh stop || true; fi
  report_phases
  rm -f "$times_file"
  if [[ -n ${python_dir:-} ]]; then rm -rf "$python_dir"; fi
  if [[ -n ${fb_root:-} ]]; then rm -rf "$fb_root"; fi
  if [[ -n ${server_preload_dir:-} ]]; then rm -rf "$server_preload_dir"; fi
  exit $status
}
trap finish EXIT

phase_begin install
bash scripts/deps.sh
phase_end

# A clone in another folder reuses the compile cache of an earlier build; pch_defines lets
# it keep the test files compiled with their program's precompiled headers.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# The debug information of every build here (see CMakeLists.txt): in CI line tables only,
# which sanitizer reports need, for a third less compile time; else full.
if [[ -n ${CI:-} ]]; then default_debug_info=-g1; else default_debug_info=-g; fi
export PELVAR_DEBUG_INFO=${PELVAR_DEBUG_INFO:-$default_debug_info}

# The compiler of every build here: clang where the machine has it (scripts/deps.sh
# installs it), which compiles this project's sanitized tests in half of gcc's time; else
# the system's default compiler.
if command -v clang >/dev/null && command -v clang++ >/dev/null; then
  cc=$(command -v clang) cxx=$(command -v clang++)
else
  cc=$(command -v cc) cxx=$(command -v c++)
fi
# Configures build folder $1 with the remaining arguments. A folder configured earlier
# with another compiler is configured afresh: cmake keeps the compiler its cache names.
configure() {
  local dir=$1
  shift
  if [[ -f $dir/CMakeCache.txt ]] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "$@" >/dev/null
}

phase_begin build
BUILD=${PELVAR_BUILD_DIR:-build/asan}
configure "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DPELVAR_SANITIZE=ON -DPELVAR_DEBUG_INFO="$PELVAR_DEBUG_INFO"
cmake --build "$BUILD"
phase_end

phase_begin tests
# The server this run starts keeps the memory it unmaps for its next mapping of the same
# size and reads the engine's message file from memory, as the test processes do
# (tests/support/reused_mappings.c and cached_message_file.c, below): the server maps,
# unmaps and formats verbose output as the embedded engine does, and its CPU time is the
# run's (a fifth less of it in the server's suites). Copies of the libraries where the
# server's user may read them.
absent_icu=$(cd "$BUILD" && pwd)/tests/libpelvar_absent_icu.so
reused_mappings=$(cd "$BUILD" && pwd)/tests/libpelvar_reused_mappings.so
cached_message_file=$(cd "$BUILD" && pwd)/tests/libpelvar_cached_message_file.so
server_preload=()
if [[ -f $reused_mappings && -f $cached_message_file ]]; then
  server_preload_dir=$(mktemp -d)
  chmod 755 "$server_preload_dir"
  install -m 644 "$reused_mappings" "$cached_message_file" "$server_preload_dir/"
  server_preload=(env PELVAR_SERVER_PRELOAD="$server_preload_dir/libpelvar_reused_mappings.so $server_preload_dir/libpelvar_cached_message_file.so")
fi
"${server_preload[@]}" bash scripts/fbserver.sh start
fbserver_started=1

export CI=${CI:-}
# The tests start python3 hundreds of times (a peer that reads and writes archives,
# compresses, checks files). A python3 found on PATH may be a version manager's shim: a
# shell script that starts a dozen more shells to find the interpreter, over a second of
# CPU time per call where the interpreter itself takes a fifth. The run calls that same
# interpreter directly: python3 first on PATH is a link to it, nothing else moves.
if python_exe=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null) && [[ -x $python_exe ]]; then
  python_dir=$(mktemp -d)
  ln -s "$python_exe" "$python_dir/python3"
  export PATH="$python_dir:$PATH"
fi
# The embedded engine of the tests and of the peers they start (isql-fb, gbak, the
# wizard's restore child) gets a page cache of 256 pages, not the installed 2,048: every
# attachment allocates and clears its cache and unmaps it at detach, and the tests attach
# thousands of times to databases of a few megabytes (a wizard round suite takes a tenth
# less time, a seventh fewer page faults). The engine reads its configuration in the
# folder that FIREBIRD names: here one of links to the installed folder, whose
# firebird.conf includes the installed one and sets the cache after it. The character-set
# library is a copy: the engine finds no character set through a link to it. The server
# keeps the installed configuration.
fb_installed=$(ls -d /usr/lib/*/firebird/3.0 2>/dev/null | head -1 || true)
if [[ -n $fb_installed && -f $fb_installed/firebird.conf && -z ${FIREBIRD:-} ]]; then
  fb_root=$(mktemp -d)
  chmod 755 "$fb_root"
  for f in "$fb_installed"/*; do
    case ${f##*/} in
      firebird.conf | intl) ;;
      *) ln -s "$(readlink -f "$f")" "$fb_root/${f##*/}" ;;
    esac
  done
  printf 'include %s\nDefaultDbCachePages = 256\n' "$(readlink -f "$fb_installed/firebird.conf")" \
    >"$fb_root/firebird.conf"
  mkdir "$fb_root/intl"
  for f in "$fb_installed"/intl/*; do
    if [[ $f == *.so ]]; then cp "$f" "$fb_root/intl/"; else ln -s "$(readlink -f "$f")" "$fb_root/intl/"; fi
  done
  chmod -R a+rX "$fb_root"
  export FIREBIRD=$fb_root
fi

# The engine looks for its ICU libraries by some 470 version names in every process that
# starts it, and each name the machine lacks costs the dynamic loader a mapping and an
# unmapping of its cache (half a second of system time per engine start here). The test
# run preloads a library that fails those names at once (tests/support/
# absent_icu_versions.c), given the names the machine has. Only where the sanitized
# programs carry their runtime inside (clang's builds): gcc's load it as a library that
# must come before any preloaded one.
# A second preloaded library keeps the memory a process unmaps for its next mapping of
# the same size (tests/support/reused_mappings.c): the engine maps and unmaps its memory
# in 64 KB pieces, thousands of times a round, and each unmapping and each page fault of
# the next fresh piece cost this kind of machine dearly (the test phase took about a
# quarter less CPU time).
# A third serves the engine's message file from memory (tests/support/
# cached_message_file.c): the engine looks up each line of a verbose backup's or
# restore's output there with six system calls, and a round makes several of each.
preload=()
ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)
icu_libraries=$("$ldconfig" -p 2>/dev/null | awk '$1 ~ /^libicu/ { print $1 }' | sort -u | tr '\n' ' ' || true)
if [[ $cxx == */clang++ && -n $icu_libraries && -f $absent_icu && -f $reused_mappings && -f $cached_message_file ]]; then
  preload=(env PELVAR_ICU_LIBRARIES="$icu_libraries" LD_PRELOAD="$absent_icu $reused_mappings $cached_message_file")
fi

# A ctest test is one test suite run in one process; its output names each test that
# failed. A test that fails once fails the run: nothing is run again.
"${preload[@]}" ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" "$@"
if [[ -n ${fb_root:-} ]]; then unset FIREBIRD; fi
phase_end

# The code that runs on threads of its own once more under ThreadSanitizer: programs of
# the test files of that code alone (tests/CMakeLists.txt), so that this build compiles
# no other test.
phase_begin tsan
TSAN_BUILD=${PELVAR_TSAN_BUILD_DIR:-build/tsan}
configure "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DPELVAR_TSAN=ON -DPELVAR_BENCH=OFF \
  -DPELVAR_DEBUG_INFO="$PELVAR_DEBUG_INFO"
cmake --build "$TSAN_BUILD" --target test_richtext_view_threads test_richtext_edit_threads
TSAN_OPTIONS=halt_on_error=1 "$TSAN_BUILD/tests/test_richtext_view_threads" --gtest_filter='LiveSpelling*'
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS=halt_on_error=1 "$TSAN_BUILD/tests/test_richtext_edit_threads" --gtest_filter='EditorSpelling*'
phase_end

# The editor's every-state table once more in an optimised g++ build without sanitizers:
# the order in which g++ evaluates a call's arguments differs from clang's, and an editing
# fault that hangs on that order (a caret read before the empty paragraph it depends on is
# made) shows only there. Only that test program is built.
if command -v g++ >/dev/null && command -v gcc >/dev/null; then
  phase_begin gcc
  GCC_BUILD=${PELVAR_GCC_BUILD_DIR:-build/gcc-release}
  cc=$(command -v gcc) cxx=$(command -v g++)
  configure "$GCC_BUILD" -DCMAKE_BUILD_TYPE=Release -DPELVAR_BENCH=OFF
  cmake --build "$GCC_BUILD" --target test_richtext_edit_gui
  QT_QPA_PLATFORM=offscreen "$GCC_BUILD/tests/test_richtext_edit_gui" --gtest_filter='EditorStatesTest.*'
  phase_end
fi
