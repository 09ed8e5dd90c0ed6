#!/bin/sh
# Runs deploy/'s scripts under PowerShell 7.6.9 and Pester 6.2.0 (scripts/test installs
# both into build/cache/powershell), in Full and in Constrained Language Mode, against the
# registry of the test's Wine prefix, in which the real tool runs to make each state
# (tests/powershell/DeployScripts.Tests.ps1). The scripts call
# $env:SystemRoot\System32\reg.exe: SystemRoot names a scratch folder here, whose
# System32/reg.exe starts Wine's own reg.exe in the prefix, and a second one whose reg.exe
# fails as a registry that cannot be read does. The first keeps each answer (output,
# errors, exit code) to a query in TAMREL_REG_CACHE, and gives it again for the same query
# until the tests next run anything in the prefix, which empties that folder first: the
# scripts only read, and the same query of an unchanged registry gets the same answer, so
# each state's queries start Wine once however often the scripts run there. Pester's results go to
# BUILD/deploy-scripts-results.xml (NUnit 3), what each script answered to
# BUILD/deploy-scripts-answers.jsonl.
# Usage: check_deploy_scripts.sh SOURCE_DIR BUILD_DIR WINE_RUN [TESTS]
# TESTS names another file of tests/powershell to run (its results go to
# BUILD/<its name>-results.xml); Freshness.Tests.ps1 runs no Windows program.
set -eu
root=$1
build=$2
wine_run=$3
tests=${4:-DeployScripts.Tests.ps1}
cache="$root/build/cache/powershell"
pwsh="$cache/tool/pwsh"
pester=$(find "$cache/modules/Pester" -name Pester.psd1 2>/dev/null | head -n 1)
if [ ! -x "$pwsh" ] || [ -z "$pester" ]; then
    echo "FAIL: no PowerShell or Pester under $cache: scripts/test installs them"
    exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/System32" "$scratch/broken/System32" "$scratch/reg-cache"
# A kept answer is given with as few processes as the shell allows (the scripts in every
# culture ask it some two thousand times): the hash names it, the exit code is read by
# the shell itself, and an empty error is not copied.
cat >"$scratch/System32/reg.exe" <<REG
#!/bin/sh
answer=\$(printf '%s\\n' "\$@" | sha256sum)
answer="$scratch/reg-cache/\${answer%% *}"
if [ "\$1" = query ] && [ -f "\$answer.code" ]; then
    cat "\$answer.out"
    [ -s "\$answer.err" ] && cat "\$answer.err" >&2
    read -r code <"\$answer.code"
    exit "\$code"
fi
"$wine_run" reg.exe "\$@" >"\$answer.out" 2>"\$answer.err"
code=\$?
[ "\$1" = query ] && echo "\$code" >"\$answer.code"
cat "\$answer.out"
cat "\$answer.err" >&2
exit "\$code"
REG
printf '#!/bin/sh\necho "ERROR: Access is denied." >&2\nexit 1\n' >"$scratch/broken/System32/reg.exe"
chmod +x "$scratch/System32/reg.exe" "$scratch/broken/System32/reg.exe"
export TAMREL_ROOT="$root" TAMREL_BUILD="$build" TAMREL_WINE_RUN="$wine_run" TAMREL_REG_CACHE="$scratch/reg-cache"
export SystemRoot="$scratch" TAMREL_BROKEN_SYSTEMROOT="$scratch/broken" TAMREL_PWSH="$pwsh"
export DOTNET_CLI_HOME="$cache/home" DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
results="$build/deploy-scripts-results.xml"
[ "$tests" = DeployScripts.Tests.ps1 ] || results="$build/${tests%.Tests.ps1}-results.xml"
export TAMREL_PESTER_MODULE="$pester" TAMREL_PESTER_RESULTS="$results" TAMREL_PESTER_TESTS="$tests"
# What each script answered in each state and mode, one JSON object a line.
export TAMREL_SCRIPT_ANSWERS="$build/deploy-scripts-answers.jsonl"
rm -f "$TAMREL_SCRIPT_ANSWERS"
exec "$pwsh" -NoProfile -NonInteractive -Command '
    Import-Module $env:TAMREL_PESTER_MODULE
    $configuration = New-PesterConfiguration
    $configuration.Run.Path = Join-Path $env:TAMREL_ROOT "tests/powershell/$env:TAMREL_PESTER_TESTS"
    $configuration.Run.Exit = $true
    $configuration.Output.Verbosity = "Detailed"
    $configuration.TestResult.Enabled = $true
    $configuration.TestResult.OutputFormat = "NUnit3"
    $configuration.TestResult.OutputPath = $env:TAMREL_PESTER_RESULTS
    Invoke-Pester -Configuration $configuration'
