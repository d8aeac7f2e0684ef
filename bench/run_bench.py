#!/usr/bin/env python3
"""Times cyrfix, and side by side convmv and cyrfix-preview, on fresh copies of generated trees.

For each tree (shape:entries[:clash[:depth[:files per level of deep]]]) a master copy is made once with make_tree.py;
every round then copies it afresh with `cp -a` (not timed), flushes the copy to disk, and runs
the tool on the copy with standard output going to /dev/null. The figures are medians over the
rounds: wall time per entry, user and system CPU of the child, and its peak RSS (through
/usr/bin/time, Debian package time). With --convmv the same copies are handed to
`convmv -r -f utf8 -t utf8 --nfc --notest` (Debian package convmv), the tool a user would
otherwise reach for, in alternating rounds, so that both see the same state of the machine.
With --preview the same goes for cyrfix-preview (the same walk through the file system that
keeps every change in memory), with its time as a multiple of cyrfix's; its peak RSS is the
overlay's memory on top of the walk's.

Usage:
  run_bench.py --cyrfix build/bench/src/cyrfix [--convmv]
               [--preview build/bench/src/cyrfix-preview] [--full build/bench/src/cyrfix-full]
               [--rounds 5] [--lines]
               [--work /tmp/cyrfix-bench] TREE...
  TREE: balanced:100000:0.02   flat:200000   deep:20000:0:100   deep:20000:0:max:1

Trees are made under --work (default: a fresh folder in /tmp) and removed at the end unless
--keep is given; nothing is ever written into the source tree."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Run:
    def __init__(self, wall: float, user: float, sys_: float, maxrss_kib: int):
        self.wall, self.user, self.sys, self.maxrss_kib = wall, user, sys_, maxrss_kib


def timed(argv: list[str], cwd: str) -> Run:
    # The tool runs under /usr/bin/time, whose %M is the peak RSS of the tool alone: Linux
    # carries the high-water mark across exec, so a child forked straight from this (large)
    # Python process would report Python's size. User and system CPU come from wait4, which
    # counts the tool (a waited-for grandchild) and the few instructions of time itself.
    rss_file = os.path.join(cwd, "maxrss")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-o", rss_file, "-f", "%M"] + argv, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed with status {os.waitstatus_to_exitcode(status)}")
    with open(rss_file) as f:
        maxrss_kib = int(f.read().split()[-1])
    return Run(wall, usage.ru_utime, usage.ru_stime, maxrss_kib)


def fresh_copy(master: str, copy: str) -> None:
    subprocess.run(["rm", "-rf", copy], check=True)
    subprocess.run(["cp", "-a", master, copy], check=True)
    os.sync()  # the copy's write-back is not the tool's cost


def count_lines(cyrfix: str, master: str, copy: str) -> int:
    fresh_copy(master, copy)
    proc = subprocess.Popen([cyrfix, "-path", copy], stdout=subprocess.PIPE)
    lines = 0
    while chunk := proc.stdout.read(1 << 20):
        lines += chunk.count(b"\n")
    proc.wait()
    return lines


def summary(runs: list[Run], entries: int) -> dict:
    wall = statistics.median(r.wall for r in runs)
    return {
        "us_per_entry": wall / entries * 1e6,
        "wall_s": wall,
        "user_s": statistics.median(r.user for r in runs),
        "sys_s": statistics.median(r.sys for r in runs),
        "maxrss_kib": max(r.maxrss_kib for r in runs),
    }


def show(tool: str, tree: str, s: dict, entries: int) -> None:
    print(f"{tree:28} {tool:7} {s['us_per_entry']:9.2f} us/entry  wall {s['wall_s']:8.3f} s  "
          f"user {s['user_s']:7.3f} s  sys {s['sys_s']:7.3f} s  "
          f"peak RSS {s['maxrss_kib'] / 1024:7.2f} MiB ({s['maxrss_kib'] * 1024 / entries:6.1f} B/entry)",
          flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cyrfix", required=True)
    parser.add_argument("--convmv", action="store_true", help="time convmv side by side")
    parser.add_argument("--preview", help="time this cyrfix-preview side by side")
    parser.add_argument("--full", help="time this cyrfix-full side by side (and with --convmv, "
                        "compare the two)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--lines", action="store_true", help="count cyrfix's output lines once")
    parser.add_argument("--work", help="folder for the trees (default: fresh one in /tmp)")
    parser.add_argument("--keep", action="store_true", help="keep the generated trees")
    parser.add_argument("trees", nargs="+")
    args = parser.parse_args()

    cyrfix = os.path.abspath(args.cyrfix)
    work = args.work or tempfile.mkdtemp(prefix="cyrfix-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        for tree in args.trees:
            parts = tree.split(":")
            shape, entries = parts[0], int(parts[1])
            clash = parts[2] if len(parts) > 2 else "0"
            depth = parts[3] if len(parts) > 3 else "100"
            per_level = parts[4] if len(parts) > 4 else "3"
            master = os.path.join(work, tree.replace(":", "_") + ".master")
            copy = os.path.join(work, "copy")
            if not os.path.exists(master):
                made = subprocess.run(
                    [sys.executable, os.path.join(HERE, "make_tree.py"), "--shape", shape,
                     "--entries", str(entries), "--clash", clash, "--depth", depth,
                     "--files-per-level", per_level, master],
                    check=True, capture_output=True, text=True)
                entries = int(made.stdout)
            if args.lines:
                lines = count_lines(cyrfix, master, copy)
                print(f"{tree:28} cyrfix  {lines} output lines ({lines / entries:.1f} per entry)")
            ours, theirs, previews, fulls = [], [], [], []
            for _ in range(args.rounds):
                fresh_copy(master, copy)
                ours.append(timed([cyrfix, "-path", copy], work))
                if args.preview:
                    # A fresh copy although the preview changes nothing: both then start from
                    # a copy just written and flushed.
                    fresh_copy(master, copy)
                    previews.append(timed([os.path.abspath(args.preview), "-path", copy], work))
                if args.full:
                    fresh_copy(master, copy)
                    fulls.append(timed([os.path.abspath(args.full), copy], work))
                if args.convmv:
                    fresh_copy(master, copy)
                    theirs.append(timed(["convmv", "-r", "-f", "utf8", "-t", "utf8", "--nfc",
                                         "--notest", copy], work))
            a = summary(ours, entries)
            show("cyrfix", tree, a, entries)
            if args.convmv:
                b = summary(theirs, entries)
                show("convmv", tree, b, entries)
                print(f"{tree:28} convmv/cyrfix time per entry: {b['wall_s'] / a['wall_s']:.2f}x")
            if args.full:
                f = summary(fulls, entries)
                show("full", tree, f, entries)
                if args.convmv:
                    print(f"{tree:28} convmv/cyrfix-full time: "
                          f"{summary(theirs, entries)['wall_s'] / f['wall_s']:.2f}x")
            if args.preview:
                c = summary(previews, entries)
                show("preview", tree, c, entries)
                print(f"{tree:28} preview/cyrfix time: {c['wall_s'] / a['wall_s']:.2f}x")
            subprocess.run(["rm", "-rf", copy], check=True)
            if not args.keep:
                subprocess.run(["rm", "-rf", master], check=True)
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
