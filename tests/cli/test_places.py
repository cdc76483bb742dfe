"""send.dat where users keep it: one table, each row a place as a user
would find it and what the user then sees there."""

import contextlib
import errno
import fcntl
import os
import shutil
import socket
import stat
import subprocess
import threading
from dataclasses import dataclass
from typing import Callable, Optional

from harness import (EMULATOR, NOBODY, NOT_FOUND, SANITIZED, WINDOWS, BRAXEL, Case, Result, as_user,
                     built_program, command, console, fault_env, fault_library_missing, frames_of, missing_tools,
                     needs_other_users, posix_only, random_data)

BRAXCHK = built_program("BRAXCHK")


# Runs inside a private mount namespace: mounts a place for send.dat, runs
# the tool in it, copies what it left out, and reports as key=value.  "$1" is
# the kind of place ("tmpfs=OPTIONS" for a tmpfs mounted with those options,
# say a small one that fills up), "$2" a scratch directory outside, "$3" the
# tool, "$4" its input, "$5" an earlier send.dat's content ("-" for none),
# "$6" the mode it is given ("-" to leave it); any further arguments are the
# command that runs the tool (another user, the emulator of a cross-built
# tool), or with "$3" "-" the whole command that runs there.  "fat+shared"
# and "exfat+shared" mount those file systems for every user (allow_other).
# Where a place makes a hard link `keep` to the earlier send.dat, what it
# holds afterwards is copied out too.
PLACE_SCRIPT = r'''
set -e
kind="$1"; scratch="$2"; tool="$3"; input="$4"; old="$5"; mode="$6"
shift 6
mnt="$scratch/mnt"; img="$scratch/img"
mkdir -p "$mnt"
shared=
case "$kind" in *+shared) kind=${kind%+shared}; shared=allow_other ;; esac
case "$kind" in
  bind)  printf %s "$old" > "$scratch/mounted.bin"; : > "$mnt/send.dat"
         mount --bind "$scratch/mounted.bin" "$mnt/send.dat" ;;
  tmpfs=*) mount -t tmpfs -o "${kind#tmpfs=}" braxel-full "$mnt" ;;
  # The upper layer on a file system of its own, as on a live system: a file
  # written there reports that layer's st_dev, not its directory's.
  overlay) mkdir "$scratch/lower" "$scratch/layer"; mount -t tmpfs braxel-upper "$scratch/layer"
         mkdir "$scratch/layer/upper" "$scratch/layer/work"
         mount -t overlay overlay \
           -o "lowerdir=$scratch/lower,upperdir=$scratch/layer/upper,workdir=$scratch/layer/work" "$mnt" ;;
  append-only) truncate -s 16M "$img"; mkfs.ext4 -q -F "$img"; mount -o loop "$img" "$mnt" ;;
  # No /proc in this namespace, and send.dat a link to a file elsewhere.
  no-proc) mount -t tmpfs braxel-no-proc /proc; mount -t tmpfs braxel-place "$mnt" ;;
  fat)   mkfs.vfat -C "$img" 4096 > /dev/null; fusefat -o "rw+${shared:+,$shared}" "$img" "$mnt" ;;
  exfat) truncate -s 16M "$img"; loop=$(losetup -f --show "$img"); mkfs.exfat "$loop" > /dev/null
         mount.exfat-fuse ${shared:+-o $shared} "$loop" "$mnt" ;;
esac
echo mounted=1
cd "$mnt"
if [ "$kind" = no-proc ]; then ln -s target send.dat; fi
if [ "$kind" != bind ] && [ "$old" != - ]; then printf %s "$old" > send.dat; fi
if [ "$mode" != - ]; then chmod "$mode" send.dat; fi
case "$kind" in overlay|no-proc) ln "$(readlink -f send.dat)" keep ;; esac
if [ "$kind" = append-only ]; then chattr +a .; fi
set +e
if [ "$tool" = - ]; then "$@" > "$scratch/console"; else "$@" "$tool" "$input" > "$scratch/console"; fi
echo "status=$?"
set -e
if [ "$kind" = append-only ]; then chattr -a .; fi
if [ -e send.dat ]; then cp send.dat "$scratch/result.bin"; fi
if [ -e keep ]; then cp keep "$scratch/keep.bin"; fi
if [ -L send.dat ]; then echo "link=$(readlink send.dat)"; fi
echo "entries=$(ls -A | tr '\n' ' ')"
cd /
case "$kind" in
  bind)    umount "$mnt/send.dat" ;;
  tmpfs=*|append-only|no-proc) umount "$mnt" ;;
  overlay) umount "$mnt"; umount "$scratch/layer" ;;
  *)       fusermount -u "$mnt" ;;
esac
if [ -n "${loop:-}" ]; then losetup -d "$loop"; fi
'''


