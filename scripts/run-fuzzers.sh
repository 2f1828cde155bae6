#!/usr/bin/env bash
# Runs every fuzz target briefly over its seed corpus so the targets cannot rot.
set -euo pipefail
dir=$1; seconds=${2:-30}
status=0
for t in "$dir"/fuzz_*; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  seeds=fuzz/corpus/$name
  work=$dir/corpus-$name
  mkdir -p "$work"
  echo "== $name (${seconds}s)"
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  if ! "$t" -max_total_time="$seconds" -print_final_stats=0 -rss_limit_mb=2048 "${args[@]}" > "$dir/$name.log" 2>&1; then
    tail -n 40 "$dir/$name.log"; status=1
  else
    grep -E '^#[0-9]+.*DONE' "$dir/$name.log" | tail -n 1 || true
  fi
done
exit $status
