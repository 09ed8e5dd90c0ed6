#!/bin/sh
# scripts/runtime_notices.py on this machine's copyright file of the mingw-w64
# runtime, and on copies of it changed the ways a new Debian package could
# change it: each change must stop the selection with a message, never give
# notices that quietly miss or add something.
# Usage: check_runtime_notices.sh SOURCE_DIR
set -u
script=$1/scripts/runtime_notices.py
x64=/usr/share/doc/mingw-w64-x86-64-dev/copyright
i686=/usr/share/doc/mingw-w64-i686-dev/copyright
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

python3 "$script" notices "$x64" "$i686" >"$scratch/notices" || fail "the installed file is refused"
for kept in 'Files: \*$' 'Files: mingw-w64-crt/crt/\*' 'Files: mingw-w64-crt/gdtoa/\*' \
    'Files: mingw-w64-libraries/winpthreads/\*' '^License: expat$' '^License: BSD-3-clause$'; do
    grep -q "$kept" "$scratch/notices" || fail "the notices lack '$kept'"
done
for left in 'mingw-w64-headers/include/amaudio.h' 'Files: mingw-w64-tools/' 'Files: debian/' \
    'tests_pthread' 'Files: mingw-w64-crt/profile/' 'GPL'; do
    grep -q "$left" "$scratch/notices" && fail "the notices carry '$left'"
done

# refused CASE EXPECTED-MESSAGE: the selection of $scratch/changed must fail so.
refused() {
    if python3 "$script" notices "$scratch/changed" "$scratch/changed" >/dev/null 2>"$scratch/error"; then
        fail "$1: accepted"
    elif ! grep -q "$2" "$scratch/error"; then
        fail "$1: refused with '$(cat "$scratch/error")', not '$2'"
    else
        echo "ok: $1: $(cat "$scratch/error")"
    fi
}
sed 's|^Format: .*|Format: https://example.org/another-format/|' "$x64" >"$scratch/changed"
refused "another Format line" "the Format line"
sed 's|^Files: mingw-w64-libraries/winpthreads/\*$|Files: mingw-w64-libraries/winpthreads/src/*|' "$x64" >"$scratch/changed"
refused "a stanza it must keep is missing" "the stanza of mingw-w64-libraries/winpthreads/\* is missing"
awk 'BEGIN { RS = ""; ORS = "\n\n" } /^License: expat\n/ { print "License: expat"; next } { print }' \
    "$x64" >"$scratch/changed"
refused "a kept licence without text" "the licence expat of .* has no text"
sed 's|^Files: mingw-w64-tools/gendef/\*|Files: mingw-w64-newpart/gendef/*|' "$x64" >"$scratch/changed"
refused "a first pattern it does not know" "does not know: mingw-w64-newpart/gendef/\*"
sed 's|2011-2016 mingw-w64 project|2011-2026 mingw-w64 project|' "$x64" >"$scratch/i686"
if python3 "$script" notices "$x64" "$scratch/i686" >/dev/null 2>"$scratch/error" ||
    ! grep -q "differ" "$scratch/error"; then
    fail "x86-64 and i686 files that differ: not refused"
else
    echo "ok: files that differ: $(cat "$scratch/error")"
fi
exit $status
