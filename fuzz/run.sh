#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time; fails on any crash, leak, out-of-memory, sanitizer
# report or hang that reproduces.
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
#
# Timeouts: on a loaded machine an input that takes milliseconds can overrun FUZZ_TIMEOUT once and never again. A
# target whose run ended on a timeout and on nothing else is therefore not failed at once: when every target has
# finished fuzzing, its timeout input is run again by itself, one at a time, with the same limit, up to three times.
# The first re-run that finishes in time clears it; the target fails if all three re-runs time out, or if one
# crashes or reports anything. A cleared timeout is listed on a line of its own and its input moved to
# $FUZZ_BUILD/retried/<target>/, out of the artifacts folder. The target does not get the rest of its fuzzing time
# back: its corpus is kept, so the next run goes on from where it stopped. Crashes, leaks, out-of-memory and
# sanitizer reports fail at once, as they are.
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
  reruns=3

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

  # True when the log reports a libFuzzer timeout and nothing else: no sanitizer report, crash, leak, out-of-memory
  # or escaped exception (libFuzzer stops at the first report, so a timeout line is then the only "ERROR:" line).
  only_timeout() {
    grep -q 'ERROR: libFuzzer: timeout after' "$1" &&
      [ "$(grep -c -E 'ERROR: |runtime error|==qm-fuzz==' "$1")" = 1 ]
  }

  # Prints the input of a fuzzing run that ended on a timeout alone; fails for any other ending.
  timeout_input() {
    local units
    only_timeout "$1" || return 1
    units=$(sed -n 's/.*Test unit written to //p' "$1")
    [ -n "$units" ] && [ "$(wc -l <<<"$units")" = 1 ] && [[ $(basename "$units") == timeout-* ]] && [ -f "$units" ] ||
      return 1
    echo "$units"
  }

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

  # Runs a timeout input alone until one run finishes in time, at most $reruns times, and prints the number of the
  # run that did; status 1 when every re-run timed out, 2 when one failed in any other way. Each re-run's output is
  # appended to the target's log.
  rerun_timeout() {
    local t=$1 unit=$2 i status
    local bin="$build/fuzz_$t" log="$build/logs/$t.log" out="$build/logs/$t.rerun.log"
    for ((i = 1; i <= reruns; i++)); do
      status=0
      "$bin" -timeout="$timeout" -rss_limit_mb="$rss" -artifact_prefix="$build/artifacts/$t/" "$unit" >"$out" 2>&1 ||
        status=$?
      { echo "==== fuzz: re-run $i of $reruns of $unit alone: exit status $status ===="; cat "$out"; } >>"$log"
      if [ "$status" = 0 ]; then rm -f "$out"; echo "$i"; return 0; fi
      if ! only_timeout "$out"; then rm -f "$out"; return 2; fi
    done
    rm -f "$out"
    return 1
  }

  mkdir -p "$build/logs" "$build/status"
  rm -f "$build"/status/*
  echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
  running=0
  for t in "${targets[@]}"; do
    ( if run_one "$t"; then echo ok
      elif unit=$(timeout_input "$build/logs/$t.log"); then echo "timeout $unit"
      else echo fail; fi >"$build/status/$t" ) &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  done
  wait

  # Timeout inputs are run again only now, one at a time, so that no fuzzing of this run competes with them.
  for t in "${targets[@]}"; do
    read -r state unit 2>/dev/null <"$build/status/$t" || continue
    [ "$state" = timeout ] || continue
    echo "fuzz: $t timed out on $(basename "$unit"); running that input alone, up to $reruns times"
    if n=$(rerun_timeout "$t" "$unit"); then
      mkdir -p "$build/retried/$t"
      mv -f "$unit" "$build/retried/$t/"
      echo "retried $(basename "$unit") $n" >"$build/status/$t"
    elif [ $? = 1 ]; then
      echo "fail timed out again on each of $reruns re-runs alone" >"$build/status/$t"
    else
      echo "fail its timeout input failed when run alone" >"$build/status/$t"
    fi
  done

  failed=()
  retried=()
  for t in "${targets[@]}"; do
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$t.log" 2>/dev/null | grep -o '[0-9]*$' || true)
    state=fail note=""
    [ -f "$build/status/$t" ] && read -r state note <"$build/status/$t" || true
    case $state in
      ok)
        printf 'fuzz: %-22s ok   %s runs\n' "$t" "${runs:-?}" ;;
      retried)
        printf 'fuzz: %-22s ok   %s runs, then a timeout that passed alone on re-run %s\n' "$t" "${runs:-?}" "${note##* }"
        retried+=("$t (${note%% *})") ;;
      *)
        printf 'fuzz: %-22s FAIL%s (log: %s)\n' "$t" "${note:+: $note}" "$build/logs/$t.log"
        failed+=("$t") ;;
    esac
  done
  for t in "${failed[@]}"; do
    echo "======== $t ========"
    grep -v -E '^(#[0-9]+|INFO:|MS: [0-9]+ |\s*$)' "$build/logs/$t.log" | tail -n 60
    ls "$build/artifacts/$t"/ 2>/dev/null | sed "s|^|artifact: $build/artifacts/$t/|"
  done
  if [ ${#retried[@]} -gt 0 ]; then
    joined=$(printf ', %s' "${retried[@]}")
    echo "fuzz: retried timeouts (passed alone; inputs moved to $build/retried/<target>/): ${joined:2}"
  fi
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
    exit 1
  fi
  echo "fuzz: all ${#targets[@]} targets ran clean"
}

main "$@"
