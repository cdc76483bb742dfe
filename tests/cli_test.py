#!/usr/bin/env python3
"""Black-box tests of the built braxel executable.

Every case runs the tool in a fresh temporary directory and checks what a
user would see: the console bytes, the exit status, and send.dat, which is
compared with an encoder written here from the file format alone (the CRC
comes from Python's binascii, not from the tool's code).

Settings come from the environment:
  BRAXEL           path of the executable (required)
  BRAXEL_EMULATOR  command that runs it, for a cross-built executable
  BRAXEL_TARGET    "posix" (default), "windows" or "dos"
  BRAXEL_ROUND_BLOCKS  blocks the build frames per round (default 256)
  BRAXEL_SHIM      the fault-injection library to preload (POSIX only)
  BRAXEL_SANITIZED set when the tool was built with sanitizers
Arguments are those of unittest (a test class or case name to run).
"""

import binascii
import json
import os
import random
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

# Unset only when the script is asked for its groups.
BRAXEL = os.path.abspath(os.environ["BRAXEL"]) if "BRAXEL" in os.environ else None
EMULATOR = shlex.split(os.environ.get("BRAXEL_EMULATOR", ""))
TARGET = os.environ.get("BRAXEL_TARGET", "posix")
WINDOWS = TARGET == "windows"
# DOS runs go through build-dos/dos-run, which mounts the working directory
# as C: in DOSBox; DOS sees every name in upper case.
DOS = TARGET == "dos"
ROUND_BLOCKS = int(os.environ.get("BRAXEL_ROUND_BLOCKS", "256"))
SHIM = os.environ.get("BRAXEL_SHIM", "")
SANITIZED = bool(os.environ.get("BRAXEL_SANITIZED"))
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0

NL = b"\r\n" if WINDOWS or DOS else b"\n"
TITLE = b"GENERATION DE SEND.DAT POUR ZEK.EXE. COMPATIBLE DEMODULATEUR G3RUH"
USAGE = b"USAGE : BRAXEL.EXE [PATH]FILENAME"
NOT_FOUND = b"FICHIER NON TROUVE"

posix_only = unittest.skipIf(WINDOWS or DOS, "POSIX file-system behaviour")
# A Windows build sees Unix FIFOs, /dev/full and signals only through Wine;
# a DOS program in DOSBox sees none of them.
host_streams = unittest.skipIf(
    DOS or (WINDOWS and not EMULATOR),
    "DOS has no links, FIFOs or signals" if DOS else
    "needs Wine, through which Unix links, FIFOs, /dev/full and signals reach the program")


def frames_of(data):
    """send.dat for `data`, built from the format alone."""
    out = bytearray()
    lines = []
    for start in range(0, max(len(data), 1), 512):
        block = data[start:start + 512].ljust(512, b"\0")
        crc = binascii.crc_hqx(block, 0xFFFF)
        out += b"\x50" * 100 + b"\x39\x15\xED\x30" + block + crc.to_bytes(2, "big") + b"\x50" * 150
        lines.append(b"CRC=%X" % crc)
    return bytes(out), lines


def console(lines):
    return b"".join(line + NL for line in lines)


def random_data(n, seed):
    rnd = random.Random(seed)
    return bytes(rnd.getrandbits(8) for _ in range(n))


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout

    def lines(self):
        return self.out.split(NL)


