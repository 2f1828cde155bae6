#!/usr/bin/env bash
# The replayer window under Wine on a virtual X display: each scene starts server.exe, drives
# it through the probe (controls) and xdotool (pointer), and checks what it shows, what it asks
# and what it writes. Screenshots of each scene are kept in WORK/shots.
# Usage: window_test.sh win32|win64 WINE_RUN SERVER.exe PROBE.exe KVX UNITID.txt WORK
set -u -o pipefail
ARCH=$1 WINE_RUN=$2 SERVER=$3 PROBE=$4 KVX=$5 UNITID=$6 WORK=$7
export WINEDEBUG=-all
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}
contains() {  # contains NAME NEEDLE HAYSTACK
  if [[ "$3" == *"$2"* ]]; then pass "$1"; else fail "$1: [$2] not in [$3]"; fi
}

rm -rf "$WORK/app" "$WORK/demos" "$WORK/shots" "$WORK/game"
mkdir -p "$WORK/app" "$WORK/demos" "$WORK/shots" "$WORK/game"
cp "$SERVER" "$WORK/app/server.exe"
cp "$UNITID" "$WORK/app/unitid.txt"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# An X display of our own.
display=""
for n in $(seq 101 160); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

probe() { WINE_TIMEOUT=20 "$WINE_RUN" "$ARCH" "$PROBE" "$@" | tr -d '\r'; }
kvx() {
  case "$KVX" in
    *.exe) "$WINE_RUN" "$ARCH" "$KVX" "$@" | tr -d '\r' ;;
    *) "$KVX" "$@" ;;
  esac
}
reg_query() { "$WINE_RUN" "$ARCH" reg query 'HKCU\Software\Marrowbeck\Kelvrix\Options' "$@" 2>/dev/null | tr -d '\r'; }
reg_value() { reg_query /v "$1" | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
reg_add() { "$WINE_RUN" "$ARCH" reg add 'HKCU\Software\Marrowbeck\Kelvrix\Options' /v "$1" /d "$2" /f >/dev/null 2>&1; }
reg_clear() { "$WINE_RUN" "$ARCH" reg delete 'HKCU\Software\Marrowbeck\Kelvrix' /f >/dev/null 2>&1; true; }
shot() { import -window root "$WORK/shots/$1.png" 2>/dev/null; }
field() {  # field CONTROL KEY: one value of a control's dump line
  probe dump | awk -F'\t' -v c="$1" -v k="$2" '$1 == c { for (i = 2; i <= NF; i++) if (index($i, k "=") == 1) print substr($i, length(k) + 2) }'
}

# Starts the replayer (from WORK/app, arguments as given) and waits for its window.
start() {
  ( cd "$WORK/app" && exec "$WINE_RUN" "$ARCH" "$WORK/app/server.exe" "$@" ) &
  server_pid=$!
  for _ in $(seq 100); do
    probe find >/dev/null 2>&1 && { sleep 0.3; return 0; }
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.2
  done
  fail "the window did not appear (arguments: $*)"
  return 1
}
# Waits for the replayer to end by itself; true when it did.
ended() {
  for _ in $(seq 50); do
    kill -0 "$server_pid" 2>/dev/null || { wait "$server_pid" 2>/dev/null; server_pid=""; return 0; }
    sleep 0.2
  done
  return 1
}
stop() {
  [ -n "$server_pid" ] || return 0
  probe close >/dev/null 2>&1
  ended || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=""; }
}
# The text of the first message box once one is up.
box() {
  local out
  for _ in $(seq 40); do
    out=$(probe boxes)
    [ -n "$out" ] && { printf '%s' "$out"; return 0; }
    sleep 0.2
  done
}
page_shows() {  # page_shows NAME...: every control named is visible
  local dump; dump=$(probe dump)
  for name in "$@"; do
    grep -q "^$name	" <<<"$dump" || { fail "control $name not shown"; return 1; }
  done
  return 0
}

t0=$(date +%s)
reg_clear
# The demos the scenes use: a version-5 one with lobby chat, a version-4 and a version-3 one,
# a file that is no demo.
probe demo 5 "$WORK/demos/b_v5.kvx" 2>/dev/null || "$WINE_RUN" "$ARCH" "$PROBE" demo 5 "$(winpath "$WORK/demos/b_v5.kvx")"
"$WINE_RUN" "$ARCH" "$PROBE" demo 4 "$(winpath "$WORK/demos/c_v4.kvx")"
"$WINE_RUN" "$ARCH" "$PROBE" demo 3 "$(winpath "$WORK/demos/d_v3.kvx")"
printf 'this is not a demo file, only some text that is long enough\n' >"$WORK/demos/a_junk.kvx"
mkdir -p "$WORK/demos/with blank"
cp "$WORK/demos/b_v5.kvx" "$WORK/demos/with blank/my game.kvx"

# ---- start: caption, client size, the LoadFile page, Play and Comments disabled, serverdir
if start; then
  found=$(probe find)
  check "caption" "caption=$(printf 'Kelvrix replayer 0.98\xdf')" "$(sed -n 1p <<<"$found")"
  check "client size" "client=631x403" "$(sed -n 2p <<<"$found")"
  page_shows meGameInfo FileListBox1 DirectoryListBox1 DriveComboBox1 FilterComboBox1 btUnits Button6 Button7 Label31 &&
    pass "LoadFile page shown"
  check "Play disabled" "0" "$(field Button7 enabled)"
  check "Comments disabled" "0" "$(field Button6 enabled)"
  check "filters" "Kelvrix files (*.kvx)|All files (*.*)" "$(field FilterComboBox1 items)"
  check "serverdir written" "$(winpath "$WORK/app/")" "$(reg_value serverdir)"
  shot start
  # Each page through its buttons, with its captions.
  probe click btUnits; sleep 0.3
  page_shows edTADir rgUseDir0 rgUseDir1 edDemoDir tbinterval tbSmooth tbSync cbfixall cbShareMapPos cbautorec \
    cbPlayernames cbCreatetxt cbCompress Button11 Button12 && pass "Options page shown"
  check "Options title" "Kelvrix Control Panel" "$(field Label12 text)"
  check "interval default" "90" "$(field tbinterval pos)"
  check "sync range" "20" "$(field tbSync max)"
  check "compression default" "1" "$(field cbCompress checked)"
  shot options
  # Resting the pointer on a control shows its hint in the status bar.
  wid=$(xdotool search --onlyvisible --class 'server.exe' 2>/dev/null | head -1)
  [ -n "$wid" ] || wid=$(xdotool search --onlyvisible --name 'Kelvrix replayer' | head -1)
  read -r cx cy <<<"$(probe center cbCompress)"
  xdotool mousemove --window "$wid" "$cx" "$cy"; sleep 0.5
  xdotool mousemove --window "$wid" "$((cx + 1))" "$cy"; sleep 0.3
  check "hint of cbCompress" "You can try and uncheck this if you experience crashes." "$(probe status)"
  probe click Button12; sleep 0.3
  page_shows meGameInfo && pass "Cancel returns to LoadFile"
  read -r cx cy <<<"$(probe center btUnits)"
  xdotool mousemove --window "$wid" "$cx" "$cy"; sleep 0.3
  check "hint of btUnits" "Enter the Kelvrix Control Panel, where you can select your preferences" "$(probe status)"
  stop
fi
echo "scene start: $(( $(date +%s) - t0 )) s"
exit $(( failures > 0 ))
