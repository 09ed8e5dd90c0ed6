#!/bin/sh
# Makes a throwaway self-signed code-signing certificate for the tests:
# DIR/cert.pem and DIR/signing.pfx, whose password is the second argument.
# Nothing made here is ever committed or shipped.
set -eu
dir=$1
export TAMREL_TEST_PFX_PASSWORD="$2"
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" -days 30 \
    -subj "/CN=TamrelShortCutUpdate test signing" -addext "extendedKeyUsage=codeSigning" \
    2>/dev/null
openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/signing.pfx" \
    -passout env:TAMREL_TEST_PFX_PASSWORD
rm -f "$dir/key.pem"
