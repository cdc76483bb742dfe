#!/usr/bin/env python3
"""Writes the seed corpus of the frame scanner's fuzz target into
fuzz/scanner-corpus.

Each seed is a payload followed by the target's choices, which it takes from
the end of its input one byte at a time: flags (packing in bits 0-1,
descramble 4, NRZI 8, sync errors in bits 4-6, 0x80 for a simulated line),
piece size, and for a simulated line four bytes a, b, c, d that set its
seed, frames, order, polarity, lead, tail, drowned, damaged and slipped
frames, errors and cuts.  Keep this in step with LLVMFuzzerTestOneInput.
"""
import os
import random

SIM = 0x80


def seed(payload, flags, piece, sim=()):
    taken = [flags, piece, *sim]
    return bytes(payload) + bytes(reversed(taken))


def frame(block):
    crc = 0xFFFF
    for b in block:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return bytes([0x50] * 100) + bytes([0x39, 0x15, 0xED, 0x30]) + bytes(block) + bytes([crc >> 8, crc & 0xFF]) + bytes([0x50] * 150)


def main():
    rng = random.Random(18)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scanner-corpus")
    os.makedirs(out, exist_ok=True)
    two = frame(bytes(rng.randrange(256) for _ in range(512))) + frame(bytes(512))
    seeds = {
        "empty": seed(b"", 0, 0),
        "random_bytes": seed(bytes(rng.randrange(256) for _ in range(2000)), 3 << 4, 5),
        "two_frames_raw": seed(two, 3 << 4, 100),
        "two_frames_cut": seed(two[:1000], 3 << 4, 7),
        "sim_plain": seed(b"", SIM | (3 << 4), 3, (1, 0, 2, 0)),
        "sim_scrambled_lsb": seed(b"", SIM | 4 | 1 | (3 << 4), 11, (2, 7, 8 | 3, 40)),
        "sim_unpacked_nrzi": seed(b"", SIM | 2 | 4 | 8, 20, (3, 1, 16 | 2, 9)),
        "sim_slip_damage": seed(b"", SIM | (2 << 4), 50, (4, 33, 4, 4 | 2 | 1 | (1 << 3))),
        "sim_errors_cuts": seed(b"", SIM | 4, 90, (1 | 2 | 4 | 8, 40, 3 | (2 << 5), 17)),
        # Unpacked, descrambled, NRZI, cut so that a frame's sync word starts
        # 13 bits in, where the descrambler still settles: found good anyway.
        "sim_sync_in_descrambler_start": seed(b"\x01", 0xFE, 0xFF, (0xF4, 0xEF, 0x48, 0x00)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
