#!/bin/sh
# The signed executables and scripts verify against the certificate that signed them, with
# SHA-256 and the program's name; one byte changed anywhere breaks that.
# Usage: check_signatures.sh CERT.pem SIGNED.exe...
set -u
cert=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

for exe in "$@"; do
    report=$(osslsigncode verify -CAfile "$cert" -in "$exe" 2>&1)
    if [ $? -eq 0 ] && printf '%s\n' "$report" | grep -q '^Signature verification: ok'; then
        echo "ok: $exe verifies"
    else
        echo "FAIL: $exe does not verify:"
        printf '%s\n' "$report"
        status=1
    fi
    for expected in 'Message digest algorithm  : SHA256' 'Text description: TamrelShortCutUpdate'; do
        printf '%s\n' "$report" | grep -qF "$expected" ||
            { echo "FAIL: $exe: no '$expected' in its signature"; status=1; }
    done

    # Flip one byte inside the signed content: the middle of an executable's
    # code, or a script's first comment, before its signature block.
    tampered="$scratch/tampered.exe"
    cp "$exe" "$tampered"
    case "$exe" in
    *.ps1) offset=5 ;;
    *) offset=$(($(stat -c %s "$exe") / 2)) ;;
    esac
    byte=$(od -An -tu1 -j "$offset" -N1 "$exe" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$tampered" bs=1 seek="$offset" conv=notrunc status=none
    if cmp -s "$exe" "$tampered"; then
        echo "FAIL: could not change a byte of $exe"
        status=1
    elif osslsigncode verify -CAfile "$cert" -in "$tampered" >/dev/null 2>&1; then
        echo "FAIL: $exe still verifies with the byte at $offset changed"
        status=1
    else
        echo "ok: $exe with the byte at $offset changed no longer verifies"
    fi
done
exit $status
