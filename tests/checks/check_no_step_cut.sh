#!/bin/sh
# The release never carries the step-cut build (base/MachineChanges.h): the
# executables the tests ran, which the release ships byte for byte
# (check_release.sh compares them), hold none of its code, found by the name
# of the variable that drives it as the program stores it (UTF-16LE); the
# step-cut copies of the same sources hold it, so the search can find it. The
# release's and the pilot kit's file lists are checked whole by
# check_release.sh, so no other file can carry it in.
# Usage: check_no_step_cut.sh RELEASED_EXE... -- STEP_CUT_EXE...
set -eu
marker=$(printf 'TAMREL_STEP_CUT_AT' | sed 's/./&\n/g' | tr '\n' '\0' | od -An -tx1 | tr -d ' \n')
holds_marker() {
    od -An -tx1 -v "$1" | tr -d ' \n' | grep -q "$marker"
}
status=0
expect_marker=false
for exe in "$@"; do
    if [ "$exe" = "--" ]; then
        expect_marker=true
        continue
    fi
    if holds_marker "$exe"; then
        if $expect_marker; then echo "ok: the step-cut copy $exe holds the step-cut code"
        else echo "FAIL: $exe holds the step-cut code"; status=1; fi
    else
        if $expect_marker; then echo "FAIL: the step-cut copy $exe does not hold the step-cut code, so the search proves nothing"; status=1
        else echo "ok: $exe holds no step-cut code"; fi
    fi
done
exit $status
