#!/usr/bin/env bash
# The README's first command. Runs scripts/demo.sh as `make demo` does (once
# the build is there), each run in a fresh build/demo, and prints one line per
# check, "ok - ..." or "not ok - ...":
#   - without a display (DISPLAY unset, or DEMO_NOBROWSER=1): the demo prints
#     the page URL, and the page and its API answer;
#   - under Xvfb: a real Chromium app window with the page's title opens, the
#     page in it pings the program, and closing the window ends the program
#     with its log line.
# Every wait is bounded. Whatever the checks started (Xvfb, the demo with the
# program, the stand-ins and Chromium) ends with the script, also on failure.
# Needs Xvfb and xdotool (scripts/install-deps.sh), and root for watching the
# loopback interface (tests/demo/pings.py).
#
#   tests/demo/demo_check.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source tests/support/checks.sh
state="$root/build/demo/state"
log="$root/build/demo/Users/Jürgen/AppData/Local/Brandmauer-Posten/log.txt"
title=Brandmauer-Posten
work=$(mktemp -d)
demo_pid=""
pings_pid=""

check() {  # what command...: ok when the command succeeds
  local what=$1
  shift
  if "$@"; then ok "$what"; else not_ok "$what"; fi
}
# The end of a file, as details of a failed check.
details() { echo "$1:"; tail -n 20 "$1" 2>/dev/null; }

