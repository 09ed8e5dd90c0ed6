#!/bin/sh
# The tests of the 32-bit executable need Wine's 32-bit loader to start: say
# clearly when it cannot, rather than let every such test fail on its own.
loader=/usr/lib/wine/wine
if [ ! -x "$loader" ]; then
    echo "FAIL: $loader is missing: 32-bit Wine (wine32:i386) is not installed; scripts/test installs it"
    exit 1
fi
if ! version=$("$loader" --version 2>&1); then
    echo "FAIL: $loader does not start ($version)."
    echo "Is qemu-i386 registered for i386 programs in /proc/sys/fs/binfmt_misc? scripts/test registers it."
    exit 1
fi
echo "ok: $loader starts ($version)"
