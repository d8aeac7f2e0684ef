#!/usr/bin/env python3
"""Property test of `cyrfix-full --undo` on seeded random small real trees (random_trees.py with
cyrfix-full's additions). Each tree is generated once and copied whole for each case:

  run      a run to its end (or to the error it stops at), then --undo: the tree is byte for
           byte as before the run: every name (raw bytes), kind, content, link target and mode,
           the inode of every entry (a folder that a merge removed comes back as a new folder
           with its mode), and every list file (its bytes, or its absence). Only the journal
           folder .cyrfix-full may differ. Then a second --undo does nothing (exit 0, no line,
           the tree unchanged), and --runs shows the run as undone.
  killrun  the run is killed with SIGKILL at a random moment, then --undo: the same.
  killundo a whole run, an undo killed with SIGKILL at a random moment, then --undo again: the
           same.
  hand     a whole run, then by hand one renamed file is renamed again, one deleted, and a new
           file made at the former name of a third; then --undo exits 1, reports each of them
           once ("cyrfix-full: left PATH: ..."), leaves them as they are, and brings everything
           else back: the tree is as before the run but for those three.

Nothing outside the tree may change in any case. Kills are placed by output (after a random
number of lines, then a random short wait), so that they fall all over the work.

Usage: undo_property_test.py CYRFIX_FULL_BINARY [--seed S] [--trees N] [--only INDEX]
           [--cases run,killrun,killundo,hand] [--one-case]
A failure prints the seed, tree and case that replay it and keeps the copy. Exit status 77
(skipped) where the system cannot make the entries the trees need.
"""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import random_trees as rt  # noqa: E402
from property_test import start_test  # noqa: E402

SKIP = 77
DEFAULT_SEED = 20261216
JOURNALS = b".cyrfix-full"
CASES = ("run", "killrun", "killundo", "hand")
LEFT = re.compile(rb"cyrfix-full: left (.+): (.+)")


