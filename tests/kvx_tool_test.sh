#!/usr/bin/env bash
# Runs the built kvx tool as a user would and checks its output and exit statuses.
# Usage: kvx_tool_test.sh PATH/TO/kvx
set -uo pipefail
kvx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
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
# A new demo gets the mode any new file gets: 0666 less the umask.
for case in 022:644 002:664 077:600; do
  (umask "${case%%:*}" && "$kvx" sample --records 5 --force mode.kvx >/dev/null)
  mode=$(stat -c %a mode.kvx)
  [ "$mode" = "${case##*:}" ] || fail "sample under umask ${case%%:*}: mode $mode, expected ${case##*:}"
done

# --- info ------------------------------------------------------------------------------
"$kvx" info sample.kvx --unitids none.txt >info.out 2>info.err
expect_status 2 $? "info with a missing --unitids table"
grep -qF "No unitid.txt found" info.err || fail "info: a missing table is reported on stderr"
"$kvx" info sample.kvx --unitids "$(dirname "$kvx")/unitid.txt" >info.out 2>info.err
expect_status 0 $? "info"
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
# Every block names its file, an invalid one too, and says what is wrong.
sed -n '/^Name of file: badmagic.kvx$/,$p' multi.out >invalid.part
printf 'Name of file: badmagic.kvx\nThis is not a valid Kelvrix file\n\nThe header is incorrect\nnot a demo file: no "Kelvrix" magic\n\nName of file: toonew.kvx\nThis is not a valid Kelvrix file\n\nThis file is too new. Please upgrade your replayer\nformat version 7 (this reader takes versions 3 to 5)\n' |
  cmp -s - invalid.part || fail "info: invalid-demo blocks: $(cat invalid.part)"
[ "$(head -n 1 multi.out)" = "Name of file: small.kvx" ] || fail "info: first file first"
grep -B3 -m1 -xF 'This is not a valid Kelvrix file' multi.out | head -n 3 >between.part
printf '<Cy> ready when you are\n\nName of file: badmagic.kvx\n' | cmp -s - between.part || fail "info: one empty line after the first file"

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


# --- demos made to order -----------------------------------------------------------------
# edit.py IN OUT ACTION...: rewrites a demo record by record. The header checksum is
# recomputed after the header edits "v4" and "players=N", as a recorder would have written it.
cat >edit.py <<'PY'
import struct, sys
src, dst, actions = sys.argv[1], sys.argv[2], sys.argv[3:]
data = open(src, 'rb').read()
recs, at = [], 0
while at + 2 <= len(data):
    n = struct.unpack_from('<H', data, at)[0]
    if n < 2 or at + n > len(data): break
    recs.append(bytearray(data[at:at + n])); at += n
