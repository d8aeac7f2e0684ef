#!/usr/bin/env python3
"""Property test of cyrfix-full on seeded random small real trees (random_trees.py with its
cyrfix-full additions: Russian and Ukrainian words damaged through every garble path, raw bytes
included, folders whose names all came one way as out of one archive; genuine names of many
languages, ASCII and Cyrillic names in composed and decomposed form; names that cyrfix repaired
in part and recorded). The work folder is copied whole; `cyrfix-full -n -v .` runs on copy A and
`cyrfix-full -v .` on copy B, both from inside the tree. Then:

  1. Both exit alike and print the same standard output, byte for byte; copy A is unchanged
     (names, kinds, contents, link targets, inodes, modes, modification times, the tree's own
     folder included) and nothing was created beside it.
  2. On B nothing is lost or duplicated: the regular files (list files aside) are the same
     inodes with the same contents and link counts; the same symbolic links and FIFOs are
     there. Nothing outside the tree changed, nothing was created beside it.
  3. Every "rename" and "merge" line fits what happened: OLD and NEW are in one folder; the
     line's fourth field names a garble path through which OLD's name (or the original that
     OLD's record keeps) really reads as NEW's name, decoded here with Python's codecs and
     unzip's committed table (tools/garble_paths.py), "_" in front only for a rename; OLD is
     gone and NEW is there (a folder, for a merge) unless a later line moved it; a rename of
     an entry still in its first place keeps its inode. The summary's counts are those of the
     lines.
  4. A planted genuine name is kept: the entry still bears it, in its folder, or after a merge
     into another folder the same name (with "_" in front when it met its twin there). Names
     that a list records are left out of this check: the upgrade may rightly move them.
  5. After exit 0, a second `cyrfix-full .` prints nothing on standard output, exits 0 and
     changes nothing: names, kinds, contents, list files byte for byte, inodes.
  6. After exit 1, standard error is "cyrfix-full: " and an error that names an entry of the
     tree and a cause the tree holds (as the property test of cyrfix tells them, with the full
     repair in place of the fixed table), then the summary line.

A share of the trees (--unprivileged, as root) is handed to nobody with folders and lists of
restrictive bits (random_trees.restrict), and every run of it is nobody's: there "permission
denied" is a cause the tree holds.

At the end it counts, by garble path, what became of the damaged names planted in the trees
that were walked to the end: came back exactly, stayed, came back wrong, lost a letter in
unzip's table; each wrong one is printed with the seed and tree that replay it (with --stayed,
each one that stayed too). These are counts of the decision, not invariants: a wrong name reads
through its path as the checks above ask, and fails nothing.

Usage: full_property_test.py CYRFIX_FULL_BINARY [--seed S] [--trees N] [--only INDEX] [--stayed]
A failure prints the seed and tree index that replay it and keeps both copies. Exit status 77
(skipped) where the system cannot make the entries the trees need.
"""

import argparse
import collections
import errno
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import random_trees as rt  # noqa: E402
import garble_paths as gp  # noqa: E402  (tools/, on the path that random_trees set)
from property_test import holdings, is_dir, rename_cause, start_test, stat_errno  # noqa: E402

SKIP = 77
DEFAULT_SEED = 20261215
PREFIX = b"cyrfix-full: "
SUMMARY = re.compile(rb"cyrfix-full: (\d+) entr(?:y|ies) examined, (\d+) renamed, (\d+) merged, "
                     rb"(\d+) took \"_\", (\d+) folders? walked(; nothing was changed)?")


