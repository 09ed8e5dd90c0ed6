#!/bin/sh
# Builds the same sources again in another folder and compares both
# executables byte for byte with the ones the test build made: nothing of the
# time or the place of a build may end up in the files.
# Usage: check_reproducible.sh SOURCE_DIR X64_EXE X86_EXE
# Exits 77 (skipped) when the work tree is the last commit: then
# Release.SignedReleaseShipsTheTestedFiles builds those very sources in
# another folder and compares both executables with these byte for byte, so
# this comparison is made once, there; it runs here while the tree has changes.
set -eu
source_dir=$1
x64=$2
x86=$3
if [ -z "$(git -C "$source_dir" status --porcelain --untracked-files=no 2>/dev/null)" ] &&
    git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    echo "SKIP: the work tree is the last commit; Release.SignedReleaseShipsTheTestedFiles builds it" \
        "again in another folder and compares both executables with the tested ones"
    exit 77
fi
copy=$(mktemp -d /tmp/tamrel-rebuild.XXXXXX)
trap 'rm -rf "$copy"' EXIT

# The sources as they are now, without any build or release output.
tar -C "$source_dir" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$copy" -xf -
cd "$copy"
status=0
for pair in "windows-x64|$x64" "windows-x86|$x86"; do
    preset=${pair%%|*}
    reference=${pair#*|}
    cmake --preset "$preset" -DTAMREL_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset "$preset" --target TamrelShortCutUpdate >/dev/null
    rebuilt="$copy/build/$preset/TamrelShortCutUpdate.exe"
    if cmp "$reference" "$rebuilt"; then
        echo "ok: $preset: the build in $copy is byte-identical to $reference"
    else
        echo "FAIL: $preset: the build in $copy differs from $reference"
        status=1
    fi
done
exit $status
