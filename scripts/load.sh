#!/usr/bin/env bash
# Load and abuse of a running program on loopback (numbers for
# docs/performance.md): wrk against /api/ping and /api/scan at 50 and 500
# connections, the same ping load against a bare Beast server, then crowds
# of 2,000 and 12,000 idle clients with 200 slow ones, the first with 200 that
# pipeline requests and never read (scripts/crowd.py)
# while the page's requests must still be served.
# Resident memory, threads and descriptors are read before and after.
#
#   scripts/load.sh [seconds-per-wrk-run]       (default 30; needs `make linux`)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-30}
program="$root/build/linux/brandmauer-posten"
bare="$root/build/linux/bare_beast_server"
sim="$root/build/linux/sim"
work="$root/build/load"
command -v wrk >/dev/null || { echo "load: wrk is missing (make deps)" >&2; exit 1; }
[ -x "$program" ] && [ -x "$bare" ] || { echo "load: run 'make linux' first" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/state" "$work/local"
cp scripts/demo-machine/connections.json scripts/demo-machine/rules.json "$work/state/"
printf true >"$work/state/admin"

env -i PATH="$sim/bin" SystemRoot="$sim/SystemRoot" BMP_SIM_STATE="$work/state" \
  LocalAppData="$work/local" "$program" -nobrowser >"$work/url" 2>"$work/stderr" &
pid=$!
bare_pid=
trap 'kill $pid ${bare_pid:-} ${pinger:-} 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(head -n1 "$work/url")
host=${url#http://}
host=${host%%/*}
token=$(scripts/page-token.sh "$url")

# The page's own heartbeat, so the watchdog keeps the program alive.
(while sleep 5; do curl -s -o /dev/null -H "X-Token: $token" "http://$host/api/ping"; done) &
pinger=$!

stats() {  # label
  local rss threads fds
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  threads=$(ls "/proc/$pid/task" | wc -l)
  fds=$(ls "/proc/$pid/fd" | wc -l)
  printf '%-28s RSS %6d KiB  threads %4d  descriptors %4d\n' "$1" "$rss" "$threads" "$fds"
}

wrk_run() {  # label connections path [url]
  local target=${4:-http://$host$3}
  local out
  # A scan answers in tens of milliseconds alone, but hundreds at once queue
  # for the machine's two cores: wait for them rather than count them failed.
  out=$(wrk -t2 -c"$2" -d"${secs}s" --timeout 60s --latency -H "X-Token: $token" "$target" 2>&1)
  local rps non2xx errors p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  errors=$(grep -o 'Socket errors:.*' <<<"$out" || true)
  printf '%-28s %10s req/s  p99 %8s  non-2xx %s  %s\n' "$1" "$rps" "$p99" "${non2xx:-0}" "${errors:-no socket errors}"
}

curl -s -o /dev/null -H "X-Token: $token" "http://$host/api/scan"  # first scan fills the name cache
sleep 1
stats "idle, after one scan"
wrk_run "ping, 50 connections" 50 /api/ping
wrk_run "ping, 500 connections" 500 /api/ping
wrk_run "scan, 50 connections" 50 /api/scan
wrk_run "scan, 500 connections" 500 /api/scan
# Requests still running when wrk stops finish on their own; then every
# connection's thread is gone again.
for _ in $(seq 120); do
  [ "$(ls "/proc/$pid/task" | wc -l)" -le 6 ] && break
  sleep 1
done
stats "after wrk, requests done"

"$bare" >"$work/bare-url" &
bare_pid=$!
for _ in $(seq 50); do [ -s "$work/bare-url" ] && break; sleep 0.1; done
wrk_run "bare Beast, 50 connections" 50 /api/ping "$(head -n1 "$work/bare-url")api/ping"
kill "$bare_pid"

# A crowd of local clients that connect again as soon as they are pushed
# out: idle ones, ones that send a header a byte at a time and ones that
# pipeline requests and never read, while the
# page's pings and scans must keep their answers coming.
crowd_secs=$((secs * 2))
crowd_failed=0
python3 scripts/crowd.py "$host" "$token" "$pid" 2000 200 "$crowd_secs" 200 || crowd_failed=1
sleep 5
stats "after the crowd left"
python3 scripts/crowd.py "$host" "$token" "$pid" 12000 200 "$crowd_secs" || crowd_failed=1
sleep 5
stats "after the clients left"
curl -s -o /dev/null -H "X-Token: $token" "http://$host/api/quit"
exit "$crowd_failed"
