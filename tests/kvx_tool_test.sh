#!/usr/bin/env bash
# Runs the built kvx tool as a user would and checks its output and exit statuses.
# Usage: kvx_tool_test.sh PATH/TO/kvx
set -uo pipefail
kvx=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_status() {  # expected actual what
  [ "$1" = "$2" ] || fail "$3: exit status $2, expected $1"
}
expect_line() {  # file line what
  grep -qxF -- "$2" "$1" || fail "$3: no line '$2' in output"
}

cd "$work"

# --- sample ----------------------------------------------------------------------------
"$kvx" sample sample.kvx >/dev/null
expect_status 0 $? "sample"
"$kvx" sample --records 40 --seed 7 small.kvx >/dev/null
expect_status 0 $? "sample --records"

# --- info ------------------------------------------------------------------------------
"$kvx" info sample.kvx --unitids none.txt >info.out 2>info.err
expect_status 0 $? "info"
grep -qF "No unitid.txt found" info.err || fail "info: a missing table is reported on stderr"
printf 'Recorded with version: 0.98\xDF5\n' >want.line
grep -qxF -f want.line info.out || fail "info: version text is the raw code-page-1252 bytes"
for line in "Name of file: sample.kvx" "Number of players: 3" "Map name: Sample Plains" "Max units: 250" \
            "The players" "-----------------" "Alf <<-- Recorded the game" "Bo" "Cy" "Lobby chat" \
            "<Alf> hi all" "<Bo> gl hf" "<Cy> ready when you are"; do
  expect_line info.out "$line" "info"
done
grep -q "^Recorded at: " info.out || fail "info: recording date"
grep -q "^Filesize: [0-9]* kb$" info.out || fail "info: file size"
grep -q "Extra units" info.out && fail "info: a missing table lists no unit sets"
[ "$(grep -c $'\r' info.out)" = 0 ] || fail "info: lines end with LF alone"

# The unit sets the sample touches (unit 5A000004 is listed but not in use).
printf '; test table\r\n=Common\r\n5A000006\r\n+\r\n=Unused only\r\n5A000004\r\n+\r\n=Second\r\n5A000002\r\n' >table.txt
"$kvx" info --unitids table.txt sample.kvx >sets.out 2>sets.err
expect_status 0 $? "info with table"
[ -s sets.err ] && fail "info with table: unexpected stderr: $(cat sets.err)"
sed -n '/^Extra units used in this game:$/,/^$/p' sets.out >sets.block
printf 'Extra units used in this game:\n-----------------\nSecond\nCommon\n\n' | cmp -s - sets.block ||
  fail "info: unit-set block: $(cat sets.block)"

# The table beside the executable is the default; the shipped one holds no ids.
"$kvx" info sample.kvx >default.out 2>default.err
expect_status 0 $? "info with default table"
[ -s default.err ] && fail "info: default table next to kvx not found: $(cat default.err)"

# Several files: an empty line between them; invalid demos show their text; exit 0.
printf '\x20\x00Kelvrax\x00\x05\x00\x01\x0a\x00map.....................' >badmagic.kvx
printf '\x10\x00Kelvrix\x00\x07\x00\x01\x0a\x00m' >toonew.kvx
"$kvx" info --unitids table.txt small.kvx badmagic.kvx toonew.kvx >multi.out
expect_status 0 $? "info of valid and invalid demos"
sed -n '/^Name of file: small.kvx$/,$p' multi.out | sed -n '/^This is not a valid Kelvrix file$/,$p' >invalid.part
printf 'This is not a valid Kelvrix file\n\nThe header is incorrect\n\nThis is not a valid Kelvrix file\n\nThis file is too new. Please upgrade your replayer\n' |
  cmp -s - invalid.part || fail "info: invalid-demo texts and separating empty lines: $(cat invalid.part)"
[ "$(head -n 1 multi.out)" = "Name of file: small.kvx" ] || fail "info: first file first"
grep -B2 -m1 -xF 'This is not a valid Kelvrix file' multi.out | head -n 2 >between.part
printf '<Cy> ready when you are\n\n' | cmp -s - between.part || fail "info: one empty line after the first file"

