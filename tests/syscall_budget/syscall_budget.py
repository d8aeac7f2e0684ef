#!/usr/bin/env python3
"""The system-call budget of a walk, checked by counting (never timing) the calls that cyrfix
makes under strace on a small fixed tree with renames, a clash, a merge with a clash inside it,
a list that is already there, an empty directory and a hidden file.

Every printed line is one write(2), so the system calls set the pace of a run; this test keeps
the walk from growing calls that it does not need:
  - write calls to standard output equal the lines printed;
  - per directory walked: one open, one close, and getdents64 only as often as the entries
    need (one buffer of names, then the call that finds the end);
  - at most one lstat per listed entry;
  - per rename: one query of the target and one rename call; a clash adds the documented
    queries (the source, and the target of each "_" step); a merge opens both directories,
    lists the old one, queries and renames each of its entries and removes it;
  - per list: one lstat to look for it (a list is never read or written through a link),
    open/read/close when it is there, at most six calls to save it;
  - nothing else: no other system call in the walk, no query of the same name in the same
    directory more than twice (three times for the list: listing, load and save), no getcwd,
    no allocation-driven mmap churn.

Usage: syscall_budget.py CYRFIX_BINARY
Exit status 77 (skipped) where strace is missing or ptrace is not allowed."""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from damaged_names import damage  # noqa: E402

LIST = "processedFiles_utf8.json"
# Calls made once per run, whatever the size of the tree: the file-creation mask, the process
# and user ids for the first save (asked once and kept).
ONCE_PER_RUN = {"umask": 2, "getpid": 1, "geteuid": 1, "getegid": 1}
# The heap may grow a few times while the first listings and lists are read; it must not
# grow and shrink with every entry.
HEAP_CALLS_MAX = 8


def skip(reason: str) -> None:
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def make_tree(root: str) -> dict:
    """The fixed tree, and what the walk must do on it (the inputs of the budget)."""

    def file(rel: str, content: str = "") -> None:
        with open(os.path.join(root, rel).encode(), "w") as f:
            f.write(content)

    def folder(rel: str) -> None:
        os.mkdir(os.path.join(root, rel).encode())

    os.mkdir(root)
    file("readme.txt")                                   # left alone
    file(".hidden")                                      # passed over without a word
    file(damage("КАРТА") + ".txt")                       # clashes: takes "_КАРТА.txt"
    file("КАРТА.txt")
    file(damage("ЛАМПА") + ".txt")                       # plain rename
    file("ЛАК.txt")                                      # recorded in the list: skipped
    file(LIST, '{"ЛАК.txt":"' + damage("ЛАК") + '.txt"}')
    folder("empty")                                      # listed, nothing to load or save
    folder(damage("ПАПКА"))                              # renamed, then walked
    file(damage("ПАПКА") + "/" + damage("СТАРТ") + ".txt")
    folder(damage("ПАПКА") + "/" + damage("ТРАССА"))
    file(damage("ПАПКА") + "/" + damage("ТРАССА") + "/" + damage("СКАЗКА") + ".txt")
    folder(damage("МАРТ"))                               # merged into МАРТ
    file(damage("МАРТ") + "/" + damage("ПАРК") + ".jpg")
    file(damage("МАРТ") + "/x.jpg")                      # meets МАРТ/x.jpg: takes "_x.jpg"
    folder("МАРТ")
    file("МАРТ/x.jpg")

    # What the walk must do on this tree: the inputs of the budget. The entry "МАРТ" is walked
    # twice: once right after the damaged one is merged into it, and once more as an entry of
    # the root, as its name is then a key of the root's list; the second walk finds its list.
    return {
        "dirs_walked": 6,            # root, МАРТ, empty, ПАПКА, ТРАССА, МАРТ
        # names read by the walk's listings: root 11, МАРТ 3, empty 0, ПАПКА 2, ТРАССА 1,
        # МАРТ 4 (its list now included)
        "entries_listed": 11 + 3 + 0 + 2 + 1 + 4,
        "merges": 1,
        "merge_entries": 2,          # the entries of the old directory of the merge
        "merge_clash_steps": 1,      # x.jpg meets x.jpg: "_x.jpg"
        "renames": 7,                # ЛАМПА, КАРТА (as _КАРТА), ПАРК, ПАПКА, СТАРТ, ТРАССА, СКАЗКА
        "clash_steps": 1,            # КАРТА.txt meets КАРТА.txt: "_КАРТА.txt"
        "lists_looked_for": 5,       # every walk of a directory that holds something
        "lists_present": 2,          # the root's, and МАРТ's on its second walk
        "lists_saved": 5,
        "existing_lists_saved": 2,
        "reports": 5,                # "udpated name" lines: the renamed files
        "after": ["_КАРТА.txt", "КАРТА.txt", "ЛАМПА.txt", "ЛАК.txt", "ПАПКА/СТАРТ.txt",
                  "ПАПКА/ТРАССА/СКАЗКА.txt", "МАРТ/ПАРК.jpg", "МАРТ/x.jpg", "МАРТ/_x.jpg",
                  "readme.txt", ".hidden"],
    }


