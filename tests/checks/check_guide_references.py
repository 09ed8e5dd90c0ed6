#!/usr/bin/env python3
"""Checks that the deployment guide and its design documents stand alone, as
the release ships them: deploy/DEPLOYMENT.md as DEPLOYMENT.txt, and each
deploy/design/<NAME>.md as design\\<NAME>.txt.

Every (see "...") names a heading or a bold paragraph title of its own
document, or, followed by ' in design\\<NAME>.txt' or ' in DEPLOYMENT.txt',
of that one. A reference may be the start of the title; a bold title's
closing full stop does not count. Every design\\<NAME>.txt a document names
exists.

With --shape: the guide stays one an administrator reads in twenty minutes: at most
5,000 words (whitespace-separated, tables and code included), with a
"## Contents" that lists its "## " headings in their order.

    check_guide_references.py deploy/DEPLOYMENT.md [README.md]
    check_guide_references.py --shape deploy/DEPLOYMENT.md

The access lists the guide restores are the very strings the tests and the
pilot kit take for Windows' own (pilot/DefaultSecurity.h), and the
guide calls them unverified.

With the README too, it checks that the README stays a front page of at most
1,500 words, and that its own "## Deploying it" stays a short pointer to the
guide: at most 40 lines, naming deploy/DEPLOYMENT.md, and that it names the
design documents' folder.

Prints each reference with what it names, and exits 1 when any names nothing."""
import os
import re
import sys

GUIDE_WORDS = 5000
SHIPPED = re.compile(r"design\\([A-Z-]+)\.txt")


def guide(text):
    """The document's lines, without its fenced code blocks."""
    lines, fenced = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            lines.append(line)
    return lines


def titles(lines):
    """Headings, and bold text that opens a paragraph, without a closing full stop."""
    found = []
    for number, line in enumerate(lines):
        heading = re.match(r"^#+\s+(.*\S)\s*$", line)
        if heading:
            found.append(heading.group(1))
            continue
        paragraph_start = number == 0 or not lines[number - 1].strip()
        bold = re.match(r"^\*\*(.+?)\*\*", line)
        if paragraph_start and bold:
            found.append(bold.group(1).rstrip("."))
    return found


def references(lines):
    """Each (title, document it is in, or None for this one)."""
    text = " ".join(line.strip() for line in lines)  # a reference may break across lines
    return re.findall(r'\b[Ss]ee "([^"]+)"(?: in (DEPLOYMENT\.txt|design\\[A-Z-]+\.txt))?', text)


def documents(guide_path):
    """Shipped name -> path in the source tree."""
    found = {"DEPLOYMENT.txt": guide_path}
    folder = os.path.join(os.path.dirname(guide_path), "design")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.endswith(".md"):
            found["design\\%s.txt" % name[:-3]] = os.path.join(folder, name)
    return found


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return guide(f.read())


def check_references(name, lines, known):
    status = 0
    for reference, target in references(lines):
        where = target or name
        if where not in known:
            print('FAIL: %s: "%s" points at %s, which the release does not ship' %
                  (name, reference, where))
            status = 1
            continue
        named = [title for title in known[where] if title.startswith(reference)]
        if named:
            print('ok: %s: "%s" names "%s" in %s' % (name, reference, named[0], where))
        else:
            print('FAIL: %s: "%s" names no heading or bold paragraph title of %s' %
                  (name, reference, where))
            status = 1
    for shipped in sorted(set(SHIPPED.findall(" ".join(lines)))):
        if "design\\%s.txt" % shipped not in known:
            print("FAIL: %s names design\\%s.txt, which does not exist" % (name, shipped))
            status = 1
    return status


