#!/usr/bin/env python3
"""Differential test of the preview: on each generated tree (random_trees.py: clashes, merges,
"_" chains, lists present and damaged, symbolic and hard links, FIFOs, names that are not
valid UTF-8, failures part-way), cyrfix-preview runs on one copy and cyrfix on another
copy of the same work folder. Then:

  - standard output and exit status are identical, byte for byte;
  - the previewed copy is unchanged: names, kinds, contents, link targets, inodes, modes and
    modification times (folders included), and nothing was created beside it;
  - the preview's standard error is one summary line.

A share of the trees (--unprivileged, as root) is handed to nobody with folders and lists of
restrictive bits, and both programs run as nobody: the preview must be refused where cyrfix is.

The work folder is copied whole (tree and outside, `cp -a`: hard links, FIFOs, links and
times kept), so relative links lead to the same kind of place in both copies.

Usage: preview_diff_test.py PREVIEW_BINARY CYRFIX_BINARY [--seed S] [--trees N] [--only I]
                            [--unprivileged SHARE]
A failure prints the seed and tree index that replay it and keeps both copies.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import random_trees as rt  # noqa: E402

SKIP = 77
DEFAULT_SEED = 20240611


def compare(preview: str, cyrfix: str, work: bytes, timeout: float, nobody: bool) -> list:
    real = work + b"-real"
    rt.copy_tree(work, real)
    tree = os.path.join(work, b"tree")
    before = rt.view(rt.snapshot(work), inodes=True, modes=True, mtimes=True)
    # The folder itself too: an entry created and removed again changes its time.
    top_before = os.lstat(tree).st_mtime_ns
    seen = rt.run(preview, tree, timeout, nobody)
    done = rt.run(cyrfix, os.path.join(real, b"tree"), timeout, nobody)
    fails = rt.compare_runs("preview", seen, "cyrfix", done, timeout)
    if len(seen.stderr.splitlines()) != 1:
        fails.append(f"preview's standard error is not one line: {seen.stderr[-300:]!r}")
    after = rt.view(rt.snapshot(work), inodes=True, modes=True, mtimes=True)
    if after != before or os.lstat(tree).st_mtime_ns != top_before:
        fails.append(f"the preview changed its copy: {rt.differences(before, after)}")
    return fails, done


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("preview")
    ap.add_argument("cyrfix")
    rt.add_run_options(ap, DEFAULT_SEED)
    rt.add_unprivileged_option(ap)
    args = ap.parse_args()
    preview, cyrfix = os.path.abspath(args.preview), os.path.abspath(args.cyrfix)
    for b in (preview, cyrfix):
        if not os.access(b, os.X_OK):
            print(f"SKIPPED: no program at {b}")
            return SKIP
    without = rt.left_out(ap, args)

    tmp = tempfile.mkdtemp(prefix="cyrfix-preview-diff-").encode()
    indices = [args.only] if args.only is not None else range(args.trees)
    share = args.unprivileged
    if share and (why := rt.unprivileged_reason()):
        print(f"preview diff test: every tree runs as this user ({why})")
        share = 0
    if share:
        os.chmod(tmp, 0o755)  # nobody must reach the trees
    print(f"preview diff test: seed {args.seed}, {len(indices)} trees, a share of "
          f"{share:g} as nobody", flush=True)
    start = time.monotonic()
    failed = []
    nobody_trees, nobody_refused = 0, 0
    for index in indices:
        work = os.path.join(tmp, b"%d" % index)
        rt.generate(work, args.seed, index, without)
        bits = rt.restrict(work, args.seed, index, share)
        nobody_trees += bits is not None
        fails, done = compare(preview, cyrfix, work, args.timeout, bits is not None)
        refused = done.returncode == 1 and done.stdout.endswith(b": permission denied\n")
        nobody_refused += bits is not None and refused
        if fails:
            failed.append(index)
            print(f"FAIL: tree {index} of seed {args.seed} (replay: {sys.argv[0]} {preview} "
                  f"{cyrfix} --seed {args.seed} --only {index} --unprivileged {share:g}"
                  + (f" --without {','.join(sorted(without))}" if without else "") + ")")
            if bits is not None:
                print(f"  as nobody, with the bits {bits!r}")
            for f in fails:
                print(f"  {f}")
            print(f"  kept: {work.decode()} (previewed), {work.decode()}-real (walked)",
                  flush=True)
            if len(failed) >= args.max_failures:
                break
        else:
            shutil.rmtree(work)
            shutil.rmtree(work + b"-real")
    print(f"preview diff test: {len(indices)} trees in {time.monotonic() - start:.1f}s; "
          f"{nobody_trees} as nobody, {nobody_refused} of them refused for lack of permission")
    if failed:
        print(f"preview diff test: FAILED on trees {failed}; kept in {tmp.decode()}")
        return 1
    shutil.rmtree(tmp)
    print("preview diff test: preview and cyrfix agree on every tree; no copy previewed "
          "was changed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
