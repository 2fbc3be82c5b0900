#!/usr/bin/env bash
# Lifting a block under Wine, on an X display: the `.exe` asks in a message
# box on a desktop of its own, and real key presses (xdotool) answer it.
# Escape and the preselected answer leave the rule; OK, pressed once it
# counts, removes it. Where the desktop cannot take the screen (Wine 8
# reports a switch it does not make), no box is shown, the answer is no and
# nothing is lifted. Prints one line per check, "ok - ..." or "not ok - ...",
# or one "skip - REASON" line when no display can be had. Needs the Wine prefix with the stand-ins that
# scripts/run-tests.sh (wine_env) prepares, and DISPLAY naming an X display.
#
#   tests/e2e/unblock_window.sh BRANDMAUER-POSTEN.EXE
set -uo pipefail
source "$(dirname "$0")/../support/checks.sh"
program=$1
title='Brandmauer-Posten: Sperre aufheben?'
tool='C:\Werkzeuge\Mein Tool.exe'
rule='TQ-Brandmauerposten - Mein Tool.exe (12345678)'
work=$(mktemp -d)
state="$work/state"
mkdir -p "$state"
run_pid=""

cleanup() {
  [ -z "$run_pid" ] || { kill "$run_pid" 2>/dev/null; wait "$run_pid" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  echo "skip - no X display (DISPLAY is empty; Xvfb is missing or did not start)"
  exit 0
fi
if ! command -v xdotool >/dev/null; then
  echo "skip - xdotool is not installed (scripts/install-deps.sh)"
  exit 0
fi

winpath() { printf 'Z:%s' "${1//\//\\}"; }

printf true >"$state/admin"
python3 - "$state/rules.json" "$tool" "$rule" <<'PY'
import json, sys
json.dump([{"name": sys.argv[3], "program": sys.argv[2], "dir": "out", "action": "block",
            "profile": "any", "description": "", "enabled": True}], open(sys.argv[1], "w"))
PY
rule_stays() { grep -qF "Mein Tool.exe (12345678)" "$state/rules.json"; }
# The prefix keeps one log for every run: count this run's lines only.
logged() {  # how
  local log
  log=$(find "$WINEPREFIX/drive_c/users" -path '*Brandmauer-Posten/log.txt' 2>/dev/null | head -n1)
  [ -n "$log" ] || { echo 0; return; }
  grep -c "Freigabe nicht bestätigt ($1): C:\\\\Werkzeuge\\\\Mein Tool.exe\$" "$log"
}
refusals() { logged abgelehnt; }
undesked() { logged 'kein Fenster: Desktop für die Rückfrage nicht umgeschaltet: .*'; }
refused_before=$(refusals)
undesked_before=$(undesked)

: >"$work/out"
BMP_SIM_STATE=$(winpath "$state") wine "$program" -nobrowser >"$work/out" 2>"$work/err" &
run_pid=$!
if ! wait_for 60 grep -qE '^http://127\.0\.0\.1:[0-9]+/\?t=[0-9a-f]{32}' "$work/out"; then
  not_ok "the program starts under Wine" "$(cat "$work/out" "$work/err")"
  exit 0
fi
url=$(grep -m1 -oE '^http://127\.0\.0\.1:[0-9]+/\?t=[0-9a-f]{32}' "$work/out")

# One request: "STATUS BODY" into a file, or on standard output.
request() { http_request 150 "$@"; }  # url method token body
page=$(request "$url" GET "" "")
token=""
[[ "$page" =~ \<meta\ name=\"x-token\"\ content=\"([0-9a-f]{32})\"\> ]] && token=${BASH_REMATCH[1]}
if [ -z "$token" ]; then
  not_ok "the page answers" "${page:0:300}"
  exit 0
fi
base=${url%%/\?t=*}

box() { xdotool search --onlyvisible --name "^${title//\?/\\?}\$" 2>/dev/null | head -n1; }
has_box() { [ -n "$(box)" ]; }
no_box() { [ -z "$(box)" ]; }

lift() {
  rm -f "$work/reply"
  (request "$base/api/unblock" POST "$token" "{\"path\":\"${tool//\\/\\\\}\"}" >"$work/reply.tmp" &&
    mv "$work/reply.tmp" "$work/reply") &
  req=$!
}
box_or_reply() { has_box || test -e "$work/reply"; }

# The first lift tells whether a box can stand on a desktop of its own here.
lift
wait_for 30 box_or_reply
if no_box && [ -e "$work/reply" ]; then
  wait "$req"
  reply=$(cat "$work/reply")
  kept=no
  rule_stays && kept=yes
  if [[ "$reply" == "403 "*"nicht mit OK beantwortet"* && "$kept" == yes ]]; then
    ok "without a desktop of its own: no box, reply 403, the rule stays"
  else
    not_ok "without a desktop of its own: no box, reply 403, the rule stays" "reply: $reply" \
      "rule stays: $kept" "$(cat "$work/err")"
  fi
  request "$base/api/quit" POST "$token" "" >/dev/null
  wait "$run_pid" 2>/dev/null
  run_pid=""
  if [ $(($(undesked) - undesked_before)) -eq 1 ]; then
    ok "the refusal is logged once, with the reason"
  else
    not_ok "the refusal is logged once, with the reason" "in this run: $(($(undesked) - undesked_before))"
  fi
  exit 0
fi
kill "$req" 2>/dev/null
wait "$req" 2>/dev/null
# That box is answered by the first case below; the pause after it runs out first.
xdotool key --window "$(box)" Escape 2>/dev/null
wait_for 20 no_box
sleep 11

# Asks for the lift, answers the box with `keys`, and checks the reply.
answer() {  # name keys status rule-stays
  local name=$1 keys=$2 status=$3 stays=$4 reply window
  lift
  if ! wait_for 30 has_box; then
    not_ok "$name: the lift shows the program's own window" \
      "rules: $(cat "$state/rules.json")" "$(cat "$work/err")"
    wait "$req"
    return
  fi
  ok "$name: the lift shows the program's own window"
  if [ -e "$work/reply" ]; then
    not_ok "$name: the request waits for the answer" "$(cat "$work/reply")"
  else
    ok "$name: the request waits for the answer"
  fi
  window=$(box)
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  # OK counts only once the box has stood for a second.
  sleep 1.5
  # shellcheck disable=SC2086
  xdotool key --delay 200 $keys
  if ! wait_for 20 test -e "$work/reply"; then
    not_ok "$name: the answer ends the request" "box still there: $(box)"
    kill "$req" 2>/dev/null
    wait "$req" 2>/dev/null
    return
  fi
  wait "$req"
  reply=$(cat "$work/reply")
  local kept=no
  rule_stays && kept=yes
  if [[ "$reply" == "$status "* && "$kept" == "$stays" ]] && wait_for 10 no_box; then
    ok "$name: reply $status, rule stays: $stays"
  else
    not_ok "$name: reply $status, rule stays: $stays" "reply: $reply" "rule stays: $kept" \
      "rules: $(cat "$state/rules.json")"
  fi
}

# A refused box holds every question back for 10 seconds: the next case waits.
answer escape "Escape" 403 yes
sleep 11
answer default "Return" 403 yes
sleep 11
answer ok "shift+Tab space" 200 no

request "$base/api/quit" POST "$token" "" >/dev/null
wait "$run_pid" 2>/dev/null
run_pid=""
refused=$(($(refusals) - refused_before))
if [ "$refused" -eq 3 ]; then
  ok "each refusal is logged once"
else
  not_ok "each refusal is logged once" "refusals logged in this run: $refused"
fi
