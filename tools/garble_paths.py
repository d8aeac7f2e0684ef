"""The ways a Cyrillic name arrives garbled, as cyrfix-full names them ("866>mac", "raw-1251",
...), done with Python's codecs and the committed table of unzip: to plant names damaged
through each path in test trees, and to check that a path really reads one name as another.

A path "X>Y" is a name written in code page X (866, 1251, KOI8-R or UTF-8) and read back as the
characters of code page Y; "X>unzip" is the bytes of X through unzip's table for archives made
by MS-DOS; "raw-X" is the bytes of X copied through. Reading back as 1252 covers Latin-1 too
(its C1 controls for the bytes 0x80-0x9F), and Mac Cyrillic's 0xFF is the euro sign or, in the
older mapping, the currency sign: programs show those bytes both ways, and so does the repair.
"""

import collections
import functools
import pathlib
import re
import unicodedata

PATHS = ["raw-866", "raw-1251", "raw-koi8r", "866>unzip", "1251>unzip", "utf8>unzip", "866>437",
         "1251>437", "utf8>437", "1251>maccyr", "866>mac", "866>850", "1251>1252", "koi8r>1252",
         "utf8>1252", "utf8>mac"]

WRITTEN = {"866": "cp866", "1251": "cp1251", "koi8r": "koi8_r", "utf8": "utf-8"}
READ = {"mac": "mac_roman", "437": "cp437", "850": "cp850", "maccyr": "mac_cyrillic",
        "1252": "cp1252"}

UNZIP_TABLE = (pathlib.Path(__file__).resolve().parent.parent / "src" / "full_repair" /
               "unzip_table.inc")


def split(path: str) -> tuple[str, str]:
    """(written, read) of a path: ("1251", "raw"), ("866", "unzip"), ("utf8", "1252"), ..."""
    if path.startswith("raw-"):
        return path[4:], "raw"
    written, read = path.split(">")
    return written, read


@functools.cache
def unzip_table() -> dict[int, int | None]:
    """What unzip writes for each byte 0x80-0xFF of a name in an archive made by MS-DOS: the
    byte, or None where it drops it (the committed table, measured by gen_unzip_table.py)."""
    table = {}
    for line in UNZIP_TABLE.read_text(encoding="utf-8").splitlines():
        m = re.match(r"\s+(-1|0x[0-9A-F]{2}),\s+// 0x([0-9A-F]{2})", line)
        if m:
            table[int(m[2], 16)] = None if m[1] == "-1" else int(m[1], 16)
    assert len(table) == 128, f"{UNZIP_TABLE}: {len(table)} rows"
    return table


def through_unzip(data: bytes) -> bytes:
    """The bytes that unzip writes for a name's bytes."""
    table = unzip_table()
    return bytes(b for b in (table.get(c, c) for c in data) if b is not None)


def loses_letter(name: str, written: str) -> bool:
    """Whether unzip's table loses a character of `name`, written in `written` ("866", "1251",
    "utf8"), for good: in a single-byte code page, a byte that it drops (0x98) or writes as an
    ASCII character (box drawing becomes "+", "-", "=", "_", and nothing tells such a character
    from one that was there). In UTF-8 nothing is lost for good: each letter's first byte
    survives and says that a byte follows, so a dropped or ASCII continuation byte leaves a
    choice among a few letters, not a hole."""
    if written == "utf8":
        return False
    table = unzip_table()
    try:
        data = name.encode(WRITTEN[written])
    except UnicodeEncodeError:
        return False
    return any(c in table and (table[c] is None or table[c] < 0x80) for c in data)


def merges_letters(name: str, written: str) -> bool:
    """Whether unzip's table writes a character of `name`, written in `written` ("866",
    "1251", "utf8"), as it writes another: in UTF-8, a continuation byte that it drops, writes
    as ASCII or writes as it writes another byte ("а б в г д й к л м п" share images: the first
    byte survives, so the letter is one of a few); in a single-byte code page, a byte whose
    image another byte shares (0xA6, 0xAF). Which letter it was is a guess that cyrfix-full
    does not make."""
    table = unzip_table()
    images = collections.Counter(table.values())
    try:
        data = name.encode(WRITTEN[written])
    except UnicodeEncodeError:
        return False
    if written == "utf8":
        seconds = [b for b in data if 0x80 <= b < 0xC0]
        return any(table[b] is None or table[b] < 0x80 or images[table[b]] > 1 for b in seconds)
    return any(b >= 0x80 and table[b] is not None and table[b] >= 0x80 and images[table[b]] > 1
               for b in data)


def readings(byte: int, read: str) -> set[str]:
    """The characters that a program reading as `read` shows for one byte."""
    if byte < 0x80:
        return {chr(byte)}
    out = set()
    try:
        out.add(bytes([byte]).decode(READ[read]))
    except UnicodeDecodeError:
        pass
    if read == "1252":
        out.add(chr(byte))  # Latin-1
    if read == "maccyr" and byte == 0xFF:
        out.add("\u00a4")
    return out


def garble(name: str, path: str) -> bytes | None:
    """The bytes on disk of the true name `name` after `path` (a text read back as a code page
    is stored as UTF-8, composed), or None when the code page it was written in lacks one of
    its characters."""
    written, read = split(path)
    try:
        data = name.encode(WRITTEN[written])
    except UnicodeEncodeError:
        return None
    if read == "raw":
        return data
    if read == "unzip":
        return through_unzip(data)
    if read == "1252":
        text = "".join(_read_1252(b) if b >= 0x80 else chr(b) for b in data)
    else:
        text = data.decode(READ[read])
    return text.encode("utf-8")


def _read_1252(byte: int) -> str:
    try:
        return bytes([byte]).decode("cp1252")
    except UnicodeDecodeError:
        return chr(byte)


def reads_as(old: bytes, new: bytes, path: str) -> bool:
    """Whether `path` really turns the name `new` into the name `old`: `new` written in the
    path's code page and read back as its other one (or copied, or through unzip's table) gives
    `old` exactly (after canonical composition where `old` is text). A name in UTF-8 may have
    been written decomposed, as a Mac writes it."""
    written, read = split(path)
    try:
        text = new.decode("utf-8")
    except UnicodeDecodeError:
        return False
    forms = {text, unicodedata.normalize("NFC", text)}
    if written == "utf8":
        forms.add(unicodedata.normalize("NFD", text))
    if read not in ("raw", "unzip"):
        try:
            old_text = unicodedata.normalize("NFC", old.decode("utf-8"))
        except UnicodeDecodeError:
            return False
    for form in forms:
        try:
            data = form.encode(WRITTEN[written])
        except UnicodeEncodeError:
            continue
        if read == "raw":
            if data == old:
                return True
        elif read == "unzip":
            if through_unzip(data) == old:
                return True
        elif len(data) == len(old_text) and all(c in readings(b, read)
                                                for b, c in zip(data, old_text)):
            return True
    return False
