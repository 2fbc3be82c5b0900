#!/usr/bin/env bash
# Runs every suite against the builds that `make test` made and ends with
# the line "N passed, M failed". A suite that crashes, or whose build is
# missing, counts as one failure.
#
#   scripts/run-tests.sh              all suites
#   scripts/run-tests.sh unit e2e     only these (see `suites` below); an
#                                     unknown name is an error (exit 2)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source tests/support/checks.sh  # wait_for, start_xvfb
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

total_pass=0
total_fail=0
total_skip=0

# gtest JSON report -> "passed failed skipped"; no report means the run crashed.
gtest_counts() {
  python3 - "$1" <<'PY'
import json, sys
try:
    r = json.load(open(sys.argv[1]))
except Exception:
    print(0, 1, 0); sys.exit()
passed = failed = skipped = 0
for suite in r.get("testsuites", []):
    for t in suite.get("testsuite", []):
        if t.get("failures"):
            failed += 1
        elif t.get("result") == "SKIPPED":
            skipped += 1
        elif t.get("status") == "RUN":
            passed += 1
print(passed, failed, skipped)
PY
}

record() {  # name passed failed [skipped]
  local skipped=${4:-0}
  printf '  %-14s %4d passed, %d failed' "$1" "$2" "$3"
  [ "$skipped" -eq 0 ] || printf ', %d skipped' "$skipped"
  printf '\n'
  total_pass=$((total_pass + $2))
  total_fail=$((total_fail + $3))
  total_skip=$((total_skip + skipped))
}

# A suite whose build (or installed dependency) is missing has not passed.
have() {  # name path what-makes-it
  [ -e "$2" ] && return 0
  echo "--- $1: $2 is missing (run $3)"
  record "$1" 0 1
  return 1
}