def check_shape(path):
    """The guide's length, and its contents against its headings."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    words = len(text.split())
    status = 0
    if words > GUIDE_WORDS:
        print("FAIL: the guide has %d words, more than %d" % (words, GUIDE_WORDS))
        status = 1
    else:
        print("ok: the guide has %d words (at most %d)" % (words, GUIDE_WORDS))
    lines = guide(text)
    headings = [line[3:].strip() for line in lines if line.startswith("## ")]
    if "Contents" not in headings:
        print('FAIL: the guide has no "## Contents"')
        return 1
    at = lines.index("## Contents") + 1
    listed = []
    while at < len(lines) and not lines[at].startswith("## "):
        item = re.match(r"^- (.*\S)\s*$", lines[at])
        if item:
            listed.append(item.group(1))
        at += 1
    after = headings[headings.index("Contents") + 1:]
    if listed != after:
        print("FAIL: the contents list %s, the headings are %s" % (listed, after))
        return 1
    print("ok: the contents list the guide's %d headings in order" % len(after))
    return status


def main(path):
    shipped = documents(path)
    lines = {name: read_lines(source) for name, source in shipped.items()}
    if not all(lines.values()):
        print("FAIL: an empty document among %s" % sorted(shipped))
        return 1
    known = {name: titles(text) for name, text in lines.items()}
    status = 0
    for name in shipped:
        status = check_references(name, lines[name], known) or status
    return status


RESTORED = ("kPublicDesktopAccessList", "kCommonProgramsAccessList")


def check_access_lists(path):
    """The guide gives each restored access list as DefaultSecurity.h has it."""
    header = os.path.join(os.path.dirname(path), "..", "pilot", "DefaultSecurity.h")
    with open(header, encoding="utf-8") as f:
        source = f.read()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    status = 0
    for name in RESTORED:
        match = re.search(r"\b%s =\s*((?:L\"[^\"]*\"\s*)+);" % name, source)
        if not match:
            print("FAIL: %s has no %s" % (header, name))
            status = 1
            continue
        value = "".join(re.findall(r'L"([^"]*)"', match.group(1)))
        if value in text:
            print("ok: the guide restores %s as the tests take it" % name)
        else:
            print("FAIL: the guide does not give %s as %s" % (name, value))
            status = 1
    if "unverified" not in text:
        print("FAIL: the guide does not call the access lists unverified")
        status = 1
    return status


README_DEPLOYMENT_LINES = 40
README_WORDS = 1500


def check_readme(path):
    """The README is a front page of at most README_WORDS words, and its
    "## Deploying it", up to the next heading of its level, a short pointer."""
    section, inside = [], False
    with open(path, encoding="utf-8") as f:
        text = f.read()
    words = len(text.split())
    if words > README_WORDS:
        print("FAIL: the README has %d words (at most %d): the rest belongs in the documents "
              "it points at" % (words, README_WORDS))
        return 1
    print("ok: the README has %d words (at most %d)" % (words, README_WORDS))
    for line in text.splitlines():
        if line.startswith("## "):
            inside = line == "## Deploying it"
        if inside:
            section.append(line)
    while section and not section[-1].strip():
        section.pop()
    if not section:
        print('FAIL: %s has no "## Deploying it"' % path)
        return 1
    joined = "\n".join(section)
    if (len(section) > README_DEPLOYMENT_LINES or "deploy/DEPLOYMENT.md" not in joined or
            "deploy/design/" not in joined):
        print("FAIL: the README's \"Deploying it\" has %d lines (at most %d) or does not name "
              "deploy/DEPLOYMENT.md and deploy/design/" % (len(section), README_DEPLOYMENT_LINES))
        return 1
    print("ok: the README's \"Deploying it\" has %d lines and points at the guide" % len(section))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--shape":
        sys.exit(check_shape(sys.argv[2]))
    status = main(sys.argv[1])
    if os.path.basename(sys.argv[1]) == "DEPLOYMENT.md":
        status = check_access_lists(sys.argv[1]) or status
    if len(sys.argv) > 2:
        status = check_readme(sys.argv[2]) or status
    sys.exit(status)
