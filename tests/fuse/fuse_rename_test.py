#!/usr/bin/env python3
"""cyrfix on a real file system that refuses the no-replace rename.

FUSE file systems (and many network shares) answer renameat2(RENAME_NOREPLACE) with EINVAL,
so every move there takes the checked fallback (look, then rename). This test mounts bindfs
over a temporary folder and runs the built cyrfix on it:

  * each case (a plain rename, a "_" chain, a merge that combines the two lists) gives the
    same standard output, exit status and tree on the mount as on a plain folder, and what
    the case expects; no file content is lost or duplicated;
  * with 200 renames on the mount, renameat2 is refused at most once: cyrfix remembers that
    this file system refuses the flag. A plain folder walked afterwards in the same run still
    gets the no-replace rename: the memory is per file system, not for the whole process.
    The count is taken with strace.

Runs as root where /dev/fuse can be opened, bindfs and fusermount3 are installed, the mount
succeeds and strace may trace; otherwise it exits 77 (skipped) and says why. Every mount is
undone, whatever happens.

Usage: fuse_rename_test.py CYRFIX_BINARY
"""

import collections
import ctypes
import errno
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from damaged_names import WORDS, damage  # noqa: E402

LIST = "processedFiles_utf8.json"
RENAME_NOREPLACE = 1
AT_FDCWD = -100
RENAMES_ON_MOUNT = 200
RENAMES_ON_PLAIN = 50


class Skip(Exception):
    pass


def fs_path(path: str) -> bytes:
    return path.encode()


# ---------------------------------------------------------------------------------------------
# Mounting


class BindMount:
    """bindfs over `source` at `target`, undone on leaving the block, even after a failure."""

    def __init__(self, source: str, target: str):
        self.source, self.target, self.mounted = source, target, False

    def __enter__(self):
        run = subprocess.run(["bindfs", self.source, self.target], capture_output=True)
        if run.returncode != 0:
            raise Skip("bindfs could not mount: " + run.stderr.decode(errors="replace").strip())
        self.mounted = True
        return self

    def __exit__(self, *exc):
        unmount(self.target)
        self.mounted = False
        return False


def unmount(target: str) -> None:
    for attempt in range(20):
        if subprocess.run(["fusermount3", "-u", target], capture_output=True).returncode == 0:
            return
        time.sleep(0.1 * (attempt + 1))
    # Still busy: detach it lazily rather than leave it mounted.
    if subprocess.run(["umount", "-l", target], capture_output=True).returncode != 0:
        print(f"warning: {target} could not be unmounted", file=sys.stderr)


def refuses_no_replace(folder: str) -> int:
    """The errno with which renameat2(RENAME_NOREPLACE) fails in `folder`, 0 if it works."""
    libc = ctypes.CDLL(None, use_errno=True)
    source, target = os.path.join(folder, ".probe-a"), os.path.join(folder, ".probe-b")
    open(source, "w").close()
    try:
        ok = libc.renameat2(AT_FDCWD, fs_path(source), AT_FDCWD, fs_path(target),
                            RENAME_NOREPLACE) == 0
        return 0 if ok else ctypes.get_errno()
    finally:
        for p in (source, target):
            if os.path.lexists(p):
                os.unlink(p)


def check_prerequisites() -> None:
    if not sys.platform.startswith("linux"):
        raise Skip("bindfs and renameat2 are Linux's")
    if os.geteuid() != 0:
        raise Skip("mounting bindfs needs root")
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        raise Skip(f"/dev/fuse is not usable: {e.strerror}")
    for tool in ("bindfs", "fusermount3", "strace"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    probe = subprocess.run(["strace", "-f", "-o", os.devnull, "true"], capture_output=True)
    if probe.returncode != 0:
        raise Skip("ptrace is not allowed here: " + probe.stderr.decode(errors="replace").strip())


# ---------------------------------------------------------------------------------------------
# Trees


def build(root: str, entries) -> None:
    """Creates `entries` below `root`: ("dir", rel) or ("file", rel, content)."""
    for entry in entries:
        path = fs_path(os.path.join(root, entry[1]))
        if entry[0] == "dir":
            os.mkdir(path)
        else:
            with open(path, "w") as f:
                f.write(entry[2])


def snapshot(root: str) -> dict:
    """Every entry below `root` (hidden ones too): its kind and, for a file, its content."""
    out = {}
    base = fs_path(root)
    for dirpath, dirnames, filenames in os.walk(base):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, base).decode(errors="surrogateescape")
            if os.path.isdir(path):
                out[rel] = "dir"
            else:
                with open(path, "rb") as f:
                    out[rel] = "file:" + f.read().decode(errors="replace")
    return out


def user_contents(tree: dict) -> collections.Counter:
    """The contents of the user's files (the lists left out, as a run rewrites them)."""
    return collections.Counter(v for k, v in tree.items()
                               if v.startswith("file:") and os.path.basename(k) != LIST)


