#include "windows/scripts.h"

#include <array>

#include "core/rule_naming.h"

namespace windows {

const std::string_view kAdminScript =
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]"
    "::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)";

// Both read scripts run as administrator. They take their commands only from
// the system's own modules under $PSHOME: with autoloading on, PowerShell
// would load the first module of a name on the module path, and the user's
// own module folder comes first. A module that cannot be imported, and a
// listing that fails outright, end the script with an error; the error
// preference silences only the non-terminating errors of single commands
// (such as "no objects found").
const std::string_view kScanScript = R"PS(
$ErrorActionPreference='SilentlyContinue'
$PSModuleAutoLoadingPreference='None'
foreach($m in 'Microsoft.PowerShell.Management','Microsoft.PowerShell.Utility','NetTCPIP'){
  Import-Module -Name "$PSHOME\Modules\$m" -ErrorAction Stop
}
$procs=@{}
foreach($p in (Get-Process)){ $procs[[int]$p.Id]=$p }
$cache=@{}
$out=New-Object System.Collections.ArrayList
try{ $conns=@(Get-NetTCPConnection -State Established) }catch{ $ErrorActionPreference='Stop'; throw }
foreach($c in $conns){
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

const std::string_view kRulesScript = [] {
  static const std::string text = R"PS(
$ErrorActionPreference='SilentlyContinue'
$PSModuleAutoLoadingPreference='None'
foreach($m in 'Microsoft.PowerShell.Utility','NetSecurity'){
  Import-Module -Name "$PSHOME\Modules\$m" -ErrorAction Stop
}
$o=New-Object System.Collections.ArrayList
try{ $rules=@(Get-NetFirewallRule -DisplayName ')PS" +
                                  psQuote(core::ruleStem) +
                                  R"PS(*') }catch{ $ErrorActionPreference='Stop'; throw }
foreach($r in $rules){
  $f=$r | Get-NetFirewallApplicationFilter
  $row=[pscustomobject]@{
    name=[string]$r.DisplayName; path=[string]$f.Program
    enabled=([string]$r.Enabled -eq 'True')
  }
  [void]$o.Add($row)
}
ConvertTo-Json -InputObject @($o) -Compress
)PS";
  return std::string_view(text);
}();

std::string psQuote(std::string_view text) {
  // PowerShell ends a single-quoted string at any of these five marks, and
  // reads two marks in a row as one literal mark.
  static constexpr std::array<std::string_view, 5> kQuotes = {"'", "\xE2\x80\x98", "\xE2\x80\x99",
                                                              "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    for (std::string_view q : kQuotes) {
      if (text.substr(i).starts_with(q)) {
        out += q;  // the doubling; the mark itself follows below
        len = q.size();
        break;
      }
    }
    out += text.substr(i, len);
    i += len;
  }
  return out;
}

std::string literalPattern(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  size_t wrap = std::string_view::npos;  // the last ASCII letter or digit
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) wrap = i;
  }
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (i == wrap) {
      out += '[';
      out += c;
      out += ']';
    } else {
      if (c == '`' || c == '[' || c == ']' || c == '*' || c == '?') out += '`';
      out += c;
    }
  }
  return out;
}

std::string relaunchScript(std::string_view exePath) {
  return "\ntry { $PSModuleAutoLoadingPreference='None'; Import-Module -Name "
         "\"$PSHOME\\Modules\\Microsoft.PowerShell.Management\" -ErrorAction Stop\n"
         "Start-Process -FilePath '" +
         psQuote(literalPattern(exePath)) +
         "' -ArgumentList '-elevated' -Verb RunAs -ErrorAction Stop } catch { exit 1 }\n";
}

}  // namespace windows
