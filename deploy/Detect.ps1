# TamrelShortCutUpdate, install detection: prints one line, and only then, when the
# patch is installed on this machine: at least one of the eight models is installed for
# the machine, and each installed model is either flagged, or was found set up in no user
# profile by the last complete /AllUsers search (LastRun\NotSetUpModels) and is held by no
# user hive loaded now (a user who sets the model up later makes the machine pending
# again while signed in, and the tool runs again).
# Windows PowerShell 5.1. Opens the 64-bit registry view itself, so it reads what the
# tool reads from a 32-bit or a 64-bit host. Always exits 0 and writes nothing to
# standard error: Intune and Configuration Manager take either as a failure of the script.
# The model table is the tool's own; a test of the project fails when they differ.
$ErrorActionPreference = 'SilentlyContinue'
$models = @(
    @{ Name = 'Orvex Velora 1050 series'; Guid = '{4F1A7C22-93D0-4B6E-8A15-2C7E90B3D461}' }
    @{ Name = 'Orvex Velora 1070 series'; Guid = '{A83E5D10-6F2B-4C97-B0E4-71D9C2A85F3B}' }
    @{ Name = 'Orvex Scriva 2210 series'; Guid = '{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}' }
    @{ Name = 'Orvex Scriva 2230 series'; Guid = '{7E2D0A95-3B1C-46F8-8D62-95A7C0E41B7D}' }
    @{ Name = 'Orvex Candor 7740 series'; Guid = '{C5F83B61-0A4E-4D29-B7C1-3E6D8F902A54}' }
    @{ Name = 'Orvex Scriva 3080 series'; Guid = '{2B94E0D7-71A3-4C5E-9F08-D6B2A1C7E345}' }
    @{ Name = 'Orvex Scriva 6150 series'; Guid = '{90A1C6F3-5E7B-4820-A3D9-0B4F7E2C6D18}' }
    @{ Name = 'Orvex Scriva 4300 series'; Guid = '{E6370B2C-A94F-41D5-8E3A-7C28D90F4B62}' }
)

# The patch flag as the tool reads it: HISTORY holds at most 4 bytes, of any type, and not
# all of them are zero. .NET gives a value by its type, not its bytes, so the bytes are
# rebuilt from the type as the registry stores it: a REG_SZ of n characters is 2n + 2
# bytes, its zero included; a REG_MULTI_SZ is each string with its zero, then one more.
function Test-PatchFlag([Microsoft.Win32.RegistryKey] $patchRun) {
    if ($null -eq $patchRun -or $patchRun.GetValueNames() -notcontains 'HISTORY') {
        return $false
    }
    $value = $patchRun.GetValue('HISTORY', $null,
        [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
    $kind = $patchRun.GetValueKind('HISTORY')
    if ($kind -eq [Microsoft.Win32.RegistryValueKind]::DWord) {
        $bytes = [BitConverter]::GetBytes([int32] $value)
    } elseif ($kind -eq [Microsoft.Win32.RegistryValueKind]::QWord) {
        $bytes = [BitConverter]::GetBytes([int64] $value)
    } elseif ($kind -eq [Microsoft.Win32.RegistryValueKind]::String -or
              $kind -eq [Microsoft.Win32.RegistryValueKind]::ExpandString) {
        $bytes = [Text.Encoding]::Unicode.GetBytes([string] $value + [char] 0)
    } elseif ($kind -eq [Microsoft.Win32.RegistryValueKind]::MultiString) {
        $text = ''
        foreach ($line in $value) { $text += $line + [char] 0 }
        $bytes = [Text.Encoding]::Unicode.GetBytes($text + [char] 0)
    } else {
        $bytes = [byte[]] $value
    }
    if ($null -eq $bytes -or $bytes.Length -gt 4) {
        return $false
    }
    foreach ($byte in $bytes) {
        if ($byte -ne 0) { return $true }
    }
    return $false
}

# True when a hive loaded under HKEY_USERS (a signed-in user, a service) holds the
# model's per-user key.
function Test-SetUpInLoadedHive([Microsoft.Win32.RegistryKey] $users, [string] $name) {
    foreach ($hive in $users.GetSubKeyNames()) {
        $key = $users.OpenSubKey("$hive\Software\Orvex\$name")
        if ($null -ne $key) {
            $key.Close()
            return $true
        }
    }
    return $false
}

$installed = 0
$pending = 0
try {
    $machine = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
    $users = [Microsoft.Win32.RegistryKey]::OpenBaseKey('Users', 'Registry64')
    $notSetUp = @()
    $lastRun = $machine.OpenSubKey('SOFTWARE\TamrelShortCutUpdate\LastRun')
    if ($null -ne $lastRun) {
        $notSetUp = @($lastRun.GetValue('NotSetUpModels', @()))
    }
    foreach ($model in $models) {
        $product = $machine.OpenSubKey("SOFTWARE\Orvex\InstalledProducts\$($model.Guid)")
        if ($null -eq $product) { continue }
        $installed++
        if (Test-PatchFlag $product.OpenSubKey('PatchRun')) { continue }
        if ($notSetUp -contains $model.Guid -and
            -not (Test-SetUpInLoadedHive $users $model.Name)) { continue }
        $pending++
    }
} catch {
    $pending++
}
if ($installed -gt 0 -and $pending -eq 0) {
    "TamrelShortCutUpdate installed: $installed model(s) patched or set up for no user"
}
exit 0