def acl_of(path):
    """The access ACL of `path` as stored, or None where it has none."""
    try:
        return os.getxattr(path, "system.posix_acl_access")
    except OSError as e:
        if e.errno == errno.ENODATA:
            return None
        raise


def fuse_unusable():
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return "/dev/fuse cannot be opened here: %s" % e
    return None


@dataclass
class Row:
    """One place and what the user sees there.  Every field is checked."""
    what: str                       # the place, named as the subtest
    place: Callable[[], tuple]      # prepares it and runs: (Result, the directory, or None in a namespace)
    status: int                     # 0: the banner and a line per frame, exactly
    message: Optional[bytes]        # the last line of a failed run, where its console shows one
    send_dat: Callable              # checks what send.dat holds (or where it leads) afterwards
    entries: list                   # every name in the directory afterwards
    owner: Optional[tuple] = None   # send.dat's (uid, gid)
    mode: Optional[int] = None      # send.dat's permission bits
    acl: bool = False               # send.dat's access ACL is the place's acl_before (None: it has none)
    kind: Optional[Callable] = None  # a stat.S_IS* test of send.dat's type
    link: Optional[str] = None      # send.dat is still a link to this
    silent: bool = False            # the run writes nothing at all to its console
    braxchk: bool = False           # braxchk ran, not braxel: its status alone is checked

    def __post_init__(self):
        if self.status in (0, 44) and self.message is not None:
            raise ValueError("%s: a run that succeeds, or whose console is closed, shows no message" % self.what)


