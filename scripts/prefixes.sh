# The scratch Wine prefixes the tests and the demo run in: made, settled,
# handed to CTest and removed; and the helpers that run a program in one.
# Sourced by common.sh.

# Creates a scratch Wine prefix under a fresh temporary folder, starts a
# persistent wine server for it, waits until it has settled, and removes both
# when the script ends.
tamrel_scratch_prefix() {
    trap tamrel_remove_prefix EXIT
    tamrel_make_prefix
}

# The same without the trap, for a caller that makes one prefix after another.
tamrel_make_prefix() {
    tamrel_make_prefixes 1
}

# How many tests run under Wine at a time, each in a prefix of its own:
# TAMREL_TEST_JOBS, or one a core and one more. A test under Wine spends part
# of its time waiting on its wine server and on the programs it starts, so one
# prefix more keeps the cores busy: on two cores the whole suite took 383 s in
# three prefixes where it took 436 s in two, one run after the other.
tamrel_test_jobs() {
    jobs=${TAMREL_TEST_JOBS:-$(($(nproc) + 1))}
    case $jobs in '' | *[!0-9]* | 0) tamrel_fail "TAMREL_TEST_JOBS must be a whole number from 1" ;; esac
    echo "$jobs"
}

# Makes $1 scratch prefixes side by side under one fresh temporary folder,
# TAMREL_SCRATCH, as p0/prefix, p1/prefix, ..., each with a wine server of its
# own, and waits until all have settled. WINEPREFIX names the first;
# TAMREL_WINE_PREFIXES, and the list of CTest resources that offers each as a
# "wine_prefix" (build/windows-x64/wine-prefixes.json, which the test preset
# windows-x64-prefixes reads), let CTest run one test in each at once
# (scripts/test-prefix hands a test its own).
tamrel_make_prefixes() {
    tamrel_boot_prefixes "$1"
    tamrel_ready_prefixes
}

# The first half, which needs nothing built: starts making the prefixes in the
# background (wine server, wineboot), so that a caller can build meanwhile.
# Shell functions share their callers' variables: these names are their own.
tamrel_boot_prefixes() {
    $TAMREL_NO_ASLR true || tamrel_fail "setarch cannot turn off address randomisation here"
    TAMREL_SCRATCH=$(mktemp -d /tmp/tamrel-wine.XXXXXX)
    export TAMREL_WINE_PREFIXES="$TAMREL_SCRATCH"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export WINEARCH=win64
    # Processes a 64-bit program starts are started by the 64-bit loader too;
    # 32-bit ones by its 32-bit twin.
    export WINELOADER="$TAMREL_WINE64"
    tamrel_booting=""
    tamrel_prefix_ids=""
    prefix_number=0
    while [ "$prefix_number" -lt "$1" ]; do
        (tamrel_boot_prefix "p$prefix_number") &
        tamrel_booting="$tamrel_booting $!"
        tamrel_prefix_ids="$tamrel_prefix_ids p$prefix_number"
        prefix_number=$((prefix_number + 1))
    done
}

# The second half, once the windows-x64 preset is built: each prefix gets its
# desktop keeper and is waited for until it has settled; then CTest's list of
# resources is written.
tamrel_ready_prefixes() {
    for booting in $tamrel_booting; do
        wait "$booting" || tamrel_fail "a scratch prefix under $TAMREL_SCRATCH could not be made"
    done
    keeper="$TAMREL_ROOT/build/windows-x64/desktop_keeper.exe"
    [ -f "$keeper" ] || tamrel_fail "$keeper is missing: build the windows-x64 preset first"
    settling=""
    for id in $tamrel_prefix_ids; do
        (tamrel_settle_prefix "$id" "$keeper") &
        settling="$settling $!"
    done
    for pid in $settling; do
        wait "$pid" || tamrel_fail "a scratch prefix under $TAMREL_SCRATCH did not settle"
    done
    export WINEPREFIX="$TAMREL_SCRATCH/p0/prefix"
    {
        printf '{"version": {"major": 1, "minor": 0}, "local": [{"wine_prefix": ['
        separator=""
        for id in $tamrel_prefix_ids; do
            printf '%s{"id": "%s", "slots": 1}' "$separator" "$id"
            separator=", "
        done
        printf ']}]}\n'
    } >"$TAMREL_ROOT/build/windows-x64/wine-prefixes.json"
}

