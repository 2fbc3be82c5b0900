# NetTCPIP of the simulated machine, for the test engine's $PSHOME/Modules.
# Get-NetTCPConnection lists tcp.json of the state folder (BMP_SIM_STATE):
# [{"OwningProcess", "RemoteAddress", "RemotePort", "State"}], shaped as
# Windows returns the connections. With the file tcp-failure present, the
# command fails as it does when the system's CIM provider fails, with that
# file's text as the message.
Set-StrictMode -Version 3

enum State {
  Closed = 1; Listen = 2; SynSent = 3; SynReceived = 4; Established = 5; FinWait1 = 6
  FinWait2 = 7; CloseWait = 8; Closing = 9; LastAck = 10; TimeWait = 11; DeleteTCB = 12
  Bound = 100
}

function Get-NetTCPConnection {
  [CmdletBinding()]
  param([State[]]$State)

  $folder = $env:BMP_SIM_STATE
  $failure = [IO.Path]::Combine($folder, 'tcp-failure')
  if ([IO.File]::Exists($failure)) {
    $PSCmdlet.ThrowTerminatingError([Management.Automation.ErrorRecord]::new(
        [InvalidOperationException]::new([IO.File]::ReadAllText($failure)),
        'HRESULT 0x80041013,Get-NetTCPConnection', 'NotSpecified', $null))
  }
  $file = [IO.Path]::Combine($folder, 'tcp.json')
  $rows = if ([IO.File]::Exists($file)) { [IO.File]::ReadAllText($file) | ConvertFrom-Json } else { @() }
  $found = 0
  foreach ($row in $rows) {
    $rowState = [State]$row.State
    if ($State -and $State -notcontains $rowState) { continue }
    $found++
    [pscustomobject]@{
      PSTypeName    = 'Microsoft.Management.Infrastructure.CimInstance#ROOT/StandardCimv2/MSFT_NetTCPConnection'
      LocalAddress  = '192.168.1.20'
      LocalPort     = [uint16]50000
      RemoteAddress = [string]$row.RemoteAddress
      RemotePort    = [uint16]$row.RemotePort
      State         = $rowState
      OwningProcess = [uint32]$row.OwningProcess
    }
  }
  if ($found -eq 0 -and $State) {
    # What the CIM query says when nothing matches its filter.
    $PSCmdlet.WriteError([Management.Automation.ErrorRecord]::new(
        [Exception]::new('No matching MSFT_NetTCPConnection objects found by CIM query for instances of the ROOT/StandardCimv2/MSFT_NetTCPConnection class on the  CIM server: SELECT * FROM MSFT_NetTCPConnection  WHERE ((State = ' + [int]$State[0] + ')). Verify query parameters and retry.'),
        'CmdletizationQuery_NotFound,Get-NetTCPConnection', 'ObjectNotFound', $null))
  }
}

Export-ModuleMember -Function Get-NetTCPConnection
