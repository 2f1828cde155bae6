# Sourced by the browser tests: headless Chromium with the network off. Needs $work (a scratch
# directory); defines `browser`, `isolation` and `chrome ARGS... URL` (stderr to $work/chrome.log).
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "FAIL: chromium is not installed (make deps installs it)"; exit 1; }

# No network: a network namespace of its own where this user may make one; otherwise every
# host name fails to resolve and every connection goes to a proxy that is not there.
offline=()
if unshare -n true 2>/dev/null; then
  offline=(unshare -n)
  isolation="network namespace"
else
  isolation="no proxy and no name resolution"
fi
chrome() {  # chrome ARGS... URL
  timeout 60 "${offline[@]}" "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --hide-scrollbars \
    --user-data-dir="$work/profile" --proxy-server=127.0.0.1:9 --host-resolver-rules="MAP * ~NOTFOUND" \
    "$@" 2>>"$work/chrome.log"
}
