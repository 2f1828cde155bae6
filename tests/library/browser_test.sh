#!/usr/bin/env bash
# kvx library over a small archive, then its page in headless Chromium with the network off.
# Filters and sorting are driven through the page's address (#player=..&sort=..), which the page
# reads as the form's state; the rendered DOM is checked, report links followed, a screenshot kept.
# Usage: browser_test.sh KVX MAKE_SCRIPTED_DEMO ARTEFACT_DIR
set -uo pipefail
kvx=$1
maker=$2
artefacts=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artefacts"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

source "$(dirname "$0")/../offline_chromium.sh"

# The archive.
a="$work/archive"
mkdir -p "$a/season 1" "$a/season 2/finals" "$a/broken"
"$kvx" sample --records 400 --seed 1 "$a/season 1/sample-one.kvx" >/dev/null || fail "kvx sample"
"$kvx" sample --records 2000 --seed 2 "$a/season 2/sample-two.kvx" >/dev/null || fail "kvx sample"
"$maker" "$a/season 2/finals/hostile.kvx" --hostile || fail "the scripted game wrote no demo"
"$maker" "$a/season 1/quiet.kvx" --no-statistics --ticks 900 || fail "the scripted game wrote no demo"
head -c -7 "$a/season 2/sample-two.kvx" >"$a/broken/cut.kvx"
cp "$a/season 1/sample-one.kvx" "$a/broken/damaged.kvx"
printf '\001\001\001\001\001\001\001\001\001\001\001\001' | dd of="$a/broken/damaged.kvx" bs=1 seek=3000 conv=notrunc 2>/dev/null
printf 'not a demo at all\n' >"$a/broken/notes.kvx"
db="$work/lib.sqlite"

# add: a summary, the skipped file named, no progress line when the output is no terminal.
"$kvx" library add --db "$db" "$a" >"$work/add1.out" 2>"$work/add1.err" || fail "library add: exit status"
grep -q "^7 demo files: 6 new, 0 changed, 0 unchanged, 1 skipped" "$work/add1.out" || fail "library add summary: $(cat "$work/add1.out")"
grep -q "^Skipped .*notes.kvx: not a demo" "$work/add1.out" || fail "the non-demo is listed as skipped"
[ ! -s "$work/add1.err" ] || fail "add wrote to stderr without a terminal: $(cat "$work/add1.err")"
"$kvx" library add --db "$db" "$a" >"$work/add2.out" || fail "library add again: exit status"
grep -q "^7 demo files: 0 new, 0 changed, 7 unchanged, 0 skipped; 0 gone" "$work/add2.out" || fail "a second run reads nothing: $(cat "$work/add2.out")"

# find: one line per demo; filters; JSON.
[ "$("$kvx" library find --db "$db" --player ALF | wc -l)" = 4 ] || fail "find --player ALF: the sample demos"
"$kvx" library find --db "$db" --player alpha --player bravo --sort duration >"$work/find.out"
[ "$(wc -l <"$work/find.out")" = 2 ] || fail "find two players: $(cat "$work/find.out")"
head -n1 "$work/find.out" | grep -q "hostile.kvx$" && tail -n1 "$work/find.out" | grep -q "quiet.kvx$" \
  || fail "find --sort duration: shortest first"
"$kvx" library find --db "$db" --chat "caf\xc3\xa9" >/dev/null  # bytes as typed are not UTF-8: no crash
"$kvx" library find --db "$db" --chat "café" | grep -q "hostile.kvx$" || fail "find --chat café"
"$kvx" library find --db "$db" --json --map sample | python3 -c '
import json, sys
demos = json.load(sys.stdin)
assert len(demos) == 4, len(demos)
assert all(d["map"] == "Sample Plains" for d in demos)
assert any(d["notes"] for d in demos), "damage noted"
assert [p["name"] for p in demos[0]["players"]] == ["Alf", "Bo", "Cy"]
' || fail "find --json"
"$kvx" library find --db "$db" --since 2026-13-01 >/dev/null 2>&1
[ $? = 2 ] || fail "a bad date is refused with status 2"
"$kvx" library find --db "$work/none.sqlite" >/dev/null 2>&1
[ $? = 2 ] && [ ! -e "$work/none.sqlite" ] || fail "find without a library says so and makes none"

# page
"$kvx" library page --db "$db" -o "$work/site" >"$work/page.out" || fail "library page: exit status"
grep -q "6 demos; match reports: 6 written, 0 unchanged" "$work/page.out" || fail "page summary: $(cat "$work/page.out")"
"$kvx" library page --db "$db" -o "$work/site" | grep -q "0 written, 6 unchanged" || fail "reports are written once"
if grep -qiE '(src|href)=["'"'"']?(https?:|//)|@import|url\(' "$work/site/index.html"; then
  fail "the page refers to something outside itself"
