#!/usr/bin/env bash
# Starts the Linux build against a simulated Windows machine with demo data
# (scripts/demo-machine/), in a fresh folder build/demo/. With Chromium and a
# display the page opens in a real app window; otherwise the URL is printed.
#
#   scripts/demo.sh                    (make demo builds first, then calls this)
#   DEMO_NOBROWSER=1 scripts/demo.sh   never open a window, only print the URL
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
program="$root/build/linux/brandmauer-posten"
sim="$root/build/linux/sim"
chromium=/usr/bin/chromium

system32="$sim/SystemRoot/System32"
for f in "$program" "$system32/WindowsPowerShell/v1.0/powershell.exe" "$system32/netsh.exe" \
  "$system32/rundll32.exe" "$sim/bin/msedge.exe"; do
  [ -x "$f" ] || { echo "demo: $f is missing; run 'make linux' first" >&2; exit 1; }
done

demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo/state"
cp scripts/demo-machine/connections.json scripts/demo-machine/rules.json \
  scripts/demo-machine/signatures.json "$demo/state/"
printf true >"$demo/state/admin"

# The program takes C:\Windows\ as the Windows folder only when SystemRoot says
# so, and starts PowerShell, netsh and rundll32 from the system folder
# $SystemRoot/System32. A folder literally named "C:\Windows" in the working
# directory satisfies both on Linux.
mkdir -p "$demo/C:\\Windows/System32"
for name in netsh.exe rundll32.exe WindowsPowerShell; do
  ln -s "$system32/$name" "$demo/C:\\Windows/System32/$name"
done

local_app_data="$demo/Users/Jürgen/AppData/Local"
program_data="$demo/ProgramData"
program_files="$demo/Programme"
mkdir -p "$local_app_data" "$program_data" "$program_files"

flags=()
window=no
if [ "${DEMO_NOBROWSER:-}" != 1 ] && [ -x "$chromium" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  edge="$program_files/Microsoft/Edge/Application"
  mkdir -p "$edge"
  cp "$sim/bin/msedge.exe" "$edge/msedge.exe"
  window=yes
else
  flags+=(-nobrowser)
fi

echo "Brandmauer-Posten demo: a simulated Windows machine (scripts/demo-machine/)"
echo "  machine state: $demo/state  (connections.json, rules.json: the simulated firewall)"
echo "  log file:      $local_app_data/Brandmauer-Posten/log.txt"
echo "  history:       $program_data/Brandmauer-Posten/verlauf.json"
if [ "$window" = yes ]; then
  echo "The page opens in a Chromium app window. To stop the demo: close the window,"
  echo "press \"Beenden\" on the page, or press Ctrl+C here."
else
  if [ "${DEMO_NOBROWSER:-}" != 1 ]; then
    echo "(no app window: it needs $chromium and a display)"
  fi
  echo "Open the URL below in a browser. To stop the demo: press \"Beenden\" on the"
  echo "page or Ctrl+C here. Left unopened, or once the page is closed, the program"
  echo "ends by itself within 3 minutes."
fi
echo

# The system's folders in PATH only for Debian's chromium launcher, which is
# a shell script; the program itself never searches PATH.
status=0
(
  cd "$demo"
  exec env \
    PATH="/usr/bin:/bin" \
    SystemRoot='C:\Windows' \
    LocalAppData="$local_app_data" \
    ProgramData="$program_data" \
    ProgramFiles="$program_files" \
    'ProgramFiles(x86)=' \
    BMP_SIM_STATE="$demo/state" \
    BMP_SIM_CHROMIUM="$([ "$window" = yes ] && echo "$chromium")" \
    "$program" ${flags[@]+"${flags[@]}"}
) || status=$?
echo "demo: Brandmauer-Posten ended (exit code $status)"
exit "$status"
