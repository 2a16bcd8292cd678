#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a
# copy of its seed corpus. Fails when a target finds a crash, a hang (an input
# running longer than 10 s) or runs out of memory; the input that did it is
# kept in the work folder and printed.
#
#   FUZZ_SECONDS      run time per target (default 60)
#   FUZZ_BUILD_DIR    build folder (default build-fuzz in the project)
#   FUZZ_TARGETS      targets to run (default: all that were built)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DVELUMET_FUZZ=ON -DVELUMET_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers -j"$jobs"

targets="${FUZZ_TARGETS:-$(cat "$build/fuzz/fuzzers.txt")}"
[ -n "$targets" ] || { echo "no fuzz targets were built" >&2; exit 1; }

work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work"
# The suppressions name third-party frames only (leaks inside Qt and the system).
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Faster executions: no allocation and free stacks recorded for every block
# and no filling of new blocks. A finding is still caught; to see those
# stacks, run the kept input again with ASAN_OPTIONS= (empty).
# A freed block stays poisoned until 16 MB more have been freed, not 256 MB:
# an input here frees a few hundred kilobytes at most, so a use after free
# within an input, or from one input into the next, is caught as before,
# while freed memory comes back while still in the cache instead of every
# allocation touching fresh pages (page faults took 10-30% of the time of
# the targets with the most allocations).
export ASAN_OPTIONS="${ASAN_OPTIONS-malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=16}"

# A target's own options. The longest input, where libFuzzer's own choice
# (its largest seed, at least 4 KB) is far more than reaching every branch
# takes, and the longer inputs only slow it down (longer seeds are cut to
# this length); and the schedule, where its cost shows.
options_for() {
  case "$1" in
    # Block size and 4 KB of file: files over 1 KB take the path without the
    # list cross-check, and 4 KB hold about 90 records; the intake's only
    # steps that wait on size come every 64 K lines or 4 MB.
    fuzz_hex_intake) echo "-max_len=4098" ;;
    # A whole transfer of four blocks, with refusals and retries on the way,
    # takes under 200 bytes; two long chunks fill the refusal window.
    # libFuzzer's entropic schedule spent a third of this target's time on
    # its own bookkeeping (10,000 executions a second with it, 16,000
    # without), reaching the same coverage in the same time.
    fuzz_answers) echo "-max_len=512 -entropic=0" ;;
  esac
}

failed=()
summary=()
for t in $targets; do
  name="${t#fuzz_}"
  corpus="$work/$name/corpus"
  artifacts="$work/$name/artifacts"
  mkdir -p "$corpus" "$artifacts"
  [ -d "$root/fuzz/corpus/$name" ] && cp "$root/fuzz/corpus/$name"/* "$corpus"/
  echo "== $t: ${seconds}s"
  status=0
  # shellcheck disable=SC2046 # the option is one word, or none
  "$build/fuzz/$t" "$corpus" $(options_for "$t") -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >"$work/$name/log" 2>&1 || status=$?
  units="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$' || true)"
  echo "stat::number_of_executed_units: ${units:-0} ($t)"
  found="$(ls "$artifacts" 2>/dev/null || true)"
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    echo "$t FAILED (exit $status); last lines of its log:"
    tail -n 40 "$work/$name/log"
    for f in $found; do echo "input kept: $artifacts/$f"; done
    failed+=("$t")
    summary+=("$t: FAILED after ${units:-0} executions")
  else
    summary+=("$t: ${units:-0} executions, nothing found")
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}" >&2
  exit 1
fi