fi

page="file://$work/site/index.html"
chrome --window-size=1400,1400 --screenshot="$artefacts/library.png" --dump-dom "$page" >"$work/all.dom" \
  || fail "chromium could not render the page"
chrome --dump-dom "$page#player=alf&sort=duration&dir=asc" >"$work/alf.dom"
chrome --dump-dom "$page#map=sample&sort=duration&dir=desc" >"$work/long.dom"
chrome --dump-dom "$page#chat=caf%C3%A9" >"$work/chat.dom"
chrome --dump-dom "$page#player=alpha,bravo&min=0.1" >"$work/both.dom"
cp "$work/site/index.html" "$artefacts/library.html"

python3 - "$work" <<'PY' || fail "rendered DOM"
import html, os, re, sys
work = sys.argv[1]
def dom(name):
    return open(os.path.join(work, name + ".dom"), encoding="utf-8").read()
problems = []
def need(cond, what):
    if not cond:
        problems.append(what)
def rows(d):
    return re.findall(r'<tr data-demo="\d+">(.*?)</tr>', d, re.S)
def cells(row, cls):
    m = re.search(r'<td class="[^"]*\b%s\b[^"]*"[^>]*>(.*?)</td>' % cls, row, re.S)
    return html.unescape(re.sub(r"<[^>]*>", "", m.group(1))) if m else None
def seconds(d):
    return [float(s) for s in re.findall(r'data-seconds="([\d.]+)"', d)]
def files(d):
    return [cells(r, "file").split(" (")[0] for r in rows(d)]

a = dom("all")
need('data-ready="1"' in a, "the script ran")
need(len(rows(a)) == 6, "six demos listed: %d" % len(rows(a)))
need('data-rows="6"' in a, "data-rows")
# Default order: newest first; every row links to a report that exists.
links = re.findall(r'<a href="(reports/r[0-9a-f]{16}\.html)">', a)
need(len(links) == 6, "six report links")
for link in links:
    need(os.path.exists(os.path.join(work, "site", link)), "report exists: " + link)
need(all("Match report" in open(os.path.join(work, "site", l), encoding="utf-8").read() for l in links if
         os.path.exists(os.path.join(work, "site", l))), "the links reach match reports")
# Hostile texts stay texts.
need('id="pwn"' not in a and "<b>Zed" not in a, "a demo's text made an element")
need("&lt;b&gt;Zed&lt;/b&gt;" in a, "the hostile name shown as text")
need("(damaged: see the report)" in a, "the damaged demos are marked")
# Player totals: Alf in four games.
m = re.search(r'<td class="pname">Alf</td><td class="r games">(\d+)</td>', a)
need(m is not None and m.group(1) == "4", "Alf's games in the totals")
need(re.search(r'<td class="pname">Alpha</td><td class="r games">2</td>.*?<td class="opponents">[^<]*Bravo \(2\)', a, re.S)
     is not None, "Alpha met Bravo twice")

alf = dom("alf")
need(len(rows(alf)) == 4 and all("Alf" in cells(r, "players") for r in rows(alf)), "the player filter")
need(seconds(alf) == sorted(seconds(alf)), "sorted by duration, shortest first: %s" % seconds(alf))
need(re.search(r'data-sort="duration"[^>]*aria-sort="ascending"|aria-sort="ascending"[^>]*data-sort="duration"', alf)
     is not None, "the sorted column is marked")
need('value="alf"' in alf or 'id="f-player"' in alf, "the form shows the filter")
longest = dom("long")
need(len(rows(longest)) == 4 and seconds(longest) == sorted(seconds(longest), reverse=True), "map filter, longest first")
chat = dom("chat")
need(files(chat) == ["hostile.kvx"], "the chat filter: %s" % files(chat))
both = dom("both")
need(sorted(files(both)) == ["hostile.kvx", "quiet.kvx"], "two players and a minimum length: %s" % files(both))
for p in problems:
    print("DOM:", p)
sys.exit(1 if problems else 0)
PY

[ -s "$artefacts/library.png" ] || fail "no screenshot kept"
if [ "$failures" -ne 0 ]; then
  echo "browser log:"; tail -n 20 "$work/chrome.log"
  echo "$failures failed"
  exit 1
fi
echo "screenshot: $artefacts/library.png"
echo "1 passed, 0 failed"