# Runs a gtest binary (natively or under wine) with its JSON report.
run_gtest() {  # name log-file report-file command...
  local name=$1 log=$2 report=$3
  shift 3
  rm -f "$report"
  "$@" >"$log" 2>&1
  local rc=$?
  read -r p f k < <(gtest_counts "$report")
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  if [ "$f" -ne 0 ]; then
    echo "--- $name: failures (log: $log)"
    grep -E '^\[  FAILED  \]|Failure|error:|ERROR|Sanitizer|runtime error' "$log" | head -40
  fi
  record "$name" "$p" "$f" "$k"
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# One Wine prefix per build folder, made once. The program starts netsh,
# rundll32 and PowerShell from the system folder that Windows reports, so the
# stand-ins take the place of Wine's own programs in the prefix's system32
# (PowerShell in system32/WindowsPowerShell/v1.0), preferred over the builtin
# ones by a native override.
wine_env() {
  export WINEPREFIX="$root/build/wine-prefix" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Without the stand-ins' override: making the prefix runs Wine's own
    # rundll32.
    echo "  (creating the Wine prefix once)"
    wineboot -i >/dev/null 2>&1
  fi
  WINEDLLOVERRIDES+=";netsh.exe,rundll32.exe,powershell.exe=n"
  local from=build/windows/sim/SystemRoot/System32 to="$WINEPREFIX/drive_c/windows/system32"
  cp "$from/netsh.exe" "$from/rundll32.exe" "$to/"
  mkdir -p "$to/WindowsPowerShell/v1.0"
  cp "$from/WindowsPowerShell/v1.0/powershell.exe" "$to/WindowsPowerShell/v1.0/"
}

suite_unit() {
  have unit build/linux/brandmauer_tests "make linux" || return
  mkdir -p build/test-logs
  BMP_SIM_BIN="$root/build/linux/sim" run_gtest unit build/test-logs/unit.log "$results/unit.json" \
    build/linux/brandmauer_tests --gtest_output="json:$results/unit.json"
}

suite_asan() {
  have asan build/asan/brandmauer_tests "make asan" || return
  mkdir -p build/test-logs
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    BMP_SIM_BIN="$root/build/asan/sim" run_gtest asan build/test-logs/asan.log "$results/asan.json" \
    build/asan/brandmauer_tests --gtest_output="json:$results/asan.json"
}

# Every test of the files that CMakeLists.txt compiles into tsan_tests.
suite_tsan() {
  have tsan build/tsan/tsan_tests "make tsan" || return
  mkdir -p build/test-logs
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_gtest tsan build/test-logs/tsan.log "$results/tsan.json" \
    build/tsan/tsan_tests --gtest_output="json:$results/tsan.json"
}

# Symbolic links for the data folder tests, in the layout of
# tests/support/link_fixture.h: a Windows program under Wine cannot make them itself.
make_link_fixture() {  # folder
  local d=$1
  mkdir -p "$d/outside" "$d/files" "$d/appdata" "$d/appdata2/Brandmauer-Posten"
  printf 'geheim\n' >"$d/outside/secret.txt"
  head -c 300000 /dev/zero | tr '\0' x >"$d/outside/log.txt"
  ln -s outside "$d/folder-link"
  ln -s ../outside/secret.txt "$d/files/log.txt"
  ln -s ../outside/secret.txt "$d/files/verlauf.json"
  ln -s ../outside "$d/appdata/Brandmauer-Posten"
  ln -s ../../outside/secret.txt "$d/appdata2/Brandmauer-Posten/log.txt"
}

# Signed program files for the signature tests (tests/signature/make-fixtures.sh),
# made once per build folder, and their test CA in the Wine prefix's root
# store: the machine's registry store, a certificate's "Blob" value being its
# serialized properties (property 32, the DER encoding). Added once per prefix.
signature_fixture() {  # folder
  local d=$1 thumb der
  if [ ! -f "$d/unsigned.exe" ]; then
    rm -rf "$d"
    tests/signature/make-fixtures.sh build/windows/pe_foreign_import.exe "$d" || return 1
  fi
  thumb=$(openssl x509 -inform DER -in "$d/ca.der" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  [ -f "$WINEPREFIX/test-ca-$thumb" ] && return 0
  der=$(od -An -tx1 -v "$d/ca.der" | tr -d ' \n')
  local size=$(( ${#der} / 2 ))
  local length
  length=$(printf '%02x%02x%02x%02x' $((size & 255)) $((size >> 8 & 255)) $((size >> 16 & 255)) $((size >> 24)))
  wine reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" \
    /v Blob /t REG_BINARY /d "2000000001000000$length$der" /f >/dev/null 2>&1 || return 1
  touch "$WINEPREFIX/test-ca-$thumb"
}

# A network drive for the signature tests: N: of the Wine prefix leads to a
# folder of its own with a copy of the signed test file (Wine names a file by
# the drive whose folder holds it most closely, so the fixtures themselves
# stay on Z:), and Wine reports its type as remote (DRIVE_REMOTE), as Windows
# does for a mapped share. Set once per prefix; the type is read when the
# Wine server starts, so the running one is let go first.
network_drive_fixture() {  # fixtures-folder share-folder
  local link="$WINEPREFIX/dosdevices/n:"
  mkdir -p "$2" && cp "$1/trusted.exe" "$2/" || return 1
  if [ "$(readlink "$link" 2>/dev/null)" != "$2" ]; then
    ln -sfn "$2" "$link" || return 1
  fi
  [ -f "$WINEPREFIX/network-drive-n" ] && return 0
  wine reg add 'HKLM\Software\Wine\Drives' /v 'n:' /d network /f >/dev/null 2>&1 || return 1
  wineserver -w
  touch "$WINEPREFIX/network-drive-n"
}

suite_wine_unit() {
  have wine-unit build/windows/brandmauer_tests.exe "make windows" || return
  mkdir -p build/test-logs
  wine_env
  make_link_fixture "$results/links"
  if ! signature_fixture build/windows/signature-fixtures; then
    echo "--- wine-unit: the signed test files could not be made"
    record wine-unit 0 1
    return
  fi
  if ! network_drive_fixture build/windows/signature-fixtures "$root/build/windows/network-share"; then
    echo "--- wine-unit: the network drive could not be set up"
    record wine-unit 0 1
    return
  fi
  BMP_SIGNATURE_FIXTURES=$(winpath "$root/build/windows/signature-fixtures") BMP_NETWORK_DRIVE=N: \
    BMP_HOST_LINKS=$(winpath "$results/links") BMP_SIM_BIN=$(winpath "$root/build/windows/sim") \
    run_gtest wine-unit build/test-logs/wine-unit.log "$results/wine-unit.json" \
    wine build/windows/brandmauer_tests.exe --gtest_output="json:$(winpath "$results/wine-unit.json")"
}

suite_e2e() {
  have e2e build/linux/e2e_tests "make linux" || return
  mkdir -p build/test-logs
  BMP_PROGRAM="$root/build/linux/brandmauer-posten" BMP_SIM_BIN="$root/build/linux/sim" \
    run_gtest e2e build/test-logs/e2e.log "$results/e2e.json" \
    build/linux/e2e_tests --gtest_output="json:$results/e2e.json"
}

# An X display for the Wine suites that show a window: the program asks in a
# message box of its own before it lifts a block. Sets DISPLAY, or leaves it
# empty when Xvfb is missing or does not start. A Wine server of the prefix
# that an earlier suite started without a display keeps a desktop without
# one, which refuses every window: it ends first.
display_for_wine() {
  export DISPLAY=""
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  start_xvfb "$results" && DISPLAY=$xvfb_display
}

suite_wine_e2e() {
  have wine-e2e build/windows/e2e_tests.exe "make windows" || return
  mkdir -p build/test-logs
  wine_env
  display_for_wine
  if ! signature_fixture build/windows/signature-fixtures; then
    echo "--- wine-e2e: the signed test files could not be made"
    record wine-e2e 0 1
    return
  fi
  BMP_SIGNATURE_FIXTURES=$(winpath "$root/build/windows/signature-fixtures") \
    BMP_PROGRAM=$(winpath "$root/build/windows/Brandmauer-Posten.exe") \
    BMP_SIM_BIN=$(winpath "$root/build/windows/sim") \
    run_gtest wine-e2e build/test-logs/wine-e2e.log "$results/wine-e2e.json" \
    wine build/windows/e2e_tests.exe --gtest_output="json:$(winpath "$results/wine-e2e.json")"
  # The question box itself, answered with real keys (tests/e2e/unblock_window.sh).
  local out p f k
  out=$(tests/e2e/unblock_window.sh build/windows/Brandmauer-Posten.exe 2>&1)
  echo "$out" >build/test-logs/wine-window.log
  p=$(grep -c '^ok - ' <<<"$out")
  f=$(grep -c '^not ok - ' <<<"$out")
  k=$(grep -c '^skip - ' <<<"$out")
  [ $((p + f + k)) -gt 0 ] || f=1
  [ "$f" -eq 0 ] || grep -E '^not ok - |^#' <<<"$out" | head -40
  [ "$k" -eq 0 ] || grep '^skip - ' <<<"$out"
  record wine-window "$p" "$f" "$k"
  stop_xvfb
}

# The real program through a real PowerShell engine (the .NET tool that
# scripts/install-deps.sh puts into build/pwsh).
suite_pwsh() {
  have pwsh build/linux/pwsh_tests "make linux" || return
  mkdir -p build/test-logs
  local dotnet_root="" engine
  command -v dotnet >/dev/null && dotnet_root=$(dirname "$(readlink -f "$(command -v dotnet)")")
  if ! engine=$(sim/pwsh/install.sh build/pwsh 2>build/test-logs/pwsh.log); then
    echo "--- pwsh: no PowerShell engine in build/pwsh (run scripts/install-deps.sh)"
    record pwsh 0 1
    return
  fi
  BMP_PROGRAM="$root/build/linux/brandmauer-posten" BMP_SIM_BIN="$root/build/linux/sim" \
    BMP_PWSH="$root/$engine" BMP_DOTNET_ROOT="$dotnet_root" \
    BMP_PWSH_BLOCK="$root/sim/pwsh/process-block.ps1" \
    run_gtest pwsh build/test-logs/pwsh.log "$results/pwsh.json" \
    build/linux/pwsh_tests --gtest_output="json:$results/pwsh.json"
}

# Every C++ file of the tree in the house format (.clang-format): one check.
suite_format() {
  local bad
  bad=$(git ls-files -z -- '*.cc' '*.h' | xargs -0 clang-format --dry-run 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
  if [ -z "$bad" ]; then
    record format 1 0
  else
    echo "--- format: these files differ from .clang-format (clang-format -i FILE):"
    echo "$bad" | sed 's/^/    /'
    record format 0 1
  fi
}

suite_pe() {
  have pe-check build/windows/Brandmauer-Posten.exe "make windows" || return
  local out p f refused
  out=$(tests/pe_check.sh build/windows/Brandmauer-Posten.exe 2>&1)
  p=$(grep -c '^ok - ' <<<"$out")
  f=$(grep -c '^not ok - ' <<<"$out")
  [ "$p" -gt 0 ] || f=$((f + 1))
  [ "$f" -eq 0 ] || echo "$out"
  # The check itself: a static import of bcrypt.dll must be refused.
  refused=$(tests/pe_check.sh build/windows/pe_foreign_import.exe 2>&1)
  if grep -qx 'not ok - imports only KnownDLLs (not allowed: bcrypt.dll)' <<<"$refused"; then
    p=$((p + 1))
  else
    f=$((f + 1))
    echo "pe_check accepted a static import of bcrypt.dll:"
    echo "$refused"
  fi
  record pe-check "$p" "$f"
}

suite_browser() {
  have browser build/linux/brandmauer-posten "make linux" || return
  have browser tests/browser/node_modules/axe-core "make deps" || return
  local out p f
  mkdir -p build/test-logs
  # The page's own tests (page/*.test.mjs) need no browser; they run here too.
  out=$(cd tests/browser && BMP_PROGRAM="$root/build/linux/brandmauer-posten" \
    BMP_SIM_BIN="$root/build/linux/sim" node --test --test-reporter=tap . ../../page 2>&1)
  echo "$out" >build/test-logs/browser.log
  p=$(grep -E '^# pass ' <<<"$out" | awk '{print $3}')
  f=$(grep -E '^# fail ' <<<"$out" | awk '{print $3}')
  p=${p:-0}
  f=${f:-1}
  [ "$f" -eq 0 ] || grep -E '^not ok|error' <<<"$out" | head -30
  record browser "$p" "$f"
}

# The README's `make demo`, with and without a display (Xvfb).
suite_demo() {
  have demo build/linux/brandmauer-posten "make linux" || return
  local out p f
  mkdir -p build/test-logs
  out=$(tests/demo/demo_check.sh 2>&1)
  echo "$out" >build/test-logs/demo.log
  p=$(grep -c '^ok - ' <<<"$out")
  f=$(grep -c '^not ok - ' <<<"$out")
  [ "$p" -gt 0 ] || f=$((f + 1))
  [ "$f" -eq 0 ] || grep -E '^not ok - |^#' <<<"$out" | head -40
  record demo "$p" "$f"
}

# Every libFuzzer target (`make fuzz-build`) for a few seconds from its
# committed corpus, so that a target that no longer builds or crashes on a
# known input fails here; long runs are `make fuzz`. What a run finds goes
# into a scratch folder, never into the committed corpus.
suite_fuzz() {
  local t p=0 f=0 work log dict
  local targets
  mapfile -t targets < <(ls fuzz/*_fuzzer.cc | sed 's#^fuzz/##; s#_fuzzer\.cc$##')
  mkdir -p build/test-logs
  for t in "${targets[@]}"; do
    have "fuzz $t" "build/fuzz/${t}_fuzzer" "make fuzz-build" || continue
    work="$results/fuzz-$t"
    log="build/test-logs/fuzz-$t.log"
    mkdir -p "$work"
    dict=()
    [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
    if "build/fuzz/${t}_fuzzer" "$work" "fuzz/corpus/$t" "${dict[@]}" -max_total_time=3 \
      -max_len=70000 -rss_limit_mb=2048 -timeout=30 -artifact_prefix="$work/" >"$log" 2>&1; then
      p=$((p + 1))
    else
      f=$((f + 1))
      echo "--- fuzz: $t crashed (log: $log)"
      grep -m3 -E 'ERROR|invariant broken|runtime error|Test unit written' "$log"
    fi
  done
  record fuzz "$p" "$f"
}

suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(format unit asan tsan pe wine_unit e2e wine_e2e pwsh browser fuzz demo)
for s in "${suites[@]}"; do
  if ! declare -F "suite_$s" >/dev/null; then
    known=$(declare -F | sed -n 's/^declare -f suite_//p' | xargs)
    echo "run-tests: unknown suite '$s' (known: $known)" >&2
    exit 2
  fi
done
echo "Test suites:"
for s in "${suites[@]}"; do "suite_$s"; done
if [ "$total_skip" -eq 0 ]; then
  echo "$total_pass passed, $total_fail failed"
else
  echo "$total_pass passed, $total_fail failed, $total_skip skipped"
fi
[ "$total_fail" -eq 0 ]
