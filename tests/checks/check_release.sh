#!/bin/sh
# Makes a signed release with the throwaway certificate and checks what an
# administrator receives: the folder's files, SHA256SUMS, both signatures, the
# zip, the deployment guide, the third-party notices, the bill of materials
# (against the official CycloneDX schema, the released files and the packages
# that built them), and that each signed executable is, without its signature,
# the very file the tests ran. Then two unsigned releases of the same commit,
# whose bills of materials must be byte for byte the same. Then the pilot kit
# beside the release.
# The signed release is the one make_test_release.sh built from the last
# commit into PREBUILT_DIR (scripts/test has it built beside the tests' own
# build, since it compiles everything again); where PREBUILT_DIR holds none of
# the last commit, it is built here.
# Usage: check_release.sh SOURCE_DIR TEST_SIGNING_DIR PASSWORD TESTED_X64 TESTED_X86 PREBUILT_DIR
# Exits 77 (skipped) when the work tree has uncommitted changes: a release is
# built from the last commit only, which the tested files then do not match.
set -u
source_dir=$1
signing=$2
password=$3
tested_x64=$4
tested_x86=$5
prebuilt=$6
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "SKIP: uncommitted changes in $source_dir; scripts/release builds from the last commit"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

head_commit=$(git -C "$source_dir" rev-parse HEAD)
if [ "$(cat "$prebuilt/commit" 2>/dev/null)" != "$head_commit" ]; then
    echo "== no signed test release of $head_commit in $prebuilt: building it now"
    sh "$source_dir/tests/checks/make_test_release.sh" "$source_dir" "$signing" "$password" "$prebuilt" ||
        exit 1
fi
cat "$prebuilt/release.log"
cp -R "$prebuilt/dist" "$scratch/dist"
version=$(sed -n 's/^project(TamrelShortCutUpdate VERSION \([0-9.]*\)$/\1/p' "$source_dir/CMakeLists.txt")
name=TamrelShortCutUpdate-$version
folder="$scratch/dist/$name"

