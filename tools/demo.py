#!/usr/bin/env python3
"""The demo: builds a fresh tree of damaged names inside the build folder and shows the safe
order of work on it: cyrfix-preview first (what a run would do, nothing touched), then cyrfix,
then cyrfix once more (its own work is left alone), and finally cyrfix-full, which brings back
the letters that cyrfix's fixed table cannot and leaves a genuine German name alone (previewed
with -n first, too). Last, a folder as today's unpackers leave it on Linux (raw bytes of code
page 1251 from 7z or tar, code page 866 read as 437 by Python's zipfile, UTF-8 read as 1252),
repaired by cyrfix-full and then taken back with --undo.

Usage: demo.py CYRFIX CYRFIX_PREVIEW CYRFIX_FULL DEMO_DIR   (DEMO_DIR is removed and made anew)"""

import os
import shutil
import subprocess
import sys
import unicodedata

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
    # Most of the alphabet has no row in cyrfix's table: cyrfix mends this name only in part,
    # and cyrfix-full brings it back whole.
    file(damage("Москва") + ".jpg", "Moscow\n")
    # A genuine German name, stored decomposed: cyrfix's table turns its Ä into a Cyrillic А,
    # cyrfix-full leaves it alone. It lives in its own folder, which only cyrfix-full is run on.
    os.makedirs(os.path.join(root, "..", "german"))
    with open(os.path.join(root, "..", "german", unicodedata.normalize("NFD", "Äpfel.txt")),
              "w") as f:
        f.write("apples\n")
    with open(os.path.join(root, "..", "german", damage("Отчет") + ".docx"), "w") as f:
        f.write("report\n")
    # Names as unpackers on Linux leave them, each garbled its own way, beside a genuine Czech
    # name.
    unpacked = os.path.join(root, "..", "unpacked").encode()
    os.makedirs(unpacked)
    for name in ["Отчёт за 2019 год.doc".encode("cp1251"),  # 7z, bsdtar, tar: raw bytes
                 "Фотографии с моря".encode("cp1251"),
                 "Договор №5 подписанный.pdf".encode("cp866").decode("cp437").encode(),  # zipfile
                 "Смета на ремонт.xlsx".encode().decode("cp1252").encode(),  # UTF-8 read as 1252
                 "Přehled.pdf".encode()]:
        with open(os.path.join(unpacked, name), "w") as f:
            f.write("content\n")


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


def run(argv: list[str], demo_dir: str, title: str) -> None:
    shown = " ".join([os.path.basename(argv[0])] + argv[1:])
    print(f"\n=== {title}: {shown} ===", flush=True)
    status = subprocess.run(argv, cwd=demo_dir).returncode
    print(f"(exit status {status})", flush=True)
    if status != 0:
        sys.exit(status)


def main() -> None:
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    cyrfix, preview, full = sys.argv[1:4]
    demo_dir = os.path.abspath(sys.argv[4])
    root = os.path.join(demo_dir, "tree")
    shutil.rmtree(demo_dir, ignore_errors=True)
    make_tree(root)
    show_tree(root, "before: names as they arrive from an old archive")
    run([preview, "-path", "tree"], demo_dir, "first, look: what cyrfix would do")
    show_tree(root, "after the preview (nothing changed)")
    run([cyrfix, "-path", "tree"], demo_dir, "then run it")
    show_tree(root, "after cyrfix")
    run([cyrfix, "-path", "tree"], demo_dir, "again: recorded names are left alone")
    show_tree(root, "after the second run (unchanged)")
    run([full, "-n", "-v", "tree"], demo_dir,
        "cyrfix-full previews the names cyrfix mended only in part")
    run([full, "tree"], demo_dir, "and brings every letter back")
    show_tree(root, "after cyrfix-full")
    german = os.path.join(demo_dir, "german")
    show_tree(german, "a folder with a genuine German name beside a damaged one")
    run([full, "-v", "german"], demo_dir, "cyrfix-full repairs only the damaged name")
    show_tree(german, "after cyrfix-full")
    unpacked = os.path.join(demo_dir, "unpacked")
    show_tree(unpacked, "names as unpackers on Linux leave them (raw bytes shown as \ufffd)")
    run([full, "unpacked"], demo_dir, "cyrfix-full says how each name was garbled")
    show_tree(unpacked, "after cyrfix-full")
    run([full, "--undo", "unpacked"], demo_dir, "and any run can be taken back")
    show_tree(unpacked, "after the undo: every name as it was")


if __name__ == "__main__":
    main()
