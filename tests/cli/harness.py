"""What every black-box test of a built program shares.

Every case runs the program in a fresh temporary directory and checks what a
user would see: the console bytes, the exit status, and send.dat, which is
compared with an encoder written here from the file format alone (the CRC
comes from Python's binascii, not from the tool's code).

Settings come from the environment:
  BRAXEL           path of the executable (required to run a test)
  BRAXEL_EMULATOR  command that runs it, for a cross-built executable
  BRAXEL_TARGET    "posix" (default), "windows" or "dos"
  BRAXEL_ROUND_BLOCKS  blocks the build frames per round (default 256)
  BRAXEL_SHIM      the fault-injection library to preload (POSIX only)
  BRAXEL_SANITIZED set when the tool was built with sanitizers
Any other program of the build is run the same way: give its path in a
variable of its own and pass `built_program(VARIABLE)` as `tool`.
"""

import binascii
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import tempfile
import threading
import time
import unittest


def built_program(variable):
    """The absolute path of the built program named by `variable`, or None
    where it is not set (as when the runner only lists the groups)."""
    path = os.environ.get(variable)
    return os.path.abspath(path) if path else None


BRAXEL = built_program("BRAXEL")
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
NOBODY = 65534


def have(tool):
    return shutil.which(tool) is not None


def missing_tools(*tools):
    """Why a case that needs these host tools cannot run, or None."""
    gone = [t for t in tools if not have(t)]
    return "needs " + ", ".join(gone) if gone else None


def fault_library_missing():
    """Why the fault-injection library cannot be preloaded here, or None."""
    if not SHIM:
        return "no fault-injection library given"
    if SANITIZED:
        return "the preloaded fault library cannot be combined with the sanitizer runtime"
    return None


posix_only = unittest.skipIf(WINDOWS or DOS, "POSIX file-system behaviour")
windows_only = unittest.skipUnless(WINDOWS, "Windows behaviour")
dos_only = unittest.skipUnless(DOS, "DOS behaviour")
# A Windows build sees Unix FIFOs, /dev/full and signals only through Wine;
# a DOS program in DOSBox sees none of them.
host_streams = unittest.skipIf(
    DOS or (WINDOWS and not EMULATOR),
    "DOS has no links, FIFOs or signals" if DOS else
    "needs Wine, through which Unix links, FIFOs, /dev/full and signals reach the program")
needs_fault_library = unittest.skipIf(fault_library_missing() is not None, fault_library_missing())
needs_other_users = unittest.skipUnless(
    IS_ROOT and have("setpriv"), "needs root and setpriv to run as an unprivileged user")


def frames_of(data):
    """send.dat for `data`, built from the format alone, and the console
    line of each frame."""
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


def command(*args, tool=BRAXEL):
    """The command that runs `tool` (a program of this build) with `args` on
    this host: under the emulator of a cross-build.  Not for DOS, whose
    runs need a directory: see Case.run_tool."""
    return EMULATOR + [tool] + list(args)


def as_user(uid=NOBODY, groups=()):
    """A command prefix that drops root's privileges: the user and group
    `uid`, and the supplementary `groups` (none by default)."""
    cmd = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid]
    return cmd + (["--groups=" + ",".join(map(str, groups))] if groups else ["--clear-groups"])


def preload(shim):
    """Environment that preloads `shim` into the tool itself.  Under qemu-user
    the host's LD_PRELOAD would reach qemu, not the program it runs; qemu
    hands the variables in QEMU_SET_ENV to the program alone."""
    if EMULATOR and not WINDOWS:
        return {"QEMU_SET_ENV": "LD_PRELOAD=" + shim}
    return {"LD_PRELOAD": shim}


def fault_env(faults, log=None):
    """Environment for a run under the fault library: each of `faults`
    (knob: value) becomes BRAXEL_FAULT_<knob>; the faults that fire are
    written to `log`."""
    env = dict(preload(SHIM))
    if log:
        env["BRAXEL_FAULT_LOG"] = log
    env.update({"BRAXEL_FAULT_" + k: str(v) for k, v in faults.items()})
    return env


# Under Wine a program whose start fails ends with status 1 and says
# nothing on either stream, Wine's own messages being off (WINEDEBUG=-all):
# seen once on a loaded machine (braxchk.exe --help), and every time the
# Wine server is stopped while a program starts (wine-run --start or
# --stop of another test run in the same build tree does that).  No
# program of this project ends so: braxchk's status 1 comes with its
# summary, and braxel and braxmod have no status 1.  Such a run never
# started, and is run again.
WINE_START_ATTEMPTS = 3


