#!/usr/bin/env python3
"""Checks that the deployment guide stands alone: every (see "...") in
deploy/DEPLOYMENT.md, which ships as DEPLOYMENT.txt, names a heading or a bold
paragraph title inside it. A reference may be the start of the title; a bold
title's closing full stop does not count.

    check_guide_references.py deploy/DEPLOYMENT.md [README.md]

With the README too, it checks that the README's own "## Deploying it" stays a
short pointer to the guide: at most 40 lines, naming deploy/DEPLOYMENT.md.

Prints each reference with what it names, and exits 1 when any names nothing
in the guide."""
import re
import sys


def guide(text):
    """The guide's lines, without its fenced code blocks."""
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
    text = " ".join(line.strip() for line in lines)  # a reference may break across lines
    return re.findall(r'\b[Ss]ee "([^"]+)"', text)


def main(path):
    with open(path, encoding="utf-8") as f:
        lines = guide(f.read())
    if not lines:
        print('FAIL: %s is empty' % path)
        return 1
    known = titles(lines)
    status = 0
    for reference in references(lines):
        named = [title for title in known if title.startswith(reference)]
        if named:
            print('ok: "%s" names "%s"' % (reference, named[0]))
        else:
            print('FAIL: "%s" names no heading or bold paragraph title of the guide' % reference)
            status = 1
    return status


README_DEPLOYMENT_LINES = 40


def check_readme(path):
    """The README's "## Deploying it", up to the next heading of its level."""
    section, inside = [], False
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("## "):
                inside = line == "## Deploying it"
            if inside:
                section.append(line)
    while section and not section[-1].strip():
        section.pop()
    if not section:
        print('FAIL: %s has no "## Deploying it"' % path)
        return 1
    if len(section) > README_DEPLOYMENT_LINES or "deploy/DEPLOYMENT.md" not in "\n".join(section):
        print("FAIL: the README's \"Deploying it\" has %d lines (at most %d) or does not name "
              "deploy/DEPLOYMENT.md" % (len(section), README_DEPLOYMENT_LINES))
        return 1
    print("ok: the README's \"Deploying it\" has %d lines and points at the guide" % len(section))
    return 0


if __name__ == "__main__":
    status = main(sys.argv[1])
    if len(sys.argv) > 2:
        status = check_readme(sys.argv[2]) or status
    sys.exit(status)
