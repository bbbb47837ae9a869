#!/usr/bin/env python3
"""The DLLs that kovalix.exe loads before its first line runs.

startup_imports.py OBJDUMP EXE DLL...

Every DLL of the import table is loaded, with its own imports, before the program starts; the DLLs
named (linked through delay-import libraries, see cmake/delay_import.cmake) must load only when a
feature first calls them. A plain import library of one of them on the link line would quietly put
it back into the table: exit 1 naming it.
"""
import subprocess
import sys


def main():
    objdump, exe, delayed = sys.argv[1], sys.argv[2], sys.argv[3:]
    headers = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    loaded = {line.split(":", 1)[1].strip().lower() for line in headers.splitlines()
              if line.strip().startswith("DLL Name:")}
    if not loaded:
        sys.exit(f"no import table read from {exe}")
    early = sorted(f"{name}.dll" for name in delayed if f"{name.lower()}.dll" in loaded)
    if early:
        sys.exit(f"loaded at start-up although delay-loaded: {', '.join(early)} (imports: {', '.join(sorted(loaded))})")
    print(f"imports at start-up: {', '.join(sorted(loaded))}")


if __name__ == "__main__":
    main()
