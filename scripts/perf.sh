#!/usr/bin/env bash
# Every number of docs/performance.md in one run, on the builds `make build`
# made: benchmarks, executable size, start-up to the URL line, idle memory of
# the Linux build and of the .exe under Wine, one scan script through the
# PowerShell engine, the page's render of a large machine, and the load run of
# scripts/load.sh.
#
#   scripts/perf.sh [seconds-per-wrk-run]     (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
sim="$root/build/linux/sim"
work="$root/build/perf"
rm -rf "$work"
mkdir -p "$work/state" "$work/local"
printf true >"$work/state/admin"

echo "== buildApps + JSON reply (Google Benchmark, CPU time)"
build/linux/benchmarks --benchmark_min_time=1 2>/dev/null | grep -E '^BM_'

echo "== Brandmauer-Posten.exe"
printf 'size: %s bytes\n' "$(stat -c %s build/windows/Brandmauer-Posten.exe)"

# Starts the Linux build against an empty simulated machine and reports the
# time to the URL line and the resident memory once it idles.
python3 - "$root/build/linux/brandmauer-posten" "$sim" "$work" <<'PY'
import os, subprocess, sys, time, statistics
program, sim, work = sys.argv[1:]
env = {"PATH": f"{sim}/bin", "SystemRoot": f"{sim}/SystemRoot",
       "BMP_SIM_STATE": f"{work}/state", "LocalAppData": f"{work}/local"}
times, rss = [], []
for _ in range(10):
    t = time.monotonic()
    p = subprocess.Popen([program, "-nobrowser"], env=env, stdout=subprocess.PIPE)
    p.stdout.readline()
    times.append((time.monotonic() - t) * 1000)
    time.sleep(1)
    with open(f"/proc/{p.pid}/status") as f:
        rss += [int(l.split()[1]) for l in f if l.startswith("VmRSS")]
    p.kill(); p.wait()
print(f"== start to URL line (Linux build, simulator): median {statistics.median(times):.1f} ms, "
      f"min {min(times):.1f} ms over 10 starts (includes the administrator test, one PowerShell run)")
print(f"== idle resident memory (Linux build): {statistics.median(rss)} KiB")
PY

# The .exe under Wine against the stand-ins built as .exe.
export WINEPREFIX="$root/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f "$WINEPREFIX/system.reg" ]; then
  winsim=$(printf 'Z:%s' "${root//\//\\}\\build\\windows\\sim")
  PATH="$PATH" WINEPATH="$winsim\\bin" BMP_SIM_STATE=$(printf 'Z:%s' "${work//\//\\}\\state") \
    wine build/windows/Brandmauer-Posten.exe -nobrowser >"$work/wine-url" 2>/dev/null &
  for _ in $(seq 200); do [ -s "$work/wine-url" ] && break; sleep 0.1; done
  sleep 2
  pid=$(pgrep -f 'Brandmauer-Posten.exe -nobrowser' | head -n1)
  printf '== idle resident memory (.exe under Wine): %s KiB\n' "$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")"
  url=$(head -n1 "$work/wine-url")
  host=${url#http://}; host=${host%%/*}
  curl -s -o /dev/null -H "X-Token: $(scripts/page-token.sh "$url")" "http://$host/api/quit" || true
  # One signature check per file: the signed test files of the wine-unit
  # suite (made there, with their CA in this prefix), and two unsigned ones.
  fixtures=build/windows/signature-fixtures
  if [ -f "$fixtures/unsigned.exe" ] && [ -f build/windows/signature_timing.exe ]; then
    echo "== one signature check per file (.exe under Wine):"
    files=()
    for f in trusted unknown-ca changed unsigned; do files+=("$(printf 'Z:%s' "${root//\//\\}\\$fixtures\\$f.exe")"); done
    wine build/windows/signature_timing.exe "${files[@]}" 'C:\windows\system32\kernel32.dll' \
      "$(printf 'Z:%s' "${root//\//\\}\\build\\windows\\Brandmauer-Posten.exe")" 2>/dev/null
  fi
else
  echo "== .exe under Wine: no Wine prefix yet (run make test once)"
fi

# One run of the scan script by powershell.exe: the native stand-in, and the
# stand-in in engine mode (engine start plus script), on 100 connections of
# 10 processes.
engine=$(sim/pwsh/install.sh build/pwsh 2>/dev/null) || engine=""
if [ -n "$engine" ]; then
  mkdir -p "$work/native" "$work/engine" "$work/home"
  python3 - "$work" "$root/$engine" "$root/sim/pwsh/process-block.ps1" \
    "$(dirname "$(readlink -f "$(command -v dotnet)")")" >"$work/scan.b64" <<'PY'
import base64, json, re, sys
work, engine, block, dotnet = sys.argv[1:]
rows = [(4100 + i % 10, f"203.0.113.{i + 1}") for i in range(100)]
json.dump([{"procid": p, "name": f"p{p}", "path": f"C:\\p{p}.exe", "company": None, "desc": None,
            "window": False, "remote": r, "port": 443} for p, r in rows],
          open(f"{work}/native/connections.json", "w"))
json.dump([{"OwningProcess": p, "RemoteAddress": r, "RemotePort": 443, "State": "Established"}
           for p, r in rows], open(f"{work}/engine/tcp.json", "w"))
json.dump([{"Id": 4100 + i, "ProcessName": f"p{4100 + i}", "Path": f"C:\\p{4100 + i}.exe"}
           for i in range(10)], open(f"{work}/engine/processes.json", "w"))
json.dump({"pwsh": engine, "dotnetRoot": dotnet, "block": block}, open(f"{work}/engine/engine.json", "w"))
scan = re.search(r'kScanScript = R"PS\((.*?)\)PS"', open("src/windows/scripts.cc").read(), re.S)
prelude = "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; $ProgressPreference='SilentlyContinue'; "
print(base64.b64encode((prelude + scan.group(1)).encode("utf-16-le")).decode())
PY
  ps="$sim/SystemRoot/System32/WindowsPowerShell/v1.0/powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand $(cat "$work/scan.b64")"
  echo "== one scan script run: native stand-in and real engine (hyperfine)"
  HOME="$work/home" hyperfine -N --warmup 1 --runs 10 -n native "env BMP_SIM_STATE=$work/native $ps" \
    -n engine "env BMP_SIM_STATE=$work/engine $ps" | grep -E 'Benchmark|Time|Range'
else
  echo "== scan through the engine: no engine in build/pwsh (run scripts/install-deps.sh)"
fi

echo "== the page with 300 programs of 10 endpoints (Chromium) and scan timings"
(cd tests/browser && BMP_PROGRAM="$root/build/linux/brandmauer-posten" BMP_SIM_BIN="$sim" \
  node measure-render.mjs 300 10 9)

echo "== load (scripts/load.sh)"
scripts/load.sh "${1:-30}"
