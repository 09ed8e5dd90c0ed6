# TamrelShortCutUpdate, requirement: prints True when at least one of the eight models
# is installed for the machine, False otherwise.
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

$found = $false
try {
    $machine = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
    foreach ($model in $models) {
        if ($null -ne $machine.OpenSubKey("SOFTWARE\Orvex\InstalledProducts\$($model.Guid)")) {
            $found = $true
        }
    }
} catch {
    $found = $false
}
$found
exit 0
