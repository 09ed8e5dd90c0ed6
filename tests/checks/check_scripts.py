#!/usr/bin/env python3
"""Checks the deployment scripts administrators get (deploy/*.ps1):

- every model table in them, and the shell's copy in scripts/common.sh, is
  the tool's own table (app/PrinterDetails.h), row for row: names and GUIDs,
  in the same order;
- they are Windows PowerShell 5.1 files as Intune and Configuration Manager
  run them: ASCII (5.1 reads a file without a byte-order mark in the system's
  code page), CR LF line ends, none of PowerShell 7's operators nor
  `Get-WmiObject` (which PowerShell 7 lacks), and `exit 0` as the last
  statement: the exit of a script that gives its answer (one that cannot read
  the registry exits 1 earlier, a failure of the script for both tools);
- they use no culture data: none of PowerShell's operators that compare or
  match text by the current culture's rules (-match, -like, -eq with a text,
  -contains, -in, -split, -replace and their negations; their case-sensitive
  -c forms compare ordinally), no -f, ToString, ToUpper or ToLower, which
  format or fold by the culture, and no Get-Date -Format;
- the functions that read the registry and the flag are the same text in
  every script that carries them (each script stands alone), and Detect.ps1
  and Report.ps1 read LastRun through the same one;
- each parses with a real PowerShell grammar (tree-sitter's, tests/powershell)
  without an ERROR or MISSING node, and a copy with one brace taken out does
  not, so that the parse can fail.

Usage: check_scripts.py SOURCE_DIR
"""
import pathlib
import re
import subprocess
import sys
import tempfile

source = pathlib.Path(sys.argv[1])
scripts = sorted((source / "deploy").glob("*.ps1"))
parser = source / "tests" / "powershell" / "parse.js"
failures = []


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}")


tool_table = re.findall(r'\{L"([^"]+)", L"(\{[0-9A-F-]{36}\})"\}',
                        (source / "app" / "PrinterDetails.h").read_text())
if len(tool_table) != 8:
    fail(f"the tool's table has {len(tool_table)} rows, not 8: the pattern no longer reads it")

# The shell's copy for the demo and the benchmark (scripts/common.sh, tamrel_models).
shell_table = re.findall(r"^([^|\n]+)\|(\{[0-9A-F-]{36}\})$",
                         (source / "scripts" / "common.sh").read_text(), re.MULTILINE)
if shell_table != tool_table:
    fail(f"scripts/common.sh's model table differs from the tool's: {shell_table}")

expected_names = {"Detect.ps1", "DetectRollback.ps1", "Requirement.ps1", "Report.ps1"}
found_names = {script.name for script in scripts}
if found_names != expected_names:
    fail(f"deploy/ holds {sorted(found_names)}, expected {sorted(expected_names)}")

# PowerShell 7's pipeline chains, null-coalescing and null-conditional
# operators, and its ternary, outside comments and strings.
ps7_only = re.compile(r"&&|\|\||\?\?|\?\.|\s\?\s[^:]*\s:\s")
# What reads the current culture, outside comments and strings (each string is
# '' by then): the operators whose plain and -i forms compare text by its
# rules; -eq and -ne next to a text; -f; the methods that format or fold by it;
# and Get-Date's formats, which count in its calendar.
culture_bound = re.compile(
    r"-(?:i|not)?(?:match|like|contains|in|split|replace)\b|"
    r"''\s*-i?(?:eq|ne|ge|gt|le|lt)\b|-i?(?:eq|ne|ge|gt|le|lt)\s*''|"
    r"\s-f\s|\.(?:ToString|ToUpper|ToLower)\(|Get-Date\b.*-Format", re.IGNORECASE)
for script in scripts:
    raw = script.read_bytes()
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        fail(f"{script.name}: not ASCII")
        continue
    if re.search(rb"(?<!\r)\n", raw):
        fail(f"{script.name}: a line ends without CR LF")
    code = [re.sub(r"'[^']*'|\"[^\"]*\"", "''", line.split("#")[0]) for line in text.splitlines()]
    for number, line in enumerate(code, 1):
        if ps7_only.search(line):
            fail(f"{script.name}:{number}: PowerShell 7 syntax: {line.strip()}")
        if re.search(r"\bGet-WmiObject\b", line, re.IGNORECASE):
            fail(f"{script.name}:{number}: Get-WmiObject, which PowerShell 7 lacks")
        if culture_bound.search(line):
            fail(f"{script.name}:{number}: reads the current culture: {line.strip()}")
    statements = [line.strip() for line in code if line.strip()]
    if not statements or statements[-1] != "exit 0":
        fail(f"{script.name}: the last statement is not 'exit 0'")
    rows = re.findall(r"@\{ Name = '([^']+)'; Guid = '([^']+)' \}", text)
    if "$models" in text and rows != tool_table:
        fail(f"{script.name}: its model table differs from the tool's: {rows}")
    if script.name != "Report.ps1" and not rows:
        fail(f"{script.name}: no model table")

# Each script stands alone (the tools run one file), so the ones that read the
# registry carry the same functions: each must be the same text in every script.
shared = {}
for script in scripts:
    text = script.read_text()
    for name, body in re.findall(r"(?ms)^function ([\w-]+)(\b.*?^})\r?$", text):
        shared.setdefault(name, {})[script.name] = body
for name, bodies in sorted(shared.items()):
    if name in ("Read-MachineTree", "Get-TreeKey", "Get-KeyValue", "Get-TreeValue", "Exit-Unread",
                "Test-PatchFlag", "Read-LastRun") and len(set(bodies.values())) > 1:
        fail(f"the function {name} differs between {sorted(bodies)}")
if not all(name in shared for name in ("Read-MachineTree", "Get-TreeValue", "Test-PatchFlag")):
    fail(f"the scripts no longer define the registry functions: {sorted(shared)}")
# Both scripts that read LastRun read it, or LastRun.Old in its place, through one function.
if sorted(shared.get("Read-LastRun", {})) != ["Detect.ps1", "Report.ps1"]:
    fail(f"Read-LastRun is defined in {sorted(shared.get('Read-LastRun', {}))}, "
         "not in Detect.ps1 and Report.ps1")

# V8's optimising compiler takes seconds over the grammar's WebAssembly, which one
# parse never repays; its baseline compiler alone loads it at once.
node = ["node", "--liftoff-only", str(parser)]
result = subprocess.run(node + [str(script) for script in scripts])
if result.returncode != 0:
    fail("a script does not parse as PowerShell")

with tempfile.TemporaryDirectory() as scratch:
    text = scripts[0].read_text()
    cut = text.rfind("}")
    broken = pathlib.Path(scratch) / "broken.ps1"
    broken.write_text(text[:cut] + text[cut + 1:])
    check = subprocess.run(node + [str(broken)], capture_output=True, text=True)
    if check.returncode != 1 or "FAIL" not in check.stdout:
        fail(f"the parser accepts {scripts[0].name} with a brace taken out: {check.stdout}")

if not failures:
    print(f"ok: {len(scripts)} scripts carry the tool's table and parse as PowerShell 5.1")
sys.exit(1 if failures else 0)
