#!/usr/bin/env python3
"""Builds a deterministic tree of damaged names for the benchmarks.

Names are a mix of what an old archive holds: Russian words and file names written in code page
866, read back as Mac OS Roman and stored decomposed (most of them), ordinary ASCII names, and
names that are already Cyrillic. The same arguments always build the same tree.

Shapes:
  balanced  about 30 files and 10 subdirectories per directory, filled breadth first
  flat      every entry in the one start directory
  deep      chains of directories, each level holding --files-per-level files (3) and the
            next directory, so that a quarter of the entries are directories as in balanced
            and the two compare the cost of depth alone; --depth sets the length of a chain
            ("max": as deep as a path of PATH_MAX allows)

--clash F makes a fraction F of the damaged entries meet an entry that already bears the
repaired name: a file then takes "_" in front of its name, a directory is merged into the
existing one (which holds a file of the same name, so the merge itself clashes too).

Usage: make_tree.py --shape balanced --entries 100000 [--clash 0.02] [--seed 1] DIR
The tree is made in DIR, which must not exist yet. Prints the number of entries made."""

import argparse
import collections
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from damaged_names import WORDS, damage  # noqa: E402

PATH_MAX = 4096
FILES_PER_DIR = 30
DIRS_PER_DIR = 10
EXTENSIONS = [".jpg", ".txt", ".doc", ".pdf", ".png"]
# Already-Cyrillic names stay as they are (precomposed letters are not touched).
CYRILLIC = ["Отчёт", "Фото", "Документы", "Письмо", "Договор", "Счёт"]
ASCII = ["IMG", "scan", "report", "notes", "DSC", "backup"]


class Namer:
    """Deterministic names; a serial number keeps every name in a directory distinct."""

    def __init__(self, seed: int):
        self.rng = random.Random(seed)
        self.serial = 0

    def name(self, is_dir: bool) -> tuple[str, str | None]:
        """(name on disk, its repaired form when it is a damaged name that repairs exactly)."""
        self.serial += 1
        ext = "" if is_dir else self.rng.choice(EXTENSIONS)
        kind = self.rng.random()
        if kind < 0.6:
            word = self.rng.choice(WORDS)
            repaired = f"{word}_{self.serial:05d}{ext}"
            return damage(word) + f"_{self.serial:05d}{ext}", repaired
        if kind < 0.85:
            return f"{self.rng.choice(ASCII)}_{self.serial:05d}{ext}", None
        return f"{self.rng.choice(CYRILLIC)}_{self.serial:05d}{ext}", None


class Builder:
    """Makes entries relative to open directory descriptors, so that trees deeper than
    PATH_MAX can be built too, and counts them."""

    def __init__(self, namer: Namer, clash: float, limit: int):
        self.namer = namer
        self.clash = clash
        self.limit = limit
        self.count = 0
        self.rng = random.Random(namer.rng.random())

    def room(self) -> bool:
        return self.count < self.limit

    def file(self, dirfd: int) -> None:
        name, repaired = self.namer.name(is_dir=False)
        self._touch(dirfd, name)
        if repaired and self.room() and self.rng.random() < self.clash:
            self._touch(dirfd, repaired)

    def dir(self, dirfd: int) -> str:
        """Makes a subdirectory; returns its name. A clashing one gets a sibling under its
        repaired name holding a file of the same name as one inside it."""
        name, repaired = self.namer.name(is_dir=True)
        os.mkdir(name.encode(), dir_fd=dirfd)
        self.count += 1
        if repaired and self.count + 4 <= self.limit and self.rng.random() < self.clash:
            os.mkdir(repaired.encode(), dir_fd=dirfd)
            self.count += 1
            shared = f"shared_{self.namer.serial:05d}.txt"
            for d in (name, repaired):
                fd = os.open(d.encode(), os.O_RDONLY | os.O_DIRECTORY, dir_fd=dirfd)
                try:
                    self._touch(fd, shared)
                finally:
                    os.close(fd)
        return name

    def _touch(self, dirfd: int, name: str) -> None:
        fd = os.open(name.encode(), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dirfd)
        os.close(fd)
        self.count += 1


def open_at(dirfd: int, name: str) -> int:
    return os.open(name.encode(), os.O_RDONLY | os.O_DIRECTORY, dir_fd=dirfd)


def balanced(b: Builder, rootfd: int) -> None:
    # Breadth first, keeping directories to fill as (parent descriptor, name) pairs would hold
    # too many descriptors open; paths relative to the root stay short in this shape.
    queue = collections.deque([b""])
    root = os.open(".", os.O_RDONLY | os.O_DIRECTORY, dir_fd=rootfd)
    try:
        while queue and b.room():
            rel = queue.popleft()
            fd = os.open(rel or b".", os.O_RDONLY | os.O_DIRECTORY, dir_fd=root)
            try:
                for _ in range(FILES_PER_DIR):
                    if not b.room():
                        break
                    b.file(fd)
                for _ in range(DIRS_PER_DIR):
                    if not b.room():
                        break
                    name = b.dir(fd).encode()
                    queue.append(rel + b"/" + name if rel else name)
            finally:
                os.close(fd)
    finally:
        os.close(root)


def flat(b: Builder, rootfd: int) -> None:
    while b.room():
        b.file(rootfd)


def deep(b: Builder, rootfd: int, depth: int | None, files_per_level: int) -> None:
    while b.room():
        fds = []
        fd = rootfd
        used = 0  # bytes of the deepest path below the start directory
        level = 0
        try:
            while b.room() and (depth is None or level < depth):
                for _ in range(files_per_level):
                    if b.room():
                        b.file(fd)
                if not b.room():
                    break
                name, _ = b.namer.name(is_dir=True)
                if depth is None and used + len(name.encode()) + 1 + 64 >= PATH_MAX:
                    break
                os.mkdir(name.encode(), dir_fd=fd)
                b.count += 1
                used += len(name.encode()) + 1
                fd = open_at(fd, name)
                fds.append(fd)
                level += 1
        finally:
            for f in fds:
                os.close(f)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", choices=["balanced", "flat", "deep"], default="balanced")
    parser.add_argument("--entries", type=int, default=10000)
    parser.add_argument("--clash", type=float, default=0.0)
    parser.add_argument("--depth", default="100", help='chain length of "deep", or "max"')
    parser.add_argument("--files-per-level", type=int, default=3, help='files per level of "deep"')
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("dir")
    args = parser.parse_args()

    os.makedirs(args.dir)
    rootfd = os.open(args.dir, os.O_RDONLY | os.O_DIRECTORY)
    b = Builder(Namer(args.seed), args.clash, args.entries)
    try:
        if args.shape == "balanced":
            balanced(b, rootfd)
        elif args.shape == "flat":
            flat(b, rootfd)
        else:
            deep(b, rootfd, None if args.depth == "max" else int(args.depth), args.files_per_level)
    finally:
        os.close(rootfd)
    print(b.count)


if __name__ == "__main__":
    main()
