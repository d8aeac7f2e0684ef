#!/usr/bin/env python3
"""Peak memory of a walk down one long chain of folders, against depth.

Builds a chain DEPTH folders deep whose every name is NAME_BYTES long and needs repair (so each
level is renamed on the way down and gets a list), the deepest path far beyond PATH_MAX (the
chain is made with descriptors, one level at a time), runs the given program on it with
standard output to /dev/null under /usr/bin/time, and prints the peak RSS. A walk that kept a
copy of the full path per level would grow with the square of the depth (a chain 600 deep of
200-byte names took 74 MB that way); the goal is under 16 MiB at 2,000 levels.

Usage: deep_memory.py PROGRAM [--depth 2000] [--name-bytes 200] [--work DIR]"""

import argparse
import os
import subprocess
import sys
import tempfile


def make_chain(root: str, depth: int, name_bytes: int) -> None:
    # "a" + U+0308 repairs to "К": three bytes in, two out.
    name = "a\u0308" + "x" * (name_bytes - 3)
    assert len(name.encode()) == name_bytes
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            with open(os.open("file.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "w") as f:
                f.write("x")
            child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
    finally:
        os.close(fd)


def remove_chain(root: str) -> None:
    # GNU rm walks by descriptors without recursion: neither depth nor PATH_MAX stops it.
    subprocess.run(["rm", "-rf", root], check=False)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--depth", type=int, default=2000)
    parser.add_argument("--name-bytes", type=int, default=200)
    parser.add_argument("--work", default=None)
    parser.add_argument("args", nargs="*", help="extra arguments before -path")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="cyrfix-deep-", dir=options.work)
    try:
        root = os.path.join(work, "tree")
        os.mkdir(root)
        make_chain(root, options.depth, options.name_bytes)
        argv = ["/usr/bin/time", "-f", "%M", os.path.abspath(options.program), *options.args,
                "-path", "tree"]
        done = subprocess.run(argv, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True, check=False)
        peak_kib = int(done.stderr.strip().splitlines()[-1])
        print(f"{os.path.basename(options.program)}: depth {options.depth}, "
              f"{options.name_bytes}-byte names: peak RSS {peak_kib / 1024:.1f} MiB, "
              f"exit status {done.returncode}")
        sys.exit(0 if done.returncode == 0 else 1)
    finally:
        remove_chain(work)


if __name__ == "__main__":
    main()
