#!/usr/bin/env python3
"""Writes the release's bill of materials, a CycloneDX 1.6 JSON document.

    make_sbom.py VERSION RELEASE_FOLDER OUTPUT

RELEASE_FOLDER holds x64/ and x86/ with the executables as they ship (signed,
when the release is signed). The document lists the tool, both executables
with their SHA-256 and their place in the release, and for each executable
the four parts of the toolchain's runtime linked into it, from the Debian
packages of that architecture installed here: versions and architectures
are read with dpkg-query, the runtime's licences from its copyright file.

The same inputs give the same bytes: no time stamp, no absolute path, a
fixed order and format, and a serial number derived from the content.
"""
import hashlib
import json
import os
import subprocess
import sys
import uuid
from urllib.parse import quote

import runtime_notices

TOOL = "TamrelShortCutUpdate"
GCC_LICENCE = "GPL-3.0-or-later WITH GCC-exception-3.1"
# Each executable, with the Debian packages its toolchain's runtime comes from.
ARCHITECTURES = [
    ("x64", "64-bit Windows", "x86-64"),
    ("x86", "32-bit Windows", "i686"),
]
# The parts linked into every executable: name, what it is, the Debian binary
# package (by the architecture's name in it), and where its licence comes from.
PARTS = [
    ("mingw-w64-runtime", "the mingw-w64 runtime: program start-up and the C runtime's glue to msvcrt.dll",
     "mingw-w64-{arch}-dev", "runtime"),
    ("winpthreads", "the mingw-w64 threads library used by the C++ standard library",
     "mingw-w64-{arch}-dev", "winpthreads"),
    ("libstdc++", "the GNU C++ standard library, from GCC", "g++-mingw-w64-{arch}-posix", GCC_LICENCE),
    ("libgcc", "GCC's compiler support library", "gcc-mingw-w64-{arch}-posix", GCC_LICENCE),
]
COPYRIGHT = "/usr/share/doc/mingw-w64-{arch}-dev/copyright"


def package_fields(package):
    """(Debian version, Architecture field) of an installed binary package."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}\t${Architecture}", package],
                         check=True, capture_output=True, text=True).stdout
    version, architecture = out.split("\t")
    return version, architecture


def upstream_version(debian_version):
    """The upstream part of a Debian version: no epoch, no Debian revision."""
    version = debian_version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def purl(package, version, architecture, distro):
    # The purl rules: the version and qualifier values percent-encoded ('+' as %2B).
    return "pkg:deb/debian/%s@%s?arch=%s&distro=%s" % (
        package, quote(version, safe=""), quote(architecture, safe=""), quote(distro, safe=""))


def distro_codename():
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    raise SystemExit("make_sbom.py: /etc/os-release names no VERSION_CODENAME")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            digest.update(chunk)
    return digest.hexdigest()


def library(arch_folder, arch_name, part, distro, runtime_licences):
    name, description, package_pattern, licence = part
    package = package_pattern.format(arch=arch_name)
    version, architecture = package_fields(package)
    expression = runtime_licences[licence] if licence in runtime_licences else licence
    return {
        "type": "library",
        "bom-ref": "%s/%s" % (arch_folder, name),
        "name": name,
        "version": version,
        "description": "%s (Debian package %s)" % (description, package),
        "licenses": [{"expression": expression}],
        "purl": purl(package, version, architecture, distro),
        # The upstream release the Debian package is built from.
        "pedigree": {"ancestors": [{"type": "library", "name": name,
                                    "version": upstream_version(version)}]},
    }


# The release's files besides the executables, the checksums and this
# document, with what each is.
FILE_KINDS = [
    ("scripts", "a PowerShell script for deployment tools"),
    ("design", "a design document"),
    ("inventory", "a Configuration Manager hardware-inventory MOF file"),
]
TOP_FILES = [
    ("DEPLOYMENT.txt", "the deployment guide"),
    ("CHANGELOG.txt", "the changelog"),
    ("THIRD-PARTY-NOTICES.txt", "the notices of the runtime linked into the executables"),
]


def release_files(release_folder):
    """(location, description) of each such file the folder holds, in a fixed order."""
    found = []
    for folder, description in FILE_KINDS:
        path = os.path.join(release_folder, folder)
        for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
            found.append(("%s/%s" % (folder, name), description))
    for name, description in TOP_FILES:
        if os.path.isfile(os.path.join(release_folder, name)):
            found.append((name, description))
    return found


def document(version, release_folder):
    distro = distro_codename()
    copyright_x64 = COPYRIGHT.format(arch="x86-64")
    runtime_licences = runtime_notices.licence_expressions(
        runtime_notices.read_both(copyright_x64, COPYRIGHT.format(arch="i686")))
    components, dependencies = [], [{"ref": TOOL, "dependsOn": []}]
    for arch_folder, windows, arch_name in ARCHITECTURES:
        location = "%s/%s.exe" % (arch_folder, TOOL)
        ref = "%s/%s.exe" % (arch_folder, TOOL)
        components.append({
            "type": "application",
            "bom-ref": ref,
            "name": "%s.exe" % TOOL,
            "version": version,
            "description": "the executable for %s" % windows,
            "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(release_folder, location))}],
            "evidence": {"occurrences": [{"location": location}]},
        })
        libraries = [library(arch_folder, arch_name, part, distro, runtime_licences) for part in PARTS]
        components.extend(libraries)
        dependencies[0]["dependsOn"].append(ref)
        dependencies.append({"ref": ref, "dependsOn": [lib["bom-ref"] for lib in libraries]})
    # The administrators' scripts and documents, as files of the release: no
    # package, so no package URL; the tool depends on none of them.
    for location, description in release_files(release_folder):
        components.append({
            "type": "file",
            "bom-ref": location,
            "name": location,
            "version": version,
            "description": description,
            "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(release_folder, location))}],
            "evidence": {"occurrences": [{"location": location}]},
        })
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "version": 1,
        "metadata": {
            "component": {
                "type": "application",
                "bom-ref": TOOL,
                "name": TOOL,
                "version": version,
                "description": "a one-shot maintenance patch for the shortcuts of eight printer models",
            },
        },
        "components": components,
        "dependencies": dependencies,
    }
    # A version 5 UUID of the content itself: the same content, the same number.
    content = json.dumps(bom, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    serial = uuid.uuid5(uuid.NAMESPACE_URL, "urn:sha256:" + hashlib.sha256(content.encode()).hexdigest())
    return {"bomFormat": bom["bomFormat"], "specVersion": bom["specVersion"],
            "serialNumber": serial.urn, **{k: v for k, v in bom.items()
                                           if k not in ("bomFormat", "specVersion")}}


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    try:
        bom = document(argv[1], argv[2])
    except (runtime_notices.LayoutError, OSError, subprocess.CalledProcessError) as error:
        sys.stderr.write("make_sbom.py: %s\n" % error)
        return 1
    with open(argv[3], "w", encoding="utf-8", newline="\n") as f:
        json.dump(bom, f, indent=2, ensure_ascii=False)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
