#!/usr/bin/env python3
"""Kill test: cyrfix must never lose or duplicate a file, however often it is killed.

Builds a generated tree of a few thousand damaged names with clashes (files that take "_" and
"__", directories that merge, nested merges), then runs cyrfix on it again and again, killing
it with SIGKILL at random moments, each run resuming on the tree as the last one left it. Then
one run to completion, and one more that must change nothing. After every kill:

  * every file's content is present exactly as many times as before (each file's content is
    unique, so this is "nothing lost, nothing duplicated");
  * every processedFiles_utf8.json loads as a JSON object of names.

The final run must end with exit status 0 and leave no damaged name behind.

Kills are placed mostly by output, so that they fall all over the pending work (between a
rename and the save that records it, inside merges, during saves) whatever the machine's
speed; some come after a random delay instead, to land inside system calls too.

Usage: kill_test.py CYRFIX_BINARY [--kills N] [--seed S] [--keep]
"""

import argparse
import collections
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from damaged_names import WORDS, damage  # noqa: E402

LIST = b"processedFiles_utf8.json"
TEMP_PREFIX = b".processedFiles_utf8.json.tmp"
# The marks that name repair always drops: none may remain once the tree is done.
SKIPPED_MARKS = ["\u0308", "\u0301", "\u0302", "\u0300", "\u0306", "\u0327", "\u0303", "\u030a"]


