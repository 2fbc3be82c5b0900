#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages
# (and npm, with the committed lockfile, for the browser tests; NuGet for the
# PowerShell engine of the pwsh suite). Idempotent and quiet when everything is
# already there. Needs root on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ make pkg-config python3
  libboost1.81-dev libssl-dev libgtest-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64 wine64
  unicode-data librsvg2-bin icoutils binutils
  clang clang-format libclang-rt-14-dev
  chromium nodejs wrk hyperfine
  xvfb xdotool
  osslsigncode openssl
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Wine takes the Windows locale from the C library's: the Wine suites run
# under de_DE.UTF-8, which gives them the OEM code page 850 of a German
# Windows, but only once the locale has been generated.
if ! locale -a 2>/dev/null | grep -qixE 'de_DE\.utf-?8'; then
  echo "install-deps: generating the locale de_DE.UTF-8"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ! grep -qE '^de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# Debian 12's nodejs comes without npm, which is a package of its own there;
# a Node.js that brings its own npm needs none.
if ! command -v npm >/dev/null; then
  echo "install-deps: installing npm"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq npm >/dev/null
fi

# Browser-test driver and axe-core, pinned by tests/browser/package-lock.json;
# installed again when node_modules is missing or holds another version of any
# package of the lockfile (a checkout from before a package was added).
browser_modules_current() {
  (cd tests/browser && node -e '
    const lock = require("./package-lock.json");
    for (const [dir, pkg] of Object.entries(lock.packages)) {
      if (!dir) continue;
      let v;
      try { v = require("./" + dir + "/package.json").version; } catch (e) { process.exit(1); }
      if (v !== pkg.version) process.exit(1);
    }' 2>/dev/null)
}
if [ -f tests/browser/package-lock.json ] && ! browser_modules_current; then
  echo "install-deps: npm ci in tests/browser"
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi

# The PowerShell engine of the pwsh suite: the .NET tool PowerShell 7.6.9 in
# build/pwsh (the machine's .NET SDK fetches it from NuGet), with the
# simulator's modules in its own $PSHOME/Modules.
pwsh_version=7.6.9
if ! command -v dotnet >/dev/null; then
  echo "install-deps: no dotnet (the .NET SDK): the pwsh suite cannot run" >&2
elif ! dotnet tool list --tool-path build/pwsh 2>/dev/null | grep -qiE "^powershell +$pwsh_version( |$)"; then
  echo "install-deps: dotnet tool install PowerShell $pwsh_version into build/pwsh"
  rm -rf build/pwsh
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet tool install PowerShell --version "$pwsh_version" --tool-path build/pwsh >/dev/null
fi
[ ! -x build/pwsh/pwsh ] || sim/pwsh/install.sh build/pwsh >/dev/null
