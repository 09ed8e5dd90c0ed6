#!/usr/bin/env python3
"""The notices of the parts of mingw-w64 that the executables carry.

Debian's copyright file of the mingw-w64 runtime lists all of mingw-w64:
the runtime (mingw-w64-crt) and winpthreads, which are linked into the
executables, but also headers, tools, other libraries, tests and Debian's own
packaging, some of them under the GPL or the LGPL, none of them in the
executables. This selects the stanzas of what is linked in, judging each
stanza by its first pattern, and the stand-alone licence paragraphs they
refer to. It fails, naming the reason, as soon as the file is laid out
otherwise than it knows: a release must never ship notices that a changed
file made wrong without anyone noticing.

    runtime_notices.py notices X86_64_COPYRIGHT I686_COPYRIGHT
        the selected stanzas and licences, in the file's own format
    runtime_notices.py licenses X86_64_COPYRIGHT I686_COPYRIGHT
        one SPDX expression per part, as "part<TAB>expression" lines
"""
import sys

FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"

# First patterns by prefix: the part a stanza's files are linked into, or None
# for files that are in no executable. The profiling code is linked only into
# programs built with -pg; the tests of winpthreads only into its tests.
# Order matters: the first prefix that matches decides.
PREFIXES = [
    ("mingw-w64-crt/profile/", None),
    ("mingw-w64-crt/", "runtime"),
    ("mingw-w64-libraries/winpthreads/tests_pthread/", None),
    ("mingw-w64-libraries/winpthreads/", "winpthreads"),
    ("mingw-w64-libraries/libmangle/", None),
    ("mingw-w64-libraries/pseh/", None),
    ("mingw-w64-libraries/winstorecompat/", None),
    ("mingw-w64-headers/", None),
    ("mingw-w64-tools/", None),
    ("debian/", None),
]
# Stanzas without which the notices would be incomplete.
REQUIRED = ["*", "mingw-w64-crt/crt/*", "mingw-w64-libraries/winpthreads/*"]
# Debian's licence names that SPDX has an identifier for; any other becomes
# LicenseRef-<Debian's name>.
SPDX = {"expat": "MIT", "BSD-3-clause": "BSD-3-Clause", "ZPL-2.1": "ZPL-2.1", "ISC": "ISC"}


class LayoutError(Exception):
    pass


def paragraphs(text):
    """The file's paragraphs, each a list of its lines."""
    current = []
    for line in text.split("\n"):
        if line.strip():
            current.append(line)
        elif current:
            yield current
            current = []
    if current:
        yield current


def fields(lines):
    """A paragraph's fields: name -> (first line's value, continuation lines)."""
    result = {}
    name = None
    for line in lines:
        if line[0] in " \t":
            if name is None:
                raise LayoutError("a paragraph starts with a continuation line: %r" % line)
            result[name][1].append(line)
        else:
            name, _, value = line.partition(":")
            result[name] = (value.strip(), [])
    return result


def licence_names(expression):
    """The names in a Debian licence expression such as "A and B"."""
    names = expression.replace(",", " ").split()
    return [name for name in names if name not in ("and", "or")]


def part_of(first_pattern):
    if first_pattern == "*":
        return "runtime"  # every file no other stanza names, the runtime's among them
    for prefix, part in PREFIXES:
        if first_pattern.startswith(prefix):
            return part
    raise LayoutError("a stanza's first pattern is one this script does not know: %s" % first_pattern)


def select(text):
    """(header, kept stanzas with their part, stand-alone licences kept), in file order."""
    all_paragraphs = list(paragraphs(text))
    if not all_paragraphs or all_paragraphs[0][0] != FORMAT:
        raise LayoutError("the Format line is not %r" % FORMAT)
    header, kept, standalone = all_paragraphs[0], [], {}
    first_patterns = []
    for lines in all_paragraphs[1:]:
        parsed = fields(lines)
        if "Files" in parsed:
            first = parsed["Files"][0].split()[0] if parsed["Files"][0] else ""
            first_patterns.append(first)
            part = part_of(first)
            if part is not None:
                kept.append((part, lines, parsed))
        elif "License" in parsed:
            standalone[parsed["License"][0]] = lines
        else:
            raise LayoutError("a paragraph is neither a Files stanza nor a licence: %r" % lines[0])
    for required in REQUIRED:
        if required not in first_patterns:
            raise LayoutError("the stanza of %s is missing" % required)
    needed = []
    for part, lines, parsed in kept:
        if "License" not in parsed:
            raise LayoutError("the stanza of %s names no licence" % parsed["Files"][0])
        expression, text_lines = parsed["License"]
        names = licence_names(expression)
        if text_lines and len(names) == 1:
            continue  # the stanza carries the licence's text itself
        for name in names:
            body = standalone.get(name, [])[1:]
            if not any(line.strip(" \t.") for line in body):
                raise LayoutError("the licence %s of %s has no text" % (name, parsed["Files"][0]))
            if name not in needed:
                needed.append(name)
    licences = [standalone[name] for name in standalone if name in needed]
    return header, kept, licences


def read_both(x86_64_file, i686_file):
    with open(x86_64_file, encoding="utf-8") as f:
        text = f.read()
    with open(i686_file, encoding="utf-8") as f:
        if f.read() != text:
            raise LayoutError("%s and %s differ; the notices would need both" % (x86_64_file, i686_file))
    return text


def notices(text):
    header, kept, licences = select(text)
    blocks = [header] + [lines for _, lines, _ in kept] + licences
    return "\n\n".join("\n".join(lines) for lines in blocks) + "\n"


def licence_expressions(text):
    """Part -> SPDX expression of the licences of its kept stanzas, in file order."""
    _, kept, _ = select(text)
    names = {}
    for part, _, parsed in kept:
        for name in licence_names(parsed["License"][0]):
            spdx = SPDX.get(name, "LicenseRef-" + name)
            if spdx not in names.setdefault(part, []):
                names[part].append(spdx)
    return {part: " AND ".join(found) for part, found in names.items()}


def main(argv):
    if len(argv) != 4 or argv[1] not in ("notices", "licenses"):
        sys.stderr.write(__doc__)
        return 2
    try:
        text = read_both(argv[2], argv[3])
        if argv[1] == "notices":
            sys.stdout.write(notices(text))
        else:
            for part, expression in sorted(licence_expressions(text).items()):
                print("%s\t%s" % (part, expression))
    except (LayoutError, OSError) as error:
        sys.stderr.write("runtime_notices.py: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
