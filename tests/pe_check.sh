#!/usr/bin/env bash
# Checks the shape of the built Windows product: a 64-bit windowed executable
# with the seven-size application icon, an embedded application manifest
# (asInvoker, Windows 10 and 11), and static imports from
# KnownDLLs only (everything else is linked in statically, or loaded at run
# time from System32), and no link time in its header, so that a rebuild
# gives the same bytes.
#
# Usage: tests/pe_check.sh path/to/Brandmauer-Posten.exe
# Prints one "ok - ..." or "not ok - ..." line per check; exits 1 when any
# check fails, 2 on bad usage or missing tools.
# Needs x86_64-w64-mingw32-objdump (binutils-mingw-w64), wrestool/icotool
# (icoutils) and python3.
set -uo pipefail

exe=${1:-}
if [[ -z $exe || ! -f $exe ]]; then
  echo "usage: $0 path/to/program.exe" >&2
  exit 2
fi

objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
for tool in "$objdump" wrestool icotool python3; do
  command -v "$tool" >/dev/null || { echo "pe_check: $tool is missing" >&2; exit 2; }
done

# KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs
# of Windows 10 and 11), matched case-insensitively. Windows loads these from
# System32 whatever lies beside the executable; the program usually starts
# from the Downloads folder, where any other DLL name could be planted.
allowed_dlls=(
  advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll
  gdi32.dll gdiplus.dll imagehlp.dll imm32.dll kernel32.dll msctf.dll
  msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll
  rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
  user32.dll wldap32.dll ws2_32.dll
)
icon_sizes="16 24 32 48 64 128 256"

failures=0
report() {  # report <passed: 0|1> <description>
  if (($1)); then
    echo "ok - $2"
  else
    echo "not ok - $2"
    failures=$((failures + 1))
  fi
}

headers=$("$objdump" -p "$exe" 2>/dev/null)
resources=$(wrestool -l "$exe" 2>/dev/null)

check_format() {
  local magic
  magic=$(awk '$1 == "Magic" { print $2; exit }' <<<"$headers")
  [[ $("$objdump" -f "$exe" 2>/dev/null) == *"file format pei-x86-64"* && $magic == 020b ]]
  report $((!$?)) "PE32+ x86-64 image (magic ${magic:-none})"
}

check_subsystem() {
  local subsystem
  subsystem=$(awk '$1 == "Subsystem" { print $2; exit }' <<<"$headers")
  [[ $subsystem == 00000002 ]]
  report $((!$?)) "Windows GUI subsystem (subsystem ${subsystem:-none})"
}

check_icon() {
  local groups tmp sizes
  groups=$(grep -c 'type=group_icon' <<<"$resources")
  if ((groups != 1)); then
    report 0 "one icon group (found $groups)"
    return
  fi
  tmp=$(mktemp)
  wrestool -x -t14 -o "$tmp" "$exe" 2>/dev/null
  sizes=$(icotool -l "$tmp" 2>/dev/null |
    sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' |
    awk -F x '$1 == $2 { print $1 }' | sort -n | xargs)
  rm -f "$tmp"
  [[ $sizes == "$icon_sizes" ]]
  report $((!$?)) "icon group with sizes $icon_sizes (found: ${sizes:-none})"
}

# Exactly one manifest resource, type 24 id 1 (the one Windows reads for an
# executable), naming the execution level asInvoker and Windows 10/11 as a
# supported system. Without an embedded manifest Windows would honour a
# Brandmauer-Posten.exe.manifest (and a .local redirection) beside the .exe.
check_manifest() {
  local manifests tmp found
  manifests=$(grep -c -- '--type=24 ' <<<"$resources")
  if ((manifests != 1)) || ! grep -q -- '--type=24 --name=1 ' <<<"$resources"; then
    report 0 "one manifest resource, type 24 id 1 (found $manifests)"
    return
  fi
  report 1 "one manifest resource, type 24 id 1"
  tmp=$(mktemp)
  wrestool -x --raw -t24 -n1 -o "$tmp" "$exe" 2>/dev/null
  found=$(python3 - "$tmp" <<'PY'
import sys
import xml.etree.ElementTree as ET
v1 = "{urn:schemas-microsoft-com:asm.v1}"
v3 = "{urn:schemas-microsoft-com:asm.v3}"
compat = "{urn:schemas-microsoft-com:compatibility.v1}"
try:
    root = ET.parse(sys.argv[1]).getroot()
except Exception as e:
    print("unreadable", "-"); sys.exit()
if root.tag != v1 + "assembly":
    print("not-an-assembly", "-"); sys.exit()
levels = [e.get("level") for e in root.iter(v3 + "requestedExecutionLevel")]
ui = [e.get("uiAccess", "false") for e in root.iter(v3 + "requestedExecutionLevel")]
level = levels[0] if len(levels) == 1 and ui == ["false"] else "|".join(map(str, levels)) or "none"
oses = sorted(e.get("Id", "").lower() for e in root.iter(compat + "supportedOS"))
print(level, ",".join(oses) or "none")
PY
  )
  rm -f "$tmp"
  read -r level oses <<<"$found"
  [[ $level == asInvoker ]]
  report $((!$?)) "manifest execution level asInvoker, no uiAccess (found ${level:-none})"
  [[ ,$oses, == *",{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a},"* ]]
  report $((!$?)) "manifest names Windows 10 and 11 as supported (found ${oses:-none})"
}

dll_allowed() {
  local dll=$1 pattern
  shopt -s nocasematch
  for pattern in "${allowed_dlls[@]}"; do
    if [[ $dll == "$pattern" ]]; then
      shopt -u nocasematch
      return 0
    fi
  done
  shopt -u nocasematch
  return 1
}

check_imports() {
  local dlls dll foreign=()
  dlls=$(awk '$1 == "DLL" && $2 == "Name:" { print $3 }' <<<"$headers" | sort -u)
  if [[ -z $dlls ]]; then
    report 0 "imports only KnownDLLs (no import table found)"
    return
  fi
  for dll in $dlls; do
    dll_allowed "$dll" || foreign+=("$dll")
  done
  if ((${#foreign[@]})); then
    report 0 "imports only KnownDLLs (not allowed: ${foreign[*]})"
  else
    report 1 "imports only KnownDLLs ($(xargs <<<"$dlls"))"
  fi
}

# The COFF header's TimeDateStamp is 0 (the linker's --no-insert-timestamp),
# and the optional header's CheckSum is the one computed from the file's own
# bytes: nothing in the header depends on when or where the build ran.
check_reproducible_header() {
  local found
  found=$(python3 - "$exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
stamp = struct.unpack_from("<I", data, pe + 8)[0]
at = pe + 24 + 64  # CheckSum in the optional header
stored = struct.unpack_from("<I", data, at)[0]
body = data[:at] + b"\0\0\0\0" + data[at + 4:]
if len(body) % 2:
    body += b"\0"
total = 0
for (word,) in struct.iter_unpack("<H", body):
    total += word
    total = (total & 0xFFFF) + (total >> 16)
computed = total + len(data)
print(f"{stamp} {stored:08x} {computed:08x}")
PY
  )
  read -r stamp stored computed <<<"$found"
  [[ $stamp == 0 ]]
  report $((!$?)) "no link time stamp (TimeDateStamp ${stamp:-unreadable})"
  [[ -n $stored && $stored == "$computed" ]]
  report $((!$?)) \
    "checksum derived from the file alone (stored ${stored:-none}, computed ${computed:-none})"
}

check_format
check_subsystem
check_icon
check_manifest
check_imports
check_reproducible_header

((failures == 0)) || exit 1
