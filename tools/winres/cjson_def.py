#!/usr/bin/env python3
"""Writes the export definitions of the host program's cJSON functions: each
under its library name ("cJSON_Parse") and, on 32-bit x86 where stdcall names
are decorated, also under the decorated name ("cJSON_Parse@4"), both for the
same function. Reads the symbols of the cJSON library with nm.

    cjson_def.py NM LIBRARY OUT.def
"""
import re
import subprocess
import sys

nm, library, out = sys.argv[1:4]
symbols = subprocess.run([nm, "-g", "--defined-only", library], check=True, capture_output=True,
                         text=True).stdout
names = set()
for line in symbols.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] == "T":
        m = re.fullmatch(r"_?(cJSON_\w+?)(@\d+)?", parts[2])
        if m:
            names.add((m.group(1), m.group(2) or ""))
if not names:
    sys.exit("cjson_def.py: no cJSON functions in " + library)
lines = ["EXPORTS"]
for name, decoration in sorted(names):
    if decoration:
        lines.append(f"  {name} = {name}{decoration}")
        lines.append(f"  {name}{decoration}")
    else:
        lines.append(f"  {name}")
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
