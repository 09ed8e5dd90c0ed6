#!/usr/bin/env python3
"""Holds deploy/inventory's two MOF parts against LastRun as the tool wrote it.

    check_inventory_mof.py INVENTORY_FOLDER REG_QUERY_OUTPUT

REG_QUERY_OUTPUT is what reg.exe query printed for LastRun. Each MOF part must
declare exactly LastRun's values beside the key property KeyName, each with
the CIM type of its registry type (REG_SZ string, REG_DWORD uint32,
REG_MULTI_SZ string[]); the configuration part must read each from that
value of LastRun's key through the registry property provider, and the two
parts must name the same class."""
import re
import sys

CIM_TYPE = {"REG_SZ": "string", "REG_DWORD": "uint32", "REG_MULTI_SZ": "string[]"}
KEY = r"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\TamrelShortCutUpdate\\\\LastRun"

problems = []


def expect(holds, otherwise):
    if not holds:
        problems.append(otherwise)


def written(path):
    """LastRun's values as reg.exe lists them: name -> CIM type."""
    values = {}
    for line in open(path, encoding="utf-8", errors="replace").read().splitlines():
        match = re.match(r"^\s+(\S+)\s+(REG_\w+)", line)
        if match:
            values[match.group(1)] = CIM_TYPE.get(match.group(2), match.group(2))
    return values


def declared(text):
    """The class's name and its properties: name -> CIM type, KeyName left out."""
    body = re.search(r"class\s+(\w+)(?:\s*:\s*\w+)?\s*\{(.*?)\};", text, re.S)
    if not body:
        return None, {}
    properties = {}
    for match in re.finditer(r"(string|uint32)\s+(\w+)\s*(\[\])?\s*;", body.group(2)):
        properties[match.group(2)] = match.group(1) + ("[]" if match.group(3) else "")
    properties.pop("KeyName", None)
    return body.group(1), properties


def main(folder, query):
    values = written(query)
    expect(values, "reg.exe listed no value of LastRun")
    configuration = open(folder + "/LastRun-configuration.mof", encoding="utf-8").read()
    imported = open(folder + "/LastRun-import.mof", encoding="utf-8").read()
    classes = set()
    for name, text in (("LastRun-configuration.mof", configuration),
                       ("LastRun-import.mof", imported)):
        cls, properties = declared(text)
        classes.add(cls)
        expect(properties == values, "%s declares %s; LastRun holds %s" % (name, properties, values))
    expect(len(classes) == 1 and None not in classes, "the two parts name the classes %s" % classes)
    contexts = dict(re.findall(r'PropertyContext\("Local\|' + KEY + r'\|(\w+)"\), Dynamic, '
                               r'Provider\("RegPropProv"\)\]\s*(\w+);', configuration))
    expect(contexts == {name: name for name in values},
           "the configuration part reads %s, not each of LastRun's values" % contexts)
    expect('#pragma namespace ("\\\\\\\\.\\\\root\\\\cimv2")' in configuration,
           "the configuration part is not for root\\cimv2")
    expect('#pragma namespace ("\\\\\\\\.\\\\root\\\\cimv2\\\\SMS")' in imported,
           "the import part is not for root\\cimv2\\SMS")
    for problem in problems:
        print("FAIL: " + problem)
    if not problems:
        print("ok: both MOF parts declare LastRun's %d values as the tool writes them: %s" %
              (len(values), ", ".join("%s %s" % (t, n) for n, t in sorted(values.items()))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
