#!/usr/bin/env python3
"""Holds CHANGELOG.md to its form and to the build.

    check_changelog.py CHANGELOG.md RELEASE_ENV

Each release is a heading "## [x.y.z] - YYYY-MM-DD", newest first, with only
the sections Added, Changed, Deprecated, Removed, Fixed and Security; above
them, "## [Unreleased]" may gather what the next release will say. The newest
release is TAMREL_VERSION in RELEASE_ENV, which the build writes from the
version it stamps into both executables: it keeps stamping the last released
version until a release heading replaces [Unreleased]."""
import datetime
import re
import sys

SECTIONS = {"Added", "Changed", "Deprecated", "Removed", "Fixed", "Security"}


def main(changelog, release_env):
    problems = []
    releases = []
    headings = 0
    for line in open(changelog, encoding="utf-8").read().splitlines():
        if line.startswith("## "):
            headings += 1
            if line == "## [Unreleased]":
                if headings != 1:
                    problems.append("[Unreleased] is not the first heading")
                continue
            match = re.fullmatch(r"## \[(\d+)\.(\d+)\.(\d+)\] - (\d{4}-\d{2}-\d{2})", line)
            if not match:
                problems.append("a release heading out of form: %r" % line)
                continue
            datetime.date.fromisoformat(match.group(4))
            releases.append((tuple(map(int, match.groups()[:3])), match.group(4)))
        elif line.startswith("### ") and line[4:] not in SECTIONS:
            problems.append("a section that is not one of %s: %r" % (sorted(SECTIONS), line))
    if not releases:
        problems.append("no release")
    for newer, older in zip(releases, releases[1:]):
        if not (newer[0] > older[0] and newer[1] >= older[1]):
            problems.append("%s is not newer than %s" % (newer, older))
    built = re.search(r"^TAMREL_VERSION=(\S+)$", open(release_env).read(), re.M)
    newest = ".".join(map(str, releases[0][0])) if releases else None
    if not built or built.group(1) != newest:
        problems.append("the build stamps %s, the changelog's newest is %s" %
                        (built.group(1) if built else "nothing", newest))
    for problem in problems:
        print("FAIL: " + problem)
    if not problems:
        print("ok: the changelog lists %d releases, newest %s, the version the build stamps" %
              (len(releases), newest))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
