#!/usr/bin/env python3
"""Writes src/full_repair/unzip_table.inc: what the installed `unzip` makes of every byte
0x80-0xFF of a name in a zip archive "made by" MS-DOS.

Info-ZIP's unzip takes such names to be in the OEM code page 850 and turns them into ISO 8859-1
for a Unix file system by a table of its own: most letters land on their Latin-1 byte, box
drawing becomes "+ - _ = ¦", and one byte is dropped. A name written in code page 866, 1251 or
UTF-8 comes out of it as bytes that are no UTF-8; cyrfix-full undoes the table, so the table is
measured here rather than copied from anywhere.

How: the script writes, byte for byte with struct (zipfile cannot be made to write a name that
is not UTF-8 without the UTF-8 flag), archives of empty stored entries, one entry per byte,
named "uXX" + the byte + ".t" (XX its hex value, so that every entry stays apart whatever unzip
does to the byte), with "version made by" 0x0014 (upper byte 0: MS-DOS). It runs unzip on them
in a temporary folder and reads the names back as bytes. Four runs must agree byte for byte:
without and with the UTF-8 flag (general purpose bit 11), in the C and the C.UTF-8 locale.
The printable ASCII bytes (all but "/" and "\\") are checked to come through unchanged; the
control bytes are not asked.

Run by hand (the build only reads the committed output); needs unzip:
    python3 tools/gen_unzip_table.py
With --check it writes nothing and compares what the installed unzip does with the committed
table instead (the test suite runs that): exit status 0 when they agree, 1 when they differ,
77 when unzip is not installed.
"""

import os
import shutil
import pathlib
import struct
import subprocess
import sys
import tempfile

OUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "full_repair" / "unzip_table.inc"

MADE_BY_MS_DOS = 0x0014  # version 2.0, upper byte 0 = MS-DOS / FAT
NEEDED = 20
UTF8_FLAG = 0x0800
UPPER = range(0x80, 0x100)
# "\\" is left out too: in an archive made by MS-DOS unzip takes it for a folder separator.
PRINTABLE_ASCII = [b for b in range(0x20, 0x7F) if b not in b"/\\"]


def entry_name(byte: int) -> bytes:
    return b"u%02x" % byte + bytes([byte]) + b".t"


def zip_archive(names: list[bytes], flags: int) -> bytes:
    """A zip of empty stored entries with exactly these name bytes."""
    local = bytearray()
    central = bytearray()
    for name in names:
        offset = len(local)
        # Local file header: signature, version needed, flags, method (stored), time, date,
        # CRC-32, compressed size, size, name length, extra length.
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, NEEDED, flags, 0, 0, 0x21, 0, 0, 0,
                             len(name), 0) + name
        # Central directory header: as above plus version made by, comment length, disk,
        # internal attributes, external attributes (0x20: the MS-DOS archive bit), offset.
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, MADE_BY_MS_DOS, NEEDED, flags, 0,
                               0, 0x21, 0, 0, 0, len(name), 0, 0, 0, 0, 0x20, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(central),
                      len(local), 0)
    return bytes(local + central + end)


