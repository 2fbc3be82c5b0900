# NetSecurity of the simulated machine, for the test engine's $PSHOME/Modules.
# The rules are those of rules.json in the state folder (BMP_SIM_STATE), the
# firewall that the netsh stand-in changes: [{"name", "program", "enabled",
# ...}]. A rule with an empty program has no application filter.
Set-StrictMode -Version 3

enum Enabled { True = 1; False = 2 }

function Read-SimRules {
  $file = [IO.Path]::Combine($env:BMP_SIM_STATE, 'rules.json')
  if (-not [IO.File]::Exists($file)) { return ,@() }
  return ,@([IO.File]::ReadAllText($file) | ConvertFrom-Json)
}

function Get-NetFirewallRule {
  [CmdletBinding()]
  param([Parameter(Mandatory)][string[]]$DisplayName)

  $rules = Read-SimRules
  foreach ($name in $DisplayName) {
    $pattern = [Management.Automation.WildcardPattern]::Get($name, 'IgnoreCase')
    $found = 0
    for ($i = 0; $i -lt $rules.Count; $i++) {
      $rule = $rules[$i]
      if (-not $pattern.IsMatch([string]$rule.name)) { continue }
      $found++
      [pscustomobject]@{
        PSTypeName  = 'Microsoft.Management.Infrastructure.CimInstance#root/standardcimv2/MSFT_NetFirewallRule'
        Name        = '{sim-rule-' + $i + '}'
        DisplayName = [string]$rule.name
        Enabled     = if ($rule.enabled) { [Enabled]::True } else { [Enabled]::False }
        Direction   = if ($rule.dir -eq 'in') { 'Inbound' } else { 'Outbound' }
        Action      = if ($rule.action -eq 'allow') { 'Allow' } else { 'Block' }
      }
    }
    if ($found -eq 0 -and -not [Management.Automation.WildcardPattern]::ContainsWildcardCharacters($name)) {
      $PSCmdlet.WriteError([Management.Automation.ErrorRecord]::new(
          [Exception]::new("No MSFT_NetFirewallRule objects found with property 'DisplayName' equal to '$name'.  Verify the value of the property and retry."),
          'CmdletizationQuery_NotFound_DisplayName,Get-NetFirewallRule', 'ObjectNotFound', $name))
    }
  }
}

function Get-NetFirewallApplicationFilter {
  [CmdletBinding()]
  param([Parameter(Mandatory, ValueFromPipeline)][psobject]$AssociatedNetFirewallRule)

  begin { $rules = Read-SimRules }
  process {
    if ($AssociatedNetFirewallRule.Name -notmatch '^\{sim-rule-(\d+)\}$') {
      throw 'Get-NetFirewallApplicationFilter takes a rule of Get-NetFirewallRule'
    }
    $rule = $rules[[int]$Matches[1]]
    if ([string]$rule.program -ne '') {
      [pscustomobject]@{
        PSTypeName = 'Microsoft.Management.Infrastructure.CimInstance#root/standardcimv2/MSFT_NetApplicationFilter'
        InstanceID = $AssociatedNetFirewallRule.Name
        Program    = [string]$rule.program
        Package    = $null
      }
    }
  }
}

Export-ModuleMember -Function Get-NetFirewallRule, Get-NetFirewallApplicationFilter
