#!/bin/sh
# The pilot kit under Wine, as far as Wine can take it: laid out by
# scripts/pilot_kit from this build, in a folder whose name needs escaping,
# in the scratch prefix named by WINEPREFIX.
#   - RunPilot.cmd refuses outside Windows Sandbox: without a token, with a
#     token whose MachineGuid hash is this machine's (with /Filter too), with
#     /ThrowawayMachine and no name or another machine's name, and beside each
#     kind of Orvex or tool state it did not make; a refusal names what it
#     found and changes no file;
#   - StartPilot.cmd /WriteOnly /Signer writes a token with its hash and a
#     .wsb that holds only the elements of Microsoft's "Windows Sandbox
#     configuration" page, with absolute, escaped paths and the signer; it
#     refuses a kit folder with a %; without the switch it explains the
#     missing feature;
#   - RunPilot.cmd /ThrowawayMachine:<name> /Filter, after a run cut short,
#     removes what that run left (by its marker), runs the tests FILTER names
#     and the tool's steps, writes report.txt, tests.xml, the end marker and
#     each step's task definition into a folder of its own, and leaves no
#     state behind: PASS, the skipped tests with their reasons, the steps Wine
#     cannot do reported as not available here, never as passed;
#   - in a kit laid out from the build's signed copies, the tests of signed
#     copies run on the kit's own executables.
# With --whole in place of FILTER, only the kit's whole run instead, every
# test of the test program inside the kit: it must pass with no failure. It
# runs only where scripts/soak sets TAMREL_SOAK=1, and exits 77 (skipped)
# otherwise.
# Usage: check_pilot.sh SOURCE_DIR BUILD_DIR X86_TOOL WINE_RUN FILTER|--whole
set -u
source_dir=$1
build=$2
x86_tool=$3
wine_run=$4
filter=$5
if [ "$filter" = --whole ] && [ "${TAMREL_SOAK:-}" != 1 ]; then
    echo "SKIP: the kit's whole run under Wine runs only in scripts/soak (TAMREL_SOAK=1)"
    exit 77
fi
scratch=$(mktemp -d)
c_drive="$WINEPREFIX/drive_c"
place="$c_drive/Pilot & Co's kits"
trap 'rm -rf "$scratch" "$place"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# A folder laid out as a release is, from this build and deploy/.
release="$scratch/release"
mkdir -p "$release/x64" "$release/x86" "$release/scripts"
cp "$build/TamrelShortCutUpdate.exe" "$release/x64/"
cp "$x86_tool" "$release/x86/"
cp "$source_dir/deploy/"*.ps1 "$release/scripts/"
kit="$place/TamrelShortCutUpdate-pilot"
"$source_dir/scripts/pilot_kit" "$release" "$build" "$kit" 9.9.9 0123abcd no ||
    { echo "FAIL: scripts/pilot_kit"; exit 1; }
for file in x64/TamrelShortCutUpdate.exe x86/TamrelShortCutUpdate.exe scripts/Detect.ps1; do
    cmp -s "$release/$file" "$kit/$file" || fail "the kit's $file is not the release's"
done
grep -q 'Redistributions in binary form' "$kit/GOOGLETEST-LICENSE.txt" || fail "no GoogleTest licence"
for text in StartPilot.cmd RunPilot.cmd PILOT.txt; do
    grep -qv "$(printf '\r')\$" "$kit/$text" && fail "$text has lines without CR LF"
done
(cd "$kit" && sha256sum -c --quiet SHA256SUMS) || fail "the kit's SHA256SUMS does not check"

# The kit's folder as Windows names it.
kit_win='C:\Pilot & Co'"'"'s kits\TamrelShortCutUpdate-pilot'
# Its output, standard error too, without CRs; its exit code.
run_cmd() {
    (cd "$kit" && "$wine_run" cmd /c "$@" </dev/null >"$scratch/cmd-output" 2>&1)
    code=$?
    tr -d '\r' <"$scratch/cmd-output"
    return $code
}

