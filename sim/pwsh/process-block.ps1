# Runs in the test engine before the program's script (sim/engine.h):
# Get-Process and Start-Process of the simulated machine. They are built
# into the engine and no module can replace them, but a function comes
# before a cmdlet of the same name. Errors are shown as Windows PowerShell
# shows them.
$ErrorView = 'NormalView'

# The processes of processes.json in the state folder: [{"Id", "ProcessName",
# "Path", "Company", "Description", "MainWindowHandle", "Unreadable": [names
# of properties that throw when read, as for a protected process]}]. Without
# the file, the engine's own Get-Process lists the real processes. (The
# objects carry no Process type name: its extended properties Path, Company
# and Description could not be replaced.)
function Get-Process {
  [CmdletBinding()]
  param()

  $file = [IO.Path]::Combine($env:BMP_SIM_STATE, 'processes.json')
  if (-not [IO.File]::Exists($file)) {
    Microsoft.PowerShell.Management\Get-Process
    return
  }
  foreach ($row in @([IO.File]::ReadAllText($file) | ConvertFrom-Json)) {
    $process = [pscustomobject]@{
      Id               = [int]$row.Id
      ProcessName      = [string]$row.ProcessName
      MainWindowHandle = [IntPtr][int64]$row.MainWindowHandle
    }
    $unreadable = @($row.PSObject.Properties['Unreadable'] | ForEach-Object { $_.Value })
    foreach ($name in 'Path', 'Company', 'Description') {
      $value = $row.$name
      $getter = if ($unreadable -contains $name) {
        { throw [ComponentModel.Win32Exception]::new(5, 'Access is denied') }
      } else {
        { $value }.GetNewClosure()
      }
      $process | Add-Member -MemberType ScriptProperty -Name $name -Value $getter
    }
    $process
  }
}

# Records what the real cmdlet would start, in start-process.jsonl:
# {"FilePath", "ArgumentList", "Verb", "WorkingDirectory", "Accepted"}.
# FilePath is resolved as the cmdlet resolves it: looked up as an application,
# else taken as it is; the working folder is the current location, resolved
# the same way. The elevation prompt is accepted when the state file
# elevation says accept; then the file goes to elevated-start for the
# stand-in to start. Declined, it fails as the cmdlet does.
function Start-Process {
  [CmdletBinding()]
  param(
    [Parameter(Mandatory, Position = 0)][string]$FilePath,
    [Parameter(Position = 1)][string[]]$ArgumentList,
    [string]$Verb,
    [string]$WorkingDirectory
  )

  $command = $ExecutionContext.InvokeCommand.GetCommand(
      $FilePath, [Management.Automation.CommandTypes]'Application, ExternalScript')
  $file = if ($command) { $command.Definition } else { $FilePath }
  $folder = if ($WorkingDirectory) { $WorkingDirectory } else {
    $ExecutionContext.SessionState.Path.CurrentFileSystemLocation.Path
  }
  $provider = $null
  $folder = @($ExecutionContext.SessionState.Path.GetResolvedProviderPathFromPSPath($folder, [ref]$provider))[0]

  $state = $env:BMP_SIM_STATE
  $elevation = [IO.Path]::Combine($state, 'elevation')
  $accepted = [IO.File]::Exists($elevation) -and [IO.File]::ReadAllText($elevation).Trim() -eq 'accept'
  # .NET's serializer: the script may have switched module autoloading off.
  $record = [Collections.Generic.Dictionary[string, object]]::new()
  $record['FilePath'] = $file
  $record['ArgumentList'] = [string[]]@($ArgumentList)
  $record['Verb'] = $Verb
  $record['WorkingDirectory'] = $folder
  $record['Accepted'] = $accepted
  [IO.File]::AppendAllText([IO.Path]::Combine($state, 'start-process.jsonl'),
      [Text.Json.JsonSerializer]::Serialize($record, $record.GetType(), [Text.Json.JsonSerializerOptions]$null) + "`n")

  $message = $null
  if (-not $accepted) {
    $message = 'This command cannot be run due to the error: The operation was canceled by the user.'
  } elseif (-not [IO.File]::Exists($file)) {
    $message = 'This command cannot be run due to the error: The system cannot find the file specified.'
  }
  if ($message) {
    $PSCmdlet.ThrowTerminatingError([Management.Automation.ErrorRecord]::new(
        [InvalidOperationException]::new($message),
        'InvalidOperationException,Microsoft.PowerShell.Commands.StartProcessCommand',
        'InvalidOperation', $null))
  }
  [IO.File]::WriteAllText([IO.Path]::Combine($state, 'elevated-start'), $file)
}