def run(binary: str, tree: bytes, options: list, timeout: float):
    try:
        return subprocess.run([binary, *options, "."], cwd=tree, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return subprocess.CompletedProcess(e.cmd, None, e.stdout or b"", e.stderr or b"")


def journal_lines(tree: bytes) -> int:
    """How many whole lines the journals in the tree hold."""
    folder = os.path.join(tree, JOURNALS)
    total = 0
    try:
        for name in os.listdir(folder):
            if name.endswith(b".journal"):
                with open(os.path.join(folder, name), "rb") as f:
                    total += f.read().count(b"\n")
    except FileNotFoundError:
        pass
    return total


def run_and_kill(binary: str, tree: bytes, options: list, rng: random.Random, hint: int,
                 by_journal: bool):
    """One run killed with SIGKILL at a random moment, unless it ends first: once its journal
    holds a random number of lines (`by_journal`, a run) or it printed a random number of lines
    (an undo), between 0 and `hint`, and after a random short wait, so that the kill falls
    between a record and its change as well as anywhere after. Returns whether it was
    killed."""
    proc = subprocess.Popen([binary, *options, "."], cwd=tree, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    limit = rng.randint(0, max(0, hint))
    if by_journal:
        # The run's lines wait in the pipe; the journal is watched as it grows.
        while limit > 0 and proc.poll() is None and journal_lines(tree) < limit:
            pass
    else:
        seen = 0
        while seen < limit:
            chunk = proc.stdout.read1(65536)
            if not chunk:
                break
            seen += chunk.count(b"\n")
    wait = rng.choice([0, 0, 0, 0.00005, 0.0002, 0.001])
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        pass
    killed = proc.poll() is None
    if killed:
        proc.send_signal(signal.SIGKILL)
    proc.stdout.close()
    proc.wait()
    return killed and proc.returncode == -signal.SIGKILL


def state(tree: bytes) -> dict:
    """The tree's snapshot without the journal folder."""
    return {p: e for p, e in rt.snapshot(tree).items()
            if p != JOURNALS and not p.startswith(JOURNALS + b"/")}


def unescape(field: bytes) -> bytes:
    return re.sub(rb"%([0-9A-F]{2})", lambda m: bytes([int(m[1], 16)]), field)


def journal_records(tree: bytes) -> list:
    """Every record line of every journal in the tree, split and unescaped: (kind, fields)."""
    out = []
    folder = os.path.join(tree, JOURNALS)
    if not os.path.isdir(folder):
        return out
    for name in sorted(os.listdir(folder)):
        if not name.endswith(b".journal"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            for line in f.read().split(b"\n")[1:]:
                parts = line.split(b" ")
                if parts[0] in (b"rename", b"same", b"rmdir", b"unlink", b"save", b"mkdir"):
                    out.append((parts[0], parts[1:]))
    return out


def folder_path(field: bytes) -> bytes:
    return b"" if field == b"." else unescape(field)


def removed_folders(tree: bytes) -> set:
    """The inodes of the folders that merges of the run removed."""
    return {int(f[2].split(b":")[1]) for k, f in journal_records(tree) if k == b"rmdir"}


def compare(before: dict, after: dict, remade: set) -> list:
    """What differs between the tree before the run and after the undo. Lists are compared by
    their bytes (a save makes a new file); a folder may be a new one only when a merge removed
    the one that was there."""
    out = []
    for path in sorted(set(before) | set(after)):
        b, a = before.get(path), after.get(path)
        if b is None or a is None:
            out.append(f"{'new' if b is None else 'gone'} {path!r}: {(a or b).kind}")
        elif (b.kind, b.data, b.mode) != (a.kind, a.data, a.mode):
            out.append(f"changed {path!r}: {b.kind} {b.mode:o} {b.data[:60]!r} -> "
                       f"{a.kind} {a.mode:o} {a.data[:60]!r}")
        elif os.path.basename(path) != rt.LIST and b.inode != a.inode and not (
                b.kind == "dir" and b.inode in remade):
            out.append(f"another entry at {path!r} (inode {b.inode} -> {a.inode})")
        if len(out) >= 8:
            out.append("...")
            break
    return out


def check_undo(binary: str, work: bytes, before: dict, outside_before: dict, timeout: float,
               remade: set, counts: collections.Counter, expect_left: dict = None) -> list:
    """Runs --undo and checks the tree against `before` (changed as `expect_left` says)."""
    tree = os.path.join(work, b"tree")
    fails = []
    undo = run(binary, tree, ["--undo"], timeout)
    after = state(tree)
    left = [LEFT.fullmatch(line) for line in undo.stderr.split(b"\n")[:-2]]
    if expect_left is None:
        if undo.returncode != 0 and not (undo.returncode == 1 and not before_had_journal(tree)):
            fails.append(f"--undo exits {undo.returncode}: {undo.stderr[-600:]!r}")
        fails += compare(before, after, remade)
    else:
        want_status = 1 if expect_left["reports"] else 0
        if undo.returncode != want_status:
            fails.append(f"--undo exits {undo.returncode}, not {want_status}: "
                         f"{undo.stderr[-600:]!r}")
        reported = sorted(rt.unquote(m[1]) for m in left if m)
        if reported != sorted(expect_left["reports"]):
            fails.append(f"reported {reported!r}, not {sorted(expect_left['reports'])!r}")
        fails += compare(expect_left["tree"], after, remade)
        counts["entries changed by hand, left and reported"] += len(reported)
    if rt.view(rt.snapshot(os.path.join(work, b"outside")), inodes=True, modes=True) != \
            outside_before:
        fails.append("outside of the tree changed")
    if undo.returncode == 0 and not fails:
        again = run(binary, tree, ["--undo"], timeout)
        if again.returncode != 0 or again.stdout or state(tree) != after:
            fails.append(f"a second --undo: exit {again.returncode}, {again.stdout[:200]!r}, "
                         f"{again.stderr[:200]!r}")
        runs = run(binary, tree, ["--runs"], timeout)
        if not runs.stdout.rstrip(b"\n").endswith(b"\tundone"):
            fails.append(f"--runs after the undo: {runs.stdout[-300:]!r}")
    counts["entries renamed back"] += undo.stdout.count(b"rename\t")
    counts["folders unmerged"] += undo.stdout.count(b"unmerge\t")
    return fails


def before_had_journal(tree: bytes) -> bool:
    return os.path.isdir(os.path.join(tree, JOURNALS))


def hand_changes(tree: bytes, before: dict, rng: random.Random):
    """Changes a few renamed files by hand. Returns what the undo must then report and the tree
    it must leave, or None when the run renamed too few plain files."""
    records = journal_records(tree)
    at = {b"rename": 4, b"same": 3, b"rmdir": 2}
    per_inode = collections.Counter(int(f[at[k]].split(b":")[1]) for k, f in records if k in at)
    where = collections.defaultdict(list)
    for p, e in before.items():
        where[e.inode].append(p)
    candidates = []
    for kind, f in records:
        if kind != b"rename" or f[0] != f[2]:
            continue
        inode = int(f[4].split(b":")[1])
        new = os.path.join(folder_path(f[2]), unescape(f[3])) if f[2] != b"." else unescape(f[3])
        old = os.path.join(folder_path(f[0]), unescape(f[1])) if f[0] != b"." else unescape(f[1])
        if per_inode[inode] != 1 or len(where[inode]) != 1:
            continue
        e = before[where[inode][0]]
        if e.kind != "file" or os.path.basename(old) == rt.LIST:
            continue
        now = os.path.join(tree, new)
        if not os.path.lexists(now) or os.lstat(now).st_ino != inode:
            continue
        candidates.append((old, new, where[inode][0]))
    if not candidates:
        return None
    expected = dict(before)
    reports = []
    chosen = rng.sample(candidates, min(3, len(candidates)))
    for what, (old, new, original) in zip(rng.sample(["rename", "delete", "take"], 3), chosen):
        e = expected.pop(original)
        home = os.path.dirname(original)
        if what == "rename":
            hand = b"by hand %d" % rng.randrange(1 << 20)
            os.rename(os.path.join(tree, new), os.path.join(os.path.dirname(os.path.join(tree, new)),
                                                            hand))
            expected[os.path.join(home, hand) if home else hand] = e
        elif what == "delete":
            os.unlink(os.path.join(tree, new))
        else:
            made = os.path.join(tree, old)
            with open(made, "wb") as f:
                f.write(b"made by hand")
            st = os.lstat(made)
            expected[original] = rt.Entry("file", b"made by hand", st.st_ino, 1, st.st_mode,
                                          st.st_mtime_ns)
            name = os.path.basename(new)
            expected[os.path.join(home, name) if home else name] = e
        reports.append(new)
    return {"tree": expected, "reports": reports}


def check(binary: str, work: bytes, case: str, rng: random.Random, counts: collections.Counter,
          timeout: float) -> list:
    tree = os.path.join(work, b"tree")
    before = state(tree)
    outside_before = rt.view(rt.snapshot(os.path.join(work, b"outside")), inodes=True,
                             modes=True)
    if case == "killrun":
        # The length of a whole run's journal places the kill; a copy takes that run.
        probe = work + b"-probe"
        rt.copy_tree(work, probe)
        run(binary, os.path.join(probe, b"tree"), [], timeout)
        lines = journal_lines(os.path.join(probe, b"tree"))
        shutil.rmtree(probe)
        killed = run_and_kill(binary, tree, [], rng, lines, by_journal=True)
        counts["runs killed" if killed else "runs that ended before the kill"] += 1
        if not before_had_journal(tree):
            counts["runs killed before their first change"] += 1
            return compare(before, state(tree), set())
    else:
        done = run(binary, tree, [], timeout)
        counts[f"runs that exit {done.returncode}"] += 1
        if done.returncode not in (0, 1):
            return [f"the run exits {done.returncode}: {done.stderr[-300:]!r}"]
        if not before_had_journal(tree):
            counts["runs that changed nothing"] += 1
            if run(binary, tree, ["--undo"], timeout).returncode != 1:
                return ["--undo without a journal does not exit 1"]
            return compare(before, state(tree), set())
    remade = removed_folders(tree)
    expect_left = None
    if case == "killundo":
        lines = run(binary, tree, ["--undo", "-n"], timeout).stdout.count(b"\n")
        killed = run_and_kill(binary, tree, ["--undo"], rng, lines, by_journal=False)
        counts["undos killed" if killed else "undos that ended before the kill"] += 1
    elif case == "hand":
        expect_left = hand_changes(tree, before, rng)
        if expect_left is None:
            counts["hand: no renamed file to change, plain undo instead"] += 1
    return check_undo(binary, work, before, outside_before, timeout, remade, counts, expect_left)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary")
    rt.add_run_options(ap, DEFAULT_SEED)
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--one-case", action="store_true",
                    help="each tree takes one of the cases in turn, not all of them")
    args = ap.parse_args()
    cases = [c for c in args.cases.split(",") if c]
    if not cases or set(cases) - set(CASES):
        ap.error(f"--cases takes some of {', '.join(CASES)}")
    started = start_test(ap, args, "undo property")
    if started is None:
        return SKIP
    binary, without, tmp = started

    indices = [args.only] if args.only is not None else range(args.trees)
    print(f"undo property test: seed {args.seed}, {len(indices)} trees, cases {cases}",
          flush=True)
    start = time.monotonic()
    counts = collections.Counter()
    failed = []
    for index in indices:
        base = os.path.join(tmp, b"%d" % index)
        rt.generate(base, args.seed, index, without, full=True)
        for case in [cases[index % len(cases)]] if args.one_case else cases:
            work = base + b"-" + case.encode()
            rt.copy_tree(base, work)
            rng = random.Random(f"{args.seed}:{index}:{case}")
            fails = check(binary, work, case, rng, counts, args.timeout)
            counts[f"case {case}"] += 1
            if fails:
                failed.append((index, case))
                replay = f"--seed {args.seed} --only {index} --cases {case}" + (
                    f" --without {','.join(sorted(without))}" if without else "")
                print(f"FAIL: tree {index} of seed {args.seed}, case {case} (replay: "
                      f"{sys.argv[0]} {binary} {replay})", flush=True)
                for f in fails:
                    print(f"  {f}", flush=True)
                print(f"  kept: {work.decode()}/tree (after the undo), {base.decode()}/tree "
                      "(as generated)", flush=True)
            else:
                shutil.rmtree(work)
        if not any(i == index for i, _ in failed):
            shutil.rmtree(base)
        if len(failed) >= args.max_failures:
            print(f"undo property test: stopping after {len(failed)} failures")
            break
    print(f"undo property test: {len(indices)} trees in {time.monotonic() - start:.1f}s; "
          f"{dict(sorted(counts.items()))}")
    if failed:
        print(f"undo property test: FAILED on {failed} of seed {args.seed}; kept in "
              f"{tmp.decode()}")
        return 1
    shutil.rmtree(tmp)
    print("undo property test: every run went back exactly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