TRACE_LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")


def parse(trace_path: str) -> list[tuple[str, str, str]]:
    calls = []
    with open(trace_path, encoding="latin-1") as f:
        for line in f:
            m = TRACE_LINE.match(line)
            if m:
                calls.append((m.group(2), m.group(3), m.group(4)))
    return calls


def first_arg_fd(args: str) -> str:
    return args.split(",", 1)[0].strip()


def quoted_name(args: str) -> str:
    m = re.search(r'"((?:[^"\\]|\\.)*)"', args)
    return m.group(1) if m else ""


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    strace = shutil.which("strace")
    if strace is None:
        skip("strace is not installed")
    probe = subprocess.run([strace, "-f", "-o", os.devnull, "true"], capture_output=True)
    if probe.returncode != 0:
        skip("ptrace is not allowed here: " + probe.stderr.decode(errors="replace").strip())

    work = tempfile.mkdtemp(prefix="cyrfix-syscalls-")
    try:
        root = os.path.join(work, "tree")
        expected = make_tree(root)
        trace = os.path.join(work, "trace")
        out = os.path.join(work, "out")
        with open(out, "wb") as stdout:
            run = subprocess.run([strace, "-f", "-qq", "-s", "256", "-o", trace, binary,
                                  "-path", root], stdout=stdout, stderr=subprocess.PIPE)
        if run.returncode != 0:
            sys.exit(f"cyrfix failed ({run.returncode}): {run.stderr.decode(errors='replace')}")
        with open(out, "rb") as f:
            output = f.read()
        check(parse(trace), output, root, expected)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check(calls, output: bytes, root: str, expected: dict) -> None:
    failures = []

    def expect(what: str, actual: int, budget: int, exact: bool = False) -> None:
        ok = actual == budget if exact else actual <= budget
        print(f"{'ok  ' if ok else 'FAIL'} {what}: {actual} ({'==' if exact else '<='} {budget})")
        if not ok:
            failures.append(what)

    lines = output.count(b"\n")
    # The run must have done what the tree asks for, or the counts below would check an
    # easier run.
    expect("renames reported", output.count(" udpated name ".encode()), expected["reports"],
           exact=True)
    for rel in expected["after"]:
        if not os.path.exists(os.path.join(root, rel).encode()):
            expect(f"{rel} exists after the run", 0, 1, exact=True)

    # The walk begins with the opening of the start path; before it is the loader and the
    # start-up, which cost the same on any tree.
    start = next((i for i, (name, args, _) in enumerate(calls)
                  if name in ("open", "openat") and f'"{root}"' in args), None)
    if start is None:
        sys.exit("the opening of the start path is not in the trace")
    walk = calls[start:]
    counts = collections.Counter(name for name, _, _ in walk)

    d = expected
    dir_opens = d["dirs_walked"] + 2 * d["merges"]
    listings = d["dirs_walked"] + d["merges"]
    target_queries = (d["renames"] + d["clash_steps"] + d["merges"] + d["merge_entries"]
                      + d["merge_clash_steps"])
    # A clash also queries the source (the entry being moved): once per clash, in the rename
    # and in the merge alike; a merge queries both directories first.
    clash_queries = d["clash_steps"] + d["merge_clash_steps"] + d["merges"]

    stdout_writes = sum(1 for name, args, _ in walk if name == "write" and first_arg_fd(args) == "1")
    other_writes = sum(1 for name, args, _ in walk if name == "write" and first_arg_fd(args) != "1")
    expect("write calls to standard output == output lines", stdout_writes, lines, exact=True)

    opens = [(args, ret) for name, args, ret in walk if name in ("open", "openat")]
    dir_open_count = sum(1 for args, _ in opens if "O_CREAT" not in args and LIST not in args)
    list_reads = sum(1 for args, _ in opens if "O_CREAT" not in args and f'"{LIST}"' in args)
    temp_opens = sum(1 for args, _ in opens if "O_CREAT" in args)
    expect("directory opens (one per directory walked, two per merge)", dir_open_count, dir_opens,
           exact=True)
    expect("list opens for reading (lists present)", list_reads, d["lists_present"], exact=True)
    expect("reads (one per list present)", counts["read"], d["lists_present"])
    expect("closes (every descriptor opened, once)", counts["close"],
           dir_opens + d["lists_present"] + d["lists_saved"], exact=True)
    expect("getdents64 (one buffer and the end, per listing)", counts["getdents64"], 2 * listings)

    lstats = stats = 0
    per_name = collections.Counter()
    fd_epoch = collections.Counter()
    for name, args, ret in walk:
        if name in ("open", "openat") and ret.lstrip("-").isdigit() and int(ret) >= 0:
            fd_epoch[ret] += 1  # a reused descriptor number is another directory
        if name in ("newfstatat", "fstatat64", "statx", "lstat", "stat"):
            follow = "AT_SYMLINK_NOFOLLOW" not in args and name != "lstat"
            if follow:
                stats += 1
            else:
                lstats += 1
            fd = first_arg_fd(args)
            per_name[(fd, fd_epoch[fd], quoted_name(args), follow)] += 1
    expect("lstat: one per listed entry, one per rename target, the documented clash queries, "
           "one to look for each list, one to save each",
           lstats, d["entries_listed"] + d["merge_entries"] + target_queries + clash_queries
           + d["lists_looked_for"] + d["lists_saved"])
    expect("stat: only the documented clash queries that follow links", stats, 0)
    worst = max((n for key, n in per_name.items() if key[2] != LIST), default=0)
    expect("queries of one name in one directory (listing + as source or target)", worst, 2)
    worst_list = max((n for key, n in per_name.items() if key[2] == LIST), default=0)
    expect("queries of the list's name in one directory (listing, load, save)", worst_list, 3)

    expect("renameat2 (one per rename and per entry merged)", counts["renameat2"],
           d["renames"] + d["merge_entries"], exact=True)
    expect("renameat (one per list saved)", counts["renameat"], d["lists_saved"], exact=True)
    expect("list writes (one per list saved)", other_writes, d["lists_saved"], exact=True)
    expect("unlinkat (the emptied directory of each merge)", counts["unlinkat"], d["merges"],
           exact=True)
    save_calls = (d["lists_saved"] + d["existing_lists_saved"]  # stat, access check
                  + temp_opens + other_writes + d["lists_saved"] + counts["renameat"])
    expect("calls per list saved", -(-save_calls // d["lists_saved"]), 6)
    expect("faccessat (existing lists saved)", counts["faccessat2"] + counts["faccessat"],
           d["existing_lists_saved"])
    heap = counts["brk"] + counts["mmap"] + counts["munmap"] + counts["mremap"]
    expect("heap growth calls (no per-entry allocation churn)", heap, HEAP_CALLS_MAX)

    known = {"write", "open", "openat", "read", "close", "getdents64", "newfstatat", "fstatat64",
             "statx", "lstat", "stat", "renameat2", "renameat", "unlinkat", "faccessat",
             "faccessat2", "brk", "mmap", "munmap", "mremap", "exit_group"}
    for name, limit in ONCE_PER_RUN.items():
        expect(f"{name} (once per run)", counts[name], limit)
        known.add(name)
    others = {name: n for name, n in counts.items() if name not in known}
    expect(f"other system calls in the walk {dict(others)}", sum(others.values()), 0)

    if failures:
        print("\nThe walk's system calls:")
        for name, args, ret in walk:
            print(f"  {name}({args[:120]}) = {ret}")
        sys.exit(1)


if __name__ == "__main__":
    main()