class Case(unittest.TestCase):
    """A temporary working directory and a way to run the tool in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="braxel-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *parts):
        path = os.path.join(self.dir, *parts)
        if DOS:
            # A file the DOS program made has an upper-case name on the host.
            path = self.dir
            for part in os.path.join(*parts).split(os.sep) if parts else []:
                here = os.listdir(path) if os.path.isdir(path) else []
                same = [n for n in here if n.upper() == part.upper()]
                path = os.path.join(path, same[0] if part not in here and same else part)
        return path

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def get(self, name="send.dat"):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, *args, cwd=None, env=None, stdin=subprocess.DEVNULL, stdout=None, prefix=(),
                 timeout=600, tool=BRAXEL):
        cwd = cwd or self.dir
        if DOS:
            # DOS names take backslashes.
            cmd = EMULATOR + ["--dir", self.dos_dir(cwd), BRAXEL] + [a.replace("/", "\\") for a in args]
            cwd = self.dir
        else:
            cmd = list(prefix) + EMULATOR + [tool] + list(args)
        full_env = dict(os.environ)
        full_env.update(env or {})
        proc = subprocess.run(cmd, cwd=cwd, env=full_env, stdin=stdin,
                              stdout=stdout if stdout is not None else subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
        self.assertEqual(proc.stderr, b"", "nothing goes to standard error")
        return Result(proc)

    def run_each(self, runs):
        """Runs the tool once for each (directory, args) pair, in that
        directory: on DOS all in one start of DOSBox, whose start-up costs
        more than a run."""
        if not DOS:
            return [self.run_tool(*args, cwd=cwd) for cwd, args in runs]
        return self.run_dos_batch([{"argv": [BRAXEL] + list(args), "dir": self.dos_dir(cwd)}
                                   for cwd, args in runs])

    def dos_dir(self, cwd):
        """The DOS name of `cwd`: the case's directory is drive C:."""
        where = os.path.relpath(cwd, self.dir)
        return "C:\\" + ("" if where == "." else where.replace(os.sep, "\\"))

    def run_dos_batch(self, batch):
        """The runs of `batch` (dos-run --batch objects) in one start of DOSBox."""
        proc = subprocess.run(EMULATOR + ["--batch"], cwd=self.dir, input=json.dumps(batch).encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return [Result(subprocess.CompletedProcess([], r["status"], bytes.fromhex(r["out"])))
                for r in json.loads(proc.stdout)]

    def assert_banner(self, result):
        """Empty line, title, empty line, the authorship line, empty line."""
        lines = result.lines()
        self.assertEqual(lines[0], b"")
        self.assertEqual(lines[1], TITLE)
        self.assertEqual(lines[2], b"")
        author = lines[3]
        self.assertRegex(author, rb"^\*{10} [^ *].*V1\.0.*[^ *]\*{10}$")
        self.assertEqual(lines[4], b"")
        return NL.join(lines[:5]) + NL

    def assert_framed(self, result, data, name="send.dat"):
        """A complete run: status 0, banner, one line per frame, the file."""
        want_file, want_lines = frames_of(data)
        self.assertEqual(result.status, 0, result.out)
        banner = self.assert_banner(result)
        self.assertEqual(result.out, banner + console(want_lines))
        got = self.get(name)
        self.assertEqual(len(got), len(want_file))
        self.assertTrue(got == want_file, "send.dat differs from the expected frames")

    def assert_failed(self, result, status, message=None):
        self.assertEqual(result.status, status, result.out)
        banner = self.assert_banner(result)
        self.assertTrue(result.out.startswith(banner))
        if message is not None:
            self.assertTrue(result.out.endswith(message + NL + NL), result.out[-200:])

    def assert_entries(self, *names, where=None):
        """The directory holds exactly these names: no stray temporary file."""
        fold = str.upper if DOS else str
        self.assertEqual(sorted(map(fold, os.listdir(where or self.dir))), sorted(map(fold, names)))


class Framing(Case):
    def test_lengths_around_block_and_chunk_edges(self):
        chunk = ROUND_BLOCKS * 512
        lengths = [0, 1, 3, 511, 512, 513, 1024, 1025, chunk - 1, chunk, chunk + 1, 2 * chunk + 700]
        runs = []
        for n in lengths:
            os.mkdir(self.path("l%d" % n))
            self.put(os.path.join("l%d" % n, "in.bin"), random_data(n, n))
            runs.append((self.path("l%d" % n), ["in.bin"]))
        for n, result in zip(lengths, self.run_each(runs)):
            with self.subTest(length=n):
                data = random_data(n, n)
                self.assert_framed(result, data, name=os.path.join("l%d" % n, "send.dat"))
                self.assertEqual(self.get(os.path.join("l%d" % n, "in.bin")), data, "the input is only read")
                self.assert_entries("in.bin", "send.dat", where=self.path("l%d" % n))

    def test_known_frames(self):
        cases = [
            (b"", [b"CRC=1634"]),
            (b"abc", [b"CRC=867A"]),
        ]
        for data, lines in cases:
            with self.subTest(data=data):
                self.put("in.bin", data)
                result = self.run_tool("in.bin")
                self.assertEqual(result.status, 0)
                self.assertTrue(result.out.endswith(console(lines)))
                got = self.get()
                self.assertEqual(len(got), 768)
                self.assertEqual(got[104:104 + len(data)], data)

    def test_line_end_and_eof_bytes_pass_unchanged(self):
        data = b"\n\r\x1a\r\n\x1a\x00\xff" * 100
        self.put("text.txt", data)
        self.assert_framed(self.run_tool("text.txt"), data)

    def test_written_in_current_directory_not_beside_input(self):
        os.mkdir(self.path("src"))
        os.mkdir(self.path("work"))
        data = random_data(2000, 1)
        self.put(os.path.join("src", "in.bin"), data)
        result = self.run_tool(os.path.join("..", "src", "in.bin"), cwd=self.path("work"))
        self.assert_framed(result, data, name=os.path.join("work", "send.dat"))
        self.assert_entries("in.bin", where=self.path("src"))

    def test_further_arguments_ignored_and_dash_is_a_name(self):
        data = random_data(600, 2)
        self.put("-x", data)
        self.assert_framed(self.run_tool("-x", "missing", "--help"), data)

    def test_replaces_a_longer_earlier_send_dat_completely(self):
        self.put("send.dat", b"old" * 10000)
        data = b"new"
        self.put("in.bin", data)
        self.assert_framed(self.run_tool("in.bin"), data)
        self.assert_entries("in.bin", "send.dat")


class Errors(Case):
    def test_no_argument_prints_usage(self):
        result = self.run_tool()
        self.assertEqual(result.status, 35)
        banner = self.assert_banner(result)
        self.assertEqual(result.out, banner + USAGE + NL + NL)
        self.assert_entries()

    def test_input_that_cannot_be_opened(self):
        os.mkdir(self.path("adir"))
        for name in ["missing.bin", os.path.join("nodir", "x"), "adir"]:
            with self.subTest(name=name):
                self.put("send.dat", b"earlier")
                result = self.run_tool(name)
                self.assertEqual(result.status, 20)
                self.assertEqual(result.out, self.assert_banner(result) + NOT_FOUND + NL + NL)
                self.assertEqual(self.get(), b"earlier")
                self.assert_entries("send.dat", "adir")

    def test_send_dat_is_a_directory(self):
        os.mkdir(self.path("send.dat"))
        self.put("in.bin", b"abc")
        self.assert_failed(self.run_tool("in.bin"), 40, b"IMPOSSIBLE DE CREER SEND.DAT")
        self.assertEqual(os.listdir(self.path("send.dat")), [])
        self.assert_entries("in.bin", "send.dat")


class Replacing(Case):
    @host_streams
    def test_input_is_send_dat_itself(self):
        data = random_data(3000, 3)
        os.mkdir(self.path("sub"))
        for how in ["send.dat", "./send.dat", "ABS", "symlink", "hardlink", "sub/../send.dat"]:
            with self.subTest(how=how):
                for extra in ["alias", "sub/alias"]:
                    if os.path.lexists(self.path(extra)):
                        os.remove(self.path(extra))
                self.put("send.dat", data)
                name = how
                if how == "ABS":
                    name = self.path("send.dat")
                elif how == "symlink":
                    os.symlink("send.dat", self.path("alias"))
                    name = "alias"
                elif how == "hardlink":
                    os.link(self.path("send.dat"), self.path("sub", "alias"))
                    name = "sub/alias"
                self.assert_framed(self.run_tool(name), data)

    @posix_only
    def test_keeps_permission_bits_of_replaced_file(self):
        self.put("send.dat", b"old")
        os.chmod(self.path("send.dat"), 0o640)
        self.put("in.bin", b"abc")
        self.assert_framed(self.run_tool("in.bin"), b"abc")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("send.dat")).st_mode), 0o640)

    @posix_only
    def test_new_file_follows_umask(self):
        self.put("in.bin", b"abc")
        result = self.run_tool("in.bin", prefix=["sh", "-c", 'umask 027 && exec "$@"', "sh"])
        self.assert_framed(result, b"abc")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("send.dat")).st_mode), 0o640)

    @host_streams
    def test_symlinked_send_dat_keeps_pointing_at_its_target(self):
        os.mkdir(self.path("store"))
        self.put(os.path.join("store", "frames.bin"), b"old")
        os.symlink(os.path.join("store", "frames.bin"), self.path("send.dat"))
        data = random_data(1500, 4)
        self.put("in.bin", data)
        self.assert_framed(self.run_tool("in.bin"), data)
        self.assertTrue(os.path.islink(self.path("send.dat")))
        self.assertEqual(os.readlink(self.path("send.dat")), os.path.join("store", "frames.bin"))
        self.assert_entries("frames.bin", where=self.path("store"))

    @posix_only
    def test_dangling_symlink_creates_its_target(self):
        os.mkdir(self.path("store"))
        os.symlink(os.path.join("store", "new.bin"), self.path("send.dat"))
        self.put("in.bin", b"abc")
        self.assert_framed(self.run_tool("in.bin"), b"abc")
        self.assertTrue(os.path.islink(self.path("send.dat")))
        self.assert_entries("new.bin", where=self.path("store"))


