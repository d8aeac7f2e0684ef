#!/usr/bin/env python3
"""The demo: builds a fresh tree of damaged names inside the build folder, shows it, runs cyrfix
on it, shows the result, and runs cyrfix once more to show that its own work is left alone.

Usage: demo.py CYRFIX_BINARY DEMO_DIR   (DEMO_DIR is removed and made anew)"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from damaged_names import damage  # noqa: E402


def make_tree(root: str) -> None:
    def file(rel: str, content: str) -> None:
        with open(os.path.join(root, rel).encode(), "w") as f:
            f.write(content)

    def folder(rel: str) -> None:
        os.mkdir(os.path.join(root, rel).encode())

    os.makedirs(root)
    file("readme.txt", "an ordinary name, left alone\n")
    file(damage("КАРТА") + ".txt", "the damaged map\n")
    file("КАРТА.txt", "a map that already had the right name\n")  # the damaged one takes "_"
    folder(damage("ПАПКА"))
    file(damage("ПАПКА") + "/" + damage("СТАРТ") + ".txt", "start\n")
    folder(damage("ПАПКА") + "/" + damage("ТРАССА"))
    file(damage("ПАПКА") + "/" + damage("ТРАССА") + "/" + damage("СКАЗКА") + ".txt", "tale\n")
    # A damaged folder whose repaired name already exists: the two are merged.
    folder(damage("МАРТ"))
    file(damage("МАРТ") + "/" + damage("ЗАКАТ") + ".jpg", "sunset photo\n")
    file(damage("МАРТ") + "/" + damage("ПАРК") + ".jpg", "park photo, damaged name\n")
    folder("МАРТ")
    file("МАРТ/ПАРК.jpg", "park photo, right name\n")


def show_tree(root: str, title: str) -> None:
    print(f"\n=== {title} ===")

    def walk(path: bytes, depth: int) -> None:
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            is_dir = os.path.isdir(full) and not os.path.islink(full)
            print("    " * depth + name.decode("utf-8", "replace") + ("/" if is_dir else ""))
            if name == b"processedFiles_utf8.json":
                with open(full, "rb") as f:
                    print("    " * (depth + 1) + "{list} " + f.read().decode("utf-8", "replace"))
            if is_dir:
                walk(full, depth + 1)

    walk(root.encode(), 1)


def run(binary: str, demo_dir: str, title: str) -> None:
    print(f"\n=== {title}: cyrfix -path tree ===", flush=True)
    status = subprocess.run([binary, "-path", "tree"], cwd=demo_dir).returncode
    print(f"(exit status {status})")
    if status != 0:
        sys.exit(status)


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, demo_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    root = os.path.join(demo_dir, "tree")
    shutil.rmtree(demo_dir, ignore_errors=True)
    make_tree(root)
    show_tree(root, "before: names as they arrive from an old archive")
    run(binary, demo_dir, "first run")
    show_tree(root, "after the first run")
    run(binary, demo_dir, "second run: recorded names are left alone")
    show_tree(root, "after the second run (unchanged)")


if __name__ == "__main__":
    main()
