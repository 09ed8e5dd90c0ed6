#!/bin/sh
# The pilot kit under Wine, as far as Wine can take it: laid out by
# scripts/pilot_kit from this build, in a folder whose name needs escaping,
# in the scratch prefix named by WINEPREFIX.
#   - RunPilot.cmd refuses outside Windows Sandbox, a launcher's token or not,
#     and writes no results;
#   - StartPilot.cmd /WriteOnly writes a token and a .wsb that holds only the
#     elements of Microsoft's "Windows Sandbox configuration" page, with
#     absolute, escaped paths; without the switch it explains the missing feature;
#   - RunPilot.cmd /ThrowawayMachine runs the tests FILTER names and the tool's
#     steps, and writes report.txt, tests.xml and the end marker: PASS, the
#     skipped tests with their reasons, the steps Wine cannot do reported as
#     not available here, never as passed;
#   - in a kit laid out from the build's signed copies, the tests of signed
#     copies run on the kit's own executables.
# Usage: check_pilot.sh SOURCE_DIR BUILD_DIR X86_TOOL WINE_RUN FILTER
set -u
source_dir=$1
build=$2
x86_tool=$3
wine_run=$4
filter=$5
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

# The kit's folder as Windows names it.
kit_win='C:\Pilot & Co'"'"'s kits\TamrelShortCutUpdate-pilot'
# Its output, standard error too, without CRs; its exit code.
run_cmd() {
    (cd "$kit" && "$wine_run" cmd /c "$@" </dev/null >"$scratch/cmd-output" 2>&1)
    code=$?
    tr -d '\r' <"$scratch/cmd-output"
    return $code
}

echo "== RunPilot.cmd outside Windows Sandbox"
mkdir -p "$c_drive/refused"
run_cmd RunPilot.cmd 'C:\refused' >"$scratch/refused.txt" 2>&1
code=$?
[ $code -eq 2 ] || fail "RunPilot.cmd without a token exited $code, expected 2"
run_cmd StartPilot.cmd /WriteOnly 'C:\refused' >/dev/null
[ -f "$c_drive/refused/PilotToken.txt" ] || fail "StartPilot.cmd /WriteOnly wrote no token"
run_cmd RunPilot.cmd 'C:\refused' >"$scratch/refused-token.txt" 2>&1
code=$?
[ $code -eq 2 ] || fail "RunPilot.cmd with a token outside a sandbox exited $code, expected 2"
cat "$scratch/refused.txt" "$scratch/refused-token.txt"
grep -q 'refused to run: the results folder holds no launcher token' "$scratch/refused.txt" ||
    fail "the refusal without a token does not say why"
grep -q 'refused to run: this does not look like Windows Sandbox: user .*CExecSvc service: no, vmsmb device: no.*ThrowawayMachine' \
    "$scratch/refused-token.txt" || fail "the refusal outside a sandbox does not say why"
[ -f "$c_drive/refused/PilotToken.txt" ] || fail "a refused run used up the token"
left=$(cd "$c_drive/refused" && ls | grep -v -e '^PilotToken.txt$' -e '^TamrelPilot.wsb$')
[ -z "$left" ] || fail "a refused run wrote $left"
[ -d "$c_drive/TamrelPilot" ] && fail "a refused run copied the kit"

echo "== StartPilot.cmd"
results_win='C:\Results & more'
run_cmd StartPilot.cmd /WriteOnly "$results_win" >/dev/null
code=$?
[ $code -eq 0 ] || fail "StartPilot.cmd /WriteOnly exited $code"
python3 "$source_dir/tests/check_pilot_files.py" wsb "$c_drive/Results & more" "$kit_win" "$results_win" ||
    fail "the .wsb"
run_cmd StartPilot.cmd >"$scratch/start.txt" 2>&1
code=$?
cat "$scratch/start.txt"
[ $code -eq 3 ] || fail "StartPilot.cmd without Windows Sandbox exited $code, expected 3"
grep -q 'Containers-DisposableClientVM' "$scratch/start.txt" || fail "no word of how to turn the feature on"
grep -q 'RunPilot.cmd /ThrowawayMachine' "$scratch/start.txt" || fail "no word of the way without a sandbox"
ls -d "$place"/*-results-* >/dev/null 2>&1 && fail "StartPilot.cmd made a results folder without a sandbox to start"

echo "== RunPilot.cmd /ThrowawayMachine /Filter $filter"
run_cmd RunPilot.cmd /ThrowawayMachine /Filter "$filter" 'C:\pilot results' >"$scratch/run.txt" 2>&1
code=$?
tail -n 3 "$scratch/run.txt"
[ $code -eq 0 ] || fail "RunPilot.cmd /ThrowawayMachine exited $code"
python3 "$source_dir/tests/check_pilot_files.py" results "$c_drive/pilot results" "$kit" no || fail "the results"

# A signed kit, from the build's signed copies: the tests of signed copies run
# on the kit's own executables.
echo "== a signed kit: RunPilot.cmd /ThrowawayMachine /Filter Signed/*"
signed_release="$scratch/signed-release"
mkdir -p "$signed_release/x64" "$signed_release/x86" "$signed_release/scripts"
cp "$build/signed/x64/TamrelShortCutUpdate.exe" "$signed_release/x64/"
cp "$build/signed/x86/TamrelShortCutUpdate.exe" "$signed_release/x86/"
cp "$source_dir/deploy/"*.ps1 "$signed_release/scripts/"
rm -rf "$kit"
"$source_dir/scripts/pilot_kit" "$signed_release" "$build" "$kit" 9.9.9 0123abcd yes ||
    { echo "FAIL: scripts/pilot_kit, signed"; exit 1; }
run_cmd RunPilot.cmd /ThrowawayMachine /Filter 'Signed/*' 'C:\signed results' >"$scratch/signed.txt" 2>&1
code=$?
tail -n 3 "$scratch/signed.txt"
[ $code -eq 0 ] || fail "RunPilot.cmd /ThrowawayMachine in a signed kit exited $code"
python3 "$source_dir/tests/check_pilot_files.py" results "$c_drive/signed results" "$kit" yes ||
    fail "the results of the signed kit"
rm -rf "$c_drive/TamrelPilot" "$c_drive/refused" "$c_drive/Results & more" "$c_drive/pilot results" \
    "$c_drive/signed results"
[ $status -eq 0 ] && echo "ok: the kit refuses, launches and runs as it should under Wine"
exit $status
