# Shared by the shell checks (tests/demo/demo_check.sh,
# tests/e2e/unblock_window.sh) and scripts/run-tests.sh. Sourced, not run.

# One result line per check: "ok - what", or "not ok - what" followed by the
# details as "#   " lines.
ok() { echo "ok - $1"; }
not_ok() {  # what, details...
  echo "not ok - $1"
  shift
  local text
  for text in "$@"; do sed 's/^/#   /' <<<"$text"; done
}

# Waits up to `seconds` for a command to succeed.
wait_for() {  # seconds command...
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.2
  done
}

# One HTTP request, as "STATUS BODY" on standard output ("0 REASON" when none
# could be made); waits up to `seconds` for the reply. A POST sends `body`.
http_request() {  # seconds url method [token [body]]
  python3 - "$@" <<'PY'
import sys, urllib.request, urllib.error
seconds, url, method = float(sys.argv[1]), sys.argv[2], sys.argv[3]
token = sys.argv[4] if len(sys.argv) > 4 else ""
body = sys.argv[5] if len(sys.argv) > 5 else ""
req = urllib.request.Request(url, method=method, data=body.encode() if method == "POST" else None)
if token:
    req.add_header("X-Token", token)
try:
    with urllib.request.urlopen(req, timeout=seconds) as r:
        print(r.status, r.read().decode())
except urllib.error.HTTPError as e:
    print(e.code, e.read().decode())
except OSError as e:
    print(0, e)
PY
}

# Starts Xvfb on a display it picks itself, and waits until it names it:
# sets xvfb_pid and xvfb_display (":N"); its log is FOLDER/xvfb.log. Fails
# when Xvfb is missing or names no display within 20 s. stop_xvfb ends it.
xvfb_pid=""
xvfb_display=""
start_xvfb() {  # folder
  command -v Xvfb >/dev/null || return 1
  rm -f "$1/display"  # an old name must not pass for the new one
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  wait_for 20 test -s "$1/display" || return 1
  xvfb_display=":$(head -n1 "$1/display")"
}
stop_xvfb() {
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  xvfb_pid=""
}
