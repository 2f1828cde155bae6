#!/usr/bin/env bash
# The match report in a real browser: a scripted game's demo (with a hostile name and chat
# lines), kvx report, then headless Chromium with the network off. Checks the rendered DOM
# (players, every chart drawn with each player's series, the totals, the chat escaped) and keeps
# screenshots. Usage: browser_test.sh KVX MAKE_SCRIPTED_DEMO ARTEFACT_DIR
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
echo "browser: $browser ($isolation)"

"$maker" "$work/game.kvx" --hostile || { echo "FAIL: the scripted game wrote no demo"; exit 1; }
"$maker" "$work/plain.kvx" --no-statistics --ticks 120 || { echo "FAIL: the scripted game wrote no demo"; exit 1; }
"$maker" "$work/marks.kvx" --many-marks || { echo "FAIL: the scripted game wrote no demo"; exit 1; }
"$kvx" report "$work/game.kvx" -o "$work/game.html" >/dev/null || fail "kvx report exit status"
"$kvx" report "$work/marks.kvx" -o "$work/marks.html" >/dev/null || fail "kvx report (many marks) exit status"
"$kvx" report "$work/plain.kvx" -o "$work/plain.html" >/dev/null || fail "kvx report (no statistics) exit status"

# The page never takes the demo's place; an invalid demo gives exit status 1 and a page saying so.
cp "$work/game.kvx" "$work/keep.kvx"
"$kvx" report "$work/game.kvx" -o "$work/game.kvx" >/dev/null 2>&1
[ $? = 2 ] && cmp -s "$work/game.kvx" "$work/keep.kvx" || fail "report onto the demo itself is refused"
printf 'not a demo at all' >"$work/bad.kvx"
"$kvx" report "$work/bad.kvx" -o "$work/bad.html" >/dev/null
[ $? = 1 ] || fail "report of an invalid demo: exit status 1"
grep -q "This is not a valid Kelvrix file" "$work/bad.html" || fail "the page of an invalid demo says so"

# Self-contained: nothing in the page names a place to fetch from.
if grep -qiE '(src|href)=["'"'"']?(https?:|//)|@import|url\(' "$work/game.html"; then
  fail "the page refers to something outside itself"
fi

# One run per page renders it, dumps the DOM after the scripts ran and takes the screenshot.
chrome --window-size=1280,4400 --screenshot="$artefacts/report.png" --dump-dom "file://$work/game.html" \
  >"$work/game.dom" || fail "chromium could not render the page"
chrome --window-size=1280,3000 --screenshot="$artefacts/report-no-statistics.png" --dump-dom \
  "file://$work/plain.html" >"$work/plain.dom" || fail "chromium could not render the plain page"
chrome --window-size=1280,1400 --screenshot="$artefacts/report-many-marks.png" --dump-dom "file://$work/marks.html" \
  >"$work/marks.dom" || fail "chromium could not render the page with many marks"
cp "$work/game.html" "$artefacts/report.html"

python3 - "$work/game.dom" "$work/plain.dom" "$work/marks.dom" <<'PY' || fail "rendered DOM"
import json, re, sys, html
dom = open(sys.argv[1], encoding="utf-8").read()
plain = open(sys.argv[2], encoding="utf-8").read()
marks = open(sys.argv[3], encoding="utf-8").read()
problems = []
def need(cond, what):
    if not cond:
        problems.append(what)

names = ["Alpha", "Bravo", "<b>Zed</b>"]
# The scripts ran: all eight charts drawn, each with one series per player in its legend.
need('data-charts-drawn="8"' in dom, "eight charts drawn")
for chart in ["chart-metal", "chart-metal-income", "chart-energy", "chart-energy-income",
              "chart-created", "chart-finished", "chart-lost", "chart-activity"]:
    m = re.search(r'id="%s"[^>]*>(.*?)(?=<div class="chart"|</div></section>)' % chart, dom, re.S)
    need(m is not None and "<canvas" in m.group(1), chart + " has a canvas")
    if m:
        labels = [html.unescape(l) for l in re.findall(r'class="u-label">([^<]*)<', m.group(1))]
        need(labels[1:] == names, "%s legend lists the players: %s" % (chart, labels))
# The totals table: every player with 3 units built, 3 finished, 1 lost, its resources and shares.
rows = re.findall(r'<tr data-player="(\d)">(.*?)</tr>', dom, re.S)
need(len(rows) == 3, "three rows of totals")
for position, row in rows:
    cells = [html.unescape(re.sub(r"<[^>]*>", "", c)) for c in re.findall(r"<td[^>]*>(.*?)</td>", row, re.S)]
    need(cells[0] == names[int(position) - 1], "player name %s" % cells[0])
    need(cells[2:5] == ["3", "3", "1"], "units built, finished, lost of %s: %s" % (cells[0], cells[2:5]))
    need(cells[5] == "202" and cells[7] == "3375", "resources of %s: %s" % (cells[0], cells[5:9]))
    need(cells[9] == "50 / 50" and cells[10] == "200 / 200", "shares of %s" % cells[0])
# Foreign texts stay text: the hostile chat line made no element, the name no bold.
need('id="pwn"' not in dom, "a chat line made an element")
need("&lt;/script&gt;&lt;b id=pwn&gt;x&lt;/b&gt;" in dom, "the chat line shown as text")
need("<b>Zed" not in dom, "a player name made an element")
need("\u00e4 caf\u00e9 &amp; &lt;!-- --&gt;" in dom, "code page 1252 chat shown as UTF-8")
need(re.search(r'id="game-time"><b>0:1\d</b>', dom) is not None, "game time of about ten seconds")
need('id="no-statistics"' not in dom, "a game with statistics")
# A game without statistics says so and draws the unit and activity charts only.
need('id="no-statistics"' in plain, "the page of a game without statistics says so")
need('data-charts-drawn="4"' in plain, "four charts without statistics")
need('id="chart-metal"' not in plain, "no resource chart without statistics")
# 15 pauses and 30 speed changes (and the default script's): every line drawn, labels only where they fit, none overlapping.
charts = re.findall(r'data-marks="(\d+)" data-marks-labelled="(\d+)" data-label-boxes="([^"]*)"', marks)
need(len(charts) == 8, "every chart reports its marks: %d" % len(charts))
for total, labelled, boxes in charts:
    boxes = json.loads(html.unescape(boxes))
    # 45 marks of --many-marks and the default script's 2 speed changes and 1 pause.
    need(total == "48", "48 marks on a chart: %s" % total)
    need(0 < int(labelled) < 48 and len(boxes) == int(labelled), "some labels, not all: %s" % labelled)
    need(all(boxes[i][1] < boxes[i + 1][0] for i in range(len(boxes) - 1)), "labels overlap: %s" % boxes)
need('class="mark-tip"' in marks, "the hover label is there")
for p in problems:
    print("DOM:", p)
sys.exit(1 if problems else 0)
PY

[ -s "$artefacts/report.png" ] || fail "no screenshot kept"
if [ "$failures" -ne 0 ]; then
  echo "browser log:"; tail -n 20 "$work/chrome.log"
  echo "$failures failed"
  exit 1
fi
echo "screenshots: $artefacts/report.png, $artefacts/report-no-statistics.png, $artefacts/report-many-marks.png"
echo "1 passed, 0 failed"
