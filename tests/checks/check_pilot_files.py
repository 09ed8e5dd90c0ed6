#!/usr/bin/env python3
"""Checks what the pilot kit writes.

  check_pilot_files.py wsb FOLDER KIT_WINDOWS_PATH RESULTS_WINDOWS_PATH SIGNER
      FOLDER (as Linux sees it) holds the token and TamrelPilot.wsb that
      StartPilot.cmd /WriteOnly /Signer wrote for the kit and results folder
      named; SIGNER is the thumbprint as the runner must get it.
  check_pilot_files.py results FOLDER KIT_FOLDER SIGNED
      FOLDER holds what RunPilot.cmd /ThrowawayMachine:<name> /Filter wrote
      under Wine for the kit in KIT_FOLDER, signed (yes) or not (no), after
      removing what a run cut short had left.
"""
import hashlib
import re
import sys
import xml.etree.ElementTree as ElementTree

# The elements of Microsoft's "Windows Sandbox configuration" page.
DOCUMENTED = {
    "Configuration", "vGPU", "Networking", "MappedFolders", "MappedFolder", "HostFolder",
    "SandboxFolder", "ReadOnly", "LogonCommand", "Command", "AudioInput", "VideoInput",
    "ProtectedClient", "PrinterRedirection", "ClipboardRedirection", "MemoryInMB",
}
DESKTOP = "C:\\Users\\WDAGUtilityAccount\\Desktop\\"

problems = []


def expect(holds, otherwise):
    if not holds:
        problems.append(otherwise)


def leaf(path):
    return path.rstrip("\\").rsplit("\\", 1)[-1]


def check_wsb(folder, kit, results, signer):
    token = open(f"{folder}/PilotToken.txt", "rb").read()
    # The token, then its hash with the host's MachineGuid.
    expect(re.fullmatch(rb"[0-9a-f]{64}\r\n[0-9a-f]{64}\r\n", token), f"the token is {token!r}")
    raw = open(f"{folder}/TamrelPilot.wsb", "rb").read().decode("utf-8")
    # Every & starts an entity: the paths hold & and ', which must be escaped.
    expect(not re.search(r"&(?!(amp|lt|gt|quot|apos);)", raw), "an unescaped & in the .wsb")
    expect("&amp;" in raw, "the paths' & is not escaped as &amp;")
    root = ElementTree.fromstring(raw)
    expect(root.tag == "Configuration", f"the root element is {root.tag}")
    for element in root.iter():
        expect(element.tag in DOCUMENTED, f"<{element.tag}> is not a documented element")
    expect(root.findtext("Networking") == "Disable", "networking is not off")
    mapped = {m.findtext("HostFolder"): m.findtext("ReadOnly") for m in root.iter("MappedFolder")}
    expect(mapped == {kit: "true", results: "false"},
           f"mapped folders {mapped}; expected the kit read-only and the results writable")
    for host in mapped:
        expect(re.match(r"^[A-Za-z]:\\", host or ""), f"{host} is not an absolute path")
    command = root.findtext("LogonCommand/Command")
    expected = (f'cmd.exe /k ""{DESKTOP}{leaf(kit)}\\RunPilot.cmd" /Signer {signer} '
                f'"{DESKTOP}{leaf(results)}""')
    expect(command == expected, f"the logon command is {command!r}, expected {expected!r}")


def section(lines, title):
    """The indented lines after 'title (N):', and N."""
    for at, line in enumerate(lines):
        match = re.fullmatch(re.escape(title) + r" \((\d+)\):", line)
        if match:
            body = []
            for following in lines[at + 1:]:
                if not following.startswith("  "):
                    break
                body.append(following.strip())
            return int(match.group(1)), body
    problems.append(f"report.txt has no '{title}' section")
    return 0, []


