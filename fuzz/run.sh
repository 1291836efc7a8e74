#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a set time, one after the other.
#   fuzz/run.sh BUILD_DIR SECONDS
# Each target works on its own corpus under BUILD_DIR/corpus (seeded from
# fuzz/corpus, kept between runs); inputs that crash, leak or time out land in
# BUILD_DIR/findings. The exit status is non-zero when any target found one.
set -uo pipefail

build=${1:?build directory}
seconds=${2:?seconds per target}
here=$(cd "$(dirname "$0")" && pwd)
targets=(fuzz_parser fuzz_scantag fuzz_params fuzz_parallel fuzz_utf16 fuzz_layout)

mkdir -p "$build/findings" "$build/logs"
failed=()
for target in "${targets[@]}"; do
  seeds="$here/corpus/${target#fuzz_}"
  corpus="$build/corpus/${target#fuzz_}"
  log="$build/logs/$target.log"
  mkdir -p "$corpus"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$here/xml.dict" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" "$corpus" "$seeds" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [[ $status -eq 0 ]]; then
    echo "$target: ${seconds} s, ${runs:-?} executions, no findings"
  else
    echo "$target: FINDING (exit $status), see $log and $build/findings"
    tail -n 40 "$log"
    failed+=("$target")
  fi
done
[[ ${#failed[@]} -eq 0 ]]