# A missing file among others: a message, the others still shown, non-zero exit.
"$kvx" info --unitids table.txt missing.kvx small.kvx >miss.out 2>miss.err
status=$?
[ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "info: missing file gives a clean non-zero exit ($status)"
grep -qF "missing.kvx" miss.err || fail "info: missing file named on stderr"
[ "$(head -n 1 miss.out)" = "Name of file: small.kvx" ] || fail "info: files after a missing one are shown"

# --- dump -------------------------------------------------------------------------------
"$kvx" dump sample.kvx >dump.out
expect_status 0 $? "dump"
[ "$(grep -vc '^#' dump.out)" = 300 ] || fail "dump: one line per packet record"
grep -v '^#' dump.out | awk '
  { if ($1 != NR - 1) bad = "move numbers"; }
  $2 !~ /^delay=[0-9]+$/ || $3 !~ /^sender=[1-3]:$/ { bad = "fields: " $0 }
  { sender = $3
    for (i = 4; i <= NF; ++i) {
      if ($i !~ /^[0-9A-F][0-9A-F]\([0-9]+\)(@[0-9]+)?\??$/) bad = "sub-packet " $i
      if ($i ~ /^2C/) { split($i, t, "@"); tick = t[2] + 0
        if ((sender in last) && tick != last[sender] + 1) bad = "ticks of " sender " not counted on: " $0
        last[sender] = tick } } }
  END { if (bad) { print bad; exit 1 } }' || fail "dump: line format or restored ticks"
grep -q ' 05(65)' dump.out || fail "dump: chat sub-packets listed with their length"
"$kvx" dump badmagic.kvx >/dev/null 2>dump.err
expect_status 2 $? "dump of an invalid demo"
grep -qF "The header is incorrect" dump.err || fail "dump: reason for refusing an invalid demo"

# --- json -------------------------------------------------------------------------------
"$kvx" json sample.kvx >json.out
expect_status 0 $? "json"
python3 - json.out <<'PY' || fail "json: content"
import json, sys
raw = open(sys.argv[1], 'rb').read()
doc = json.loads(raw.decode('utf-8'))
assert doc['valid'] is True and doc['file'] == 'sample.kvx'
h = doc['header']
assert h['version_text'] == '0.98\u00df5', h['version_text']
assert h['map'] == 'Sample Plains' and h['max_units'] == 250 and h['player_count'] == 3
assert [p['name'] for p in doc['players']] == ['Alf', 'Bo', 'Cy']
assert doc['records'] == 300
assert sum(p['records'] for p in doc['players']) == 300
assert sum(s['records'] for s in doc['records_by_sender']) == 300
assert doc['lobby_chat'] == ['<Alf> hi all', '<Bo> gl hf', '<Cy> ready when you are']
assert doc['comments'] == []
units = doc['unit_list']
assert units[-1]['unit_id'] == '92549357' and units[-1]['enabled']
assert [u['enabled'] for u in units if u['unit_id'] == '5A000004'] == [False]
t = doc['game_time']
assert t['last_tick'] > t['first_tick'] and abs(t['seconds'] - t['ticks'] / 30) < 1e-9
PY

"$kvx" json toonew.kvx | python3 -c '
import json, sys
doc = json.load(sys.stdin)
assert doc["valid"] is False and doc["status"] == 4, doc
assert doc["status_text"] == "This file is too new. Please upgrade your replayer"' || fail "json: invalid demo"

# --- comment ----------------------------------------------------------------------------
cp small.kvx commented.kvx
"$kvx" comment commented.kvx "$(printf 'Great game\nSecond line \xc3\xa4')" >/dev/null
expect_status 0 $? "comment"
"$kvx" comment commented.kvx "gg" >/dev/null
expect_status 0 $? "second comment"
"$kvx" info --unitids table.txt commented.kvx >comment.out
sed -n '/^Comments in this file$/,/^$/p' comment.out >comment.block
printf 'Comments in this file\n-----------------\nGreat game\nSecond line \xe4\n*\ngg\n\n' | cmp -s - comment.block ||
  fail "comment: shown in the information text: $(cat comment.block)"
"$kvx" json commented.kvx | python3 -c '
import json, sys
doc = json.load(sys.stdin)
assert doc["comments"] == ["Great game\r\nSecond line \u00e4", "gg"], doc["comments"]' || fail "json: comments"
"$kvx" comment badmagic.kvx "x" 2>c.err
status=$?
[ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "comment on an invalid demo fails cleanly ($status)"
grep -qF "The header is incorrect" c.err || fail "comment: reason on stderr"
cmp -s badmagic.kvx <(printf '\x20\x00Kelvrax\x00\x05\x00\x01\x0a\x00map.....................') ||
  fail "comment: an invalid demo stays unchanged"
"$kvx" comment commented.kvx "$(head -c 70000 /dev/zero | tr '\0' x)" 2>long.err
[ $? -eq 2 ] || fail "comment: an over-long comment is refused"
"$kvx" info --unitids table.txt commented.kvx | cmp -s - comment.out || fail "comment: refused comment leaves the file as it was"

# --- check ------------------------------------------------------------------------------
"$kvx" check sample.kvx >check.out
expect_status 0 $? "check valid"
grep -qF "sample.kvx: valid, version 5, 3 players, 300 packet records" check.out || fail "check: $(cat check.out)"
grep -q "truncated" check.out && fail "check: no tail on a complete file"
cp sample.kvx cut.kvx
truncate -s -3 cut.kvx
"$kvx" check cut.kvx >cut.out
expect_status 0 $? "check truncated"
grep -q "299 packet records" cut.out || fail "check: the cut record is not counted: $(cat cut.out)"
grep -qE "truncated tail: [0-9]+ bytes after the last complete record" cut.out || fail "check: tail reported"
"$kvx" check badmagic.kvx >bad.out
expect_status 1 $? "check invalid"
grep -qF "invalid: The header is incorrect" bad.out || fail "check: reason text"
"$kvx" check missing.kvx 2>/dev/null
expect_status 2 $? "check missing file"

# --- bad arguments and bad input never crash -------------------------------------------
for args in "" "frobnicate" "dump" "comment sample.kvx" "info" "sample" "sample x.kvx --records abc" "dump ."; do
  # shellcheck disable=SC2086
  "$kvx" $args >/dev/null 2>arg.err
  status=$?
  [ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "arguments '$args': exit status $status"
done
head -c 5000 /dev/urandom >noise.kvx
{ cat sample.kvx | head -c 3000; head -c 20000 /dev/urandom; } >damaged.kvx
printf '\x00\x00' >zero.kvx
for file in noise.kvx damaged.kvx zero.kvx; do
  for cmd in info dump json check; do
    "$kvx" $cmd "$file" --unitids table.txt >/dev/null 2>&1 </dev/null || true
  done
  for cmd in dump json check; do
    "$kvx" $cmd "$file" >/dev/null 2>noise.err
    status=$?
    [ "$status" -lt 128 ] || fail "$cmd $file: killed by signal ($status)"
    # Under the sanitizers a fault ends with a report rather than a signal.
    grep -qE "Sanitizer|runtime error" noise.err && fail "$cmd $file: $(head -n 3 noise.err)"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "kvx tool: all checks passed"
