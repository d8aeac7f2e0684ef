#!/usr/bin/env python3
"""Property test: cyrfix on a few hundred small random real trees (see random_trees.py for
what they hold), checking what must hold whatever the tree:

  1. Nothing lost, nothing duplicated: the regular files (list files aside) are the same
     inodes with the same contents and the same number of names (hard links counted once);
     the same symbolic links (inode and target) and FIFOs are there.
  2. Every entry ends under its own name or its repaired name, with or without "_" in front;
     an entry whose name the walk must keep (not valid UTF-8, or repairing to a hidden name,
     "main", the list's name, "", "." or "..") keeps it, "_" from a merge aside. Folders may
     be gone only by a merge; nothing new appears but list files.
  3. Hidden folders and folders named "main" hold exactly what they held: nothing is planted
     in them (a crafted "\u0301.git" must not merge into ".git").
  4. Every list file loads (0 bytes, null, or an object of strings or nulls); a list that does
     not is one that the generator planted damaged, still where and as it was.
  5. Nothing outside the tree changes, and nothing is created beside it: links that lead out
     are never followed.
  6. Exit status 0 or 1, nothing on standard error, no hang. After 0, a second run exits 0,
     prints no "udpated name" line and changes nothing: names, kinds, contents (lists
     included, byte for byte), link targets.
  7. After 1, the last line of standard output is the error, and it names what the tree holds.
     The causes the generator can plant, and the only errors accepted:
       - a damaged list: the reader's message for that content ("unexpected end of JSON
         input", "invalid character ...", a type mismatch), with such a list in the tree;
       - a symbolic link under the list's name: "open DIR/processedFiles_utf8.json: too many
         levels of symbolic links", and that entry is a link; a FIFO there: "read ...: invalid
         argument"; a folder there: "read ...: is a directory";
       - "rename A B: not a directory": A is a folder (not a link) and B a non-folder, and B
         is A's repaired name (a rename) or A's own name in another folder (a merge), either
         with "_" in front;
       - "rename A B: file exists": the same names, where B is a folder that A cannot merge
         into (A is not one, or one of them is a link to a folder), or in a merge B is a
         folder;
       - "stat A: no such file or directory": A is a dangling link whose repaired name is
         taken; "stat X: too many levels of symbolic links": X is a link in a loop;
       - "stat B: file name too long": B is a "_" name past the limit on a name's length,
         from a repaired name that the folder holds.

Usage: property_test.py CYRFIX_BINARY [--seed S] [--trees N] [--only INDEX] [--without F,...]
A failure prints the seed and the tree's index that replay it and keeps the tree (as the run
left it, and as generated) for inspection. Exit status 77 (skipped) where the system cannot
make the entries the trees need.
"""

import argparse
import collections
import errno
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import random_trees as rt  # noqa: E402

SKIP = 77
DEFAULT_SEED = 20240611
UPDATED = b" udpated name "


def holdings(snap: dict):
    """(regular files by inode -> (content, names), symbolic links, FIFOs), list files aside."""
    files, links, fifos = {}, collections.Counter(), collections.Counter()
    for path, e in snap.items():
        if os.path.basename(path) == rt.LIST and e.kind == "file":
            continue
        if e.kind == "file":
            files[e.inode] = (e.data, e.nlink)
        elif e.kind == "link":
            links[(e.inode, e.data)] += 1
        elif e.kind == "fifo":
            fifos[e.inode] += 1
    return files, links, fifos


def same_stem(after: bytes, before: bytes) -> bool:
    """Whether `after` is `before` or its repaired form, either with "_" in front."""
    if after.lstrip(b"_") == before.lstrip(b"_"):
        return True
    return not rt.keeps_name(before) and after.lstrip(b"_") == rt.repair(before).lstrip(b"_")


def subtree(snap: dict, root: bytes) -> dict:
    prefix = root + b"/"
    return {p[len(prefix):]: (e.kind, e.data) for p, e in snap.items() if p.startswith(prefix)}


def passed_over(name: bytes) -> bool:
    return name.startswith(b".") or name == b"main"


def stat_errno(path: bytes):
    try:
        os.stat(path)
        return 0
    except OSError as e:
        return e.errno