def run_cyrfix(binary: str, cwd: str, *extra: str):
    return subprocess.run(list(extra) + [binary, "-path", "."], cwd=cwd, capture_output=True)


# The cases: the tree before, and what must hold after (file contents by path; lists by path,
# each with the keys it must hold and the value of each). The damaged names are those of
# tools/damaged_names.py, so the repaired ones are the words themselves.
CASES = [
    {
        "name": "plain rename",
        "tree": [("file", damage("ЛАМПА") + ".txt", "lamp"),
                 ("dir", damage("ПАПКА")),
                 ("file", damage("ПАПКА") + "/" + damage("СТАРТ") + ".txt", "start")],
        "files": {"ЛАМПА.txt": "lamp", "ПАПКА/СТАРТ.txt": "start"},
        "lists": {LIST: {"ЛАМПА.txt": damage("ЛАМПА") + ".txt", "ПАПКА": damage("ПАПКА")},
                  "ПАПКА/" + LIST: {"СТАРТ.txt": damage("СТАРТ") + ".txt"}},
    },
    {
        "name": "\"_\" chain",
        "tree": [("file", damage("КАРТА") + ".txt", "moved"),
                 ("file", "КАРТА.txt", "first"),
                 ("file", "_КАРТА.txt", "second")],
        "files": {"__КАРТА.txt": "moved", "КАРТА.txt": "first", "_КАРТА.txt": "second"},
        # The list records the repaired name, whichever "_" form the entry took.
        "lists": {LIST: {"КАРТА.txt": damage("КАРТА") + ".txt"}},
    },
    {
        # Two folders that repair to one name, each with its list: the damaged one merges into
        # the other, its x.jpg takes "_x.jpg", and the receiving list gains its records.
        "name": "merge with combined lists",
        "tree": [("dir", damage("МАРТ")),
                 ("file", damage("МАРТ") + "/" + LIST,
                  json.dumps({"ПАРК.jpg": damage("ПАРК") + ".jpg"}, ensure_ascii=False)),
                 ("file", damage("МАРТ") + "/ПАРК.jpg", "park"),
                 ("file", damage("МАРТ") + "/x.jpg", "old x"),
                 ("file", damage("МАРТ") + "/" + damage("ЗАКАТ") + ".jpg", "sunset"),
                 ("dir", "МАРТ"),
                 ("file", "МАРТ/" + LIST,
                  json.dumps({"СТАРТ.txt": damage("СТАРТ") + ".txt"}, ensure_ascii=False)),
                 ("file", "МАРТ/СТАРТ.txt", "start"),
                 ("file", "МАРТ/x.jpg", "new x")],
        "files": {"МАРТ/ПАРК.jpg": "park", "МАРТ/СТАРТ.txt": "start", "МАРТ/x.jpg": "new x",
                  "МАРТ/_x.jpg": "old x", "МАРТ/ЗАКАТ.jpg": "sunset"},
        "lists": {"МАРТ/" + LIST: {"ПАРК.jpg": damage("ПАРК") + ".jpg",
                                   "СТАРТ.txt": damage("СТАРТ") + ".txt",
                                   "ЗАКАТ.jpg": damage("ЗАКАТ") + ".jpg"}},
        "gone": [damage("МАРТ")],
    },
]


def check_case(case: dict, plain: str, mounted: str, binary: str, failures: list) -> None:
    name = case["name"]

    def fail(what: str) -> None:
        print(f"FAIL {name}: {what}")
        failures.append(name)

    build(plain, case["tree"])
    build(mounted, case["tree"])
    before = user_contents(snapshot(mounted))
    on_plain = run_cyrfix(binary, plain)
    on_mount = run_cyrfix(binary, mounted)
    after_plain, after_mount = snapshot(plain), snapshot(mounted)

    if on_mount.returncode != 0:
        fail(f"exit status {on_mount.returncode}, last line "
             f"{on_mount.stdout.decode(errors='replace').splitlines()[-1:]}")
    if on_mount.returncode != on_plain.returncode:
        fail(f"exit status {on_mount.returncode} on the mount, {on_plain.returncode} on a folder")
    if on_mount.stdout != on_plain.stdout:
        fail("standard output differs from the run on a folder:\n"
             + on_mount.stdout.decode(errors="replace") + "--- on a folder:\n"
             + on_plain.stdout.decode(errors="replace"))
    if after_mount != after_plain:
        fail(f"tree differs from the run on a folder:\n  mount  {after_mount}\n"
             f"  folder {after_plain}")
    if user_contents(after_mount) != before:
        fail(f"file contents lost or duplicated: before {dict(before)}, "
             f"after {dict(user_contents(after_mount))}")
    for rel, content in case["files"].items():
        if after_mount.get(rel) != "file:" + content:
            fail(f"{rel} holds {after_mount.get(rel)!r}, expected {content!r}")
    for rel, records in case["lists"].items():
        try:
            with open(fs_path(os.path.join(mounted, rel)), encoding="utf-8") as f:
                loaded = json.load(f)
        except (OSError, ValueError) as e:
            fail(f"list {rel} does not load: {e}")
            continue
        if loaded != records:
            fail(f"list {rel} holds {loaded}, expected {records}")
    for rel in case.get("gone", []):
        if rel in after_mount:
            fail(f"{rel} is still there")
    if name not in failures:
        print(f"ok   {name}")


