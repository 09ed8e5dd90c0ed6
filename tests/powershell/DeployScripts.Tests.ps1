# deploy/'s scripts, run as Intune and Configuration Manager run them, in Full and in
# Constrained Language Mode, against the registry of a Wine prefix in which the real
# tool ran: each state is made by the tool where it can make it. The scripts' reg.exe is
# Wine's own, reading that prefix (check_deploy_scripts.sh stands it in for
# $env:SystemRoot\System32\reg.exe). What the scripts answer is held to what the tool
# then does: Detect.ps1 says done exactly when the next /AllUsers run patches nothing,
# and DetectRollback.ps1 says rolled back exactly when the next /Undo undoes nothing.

BeforeDiscovery {
    $modes = @('FullLanguage', 'ConstrainedLanguage')
    $scripts = @('Requirement', 'Detect', 'DetectRollback', 'Report')
    $patchRun = 'HKLM\SOFTWARE\Orvex\InstalledProducts\{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}\PatchRun'
    # One state of a machine: how it is made, what each script answers there (Detect and
    # DetectRollback: whether they print their line; Report: a pattern), and whether the
    # rules against the next /AllUsers and /Undo hold there.
    $states = @(
        @{ Name = 'NothingInstalled'; Make = {}; Requirement = 'False'; Detect = $false
           Rollback = $true; Report = 'no /AllUsers or /Undo run recorded'; Applicable = $false }
        @{ Name = 'InstalledNotPatched'; Make = { Install-Model -ForUser }; Requirement = 'True'
           Detect = $false; Rollback = $true; Report = 'no /AllUsers or /Undo run recorded' }
        @{ Name = 'InstalledAndPatched'; Make = { Install-Model -ForUser; Invoke-Tool '/AllUsers' 0 }
           Requirement = 'True'; Detect = $true; Rollback = $false; Report = '/AllUsers, .*, exit 0, 0 problem' }
        @{ Name = 'SaveRefused'; Make = {
                Install-Model -ForUser
                Set-Content -LiteralPath (Get-LinuxPath $desktopLink) -Value 'not a shell link'
                Invoke-Tool '/AllUsers' 4 }
           Requirement = 'True'; Detect = $false; Rollback = $false; Report = 'exit 4, 2 problem\(s\), first: !! ShortCut Not Found' }
        @{ Name = 'SetUpForNoUserFresh'; Make = { Install-Model; Invoke-Tool '/AllUsers' 1 }
           Requirement = 'True'; Detect = $true; Rollback = $true; Report = 'exit 1, 0 problem' }
        @{ Name = 'SetUpForNoUserFreshHeldByALoadedHive'; Make = {
                Install-Model; Invoke-Tool '/AllUsers' 1; Add-Key "HKCU\Software\Orvex\$model" }
           Requirement = 'True'; Detect = $false; Rollback = $true; Report = 'exit 1, 0 problem' }
        @{ Name = 'SetUpForNoUserStale'; Make = {
                Install-Model; Invoke-Tool '/AllUsers' 1
                Set-Value $lastRun 'Finished' REG_SZ '2000-01-01T00:00:00Z' }
           Requirement = 'True'; Detect = $false; Rollback = $true; Report = 'finished 2000-01-01T00:00:00Z'
           Stale = $true }
        @{ Name = 'SetUpForNoUserStaleHeldByALoadedHive'; Make = {
                Install-Model; Invoke-Tool '/AllUsers' 1
                Set-Value $lastRun 'Finished' REG_SZ '2000-01-01T00:00:00Z'
                Add-Key "HKCU\Software\Orvex\$model" }
           Requirement = 'True'; Detect = $false; Rollback = $true; Report = 'finished 2000-01-01T00:00:00Z' }
        @{ Name = 'SetUpForNoUserFinishedInTheFuture'; Make = {
                Install-Model; Invoke-Tool '/AllUsers' 1
                Set-Value $lastRun 'Finished' REG_SZ '2999-01-01T00:00:00Z' }
           Requirement = 'True'; Detect = $false; Rollback = $true; Report = 'finished 2999-01-01T00:00:00Z'
           Stale = $true }
        @{ Name = 'PartlyPatched'; Make = {
                Install-Model -ForUser; Invoke-Tool '/AllUsers' 0; Remove-Value $patchRun 'HISTORY' }
           Requirement = 'True'; Detect = $false; Rollback = $false; Report = 'exit 0, 0 problem' }
        @{ Name = 'AfterUndo'; Make = {
                Install-Model -ForUser; Invoke-Tool '/AllUsers' 0; Invoke-Tool '/Undo' 0 }
           Requirement = 'True'; Detect = $false; Rollback = $true; Report = '/Undo, .*, exit 0, 0 problem' }
    )
    # The tool's own table of HISTORY's encodings (RegistryState's PatchFlag tests): the
    # bytes reg.exe writes for each, and whether the tool reads the model as patched.
    $encodings = @(
        @{ Name = 'PatchRunKeyWithoutValue'; Type = $null; Data = $null; Flagged = $false }
        @{ Name = 'DwordZero'; Type = 'REG_DWORD'; Data = '0'; Flagged = $false }
        @{ Name = 'DwordOne'; Type = 'REG_DWORD'; Data = '1'; Flagged = $true }
        @{ Name = 'OneCharacterString'; Type = 'REG_SZ'; Data = '1'; Flagged = $true }
        @{ Name = 'TwoBytesFillTheLowBytes'; Type = 'REG_BINARY'; Data = '0201'; Flagged = $true }
        @{ Name = 'EmptyValue'; Type = 'REG_BINARY'; Data = ''; Flagged = $false }
        @{ Name = 'SixBytesOfBinary'; Type = 'REG_BINARY'; Data = '090909090909'; Flagged = $false }
        @{ Name = 'MoreThanFourBytes'; Type = 'REG_QWORD'; Data = '1'; Flagged = $false }
    )
    foreach ($encoding in $encodings) {
        $type = $encoding.Type
        $data = $encoding.Data
        $make = if ($null -eq $type) {
            { Install-Model -ForUser; Add-Key $patchRun }
        } else {
            [scriptblock]::Create("Install-Model -ForUser; Set-Value '$patchRun' HISTORY $type '$data'")
        }
        $states += @{ Name = "History$($encoding.Name)"; Make = $make; Requirement = 'True'
            Detect = $encoding.Flagged; Rollback = -not $encoding.Flagged
            Report = 'no /AllUsers or /Undo run recorded' }
    }
    # Wine only: its reg.exe prints a REG_DWORD of any length as the first four bytes, so
    # the scripts read eight bytes that the tool counts as no flag as a flag, and call
    # the machine done while the next run patches. The tool never writes such a value;
    # what Windows' reg.exe prints for it is for the pilot to show.
    $states += @{ Name = 'HistoryDwordOfEightBytesWineOnly'; Requirement = 'True'
        Make = { Install-Model -ForUser; Import-Registry "[$patchRun]" '"HISTORY"=hex(4):01,00,00,00,00,00,00,00' }
        Detect = $true; Rollback = $false; Report = 'no /AllUsers or /Undo run recorded'
        ReadOtherwiseThanTheTool = $true }
    $states += @{ Name = 'RegistryNotReadable'; Make = { Install-Model -ForUser }; Broken = $true
        Requirement = $null; Detect = $null; Rollback = $null; Report = 'LastRun could not be read' }
}