def is_dir(path: bytes, follow: bool) -> bool:
    return os.path.isdir(path) if follow else (os.path.isdir(path) and not os.path.islink(path))


def rename_cause(line: bytes, tree: bytes, after: dict, may_become) -> str | None:
    """The cause of a "rename A B: ..." error that the tree really holds, or None.
    `may_become(a, b)` tells whether the entry named `a` may be moved to the name `b` ("_" in
    front included). Names may hold blanks: every split of the paths into two entries of the
    tree is tried."""
    m = re.fullmatch(rb"rename (.+): (file exists|not a directory)", line, re.S)
    if not m:
        return None
    both = m[1]
    for i in [i for i, c in enumerate(both) if c == 0x20]:
        a, b = both[:i], both[i + 1:]
        if a not in after or b not in after:
            continue
        pa, pb = os.path.join(tree, a), os.path.join(tree, b)
        la, lb = is_dir(pa, False), is_dir(pb, False)
        fa, fb = is_dir(pa, True), is_dir(pb, True)
        na, nb = os.path.basename(a), os.path.basename(b)
        if os.path.dirname(a) == os.path.dirname(b):
            if not may_become(na, nb):
                continue
            if m[2] == b"not a directory" and la and not lb:
                return "rename: folder meets non-folder"
            if m[2] == b"file exists" and (fa or fb) and not (la and not lb) and \
                    not (la and lb):
                return "rename: cannot take the folder's place"
        else:
            if nb.lstrip(b"_") != na.lstrip(b"_"):
                continue
            if m[2] == b"not a directory" and la and not lb:
                return "merge: folder meets non-folder"
            if m[2] == b"file exists" and lb:
                return "merge: meets a folder"
    return None


def explain_error(line: bytes, tree: bytes, after: dict, planted: rt.Planted):
    """The planted cause that `line` reports, or None when the tree holds no such cause."""
    text = line.decode("utf-8", "replace")
    for content, message in planted.damaged_lists.items():
        if text == message and any(os.path.basename(p) == rt.LIST and e.kind == "file" and
                                   e.data == content for p, e in after.items()):
            return "damaged list"

    def entry(p: bytes):
        return after.get(p)

    m = re.fullmatch(rb"(open|read) (.+): (.+)", line, re.S)
    if m and os.path.basename(m[2]) == rt.LIST and entry(m[2]):
        kind = entry(m[2]).kind
        want = {(b"open", b"too many levels of symbolic links"): "link",
                (b"read", b"invalid argument"): "fifo",
                (b"read", b"is a directory"): "dir"}.get((m[1], m[3]))
        if want == kind:
            return f"list is a {kind}"

    cause = rename_cause(line, tree, after, lambda a, b: not rt.keeps_name(a) and
                         b.lstrip(b"_") == rt.repair(a).lstrip(b"_"))
    if cause:
        return cause

    m = re.fullmatch(rb"stat (.+): (.+)", line, re.S)
    if m:
        x, why = m[1], m[2]
        px = os.path.join(tree, x)
        d, n = os.path.dirname(x), os.path.basename(x)
        siblings = [p for p in after if os.path.dirname(p) == d]
        if why == b"file name too long" and len(n) > rt.NAME_MAX and any(
                rt.repair(os.path.basename(s)).lstrip(b"_") == n.lstrip(b"_") for s in siblings):
            return "'_' chain past the name length limit"
        if x in after and after[x].kind == "link":
            if why == b"no such file or directory" and stat_errno(px) == errno.ENOENT and \
                    rt.repair(n) in {os.path.basename(s) for s in siblings}:
                return "dangling link meets a taken name"
            if why == b"too many levels of symbolic links" and stat_errno(px) == errno.ELOOP:
                return "link loop"
    return None


