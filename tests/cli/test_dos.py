"""DOS: a FAT disk, where the read-only attribute and a full disk are real
(a host directory mounted in DOSBox has neither), and a run in little
memory."""

import os
import subprocess
import unittest

from harness import BRAXEL, EMULATOR, TITLE, Case, Result, console, dos_only, frames_of, have, random_data


@dos_only
@unittest.skipUnless(have("mkfs.vfat") and have("mcopy"), "needs dosfstools and mtools for a FAT image")
class DosFloppy(Case):
    """Runs BRAXEL.EXE in A:\\, a 360 KiB FAT floppy image; the input is on C:."""

    def setUp(self):
        super().setUp()
        self.image = self.path("a.img")
        subprocess.run(["mkfs.vfat", "-C", self.image, "360"], check=True, stdout=subprocess.DEVNULL)
        self.env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def mtools(self, *cmd):
        return subprocess.run(list(cmd), env=self.env, check=True, stdout=subprocess.PIPE).stdout

    def put_on_floppy(self, name, data):
        self.put("host.tmp", data)
        self.mtools("mcopy", "-i", self.image, self.path("host.tmp"), "::" + name)
        os.remove(self.path("host.tmp"))

    def floppy_entries(self):
        out = self.mtools("mdir", "-i", self.image, "-b", "::").decode()
        return sorted(line.rsplit("/", 1)[-1] for line in out.split())

    def floppy_file(self, name):
        return self.mtools("mtype", "-i", self.image, "::" + name)

    def fill_floppy(self, leave):
        """Fills the image up to `leave` free bytes."""
        for n in range(8):
            listing = self.mtools("mdir", "-i", self.image, "::").decode()
            free = int("".join(c for c in listing.split("bytes free")[0].splitlines()[-1] if c.isdigit()))
            if free <= leave:
                return
            self.put_on_floppy("FILL%d.BIN" % n, bytes(free - leave))
        self.fail("the floppy image does not fill up")

    def run_on_floppy(self, *args, start="A:\\", stdout=None, tool=BRAXEL):
        options = ["--floppy", self.image, "--dir", start]
        if stdout:
            options += ["--stdout", stdout]
        proc = subprocess.run(EMULATOR + options + [tool] + list(args), cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(proc.stderr, b"")
        return Result(proc)

    def test_frames_on_the_floppy_replace_the_earlier_send_dat(self):
        data = random_data(70 * 1024 + 3, 30)
        self.put("in.bin", data)
        self.put_on_floppy("SEND.DAT", b"earlier" * 1000)
        result = self.run_on_floppy("C:\\IN.BIN")
        want, lines = frames_of(data)
        self.assertEqual(result.status, 0, result.out)
        self.assertEqual(result.out, self.assert_banner(result) + console(lines))
        self.assertTrue(self.floppy_file("SEND.DAT") == want, "send.dat differs from the expected frames")
        self.assertEqual(self.floppy_entries(), ["SEND.DAT"])

    def test_read_only_send_dat_is_not_replaced(self):
        self.put("in.bin", b"abc")
        self.put_on_floppy("SEND.DAT", b"earlier")
        self.mtools("mattrib", "-i", self.image, "+r", "::SEND.DAT")
        self.assert_failed(self.run_on_floppy("C:\\IN.BIN"), 40, b"IMPOSSIBLE DE CREER SEND.DAT")
        self.assertEqual(self.floppy_file("SEND.DAT"), b"earlier")
        self.assertEqual(self.floppy_entries(), ["SEND.DAT"])

    def test_full_disk_keeps_earlier_send_dat_and_leaves_nothing_else(self):
        # The new file is written beside the old one: it fails when it does
        # not fit beside it, even where it would fit in its place.  Far too
        # large; fits only in the old one's place; needs exactly the 362,496
        # bytes of the empty disk (472 frames), one cluster more than is
        # left beside a 7-byte file.
        for old, new in [(7, 400 * 1024), (200 * 1024, 150 * 1024), (7, 236 * 1024)]:
            with self.subTest(old=old, new=new):
                subprocess.run(["mkfs.vfat", "-C", self.image + ".new", "360"], check=True,
                               stdout=subprocess.DEVNULL)
                os.replace(self.image + ".new", self.image)
                self.put("in.bin", random_data(new, new))
                earlier = random_data(old, old)
                self.put_on_floppy("SEND.DAT", earlier)
                self.assert_failed(self.run_on_floppy("C:\\IN.BIN"), 41, b"ERREUR D'ECRITURE DANS SEND.DAT")
                self.assertTrue(self.floppy_file("SEND.DAT") == earlier, "the earlier send.dat changed")
                self.assertEqual(self.floppy_entries(), ["SEND.DAT"])

    def test_console_that_cannot_be_written_fails_the_run(self):
        # The console goes to a file on a floppy with one cluster (1 KiB)
        # free, and the run prints more than that; send.dat is on C:.  (With
        # no cluster at all, DOSBox reports a write to the still empty file
        # as complete.)
        self.fill_floppy(leave=1024)
        self.put("send.dat", b"earlier")
        self.put("in.bin", random_data(200 * 512, 31))
        result = self.run_on_floppy("IN.BIN", start="C:\\", stdout="A:\\OUT.TXT")
        self.assertEqual(result.status, 44)
        self.assertEqual(self.get(), b"earlier")
        self.assert_entries("in.bin", "send.dat", "a.img")


@dos_only
class DosMemory(Case):
    def test_runs_in_128_kib_of_free_conventional_memory(self):
        # DOSBox leaves 632 KiB free with build-dos/dosbox.conf: LOADFIX
        # takes 503 KiB of it, leaving 128 KiB (as MEM counts), or 590 KiB,
        # leaving less than the program's 64 KiB segment, where DOS must
        # refuse to start it.
        data = random_data(40 * 1024 + 9, 40)
        self.put("in.bin", data)
        roomy, cramped = self.run_dos_batch([{"argv": [BRAXEL, "IN.BIN"], "loadfix": 503},
                                             {"argv": [BRAXEL, "IN.BIN"], "loadfix": 590}])
        self.assertNotIn(TITLE, cramped.out, "started without room for its segment")
        self.assert_framed(roomy, data)
