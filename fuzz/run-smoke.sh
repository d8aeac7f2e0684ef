#!/usr/bin/env bash
# Fuzz smoke run: builds the libFuzzer targets (the `fuzz` workflow, clang) and runs each one
# for a short, bounded time on its seed corpus. Any crash, sanitizer report, failed property,
# memory blow-up or hang fails the script.
#
# Usage: fuzz/run-smoke.sh [SECONDS_PER_TARGET]   (default 20; FUZZ_SECONDS works too)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-20}}"
build=build/fuzz
cmake --workflow --preset fuzz

# New inputs go to a scratch corpus, so that the committed seeds stay small and reviewed.
work="$(mktemp -d "${TMPDIR:-/tmp}/cyrfix-fuzz-XXXXXX")"
trap 'rm -rf "$work"' EXIT

status=0
for target in fuzz_json fuzz_name_repair fuzz_flags fuzz_candidates fuzz_full_repair; do
  mkdir -p "$work/$target"
  # Long texts and deep nesting reach the JSON reader through its amplified inputs; the RSS and
  # single-allocation limits make a reader whose memory grows out of proportion a failure;
  # -timeout catches an input that makes any target hang.
  if ! "$build/fuzz/$target" \
      -max_total_time="$seconds" -max_len=65536 \
      -rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=10 \
      -artifact_prefix="$build/crash-$target-" -print_final_stats=1 \
      "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    echo "fuzz smoke: $target FAILED" >&2
    tail -n 60 "$work/$target.log" >&2
    # The failing input stays in the build folder, for a regression test.
    for crash in "$build/crash-$target"-*; do
      [[ -e "$crash" ]] && echo "input: $crash ($(od -An -c "$crash" | head -c 400))" >&2
    done
    status=1
    continue
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")"
  echo "fuzz smoke: $target ok, $runs inputs in ${seconds}s"
done
exit "$status"
