#!/usr/bin/env python3
"""Writes the seed corpus of the frame writer's fuzz target into fuzz/corpus.

Each seed is a payload followed by the target's choices, which it takes
from the end of its input one byte at a time (multi-byte values most
significant byte first): fault, flags, [read schedule], [stretch], fault
argument, CRC start value, CRC data offset.  Keep this in step with
LLVMFuzzerTestOneInput.
"""
import os
import random

NONE, GROWN, SHRUNK, READ_ERROR, OUTPUT_FULL, CONSOLE_FULL = range(6)
UNKNOWN_LENGTH, SCHEDULE, STRETCH = 1, 2, 16


def be(value, n):
    return [(value >> (8 * (n - 1 - i))) & 0xFF for i in range(n)]


def seed(payload, fault=NONE, flags=0, scale=0, schedule=(), stretch=(), arg=0,
         crc_start=0xFFFF, offset=0):
    taken = [fault, flags | (scale << 2)]
    if flags & SCHEDULE:
        taken += [len(schedule) - 1, *schedule]
    if flags & STRETCH:
        taken += list(stretch)
    taken += be(arg, 8) + be(crc_start, 2) + [offset]
    return bytes(payload) + bytes(reversed(taken))


def main():
    rng = random.Random(7)
    rnd = lambda n: bytes(rng.randrange(256) for _ in range(n))
    seeds = {
        "empty": b"",
        "abc": seed(b"abc"),
        "block_512_byte_reads": seed(rnd(512), flags=SCHEDULE, schedule=[0]),
        "block_513_unknown_length": seed(rnd(513), flags=UNKNOWN_LENGTH | SCHEDULE, scale=1,
                                         schedule=[30, 200, 3]),
        "line_end_bytes": seed(b"\x0a\x0d\x1a\x0d\x0a\x1a", offset=3),
        # 128 KiB + 1 bytes, of which the writer is told 128 KiB.
        "round_boundary_grown": seed(rnd(40), fault=GROWN, flags=STRETCH,
                                     stretch=[(8 << 1) | 1, 0, 3] + be(0x1234, 4), arg=256 * 512),
        # Exactly 128 KiB of unknown length, read in 17-byte multiples.
        "round_unknown_length": seed(rnd(100), flags=UNKNOWN_LENGTH | SCHEDULE | STRETCH, scale=1,
                                     schedule=[250], stretch=[(8 << 1) | 1, 0, 2] + be(99, 4)),
        "shrunk": seed(rnd(700), fault=SHRUNK, arg=4),
        "read_error": seed(rnd(1100), fault=READ_ERROR, flags=SCHEDULE, scale=2, schedule=[1, 7],
                           arg=600),
        "output_full": seed(rnd(1600), fault=OUTPUT_FULL, arg=2 * 768 + 10),
        "console_full": seed(rnd(1100), fault=CONSOLE_FULL, arg=9),
    }
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
