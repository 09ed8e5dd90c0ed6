# Shared by scripts/test, scripts/demo and scripts/bench. Source it; do not run it.

TAMREL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
TAMREL_PACKAGES="cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest liblnk-utils icoutils python3"

# Installs the cross compilers, Wine and the checkers when any is missing.
tamrel_install_tools() {
    missing=""
    for tool in cmake ninja x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix wine lnkinfo wrestool; do
        command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
    done
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing="$missing googletest"
    [ -z "$missing" ] && return 0
    echo "== installing the build and test tools (missing:$missing)"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $TAMREL_PACKAGES >/dev/null
}

# Builds the 64-bit preset; extra arguments name the targets.
tamrel_build() {
    cmake --preset windows-x64 -S "$TAMREL_ROOT" >/dev/null
    cmake --build --preset windows-x64 "$@"
}

# Creates a scratch Wine prefix under a fresh temporary folder, starts a
# persistent wine server for it, and removes both when the script ends. The
# server and wineboot get no inherited output: a process left holding a pipe
# would keep a caller such as CTest waiting forever.
tamrel_scratch_prefix() {
    TAMREL_SCRATCH=$(mktemp -d /tmp/tamrel-wine.XXXXXX)
    export WINEPREFIX="$TAMREL_SCRATCH/prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
    trap tamrel_remove_prefix EXIT
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1
    # wineboot returns before its services settle; wait for the desktop folder.
    for _ in $(seq 1 100); do
        [ -d "$WINEPREFIX/drive_c/users/Public/Desktop" ] && break
        sleep 0.1
    done
}

tamrel_remove_prefix() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$TAMREL_SCRATCH"
}

# Runs a Windows program in the scratch prefix.
tamrel_wine() {
    wine "$@" </dev/null 2>/dev/null
}

# A registry key of the prefix, 64-bit view.
tamrel_reg() {
    wine reg "$@" /reg:64 </dev/null 2>/dev/null | tr -d '\r'
}