class Tree:
    """Builds the damaged tree; every file gets content of its own."""

    def __init__(self, root: str, rng: random.Random):
        self.root = root.encode()
        self.rng = rng
        self.serial = 0
        self.files = 0

    def path(self, rel: str) -> bytes:
        assert not rel.startswith("/"), rel
        return os.path.join(self.root, rel.encode())

    def file(self, rel: str) -> None:
        self.serial += 1
        self.files += 1
        with open(self.path(rel), "wb") as f:
            f.write(f"content {self.serial} of {rel}\n".encode())

    def dir(self, rel: str) -> None:
        os.mkdir(self.path(rel))

    def word(self) -> str:
        return self.rng.choice(WORDS)

    def fill(self, rel: str, count: int, tag: str) -> None:
        """`count` files in `rel`: damaged names, some of whose repaired names (and "_" forms)
        are already taken, and some plain names."""
        at = f"{rel}/" if rel else ""
        for j in range(count):
            w = self.word()
            kind = self.rng.random()
            stem = f"{w} {tag}{j}"
            if kind < 0.55:
                self.file(f"{at}{damage(stem)}.txt")
            elif kind < 0.75:
                # A file clash: the damaged file takes "_".
                self.file(f"{at}{damage(stem)}.txt")
                self.file(f"{at}{stem}.txt")
            elif kind < 0.85:
                # Two deep: "_" is taken too, so it ends under "__".
                self.file(f"{at}{damage(stem)}.txt")
                self.file(f"{at}{stem}.txt")
                self.file(f"{at}_{stem}.txt")
            else:
                self.file(f"{at}plain {tag}{j}.txt")

    def build(self, tops: int, per_dir: int) -> None:
        os.makedirs(self.root)
        self.fill("", per_dir, "root")
        for i in range(tops):
            w = WORDS[i % len(WORDS)]
            name = f"{w} {i}"
            self.dir(damage(name))
            self.fill(damage(name), per_dir, "a")
            merging = i % 3 == 0
            if merging:
                # The repaired directory exists already: the damaged one merges into it. Both
                # hold "plain" files of the same names, which clash inside the merge.
                self.dir(name)
                self.fill(name, per_dir // 2, "b")
                self.file(f"{name}/shared name.txt")
                self.file(f"{damage(name)}/shared name.txt")
            for k in range(3):
                sub = f"{self.word()} sub{k}"
                self.dir(f"{damage(name)}/{damage(sub)}")
                self.fill(f"{damage(name)}/{damage(sub)}", per_dir // 3, "c")
                if merging and k == 0:
                    # A nested merge: the repaired subdirectory waits in the other directory,
                    # so the two meet only after the outer merge.
                    self.dir(f"{name}/{sub}")
                    self.fill(f"{name}/{sub}", per_dir // 4, "d")
                deeper = f"{damage(name)}/{damage(sub)}/{damage(self.word() + ' deep')}"
                self.dir(deeper)
                self.fill(deeper, per_dir // 6, "e")


def snapshot(root: bytes):
    """(content counts of the user's files, list files, leftover temporaries, all names)."""
    contents = collections.Counter()
    lists, temps, names = [], [], []
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames:
            names.append(os.path.relpath(os.path.join(dirpath, n), root) + b"/")
        for n in filenames:
            full = os.path.join(dirpath, n)
            if n == LIST:
                lists.append(full)
            elif n.startswith(TEMP_PREFIX):
                temps.append(full)
            else:
                names.append(os.path.relpath(full, root))
                with open(full, "rb") as f:
                    contents[f.read()] += 1
    return contents, lists, temps, sorted(names)


def count_damaged(names) -> int:
    """How many entries still bear a damaged name (their own last component)."""
    return sum(
        any(m in os.path.basename(n.rstrip(b"/")).decode("utf-8", "replace")
            for m in SKIPPED_MARKS)
        for n in names
    )


def check_lists(lists) -> None:
    for p in lists:
        with open(p, "rb") as f:
            data = f.read()
        try:
            value = json.loads(data.decode("utf-8"))
        except ValueError as e:
            raise SystemExit(f"FAIL: {p!r} does not load: {e}: {data[:200]!r}")
        if not isinstance(value, dict) or not all(
            isinstance(v, str) for v in value.values()
        ):
            raise SystemExit(f"FAIL: {p!r} is not an object of names: {data[:200]!r}")


def run_to_end(binary: str, cwd: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [binary, "-path", "tree"], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )


MARK = b" udpated name "


def run_and_kill(binary: str, cwd: str, rng: random.Random, lines_hint: int,
                 renames_per_kill: int, seconds_per_kill: float):
    """One run, killed at a random moment unless it ends first. Returns (killed, exit status,
    lines read).

    A resumed run first walks through what earlier runs finished, so every kill waits for the
    run to reach pending work (its first "udpated name" line) and then comes a few renames
    later, or after a short random delay so as to land inside system calls too. A run over a
    tree with no pending rename is killed after a random number of lines instead."""
    proc = subprocess.Popen(
        [binary, "-path", "tree"], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
    )
    read = lines = 0
    tail = b""

    def take(chunk: bytes) -> int:
        """Counts lines and the rename lines in `chunk` (a marker split between two chunks
        included)."""
        nonlocal tail, lines
        lines += chunk.count(b"\n")
        seen = (tail + chunk).count(MARK) - tail.count(MARK)
        tail = chunk[-len(MARK):]
        return seen

    line_limit = rng.randint(1, max(1, lines_hint))
    while lines < line_limit:
        chunk = proc.stdout.read1(65536)
        if not chunk:
            break
        if take(chunk):
            break
    if lines < line_limit and rng.random() < 0.6:
        renames, extra = rng.randint(0, renames_per_kill), rng.randint(0, 300)
        while renames > 0 or extra > 0:
            chunk = proc.stdout.read1(65536)
            if not chunk:
                break
            if renames > 0:
                renames -= take(chunk)
            else:
                before = lines
                take(chunk)
                extra -= lines - before
    elif lines < line_limit:
        # Output must keep flowing while we wait, or the run stalls on the full pipe.
        deadline = time.monotonic() + rng.uniform(0, seconds_per_kill)
        os.set_blocking(proc.stdout.fileno(), False)
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                chunk = proc.stdout.read1(65536)
                if chunk:
                    take(chunk)
            except BlockingIOError:
                time.sleep(0.0005)
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
    proc.stdout.close()
    status = proc.wait()
    return status == -signal.SIGKILL, status, lines


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--kills", type=int, default=60)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--tops", type=int, default=18)
    ap.add_argument("--per-dir", type=int, default=36)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print(f"kill test: seed {seed} (rerun with --seed {seed})", flush=True)

    work = tempfile.mkdtemp(prefix="cyrfix-kill-")
    try:
        # A control tree, walked once without interruption: its time and line count place the
        # kills, and its result shows what the tree should become.
        control = os.path.join(work, "control")
        os.makedirs(control)
        Tree(os.path.join(control, "tree"), random.Random(seed)).build(args.tops, args.per_dir)
        start = time.monotonic()
        done = run_to_end(binary, control)
        control_seconds = time.monotonic() - start
        if done.returncode != 0:
            raise SystemExit(f"FAIL: uninterrupted run exits {done.returncode}: "
                             f"{done.stdout.splitlines()[-1:]!r} {done.stderr!r}")
        control_lines = done.stdout.count(b"\n")
        # Spread the tree's renames over about three quarters of the kills, so that the last
        # ones also cut runs over a finished tree (which still save every list again).
        control_renames = max(1, done.stdout.count(MARK))
        renames_per_kill = max(1, 4 * control_renames // (3 * args.kills))
        seconds_per_kill = control_seconds * renames_per_kill / control_renames
        lines_hint = control_lines
        control_names = snapshot(os.path.join(control, "tree").encode())[3]

        victim = os.path.join(work, "victim")
        os.makedirs(victim)
        tree = Tree(os.path.join(victim, "tree"), random.Random(seed))
        tree.build(args.tops, args.per_dir)
        before, _, _, _ = snapshot(tree.root)
        assert len(before) == tree.files and all(c == 1 for c in before.values())
        print(f"kill test: {tree.files} files; an uninterrupted run takes "
              f"{control_seconds:.2f}s and prints {control_lines} lines", flush=True)

        rng = random.Random(seed ^ 0x5EED)
        kills = runs = completed = kills_with_changes = 0
        damaged_left = []
        max_temps = 0
        while kills < args.kills:
            runs += 1
            if runs > args.kills * 20:
                raise SystemExit(f"FAIL: only {kills} of {args.kills} runs could be killed")
            names_before = snapshot(tree.root)[3]
            killed, status, lines = run_and_kill(binary, victim, rng, lines_hint,
                                                 renames_per_kill, seconds_per_kill)
            after, lists, temps, names_after = snapshot(tree.root)
            if after != before:
                lost = sorted((before - after).keys())[:5]
                extra = sorted((after - before).keys())[:5]
                raise SystemExit(f"FAIL after run {runs} (killed={killed}): "
                                 f"lost {lost!r}, extra {extra!r}")
            check_lists(lists)
            max_temps = max(max_temps, len(temps))
            if killed:
                kills += 1
                kills_with_changes += names_after != names_before
                damaged_left.append(count_damaged(names_after))
            else:
                completed += 1
                lines_hint = lines
                if status != 0:
                    raise SystemExit(f"FAIL: run {runs} ended on its own with status {status}")

        final = run_to_end(binary, victim)
        after, lists, temps, names = snapshot(tree.root)
        if final.returncode != 0:
            raise SystemExit(f"FAIL: final run exits {final.returncode}: "
                             f"{final.stdout.splitlines()[-1:]!r} {final.stderr!r}")
        if after != before:
            raise SystemExit("FAIL: final run lost or duplicated files")
        check_lists(lists)
        if count_damaged(names):
            raise SystemExit(f"FAIL: damaged names left after the final run")
        again = run_to_end(binary, victim)
        if again.returncode != 0 or snapshot(tree.root)[3] != names:
            raise SystemExit("FAIL: a run over the finished tree changed it")

        pending = sum(1 for d in damaged_left if d)
        print(f"kill test: {kills} kills survived ({kills_with_changes} cut a run that had "
              f"renamed something, {pending} left damaged names pending; damaged names "
              f"left after each kill: {damaged_left}), {completed} runs finished between kills; {tree.files} files "
              f"checked after each of {runs} runs, {len(lists)} lists load; nothing lost, "
              f"nothing duplicated; final run exit 0; names "
              f"{'match' if names == control_names else 'DIFFER from'} an uninterrupted run; "
              f"{len(temps)} temporary list files left by killed saves (at most {max_temps})",
              flush=True)
        if names != control_names:
            only_here = sorted(set(names) - set(control_names))[:10]
            only_there = sorted(set(control_names) - set(names))[:10]
            print(f"  only after kills: {only_here!r}\n  only uninterrupted: {only_there!r}")
    finally:
        if args.keep:
            print(f"kill test: work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
