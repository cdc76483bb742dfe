"""send.dat where users keep it: one table, each row a place as a user
would find it and what the user then sees there."""

import os
import shutil
import stat
import subprocess
import threading
from dataclasses import dataclass
from typing import Callable, Optional

from harness import (EMULATOR, SANITIZED, WINDOWS, BRAXEL, Case, Result, command, console, frames_of,
                     missing_tools, needs_other_users, posix_only, random_data)


# Runs inside a private mount namespace: mounts a place for send.dat, runs
# the tool in it, copies what it left out, and reports as key=value.  "$1" is
# the kind of place ("tmpfs=SIZE" for a small tmpfs that fills up), "$2" a
# scratch directory outside, "$3" the tool, "$4" its input, "$5" an earlier
# send.dat's content ("-" for none); any further arguments are the emulator
# that runs a cross-built tool.
PLACE_SCRIPT = r'''
set -e
kind="$1"; scratch="$2"; tool="$3"; input="$4"; old="$5"
shift 5
mnt="$scratch/mnt"; img="$scratch/img"
mkdir -p "$mnt"
case "$kind" in
  bind)  printf %s "$old" > "$scratch/mounted.bin"; : > "$mnt/send.dat"
         mount --bind "$scratch/mounted.bin" "$mnt/send.dat" ;;
  tmpfs=*) mount -t tmpfs -o size="${kind#tmpfs=}" braxel-full "$mnt" ;;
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
case "$kind" in
  bind)    umount "$mnt/send.dat" ;;
  tmpfs=*) umount "$mnt" ;;
  *)       fusermount -u "$mnt" ;;
esac
if [ -n "${loop:-}" ]; then losetup -d "$loop"; fi
'''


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
    acl: bool = False               # send.dat keeps the access ACL it had
    kind: Optional[Callable] = None  # a stat.S_IS* test of send.dat's type
    link: Optional[str] = None      # send.dat is still a link to this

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

    def full_disk(self, size):
        self.use_input(random_data(600 * 1024, 8))
        return self.in_namespace("tmpfs=" + size, "earlier"), None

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
            return subprocess.run(["prlimit", "--as=%d" % limit] + command(), cwd=self.dir,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 35

        low, high = 1 << 16, 1 << 30
        if not starts(high):
            self.skipTest("the tool does not start under an address-space limit")
        while high - low > 4096:
            mid = (low + high) // 2
            low, high = (low, mid) if starts(mid) else (mid, high)
        return self.as_root(self.dir, prefix=["prlimit", "--as=%d" % high]), self.dir

    # ---- what send.dat holds afterwards; each takes its content (None
    # where it is not a regular file), the run's Result and its path (None
    # in a namespace)

    def holds_new(self, got, result, target):
        self.assertTrue(got == self.new, "send.dat does not hold the new frames")

    def holds_earlier(self, got, result, target):
        self.assertEqual(got, b"earlier")

    def passed_through(self, got, result, target):
        self.assertTrue(result.content == self.new, "the reader did not get the frames")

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

    def victim_untouched(self, got, result, target):
        self.assertEqual(self.get("victim.bin"), b"victim")
        self.assertEqual(os.readlink(target), self.path("victim.bin"))

    def no_victim_made(self, got, result, target):
        self.assertFalse(os.path.lexists(self.path("victim.bin")), "the link's target was made")
        self.assertEqual(os.readlink(target), self.path("victim.bin"))

    # ---- the table

    def test_what_users_see_where_they_keep_send_dat(self):
        CREATE = b"IMPOSSIBLE DE CREER SEND.DAT"
        WRITE = b"ERREUR D'ECRITURE DANS SEND.DAT"
        beside = ["braxel", "in.bin", "send.dat"]  # the row ran in the case's own directory
        sheet = [
            Row("root replaces a user's file", self.owned_by_user, 0, None, self.holds_new, beside,
                owner=(1000, 1000), mode=0o640),
            Row("member of a shared group", self.group_shared, 0, None, self.holds_new, ["send.dat"],
                owner=(1000, 1000), mode=0o664),
            Row("ACL kept, group class not widened", self.with_acl, 0, None, self.holds_new, beside,
                acl=True, mode=0o660),  # group bits: the mask
            Row("FIFO with a reader", self.fifo_with_reader, 0, None, self.passed_through, beside,
                kind=stat.S_ISFIFO),
            Row("link to /dev/null", self.link_to_dev_null, 0, None, self.leads_to_dev_null, beside,
                link="/dev/null"),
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
            # Written over in place, it could not be read: nothing is changed.
            Row("read-only directory, send.dat its own input", lambda: self.read_only_directory("send.dat"),
                40, CREATE, self.holds_earlier, ["send.dat"]),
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
        ]
        for row in sheet:
            with self.subTest(row.what):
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
        if row.status == 0:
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
            self.assertEqual(os.getxattr(target, "system.posix_acl_access"), self.acl_before)
        if row.kind is not None:
            self.assertTrue(row.kind(st.st_mode), "send.dat is not what it was: %o" % st.st_mode)
        if row.link is not None:
            self.assertEqual(os.readlink(target), row.link)
