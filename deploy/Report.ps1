# TamrelShortCutUpdate, report: prints one line of what the last /AllUsers or /Undo run
# on this machine did (HKLM\SOFTWARE\TamrelShortCutUpdate\LastRun): its version, when
# it finished (UTC), its exit code, how many problems it logged, and the first of them.
# For Intune Remediations as a detection script (its output shows per device) and for
# Configuration Manager's Run Script.
# Windows PowerShell 5.1. Opens the 64-bit registry view itself, so it reads what the
# tool reads from a 32-bit or a 64-bit host. Always exits 0 and writes nothing to
# standard error: Intune and Configuration Manager take either as a failure of the script.
$ErrorActionPreference = 'SilentlyContinue'

$line = 'TamrelShortCutUpdate: no /AllUsers or /Undo run recorded'
try {
    $machine = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
    $lastRun = $machine.OpenSubKey('SOFTWARE\TamrelShortCutUpdate\LastRun')
    if ($null -ne $lastRun) {
        $problems = @($lastRun.GetValue('Problems', @()))
        $fields = @($lastRun.GetValue('Version'), $lastRun.GetValue('Switches'),
            $lastRun.GetValue('Finished'), $lastRun.GetValue('ExitCode'), $problems.Count)
        $line = 'TamrelShortCutUpdate {0} {1}, finished {2}, exit {3}, {4} problem(s)' -f $fields
        if ($problems.Count -gt 0) {
            $line += ', first: ' + $problems[0]
        }
    }
} catch {
    $line = 'TamrelShortCutUpdate: LastRun could not be read'
}
$line
exit 0