# Every process of a demo run holds the run's state folder in its
# environment: the program, the stand-ins and Chromium with its helpers, even
# one that left the demo's process group.
demo_processes() {
  local env
  for env in /proc/[0-9]*/environ; do
    if tr '\0' '\n' 2>/dev/null <"$env" | grep -qxF "BMP_SIM_STATE=$state"; then
      env=${env#/proc/}
      echo "${env%/environ}"
    fi
  done
}

stop_demo() {
  [ -n "$demo_pid" ] || return 0
  kill -KILL -- "-$demo_pid" 2>/dev/null
  local pid
  for pid in $(demo_processes); do kill -KILL "$pid" 2>/dev/null; done
  wait "$demo_pid" 2>/dev/null
  demo_pid=""
}

cleanup() {
  [ -z "$pings_pid" ] || kill "$pings_pid" 2>/dev/null
  stop_demo
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

running() { [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; }

# Starts the demo in a process group of its own, its output in $work/$1.out.
start_demo() {  # name env-assignments...
  local name=$1
  shift
  : >"$work/$name.out"
  env "$@" setsid "$root/scripts/demo.sh" >"$work/$name.out" 2>&1 </dev/null &
  demo_pid=$!
}

url_of() { grep -m1 -E '^http://127\.0\.0\.1:[0-9]+/\?t=[0-9a-f]{32}$' "$work/$1.out"; }
has_url() { url_of "$1" >/dev/null || ! running; }

# Waits for the demo's exit; its code in demo_status.
wait_demo() {  # seconds
  if wait_for "$1" eval '! running'; then
    wait "$demo_pid"
    demo_status=$?
    demo_pid=""
    return 0
  fi
  return 1
}

# One HTTP request to the program: "STATUS BODY" on standard output.
http() { http_request 10 "$@"; }  # url method [token]

# ---- without a display: the URL, and the page behind it -----------------

no_window() {  # name env-assignments...
  local name=$1 url base token reply
  start_demo "$@"
  if ! wait_for 60 has_url "$name" || ! url=$(url_of "$name"); then
    not_ok "$name: the demo prints the page URL" "$(details "$work/$name.out")"
    stop_demo
    return
  fi
  ok "$name: the demo prints the page URL"
  base=${url%%/\?t=*}
  reply=$(http "$url" GET)
  token=""
  [[ "$reply" =~ \<meta\ name=\"x-token\"\ content=\"([0-9a-f]{32})\"\> ]] && token=${BASH_REMATCH[1]}
  if [[ "$reply" == "200 "*"<title>$title</title>"* && -n "$token" ]]; then
    ok "$name: the page answers"
  else
    not_ok "$name: the page answers" "GET $url: ${reply:0:200}"
  fi
  reply=$(http "$base/api/scan" GET "$token")
  if [[ "$reply" == "200 "*'"path":'*'msedge.exe'* ]]; then
    ok "$name: the scan lists the demo machine's programs"
  else
    not_ok "$name: the scan lists the demo machine's programs" "GET /api/scan: ${reply:0:200}"
  fi
  reply=$(http "$base/api/quit" POST "$token")
  if [ "$reply" = '200 {"ok":"bye"}' ] && wait_demo 20 && [ "$demo_status" -eq 0 ] &&
    grep -q ' Programm endet (0): Beenden-Knopf$' "$log"; then
    ok "$name: the quit button ends the demo"
  else
    not_ok "$name: the quit button ends the demo" "POST /api/quit: $reply" \
      "$(details "$work/$name.out")" "$(details "$log")"
  fi
  stop_demo
  if [ -e "$state/calls-browser.jsonl" ]; then
    not_ok "$name: no window was opened" "$(details "$state/calls-browser.jsonl")"
  else
    ok "$name: no window was opened"
  fi
}

no_window no-display -u DISPLAY -u WAYLAND_DISPLAY

# ---- under Xvfb: the app window ----------------------------------------

if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  not_ok "Xvfb and xdotool are installed (scripts/install-deps.sh)"
  exit 0
fi
if ! start_xvfb "$work"; then
  not_ok "Xvfb starts" "$(details "$work/xvfb.log")"
  exit 0
fi
display=$xvfb_display

no_window nobrowser-flag -u WAYLAND_DISPLAY DISPLAY="$display" DEMO_NOBROWSER=1

older_than() {  # seconds file
  [ -e "$2" ] && [ $(($(date +%s) - $(stat -c %Y "$2"))) -gt "$1" ]
}

# The visible windows that carry the page's title.
page_windows() {
  DISPLAY=$display xdotool search --onlyvisible --name "^$title\$" 2>/dev/null
}

app_window() {
  local url port window pid pinged=no
  start_demo window -u WAYLAND_DISPLAY -u DEMO_NOBROWSER DISPLAY="$display"
  if ! wait_for 60 has_url window || ! url=$(url_of window); then
    not_ok "window: the demo prints the page URL" "$(details "$work/window.out")"
    return
  fi
  check "window: the demo says a Chromium app window opens" \
    grep -q '^The page opens in a Chromium app window' "$work/window.out"
  port=${url#http://127.0.0.1:}
  port=${port%%/*}
  # Two answered pings: the page keeps checking in, and the window has
  # outlived the 5 s within which its end would not end the program.
  python3 "$root/tests/demo/pings.py" "$port" 2 90 >"$work/pings" 2>&1 &
  pings_pid=$!

  if ! wait_for 90 eval '[ -n "$(page_windows)" ] || ! running'; then
    not_ok "window: a window titled \"$title\" opens" "$(details "$work/window.out")" \
      "$(details "$log")" "browser stand-in started in:" \
      "$(grep -o '"folder":"[^"]*"' "$state/launches-msedge.exe.jsonl" 2>/dev/null)"
    return
  fi
  window=$(page_windows | head -n1)
  if [ -z "$window" ]; then
    not_ok "window: a window titled \"$title\" opens" "the demo ended first:" \
      "$(details "$work/window.out")" "$(details "$log")"
    return
  fi
  ok "window: a window titled \"$title\" opens"
  pid=$(DISPLAY=$display xdotool getwindowpid "$window" 2>/dev/null)
  if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe")" = /usr/lib/chromium/chromium ] &&
    grep -qzx -- "--app=$url" "/proc/$pid/cmdline"; then
    ok "window: it is Chromium's app window for the page"
  else
    not_ok "window: it is Chromium's app window for the page" \
      "window $window, process ${pid:-unknown}: $(readlink "/proc/$pid/exe" 2>/dev/null)" \
      "$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  fi

  wait "$pings_pid" && pinged=yes
  pings_pid=""
  if [ "$pinged" = yes ]; then
    ok "window: the page pings the program"
  else
    not_ok "window: the page pings the program" "$(details "$work/pings")"
  fi

  # A window that ends within 5 s of its start does not end the program: the
  # window must be older than that, also when the pings went unseen.
  wait_for 20 older_than 6 "$state/launches-msedge.exe.jsonl"
  # Closes the page's tab, the one tab of an app window: the window closes.
  DISPLAY=$display xdotool key --window "$window" ctrl+w 2>/dev/null
  if wait_demo 30 && [ "$demo_status" -eq 0 ] &&
    grep -q ' Programm endet (0): Anwendungsfenster (Edge/Chrome) wurde geschlossen$' "$log"; then
    ok "window: closing the window ends the demo with its log line"
  else
    not_ok "window: closing the window ends the demo with its log line" \
      "$(details "$work/window.out")" "$(details "$log")"
  fi
}

app_window
