/*
 * Holds the PowerShell text for the rights check and the two listings, and builds the relaunch
 * script around a path. Each listing collects its rows in a list and converts them once at the
 * end, so its output is a single JSON text. A path reaches a script only through psQuote, which
 * keeps it inside its single quotes.
 */
#include "platform/scripts.h"

#include <array>

namespace platform {

const std::string_view kAdminScript =
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]"
    "::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)";

// $procs is one snapshot of the processes by id, and $cache keeps one entry per id, so ten
// connections of one browser read its properties once. The list goes in through -InputObject and
// not the pipeline, which would unroll it and turn a single row into a bare object.
const std::string_view kScanScript = R"PS(
$ErrorActionPreference='SilentlyContinue'
$procs=@{}
foreach($p in (Get-Process)){ $procs[[int]$p.Id]=$p }
$cache=@{}
$out=New-Object System.Collections.ArrayList
foreach($c in (Get-NetTCPConnection -State Established)){
  $id=[int]$c.OwningProcess
  if(-not $cache.ContainsKey($id)){
    $e=@{name='';path=$null;company=$null;desc=$null;window=$false}
    $p=$procs[$id]
    if($null -ne $p){
      $e.name=[string]$p.ProcessName
      try{ $e.path=$p.Path }catch{}
      try{ $e.company=$p.Company }catch{}
      try{ $e.desc=$p.Description }catch{}
      try{ $e.window=([int64]$p.MainWindowHandle -ne 0) }catch{}
    }
    $cache[$id]=$e
  }
  $e=$cache[$id]
  $row=[pscustomobject]@{
    procid=$id; name=$e.name; path=$e.path; company=$e.company; desc=$e.desc
    window=$e.window; remote=[string]$c.RemoteAddress; port=[int]$c.RemotePort
  }
  [void]$out.Add($row)
}
ConvertTo-Json -InputObject @($out) -Compress -Depth 3
)PS";

// Enabled is compared as text because it is an enumeration, not a boolean.
const std::string_view kRulesScript = R"PS(
$ErrorActionPreference='SilentlyContinue'
$o=New-Object System.Collections.ArrayList
foreach($r in (Get-NetFirewallRule -DisplayName 'TQ-Brandmauerposten*')){
  $f=$r | Get-NetFirewallApplicationFilter
  $row=[pscustomobject]@{
    name=[string]$r.DisplayName; path=[string]$f.Program
    enabled=([string]$r.Enabled -eq 'True')
  }
  [void]$o.Add($row)
}
ConvertTo-Json -InputObject @($o) -Compress
)PS";

std::string psQuote(std::string_view text) {
  // PowerShell ends a single-quoted string at any of these five marks, and
  // reads two marks in a row as one literal mark.
  static constexpr std::array<std::string_view, 5> kQuotes = {
      "'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    // Other text is copied byte by byte, which leaves UTF-8 whole: no mark can match in the middle
    // of a character.
    size_t len = 1;
    for (std::string_view q : kQuotes) {
      if (text.substr(i).starts_with(q)) {
        out += q;  // the doubling; the mark itself follows below
        // For U+2019 this is 3, so the copy below writes the whole mark again.
        len = q.size();
        break;
      }
    }
    out += text.substr(i, len);
    i += len;
  }
  return out;
}

std::string relaunchScript(std::string_view exePath) {
  // -ErrorAction Stop makes a failed start a terminating error; without it the catch, and so the
  // exit code 1, could be passed by.
  return "\ntry { Start-Process -FilePath '" + psQuote(exePath) +
         "' -ArgumentList '-elevated' -Verb RunAs -ErrorAction Stop } catch { exit 1 }\n";
}

}  // namespace platform
