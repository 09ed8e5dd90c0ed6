#!/usr/bin/env python3
"""Checks that the folders include one another only downwards:

    base/ < log/ < registry/ < shortcut/ < profiles/ < app/ < pilot/ < tests/

The tool's own code is base/ to app/; the pilot kit's program builds on it,
and the tests on both. A file may include its own folder and any folder below
it; tests/ is read with its subfolders. The one include
allowed to reach up is app/PrinterShortCutUpdate.h, in a file that defines
members of that class: the run's one object has its members in the folders of
the subsystems they belong to.

    check_include_layers.py <source root>

Prints each include that reaches up, and exits 1 when there is any."""
import os
import re
import sys

LAYERS = ["base", "log", "registry", "shortcut", "profiles", "app", "pilot", "tests"]
RUN_OBJECT = "app/PrinterShortCutUpdate.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"]+)"', re.MULTILINE)


def reaches_up(root, folder, name, text):
    """The includes of one file that name a folder above its own."""
    found = []
    for included_folder, rest in INCLUDE.findall(text):
        included = "%s/%s" % (included_folder, rest)
        if included_folder not in LAYERS:
            continue
        if not os.path.isfile(os.path.join(root, included)):
            found.append("%s/%s includes %s, which does not exist" % (folder, name, included))
        elif LAYERS.index(included_folder) <= LAYERS.index(folder):
            continue
        elif included == RUN_OBJECT and "PrinterShortCutUpdate::" in text:
            continue
        else:
            found.append("%s/%s includes %s" % (folder, name, included))
    return found


def sources(root, folder):
    """The C++ files of a layer, by their paths below it."""
    top = os.path.join(root, folder)
    for where, subfolders, names in os.walk(top):
        subfolders[:] = sorted(d for d in subfolders if d != "node_modules")
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(where, name), top).replace(os.sep, "/")


def main(root):
    problems, files = [], 0
    for folder in LAYERS:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            problems.append("%s/ is missing" % folder)
            continue
        for name in sources(root, folder):
            files += 1
            with open(os.path.join(path, name), encoding="utf-8") as f:
                problems += reaches_up(root, folder, name, f.read())
    for problem in problems:
        print("FAIL: " + problem)
    if files == 0:
        print("FAIL: no source file found under %s" % root)
        return 1
    print("%d files read, %d includes reach up" % (files, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
