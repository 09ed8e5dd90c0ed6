#!/bin/sh
# Checks a built executable from the Linux side: a GUI-subsystem program of the
# expected format that imports only DLLs every Windows installation has.
# Usage: check_executable.sh EXE OBJDUMP FORMAT (pei-x86-64 or pei-i386)
set -eu
exe=$1
objdump=$2
expected_format=$3

format=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
if [ "$format" != "$expected_format" ]; then
    echo "FAIL: file format is $format, expected $expected_format"
    exit 1
fi
echo "ok: file format $format"

headers=$("$objdump" -p "$exe")
subsystem=$(printf '%s\n' "$headers" | awk '$1 == "Subsystem" { print $2 }')
if [ "$subsystem" != "00000002" ]; then
    echo "FAIL: subsystem is $subsystem, expected 00000002 (Windows GUI)"
    exit 1
fi

allowed="KERNEL32.dll ADVAPI32.dll SHELL32.dll ole32.dll msvcrt.dll"
status=0
imports=$(printf '%s\n' "$headers" | awk '/DLL Name:/ { print $3 }')
case " $(echo $imports) " in
    *" KERNEL32.dll "*) ;;
    *) echo "FAIL: no import table found (KERNEL32.dll missing)"; exit 1 ;;
esac
for dll in $imports; do
    case " $allowed " in
        *" $dll "*) echo "ok: imports $dll" ;;
        *) echo "FAIL: imports $dll, which is not a Windows system DLL we allow"; status=1 ;;
    esac
done
exit $status