def wine_did_not_start(proc):
    return proc.returncode == 1 and proc.stdout == b"" and proc.stderr == b""


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout

    def lines(self):
        return self.out.split(NL)


class Case(unittest.TestCase):
    """A temporary working directory and a way to run the tool in it."""

    def setUp(self):
        self.dir = self.temporary_directory("braxel-")

    def temporary_directory(self, prefix):
        """A new directory, removed when the case ends."""
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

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

    def private_copy(self, tool=BRAXEL):
        """A copy of `tool` in the case's directory, where another user can
        run it whatever the permissions of the build tree."""
        copy = self.path(os.path.basename(tool))
        shutil.copy(tool, copy)
        return copy

    def run_tool(self, *args, cwd=None, env=None, stdin=subprocess.DEVNULL, stdout=None, prefix=(),
                 timeout=600, tool=BRAXEL):
        """Runs `tool` (braxel unless told) in `cwd` (the case's directory)
        and checks that nothing went to standard error."""
        cwd = cwd or self.dir
        if DOS:
            # DOS names take backslashes.
            cmd = EMULATOR + ["--dir", self.dos_dir(cwd), tool] + [a.replace("/", "\\") for a in args]
            cwd = self.dir
        else:
            cmd = list(prefix) + command(*args, tool=tool)
        full_env = dict(os.environ)
        full_env.update(env or {})
        for attempt in range(WINE_START_ATTEMPTS if WINDOWS and EMULATOR and stdout is None else 1):
            if attempt > 0:
                time.sleep(2)
            proc = subprocess.run(cmd, cwd=cwd, env=full_env, stdin=stdin,
                                  stdout=stdout if stdout is not None else subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout)
            if not wine_did_not_start(proc):
                break
        self.assertFalse(WINDOWS and EMULATOR and stdout is None and wine_did_not_start(proc),
                         "Wine did not start the program in %d attempts" % WINE_START_ATTEMPTS)
        self.assertEqual(proc.stderr, b"", "nothing goes to standard error")
        return Result(proc)

    def run_as_user(self, *args, cwd, tool, uid=NOBODY, groups=()):
        """run_tool as another user; `tool` is a private_copy."""
        return self.run_tool(*args, cwd=cwd, prefix=as_user(uid, groups), tool=tool, timeout=120)

    def run_each(self, runs, tool=BRAXEL):
        """Runs `tool` once for each (directory, args) pair, in that
        directory: on DOS all in one start of DOSBox, whose start-up costs
        more than a run."""
        if not DOS:
            return [self.run_tool(*args, cwd=cwd, tool=tool) for cwd, args in runs]
        return self.run_dos_batch([{"argv": [tool] + list(args), "dir": self.dos_dir(cwd)}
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


@posix_only
@needs_fault_library
class FaultCase(Case):
    """Runs with system calls made to fail by the preloaded fault library."""

    def run_faulted(self, faults, name="in.bin"):
        """The run's Result and the faults that fired, in order."""
        log = os.path.join(self.temporary_directory("braxel-log-"), "faults.log")
        result = self.run_tool(name, env=fault_env(faults, log))
        fired = []
        if os.path.exists(log):
            with open(log) as f:
                fired = f.read().split()
        return result, fired


# ---- A run stopped in the middle: the input is a FIFO that stalls.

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
        proc = subprocess.Popen(command("fifo"), cwd=case.dir, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        feed_fifo(case, proc, feed, random_data(300 * 1024, seed))
        # A generous bound for a loaded machine (a program starting under
        # Wine there takes seconds), not a measure of speed.
        deadline = time.monotonic() + 120
        while not started(proc):
            case.assertIsNone(proc.poll(), "the run ended before its output was under way")
            case.assertLess(time.monotonic(), deadline, "the run never started its output")
            time.sleep(0.05)
        threading.Event().wait(0.1)
        before = sorted(os.listdir(case.dir))
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
    finally:
        os.close(feed)
    if EMULATOR and not WINDOWS:
        # qemu-user says it itself when the program it runs dies of a signal
        # that dumps core (SIGQUIT): not the program's own words.
        err = re.sub(rb"qemu: uncaught target signal \d+ \([^)]*\) - core dumped\n", b"", err)
    case.assertEqual(err, b"")
    case.assertEqual(case.get(), b"earlier")
    case.assert_entries("fifo", "send.dat")
    return proc.returncode, out, before