def run(binary: str, tree: bytes, options: list, timeout: float, nobody: bool = False):
    argv = [binary, *options, "."]
    try:
        return subprocess.run(rt.as_nobody(argv) if nobody else argv, cwd=tree,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return subprocess.CompletedProcess(e.cmd, None, e.stdout or b"", e.stderr or b"")


PATH_NAMES = {p.encode() for p in gp.PATHS}
KEEP_REASONS = (b"recorded", b"not damaged", b"skipped", b"unsure", b"ambiguous record",
                b"repair not a name", b"repair too long")


def parse(stdout: bytes):
    """(changes as (kind, old, new, garble path), keep lines, lines that are neither)."""
    changes, keeps, bad = [], [], []
    lines = stdout.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for line in lines:
        parts = line.split(b"\t")
        # The fourth field names the way the name was garbled ("866>mac", "raw-1251", ...).
        if len(parts) == 4 and parts[0] in (b"rename", b"merge") and parts[3] in PATH_NAMES:
            changes.append((parts[0].decode(), rt.unquote(parts[1]), rt.unquote(parts[2]),
                            parts[3].decode()))
        elif len(parts) == 3 and parts[0] == b"keep" and parts[2] in KEEP_REASONS:
            keeps.append((rt.unquote(parts[1]), parts[2]))
        else:
            bad.append(line)
    if stdout and not stdout.endswith(b"\n"):
        bad.append(b"(no line feed at the end)")
    return changes, keeps, bad


def under(path: bytes, folder: bytes) -> bool:
    return path == folder or path.startswith(folder + b"/")


def raw(text: str) -> bytes:
    """The bytes of a list's key or value: cyrfix-full writes a byte of a recorded original
    that is no UTF-8 as \\udcXX, which surrogateescape turns back into the byte."""
    return text.encode("utf-8", "surrogateescape")


def recorded_originals(snaps: list) -> dict:
    """Every record of every list that loads, before and after: key -> originals."""
    out = collections.defaultdict(set)
    for snap in snaps:
        for p, e in snap.items():
            if os.path.basename(p) == rt.LIST and e.kind == "file":
                records = rt.load_list(e.data) or {}
                for k, v in records.items():
                    if v is not None:
                        out[raw(k)].add(raw(v))
    return out


def originals_of(name: bytes, records: dict) -> list:
    """The names that a change of the entry `name` may read: its own, and each original that a
    list records for it (the upgrade of a half-repaired name)."""
    return [name] + sorted(records.get(name, ()))


def underscores(name: bytes) -> int:
    return len(name) - len(name.lstrip(b"_"))


def reads(old: bytes, new: bytes, path: str, prefixed: bool) -> bool:
    """Whether `new` is `old` read through the garble path `path` (decoded with Python's codecs
    and compared); with `prefixed`, after the "_" that the walk may have put in front."""
    cuts = range(underscores(new) + 1) if prefixed else (0,)
    return any(gp.reads_as(old, new[k:], path) for k in cuts)


def may_become(name: bytes, new: bytes, records: dict, prefixed: bool = True) -> bool:
    """Whether a change may give the entry `name` the name `new`: through some garble path,
    from its own name or a recorded original."""
    return any(reads(o, new, p, prefixed) for o in originals_of(name, records) for p in gp.PATHS)


def record_is_certain(old: bytes, before: dict, records_before: dict) -> bool:
    """Whether the record of `old` names its entry beyond doubt: its original repairs by the
    fixed table to the entry's name, and no "_" variant of the name stands beside it."""
    name = os.path.basename(old)
    originals = records_before.get(old, set())
    if len(originals) != 1 or rt.repair(next(iter(originals))) != name:
        return False
    folder = os.path.dirname(old)
    return not any(os.path.dirname(p) == folder and os.path.basename(p) != name and
                   os.path.basename(p).lstrip(b"_") == name for p in before)


def records_by_path(snap: dict) -> dict:
    """Every record of every list that loads: the recorded entry's path -> its originals."""
    out = collections.defaultdict(set)
    for p, e in snap.items():
        if os.path.basename(p) == rt.LIST and e.kind == "file":
            for k, v in (rt.load_list(e.data) or {}).items():
                if v is not None:
                    out[os.path.join(os.path.dirname(p), raw(k))].add(raw(v))
    return out


def check_lines(changes, before, after, records) -> list:
    fails = []
    records_before = records_by_path(before)
    for i, (kind, old, new, path) in enumerate(changes):
        earlier, later = changes[:i], changes[i + 1:]
        line = f"{kind} {old!r} -> {new!r} ({path})"
        name, got = os.path.basename(old), os.path.basename(new)
        # NEW's name is OLD's name (or the original that its record keeps) read through the
        # path that the line names; a rename may have put "_" in front.
        own = reads(name, got, path, kind == "rename")
        if not own and not any(reads(o, got, path, kind == "rename")
                               for o in records.get(name, ())):
            fails.append(f"{line}: {got!r} is no reading of {name!r} (nor of an original "
                         f"recorded for it: {sorted(records.get(name, ()))!r}) through {path}")
        # An entry moved by its record (an upgrade, not its own repair), where it stood when
        # the run began, must have had a record that names it beyond doubt.
        if not own and old in records_before and old in before and \
                not any(under(old, p) for c in earlier for p in c[1:3]) and \
                not record_is_certain(old, before, records_before):
            fails.append(f"{line}: moved by a record that does not name it beyond doubt")
        if os.path.dirname(old) != os.path.dirname(new):
            fails.append(f"{line}: not in one folder")
        refilled = any(n == old or (k == "merge" and under(old, n)) for k, _, n, _ in later)
        if old in after and not refilled:
            fails.append(f"{line}: {old!r} is still there")
        moved_on = any(under(new, o) for _, o, _, _ in later)
        if not moved_on:
            e = after.get(new)
            if e is None:
                fails.append(f"{line}: {new!r} is not there")
            elif kind == "merge" and e.kind != "dir":
                fails.append(f"{line}: {new!r} is a {e.kind}, not a folder")
            elif kind == "rename" and old in before and not any(
                    under(old, p) for c in earlier for p in c[1:3]) and \
                    e.inode != before[old].inode:
                fails.append(f"{line}: {new!r} is another entry than {old!r} was")
    return fails


def check_summary(stderr_line: bytes, changes, keeps, dry: bool, exit_status, records) -> list:
    m = SUMMARY.fullmatch(stderr_line)
    if not m:
        return [f"summary line {stderr_line!r}"]
    fails = []
    examined, renamed, merged, prefixed = (int(m[i]) for i in range(1, 5))
    if bool(m[6]) != dry:
        fails.append(f"summary {stderr_line!r}: 'nothing was changed' after a "
                     f"{'dry' if dry else 'real'} run")
    kinds = collections.Counter(c[0] for c in changes)
    # A rename took "_" when its new name as it stands is no reading through its path; when it
    # is one, and also "_" and another ("_К" is the repair of "_ä" and the upgrade "К" of a
    # recorded "_ä" that met "К"), the line cannot tell which the walk did.
    took, either = 0, 0
    for k, o, n, path in changes:
        if k != "rename":
            continue
        originals, name = originals_of(os.path.basename(o), records), os.path.basename(n)
        if not any(gp.reads_as(x, name, path) for x in originals):
            took += 1
        elif any(gp.reads_as(x, name[cut:], path) for x in originals
                 for cut in range(1, underscores(name) + 1)):
            either += 1
    # Entries that take "_" inside a merge count too, and no line names them: with merges the
    # lines give only the lower bound.
    most = took + either if kinds["merge"] == 0 else prefixed
    if (renamed, merged) != (kinds["rename"], kinds["merge"]) or \
            not took <= prefixed <= most:
        fails.append(f"summary {stderr_line!r}: the lines hold {kinds['rename']} renames, "
                     f"{kinds['merge']} merges, {took} (+{either}) '_' names")
    if exit_status == 0 and examined != len(changes) + len(keeps):
        fails.append(f"summary {stderr_line!r}: {len(changes) + len(keeps)} lines with -v")
    return fails


def check_genuine(planted: rt.Planted, before: dict, after: dict, records: dict,
                  causes: collections.Counter) -> list:
    fails = []
    names_after = collections.defaultdict(list)
    for p, e in after.items():
        names_after[e.inode].append(p)
    for path in sorted(planted.genuine):
        name = os.path.basename(path)
        if name in records or path not in before:
            continue
        e = before[path]
        parent = os.path.dirname(path)
        parent_inode = before[parent].inode if parent else None
        now = names_after.get(e.inode, [])
        if e.kind == "dir" and not now:
            continue  # merged into a folder of its name, inside a merged folder
        ok = False
        for q in now:
            q_parent = os.path.dirname(q)
            same_folder = (after[q_parent].inode if q_parent else None) == parent_inode
            qn = os.path.basename(q)
            if qn == name or (not same_folder and qn.lstrip(b"_") == name.lstrip(b"_")
                              and e.kind != "dir"):
                ok = True
        if not ok:
            fails.append(f"genuine name {path!r} ({e.kind}) is now {sorted(now)!r}")
        causes["genuine names checked"] += 1
    return fails


def explain_error(text: bytes, tree: bytes, after: dict, planted: rt.Planted, records: dict):
    """The planted cause that the error `text` reports, or None when the tree holds none."""
    for content, message in planted.damaged_lists.items():
        # The reader's message, after the path of the list it read: "DIR/LIST: message".
        suffix = b": " + message.encode()
        if text.endswith(suffix):
            where = text[:-len(suffix)]
            e = after.get(where)
            if os.path.basename(where) == rt.LIST and e and e.kind == "file" and e.data == content:
                return "damaged list"
    m = re.fullmatch(rb"(open|read) (.+): (.+)", text, re.S)
    if m and os.path.basename(m[2]) == rt.LIST and m[2] in after:
        want = {(b"open", b"too many levels of symbolic links"): "link",
                (b"read", b"invalid argument"): "fifo",
                (b"read", b"is a directory"): "dir"}.get((m[1], m[3]))
        if want == after[m[2]].kind:
            return f"list is a {want}"
    cause = rename_cause(text, tree, after, lambda a, b: may_become(a, b, records))
    if cause:
        return cause
    m = re.fullmatch(rb"stat (.+): (.+)", text, re.S)
    if m:
        x, why = m[1], m[2]
        d, n = os.path.dirname(x), os.path.basename(x)
        siblings = {os.path.basename(p) for p in after if os.path.dirname(p) == d}
        if why == b"file name too long" and len(n) > rt.NAME_MAX and any(
                may_become(s, n, records) for s in siblings):
            return "'_' chain past the name length limit"
        if x in after and after[x].kind == "link":
            px = os.path.join(tree, x)
            if why == b"no such file or directory" and stat_errno(px) == errno.ENOENT and \
                    any(may_become(n, s, records, prefixed=False) for s in siblings):
                return "dangling link meets a taken name"
            if why == b"too many levels of symbolic links" and stat_errno(px) == errno.ELOOP:
                return "link loop"
    return None


def damaged_outcomes(planted: rt.Planted, before: dict, after: dict, changes: list,
                     keeps: list, tally: collections.Counter) -> list:
    """What became of each damaged name planted, after a run that completed, counted in
    `tally` by (garble path, outcome): "exact" (its true name, "_" in front where the walk
    put one), "lost in unzip" (unzip's table lost one of its letters for good: it stayed or
    came back as well as it reads), "stayed" (as it was), "wrong" (any other name),
    "recorded" (a list records the name, so its record decides, not its letters), or "moved
    by a merge" (its folder merged into another, where no line names it). The run's lines tell
    where each went: the walk renames a folder before it descends, so a line names an entry
    under its folder's name after the run. Returns (outcome, readable line) for each name that
    came back wrong or stayed."""
    shown = []
    recorded = records_by_path(before)
    dir_after = {e.inode: p for p, e in after.items() if e.kind == "dir"}
    kept = {path for path, _ in keeps}
    for rel, (true, path) in sorted(planted.damaged.items()):
        if rel not in before:
            continue
        name = os.path.basename(rel)
        if rel in recorded:
            tally[(path, "recorded")] += 1
            continue
        parent = os.path.dirname(rel)
        folder = dir_after.get(before[parent].inode) if parent else b""
        at = os.path.join(folder, name) if folder is not None else None
        line = next((c for c in changes if c[1] == at), None)
        if line is not None:
            final = os.path.basename(line[2])
        elif at in kept:
            final = name
        else:
            tally[(path, "moved by a merge")] += 1
            continue
        extra = underscores(final) - underscores(true)
        written, read = gp.split(path)
        if final == true or (extra > 0 and final[extra:] == true):
            tally[(path, "exact")] += 1
        elif read == "unzip" and gp.loses_letter(true.decode(), written):
            tally[(path, "lost in unzip")] += 1  # nothing can bring it back exactly
        elif final == name:
            said = next((reason for p, reason in keeps if p == at), b"").decode()
            if said in ("recorded", "ambiguous record"):
                # A list that the run found there (brought by a merge) decided it.
                tally[(path, "recorded")] += 1
                continue
            tally[(path, "stayed")] += 1
            shown.append(("stayed", f"{rel!r} ({true.decode()!r} by {path}) stayed ({said})"))
        else:
            tally[(path, "wrong")] += 1
            shown.append(("wrong", f"{rel!r} ({true.decode()!r} by {path}) became {final!r}"
                          + (f" ({line[0]} by {line[3]})" if line else "")))
    return shown


def without_journals(snap: dict) -> dict:
    """A snapshot of the tree without cyrfix-full's journal folder."""
    return {p: e for p, e in snap.items()
            if p != b".cyrfix-full" and not p.startswith(b".cyrfix-full/")}


def check(binary: str, work: bytes, planted: rt.Planted, causes: collections.Counter,
          timeout: float, tally: collections.Counter, shown: list, bits=None) -> list:
    copy = work + b"-dry"
    rt.copy_tree(work, copy)
    tree, outside = os.path.join(work, b"tree"), os.path.join(work, b"outside")
    dry_tree = os.path.join(copy, b"tree")
    dry_before = rt.view(rt.snapshot(copy), inodes=True, modes=True, mtimes=True)
    dry_top = os.lstat(dry_tree).st_mtime_ns
    before = rt.snapshot(tree)
    outside_before = rt.view(rt.snapshot(outside), inodes=True, modes=True, mtimes=True)
    fails = []

    nobody = bits is not None
    seen = run(binary, dry_tree, ["-n", "-v"], timeout, nobody)
    done = run(binary, tree, ["-v"], timeout, nobody)
    # The run's journal (the tool's own file, like the lists) is checked by the undo's test.
    after = without_journals(rt.snapshot(tree))

    # 1. The dry run against the real one.
    fails += rt.compare_runs("-n", seen, "real", done, timeout)
    dry_after = rt.view(rt.snapshot(copy), inodes=True, modes=True, mtimes=True)
    if dry_after != dry_before or os.lstat(dry_tree).st_mtime_ns != dry_top:
        fails.append(f"-n changed its copy: {rt.differences(dry_before, dry_after)}")

    # 2. Nothing lost, nothing outside touched.
    if sorted(os.listdir(work)) != [b"outside", b"tree"]:
        fails.append(f"created beside the tree: {sorted(os.listdir(work))!r}")
    outside_after = rt.view(rt.snapshot(outside), inodes=True, modes=True, mtimes=True)
    if outside_after != outside_before:
        fails.append(f"outside changed: {rt.differences(outside_before, outside_after)}")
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

    # 3. The lines, and the summary.
    records = recorded_originals([before, after])
    changes, keeps, bad = parse(done.stdout)
    if bad:
        fails.append(f"lines that are no report line: {bad[:3]!r}")
    fails += check_lines(changes, before, after, records)
    for name, ran, dry in (("-n", seen, True), ("real", done, False)):
        stderr = ran.stderr
        lines = stderr.split(b"\n")
        want = 2 if done.returncode == 1 else 1
        if len(lines) != want + 1 or lines[-1] != b"":
            fails.append(f"{name}: standard error is not {want} line(s): {stderr[-400:]!r}")
        elif done.returncode in (0, 1):
            its_changes, its_keeps, _ = parse(ran.stdout)
            fails += [f"{name}: {f}" for f in check_summary(
                lines[-2], its_changes, its_keeps, dry, done.returncode, records)]

    # 4. Genuine names.
    fails += check_genuine(planted, before, after, records, causes)

    # 5. and 6. How it ended.
    if done.returncode == 1:
        first, dry_first = done.stderr.split(b"\n")[0], seen.stderr.split(b"\n")[0]
        if dry_first != first:
            fails.append(f"error: -n {dry_first!r}, real {first!r}")
        cause = explain_error(first[len(PREFIX):], tree, after, planted, records) \
            if first.startswith(PREFIX) else None
        if cause is None and bits and first.endswith(b": permission denied"):
            cause = "refused to nobody"
        if cause is None:
            fails.append(f"exit 1 with {first!r}, which names no cause that the tree holds")
        else:
            causes[cause] += 1
    elif done.returncode == 0:
        causes["completed"] += 1
        shown += damaged_outcomes(planted, before, after, changes, keeps, tally)
        again = run(binary, tree, [], timeout, nobody)
        after2 = without_journals(rt.snapshot(tree))
        if again.returncode != 0 or again.stdout:
            fails.append(f"second run: exit status {again.returncode}, standard output "
                         f"{again.stdout[:400]!r}, error {again.stderr[:200]!r}")
        for strict in (dict(lists=True), dict(inodes=True, lists=False)):
            if rt.view(after, **strict) != rt.view(after2, **strict):
                fails.append("second run changed the tree: "
                             f"{rt.differences(rt.view(after, **strict), rt.view(after2, **strict))}")
                break
    elif done.returncode is not None:
        fails.append(f"exit status {done.returncode}: {done.stderr[-300:]!r}")
    causes["renames"] += sum(1 for c in changes if c[0] == "rename")
    causes["merges"] += sum(1 for c in changes if c[0] == "merge")
    causes["half-repaired names moved on"] += sum(1 for c in changes
                                                  if c[1] in planted.half_repaired)
    return fails


def print_tally(tally: collections.Counter) -> None:
    """The damaged names of the trees that were walked to the end, by garble path."""
    outcomes = ["exact", "stayed", "wrong", "lost in unzip", "recorded", "moved by a merge"]
    print("  damaged names in the trees walked to the end (exact: came back exactly; stayed: "
          "left as they were; wrong: came back as another name; lost in unzip: a letter lost in "
          "unzip's table, the rest read; recorded: decided by a list; moved by a merge: their "
          "folder merged into another):")
    print(f"    {'path':<12}" + "".join(f"{o:>{max(10, len(o) + 2)}}" for o in outcomes))
    for path in gp.PATHS + ["all"]:
        row = [sum(n for (p, o), n in tally.items() if o == out and path in (p, "all"))
               for out in outcomes]
        print(f"    {path:<12}" + "".join(f"{n:>{max(10, len(o) + 2)}}"
                                          for n, o in zip(row, outcomes)))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary")
    rt.add_run_options(ap, DEFAULT_SEED)
    rt.add_unprivileged_option(ap)
    ap.add_argument("--stayed", action="store_true",
                    help="print each damaged name that stayed, beside those that came back wrong")
    args = ap.parse_args()
    started = start_test(ap, args, "full property")
    if started is None:
        return SKIP
    binary, without, tmp = started

    share = args.unprivileged
    if share and (why := rt.unprivileged_reason()):
        print(f"full property test: every tree runs as this user ({why})")
        share = 0
    if share:
        os.chmod(tmp, 0o755)  # nobody must reach the trees
    indices = [args.only] if args.only is not None else range(args.trees)
    print(f"full property test: seed {args.seed}, {len(indices)} trees, a share of {share:g} "
          f"as nobody", flush=True)
    start = time.monotonic()
    causes, planted_counts = collections.Counter(), collections.Counter()
    tally = collections.Counter()  # (garble path, outcome) -> damaged names
    failed = []
    for index in indices:
        work = os.path.join(tmp, b"%d" % index)
        planted = rt.generate(work, args.seed, index, without, full=True)
        planted_counts.update(planted.counts)
        bits = rt.restrict(work, args.seed, index, share)
        causes["trees run as nobody"] += bits is not None
        shown = []
        fails = check(binary, work, planted, causes, args.timeout, tally, shown, bits)
        for outcome, text in shown:
            if outcome == "wrong" or args.stayed:
                print(f"{outcome.upper()}: tree {index} of seed {args.seed} (replay: --seed "
                      f"{args.seed} --only {index} --unprivileged {share:g}): {text}",
                      flush=True)
        if fails:
            failed.append(index)
            replay = f"--seed {args.seed} --only {index} --unprivileged {share:g}" + (
                f" --without {','.join(sorted(without))}" if without else "")
            print(f"FAIL: tree {index} of seed {args.seed} (replay: {sys.argv[0]} {binary} "
                  f"{replay})", flush=True)
            for f in fails:
                print(f"  {f}", flush=True)
            print(f"  kept: {work.decode()}/tree (after the real run), {work.decode()}-dry/tree "
                  f"(as generated; -n ran on it)", flush=True)
            if len(failed) >= args.max_failures:
                print(f"full property test: stopping after {len(failed)} failures")
                break
        else:
            shutil.rmtree(work)
            shutil.rmtree(work + b"-dry")
    print(f"full property test: {len(indices)} trees in {time.monotonic() - start:.1f}s; "
          f"outcomes: {dict(sorted(causes.items()))}")
    print(f"  planted: {dict(sorted(planted_counts.items()))}")
    print_tally(tally)
    if failed:
        print(f"full property test: FAILED on trees {failed} of seed {args.seed}; kept in "
              f"{tmp.decode()}")
        return 1
    shutil.rmtree(tmp)
    print("full property test: all invariants hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
