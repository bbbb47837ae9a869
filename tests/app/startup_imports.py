#!/usr/bin/env python3
"""The DLLs that kovalix.exe loads before its first line runs.

startup_imports.py OBJDUMP EXE DLL... [--at-start DLL...]

Every DLL of the import table is loaded, with its own imports, before the program starts; the DLLs
named (linked through delay-import libraries, see cmake/delay_import.cmake) must load only when a
feature first calls them. A plain import library of one of them on the link line would quietly put
it back into the table: exit 1 naming it. The DLLs after --at-start must stay in the table (GDI+:
loaded late under wine, it lays out the text cache's composed strings wrongly).
"""
import subprocess
import sys


def main():
    objdump, exe, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    at_start = names[names.index("--at-start") + 1:] if "--at-start" in names else []
    delayed = names[:names.index("--at-start")] if "--at-start" in names else names
    headers = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    loaded = {line.split(":", 1)[1].strip().lower() for line in headers.splitlines()
              if line.strip().startswith("DLL Name:")}
    if not loaded:
        sys.exit(f"no import table read from {exe}")
    early = sorted(f"{name}.dll" for name in delayed if f"{name.lower()}.dll" in loaded)
    if early:
        sys.exit(f"loaded at start-up although delay-loaded: {', '.join(early)} (imports: {', '.join(sorted(loaded))})")
    late = sorted(f"{name}.dll" for name in at_start if f"{name.lower()}.dll" not in loaded)
    if late:
        sys.exit(f"not loaded at start-up although it must be: {', '.join(late)}")
    print(f"imports at start-up: {', '.join(sorted(loaded))}")


if __name__ == "__main__":
    main()