reg_run() {
    "$wine_run" reg "$@" </dev/null >/dev/null 2>&1
}
name=$("$wine_run" cmd /c 'echo %COMPUTERNAME%' </dev/null 2>/dev/null | tr -d '\r')
[ -n "$name" ] || { echo "FAIL: no computer name"; exit 1; }
# Whether the pilot's marker, its local folder, or any Orvex or tool key is here.
left_state() {
    for key in 'HKLM\SOFTWARE\TamrelPilot' 'HKLM\SOFTWARE\Orvex' 'HKLM\SOFTWARE\TamrelShortCutUpdate'; do
        for view in /reg:64 /reg:32; do
            reg_run query "$key" $view && echo "$key $view"
        done
    done
    reg_run query 'HKCU\Software\Orvex' && echo 'HKCU\Software\Orvex'
    [ -e "$c_drive/TamrelPilot" ] && echo 'C:\TamrelPilot'
}
# Other tests in this prefix may have left Orvex or tool state: the machine
# the pilot is vouched for starts without it.
clear_state() {
    for key in 'HKLM\SOFTWARE\TamrelPilot' 'HKLM\SOFTWARE\Orvex' 'HKLM\SOFTWARE\TamrelShortCutUpdate'; do
        for view in /reg:64 /reg:32; do
            reg_run delete "$key" /f $view
        done
    done
    reg_run delete 'HKCU\Software\Orvex' /f
    rm -rf "$c_drive/TamrelPilot" "$c_drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvex"
    rm -f "$c_drive/users/Public/Desktop/"Orvex*.lnk
}
clear_state
left=$(left_state)
[ -z "$left" ] || { echo "FAIL: could not clear $left"; exit 1; }

# RunPilot.cmd ARGS... must refuse with exit 2, saying EXPECTED, and change no file.
refused() {
    expected=$1
    shift
    touch "$scratch/stamp"
    sleep 1
    run_cmd RunPilot.cmd "$@" >"$scratch/refusal.txt" 2>&1
    code=$?
    head -c 600 "$scratch/refusal.txt"
    [ $code -eq 2 ] || fail "RunPilot.cmd $* exited $code, expected 2"
    grep -qF -- "$expected" "$scratch/refusal.txt" || fail "RunPilot.cmd $* does not say: $expected"
    changed=$(find "$c_drive" -newer "$scratch/stamp" -not -path '*/users/*/Temp*' 2>/dev/null)
    [ -z "$changed" ] || fail "RunPilot.cmd $* changed $changed"
}

# What a run cut short leaves: the marker, Orvex and tool state, the local folder.
cut_short() {
    reg_run add 'HKLM\SOFTWARE\TamrelPilot' /v Marker /d 'a run cut short' /f /reg:64
    reg_run add 'HKLM\SOFTWARE\Orvex\InstalledProducts\{4F1A7C22-93D0-4B6E-8A15-2C7E90B3D461}' /f /reg:64
    reg_run add 'HKLM\SOFTWARE\TamrelShortCutUpdate\LastRun' /v ExitCode /t REG_DWORD /d 4 /f /reg:64
    reg_run add 'HKCU\Software\Orvex\Orvex Velora 1050 series' /f
    mkdir -p "$c_drive/TamrelPilot/work/tests"
    printf 'left' >"$c_drive/TamrelPilot/work/tests/leftover.txt"
}

if [ "$filter" = --whole ]; then
    echo "== RunPilot.cmd /ThrowawayMachine:$name, every test of the kit, after a run cut short"
    cut_short
    run_cmd RunPilot.cmd "/ThrowawayMachine:$name" 'C:\whole results' >"$scratch/whole.txt" 2>&1
    code=$?
    tail -n 3 "$scratch/whole.txt"
    [ $code -eq 0 ] || fail "RunPilot.cmd /ThrowawayMachine exited $code"
    sed -n '/^Failed/,/^Skipped/p' "$c_drive/whole results/report.txt" | head -n 40
    python3 "$source_dir/tests/checks/check_pilot_files.py" results "$c_drive/whole results" "$kit" no ||
        fail "the results of the whole run"
    left=$(left_state)
    [ -z "$left" ] || fail "the run left $left"
    rm -rf "$c_drive/whole results"
    [ $status -eq 0 ] && echo "ok: the kit's whole run passes under Wine"
    exit $status
