# Shared by the scripts beside it: the project's constants, how a script fails,
# how it builds, and the tool's model table. Source it; do not run it. It
# sources install.sh (what the scripts install) and prefixes.sh (the scratch
# Wine prefixes the tests and the demo run in).

TAMREL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
# The programs of the pilot kit that a windows-x64 build with the tests makes:
# the test program, the helpers its tests start, and the pilot's own.
TAMREL_KIT_PROGRAMS="tamrel_tests.exe TamrelPilot.exe dll_search_probe.exe tamrel_planted.dll pilot_outcomes.exe"
TAMREL_PACKAGES="cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest liblnk-utils icoutils python3 osslsigncode openssl zip"

# Wine's two loaders. The 64-bit one is started directly: once the 32-bit one is
# installed, /usr/bin/wine starts it first, under qemu, even for 64-bit programs.
TAMREL_WINE64=/usr/lib/wine/wine64
TAMREL_WINE32=/usr/lib/wine/wine
TAMREL_QEMU_I386=/usr/bin/qemu-i386
TAMREL_BINFMT=/proc/sys/fs/binfmt_misc
# Wine's 64-bit loader is linked at a fixed address, 0x7d000000, and the kernel
# puts its heap at a random place up to 1 GiB above it. Now and then the heap
# lands on 0x7ffe0000, where Wine maps the shared user data of every process:
# the program then dies before it runs ("failed to map the shared user data:
# c0000018"), seen as error 1359 from CreateProcess or as a test program that
# ends at once with no output. Debian ships no preloader, which would reserve
# that address first. Without address randomisation the heap always starts
# right after the loader, so every Wine process of the scripts starts without
# it; the processes they start inherit that.
TAMREL_NO_ASLR="setarch $(uname -m) -R"
# How long a new prefix must show no process starting or ending before it
# counts as settled: Wine's second service manager retries its drivers every
# 10 s for about half a minute after wineboot returns.
TAMREL_QUIET_SECONDS=15
TAMREL_SETTLE_LIMIT=180

tamrel_fail() {
    echo "error: $*" >&2
    exit 1
}

# Builds the 64-bit preset; extra arguments name the targets.
tamrel_build() {
    cmake --preset windows-x64 -S "$TAMREL_ROOT" >/dev/null
    cmake --build --preset windows-x64 "$@"
}

# The signed release that the release test checks, built from the last commit
# and from clean source, as scripts/release builds it for a user
# (tests/checks/make_test_release.sh): it compiles every program again, so it is built
# with the tests rather than inside CTest's run. Nothing when the work tree has
# uncommitted changes.
tamrel_build_test_release() {
    echo "== building the signed release of the last commit that the release test checks"
    cmake --build --preset windows-x64 --target tamrel_test_release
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

. "$TAMREL_ROOT/scripts/install.sh"
. "$TAMREL_ROOT/scripts/prefixes.sh"
