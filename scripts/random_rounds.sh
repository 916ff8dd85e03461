#!/usr/bin/env bash
# Runs the seeded random rounds of the wizard (the test
# MldrHeldRowsDb.SeededRandomRoundsKeepEveryChangeOnceInItsOwnRowOrListed of test_wizard_db:
# three stations and main edit at random, and after every round an oracle checks main and
# every delivery) for SEEDS seeds from FIRST (default 1), and prints each failing seed with
# what broke, one line a finding.
#   scripts/random_rounds.sh SEEDS [FIRST]
# Environment:
#   RANDOM_ROUNDS_BUILD     the build folder whose test_wizard_db runs (default build/asan;
#                           built here unless RANDOM_ROUNDS_NO_BUILD is set); for many seeds
#                           an optimised build without sanitizers, e.g. build/release
#                           configured with -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVAR_SANITIZE=OFF
#   RANDOM_ROUNDS_PARALLEL  seeds run at once (default 1)
#   RANDOM_ROUNDS           rounds of each seed after the first (default 2)
#   RANDOM_ROUNDS_STATIONS  stations (default 3)
#   RANDOM_ROUNDS_CLEAR     set: only edits clear of the faults known (the mix CI's seed runs)
#   RANDOM_ROUNDS_OUT       a folder for each seed's output (<folder>/<seed>.log) and, of a
#                           failing seed, its scripts and the practice after every round
#                           (<folder>/<seed>/); default <build>/random_rounds
# The last line counts the seeds passed and failed; the exit code is 1 when any failed.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

SEEDS=${1:-}
FIRST=${2:-1}
if [[ ! $SEEDS =~ ^[0-9]+$ || ! $FIRST =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/random_rounds.sh SEEDS [FIRST]" >&2
  exit 2
fi
BUILD=${RANDOM_ROUNDS_BUILD:-build/asan}
PARALLEL=${RANDOM_ROUNDS_PARALLEL:-1}
OUT=${RANDOM_ROUNDS_OUT:-$BUILD/random_rounds}
TEST=MldrHeldRowsDb.SeededRandomRoundsKeepEveryChangeOnceInItsOwnRowOrListed

if [[ -z ${RANDOM_ROUNDS_NO_BUILD:-} ]]; then
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
  cmake --build "$BUILD" -j"${RANDOM_ROUNDS_BUILD_JOBS:-3}" --target test_wizard_db >"$BUILD/random_rounds_build.log" 2>&1 || {
    tail -50 "$BUILD/random_rounds_build.log"
    exit 2
  }
fi
PROGRAM=$(cd "$BUILD" && pwd)/tests/test_wizard_db
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

# The engine and the peers as the test run gives them (scripts/test.sh): a page cache of
# 256 pages, and with clang's builds the preloaded libraries that fail the ICU versions the
# machine lacks, keep unmapped memory for the next mapping and serve the message file from
# memory (about half the CPU time of a seed).
fb_installed=$(ls -d /usr/lib/*/firebird/3.0 2>/dev/null | head -1 || true)
if [[ -n $fb_installed && -f $fb_installed/firebird.conf && -z ${FIREBIRD:-} ]]; then
  fb_root=$OUT/firebird
  rm -rf "$fb_root"
  mkdir -p "$fb_root/intl"
  for f in "$fb_installed"/*; do
    case ${f##*/} in
      firebird.conf | intl) ;;
      *) ln -s "$(readlink -f "$f")" "$fb_root/${f##*/}" ;;
    esac
  done
  printf 'include %s\nDefaultDbCachePages = 256\n' "$(readlink -f "$fb_installed/firebird.conf")" >"$fb_root/firebird.conf"
  for f in "$fb_installed"/intl/*; do
    if [[ $f == *.so ]]; then cp "$f" "$fb_root/intl/"; else ln -s "$(readlink -f "$f")" "$fb_root/intl/"; fi
  done
  export FIREBIRD=$fb_root
fi
libs=$(cd "$BUILD" && pwd)/tests
icu_libraries=$(ldconfig -p 2>/dev/null | awk '$1 ~ /^libicu/ { print $1 }' | sort -u | tr '\n' ' ' || true)
if grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$BUILD/CMakeCache.txt" && [[ -n $icu_libraries ]] &&
  [[ -f $libs/libpelvar_absent_icu.so && -f $libs/libpelvar_reused_mappings.so && -f $libs/libpelvar_cached_message_file.so ]]; then
  export PELVAR_ICU_LIBRARIES="$icu_libraries"
  export LD_PRELOAD="$libs/libpelvar_absent_icu.so $libs/libpelvar_reused_mappings.so $libs/libpelvar_cached_message_file.so"
fi
# python3 itself, not a version manager's shim that starts a dozen shells per call.
if python_exe=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null) && [[ -x $python_exe ]]; then
  mkdir -p "$OUT/python"
  ln -sf "$python_exe" "$OUT/python/python3"
  export PATH="$OUT/python:$PATH"
fi

run_seed() {
  local seed=$1
  rm -rf "${OUT:?}/$seed" "${OUT:?}/$seed.fblock"
  # Each seed's engine keeps its locks in a folder of its own: its databases are its own,
  # and a process elsewhere on the machine that died holding the engine's shared mutex
  # (which hangs every later attachment that uses the shared folder) stops no seed.
  mkdir -p "$OUT/$seed.fblock"
  env FIREBIRD_LOCK="$OUT/$seed.fblock" PELVAR_RANDOM_SEED=$seed PELVAR_RANDOM_ROUNDS=${RANDOM_ROUNDS:-2} PELVAR_RANDOM_STATIONS=${RANDOM_ROUNDS_STATIONS:-3} \
    ${RANDOM_ROUNDS_CLEAR:+PELVAR_RANDOM_CLEAR=1} PELVAR_RANDOM_KEEP="$OUT/$seed" \
    QT_QPA_PLATFORM=offscreen "$PROGRAM" --gtest_filter="$TEST" >"$OUT/$seed.log" 2>&1
  local status=$?
  rm -rf "${OUT:?}/$seed.fblock"
  if ((status == 0)); then
    rm -rf "${OUT:?}/$seed"
    echo "seed $seed: passed"
  else
    echo "seed $seed: FAILED"
    # The oracle's findings; a seed that failed otherwise (a crash, a failed check of the
    # fixture) points at its output.
    if ! grep -E "^seed $seed, " "$OUT/$seed.log"; then
      echo "seed $seed, failed without a finding of the oracle: see $OUT/$seed.log"
    fi
  fi
}
export -f run_seed
export OUT PROGRAM TEST

seq "$FIRST" $((FIRST + SEEDS - 1)) | xargs -P "$PARALLEL" -I{} bash -c 'run_seed {}' | tee "$OUT/summary.txt"
passed=$(grep -c ': passed$' "$OUT/summary.txt")
failed=$(grep -c ': FAILED$' "$OUT/summary.txt")
echo "random rounds: $passed passed, $failed failed"
((failed == 0))
