#!/usr/bin/env python3
"""Checks that a DOS program of the project starts with 8086 instructions only.

  check_8086_start.py PROGRAM.EXE PROGRAM.MAP [OBJDUMP]

Everything from the entry point (_start) up to braxel_dos_on_386, where the
32-bit code begins, runs before the processor is known to be a 386: on an
8088 or a 286 it must run as it is and print the refusal.  The program's
image is disassembled there as 8086 code (objdump -m i8086), and every
instruction's bytes are checked against what an 8086 decodes: no operand-
or address-size prefix, no FS or GS, no two-byte opcode (0Fh is POP CS on
an 8086), none of the 80186's additions (PUSHA, POPA, BOUND, PUSH and IMUL
with an immediate, INS, OUTS, shifts by an immediate count, ENTER, LEAVE),
no x87.  The walk must land exactly on braxel_dos_on_386, and the range
must hold the FLAGS test (PUSHF and POPF) that decides.
"""

import re
import subprocess
import sys

LOAD = 0x100      # where braxel.ld links the image
HEADER = 32       # the MZ header before it in the file

PREFIXES_8086 = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}
PREFIXES_LATER = {0x64: "FS", 0x65: "GS", 0x66: "operand size", 0x67: "address size"}
OPCODES_LATER = {0x0F: "two-byte opcode", 0xC0: "shift by immediate", 0xC1: "shift by immediate",
                 0xC8: "ENTER", 0xC9: "LEAVE", 0xD6: "SALC", 0xF1: "ICEBP"}
OPCODES_LATER.update({op: "80186 or later opcode" for op in range(0x60, 0x70)})
OPCODES_LATER.update({op: "x87" for op in range(0xD8, 0xE0)})


def symbols(map_path, names):
    found = {}
    with open(map_path) as f:
        for line in f:
            m = re.match(r"\s+0x([0-9a-fA-F]+)\s+(\S+)\s*$", line)
            if m and m.group(2) in names:
                found[m.group(2)] = int(m.group(1), 16)
    missing = [n for n in names if n not in found]
    if missing:
        sys.exit("%s: no %s" % (map_path, ", ".join(missing)))
    return found


def instructions(objdump, exe, start, stop):
    """(file offset, bytes, text) of each instruction in [start, stop)."""
    out = subprocess.run([objdump, "-D", "-b", "binary", "-m", "i8086",
                          "--start-address=%d" % start, "--stop-address=%d" % stop, exe],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*(?:\t(.*))?$", line)
        if not m:
            continue
        data = bytes.fromhex(m.group(2))
        if m.group(3) is None and found:
            # Bytes of a long instruction that objdump wraps onto a second line.
            offset, more, text = found[-1]
            found[-1] = (offset, more + data, text)
        else:
            found.append((int(m.group(1), 16), data, m.group(3) or ""))
    return found


def fault(data, text):
    """Why these bytes are not an 8086 instruction, or None."""
    if "(bad)" in text:
        return "not an instruction"
    i = 0
    while i < len(data) and data[i] in PREFIXES_8086:
        i += 1
    if i == len(data):
        return "prefixes only"
    op = data[i]
    if op in PREFIXES_LATER:
        return PREFIXES_LATER[op] + " prefix"
    if op in OPCODES_LATER:
        return OPCODES_LATER[op]
    if op in (0x8C, 0x8E) and i + 1 < len(data) and (data[i + 1] >> 3) & 7 > 3:
        return "segment register beyond DS"
    return None


def main(args):
    if len(args) not in (2, 3):
        sys.exit(__doc__)
    exe, map_path = args[:2]
    objdump = args[2] if len(args) == 3 else "objdump"
    where = symbols(map_path, ["_start", "braxel_dos_on_386"])
    start = where["_start"] - LOAD + HEADER
    stop = where["braxel_dos_on_386"] - LOAD + HEADER
    if stop <= start:
        sys.exit("braxel_dos_on_386 (0x%x) is not after _start (0x%x)" % (stop, start))
    found = instructions(objdump, exe, start, stop)
    faults = ["  %04x: %-24s %s: %s" % (o, data.hex(" "), text, why)
              for o, data, text in found for why in [fault(data, text)] if why]
    end = found[-1][0] + len(found[-1][1]) if found else start
    if end != stop:
        faults.append("  the instructions end at %04x, not at braxel_dos_on_386 (%04x)" % (end, stop))
    opcodes = {data[0] for _, data, _ in found}
    if not {0x9C, 0x9D} <= opcodes:
        faults.append("  no PUSHF and POPF: the FLAGS test is not there")
    if faults:
        print("not 8086 code before braxel_dos_on_386:\n" + "\n".join(faults))
        return 1
    print("%d instructions from _start to braxel_dos_on_386, all 8086" % len(found))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
