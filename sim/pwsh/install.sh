#!/usr/bin/env bash
# Installs the simulator's NetTCPIP and NetSecurity into the test engine's
# own system module folder ($PSHOME/Modules), replacing older copies, and
# prints the engine: $PSHOME/pwsh, which runs on DOTNET_ROOT (the tool's own
# pwsh command would look for dotnet on PATH).
#   sim/pwsh/install.sh TOOL_PATH    (the folder of the PowerShell .NET tool)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
homes=("$1"/.store/powershell/*/powershell/*/tools/*/any/unix)
if [ ${#homes[@]} -ne 1 ]; then
  echo "sim/pwsh/install.sh: no single PowerShell engine under $1" >&2
  exit 1
fi
for m in NetTCPIP NetSecurity; do
  rm -rf "${homes[0]}/Modules/$m"
  cp -R "$here/$m" "${homes[0]}/Modules/$m"
done
printf '%s\n' "${homes[0]}/pwsh"
