#!/usr/bin/env python3
"""Holds the sizes and limits that docs/dos.md and the DOS README.TXT state
to the build.

  check_dos_sizes.py SOURCE_DIR BRAXEL.EXE BRAXCHK.EXE

Each figure below is written in both documents in the words given here,
and checked against the programs as built: the file's size, and the
conventional memory DOS gives the program at its start (the PSP, the image
and the paragraphs its MZ header asks for beyond it).  A figure changed in
a document but not here, or a build that outgrows one, fails; so does the
ceiling of an input on FAT, worked out from the frame's sizes.
"""

import math
import os
import struct
import sys

KIB = 1024
PSP = 256

# The figures as the documents state them, each with what it holds.
BRAXEL_FILE = ("BRAXEL.EXE is under 32 KiB", 32 * KIB)
BRAXEL_MEMORY = ("BRAXEL.EXE takes 64 KiB of conventional memory", 64 * KIB)
BRAXCHK_FILE = ("BRAXCHK.EXE is under 96 KiB", 96 * KIB)
BRAXCHK_MEMORY = ("BRAXCHK.EXE takes at most 128 KiB of conventional memory for itself", 128 * KIB + PSP)
# The largest input whose SEND.DAT (768 bytes for each 512 of input) still
# fits the largest file FAT32 and FAT16 hold.
INPUT_CEILINGS = [("2,863,311,360 bytes on FAT32", 2**32 - 1), ("1,431,655,424 bytes on FAT16", 2**31 - 1)]


def send_dat_size(n):
    return 768 * max(1, math.ceil(n / 512))


def memory_at_start(image):
    """PSP, image and the extra paragraphs the MZ header asks for (at least)."""
    magic, last, pages, _, header, extra = struct.unpack("<2sHHHHH", image[:12])
    assert magic == b"MZ", "not an MZ executable"
    loaded = pages * 512 - (512 - last if last else 0) - header * 16
    return PSP + loaded + extra * 16


def main(source, braxel, braxchk):
    docs = {}
    for name in (os.path.join("docs", "dos.md"), os.path.join("packaging", "dos", "README.TXT")):
        with open(os.path.join(source, name), encoding="utf-8") as f:
            docs[name] = " ".join(f.read().replace("`", "").split())
    failures = []
    programs = {}
    for path in (braxel, braxchk):
        with open(path, "rb") as f:
            programs[path] = f.read()
    checks = [(BRAXEL_FILE, len(programs[braxel]) < BRAXEL_FILE[1]),
              (BRAXEL_MEMORY, memory_at_start(programs[braxel]) == BRAXEL_MEMORY[1]),
              (BRAXCHK_FILE, len(programs[braxchk]) < BRAXCHK_FILE[1]),
              (BRAXCHK_MEMORY, memory_at_start(programs[braxchk]) <= BRAXCHK_MEMORY[1])]
    for text, largest in INPUT_CEILINGS:
        n = int(text.split()[0].replace(",", ""))
        checks.append(((text, n), send_dat_size(n) <= largest < send_dat_size(n + 1)))
    for (text, _), holds in checks:
        if not holds:
            failures.append("not true of this build: " + text)
        for name, words in docs.items():
            if text not in words:
                failures.append("%s does not say: %s" % (name, text))
    print("BRAXEL.EXE: %d bytes, %d bytes of memory; BRAXCHK.EXE: %d bytes, %d bytes of memory" %
          (len(programs[braxel]), memory_at_start(programs[braxel]),
           len(programs[braxchk]), memory_at_start(programs[braxchk])))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