def check(binary: str, work: bytes, planted: rt.Planted, causes: collections.Counter,
          timeout: float) -> list:
    """Runs cyrfix on work/tree and returns what went wrong (empty when all holds)."""
    tree, outside = os.path.join(work, b"tree"), os.path.join(work, b"outside")
    before = rt.snapshot(tree)
    outside_before = rt.view(rt.snapshot(outside), inodes=True, modes=True, mtimes=True)
    fails = []

    done = rt.run(binary, tree, timeout)
    after = rt.snapshot(tree)
    lines = done.stdout.splitlines()
    last = lines[-1] if lines else b""

    # 5. Outside.
    if sorted(os.listdir(work)) != [b"outside", b"tree"]:
        fails.append(f"created beside the tree: {sorted(os.listdir(work))!r}")
    outside_after = rt.view(rt.snapshot(outside), inodes=True, modes=True, mtimes=True)
    if outside_after != outside_before:
        fails.append(f"outside changed: {rt.differences(outside_before, outside_after)}")

    # 6. How it ended.
    if done.returncode is None:
        fails.append(f"no end after {timeout}s (killed); last line {last!r}")
    elif done.returncode not in (0, 1):
        fails.append(f"exit status {done.returncode}; last line {last!r}; stderr "
                     f"{done.stderr[-300:]!r}")
    if done.stderr and done.returncode is not None:
        fails.append(f"standard error: {done.stderr[-300:]!r}")

    # 1. Nothing lost or duplicated.
    fb, lb, qb = holdings(before)
    fa, la, qa = holdings(after)
    if fb != fa:
        lost = [(i, fb[i]) for i in fb if fa.get(i) != fb[i]][:4]
        extra = [(i, fa[i]) for i in fa if fb.get(i) != fa[i]][:4]
        fails.append(f"files lost or changed: {lost!r}; new or changed: {extra!r}")
    if lb != la:
        fails.append(f"links lost: {list((lb - la).items())[:4]!r}; "
                     f"new: {list((la - lb).items())[:4]!r}")
    if qb != qa:
        fails.append(f"FIFOs lost: {list(qb - qa)[:4]!r}; new: {list(qa - qb)[:4]!r}")

    # 2. Names.
    names_before = collections.defaultdict(set)
    for p, e in before.items():
        names_before[e.inode].add(os.path.basename(p))
    for p, e in after.items():
        n = os.path.basename(p)
        if n == rt.LIST and e.kind == "file":
            continue
        if e.inode not in names_before:
            fails.append(f"new entry {p!r} ({e.kind})")
        elif not any(same_stem(n, b) for b in names_before[e.inode]):
            fails.append(f"{p!r} ({e.kind}) was named {sorted(names_before[e.inode])!r}")

    # 3. Hidden folders and "main".
    by_inode = {e.inode: p for p, e in after.items() if e.kind == "dir"}
    causes["folders merged away"] += sum(1 for e in before.values()
                                         if e.kind == "dir" and e.inode not in by_inode)
    for p, e in before.items():
        if e.kind == "dir" and passed_over(os.path.basename(p)):
            q = by_inode.get(e.inode)
            if q is None:
                fails.append(f"folder {p!r} is gone")
            elif subtree(before, p) != subtree(after, q):
                fails.append(f"folder {p!r} (now {q!r}) changed: "
                             f"{rt.differences(subtree(before, p), subtree(after, q))}")

    # 4. Lists load.
    planted_lists = {(e.inode, e.data) for e in before.values() if e.kind == "file"}
    for p, e in after.items():
        if os.path.basename(p) == rt.LIST and e.kind == "file" and rt.load_list(e.data) is None:
            if e.data not in rt.DAMAGED_LISTS or (e.inode, e.data) not in planted_lists:
                fails.append(f"list {p!r} does not load: {e.data[:200]!r}")

    # 7. The error.
    if done.returncode == 1:
        cause = explain_error(last, tree, after, planted)
        if cause is None:
            fails.append(f"exit 1 with {last!r}, which names no cause that the tree holds")
        else:
            causes[cause] += 1
    elif done.returncode == 0:
        causes["completed"] += 1
        again = rt.run(binary, tree, timeout)
        after2 = rt.snapshot(tree)
        if again.returncode != 0:
            fails.append(f"second run: exit status {again.returncode}: "
                         f"{again.stdout.splitlines()[-1:]!r}")
        renamed = [line for line in again.stdout.splitlines() if UPDATED in line + b" "]
        if renamed:
            fails.append(f"second run renamed: {renamed[:4]!r}")
        for strict in (dict(lists=True), dict(inodes=True, lists=False)):
            if rt.view(after, **strict) != rt.view(after2, **strict):
                fails.append("second run changed the tree: "
                             f"{rt.differences(rt.view(after, **strict), rt.view(after2, **strict))}")
                break
    return fails


