#!/bin/sh
# Shows, with Wine's relay trace, that the tool's first calls are the two that
# harden its process (DLLs from System32 only, RedirectionGuard), before it
# takes its lock (the Windows folder, then the lock file in it), touches its
# log, starts COM or loads a DLL. Runs the executable with no model
# installed in the scratch prefix named by WINEPREFIX, with the arguments given
# after the first two (none, or /Undo: each option takes its own path).
# Usage: check_hardening_first.sh EXE WINE_RUN [ARGUMENTS...]
set -u
exe=$1
wine_run=$2
shift 2
watched="SetDefaultDllDirectories;SetProcessMitigationPolicy;DeleteFileW;CreateFileW"
watched="$watched;CoInitialize;CoInitializeEx;LoadLibraryA;LoadLibraryW;LoadLibraryExA"
watched="$watched;LoadLibraryExW;LdrLoadDll"
debug_key='HKCU\Software\Wine\Debug'
scratch=$(mktemp -d)
trap '"$wine_run" reg delete "$debug_key" /v RelayInclude /f </dev/null >/dev/null 2>&1; rm -rf "$scratch"' EXIT

# Only the calls named there are traced; nothing else of the prefix runs traced.
"$wine_run" reg add "$debug_key" /v RelayInclude /t REG_SZ /d "$watched" /f </dev/null >/dev/null 2>&1 ||
    { echo "FAIL: cannot set $debug_key\\RelayInclude"; exit 1; }
WINEDEBUG=+relay,+loaddll "$wine_run" "$exe" "$@" </dev/null >/dev/null 2>"$scratch/trace"
echo "the tool exited with $?"

# The tool's own thread: the one that loaded it. For a 32-bit build another
# process starts it first, with a trace of its own.
thread=$(grep -m 1 'trace:loaddll:.*Loaded L".*TamrelShortCutUpdate.exe"' "$scratch/trace" | cut -d: -f1)
[ -n "$thread" ] || { echo "FAIL: no trace of the tool being loaded"; exit 1; }
# Its watched calls from its entry on, as NAME(ARGUMENTS), without the DLL's name.
awk -v thread="$thread" '
    index($0, thread ":Starting thread proc") == 1 { started = 1; next }
    started && index($0, thread ":Call ") == 1 && $0 !~ /:Call (PE DLL|TLS callback)/ {
        call = substr($0, length(thread) + 7)
        sub(/\) ret=[0-9a-f]+$/, ")", call)
        sub(/^[^.(]*\./, "", call)
        print call
    }' "$scratch/trace" >"$scratch/calls"
echo "the tool's first traced calls:"
head -n 6 "$scratch/calls" | sed 's/^/  /'

status=0
expect() { # LINE PATTERN WHAT
    if sed -n "$1p" "$scratch/calls" | grep -Eq "$2"; then
        echo "ok: $3"
    else
        echo "FAIL: call $1 is not $3"
        status=1
    fi
}
expect 1 '^SetDefaultDllDirectories\(00000800\)$' "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)"
expect 2 '^SetProcessMitigationPolicy\(00000010,[0-9a-f]+,00000004\)$' \
    "SetProcessMitigationPolicy(ProcessRedirectionTrustPolicy, a DWORD of flags)"
expect 3 '^CreateFileW\([0-9a-f]+ L"[A-Za-z]:\\\\[Ww][Ii][Nn][Dd][Oo][Ww][Ss]",' "the open of the Windows folder"
expect 4 '^CreateFileW\(.*\\\\TamrelShortCutUpdate\.lock",' "the open of the lock file"
expect 5 '^DeleteFileW\(.*TamrelShortCutUpdate\.txt"\)$' "the removal of the log's name"
expect 6 '^CreateFileW\(.*TamrelShortCutUpdate\.txt",' "the create of the log"

# The run wrote its log in the prefix's own temporary folder; it goes again.
log=$(sed -n 's/^DeleteFileW([0-9a-f]* L"\(.*TamrelShortCutUpdate\.txt\)")$/\1/p' "$scratch/calls" |
    head -n 1 | sed 's/\\\\/\\/g')
[ -n "$log" ] && "$wine_run" cmd /c del "$log" </dev/null >/dev/null 2>&1
exit $status
