#!/usr/bin/env python3
"""Writes the plain-text readme and release notes the console's Help menu opens.

usage: readme-text.py OUTDIR README.md RELEASENOTES.txt

OUTDIR/readme.txt is the README up to its developer notes (the part written
for administrators); OUTDIR/releasenotes.txt is the release notes as they
are. Both get CR LF line ends, like the other text files of an installation.
"""
import os
import sys


def write_text(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\r\n") as f:
        for line in lines:
            f.write(line + "\n")
    os.replace(tmp, path)


def main(args):
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    outdir, readme, notes = args
    os.makedirs(outdir, exist_ok=True)
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    user_part = []
    for line in lines:
        if line.strip() == "## Developer notes":
            break
        user_part.append(line)
    while user_part and not user_part[-1].strip():
        user_part.pop()
    write_text(os.path.join(outdir, "readme.txt"), user_part)
    with open(notes, encoding="utf-8") as f:
        write_text(os.path.join(outdir, "releasenotes.txt"), f.read().splitlines())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
