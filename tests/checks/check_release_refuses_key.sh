#!/bin/sh
# scripts/release checks its signing key before anything else: with a key it
# cannot use, or with no time-stamp server and no explicit "none", it stops
# with a message naming the problem, and leaves no release.
# Usage: check_release_refuses_key.sh SOURCE_DIR TEST_SIGNING_DIR GOOD_PASSWORD
set -u
source_dir=$1
signing=$2
good_password=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'not a PKCS#12 file\n' >"$scratch/garbage.pfx"
status=0

# case|PFX|password|time-stamp server|what the message must say
while IFS='|' read -r name pfx password timestamp message; do
    out="$scratch/dist-$name"
    mkdir -p "$out"
    errors=$(TAMREL_SIGN_PFX="$pfx" TAMREL_SIGN_PASSWORD="$password" TAMREL_RELEASE_DIR="$out" \
        TAMREL_SIGN_TIMESTAMP_URL="$timestamp" "$source_dir/scripts/release" 2>&1 >/dev/null)
    code=$?
    if [ $code -eq 0 ]; then
        echo "FAIL: $name: scripts/release succeeded"
        status=1
    elif ! printf '%s\n' "$errors" | grep -qF "$message"; then
        echo "FAIL: $name: the message does not say '$message':"
        printf '%s\n' "$errors"
        status=1
    elif [ -n "$(ls -A "$out")" ]; then
        echo "FAIL: $name: it left files in the release folder: $(ls -A "$out")"
        status=1
    else
        echo "ok: $name: exit $code, '$message', nothing written"
    fi
done <<CASES
WrongPassword|$signing/signing.pfx|not-$good_password|none|the password (TAMREL_SIGN_PASSWORD) is wrong
NotAPkcs12File|$scratch/garbage.pfx|$good_password|none|is not a PKCS#12 file
MissingFile|$scratch/missing.pfx|$good_password|none|cannot read the signing file
NoTimeStampServer|$signing/signing.pfx|$good_password||no time-stamp server (TAMREL_SIGN_TIMESTAMP_URL)
CASES
exit $status
