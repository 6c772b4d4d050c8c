#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS (default 60), all at once, from the
# committed seeds (and the shared corpus for the targets that take a file).
# A finding is kept beside the run's logs and fails the script.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/fuzz/bin
out=build/fuzz/runs
corpus=../shared/corpus
mkdir -p "$out"
pids=()
targets="info load decoder round_trip append tool_pnm tool_png tool_probe tool_pattern tool_pages tool_tiff tool_jpeg tool_gif tool_bmp tool_webp library_read library_write"
for target in $targets; do
  mkdir -p "$out/$target"
  cp -r fuzz/seeds/$target/. "$out/$target/" 2>/dev/null
  extra=()
  case $target in info|load|tool_probe|tool_pages|library_read) [ -d "$corpus" ] && extra=("$corpus") ;; esac
  "$bin/${target}_fuzzer" -max_total_time="$seconds" -max_len=20000 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/$target-" "$out/$target" "${extra[@]}" \
    >"$out/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then status=1; fi
done
for target in $targets; do
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$target.log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$out/$target.log" | tail -1)
  echo "fuzz $target: ${runs:-?} runs, ${cov:-no coverage line}"
done
if [ $status -ne 0 ]; then
  echo "fuzzing found a failure; see $out/*.log and the crash-* files there" >&2
  grep -h -A3 -E "ERROR|property failed" "$out"/*.log | head -40 >&2
fi
exit $status
