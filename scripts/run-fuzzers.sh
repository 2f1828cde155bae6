#!/usr/bin/env bash
# Runs every fuzz target briefly over its seed corpus so the targets cannot rot; as many at
# once as the machine has cores, each with its own log.
# Usage: run-fuzzers.sh FUZZ_BUILD_DIR [SECONDS]
set -euo pipefail
dir=$1; seconds=${2:-30}

run_one() {
  local t=$1 dir=$2 seconds=$3 name work
  name=$(basename "$t")
  work=$dir/corpus-$name
  mkdir -p "$work"
  local args=("$work")
  [ -d "fuzz/corpus/$name" ] && args+=("fuzz/corpus/$name")
  if "$t" -max_total_time="$seconds" -print_final_stats=0 -rss_limit_mb=2048 "${args[@]}" > "$dir/$name.log" 2>&1; then
    echo "== $name (${seconds}s): $(grep -E '^#[0-9]+.*DONE' "$dir/$name.log" | tail -n 1)"
  else
    echo "== $name (${seconds}s): FAILED"; tail -n 40 "$dir/$name.log"
    return 1
  fi
}
export -f run_one

targets=()
for t in "$dir"/fuzz_*; do
  [ -x "$t" ] && [ -f "$t" ] && targets+=("$t")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $dir" >&2; exit 1; }
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$dir" "$seconds"