fi

echo "== RunPilot.cmd refuses"
mkdir -p "$c_drive/refused"
refused 'refused to run: the results folder holds no launcher token' 'C:\refused'
run_cmd StartPilot.cmd /WriteOnly 'C:\refused' >/dev/null
[ -f "$c_drive/refused/PilotToken.txt" ] || fail "StartPilot.cmd /WriteOnly wrote no token"
refused "refused to run: this machine's MachineGuid is the one StartPilot.cmd ran on" 'C:\refused'
refused "MachineGuid is the one StartPilot.cmd ran on" /Filter 'PatchRun.*' 'C:\refused'
[ -f "$c_drive/refused/PilotToken.txt" ] || fail "a refused run used up the token"
refused '/ThrowawayMachine needs the machine'"'"'s computer name' /ThrowawayMachine 'C:\refused-vm'
refused "/ThrowawayMachine:not-$name names another machine: this one is $name" \
    "/ThrowawayMachine:not-$name" 'C:\refused-vm'
# Each kind of state on a machine vouched for, planted as an installer would.
desktop="$c_drive/users/Public/Desktop"
model_link="Orvex Velora 1050 series.lnk"
for plant in wow64-key tool-key desktop-link; do
    case $plant in
    wow64-key) reg_run add 'HKLM\SOFTWARE\Orvex\InstalledProducts' /v Seen /d yes /f /reg:32
               says='HKLM\SOFTWARE\Orvex (32-bit view, WOW6432Node)' ;;
    tool-key) reg_run add 'HKLM\SOFTWARE\TamrelShortCutUpdate\LastRun' /v ExitCode /t REG_DWORD /d 0 /f /reg:64
              says='HKLM\SOFTWARE\TamrelShortCutUpdate (64-bit view)' ;;
    desktop-link) printf 'a shortcut' >"$desktop/$model_link"
                  says="C:\\users\\Public\\Desktop\\$model_link" ;;
    esac
    refused "did not make, which its tests would delete: $says" "/ThrowawayMachine:$name" 'C:\refused-vm'
    case $plant in
    wow64-key) reg_run query 'HKLM\SOFTWARE\Orvex\InstalledProducts' /v Seen /reg:32 ||
                   fail "the refusal touched the 32-bit Orvex key"
               reg_run delete 'HKLM\SOFTWARE\Orvex' /f /reg:32 ;;
    tool-key) reg_run query 'HKLM\SOFTWARE\TamrelShortCutUpdate\LastRun' /v ExitCode /reg:64 ||
                  fail "the refusal touched the tool's key"
              reg_run delete 'HKLM\SOFTWARE\TamrelShortCutUpdate' /f /reg:64 ;;
    desktop-link) [ "$(cat "$desktop/$model_link")" = 'a shortcut' ] ||
                      fail "the refusal touched the shortcut"
                  rm -f "$desktop/$model_link" ;;
    esac
done
left=$(cd "$c_drive/refused" && ls | grep -v -e '^PilotToken.txt$' -e '^TamrelPilot.wsb$')
[ -z "$left" ] || fail "a refused run wrote $left"
[ -e "$c_drive/refused-vm" ] && fail "a refused run made its results folder"
left=$(left_state)
[ -z "$left" ] || fail "refused runs left $left"

echo "== StartPilot.cmd"
results_win='C:\Results & more'
run_cmd StartPilot.cmd /WriteOnly "$results_win" /Signer '01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67' >/dev/null
code=$?
[ $code -eq 0 ] || fail "StartPilot.cmd /WriteOnly exited $code"
python3 "$source_dir/tests/checks/check_pilot_files.py" wsb "$c_drive/Results & more" "$kit_win" "$results_win" \
    0123456789ABCDEF0123456789ABCDEF01234567 || fail "the .wsb"