tail = data[at:]
main = recs[0]; players = main[12]; version = struct.unpack_from('<H', main, 10)[0]
extras = struct.unpack_from('<I', recs[1], 2)[0] if version == 5 else 0
hdr = 1 + (1 + extras if version == 5 else 0)
pl, st, ul = recs[hdr:hdr + players], recs[hdr + players:hdr + 2 * players], recs[hdr + 2 * players]
pk = recs[hdr + 2 * players + 1:]
head = recs[:hdr]
def raw(u):  # the checksum: CRC-32 step from 0, not inverted
    import zlib
    return lambda b, c=0: zlib.crc32(bytes(b), c ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
crc = raw(None)
recompute = False
for a in actions:
    k, _, v = a.partition('=')
    if k == 'v4':
        struct.pack_into('<H', main, 10, 4); head = [main]; recompute = True
    elif k == 'players':
        n = int(v); main[12] = n; pl, st = pl[:n], st[:n]; recompute = True
    elif k == 'len':      # len=RECORD:VALUE sets a packet record's length word
        r, val = map(int, v.split(':')); struct.pack_into('<H', pk[r], 0, val)
    elif k == 'sender':   # sender=RECORD:VALUE
        r, val = map(int, v.split(':')); pk[r][4] = val
    elif k == 'offset':   # prints the file offset of a packet record
        print(sum(len(x) for x in head + pl + st + [ul] + pk[:int(v)]))
if recompute:
    c = 0
    for r in head + pl + st: c = crc(r, c)
    struct.pack_into('<I', ul, len(ul) - 12, c)
open(dst, 'wb').write(b''.join(bytes(r) for r in head + pl + st + [ul] + pk) + tail)
PY
edit() { python3 edit.py "$@"; }
poke() {  # poke FILE OFFSET HEXBYTE
  printf "\\x$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
offset_of() {  # offset_of FILE BYTES (with \xHH escapes): first offset of those bytes
  python3 -c 'import codecs, sys; print(open(sys.argv[1],"rb").read().index(codecs.escape_decode(sys.argv[2])[0]))' "$1" "$2"
}

# --- write errors are reported (exit 2) ---------------------------------------------------
for args in "dump sample.kvx" "json sample.kvx" "info sample.kvx" "check sample.kvx" "--help" "--version" \
            "sample --help"; do
  # shellcheck disable=SC2086
  "$kvx" $args >/dev/full 2>full.err
  expect_status 2 $? "$args > /dev/full"
  grep -qF "No space left on device" full.err || fail "$args > /dev/full: reason: $(cat full.err)"
done
(ulimit -f 200; "$kvx" sample --records 100000 limited.kvx >limited.out 2>limited.err)
expect_status 2 $? "sample beyond a file-size limit"
grep -qF "Wrote" limited.out && fail "sample: a cut file reported as written"
[ -e limited.kvx ] && fail "sample: a cut file left behind"
ls ./*.tmp >/dev/null 2>&1 && fail "sample: a temporary file left behind: $(ls ./*.tmp)"

# --- what is wrong with a file that is no demo --------------------------------------------
: >empty.kvx
printf 'Hello, this is a text file\n' >text.kvx
head -c 40 sample.kvx >cuthead.kvx
while read -r file want; do
  "$kvx" check "$file" >reason.out 2>reason.err
  status=$?
  grep -qF -- "$want" reason.out reason.err || fail "check $file: '$want' not said: $(cat reason.out reason.err)"
  grep -qF "Unknown error" reason.out && fail "check $file: says Unknown error"
  [ "$status" = 1 ] || [ "$status" = 2 ] || fail "check $file: exit status $status"
done <<'CASES'
empty.kvx empty file
text.kvx not a demo file: no "Kelvrix" magic
noise.kvx not a demo file
zero.kvx not a demo file
cuthead.kvx header cut at byte 40
/dev/null not a regular file
CASES
"$kvx" info --unitids table.txt empty.kvx >emptyinfo.out
printf 'Name of file: empty.kvx\nThis is not a valid Kelvrix file\n\nempty file\n' | cmp -s - emptyinfo.out ||
  fail "info: an empty file: $(cat emptyinfo.out)"

# --- special files are refused, never read ---------------------------------------------------
mkfifo pipe.kvx
for args in "check pipe.kvx" "info pipe.kvx" "dump pipe.kvx" "json pipe.kvx" "comment pipe.kvx x"; do
  # shellcheck disable=SC2086
  timeout 10 "$kvx" $args >/dev/null 2>fifo.err
  expect_status 2 $? "$args"
  grep -qF "not a regular file" fifo.err || fail "$args: reason: $(cat fifo.err)"
done

# --- info shows control characters escaped; --utf8 -------------------------------------------
cp sample.kvx esc.kvx
at=$(offset_of esc.kvx '\x01\x00\x01Alf')
poke esc.kvx $((at + 3)) 1b
poke esc.kvx $((at + 4)) 07
at=$(offset_of esc.kvx '<Bo>')
poke esc.kvx "$at" 9d
"$kvx" info --unitids table.txt esc.kvx >esc.out
grep -q $'\x1b' esc.out && fail "info: a raw escape byte reaches the terminal"
grep -q $'\x07' esc.out && fail "info: a raw bell byte reaches the terminal"
expect_line esc.out '\x1B\x07f <<-- Recorded the game' "info: control characters escaped"
expect_line esc.out '\x9DBo> gl hf' "info: undefined code page byte escaped"
"$kvx" info --utf8 --unitids table.txt sample.kvx >utf8.out
expect_line utf8.out "Recorded with version: 0.98ß5" "info --utf8"

# --- comment texts ---------------------------------------------------------------------------
cp small.kvx texts.kvx
cp small.kvx texts.orig
while IFS='|' read -r what text want; do
  "$kvx" comment texts.kvx "$(printf "$text")" >/dev/null 2>text.err
  expect_status 2 $? "comment: $what"
  grep -qF -- "$want" text.err || fail "comment: $what: reason: $(cat text.err)"
done <<'CASES'
empty|| the comment is empty
outside code page 1252|Omega \316\251|"Ω" (U+03A9) is not in code page 1252
not UTF-8|caf\351|byte 4 (0xE9) is not UTF-8
CASES
cmp -s texts.kvx texts.orig || fail "comment: a refused text changed the demo"
"$kvx" comment --cp1252 texts.kvx "$(printf 'caf\351')" >/dev/null
expect_status 0 $? "comment --cp1252"
"$kvx" info --unitids table.txt texts.kvx | grep -qxF "$(printf 'caf\351')" || fail "comment --cp1252: stored as given"
"$kvx" comment texts.kvx "$(head -c 40000 /dev/zero | tr '\0' '\n'; echo x)" 2>long.err
expect_status 2 $? "comment: too long after CR LF"
grep -qF "80001 bytes; a comment holds at most 65529 bytes" long.err || fail "comment: limit in bytes: $(cat long.err)"

# --- arguments ---------------------------------------------------------------------------------
"$kvx" bogus sample.kvx 2>bogus.err
expect_status 2 $? "unknown subcommand"
grep -qF "unknown subcommand 'bogus'" bogus.err || fail "unknown subcommand named: $(cat bogus.err)"
"$kvx" --version >version.out
expect_status 0 $? "--version"
grep -q "^kvx [0-9]" version.out || fail "--version: $(cat version.out)"
printf '=Broken\r\nnot-hex\r\n' >broken.txt
"$kvx" info --unitids broken.txt sample.kvx >/dev/null 2>broken.err
expect_status 2 $? "info with a malformed --unitids table"
cp small.kvx keep.kvx
"$kvx" sample keep.kvx >/dev/null 2>keep.err
expect_status 2 $? "sample over an existing file"
cmp -s keep.kvx small.kvx || fail "sample: an existing file was overwritten"
grep -qF -- "--force" keep.err || fail "sample: --force suggested"
"$kvx" sample --force --records 5 keep.kvx >/dev/null
expect_status 0 $? "sample --force"
"$kvx" check keep.kvx | grep -qF "5 packet records" || fail "sample --force: file rewritten"
"$kvx" sample --help | grep -q "records.*300" || fail "help: --records default"
"$kvx" sample --help | grep -q "seed.*1" || fail "help: --seed default"
"$kvx" --help | grep -qF "Exit status" || fail "help: exit statuses"
"$kvx" info --help | grep -qF "code page 1252" || fail "help: info's code page"
cp small.kvx ./-dash.kvx
"$kvx" check -- -dash.kvx >/dev/null
expect_status 0 $? "-- before a name that starts with -"

# --- version 4, one player -----------------------------------------------------------------
edit sample.kvx v4.kvx v4
"$kvx" check v4.kvx | grep -qF "valid, version 4" || fail "check: made version 4 demo: $("$kvx" check v4.kvx)"
"$kvx" comment v4.kvx "old one" >/dev/null
"$kvx" info --unitids table.txt v4.kvx >v4.out
expect_line v4.out "Recorded with version: 0.81a" "comment on a version 4 demo keeps its version text"
"$kvx" check v4.kvx >v4check.out
expect_status 0 $? "check after commenting a version 4 demo"
grep -qF "valid, version 5" v4check.out || fail "check: commented version 4 demo: $(cat v4check.out)"
edit sample.kvx one.kvx players=1
"$kvx" check one.kvx | grep -qF "valid, version 5, 1 player, " || fail "check: one player: $("$kvx" check one.kvx)"

# --- the header checksum finds changed headers ------------------------------------------------
while read -r what bytes delta; do
  cp sample.kvx crc.kvx
  at=$(( $(offset_of crc.kvx "$bytes") + delta ))
  poke crc.kvx "$at" 5a
  "$kvx" check crc.kvx >crc.out
  expect_status 1 $? "check: changed $what"
  grep -qF "header checksum mismatch" crc.out || fail "check: changed $what: $(cat crc.out)"
done <<'CASES'
map-name Sample 1
player-name \x01\x00\x01Alf 4
player-number-byte \x01\x00\x01Alf 0
recorder-version 0.98 1
CASES
cp sample.kvx count.kvx
poke count.kvx 12 02
"$kvx" check count.kvx >count.out
expect_status 1 $? "check: changed player count"

# --- damage inside the records is told from a cut last record -------------------------------
r30=$(edit sample.kvx /dev/null offset=30)
while read -r what action status want; do
  edit sample.kvx tail.kvx $action
  "$kvx" check tail.kvx >tail.out
  expect_status "$status" $? "check: $what"
  grep -qF -- "${want//@/$r30}" tail.out || fail "check: $what: $(cat tail.out)"
  "$kvx" json tail.kvx >tail.json
  python3 - tail.json "$what" "$r30" <<'PY' || fail "json: unread tail of $what"
import json, sys
doc = json.load(open(sys.argv[1])); what = sys.argv[2]; r30 = int(sys.argv[3])
t = doc['unread_tail']
assert t is not None and t['kind'] == 'damaged' and t['offset'] == r30, t
assert doc['records'] == 30, doc['records']
PY
  "$kvx" dump tail.kvx | tail -n 1 | grep -qF "# damaged at byte $r30" || fail "dump: unread tail of $what"
done <<'CASES'
length-FFFF-at-record-30 len=30:65535 1 invalid: damaged at byte @
length-0000-at-record-30 len=30:0 1 invalid: damaged at byte @
CASES
cp sample.kvx zeros.kvx
head -c 10000 /dev/zero >>zeros.kvx
"$kvx" check zeros.kvx >zeros.out
expect_status 0 $? "check: zero-filled end after a crash"
grep -qF "truncated tail: 10000 bytes" zeros.out || fail "check: zero tail: $(cat zeros.out)"
"$kvx" json cut.kvx | python3 -c '
import json, sys
t = json.load(sys.stdin)["unread_tail"]
assert t["kind"] == "cut last record" and t["bytes"] > 0, t' || fail "json: cut last record"
"$kvx" json sample.kvx | python3 -c '
import json, sys
d = json.load(sys.stdin)
assert d["unread_tail"] is None and d["header"]["header_checksum"]["matches"] is True, d["header"]' ||
  fail "json: complete demo"

# --- senders the header does not list -----------------------------------------------------------
edit sample.kvx stranger.kvx sender=5:9 sender=7:9
"$kvx" check stranger.kvx >stranger.out
expect_status 0 $? "check: unlisted sender"
grep -qF "2 records name a sender the header does not list (first: record 5, sender 9" stranger.out ||
  fail "check: unlisted senders: $(cat stranger.out)"
"$kvx" json stranger.kvx | python3 -c '
import json, sys
assert json.load(sys.stdin)["records_with_unlisted_sender"] == 2' || fail "json: unlisted senders"

# --- comments keep links and permissions; concurrent and interrupted comments --------------------
mkdir store
cp small.kvx store/real.kvx
chmod 640 store/real.kvx
ln -s store/real.kvx linked.kvx
"$kvx" comment linked.kvx "via link" >/dev/null
expect_status 0 $? "comment through a symbolic link"
[ -L linked.kvx ] || fail "comment: the link became a file"
[ "$(stat -c %a store/real.kvx)" = 640 ] || fail "comment: mode 640 became $(stat -c %a store/real.kvx)"
"$kvx" info --unitids table.txt store/real.kvx | grep -qxF "via link" || fail "comment: the link's target has the comment"

"$kvx" sample --records 2000000 big.kvx >/dev/null
"$kvx" comment big.kvx "first" >c1.out 2>c1.err &
p1=$!
"$kvx" comment big.kvx "second" >c2.out 2>c2.err &
p2=$!
wait $p1; s1=$?
wait $p2; s2=$?
[ "$s1" = 0 ] && [ "$s2" = 0 ] || fail "two comments at once: exit statuses $s1 $s2: $(cat c1.err c2.err)"
# check walks every record (and names any tail); info lists the comments.
[ "$("$kvx" check big.kvx)" = "big.kvx: valid, version 5, 3 players, 2000000 packet records" ] ||
  fail "two comments at once: the records are not all intact: $("$kvx" check big.kvx)"
"$kvx" info --unitids table.txt big.kvx >both.out
grep -qxF first both.out && grep -qxF second both.out || fail "two comments at once: both kept"

cp big.kvx big.orig
"$kvx" comment big.kvx "never" >/dev/null 2>int.err &
pid=$!
caught=0
for _ in $(seq 1 500); do
  if ls big.kvx*.tmp >/dev/null 2>&1; then kill -TERM "$pid"; caught=1; break; fi
  sleep 0.01
done
wait "$pid"
status=$?
if [ "$caught" = 1 ] && [ "$status" = 0 ]; then
  # The signal came after the copy had taken the demo's place: the comment is in.
  "$kvx" info --unitids table.txt big.kvx | grep -qxF never || fail "interrupted comment: reported done, not there"
elif [ "$caught" = 1 ]; then
  expect_status 143 "$status" "interrupted comment ends as the signal says"
  grep -qF "interrupted; the demo is unchanged" int.err || fail "interrupted comment: message: $(cat int.err)"
  cmp -s big.kvx big.orig || fail "interrupted comment: the demo changed"
else
  echo "note: the comment finished before it could be interrupted"
fi
ls ./*.tmp >/dev/null 2>&1 && fail "interrupted comment: a copy left behind: $(ls ./*.tmp)"
rm -f big.kvx big.orig

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "kvx tool: all checks passed"
