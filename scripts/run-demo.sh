#!/usr/bin/env bash
# What `make run` shows: a scripted 3-player game in which every player's game runs the
# recorder (loopback network, simulated clock), its demos and summaries in out/, one demo shown
# with kvx info, then replayed by the replayer engine to 2 scripted watchers with a fidelity
# report; and where the Windows deliverables are.
# Usage: run-demo.sh NATIVE_BUILD_DIR [MINUTES_OF_GAME]
set -euo pipefail
native=$1
minutes=${2:-5}
kvx="$native/kvx"
playtest="$native/kvx-playtest"
for tool in "$kvx" "$playtest"; do
  if [ ! -x "$tool" ]; then
    echo "no $(basename "$tool") in $native: build it first (make native)" >&2
    exit 1
  fi
done

players=(Alpha Bravo Charlie)
out=out
# Only the folders this run writes; anything else in out/ is left alone.
for p in "${players[@]}"; do rm -rf "${out:?}/$p"; done
mkdir -p "$out"

echo
"$playtest" --out "$out" --players "${players[@]}" --minutes "$minutes" --game-only
demo=$(ls "$out/Alpha"/*.kvx)
echo
echo "== kvx info --utf8 $demo"
"$kvx" info --utf8 "$demo"
echo
"$playtest" --demo "$demo" --watchers Eye Owl | tee "$out/fidelity-report.txt"

echo
echo "== Windows deliverables (built by 'make win' into dist/)"
for f in dist/dplayx.dll dist/server.exe dist/kvx.exe dist/unitid.txt; do
  if [ -f "$f" ]; then
    printf '   %-18s %9d bytes\n' "$f" "$(stat -c %s "$f")"
  else
    printf '   %-18s missing\n' "$f"
  fi
done
cat <<'TEXT'
   Install beside the game (Windows, game installed):
   - dplayx.dll (the recorder): copy into the game's own directory, beside totala.exe. Never into
     the Windows system directory. Delete it to stop recording.
   - server.exe (the replayer), kvx.exe and unitid.txt: any directory of your choice, together.
     Run server.exe, pick a demo, and the watchers' games join its session (docs/WINDOW.md).
   Demos go to the "defdir" setting's directory, or else the game's own directory (README.md).
TEXT