def check_results(folder, kit, signed):
    report = open(f"{folder}/report.txt", "rb").read().decode("utf-8")
    expect("\r\n" in report and "\n" not in report.replace("\r\n", ""), "report.txt is not CR LF")
    lines = report.split("\r\n")
    # An unsigned kit never reads as a plain PASS: it names what it skipped for it.
    verdict = lines[0]
    if signed:
        expect(verdict == "PASS", f"the first line is {verdict!r}")
    else:
        expect(verdict.startswith("PASS, BUT THE KIT IS UNSIGNED: it skipped ") and
               "Signatures.Get-AuthenticodeSignature" in verdict, f"the first line is {verdict!r}")
    counts = re.match(r"^(\d+) passed, (\d+) failed, (\d+) skipped \((\d+) tests of the test "
                      r"program, (\d+) steps of the runner\)$", lines[1])
    expect(counts, f"the second line is {lines[1]!r}")
    if not counts:
        return
    passed, failed, skipped, tests, steps = map(int, counts.groups())
    expect(failed == 0 and passed > 0 and tests > 0 and steps > 0, f"counts: {lines[1]}")
    expect(lines[2] == "TamrelShortCutUpdate 9.9.9, commit 0123abcd, kit " +
           ("signed" if signed else "unsigned"), f"the kit line is {lines[2]!r}")
    for number, arch in ((3, "x64"), (4, "x86")):
        digest = hashlib.sha256(open(f"{kit}/{arch}/TamrelShortCutUpdate.exe", "rb").read())
        expect(lines[number] == f"{arch}\\TamrelShortCutUpdate.exe SHA-256 {digest.hexdigest()}",
               f"line {number + 1} is {lines[number]!r}")
    failures, failed_lines = section(lines, "Failed")
    expect(failures == 0 and not failed_lines, f"failures listed: {failed_lines}")
    skips, skipped_lines = section(lines, "Skipped")
    expect(skips == skipped == len(skipped_lines), f"{skips} skipped, {len(skipped_lines)} listed")
    # Each kind of skip is listed with its reason.
    patterns = [r"^Tool\.as SYSTEM/x64: not available here: Wine runs no scheduled task",
                r"^Tool\.as SYSTEM/x86: not available here",
                r"^Scripts\.patched/x86/32-bit: .*not available here: Wine has no Windows "
                r"PowerShell 5\.1"]
    if signed:
        patterns.append(r"^Signatures\.Get-AuthenticodeSignature: not available here: Wine has no "
                        r"Windows PowerShell 5\.1$")
    else:
        patterns += [r"^Signed/PatchRun\.\S+/x64Signed: .*signed",
                     r"^Signatures\.Get-AuthenticodeSignature: the kit is unsigned$"]
    for pattern in patterns:
        expect(any(re.search(pattern, line) for line in skipped_lines), f"no skip like {pattern}")
    # A test that could check only part of what it checks under CTest says
    # what it left out: SearchMemory counts mounts in Wine's relay trace only.
    in_part, in_part_lines = section(lines, "Passed, checked in part")
    expect(in_part == len(in_part_lines), f"the tests checked in part: {in_part_lines}")
    for fact in ("Windows: ", "account: ", "Defender: ", "Smart App Control: ", "shell link Load: ",
                 "hive in use: ", "hive fingerprint, NTUSER.DAT: ", "ReplaceFileW: ",
                 "reg.exe shows a 2-byte REG_DWORD 01 00: \"Dword2    REG_DWORD    0x",
                 "reg.exe shows an 8-byte REG_DWORD", "reg.exe shows a REG_SZ \"1\" without",
                 "reg.exe shows a REG_SZ of one character"):
        expect(any(line.startswith("  " + fact) for line in lines), f"no fact {fact!r}")

    suites = ElementTree.parse(f"{folder}/tests.xml").getroot()
    cases = list(suites.iter("testcase"))
    expect(len(cases) == passed + failed + skipped and
           suites.get("failures") == "0" and suites.get("skipped") == str(skipped),
           f"tests.xml: {len(cases)} cases, attributes {suites.attrib}")
    results = {f"{c.get('classname')}.{c.get('name')}": c.get("result") for c in cases}
    if any(name.startswith("SearchMemory.") for name in results):
        expect(any(re.match(r"^SearchMemory\.\S+/x86: the tool's hive mounts were not counted: "
                            r"that needs Wine's relay trace", line) for line in in_part_lines),
               f"no SearchMemory test says it did not count mounts: {in_part_lines}")
    # In a signed kit the tests of signed copies run on the kit's own executables.
    signed_tests = [name for name in results if name.startswith("Signed/")]
    expect(signed_tests and all(results[name] == ("completed" if signed else "skipped")
                                for name in signed_tests),
           f"the tests of signed copies: {[(name, results[name]) for name in signed_tests]}")
    for step in ("setup", "patched", "refused", "undone"):
        for arch in ("x64", "x86"):
            expect(results.get(f"Tool.{step}/{arch}") == "completed",
                   f"the tool's step {step}/{arch}: {results.get(f'Tool.{step}/{arch}')}")
    in_part_cases = [c for c in cases if c.find("properties/property[@name='checked_in_part']")
                     is not None]
    expect(len(in_part_cases) == in_part and
           all(c.get("result") == "completed" and c.find("failure") is None for c in in_part_cases),
           f"tests.xml marks {len(in_part_cases)} tests checked in part")
    # What Wine cannot do is never reported as done.
    for name, result in results.items():
        if name.startswith(("Scripts.", "Signatures.", "Tool.as SYSTEM")):
            expect(result == "skipped", f"{name} is {result}, not skipped")
    # The tool's steps say how they ran; the SYSTEM task's definition is kept.
    seen, seen_lines = section(lines, "Passed, with what the runner saw")
    expect(seen == len(seen_lines), f"the steps that say what they saw: {seen_lines}")
    for step in ("patched", "refused", "undone"):
        for arch in ("x64", "x86"):
            expect(any(re.fullmatch(rf"Tool\.{step}/{arch}: exit code \d+, run in this account "
                                    r"\(no task: Wine runs none as SYSTEM\)", line)
                       for line in seen_lines), f"no line of how {step}/{arch} ran")
            check_task_xml(f"{folder}/task-{arch}-{step}.xml",
                           "/Undo" if step == "undone" else "/AllUsers")
    for pattern in (r"^Scripts\.All Signed: (the kit is unsigned|not on a machine vouched for)",
                    r"^Scripts\.Constrained Language Mode: not on a machine vouched for"):
        expect(any(re.search(pattern, line) for line in skipped_lines), f"no skip like {pattern}")
    expect(re.search(r"^Ran .* on the throwaway machine \S+, as vouched for with "
                     r"/ThrowawayMachine .*; the state an earlier run of the pilot left \(its "
                     r"marker is there\) is removed first$", lines[5]),
           f"the sixth line is {lines[5]!r}")
    marker = open(f"{folder}/PilotEnded.txt", "rb").read().decode("utf-8")
    expect(marker.startswith(verdict + " "), f"the end marker says {marker!r}")
    # Windows' own access lists are recorded as facts, and not judged under Wine.
    for place in ("Public Desktop", "Start menu Programs", "HKLM\\SOFTWARE"):
        expect(any(line.startswith(f"  owner and access list of {place}: ") for line in lines),
               f"no fact of the owner and access list of {place}")
        expect(any(line.startswith(f"Windows defaults.{place}: not available here")
                   for line in skipped_lines), f"the default access list of {place} is not skipped")
    for step in ("patched", "refused", "undone"):
        log = open(f"{folder}/tool-x64-{step}.log", "rb").read()
        expect(len(log) > 2, f"the tool's log of {step} is empty")