scripts=$(cd "$source_dir/deploy" && ls *.ps1 | sed 's|^|scripts/|' | tr '\n' ' ' | sed 's/ $//')
documents=$(cd "$source_dir/deploy/design" && ls *.md | sed 's|^\(.*\)\.md$|design/\1.txt|' | tr '\n' ' ')
mofs=$(cd "$source_dir/deploy/inventory" && ls *.mof | sed 's|^|inventory/|' | tr '\n' ' ')
expected="DEPLOYMENT.txt CHANGELOG.txt $documents $mofs SHA256SUMS THIRD-PARTY-NOTICES.txt TamrelShortCutUpdate.cdx.json x64/TamrelShortCutUpdate.exe x86/TamrelShortCutUpdate.exe $scripts"
expected=$(printf '%s\n' $expected | sort | tr '\n' ' ' | sed 's/ $//')
found=$(cd "$folder" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$found" = "$expected" ] || fail "the release folder holds '$found', expected '$expected'"

(cd "$folder" && sha256sum -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"

for pair in "x64|$tested_x64" "x86|$tested_x86"; do
    arch=${pair%%|*}
    tested=${pair#*|}
    exe="$folder/$arch/TamrelShortCutUpdate.exe"
    osslsigncode verify -CAfile "$signing/cert.pem" -in "$exe" >/dev/null 2>&1 ||
        fail "$arch: the signature does not verify"
    osslsigncode remove-signature -in "$exe" -out "$scratch/$arch-unsigned.exe" >/dev/null 2>&1
    cmp -s "$scratch/$arch-unsigned.exe" "$tested" ||
        fail "$arch: without its signature the released file differs from the tested $tested"
done

# Each script signed with the executables' key; a changed byte breaks it; and
# without its signature block it is the file in deploy/.
for script in $scripts; do
    (cd "$folder" && grep -q " $script\$" SHA256SUMS) || fail "SHA256SUMS does not cover $script"
    signed_copy="$folder/$script"
    grep -q '^# SIG # Begin signature block' "$signed_copy" || fail "$script carries no signature block"
    # The block follows the script after one empty line.
    awk '/^# SIG # Begin signature block/ { exit } { print }' "$signed_copy" >"$scratch/body.ps1"
    { cat "$source_dir/deploy/${script#scripts/}"; printf '\r\n'; } >"$scratch/unsigned.ps1"
    cmp -s "$scratch/body.ps1" "$scratch/unsigned.ps1" ||
        fail "$script, without its signature, is not deploy/${script#scripts/}"
done
sh "$source_dir/tests/checks/check_signatures.sh" "$signing/cert.pem" $(for script in $scripts; do echo "$folder/$script"; done) ||
    fail "a script's signature"

guide="$folder/DEPLOYMENT.txt"
sed 's/$/\r/' "$source_dir/deploy/DEPLOYMENT.md" | cmp -s - "$guide" ||
    fail "DEPLOYMENT.txt is not deploy/DEPLOYMENT.md with CR LF line ends"
grep -q '^## Security' "$guide" || fail "DEPLOYMENT.txt lacks the guide's security part"
# The documents the guide points at, and the changelog, as they are in the
# source, with CR LF, each in SHA256SUMS; the changelog's newest version is
# the one this release stamps.
# The signed release is signed without a time stamp (no test reaches a
# time-stamp server), and its changelog says so under the release's heading;
# without that note it is CHANGELOG.md.
unstamped="This release is signed without a time stamp: its signatures are valid only until the signing certificate expires"
grep -q "^$unstamped" "$folder/CHANGELOG.txt" ||
    fail "the changelog of a release signed without a time stamp does not say so"
grep -v "^$unstamped" "$folder/CHANGELOG.txt" |
    awk -v version="$version" 'skip && $0 == "\r" { skip = 0; next }
        { skip = index($0, "## [" version "] ") == 1; print }' >"$scratch/CHANGELOG.unnoted"
sed 's/$/\r/' "$source_dir/CHANGELOG.md" | cmp -s - "$scratch/CHANGELOG.unnoted" ||
    fail "CHANGELOG.txt is not CHANGELOG.md with CR LF line ends, but for the note of the missing time stamp"
(cd "$folder" && grep -q " CHANGELOG.txt\$" SHA256SUMS) || fail "SHA256SUMS does not cover CHANGELOG.txt"
for pair in $(for document in $documents; do
    leaf=${document#design/}; echo "deploy/design/${leaf%.txt}.md|$document"; done) \
    $(for mof in $mofs; do echo "deploy/$mof|$mof"; done); do
    source_file=${pair%%|*}
    shipped=${pair#*|}
    sed 's/$/\r/' "$source_dir/$source_file" | cmp -s - "$folder/$shipped" ||
        fail "$shipped is not $source_file with CR LF line ends"
    (cd "$folder" && grep -q " $shipped\$" SHA256SUMS) || fail "SHA256SUMS does not cover $shipped"
done
newest=$(sed -n 's/^## \[\([0-9.]*\)\].*/\1/p' "$folder/CHANGELOG.txt" | head -n 1)
[ "$newest" = "$version" ] || fail "CHANGELOG.txt's newest version is $newest, the release's $version"
grep -q '^```powershell' "$guide" && grep -q 'OpenBaseKey' "$guide" &&
    fail "DEPLOYMENT.txt carries a script's text rather than pointing at scripts\\"

notices="$folder/THIRD-PARTY-NOTICES.txt"
for part in 'License: ZPL-2.1' 'Files: mingw-w64-crt/crt/\*' 'Files: mingw-w64-libraries/winpthreads/\*' \
    'License: expat' 'GCC Runtime' 'Library Exception'; do
    grep -q "$part" "$notices" || fail "THIRD-PARTY-NOTICES.txt lacks '$part'"
done
# Only what is linked in: no headers, tools, tests or packaging, none of their GPL or LGPL.
for part in 'Files: mingw-w64-headers/' 'Files: mingw-w64-tools/' 'Files: debian/' 'tests_pthread' \
    'Files: mingw-w64-crt/profile/' 'GPL'; do
    grep -q "$part" "$notices" && fail "THIRD-PARTY-NOTICES.txt carries '$part'"
done
grep -qv "$(printf '\r')\$" "$notices" && fail "THIRD-PARTY-NOTICES.txt has lines without CR LF"
(cd "$folder" && grep -q ' THIRD-PARTY-NOTICES.txt$' SHA256SUMS) || fail "SHA256SUMS does not cover the notices"

sbom="$folder/TamrelShortCutUpdate.cdx.json"
validator="$source_dir/tests/sbom/validate.js"
if [ ! -d "$source_dir/tests/sbom/node_modules" ]; then
    fail "the CycloneDX validator is not installed in $source_dir/tests/sbom (scripts/test installs it)"
else
    node "$validator" "$sbom" || fail "the bill of materials is not valid CycloneDX 1.6"
    # The validator must be able to say no: a property of our own invention,
    # which the strict schema does not allow.
    python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); d["components"][0]["arch"] = "x64"; json.dump(d, open(sys.argv[2], "w"))' \
        "$sbom" "$scratch/broken.cdx.json"
    node "$validator" "$scratch/broken.cdx.json" >/dev/null 2>&1
    [ $? -eq 1 ] || fail "the validator accepts a document that the schema rejects"
fi
python3 "$source_dir/tests/checks/check_sbom.py" "$sbom" "$folder" "$source_dir" || fail "the bill of materials"
(cd "$folder" && grep -q ' TamrelShortCutUpdate.cdx.json$' SHA256SUMS) || fail "SHA256SUMS does not cover the bill of materials"

# Reproducible: two unsigned releases of this commit give the same document.
# The signed release above built everything from the committed tree, as a
# user's release does, and its executables are the tested ones; these two
# take every program from the tested build.
for run in 1 2; do
    TAMREL_RELEASE_BUILD_FROM="$(dirname "$tested_x64")" TAMREL_RELEASE_DIR="$scratch/unsigned-$run" \
        "$source_dir/scripts/release" >/dev/null 2>&1 ||
        fail "unsigned release $run failed"
done
cmp "$scratch/unsigned-1/$name/TamrelShortCutUpdate.cdx.json" "$scratch/unsigned-2/$name/TamrelShortCutUpdate.cdx.json" ||
    fail "two unsigned releases of one commit give different bills of materials"

listing=$(unzip -Z1 "$scratch/dist/$name.zip" | grep -v '/$' | sort | tr '\n' ' ' | sed 's/ $//')
zipped=$(for file in $expected; do echo "$name/$file"; done | sort | tr '\n' ' ' | sed 's/ $//')
[ "$listing" = "$zipped" ] || fail "the zip holds '$listing', expected '$zipped'"

# The pilot kit: the one other thing in the release folder's parent; the
# release's executables, scripts and notices byte for byte; its own programs
# signed like them; what it says of itself.
in_dist=$(cd "$scratch/dist" && ls | sort | tr '\n' ' ' | sed 's/ $//')
[ "$in_dist" = "$name $name-pilot.zip $name.zip" ] || fail "the release folder's parent holds '$in_dist'"
kit="$scratch/kit/$name-pilot"
unzip -q "$scratch/dist/$name-pilot.zip" -d "$scratch/kit" || fail "the pilot kit does not unzip"
# The list as scripts/common.sh sets it; that file sources others by its own place, so it
# is read here, not sourced.
programs=$(sed -n 's/^TAMREL_KIT_PROGRAMS="\(.*\)"$/\1/p' "$source_dir/scripts/common.sh")
[ -n "$programs" ] || fail "scripts/common.sh sets no TAMREL_KIT_PROGRAMS"
kit_expected="GOOGLETEST-LICENSE.txt PILOT.txt RunPilot.cmd SHA256SUMS StartPilot.cmd THIRD-PARTY-NOTICES.txt kit-info.txt $programs x64/TamrelShortCutUpdate.exe x86/TamrelShortCutUpdate.exe $scripts"
kit_expected=$(printf '%s\n' $kit_expected | sort | tr '\n' ' ' | sed 's/ $//')
kit_found=$(cd "$kit" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$kit_found" = "$kit_expected" ] || fail "the pilot kit holds '$kit_found', expected '$kit_expected'"
for file in x64/TamrelShortCutUpdate.exe x86/TamrelShortCutUpdate.exe $scripts THIRD-PARTY-NOTICES.txt; do
    cmp -s "$folder/$file" "$kit/$file" || fail "the pilot kit's $file is not the release's"
done
# The kit's own checksums cover every other file of it, as signed.
(cd "$kit" && sha256sum -c --quiet SHA256SUMS) || fail "the pilot kit's SHA256SUMS does not check"
sums_listed=$(cd "$kit" && sed 's/^[0-9a-f]*  //' SHA256SUMS | sort | tr '\n' ' ' | sed 's/ $//')
sums_expected=$(printf '%s\n' $kit_expected | grep -vx SHA256SUMS | sort | tr '\n' ' ' | sed 's/ $//')
[ "$sums_listed" = "$sums_expected" ] || fail "the pilot kit's SHA256SUMS lists '$sums_listed'"
for program in $programs; do
    osslsigncode verify -CAfile "$signing/cert.pem" -in "$kit/$program" >/dev/null 2>&1 ||
        fail "the pilot kit's $program is not signed with the release's key"
done
printf 'Version=%s\r\nCommit=%s\r\nSigned=yes\r\n' "$version" "$(git -C "$source_dir" rev-parse HEAD)" |
    cmp -s - "$kit/kit-info.txt" || fail "the signed kit's kit-info.txt: $(cat "$kit/kit-info.txt")"
unzip -p "$scratch/unsigned-1/$name-pilot.zip" "$name-pilot/kit-info.txt" | grep -q '^Signed=no' ||
    fail "an unsigned release's kit does not say it is unsigned"

[ $status -eq 0 ] && echo "ok: $name is complete, verifies, and ships the tested files"
exit $status
