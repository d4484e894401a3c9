#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time; fails on any crash, hang or sanitizer report.
#
#   fuzz/run.sh [target ...]        every target when none is named (see build/fuzz/targets.txt)
#
# Environment: FUZZ_SECONDS (20, per target), FUZZ_JOBS (targets run at once: 4), FUZZ_TIMEOUT (5 s per input),
# FUZZ_RSS_MB (2048), FUZZ_BUILD (build/fuzz), BUILD_JOBS (compile jobs: nproc), CXX_FUZZ/CC_FUZZ (clang++-14 and
# clang-14, else clang++ and clang), FUZZ_CMAKE_ARGS (extra configure arguments, e.g. -DQM_FUZZ_SOURCE_ROOT=<tree>).
#
# Each target starts from its seeds in tests/data/fuzz/<target>/ plus the corpus kept from earlier runs in
# $FUZZ_BUILD/corpus/<target>/; a failing input lands in $FUZZ_BUILD/artifacts/<target>/ and its report is printed.
# Reproduce one with: $FUZZ_BUILD/fuzz_<target> <input file>
set -euo pipefail

# Read whole before it runs, so that editing this file during a run cannot disturb it.
main() {
  root=$(cd "$(dirname "$0")/.." && pwd)
  cd "$root"
  build=${FUZZ_BUILD:-build/fuzz}
  seconds=${FUZZ_SECONDS:-20}
  jobs=${FUZZ_JOBS:-4}
  timeout=${FUZZ_TIMEOUT:-5}
  rss=${FUZZ_RSS_MB:-2048}

  pick() { for c in "$@"; do if command -v "$c" >/dev/null 2>&1; then command -v "$c"; return; fi; done; }
  cxx=${CXX_FUZZ:-$(pick clang++-14 clang++)}
  cc=${CC_FUZZ:-$(pick clang-14 clang)}
  if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "fuzz: clang is not installed (make fuzz installs it)" >&2
    exit 2
  fi
  symbolizer=$(pick llvm-symbolizer-14 llvm-symbolizer /usr/lib/llvm-14/bin/llvm-symbolizer)

  mkdir -p "$build"
  echo "fuzz: building the targets in $build (log: $build/build.log)"
  if ! { cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" ${FUZZ_CMAKE_ARGS:-} &&
         cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}"; } >"$build/build.log" 2>&1; then
    tail -n 40 "$build/build.log"
    echo "fuzz: build failed" >&2
    exit 2
  fi

  if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$build/targets.txt"; fi

  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  [ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

  run_one() {
    local t=$1
    local bin="$build/fuzz_$t" corpus="$build/corpus/$t" art="$build/artifacts/$t" log="$build/logs/$t.log"
    local seeds="tests/data/fuzz/$t"
    if [ ! -x "$bin" ]; then echo "fuzz: no target named $t" >"$log"; return 1; fi
    mkdir -p "$corpus" "$art"
    [ -d "$seeds" ] || { echo "fuzz: no seeds in $seeds" >"$log"; return 1; }
    "$bin" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" -use_value_profile=1 \
           -print_final_stats=1 -artifact_prefix="$art/" "$corpus" "$seeds" >"$log" 2>&1
  }

  mkdir -p "$build/logs" "$build/status"
  rm -f "$build"/status/*
  echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
  running=0
  for t in "${targets[@]}"; do
    ( if run_one "$t"; then echo ok >"$build/status/$t"; else echo fail >"$build/status/$t"; fi ) &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  done
  wait

  failed=()
  for t in "${targets[@]}"; do
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$t.log" 2>/dev/null | grep -o '[0-9]*$' || true)
    if [ "$(cat "$build/status/$t" 2>/dev/null)" = ok ]; then
      printf 'fuzz: %-22s ok   %s runs\n' "$t" "${runs:-?}"
    else
      printf 'fuzz: %-22s FAIL (log: %s)\n' "$t" "$build/logs/$t.log"
      failed+=("$t")
    fi
  done
  for t in "${failed[@]}"; do
    echo "======== $t ========"
    grep -v -E '^(#[0-9]+|INFO:|MS: [0-9]+ |\s*$)' "$build/logs/$t.log" | tail -n 60
    ls "$build/artifacts/$t"/ 2>/dev/null | sed "s|^|artifact: $build/artifacts/$t/|"
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
    exit 1
  fi
  echo "fuzz: all ${#targets[@]} targets ran clean"
}

main "$@"