def precondition(tmp: bytes):
    """None when this system can make what the trees hold, else why not. A file system that
    refuses names that are not valid UTF-8 (macOS) only drops those names."""
    probe = os.path.join(tmp, b"probe")
    os.mkdir(probe)
    try:
        os.mkfifo(os.path.join(probe, b"fifo"))
        open(os.path.join(probe, b"f"), "w").close()
        os.link(os.path.join(probe, b"f"), os.path.join(probe, b"g"))
        os.symlink(b"f", os.path.join(probe, b"l"))
    except (OSError, AttributeError) as e:
        return f"cannot make FIFOs, hard or symbolic links here: {e}", None
    try:
        open(os.path.join(probe, b"\xff"), "w").close()
        utf8_only = False
    except OSError:
        utf8_only = True
    shutil.rmtree(probe)
    return None, utf8_only


def start_test(ap, args, name: str):
    """What every property test does first: the program under test, the kinds of entry left
    out, and a scratch folder where this system can make the trees (names that are not valid
    UTF-8 left out where the file system refuses them). None, after saying why, when the test
    must be skipped."""
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print(f"SKIPPED: no program at {binary}")
        return None
    without = rt.left_out(ap, args)
    tmp = tempfile.mkdtemp(prefix=f"cyrfix-{name.replace(' ', '-')}-").encode()
    reason, utf8_only = precondition(tmp)
    if reason:
        print(f"SKIPPED: {reason}")
        shutil.rmtree(tmp)
        return None
    if utf8_only and "non-utf8" not in without:
        print(f"{name} test: this file system refuses names that are not valid UTF-8; "
              "leaving them out")
        without.add("non-utf8")
    return binary, without, tmp


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary")
    rt.add_run_options(ap, DEFAULT_SEED)
    ap.add_argument("--keep", action="store_true", help="keep every tree, not only failing ones")
    args = ap.parse_args()
    started = start_test(ap, args, "property")
    if started is None:
        return SKIP
    binary, without, tmp = started

    indices = [args.only] if args.only is not None else range(args.trees)
    print(f"property test: seed {args.seed}, {len(indices)} trees"
          + (f", without {','.join(sorted(without))}" if without else ""), flush=True)
    start = time.monotonic()
    causes, planted_counts, features = collections.Counter(), collections.Counter(), \
        collections.Counter()
    failed = []
    for index in indices:
        work = os.path.join(tmp, b"%d" % index)
        planted = rt.generate(work, args.seed, index, without)
        planted_counts.update(planted.counts)
        features.update(planted.features)
        fails = check(binary, work, planted, causes, args.timeout)
        if fails:
            failed.append(index)
            pristine = work + b"-as-generated"
            rt.generate(pristine, args.seed, index, without)
            replay = f"--seed {args.seed} --only {index}" + (
                f" --without {','.join(sorted(without))}" if without else "")
            print(f"FAIL: tree {index} of seed {args.seed} (replay: {sys.argv[0]} {binary} "
                  f"{replay}); planted {sorted(planted.features)}", flush=True)
            for f in fails:
                print(f"  {f}", flush=True)
            print(f"  kept: {work.decode()} (after the run), {pristine.decode()} (as generated)")
            if len(failed) >= args.max_failures:
                print(f"property test: stopping after {len(failed)} failures")
                break
        elif not args.keep:
            shutil.rmtree(work)

    seconds = time.monotonic() - start
    print(f"property test: {len(indices)} trees in {seconds:.1f}s; outcomes: "
          f"{dict(sorted(causes.items()))}", flush=True)
    print(f"  planted: {dict(sorted(planted_counts.items()))}")
    print(f"  trees with features: {dict(sorted(features.items()))}")
    if failed:
        print(f"property test: FAILED on trees {failed} of seed {args.seed}; kept in "
              f"{tmp.decode()}")
        return 1
    if not args.keep:
        shutil.rmtree(tmp)
    else:
        print(f"property test: trees kept in {tmp.decode()}")
    print("property test: all invariants hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
