#!/usr/bin/env python3
"""Checks that each source folder includes only from itself and from the folders below it.

Usage: scripts/check-layers.py SOURCE_ROOT FOLDERS_FILE
FOLDERS_FILE lists the tree's source folders one a line, lowest layer first (the build writes it
as ql-source-folders.txt). Every quoted #include names its folder from the top of the tree
("baseclasses/SourceStream.h"), so its first path part is the layer it reaches into; an include of
a higher folder is printed, and the exit code is then 1. An include without a folder of the list
(a system header, a generated one) is not judged.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".cpp", ".rc")


def sources(folder):
    for directory, _, names in os.walk(folder):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def main():
    root, folders_file = sys.argv[1], sys.argv[2]
    with open(folders_file) as f:
        layers = [line.strip() for line in f if line.strip()]
    rank = {layer: i for i, layer in enumerate(layers)}

    findings = 0
    for layer in layers:
        for path in sources(os.path.join(root, layer)):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                reached = header.split("/", 1)[0]
                if reached not in rank or rank[reached] <= rank[layer]:
                    continue
                print(f"{os.path.relpath(path, root)}: includes {header}, of {reached}, "
                      f"above {layer}")
                findings += 1
    print(f"layers: {findings} include(s) reaching up, over {' < '.join(layers)}")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
