"""An input past 4 GiB, where 32-bit positions would wrap."""

import fcntl
import os
import shutil
import threading
import unittest

from harness import DOS, Case, frames_of

GIB = 1 << 30


class FreeSpace:
    """The free space of a directory's file system, sampled while a run goes
    on: other jobs on the machine may fill the disk in the meantime, and a
    failed run should say so."""

    def __init__(self, where):
        self.where = where
        self.before = self.least = self.after = self.free()
        self.stop = threading.Event()
        self.watcher = threading.Thread(target=self.watch, daemon=True)

    def free(self):
        return shutil.disk_usage(self.where).free

    def watch(self):
        while not self.stop.wait(0.2):
            self.least = min(self.least, self.free())

    def __enter__(self):
        self.watcher.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.watcher.join()
        self.after = self.free()
        self.least = min(self.least, self.after)

    def __str__(self):
        return "free in %s: %.1f GiB before the run, %.1f GiB at the least during it, %.1f GiB after" % (
            self.where, self.before / GIB, self.least / GIB, self.after / GIB)


def last_words(result):
    """What a run said besides its banner and checksum lines."""
    said = [line for line in result.lines()[5:] if line and not line.startswith(b"CRC=")]
    return b" / ".join(said).decode(errors="replace") or "nothing"


@unittest.skipIf(DOS, "a DOS file ends below 4 GiB (FAT32), and DOSBox would take hours")
class Large(Case):
    def test_input_over_4_gib(self):
        length = (1 << 32) + 1000
        need = length * 1.6 + GIB
        # CTest runs this group alone (RUN_SERIAL), but the disk is the
        # machine's: two such runs at once from other build trees or presets
        # would each find the room free, then fill the disk between them and
        # fail every test writing there just then.  They take turns, by a
        # lock on the temporary directory they fill, and count its room
        # once they hold it.
        shared = os.open(os.path.dirname(self.dir), os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, shared)
        fcntl.flock(shared, fcntl.LOCK_EX)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)  # the room given back, then the lock
        free = shutil.disk_usage(self.dir).free
        if free < need:
            self.skipTest("needs about %.0f GiB free in %s, has %.1f GiB" % (need / GIB, self.dir, free / GIB))
        marks = {0: b"first", (1 << 32) - 512: b"wrap edge", (1 << 32) + 512: b"tail block", length - 4: b"end!"}
        with open(self.path("big.bin"), "wb") as f:
            f.truncate(length)
            for at, mark in marks.items():
                f.seek(at)
                f.write(mark)
        with FreeSpace(self.dir) as space:
            result = self.run_tool("big.bin", timeout=1200)
        frames = (length + 511) // 512
        self.assertEqual(result.status, 0, "the run said: %s; %s; send.dat needs %.1f GiB"
                         % (last_words(result), space, frames * 768 / GIB))
        lines = result.lines()[5:-1]
        self.assertEqual(len(lines), frames)
        self.assertEqual(os.path.getsize(self.path("send.dat")), frames * 768)
        zero_frame, zero_lines = frames_of(bytes(512))
        with open(self.path("big.bin"), "rb") as src, open(self.path("send.dat"), "rb") as out:
            for k in [0, 1, ((1 << 32) - 512) // 512, (1 << 32) // 512, frames - 2, frames - 1]:
                src.seek(k * 512)
                want, want_lines = frames_of(src.read(512))
                out.seek(k * 768)
                self.assertTrue(out.read(768) == want, "frame %d" % k)
                self.assertEqual(lines[k], want_lines[0], "line %d" % k)
        self.assertEqual(lines[2], zero_lines[0])