# Makes the prefix $TAMREL_SCRATCH/$1/prefix, in a subshell of its own. The
# server and wineboot get no inherited output: a process left holding a pipe
# would keep a caller such as CTest waiting forever.
tamrel_boot_prefix() {
    export WINEPREFIX="$TAMREL_SCRATCH/$1/prefix"
    mkdir -p "$WINEPREFIX"
    # The persistent server comes first, so that the services wineboot starts
    # stay up for every later program: started by a test, they would inherit
    # CTest's output pipe and hold each test open.
    $TAMREL_NO_ASLR wineserver -p </dev/null >/dev/null 2>&1
    $TAMREL_NO_ASLR "$TAMREL_WINE64" wineboot -i </dev/null >/dev/null 2>&1
    [ -d "$WINEPREFIX/drive_c/users/Public/Desktop" ] ||
        tamrel_fail "Wine did not create the prefix $WINEPREFIX"
}

# Starts the desktop keeper $2 in the prefix $1 and waits until it has
# settled, in a subshell of its own. The desktop process wineboot started ends
# once nothing uses it; then the first test would start it again, holding
# CTest's pipe. One program keeps it in use until the prefix goes.
tamrel_settle_prefix() {
    export WINEPREFIX="$TAMREL_SCRATCH/$1/prefix"
    $TAMREL_NO_ASLR "$TAMREL_WINE64" "$2" </dev/null >/dev/null 2>&1 &
    tamrel_wait_until_settled "$1"
}

# The live Wine processes of this prefix (a zombie has no environment left),
# as one line of process ids. Only Wine's loaders and server count: the shell
# tools that look carry WINEPREFIX too.
tamrel_prefix_processes() {
    for environ in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        case $(readlink "/proc/$pid/exe" 2>/dev/null) in
            */wine* | "$TAMREL_QEMU_I386") echo "$pid" ;;
        esac
    done | sort -n | tr '\n' ' '
}

# wineboot returns while services are still being started: a test that runs
# then competes with them, and the first tests of a run would not see the
# machine the later ones see. Waits until no process of the prefix has started
# or ended for TAMREL_QUIET_SECONDS.
tamrel_wait_until_settled() {
    start=$(date +%s)
    last_change=$start
    seen=$(tamrel_prefix_processes)
    while :; do
        sleep 0.5
        now=$(date +%s)
        current=$(tamrel_prefix_processes)
        if [ "$current" != "$seen" ]; then
            seen=$current
            last_change=$now
        elif [ $((now - last_change)) -ge "$TAMREL_QUIET_SECONDS" ]; then
            echo "== the prefix $1 settled $((last_change - start)) s after wineboot returned"
            return 0
        fi
        if [ $((now - start)) -ge "$TAMREL_SETTLE_LIMIT" ]; then
            echo "== warning: the prefix $1 was still starting processes after $TAMREL_SETTLE_LIMIT s; going on" >&2
            return 0
        fi
    done
}

tamrel_remove_prefix() {
    for prefix in "$TAMREL_SCRATCH"/p*/prefix; do
        [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1
    done
    rm -rf "$TAMREL_SCRATCH"
}

# Runs a Windows program in the scratch prefix.
tamrel_wine() {
    $TAMREL_NO_ASLR "$TAMREL_WINE64" "$@" </dev/null 2>/dev/null
}

# The prefix's temporary folder, as a Linux path: where the tool's log goes.
tamrel_temp_folder() {
    tamrel_wine winepath -u "$(tamrel_wine cmd /c echo %TEMP% | tr -d '\r')"
}

# A registry key of the prefix, 64-bit view.
tamrel_reg() {
    tamrel_wine reg "$@" /reg:64 | tr -d '\r'
}
