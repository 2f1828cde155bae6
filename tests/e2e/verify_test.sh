#!/usr/bin/env bash
# The loop as a user runs it: kvx-playtest records a short scripted game and replays it with the
# fidelity report; kvx verify plays each demo to a watcher; damaged copies are rejected with the
# offset of their first bad record, found here by walking the record lengths independently.
# Usage: verify_test.sh KVX KVX_PLAYTEST
set -uo pipefail
kvx=$1
playtest=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 1. The make-run loop, shorter: game, demos, replay to two watchers, 0 mismatches, exit 0.
if ! "$playtest" --out "$work/out" --minutes 0.5 >"$work/loop.txt" 2>&1; then
  cat "$work/loop.txt"; fail "kvx-playtest did not end with a faithful replay"
fi
grep -q '^  mismatches            0$' "$work/loop.txt" || fail "the fidelity report does not show 0 mismatches"
grep -q 'every watcher received the demo exactly' "$work/loop.txt" || fail "no faithful result line"
for p in Alpha Bravo Charlie; do
  n=$(ls "$work/out/$p"/*.kvx 2>/dev/null | wc -l)
  [ "$n" = 1 ] || fail "$p has $n demos"
  [ "$(ls "$work/out/$p"/*.txt 2>/dev/null | wc -l)" = 1 ] || fail "$p has no summary"
done
demo=$(ls "$work/out/Bravo"/*.kvx | head -n 1)
cp "$demo" "$work/good.kvx"

# 2. kvx verify on a good demo: text and JSON.
out=$("$kvx" verify "$work/good.kvx"); rc=$?
[ $rc = 0 ] || fail "verify of a good demo: exit $rc: $out"
grep -q 'plays to the end' <<<"$out" || fail "verify text: $out"
grep -q 'players: 3 (Bravo, Alpha, Charlie)' <<<"$out" || fail "verify players: $out"
json=$("$kvx" verify --json --watchers 2 "$work/good.kvx") || fail "verify --json of a good demo failed"
[ "$(jq -r '.plays' <<<"$json")" = true ] || fail "json plays: $json"
[ "$(jq -r '.watchers | length' <<<"$json")" = 2 ] || fail "json watchers"
[ "$(jq -r '[.watchers[] | .mismatches + .missing + .unexpected] | add' <<<"$json")" = 0 ] || fail "json mismatches"
[ "$(jq -r '.watchers[0].records == .records_sent' <<<"$json")" = true ] || fail "json records"
[ "$(jq -r '.watchers[0].subpackets_by_type["2C"] > 2000' <<<"$json")" = true ] || fail "json unit states"
game_ms=$(jq -r '.game_time_ms' <<<"$json")
{ [ "$game_ms" -ge 29000 ] && [ "$game_ms" -le 31000 ]; } || fail "json game time $game_ms ms for 30 s of play"

# Offset of packet record number $2 (from 0) of demo $1, from the record lengths: main header,
# extra-header count (version 5), the extra records it counts, N players, N statuses, unit list.
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
record_offset() {
  local file=$1 wanted=$2 at=0 n players extra
  players=$(od -An -tu1 -j 12 -N1 "$file" | tr -d ' ')
  at=$(u16 "$file" 0)
  extra=$(u32 "$file" $((at + 2)))
  at=$((at + $(u16 "$file" "$at")))
  for ((n = 0; n < extra + 2 * players + 1 + wanted; n++)); do at=$((at + $(u16 "$file" "$at"))); done
  echo "$at"
}

# 3. Damaged copies: a record length that reads as nothing, a length running past the end of
# the file, and a stored packet that is neither plain nor compressed.
bad_at=$(record_offset "$work/good.kvx" 40)
[ "$bad_at" -gt 100 ] || fail "record offset $bad_at"
for damage in zero-length huge-length bad-kind; do
  cp "$work/good.kvx" "$work/$damage.kvx"
  case $damage in
    zero-length) printf '\x01\x00' | dd of="$work/$damage.kvx" bs=1 seek="$bad_at" conv=notrunc status=none ;;
    huge-length) printf '\xff\xff' | dd of="$work/$damage.kvx" bs=1 seek="$bad_at" conv=notrunc status=none ;;
    bad-kind) printf '\x07' | dd of="$work/$damage.kvx" bs=1 seek=$((bad_at + 5)) conv=notrunc status=none ;;
  esac
  out=$("$kvx" verify "$work/$damage.kvx"); rc=$?
  [ $rc = 1 ] || fail "$damage: exit $rc: $out"
  grep -q "rejected: first bad record at byte $bad_at:" <<<"$out" || fail "$damage: $out"
  json=$("$kvx" verify --json "$work/$damage.kvx")
  [ "$(jq -r '.offset' <<<"$json")" = "$bad_at" ] || fail "$damage json: $json"
  [ "$(jq -r '.plays' <<<"$json")" = false ] || fail "$damage json plays"
done

# 4. What is not a demo is refused without a replay; a missing file is an error (2).
printf 'not a demo' >"$work/text.kvx"
"$kvx" verify "$work/text.kvx" >/dev/null; rc=$?
[ $rc = 1 ] || fail "a text file: exit $rc"
"$kvx" verify "$work/missing.kvx" >/dev/null 2>&1; rc=$?
[ $rc = 2 ] || fail "a missing file: exit $rc"

[ $failures = 0 ] && echo "e2e verify: all passed"
exit $((failures > 0))