# ---------------------------------------------------------------------------------------------
# The count of refused calls


TRACE_LINE = re.compile(r"^\d+\s+renameat2\((.*)\)\s+=\s+(-?\d+)(?:\s+(E[A-Z]+))?")


def many_renames(root: str, count: int, tag: str) -> list:
    return [("file", damage(WORDS[i % len(WORDS)]) + f" {tag}{i:03}.txt", f"{tag} {i}")
            for i in range(count)]


def check_count(work: str, binary: str, failures: list) -> None:
    """One run over a tree that holds a bindfs mount (walked first) and a plain folder."""
    root = os.path.join(work, "count")
    source = os.path.join(work, "count-source")
    mount_point = os.path.join(root, "a-mount")
    plain = os.path.join(root, "b-plain")
    os.makedirs(mount_point)
    os.mkdir(source)
    os.mkdir(plain)
    build(source, many_renames(source, RENAMES_ON_MOUNT, "m"))
    build(plain, many_renames(plain, RENAMES_ON_PLAIN, "p"))
    plain_takes_flag = refuses_no_replace(plain) == 0
    trace = os.path.join(work, "trace")
    with BindMount(source, mount_point):
        before = user_contents(snapshot(root))
        run = run_cyrfix(binary, root, "strace", "-f", "-qq", "-s", "0", "-e",
                         "trace=renameat2", "-o", trace)
        after = user_contents(snapshot(root))

    refused = accepted_after_refusal = 0
    with open(trace, encoding="latin-1") as f:
        for line in f:
            m = TRACE_LINE.match(line)
            if not m:
                continue
            if m.group(2) == "-1" and m.group(3) == "EINVAL":
                refused += 1
            elif m.group(2) == "0" and refused > 0:
                accepted_after_refusal += 1
    print(f"renameat2 calls refused with EINVAL on the mount: {refused} "
          f"(renames there: {RENAMES_ON_MOUNT})")
    print(f"renameat2 calls that succeeded after the refusal (the plain folder): "
          f"{accepted_after_refusal}")

    if run.returncode != 0:
        print(f"FAIL count: cyrfix exit status {run.returncode}: "
              f"{run.stdout.decode(errors='replace').splitlines()[-1:]}")
        failures.append("count")
    reported = run.stdout.count(" udpated name ".encode())
    if reported != RENAMES_ON_MOUNT + RENAMES_ON_PLAIN:
        print(f"FAIL count: {reported} renames reported, expected "
              f"{RENAMES_ON_MOUNT + RENAMES_ON_PLAIN}")
        failures.append("count")
    if after != before:
        print("FAIL count: file contents lost or duplicated")
        failures.append("count")
    if refused > 1:
        print(f"FAIL count: the refusal was paid {refused} times; once per file system is enough")
        failures.append("count")
    if plain_takes_flag and accepted_after_refusal < RENAMES_ON_PLAIN:
        print(f"FAIL count: the plain folder, which takes the flag, got the no-replace rename "
              f"{accepted_after_refusal} times for {RENAMES_ON_PLAIN} renames")
        failures.append("count")


# ---------------------------------------------------------------------------------------------


def main() -> int:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    # A test runner's SIGTERM must still undo the mounts.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    work = tempfile.mkdtemp(prefix="cyrfix-fuse-")
    failures = []
    try:
        check_prerequisites()
        source, mount_point = os.path.join(work, "source"), os.path.join(work, "mount")
        os.mkdir(source)
        os.mkdir(mount_point)
        with BindMount(source, mount_point):
            err = refuses_no_replace(mount_point)
            if err == 0:
                raise Skip("this bindfs takes the no-replace flag: the fallback is not reached")
            print(f"the mount refuses renameat2(RENAME_NOREPLACE) with {errno.errorcode[err]}")
            for i, case in enumerate(CASES):
                plain = os.path.join(work, f"plain{i}")
                mounted = os.path.join(mount_point, f"case{i}")
                os.mkdir(plain)
                os.mkdir(mounted)
                check_case(case, plain, mounted, binary, failures)
        check_count(work, binary, failures)
    except Skip as reason:
        print(f"SKIPPED: {reason}")
        return SKIP
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
