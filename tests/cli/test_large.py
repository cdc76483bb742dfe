"""An input past 4 GiB, where 32-bit positions would wrap."""

import os
import shutil
import unittest

from harness import DOS, Case, frames_of


@unittest.skipIf(DOS, "a DOS file ends below 4 GiB (FAT32), and DOSBox would take hours")
class Large(Case):
    def test_input_over_4_gib(self):
        length = (1 << 32) + 1000
        free = shutil.disk_usage(self.dir).free
        if free < length * 1.6 + (1 << 30):
            self.skipTest("needs about 8 GiB free in %s" % self.dir)
        marks = {0: b"first", (1 << 32) - 512: b"wrap edge", (1 << 32) + 512: b"tail block", length - 4: b"end!"}
        with open(self.path("big.bin"), "wb") as f:
            f.truncate(length)
            for at, mark in marks.items():
                f.seek(at)
                f.write(mark)
        result = self.run_tool("big.bin", timeout=1200)
        self.assertEqual(result.status, 0)
        frames = (length + 511) // 512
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