def unzip_names(names: list[bytes], flags: int, locale: str) -> dict[bytes, bytes]:
    """What unzip names each entry: entry's name -> the name on disk."""
    with tempfile.TemporaryDirectory() as tmp:
        archive = os.path.join(tmp, "names.zip")
        out = os.path.join(tmp, "out")
        os.mkdir(out)
        with open(archive, "wb") as f:
            f.write(zip_archive(names, flags))
        env = dict(os.environ, LC_ALL=locale)
        subprocess.run(["unzip", "-q", archive, "-d", out], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        found = os.listdir(os.fsencode(out))
    by_prefix = {name[:3]: name for name in found}
    assert len(by_prefix) == len(found) == len(names), "unzip merged or lost an entry"
    return {name: by_prefix[name[:3]] for name in names}


def measure() -> list[int]:
    """unzip's byte for each byte 0x80-0xFF, -1 where it drops it; every run must agree."""
    upper_names = [entry_name(b) for b in UPPER]
    ascii_names = [entry_name(b) for b in PRINTABLE_ASCII]
    runs = {}
    for flags in (0, UTF8_FLAG):
        for locale in ("C", "C.UTF-8"):
            got = unzip_names(upper_names + ascii_names, flags, locale)
            for name in ascii_names:
                assert got[name] == name, f"unzip changed ASCII: {name!r} -> {got[name]!r}"
            image = []
            for name in upper_names:
                middle = got[name][3:-2]
                assert len(middle) <= 1, f"{name!r} -> {got[name]!r}: more than one byte"
                image.append(middle[0] if middle else -1)
            runs[(flags, locale)] = image
    first = next(iter(runs.values()))
    for key, image in runs.items():
        assert image == first, f"unzip reads names differently with flags/locale {key}"
    return first


def unzip_version() -> str:
    first = subprocess.run(["unzip", "-v"], capture_output=True, text=True).stdout.splitlines()[0]
    package = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "unzip"],
                             capture_output=True, text=True)
    if package.returncode == 0:
        first += f" (Debian package unzip {package.stdout})"
    return first


def committed_table(text: str) -> list[str]:
    """The lines of the table itself (entry and comment), without the header."""
    return [line for line in text.splitlines() if line.startswith("    ")]


def main() -> int:
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        print("usage: gen_unzip_table.py [--check]", file=sys.stderr)
        return 2
    if check and shutil.which("unzip") is None:
        print("unzip is not installed: nothing to compare")
        return 77
    image = measure()
    sources: dict[int, list[int]] = {}
    for byte, out in zip(UPPER, image):
        sources.setdefault(out, []).append(byte)
    lines = [
        "#pragma once",
        "// Generated by tools/gen_unzip_table.py; do not edit. Measured on",
        f"//   {unzip_version()}",
        "// by running it on archives \"made by\" MS-DOS, with and without the UTF-8 flag, in the",
        "// C and C.UTF-8 locales (all four agree). Included inside namespace cyrfix.",
        "//",
        "// kUnzipUpperHalf[b - 0x80] is the byte that unzip writes for byte b of a name, or -1",
        "// where it drops the byte. The printable ASCII bytes other than \"/\" and \"\\\\\" were checked to",
        "// come through unchanged.",
        "inline constexpr std::array<std::int16_t, 128> kUnzipUpperHalf = {",
    ]
    for byte, out in zip(UPPER, image):
        if out < 0:
            note = "dropped"
        else:
            others = [b for b in sources[out] if b != byte]
            note = f'lands on ASCII "{chr(out)}"' if out < 0x80 else ""
            if others:
                merged = " ".join(f"0x{b:02X}" for b in others)
                note = (note + ", " if note else "") + f"merged with {merged}"
        value = f"{out}" if out < 0 else f"0x{out:02X}"
        comment = f"  // 0x{byte:02X}" + (f": {note}" if note else "")
        lines.append(f"    {value},{comment}")
    lines.append("};")
    if check:
        if committed_table(OUT.read_text(encoding="utf-8")) != committed_table("\n".join(lines)):
            print(f"the installed unzip ({unzip_version()}) differs from {OUT}")
            return 1
        print(f"the installed unzip agrees with {OUT}")
        return 0
    OUT.write_text("\n".join(lines) + "\n", encoding="utf-8")
    dropped = [f"0x{b:02X}" for b, out in zip(UPPER, image) if out < 0]
    merged = sum(1 for out, bs in sources.items() if out >= 0 and len(bs) > 1)
    print(f"wrote {OUT}: dropped {' '.join(dropped) or 'none'}; {merged} bytes written for"
          " more than one byte")
    return 0


if __name__ == "__main__":
    sys.exit(main())
