#!/usr/bin/env bash
# The library page's load and filter time in headless Chromium (network off), beside a plain page
# of the same size that runs no script. Usage: library_page.sh PAGE_DIR [RUNS]
# (PAGE_DIR holds index.html; bench_library writes one for 10,000 demos with
# KVX_BENCH_LIBRARY_PAGE=PAGE_DIR).
set -euo pipefail
dir=$1
runs=${2:-5}
browser=$(command -v chromium || command -v chromium-browser)
profile=$(mktemp -d)
trap 'rm -rf "$profile" "$dir/plain.html"' EXIT
offline=()
if unshare -n true 2>/dev/null; then offline=(unshare -n); fi
dom() {
  timeout 120 "${offline[@]}" "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
    --dump-dom "$1" 2>/dev/null
}
# The yardstick: the same bytes as text in a page, one script at the end that only reads the clock.
size=$(stat -c %s "$dir/index.html")
{ printf '<!DOCTYPE html><html><body><pre>'; head -c "$size" "$dir/index.html" | sed 's/</\&lt;/g'
  printf '</pre><script>document.body.dataset.loadMs = performance.now().toFixed(1);</script></body></html>'; } >"$dir/plain.html"
echo "page: $size bytes"
for run in $(seq "$runs"); do
  all=$(dom "file://$dir/index.html" | grep -o 'data-load-ms="[0-9.]*"\|data-filter-ms="[0-9.]*"\|data-rows="[0-9]*"' | tr '\n' ' ')
  one=$(dom "file://$dir/index.html#player=player17&sort=duration&dir=asc" | grep -o 'data-load-ms="[0-9.]*"\|data-filter-ms="[0-9.]*"\|data-rows="[0-9]*"' | tr '\n' ' ')
  chat=$(dom "file://$dir/index.html#chat=nice%20one%2042" | grep -o 'data-filter-ms="[0-9.]*"\|data-rows="[0-9]*"' | tr '\n' ' ')
  plain=$(dom "file://$dir/plain.html" | grep -o 'data-load-ms="[0-9.]*"')
  echo "run $run: all: $all| player filter: $one| chat filter: $chat| plain page: $plain"
done
