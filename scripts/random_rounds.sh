#!/usr/bin/env bash
# Runs the seeded random rounds of the wizard (the test
# MldrHeldRowsDb.SeededRandomRoundsKeepEveryChangeOnceInItsOwnRowOrListed of test_wizard_db:
# three stations and main edit at random, and after every round an oracle checks main and
# every delivery) for SEEDS seeds from FIRST (default 1), and prints each failing seed with
# what broke, one line a finding.
#   scripts/random_rounds.sh SEEDS [FIRST]
# Environment:
#   RANDOM_ROUNDS_BUILD     the build folder whose test_wizard_db runs (default build/asan;
#                           built here unless RANDOM_ROUNDS_NO_BUILD is set)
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

run_seed() {
  local seed=$1
  rm -rf "${OUT:?}/$seed"
  env PELVAR_RANDOM_SEED=$seed PELVAR_RANDOM_ROUNDS=${RANDOM_ROUNDS:-2} PELVAR_RANDOM_STATIONS=${RANDOM_ROUNDS_STATIONS:-3} \
    ${RANDOM_ROUNDS_CLEAR:+PELVAR_RANDOM_CLEAR=1} PELVAR_RANDOM_KEEP="$OUT/$seed" \
    QT_QPA_PLATFORM=offscreen "$PROGRAM" --gtest_filter="$TEST" >"$OUT/$seed.log" 2>&1
  local status=$?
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
