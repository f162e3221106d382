#!/usr/bin/env python3
"""Each folder of src/ may include only from its own folder and from the
folders below it. Prints every include that runs upward and fails if any
does, or if a folder is missing from the order below."""
import os
import re
import sys

# Lowest first; folders on one line sit side by side and include nothing
# from each other.
LAYERS = [
    ["common"],
    ["platform", "platform/pdf", "records"],
    ["pairing", "printing", "renderer"],
    ["service", "server/http"],
    ["server"],
    ["app"],
    ["ui"],
    ["desktop"],
]


def main(src):
    rank = {folder: level for level, row in enumerate(LAYERS) for folder in row}
    homes = {}
    for folder, _, files in os.walk(src):
        for name in files:
            homes.setdefault(name, set()).add(os.path.relpath(folder, src))
    faults = []
    for folder, _, files in os.walk(src):
        here = os.path.relpath(folder, src)
        if not any(f.endswith((".h", ".cpp")) for f in files):
            continue
        if here not in rank:
            faults.append(f"{here}/: not in the layer order")
            continue
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                    if not m:
                        continue
                    for there in homes.get(os.path.basename(m.group(1)), ()):
                        if there != here and there in rank and rank[there] >= rank[here]:
                            faults.append(f"{here}/{name}:{number}: includes {there}/{os.path.basename(m.group(1))}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include(s) against the layer order")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")))
