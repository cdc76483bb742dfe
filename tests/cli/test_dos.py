"""DOS: a FAT disk, where attributes and a full disk are real (a host
directory mounted in DOSBox has neither), a run in little memory, and the
refusal on a processor older than the 386."""

import json
import os
import random
import struct
import subprocess
import unittest

from harness import (BRAXEL, EMULATOR, NL, TITLE, Case, Result, built_program, console, dos_only,
                     frames_of, have, random_data)

BRAXCHK = built_program("BRAXCHK")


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
        return sorted(line.rstrip("/").rsplit("/", 1)[-1] for line in out.split())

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

    def floppy_attributes(self, name):
        """The attribute letters (A, H, R, S) mattrib shows for `name`."""
        out = self.mtools("mattrib", "-i", self.image, "::" + name).decode()
        return set(out.split("::")[0].replace(" ", ""))

    def test_hidden_and_system_are_kept_and_archive_is_set(self):
        # Each old SEND.DAT in a directory of its own on one floppy, its
        # archive bit cleared, so that the new file's can only come from
        # the run; one directory has no SEND.DAT yet.
        rows = {"PLAIN": "", "HIDDEN": "H", "SYSTEM": "S", "BOTH": "HS", "NEW": None}
        data = random_data(1500, 32)
        self.put("in.bin", data)
        for where, kept in rows.items():
            self.mtools("mmd", "-i", self.image, "::" + where)
            if kept is not None:
                self.put_on_floppy(where + "/SEND.DAT", b"earlier")
                flags = ["+" + a.lower() for a in kept] + ["-a"]
                self.mtools("mattrib", "-i", self.image, *flags, "::%s/SEND.DAT" % where)
        results = self.run_dos_batch([{"argv": [BRAXEL, "C:\\IN.BIN"], "floppy": self.image,
                                       "dir": "A:\\" + where} for where in rows])
        want, lines = frames_of(data)
        for (where, kept), result in zip(rows.items(), results):
            with self.subTest(where=where):
                self.assertEqual(result.status, 0, result.out)
                self.assertEqual(result.out, self.assert_banner(result) + console(lines))
                self.assertTrue(self.floppy_file(where + "/SEND.DAT") == want, "send.dat differs")
                self.assertEqual(self.floppy_attributes(where + "/SEND.DAT"), set("A" + (kept or "")))
                out = self.mtools("mdir", "-i", self.image, "-a", "-b", "::" + where).decode()
                self.assertEqual([n.rsplit("/", 1)[-1] for n in out.split()], ["SEND.DAT"])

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

    def assert_floppy_intact(self, fills):
        """The file system checks clean and the files put there are as they were."""
        fsck = subprocess.run(["fsck.vfat", "-n", self.image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(fsck.returncode, 0, fsck.stdout.decode(errors="replace"))
        for name, data in fills.items():
            self.assertTrue(self.floppy_file(name) == data, "%s changed on the floppy" % name)

    @unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")
    @unittest.skipUnless(have("fsck.vfat"), "needs dosfstools' fsck.vfat")
    def test_checker_writes_nothing_after_the_first_failed_write(self):
        # A floppy with one cluster free, the rebuilt file (rows: -o on the
        # floppy) or the report (console on the floppy) far larger: DOSBox
        # wrecks the disk with every write after the first short one.
        data = random_data(80 * 512, 33)
        frames, _ = frames_of(data)
        self.put("cap.bin", frames)
        rows = [("output", ["-o", "A:\\OUT.BIN", "C:\\CAP.BIN"], None, 41),
                ("console", ["C:\\CAP.BIN"], "A:\\OUT.TXT", 44)]
        for what, args, stdout, status in rows:
            with self.subTest(full=what):
                subprocess.run(["mkfs.vfat", "-C", self.image + ".new", "360"], check=True,
                               stdout=subprocess.DEVNULL)
                os.replace(self.image + ".new", self.image)
                fills = {"KEEP.BIN": random_data(3000, 34)}
                self.put_on_floppy("KEEP.BIN", fills["KEEP.BIN"])
                self.fill_floppy(leave=1024)
                for name in self.floppy_entries():
                    fills.setdefault(name, self.floppy_file(name))
                result = self.run_on_floppy(*args, stdout=stdout, tool=BRAXCHK)
                self.assertEqual(result.status, status, result.out[-300:])
                self.assert_floppy_intact(fills)
                left = set(self.floppy_entries()) - set(fills)
                self.assertEqual(left, set() if what == "output" else {"OUT.TXT"})

    @unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")
    @unittest.skipUnless(have("fsck.vfat"), "needs dosfstools' fsck.vfat")
    def test_checker_refuses_output_names_dos_would_not_take_as_they_are(self):
        # DOS's delete and rename take a name with '?' or '*' as a pattern,
        # and cut a part longer than 8.3; a directory is no file to write.
        # Each -o is refused before anything is written: the capture and
        # the file beside it stay, no temporary file is left, the disk
        # checks clean.  A capture named by a pattern is not opened either.
        frames, _ = frames_of(random_data(4 * 512, 43))
        keep = random_data(700, 44)
        self.put_on_floppy("CAP.BIN", frames)
        self.put_on_floppy("KEEP.BIN", keep)
        self.mtools("mmd", "-i", self.image, "::SUB")
        rows = [(["-o", "A:\\CAP.BI?", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\KEEP.*", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\*.BIN", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\S?B\\OUT.BIN", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\SUB\\", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\SUB", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\A.B.C", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\LONGNAME1.BIN", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\OUT.BINX", "A:\\CAP.BIN"], 40),
                (["-o", "A:\\OUT+1.BIN", "A:\\CAP.BIN"], 40),
                (["A:\\CAP.BI?"], 20)]
        results = self.run_dos_batch([{"argv": [BRAXCHK] + args, "floppy": self.image, "dir": "A:\\"}
                                      for args, _ in rows])
        for (args, status), result in zip(rows, results):
            with self.subTest(args=" ".join(args)):
                self.assertEqual(result.status, status, result.out[-300:])
                want = b"braxchk: cannot %s %s" % (b"create" if status == 40 else b"open capture",
                                                   (args[1] if status == 40 else args[0]).encode())
                self.assertEqual(result.out, want + NL)
        self.assert_floppy_intact({"CAP.BIN": frames, "KEEP.BIN": keep})
        self.assertEqual(self.floppy_entries(), ["CAP.BIN", "KEEP.BIN", "SUB"])
        # Names DOS takes as they are still write: a plain 8.3 name, one
        # in a directory, one through "..".
        results = self.run_dos_batch([{"argv": [BRAXCHK, "-o", out, "A:\\CAP.BIN"], "floppy": self.image,
                                       "dir": "A:\\SUB"} for out in ("A:\\OUT.BIN", "OUT", "..\\SUB\\X.B")])
        for result in results:
            self.assertEqual(result.status, 0, result.out[-300:])
        self.assertEqual(self.floppy_entries(), ["CAP.BIN", "KEEP.BIN", "OUT.BIN", "SUB"])
        out = self.mtools("mdir", "-i", self.image, "-b", "::SUB").decode()
        self.assertEqual(sorted(n.rsplit("/", 1)[-1] for n in out.split()), ["OUT", "X.B"])
        for name in ("OUT.BIN", "SUB/OUT", "SUB/X.B"):
            self.assertTrue(self.floppy_file(name) == random_data(4 * 512, 43), "%s is not the data" % name)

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


@dos_only
class DosDevices(Case):
    """Device names as input and as braxchk's -o: NUL is empty (DOSBox's
    reads zeros for ever), a device written to is written straight through;
    a console redirected to the file to be replaced."""

    def test_nul_reads_as_empty(self):
        # Bounded: before NUL read as empty, BRAXEL NUL filled the disk.
        env = dict(os.environ, DOS_RUN_TIMEOUT="60")
        batch = [{"argv": [BRAXEL, "NUL"]}, {"argv": [BRAXEL, "C:\\NUL.TXT"]}]
        if BRAXCHK is not None:
            batch.append({"argv": [BRAXCHK, "NUL"]})
        proc = subprocess.run(EMULATOR + ["--batch"], cwd=self.dir, input=json.dumps(batch).encode(),
                              stdout=subprocess.PIPE, env=env, timeout=600)
        results = [Result(subprocess.CompletedProcess([], r["status"], bytes.fromhex(r["out"])))
                   for r in json.loads(proc.stdout)]
        for name, result in zip(["NUL", "C:\\NUL.TXT"], results):
            with self.subTest(input=name):
                self.assert_framed(result, b"")
        if BRAXCHK is not None:
            self.assertEqual(results[2].status, 2, results[2].out)
            self.assertIn(NL + b"no good frame" + NL + b"took the line bits as plain", results[2].out)
        self.assert_entries("send.dat")

    def test_console_redirected_to_send_dat_is_refused(self):
        # DOS tells by the file growing with what the console wrote.  (DOSBox
        # shows a FAT image's file grown only once closed: not there.)  A
        # console redirected to another file beside an old SEND.DAT is no
        # refusal.
        data = random_data(3000, 35)
        self.put("in.bin", data)
        self.put("send.dat", b"earlier")
        into, beside = self.run_dos_batch([{"argv": [BRAXEL, "IN.BIN"], "stdout": "SEND.DAT"},
                                           {"argv": [BRAXEL, "IN.BIN"], "stdout": "LIST.TXT"}])
        self.assertEqual(into.status, 40)
        self.assertEqual(beside.status, 0)
        listing = self.get("list.txt")
        want, lines = frames_of(data)
        self.assertTrue(listing.startswith(NL + TITLE) and listing.endswith(console(lines)), listing[-200:])
        self.assertTrue(self.get() == want, "send.dat differs from the expected frames")
        # Run again with the listing into the new SEND.DAT: the banner and
        # the refusal are all it holds, and it is the only SEND.DAT.
        into, = self.run_dos_batch([{"argv": [BRAXEL, "IN.BIN"], "stdout": "SEND.DAT"}])
        self.assertEqual(into.status, 40)
        refused = self.get()
        self.assertTrue(refused.startswith(NL + TITLE) and
                        refused.endswith(NL + b"IMPOSSIBLE DE CREER SEND.DAT" + NL + NL), refused[-200:])
        self.assert_entries("in.bin", "send.dat", "list.txt")

    @unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")
    def test_checker_writes_to_a_device(self):
        frames, _ = frames_of(random_data(3 * 512, 36))
        self.put("cap.bin", frames)
        results = self.run_each([(self.dir, ["-o", device, "CAP.BIN"])
                                 for device in ("NUL", "CON", "C:\\NUL")], tool=BRAXCHK)
        for device, result in zip(("NUL", "CON", "C:\\NUL"), results):
            with self.subTest(device=device):
                self.assertEqual(result.status, 0, result.out)
                self.assertTrue(result.out.endswith(b"complete" + NL), result.out)
        self.assert_entries("cap.bin")


@dos_only
@unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")
class DosCheckerMemory(Case):
    """BRAXCHK.EXE's lists in DOS's conventional memory beyond its segment."""

    def manifest_of(self, tail_blocks, blocks, seed):
        """A capture of the last `tail_blocks` of a file of `blocks` blocks and
        its manifest: the other blocks' CRCs made up (only their count matters)."""
        rnd = random.Random(seed)
        tail = rnd.randbytes(tail_blocks * 512)
        capture, lines = frames_of(tail)
        made_up = [b"CRC=%X" % rnd.getrandbits(16) for _ in range(blocks - tail_blocks)]
        self.put("cap.bin", capture)
        self.put("log.txt", NL + TITLE + NL + NL + console(made_up + lines))
        return tail

    def test_manifest_of_64_ki_blocks(self):
        # 32 MiB sent: 128 KiB of CRCs, twice the program's whole segment.
        blocks = 64 * 1024
        self.manifest_of(6, blocks, 37)
        result = self.run_tool("--manifest", "LOG.TXT", "CAP.BIN", tool=BRAXCHK)
        self.assertEqual(result.status, 1, result.out[-300:])
        lines = result.lines()
        for n in range(6):
            self.assertTrue(lines[n].startswith(b"CAP.BIN: block %d at byte %d " % (blocks - 6 + n, 100 + 768 * n)),
                            lines[n])
        self.assertIn(b"65536 blocks: 6 good, 0 bad, 65530 missing (0-65529)" + NL, result.out)

    def test_manifest_larger_than_memory_is_refused_before_the_scan(self):
        # With 128 KiB of conventional memory left (LOADFIX) the program's
        # two segments leave less than 20 KiB: far less than the 128 KiB a
        # manifest of 64 Ki blocks needs.
        self.manifest_of(2, 64 * 1024, 38)
        for_json, for_text = self.run_dos_batch([
            {"argv": [BRAXCHK, "--json", "-o", "OUT.BIN", "--manifest", "LOG.TXT", "CAP.BIN"], "loadfix": 503},
            {"argv": [BRAXCHK, "--manifest", "LOG.TXT", "CAP.BIN"], "loadfix": 503}])
        self.assertEqual(for_json.status, 46, for_json.out[-300:])
        self.assertEqual(json.loads(for_json.out), {"type": "error", "status": 46,
                                                    "message": "not enough memory for manifest LOG.TXT"})
        self.assertEqual(for_text.status, 46)
        self.assertEqual(for_text.out, b"braxchk: not enough memory for manifest LOG.TXT" + NL)
        self.assert_entries("cap.bin", "log.txt")

    def test_passes_merged_or_refused_before_the_scan(self):
        # Two passes of a 400-block file, each with other frames damaged:
        # merged, the file whole.  With 128 KiB of conventional memory left
        # (LOADFIX) the program's two segments leave room for about 680 of
        # the merge's records, short of the 1,200 two such passes need: said
        # before any frame is read, nothing written.
        data = random.Random(40).randbytes(400 * 512)
        frames = frames_of(data)[0]
        for name, damaged in (("a.bin", range(0, 400, 3)), ("b.bin", range(1, 400, 3))):
            capture = bytearray(frames)
            for n in damaged:
                capture[n * 768 + 300] ^= 0xFF
            self.put(name, bytes(capture))
        roomy, cramped = self.run_dos_batch([
            {"argv": [BRAXCHK, "-o", "OUT.BIN", "A.BIN", "B.BIN"]},
            {"argv": [BRAXCHK, "--json", "-o", "OUT.BIN", "A.BIN", "B.BIN"], "loadfix": 503}])
        self.assertEqual(roomy.status, 0, roomy.out[-300:])
        self.assertIn(NL + b"400 blocks: 400 good, 0 bad, 0 missing" + NL, roomy.out)
        self.assertEqual(self.get("out.bin"), data)
        os.remove(self.path("out.bin"))
        self.assertEqual(cramped.status, 46, cramped.out[-300:])
        self.assertEqual(json.loads(cramped.out), {
            "type": "error", "status": 46,
            "message": "not enough memory to merge passes: check each capture on its own"})
        self.assert_entries("a.bin", "b.bin")

    def test_capture_with_thousands_of_bad_stretches(self):
        # Every second frame of 3,000 damaged: 1,500 separate missing
        # blocks, 24 KiB of ranges, more than the data segment's heap holds
        # as a growing list.  The report lists them all and the file is
        # rebuilt.
        data = random.Random(41).randbytes(3000 * 512)
        frames = bytearray(frames_of(data)[0])
        for n in range(1, 3000, 2):
            frames[n * 768 + 300] ^= 0xFF
        self.put("cap.bin", bytes(frames))
        result = self.run_tool("--json", "-o", "OUT.BIN", "CAP.BIN", tool=BRAXCHK)
        self.assertEqual(result.status, 1, result.out[-300:])
        summary = json.loads(result.out[:-len(NL)].split(NL)[-1])
        self.assertEqual(summary["missing"], [[n, n] for n in range(1, 3000, 2)])
        rebuilt = self.get("out.bin")
        for n in range(0, 3000, 2):
            self.assertEqual(rebuilt[512 * n:512 * n + 512], data[512 * n:512 * n + 512])

    def test_report_is_whole_json_lines_to_its_end(self):
        # A 1,000-frame capture with every seventh frame damaged: each bad
        # frame is a missing block to remember.  Whatever memory is left,
        # the report is whole JSON records, an error record among them only
        # as the last.
        frames = bytearray(frames_of(random.Random(39).randbytes(1000 * 512))[0])
        for n in range(0, 1000, 7):
            frames[n * 768 + 300] ^= 0xFF
        self.put("cap.bin", bytes(frames))
        result = self.run_tool("--json", "CAP.BIN", tool=BRAXCHK)
        self.assertTrue(result.out.endswith(NL), result.out[-200:])
        records = [json.loads(line) for line in result.out[:-len(NL)].split(NL)]
        self.assertTrue(all(r["type"] != "error" for r in records[:-1]))
        if result.status == 46:
            self.assertEqual(records[-1], {"type": "error", "message": "not enough memory", "status": 46})
        else:
            self.assertEqual((result.status, records[-1]["type"]), (1, "summary"))


@dos_only
@unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")
class DosCommandLine(Case):
    """DOS passes a program at most 126 characters of its command line: a
    longer one is refused where the program can tell, and a response file
    holds what does not fit."""

    def nine_passes(self):
        """Nine passes of an 18-block file in C:\\PASSES, each with only the
        blocks n for which n % 9 is its own number good, and the file's
        manifest: the file is whole only from all nine."""
        data = random.Random(45).randbytes(18 * 512)
        frames, lines = frames_of(data)
        os.mkdir(self.path("passes"))
        names = []
        for p in range(9):
            capture = bytearray(frames)
            for n in range(18):
                if n % 9 != p:
                    capture[n * 768 + 300] ^= 0xFF
            self.put(os.path.join("passes", "pass%d.bin" % p), bytes(capture))
            names.append("C:\\PASSES\\PASS%d.BIN" % p)
        self.put("log.txt", NL + TITLE + NL + NL + console(lines))
        return data, ["--manifest", "LOG.TXT", "-o", "OUT.BIN"] + names

    def test_arguments_past_126_characters_come_from_a_response_file(self):
        data, args = self.nine_passes()
        self.assertGreater(len(" ".join(args)), 126)
        self.put("passes.lst", "\r\n".join(args).encode() + b"\r\n")
        cut = b"braxchk: the command line was cut to 126 characters: give the arguments in a response file, " \
              b"one a line, as @FILE" + NL + b"usage: braxchk [OPTIONS] CAPTURE..." + NL
        # Some shells keep the whole line in CMDLINE and pass the tail cut
        # at any length: told by CMDLINE going on past the tail.  A CMDLINE
        # left over from another program tells nothing.
        first = args[:5]
        rows = [("typed", {"argv": [BRAXCHK] + args}, 35, cut),
                ("CMDLINE", {"argv": [BRAXCHK] + first, "set": {"CMDLINE": "BRAXCHK.EXE " + " ".join(args)}},
                 35, cut),
                ("response file", {"argv": [BRAXCHK, "@PASSES.LST"]}, 0, None),
                ("stale CMDLINE", {"argv": [BRAXCHK, "@PASSES.LST"], "set": {"CMDLINE": "EDIT.COM " + " ".join(args)}},
                 0, None),
                ("no response file", {"argv": [BRAXCHK, "@NONE.LST"]}, 20,
                 b"braxchk: cannot open response file NONE.LST" + NL)]
        results = self.run_dos_batch([run for _, run, _, _ in rows])
        for (what, _, status, out), result in zip(rows, results):
            with self.subTest(line=what):
                self.assertEqual(result.status, status, result.out[-300:])
                if out is not None:
                    self.assertEqual(result.out, out)
                else:
                    self.assertIn(NL + b"18 blocks: 18 good, 0 bad, 0 missing" + NL, result.out)
                    self.assertTrue(result.out.endswith(NL + b"complete" + NL), result.out[-300:])
        # The last run to write it was the stale CMDLINE's.
        self.assertEqual(self.get("out.bin"), data)
        self.assert_entries("passes", "log.txt", "passes.lst", "out.bin")


@dos_only
@unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")
class DosLineCoding(Case):
    """BRAXCHK.EXE, built for size, does not find the line coding: its help
    says what it does instead, and a capture it finds no good frame in
    says how to name the coding."""

    def test_help_and_hint_say_the_bits_are_taken_as_plain(self):
        from test_braxchk import pack, scramble, to_bits
        rnd = random.Random(46)
        frames, _ = frames_of(rnd.randbytes(3 * 512))
        self.put("scr.bin", pack(scramble(to_bits(frames), rnd), "msb", rnd))
        told_none, told, shown = self.run_each([(self.dir, ["SCR.BIN"]), (self.dir, ["--descramble", "SCR.BIN"]),
                                                (self.dir, ["--help"])], tool=BRAXCHK)
        self.assertEqual(told_none.status, 2, told_none.out[-300:])
        self.assertTrue(told_none.out.endswith(
            b"no good frame" + NL + b"took the line bits as plain: this build does not find the line coding; "
            b"--descramble undoes the G3RUH scrambler, --nrzi NRZI (both for G3RUH then NRZI), --lsb-first or "
            b"--unpacked says how the bits are packed" + NL), told_none.out[-400:])
        self.assertEqual(told.status, 0, told.out[-300:])
        self.assertNotIn(b"took the line bits", told.out)
        self.assertEqual(shown.status, 0)
        self.assertIn(b"nor NRZI (without any of these three this build takes" + NL +
                      b"                       the bits as plain: it does not find the line coding)" + NL, shown.out)
        self.assertNotIn(b"found by itself", shown.out)


@dos_only
@unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")
class DosCheckerCounts(Case):
    """BRAXCHK.EXE holds 2 of the damaged frames before a capture's first
    good one (the other builds 128), but damaged frames on one spacing are
    a run it follows: its report reads as the other builds' do."""

    def test_bad_frames_before_the_first_good_one(self):
        data = random.Random(47).randbytes(10 * 512)
        frames = bytearray(frames_of(data)[0])
        for n in range(5):
            frames[n * 768 + 300] ^= 0xFF
        self.put("cap.bin", bytes(frames))
        result = self.run_tool("-o", "OUT.BIN", "CAP.BIN", tool=BRAXCHK)
        self.assertEqual(result.status, 1, result.out[-300:])
        lines = result.lines()
        listed = [line.split(b" ")[2] for line in lines if line.startswith(b"CAP.BIN: block ")]
        self.assertEqual(listed, [str(k).encode() for k in range(10)], lines[-4:])
        # As the other builds give it.
        self.assertIn(b"10 blocks: 5 good, 5 bad, 5 missing (0-4)", lines)
        rebuilt = self.get("out.bin")
        self.assertEqual(rebuilt[5 * 512:], data[5 * 512:])


@dos_only
class DosProcessor(Case):
    """BRAXEL.EXE and BRAXCHK.EXE on a processor older than the 386.  DOSBox emulates none,
    so the processor check is made to see one: copies of the program whose
    two words after the marker "CPU TEST" (start.S) say what an 8086 or a
    286 would leave in FLAGS."""

    MARKER = b"CPU TEST"
    MESSAGE = b"PROCESSEUR 386 OU SUPERIEUR NECESSAIRE"

    def pretending(self, name, set_bits, kept_bits, program=BRAXEL):
        with open(program, "rb") as f:
            image = f.read()
        at = image.find(self.MARKER) + len(self.MARKER)
        self.assertEqual(image.count(self.MARKER), 1, "the marker of the processor check")
        self.assertEqual(image[at:at + 4], struct.pack("<HH", 0, 0xFFFF), "the check's words as shipped")
        path = os.path.join(self.copies, name)
        with open(path, "wb") as f:
            f.write(image[:at] + struct.pack("<HH", set_bits, kept_bits) + image[at + 4:])
        return path

    def test_older_processor_is_refused_before_anything_is_touched(self):
        self.copies = self.temporary_directory("braxel-cpu-")
        rows = [("8086", self.pretending("AS8086.EXE", 0xF000, 0xFFFF)),
                ("286", self.pretending("AS286.EXE", 0, 0x0FFF))]
        for kind, _ in rows:
            os.mkdir(self.path(kind))
            self.put(os.path.join(kind, "send.dat"), b"earlier")
            self.put(os.path.join(kind, "in.bin"), random_data(2000, 41))
        results = self.run_dos_batch([{"argv": [path, "IN.BIN"], "dir": "C:\\" + kind}
                                      for kind, path in rows])
        for (kind, _), result in zip(rows, results):
            with self.subTest(processor=kind):
                self.assertEqual(result.status, 47, result.out)
                self.assertEqual(result.out, self.assert_banner(result) + self.MESSAGE + NL + NL)
                self.assertEqual(result.out.count(b"\n"), result.out.count(b"\r\n"), "a bare line feed")
                self.assertEqual(self.get(os.path.join(kind, "send.dat")), b"earlier")
                self.assert_entries("send.dat", "in.bin", where=self.path(kind))

    @unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")
    def test_checker_on_older_processor_says_so_in_its_own_words(self):
        self.copies = self.temporary_directory("braxchk-cpu-")
        rows = [("8086", self.pretending("CHK8086.EXE", 0xF000, 0xFFFF, BRAXCHK)),
                ("286", self.pretending("CHK286.EXE", 0, 0x0FFF, BRAXCHK))]
        frames, _ = frames_of(random_data(1000, 42))
        self.put("send.dat", frames)
        results = self.run_dos_batch([{"argv": [path, "-o", "OUT.BIN", "SEND.DAT"], "dir": "C:\\"}
                                      for _, path in rows])
        for (kind, _), result in zip(rows, results):
            with self.subTest(processor=kind):
                self.assertEqual(result.status, 47, result.out)
                self.assertEqual(result.out, b"braxchk: a 386 or later processor is needed" + NL)
        self.assert_entries("send.dat")
