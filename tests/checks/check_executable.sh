#!/bin/sh
# Checks a built executable from the Linux side: a GUI-subsystem program of the
# expected format that imports only KnownDLLs.
#
# The tool runs elevated, often as SYSTEM, and may be started from a folder
# that other users can write (Downloads, a share). Windows looks for a DLL that
# a program imports in the program's own folder first, unless the DLL is a
# KnownDLL: those always come from System32, whatever lies beside the program.
# The tool's own hardening (SetDefaultDllDirectories) comes too late for its
# imports, which are loaded before its first line runs. So every DLL in the
# list below must be a KnownDLL, and a DLL added to it must be one too.
#
# Microsoft publishes no list of KnownDLLs; the running system's is the
# KnownDLLs key under HKLM\SYSTEM\CurrentControlSet\Control\Session Manager.
# The five below are values of that key on Windows 10 version 2004 (build
# 19041), as exported from such a system and published; nobody on this project
# has read the key on a Windows machine. Before adding a DLL, read the key on
# the oldest Windows the tool supports (deploy/design/WINDOWS.md, "Windows
# versions and the deployment tools' pages").
# The pilot kit's own program (TamrelPilot.exe) runs elevated from the folder
# the kit was unpacked into, and is held to the same list as a console program.
# Usage: check_executable.sh EXE OBJDUMP FORMAT [SUBSYSTEM]
#   FORMAT pei-x86-64 or pei-i386; SUBSYSTEM gui (the default) or console
set -eu
exe=$1
objdump=$2
expected_format=$3
case ${4:-gui} in
    gui) expected_subsystem=00000002 ;;
    console) expected_subsystem=00000003 ;;
    *) echo "FAIL: unknown subsystem ${4:-}"; exit 1 ;;
esac

format=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
if [ "$format" != "$expected_format" ]; then
    echo "FAIL: file format is $format, expected $expected_format"
    exit 1
fi
echo "ok: file format $format"

headers=$("$objdump" -p "$exe")
subsystem=$(printf '%s\n' "$headers" | awk '$1 == "Subsystem" { print $2 }')
if [ "$subsystem" != "$expected_subsystem" ]; then
    echo "FAIL: subsystem is $subsystem, expected $expected_subsystem (${4:-gui})"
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
        *)
            echo "FAIL: imports $dll, which is not in the allowed list ($allowed)."
            echo "      Only KnownDLLs may be imported: Windows loads any other DLL an elevated"
            echo "      program imports from the program's own folder first, where another user"
            echo "      may have put one. See the comment at the top of $0."
            status=1
            ;;
    esac
done
exit $status
