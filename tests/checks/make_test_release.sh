#!/bin/sh
# Builds the signed release that Release.SignedReleaseShipsTheTestedFiles
# checks: scripts/release, from the last commit and from clean source, as an
# administrator's release is built, signed with the tests' throwaway
# certificate. It compiles every program again (minutes), so scripts/test runs
# it beside the tests' own build, before CTest, and the test takes what it
# made; the test makes it itself when it finds none of the last commit.
# Usage: make_test_release.sh SOURCE_DIR TEST_SIGNING_DIR PASSWORD OUT_DIR
# Writes OUT_DIR/dist (the release folder, its zip and the pilot kit),
# OUT_DIR/commit (the commit it was built from) and OUT_DIR/release.log.
# With uncommitted changes to tracked files it makes nothing: a release is
# built from the last commit only, which the tested files would not match.
set -eu
source_dir=$1
signing=$2
password=$3
out=$4
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "== no test release: uncommitted changes in $source_dir"
    exit 0
fi
commit=$(git -C "$source_dir" rev-parse HEAD)
rm -rf "$out"
mkdir -p "$out"
# No test reaches a time-stamp server: the release is signed without a time
# stamp, knowingly, and its changelog says so.
if ! TAMREL_SIGN_PFX="$signing/signing.pfx" TAMREL_SIGN_PASSWORD="$password" TAMREL_SIGN_TIMESTAMP_URL=none \
    TAMREL_RELEASE_DIR="$out/dist" "$source_dir/scripts/release" >"$out/release.log" 2>&1; then
    cat "$out/release.log"
    echo "FAIL: scripts/release failed"
    exit 1
fi
echo "$commit" >"$out/commit"
echo "== the signed test release of $commit is in $out/dist"
