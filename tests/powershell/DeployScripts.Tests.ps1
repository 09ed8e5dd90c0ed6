# deploy/'s scripts, run as Intune and Configuration Manager run them, in Full and in
# Constrained Language Mode, against the registry of a Wine prefix in which the real
# tool ran: each state is made by the tool where it can make it. The scripts' reg.exe is
# Wine's own, reading that prefix (check_deploy_scripts.sh stands it in for
# $env:SystemRoot\System32\reg.exe). What the scripts answer is held to what the tool
# then does: Detect.ps1 says done exactly when the next /AllUsers run patches nothing,
# and DetectRollback.ps1 says rolled back exactly when the next /Undo undoes nothing.
# Some states also carry variants: what a cut run leaves, made on top of the state and
# taken back after, where the scripts run again but the tool does not.

BeforeDiscovery {
    $modes = @('FullLanguage', 'ConstrainedLanguage')
    # The machine cultures the scripts must answer in as they do in the default one:
    # calendars other than the Gregorian (Thai Buddhist, Hijri, Persian), a dot as the time
    # separator, and Turkish case rules (where "i" is not "I" in either case). The run
    # phase reads them from the environment.
    $cultures = @('th-TH', 'ar-SA', 'fa-IR', 'fi-FI', 'tr-TR')
    $env:TAMREL_SCRIPT_CULTURES = $cultures -join ' '
    $scripts = @('Requirement', 'Detect', 'DetectRollback', 'Report')
    $patchRun = 'HKLM\SOFTWARE\Orvex\InstalledProducts\{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}\PatchRun'
    # Variants of a state: what a cut run left, made on top of it (Make), and how it is
    # taken back (Undo, also after a Make cut short). The scripts that read what a variant
    # changes (Rerun: Detect alone looks at the shortcuts and at User Shell Folders; Detect
    # and Report read LastRun) run again there and answer as in the state itself, but for
    # the answers Differs names. PutBack names the shortcut the tool's next run must put
    # back under its name, after which Detect answers as in the state itself again.
    $waits = foreach ($place in 'Desktop', 'Group') {
        @{ Variant = "${place}ShortCutWaitsUnderItsBackupName"; Differs = @{ Detect = $false }
           Rerun = @('Detect'); PutBack = $place
           Make = [scriptblock]::Create("Move-ToBackup (Get-ShortCut $place)")
           Undo = [scriptblock]::Create("Restore-FromBackup (Get-ShortCut $place)") }
    }
    $leftover = @{ Variant = 'BackupLeftBesideTheShortCut'; Differs = @{}; Rerun = @('Detect')
        Make = { Copy-Item -LiteralPath (Get-LinuxPath $desktopLink) -Destination (Get-LinuxPath "$desktopLink.TamrelBackup") }
        Undo = { Remove-Item -LiteralPath (Get-LinuxPath "$desktopLink.TamrelBackup") -ErrorAction SilentlyContinue } }
    # The all-users desktop moved, as User Shell Folders records it, to a folder where a
    # shortcut waits under its backup name; the shortcut at the default folder is in place.
    $moved = @{ Variant = 'DesktopMovedToWhereAShortCutWaitsUnderItsBackupName'; Differs = @{ Detect = $false }
        Rerun = @('Detect')
        Make = {
            $folder = New-Item -ItemType Directory -Path (Join-Path $env:WINEPREFIX 'drive_c/ProgramData/TamrelMoved')
            Copy-Item -LiteralPath (Get-LinuxPath $desktopLink) -Destination (Join-Path $folder "$model.lnk.TamrelBackup")
            Set-Value $userShellFolders 'Common Desktop' REG_EXPAND_SZ '%ProgramData%\TamrelMoved' }
        Undo = {
            Set-Value $userShellFolders 'Common Desktop' REG_EXPAND_SZ '%PUBLIC%\Desktop'
            Remove-Item -LiteralPath (Join-Path $env:WINEPREFIX 'drive_c/ProgramData/TamrelMoved') -Recurse -ErrorAction SilentlyContinue } }
    # The tool's replacement of LastRun, cut between its two renames, leaves LastRun.Old
    # alone; cut before the old key's removal, LastRun.Old beside the new LastRun (here
    # with other values, which no script may read).
    $lastRunOld = @{ Variant = 'LastRunLeftAsLastRunOld'; Differs = @{}; Rerun = @('Detect', 'Report')
        Make = { Move-Key $lastRun "$lastRun.Old" }
        Undo = { if (-not (Test-Key $lastRun)) { Move-Key "$lastRun.Old" $lastRun } } }
    $lastRunOldBeside = @{ Variant = 'LastRunOldBesideLastRun'; Differs = @{}; Rerun = @('Detect', 'Report')
        Make = {
            Copy-Key $lastRun "$lastRun.Old"
            Set-Value "$lastRun.Old" 'Finished' REG_SZ '2000-01-01T00:00:00Z'
            Set-Value "$lastRun.Old" 'ExitCode' REG_DWORD '4'
            Set-Value "$lastRun.Old" 'Problems' REG_MULTI_SZ '!! Earlier Problem' }
        Undo = { $null = Invoke-Wine reg.exe delete "$lastRun.Old" /f /reg:64 } }
    # One state of a machine: how it is made, what each script answers there (Detect and
    # DetectRollback: whether they print their line; Report: a pattern), and whether the
    # rules against the next /AllUsers and /Undo hold there.
    $states = @(
        @{ Name = 'NothingInstalled'; Make = {}; Requirement = 'False'; Detect = $false
           Rollback = $true; Report = 'no /AllUsers or /Undo run recorded'; Applicable = $false }
        @{ Name = 'InstalledNotPatched'; Make = { Install-Model -ForUser }; Requirement = 'True'
           Detect = $false; Rollback = $true; Report = 'no /AllUsers or /Undo run recorded' }
        @{ Name = 'InstalledAndPatched'; Make = { Install-Model -ForUser; Invoke-Tool '/AllUsers' 0 }
           Requirement = 'True'; Detect = $true; Rollback = $false; Report = '/AllUsers, .*, exit 0, 0 problem'
           Variants = @($waits) + $leftover + $moved }
        @{ Name = 'SaveRefused'; Make = {
                Install-Model -ForUser
                Set-Content -LiteralPath (Get-LinuxPath $desktopLink) -Value 'not a shell link'
                Invoke-Tool '/AllUsers' 4 }
           Requirement = 'True'; Detect = $false; Rollback = $false; Report = 'exit 4, 2 problem\(s\), first: !! ShortCut Not Found'
           Variants = @($lastRunOld) }
        @{ Name = 'SetUpForNoUserFresh'; Make = { Install-Model; Invoke-Tool '/AllUsers' 1 }
           Requirement = 'True'; Detect = $true; Rollback = $true; Report = 'exit 1, 0 problem'
           Variants = @($lastRunOld, $lastRunOldBeside) }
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
    $userShellFolders = 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
    $desktopLink = "C:\users\Public\Desktop\$model.lnk"
    $groupLink = "C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Orvex\$model\$model.lnk"
    $deploy = Join-Path $env:TAMREL_ROOT 'deploy'

    # Runs a program in the prefix. Whatever it is, it may change the registry: the
    # answers the scripts' reg.exe kept (check_deploy_scripts.sh) go first.
    function Invoke-Wine {
        Get-ChildItem -LiteralPath $env:TAMREL_REG_CACHE | Remove-Item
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

    function Copy-Key([string] $from, [string] $to) {
        Invoke-Wine reg.exe copy $from $to /s /f /reg:64 | Should -Be 0
    }

    function Remove-Key([string] $key) {
        Invoke-Wine reg.exe delete $key /f /reg:64 | Should -Be 0
    }

    function Test-Key([string] $key) {
        return (Invoke-Wine reg.exe query $key /reg:64) -eq 0
    }

    # A key renamed, as far as reg.exe can: copied whole, then deleted.
    function Move-Key([string] $from, [string] $to) {
        Copy-Key $from $to
        Remove-Key $from
    }

    function Get-ShortCut([string] $place) {
        if ($place -eq 'Desktop') { return $desktopLink }
        return $groupLink
    }

    # What a cut between ReplaceFileW's two renames leaves of a save: the original under
    # the backup name, the new file under its own, nothing at the shortcut's name.
    function Move-ToBackup([string] $link) {
        $path = Get-LinuxPath $link
        Copy-Item -LiteralPath $path -Destination "$path.TamrelNew"
        Move-Item -LiteralPath $path -Destination "$path.TamrelBackup"
    }

    # Takes Move-ToBackup back, whether or not the tool has already put the shortcut back.
    function Restore-FromBackup([string] $link) {
        $path = Get-LinuxPath $link
        if (-not (Test-Path -LiteralPath $path)) {
            Move-Item -LiteralPath "$path.TamrelBackup" -Destination $path
        }
        Remove-Item -LiteralPath "$path.TamrelNew", "$path.TamrelBackup" -ErrorAction SilentlyContinue
    }

    # Writes what reg.exe cannot, through regedit's import of a .reg file.
    function Import-Registry([string] $key, [string] $value) {
        $file = Join-Path $env:WINEPREFIX 'drive_c/tamrel-import.reg'
        $key = $key.Replace('HKLM\', 'HKEY_LOCAL_MACHINE\')
        Set-Content -LiteralPath $file -Value @('REGEDIT4', '', $key, $value) -Encoding ascii
        Invoke-Wine regedit.exe /s 'C:\tamrel-import.reg' | Should -Be 0
        Remove-Item -LiteralPath $file
    }

    # Each Wine process costs a large part of a second here, and every state is made
    # twice: the model's keys go in one registry file, and its two shortcuts are copies
    # of one that lnktool made once (a shell link names its target, not its own place).
    $installFile = @{}
    foreach ($forUser in $false, $true) {
        $keys = @("[HKEY_LOCAL_MACHINE\SOFTWARE\Orvex\InstalledProducts\{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}]")
        if ($forUser) { $keys += "[HKEY_CURRENT_USER\Software\Orvex\$model]" }
        $installFile[$forUser] = Join-Path (Split-Path $env:TAMREL_REG_CACHE) "install-$forUser.reg"
        [IO.File]::WriteAllText($installFile[$forUser], "Windows Registry Editor Version 5.00`r`n`r`n" +
            ($keys -join "`r`n`r`n") + "`r`n", [Text.Encoding]::Unicode)
    }
    $madeLink = 'C:\tamrel-made-by-lnktool.lnk'
    Invoke-Wine (Join-Path $env:TAMREL_BUILD 'lnktool.exe') create $madeLink '/tray' | Should -Be 0

    function Install-Model([switch] $ForUser) {
        Invoke-Wine reg.exe import ('Z:' + $installFile[[bool] $ForUser].Replace('/', '\')) /reg:64 |
            Should -Be 0
        foreach ($link in $desktopLink, $groupLink) {
            $path = Get-LinuxPath $link
            $null = New-Item -ItemType Directory -Path (Split-Path $path) -Force
            Copy-Item -LiteralPath (Get-LinuxPath $madeLink) -Destination $path -Force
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

    # The keys every state starts without, removed by one reg.exe: each [-<key>] of a
    # registry file removes that key, where it is, with all below it.
    $resetFile = Join-Path (Split-Path $env:TAMREL_REG_CACHE) 'reset.reg'
    [IO.File]::WriteAllText($resetFile, "Windows Registry Editor Version 5.00`r`n`r`n" +
        "[-HKEY_LOCAL_MACHINE\SOFTWARE\Orvex]`r`n`r`n" +
        "[-HKEY_LOCAL_MACHINE\SOFTWARE\TamrelShortCutUpdate]`r`n`r`n" +
        "[-HKEY_CURRENT_USER\Software\Orvex]`r`n", [Text.Encoding]::Unicode)

    function Reset-Machine {
        Invoke-Wine reg.exe import ('Z:' + $resetFile.Replace('/', '\')) /reg:64 | Should -Be 0
        foreach ($path in $desktopLink, "$desktopLink.TamrelBackup", "$desktopLink.TamrelNew",
                "C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Orvex") {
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

    # An answer the same as another: its output, exit code and whether it wrote an error.
    function Assert-SameAnswer($answer, $expected) {
        $answer.Exit | Should -Be $expected.Exit
        ($answer.Out -join "`n") | Should -BeExactly ($expected.Out -join "`n")
        $answer.Err.Count | Should -Be $expected.Err.Count
    }

    # Runs one script of deploy/ as the tools run it, in a runspace of its own in the
    # language mode given (never in Pester's own): its standard output, what it wrote to
    # standard error, and its exit code. Detect.ps1 finds the all-users folders through
    # the prefix's User Shell Folders, %PUBLIC%\Desktop and %ProgramData%\...: while a
    # script runs, those two variables name the prefix's folders as Linux paths, and
    # PowerShell on Linux reads the backslashes of a path as slashes.
    function Invoke-DeployScript([string] $name, [string] $mode) {
        $saved = @($env:PUBLIC, $env:ProgramData)
        $env:PUBLIC = Join-Path $env:WINEPREFIX 'drive_c/users/Public'
        $env:ProgramData = Join-Path $env:WINEPREFIX 'drive_c/ProgramData'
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
            $env:PUBLIC, $env:ProgramData = $saved
        }
    }

    # The machine cultures (set at discovery, which Pester runs apart).
    $cultures = @($env:TAMREL_SCRIPT_CULTURES -csplit ' ')

    # A PowerShell process for each culture, which runs the scripts on request
    # (CultureWorker.ps1), started once for every state.
    function Start-CultureWorker([string] $culture) {
        $start = [Diagnostics.ProcessStartInfo]::new($env:TAMREL_PWSH)
        foreach ($argument in '-NoProfile', '-NonInteractive', '-File',
                (Join-Path $PSScriptRoot 'CultureWorker.ps1')) {
            $start.ArgumentList.Add($argument)
        }
        $start.UseShellExecute = $false
        $start.RedirectStandardInput = $true
        $start.RedirectStandardOutput = $true
        $start.Environment['LC_ALL'] = ($culture -creplace '-', '_') + '.UTF-8'
        # The all-users folders as Invoke-DeployScript names them.
        $start.Environment['PUBLIC'] = Join-Path $env:WINEPREFIX 'drive_c/users/Public'
        $start.Environment['ProgramData'] = Join-Path $env:WINEPREFIX 'drive_c/ProgramData'
        $worker = [Diagnostics.Process]::Start($start)
        $worker.StandardOutput.ReadLine() | Should -BeExactly $culture -Because 'the worker runs in the culture asked'
        return $worker
    }

    # The scripts' answers in every culture and both language modes, by "<culture>
    # <script> <mode>": every request first, so that the workers run side by side.
    function Get-CultureAnswers([string[]] $scripts = @('Requirement', 'Detect', 'DetectRollback', 'Report')) {
        $requests = foreach ($mode in 'FullLanguage', 'ConstrainedLanguage') {
            foreach ($script in $scripts) { "$script`t$mode`t$env:SystemRoot" }
        }
        foreach ($culture in $cultures) {
            foreach ($request in $requests) { $workers[$culture].StandardInput.WriteLine($request) }
        }
        $answers = @{}
        foreach ($culture in $cultures) {
            foreach ($request in $requests) {
                $script, $mode, $null = $request -csplit "`t"
                $line = $workers[$culture].StandardOutput.ReadLine()
                $answers["$culture $script $mode"] = ConvertFrom-Json $line -AsHashtable
            }
        }
        return $answers
    }

    # The scripts' answers in both language modes, by "<script> <mode>".
    function Get-Answers([string[]] $scripts = @('Requirement', 'Detect', 'DetectRollback', 'Report')) {
        $answers = @{}
        foreach ($mode in 'FullLanguage', 'ConstrainedLanguage') {
            foreach ($script in $scripts) {
                $answers["$script $mode"] = Invoke-DeployScript $script $mode
            }
        }
        return $answers
    }

    # What each script answered, beside Pester's results, for a report of the run.
    function Write-Answers([string] $state, $answers) {
        foreach ($key in $answers.Keys) {
            $answer = $answers[$key]
            $line = @{ State = $state; Script = $key; Exit = $answer.Exit
                Out = ($answer.Out -join ' / '); Err = ($answer.Err.Count -gt 0) }
            Add-Content -LiteralPath $env:TAMREL_SCRIPT_ANSWERS -Value ($line | ConvertTo-Json -Compress)
        }
    }
}

BeforeAll {
    $workers = @{}
    foreach ($culture in $cultures) { $workers[$culture] = Start-CultureWorker $culture }
}

AfterAll {
    foreach ($worker in $workers.Values) {
        $worker.StandardInput.Close()
        if (-not $worker.WaitForExit(10000)) { $worker.Kill() }
    }
}

Describe '<Name>' -ForEach $states {
    BeforeAll {
        Reset-Machine
        & $Make
        $systemRoot = $env:SystemRoot
        if ($Broken) { $env:SystemRoot = $env:TAMREL_BROKEN_SYSTEMROOT }
        $answers = Get-Answers
        $cultureAnswers = Get-CultureAnswers
        $env:SystemRoot = $systemRoot
        Write-Answers $Name $answers
        $variantAnswers = @{}
        foreach ($variant in $Variants) {
            try {
                & $variant.Make
                $variantAnswers[$variant.Variant] = Get-Answers $variant.Rerun
            } finally {
                & $variant.Undo
            }
            Write-Answers "$Name/$($variant.Variant)" $variantAnswers[$variant.Variant]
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

    # The same state, the same language mode: the same answer, byte for byte, in every
    # machine culture.
    It 'answers alike in <_>' -ForEach $cultures {
        $culture = $_
        $differ = foreach ($key in $answers.Keys) {
            $answer = $cultureAnswers["$culture $key"]
            $expected = $answers[$key]
            if ($answer.Exit -ne $expected.Exit -or $answer.Mode -cne $expected.Mode -or
                ($answer.Out -join "`n") -cne ($expected.Out -join "`n") -or
                @($answer.Err).Count -ne @($expected.Err).Count) {
                "$key answered '$($answer.Out -join ' / ')' (exit $($answer.Exit)), " +
                "not '$($expected.Out -join ' / ')' (exit $($expected.Exit))"
            }
        }
        @($differ) | Should -BeNullOrEmpty
    }

    Context '<Variant>' -ForEach $Variants -AllowNullOrEmptyForEach {
        Context '<_>' -ForEach @('FullLanguage', 'ConstrainedLanguage') {
            BeforeAll { $mode = $_ }

            It '<_>' -ForEach $Rerun {
                $answer = $variantAnswers[$Variant]["$_ $mode"]
                if ($Differs.ContainsKey($_)) {
                    Assert-Detection $answer $Differs[$_]
                } else {
                    Assert-SameAnswer $answer $answers["$_ $mode"]
                }
            }
        }

        if ($PutBack) {
            It 'the next /AllUsers run puts the shortcut back, after which Detect answers as in the state' {
                $path = Get-LinuxPath (Get-ShortCut $PutBack)
                try {
                    & $Make
                    $null = Invoke-Tool '/AllUsers'
                    Test-Path -LiteralPath $path | Should -BeTrue
                    Test-Path -LiteralPath "$path.TamrelBackup" | Should -BeFalse
                    Assert-Detection (Invoke-DeployScript 'Detect' 'ConstrainedLanguage') $Detect
                } finally {
                    & $Undo
                }
            }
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
