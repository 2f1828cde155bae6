#!/usr/bin/env bash
# The replayer window under Wine on a virtual X display: each scene starts server.exe, drives
# it through the probe (controls) and xdotool (pointer), and checks what it shows, what it asks
# and what it writes. Screenshots of each scene are kept in WORK/shots.
# Usage: window_test.sh win32|win64 WINE_RUN SERVER.exe PROBE.exe KVX UNITID.txt WORK FAKE_GAME.exe STANDIN.dll
# (KVX may be the Windows kvx.exe or a native kvx.)
set -u -o pipefail
ARCH=$1 WINE_RUN=$2 SERVER=$3 PROBE=$4 KVX=$5 UNITID=$6 WORK=$7 FAKE_GAME=$8 STANDIN=$9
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

rm -rf "$WORK/app" "$WORK/demos" "$WORK/shots" "$WORK/game" "$WORK/new demos" "$WORK/bare"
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
  probe_stop
  [ -n "${probe_dir:-}" ] && rm -rf "$probe_dir"
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

# An emulated machine sets KELVRIX_TIME_SCALE: every time-out here and in the probe is that many
# times longer (a passing step takes no longer for it).
scale=${KELVRIX_TIME_SCALE:-1}
[[ "$scale" =~ ^[0-9]+$ ]] && [ "$scale" -ge 1 ] && [ "$scale" -le 20 ] || scale=1
export KELVRIX_TIME_SCALE=$scale
pause() { sleep "$(awk -v s="$1" -v k="$scale" 'BEGIN { print s * k }')"; }  # pause SECONDS, scaled
# The probe: one long-lived process serving every call (a Wine start costs seconds on an emulated
# machine). A call gets 90 s (times the scale) to answer; one that does not is stopped, and the next
# call from the script's own shell starts another. Calls from a subshell that finds none run alone.
# Its pipes live on a local disk (a build tree shared into an emulated machine cannot hold them).
probe_dir=$(mktemp -d) || exit 1
probe_pipe="$probe_dir/in" probe_out="$probe_dir/out" probe_sid="" probe_to="" probe_from=""
probe_alone() { WINE_TIMEOUT=$((20 * scale)) "$WINE_RUN" "$ARCH" "$PROBE" "$@" | tr -d '\r'; }
probe_stop() {
  [ -n "${probe_sid:-}" ] || return 0
  [ -n "$probe_to" ] && { printf '\n' >&"$probe_to"; exec {probe_to}>&-; exec {probe_from}<&-; }
  for _ in $(seq 20); do pgrep -s "$probe_sid" >/dev/null || break; sleep 0.1; done
  pkill -TERM -s "$probe_sid" 2>/dev/null
  probe_sid="" probe_to="" probe_from=""
}
probe_serve() {
  rm -f "$probe_pipe" "$probe_out" && mkfifo "$probe_pipe" "$probe_out" || return 1
  WINE_TIMEOUT=$((7200 * scale)) setsid "$WINE_RUN" "$ARCH" "$PROBE" serve <"$probe_pipe" >"$probe_out" &
  probe_sid=$!
  # Read-write ends never block on opening and never raise SIGPIPE if the server is gone.
  exec {probe_to}<>"$probe_pipe" {probe_from}<>"$probe_out"
}
probe() {
  # A tab or a line break inside an argument cannot travel in the serving process's lines.
  [[ "$*" == *[$'\t\n']* ]] && { probe_alone "$@"; return; }
  if [ -z "$probe_sid" ] || ! kill -0 "$probe_sid" 2>/dev/null; then
    [ "$BASHPID" = "$$" ] || { probe_alone "$@"; return; }
    probe_stop; probe_serve || { probe_alone "$@"; return; }
  fi
  # The line before the status line is the output's unfinished last line (empty when it ended
  # with a line break), given back as it came.
  local IFS=$'\t' line partial="" held="" holding="" waited=0
  printf '%s\n' "$*" >&"$probe_to"
  while [ "$waited" -lt $((90 * scale)) ]; do
    if IFS= read -r -t 1 line <&"$probe_from"; then
      line=${partial}${line//$'\r'/} partial=""
      if [[ "$line" == $'\x1e'* ]]; then printf '%s' "$held"; return "${line#$'\x1e'}"; fi
      [ -n "$holding" ] && printf '%s\n' "$held"
      held=$line holding=1
    elif [ $? -le 128 ] || ! kill -0 "$probe_sid" 2>/dev/null; then
      break
    else
      partial+=$line waited=$((waited + 1))  # a time-out keeps what it read of the line
    fi
  done
  echo "probe: no answer to [$*]" >&2
  pkill -TERM -s "$probe_sid" 2>/dev/null
  return 124
}
kvx() {
  case "$KVX" in
    *.exe)
      local args=()
      for a in "$@"; do case "$a" in /*) args+=("$(winpath "$a")") ;; *) args+=("$a") ;; esac; done
      "$WINE_RUN" "$ARCH" "$KVX" "${args[@]}" | tr -d '\r' ;;
    *) "$KVX" "$@" ;;
  esac
}
reg_query() { "$WINE_RUN" "$ARCH" reg query 'HKCU\Software\Marrowbeck\Kelvrix\Options' "$@" 2>/dev/null | tr -d '\r'; }
reg_value() { reg_query /v "$1" | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
reg_add() { "$WINE_RUN" "$ARCH" reg add 'HKCU\Software\Marrowbeck\Kelvrix\Options' /v "$1" /d "$2" /f >/dev/null 2>&1; }
reg_clear() { "$WINE_RUN" "$ARCH" reg delete 'HKCU\Software\Marrowbeck\Kelvrix' /f >/dev/null 2>&1; true; }
shot() { import -window root "$WORK/shots/$1.png" 2>/dev/null; }
field() {  # field CONTROL KEY [DUMP]: one value of a control's dump line
  printf '%s\n' "${3:-$(probe dump)}" | awk -F'\t' -v c="$1" -v k="$2" '$1 == c { for (i = 2; i <= NF; i++) if (index($i, k "=") == 1) print substr($i, length(k) + 2) }'
}

# Starts the replayer (from WORK/app, arguments as given) and waits for its window.
start() {
  ( cd "$WORK/app" && exec "$WINE_RUN" "$ARCH" "$WORK/app/server.exe" "$@" ) &
  server_pid=$!
  for _ in $(seq 3); do
    probe waitwindow >/dev/null 2>&1 && { pause 0.8; return 0; }  # start-up runs once the window is up
    kill -0 "$server_pid" 2>/dev/null || break
  done
  fail "the window did not appear (arguments: $*)"
  return 1
}
# Waits for the replayer to end by itself; true when it did.
ended() {
  for _ in $(seq $((50 * scale))); do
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
box() { probe waitbox; }
page_matches() {  # page_matches PAGE: the page shows its table's controls, captions and hints, no other page's
  local out; out=$(probe checkpage "$1" + hints)
  if [ $? -eq 0 ]; then pass "$1 page as the table has it ($(tail -1 <<<"$out"))"; else fail "$1 page: $out"; fi
}
page_shows() {  # page_shows NAME...: every control named is visible
  local dump; dump=$(probe dump)
  for name in "$@"; do
    grep -q "^$name	" <<<"$dump" || { fail "control $name not shown"; return 1; }
  done
  return 0
}

t0=$(date +%s)
# Keep one Wine server running for the many short probe runs.
"$WINE_RUN" "$ARCH" "$PROBE" demo 5 "$(winpath "$WORK/demos/b_v5.kvx")"
case "$ARCH" in win64) wineserver=/usr/lib/wine/wineserver64 ;; *) wineserver=wineserver ;; esac
WINEPREFIX="${WINEPREFIX:-$(dirname "$PROBE")/wineprefix}" "$wineserver" -p 30
reg_clear
# Nothing stored yet: a recorder runs with its own defaults.
check "recorder defaults" "fixall=1 sharepos=0 createtxt=0 autorec=0 usecomp=1 playernames=0 calllog=0
serverdir=
defdir=" "$(probe recordersettings)"
# The demos the scenes use: a version-5 one with lobby chat, a version-4 and a version-3 one,
# a file that is no demo.
"$WINE_RUN" "$ARCH" "$PROBE" demo 4 "$(winpath "$WORK/demos/c_v4.kvx")"
"$WINE_RUN" "$ARCH" "$PROBE" demo 3 "$(winpath "$WORK/demos/d_v3.kvx")"
printf 'this is not a demo file, only some text that is long enough\n' >"$WORK/demos/a_junk.kvx"
mkdir -p "$WORK/demos/with blank"
cp "$WORK/demos/b_v5.kvx" "$WORK/demos/with blank/my game.kvx"

# ---- start: caption, client size, the LoadFile page, Play and Comments disabled, serverdir
if start; then
  found=$(probe find)
  dump=$(probe dump)
  check "caption" "caption=$(printf 'Kelvrix replayer 0.98\xdf')" "$(sed -n 1p <<<"$found")"
  check "client size" "client=631x403" "$(sed -n 2p <<<"$found")"
  page_matches LoadFile
  check "Play disabled" "0" "$(field Button7 enabled "$dump")"
  check "Comments disabled" "0" "$(field Button6 enabled "$dump")"
  check "filters" "Kelvrix files (*.kvx)|All files (*.*)" "$(field FilterComboBox1 items "$dump")"
  check "serverdir written" "$(winpath "$WORK/app/")" "$(reg_value serverdir)"
  shot start
  # Each page through its buttons, with its captions.
  probe click btUnits
  page_matches Options
  dump=$(probe dump)
  check "Options title" "Kelvrix Control Panel" "$(field Label12 text "$dump")"
  check "interval default" "90" "$(field tbinterval pos "$dump")"
  check "sync range" "20" "$(field tbSync max "$dump")"
  check "compression default" "1" "$(field cbCompress checked "$dump")"
  shot options
  # Resting the pointer on a control shows its hint in the status bar.
  wid=$(xdotool search --onlyvisible --class 'server.exe' 2>/dev/null | head -1)
  [ -n "$wid" ] || wid=$(xdotool search --onlyvisible --name 'Kelvrix replayer' | head -1)
  read -r cx cy <<<"$(probe center cbCompress)"
  xdotool mousemove --window "$wid" "$cx" "$cy"; pause 0.5
  xdotool mousemove --window "$wid" "$((cx + 1))" "$cy"
  check "hint of cbCompress" "You can try and uncheck this if you experience crashes." "$(probe status)"
  probe click Button12
  page_shows meGameInfo && pass "Cancel returns to LoadFile"
  read -r cx cy <<<"$(probe center btUnits)"
  xdotool mousemove --window "$wid" "$cx" "$cy"
  check "hint of btUnits" "Enter the Kelvrix Control Panel, where you can select your preferences" "$(probe status)"
  stop
fi
echo "scene start: $(( $(date +%s) - t0 )) s"

# ---- started with a demo path: the memo holds what kvx info prints; the browser's boxes
t1=$(date +%s)
# kvx info also prints the game's figures ("The game" block), which the browser leaves out.
info_of() { kvx info "$1" | tr -d '\r' | awk '$0 == "The game" { skip = 1; next } skip && $0 == "" { skip = 0; next } !skip'; }
memo() { probe text meGameInfo | tr -d '\r'; echo; }
if start "$(winpath "$WORK/demos/b_v5.kvx")"; then
  check "memo equals kvx info" "$(info_of "$WORK/demos/b_v5.kvx")" "$(memo)"
  dump=$(probe dump)
  check "Play enabled" "1" "$(field Button7 enabled "$dump")"
  check "Comments enabled" "1" "$(field Button6 enabled "$dump")"
  check "file list" "a_junk.kvx|b_v5.kvx|c_v4.kvx|d_v3.kvx" "$(field FileListBox1 items "$dump")"
  check "file selected" "1" "$(field FileListBox1 sel "$dump")"
  shot demo_path
  # An invalid file: the invalid-demo text, Play and Comments disabled.
  dump=$(probe select FileListBox1 0 + dump)
  check "invalid demo text" "This is not a valid Kelvrix file" "$(probe text meGameInfo | tr -d '\r' | head -1)"
  check "Play disabled for an invalid file" "0" "$(field Button7 enabled "$dump")"
  check "Comments disabled for an invalid file" "0" "$(field Button6 enabled "$dump")"
  # A version-3 demo refuses comments.
  probe select FileListBox1 3 + wait 200 + click Button6
  contains "version-3 comment refusal" "Comments can only be added to version 0.81a-files or newer" "$(box)"
  shot comments_refused
  probe answer OK
  # A file that stopped being a demo after it was shown: Play refuses it.
  cp "$WORK/demos/b_v5.kvx" "$WORK/demos/e_gone.kvx"
  probe select FilterComboBox1 0 + wait 200 + select FileListBox1 4
  printf 'garbage garbage garbage garbage garbage garbage' >"$WORK/demos/e_gone.kvx"
  probe click Button7
  contains "Invalid file selected" "Invalid file selected" "$(box)"
  probe answer OK
  page_shows meGameInfo && pass "Play on an invalid file stays on LoadFile"
  rm -f "$WORK/demos/e_gone.kvx"
  # Comments: Add appends, version 4 becomes 5.
  probe select FilterComboBox1 0 + wait 200 + select FileListBox1 2
  probe wait 200 + click Button6
  page_matches Comments
  probe settext Comments "Well played by both"
  probe click addcomment + waitshown meGameInfo 10
  after=$(info_of "$WORK/demos/c_v4.kvx")
  contains "comment stored" "Well played by both" "$after"
  contains "version 4 became 5" '"format_version": 5' "$(kvx json "$WORK/demos/c_v4.kvx")"
  page_shows meGameInfo && pass "Add returns to LoadFile"
  check "memo shows the new comment" "$after" "$(memo)"
  # A read-only demo: the error box, the page and the text kept.
  cp "$WORK/demos/b_v5.kvx" "$WORK/demos/c_ro.kvx"; chmod 444 "$WORK/demos/c_ro.kvx"
  probe select FilterComboBox1 0 + wait 200 + select FileListBox1 2
  probe click Button6
  probe settext Comments "Kept text"
  probe click addcomment
  contains "read-only refusal" "The comment could not be added" "$(box)"
  shot comment_read_only
  probe answer OK
  check "comment text kept" "Kept text" "$(probe text Comments)"
  page_shows addcomment && pass "Comments page kept"
  probe click Nocomment
  chmod 644 "$WORK/demos/c_ro.kvx"; rm -f "$WORK/demos/c_ro.kvx"
  # Delete asks; No keeps the file, Yes deletes it and selects the entry before.
  probe select FilterComboBox1 0 + wait 200 + select FileListBox1 1
  probe key FileListBox1 0x2E
  check "delete question" "Static	Are you sure you want to delete b_v5.kvx?" "$(box | grep '^Static' | tail -1)"
  shot delete_question
  probe answer No
  [ -f "$WORK/demos/b_v5.kvx" ] && pass "No keeps the file" || fail "No deleted the file"
  probe key FileListBox1 0x2E
  box >/dev/null; probe wait 200 + answer Yes + wait 300
  for _ in $(seq $((15 * scale))); do [ -f "$WORK/demos/b_v5.kvx" ] || break; sleep 0.2; done
  [ -f "$WORK/demos/b_v5.kvx" ] && fail "Yes kept the file" || pass "Yes deletes the file"
  dump=$(probe dump)
  check "list after delete" "a_junk.kvx|c_v4.kvx|d_v3.kvx" "$(field FileListBox1 items "$dump")"
  check "selection moves to the entry before" "0" "$(field FileListBox1 sel "$dump")"
  stop
fi
echo "scene demo path: $(( $(date +%s) - t1 )) s"

# ---- a path with a blank, given as several arguments
if start "$(winpath "$WORK/demos/with")" "blank\\my" "game.kvx"; then
  check "split path selects the file" "$(info_of "$WORK/demos/with blank/my game.kvx")" "$(memo)"
  stop
fi

# ---- the Provider page: Wine's providers; Wine cannot host, which is shown as "DPLAY : "
t2=$(date +%s)
"$WINE_RUN" "$ARCH" "$PROBE" demo 5 "$(winpath "$WORK/demos/b_v5.kvx")"
if start "$(winpath "$WORK/demos/b_v5.kvx")"; then
  dump=$(probe click Button7 + waitshown lbProviders 20 + dump)
  providers=$(field lbProviders items "$dump")
  check "four providers" "4" "$(tr '|' '\n' <<<"$providers" | grep -c .)"
  page_matches Provider
  contains "TCP/IP provider listed" "TCP/IP" "$providers"
  shot provider
  tcp=$(tr '|' '\n' <<<"$providers" | grep -n "TCP/IP" | head -1 | cut -d: -f1)
  probe select lbProviders $((tcp - 1))
  probe click Button1
  contains "hosting failure shown" "DPLAY : " "$(box)"
  shot provider_failure
  probe answer OK
  page_shows lbProviders && pass "Provider page kept after the failure"
  probe click Button9
  page_shows meGameInfo && pass "Back to LoadFile"
  # Start TA without a game directory (the button of the Lobby page, pressed from here).
  probe click Button10
  contains "no game directory" "Unable to find your TA Directory. Enter it manually on the options screen" "$(box)"
  probe answer OK
  stop
  check "closing saves lastdir" "$(winpath "$WORK/demos")" "$(reg_value lastdir)"
fi
# Without a DirectPlay library (disabled for this copy of the program): one error box, then the end.
cp "$WORK/app/server.exe" "$WORK/app/server_nodplay.exe"
"$WINE_RUN" "$ARCH" reg add 'HKCU\Software\Wine\AppDefaults\server_nodplay.exe\DllOverrides' /v dplayx /d "" /f \
  >/dev/null 2>&1
( cd "$WORK/app" && exec "$WINE_RUN" "$ARCH" "$WORK/app/server_nodplay.exe" ) &
server_pid=$!
if probe waitwindow >/dev/null 2>&1; then
  contains "no DirectPlay library" "The DirectPlay library" "$(box)"
  shot no_directplay
  probe answer OK
  ended && pass "the program ends without DirectPlay" || { fail "the program went on without DirectPlay"; stop; }
else
  fail "the window did not appear without DirectPlay"
fi
# Without the unit id table beside the program: said once, then the browser as usual.
mkdir -p "$WORK/bare"
cp "$SERVER" "$WORK/bare/server.exe"
( cd "$WORK/bare" && exec "$WINE_RUN" "$ARCH" "$WORK/bare/server.exe" ) &
server_pid=$!
if probe waitwindow >/dev/null 2>&1; then
  contains "No unitid.txt found" "No unitid.txt found" "$(box)"
  probe answer OK
  page_shows meGameInfo && pass "the browser after the missing table"
  stop
else
  fail "the window did not appear without the unit id table"
fi
echo "scene provider: $(( $(date +%s) - t2 )) s"

# ---- control-panel mode: Options alone; Ok writes every value, Cancel nothing
t3=$(date +%s)
reg_add sync abc
reg_add interval 999
reg_add lastdir 'C:\my demos\'
if start ---cp; then
  dump=$(probe dump)
  grep -q '^meGameInfo' <<<"$dump" && fail "LoadFile shown in control-panel mode" || pass "Options page alone"
  check "non-number reads as default" "10" "$(field tbSync pos "$dump")"
  check "out-of-range reads as default" "90" "$(field tbinterval pos "$dump")"
  probe settext edTADir 'C:\Games\TA'
  probe settext edDemoDir "$(winpath "$WORK/new demos/sub")"
  probe check cbfixall 1
  probe check cbShareMapPos 1 + check cbCreatetxt 1 + check cbCompress 0
  probe check rgUseDir0 0; probe check rgUseDir1 1
  probe slider tbSmooth 7
  probe click Button11
  check "create-directory question" \
    "Static	The directory \"$(winpath "$WORK/new demos/sub")\\\" does not exist. Do you want to create it?" \
    "$(box | grep '^Static' | tail -1)"
  shot create_directory
  probe answer Yes
  ended && pass "Ok ends the program" || fail "Ok did not end the program"
  [ -d "$WORK/new demos/sub" ] && pass "directory created" || fail "directory not created"
  [ -z "$(ls -A "$WORK/new demos/sub" 2>/dev/null)" ] && pass "probe file removed" || fail "probe file left behind"
  values=$(reg_query)
  for row in 'TADir|C:\Games\TA\' "defdir|$(winpath "$WORK/new demos/sub")\\" 'fixall|1' 'usedir|1' 'smooth|7' \
             'sync|10' 'interval|90' 'lastdir|C:\my demos\' 'newtime|1' 'newtimer|1' 'usecomp|0' 'skippause|1' \
             'lastprot|-1' 'autorec|0' 'sharepos|1' 'createtxt|1' 'playernames|0'; do
    check "registry ${row%%|*}" "${row#*|}" "$(reg_value "${row%%|*}")"
  done
  # The recorder in a game reads what the replayer wrote.
  check "recorder reads the replayer's settings" "fixall=1 sharepos=1 createtxt=1 autorec=0 usecomp=0 playernames=0 calllog=0
serverdir=$(winpath "$WORK/app/")
defdir=$(winpath "$WORK/new demos/sub")\\" "$(probe recordersettings)"
fi
if start ---cp; then
  probe check cbfixall 0
  probe settext edTADir 'D:\elsewhere'
  probe click Button12
  ended && pass "Cancel ends the program" || fail "Cancel did not end the program"
  check "Cancel writes nothing" "1" "$(reg_value fixall)"
  check "Cancel keeps TADir" 'C:\Games\TA\' "$(reg_value TADir)"
fi
echo "scene control panel: $(( $(date +%s) - t3 )) s"

# ---- a hosted session on the stand-in DirectPlay (the loopback network as the system's
# library, for a copy of the program only): the Lobby page, chat, Previous and Start TA
t4=$(date +%s)
prefix="${WINEPREFIX:-$(dirname "$PROBE")/wineprefix}"
cp "$STANDIN" "$prefix/drive_c/windows/system32/dplayx.dll"
"$WINE_RUN" "$ARCH" reg add 'HKCU\Software\Wine\AppDefaults\server_standin.exe\DllOverrides' /v dplayx \
  /d native,builtin /f >/dev/null 2>&1
cp "$WORK/app/server.exe" "$WORK/app/server_standin.exe"
cp "$FAKE_GAME" "$WORK/game/totala.exe"
reg_add TADir "$(winpath "$WORK/game")"
"$WINE_RUN" "$ARCH" "$PROBE" demo 5 "$(winpath "$WORK/demos/b_v5.kvx")"
standin_start() {
  ( cd "$WORK/app" && exec "$WINE_RUN" "$ARCH" "$WORK/app/server_standin.exe" "$@" ) &
  server_pid=$!
  probe waitwindow >/dev/null 2>&1 || probe waitwindow >/dev/null 2>&1
  local rc=$?
  pause 0.8  # start-up runs once the window is up
  return $rc
}
provider_index() {  # the list index of the provider whose name holds $1
  tr '|' '\n' <<<"$(field lbProviders items)" | grep -n "$1" | head -1 | cut -d: -f1
}
game_arguments() {
  for _ in $(seq $((30 * scale))); do [ -f "$WORK/game/arguments.txt" ] && break; sleep 0.2; done
  cat "$WORK/game/arguments.txt" 2>/dev/null; rm -f "$WORK/game/arguments.txt"
}
if standin_start "$(winpath "$WORK/demos/b_v5.kvx")"; then
  probe click Button7 + waitshown lbProviders 20
  ipx=$(provider_index IPX)
  probe select lbProviders $((ipx - 1)) + click Button1 + waitshown lbPlayers 20
  dump=$(probe dump)
  grep -q '^lbPlayers' <<<"$dump" && pass "Lobby page after Ok" || fail "no Lobby page: $(probe boxes)"
  contains "recorded players listed" "Ash" "$(field lbPlayers items "$dump")"
  page_matches Lobby
  shot lobby
  probe settext edChat "hello watchers" + click Button4
  contains "chat line shown" "hello watchers" "$(field lbChat items)"
  check "chat edit cleared" "" "$(probe text edChat)"
  probe click Button10
  check "IPX starts the game with /n2" "/n2" "$(game_arguments)"
  # Previous closes the session; Ok again hosts with the demo read anew.
  probe click Button3 + waitshown lbProviders 20
  tcp=$(provider_index TCP)
  probe select lbProviders $((tcp - 1)) + click Button1 + waitshown lbPlayers 20
  grep -q '^lbPlayers' <<<"$(probe dump)" && pass "Lobby again after Previous" || fail "no Lobby after Previous: $(probe boxes)"
  probe click Button10
  check "TCP/IP with one address: /n1: and it, no dialog" "/n1:127.0.0.1" "$(game_arguments)"
  check "no address dialog" "" "$(probe boxes)"
  probe click Button8
  ended && pass "Quit ends the program" || { fail "Quit did not end the program"; stop; }
fi
echo "scene hosted session: $(( $(date +%s) - t4 )) s"

# ---- a machine with two addresses: Start TA on TCP/IP asks which one, the first selected
t5=$(date +%s)
if KELVRIX_STANDIN_ADDRESSES=127.0.0.1,10.11.12.13 standin_start "$(winpath "$WORK/demos/b_v5.kvx")"; then
  probe click Button7 + waitshown lbProviders 20
  tcp=$(provider_index TCP)
  probe select lbProviders $((tcp - 1)) + click Button1 + waitshown lbPlayers 20 + click Button10
  boxes=$(box)
  contains "address dialog" "caption=Select IP address.." "$boxes"
  check "both addresses, the first selected" "list	sel=0	items=127.0.0.1|10.11.12.13" "$(grep '^list' <<<"$boxes")"
  shot select_address
  probe answer Ok
  check "Ok starts the game with the first address" "/n1:127.0.0.1" "$(game_arguments)"
  probe click Button10
  box >/dev/null
  probe pick 1 + answer Ok
  check "the address picked is used" "/n1:10.11.12.13" "$(game_arguments)"
  probe click Button10
  box >/dev/null
  probe answer Cancel
  pause 1
  check "Cancel starts nothing" "" "$(cat "$WORK/game/arguments.txt" 2>/dev/null)"
  probe click Button8
  ended || stop
fi
echo "scene two addresses: $(( $(date +%s) - t5 )) s"

# ---- a replay to scripted watchers (a thread of the stand-in joins them to the session):
# Lobby -> Loading -> Play -> the end, with the lists, bars and sliders read along the way.
# The game lasts ten minutes at its recorded pace, far longer than the scene takes to reach its
# seek even on an emulated machine, so the replay is still running when it is sought forward
# (with a short game, a slow machine saw the end before the seek); the seek lands near the end.
t6=$(date +%s)
rm -rf "$WORK/match"
"$WINE_RUN" "$ARCH" "$PROBE" match "$(winpath "$WORK/match")" 600 >/dev/null || fail "the scripted match failed"
match_demo=$(ls "$WORK/match/Ash/"*.kvx 2>/dev/null | head -1)
if [ -z "$match_demo" ]; then
  fail "the scripted match wrote no demo"
elif KELVRIX_STANDIN_WATCHERS=Eye,Owl standin_start "$(winpath "$match_demo")"; then
  probe click Button7 + waitshown lbProviders 20
  tcp=$(provider_index TCP)
  probe select lbProviders $((tcp - 1)) + click Button1
  if probe waititem lbPlayers Eye 10 + waititem lbPlayers Owl 10; then
    pass "watchers in the lobby"
    shot replay_lobby
  else
    fail "the watchers did not join: $(field lbPlayers items)"
  fi
  if probe waitshown lbLoading 20; then
    pass "all watchers ready: the Loading page"
    shot replay_loading
    loading=$(probe wait 300 + dump)
    echo "loading: bar $(field pbLoading pos "$loading"), watchers' lines $(field lbLoading items "$loading")"
  else
    fail "no Loading page: $(probe dump | cut -f1 | tr '\n' ' ')"
  fi
  if probe waitshown lbEvents 20 + waititem lbEvents "Starting playback.." 10; then
    pass "the Play page with the playback started"
    page_matches Play
  else
    fail "no playback: $(probe dump | cut -f1 | tr '\n' ' ')"
  fi
  # The slider moves once the first records are out (in steps); then it goes on moving.
  first=0
  for _ in $(seq $((10 * scale))); do
    dump=$(probe wait 500 + dump)
    first=$(field pbGame pos "$dump")
    [ "${first:-0}" -gt 0 ] && break
  done
  max=$(field pbGame max "$dump")
  shot replay_play
  second=$first
  for _ in $(seq $((10 * scale))); do
    second=$(field pbGame pos "$(probe wait 500 + dump)")
    [ "${second:-0}" -gt "${first:-0}" ] && break
  done
  [ "${first:-0}" -gt 0 ] && [ "${second:-0}" -gt "${first:-0}" ] && pass "the position slider moves ($first, $second of $max)" ||
    fail "the position slider did not move ($first, $second of $max)"
  # Beside the slider, how much of the game is played, of its ten minutes or so.
  clock=$(field lblGameTime text "$dump")
  [[ "$clock" =~ ^[0-9]+:[0-9][0-9]\ of\ (9|10):[0-9][0-9]$ ]] && pass "the game time beside the slider ($clock)" ||
    fail "the game time beside the slider reads [$clock]"
  # Faster: the speed slider's lower half speeds the replay up (speed = 1000 - position).
  probe slider tbSpeed 600
  check "speed slider kept" "600" "$(field tbSpeed pos)"
  # Seeking forward with the position slider.
  if grep -qF 'Killing remaining units.' <<<"$(field lbEvents items)"; then
    fail "the replay ended before the seek: the scene's game is too short for this machine"
  fi
  target=$(( max * 31 / 32 ))
  probe slider pbGame "$target" + wait 500
  after=$(field pbGame pos)
  [ "${after:-0}" -ge "$target" ] && pass "seeking moves the position to $after (asked $target)" ||
    fail "seeking did not move the position ($after, asked $target)"
  if probe waititem lbEvents "Playback is complete." 60; then
    dump=$(probe dump)
    pass "the replay played to its end"
    contains "remaining units killed" "Killing remaining units." "$(field lbEvents items "$dump")"
    check "position at the end" "$max" "$(field pbGame pos "$dump")"
    clock=$(field lblGameTime text "$dump")
    [ -n "$clock" ] && [ "${clock% of *}" = "${clock#* of }" ] && pass "the game time at the end ($clock)" ||
      fail "the game time at the end reads [$clock]"
    shot replay_end
  else
    fail "the replay did not end: $(field lbEvents items)"
  fi
  probe click Button8
  ended && pass "Quit after the replay ends the program" || { fail "Quit did not end the program"; stop; }
fi
echo "scene replay to watchers: $(( $(date +%s) - t6 )) s"
echo "window tests: $failures failure(s) in $(( $(date +%s) - t0 )) s; screenshots in $WORK/shots"
exit $(( failures > 0 ))
