#!/bin/sh
# The hardware-inventory MOF files in deploy/inventory/ describe LastRun as the
# tool writes it: the real tool runs with /AllUsers in the scratch prefix named
# by WINEPREFIX, Wine's reg.exe lists the LastRun it wrote, and
# check_inventory_mof.py holds both MOF parts against that list.
# Usage: check_inventory_mof.sh SOURCE_DIR BUILD_DIR WINE_RUN
set -u
source_dir=$1
build=$2
wine_run=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$wine_run" "$build/TamrelShortCutUpdate.exe" /AllUsers </dev/null >/dev/null 2>&1
"$wine_run" reg query 'HKLM\SOFTWARE\TamrelShortCutUpdate\LastRun' /reg:64 </dev/null \
    >"$scratch/lastrun.txt" 2>&1 || { echo "FAIL: the tool wrote no LastRun"; cat "$scratch/lastrun.txt"; exit 1; }
# The tool's key goes again: the prefix is handed to the next test.
"$wine_run" reg delete 'HKLM\SOFTWARE\TamrelShortCutUpdate' /f /reg:64 </dev/null >/dev/null 2>&1
python3 "$source_dir/tests/checks/check_inventory_mof.py" "$source_dir/deploy/inventory" "$scratch/lastrun.txt"