class Streams(Case):
    @posix_only
    def test_pipe_is_read_to_its_end(self):
        for n in [0, 100, 512, 200000]:
            with self.subTest(length=n):
                data = random_data(n, n)
                proc = subprocess.run(EMULATOR + [BRAXEL, "/dev/stdin"], cwd=self.dir, input=data,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(proc.stderr, b"")
                self.assert_framed(Result(proc), data)

    @host_streams
    def test_fifo_is_read_to_its_end(self):
        data = random_data(70000, 5)
        os.mkfifo(self.path("fifo"))

        def feed():
            with open(self.path("fifo"), "wb") as f:
                for i in range(0, len(data), 1000):
                    f.write(data[i:i + 1000])

        writer = threading.Thread(target=feed)
        writer.start()
        result = self.run_tool("fifo")
        writer.join()
        self.assert_framed(result, data)

    @posix_only
    def test_terminal_sees_lines_as_frames_are_written(self):
        import pty
        import select
        os.mkfifo(self.path("fifo"))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        proc = subprocess.Popen(EMULATOR + [BRAXEL, "fifo"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        seen = b""
        with open(self.path("fifo"), "wb") as feed:
            # One round of frames and a bit, then the input stalls: the
            # lines of the frames already written must be on the screen.
            feed.write(random_data(256 * 512 + 100, 20))
            feed.flush()
            for _ in range(100):
                if seen.count(b"CRC=") >= 256:
                    break
                ready, _, _ = select.select([master], [], [], 0.1)
                if ready:
                    seen += os.read(master, 65536)
            self.assertGreaterEqual(seen.count(b"CRC="), 256, "lines held back while the run goes on")
        proc.wait(timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr.read(), b"")
        proc.stderr.close()

    @posix_only
    def test_character_device(self):
        self.assert_framed(self.run_tool("/dev/null"), b"")

    @host_streams
    def test_console_that_cannot_be_written_fails_the_run(self):
        self.put("send.dat", b"earlier")
        self.put("in.bin", random_data(5000, 6))
        with open("/dev/full", "wb") as full:
            result = self.run_tool("in.bin", stdout=full)
        self.assertEqual(result.status, 44)
        self.assertEqual(self.get(), b"earlier")
        self.assert_entries("in.bin", "send.dat")


def preload(shim):
    """Environment that preloads `shim` into the tool itself.  Under qemu-user
    the host's LD_PRELOAD would reach qemu, not the program it runs; qemu
    hands the variables in QEMU_SET_ENV to the program alone."""
    if EMULATOR and not WINDOWS:
        return {"QEMU_SET_ENV": "LD_PRELOAD=" + shim}
    return {"LD_PRELOAD": shim}


def have(tool):
    return shutil.which(tool) is not None


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


@posix_only
@unittest.skipUnless(IS_ROOT and have("setpriv"), "needs root and setpriv to run as an unprivileged user")
class Unprivileged(Case):
    """Runs as nobody, where permissions really apply."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        # The executable is copied where nobody can reach it whatever the
        # permissions of the build tree.
        shutil.copy(BRAXEL, self.path("braxel"))
        self.tool = self.path("braxel")
        self.put("in.bin", random_data(3000, 7))
        os.chmod(self.path("in.bin"), 0o644)

    def run_as_nobody(self, cwd):
        return self.run_tool(self.path("in.bin"), cwd=cwd, prefix=NOBODY, tool=self.tool, timeout=120)

    def test_read_only_send_dat_is_not_replaced(self):
        # In a directory nobody may write: the file's own mode decides.
        os.mkdir(self.path("rw"))
        os.chmod(self.path("rw"), 0o777)  # exactly: mkdir's mode is cut by the umask
        self.put(os.path.join("rw", "send.dat"), b"earlier")
        os.chmod(self.path("rw", "send.dat"), 0o444)
        result = self.run_as_nobody(self.path("rw"))
        self.assert_failed(result, 40, b"IMPOSSIBLE DE CREER SEND.DAT")
        self.assertEqual(self.get(os.path.join("rw", "send.dat")), b"earlier")
        self.assert_entries("send.dat", where=self.path("rw"))

    def test_unreadable_input_is_not_found(self):
        os.mkdir(self.path("rw"))
        os.chmod(self.path("rw"), 0o777)
        os.chmod(self.path("in.bin"), 0o600)
        result = self.run_as_nobody(self.path("rw"))
        self.assert_failed(result, 20, NOT_FOUND)
        self.assert_entries(where=self.path("rw"))


# Runs inside a private mount namespace: a small tmpfs as the working
# directory, an earlier send.dat in it, the input outside.  Everything is
# checked in there, where the full disk exists, and reported as key=value.
DISK_FULL_SCRIPT = r'''
set -e
mnt="$1"; input="$2"; size="$3"; shift 3   # then the command that runs the tool
mount -t tmpfs -o size="$size" braxel-full "$mnt"
cd "$mnt"
printf earlier > send.dat
set +e
"$@" "$input" > "$mnt.out"
echo "status=$?"
set -e
echo "kept=$(cat send.dat)"
echo "entries=$(ls -A | tr '\n' ' ')"
df -k . | tail -n 1 | awk '{print "free_kb=" $4}'
'''


@posix_only
@unittest.skipUnless(IS_ROOT and have("unshare"), "needs root and unshare for a private tmpfs")
class DiskFull(Case):
    def setUp(self):
        super().setUp()
        # A plain chroot or a container without CAP_SYS_ADMIN has unshare but
        # cannot make a mount namespace or mount a tmpfs in it.
        probe = subprocess.run(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs -o size=64k tmpfs "$1"', "sh", self.dir],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if probe.returncode != 0:
            self.skipTest("cannot mount a tmpfs in a private mount namespace here: "
                          + probe.stderr.decode(errors="replace").strip())

    def test_full_disk_keeps_earlier_send_dat(self):
        data = random_data(600 * 1024, 8)
        self.put("in.bin", data)
        os.mkdir(self.path("mnt"))
        for size in ["64k", "200k", "900k"]:
            with self.subTest(size=size):
                proc = subprocess.run(
                    ["unshare", "-m", "--propagation", "private", "sh", "-c", DISK_FULL_SCRIPT, "sh",
                     self.path("mnt"), self.path("in.bin"), size] + EMULATOR + [BRAXEL],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                report = dict(line.split("=", 1) for line in proc.stdout.decode().splitlines())
                self.assertEqual(report["status"], "41", report)
                self.assertEqual(report["kept"], "earlier")
                self.assertEqual(report["entries"].split(), ["send.dat"])
                with open(self.path("mnt.out"), "rb") as f:
                    out = f.read()
                self.assertTrue(out.endswith(b"ERREUR D'ECRITURE DANS SEND.DAT\n\n"), out[-100:])


@posix_only
@unittest.skipIf(not SHIM, "no fault-injection library given")
@unittest.skipIf(SANITIZED, "the preloaded fault library cannot be combined with the sanitizer runtime")
class FaultCase(Case):
    """Runs with system calls made to fail by the preloaded fault library."""

    def run_faulted(self, faults, name="in.bin"):
        logdir = tempfile.mkdtemp(prefix="braxel-log-")
        self.addCleanup(shutil.rmtree, logdir, ignore_errors=True)
        log = os.path.join(logdir, "faults.log")
        if os.path.exists(log):
            os.remove(log)
        env = dict(preload(SHIM), BRAXEL_FAULT_LOG=log)
        env.update({"BRAXEL_FAULT_" + k: str(v) for k, v in faults.items()})
        result = self.run_tool(name, env=env)
        fired = []
        if os.path.exists(log):
            with open(log) as f:
                fired = f.read().split()
        return result, fired


@posix_only
@unittest.skipIf(not SHIM, "no fault-injection library given")
@unittest.skipIf(SANITIZED, "the preloaded fault library cannot be combined with the sanitizer runtime")
class Injected(FaultCase):
    # Single read and write faults are points of FaultSweep; the flush and
    # close at the end happen once a run, with an unnamed file or a named one.
    def test_sync_or_close_failure_is_reported_and_keeps_earlier_send_dat(self):
        self.put("in.bin", random_data(300 * 1024, 9))
        for faults, event in [({"FSYNC_FAIL": 1}, "fsync-fail"), ({"CLOSE_FAIL": 1}, "close-fail")]:
            for mode in [{}, {"NO_TMPFILE": 1}]:
                with self.subTest(faults=faults, mode=mode):
                    self.put("send.dat", b"earlier")
                    result, fired = self.run_faulted(dict(faults, **mode))
                    self.assertIn(event, fired, "the fault did not fire")
                    if mode:
                        self.assertIn("no-tmpfile", fired)
                    self.assert_failed(result, 255, b"ERREUR DE FERMETURE DE SEND.DAT")
                    self.assertEqual(self.get(), b"earlier")
                    self.assert_entries("in.bin", "send.dat")

    def test_signal_while_the_temporary_name_changes(self):
        # Named temporary files only.  A signal just after the file is made:
        # its name is known to the handler before the signal can come.  A
        # signal while another run holds the first name tried: that run's
        # file stays.  Either way the run ends by the signal with nothing of
        # its own left.
        import signal
        cases = [
            ("just after the file is made", "CREATE_SIGNAL", "create-signal", 0),
            ("another run holds the name", "NAME_TAKEN", "name-taken", 1),
        ]
        for what, knob, event, others_left in cases:
            with self.subTest(what):
                self.put("in.bin", random_data(2000, 33))
                self.put("send.dat", b"earlier")
                result, fired = self.run_faulted({"NO_TMPFILE": 1, knob: 1})
                self.assertIn(event, fired, "the fault did not fire")
                self.assertEqual(result.status, -signal.SIGTERM)
                self.assertEqual(self.get(), b"earlier")
                others = [n for n in os.listdir(self.dir) if n.startswith(".send.dat.")]
                self.assertEqual(len(others), others_left, others)
                for name in others:
                    os.remove(self.path(name))
                self.assert_entries("in.bin", "send.dat")

    def test_signal_once_send_dat_is_in_place_is_a_success(self):
        # While the directory is flushed, the run has done its work.
        data = random_data(2000, 32)
        self.put("in.bin", data)
        for mode in [{}, {"NO_TMPFILE": 1}]:
            with self.subTest(mode=mode):
                result, fired = self.run_faulted(dict(mode, DIRSYNC_SIGNAL=1))
                self.assertIn("dirsync-signal", fired, "the fault did not fire")
                self.assert_framed(result, data)
                self.assert_entries("in.bin", "send.dat")

    def test_short_reads_and_writes_lose_nothing(self):
        data = random_data(140 * 1024 + 5, 10)
        self.put("in.bin", data)
        for faults in [{"READ_MAX": 1}, {"READ_MAX": 700}, {"WRITE_MAX": 1000}, {"WRITE_MAX": 768}]:
            with self.subTest(faults=faults):
                result, _ = self.run_faulted(faults)
                self.assert_framed(result, data)
                self.assert_entries("in.bin", "send.dat")


def open_names(pid):
    """Where the open descriptors of a process point."""
    names = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            names.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass
    return names


def feed_fifo(case, proc, fd, data, seconds=60):
    """Writes `data` into the FIFO open on `fd` (non-blocking) as `proc`
    reads it.  Fails the case, with what the run said, should the run end or
    stop reading first, where a blocking write would wait for ever."""
    import time
    deadline = time.monotonic() + seconds
    rest = memoryview(data)
    while rest:
        try:
            rest = rest[os.write(fd, rest):]
            continue
        except BlockingIOError:
            pass
        if proc.poll() is not None or time.monotonic() > deadline:
            if proc.poll() is None:
                proc.kill()
            out, err = proc.communicate()
            case.fail("the run did not read its input: status %s, output %r %r" % (proc.returncode, out, err))
        time.sleep(0.01)


def interrupt_run(case, sig, started, env=None, seed=12):
    """Starts a run on a FIFO that stalls after 300 KiB, waits until
    `started(proc)` says the output is under way, sends `sig` and checks that
    the earlier send.dat and nothing else is left.  Gives the run's status,
    its console output and the directory's entries just before the signal."""
    case.put("send.dat", b"earlier")
    fifo = case.path("fifo")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    # Open both ways before the run starts, so that the run never finds the
    # FIFO without a writer: Wine opens it without waiting for one, and
    # would read its end at once.
    feed = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    try:
        proc = subprocess.Popen(EMULATOR + [BRAXEL, "fifo"], cwd=case.dir, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        feed_fifo(case, proc, feed, random_data(300 * 1024, seed))
        deadline = 200
        while deadline and not started(proc):
            threading.Event().wait(0.05)
            deadline -= 1
        case.assertTrue(deadline, "the run never started its output")
        threading.Event().wait(0.1)
        aside = sorted(os.listdir(case.dir))
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
    finally:
        os.close(feed)
    case.assertEqual(err, b"")
    case.assertEqual(case.get(), b"earlier")
    case.assert_entries("fifo", "send.dat")
    return proc.returncode, out, aside


@posix_only
class Interrupted(Case):
    """A run stopped in the middle: the input is a FIFO that stalls."""

    def interrupt(self, sig, faults=None):
        env = dict(os.environ)
        if faults:
            self.assertTrue(SHIM and not SANITIZED, "needs the fault library")
            env.update(preload(SHIM))
            env.update({"BRAXEL_FAULT_" + k: str(v) for k, v in faults.items()})
        # Under way once the run holds a file open in the directory besides
        # its input: unnamed files show only there.
        return interrupt_run(self, sig, lambda proc: any(
            n.startswith(self.dir + os.sep) and not n.endswith("fifo") for n in open_names(proc.pid)), env)

    def test_interrupt_and_terminate_remove_partial_output(self):
        import signal
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=sig):
                status, out, _ = self.interrupt(sig)
                self.assertEqual(status, -sig, "ends by the signal, as the shell expects")
                self.assertNotIn(b"SEND.DAT", out.split(b"\n\n", 3)[-1], "no message of its own")

    def test_kill_leaves_earlier_send_dat_and_nothing_else(self):
        import signal
        status, _, _ = self.interrupt(signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL)

    @unittest.skipIf(not SHIM or SANITIZED, "needs the fault-injection library")
    def test_interrupt_removes_named_partial_output(self):
        import signal
        status, _, aside = self.interrupt(signal.SIGINT, {"NO_TMPFILE": 1})
        self.assertEqual(status, -signal.SIGINT)
        stray = [n for n in aside if n.startswith(".send.dat.")]
        self.assertEqual(len(stray), 1, "the partial output had a name while the run went on")


@posix_only
@unittest.skipIf(not SHIM, "no fault-injection library given")
@unittest.skipIf(SANITIZED, "the preloaded fault library cannot be combined with the sanitizer runtime")
class FaultSweep(FaultCase):
    """Every read and every write of a run, failed in turn."""

    LENGTH = 2 * 256 * 512 + 1000   # two whole rounds of frames and a bit

    def sweep(self, faults, key, status, message, event):
        data = random_data(self.LENGTH, 13)
        self.put("in.bin", data)
        k = 1
        while True:
            self.put("send.dat", b"earlier")
            result, fired = self.run_faulted(dict(faults, **{key: k}))
            if event not in fired:
                # Past the last call: the run is complete and correct.
                self.assert_framed(result, data)
                break
            with self.subTest(**{key: k}):
                self.assert_failed(result, status, message)
                self.assertEqual(self.get(), b"earlier")
                self.assert_entries("in.bin", "send.dat")
            k += 1
        return k - 1

    def test_every_read_fails_in_turn(self):
        for mode in [{}, {"NO_TMPFILE": 1}]:
            with self.subTest(mode=mode):
                calls = self.sweep(dict(mode, READ_MAX=700), "READ_FAIL", 42,
                                   b"ERREUR DE LECTURE DU FICHIER", "read-fail")
                self.assertGreaterEqual(calls, -(-self.LENGTH // 700))

    def test_input_shrinks_at_every_read(self):
        self.sweep({"READ_MAX": 512}, "READ_EOF", 43, b"FICHIER RACCOURCI PENDANT LA LECTURE", "read-eof")

    def test_every_write_fails_in_turn(self):
        for mode in [{}, {"NO_TMPFILE": 1}]:
            with self.subTest(mode=mode):
                calls = self.sweep(dict(mode, WRITE_MAX=768), "WRITE_FAIL", 41,
                                   b"ERREUR D'ECRITURE DANS SEND.DAT", "write-fail")
                self.assertEqual(calls, -(-self.LENGTH // 512))


# Runs inside a private mount namespace: mounts a place for send.dat, runs
# the tool in it, copies what it left out, and reports as key=value.  "$1" is
# the kind of place, "$2" a scratch directory outside, "$3" the tool, "$4" its
# input, "$5" an earlier send.dat's content ("-" for none); any further
# arguments are the emulator that runs a cross-built tool.
PLACE_SCRIPT = r'''
set -e
kind="$1"; scratch="$2"; tool="$3"; input="$4"; old="$5"
shift 5
mnt="$scratch/mnt"; img="$scratch/img"
mkdir -p "$mnt"
case "$kind" in
  bind)  printf %s "$old" > "$scratch/mounted.bin"; : > "$mnt/send.dat"
         mount --bind "$scratch/mounted.bin" "$mnt/send.dat" ;;
  fat)   mkfs.vfat -C "$img" 4096 > /dev/null; fusefat -o rw+ "$img" "$mnt" ;;
  exfat) truncate -s 16M "$img"; loop=$(losetup -f --show "$img"); mkfs.exfat "$loop" > /dev/null
         mount.exfat-fuse "$loop" "$mnt" ;;
esac
echo mounted=1
cd "$mnt"
if [ "$kind" != bind ] && [ "$old" != - ]; then printf %s "$old" > send.dat; fi
set +e
"$@" "$tool" "$input" > "$scratch/console"
echo "status=$?"
set -e
cp send.dat "$scratch/result.bin"
echo "entries=$(ls -A | tr '\n' ' ')"
cd /
if [ "$kind" = bind ]; then umount "$mnt/send.dat"; else fusermount -u "$mnt"; fi
if [ -n "${loop:-}" ]; then losetup -d "$loop"; fi
'''


def missing_tools(*tools):
    gone = [t for t in tools if not have(t)]
    return "needs " + ", ".join(gone) if gone else None


def fuse_unusable():
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return "/dev/fuse cannot be opened here: %s" % e
    return None


@posix_only
@unittest.skipUnless(IS_ROOT and have("setpriv"), "needs root, and setpriv to run as other users")
class Places(Case):
    """send.dat where users keep it.  Each row of the table prepares a place
    as a user would find it, runs the tool there (as root, as nobody, or in a
    private mount namespace) and states what the user then sees: the status
    and its message, what send.dat holds, its owner, mode and ACL, and what
    else is in the directory."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        shutil.copy(BRAXEL, self.path("braxel"))  # where nobody can run it
        self.data = random_data(3000, 30)
        self.new, _ = frames_of(self.data)
        self.put("in.bin", self.data)
        os.chmod(self.path("in.bin"), 0o644)
        self.original = self.data

    # ---- how a row runs the tool; each gives a Result

    def as_root(self, cwd, prefix=(), name=None):
        return self.run_tool(name or self.path("in.bin"), cwd=cwd, prefix=prefix)

    def as_user(self, cwd, uid=65534, groups=(), name=None):
        cmd = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid]
        cmd += ["--groups=" + ",".join(map(str, groups))] if groups else ["--clear-groups"]
        return self.run_tool(name or self.path("in.bin"), cwd=cwd, prefix=cmd, tool=self.path("braxel"), timeout=120)

    def in_namespace(self, kind, old):
        """Runs PLACE_SCRIPT; the row is skipped where the place cannot be made."""
        scratch = self.path("ns")
        os.mkdir(scratch)
        proc = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", PLACE_SCRIPT, "sh",
                               kind, scratch, BRAXEL, self.path("in.bin"), old] + EMULATOR,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        report = dict(line.split("=", 1) for line in proc.stdout.decode().splitlines() if "=" in line)
        if "mounted" not in report:
            self.skipTest("cannot mount %s here: %s" % (kind, proc.stderr.decode(errors="replace").strip()))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(scratch, "console"), "rb") as f:
            result = Result(subprocess.CompletedProcess([], int(report["status"]), f.read()))
        result.entries = report["entries"].split()
        with open(os.path.join(scratch, "mounted.bin" if kind == "bind" else "result.bin"), "rb") as f:
            result.content = f.read()
        return result

    # ---- the places; each prepares one, runs the tool, and gives the result
    # and the directory it looked at

    def owned_by_user(self):
        self.put("send.dat", b"earlier")
        os.chown(self.path("send.dat"), 1000, 1000)
        os.chmod(self.path("send.dat"), 0o640)
        return self.as_root(self.dir), self.dir

    def group_shared(self):
        shared = self.path("shared")
        os.mkdir(shared)
        os.chown(shared, 1000, 1000)
        os.chmod(shared, 0o2775)
        self.put("shared/send.dat", b"earlier")
        os.chown(self.path("shared/send.dat"), 1000, 1000)
        os.chmod(self.path("shared/send.dat"), 0o664)
        return self.as_user(shared, groups=[1000]), shared

    def with_acl(self):
        if missing_tools("setfacl"):
            self.skipTest(missing_tools("setfacl"))
        self.put("send.dat", b"earlier")
        os.chmod(self.path("send.dat"), 0o640)
        acl = subprocess.run(["setfacl", "-m", "u:1000:rw", self.path("send.dat")], stderr=subprocess.PIPE)
        if acl.returncode != 0:
            self.skipTest("no POSIX ACLs here: " + acl.stderr.decode(errors="replace").strip())
        self.acl_before = os.getxattr(self.path("send.dat"), "system.posix_acl_access")
        return self.as_root(self.dir), self.dir

    def fifo_with_reader(self):
        os.mkfifo(self.path("send.dat"))
        got = []
        def read():
            with open(self.path("send.dat"), "rb") as f:
                got.append(f.read())

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        result = self.as_root(self.dir)
        reader.join(timeout=60)
        result.content = got[0] if got else None
        return result, self.dir

    def link_to_dev_null(self):
        os.symlink("/dev/null", self.path("send.dat"))
        return self.as_root(self.dir), self.dir

    def block_device(self):
        os.mknod(self.path("send.dat"), stat.S_IFBLK | 0o600, os.makedev(7, 250))
        return self.as_root(self.dir), self.dir

    def link_loop(self, length):
        names = ["send.dat"] + ["l%d" % i for i in range(1, length)]
        for name, target in zip(names, names[1:] + names[:1]):
            os.symlink(target, self.path(name))
        self.links = {n: os.readlink(self.path(n)) for n in names}
        return self.as_root(self.dir), self.dir

    def protected_link(self, dangling=False):
        knob = "/proc/sys/fs/protected_symlinks"
        try:
            with open(knob) as f:
                before = f.read().strip()
            if before != "1":
                with open(knob, "w") as f:
                    f.write("1")
        except OSError as e:
            self.skipTest("cannot turn on %s: %s" % (knob, e))
        def put_back():
            with open(knob, "w") as f:
                f.write(before)

        if before != "1":
            self.addCleanup(put_back)
        if not dangling:
            self.put("victim.bin", b"victim")
        shared = self.path("tmp")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        os.symlink(self.path("victim.bin"), os.path.join(shared, "send.dat"))
        os.lchown(os.path.join(shared, "send.dat"), 65534, 65534)
        return self.as_root(shared), shared

    def read_only_directory(self, name=None):
        ro = self.path("ro")
        os.mkdir(ro)
        self.put("ro/send.dat", b"earlier")
        os.chmod(self.path("ro/send.dat"), 0o666)
        return self.as_user(ro, name=name), ro

    def sticky_directory(self):
        tmp = self.path("tmp")
        os.mkdir(tmp)
        os.chmod(tmp, 0o1777)
        self.put("tmp/send.dat", b"earlier")
        os.chmod(self.path("tmp/send.dat"), 0o666)
        return self.as_user(tmp), tmp

    def mount_point(self):
        return self.in_namespace("bind", "earlier"), None

    def fuse(self, kind, old):
        tools = {"fat": ("mkfs.vfat", "fusefat", "fusermount"),
                 "exfat": ("mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount")}[kind]
        reason = missing_tools(*tools) or fuse_unusable()
        if reason:
            self.skipTest(reason)
        return self.in_namespace(kind, old), None

    def virtual_input(self, *names):
        found = [n for n in names if os.path.exists(n)]
        if not found:
            self.skipTest("none of " + ", ".join(names))
        name = found[0]
        with open(name, "rb") as f:
            self.data = f.read()
        self.new, _ = frames_of(self.data)
        return self.as_root(self.dir, name=name), self.dir

    def closed(self, redirections):
        self.put("send.dat", b"earlier")
        return self.as_root(self.dir, prefix=["sh", "-c", 'exec "$0" "$@" ' + redirections]), self.dir

    def file_size_limit(self):
        self.put("send.dat", b"earlier")
        return self.as_root(self.dir, prefix=["prlimit", "--fsize=%d" % (2 * 768)]), self.dir

    def memory_limit(self):
        if SANITIZED:
            self.skipTest("the sanitizer runtime cannot start under a small address-space limit")
        if EMULATOR and not WINDOWS:
            self.skipTest("under qemu-user the limit bounds the emulator's address space, not the tool's")
        self.put("send.dat", b"earlier")

        def starts(limit):
            # The usage message needs everything a run needs but its buffers.
            return subprocess.run(["prlimit", "--as=%d" % limit] + EMULATOR + [BRAXEL], cwd=self.dir,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 35

        low, high = 1 << 16, 1 << 30
        if not starts(high):
            self.skipTest("the tool does not start under an address-space limit")
        while high - low > 4096:
            mid = (low + high) // 2
            low, high = (low, mid) if starts(mid) else (mid, high)
        return self.as_root(self.dir, prefix=["prlimit", "--as=%d" % high]), self.dir

    # ---- the table

    def test_what_users_see_where_they_keep_send_dat(self):
        NEW = "new"  # send.dat holds the frames of the input
        CREATE = (40, b"IMPOSSIBLE DE CREER SEND.DAT")
        sheet = [
            # what, place, status and message, send.dat, entries, other checks
            ("root replaces a user's file", self.owned_by_user, (0, None), NEW, ["braxel", "in.bin", "send.dat"],
             dict(owner=(1000, 1000), mode=0o640)),
            ("member of a shared group", self.group_shared, (0, None), NEW, ["send.dat"],
             dict(owner=(1000, 1000), mode=0o664)),
            ("ACL kept, group class not widened", self.with_acl, (0, None), NEW, ["braxel", "in.bin", "send.dat"],
             dict(acl=True, mode=0o660)),  # group bits: the mask
            ("FIFO with a reader", self.fifo_with_reader, (0, None), "through", ["braxel", "in.bin", "send.dat"],
             dict(kind=stat.S_ISFIFO)),
            ("link to /dev/null", self.link_to_dev_null, (0, None), "link", ["braxel", "in.bin", "send.dat"],
             dict(link="/dev/null")),
            ("block device refused", self.block_device, CREATE, "device", ["braxel", "in.bin", "send.dat"],
             dict(kind=stat.S_ISBLK)),
            ("link to itself", lambda: self.link_loop(1), CREATE, "links", ["braxel", "in.bin", "send.dat"], {}),
            ("loop of two links", lambda: self.link_loop(2), CREATE, "links",
             ["braxel", "in.bin", "l1", "send.dat"], {}),
            ("loop of three links", lambda: self.link_loop(3), CREATE, "links",
             ["braxel", "in.bin", "l1", "l2", "send.dat"], {}),
            ("link planted in a sticky directory", self.protected_link, (40, b"IMPOSSIBLE DE CREER SEND.DAT"),
             "victim", ["send.dat"], {}),
            ("dangling link planted in a sticky directory", lambda: self.protected_link(dangling=True), CREATE,
             "no victim", ["send.dat"], {}),
            ("read-only directory, writable send.dat", self.read_only_directory, (0, None), NEW, ["send.dat"],
             dict(owner=(0, 0), mode=0o666)),
            # Written over, it could not be read: nothing is changed.
            ("read-only directory, send.dat its own input", lambda: self.read_only_directory("send.dat"),
             CREATE, "earlier", ["send.dat"], {}),
            ("sticky directory, someone else's send.dat", self.sticky_directory, (0, None), NEW, ["send.dat"],
             dict(owner=(0, 0), mode=0o666)),
            ("send.dat a mount point", self.mount_point, (0, None), NEW, ["send.dat"], {}),
            ("FAT through FUSE, new file", lambda: self.fuse("fat", "-"), (0, None), NEW, ["send.dat"], {}),
            ("FAT through FUSE, replaced", lambda: self.fuse("fat", "earlier"), (0, None), NEW, ["send.dat"], {}),
            ("exFAT through FUSE, new file", lambda: self.fuse("exfat", "-"), (0, None), NEW, ["send.dat"], {}),
            ("exFAT through FUSE, replaced", lambda: self.fuse("exfat", "earlier"), (0, None), NEW, ["send.dat"],
             {}),
            ("proc input", lambda: self.virtual_input("/proc/version"), (0, None), NEW,
             ["braxel", "in.bin", "send.dat"], {}),
            ("sysfs input", lambda: self.virtual_input("/sys/devices/system/cpu/online"), (0, None), NEW,
             ["braxel", "in.bin", "send.dat"], {}),
            # Neither proc nor sysfs, and just as wrong about its size.
            ("cgroup input", lambda: self.virtual_input("/sys/fs/cgroup/cgroup.controllers",
                                                        "/sys/fs/cgroup/cpu/cpu.shares"), (0, None), NEW,
             ["braxel", "in.bin", "send.dat"], {}),
            ("closed input and console", lambda: self.closed("<&- >&-"), (44, None), "earlier",
             ["braxel", "in.bin", "send.dat"], {}),
            ("closed input and error output", lambda: self.closed("<&- 2>&-"), (0, None), NEW,
             ["braxel", "in.bin", "send.dat"], {}),
            ("file size limit", self.file_size_limit, (41, b"ERREUR D'ECRITURE DANS SEND.DAT"), "earlier",
             ["braxel", "in.bin", "send.dat"], {}),
            ("address-space limit", self.memory_limit, (46, b"MEMOIRE INSUFFISANTE"), "earlier",
             ["braxel", "in.bin", "send.dat"], {}),
        ]
        for what, place, (status, message), content, entries, checks in sheet:
            with self.subTest(what):
                self.tearDown_row()
                result, where = place()
                if status == 44:
                    self.assertEqual(result.status, 44, result.out)
                elif status == 0 and content == NEW:
                    self.assertEqual(result.status, 0, result.out)
                    self.assertEqual(result.out, self.assert_banner(result) + console(frames_of(self.data)[1]))
                else:
                    self.assert_failed(result, status, message)
                self.check_send_dat(result, where, content, checks)
                self.assertEqual(sorted(result.entries if where is None else os.listdir(where)), sorted(entries),
                                 "stray or missing files")

    def tearDown_row(self):
        """Leaves the directory as setUp made it."""
        for name in os.listdir(self.dir):
            if name not in ("braxel", "in.bin"):
                full = self.path(name)
                if os.path.isdir(full) and not os.path.islink(full):
                    shutil.rmtree(full)
                else:
                    os.remove(full)
        self.data = self.original
        self.new, _ = frames_of(self.data)
        self.put("in.bin", self.data)

    def check_send_dat(self, result, where, content, checks):
        if where is None:
            got = result.content
        else:
            target = os.path.join(where, "send.dat")
            st = os.lstat(target)
            got = None
            if stat.S_ISREG(st.st_mode):
                got = self.get(target)
        if content == "new":
            self.assertTrue(got == self.new, "send.dat does not hold the new frames")
        elif content == "earlier":
            self.assertEqual(got, b"earlier")
        elif content == "through":
            self.assertTrue(result.content == self.new, "the reader did not get the frames")
        elif content == "links":
            for name, target in self.links.items():
                self.assertEqual(os.readlink(self.path(name)), target)
        elif content in ("victim", "no victim"):
            if content == "victim":
                self.assertEqual(self.get("victim.bin"), b"victim")
            else:
                self.assertFalse(os.path.lexists(self.path("victim.bin")), "the link's target was made")
            self.assertEqual(os.readlink(target), self.path("victim.bin"))
        if "owner" in checks:
            self.assertEqual((st.st_uid, st.st_gid), checks["owner"])
        if "mode" in checks:
            self.assertEqual(stat.S_IMODE(st.st_mode), checks["mode"])
        if "acl" in checks:
            self.assertEqual(os.getxattr(target, "system.posix_acl_access"), self.acl_before)
        if "kind" in checks:
            self.assertTrue(checks["kind"](st.st_mode))
        if "link" in checks:
            self.assertEqual(os.readlink(target), checks["link"])


@unittest.skipIf(DOS, "a DOS file ends below 4 GiB (FAT32), and DOSBox would take hours")
class Large(Case):
    """An input past 4 GiB, where 32-bit positions would wrap."""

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


# ---- Windows and DOS: a text console with CR LF line ends, names without
# regard to case.

@unittest.skipUnless(WINDOWS or DOS, "Windows and DOS behaviour")
class TextConsole(Case):
    def test_console_lines_end_in_cr_lf_only(self):
        data = random_data(3 * 512, 15)
        self.put("in.bin", data)
        result = self.run_tool("in.bin")
        self.assert_framed(result, data)
        self.assertEqual(result.out.count(b"\n"), result.out.count(b"\r\n"), "a bare line feed")
        self.assertEqual(result.out.count(b"\r"), result.out.count(b"\r\n"), "a bare carriage return")
        self.assertTrue(result.out.startswith(b"\r\n" + TITLE + b"\r\n\r\n**********"))
        self.assertEqual(result.out.count(b"\r\n"), 5 + 3)

    def test_input_is_send_dat_itself(self):
        data = random_data(3000, 16)
        os.mkdir(self.path("sub"))
        names = ["send.dat", ".\\send.dat", "SEND.DAT", "sub\\..\\send.dat"]
        if DOS:
            names.append("C:\\SEND.DAT")
        for name in names:
            with self.subTest(name=name):
                self.put("send.dat", data)
                self.assert_framed(self.run_tool(name), data)
                self.assert_entries("send.dat", "sub")


# ---- Windows: what a native Windows build must do besides the above.

windows_only = unittest.skipUnless(WINDOWS, "Windows behaviour")


@windows_only
class Windows(Case):
    def test_names_beyond_the_ansi_code_page_open_as_typed(self):
        data = b"\r\n\x1a" * 400
        for name in ["Donn\u00e9es \u00e9t\u00e9.bin", "\u65e5\u672c\u8a9e \u0444\u0430\u0439\u043b.bin",
                     "\u00e9t\u00e9\\in.bin"]:
            with self.subTest(name=name):
                if "\\" in name:
                    os.makedirs(self.path(name.split("\\")[0]), exist_ok=True)
                self.put(name.replace("\\", os.sep), data)
                self.assert_framed(self.run_tool(name), data)

    def test_read_only_send_dat_is_not_replaced(self):
        self.put("send.dat", b"earlier")
        os.chmod(self.path("send.dat"), 0o444)
        self.put("in.bin", b"abc")
        self.assert_failed(self.run_tool("in.bin"), 40, b"IMPOSSIBLE DE CREER SEND.DAT")
        self.assertEqual(self.get(), b"earlier")
        self.assert_entries("in.bin", "send.dat")

    @host_streams
    def test_interrupted_or_killed_run_leaves_earlier_send_dat_and_nothing_else(self):
        import signal
        # Ctrl-C reaches the console handler, which ends the run with
        # STATUS_CONTROL_C_EXIT (Wine gives its low byte); a termination or
        # a kill runs no code of the tool's at all.
        for sig, status in [(signal.SIGINT, 0xC000013A & 0xFF), (signal.SIGTERM, -signal.SIGTERM),
                            (signal.SIGKILL, -signal.SIGKILL)]:
            with self.subTest(signal=sig):
                # The named file aside shows once it has content.
                returncode, _, _ = interrupt_run(self, sig, lambda proc: any(
                    n.startswith(".send.dat.") and os.path.getsize(self.path(n))
                    for n in os.listdir(self.dir)), seed=18)
                self.assertEqual(returncode, status)


# ---- DOS: a FAT disk, where the read-only attribute and a full disk are
# real (a host directory mounted in DOSBox has neither).

@unittest.skipUnless(DOS, "DOS behaviour")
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

    def run_on_floppy(self, *args, start="A:\\", stdout=None):
        options = ["--floppy", self.image, "--dir", start]
        if stdout:
            options += ["--stdout", stdout]
        proc = subprocess.run(EMULATOR + options + [BRAXEL] + list(args), cwd=self.dir,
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


@unittest.skipUnless(DOS, "DOS behaviour")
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


SKIPPED = 77  # tells CTest that a whole group could not run here


def groups():
    """Every class of cases in this script: CTest registers one entry each."""
    loader = unittest.TestLoader()
    return [name for name, obj in globals().items()
            if isinstance(obj, type) and issubclass(obj, unittest.TestCase)
            and loader.getTestCaseNames(obj)]


if __name__ == "__main__":
    if sys.argv[1:] == ["--list-groups"]:
        print(";".join(groups()))
        sys.exit(0)
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    # A skipped row of a table (a subtest) leaves its test run.
    skipped = [test for test, _ in result.skipped if not hasattr(test, "test_case")]
    if result.testsRun == 0 or len(skipped) == result.testsRun:
        sys.exit(SKIPPED)
