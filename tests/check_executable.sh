#!/bin/sh
# Checks the built executable from the Linux side: a GUI-subsystem program that
# imports only DLLs every Windows installation has.
set -eu
exe=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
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