@posix_only
@needs_other_users
class Places(Case):
    """Each row of the table prepares a place, runs the tool there (as root,
    as nobody, or in a private mount namespace) and states what the user then
    sees: the status and its message, what send.dat holds, its owner, mode
    and ACL, and what else is in the directory."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.tool = self.private_copy()  # where nobody can run it
        self.original = random_data(3000, 30)
        self.use_input(self.original)
        os.chmod(self.path("in.bin"), 0o644)

    def use_input(self, data):
        """The row's input: in.bin holds `data`, and a run frames it."""
        self.data = data
        self.new, _ = frames_of(data)
        self.put("in.bin", data)

    # ---- how a row runs the tool; each gives a Result

    def as_root(self, cwd, prefix=(), name=None):
        return self.run_tool(name or self.path("in.bin"), cwd=cwd, prefix=prefix)

    def as_user(self, cwd, uid=65534, groups=(), name=None):
        return self.run_as_user(name or self.path("in.bin"), cwd=cwd, uid=uid, groups=groups, tool=self.tool)

    def in_namespace(self, kind, old, mode="-", user=None, command=None):
        """Runs PLACE_SCRIPT, as root or as `user` (a command prefix), the
        tool on in.bin or else `command` whole; the row is skipped where the
        place cannot be made."""
        scratch = self.path("ns")
        os.mkdir(scratch)
        run = list(user) + EMULATOR if user else EMULATOR
        tool = "-" if command else self.tool if user else BRAXEL
        proc = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", PLACE_SCRIPT, "sh",
                               kind, scratch, tool, self.path("in.bin"), old, mode] + run + list(command or ()),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        report = dict(line.split("=", 1) for line in proc.stdout.decode().splitlines() if "=" in line)
        if "mounted" not in report:
            self.skipTest("cannot mount %s here: %s" % (kind, proc.stderr.decode(errors="replace").strip()))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(scratch, "console"), "rb") as f:
            result = Result(subprocess.CompletedProcess([], int(report["status"]), f.read()))
        result.entries = report["entries"].split()
        result.content = None  # no send.dat at all
        copied = os.path.join(scratch, "mounted.bin" if kind == "bind" else "result.bin")
        if os.path.exists(copied):
            with open(copied, "rb") as f:
                result.content = f.read()
        result.keep = None
        if os.path.exists(os.path.join(scratch, "keep.bin")):
            with open(os.path.join(scratch, "keep.bin"), "rb") as f:
                result.keep = f.read()
        result.link = report.get("link")
        return result

    # ---- the places; each prepares one, runs the tool, and gives the result
    # and the directory it looked at

    def owned_by_user(self, mode=0o640):
        self.put("send.dat", b"earlier")
        os.chown(self.path("send.dat"), 1000, 1000)
        os.chmod(self.path("send.dat"), mode)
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

    def through_fifo(self, prefix=()):
        """A run whose send.dat is a FIFO with a reader; what the reader got
        becomes the result's content."""
        os.mkfifo(self.path("send.dat"))
        got = []

        def read():
            with open(self.path("send.dat"), "rb") as f:
                got.append(f.read())

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        result = self.as_root(self.dir, prefix=prefix)
        reader.join(timeout=60)
        result.content = got[0] if got else None
        return result, self.dir

    def fifo_with_reader(self):
        return self.through_fifo()

    def fifo_as_console(self):
        """The console sent into the FIFO send.dat, whose reader would get
        the console's lines among the frames."""
        return self.through_fifo(prefix=["sh", "-c", 'exec "$0" "$@" > send.dat'])

    def link_to_dev_null(self, console_too=False):
        os.symlink("/dev/null", self.path("send.dat"))
        prefix = ["sh", "-c", 'exec "$0" "$@" > /dev/null'] if console_too else ()
        return self.as_root(self.dir, prefix=prefix), self.dir

    def block_device(self):
        os.mknod(self.path("send.dat"), stat.S_IFBLK | 0o600, os.makedev(7, 250))
        return self.as_root(self.dir), self.dir

    def link_loop(self, length):
        names = ["send.dat"] + ["l%d" % i for i in range(1, length)]
        for name, target in zip(names, names[1:] + names[:1]):
            os.symlink(target, self.path(name))
        self.links = {n: os.readlink(self.path(n)) for n in names}
        return self.as_root(self.dir), self.dir

    def kernel_setting(self, name, value):
        """Sets /proc/sys/fs/`name` to `value` for the row and puts the old
        value back when the row ends, whatever its outcome; the row is
        skipped where it cannot be set.  The setting is the whole host's:
        another run of this table at the same time (another build tree, a
        second preset) would read our value as its own "before", or put its
        old value back in the middle of our row.  So the row holds a lock on
        the setting itself from reading it to putting it back, and such runs
        take turns."""
        knob = "/proc/sys/fs/" + name
        try:
            held = open(knob)
            self.row_end.callback(held.close)  # last: the lock goes once the value is back
            fcntl.flock(held, fcntl.LOCK_EX)
            with open(knob) as f:
                before = f.read().strip()
            if before != value:
                with open(knob, "w") as f:
                    f.write(value)
        except OSError as e:
            self.skipTest("cannot set %s: %s" % (knob, e))

        def put_back():
            with open(knob, "w") as f:
                f.write(before)

        if before != value:
            self.row_end.callback(put_back)

    def protected_link(self, dangling=False):
        self.kernel_setting("protected_symlinks", "1")
        if not dangling:
            self.put("victim.bin", b"victim")
        shared = self.path("tmp")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        os.symlink(self.path("victim.bin"), os.path.join(shared, "send.dat"))
        os.lchown(os.path.join(shared, "send.dat"), 65534, 65534)
        return self.as_root(shared), shared

    def directory_with_earlier(self, name, mode, owner=None):
        """A directory `name` with `mode`, holding an earlier send.dat that
        anyone may write (owned by `owner`, else root)."""
        where = self.path(name)
        os.mkdir(where)
        os.chmod(where, mode)
        target = self.put(os.path.join(name, "send.dat"), b"earlier")
        os.chmod(target, 0o666)
        if owner:
            os.chown(target, *owner)
        return where

    def read_only_directory(self, name=None):
        ro = self.directory_with_earlier("ro", 0o755)
        if name == "send.dat":
            self.use_input(b"earlier")  # what the run then frames
        return self.as_user(ro, name=name), ro

    def sticky_directory(self):
        tmp = self.directory_with_earlier("tmp", 0o1777)
        return self.as_user(tmp), tmp

    def mounted(self, kind, old="earlier"):
        if kind == "no-proc" and SANITIZED:
            self.skipTest("the sanitizer runtime's leak check at exit needs /proc")
        return self.in_namespace(kind, old), None

    def rebuilt_in_append_only_directory(self):
        """braxchk -o send.dat, from a capture outside, where nothing has
        that name yet."""
        if not BRAXCHK:
            self.skipTest("braxchk was not built")
        capture, _ = frames_of(self.data)
        self.put("capture.dat", capture)
        os.chmod(self.path("capture.dat"), 0o644)
        self.new = self.data
        command = [BRAXCHK, "--length", str(len(self.data)), "-o", "send.dat", self.path("capture.dat")]
        return self.in_namespace("append-only", "-", command=command), None

    def mount_point(self):
        return self.in_namespace("bind", "earlier"), None

    def full_disk(self, size):
        self.use_input(random_data(600 * 1024, 8))
        return self.in_namespace("tmpfs=size=" + size, "earlier"), None

    def fuse(self, kind, old, user=None):
        """FAT or exFAT through FUSE; with `user` (a command prefix), mounted
        by root for every user and the tool run by that user."""
        tools = {"fat": ("mkfs.vfat", "fusefat", "fusermount"),
                 "exfat": ("mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount")}[kind]
        reason = missing_tools(*tools) or fuse_unusable()
        if reason:
            self.skipTest(reason)
        return self.in_namespace(kind + "+shared" if user else kind, old, user=user), None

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
            return subprocess.run(["prlimit", "--as=%d" % limit] + command(), cwd=self.dir,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 35

        low, high = 1 << 16, 1 << 30
        if not starts(high):
            self.skipTest("the tool does not start under an address-space limit")
        while high - low > 4096:
            mid = (low + high) // 2
            low, high = (low, mid) if starts(mid) else (mid, high)
        return self.as_root(self.dir, prefix=["prlimit", "--as=%d" % high]), self.dir

    # Written over in place (a directory nobody may write, a send.dat nobody
    # may): whatever can be known before a byte of the old file is written
    # over is checked before.

    def in_place_run(self, shell="", prefix=(), env=None, name=None):
        ro = self.directory_with_earlier("ro", 0o755)
        run = list(prefix) + (["sh", "-c", 'exec "$0" "$@" ' + shell] if shell else [])
        return self.run_tool(name or self.path("in.bin"), cwd=ro, prefix=as_user() + run, tool=self.tool,
                             env=env, timeout=120), ro

    def in_place_without_temporary_directory(self):
        closed = self.path("closed")
        os.mkdir(closed, 0o755)
        return self.in_place_run(env={"TMPDIR": closed})

    def in_place_without_room(self):
        self.use_input(random_data(600 * 1024, 8))
        return self.in_namespace("tmpfs=size=64k,mode=0755", "earlier", "666", user=as_user()), None

    def console_is_send_dat(self, redirection, in_place=False):
        """Standard output sent to send.dat itself, by the shell's
        `redirection`: emptied first (>), or kept (1<>, >>)."""
        if in_place:
            return self.in_place_run(redirection + " send.dat")
        self.put("send.dat", b"earlier")
        return self.as_root(self.dir, prefix=["sh", "-c", 'exec "$0" "$@" %s send.dat' % redirection]), self.dir

    def hard_linked(self, prefix=()):
        self.put("send.dat", b"earlier")
        os.link(self.path("send.dat"), self.path("keep"))
        return self.as_root(self.dir, prefix=prefix), self.dir

    def sticky_with_cap_chown(self):
        # send.dat is owned by neither the user nor the directory's owner:
        # with fs.protected_regular on (many systems' default) the kernel
        # refuses it to the user as to `cat > send.dat`, a row of its own.
        self.kernel_setting("protected_regular", "0")
        tmp = self.directory_with_earlier("tmp", 0o1777, owner=(1000, 1000))
        caps = ["--inh-caps=+chown", "--ambient-caps=+chown"]
        return self.run_tool(self.path("in.bin"), cwd=tmp, prefix=as_user() + caps, tool=self.tool,
                             timeout=120), tmp

    def default_acl(self, old):
        """A directory whose default ACL gives others nothing and user 1000
        read and write; `old`: an earlier send.dat without an ACL."""
        if missing_tools("setfacl"):
            self.skipTest(missing_tools("setfacl"))
        d = self.path("acl")
        os.mkdir(d)
        acl = subprocess.run(["setfacl", "-d", "-m", "u::rw,g::r,o::-,u:1000:rw", d], stderr=subprocess.PIPE)
        if acl.returncode != 0:
            self.skipTest("no POSIX ACLs here: " + acl.stderr.decode(errors="replace").strip())
        if old:
            self.put("acl/send.dat", b"earlier")
            os.chmod(self.path("acl/send.dat"), 0o640)
            subprocess.run(["setfacl", "-b", self.path("acl/send.dat")], check=True)
            self.acl_before = None
        else:
            # What `cat > send.dat` gets there, under the same umask.
            subprocess.run(["sh", "-c", "umask 022; cat > ref < /dev/null"], cwd=d, check=True)
            self.acl_before = acl_of(os.path.join(d, "ref"))
        return self.as_root(d, prefix=["sh", "-c", 'umask 022; exec "$0" "$@"']), d

    def planted(self, setting, kind, in_place=False):
        """A file or FIFO that another user left in a sticky world-writable
        directory, with fs.protected_`setting` on."""
        self.kernel_setting(setting, "1")
        tmp = self.path("tmp")
        os.mkdir(tmp)
        os.chmod(tmp, 0o1777)
        target = os.path.join(tmp, "send.dat")
        if kind == "fifo":
            os.mkfifo(target)
        else:
            self.put("tmp/send.dat", b"earlier")
        os.chmod(target, 0o666)
        if in_place:
            # Owned by neither nobody nor the directory's owner.
            os.chown(tmp, 1000, 1000)
            os.chown(target, 0, 0)
            return self.run_as_user(self.path("in.bin"), cwd=tmp, tool=self.tool), tmp
        os.chown(target, NOBODY, NOBODY)
        if kind != "fifo":
            return self.as_root(tmp), tmp
        # A reader, should the FIFO be opened after all; let go after the run.
        reader = threading.Thread(target=lambda: open(target, "rb").close(), daemon=True)
        reader.start()
        result = self.as_root(tmp, prefix=["timeout", "60"])
        try:
            os.close(os.open(target, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        reader.join(timeout=10)
        return result, tmp

    def standard_input(self, how):
        self.put("send.dat", b"earlier")
        if how == "closed":
            return self.as_root(self.dir, prefix=["sh", "-c", 'exec "$0" "$@" <&-'], name="/dev/stdin"), self.dir
        ours, theirs = socket.socketpair()
        with ours, theirs:
            ours.sendall(self.data)
            ours.shutdown(socket.SHUT_WR)
            return self.run_tool("/dev/stdin", stdin=theirs), self.dir

    def fifo_reader_leaves(self):
        self.use_input(random_data(600 * 1024, 9))
        os.mkfifo(self.path("send.dat"))

        def read_a_little():
            with open(self.path("send.dat"), "rb") as f:
                f.read(100)

        reader = threading.Thread(target=read_a_little, daemon=True)
        reader.start()
        result = self.as_root(self.dir)
        reader.join(timeout=60)
        return result, self.dir

    def directory_flush_fails(self):
        reason = fault_library_missing()
        if reason:
            self.skipTest(reason)
        self.put("send.dat", b"earlier")
        return self.run_tool(self.path("in.bin"), env=fault_env({"DIRSYNC_FAIL": 1})), self.dir

    def unreadable_directory(self):
        d = self.path("wx")
        os.mkdir(d)
        os.chmod(d, 0o733)
        return self.run_as_user(self.path("in.bin"), cwd=d, tool=self.tool), d

    # ---- what send.dat holds afterwards; each takes its content (None
    # where it is not a regular file), the run's Result and its path (None
    # in a namespace)

    def holds_new(self, got, result, target):
        self.assertTrue(got == self.new, "send.dat does not hold the new frames")

    def holds_earlier(self, got, result, target):
        self.assertEqual(got, b"earlier")

    def passed_through(self, got, result, target):
        self.assertTrue(result.content == self.new, "the reader did not get the frames")

    def reader_got_nothing(self, got, result, target):
        self.assertEqual(result.content, b"", "the FIFO's reader got something")

    def links_unchanged(self, got, result, target):
        for name, link in self.links.items():
            self.assertEqual(os.readlink(self.path(name)), link)

    def leads_to_dev_null(self, got, result, target):
        # Written through, never replaced: the device is still the device.
        self.assertEqual(os.readlink(target), "/dev/null")
        null = os.stat("/dev/null")
        self.assertTrue(stat.S_ISCHR(null.st_mode), "/dev/null is no longer a character device")
        self.assertEqual(null.st_rdev, os.makedev(1, 3))

    def device_unchanged(self, got, result, target):
        st = os.lstat(target)
        self.assertTrue(stat.S_ISBLK(st.st_mode), "the block device was replaced")
        self.assertEqual(st.st_rdev, os.makedev(7, 250))

    def no_content(self, got, result, target):
        self.assertIsNone(got, "send.dat is a regular file now")

    def victim_untouched(self, got, result, target):
        self.assertEqual(self.get("victim.bin"), b"victim")
        self.assertEqual(os.readlink(target), self.path("victim.bin"))

    def no_victim_made(self, got, result, target):
        self.assertFalse(os.path.lexists(self.path("victim.bin")), "the link's target was made")
        self.assertEqual(os.readlink(target), self.path("victim.bin"))

    def holds_nothing(self, got, result, target):
        self.assertEqual(got, b"", "the run wrote into send.dat")

    def link_keeps_earlier(self, got, result, target):
        """A hard link to the earlier send.dat keeps its content: the name was
        replaced, or nothing was touched; never written over in place."""
        keep = result.keep if target is None else self.get(os.path.join(os.path.dirname(target), "keep"))
        self.assertEqual(keep, b"earlier")
        if result.status == 0:
            self.assertTrue(got == self.new, "send.dat does not hold the new frames")
        else:
            self.assertEqual(got, b"earlier")

    def link_to_target_replaced(self, got, result, target):
        self.assertEqual(result.link, "target", "send.dat is no longer the link it was")
        self.link_keeps_earlier(got, result, target)

    # ---- the table

    def test_what_users_see_where_they_keep_send_dat(self):
        CREATE = b"IMPOSSIBLE DE CREER SEND.DAT"
        WRITE = b"ERREUR D'ECRITURE DANS SEND.DAT"
        REPLACE = b"IMPOSSIBLE DE REMPLACER SEND.DAT"
        beside = ["braxel", "in.bin", "send.dat"]  # the row ran in the case's own directory
        sheet = [
            Row("root replaces a user's file", self.owned_by_user, 0, None, self.holds_new, beside,
                owner=(1000, 1000), mode=0o640),
            # The owner set before the mode, whose setuid and setgid bits a
            # change of owner clears.
            Row("root replaces a user's setuid and setgid file", lambda: self.owned_by_user(0o6755), 0, None,
                self.holds_new, beside, owner=(1000, 1000), mode=0o6755),
            Row("member of a shared group", self.group_shared, 0, None, self.holds_new, ["send.dat"],
                owner=(1000, 1000), mode=0o664),
            Row("ACL kept, group class not widened", self.with_acl, 0, None, self.holds_new, beside,
                acl=True, mode=0o660),  # group bits: the mask
            Row("FIFO with a reader", self.fifo_with_reader, 0, None, self.passed_through, beside,
                kind=stat.S_ISFIFO),
            Row("link to /dev/null", self.link_to_dev_null, 0, None, self.leads_to_dev_null, beside,
                link="/dev/null"),
            # A dry run, silent: the device may be the console as well.
            Row("link to /dev/null, console to /dev/null", lambda: self.link_to_dev_null(console_too=True), 0,
                None, self.leads_to_dev_null, beside, link="/dev/null", silent=True),
            Row("FIFO that is the console too", self.fifo_as_console, 40, None, self.reader_got_nothing, beside,
                kind=stat.S_ISFIFO, silent=True),
            Row("block device refused", self.block_device, 40, CREATE, self.device_unchanged, beside,
                kind=stat.S_ISBLK),
            Row("link to itself", lambda: self.link_loop(1), 40, CREATE, self.links_unchanged, beside),
            Row("loop of two links", lambda: self.link_loop(2), 40, CREATE, self.links_unchanged,
                ["braxel", "in.bin", "l1", "send.dat"]),
            Row("loop of three links", lambda: self.link_loop(3), 40, CREATE, self.links_unchanged,
                ["braxel", "in.bin", "l1", "l2", "send.dat"]),
            Row("link planted in a sticky directory", self.protected_link, 40, CREATE, self.victim_untouched,
                ["send.dat"]),
            Row("dangling link planted in a sticky directory", lambda: self.protected_link(dangling=True),
                40, CREATE, self.no_victim_made, ["send.dat"]),
            Row("read-only directory, writable send.dat", self.read_only_directory, 0, None, self.holds_new,
                ["send.dat"], owner=(0, 0), mode=0o666),
            # Written over in place from a finished copy, made once the input
            # has been read to its end.
            Row("read-only directory, send.dat its own input", lambda: self.read_only_directory("send.dat"),
                0, None, self.holds_new, ["send.dat"], owner=(0, 0), mode=0o666),
            Row("sticky directory, someone else's send.dat", self.sticky_directory, 0, None, self.holds_new,
                ["send.dat"], owner=(0, 0), mode=0o666),
            Row("send.dat a mount point", self.mount_point, 0, None, self.holds_new, ["send.dat"]),
            # A small tmpfs as the working directory, too small for the
            # 900 KiB of frames of a 600 KiB input, filled at different
            # points of the run.
            Row("full disk (64 KiB tmpfs)", lambda: self.full_disk("64k"), 41, WRITE, self.holds_earlier,
                ["send.dat"]),
            Row("full disk (200 KiB tmpfs)", lambda: self.full_disk("200k"), 41, WRITE, self.holds_earlier,
                ["send.dat"]),
            Row("full disk (900 KiB tmpfs)", lambda: self.full_disk("900k"), 41, WRITE, self.holds_earlier,
                ["send.dat"]),
            Row("FAT through FUSE, new file", lambda: self.fuse("fat", "-"), 0, None, self.holds_new,
                ["send.dat"]),
            Row("FAT through FUSE, replaced", lambda: self.fuse("fat", "earlier"), 0, None, self.holds_new,
                ["send.dat"]),
            Row("exFAT through FUSE, new file", lambda: self.fuse("exfat", "-"), 0, None, self.holds_new,
                ["send.dat"]),
            Row("exFAT through FUSE, replaced", lambda: self.fuse("exfat", "earlier"), 0, None, self.holds_new,
                ["send.dat"]),
            # Mounted by root for every user: a user's runs there find no
            # ACL to take away and no mode to set.
            Row("FAT through FUSE, replaced by a user", lambda: self.fuse("fat", "earlier", as_user()), 0, None,
                self.holds_new, ["send.dat"]),
            Row("exFAT through FUSE, replaced by a user", lambda: self.fuse("exfat", "earlier", as_user()), 0,
                None, self.holds_new, ["send.dat"]),
            Row("proc input", lambda: self.virtual_input("/proc/version"), 0, None, self.holds_new, beside),
            Row("sysfs input", lambda: self.virtual_input("/sys/devices/system/cpu/online"), 0, None,
                self.holds_new, beside),
            # Neither proc nor sysfs, and just as wrong about its size.
            Row("cgroup input", lambda: self.virtual_input("/sys/fs/cgroup/cgroup.controllers",
                                                           "/sys/fs/cgroup/cpu/cpu.shares"),
                0, None, self.holds_new, beside),
            # The console closed: the status alone tells.
            Row("closed input and console", lambda: self.closed("<&- >&-"), 44, None, self.holds_earlier, beside),
            Row("closed input and error output", lambda: self.closed("<&- 2>&-"), 0, None, self.holds_new, beside),
            Row("file size limit", self.file_size_limit, 41, WRITE, self.holds_earlier, beside),
            Row("address-space limit", self.memory_limit, 46, b"MEMOIRE INSUFFISANTE", self.holds_earlier, beside),
            # Written over in place: the frames go to a temporary file first,
            # and send.dat is touched only once the run has succeeded.
            Row("in place, console closed", lambda: self.in_place_run(">&-"), 44, None, self.holds_earlier,
                ["send.dat"]),
            Row("in place, console full", lambda: self.in_place_run("> /dev/full"), 44, None,
                self.holds_earlier, ["send.dat"]),
            Row("in place, file size limit", lambda: self.in_place_run(prefix=["prlimit", "--fsize=1536"]), 41,
                WRITE, self.holds_earlier, ["send.dat"]),
            Row("in place, no temporary directory to write", self.in_place_without_temporary_directory, 40,
                CREATE, self.holds_earlier, ["send.dat"]),
            Row("in place, no room for the new frames", self.in_place_without_room, 45, REPLACE,
                self.holds_earlier, ["send.dat"]),
            # Not a byte of the banner nor of a refusal reaches a console
            # that is send.dat: the shell alone has changed it.
            Row("console is send.dat, replaced", lambda: self.console_is_send_dat(">"), 40, None,
                self.holds_nothing, beside, silent=True),
            Row("console is send.dat, in place", lambda: self.console_is_send_dat(">", in_place=True), 40, None,
                self.holds_nothing, ["send.dat"], silent=True),
            Row("console is send.dat opened for reading and writing",
                lambda: self.console_is_send_dat("1<>"), 40, None, self.holds_earlier, beside, silent=True),
            Row("console is send.dat opened to append", lambda: self.console_is_send_dat(">>"), 40, None,
                self.holds_earlier, beside, silent=True),
            # Out of descriptors on the way to the plan: refused, not written
            # over in place.
            Row("descriptor limit, send.dat hard-linked", lambda: self.hard_linked(["prlimit", "--nofile=6"]),
                40, CREATE, self.link_keeps_earlier, beside + ["keep"]),
            # No inode left for a new file (a full disk or the like): nothing
            # is gained by writing over in place instead.
            Row("no room for a new file", lambda: self.mounted("tmpfs=size=1m,nr_inodes=2"), 40, CREATE,
                self.holds_earlier, ["send.dat"]),
            Row("no /proc, send.dat a link", lambda: self.mounted("no-proc"), 0, None,
                self.link_to_target_replaced, ["keep", "send.dat", "target"]),
            Row("overlayfs, upper layer on its own file system", lambda: self.mounted("overlay"),
                0, None, self.link_keeps_earlier, ["keep", "send.dat"]),
            Row("append-only directory", lambda: self.mounted("append-only"), 0, None,
                self.holds_new, ["lost+found", "send.dat"]),
            # It takes the new name but would never let a temporary one go.
            Row("append-only directory, no send.dat yet", lambda: self.mounted("append-only", "-"), 0, None,
                self.holds_new, ["lost+found", "send.dat"]),
            Row("append-only directory, braxchk -o, no such file yet", self.rebuilt_in_append_only_directory,
                0, None, self.holds_new, ["lost+found", "send.dat"], braxchk=True),
            # In place for the sticky directory alone: with CAP_CHOWN the new
            # file could have the old one's owner, but could not be renamed
            # over it.
            Row("sticky directory, someone else's send.dat, CAP_CHOWN only", self.sticky_with_cap_chown, 0,
                None, self.holds_new, ["send.dat"], owner=(1000, 1000), mode=0o666),
            Row("new file in a directory with a default ACL", lambda: self.default_acl(old=False), 0, None,
                self.holds_new, ["ref", "send.dat"], mode=0o660, acl=True),
            Row("default ACL over an earlier send.dat without one", lambda: self.default_acl(old=True), 0, None,
                self.holds_new, ["send.dat"], mode=0o640, acl=True),
            Row("fs.protected_regular, file planted for root", lambda: self.planted("protected_regular", "file"),
                40, CREATE, self.holds_earlier, ["send.dat"], owner=(NOBODY, NOBODY)),
            Row("fs.protected_regular, in place", lambda: self.planted("protected_regular", "file", True), 40,
                CREATE, self.holds_earlier, ["send.dat"], owner=(0, 0)),
            Row("fs.protected_fifos, FIFO planted for root", lambda: self.planted("protected_fifos", "fifo"), 40,
                CREATE, self.no_content, ["send.dat"], kind=stat.S_ISFIFO, owner=(NOBODY, NOBODY)),
            Row("/dev/stdin, standard input closed", lambda: self.standard_input("closed"), 20, NOT_FOUND,
                self.holds_earlier, beside),
            Row("/dev/stdin, standard input a socket", lambda: self.standard_input("socket"), 0, None,
                self.holds_new, beside),
            Row("FIFO whose reader leaves", self.fifo_reader_leaves, 41, WRITE, self.no_content, beside,
                kind=stat.S_ISFIFO),
            # The new send.dat is in place, but not known to be on disk.
            Row("directory flush fails", self.directory_flush_fails, 255, b"ERREUR DE FERMETURE DE SEND.DAT",
                self.holds_new, beside),
            # Never flushed: a directory open for its path only cannot be.
            Row("directory others may write but not read", self.unreadable_directory, 0, None, self.holds_new,
                ["send.dat"], owner=(NOBODY, NOBODY)),
        ]
        for row in sheet:
            # What a row changes beyond its directory (a kernel setting) is
            # put back as the row ends: row_end.
            with self.subTest(row.what), contextlib.ExitStack() as self.row_end:
                self.reset_row()
                result, where = row.place()
                self.check_console(row, result)
                self.check_send_dat(row, result, where)
                self.assertEqual(sorted(result.entries if where is None else os.listdir(where)),
                                 sorted(row.entries), "stray or missing files")

    def reset_row(self):
        """Leaves the directory as setUp made it."""
        for name in os.listdir(self.dir):
            if name not in ("braxel", "in.bin"):
                full = self.path(name)
                if os.path.isdir(full) and not os.path.islink(full):
                    shutil.rmtree(full)
                else:
                    os.remove(full)
        self.use_input(self.original)

    def check_console(self, row, result):
        if row.silent or row.braxchk:
            self.assertEqual(result.status, row.status, result.out)
            if row.silent:
                self.assertEqual(result.out, b"")
        elif row.status == 0:
            self.assertEqual(result.status, 0, result.out)
            self.assertEqual(result.out, self.assert_banner(result) + console(frames_of(self.data)[1]))
        elif row.status == 44:
            self.assertEqual(result.status, 44, result.out)
        else:
            self.assert_failed(result, row.status, row.message)

    def check_send_dat(self, row, result, where):
        if where is None:
            # A run in a namespace gives only what the script copied out.
            self.assertFalse(row.owner or row.mode or row.acl or row.kind or row.link,
                             "a place in a namespace cannot show send.dat's owner, mode, ACL, type or link")
            row.send_dat(result.content, result, None)
            return
        target = os.path.join(where, "send.dat")
        st = os.lstat(target)
        row.send_dat(self.get(target) if stat.S_ISREG(st.st_mode) else None, result, target)
        if row.owner is not None:
            self.assertEqual((st.st_uid, st.st_gid), row.owner)
        if row.mode is not None:
            self.assertEqual(stat.S_IMODE(st.st_mode), row.mode)
        if row.acl:
            self.assertEqual(acl_of(target), self.acl_before)
        if row.kind is not None:
            self.assertTrue(row.kind(st.st_mode), "send.dat is not what it was: %o" % st.st_mode)
        if row.link is not None:
            self.assertEqual(os.readlink(target), row.link)