TASK = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"


def check_task_xml(path, switch):
    """A task definition as Task Scheduler takes it, for the tool run as SYSTEM."""
    raw = open(path, "rb").read()
    expect(raw.startswith(b"\xff\xfe"), f"{path} does not start with UTF-16LE's byte order mark")
    text = raw[2:].decode("utf-16-le")
    declared = re.match(r'<\?xml version="1\.0" encoding="([^"]+)"\?>', text)
    expect(declared and declared.group(1).upper() == "UTF-16",
           f"{path} declares {declared.group(1) if declared else 'no encoding'}, not UTF-16")
    root = ElementTree.fromstring(raw)  # from the bytes: the parser checks the declaration
    expect(root.tag == TASK + "Task" and root.get("version") == "1.2", f"{path}: root {root.tag}")
    settings = root.find(TASK + "Settings")
    for name in ("DisallowStartIfOnBatteries", "StopIfGoingOnBatteries"):
        expect(settings.findtext(TASK + name) == "false", f"{path}: {name} is not false")
    expect(settings.findtext(TASK + "ExecutionTimeLimit") == "PT10M", f"{path}: the time limit")
    principal = root.find(f"{TASK}Principals/{TASK}Principal")
    expect(principal.findtext(TASK + "UserId") == "S-1-5-18", f"{path}: not SYSTEM")
    expect(principal.findtext(TASK + "RunLevel") == "HighestAvailable", f"{path}: the run level")
    actions = root.find(TASK + "Actions")
    expect(actions.get("Context") == principal.get("id"), f"{path}: actions of another principal")
    command = actions.findtext(f"{TASK}Exec/{TASK}Command")
    expect(re.fullmatch(r"C:\\TamrelPilot\\kit\\x(64|86)\\TamrelShortCutUpdate\.exe", command or ""),
           f"{path}: the command is {command!r}")
    expect(actions.findtext(f"{TASK}Exec/{TASK}Arguments") == switch, f"{path}: the arguments")
    expect(root.find(TASK + "Triggers") is None, f"{path}: a trigger would start it unasked")


def main():
    if sys.argv[1] == "wsb":
        check_wsb(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    else:
        check_results(sys.argv[2], sys.argv[3], sys.argv[4] == "yes")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
