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
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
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

# The prefix's temporary folder, as a Linux path: where the tool's log goes.
tamrel_temp_folder() {
    winepath -u "$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null
}

# A registry key of the prefix, 64-bit view.
tamrel_reg() {
    wine reg "$@" /reg:64 </dev/null 2>/dev/null | tr -d '\r'
}

# The models compiled into the tool, as name|GUID, in its order.
tamrel_models() {
    cat <<'MODELS'
Orvex Velora 1050 series|{4F1A7C22-93D0-4B6E-8A15-2C7E90B3D461}
Orvex Velora 1070 series|{A83E5D10-6F2B-4C97-B0E4-71D9C2A85F3B}
Orvex Scriva 2210 series|{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}
Orvex Scriva 2230 series|{7E2D0A95-3B1C-46F8-8D62-95A7C0E41B7D}
Orvex Candor 7740 series|{C5F83B61-0A4E-4D29-B7C1-3E6D8F902A54}
Orvex Scriva 3080 series|{2B94E0D7-71A3-4C5E-9F08-D6B2A1C7E345}
Orvex Scriva 6150 series|{90A1C6F3-5E7B-4820-A3D9-0B4F7E2C6D18}
Orvex Scriva 4300 series|{E6370B2C-A94F-41D5-8E3A-7C28D90F4B62}
MODELS
}
