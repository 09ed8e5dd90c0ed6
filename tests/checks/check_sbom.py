#!/usr/bin/env python3
"""Checks the release's bill of materials against the release itself and the
packages that built it, independently of the script that wrote it.

    check_sbom.py SBOM RELEASE_FOLDER SOURCE_DIR

Prints one FAIL line per problem and exits 1 when there is any."""
import hashlib
import json
import os
import subprocess
import sys

GCC = "GPL-3.0-or-later WITH GCC-exception-3.1"
EXECUTABLES = {"x64": "x86-64", "x86": "i686"}
PARTS = {  # part -> (Debian package pattern, licence, or None for the runtime's own)
    "mingw-w64-runtime": ("mingw-w64-{}-dev", "runtime"),
    "winpthreads": ("mingw-w64-{}-dev", "winpthreads"),
    "libstdc++": ("g++-mingw-w64-{}-posix", GCC),
    "libgcc": ("gcc-mingw-w64-{}-posix", GCC),
}
problems = []


def fail(message):
    problems.append(message)
    print("FAIL: " + message)


def dpkg(package, field):
    return subprocess.run(["dpkg-query", "-W", "-f=${%s}" % field, package],
                          check=True, capture_output=True, text=True).stdout


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings(item)
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)


def main(sbom_file, folder, source_dir):
    with open(sbom_file, encoding="utf-8") as f:
        bom = json.load(f)
    notices = subprocess.run(
        [sys.executable, os.path.join(source_dir, "scripts", "runtime_notices.py"), "licenses",
         "/usr/share/doc/mingw-w64-x86-64-dev/copyright", "/usr/share/doc/mingw-w64-i686-dev/copyright"],
        check=True, capture_output=True, text=True).stdout
    runtime_licences = dict(line.split("\t") for line in notices.splitlines())
    for part, expression in runtime_licences.items():
        if "GPL" in expression:
            fail("the %s's licences name the GPL or LGPL: %s" % (part, expression))

    if "timestamp" in bom.get("metadata", {}):
        fail("the document carries a time stamp")
    for text in strings(bom):
        if text.startswith("/") or ":\\" in text:
            fail("an absolute path: %s" % text)
    components = {c.get("bom-ref"): c for c in bom.get("components", [])}
    tool = bom.get("metadata", {}).get("component", {}).get("bom-ref")
    depends = {d["ref"]: set(d.get("dependsOn", [])) for d in bom.get("dependencies", [])}

    exe_refs = set()
    for arch, debian_arch in EXECUTABLES.items():
        location = "%s/TamrelShortCutUpdate.exe" % arch
        exes = [c for c in components.values() if c.get("type") == "application" and
                {"location": location} in c.get("evidence", {}).get("occurrences", [])]
        if len(exes) != 1:
            fail("%s: %d application components at %s, not one" % (arch, len(exes), location))
            continue
        exe = exes[0]
        exe_refs.add(exe["bom-ref"])
        with open(os.path.join(folder, location), "rb") as f:
            actual = hashlib.sha256(f.read()).hexdigest()
        if exe.get("hashes") != [{"alg": "SHA-256", "content": actual}]:
            fail("%s: the SHA-256 is not the released file's %s" % (arch, actual))
        part_refs = set()
        for part, (pattern, licence) in PARTS.items():
            package = pattern.format(debian_arch)
            version = dpkg(package, "Version")
            purl = "pkg:deb/debian/%s@%s?arch=%s&distro=bookworm" % (
                package, version.replace("%", "%25").replace("+", "%2B").replace(":", "%3A"),
                dpkg(package, "Architecture"))
            found = [c for c in components.values()
                     if c.get("type") == "library" and c.get("name") == part and c.get("purl") == purl]
            if len(found) != 1:
                fail("%s: no single library %s with purl %s" % (arch, part, purl))
                continue
            expected = runtime_licences.get(licence, licence)
            if found[0].get("licenses") != [{"expression": expected}]:
                fail("%s: %s's licence is %s, not %s" % (arch, part, found[0].get("licenses"), expected))
            if found[0].get("version") != version:
                fail("%s: %s's version is not the package's %s" % (arch, part, version))
            part_refs.add(found[0]["bom-ref"])
        if depends.get(exe["bom-ref"]) != part_refs:
            fail("%s: the executable does not depend on exactly its four parts" % arch)
    # Every file of the release but the executables, the checksums and this
    # document, each by its place in the folder.
    shipped = sorted(
        os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/")
        for root, _, names in os.walk(folder) for name in names)
    expected_files = [name for name in shipped if not name.endswith(".exe") and
                      name not in ("SHA256SUMS", os.path.basename(sbom_file))]
    files = {c.get("name"): c for c in components.values() if c.get("type") == "file"}
    if sorted(files) != expected_files:
        fail("the file components %s are not the release's files %s" % (sorted(files), expected_files))
    for name, component in files.items():
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            actual = hashlib.sha256(f.read()).hexdigest()
        if component.get("hashes") != [{"alg": "SHA-256", "content": actual}]:
            fail("%s: the SHA-256 is not the released file's %s" % (name, actual))
        if "purl" in component:
            fail("%s: a file of the release has no package URL" % name)
    if len([c for c in components.values() if c.get("type") == "library"]) != 8:
        fail("the document does not list exactly eight libraries")
    if depends.get(tool) != exe_refs or len(exe_refs) != 2:
        fail("the tool does not depend on exactly its two executables")
    if not problems:
        print("ok: %s lists both executables with their hashes, their parts with purls and "
              "licences, and the dependencies" % os.path.basename(sbom_file))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