BeforeAll {
    # What the states' scripts name when they run.
    $model = 'Orvex Scriva 2210 series'
    $patchRun = 'HKLM\SOFTWARE\Orvex\InstalledProducts\{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}\PatchRun'
    $lastRun = 'HKLM\SOFTWARE\TamrelShortCutUpdate\LastRun'
    $desktopLink = "C:\users\Public\Desktop\$model.lnk"
    $groupLink = "C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Orvex\$model\$model.lnk"
    $deploy = Join-Path $env:TAMREL_ROOT 'deploy'

    function Invoke-Wine {
        $output = & $env:TAMREL_WINE_RUN @args 2>&1
        return $LASTEXITCODE
    }

    function Get-LinuxPath([string] $windowsPath) {
        return Join-Path $env:WINEPREFIX ('drive_c' + $windowsPath.Substring(2).Replace('\', '/'))
    }

    function Add-Key([string] $key) {
        Invoke-Wine reg.exe add $key /f /reg:64 | Should -Be 0
    }

    function Set-Value([string] $key, [string] $name, [string] $type, [string] $data) {
        Invoke-Wine reg.exe add $key /v $name /t $type /d $data /f /reg:64 | Should -Be 0
    }

    function Remove-Value([string] $key, [string] $name) {
        Invoke-Wine reg.exe delete $key /v $name /f /reg:64 | Should -Be 0
    }

    # Writes what reg.exe cannot, through regedit's import of a .reg file.
    function Import-Registry([string] $key, [string] $value) {
        $file = Join-Path $env:WINEPREFIX 'drive_c/tamrel-import.reg'
        $key = $key.Replace('HKLM\', 'HKEY_LOCAL_MACHINE\')
        Set-Content -LiteralPath $file -Value @('REGEDIT4', '', $key, $value) -Encoding ascii
        Invoke-Wine regedit.exe /s 'C:\tamrel-import.reg' | Should -Be 0
        Remove-Item -LiteralPath $file
    }

    function Install-Model([switch] $ForUser) {
        Add-Key "HKLM\SOFTWARE\Orvex\InstalledProducts\{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}"
        if ($ForUser) { Add-Key "HKCU\Software\Orvex\$model" }
        foreach ($link in $desktopLink, $groupLink) {
            Invoke-Wine (Join-Path $env:TAMREL_BUILD 'lnktool.exe') create $link '/tray' | Should -Be 0
        }
    }

    # Runs the tool; with an expected exit code, checks it.
    function Invoke-Tool([string] $switches, $expected = $null) {
        $exitCode = Invoke-Wine (Join-Path $env:TAMREL_BUILD 'TamrelShortCutUpdate.exe') $switches
        if ($null -ne $expected) { $exitCode | Should -Be $expected }
        return $exitCode
    }

    # The tool's log of its last run, read as text: Wine's temporary folder of the user.
    function Get-ToolLog {
        $temp = Join-Path $env:WINEPREFIX 'drive_c/users' | Get-ChildItem -Directory |
            ForEach-Object { Join-Path $_.FullName 'Temp/TamrelShortCutUpdate.txt' } |
            Where-Object { Test-Path -LiteralPath $_ } | Select-Object -First 1
        return [IO.File]::ReadAllText($temp, [Text.Encoding]::Unicode)
    }

    function Reset-Machine {
        foreach ($key in 'HKLM\SOFTWARE\Orvex', 'HKLM\SOFTWARE\TamrelShortCutUpdate', 'HKCU\Software\Orvex') {
            $null = Invoke-Wine reg.exe delete $key /f /reg:64
        }
        foreach ($path in $desktopLink, "C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Orvex") {
            Remove-Item -LiteralPath (Get-LinuxPath $path) -Recurse -Force -ErrorAction SilentlyContinue
        }
    }

    # A detection script's answer: detected ($true: its one line), not detected ($false:
    # nothing printed), or, where the registry cannot be read ($null), a failure of the
    # script, which both tools tell from an answer: exit 1, a reason on standard error.
    function Assert-Detection($answer, $detected) {
        if ($null -eq $detected) {
            $answer.Exit | Should -Be 1
            $answer.Err | Should -Not -BeNullOrEmpty
            $answer.Out | Should -BeNullOrEmpty
            return
        }
        $answer.Exit | Should -Be 0
        $answer.Err | Should -BeNullOrEmpty
        $answer.Out.Count | Should -Be ([int] $detected)
    }

    # Runs one script of deploy/ as the tools run it, in a runspace of its own in the
    # language mode given (never in Pester's own): its standard output, what it wrote to
    # standard error, and its exit code.
    function Invoke-DeployScript([string] $name, [string] $mode) {
        $state = [initialsessionstate]::CreateDefault2()
        $state.LanguageMode = $mode
        $runspace = [runspacefactory]::CreateRunspace($state)
        $runspace.Open()
        try {
            $shell = [powershell]::Create()
            $shell.Runspace = $runspace
            $path = Join-Path $deploy "$name.ps1"
            $null = $shell.AddScript("`$ExecutionContext.SessionState.LanguageMode; & '$path'; `$LASTEXITCODE")
            $output = @($shell.Invoke() | ForEach-Object { "$_" })
            $printed = if ($output.Count -gt 2) { $output[1..($output.Count - 2)] } else { @() }
            return @{
                Mode = $output[0]
                Out = @($printed | Where-Object { $_ -ne '' })
                Err = @($shell.Streams.Error | ForEach-Object { "$_" })
                Exit = [int] $output[-1]
            }
        } finally {
            $runspace.Dispose()
        }
    }
}

Describe '<Name>' -ForEach $states {
    BeforeAll {
        Reset-Machine
        & $Make
        $systemRoot = $env:SystemRoot
        if ($Broken) { $env:SystemRoot = $env:TAMREL_BROKEN_SYSTEMROOT }
        $answers = @{}
        foreach ($mode in 'FullLanguage', 'ConstrainedLanguage') {
            foreach ($script in 'Requirement', 'Detect', 'DetectRollback', 'Report') {
                $answers["$script $mode"] = Invoke-DeployScript $script $mode
            }
        }
        $env:SystemRoot = $systemRoot
        # What each script answered, beside Pester's results, for a report of the run.
        foreach ($key in $answers.Keys) {
            $answer = $answers[$key]
            $line = @{ State = $Name; Script = $key; Exit = $answer.Exit
                Out = ($answer.Out -join ' / '); Err = ($answer.Err.Count -gt 0) }
            Add-Content -LiteralPath $env:TAMREL_SCRIPT_ANSWERS -Value ($line | ConvertTo-Json -Compress)
        }
    }

    Context '<_>' -ForEach @('FullLanguage', 'ConstrainedLanguage') {
        BeforeAll { $mode = $_ }

        It 'runs in its language mode' {
            $answers["Detect $mode"].Mode | Should -Be $mode
        }

        It 'Requirement' {
            $answer = $answers["Requirement $mode"]
            if ($null -eq $Requirement) {
                $answer.Exit | Should -Be 1
                $answer.Err | Should -Not -BeNullOrEmpty
            } else {
                $answer.Exit | Should -Be 0
                $answer.Err | Should -BeNullOrEmpty
                $answer.Out | Should -Be @($Requirement)
            }
        }

        It 'Detect' {
            Assert-Detection $answers["Detect $mode"] $Detect
        }

        It 'DetectRollback' {
            Assert-Detection $answers["DetectRollback $mode"] $Rollback
        }

        It 'Report' {
            $answer = $answers["Report $mode"]
            $answer.Exit | Should -Be 0
            $answer.Out.Count | Should -Be 1
            $answer.Out[0] | Should -Match $Report
        }
    }

    # A stale NotSetUpModels is pending by design: the run it brings patches nothing and
    # refreshes LastRun, after which the machine is detected.
    It 'Detect answers as the next /AllUsers run acts' -Skip:($Applicable -eq $false -or $Broken) {
        $exitCode = Invoke-Tool '/AllUsers'
        if ($Stale) {
            $exitCode | Should -Be 1
            (Invoke-DeployScript 'Detect' 'ConstrainedLanguage').Out.Count | Should -Be 1
        } elseif ($ReadOtherwiseThanTheTool) {
            $exitCode | Should -Be 0 -Because 'the tool reads no flag there, and patches'
        } else {
            ($exitCode -eq 1) | Should -Be $Detect -Because "the next run exited $exitCode"
        }
    }

    It 'DetectRollback answers as the next /Undo acts' -Skip:($Broken -eq $true -or $ReadOtherwiseThanTheTool -eq $true) {
        Reset-Machine
        & $Make
        $null = Invoke-Tool '/Undo'
        (Get-ToolLog) -match 'Undoing Printer' | Should -Be (-not $Rollback)
    }
}