run_cmd StartPilot.cmd >"$scratch/start.txt" 2>&1
code=$?
cat "$scratch/start.txt"
[ $code -eq 3 ] || fail "StartPilot.cmd without Windows Sandbox exited $code, expected 3"
grep -q 'Containers-DisposableClientVM' "$scratch/start.txt" || fail "no word of how to turn the feature on"
grep -q 'RunPilot.cmd /ThrowawayMachine:<its computer name>' "$scratch/start.txt" ||
    fail "no word of the way without a sandbox"
ls -d "$place"/*-results-* >/dev/null 2>&1 && fail "StartPilot.cmd made a results folder without a sandbox to start"
# cmd would expand a % in the kit's folder name inside the sandbox's command.
# (Wine's own cmd cannot even start a batch file from such a folder: the
# launcher is started directly here.)
percent="$c_drive/100% kit"
mkdir -p "$percent"
cp "$kit/TamrelPilot.exe" "$percent/"
"$wine_run" 'C:\100% kit\TamrelPilot.exe' /Start /WriteOnly 'C:\percent results' </dev/null \
    >"$scratch/percent.txt" 2>&1
code=$?
[ $code -eq 2 ] || fail "StartPilot in a folder with a % exited $code, expected 2"
grep -q 'holds a %, which cmd would read' "$scratch/percent.txt" || fail "no word of the %"
[ -e "$c_drive/percent results" ] && fail "StartPilot in a folder with a % wrote its results"
rm -rf "$percent"

echo "== RunPilot.cmd /ThrowawayMachine:$name /Filter $filter, after a run cut short"
cut_short
run_cmd RunPilot.cmd "/ThrowawayMachine:$name" /Filter "$filter" 'C:\pilot results' >"$scratch/run.txt" 2>&1
code=$?
tail -n 3 "$scratch/run.txt"
[ $code -eq 0 ] || fail "RunPilot.cmd /ThrowawayMachine exited $code"
rerun=$(ls -d "$c_drive/pilot results"/rerun-* 2>/dev/null | head -n 1)
[ -n "$rerun" ] || fail "a run with /Filter made no rerun- folder"
python3 "$source_dir/tests/checks/check_pilot_files.py" results "$rerun" "$kit" no || fail "the results"
left=$(left_state)
[ -z "$left" ] || fail "the run left $left"

# A signed kit, from the build's signed copies: the tests of signed copies run
# on the kit's own executables. One such test for each build shows it; CTest
# runs them all.
signed_filter='Signed/PatchRun.InstalledModelIsPatchedOnce*'
echo "== a signed kit: RunPilot.cmd /ThrowawayMachine:$name /Filter $signed_filter, after a run cut short"
signed_release="$scratch/signed-release"
mkdir -p "$signed_release/x64" "$signed_release/x86" "$signed_release/scripts"
cp "$build/signed/x64/TamrelShortCutUpdate.exe" "$signed_release/x64/"
cp "$build/signed/x86/TamrelShortCutUpdate.exe" "$signed_release/x86/"
cp "$source_dir/deploy/"*.ps1 "$signed_release/scripts/"
rm -rf "$kit"
"$source_dir/scripts/pilot_kit" "$signed_release" "$build" "$kit" 9.9.9 0123abcd yes ||
    { echo "FAIL: scripts/pilot_kit, signed"; exit 1; }
cut_short
run_cmd RunPilot.cmd "/ThrowawayMachine:$name" /Filter "$signed_filter" 'C:\signed results' >"$scratch/signed.txt" 2>&1
code=$?
tail -n 3 "$scratch/signed.txt"
[ $code -eq 0 ] || fail "RunPilot.cmd /ThrowawayMachine in a signed kit exited $code"
rerun=$(ls -d "$c_drive/signed results"/rerun-* 2>/dev/null | head -n 1)
python3 "$source_dir/tests/checks/check_pilot_files.py" results "$rerun" "$kit" yes ||
    fail "the results of the signed kit"
rm -rf "$c_drive/refused" "$c_drive/Results & more" "$c_drive/pilot results" "$c_drive/signed results"
[ $status -eq 0 ] && echo "ok: the kit refuses, launches and runs as it should under Wine"
exit $status
